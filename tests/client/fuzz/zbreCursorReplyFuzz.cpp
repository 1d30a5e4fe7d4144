// The coverage-guided fuzzer of the remote cursor's reply readers
// (libFuzzer, built only with clang): see zbreCursorReplyFuzzEntries.h.
//
// Run: zb_fuzz_client_cursor_replies CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/client/fuzz/zbreCursorReplyFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbreFuzz::CursorReply(aData, aSize);
  return 0;
}

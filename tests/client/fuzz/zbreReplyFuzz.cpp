// The coverage-guided fuzzer of the remote objects' reply readers
// (libFuzzer, built only with clang): see zbreReplyFuzzEntries.h.
//
// Run: zb_fuzz_client_replies CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/client/fuzz/zbreReplyFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbreFuzz::Reply(aData, aSize);
  return 0;
}

// The coverage-guided fuzzer of the remote commands' 2560 request bodies
// (libFuzzer, built only with clang): see zbrcExecBodyFuzzEntries.h.
//
// Run: zb_fuzz_remoting_commands CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/remoting/fuzz/zbrcExecBodyFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbrcFuzz::Body(aData, aSize);
  return 0;
}

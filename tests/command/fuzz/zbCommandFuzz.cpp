// The coverage-guided fuzzer of the command handler's request readers
// (libFuzzer, built only with clang): see zbCommandFuzzEntries.h.
//
// Run: zb_fuzz_command_requests CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/command/fuzz/zbCommandFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbCommandFuzz::Request(aData, aSize);
  return 0;
}

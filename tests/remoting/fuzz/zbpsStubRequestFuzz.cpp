// The coverage-guided fuzzer of the invokable and dispatch interface stubs'
// request reading (libFuzzer, built only with clang): see
// zbpsStubRequestFuzzEntries.h.
//
// Run: zb_fuzz_remoting_stubs CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/remoting/fuzz/zbpsStubRequestFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbpsFuzz::Request(aData, aSize);
  return 0;
}

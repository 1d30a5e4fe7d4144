// The coverage-guided fuzzer of the plugins' request bodies (libFuzzer,
// built only with clang): see zbsiPluginBodyFuzzEntries.h.
//
// Run: zb_fuzz_remoting_plugins CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/remoting/fuzz/zbsiPluginBodyFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbsiFuzz::Body(aData, aSize);
  return 0;
}

// The coverage-guided fuzzer of the script compiler (libFuzzer, built only
// with clang): see zbscrCompilerFuzzEntries.h.
//
// Run: zb_fuzz_script_compiler CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/script/fuzz/zbscrCompilerFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbScriptFuzz::Compile(aData, aSize);
  return 0;
}

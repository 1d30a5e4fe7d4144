// The coverage-guided fuzzer of the message relay's client list state reader
// (libFuzzer, built only with clang).
//
// Run: zb_fuzz_remoting_relaylist CORPUS_DIR

#include "tests/remoting/fuzz/zbmrClientListFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbmrFuzz::State(aData, aSize);
  return 0;
}

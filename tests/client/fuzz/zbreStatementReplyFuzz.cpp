// The coverage-guided fuzzer of the remote statement's and task
// information's reply readers (libFuzzer, built only with clang): see
// zbreStatementReplyFuzzEntries.h.
//
// Run: zb_fuzz_client_statement_replies CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/client/fuzz/zbreStatementReplyFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbreFuzz::StatementReply(aData, aSize);
  return 0;
}

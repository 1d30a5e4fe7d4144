// Coverage-guided fuzzer of the table cursor's check of batch-insert
// streams (libFuzzer, built only with clang).
//
// Run: zb_fuzz_engine_insert_batch CORPUS_DIR

#include <cstddef>
#include <cstdint>

#include "tests/engine/fuzz/zbsrInsertBatchFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbsrInsertBatchFuzz::InsertBatch(aData, aSize);
  return 0;
}

// Coverage-guided fuzzer of a listening pooled transport's dispatch
// (libFuzzer, built only with clang): ZB_FUZZ_ENTRY names the entry point
// of tests/transport/fuzz/zbptPooledTransportFuzzEntries.h that the
// program feeds, Unregistered or Registered.
//
// Run: zb_fuzz_transport_pooled_unregistered CORPUS_DIR (likewise
// _registered).

#include <cstddef>
#include <cstdint>

#include "tests/transport/fuzz/zbptPooledTransportFuzzEntries.h"

#ifndef ZB_FUZZ_ENTRY
#error "ZB_FUZZ_ENTRY names the entry point"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbPooledFuzz::ZB_FUZZ_ENTRY(aData, aSize);
  return 0;
}

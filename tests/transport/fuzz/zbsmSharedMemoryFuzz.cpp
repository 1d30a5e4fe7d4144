// Coverage-guided fuzzer of the shared-memory transport's readers of what
// other local processes write (libFuzzer, built only with clang):
// ZB_FUZZ_ENTRY names the entry point of
// tests/transport/fuzz/zbsmSharedMemoryFuzzEntries.h that the program
// feeds, Assembly, ListenerName or DictionaryReader.
//
// Run: zb_fuzz_transport_sm_assembly CORPUS_DIR (likewise
// _sm_listener_name and _sm_dictionary).

#include <cstddef>
#include <cstdint>

#include "tests/transport/fuzz/zbsmSharedMemoryFuzzEntries.h"

#ifndef ZB_FUZZ_ENTRY
#error "ZB_FUZZ_ENTRY names the entry point"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbsmFuzz::ZB_FUZZ_ENTRY(aData, aSize);
  return 0;
}

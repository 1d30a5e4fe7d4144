// Coverage-guided fuzzer of the Winsock transport (libFuzzer, built only
// with clang): ZB_FUZZ_ENTRY names the entry point of
// tests/transport/fuzz/zbtwWinsockFuzzEntries.h that the program feeds,
// StreamCuts, DiscoveryRequest or DiscoveryAnswer.
//
// Run: zb_fuzz_transport_winsock_stream CORPUS_DIR (likewise
// _winsock_discovery_request, _winsock_discovery_answer).

#include <cstddef>
#include <cstdint>

#include "tests/transport/fuzz/zbtwWinsockFuzzEntries.h"

#ifndef ZB_FUZZ_ENTRY
#error "ZB_FUZZ_ENTRY names the entry point"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbWinsockFuzz::ZB_FUZZ_ENTRY(aData, aSize);
  return 0;
}

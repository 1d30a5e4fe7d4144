// Coverage-guided fuzzer of the named-pipe transport's receiving code
// (libFuzzer, built only with clang): ZB_FUZZ_ENTRY names the entry point of
// tests/transport/fuzz/zbtnNamedPipeFuzzEntries.h that the program feeds
// (ServerParts, ClientParts, MailslotRequest, MailslotAnswer).
//
// Run: zb_fuzz_transport_pipe_server_parts CORPUS_DIR (likewise the others).

#include <cstddef>
#include <cstdint>

#include "tests/transport/fuzz/zbtnNamedPipeFuzzEntries.h"

#ifndef ZB_FUZZ_ENTRY
#error "ZB_FUZZ_ENTRY names the entry point"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbPipeFuzz::ZB_FUZZ_ENTRY(aData, aSize);
  return 0;
}

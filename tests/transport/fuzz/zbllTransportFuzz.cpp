// Coverage-guided fuzzers of the message level (libFuzzer, built only with
// clang). One source, four programs: ZB_FUZZ_ENTRY names the entry point of
// tests/transport/fuzz/zbllTransportFuzzEntries.h that a program feeds.
// The entries abort on a broken check; the address checker reports any read
// outside the input and libFuzzer's -malloc_limit_mb any oversized block.
//
// Run: zb_fuzz_transport_header CORPUS_DIR (likewise _error_block, _logon,
// _decompress).

#include <cstddef>
#include <cstdint>

#include "tests/transport/fuzz/zbllTransportFuzzEntries.h"

#ifndef ZB_FUZZ_ENTRY
#error "ZB_FUZZ_ENTRY names the entry point"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  zbFuzz::ZB_FUZZ_ENTRY(aData, aSize);
  return 0;
}

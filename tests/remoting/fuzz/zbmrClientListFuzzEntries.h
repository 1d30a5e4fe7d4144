#pragma once
// The entry through which the fuzzer and the seeded sweep feed states to the
// client list's reader, from a block of their exact size so that the address
// checker sees a read past it. A state is read, refused with the bad-state
// code, or fails with the reader's coded error; whatever is not read leaves
// the list empty, and no list holds more entries than its state has room for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "remoting/zbmrTypes.h"

namespace zbmrFuzz {

[[noreturn]] inline void Fail(const char* aWhat, size_t aDetail) {
  std::fprintf(stderr, "client list state fuzz check failed: %s (%zu)\n", aWhat, aDetail);
  std::abort();
}

// A GUID, an empty string and a Boolean take at least this much.
inline constexpr size_t kSmallestEntry = 23;

inline void State(const uint8_t* aData, size_t aSize) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[aSize ? aSize : 1]);
  if (aSize) std::memcpy(block.get(), aData, aSize);
  TzbStaticMemoryStream stream(block.get(), static_cast<int32_t>(aSize));
  TzbIntf<TzbMessageRelayClientList> list(
      zbNew<TzbMessageRelayClientList>(&zbMessageRelayClientListClassID, nullptr, nullptr, false));
  TzbIntf<IzbReader> reader(static_cast<IzbReader*>(zbNew<TzbTaggedReader>(stream)));
  HRESULT result = S_OK;
  try {
    result = list->ReadState(reader.Get());
  } catch (const Exception&) {
    if (zbConvertException(std::current_exception()) == 0) Fail("an error without a code", aSize);
    if (list->GetClientCount() != 0) Fail("entries kept after a failed read", aSize);
    return;
  }
  if (result == zbMessageRelayBadState) {
    if (list->GetClientCount() != 0) Fail("entries kept after a refused state", aSize);
    return;
  }
  if (result != S_OK) Fail("another result", aSize);
  if (static_cast<size_t>(list->GetClientCount()) * kSmallestEntry > aSize) Fail("more entries than bytes", aSize);
}

}  // namespace zbmrFuzz

#pragma once
// The entry points through which the fuzzer and the deterministic run in
// the tests feed the shared-memory transport's readers of what another
// local process wrote:
//
//   Assembly          a message's pieces as a peer leaves them in the view:
//                     the input cut into 64 KiB pieces (each its own block,
//                     so a read past the view shows), zero pieces once the
//                     input ends;
//   ListenerName      the start of the listener section's view;
//   DictionaryReader  the whole dictionary list, which every local user may
//                     write: listed and broadcast, every name probed.
//
// Nothing may crash, read outside its view, or allocate more than the
// message limit; a name the listener accepts must have the client form and
// must map to one object name without a path in it. The entries abort
// when a check fails.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbSharedMemory.h"
#include "platform/zbStringList.h"
#include "transport/zbsmSharedMemoryDictionary.h"
#include "transport/zbsmSharedMemoryTransport.h"

namespace zbsmFuzz {

// Small, so that a size check that did not hold shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "shared-memory fuzz check failed: %s\n", aWhat);
  std::abort();
}

inline void Assembly(const uint8_t* aData, size_t aSize) {
  size_t offset = 0;
  uint32_t pieces = 0;
  std::unique_ptr<uint8_t[]> view;
  auto next = [&]() -> const uint8_t* {
    view.reset(new uint8_t[zbsmPieceSize]());
    const size_t take = offset < aSize ? std::min<size_t>(aSize - offset, zbsmPieceSize) : 0;
    if (take > 0) std::memcpy(view.get(), aData + offset, take);
    offset += take;
    ++pieces;
    return view.get();
  };
  TzbBaseHeader header;
  TzbMessageBuffer rest;
  try {
    const uint64_t length = zbsmAssembleMessage(next, kFuzzMaxMessageSize, header, rest);
    if (length + zbHeaderSize != header.bhLength) Fail("assembled length differs from bhLength");
    if (pieces != header.bhParts) Fail("pieces read differ from bhParts");
    if (length > 0 && rest.Capacity() < length) Fail("buffer smaller than the message");
  } catch (const EzbBaseException& e) {
    if (e.GetErrorCode() != 11276) Fail("refusal with another code");
    if (pieces != 1) Fail("refused after reading on");
    if (rest.Capacity() != 0) Fail("allocated before the check");
  }
}

inline void ListenerName(const uint8_t* aData, size_t aSize) {
  std::vector<uint8_t> view(zbsmPieceSize, 0);
  std::memcpy(view.data(), aData, std::min<size_t>(aSize, view.size()));
  // Without a terminator inside the view the reader must not look past it.
  if (aSize >= view.size()) view.back() = aData[view.size() - 1];
  for (const char* prefix : {"Global\\", "Local\\"}) {
    const std::string name = zbsmParseClientSectionName(view.data(), view.size(), prefix);
    if (name.empty()) continue;
    const std::string form = std::string(prefix) + "TzbSharedMemoryServer_";
    if (name.compare(0, form.size(), form) != 0) Fail("accepted another prefix");
    for (size_t i = form.size(); i < name.size(); ++i)
      if (!(name[i] == '_' || (name[i] >= '0' && name[i] <= '9'))) Fail("accepted a character outside the form");
    const std::string object = zbShmObjectName(name + "_SharedMemory");
    if (object.find('/', 1) != std::string::npos || object.find("..") != std::string::npos)
      Fail("object name with a path");
  }
}

inline void DictionaryReader(const uint8_t* aData, size_t aSize) {
  // One dictionary of this process's own for the whole run; its objects go
  // when the process ends (a dictionary outlives its users).
  static const uint16_t sPort = static_cast<uint16_t>(10000 + ::getpid() % 50000);
  static TzbSharedMemoryDictionary sDictionary([] { return std::string("Local\\"); }, sPort);
  static const struct TRemove {
    ~TRemove() {
      for (const char* suffix : {"_Mutex", "_SharedMemory"})
        ::shm_unlink(zbShmObjectName("Local\\TzbSharedMemoryDictionary_" + std::to_string(sPort) + suffix).c_str());
    }
  } sRemove;
  sDictionary.Lock();
  auto* list = reinterpret_cast<uint8_t*>(sDictionary.List());
  std::memset(list, 0, zbsmDictionaryListSize);
  if (aSize > 0)
    for (size_t at = 0; at < zbsmDictionaryListSize; at += aSize)
      std::memcpy(list + at, aData, std::min(aSize, zbsmDictionaryListSize - at));
  sDictionary.Unlock();
  TStringList names;
  try {
    sDictionary.GetServerNames(names);
  } catch (const EzbBaseException&) {
    Fail("listing raised");
  }
  // No listener of this port exists: every entry was dropped.
  if (names.Count() != 0) Fail("a name without a listener was listed");
}

}  // namespace zbsmFuzz

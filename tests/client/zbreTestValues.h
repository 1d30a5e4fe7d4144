#pragma once
// Request and reply bodies for the remote engine's tests, written the way
// the server's handler reads them: tagged values in order, or packed
// little-endian fields.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "tests/client/zbreTestTransport.h"

namespace zbreTest {

// One tagged value.
using TValue = std::function<void(TzbWriter&)>;

inline TValue I(int32_t aValue) {
  return [aValue](TzbWriter& w) { w.WriteInteger(aValue); };
}
inline TValue B(bool aValue) {
  return [aValue](TzbWriter& w) { w.WriteBoolean(aValue); };
}
inline TValue S(std::string aValue) {
  return [aValue](TzbWriter& w) { w.WriteString(aValue); };
}
inline TValue W(std::u16string aValue) {
  return [aValue](TzbWriter& w) { w.WriteWideString(aValue); };
}
inline TValue ListBegin() {
  return [](TzbWriter& w) { w.WriteListBegin(); };
}
inline TValue ListEnd() {
  return [](TzbWriter& w) { w.WriteListEnd(); };
}
inline TValue Raw(Bytes aBytes) {
  return [aBytes](TzbWriter& w) {
    if (!aBytes.empty()) w.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  };
}
inline TValue Dict(TzbDataDictionary* aDictionary, int32_t aVersion) {
  return [aDictionary, aVersion](TzbWriter& w) { aDictionary->WriteToWriter(w, aVersion); };
}
inline TValue IndexDesc(TzbIndexDescriptor* aIndex, int32_t aVersion) {
  return [aIndex, aVersion](TzbWriter& w) { aIndex->SaveStandalone(w, aVersion); };
}
inline TValue Mapper(TzbBaseTableMapperDescriptor* aMapper, int32_t aVersion) {
  return [aMapper, aVersion](TzbWriter& w) { aMapper->WriteToWriter(w, aVersion); };
}

inline Bytes Tagged(const std::vector<TValue>& aValues) {
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    for (const TValue& value : aValues) value(writer);
    writer.FlushBuffer();
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return bytes ? Bytes(bytes, bytes + stream.Size()) : Bytes();
}

// Packed fields, each given as its bytes.
inline Bytes U32(uint32_t aValue) {
  Bytes out(4);
  std::memcpy(out.data(), &aValue, 4);
  return out;
}
inline Bytes U64(uint64_t aValue) {
  Bytes out(8);
  std::memcpy(out.data(), &aValue, 8);
  return out;
}
inline Bytes Packed(const std::vector<Bytes>& aFields) {
  Bytes out;
  for (const Bytes& field : aFields) out.insert(out.end(), field.begin(), field.end());
  return out;
}

// A small table: an integer key with an index on it and a short string.
inline void FillDictionary(TzbDataDictionary& aDictionary) {
  aDictionary.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, true);
  aDictionary.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  TzbIndexDescriptor* index = aDictionary.EnsureIndicesDescriptor()->AddIndex("ByID", 0, false, "");
  static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
}

}  // namespace zbreTest

#pragma once
// Round trips through the dictionary's stream formats, shared by the
// dictionary suites: a whole dictionary, or one item's section through a
// tagged writer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"

namespace zbDictionaryTest {

using Bytes = std::vector<uint8_t>;

inline Bytes WriteDictionary(TzbDataDictionary& aDict, int32_t aClientVersion = zbVersionNumber) {
  TzbBytesStream stream;
  aDict.WriteToStream(stream, aClientVersion);
  return stream.Bytes();
}

inline std::unique_ptr<TzbDataDictionary> ReadDictionary(const Bytes& aBytes,
                                                         const std::string& aBaseName = "") {
  auto dict = std::make_unique<TzbDataDictionary>();
  TzbBytesStream stream(aBytes);
  dict->ReadFromStream(stream, aBaseName);
  return dict;
}

inline Bytes SaveItem(TzbDictionaryItem& aItem, int32_t aClientVersion = zbVersionNumber) {
  TzbBytesStream stream;
  TzbWriter writer(stream);
  aItem.SaveToWriter(writer, aClientVersion);
  writer.FlushBuffer();
  return stream.Bytes();
}

inline void LoadItem(TzbDictionaryItem& aItem, const Bytes& aBytes) {
  TzbBytesStream stream(aBytes);
  TzbReader reader(stream);
  aItem.LoadFromReader(reader);
}

}  // namespace zbDictionaryTest

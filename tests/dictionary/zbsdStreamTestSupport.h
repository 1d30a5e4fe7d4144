#pragma once
// Round trips through the dictionary's stream formats, shared by the
// dictionary suites: a whole dictionary, or one item's section through a
// tagged writer.

#include <cstdint>
#include <initializer_list>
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

// Building blocks of expected sections.
inline Bytes Concat(std::initializer_list<Bytes> aParts) {
  Bytes result;
  for (const Bytes& part : aParts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

// A short string as the writer tags it.
inline Bytes Str(const std::string& aText) {
  Bytes result = {vaString, static_cast<uint8_t>(aText.size())};
  result.insert(result.end(), aText.begin(), aText.end());
  return result;
}

// An item header without custom strings or constraint name.
inline Bytes Header(int32_t aID) {
  return {vaInt8, 3, vaList, vaNull, vaInt8, static_cast<uint8_t>(aID), vaWString, 0, 0, 0, 0};
}

}  // namespace zbDictionaryTest

#pragma once
// The table the full-text tests work on: fields Id (auto-increment), Title,
// Body and Num (unsigned 32-bit); the sequential-access index (the default)
// and ById, unique over Id; a "Fulltext" custom descriptor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace zbFulltextTest {

using zbDictionaryTest::Bytes;

inline TzbIndexDescriptor* AddKeyIndex(TzbDataDictionary& aDict, const std::string& aName,
                                       const std::vector<std::string>& aFields,
                                       TzbIndexDups aDups = idNone) {
  TzbIndexDescriptor* index = aDict.EnsureIndicesDescriptor()->AddIndex(
      aName, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  for (const std::string& field : aFields)
    static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(field);
  return index;
}

struct TTable {
  TTable() {
    TzbFieldsDescriptor* fields = dict->FieldsDescriptor();
    fields->AddField("Id", "", zbtAutoInc, 0, 0, false);
    fields->AddField("Title", "", zbtShortString, 40, 0, false);
    fields->AddField("Body", "", zbtShortString, 200, 0, false);
    fields->AddField("Num", "", zbtWord32, 0, 0, false);
    AddKeyIndex(*dict, "ById", {"Id"});
    fulltext = static_cast<TzbFulltextDescriptor*>(dict->CustomDescsDescriptor()->AddCustom(
        "Fulltext", TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>()));
  }

  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  TzbFulltextDescriptor* fulltext = nullptr;
};

using zbDictionaryTest::WriteDictionary;

inline std::unique_ptr<TzbDataDictionary> ReadDictionary(const Bytes& aBytes) {
  return zbDictionaryTest::ReadDictionary(aBytes, "T");
}

inline TzbFulltextDescriptor* FulltextOf(TzbDataDictionary& aDict) {
  return zbFindFulltextDescriptor(&aDict);
}

// The bytes aWrite puts through a tagged writer.
inline Bytes Written(const std::function<void(TzbWriter&)>& aWrite) {
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    aWrite(writer);
    writer.FlushBuffer();
  }
  return stream.Bytes();
}

// Lets aRead read aBytes.
inline void ReadFrom(const Bytes& aBytes, const std::function<void(TzbReader&)>& aRead) {
  TzbBytesStream stream(aBytes);
  TzbReader reader(stream);
  aRead(reader);
}

// The item header of an item without custom strings or constraint name.
inline void WriteItemHeader(TzbWriter& aWriter, int32_t aID) {
  aWriter.WriteInteger(3);
  aWriter.WriteListBegin();
  aWriter.WriteListEnd();
  aWriter.WriteInteger(aID);
  aWriter.WriteString("");
}

}  // namespace zbFulltextTest

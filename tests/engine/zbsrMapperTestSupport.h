#pragma once
// Record mapping between real tables: tables of any fields (with code pages,
// constant defaults, an auto-increment counter and BLOB storage as their
// fields need), records written through cursors, and a mapping run in the
// order the engines' callers follow: a transaction of the context,
// BeforeFirstRecord, per source record a cleared target buffer, MapRecord
// and the insert of the target record as mapped, BeforeCommit, the commit.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdMapperEngineBase.h"
#include "engine/zbsrServerTransContext.h"
#include "foundation/zbllStreams.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace zbMapperTest {

using zbCursorTest::LastConvertedText;

struct TFieldDef {
  std::string Name;
  TzbFieldType Type;
  int32_t Units = 0;
  uint16_t CodePage = 0;  // 0: no locale of its own
  bool Required = false;
  std::optional<Variant> Default = std::nullopt;  // a constant default
};

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  TzbIndexDups Dups = idNone;
};

// A BLOB value: a new BLOB holding Bytes, or the BLOB number 0 in a field
// that is not null.
struct TBlob {
  std::string Bytes;
  bool ZeroNumber = false;
};
// A field value: Null or a value for ordinary fields, a TBlob for BLOBs.
using TValue = std::variant<Variant, TBlob>;
using TValues = std::map<std::string, TValue>;

inline bool IsBlobType(TzbFieldType aType) {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

class TMapperTest : public zbCursorTest::TTableCursorTest {
 protected:
  void TearDown() override {
    for (TzbServerTableCursor*& cursor : fCursors) FreeCursor(cursor);
    TTableCursorTest::TearDown();
  }

  TzbServerTransContext* Context() const { return static_cast<TzbServerTransContext*>(fDb->TransContext()); }

  // Builds table aName and opens a cursor on it (freed by the fixture).
  TzbServerTableCursor* MakeTable(const std::string& aName, const std::vector<TFieldDef>& aFields,
                                  const std::vector<TIndexDef>& aIndices = {}) {
    TzbDataDictionary dict;
    bool autoInc = false, blobs = false;
    for (const TFieldDef& def : aFields) {
      TzbFieldDescriptor* f =
          dict.FieldsDescriptor()->AddField(def.Name, "", def.Type, def.Units, 0, def.Required);
      if (def.CodePage != 0) f->AddLocaleDescriptor()->SetOverrideStorageCodepage(def.CodePage);
      if (def.Default) static_cast<TzbConstDefaultValueDescriptor*>(f->AddDefaultValue())->SetAsVariant(*def.Default);
      autoInc |= def.Type == zbtAutoInc;
      blobs |= IsBlobType(def.Type);
    }
    if (autoInc && !dict.AutoIncDescriptor()) dict.AddAutoIncDescriptor();
    if (blobs && !dict.BlobDescriptor()) dict.AddBlobDescriptor();
    for (const TIndexDef& index : aIndices) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    EXPECT_EQ(fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent), 0u) << LastConvertedText();
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, aName), 0u) << LastConvertedText();
    fCursors.push_back(cursor);
    return cursor;
  }

  static TzbFieldsDescriptor* Fields(TzbServerTableCursor* aCursor) { return aCursor->Table()->FieldsDescriptor(); }

  // A record of aCursor's table with aValues (other fields null); BLOB values
  // become new BLOBs of the table.
  std::vector<uint8_t> Rec(TzbServerTableCursor* aCursor, const TValues& aValues) {
    TzbFieldsDescriptor* fields = Fields(aCursor);
    std::vector<uint8_t> r = Buffer(aCursor->Table());
    fields->InitRecord(r.data());
    for (const auto& [name, value] : aValues) {
      const int32_t field = fields->GetFieldFromName(name);
      EXPECT_GE(field, 0) << name;
      if (const auto* plain = std::get_if<Variant>(&value)) {
        fields->fsdSetFieldByIndexAsVariant(r.data(), field, *plain);
        continue;
      }
      const TBlob& blob = std::get<TBlob>(value);
      int64_t blobNr = 0;
      if (!blob.ZeroNumber) {
        EXPECT_EQ(aCursor->BlobCreate(field, blobNr), 0u) << LastConvertedText();
        if (!blob.Bytes.empty()) {
          EXPECT_EQ(aCursor->BlobWrite(field, blobNr, 0, static_cast<uint32_t>(blob.Bytes.size()), blob.Bytes.data()),
                    0u)
              << LastConvertedText();
        }
      }
      fields->SetRecordField(field, r.data(), &blobNr);
    }
    return r;
  }
  void Insert(TzbServerTableCursor* aCursor, const TValues& aValues) {
    std::vector<uint8_t> r = Rec(aCursor, aValues);
    ASSERT_EQ(aCursor->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  }

  // Every record of aCursor's table in the order of its current index.
  std::vector<std::vector<uint8_t>> Records(TzbServerTableCursor* aCursor) {
    std::vector<std::vector<uint8_t>> records;
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    for (;;) {
      std::vector<uint8_t> r = Buffer(aCursor->Table());
      if (aCursor->RecordGetNext(zbltNoLock, r.data()) != 0) break;
      records.push_back(std::move(r));
    }
    return records;
  }
  static Variant Get(TzbServerTableCursor* aCursor, const std::vector<uint8_t>& aRecord, const std::string& aName) {
    return Fields(aCursor)->fsdGetFieldByNameAsVariant(aRecord.data(), aName);
  }
  // The BLOB field's number; nullopt for a null field.
  static std::optional<int64_t> BlobNr(TzbServerTableCursor* aCursor, const std::vector<uint8_t>& aRecord,
                                       const std::string& aName) {
    bool isNull = true;
    int64_t blobNr = 0;
    Fields(aCursor)->GetRecordField(Fields(aCursor)->GetFieldFromName(aName), aRecord.data(), isNull, &blobNr);
    if (isNull) return std::nullopt;
    return blobNr;
  }
  // The BLOB's bytes as aCursor reads them; nullopt when the read fails.
  static std::optional<std::string> Content(TzbServerTableCursor* aCursor, const std::string& aName,
                                            int64_t aBlobNr) {
    const int32_t field = Fields(aCursor)->GetFieldFromName(aName);
    uint32_t length = 0;
    if (aCursor->BlobGetLength(field, aBlobNr, length, false) != 0) return std::nullopt;
    TzbMemoryStream stream;
    if (aCursor->BlobRead(field, aBlobNr, 0, length, &stream, false) != 0) return std::nullopt;
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  }

  // Maps every record of aSource into aTarget with aDescriptor in one
  // transaction, committed when every record mapped; the first failing
  // MapRecord result otherwise (rolled back, its text kept for the thread).
  uint32_t Run(const TzbBaseRecordMapperDescriptor& aDescriptor, TzbServerTableCursor* aSource,
               TzbServerTableCursor* aTarget) {
    std::unique_ptr<TzbBaseRecordMapperEngine> engine =
        TzbBaseRecordMapperEngine::CreateFor(&aDescriptor, aSource, aTarget);
    EXPECT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u) << LastConvertedText();
    std::vector<uint8_t> source = Buffer(aSource->Table());
    std::vector<uint8_t> target = Buffer(aTarget->Table());
    uint32_t result = 0;
    try {
      engine->BeforeFirstRecord();
      EXPECT_EQ(aSource->SetToBegin(), 0u);
      while (result == 0 && aSource->RecordGetNext(zbltNoLock, source.data()) == 0) {
        Fields(aTarget)->InitRecord(target.data());
        result = engine->MapRecord(source.data(), target.data());
        if (result == 0) result = aTarget->sbcRecordInsert(zbltNoLock, TzbInsertOptions{}, target.data());
      }
      if (result == 0) engine->BeforeCommit();
    } catch (...) {
      Context()->stcTransactionRollback();
      throw;
    }
    if (result == 0) return Context()->stcTransactionCommit();
    TzbKeepLastConvertedException keep;
    Context()->stcTransactionRollback();
    return result;
  }

  // The message an engine exception with aCode raised now would carry: the
  // thread's text for aCode, or the code's standard text.
  static std::string MessageOf(uint32_t aCode) { return EzbBaseException(aCode).Message(); }

  std::vector<TzbServerTableCursor*> fCursors;
};

}  // namespace zbMapperTest

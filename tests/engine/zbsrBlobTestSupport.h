#pragma once
// BLOBs through table cursors: a table "Blobs" of the fields Id (Int32,
// unique index ById) and the BLOB fields Data and Extra; cursors on it with
// or without BLOB caching; and the stored BLOBs read back by the table's
// BLOB engine alone, in a transaction of its own.

#include <optional>
#include <string>
#include <vector>

#include "engine/zbsrBlobHandlerCaching.h"
#include "engine/zbsrBlobHandlerNull.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "engine/zbsrBlobHandlerPassthrough.h"
#include "engine/zbsrServerTransContext.h"
#include "foundation/zbllStreams.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace zbBlobTest {

using zbCursorTest::LastConvertedText;

inline constexpr int32_t kId = 0, kData = 1, kExtra = 2;

class TBlobCursorTest : public zbCursorTest::TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildBlobTable("Blobs"), 0u) << LastConvertedText();
    TzbServerTableCursor* opened = nullptr;
    ASSERT_EQ(OpenCursor(opened, "Blobs"), 0u) << LastConvertedText();
    fTable = opened->Table();
    fPlain = OpenOn(fTable, false);
    fCached = OpenOn(fTable, true);
    FreeCursor(opened);
  }
  void TearDown() override {
    if (fCached) FreeCursor(fCached);
    if (fPlain) FreeCursor(fPlain);
    TTableCursorTest::TearDown();
  }

  // aBlobEngine: the registered BLOB engine, empty for the default.
  uint32_t BuildBlobTable(const std::string& aName, const std::string& aBlobEngine = {}) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("Id", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    fields->AddField("Extra", "", zbtBlob, 0, 0, false);
    if (!dict.BlobDescriptor()) dict.AddBlobDescriptor();
    if (!aBlobEngine.empty()) dict.BlobDescriptor()->SetBlobEngine(aBlobEngine);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ById", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("Id");
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }

  // A cursor of the fixture's database on aTable, caching BLOBs or not
  // (a client's version decides that when it opens the table).
  TzbServerTableCursor* OpenOn(TzbServerBaseTable* aTable, bool aBlobCache) {
    return zbCreateServerObject<TzbServerTableCursor>(fDb, aTable, 10000, omReadWrite, smShared, aBlobCache);
  }

  // Moves the fixture's cursors to a new table aName of aBlobEngine.
  void UseTable(const std::string& aName, const std::string& aBlobEngine) {
    ASSERT_EQ(BuildBlobTable(aName, aBlobEngine), 0u) << LastConvertedText();
    FreeCursor(fCached);
    FreeCursor(fPlain);
    fCached = fPlain = nullptr;
    TzbServerTableCursor* opened = nullptr;
    ASSERT_EQ(OpenCursor(opened, aName), 0u) << LastConvertedText();
    fTable = opened->Table();
    fPlain = OpenOn(fTable, false);
    fCached = OpenOn(fTable, true);
    FreeCursor(opened);
  }

  TzbServerTransContext* Context() const { return static_cast<TzbServerTransContext*>(fDb->TransContext()); }

  // A record buffer with Id and the BLOB numbers (0: null).
  std::vector<uint8_t> Rec(int32_t aId, int64_t aData, int64_t aExtra = 0) {
    TzbFieldsDescriptor* fields = fTable->FieldsDescriptor();
    std::vector<uint8_t> r = Buffer(fTable);
    fields->InitRecord(r.data());
    fields->SetRecordField(kId, r.data(), &aId);
    fields->SetRecordField(kData, r.data(), aData != 0 ? &aData : nullptr);
    fields->SetRecordField(kExtra, r.data(), aExtra != 0 ? &aExtra : nullptr);
    return r;
  }
  // A BLOB field of a record buffer: nullopt for null.
  std::optional<int64_t> Field(const std::vector<uint8_t>& aRecord, int32_t aField) {
    bool isNull = true;
    int64_t value = 0;
    fTable->FieldsDescriptor()->GetRecordField(aField, aRecord.data(), isNull, &value);
    if (isNull) return std::nullopt;
    return value;
  }
  // Reads the record aId into aRecord through aCursor, which ends on it.
  void Locate(TzbServerTableCursor* aCursor, int32_t aId, std::vector<uint8_t>& aRecord) {
    ASSERT_EQ(aCursor->SwitchToIndex("ById", -1, false), 0u) << LastConvertedText();
    std::vector<uint8_t> key = Rec(aId, 0);
    aRecord = Buffer(fTable);
    ASSERT_EQ(aCursor->RecordGetForKey(1, 0, false, key.data(), aRecord.data(), true, true), 0u)
        << LastConvertedText();
  }

  // A new BLOB of aCursor's table holding aContent.
  int64_t NewBlob(TzbServerTableCursor* aCursor, const std::string& aContent, int32_t aField = kData) {
    int64_t blobNr = 0;
    EXPECT_EQ(aCursor->BlobCreate(aField, blobNr), 0u) << LastConvertedText();
    if (!aContent.empty()) {
      EXPECT_EQ(aCursor->BlobWrite(aField, blobNr, 0, static_cast<uint32_t>(aContent.size()), aContent.data()), 0u)
          << LastConvertedText();
    }
    return blobNr;
  }
  // A committed record aId whose Data is a stored BLOB holding aContent,
  // written through a cursor without BLOB caching; its BLOB number.
  int64_t StoredRecord(int32_t aId, const std::string& aContent) {
    const int64_t blobNr = NewBlob(fPlain, aContent);
    std::vector<uint8_t> r = Rec(aId, blobNr);
    EXPECT_EQ(fPlain->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
    return blobNr;
  }

  // The BLOB as aCursor reads it; nullopt when the read fails.
  static std::optional<std::string> Content(TzbServerTableCursor* aCursor, int64_t aBlobNr, bool aReadOrg = false,
                                            int32_t aField = kData) {
    uint32_t length = 0;
    if (aCursor->BlobGetLength(aField, aBlobNr, length, aReadOrg) != 0) return std::nullopt;
    TzbMemoryStream stream;
    if (aCursor->BlobRead(aField, aBlobNr, 0, length, &stream, aReadOrg) != 0) return std::nullopt;
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  }
  // The committed BLOB as aTable's BLOB engine holds it; nullopt when it
  // does not exist.
  std::optional<std::string> Stored(int64_t aBlobNr, TzbServerBaseTable* aTable = nullptr) {
    TzbBaseBlobEngine* blobs = (aTable ? aTable : fTable)->BlobEngine();
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    std::optional<std::string> result;
    try {
      uint32_t length = 0;
      if (blobs->GetBlobLength(trans, aBlobNr, {}, length) == 0) {
        TzbMemoryStream stream;
        if (blobs->Read(trans, aBlobNr, 0, length, {}, stream) == 0)
          result = std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
      }
    } catch (...) {
      result = std::nullopt;
    }
    trans->Rollback();
    return result;
  }

  TzbServerTableCursor* fPlain = nullptr;   // passthrough handler
  TzbServerTableCursor* fCached = nullptr;  // caching handler
  TzbServerBaseTable* fTable = nullptr;
};

}  // namespace zbBlobTest

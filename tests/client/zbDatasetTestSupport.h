#pragma once
// A table dataset over the in-process engine and a fixture with one table
// T (ID, Name, Data BLOB, a hidden Secret), for the dataset's tests.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/zbDataset.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllStreams.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace zbDatasetTesting {

// A table dataset: opens a table cursor through its database.
class TTestTable : public TzbDataset {
 public:
  explicit TTestTable(TzbDatabase* aDatabase, std::string aTable) : TableName(std::move(aTable)) {
    SetDatabase(aDatabase);
  }
  ~TTestTable() override {
    Close();
    // Fields the test made go while the dataset is still whole.
    while (FieldCount() > 0) {
      TField* field = Fields(0);
      field->SetDataSet(nullptr);
      field->Free();
    }
  }
  std::string TableName;
  std::string IndexName;
  bool Modifiable = false;
  // Answers KeyAsVariant in place of the cursor's bookmark when set.
  std::function<Variant()> Key;
  Variant KeyAsVariant() override { return Key ? Key() : TzbDataset::KeyAsVariant(); }
  // Every batch sent, as sent.
  std::vector<std::vector<uint8_t>> Batches;
  std::vector<uint8_t> KeyBuffer;
  using TzbDataset::GetActiveRecBuf;

 protected:
  void OpenServerCursor() override {
    TzbAbstractCursor* cursor = nullptr;
    CheckError(Cursor().Database()->AbstractDatabase()->CursorOpen(cursor, TableName, IndexName, omReadWrite, smShared,
                                                                    GetEffectiveTimeout(), false));
    dsAbstractCursor = cursor;
    ds_Dictionary = cursor->_Dictionary();
    dsTableDescriptor = cursor->TableDescriptor();
    dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
    int32_t field;
    dsRecRevField = dsFieldsDescriptor->HasRecRevField(field);
  }
  bool GetCanModify() override { return Modifiable; }
  uint32_t SendBatch(TzbMemoryStream& aStream) override {
    const auto* bytes = static_cast<const uint8_t*>(aStream.Memory());
    Batches.emplace_back(bytes, bytes + aStream.Size());
    return TzbDataset::SendBatch(aStream);
  }
  bool GetKeyRecBuf(uint8_t*& aBuffer) override {
    KeyBuffer.assign(static_cast<size_t>(RecordBufferSize()), 0);
    aBuffer = KeyBuffer.data();
    return true;
  }
};

class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine = std::make_unique<TzbServerEngine>(nullptr);
    fEngine->SetMaxRAM(16);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fTemp.Path());
    fSession = NewSession("S1");
    fDatabase = NewDatabase(*fSession, "D1");
    fDatabase->Open();
    TzbDataDictionary dictionary;
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, false);
    fields->AddField("Name", "", zbtNullString, 20, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    fields->AddField("Secret", "", zbtInt32, 0, 0, false)->SetNoClientAccess(true);
    dictionary.AddBlobDescriptor();
    fDatabase->CreateTable(false, "T", "", &dictionary, tsPersistent);
  }
  void TearDown() override {
    fDatabase.reset();
    fSession.reset();
    fEngine->SetActive(false);
  }
  std::unique_ptr<TzbSession> NewSession(const std::string& aName) {
    auto session = std::make_unique<TzbSession>();
    session->SetName(aName);
    session->SetServerEngine(fEngine.get());
    session->SetUserName("alice");
    session->SetPassword("x");
    return session;
  }
  std::unique_ptr<TzbDatabase> NewDatabase(TzbSession& aSession, const std::string& aName) {
    auto database = std::make_unique<TzbDatabase>();
    database->SetName(aName);
    database->SetSession(&aSession);
    database->SetAliasPath(fTemp.Path());
    return database;
  }
  // A plain server cursor on T of aDatabase, for writing rows behind the
  // dataset's back.
  static TzbAbstractCursor* RawCursor(TzbDatabase& aDatabase) {
    aDatabase.Open();
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDatabase.AbstractDatabase()->CursorOpen(cursor, "T", "", omReadWrite, smShared, 10000, false), 0u);
    return cursor;
  }
  static void Insert(TzbAbstractCursor* aCursor, int32_t aId, const std::string& aBlob = {}) {
    uint8_t* buffer = aCursor->RecordBufferAlloc();
    aCursor->SetFieldAsVariant(buffer, 0, Variant(aId));
    aCursor->SetFieldAsVariant(buffer, 1, Variant(std::string("n") + std::to_string(aId)));
    if (!aBlob.empty()) {
      int64_t nr = 0;
      ASSERT_EQ(aCursor->BlobCreate(2, nr), 0u);
      ASSERT_EQ(aCursor->BlobWrite(2, nr, 0, static_cast<uint32_t>(aBlob.size()), aBlob.data()), 0u);
      aCursor->TableDescriptor()->FieldsDescriptor()->SetRecordField(2, buffer, &nr);
    }
    ASSERT_EQ(aCursor->RecordInsert(zbltNoLock, buffer), 0u);
    aCursor->RecordBufferFree(buffer);
  }
  void Fill(int aCount) {
    TzbAbstractCursor* cursor = RawCursor(*fDatabase);
    // Even rows carry a 10-byte BLOB.
    for (int i = 1; i <= aCount; ++i) Insert(cursor, i, i % 2 == 0 ? std::string(10, char('a' + i % 26)) : "");
    TzbAbstractServerObject::FreeObject(cursor);
  }
  // Moves aTable to the row aId.
  static void GoTo(TTestTable& aTable, int32_t aId) {
    for (aTable.First(); !aTable.Eof(); aTable.Next())
      if (aTable.FieldByName("ID")->AsInteger() == aId) return;
    ADD_FAILURE() << "no row " << aId;
  }
  // The engine code of what aCall raises; 0 when it raises nothing.
  template <typename F>
  static uint32_t CodeOf(F&& aCall, std::string* aMessage = nullptr) {
    try {
      aCall();
    } catch (const EzbDatabaseError& e) {
      if (aMessage) *aMessage = e.Message();
      return static_cast<uint32_t>(e.ErrorCode());
    }
    return 0;
  }
  static std::vector<int32_t> Scan(TTestTable& aTable) {
    std::vector<int32_t> ids;
    for (aTable.First(); !aTable.Eof(); aTable.Next()) ids.push_back(aTable.FieldByName("ID")->AsInteger());
    return ids;
  }

  TTempFolder fTemp{"zbDataset"};
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbSession> fSession;
  std::unique_ptr<TzbDatabase> fDatabase;
};

}  // namespace zbDatasetTesting

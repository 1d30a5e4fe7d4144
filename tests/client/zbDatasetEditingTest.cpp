// The dataset's changes over the in-process engine: edits under record
// locks or optimistic locking, the batch append and its stream, and the
// table-wide operations, also against a second session.

#include <gtest/gtest.h>

#include <cstring>

#include "client/zbBlobStream.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerTableCursor.h"
#include "platform/zbStringList.h"
#include "tests/client/zbDatasetTestSupport.h"

namespace {

using namespace zbDatasetTesting;

int32_t Int32At(const std::vector<uint8_t>& aBytes, size_t aAt) {
  int32_t value;
  std::memcpy(&value, aBytes.data() + aAt, 4);
  return value;
}

// A table aName (ID, Name, Data BLOB, and a record revision with aRecRev)
// whose index ByID keeps IDs unique.
void CreateKeyedTable(TzbDatabase& aDatabase, const std::string& aName, bool aRecRev) {
  TzbDataDictionary dictionary;
  TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
  fields->AddField("ID", "", zbtInt32, 0, 0, false);
  fields->AddField("Name", "", zbtNullString, 20, 0, false);
  fields->AddField("Data", "", zbtBlob, 0, 0, false);
  if (aRecRev) fields->AddField("Rev", "", zbtRecRev, 0, 0, false);
  dictionary.AddBlobDescriptor();
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()
          ->AddIndex("ByID", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("ID");
  aDatabase.CreateTable(false, aName, "", &dictionary, tsPersistent);
}

void AppendRow(TTestTable& aTable, int32_t aId, const std::string& aBlob = {}) {
  aTable.Append();
  aTable.FieldByName("ID")->SetAsInteger(aId);
  aTable.FieldByName("Name")->SetAsString("r" + std::to_string(aId));
  if (!aBlob.empty()) {
    std::unique_ptr<TStream> stream(aTable.CreateBlobStream(aTable.FieldByName("Data"), bmWrite));
    stream->WriteBuffer(aBlob.data(), static_cast<int32_t>(aBlob.size()));
  }
  aTable.Post();
}

TEST_F(DatasetTest, BatchAppendSendsOneCheckedStream) {
  TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.Open();
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 1);
  AppendRow(table, 2, "0123456789");
  AppendRow(table, 3);
  EXPECT_TRUE(table.Batches.empty());
  table.EndBatchAppend();
  EXPECT_FALSE(table.InBatchAppend());

  // Golden layout: header 0 and 3, then each record with its length; the
  // BLOB record is 14 bytes longer and its field holds where the 10 is.
  ASSERT_EQ(table.Batches.size(), 1u);
  const std::vector<uint8_t>& batch = table.Batches[0];
  TzbFieldsDescriptor& fields = *table.FieldsDescriptor();
  const int32_t recordLength = fields.RecordLength();
  EXPECT_EQ(Int32At(batch, 0), 0);
  EXPECT_EQ(Int32At(batch, 4), 3);
  size_t pos = 8;
  for (int32_t id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const int32_t length = Int32At(batch, pos);
    const uint8_t* record = batch.data() + pos + 4;
    bool isNull = true;
    int64_t at = 0;
    fields.GetRecordField(2, record, isNull, &at);
    if (id == 2) {
      EXPECT_EQ(length, recordLength + 14);
      ASSERT_FALSE(isNull);
      EXPECT_EQ(at, static_cast<int64_t>(pos + 4 + recordLength));
      EXPECT_EQ(Int32At(batch, static_cast<size_t>(at)), 10);
      EXPECT_EQ(std::memcmp(batch.data() + at + 4, "0123456789", 10), 0);
    } else {
      EXPECT_EQ(length, recordLength);
      EXPECT_TRUE(isNull);
    }
    int32_t key;
    std::memcpy(&key, record + fields.FieldDescriptor(0)->Offset(), 4);
    EXPECT_EQ(key, id);
    pos += 4 + static_cast<size_t>(length);
  }
  EXPECT_EQ(pos, batch.size());
  std::vector<int32_t> blobFields;
  fields.HasBlobFields(&blobFields);
  EXPECT_EQ(TzbServerTableCursor::stcCheckInsertBatch(batch.data(), batch.size(), fields, blobFields), 0u);

  // The rows arrived with their BLOB.
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{1, 2, 3}));
  GoTo(table, 2);
  std::unique_ptr<TStream> stream(table.CreateBlobStream(table.FieldByName("Data"), bmRead));
  std::string blob(20, '\0');
  blob.resize(static_cast<size_t>(stream->Read(blob.data(), 20)));
  EXPECT_EQ(blob, "0123456789");
}

TEST_F(DatasetTest, BatchAppendLevelsCancelAndCutOff) {
  TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.Open();
  // Nested levels: the cancelled inner level's record is dropped.
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 1);
  AppendRow(table, 2);
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 3);
  table.CancelBatchAppend();
  table.EndBatchAppend();
  ASSERT_EQ(table.Batches.size(), 1u);
  EXPECT_EQ(Int32At(table.Batches[0], 4), 2);
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{1, 2}));

  // An inner level begun before anything was collected, then cancelled,
  // leaves the outer level's records that follow.
  table.Batches.clear();
  table.BeginBatchAppend(1 << 20);
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 4);
  table.CancelBatchAppend();
  AppendRow(table, 5);
  table.EndBatchAppend();
  ASSERT_EQ(table.Batches.size(), 1u);
  EXPECT_EQ(Int32At(table.Batches[0], 4), 1);

  // A batch above the cut-off goes at once, and the level stays open.
  table.Batches.clear();
  table.BeginBatchAppend(1);
  AppendRow(table, 6);
  EXPECT_EQ(table.Batches.size(), 1u);
  EXPECT_TRUE(table.InBatchAppend());
  AppendRow(table, 7);
  EXPECT_EQ(table.Batches.size(), 2u);
  table.EndBatchAppend();
  EXPECT_EQ(table.Batches.size(), 2u);
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{1, 2, 5, 6, 7}));

  // An outermost cancel drops everything.
  table.Batches.clear();
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 8);
  table.CancelBatchAppend();
  EXPECT_FALSE(table.InBatchAppend());
  table.EndBatchAppend();
  EXPECT_TRUE(table.Batches.empty());
  EXPECT_EQ(Scan(table).size(), 5u);
}

TEST_F(DatasetTest, FailedBatchInsertsNothingAndThePostAfterItWorks) {
  CreateKeyedTable(*fDatabase, "U", false);
  TTestTable table(fDatabase.get(), "U");
  table.Modifiable = true;
  table.Open();
  AppendRow(table, 3);
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 1, "abc");
  AppendRow(table, 2);
  AppendRow(table, 3);  // breaks ByID
  EXPECT_NE(CodeOf([&] { table.EndBatchAppend(); }), 0u);
  EXPECT_FALSE(table.InBatchAppend());
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{3}));
  // The stream went with the failure: the next batch holds only its own.
  table.Batches.clear();
  table.BeginBatchAppend(1 << 20);
  AppendRow(table, 4);
  table.EndBatchAppend();
  ASSERT_EQ(table.Batches.size(), 1u);
  EXPECT_EQ(Int32At(table.Batches[0], 4), 1);
  AppendRow(table, 5);
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(DatasetTest, EditsLockOrCheckRevisionsAgainstAnotherSession) {
  CreateKeyedTable(*fDatabase, "R", true);
  auto other = NewSession("S2");
  auto otherDatabase = NewDatabase(*other, "D2");
  otherDatabase->Open();
  TTestTable table(fDatabase.get(), "R");
  table.Modifiable = true;
  table.Open();
  for (int32_t id = 1; id <= 3; ++id) AppendRow(table, id);
  TTestTable theirs(otherDatabase.get(), "R");
  theirs.Modifiable = true;
  // A lock conflict is answered at once.
  theirs.SetTimeout(0);
  theirs.Open();

  // A record lock held by one refuses the other's edit, and PostAndEdit
  // keeps it.
  GoTo(table, 1);
  table.Edit();
  table.FieldByName("Name")->SetAsString("mine");
  table.PostAndEdit();
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.IsRecordLocked(), lpYesByUs);
  GoTo(theirs, 1);
  EXPECT_EQ(theirs.FieldByName("Name")->AsString(), "mine");
  EXPECT_EQ(CodeOf([&] { theirs.Edit(); }) >> 8, 0x28u);
  EXPECT_EQ(theirs.State(), dsBrowse);
  table.Post();
  EXPECT_EQ(theirs.IsRecordLocked(), lpNotAtAll);
  theirs.Edit();
  theirs.Cancel();

  // Optimistic: nothing is locked at the edit; the other's delete turns the
  // post into 10260, and a cancel over it passes.
  table.SetOptions(TzbDataSetOptions{dsoOptimisticLocks});
  GoTo(table, 2);
  table.Edit();
  EXPECT_EQ(table.IsRecordLocked(), lpNotAtAll);
  GoTo(theirs, 2);
  theirs.Delete();
  table.FieldByName("Name")->SetAsString("late");
  EXPECT_EQ(CodeOf([&] { table.Post(); }), 10260u);
  table.Cancel();
  EXPECT_EQ(Scan(table), (std::vector<int32_t>{1, 3}));

  // Without a record revision optimistic locking cannot be checked.
  TTestTable plain(fDatabase.get(), "T");
  plain.Modifiable = true;
  plain.SetOptions(TzbDataSetOptions{dsoOptimisticLocks});
  plain.Open();
  AppendRow(plain, 1);
  std::string message;
  EXPECT_EQ(CodeOf([&] { plain.Edit(); }, &message), 12289u);
  EXPECT_NE(message.find("A RecRev field is required for optimistic locking"), std::string::npos);
  EXPECT_EQ(plain.State(), dsBrowse);

  // Copying needs one session; within it every record arrives.
  CreateKeyedTable(*fDatabase, "R2", true);
  TTestTable copy(fDatabase.get(), "R2");
  copy.Modifiable = true;
  copy.Open();
  EXPECT_EQ(CodeOf([&] { copy.CopyRecords(&theirs, true, 0); }), 10760u);
  copy.CopyRecords(&table, true, 0);
  EXPECT_EQ(Scan(copy), (std::vector<int32_t>{1, 3}));
  copy.DeleteRecords();
  EXPECT_TRUE(Scan(copy).empty());

  // Table locks: both kinds go in one call.
  table.LockTable(zbltReadLock);
  copy.LockTable(zbltWriteLock);
  EXPECT_EQ(copy.IsTableLocked(zbltWriteLock), lpYesByUs);
  copy.LockTable(zbltReadLock);
  copy.UnlockTableAll();
  EXPECT_EQ(copy.IsTableLocked(zbltWriteLock), lpNotAtAll);
  EXPECT_EQ(copy.IsTableLocked(zbltReadLock), lpNotAtAll);
  table.UnlockTable(zbltReadLock);
  EXPECT_EQ(table.IsTableLocked(zbltReadLock), lpNotAtAll);
}

TEST_F(DatasetTest, ClientDefaultsValidationsAndTableStreams) {
  TzbDataDictionary dictionary;
  TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
  fields->AddField("ID", "", zbtInt32, 0, 0, false);
  TzbFieldDescriptor* n = fields->AddField("N", "", zbtInt32, 0, 0, false);
  TzbFieldDescriptor* q = fields->AddField("Q", "", zbtInt32, 0, 0, false);
  // Both apply at the client only: the server would let either pass.
  auto* seven = static_cast<TzbConstDefaultValueDescriptor*>(n->AddDefaultValue());
  seven->SetAsVariant(Variant(7));
  seven->SetApplyAt({aaClient});
  auto* range = static_cast<TzbMinMaxValidationDescriptor*>(q->EnsureValidations()->AddValidation(
      "range", TzbFieldValidationsDescriptor::TzbValidationClass::For<TzbMinMaxValidationDescriptor>()));
  range->SetMinAsVariant(Variant(0));
  range->SetMaxAsVariant(Variant(100));
  range->SetApplyAt({aaClient});
  fDatabase->CreateTable(false, "V", "", &dictionary, tsPersistent);

  TTestTable table(fDatabase.get(), "V");
  table.Modifiable = true;
  table.Open();
  table.Append();
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 7);
  table.FieldByName("ID")->SetAsInteger(1);
  table.FieldByName("Q")->SetAsInteger(200);
  // Above the range 9731, below it 9730.
  EXPECT_EQ(CodeOf([&] { table.Post(); }), 9731u);
  EXPECT_EQ(table.State(), dsInsert);
  table.FieldByName("Q")->SetAsInteger(50);
  table.Post();
  // The edit is checked against the new values too; a batch record as well.
  table.Edit();
  table.FieldByName("Q")->SetAsInteger(-1);
  EXPECT_EQ(CodeOf([&] { table.Post(); }), 9730u);
  table.Cancel();
  table.BeginBatchAppend(1 << 20);
  table.Append();
  table.FieldByName("ID")->SetAsInteger(2);
  table.FieldByName("Q")->SetAsInteger(101);
  EXPECT_EQ(CodeOf([&] { table.Post(); }), 9731u);
  table.Cancel();
  table.EndBatchAppend();
  EXPECT_TRUE(table.Batches.empty());
  ASSERT_EQ(Scan(table), (std::vector<int32_t>{1}));
  EXPECT_EQ(table.FieldByName("Q")->AsInteger(), 50);

  // Named table streams: written, listed, read back, deleted.
  TzbMemoryStream notes;
  notes.WriteBuffer("remember", 8);
  table.WriteStream("Notes", notes);
  TStringList names;
  table.GetStreamList(names);
  EXPECT_GE(names.IndexOf("Notes"), 0);
  TzbMemoryStream back;
  table.ReadStream("Notes", back);
  ASSERT_EQ(back.Size(), 8);
  EXPECT_EQ(std::memcmp(back.Memory(), "remember", 8), 0);
  table.DeleteStream("Notes");
  TzbMemoryStream gone;
  EXPECT_NE(table.ReadStreamEx("Notes", gone), 0u);
}

}  // namespace

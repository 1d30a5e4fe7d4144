// The dataset core over the in-process engine: record buffers, reading in
// blocks and one at a time, and field data.

#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "client/zbDataset.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllStreams.h"
#include "tests/engine/zbsrEngineTestSupport.h"

#include "tests/client/zbDatasetTestSupport.h"

namespace {

using namespace zbDatasetTesting;

TEST_F(DatasetTest, RecordBufferLayoutAndConnectionProperties) {
  Fill(3);
  TTestTable table(fDatabase.get(), "T");
  // Fields made by hand, since the test needs a calculated field and its Offset to look into the
  // buffer below.
  auto* id = new TIntegerField(&table);
  id->FieldName = "ID";
  id->SetDataSet(&table);
  auto* data = new TBlobField(&table);
  data->FieldName = "Data";
  data->SetDataSet(&table);
  auto* twice = new TIntegerField(&table);
  twice->FieldName = "Twice";
  twice->FieldKind = fkCalculated;
  twice->SetDataSet(&table);
  table.OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); };
  table.Open();
  const int32_t recordLength = table.FieldsDescriptor()->RecordLength();
  EXPECT_EQ(table.RecordLength(), recordLength);
  // The buffer holds the record, the bookmark, the calculated fields and 5 bytes of record infos,
  // in that order. Each offset is the end of the part before it, so a change to one size moves
  // everything after it.
  EXPECT_EQ(table.OffsetBookmark(), recordLength);
  EXPECT_EQ(table.OffsetCalcFlds(), recordLength + table.BookmarkSize());
  EXPECT_EQ(table.OffsetRecInfos(), table.OffsetCalcFlds() + table.CalcFieldsSize());
  EXPECT_EQ(table.RecordBufferSize(), table.OffsetRecInfos() + 5);
  EXPECT_GT(table.CalcFieldsSize(), 0);
  EXPECT_EQ(twice->AsInteger(), 2);
  const uint8_t* active = table.ActiveBuffer();
  uint32_t infos;
  // Copied rather than read through a cast pointer, as the offset need not be aligned for a 32-bit
  // read.
  std::memcpy(&infos, active + table.OffsetRecInfos(), 4);
  EXPECT_EQ(infos, 0u);
  // The byte at a calculated field's Offset carries a flag in its lowest bit, which is set once
  // OnCalcFields has given the field a value.
  EXPECT_EQ(active[table.OffsetCalcFlds() + twice->Offset] & 1, 1);

  // BlockReadSize survives close and open.
  table.SetBlockReadSize(1000);
  table.Close();
  table.Open();
  EXPECT_EQ(table.BlockReadSize(), 1000);
  EXPECT_EQ(table.State(), dsBlockRead);
  EXPECT_EQ(twice->AsInteger(), 2);
  table.Close();
  // Closing releases every record buffer, so pointers such as the one from ActiveBuffer above must
  // not be used past this point.
  EXPECT_EQ(table.RecordBufferCount(), 0);

  // Alias: trimmed; another letter case alone needs no close.
  TTestTable aliased(nullptr, "T");
  aliased.SetAliasName("  Work  ");
  EXPECT_EQ(aliased.AliasName(), "Work");
  table.Open();
  table.SetDatabase(fDatabase.get());
  EXPECT_NO_THROW(aliased.SetAliasName("WORK"));
  // The table is open, and a really different alias is refused until it is closed.
  EXPECT_THROW(table.SetAliasName("Other"), EDatabaseError);

  // Timeout -1 takes the database's, then 10000 without database or session.
  fDatabase->SetTimeout(2000);
  EXPECT_EQ(table.GetEffectiveTimeout(), 2000u);
  // The value reaches the server cursor when it is opened, so the table is reopened before the
  // cursor's own timeout is checked.
  table.Close();
  table.Open();
  EXPECT_EQ(table.AbstractCursor()->Timeout(), 2000u);
  TTestTable alone(nullptr, "T");
  // The session is cleared explicitly so that neither a database nor a session can supply a value
  // and the fixed 10000 shows.
  alone.SetSession(nullptr);
  EXPECT_EQ(alone.GetEffectiveTimeout(), 10000u);

  // Scrolling with a BLOB stream open is refused; Version ignores writes.
  std::unique_ptr<TStream> open(table.CreateBlobStream(data, bmRead));
  EXPECT_THROW(table.Next(), EDatabaseError);
  try {
    table.Next();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.Message()).find(SzbBlobStreamsOpen), std::string::npos);
  }
  // The stream must be gone before the dataset may move; freeing it alone lifts the refusal.
  open.reset();
  EXPECT_NO_THROW(table.Next());
  const std::string version = table.Version();
  table.SetVersion("9.9");
  EXPECT_EQ(table.Version(), version);
}

// The writer's streams for each way a batch ends, read by the reader's check.
TEST_F(DatasetTest, BlockStreamsOfTheWriterCheckOut) {
  Fill(7);
  TzbAbstractCursor* cursor = RawCursor(*fDatabase);
  TzbFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
  // The bookmark's size depends on the index the cursor uses. For a table without indices the -1
  // is kept and passed on.
  int32_t indexID = -1;
  if (cursor->TableDescriptor()->IndicesDescriptor()) cursor->GetIndexID(indexID);
  uint32_t bookmarkSize = static_cast<uint32_t>(cursor->TableDescriptor()->BookmarkSize(indexID));
  const int32_t recordLength = fields.RecordLength();
  const TzbRecordGetBatchExOptions options{gboBlobs, gboBookmarks};
  struct TCase {
    const char* Name;
    int32_t Cutoff;
    bool Forward;
    bool FromEnd;
    uint32_t Status;
    int32_t Count;
  };
  // A cut-off of 9 bytes is passed by the very first record, so that block holds one record and
  // status 0. With 1 << 20 all seven fit and the status tells which end stopped the read: 8706
  // going forwards, 8705 going backwards.
  const TCase cases[] = {
      {"cut off", 9, true, false, 0, 1},
      {"end reached", 1 << 20, true, false, 8706, 7},
      {"beginning reached", 1 << 20, false, true, 8705, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A backward read has to start behind the last record, or it would not return all seven.
    ASSERT_EQ(c.FromEnd ? cursor->SetToEnd() : cursor->SetToBegin(), 0u);
    TzbMemoryStream stream;
    ASSERT_EQ(cursor->RecordGetBatch(c.Cutoff, options, &stream, -1, c.Forward), 0u);
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    TzbBlockStreamInfo info;
    std::string damage;
    // The reader's check must accept what the writer made, using the same options and bookmark
    // size. It fills info, whose entries are compared below with positions worked out by hand.
    ASSERT_EQ(zbCheckBlockStream(bytes, stream.Size(), fields, static_cast<int32_t>(bookmarkSize), options, info,
                                 damage), 0u)
        << damage;
    EXPECT_EQ(info.Status, c.Status);
    ASSERT_EQ(info.Count, c.Count);
    // Golden layout: entry lengths, the records' keys in order and the BLOBs.
    int64_t pos = 8;
    for (int32_t i = 0; i < info.Count; ++i) {
      // An entry is the position of the record's length, not of the record, which begins 4 bytes
      // later. The first entry is at 8, behind the block's header.
      EXPECT_EQ(info.Entries[static_cast<size_t>(i)], pos);
      // Going forwards i = 0 is ID 1; going backwards it is ID 7.
      const int32_t id = c.Forward ? i + 1 : 7 - i;
      const uint8_t* record = bytes + pos + 4;
      int32_t length, key;
      std::memcpy(&length, bytes + pos, 4);
      std::memcpy(&key, record + fields.FieldDescriptor(0)->Offset(), 4);
      EXPECT_EQ(key, id);
      const bool hasBlob = id % 2 == 0;
      // A record's length covers its bookmark and its BLOB. Even IDs have one, which adds 14
      // bytes: 4 for the BLOB's length and 10 for its data.
      EXPECT_EQ(length, recordLength + static_cast<int32_t>(bookmarkSize) + (hasBlob ? 14 : 0));
      if (hasBlob) {
        bool isNull;
        int64_t at;
        fields.GetRecordField(2, record, isNull, &at);
        ASSERT_FALSE(isNull);
        // The BLOB field holds a position counted from the start of the stream, not of the record:
        // right behind this record's bookmark.
        EXPECT_EQ(at, pos + 4 + recordLength + bookmarkSize);
        int32_t blobLength;
        std::memcpy(&blobLength, bytes + at, 4);
        EXPECT_EQ(blobLength, 10);
        // Ten times one letter chosen by the ID, so a BLOB attached to the wrong record shows. For
        // ID 2 it is ten times 'c'.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + at + 4), 10), std::string(10, char('a' + id % 26)));
      }
      pos += 4 + length;
    }
    // Behind the last record a block with a non-zero status has 4 more bytes; a block ended by the
    // cut-off has none.
    EXPECT_EQ(stream.Size() - pos, c.Status == 0 ? 0 : 4);
  }
  // A filter's time running out ends a block like the cut-off does.
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  TzbMemoryStream stream;
  ASSERT_EQ(cursor->RecordGetBatch(9, options, &stream, -1, true), 0u);
  std::vector<uint8_t> timedOut(static_cast<const uint8_t*>(stream.Memory()),
                                static_cast<const uint8_t*>(stream.Memory()) + stream.Size());
  const uint32_t status = 15444;
  // The status is the first 4 bytes of the block. Since a non-zero status brings 4 trailing bytes
  // with it, the cut-off block is also lengthened by 4 zero bytes.
  std::memcpy(timedOut.data(), &status, 4);
  timedOut.resize(timedOut.size() + 4);
  TzbBlockStreamInfo info;
  std::string damage;
  EXPECT_EQ(zbCheckBlockStream(timedOut.data(), static_cast<int32_t>(timedOut.size()), fields,
                               static_cast<int32_t>(bookmarkSize), options, info, damage), 0u);
  EXPECT_EQ(info.Status, 15444u);
  EXPECT_EQ(info.Count, 1);

  // Random damage to a whole block gives a coded error or a block whose
  // every entry lies inside the bytes received; never a crash.
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  ASSERT_EQ(cursor->RecordGetBatch(1 << 20, options, &stream, -1, true), 0u);
  const std::vector<uint8_t> good(static_cast<const uint8_t*>(stream.Memory()),
                                  static_cast<const uint8_t*>(stream.Memory()) + stream.Size());
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(91);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int damages = 1 + static_cast<int>(random() % 4);
    for (int d = 0; d < damages; ++d) {
      // The position is below the current size, so the resize case always shortens the block, down
      // to nothing when it is 0.
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] ^= 0x80; break;
        default: bytes.resize(at); break;
      }
      // An emptied block ends the damage, as the next round would take a remainder by zero.
      if (bytes.empty()) break;
    }
    const uint32_t result = zbCheckBlockStream(bytes.data(), static_cast<int32_t>(bytes.size()), fields,
                                               static_cast<int32_t>(bookmarkSize), options, info, damage);
    if (result != 0) {
      EXPECT_EQ(result, 9986u);
      ++refused;
      continue;
    }
    // Damage may hit only field data, so an accepted block is no failure in itself. What must hold
    // is that each entry with its length ends within the bytes; the sum is made in 64 bits so that
    // a large length cannot overflow it.
    for (const int32_t entry : info.Entries) {
      int32_t length;
      std::memcpy(&length, bytes.data() + entry, 4);
      EXPECT_LE(int64_t{entry} + 4 + length, static_cast<int64_t>(bytes.size()));
    }
  }
  // At least one refusal is required, or the rounds would prove nothing about the error path.
  EXPECT_GT(refused, 0);
  TzbAbstractServerObject::FreeObject(cursor);
}

TEST_F(DatasetTest, NavigationFlipOrderAndBlockReads) {
  Fill(50);
  TTestTable table(fDatabase.get(), "T");
  table.SetFlipOrder(true);
  table.Open();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 50);
  table.Next();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 49);
  table.Last();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);
  table.Next();
  EXPECT_TRUE(table.Eof());
  // The end leaves the last record active: two steps back reach 3.
  table.Prior();
  table.Prior();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
  // Flipping keeps the active record and only turns the direction round, so Next now goes from 3
  // to 4.
  table.SetFlipOrder(false);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
  table.Next();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 4);

  std::vector<int32_t> all(50);
  for (int i = 0; i < 50; ++i) all[static_cast<size_t>(i)] = i + 1;
  // Size 1 ends each block after a single record, 1 << 20 takes the whole table in one, and the
  // sizes between put block borders inside the run. The result must not depend on where they fall.
  for (const int32_t size : {1, 300, 1000, 1 << 20}) {
    SCOPED_TRACE(size);
    table.SetBlockReadSize(size);
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_EQ(Scan(table), all);
    EXPECT_TRUE(table.Eof());
    table.SetBlockReadSize(0);
  }
  // Block reads backwards with FlipOrder; leaving them keeps the record.
  table.SetBlockReadSize(1000);
  table.SetFlipOrder(true);
  EXPECT_EQ(Scan(table).front(), 50);
  table.First();
  // Twenty steps down from 50 reach 30, within the flipped block read.
  for (int i = 0; i < 20; ++i) table.Next();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 30);
  table.SetBlockReadSize(0);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 30);
  // In flipped order the previous record has the higher ID. The step works only because block
  // reads have ended.
  table.Prior();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 31);

  // A write-only dataset never reads a record.
  table.Close();
  table.SetWriteOnly(true);
  table.Open();
  EXPECT_TRUE(table.Eof());
  // The buffer is sized after the reopen, when the dataset has its layout again.
  std::vector<uint8_t> buffer(static_cast<size_t>(table.RecordBufferSize()));
  EXPECT_FALSE(table.GetCurrentRecord(buffer.data()));
}

// A dataset reading blocks goes forwards only, whether BlockReadSize was
// set before the open or while open; backwards moves are refused with the
// unidirectional error, and leaving block reads gives them back, keeping a
// UniDirectional the program chose.
TEST_F(DatasetTest, ABlockReadingDatasetIsUnidirectional) {
  Fill(10);
  TTestTable table(fDatabase.get(), "T");
  // Passes only if the move raises EDatabaseError with the unidirectional text. A move that
  // succeeds is recorded as a failure without ending the test, and an exception of another type is
  // not caught here.
  auto refused = [&](const char* aWhat, const std::function<void()>& aMove) {
    SCOPED_TRACE(aWhat);
    try {
      aMove();
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find(SDataSetUnidirectional), std::string::npos) << e.Message();
    }
  };
  // Both rounds use one table. The second really begins outside block reads, because the first
  // sets the size back to 0 before closing.
  for (bool beforeOpen : {true, false}) {
    SCOPED_TRACE(beforeOpen ? "set before the open" : "set while open");
    if (beforeOpen) table.SetBlockReadSize(500);
    table.Open();
    if (!beforeOpen) table.SetBlockReadSize(500);
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_TRUE(table.IsUniDirectional());
    table.Next();
    table.Next();
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
    refused("Prior", [&] { table.Prior(); });
    refused("Last", [&] { table.Last(); });
    refused("MoveBy", [&] { table.MoveBy(-2); });
    // Three refused moves must not have shifted the dataset from 3.
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 3);
    table.SetBlockReadSize(0);
    EXPECT_FALSE(table.IsUniDirectional());
    table.Prior();
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
    table.Close();
  }
  // Now the program itself asks for one direction. Ending block reads must not clear this setting,
  // so Prior is still refused in browse mode.
  table.SetUniDirectional(true);
  table.SetBlockReadSize(500);
  table.Open();
  table.SetBlockReadSize(0);
  EXPECT_TRUE(table.IsUniDirectional());
  refused("Prior of a unidirectional dataset", [&] { table.Prior(); });
}

TEST_F(DatasetTest, FinalEmptyBlockEndsAtEof) {
  Fill(4);
  TTestTable table(fDatabase.get(), "T");
  // Each block holds one record, so the fourth does not yet tell that the table has ended; one
  // more fetch brings a block without records, which has to become Eof.
  table.SetBlockReadSize(1);
  table.Open();
  std::vector<int32_t> ids = Scan(table);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.RecordCount(), 0);
  // An empty table: the first block holds nothing.
  TzbAbstractCursor* cursor = RawCursor(*fDatabase);
  ASSERT_EQ(cursor->DeleteRecords(), 0u);
  TzbAbstractServerObject::FreeObject(cursor);
  // First fetches again and so meets the emptied table, where both Eof and Bof are true.
  table.First();
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.Bof());
}

TEST_F(DatasetTest, FieldDefinitionsAndFieldData) {
  Fill(3);
  {
    TTestTable table(fDatabase.get(), "T");
    table.Modifiable = true;
    table.Open();
    // The hidden column has a definition, but no field is made for it, so FindField returns null.
    const TFieldDef* secret = table.FieldDefs().Find("Secret");
    EXPECT_TRUE(secret->Hidden);
    EXPECT_TRUE(secret->ReadOnly);
    EXPECT_EQ(table.FindField("Secret"), nullptr);
    TField* name = table.FieldByName("Name");
    TField* data = table.FieldByName("Data");
    ASSERT_NE(dynamic_cast<TBlobField*>(data), nullptr);
    EXPECT_EQ(table.BlobFields().size(), 1u);

    // Read-only: writable in the set-key state, 10502 in edit.
    name->ReadOnly = true;
    // The state is swapped by hand and restored before Edit, so the two writes differ only in the
    // state they meet.
    const TDataSetState saved = table.SetTempState(dsSetKey);
    EXPECT_NO_THROW(table.SetFieldData(name, std::vector<uint8_t>{'k', 0}));
    table.RestoreState(saved);
    table.Edit();
    try {
      table.SetFieldData(name, std::vector<uint8_t>{'k', 0});
      ADD_FAILURE() << "written";
    } catch (const EzbDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 10502u);
    }
    // The refused write must not have touched the buffer.
    EXPECT_EQ(name->AsString(), "n1");
    name->ReadOnly = false;
    // An empty byte array sets null.
    table.SetFieldData(name, std::vector<uint8_t>{});
    EXPECT_TRUE(name->IsNull());

    // BLOB access: file BLOBs only on BLOB fields, truncating a null BLOB.
    try {
      table.AddFileBlob(name, "/nonexistent");
      ADD_FAILURE() << "added";
    } catch (const EzbDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 10753u);
      EXPECT_NE(std::string(e.Message()).find("Field is not a BLOB."), std::string::npos);
    }
    uint8_t* record = nullptr;
    // Gives the buffer being edited, on which the BLOB calls below work directly.
    ASSERT_TRUE(table.GetActiveRecBuf(record));
    EXPECT_EQ(table.TruncateBlob(record, data, 0), 0u);
    // Record 1 has a null BLOB: cutting it to 0 is accepted, but a length of 5 gives 9998. A field
    // that is no BLOB gives 10753 whatever the length.
    EXPECT_EQ(table.TruncateBlob(record, data, 5), 9998u);
    EXPECT_EQ(table.TruncateBlob(record, name, 0), 10753u);
    table.Cancel();
    EXPECT_EQ(name->AsString(), "n1");
  }
  {
    // A calculated field reads false in the filter state.
    TTestTable table(fDatabase.get(), "T");
    auto* id = new TIntegerField(&table);
    id->FieldName = "ID";
    id->SetDataSet(&table);
    auto* calc = new TIntegerField(&table);
    calc->FieldName = "C";
    calc->FieldKind = fkCalculated;
    calc->SetDataSet(&table);
    table.OnCalcFields = [&](TDataSet*) { calc->SetAsInteger(7); };
    table.Open();
    EXPECT_EQ(calc->AsInteger(), 7);
    // A whole record buffer is copied, as in the filter state the fields read from the buffer
    // handed over here and not from the active one.
    std::vector<uint8_t> copy(table.ActiveBuffer(), table.ActiveBuffer() + table.RecordBufferSize());
    table.SetRecordToFilter(copy.data());
    const TDataSetState saved = table.SetTempState(dsFilter);
    EXPECT_FALSE(table.GetFieldData(calc, static_cast<void*>(nullptr)));
    EXPECT_EQ(id->AsInteger(), 1);
    // The copy is destroyed before the table at the end of this block, so the filter state has to
    // end while it still exists.
    table.RestoreState(saved);
  }
  {
    // A persistent string field takes the grown column's size.
    TTestTable table(fDatabase.get(), "T");
    auto* name = new TStringField(&table);
    name->FieldName = "Name";
    // Deliberately smaller than the column; the open must raise it to 20.
    name->SetSize(5);
    name->SetDataSet(&table);
    table.Open();
    EXPECT_EQ(name->Size(), 20);
    EXPECT_EQ(name->AsString(), "n1");
  }
}

// Another session inserts and deletes rows while a dataset reads in blocks:
// each untouched row shows once, none twice; a refresh shows a change.
TEST_F(DatasetTest, BlockReadsMeetAnotherSessionsChanges) {
  Fill(200);
  auto other = NewSession("S2");
  auto otherDatabase = NewDatabase(*other, "D2");
  TzbAbstractCursor* writer = RawCursor(*otherDatabase);
  TTestTable table(fDatabase.get(), "T");
  // 200 records cannot fit into 400 bytes, so the dataset fetches many times while the other
  // session changes the table.
  table.SetBlockReadSize(400);
  table.Open();
  std::map<int32_t, int> seen;
  std::set<int32_t> deleted;
  int step = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    ++seen[table.FieldByName("ID")->AsInteger()];
    if (++step % 10 != 0) continue;
    // New IDs lie above 1000 and so stay out of the exactly-once check for 1 to 200. At step 10,
    // row 1010 is inserted and row 15 deleted.
    Insert(writer, 1000 + step);
    // Delete a row further on.
    const int32_t victim = 5 + step;
    // Late in the run the victim would lie past the original rows, so there is nothing to delete.
    if (victim > 200) continue;
    uint8_t* buffer = writer->RecordBufferAlloc();
    // The writer searches from the beginning each time, as its cursor may stand anywhere after the
    // last insert or delete.
    ASSERT_EQ(writer->SetToBegin(), 0u);
    while (writer->RecordGetNext(zbltNoLock, buffer) == 0)
      if (writer->GetFieldAsVariant(buffer, 0).AsInteger() == victim) {
        ASSERT_EQ(writer->RecordDelete(buffer), 0u);
        deleted.insert(victim);
        break;
      }
    writer->RecordBufferFree(buffer);
  }
  for (int32_t id = 1; id <= 200; ++id) {
    // A deleted row may already have been in a fetched block, so it may show or not; the loop
    // below still allows it once at most.
    if (deleted.count(id)) continue;
    // A row that was never shown gives 0 here, because seen[id] creates a missing entry with that
    // value, so skipped rows fail as well as repeated ones.
    EXPECT_EQ(seen[id], 1) << id;
  }
  for (const auto& [id, times] : seen) EXPECT_LE(times, 1) << id;

  // A refresh in browse mode shows a change the other session committed.
  table.SetBlockReadSize(0);
  table.First();
  uint8_t* buffer = writer->RecordBufferAlloc();
  ASSERT_EQ(writer->SetToBegin(), 0u);
  // The row is read with a write lock before it is changed, in a buffer of the writer's own.
  ASSERT_EQ(writer->RecordGetNext(zbltWriteLock, buffer), 0u);
  writer->SetFieldAsVariant(buffer, 1, Variant(std::string("changed")));
  ASSERT_EQ(writer->RecordModify(buffer, true), 0u);
  writer->RecordBufferFree(buffer);
  // The change is committed, but the dataset still shows the record it read earlier; only Refresh
  // fetches it again.
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "n1");
  table.Refresh();
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "changed");
  TzbAbstractServerObject::FreeObject(writer);
}

}  // namespace

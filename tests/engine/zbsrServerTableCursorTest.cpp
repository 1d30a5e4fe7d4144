/*
 * Covers a table cursor from opening to release: choosing and switching its index, ranges,
 * duplicates, keys stored under another NLS version, result sets, and the lookup of options and
 * instances. Most tests build a table in the fixture's database, open a cursor, insert rows with
 * Fill and then read through ReadAll or single record calls. What a cursor sees depends on its
 * current index, range, filter and position, so the steps within a test build on each other and
 * cannot be reordered freely. Expected failures are compared by numeric result, some also by
 * message text.
 */
#include "engine/zbsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerFolder.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbCursorTest;

// Used both for the locale of field S and for looking up the version to search for in the file.
// The two must agree, or the stored collation record would not be found.
constexpr uint32_t kGerman = 1031;
// Expected when a write is tried on the table, while the other message belongs to a switch to the
// affected index. Both are searched for as parts of a longer text.
constexpr const char* kTableNLSMessage =
    "Table contains one or more indices where NLS version of stored keys differs from current NLS version. "
    "Table must be packed to enable write access";
constexpr const char* kIndexNLSMessage =
    "Current NLS version differs from NLS version of stored keys. Table must be packed before index can be used";

class TableCursorTest : public TTableCursorTest {
 protected:
  // A table of the fixture's fields without any index.
  uint32_t BuildTableWithoutIndices(const std::string& aName) {
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
    dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
    // A fresh dictionary already brings an index of its own, so adding none is not enough to get a
    // table without indices.
    dict.RemoveIndicesDescriptor();
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }
  // The rows from the beginning of the cursor's order (its range and
  // filter) up to the first failure, which goes to aEnd.
  std::vector<TRow> ReadAll(TzbServerTableCursor* aCursor, uint32_t* aEnd = nullptr) {
    std::vector<TRow> rows;
    // Gives up the cursor's position, so a test that needs a certain record has to position again
    // after ReadAll.
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    std::vector<uint8_t> buffer = Buffer(aCursor->Table());
    uint32_t result;
    while ((result = aCursor->RecordGetNext(zbltNoLock, buffer.data())) == 0)
      rows.push_back(RowOf(aCursor->Table(), buffer.data()));
    // A loop that ends early is not reported here; callers that care compare this value with the
    // end-of-table result.
    if (aEnd) *aEnd = result;
    return rows;
  }
  static std::vector<int32_t> AOf(const std::vector<TRow>& aRows) {
    std::vector<int32_t> values;
    // A null A becomes -1, which stays distinct as long as the rows use positive values of A.
    for (const TRow& row : aRows) values.push_back(row.A ? *row.A : -1);
    return values;
  }
  static int32_t IndexOf(TzbServerTableCursor* aCursor) {
    // The start value differs from -1, which is a real answer and means physical order, so a
    // failed call cannot pass for it.
    int32_t index = -99;
    EXPECT_EQ(aCursor->GetIndexID(index), 0u);
    return index;
  }
  // A range over the first field of the current index, from a record of aFrom
  // to one of aTo (a nil row leaves that end open).
  uint32_t RangeOnA(TzbServerTableCursor* aCursor, const TRow* aFrom, bool aFromIncl, const TRow* aTo, bool aToIncl) {
    std::vector<uint8_t> from = aFrom ? Record(aCursor->Table(), *aFrom) : std::vector<uint8_t>();
    std::vector<uint8_t> to = aTo ? Record(aCursor->Table(), *aTo) : std::vector<uint8_t>();
    // Both ends use one key field, no partial length, and a whole record instead of a ready-made
    // key. On an index over A alone, the S of the given rows therefore plays no part.
    return aCursor->RangeSet(1, 0, false, aFrom ? from.data() : nullptr, aFromIncl, 1, 0, false,
                             aTo ? to.data() : nullptr, aToIncl);
  }
  size_t TablesOfFolder() {
    // The folder's table list is shared, so the padlock is held until the size has been read.
    TzbTablesPadlockHold hold(fDb->Folder()->sfTablesPadlock);
    return fDb->Folder()->sfTables.size();
  }
};

// --- Opening and switching the index -------------------------------------------------

TEST_F(TableCursorTest, ACursorOpensOnTheDefaultIndexAndSwitchesByNameOrNumber) {
  // Index 0 belongs to the dictionary itself, so ByS gets number 1 and ByA number 2; the last
  // argument makes ByA the default.
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByA", {"A"}}}, 2), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  EXPECT_EQ(IndexOf(cursor), 2);
  // A newly opened cursor has no range.
  EXPECT_EQ(cursor->RangeStart().riValid, false);
  ASSERT_NE(cursor->IndexPath(), nullptr);
  EXPECT_EQ(cursor->IndexPath()->IndexEngine(), cursor->Table()->IndicesEngine()->Index(2));

  // The cases share one cursor and run in order, so the index expected after a failed switch is
  // the one left by the case before. "Missing" still reports 2 because "ByA" came just before it.
  struct TCase {
    std::string Name;
    int32_t Number;
    uint32_t Result;
    int32_t Index;  // afterwards
  } cases[] = {
      {"bys", -1, 0, 1},           // a name ignores case
      {"ByA", 0, 0, 2},            // and wins over the number
      {"Missing", 1, 9997, 2},     // a failed switch keeps the index
      {"", 3, 9997, 2},            // beyond the last index
      {"", -2, 9997, 2},
      {"", 0, 0, 0},               // the dictionary's own reference index
      {"", -1, 0, -1},             // physical order
      {"", 1, 0, 1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(cursor->SwitchToIndex(c.Name, c.Number, false), c.Result) << c.Name << " " << c.Number;
    EXPECT_EQ(IndexOf(cursor), c.Index) << c.Name << " " << c.Number;
  }
  FreeCursor(cursor);

  ASSERT_EQ(BuildTableWithoutIndices("Plain"), 0u) << LastConvertedText();
  ASSERT_EQ(OpenCursor(cursor, "Plain"), 0u) << LastConvertedText();
  // With no index to open on, the cursor falls back to physical order, reported as -1.
  EXPECT_EQ(IndexOf(cursor), -1);
  // Number 0 is accepted here although the table has no such index, and the cursor stays in
  // physical order. Number 1 and an unknown name still fail with 9997.
  EXPECT_EQ(cursor->SwitchToIndex("", 0, false), 0u);
  EXPECT_EQ(IndexOf(cursor), -1);
  EXPECT_EQ(cursor->SwitchToIndex("", 1, false), 9997u);
  EXPECT_EQ(cursor->SwitchToIndex("Any", -1, false), 9997u);
  EXPECT_EQ(cursor->SwitchToIndex("", -1, false), 0u);
  // Without a key there is nothing for key filters to read.
  EXPECT_EQ(zbErrorCodeOf([&] { cursor->sbcGetKeyFieldsSource()->GetFieldCount(); }), 10764u);
  FreeCursor(cursor);
}

TEST_F(TableCursorTest, ASwitchWithPositioningStaysOnTheRecordAndWithoutACurrentRecordIs8709) {
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByA", {"A"}}}, 2), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  // The order by A is d, a, c, b and the order by S is a, b, c, d, so the successor of a record
  // tells which index is in use.
  Fill(cursor->Table(), {{"d", 1}, {"a", 2}, {"c", 3}, {"b", 4}});
  std::vector<uint8_t> buffer = Buffer(cursor->Table());
  EXPECT_EQ(cursor->SwitchToIndex("ByS", -1, true), 8709u) << "at the beginning there is no current record";
  // The refused switch leaves the cursor on ByA.
  EXPECT_EQ(IndexOf(cursor), 2);
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  // Three steps in the order of A pass "d" and "a" and stop on "c".
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  ASSERT_EQ(RowOf(cursor->Table(), buffer.data()), (TRow{"c", 3}));
  ASSERT_EQ(cursor->SwitchToIndex("ByS", -1, true), 0u);
  EXPECT_EQ(IndexOf(cursor), 1);
  // RecordGet reads the current record without moving, which shows that the switch kept the
  // position.
  ASSERT_EQ(cursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(cursor->Table(), buffer.data()), (TRow{"c", 3}));
  ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(cursor->Table(), buffer.data()), (TRow{"d", 1})) << "the next one in the order of S";
  // Into physical order and back.
  ASSERT_EQ(cursor->SwitchToIndex("", -1, true), 0u);
  ASSERT_EQ(cursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(cursor->Table(), buffer.data()), (TRow{"d", 1}));
  ASSERT_EQ(cursor->SwitchToIndex("ByA", -1, true), 0u);
  // "d" has A = 1, so back on ByA the next record is "a" with A = 2.
  ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(cursor->Table(), buffer.data()), (TRow{"a", 2}));
  FreeCursor(cursor);
}

// --- Ranges -----------------------------------------------------------------------------

TEST_F(TableCursorTest, ARangeBoundsTheReadsOfItsIndexUntilTheIndexChanges) {
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByA", {"A"}}}, 2), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  // Inserted out of order, so that reads in ascending A must come from the index and not from
  // physical order. S and A ascend together, so a full read through ByS later also gives 1 to 5.
  Fill(cursor->Table(), {{"e", 5}, {"b", 2}, {"d", 4}, {"a", 1}, {"c", 3}});
  // Only A matters for a range on ByA, so S is left empty.
  const TRow two{"", 2}, four{"", 4};
  struct TCase {
    bool FromIncl, ToIncl;
    std::vector<int32_t> Seen;
  } cases[] = {{true, true, {2, 3, 4}}, {false, true, {3, 4}}, {true, false, {2, 3}}, {false, false, {3}}};
  for (const TCase& c : cases) {
    // Setting a range replaces the one from the previous case, so no reset is needed in between.
    ASSERT_EQ(RangeOnA(cursor, &two, c.FromIncl, &four, c.ToIncl), 0u);
    uint32_t end = 0;
    EXPECT_EQ(AOf(ReadAll(cursor, &end)), c.Seen) << c.FromIncl << c.ToIncl;
    // The upper bound looks like the end of the table to a reader, although records with a higher
    // A exist.
    EXPECT_EQ(end, zbErr::AtEndOfTable);
  }
  // The same record at both ends: exactly its value; exclusive at the start: nothing.
  ASSERT_EQ(RangeOnA(cursor, &four, true, &four, true), 0u);
  // Both ends include 4, so the one record with that value is read.
  EXPECT_EQ(AOf(ReadAll(cursor)), std::vector<int32_t>{4});
  // Excluding the value at one end is enough to empty a range whose ends are equal.
  ASSERT_EQ(RangeOnA(cursor, &four, false, &four, true), 0u);
  EXPECT_EQ(AOf(ReadAll(cursor)), std::vector<int32_t>{});
  // Open ends.
  ASSERT_EQ(RangeOnA(cursor, &four, true, nullptr, true), 0u);
  EXPECT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{4, 5}));
  ASSERT_EQ(RangeOnA(cursor, nullptr, true, nullptr, true), 0u);
  // With both ends open the start is not marked valid, the same state as after opening the cursor.
  EXPECT_FALSE(cursor->RangeStart().riValid);
  EXPECT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // A failed switch keeps the range; a switch drops it.
  ASSERT_EQ(RangeOnA(cursor, &two, true, &four, true), 0u);
  // The range survives because the index it was built for is still the current one.
  EXPECT_EQ(cursor->SwitchToIndex("Missing", -1, false), 9997u);
  EXPECT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{2, 3, 4}));
  // The bounds are keys of ByA and mean nothing to ByS, hence the full read that follows.
  ASSERT_EQ(cursor->SwitchToIndex("ByS", -1, false), 0u);
  EXPECT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Reset keeps the index.
  ASSERT_EQ(cursor->SwitchToIndex("ByA", -1, false), 0u);
  ASSERT_EQ(RangeOnA(cursor, &two, true, &two, true), 0u);
  EXPECT_EQ(cursor->RangeReset(), 0u);
  // The five rows show only that the range is gone; the current index is not checked here.
  EXPECT_EQ(AOf(ReadAll(cursor)).size(), 5u);

  // In physical order there is no index to range over.
  ASSERT_EQ(cursor->SwitchToIndex("", -1, false), 0u);
  // The rows can still be turned into record buffers, so the refusal comes from RangeSet.
  EXPECT_EQ(RangeOnA(cursor, &two, true, &four, true), 10764u);
  EXPECT_NE(LastConvertedText().find("No associated index."), std::string::npos) << LastConvertedText();
  FreeCursor(cursor);
}

TEST_F(TableCursorTest, APartialRangeEnclosesEveryKeyThatBeginsWithIt) {
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}}, 1), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  Fill(cursor->Table(), {{"ab1", 1}, {"aa", 2}, {"ab2", 3}, {"ac", 4}, {"ab", 5}});
  // Only the first two characters take part in the range below, so the "z" has no effect and the
  // key stands for "ab".
  const std::vector<uint8_t> key = KeyOf(cursor->Table(), 1, {"abz"});
  // The same partial key serves as both ends, inclusive. The order by S is aa, ab, ab1, ab2, ac,
  // of which the middle three begin with "ab"; their values of A are 5, 1 and 3.
  ASSERT_EQ(cursor->RangeSet(1, 2, true, key.data(), true, 1, 2, true, key.data(), true), 0u);
  EXPECT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{5, 1, 3}));
  // The range test the readers use: before, inside, after.
  EXPECT_EQ(cursor->stcKeyRangePosition(KeyOf(cursor->Table(), 1, {"aa"}).data()), -1);
  EXPECT_EQ(cursor->stcKeyRangePosition(KeyOf(cursor->Table(), 1, {"ab7"}).data()), 0);
  EXPECT_EQ(cursor->stcKeyRangePosition(KeyOf(cursor->Table(), 1, {"b"}).data()), 1);
  // The start value is none of the three possible answers, so the 1 expected below must have been
  // written by the call.
  int32_t position = 9;
  // The same test from a whole record instead of a key: "ac" lies after the range, hence 1.
  const std::vector<uint8_t> record = Record(cursor->Table(), {"ac"});
  EXPECT_EQ(cursor->stcRecordRangePosition(record.data(), 0, position), 0u);
  EXPECT_EQ(position, 1);
  FreeCursor(cursor);
}

// --- Duplicates ----------------------------------------------------------------------------

// aCookie: the table's fields.
bool OddB(void* aCookie, PzbByteArray aRecord) {
  // Looks the field up through the cookie, so the descriptor passed to FilterAddCallback has to
  // exist for as long as the filter is in use.
  const Variant b = static_cast<TzbFieldsDescriptor*>(aCookie)->fsdGetFieldByNameAsVariant(aRecord, "B");
  // The null test comes first so that AsInteger is asked only of a real value; a null B is
  // filtered out.
  return !b.IsNull() && (b.AsInteger() & 1) != 0;
}

TEST_F(TableCursorTest, ADuplicateKeepsIndexPositionRangeAndFilter) {
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByA", {"A"}}}, 2), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  std::vector<TRow> rows;
  // S runs against A, from "i" for 1 down to "a" for 9, so a duplicate on the wrong index would
  // read in the opposite order.
  for (int32_t a = 1; a <= 9; ++a) rows.push_back({std::string(1, char('a' + 9 - a)), a, a});
  Fill(cursor->Table(), rows);
  const TRow from{"", 2}, to{"", 8};
  // The range admits 2 to 8 and the filter odd values, which together leave 3, 5 and 7. Losing
  // either one in the duplicate would change the result.
  ASSERT_EQ(RangeOnA(cursor, &from, true, &to, true), 0u);
  TzbFilterID filter = 0;
  ASSERT_EQ(cursor->FilterAddCallback(cursor->Table()->FieldsDescriptor(), &OddB, filter), 0u);
  ASSERT_EQ(cursor->FilterActivate(filter), 0u);
  ASSERT_EQ(AOf(ReadAll(cursor)), (std::vector<int32_t>{3, 5, 7}));
  std::vector<uint8_t> buffer = Buffer(cursor->Table());
  // ReadAll has run to the end, so the cursor is brought back to a record in the middle before it
  // is duplicated.
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);  // on A = 5

  TzbAbstractCursor* copy = nullptr;
  ASSERT_EQ(cursor->Duplicate(omReadWrite, copy), 0u) << LastConvertedText();
  auto* dup = static_cast<TzbServerTableCursor*>(copy);
  EXPECT_NE(dup, cursor);
  EXPECT_EQ(dup->Table(), cursor->Table());
  EXPECT_EQ(IndexOf(dup), 2);
  // Read without positioning the duplicate first: it has to be on A = 5 already.
  ASSERT_EQ(dup->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(dup->Table(), buffer.data()).A, 5);
  ASSERT_EQ(dup->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(dup->Table(), buffer.data()).A, 7);
  // After 7 the filter rejects 8, and 9 lies outside the range.
  EXPECT_EQ(dup->RecordGetNext(zbltNoLock, buffer.data()), zbErr::AtEndOfTable);
  EXPECT_EQ(AOf(ReadAll(dup)), (std::vector<int32_t>{3, 5, 7}));
  FreeCursor(dup);

  // A read-only cursor gives a read-only duplicate.
  TzbServerTableCursor* reader = nullptr;
  ASSERT_EQ(OpenCursor(reader, "T", omReadOnly), 0u);
  ASSERT_EQ(reader->Duplicate(omReadWrite, copy), 0u);
  // Read-write was asked for, but the mode of the source cursor prevails.
  EXPECT_EQ(static_cast<TzbServerTableCursor*>(copy)->OpenMode(), omReadOnly);
  FreeCursor(copy);
  FreeCursor(reader);
  FreeCursor(cursor);
}

// --- Keys of another NLS version ----------------------------------------------------------

// The locale section's collation record as the dictionary stores it.
std::vector<uint8_t> StoredNLSVersion(const TzbNLSVersionInfo& aInfo) {
  TzbMemoryStream stream;
  {
    // The inner block ends the writer before the stream's memory is read, so that nothing it might
    // still buffer is missing from the copy.
    TzbWriter writer(stream);
    // The order and types of these writes must match what the dictionary stores, because the
    // result is searched for byte by byte in the table file.
    writer.WriteBoolean(true);
    writer.WriteInteger(static_cast<int32_t>(aInfo.dwNLSVersion));
    writer.WriteInteger(static_cast<int32_t>(aInfo.dwDefinedVersion));
    writer.WriteInteger(static_cast<int32_t>(aInfo.dwEffectiveId));
    writer.WriteGuid(TGUID());
  }
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  // Copied out because the stream and its memory end with this function.
  return std::vector<uint8_t>(data, data + stream.Size());
}

TEST_F(TableCursorTest, KeysOfAnotherNLSVersionMakeTheCursorReadOnlyWhileReadsWork) {
  {
    TzbDataDictionary dict;
    // The locale ties the keys of S to a collation version, which is what the test changes later.
    dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false)->AddLocaleDescriptor()->SetLocale(kGerman);
    dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.IndicesDescriptor()
            ->AddIndex("ByS", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("S");
    // Makes ByS the default, so that the later fall back to physical order can be told from normal
    // opening.
    dict.IndicesDescriptor()->SetDefaultIndex(1);
    ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Old", "", false, &dict, tsPersistent), 0u) << LastConvertedText();
  }
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Old"), 0u) << LastConvertedText();
  EXPECT_EQ(IndexOf(cursor), 1) << "built under the current version";
  Fill(cursor->Table(), {{"b", 1}, {"a", 2}});
  FreeCursor(cursor);
  // Freeing the cursor does not have to close the table. It must be closed before its file is
  // changed, so that the next opening reads the dictionary from disk again.
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);

  // The stored collation version of the table file is changed on disk.
  TzbNLSVersionInfo info;
  zbGetNLSVersion(kGerman, info);
  const std::vector<uint8_t> stored = StoredNLSVersion(info);
  TzbNLSVersionInfo other = info;
  // Flipping one bit gives a different version whatever the current one is, and the integer keeps
  // its size.
  other.dwNLSVersion ^= 0x100;
  const std::vector<uint8_t> changed = StoredNLSVersion(other);
  // Equal lengths let the record be overwritten in place without shifting the rest of the file.
  ASSERT_EQ(stored.size(), changed.size());
  int patched = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path())) {
    // A result of 0 means the name begins with "Old"; files of other tables are left alone.
    if (entry.path().filename().string().rfind("Old", 0) != 0) continue;
    std::vector<uint8_t> bytes;
    {
      // The block closes the input before the same file is opened again for writing, which
      // truncates it.
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Changes each occurrence in the file. The search resumes one byte after the last match, where
    // the changed bytes no longer equal the stored pattern.
    for (auto it = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end()); it != bytes.end();
         it = std::search(it + 1, bytes.end(), stored.begin(), stored.end())) {
      std::copy(changed.begin(), changed.end(), it);
      ++patched;
    }
    std::ofstream out(entry.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Without a match the table would open normally and the checks below would fail for a misleading
  // reason, so the test stops here.
  ASSERT_GT(patched, 0) << "the collation record was not found in the file";

  ASSERT_EQ(OpenCursor(cursor, "Old"), 0u) << LastConvertedText();
  EXPECT_EQ(IndexOf(cursor), -1) << "the default index cannot be used: physical order";
  EXPECT_TRUE(cursor->IsReadOnly());
  TzbMemoryStream batch;
  // The batch is empty, so the result does not depend on any record in it.
  EXPECT_EQ(cursor->RecordInsertBatch(&batch), 12040u);
  EXPECT_NE(LastConvertedText().find(kTableNLSMessage), std::string::npos) << LastConvertedText();
  EXPECT_EQ(cursor->SwitchToIndex("ByS", -1, false), 12040u);
  EXPECT_NE(LastConvertedText().find(kIndexNLSMessage), std::string::npos) << LastConvertedText();
  EXPECT_EQ(IndexOf(cursor), -1);
  // Reads work, through physical order and the reference index.
  EXPECT_EQ(ReadAll(cursor).size(), 2u);
  // The version difference concerns the keys of ByS, so index 0 can still be chosen.
  ASSERT_EQ(cursor->SwitchToIndex("", 0, false), 0u);
  EXPECT_EQ(ReadAll(cursor).size(), 2u);
  FreeCursor(cursor);
}

// --- Result sets -----------------------------------------------------------------------------

TEST_F(TableCursorTest, AResultSetsTableLivesExactlyAsLongAsItsCursors) {
  // The count is taken first because the checks are relative: one more table while a cursor
  // exists, the same number afterwards.
  const size_t before = TablesOfFolder();
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  // Asks for a block size other than the one expected below, to show that the dictionary's choice
  // is overridden.
  dict.FilesDescriptor()->FileDescriptor(0)->SetBlockSize(zbbs16k);
  auto* cursor = static_cast<TzbServerTableCursor*>(fDb->sadCreateResultSet(&dict, 1000));
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->IsResultSet);
  EXPECT_EQ(cursor->ShareMode(), smExclusive);
  EXPECT_EQ(cursor->OpenMode(), omReadWrite);
  // Borrowed from the cursor and used only while that cursor exists.
  TzbServerRootTable* table = cursor->Table()->Root();
  EXPECT_EQ(table->TableScope(), tsTempUnnamed);
  EXPECT_EQ(table->MainFile()->BlockSize(), zbbs4k) << "result sets use 4 KB blocks";
  EXPECT_EQ(TablesOfFolder(), before + 1);
  Fill(table, {{"x", 1}, {"y", 2}});

  // A duplicate keeps the table when the first cursor goes.
  TzbAbstractCursor* copy = nullptr;
  ASSERT_EQ(cursor->Duplicate(omReadWrite, copy), 0u) << LastConvertedText();
  FreeCursor(cursor);
  // The count stays up although the first cursor is gone, because the duplicate still uses the
  // table.
  EXPECT_EQ(TablesOfFolder(), before + 1);
  auto* dup = static_cast<TzbServerTableCursor*>(copy);
  EXPECT_EQ(ReadAll(dup).size(), 2u);
  FreeCursor(dup);
  // The last cursor is gone, and the table with it.
  EXPECT_EQ(TablesOfFolder(), before);

  // A table the folder cannot create raises its error and leaves nothing.
  TzbDataDictionary bad;
  bad.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  static_cast<TzbCompKeyDescriptor*>(
      bad.IndicesDescriptor()
          ->AddIndex("ByX", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor())
      ->Add("X");
  // sadCreateResultSet reports failure by raising, unlike the calls that return a result, so the
  // code is taken from the exception.
  const uint32_t code = zbErrorCodeOf([&] { fDb->sadCreateResultSet(&bad, 1000); });
  EXPECT_NE(code, 0u);
  EXPECT_EQ(TablesOfFolder(), before);
}

// --- Names, options, routing, exception data ----------------------------------------------------

TEST_F(TableCursorTest, TheTableAnswersOptionsNamesAndInstancesBeforeTheDatabase) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}, 1), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  TzbServerBaseTable* table = cursor->Table();
  EXPECT_EQ(cursor->RootName(), "T");
  EXPECT_EQ(cursor->FullName(), "T");
  EXPECT_EQ(cursor->_Dictionary(), static_cast<TzbDataDictionary*>(table->Root()->Dictionary()));
  EXPECT_EQ(cursor->TableDescriptor(), table->TableDescriptor());

  // "Shared" is set on both levels with different values, so the value found tells who was asked
  // first; "OnlyDb" can only come from the database.
  ASSERT_EQ(table->esoOptionSet("Shared", "table"), 0u);
  ASSERT_EQ(fDb->OptionSet("Shared", "database"), 0u);
  ASSERT_EQ(fDb->OptionSet("OnlyDb", "database"), 0u);
  std::string value;
  EXPECT_EQ(cursor->esoOptionGetEffective("Shared", value), 0u);
  EXPECT_EQ(value, "table");
  EXPECT_EQ(cursor->esoOptionGetEffective("OnlyDb", value), 0u);
  EXPECT_EQ(value, "database");
  // Neither the table nor the database knows the name, so the search ends with 8712.
  EXPECT_EQ(cursor->esoOptionGetEffective("Nowhere", value), 8712u);
  TStringList names;
  EXPECT_EQ(cursor->esoOptionListParent(names), 0u);
  // "Shared" exists twice but is listed once, with the table's value, in line with the single
  // lookup above.
  EXPECT_EQ(names.Count(), 2) << "each name once";
  EXPECT_EQ(names.Values("Shared"), "table");
  EXPECT_EQ(names.Values("OnlyDb"), "database");

  const TGUID self("{762A2DA1-44B8-447A-8CCA-74EBEAA4E9F1}");
  // The cursor passes both forms on to its table, and the second shows that letter case does not
  // matter.
  for (const char* name : {"<Table>", "<TABLE>.<Self>"}) {
    void* raw = nullptr;
    ASSERT_EQ(cursor->CreateInstanceFor(name, self, nullptr, IzbAbstractServerObject41100::IID, &raw), S_OK) << name;
    // Both sides are compared as the same interface pointer, since the address of an interface may
    // differ from that of the object implementing it.
    EXPECT_EQ(raw, static_cast<IzbAbstractServerObject41100*>(table)) << name;
  }
  void* raw = nullptr;
  ASSERT_EQ(cursor->CreateInstanceFor("<Self>", self, nullptr, IzbAbstractServerObject41100::IID, &raw), S_OK);
  // Without a table prefix the cursor answers for itself.
  EXPECT_EQ(raw, static_cast<IzbAbstractServerObject41100*>(cursor));

  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
  cursor->AddExceptionData(data.Get(), false);
  const std::string text = data->ToString();
  // The parts must match the text letter for letter, "Partitial" included. Only their presence is
  // checked, not their order or most of their values.
  for (const char* part : {"Table", "ShareMode", "smShared", "IndexPath", "Range", "Start", "End", "Valid",
                           "FieldCount", "Partitial", "Exclusive"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  FreeCursor(cursor);
}

}  // namespace

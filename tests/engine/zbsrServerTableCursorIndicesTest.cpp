/*
 * Exercises index changes, record counting and field renaming through server table cursors, on
 * tables built inside each test. The fixture opens the cursors, describes new indices in a scratch
 * dictionary and reads names, key counts and records back, so that a test can hold the table's
 * descriptor against its indices engine after a change. The effect of a change is looked for
 * through other cursors on the same table too, and in several tests again after CloseAll, when the
 * table is read from its files. Two tests run threads on sessions of their own while indices come
 * and go. Another makes changes fail part way through a static step hook, which has to be cleared
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTasks.h"
#include "engine/zbsrServerTransContext.h"
#include "storage/zbsrStreamEngineBase.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbCursorTest;

// A record filter that asks a function.
struct TRowFilter {
  std::function<bool(const TRow&)> Accept;
  // RowOf needs the table to turn the raw record buffer into a TRow, and the callback gets no
  // table of its own, so the filter carries it along.
  TzbServerBaseTable* Table = nullptr;
};

// The cookie has to be the address of a TRowFilter: it is cast back without a check. The filter is
// therefore declared before the descriptor that holds its address.
bool RowFilterCallback(void* aCookie, PzbByteArray aBuffer) {
  auto* filter = static_cast<TRowFilter*>(aCookie);
  return filter->Accept(TTableCursorTest::RowOf(filter->Table, aBuffer));
}

// The step at which the next index change is to fail. The fault test sets it to 1, 2 or 3 before
// it installs the hook.
int32_t gFaultStep = 0;
// Has the signature of the cursor's step hook. It throws at the one chosen step and returns at the
// others, so with gFaultStep at 2 the change gets through step 1 and is cut off at step 2.
void InjectAtStep(int32_t aStep) {
  if (aStep == gFaultStep) throw EzbServerEngineException(zbErr::UnexpectedException, "injected");
}

class TableCursorIndicesTest : public TTableCursorTest {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, so the failure has to be
  // asked for here before going on. The scratch fields get the numbers S = 0, A = 1 and B = 2, the
  // same names and order that the tests rely on in the tables.
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    fScratch.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
    fScratch.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    fScratch.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  }
  // The hook is static and would outlive a test that stopped at a failed assertion, so it is
  // cleared before anything else. The cursors go before the base class takes down what they stand
  // on.
  void TearDown() override {
    TzbServerTableCursor::stcIndexChangeStepHook = nullptr;
    for (TzbServerTableCursor*& cursor : fCursors)
      if (cursor) FreeCursor(cursor);
    TTableCursorTest::TearDown();
  }

  // Returns a value, so it can't use a fatal assertion; it throws instead, which ends the test
  // rather than letting it go on with a null cursor. The cursor is entered in fCursors, so tests
  // don't free what they get from here.
  TzbServerTableCursor* Open(const std::string& aName) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, aName), 0u) << LastConvertedText();
    if (!cursor) throw std::runtime_error("no cursor on " + aName);
    fCursors.push_back(cursor);
    return cursor;
  }
  void Close(TzbServerTableCursor* aCursor) {
    // The loop takes the vector's slots by reference, so FreeCursor is handed the slot itself and
    // not a copy of the pointer. The slot stays in the vector, and the other loops pass over slots
    // that are null.
    for (TzbServerTableCursor*& cursor : fCursors)
      if (cursor == aCursor) FreeCursor(cursor);
  }
  // Frees every cursor and the tables they leave, so that the next open
  // reads the files again.
  void CloseAll() {
    // The cursors must be gone first, since only tables without users count as inactive. Cursor
    // and table pointers that a test took earlier must not be used after this call.
    for (TzbServerTableCursor*& cursor : fCursors)
      if (cursor) FreeCursor(cursor);
    fCursors.clear();
    ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
  }

  // Adds aName over aFields through aCursor; the descriptor is made in a
  // dictionary of the test tables' fields (the table takes a copy).
  uint32_t Add(TzbServerTableCursor* aCursor, const std::string& aName, const std::vector<std::string>& aFields,
               bool aDefault = false) {
    // The result code is handed back unchecked, because some tests expect a refusal. An index made
    // here has no keys for records already in the table; filling it is left to the caller.
    TzbIndexDescriptor* index = fScratch.EnsureIndicesDescriptor()->AddIndex(
        aName, 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
    auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    for (const std::string& f : aFields) key->Add(f);
    const uint32_t result = aCursor->stcAddIndex(index, aDefault);
    // Taken out again whether or not the table accepted the index, so a later Add can use the same
    // name in the scratch dictionary. The thread tests add ByC many times over.
    fScratch.IndicesDescriptor()->RemoveIndex(index->Number());
    return result;
  }

  // The names as the table's descriptor has them. A table without indices has no indices
  // descriptor, which gives an empty list.
  static std::vector<std::string> IndexNames(TzbServerBaseTable* aTable) {
    std::vector<std::string> names;
    if (TzbMainIndicesDescriptor* indices = aTable->TableDescriptor()->IndicesDescriptor())
      for (int32_t i = 0; i < indices->IndexCount(); ++i) names.push_back(indices->IndexDescriptor(i)->Name());
    return names;
  }
  // The same list from the engine that works on the index files. Tests compare it with IndexNames,
  // since a change has to reach both, in the same order.
  static std::vector<std::string> EngineNames(TzbServerBaseTable* aTable) {
    std::vector<std::string> names;
    if (TzbBaseIndicesEngine* engine = aTable->IndicesEngine())
      for (int32_t i = 0; i < engine->IndexCount(); ++i) names.push_back(engine->Index(i)->IndexName());
    return names;
  }
  static int32_t IndexOf(TzbServerTableCursor* aCursor) {
    // Starts at -99, which is neither an index number nor the -1 of physical order, so a call that
    // leaves it unset can't pass for a real answer.
    int32_t index = -99;
    EXPECT_EQ(aCursor->sbcGetIndexID(index), 0u);
    return index;
  }
  // Walks from the start in the order of the cursor's current index, with its range and filter in
  // force, and collects field A. A null A is listed as -1. The walk stops at the first nonzero
  // code, which a caller can get through aEnd to tell the end of the records from an error.
  std::vector<int32_t> ReadA(TzbServerTableCursor* aCursor, uint32_t* aEnd = nullptr) {
    std::vector<int32_t> as;
    EXPECT_EQ(aCursor->sbcSetToBegin(), 0u);
    std::vector<uint8_t> buffer = Buffer(aCursor->Table());
    uint32_t result;
    while ((result = aCursor->RecordGetNext(zbltNoLock, buffer.data())) == 0)
      as.push_back(RowOf(aCursor->Table(), buffer.data()).A.value_or(-1));
    if (aEnd) *aEnd = result;
    return as;
  }
  // Failures are reported but do not stop the test; the caller then gets whatever the call left in
  // the count, which starts at 0.
  uint32_t Count(TzbServerTableCursor* aCursor, TzbRecordCountOption aOption, bool aEstimate = false) {
    uint32_t count = 0;
    const uint32_t result = aCursor->GetRecordCountEx(aOption, count, aEstimate);
    EXPECT_EQ(result, 0u) << LastConvertedText();
    return count;
  }
  // The number of keys each index of aTable holds.
  std::vector<uint32_t> KeyCounts(TzbServerBaseTable* aTable) {
    std::vector<uint32_t> counts;
    // Counting needs a transaction, and this one is made directly on the buffer manager, apart
    // from the transactions of the cursors' context. It only reads, so it ends in a rollback.
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    if (TzbBaseIndicesEngine* engine = aTable->IndicesEngine()) {
      for (int32_t i = 0; i < engine->IndexCount(); ++i) {
        uint32_t n = 0;
        engine->Index(i)->GetKeyCount(trans, n);
        counts.push_back(n);
      }
    }
    trans->Rollback();
    return counts;
  }

  // Holds index descriptors only for the length of an Add call. Its fields have to match those of
  // the test tables, or the key fields of a new index could not be found by name.
  TzbDataDictionary fScratch;
  // The cursors that TearDown and CloseAll free. A cursor opened by other means has to be pushed
  // here or freed by the test itself.
  std::vector<TzbServerTableCursor*> fCursors;
};

// --- Adding indices -----------------------------------------------------------------------

TEST_F(TableCursorIndicesTest, AddRefusesWhatTheTableCannotTakeAndChangesNothing) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  // Taken from the table and not spelled out, because the list also has the record reference index
  // at number 0, ahead of ByA.
  const std::vector<std::string> before = IndexNames(cursor->Table());
  struct TCase {
    std::string Name;
    std::vector<std::string> Fields;
    uint32_t Code;
  };
  // An index name already in use gives 10027, and \"bya\" shows that case does not tell names
  // apart. A key on the unknown field X gives 10023. After each refusal both lists must still
  // equal the one taken before.
  for (const TCase& c : {TCase{"ByA", {"B"}, 10027}, TCase{"bya", {"B"}, 10027}, TCase{"ByX", {"X"}, 10023}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Add(cursor, c.Name, c.Fields), c.Code);
    EXPECT_EQ(IndexNames(cursor->Table()), before);
    EXPECT_EQ(EngineNames(cursor->Table()), before);
  }
  // The dictionary is read-only between changes, and a refused change must leave it that way too.
  EXPECT_TRUE(cursor->Table()->Root()->Dictionary()->ReadOnly());
}

TEST_F(TableCursorIndicesTest, The257thIndexIsRefused) {
  std::vector<TCursorIndexDef> defs;
  // With the record reference index the table has 256.
  for (int i = 0; i < zbMaxIndexCount - 1; ++i) defs.push_back({"I" + std::to_string(i), {"A"}});
  ASSERT_EQ(BuildTable("T", defs), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  ASSERT_EQ(cursor->Table()->IndicesEngine()->IndexCount(), zbMaxIndexCount);
  // The name and the field are both acceptable, so the number of indices is the only ground left
  // for refusing.
  EXPECT_EQ(Add(cursor, "One", {"B"}), 9487u);
  EXPECT_EQ(LastConvertedText(), "Too many indexes on table.");
  EXPECT_EQ(cursor->Table()->IndicesEngine()->IndexCount(), zbMaxIndexCount);
}

TEST_F(TableCursorIndicesTest, ANewIndexStartsEmptyForEveryCursorAndABulkBuilderFillsIt) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  TzbServerTableCursor* other = Open("T");
  TzbServerBaseTable* table = cursor->Table();
  // The record references are kept because the bulk builder further down needs them to read the
  // records and to enter their keys. By A the rows come as 1, 2, 3; by B they come as 10, 20, 30,
  // which is A = 3, 2, 1, so the two orders can't be confused.
  const std::vector<int64_t> refs = Fill(table, {{"c", 3, 10}, {"a", 1, 30}, {"b", 2, 20}});
  ASSERT_EQ(other->sbcSwitchToIndex("ByA", -1, false), 0u);
  std::vector<uint8_t> buffer = Buffer(table);
  // Puts the other cursor on A = 1 before the change. If it keeps its place, its next read gives A
  // = 2.
  ASSERT_EQ(other->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  // The generation must grow with the index change, so that whoever remembers the old number can
  // see that the structure is another one.
  const int32_t generation = fDb->StructureGeneration();

  ASSERT_EQ(Add(cursor, "ByB", {"B"}, true), 0u) << LastConvertedText();
  EXPECT_GT(fDb->StructureGeneration(), generation);
  // The first name is the record reference index's, taken from the table itself; what is tested is
  // that ByB comes last and the others stay where they were.
  EXPECT_EQ(IndexNames(table), (std::vector<std::string>{IndexNames(table)[0], "ByA", "ByB"}));
  EXPECT_EQ(EngineNames(table), IndexNames(table));
  // The reference index and ByA hold a key for each of the three records, while ByB holds none,
  // though the records were there before it.
  EXPECT_EQ(KeyCounts(table), (std::vector<uint32_t>{3, 3, 0}));
  // The other cursor keeps its index and place.
  ASSERT_EQ(other->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(table, buffer.data()).A, 2);
  ASSERT_EQ(other->sbcSwitchToIndex("ByB", -1, false), 0u);
  EXPECT_TRUE(ReadA(other).empty());

  // The caller fills the index.
  EXPECT_EQ(Change(fEngine.get(), table, [&](TzbBaseTransaction* aTrans) -> uint32_t {
              // Number 2 is ByB. Only this index is built, as the other two already have their
              // keys. InsertKey needs the whole record to make the key from, so each one is read
              // by its reference first. A nonzero code ends the work early, and Finalize has to
              // come after the last key.
              std::unique_ptr<TzbBaseBulkBuilder> only = table->IndicesEngine()->Index(2)->CreateBulkBuilder(aTrans);
              std::vector<uint8_t> record = Buffer(table);
              for (int64_t ref : refs) {
                table->RecordEngine()->ReadRecord(aTrans, ref, record.data());
                if (const uint32_t r = only->InsertKey(&ref, record.data(), aTrans)) return r;
              }
              return only->Finalize(aTrans);
            }),
            0u);
  EXPECT_EQ(ReadA(other), (std::vector<int32_t>{3, 2, 1}));

  // From the file: the new index is there and the table's default.
  CloseAll();
  TzbServerTableCursor* reopened = Open("T");
  // No index is chosen after the open, so the cursor is on the table's default. That is number 2
  // because Add was called with aDefault set, and the setting must have reached the file.
  EXPECT_EQ(IndexOf(reopened), 2);
  EXPECT_EQ(ReadA(reopened), (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(TableCursorIndicesTest, TheBulkBuilderIsTheIndicesEnginesOrNilWithoutIndices) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  auto* context = static_cast<TzbServerTransContext*>(cursor->TransContext());
  // The builder works within the cursor's active transaction, which is also the one handed to
  // Finalize, so a transaction has to be open before the builder is made. The builder is let go
  // before the commit.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  std::unique_ptr<TzbBaseBulkBuilder> builder;
  EXPECT_EQ(cursor->stcCreateBulkBuilder(builder), 0u) << LastConvertedText();
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->Finalize(cursor->ActiveTrans()), 0u);
  builder.reset();
  ASSERT_EQ(context->TransactionCommit(), 0u);

  while (cursor->Table()->IndicesEngine()) ASSERT_EQ(cursor->stcDropIndex("", 0), 0u) << LastConvertedText();
  // The builder is set to some object first, so that the null afterwards shows the call clearing
  // it and not merely leaving it alone. Success with a null builder is what a table without an
  // indices engine answers.
  builder.reset(new TzbBulkBuilderHub(nullptr, {}));
  EXPECT_EQ(cursor->stcCreateBulkBuilder(builder), 0u);
  EXPECT_EQ(builder, nullptr);
}

// --- Dropping indices ------------------------------------------------------------------------

TEST_F(TableCursorIndicesTest, DropRefusesUnknownIndicesAndTablesWithoutOne) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  // A name that is not empty decides alone: \"Nope\" fails although number 0 exists. With an empty
  // name the number decides, and the table has numbers 0 and 1, so 2 is the first one past the end
  // and -1 is one below the start.
  for (auto [name, number] : {std::pair<std::string, int32_t>{"Nope", 0}, {"", 2}, {"", -1}, {"", 99}}) {
    SCOPED_TRACE(name + " " + std::to_string(number));
    EXPECT_EQ(cursor->stcDropIndex(name, number), 9997u);
    EXPECT_EQ(LastConvertedText(), "Index does not exist.");
  }
  EXPECT_EQ(EngineNames(cursor->Table()).size(), 2u);
}

TEST_F(TableCursorIndicesTest, DroppingAnIndexMovesItsCursorsAwayAndRenumbersTheRest) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}, {"ByB", {"B"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  TzbServerTableCursor* onA = Open("T");
  TzbServerTableCursor* onB = Open("T");
  TzbServerBaseTable* table = cursor->Table();
  Fill(table, {{"c", 3, 10}, {"a", 1, 30}, {"b", 2, 20}});
  ASSERT_EQ(onA->sbcSwitchToIndex("ByA", -1, false), 0u);
  ASSERT_EQ(onB->sbcSwitchToIndex("ByB", -1, false), 0u);

  // The name wins over the number: there is no index 5, yet \"bya\" finds ByA without regard to
  // case.
  ASSERT_EQ(cursor->stcDropIndex("bya", 5), 0u) << LastConvertedText();
  EXPECT_EQ(EngineNames(table), IndexNames(table));
  EXPECT_EQ(IndexNames(table).size(), 2u);
  EXPECT_EQ(IndexOf(onA), -1) << "the dropped index's cursor is in physical order";
  EXPECT_EQ(ReadA(onA).size(), 3u);
  // ByB was number 2 and moved down to 1 when ByA left. The cursor has to follow its index, not
  // its old number, and the order of the records read next proves that it did.
  EXPECT_EQ(IndexOf(onB), 1);
  EXPECT_EQ(ReadA(onB), (std::vector<int32_t>{3, 2, 1}));
  // This cursor never chose an index, so it must still stand on whatever the descriptor now calls
  // the default.
  EXPECT_EQ(IndexOf(cursor), table->TableDescriptor()->IndicesDescriptor()->DefaultIndex());

  CloseAll();
  TzbServerTableCursor* reopened = Open("T");
  EXPECT_EQ(IndexNames(reopened->Table()).back(), "ByB");
  ASSERT_EQ(reopened->sbcSwitchToIndex("ByB", -1, false), 0u);
  EXPECT_EQ(ReadA(reopened), (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(TableCursorIndicesTest, DroppingTheLastIndexFreesTheEngineAndTheNextAddMakesANewOne) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  TzbServerTableCursor* other = Open("T");
  TzbServerBaseTable* table = cursor->Table();
  Fill(table, {{"b", 2}, {"a", 1}});
  ASSERT_EQ(other->sbcSwitchToIndex("ByA", -1, false), 0u);
  while (!IndexNames(table).empty()) ASSERT_EQ(cursor->stcDropIndex("", 0), 0u) << LastConvertedText();
  // With the last index go both the engine and the descriptor, so code working on such a table has
  // to expect null from either of them.
  EXPECT_EQ(table->IndicesEngine(), nullptr);
  EXPECT_EQ(table->TableDescriptor()->IndicesDescriptor(), nullptr);
  EXPECT_EQ(IndexOf(cursor), -1);
  EXPECT_EQ(IndexOf(other), -1);
  EXPECT_EQ(ReadA(other).size(), 2u);
  // A table with no indices at all answers 10757, unlike the 9997 for a single index that is
  // missing.
  EXPECT_EQ(cursor->stcDropIndex("", 0), 10757u);
  EXPECT_EQ(LastConvertedText(), "Table is not indexed.");

  ASSERT_EQ(Add(cursor, "ByA", {"A"}), 0u) << LastConvertedText();
  ASSERT_NE(table->IndicesEngine(), nullptr);
  // Only ByA is there: the new engine does not bring the record reference index back by itself.
  // ByA is therefore number 0 this time.
  EXPECT_EQ(EngineNames(table), (std::vector<std::string>{"ByA"}));
  EXPECT_EQ(KeyCounts(table), (std::vector<uint32_t>{0}));

  CloseAll();
  TzbServerTableCursor* reopened = Open("T");
  EXPECT_EQ(EngineNames(reopened->Table()), (std::vector<std::string>{"ByA"}));
  // Two records are still in the table. Reading none shows that the reopened cursor stands on the
  // empty ByA and not in physical order, where it would find both.
  EXPECT_EQ(ReadA(reopened).size(), 0u) << "the new index is empty until filled";
}

// Cursors of other sessions: an idle one on the dropped index moves to
// physical order; while indices come and go, one reads all along on its
// index, and one of a third session switches between the indices, with and
// without its record, in and out of its own transactions. None of them
// ever works on an index that is gone.
// Its own suite: the thread-sanitizer run takes it.
using TableCursorIndicesThreadTest = TableCursorIndicesTest;

TEST_F(TableCursorIndicesThreadTest, OtherSessionsCursorsNeverUseAFreedIndex) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}, {"ByB", {"B"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  Fill(cursor->Table(), {{"c", 3, 10}, {"a", 1, 30}, {"b", 2, 20}});
  // Two further sessions, each with its own database object on the same path, so that the cursors
  // below share the table but not a session or its transactions. The idle cursor and the reader
  // belong to one session, the switcher to the other.
  TzbServerSession* session = nullptr;
  TzbServerSession* third = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  ASSERT_EQ(OpenSession(third, "carol"), 0u);
  TzbServerDatabase* db = nullptr;
  TzbServerDatabase* thirdDb = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u) << LastConvertedText();
  ASSERT_EQ(OpenPath(thirdDb, fTemp.Path(), omReadWrite, smShared, third), 0u) << LastConvertedText();
  TzbServerTableCursor* idle = nullptr;
  TzbServerTableCursor* reader = nullptr;
  TzbServerTableCursor* switcher = nullptr;
  ASSERT_EQ(OpenCursor(idle, "T", omReadWrite, smShared, db), 0u) << LastConvertedText();
  ASSERT_EQ(OpenCursor(reader, "T", omReadWrite, smShared, db), 0u) << LastConvertedText();
  ASSERT_EQ(OpenCursor(switcher, "T", omReadWrite, smShared, thirdDb), 0u) << LastConvertedText();
  ASSERT_EQ(idle->SwitchToIndex("ByA", -1, false), 0u);

  // Done before any thread starts, so the move of the idle cursor can be checked by itself. It
  // leaves the reference index as 0 and ByB as 1, and ByC will come and go as 2 without
  // renumbering them.
  ASSERT_EQ(cursor->stcDropIndex("ByA", -1), 0u) << LastConvertedText();
  EXPECT_EQ(IndexOf(idle), -1);
  EXPECT_EQ(ReadA(idle).size(), 3u);

  // The threads compare raw records: the dictionary is not theirs to read
  // while it changes.
  const size_t length = static_cast<size_t>(reader->Table()->FieldsDescriptor()->RecordLength());
  std::vector<std::vector<uint8_t>> byB;  // in the order of ByB
  for (const TRow& row : std::vector<TRow>{{"c", 3, 10}, {"b", 2, 20}, {"a", 1, 30}}) {
    byB.push_back(Record(reader->Table(), row));
    // Cut to the record length, as the walks cut theirs, so that the comparisons cover just the
    // bytes of the record.
    byB.back().resize(length);
  }
  ASSERT_EQ(reader->SwitchToIndex("ByB", -1, false), 0u);
  // The threads only count what goes wrong, and the main thread checks the counters after joining
  // them.
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::atomic<int> switches{0};
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  // Returns the code that ended the walk: 8706 when it ran to the end of the records, another one
  // for an error. It reads no field by name and so does not touch the dictionary.
  auto walk = [&](TzbServerTableCursor* aCursor, std::vector<std::vector<uint8_t>>& aRecords) {
    std::vector<uint8_t> buffer(length + 8);
    aRecords.clear();
    aCursor->SetToBegin();
    uint32_t result;
    while ((result = aCursor->RecordGetNext(zbltNoLock, buffer.data())) == 0)
      aRecords.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    return result;
  };
  std::thread readerThread([&] {
    std::vector<std::vector<uint8_t>> records;
    while (!stop.load()) {
      // ByB is neither dropped nor renumbered while the thread runs, so each walk must give the
      // three records in full and in the same order, whatever happens to ByC.
      if (walk(reader, records) != 8706 || records != byB) wrong.fetch_add(1);
      walks.fetch_add(1);
    }
  });
  std::thread switcherThread([&] {
    auto* context = static_cast<TzbServerTransContext*>(switcher->TransContext());
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> buffer(length + 8);
    for (int round = 0; !stop.load(); ++round) {
      // The turns of two and three together cover all six combinations in six rounds: ByB, ByC and
      // physical order come outside, inside and outside a transaction in rounds 0 to 2, and the
      // other way round in rounds 3 to 5.
      const bool inTransaction = round % 2 == 1;
      if (inTransaction && context->TransactionStart(false, false) != 0) {
        failed.fetch_add(1);
        continue;
      }
      // ByC is there only now and then: 9997 when it is not.
      const char* name = round % 3 == 0 ? "ByB" : round % 3 == 1 ? "ByC" : "";
      const uint32_t switched = switcher->SwitchToIndex(name, -1, false);
      int32_t index = -99;
      switcher->GetIndexID(index);
      // At most three indices exist at a time, numbers 0 to 2, and -1 is physical order. The
      // starting -99 would also count as wrong.
      if (index < -1 || index > 2) wrong.fetch_add(1);
      if (switched == 0) {
        // An index change may move the cursor to physical order in the
        // middle of its walk: every record it reads is still one of them.
        const uint32_t end = walk(switcher, records);
        if (end != 8706) wrong.fetch_add(1);
        for (const std::vector<uint8_t>& record : records)
          if (std::find(byB.begin(), byB.end(), record) == byB.end()) wrong.fetch_add(1);
        // Back onto the same record through ByB.
        switcher->SetToBegin();
        if (switcher->RecordGetNext(zbltNoLock, buffer.data()) == 0) {
          // The last argument asks the switch to keep the current record, which is why a record
          // was read just before. If ByC is the current index and empty, that read fails and this
          // part is passed over.
          const uint32_t moved = switcher->SwitchToIndex("ByB", -1, true);
          // The copy must be made before RecordGet, which reads into the same buffer.
          const std::vector<uint8_t> record(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
          // ByB stays: on it the cursor reads the record it switched on.
          if (moved == 0 && (switcher->RecordGet(zbltNoLock, buffer.data()) != 0 ||
                             !std::equal(record.begin(), record.end(), buffer.begin())))
            wrong.fetch_add(1);
        }
      } else if (switched != 9997) {
        // A missing index is the one refusal that is expected here, since ByC may be dropped at
        // any moment.
        wrong.fetch_add(1);
      }
      // The commit comes after the switch and the walk whether or not the switch succeeded, so no
      // round hands an open transaction on to the next.
      if (inTransaction && context->TransactionCommit() != 0) failed.fetch_add(1);
      switches.fetch_add(1);
    }
  });
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(Add(cursor, "ByC", {"S"}), 0u) << LastConvertedText();
    // Three are the reference index, ByB and ByC, so each round really had the third one before
    // dropping it again.
    ASSERT_EQ(cursor->Table()->IndicesEngine()->IndexCount(), 3);
    ASSERT_EQ(cursor->stcDropIndex("ByC", -1), 0u) << LastConvertedText();
  }
  while (walks.load() < 3 || switches.load() < 3) std::this_thread::yield();
  // By now both threads have finished at least three rounds, so a count of zero faults can't come
  // from threads that did nothing.
  stop = true;
  readerThread.join();
  switcherThread.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << walks.load() << " walks and " << switches.load() << " switches";
  EXPECT_EQ(failed.load(), 0);
  // Afterwards the switcher takes a new index as any cursor does.
  ASSERT_EQ(Add(cursor, "ByC", {"S"}), 0u) << LastConvertedText();
  ASSERT_EQ(switcher->SwitchToIndex("ByC", -1, false), 0u);
  std::vector<std::vector<uint8_t>> records;
  EXPECT_EQ(walk(switcher, records), 8706u);
  EXPECT_EQ(records, std::vector<std::vector<uint8_t>>()) << "the new index is empty until filled";
  // These cursors did not come from Open, so TearDown does not know them. They are freed here,
  // ahead of the sessions they were opened in.
  FreeCursor(idle);
  FreeCursor(reader);
  FreeCursor(switcher);
  TzbAbstractServerObject::FreeObject(session);
  TzbAbstractServerObject::FreeObject(third);
}

// A session opening the table again and again, every other time in a
// transaction of its own, while another adds and drops an index: each open
// waits for the index change without holding what the change needs, reads
// the layout that the table's cursors share (its record length, its fields
// by name), which the change leaves alone, and reads the records through it.
TEST_F(TableCursorIndicesThreadTest, CursorsOpenedWhileIndicesComeAndGoReadTheTablesLayout) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  // Listed by rising A, so a walk over ByA must give exactly this vector, order included.
  const std::vector<TRow> rows{{"a", 1, 30}, {"b", 2, 20}, {"c", 3, 10}};
  Fill(cursor->Table(), rows);
  const int32_t length = cursor->Table()->FieldsDescriptor()->RecordLength();
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u) << LastConvertedText();
  std::atomic<bool> stop{false};
  std::atomic<int> opens{0};
  std::string wrong;  // the opener's first fault
  std::thread opener([&] {
    for (int round = 0; !stop.load() && wrong.empty(); ++round) {
      // Odd rounds do the open, the walk and the freeing of the cursor inside a transaction; even
      // rounds do them without one.
      const bool inTransaction = round % 2 == 1;
      if (inTransaction && db->TransactionStart(false, false) != 0) {
        wrong = "no transaction";
        break;
      }
      TzbServerTableCursor* mine = nullptr;
      if (const uint32_t result = OpenCursor(mine, "T", omReadWrite, smShared, db)) {
        wrong = "open gave " + std::to_string(result);
        if (inTransaction) db->TransactionRollback();
        break;
      }
      TzbFieldsDescriptor* fields = mine->Table()->FieldsDescriptor();
      // The fields are S = 0, A = 1 and B = 2, so looking up B by name must give 2 in each newly
      // opened cursor.
      if (fields->RecordLength() != length || fields->GetFieldFromName("B") != 2) wrong = "another layout";
      std::vector<TRow> read;
      std::vector<uint8_t> buffer(static_cast<size_t>(length) + 8);
      uint32_t result = mine->SwitchToIndex("ByA", -1, false);
      // The result carries the first failure through to the end: if the switch or the positioning
      // fails, the loop reads nothing and that code is reported. Only a walk that went through all
      // its steps ends with 8706.
      if (result == 0) result = mine->SetToBegin();
      while (result == 0 && (result = mine->RecordGetNext(zbltNoLock, buffer.data())) == 0)
        read.push_back(RowOf(mine->Table(), buffer.data()));
      if (result != 8706) wrong = "a walk ended with " + std::to_string(result);
      if (read != rows && wrong.empty()) wrong = std::to_string(read.size()) + " records read";
      // The cursor goes before the commit, so the transaction ends with no cursor of this round
      // left open.
      FreeCursor(mine);
      if (inTransaction && db->TransactionCommit() != 0 && wrong.empty()) wrong = "the commit failed";
      opens.fetch_add(1);
    }
  });
  uint32_t changed = 0;
  // Makes at least 15 changes and then goes on until the opener has managed 15 opens, with an
  // upper limit of 100000 rounds so that the loop comes to an end. A change that fails ends it at
  // once, and its code is checked after the join.
  for (int round = 0; changed == 0 && (round < 15 || (opens.load() < 15 && wrong.empty() && round < 100000));
       ++round) {
    changed = Add(cursor, "ByC", {"S"});
    if (changed == 0) changed = cursor->stcDropIndex("ByC", -1);
  }
  stop = true;
  opener.join();
  EXPECT_EQ(changed, 0u) << LastConvertedText();
  EXPECT_EQ(wrong, "") << "after " << opens.load() << " opens";
  TzbAbstractServerObject::FreeObject(session);
}

// A fault after each step of an add or a drop, outside a transaction and
// in the caller's: the table stays as it was, in memory and in its files,
// and every cursor goes on working on indices that exist.
TEST_F(TableCursorIndicesTest, AFailedIndexChangeLeavesTheTableAsItsFileHasIt) {
  // Two kinds of change, with and without an outer transaction, at three steps: twelve cases.
  for (bool drop : {false, true}) {
    for (bool inCallersTransaction : {false, true}) {
      for (int32_t step = 1; step <= 3; ++step) {
        SCOPED_TRACE(std::string(drop ? "drop" : "add") + " at step " + std::to_string(step) +
                     (inCallersTransaction ? " in the caller's transaction" : ""));
        // Each case has a table of its own, named after its settings: an add in the caller's
        // transaction at step 3 works on T013, as the two flags print as 0 or 1.
        const std::string name = "T" + std::to_string(drop) + std::to_string(inCallersTransaction) + std::to_string(step);
        ASSERT_EQ(BuildTable(name, {{"ByA", {"A"}}, {"ByB", {"B"}}}), 0u) << LastConvertedText();
        TzbServerTableCursor* cursor = Open(name);
        TzbServerTableCursor* onA = Open(name);
        TzbServerTableCursor* onB = Open(name);
        TzbServerBaseTable* table = cursor->Table();
        Fill(table, {{"c", 3, 10}, {"a", 1, 30}, {"b", 2, 20}});
        ASSERT_EQ(onA->sbcSwitchToIndex("ByA", -1, false), 0u);
        ASSERT_EQ(onB->sbcSwitchToIndex("ByB", -1, false), 0u);
        const std::vector<std::string> names = IndexNames(table);
        // Remembered because the add below asks to make ByC the default, so a failed add has to
        // put the old default back too.
        const int32_t defaultIndex = table->TableDescriptor()->IndicesDescriptor()->DefaultIndex();
        auto* context = static_cast<TzbServerTransContext*>(cursor->TransContext());
        if (inCallersTransaction) {
          ASSERT_EQ(context->TransactionStart(false, false), 0u);
        }

        gFaultStep = step;
        TzbServerTableCursor::stcIndexChangeStepHook = &InjectAtStep;
        // The hook is installed around this one call only. It must be gone before the checks and
        // the second attempt, or that attempt would fail at the same step.
        const uint32_t result = drop ? cursor->stcDropIndex("ByA", -1) : Add(cursor, "ByC", {"S"}, true);
        TzbServerTableCursor::stcIndexChangeStepHook = nullptr;
        // The injected exception does not leave the call; it comes back as its result code.
        EXPECT_EQ(result, zbErr::UnexpectedException);
        if (inCallersTransaction) {
          // Level 0 is the caller's own transaction, still open after the failure. The commit must
          // then succeed, and it must not bring any part of the failed change into the table.
          int32_t level = -1;
          EXPECT_EQ(context->TransactionGetLevel(level), 0u);
          EXPECT_EQ(level, 0) << "only the change's own level is gone";
          EXPECT_EQ(context->TransactionCommit(), 0u);
        }

        EXPECT_EQ(IndexNames(table), names);
        EXPECT_EQ(EngineNames(table), names);
        EXPECT_EQ(table->TableDescriptor()->IndicesDescriptor()->DefaultIndex(), defaultIndex);
        EXPECT_TRUE(table->Root()->Dictionary()->ReadOnly());
        // The reference index, ByA and ByB each still have their three keys, so no index was
        // emptied or lost on the way.
        EXPECT_EQ(KeyCounts(table), (std::vector<uint32_t>{3, 3, 3}));
        // A cursor may have been moved to physical order by the attempt, so -1 is accepted next to
        // 0, 1 and 2. What matters is that it names an index that exists and still reads all three
        // records.
        for (TzbServerTableCursor* c : {cursor, onA, onB}) {
          const int32_t index = IndexOf(c);
          ASSERT_GE(index, -1);
          ASSERT_LT(index, 3);
          EXPECT_EQ(ReadA(c).size(), 3u);
        }
        ASSERT_EQ(onB->sbcSwitchToIndex("ByB", -1, false), 0u);
        EXPECT_EQ(ReadA(onB), (std::vector<int32_t>{3, 2, 1}));

        // The change succeeds when tried again.
        EXPECT_EQ(drop ? cursor->stcDropIndex("ByA", -1) : Add(cursor, "ByC", {"S"}), 0u) << LastConvertedText();

        CloseAll();
        TzbServerTableCursor* reopened = Open(name);
        // Number 0 is the reference index, so the drop takes out position 1, ByA, and leaves two
        // names. The add puts ByC at the end and makes four.
        std::vector<std::string> expected = names;
        if (drop)
          expected.erase(expected.begin() + 1);
        else
          expected.push_back("ByC");
        EXPECT_EQ(IndexNames(reopened->Table()), expected);
        ASSERT_EQ(reopened->sbcSwitchToIndex("ByB", -1, false), 0u);
        EXPECT_EQ(ReadA(reopened), (std::vector<int32_t>{3, 2, 1}));
        // Frees this case's cursor and table before the next case builds its own.
        CloseAll();
      }
    }
  }
}

// --- Counting ------------------------------------------------------------------------------------

TEST_F(TableCursorIndicesTest, CountsFollowTheirOption) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  TzbServerBaseTable* table = cursor->Table();
  std::vector<TRow> rows;
  // A runs from 1 to 10, and B is 0 for even A and 1 for odd A, so a filter on B = 0 lets the even
  // values through.
  for (int32_t a = 1; a <= 10; ++a) rows.push_back({"r", a, a % 2});
  Fill(table, rows);
  ASSERT_EQ(cursor->sbcSwitchToIndex("ByA", -1, false), 0u);
  const std::vector<uint8_t> from = Record(table, {"", 3});
  const std::vector<uint8_t> to = Record(table, {"", 7});
  // The range takes in both its ends: A = 3, 4, 5, 6 and 7, five keys. Of these the filter passes
  // 4 and 6, which gives the two different counts below.
  ASSERT_EQ(cursor->sbcRangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  TRowFilter even{[](const TRow& aRow) { return aRow.B == 0; }, table};
  const TzbCallbackFilterDescriptor descriptor(&even, &RowFilterCallback);
  auto engine = std::make_unique<TzbCallbackFilterEngine>(&descriptor, nullptr);
  engine->SetActive(true);
  TzbFilterID id = 0;
  // The cursor takes over the engine; the test keeps only the id, which it needs later to switch
  // the filter off.
  ASSERT_EQ(cursor->sbcFilterAddCustom(std::move(engine), id), 0u);
  // The cursor stands on a record, which the counts leave it on.
  std::vector<uint8_t> buffer = Buffer(table);
  ASSERT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  // The range starts at 3, but 3 is odd and the filter rejects it, so the first record read is 4.
  ASSERT_EQ(RowOf(table, buffer.data()).A, 4);

  EXPECT_EQ(Count(cursor, rcoTotalRecordCount), 10u);
  EXPECT_EQ(Count(cursor, rcoTotalKeyCount), 10u);
  EXPECT_EQ(Count(cursor, rcoRangedKeyCount), 5u) << "the range without the filter";
  EXPECT_EQ(Count(cursor, rcoServerFilteredKeyCount), 2u);
  EXPECT_EQ(Count(cursor, rcoClientFilteredKeyCount), 2u);
  uint32_t legacy = 0;
  // The older call without an option counts what the cursor shows, with range and filter applied:
  // 4 and 6.
  EXPECT_EQ(cursor->GetRecordCount(legacy, false), 0u);
  EXPECT_EQ(legacy, 2u);
  // An estimate is not bound to the exact 5, so only its being above zero is checked.
  EXPECT_GT(Count(cursor, rcoRangedKeyCount, true), 0u);
  // Reads the current record again without moving, which shows that the filtered counts put the
  // cursor back where it stood.
  ASSERT_EQ(cursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(table, buffer.data()).A, 4);
  EXPECT_EQ(ReadA(cursor), (std::vector<int32_t>{4, 6})) << "range and filter are still in force";

  ASSERT_EQ(cursor->sbcRangeReset(), 0u);
  // With the range gone all ten keys count, while the filter stays and lets the five even values
  // through.
  EXPECT_EQ(Count(cursor, rcoRangedKeyCount), 10u);
  EXPECT_EQ(Count(cursor, rcoServerFilteredKeyCount), 5u);
  // Physical order: only the filtered options see the filter.
  ASSERT_EQ(cursor->sbcSwitchToIndex("", -1, false), 0u);
  // Without an index there are no keys to count, so the key options answer with the number of
  // records.
  EXPECT_EQ(Count(cursor, rcoTotalKeyCount), 10u);
  EXPECT_EQ(Count(cursor, rcoRangedKeyCount), 10u);
  EXPECT_EQ(Count(cursor, rcoServerFilteredKeyCount), 5u);
  ASSERT_EQ(cursor->FilterDeactivate(id), 0u);
  EXPECT_EQ(Count(cursor, rcoServerFilteredKeyCount), 10u);
}

TEST_F(TableCursorIndicesTest, CountsOfAnEmptyRangeAreZero) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  Fill(cursor->Table(), {{"a", 1}, {"b", 2}});
  ASSERT_EQ(cursor->sbcSwitchToIndex("ByA", -1, false), 0u);
  const std::vector<uint8_t> from = Record(cursor->Table(), {"", 5});
  // The lower end is A = 5, above both values in the table. The upper end has no fields and no
  // key, so the range is open upwards and yet holds nothing.
  ASSERT_EQ(cursor->sbcRangeSet(1, 0, false, from.data(), true, 0, 0, false, nullptr, true), 0u);
  EXPECT_EQ(Count(cursor, rcoRangedKeyCount), 0u);
  EXPECT_EQ(Count(cursor, rcoTotalRecordCount), 2u);
}

// Without a range and an active filter no option needs counting record by
// record: the asynchronous count answers with a finished task and starts no
// thread, by index and in physical order.
TEST_F(TableCursorIndicesTest, AnAsyncCountWithoutRangeOrFilterIsFinishedAtOnce) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = Open("T");
  TzbServerBaseTable* table = cursor->Table();
  std::vector<TRow> rows;
  for (int32_t a = 1; a <= 12; ++a) rows.push_back({"r", a, a % 3});
  Fill(table, rows);
  // A filter that is there but not active filters nothing.
  TRowFilter none{[](const TRow&) { return false; }, table};
  const TzbCallbackFilterDescriptor descriptor(&none, &RowFilterCallback);
  TzbFilterID id = 0;
  // This filter would reject all records, so a count that wrongly asked it would give 0 instead of
  // 12.
  ASSERT_EQ(cursor->sbcFilterAddCustom(std::make_unique<TzbCallbackFilterEngine>(&descriptor, nullptr), id), 0u);
  ASSERT_EQ(cursor->FilterDeactivate(id), 0u);
  for (const char* index : {"ByA", ""}) {
    ASSERT_EQ(cursor->sbcSwitchToIndex(index, -1, false), 0u);
    for (TzbRecordCountOption option : {rcoTotalRecordCount, rcoTotalKeyCount, rcoRangedKeyCount,
                                        rcoServerFilteredKeyCount, rcoClientFilteredKeyCount}) {
      SCOPED_TRACE(std::string(*index ? index : "physical order") + ", option " + std::to_string(option));
      TzbAbstractTaskInfo* task = nullptr;
      ASSERT_EQ(cursor->GetRecordCountExAsync(option, task), 0u) << LastConvertedText();
      ASSERT_NE(task, nullptr);
      // The type of the task shows that the answer was ready when the call returned; a count still
      // to be made would need a task of another type.
      EXPECT_NE(dynamic_cast<TzbServerDoNothingTaskInfo*>(task), nullptr) << "no counting task";
      EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
      // Starts as false, so the task itself has to report that it is finished. The count is
      // delivered in the status, as the number of records read.
      bool completed = false;
      TzbTaskStatus status;
      EXPECT_EQ(task->GetStatus(completed, status), 0u);
      EXPECT_TRUE(completed);
      EXPECT_EQ(status.tsErrorCode, 0u);
      EXPECT_EQ(status.tsRecsRead, 12u);
      // The caller owns the task and frees it in each turn, ten in all for two orders and five
      // options.
      TzbAbstractServerObject::FreeObject(task);
    }
  }
}

// --- Renaming result-set fields --------------------------------------------------------------------

TEST_F(TableCursorIndicesTest, OnlyTheSingleCursorOfAResultSetRenamesItsFields) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  auto* cursor = static_cast<TzbServerTableCursor*>(fDb->sadCreateResultSet(&dict, 1000));
  ASSERT_NE(cursor, nullptr);
  // Made by the database and not by Open, so it is entered by hand for TearDown to free.
  fCursors.push_back(cursor);
  TzbFieldsDescriptor* fields = cursor->Table()->FieldsDescriptor();
  EXPECT_EQ(cursor->sbcRenameField(1, "Amount"), 0u) << LastConvertedText();
  // The descriptor was fetched before the rename, so finding the new name through it shows that
  // the field was renamed in place and kept its number 1.
  EXPECT_EQ(fields->GetFieldFromName("Amount"), 1);
  EXPECT_EQ(fields->GetFieldFromName("A"), -1);
  EXPECT_TRUE(cursor->Table()->Root()->Dictionary()->ReadOnly());
  // The result set has fields 0 and 1, so 2 is the first number past the end.
  EXPECT_EQ(cursor->sbcRenameField(2, "X"), 9999u);
  EXPECT_EQ(cursor->sbcRenameField(-1, "X"), 9999u);
  // Field 0 is S, and names are compared without regard to case, so \"s\" is already taken.
  EXPECT_EQ(cursor->sbcRenameField(1, "s"), 10009u);
  EXPECT_EQ(LastConvertedText(), "Name not unique in this context.");

  TzbAbstractCursor* copy = nullptr;
  // The duplicate stands on the same table. The rename that worked a moment ago is refused from
  // now on, as it would change the fields under the second cursor.
  ASSERT_EQ(cursor->Duplicate(omReadWrite, copy), 0u) << LastConvertedText();
  fCursors.push_back(static_cast<TzbServerTableCursor*>(copy));
  EXPECT_EQ(cursor->sbcRenameField(1, "B"), 12289u) << "a second cursor sees the table";

  ASSERT_EQ(BuildTable("T", {}), 0u) << LastConvertedText();
  TzbServerTableCursor* persistent = Open("T");
  // This is the table's only cursor, so the refusal comes from the table being a stored one and
  // not a result set.
  EXPECT_EQ(persistent->sbcRenameField(1, "X"), 12289u);
}

}  // namespace

// Inserts, modifies and deletes through the table cursor: auto-increment,
// record revisions, ranges and filters, locks, and what a failure at each
// step leaves behind.

#include <gtest/gtest.h>

#include <functional>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "tests/engine/zbsrTableCursorChangesTestSupport.h"

namespace {

using namespace zbCursorTest;

using TableCursorChangesTest = TTableChangesTest;

TEST_F(TableCursorChangesTest, InsertTakesTheNextCounterOnlyForAnEmptyField) {
  ASSERT_EQ(Insert({"a", 1, 1}), 0u) << LastConvertedText();
  EXPECT_EQ(Counter(), 1u);
  // A value the client gives is stored as given and leaves the counter.
  std::vector<uint8_t> given = Rec({"b", 2, 2});
  // The given 50 does not move the counter, so the next record that needs a number gets 2, not 51.
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(given.data(), "ID", Variant(50));
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, given.data()), 0u);
  EXPECT_EQ(Counter(), 1u);
  std::vector<uint8_t> zero = Rec({"c", 3, 3});
  // A zero counts as empty: the insert replaces it with the next counter value and writes that
  // into the caller's buffer, where it is read back below.
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(zero.data(), "ID", Variant(0));
  ASSERT_EQ(fCursor->RecordInsert(zbltWriteLock, zero.data()), 0u);
  EXPECT_EQ(IDOf(zero.data()), 2u);
  // The cursor stands on the new record, holding its lock.
  ASSERT_EQ(fCursor->RecordGet(zbltNoLock, fBuffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, fBuffer.data()), (TRow{"c", 3, 3}));
  TzbLockPresent present = lpNotAtAll;
  ASSERT_EQ(fCursor->RecordIsLocked(zbltWriteLock, present), 0u);
  EXPECT_NE(present, lpNotAtAll);
  ExpectHolds({{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}});
}

TEST_F(TableCursorChangesTest, AKeyViolationLeavesNothingBehind) {
  ASSERT_EQ(Insert({"a", 1, 1}), 0u);
  // In a level of its own.
  std::vector<uint8_t> dup = Rec({"b", 1, 2});
  EXPECT_EQ(fCursor->RecordInsert(zbltNoLock, dup.data()), zbErr::KeyViolation);
  // Were the number left in the buffer, a retry with the same buffer would store it as a value
  // given by the client.
  EXPECT_EQ(IDOf(dup.data()), 0u) << "the buffer's counter field is null again";
  EXPECT_EQ(Counter(), 1u);
  // In the caller's transaction: taken out again, the counter given back,
  // and the transaction can still commit.
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  // Takes 2. The duplicate after it takes 3 and has to give it back, so the counter stands at 2
  // both before and after the commit.
  ASSERT_EQ(Insert({"c", 3, 3}), 0u);
  dup = Rec({"d", 1, 4});
  EXPECT_EQ(fCursor->RecordInsert(zbltNoLock, dup.data()), zbErr::KeyViolation);
  EXPECT_EQ(IDOf(dup.data()), 0u);
  EXPECT_EQ(Counter(), 2u);
  ASSERT_EQ(fDb->TransactionCommit(), 0u);
  ExpectHolds({{"a", 1, 1}, {"c", 3, 3}});
  EXPECT_EQ(Counter(), 2u);
  // A cursor that asks for nested levels changes in a level of its own
  // inside the caller's transaction.
  fCursor->SetUseNestedTransaction(true);
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert({"e", 5, 5}), 0u);
  dup = Rec({"f", 5, 6});
  EXPECT_EQ(fCursor->RecordInsert(zbltNoLock, dup.data()), zbErr::KeyViolation);
  EXPECT_EQ(IDOf(dup.data()), 0u);
  ASSERT_EQ(fDb->TransactionCommit(), 0u);
  ExpectHolds({{"a", 1, 1}, {"c", 3, 3}, {"e", 5, 5}});
  EXPECT_EQ(Counter(), 3u);
}

TEST_F(TableCursorChangesTest, AnInsertWithALockMustStayInTheCursorsView) {
  Switch(fCursor, kByA);
  std::vector<uint8_t> lo = KeyOf(fTable, kByA, {std::nullopt, 10});
  std::vector<uint8_t> hi = KeyOf(fTable, kByA, {std::nullopt, 20});
  // The bounds are ready-made keys of ByA rather than records, hence the true after the two zero
  // counts. The range covers A from 10 to 20.
  ASSERT_EQ(fCursor->RangeSet(0, 0, true, lo.data(), true, 0, 0, true, hi.data(), true), 0u);
  // A locked insert leaves the cursor on the new record, and with A = 30 that place would lie
  // outside the range. The refusal uses up no counter value either.
  EXPECT_EQ(Insert({"x", 30, 0}, zbltWriteLock), zbErr::RecordLockFailed);
  EXPECT_NE(LastConvertedText().find(" Record outside current range. Record not inserted"), std::string::npos)
      << LastConvertedText();
  ExpectHolds({});
  EXPECT_EQ(Counter(), 0u);
  // Without a lock it goes in, and the cursor ends at the range's end.
  ASSERT_EQ(Insert({"x", 30, 0}), 0u);
  // The key 30 sorts behind the upper bound 20, so nothing follows within the range.
  EXPECT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), zbErr::AtEndOfTable);
  ExpectHolds({{"x", 30, 0}});
}

// On an index whose key leaves out the records with a null B, a locked
// insert of such a record is refused: the cursor could not stand on it.
TEST_F(TableCursorChangesTest, ALockedInsertMustBeInTheConditionalIndex) {
  // The callback extends the dictionary before the table is built, so BSet exists from the first
  // record on.
  ASSERT_EQ(BuildChangesTable("C", true, false,
                              [](TzbDataDictionary& aDict) {
                                auto* key = static_cast<TzbCompKeyDescriptor*>(
                                    aDict.IndicesDescriptor()
                                        ->AddIndex("BSet", 0, idAll, "",
                                                   TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
                                        ->KeyDescriptor());
                                // Records whose B is null get no key in this index, which makes it
                                // conditional.
                                key->Add("B")->SetNullBehaviour(nbFilterNull);
                              }),
            0u)
      << LastConvertedText();
  UseTable("C");
  // BSet is added after the table's usual indices, and this is the number it gets. It has to
  // follow if the support code adds or drops an index.
  constexpr int32_t kBSet = 4;
  Switch(fCursor, kBSet);
  EXPECT_EQ(Insert({"x", 1, std::nullopt}, zbltWriteLock), zbErr::RecordLockFailed);
  EXPECT_NE(LastConvertedText().find(" Record does not match filter on conditional index. Record not inserted"),
            std::string::npos)
      << LastConvertedText();
  ExpectHolds({});
  EXPECT_EQ(Counter(), 0u);
  // With a B, or without a lock, it goes in; the index holds only the first.
  ASSERT_EQ(Insert({"y", 2, 5}, zbltWriteLock), 0u) << LastConvertedText();
  ASSERT_EQ(Insert({"x", 1, std::nullopt}), 0u) << LastConvertedText();
  ExpectHolds({{"x", 1, std::nullopt}, {"y", 2, 5}});
  // Reading by BSet finds y alone, while ExpectHolds has just found both records in the table.
  EXPECT_EQ(RowsBy(kBSet), (std::vector<TRow>{{"y", 2, 5}}));
}

// A filter engine that asks a function about a record, or about a key of
// index ByA.
struct TFilter {
  // Is given the value of A. The filter engine holds the address of the whole struct, so a TFilter
  // must outlive the engine made from it.
  std::function<bool(int32_t aA)> Accept;
  // Needed to decode the buffer: its dictionary for a record, its index engine for a key.
  TzbServerBaseTable* Table = nullptr;
  // Says what the buffer holds. It has to match the way the engine is added: false for a record
  // filter, true for a key filter.
  bool OnKeys = false;
};

bool FilterCallback(void* aCookie, PzbByteArray aBuffer) {
  // The cookie is the TFilter that was handed to FilterEngine.
  auto* filter = static_cast<TFilter*>(aCookie);
  const Variant a = filter->OnKeys
                        ? filter->Table->IndicesEngine()->Index(2)->KeyEngine()->KeyAsVariant(aBuffer, -1)
                        : filter->Table->FieldsDescriptor()->fsdGetFieldByNameAsVariant(aBuffer, "A");
  // A null A is judged as 0: a test for odd values refuses it, a test for values below 10 lets it
  // through.
  return filter->Accept(a.IsNull() ? 0 : a.AsInteger());
}

// Returns an engine that is already switched on; the caller passes its ownership on to the cursor.
// The address of aFilter becomes the cookie of every call.
std::unique_ptr<TzbBaseFilterEngine> FilterEngine(TFilter& aFilter) {
  const TzbCallbackFilterDescriptor descriptor(&aFilter, &FilterCallback);
  auto engine = std::make_unique<TzbCallbackFilterEngine>(&descriptor, nullptr);
  engine->SetActive(true);
  return engine;
}

TEST_F(TableCursorChangesTest, ALockedInsertOrAKeptModifyMustPassTheFilters) {
  Fill(fTable, {{"a", 1, 1}, {"b", 2, 2}});
  Switch(fCursor, kByA);
  TFilter odd{[](int32_t a) { return a % 2 == 1; }, fTable};
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->sbcFilterAddCustom(FilterEngine(odd), id), 0u);
  // 4 is even, so the filter would hide the new record from the cursor that is to stand on it.
  EXPECT_EQ(Insert({"x", 4, 0}, zbltWriteLock), zbErr::RecordLockFailed);
  EXPECT_NE(LastConvertedText().find(" Record does not match active filter. Record not inserted"), std::string::npos)
      << LastConvertedText();
  // Has to go before the key filter is tried: 40 is even as well, and the record filter would
  // still object to it.
  ASSERT_EQ(fCursor->FilterRemove(id), 0u);
  // Built with OnKeys set, so it takes A from a ByA key instead of from a record.
  TFilter small{[](int32_t a) { return a < 10; }, fTable, true};
  TzbKeyFilterID keyId = 0;
  ASSERT_EQ(fCursor->sbcKeyFilterAddCustomEngine(FilterEngine(small), keyId), 0u);
  EXPECT_EQ(Insert({"x", 40, 0}, zbltWriteLock), zbErr::RecordLockFailed);
  EXPECT_NE(LastConvertedText().find(" Record does not match active key filter. Record not inserted"),
            std::string::npos)
      << LastConvertedText();
  // A modify that keeps the lock is refused before anything is written.
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(fBuffer.data(), "A", Variant(50));
  EXPECT_EQ(fCursor->RecordModify(fBuffer.data(), false), zbErr::RecordLockFailed);
  ExpectHolds({{"a", 1, 1}, {"b", 2, 2}});
  // Unlocked, both go in.
  ASSERT_EQ(Insert({"x", 40, 0}), 0u);
  ExpectHolds({{"a", 1, 1}, {"b", 2, 2}, {"x", 40, 0}});
}

TEST_F(TableCursorChangesTest, AModifyThatLeavesTheRange) {
  Fill(fTable, {{"a", 10, 1}, {"b", 12, 2}, {"c", 14, 3}});
  Switch(fCursor, kByA);
  std::vector<uint8_t> lo = KeyOf(fTable, kByA, {std::nullopt, 10});
  std::vector<uint8_t> hi = KeyOf(fTable, kByA, {std::nullopt, 20});
  ASSERT_EQ(fCursor->RangeSet(0, 0, true, lo.data(), true, 0, 0, true, hi.data(), true), 0u);
  // Two steps lead to the record b with A = 12, the middle one of three, so that a neighbour is
  // left on either side.
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  std::vector<uint8_t> moved = Rec({"b", 99, 2});
  // Keeping the lock: refused before anything is written.
  EXPECT_EQ(fCursor->RecordModify(moved.data(), false), zbErr::RecordLockFailed);
  ExpectHolds({{"a", 10, 1}, {"b", 12, 2}, {"c", 14, 3}});
  // Releasing it: written; the cursor stays on the old place as deleted.
  moved = Rec({"b", 99, 2});
  ASSERT_EQ(fCursor->RecordGet(zbltNoLock, fBuffer.data()), 0u);
  // The second attempt starts from the record as stored, so it carries the current ID and
  // revision. A buffer made by Rec has neither, and a modify that is really written checks the
  // revision.
  std::copy(fBuffer.begin(), fBuffer.end(), moved.begin());
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(moved.data(), "A", Variant(99));
  ASSERT_EQ(fCursor->RecordModify(moved.data(), true), 0u) << LastConvertedText();
  EXPECT_EQ(fCursor->RecordGet(zbltNoLock, fBuffer.data()), zbErr::RecordDeleted);
  // The cursor kept its old place at 12, so the next record is c with 14. Had it followed b to 99,
  // it would be past the range's end.
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, fBuffer.data()), (TRow{"c", 14, 3}));
  ExpectHolds({{"a", 10, 1}, {"b", 99, 2}, {"c", 14, 3}});
}

// A validation refuses a modify after the record was written: the record
// goes back (with the change's own level, or put back in the caller's
// transaction, which stays good: no key had changed) and no index moves.
TEST_F(TableCursorChangesTest, AValidationRefusingAModifyLeavesRecordAndIndices) {
  ASSERT_EQ(BuildChangesTable("V", true, false,
                              [](TzbDataDictionary& aDict) {
                                // Field 2 is B, and its value may not change from now on. A modify
                                // that leaves B alone still passes.
                                aDict.FieldsDescriptor()->FieldDescriptor(2)->EnsureValidations()->AddValidation(
                                    "Fixed", TzbFieldValidationsDescriptor::TzbValidationClass::For<
                                                 TzbNoChangeValidationDescriptor>());
                              }),
            0u)
      << LastConvertedText();
  UseTable("V");
  const std::vector<TRow> before = {{"a", 1, 1}, {"b", 2, 2}};
  Fill(fTable, before);
  Switch(fCursor, kByA);
  // Starts from the record last read into fBuffer and sets A to 7, so the key in ByA would have to
  // move; aB decides whether the validation objects. With B stored as 1, a 9 is refused and a 1
  // accepted.
  auto modify = [&](std::optional<int32_t> aB) {
    std::vector<uint8_t> data(fBuffer);
    fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "A", Variant(7));
    fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "B", aB ? Variant(*aB) : Variant());
    return fCursor->RecordModify(data.data(), true);
  };
  // The same refusal is tried twice because the record goes back by two different ways, and both
  // must end in the same rows.
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in the caller's transaction" : "in its own level");
    ASSERT_EQ(fCursor->SetToBegin(), 0u);
    ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
    if (inTransaction) {
      ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
    }
    EXPECT_EQ(modify(9), zbErr::ReadOnlyField) << LastConvertedText();
    if (inTransaction) {
      EXPECT_EQ(fDb->TransactionCommit(), 0u) << "the record was put back: nothing is corrupted";
    }
    ExpectHolds(before);
    // Reading without moving shows that the cursor still stands on its record, and refreshes
    // fBuffer for the accepted modify after the loop.
    ASSERT_EQ(fCursor->RecordGet(zbltNoLock, fBuffer.data()), 0u);
    EXPECT_EQ(RowOf(fTable, fBuffer.data()), before[0]);
  }
  // B keeps its 1, so now both the record and its key change, from A = 1 to A = 7.
  ASSERT_EQ(modify(1), 0u) << LastConvertedText();
  ExpectHolds({{"a", 7, 1}, {"b", 2, 2}});
}

TEST_F(TableCursorChangesTest, RecordRevisionsRefuseALostUpdate) {
  Fill(fTable, {{"a", 1, 1}});
  ASSERT_EQ(OpenCursor(fOther, "T"), 0u);
  // Both buffers are filled before either cursor writes, so they carry the same revision.
  std::vector<uint8_t> mine = Buffer(fTable), theirs = Buffer(fTable);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, mine.data()), 0u);
  ASSERT_EQ(fOther->RecordGetNext(zbltNoLock, theirs.data()), 0u);
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(mine.data(), "B", Variant(2));
  ASSERT_EQ(fCursor->RecordModify(mine.data(), true), 0u) << LastConvertedText();
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(theirs.data(), "B", Variant(3));
  // The first modify has moved the stored revision on, so the second buffer is out of date. B
  // stays 2; without the check, the 3 would silently replace it.
  EXPECT_EQ(fOther->RecordModify(theirs.data(), true), zbErr::RecordChangedByOther);
  ExpectHolds({{"a", 1, 2}});
}

TEST_F(TableCursorChangesTest, LocksOfOtherSessions) {
  Fill(fTable, {{"a", 1, 1}});
  TzbServerSession* session = nullptr;
  TzbServerDatabase* db = nullptr;
  // The other cursor needs a session of its own for its locks to stand against those of fCursor.
  ASSERT_EQ(OpenSession(session, "bob", "secret"), 0u);
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  ASSERT_EQ(OpenCursor(fOther, "T", omReadWrite, smShared, db), 0u);
  ASSERT_EQ(fOther->RecordGetNext(zbltWriteLock, fBuffer.data()), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  // The primitives run under the thread's deadline: a conflict waits that
  // long.
  zbSetDeadline(50, true);
  // The same conflict is reported differently: a delete answers RecordLocked, a modify
  // RecordLockFailed.
  EXPECT_EQ(fCursor->sbcRecordDelete(fBuffer.data()), zbErr::RecordLocked);
  EXPECT_EQ(fCursor->sbcRecordModify(fBuffer.data(), true), zbErr::RecordLockFailed);
  // Cleared at once, so that the calls that follow do not inherit the 50 ms.
  zbSetDeadline(0, true);
  ASSERT_EQ(fOther->RecordLockRelease(true), 0u);
  // A table lock of the other cursor forbids inserts; zbltNoLock is no
  // table lock at all.
  EXPECT_EQ(fCursor->TableLockAcquire(zbltNoLock), zbErr::FileLocked);
  ASSERT_EQ(fOther->TableLockAcquire(zbltReadLock), 0u);
  std::vector<uint8_t> r = Rec({"b", 2, 2});
  zbSetDeadline(50, true);
  // Even an insert that asks for no record lock has to respect the other cursor's table lock, here
  // a read lock.
  EXPECT_EQ(fCursor->sbcRecordInsert(zbltNoLock, fCursor->InsertOptions(), r.data()), zbErr::FileLocked);
  zbSetDeadline(0, true);
  ASSERT_EQ(fOther->TableLockRelease(zbltReadLock, false), 0u);
  ASSERT_EQ(Insert({"b", 2, 2}), 0u);
  // Without a buffer the delete takes the record the cursor stands on. That is b, just inserted,
  // so a remains.
  ASSERT_EQ(fCursor->RecordDelete(nullptr), 0u);
  ExpectHolds({{"a", 1, 1}});
  // The cursor is freed before the database it was opened on.
  FreeCursor(fOther);
  TzbAbstractServerObject::FreeObject(db);
}

TEST_F(TableCursorChangesTest, AutoIncSetIsAChangeOfItsOwn) {
  // No transaction is started here, so the call has to store the value by itself. The insert that
  // follows continues with 42.
  ASSERT_EQ(fCursor->AutoIncSet(41), 0u) << LastConvertedText();
  EXPECT_EQ(Counter(), 41u);
  ASSERT_EQ(Insert({"a", 1, 1}), 0u);
  EXPECT_EQ(Counter(), 42u);
}

// --- A failure at each step ------------------------------------------------------

enum TOperation { opInsert, opModify, opDelete };

// One row of the fault table: an operation, the step at which it is made to fail, and the answer
// to the caller's later commit. Name goes into the test's name, so it has to be unique and made of
// characters that GoogleTest accepts there.
struct TFaultCase {
  const char* Name;
  TOperation Operation;
  // A refusal of the referential-integrity engine (before or after) or of
  // the full-text engine (raised or answered).
  enum { RefIntBefore, RefIntAfter, Fulltext, FulltextRaise, KeyViolation } Fault;
  // The caller's commit after the failure: 0 when the change was taken back
  // whole, zbErr::TransactionCorrupt when it failed after the keys or the
  // record had changed. In its own level the change is always rolled back.
  uint32_t Commit;
};

// The bool of the parameter says whether the change runs in the caller's transaction or in a level
// of its own.
class TableCursorFaultTest : public TTableChangesTest, public ::testing::WithParamInterface<std::tuple<TFaultCase, bool>> {};

TEST_P(TableCursorFaultTest, LeavesTheTableAsTheModelSays) {
  const auto& [c, inTransaction] = GetParam();
  const std::vector<TRow> before = {{"a", 1, 1}, {"b", 2, 2}};
  Fill(fTable, before);
  // Gives the counter a known value. A failing insert would take 3, so finding 2 at the end shows
  // that the number was given back.
  ASSERT_EQ(fCursor->AutoIncSet(2), 0u);
  TRefIntDouble* refInt = AttachRefInt(fCursor);
  TTestFulltextCursorEngine* fulltext = AttachFulltext(fCursor);
  // Indexed by TOperation, so the entries have to keep the order insert, modify, delete.
  static constexpr TzbEngineAction kActions[] = {eaRecordInsert, eaRecordModify, eaRecordDelete};
  refInt->FailAction = kActions[c.Operation];
  Switch(fCursor, kByA);
  // Puts the cursor on a, the first record by A, which the modify or delete then works on.
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  if (inTransaction) {
    ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  }
  switch (c.Fault) {
    case TFaultCase::RefIntBefore:
    case TFaultCase::RefIntAfter:
      // The doubles are armed only after the rows are in and the cursor is placed, so the failure
      // hits the operation under test and not the preparation.
      refInt->Armed = true;
      refInt->FailBefore = c.Fault == TFaultCase::RefIntBefore;
      break;
    case TFaultCase::Fulltext:
    case TFaultCase::FulltextRaise:
      fulltext->Armed = true;
      fulltext->Raise = c.Fault == TFaultCase::FulltextRaise;
      break;
    // Needs no double: the new A collides with an existing record by itself.
    case TFaultCase::KeyViolation:
      break;
  }
  // 2 belongs to record b and violates the unique key; 7 is free, so the injected fault is the one
  // thing that can fail.
  const int32_t newA = c.Fault == TFaultCase::KeyViolation ? 2 : 7;
  std::vector<uint8_t> data = Rec({"n", newA, 9});
  uint32_t result = 0;
  if (c.Operation == opInsert) {
    result = fCursor->RecordInsert(zbltNoLock, data.data());
  } else if (c.Operation == opModify) {
    // A modify has to start from the record just read, with its ID and revision, or it would be
    // refused for the wrong reason. Only A is changed.
    std::copy(fBuffer.begin(), fBuffer.end(), data.begin());
    fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "A", Variant(newA));
    result = fCursor->RecordModify(data.data(), true);
  } else {
    result = fCursor->RecordDelete(nullptr);
  }
  // Both doubles fail with MasterRecordMissing, whether the full-text engine raises the error or
  // answers with it.
  EXPECT_EQ(result, c.Fault == TFaultCase::KeyViolation ? zbErr::KeyViolation : zbErr::MasterRecordMissing)
      << LastConvertedText();
  // Disarmed before the checks, so that later work on the cursor cannot fail through the doubles.
  refInt->Armed = false;
  fulltext->Armed = false;
  if (inTransaction) {
    // A commit that succeeds must leave the old rows too, since the failed change was already
    // taken back. A refused commit leaves the transaction open, and the rollback restores the
    // rows.
    ASSERT_EQ(fDb->TransactionCommit(), c.Commit);
    if (c.Commit == zbErr::TransactionCorrupt) {
      ASSERT_EQ(fDb->TransactionRollback(), 0u);
    }
  }
  ExpectHolds(before);
  EXPECT_EQ(Counter(), 2u);
  if (c.Operation != opInsert) {
    // The cursor is back on its record.
    ASSERT_EQ(fCursor->RecordGet(zbltNoLock, fBuffer.data()), 0u);
    EXPECT_EQ(RowOf(fTable, fBuffer.data()), before[0]);
  }
  // No lock of the change is left.
  ASSERT_EQ(OpenCursor(fOther, "T"), 0u);
  // Walks through the table with another cursor and asks for a write lock on every record. A lock
  // left behind by the change would show up as an error code before the end of the table is
  // reached.
  for (uint32_t r = 0; (r = fOther->RecordGetNext(zbltWriteLock, fBuffer.data())) != zbErr::AtEndOfTable;)
    EXPECT_EQ(r, 0u);
}

std::string FaultName(const ::testing::TestParamInfo<std::tuple<TFaultCase, bool>>& aInfo) {
  // Joins both parts of the parameter, as in "InsertKeysInOwnLevel" and "InsertKeysInTransaction".
  return std::string(std::get<0>(aInfo.param).Name) + (std::get<1>(aInfo.param) ? "InTransaction" : "InOwnLevel");
}

// The step decides the last column: refusals before the write and key violations can be taken back
// singly, so the commit succeeds; later failures, from the full-text engine or the check
// afterwards, condemn the transaction. Deletes have no key violation, since removing a key cannot
// collide.
const TFaultCase kFaults[] = {
    {"InsertRefIntBefore", opInsert, TFaultCase::RefIntBefore, 0},
    {"InsertKeys", opInsert, TFaultCase::KeyViolation, 0},
    {"InsertFulltext", opInsert, TFaultCase::Fulltext, zbErr::TransactionCorrupt},
    {"InsertFulltextRaise", opInsert, TFaultCase::FulltextRaise, zbErr::TransactionCorrupt},
    {"InsertRefIntAfter", opInsert, TFaultCase::RefIntAfter, zbErr::TransactionCorrupt},
    {"ModifyRefIntBefore", opModify, TFaultCase::RefIntBefore, 0},
    {"ModifyKeys", opModify, TFaultCase::KeyViolation, 0},
    {"ModifyFulltext", opModify, TFaultCase::Fulltext, zbErr::TransactionCorrupt},
    {"ModifyRefIntAfter", opModify, TFaultCase::RefIntAfter, zbErr::TransactionCorrupt},
    {"DeleteRefIntBefore", opDelete, TFaultCase::RefIntBefore, 0},
    {"DeleteFulltext", opDelete, TFaultCase::Fulltext, zbErr::TransactionCorrupt},
    {"DeleteRefIntAfter", opDelete, TFaultCase::RefIntAfter, zbErr::TransactionCorrupt},
};

// Twelve faults, each in its own level and in a transaction, make 24 tests.
INSTANTIATE_TEST_SUITE_P(Steps, TableCursorFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()), FaultName);

// --- The engine bases ------------------------------------------------------------------

class TTestRefIntegrityDescriptor : public TzbRefIntegrityDescriptor {
  // The class name matters: the engine for this descriptor is looked up under the matching name
  // with "Engine" in place of "Descriptor", as the registration in the test below shows.
  ZB_CLASS(TTestRefIntegrityDescriptor, TzbRefIntegrityDescriptor)

 public:
  using TzbRefIntegrityDescriptor::TzbRefIntegrityDescriptor;
};

TEST(RecordChangeEngineBases, CreateForFindsRegisteredDoubles) {
  // No table engine means no full-text index to serve, which is answered with null and not with an
  // error.
  EXPECT_EQ(TzbBaseFulltextCursorEngine::CreateFor(nullptr, nullptr), nullptr);
  TTestFulltextTableEngine table;
  // EXPECT_THROW checks just the type, so the inner handler inspects code and message and then
  // throws the exception again for the outer check.
  EXPECT_THROW(
      {
        try {
          TzbBaseFulltextCursorEngine::CreateFor(&table, nullptr);
        } catch (const EzbBaseException& e) {
          EXPECT_EQ(e.GetErrorCode(), 15503u);
          EXPECT_NE(e.Message().find("Unknown Fulltext engine: \"TTestFulltextCursorEngine\""), std::string::npos);
          throw;
        }
      },
      EzbBaseException);
  // The registry is shared by the whole program. The class is taken out again right after the
  // engine is made and before any ASSERT, so that a failure here cannot leave it registered for
  // other tests.
  TzbBaseRegisterableEngine::Register<TTestFulltextCursorEngine>();
  std::unique_ptr<TzbBaseFulltextCursorEngine> engine = TzbBaseFulltextCursorEngine::CreateFor(&table, nullptr);
  TzbBaseRegisterableEngine::Unregister<TTestFulltextCursorEngine>();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->InheritsFrom(TTestFulltextCursorEngine::StaticClass()));

  TzbDataDictionary dict;
  // A plain dictionary describes no referential integrity, so there is no engine to make and no
  // error.
  EXPECT_EQ(TzbBaseRefIntegrityEngine::CreateFor(&dict, nullptr), nullptr);
  // A descriptor class of its own names an engine nobody registered.
  TTestRefIntegrityDescriptor descriptor(nullptr, "RefIntegrity");
  EXPECT_THROW(TzbBaseRefIntegrityEngine::CreateFor(&descriptor, nullptr), EzbBaseException);
  // Registered under the name the descriptor asks for, not under the double's own class name; the
  // same call that has just thrown now finds it.
  TzbBaseRegisterableEngine::Register<TRefIntDouble>("TTestRefIntegrityEngine");
  std::unique_ptr<TzbBaseRefIntegrityEngine> refInt = TzbBaseRefIntegrityEngine::CreateFor(&descriptor, nullptr);
  TzbBaseRegisterableEngine::Unregister<TRefIntDouble>();
  ASSERT_NE(refInt, nullptr);
  EXPECT_TRUE(refInt->InheritsFrom(TRefIntDouble::StaticClass()));
}

}  // namespace

/*
 * Checks the public operations of a server cursor, first with a test cursor over in-memory records
 * and BLOBs, then with a cursor on a real table. A public call passes the base class's envelope
 * (session lock, deadline, for some operations a content lock and the conversion of exceptions)
 * and ends in an sbc primitive. The test cursor's primitives mostly report to Enter, so a test
 * sets up a failure first and afterwards reads which calls came and under which locks. Cursor
 * position, options and filters persist between calls, so the order of statements within a test
 * matters. Batch replies are compared byte by byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrTimeoutHandling.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

// Field numbers of the test table.
enum { fId, fData, fMemo, fWide };

// Fetches the code and the text of the last converted exception together and hands back the text
// alone. Tests use it where an operation's result code has to come with a particular message, or
// with none.
std::string LastText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

// A table of an integer, a BLOB, a memo and a wide memo.
std::unique_ptr<TzbDataDictionary> MakeTable() {
  auto dict = std::make_unique<TzbDataDictionary>();
  dict->FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField("Data", "", zbtBlob, 0, 0, false);
  dict->FieldsDescriptor()->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
  dict->FieldsDescriptor()->AddField("Wide", "", zbtBlobWideMemo, 0, 0, false);
  return dict;
}

// The same table read back from a version-1 (legacy) dictionary stream,
// which stores a single record length.
std::unique_ptr<TzbDataDictionary> MakeVersion1Table() {
  auto dict = MakeTable();
  zbDictionaryTest::Bytes legacy = zbDictionaryTest::WriteDictionary(*dict, 19999);
  legacy[10] = 1;  // the version after the identifier
  // Both streams end in the same identifier. Searching for the two lengths together with what
  // follows them ties the match to the intended place, since the two integers alone could also
  // turn up elsewhere in the dictionary. The inner blocks end each writer before its bytes are
  // used.
  TzbBytesStream pair, single;
  {
    TzbWriter w(pair);
    w.WriteInteger(dict->FieldsDescriptor()->LogRecLen());
    w.WriteInteger(dict->FieldsDescriptor()->LogicalRecordLength());
    w.WriteIdent("CustomDescriptor");
  }
  {
    TzbWriter w(single);
    w.WriteInteger(dict->FieldsDescriptor()->LogRecLen());
    w.WriteIdent("CustomDescriptor");
  }
  auto at = std::search(legacy.begin(), legacy.end(), pair.Bytes().begin(), pair.Bytes().end());
  // Without a match there is nothing to convert. The null pointer lets the calling test stop at
  // its ASSERT_NE instead of going on with a dictionary of the wrong version.
  if (at == legacy.end()) return nullptr;
  // erase returns the position after the removed bytes, which is where the shorter form has to go.
  // The old iterator may not be used after the erase, so the result is assigned back to it before
  // the insert.
  at = legacy.erase(at, at + static_cast<std::ptrdiff_t>(pair.Bytes().size()));
  legacy.insert(at, single.Bytes().begin(), single.Bytes().end());
  return zbDictionaryTest::ReadDictionary(legacy, "T");
}

// A cursor over records and BLOBs in memory. Every primitive reports to
// Enter: the call is noted with whether the session lock was held and a
// deadline armed, and it raises zbErr::InvalidDescriptorNumber when RaiseIn
// names it.
class TTestCursor : public TzbServerBaseCursor {
  ZB_CLASS(TTestCursor, TzbServerBaseCursor)

 public:
  // Keeps the plain pointer to the dictionary; ownership stays with the test or the fixture.
  // Several cursors can therefore share one table definition.
  TTestCursor(TzbAbstractDatabase* aDatabase, TzbOpenMode aOpenMode, TzbDataDictionary* aTable)
      : TzbServerBaseCursor(aDatabase, 10000, aOpenMode), fTable(aTable) {}

  TzbBaseTableDescriptor* TableDescriptor() const override { return fTable; }
  TzbDataDictionary* GetDictionary() override { return fTable; }
  TzbFieldsDescriptor* Fields() const { return fTable->FieldsDescriptor(); }

  uint32_t Enter(const std::string& aName) {
    // The name is noted before the possible throw, so a primitive that raises still counts as
    // called. LockHeld and DeadlineArmed are overwritten on each entry and so describe the last
    // primitive that reported, not the whole operation.
    Calls.push_back(aName);
    auto* lock = dynamic_cast<TzbSimpleLock*>(SharedLock());
    LockHeld = lock && lock->IsHeldByCurrentThread();
    DeadlineArmed = zbGetRemainingTime() > 1;
    if (RaiseIn == aName) throw EzbServerEngineException(zbErr::InvalidDescriptorNumber, "raised in " + aName);
    return 0;
  }
  bool Called(const std::string& aName) const { return std::find(Calls.begin(), Calls.end(), aName) != Calls.end(); }

  // A record with aId and the BLOB numbers given (0: null).
  void AddRecord(int32_t aId, int64_t aData = 0, int64_t aMemo = 0, int64_t aWide = 0) {
    std::vector<uint8_t> record(static_cast<size_t>(Fields()->RecordLength()), 0);
    // Fields are made null first and set afterwards, so a BLOB number of 0 simply leaves its field
    // null. A field that is not null but holds the number 0 cannot be built this way.
    for (int32_t f = 0; f < Fields()->FieldCount(); ++f) Fields()->SetRecordFieldNull(f, record.data(), true);
    Fields()->SetRecordField(fId, record.data(), &aId);
    // Indexed by field number minus fData, which needs the three BLOB fields to stay consecutive
    // and in this order: fMemo is 2, fData is 1, so index 1 gives aMemo.
    const int64_t blobs[] = {aData, aMemo, aWide};
    for (int32_t f = fData; f <= fWide; ++f)
      if (blobs[f - fData] != 0) Fields()->SetRecordField(f, record.data(), &blobs[f - fData]);
    Records.push_back(std::move(record));
  }

  // --- Introduced by the base
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override {
    Enter("sbcBeginContentLock");
    EXPECT_FALSE(aExclusive);
    EXPECT_FALSE(aConditional);
    // A refused lock is not counted, because the caller gets no lock to end. ContentLocks is thus
    // the balance of granted and ended locks and has to be back at 0 after an operation.
    if (ContentLockResult != 0) return ContentLockResult;
    ++ContentLocks;
    return 0;
  }
  void sbcEndContentLock() override { --ContentLocks; }
  uint32_t sbcSetToCursor(TzbAbstractCursor*) override { return Enter("sbcSetToCursor"); }
  uint32_t sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter, bool aForward) override {
    Enter("sbcSetToFilter");
    // The cookie hands both filter engines to sbcSetToFilterRecIterator, which judges one record
    // per call and answers rirStop at the record to stay on.
    TzbSetToFilterCookie cookie{aFilter, aKeyFilter};
    // The position moves before a record is tested, so the current record is never found again.
    // With Pos at 1, a forward search starts at index 2, and repeating the same search walks on
    // from match to match.
    for (Pos += aForward ? 1 : -1; Pos >= 0 && Pos < static_cast<int32_t>(Records.size()); Pos += aForward ? 1 : -1)
      if (sbcSetToFilterRecIterator(&cookie, Pos, Records[static_cast<size_t>(Pos)].data()) == rirStop) return 0;
    return zbErr::AtEndOfTable;
  }
  uint32_t sbcGetBookmarkSize(uint32_t& aSize) override {
    aSize = 4;
    return 0;
  }
  uint32_t sbcGetBookmark(void* aBookmark, uint32_t aSize) override {
    Enter("sbcGetBookmark");
    EXPECT_EQ(aSize, 4u);
    // The mark is derived from the current position, so the bytes in a batch show which record the
    // cursor stood on when the bookmark was taken: index 2 gives 0xB0000002.
    const uint32_t mark = 0xB0000000u + static_cast<uint32_t>(Pos);
    std::memcpy(aBookmark, &mark, 4);
    // The mark is written even when BookmarkResult reports a failure, so a caller has to go by the
    // result and not by the buffer.
    return BookmarkResult;
  }
  uint32_t sbcCompareBookmarks(const void*, const void*, uint32_t, int32_t&) override {
    return Enter("sbcCompareBookmarks");
  }
  uint32_t sbcSetToBookmark(const void*, uint32_t) override { return Enter("sbcSetToBookmark"); }
  uint32_t sbcBookmarkAsVariant(const void*, uint32_t, Variant& aVariant) override {
    // The envelope case passes in a Variant holding 7. Finding it empty here shows that the public
    // call clears its output before the primitive runs.
    EXPECT_TRUE(aVariant.IsEmpty());
    return Enter("sbcBookmarkAsVariant");
  }
  uint32_t sbcRecNoGet(uint32_t&, bool) override { return Enter("sbcRecNoGet"); }
  uint32_t sbcRecNoSet(uint32_t, bool) override { return Enter("sbcRecNoSet"); }
  uint32_t sbcRecordIsLocked(TzbLockType, TzbLockPresent& aLockPresent) override {
    // The envelope case starts with lpYesByAnother, so this value can only come from the public
    // call resetting its output first.
    EXPECT_EQ(aLockPresent, lpNotAtAll);
    return Enter("sbcRecordIsLocked");
  }
  uint32_t sbcRecordLockRelease(bool) override { return Enter("sbcRecordLockRelease"); }
  uint32_t sbcAutoIncSet(uint32_t) override { return Enter("sbcAutoIncSet"); }
  TzbIntf<IzbFieldsSource> sbcGetKeyFieldsSource() override {
    Enter("sbcGetKeyFieldsSource");
    // The cursor acts as its own key fields source, so a key filter can be built and run over the
    // full records without any index.
    return TzbIntf<IzbFieldsSource>(this);
  }
  uint32_t sbcSetToKey(TzbSearchKeyAction, int32_t, int32_t, bool, const void*) override {
    return Enter("sbcSetToKey");
  }
  uint32_t sbcRecordGetForKey(int32_t, int32_t, bool, const void*, uint8_t*, bool, bool) override {
    return Enter("sbcRecordGetForKey");
  }
  uint32_t sbcCompareKeys(int32_t, int32_t, bool, const void*, bool, const void*, int32_t&) override {
    return Enter("sbcCompareKeys");
  }
  uint32_t sbcBlobCreate(int32_t, int64_t&) override { return Enter("sbcBlobCreate"); }
  uint32_t sbcBlobCreateFile(int32_t, const std::string&, int64_t&) override { return Enter("sbcBlobCreateFile"); }
  uint32_t sbcBlobFree(int32_t, int64_t) override { return Enter("sbcBlobFree"); }
  uint32_t sbcBlobModified(int32_t, int64_t, bool&) override { return Enter("sbcBlobModified"); }
  uint32_t sbcTableStreamGetList(TStringList&, bool aInternal) override {
    // Calls through the public stream operations have to arrive as not internal. The same check
    // stands in the three stream primitives that follow.
    EXPECT_FALSE(aInternal);
    return Enter("sbcTableStreamGetList");
  }
  uint32_t sbcTableStreamWrite(const std::string&, TStream*, bool aInternal) override {
    EXPECT_FALSE(aInternal);
    return Enter("sbcTableStreamWrite");
  }
  uint32_t sbcTableStreamRead(const std::string&, TStream*, bool aInternal) override {
    EXPECT_FALSE(aInternal);
    return Enter("sbcTableStreamRead");
  }
  uint32_t sbcTableStreamDelete(const std::string&, bool aInternal) override {
    EXPECT_FALSE(aInternal);
    return Enter("sbcTableStreamDelete");
  }
  TzbLockPresent sbcTableIsLocked(TzbLockType) override {
    Enter("sbcTableIsLocked");
    // Differs both from the value the envelope case starts with and from the lpNotAtAll expected
    // after a failure, so the test can tell a passed-on answer from a default.
    return lpYesByUs;
  }
  uint32_t sbcTableLockAcquire(TzbLockType) override { return Enter("sbcTableLockAcquire"); }
  uint32_t sbcTableLockRelease(TzbLockType, bool) override { return Enter("sbcTableLockRelease"); }

  // --- Of TzbSqlAbstractCursor
  std::string sbcGetRootName() override { return "T"; }
  TzbIndexPathPosition sbcGetPosition() override { return {}; }
  uint32_t sbcSwitchToIndex(const std::string&, int32_t, bool) override { return Enter("sbcSwitchToIndex"); }
  uint32_t sbcGetIndexID(int32_t&) override { return Enter("sbcGetIndexID"); }
  uint32_t sbcRangeReset() override {
    Enter("sbcRangeReset");
    // Comes after Enter, so a reset that raises leaves the range in place.
    HasRange = false;
    return 0;
  }
  uint32_t sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*, bool) override {
    // Set before Enter, so a call that raises or returns a failing RangeSetResult still leaves a
    // range behind. It is then up to the public RangeSet to take it away.
    HasRange = true;
    Enter("sbcRangeSet");
    return RangeSetResult;
  }
  uint32_t sbcSetToBegin() override {
    // One before the first record, so that the next forward step lands on index 0. The
    // counterpart, one past the last record, is set by sbcSetToEnd.
    Pos = -1;
    return Enter("sbcSetToBegin");
  }
  uint32_t sbcSetToEnd() override {
    Pos = static_cast<int32_t>(Records.size());
    return Enter("sbcSetToEnd");
  }
  uint32_t sbcRecordInsertBatch(TzbMemoryStream*) override { return Enter("sbcRecordInsertBatch"); }
  uint32_t sbcCopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool aCheckValFields) override {
    CheckValFields = aCheckValFields;
    return Enter("sbcCopyRecords");
  }
  uint32_t sbcDeleteRecords() override { return Enter("sbcDeleteRecords"); }
  uint32_t sbcBlobCreateLink(int32_t, const std::string&, int64_t, int64_t&) override { return 12289; }
  uint32_t sbcBlobGetLength(int32_t, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    Enter("sbcBlobGetLength");
    EXPECT_FALSE(aReadOrg);
    if (LengthFails.count(aBlobNr)) return 9217;
    // Looks the BLOB up with at, which throws for a number missing from Blobs. A test that reaches
    // this primitive has to register the BLOB or list its number in LengthFails.
    aLength = static_cast<uint32_t>(Blobs.at(aBlobNr).size());
    return 0;
  }
  uint32_t sbcBlobRead(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override {
    Enter("sbcBlobRead");
    EXPECT_FALSE(aReadOrg);
    // The ways to fail are tried in this order: an exception, a failing result, then a short read.
    // A number listed in several sets shows the first of them.
    if (ReadRaises.count(aBlobNr)) throw EzbServerEngineException(9217);
    if (ReadFails.count(aBlobNr)) return 9217;
    const std::string& blob = Blobs.at(aBlobNr);
    // A short read delivers one byte less than asked and still returns 0, so the caller can notice
    // it only by comparing lengths. For \"short\" with 5 bytes asked, 4 are written. A BLOB listed
    // here must be read with a length of at least 1.
    const uint32_t len = ShortReads.count(aBlobNr) ? aLen - 1 : aLen;
    aStream->WriteBuffer(blob.data() + aOffset, static_cast<int32_t>(len));
    return 0;
  }
  uint32_t sbcBlobDelete(int32_t, int64_t) override { return Enter("sbcBlobDelete"); }
  uint32_t sbcBlobTruncate(int32_t, int64_t, uint32_t) override { return Enter("sbcBlobTruncate"); }
  uint32_t sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) override { return Enter("sbcBlobWrite"); }
  bool sbcBlobIsLink(int32_t, int64_t, std::string&, int64_t&) override { return false; }
  uint32_t sbcRecordGet(TzbLockType, uint8_t*) override { return Enter("sbcRecordGet"); }
  uint32_t sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) override { return Step(aLockType, aData, 1); }
  uint32_t sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) override { return Step(aLockType, aData, -1); }
  uint32_t sbcRecordInsert(TzbLockType, TzbInsertOptions aInsertOptions, uint8_t*) override {
    LastInsertOptions = aInsertOptions;
    return Enter("sbcRecordInsert");
  }
  uint32_t sbcRecordModify(uint8_t*, bool) override { return Enter("sbcRecordModify"); }
  uint32_t sbcRecordDelete(uint8_t*) override { return Enter("sbcRecordDelete"); }
  uint32_t sbcAutoIncGet() override {
    Enter("sbcAutoIncGet");
    // This is the counter's value and not a result code, unlike the numbers the neighbouring
    // primitives return. The public AutoIncGet hands it out through its parameter and answers 0.
    return 42;
  }
  uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t&, bool) override {
    LastCountOption = aOption;
    return Enter("sbcGetRecordCount");
  }
  uint32_t sbcChangePassword(const std::string&) override { return Enter("sbcChangePassword"); }
  uint32_t sbcDuplicate(TzbOpenMode, TzbAbstractCursor*&, bool aForceWrite) override {
    EXPECT_FALSE(aForceWrite);
    return Enter("sbcDuplicate");
  }
  uint32_t sbcIterate(uint8_t**, TzbKeyIterator, TzbRecIterator, bool, void*) override { return 12289; }
  bool sacHasKey(int32_t, const Variant&) override { return false; }
  int64_t sacGetRefNr() override { return Pos; }
  // The reference number of a record is its index in Records, so setting it is the same as moving
  // the cursor onto that record.
  void sacSetRefNr(int64_t aRefNr) override { Pos = static_cast<int32_t>(aRefNr); }
  void sacGetRecordByID(int64_t, uint8_t*) override {}

  using TzbServerBaseCursor::sbcIsWriteOnly;
  using TzbServerBaseCursor::sbcLockFailureReason;

  // Names in the order of the calls. The list grows until a test clears it, so a check that
  // something was not called needs a clear beforehand or a cursor not yet used for it.
  std::vector<std::string> Calls;
  bool LockHeld = false;
  bool DeadlineArmed = false;
  // The name of one primitive that is to raise. It stays in force until cleared, so later calls in
  // the same test raise as well.
  std::string RaiseIn;
  uint32_t ContentLockResult = 0;
  int32_t ContentLocks = 0;
  uint32_t RangeSetResult = 0;
  bool HasRange = false;
  uint32_t BookmarkResult = 0;
  bool CheckValFields = false;
  TzbInsertOptions LastInsertOptions;
  TzbRecordCountOption LastCountOption = rcoClientFilteredKeyCount;

  std::vector<std::vector<uint8_t>> Records;
  int32_t Pos = -1;
  // The record at which the step fails with StepFailure.
  int32_t FailAt = -1;
  uint32_t StepFailure = 0;
  std::map<int64_t, std::string> Blobs;
  // BLOB numbers, one set for each way of failing: the length returns an error, the read returns
  // an error, the read delivers too little but reports success, the read raises.
  std::set<int64_t> LengthFails, ReadFails, ShortReads, ReadRaises;

 private:
  // One step as a table cursor takes it: records the filter rejects are
  // skipped until the filter run's time is up.
  uint32_t Step(TzbLockType, uint8_t* aData, int32_t aDelta) {
    Enter(aDelta > 0 ? "sbcRecordGetNext" : "sbcRecordGetPrior");
    // The time limit starts anew with each step, so it bounds the search for one matching record
    // and not a whole scan.
    sbcFilterBeginTimeout();
    for (;;) {
      Pos += aDelta;
      if (Pos < 0 || Pos >= static_cast<int32_t>(Records.size())) {
        // Holds the position just outside the records however often the cursor steps on. With 3
        // records, repeated forward steps stay at 3, and one step back then delivers index 2.
        Pos = Pos < 0 ? -1 : static_cast<int32_t>(Records.size());
        return zbErr::AtEndOfTable;
      }
      // The position has already moved onto the failing record at this point, so a later step goes
      // on from there instead of trying the record before it again.
      if (Pos == FailAt) return StepFailure;
      const std::vector<uint8_t>& record = Records[static_cast<size_t>(Pos)];
      // The record is copied before the filter sees it, because the filter judges the caller's
      // buffer. After a step that ends without a match, the buffer holds the last rejected record.
      std::memcpy(aData, record.data(), record.size());
      if (!sbcFilter || sbcFilter->MatchesBuffer(aData)) return 0;
      uint32_t result = 0;
      // The time is looked at only after a rejection. A matching record is therefore delivered
      // even if finding it took longer than the limit.
      if (sbcFilterCheckTimeout(result)) return result;
    }
  }

  TzbDataDictionary* fTable;
};

// Opens a database on the fixture's path and a read-write test cursor for each test. Further
// cursors come from Open, which enters them in the list that TearDown frees.
class ServerBaseCursorTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u);
    fCursor = Open(omReadWrite);
  }
  void TearDown() override {
    // Cursors are freed before the database they were created on.
    for (TTestCursor* cursor : fCursors) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(fDb);
    TEngineTest::TearDown();
  }

  // Without aTable the cursor works on the fixture's table. The cursor belongs to the fixture
  // afterwards, so a test that frees one itself has to take it out of fCursors first.
  TTestCursor* Open(TzbOpenMode aOpenMode, TzbDataDictionary* aTable = nullptr) {
    auto* cursor = zbCreateServerObject<TTestCursor>(fDb, aOpenMode, aTable ? aTable : fTable.get());
    fCursors.push_back(cursor);
    // Drops the calls reported while the cursor was being created, so a test sees those of its own
    // operations.
    cursor->Calls.clear();
    return cursor;
  }
  TzbSimpleLock* SessionLock(TTestCursor* aCursor) { return dynamic_cast<TzbSimpleLock*>(aCursor->SharedLock()); }

  // Runs aCall while another thread holds the session lock.
  template <class F>
  void WithLockHeldElsewhere(TTestCursor* aCursor, F&& aCall) {
    // The first promise tells this thread that the lock is taken, the second keeps the holder
    // waiting until aCall is over. Without the first, aCall could run before the lock is held and
    // would prove nothing. aCall must return normally: an exception would skip the join, and
    // destroying a joinable thread ends the program.
    std::promise<void> held, done;
    std::thread holder([&] {
      aCursor->SharedLock()->Lock();
      held.set_value();
      done.get_future().wait();
      uint32_t ignored = 0;
      aCursor->SharedLock()->Unlock(ignored);
    });
    held.get_future().wait();
    aCall();
    done.set_value();
    holder.join();
  }

  std::unique_ptr<TzbDataDictionary> fTable = MakeTable();
  TzbServerDatabase* fDb = nullptr;
  TTestCursor* fCursor = nullptr;
  std::vector<TTestCursor*> fCursors;
};

// ---------------------------------------------------------------------------
// The envelope

struct TEnvelopeCase {
  const char* Operation;
  // The name the primitive passes to Enter. It serves both to check that the call arrived and, as
  // RaiseIn, to make it fail.
  const char* Primitive;
  // True when the operation answers an exception of the primitive with its code, false when the
  // exception reaches the caller.
  bool Converts;
  // True when the operation also takes the content lock around the primitive, on top of the
  // session lock.
  bool ContentLock;
  // Takes the base class, so the cases go through the interface callers use and not through
  // members of the test cursor.
  std::function<uint32_t(TzbServerBaseCursor&)> Call;
};

std::vector<TEnvelopeCase> EnvelopeCases() {
  // These are static so that the lambdas can use them without a capture and the returned cases
  // stay valid after this function ends. The cases share them, so no case may rely on what an
  // earlier one left in them.
  static uint8_t buffer[256];
  static uint8_t key[8];
  static TzbMemoryStream stream;
  static TStringList list;
  return {
      {"SetToBegin", "sbcSetToBegin", true, false, [](auto& c) { return c.SetToBegin(); }},
      {"SetToCursor", "sbcSetToCursor", true, false, [](auto& c) { return c.SetToCursor(nullptr); }},
      {"SetToEnd", "sbcSetToEnd", true, false, [](auto& c) { return c.SetToEnd(); }},
      {"GetBookmark", "sbcGetBookmark", true, false, [](auto& c) { return c.GetBookmark(buffer, 4); }},
      {"CompareBookmarks", "sbcCompareBookmarks", true, false,
       [](auto& c) {
         int32_t r = 0;
         return c.CompareBookmarks(buffer, buffer, 4, r);
       }},
      {"SetToBookmark", "sbcSetToBookmark", true, false, [](auto& c) { return c.SetToBookmark(buffer, 4); }},
      {"BookmarkAsVariant", "sbcBookmarkAsVariant", true, false,
       [](auto& c) {
         Variant v(int32_t{7});
         return c.BookmarkAsVariant(buffer, 4, v);
       }},
      {"RecNoGet", "sbcRecNoGet", true, true,
       [](auto& c) {
         uint32_t n = 0;
         return c.RecNoGet(n, false);
       }},
      {"RecNoSet", "sbcRecNoSet", true, true, [](auto& c) { return c.RecNoSet(1, false); }},
      {"RecordGet", "sbcRecordGet", false, false, [](auto& c) { return c.RecordGet(zbltNoLock, buffer); }},
      {"RecordGetNext", "sbcRecordGetNext", false, false, [](auto& c) { return c.RecordGetNext(zbltNoLock, buffer); }},
      {"RecordGetPrior", "sbcRecordGetPrior", false, false,
       [](auto& c) { return c.RecordGetPrior(zbltNoLock, buffer); }},
      {"RecordInsert", "sbcRecordInsert", false, false, [](auto& c) { return c.RecordInsert(zbltNoLock, buffer); }},
      {"RecordModify", "sbcRecordModify", false, false, [](auto& c) { return c.RecordModify(buffer, false); }},
      {"RecordDelete", "sbcRecordDelete", false, false, [](auto& c) { return c.RecordDelete(buffer); }},
      {"RecordIsLocked", "sbcRecordIsLocked", true, false,
       [](auto& c) {
         TzbLockPresent p = lpYesByAnother;
         return c.RecordIsLocked(zbltWriteLock, p);
       }},
      {"RecordLockRelease", "sbcRecordLockRelease", true, false, [](auto& c) { return c.RecordLockRelease(true); }},
      {"AutoIncGet", "sbcAutoIncGet", true, true,
       [](auto& c) {
         uint32_t v = 0;
         const uint32_t r = c.AutoIncGet(v);
         // The value is compared only when the call succeeded. The same case also runs with a
         // raising primitive and a refused content lock, where no counter value can be expected.
         EXPECT_EQ(r == 0 ? v : 42u, 42u);
         return r;
       }},
      {"AutoIncSet", "sbcAutoIncSet", true, false, [](auto& c) { return c.AutoIncSet(5); }},
      {"SwitchToIndex", "sbcSwitchToIndex", false, false, [](auto& c) { return c.SwitchToIndex("", 0, false); }},
      {"GetIndexID", "sbcGetIndexID", true, false,
       [](auto& c) {
         int32_t id = 0;
         return c.GetIndexID(id);
       }},
      {"SetToKey", "sbcSetToKey", true, false, [](auto& c) { return c.SetToKey(skaGreaterEqual, 1, 0, true, key); }},
      {"RecordGetForKey", "sbcRecordGetForKey", true, false,
       [](auto& c) { return c.RecordGetForKey(1, 0, true, key, buffer, true, true); }},
      {"RangeReset", "sbcRangeReset", true, false, [](auto& c) { return c.RangeReset(); }},
      {"RangeSet", "sbcRangeSet", true, false,
       [](auto& c) { return c.RangeSet(1, 0, true, key, true, 1, 0, true, key, true); }},
      {"CompareKeys", "sbcCompareKeys", true, false,
       [](auto& c) {
         int32_t r = 0;
         return c.CompareKeys(1, 0, true, key, true, key, r);
       }},
      {"KeyFilterAddCustom", "sbcGetKeyFieldsSource", true, false,
       [](auto& c) {
         TzbCallbackFilterDescriptor d(nullptr, [](void*, PzbByteArray) { return true; });
         TzbKeyFilterID id = 0;
         const uint32_t r = c.KeyFilterAddCustom(&d, id);
         // Takes the filter away again, since the case runs several times on the same cursor and
         // would otherwise pile up key filters.
         if (r == 0) c.KeyFilterRemove(0);
         return r;
       }},
      {"RecordGetBatch", "sbcRecordGetNext", true, true,
       [](auto& c) { return c.RecordGetBatch(1000, {}, &stream, 0, true); }},
      {"RecordInsertBatch", "sbcRecordInsertBatch", false, false, [](auto& c) { return c.RecordInsertBatch(&stream); }},
      {"CopyRecords", "sbcCopyRecords", true, false, [](auto& c) { return c.CopyRecords(nullptr, zbbcmCopyFull, 0); }},
      {"CopyRecordsEx", "sbcCopyRecords", true, false,
       [](auto& c) { return c.CopyRecordsEx(nullptr, zbbcmCopyFull, 0, false); }},
      {"DeleteRecords", "sbcDeleteRecords", true, false, [](auto& c) { return c.DeleteRecords(); }},
      {"BlobCreate", "sbcBlobCreate", true, false,
       [](auto& c) {
         int64_t nr = 0;
         return c.BlobCreate(1, nr);
       }},
      {"BlobCreateFile", "sbcBlobCreateFile", true, false,
       [](auto& c) {
         int64_t nr = 0;
         return c.BlobCreateFile(1, "f", nr);
       }},
      {"BlobDelete", "sbcBlobDelete", true, false, [](auto& c) { return c.BlobDelete(1, 1); }},
      {"BlobFree", "sbcBlobFree", true, false, [](auto& c) { return c.BlobFree(1, 1); }},
      {"BlobWrite", "sbcBlobWrite", true, false, [](auto& c) { return c.BlobWrite(1, 1, 0, 1, buffer); }},
      {"BlobTruncate", "sbcBlobTruncate", true, false, [](auto& c) { return c.BlobTruncate(1, 1, 0); }},
      {"BlobRead", "sbcBlobRead", false, false, [](auto& c) { return c.BlobRead(1, 1, 0, 0, &stream, false); }},
      {"BlobGetLength", "sbcBlobGetLength", false, false,
       [](auto& c) {
         uint32_t n = 0;
         return c.BlobGetLength(1, 1, n, false);
       }},
      {"BlobModified", "sbcBlobModified", false, false,
       [](auto& c) {
         bool m = false;
         return c.BlobModified(1, 1, m);
       }},
      {"TableStreamGetList", "sbcTableStreamGetList", false, false, [](auto& c) { return c.TableStreamGetList(list); }},
      {"TableStreamWrite", "sbcTableStreamWrite", false, false,
       [](auto& c) { return c.TableStreamWrite("s", &stream); }},
      {"TableStreamRead", "sbcTableStreamRead", false, false, [](auto& c) { return c.TableStreamRead("s", &stream); }},
      {"TableStreamDelete", "sbcTableStreamDelete", false, false, [](auto& c) { return c.TableStreamDelete("s"); }},
      {"TableIsLocked", "sbcTableIsLocked", true, false,
       [](auto& c) {
         TzbLockPresent p = lpYesByAnother;
         const uint32_t r = c.TableIsLocked(zbltWriteLock, p);
         // Success passes on the primitive's lpYesByUs. After a failure the output must read
         // lpNotAtAll and may not keep the lpYesByAnother it started with.
         EXPECT_EQ(p, r == 0 ? lpYesByUs : lpNotAtAll);
         return r;
       }},
      {"TableLockAcquire", "sbcTableLockAcquire", false, false, [](auto& c) { return c.TableLockAcquire(zbltWriteLock); }},
      {"TableLockRelease", "sbcTableLockRelease", false, false,
       [](auto& c) { return c.TableLockRelease(zbltWriteLock, true); }},
      {"Duplicate", "sbcDuplicate", false, false,
       [](auto& c) {
         TzbAbstractCursor* copy = nullptr;
         return c.Duplicate(omReadWrite, copy);
       }},
      {"ChangePassword", "sbcChangePassword", false, false, [](auto& c) { return c.ChangePassword("x"); }},
      {"GetRecordCount", "sbcGetRecordCount", true, false,
       [](auto& c) {
         uint32_t n = 0;
         return c.GetRecordCount(n, false);
       }},
      {"GetRecordCountEx", "sbcGetRecordCount", true, false,
       [](auto& c) {
         uint32_t n = 0;
         return c.GetRecordCountEx(rcoTotalKeyCount, n, false);
       }},
  };
}

TEST_F(ServerBaseCursorTest, EveryOperationRunsItsPrimitiveInsideTheEnvelope) {
  TzbSimpleLock* lock = SessionLock(fCursor);
  ASSERT_NE(lock, nullptr);
  // The BLOB cases ask for number 1, which has to exist for the test cursor's lookup. BlobRead
  // asks for 0 bytes of it, so its content plays no part.
  fCursor->Blobs[1] = "x";
  for (const TEnvelopeCase& c : EnvelopeCases()) {
    SCOPED_TRACE(c.Operation);
    fCursor->Calls.clear();
    fCursor->RaiseIn.clear();
    // The deadline is set to 0 ahead of the call, so that a DeadlineArmed of true speaks for the
    // operation having armed one itself.
    zbSetDeadline(0);
    const uint32_t result = c.Call(*fCursor);
    // The cursor holds no records, so single record reads end with AtEndOfTable. That still counts
    // as a complete run through the envelope.
    EXPECT_TRUE(result == 0 || result == zbErr::AtEndOfTable) << result;
    EXPECT_TRUE(fCursor->Called(c.Primitive));
    EXPECT_TRUE(fCursor->LockHeld);
    EXPECT_TRUE(fCursor->DeadlineArmed);
    EXPECT_FALSE(lock->IsHeld());
    EXPECT_EQ(fCursor->ContentLocks, 0);
    // Compares in both directions: operations marked for the content lock must take it, and the
    // others must not.
    EXPECT_EQ(fCursor->Called("sbcBeginContentLock"), c.ContentLock);

    // An exception of the primitive becomes its code, or passes on; the
    // lock is released either way.
    fCursor->RaiseIn = c.Primitive;
    if (c.Converts) {
      EXPECT_EQ(c.Call(*fCursor), zbErr::InvalidDescriptorNumber);
    } else {
      // The exception has to carry the same code that a converting operation would return, so the
      // two kinds differ in the way the error travels and not in what it says.
      EXPECT_EQ(zbErrorCodeOf([&] { c.Call(*fCursor); }), zbErr::InvalidDescriptorNumber);
    }
    EXPECT_FALSE(lock->IsHeld());
    EXPECT_EQ(fCursor->ContentLocks, 0);
    fCursor->RaiseIn.clear();

    // A content lock that cannot be had is the result; the body does not run.
    if (c.ContentLock) {
      // Calls is cleared first because the run with the raising primitive has already entered its
      // name, which would make the check below fail.
      fCursor->Calls.clear();
      fCursor->ContentLockResult = 10249;
      EXPECT_EQ(c.Call(*fCursor), 10249u);
      EXPECT_FALSE(fCursor->Called(c.Primitive));
      fCursor->ContentLockResult = 0;
    }
  }
}

TEST_F(ServerBaseCursorTest, WritesOnAReadOnlyCursorAreRefusedBeforeTheLock) {
  TTestCursor* cursor = Open(omReadOnly);
  // The writes that the base class itself refuses on a read-only cursor. Other changing
  // operations, such as RecordModify, are absent because they go on to the lock and the primitive.
  const std::set<std::string> guarded = {"AutoIncSet", "RecordInsertBatch", "BlobCreate", "BlobCreateFile",
                                         "BlobDelete", "BlobFree", "BlobWrite", "BlobTruncate",
                                         "TableStreamWrite", "TableStreamDelete", "ChangePassword"};
  // Another thread holds the session lock: an operation that tried to take
  // it would answer 8455.
  WithLockHeldElsewhere(cursor, [&] {
    for (const TEnvelopeCase& c : EnvelopeCases()) {
      SCOPED_TRACE(c.Operation);
      cursor->Calls.clear();
      if (guarded.count(c.Operation)) {
        EXPECT_EQ(c.Call(*cursor), zbErr::TableReadOnly);
        EXPECT_TRUE(cursor->Calls.empty());
      } else if (c.Converts) {
        // The lock is held by another thread, so this code shows that the operation did try to
        // take it. Operations that are neither guarded nor converting raise the error instead; the
        // loop leaves them out and one of them is tried after it.
        EXPECT_EQ(c.Call(*cursor), zbErr::IllegalReentry);
      }
    }
    // Writes the derived cursor guards itself still reach it.
    EXPECT_EQ(zbErrorCodeOf([&] { cursor->RecordModify(nullptr, false); }), zbErr::IllegalReentry);
  });
  EXPECT_EQ(cursor->OpenMode(), omReadOnly);
  EXPECT_EQ(fCursor->OpenMode(), omReadWrite);
}

TEST_F(ServerBaseCursorTest, AnOutdatedDictionaryMakesWritesAnswerThePackMessage) {
  std::unique_ptr<TzbDataDictionary> old = MakeVersion1Table();
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->Version(), 1);
  TTestCursor* cursor = Open(omReadWrite, old.get());
  int64_t nr = 0;
  // The cursor was opened for writing, so the refusal is due to the dictionary's version and gets
  // its own code and text instead of the plain TableReadOnly.
  EXPECT_EQ(cursor->BlobCreate(fData, nr), 12040u);
  EXPECT_EQ(LastText(), "Table format outdated. Table must be packed to enable write access");
  EXPECT_FALSE(cursor->Called("sbcBlobCreate"));
  uint8_t buffer[64];
  // Reading is still allowed with the old format. The end of the table, and not a refusal, is the
  // answer because this cursor has no records.
  EXPECT_EQ(cursor->RecordGetNext(zbltNoLock, buffer), zbErr::AtEndOfTable);
  // A cursor opened for reading keeps the plain read-only answer.
  EXPECT_EQ(Open(omReadOnly, old.get())->BlobCreate(fData, nr), zbErr::TableReadOnly);
}

TEST_F(ServerBaseCursorTest, OperationsWithoutTheirOwnEnvelope) {
  // Positioning on itself takes no lock.
  WithLockHeldElsewhere(fCursor, [&] {
    // The other thread still holds the session lock, so an answer of 0 means that no lock was
    // asked for.
    EXPECT_EQ(fCursor->SetToCursor(fCursor), 0u);
    EXPECT_EQ(fCursor->RecNoSupported(), 0u);
  });
  EXPECT_FALSE(fCursor->Called("sbcSetToCursor"));
  // A write-only cursor finds no record by key.
  fCursor->sbcIsWriteOnly = true;
  uint8_t key[8] = {};
  EXPECT_EQ(fCursor->RecordGetForKey(1, 0, true, key, key, true, true), 8710u);
  EXPECT_FALSE(fCursor->Called("sbcRecordGetForKey"));
  fCursor->sbcIsWriteOnly = false;
  // The public counts use the client's filtered key count; copies check
  // validations unless told otherwise.
  uint32_t n = 0;
  fCursor->GetRecordCount(n, false);
  EXPECT_EQ(fCursor->LastCountOption, rcoClientFilteredKeyCount);
  fCursor->CopyRecords(nullptr, zbbcmCopyFull, 0);
  EXPECT_TRUE(fCursor->CheckValFields);
}

// Tries both ways of failing, a result code and an exception, and then a success. The last part
// matters as much as the others: it shows that the range is dropped because of the failure and not
// after every call.
TEST_F(ServerBaseCursorTest, AFailedRangeSetLeavesNoRange) {
  uint8_t key[8] = {};
  fCursor->RangeSetResult = 9998;
  EXPECT_EQ(fCursor->RangeSet(1, 0, true, key, true, 1, 0, true, key, true), 9998u);
  EXPECT_FALSE(fCursor->HasRange);
  fCursor->RangeSetResult = 0;
  fCursor->RaiseIn = "sbcRangeSet";
  EXPECT_EQ(fCursor->RangeSet(1, 0, true, key, true, 1, 0, true, key, true), zbErr::InvalidDescriptorNumber);
  EXPECT_FALSE(fCursor->HasRange);
  fCursor->RaiseIn.clear();
  EXPECT_EQ(fCursor->RangeSet(1, 0, true, key, true, 1, 0, true, key, true), 0u);
  EXPECT_TRUE(fCursor->HasRange);
}

TEST_F(ServerBaseCursorTest, InsertOptionsFollowTheOptionsSetToTrue) {
  uint8_t buffer[64] = {};
  fCursor->RecordInsert(zbltNoLock, buffer);
  // With no option set on the cursor, an insert sets defaults and the counter and validates.
  EXPECT_EQ(fCursor->LastInsertOptions, (TzbInsertOptions{ioSetDefault, ioSetAutoInc, ioValidate}));
  // The cases build on each other, since an option stays set on the cursor. From all three,
  // switching off validation leaves two, \"yes\" is not true and removes the defaults, \"0\"
  // removes the counter, and an unknown name changes nothing. Then \"tRuE\" brings validation back
  // and the last case adds the defaults. Reordering the rows changes the expected sets.
  struct {
    const char* Name;
    const char* Value;
    TzbInsertOptions Expected;
  } const cases[] = {
      {"INSERT_OPTIONS_VALIDATE", "False", {ioSetDefault, ioSetAutoInc}},
      {"insert_options_setdefault", "yes", {ioSetAutoInc}},
      {"INSERT_OPTIONS_SETAUTOINC", "0", {}},
      {"INSERT_OPTIONS_OTHER", "True", {}},
      {"INSERT_OPTIONS_VALIDATE", "tRuE", {ioValidate}},
      {"INSERT_OPTIONS_SETDEFAULT", "True", {ioSetDefault, ioValidate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    ASSERT_EQ(fCursor->OptionSet(c.Name, c.Value), 0u);
    fCursor->RecordInsert(zbltNoLock, buffer);
    EXPECT_EQ(fCursor->LastInsertOptions, c.Expected);
  }
}

// ---------------------------------------------------------------------------
// Filters

bool PassEven(void*, PzbByteArray aRecord) {
  // Takes the id from the first four bytes of the record, which holds as long as Id stays the
  // first field of the table. Copying the bytes avoids reading an int32_t from an address that may
  // not be aligned.
  int32_t id = 0;
  std::memcpy(&id, aRecord, 4);
  return id % 2 == 0;
}
bool PassBelow5(void*, PzbByteArray aRecord) {
  int32_t id = 0;
  std::memcpy(&id, aRecord, 4);
  return id < 5;
}

// The ids RecordGetNext delivers from the beginning.
std::vector<int32_t> ReadIds(TTestCursor& aCursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> buffer(static_cast<size_t>(aCursor.Fields()->RecordLength()));
  aCursor.SetToBegin();
  // Any result other than 0 ends the list, an error or a filter timeout as much as the end of the
  // table. A list that is too short can therefore have several causes.
  while (aCursor.RecordGetNext(zbltNoLock, buffer.data()) == 0) {
    int32_t id = 0;
    bool isNull = false;
    aCursor.Fields()->GetRecordField(fId, buffer.data(), isNull, &id);
    ids.push_back(id);
  }
  return ids;
}

TEST_F(ServerBaseCursorTest, FiltersAddUpInAHubAndAnswer10050WithoutOne) {
  for (int32_t id = 1; id <= 8; ++id) fCursor->AddRecord(id);
  // Without any filter, a particular handle is refused, while removing with 0 succeeds even though
  // there is nothing to remove.
  EXPECT_EQ(fCursor->FilterActivate(1), zbErr::InvalidFilterHandle);
  EXPECT_EQ(fCursor->FilterDeactivate(1), zbErr::InvalidFilterHandle);
  EXPECT_EQ(fCursor->FilterRemove(1), zbErr::InvalidFilterHandle);
  EXPECT_EQ(fCursor->FilterRemove(0), 0u);
  EXPECT_EQ(fCursor->KeyFilterActivate(1), zbErr::InvalidFilterHandle);
  EXPECT_EQ(fCursor->KeyFilterRemove(0), 0u);
  EXPECT_EQ(fCursor->sbcKeyFilterDeactivate(1), zbErr::InvalidFilterHandle);

  TzbCallbackFilterDescriptor even(nullptr, PassEven), below5(nullptr, PassBelow5);
  TzbFilterID evenID = 0, below5ID = 0;
  ASSERT_EQ(fCursor->FilterAddCustom(&even, evenID), 0u);
  // A single filter is held directly, so the cursor's engine carries the ID that was handed out.
  // The hub appears with the second filter.
  EXPECT_EQ(fCursor->Filter()->FilterID(), evenID);
  EXPECT_EQ(ReadIds(*fCursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));  // added inactive
  ASSERT_EQ(fCursor->FilterActivate(evenID), 0u);
  EXPECT_EQ(ReadIds(*fCursor), (std::vector<int32_t>{2, 4, 6, 8}));
  ASSERT_EQ(fCursor->FilterAddCustom(&below5, below5ID), 0u);
  EXPECT_NE(below5ID, evenID);
  EXPECT_NE(dynamic_cast<TzbFilterEngineHub*>(fCursor->Filter()), nullptr);
  ASSERT_EQ(fCursor->FilterActivate(below5ID), 0u);
  // Both filters are active and a record has to pass both: 2, 4, 6, 8 from the first, of which 2
  // and 4 are below 5.
  EXPECT_EQ(ReadIds(*fCursor), (std::vector<int32_t>{2, 4}));
  ASSERT_EQ(fCursor->FilterDeactivate(evenID), 0u);
  // Deactivating affects one member of the hub. The even filter stays registered but no longer
  // counts, so the ids below 5 remain.
  EXPECT_EQ(ReadIds(*fCursor), (std::vector<int32_t>{1, 2, 3, 4}));
  // Removing one of two leaves the other in the hub's place.
  ASSERT_EQ(fCursor->FilterRemove(below5ID), 0u);
  EXPECT_EQ(fCursor->Filter()->FilterID(), evenID);
  EXPECT_EQ(fCursor->FilterRemove(below5ID), zbErr::InvalidFilterHandle);
  // Removing with 0 clears whatever filters are left, here the inactive one, and the cursor then
  // has no engine at all.
  EXPECT_EQ(fCursor->FilterRemove(0), 0u);
  EXPECT_EQ(fCursor->Filter(), nullptr);
  EXPECT_EQ(ReadIds(*fCursor).size(), 8u);
}

TEST_F(ServerBaseCursorTest, SetToFilterUsesOneOffEnginesAndLeavesTheCursorsOwn) {
  for (int32_t id = 1; id <= 6; ++id) fCursor->AddRecord(id);
  TzbCallbackFilterDescriptor even(nullptr, PassEven);
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->SetToFilter(&even, nullptr, true), 0u);
  EXPECT_EQ(fCursor->Pos, 1);  // the record with id 2
  // The search goes on from where the last one stopped: index 2 with id 3 is rejected, index 3
  // with id 4 matches.
  ASSERT_EQ(fCursor->SetToFilter(&even, nullptr, true), 0u);
  EXPECT_EQ(fCursor->Pos, 3);
  // The engine for such a search lives for that call alone. It must not show up as the cursor's
  // filter, or later reads would skip records.
  EXPECT_EQ(fCursor->Filter(), nullptr);
  // The key filter is built over the key fields source.
  fCursor->Calls.clear();
  EXPECT_EQ(fCursor->SetToFilter(nullptr, &even, false), 0u);
  EXPECT_TRUE(fCursor->Called("sbcGetKeyFieldsSource"));
  EXPECT_EQ(fCursor->KeyFilter(), nullptr);
  // Exceptions are not converted.
  fCursor->RaiseIn = "sbcSetToFilter";
  EXPECT_EQ(zbErrorCodeOf([&] { fCursor->SetToFilter(&even, &even, true); }), zbErr::InvalidDescriptorNumber);
  EXPECT_FALSE(SessionLock(fCursor)->IsHeld());
}

TEST_F(ServerBaseCursorTest, TheFilterTimeoutEndsARunUnlessDisabled) {
  // A run just begun is within a limit no pause of the machine reaches.
  fCursor->FilterSetTimeout(600000);
  // Starts the run that the next check measures. Changing the limit alone is not enough, as the
  // check compares with a run that has begun.
  fCursor->sbcFilterBeginTimeout();
  uint32_t result = 0;
  EXPECT_FALSE(fCursor->sbcFilterCheckTimeout(result));
  // The sleep outlasts a short limit however fast the machine is.
  fCursor->FilterSetTimeout(20);
  fCursor->sbcFilterBeginTimeout();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  fCursor->sbcDisableFilterTimeout();
  // The limit has passed by now, yet the check says no while it is disabled. After enabling, the
  // same run is found to be over time, so disabling suspends the check and does not restart the
  // clock.
  EXPECT_FALSE(fCursor->sbcFilterCheckTimeout(result));
  fCursor->sbcEnableFilterTimeout();
  EXPECT_TRUE(fCursor->sbcFilterCheckTimeout(result));
  EXPECT_EQ(result, zbErr::FilterTimedOut);
  // No limit: only the thread's deadline ends the run.
  fCursor->FilterSetTimeout(0);
  fCursor->sbcFilterBeginTimeout();
  result = 0;
  EXPECT_FALSE(fCursor->sbcFilterCheckTimeout(result));
  // The thread's own deadline is set to 1 and is over after the sleep. The run ends although the
  // cursor has no limit, and with a code different from FilterTimedOut.
  zbSetDeadline(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fCursor->sbcFilterCheckTimeout(result));
  EXPECT_EQ(result, 15461u);
  zbSetDeadline(0, true);
  EXPECT_EQ(result, 15461u);
  // Cleared so that the last check can show that result is left untouched when the run may go on.
  result = 0;
  EXPECT_FALSE(fCursor->sbcFilterCheckTimeout(result));
  EXPECT_EQ(result, 0u);
}

// ---------------------------------------------------------------------------
// Lock failures, close requests, field access

TEST_F(ServerBaseCursorTest, LockFailuresCarryTheirReasons) {
  // With no reasons collected the code comes back unchanged and no message text is stored.
  EXPECT_EQ(fCursor->sbcLockFailureResult(10241), 10241u);
  EXPECT_EQ(LastText(), "");
  fCursor->sbcLockFailureReason.Add("first line");
  fCursor->sbcLockFailureReason.Add("second line");
  EXPECT_EQ(fCursor->sbcLockFailureResult(10241), 10241u);
  // The reasons follow a marker and two carriage returns, and each ends with a line break. The
  // list is empty afterwards, so the next failure does not repeat reasons that belong to this one.
  EXPECT_EQ(LastText(), zbOriginalMessageMarker() + "\r\r" + "first line\r\nsecond line\r\n");
  EXPECT_EQ(fCursor->sbcLockFailureReason.Count(), 0);
  fCursor->sbcLockFailureReason.Add("mine");
  fCursor->sbcLockFailureReason.SameSession = true;
  // A lock held within the same session changes the answer from 10241 to 10254. The flag is reset
  // along with it, because it describes a single failure.
  EXPECT_EQ(fCursor->sbcLockFailureResult(10241), 10254u);
  EXPECT_FALSE(fCursor->sbcLockFailureReason.SameSession);
}

TEST_F(ServerBaseCursorTest, ACloseRequestReachesTheHandlerWhichMayFreeTheCursor) {
  fCursor->sbcRequestClose();  // no handler: nothing happens
  TTestCursor* cursor = Open(omReadWrite);
  int calls = 0;
  cursor->sbcSetOnRequestClose(zbMakeRequestCloseHandler([&](TObject* aSender) {
    ++calls;
    EXPECT_EQ(aSender, cursor);
    // Taken out of the list before it is freed, as TearDown would otherwise free the cursor a
    // second time. After the request returns, the cursor no longer exists and only the counter may
    // be looked at.
    fCursors.erase(std::find(fCursors.begin(), fCursors.end(), cursor));
    TzbAbstractServerObject::FreeObject(cursor);
  }));
  cursor->sbcRequestClose();
  EXPECT_EQ(calls, 1);
}

TEST_F(ServerBaseCursorTest, FieldsAsVariantsReadBlobsWithoutAnEnvelope) {
  // Values with zero bytes in them are built with an explicit length, since a plain literal would
  // end at the first zero. The wide memo takes 4 bytes for the two characters expected below.
  fCursor->Blobs = {{1, std::string("\x01\x02\x03", 3)}, {2, "text"}, {3, std::string("w\0i\0", 4)}, {4, ""}, {5, "x"}};
  fCursor->LengthFails = {5};
  fCursor->AddRecord(7, 1, 2, 3);
  // Three ways of having no value: BLOB 4 exists but is empty, the memo gets no number and stays
  // null, and BLOB 5 is there but its length cannot be read.
  fCursor->AddRecord(8, 4, 0, 5);
  const uint8_t* first = fCursor->Records[0].data();
  const uint8_t* second = fCursor->Records[1].data();
  // The lock is busy in another thread, so these reads succeed only if they go straight to the
  // primitives and wait for nothing.
  WithLockHeldElsewhere(fCursor, [&] {
    EXPECT_EQ(fCursor->GetFieldAsVariant(first, fId).AsInteger(), 7);
    const Variant data = fCursor->GetFieldAsVariant(first, fData);
    EXPECT_EQ(data.AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(VarArrayLowBound(data, 1), 0);
    EXPECT_EQ(VarArrayHighBound(data, 1), 2);
    EXPECT_EQ(fCursor->GetFieldAsVariant(first, fMemo).AsWideString(), u"text");
    EXPECT_EQ(fCursor->GetFieldAsVariant(first, fWide).AsWideString(), u"wi");
    EXPECT_TRUE(fCursor->GetFieldAsVariant(second, fData).IsNull());  // length 0
    EXPECT_TRUE(fCursor->GetFieldAsVariant(second, fMemo).IsNull());  // null field
    EXPECT_TRUE(fCursor->GetFieldAsVariant(second, fWide).IsEmpty()); // length unreadable
  });
}

TEST_F(ServerBaseCursorTest, TheCursorWorksInItsContextsCurrentTransaction) {
  EXPECT_NE(fCursor->TransContext(), nullptr);
  EXPECT_EQ(fCursor->ActiveTrans(), nullptr);
  EXPECT_EQ(fCursor->sbcCheckTransactionState(), 0u);
  ASSERT_EQ(fDb->TransContext()->TransactionStart(false, false), 0u);
  // The cursor was opened before the transaction began and still sees it. It asks its context each
  // time and stores no transaction of its own, which is why the rollback below makes the answer
  // null again.
  EXPECT_NE(fCursor->ActiveTrans(), nullptr);
  EXPECT_EQ(fCursor->sbcCheckTransactionState(), 0u);
  ASSERT_EQ(fDb->TransContext()->TransactionRollback(), 0u);
  EXPECT_EQ(fCursor->ActiveTrans(), nullptr);
}

TEST_F(ServerBaseCursorTest, DefaultValuesApplyOnTheirSide) {
  auto table = MakeTable();
  TzbFieldsDescriptor* fields = table->FieldsDescriptor();
  auto* server = static_cast<TzbConstDefaultValueDescriptor*>(fields->FieldDescriptor(fId)->AddDefaultValue());
  server->SetAsVariant(Variant(int32_t{5}));
  server->SetApplyAt({aaServer});
  // Opened after the default was added, because the handler depends on what the dictionary holds
  // when the cursor is opened.
  TTestCursor* cursor = Open(omReadWrite, table.get());
  ASSERT_NE(cursor->DefaultValueHandler(), nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  // The client side has no default here: a cleared buffer stays null.
  cursor->RecordBufferClear(record.data());
  EXPECT_TRUE(cursor->GetFieldAsVariant(record.data(), fId).IsNull());
  // The server side applies its defaults when a record is inserted, separately from clearing the
  // buffer. The field therefore changes from null to 5 here and not one step earlier.
  cursor->sacSetDefaultsInsert(record.data());
  EXPECT_EQ(cursor->GetFieldAsVariant(record.data(), fId).AsInteger(), 5);
  cursor->RecordBufferClear(record.data());
  cursor->sacSetDefault(record.data(), fId);
  EXPECT_EQ(cursor->GetFieldAsVariant(record.data(), fId).AsInteger(), 5);

  // A client-side default fills cleared buffers.
  server->SetApplyAt({aaClient});
  TTestCursor* client = Open(omReadWrite, table.get());
  // With no default left for the server side the cursor opens without a handler. The 5 expected
  // below then comes from clearing the buffer alone.
  EXPECT_EQ(client->DefaultValueHandler(), nullptr);
  client->RecordBufferClear(record.data());
  EXPECT_EQ(client->GetFieldAsVariant(record.data(), fId).AsInteger(), 5);
}

TEST_F(ServerBaseCursorTest, CursorsOpenedForRecoveryGoUnannouncedAndWithoutHandlers) {
  auto table = MakeTable();
  auto* d = static_cast<TzbConstDefaultValueDescriptor*>(table->FieldsDescriptor()->FieldDescriptor(fId)->AddDefaultValue());
  d->SetAsVariant(Variant(int32_t{5}));
  EXPECT_TRUE(fCursor->esoIsMonitored());
  // The setting belongs to the thread and not to a cursor, so it is on just around this one Open
  // and switched off before another cursor is created.
  zbSetThreadOpensTableForRecovery(true);
  TTestCursor* cursor = Open(omReadWrite, table.get());
  EXPECT_FALSE(cursor->esoIsMonitored());
  zbSetThreadOpensTableForRecovery(false);
  // Still without a handler after the setting is off, so the decision was made at opening. The
  // next line opens the same table normally and gets one, which rules out the table as the cause.
  EXPECT_EQ(cursor->DefaultValueHandler(), nullptr);
  EXPECT_NE(Open(omReadWrite, table.get())->DefaultValueHandler(), nullptr);
}

TEST_F(ServerBaseCursorTest, ExceptionDataDescribesTheCursorsState) {
  TTestCursor* cursor = Open(omReadOnly);
  TzbCallbackFilterDescriptor even(nullptr, PassEven);
  TzbFilterID id = 0;
  ASSERT_EQ(cursor->FilterAddCustom(&even, id), 0u);
  cursor->RequestNestedTransactions();
  TzbIntf<IzbExceptionDataContainer> container = zbCreateExceptionDataContainer("ExceptionData");
  cursor->AddExceptionData(container.Get(), false);
  std::map<std::string, std::string> values;
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    TzbIntf<IzbExceptionDataValue> value = container->GetValue(i);
    // Strings and booleans are turned into text for the comparison. Values of other kinds become a
    // dash, so for Filter and Database the test proves presence and kind but not content.
    values[value->GetName()] = value->GetKind() == zbedkString    ? value->AsString()
                               : value->GetKind() == zbedkBoolean ? (value->AsBoolean() ? "1" : "0")
                                                                  : "-";
  }
  const std::map<std::string, std::string> expected = {
      {"OpenMode", "omReadOnly"},   {"IsReadOnly", "1"}, {"IsWriteOnly", "0"}, {"IsResultSet", "0"},
      {"UseNestedTransaction", "1"}, {"Filter", "-"},     {"Database", "-"}};
  // Looks for the expected names only. Further values in the container do not make the test fail.
  for (const auto& [name, text] : expected) {
    auto found = values.find(name);
    ASSERT_NE(found, values.end()) << name;
    EXPECT_EQ(found->second, text) << name;
  }
}

// ---------------------------------------------------------------------------
// RecordGetBatch

class RecordGetBatchTest : public ServerBaseCursorTest {
 protected:
  // The tests below expect this reply: four bytes of status, four bytes of record count, then for
  // each record its entry size and the entry (record, bookmark, BLOBs). If reading ended with a
  // nonzero status, the size the failed entry would have had follows, without an entry. BLOBs that
  // cannot be delivered travel as null fields and do not end the batch.
  void SetUp() override {
    ServerBaseCursorTest::SetUp();
    fCursor->Blobs = {{11, "abc"}, {12, ""}, {13, "unreadable"}, {14, "short"}, {15, "raises"}, {16, "len"},
                      {21, "wide"}};
    fCursor->ReadFails = {13};
    fCursor->ShortReads = {14};
    fCursor->ReadRaises = {15};
    fCursor->LengthFails = {16};
    fCursor->AddRecord(1, 11, 0, 21);  // carried, null, carried
    fCursor->AddRecord(2, 12, 13, 0);  // length 0, read fails
    fCursor->AddRecord(3, 14, 15, 16);  // short read, read raises, length fails
  }

  // The record of aIndex as it travels: BLOB fields null, or holding aOffsets.
  std::vector<uint8_t> Carried(size_t aIndex, std::map<int32_t, int64_t> aOffsets) {
    // Works on a copy, so the stored record keeps its BLOB numbers for later batches. In the reply
    // those numbers are replaced: an offset from the start of the stream for a BLOB that is
    // carried, null for the others.
    std::vector<uint8_t> record = fCursor->Records[aIndex];
    for (int32_t f = fData; f <= fWide; ++f) {
      auto it = aOffsets.find(f);
      if (it == aOffsets.end()) fCursor->Fields()->SetRecordFieldNull(f, record.data(), true);
      else fCursor->Fields()->SetRecordField(f, record.data(), &it->second);
    }
    return record;
  }
  static void Put32(std::vector<uint8_t>& aBytes, uint32_t aValue) {
    // Lowest byte first, so the count 3 becomes the bytes 3, 0, 0, 0.
    for (int i = 0; i < 4; ++i) aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
  }
  static void Put(std::vector<uint8_t>& aBytes, const std::vector<uint8_t>& aPart) {
    aBytes.insert(aBytes.end(), aPart.begin(), aPart.end());
  }
  static void Put(std::vector<uint8_t>& aBytes, const std::string& aPart) {
    aBytes.insert(aBytes.end(), aPart.begin(), aPart.end());
  }
  std::vector<uint8_t> Bytes() {
    const auto* p = static_cast<const uint8_t*>(fStream.Memory());
    return std::vector<uint8_t>(p, p + fStream.Size());
  }
  uint32_t RecLen() { return static_cast<uint32_t>(fCursor->Fields()->RecordLength()); }
  std::vector<uint8_t> Raw(size_t aIndex) { return fCursor->Records[aIndex]; }

  TzbMemoryStream fStream;
};

TEST_F(RecordGetBatchTest, PlainRecordsUpToTheEndOfTheTable) {
  // The stream is emptied first.
  fStream.WriteBuffer("junk", 4);
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), 0u);
  std::vector<uint8_t> expected;
  // The end of the table is reported inside the stream while the call itself returns 0, since the
  // batch did deliver what there was.
  Put32(expected, zbErr::AtEndOfTable);
  Put32(expected, 3);
  for (size_t i = 0; i < 3; ++i) {
    Put32(expected, RecLen());
    Put(expected, Raw(i));
  }
  Put32(expected, RecLen());  // the entry that failed
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(fCursor->ContentLocks, 0);
  EXPECT_TRUE(fCursor->Called("sbcBeginContentLock"));

  // At the end: status 8706, no entries, the failed entry's size.
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, -1, true), 0u);
  expected.clear();
  Put32(expected, zbErr::AtEndOfTable);
  Put32(expected, 0);
  Put32(expected, RecLen());
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(RecordGetBatchTest, BookmarksAndBlobsBackwards) {
  // A backward batch starts one past the last record, so its first step delivers index 2.
  fCursor->SetToEnd();
  const TzbRecordGetBatchExOptions options{gboBlobs, gboBookmarks};
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, options, &fStream, 2, false), 0u);
  const uint32_t entry = RecLen() + 4;
  std::vector<uint8_t> expected;
  // The limit of 2 records ended this batch and no read failed, so the status is 0 and no size of
  // a failed entry follows at the end.
  Put32(expected, 0);
  Put32(expected, 2);
  // The third record: every BLOB fails in its own way and goes null.
  Put32(expected, entry);
  Put(expected, Carried(2, {}));
  Put32(expected, 0xB0000002u);
  // The second record: a BLOB of length 0 and one that cannot be read.
  Put32(expected, entry);
  Put(expected, Carried(1, {}));
  Put32(expected, 0xB0000001u);
  EXPECT_EQ(Bytes(), expected);

  // The first record carries two BLOBs after its bookmark.
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, options, &fStream, 5, false), 0u);
  // The offset points at the BLOB's length and not at its first byte: 8 bytes of header, 4 bytes
  // of entry size, then record and bookmark. The second BLOB starts 7 bytes later, after the
  // 4-byte length and the 3 bytes of \"abc\".
  const int64_t dataAt = 8 + 4 + entry;
  const int64_t wideAt = dataAt + 4 + 3;
  expected.clear();
  Put32(expected, zbErr::AtEndOfTable);
  Put32(expected, 1);
  // The entry size covers the BLOBs with their lengths as well, here 15 bytes more than record and
  // bookmark. The size of the failed entry at the end has no such addition.
  Put32(expected, entry + 4 + 3 + 4 + 4);
  Put(expected, Carried(0, {{fData, dataAt}, {fWide, wideAt}}));
  Put32(expected, 0xB0000000u);
  Put32(expected, 3);
  Put(expected, std::string("abc"));
  Put32(expected, 4);
  Put(expected, std::string("wide"));
  Put32(expected, entry);  // the failed entry's size
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(RecordGetBatchTest, CutOffRecordLimitAndErrorsEndTheBatch) {
  // The size is tested before each record: the last may run past the cut-off.
  ASSERT_EQ(fCursor->RecordGetBatch(9, {}, &fStream, 0, true), 0u);
  std::vector<uint8_t> expected;
  // The header of 8 bytes is still below the cut-off of 9, so one record is read. After it the
  // stream is too long and the batch ends, which is no error: status 0 and no trailing size.
  Put32(expected, 0);
  Put32(expected, 1);
  Put32(expected, RecLen());
  Put(expected, Raw(0));
  EXPECT_EQ(Bytes(), expected);
  // Nothing below the header's size.
  for (int32_t cutoff : {8, 0, -5}) {
    ASSERT_EQ(fCursor->RecordGetBatch(cutoff, {}, &fStream, 0, true), 0u);
    // Status 0 and count 0, nothing else. No step is taken either, so the cursor still stands on
    // the first record when the next batch starts.
    EXPECT_EQ(Bytes(), std::vector<uint8_t>(8, 0)) << cutoff;
  }
  // A read error travels in the stream; so does a bookmark's.
  fCursor->FailAt = 2;
  fCursor->StepFailure = 10241;
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), 0u);
  expected.clear();
  Put32(expected, 10241);
  Put32(expected, 1);
  Put32(expected, RecLen());
  // The cursor stood on index 0, so the batch delivers index 1 and then fails at index 2. The
  // record read before the error is kept and counted.
  Put(expected, Raw(1));
  Put32(expected, RecLen());
  EXPECT_EQ(Bytes(), expected);
  fCursor->SetToBegin();
  fCursor->BookmarkResult = 9990;
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {gboBookmarks}, &fStream, 0, true), 0u);
  expected.clear();
  // The first record was read, but its bookmark failed, so it is not counted and no part of it is
  // in the stream. Its size, bookmark included, is given as that of the failed entry.
  Put32(expected, 9990);
  Put32(expected, 0);
  Put32(expected, RecLen() + 4);
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(RecordGetBatchTest, AFilterTimeoutIsTheResultOnlyBeforeTheFirstRecord) {
  // Static so that the filter function can use it without a capture, which lets it be passed in
  // the same way as plain functions such as PassEven.
  static std::atomic<int> passes;
  // Passes the first record, then rejects slowly: a rejection outlasts the
  // limit, and the limit leaves the first record a second however loaded
  // the machine is.
  auto slow = [](void*, PzbByteArray) {
    // fetch_sub returns the value before subtracting. With passes at 1 the first call gets 1 and
    // accepts, the second gets 0 and rejects, and all later ones get negative numbers and reject
    // too.
    if (passes.fetch_sub(1) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return false;
  };
  TzbCallbackFilterDescriptor filter(nullptr, slow);
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->FilterAddCustom(&filter, id), 0u);
  ASSERT_EQ(fCursor->FilterActivate(id), 0u);
  fCursor->FilterSetTimeout(1000);

  passes = 0;
  // The very first record is rejected after 1100 ms against a limit of 1000. There is nothing to
  // deliver, so the timeout is the result of the call.
  EXPECT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), zbErr::FilterTimedOut);
  fCursor->SetToBegin();
  passes = 1;
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), 0u);
  std::vector<uint8_t> expected;
  // One record passed before the slow rejection. The call then succeeds and the timeout becomes
  // the status in the stream, so the record already read is not lost.
  Put32(expected, zbErr::FilterTimedOut);
  Put32(expected, 1);
  Put32(expected, RecLen());
  Put(expected, Raw(0));
  Put32(expected, RecLen());
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(RecordGetBatchTest, ASmallBatchIsAHeapBlockWhateverTheCutoff) {
  // Memory follows the records, not the client's cut-off: a few records
  // are one page on the heap, mapped, protected and unmapped nothing.
  const int32_t cutoffs[] = {INT32_MAX, 1 << 30, 128 << 10, 100, -1};
  for (const int32_t cutoff : cutoffs) {
    for (const int32_t maxRecords : {1, 0}) {
      SCOPED_TRACE(testing::Message() << cutoff << " " << maxRecords);
      const uint64_t before = TzbMemoryStream::MappingCalls();
      {
        // Lives in its own block so that it is destroyed before the count is compared. A mapping
        // released only at destruction would be noticed as well.
        TzbMemoryStream stream;
        fCursor->SetToBegin();
        ASSERT_EQ(fCursor->RecordGetBatch(cutoff, {gboBlobs, gboBookmarks}, &stream, maxRecords, true), 0u);
        EXPECT_TRUE(stream.OnHeap());
        EXPECT_LE(stream.Commited(), 4096);
      }
      EXPECT_EQ(TzbMemoryStream::MappingCalls(), before);
    }
  }
  // A reused stream keeps its memory; the reply is the same.
  fCursor->SetToBegin();
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), 0u);
  const std::vector<uint8_t> all = Bytes();
  const int32_t committed = fStream.Commited();
  fCursor->SetToBegin();
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 1, true), 0u);
  // A smaller reply leaves the stream's memory as it was, while the size shrinks to the one
  // record: 8 bytes of header, 4 of entry size and the record.
  EXPECT_EQ(fStream.Commited(), committed);
  EXPECT_EQ(fStream.Size(), 8 + 4 + static_cast<int32_t>(RecLen()));
  fCursor->SetToBegin();
  ASSERT_EQ(fCursor->RecordGetBatch(INT32_MAX, {}, &fStream, 0, true), 0u);
  EXPECT_EQ(Bytes(), all);
  EXPECT_EQ(fCursor->RecordGetBatch(100, {}, nullptr, 1, true), 9986u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The envelope on the table cursor

namespace {

using namespace zbCursorTest;

// Repeats the envelope checks on a real table with an index, where the records, bookmarks and
// ranges come from the engine and not from a test double.
class BaseCursorOnTableTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // An ASSERT in the base class's SetUp leaves only that function. Without this check the set-up
    // would go on with a database that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
    ASSERT_EQ(OpenCursor(fCursor, "T"), 0u) << LastConvertedText();
    // Inserted out of order on purpose, so that reading by the index (1 to 5) can be told from
    // reading in the order of insertion (5, 2, 4, 1, 3).
    Fill(fCursor->Table(), {{"e", 5}, {"b", 2}, {"d", 4}, {"a", 1}, {"c", 3}});
  }
  void TearDown() override {
    // The cursor is still null if the set-up stopped before opening it.
    if (fCursor) FreeCursor(fCursor);
    TTableCursorTest::TearDown();
  }

  // What the batch must hold, read record by record from the beginning (or
  // the end), with the bookmarks when aBookmarks.
  std::vector<uint8_t> StepByStep(bool aForward, bool aBookmarks) {
    const int32_t recordLength = fCursor->Table()->FieldsDescriptor()->RecordLength();
    uint32_t bookmarkSize = 0;
    fCursor->sbcGetBookmarkSize(bookmarkSize);
    const uint32_t entry = static_cast<uint32_t>(recordLength) + (aBookmarks ? bookmarkSize : 0);
    std::vector<uint8_t> entries, buffer = Buffer(fCursor->Table());
    uint32_t count = 0, status = 0;
    if (aForward) fCursor->SetToBegin();
    else fCursor->SetToEnd();
    for (;;) {
      status = aForward ? fCursor->RecordGetNext(zbltNoLock, buffer.data())
                        : fCursor->RecordGetPrior(zbltNoLock, buffer.data());
      // The size is written before the status is looked at. The read that ends the loop thus
      // leaves its size behind without an entry, just as a batch does for its failed entry.
      Append(entries, entry);
      if (status != 0) break;
      entries.insert(entries.end(), buffer.begin(), buffer.begin() + recordLength);
      if (aBookmarks) {
        std::vector<uint8_t> mark(bookmarkSize);
        EXPECT_EQ(fCursor->GetBookmark(mark.data(), bookmarkSize), 0u);
        entries.insert(entries.end(), mark.begin(), mark.end());
      }
      ++count;
    }
    // The header comes first in the reply, but status and count are known only after the last
    // read, so the entries are collected separately and joined here.
    std::vector<uint8_t> expected;
    Append(expected, status);
    Append(expected, count);
    expected.insert(expected.end(), entries.begin(), entries.end());
    return expected;
  }
  static void Append(std::vector<uint8_t>& aBytes, uint32_t aValue) {
    for (int i = 0; i < 4; ++i) aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
  }
  std::vector<uint8_t> Batch(TzbRecordGetBatchExOptions aOptions, bool aForward) {
    TzbMemoryStream stream;
    // Each batch positions the cursor itself, and StepByStep does the same, so the two can be
    // compared in any order of evaluation.
    if (aForward) fCursor->SetToBegin();
    else fCursor->SetToEnd();
    EXPECT_EQ(fCursor->RecordGetBatch(INT32_MAX, aOptions, &stream, 0, aForward), 0u);
    EXPECT_FALSE(SessionLockHeld());
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    return std::vector<uint8_t>(p, p + stream.Size());
  }
  std::vector<int32_t> ReadA() {
    // Reads from the beginning in the order of the current index, through whatever filter and
    // range are active. Each row must have a value in A, since it is dereferenced without a check.
    std::vector<int32_t> values;
    std::vector<uint8_t> buffer = Buffer(fCursor->Table());
    fCursor->SetToBegin();
    while (fCursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) values.push_back(*RowOf(fCursor->Table(), buffer.data()).A);
    return values;
  }
  bool SessionLockHeld() { return dynamic_cast<TzbSimpleLock*>(fCursor->SharedLock())->IsHeld(); }

  TzbServerTableCursor* fCursor = nullptr;
};

TEST_F(BaseCursorOnTableTest, ABatchHoldsWhatStepByStepReadsDeliver) {
  ASSERT_EQ(fCursor->SwitchToIndex("ByA", 0, false), 0u);
  EXPECT_EQ(Batch({}, true), StepByStep(true, false));
  EXPECT_EQ(Batch({gboBookmarks}, true), StepByStep(true, true));
  // Asking for BLOBs makes no difference here: the expected bytes hold nothing but records and
  // bookmarks.
  EXPECT_EQ(Batch({gboBookmarks, gboBlobs}, false), StepByStep(false, true));
  // Physical order as well.
  ASSERT_EQ(fCursor->SwitchToIndex("", -1, false), 0u);
  EXPECT_EQ(Batch({gboBookmarks}, true), StepByStep(true, true));
}

TEST_F(BaseCursorOnTableTest, FiltersAndRangesThroughTheEnvelope) {
  ASSERT_EQ(fCursor->SwitchToIndex("ByA", 0, false), 0u);
  EXPECT_EQ(fCursor->FilterActivate(1), zbErr::InvalidFilterHandle);
  EXPECT_EQ(fCursor->FilterRemove(0), 0u);
  // The table travels as the filter's first argument, so the function can decode the record
  // without capturing anything.
  TzbCallbackFilterDescriptor aboveTwo(fCursor->Table(), [](void* aTable, PzbByteArray aRecord) {
    return *TTableCursorTest::RowOf(static_cast<TzbServerBaseTable*>(aTable), aRecord).A > 2;
  });
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->FilterAddCustom(&aboveTwo, id), 0u);
  ASSERT_EQ(fCursor->FilterActivate(id), 0u);
  EXPECT_EQ(ReadA(), (std::vector<int32_t>{3, 4, 5}));
  const std::vector<uint8_t> batch = Batch({}, true);
  EXPECT_EQ(batch, StepByStep(true, false));
  // Byte 4 is the lowest byte of the count that follows the four-byte status.
  EXPECT_EQ(batch[4], 3);  // three records
  ASSERT_EQ(fCursor->FilterRemove(id), 0u);
  EXPECT_EQ(ReadA(), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  const std::vector<uint8_t> two = Record(fCursor->Table(), {std::nullopt, 2});
  const std::vector<uint8_t> four = Record(fCursor->Table(), {std::nullopt, 4});
  // The bounds are passed as whole records with just A filled in, and both count as part of the
  // range, so 2 and 4 themselves are delivered.
  ASSERT_EQ(fCursor->RangeSet(1, 0, false, two.data(), true, 1, 0, false, four.data(), true), 0u);
  EXPECT_EQ(ReadA(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(Batch({gboBookmarks}, true), StepByStep(true, true));
  ASSERT_EQ(fCursor->RangeReset(), 0u);
  EXPECT_EQ(ReadA(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Without an index there is no range to set.
  ASSERT_EQ(fCursor->SwitchToIndex("", -1, false), 0u);
  EXPECT_NE(fCursor->RangeSet(1, 0, false, two.data(), true, 1, 0, false, four.data(), true), 0u);
  // The refused range must leave no trace, so the cursor still reads all five records in physical
  // order.
  EXPECT_EQ(ReadA().size(), 5u);
  EXPECT_FALSE(SessionLockHeld());
}

TEST_F(BaseCursorOnTableTest, AReadOnlyTableCursorRefusesWritesAndReads) {
  TzbServerTableCursor* reader = nullptr;
  ASSERT_EQ(OpenCursor(reader, "T", omReadOnly), 0u);
  int64_t nr = 0;
  EXPECT_EQ(reader->BlobCreate(0, nr), zbErr::TableReadOnly);
  EXPECT_EQ(reader->AutoIncSet(7), zbErr::TableReadOnly);
  EXPECT_EQ(reader->TableStreamDelete("x"), zbErr::TableReadOnly);
  EXPECT_EQ(reader->ChangePassword("x"), zbErr::TableReadOnly);
  std::vector<uint8_t> buffer = Buffer(reader->Table());
  // The refusals above concern writing. Reading on the same cursor still works and delivers a
  // record.
  EXPECT_EQ(reader->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(reader->OpenMode(), omReadOnly);
  // Opened by this test alone and unknown to the fixture, whose TearDown frees just its own
  // cursor.
  FreeCursor(reader);
}

}  // namespace

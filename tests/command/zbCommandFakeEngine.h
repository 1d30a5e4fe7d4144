/*
 * Plays the server side for the command handler with scripted objects that do no real table,
 * transaction or query work. A session comes from the engine, databases come from the session, and
 * cursors and statements come from a database, with one reference to the engine's call list handed
 * down the chain. A test presets public result and data fields, lets the handler run its request,
 * then compares the logged texts and what was written. Presets are read at the moment of the call,
 * so they must be set before the request. A failing code is logged like a success, because the
 * text is added before the result is returned.
 */
#pragma once
// A fake engine behind the abstract server objects for the command handler's
// tests. Every object records the calls the handler makes on it into the
// engine's call list ("Cursor.RecordGet(1)"), so a test can show that a
// request called nothing (a failed lookup, a short record) or exactly what
// it should. Operations the fakes do not override answer as the abstract
// classes do (12289 "... is not supported by ...").
//
// Ownership: the engine owns its sessions (freed with it); a session owns its
// databases, transaction contexts and tasks, a database its cursors and
// statements, as in the real engine. Build objects with the New... helpers.
//
// The request tests add overrides only inside the marked blocks at the end
// of each class.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "platform/zbStringList.h"

namespace zbCommandFake {

// The calls made on a fake engine's objects, in order; safe for several
// threads.
class TCallList {
 public:
  // The caller builds the text before the lock is taken, so the lock covers just the append. The
  // order in the list is the order in which threads got the lock.
  void Add(std::string aCall) {
    std::lock_guard guard(fLock);
    fCalls.push_back(std::move(aCall));
  }
  // Hands out a copy made under the lock, so a test can walk through it while other threads still
  // add calls.
  std::vector<std::string> Get() const {
    std::lock_guard guard(fLock);
    return fCalls;
  }
  // Forgets what the set-up steps logged, so that later checks see just the request's own calls.
  // The presets in the fake objects are not touched.
  void Clear() {
    std::lock_guard guard(fLock);
    fCalls.clear();
  }
  // The answer holds for the moment of the lock; with other threads running, a call may be added
  // right after it.
  bool Empty() const {
    std::lock_guard guard(fLock);
    return fCalls.empty();
  }

 private:
  // Mutable because Get and Empty are const but still have to lock.
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

class TFakeEngine;
class TFakeSession;
class TFakeDatabase;
class TFakeCursor;
class TFakeStatement;

// The transaction calls log themselves and answer 0 without keeping any state, so a commit without
// a start succeeds too. There is no preset here to make them fail.
class TFakeTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TFakeTransContext, TzbAbstractTransContext)

 public:
  TFakeTransContext(TzbAbstractSession* aSession, uint32_t aTimeout, TCallList& aCalls)
      : TzbAbstractTransContext(aSession, aTimeout), Calls(aCalls) {}
  uint32_t TransactionStart(bool, bool) override { return Record("TransactionStart"); }
  uint32_t TransactionStartWith(bool, bool, const std::vector<TzbAbstractCursor*>&) override {
    return Record("TransactionStartWith");
  }
  uint32_t TransactionCommit() override { return Record("TransactionCommit"); }
  uint32_t TransactionRollback() override { return Record("TransactionRollback"); }
  uint32_t TransactionCorrupted() override { return Record("TransactionCorrupted"); }
  // The level is reported as 0 even after TransactionStart, since no nesting is counted.
  uint32_t TransactionGetLevel(int32_t& aLevel) override {
    aLevel = 0;
    return Record("TransactionGetLevel");
  }
  // Refuses the request and leaves the out pointer as the caller passed it, so the caller must not
  // read it after this result.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("TransContext.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  // A reference to the list given at construction, which therefore has to outlive this object. For
  // objects built through the engine it is TFakeEngine::Calls.
  TCallList& Calls;

 private:
  // Adds the object's prefix but no arguments: a commit is logged as
  // "TransContext.TransactionCommit".
  uint32_t Record(const char* aOperation) {
    Calls.Add(std::string("TransContext.") + aOperation);
    return 0;
  }

 public:
  // --- overrides for the request tests
};

class TFakeTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TFakeTaskInfo, TzbAbstractTaskInfo)

 public:
  TFakeTaskInfo(TzbAbstractSession* aSession, TCallList& aCalls) : TzbAbstractTaskInfo(aSession), Calls(aCalls) {}
  // The task counts as finished from the first query on, so a caller that polls stops at once. The
  // status argument is left unwritten.
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus&) override {
    aCompleted = true;
    Calls.Add("Task.GetStatus");
    return 0;
  }
  // Succeeds without changing anything; GetStatus reports completion with or without it.
  uint32_t Cancel() override {
    Calls.Add("Task.Cancel");
    return 0;
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Task.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
};

// Besides the shared ReqResult, some calls have a result field of their own, so that a test can
// fail one step of a request while the steps around it succeed. Calls that set or write data
// mostly just log it and do not change what later reads return.
class TFakeCursor : public TzbAbstractCursor {
  ZB_CLASS(TFakeCursor, TzbAbstractCursor)

 public:
  TFakeCursor(TzbAbstractDatabase* aDatabase, TCallList& aCalls) : TzbAbstractCursor(aDatabase, 1000), Calls(aCalls) {}
  // The flag lies outside the cursor because a freed cursor can no longer be asked. It must live
  // at least until the cursor is gone.
  ~TFakeCursor() override {
    if (Destroyed) Destroyed->store(true);
  }

  // The table's dictionary, when a test gives the cursor one (not owned).
  TzbDataDictionary* GetDictionary() override { return Dictionary; }
  // Answers the preset code, by default a refusal, and does not write the out pointer whatever
  // that code is.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Cursor.CreateInstanceFor(" + aName + ")");
    return CreateInstanceResult;
  }

  // Looks like a cursor in the middle of its destruction (set it back
  // before the cursor is freed).
  void SetDestroying(bool aValue) { asoDestroying.store(aValue); }

  TCallList& Calls;
  // Must stay alive as long as this cursor and the duplicates made from it, which receive the same
  // pointer.
  TzbDataDictionary* Dictionary = nullptr;
  HRESULT CreateInstanceResult = E_NOINTERFACE;
  // Set when the cursor is freed.
  std::atomic<bool>* Destroyed = nullptr;

  // --- overrides for the request tests
  // Each records its call and answers ReqResult; reads and writes move whole
  // images, as a real cursor copies its whole record and bookmark.
  static std::string Hex(const void* aData, size_t aLen) {
    // Two digits a byte, high half first: the bytes 0A FF give "0AFF". Reading through uint8_t
    // keeps the digit index within 0 to 15. A length of 0 gives an empty text and the pointer is
    // not read.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const uint8_t*>(aData);
    for (size_t i = 0; i < aLen; ++i) {
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 15];
    }
    return text;
  }
  // The common path of most overrides: the call is logged first, so it shows up in the list even
  // when ReqResult makes it fail.
  uint32_t ReqCall(const std::string& aCall) {
    Calls.Add("Cursor." + aCall);
    return ReqResult;
  }
  // The buffer is logged as "buffer" or "nil" rather than by address, which keeps the text equal
  // from run to run: an unlocked RecordGetNext with a buffer gives
  // "Cursor.RecordGetNext(0,buffer)".
  uint32_t ReqRead(const char* aName, TzbLockType aLockType, uint8_t* aData) {
    if (const uint32_t code = ReqCall(std::string(aName) + "(" + std::to_string(aLockType) + "," +
                                      (aData ? "buffer" : "nil") + ")"))
      return code;
    // Reached only on success, so a failed read leaves the buffer as it was. The buffer must hold
    // at least ReqRecord.size() bytes, as no length is passed in.
    if (aData) std::copy(ReqRecord.begin(), ReqRecord.end(), aData);
    return 0;
  }
  // Runs the real close of the base class and returns its code, so ReqResult has no effect here.
  uint32_t Close() override {
    Calls.Add("Cursor.Close");
    return TzbAbstractCursor::Close();
  }
  uint32_t SetToBegin() override { return ReqCall("SetToBegin"); }
  uint32_t SetToEnd() override { return ReqCall("SetToEnd"); }
  // The source shows up by its remote ID, which a test can compare with the ID in the request; a
  // null source is logged as 0.
  uint32_t SetToCursor(TzbAbstractCursor* aSource) override {
    return ReqCall("SetToCursor(" + std::to_string(aSource ? aSource->RemoteID() : 0) + ")");
  }
  // Just the presence of the two filters is logged, not their content.
  uint32_t SetToFilter(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter, bool aForward) override {
    return ReqCall(std::string("SetToFilter(") + (aFilter ? "filter" : "nil") + "," +
                   (aKeyFilter ? "key" : "nil") + "," + (aForward ? "True" : "False") + ")");
  }
  // The size asked for is logged before any check, so a refused request can be seen too. ReqResult
  // plays no part in the answer.
  uint32_t GetBookmark(void* aBookmark, uint32_t aSize) override {
    Calls.Add("Cursor.GetBookmark(" + std::to_string(aSize) + ")");
    // The preset failure comes before the size check and wins over it. With an 8-byte ReqBookmark,
    // a size of 4 gives 9986, while a size of 16 copies 8 bytes and leaves the other 8 unwritten.
    if (ReqBookmarkResult) return ReqBookmarkResult;
    // As the server's bookmark handlers do: a buffer too small is refused.
    if (!aBookmark || aSize < ReqBookmark.size()) return 9986;
    std::copy(ReqBookmark.begin(), ReqBookmark.end(), static_cast<uint8_t*>(aBookmark));
    return 0;
  }
  // Both pointers must hold aSize bytes, since both are logged in hex. The compare result is the
  // preset one, not derived from the bytes, and it is set even when the call fails.
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                            int32_t& aCompResult) override {
    aCompResult = ReqCompResult;
    return ReqCall("CompareBookmarks(" + Hex(aBookmark1, aSize) + "," + Hex(aBookmark2, aSize) + ")");
  }
  uint32_t SetToBookmark(const void* aBookmark, uint32_t aSize) override {
    return ReqCall("SetToBookmark(" + Hex(aBookmark, aSize) + ")");
  }
  uint32_t RecNoGet(uint32_t& aRecNo, bool aFlipOrder) override {
    // Filled before the result is known, so the caller finds this number even beside an error
    // code.
    aRecNo = ReqRecNo;
    return ReqCall(std::string("RecNoGet(") + (aFlipOrder ? "True" : "False") + ")");
  }
  // Does not change ReqRecNo, so RecNoGet goes on giving the preset number.
  uint32_t RecNoSet(uint32_t aRecNo, bool aFlipOrder) override {
    return ReqCall("RecNoSet(" + std::to_string(aRecNo) + "," + (aFlipOrder ? "True" : "False") + ")");
  }
  // A duplicate is a new cursor of the same database.
  uint32_t Duplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor) override {
    // Cleared first, so that on either failure below the caller holds null rather than an old
    // pointer.
    aNewCursor = nullptr;
    // ReqResult fails this call along with the others that use it; ReqDuplicateResult fails the
    // duplication alone. Either way the attempt is logged once.
    if (const uint32_t code = ReqCall("Duplicate(" + std::to_string(aOpenMode) + ")")) return code;
    if (ReqDuplicateResult) return ReqDuplicateResult;
    // Only the dictionary and the index presets are carried over. Record, bookmark and key length
    // start empty, so a read on the duplicate copies no bytes until the test fills them through
    // ReqDuplicate.
    ReqDuplicate = zbCreateServerObject<TFakeCursor>(Database(), Calls);
    ReqDuplicate->Dictionary = Dictionary;
    ReqDuplicate->ReqIndexIDResult = ReqIndexIDResult;
    ReqDuplicate->ReqIndexID = ReqIndexID;
    aNewCursor = ReqDuplicate;
    return 0;
  }
  // Has a result of its own, so the index lookup can fail while the cursor's other calls succeed,
  // and the other way round.
  uint32_t GetIndexID(int32_t& aIndexID) override {
    aIndexID = ReqIndexID;
    Calls.Add("Cursor.GetIndexID");
    return ReqIndexIDResult;
  }
  uint32_t RecordGet(TzbLockType aLockType, uint8_t* aData) override {
    // The read-back after a write answers ReqReadBackResult.
    if (ReqReadBackResult && aLockType == zbltNoLock && aData) {
      Calls.Add("Cursor.RecordGet(0,buffer)");
      return ReqReadBackResult;
    }
    return ReqRead("RecordGet", aLockType, aData);
  }
  uint32_t RecordGetNext(TzbLockType aLockType, uint8_t* aData) override {
    return ReqRead("RecordGetNext", aLockType, aData);
  }
  uint32_t RecordGetPrior(TzbLockType aLockType, uint8_t* aData) override {
    return ReqRead("RecordGetPrior", aLockType, aData);
  }
  uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                           uint8_t* aData, bool aMatchFirst, bool aFirstCall) override {
    // A key built from a record image reads a whole record.
    const size_t keyLen = aDirectKey ? ReqKeyLength : ReqRecord.size();
    const std::string call = "RecordGetForKey(" + std::to_string(aFieldCount) + "," + std::to_string(aPartialLen) +
                             "," + (aDirectKey ? "True" : "False") + "," + Hex(aKeyData, keyLen) + "," +
                             (aMatchFirst ? "True" : "False") + "," + (aFirstCall ? "True" : "False") + ")";
    // A failure returns before the copy, so the caller's buffer stays unchanged.
    if (const uint32_t code = ReqCall(call)) return code;
    if (aData) std::copy(ReqRecord.begin(), ReqRecord.end(), aData);
    return 0;
  }
  // ReqRecord.size() also sets how many bytes are taken from the caller's image, so it has to be
  // filled before a write; an empty ReqRecord captures nothing. The image is kept in ReqWritten
  // even when the insert then fails.
  uint32_t RecordInsert(TzbLockType aLockType, uint8_t* aData) override {
    ReqWritten.assign(aData, aData + ReqRecord.size());
    return ReqCall("RecordInsert(" + std::to_string(aLockType) + "," + Hex(aData, ReqRecord.size()) + ")");
  }
  // Captures the image as RecordInsert does. ReqRecord itself is not changed, so a following read
  // still returns the preset record and not the one just written.
  uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override {
    ReqWritten.assign(aData, aData + ReqRecord.size());
    return ReqCall("RecordModify(" + Hex(aData, ReqRecord.size()) + "," + (aReleaseLock ? "True" : "False") + ")");
  }
  // On success the buffer, if given, receives the preset record, as a caller would expect the
  // deleted one. Later reads still find it.
  uint32_t RecordDelete(uint8_t* aData) override {
    if (const uint32_t code = ReqCall(std::string("RecordDelete(") + (aData ? "buffer" : "nil") + ")")) return code;
    if (aData) std::copy(ReqRecord.begin(), ReqRecord.end(), aData);
    return 0;
  }
  uint32_t RecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override {
    aLockPresent = ReqLockPresent;
    return ReqCall("RecordIsLocked(" + std::to_string(aLockType) + ")");
  }
  uint32_t RecordLockRelease(bool aAllLocks) override {
    return ReqCall(std::string("RecordLockRelease(") + (aAllLocks ? "True" : "False") + ")");
  }
  uint32_t AutoIncGet(uint32_t& aValue) override {
    aValue = ReqAutoInc;
    return ReqCall("AutoIncGet");
  }
  // Only logged: AutoIncGet keeps answering ReqAutoInc.
  uint32_t AutoIncSet(uint32_t aValue) override { return ReqCall("AutoIncSet(" + std::to_string(aValue) + ")"); }
  uint32_t RecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions, TzbMemoryStream* aStream,
                          int32_t aMaxRecords, bool aForward) override {
    // Writes its batch also when it then fails.
    aStream->WriteBuffer(ReqBatch.data(), static_cast<int32_t>(ReqBatch.size()));
    return ReqCall("RecordGetBatch(" + std::to_string(aCutoffSize) + "," + std::to_string(aOptions.Bits()) + "," +
                   std::to_string(aMaxRecords) + "," + (aForward ? "True" : "False") + ")");
  }
  // The position is logged apart from the content because the hex shows the stream from its start,
  // wherever it stands. A 3-byte stream rewound by the handler gives
  // "RecordInsertBatch(0,010203)"; one left at its end would show 3 in front.
  uint32_t RecordInsertBatch(TzbMemoryStream* aStream) override {
    return ReqCall("RecordInsertBatch(" + std::to_string(aStream->Position()) + "," +
                   Hex(aStream->Memory(), static_cast<size_t>(aStream->Size())) + ")");
  }
  // No record is moved. The destination is known by its remote ID and must not be null, unlike the
  // source of SetToCursor.
  uint32_t CopyRecords(TzbAbstractCursor* aDest, TzbBlobCopyMode aMode, int32_t aMaxTransSize) override {
    return ReqCall("CopyRecords(" + std::to_string(aDest->RemoteID()) + "," + std::to_string(aMode) + "," +
                   std::to_string(aMaxTransSize) + ")");
  }
  uint32_t CopyRecordsEx(TzbAbstractCursor* aDest, TzbBlobCopyMode aMode, int32_t aMaxTransSize,
                         bool aCheckValFields) override {
    return ReqCall("CopyRecordsEx(" + std::to_string(aDest->RemoteID()) + "," + std::to_string(aMode) + "," +
                   std::to_string(aMaxTransSize) + "," + (aCheckValFields ? "True" : "False") + ")");
  }
  uint32_t DeleteRecords() override { return ReqCall("DeleteRecords"); }
  // The base class still gets the value, so the cursor's timeout really changes.
  void SetTimeout(uint32_t aValue) override {
    Calls.Add("Cursor.SetTimeout(" + std::to_string(aValue) + ")");
    TzbAbstractCursor::SetTimeout(aValue);
  }

  // One code for the calls that go through ReqCall; once set to nonzero it fails them until the
  // test sets it back.
  uint32_t ReqResult = 0;
  std::vector<uint8_t> ReqRecord;    // what reads give, at the table's record length
  std::vector<uint8_t> ReqBookmark;  // the bookmark of every position
  // Nonzero makes GetBookmark fail before its size check.
  uint32_t ReqBookmarkResult = 0;
  // Applies to any unlocked RecordGet with a buffer, whether or not a write came before it; 0
  // turns this off.
  uint32_t ReqReadBackResult = 0;
  // The image of the last insert or modify, for comparing it with the bytes in the request.
  std::vector<uint8_t> ReqWritten;
  // How many bytes are read from a direct key; it must not exceed what the caller's key really
  // holds.
  size_t ReqKeyLength = 0;
  // Stays as preset: SwitchToIndex logs its call but does not change this number.
  int32_t ReqIndexID = 3;
  uint32_t ReqIndexIDResult = 0;
  // Shared by CompareBookmarks and CompareKeys.
  int32_t ReqCompResult = 0;
  uint32_t ReqRecNo = 0;
  // Shared by RecordIsLocked and TableIsLocked. Acquiring or releasing a lock does not change it.
  TzbLockPresent ReqLockPresent = lpNotAtAll;
  uint32_t ReqAutoInc = 0;
  std::vector<uint8_t> ReqBatch;
  uint32_t ReqDuplicateResult = 0;
  // Not owned here: the duplicate belongs to the database, and this pointer must not be used once
  // the duplicate is freed.
  TFakeCursor* ReqDuplicate = nullptr;  // the last cursor Duplicate made

  // --- overrides for the index/BLOB/lock/statement tests
  // Each records its call and answers ReqResult (the range set answers
  // IdxRangeResult); keys are shown as the bytes the cursor reads.
  std::string IdxKey(bool aDirectKey, const void* aKey) {
    // A null key is logged as "nil" before its bytes would be read.
    if (!aKey) return "nil";
    return Hex(aKey, aDirectKey ? ReqKeyLength : ReqRecord.size());
  }
  static const char* IdxBool(bool aValue) { return aValue ? "True" : "False"; }
  uint32_t SwitchToIndex(const std::string& aName, int32_t aIndexID, bool aPosnOnRec) override {
    return ReqCall("SwitchToIndex(" + aName + "," + std::to_string(aIndexID) + "," + IdxBool(aPosnOnRec) + ")");
  }
  uint32_t SetToKey(TzbSearchKeyAction aAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                    const void* aKey) override {
    return ReqCall("SetToKey(" + std::to_string(aAction) + "," + std::to_string(aFieldCount) + "," +
                   std::to_string(aPartialLen) + "," + IdxBool(aDirectKey) + "," + IdxKey(aDirectKey, aKey) + ")");
  }
  uint32_t RangeReset() override { return ReqCall("RangeReset"); }
  uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKey1, bool aKeyIncl1,
                    int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const void* aKey2,
                    bool aKeyIncl2) override {
    // Logged without ReqCall because the answer is IdxRangeResult: a range can fail while the
    // calls around it succeed, and a nonzero ReqResult does not touch it.
    Calls.Add("Cursor.RangeSet(" + std::to_string(aFieldCount1) + "," + std::to_string(aPartialLen1) + "," +
              IdxBool(aDirectKey1) + "," + IdxKey(aDirectKey1, aKey1) + "," + IdxBool(aKeyIncl1) + "," +
              std::to_string(aFieldCount2) + "," + std::to_string(aPartialLen2) + "," + IdxBool(aDirectKey2) + "," +
              IdxKey(aDirectKey2, aKey2) + "," + IdxBool(aKeyIncl2) + ")");
    return IdxRangeResult;
  }
  // The two direct-key flags are not in the text, but they choose how many bytes of each key are
  // shown. With ReqKeyLength 2 and a 4-byte record, a direct key gives 4 digits and a record image
  // gives 8.
  uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKey1,
                       bool aDirectKey2, const void* aKey2, int32_t& aResult) override {
    aResult = ReqCompResult;
    return ReqCall("CompareKeys(" + std::to_string(aFieldCount) + "," + std::to_string(aPartialLen) + "," +
                   IdxKey(aDirectKey1, aKey1) + "," + IdxKey(aDirectKey2, aKey2) + ")");
  }
  // The filter is logged by its class name, which shows what kind of descriptor the handler built.
  // The fake neither keeps nor frees it. The ID is handed out even on failure.
  uint32_t FilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbFilterID& aFilterID) override {
    aFilterID = IdxFilterID;
    return ReqCall(std::string("FilterAddCustom(") + (aFilter ? aFilter->ClassName() : "nil") + ")");
  }
  uint32_t KeyFilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbKeyFilterID& aFilterID) override {
    aFilterID = IdxFilterID;
    return ReqCall(std::string("KeyFilterAddCustom(") + (aFilter ? aFilter->ClassName() : "nil") + ")");
  }
  uint32_t FilterSetTimeout(uint32_t aTimeout) override {
    return ReqCall("FilterSetTimeout(" + std::to_string(aTimeout) + ")");
  }
  uint32_t FilterActivate(TzbFilterID aID) override { return ReqCall("FilterActivate(" + std::to_string(aID) + ")"); }
  uint32_t FilterDeactivate(TzbFilterID aID) override {
    return ReqCall("FilterDeactivate(" + std::to_string(aID) + ")");
  }
  uint32_t FilterRemove(TzbFilterID aID) override { return ReqCall("FilterRemove(" + std::to_string(aID) + ")"); }
  uint32_t KeyFilterActivate(TzbKeyFilterID aID) override {
    return ReqCall("KeyFilterActivate(" + std::to_string(aID) + ")");
  }
  uint32_t KeyFilterDeactivate(TzbKeyFilterID aID) override {
    return ReqCall("KeyFilterDeactivate(" + std::to_string(aID) + ")");
  }
  uint32_t KeyFilterRemove(TzbKeyFilterID aID) override {
    return ReqCall("KeyFilterRemove(" + std::to_string(aID) + ")");
  }
  // BLOBs: one BLOB's bytes in IdxBlob, whatever the number.
  uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override {
    // Given out before the result is known, so the number is there beside an error code too. The
    // same number is returned on repeated calls.
    aBlobNr = IdxBlobNr;
    return ReqCall("BlobCreate(" + std::to_string(aFieldNo) + ")");
  }
  uint32_t BlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) override {
    aBlobNr = IdxBlobNr;
    return ReqCall("BlobCreateFile(" + std::to_string(aFieldNo) + "," + aFileName + ")");
  }
  uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
    return ReqCall("BlobDelete(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + ")");
  }
  uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override {
    return ReqCall("BlobFree(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + ")");
  }
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                    bool aReadOrg) override {
    // Writes what it read also when it then fails.
    if (aOffset < IdxBlob.size()) {
      // Cuts the length to what is left: for a 10-byte BLOB, offset 8 and length 5 give 2 bytes.
      const size_t n = std::min<size_t>(aLen, IdxBlob.size() - aOffset);
      if (n) aStream->WriteBuffer(IdxBlob.data() + aOffset, static_cast<int32_t>(n));
    }
    return ReqCall("BlobRead(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + "," +
                   std::to_string(aOffset) + "," + std::to_string(aLen) + "," + IdxBool(aReadOrg) + ")");
  }
  uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) override {
    IdxWriteData = aData;
    // Copies the data during the call, since the caller's buffer need not outlast it. The offset
    // is only logged and IdxBlob is not changed, so a later BlobRead does not return these bytes.
    IdxWritten.assign(static_cast<const uint8_t*>(aData), static_cast<const uint8_t*>(aData) + aLen);
    return ReqCall("BlobWrite(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + "," +
                   std::to_string(aOffset) + "," + std::to_string(aLen) + ")");
  }
  // Only logged; BlobGetLength goes on reporting the size of IdxBlob.
  uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) override {
    return ReqCall("BlobTruncate(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + "," +
                   std::to_string(aLength) + ")");
  }
  uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    aLength = static_cast<uint32_t>(IdxBlob.size());
    return ReqCall("BlobGetLength(" + std::to_string(aFieldNo) + "," + std::to_string(aBlobNr) + "," +
                   IdxBool(aReadOrg) + ")");
  }
  uint32_t TableStreamGetList(TStringList& aList) override {
    // The names are appended to whatever the list holds, and they are there even when the call
    // then fails.
    for (const std::string& name : IdxStreamNames) aList.Add(name);
    return ReqCall("TableStreamGetList");
  }
  uint32_t TableStreamWrite(const std::string& aName, TStream* aStream) override {
    // Only a memory stream can show its content without being read, which would move its position;
    // another kind of stream is logged as "?".
    auto* memory = dynamic_cast<TzbMemoryStream*>(aStream);
    return ReqCall("TableStreamWrite(" + aName + "," + std::to_string(aStream->Position()) + "," +
                   (memory ? Hex(memory->Memory(), static_cast<size_t>(memory->Size())) : "?") + ")");
  }
  uint32_t TableStreamRead(const std::string& aName, TStream* aStream) override {
    // Writes its content also when it then fails.
    if (!IdxStream.empty()) aStream->WriteBuffer(IdxStream.data(), static_cast<int32_t>(IdxStream.size()));
    return ReqCall("TableStreamRead(" + aName + ")");
  }
  uint32_t TableStreamDelete(const std::string& aName) override { return ReqCall("TableStreamDelete(" + aName + ")"); }
  // Locks, counts and the password.
  uint32_t TableIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override {
    aLockPresent = ReqLockPresent;
    return ReqCall("TableIsLocked(" + std::to_string(aLockType) + ")");
  }
  uint32_t TableLockAcquire(TzbLockType aLockType) override {
    return ReqCall("TableLockAcquire(" + std::to_string(aLockType) + ")");
  }
  uint32_t TableLockRelease(TzbLockType aLockType, bool aAllLocks) override {
    return ReqCall("TableLockRelease(" + std::to_string(aLockType) + "," + IdxBool(aAllLocks) + ")");
  }
  // The estimate flag appears in the text but does not change the count, which is the same preset
  // for GetRecordCountEx.
  uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override {
    aRecCount = IdxRecCount;
    return ReqCall(std::string("GetRecordCount(") + IdxBool(aEstimate) + ")");
  }
  uint32_t GetRecordCountEx(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override {
    aRecCount = IdxRecCount;
    return ReqCall("GetRecordCountEx(" + std::to_string(aOption) + "," + IdxBool(aEstimate) + ")");
  }
  // A count task in the cursor's session, made only when IdxMakeTask is set
  // (a session that fails for good waits for the fake's tasks).
  uint32_t GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) override {
    aTaskInfo = nullptr;
    if (const uint32_t code = ReqCall("GetRecordCountAsync")) return code;
    // Without IdxMakeTask the call succeeds with a null task, so the caller has to test the
    // pointer as well as the code.
    return IdxMakeTask ? IdxNewTask(aTaskInfo) : 0;
  }
  uint32_t GetRecordCountExAsync(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTaskInfo) override {
    aTaskInfo = nullptr;
    if (const uint32_t code = ReqCall("GetRecordCountExAsync(" + std::to_string(aOption) + ")")) return code;
    return IdxMakeTask ? IdxNewTask(aTaskInfo) : 0;
  }
  // Needs the complete TFakeSession to call NewTask, so the body cannot stand inside this class.
  uint32_t IdxNewTask(TzbAbstractTaskInfo*& aTaskInfo);  // below TFakeSession
  uint32_t ChangePassword(const std::string& aNewPassword) override {
    return ReqCall("ChangePassword(" + aNewPassword + ")");
  }

  uint32_t IdxRangeResult = 0;
  // Handed out by both FilterAddCustom and KeyFilterAddCustom; activating or removing a filter
  // does not check against it.
  uint32_t IdxFilterID = 0;
  int64_t IdxBlobNr = 0;
  std::vector<uint8_t> IdxBlob;
  // Meant for comparing addresses, for instance to see whether the data was passed on without a
  // copy. The buffer is the caller's and may be gone; the bytes are in IdxWritten.
  const void* IdxWriteData = nullptr;  // where the last BLOB write's data lay
  std::vector<uint8_t> IdxWritten;
  std::vector<std::string> IdxStreamNames;
  std::vector<uint8_t> IdxStream;
  uint32_t IdxRecCount = 0;
  bool IdxMakeTask = false;
  // Owned by the session, not by this cursor.
  TzbAbstractTaskInfo* IdxTask = nullptr;  // the last task made
};

// Only the names of the calls are logged, without their arguments; the four statement calls
// succeed and leave the streams untouched.
class TFakeStatement : public TzbAbstractStatement {
  ZB_CLASS(TFakeStatement, TzbAbstractStatement)

 public:
  TFakeStatement(TzbAbstractDatabase* aDatabase, TCallList& aCalls)
      : TzbAbstractStatement(aDatabase, 1000), Calls(aCalls) {}
  uint32_t Prepare(TzbStatementType, const std::u16string&, TStream*) override {
    Calls.Add("Statement.Prepare");
    return 0;
  }
  // Succeeds without a result set: the cursor is null although the code is 0, as for a statement
  // that returns no rows.
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode, TStream*) override {
    aCursor = nullptr;
    Calls.Add("Statement.Exec");
    return 0;
  }
  uint32_t SetParams(const TzbSqlParamList&, TStream*) override {
    Calls.Add("Statement.SetParams");
    return 0;
  }
  uint32_t GetParams(TzbSqlParamList&, TStream*) override {
    Calls.Add("Statement.GetParams");
    return 0;
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Statement.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
};

// ReqResult fails opening a cursor, allocating a statement and the information calls together.
// StatementExecDirect answers StmtResult instead.
class TFakeDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TFakeDatabase, TzbAbstractDatabase)

 public:
  TFakeDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aContext, TCallList& aCalls)
      : TzbAbstractDatabase(aSession, aContext, 1000), Calls(aCalls) {}

  // Makes a cursor without logging a call and without handing on the database's presets, so its
  // dictionary is null until the test sets one.
  TFakeCursor* NewCursor() { return zbCreateServerObject<TFakeCursor>(this, Calls); }
  TFakeStatement* NewStatement() { return zbCreateServerObject<TFakeStatement>(this, Calls); }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Database.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
  uint32_t CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, const std::string& aPassword,
                      TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override {
    // Null first, so a refused open leaves no stale cursor with the caller.
    aCursor = nullptr;
    Calls.Add("Database.CursorOpen(" + aTableName + "," + aPassword + "," + std::to_string(aOpenMode) + "," +
              std::to_string(aShareMode) + "," + std::to_string(aTimeout) + "," + (aAllowSystem ? "True" : "False") +
              ")");
    // Comes after the logging and before the creation: a refused open shows in the list but leaves
    // no cursor in the database, and ReqCursor still names the one opened before.
    if (ReqResult) return ReqResult;
    TFakeCursor* cursor = NewCursor();
    // The presets are copied at this moment; changing them on the database later does not reach
    // cursors already open.
    cursor->Dictionary = ReqDictionary;
    cursor->ReqIndexIDResult = ReqIndexIDResult;
    // Cursors opened with the same flag share it, so it turns true when the first of them is
    // freed.
    cursor->Destroyed = ReqCursorDestroyed;
    ReqCursor = cursor;
    aCursor = cursor;
    return 0;
  }
  uint32_t GetChangedTables(TStringList& aList) override {
    Calls.Add("Database.GetChangedTables");
    if (ReqResult) return ReqResult;
    for (const std::string& table : ReqChangedTables) aList.Add(table);
    // The names are given out once: a second call succeeds with nothing added. After a failure
    // they are kept, because the return above comes first.
    ReqChangedTables.clear();
    return 0;
  }
  uint32_t GetFreespace(int64_t& aFreeSpace) override {
    Calls.Add("Database.GetFreespace");
    // A failure reports 0 rather than the preset, unlike the cursor's counters, which are filled
    // in either case.
    aFreeSpace = ReqResult ? 0 : ReqFreeSpace;
    return ReqResult;
  }
  uint32_t GetPath(std::string& aPath) override {
    Calls.Add("Database.GetPath");
    aPath = ReqResult ? std::string() : ReqPath;
    return ReqResult;
  }

  uint32_t ReqResult = 0;
  TzbDataDictionary* ReqDictionary = nullptr;  // given to the cursors it opens
  uint32_t ReqIndexIDResult = 0;
  std::atomic<bool>* ReqCursorDestroyed = nullptr;
  // Belongs to this database; it must not be used once that cursor is freed.
  TFakeCursor* ReqCursor = nullptr;  // the last cursor opened
  std::vector<std::string> ReqChangedTables;
  int64_t ReqFreeSpace = 0;
  std::string ReqPath;

  // --- overrides for the index/BLOB/lock/statement tests
  uint32_t StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) override {
    aStatement = nullptr;
    Calls.Add("Database.StatementAlloc(" + std::to_string(aTimeout) + ")");
    if (ReqResult) return ReqResult;
    // A fresh statement for each successful call, owned by this database.
    aStatement = NewStatement();
    return 0;
  }
  // Records its arguments, writes StmtStreams' bytes into the streams it is
  // given and stops at StmtPhase with StmtResult.
  uint32_t StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType, const std::u16string& aQueryText,
                               TStream* aPrepareStream, const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                               TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aExecStream,
                               TStream* aGetParamsStream, TzbStatementExecDirectPhase& aPhase) override {
    // The direct execution yields no cursor, whatever StmtResult says.
    aCursor = nullptr;
    std::string params;
    // The list must not be null, but it may be empty. Parameters are joined without a separator:
    // one named a, with type 1, data type 2 and the byte 2A, gives "[a,1,2,2A]".
    for (const TzbSqlParamDesc& p : *aParams)
      params += "[" + p.piParamName + "," + std::to_string(p.piParamType) + "," + std::to_string(p.piDataType) + "," +
                TFakeCursor::Hex(p.piData.data(), p.piData.size()) + "]";
    std::string query;
    // Keeps the low byte of a UTF-16 unit, so ASCII text is logged as it is, while U+0141 would
    // come out as "A".
    for (char16_t c : aQueryText) query += static_cast<char>(c);
    Calls.Add("Database.StatementExecDirect(" + std::to_string(aTimeout) + "," + std::to_string(aStatementType) + "," +
              query + "," + params + "," + std::to_string(aOpenMode) + "," + (aGetParamsStream ? "get" : "nil") +
              ")");
    // The order must match the indexes of StmtStreams, as the loop pairs the two arrays by
    // position.
    TStream* streams[4] = {aPrepareStream, aSetParamsStream, aExecStream, aGetParamsStream};
    // A null stream or an empty preset is skipped. The streams are filled whatever StmtPhase and
    // StmtResult say, so output of a phase after the failing one can be set up too.
    for (int i = 0; i < 4; ++i)
      if (streams[i] && !StmtStreams[i].empty())
        streams[i]->WriteBuffer(StmtStreams[i].data(), static_cast<int32_t>(StmtStreams[i].size()));
    aPhase = StmtPhase;
    return StmtResult;
  }

  std::vector<uint8_t> StmtStreams[4];  // prepare, set-parameters, execution, get-parameters
  TzbStatementExecDirectPhase StmtPhase = sedFree;
  uint32_t StmtResult = 0;
};

// Logs its own calls under "Session." and creates the databases, contexts and tasks it owns. The
// alias, password and folder calls that would change something just log their arguments and answer
// ReqResult.
class TFakeSession : public TzbAbstractSession {
  ZB_CLASS(TFakeSession, TzbAbstractSession)

 public:
  TFakeSession(TzbBaseServerEngine* aEngine, uint32_t aTimeout, std::string aUser, std::string aPassword,
               std::string aFrom, int32_t aClientVersion, TCallList& aCalls)
      : TzbAbstractSession(aEngine, aTimeout, std::move(aUser), std::move(aPassword), std::move(aFrom)),
        Calls(aCalls),
        FakeClientVersion(aClientVersion) {}

  // The two versions are free fields, so a test can pose as an older or newer client or server
  // without another build.
  int32_t GetClientVersion() override { return FakeClientVersion; }
  int32_t GetServerVersion() override { return FakeServerVersion; }
  // The text shows whether the failure is permanent; the wait flag is not logged. The base class
  // then does the real work, so the session's state truly changes.
  void asLockFailed(bool aPermanent, bool aWait) override {
    Calls.Add(std::string("Session.Failed(") + (aPermanent ? "True" : "False") + ")");
    TzbAbstractSession::asLockFailed(aPermanent, aWait);
  }
  // Logged before the base class closes, so this entry comes ahead of whatever the closing itself
  // causes.
  uint32_t Close() override {
    Calls.Add("Session.Close");
    return TzbAbstractSession::Close();
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Session.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  // A database of the session on its own transaction context.
  TFakeDatabase* NewDatabase() {
    // The context has to exist first because the database takes it at construction. Both belong to
    // this session.
    auto* context = zbCreateServerObject<TFakeTransContext>(this, 1000u, Calls);
    return zbCreateServerObject<TFakeDatabase>(this, context, Calls);
  }
  TFakeTransContext* NewTransContext() { return zbCreateServerObject<TFakeTransContext>(this, 1000u, Calls); }
  TFakeTaskInfo* NewTask() { return zbCreateServerObject<TFakeTaskInfo>(this, Calls); }

  TCallList& Calls;
  int32_t FakeClientVersion;
  // A session opened through the engine gets the engine's SessionServerVersion instead of this
  // default.
  int32_t FakeServerVersion = zbVersionNumber;

  // --- overrides for the request tests
  uint32_t ReqCall(const std::string& aCall) {
    Calls.Add("Session." + aCall);
    return ReqResult;
  }
  // ReqAliases is not changed by adding, modifying or deleting, so AliasGetList goes on returning
  // the preset pairs.
  uint32_t AliasAdd(const std::string& aAlias, const std::string& aPath, bool aEnforce) override {
    return ReqCall("AliasAdd(" + aAlias + "," + aPath + "," + (aEnforce ? "True" : "False") + ")");
  }
  uint32_t AliasDelete(const std::string& aAlias) override { return ReqCall("AliasDelete(" + aAlias + ")"); }
  uint32_t AliasModify(const std::string& aAlias, const std::string& aNewName, const std::string& aNewPath,
                       bool aEnforce) override {
    return ReqCall("AliasModify(" + aAlias + "," + aNewName + "," + aNewPath + "," + (aEnforce ? "True" : "False") +
                   ")");
  }
  uint32_t AliasGetList(std::vector<std::unique_ptr<TzbAliasDescriptor>>& aList) override {
    if (const uint32_t code = ReqCall("AliasGetList")) return code;
    for (const auto& [alias, path] : ReqAliases) {
      auto item = std::make_unique<TzbAliasDescriptor>();
      item->adAlias = alias;
      item->adPath = path;
      // Ownership passes to the caller's list. Entries are appended, and a failed call adds none.
      aList.push_back(std::move(item));
    }
    return 0;
  }
  uint32_t AliasGetPath(const std::string& aAlias, std::string& aPath) override {
    aPath.clear();
    if (const uint32_t code = ReqCall("AliasGetPath(" + aAlias + ")")) return code;
    // The names must match exactly. An unknown alias succeeds with an empty path, and if a name is
    // listed twice the last path wins, as the loop does not stop at a match.
    for (const auto& [alias, path] : ReqAliases)
      if (alias == aAlias) aPath = path;
    return 0;
  }
  uint32_t PasswordAdd(const std::string& aPassword) override { return ReqCall("PasswordAdd(" + aPassword + ")"); }
  uint32_t PasswordRemove(const std::string& aPassword) override {
    return ReqCall("PasswordRemove(" + aPassword + ")");
  }
  uint32_t PasswordRemoveAll() override { return ReqCall("PasswordRemoveAll"); }
  uint32_t CloseInactiveFolders() override { return ReqCall("CloseInactiveFolders"); }
  uint32_t CloseInactiveTables() override { return ReqCall("CloseInactiveTables"); }
  uint32_t DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string& aAliasType, const std::string& aAlias,
                        TzbAbstractTransContext* aTransContext, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                        uint32_t aTimeout) override {
    aDatabase = nullptr;
    // The context is logged by its remote ID, so a test can show that the handler resolved the
    // right one; "nil" means that none was given.
    const std::string context = aTransContext ? std::to_string(aTransContext->RemoteID()) : "nil";
    if (const uint32_t code = ReqCall("DatabaseOpen(" + aAliasType + "," + aAlias + "," + context + "," +
                                      std::to_string(aOpenMode) + "," + std::to_string(aShareMode) + "," +
                                      std::to_string(aTimeout) + ")"))
      return code;
    // A given context is shared with its other users; without one, NewDatabase creates a separate
    // context. After a failure this line is not reached and ReqDatabase keeps its former value.
    ReqDatabase = aTransContext ? zbCreateServerObject<TFakeDatabase>(this, aTransContext, Calls) : NewDatabase();
    aDatabase = ReqDatabase;
    return 0;
  }
  uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) override {
    // Cleared before the result is checked, so a failure leaves null.
    aTransContext = nullptr;
    if (const uint32_t code = ReqCall("TransContextCreate(" + std::to_string(aTimeout) + ")")) return code;
    aTransContext = NewTransContext();
    return 0;
  }
  uint32_t GetRegisteredClassList(TzbClassListType aType, TStringList& aList) override {
    if (const uint32_t code = ReqCall("GetRegisteredClassList(" + std::to_string(aType) + ")")) return code;
    // The names carry the list type, so a reply shows which list was asked for: type 1 gives
    // "Class1A" and "Class1B".
    aList.Add("Class" + std::to_string(aType) + "A");
    aList.Add("Class" + std::to_string(aType) + "B");
    return 0;
  }

  uint32_t ReqResult = 0;
  // Alias first, path second. Serves both AliasGetList and AliasGetPath.
  std::vector<std::pair<std::string, std::string>> ReqAliases;
  TFakeDatabase* ReqDatabase = nullptr;  // the last database opened
};

inline uint32_t TFakeCursor::IdxNewTask(TzbAbstractTaskInfo*& aTaskInfo) {
  // The cast is unchecked: the cursor's database must belong to a TFakeSession, as it does when
  // built through the New helpers. The session owns the task, so it outlives a cursor that is
  // closed early.
  IdxTask = static_cast<TFakeSession*>(Database()->Session())->NewTask();
  aTaskInfo = IdxTask;
  return 0;
}

class TFakeEngine : public TzbBaseServerEngine {
  ZB_CLASS(TFakeEngine, TzbBaseServerEngine)

 public:
  TFakeEngine() : TzbBaseServerEngine(nullptr) {}
  // The sessions must go here and not in the base destructor: they and their objects hold
  // references to Calls, a member of this class that is already destroyed when the base destructor
  // runs.
  ~TFakeEngine() override { FreeAllSessions(); }

  TGUID GetServerGuid() override { return TGUID("{0C0FFEE0-1234-4321-ABCD-00000000CAFE}"); }
  std::string GetServerName() override { return "FakeServer"; }
  const TzbServerExceptionClass* bseExceptionClass() override {
    return zbServerExceptionClassOf<EzbServerEngineException>();
  }
  // Never records the password.
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override {
    // Logged before the result is checked, so a refused logon is visible as well.
    Calls.Add("Engine.SessionOpenEx(" + aUserName + "," + aConnectedFrom + "," + std::to_string(aTimeout) + "," +
              std::to_string(aClientVersion) + ")");
    aSession = nullptr;
    // A nonzero preset refuses the logon before any session is created, leaving the caller's
    // pointer null.
    if (SessionOpenResult != 0) return SessionOpenResult;
    auto* session = zbCreateServerObject<TFakeSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom,
                                                       aClientVersion, Calls);
    // Set after construction because the constructor takes only the client's version.
    session->FakeServerVersion = SessionServerVersion;
    aSession = session;
    return 0;
  }

  // A session as a logon would open it, without recording the call.
  TFakeSession* Open(const std::string& aUser = "alice", int32_t aClientVersion = zbVersionNumber) {
    // Ignores SessionOpenResult, so a test can have a working session even while logons are set to
    // fail. The engine owns the result; the caller must not free it.
    auto* session = zbCreateServerObject<TFakeSession>(this, 1000u, aUser, std::string("secret"),
                                                       std::string("10.0.0.1"), aClientVersion, Calls);
    session->FakeServerVersion = SessionServerVersion;
    return session;
  }

  // The one list that the objects opened below this engine share, which gives a single order of
  // calls across them.
  TCallList Calls;
  uint32_t SessionOpenResult = 0;
  // Copied into a session when it is opened; sessions already open keep their version.
  int32_t SessionServerVersion = zbVersionNumber;

  // --- overrides for the request tests
};

}  // namespace zbCommandFake

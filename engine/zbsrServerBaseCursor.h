#pragma once
// The base of every cursor the server engine implements itself: it runs each
// public cursor operation inside one call envelope (deadline, session lock,
// exception conversion) and hands the storage work to the sbc primitives
// that the derived cursors implement.
//
// The primitives this class introduces answer 12289 ("... is not supported
// by ...") until a derived cursor implements them; those that return no
// result code raise it instead.

#include <functional>
#include <memory>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTypes.h"

class TzbBaseFilterEngine;
class TzbDefaultValueHandler;
class TzbValidationsHandler;
class TzbServerTransContext;
class TzbServerTransaction;
class TzbServerBaseCursor;
struct TzbServerTableStats;

// A cached result a cursor can be reopened on. No cursor of the engine takes
// part in a result-set cache today.
class TzbBaseResultSetCacheHandle : public TzbObject {
  ZB_CLASS(TzbBaseResultSetCacheHandle, TzbObject)

 public:
  virtual TzbServerBaseCursor* OpenCursor() = 0;
};
// Tells the user of a cache that its entry was evicted.
using TzbCacheHandleNotify = std::function<void(TzbBaseResultSetCacheHandle* aSender)>;

class TzbServerBaseCursor : public TzbSqlAbstractCursor {
  ZB_CLASS(TzbServerBaseCursor, TzbSqlAbstractCursor)

 public:
  ~TzbServerBaseCursor() override;

  // The transaction in progress in the cursor's context; nil when none.
  TzbServerTransaction* ActiveTrans() const noexcept { return sbcTrans ? *sbcTrans : nullptr; }
  TzbServerTransaction* const* _Trans() const noexcept { return sbcTrans; }
  TzbServerTransContext* TransContext() const noexcept { return sbcTransContext; }
  TzbDefaultValueHandler* DefaultValueHandler() const noexcept { return sbcDefaultValueHandler.get(); }
  TzbValidationsHandler* ValidationsHandler() const noexcept { return sbcValidationsHandler.get(); }
  bool IsReadOnly() const noexcept { return sbcIsReadOnly; }
  TzbInsertOptions InsertOptions() const noexcept { return sbcInsertOptions; }
  TzbBaseFilterEngine* Filter() const noexcept { return sbcFilter.get(); }
  TzbBaseFilterEngine* KeyFilter() const noexcept { return sbcKeyFilter.get(); }
  uint32_t FilterTimeout() const noexcept { return sbcFilterTimeout; }

  // --- The public operations, each in the call envelope: deadline, session
  // lock, the matching primitive, exceptions turned into codes where the
  // operation does so. Writes that the read-only state refuses answer
  // sbcReadOnlyError without taking the lock.
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void PrepareDestroy() override;
  // False while the thread opens a table for recovery: such cursors stay
  // unannounced.
  bool esoIsMonitored() override;
  void esoOptionChanged(const std::string& aName, const std::string& aValue) override;
  // BLOBs are read through the primitives, without an envelope of their own,
  // so filters can use it inside one.
  Variant GetFieldAsVariant(const uint8_t* aData, int32_t aField) override;
  uint32_t RequestNestedTransactions() override;
  // Also applies the client-side insert defaults.
  void RecordBufferClear(uint8_t* aBuffer) override;
  uint32_t SetToBegin() override;
  uint32_t SetToCursor(TzbAbstractCursor* aCursor) override;
  uint32_t SetToEnd() override;
  uint32_t SetToFilter(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter, bool aForward) override;
  uint32_t GetBookmark(void* aBookmark, uint32_t aSize) override;
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                            int32_t& aCompResult) override;
  uint32_t SetToBookmark(const void* aBookmark, uint32_t aSize) override;
  uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) override;
  uint32_t RecNoSupported() override { return 0; }
  uint32_t RecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t RecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  uint32_t RecordGet(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordGetNext(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordGetPrior(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordInsert(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override;
  uint32_t RecordDelete(uint8_t* aData) override;
  uint32_t RecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t RecordLockRelease(bool aAllLocks) override;
  uint32_t AutoIncGet(uint32_t& aValue) override;
  uint32_t AutoIncSet(uint32_t aValue) override;
  uint32_t FilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbFilterID& aFilterID) override;
  uint32_t FilterSetTimeout(uint32_t aTimeout) override;
  uint32_t FilterActivate(TzbFilterID aFilterID) override;
  uint32_t FilterDeactivate(TzbFilterID aFilterID) override;
  uint32_t FilterRemove(TzbFilterID aFilterID) override;
  uint32_t SwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t GetIndexID(int32_t& aIndexID) override;
  uint32_t SetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                    const void* aKeyData) override;
  uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                           uint8_t* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t RangeReset() override;
  uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                    bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                    const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                       bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;
  uint32_t KeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) override;
  uint32_t KeyFilterActivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterRemove(TzbKeyFilterID aKeyFilterID) override;
  // Reads records into aStream until aCutoffSize is passed, aMaxRecords
  // (below 1: no limit) are read or a read fails; the failure travels in the
  // stream (see the .cpp for its layout), the result is 0 unless the filter
  // timed out before the first record (15444).
  uint32_t RecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions, TzbMemoryStream* aStream,
                          int32_t aMaxRecords, bool aForward) override;
  uint32_t RecordInsertBatch(TzbMemoryStream* aStream) override;
  uint32_t CopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize) override;
  uint32_t CopyRecordsEx(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                         bool aCheckValFields) override;
  uint32_t DeleteRecords() override;
  uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t BlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) override;
  uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                    bool aReadOrg) override;
  uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aBlob) override;
  uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
  uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
  uint32_t TableStreamGetList(TStringList& aStreams) override;
  uint32_t TableStreamWrite(const std::string& aName, TStream* aStream) override;
  uint32_t TableStreamRead(const std::string& aName, TStream* aStream) override;
  uint32_t TableStreamDelete(const std::string& aName) override;
  uint32_t TableIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t TableLockAcquire(TzbLockType aLockType) override;
  uint32_t TableLockRelease(TzbLockType aLockType, bool aAllLocks) override;
  uint32_t Duplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor) override;
  uint32_t ChangePassword(const std::string& aNewPassword) override;
  uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override;
  uint32_t GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t GetRecordCountEx(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;

  // Of TzbSqlAbstractCursor.
  uint32_t sbcMarkReadonly() override;
  TzbOpenMode sacGetOpenMode() override { return sbcOpenMode; }
  void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) override;
  void sacSetDefaultsInsert(uint8_t* aRecordBuffer) override;

  // --- Shared helpers of the derived cursors.
  // Work that must see every record brackets itself with these: the filter
  // timeout does not fire inside.
  void sbcDisableFilterTimeout() noexcept { ++sbcFilterTimeoutLock; }
  void sbcEnableFilterTimeout() noexcept { --sbcFilterTimeoutLock; }
  // Adds aFilter to the record filter (a hub once there are several) and
  // hands back its identifier; the cursor owns it from then on. On an
  // exception aFilter is freed.
  uint32_t sbcFilterAddCustom(std::unique_ptr<TzbBaseFilterEngine> aFilter, TzbFilterID& aFilterID);
  // The same for the key filter.
  uint32_t sbcKeyFilterAddCustomEngine(std::unique_ptr<TzbBaseFilterEngine> aKeyFilter, TzbKeyFilterID& aKeyFilterID);
  // 10050 "Filter handle is invalid" without a key filter.
  uint32_t sbcKeyFilterDeactivate(TzbKeyFilterID aKeyFilterID);
  // Starts a run of filter evaluations: it may last sbcFilterTimeout, and
  // no longer than the thread's deadline.
  void sbcFilterBeginTimeout() noexcept;
  // Between records: true with aResult 15444 when the filter run is over
  // (unless disabled), or 15461 when the thread's deadline has passed;
  // false with aResult untouched otherwise.
  bool sbcFilterCheckTimeout(uint32_t& aResult) noexcept;
  // The engines a search with one-off filters runs with, as the cookie of
  // the two iterators below.
  struct TzbSetToFilterCookie {
    TzbBaseFilterEngine* RecordEngine = nullptr;
    TzbBaseFilterEngine* KeyEngine = nullptr;
  };
  // kirSkipKey when a key engine is present and rejects aKey.
  static TzbKeyIteratorResult sbcSetToFilterKeyIterator(void* aCookie, int64_t aRefNr, const uint8_t* aKey);
  // rirStop when there is no record engine or aRecord passes it.
  static TzbRecordIteratorResult sbcSetToFilterRecIterator(void* aCookie, int64_t aRefNr, PzbByteArray aRecord);
  // Asks the close handler to close this cursor; the cursor may be gone
  // when this returns. Called by the cursor's table, not under the
  // session's lock.
  void sbcRequestClose();
  // The result of a refused write: sbcReadOnlyResult, with its message
  // stored for the calling thread when there is one.
  uint32_t sbcReadOnlyError();
  // aResult after a refused lock, explained by the lines sbcLockFailureReason
  // holds (which it clears); 10254 when the conflict is within the session.
  uint32_t sbcLockFailureResult(uint32_t aResult);
  TzbLockFailureReason* LockFailureReason() noexcept { return &sbcLockFailureReason; }

  // --- Primitives the derived cursors implement (beyond those of
  // TzbSqlAbstractCursor). Each returns 0 for success.

  // BLOB reads between these return the values from before the current
  // transaction's changes; they nest.
  virtual void sbcBeginReadOrgOverride() { ++sbcReadOrgOverride; }
  virtual void sbcEndReadOrgOverride() { --sbcReadOrgOverride; }
  // Statistics of the underlying table; all zero here.
  virtual TzbServerTableStats sbcGetStats();
  virtual uint32_t sbcRenameField(int32_t aFieldNo, const std::string& aNewName);
  // Makes the table content stable for the coming reads (aExclusive: for a
  // change in the current transaction); aConditional: fail at once instead
  // of waiting. On 0 the caller must call sbcEndContentLock.
  virtual uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional);
  virtual void sbcEndContentLock() {}
  // 15443 for a failed or corrupted transaction in progress, 10255 for a
  // deadlocked one, 0 otherwise (also without a transaction).
  virtual uint32_t sbcCheckTransactionState();
  // Positions on the record aCursor stands on.
  virtual uint32_t sbcSetToCursor(TzbAbstractCursor* aCursor);
  // Moves from the current position to the first record whose key passes
  // aKeyFilter and whose record passes aFilter (either may be nil).
  virtual uint32_t sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter, bool aForward);
  virtual uint32_t sbcGetBookmarkSize(uint32_t& aSize);
  virtual uint32_t sbcGetBookmark(void* aBookmark, uint32_t aSize);
  // aCompResult: -1, 0 or 1.
  virtual uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                       int32_t& aCompResult);
  virtual uint32_t sbcSetToBookmark(const void* aBookmark, uint32_t aSize);
  virtual uint32_t sbcBookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant);
  // Ordinal position of the current record, counted from the end when
  // aFlipOrder.
  virtual uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder);
  virtual uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder);
  virtual uint32_t sbcRecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent);
  virtual uint32_t sbcRecordLockRelease(bool aAllLocks);
  // Sets the table's auto-increment value as a change of its own.
  virtual uint32_t sbcAutoIncSet(uint32_t aAutoInc);
  // Sets it directly in the current transaction, without locks.
  virtual void sbcAutoIncSetDirect(uint32_t aAutoInc);
  // The fields source of the current index's key, on which key filters run.
  virtual TzbIntf<IzbFieldsSource> sbcGetKeyFieldsSource();
  // An engine for aKeyFilter over sbcGetKeyFieldsSource, added as a key filter.
  virtual uint32_t sbcKeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID);
  // aDirectKey: aKeyData is a key buffer, otherwise a record buffer the key
  // is built from.
  virtual uint32_t sbcSetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                               bool aDirectKey, const void* aKeyData);
  virtual uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                      const void* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall);
  // aResult: -1, 0 or 1.
  virtual uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                                  bool aDirectKey2, const void* aKeyData2, int32_t& aResult);
  virtual uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr);
  virtual uint32_t sbcBlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr);
  virtual uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr);
  virtual uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified);
  // Copies at most aMaxLength bytes of aSrcCursor's BLOB into a new BLOB of
  // this cursor (into aDestBlobNr, an existing one, for the content copy).
  virtual uint32_t sbcBlobCopyPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                                   int32_t aDestFieldNo, int64_t& aDestBlobNr, uint32_t aMaxLength);
  virtual uint32_t sbcBlobCopyContentPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                                          int32_t aDestFieldNo, int64_t aDestBlobNr, uint32_t aMaxLength);
  // Named streams of the table; aInternal: the engine's own ones.
  virtual uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal);
  virtual uint32_t sbcTableStreamWrite(const std::string& aName, TStream* aStream, bool aInternal);
  virtual uint32_t sbcTableStreamRead(const std::string& aName, TStream* aStream, bool aInternal);
  virtual uint32_t sbcTableStreamDelete(const std::string& aName, bool aInternal);
  virtual TzbLockPresent sbcTableIsLocked(TzbLockType aLockType);
  virtual uint32_t sbcTableLockAcquire(TzbLockType aLockType);
  virtual uint32_t sbcTableLockRelease(TzbLockType aLockType, bool aAllLocks);
  // The password the underlying table was opened with.
  std::string sbcExtractPassword() override;
  // Nil: the cursor takes part in no result-set cache.
  virtual TzbBaseResultSetCacheHandle* sbcRegisterInResultSetCache(
      const std::vector<TzbServerBaseCursor*>& aSourceCursors, TzbCacheHandleNotify aOnEvict);
  // --- End of primitives.

 protected:
  TzbServerBaseCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, TzbOpenMode aOpenMode = omReadWrite);

  // Raises 12289 for aOperation, for the primitives that return no code.
  [[noreturn]] void sbcRaiseNotSupported(const char* aOperation);
  // Makes writes answer aResult (with aMessage when not empty).
  void sbcSetReadOnly(uint32_t aResult, const std::string& aMessage = {});

 private:
  // The envelope: deadline, session lock around aWork; exceptions become
  // codes (sbcConverting) or pass on after the lock is released (sbcPassing).
  template <class TWork>
  uint32_t sbcConverting(TWork&& aWork);
  template <class TWork>
  uint32_t sbcPassing(TWork&& aWork);
  // aWork between sbcBeginContentLock (false, false) and sbcEndContentLock.
  template <class TWork>
  uint32_t sbcWithContentLock(TWork&& aWork);
  // The filter operations on aFilter (the record or the key filter).
  uint32_t sbcFilterSwitch(std::unique_ptr<TzbBaseFilterEngine>& aFilter, uint32_t aFilterID, bool aActivate);
  uint32_t sbcFilterRemove(std::unique_ptr<TzbBaseFilterEngine>& aFilter, uint32_t aFilterID);
  static uint32_t sbcFilterAdd(std::unique_ptr<TzbBaseFilterEngine>& aField, std::unique_ptr<TzbBaseFilterEngine> aFilter,
                               uint32_t& aFilterID);
  uint32_t sbcRecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions, TzbMemoryStream& aStream,
                             int32_t aMaxRecords, bool aForward);

 protected:

  TzbServerTransContext* sbcTransContext = nullptr;  // not owned
  // The context's current-transaction slot; nil without a server context.
  TzbServerTransaction* const* sbcTrans = nullptr;
  TzbOpenMode sbcOpenMode = omReadWrite;
  bool sbcIsReadOnly = false;
  uint32_t sbcReadOnlyResult = zbErr::TableReadOnly;
  // Alternative message for sbcReadOnlyResult; empty: its standard text.
  std::string sbcReadOnlyResultMessage;
  bool sbcIsWriteOnly = false;
  TzbLockFailureReason sbcLockFailureReason;
  TzbInsertOptions sbcInsertOptions{ioSetDefault, ioSetAutoInc, ioValidate};
  int32_t sbcReadOrgOverride = 0;
  std::unique_ptr<TzbDefaultValueHandler> sbcDefaultValueHandler;
  bool sbcDefaultValueHandlerClientCreated = false;
  std::unique_ptr<TzbDefaultValueHandler> sbcDefaultValueHandlerClient;
  std::unique_ptr<TzbValidationsHandler> sbcValidationsHandler;
  // Working record buffer; the derived cursor allocates and frees it.
  uint8_t* sbcRecordBuffer = nullptr;
  // The record-count task registered with this cursor; it clears this itself.
  TzbAbstractTaskInfo* sbcTaskInfo = nullptr;
  std::unique_ptr<TzbBaseFilterEngine> sbcFilter;
  uint32_t sbcFilterTimeout = 500;  // ms, 0 = no limit
  int64_t sbcFilterUntil = 0;       // tick count, 0 = no limit
  int32_t sbcFilterTimeoutLock = 0;
  std::unique_ptr<TzbBaseFilterEngine> sbcKeyFilter;
};

#pragma once
// The server cursor on a real table (a root table or a nested one). Each
// cursor keeps its own place in the table: the current index (or the
// physical order), a path in it, an optional range on that index and a key
// buffer. It is a member of its table's cursor list and, while a
// transaction sees the table, of that transaction link's cursor list.
//
// Every operation that reads or changes the content takes the content lock
// first (sbcBeginContentLock / sbcEndContentLock): outside a transaction
// the read side of the root's content portal, inside one the transaction's
// shared or exclusive link on the table.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerBaseCursor.h"
#include "storage/zbsrIndexEngineBase.h"

class TzbServerDatabase;
class TzbServerBaseTable;
struct TzbServerTableStats;
class TzbServerTransaction;
class TzbServerTransactionLevelTableLink;
class TzbBaseKeyEngine;
class TzbBaseFulltextCursorEngine;
class TzbBaseRefIntegrityEngine;
class TzbBaseBlobHandler;

class TzbServerTableCursor : public TzbServerBaseCursor {
  ZB_CLASS(TzbServerTableCursor, TzbServerBaseCursor)

 public:
  // Create with zbCreateServerObject. A cursor of aDatabase on aTable, which
  // the database has found and checked for sharing; joins the table's cursor
  // list and starts on the table's default index (in physical order when
  // that index cannot be used). Only reads when the table's files were
  // opened read-only; refuses writes with 12040 when an index holds keys of
  // another NLS version or extended fields.
  // aBlobCache: the client caches BLOBs of the record it edits.
  // aDeferStartIndex leaves the cursor without index until its creator,
  // no longer holding the table's cursor padlock, calls
  // stcSwitchToStartIndex.
  TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable, uint32_t aTimeout,
                       TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aBlobCache,
                       bool aDeferStartIndex = false);
  // Starts on the table's default index (in physical order when it cannot
  // be used) under the content lock, which waits for an index change of
  // another session.
  uint32_t stcSwitchToStartIndex();
  // The content lock a look at the table's indices takes: in a transaction
  // that holds no lock of the table yet, the read side of its portal for
  // the look alone (the look reads no record, and a shared lock taken for
  // it would make a change that follows upgrade it, where two sessions
  // deadlock); else the content lock. aPortal tells the end which.
  uint32_t stcBeginIndicesLook(bool& aPortal);
  void stcEndIndicesLook(bool aPortal);
  // Clears the cursor's locks, leaves its transaction link and its table;
  // an unnamed temporary table whose last cursor this was is freed with it.
  ~TzbServerTableCursor() override;

  // A cursor on a new unnamed temporary table made from aDictionary in
  // aDatabase's folder; the table lives as long as its cursors. Raises
  // EzbServerEngineException with the table creation's code. aMemoryBudget
  // (bytes, 0: none) bounds what the table's blocks hold in memory: past it
  // they go to the temporary store.
  static TzbServerTableCursor* CreateResultSet(TzbServerDatabase* aDatabase, TzbDataDictionary* aDictionary,
                                               uint32_t aTimeout, int64_t aMemoryBudget = 0);

  TzbOpenMode OpenMode() const noexcept { return stcOpenMode; }
  TzbShareMode ShareMode() const noexcept { return stcShareMode; }
  // Set for cursors the SQL layer keeps in its cache: they give way to a
  // cursor that wants the table exclusively.
  bool SQLCache() const noexcept { return stcSQLCache; }
  void SetSQLCache(bool aValue) noexcept { stcSQLCache = aValue; }
  bool BlobCache() const noexcept { return stcBlobCache; }

  TzbServerBaseTable* Table() const noexcept { return stcTable; }
  TzbBaseIndexPath* IndexPath() const noexcept { return stcIndexPath.get(); }
  const TzbRangeInfo& RangeStart() const noexcept { return stcRangeStart; }
  // Asks whoever keeps the cursor to close it; the cursor may be gone when
  // this returns. Stand-ins of the tests close differently.
  virtual void sbcRequestClose() { TzbServerBaseCursor::sbcRequestClose(); }

  // Joins aTable's cursor list and counts itself into the table and its
  // root (taking the root off the engine's inactive list); the cursor must
  // be on no table.
  void stcLinkToTable(TzbServerBaseTable* aTable);
  // Leaves the list again; a persistent root left without cursors goes on
  // the engine's inactive list, an unnamed temporary one is freed. Nothing
  // when the cursor is on no table.
  void stcUnlinkFromTable() noexcept;
  // Appends the cursor to stcTransLink's cursor list; it must be in no list.
  void stcLinkToTransLink();
  // Takes the cursor out of stcTransLink's cursor list; stcTransLink itself
  // is the caller's to change.
  void stcUnlinkFromTransLink() noexcept;

  void PrepareDestroy() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  // "<Table>" (any case), alone or followed by "." and a name, goes to the
  // table.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  // The table's options come before the database's.
  uint32_t esoOptionGetParent(const std::string& aName, std::string& aValue) override;
  uint32_t esoOptionListParent(TStringList& aList) override;
  uint32_t NotifyExtenders(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbDataDictionary* GetDictionary() override;
  TzbBaseTableDescriptor* TableDescriptor() const override;
  std::string acGetFullName() override;

  // --- Content lock (zbsrServerTableCursorLock.cpp).
  // Outside a transaction a reader enters the root's content portal (a
  // smExclusive cursor needs none) and an exclusive request answers 10257.
  // Inside one the cursor works under its transaction's link on the table:
  // a shared one for reading, an exclusive one for a change (upgraded in
  // place when the transaction is the table's only holder, else queued;
  // 10255 when another transaction already waits to upgrade).
  // aConditional: 10249 at once instead of waiting.
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
  void sbcEndContentLock() override;
  // 10763 in a snapshot transaction unless the table is a temporary one on
  // disk; else the transaction's state.
  uint32_t sbcCheckTransactionState() override;
  // --- End of content lock.

  // --- Opening, index and ranges.
  std::string sbcGetRootName() override;
  TzbIndexPathPosition sbcGetPosition() override;
  void sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) override;
  // A non-empty name wins over the number; -1 is the physical order. A
  // failed switch leaves index, path and range as they were.
  uint32_t sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  // The switch itself, for a caller that holds the content lock.
  uint32_t stcSwitchToIndexLocked(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec);
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  uint32_t sbcRangeReset() override;
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  // A second cursor on the table with this one's index, position, range and
  // filter.
  uint32_t sbcDuplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor, bool aForceWrite) override;
  std::string sbcExtractPassword() override;
  // The table's statistics as the cursor's transaction sees them.
  TzbServerTableStats sbcGetStats() override;
  // --- End of opening, index and ranges.

  // --- Positioning and reading.
  uint32_t sbcSetToBegin() override;
  uint32_t sbcSetToEnd() override;
  uint32_t sbcRecordGet(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t sbcIterate(uint8_t** aData, TzbKeyIterator aKeyIterator, TzbRecIterator aRecIterator, bool aBackward,
                      void* aCookie) override;
  bool sacHasKey(int32_t aIndex, const Variant& aValue) override;
  int64_t sacGetRefNr() override;
  void sacSetRefNr(int64_t aRefNr) override;
  void sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) override;
  uint32_t sbcSetToCursor(TzbAbstractCursor* aCursor) override;
  uint32_t sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter, bool aForward) override;
  uint32_t sbcGetBookmarkSize(uint32_t& aSize) override;
  uint32_t sbcGetBookmark(void* aBookmark, uint32_t aSize) override;
  uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                               int32_t& aCompResult) override;
  uint32_t sbcSetToBookmark(const void* aBookmark, uint32_t aSize) override;
  uint32_t sbcBookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) override;
  uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  TzbIntf<IzbFieldsSource> sbcGetKeyFieldsSource() override;
  uint32_t sbcSetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                       const void* aKeyData) override;
  uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                              uint8_t* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                          bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;

  // Whether aRecord passes the active key filter of the current index (true
  // without one); builds its key into stcKeyBuffer.
  bool stcRecordPassesKeyFilter(const uint8_t* aRecord, int64_t aRefNr);
  // After a jump onto a key: a key before the range puts the cursor at the
  // beginning, one after it at the end.
  void stcApplyRangeAfterJump();
  // A step forwards (aForward) or backwards with what both directions share.
  uint32_t stcRecordGetStep(TzbLockType aLockType, uint8_t* aData, bool aForward);
  // The search key of a key operation into stcKeyBuffer: copied, or built
  // from a record buffer.
  uint32_t stcLoadSearchKey(bool aDirectKey, const void* aKeyData);
  // Tells the extenders that the record under the path was read.
  void stcNotifyRecordGet(TzbLockType aLockType, uint8_t* aData);
  // --- End of positioning and reading.

  // --- Record changes and locks (zbsrServerTableCursorChanges.cpp).
  // A change runs in a transaction level of its own (the implicit level)
  // when the cursor asks for nested levels, the BLOB handler needs one, no
  // transaction is in progress or the transaction forces nested levels;
  // otherwise directly in the caller's transaction, which a failure after
  // the table was changed and not put back leaves corrupted (15443 at its
  // commit). Inserts hold the table-write lock (a record lock on
  // stcSelfRefNr, 10245 when refused) unless the cursor is smExclusive;
  // modifies and deletes the record's lock.
  //
  // The stream's records are checked before the first goes in: 9986 for a
  // count beyond the entries present, an entry past the end, a length below
  // the record length, or a BLOB outside its own entry after the record.
  uint32_t sbcRecordInsertBatch(TzbMemoryStream* aStream) override;
  // With a lock type the new record must be visible through the cursor
  // (10258 otherwise, nothing inserted); the cursor then stands on it
  // holding its lock.
  uint32_t sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions, uint8_t* aData) override;
  // Without aReleaseLock the new record must stay visible (10258, nothing
  // changed); with it, a record that leaves the range or the filters leaves
  // the cursor on its old place, marked deleted.
  uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
  uint32_t sbcRecordDelete(uint8_t* aData) override;
  uint32_t sbcAutoIncGet() override;
  // 12289 without an auto-increment engine.
  uint32_t sbcAutoIncSet(uint32_t aAutoInc) override;
  void sbcAutoIncSetDirect(uint32_t aAutoInc) override;
  uint32_t sbcRecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t sbcRecordLockRelease(bool aAllLocks) override;
  TzbLockPresent sbcTableIsLocked(TzbLockType aLockType) override;
  // 10245 for a conflict and for zbltNoLock.
  uint32_t sbcTableLockAcquire(TzbLockType aLockType) override;
  uint32_t sbcTableLockRelease(TzbLockType aLockType, bool aAllLocks) override;
  void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) override;
  void sacSetDefaultsInsert(uint8_t* aRecordBuffer) override;

  // 0 when aData[0, aSize) is a well-formed batch stream for records of
  // aFields (aBlobFields: its BLOB fields); 9986 with a message otherwise.
  static uint32_t stcCheckInsertBatch(const uint8_t* aData, size_t aSize, const TzbFieldsDescriptor& aFields,
                                      const std::vector<int32_t>& aBlobFields);
  // The single-change frame of auto-increment, BLOB, stream and password
  // changes: the table-write lock, a level of its own and the exclusive
  // content lock around aChange.
  uint32_t stcSingleChange(const std::function<uint32_t()>& aChange);

 private:
  // The table-write lock; aNew: granted for this call.
  uint32_t stcTableWriteLock(bool& aNew);
  void stcTableWriteUnlock(bool aNew) noexcept;
  bool stcNeedsImplicitLevel(bool aAskBlobHandler);
  uint32_t stcStartImplicitLevel();
  uint32_t stcCommitImplicitLevel();
  // A cursor no extender checks (unnamed, or on an unnamed temporary
  // table): the levels its own changes open are not checked either.
  bool stcUncheckedChanges() const;
  // The start of an insert: the transaction's state, the table-write lock
  // (aNewTableLock: granted for this call) and, where needed, the change's
  // own level (aImplicit). On failure nothing is held.
  uint32_t stcBeginChange(bool aAskBlobHandler, bool& aNewTableLock, bool& aImplicit);
  // After a failed change: rolls back the change's own (implicit) level, or
  // marks the caller's transaction corrupted when aCorrupt says the change
  // left it half-done. Answers whether a level was rolled back.
  bool stcAbandonChangeLevel(bool aImplicit, bool aCorrupt);
  uint32_t stcRecordInsertBatchPrim(uint8_t* aData, size_t aSize);

 public:
  // --- End of record changes and locks.

  // --- BLOBs, named streams and the table password
  // (zbsrServerTableCursorBlobs.cpp). BLOBs go through stcBlobHandler;
  // changes run in the single-change frame, reads under the shared content
  // lock. Read-old: aReadOrg, or a filter section on a caching cursor.
  uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t sbcBlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) override;
  // In the caller's transaction (10257 without one), without a level of its own.
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName, int64_t aTableBlobNr,
                             int64_t& aBlobNr) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
  // 13058 when the handler deleted the BLOB.
  uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
  bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                     int64_t& aSrcTableBlobNr) override;
  // Table BLOB engine to table BLOB engine, in chunks of at most 1 MiB;
  // aSrcCursor must be a table cursor (9990). The caller holds this
  // cursor's transaction and exclusive content lock. $FFFFFFFF: no limit.
  uint32_t sbcBlobCopyPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                           int32_t aDestFieldNo, int64_t& aDestBlobNr, uint32_t aMaxLength) override;
  // Into the existing aDestBlobNr, which ends exactly as long as the copy.
  uint32_t sbcBlobCopyContentPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                                  int32_t aDestFieldNo, int64_t aDestBlobNr, uint32_t aMaxLength) override;
  // Names beginning with "$" are the engine's own: only with aInternal
  // (10068 otherwise, as for any invalid name).
  uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal) override;
  uint32_t sbcTableStreamWrite(const std::string& aName, TStream* aStream, bool aInternal) override;
  uint32_t sbcTableStreamRead(const std::string& aName, TStream* aStream, bool aInternal) override;
  uint32_t sbcTableStreamDelete(const std::string& aName, bool aInternal) override;
  uint32_t sbcChangePassword(const std::string& aNewPassword) override;
  // The BLOB handler of a new cursor on aTable: none without BLOB engine or
  // BLOB fields, else caching or passthrough as stcBlobCache says.
  void stcCreateBlobHandler(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable);
  // Frees stcBlobHandler (owned; nil only on stand-ins and after this).
  void stcFreeBlobHandler() noexcept;
  // aRead under the shared content lock; exceptions become codes.
  uint32_t stcSharedRead(const std::function<uint32_t(TzbBaseTransaction* aTrans)>& aRead);

 private:
  // Copies from offset 0 of aSource's BLOB aBlobNr into aDestBlobNr of this
  // table, at most aMaxLength bytes; aWritten: the bytes copied.
  uint32_t stcBlobCopyChunks(TzbServerTableCursor& aSource, int64_t aBlobNr, int64_t aDestBlobNr,
                             uint32_t aMaxLength, uint32_t& aWritten);
  // 12289 for a stand-in cursor, which has no BLOB handler.
  uint32_t stcNoBlobHandler();

 public:
  // --- End of BLOBs, named streams and the table password.

  // --- Indices, counts and bulk operations
  // (zbsrServerTableCursorIndices.cpp).
  uint32_t sbcCopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  uint32_t sbcDeleteRecords() override;
  uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  // Its own envelope. A count known at once comes back as a finished task;
  // one that must walk the records (a range end or filters) runs on a task
  // thread holding the session's lock, which this call releases first; it
  // waits for that count at most 2000 ms. The cursor frees the task.
  uint32_t GetRecordCountExAsync(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTaskInfo) override;
  // A finished task with aCount read and written.
  TzbAbstractTaskInfo* stcCountTaskDone(uint32_t aCount);
  // Starts the counting task with aCount as the expected total; the caller
  // has released the session's lock.
  TzbAbstractTaskInfo* stcCountTaskStart(TzbRecordCountOption aOption, uint32_t aCount);
  // The count of the counting task on its thread, under the session's lock:
  // every record stepped through from the beginning (filters set aside up
  // to rcoRangedKeyCount), aProgress after each with the count so far
  // (true: stop with 13062). Path and filters are as before afterwards.
  uint32_t stcCountRecords(TzbRecordCountOption aOption, uint32_t& aCount,
                           const std::function<bool(uint32_t aCount)>& aProgress);
  // The counting task registered with the cursor; nil when none. Set by the
  // task's construction and cleared by its destruction.
  TzbAbstractTaskInfo* stcCountTask() const noexcept { return sbcTaskInfo; }
  void stcSetCountTask(TzbAbstractTaskInfo* aTask) noexcept { sbcTaskInfo = aTask; }

 private:
  // aCount with the path saved, the filter timeout suspended and, up to
  // rcoRangedKeyCount, the filters set aside; all put back afterwards.
  // Exceptions become codes.
  uint32_t stcCountSetAside(TzbRecordCountOption aOption, const std::function<uint32_t()>& aCount);

 public:
  // Only the single cursor of an unnamed temporary table renames a field;
  // nothing is written to disk.
  uint32_t sbcRenameField(int32_t aFieldNo, const std::string& aNewName) override;

  // Adds an empty index (a copy of aIndexDesc) to the open table in a level
  // of its own; the caller fills it (a rebuild or a bulk builder). A failed
  // add leaves dictionary, indices engine and file as they were. The
  // database's and folder's extenders are asked first, as for the engine's
  // index request (eaTableAddIndex), unless the table is an unnamed one of
  // the server's own making.
  uint32_t stcAddIndex(TzbIndexDescriptor* aIndexDesc, bool aIsNewDefault);
  // A non-empty name wins over the number. Every cursor of the table that
  // stood on the index goes to physical order; this one ends on the default
  // index (physical order when none is left). Asks the extenders as
  // stcAddIndex does (eaTableDropIndex).
  uint32_t stcDropIndex(const std::string& aIndexName, int32_t aIndexID);
  // The two above without asking the extenders: for the engine's own index
  // requests, which asked before they opened this cursor.
  uint32_t stcAddIndexAsked(TzbIndexDescriptor* aIndexDesc, bool aIsNewDefault);
  uint32_t stcDropIndexAsked(const std::string& aIndexName, int32_t aIndexID);
  // A result set or another unnamed table of the server's own making: its
  // index changes and their transactions are no user's action, so rights
  // never refuse them.
  bool stcServersOwnTable() const noexcept;
  // aRead with every record of the table readable through this cursor: an
  // index is built from all of them, whoever asks, so the write-only mark of
  // a login without read access and the record and key filters are set
  // aside meanwhile (nothing read reaches the caller) and put back after.
  uint32_t stcReadingEveryRecord(const std::function<uint32_t()>& aRead);
  // The indices engine's builder in the cursor's transaction; nil and 0
  // without indices.
  uint32_t stcCreateBulkBuilder(std::unique_ptr<TzbBaseBulkBuilder>& aBulkBuilder);
  // The count by walking the records: filters set aside up to
  // rcoRangedKeyCount, kept for the filtered options. Path and filters are
  // as before afterwards.
  uint32_t stcCountByIteration(TzbRecordCountOption aOption, uint32_t& aCount);

  // What the recover task hands zbRecoverCopyRecord for each salvaged
  // record.
  struct TzbRecoverCopyContext {
    // The salvaged record, as the record engine's recovery found it.
    uint8_t* Record = nullptr;
    // Receives the good records, and what of the others can be stored.
    TzbServerTableCursor* TargetCursor = nullptr;
    TzbServerTableCursor* FailedCursor = nullptr;
    // Of the last record.
    uint32_t Result = 0;
    // Levels open on the target's transaction context: 1 on entry (the
    // task's own).
    int32_t Depth = 1;
    std::vector<int32_t> BlobFields;
    uint32_t BlockNumber = 0;
  };
  // Stores a salvaged record of aSource's table in the target table, with
  // its BLOBs, or, when that fails, in the failed table with the BLOBs that
  // could be copied. Never raises: true (stop) when aContext.Result is not 0.
  static bool zbRecoverCopyRecord(TzbServerTableCursor* aSource, TzbRecoverCopyContext& aContext);

  // Test seam: called after each step of an index change (1, 2, 3 in the
  // order the change makes them); what it raises fails the change there.
  static inline void (*stcIndexChangeStepHook)(int32_t aStep) = nullptr;

 private:
  // The table's index list as it was before an index change, and the
  // undo: the list reloaded, a new indices engine over it and every cursor
  // of the table moved onto it.
  struct TzbIndicesSnapshot;
  void stcSaveIndices(TzbIndicesSnapshot& aSnapshot);
  void stcRestoreIndices(const TzbIndicesSnapshot& aSnapshot);
  // Moves every cursor of the table that stands on an index of aOld (all of
  // them with aIndexID -1, else those on index aIndexID) to the index of
  // the same number in aNew, or to physical order; at the beginning.
  void stcRetargetCursors(TzbBaseIndicesEngine* aOld, TzbBaseIndicesEngine* aNew, int32_t aIndexID);
  // This cursor onto aIndex (nil: physical order), at the beginning.
  void stcRetargetTo(TzbBaseIndexEngine* aIndex);
  // Puts aSaved back on the path aAt a change found, unless an index change
  // replaced the path since.
  void stcRestorePath(const TzbBaseIndexPath* aAt, TzbBaseIndexPath& aSaved);
  // The level of an index change: started (aLevel: its number), content
  // lock taken.
  uint32_t stcBeginIndexChange(int32_t& aLevel);
  // Ends it: commit on aResult 0, else the snapshot restored (when given)
  // and the level rolled back while it is still open. Answers the final
  // result.
  uint32_t stcEndIndexChange(uint32_t aResult, int32_t aLevel, const TzbIndicesSnapshot* aSnapshot);
  // The current transaction's level number; -1 without one.
  int32_t stcTransLevelNumber() const noexcept;
  // Records the change of table structure with the database.
  void stcStructureChanged();

 public:
  // --- End of indices, counts and bulk operations.

  // --- Sorting (zbsrServerTableCursorSort.cpp).
  // Rewrites the table's records, in physical order, in the order of
  // aIndexDesc (read only); for index-less tables such as result sets, on a
  // cursor in physical order. Two levels of the cursor's transaction
  // context: one feeds every record to the default sort engine, the next
  // replaces the records under the exclusive content lock. On success the
  // cursor stands at the beginning; a failure rolls its level back. 12289
  // for a nested table.
  uint32_t stcSortRecords(TzbIndexDescriptor* aIndexDesc);
  // --- End of sorting.

  // --- Fields. The lists' links are kept by the table and the transaction
  // link; the rest belongs to the cursor.

  TzbOpenMode stcOpenMode = omReadOnly;
  TzbShareMode stcShareMode = smShared;
  bool stcSQLCache = false;
  bool stcBlobCache = false;
  // Nil only after the cursor left its table during destruction.
  TzbServerBaseTable* stcTable = nullptr;
  TzbServerTableCursor* stcTablePrev = nullptr;
  TzbServerTableCursor* stcTableNext = nullptr;
  // The transaction link the cursor works under, and its place in the
  // link's cursor list (head and tail are the link's).
  TzbServerTransactionLevelTableLink* stcTransLink = nullptr;
  TzbServerTableCursor* stcTransLinkPrev = nullptr;
  TzbServerTableCursor* stcTransLinkNext = nullptr;
  // The cursor's own lock reference ($7FFFFFFF in the high half, the
  // cursor's identifier in the low half): no record ever has it, so the
  // table-write lock is a record lock on it.
  int64_t stcSelfRefNr = 0;
  // Iterations running on the cursor; 0 when it is destroyed.
  int32_t stcInUseCount = 0;
  // The current index; nil for the physical (record engine) order.
  TzbBaseIndexEngine* stcIndexEngine = nullptr;
  // The cursor's position; present once the cursor is built. A path of
  // stcIndexEngine, or a standalone one in physical order.
  std::unique_ptr<TzbBaseIndexPath> stcIndexPath;
  // Per-cursor engines, owned; nil where the table needs none. Every cursor
  // on a table has a BLOB handler (nil only on stand-ins).
  TzbBaseFulltextCursorEngine* stcFulltextEngine = nullptr;
  TzbBaseRefIntegrityEngine* stcRefIntEngine = nullptr;
  TzbBaseBlobHandler* stcBlobHandler = nullptr;
  // Working key for searches and range tests, and the keys of both range
  // ends (riKey): allocated from stcIndexEngine's key engine when the index
  // is chosen and freed through it before the index changes; nil in
  // physical order. The range holds only for the index it was set on.
  uint8_t* stcKeyBuffer = nullptr;
  TzbRangeInfo stcRangeStart;
  TzbRangeInfo stcRangeEnd;

  // The key engine of the current index; nil in physical order.
  TzbBaseKeyEngine* stcKeyEngine() const noexcept;
  // Where aKey lies against the range of the current index: -1 before it,
  // 0 inside, +1 after it; 0 in physical order.
  int32_t stcKeyRangePosition(const uint8_t* aKey) const;
  // The same for a record: builds its key into stcKeyBuffer. Answers the key
  // build's result (1: the record has no key in this index, aPosition 0).
  uint32_t stcRecordRangePosition(const uint8_t* aRecord, int64_t aRefNr, int32_t& aPosition);

 private:
  uint32_t stcSetRangeEnd(TzbRangeInfo& aEnd, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                          const void* aKeyData, bool aKeyIncl);
  // The new cursor of a duplicate takes aSource's position, range and filter.
  uint32_t stcTakePlaceOf(TzbServerTableCursor& aSource);
  // Queues a link of aTrans's innermost level on the root (an upgrade of
  // aConvertFrom when given), waits for it unless aConditional and puts the
  // cursor under it.
  uint32_t stcRequestTransLink(TzbServerTransaction* aTrans, TzbServerTransactionLevelTableLink* aConvertFrom,
                               bool aConditional, bool aExclusive);
  void stcFreeKeys() noexcept;
  void stcFreeEngines() noexcept;
  // Key buffers, path, record buffer, the table and the engines; what
  // the destructor and a failed constructor share.
  void stcFreeResources() noexcept;
  // The table whose record allocator gave sbcRecordBuffer.
  TzbServerBaseTable* stcRecordTable = nullptr;

 protected:
  // A cursor on no table, for stand-ins that only take part in the lists;
  // it stands in physical order.
  TzbServerTableCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout);
  explicit TzbServerTableCursor(TzbAbstractDatabase* aDatabase)
      : TzbServerTableCursor(aDatabase, aDatabase ? aDatabase->Timeout() : 0) {}
};

#pragma once
// The table cursor as the tables see it: a member of its table's cursor list
// that can be asked to close. Opening, positioning and changing records
// follow with the cursor itself.

#include <memory>

#include "engine/zbsrServerBaseCursor.h"
#include "storage/zbsrIndexEngineBase.h"

class TzbServerDatabase;
class TzbServerBaseTable;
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
  // list. Only reads when the table's files were opened read-only.
  // aBlobCache: the client caches BLOBs of the record it edits.
  TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable, uint32_t aTimeout,
                       TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aBlobCache);
  // Leaves the table it is still on.
  ~TzbServerTableCursor() override;

  TzbOpenMode OpenMode() const noexcept { return stcOpenMode; }
  TzbShareMode ShareMode() const noexcept { return stcShareMode; }
  // Set for cursors the SQL layer keeps in its cache: they give way to a
  // cursor that wants the table exclusively.
  bool SQLCache() const noexcept { return stcSQLCache; }
  void SetSQLCache(bool aValue) noexcept { stcSQLCache = aValue; }
  bool BlobCache() const noexcept { return stcBlobCache; }

  TzbServerBaseTable* Table() const noexcept { return stcTable; }
  // Asks whoever keeps the cursor to close it; the cursor may be gone when
  // this returns.
  virtual void sbcRequestClose() {}

  // Joins aTable's cursor list and counts itself into the table and its
  // root (taking the root off the engine's inactive list); the cursor must
  // be on no table.
  void stcAttach(TzbServerBaseTable* aTable);
  // Leaves the list again; a persistent root left without cursors goes on
  // the engine's inactive list. Nothing when the cursor is on no table.
  void stcDetach() noexcept;

  // --- Content lock (transaction contexts call it to lock tables up front).
  // Takes the table's content lock for the cursor's transaction: exclusive
  // (the right to change the table) when aExclusive; aConditional: fail at
  // once with 10249 instead of waiting. Answers 12289 until the table
  // cursor's content lock is built.
  virtual uint32_t sbcBeginContentLock(bool /*aExclusive*/, bool /*aConditional*/) { return asoNotSupported("sbcBeginContentLock"); }
  // --- End of content lock.


  // --- Opening, index and ranges.
  uint32_t sbcMarkReadonly() override;
  std::string sbcGetRootName() override;
  TzbIndexPathPosition sbcGetPosition() override;
  uint32_t sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  uint32_t sbcRangeReset() override;
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t sbcDuplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor, bool aForceWrite) override;
  TzbOpenMode sacGetOpenMode() override { return stcOpenMode; }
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

  // --- Record changes, BLOBs, counts and bulk operations. Answer 12289
  // until they are built.
  uint32_t sbcRecordInsertBatch(TzbMemoryStream* aStream) override;
  uint32_t sbcCopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  uint32_t sbcDeleteRecords() override;
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName, int64_t aTableBlobNr,
                             int64_t& aBlobNr) override;
  uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                     int64_t& aSrcTableBlobNr) override;
  uint32_t sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions, uint8_t* aData) override;
  uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
  uint32_t sbcRecordDelete(uint8_t* aData) override;
  uint32_t sbcAutoIncGet() override;
  uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  uint32_t sbcChangePassword(const std::string& aNewPassword) override;
  void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) override;
  void sacSetDefaultsInsert(uint8_t* aRecordBuffer) override;
  // --- End of record changes.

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
  // link's cursor list; the link keeps them.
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
  // Per-cursor engines; nil where the table needs none. The full-text and
  // referential-integrity cursor engines and the BLOB handlers are not built
  // yet: the cursor keeps nil and reaches BLOBs through the table.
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

 protected:
  // A cursor on no table, for stand-ins that only take part in the lists.
  TzbServerTableCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout) : TzbServerBaseCursor(aDatabase, aTimeout) {}
  explicit TzbServerTableCursor(TzbAbstractDatabase* aDatabase)
      : TzbServerBaseCursor(aDatabase, aDatabase ? aDatabase->Timeout() : 0) {}
};

#pragma once
// The mapping cursor: another server cursor (the inner cursor) shown under a
// different record layout. Every request goes on to the inner cursor; a
// mapping handler converts field numbers and whole records between the
// outer layout (the one the mapping cursor shows) and the inner one. Changes
// made through the mapping cursor land in the inner table; inner fields the
// mapping does not show keep their values.
//
// Mapping in goes from the outer layout to the inner one, mapping out the
// other way.
//
// Index and bookmarks: the mapping cursor shows at most one index, the
// inner cursor's, as index 0 of its own descriptor; its bookmarks are those
// of the inner index restamped with index number 0. Without such an index
// it offers no key operations and bookmarks pass through unchanged.
//
// Filters: record filters set on the mapping cursor are written for the
// outer layout and kept in its own filter slot; a mapping filter engine in
// the inner cursor's filters maps each inner record out and asks them. Key
// filters work on inner keys and live in the inner cursor.
//
// The mapping cursor shares its inner cursor's session, so the session lock
// of the call envelope covers both.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrServerBaseCursor.h"
#include "foundation/zbllSync.h"

class TzbBaseKeyEngine;
class TzbBookmarkHandler;
class TzbDataDictionary;
class TzbBaseTableDescriptor;
class TzbFieldsDescriptor;
class TzbServerMappingCursor;

ZB_DECLARE_EXCEPTION(EzbMappingFilterEngine, EzbBaseFilterEngineException);

// The mapping between the outer and the inner layout. A derived handler
// fills the outer dictionary (SetDictionary) before the mapping cursor is
// created, and implements the four mapping operations. The mapping cursor
// owns its handler and adjusts the outer table descriptor when it is
// created (see TzbServerMappingCursor).
class TzbBaseMappingHandler : public TzbObject {
  ZB_CLASS(TzbBaseMappingHandler, TzbObject)

 public:
  ~TzbBaseMappingHandler() override;

  // The outer dictionary: the mapping cursor's.
  TzbDataDictionary* Dictionary() const noexcept { return bmhDictionary.get(); }
  // The outer table descriptor, within Dictionary().
  TzbBaseTableDescriptor* TableDescriptor() const noexcept { return bmhTableDescriptor; }
  // The cursor that uses the handler; nil before Initialize.
  TzbServerMappingCursor* MappingCursor() const noexcept { return bmhMappingCursor; }

  // Called once by the mapping cursor at the end of its creation.
  virtual void Initialize(TzbServerMappingCursor* aMappingCursor);
  // The inner field number of outer field aFieldNo.
  virtual int32_t MapFieldNoIn(int32_t aFieldNo) = 0;
  // The outer field number of inner field aFieldNo; negative when the
  // mapping does not show it.
  virtual int32_t MapFieldNoOut(int32_t aFieldNo) = 0;
  // Writes the mapped fields of the outer record aSource into the inner
  // record aTarget, leaving its other fields as they are. 0 or an error code.
  virtual uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) = 0;
  // Writes the whole outer record aTarget from the inner record aSource.
  virtual uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) = 0;

 protected:
  TzbBaseMappingHandler();
  // Takes aDictionary; aTableDescriptor is the outer table within it (nil:
  // the dictionary itself).
  void SetDictionary(std::unique_ptr<TzbDataDictionary> aDictionary,
                     TzbBaseTableDescriptor* aTableDescriptor = nullptr);

 private:
  std::unique_ptr<TzbDataDictionary> bmhDictionary;
  TzbBaseTableDescriptor* bmhTableDescriptor = nullptr;  // within bmhDictionary
  TzbServerMappingCursor* bmhMappingCursor = nullptr;    // not owned
};

// The engine through which the inner cursor evaluates a record filter that
// was written for the outer layout: it maps each inner record out and asks
// the outer filter. It reads the outer filter from a slot (the mapping
// cursor's own filter, which may change or be empty at any time) or is
// given one filter for its lifetime (a one-off search). It is not copied
// with a cursor and has no descriptor.
class TzbMappingFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbMappingFilterEngine, TzbBaseFilterEngine)

 public:
  // Over the slot aFilterSlot of aMappingCursor, which outlives the engine.
  TzbMappingFilterEngine(TzbServerMappingCursor* aMappingCursor,
                         const std::unique_ptr<TzbBaseFilterEngine>& aFilterSlot);
  // Over aFilter alone (nil allowed), which outlives the engine.
  TzbMappingFilterEngine(TzbServerMappingCursor* aMappingCursor, TzbBaseFilterEngine* aFilter);
  ~TzbMappingFilterEngine() override;

  // Exactly when the outer filter is there and active.
  bool GetActive() const override;
  // Nil: the engine belongs to its mapping cursor.
  std::unique_ptr<TzbBaseFilterEngine> Duplicate(IzbFieldsSource* aFieldsSource) const override;
  // Raises EzbMappingFilterEngine with 12289.
  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  // aBuffer is an inner record. Every record passes while the outer filter
  // is missing or inactive; otherwise it is mapped out and the outer filter
  // decides. A failed mapping raises EzbMappingFilterEngine with its code:
  // a record that cannot be shown is not silently left out.
  bool MatchesBuffer(PzbByteArray aBuffer) override;
  // What the outer filter answers; false without one.
  bool IsEvalLocal() const override;
  bool IsEvalRemote() const override;

  TzbMappingFilterEngine* TheFilter() noexcept { return this; }
  // Lets go of the mapping cursor, which goes while the inner cursor stays:
  // every record passes from then on.
  void Detach() noexcept {
    mfMappingCursor = nullptr;
    mfFilterSlot = nullptr;
    mfFilter = nullptr;
  }

 private:
  TzbBaseFilterEngine* OuterFilter() const noexcept { return mfFilterSlot ? mfFilterSlot->get() : mfFilter; }

  TzbServerMappingCursor* mfMappingCursor;                     // not owned
  const std::unique_ptr<TzbBaseFilterEngine>* mfFilterSlot = nullptr;  // not owned
  TzbBaseFilterEngine* mfFilter = nullptr;                     // not owned; without a slot
  std::vector<uint8_t> mfTempRecord;                           // an outer record
};

class TzbServerMappingCursor : public TzbServerBaseCursor {
  ZB_CLASS(TzbServerMappingCursor, TzbServerBaseCursor)

 public:
  // Create with zbCreateServerObject. Takes ownership of both aCursor and
  // aMapper (also when it raises); joins aCursor's database with its
  // timeout and open mode. aCursor is left on the index the mapping can
  // show: its own when it has one, else the first that fits of (1) an index
  // on the record reference, (2) the default index and (3) any index, in
  // index order, whose composite key fields are all shown; none when
  // nothing fits. The outer
  // table descriptor is made to describe no storage of its own and, with an
  // index, to hold a copy of that index alone, keyed on outer field numbers.
  // An inner index whose key the outer layout cannot rebuild raises an
  // assertion failure.
  TzbServerMappingCursor(TzbServerBaseCursor* aCursor, std::unique_ptr<TzbBaseMappingHandler> aMapper);
  // Frees the inner cursor (unless kept, or already gone with its database)
  // and the mapping handler.
  ~TzbServerMappingCursor() override;

  TzbServerBaseCursor* InnerCursor() const noexcept { return smcCursorGone.load() ? nullptr : smcCursor; }
  TzbBaseMappingHandler* MappingHandler() const noexcept { return smcMappingHandler.get(); }
  // The inner cursor's index the mapping uses; negative for none.
  int32_t InnerIndexID() const noexcept { return smcInnerIndexID; }
  // The inner cursor stays when the mapping cursor goes.
  bool KeepCursor() const noexcept { return smcKeepCursor; }
  void SetKeepCursor(bool aValue) noexcept { smcKeepCursor = aValue; }

  TzbDataDictionary* GetDictionary() override;
  TzbBaseTableDescriptor* TableDescriptor() const override;
  std::string acGetFullName() override;

  // Key filters belong to the inner cursor, whose keys they are written
  // for: their public operations act there.
  uint32_t KeyFilterActivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterRemove(TzbKeyFilterID aKeyFilterID) override;

  // --- Passed on to the inner cursor unchanged.
  uint32_t sbcAutoIncGet() override;
  uint32_t sbcAutoIncSet(uint32_t aAutoInc) override;
  void sbcAutoIncSetDirect(uint32_t aAutoInc) override;
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
  void sbcEndContentLock() override;
  uint32_t sbcChangePassword(const std::string& aNewPassword) override;
  uint32_t sbcCheckTransactionState() override;
  uint32_t sbcDeleteRecords() override;
  std::string sbcExtractPassword() override;
  uint32_t sbcGetBookmarkSize(uint32_t& aSize) override;
  TzbIndexPathPosition sbcGetPosition() override;
  uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  std::string sbcGetRootName() override;
  TzbIntf<IzbFieldsSource> sbcGetKeyFieldsSource() override;
  uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t sbcRecordLockRelease(bool aAllLocks) override;
  uint32_t sbcSetToBegin() override;
  uint32_t sbcSetToEnd() override;
  uint32_t sbcSetToCursor(TzbAbstractCursor* aCursor) override;
  TzbLockPresent sbcTableIsLocked(TzbLockType aLockType) override;
  uint32_t sbcTableLockAcquire(TzbLockType aLockType) override;
  uint32_t sbcTableLockRelease(TzbLockType aLockType, bool aAllLocks) override;
  uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal) override;
  uint32_t sbcTableStreamRead(const std::string& aName, TStream* aStream, bool aInternal) override;
  uint32_t sbcTableStreamWrite(const std::string& aName, TStream* aStream, bool aInternal) override;
  uint32_t sbcTableStreamDelete(const std::string& aName, bool aInternal) override;
  // Counted here and in the inner cursor.
  void sbcBeginReadOrgOverride() override;
  void sbcEndReadOrgOverride() override;

  // --- BLOBs: the outer field number is mapped in.
  uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t sbcBlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) override;
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName, int64_t aTableBlobNr,
                             int64_t& aBlobNr) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                     int64_t& aSrcTableBlobNr) override;
  uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  // A BLOB of the inner cursor is the inner table's already: aDestBlobNr
  // is aBlobNr and nothing is copied.
  uint32_t sbcBlobCopyPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                           int32_t aDestFieldNo, int64_t& aDestBlobNr, uint32_t aMaxLength) override;
  uint32_t sbcBlobCopyContentPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                                  int32_t aDestFieldNo, int64_t aDestBlobNr, uint32_t aMaxLength) override;

  // --- Records, mapped out of and into the inner cursor's record buffer.
  // A failed mapping is the result; an insert or modify then does not reach
  // the inner cursor. Writes on a read-only mapping cursor answer its
  // read-only result.
  uint32_t sbcRecordGet(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) override;
  // aData: the deleted record, mapped out (read before the delete, which
  // leaves the inner buffer alone); may be nil.
  uint32_t sbcRecordDelete(uint8_t* aData) override;
  // Outer defaults and validations first, then the inner table's own.
  uint32_t sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions, uint8_t* aData) override;
  // Inner fields the mapping does not show keep their values.
  uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
  // The record iterator sees outer records; with *aData nil the cursor's
  // own outer buffer serves and is handed back in it.
  uint32_t sbcIterate(uint8_t** aData, TzbKeyIterator aKeyIterator, TzbRecIterator aRecIterator, bool aBackward,
                      void* aCookie) override;

  // --- Bookmarks: restamped for the mapped index (see the top).
  uint32_t sbcGetBookmark(void* aBookmark, uint32_t aSize) override;
  uint32_t sbcSetToBookmark(const void* aBookmark, uint32_t aSize) override;
  uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                               int32_t& aCompResult) override;
  uint32_t sbcBookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) override;

  // --- Index, keys and filters.
  // 0 for the mapped index, else the inner cursor's negative number.
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  // 0 without change for an empty name or number -1; 12289 otherwise.
  uint32_t sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t sbcRangeReset() override { return 0; }
  // Added to the inner cursor; 10764 without a mapped index.
  uint32_t sbcKeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) override;
  // aFilter is wrapped for the inner records; aKeyFilter goes on unchanged.
  uint32_t sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter, bool aForward) override;
  // Renames a field of the outer descriptor only: 9999 for a bad number,
  // 10009 for a name taken (any case).
  uint32_t sbcRenameField(int32_t aFieldNo, const std::string& aNewName) override;
  void sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) override;

  // --- Refused with 12289.
  uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                          bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;
  uint32_t sbcCopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  uint32_t sbcDuplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor, bool aForceWrite) override;
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                              uint8_t* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t sbcRecordInsertBatch(TzbMemoryStream* aStream) override;
  uint32_t sbcSetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                       const void* aKeyData) override;
  // Raise 12289: the mapping cursor has no record references of its own.
  bool sacHasKey(int32_t aIndex, const Variant& aValue) override;
  int64_t sacGetRefNr() override;
  void sacSetRefNr(int64_t aRefNr) override;
  void sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) override;

 private:
  // The inner index the mapping can show, switched to when the inner cursor
  // has none (the order of preference is the constructor's).
  void smcChooseInnerIndex();
  // Whether index aIndex of the inner table has a composite key without
  // filter whose fields all map out.
  bool smcIndexFits(int32_t aIndex);
  // Steps 4 and 5 of the creation: the outer descriptor without storage,
  // and the mapped index with its key engine and bookmark handler.
  void smcAdjustOuterDescriptor();
  // The inner number of outer field aFieldNo; 9999 for a number outside
  // the outer fields.
  uint32_t smcFieldIn(int32_t aFieldNo, int32_t& aInnerFieldNo);
  // Frees the inner cursor unless it is kept or gone already; once.
  void smcFreeInnerCursor() noexcept;
  // This cursor's engine among the inner cursor's filters; nil when gone.
  TzbBaseFilterEngine* smcFindFilterEngine() const noexcept;
  // A record read of the inner cursor (aRead) into the inner buffer, mapped
  // out into aData.
  template <class TRead>
  uint32_t smcReadMapped(uint8_t* aData, TRead&& aRead);
  static TzbIteratorResult smcIterateRecIterator(void* aCookie, uint8_t* aRecord);

  TzbPadlock smcPadLock;
  TzbServerBaseCursor* smcCursor;        // owned unless smcKeepCursor
  std::atomic<bool> smcCursorGone{false};  // the inner cursor went (with its database)
  bool smcKeepCursor = false;
  std::unique_ptr<TzbBaseMappingHandler> smcMappingHandler;
  TzbFieldsDescriptor* smcInnerFields = nullptr;  // the inner cursor's
  std::vector<uint8_t> smcRecordBufferInner;
  std::vector<uint8_t> smcRecordBufferOuter;
  std::vector<uint8_t> smcIterateBuffer;  // an outer record; sbcRecordBuffer points here
  int32_t smcInnerIndexID = -1;
  int32_t smcOuterIndexID = -1;
  std::unique_ptr<TzbBaseKeyEngine> smcKeyEngine;
  std::unique_ptr<TzbBookmarkHandler> smcBookmarkHandler;
  std::vector<uint8_t> smcBookmarkBuffer;
  // The ID of the mapping filter engine in the inner cursor's filters.
  TzbFilterID smcFilterEngineID = 0;
};

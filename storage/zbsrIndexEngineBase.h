#pragma once
// The index engine kinds: one indices engine per table keeps all of its
// indices in step with the records, one index engine per index keeps the
// entries (key, record reference) of that index in order, an index path is a
// position in one index, and a header access reads and writes one index's
// root and counters for one operation. Bulk builders fill empty indices.
//
// Record-level operations (InsertKeys, DeleteKeys, UpdateKeys) answer error
// codes and never raise for a key violation: a refused entry gives 9729 with
// the key-error message ("Operation:", "File:", "Index:", "Key:", "RefNr:"
// lines) left for the calling thread. Whatever leaves an index out of step
// with its records marks the transaction corrupted.
//
// An indices engine has one set of key buffers, so its record-level
// operations and index maintenance must not overlap; the table layer
// serialises the writers of a table. Searches and walks of an index engine
// keep their state in the path and may run on several threads at once.
//
// Bookmark of an index path: the layout of dictionary/zbsdBookmarkHandling.h
// (24-byte head, then the key), made and checked by the path's handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrSubEngineBase.h"

class TzbBaseFilterEngine;
class TzbBaseIndicesDescriptor;
class TzbIndexDescriptor;
class TzbBaseKeyEngine;
class TzbBookmarkHandler;
class TzbBaseRecordEngine;
class TzbBaseIndexEngine;
class TzbBaseIndexPath;
class Variant;

ZB_DECLARE_EXCEPTION(EzbBaseIndicesEngineException, EzbBaseSubEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseIndexEngineException, EzbBaseSubEngineException);
ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseBulkBuilder);
ZB_DECLARE_EXCEPTION(EzbBaseIndexBulkBuilder, EzbBaseBulkBuilder);

// The root of an empty index.
inline constexpr uint32_t zbEmptyIndexRoot = 0xFFFFFFFF;

// One end of a range of an index; an end that is not valid leaves that side open.
struct TzbRangeInfo {
  const uint8_t* riKey = nullptr;
  int32_t riFieldCount = 0;  // 0: all fields
  int32_t riPartitial = 0;   // characters of the last compared field
  bool riExclusive = false;
  bool riValid = false;
};

enum TzbKeyErrorType : uint8_t { etInsert, etDelete, etModifyDelete, etModifyInsert, etBulkCreate };

// Called for each entry of an iteration with the iteration's cookie.
using TzbKeyIterator = TzbKeyIteratorResult (*)(void* aCookie, int64_t aRefNr, const uint8_t* aKey);

// --- header access ----------------------------------------------------------

// One index's root, page count and key count for one operation; the file's
// header access is made on first use and freed with this object.
class TzbBaseIndexHeaderAccess : public TzbObject {
 public:
  TzbBaseIndexHeaderAccess(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty,
                           bool aIndexMarkDirty, uint32_t aFieldCount, uint32_t aPartialLen);
  ~TzbBaseIndexHeaderAccess() override;

  TzbBaseTransaction* Transaction() const noexcept { return bhaTrans; }
  TzbBaseIndexEngine* IndexEngine() const noexcept { return bhaIndex; }
  bool IndexMarkDirty() const noexcept { return bhaIndexMarkDirty; }
  TzbBaseFileHeaderAccess* FileHeader();
  uint32_t FieldCount() const noexcept { return bhaFieldCount; }
  uint32_t PartialLen() const noexcept { return bhaPartialLen; }
  void SetCompareDate(uint32_t aFieldCount, uint32_t aPartialLen) noexcept {
    bhaFieldCount = aFieldCount;
    bhaPartialLen = aPartialLen;
  }

  uint32_t IndexRoot() { return GetIndexRoot(); }
  void SetIndexRoot(uint32_t aValue) { DoSetIndexRoot(aValue); }
  uint32_t IndexPageCount() { return GetIndexPageCount(); }
  void SetIndexPageCount(uint32_t aValue) { DoSetIndexPageCount(aValue); }
  uint32_t IndexKeyCount() { return GetIndexKeyCount(); }
  void SetIndexKeyCount(uint32_t aValue) { DoSetIndexKeyCount(aValue); }
  TzbLSN IndexLSN() { return GetIndexLSN(); }

 protected:
  virtual uint32_t GetIndexRoot() = 0;
  virtual void DoSetIndexRoot(uint32_t aValue) = 0;
  virtual uint32_t GetIndexPageCount() = 0;
  virtual void DoSetIndexPageCount(uint32_t aValue) = 0;
  virtual uint32_t GetIndexKeyCount() = 0;
  virtual void DoSetIndexKeyCount(uint32_t aValue) = 0;
  virtual TzbLSN GetIndexLSN() = 0;

  TzbBaseTransaction* bhaTrans;
  bool bhaFileMarkDirty;
  bool bhaIndexMarkDirty;
  int32_t bhaID;  // the indices engine's
  TzbBaseIndexEngine* bhaIndex;
  std::unique_ptr<TzbBaseFileHeaderAccess> bhaFileHeader;
  uint32_t bhaFieldCount;
  uint32_t bhaPartialLen;
};

// --- bulk builders ----------------------------------------------------------

class TzbBaseBulkBuilder : public TzbObject {
 public:
  // 0, or an error code: the record's key could not be built or entered.
  virtual uint32_t InsertKey(const int64_t* aRefNr, const uint8_t* aRecord, TzbBaseTransaction* aTrans) = 0;
  virtual uint32_t Finalize(TzbBaseTransaction* aTrans) = 0;
};

// One builder per index, called in index order; stops at the first error.
class TzbBulkBuilderHub : public TzbBaseBulkBuilder {
 public:
  TzbBulkBuilderHub(TzbBaseTransaction* aTrans, const std::vector<TzbBaseIndexEngine*>& aIndexEngines);
  uint32_t InsertKey(const int64_t* aRefNr, const uint8_t* aRecord, TzbBaseTransaction* aTrans) override;
  uint32_t Finalize(TzbBaseTransaction* aTrans) override;

 private:
  std::vector<std::unique_ptr<TzbBaseBulkBuilder>> bbhBulkBuilders;
};

// A builder of one index; 15511 unless the index is empty.
class TzbBaseIndexBulkBuilder : public TzbBaseBulkBuilder {
 public:
  TzbBaseIndexBulkBuilder(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine);

 protected:
  TzbBaseIndexEngine* bibbIndexEngine;
  TzbBaseKeyEngine* bibbKeyEngine;  // not owned
};

// Enters key by key through the index's InsertKey.
class TzbDefaultIndexBulkBuilder : public TzbBaseIndexBulkBuilder {
 public:
  TzbDefaultIndexBulkBuilder(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine);
  ~TzbDefaultIndexBulkBuilder() override;
  uint32_t InsertKey(const int64_t* aRefNr, const uint8_t* aRecord, TzbBaseTransaction* aTrans) override;
  uint32_t Finalize(TzbBaseTransaction* /*aTrans*/) override { return 0; }

 private:
  uint8_t* dibbKey = nullptr;
};

// --- indices engine ---------------------------------------------------------

class TzbBaseIndicesEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseIndicesEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseIndicesEngine, TzbBaseIndicesDescriptor*, TzbBaseIndicesDescriptor*,
                     const TzbBlockAccessList&, TzbBaseRecordEngine*, TzbBaseTransaction*, bool)

 public:
  // One index engine per index descriptor, in order, and their key buffers.
  // aTrans and aAddToExisting are the concrete engine's: with aTrans it lays
  // out its header data in the files, which exist already when aAddToExisting.
  TzbBaseIndicesEngine(TzbBaseIndicesDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                       TzbBaseRecordEngine* aRecordEngine, TzbBaseTransaction* aTrans, bool aAddToExisting);
  ~TzbBaseIndicesEngine() override;

  // Nil for a nil descriptor; 15503 for an unregistered engine name.
  static std::unique_ptr<TzbBaseIndicesEngine> CreateEngine(TzbBaseIndicesDescriptor* aDescriptor,
                                                            const TzbBlockAccessList& aFiles,
                                                            TzbBaseRecordEngine* aRecordEngine,
                                                            TzbBaseTransaction* aTrans, bool aAddToExisting);
  // Every index's engine check.
  static void CheckDescriptor(TzbBaseIndicesDescriptor* aDescriptor);
  // 15503 for an unregistered engine name, else that class's check.
  static void CheckValidBaseFromDescriptor(TzbBaseIndicesDescriptor* aDescriptor);
  static void CheckValidDictionary(TzbBaseTableDescriptor& aTable);

  TzbBaseIndicesDescriptor* Descriptor() const noexcept { return biseDescriptor; }
  int32_t FileCount() const noexcept { return static_cast<int32_t>(biseFiles.size()); }
  TzbBlockAccess* File(int32_t aInx) const noexcept { return FileOf(biseFiles, aInx); }
  int32_t IndexCount() const noexcept { return static_cast<int32_t>(biseIndices.size()); }
  TzbBaseIndexEngine* Index(int32_t aInx) const noexcept { return biseIndices[static_cast<size_t>(aInx)].get(); }
  TzbBaseRecordEngine* RecordEngine() const noexcept { return biseRecordEngine; }
  bool NLSVersionChanged() const noexcept { return biseNLSVersionChanged; }
  bool ContainsExtended() const noexcept { return biseContainsExtended; }

  // The concrete engine's header access of aIndexEngine.
  virtual std::unique_ptr<TzbBaseIndexHeaderAccess> CreateHeaderAccess(TzbBaseTransaction* aTrans,
                                                                       TzbBaseIndexEngine* aIndexEngine,
                                                                       bool aFileMarkDirty, bool aIndexMarkDirty,
                                                                       uint32_t aFieldCount,
                                                                       uint32_t aPartialLen) = 0;
  // The same access built in aSpace (aSize bytes, aligned for max_align_t)
  // where it fits, nil where it does not; the caller ends it with
  // std::destroy_at. A tree operation then makes no heap allocation.
  virtual TzbBaseIndexHeaderAccess* PlaceHeaderAccess(void* /*aSpace*/, size_t /*aSize*/,
                                                      TzbBaseTransaction* /*aTrans*/,
                                                      TzbBaseIndexEngine* /*aIndexEngine*/, bool /*aFileMarkDirty*/,
                                                      bool /*aIndexMarkDirty*/, uint32_t /*aFieldCount*/,
                                                      uint32_t /*aPartialLen*/) {
    return nullptr;
  }

  // Record-level operations; 0 or an error code (9729 for a key violation).
  // aPath is kept current by the index it belongs to.
  uint32_t InsertKeys(TzbBaseTransaction* aTrans, int64_t aRefNr, const uint8_t* aRecord, TzbBaseIndexPath* aPath);
  uint32_t DeleteKeys(TzbBaseTransaction* aTrans, int64_t aRefNr, const uint8_t* aRecord, TzbBaseIndexPath* aPath);
  uint32_t UpdateKeys(TzbBaseTransaction* aTrans, int64_t aOldRefNr, const uint8_t* aOldRecord, int64_t aNewRefNr,
                      const uint8_t* aNewRecord, TzbBaseIndexPath* aPath);

  // The descriptor already has the index as its last (15425 otherwise); the
  // new index is empty.
  void AddIndex(TzbBaseTransaction* aTrans, int32_t aIndex);
  // The descriptor no longer has the index (15425 for a number beyond it);
  // the following indices move down and are renumbered.
  void RemoveIndex(TzbBaseTransaction* aTrans, int32_t aIndex);
  // Nil without an index; the index's own builder for one index; else a hub.
  std::unique_ptr<TzbBaseBulkBuilder> CreateBulkBuilder(TzbBaseTransaction* aTrans);

 protected:
  virtual void DoAddIndex(TzbBaseTransaction* /*aTrans*/, int32_t /*aIndex*/) {}
  virtual void DoRemoveIndex(TzbBaseTransaction* /*aTrans*/, int32_t /*aIndex*/) {}

  void AddIndexEngine(TzbIndexDescriptor* aIndexDescriptor);
  void AllocateKeyBuffers();
  void FreeKeyBuffers() noexcept;

  TzbBaseIndicesDescriptor* biseDescriptor;  // not owned
  TzbBlockAccessList biseFiles;
  std::vector<std::unique_ptr<TzbBaseIndexEngine>> biseIndices;
  TzbBaseRecordEngine* biseRecordEngine;  // not owned, may be nil
  bool biseKeysAllocated = false;
  std::vector<uint8_t*> biseNewKeys;
  std::vector<bool> biseNewKeysValid;
  std::vector<uint8_t*> biseOldKeys;
  std::vector<bool> biseOldKeysValid;
  std::vector<int32_t> biseComp;
  bool biseNLSVersionChanged = false;
  bool biseContainsExtended = false;
};

// --- index engine -----------------------------------------------------------

class TzbBaseIndexEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseIndexEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseIndexEngine, TzbIndexDescriptor*, TzbBaseIndicesEngine*,
                     std::unique_ptr<TzbBaseKeyEngine>&&, TzbIndexDescriptor*)

 public:
  // Takes aKeyEngine. 9999 when the indices engine has no file of the
  // descriptor's file number.
  TzbBaseIndexEngine(TzbBaseIndicesEngine* aIndicesEngine, std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                     TzbIndexDescriptor* aIndexDescriptor);
  ~TzbBaseIndexEngine() override;

  // 15503 for an unregistered engine name.
  static std::unique_ptr<TzbBaseIndexEngine> CreateEngine(TzbBaseIndicesEngine* aIndicesEngine,
                                                          std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                                                          TzbIndexDescriptor* aIndexDescriptor);
  // The key engine's check of the index's key.
  static void CheckDescriptor(TzbIndexDescriptor* aIndexDescriptor);
  static void CheckValidBaseFromDescriptor(TzbIndexDescriptor* aIndexDescriptor);

  TzbBaseIndicesEngine* IndicesEngine() const noexcept { return bieIndicesEngine; }
  TzbBaseKeyEngine* KeyEngine() const noexcept { return bieKeyEngine.get(); }
  TzbBookmarkHandler* BookmarkHandler() const noexcept { return bieBookmarkHandler.get(); }
  TzbBlockAccess* IndexFile() const noexcept { return bieIndexFile; }
  int32_t IndexNumber() const noexcept { return bieIndexNumber; }
  const std::string& IndexName() const noexcept { return bieIndexName; }
  bool Dups() const noexcept { return bieDups; }
  bool DupsNullOnly() const noexcept { return bieDupsNullOnly; }
  bool KeysAreRefs() const noexcept { return bieKeysAreRefs; }
  uint32_t MaxFieldCount() const noexcept { return bieMaxFieldCount; }
  bool GetNLSVersionChanged() const noexcept;
  bool GetContainsExtended() const noexcept;
  // Where the indices engine last found this index's header block. Only a
  // hint: a reader checks the block it names before use, and so needs not
  // read the file header to find it.
  uint32_t HeaderBlockHint() const noexcept { return bieHeaderBlockHint.load(std::memory_order_relaxed); }
  void SetHeaderBlockHint(uint32_t aBlock) noexcept {
    if (HeaderBlockHint() != aBlock) bieHeaderBlockHint.store(aBlock, std::memory_order_relaxed);
  }

  // Through the indices engine, for this index.
  std::unique_ptr<TzbBaseIndexHeaderAccess> CreateHeaderAccess(TzbBaseTransaction* aTrans, bool aFileMarkDirty,
                                                               bool aIndexMarkDirty, uint32_t aFieldCount,
                                                               uint32_t aPartialLen);
  virtual std::unique_ptr<TzbBaseIndexPath> CreateIndexPath();
  virtual std::unique_ptr<TzbBaseBulkBuilder> CreateBulkBuilder(TzbBaseTransaction* aTrans);

  // Brings a path that may be stale back onto its entry or its crack.
  virtual void ValidateIndexPath(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath) = 0;
  virtual void DeleteAllKeys(TzbBaseTransaction* aTrans) = 0;
  // False when no entry (aKey, aRefNr) exists.
  virtual bool DeleteKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr, TzbBaseIndexPath* aPath) = 0;
  // False when the duplicates policy refuses the entry.
  virtual bool InsertKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr, TzbBaseIndexPath* aPath) = 0;
  virtual bool FindKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int32_t aFieldCount, int32_t aPartialLen,
                       int64_t aRefNr, TzbBaseIndexPath* aPath, TzbSearchKeyAction aAction,
                       TzbBaseFilterEngine* aKeyFilter) = 0;
  virtual bool NextKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, TzbBaseFilterEngine* aKeyFilter) = 0;
  virtual bool PrevKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, TzbBaseFilterEngine* aKeyFilter) = 0;
  virtual void GetKeyCount(TzbBaseTransaction* aTrans, uint32_t& aCount) = 0;
  virtual void Iterate(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, PPzbByteArray aData,
                       TzbKeyIterator aKeyIterator, TzbRecordIterator aRecIterator, void* aCookie,
                       const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                       TzbBaseFilterEngine* aKeyFilter) = 0;
  virtual void IterateBackward(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, PPzbByteArray aData,
                               TzbKeyIterator aKeyIterator, TzbRecordIterator aRecIterator, void* aCookie,
                               const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                               TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter) = 0;
  virtual uint32_t RecNoGet(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, const TzbRangeInfo& aRangeStart,
                            const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                            TzbBaseFilterEngine* aKeyFilter, uint32_t& aRecNo, bool aFlipOrder) = 0;
  virtual uint32_t RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, TzbBaseIndexPath* aPath,
                            const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                            TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter, bool aFlipOrder) = 0;
  virtual uint32_t EstimateRecordCount(TzbBaseTransaction* aTrans, const TzbRangeInfo& aRangeStart,
                                       const TzbRangeInfo& aRangeEnd, uint32_t& aRecordCount, bool aFlipOrder) = 0;

  // 9729, with the key-error message left for the calling thread.
  uint32_t GetKeyError(TzbKeyErrorType aErrorType, const uint8_t* aKey, int64_t aRefNr) const;

  // The inherited entries, "IndexNumber", "IndexName", "Dups",
  // "DupsNullOnly", "KeysAreRefs" and the key engine as "KeyEngine".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 protected:
  friend class TzbBaseIndicesEngine;

  TzbBaseIndicesEngine* bieIndicesEngine;
  std::unique_ptr<TzbBaseKeyEngine> bieKeyEngine;
  std::unique_ptr<TzbBookmarkHandler> bieBookmarkHandler;
  TzbBlockAccess* bieIndexFile;
  int32_t bieIndexNumber;
  std::string bieIndexName;
  bool bieDups = false;
  bool bieDupsNullOnly = false;
  bool bieKeysAreRefs = false;
  uint32_t bieMaxFieldCount = 0;

 private:
  std::atomic<uint32_t> bieHeaderBlockHint{0xFFFFFFFF};
};

// --- index path -------------------------------------------------------------

// A position in one index, or a standalone position without one. Belongs to
// one cursor and must not outlive its index engine.
class TzbBaseIndexPath : public TzbPersistent {
  ZB_CLASS(TzbBaseIndexPath, TzbPersistent)

 public:
  explicit TzbBaseIndexPath(TzbBaseIndexEngine* aIndexEngine);
  ~TzbBaseIndexPath() override;

  static std::unique_ptr<TzbBaseIndexPath> CreateStandalone();
  virtual std::unique_ptr<TzbBaseIndexPath> Duplicate() const;

  TzbBaseIndexEngine* IndexEngine() const noexcept { return bipIndexEngine; }
  uint32_t BookmarkSize() const noexcept;

  // From a path of the same index engine; anything else goes to the
  // inherited Assign.
  void Assign(TPersistent* aSource) override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

  virtual void Clear();
  void SetToEof();
  void SetToBof();
  void SetToCrackBefore() noexcept;
  void SetToCrackAfter() noexcept;
  void SetToDeleted() noexcept;
  // On the record's entry: 0, or the key build's error (9986 counts as 0).
  uint32_t SetToRecord(const uint8_t* aRecord, int64_t aRefNr);
  bool IsOnKey() const noexcept { return Position == ippOnKey; }
  bool IsOnCrack() const noexcept { return Position == ippOnCrackBefore || Position == ippOnCrackAfter; }
  bool IsEof() const noexcept { return Position == ippEof; }
  bool IsBof() const noexcept { return Position == ippBof; }
  bool IsDeleted() const noexcept { return Deleted; }
  // 8708 deleted, 8705 BOF, 8706 EOF, 8709 no current entry, else 0.
  uint32_t CheckCurrentState() const noexcept;

  // 9986 when aSize is below BookmarkSize().
  uint32_t GetBookmark(void* aBookmark, uint32_t aSize) const;
  // 0, or 10021 for a bookmark that is not one of this index's.
  uint32_t CheckBookmark(const void* aBookmark, uint32_t aSize) const;
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                            int8_t& aCompResult) const;
  // Checked first (10021); then position, reference, flags and key restored.
  uint32_t SetToBookmark(const void* aBookmark, uint32_t aSize);
  uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) const;

  int64_t RefNr = 0;
  bool KeyValid = false;
  uint8_t* Key = nullptr;  // from the key engine; nil for a standalone path
  TzbIndexPathPosition Position = ippUnknown;
  bool Deleted = false;

 protected:
  TzbBaseIndexEngine* bipIndexEngine;
  TzbBookmarkHandler* bipBookmarkHandler;  // not owned
};

// Reads an index block (node or indices header): 15409 for a block number the
// transaction does not see, the owner check of the block fetch (8962 in
// "ZB!2" files), 15424 without the "ZBIH" signature or with another block
// number. With aMarkDirty the block is fetched for change and its identity
// counter raised. aWritable as for TzbBufferManager::GetBlock: a block read
// so may then be changed in place after zbIndexBlockChanged.
PzbBlock zbReadIndexBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aFileHeader, int32_t aID,
                          bool aMarkDirty, uint32_t aBlockNumber, TzbReleaseMethod& aReleaseMethod);
// The same through the file's block access, for readers that need no header.
PzbBlock zbReadIndexBlock(TzbBaseTransaction* aTrans, TzbBlockAccess* aAccess, int32_t aID, bool aMarkDirty,
                          uint32_t aBlockNumber, TzbReleaseMethod& aReleaseMethod, bool* aWritable = nullptr);
// What a fetch for change does to an index block: raises its identity counter.
void zbIndexBlockChanged(PzbBlock aBlock) noexcept;

extern const int zbsrIndexEngineBaseUnit;
[[maybe_unused]] __attribute__((used)) static const int* const zbsrIndexEngineBaseUnitLink = &zbsrIndexEngineBaseUnit;

#pragma once
// The BLOB handler of a cursor opened with BLOB caching: a BLOB that existed
// before the edit is not changed in place. Changes go to a private copy, a
// deletion is only noted, and both reach the table's BLOB engine when the
// record is posted (the record notifications). The state of each BLOB of
// the edit lives in a private in-memory table, made on first need.

#include <vector>

#include "engine/zbsrBlobHandlerBase.h"

class TzbFieldsDescriptor;
class TzbServerBaseCursor;
class TzbServerTableCursor;
class TzbDataDictionary;

class TzbCachingBlobHandler : public TzbBaseBlobHandler {
  ZB_CLASS(TzbCachingBlobHandler, TzbBaseBlobHandler)

 public:
  // Create with zbCreateServerObject; aOwner is the cursor and the parent.
  // Builds the process's cache dictionary when it does not exist yet.
  TzbCachingBlobHandler(TzbServerBaseCursor* aOwner, TzbBaseBlobEngine* aBlobEngine,
                        TzbBaseBlobLinkHandler* aBlobLinkHandler, TzbFieldsDescriptor* aFieldsDescriptor);
  // Frees the cache cursor, with its table and every copy.
  ~TzbCachingBlobHandler() override;

  uint32_t BlobCreate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t BlobCreateFile(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aFileName,
                          int64_t& aBlobNr) override;
  uint32_t BlobCreateLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aTableName,
                          int64_t aTableBlobNr, int64_t& aBlobNr) override;
  uint32_t BlobDelete(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t BlobFree(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aBlobDeleted) override;
  uint32_t BlobTruncate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                        uint32_t aBlobLength) override;
  uint32_t BlobWrite(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                     const void* aBlob) override;
  uint32_t BlobGetLength(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr,
                         uint32_t& aLength) override;
  bool BlobIsLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                  int64_t& aSrcTableBlobNr) override;
  uint32_t BlobRead(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr, uint32_t aOffset,
                    uint32_t aLen, TStream& aStream) override;
  uint32_t BlobModified(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aChanged) override;
  uint32_t AfterDelete(TzbBaseTransaction* aTrans, const uint8_t* aRecord) override;
  uint32_t BeforeInsert(TzbBaseTransaction* aTrans, uint8_t* aRecord) override;
  uint32_t BeforeModify(TzbBaseTransaction* aTrans, uint8_t* aRecord) override;
  uint32_t AfterModify(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;
  // True while the cache holds entries of an edit.
  bool NeedNested() override;

  // The cache cursor; nil until the first cached operation.
  TzbServerTableCursor* Cache() const noexcept { return cbhCache; }

 private:
  // The state of a BLOB in the current edit.
  enum TzbBlobState : uint8_t { bsCreated = 0, bsDeleted = 1, bsCopied = 2 };

  void cbhEnsureCache();
  // Whether the cache holds an entry for aBlobNr; the cache cursor stays on
  // it. aCopy is 0 without a copy. Raises 9999 when the entry is of another
  // field than aFieldNo (-1 on either side goes with any field).
  bool cbhCacheFind(int32_t aFieldNo, int64_t aBlobNr, uint8_t& aState, int64_t& aCopy);
  void cbhCacheAdd(int32_t aFieldNo, int64_t aBlobNr, uint8_t aState, int64_t aCopy);
  // Notes a BLOB the edit created, dropping first every entry of the same
  // number (with its copy).
  void cbhCacheAddCreated(int32_t aFieldNo, int64_t aBlobNr);
  // Deletes the entry cbhCacheFind found (with its copy); false when that fails.
  bool cbhCacheDelete();
  // A private copy of at most aMaxLength bytes of the stored BLOB, noted in
  // the cache (state copied).
  uint32_t cbhCopyStored(int32_t aFieldNo, int64_t aBlobNr, uint32_t aMaxLength, int64_t& aCopy);
  // A notification's walk: aStep per BLOB field until one fails; a failure
  // or exception flags aTrans corrupted.
  template <class TStep>
  uint32_t cbhEachBlobField(TzbBaseTransaction* aTrans, TStep&& aStep);

  TzbServerBaseCursor* cbhOwner;
  TzbBaseBlobEngine* cbhBlobEngine;
  TzbBaseBlobLinkHandler* cbhBlobLinkHandler;
  TzbFieldsDescriptor* cbhFieldsDescriptor;
  std::vector<int32_t> cbhBlobFields;
  TzbServerTableCursor* cbhCache = nullptr;  // owned
  uint8_t* cbhCacheRecord = nullptr;          // from the cache table's record pool
};

// The dictionary of the BLOB state cache tables; built once per process.
TzbDataDictionary* zbBuildBlobCacheDictionary();

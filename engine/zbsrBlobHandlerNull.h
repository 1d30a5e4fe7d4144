/*
 * Lets a cursor without BLOBs be driven through the same handler interface as one that has them.
 * The operations meet in one static refusal, while the record notifications answer 0, so that work
 * on the records themselves is not held up. The class has no fields of its own, so its calls
 * depend on no order and leave nothing behind.
 */
#pragma once
// The BLOB handler of a table without BLOB storage or BLOB fields: it
// refuses every BLOB operation and its record notifications do nothing.

#include "engine/zbsrBlobHandlerBase.h"

class TzbNullBlobHandler : public TzbBaseBlobHandler {
  ZB_CLASS(TzbNullBlobHandler, TzbBaseBlobHandler)

 public:
  // Create with zbCreateServerObject; aParent is the cursor.
  explicit TzbNullBlobHandler(TzbExtendableServerObject* aParent) : TzbBaseBlobHandler(aParent) {}

  // A refused call leaves aBlobNr as the caller set it, so the result must be tested before the
  // number is used. The same goes for the output arguments of the other refused calls.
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
  // The record has no BLOBs to remove, so 0 is the whole truth here; a refusal would turn a plain
  // record deletion into an error.
  uint32_t AfterDelete(TzbBaseTransaction*, const uint8_t*) override { return 0; }
  uint32_t BeforeInsert(TzbBaseTransaction*, uint8_t*) override { return 0; }
  uint32_t BeforeModify(TzbBaseTransaction*, uint8_t*) override { return 0; }
  uint32_t AfterModify(TzbBaseTransaction*, const uint8_t*, const uint8_t*) override { return 0; }
  // No state of an edit is kept, so there is never an entry waiting to be posted.
  bool NeedNested() override { return false; }

 private:
  // 12289 "Operation not supported by TzbNullBlobHandler".
  static uint32_t Refuse();
};

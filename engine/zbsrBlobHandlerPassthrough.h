#pragma once
// The BLOB handler of a cursor opened without BLOB caching: every operation
// goes straight to the table's BLOB engine, in the caller's transaction.

#include <vector>

#include "engine/zbsrBlobHandlerBase.h"

class TzbFieldsDescriptor;

class TzbPassthroughBlobHandler : public TzbBaseBlobHandler {
  ZB_CLASS(TzbPassthroughBlobHandler, TzbBaseBlobHandler)

 public:
  // Create with zbCreateServerObject. Nothing is owned; the BLOB fields are
  // taken from aFieldsDescriptor now.
  TzbPassthroughBlobHandler(TzbExtendableServerObject* aParent, TzbBaseBlobEngine* aBlobEngine,
                            TzbBaseBlobLinkHandler* aBlobLinkHandler, TzbFieldsDescriptor* aFieldsDescriptor);

  uint32_t BlobCreate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t BlobCreateFile(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aFileName,
                          int64_t& aBlobNr) override;
  uint32_t BlobCreateLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aTableName,
                          int64_t aTableBlobNr, int64_t& aBlobNr) override;
  uint32_t BlobDelete(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr) override;
  // Deletes the BLOB only when it is empty, and says so.
  uint32_t BlobFree(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aBlobDeleted) override;
  uint32_t BlobTruncate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                        uint32_t aBlobLength) override;
  uint32_t BlobWrite(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                     const void* aBlob) override;
  // No stored state is kept apart: aReadOld answers 12289.
  uint32_t BlobGetLength(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr,
                         uint32_t& aLength) override;
  bool BlobIsLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                  int64_t& aSrcTableBlobNr) override;
  uint32_t BlobRead(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr, uint32_t aOffset,
                    uint32_t aLen, TStream& aStream) override;
  // 12289: the handler does not know.
  uint32_t BlobModified(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aChanged) override;
  // Deletes every BLOB the record referenced.
  uint32_t AfterDelete(TzbBaseTransaction* aTrans, const uint8_t* aRecord) override;
  uint32_t BeforeInsert(TzbBaseTransaction*, uint8_t*) override { return 0; }
  uint32_t BeforeModify(TzbBaseTransaction*, uint8_t*) override { return 0; }
  uint32_t AfterModify(TzbBaseTransaction*, const uint8_t*, const uint8_t*) override { return 0; }
  bool NeedNested() override { return false; }

 private:
  TzbBaseBlobEngine* ptbhBlobEngine;
  TzbBaseBlobLinkHandler* ptbhBlobLinkHandler;
  TzbFieldsDescriptor* ptbhFieldsDescriptor;
  std::vector<int32_t> ptbhBlobFields;
};

/*
 * Forwards each BLOB operation to the table's BLOB engine and keeps no state of an edit. Because a
 * change is made at once, there is no older value to read back and no record of what was modified,
 * so those questions are refused. The one notification with work to do is AfterDelete, which walks
 * the BLOB fields collected by the constructor and deletes what the record pointed to.
 */
#include "engine/zbsrBlobHandlerPassthrough.h"

#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllException.h"
#include "storage/zbsrBufferManager.h"

TzbPassthroughBlobHandler::TzbPassthroughBlobHandler(TzbExtendableServerObject* aParent,
                                                     TzbBaseBlobEngine* aBlobEngine,
                                                     TzbBaseBlobLinkHandler* aBlobLinkHandler,
                                                     TzbFieldsDescriptor* aFieldsDescriptor)
    : TzbBaseBlobHandler(aParent),
      ptbhBlobEngine(aBlobEngine),
      ptbhBlobLinkHandler(aBlobLinkHandler),
      ptbhFieldsDescriptor(aFieldsDescriptor) {
  // Filled once, here. AfterDelete relies on this list, so a BLOB field added to the descriptor
  // later would not be cleaned up by this handler.
  aFieldsDescriptor->HasBlobFields(&ptbhBlobFields);
}

// The result is 0 whenever the engine call returns, so a failure can reach the caller only as an
// exception. The other forwarding calls that return 0 behave the same way.
uint32_t TzbPassthroughBlobHandler::BlobCreate(TzbBaseTransaction* aTrans, int32_t, int64_t& aBlobNr) {
  ptbhBlobEngine->AddBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobCreateFile(TzbBaseTransaction* aTrans, int32_t, const std::string& aFileName,
                                                   int64_t& aBlobNr) {
  ptbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobCreateLink(TzbBaseTransaction* aTrans, int32_t,
                                                   const std::string& aTableName, int64_t aTableBlobNr,
                                                   int64_t& aBlobNr) {
  ptbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobDelete(TzbBaseTransaction* aTrans, int32_t, int64_t aBlobNr) {
  ptbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobFree(TzbBaseTransaction* aTrans, int32_t, int64_t aBlobNr,
                                             bool& aBlobDeleted) {
  aBlobDeleted = ptbhBlobEngine->FreeBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobTruncate(TzbBaseTransaction* aTrans, int32_t, int64_t aBlobNr,
                                                 uint32_t aBlobLength) {
  ptbhBlobEngine->Truncate(aTrans, aBlobNr, aBlobLength);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobWrite(TzbBaseTransaction* aTrans, int32_t, int64_t aBlobNr,
                                              uint32_t aOffset, uint32_t aLen, const void* aBlob) {
  ptbhBlobEngine->Write(aTrans, aBlobNr, aOffset, aLen, aBlob);
  return 0;
}

uint32_t TzbPassthroughBlobHandler::BlobGetLength(TzbBaseTransaction* aTrans, int32_t, bool aReadOld,
                                                  int64_t aBlobNr, uint32_t& aLength) {
  if (aReadOld)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s with aReadOld = True is not supported by %s",
                                          {"BlobGetLength", ClassName()});
  // The link handler's method goes along because the BLOB may be a link, whose length has to be
  // fetched from another table.
  return ptbhBlobEngine->GetBlobLength(aTrans, aBlobNr, TzbBaseBlobLinkHandler::LengthMethod(ptbhBlobLinkHandler),
                                       aLength);
}

bool TzbPassthroughBlobHandler::BlobIsLink(TzbBaseTransaction* aTrans, int32_t, int64_t aBlobNr,
                                           std::string& aSrcTableName, int64_t& aSrcTableBlobNr) {
  // Cleared first, so the name is empty unless the engine fills it in.
  aSrcTableName.clear();
  return ptbhBlobEngine->IsBlobLink(aTrans, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TzbPassthroughBlobHandler::BlobRead(TzbBaseTransaction* aTrans, int32_t, bool aReadOld, int64_t aBlobNr,
                                             uint32_t aOffset, uint32_t aLen, TStream& aStream) {
  if (aReadOld)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s with aReadOld = True is not supported by %s",
                                          {"BlobRead", ClassName()});
  return ptbhBlobEngine->Read(aTrans, aBlobNr, aOffset, aLen, TzbBaseBlobLinkHandler::ReadMethod(ptbhBlobLinkHandler),
                              aStream);
}

uint32_t TzbPassthroughBlobHandler::BlobModified(TzbBaseTransaction*, int32_t, int64_t, bool&) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s not supported by %s", {"BlobModified", ClassName()});
}

uint32_t TzbPassthroughBlobHandler::AfterDelete(TzbBaseTransaction* aTrans, const uint8_t* aRecord) {
  // Unlike the single operations above, the notification turns exceptions into a result code.
  try {
    for (const int32_t field : ptbhBlobFields) {
      bool isNull = true;
      int64_t blobNr = 0;
      ptbhFieldsDescriptor->GetRecordField(field, aRecord, isNull, &blobNr);
      // A field without a BLOB is either null or holds the number 0; neither may be handed to the
      // engine for deletion.
      if (!isNull && blobNr != 0) ptbhBlobEngine->DeleteBlob(aTrans, blobNr);
    }
    return 0;
  } catch (...) {
    const uint32_t result = asoConvertException(std::current_exception());
    // The walk may have stopped half-way: with BLOB fields 3 and 5, a failure at 5 comes after the
    // BLOB of 3 is deleted. The flag marks the transaction as unfit to commit. A call without a
    // transaction just gets the code.
    if (aTrans) aTrans->MarkCorrupted();
    return result;
  }
}

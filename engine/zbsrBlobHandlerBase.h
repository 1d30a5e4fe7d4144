#pragma once
// A table cursor reaches its table's BLOB engine only through a BLOB
// handler: the handler decides what a BLOB number in a record buffer means
// while the record is edited and keeps the BLOB engine in step with the
// records that reference BLOBs. The cursor picks one of three when it opens
// (none, passthrough, caching). BLOB links (BLOBs of another table) are
// read through the database's link handler.
//
// Every operation answers 0 or an error code; exceptions of the BLOB engine
// pass to the caller, which converts them.

#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"
#include "storage/zbsrBlobEngineBase.h"

class TStream;
class TzbBaseTransaction;

class TzbBaseBlobHandler : public TzbExtendableServerObject {
  ZB_CLASS(TzbBaseBlobHandler, TzbExtendableServerObject)

 public:
  // A new empty BLOB.
  virtual uint32_t BlobCreate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t& aBlobNr) = 0;
  // A new BLOB that stands for the external file aFileName.
  virtual uint32_t BlobCreateFile(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aFileName,
                                  int64_t& aBlobNr) = 0;
  // A new BLOB that refers to BLOB aTableBlobNr of table aTableName.
  virtual uint32_t BlobCreateLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, const std::string& aTableName,
                                  int64_t aTableBlobNr, int64_t& aBlobNr) = 0;
  virtual uint32_t BlobDelete(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr) = 0;
  // Releases a BLOB the edit created; aBlobDeleted tells whether it is gone.
  virtual uint32_t BlobFree(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aBlobDeleted) = 0;
  virtual uint32_t BlobTruncate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                                uint32_t aBlobLength) = 0;
  virtual uint32_t BlobWrite(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                             uint32_t aLen, const void* aBlob) = 0;
  // aReadOld: the length as stored before the edit.
  virtual uint32_t BlobGetLength(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr,
                                 uint32_t& aLength) = 0;
  // Whether the BLOB is a link, and to what.
  virtual bool BlobIsLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                          int64_t& aSrcTableBlobNr) = 0;
  // Appends at most aLen bytes from aOffset to aStream.
  virtual uint32_t BlobRead(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, int64_t aBlobNr,
                            uint32_t aOffset, uint32_t aLen, TStream& aStream) = 0;
  // Whether the edit changed the BLOB.
  virtual uint32_t BlobModified(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr, bool& aChanged) = 0;

  // --- Record notifications. A failure in them flags the transaction's
  // innermost level corrupted, so the change cannot be committed.
  virtual uint32_t AfterDelete(TzbBaseTransaction* aTrans, const uint8_t* aRecord) = 0;
  // May set BLOB fields of aRecord to null.
  virtual uint32_t BeforeInsert(TzbBaseTransaction* aTrans, uint8_t* aRecord) = 0;
  // May set BLOB fields of aRecord (the new buffer) to null.
  virtual uint32_t BeforeModify(TzbBaseTransaction* aTrans, uint8_t* aRecord) = 0;
  virtual uint32_t AfterModify(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, const uint8_t* aNewRecord) = 0;
  // The cursor must wrap the record change in a nested level: the record
  // notifications will change BLOBs.
  virtual bool NeedNested() = 0;

 protected:
  explicit TzbBaseBlobHandler(TzbExtendableServerObject* aParent) : TzbExtendableServerObject(aParent) {}
};

// Reads BLOBs of other tables of the database for the BLOB engines that meet
// a link.
class TzbBaseBlobLinkHandler : public TzbExtendableServerObject {
  ZB_CLASS(TzbBaseBlobLinkHandler, TzbExtendableServerObject)

 public:
  // Appends at most aLen bytes from aOffset of BLOB aBlobNr of aTableName.
  virtual uint32_t BlobLinkRead(const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                TStream& aStream) = 0;
  virtual uint32_t BlobLinkGetLength(const std::string& aTableName, int64_t aBlobNr, uint32_t& aLength) = 0;

  // The two operations as the methods a BLOB engine is handed; empty for
  // nil (the engine then answers a link with its own error).
  static TzbBlobLinkRead ReadMethod(TzbBaseBlobLinkHandler* aHandler);
  static TzbBlobLinkGetLength LengthMethod(TzbBaseBlobLinkHandler* aHandler);

 protected:
  explicit TzbBaseBlobLinkHandler(TzbExtendableServerObject* aParent) : TzbExtendableServerObject(aParent) {}
};

#include "engine/zbsrBlobHandlerCaching.h"

#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerTableCursor.h"

// The cache's operations are built next; until then they answer 12289.

TzbCachingBlobHandler::TzbCachingBlobHandler(TzbServerBaseCursor* aOwner, TzbBaseBlobEngine* aBlobEngine,
                                             TzbBaseBlobLinkHandler* aBlobLinkHandler,
                                             TzbFieldsDescriptor* aFieldsDescriptor)
    : TzbBaseBlobHandler(aOwner),
      cbhOwner(aOwner),
      cbhBlobEngine(aBlobEngine),
      cbhBlobLinkHandler(aBlobLinkHandler),
      cbhFieldsDescriptor(aFieldsDescriptor) {
  aFieldsDescriptor->HasBlobFields(&cbhBlobFields);
}

TzbCachingBlobHandler::~TzbCachingBlobHandler() = default;

uint32_t TzbCachingBlobHandler::BlobCreate(TzbBaseTransaction*, int32_t, int64_t&) {
  return asoNotSupported("BlobCreate");
}
uint32_t TzbCachingBlobHandler::BlobCreateFile(TzbBaseTransaction*, int32_t, const std::string&, int64_t&) {
  return asoNotSupported("BlobCreateFile");
}
uint32_t TzbCachingBlobHandler::BlobCreateLink(TzbBaseTransaction*, int32_t, const std::string&, int64_t,
                                               int64_t&) {
  return asoNotSupported("BlobCreateLink");
}
uint32_t TzbCachingBlobHandler::BlobDelete(TzbBaseTransaction*, int32_t, int64_t) {
  return asoNotSupported("BlobDelete");
}
uint32_t TzbCachingBlobHandler::BlobFree(TzbBaseTransaction*, int32_t, int64_t, bool&) {
  return asoNotSupported("BlobFree");
}
uint32_t TzbCachingBlobHandler::BlobTruncate(TzbBaseTransaction*, int32_t, int64_t, uint32_t) {
  return asoNotSupported("BlobTruncate");
}
uint32_t TzbCachingBlobHandler::BlobWrite(TzbBaseTransaction*, int32_t, int64_t, uint32_t, uint32_t, const void*) {
  return asoNotSupported("BlobWrite");
}
uint32_t TzbCachingBlobHandler::BlobGetLength(TzbBaseTransaction*, int32_t, bool, int64_t, uint32_t&) {
  return asoNotSupported("BlobGetLength");
}
bool TzbCachingBlobHandler::BlobIsLink(TzbBaseTransaction*, int32_t, int64_t, std::string& aSrcTableName,
                                       int64_t&) {
  aSrcTableName.clear();
  return false;
}
uint32_t TzbCachingBlobHandler::BlobRead(TzbBaseTransaction*, int32_t, bool, int64_t, uint32_t, uint32_t,
                                         TStream&) {
  return asoNotSupported("BlobRead");
}
uint32_t TzbCachingBlobHandler::BlobModified(TzbBaseTransaction*, int32_t, int64_t, bool&) {
  return asoNotSupported("BlobModified");
}
uint32_t TzbCachingBlobHandler::AfterDelete(TzbBaseTransaction*, const uint8_t*) { return 0; }
uint32_t TzbCachingBlobHandler::BeforeInsert(TzbBaseTransaction*, uint8_t*) { return 0; }
uint32_t TzbCachingBlobHandler::BeforeModify(TzbBaseTransaction*, uint8_t*) { return 0; }
uint32_t TzbCachingBlobHandler::AfterModify(TzbBaseTransaction*, const uint8_t*, const uint8_t*) { return 0; }
bool TzbCachingBlobHandler::NeedNested() { return false; }

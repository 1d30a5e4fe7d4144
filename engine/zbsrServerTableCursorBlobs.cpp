#include "engine/zbsrServerTableCursor.h"

#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrBlobHandlerCaching.h"
#include "engine/zbsrBlobHandlerNull.h"
#include "engine/zbsrBlobHandlerPassthrough.h"
#include "engine/zbsrBlobLinkHandler.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTables.h"

// --- The BLOB handler ----------------------------------------------------------

void TzbServerTableCursor::stcCreateBlobHandler(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable) {
  TzbBaseBlobEngine* blobs = aTable->BlobEngine();
  if (!blobs || !aTable->sbtHasBlobFields) {
    stcBlobHandler = zbCreateServerObject<TzbNullBlobHandler>(this);
    return;
  }
  TzbFieldsDescriptor* fields = aTable->TableDescriptor()->FieldsDescriptor();
  TzbBaseBlobLinkHandler* links = aDatabase ? aDatabase->sdBlobLinkHandler : nullptr;
  if (stcBlobCache)
    stcBlobHandler = zbCreateServerObject<TzbCachingBlobHandler>(this, blobs, links, fields);
  else
    stcBlobHandler = zbCreateServerObject<TzbPassthroughBlobHandler>(this, blobs, links, fields);
}

void TzbServerTableCursor::stcFreeBlobHandler() noexcept {
  if (TzbBaseBlobHandler* handler = std::exchange(stcBlobHandler, nullptr)) {
    try {
      TzbAbstractServerObject::FreeObject(handler);
    } catch (...) {
    }
  }
}

// BLOB operations, named streams and the table password are built next.

uint32_t TzbServerTableCursor::sbcBlobCreateLink(int32_t, const std::string&, int64_t, int64_t&) {
  return asoNotSupported("sbcBlobCreateLink");
}

uint32_t TzbServerTableCursor::sbcBlobGetLength(int32_t, int64_t, uint32_t&, bool) {
  return asoNotSupported("sbcBlobGetLength");
}

uint32_t TzbServerTableCursor::sbcBlobRead(int32_t, int64_t, uint32_t, uint32_t, TStream*, bool) {
  return asoNotSupported("sbcBlobRead");
}

uint32_t TzbServerTableCursor::sbcBlobDelete(int32_t, int64_t) {
  return asoNotSupported("sbcBlobDelete");
}

uint32_t TzbServerTableCursor::sbcBlobTruncate(int32_t, int64_t, uint32_t) {
  return asoNotSupported("sbcBlobTruncate");
}

uint32_t TzbServerTableCursor::sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) {
  return asoNotSupported("sbcBlobWrite");
}

bool TzbServerTableCursor::sbcBlobIsLink(int32_t, int64_t, std::string&, int64_t&) {
  asoNotSupported("sbcBlobIsLink");
  return false;
}

uint32_t TzbServerTableCursor::sbcChangePassword(const std::string&) {
  return asoNotSupported("sbcChangePassword");
}

/*
 * Turns each BLOB call that has a result code into the same refusal. BlobIsLink has no code to
 * return, so it answers that the BLOB is no link. The arguments are not looked at and the
 * transaction is not touched.
 */
#include "engine/zbsrBlobHandlerNull.h"

#include "foundation/zbllException.h"

// The one place that sets the message and the code, so all refusals read alike. The callers hand
// the code on as their own result.
uint32_t TzbNullBlobHandler::Refuse() {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "Operation not supported by TzbNullBlobHandler");
}

uint32_t TzbNullBlobHandler::BlobCreate(TzbBaseTransaction*, int32_t, int64_t&) { return Refuse(); }

uint32_t TzbNullBlobHandler::BlobCreateFile(TzbBaseTransaction*, int32_t, const std::string&, int64_t&) {
  return Refuse();
}

uint32_t TzbNullBlobHandler::BlobCreateLink(TzbBaseTransaction*, int32_t, const std::string&, int64_t, int64_t&) {
  return Refuse();
}

uint32_t TzbNullBlobHandler::BlobDelete(TzbBaseTransaction*, int32_t, int64_t) { return Refuse(); }

uint32_t TzbNullBlobHandler::BlobFree(TzbBaseTransaction*, int32_t, int64_t, bool&) { return Refuse(); }

uint32_t TzbNullBlobHandler::BlobTruncate(TzbBaseTransaction*, int32_t, int64_t, uint32_t) { return Refuse(); }

uint32_t TzbNullBlobHandler::BlobWrite(TzbBaseTransaction*, int32_t, int64_t, uint32_t, uint32_t, const void*) {
  return Refuse();
}

uint32_t TzbNullBlobHandler::BlobGetLength(TzbBaseTransaction*, int32_t, bool, int64_t, uint32_t&) {
  return Refuse();
}

bool TzbNullBlobHandler::BlobIsLink(TzbBaseTransaction*, int32_t, int64_t, std::string& aSrcTableName, int64_t&) {
  // Cleared so that a name left from an earlier call is not taken for the source of a link; the
  // BLOB number stays unwritten.
  aSrcTableName.clear();
  return false;
}

uint32_t TzbNullBlobHandler::BlobRead(TzbBaseTransaction*, int32_t, bool, int64_t, uint32_t, uint32_t, TStream&) {
  return Refuse();
}

uint32_t TzbNullBlobHandler::BlobModified(TzbBaseTransaction*, int32_t, int64_t, bool&) { return Refuse(); }

#include "engine/zbsrServerTableCursor.h"

// BLOBs, named streams and the table password are built later.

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

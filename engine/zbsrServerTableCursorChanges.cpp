#include "engine/zbsrServerTableCursor.h"

// Record changes, BLOBs, counts and bulk operations are built later.

uint32_t TzbServerTableCursor::sbcRecordInsertBatch(TzbMemoryStream*) {
  return asoNotSupported("sbcRecordInsertBatch");
}

uint32_t TzbServerTableCursor::sbcCopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool) {
  return asoNotSupported("sbcCopyRecords");
}

uint32_t TzbServerTableCursor::sbcDeleteRecords() {
  return asoNotSupported("sbcDeleteRecords");
}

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

uint32_t TzbServerTableCursor::sbcRecordInsert(TzbLockType, TzbInsertOptions, uint8_t*) {
  return asoNotSupported("sbcRecordInsert");
}

uint32_t TzbServerTableCursor::sbcRecordModify(uint8_t*, bool) {
  return asoNotSupported("sbcRecordModify");
}

uint32_t TzbServerTableCursor::sbcRecordDelete(uint8_t*) {
  return asoNotSupported("sbcRecordDelete");
}

uint32_t TzbServerTableCursor::sbcAutoIncGet() {
  return asoNotSupported("sbcAutoIncGet");
}

uint32_t TzbServerTableCursor::sbcGetRecordCount(TzbRecordCountOption, uint32_t&, bool) {
  return asoNotSupported("sbcGetRecordCount");
}

uint32_t TzbServerTableCursor::sbcChangePassword(const std::string&) {
  return asoNotSupported("sbcChangePassword");
}

void TzbServerTableCursor::sacSetDefault(uint8_t*, int32_t) {
  asoNotSupported("sacSetDefault");
}

void TzbServerTableCursor::sacSetDefaultsInsert(uint8_t*) {
  asoNotSupported("sacSetDefaultsInsert");
}

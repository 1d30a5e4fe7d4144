#include "engine/zbsrServerTableCursor.h"

// Record changes and locks are built later.

uint32_t TzbServerTableCursor::sbcRecordInsertBatch(TzbMemoryStream*) {
  return asoNotSupported("sbcRecordInsertBatch");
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

void TzbServerTableCursor::sacSetDefault(uint8_t*, int32_t) {
  asoNotSupported("sacSetDefault");
}

void TzbServerTableCursor::sacSetDefaultsInsert(uint8_t*) {
  asoNotSupported("sacSetDefaultsInsert");
}

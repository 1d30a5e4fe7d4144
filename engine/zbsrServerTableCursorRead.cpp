#include "engine/zbsrServerTableCursor.h"

// Placeholders until positioning and reading are built.

uint32_t TzbServerTableCursor::sbcSetToBegin() {
  return asoNotSupported("sbcSetToBegin");
}

uint32_t TzbServerTableCursor::sbcSetToEnd() {
  return asoNotSupported("sbcSetToEnd");
}

uint32_t TzbServerTableCursor::sbcRecordGet(TzbLockType, uint8_t*) {
  return asoNotSupported("sbcRecordGet");
}

uint32_t TzbServerTableCursor::sbcRecordGetNext(TzbLockType, uint8_t*) {
  return asoNotSupported("sbcRecordGetNext");
}

uint32_t TzbServerTableCursor::sbcRecordGetPrior(TzbLockType, uint8_t*) {
  return asoNotSupported("sbcRecordGetPrior");
}

uint32_t TzbServerTableCursor::sbcIterate(uint8_t**, TzbKeyIterator, TzbRecIterator, bool, void*) {
  return asoNotSupported("sbcIterate");
}

bool TzbServerTableCursor::sacHasKey(int32_t, const Variant&) {
  asoNotSupported("sacHasKey");
  return false;
}

int64_t TzbServerTableCursor::sacGetRefNr() {
  asoNotSupported("sacGetRefNr");
  return 0;
}

void TzbServerTableCursor::sacSetRefNr(int64_t) {
  asoNotSupported("sacSetRefNr");
}

void TzbServerTableCursor::sacGetRecordByID(int64_t, uint8_t*) {
  asoNotSupported("sacGetRecordByID");
}

#include "engine/zbsrServerTableCursor.h"

// Index changes, counts and bulk operations are built later.

uint32_t TzbServerTableCursor::sbcCopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool) {
  return asoNotSupported("sbcCopyRecords");
}

uint32_t TzbServerTableCursor::sbcDeleteRecords() {
  return asoNotSupported("sbcDeleteRecords");
}

uint32_t TzbServerTableCursor::sbcGetRecordCount(TzbRecordCountOption, uint32_t&, bool) {
  return asoNotSupported("sbcGetRecordCount");
}

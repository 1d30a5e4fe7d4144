#pragma once
// The table cursor as the tables see it: a member of its table's cursor list
// that can be asked to close. Opening, positioning and changing records
// follow with the cursor itself.

#include "dictionary/zbsdServerServices.h"

class TzbServerBaseTable;

class TzbServerTableCursor : public TzbAbstractCursor {
  ZB_CLASS(TzbServerTableCursor, TzbAbstractCursor)

 public:
  TzbServerBaseTable* Table() const noexcept { return stcTable; }
  // Asks whoever keeps the cursor to close it; the cursor may be gone when
  // this returns.
  virtual void sbcRequestClose() {}

  // --- Completed with the implementation.

  // Nil only after the cursor left its table during destruction.
  TzbServerBaseTable* stcTable = nullptr;
  TzbServerTableCursor* stcTablePrev = nullptr;
  TzbServerTableCursor* stcTableNext = nullptr;

 protected:
  using TzbAbstractCursor::TzbAbstractCursor;
};

#pragma once
// The table cursor as the tables see it: a member of its table's cursor list
// that can be asked to close. Opening, positioning and changing records
// follow with the cursor itself.

#include "dictionary/zbsdServerServices.h"

class TzbServerBaseTable;
class TzbServerTransactionLevelTableLink;

class TzbServerTableCursor : public TzbAbstractCursor {
  ZB_CLASS(TzbServerTableCursor, TzbAbstractCursor)

 public:
  // Leaves the table it is still on.
  ~TzbServerTableCursor() override;

  TzbServerBaseTable* Table() const noexcept { return stcTable; }
  // Asks whoever keeps the cursor to close it; the cursor may be gone when
  // this returns.
  virtual void sbcRequestClose() {}

  // Joins aTable's cursor list and counts itself into the table and its
  // root (taking the root off the engine's inactive list); the cursor must
  // be on no table.
  void stcAttach(TzbServerBaseTable* aTable);
  // Leaves the list again; a persistent root left without cursors goes on
  // the engine's inactive list. Nothing when the cursor is on no table.
  void stcDetach() noexcept;

  // --- Content lock (transaction contexts call it to lock tables up front).
  // Takes the table's content lock for the cursor's transaction: exclusive
  // (the right to change the table) when aExclusive; aConditional: fail at
  // once with 10249 instead of waiting. Answers 12289 until the table
  // cursor's content lock is built.
  virtual uint32_t sbcBeginContentLock(bool /*aExclusive*/, bool /*aConditional*/) { return asoNotSupported("sbcBeginContentLock"); }
  // --- End of content lock.

  // --- Completed with the implementation.

  // Nil only after the cursor left its table during destruction.
  TzbServerBaseTable* stcTable = nullptr;
  TzbServerTableCursor* stcTablePrev = nullptr;
  TzbServerTableCursor* stcTableNext = nullptr;
  // The transaction link the cursor works under, and its place in the
  // link's cursor list; the link keeps them.
  TzbServerTransactionLevelTableLink* stcTransLink = nullptr;
  TzbServerTableCursor* stcTransLinkPrev = nullptr;
  TzbServerTableCursor* stcTransLinkNext = nullptr;

 protected:
  using TzbAbstractCursor::TzbAbstractCursor;
};

#include "engine/zbsrServerTableCursor.h"

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"

TzbServerTableCursor::~TzbServerTableCursor() { stcDetach(); }

void TzbServerTableCursor::stcAttach(TzbServerBaseTable* aTable) {
  TzbServerRootTable* root = aTable->Root();
  TzbPadlockHold guard(aTable->sbtCursorsPadlock);
  stcTable = aTable;
  stcTablePrev = aTable->sbtCursorsTail;
  stcTableNext = nullptr;
  if (aTable->sbtCursorsTail)
    aTable->sbtCursorsTail->stcTableNext = this;
  else
    aTable->sbtCursorsHead = this;
  aTable->sbtCursorsTail = this;
  ++aTable->sbtCursorCount;
  // A child's padlock, then the root's (re-entrant for the root itself).
  TzbPadlockHold rootGuard(root->sbtCursorsPadlock);
  root->srtCursorOpened();
}

void TzbServerTableCursor::stcDetach() noexcept {
  TzbServerBaseTable* table = stcTable;
  if (!table) return;
  TzbServerRootTable* root = table->Root();
  TzbPadlockHold guard(table->sbtCursorsPadlock);
  if (stcTablePrev)
    stcTablePrev->stcTableNext = stcTableNext;
  else
    table->sbtCursorsHead = stcTableNext;
  if (stcTableNext)
    stcTableNext->stcTablePrev = stcTablePrev;
  else
    table->sbtCursorsTail = stcTablePrev;
  stcTablePrev = nullptr;
  stcTableNext = nullptr;
  stcTable = nullptr;
  --table->sbtCursorCount;
  TzbPadlockHold rootGuard(root->sbtCursorsPadlock);
  root->srtCursorClosed();
}

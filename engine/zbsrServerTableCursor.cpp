#include "engine/zbsrServerTableCursor.h"

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"

TzbServerTableCursor::TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable,
                                           uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                                           bool aBlobCache)
    : TzbAbstractCursor(aDatabase, aTimeout), stcShareMode(aShareMode), stcBlobCache(aBlobCache) {
  stcOpenMode = aTable->Root()->srtOpenMode == omReadOnly ? omReadOnly : aOpenMode;
  stcAttach(aTable);
}

TzbServerTableCursor::~TzbServerTableCursor() { stcDetach(); }

void TzbServerTableCursor::stcAttach(TzbServerBaseTable* aTable) {
  TzbServerRootTable* root = aTable->Root();
  TzbPadlockHold guard(aTable->sbtCursorsPadlock);
  stcTable = aTable;
  zbListAppend(aTable->sbtCursorsHead, aTable->sbtCursorsTail, this, &TzbServerTableCursor::stcTablePrev,
               &TzbServerTableCursor::stcTableNext);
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
  zbListRemove(table->sbtCursorsHead, table->sbtCursorsTail, this, &TzbServerTableCursor::stcTablePrev,
               &TzbServerTableCursor::stcTableNext);
  stcTable = nullptr;
  --table->sbtCursorCount;
  TzbPadlockHold rootGuard(root->sbtCursorsPadlock);
  root->srtCursorClosed();
}

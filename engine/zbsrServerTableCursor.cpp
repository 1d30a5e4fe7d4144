#include "engine/zbsrServerTableCursor.h"

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"

TzbServerTableCursor::TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable,
                                           uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                                           bool aBlobCache)
    : TzbServerBaseCursor(aDatabase, aTimeout), stcShareMode(aShareMode), stcBlobCache(aBlobCache) {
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

// Placeholders until opening, index switching and ranges are built.

uint32_t TzbServerTableCursor::sbcMarkReadonly() {
  return asoNotSupported("sbcMarkReadonly");
}

std::string TzbServerTableCursor::sbcGetRootName() {
  return {};
}

TzbIndexPathPosition TzbServerTableCursor::sbcGetPosition() {
  return {};
}

uint32_t TzbServerTableCursor::sbcSwitchToIndex(const std::string&, int32_t, bool) {
  return asoNotSupported("sbcSwitchToIndex");
}

uint32_t TzbServerTableCursor::sbcGetIndexID(int32_t&) {
  return asoNotSupported("sbcGetIndexID");
}

uint32_t TzbServerTableCursor::sbcRangeReset() {
  return asoNotSupported("sbcRangeReset");
}

uint32_t TzbServerTableCursor::sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*, bool) {
  return asoNotSupported("sbcRangeSet");
}

uint32_t TzbServerTableCursor::sbcDuplicate(TzbOpenMode, TzbAbstractCursor*&, bool) {
  return asoNotSupported("sbcDuplicate");
}

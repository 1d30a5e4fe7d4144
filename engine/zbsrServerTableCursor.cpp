#include "engine/zbsrServerTableCursor.h"

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"
#include "dictionary/zbsdKeyEngineBase.h"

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

TzbBaseKeyEngine* TzbServerTableCursor::stcKeyEngine() const noexcept {
  return stcIndexEngine ? stcIndexEngine->KeyEngine() : nullptr;
}

int32_t TzbServerTableCursor::stcKeyRangePosition(const uint8_t* aKey) const {
  TzbBaseKeyEngine* keys = stcKeyEngine();
  if (!keys) return 0;
  if (stcRangeStart.riValid) {
    const int8_t c = keys->CompareKey(stcRangeStart.riKey, aKey, stcRangeStart.riFieldCount, stcRangeStart.riPartitial);
    if (c > 0 || (c == 0 && stcRangeStart.riExclusive)) return -1;
  }
  if (stcRangeEnd.riValid) {
    const int8_t c = keys->CompareKey(stcRangeEnd.riKey, aKey, stcRangeEnd.riFieldCount, stcRangeEnd.riPartitial);
    if (c < 0 || (c == 0 && stcRangeEnd.riExclusive)) return 1;
  }
  return 0;
}

uint32_t TzbServerTableCursor::stcRecordRangePosition(const uint8_t* aRecord, int64_t aRefNr, int32_t& aPosition) {
  aPosition = 0;
  TzbBaseKeyEngine* keys = stcKeyEngine();
  if (!keys) return 0;
  const uint32_t result = keys->BuildKey(aRecord, stcKeyBuffer, aRefNr, false);
  if (result == zbKeyBuilt) aPosition = stcKeyRangePosition(stcKeyBuffer);
  return result;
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

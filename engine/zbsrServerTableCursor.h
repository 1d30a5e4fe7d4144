#pragma once
// The table cursor as the tables see it: a member of its table's cursor list
// that can be asked to close. Opening, positioning and changing records
// follow with the cursor itself.

#include "dictionary/zbsdServerServices.h"

class TzbServerBaseTable;
class TzbServerDatabase;

class TzbServerTableCursor : public TzbAbstractCursor {
  ZB_CLASS(TzbServerTableCursor, TzbAbstractCursor)

 public:
  // Create with zbCreateServerObject. A cursor of aDatabase on aTable, which
  // the database has found and checked for sharing; joins the table's cursor
  // list. Only reads when the table's files were opened read-only.
  // aBlobCache: the client caches BLOBs of the record it edits.
  TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable, uint32_t aTimeout,
                       TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aBlobCache);
  // Leaves the table it is still on.
  ~TzbServerTableCursor() override;

  TzbOpenMode OpenMode() const noexcept { return stcOpenMode; }
  TzbShareMode ShareMode() const noexcept { return stcShareMode; }
  // Set for cursors the SQL layer keeps in its cache: they give way to a
  // cursor that wants the table exclusively.
  bool SQLCache() const noexcept { return stcSQLCache; }
  void SetSQLCache(bool aValue) noexcept { stcSQLCache = aValue; }
  bool BlobCache() const noexcept { return stcBlobCache; }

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

  // --- Completed with the implementation.

  // Nil only after the cursor left its table during destruction.
  TzbServerBaseTable* stcTable = nullptr;
  TzbServerTableCursor* stcTablePrev = nullptr;
  TzbServerTableCursor* stcTableNext = nullptr;
  TzbOpenMode stcOpenMode = omReadOnly;
  TzbShareMode stcShareMode = smShared;
  bool stcSQLCache = false;
  bool stcBlobCache = false;

 protected:
  using TzbAbstractCursor::TzbAbstractCursor;
};

#pragma once
// The audit monitor: an engine monitor that keeps an audit trail of record
// changes. A table is audited when its dictionary holds an enabled audit
// descriptor ("Auditing", dictionary/zbsdAuditDescriptor.h). Every table
// cursor of such a table gets an audit extender when it is created; after
// each insert, modify and delete of that cursor the extender adds one record
// to the nested table "Audit Log" of the same file, through a second cursor
// (the audit cursor) that its audit cursor engine opens at the first change
// and keeps for the later ones.
//
// Audit record: the audited table's fields in their order (the inserted or
// new image, or the last image of a deleted record), then "Audit Changed At"
// (filled by the table's default value on insert), "Audit User ID" (the
// session's user name, else the effective option "AuditUserID"), "Audit
// Custom Data" (the effective option "AuditCustomData") and "Audit Update
// Type" ("I", "U" or "D"). BLOBs are copied into the audit log table only
// with the descriptor's IncludeBlobFields, else left null.
//
// A failed audit fails the change with its code. An audit log that no longer
// fits its table leaves the changes unaudited without an error; the monitor
// logs one warning per audited cursor.
//
// Threads: the monitor's state machine runs on the host's thread. Notify runs
// on the thread that makes the change, under the cursor's extender lock and
// the session's lock. A close request for the audit cursor may come from any
// thread; it acts only while no audit is being written and the session is not
// in use by another thread (see TzbAuditCursorEngine::RequestClose).

#include <atomic>
#include <cstdint>
#include <memory>

#include "dictionary/zbsdServerServices.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"

class TzbAuditCursorEngine;
class TzbAuditDescriptor;
class TzbAuditExtender;
class TzbBaseTableDescriptor;
class TzbServerTableCursor;

// The table's enabled or disabled audit descriptor; nil when it has none.
TzbAuditDescriptor* zbFindAuditDescriptor(TzbBaseTableDescriptor* aTable);

class TzbAuditMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TzbAuditMonitor, TzbBaseEngineMonitor)

 public:
  // Display name "Audit Monitor", category "Server Engine".
  explicit TzbAuditMonitor(TComponent* aOwner = nullptr);

  // Attaches an extender to a new table cursor of an audited table that is
  // not nested (audit log tables are nested, so they are never audited).
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override;
  // The monitor has only the state component's settings.
  bool UISettingsVisible() override { return false; }

  // Logs, once per extender, that its audit log does not fit its table.
  void amReportMismatch(TzbAuditExtender& aExtender);
};

// One per audited cursor, freed with the cursor or by the monitor's stop.
class TzbAuditExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TzbAuditExtender, TzbBaseEngineExtender)

 public:
  // Joined to its monitor and cursor by the monitor's attach; opens nothing.
  TzbAuditExtender(TzbAuditMonitor* aMonitor, TzbServerTableCursor* aCursor, bool aIncludeBlobFields);
  // Frees the cursor engine (and with it the audit cursor).
  ~TzbAuditExtender() override;

  // Audits the three record changes after they happened: 0, or the code
  // that fails the change.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;

  // Opens the audit cursor unless this extender has it already.
  virtual void PrepareCursor();
  // The audit cursor was released: the next change opens it again.
  virtual void UnprepareCursor() noexcept { aeCursorPrepared.store(false); }

  TzbServerTableCursor* Cursor() const noexcept { return aeCursor; }
  TzbAuditCursorEngine* AuditCursorEngine() const noexcept { return aeAuditCursorEngine.get(); }
  bool CursorPrepared() const noexcept { return aeCursorPrepared.load(); }
  bool IncludeBlobFields() const noexcept { return aeIncludeBlobFields; }

 private:
  friend class TzbAuditMonitor;
  // Writes the audit record of aAction into the audit cursor; the caller
  // holds the cursor engine in use.
  uint32_t WriteAuditRecord(TzbServerTableCursor& aAuditCursor, TzbEngineAction aAction, TzbActionArgs aArgs);

  std::unique_ptr<TzbAuditCursorEngine> aeAuditCursorEngine;
  std::atomic<bool> aeCursorPrepared{false};
  TzbServerTableCursor* aeCursor;  // the extended object
  const bool aeIncludeBlobFields;
  bool aeMismatchReported = false;  // on the changing thread only
};

// The audit cursor of one extender, its record buffer and the positions of
// the audit fields. The cursor is opened on first use and released by a
// close request while not in use.
class TzbAuditCursorEngine {
 public:
  explicit TzbAuditCursorEngine(TzbAuditExtender* aParent);
  // Disconnects the close handler, holds the engine in use so that a close
  // request arriving meanwhile does nothing, and frees the audit cursor.
  virtual ~TzbAuditCursorEngine();
  TzbAuditCursorEngine(const TzbAuditCursorEngine&) = delete;
  TzbAuditCursorEngine& operator=(const TzbAuditCursorEngine&) = delete;

  TzbAuditExtender* Parent() const noexcept { return aceParent; }
  // The audit cursor, opened on first use; only between BeginUse and EndUse.
  TzbServerTableCursor* Cursor() { return GetCursor(); }
  // Raises the open's code when the audit log table cannot be opened.
  TzbServerTableCursor* GetCursor();
  // Whether the audit cursor is open now.
  bool HasCursor();

  // Every use of the audit cursor and its buffer lies between the two.
  void BeginUse();
  void EndUse();
  // The record buffer zero-filled with every field null.
  void ClearBuffer();
  uint8_t* RecordBuffer() const noexcept { return aceRecordBuffer; }
  int32_t UserIDFieldIndex() const noexcept { return aceUserIDFieldIndex; }
  int32_t UserDataFieldIndex() const noexcept { return aceUserDataFieldIndex; }
  int32_t UpdateTypeFieldIndex() const noexcept { return aceUpdateType; }

  // The engine wants the audit cursor closed: it is freed unless an audit is
  // being written or another thread works in the audited cursor's session
  // (the cursor lives in that session's transaction). Any thread.
  virtual void RequestClose();

 private:
  // Takes the cursor and its buffer out (under acePadlock); the caller frees
  // them outside the padlock, since freeing a cursor takes table locks that
  // a close request holds while it waits for the padlock.
  struct TzbReleased {
    TzbServerTableCursor* Cursor = nullptr;
    uint8_t* Buffer = nullptr;
    TzbMemoryPool Allocator;
  };
  TzbReleased TakeCursor() noexcept;
  static void FreeReleased(TzbReleased& aReleased) noexcept;

  TzbAuditExtender* aceParent;
  TzbPadlock acePadlock{false};
  int32_t aceInUse = 0;  // under acePadlock
  TzbIntf<IzbRequestCloseHandler> aceRequestCloseHandler;
  // Owned; set and cleared under acePadlock.
  TzbServerTableCursor* aceCursor = nullptr;
  // The record pool of the audit log table's record length; it outlives the
  // table, so the buffer can go back even after the table was freed.
  TzbMemoryPool aceRecordAllocator;
  uint8_t* aceRecordBuffer = nullptr;
  int32_t aceUserIDFieldIndex = -1;
  int32_t aceUserDataFieldIndex = -1;
  int32_t aceUpdateType = -1;
  // Set when the audit cursor is destroyed by anyone; the engine then only
  // forgets it.
  std::atomic<bool> aceCursorGone{false};
};

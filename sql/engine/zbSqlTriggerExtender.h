#pragma once
// What makes stored triggers fire: the trigger monitor watches the server
// engine's new objects and gives every table cursor whose table has
// triggers a trigger extender; the extender hears the cursor's record
// inserts, modifications and deletions before and after the change and
// runs the matching triggers, inside the cursor's transaction as nested
// levels. A code from a trigger (or a converted exception) fails the change.
//
// The triggers of a cursor are those stored when it was opened: a trigger
// created or dropped later counts for cursors opened afterwards. The
// routine tables ("$SQL$..."), every cursor of a database whose option
// "ALLOWSYSTEMTABLEACCESS" is "1" and tables named "UnnamedTable..." never
// fire triggers.
//
// Threads: ExtendableObjectCreated runs on the thread that opens the
// cursor, Notify on the one that changes the record, both inside the
// session's lock. Each extender has its own trigger nodes and database
// proxy, so extenders share nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlTableProxy.h"

class TzbSqlDatabaseProxy;
class TzbSqlEngine;

class TzbSqlTriggerMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TzbSqlTriggerMonitor, TzbBaseEngineMonitor)

 public:
  // Display name "SQL Triggers", category "SQL Engine".
  explicit TzbSqlTriggerMonitor(TComponent* aOwner = nullptr);
  ~TzbSqlTriggerMonitor() override;

  TzbSqlEngine* SqlEngine() const noexcept { return stmSqlEngine; }
  void SetSqlEngine(TzbSqlEngine* aValue);
  // Attaches an extender to a new server cursor whose table has triggers.
  // A trigger that cannot be loaded raises to whoever opens the cursor.
  void ExtendableObjectCreated(TzbExtendableServerObject* aExtendableObject) override;
  bool UISettingsVisible() override { return false; }
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbSqlEngine* stmSqlEngine = nullptr;  // linked
  bool fCaching = false;                 // never set: no cache of loaded triggers is kept
};

class TzbSqlTriggerExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TzbSqlTriggerExtender, TzbBaseEngineExtender)

 public:
  // Takes over aTriggers' nodes and aDatabaseProxy; asks the cursor for
  // nested transactions when there is a trigger.
  TzbSqlTriggerExtender(TzbSqlTriggerMonitor* aMonitor, TzbExtendableServerObject* aExtendableObject,
                        std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>> aTriggers,
                        TzbSqlDatabaseProxy* aDatabaseProxy);
  ~TzbSqlTriggerExtender() override;

  // Runs the triggers of the record change in map order until one answers
  // a code, which is then the result. Triggers whose changes fire further
  // triggers nest at most kMaxTriggerDepth deep on one thread.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  void PrepareDestroy() override;

  // Slot 2 x event + (1 for BEFORE): insert after, insert before, update
  // after, update before, delete after, delete before.
  static constexpr int32_t kMaxTriggerDepth = 16;

  static int32_t MapIndex(TzbSqlTriggerIntercept aEvent, TzbSqlTriggerType aType) noexcept {
    return 2 * static_cast<int32_t>(aEvent) + (aType == ttBefore ? 1 : 0);
  }
  const std::vector<TzbSqlCREATETRIGGER*>& TriggerMap(int32_t aIndex) const {
    return steTriggerMap.at(static_cast<size_t>(aIndex));
  }
  int32_t TriggerCount() const noexcept { return static_cast<int32_t>(steTriggers.size()); }

 private:
  void Release() noexcept;

  TzbSqlDatabaseProxy* steDatabase = nullptr;      // owned
  std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>> steTriggers;
  std::array<std::vector<TzbSqlCREATETRIGGER*>, 6> steTriggerMap;  // not owned
};

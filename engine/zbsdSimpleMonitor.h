/*
 * Declares an engine monitor whose behaviour is supplied by assigning handlers instead of deriving
 * a class. TzbCustomSimpleMonitor holds the attach mask and the handlers, and
 * TzbSimpleMonitorExtender sits on each attached object and passes its notifications back to the
 * monitor. Set the mask and the handlers before the objects of interest are created, because
 * attaching is decided at creation. The function types below fix the argument order that the
 * dispatcher has to follow.
 */
#pragma once
// A ready engine monitor that turns every engine action of the objects it
// attaches to into an event: one catch-all event with the raw arguments, and
// one typed event per action. A handler that raises vetoes a before-report
// with the converted code.

#include <functional>
#include <string>

#include "dictionary/zbsdServerServices.h"

// Declared early because the handler types name the extender, which is defined after the monitor.
class TzbSimpleMonitorExtender;

// Kinds of objects the simple monitor attaches to.
enum TzbAttachTo : uint8_t { natSession = 1 << 0, natDatabase = 1 << 1, natCursor = 1 << 2, natTransContext = 1 << 3 };
using TzbAttachToSet = uint8_t;

using TzbExtenderAction =
    std::function<void(TzbBaseEngineExtender* aExtender, TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs)>;

// Handlers of the typed events: the extender and aBefore, then the action's
// leading arguments in order.
using TzbSimpleEvent = std::function<void(TzbSimpleMonitorExtender*, bool)>;
using TzbStringEvent = std::function<void(TzbSimpleMonitorExtender*, bool, const std::string&)>;
using TzbObjectEvent = std::function<void(TzbSimpleMonitorExtender*, bool, TObject*)>;
using TzbAliasModifyEvent = std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aAlias,
                                               const std::string& aNewName, const std::string& aNewPath)>;
using TzbAliasGetPathEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aAlias, std::string* aPath)>;
using TzbClassListEvent = std::function<void(TzbSimpleMonitorExtender*, bool, int64_t aEngineType, TObject* aList)>;
using TzbTransactionStartEvent = std::function<void(TzbSimpleMonitorExtender*, bool, bool aFailSafe, bool aSnapShot)>;
using TzbTableBuildEvent = std::function<void(TzbSimpleMonitorExtender*, bool, bool aOverWrite,
                                              const std::string& aTableName, TObject* aDictionary)>;
using TzbTableIndexIDEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aTableName, int64_t aIndexID)>;
using TzbTableRestructureEvent = std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aTableName,
                                                    TObject* aDictionary, TObject* aFieldMap)>;
using TzbTableObjectEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aTableName, TObject* aObject)>;
using TzbTableDropIndexEvent = std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aTableName,
                                                  const std::string& aIndexName, int64_t aIndexID)>;
using TzbTableRenameEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aOldName, const std::string& aNewName)>;
using TzbTableExistsEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, const std::string& aTableName, bool* aExists)>;
using TzbRecordEvent = std::function<void(TzbSimpleMonitorExtender*, bool, int64_t aLockType, void* aData)>;
using TzbRecordModifyEvent =
    std::function<void(TzbSimpleMonitorExtender*, bool, void* aNewData, void* aOldData, bool aReleaseLock)>;
using TzbRecordDeleteEvent = std::function<void(TzbSimpleMonitorExtender*, bool, void* aOldData)>;

// Holds one public handler per typed event, and each may stay unset. A handler sees both the
// before and the after report of an action and tells them apart by its bool argument.
class TzbCustomSimpleMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TzbCustomSimpleMonitor, TzbBaseEngineMonitor)

 public:
  explicit TzbCustomSimpleMonitor(TComponent* aOwner = nullptr) : TzbBaseEngineMonitor(aOwner) {}

  TzbAttachToSet AttachTo() const noexcept { return csmAttachTo; }
  // Changes only what happens to objects created later; extenders already attached stay, and
  // existing objects gain none.
  void SetAttachTo(TzbAttachToSet aValue) noexcept { csmAttachTo = aValue; }

  // Called for a new engine object; attaches an extender if the object's kind is in the mask.
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override;
  // What the extender passes on: OnAction, then the action's own event.
  uint32_t DoNotify(TzbSimpleMonitorExtender* aExtender, TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);

  // Receives every action that reaches DoNotify, including those without a typed event, and runs
  // before the typed one. It gets the extender as the base type, unlike the handlers below.
  TzbExtenderAction OnAction;
  // Actions whose handlers get no arguments beyond the extender and the before flag.
  TzbSimpleEvent OnCreate, OnDestroy, OnCloseInactiveFolders, OnCloseInactiveTables, OnTransactionCommit,
      OnTransactionRollback;
  // The string is the alias for the first two and the table name for the others.
  TzbStringEvent OnAliasAdd, OnAliasDelete, OnTablePack, OnTableRecover, OnTableDelete, OnTableEmpty;
  TzbAliasModifyEvent OnAliasModify;
  TzbObjectEvent OnAliasGetList, OnTableGetList;
  // Gets the path as a pointer to a string, so a handler can change the sender's string as well as
  // read it.
  TzbAliasGetPathEvent OnAliasGetPath;
  TzbClassListEvent OnGetRegisteredClassList;
  TzbTransactionStartEvent OnTransactionStart;
  TzbTableBuildEvent OnTableBuild;
  // Identifies the index by number only, whereas OnTableDropIndex gets both a name and a number.
  TzbTableIndexIDEvent OnTableRebuildIndex;
  TzbTableRestructureEvent OnTableRestructure;
  TzbTableObjectEvent OnTableAddIndex, OnTableGetDictionary;
  TzbTableDropIndexEvent OnTableDropIndex;
  TzbTableRenameEvent OnTableRename;
  // The answer is passed as a pointer to bool, which a handler reads or writes through.
  TzbTableExistsEvent OnTableExists;
  TzbRecordEvent OnRecordGet, OnRecordInsert;
  // The new record data comes before the old. Both are raw pointers without a length, so a handler
  // must know the record layout from elsewhere.
  TzbRecordModifyEvent OnRecordModify;
  TzbRecordDeleteEvent OnRecordDelete;

 private:
  void DispatchEvent(TzbSimpleMonitorExtender* aExtender, TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);

  // Starts at 0, so a new monitor attaches to nothing until SetAttachTo is called.
  TzbAttachToSet csmAttachTo = 0;
};

// Adds no behaviour; this is the class that gets registered as a component, while the custom class
// serves as its base.
class TzbSimpleMonitor : public TzbCustomSimpleMonitor {
  ZB_CLASS(TzbSimpleMonitor, TzbCustomSimpleMonitor)

 public:
  using TzbCustomSimpleMonitor::TzbCustomSimpleMonitor;
};

class TzbSimpleMonitorExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TzbSimpleMonitorExtender, TzbBaseEngineExtender)

 public:
  using TzbBaseEngineExtender::TzbBaseEngineExtender;
  // Forwards to the monitor's DoNotify and returns its code unchanged.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
};

/*
 * Turns the notifications of engine objects into calls of the handlers set on the monitor. When an
 * object is created the monitor may attach an extender to it; the extender's Notify passes each
 * action to DoNotify, which runs OnAction and then lets DispatchEvent pick the typed handler.
 * Whatever a handler raises is caught there and goes back to the engine as an error code, with 0
 * meaning no objection. A static object registers the published monitor class at program start and
 * unregisters it at exit.
 */
#include "engine/zbsdSimpleMonitor.h"

#include <vector>

namespace {

// The arguments by position; a missing one reads as empty.
class TArgs {
 public:
  // Copies the arguments into a vector so that they can be reached by index.
  explicit TArgs(TzbActionArgs aArgs) : fArgs(aArgs) {}
  const TzbActionArg& operator[](size_t aIndex) const {
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller reads it.
    static const TzbActionArg kNone;
    return aIndex < fArgs.size() ? fArgs[aIndex] : kNone;
  }

 private:
  std::vector<TzbActionArg> fArgs;
};

// The published monitor is a component class while the unit is part of the program.
struct TSimpleMonitorUnit {
  TSimpleMonitorUnit() { TzbRegisterableComponent::zbcRegister<TzbSimpleMonitor>(); }
  ~TSimpleMonitorUnit() { TzbRegisterableComponent::zbcUnregister<TzbSimpleMonitor>(); }
} gSimpleMonitorUnit;

}  // namespace

// Decides by the bit of the object's kind whether it gets an extender. With natSession and
// natDatabase set the mask is 3: a database gives 3 & 2 = 2 and is attached, a cursor gives 3 & 4
// = 0 and is not.
void TzbCustomSimpleMonitor::ExtendableObjectCreated(TzbExtendableServerObject* aObject) {
  // The first matching kind, in this order.
  bool attach = false;
  if (aObject->InheritsFrom(TzbAbstractCursor::StaticClass())) attach = (csmAttachTo & natCursor) != 0;
  else if (aObject->InheritsFrom(TzbAbstractDatabase::StaticClass())) attach = (csmAttachTo & natDatabase) != 0;
  else if (aObject->InheritsFrom(TzbAbstractSession::StaticClass())) attach = (csmAttachTo & natSession) != 0;
  else if (aObject->InheritsFrom(TzbAbstractTransContext::StaticClass())) attach = (csmAttachTo & natTransContext) != 0;
  if (attach) bemAttach(new TzbSimpleMonitorExtender(this, aObject));
}

// Both handlers share one try block, so if OnAction raises, the typed event for that report is not
// called.
uint32_t TzbCustomSimpleMonitor::DoNotify(TzbSimpleMonitorExtender* aExtender, TzbEngineAction aAction, bool aBefore,
                                          TzbActionArgs aArgs) {
  try {
    if (OnAction) OnAction(aExtender, aAction, aBefore, aArgs);
    DispatchEvent(aExtender, aAction, aBefore, aArgs);
    return 0;
  } catch (...) {
    // The extender may have no object any more; the error is then converted for the current
    // version instead of the object's own.
    TzbExtendableServerObject* object = aExtender->ExtendableObject();
    return zbConvertException(std::current_exception(), EventLog(), nullptr,
                              object ? object->MinVersion() : zbVersionNumber);
  }
}

void TzbCustomSimpleMonitor::DispatchEvent(TzbSimpleMonitorExtender* x, TzbEngineAction aAction, bool b,
                                           TzbActionArgs aArgs) {
  const TArgs a(aArgs);
  auto call = [](const auto& aEvent, auto&&... aValues) {
    // An unset handler is skipped. Calling an empty std::function would throw, and DoNotify would
    // report that as a failure of the action.
    if (aEvent) aEvent(std::forward<decltype(aValues)>(aValues)...);
  };
  switch (aAction) {
    case eaCreate: call(OnCreate, x, b); break;
    case eaDestroy: call(OnDestroy, x, b); break;
    case eaAliasAdd: call(OnAliasAdd, x, b, a[0].S); break;
    case eaAliasDelete: call(OnAliasDelete, x, b, a[0].S); break;
    case eaAliasModify: call(OnAliasModify, x, b, a[0].S, a[1].S, a[2].S); break;
    case eaAliasGetList: call(OnAliasGetList, x, b, a[0].O); break;
    // The path travels as an untyped pointer, so the cast must match the string type the sender
    // used.
    case eaAliasGetPath: call(OnAliasGetPath, x, b, a[0].S, static_cast<std::string*>(a[1].P)); break;
    case eaCloseInactiveFolders: call(OnCloseInactiveFolders, x, b); break;
    case eaCloseInactiveTables: call(OnCloseInactiveTables, x, b); break;
    case eaGetRegisteredClassList: call(OnGetRegisteredClassList, x, b, a[0].I, a[1].O); break;
    case eaTransactionStart: call(OnTransactionStart, x, b, a[0].B, a[1].B); break;
    case eaTransactionCommit: call(OnTransactionCommit, x, b); break;
    case eaTransactionRollback: call(OnTransactionRollback, x, b); break;
    case eaTableBuild: call(OnTableBuild, x, b, a[0].B, a[1].S, a[2].O); break;
    case eaTablePack: call(OnTablePack, x, b, a[0].S); break;
    case eaTableRebuildIndex: call(OnTableRebuildIndex, x, b, a[0].S, a[1].I); break;
    case eaTableRestructure: call(OnTableRestructure, x, b, a[0].S, a[1].O, a[2].O); break;
    case eaTableAddIndex: call(OnTableAddIndex, x, b, a[0].S, a[1].O); break;
    case eaTableDropIndex: call(OnTableDropIndex, x, b, a[0].S, a[1].S, a[2].I); break;
    case eaTableRename: call(OnTableRename, x, b, a[0].S, a[1].S); break;
    case eaTableRecover: call(OnTableRecover, x, b, a[0].S); break;
    case eaTableDelete: call(OnTableDelete, x, b, a[0].S); break;
    case eaTableEmpty: call(OnTableEmpty, x, b, a[0].S); break;
    case eaTableExists: call(OnTableExists, x, b, a[0].S, static_cast<bool*>(a[1].P)); break;
    case eaTableGetDictionary: call(OnTableGetDictionary, x, b, a[0].S, a[1].O); break;
    case eaTableGetList: call(OnTableGetList, x, b, a[0].O); break;
    case eaRecordGet: call(OnRecordGet, x, b, a[0].I, a[1].P); break;
    case eaRecordInsert: call(OnRecordInsert, x, b, a[0].I, a[1].P); break;
    case eaRecordModify: call(OnRecordModify, x, b, a[0].P, a[1].P, a[2].B); break;
    case eaRecordDelete: call(OnRecordDelete, x, b, a[0].P); break;
    default: break;  // reach only OnAction
  }
}

// Without a monitor, or with one of another class, the answer is 0 and the action goes ahead.
uint32_t TzbSimpleMonitorExtender::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  auto* monitor = dynamic_cast<TzbCustomSimpleMonitor*>(Monitor());
  return monitor ? monitor->DoNotify(this, aAction, aBefore, aArgs) : 0;
}

/*
 * Loads the stored triggers of a table when a cursor on it is created and runs them as the
 * cursor's records change. The monitor filters out cursors that cannot have triggers, acquires a
 * database proxy and has the engine load the trigger nodes; nodes and proxy then pass to an
 * extender attached to the cursor. The extender sorts the triggers into slots by event and timing,
 * and each notification runs one slot. A depth counter shared by all extenders on a thread limits
 * triggers that set off further triggers.
 */
#include "sql/engine/zbSqlTriggerExtender.h"

#include <string>
#include <utility>

#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllException.h"
#include "foundation/zbllComponent.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlLoaderSettings.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"

namespace {

// Trigger runs on this thread that are still going: a trigger whose change
// fires triggers again (its own table, or a ring of tables) stops at the
// limit with an error instead of running the stack out.
thread_local int32_t tTriggerDepth = 0;

std::string Trimmed(const std::string& aText) {
  // Blank text has no first character to keep and gives an empty string. Otherwise the length
  // comes from both ends: in "  ab " the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2
  // characters are copied.
  const size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

// The engine names its unnamed tables "UnnamedTable..." (with a blank
// before it).
bool IsUnnamedTableName(const std::string& aTableName) {
  // Compares just the 12 characters of the prefix, so " UnnamedTable7" matches after trimming. The
  // comparison is case-sensitive, and a shorter name does not match.
  return Trimmed(aTableName).compare(0, 12, "UnnamedTable") == 0;
}

// Whether aDatabase (or the master database that keeps its routines) has a
// trigger table. Without one no trigger can exist: the cursor needs no
// database proxy, which would make the routine tables in a writable folder
// and fail to open them in a read-only one. When the engine cannot tell,
// the answer is yes and the loading decides.
bool HasTriggerTable(TzbAbstractDatabase* aDatabase) {
  // Another kind of database cannot be asked this way, so it gets the cautious yes.
  auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(aDatabase);
  if (!database) return true;
  // The master replaces the database for the lookup, since its trigger table is the one that
  // counts.
  if (TzbSqlAbstractDatabase* master = database->MasterDatabase()) database = master;
  bool exists = true;
  const std::string name = TzbSqlTablePSMDictionary::TableName(TzbSqlRoutineKind::Trigger);
  // A nonzero code means the lookup failed, in which case exists is not relied on and the answer
  // is yes.
  return database->TableExists(name, "", exists, true) != 0 || exists;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

bool TzbSqlEngine::LoadTriggersForTable(TzbSqlDatabaseProxy* aDatabase, const std::string& aTableName,
                                        std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>>& aTriggerList) {
  // Cleared first, so a false answer comes with an empty list. If a load raises, the list may hold
  // the triggers read so far, and the caller discards them.
  aTriggerList.clear();
  const std::string name = Trimmed(aTableName);
  if (IsUnnamedTableName(name)) return false;
  TzbSqlPSMDictionary* routines = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!routines) return false;
  // Held over the listing and all the loads, so the names stay valid while their definitions are
  // read.
  TzbSqlPSMDictionaryHold hold(*routines);
  std::unique_ptr<TzbFastStringListIC> names = routines->TriggerListByTarget(name);
  // The dictionary's order is kept in the list and later in the extender's slots, so it is also
  // the order in which triggers fire.
  for (int32_t i = 0; i < names->Count(); ++i) {
    const std::string trigger = names->Strings(i);
    std::unique_ptr<TStream> stream = routines->TriggerLoadBegin(trigger);
    std::unique_ptr<TzbSqlNode> node;
    {
      TzbSqlPSMReader reader(*stream);
      // Read without a parent, because the list owns the trigger and no statement encloses it.
      node = reader.ReadNode(nullptr);
    }
    routines->TriggerLoadEnd(std::move(stream));
    auto* loaded = dynamic_cast<TzbSqlCREATETRIGGER*>(node.get());
    if (!loaded) throw EInvalidCast("The stored trigger " + trigger + " is not a trigger");
    // The node is released only after the cast has proved its class; until then a raise frees it.
    // The rights are loaded once the list owns the trigger, so a failure there does not leak it.
    node.release();
    aTriggerList.emplace_back(loaded);
    zbSqlLoadStoredCodeRights(loaded->FCodeRights, *routines, TzbSqlRoutineKind::Trigger, trigger);
  }
  return !aTriggerList.empty();
}

// ---------------------------------------------------------------------------
// TzbSqlTriggerMonitor

TzbSqlTriggerMonitor::TzbSqlTriggerMonitor(TComponent* aOwner) : TzbBaseEngineMonitor(aOwner) {
  fCaching = false;
  SetDisplayName("SQL Triggers");
  SetDisplayCategory("SQL Engine");
}

TzbSqlTriggerMonitor::~TzbSqlTriggerMonitor() = default;

// Linking makes the engine report its destruction to zbcNotification, which clears the pointer.
// The old engine is therefore unlinked before the pointer is replaced.
void TzbSqlTriggerMonitor::SetSqlEngine(TzbSqlEngine* aValue) {
  if (aValue == stmSqlEngine) return;
  if (stmSqlEngine) zbcUnlinkComponent(stmSqlEngine);
  stmSqlEngine = aValue;
  if (stmSqlEngine) zbcLinkComponent(stmSqlEngine);
}

void TzbSqlTriggerMonitor::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseEngineMonitor::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == stmSqlEngine) stmSqlEngine = nullptr;
}

// The tests run from cheap to costly, and the proxy is acquired only when a trigger table may
// exist. From then on each path either releases the proxy or gives it to the extender.
void TzbSqlTriggerMonitor::ExtendableObjectCreated(TzbExtendableServerObject* aExtendableObject) {
  TzbBaseEngineMonitor::ExtendableObjectCreated(aExtendableObject);
  if (!Active() || fCaching || !stmSqlEngine) return;
  auto* cursor = dynamic_cast<TzbServerBaseCursor*>(aExtendableObject);
  if (!cursor) return;
  const std::string tableName = cursor->FullName();
  // Loading triggers opens the routine tables, whose cursors arrive here as well; turning them
  // away keeps that from recursing.
  if (tableName.find("$SQL$") != std::string::npos) return;
  // Result sets and other unnamed tables never have triggers: they are
  // turned away before a database proxy, which opens the routine tables, is
  // made for them.
  if (IsUnnamedTableName(tableName)) return;
  TzbAbstractDatabase* database = cursor->Database();
  if (!database || database->ExplicitAllowSystem()) return;
  if (!HasTriggerTable(database)) return;
  TzbAbstractSession* session = database->Session();
  // A database without a session can still name its server engine. If no SQL engine is found
  // there, the proxy is acquired with locale 0 and the persistent dictionary mode.
  TzbBaseServerEngine* server = session ? session->ServerEngine() : database->GetServerEngine();
  auto* engine = dynamic_cast<TzbSqlEngine*>(zbSqlEngineOf(server));
  TzbSqlDatabaseProxy* proxy = zbAcquireSqlDatabaseProxy(cursor, engine ? engine->LCID() : 0,
                                                         engine ? engine->DictionaryMode() : dmPersistant);
  std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>> triggers;
  bool found = false;
  try {
    found = stmSqlEngine->LoadTriggersForTable(proxy, tableName, triggers);
  } catch (...) {
    // The trigger nodes go before the proxy, the same order as in the extender's Release.
    triggers.clear();
    zbReleaseSqlDatabaseProxy(proxy);
    throw;
  }
  if (!found) {
    triggers.clear();
    zbReleaseSqlDatabaseProxy(proxy);
    return;
  }
  bemAttach(new TzbSqlTriggerExtender(this, cursor, std::move(triggers), proxy));
}

// ---------------------------------------------------------------------------
// TzbSqlTriggerExtender

TzbSqlTriggerExtender::TzbSqlTriggerExtender(TzbSqlTriggerMonitor* aMonitor,
                                             TzbExtendableServerObject* aExtendableObject,
                                             std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>> aTriggers,
                                             TzbSqlDatabaseProxy* aDatabaseProxy)
    : TzbBaseEngineExtender(aMonitor, aExtendableObject), steDatabase(aDatabaseProxy) {
  steTriggers = std::move(aTriggers);
  // The request is made here, ahead of any record change, because the triggers' own changes run as
  // nested levels.
  if (!steTriggers.empty())
    if (auto* cursor = dynamic_cast<TzbServerBaseCursor*>(aExtendableObject)) cursor->RequestNestedTransactions();
  for (const auto& trigger : steTriggers) {
    trigger->SetParent(nullptr);
    trigger->SetDatabase(steDatabase);
    // FTriggerIntercept holds one bit per event, so one trigger can land in several slots. A
    // BEFORE trigger with value 5 (bits 0 and 2, insert and delete) goes into slots 1 and 5.
    for (int32_t event = tiInsert; event <= tiDelete; ++event)
      if (trigger->FTriggerIntercept & (1u << event))
        steTriggerMap[static_cast<size_t>(MapIndex(static_cast<TzbSqlTriggerIntercept>(event),
                                                   trigger->FTriggerType))]
            .push_back(trigger.get());
  }
}

TzbSqlTriggerExtender::~TzbSqlTriggerExtender() { Release(); }

void TzbSqlTriggerExtender::PrepareDestroy() {
  TzbBaseEngineExtender::PrepareDestroy();
  Release();
}

// The slots hold plain pointers into steTriggers, so they are emptied first. The triggers go next,
// while the proxy they were given in the constructor still exists.
void TzbSqlTriggerExtender::Release() noexcept {
  for (auto& entry : steTriggerMap) entry.clear();
  steTriggers.clear();
  zbReleaseSqlDatabaseProxy(steDatabase);
}

// Turns the action into a slot, picks the record buffers and runs that slot's triggers. A nonzero
// code stops the rest and is returned; exceptions are converted to codes and do not leave this
// method.
uint32_t TzbSqlTriggerExtender::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  TzbSqlTriggerIntercept event;
  switch (aAction) {
    case eaRecordInsert: event = tiInsert; break;
    case eaRecordModify: event = tiUpdate; break;
    case eaRecordDelete: event = tiDelete; break;
    default: return 0;
  }
  const std::vector<TzbSqlCREATETRIGGER*> triggers =
      steTriggerMap[static_cast<size_t>(MapIndex(event, aBefore ? ttBefore : ttAfter))];
  if (triggers.empty()) return 0;
  auto* cursor = dynamic_cast<TzbServerBaseCursor*>(ExtendableObject());
  if (!cursor) return 0;
  const TzbActionArg* args = aArgs.begin();
  const size_t count = aArgs.size();
  auto pointer = [&](size_t aIndex) -> uint8_t* {
    // An argument that was not passed becomes null instead of a read past the end of the list.
    return aIndex < count ? static_cast<uint8_t*>(args[aIndex].P) : nullptr;
  };
  uint8_t* newRecord = nullptr;
  uint8_t* oldRecord = nullptr;
  switch (event) {
    case tiInsert: newRecord = pointer(1); break;
    // The position of the new record depends on the action: argument 1 for an insert, but 0 for an
    // update, where 1 is the old record. A record the event does not have stays null.
    case tiUpdate: newRecord = pointer(0); oldRecord = pointer(1); break;
    case tiDelete: oldRecord = pointer(0); break;
  }
  // The levels the triggers' own changes start nest in the cursor's
  // transaction, so that a failed change takes them back with it.
  TzbServerTransaction* trans = cursor->ActiveTrans();
  // Raises both counters and lowers them on every exit, early returns included, so a failed
  // trigger does not use up depth for later changes on the thread.
  struct TScope {
    TzbServerTransaction* Trans;
    explicit TScope(TzbServerTransaction* aTrans) : Trans(aTrans) {
      if (Trans) ++Trans->stForceNested;
      ++tTriggerDepth;
    }
    ~TScope() {
      --tTriggerDepth;
      if (Trans) --Trans->stForceNested;
    }
  } scope(trans);
  try {
    // The counter already includes this run, so with a limit of 16 the 17th nested level raises.
    // Standing inside the try, the error becomes a result code like any other.
    if (tTriggerDepth > kMaxTriggerDepth)
      throw EzbSqlPSMException("Triggers nested more than %d levels deep", {kMaxTriggerDepth});
    for (TzbSqlCREATETRIGGER* trigger : triggers)
      if (const uint32_t result = trigger->ExecuteBody(cursor, newRecord, oldRecord, aAction, nullptr)) return result;
  } catch (...) {
    // The session is looked up only for its client version, which the conversion takes; without a
    // session 0 is passed.
    TzbAbstractSession* session = cursor->Database() ? cursor->Database()->Session() : nullptr;
    return zbConvertException(std::current_exception(), nullptr, nullptr, session ? session->ClientVersion() : 0);
  }
  return 0;
}

namespace {

// A static instance ties the monitor's registration to the life of the program: registered during
// start, withdrawn at exit.
struct TTriggerExtenderUnit {
  TTriggerExtenderUnit() { TzbRegisterableComponent::zbcRegister<TzbSqlTriggerMonitor>(); }
  ~TTriggerExtenderUnit() { TzbRegisterableComponent::zbcUnregister<TzbSqlTriggerMonitor>(); }
} sTriggerExtenderUnit;

}  // namespace

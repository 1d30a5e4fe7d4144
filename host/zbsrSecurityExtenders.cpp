// The security monitor's extenders: a login per session, rights per engine
// action (limited by the stored code that runs), the session limit and the
// stored table passwords; and what the SQL engine asks of them about stored
// code's creators.

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "host/zbsrSecurityMonitor.h"

namespace {

// The rights an extender sets on a cursor while it is created and the
// monitor's attach are the engine's protected parts; these reach them
// through pointers to members, which a derived class may form.
struct TCursorRights : TzbServerBaseCursor {
  static void Apply(TzbServerBaseCursor& aCursor, bool aReadOnly, bool aWriteOnly) {
    if (aReadOnly) (aCursor.*(&TCursorRights::sbcSetReadOnly))(zbErr::InsufficientRights, {});
    aCursor.*(&TCursorRights::sbcIsWriteOnly) = aWriteOnly;
  }
};
struct TMonitorAttach : TzbBaseEngineMonitor {
  static void Attach(TzbBaseEngineMonitor& aMonitor, TzbBaseEngineExtender* aExtender) {
    (aMonitor.*(&TMonitorAttach::bemAttach))(aExtender);
  }
};

// Sessions each monitor's extenders admitted and have not let go, under one
// lock with the check (see TzbSecurityExtenderSession).
std::mutex sSessionLimitLock;
std::unordered_map<const TzbSecurityMonitor*, int32_t> sAdmittedSessions;

const TzbActionArg* Arg(TzbActionArgs aArgs, size_t aIndex) {
  return aIndex < aArgs.size() ? aArgs.begin() + aIndex : nullptr;
}

// Cursors whose records are the server's own making: result sets and
// unnamed temporary tables.
bool IsUncheckedCursor(TObject* aObject) {
  auto* cursor = dynamic_cast<TzbAbstractCursor*>(aObject);
  if (!cursor) return false;
  if (cursor->IsUnnamed) return true;
  auto* tableCursor = dynamic_cast<TzbServerTableCursor*>(cursor);
  return tableCursor && tableCursor->Table() && tableCursor->Table()->Root() &&
         tableCursor->Table()->Root()->TableScope() == tsTempUnnamed;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbSecurityMonitor: the parts that concern extenders

void TzbSecurityMonitor::ExtendableObjectCreated(TzbExtendableServerObject* aObject) {
  TzbAbstractSecurityMonitor::ExtendableObjectCreated(aObject);
  if (smDesignMode) return;
  // Everything below a session gets its extender from its parent.
  if (auto* session = dynamic_cast<TzbAbstractSession*>(aObject))
    bemAttach(new TzbSecurityExtenderSession(this, session));
}

bool TzbSecurityMonitor::scFollowDependency(TzbStateComponent* aOther, bool aChanging,
                                            TzbStateTransition aOtherTransition, TzbState aOtherTo) {
  if (TzbAbstractSecurityMonitor::scFollowDependency(aOther, aChanging, aOtherTransition, aOtherTo)) return true;
  if (!aChanging) return false;
  // Up with the engine we watch, so that no session of it goes unchecked.
  const TzbState own = State();
  const TzbStateTransition ownTransition = scTransitionTable[own][scNextState[own][aOtherTo]];
  return scUpTransition[aOtherTransition] && scUpTransition[ownTransition] && scDependsOn(aOther);
}

// ---------------------------------------------------------------------------
// TzbSecurityExtenderBase

TzbSecurityExtenderBase::TzbSecurityExtenderBase(TzbSecurityMonitor* aSecurityMonitor,
                                                 TzbExtendableServerObject* aExtendableObject,
                                                 TzbIntf<IzbLoggedInUser31000> aLoggedInUser)
    : TzbBaseEngineExtender(aSecurityMonitor, aExtendableObject), sebLoggedInUser(std::move(aLoggedInUser)) {}

TzbSecurityExtenderBase::~TzbSecurityExtenderBase() {
  if (sebInterface)
    if (const TzbIntf<IzbSecurityExtenderInternal> internal = sebInterface.Query<IzbSecurityExtenderInternal>())
      internal->Detach();
}

TzbSecurityMonitor* TzbSecurityExtenderBase::SecurityMonitor() const noexcept {
  return static_cast<TzbSecurityMonitor*>(Monitor());
}

HRESULT TzbSecurityExtenderBase::beeCreateInstanceFor(const TGUID& aClassID, IInterface*, const TGUID& aInterfaceID,
                                                      void** aInterface) {
  *aInterface = nullptr;
  if (aClassID != zbSecurityExtenderClassID) return E_NOINTERFACE;
  if (!sebInterface) sebInterface = TzbIntf<IzbSecurityExtender31000>(zbNew<TzbSecurityExtenderInterface>(this));
  return sebInterface->QueryInterface(aInterfaceID, aInterface);
}

TzbCodeRights TzbSecurityExtenderBase::sebRights() const {
  TzbCodeRights rights = TzbCodeRights::Unchecked();
  if (sebLoggedInUser && sebLoggedInUser->GetIsUser())
    rights = TzbCodeRights::Of(sebLoggedInUser->GetIsAdmin(), sebLoggedInUser->GetHasReadAccess(),
                               sebLoggedInUser->GetHasWriteAccess());
  // Stored code running for the session has at most its creator's rights.
  if (TzbExtendableServerObject* object = TzbCodeRightsScope::Any() ? ExtendableObject() : nullptr) {
    auto* session = dynamic_cast<TzbAbstractSession*>(object);
    TzbCodeRightsScope::Limit(session ? session : object->Session(), rights);
  }
  return rights;
}

uint32_t TzbSecurityExtenderBase::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  TzbExtendableServerObject* object = ExtendableObject();
  if (object && object->IgnoreSecurity()) return 0;
  // A login that is not a user has no rights checked (an engine that wants
  // only users refuses its session with seoIsSecure), unless it runs stored
  // code of a user whose rights are.
  const bool user = sebLoggedInUser && sebLoggedInUser->GetIsUser();
  if (aAction == eaCreate) {
    if (dynamic_cast<TzbAbstractSession*>(object)) return sebSessionCreated();
    const TzbCodeRights rights = sebRights();
    if (user || rights.Checked) return sebCursorCreated(object, rights);
    return 0;
  }
  if (aAction == eaChildCreate) {
    if (const TzbActionArg* child = Arg(aArgs, 0)) sebChildCreated(child->O);
    return 0;
  }
  if (!aBefore) return 0;
  switch (aAction) {
    case eaAliasAdd:
    case eaAliasModify: {
      const TzbCodeRights rights = sebRights();
      if (rights.RootsOnly) {
        // A login whose rights go unchecked may not name, through an alias,
        // a folder it could not open by path.
        const TzbActionArg* path = Arg(aArgs, aAction == eaAliasAdd ? 1 : 2);
        auto* session = dynamic_cast<TzbServerSession*>(object);
        if (path && session && !path->S.empty())
          if (const uint32_t code = session->ServerEngineOf()->seCheckClientPath(
                  path->S,
                  "alias of user \"" + session->UserName() + "\" from \"" + session->ConnectedFrom() + "\""))
            return code;
      }
      return rights.Checked && !rights.Admin ? zbErr::InsufficientRights : 0;
    }
    case eaAliasDelete:
    case eaTableBuild:
    case eaTablePack:
    case eaTableRebuildIndex:
    case eaTableRestructure:
    case eaTableAddIndex:
    case eaTableDropIndex:
    case eaTableRename:
    case eaTableRecover:
    case eaTableDelete:
    case eaTableEmpty:
    case eaOptionSet: {
      const TzbCodeRights rights = sebRights();
      return rights.Checked && !rights.Admin ? zbErr::InsufficientRights : 0;
    }
    case eaTransactionStart: {
      const TzbActionArg* snapshot = Arg(aArgs, 1);
      if (snapshot && snapshot->B) return 0;
      const TzbCodeRights rights = sebRights();
      return rights.Checked && !rights.Write ? zbErr::InsufficientRights : 0;
    }
    case eaTransactionCommit:
    case eaRecordInsert:
    case eaRecordModify:
    case eaRecordDelete: {
      const TzbCodeRights rights = sebRights();
      return rights.Checked && !rights.Write ? zbErr::InsufficientRights : 0;
    }
    case eaRecordGet: {
      const TzbCodeRights rights = sebRights();
      return rights.Checked && !rights.Read ? zbErr::InsufficientRights : 0;
    }
    default:
      return 0;
  }
}

uint32_t TzbSecurityExtenderBase::sebCursorCreated(TObject* aCursor, const TzbCodeRights& aRights) {
  if (auto* cursor = dynamic_cast<TzbServerBaseCursor*>(aCursor)) TCursorRights::Apply(*cursor, !aRights.Write, !aRights.Read);
  return 0;
}

void TzbSecurityExtenderBase::sebChildCreated(TObject* aChild) {
  auto* child = dynamic_cast<TzbExtendableServerObject*>(aChild);
  if (!child || IsUncheckedCursor(child)) return;
  TMonitorAttach::Attach(*SecurityMonitor(), new TzbSecurityExtenderBase(SecurityMonitor(), child, sebLoggedInUser));
}

// ---------------------------------------------------------------------------
// TzbSecurityExtenderSession

TzbSecurityExtenderSession::TzbSecurityExtenderSession(TzbSecurityMonitor* aSecurityMonitor,
                                                       TzbAbstractSession* aSession)
    : TzbSecurityExtenderSession(aSecurityMonitor, aSession, TzbInternalLoginScope::Claim()) {}

TzbSecurityExtenderSession::TzbSecurityExtenderSession(TzbSecurityMonitor* aSecurityMonitor,
                                                       TzbAbstractSession* aSession, bool aInternal)
    : TzbSecurityExtenderBase(aSecurityMonitor, aSession,
                              aInternal ? aSecurityMonitor->InternalLogIn()
                                        : aSecurityMonitor->LogIn(aSession->UserName(), aSession->Password())),
      sesInternal(aInternal) {
  const bool authenticated = LoggedInUser() && LoggedInUser()->GetIsUser();
  aSession->SetAuthenticated(authenticated);
  // Told whatever the monitor's logging switch says; the name is cut so
  // that a client cannot fill the log with one. A logon a transport took
  // is warned of by that transport's throttle, with the address and once a
  // minute: not twice.
  if (!aInternal && !authenticated && !TzbLogonWarnedScope::Held()) {
    std::string user = aSession->UserName().substr(0, 128);
    for (char& c : user)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    aSecurityMonitor->lcOperatorLog(
        "A logon failed: user \"" + user + "\" is unknown or disabled, or the password is wrong", lpInfo);
  }
}

TzbSecurityExtenderSession::~TzbSecurityExtenderSession() {
  if (!sesAdmitted) return;
  std::lock_guard guard(sSessionLimitLock);
  const auto it = sAdmittedSessions.find(SecurityMonitor());
  if (it != sAdmittedSessions.end() && --it->second <= 0) sAdmittedSessions.erase(it);
}

uint32_t TzbSecurityExtenderSession::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  if (aAction != eaBuildPasswords) return TzbSecurityExtenderBase::Notify(aAction, aBefore, aArgs);
  const TzbActionArg* alias = Arg(aArgs, 0);
  const TzbActionArg* table = Arg(aArgs, 1);
  const TzbActionArg* list = Arg(aArgs, 2);
  if (!alias || !table || !list || !list->P) return 0;
  const TzbIntf<IzbLoggedInUserInternal> internal =
      LoggedInUser() ? LoggedInUser().Query<IzbLoggedInUserInternal>() : TzbIntf<IzbLoggedInUserInternal>();
  if (!internal) return 0;
  return internal->GetTablePasswords(alias->S, table->S, *static_cast<TzbUnicodeStrings*>(list->P));
}

uint32_t TzbSecurityExtenderSession::sebSessionCreated() {
  if (sesAdmitted) return 0;
  TzbSecurityMonitor* monitor = SecurityMonitor();
  const TzbIntf<IzbLoggedInUser31000>& login = LoggedInUser();
  TzbBaseServerEngine* engine = monitor->ServerEngine();
  bool limited = true;
  if (sesInternal || (login && login->GetIsAdmin() && monitor->AlwaysLoginAdmins())) {
    limited = false;
  } else if (!login) {
    auto* serverEngine = dynamic_cast<TzbServerEngine*>(engine);
    limited = serverEngine && !serverEngine->HasOption(seoIsSecure);
  }
  const int32_t maxSessions = monitor->MaxSessionCount();
  std::lock_guard guard(sSessionLimitLock);
  int32_t& admitted = sAdmittedSessions[monitor];
  if (limited && maxSessions > 0) {
    // The engine counts this session only once its extenders agreed: the
    // sessions admitted here meanwhile are in `admitted`.
    const int32_t held = std::max(engine ? engine->SessionCount() : 0, admitted);
    if (held >= maxSessions) {
      if (admitted == 0) sAdmittedSessions.erase(monitor);
      static_cast<TzbAbstractSession*>(ExtendableObject())->SetAuthenticated(false);
      return zbErr::TooManyClients;
    }
  }
  // Administrators' sessions count too, against the others' limit.
  ++admitted;
  sesAdmitted = true;
  return 0;
}

// ---------------------------------------------------------------------------
// TzbSecurityExtenderInterface

TzbSecurityExtenderInterface::TzbSecurityExtenderInterface(TzbSecurityExtenderBase* aExtender)
    : TzbAggregatableObject(nullptr), seiExtender(aExtender), seiLoggedInUser(aExtender->LoggedInUser()) {
  TzbExtendableServerObject* object = aExtender->ExtendableObject();
  void* info = nullptr;
  if (aExtender->SecurityMonitor()->zbcCreateInstance(object ? object->Session() : nullptr, zbComponentInfoClassID,
                                                      nullptr, IzbAbstractSecurityMonitorComponentInfo31000::IID,
                                                      &info) == S_OK)
    seiMonitor = TzbIntf<IzbAbstractSecurityMonitorComponentInfo31000>::Attach(
        static_cast<IzbAbstractSecurityMonitorComponentInfo31000*>(info));
}

HRESULT TzbSecurityExtenderInterface::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSecurityExtender31000, IzbSecurityExtenderInternal, IzbCodeRightsLookup>(this, aIID, aObj))
    return S_OK;
  return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
}

TzbCodeCreator TzbSecurityExtenderInterface::GetLoginCreator() {
  const TzbIntf<IzbLoggedInUser31000>& login = seiLoggedInUser;
  if (!login || !login->GetIsUser()) return {TzbCodeCreator::ccUnchecked, {}};
  // The internal login is the only user that is no login of the users table.
  auto* user = dynamic_cast<TzbLoggedInUser*>(login.Get());
  if (!user || user->UserID().empty()) return {TzbCodeCreator::ccEngine, {}};
  return TzbCodeCreator::OfUser(TGUID(user->UserID()));
}

TzbCodeRights TzbSecurityExtenderInterface::GetCreatorRights(const TzbCodeCreator& aCreator) {
  TzbSecurityExtenderBase* extender = seiExtender.load();
  TzbSecurityMonitor* monitor = extender ? extender->SecurityMonitor() : nullptr;
  if (!monitor) return TzbCodeRights::None();
  if (aCreator.Kind != TzbCodeCreator::ccUser) return zbCreatorRights(nullptr, aCreator);
  try {
    return monitor->smUserRights(aCreator.User);
  } catch (...) {
    return TzbCodeRights::None();
  }
}

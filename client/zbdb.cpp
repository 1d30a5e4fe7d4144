/*
 * Connects client components to server objects: a session opens through its engine, databases and
 * transaction contexts open through the session, and cursors tie data sets to a database. The
 * start hooks ask the server for the object, keep the pointer only on success, and the stop hooks
 * clear the pointer before freeing the object. Components linked to a parent are entered in its
 * lists, which carry timeout changes downward and let it drop references when a component leaves.
 * Where a method has an Ex twin, the twin returns the error code and the plain one raises it. Most
 * settings can change only while the component is inactive, so closing comes before relinking.
 */
#include "client/zbdb.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/zbQuery.h"
#include "client/zbStoredProc.h"
#include "client/zbTable.h"
#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"

namespace {

// The server database answers its extension interface for its own class.
constexpr TGUID kAbstractDatabase31000ClassID = TzbServerDatabase::ClassID;
// The high bit is set, which marks a failure in the HRESULT convention. CreateInstance returns
// this when the session holds no server session.
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);

// The number is the zero-based position in the caller's list, and the name is empty when the entry
// itself is null.
constexpr const char* kTableMustBeActive = "Table %d (%s) must be active";
constexpr const char* kNoDatabase = "DataSet cannot open its database";

constexpr const char* kAliasMissing = "AliasName or AliasPath must be specified";
constexpr const char* kImplicitAlias = "AliasName can't be changed for an implicit database";

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise be
// negative, compare below the space and be trimmed away. Control characters, including NUL, count
// as blank.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Narrows a half-open range from both ends. For "  ab " begin stops at 2 and end at 4, so two
// characters remain; for a string of blanks begin reaches end and the result is empty.
std::string Trimmed(const std::string& aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && IsBlankChar(aText[begin])) ++begin;
  while (end > begin && IsBlankChar(aText[end - 1])) --end;
  return aText.substr(begin, end - begin);
}

// A table name without its file extension.
std::string WithoutExtension(const std::string& aName) {
  // A dot counts only after the last slash of either kind. "dir.v1/orders" has its dot at 3 and
  // its slash at 6, so it stays whole, while "dir.v1/orders.dat" loses ".dat".
  const size_t dot = aName.rfind('.');
  const size_t slash = aName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aName;
  return aName.substr(0, dot);
}

// Drops the pointer wherever it occurs and does nothing when it is absent, so callers need not
// test first. The object itself is not deleted.
template <class T>
void Remove(std::vector<T*>& aList, T* aItem) {
  aList.erase(std::remove(aList.begin(), aList.end(), aItem), aList.end());
}

// Keeps insertion order and ignores a pointer that is already listed, so linking a component twice
// still leaves a single entry for Remove and for the loops over the list.
template <class T>
void AddOnce(std::vector<T*>& aList, T* aItem) {
  if (std::find(aList.begin(), aList.end(), aItem) == aList.end()) aList.push_back(aItem);
}

}  // namespace

// The default-session slot of one thread. A session keeps a reference to the
// slot of the thread that made it default; once that thread has ended the
// slot is dead and no session writes it any more.
struct TzbDefaultSessionSlot {
  // Needed although the slot belongs to one thread, because a session may be destroyed on another
  // thread and then clears the slot from there.
  std::mutex Lock;
  TzbBaseSession* Session = nullptr;  // guarded by Lock
  bool Alive = true;                  // guarded by Lock
};

namespace {

// Owns the slot through a shared_ptr, so a session that still refers to it after the thread has
// ended finds a valid mutex and an Alive flag of false instead of freed memory.
struct TThreadSlotHolder {
  std::shared_ptr<TzbDefaultSessionSlot> Slot = std::make_shared<TzbDefaultSessionSlot>();
  ~TThreadSlotHolder() {
    // The guard is local to the destructor body, so it unlocks before the Slot member is released.
    // The mutex is therefore never destroyed while locked, even when this was the last reference.
    std::lock_guard guard(Slot->Lock);
    Slot->Alive = false;
    Slot->Session = nullptr;
  }
};

// Constructed separately for each thread and destroyed when that thread ends, which is what marks
// its slot dead.
thread_local TThreadSlotHolder tDefaultSession;

TzbDefaultSessionSlot& ThisThreadSlot() { return *tDefaultSession.Slot; }

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseSession

TzbBaseSession::TzbBaseSession(TComponent* aOwner) : TzbDataAccessStateComponent(aOwner) {}

// Goes through bsDefaultRef instead of calling SetDefault(false), since Default() raises when it
// runs on a thread other than the one that made the session default. The guard ends with the if
// block, so the slot is not locked during the shutdown that follows.
TzbBaseSession::~TzbBaseSession() {
  if (bsDefaultRef) {
    std::lock_guard guard(bsDefaultRef->Lock);
    if (bsDefaultRef->Alive && bsDefaultRef->Session == this) bsDefaultRef->Session = nullptr;
  }
  SetActive(false);
  // Repeats harmlessly what scStopping may have done already: the pointer is null after the first
  // call.
  FreeAbstractSession();
  // Comes last because scStopping still calls Disconnected() on this object. The exchange empties
  // the member before the delete, so a later load cannot return the dying object.
  if (TzbSessionNotifications* notifications = bsSessionNotifications.exchange(nullptr)) delete notifications;
}

// Tries the interfaces that the session implements itself, then the notification interface, which
// lives in a separate aggregated object made on demand. For an unknown interface the output is set
// to null.
HRESULT TzbBaseSession::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionRequests, IzbSessionNotifier, IzbClassActivator, IzbRemoteTaskInfoCreator>(
          this, aIID, aObj))
    return S_OK;
  if (aIID == IzbSessionNotifications::IID) {
    // Called only for its side effect of creating the aggregate, so that the load below finds a
    // non-null pointer.
    SessionNotifications();
    // The aggregate's own answer: its QueryInterface would ask the session
    // again.
    return bsSessionNotifications.load()->InnerQueryInterface(aIID, aObj);
  }
  *aObj = nullptr;
  return E_NOINTERFACE;
}

// Forwards to the server session if that object also implements IzbSessionRequests. The reply goes
// straight into the caller's buffer, and the returned code is the server session's own.
uint32_t TzbBaseSession::ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                        uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen,
                                        void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) {
  // Zero stands for the session's own timeout, so a caller cannot ask for a literal zero unless
  // bsTimeout itself is zero.
  if (aTimeout == 0) aTimeout = GetEffectiveTimeout();
  // A dynamic_cast of a null pointer gives null, so this one test covers both a closed session and
  // a server session without the interface.
  auto* requests = dynamic_cast<IzbSessionRequests*>(bsAbstractSession);
  if (!requests) return zbErr::CannotConnect;
  return requests->ProcessRequest(aSource, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen,
                                  aReply, aReplyLen, aReplyType);
}

// Follows the same timeout and connection rules as ProcessRequest but passes no source object on.
uint32_t TzbBaseSession::ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                                     uint32_t aTimeout, const void* aRequestData,
                                                     uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                                     TzbNetMsgDataType aReplyType) {
  if (aTimeout == 0) aTimeout = GetEffectiveTimeout();
  auto* requests = dynamic_cast<IzbSessionRequests*>(bsAbstractSession);
  if (!requests) return zbErr::CannotConnect;
  return requests->ProcessRequestWithoutSender(aRemoteThreadPriority, aMsgID, aTimeout, aRequestData,
                                               aRequestDataLen, aReply, aReplyLen, aReplyType);
}

// Has no result to report, so without a usable server session the message is dropped silently.
// Callers that must know should use ProcessRequest, which answers CannotConnect.
void TzbBaseSession::ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                 uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) {
  if (aTimeout == 0) aTimeout = GetEffectiveTimeout();
  if (auto* requests = dynamic_cast<IzbSessionRequests*>(bsAbstractSession))
    requests->ProcessPost(aSource, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen);
}

HRESULT TzbBaseSession::CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                       void** aInterface) {
  // Cleared before the connection test, so the caller finds null rather than an old pointer when
  // the call ends with kDisconnected.
  if (aInterface) *aInterface = nullptr;
  if (!bsAbstractSession) return kDisconnected;
  return bsAbstractSession->CreateInstanceFor("<Registry>", aClassID, aOuter, aInterfaceID, aInterface);
}

// Returns null both when the session is closed and when the server session cannot create task
// infos, so the result must be tested.
TzbAbstractTaskInfo* TzbBaseSession::CreateRemoteTaskInfo(TzbBaseID aTaskID) {
  auto* creator = dynamic_cast<IzbRemoteTaskInfoCreator*>(bsAbstractSession);
  return creator ? creator->CreateRemoteTaskInfo(aTaskID) : nullptr;
}

// Passes the loss of the connection to the notification object only if somebody has asked for one;
// it does not create it.
void TzbBaseSession::SessionDisconnected() {
  if (TzbSessionNotifications* notifications = bsSessionNotifications.load()) notifications->Disconnected();
}

// Creates the notification object on first use without a lock. It may be requested before the
// session is open: RegisterNotifier then does nothing, and scStarting registers it later.
TzbIntf<IzbSessionNotifications> TzbBaseSession::SessionNotifications() {
  TzbSessionNotifications* notifications = bsSessionNotifications.load();
  if (!notifications) {
    // Aggregated: its interface counts on the session, which is not counted.
    auto* created = zbNew<TzbSessionNotifications>(static_cast<IzbSessionRequests*>(this));
    // Two threads can both get here with null. One exchange succeeds; the failing one writes the
    // winner's pointer into notifications, so the loser deletes its own object and still returns
    // the shared one. Only the winner registers.
    if (bsSessionNotifications.compare_exchange_strong(notifications, created)) {
      notifications = created;
      RegisterNotifier();
    } else {
      delete created;
    }
  }
  return TzbIntf<IzbSessionNotifications>(static_cast<IzbSessionNotifications*>(notifications));
}

// Can be called repeatedly and in either order with opening the session. bsNotifierID has meaning
// only while bsNotifierRegistered is true, and FreeAbstractSession resets the flag so that the
// next opening registers again.
void TzbBaseSession::RegisterNotifier() {
  if (!bsAbstractSession || bsNotifierRegistered) return;
  TzbIntf<IzbSessionNotifications> server = bsAbstractSession->SessionNotifications();
  if (!server) return;
  bsNotifierID = server->Add(this);
  bsNotifierRegistered = true;
}

// The answer depends on the calling thread, and is null when that thread has no default session.
TzbBaseSession* TzbBaseSession::DefaultSession() {
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  std::lock_guard guard(slot.Lock);
  return slot.Session;
}

// The fact is recorded twice, in the thread's slot and in bsDefaultRef, and the two must agree. If
// thread A made the session default and thread B asks, B's slot does not name it while
// bsDefaultRef is set, so the call raises instead of answering false.
bool TzbBaseSession::Default() {
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  // Read in an inner scope so that the lock is already released when the mismatch below raises.
  bool isDefault;
  {
    std::lock_guard guard(slot.Lock);
    isDefault = slot.Session == this;
  }
  const bool hasRef = bsDefaultRef != nullptr;
  if (isDefault != hasRef || (hasRef && bsDefaultRef.get() != &slot))
    RaiseErrorMsg(zbErr::IllegalReentry, "Default session has been used in another thread");
  return isDefault;
}

// Calling Default() first also rejects use from the wrong thread before anything is changed.
void TzbBaseSession::SetDefault(bool aValue) {
  if (Default() == aValue) return;
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  if (aValue) {
    // The previous default must give up its own bsDefaultRef, or its next Default() would find a
    // reference without a matching slot and raise. DefaultSession and the nested SetDefault lock
    // the slot themselves, and std::mutex is not recursive, so the lock must not be held here.
    TzbBaseSession* previous = DefaultSession();
    if (previous) previous->SetDefault(false);
    {
      std::lock_guard guard(slot.Lock);
      slot.Session = this;
    }
    // Shares ownership of the slot, which keeps it alive beyond the end of the thread for the
    // destructor to inspect.
    bsDefaultRef = tDefaultSession.Slot;
  } else {
    {
      std::lock_guard guard(slot.Lock);
      slot.Session = nullptr;
    }
    bsDefaultRef.reset();
  }
}

int32_t TzbBaseSession::ServerVersion() {
  scCheckStarted();
  return bsAbstractSession->ServerVersion();
}

// An equal value returns before the state check, so assigning the current name to an open session
// is allowed.
void TzbBaseSession::SetUserName(const std::string& aValue) {
  if (aValue == bsUserName) return;
  scCheckInactive();
  bsUserName = aValue;
}

void TzbBaseSession::SetPassword(const std::string& aValue) {
  if (aValue == bsPassword) return;
  scCheckInactive();
  bsPassword = aValue;
}

// Unlike the name and the password, this checks the state even when the value stays the same. The
// option is sent to the server only in scStarting, so it takes effect at the next opening.
void TzbBaseSession::SetClientLocaleAsDefault(bool aValue) {
  scCheckInactive();
  bsClientLocaleAsDefault = aValue;
}

// Allowed while the session is open: the new value is passed on to the server objects at once.
void TzbBaseSession::SetTimeout(int32_t aValue) {
  bsTimeout = aValue;
  TimeoutChanged();
}

// Negative values select kDefaultClientTimeout, while zero and above are taken literally: -1 gives
// the default, 0 gives 0 and 5000 gives 5000.
uint32_t TzbBaseSession::GetEffectiveTimeout() const {
  return bsTimeout < 0 ? kDefaultClientTimeout : static_cast<uint32_t>(bsTimeout);
}

// Does nothing while closed, because scStarting hands the effective timeout to the server when it
// opens.
void TzbBaseSession::TimeoutChanged() {
  if (!bsAbstractSession) return;
  bsAbstractSession->SetTimeout(GetEffectiveTimeout());
  // Both loops walk copies, so a component that links or unlinks during its call cannot invalidate
  // the iteration.
  for (TzbDatabase* database : std::vector<TzbDatabase*>(bsDatabases)) database->TimeoutChanged();
  for (TzbTransContext* context : std::vector<TzbTransContext*>(bsTransContexts)) context->TimeoutChanged();
}

void TzbBaseSession::CheckServerEngine() {
  if (GetServerEngine() == nullptr) zbcRaiseError(zbErr::SessionNotConnected);
}

// scStarting uses the engine pointer without testing it and relies on this check.
void TzbBaseSession::scInitializing() {
  TzbDataAccessStateComponent::scInitializing();
  CheckServerEngine();
}

// A handler takes precedence over the global prompt, and its result starts as false, so a handler
// that leaves it alone counts as a refusal. The global prompt is shown only on the main thread;
// elsewhere the login is refused. Both strings are passed by reference for the prompt to change.
bool TzbBaseSession::DoLogin(std::string& aUserName, std::string& aPassword) {
  if (bsOnLogin) {
    bool result = false;
    bsOnLogin(this, aUserName, aPassword, result);
    return result;
  }
  if (zbLoginPrompt != nullptr && zbIsMainThread()) return zbLoginPrompt(aUserName, aPassword);
  return false;
}

// Opens the server session, asking for new credentials while the server rejects them. A failure
// anywhere in the block leaves bsAbstractSession null again.
void TzbBaseSession::scStarting() {
  TzbDataAccessStateComponent::scStarting();
  assert(bsAbstractSession == nullptr);
  // These are local copies, with the global defaults standing in for empty settings. What the user
  // types at the prompt therefore does not alter bsUserName or bsPassword.
  std::string user = bsUserName.empty() ? zbDefaultUserName : bsUserName;
  std::string password = bsPassword.empty() ? zbDefaultPassword : bsPassword;
  try {
    TzbBaseServerEngine* engine = GetServerEngine();
    uint32_t result = engine->SessionOpen(bsAbstractSession, user, password, "direct", GetEffectiveTimeout());
    // The first attempt above is not counted: with bsPasswordRetries at 3 there are at most four
    // openings, and at 0 no prompt appears. Any other error ends the loop, and a refused prompt
    // leaves the rejection in result to be raised below.
    for (int32_t tries = 0; tries < bsPasswordRetries && result == zbErr::UnknownUserOrPassword; ++tries) {
      // The beep before each prompt has no sound here.
      if (!DoLogin(user, password)) break;
      result = engine->SessionOpen(bsAbstractSession, user, password, "direct", GetEffectiveTimeout());
    }
    zbcRaiseIfError(result);
    // Covers a notification object requested before the session was opened, and also a reopening,
    // since registration ends with the old server session.
    if (bsSessionNotifications.load()) RegisterNotifier();
    if (bsClientLocaleAsDefault)
      bsAbstractSession->OptionSet("SQL_DEFAULT_LOCALE", std::to_string(zbGetThreadLocale()));
  } catch (...) {
    // The server session may already exist when a later step raises. Freeing it here keeps the
    // assertion at the top true for the next attempt.
    FreeAbstractSession();
    throw;
  }
  // Holds the name that was actually accepted, which can differ from bsUserName after a prompt. It
  // is set only once everything else has succeeded.
  bsCurrentUserName = user;
}

// Tells the notification object first, and frees the server session last, so bsAbstractSession is
// still set during the base class's step.
void TzbBaseSession::scStopping() {
  if (TzbSessionNotifications* notifications = bsSessionNotifications.load()) notifications->Disconnected();
  bsCurrentUserName.clear();
  TzbDataAccessStateComponent::scStopping();
  FreeAbstractSession();
}

// Takes the pointer out of the member first, so a repeated or nested call finds null and the
// object is freed once.
void TzbBaseSession::FreeAbstractSession() noexcept {
  TzbAbstractSession* session = bsAbstractSession;
  bsAbstractSession = nullptr;
  if (session && bsNotifierRegistered) {
    // Cleared before the server is called, so an exception there cannot leave the flag set for a
    // session that is gone. The exception must not leave this function either, since noexcept
    // would then end the program.
    bsNotifierRegistered = false;
    try {
      if (TzbIntf<IzbSessionNotifications> server = session->SessionNotifications()) server->Remove(bsNotifierID);
    } catch (...) {
      // The server session goes now anyway.
    }
  }
  if (session) TzbAbstractServerObject::FreeObject(session);
}

// Sorts dependents by their run-time type; TimeoutChanged reaches databases and contexts through
// these lists. Other components are left to the base class.
void TzbBaseSession::zbcAddDependent(TzbComponent* aComponent) {
  TzbDataAccessStateComponent::zbcAddDependent(aComponent);
  if (auto* database = dynamic_cast<TzbDatabase*>(aComponent)) AddOnce(bsDatabases, database);
  if (auto* context = dynamic_cast<TzbTransContext*>(aComponent)) AddOnce(bsTransContexts, context);
}

// Besides the lists, clears the default pointers and the implicit database entry, so later lookups
// do not return the component that has left.
void TzbBaseSession::zbcRemoveDependent(TzbComponent* aComponent) {
  if (auto* database = dynamic_cast<TzbDatabase*>(aComponent)) {
    Remove(bsDatabases, database);
    if (bsDefaultDatabase == database) bsDefaultDatabase = nullptr;
    std::erase_if(bsTempDatabases, [&](const auto& aEntry) { return aEntry.second == database; });
  }
  if (auto* context = dynamic_cast<TzbTransContext*>(aComponent)) {
    Remove(bsTransContexts, context);
    if (bsDefaultTransContext == context) bsDefaultTransContext = nullptr;
  }
  TzbDataAccessStateComponent::zbcRemoveDependent(aComponent);
}

// Arguments are tested before the session state, so a bad name or an empty path gives its error
// code whether or not the session is open.
uint32_t TzbBaseSession::AddAliasEx(const std::string& aName, const std::string& aPath, bool aEnforce) {
  if (const uint32_t check = zbCheckValidAliasName(aName, false)) return check;
  if (aPath.empty()) return zbErr::InvalidParameter;
  scCheckStarted();
  return bsAbstractSession->AliasAdd(aName, aPath, aEnforce);
}

uint32_t TzbBaseSession::DeleteAliasEx(const std::string& aName) {
  if (const uint32_t check = zbCheckValidAliasName(aName, true)) return check;
  scCheckStarted();
  return bsAbstractSession->AliasDelete(aName);
}

// Either the new name or the new path may be empty, but not both; an empty one is passed to the
// server as it is.
uint32_t TzbBaseSession::ModifyAliasEx(const std::string& aName, const std::string& aNewName,
                                       const std::string& aNewPath, bool aEnforce) {
  if (const uint32_t check = zbCheckValidAliasName(aName, true)) return check;
  if (aNewName.empty() && aNewPath.empty()) return zbErr::InvalidParameter;
  scCheckStarted();
  return bsAbstractSession->AliasModify(aName, aNewName, aNewPath, aEnforce);
}

// With aEmptyList false, the names are added to what the list already holds, and a name already
// present is not added again. BeginUpdate is matched by EndUpdate on the normal and the exception
// path. On an error code the list may already have been cleared.
uint32_t TzbBaseSession::GetAliasNamesEx(TStringList* aList, bool aEmptyList) {
  if (aList == nullptr) return zbErr::InvalidParameter;
  scCheckStarted();
  aList->BeginUpdate();
  try {
    if (aEmptyList) aList->Clear();
    std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
    const uint32_t result = bsAbstractSession->AliasGetList(aliases);
    if (result == 0) {
      for (const auto& alias : aliases)
        if (aList->IndexOf(alias->adAlias) < 0) aList->Add(alias->adAlias);
    }
    aList->EndUpdate();
    return result;
  } catch (...) {
    aList->EndUpdate();
    throw;
  }
}

uint32_t TzbBaseSession::GetAliasPathEx(const std::string& aName, std::string& aPath) {
  // Cleared before the checks, so the output is empty when the name is rejected.
  aPath.clear();
  if (const uint32_t check = zbCheckValidAliasName(aName, true)) return check;
  scCheckStarted();
  return bsAbstractSession->AliasGetPath(aName, aPath);
}

void TzbBaseSession::AddAlias(const std::string& aName, const std::string& aPath, bool aEnforce) {
  zbcRaiseIfError(AddAliasEx(aName, aPath, aEnforce));
}

void TzbBaseSession::DeleteAlias(const std::string& aName) { zbcRaiseIfError(DeleteAliasEx(aName)); }

void TzbBaseSession::ModifyAlias(const std::string& aName, const std::string& aNewName,
                                 const std::string& aNewPath, bool aEnforce) {
  zbcRaiseIfError(ModifyAliasEx(aName, aNewName, aNewPath, aEnforce));
}

void TzbBaseSession::GetAliasNames(TStringList* aList) { zbcRaiseIfError(GetAliasNamesEx(aList, true)); }

std::string TzbBaseSession::GetAliasPath(const std::string& aName) {
  std::string path;
  zbcRaiseIfError(GetAliasPathEx(aName, path));
  return path;
}

// An error code and an empty path both mean no, so an invalid name gives false rather than
// raising. The started check inside GetAliasPathEx still applies.
bool TzbBaseSession::IsAlias(const std::string& aName) {
  std::string path;
  return GetAliasPathEx(aName, path) == 0 && !path.empty();
}

void TzbBaseSession::PasswordAdd(const std::string& aPassword) {
  scCheckStarted();
  zbcRaiseIfError(bsAbstractSession->PasswordAdd(aPassword));
}

void TzbBaseSession::PasswordRemove(const std::string& aPassword) {
  scCheckStarted();
  zbcRaiseIfError(bsAbstractSession->PasswordRemove(aPassword));
}

void TzbBaseSession::PasswordRemoveAll() {
  scCheckStarted();
  zbcRaiseIfError(bsAbstractSession->PasswordRemoveAll());
}

void TzbBaseSession::CloseInactiveTables() {
  scCheckStarted();
  zbcRaiseIfError(bsAbstractSession->CloseInactiveTables());
}

// Concerns only the databases the session made for aliases, newest first. They are closed, not
// freed, and stay listed, so OpenDatabase can later reopen the same object.
void TzbBaseSession::CloseInactiveLocalDatabases() {
  scCheckStarted();
  for (auto entry = bsTempDatabases.rbegin(); entry != bsTempDatabases.rend(); ++entry) {
    TzbDatabase* database = entry->second;
    if (database->Active() && !database->HasActiveDataSet()) database->Close();
  }
}

void TzbBaseSession::CloseInactiveFolders() {
  // Done before asking the server, because an implicit database left open would still be in use
  // there.
  CloseInactiveLocalDatabases();
  zbcRaiseIfError(bsAbstractSession->CloseInactiveFolders());
}

// The list is emptied even when there is no connection, so the caller never sees old entries. The
// server's result code is not reported.
void TzbBaseSession::GetRegisteredClassList(TzbClassListType aClassListType, TStringList* aList) {
  if (!aList) return;
  aList->BeginUpdate();
  aList->Clear();
  if (GetServerEngine() && bsAbstractSession) (void)bsAbstractSession->GetRegisteredClassList(aClassListType, *aList);
  aList->EndUpdate();
}

// Gives an empty interface when the server session cannot supply the security extender, so callers
// must test the result.
TzbIntf<IzbLoggedInUser31000> TzbBaseSession::LoggedInUser() {
  scCheckStarted();
  void* raw = nullptr;
  if (bsAbstractSession->CreateInstanceFor("<Extenders>", zbSecurityExtenderClassID, nullptr,
                                           IzbSecurityExtender31000::IID, &raw) != S_OK ||
      !raw)
    return {};
  // The new instance arrives with a reference already counted for the caller; Attach takes that
  // one over, and it is given up when extender goes out of scope.
  const auto extender = TzbIntf<IzbSecurityExtender31000>::Attach(static_cast<IzbSecurityExtender31000*>(raw));
  return extender->GetLoggedInUser();
}

// Asks the user object for the administrator interface, so the result also tells whether the
// logged-in user is an administrator.
TzbIntf<IzbLoggedInAdministrator31000> TzbBaseSession::LoggedInAdministrator() {
  const TzbIntf<IzbLoggedInUser31000> user = LoggedInUser();
  if (!user) return {};
  return user.Query<IzbLoggedInAdministrator31000>();
}

void TzbBaseSession::CancelProcessing() {
  if (bsAbstractSession) TzbAbstractSession::Failed(bsAbstractSession, false);
}

// Keeps one implicit database per alias and compares names without regard to ASCII case, so
// "Sales" and "SALES" share an object. Without aCreate an unknown alias gives null. A new database
// is constructed with the session as its owner.
TzbDatabase* TzbBaseSession::FindOrCreateDatabase(const std::string& aAliasName, bool aCreate) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  for (const auto& [name, database] : bsTempDatabases)
    if (zbSameTextAscii(name, aAliasName)) return database;
  if (!aCreate) return nullptr;
  auto* database = new TzbDatabase(this);
  bsTempDatabases.emplace_back(aAliasName, database);
  // The flag has to be off while both setters run: with it on, SetSession returns at once and
  // SetAlias raises. Turning it on afterwards fixes the session and the alias for the object's
  // lifetime.
  database->dbImplicit = false;
  database->SetSession(this);
  database->SetAliasName(aAliasName);
  database->dbImplicit = true;
  return database;
}

TzbDatabase* TzbBaseSession::FindDatabase(const std::string& aAliasName) {
  return FindOrCreateDatabase(aAliasName, false);
}

// Repeated calls with the same alias return the same object, which belongs to the session and must
// not be deleted by the caller.
TzbDatabase* TzbBaseSession::OpenDatabase(const std::string& aAliasName) {
  TzbDatabase* database = FindOrCreateDatabase(aAliasName, true);
  database->Open();
  return database;
}

void TzbBaseSession::GetTableNames(const std::string& aAliasName, TStringList* aList) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  TzbDatabase* database = FindOrCreateDatabase(aAliasName, true);
  // Remembered so that the call leaves the database as it found it: one already open stays open,
  // and one opened just for this is closed again, also after an exception.
  const bool wasActive = database->Active();
  database->Open();
  try {
    database->GetTableNames(aList);
  } catch (...) {
    database->SetActive(wasActive);
    throw;
  }
  database->SetActive(wasActive);
}

bool TzbBaseSession::TableExists(const std::string& aAliasName, const std::string& aTableName,
                                 const std::string& aPassword) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  // The last argument disallows system table names here. TzbDatabase::TableExists repeats the
  // check with the setting of the open database.
  zbcRaiseIfError(zbCheckValidTableName(aTableName, true, false));
  TzbDatabase* database = FindOrCreateDatabase(aAliasName, true);
  const bool wasActive = database->Active();
  database->Open();
  bool exists = false;
  try {
    exists = database->TableExists(aTableName, aPassword);
  } catch (...) {
    database->SetActive(wasActive);
    throw;
  }
  database->SetActive(wasActive);
  return exists;
}

// ---------------------------------------------------------------------------
// TzbSession

TzbSession::~TzbSession() {
  // Must come first, because SetServerEngine requires an inactive session when the engine changes.
  SetActive(false);
  SetServerEngine(nullptr);
}

// The old engine is unlinked before the new one is stored and linked. The link matters because
// zbcNotification depends on hearing when the engine is destroyed.
void TzbSession::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == sesServerEngine) return;
  scCheckInactive();
  if (sesServerEngine) zbcUnlinkComponent(sesServerEngine);
  sesServerEngine = aValue;
  if (sesServerEngine) zbcLinkComponent(sesServerEngine);
}

void TzbSession::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseSession::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender != nullptr && aSender == sesServerEngine) {
    // Closes while the engine is still known, then simply forgets it; going through
    // SetServerEngine would try to unlink a component that is already being destroyed.
    SetActive(false);
    sesServerEngine = nullptr;
  }
}

// The null test is needed because a session without an engine would otherwise report that it
// depends on a null component.
bool TzbSession::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == sesServerEngine) || TzbBaseSession::scDependsOn(aOther);
}

// ---------------------------------------------------------------------------
// TzbDatabase

TzbDatabase::TzbDatabase(TComponent* aOwner) : TzbSessionOwnedDataAccessStateComponent(aOwner) {
  // Also picks up that session's default transaction context, through the override below. In a
  // constructor the call resolves to this class's version or a base's, not to a further derived
  // one.
  AssignDefaultSession();
}

TzbDatabase::~TzbDatabase() {
  // Has to precede the next step, since changing the transaction context requires an inactive
  // database.
  SetActive(false);
  SetTransContext(nullptr);
  if (Session()) SetSession(nullptr);
}

// Serves both the name and the path, which exclude each other. With the path at "/data", setting
// the name "Sales" empties the path, so scStarting has only one way to open.
void TzbDatabase::SetAlias(std::string aValue, bool aIsName) {
  std::string& current = aIsName ? dbAliasName : dbAliasPath;
  if (zbSameTextAscii(aValue, current)) {
    // Only the case changes: a path is compared exactly, since folders may
    // differ only in case here.
    if (aIsName || aValue == current) {
      // Stored without the checks below, since it still means the same alias. This is allowed on
      // an open or an implicit database.
      current = std::move(aValue);
      return;
    }
  }
  if (dbImplicit) zbcRaiseErrorRes(kImplicitAlias);
  scCheckInactive();
  current = std::move(aValue);
  // Clearing one setting does not touch the other: an empty name leaves an existing path in force.
  if (!current.empty()) (aIsName ? dbAliasPath : dbAliasName).clear();
}

void TzbDatabase::SetAliasName(const std::string& aValue) { SetAlias(Trimmed(aValue), true); }

// Removes one trailing slash so that "/data/" and "/data" are stored alike. The length test keeps
// the root "/" from becoming empty.
void TzbDatabase::SetAliasPath(const std::string& aValue) {
  std::string path = Trimmed(aValue);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  SetAlias(std::move(path), false);
}

void TzbDatabase::SetReadOnly(bool aValue) {
  if (aValue == dbReadOnly) return;
  scCheckInactive();
  dbReadOnly = aValue;
}

void TzbDatabase::SetExclusive(bool aValue) {
  if (aValue == dbExclusive) return;
  scCheckInactive();
  dbExclusive = aValue;
}

// The default is stored in the session rather than here, so a session has at most one, and making
// another database default replaces it.
bool TzbDatabase::Default() const { return Session() && Session()->bsDefaultDatabase == this; }

// While the component is loading the value is only remembered, and Loaded applies it later.
// Setting false affects the session only if this database is the current default.
void TzbDatabase::SetDefault(bool aValue) {
  if (ComponentState() & csLoading) {
    dbLoadedDefault = aValue;
    return;
  }
  if (!Session() || aValue == Default()) return;
  Session()->bsDefaultDatabase = aValue ? this : nullptr;
}

// A database and its transaction context have to share a session, and here the context decides:
// the database moves to the context's session if they differ.
void TzbDatabase::SetTransContext(TzbTransContext* aValue) {
  if (aValue == dbTransContext) return;
  scCheckInactive();
  if (dbTransContext) zbcUnlinkComponent(dbTransContext);
  dbTransContext = aValue;
  if (dbTransContext) {
    zbcLinkComponent(dbTransContext);
    // Calls the base class setter directly, so it takes effect on an implicit database too, where
    // this class's SetSession does nothing.
    if (dbTransContext->Session() && dbTransContext->Session() != Session())
      TzbSessionOwnedDataAccessStateComponent::SetSession(dbTransContext->Session());
  }
}

// Here the session decides: a context that belongs to another session is replaced by the new
// session's default context, which may be null.
void TzbDatabase::SetSession(TzbBaseSession* aValue) {
  if (dbImplicit) return;
  TzbSessionOwnedDataAccessStateComponent::SetSession(aValue);
  if (Session() && (!dbTransContext || dbTransContext->Session() != Session()))
    SetTransContext(Session()->DefaultTransContext());
}

void TzbDatabase::AssignDefaultSession() {
  TzbSessionOwnedDataAccessStateComponent::AssignDefaultSession();
  // Fills in a context only where there is none, so one already chosen is kept.
  if (Session() && !dbTransContext) SetTransContext(Session()->DefaultTransContext());
}

// A closed database answers false instead of raising. Level 0 already counts as a transaction; the
// initial -1 means none, and NoTransactionInProgress is treated as an ordinary answer.
bool TzbDatabase::InTransaction() {
  if (!dbAbstractDatabase) return false;
  int32_t level = -1;
  const uint32_t result = dbAbstractDatabase->TransactionGetLevel(level);
  if (result == zbErr::NoTransactionInProgress) return false;
  zbcRaiseIfError(result);
  return level >= 0;
}

// An explicit path is returned as set, even while the database is closed. With only an alias name,
// the database must be started and the session looks the path up.
std::string TzbDatabase::Path() {
  if (!dbAliasPath.empty()) return dbAliasPath;
  scCheckStarted();
  return Session()->GetAliasPath(dbAliasName);
}

// Asks the open server database itself, unlike Path(), which works from the alias settings.
std::string TzbDatabase::GetPath() {
  scCheckStarted();
  std::string path;
  zbcRaiseIfError(dbAbstractDatabase->GetPath(path));
  return path;
}

// The dictionary is required and stays a plain pointer of the caller's. Whether system tables may
// be created follows the setting of the open database.
uint32_t TzbDatabase::CreateTableEx(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                                    TzbDataDictionary* aDictionary, TzbTableScope aTableScope) {
  if (aDictionary == nullptr) return zbErr::InvalidParameter;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  scCheckStarted();
  return dbAbstractDatabase->TableBuild(aOverWrite, aTableName, aPassword, aDictionary, aTableScope,
                                        dbAbstractDatabase->ExplicitAllowSystem());
}

void TzbDatabase::CreateTable(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary, TzbTableScope aTableScope) {
  zbcRaiseIfError(CreateTableEx(aOverWrite, aTableName, aPassword, aDictionary, aTableScope));
}

uint32_t TzbDatabase::PackTableEx(const std::string& aTableName, const std::string& aPassword,
                                  TzbAbstractTaskInfo*& aTaskInfo) {
  // Cleared before the checks, so a caller that gets an error code from them does not mistake an
  // old pointer for a running task.
  aTaskInfo = nullptr;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  scCheckStarted();
  return dbAbstractDatabase->TablePack(aTableName, aPassword, aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::PackTable(const std::string& aTableName, const std::string& aPassword) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(PackTableEx(aTableName, aPassword, task));
  return task;
}

uint32_t TzbDatabase::RecoverTableEx(const std::string& aTableName, const std::string& aPassword,
                                     TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // Goes through the root table name check, where packing only refuses an empty name.
  if (const uint32_t check = zbCheckValidRootTableName(aTableName, true, false)) return check;
  scCheckStarted();
  return dbAbstractDatabase->TableRecover(aTableName, aPassword, aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::RecoverTable(const std::string& aTableName, const std::string& aPassword) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(RecoverTableEx(aTableName, aPassword, task));
  return task;
}

// Selects the index by name and passes -1 as the number. The other overload passes the number with
// an empty name, so the server receives one selector at a time.
uint32_t TzbDatabase::ReIndexTableEx(const std::string& aTableName, const std::string& aPassword,
                                     const std::string& aIndexName, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  scCheckStarted();
  return dbAbstractDatabase->TableRebuildIndex(aTableName, aPassword, aIndexName, -1, aTaskInfo);
}

uint32_t TzbDatabase::ReIndexTableEx(const std::string& aTableName, const std::string& aPassword, int32_t aIndexNum,
                                     TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  scCheckStarted();
  return dbAbstractDatabase->TableRebuildIndex(aTableName, aPassword, {}, aIndexNum, aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::ReIndexTable(const std::string& aTableName, const std::string& aPassword,
                                               const std::string& aIndexName) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(ReIndexTableEx(aTableName, aPassword, aIndexName, task));
  return task;
}

TzbAbstractTaskInfo* TzbDatabase::ReIndexTable(const std::string& aTableName, const std::string& aPassword,
                                               int32_t aIndexNum) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(ReIndexTableEx(aTableName, aPassword, aIndexNum, task));
  return task;
}

// The dictionary is required, while aMapperDesc is passed on without a check.
uint32_t TzbDatabase::RestructureTableEx(const std::string& aTableName, const std::string& aPassword,
                                         TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                                         TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  if (aDictionary == nullptr) return zbErr::InvalidParameter;
  scCheckStarted();
  return dbAbstractDatabase->TableRestructure(aTableName, aPassword, aDictionary, aMapperDesc,
                                              dbAbstractDatabase->ExplicitAllowSystem(), aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::RestructureTable(const std::string& aTableName, const std::string& aPassword,
                                                   TzbDataDictionary* aDictionary,
                                                   TzbBaseTableMapperDescriptor* aMapperDesc) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(RestructureTableEx(aTableName, aPassword, aDictionary, aMapperDesc, task));
  return task;
}

uint32_t TzbDatabase::VerifyChecksumTableEx(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                                            bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t check = zbCheckValidRootTableName(aTableName, true, false)) return check;
  scCheckStarted();
  return dbAbstractDatabase->TableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::VerifyChecksumTable(const std::string& aTableName, const std::string& aPassword,
                                                      bool aRaw, bool aForceRecheck) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(VerifyChecksumTableEx(aTableName, aPassword, aRaw, aForceRecheck, task));
  return task;
}

uint32_t TzbDatabase::ChangePasswordEx(const std::string& aTableName, const std::string& aOldPassword,
                                       const std::string& aNewPassword) {
  if (aTableName.empty()) return zbErr::InvalidTableName;
  scCheckStarted();
  return dbAbstractDatabase->TableChangePassword(aTableName, aOldPassword, aNewPassword);
}

void TzbDatabase::ChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                                 const std::string& aNewPassword) {
  zbcRaiseIfError(ChangePasswordEx(aTableName, aOldPassword, aNewPassword));
}

uint32_t TzbDatabase::GetDataDictionaryEx(const std::string& aTableName, const std::string& aPassword,
                                          TzbDataDictionary* aDictionary) {
  if (aTableName.empty()) return zbErr::InvalidTableName;
  if (aDictionary == nullptr) return zbErr::InvalidParameter;
  scCheckStarted();
  // The server is asked for the bare name, so "orders.dat" and "orders" give the same dictionary.
  return dbAbstractDatabase->TableGetDictionary(WithoutExtension(aTableName), aPassword, aDictionary);
}

void TzbDatabase::GetDataDictionary(const std::string& aTableName, const std::string& aPassword,
                                    TzbDataDictionary* aDictionary) {
  zbcRaiseIfError(GetDataDictionaryEx(aTableName, aPassword, aDictionary));
}

uint32_t TzbDatabase::GetAutoIncValue(const std::string& aTableName, const std::string& aPassword) {
  scCheckStarted();
  uint32_t value = 0;
  zbcRaiseIfError(dbAbstractDatabase->TableAutoIncGet(aTableName, aPassword, value));
  return value;
}

uint32_t TzbDatabase::GetFreeDiskSpaceEx(int64_t& aFreeSpace) {
  // Zeroed first so the output is defined even when the database turns out not to be started.
  aFreeSpace = 0;
  scCheckStarted();
  return dbAbstractDatabase->GetFreespace(aFreeSpace);
}

int64_t TzbDatabase::GetFreeDiskSpace() {
  int64_t space = 0;
  zbcRaiseIfError(GetFreeDiskSpaceEx(space));
  return space;
}

void TzbDatabase::GetChangedTables(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  scCheckStarted();
  aList->BeginUpdate();
  aList->Clear();
  const uint32_t result = dbAbstractDatabase->GetChangedTables(*aList);
  aList->EndUpdate();
  // Raised only after EndUpdate, so an error code does not leave the list stuck in its update
  // state.
  zbcRaiseIfError(result);
}

// Fetched on first use and kept until scStopping resets it, so the started check runs only when
// nothing is cached. A failed attempt caches nothing: the result is empty and the next call tries
// again.
TzbIntf<IzbAbstractDatabase31000> TzbDatabase::AbstractDatabase31000() {
  if (!dbAbstractDatabase31000) {
    scCheckStarted();
    void* raw = nullptr;
    if (dbAbstractDatabase->CreateInstanceFor("<Self>", kAbstractDatabase31000ClassID, nullptr,
                                              IzbAbstractDatabase31000::IID, &raw) == S_OK &&
        raw)
      dbAbstractDatabase31000 =
          TzbIntf<IzbAbstractDatabase31000>::Attach(static_cast<IzbAbstractDatabase31000*>(raw));
  }
  return dbAbstractDatabase31000;
}

void TzbDatabase::GetTablesNeedingPack(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  const TzbIntf<IzbAbstractDatabase31000> database = AbstractDatabase31000();
  if (!database) zbcRaiseError(zbErr::NotSupported);
  zbStringsFromArray(database->GetTablesNeedingPack(), *aList);
}

// Treats an empty name and a missing table as already done, so deleting twice does not fail.
// EmptyTable and RenameTable raise for an empty name instead.
void TzbDatabase::DeleteTable(const std::string& aTableName, const std::string& aPassword) {
  if (aTableName.empty()) return;
  scCheckStarted();
  const uint32_t result = dbAbstractDatabase->TableDelete(aTableName, aPassword);
  if (result != zbErr::TableDoesNotExist) zbcRaiseIfError(result);
}

void TzbDatabase::EmptyTable(const std::string& aTableName, const std::string& aPassword) {
  if (aTableName.empty()) zbcRaiseError(zbErr::InvalidTableName);
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TableEmpty(aTableName, aPassword));
}

void TzbDatabase::RenameTable(const std::string& aOldName, const std::string& aNewName,
                              const std::string& aPassword) {
  if (aOldName.empty() || aNewName.empty()) zbcRaiseError(zbErr::InvalidTableName);
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TableRename(aOldName, aNewName, aPassword));
}

// Source and target must belong to the same session and must differ. They count as the same folder
// when both the alias name and the alias path match.
uint32_t TzbDatabase::BackupTableEx(const std::string& aTableName, const std::string& aPassword,
                                    TzbDatabase* aTarget, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return zbErr::InvalidTableName;
  if (aTarget == nullptr) return zbErr::InvalidParameter;
  if (aTarget->Session() != Session()) return zbErr::NotSameSession;
  if (aTarget->dbAliasName == dbAliasName && aTarget->dbAliasPath == dbAliasPath) return zbErr::DatabasesOnSameFolder;
  scCheckStarted();
  // The target's server object is passed along with the call, so that database must be started as
  // well as this one.
  aTarget->scCheckStarted();
  return dbAbstractDatabase->TableBackup(aTableName, aPassword, aTarget->dbAbstractDatabase, aTaskInfo);
}

TzbAbstractTaskInfo* TzbDatabase::BackupTable(const std::string& aTableName, const std::string& aPassword,
                                              TzbDatabase* aTarget) {
  TzbAbstractTaskInfo* task = nullptr;
  zbcRaiseIfError(BackupTableEx(aTableName, aPassword, aTarget, task));
  return task;
}

bool TzbDatabase::TableExists(const std::string& aTableName, const std::string& aPassword) {
  if (aTableName.empty()) return false;
  scCheckStarted();
  // Read once and used for both the name check and the lookup, so the two cannot disagree about
  // system tables.
  const bool allowSystem = dbAbstractDatabase->ExplicitAllowSystem();
  zbcRaiseIfError(zbCheckValidTableName(aTableName, true, allowSystem));
  bool exists = false;
  zbcRaiseIfError(dbAbstractDatabase->TableExists(aTableName, aPassword, exists, allowSystem));
  return exists;
}

void TzbDatabase::GetTableNames(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  scCheckStarted();
  aList->BeginUpdate();
  aList->Clear();
  const uint32_t result = dbAbstractDatabase->TableGetList(*aList);
  aList->EndUpdate();
  zbcRaiseIfError(result);
}

// Tries the cheap answers first. An alias is looked up through the session; a bare path can only
// be proven by opening it, and any exception there means no. The database was inactive at this
// point, so closing it restores its state.
bool TzbDatabase::Exists() {
  if (Active()) return true;
  if (!Session()) return false;
  if (!dbAliasName.empty()) return Session()->IsAlias(dbAliasName);
  if (dbAliasPath.empty()) return false;
  try {
    Open();
    Close();
    return true;
  } catch (...) {
    return false;
  }
}

void TzbDatabase::StartTransaction(bool aSnapShot) {
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TransactionStart(dbFailSafe, aSnapShot));
}

uint32_t TzbDatabase::StartTransactionWithEx(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot) {
  scCheckStarted();
  // Built before the server is called, so a closed table raises while no transaction has been
  // started yet.
  const std::vector<TzbAbstractCursor*> cursors = zbCursorsOfOpenTables(*this, aTables);
  return dbAbstractDatabase->TransactionStartWith(dbFailSafe, aSnapShot, cursors);
}

void TzbDatabase::StartTransactionWith(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot) {
  zbcRaiseIfError(StartTransactionWithEx(aTables, aSnapShot));
}

// Returns false only when a transaction is already running; a failure to start one still raises.
bool TzbDatabase::TryStartTransaction(bool aSnapShot) {
  if (InTransaction()) return false;
  StartTransaction(aSnapShot);
  return true;
}

void TzbDatabase::Commit() {
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TransactionCommit());
}

void TzbDatabase::Rollback() {
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TransactionRollback());
}

void TzbDatabase::TransactionCorrupted() {
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TransactionCorrupted());
}

// Every cursor goes into dbDataSets, and tables and statements also into their own list. The kind
// Other is found only in the general list.
void TzbDatabase::zbcAddDependent(TzbComponent* aComponent) {
  TzbSessionOwnedDataAccessStateComponent::zbcAddDependent(aComponent);
  auto* cursor = dynamic_cast<TzbCursor*>(aComponent);
  if (!cursor) return;
  AddOnce(dbDataSets, cursor);
  switch (cursor->DataSet()->CursorDataSetKind()) {
    case TzbCursorDataSetKind::Table: AddOnce(dbTables, cursor); break;
    case TzbCursorDataSetKind::Statement: AddOnce(dbQueries, cursor); break;
    case TzbCursorDataSetKind::Other: break;
  }
}

void TzbDatabase::zbcRemoveDependent(TzbComponent* aComponent) {
  // Removes from all three lists without asking the data set for its kind, since Remove ignores a
  // pointer that is not there.
  if (auto* cursor = dynamic_cast<TzbCursor*>(aComponent)) {
    Remove(dbDataSets, cursor);
    Remove(dbTables, cursor);
    Remove(dbQueries, cursor);
  }
  TzbSessionOwnedDataAccessStateComponent::zbcRemoveDependent(aComponent);
}

// A negative index becomes a very large size_t, so at() throws std::out_of_range for it just as
// for one past the end.
IzbCursorDataSet* TzbDatabase::DataSets(int32_t aIndex) const {
  return dbDataSets.at(static_cast<size_t>(aIndex))->DataSet();
}

IzbCursorDataSet* TzbDatabase::Tables(int32_t aIndex) const {
  return dbTables.at(static_cast<size_t>(aIndex))->DataSet();
}

IzbCursorDataSet* TzbDatabase::Queries(int32_t aIndex) const {
  return dbQueries.at(static_cast<size_t>(aIndex))->DataSet();
}

bool TzbDatabase::HasActiveDataSet() const {
  return std::any_of(dbDataSets.begin(), dbDataSets.end(), [](TzbCursor* aCursor) { return aCursor->Active(); });
}

// SetDefault only stores its value while csLoading is set, so the base class runs first to end the
// loading state.
void TzbDatabase::Loaded() {
  TzbSessionOwnedDataAccessStateComponent::Loaded();
  SetDefault(dbLoadedDefault);
}

void TzbDatabase::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  // Read before the base class handles the message, which may clear the session; the comparison
  // below needs the old value.
  TzbBaseSession* session = Session();
  TzbSessionOwnedDataAccessStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoSessionReleasedToPool && aSender != nullptr && aSender == session) SetActive(false);
  if (aOp != zbnoDestroying || aSender == nullptr) return;
  if (aSender == dbTransContext) {
    // Closes while the context is still known, since the server database was opened with it, and
    // then drops the pointer without unlinking a component that is being destroyed.
    SetActive(false);
    dbTransContext = nullptr;
  }
  // The session owns its implicit databases and frees them itself.
  (void)session;
}

bool TzbDatabase::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == dbTransContext) ||
         TzbSessionOwnedDataAccessStateComponent::scDependsOn(aOther);
}

// Ensures that scStarting has a session and at least one of name and path to open with.
void TzbDatabase::scInitializing() {
  TzbSessionOwnedDataAccessStateComponent::scInitializing();
  CheckHasSession();
  if (dbAliasName.empty() && dbAliasPath.empty()) zbcRaiseErrorRes(kAliasMissing);
}

void TzbDatabase::scStarting() {
  TzbSessionOwnedDataAccessStateComponent::scStarting();
  TzbAbstractTransContext* context = dbTransContext ? dbTransContext->AbstractTransContext() : nullptr;
  // The name wins over the path. Without a transaction context the server receives a null context.
  const bool byName = !dbAliasName.empty();
  TzbAbstractDatabase* database = nullptr;
  const uint32_t result = Session()->AbstractSession()->DatabaseOpen(
      database, byName ? "Name" : "Path", byName ? dbAliasName : dbAliasPath, context,
      dbReadOnly ? omReadOnly : omReadWrite, dbExclusive ? smExclusive : smShared, GetEffectiveTimeout());
  // A failed opening may still have delivered an object, which is freed here. dbAbstractDatabase
  // is set only on success, so a non-null value means an open server database.
  if (result != 0) {
    if (database) TzbAbstractServerObject::FreeObject(database);
    zbcRaiseError(result);
  }
  dbAbstractDatabase = database;
}

void TzbDatabase::scStopping() {
  TzbSessionOwnedDataAccessStateComponent::scStopping();
  // Statements are unprepared while the server database still exists. The loop runs over a copy,
  // so changes to dbQueries during the calls do no harm.
  for (TzbCursor* query : std::vector<TzbCursor*>(dbQueries)) query->DataSet()->UnprepareStatement();
  // This interface comes from the server database, so it is let go before that object is freed.
  dbAbstractDatabase31000.Reset();
  TzbAbstractDatabase* database = dbAbstractDatabase;
  dbAbstractDatabase = nullptr;
  if (database) TzbAbstractServerObject::FreeObject(database);
}

// Reached from the session when its timeout changes. The server database gets the value first,
// then the data sets bring their own up to date.
void TzbDatabase::TimeoutChanged() {
  if (!dbAbstractDatabase) return;
  dbAbstractDatabase->SetTimeout(GetEffectiveTimeout());
  for (TzbCursor* cursor : std::vector<TzbCursor*>(dbDataSets)) cursor->UpdateDataSetTimeout();
}

// ---------------------------------------------------------------------------
// TzbTransContext

TzbTransContext::TzbTransContext(TComponent* aOwner) : TzbSessionOwnedDataAccessStateComponent(aOwner) {
  AssignDefaultSession();
}

TzbTransContext::~TzbTransContext() {
  SetActive(false);
  if (Session()) {
    // Reaches the session's default pointer through Session(), so it has to run before the session
    // is detached; afterwards it would do nothing.
    SetDefault(false);
    SetSession(nullptr);
  }
}

bool TzbTransContext::Default() const { return Session() && Session()->bsDefaultTransContext == this; }

// Follows the same rules as for a database: remembered while loading, ignored without a session,
// and stored in the session.
void TzbTransContext::SetDefault(bool aValue) {
  if (ComponentState() & csLoading) {
    tcLoadedDefault = aValue;
    return;
  }
  if (!Session() || aValue == Default()) return;
  Session()->bsDefaultTransContext = aValue ? this : nullptr;
}

// Requires a started context, where TzbDatabase::InTransaction answers false for a closed one.
// TryStartTransaction therefore needs a started context too.
bool TzbTransContext::InTransaction() {
  scCheckStarted();
  int32_t level = -1;
  const uint32_t result = tcAbstractTransContext->TransactionGetLevel(level);
  if (result == zbErr::NoTransactionInProgress) return false;
  zbcRaiseIfError(result);
  return level >= 0;
}

void TzbTransContext::StartTransaction(bool aSnapShot) {
  scCheckStarted();
  zbcRaiseIfError(tcAbstractTransContext->TransactionStart(tcFailSafe, aSnapShot));
}

uint32_t TzbTransContext::StartTransactionWithEx(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot) {
  scCheckStarted();
  const std::vector<TzbAbstractCursor*> cursors = zbCursorsOfOpenTables(*this, aTables);
  return tcAbstractTransContext->TransactionStartWith(tcFailSafe, aSnapShot, cursors);
}

void TzbTransContext::StartTransactionWith(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot) {
  zbcRaiseIfError(StartTransactionWithEx(aTables, aSnapShot));
}

void TzbTransContext::Loaded() {
  TzbSessionOwnedDataAccessStateComponent::Loaded();
  SetDefault(tcLoadedDefault);
}

bool TzbTransContext::TryStartTransaction(bool aSnapShot) {
  if (InTransaction()) return false;
  StartTransaction(aSnapShot);
  return true;
}

void TzbTransContext::Commit() {
  scCheckStarted();
  zbcRaiseIfError(tcAbstractTransContext->TransactionCommit());
}

void TzbTransContext::Rollback() {
  scCheckStarted();
  zbcRaiseIfError(tcAbstractTransContext->TransactionRollback());
}

void TzbTransContext::TransactionCorrupted() {
  scCheckStarted();
  zbcRaiseIfError(tcAbstractTransContext->TransactionCorrupted());
}

// Keeps the list of databases that work within this context, entered when they link to it in
// SetTransContext.
void TzbTransContext::zbcAddDependent(TzbComponent* aComponent) {
  TzbSessionOwnedDataAccessStateComponent::zbcAddDependent(aComponent);
  if (auto* database = dynamic_cast<TzbDatabase*>(aComponent)) AddOnce(tcDatabases, database);
}

void TzbTransContext::zbcRemoveDependent(TzbComponent* aComponent) {
  if (auto* database = dynamic_cast<TzbDatabase*>(aComponent)) Remove(tcDatabases, database);
  TzbSessionOwnedDataAccessStateComponent::zbcRemoveDependent(aComponent);
}

void TzbTransContext::scInitializing() {
  TzbSessionOwnedDataAccessStateComponent::scInitializing();
  CheckHasSession();
}

void TzbTransContext::scStarting() {
  TzbSessionOwnedDataAccessStateComponent::scStarting();
  TzbAbstractTransContext* context = nullptr;
  const uint32_t result = Session()->AbstractSession()->TransContextCreate(context, GetEffectiveTimeout());
  // As with a database, an object delivered along with an error is freed, and the member is set
  // only on success.
  if (result != 0) {
    if (context) TzbAbstractServerObject::FreeObject(context);
    zbcRaiseError(result);
  }
  tcAbstractTransContext = context;
}

void TzbTransContext::scStopping() {
  TzbSessionOwnedDataAccessStateComponent::scStopping();
  TzbAbstractTransContext* context = tcAbstractTransContext;
  tcAbstractTransContext = nullptr;
  if (context) TzbAbstractServerObject::FreeObject(context);
}

void TzbTransContext::TimeoutChanged() {
  if (tcAbstractTransContext) tcAbstractTransContext->SetTimeout(GetEffectiveTimeout());
}

// ---------------------------------------------------------------------------
// TzbCursor

std::vector<TzbAbstractCursor*> zbCursorsOfOpenTables(const TzbComponent& aRaiser,
                                                       const std::vector<IzbCursorDataSet*>& aTables) {
  // The result has the order and length of aTables and contains no null. If the third table of a
  // list is closed, nothing is returned and the message names table 2.
  std::vector<TzbAbstractCursor*> cursors;
  cursors.reserve(aTables.size());
  for (size_t i = 0; i < aTables.size(); ++i) {
    IzbCursorDataSet* table = aTables[i];
    // A null entry, a closed table and a table without a server cursor are all treated alike.
    TzbAbstractCursor* cursor = table && table->CursorIsOpen() ? table->CursorServerCursor() : nullptr;
    if (!cursor)
      aRaiser.zbcRaiseErrorRes(kTableMustBeActive,
                               {static_cast<int32_t>(i), table ? table->CursorTableName() : std::string()});
    cursors.push_back(cursor);
  }
  return cursors;
}

// Has no component owner and only borrows the data set, which must not be null since the other
// methods use it untested.
TzbCursor::TzbCursor(IzbCursorDataSet* aDataSet) : TzbDataAccessStateComponent(nullptr), crDataSet(aDataSet) {}

// Both steps can call back into the data set, through CursorStopping and CursorRequireInactive, so
// it must still be able to answer while its cursor is being destroyed.
TzbCursor::~TzbCursor() {
  SetActive(false);
  SetDatabase(nullptr);
}

void TzbCursor::SetDatabase(TzbDatabase* aValue) {
  if (aValue == crDatabase) return;
  scCheckInactive();
  if (crDatabase) zbcUnlinkComponent(crDatabase);
  crDatabase = aValue;
  if (crDatabase) zbcLinkComponent(crDatabase);
}

// The error is raised in the name of the data set's component, which is what the user works with,
// rather than the cursor's.
void TzbCursor::CheckHasDatabase() const {
  if (!crDatabase) throw EzbDatabaseError::zbcCreate(crDataSet->CursorDataSetComponent(), std::string(kNoDatabase));
}

// Gives the data set the first say, so its own requirement is enforced before the cursor's state
// is checked. SetDatabase goes through here.
void TzbCursor::scCheckInactive() {
  crDataSet->CursorRequireInactive();
  TzbDataAccessStateComponent::scCheckInactive();
}

void TzbCursor::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbDataAccessStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender != nullptr && aSender == crDatabase) {
    SetActive(false);
    crDatabase = nullptr;
  }
}

bool TzbCursor::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == crDatabase) || TzbDataAccessStateComponent::scDependsOn(aOther);
}

void TzbCursor::scInitializing() {
  // Lets the data set find its database from an alias before the check, which would otherwise fail
  // for a data set that names only an alias. The base class's step follows once a database is
  // certain.
  crDataSet->ResolveAliasDatabase();
  CheckHasDatabase();
  TzbDataAccessStateComponent::scInitializing();
}

void TzbCursor::scStopping() {
  TzbDataAccessStateComponent::scStopping();
  // Told after the base class's step, at the end of the cursor's own stopping sequence.
  crDataSet->CursorStopping();
}

// ---------------------------------------------------------------------------
// The session's routine lists, through its implicit databases

namespace {

// Runs aCall on the implicit database of aAliasName, active for the call.
template <typename F>
void OnImplicitDatabase(TzbDatabase* aDatabase, F&& aCall) {
  // The earlier state is restored on both paths, so a database that was already open is not closed
  // by a mere listing.
  const bool wasActive = aDatabase->Active();
  aDatabase->Open();
  try {
    aCall(*aDatabase);
  } catch (...) {
    aDatabase->SetActive(wasActive);
    throw;
  }
  aDatabase->SetActive(wasActive);
}

}  // namespace

void TzbBaseSession::GetStoredProcNames(const std::string& aAliasName, TStringList* aList) {
  // Arguments are checked before FindOrCreateDatabase, so a bad call does not leave a new implicit
  // database behind.
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  OnImplicitDatabase(FindOrCreateDatabase(aAliasName, true), [&](TzbDatabase& aDb) { aDb.GetStoredProcNames(aList); });
}

void TzbBaseSession::GetStoredFuncNames(const std::string& aAliasName, TStringList* aList) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  OnImplicitDatabase(FindOrCreateDatabase(aAliasName, true), [&](TzbDatabase& aDb) { aDb.GetStoredFuncNames(aList); });
}

void TzbBaseSession::GetStoredProcParams(const std::string& aAliasName, const std::string& aName,
                                         TzbSqlParamList& aParams) {
  // Emptied before the checks, so a rejected name leaves no parameters from an earlier routine.
  aParams.clear();
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  zbcRaiseIfError(zbCheckValidStoredProcName(aName, true));
  OnImplicitDatabase(FindOrCreateDatabase(aAliasName, true),
                     [&](TzbDatabase& aDb) { aDb.GetStoredProcParams(aName, aParams); });
}

void TzbBaseSession::GetStoredFuncParams(const std::string& aAliasName, const std::string& aName,
                                         TzbSqlParamList& aParams) {
  aParams.clear();
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  zbcRaiseIfError(zbCheckValidStoredProcName(aName, true));
  OnImplicitDatabase(FindOrCreateDatabase(aAliasName, true),
                     [&](TzbDatabase& aDb) { aDb.GetStoredFuncParams(aName, aParams); });
}

// ---------------------------------------------------------------------------
// The database's routine lists and one-call SQL

namespace {

// The catalogue is read in large blocks.
constexpr int32_t kCatalogueBlockReadSize = 524288;

// A parameter of unknown type is treated as input, so a statement whose parameter kinds were never
// set can still be bound.
bool TakesValue(const TParam* aParam) noexcept {
  return aParam->ParamType == ptUnknown || aParam->ParamType == ptInput || aParam->ParamType == ptInputOutput;
}

// An input-output parameter satisfies both tests: it uses up one of the caller's values and also
// appears among the outputs.
bool GivesValue(const TParam* aParam) noexcept {
  return aParam->ParamType == ptOutput || aParam->ParamType == ptInputOutput || aParam->ParamType == ptResult;
}

// Assigns aValues in order to the parameters that take a value. Checked
// before anything is assigned: a value without a parameter fails.
void BindValues(TzbStatementDataSet& aDataSet, const std::vector<Variant>& aValues) {
  TParams& params = aDataSet.Params();
  // Holds only the parameters that take a value. With input, output, input and the values 7 and 8,
  // the first gets 7 and the third gets 8.
  std::vector<TParam*> targets;
  for (int i = 0; i < params.Count(); ++i)
    if (TakesValue(params.Items(i))) targets.push_back(params.Items(i));
  // Too many values are refused, but too few are allowed, and the remaining parameters stay as
  // they are. In the example above a third value raises with the number 2.
  if (aValues.size() > targets.size())
    throw EzbDatabaseError::zbcCreate(&aDataSet, zbErr::InvalidParameter, "List index out of bounds (%d)",
                                      {static_cast<int64_t>(targets.size())});
  for (size_t i = 0; i < aValues.size(); ++i) {
    TParam* param = targets[i];
    const Variant& value = aValues[i];
    // Wide strings and 64-bit integers get their field type set before the value; other plain
    // types go to SetValue without a type being set here.
    switch (value.VarType()) {
      case varEmpty:
      case varNull: param->Clear(); break;
      case varOleStr:
        param->DataType = ftWideString;
        param->SetValue(value);
        break;
      case varInt64:
      case varUInt64:
        param->DataType = ftLargeint;
        param->SetValue(value);
        break;
      case varDispatch:
      case varUnknown: {
        // Object and interface values cannot be bound. The index for an unnamed parameter counts
        // from zero over all parameters, including those that take no value.
        int index = 0;
        while (index < params.Count() && params.Items(index) != param) ++index;
        const std::string name = param->Name.empty() ? Format("<UnnamedParam:%d>", {index}) : param->Name;
        throw EzbDatabaseError::zbcCreate(&aDataSet, "Invalid value for param '%s'", {name});
      }
      default: param->SetValue(value); break;
    }
  }
}

// Returns the outputs in parameter order, without names; the vector is empty when nothing gives a
// value. The cast is needed only because Params() is not const, and nothing is changed through it.
std::vector<Variant> CollectOutputs(const TzbStatementDataSet& aDataSet) {
  std::vector<Variant> values;
  const TParams& params = const_cast<TzbStatementDataSet&>(aDataSet).Params();
  for (int i = 0; i < params.Count(); ++i)
    if (GivesValue(params.Items(i))) values.push_back(params.Items(i)->Value());
  return values;
}

}  // namespace

// Reads the names from a catalogue table with an ordinary query. The query lives inside the try
// block, so it is gone before EndUpdate, and an error while reading still ends the update.
void TzbDatabase::GetStoredProcNames(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  scCheckStarted();
  aList->BeginUpdate();
  try {
    aList->Clear();
    std::unique_ptr<TzbQuery> query = OpenQuery("SELECT * from #PROCEDURES", {}, kCatalogueBlockReadSize, false);
    for (; !query->Eof(); query->Next()) aList->Add(query->FieldByName("PROCEDURE_NAME")->AsString());
  } catch (...) {
    aList->EndUpdate();
    throw;
  }
  aList->EndUpdate();
}

void TzbDatabase::GetStoredFuncNames(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(zbErr::InvalidParameter);
  scCheckStarted();
  aList->BeginUpdate();
  try {
    aList->Clear();
    std::unique_ptr<TzbQuery> query = OpenQuery("SELECT * from #FUNCTIONS", {}, kCatalogueBlockReadSize, false);
    for (; !query->Eof(); query->Next()) aList->Add(query->FieldByName("FUNCTION_NAME")->AsString());
  } catch (...) {
    aList->EndUpdate();
    throw;
  }
  aList->EndUpdate();
}

namespace {

// Serves procedures and functions, which differ only in the query text and the field names. It
// appends one entry per row in the order the rows arrive, so the callers empty aParams first.
void ReadRoutineParams(TzbDatabase& aDatabase, const char* aQuery, const char* aNameField, const char* aTypeField,
                       const char* aKindField, const std::string& aRoutine, TzbSqlParamList& aParams) {
  // The routine name is bound to :name rather than joined into the text, so quotes in it need no
  // escaping.
  std::unique_ptr<TzbQuery> query = aDatabase.OpenQuery(aQuery, {Variant(aRoutine)}, kCatalogueBlockReadSize, false);
  for (; !query->Eof(); query->Next()) {
    TzbSqlParamDesc desc;
    desc.piParamName = query->FieldByName(aNameField)->AsString();
    desc.piDataType = zbSqlTypeNameToFieldType(query->FieldByName(aTypeField)->AsString());
    desc.piParamType = zbParamTypeFromName(query->FieldByName(aKindField)->AsString());
    aParams.push_back(std::move(desc));
  }
}

}  // namespace

void TzbDatabase::GetStoredProcParams(const std::string& aStoredProcName, TzbSqlParamList& aParams) {
  aParams.clear();
  ReadRoutineParams(*this, "SELECT * FROM #PROCEDURE_ARGUMENTS WHERE PROCEDURE_NAME = :name",
                    "PROCEDURE_ARGUMENT_NAME", "PROCEDURE_ARGUMENT_TYPE", "PROCEDURE_ARGUMENT_KIND", aStoredProcName,
                    aParams);
}

void TzbDatabase::GetStoredFuncParams(const std::string& aStoredFuncName, TzbSqlParamList& aParams) {
  aParams.clear();
  ReadRoutineParams(*this, "SELECT * FROM #FUNCTION_ARGUMENTS WHERE FUNCTION_NAME = :name", "FUNCTION_ARGUMENT_NAME",
                    "FUNCTION_ARGUMENT_TYPE", "FUNCTION_ARGUMENT_KIND", aStoredFuncName, aParams);
}

// The text has to be set before the values are bound, because BindValues works on the parameters
// of the statement. The query is local, so only the collected outputs survive the call; use
// OpenQuery to read rows.
std::vector<Variant> TzbDatabase::ExecQuery(const std::string& aQuery, const std::vector<Variant>& aParams) {
  TzbQuery query;
  query.SetDatabase(this);
  query.SetSQLText(aQuery);
  BindValues(query, aParams);
  query.ExecSQL();
  return CollectOutputs(query);
}

std::vector<Variant> TzbDatabase::ExecQueryFromFile(const std::string& aFileName,
                                                    const std::vector<Variant>& aParams) {
  // Binary mode passes the file's bytes on unchanged, without translating line ends.
  std::ifstream file(aFileName, std::ios::binary);
  if (!file) zbcRaiseError(Format("Cannot open file \"%s\"", {aFileName}));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ExecQuery(text, aParams);
}

std::vector<Variant> TzbDatabase::ExecQueryFromStream(TStream& aStream, const std::vector<Variant>& aParams) {
  // Takes the stream from its current position to the end: with size 100 and position 40, it reads
  // 60 bytes. At the end of the stream there is nothing to read and the text is empty.
  std::string text(static_cast<size_t>(aStream.Size() - aStream.Position()), '\0');
  if (!text.empty()) aStream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  return ExecQuery(text, aParams);
}

std::vector<Variant> TzbDatabase::ExecStoredProc(const std::string& aStoredProcName,
                                                 const std::vector<Variant>& aParams) {
  TzbStoredProc proc;
  proc.SetDatabase(this);
  proc.SetStoredProcName(aStoredProcName);
  // Fills the parameter list for the named procedure, so it needs the database and the name set
  // before it and must run before BindValues.
  proc.RefreshParam();
  BindValues(proc, aParams);
  proc.ExecProc();
  return CollectOutputs(proc);
}

// The caller owns the returned query and ends it by destroying it. If a step raises, the
// unique_ptr frees the unfinished query.
std::unique_ptr<TzbQuery> TzbDatabase::OpenQuery(const std::string& aQuery, const std::vector<Variant>& aParams,
                                                 int32_t aBlockReadSize, bool aRequestLive) {
  auto query = std::make_unique<TzbQuery>();
  query->SetDatabase(this);
  query->SetSQLText(aQuery);
  BindValues(*query, aParams);
  // The block size and the live request are settings for the opening, so they are made before
  // Open.
  query->SetBlockReadSize(aBlockReadSize);
  query->SetRequestLive(aRequestLive);
  query->Open();
  return query;
}

// Prepares the parameters as ExecStoredProc does but leaves the procedure open, so its rows can be
// read through the returned object, which the caller owns.
std::unique_ptr<TzbStoredProc> TzbDatabase::OpenStoredProc(const std::string& aStoredProcName,
                                                           const std::vector<Variant>& aParams,
                                                           int32_t aBlockReadSize) {
  auto proc = std::make_unique<TzbStoredProc>();
  proc->SetDatabase(this);
  proc->SetStoredProcName(aStoredProcName);
  proc->RefreshParam();
  BindValues(*proc, aParams);
  proc->SetBlockReadSize(aBlockReadSize);
  proc->Open();
  return proc;
}

// The database, table and index are set before Open, so the table opens directly in the wanted
// order. The caller owns the result.
std::unique_ptr<TzbTable> TzbDatabase::OpenTable(const std::string& aTableName, const std::string& aIndexName,
                                                 int32_t aBlockReadSize) {
  auto table = std::make_unique<TzbTable>();
  table->SetDatabase(this);
  table->SetTableName(aTableName);
  table->SetIndexName(aIndexName);
  table->SetBlockReadSize(aBlockReadSize);
  table->Open();
  return table;
}

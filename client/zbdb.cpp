#include "client/zbdb.h"

#include <algorithm>
#include <cassert>
#include <mutex>

#include "foundation/zbllPlatformInterface.h"
#include "platform/zbStringList.h"

namespace {

constexpr uint32_t kInvalidParameter = 9986;
constexpr uint32_t kTableDoesNotExist = 10024;
constexpr uint32_t kInvalidTableName = 10039;
constexpr uint32_t kUnknownUserOrPassword = 10036;
constexpr uint32_t kDefaultSessionOtherThread = 8455;
constexpr uint32_t kNoServerEngine = 15465;
constexpr uint32_t kNotSameSession = 10760;
constexpr uint32_t kSameFolder = 15508;
constexpr uint32_t kNoTransaction = 10257;

constexpr const char* kAliasMissing = "AliasName or AliasPath must be specified";
constexpr const char* kImplicitAlias = "AliasName can't be changed for an implicit database";

bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trimmed(const std::string& aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && IsBlankChar(aText[begin])) ++begin;
  while (end > begin && IsBlankChar(aText[end - 1])) --end;
  return aText.substr(begin, end - begin);
}

template <class T>
void Remove(std::vector<T*>& aList, T* aItem) {
  aList.erase(std::remove(aList.begin(), aList.end(), aItem), aList.end());
}

template <class T>
void AddOnce(std::vector<T*>& aList, T* aItem) {
  if (std::find(aList.begin(), aList.end(), aItem) == aList.end()) aList.push_back(aItem);
}

}  // namespace

// The default-session slot of one thread. A session keeps a reference to the
// slot of the thread that made it default; once that thread has ended the
// slot is dead and no session writes it any more.
struct TzbDefaultSessionSlot {
  std::mutex Lock;
  TzbBaseSession* Session = nullptr;  // guarded by Lock
  bool Alive = true;                  // guarded by Lock
};

namespace {

struct TThreadSlotHolder {
  std::shared_ptr<TzbDefaultSessionSlot> Slot = std::make_shared<TzbDefaultSessionSlot>();
  ~TThreadSlotHolder() {
    std::lock_guard guard(Slot->Lock);
    Slot->Alive = false;
    Slot->Session = nullptr;
  }
};

thread_local TThreadSlotHolder tDefaultSession;

TzbDefaultSessionSlot& ThisThreadSlot() { return *tDefaultSession.Slot; }

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseSession

TzbBaseSession::TzbBaseSession(TComponent* aOwner) : TzbDataAccessStateComponent(aOwner) {}

TzbBaseSession::~TzbBaseSession() {
  if (bsDefaultRef) {
    std::lock_guard guard(bsDefaultRef->Lock);
    if (bsDefaultRef->Alive && bsDefaultRef->Session == this) bsDefaultRef->Session = nullptr;
  }
  SetActive(false);
  FreeAbstractSession();
}

TzbBaseSession* TzbBaseSession::DefaultSession() {
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  std::lock_guard guard(slot.Lock);
  return slot.Session;
}

bool TzbBaseSession::Default() {
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  bool isDefault;
  {
    std::lock_guard guard(slot.Lock);
    isDefault = slot.Session == this;
  }
  const bool hasRef = bsDefaultRef != nullptr;
  if (isDefault != hasRef || (hasRef && bsDefaultRef.get() != &slot))
    RaiseErrorMsg(kDefaultSessionOtherThread, "Default session has been used in another thread");
  return isDefault;
}

void TzbBaseSession::SetDefault(bool aValue) {
  if (Default() == aValue) return;
  TzbDefaultSessionSlot& slot = ThisThreadSlot();
  if (aValue) {
    TzbBaseSession* previous = DefaultSession();
    if (previous) previous->SetDefault(false);
    {
      std::lock_guard guard(slot.Lock);
      slot.Session = this;
    }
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

void TzbBaseSession::SetClientLocaleAsDefault(bool aValue) {
  scCheckInactive();
  bsClientLocaleAsDefault = aValue;
}

void TzbBaseSession::SetTimeout(int32_t aValue) {
  bsTimeout = aValue;
  TimeoutChanged();
}

uint32_t TzbBaseSession::GetEffectiveTimeout() const {
  return bsTimeout < 0 ? kDefaultClientTimeout : static_cast<uint32_t>(bsTimeout);
}

void TzbBaseSession::TimeoutChanged() {
  if (!bsAbstractSession) return;
  bsAbstractSession->SetTimeout(GetEffectiveTimeout());
  for (TzbDatabase* database : std::vector<TzbDatabase*>(bsDatabases)) database->TimeoutChanged();
  for (TzbTransContext* context : std::vector<TzbTransContext*>(bsTransContexts)) context->TimeoutChanged();
}

void TzbBaseSession::CheckServerEngine() {
  if (GetServerEngine() == nullptr) zbcRaiseError(kNoServerEngine);
}

void TzbBaseSession::scInitializing() {
  TzbDataAccessStateComponent::scInitializing();
  CheckServerEngine();
}

bool TzbBaseSession::DoLogin(std::string& aUserName, std::string& aPassword) {
  if (bsOnLogin) {
    bool result = false;
    bsOnLogin(this, aUserName, aPassword, result);
    return result;
  }
  if (zbLoginPrompt != nullptr && zbIsMainThread()) return zbLoginPrompt(aUserName, aPassword);
  return false;
}

void TzbBaseSession::scStarting() {
  TzbDataAccessStateComponent::scStarting();
  assert(bsAbstractSession == nullptr);
  std::string user = bsUserName.empty() ? zbDefaultUserName : bsUserName;
  std::string password = bsPassword.empty() ? zbDefaultPassword : bsPassword;
  try {
    TzbBaseServerEngine* engine = GetServerEngine();
    uint32_t result = engine->SessionOpen(bsAbstractSession, user, password, "direct", GetEffectiveTimeout());
    for (int32_t tries = 0; tries < bsPasswordRetries && result == kUnknownUserOrPassword; ++tries) {
      // The beep before each prompt has no sound here.
      if (!DoLogin(user, password)) break;
      result = engine->SessionOpen(bsAbstractSession, user, password, "direct", GetEffectiveTimeout());
    }
    zbcRaiseIfError(result);
    if (bsClientLocaleAsDefault) bsAbstractSession->OptionSet("SQL_DEFAULT_LOCALE", "0");
  } catch (...) {
    FreeAbstractSession();
    throw;
  }
  bsCurrentUserName = user;
}

void TzbBaseSession::scStopping() {
  bsCurrentUserName.clear();
  TzbDataAccessStateComponent::scStopping();
  FreeAbstractSession();
}

void TzbBaseSession::FreeAbstractSession() noexcept {
  TzbAbstractSession* session = bsAbstractSession;
  bsAbstractSession = nullptr;
  if (session) TzbAbstractServerObject::FreeObject(session);
}

void TzbBaseSession::zbcAddDependent(TzbComponent* aComponent) {
  TzbDataAccessStateComponent::zbcAddDependent(aComponent);
  if (auto* database = dynamic_cast<TzbDatabase*>(aComponent)) AddOnce(bsDatabases, database);
  if (auto* context = dynamic_cast<TzbTransContext*>(aComponent)) AddOnce(bsTransContexts, context);
}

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

uint32_t TzbBaseSession::AddAliasEx(const std::string& aName, const std::string& aPath, bool aEnforce) {
  if (const uint32_t check = zbCheckValidAliasName(aName, false)) return check;
  if (aPath.empty()) return kInvalidParameter;
  scCheckStarted();
  return bsAbstractSession->AliasAdd(aName, aPath, aEnforce);
}

uint32_t TzbBaseSession::DeleteAliasEx(const std::string& aName) {
  if (const uint32_t check = zbCheckValidAliasName(aName, true)) return check;
  scCheckStarted();
  return bsAbstractSession->AliasDelete(aName);
}

uint32_t TzbBaseSession::ModifyAliasEx(const std::string& aName, const std::string& aNewName,
                                       const std::string& aNewPath, bool aEnforce) {
  if (const uint32_t check = zbCheckValidAliasName(aName, true)) return check;
  if (aNewName.empty() && aNewPath.empty()) return kInvalidParameter;
  scCheckStarted();
  return bsAbstractSession->AliasModify(aName, aNewName, aNewPath, aEnforce);
}

uint32_t TzbBaseSession::GetAliasNamesEx(TStringList* aList, bool aEmptyList) {
  if (aList == nullptr) return kInvalidParameter;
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

void TzbBaseSession::CancelProcessing() {
  if (bsAbstractSession) TzbAbstractSession::Failed(bsAbstractSession, false);
}

TzbDatabase* TzbBaseSession::FindOrCreateDatabase(const std::string& aAliasName, bool aCreate) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  for (const auto& [name, database] : bsTempDatabases)
    if (zbSameTextAscii(name, aAliasName)) return database;
  if (!aCreate) return nullptr;
  auto* database = new TzbDatabase(this);
  bsTempDatabases.emplace_back(aAliasName, database);
  database->dbImplicit = false;
  database->SetSession(this);
  database->SetAliasName(aAliasName);
  database->dbImplicit = true;
  return database;
}

TzbDatabase* TzbBaseSession::FindDatabase(const std::string& aAliasName) {
  return FindOrCreateDatabase(aAliasName, false);
}

TzbDatabase* TzbBaseSession::OpenDatabase(const std::string& aAliasName) {
  TzbDatabase* database = FindOrCreateDatabase(aAliasName, true);
  database->Open();
  return database;
}

void TzbBaseSession::GetTableNames(const std::string& aAliasName, TStringList* aList) {
  zbcRaiseIfError(zbCheckValidAliasName(aAliasName, true));
  if (aList == nullptr) zbcRaiseError(kInvalidParameter);
  TzbDatabase* database = FindOrCreateDatabase(aAliasName, true);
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
  SetActive(false);
  SetServerEngine(nullptr);
}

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
    SetActive(false);
    sesServerEngine = nullptr;
  }
}

bool TzbSession::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == sesServerEngine) || TzbBaseSession::scDependsOn(aOther);
}

// ---------------------------------------------------------------------------
// TzbDatabase

TzbDatabase::TzbDatabase(TComponent* aOwner) : TzbSessionOwnedDataAccessStateComponent(aOwner) {
  AssignDefaultSession();
}

TzbDatabase::~TzbDatabase() {
  SetActive(false);
  SetTransContext(nullptr);
  if (Session()) SetSession(nullptr);
}

void TzbDatabase::SetAlias(std::string aValue, bool aIsName) {
  std::string& current = aIsName ? dbAliasName : dbAliasPath;
  if (zbSameTextAscii(aValue, current)) {
    // Only the case changes: a path is compared exactly, since folders may
    // differ only in case here.
    if (aIsName || aValue == current) {
      current = std::move(aValue);
      return;
    }
  }
  if (dbImplicit) zbcRaiseErrorRes(kImplicitAlias);
  scCheckInactive();
  current = std::move(aValue);
  if (!current.empty()) (aIsName ? dbAliasPath : dbAliasName).clear();
}

void TzbDatabase::SetAliasName(const std::string& aValue) { SetAlias(Trimmed(aValue), true); }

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

bool TzbDatabase::Default() const { return Session() && Session()->bsDefaultDatabase == this; }

void TzbDatabase::SetDefault(bool aValue) {
  if (!Session() || aValue == Default()) return;
  Session()->bsDefaultDatabase = aValue ? this : nullptr;
}

void TzbDatabase::SetTransContext(TzbTransContext* aValue) {
  if (aValue == dbTransContext) return;
  scCheckInactive();
  if (dbTransContext) zbcUnlinkComponent(dbTransContext);
  dbTransContext = aValue;
  if (dbTransContext) {
    zbcLinkComponent(dbTransContext);
    if (dbTransContext->Session() && dbTransContext->Session() != Session())
      TzbSessionOwnedDataAccessStateComponent::SetSession(dbTransContext->Session());
  }
}

void TzbDatabase::SetSession(TzbBaseSession* aValue) {
  if (dbImplicit) return;
  TzbSessionOwnedDataAccessStateComponent::SetSession(aValue);
  if (Session() && (!dbTransContext || dbTransContext->Session() != Session()))
    SetTransContext(Session()->DefaultTransContext());
}

void TzbDatabase::AssignDefaultSession() {
  TzbSessionOwnedDataAccessStateComponent::AssignDefaultSession();
  if (Session() && !dbTransContext) SetTransContext(Session()->DefaultTransContext());
}

bool TzbDatabase::InTransaction() {
  if (!dbAbstractDatabase) return false;
  int32_t level = -1;
  const uint32_t result = dbAbstractDatabase->TransactionGetLevel(level);
  if (result == kNoTransaction) return false;
  zbcRaiseIfError(result);
  return level >= 0;
}

std::string TzbDatabase::Path() {
  if (!dbAliasPath.empty()) return dbAliasPath;
  scCheckStarted();
  return Session()->GetAliasPath(dbAliasName);
}

std::string TzbDatabase::GetPath() {
  scCheckStarted();
  std::string path;
  zbcRaiseIfError(dbAbstractDatabase->GetPath(path));
  return path;
}

void TzbDatabase::DeleteTable(const std::string& aTableName, const std::string& aPassword) {
  if (aTableName.empty()) return;
  scCheckStarted();
  const uint32_t result = dbAbstractDatabase->TableDelete(aTableName, aPassword);
  if (result != kTableDoesNotExist) zbcRaiseIfError(result);
}

void TzbDatabase::EmptyTable(const std::string& aTableName, const std::string& aPassword) {
  if (aTableName.empty()) zbcRaiseError(kInvalidTableName);
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TableEmpty(aTableName, aPassword));
}

void TzbDatabase::RenameTable(const std::string& aOldName, const std::string& aNewName,
                              const std::string& aPassword) {
  if (aOldName.empty() || aNewName.empty()) zbcRaiseError(kInvalidTableName);
  scCheckStarted();
  zbcRaiseIfError(dbAbstractDatabase->TableRename(aOldName, aNewName, aPassword));
}

uint32_t TzbDatabase::BackupTableEx(const std::string& aTableName, const std::string& aPassword,
                                    TzbDatabase* aTarget, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kInvalidTableName;
  if (aTarget == nullptr) return kInvalidParameter;
  if (aTarget->Session() != Session()) return kNotSameSession;
  if (aTarget->dbAliasName == dbAliasName && aTarget->dbAliasPath == dbAliasPath) return kSameFolder;
  scCheckStarted();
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
  const bool allowSystem = dbAbstractDatabase->ExplicitAllowSystem();
  zbcRaiseIfError(zbCheckValidTableName(aTableName, true, allowSystem));
  bool exists = false;
  zbcRaiseIfError(dbAbstractDatabase->TableExists(aTableName, aPassword, exists, allowSystem));
  return exists;
}

void TzbDatabase::GetTableNames(TStringList* aList) {
  if (aList == nullptr) zbcRaiseError(kInvalidParameter);
  scCheckStarted();
  aList->BeginUpdate();
  aList->Clear();
  const uint32_t result = dbAbstractDatabase->TableGetList(*aList);
  aList->EndUpdate();
  zbcRaiseIfError(result);
}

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

void TzbDatabase::zbcAddDependent(TzbComponent* aComponent) {
  TzbSessionOwnedDataAccessStateComponent::zbcAddDependent(aComponent);
}

void TzbDatabase::zbcRemoveDependent(TzbComponent* aComponent) {
  TzbSessionOwnedDataAccessStateComponent::zbcRemoveDependent(aComponent);
}

void TzbDatabase::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseSession* session = Session();
  TzbSessionOwnedDataAccessStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || aSender == nullptr) return;
  if (aSender == dbTransContext) {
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

void TzbDatabase::scInitializing() {
  TzbSessionOwnedDataAccessStateComponent::scInitializing();
  CheckHasSession();
  if (dbAliasName.empty() && dbAliasPath.empty()) zbcRaiseErrorRes(kAliasMissing);
}

void TzbDatabase::scStarting() {
  TzbSessionOwnedDataAccessStateComponent::scStarting();
  TzbAbstractTransContext* context = dbTransContext ? dbTransContext->AbstractTransContext() : nullptr;
  const bool byName = !dbAliasName.empty();
  TzbAbstractDatabase* database = nullptr;
  const uint32_t result = Session()->AbstractSession()->DatabaseOpen(
      database, byName ? "Name" : "Path", byName ? dbAliasName : dbAliasPath, context,
      dbReadOnly ? omReadOnly : omReadWrite, dbExclusive ? smExclusive : smShared, GetEffectiveTimeout());
  if (result != 0) {
    if (database) TzbAbstractServerObject::FreeObject(database);
    zbcRaiseError(result);
  }
  dbAbstractDatabase = database;
}

void TzbDatabase::scStopping() {
  TzbSessionOwnedDataAccessStateComponent::scStopping();
  TzbAbstractDatabase* database = dbAbstractDatabase;
  dbAbstractDatabase = nullptr;
  if (database) TzbAbstractServerObject::FreeObject(database);
}

void TzbDatabase::TimeoutChanged() {
  if (dbAbstractDatabase) dbAbstractDatabase->SetTimeout(GetEffectiveTimeout());
}

// ---------------------------------------------------------------------------
// TzbTransContext

TzbTransContext::TzbTransContext(TComponent* aOwner) : TzbSessionOwnedDataAccessStateComponent(aOwner) {
  AssignDefaultSession();
}

TzbTransContext::~TzbTransContext() {
  SetActive(false);
  if (Session()) {
    SetDefault(false);
    SetSession(nullptr);
  }
}

bool TzbTransContext::Default() const { return Session() && Session()->bsDefaultTransContext == this; }

void TzbTransContext::SetDefault(bool aValue) {
  if (!Session() || aValue == Default()) return;
  Session()->bsDefaultTransContext = aValue ? this : nullptr;
}

bool TzbTransContext::InTransaction() {
  scCheckStarted();
  int32_t level = -1;
  const uint32_t result = tcAbstractTransContext->TransactionGetLevel(level);
  if (result == kNoTransaction) return false;
  zbcRaiseIfError(result);
  return level >= 0;
}

void TzbTransContext::StartTransaction(bool aSnapShot) {
  scCheckStarted();
  zbcRaiseIfError(tcAbstractTransContext->TransactionStart(tcFailSafe, aSnapShot));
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

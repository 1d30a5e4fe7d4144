#include "engine/zbsrServerSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrAliasHandler.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrTimeoutHandling.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

bool IsMemoryFolderPath(const std::string& aPath) { return aPath.empty() || aPath[0] == '#'; }

bool IsDirectory(const std::string& aPath) {
  struct stat st;
  return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of aKey, nil when none is open. In-memory names are compared
// without regard to case; they all sort between "#" and "$".
TzbServerFolder* FindFolder(TzbServerEngine& aEngine, const std::string& aKey) {
  if (aKey.empty() || aKey[0] != '#') {
    auto it = aEngine.seFolders.find(aKey);
    return it == aEngine.seFolders.end() ? nullptr : it->second;
  }
  for (auto it = aEngine.seFolders.lower_bound("#"); it != aEngine.seFolders.end() && it->first[0] == '#'; ++it)
    if (zbSameTextAscii(it->first, aKey)) return it->second;
  return nullptr;
}

// Whether a database opened with aOpenMode (already effective) and
// aShareMode may join those of aFolder; called under sfDatabasesPadlock.
bool ShareConflict(TzbServerFolder& aFolder, TzbOpenMode aOpenMode, TzbShareMode aShareMode) {
  TzbServerDatabase* first = aFolder.sfDatabasesHead;
  if (!first) return false;
  if (first->ShareMode() == smExclusive || aShareMode == smExclusive) return true;
  for (TzbServerDatabase* db = first; db; db = db->sdFolderNext) {
    const bool otherShareRead = db->ShareMode() == smShareRead;
    if (aShareMode == smShared) {
      if (aOpenMode != omReadOnly && otherShareRead) return true;
    } else if (aShareMode == smShareRead) {
      if (db->OpenMode() != omReadOnly) return true;
      if (aOpenMode != omReadOnly && otherShareRead) return true;
    }
  }
  return false;
}

}  // namespace

TzbServerSession::TzbServerSession(TzbServerEngine* aServerEngine, uint32_t aTimeout, const std::string& aUserName,
                                   const std::string& aPassword, const std::string& aConnectedFrom,
                                   int32_t aClientVersion)
    : TzbAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      ssServerEngine(aServerEngine),
      ssClientVersion(aClientVersion) {}

TzbServerSession::~TzbServerSession() = default;

void TzbServerSession::Kick() { TzbAbstractSession::Failed(this, true); }

// ---------------------------------------------------------------------------
// Client default locale

TzbLocaleDescriptor* TzbServerSession::GetClientDefaultLocale() {
  if (!ssClientDefaultLocale && !ssClientDefaultLocaleChecked) {
    ssClientDefaultLocaleChecked = true;
    std::string value;
    if (esoOptionGetEffective("SQL_DEFAULT_LOCALE", value) == 0 && !value.empty()) {
      const int32_t locale = zbAnsiStrToIntDef(zbTrimBlanks(value), 0);
      if (locale > 0) {
        auto descriptor = std::make_unique<TzbLocaleDescriptor>(nullptr);
        descriptor->SetIsDefaultStringLiteralLocale(true);
        descriptor->SetLocale(static_cast<uint32_t>(locale));
        ssClientDefaultLocale = std::move(descriptor);
      }
    }
  }
  return ssClientDefaultLocale.get();
}

// ---------------------------------------------------------------------------
// Aliases

uint32_t TzbServerSession::ssNoAliasHandler(const std::string& aOperation) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s requires an AliasHandler", {aOperation});
}

// Tells the linked components that the aliases changed (notification 8),
// passing over the client-side dataset components.
static void BroadcastAliasesChanged(TzbBaseAliasHandler* aHandler) {
  aHandler->zbcBroadcast(static_cast<TzbNotifyOp>(8), nullptr, {"TzbSession", "TzbDatabase", "TzbCursor"});
}

uint32_t TzbServerSession::ssAliasCall(TzbEngineAction aAction, const char* aOperation, TzbActionArgs aArgs,
                                       const std::function<uint32_t(TzbBaseAliasHandler&)>& aCall) {
  try {
    zbSetDeadline(Timeout());
    TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler();
    if (!handler) return ssNoAliasHandler(aOperation);
    if (const uint32_t veto = NotifyExtenders(aAction, true, aArgs)) return veto;
    const uint32_t result = aCall(*handler);
    if (result == 0) NotifyExtenders(aAction, false, aArgs);
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerSession::AliasAdd(const std::string& aAlias, const std::string& aPath, bool aEnforce) {
  if (const uint32_t code = zbCheckValidAliasName(aAlias, false)) return code;
  const uint32_t result = ssAliasCall(
      eaAliasAdd, "AliasAdd",
      {TzbActionArg::Str(aAlias), TzbActionArg::Str(aPath), TzbActionArg::Bool(aEnforce)},
      [&](TzbBaseAliasHandler& aHandler) { return aHandler.Add(aAlias, aPath, aEnforce); });
  if (TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler()) BroadcastAliasesChanged(handler);
  return result;
}

uint32_t TzbServerSession::AliasDelete(const std::string& aAlias) {
  if (const uint32_t code = zbCheckValidAliasName(aAlias, true)) return code;
  const uint32_t result =
      ssAliasCall(eaAliasDelete, "AliasDelete", {TzbActionArg::Str(aAlias)},
                  [&](TzbBaseAliasHandler& aHandler) { return aHandler.Delete(aAlias); });
  if (TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler()) BroadcastAliasesChanged(handler);
  return result;
}

uint32_t TzbServerSession::AliasModify(const std::string& aAlias, const std::string& aNewName,
                                       const std::string& aNewPath, bool aEnforce) {
  if (const uint32_t code = zbCheckValidAliasName(aAlias, true)) return code;
  const uint32_t result = ssAliasCall(
      eaAliasModify, "AliasModify",
      {TzbActionArg::Str(aAlias), TzbActionArg::Str(aNewName), TzbActionArg::Str(aNewPath),
       TzbActionArg::Bool(aEnforce)},
      [&](TzbBaseAliasHandler& aHandler) { return aHandler.Modify(aAlias, aNewName, aNewPath, aEnforce); });
  if (TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler()) BroadcastAliasesChanged(handler);
  return result;
}

uint32_t TzbServerSession::AliasGetList(std::vector<std::unique_ptr<TzbAliasDescriptor>>& aList) {
  try {
    zbSetDeadline(Timeout());
    TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler();
    if (!handler) return ssNoAliasHandler("AliasGetList");
    if (const uint32_t veto = NotifyExtenders(eaAliasGetList, true, {TzbActionArg::Ptr(&aList)})) return veto;
    const uint32_t result = handler->GetList(aList);
    // Names a client could not use again are not shown, whatever the handler answered.
    for (size_t i = aList.size(); i-- > 0;)
      if (!aList[i] || zbCheckValidIdentifier(aList[i]->adAlias, zbErr::InvalidAliasName, false, true) != 0)
        aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(i));
    if (result == 0) NotifyExtenders(eaAliasGetList, false, {TzbActionArg::Ptr(&aList)});
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerSession::AliasGetPath(const std::string& aAlias, std::string& aPath) {
  aPath.clear();
  if (const uint32_t code = zbCheckValidAliasName(aAlias, true)) return code;
  return ssAliasCall(eaAliasGetPath, "AliasGetPath", {TzbActionArg::Str(aAlias), TzbActionArg::Ptr(&aPath)},
                     [&](TzbBaseAliasHandler& aHandler) { return aHandler.GetPath(aAlias, aPath); });
}

// ---------------------------------------------------------------------------
// Table passwords

uint32_t TzbServerSession::ssPasswordAdd(const std::string& aPassword) {
  if (aPassword.empty()) return zbErr::InvalidParameter;
  if (std::find(ssPasswords.begin(), ssPasswords.end(), aPassword) != ssPasswords.end()) return zbErr::NameNotUnique;
  ssPasswords.push_back(aPassword);
  return 0;
}

uint32_t TzbServerSession::ssPasswordRemove(const std::string& aPassword) {
  if (aPassword.empty()) return zbErr::InvalidParameter;
  auto it = std::find(ssPasswords.begin(), ssPasswords.end(), aPassword);
  if (it == ssPasswords.end()) return zbErr::ObjectNotFound;
  ssPasswords.erase(it);
  return 0;
}

uint32_t TzbServerSession::ssPasswordRemoveAll() {
  ssPasswords.clear();
  return 0;
}

uint32_t TzbServerSession::PasswordAdd(const std::string& aPassword) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssPasswordAdd(aPassword); });
}

uint32_t TzbServerSession::PasswordRemove(const std::string& aPassword) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssPasswordRemove(aPassword); });
}

uint32_t TzbServerSession::PasswordRemoveAll() {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssPasswordRemoveAll(); });
}

void TzbServerSession::ssBuildPasswords(std::vector<std::string>& aResult, const std::string& aAlias,
                                        const std::string& aTable, const std::string& aPassword) {
  aResult = ssPasswords;
  if (!aPassword.empty()) aResult.push_back(aPassword);
  NotifyExtenders(eaBuildPasswords, false,
                  {TzbActionArg::Str(aAlias), TzbActionArg::Str(aTable), TzbActionArg::Ptr(&aResult)});
}

// ---------------------------------------------------------------------------
// Closing inactive folders and tables

uint32_t TzbServerSession::CloseInactiveFolders() {
  try {
    zbSetDeadline(Timeout());
    if (const uint32_t veto = NotifyExtenders(eaCloseInactiveFolders, true, {})) return veto;
    const uint32_t result = ssServerEngine->seCloseInactiveFolders();
    if (result == 0) NotifyExtenders(eaCloseInactiveFolders, false, {});
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerSession::CloseInactiveTables() {
  try {
    zbSetDeadline(Timeout());
    if (const uint32_t veto = NotifyExtenders(eaCloseInactiveTables, true, {})) return veto;
    const uint32_t result = ssServerEngine->seCloseInactiveTables();
    if (result == 0) NotifyExtenders(eaCloseInactiveTables, false, {});
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Databases

uint32_t TzbServerSession::ssResolveFolderPath(const std::string& aPath, std::string& aKey) {
  std::string path = zbTrimBlanks(aPath);
  if (IsMemoryFolderPath(path)) {
    aKey = path;
    return 0;
  }
  // Each component as the directory records it; the UNC form of a mapped
  // drive has no counterpart here.
  try {
    path = zbResolveFileNameCase(zbExpandFileName(path));
  } catch (const EOSError& e) {
    // A spelling that fits several directories differing only in case
    // reaches none of them; the message names them all.
    if (e.ErrorCode != static_cast<uint32_t>(zbFileNameAmbiguousError)) throw;
    return EzbBaseException::zbSetMessage(zbErr::NameNotUnique, "%s %s",
                                          {zbErrorCodeToText(zbErr::NameNotUnique), e.Message()});
  }
  if (!IsDirectory(path)) return zbErr::AliasDirectoryMissing;
  // Links followed, so that every way to a directory reaches its one folder.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  if (path.size() > 1 && path.back() != '/') path += '/';
  aKey = path;
  return 0;
}

uint32_t TzbServerSession::DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string& aAliasType,
                                        const std::string& aAlias, TzbAbstractTransContext* aTransContext,
                                        TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout) {
  aDatabase = nullptr;
  TzbServerDatabase* database = nullptr;
  try {
    zbSetDeadline(Timeout());
    std::string path;
    std::string alias;
    if (zbSameTextAscii(aAliasType, "Name")) {
      if (const uint32_t code = zbCheckValidAliasName(aAlias, true)) return code;
      TzbBaseAliasHandler* handler = ssServerEngine->AliasHandler();
      if (!handler) return ssNoAliasHandler("AliasType = 'Name'");
      if (const uint32_t code = handler->GetPath(aAlias, path)) return code;
      alias = aAlias;
    } else if (zbSameTextAscii(aAliasType, "Path")) {
      // A client's path must lie within the engine's database roots.
      if (const uint32_t code =
              ssServerEngine->seCheckClientPath(aAlias, "user \"" + UserName() + "\" from \"" + ConnectedFrom() + "\""))
        return code;
      path = aAlias;
    } else {
      return EzbBaseException::zbSetMessage(zbErr::NotSupported, "AliasType '%s' not supported", {aAliasType});
    }
    std::string key;
    if (const uint32_t code = ssResolveFolderPath(path, key)) return code;

    uint32_t result;
    {
      TzbPadlockHold hold(ssServerEngine->seFoldersPadlock);
      TzbServerFolder* folder = FindFolder(*ssServerEngine, key);
      if (!folder) {
        // A folder first opened for reading writes no file into the directory.
        folder = zbCreateServerObject<TzbServerFolder>(ssServerEngine, key, aOpenMode != omReadOnly);
        // A folder enters the list itself; this keeps the list whole either way.
        ssServerEngine->seFolders.emplace(key, folder);
      }
      result = ssDatabaseOpen(database, alias, aTransContext, folder, aOpenMode, aShareMode, false, aTimeout);
    }
    if (result != 0) {
      TzbAbstractServerObject::FreeObject(database);
      return result;
    }
    aDatabase = database;
    return 0;
  } catch (...) {
    const uint32_t result = asoConvertException(std::current_exception());
    try {
      TzbAbstractServerObject::FreeObject(database);
    } catch (...) {
    }
    return result;
  }
}

uint32_t TzbServerSession::ssDatabaseOpen(TzbServerDatabase*& aDatabase, const std::string& aAlias,
                                          TzbAbstractTransContext* aTransContext, TzbServerFolder* aFolder,
                                          TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aIgnoreShare,
                                          uint32_t aTimeout) {
  aDatabase = nullptr;
  // Another session's context would tie its transactions to this session's databases.
  if (aTransContext && aTransContext->Session() != this) return zbErr::InvalidParameter;
  TzbPadlockHold hold(aFolder->sfDatabasesPadlock);
  // The first writer on a folder opened for reading lays its sequence file down.
  if (aOpenMode != omReadOnly) aFolder->stTransManager->stmCreateConfigFile();
  TzbOpenMode openMode = aOpenMode;
  if (aFolder->ReadOnly()) openMode = omReadOnly;
  else if (openMode == omWriteOnly) openMode = omReadWrite;
  if (!aIgnoreShare && ShareConflict(*aFolder, openMode, aShareMode)) return zbErr::CannotOpenExclusive;
  aDatabase = zbCreateServerObject<TzbServerDatabase>(this, aTransContext, aAlias, aFolder, aTimeout, openMode,
                                                      aShareMode);
  return 0;
}

uint32_t TzbServerSession::TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) {
  aTransContext = nullptr;
  try {
    aTransContext = zbCreateServerObject<TzbServerTransContext>(this, aTimeout);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerSession::GetRegisteredClassList(TzbClassListType aClassListType, TStringList& aList) {
  try {
    aList.Clear();
    aList.BeginUpdate();
    struct TEndUpdate {
      TStringList& List;
      ~TEndUpdate() { List.EndUpdate(); }
    } endUpdate{aList};
    const TzbActionArgs args = {TzbActionArg::Int(aClassListType), TzbActionArg::Obj(&aList)};
    if (const uint32_t veto = NotifyExtenders(eaGetRegisteredClassList, true, args)) return veto;
    switch (aClassListType) {
      case setAutoIncEngines: TzbBaseAutoIncEngine::GetList()->GetRegistered(aList, true); break;
      case setBlobEngines: TzbBaseBlobDescriptor::GetList().GetRegistered(aList, true); break;
      case setIndicesEngines: TzbBaseIndicesEngine::GetList()->GetRegistered(aList, true); break;
      case setEncryptionEngines: TzbBaseEncryptionEngine::GetRegisteredEngines(aList, true); break;
      case setDefaultDescriptors: TzbBaseDefaultValueDescriptor::GetList().GetRegistered(aList, true); break;
      case setValidationDescriptors: TzbBaseFieldValidationDescriptor::GetList().GetRegistered(aList, true); break;
      case setRecordDescriptors: TzbBaseRecordEngine::GetList()->GetRegistered(aList, true); break;
      case setRIActionDescriptors: TzbBaseActionDescriptor::GetList().GetRegistered(aList, true); break;
      default: return zbErr::ObjectNotFound;
    }
    NotifyExtenders(eaGetRegisteredClassList, false, args);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// The session's own operations: aliases with the alias cache, options,
// passwords, closing inactive folders and tables, opening databases,
// creating transaction contexts and the server's registered class lists.

#include "client/zbreRemoteServerEngine.h"

#include <cstring>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbUnicode.h"

namespace {

struct TBlock {
  void* Data = nullptr;
  ~TBlock() { zbFreeMem(Data); }
};

}  // namespace

void TzbRemoteSession::InvalidateAliasCaches() {
  rsAliasCacheValid.store(false);
  if (rsEngine->CacheAliases()) rsEngine->InvalidateAliasCaches();
}

// ---------------------------------------------------------------------------
// Options: on the server only

uint32_t TzbRemoteSession::OptionRequest(TzbMsgID aMsgID, const std::string& aName, std::string* aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  if (!aValue) return request->RequestNoReply(aMsgID);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(aMsgID, result);
  if (result == 0) *aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteSession::OptionClear(const std::string& aName) {
  return OptionRequest(zbsdRequest::SessionOptionClear, aName, nullptr);
}

uint32_t TzbRemoteSession::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(zbsdRequest::SessionOptionSet);
}

uint32_t TzbRemoteSession::OptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  return OptionRequest(zbsdRequest::SessionOptionGet, aName, &aValue);
}

uint32_t TzbRemoteSession::OptionGetEffective(const std::string& aName, std::string& aValue) {
  aValue.clear();
  return OptionRequest(zbsdRequest::SessionOptionGetEffective, aName, &aValue);
}

uint32_t TzbRemoteSession::OptionList(TStringList& aList) {
  uint32_t result = 0;
  auto reply = RequestNoData(zbsdRequest::SessionOptionList, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

uint32_t TzbRemoteSession::OptionListEffective(TStringList& aList) {
  uint32_t result = 0;
  auto reply = RequestNoData(zbsdRequest::SessionOptionListEffective, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

void TzbRemoteSession::SetTimeout(uint32_t aValue) {
  if (aValue == Timeout()) return;
  TzbAbstractSession::SetTimeout(aValue);
  uint8_t body[4];
  zbPutUInt32(body, aValue);
  ProcessRequest(this, rsRemoteThreadPriority, zbsdRequest::SessionSetTimeout, aValue, body, sizeof body, nullptr,
                 nullptr, nmdByteArray);
}

// ---------------------------------------------------------------------------
// Aliases

uint32_t TzbRemoteSession::AliasAdd(const std::string& aAlias, const std::string& aPath, bool aEnforce) {
  uint32_t result = zbCheckValidAliasName(aAlias, false);
  if (result != 0) return result;
  result = NotifyExtenders(eaAliasAdd, true, {TzbActionArg::Str(aAlias), TzbActionArg::Str(aPath)});
  if (result != 0) return result;
  {
    auto request = CreateRequest();
    request->WriteString(aAlias);
    request->WriteString(aPath);
    request->WriteBoolean(aEnforce);
    result = request->RequestNoReply(zbreMsg::SessionAliasAdd3);
  }
  InvalidateAliasCaches();
  if (result == 0) NotifyExtenders(eaAliasAdd, false, {TzbActionArg::Str(aAlias), TzbActionArg::Str(aPath)});
  return result;
}

uint32_t TzbRemoteSession::AliasDelete(const std::string& aAlias) {
  uint32_t result = zbCheckValidAliasName(aAlias, true);
  if (result != 0) return result;
  result = NotifyExtenders(eaAliasDelete, true, {TzbActionArg::Str(aAlias)});
  if (result != 0) return result;
  {
    auto request = CreateRequest();
    request->WriteString(aAlias);
    result = request->RequestNoReply(zbreMsg::SessionAliasDelete3);
  }
  InvalidateAliasCaches();
  if (result == 0) NotifyExtenders(eaAliasDelete, false, {TzbActionArg::Str(aAlias)});
  return result;
}

uint32_t TzbRemoteSession::AliasModify(const std::string& aAlias, const std::string& aNewName,
                                       const std::string& aNewPath, bool aEnforce) {
  uint32_t result = zbCheckValidAliasName(aAlias, true);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Str(aAlias), TzbActionArg::Str(aNewName), TzbActionArg::Str(aNewPath)};
  result = NotifyExtenders(eaAliasModify, true, args);
  if (result != 0) return result;
  {
    auto request = CreateRequest();
    request->WriteString(aAlias);
    request->WriteString(aNewName);
    request->WriteString(aNewPath);
    request->WriteBoolean(aEnforce);
    result = request->RequestNoReply(zbreMsg::SessionAliasModify3);
  }
  InvalidateAliasCaches();
  if (result == 0) NotifyExtenders(eaAliasModify, false, args);
  return result;
}

uint32_t TzbRemoteSession::AliasGetList(std::vector<std::unique_ptr<TzbAliasDescriptor>>& aList) {
  uint32_t result = NotifyExtenders(eaAliasGetList, true, {TzbActionArg::Ptr(&aList)});
  if (result != 0) return result;
  const bool caching = rsEngine->CacheAliases();
  if (caching && rsAliasCacheValid.load()) {
    for (int i = 0; i < rsAliasCache->Count(); ++i) {
      auto alias = std::make_unique<TzbAliasDescriptor>();
      alias->adAlias = rsAliasCache->Names(i);
      alias->adPath = rsAliasCache->ValueFromIndex(i);
      aList.push_back(std::move(alias));
    }
  } else {
    if (caching) rsAliasCache->Clear();
    uint32_t code = 0;
    auto reply = RequestNoData(zbreMsg::SessionAliasGetList, code);
    result = code;
    if (result == 0) {
      reply->ReadListBegin();
      while (!reply->EndOfList()) {
        std::string alias = reply->ReadString();
        std::string path = reply->ReadString();
        // A name a client could not address is never handed out.
        if (zbCheckValidIdentifier(alias, zbErr::InvalidAliasName, false, true) != 0) continue;
        if (caching) rsAliasCache->Add(alias + "=" + path);
        auto entry = std::make_unique<TzbAliasDescriptor>();
        entry->adAlias = std::move(alias);
        entry->adPath = std::move(path);
        aList.push_back(std::move(entry));
      }
      reply->ReadListEnd();
      if (caching) rsAliasCacheValid.store(true);
    } else if (caching) {
      rsAliasCache->Clear();
    }
  }
  if (result == 0) NotifyExtenders(eaAliasGetList, false, {TzbActionArg::Ptr(&aList)});
  return result;
}

uint32_t TzbRemoteSession::AliasGetPath(const std::string& aAlias, std::string& aPath) {
  aPath.clear();
  uint32_t result = zbCheckValidAliasName(aAlias, true);
  if (result != 0) return result;
  result = NotifyExtenders(eaAliasGetPath, true, {TzbActionArg::Str(aAlias), TzbActionArg::Ptr(&aPath)});
  if (result != 0) return result;
  if (rsEngine->CacheAliases() && rsAliasCacheValid.load()) {
    for (int i = 0; i < rsAliasCache->Count(); ++i)
      if (zbSameTextAscii(rsAliasCache->Names(i), aAlias)) {
        aPath = rsAliasCache->ValueFromIndex(i);
        break;
      }
    if (!aPath.empty()) return 0;
    return EzbBaseException::zbSetMessage(zbErr::UnknownDatabase, zbErrorCodeToText(zbErr::UnknownDatabase));
  }
  std::string path;
  result = OptionRequest(zbreMsg::SessionAliasGetPath3, aAlias, &path);
  if (result == 0) {
    aPath = std::move(path);
    NotifyExtenders(eaAliasGetPath, false, {TzbActionArg::Str(aAlias), TzbActionArg::Ptr(&aPath)});
  }
  return result;
}

// ---------------------------------------------------------------------------
// Passwords and closing inactive folders and tables

uint32_t TzbRemoteSession::PasswordAdd(const std::string& aPassword) {
  TzbMemoryStream body;
  {
    TzbWriter writer(body);
    writer.WriteWideString(zbUtf8ToUtf16(aPassword));
  }
  return SendNoReply(zbreMsg::SessionPasswordAdd, body.Memory(), static_cast<uint32_t>(body.Size()));
}

uint32_t TzbRemoteSession::PasswordRemove(const std::string& aPassword) {
  TzbMemoryStream body;
  {
    TzbWriter writer(body);
    writer.WriteWideString(zbUtf8ToUtf16(aPassword));
  }
  return SendNoReply(zbreMsg::SessionPasswordRemove, body.Memory(), static_cast<uint32_t>(body.Size()));
}

uint32_t TzbRemoteSession::PasswordRemoveAll() { return SendNoReply(zbreMsg::SessionPasswordRemoveAll, nullptr, 0); }

uint32_t TzbRemoteSession::CloseInactiveFolders() {
  uint32_t result = NotifyExtenders(eaCloseInactiveFolders, true, {});
  if (result != 0) return result;
  result = SendNoReply(zbreMsg::SessionCloseInactiveFolders, nullptr, 0);
  if (result == 0) NotifyExtenders(eaCloseInactiveFolders, false, {});
  return result;
}

uint32_t TzbRemoteSession::CloseInactiveTables() {
  uint32_t result = NotifyExtenders(eaCloseInactiveTables, true, {});
  if (result != 0) return result;
  result = SendNoReply(zbreMsg::SessionCloseInactiveTables, nullptr, 0);
  if (result == 0) NotifyExtenders(eaCloseInactiveTables, false, {});
  return result;
}

// ---------------------------------------------------------------------------
// Databases, transaction contexts, class lists

uint32_t TzbRemoteSession::DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string& aAliasType,
                                        const std::string& aAlias, TzbAbstractTransContext* aTransContext,
                                        TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout) {
  aDatabase = nullptr;
  if (aAliasType == "Name") {
    const uint32_t check = zbCheckValidAliasName(aAlias, true);
    if (check != 0) return check;
  }
  TzbRemoteTransContext* context = nullptr;
  if (aTransContext) {
    context = dynamic_cast<TzbRemoteTransContext*>(aTransContext);
    if (!context || context->Session() != this)
      return EzbBaseException::zbSetMessage(zbErr::NotSameSession, zbErrorCodeToText(zbErr::NotSameSession));
  }
  TzbMemoryStream body;
  {
    TzbWriter writer(body);
    writer.WriteString(aAliasType);
    writer.WriteString(aAlias);
    writer.WriteInteger(static_cast<int32_t>(context ? context->RemoteID() : 0));
    writer.WriteInteger(static_cast<int32_t>(aOpenMode));
    writer.WriteInteger(static_cast<int32_t>(aShareMode));
    writer.WriteInteger(static_cast<int32_t>(aTimeout));
  }
  TzbMemoryStream replyStream;
  TStream* target = &replyStream;
  const uint32_t result = ProcessRequest(this, rsRemoteThreadPriority, zbreMsg::SessionDatabaseOpen2, Timeout(),
                                         body.Memory(), static_cast<uint32_t>(body.Size()), &target, nullptr,
                                         nmdStream);
  if (result != 0) return result;
  replyStream.SetPosition(0);
  TzbReader reader(replyStream);
  const bool serverContext = reader.ReadBoolean();
  const TzbBaseID contextID = serverContext ? static_cast<TzbBaseID>(reader.ReadInteger()) : 0;
  const TzbBaseID databaseID = static_cast<TzbBaseID>(reader.ReadInteger());
  // The server makes a context exactly when none was sent. Believed
  // otherwise, a database would be made without one (and ask for one of its
  // own while half built) or beside the caller's.
  if (serverContext != (context == nullptr))
    zbreReplyViolation(zbreMsg::SessionDatabaseOpen2, "disagrees on who owns the transaction context");
  if (serverContext) {
    auto* own = zbCreateServerObject<TzbRemoteTransContext>(this, aTimeout, false, contextID);
    try {
      aDatabase = zbCreateServerObject<TzbRemoteDatabase>(this, aTimeout, true, own, databaseID);
    } catch (...) {
      delete own;
      throw;
    }
  } else {
    aDatabase = zbCreateServerObject<TzbRemoteDatabase>(this, aTimeout, false, context, databaseID);
  }
  return 0;
}

uint32_t TzbRemoteSession::TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) {
  aTransContext = nullptr;
  uint8_t body[4];
  zbPutUInt32(body, aTimeout);
  TBlock reply;
  uint32_t length = 0;
  const uint32_t result = ProcessRequest(this, rsRemoteThreadPriority, zbreMsg::SessionTransContextCreate, Timeout(),
                                         body, sizeof body, &reply.Data, &length, nmdByteArray);
  if (result != 0) return result;
  if (length != 4 || !reply.Data) zbreReplySizeViolation(zbreMsg::SessionTransContextCreate, 4, length);
  aTransContext = zbCreateServerObject<TzbRemoteTransContext>(
      this, aTimeout, true, zbGetUInt32(static_cast<const uint8_t*>(reply.Data)));
  return 0;
}

uint32_t TzbRemoteSession::GetRegisteredClassList(TzbClassListType aClassListType, TStringList& aList) {
  aList.BeginUpdate();
  aList.Clear();
  aList.EndUpdate();
  uint32_t result = NotifyExtenders(eaGetRegisteredClassList, true,
                                    {TzbActionArg::Int(aClassListType), TzbActionArg::Obj(&aList)});
  if (result != 0) return result;
  const uint8_t body = static_cast<uint8_t>(aClassListType);
  TzbMemoryStream replyStream;
  TStream* target = &replyStream;
  result = ProcessRequest(this, rsRemoteThreadPriority, zbreMsg::SessionGetRegisteredEngines, Timeout(), &body, 1,
                          &target, nullptr, nmdStream);
  if (result != 0) return result;
  {
    TzbReader reader(replyStream);
    reader.ReadListBegin();
    while (!reader.EndOfList()) aList.Add(reader.ReadString());
    reader.ReadListEnd();
  }
  NotifyExtenders(eaGetRegisteredClassList, false, {TzbActionArg::Int(aClassListType), TzbActionArg::Obj(&aList)});
  return 0;
}

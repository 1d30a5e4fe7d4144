// Session requests of the server command handler: they act on the caller's
// own session, the one named in the request's header. Two generations
// coexist: fixed records with 256-byte short strings (257-261, 289) and value
// streams (262-265, 290, 321, 322); the server answers both.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

constexpr size_t kAliasAddSize = 512;
constexpr size_t kAliasDeleteSize = 256;
constexpr size_t kAliasModifySize = 768;
constexpr size_t kAliasGetPathSize = 256;
constexpr size_t kDatabaseOpenSize = 518;
constexpr size_t kClassListTypeSize = 1;
constexpr size_t kTimeoutSize = 4;

}  // namespace

// ---------------------------------------------------------------------------
// Aliases

uint32_t TzbServerCommandHandler::schSessionAliasAdd(const TzbDataMessage& aMsg, const std::string& aAlias,
                                                     const std::string& aPath, const bool* aEnforce) {
  if (schLogging()) {
    std::vector<std::string> lines{schLogLine("Alias", aAlias), schLogLine("Path", aPath)};
    if (aEnforce) lines.push_back(schLogBool("Enforce", *aEnforce));
    schLogRequest(aMsg, lines);
  }
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->AliasAdd(aAlias, aPath, aEnforce && *aEnforce);
  schLogResult(code);
  return code;
}

uint32_t TzbServerCommandHandler::schSessionAliasDelete(const TzbDataMessage& aMsg, const std::string& aAlias) {
  if (schLogging()) schLogRequest(aMsg, {schLogLine("Alias", aAlias)});
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->AliasDelete(aAlias);
  schLogResult(code);
  return code;
}

uint32_t TzbServerCommandHandler::schSessionAliasModify(const TzbDataMessage& aMsg, const std::string& aAlias,
                                                        const std::string& aNewName, const std::string& aNewPath,
                                                        const bool* aEnforce) {
  if (schLogging()) {
    std::vector<std::string> lines{schLogLine("Alias", aAlias), schLogLine("NewName", aNewName),
                                   schLogLine("NewPath", aNewPath)};
    if (aEnforce) lines.push_back(schLogBool("Enforce", *aEnforce));
    schLogRequest(aMsg, lines);
  }
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->AliasModify(aAlias, aNewName, aNewPath, aEnforce && *aEnforce);
  schLogResult(code);
  return code;
}

uint32_t TzbServerCommandHandler::schSessionAliasGetPath(const TzbDataMessage& aMsg, const std::string& aAlias,
                                                         std::string& aPath) {
  if (schLogging()) schLogRequest(aMsg, {schLogLine("Alias", aAlias)});
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->AliasGetPath(aAlias, aPath);
  if (code != 0) aPath.clear();
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogLine("Path", aPath));
  return code;
}

void TzbServerCommandHandler::nmSessionAliasAdd(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kAliasAddSize)) return;
  const TzbFixedRecord rec(aMsg);
  schReply(aMsg, schSessionAliasAdd(aMsg, rec.ShortString(0), rec.ShortString(256), nullptr));
}

void TzbServerCommandHandler::nmSessionAliasDelete(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kAliasDeleteSize)) return;
  const TzbFixedRecord rec(aMsg);
  schReply(aMsg, schSessionAliasDelete(aMsg, rec.ShortString(0)));
}

void TzbServerCommandHandler::nmSessionAliasModify(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kAliasModifySize)) return;
  const TzbFixedRecord rec(aMsg);
  schReply(aMsg,
           schSessionAliasModify(aMsg, rec.ShortString(0), rec.ShortString(256), rec.ShortString(512), nullptr));
}

void TzbServerCommandHandler::nmSessionAliasGetList(TzbDataMessage& aMsg) {
  if (schLogging()) schLogRequest(aMsg, {});
  TzbServerObjectRef<TzbAbstractSession> session;
  std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->AliasGetList(aliases);
  schLogResult(code);
  TzbMemoryStream reply;
  if (code == 0) {
    TzbWriter writer(reply);
    writer.WriteListBegin();
    for (const auto& alias : aliases) {
      writer.WriteString(alias->adAlias);
      writer.WriteString(alias->adPath);
    }
    writer.WriteListEnd();
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmSessionAliasGetPath(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kAliasGetPathSize)) return;
  const TzbFixedRecord rec(aMsg);
  std::string path;
  const uint32_t code = schSessionAliasGetPath(aMsg, rec.ShortString(0), path);
  // Always 256 bytes; the path is cut to 255 ANSI bytes, zero behind it.
  uint8_t reply[256];
  zbTextToShortString(path, reply);
  schReply(aMsg, code, reply, sizeof(reply));
}

void TzbServerCommandHandler::nmSessionAliasAdd3(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const std::string alias = reader.ReadString();
  const std::string path = reader.ReadString();
  const bool enforce = reader.ReadBoolean();
  schReply(aMsg, schSessionAliasAdd(aMsg, alias, path, &enforce));
}

void TzbServerCommandHandler::nmSessionAliasDelete3(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const std::string alias = reader.ReadString();
  schReply(aMsg, schSessionAliasDelete(aMsg, alias));
}

void TzbServerCommandHandler::nmSessionAliasModify3(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const std::string alias = reader.ReadString();
  const std::string newName = reader.ReadString();
  const std::string newPath = reader.ReadString();
  const bool enforce = reader.ReadBoolean();
  schReply(aMsg, schSessionAliasModify(aMsg, alias, newName, newPath, &enforce));
}

void TzbServerCommandHandler::nmSessionAliasGetPath3(TzbDataMessage& aMsg) {
  std::string alias;
  {
    TzbRequestReader reader(aMsg);
    alias = reader.ReadString();
  }
  std::string path;
  const uint32_t code = schSessionAliasGetPath(aMsg, alias, path);
  TzbMemoryStream reply;
  if (code == 0) {
    TzbWriter writer(reply);
    writer.WriteString(path);
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

// ---------------------------------------------------------------------------
// Requests without a body

uint32_t TzbServerCommandHandler::schSessionCall(const TzbDataMessage& aMsg,
                                                 uint32_t (*aCall)(TzbAbstractSession& aSession)) {
  if (schLogging()) schLogRequest(aMsg, {});
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = aCall(*session.Get());
  schLogResult(code);
  return code;
}

void TzbServerCommandHandler::nmSessionCloseInactiveFolders(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionCall(aMsg, [](TzbAbstractSession& aSession) { return aSession.CloseInactiveFolders(); }));
}

void TzbServerCommandHandler::nmSessionCloseInactiveTables(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionCall(aMsg, [](TzbAbstractSession& aSession) { return aSession.CloseInactiveTables(); }));
}

void TzbServerCommandHandler::nmSessionPasswordRemoveAll(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionCall(aMsg, [](TzbAbstractSession& aSession) { return aSession.PasswordRemoveAll(); }));
}

void TzbServerCommandHandler::nmSessionFailed(TzbDataMessage& aMsg) {
  // Later calls on the session's objects fail; this reply still carries 0.
  schReply(aMsg, schSessionCall(aMsg, [](TzbAbstractSession& aSession) -> uint32_t {
             TzbAbstractSession::Failed(&aSession, false);
             return 0;
           }));
}

void TzbServerCommandHandler::nmSessionFailedPermanent(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionCall(aMsg, [](TzbAbstractSession& aSession) -> uint32_t {
             TzbAbstractSession::Failed(&aSession, true);
             return 0;
           }));
}

// ---------------------------------------------------------------------------
// Databases and transaction contexts

void TzbServerCommandHandler::nmSessionDatabaseOpen(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseOpenSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string aliasType = rec.ShortString(0);
  const std::string alias = rec.ShortString(256);
  const uint8_t openMode = rec.U8(512);
  const uint8_t shareMode = rec.U8(513);
  const uint32_t timeout = rec.U32(514);
  if (schLogging())
    schLogRequest(aMsg, {schLogLine("AliasType", aliasType), schLogLine("Alias", alias),
                         schLogLine("OpenMode", schOpenModeName(openMode)),
                         schLogLine("ShareMode", schShareModeName(shareMode)), schLogInt("Timeout", timeout)});
  TzbServerObjectRef<TzbAbstractSession> session;
  TzbAbstractDatabase* database = nullptr;
  uint32_t code = schLookupSession(aMsg, session);
  // A mode the session does not know is refused without data.
  uint32_t refused = 0;
  if (code == 0) refused = schCheckOpenMode(openMode);
  if (code == 0 && refused == 0) refused = schCheckShareMode(shareMode);
  if (refused != 0) code = refused;
  if (code == 0)
    code = session->DatabaseOpen(database, aliasType, alias, nullptr, static_cast<TzbOpenMode>(openMode),
                                 static_cast<TzbShareMode>(shareMode), timeout);
  if (code == 0 && !database) code = zbErr::InvalidHandle;
  // Four bytes otherwise: the new database's id, or 0.
  const uint32_t databaseID = code == 0 ? database->RemoteID() : 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex("DBaseID", databaseID));
  schReply(aMsg, code, refused != 0 ? nullptr : &databaseID, refused != 0 ? 0 : sizeof(databaseID));
}

void TzbServerCommandHandler::nmSessionDatabaseOpen2(TzbDataMessage& aMsg) {
  std::string aliasType, alias;
  uint32_t contextID = 0, timeout = 0;
  int64_t openMode = omReadOnly;
  int64_t shareMode = smShared;
  {
    TzbRequestReader reader(aMsg);
    aliasType = reader.ReadString();
    alias = reader.ReadString();
    contextID = static_cast<uint32_t>(reader.ReadInteger());
    openMode = reader.ReadInteger();
    shareMode = reader.ReadInteger();
    timeout = static_cast<uint32_t>(reader.ReadInteger());
  }
  if (schLogging())
    schLogRequest(aMsg, {schLogLine("AliasType", aliasType), schLogLine("Alias", alias),
                         schLogLine("OpenMode", schOpenModeName(openMode)),
                         schLogLine("ShareMode", schShareModeName(shareMode)), schLogInt("Timeout", timeout)});
  TzbServerObjectRef<TzbAbstractSession> session;
  TzbServerObjectRef<TzbAbstractTransContext> context;
  TzbAbstractDatabase* database = nullptr;
  uint32_t code = schLookupSession(aMsg, session);
  // A shared context must be one of the caller's session.
  if (code == 0 && contextID != 0) code = schLookup(aMsg, contextID, context);
  // Narrowed, a mode out of range would open the database another way.
  if (code == 0) code = schCheckOpenMode(openMode);
  if (code == 0) code = schCheckShareMode(shareMode);
  if (code == 0)
    code = session->DatabaseOpen(database, aliasType, alias, context.Get(), static_cast<TzbOpenMode>(openMode),
                                 static_cast<TzbShareMode>(shareMode), timeout);
  if (code == 0 && !database) code = zbErr::InvalidHandle;
  schLogResult(code);
  TzbMemoryStream reply;
  if (code == 0) {
    const bool ownContext = contextID == 0;
    TzbAbstractTransContext* own = database->TransContext();
    const uint32_t ownContextID = ownContext && own ? own->RemoteID() : 0;
    const uint32_t databaseID = database->RemoteID();
    if (schLogging()) {
      if (ownContext) schLogValue(schLogHex("TransCtx", ownContextID));
      schLogValue(schLogHex("DBaseID", databaseID));
    }
    TzbWriter writer(reply);
    writer.WriteBoolean(ownContext);
    if (ownContext) writer.WriteInteger(static_cast<int32_t>(ownContextID));
    writer.WriteInteger(static_cast<int32_t>(databaseID));
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmSessionTransContextCreate(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTimeoutSize)) return;
  const uint32_t timeout = TzbFixedRecord(aMsg).U32(0);
  // This entry names no session.
  if (schLogging()) schLogRequest(aMsg, {schLogInt("Timeout", timeout)}, false);
  TzbServerObjectRef<TzbAbstractSession> session;
  TzbAbstractTransContext* context = nullptr;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = session->TransContextCreate(context, timeout);
  if (code == 0 && !context) code = zbErr::InvalidHandle;
  const uint32_t contextID = code == 0 ? context->RemoteID() : 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex("TransCtx", contextID));
  schReply(aMsg, code, &contextID, sizeof(contextID));
}

// ---------------------------------------------------------------------------
// Registered engine classes and table passwords

void TzbServerCommandHandler::nmSessionGetRegisteredEngines(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kClassListTypeSize)) return;
  const uint8_t type = TzbFixedRecord(aMsg).U8(0);
  const auto listType = static_cast<TzbClassListType>(type);
  if (schLogging()) schLogRequest(aMsg, {schLogLine("SubEngine", schClassListTypeName(listType))});
  TzbServerObjectRef<TzbAbstractSession> session;
  TStringList classes;
  uint32_t code = schLookupSession(aMsg, session);
  // Indices engines are not listed, and no type lies beyond the last.
  if (code == 0 && (listType == setIndicesEngines || listType > setRIActionDescriptors))
    code = EzbBaseException::zbSetMessage(zbErr::ObjectNotFound, zbErrorCodeToText(zbErr::ObjectNotFound));
  else if (code == 0)
    code = session->GetRegisteredClassList(listType, classes);
  schLogResult(code);
  TzbMemoryStream reply;
  if (code == 0) {
    TzbWriter writer(reply);
    writer.WriteListBegin();
    for (int i = 0; i < classes.Count(); ++i) writer.WriteString(classes.Strings(i));
    writer.WriteListEnd();
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

uint32_t TzbServerCommandHandler::schSessionPassword(TzbDataMessage& aMsg, bool aAdd) {
  std::string password;
  {
    TzbRequestReader reader(aMsg);
    password = zbUtf16ToUtf8(reader.ReadWideString());
  }
  // The password itself is never logged.
  if (schLogging()) schLogRequest(aMsg, {});
  TzbServerObjectRef<TzbAbstractSession> session;
  uint32_t code = schLookupSession(aMsg, session);
  if (code == 0) code = aAdd ? session->PasswordAdd(password) : session->PasswordRemove(password);
  schLogResult(code);
  return code;
}

void TzbServerCommandHandler::nmSessionPasswordAdd(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionPassword(aMsg, true));
}

void TzbServerCommandHandler::nmSessionPasswordRemove(TzbDataMessage& aMsg) {
  schReply(aMsg, schSessionPassword(aMsg, false));
}

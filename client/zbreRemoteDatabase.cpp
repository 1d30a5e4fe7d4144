// The client image of a database a remote session opened.

#include "client/zbreRemoteServerEngine.h"

#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"

namespace {

struct TDatabaseBlock {
  void* Data = nullptr;
  ~TDatabaseBlock() { zbFreeMem(Data); }
};

uint32_t RemoteDatabaseSetCode(uint32_t aCode) { return EzbBaseException::zbSetMessage(aCode, zbErrorCodeToText(aCode)); }

void WritePassword(TzbWriter& aWriter, const std::string& aPassword) {
  aWriter.WriteWideString(zbUtf8ToUtf16(aPassword));
}

// A tagged body that starts with the database id.
struct TDatabaseBody {
  TzbMemoryStream Stream;
  TzbWriter Writer{Stream};
  // The head most table requests share: the database, the table, its password.
  void TableHead(TzbBaseID aDatabaseID, const std::string& aTableName, const std::string& aPassword) {
    Writer.WriteInteger(static_cast<int32_t>(aDatabaseID));
    Writer.WriteString(aTableName);
    WritePassword(Writer, aPassword);
  }
  TzbMemoryStream& Done() {
    Writer.FlushBuffer();
    return Stream;
  }
};

// Reads the 4-byte length of a block and checks it against what is left.
int32_t BlockLength(TStream& aStream) {
  int32_t length = 0;
  aStream.ReadBuffer(&length, 4);
  if (length < 0 || length > aStream.Size() - aStream.Position())
    throw EReadError("Stream read error");
  return length;
}

}  // namespace

TzbRemoteDatabase::TzbRemoteDatabase(TzbRemoteSession* aSession, uint32_t aTimeout, bool aOwnsCtx,
                                     TzbRemoteTransContext* aTransContext, TzbBaseID aDatabaseID)
    : TzbAbstractDatabase(aSession, aTransContext, aTimeout),
      ProcessRequest(aSession->BoundProcessRequest()),
      SessionRequests(aSession),
      rdRemoteThreadPriority(aSession->GetRemoteThreadPriority()),
      rdServerVersion(aSession->GetServerVersion()),
      rdDatabaseID(aDatabaseID),
      rdOwnedTransContext(aOwnsCtx ? aTransContext : nullptr) {}

TzbRemoteDatabase::~TzbRemoteDatabase() {
  // The abstract destruction has freed the statements and cursors by now.
  if (ProcessRequest) {
    try {
      uint8_t body[4];
      zbPutUInt32(body, rdDatabaseID);
      ProcessRequest(this, rdRemoteThreadPriority, zbsdRequest::DatabaseClose, Timeout(), body, sizeof body, nullptr,
                     nullptr, nmdByteArray);
    } catch (...) {
    }
  }
  if (TzbRemoteTransContext* owned = std::exchange(rdOwnedTransContext, nullptr)) {
    try {
      TzbAbstractServerObject::FreeObject(owned);
    } catch (...) {
    }
  }
}

uint32_t TzbRemoteDatabase::SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply) {
  TStream* target = aReply;
  return ProcessRequest(this, rdRemoteThreadPriority, aMsgID, Timeout(), aBody.Memory(),
                        static_cast<uint32_t>(aBody.Size()), aReply ? &target : nullptr, nullptr,
                        aReply ? nmdStream : nmdByteArray);
}

uint32_t TzbRemoteDatabase::SendFixed(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply,
                                      uint32_t aReplySize) {
  TDatabaseBlock block;
  uint32_t length = 0;
  const uint32_t result = ProcessRequest(this, rdRemoteThreadPriority, aMsgID, Timeout(), aData, aLength,
                                         aReply ? &block.Data : nullptr, &length, nmdByteArray);
  if (result != 0 || !aReply) return result;
  if (length != aReplySize || !block.Data) zbreReplySizeViolation(aMsgID, aReplySize, length);
  std::memcpy(aReply, block.Data, aReplySize);
  return 0;
}

std::unique_ptr<TzbRequestWriter> TzbRemoteDatabase::CreateRequest() {
  auto writer = std::make_unique<TzbRequestWriter>(
      [this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
        return ProcessRequest(this, rdRemoteThreadPriority, aMsgID, Timeout(), aRequest.Memory(),
                              static_cast<uint32_t>(aRequest.Size()), aReply, nullptr, nmdStream);
      });
  writer->WriteInteger(static_cast<int32_t>(rdDatabaseID));
  return writer;
}

uint32_t TzbRemoteDatabase::StartTask(TzbMsgID aMsgID, TzbMemoryStream& aBody, TzbAbstractTaskInfo*& aTaskInfo,
                                      bool aTakePriority) {
  aTaskInfo = nullptr;
  auto make = zbRemoteObjectMakers().CreateTaskInfo;
  if (!make) return asoNotSupported("Remote task information");
  uint8_t reply[4];
  const uint32_t result = SendFixed(aMsgID, aBody.Memory(), static_cast<uint32_t>(aBody.Size()), reply, 4);
  if (result != 0) return result;
  aTaskInfo = make(RemoteSession(), zbGetUInt32(reply));
  if (aTaskInfo && aTakePriority) aTaskInfo->SetRemoteThreadPriority(rdRemoteThreadPriority);
  return 0;
}

HRESULT TzbRemoteDatabase::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                             const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  if (!create) return E_NOTIMPL;
  return create(SessionRequests, zbreMsg::DatabaseCreateInstance, &rdDatabaseID, aName, aClassID, aOuter,
                aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// Options and time-out

uint32_t TzbRemoteDatabase::OptionClear(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(zbsdRequest::DatabaseOptionClear);
}

uint32_t TzbRemoteDatabase::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(zbsdRequest::DatabaseOptionSet);
}

uint32_t TzbRemoteDatabase::OptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(zbsdRequest::DatabaseOptionGet, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

bool TzbRemoteDatabase::ExplicitAllowSystem() {
  std::string value;
  return OptionGet("ALLOWSYSTEMTABLEACCESS", value) == 0 && value == "1";
}

uint32_t TzbRemoteDatabase::OptionGetEffective(const std::string& aName, std::string& aValue) {
  aValue.clear();
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(zbsdRequest::DatabaseOptionGetEffective, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteDatabase::OptionList(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(zbsdRequest::DatabaseOptionList, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

uint32_t TzbRemoteDatabase::OptionListEffective(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(zbsdRequest::DatabaseOptionListEffective, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

void TzbRemoteDatabase::SetTimeout(uint32_t aValue) {
  if (aValue == Timeout()) return;
  TzbAbstractDatabase::SetTimeout(aValue);
  uint8_t body[8];
  zbPutUInt32(body, rdDatabaseID);
  zbPutUInt32(body + 4, aValue);
  SendFixed(zbsdRequest::DatabaseSetTimeout, body, sizeof body, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Table maintenance

uint32_t TzbRemoteDatabase::TableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                                       TzbDataDictionary* aDictionary, TzbTableScope aTableScope, bool aAllowSystem) {
  if (!aDictionary) return RemoteDatabaseSetCode(zbErr::InvalidParameter);
  aDictionary->CheckValid(true);
  uint32_t result = zbCheckValidRootTableName(aTableName, false, aAllowSystem);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Bool(aOverWrite), TzbActionArg::Str(aTableName),
                              TzbActionArg::Obj(aDictionary)};
  result = NotifyExtenders(eaTableBuild, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteBoolean(aOverWrite);
  body.Writer.WriteInteger(static_cast<int32_t>(aTableScope));
  WritePassword(body.Writer, aPassword);
  body.Writer.WriteString(aTableName);
  aDictionary->WriteToWriter(body.Writer, rdServerVersion);
  result = SendStream(zbsdRequest::DatabaseTableBuild, body.Done(), nullptr);
  if (result == 0) NotifyExtenders(eaTableBuild, false, args);
  return result;
}

uint32_t TzbRemoteDatabase::TablePack(const std::string& aTableName, const std::string& aPassword,
                                      TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  result = NotifyExtenders(eaTablePack, true, {TzbActionArg::Str(aTableName)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  return StartTask(zbsdRequest::DatabaseTablePack2, body.Done(), aTaskInfo, false);
}

uint32_t TzbRemoteDatabase::TableBackup(const std::string& aTableName, const std::string& aPassword,
                                        TzbAbstractDatabase* aTargetDatabase, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  auto* target = dynamic_cast<TzbRemoteDatabase*>(aTargetDatabase);
  if (!target) return RemoteDatabaseSetCode(zbErr::InvalidParameter);
  if (target->Session() != Session()) return RemoteDatabaseSetCode(zbErr::NotSameSession);
  result = NotifyExtenders(eaTableBackup, true, {TzbActionArg::Str(aTableName), TzbActionArg::Obj(target)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  body.Writer.WriteInteger(static_cast<int32_t>(target->rdDatabaseID));
  return StartTask(zbsdRequest::DatabaseTableBackup, body.Done(), aTaskInfo, false);
}

uint32_t TzbRemoteDatabase::TableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                                              const std::string& aIndexName, int32_t aIndexID,
                                              TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  uint32_t result = zbCheckValidTableName(aTableName, true, false);
  if (result == 0) result = zbCheckValidIdentifier(aIndexName, zbErr::InvalidIndexName, true, true);
  if (result != 0) return result;
  result = NotifyExtenders(eaTableRebuildIndex, true, {TzbActionArg::Str(aTableName), TzbActionArg::Int(aIndexID)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  body.Writer.WriteString(aIndexName);
  body.Writer.WriteInteger(aIndexID);
  return StartTask(zbsdRequest::DatabaseTableRebuildIndex2, body.Done(), aTaskInfo, false);
}

uint32_t TzbRemoteDatabase::TableRestructure(const std::string& aTableName, const std::string& aPassword,
                                             TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                                             bool aAllowSystem, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (!aDictionary || !aMapperDesc) return RemoteDatabaseSetCode(zbErr::InvalidParameter);
  uint32_t result = zbCheckValidRootTableName(aTableName, true, aAllowSystem);
  if (result != 0) return result;
  result = NotifyExtenders(eaTableRestructure, true,
                           {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary),
                            TzbActionArg::Obj(aMapperDesc)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  aDictionary->WriteToWriter(body.Writer, rdServerVersion);
  aMapperDesc->WriteToWriter(body.Writer, rdServerVersion);
  return StartTask(zbsdRequest::DatabaseTableRestructure2, body.Done(), aTaskInfo, true);
}

uint32_t TzbRemoteDatabase::TableAddIndex(const std::string& aTableName, const std::string& aPassword,
                                          TzbIndexDescriptor* aIndexDesc, bool aNewDefault) {
  if (!aIndexDesc) return RemoteDatabaseSetCode(zbErr::InvalidParameter);
  uint32_t result = zbCheckValidTableName(aTableName, true, false);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aIndexDesc),
                              TzbActionArg::Bool(aNewDefault)};
  result = NotifyExtenders(eaTableAddIndex, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  WritePassword(body.Writer, aPassword);
  body.Writer.WriteBoolean(aNewDefault);
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteString(aTableName);
  aIndexDesc->SaveStandalone(body.Writer, rdServerVersion);
  result = SendStream(zbsdRequest::DatabaseTableAddIndex, body.Done(), nullptr);
  if (result == 0) NotifyExtenders(eaTableAddIndex, false, args);
  return result;
}

uint32_t TzbRemoteDatabase::TableDropIndex(const std::string& aTableName, const std::string& aPassword,
                                           const std::string& aIndexName, int32_t aIndexID) {
  uint32_t result = zbCheckValidTableName(aTableName, true, false);
  if (result == 0) result = zbCheckValidIdentifier(aIndexName, zbErr::InvalidIndexName, true, true);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Str(aIndexName),
                              TzbActionArg::Int(aIndexID)};
  result = NotifyExtenders(eaTableDropIndex, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  body.Writer.WriteString(aIndexName);
  body.Writer.WriteInteger(aIndexID);
  result = SendStream(zbsdRequest::DatabaseTableDropIndex2, body.Done(), nullptr);
  if (result == 0) NotifyExtenders(eaTableDropIndex, false, args);
  return result;
}

uint32_t TzbRemoteDatabase::TableRename(const std::string& aOldName, const std::string& aNewName,
                                        const std::string& aPassword) {
  uint32_t result = zbCheckValidRootTableName(aOldName, true, false);
  if (result == 0) result = zbCheckValidRootTableName(aNewName, false, false);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Str(aOldName), TzbActionArg::Str(aNewName)};
  result = NotifyExtenders(eaTableRename, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteString(aOldName);
  body.Writer.WriteString(aNewName);
  WritePassword(body.Writer, aPassword);
  result = SendStream(zbsdRequest::DatabaseTableRename2, body.Done(), nullptr);
  if (result == 0) NotifyExtenders(eaTableRename, false, args);
  return result;
}

uint32_t TzbRemoteDatabase::TableRecover(const std::string& aTableName, const std::string& aPassword,
                                         TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  result = NotifyExtenders(eaTableRecover, true, {TzbActionArg::Str(aTableName)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  result = StartTask(zbsdRequest::DatabaseTableRecover2, body.Done(), aTaskInfo, true);
  if (result == 0) NotifyExtenders(eaTableRecover, false, {TzbActionArg::Str(aTableName)});
  return result;
}

uint32_t TzbRemoteDatabase::TableVerifyChecksum(const std::string& aTableName, const std::string& aPassword,
                                                bool aRaw, bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  if (rdServerVersion < zbreChecksumServerVersion)
    return EzbBaseException::zbSetMessage(zbErr::IncompatibleVersion,
                                          zbErrorCodeToText(zbErr::IncompatibleVersion) +
                                              "\r\nMinimum required Version: 3.09.00");
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Bool(aRaw),
                              TzbActionArg::Bool(aForceRecheck)};
  result = NotifyExtenders(eaTableVerifyChecksum, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  body.Writer.WriteBoolean(aRaw);
  body.Writer.WriteBoolean(aForceRecheck);
  result = StartTask(zbsdRequest::DatabaseTableVerifyChecksum, body.Done(), aTaskInfo, true);
  if (result == 0)
    NotifyExtenders(eaTableVerifyChecksum, false,
                    {TzbActionArg::Str(aTableName), TzbActionArg::Bool(aRaw), TzbActionArg::Bool(aForceRecheck),
                     TzbActionArg::Obj(aTaskInfo)});
  return result;
}

// Delete and empty share their form.
namespace {
template <class F>
uint32_t NamedTableCall(TzbRemoteDatabase& aDatabase, TzbEngineAction aAction, const std::string& aTableName, F aSend) {
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  result = aDatabase.NotifyExtenders(aAction, true, {TzbActionArg::Str(aTableName)});
  if (result != 0) return result;
  result = aSend();
  if (result == 0) aDatabase.NotifyExtenders(aAction, false, {TzbActionArg::Str(aTableName)});
  return result;
}
}  // namespace

uint32_t TzbRemoteDatabase::TableDelete(const std::string& aTableName, const std::string& aPassword) {
  return NamedTableCall(*this, eaTableDelete, aTableName, [&] {
    TDatabaseBody body;
    body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
    body.Writer.WriteString(aTableName);
    WritePassword(body.Writer, aPassword);
    return SendStream(zbsdRequest::DatabaseTableDelete2, body.Done(), nullptr);
  });
}

uint32_t TzbRemoteDatabase::TableEmpty(const std::string& aTableName, const std::string& aPassword) {
  return NamedTableCall(*this, eaTableEmpty, aTableName, [&] {
    TDatabaseBody body;
    body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
    body.Writer.WriteString(aTableName);
    WritePassword(body.Writer, aPassword);
    return SendStream(zbsdRequest::DatabaseTableEmpty2, body.Done(), nullptr);
  });
}

uint32_t TzbRemoteDatabase::TableChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                                                const std::string& aNewPassword) {
  const uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  TDatabaseBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteString(aTableName);
  WritePassword(body.Writer, aOldPassword);
  WritePassword(body.Writer, aNewPassword);
  return SendStream(zbsdRequest::DatabaseTableChangePassword, body.Done(), nullptr);
}

uint32_t TzbRemoteDatabase::TableExists(const std::string& aTableName, const std::string& aPassword, bool& aExists,
                                        bool aAllowSystem) {
  aExists = false;
  if (aTableName.empty()) return 0;
  uint32_t result = zbCheckValidTableName(aTableName, false, aAllowSystem);
  if (result != 0) return result;
  result = NotifyExtenders(eaTableExists, true, {TzbActionArg::Str(aTableName), TzbActionArg::Ptr(&aExists)});
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  TzbMemoryStream& stream = body.Done();
  uint8_t exists = 0;
  result = SendFixed(zbsdRequest::DatabaseTableExists2, stream.Memory(), static_cast<uint32_t>(stream.Size()),
                     &exists, 1);
  if (result != 0) return result;
  aExists = exists != 0;
  NotifyExtenders(eaTableExists, false, {TzbActionArg::Str(aTableName), TzbActionArg::Ptr(&aExists)});
  return 0;
}

uint32_t TzbRemoteDatabase::TableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                                               TzbDataDictionary* aDictionary) {
  if (!aDictionary) return RemoteDatabaseSetCode(zbErr::InvalidParameter);
  uint32_t result = zbCheckValidRootTableName(aTableName, true, false);
  if (result != 0) return result;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary)};
  result = NotifyExtenders(eaTableGetDictionary, true, args);
  if (result != 0) return result;
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  TzbMemoryStream reply;
  result = SendStream(zbsdRequest::DatabaseTableGetDictionary2, body.Done(), &reply);
  if (result != 0) return result;
  aDictionary->ReadFromStream(reply, aTableName);
  NotifyExtenders(eaTableGetDictionary, false, args);
  return 0;
}

namespace {
// List begin, names, list end; each name added to aList.
void ReadNames(TStream& aStream, TStringList& aList) {
  TzbReader reader(aStream);
  reader.ReadListBegin();
  while (!reader.EndOfList()) aList.Add(reader.ReadString());
  reader.ReadListEnd();
}
}  // namespace

uint32_t TzbRemoteDatabase::TableGetList(TStringList& aList) {
  aList.BeginUpdate();
  aList.Clear();
  aList.EndUpdate();
  uint32_t result = NotifyExtenders(eaTableGetList, true, {TzbActionArg::Obj(&aList)});
  if (result != 0) return result;
  uint8_t body[4];
  zbPutUInt32(body, rdDatabaseID);
  TzbMemoryStream reply;
  TStream* target = &reply;
  result = ProcessRequest(this, rdRemoteThreadPriority, zbsdRequest::DatabaseTableGetList, Timeout(), body,
                          sizeof body, &target, nullptr, nmdStream);
  if (result != 0) return result;
  aList.BeginUpdate();
  try {
    ReadNames(reply, aList);
  } catch (...) {
    aList.EndUpdate();
    throw;
  }
  aList.EndUpdate();
  NotifyExtenders(eaTableGetList, false, {TzbActionArg::Obj(&aList)});
  return 0;
}

uint32_t TzbRemoteDatabase::TableAutoIncGet(const std::string& aTableName, const std::string& aPassword,
                                            uint32_t& aValue) {
  aValue = 0;
  const uint32_t check = zbCheckValidTableName(aTableName, true, false);
  if (check != 0) return check;
  TDatabaseBody body;
  WritePassword(body.Writer, aPassword);
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteString(aTableName);
  TzbMemoryStream& stream = body.Done();
  uint8_t reply[4];
  const uint32_t result = SendFixed(zbsdRequest::DatabaseTableAutoIncGet, stream.Memory(),
                                    static_cast<uint32_t>(stream.Size()), reply, 4);
  if (result == 0) aValue = zbGetUInt32(reply);
  return result;
}

uint32_t TzbRemoteDatabase::GetChangedTables(TStringList& aTables) {
  uint32_t result = NotifyExtenders(eaGetChangedTables, true, {TzbActionArg::Obj(&aTables)});
  if (result != 0) return result;
  uint8_t body[4];
  zbPutUInt32(body, rdDatabaseID);
  TzbMemoryStream reply;
  TStream* target = &reply;
  result = ProcessRequest(this, rdRemoteThreadPriority, zbreMsg::DatabaseGetChangedTables, Timeout(), body,
                          sizeof body, &target, nullptr, nmdStream);
  if (result != 0) return result;
  TStringList names;
  ReadNames(reply, names);
  if (names.Count() > 0) {
    aTables.BeginUpdate();
    for (int i = 0; i < names.Count(); ++i) aTables.Add(names.Strings(i));
    aTables.EndUpdate();
  }
  NotifyExtenders(eaGetChangedTables, false, {TzbActionArg::Obj(&aTables)});
  return 0;
}

// ---------------------------------------------------------------------------
// Cursors and statements

uint32_t TzbRemoteDatabase::CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName,
                                       const std::string& aPassword, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                                       uint32_t aTimeout, bool aAllowSystem) {
  aCursor = nullptr;
  const uint32_t check = zbCheckValidTableName(aTableName, true, aAllowSystem);
  if (check != 0) return check;
  auto make = zbRemoteObjectMakers().CreateCursor;
  if (!make) return asoNotSupported("Remote cursors");
  TDatabaseBody body;
  body.TableHead(rdDatabaseID, aTableName, aPassword);
  body.Writer.WriteInteger(static_cast<int32_t>(aOpenMode));
  body.Writer.WriteInteger(static_cast<int32_t>(aShareMode));
  body.Writer.WriteInteger(static_cast<int32_t>(aTimeout));
  TzbMemoryStream reply;
  const uint32_t result = SendStream(zbreMsg::DatabaseCursorOpen2, body.Done(), &reply);
  if (result != 0) return result;
  auto dictionary = std::make_unique<TzbDataDictionary>(TzbDataDictionary::TzbForReading{});
  TzbBaseID cursorID = 0;
  int32_t indexID = 0;
  {
    TzbReader reader(reply);
    cursorID = static_cast<TzbBaseID>(reader.ReadInteger());
    indexID = reader.ReadInteger();
  }
  dictionary->ReadFromStream(reply, aTableName);
  aCursor = make(this, aTimeout, cursorID, indexID, dictionary.release(), aTableName);
  return 0;
}

uint32_t TzbRemoteDatabase::StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  auto make = zbRemoteObjectMakers().CreateStatement;
  if (!make) return asoNotSupported("Remote statements");
  uint8_t body[8];
  zbPutUInt32(body, rdDatabaseID);
  zbPutUInt32(body + 4, aTimeout);
  uint8_t reply[4];
  const uint32_t result = SendFixed(zbsdRequest::DatabaseStatementAlloc, body, sizeof body, reply, 4);
  if (result != 0) return result;
  aStatement = make(this, aTimeout, zbGetUInt32(reply));
  return 0;
}

uint32_t TzbRemoteDatabase::StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType,
                                                const std::u16string& aQueryText, TStream* aPrepareStream,
                                                const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                                                TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode,
                                                TStream* aExecStream, TStream* aGetParamsStream,
                                                TzbStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  aPhase = sedAlloc;
  const int32_t paramCount = aParams ? static_cast<int32_t>(aParams->size()) : 0;
  TStream* getParams = paramCount > 0 ? aGetParamsStream : nullptr;
  TDatabaseBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rdDatabaseID));
  body.Writer.WriteInteger(static_cast<int32_t>(aTimeout));
  body.Writer.WriteInteger(static_cast<int32_t>(aStatementType));
  body.Writer.WriteWideString(aQueryText);
  body.Writer.WriteInteger(paramCount);
  if (paramCount > 0) {
    body.Writer.WriteInteger(getParams ? 3 : 2);
    for (const TzbSqlParamDesc& param : *aParams) {
      body.Writer.WriteString(param.piParamName);
      body.Writer.WriteInteger(static_cast<int32_t>(param.piParamType));
      body.Writer.WriteInteger(static_cast<int32_t>(param.piDataType));
      if (param.piParamType == zbptUnknown || param.piParamType == zbptInput || param.piParamType == zbptInputOutput) {
        body.Writer.WriteInteger(static_cast<int32_t>(param.piData.size()));
        if (!param.piData.empty()) {
          body.Writer.WriteListBegin();
          body.Writer.Write(param.piData.data(), static_cast<int32_t>(param.piData.size()));
          body.Writer.WriteListEnd();
        }
      } else {
        body.Writer.WriteInteger(0);
      }
    }
  }
  body.Writer.WriteInteger(static_cast<int32_t>(aOpenMode));
  TzbMemoryStream reply;
  uint32_t result = SendStream(zbsdRequest::DatabaseStatementExecDirect, body.Done(), &reply);
  if (reply.Size() == 0) return result == 0 ? zbErr::NoErrorCode : result;
  reply.SetPosition(0);
  uint8_t phase = 0;
  reply.ReadBuffer(&phase, 1);
  // A run that went through to its end reports the free phase: no section of its own.
  if (phase > sedFree) throw EReadError("Invalid property value");
  aPhase = static_cast<TzbStatementExecDirectPhase>(phase);
  TStream* const blocks[] = {aPrepareStream, aSetParamsStream, aExecStream, getParams};
  bool gotExec = false, gotGetParams = false;
  const uint8_t lastSection = phase < sedGetParams ? phase : static_cast<uint8_t>(sedGetParams);
  for (uint8_t p = sedPrepare; p <= lastSection; ++p) {
    if (p == sedGetParams && !getParams) break;
    const int32_t length = BlockLength(reply);
    TStream* target = blocks[p - 1];
    if (target) {
      const auto* at = static_cast<const uint8_t*>(reply.Memory()) + reply.Position();
      target->WriteBuffer(at, length);
      target->SetPosition(0);
    }
    reply.Seek(length, soFromCurrent);
    if (p == sedExec) gotExec = target != nullptr;
    if (p == sedGetParams) gotGetParams = true;
  }
  if (result == 0 && gotExec) {
    uint32_t handle = 0;
    aExecStream->ReadBuffer(&handle, 4);
    if (handle != 0) {
      auto make = zbRemoteObjectMakers().CreateCursor;
      auto dictionary = std::make_unique<TzbDataDictionary>();
      {
        TzbReader reader(*aExecStream);
        dictionary->ReadFromReader(reader);
      }
      const int32_t afterDictionary = aExecStream->Position();
      int32_t indexID = -1;
      if (dictionary->IndicesDescriptor() && dictionary->IndicesDescriptor()->IndexCount() > 0) {
        uint8_t live = 0;
        aExecStream->ReadBuffer(&live, 1);
        aExecStream->ReadBuffer(&indexID, 4);
        aExecStream->SetPosition(afterDictionary);
      }
      if (!make) return asoNotSupported("Remote cursors");
      aCursor = make(this, Timeout(), handle, indexID, dictionary.release(), std::string());
    }
  }
  if (result == 0 && gotGetParams) {
    auto mismatch = [&] {
      getParams->SetSize(0);
      return RemoteDatabaseSetCode(zbErr::InvalidParameter);
    };
    TzbReader reader(*getParams);
    if (reader.ReadInteger() != paramCount) return mismatch();
    auto& params = const_cast<TzbSqlParamList&>(*aParams);
    for (TzbSqlParamDesc& param : params) {
      if (reader.ReadInteger() != static_cast<int32_t>(param.piDataType)) return mismatch();
      const int32_t length = reader.ReadInteger();
      if (param.piParamType == zbptOutput || param.piParamType == zbptInputOutput || param.piParamType == zbptResult) {
        if (length < 0 || length > getParams->Size()) return mismatch();
        param.piData.resize(static_cast<size_t>(length));
        if (length > 0) {
          reader.ReadListBegin();
          reader.Read(param.piData.data(), length);
          reader.ReadListEnd();
        }
      } else if (length != 0) {
        return mismatch();
      }
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Free space and path

uint32_t TzbRemoteDatabase::GetFreespace(int64_t& aFreeSpace) {
  aFreeSpace = 0;
  uint8_t body[4];
  zbPutUInt32(body, rdDatabaseID);
  int64_t value = 0;
  const uint32_t result = SendFixed(zbreMsg::DatabaseGetFreeSpace, body, sizeof body, &value, 8);
  if (result == 0) aFreeSpace = value;
  return result;
}

uint32_t TzbRemoteDatabase::GetPath(std::string& aPath) {
  aPath.clear();
  uint8_t body[4];
  zbPutUInt32(body, rdDatabaseID);
  TDatabaseBlock reply;
  uint32_t length = 0;
  const uint32_t result = ProcessRequest(this, rdRemoteThreadPriority, zbreMsg::DatabaseGetPath3, Timeout(), body,
                                         sizeof body, &reply.Data, &length, nmdByteArray);
  if (result != 0 || !reply.Data) return result;
  std::u16string units(length / 2, u'\0');
  std::memcpy(units.data(), reply.Data, units.size() * 2);
  aPath = zbUtf16ToUtf8(units);
  return 0;
}

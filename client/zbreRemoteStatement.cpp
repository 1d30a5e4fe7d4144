// The remote statement: SQL text, parameters and execution carried to the
// server statement, and the result cursor built from the execution reply.

#include <cstring>

#include "client/zbStatementDataSet.h"
#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"

namespace {

namespace rq = zbsdRequest;

uint32_t SetCode(uint32_t aCode) { return EzbBaseException::zbSetMessage(aCode, zbErrorCodeToText(aCode)); }

bool SendsValue(TzbParamType aType) noexcept {
  return aType == zbptUnknown || aType == zbptInput || aType == zbptInputOutput;
}

// The statement's request body: the id first, then what the caller adds.
struct TBody {
  TzbMemoryStream Stream;
  TzbWriter Writer{Stream};
  explicit TBody(TzbBaseID aStatementID) { Writer.WriteInteger(static_cast<int32_t>(aStatementID)); }
  TzbMemoryStream& Done() {
    Writer.FlushBuffer();
    return Stream;
  }
};

TzbAbstractStatement* MakeStatement(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aStatementID) {
  return zbCreateServerObject<TzbRemoteStatement>(aDatabase, aTimeout, aStatementID);
}

// The statement's maker joins the remote engine's when the unit starts.
struct TRemoteStatementUnit {
  TRemoteStatementUnit() {
    TzbRemoteObjectMakers makers = zbRemoteObjectMakers();
    makers.CreateStatement = MakeStatement;
    zbSetRemoteObjectMakers(makers);
  }
} sRemoteStatementUnit;

}  // namespace

TzbRemoteStatement::TzbRemoteStatement(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbStatementID aStatementID)
    : TzbAbstractStatement(aDatabase, aTimeout),
      ProcessRequest(aDatabase->RemoteSession()->BoundProcessRequest()),
      SessionRequests(aDatabase->RemoteSession()),
      rsRemoteThreadPriority(aDatabase->GetRemoteThreadPriority()),
      rsServerVersion(aDatabase->ServerVersion()),
      rsStatementID(aStatementID) {}

TzbRemoteStatement::~TzbRemoteStatement() {
  if (!ProcessRequest) return;
  try {
    uint8_t body[4];
    zbPutUInt32(body, rsStatementID);
    ProcessRequest(this, rsRemoteThreadPriority, rq::StatementClose, Timeout(), body, sizeof body, nullptr, nullptr,
                   nmdByteArray);
  } catch (...) {
  }
}

uint32_t TzbRemoteStatement::SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply) {
  TStream* target = aReply;
  return ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), aBody.Memory(),
                        static_cast<uint32_t>(aBody.Size()), aReply ? &target : nullptr, nullptr,
                        aReply ? nmdStream : nmdByteArray);
}

std::unique_ptr<TzbRequestWriter> TzbRemoteStatement::CreateRequest() {
  auto writer = std::make_unique<TzbRequestWriter>([this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
    return ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), aRequest.Memory(),
                          static_cast<uint32_t>(aRequest.Size()), aReply, nullptr, nmdStream);
  });
  writer->WriteInteger(static_cast<int32_t>(rsStatementID));
  return writer;
}

HRESULT TzbRemoteStatement::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                              const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  if (!create) return E_NOTIMPL;
  return create(SessionRequests, rq::StatementCreateInstance, &rsStatementID, aName, aClassID, aOuter, aInterfaceID,
                aInterface);
}

// ---------------------------------------------------------------------------
// Options and time-out

uint32_t TzbRemoteStatement::OptionClear(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(rq::StatementOptionClear);
}

uint32_t TzbRemoteStatement::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(rq::StatementOptionSet);
}

uint32_t TzbRemoteStatement::OptionGet(const std::string& aName, std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::StatementOptionGet, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteStatement::OptionGetEffective(const std::string& aName, std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::StatementOptionGetEffective, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteStatement::OptionList(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::StatementOptionList, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

uint32_t TzbRemoteStatement::OptionListEffective(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::StatementOptionListEffective, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

void TzbRemoteStatement::SetTimeout(uint32_t aValue) {
  if (aValue == Timeout()) return;
  TzbAbstractStatement::SetTimeout(aValue);
  uint8_t body[8];
  zbPutUInt32(body, rsStatementID);
  zbPutUInt32(body + 4, aValue);
  ProcessRequest(this, rsRemoteThreadPriority, rq::StatementSetTimeout, Timeout(), body, sizeof body, nullptr, nullptr,
                 nmdByteArray);
}

// ---------------------------------------------------------------------------
// The four statement operations

uint32_t TzbRemoteStatement::Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText,
                                     TStream* aStream) {
  const TzbActionArgs args = {TzbActionArg::Int(aStatementType), TzbActionArg::Str(zbUtf16ToUtf8(aQueryText)),
                              TzbActionArg::Obj(aStream)};
  uint32_t result = NotifyExtenders(eaStatementPrepare, true, args);
  if (result != 0) return result;
  TBody body(rsStatementID);
  body.Writer.WriteInteger(static_cast<int32_t>(aStatementType));
  body.Writer.WriteWideString(aQueryText);
  result = SendStream(rq::StatementPrepare, body.Done(), aStream);
  if (result == 0) NotifyExtenders(eaStatementPrepare, false, args);
  return result;
}

uint32_t TzbRemoteStatement::Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) {
  aCursor = nullptr;
  if (!aStream) return SetCode(zbErr::InvalidParameter);
  aStream->SetSize(0);
  const TzbActionArgs args = {TzbActionArg::Ptr(&aCursor), TzbActionArg::Int(aOpenMode), TzbActionArg::Obj(aStream)};
  uint32_t result = NotifyExtenders(eaStatementExec, true, args);
  if (result != 0) return result;
  uint8_t body[5];
  zbPutUInt32(body, rsStatementID);
  body[4] = static_cast<uint8_t>(aOpenMode);
  TStream* target = aStream;
  result = ProcessRequest(this, rsRemoteThreadPriority, rq::StatementExec, Timeout(), body, sizeof body, &target,
                          nullptr, nmdStream);
  if (result != 0) return result;
  // A short reply is a read error of the stream, not a cursor of nothing.
  uint32_t cursorID = 0;
  aStream->ReadBuffer(&cursorID, 4);
  if (cursorID != 0) {
    auto make = zbRemoteObjectMakers().CreateCursor;
    auto dictionary = std::make_unique<TzbDataDictionary>(TzbDataDictionary::TzbForReading{});
    dictionary->ReadFromStream(*aStream, std::string());
    const int64_t afterDictionary = aStream->Position();
    int32_t indexID = -1;
    // Only a result with indices has a current one; the live flag before it
    // is the dataset's to read.
    if (dictionary->IndicesDescriptor() && dictionary->IndicesDescriptor()->IndexCount() > 0) {
      uint8_t live = 0;
      aStream->ReadBuffer(&live, 1);
      aStream->ReadBuffer(&indexID, 4);
      aStream->SetPosition(afterDictionary);
    }
    if (!make) return asoNotSupported("Remote cursors");
    aCursor = make(static_cast<TzbRemoteDatabase*>(Database()), Timeout(), cursorID, indexID, dictionary.release(),
                   std::string());
    if (aCursor) aCursor->SetRemoteThreadPriority(rsRemoteThreadPriority);
  }
  NotifyExtenders(eaStatementExec, false, args);
  return 0;
}

uint32_t TzbRemoteStatement::SetParams(const TzbSqlParamList& aParams, TStream* aStream) {
  const TzbActionArgs args = {TzbActionArg::Ptr(const_cast<TzbSqlParamList*>(&aParams)), TzbActionArg::Obj(aStream)};
  uint32_t result = NotifyExtenders(eaStatementSetParams, true, args);
  if (result != 0) return result;
  TBody body(rsStatementID);
  body.Writer.WriteInteger(static_cast<int64_t>(aParams.size()));
  if (!aParams.empty()) body.Writer.WriteInteger(2);
  for (const TzbSqlParamDesc& param : aParams) {
    body.Writer.WriteString(param.piParamName);
    body.Writer.WriteInteger(static_cast<int32_t>(param.piParamType));
    body.Writer.WriteInteger(static_cast<int32_t>(param.piDataType));
    // Output and result parameters have no value to send.
    if (!SendsValue(param.piParamType)) {
      body.Writer.WriteInteger(0);
      continue;
    }
    body.Writer.WriteInteger(static_cast<int64_t>(param.piData.size()));
    if (param.piData.empty()) continue;
    body.Writer.WriteListBegin();
    body.Writer.Write(param.piData.data(), static_cast<int32_t>(param.piData.size()));
    body.Writer.WriteListEnd();
  }
  result = SendStream(rq::StatementSetParams, body.Done(), aStream);
  if (result == 0) NotifyExtenders(eaStatementSetParams, false, args);
  return result;
}

uint32_t TzbRemoteStatement::GetParams(TzbSqlParamList& aParams, TStream* aStream) {
  const TzbActionArgs args = {TzbActionArg::Ptr(&aParams), TzbActionArg::Obj(aStream)};
  uint32_t result = NotifyExtenders(eaStatementGetParams, true, args);
  if (result != 0) return result;
  if (aParams.empty()) return 0;
  TBody body(rsStatementID);
  body.Writer.WriteInteger(static_cast<int64_t>(aParams.size()));
  for (const TzbSqlParamDesc& param : aParams) {
    body.Writer.WriteString(param.piParamName);
    body.Writer.WriteInteger(static_cast<int32_t>(param.piParamType));
    body.Writer.WriteInteger(static_cast<int32_t>(param.piDataType));
  }
  // The values are read here even when the caller keeps no stream.
  TzbMemoryStream own;
  TStream* reply = aStream ? aStream : &own;
  result = SendStream(rq::StatementGetParams, body.Done(), reply);
  if (result != 0) return result;
  if (zbReadGetParamsReply(*reply, aParams) != 0) {
    reply->SetSize(0);
    return SetCode(zbErr::InvalidParameter);
  }
  NotifyExtenders(eaStatementGetParams, false, args);
  return 0;
}

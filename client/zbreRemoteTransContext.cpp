// The client image of a server transaction context.

#include "client/zbreRemoteServerEngine.h"

#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllStreams.h"

TzbRemoteTransContext::TzbRemoteTransContext(TzbRemoteSession* aSession, uint32_t aTimeout, bool aOwnsID,
                                             TzbBaseID aTransContextID)
    : TzbAbstractTransContext(aSession, aTimeout),
      ProcessRequest(aSession->BoundProcessRequest()),
      SessionRequests(aSession),
      rtcRemoteThreadPriority(aSession->GetRemoteThreadPriority()),
      rtcServerVersion(aSession->GetServerVersion()),
      rtcOwnsID(aOwnsID),
      rtcTransContextID(aTransContextID) {}

TzbRemoteTransContext::~TzbRemoteTransContext() {
  if (!rtcOwnsID || !ProcessRequest) return;
  try {
    uint8_t body[4];
    zbPutUInt32(body, rtcTransContextID);
    ProcessRequest(this, rtcRemoteThreadPriority, zbsdRequest::TransContextClose, Timeout(), body, sizeof body,
                   nullptr, nullptr, nmdByteArray);
  } catch (...) {
  }
}

uint32_t TzbRemoteTransContext::Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply,
                                     uint32_t* aReplyLen) {
  return ProcessRequest(this, rtcRemoteThreadPriority, aMsgID, Timeout(), aData, aLength, aReply, aReplyLen,
                        nmdByteArray);
}

std::unique_ptr<TzbRequestWriter> TzbRemoteTransContext::CreateRequest() {
  auto writer = std::make_unique<TzbRequestWriter>(
      [this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
        return ProcessRequest(this, rtcRemoteThreadPriority, aMsgID, Timeout(), aRequest.Memory(),
                              static_cast<uint32_t>(aRequest.Size()), aReply, nullptr, nmdStream);
      });
  writer->WriteInteger(static_cast<int32_t>(rtcTransContextID));
  return writer;
}

HRESULT TzbRemoteTransContext::CreateInstanceFor(const std::string& aName, const TGUID& aClassID,
                                                 IInterface* aOuter, const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  if (!create) return E_NOTIMPL;
  return create(SessionRequests, zbreMsg::TransContextCreateInstance, &rtcTransContextID, aName, aClassID, aOuter,
                aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// Options through the context's request writer

namespace {

uint32_t OptionValue(TzbRequestWriter& aRequest, TzbMsgID aMsgID, std::string& aValue) {
  uint32_t result = 0;
  TzbReplyReader* reply = aRequest.Request(aMsgID, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t OptionLines(TzbRequestWriter& aRequest, TzbMsgID aMsgID, TStringList& aList) {
  uint32_t result = 0;
  TzbReplyReader* reply = aRequest.Request(aMsgID, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

}  // namespace

uint32_t TzbRemoteTransContext::OptionClear(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(zbsdRequest::TransContextOptionClear);
}

uint32_t TzbRemoteTransContext::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(zbsdRequest::TransContextOptionSet);
}

uint32_t TzbRemoteTransContext::OptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  auto request = CreateRequest();
  request->WriteString(aName);
  return OptionValue(*request, zbsdRequest::TransContextOptionGet, aValue);
}

uint32_t TzbRemoteTransContext::OptionGetEffective(const std::string& aName, std::string& aValue) {
  aValue.clear();
  auto request = CreateRequest();
  request->WriteString(aName);
  return OptionValue(*request, zbsdRequest::TransContextOptionGetEffective, aValue);
}

uint32_t TzbRemoteTransContext::OptionList(TStringList& aList) {
  auto request = CreateRequest();
  return OptionLines(*request, zbsdRequest::TransContextOptionList, aList);
}

uint32_t TzbRemoteTransContext::OptionListEffective(TStringList& aList) {
  auto request = CreateRequest();
  return OptionLines(*request, zbsdRequest::TransContextOptionListEffective, aList);
}

void TzbRemoteTransContext::SetTimeout(uint32_t aValue) {
  if (aValue == Timeout()) return;
  TzbAbstractTransContext::SetTimeout(aValue);
  uint8_t body[8];
  zbPutUInt32(body, rtcTransContextID);
  zbPutUInt32(body + 4, aValue);
  Send(zbsdRequest::TransContextSetTimeout, body, sizeof body);
}

// ---------------------------------------------------------------------------
// Transactions

uint32_t TzbRemoteTransContext::TransactionStart(bool aFailSafe, bool aSnapShot) {
  const TzbActionArgs args = {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot)};
  uint32_t result = NotifyExtenders(eaTransactionStart, true, args);
  if (result != 0) return result;
  uint8_t body[6];
  zbPutUInt32(body, rtcTransContextID);
  body[4] = aFailSafe ? 1 : 0;
  body[5] = aSnapShot ? 1 : 0;
  result = Send(zbsdRequest::TransContextTransactionStart, body, sizeof body);
  if (result != 0) return result;
  NotifyExtenders(eaTransactionStart, false, args);
  return 0;
}

uint32_t TzbRemoteTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                     const std::vector<TzbAbstractCursor*>& aCursors) {
  const TzbActionArgs args = {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot)};
  uint32_t result = NotifyExtenders(eaTransactionStart, true, args);
  if (result != 0) return result;
  std::vector<TzbBaseID> ids;
  ids.reserve(aCursors.size());
  auto remoteID = zbRemoteObjectMakers().RemoteCursorID;
  for (TzbAbstractCursor* cursor : aCursors) {
    TzbBaseID id = 0;
    if (!cursor || !remoteID || !remoteID(cursor, id))
      return EzbBaseException::zbSetMessage(zbErr::InvalidHandle, zbErrorCodeToText(zbErr::InvalidHandle));
    ids.push_back(id);
  }
  TzbMemoryStream body;
  {
    TzbWriter writer(body);
    writer.WriteInteger(static_cast<int32_t>(rtcTransContextID));
    writer.WriteBoolean(aFailSafe);
    writer.WriteBoolean(aSnapShot);
    writer.WriteInteger(static_cast<int32_t>(ids.size()));
    for (TzbBaseID id : ids) writer.WriteInteger(static_cast<int32_t>(id));
  }
  result = Send(zbsdRequest::TransContextTransactionStartWith, body.Memory(), static_cast<uint32_t>(body.Size()));
  if (result != 0) return result;
  NotifyExtenders(eaTransactionStart, false, args);
  return 0;
}

uint32_t TzbRemoteTransContext::TransactionCommit() {
  uint32_t result = NotifyExtenders(eaTransactionCommit, true, {});
  if (result != 0) return result;
  uint8_t body[4];
  zbPutUInt32(body, rtcTransContextID);
  result = Send(zbsdRequest::TransContextTransactionCommit, body, sizeof body);
  if (result == 0) NotifyExtenders(eaTransactionCommit, false, {});
  return result;
}

uint32_t TzbRemoteTransContext::TransactionRollback() {
  // A rollback cannot be vetoed.
  NotifyExtenders(eaTransactionRollback, true, {});
  uint8_t body[4];
  zbPutUInt32(body, rtcTransContextID);
  const uint32_t result = Send(zbsdRequest::TransContextTransactionRollback, body, sizeof body);
  if (result == 0) NotifyExtenders(eaTransactionRollback, false, {});
  return result;
}

uint32_t TzbRemoteTransContext::TransactionCorrupted() {
  uint8_t body[4];
  zbPutUInt32(body, rtcTransContextID);
  return Send(zbsdRequest::TransContextTransactionCorrupted, body, sizeof body);
}

uint32_t TzbRemoteTransContext::TransactionGetLevel(int32_t& aTransLevel) {
  aTransLevel = 0;
  uint8_t body[4];
  zbPutUInt32(body, rtcTransContextID);
  void* reply = nullptr;
  uint32_t length = 0;
  const uint32_t result = Send(zbsdRequest::TransContextTransactionGetLevel, body, sizeof body, &reply, &length);
  struct TFree {
    void* P;
    ~TFree() { zbFreeMem(P); }
  } owned{reply};
  if (result != 0) return result;
  if (length != 4 || !reply) zbreReplySizeViolation(zbsdRequest::TransContextTransactionGetLevel, 4, length);
  aTransLevel = static_cast<int32_t>(zbGetUInt32(static_cast<const uint8_t*>(reply)));
  return 0;
}

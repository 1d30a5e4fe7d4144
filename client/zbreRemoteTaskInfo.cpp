// The remote task information: the status of a server task polled through
// the session, its cancellation, and the close of the server's handle.
//
// Status reply of 1281 (peers below 30500), exactly 26 packed bytes:
//   u32 start, u32 snapshot, u32 total, u32 read, u32 written, u32 error,
//   u8 percent done, u8 finished
// Status reply of 1283, tagged: the six counters as integers (from 2^31 on
// in the 64-bit form), the percentage, the finished flag, the error text.

#include <cstring>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"

namespace {

namespace rq = zbsdRequest;

constexpr uint32_t kPackedStatusSize = 26;

struct TBlock {
  void* Data = nullptr;
  ~TBlock() { zbFreeMem(Data); }
};

TzbAbstractTaskInfo* MakeTaskInfo(TzbRemoteSession* aSession, TzbBaseID aTaskID) {
  return zbCreateServerObject<TzbRemoteTaskInfo>(aSession, aTaskID);
}

// The task information's maker joins the remote engine's when the unit starts.
struct TRemoteTaskInfoUnit {
  TRemoteTaskInfoUnit() {
    TzbRemoteObjectMakers makers = zbRemoteObjectMakers();
    makers.CreateTaskInfo = MakeTaskInfo;
    zbSetRemoteObjectMakers(makers);
  }
} sRemoteTaskInfoUnit;

// A counter in either integer form; the status fields are unsigned 32-bit.
uint32_t ReadCounter(TzbReader& aReader) { return static_cast<uint32_t>(aReader.ReadInt64()); }

}  // namespace

TzbRemoteTaskInfo::TzbRemoteTaskInfo(TzbRemoteSession* aSession, TzbTaskID aTaskID)
    : TzbAbstractTaskInfo(aSession),
      ProcessRequest(aSession->BoundProcessRequest()),
      SessionRequests(aSession),
      rtiRemoteThreadPriority(aSession->GetRemoteThreadPriority()),
      rtiServerVersion(aSession->GetServerVersion()),
      rtiTaskID(aTaskID) {}

TzbRemoteTaskInfo::~TzbRemoteTaskInfo() {
  if (!ProcessRequest) return;
  try {
    uint8_t body[4];
    zbPutUInt32(body, rtiTaskID);
    Send(rq::TaskClose, body, sizeof body);
  } catch (...) {
  }
}

uint32_t TzbRemoteTaskInfo::Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void** aReply,
                                 uint32_t* aReplyLen) {
  // A task information has no time-out of its own: the session's holds.
  return ProcessRequest(this, rtiRemoteThreadPriority, aMsgID, RemoteSession()->Timeout(), aData, aLength, aReply,
                        aReplyLen, nmdByteArray);
}

std::unique_ptr<TzbRequestWriter> TzbRemoteTaskInfo::CreateRequest() {
  auto writer = std::make_unique<TzbRequestWriter>([this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
    return ProcessRequest(this, rtiRemoteThreadPriority, aMsgID, RemoteSession()->Timeout(), aRequest.Memory(),
                          static_cast<uint32_t>(aRequest.Size()), aReply, nullptr, nmdStream);
  });
  writer->WriteInteger(static_cast<int32_t>(rtiTaskID));
  return writer;
}

HRESULT TzbRemoteTaskInfo::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                             const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  if (!create) return E_NOTIMPL;
  return create(SessionRequests, zbreMsg::TaskCreateInstance, &rtiTaskID, aName, aClassID, aOuter, aInterfaceID,
                aInterface);
}

// ---------------------------------------------------------------------------
// Options

uint32_t TzbRemoteTaskInfo::OptionClear(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(rq::TaskOptionClear);
}

uint32_t TzbRemoteTaskInfo::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(rq::TaskOptionSet);
}

uint32_t TzbRemoteTaskInfo::OptionGet(const std::string& aName, std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::TaskOptionGet, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteTaskInfo::OptionGetEffective(const std::string& aName, std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::TaskOptionGetEffective, result);
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteTaskInfo::OptionList(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::TaskOptionList, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

uint32_t TzbRemoteTaskInfo::OptionListEffective(TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::TaskOptionListEffective, result);
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

// ---------------------------------------------------------------------------
// Status and cancellation

uint32_t TzbRemoteTaskInfo::ReadPackedStatus(TzbTaskStatus& aStatus) {
  uint8_t body[4];
  zbPutUInt32(body, rtiTaskID);
  TBlock block;
  uint32_t length = 0;
  const uint32_t result = Send(rq::TaskGetStatus, body, sizeof body, &block.Data, &length);
  if (result != 0) return result;
  if (length != kPackedStatusSize || !block.Data) zbreReplySizeViolation(rq::TaskGetStatus, kPackedStatusSize, length);
  const auto* at = static_cast<const uint8_t*>(block.Data);
  for (uint32_t* field : {&aStatus.tsStartTime, &aStatus.tsSnapshotTime, &aStatus.tsTotalRecs, &aStatus.tsRecsRead,
                          &aStatus.tsRecsWritten, &aStatus.tsErrorCode}) {
    *field = zbGetUInt32(at);
    at += 4;
  }
  aStatus.tsPercentDone = at[0];
  aStatus.tsFinished = at[1] != 0;
  return 0;
}

uint32_t TzbRemoteTaskInfo::ReadTaggedStatus(TzbTaskStatus& aStatus) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(rq::TaskGetStatus30500, result);
  if (result != 0) return result;
  for (uint32_t* field : {&aStatus.tsStartTime, &aStatus.tsSnapshotTime, &aStatus.tsTotalRecs, &aStatus.tsRecsRead,
                          &aStatus.tsRecsWritten, &aStatus.tsErrorCode})
    *field = ReadCounter(*reply);
  aStatus.tsPercentDone = static_cast<uint8_t>(ReadCounter(*reply));
  aStatus.tsFinished = reply->ReadBoolean();
  aStatus.tsErrorMessage = reply->ReadString();
  return 0;
}

uint32_t TzbRemoteTaskInfo::GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) {
  aCompleted = false;
  aStatus = TzbTaskStatus();
  TzbTaskStatus status;
  const uint32_t result = RemoteSession()->MinVersion() < zbreTaskStatusTaggedVersion ? ReadPackedStatus(status)
                                                                                       : ReadTaggedStatus(status);
  if (result != 0) return result;
  aStatus = std::move(status);
  aCompleted = aStatus.tsFinished;
  // The task's failure is in the status; its text waits for whoever raises
  // the code on this thread.
  if (aStatus.tsErrorCode != 0)
    EzbBaseException::SetLastConvertedException(aStatus.tsErrorCode, aStatus.tsErrorMessage);
  return 0;
}

uint32_t TzbRemoteTaskInfo::Cancel() {
  uint8_t body[4];
  zbPutUInt32(body, rtiTaskID);
  return Send(rq::TaskCancel, body, sizeof body);
}

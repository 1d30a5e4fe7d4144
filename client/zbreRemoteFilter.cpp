// The engines a remote cursor keeps for the filters and key filters the
// server applies.

#include "client/zbreRemoteServerEngine.h"

#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"

namespace {

constexpr TzbMsgID kActivate = zbsdRequest::CursorFilterActivate;
constexpr TzbMsgID kDeactivate = zbsdRequest::CursorFilterDeactivate;
constexpr TzbMsgID kRemove = zbsdRequest::CursorFilterRemove;
constexpr TzbMsgID kKeyActivate = zbsdRequest::CursorKeyFilterActivate;
constexpr TzbMsgID kKeyDeactivate = zbsdRequest::CursorKeyFilterDeactivate;
constexpr TzbMsgID kKeyRemove = zbsdRequest::CursorKeyFilterRemove;

}  // namespace

TzbRemoteFilterEngineBase::TzbRemoteFilterEngineBase(TzbRemoteCursor* aCursor, uint32_t aFilterID,
                                                     const TMessages& aMessages)
    : TzbBaseFilterEngine(nullptr, nullptr),
      ProcessRequest(aCursor->CursorProcessRequest()),
      rfCursor(aCursor),
      rfFilterID(aFilterID),
      rfMessages(aMessages) {}

TzbRemoteFilterEngineBase::~TzbRemoteFilterEngineBase() {
  if (!rfConnected) return;
  try {
    SendToServer(rfMessages.Remove);
  } catch (...) {
  }
  rfConnected = false;
}

uint32_t TzbRemoteFilterEngineBase::SendToServer(TzbMsgID aMsgID) {
  uint8_t body[8];
  zbPutUInt32(body, rfCursor->GetRemoteID());
  zbPutUInt32(body + 4, rfFilterID);
  void* reply = nullptr;
  const uint32_t result = ProcessRequest(this, rfCursor->GetRemoteThreadPriority(), aMsgID, rfCursor->Timeout(), body,
                                         sizeof body, &reply, nullptr, nmdByteArray);
  zbFreeMem(reply);
  return result;
}

std::unique_ptr<TzbBaseFilterDescriptor> TzbRemoteFilterEngineBase::CreateDescriptor() const {
  RaiseNotSupported("CreateDescriptor is not supported by " + std::string(ClassName()));
  return nullptr;
}

uint32_t TzbRemoteFilterEngineBase::ActivateFilter(TzbFilterID aFilterID) {
  const uint32_t result = TzbBaseFilterEngine::ActivateFilter(aFilterID);
  // The handle 0 switches the engine here only; the cursor tells the server
  // about all of its filters at once.
  if (result != 0 || !rfConnected || aFilterID == 0) return result;
  return SendToServer(rfMessages.Activate);
}

uint32_t TzbRemoteFilterEngineBase::DeactivateFilter(TzbFilterID aFilterID) {
  const uint32_t result = TzbBaseFilterEngine::DeactivateFilter(aFilterID);
  if (result != 0 || !rfConnected || aFilterID == 0) return result;
  return SendToServer(rfMessages.Deactivate);
}

void TzbRemoteFilterEngineBase::Disconnect() {
  TzbBaseFilterEngine::Disconnect();
  rfConnected = false;
}

// ---------------------------------------------------------------------------

TzbRemoteFilterEngine::TzbRemoteFilterEngine(TzbRemoteCursor* aCursor, TzbFilterID aFilterID)
    : TzbRemoteFilterEngineBase(aCursor, aFilterID, {kActivate, kDeactivate, kRemove}) {}

std::unique_ptr<TzbBaseFilterEngine> TzbRemoteFilterEngine::Duplicate(IzbFieldsSource*) const {
  auto copy = std::make_unique<TzbRemoteFilterEngine>(rfCursor, rfFilterID);
  copy->SetActive(GetActive());
  copy->rfConnected = rfConnected;
  return copy;
}

void TzbRemoteFilterEngine::RaiseNotSupported(const std::string& aText) const {
  throw EzbRemoteFilterEngineException(zbErr::NotSupported, aText);
}

TzbRemoteKeyFilterEngine::TzbRemoteKeyFilterEngine(TzbRemoteCursor* aCursor, TzbKeyFilterID aKeyFilterID)
    : TzbRemoteFilterEngineBase(aCursor, aKeyFilterID, {kKeyActivate, kKeyDeactivate, kKeyRemove}) {}

std::unique_ptr<TzbBaseFilterEngine> TzbRemoteKeyFilterEngine::Duplicate(IzbFieldsSource*) const {
  auto copy = std::make_unique<TzbRemoteKeyFilterEngine>(rfCursor, rfFilterID);
  copy->SetActive(GetActive());
  copy->rfConnected = rfConnected;
  return copy;
}

void TzbRemoteKeyFilterEngine::RaiseNotSupported(const std::string& aText) const {
  throw EzbRemoteKeyFilterEngineException(zbErr::NotSupported, aText);
}

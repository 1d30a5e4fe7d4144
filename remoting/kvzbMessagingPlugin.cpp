#include "remoting/kvzbMessagingPlugin.h"

#include <cstring>
#include <limits>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"

namespace {

struct TMessagingPluginUnit {
  TMessagingPluginUnit() {
    TzbRegisterableComponent::zbcRegister<TkvzbServerMessagingPlugin>();
    TzbRegisterableComponent::zbcRegister<TkvzbMessagingPluginCmdHandler>();
  }
  ~TMessagingPluginUnit() {
    TzbRegisterableComponent::zbcUnregister<TkvzbMessagingPluginCmdHandler>();
    TzbRegisterableComponent::zbcUnregister<TkvzbServerMessagingPlugin>();
  }
} gMessagingPluginUnit;

int32_t GetInt32(const uint8_t* aIn) noexcept { return static_cast<int32_t>(zbGetUInt32(aIn)); }

// A block of the engine allocator, freed on every way out.
struct TBlock {
  void* Data;
  explicit TBlock(size_t aSize) : Data(zbAllocMem(aSize)) {}
  ~TBlock() { zbFreeMem(Data); }
};

}  // namespace

// ---------------------------------------------------------------------------
// TkvzbServerMessagingPlugin

TkvzbServerMessagingPlugin::TkvzbServerMessagingPlugin(TComponent* aOwner)
    : TzbBasePluginEngine(aOwner),
      FList(new TkvzbRegisteredClientList()),
      FActiveMsgSessions(std::make_unique<TzbListPortal>(FList)) {}

TkvzbServerMessagingPlugin::~TkvzbServerMessagingPlugin() = default;

uint32_t TkvzbServerMessagingPlugin::AddMsgSession(uint32_t aSessionId, const std::string& aDescription,
                                                   bool aPromiscuousMode) {
  auto item = std::make_unique<TkvzbRegisteredClientItem>(aSessionId, aDescription, aPromiscuousMode,
                                                          TzbBaseTransport::CurrentTransport());
  TzbListWriteHold hold(*FActiveMsgSessions);
  FList->DeleteSession(aSessionId);
  FList->Add(item.get());
  item.release();
  return 0;
}

uint32_t TkvzbServerMessagingPlugin::RemoveMsgSession(uint32_t aSessionId) {
  TzbListWriteHold hold(*FActiveMsgSessions);
  FList->DeleteSession(aSessionId);
  return 0;
}

uint32_t TkvzbServerMessagingPlugin::GetMsgSessionsAsStream(TStream& aStream) {
  TzbListWriteHold hold(*FActiveMsgSessions);
  FList->SaveToStream(aStream);
  return 0;
}

uint32_t TkvzbServerMessagingPlugin::BroadcastDataMessage(const void* aData, int32_t aDataLength, int32_t aMsgID,
                                                          uint32_t aRecipientSessionID) {
  return SendDataMessage(aData, aDataLength, aMsgID, 0, aRecipientSessionID);
}

uint32_t TkvzbServerMessagingPlugin::BroadcastTextMessage(std::string_view aMessage, int32_t aMsgID,
                                                          uint32_t aRecipientSessionID) {
  if (aMessage.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return zbErr::InvalidParameter;
  return SendDataMessage(aMessage.data(), static_cast<int32_t>(aMessage.size()), aMsgID, 0, aRecipientSessionID);
}

uint32_t TkvzbServerMessagingPlugin::SendDataMessage(const void* aData, int32_t aDataLength, int32_t aMsgID,
                                                     uint32_t aSenderSessionID, uint32_t aRecipientSessionID) {
  if (aDataLength < 0 || aDataLength > std::numeric_limits<int32_t>::max() - kvzbDeliverOverhead ||
      (aDataLength > 0 && !aData))
    return zbErr::InvalidParameter;
  const int32_t size = aDataLength + kvzbDeliverOverhead;
  TBlock block(static_cast<size_t>(size));  // zero-filled: the terminator stays 0
  auto* bytes = static_cast<uint8_t*>(block.Data);
  zbPutUInt32(bytes, static_cast<uint32_t>(aMsgID));
  zbPutUInt32(bytes + 4, aSenderSessionID);
  zbPutUInt32(bytes + 8, static_cast<uint32_t>(aDataLength));
  if (aDataLength > 0) std::memcpy(bytes + kvzbMessageHeaderSize, aData, static_cast<size_t>(aDataLength));

  int64_t posts = 0;
  {
    TzbListReadHold hold(*FActiveMsgSessions);
    for (int32_t i = 0; i < FList->Count(); ++i) {
      const TkvzbRegisteredClientItem* item = FList->GetItem(i);
      const bool addressed = (aRecipientSessionID == 0 || aRecipientSessionID == item->SessionID()) &&
                             item->SessionID() != aSenderSessionID;
      if (!addressed && !item->PromiscuousMode()) continue;
      if (!item->Transport()) continue;
      item->Transport()->Post(0, item->SessionID(), 0, nmMessagingDeliver, bytes, size, kvzbPostTimeout);
      ++posts;
    }
  }
  TzbPadlockHold hold(FStatsPadLock);
  FMessagesSent += posts;
  FBytesSent += posts * size;
  return 0;
}

int32_t TkvzbServerMessagingPlugin::ClientCount() {
  TzbListReadHold hold(*FActiveMsgSessions);
  return FList->Count();
}

int64_t TkvzbServerMessagingPlugin::MessagesSent() {
  TzbPadlockHold hold(FStatsPadLock);
  return FMessagesSent;
}

int64_t TkvzbServerMessagingPlugin::BytesSent() {
  TzbPadlockHold hold(FStatsPadLock);
  return FBytesSent;
}

void TkvzbServerMessagingPlugin::ClearStats() {
  TzbBasePluginEngine::ClearStats();
  TzbPadlockHold hold(FStatsPadLock);
  FMessagesSent = 0;
  FBytesSent = 0;
}

void TkvzbServerMessagingPlugin::GetStatsCaptions(TStringList& aList) {
  TzbBasePluginEngine::GetStatsCaptions(aList);
  aList.Add("Active Clients");
  aList.Add("Messages Sent");
  aList.Add("Bytes Sent");
}

void TkvzbServerMessagingPlugin::GetStatsValues(TStringList& aList) {
  TzbBasePluginEngine::GetStatsValues(aList);
  aList.Add(std::to_string(ClientCount()));
  int64_t messages;
  int64_t bytes;
  {
    TzbPadlockHold hold(FStatsPadLock);
    messages = FMessagesSent;
    bytes = FBytesSent;
  }
  aList.Add(std::to_string(messages));
  aList.Add(std::to_string(bytes));
}

// ---------------------------------------------------------------------------
// TkvzbMessagingPluginCmdHandler

void TkvzbMessagingPluginCmdHandler::SetPluginEngine(TzbBasePluginEngine* aValue) {
  if (aValue && !dynamic_cast<TkvzbServerMessagingPlugin*>(aValue))
    zbcRaiseErrorRes("The plugin engine must be a messaging plugin");
  TzbBasePluginCommandHandler::SetPluginEngine(aValue);
}

void TkvzbMessagingPluginCmdHandler::bpchProcess(TzbDataMessage& aMsg, bool& aHandled) {
  aHandled = aMsg.dmMsg >= nmMessagingRegister && aMsg.dmMsg <= nmMessagingList;
  if (!aHandled) return;
  TkvzbServerMessagingPlugin* engine = PluginEngine();
  if (!engine) {
    aHandled = false;
    return;
  }
  switch (aMsg.dmMsg) {
    case nmMessagingRegister: {
      TzbRequestReader reader(aMsg);
      const std::string description = reader.ReadString();
      const bool promiscuous = reader.ReadBoolean();
      reader.Reply().SetError(engine->AddMsgSession(aMsg.dmSessionID, description, promiscuous));
      reader.Reply().Send();
      return;
    }
    case nmMessagingUnregister:
      TzbBaseTransport::Reply(aMsg.dmMsg, engine->RemoveMsgSession(aMsg.dmSessionID), nullptr, 0);
      return;
    case nmMessagingSend: {
      const auto* body = static_cast<const uint8_t*>(aMsg.dmData);
      const intptr_t length = body ? aMsg.dmDataLen : 0;
      if (length < kvzbMessageHeaderSize) {
        TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::InvalidParameter, nullptr, 0);
        return;
      }
      const int32_t dataLength = GetInt32(body + 8);
      if (dataLength < 0 || dataLength > length - kvzbMessageHeaderSize) {
        TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::InvalidParameter, nullptr, 0);
        return;
      }
      const uint32_t result = engine->SendDataMessage(body + kvzbMessageHeaderSize, dataLength, GetInt32(body),
                                                      aMsg.dmSessionID, zbGetUInt32(body + 4));
      TzbBaseTransport::Reply(aMsg.dmMsg, result, nullptr, 0);
      return;
    }
    case nmMessagingList: {
      TzbMemoryStream stream;
      const uint32_t result = engine->GetMsgSessionsAsStream(stream);
      TzbBaseTransport::Reply(aMsg.dmMsg, result, stream.Memory(), stream.Size());
      return;
    }
    default:
      aHandled = false;
  }
}

void TkvzbMessagingPluginCmdHandler::bpchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) {
  TzbBasePluginCommandHandler::bpchRemoveSession(aTransport, aSessionID);
  if (TkvzbServerMessagingPlugin* engine = PluginEngine()) engine->RemoveMsgSession(aSessionID);
}

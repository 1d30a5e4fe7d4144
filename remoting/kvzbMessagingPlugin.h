#pragma once
// The messaging plugin: client programs connected to one server register
// their sessions with a description and a promiscuous flag, list the
// registered sessions and send short data messages to one session or to
// all; the server forwards each by posting 5360 to the receivers' sessions
// through the transport they registered on, and counts what it forwarded.
//
// Requests (little-endian fixed layouts; tagged bodies by the tagged writer):
//   5356 register    string description, Boolean promiscuous
//   5357 unregister  empty
//   5358 send        int32 MsgID, uint32 recipient (0: all), int32 DataLength,
//                    DataLength bytes
//   5359 list        empty; reply: the list stream (kvzbMessagingCommon.h)
// Posted to a client:
//   5360 deliver     int32 MsgID, uint32 sender (0: server code), int32
//                    DataLength, the bytes, one 0 byte
//
// A 5358 body under 12 bytes, or whose DataLength is negative or more than
// the bytes behind the header, is answered with 9986 and nothing is
// forwarded.
//
// Threads: requests on the transports' workers. The list is guarded by its
// portal: changes and listing hold it for writing; forwarding holds it for
// reading for the whole time of its posts (each post waits at most 1000
// ms), so a registration waits until a running forward ends. The counters
// are guarded by FStatsPadLock. Items never leave the lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/zbllList.h"
#include "foundation/zbllPlugin.h"
#include "foundation/zbllSync.h"
#include "remoting/kvzbMessagingCommon.h"
#include "transport/zbllTransport.h"

class TStream;

inline constexpr TzbMsgID nmMessagingRegister = 5356;
inline constexpr TzbMsgID nmMessagingUnregister = 5357;
inline constexpr TzbMsgID nmMessagingSend = 5358;
inline constexpr TzbMsgID nmMessagingList = 5359;
inline constexpr TzbMsgID nmMessagingDeliver = 5360;

// Bytes before the data of a 5358 or 5360 body, and the terminator of 5360.
inline constexpr int32_t kvzbMessageHeaderSize = 12;
inline constexpr int32_t kvzbDeliverOverhead = kvzbMessageHeaderSize + 1;
// How long a forward waits for each post.
inline constexpr uint32_t kvzbPostTimeout = 1000;

class TkvzbServerMessagingPlugin : public TzbBasePluginEngine {
  ZB_CLASS(TkvzbServerMessagingPlugin, TzbBasePluginEngine)

 public:
  explicit TkvzbServerMessagingPlugin(TComponent* aOwner);
  ~TkvzbServerMessagingPlugin() override;

  // Replaces an earlier item of the session; the new one goes to the end,
  // with the transport serving the calling thread's request.
  uint32_t AddMsgSession(uint32_t aSessionId, const std::string& aDescription, bool aPromiscuousMode);
  // 0 also for a session that is not registered.
  uint32_t RemoveMsgSession(uint32_t aSessionId);
  uint32_t GetMsgSessionsAsStream(TStream& aStream);

  // Forwarding with sender 0.
  uint32_t BroadcastDataMessage(const void* aData, int32_t aDataLength) {
    return BroadcastDataMessage(aData, aDataLength, 0, 0);
  }
  uint32_t BroadcastDataMessage(const void* aData, int32_t aDataLength, int32_t aMsgID,
                                uint32_t aRecipientSessionID);
  uint32_t BroadcastTextMessage(std::string_view aMessage) { return BroadcastTextMessage(aMessage, 0, 0); }
  uint32_t BroadcastTextMessage(std::string_view aMessage, int32_t aMsgID, uint32_t aRecipientSessionID);
  // Posts 5360 to every item that takes the message: recipient 0 or the
  // item's session, the item not the sender; and every promiscuous item.
  // 9986 without forwarding for a negative length, one whose delivery does
  // not fit 2 GB, or data missing for a length. A post that raises ends the
  // forward (the posts before it are not counted) and the error passes on.
  uint32_t SendDataMessage(const void* aData, int32_t aDataLength, int32_t aMsgID, uint32_t aSenderSessionID,
                           uint32_t aRecipientSessionID);

  int32_t ClientCount();
  int64_t MessagesSent();
  int64_t BytesSent();

  // The counters to 0; the list stays.
  void ClearStats() override;
  // After the inherited lines: "Active Clients", "Messages Sent", "Bytes Sent".
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;

 protected:
  bool scShowUpTime() override { return true; }

 private:
  TkvzbRegisteredClientList* FList;  // owned by FActiveMsgSessions
  std::unique_ptr<TzbListPortal> FActiveMsgSessions;
  TzbPadlock FStatsPadLock;
  int64_t FMessagesSent = 0;  // guarded by FStatsPadLock
  int64_t FBytesSent = 0;     // guarded by FStatsPadLock
};

class TkvzbMessagingPluginCmdHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TkvzbMessagingPluginCmdHandler, TzbBasePluginCommandHandler)

 public:
  using TzbBasePluginCommandHandler::TzbBasePluginCommandHandler;

  TkvzbServerMessagingPlugin* PluginEngine() const noexcept {
    return static_cast<TkvzbServerMessagingPlugin*>(TzbBasePluginCommandHandler::PluginEngine());
  }
  // Nil or a messaging plugin, else EzbPluginCommandHandlerException.
  void SetPluginEngine(TzbBasePluginEngine* aValue) override;

  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override;
  // A session that ends leaves the list.
  void bpchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) override;
};

#pragma once
// A sending transport without a medium for the remote engine's tests: it
// records every request, post and termination and answers each request
// with the replies scripted for it (by default one reply of the request's
// own id, code 0, no data), calling the reply callback before Request
// returns as the pooled transports do.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "client/zbreRemoteServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "transport/zbllTransport.h"

namespace zbreTest {

using Bytes = std::vector<uint8_t>;

struct TReply {
  TzbMsgID MsgID = 0;  // 0: the request's own id
  uint32_t ErrorCode = 0;
  Bytes Data;
  // Sent as the first part of a combined reply under the request's own id.
  bool Wrapped = false;
};

struct TSent {
  std::string Kind;  // "request", "post", "terminate"
  TzbMsgID MsgID = 0;
  Bytes Body;
  TzbSessionID SessionID = 0;
  TzbThreadPriority Priority = 0;
};

class TScriptedTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TScriptedTransport, TzbBaseDirectTransport)

 public:
  TScriptedTransport() : TzbBaseDirectTransport(nullptr) {
    SetName("ScriptedTransport");
    SetServerName("Scripted");
  }

  std::string GetName() override { return "Scripted"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID aTransportID, const std::string&, const std::string&, uint32_t,
                               int32_t, int32_t& aServerVersion, TzbSessionID& aSessionID) override {
    if (aTransportID != 0) return 9990;
    aServerVersion = ServerVersion;
    aSessionID = LogonResult == 0 ? 7 : 0;
    return LogonResult;
  }
  void Request(TzbTransportID, TzbSessionID aSessionID, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t,
               const void* aData, int32_t aLength, TzbReplyCallback aCallback, void* aCookie) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    Sent.push_back({"request", aMsgID, bytes && aLength > 0 ? Bytes(bytes, bytes + aLength) : Bytes(), aSessionID,
                    aPriority});
    if (Failing) {
      aCallback(aMsgID, 11276, nullptr, 0, aCookie);
      return;
    }
    std::vector<TReply> replies{TReply{}};
    if (!Script.empty()) {
      replies = std::move(Script.front());
      Script.pop_front();
    }
    for (const TReply& r : replies) {
      if (r.Wrapped) {
        Bytes part(zbSubMessageHeaderSize + r.Data.size());
        zbWriteSubMessage(part.data(), aMsgID, r.ErrorCode, r.Data.empty() ? nullptr : r.Data.data(),
                          static_cast<int32_t>(r.Data.size()));
        aCallback(nmCombinedReply, 0, part.data(), static_cast<int32_t>(part.size()), aCookie);
        continue;
      }
      aCallback(r.MsgID ? r.MsgID : aMsgID, r.ErrorCode, r.Data.empty() ? nullptr : r.Data.data(),
                static_cast<int32_t>(r.Data.size()), aCookie);
    }
  }
  void Post(TzbTransportID, TzbSessionID aSessionID, TzbThreadPriority aPriority, TzbMsgID aMsgID, const void* aData,
            int32_t aLength, uint32_t) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    Sent.push_back({"post", aMsgID, bytes && aLength > 0 ? Bytes(bytes, bytes + aLength) : Bytes(), aSessionID,
                    aPriority});
  }
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID aSessionID, uint32_t) override {
    Sent.push_back({"terminate", 0, {}, aSessionID, 0});
    if (TerminateRaises) throw EzbBaseException(11276);
  }

  // The next request gets these replies (none: no reply at all).
  void Then(std::vector<TReply> aReplies) { Script.push_back(std::move(aReplies)); }
  std::vector<TzbMsgID> SentIDs() const {
    std::vector<TzbMsgID> ids;
    for (const TSent& s : Sent) ids.push_back(s.MsgID);
    return ids;
  }

  std::deque<std::vector<TReply>> Script;
  std::vector<TSent> Sent;
  bool Failing = false;
  bool TerminateRaises = false;
  uint32_t LogonResult = 0;
  int32_t ServerVersion = 30900;
};

// An engine on a scripted transport, started, with one session open and
// the requests of its opening forgotten.
struct TRemoteFixture {
  TRemoteFixture() {
    Engine.SetName("RemoteEngine");
    Engine.SetTransport(&Transport);
    Engine.SetActive(true);
  }
  ~TRemoteFixture() {
    delete Session;
    Engine.SetActive(false);
    Engine.SetTransport(nullptr);
  }
  TzbRemoteSession* Open() {
    TzbAbstractSession* session = nullptr;
    if (Engine.SessionOpen(session, "alice", "secret", "test", 5000) != 0) return nullptr;
    Transport.Sent.clear();
    return static_cast<TzbRemoteSession*>(session);
  }

  TScriptedTransport Transport;
  TzbRemoteServerEngine Engine;
  TzbRemoteSession* Session = nullptr;
};

}  // namespace zbreTest

#pragma once
// The entry points through which the fuzzer and the deterministic run in
// the tests feed messages to a listening pooled transport's dispatch
// (btMessageReceived), on a connection that never registered and on one
// that registered and logged a session on. An input is a sequence of
// messages, each a 32-byte header followed by the bytes it announces (as
// many as the input still holds: bhLength is set to what is there, as the
// medium guarantees). On a registered connection bit 0 of bhReserved3 puts
// the connection's own TransportID into the header and bit 1 its session,
// so that inputs reach the records and the command handler.
//
// Nothing may crash or read outside the input, and no message may be
// answered more than once; the entries abort when one is.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/zbllException.h"
#include "tests/transport/zbptTestMedium.h"
#include "transport/zbllTransport.h"
#include "transport/zbptBasePooledTransport.h"

namespace zbPooledFuzz {

// Small, so that a body limit that did not hold shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "pooled transport fuzz check failed: %s\n", aWhat);
  std::abort();
}

// A server connection without a medium: it keeps what was written to it.
class TFuzzConnection : public TzbBaseServerConnection {
  ZB_CLASS(TFuzzConnection, TzbBaseServerConnection)

 public:
  using TzbBaseServerConnection::TzbBaseServerConnection;

  struct TAnswer {
    TzbBaseHeader Header;
    std::vector<uint8_t> Body;
  };

  void IoCompleted(uintptr_t, uint32_t) override {}
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override {
    TAnswer answer;
    answer.Header.bhTransportID = aTransportID;
    answer.Header.bhSessionID = aSessionID;
    answer.Header.bhThreadPriority = static_cast<int8_t>(aThreadPriority);
    answer.Header.bhMsgID = aMsgID;
    answer.Header.bhMsgType = aMsgType;
    answer.Header.bhErrorCode = static_cast<uint16_t>(aErrorCode);
    answer.Header.bhCompressType = aCompressType;
    answer.Header.bhUncompressedSize = aUncompressedSize;
    const auto* bytes = static_cast<const uint8_t*>(aBuffer);
    if (bytes) answer.Body.assign(bytes, bytes + aBufferSize);
    std::lock_guard guard(fLock);
    fAnswers.push_back(std::move(answer));
  }
  uint64_t Read(TzbBaseHeader&, TzbMessageBuffer&) override { zbRaiseAbort(); }
  void Read(TzbReplyCallback, void*) override { zbRaiseAbort(); }
  void ForceDisconnect() override { MarkForcedDisconnect(); }

  std::vector<TAnswer> TakeAnswers() {
    std::lock_guard guard(fLock);
    std::vector<TAnswer> answers;
    answers.swap(fAnswers);
    return answers;
  }

 private:
  std::mutex fLock;
  std::vector<TAnswer> fAnswers;
};

// A started listening transport with an echoing command handler.
struct TFuzzServer {
  zbTestMedium::TTestNetwork Network;
  std::unique_ptr<zbTestMedium::TTestHandler> Handler{new zbTestMedium::TTestHandler("FuzzHandler")};
  std::unique_ptr<zbTestMedium::TTestPooledTransport> Server{
      new zbTestMedium::TTestPooledTransport(Network, zbtmListen, "FuzzServer")};

  TFuzzServer() {
    Server->SetCommandHandler(Handler.get());
    Server->SetWatchdogInterval(0);
    Server->SetMaxMessageSize(kFuzzMaxMessageSize);
    Server->SetActive(true);
  }
  ~TFuzzServer() {
    Server.reset();
    Handler.reset();
  }
};

// Hands one message to the dispatch; an answer more than one is a failure.
inline std::vector<TFuzzConnection::TAnswer> Deliver(TzbBasePooledTransport& aServer, TFuzzConnection& aConnection,
                                                     const TzbBaseHeader& aHeader, const uint8_t* aRest,
                                                     uint64_t aRestLength) {
  try {
    aServer.btMessageReceived(&aConnection, aHeader, aRestLength > 0 ? aRest : nullptr, aRestLength);
  } catch (const Exception&) {
    // A body that does not restore: the medium drops the connection.
  }
  std::vector<TFuzzConnection::TAnswer> answers = aConnection.TakeAnswers();
  if (answers.size() > 1) Fail("a message answered more than once");
  if (!answers.empty() && aHeader.bhMsgType == zbmtPost) Fail("a post answered");
  return answers;
}

inline std::vector<TFuzzConnection::TAnswer> DeliverFrame(TzbBasePooledTransport& aServer,
                                                          TFuzzConnection& aConnection, TzbTransportID aTransportID,
                                                          TzbSessionID aSessionID, TzbMsgID aMsgID, uint8_t aMsgType,
                                                          const uint8_t* aBody, uint32_t aBodyLength) {
  TzbBaseHeader header;
  header.bhTransportID = aTransportID;
  header.bhSessionID = aSessionID;
  header.bhVersion = zbHeaderVersion;
  header.bhMsgID = aMsgID;
  header.bhMsgType = aMsgType;
  header.bhLength = zbHeaderSize + aBodyLength;
  return Deliver(aServer, aConnection, header, aBody, aBodyLength);
}

// Feeds the messages of aData to a new connection of aServer; with
// aRegister the connection registers and logs a session on first.
inline void FeedMessages(TzbBasePooledTransport& aServer, const uint8_t* aData, size_t aSize, bool aRegister) {
  auto* connection = zbNew<TFuzzConnection>(&aServer);
  TzbTransportID transportID = 0;
  TzbSessionID sessionID = 0;
  if (aRegister) {
    uint8_t interval[4];
    zbPutUInt32(interval, 0);
    const auto registered =
        DeliverFrame(aServer, *connection, 0, 0, 0, zbmtRegisterTransport, interval, sizeof interval);
    if (!registered.empty() && registered[0].Header.bhErrorCode == 0) transportID = registered[0].Header.bhTransportID;
    TzbLogonRequest logon;
    logon.UserName = "fuzz";
    logon.Password = "pw";
    logon.ClientVersion = 41201;
    const TzbLogonBody body = zbWriteLogonRequest(aServer.LogonCipher(), logon);
    const auto loggedOn =
        DeliverFrame(aServer, *connection, transportID, 0, zbLogonMsgID, zbmtLogon, body.data(), zbLogonBodySize);
    if (!loggedOn.empty() && loggedOn[0].Header.bhErrorCode == 0) sessionID = loggedOn[0].Header.bhSessionID;
  }
  size_t at = 0;
  while (aSize - at >= zbHeaderSize) {
    TzbBaseHeader header = zbDecodeHeader(aData + at);
    at += zbHeaderSize;
    const uint64_t claimed = zbRestLength(header);
    const uint64_t rest = std::min<uint64_t>(claimed, aSize - at);
    header.bhLength = static_cast<uint32_t>(zbHeaderSize + rest);
    if (header.bhReserved3 & 1) header.bhTransportID = transportID;
    if (header.bhReserved3 & 2) header.bhSessionID = sessionID;
    // What the medium refuses never reaches the dispatch.
    if (zbCheckHeader(header, aServer.MaxMessageSize()) == TzbHeaderVerdict::Accept)
      Deliver(aServer, *connection, header, aData + at, rest);
    at += rest;
  }
  if (sessionID != 0) DeliverFrame(aServer, *connection, transportID, sessionID, 0, zbmtTerminateSession, nullptr, 0);
  connection->ForceDisconnect();
  connection->Unhold();
}

inline TzbBasePooledTransport& SharedServer() {
  static TFuzzServer* sServer = new TFuzzServer();  // lives as long as the fuzzer
  return *sServer->Server;
}

inline void Unregistered(const uint8_t* aData, size_t aSize) { FeedMessages(SharedServer(), aData, aSize, false); }
inline void Registered(const uint8_t* aData, size_t aSize) { FeedMessages(SharedServer(), aData, aSize, true); }

}  // namespace zbPooledFuzz

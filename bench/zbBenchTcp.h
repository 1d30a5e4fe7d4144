#pragma once
// Loopback TCP for the benchmarks that go through the Winsock transport: a
// listening transport in front of a command handler, a sending one for a
// client, the client's handler that serves nothing, replies caught whole and
// the value streams requests carry; and the command handler over a started
// engine, served on 127.0.0.1, with a client logged on to it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "command/zbServerCommandHandler.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "transport/zbllTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbBench {

// A client's handler: the server never calls a benchmark client, and a call
// that came would be refused.
class TIdleClientHandler : public TzbBaseCommandHandler {
 public:
  explicit TIdleClientHandler(const std::string& aName) : TzbBaseCommandHandler(nullptr) { SetName(aName); }
  TGUID bchGetServerGuid() override { return TGUID(); }
  std::string bchGetServerName() override { return "BenchClient"; }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID&, int32_t&) override {
    return zbErr::NotSupported;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override {}
  void bchProcess(TzbDataMessage& aMsg) override {
    TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::NotSupported, nullptr, 0);
  }
};

// Answers every request with an empty reply; opens numbered sessions.
class TEmptyHandler : public TzbBaseCommandHandler {
 public:
  explicit TEmptyHandler(const std::string& aName = "BenchHandler") : TzbBaseCommandHandler(nullptr) {
    SetName(aName);
  }
  TGUID bchGetServerGuid() override { return TGUID("{0B3E5C1A-7D2F-4A68-9E14-C5A2F7B0D913}"); }
  std::string bchGetServerName() override { return "BenchServer"; }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    aSessionID = fNext.fetch_add(1) + 1;
    aServerVersion = zbVersionNumber;
    return 0;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override {}
  void bchProcess(TzbDataMessage& aMsg) override { TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0); }

 private:
  std::atomic<TzbSessionID> fNext{1000};
};

// A started transport named aName listening on 127.0.0.1:aPort as the server
// aServerName (no answers to broadcasts), handing requests to aHandler.
inline std::unique_ptr<TzbWinsockTransport> Listen(const std::string& aName, const std::string& aServerName,
                                                   uint16_t aPort, TzbBaseCommandHandler& aHandler) {
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  transport->SetName(aName);
  transport->SetMode(zbtmListen);
  transport->SetServerName(aServerName);
  transport->SetPort(aPort);
  transport->SetRespondToBroadcasts(false);
  transport->SetCommandHandler(&aHandler);
  TStringList addresses;
  addresses.Add("127.0.0.1");
  transport->SetListenAddresses(addresses);
  transport->SetActive(true);
  return transport;
}

// aTransport, named aName, started as a sender to the server aServerName on
// 127.0.0.1:aPort without heartbeats; the server's calls go to aHandler.
inline void StartSender(TzbWinsockTransport& aTransport, const std::string& aName, const std::string& aServerName,
                        uint16_t aPort, TzbBaseCommandHandler& aHandler) {
  aTransport.SetName(aName);
  aTransport.SetMode(zbtmSend);
  aTransport.SetServerName(aServerName + "@127.0.0.1");
  aTransport.SetPort(aPort);
  aTransport.SetHeartbeatInterval(0);
  aTransport.SetCommandHandler(&aHandler);
  aTransport.SetActive(true);
}

// A reply as the request's callback hands it over; Error stays 1 when no
// reply came.
struct TReply {
  TzbMsgID MsgID = 0;
  uint32_t Error = 1;
  std::vector<uint8_t> Data;
};

// The callback of a request whose cookie is a TReply.
inline void OnReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TReply*>(aCookie);
  reply->MsgID = aMsgID;
  reply->Error = aErrorCode;
  const auto* bytes = static_cast<const uint8_t*>(aData);
  reply->Data.assign(bytes, bytes + (bytes && aLength > 0 ? aLength : 0));
}

// A value stream as the client's requests carry it.
class TValues {
 public:
  TValues() : fWriter(std::make_unique<TzbWriter>(fStream)) {}
  TValues& Boolean(bool aValue) { return fWriter->WriteBoolean(aValue), *this; }
  TValues& Integer(int32_t aValue) { return fWriter->WriteInteger(aValue), *this; }
  TValues& Integer(int64_t aValue) { return fWriter->WriteInteger(aValue), *this; }
  TValues& String(const std::string& aValue) { return fWriter->WriteString(aValue), *this; }
  TValues& WideString(const std::u16string& aValue) { return fWriter->WriteWideString(aValue), *this; }
  std::vector<uint8_t> Get() {
    fWriter->FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(fStream.Memory());
    return std::vector<uint8_t>(bytes, bytes + fStream.Size());
  }

 private:
  TzbMemoryStream fStream;
  std::unique_ptr<TzbWriter> fWriter;
};

// A client with a sending transport of its own, logged on to the server
// aServerName on 127.0.0.1:aPort as aUser.
class TTcpClient {
 public:
  TTcpClient(const std::string& aName, const std::string& aServerName, uint16_t aPort, const std::string& aUser,
             const std::string& aPassword, uint32_t aTimeout)
      : fHandler(aName + "Handler"), fTransport(std::make_unique<TzbWinsockTransport>(nullptr)) {
    StartSender(*fTransport, aName, aServerName, aPort, fHandler);
    int32_t serverVersion = 0;
    if (fTransport->EstablishConnection(0, aUser, aPassword, aTimeout, zbVersionNumber, serverVersion, fSession) != 0)
      Fail("logon");
  }
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  TReply Request(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    TReply reply;
    fTransport->Request(0, fSession, 0, aMsgID, 0, aBody.empty() ? nullptr : aBody.data(),
                        static_cast<int32_t>(aBody.size()), OnReply, &reply);
    return reply;
  }
  // 290 of the database on aDir, read-write and shared: its identifier.
  int32_t OpenDatabase(const std::string& aDir, uint32_t aTimeout) {
    TReply reply = Request(290, TValues()
                                    .String("Path")
                                    .String(aDir)
                                    .Integer(0)
                                    .Integer(omReadWrite)
                                    .Integer(smShared)
                                    .Integer(static_cast<int32_t>(aTimeout))
                                    .Get());
    if (reply.Error != 0) Fail("open database");
    TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
    TzbReader reader(stream);
    if (!reader.ReadBoolean()) Fail("open database");
    reader.ReadInteger();  // its own transaction context
    return reader.ReadInteger();
  }
  // 562 of a shared cursor on aTable of aDatabase, opened in aMode: its
  // identifier.
  int32_t OpenCursor(int32_t aDatabase, const std::string& aTable, int32_t aMode, uint32_t aTimeout) {
    TReply reply = Request(562, TValues()
                                    .Integer(aDatabase)
                                    .String(aTable)
                                    .WideString(u"")
                                    .Integer(aMode)
                                    .Integer(smShared)
                                    .Integer(static_cast<int32_t>(aTimeout))
                                    .Get());
    if (reply.Error != 0) Fail("open cursor");
    TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
    return TzbReader(stream).ReadInteger();
  }

  TzbWinsockTransport& Transport() { return *fTransport; }
  TzbSessionID Session() const { return fSession; }

 private:
  TIdleClientHandler fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbSessionID fSession = 0;
};

// A started engine on a folder of its own, served over TCP on 127.0.0.1 as
// the server "Bench" by the command handler once Serve is called: the
// deriving server sets up what the engine holds in between. It goes, and
// its folder with it, when the object ends.
class TCommandServer {
 public:
  explicit TCommandServer(const std::string& aPrefix) : fDir(TempDir(aPrefix)), fPort(FreePort()) {}
  TCommandServer(const TCommandServer&) = delete;
  TCommandServer& operator=(const TCommandServer&) = delete;
  virtual ~TCommandServer() {
    fTransport.reset();
    fHandler.reset();
    if (fEngine) fEngine->SetActive(false);
    fEngine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  uint16_t Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }

 protected:
  // aMaxRAM: the engine's cache in MB.
  void Start(int32_t aMaxRAM) { fEngine = StartEngine(fDir, aMaxRAM); }
  void Serve() {
    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fTransport = Listen("TCPIPv4Transport", "Bench", fPort, *fHandler);
  }

  std::string fDir;
  uint16_t fPort;
  std::unique_ptr<TzbServerEngine> fEngine;

 private:
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
};

// The program's one server S, made at first use and kept to the end, so
// that clients can be kept between runs; aDir receives its folder, for the
// program's end to remove.
template <class S>
S& LastingServer(std::string& aDir) {
  static S* sServer = [&] {
    auto* server = new S();
    aDir = server->Dir();
    return server;
  }();
  return *sServer;
}

}  // namespace zbBench

// The Blowfish/RC4 tunnel over loopback TCP.
//
// Round trips: an empty request and its empty reply at 1, 8 and 64 clients
// (benchmark threads, each its own request on one logged-on session), three
// ways:
//   - through the tunnel: a sending secured transport over a sending TCP
//     transport, to a listening TCP transport whose handler is the secured
//     command handler, in front of a listening secured transport whose
//     handler answers every request with an empty reply;
//   - over plain TCP: the same sending and listening TCP transports with
//     that handler directly behind the listener;
//   - against the raw echo server with the same 32-byte framing.
// The tunnel's packet of an empty request is 32 bytes, so the carrier
// moves a 64-byte message each way where plain TCP moves 32. Tunnel over
// plain TCP is what the enciphering, the check values and the proxy lookup
// cost; plain TCP over the raw echo is the transport's own path.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "platform/zbStringList.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "transport/zbllTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;
using zbBench::FreePort;

constexpr const char* kKey = "tunnel bench key";
constexpr TzbMsgID kRequest = 801;

using zbBench::TEmptyHandler;

std::unique_ptr<TzbWinsockTransport> NewTcp(TzbTransportMode aMode, uint16_t aPort, const std::string& aName,
                                            TzbBaseCommandHandler& aHandler) {
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  transport->SetName(aName);
  transport->SetMode(aMode);
  transport->SetServerName(aMode == zbtmListen ? "BenchServer" : "BenchServer@127.0.0.1");
  transport->SetPort(aPort);
  transport->SetCommandHandler(&aHandler);
  if (aMode == zbtmListen) {
    transport->SetRespondToBroadcasts(false);
    transport->SetWatchdogInterval(0);
    TStringList addresses;
    addresses.Add("127.0.0.1");
    transport->SetListenAddresses(addresses);
  } else {
    transport->SetHeartbeatInterval(0);
  }
  return transport;
}

std::unique_ptr<TzbBlowfishRC4SecuredTransport> NewTunnel(TzbTransportMode aMode, const std::string& aName,
                                                          TzbBaseCommandHandler& aHandler) {
  auto tunnel = std::make_unique<TzbBlowfishRC4SecuredTransport>(nullptr);
  tunnel->SetName(aName);
  tunnel->SetMode(aMode);
  tunnel->SetKey(kKey);
  tunnel->SetCommandHandler(&aHandler);
  return tunnel;
}

void Activate(TzbStateComponent& aComponent) {
  aComponent.SetActive(true);
  if (aComponent.State() != zbsStarted) Fail("a transport did not start");
}

TzbSessionID LogOn(TzbBaseTransport& aTransport) {
  int32_t serverVersion = 0;
  TzbSessionID session = 0;
  if (aTransport.EstablishConnection(0, "bench", "bench", 10000, zbVersionNumber, serverVersion, session) != 0)
    Fail("logon");
  return session;
}

// Plain TCP: a listener with the empty handler and a logged-on sender.
struct TPlain {
  TEmptyHandler ServerHandler{"PlainServerHandler"};
  TEmptyHandler ClientHandler{"PlainClientHandler"};
  uint16_t Port = FreePort();
  std::unique_ptr<TzbWinsockTransport> Server = NewTcp(zbtmListen, Port, "PlainServer", ServerHandler);
  std::unique_ptr<TzbWinsockTransport> Client = NewTcp(zbtmSend, Port, "PlainClient", ClientHandler);
  TzbSessionID Session = 0;

  TPlain() {
    Activate(*Server);
    Activate(*Client);
    Session = LogOn(*Client);
  }
};

// The tunnel: the carriers on both sides and the secured transports on top.
struct TTunnelled {
  TEmptyHandler ServerHandler{"TunnelServerHandler"};
  TEmptyHandler CarrierClientHandler{"CarrierClientHandler"};
  TEmptyHandler TunnelClientHandler{"TunnelClientHandler"};
  uint16_t Port = FreePort();
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> Tunnel = NewTunnel(zbtmListen, "TunnelServer", ServerHandler);
  std::unique_ptr<TzbSecuredCommandHandler> Secured = std::make_unique<TzbSecuredCommandHandler>(nullptr);
  std::unique_ptr<TzbWinsockTransport> Carrier;
  std::unique_ptr<TzbWinsockTransport> ClientCarrier;
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> Client;
  TzbSessionID Session = 0;

  TTunnelled() {
    Secured->SetName("SecuredHandler");
    Secured->SetSecuredTransport(Tunnel.get());
    Carrier = NewTcp(zbtmListen, Port, "CarrierServer", *Secured);
    ClientCarrier = NewTcp(zbtmSend, Port, "CarrierClient", CarrierClientHandler);
    Client = NewTunnel(zbtmSend, "TunnelClient", TunnelClientHandler);
    Client->SetTransport(ClientCarrier.get());
    Activate(*Tunnel);
    Activate(*Carrier);
    Activate(*ClientCarrier);
    Activate(*Client);
    Session = LogOn(*Client);
  }
};

// Both live as long as the program.
TPlain& Plain() {
  static TPlain* sPlain = new TPlain();
  return *sPlain;
}

TTunnelled& Tunnelled() {
  static TTunnelled* sTunnelled = new TTunnelled();
  return *sTunnelled;
}

zbBench::TRawEchoServer& EchoServer() {
  static zbBench::TRawEchoServer server;
  static const uint16_t port = server.Start();
  (void)port;
  return server;
}

void BM_RawEchoEmptyRequest(benchmark::State& aState) {
  zbBench::TRawEchoClient client(EchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer != request) Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_RawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

struct TSecuredTunnelReply {
  uint32_t Error = 1;
  int32_t Length = -1;
};

void OnReply(TzbMsgID, uint32_t aErrorCode, const void*, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TSecuredTunnelReply*>(aCookie);
  reply->Error = aErrorCode;
  reply->Length = aLength;
}

void RoundTrips(benchmark::State& aState, TzbBaseTransport& aClient, TzbSessionID aSession) {
  TSecuredTunnelReply reply;
  for (auto _ : aState) {
    reply.Error = 1;
    aClient.Request(0, aSession, 0, kRequest, 0, nullptr, 0, OnReply, &reply);
    if (reply.Error != 0) Fail("a request failed");
  }
  if (reply.Length != 0) Fail("the reply was not empty");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

void BM_PlainTcpEmptyRequest(benchmark::State& aState) {
  TPlain& plain = Plain();
  RoundTrips(aState, *plain.Client, plain.Session);
}
BENCHMARK(BM_PlainTcpEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_TunnelEmptyRequest(benchmark::State& aState) {
  TTunnelled& tunnelled = Tunnelled();
  RoundTrips(aState, *tunnelled.Client, tunnelled.Session);
}
BENCHMARK(BM_TunnelEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

#pragma once
// The entry points through which the fuzzer and the deterministic run in
// the tests feed the Winsock transport: StreamCuts writes an input to a
// listening transport over a real loopback connection, cut into chunks at
// points the input itself chooses (so that headers and bodies arrive split
// anywhere); DiscoveryRequest and DiscoveryAnswer hand it to the two
// datagram parsers as the UDP threads do (a 422-byte zeroed buffer, at most
// 420 bytes received).
//
// Nothing may crash, read outside the input or hang, and every connection
// the stream opened must be gone again; the entries abort when one is not.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/zbStringList.h"
#include "tests/transport/zbptTestMedium.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbWinsockFuzz {

// Small, so that a length that is not checked shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "winsock transport fuzz check failed: %s\n", aWhat);
  std::abort();
}

// A started listening transport on a free loopback port with an echoing
// command handler.
struct TFuzzServer {
  std::unique_ptr<zbTestMedium::TTestHandler> Handler{new zbTestMedium::TTestHandler("FuzzHandler")};
  std::unique_ptr<TzbWinsockTransport> Server{new TzbWinsockTransport(nullptr)};
  uint16_t Port = 0;

  TFuzzServer() {
    Server->SetName("FuzzServer");
    Server->SetMode(zbtmListen);
    Server->SetServerName("FuzzServer");
    Server->SetWatchdogInterval(0);
    Server->SetMaxMessageSize(kFuzzMaxMessageSize);
    Server->SetCommandHandler(Handler.get());
    TStringList addresses;
    addresses.Add("127.0.0.1");
    Server->SetListenAddresses(addresses);
    // A port the system gives out, taken again by the listener.
    for (int attempt = 0; attempt < 20 && Server->State() != zbsStarted; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
      ::close(probe);
      Port = ntohs(address.sin_port);
      Server->SetPort(Port);
      try {
        Server->SetActive(true);
      } catch (const Exception&) {
      }
    }
    if (Server->State() != zbsStarted) Fail("the listener did not start");
  }
  ~TFuzzServer() {
    Server.reset();
    Handler.reset();
  }
};

inline TFuzzServer& SharedServer() {
  static TFuzzServer* sServer = new TFuzzServer();  // lives as long as the fuzzer
  return *sServer;
}

// Sends aData in chunks whose lengths come from the input's first bytes,
// then ends the stream and reads what comes back until the server closes.
inline void FeedStream(TFuzzServer& aServer, const uint8_t* aData, size_t aSize) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aServer.Port);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t drain[4096];
  size_t at = 0;
  size_t cut = 0;
  while (at < aSize) {
    // Chunk lengths 1..64 from a running byte of the input.
    const size_t chunk = std::min<size_t>(aSize - at, 1 + aData[cut++ % aSize] % 64);
    if (::send(client, aData + at, chunk, MSG_NOSIGNAL) <= 0) break;  // the server closed
    at += chunk;
    // Answers are read as they come, so that neither side waits on a full
    // buffer.
    while (::recv(client, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  ::shutdown(client, SHUT_WR);
  for (;;) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) Fail("the server neither answered nor closed");
    if (::recv(client, drain, sizeof drain, 0) <= 0) break;
  }
  ::close(client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (aServer.Server->ServerConnectionCount() > 0) {
    if (std::chrono::steady_clock::now() > deadline) Fail("a connection outlived its stream");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline void StreamCuts(const uint8_t* aData, size_t aSize) { FeedStream(SharedServer(), aData, aSize); }

// The datagram as a UDP thread holds it.
struct TDatagram {
  uint8_t Buffer[zbDiscoveryBufferSize] = {};
  size_t Length = 0;
  TDatagram(const uint8_t* aData, size_t aSize) : Length(std::min(aSize, zbDiscoveryReceiveSize)) {
    if (Length > 0) std::memcpy(Buffer, aData, Length);
  }
};

inline void DiscoveryRequest(const uint8_t* aData, size_t aSize) {
  const TDatagram datagram(aData, aSize);
  const bool valid = zbIsDiscoveryRequest(datagram.Buffer, datagram.Length);
  // A request is the name alone: nothing longer passes.
  if (valid && std::strlen(reinterpret_cast<const char*>(datagram.Buffer)) != 22) Fail("a longer request passed");
}

inline void DiscoveryAnswer(const uint8_t* aData, size_t aSize) {
  const TDatagram datagram(aData, aSize);
  std::string name, guid, version;
  if (!zbReadDiscoveryAnswer(datagram.Buffer, datagram.Length, name, guid, version)) return;
  if (name.empty()) Fail("an answer without a name passed");
  if (name.size() + guid.size() + version.size() > zbDiscoveryReceiveSize) Fail("texts longer than the datagram");
  try {
    TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>(name + "@127.0.0.1", guid, version));
  } catch (const Exception&) {
    // A GUID text that is no GUID: the thread drops the datagram.
  }
}

}  // namespace zbWinsockFuzz

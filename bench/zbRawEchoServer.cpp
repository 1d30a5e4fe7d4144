/*
 * Echoes framed messages over loopback TCP, with server and client built on the same helpers for
 * reading one message and writing all its bytes. Start opens the listener and hands it to an
 * acceptor thread, which gives accepted connections a serving thread each. These threads work on
 * one heap-allocated TState, so Stop has to join them before that state is replaced or freed. A
 * broken connection ends only its serving thread, while a failure in setup or on the client side
 * aborts the program.
 */
#include "bench/zbRawEchoServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "transport/zbllTransport.h"

namespace zbBench {

namespace {

[[noreturn]] void EchoFail(const char* aWhat) {
  std::fprintf(stderr, "raw echo: %s failed (errno %d)\n", aWhat, errno);
  std::abort();
}

// false: the peer closed or the connection broke.
bool ReadAll(int aSocket, uint8_t* aOut, size_t aLength) {
  while (aLength > 0) {
    const ssize_t got = ::recv(aSocket, aOut, aLength, 0);
    if (got > 0) {
      aOut += got;
      aLength -= static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteAll(int aSocket, const uint8_t* aData, size_t aLength) {
  while (aLength > 0) {
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the process.
    const ssize_t put = ::send(aSocket, aData, aLength, MSG_NOSIGNAL);
    if (put > 0) {
      aData += put;
      aLength -= static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Turns off Nagle's algorithm, which could hold back a small message until earlier data is
// acknowledged.
void SetNoDelay(int aSocket) {
  const int on = 1;
  ::setsockopt(aSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One framed message into aMessage; false when the connection ended or the
// length field is out of bounds.
bool ReadMessage(int aSocket, std::vector<uint8_t>& aMessage) {
  aMessage.resize(zbHeaderSize);
  if (!ReadAll(aSocket, aMessage.data(), zbHeaderSize)) return false;
  const uint32_t length = zbDecodeHeader(aMessage.data()).bhLength;
  // The lower bound also keeps the unsigned subtraction below from wrapping: a length of 20 would
  // ask for 20 - 32 = 4,294,967,284 bytes. The upper bound caps what a peer can make this side
  // allocate.
  if (length < zbHeaderSize || length > zbDefaultMaxMessageSize) return false;
  aMessage.resize(length);
  return ReadAll(aSocket, aMessage.data() + zbHeaderSize, length - zbHeaderSize);
}

}  // namespace

struct TRawEchoServer::TState {
  int Listener = -1;
  uint16_t Port = 0;
  std::thread Acceptor;
  std::mutex Lock;
  std::vector<int> Clients;  // guarded by Lock; closed by Stop
  std::vector<std::thread> Servers;  // guarded by Lock
  std::atomic<bool> Stopping{false};
  std::atomic<uint64_t> Echoed{0};

  void Serve(int aSocket) {
    std::vector<uint8_t> message;
    while (ReadMessage(aSocket, message)) {
      if (!WriteAll(aSocket, message.data(), message.size())) break;
      // Counted after the send, so a client can hold its answer a moment before Echoed shows it.
      Echoed.fetch_add(1, std::memory_order_relaxed);
    }
    // Wake a client still waiting for an answer; Stop closes the handle.
    ::shutdown(aSocket, SHUT_RDWR);
  }

  void Accept() {
    for (;;) {
      const int socket = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) {
        // Stop's shutdown makes accept4 fail, so the flag is checked before errno.
        if (Stopping.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) EchoFail("accept (out of handles)");
        return;
      }
      SetNoDelay(socket);
      std::lock_guard<std::mutex> hold(Lock);
      if (Stopping.load()) {
        ::close(socket);
        return;
      }
      Clients.push_back(socket);
      Servers.emplace_back([this, socket] { Serve(socket); });
    }
  }
};

// This idle state gives Port and Echoed something to read before the first Start, which replaces
// it.
TRawEchoServer::TRawEchoServer() : fState(std::make_unique<TState>()) {}

TRawEchoServer::~TRawEchoServer() { Stop(); }

TRawEchoServer& StartedEchoServer() {
  static TRawEchoServer server;
  static const uint16_t port = server.Start();
  (void)port;
  return server;
}

uint16_t TRawEchoServer::Start(uint16_t aPort) {
  Stop();
  fState = std::make_unique<TState>();
  TState& s = *fState;
  s.Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.Listener < 0) EchoFail("socket");
  const int on = 1;
  ::setsockopt(s.Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  if (::bind(s.Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) EchoFail("bind");
  if (::listen(s.Listener, SOMAXCONN) != 0) EchoFail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(s.Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) EchoFail("getsockname");
  s.Port = ntohs(address.sin_port);
  s.Acceptor = std::thread([&s] { s.Accept(); });
  return s.Port;
}

void TRawEchoServer::Stop() {
  if (!fState || fState->Listener < 0) return;
  TState& s = *fState;
  s.Stopping.store(true);
  // shutdown wakes the blocked accept and recv calls; the handles close only
  // after their threads are gone, so no number is reused under them.
  ::shutdown(s.Listener, SHUT_RDWR);
  // With the acceptor gone no client can be added, so the lists used below are complete.
  s.Acceptor.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    for (int socket : s.Clients) ::shutdown(socket, SHUT_RDWR);
    servers.swap(s.Servers);
  }
  for (std::thread& server : servers) server.join();
  for (int socket : s.Clients) ::close(socket);
  s.Clients.clear();
  ::close(s.Listener);
  // Marks the server as stopped, so a second Stop, such as the destructor's, returns at once.
  s.Listener = -1;
}

uint16_t TRawEchoServer::Port() const noexcept { return fState->Port; }

uint64_t TRawEchoServer::Echoed() const noexcept { return fState->Echoed.load(std::memory_order_relaxed); }

TRawEchoClient::TRawEchoClient(uint16_t aPort) {
  fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fSocket < 0) EchoFail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  while (::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) EchoFail("connect");
  }
  SetNoDelay(fSocket);
}

TRawEchoClient::~TRawEchoClient() {
  if (fSocket >= 0) ::close(fSocket);
}

void TRawEchoClient::RoundTrip(const uint8_t* aMessage, size_t aLength, std::vector<uint8_t>& aAnswer) {
  // The server answers only after reading the whole message, so sending all of it before reading
  // cannot leave both sides blocked on full buffers.
  if (!WriteAll(fSocket, aMessage, aLength)) EchoFail("send");
  if (!ReadMessage(fSocket, aAnswer)) EchoFail("receive");
}

std::vector<uint8_t> RawEchoMessage(uint32_t aLength) {
  if (aLength < zbHeaderSize) aLength = zbHeaderSize;
  TzbMessageFrame frame;
  zbFrameMessage(frame, zbHeaderVersion, 1, 1, 0, 1, zbmtRequest, 0, 0, 0, aLength - zbHeaderSize);
  std::vector<uint8_t> message(frame.HeaderBytes.begin(), frame.HeaderBytes.end());
  // Byte i holds i * 31 modulo 256: a 40-byte message has body bytes 224, 255, 30 and so on from
  // index 32.
  for (uint32_t i = zbHeaderSize; i < aLength; ++i) message.push_back(static_cast<uint8_t>(i * 31));
  return message;
}

}  // namespace zbBench

#pragma once
// The floor a transport benchmark measures against: a loopback TCP server
// that does nothing but frame. It reads a 32-byte message header, takes the
// message size from its length field (offset 16, little-endian, header
// included), reads the rest and sends the whole message back unchanged.
// Each client gets a blocking thread of its own, so N clients are N server
// threads, as a pooled transport under the same load has at most.
//
// A message whose length field is below 32 or above the transports' default
// MaxMessageSize ends that client's connection.
//
// The server and the client are used from one benchmark thread each (a
// client per benchmark thread); Start and Stop are not re-entrant.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zbBench {

class TRawEchoServer {
 public:
  TRawEchoServer();
  TRawEchoServer(const TRawEchoServer&) = delete;
  TRawEchoServer& operator=(const TRawEchoServer&) = delete;
  ~TRawEchoServer();  // stops

  // Listens on 127.0.0.1:aPort (0: a free port the system picks) and returns
  // the port. Fails the benchmark when the port cannot be had.
  uint16_t Start(uint16_t aPort = 0);
  // Closes the listener and every client connection and joins their threads.
  void Stop();
  uint16_t Port() const noexcept;
  // Messages echoed since Start.
  uint64_t Echoed() const noexcept;

 private:
  struct TState;
  std::unique_ptr<TState> fState;
};

// The program's echo server, started on a free port at the first call; it
// stops when the program ends.
TRawEchoServer& StartedEchoServer();

// One blocking loopback connection to an echo server (or to anything that
// answers a framed message with one framed message).
class TRawEchoClient {
 public:
  explicit TRawEchoClient(uint16_t aPort);
  TRawEchoClient(const TRawEchoClient&) = delete;
  TRawEchoClient& operator=(const TRawEchoClient&) = delete;
  ~TRawEchoClient();

  // Sends aLength bytes (a framed message) and reads one framed answer into
  // aAnswer; fails the benchmark when the connection breaks.
  void RoundTrip(const uint8_t* aMessage, size_t aLength, std::vector<uint8_t>& aAnswer);
  int Handle() const noexcept { return fSocket; }

 private:
  int fSocket = -1;
};

// A message of aLength bytes (at least 32): a request header whose length
// field says aLength, then a body of a running byte pattern.
std::vector<uint8_t> RawEchoMessage(uint32_t aLength);

}  // namespace zbBench

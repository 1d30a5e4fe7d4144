#pragma once
// Entry points that feed the named-pipe transport's receiving code with
// arbitrary bytes: the part assembly as the server's completions drive it,
// the client's blocking part reads over a real packet socket pair, and both
// mailslot parsers. Shared by the libFuzzer programs and the test that runs
// them over generated inputs.
//
// Input of the part entries: a 4-byte little-endian MaxMessageSize (at
// least 32), then packets, each a 2-byte little-endian length (up to 65535,
// cut at the end of the input) and its bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbLocalSocket.h"
#include "transport/zbtnNamedPipeTransport.h"

namespace zbPipeFuzz {

// The outcome of one input, for the tests.
struct TOutcome {
  int Messages = 0;  // completed
  bool Broken = false;
};

inline std::vector<std::string> Packets(const uint8_t* aData, size_t aSize, uint64_t& aMaxMessageSize) {
  aMaxMessageSize = zbHeaderSize;
  std::vector<std::string> packets;
  if (aSize < 4) return packets;
  uint32_t max = 0;
  std::memcpy(&max, aData, 4);
  // Kept small enough that a lying header cannot make the harness allocate
  // much: the limit is what bounds the receiver.
  aMaxMessageSize = zbHeaderSize + max % (4u << 20);
  size_t at = 4;
  while (at + 2 <= aSize) {
    const size_t length = aData[at] | (size_t(aData[at + 1]) << 8);
    at += 2;
    const size_t take = std::min(length, aSize - at);
    packets.emplace_back(reinterpret_cast<const char*>(aData + at), take);
    at += take;
  }
  return packets;
}

// A completed message must hold what its header announced.
inline void CheckComplete(const TzbPipeMessageAssembler& aIn, uint64_t aMaxMessageSize) {
  const TzbBaseHeader& header = aIn.Header();
  if (header.bhLength < zbHeaderSize || header.bhLength > aMaxMessageSize ||
      aIn.RestLength() != header.bhLength - zbHeaderSize)
    std::abort();
  // Touch every byte: a wrong bound shows under the sanitizers.
  volatile uint8_t sum = 0;
  const uint8_t* rest = aIn.Rest();
  for (uint64_t i = 0; i < aIn.RestLength(); ++i) sum = static_cast<uint8_t>(sum + rest[i]);
  (void)sum;
}

// The server's way: each packet lands in PartBuffer() cut to PartRoom(),
// and the assembler hears the packet's whole length.
inline TOutcome ServerParts(const uint8_t* aData, size_t aSize) {
  uint64_t max = 0;
  const std::vector<std::string> packets = Packets(aData, aSize, max);
  TzbPipeMessageAssembler in(max);
  TOutcome outcome;
  for (const std::string& packet : packets) {
    const size_t room = in.PartRoom();
    std::memcpy(in.PartBuffer(), packet.data(), std::min(room, packet.size()));
    switch (in.PartReceived(packet.size())) {
      case TzbPipeMessageAssembler::TStep::Complete:
        CheckComplete(in, max);
        ++outcome.Messages;
        in.Reset();
        break;
      case TzbPipeMessageAssembler::TStep::Broken:
        // The server closes the instance and starts afresh.
        outcome.Broken = true;
        in.Reset();
        break;
      case TzbPipeMessageAssembler::TStep::NeedPart:
        break;
    }
  }
  return outcome;
}

// The client's way: the packets go through a packet socket pair and are
// read back with the blocking part reads until the stream ends.
inline TOutcome ClientParts(const uint8_t* aData, size_t aSize) {
  uint64_t max = 0;
  const std::vector<std::string> packets = Packets(aData, aSize, max);
  TOutcome outcome;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return outcome;
  // The writer runs beside the reader: the socket holds only so much.
  std::thread writer([&packets, fd = pair[0]] {
    for (const std::string& packet : packets)
      if (!packet.empty() && zbLocalSendPacket(fd, packet.data(), packet.size(), -1) != 0) break;
    ::shutdown(fd, SHUT_WR);
  });
  TzbPipeMessageAssembler in(max);
  for (;;) {
    const int error = zbnpReadParts(pair[1], in, -1);
    if (error != 0) {
      outcome.Broken = error == EPROTO;
      break;
    }
    CheckComplete(in, max);
    ++outcome.Messages;
  }
  // A writer still sending sees the end of the connection.
  ::close(pair[1]);
  writer.join();
  ::close(pair[0]);
  return outcome;
}

inline TOutcome MailslotRequest(const uint8_t* aData, size_t aSize) {
  TOutcome outcome;
  std::string client;
  if (zbnpParseMailslotRequest(aData, aSize, 16000, "fuzzhost", client)) {
    ++outcome.Messages;
    std::string path;
    // Whatever passed maps below the folder, in the client mailslot folder.
    if (zbLocalObjectPath(client, "/r/", path) == 0 && path.rfind("/r/mailslot/zorbedb/1.0/16000/client/", 0) != 0)
      std::abort();
  }
  return outcome;
}

inline TOutcome MailslotAnswer(const uint8_t* aData, size_t aSize) {
  TOutcome outcome;
  std::string name, guid, version;
  zbnpParseMailslotAnswer(aData, aSize, name, guid, version);
  if (name.size() + guid.size() + version.size() > aSize) std::abort();
  ++outcome.Messages;
  return outcome;
}

}  // namespace zbPipeFuzz

// The named-pipe transport: part framing and assembly, the pipe instances
// of the listening side, the client connection and the conversations
// between a sending and a listening transport over local packet sockets.

#include "transport/zbtnNamedPipeTransport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllSysLog.h"
#include "platform/zbLocalSocket.h"
#include "platform/zbStringList.h"
#include "tests/transport/zbtnNamedPipeTestSupport.h"

using namespace zbPipeTest;
using namespace zbTestMedium;

namespace {

// Fills the buffer from a xorshift generator, so equal sizes and seeds give equal bytes and a
// shifted or missing part shows up in a comparison. The seed is made odd because a state of zero
// would stay zero for ever; seeds 2 and 3 therefore give the same pattern.
std::vector<uint8_t> PipePattern(size_t aSize, uint32_t aSeed) {
  std::vector<uint8_t> bytes(aSize);
  uint32_t state = aSeed | 1;
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  return bytes;
}

// Every packet that arrives on aFd until the peer closes: their sizes and
// their bytes back to back. An independent reader: plain recv, no
// assembler.
struct TPackets {
  std::vector<size_t> Sizes;
  std::vector<uint8_t> Bytes;
};
// MSG_TRUNC makes recv return the packet's true size even when it is larger than the buffer, so an
// oversized part would be noticed. The packets must fit the 1 MiB buffer, because that many bytes
// are then copied out of it. End of stream, an error or an empty packet ends the loop, so the
// writer has to shut down or close its end.
TPackets ReadPackets(int aFd) {
  TPackets packets;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::recv(aFd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got <= 0) break;
    packets.Sizes.push_back(static_cast<size_t>(got));
    packets.Bytes.insert(packets.Bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  return packets;
}

// ---------------------------------------------------------------------------------------------
// Framing

TEST(NamedPipeFraming, PartsAreTheLengthDividedBy65504RoundedUp) {
  // The lengths include the 32-byte header. 65504 fills one part exactly and 65505 needs a second;
  // 200032 is three full parts (196512) and a rest of 3520, so four.
  struct TCase {
    uint64_t Length;
    uint32_t Parts;
  } const cases[] = {{32, 1}, {65503, 1}, {65504, 1}, {65505, 2}, {131008, 2}, {131009, 3}, {200032, 4}};
  for (const TCase& c : cases) EXPECT_EQ(zbnpPartCount(c.Length), c.Parts) << c.Length;
}

// Golden boundaries as the client connection writes them, read back by a
// plain socket on the other end.
TEST(NamedPipeFraming, ClientWritesGoldenPartBoundaries) {
  TRuntimeFolder folder;
  std::unique_ptr<TzbNamedPipeTransport> client = NewPipeTransport(zbtmSend, "Client", nullptr);
  std::string path;
  ASSERT_EQ(zbLocalObjectPath(zbnpPipeName(".", client->Port(), "TestServer"), folder.Path(), path), 0);
  int listener = -1;
  // The listener has to exist before the connection object is built, because that object connects
  // while it is being constructed. The path is derived from the same port and server name that the
  // client uses.
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0600, 4, listener), 0);

  struct TCase {
    uint32_t Body;
    std::vector<size_t> Parts;
  } const cases[] = {
      {0, {32}},
      {65472, {65504}},           // 65504 in all: one part
      {65473, {65504, 1}},        // 65505: the second part holds one byte
      {200000, {65504, 65504, 65504, 3520}},
  };
  TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(client.get());
  // Waiting with a limit first means that accept finds a pending client; on its own it would block
  // without end if none came.
  ASSERT_TRUE(zbLocalWait(listener, POLLIN, -1, 5000) == 1);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  for (const TCase& c : cases) {
    const std::vector<uint8_t> body = PipePattern(c.Body, c.Body);
    // The write runs on its own thread because a send can block once the socket buffer is full,
    // and only the reads below empty it.
    std::thread writer([&] {
      connection->DoWrite(7, 8, 0, 99, zbmtRequest, 0, 0, 0, body.empty() ? nullptr : body.data(), c.Body);
    });
    TPackets packets;
    std::vector<uint8_t> buffer(zbnpReceiveSize);
    // Exactly the expected number of packets is read. The connection stays open for the next case,
    // so no end of stream marks the end of a message.
    for (size_t i = 0; i < c.Parts.size(); ++i) {
      const ssize_t got = ::recv(accepted, buffer.data(), buffer.size(), MSG_TRUNC);
      ASSERT_GT(got, 0);
      packets.Sizes.push_back(static_cast<size_t>(got));
      packets.Bytes.insert(packets.Bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    writer.join();
    EXPECT_EQ(packets.Sizes, c.Parts) << c.Body;
    const TzbBaseHeader header = zbDecodeHeader(packets.Bytes.data());
    EXPECT_EQ(header.bhLength, 32 + c.Body);
    EXPECT_EQ(header.bhParts, c.Parts.size());
    EXPECT_EQ(header.bhVersion, 2);
    // The body starts behind the 32 header bytes, whatever part boundaries lie inside it.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), packets.Bytes.begin() + 32));
  }
  connection->Free();
  ::close(accepted);
  ::close(listener);
}

// An error text block over 65472 bytes makes the head span parts; bhParts
// still counts the whole message.
TEST(NamedPipeFraming, ALongErrorBlockSpansPartsAndBhPartsStillHolds) {
  int pair[2];
  // A SOCK_SEQPACKET pair keeps packet boundaries, so each part that is written arrives as one
  // receive and its size can be checked.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const std::string text(70000, 'e');
  // The text has to be stored under code 15000 before the frame is built with that code, since
  // framing picks it up as the error block.
  EzbBaseException::SetLastConvertedException(15000, text);
  TzbMessageFrame frame;
  zbFrameMessage(frame, 1, 1, 2, 0, 3, zbmtReply, 15000, 0, 0, 10);
  // The block is the text with four bytes more, 70004 in all, which is more than one part can hold
  // beside the header.
  ASSERT_EQ(frame.ErrorBlock.size(), 4u + text.size());
  // The part count is set after framing, so the header must be encoded again; otherwise the bytes
  // sent would still carry the earlier count.
  frame.Header.bhParts = zbnpPartCount(frame.Header.bhLength);
  frame.HeaderBytes = zbEncodeHeader(frame.Header);
  const std::vector<uint8_t> body = PipePattern(10, 1);
  // Writing and reading have to overlap, as the message may not fit the socket buffer. The
  // shutdown after the write is what ends ReadPackets.
  std::thread writer([&] {
    EXPECT_EQ(zbnpWriteParts(pair[0], frame, body.data(), 10, -1), 0);
    ::shutdown(pair[0], SHUT_WR);
  });
  const TPackets packets = ReadPackets(pair[1]);
  writer.join();
  // 32 + 70004 + 10 = 70046 bytes
  EXPECT_EQ(packets.Sizes, (std::vector<size_t>{65504, 4542}));
  const TzbBaseHeader header = zbDecodeHeader(packets.Bytes.data());
  EXPECT_EQ(header.bhLength, 70046u);
  EXPECT_EQ(header.bhParts, 2u);
  EXPECT_TRUE(header.bhFlags & mhfErrorMessage);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), packets.Bytes.end() - 10));
  ::close(pair[0]);
  ::close(pair[1]);
}

// ---------------------------------------------------------------------------------------------
// Assembly: every announced size is checked before anything is allocated,
// and no read goes past the room the announced length leaves.

std::string Header(uint32_t aLength, uint32_t aParts) {
  // Length and part count go into the header as given, without a check against each other, so a
  // row can announce a message that its bytes do not match.
  TzbBaseHeader header;
  header.bhVersion = 2;
  header.bhMsgType = zbmtRequest;
  header.bhLength = aLength;
  header.bhParts = aParts;
  const TzbHeaderBytes bytes = zbEncodeHeader(header);
  return std::string(bytes.begin(), bytes.end());
}

TEST(NamedPipeAssembly, PartsThatBreakTheAnnouncedFramingEndTheMessage) {
  using TStep = TzbPipeMessageAssembler::TStep;
  const uint64_t kMax = 1 << 20;
  // Several rows share one sum: a length of 100 with a first packet of 32 + 8 bytes leaves 60. A
  // second packet of 60 completes the message, 61 passes its length and 59 leaves it one byte
  // short.
  struct TCase {
    const char* Name;
    std::vector<std::string> Packets;
    std::vector<size_t> ReportedSizes;  // 0: the packet's own size
    TStep Last;
  } const cases[] = {
      {"single part, bhParts 0", {Header(40, 0) + std::string(8, 'x')}, {0}, TStep::Complete},
      {"single part, bhParts 1", {Header(40, 1) + std::string(8, 'x')}, {0}, TStep::Complete},
      {"single part shorter than bhLength", {Header(41, 1) + std::string(8, 'x')}, {0}, TStep::Broken},
      {"first part under 32 bytes", {std::string(31, '\0')}, {0}, TStep::Broken},
      {"bhLength below 32", {Header(31, 1)}, {0}, TStep::Broken},
      {"bhLength beyond MaxMessageSize", {Header(kMax + 1, 17)}, {0}, TStep::Broken},
      {"bhLength near 4 GB", {Header(0xFFFFFFF0u, 65537)}, {0}, TStep::Broken},
      {"first part cut (longer than 65536)", {Header(70000, 2)}, {70000}, TStep::Broken},
      {"first part passes bhLength", {Header(40, 2) + std::string(16, 'x')}, {0}, TStep::Broken},
      {"two parts", {Header(100, 2) + std::string(8, 'x'), std::string(60, 'y')}, {0, 0}, TStep::Complete},
      {"second part passes bhLength", {Header(100, 2) + std::string(8, 'x'), std::string(61, 'y')}, {0, 0},
       TStep::Broken},
      {"fewer bytes than announced", {Header(100, 2) + std::string(8, 'x'), std::string(59, 'y')}, {0, 0},
       TStep::Broken},
      {"more parts announced than the length holds",
       {Header(100, 5) + std::string(8, 'x'), std::string(60, 'y')}, {0, 0}, TStep::Broken},
      {"empty further part", {Header(100, 3) + std::string(8, 'x'), std::string()}, {0, 0}, TStep::Broken},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbPipeMessageAssembler in(kMax);
    TStep step = TStep::NeedPart;
    // Feeding stops at the first step other than NeedPart, so the verdict compared below is the
    // one that ended the message.
    for (size_t i = 0; i < c.Packets.size() && step == TStep::NeedPart; ++i) {
      const std::string& packet = c.Packets[i];
      const size_t room = in.PartRoom();
      ASSERT_LE(room, zbnpReceiveSize);
      // Copies no more than the room offered, as a receive into that buffer would. The step below
      // still gets the packet's full size, and that is how the assembler learns of a part that is
      // too long: 61 bytes against a room of 60.
      std::memcpy(in.PartBuffer(), packet.data(), std::min(room, packet.size()));
      step = in.PartReceived(c.ReportedSizes[i] ? c.ReportedSizes[i] : packet.size());
    }
    EXPECT_EQ(step, c.Last);
    if (step == TStep::Complete) {
      // RestLength counts everything after the 32 header bytes, so with them it has to give the
      // announced length.
      EXPECT_EQ(in.RestLength() + 32, in.Header().bhLength);
    }
  }
}

TEST(NamedPipeAssembly, FurtherReadsAreBoundedByTheRoomLeft) {
  TzbPipeMessageAssembler in(1 << 20);
  // A first part of full size: 65504 bytes of a message of 65604, which leaves 100 bytes and one
  // part.
  const std::string first = Header(65504 + 100, 2) + std::string(65504 - 32, 'a');
  std::memcpy(in.PartBuffer(), first.data(), first.size());
  ASSERT_EQ(in.PartReceived(first.size()), TzbPipeMessageAssembler::TStep::NeedPart);
  EXPECT_EQ(in.PartRoom(), 100u);
  EXPECT_EQ(in.MissingParts(), 1u);
  // After a reset the next packet may be the start of a new message, so the full receive size is
  // offered again.
  in.Reset();
  EXPECT_EQ(in.PartRoom(), zbnpReceiveSize);
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(NamedPipeNames, ServerNamesOfThisMachineOpenTheLocalPipe) {
  std::string mixed = zbComputerName();
  ASSERT_FALSE(mixed.empty());
  // Alternating upper and lower case makes the name differ from the computer's own spelling, so
  // the row that uses it passes only if host names are compared without regard to case.
  for (size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<char>(i % 2 ? std::tolower(mixed[i]) : std::toupper(mixed[i]));
  // Blanks around both halves are dropped. A missing or empty host, and this machine's own name,
  // all become ".", while a foreign host is kept as written.
  struct TCase {
    std::string Name;
    const char* Host;
    const char* Server;
  } const cases[] = {
      {"ZorbeDB", ".", "ZorbeDB"},
      {"  ZorbeDB @ " + mixed + " ", ".", "ZorbeDB"},
      {"ZorbeDB@", ".", "ZorbeDB"},
      {"ZorbeDB@elsewhere", "elsewhere", "ZorbeDB"},
  };
  for (const TCase& c : cases) {
    std::string host, server;
    zbnpSplitServerName(c.Name, host, server);
    EXPECT_EQ(host, c.Host) << c.Name;
    EXPECT_EQ(server, c.Server) << c.Name;
  }
  EXPECT_EQ(zbnpPipeName(".", 16000, "ZorbeDB"), "\\\\.\\pipe\\ZorbeDB\\1.0\\16000\\ZorbeDB");
}

TEST(NamedPipeNames, PipeNamesMapToOneLowerCasedSocketPathBelowTheFolder) {
  const std::string host = zbComputerName();
  // Slashes in a name are escaped and a lone ".." is too, so a server name stays one path element
  // and cannot climb out of the folder. The host "*" is accepted for mailslots but not for pipes.
  // The last row fails because 120 characters and the prefix pass the limit for socket paths.
  struct TCase {
    std::string Name;
    int Error;
    const char* Path;
  } const cases[] = {
      {"\\\\.\\pipe\\ZorbeDB\\1.0\\16000\\ZorbeDB", 0, "/r/pipe/zorbedb/1.0/16000/zorbedb"},
      {"\\\\" + host + "\\PIPE\\ZorbeDB\\1.0\\16000\\My Server", 0, "/r/pipe/zorbedb/1.0/16000/my server"},
      {"\\\\.\\pipe\\ZorbeDB\\1.0\\1\\a/../b", 0, "/r/pipe/zorbedb/1.0/1/a%2F..%2Fb"},
      {"\\\\.\\pipe\\ZorbeDB\\1.0\\1\\..", 0, "/r/pipe/zorbedb/1.0/1/%2E%2E"},
      {"\\\\*\\mailslot\\ZorbeDB\\1.0\\1\\Server", 0, "/r/mailslot/zorbedb/1.0/1/server"},
      {"\\\\*\\pipe\\ZorbeDB\\1.0\\1\\X", EHOSTUNREACH, ""},
      {"\\\\elsewhere\\pipe\\ZorbeDB\\1.0\\1\\X", EHOSTUNREACH, ""},
      {"\\\\.\\file\\x", EINVAL, ""},
      {"\\\\.\\pipe\\\\x", EINVAL, ""},
      {"\\\\.\\pipe\\" + std::string(120, 'n'), ENAMETOOLONG, ""},
  };
  // Each row starts with an empty path and expects it to be empty still after an error.
  for (const TCase& c : cases) {
    std::string path;
    EXPECT_EQ(zbLocalObjectPath(c.Name, "/r/", path), c.Error) << c.Name;
    EXPECT_EQ(path, c.Path) << c.Name;
  }
}

// ---------------------------------------------------------------------------------------------
// Conversations and instances

TEST(NamedPipeTransport, NamesCaptionsAndStatistics) {
  TzbNamedPipeTransport transport(nullptr);
  EXPECT_EQ(transport.GetName(), "NamedPipe");
  EXPECT_EQ(transport.btConnectionsCaption(), "NamedPipes");
  EXPECT_EQ(TzbNamedPipeTransport::ProtocolName(), "np");
  EXPECT_EQ(transport.Port(), 16000);
  TStringList captions, values, addresses;
  transport.GetStatsCaptions(captions);
  transport.GetStatsValues(values);
  // Captions and values are parallel lists, so they must be equally long for index 2 to mean the
  // same entry in both.
  ASSERT_EQ(captions.Count(), values.Count());
  EXPECT_EQ(captions.Strings(2), "Idle NamedPipes");
  EXPECT_EQ(values.Strings(2), "0");
  transport.GetBoundAddresses(addresses);
  ASSERT_EQ(addresses.Count(), 1);
  EXPECT_EQ(addresses.Strings(0), zbComputerName());
}

TEST(NamedPipeTransportThreads, RequestsOfEverySizeAreEchoedWhole) {
  TPipePair pair;
  pair.Start();
  const TzbSessionID session = pair.Logon(*pair.Client);
  // These are body sizes. With the 32-byte header 65472 fills one part exactly and 65473 spills
  // one byte into a second; zero covers a message that is only a header.
  for (const uint32_t size : {0u, 1u, 65472u - 32u, 65472u, 65473u, 131008u, 200000u, 1u << 20}) {
    const std::vector<uint8_t> body = PipePattern(size, size + 3);
    // The id differs with each size, so a reply left over from an earlier round would not match.
    const TTestReply reply = zbTestRequest(*pair.Client, 100 + size, body, session);
    EXPECT_EQ(reply.Calls, 1) << size;
    EXPECT_EQ(reply.ErrorCode, 0u) << size;
    EXPECT_EQ(reply.MsgID, 100 + size);
    EXPECT_TRUE(reply.Data == body) << size;
  }
}

TEST(NamedPipeTransportThreads, CompressedRequestsAndTheirRepliesComeBackWhole) {
  TPipePair pair;
  pair.Client->SetCompressType(1);
  pair.Start();
  const TzbSessionID session = pair.Logon(*pair.Client);
  // One repeated byte compresses very well, and comparing the whole body shows that its size and
  // content are restored on the way back.
  std::vector<uint8_t> body(300000, 'z');
  const TTestReply reply = zbTestRequest(*pair.Client, 5, body, session);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data == body);
}

// What a raw client sees of its instance: an answer, or the end of the
// stream (the instance let it go and waits for the next client).
enum class TSeen { Answer, Closed };

// Only a packet with room for a whole header counts as an answer. End of stream, an error and
// running out of the 20 seconds all give Closed.
TSeen Await(int aFd) {
  std::vector<uint8_t> buffer(zbnpReceiveSize);
  size_t received = 0;
  const int error = zbLocalRecvPacket(aFd, buffer.data(), buffer.size(), -1, 20000, received);
  if (error == 0 && received >= 32) return TSeen::Answer;
  return TSeen::Closed;
}

// The state table, row by row, as a raw client drives an instance; after
// each row every instance is waiting again and none is lost.
TEST(NamedPipeInstancesThreads, InstancesFollowTheStateTable) {
  TPipePair pair;
  pair.Server->SetActive(true);
  // npsIdle --completion, server started--> npsConnecting
  ASSERT_TRUE(zbEventually([&] { return pair.Server->WaitingServerConnections() == 1; }));
  const std::string path = pair.Server->PipePath();
  // Each row is one fresh client: the packets it sends and what it then sees. In the third row the
  // length is 65514, so a full first part of 65504 is followed by ten bytes.
  struct TRow {
    const char* Transition;
    std::vector<std::string> Packets;
    TSeen Seen;
  } const rows[] = {
      {"npsReading: whole single-part message -> npsFinishedReading -> npsConnected", {Header(40, 1) + "12345678"},
       TSeen::Answer},
      {"npsReading: single part with bhParts 0", {Header(32, 0)}, TSeen::Answer},
      {"npsReading: first of several -> npsReadingMoreData -> npsFinishedReading",
       {Header(65504 + 10, 2) + std::string(65504 - 32, 'a'), std::string(10, 'b')}, TSeen::Answer},
      {"npsReading: short first part -> closed, reused", {std::string(31, 'x')}, TSeen::Closed},
      {"npsReading: length mismatch -> closed, reused", {Header(41, 1) + "12345678"}, TSeen::Closed},
      {"npsReading: bhLength below 32 -> closed, reused", {Header(16, 1)}, TSeen::Closed},
      {"npsReadingMoreData: part passes the length -> closed, reused",
       {Header(100, 2) + std::string(8, 'x'), std::string(61, 'y')}, TSeen::Closed},
      {"npsReading: bhLength beyond MaxMessageSize -> closed before any allocation",
       {Header(0xFFFFFFF0u, 65537)}, TSeen::Closed},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Transition);
    int fd = -1;
    ASSERT_EQ(zbLocalConnect(path, 5000, -1, fd), 0);
    // The packets go out one after another without waiting for the server, so the assembly of
    // several parts is driven by the server's own reads.
    for (const std::string& packet : row.Packets)
      ASSERT_EQ(zbLocalSendPacket(fd, packet.data(), packet.size(), -1), 0);
    EXPECT_EQ(Await(fd), row.Seen);
    ::close(fd);
    // npsReading --end of stream--> the instance is reused: all wait again.
    EXPECT_TRUE(zbEventually([&] {
      // Equal counts mean that no instance is still tied to a client. The second condition rules
      // out the case where both counts are zero because the instance was lost.
      return pair.Server->ServerConnectionCount() == pair.Server->WaitingServerConnections() &&
             pair.Server->WaitingServerConnections() >= 1;
    }));
  }
  // any --ForceDisconnect--> closed: the stop closes the waiting instances
  // and none stays counted.
  pair.Server->SetActive(false);
  EXPECT_EQ(pair.Server->WaitingServerConnections(), 0);
  EXPECT_EQ(pair.Server->ServerConnectionCount(), 0);
  struct stat st {};
  // The stop also has to remove the socket file; stat fails only when nothing is left at the path.
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

// A client that disconnects leaves its instance waiting beside the one made
// when it connected: the idle count ends one above the most clients that
// were connected at once.
TEST(NamedPipeInstancesThreads, IdleCountRisesToTheMostClientsConnectedAtOnce) {
  TPipePair pair;
  pair.Server->SetActive(true);
  const std::string path = pair.Server->PipePath();
  ASSERT_TRUE(zbEventually([&] { return pair.Server->WaitingServerConnections() == 1; }));
  constexpr int kClients = 3;
  int fds[kClients];
  // All three descriptors stay open while the loop runs, so the clients really are connected at
  // the same time. Waiting for each answer makes sure that the server has taken up that client
  // before the next one connects.
  for (int& fd : fds) {
    ASSERT_EQ(zbLocalConnect(path, 5000, -1, fd), 0);
    const std::string request = Header(32, 1);
    ASSERT_EQ(zbLocalSendPacket(fd, request.data(), request.size(), -1), 0);
    ASSERT_EQ(Await(fd), TSeen::Answer);
  }
  // Each connect made a worker create the next waiting instance.
  EXPECT_TRUE(zbEventually([&] { return pair.Server->WaitingServerConnections() == 1; }));
  // Three instances serve the open clients and one waits, four in all.
  EXPECT_EQ(pair.Server->ServerConnectionCount(), kClients + 1);
  for (int fd : fds) ::close(fd);
  // Closing the clients frees their three instances, which join the waiting one instead of being
  // destroyed.
  EXPECT_TRUE(zbEventually([&] { return pair.Server->WaitingServerConnections() == kClients + 1; }));
  TStringList values;
  pair.Server->GetStatsValues(values);
  EXPECT_EQ(values.Strings(2), std::to_string(kClients + 1));
  // Reused instances take the next clients: no new one is made.
  int fd = -1;
  ASSERT_EQ(zbLocalConnect(path, 5000, -1, fd), 0);
  const std::string request = Header(32, 1);
  ASSERT_EQ(zbLocalSendPacket(fd, request.data(), request.size(), -1), 0);
  EXPECT_EQ(Await(fd), TSeen::Answer);
  // The total is still four, now one in use and three waiting.
  EXPECT_EQ(pair.Server->ServerConnectionCount(), kClients + 1);
  ::close(fd);
}

TEST(NamedPipeInstancesThreads, TwoClientsConnectingAtOnceBothConnect) {
  TPipePair pair;
  pair.Server->SetActive(true);
  const std::string path = pair.Server->PipePath();
  // Whether two connects really collide depends on timing, so the race is given twenty chances.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
      clients.emplace_back([&] {
        int fd = -1;
        // A failed connect simply returns without counting; the check after the join then finds
        // fewer than two answers and reports the round.
        if (zbLocalConnect(path, 5000, -1, fd) != 0) return;
        const std::string request = Header(32, 1);
        if (zbLocalSendPacket(fd, request.data(), request.size(), -1) == 0 && Await(fd) == TSeen::Answer)
          answered.fetch_add(1);
        ::close(fd);
      });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), 2) << round;
  }
}

TEST(NamedPipeInstancesThreads, AStartFailsOnALivePipeAndReplacesOneLeftByACrash) {
  TPipePair pair;
  pair.Server->SetActive(true);
  const std::string path = pair.Server->PipePath();
  // A second server of the same name and port cannot take the live pipe.
  std::unique_ptr<TTestHandler> handler(new TTestHandler("Other"));
  // "Other" names only the transport object. NewPipeTransport gives both the same server name, and
  // neither changes the port, so they compete for one path.
  std::unique_ptr<TzbNamedPipeTransport> other = NewPipeTransport(zbtmListen, "Other", handler.get());
  {
    // Told, with the pipe, whatever the logging switch says.
    struct TPipeSysLog : IzbSysLogSink {
      // Installs itself as the system log sink and remembers the one before. The enclosing block
      // ends right after the checks, so the previous sink is back before the rest of the test
      // runs.
      TPipeSysLog() : Previous(zbSetSysLogSink(this)) {}
      ~TPipeSysLog() { zbSetSysLogSink(Previous); }
      void Report(const TzbSysLogRecord& aRecord) override {
        if (aRecord.EventType == zbetError) Errors.push_back(aRecord.Text);
      }
      IzbSysLogSink* Previous;
      std::vector<std::string> Errors;
    } sysLog;
    EXPECT_THROW(other->SetActive(true), Exception);
    // Exactly one error is expected: the failed start must be reported, but not twice.
    ASSERT_EQ(sysLog.Errors.size(), 1u);
    EXPECT_NE(sysLog.Errors[0].find("cannot listen on pipe "), std::string::npos) << sysLog.Errors[0];
    EXPECT_NE(sysLog.Errors[0].find(std::strerror(EADDRINUSE)), std::string::npos) << sysLog.Errors[0];
  }
  EXPECT_FALSE(other->ServerStarted());
  pair.Server->SetActive(false);
  // A socket file nobody listens on, as a crash leaves it.
  int stale = -1;
  // Binding creates the socket file, and closing the descriptor does not remove it. The path
  // therefore exists with no listener behind it, which the next start has to tell apart from a
  // live pipe.
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0600, 1, stale), 0);
  ::close(stale);
  other->SetActive(true);
  EXPECT_EQ(other->PipePath(), path);
  other->SetActive(false);
}

TEST(NamedPipeInstancesThreads, APathOverTheSocketLimitFailsTheStartNamingIt) {
  TPipePair pair;
  // The 100 characters alone would fit, but with the folder and the fixed path elements in front
  // they pass the 107 bytes a socket path may have.
  pair.Server->SetServerName(std::string(100, 's'));
  try {
    pair.Server->SetActive(true);
    FAIL() << "started";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.Message()).find("pipe"), std::string::npos) << e.Message();
  }
}

TEST(NamedPipeInstancesThreads, TheSecurityDescriptorIsTheFileModeOfThePipe) {
  TPipePair pair;
  struct stat st {};
  pair.Server->SetActive(true);
  ASSERT_EQ(::stat(pair.Server->PipePath().c_str(), &st), 0);
  // With no descriptor set the pipe is open to every user for reading and writing.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  pair.Server->SetActive(false);
  // The text is read as an octal file mode. It is changed while the server is stopped and shows in
  // the file that the next start creates.
  pair.Server->SetSecurityDescriptor("600");
  pair.Server->SetActive(true);
  ASSERT_EQ(::stat(pair.Server->PipePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  pair.Server->SetActive(false);
  // A Windows descriptor string is not a file mode, and it makes the start throw instead of
  // falling back to some default.
  pair.Server->SetSecurityDescriptor("D:(A;;GA;;;BA)");
  EXPECT_THROW(pair.Server->SetActive(true), Exception);
}

// ---------------------------------------------------------------------------------------------
// Client connection

// --- Before a logon ---------------------------------------------------------------------------

// A raw client of the pipe: it writes the packets itself.
struct TRawPipe {
  // The object owns the descriptor and closes it when it goes. Transport stays 0 until Register
  // has stored the id that the server assigned.
  int Fd = -1;
  TzbTransportID Transport = 0;

  // A constructor cannot use the ASSERT macros, as they return from the function; a failed connect
  // is recorded here and the later sends fail.
  explicit TRawPipe(const std::string& aPath) { EXPECT_EQ(zbLocalConnect(aPath, 5000, -1, Fd), 0); }
  ~TRawPipe() { ::close(Fd); }

  // The announced length is independent of the bytes passed, so a first part can promise a message
  // far larger than what is sent. The part count follows the announced length and is therefore
  // consistent with it.
  static std::string Packet(uint8_t aType, TzbTransportID aTransport, TzbMsgID aMsgID, uint32_t aLength,
                            const std::string& aBytes) {
    TzbBaseHeader header;
    header.bhVersion = 2;
    header.bhMsgType = aType;
    header.bhTransportID = aTransport;
    header.bhMsgID = aMsgID;
    header.bhLength = aLength;
    header.bhParts = zbnpPartCount(aLength);
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    return std::string(bytes.begin(), bytes.end()) + aBytes;
  }
  bool Send(const std::string& aPacket) { return zbLocalSendPacket(Fd, aPacket.data(), aPacket.size(), -1) == 0; }
  // The next answer's header; false when the pipe ended or stayed silent.
  bool Receive(TzbBaseHeader& aHeader) {
    std::vector<uint8_t> buffer(zbnpReceiveSize);
    size_t received = 0;
    // Fewer than 32 bytes are refused before decoding, because the decoder reads a whole header.
    if (zbLocalRecvPacket(Fd, buffer.data(), buffer.size(), -1, 20000, received) != 0 || received < 32) return false;
    aHeader = zbDecodeHeader(buffer.data());
    return true;
  }
  // True when the server closed the pipe without a word (within 30 s).
  bool ClosedUnanswered() {
    std::vector<uint8_t> buffer(zbnpReceiveSize);
    size_t received = 0;
    const int error = zbLocalRecvPacket(Fd, buffer.data(), buffer.size(), -1, 30000, received);
    // An empty successful read is the end of the stream; a reset or broken pipe is the same event
    // seen as an error. An answer or a time-out matches none of these and gives false.
    return (error == 0 && received == 0) || error == ECONNRESET || error == EPIPE;
  }
  void Register() {
    // Registers with transport id 0 and a body of four zero bytes, hence the length of 32 + 4 =
    // 36. The id in the answer's header is the one later packets have to carry.
    ASSERT_TRUE(Send(Packet(zbmtRegisterTransport, 0, 0, 36, std::string(4, '\0'))));
    TzbBaseHeader answer;
    ASSERT_TRUE(Receive(answer));
    Transport = answer.bhTransportID;
  }
};

TEST(NamedPipeBeforeLogonThreads, ARegisteredClientWithoutASessionMaySendOnlyTheLogonLimit) {
  // The limit is on the announced length, header included: 65536 is still read and 65537 is
  // refused, whether or not the client has registered.
  struct TCase {
    bool Register;
    uint32_t Length;
    bool Read;  // read whole and answered; else closed on the first part
  } const cases[] = {
      {false, 65536, true}, {false, 65537, false}, {true, 65536, true}, {true, 65537, false}, {true, 199u << 20, false},
  };
  TPipePair pair;
  pair.Server->SetActive(true);
  const std::string path = pair.Server->PipePath();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Register) + " " + std::to_string(c.Length));
    TRawPipe raw(path);
    if (c.Register) raw.Register();
    // Together with the header this makes a full first part of 65504 bytes, so the framing itself
    // is valid and only the announced length can cause a refusal.
    const std::string body(zbnpPartSize - zbHeaderSize, 'b');
    ASSERT_TRUE(raw.Send(TRawPipe::Packet(zbmtRequest, raw.Transport, 9, c.Length, body)));
    // Nothing more is sent in the refused cases, so the server has to close on the first part
    // alone and not after collecting the message.
    if (!c.Read) {
      EXPECT_TRUE(raw.ClosedUnanswered());
      continue;
    }
    // Sends what is left in parts of at most 65504 bytes; for 65536 that is a single part of 32
    // bytes.
    for (uint64_t sent = zbnpPartSize; sent < c.Length; sent += zbnpPartSize)
      ASSERT_TRUE(raw.Send(std::string(std::min<uint64_t>(c.Length - sent, zbnpPartSize), 'c')));
    TzbBaseHeader answer;
    ASSERT_TRUE(raw.Receive(answer));
    EXPECT_EQ(answer.bhMsgID, 9u);
  }
  // A client that logged on may send more.
  pair.Client->SetActive(true);
  // Well above the limit for clients without a session, so its echo shows that the logon lifted
  // that limit.
  const std::vector<uint8_t> body = PipePattern(300000, 7);
  EXPECT_EQ(zbTestRequest(*pair.Client, 10, body, pair.Logon(*pair.Client)).Data, body);
}

TEST(NamedPipeBeforeLogonThreads, LateAndSurplusClientsAreClosedAndALoggedOnOneStays) {
  std::atomic<uint32_t> now{1000};  // outlives the transport that reads it
  TPipePair pair;
  // The server reads its time from this variable, so time-outs depend on the steps made below and
  // not on how fast the machine is.
  pair.Server->SetClock([&] { return now.load(); }, nullptr);
  // NewPipeTransport sets this interval to 0; the test needs the periodic check that closes late
  // clients.
  pair.Server->SetWatchdogInterval(5);
  pair.Server->SetMaxConnections(2);
  pair.Server->SetActive(true);
  pair.Client->SetActive(true);
  // The logon comes first so that this connection takes one of the two places; the registered one
  // takes the other.
  const TzbSessionID session = pair.Logon(*pair.Client);
  const std::string path = pair.Server->PipePath();
  TRawPipe registered(path);
  registered.Register();
  // Two are open: the next is closed at accept.
  TRawPipe surplus(path);
  EXPECT_TRUE(surplus.ClosedUnanswered());
  // Past the time-out the one that only registered goes.
  now += 10000;
  EXPECT_TRUE(registered.ClosedUnanswered());
  // Moves the clock on from 11000 to 111000. The same connection limit no longer matters to a
  // client with a session, whose request is still answered.
  now += 100000;
  EXPECT_EQ(zbTestRequest(*pair.Client, 11, {11}, session).Data, std::vector<uint8_t>{11});
}

TEST(NamedPipeClientThreads, ThisHostsNameInAnotherCaseOpensTheLocalPipe) {
  TPipePair pair;
  std::string host = zbComputerName();
  // Swaps the case of every letter, so the name differs from this host's own spelling wherever it
  // has letters.
  for (char& c : host) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                                          : std::toupper(c));
  pair.Client->SetServerName("TESTserver@" + host);
  pair.Start();
  const TzbSessionID session = pair.Logon(*pair.Client);
  EXPECT_EQ(zbTestRequest(*pair.Client, 9, {1, 2, 3}, session).Data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(NamedPipeClientThreads, AnotherMachineCannotBeReached) {
  TPipePair pair;
  pair.Server->SetActive(true);
  pair.Client->SetServerName("TestServer@some-other-machine");
  try {
    // Connecting happens in the constructor, so the two lines below are reached only when the
    // connect wrongly succeeds.
    TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(pair.Client.get());
    connection->Free();
    FAIL() << "connected";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11278u);
  }
}

TEST(NamedPipeClientThreads, ANameNobodyServesIsNotFound) {
  // Neither transport is started, so no socket file exists and the open fails with ENOENT at once
  // rather than waiting for a free instance.
  TPipePair pair;
  try {
    TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(pair.Client.get());
    connection->Free();
    FAIL() << "connected";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
  }
}

TEST(NamedPipeClientThreads, ForceDisconnectEndsACallbackReadAtOnce) {
  TPipePair pair;
  pair.Server->SetActive(true);
  TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(pair.Client.get());
  std::atomic<bool> ended{false};
  std::atomic<bool> handled{false};
  std::thread reader([&] {
    // The read leaves with EAbort when it is broken off. It has to be caught inside the thread,
    // since an exception that escapes a thread function ends the process.
    try {
      connection->Read([&](TzbBaseConnection*, const TzbBaseHeader&, const uint8_t*, uint64_t) { handled = true; });
    } catch (const EAbort&) {
    }
    ended = true;
  });
  // Gives the reader time to enter its read; that it has not ended by then shows that it is
  // blocked waiting for a packet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended.load());
  const auto start = std::chrono::steady_clock::now();
  connection->ForceDisconnect();
  reader.join();
  // Nothing else ends the read; the bound only keeps a failure from hanging the run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30000));
  EXPECT_FALSE(handled.load());
  // Freed only after the join, because the reader uses the connection until it returns.
  connection->Free();
}

// Answers that break the framing fail the call with 11276 before anything
// is allocated for them.
TEST(NamedPipeClientThreads, ABrokenAnswerFailsTheCallWith11276) {
  TRuntimeFolder folder;
  std::unique_ptr<TzbNamedPipeTransport> client = NewPipeTransport(zbtmSend, "Client", nullptr);
  std::string path;
  ASSERT_EQ(zbLocalObjectPath(zbnpPipeName(".", client->Port(), "TestServer"), folder.Path(), path), 0);
  int listener = -1;
  // A hand-made listener plays the server, so it can send answers that a real one would not
  // produce.
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0600, 4, listener), 0);
  const std::vector<std::vector<std::string>> answers = {
      {Header(16, 1)},                                         // bhLength below 32
      {Header(0xFFFFFFF0u, 65537)},                            // beyond MaxMessageSize
      {Header(100, 2) + std::string(8, 'x'), std::string(61, 'y')},  // a part passes the length
      {Header(41, 0) + std::string(8, 'x')},                   // single part, length mismatch
  };
  for (const auto& packets : answers) {
    TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(client.get());
    ASSERT_EQ(zbLocalWait(listener, POLLIN, -1, 5000), 1);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    // The whole answer is queued before the read starts, so one thread is enough. The sends fit
    // the socket buffer because the packets are tiny, whatever lengths they announce.
    for (const std::string& packet : packets)
      ASSERT_EQ(zbLocalSendPacket(server, packet.data(), packet.size(), -1), 0);
    TTestReply reply;
    try {
      connection->Read(zbTestReplyInto, &reply);
      // ADD_FAILURE does not return from the test, so the connection is still freed and the socket
      // closed before the next row.
      ADD_FAILURE() << "read a broken answer";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 11276u);
    }
    // The reply function must not have run: a broken answer surfaces only as the exception.
    EXPECT_EQ(reply.Calls, 0);
    connection->Free();
    ::close(server);
  }
  ::close(listener);
}

// A listener whose queue is full and that never accepts: every instance is
// busy.
TEST(NamedPipeClientThreads, WithEveryInstanceBusyTheOpenWaitsForTheTimeOutThenFails) {
  TPipePair pair;
  std::string path;
  ASSERT_EQ(zbLocalObjectPath(zbnpPipeName(".", pair.Client->Port(), "TestServer"), pair.Folder.Path(), path), 0);
  int listener = -1;
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0600, 0, listener), 0);
  // Fill the queue.
  std::vector<int> queued;
  // Connects without waiting until the queue takes no more. The descriptors are kept open because
  // closing them could make room again, and the bound of 100 stops the loop if the queue never
  // fills.
  for (;;) {
    int fd = -1;
    if (zbLocalConnect(path, 0, -1, fd) != 0) break;
    queued.push_back(fd);
    ASSERT_LT(queued.size(), 100u);
  }
  pair.Client->SetTimeout(5000);
  const auto start = std::chrono::steady_clock::now();
  try {
    TzbNamedPipeClientConnection* connection = zbNew<TzbNamedPipeClientConnection>(pair.Client.get());
    connection->Free();
    FAIL() << "connected";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ETIMEDOUT));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound allows 100 ms of timer tolerance below the 5000 set, yet catches an open that
  // gives up early.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // The queue stays full: only the limit ends the connect. The bound only
  // keeps a connect that ignored it from hanging the run.
  EXPECT_LT(waited, std::chrono::milliseconds(5000 + 30000));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

TEST(NamedPipeClientThreads, ASlowAnswerLetsTheThreadsNetIdleHandlerRunWithOverlappedClient) {
  TPipePair pair;
  pair.Client->SetOverlappedClient(true);
  // The reply is held back for 200 ms, so the client's thread has to wait and its idle handler
  // gets the chance to run.
  pair.ServerHandler->OnProcess = [](TzbDataMessage& aMsg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  pair.Start();
  const TzbSessionID session = pair.Logon(*pair.Client);
  int idleCalls = 0;
  TzbBasePooledTransport::SetNetIdle([&](TObject* aSender, TzbEventHandle) {
    EXPECT_NE(aSender, nullptr);
    ++idleCalls;
  }, 20, 0);
  const TTestReply reply = zbTestRequest(*pair.Client, 31, {4, 5}, session);
  // The handler captures a local counter by reference, so it is removed before that counter goes
  // out of scope.
  TzbBasePooledTransport::SetNetIdle(nullptr, 0, 0);
  EXPECT_EQ(reply.Data, (std::vector<uint8_t>{4, 5}));
  // Asks for only a few calls during the 200 ms, which leaves a loaded machine plenty of slack.
  EXPECT_GE(idleCalls, 3);
}

TEST(NamedPipeClientThreads, ServerToClientCallsRunOverCallbackConnections) {
  // What the handlers touch outlives the transports, which may still run
  // them while they stop.
  std::atomic<int> clientServed{0};
  std::vector<uint8_t> back;
  TPipePair pair;
  pair.Client->SetCallbackThreadCount(1);
  pair.Start();
  const TzbSessionID session = pair.Logon(*pair.Client);
  // The server can ask the client back only over a callback connection, so the test waits until
  // one is ready before it sends the request that triggers this.
  ASSERT_TRUE(zbTestCallbacksReady(*pair.Client));
  // The client's session on the server asks the client back.
  pair.ClientHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    clientServed.fetch_add(1);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  // While it handles request 76 the server sends request 77 to the client and waits for the echo.
  // The 100000 bytes need two parts, so assembly is exercised in this direction as well. Its own
  // reply carries the error code of the inner call, which lets the outer caller see a failed
  // callback.
  pair.ServerHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    TzbIntf<IzbSessionCallback> callback = TzbBaseTransport::GetSessionCallback().Query<IzbSessionCallback>();
    ASSERT_TRUE(callback);
    const std::vector<uint8_t> question = PipePattern(100000, 9);
    TTestReply answer;
    callback->Request(0, 77, 5000, question.data(), static_cast<int32_t>(question.size()), zbTestReplyInto, &answer);
    back = answer.Data;
    EXPECT_TRUE(answer.Data == question);
    TzbBaseTransport::Reply(aMsg.dmMsg, answer.ErrorCode, nullptr, 0);
  };
  // The outer request has no body. It returns only after the server handler has replied, so the
  // values written there are complete when they are checked next.
  EXPECT_EQ(zbTestRequest(*pair.Client, 76, {}, session).ErrorCode, 0u);
  EXPECT_EQ(clientServed.load(), 1);
  EXPECT_EQ(back.size(), 100000u);
}

}  // namespace

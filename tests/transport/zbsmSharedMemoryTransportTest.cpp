// The shared-memory transport: how messages are cut into pieces (read back
// by an independent reader of the raw section), what a reader refuses
// before it allocates, the listener's name check, and whole conversations
// between a listening and sending transport, also across processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllSysLog.h"
#include "platform/zbSharedMemory.h"
#include "platform/zbStringList.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/transport/zbsmSharedMemoryTestSupport.h"
#include "tests/zbTestSupport.h"
#include "transport/zbsmSharedMemoryDictionary.h"
#include "transport/zbsmSharedMemoryTransport.h"

using namespace zbsmTest;
using zbTestMedium::TTestHandler;
using zbTestMedium::TTestReply;
using zbTestMedium::zbTestRequest;

namespace {

// Tests the shared-memory transport at three levels: the raw pieces a writer thread puts into a
// section, the checks on a first piece and on a client's section name, and conversations between a
// listening and sending transports. The fixtures build on TSharedMemoryTest, which supplies the
// hooks, the port and the mutex owner and removes the port's dictionaries at the end. In the
// conversations the server is prepared in SetUp but started by the test, so handlers, clocks and
// limits go in first. A client activates only once something listens, and logs on before it sends
// large bodies. Teardown runs from clients to server to handler.
std::vector<uint8_t> Pattern(size_t aSize, uint32_t aSeed = 1) {
  std::vector<uint8_t> bytes(aSize);
  // A state of 0 would stay 0 through every shift and XOR and give only zero bytes, so the lowest
  // bit is forced on. Seeds 2 and 3 therefore give the same bytes, and seed 0 acts as 1.
  uint32_t state = aSeed | 1;
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  return bytes;
}

// --- Pieces on a raw section ---------------------------------------------------------

// A reading section and a writing side on it, in this process: the test
// reads the raw pieces a writer thread puts there.
class SharedMemoryPiecesTest : public TSharedMemoryTest {
 protected:
  // The base goes first because it installs the window hooks before Owner() makes the mutex owner.
  // The reader comes before the writer, which is built from the reader's name.
  void SetUp() override {
    TSharedMemoryTest::SetUp();
    fReader = std::make_unique<TzbSharedMemoryServer>([] { return Prefix(); }, nullptr, Owner(), "");
    fWriter = std::make_unique<TzbSharedMemoryClient>(fReader->Name(), true);
  }
  // Reverse of SetUp: the writer goes before the section it was built on, and both go before the
  // base resets the mutex owner whose pointer the reader was given.
  void TearDown() override {
    fWriter.reset();
    fReader.reset();
    TSharedMemoryTest::TearDown();
  }

  // The raw pieces of one message written with aWrite on another thread.
  std::vector<std::vector<uint8_t>> Pieces(const std::function<void(TzbSharedMemoryClient&)>& aWrite) {
    // All pieces of a message pass through one section, so writing and reading have to run at the
    // same time. An exception that escapes aWrite on this thread would end the whole test process.
    std::thread writer([&] { aWrite(*fWriter); });
    std::vector<std::vector<uint8_t>> pieces;
    const uint8_t* view = fReader->Read(false);
    // Each piece is copied whole before the next Read, since the view belongs to the section and
    // not to the test. The copy is 65,536 bytes even when the message is shorter, so tests compare
    // only up to the message's length.
    pieces.emplace_back(view, view + zbsmPieceSize);
    const TzbBaseHeader header = zbDecodeHeader(view);
    // The part count in the first header alone decides how many reads follow. Piece 1 is already
    // read, hence the start at 1; a one-piece message skips the loop.
    for (uint32_t i = 1; i < header.bhParts; ++i) {
      view = fReader->Read(false);
      pieces.emplace_back(view, view + zbsmPieceSize);
    }
    // The last piece is copied by now, so the view can be given up. The join has to come before
    // the return, because the thread's lambda refers to this call's parameter.
    fReader->Unlock();
    writer.join();
    return pieces;
  }

  std::unique_ptr<TzbSharedMemoryServer> fReader;
  std::unique_ptr<TzbSharedMemoryClient> fWriter;
};

TEST_F(SharedMemoryPiecesTest, ABodyOf65504BytesTakesOnePieceAndOneMoreByteTwo) {
  // The sizes sit on both sides of each piece boundary once the 32 header bytes are added: 65,504
  // gives 65,536 and one piece, 65,505 gives 65,537 and two, 65,504 + 65,536 gives 131,072 and
  // still two, and one byte more gives three.
  for (const uint32_t size : {0u, 1u, 65504u, 65505u, 65504u + 65536u, 65505u + 65536u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> body = Pattern(size, size);
    const auto pieces = Pieces([&](TzbSharedMemoryClient& aSection) {
      zbsmWriteMessage(aSection, 2, 7, 8, 0, 99, zbmtRequest, 0, 0, 0, body.data(), size);
    });
    const TzbBaseHeader header = zbDecodeHeader(pieces[0].data());
    EXPECT_EQ(header.bhLength, 32 + size);
    // Division rounded up: for 65,505 bytes it is (65,537 + 65,535) / 65,536 = 2.
    EXPECT_EQ(header.bhParts, (32 + size + 65535) / 65536);
    ASSERT_EQ(pieces.size(), header.bhParts);
    EXPECT_EQ(header.bhFlags, 0);
    EXPECT_EQ(header.bhMsgID, 99u);
    // Piece 1 holds the body's start behind the header, the others the rest
    // at offset 0.
    std::vector<uint8_t> back(pieces[0].begin() + 32, pieces[0].begin() + 32 + std::min(size, 65504u));
    for (size_t i = 1; i < pieces.size(); ++i) {
      // Only the last piece may be partly filled. For 65,505 bytes the first piece gave 65,504, so
      // this takes 1 byte and leaves out whatever else the view holds.
      const size_t take = std::min<size_t>(size - back.size(), 65536);
      back.insert(back.end(), pieces[i].begin(), pieces[i].begin() + take);
    }
    EXPECT_EQ(back, body);
  }
  // 65,505 bytes: the second piece holds exactly the last byte.
  const std::vector<uint8_t> body = Pattern(65505, 3);
  const auto pieces = Pieces([&](TzbSharedMemoryClient& aSection) {
    zbsmWriteMessage(aSection, 2, 0, 0, 0, 1, zbmtRequest, 0, 0, 0, body.data(), 65505);
  });
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1][0], body.back());
}

TEST_F(SharedMemoryPiecesTest, AnErrorReplyCarriesCountAndTextInPieceOne) {
  const std::vector<uint8_t> body = Pattern(70000, 5);
  const auto pieces = Pieces([&](TzbSharedMemoryClient& aSection) {
    // The text is no argument of zbsmWriteMessage; the writer picks it up from the last converted
    // exception. It is therefore set first, on the same thread that writes.
    EzbBaseException::SetLastConvertedException(11276, "Gone \xE2\x82\xAC");
    zbsmWriteMessage(aSection, 2, 0, 0, 0, 4, zbmtReply, 11276, 0, 0, body.data(), 70000);
  });
  const TzbBaseHeader header = zbDecodeHeader(pieces[0].data());
  EXPECT_EQ(header.bhFlags, mhfErrorMessage | mhfErrorMessageIsUnicode);
  EXPECT_EQ(header.bhErrorCode, 11276);
  // A 4-byte count, then two bytes for each UTF-16 unit. The text is 8 bytes in UTF-8 but 6 units,
  // so the block takes 16 bytes: 'G' lies at 32 + 4 = 36 and the euro sign, the sixth unit, at 36
  // + 10 = 46, low byte first.
  const uint32_t block = 4 + 2 * 6;
  EXPECT_EQ(header.bhLength, 32 + block + 70000);
  EXPECT_EQ(zbGetUInt32(pieces[0].data() + 32), 6u);
  EXPECT_EQ(pieces[0][36], 'G');
  EXPECT_EQ(pieces[0][46], 0xAC);  // the euro sign, U+20AC
  EXPECT_EQ(pieces[0][47], 0x20);
  // The body follows the block; piece 2 continues where piece 1 ended.
  EXPECT_EQ(std::memcmp(pieces[0].data() + 32 + block, body.data(), 65504 - block), 0);
  ASSERT_EQ(pieces.size(), 2u);
  // Piece 1 has room for 65,504 - 16 = 65,488 bytes of the body, so piece 2 starts with byte
  // 65,488 and holds the remaining 4,512.
  EXPECT_EQ(std::memcmp(pieces[1].data(), body.data() + 65504 - block, 70000 - (65504 - block)), 0);
}

TEST_F(SharedMemoryPiecesTest, APeerOfMessageVersionZeroGetsNoErrorBlock) {
  const auto pieces = Pieces([&](TzbSharedMemoryClient& aSection) {
    EzbBaseException::SetLastConvertedException(11276, "Not for version 0");
    // The first number is the peer's message version. With 0 the text is dropped and neither flag
    // is set, so the length is just 32 + 2 = 34, yet the error code still travels in the header.
    zbsmWriteMessage(aSection, 0, 0, 0, 0, 4, zbmtReply, 11276, 0, 0, "ab", 2);
  });
  const TzbBaseHeader header = zbDecodeHeader(pieces[0].data());
  EXPECT_EQ(header.bhFlags, 0);
  EXPECT_EQ(header.bhLength, 34u);
  EXPECT_EQ(header.bhErrorCode, 11276);
}

TEST_F(SharedMemoryPiecesTest, AnErrorTextLongerThanTheViewIsCutToFit) {
  const auto pieces = Pieces([&](TzbSharedMemoryClient& aSection) {
    EzbBaseException::SetLastConvertedException(9986, std::string(40000, 'x'));
    zbsmWriteMessage(aSection, 2, 0, 0, 0, 4, zbmtReply, 9986, 0, 0, "body", 4);
  });
  const TzbBaseHeader header = zbDecodeHeader(pieces[0].data());
  const uint32_t count = zbGetUInt32(pieces[0].data() + 32);
  // The count field and the text must fit behind the header in piece 1: (65,504 - 4) / 2 = 32,750
  // of the 40,000 units stay. They fill the piece to its last byte, so the body starts at offset 0
  // of piece 2.
  EXPECT_EQ(count, (65504u - 4) / 2);
  EXPECT_EQ(header.bhLength, 32 + 4 + 2 * count + 4);
  EXPECT_EQ(header.bhParts, 2u);
  EXPECT_EQ(std::memcmp(pieces[1].data(), "body", 4), 0);
}

// --- What a reader refuses ----------------------------------------------------------------

TEST(SharedMemoryAssembly, AFirstPieceThatLiesIsRefusedBeforeAnythingIsAllocated) {
  struct TCase {
    uint32_t Length;
    uint32_t Parts;
    bool Valid;
  };
  // A first piece is valid when its length is at least the 32 header bytes and at most the limit
  // of 1 << 20, and its part count is exactly the length divided by 65,536, rounded up. 1 << 20
  // needs 16 parts and passes; one byte more is refused although 17 is the matching count, and so
  // is the largest length with its matching 65,536 parts.
  const TCase cases[] = {
      {32, 1, true},          {65536, 1, true},       {65537, 2, true},         {131072, 2, true},
      {31, 1, false},         {0, 0, false},          {65537, 1, false},        {65537, 0, false},
      {100, 0, false},        {100, 2, false},        {1u << 20, 16, true},     {(1u << 20) + 1, 17, false},
      {0xFFFFFFFF, 65536, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    std::vector<uint8_t> piece(zbsmPieceSize * 2, 0);
    TzbBaseHeader header;
    header.bhVersion = 2;
    header.bhMsgType = zbmtRequest;
    header.bhLength = c.Length;
    header.bhParts = c.Parts;
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    std::memcpy(piece.data(), bytes.data(), bytes.size());
    int reads = 0;
    TzbMessageBuffer rest;
    TzbBaseHeader read;
    const uint32_t code = zbErrorCodeOf([&] {
      zbsmAssembleMessage(
          [&] {
            // Counts the reads and hands out the same view for each piece. That is enough here,
            // since only the first header is examined and the body is not compared.
            ++reads;
            return piece.data();
          },
          1u << 20, read, rest);
    });
    EXPECT_EQ(code, c.Valid ? 0u : 11276u);
    if (!c.Valid) {
      // One read and a capacity of 0 together show that the refusal came from the header alone,
      // before a buffer was sized from a length the peer chose.
      EXPECT_EQ(reads, 1);
      EXPECT_EQ(rest.Capacity(), 0u);
    } else {
      EXPECT_EQ(reads, static_cast<int>(c.Parts));
    }
  }
}

TEST(SharedMemoryListenerNames, OnlyTheFormClientsWriteIsAccepted) {
  struct TCase {
    std::string Text;
    bool Accepted;
  };
  // Accepted is the expected prefix, the fixed name, digits, one underscore and digits up to the
  // terminator. The second number may have 20 digits, as the largest 64-bit value has; a first
  // number of 21 is refused.
  const TCase cases[] = {
      {"Global\\TzbSharedMemoryServer_1234_5678", true},
      {"Global\\TzbSharedMemoryServer_1_18446744073709551615", true},
      {"Local\\TzbSharedMemoryServer_1234_5678", false},  // another prefix
      {"Global\\TzbSharedMemoryServer_1234", false},
      {"Global\\TzbSharedMemoryServer__5678", false},
      {"Global\\TzbSharedMemoryServer_1234_", false},
      {"Global\\TzbSharedMemoryServer_12a4_5678", false},
      {"Global\\TzbSharedMemoryServer_1234_5678_9", false},
      {"Global\\TzbSharedMemoryServer_1234_5678/../x", false},
      {"Global\\zbSharedMemoryTransport_16000_Other_SharedMemory", false},
      {"Global\\TzbSharedMemoryServer_123456789012345678901_1", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The filler is neither a digit nor a terminator, so a parser that ran past the end of the
    // text would meet bytes that spoil the name. The copy below therefore includes the terminator.
    std::vector<uint8_t> view(zbsmPieceSize, 0xEE);
    std::memcpy(view.data(), c.Text.c_str(), c.Text.size() + 1);
    EXPECT_EQ(zbsmParseClientSectionName(view.data(), view.size(), "Global\\"), c.Accepted ? c.Text : "");
  }
  // No terminator within the view: nothing is read beyond it.
  std::vector<uint8_t> unterminated(zbsmPieceSize, '1');
  EXPECT_EQ(zbsmParseClientSectionName(unterminated.data(), unterminated.size(), "Global\\"), "");
}

// --- Conversations ------------------------------------------------------------------------

// A listening transport with an echoing handler, and sending transports
// that reach it.
class SharedMemoryTransportTest : public TSharedMemoryTest {
 protected:
  // The server is built but not started, so that a test can still set its handler, clock, limits
  // or broadcast switch. Its name holds the process id and the port, which keeps it apart from
  // servers of other test processes.
  void SetUp() override {
    TSharedMemoryTest::SetUp();
    fServerName = "Srv" + std::to_string(::getpid()) + "_" + std::to_string(Port());
    fHandler.reset(new TTestHandler("Handler"));
    fServer = MakeTransport(zbtmListen);
    fServer->SetCommandHandler(fHandler.get());
  }
  // Clients go while the server still exists, and the server goes before the handler, which it
  // knows only by a plain pointer. The base comes last, as it resets the mutex owner and unlinks
  // the dictionaries.
  void TearDown() override {
    fClients.clear();
    fServer.reset();
    fHandler.reset();
    TSharedMemoryTest::TearDown();
  }

  std::unique_ptr<TzbSharedMemoryTransport> MakeTransport(TzbTransportMode aMode) {
    auto transport = std::make_unique<TzbSharedMemoryTransport>(nullptr);
    transport->SetMode(aMode);
    transport->SetTransportScope(smtsLocal);
    transport->SetPort(Port());
    transport->SetServerName(fServerName);
    transport->SetHeartbeatInterval(0);
    transport->SetWatchdogInterval(0);
    return transport;
  }
  // The reference stays valid when later clients are added: the vector may move its pointers, but
  // not the transports they own. With nothing listening, SetActive raises and the inactive
  // transport stays in the list until teardown.
  TzbSharedMemoryTransport& StartClient() {
    fClients.push_back(MakeTransport(zbtmSend));
    fClients.back()->SetActive(true);
    return *fClients.back();
  }
  // A session of aClient on the server; requests name it.
  static TzbSessionID Logon(TzbSharedMemoryTransport& aClient) {
    // The check below is an EXPECT because a gtest ASSERT cannot stand in a function that returns
    // a value. After a failed logon the test goes on, with session 0 unless the call changed it.
    TzbSessionID session = 0;
    int32_t serverVersion = 0;
    EXPECT_EQ(aClient.EstablishConnection(0, "user", "pw", 1000, zbVersionNumber, serverVersion, session), 0u);
    return session;
  }

  std::string fServerName;
  // A clock a test may give the server: it outlives the server.
  std::atomic<uint32_t> fNow{1000};
  // Members are destroyed in reverse order of declaration, so the handler stands before the server
  // and the server before the clients.
  std::unique_ptr<TTestHandler> fHandler;
  std::unique_ptr<TzbSharedMemoryTransport> fServer;
  std::vector<std::unique_ptr<TzbSharedMemoryTransport>> fClients;
};

TEST_F(SharedMemoryTransportTest, RequestsOfEverySizeComeBackWhole) {
  fServer->SetActive(true);
  TzbSharedMemoryTransport& client = StartClient();
  const TzbSessionID session = Logon(client);
  // 65,504 bytes still fit one piece, 65,505 need two, and 300,000 with the header need five. The
  // last is also more than a client without a session may send, so the logon has to come first.
  for (const size_t size : {size_t(0), size_t(1), size_t(65504), size_t(65505), size_t(65536), size_t(300000)}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> body = Pattern(size, static_cast<uint32_t>(size));
    const TTestReply reply = zbTestRequest(client, 321, body, session);
    EXPECT_EQ(reply.Calls, 1);
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(reply.MsgID, 321u);
    EXPECT_EQ(reply.Data, body);
  }
  EXPECT_GE(fServer->ServerConnectionCount(), 1);
}

TEST_F(SharedMemoryTransportTest, AHandlersErrorReachesTheClientWithItsText) {
  fHandler->OnProcess = [](TzbDataMessage& aMsg) {
    // Set before Reply, which is given only the code; the text comes from the last converted
    // exception.
    EzbBaseException::SetLastConvertedException(9986, "Refused here");
    TzbBaseTransport::Reply(aMsg.dmMsg, 9986, nullptr, 0);
  };
  fServer->SetActive(true);
  TzbSharedMemoryTransport& client = StartClient();
  const TTestReply reply = zbTestRequest(client, 5, {1, 2, 3}, Logon(client));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 9986u);
  EXPECT_EQ(text, "Refused here");
}

TEST_F(SharedMemoryTransportTest, TwoClientsConnectingAtOnceBothConnect) {
  fServer->SetActive(true);
  // Made on the test's own thread and not through StartClient, whose push_back on the shared
  // vector would be a data race if both threads called it.
  auto first = MakeTransport(zbtmSend);
  auto second = MakeTransport(zbtmSend);
  std::atomic<int> answered{0};
  auto run = [&](TzbSharedMemoryTransport* aClient, uint8_t aTag) {
    aClient->SetActive(true);
    // The tag is both message id and body, so a reply delivered to the wrong client would not
    // match and would not be counted.
    const TTestReply reply = zbTestRequest(*aClient, aTag, {aTag}, Logon(*aClient));
    if (reply.ErrorCode == 0 && reply.Data == std::vector<uint8_t>{aTag}) answered.fetch_add(1);
  };
  std::thread a(run, first.get(), 1);
  std::thread b(run, second.get(), 2);
  a.join();
  b.join();
  EXPECT_EQ(answered.load(), 2);
  first.reset();
  second.reset();
}

// The system log's reports, for the life of one object.
class TSharedMemoryListenerSysLog : public IzbSysLogSink {
 public:
  // Installs itself and keeps the sink it replaces, which the destructor puts back. Objects of
  // this type must therefore end in the reverse order of their creation.
  TSharedMemoryListenerSysLog() : fPrevious(zbSetSysLogSink(this)) {}
  ~TSharedMemoryListenerSysLog() { zbSetSysLogSink(fPrevious); }
  void Report(const TzbSysLogRecord& aRecord) override {
    if (aRecord.EventType == zbetError) Errors.push_back(aRecord.Text);
  }
  std::vector<std::string> Errors;

 private:
  IzbSysLogSink* fPrevious;
};

TEST_F(SharedMemoryTransportTest, ASecondListenerOfOnePortAndNameFails) {
  fServer->SetActive(true);
  EXPECT_NE(fServer->ListeningOn().find("zbSharedMemoryTransport_" + std::to_string(Port()) + "_" + fServerName),
            std::string::npos)
      << fServer->ListeningOn();
  auto second = MakeTransport(zbtmListen);
  second->SetName("Second");
  TTestHandler handler("Second");
  second->SetCommandHandler(&handler);
  // Installed just before the second start, so the single error expected below can only come from
  // that attempt and not from the first server's start.
  TSharedMemoryListenerSysLog sysLog;
  const std::string message = zbMessageOf([&] { second->SetActive(true); });
  EXPECT_FALSE(message.empty());
  EXPECT_NE(second->State(), zbsStarted);
  // A second server on the machine with the port and name of a running one
  // is told, with both, whatever its logging switch says.
  ASSERT_EQ(sysLog.Errors.size(), 1u);
  EXPECT_NE(sysLog.Errors[0].find("Shared-memory transport \"Second\" cannot listen as "), std::string::npos)
      << sysLog.Errors[0];
  EXPECT_NE(sysLog.Errors[0].find("(port " + std::to_string(Port()) + ", server name \"" + fServerName + "\")"),
            std::string::npos)
      << sysLog.Errors[0];
  // The first still serves.
  TzbSharedMemoryTransport& client = StartClient();
  EXPECT_EQ(zbTestRequest(client, 1, {9}, Logon(client)).Data, std::vector<uint8_t>{9});
  // The handler was declared after this transport and would be destroyed first at the end of the
  // scope, so the transport is ended here while its handler still exists.
  second.reset();
}

TEST_F(SharedMemoryTransportTest, AClientWithoutAListenerFailsWith11278) {
  auto client = MakeTransport(zbtmSend);
  EXPECT_EQ(zbErrorCodeOf([&] { client->SetActive(true); }), 11278u);
}

TEST_F(SharedMemoryTransportTest, StoppingTheServerMakesEveryClientsNextRequestFail) {
  fServer->SetActive(true);
  TzbSharedMemoryTransport& a = StartClient();
  TzbSharedMemoryTransport& b = StartClient();
  const TzbSessionID sessionA = Logon(a);
  const TzbSessionID sessionB = Logon(b);
  ASSERT_EQ(zbTestRequest(a, 1, {1}, sessionA).ErrorCode, 0u);
  ASSERT_EQ(zbTestRequest(b, 1, {1}, sessionB).ErrorCode, 0u);
  fServer->SetActive(false);
  for (auto [client, session] : {std::pair{&a, sessionA}, std::pair{&b, sessionB}}) {
    // The failure may be raised as an exception or come back as the reply's code. Either counts,
    // as long as the code is 11276.
    TTestReply reply;
    const uint32_t raised = zbErrorCodeOf([&] { reply = zbTestRequest(*client, 2, {2}, session); });
    EXPECT_EQ(raised ? raised : reply.ErrorCode, 11276u);
  }
}

TEST_F(SharedMemoryTransportTest, TheScopeChangesOnlyWhileInactive) {
  fServer->SetActive(true);
  EXPECT_NE(zbMessageOf([&] { fServer->SetTransportScope(smtsGlobal); }), "");
  EXPECT_EQ(fServer->TransportScope(), smtsLocal);
  fServer->SetActive(false);
  EXPECT_EQ(fServer->GetNamePrefix(), "Local\\");
  EXPECT_EQ(fServer->GetName(), "SharedMemory");
  EXPECT_EQ(TzbSharedMemoryTransport::ProtocolName(), "sm");
  EXPECT_TRUE(fServer->Supported());
}

TEST_F(SharedMemoryTransportTest, AServerThatAnswersBroadcastsIsListedUntilItStops) {
  fServer->SetRespondToBroadcasts(true);
  fServer->SetActive(true);
  // This transport is never activated: the names are found without a connection to any server.
  auto client = MakeTransport(zbtmSend);
  TStringList names;
  client->GetServerNames(names, 0);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), fServerName);
  fServer->SetActive(false);
  // Emptied so that the name found by the first call cannot be counted again.
  names.Clear();
  client->GetServerNames(names, 0);
  EXPECT_EQ(names.Count(), 0);
}

// A clean stop leaves no object behind: the server's own go with its
// listener, and the dictionary it made goes once nobody is listed in it.
TEST_F(SharedMemoryTransportTest, AServerThatMadeTheDictionaryRemovesItWhenItStopsLast) {
  const std::string base = Prefix() + "TzbSharedMemoryDictionary_" + std::to_string(Port());
  // On Linux, POSIX shared-memory objects appear as files in /dev/shm. The first character of the
  // object name is dropped because the path already ends in a slash. Using stat neither opens nor
  // creates the object, so the check itself cannot keep one alive.
  auto exists = [](const std::string& aKernelName) {
    struct stat info {};
    return ::stat(("/dev/shm/" + zbShmObjectName(aKernelName).substr(1)).c_str(), &info) == 0;
  };
  const std::string listener = zbsmListenerBaseName(Prefix(), Port(), fServerName);
  fServer->SetRespondToBroadcasts(true);
  fServer->SetActive(true);
  EXPECT_TRUE(exists(base + "_SharedMemory"));
  EXPECT_TRUE(exists(base + "_Mutex"));
  // Another server listed in it keeps it.
  auto other = MakeTransport(zbtmListen);
  // Another name on the same port: the dictionary's name depends on the port, so both servers
  // share it, while the listeners stay distinct and the second start does not collide.
  other->SetServerName(fServerName + "B");
  other->SetRespondToBroadcasts(true);
  TTestHandler handler("Other");
  other->SetCommandHandler(&handler);
  other->SetActive(true);
  fServer->SetActive(false);
  EXPECT_TRUE(exists(base + "_SharedMemory"));
  other->SetActive(false);
  other.reset();
  // Alone, it takes the dictionary with it.
  ::shm_unlink(zbShmObjectName(base + "_SharedMemory").c_str());
  ::shm_unlink(zbShmObjectName(base + "_Mutex").c_str());
  // With the old names unlinked, this start makes the dictionary anew, so the server is both its
  // maker and the only one listed.
  fServer->SetActive(true);
  // Stops the test if nothing was made; otherwise the checks for absence below would pass without
  // showing anything.
  ASSERT_TRUE(exists(base + "_SharedMemory"));
  fServer->SetActive(false);
  EXPECT_FALSE(exists(base + "_SharedMemory"));
  EXPECT_FALSE(exists(base + "_Mutex"));
  EXPECT_FALSE(exists(listener + "_SharedMemory"));
  // A server that opens it again finds a new one, and is listed there.
  fServer->SetActive(true);
  auto client = MakeTransport(zbtmSend);
  TStringList names;
  client->GetServerNames(names, 0);
  EXPECT_EQ(names.Count(), 1);
}

// --- Before a logon --------------------------------------------------------------------

TEST_F(SharedMemoryTransportTest, OnlyALoggedOnClientMaySendMoreThanTheLogonLimit) {
  fServer->SetActive(true);
  // Registered, no session: up to the limit the server answers (the session
  // is unknown), beyond it the connection closes before the body is read.
  TzbSharedMemoryTransport& registered = StartClient();
  // Body and header together are exactly 65,536 bytes, the largest message taken without a
  // session. Code 9990 is the server's own answer, so the message was read; the next request gets
  // 11276 instead.
  EXPECT_EQ(zbTestRequest(registered, 1, Pattern(65536 - zbHeaderSize, 1)).ErrorCode, 9990u);
  EXPECT_EQ(zbTestRequest(registered, 2, Pattern(300000, 2)).ErrorCode, 11276u);
  ASSERT_TRUE(WaitUntil([&] { return fServer->ServerConnectionCount() == 0; }));
  // Logged on, the same body comes back.
  TzbSharedMemoryTransport& client = StartClient();
  const std::vector<uint8_t> body = Pattern(300000, 3);
  EXPECT_EQ(zbTestRequest(client, 3, body, Logon(client)).Data, body);
}

TEST_F(SharedMemoryTransportTest, ConnectionsNotThroughLogonInTimeAndBeyondMaxConnectionsAreClosed) {
  // The clock lambda is still in use after this function returns, until the server goes in
  // TearDown. Capturing this reference binds it to the member fNow and not to a local, so it stays
  // valid.
  std::atomic<uint32_t>& now = fNow;
  fServer->SetClock([&now] { return now.load(); }, nullptr);
  fServer->SetWatchdogInterval(5);
  fServer->SetMaxConnections(2);
  fServer->SetActive(true);
  TzbSharedMemoryTransport& registered = StartClient();
  EXPECT_EQ(zbTestRequest(registered, 1, {1}).ErrorCode, 9990u);
  TzbSharedMemoryTransport& client = StartClient();
  const TzbSessionID session = Logon(client);
  ASSERT_EQ(fServer->ServerConnectionCount(), 2);
  // A third is refused at once: its wait for the server ends with a code.
  const std::string refused = zbMessageOf([&] { zbTestRequest(StartClient(), 1, {1}); });
  EXPECT_NE(refused.find("11278"), std::string::npos) << refused;
  // The one that only registered runs out of time; the logged-on one stays.
  now += 10000;
  // The injected clock has moved from 1,000 to 11,000, but the server notices in its own time;
  // this wait, in real milliseconds, only bounds that.
  ASSERT_TRUE(WaitUntil([&] { return fServer->ServerConnectionCount() == 1; }, 30000));
  now += 100000;
  EXPECT_EQ(zbTestRequest(client, 4, {4}, session).Data, std::vector<uint8_t>{4});
  EXPECT_EQ(fServer->ServerConnectionCount(), 1);
}

TEST_F(SharedMemoryTransportTest, AListenerThatNeverAnswersEndsTheClientsWaitWithinItsTimeout) {
  // A listener's objects with nobody behind them.
  const std::string prefix = "Local\\";
  auto mutex = TzbSharedMemoryNamedMutex::Create(
      prefix + "zbSharedMemoryTransport_" + std::to_string(Port()) + "_" + fServerName + "_Mutex", "test");
  // Has the name fServer would use, so the client finds a section to write to, but no thread ever
  // reads from it. fServer itself is never started here and only lends its prefix function.
  TzbSharedMemoryServer listener(fServer->NamePrefixFunction(), nullptr, Owner(),
                                 zbsmListenerBaseName(prefix, Port(), fServerName));
  auto client = MakeTransport(zbtmSend);
  client->SetTimeout(200);
  const std::string text = zbMessageOf([&] {
    client->SetActive(true);
    zbTestRequest(*client, 1, {1});
  });
  EXPECT_NE(text.find("11278"), std::string::npos) << text;
  EXPECT_EQ(client->ClientConnectionCount(), 0);
}

TEST_F(SharedMemoryTransportTest, AListenerRemovedWhileRunningIsMadeAgainAtTheNextStart) {
  fServer->SetActive(true);
  // Its objects go behind the transport's back.
  for (const char* suffix : {"_SharedMemory"})
    ::shm_unlink(zbShmObjectName(zbsmListenerBaseName("Local\\", Port(), fServerName) + suffix).c_str());
  // Unlinking took away only the name; a mapping already made stays usable, so the server can
  // still stop normally. The next start finds no object of that name and has to make one, or the
  // client below could not connect.
  fServer->SetActive(false);
  fServer->SetActive(true);
  TzbSharedMemoryTransport& client = StartClient();
  EXPECT_EQ(zbTestRequest(client, 5, {5}, Logon(client)).Data, std::vector<uint8_t>{5});
}

TEST_F(SharedMemoryTransportTest, KillingAClientClosesItsServerConnectionAtOnce) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer lets no forked child start threads";
#endif
  // The child starts before any thread of this process does.
  int go[2];
  // One pipe tells the child that the server listens, the other tells this process that the
  // child's request was answered.
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  // A fork copies only the calling thread, and a lock held by another thread would stay locked in
  // the child. The server is therefore started only after this.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    char start = 0;
    // Waits for the listener, without which activation would fail. The child has closed its own
    // write end, so if the parent ends early, read returns 0 and the child exits instead of
    // waiting forever.
    if (::read(go[0], &start, 1) != 1) ::_exit(3);
    try {
      auto client = MakeTransport(zbtmSend);
      client->SetActive(true);
      const char ok = zbTestRequest(*client, 1, {1}, Logon(*client)).ErrorCode == 0 ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      // The client is never closed from this side, so its connection can only end with the
      // process. The loop is needed because pause returns after a handled signal.
      for (;;) ::pause();
    } catch (...) {
      ::_exit(2);
    }
  }
  ::close(go[0]);
  ::close(ready[1]);
  fServer->SetActive(true);
  const char start = 1;
  ASSERT_EQ(::write(go[1], &start, 1), 1);
  ::close(go[1]);
  char ok = 0;
  // This process has closed its copy of the write end, so a child that dies before reporting makes
  // read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 1);
  // Shows that there is a connection to lose; without it the wait for 0 after the kill would prove
  // nothing.
  ASSERT_EQ(fServer->ServerConnectionCount(), 1);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Nothing but the child's end closes the connection; how soon it goes is
  // the machine's speed, so the wait is only bounded generously.
  ASSERT_TRUE(WaitUntil([&] { return fServer->ServerConnectionCount() == 0; }, 30000));
}

}  // namespace

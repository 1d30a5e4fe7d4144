// Mailslot discovery of the named-pipe transport: the answer's bytes, the
// requests the server answers (and the many it ignores), and discoveries
// against a listening transport.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbLocalSocket.h"
#include "platform/zbStringList.h"
#include "tests/transport/zbtnNamedPipeTestSupport.h"
#include "transport/zbtnNamedPipeTransport.h"

using namespace zbPipeTest;
using namespace zbTestMedium;

namespace {

// Collects what a discovery reports in three parallel vectors, where one index stands for one
// reply. The tests poll Count while replies may still be arriving, so both Count and ReplyReceived
// take the lock.
class TReplies : public TzbInterfacedObject, public IzbBroadcastReplyHandler {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBroadcastReplyHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Reference calls made through either base end in the one count that TzbInterfacedObject keeps.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void ReplyReceived(IzbBroadcastReply* aReply) override {
    std::lock_guard guard(fLock);
    Names.push_back(aReply->GetServerName());
    Guids.push_back(aReply->GetServerID());
    Versions.push_back(aReply->GetServerVersion());
  }
  size_t Count() {
    std::lock_guard guard(fLock);
    return Names.size();
  }

  // The vectors themselves are read without the lock, so a test stops its broadcast before it
  // looks at the entries.
  std::vector<std::string> Names;
  std::vector<TGUID> Guids;
  std::vector<int32_t> Versions;

 private:
  std::mutex fLock;
};

TEST(NamedPipeMailslot, TheAnswerIsNameAtComputerGuidAndVersionEachEndedByZero) {
  const std::string guid = "{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}";
  // The explicit lengths keep the zero bytes in the expected text, as a plain literal would end at
  // the first one. "ZorbeDB@host1" has 13 characters, and with its zero 14.
  EXPECT_EQ(zbnpBuildMailslotAnswer("ZorbeDB", "host1", guid, 41201),
            std::string("ZorbeDB@host1\0", 14) + guid + std::string("\0", 1) + std::string("41201\0", 6));
  // Without a computer name the bare server name.
  EXPECT_EQ(zbnpBuildMailslotAnswer("ZorbeDB", "", guid, 41201).substr(0, 8), std::string("ZorbeDB\0", 8));
  std::string name, id, version;
  const std::string answer = zbnpBuildMailslotAnswer("ZorbeDB", "host1", guid, 41201);
  zbnpParseMailslotAnswer(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), name, id, version);
  EXPECT_EQ(name, "ZorbeDB@host1");
  EXPECT_EQ(id, guid);
  EXPECT_EQ(version, "41201");
  // Cut anywhere, it still parses within its bytes.
  for (size_t cut = 0; cut < answer.size(); ++cut)
    zbnpParseMailslotAnswer(reinterpret_cast<const uint8_t*>(answer.data()), cut, name, id, version);
}

// The server answers only names of exactly the form clients send; it never
// opens what a request names.
TEST(NamedPipeMailslot, OnlyClientMailslotsOfThisComputerAreAnswered) {
  // The rows below mostly change one thing in this name: letter case, host, port, the last element
  // or the two numbers around the underscore. Case may differ and bytes after a zero are ignored,
  // but both numbers must be present and consist of digits.
  const std::string ok = "\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\123_4";
  struct TCase {
    std::string Request;
    bool Answered;
  } const cases[] = {
      {ok, true},
      {"\\\\HOST1\\MAILSLOT\\zorbedb\\1.0\\16000\\client\\123_4", true},
      {ok + std::string("\0garbage", 8), true},
      {"\\\\other\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\123_4", false},
      {"\\\\.\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\123_4", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16001\\Client\\123_4", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Server", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\123", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\_4", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\123_", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\12a_4", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\1_2_3", false},
      {"\\\\host1\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\..\\..\\..\\etc\\passwd", false},
      {"\\\\host1\\pipe\\ZorbeDB\\1.0\\16000\\Client\\123_4", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    std::string client;
    // Passing data and size hands over the bytes behind an embedded zero too, which the "garbage"
    // row depends on.
    EXPECT_EQ(zbnpParseMailslotRequest(reinterpret_cast<const uint8_t*>(c.Request.data()), c.Request.size(), 16000,
                                       "host1", client),
              c.Answered)
        << c.Request;
  }
}

// The folder is declared first, so the runtime folder is in place before either transport is built
// and is removed after both are gone. The client is never activated: the discoveries here work
// without it.
struct TDiscovery {
  TRuntimeFolder Folder;
  std::unique_ptr<TTestHandler> ServerHandler{new TTestHandler("ServerHandler")};
  std::unique_ptr<TzbNamedPipeTransport> Server = NewPipeTransport(zbtmListen, "Server", ServerHandler.get());
  std::unique_ptr<TzbNamedPipeTransport> Client = NewPipeTransport(zbtmSend, "Client", nullptr);

  TDiscovery() {
    Server->SetRespondToBroadcasts(true);
    Server->SetActive(true);
  }
  // Both transports go while the server's handler and the folder still exist, since members are
  // destroyed only after this body.
  ~TDiscovery() {
    Client.reset();
    Server.reset();
  }
};

TEST(NamedPipeMailslotThreads, ADiscoveryHearsTheServerAndStopsWithoutWaitingOutItsInterval) {
  TDiscovery d;
  TReplies* replies = zbNew<TReplies>();
  // This reference keeps the object alive for the raw pointer, which is still read after the
  // broadcast has stopped.
  TzbIntf<IzbBroadcastReplyHandler> hold(replies);
  TzbIntf<IzbActiveBroadcast> broadcast = d.Client->BeginBroadcast(replies, 50);
  // One server answers each request once, so a second reply shows that the request is repeated at
  // the 50 ms interval.
  ASSERT_TRUE(zbEventually([&] { return replies->Count() >= 2; }));
  broadcast->Stop();
  EXPECT_EQ(replies->Names[0], "TestServer@" + zbComputerName());
  EXPECT_TRUE(replies->Guids[0] == d.ServerHandler->bchGetServerGuid());
  EXPECT_EQ(replies->Versions[0], 41201);
  const size_t heard = replies->Count();
  // Three intervals pass here; a broadcast still running would have added replies by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(replies->Count(), heard);

  // An interval far past the bound: a stop that waited it out would show.
  TReplies* once = zbNew<TReplies>();
  TzbIntf<IzbBroadcastReplyHandler> holdOnce(once);
  // The interval is ten minutes, while the stop below has to return within 30 seconds.
  TzbIntf<IzbActiveBroadcast> slow = d.Client->BeginBroadcast(once, 600000);
  ASSERT_TRUE(zbEventually([&] { return once->Count() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  slow->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Each look-up listens 400 ms: asked again until one hears the server, a
  // loaded machine only makes it ask more often. One server is one name.
  TStringList names;
  ASSERT_TRUE(zbEventually([&] {
    // Emptied before each try, so the count of one checked below comes from a single look-up and
    // not from several added together.
    names.Clear();
    d.Client->GetServerNames(names, 400);
    return names.Count() != 0;
  }));
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "TestServer@" + zbComputerName());
}

TEST(NamedPipeMailslotThreads, TwoDiscoveriesInOneProcessHearOnlyTheirOwnAnswers) {
  TDiscovery d;
  TReplies* first = zbNew<TReplies>();
  TReplies* second = zbNew<TReplies>();
  TzbIntf<IzbBroadcastReplyHandler> hold1(first), hold2(second);
  // One request each: the interval is long.
  TzbIntf<IzbActiveBroadcast> a = d.Client->BeginBroadcast(first, 60000);
  TzbIntf<IzbActiveBroadcast> b = d.Client->BeginBroadcast(second, 60000);
  ASSERT_TRUE(zbEventually([&] { return first->Count() >= 1 && second->Count() >= 1; }));
  // Leaves time for a stray answer to arrive. Had each discovery also heard the other's answer,
  // the counts would be 2 instead of 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(first->Count(), 1u);
  EXPECT_EQ(second->Count(), 1u);
  a->Stop();
  b->Stop();
}

// Requests sent straight into the server mailslot: one whose client has
// gone, and one that names a file. Neither is answered, nothing is written
// and the listener keeps serving.
TEST(NamedPipeMailslotThreads, RequestsOfGoneClientsAndFileNamesAreIgnored) {
  TDiscovery d;
  std::string server;
  // Turns the server's mailslot name into its socket path below the test's folder, so that
  // datagrams can be sent to it without a client transport.
  ASSERT_EQ(zbLocalObjectPath("\\\\.\\mailslot\\ZorbeDB\\1.0\\16000\\Server", d.Folder.Path(), server), 0);
  const std::string victim = d.Folder.Path() + "victim";
  // The temporary stream is closed at the end of this statement, so the file holds its text before
  // any request names it.
  std::ofstream(victim) << "keep";
  int sender = -1;
  ASSERT_EQ(zbLocalDatagramSocket(sender), 0);
  const std::string requests[] = {
      "\\\\" + zbComputerName() + "\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\999999_1",
      victim,
      "\\\\" + zbComputerName() + "\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\..\\..\\..\\..\\victim",
  };
  // The size plus one sends the terminating zero along with the name.
  for (const std::string& request : requests)
    ASSERT_EQ(zbLocalSendTo(sender, server, request.c_str(), request.size() + 1), 0);
  ::close(sender);
  // A real discovery afterwards is answered.
  TReplies* replies = zbNew<TReplies>();
  TzbIntf<IzbBroadcastReplyHandler> hold(replies);
  TzbIntf<IzbActiveBroadcast> broadcast = d.Client->BeginBroadcast(replies, 60000);
  // An answer here shows that the listener went on running after it had been sent the three bad
  // requests.
  EXPECT_TRUE(zbEventually([&] { return replies->Count() >= 1; }));
  broadcast->Stop();
  std::string content;
  std::ifstream(victim) >> content;
  // The file was named directly and by a climbing path; unchanged content shows that no answer was
  // written into it.
  EXPECT_EQ(content, "keep");
}

}  // namespace

// The whole road over TCP on 127.0.0.1: a listening Winsock transport with
// the command handler over the real engine, and clients on sending Winsock
// transports that log on, insert records and read them back, with and
// without compression, also 64 clients at once, each on a table of its own,
// and a run of small requests that maps no memory.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::TEngineClient;
using zbCommandEngine::TFixed;
using zbCommandEngine::FreePort;

// A sending Winsock transport to the server at aPort; aCompressType 0 sends
// plainly, else every body that shrinks goes compressed (no lower limit,
// so the records themselves travel compressed, and the replies follow).
std::unique_ptr<TzbBasePooledTransport> NewClientTransport(uint16_t aPort, const std::string& aName,
                                                           uint8_t aCompressType) {
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  transport->SetName(aName);
  transport->SetMode(zbtmSend);
  transport->SetServerName("EndToEnd@127.0.0.1");
  transport->SetPort(aPort);
  transport->SetCompressType(aCompressType);
  if (aCompressType != 0) transport->SetCompressLimit(0);
  return transport;
}

class WinsockEndToEnd : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ListenOnTcp("EndToEnd", fPort);
  }

  // A client sending with aCompressType inserts 10,000 records in one
  // transaction and reads them back.
  void ReadsBackTenThousandRecords(uint8_t aCompressType) {
    TzbServerBaseTable* layout = nullptr;
    uint16_t recordSize = 0, bmSize = 0;
    MakeTable("Log", layout, recordSize, bmSize);
    ASSERT_FALSE(HasFatalFailure());
    TEngineClient client(NewClientTransport(fPort, "Client", aCompressType), "Client");
    ASSERT_EQ(client.LogOn("alice"), 0u);
    EXPECT_TRUE(InsertAndReadBack(client, "Log", layout, recordSize, bmSize, 10000,
                                  "compress " + std::to_string(aCompressType), TCommits::OneTransaction));
    EXPECT_EQ(client.Transport().CompressType(), aCompressType);
  }

  uint16_t fPort = FreePort();
};

TEST_F(WinsockEndToEnd, AClientReadsBackTenThousandRecordsItInsertedPlain) { ReadsBackTenThousandRecords(0); }

TEST_F(WinsockEndToEnd, AClientReadsBackTenThousandRecordsItInsertedCompressed) { ReadsBackTenThousandRecords(6); }

TEST_F(WinsockEndToEnd, SmallRequestsMapNoMemoryAfterWarmUp) {
  // Both ends in this process: the clients' requests, the server's readers,
  // its replies and the pooled transports' buffers, plain and compressed.
  for (uint8_t compress : {uint8_t{0}, uint8_t{6}}) {
    const std::string name = "Client" + std::to_string(compress);
    TEngineClient client(NewClientTransport(fPort, name, compress), name);
    ASSERT_EQ(client.LogOn("alice"), 0u);
    ASSERT_EQ(client.Request(500, zbCommandEngine::TValues().String("X").String(std::string(2000, 'y')).Get())
                  .ErrorCode,
              0u);
    for (int i = 0; i < 20; ++i) client.Request(503, {});  // warm-up
    const uint64_t before = TzbMemoryStream::MappingCalls();
    for (int i = 0; i < 100; ++i) {
      const auto reply = client.Request(503, {});
      ASSERT_EQ(reply.ErrorCode, 0u) << name;
      ASSERT_GT(reply.Data.size(), 2000u) << name;
    }
    EXPECT_EQ(TzbMemoryStream::MappingCalls(), before) << name;
  }
}

TEST_F(WinsockEndToEnd, SixtyFourClientsAtOnceEachOnATableOfItsOwn) {
  constexpr int kClients = 64;
  constexpr int32_t kRows = 100;
  struct TTable {
    TzbServerBaseTable* Layout = nullptr;
    uint16_t RecordSize = 0, BMSize = 0;
  };
  std::vector<TTable> tables(kClients);
  for (int c = 0; c < kClients; ++c) {
    MakeTable("T" + std::to_string(c), tables[c].Layout, tables[c].RecordSize, tables[c].BMSize);
    ASSERT_FALSE(HasFatalFailure());
  }
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      const std::string name = "Client" + std::to_string(c);
      // Every other client compresses; every other pair commits its
      // inserts in one transaction, the rest commit each by itself.
      TEngineClient client(NewClientTransport(fPort, name, c % 2 ? 6 : 0), name);
      if (client.LogOn("user" + std::to_string(c)) != 0) {
        ADD_FAILURE() << name << ": logon";
        return;
      }
      const TTable& t = tables[c];
      if (InsertAndReadBack(client, "T" + std::to_string(c), t.Layout, t.RecordSize, t.BMSize, kRows, name,
                            c / 2 % 2 ? TCommits::OneTransaction : TCommits::EachInsert))
        done.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), kClients);
}

}  // namespace

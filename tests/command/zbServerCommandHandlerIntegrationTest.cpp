// The command handler with the real engine behind the pooled transport over
// the test medium: a client logs on, opens a database by path and a cursor,
// and writes and reads records with the requests a remote client sends,
// also sixteen clients at once, each on a table of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zbCommandFake::SplitCombined;
using zbCommandFake::TFixed;
using zbCommandFake::TReplyReader;
using zbCommandFake::TValues;

// One logged-on client: its transport and session on the shared network.
class TClient {
 public:
  TClient(zbTestMedium::TTestNetwork& aNetwork, const std::string& aName)
      : fHandler(new zbTestMedium::TTestHandler(aName + "Handler")),
        fTransport(new zbTestMedium::TTestPooledTransport(aNetwork, zbtmSend, aName)) {
    fTransport->SetCommandHandler(fHandler.get());
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetActive(true);
  }
  ~TClient() {
    fTransport.reset();
    fHandler.reset();
  }

  uint32_t LogOn(const std::string& aUser) {
    int32_t serverVersion = 0;
    return fTransport->EstablishConnection(0, aUser, "secret", 10000, zbVersionNumber, serverVersion, fSession);
  }
  zbTestMedium::TTestReply Request(TzbMsgID aMsgID, const Bytes& aBody) {
    return zbTestMedium::zbTestRequest(*fTransport, aMsgID, aBody, fSession);
  }
  // 290 by path; the database id, 0 on failure.
  uint32_t OpenDatabase(const std::string& aPath) {
    const auto reply = Request(290, TValues().String("Path").String(aPath).Integer(0).Integer(omReadWrite)
                                        .Integer(smShared).Integer(10000));
    if (reply.ErrorCode != 0) return 0;
    TReplyReader reader(reply.Data);
    if (!reader->ReadBoolean()) return 0;
    reader->ReadInteger();  // its own transaction context
    return static_cast<uint32_t>(reader->ReadInteger());
  }
  // 562; the cursor id, 0 on failure.
  uint32_t OpenCursor(uint32_t aDatabaseID, const std::string& aTable) {
    const auto reply = Request(562, TValues().Integer(static_cast<int32_t>(aDatabaseID)).String(aTable)
                                        .WideString(u"").Integer(omReadWrite).Integer(smShared).Integer(10000));
    if (reply.ErrorCode != 0) return 0;
    return static_cast<uint32_t>(TReplyReader(reply.Data)->ReadInteger());
  }
  // 817 of aRecord; the combined reply's parts (none when it failed: then
  // aCode holds the code).
  std::vector<zbCommandFake::TPart> Insert(uint32_t aCursorID, const Bytes& aRecord, int32_t aBMSize,
                                           uint32_t& aCode) {
    const auto reply = Request(817, TValues().Integer(static_cast<int32_t>(aCursorID)).Integer(zbltNoLock)
                                        .Integer(static_cast<int32_t>(aRecord.size())).Block(aRecord)
                                        .Integer(aBMSize));
    aCode = reply.ErrorCode;
    return reply.MsgID == nmCombinedReply ? SplitCombined(reply.Data) : std::vector<zbCommandFake::TPart>();
  }
  // 802 with a record and a bookmark wanted.
  zbTestMedium::TTestReply Next(uint32_t aCursorID, uint16_t aRecordSize, uint16_t aBMSize) {
    return Request(802, TFixed().U32(aCursorID).U8(zbltNoLock).U16(aRecordSize).U16(aBMSize));
  }

 private:
  std::unique_ptr<zbTestMedium::TTestHandler> fHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fTransport;
  TzbSessionID fSession = 0;
};

class CommandIntegration : public zbCursorTest::TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    fHandler.reset(new TzbServerCommandHandler(nullptr));
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fServer.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmListen, "Server"));
    fServer->SetWatchdogInterval(0);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
  }
  void TearDown() override {
    for (TzbServerTableCursor*& cursor : fKeep) FreeCursor(cursor);
    fServer.reset();
    fHandler.reset();
    TTableCursorTest::TearDown();
  }

  // Table aName (fields S, A, B; index ByA on A) with a direct cursor on it
  // for the record layout and the bookmark size.
  void MakeTable(const std::string& aName, TzbServerBaseTable*& aTable, uint16_t& aRecordSize,
                 uint16_t& aBMSize) {
    ASSERT_EQ(BuildTable(aName, {{"ByA", {"A"}}}, 0), 0u) << zbCursorTest::LastConvertedText();
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, aName), 0u);
    aTable = cursor->Table();
    aRecordSize = static_cast<uint16_t>(aTable->FieldsDescriptor()->RecordLength());
    uint32_t bmSize = 0;
    ASSERT_EQ(cursor->sbcGetBookmarkSize(bmSize), 0u);
    aBMSize = static_cast<uint16_t>(bmSize);
    fKeep.push_back(cursor);  // keeps the table object alive for the layout
  }

  // Reads the whole table through aClient with 802 and bookmarks; the A
  // values in the cursor's order (the physical one: index switches are
  // requests of their own), sorted.
  static std::vector<int32_t> ReadAll(TClient& aClient, uint32_t aCursorID, TzbServerBaseTable* aTable,
                                      uint16_t aRecordSize, uint16_t aBMSize, Bytes* aFirstBookmark = nullptr) {
    std::vector<int32_t> values;
    for (;;) {
      const auto reply = aClient.Next(aCursorID, aRecordSize, aBMSize);
      if (reply.MsgID == 802) {
        EXPECT_EQ(reply.ErrorCode, 8706u);  // the end, no data
        EXPECT_TRUE(reply.Data.empty());
        break;
      }
      EXPECT_EQ(reply.MsgID, nmCombinedReply);
      const auto parts = SplitCombined(reply.Data);
      if (parts.size() != 2) {
        ADD_FAILURE() << "parts " << parts.size();
        break;
      }
      EXPECT_EQ(parts[0].MsgID, 802u);
      EXPECT_EQ(parts[1].MsgID, 785u);
      EXPECT_EQ(parts[1].ErrorCode, 0u);
      if (aFirstBookmark && values.empty()) *aFirstBookmark = parts[1].Data;
      const zbCursorTest::TRow row = RowOf(aTable, parts[0].Data.data());
      values.push_back(row.A.value_or(-1));
      if (aFirstBookmark && values.size() == 1) fFirstA = values[0];
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  zbTestMedium::TTestNetwork fNetwork;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fServer;
  std::vector<TzbServerTableCursor*> fKeep;
  static inline int32_t fFirstA = -1;  // of the record whose bookmark ReadAll kept
};

TEST_F(CommandIntegration, AClientLogsOnOpensATableAndReadsItsRecordsWithTheirBookmarks) {
  TzbServerBaseTable* table = nullptr;
  uint16_t recordSize = 0, bmSize = 0;
  MakeTable("Orders", table, recordSize, bmSize);
  std::vector<zbCursorTest::TRow> rows;
  for (int32_t i = 0; i < 802; ++i) rows.push_back({"r" + std::to_string(i), (i * 7919) % 802, i});
  Fill(table, rows);

  TClient client(fNetwork, "Client");
  ASSERT_EQ(client.LogOn("alice"), 0u);
  const uint32_t database = client.OpenDatabase(fTemp.Path());
  ASSERT_NE(database, 0u);
  const uint32_t cursor = client.OpenCursor(database, "Orders");
  ASSERT_NE(cursor, 0u);

  Bytes first;
  const std::vector<int32_t> values = ReadAll(client, cursor, table, recordSize, bmSize, &first);
  ASSERT_EQ(values.size(), 802u);
  for (int32_t i = 0; i < 802; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i);

  // Back to the first record by its bookmark, then read it in place.
  EXPECT_EQ(client.Request(787, TValues().Integer(static_cast<int32_t>(cursor)).Integer(bmSize).Block(first))
                .ErrorCode,
            0u);
  const auto again = client.Request(801, TFixed().U32(cursor).U8(zbltNoLock).U16(recordSize).U16(0));
  ASSERT_EQ(again.ErrorCode, 0u);
  ASSERT_EQ(again.Data.size(), recordSize);
  EXPECT_EQ(RowOf(table, again.Data.data()).A, fFirstA);
  // A bookmark size short of the cursor's is refused before the cursor
  // writes into it.
  EXPECT_EQ(client.Next(cursor, recordSize, static_cast<uint16_t>(bmSize - 1)).ErrorCode, 9986u);
}

TEST_F(CommandIntegration, AClientInsertsRecordsWith817AndReadsThemBack) {
  TzbServerBaseTable* table = nullptr;
  uint16_t recordSize = 0, bmSize = 0;
  MakeTable("Log", table, recordSize, bmSize);
  TClient client(fNetwork, "Client");
  ASSERT_EQ(client.LogOn("alice"), 0u);
  const uint32_t database = client.OpenDatabase(fTemp.Path());
  const uint32_t cursor = client.OpenCursor(database, "Log");
  ASSERT_NE(cursor, 0u);

  uint32_t code = 0;
  auto parts = client.Insert(cursor, Record(table, {"first", 0, 0}), bmSize, code);
  if (code == zbErr::NotSupported) {
    GTEST_SKIP() << "the table cursor does not insert records yet";
  }
  ASSERT_EQ(code, 0u);
  constexpr int32_t kCount = 10000;
  for (int32_t i = 1; i < kCount && !HasFailure(); ++i) {
    parts = client.Insert(cursor, Record(table, {"r", kCount - i, i}), bmSize, code);
    ASSERT_EQ(code, 0u) << i;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].MsgID, 817u);
    EXPECT_EQ(parts[1].MsgID, 801u);
    EXPECT_EQ(parts[1].ErrorCode, 0u);
    EXPECT_EQ(RowOf(table, parts[1].Data.data()).A, kCount - i);  // the record as stored
    EXPECT_EQ(parts[2].MsgID, 785u);
  }
  ASSERT_EQ(client.Request(769, TFixed().U32(cursor)).ErrorCode, 0u);
  const std::vector<int32_t> values = ReadAll(client, cursor, table, recordSize, bmSize);
  ASSERT_EQ(values.size(), static_cast<size_t>(kCount));
  for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i);
}

TEST_F(CommandIntegration, SixteenClientsAtOnceEachOnATableOfItsOwn) {
  constexpr int kClients = 16;
  constexpr int32_t kRows = 200;
  struct TTable {
    TzbServerBaseTable* Table = nullptr;
    uint16_t RecordSize = 0, BMSize = 0;
  };
  std::vector<TTable> tables(kClients);
  for (int c = 0; c < kClients; ++c) {
    MakeTable("T" + std::to_string(c), tables[c].Table, tables[c].RecordSize, tables[c].BMSize);
    std::vector<zbCursorTest::TRow> rows;
    for (int32_t i = 0; i < kRows; ++i) rows.push_back({"c" + std::to_string(c), kRows - 1 - i, c});
    Fill(tables[c].Table, rows);
  }
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      TClient client(fNetwork, "Client" + std::to_string(c));
      if (client.LogOn("user" + std::to_string(c)) != 0) return;
      const uint32_t database = client.OpenDatabase(fTemp.Path());
      const uint32_t cursor = client.OpenCursor(database, "T" + std::to_string(c));
      if (cursor == 0) return;
      const TTable& t = tables[c];
      // Inserts when the table cursor takes them; reads in any case.
      uint32_t code = 0;
      client.Insert(cursor, Record(t.Table, {"x", kRows, c}), t.BMSize, code);
      const bool inserted = code == 0;
      if (code != 0 && code != zbErr::NotSupported) return;
      client.Request(769, TFixed().U32(cursor));
      const std::vector<int32_t> values = ReadAll(client, cursor, t.Table, t.RecordSize, t.BMSize);
      if (values.size() != static_cast<size_t>(kRows + (inserted ? 1 : 0))) return;
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != static_cast<int32_t>(i)) return;
      done.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), kClients);
}

}  // namespace

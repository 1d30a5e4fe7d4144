// The command handler with the real engine behind the pooled transport over
// the test medium: a client logs on, opens a database by path and a cursor,
// and writes and reads records with the requests a remote client sends,
// also sixteen clients at once, each on a table of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/command/zbCommandEngineFixture.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::SplitCombined;
using zbCommandEngine::TFixed;
using zbCommandEngine::TValues;

// One logged-on client on the test medium's shared network.
class TClient : public zbCommandEngine::TEngineClient {
 public:
  TClient(zbTestMedium::TTestNetwork& aNetwork, const std::string& aName)
      : TEngineClient(std::make_unique<zbTestMedium::TTestPooledTransport>(aNetwork, zbtmSend, aName), aName) {}
};

class CommandIntegration : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fServer.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmListen, "Server"));
    fServer->SetWatchdogInterval(0);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
  }

  zbTestMedium::TTestNetwork fNetwork;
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
  int32_t firstA = -1;
  const std::vector<int32_t> values = ReadAll(client, cursor, table, recordSize, bmSize, &first, &firstA);
  ASSERT_EQ(values.size(), 802u);
  for (int32_t i = 0; i < 802; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i);

  // Back to the first record by its bookmark, then read it in place.
  EXPECT_EQ(client.Request(787, TValues().Integer(static_cast<int32_t>(cursor)).Integer(bmSize).Block(first))
                .ErrorCode,
            0u);
  const auto again = client.Request(801, TFixed().U32(cursor).U8(zbltNoLock).U16(recordSize).U16(0));
  ASSERT_EQ(again.ErrorCode, 0u);
  ASSERT_EQ(again.Data.size(), recordSize);
  EXPECT_EQ(RowOf(table, again.Data.data()).A, firstA);
  // A bookmark size short of the cursor's is refused before the cursor
  // writes into it.
  EXPECT_EQ(client.Next(cursor, recordSize, static_cast<uint16_t>(bmSize - 1)).ErrorCode, 9986u);
}

// The engine confined to <temp>/inside: a client's path elsewhere answers
// 10498 naming it, with nothing written there, and so no backup target can
// lie outside either.
TEST_F(CommandIntegration, AClientOpensDatabasesByPathOnlyWithinTheRoots) {
  const std::string inside = fTemp.MakeDir("inside");
  const std::string outside = fTemp.MakeDir("outside");
  fEngine->SetActive(false);
  fEngine->SetDatabaseRoots(inside);
  fEngine->SetActive(true);
  fServer->SetActive(true);  // stopped with the engine
  ASSERT_EQ(fServer->State(), zbsStarted);
  TClient client(fNetwork, "Client");
  ASSERT_EQ(client.LogOn("alice"), 0u);
  struct Case {
    std::string Path;
    uint32_t Expected;
  };
  const Case cases[] = {
      {inside, 0}, {inside + "/../outside", 10498}, {outside, 10498}, {"/", 10498}, {fTemp.Path(), 10498}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto reply = client.Request(290, TValues().String("Path").String(c.Path).Integer(0).Integer(omReadWrite)
                                               .Integer(smShared).Integer(10000));
    EXPECT_EQ(reply.ErrorCode, c.Expected);
    if (c.Expected != 0) {
      EXPECT_NE(zbCursorTest::LastConvertedText().find(c.Path), std::string::npos)
          << zbCursorTest::LastConvertedText();
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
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
  ASSERT_EQ(code, 0u);
  // The first insert committed by itself, the rest in one transaction, as a
  // client loading many records does: each commit of its own writes and
  // removes a journal.
  ASSERT_EQ(client.TransactionStart(database), 0u);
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
  ASSERT_EQ(client.TransactionCommit(database), 0u);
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
  // What went wrong for each client, empty when it did all it should.
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      std::string& failure = failures[static_cast<size_t>(c)];
      TClient client(fNetwork, "Client" + std::to_string(c));
      if (const uint32_t code = client.LogOn("user" + std::to_string(c)); code != 0) {
        failure = "log-on answered " + std::to_string(code);
        return;
      }
      const uint32_t database = client.OpenDatabase(fTemp.Path());
      const uint32_t cursor = client.OpenCursor(database, "T" + std::to_string(c));
      if (cursor == 0) {
        failure = "no cursor";
        return;
      }
      const TTable& t = tables[c];
      uint32_t code = 0;
      client.Insert(cursor, Record(t.Table, {"x", kRows, c}), t.BMSize, code);
      if (code != 0) {
        failure = "the insert answered " + std::to_string(code);
        return;
      }
      client.Request(769, TFixed().U32(cursor));
      const std::vector<int32_t> values = ReadAll(client, cursor, t.Table, t.RecordSize, t.BMSize);
      if (values.size() != static_cast<size_t>(kRows + 1)) {
        failure = "read " + std::to_string(values.size()) + " records";
        return;
      }
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != static_cast<int32_t>(i)) {
          failure = "record " + std::to_string(i) + " holds " + std::to_string(values[i]);
          return;
        }
    });
  for (std::thread& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[static_cast<size_t>(c)], "") << "client " << c;
}

}  // namespace

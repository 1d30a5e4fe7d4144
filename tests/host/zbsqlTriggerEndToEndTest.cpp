// A trigger created by one client's SQL over TCP fires on a record that a
// second client inserts with plain cursor requests over TCP, and that
// client reads the trigger's change back.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/zbStringList.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::TEngineClient;

// Runs one server engine behind a TCP listener and drives it with two logged-on clients. SetUp
// attaches the SQL engine and a started trigger monitor to the engine before the listener opens.
// The test has the first client create a trigger through SQL, then the second inserts through a
// cursor and reads the record back. Statement replies are checked by code, and a failing one is
// shown as the text it carries behind a four-byte length.
std::string TriggerErrorText(const Bytes& aData) {
  int32_t length = 0;
  if (aData.size() >= 4) std::memcpy(&length, aData.data(), 4);
  // A reply under four bytes leaves length at 0 and gives an empty text, as does a count that runs
  // past the reply. With 10 bytes, a count of 6 passes (6 + 4 = 10) and 7 does not.
  if (length <= 0 || static_cast<size_t>(length) + 4 > aData.size()) return {};
  return std::string(aData.begin() + 4, aData.begin() + 4 + length);
}

class SqlTriggerEndToEnd : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    MakeTable("T", fLayout, fRecordSize, fBMSize);
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(&fSql);
    fMonitor = std::make_unique<TzbSqlTriggerMonitor>(nullptr);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetSqlEngine(&fSql);
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    fPort = zbCommandEngine::FreePort();
    ListenOnTcp("Sql", fPort);
  }
  void TearDown() override {
    // Clients go before the server they talk to, and the monitor stops before the engine loses its
    // SQL engine. fSql is a member of this fixture, so the pointer to it is cleared before the
    // base class tears down.
    fClients[0].reset();
    fClients[1].reset();
    fServer.reset();
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    fEngine->SetSqlEngine(nullptr);
    TCommandEngineTest::TearDown();
  }
  TEngineClient& Client(int aWho, const std::string& aUser) {
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName("SqlClient" + std::to_string(aWho));
    transport->SetMode(zbtmSend);
    transport->SetServerName("Sql@127.0.0.1");
    transport->SetPort(fPort);
    // Each slot owns its client, so a second call with the same aWho replaces the earlier one.
    // aWho must be 0 or 1.
    fClients[aWho] = std::make_unique<TEngineClient>(std::move(transport), "SqlClient" + std::to_string(aWho));
    EXPECT_EQ(fClients[aWho]->LogOn(aUser), 0u);
    return *fClients[aWho];
  }

  TzbSqlEngine fSql;
  std::unique_ptr<TzbSqlTriggerMonitor> fMonitor;
  std::unique_ptr<TEngineClient> fClients[2];
  uint16_t fPort = 0;
  TzbServerBaseTable* fLayout = nullptr;
  uint16_t fRecordSize = 0, fBMSize = 0;
};

}  // namespace

TEST_F(SqlTriggerEndToEnd, ATriggerMadeBySqlFiresOnAnotherClientsCursorInsert) {
  // The layout cursor would keep CREATE TRIGGER from the table.
  for (TzbServerTableCursor*& kept : fKeep) FreeCursor(kept);
  fKeep.clear();
  TEngineClient& author = Client(0, "alice");
  const uint32_t authorDb = author.OpenDatabase(fTemp.Path());
  ASSERT_NE(authorDb, 0u);
  const uint32_t statement = author.StatementAlloc(authorDb);
  ASSERT_NE(statement, 0u);
  auto reply = author.Prepare(statement, u"CREATE TRIGGER tb BEFORE INSERT ON T BEGIN SET NEW.B = NEW.A * 10; END");
  ASSERT_EQ(reply.ErrorCode, 0u) << TriggerErrorText(reply.Data);
  reply = author.Exec(statement, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << TriggerErrorText(reply.Data);

  TzbServerTableCursor* layout = nullptr;
  ASSERT_EQ(OpenCursor(layout, "T"), 0u);
  // The earlier fLayout came from a cursor that has been freed, so it is taken again from a new
  // one. fKeep holds that cursor while Record and RowOf use the layout.
  fLayout = layout->Table();
  fKeep.push_back(layout);

  TEngineClient& writer = Client(1, "bob");
  const uint32_t writerDb = writer.OpenDatabase(fTemp.Path());
  ASSERT_NE(writerDb, 0u);
  const uint32_t cursor = writer.OpenCursor(writerDb, "T");
  ASSERT_NE(cursor, 0u);
  uint32_t code = 0;
  const auto parts = writer.Insert(cursor, Record(fLayout, {"x", 4, 1}), fBMSize, code);
  ASSERT_EQ(code, 0u);
  ASSERT_EQ(parts.size(), 3u);
  // The record the insert answers with, and the one read back afterwards.
  EXPECT_EQ(RowOf(fLayout, parts[1].Data.data()).B, 40);
  ASSERT_EQ(writer.Request(769, zbCommandEngine::TFixed().U32(cursor)).ErrorCode, 0u);
  const auto next = writer.Next(cursor, fRecordSize, fBMSize);
  const auto read = zbCommandEngine::SplitCombined(next.Data);
  ASSERT_EQ(read.size(), 2u) << next.ErrorCode;
  EXPECT_EQ(RowOf(fLayout, read[0].Data.data()), (zbCursorTest::TRow{"x", 4, 40}));
}

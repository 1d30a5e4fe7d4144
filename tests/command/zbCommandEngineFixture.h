#pragma once
// The command handler over the real engine, reached by remote clients: a
// logged-on client on any sending pooled transport with the requests a
// remote client sends (open a database by path and a cursor, insert, read
// next), and a fixture over a real database that builds tables of fields S,
// A and B and reads a whole table back through a client. The server's
// transport is the test's own choice.
//
//   TEngineClient client(std::make_unique<TSomeTransport>(...));
//   ASSERT_EQ(client.LogOn("alice"), 0u);
//   const uint32_t cursor = client.OpenCursor(client.OpenDatabase(path), "T");

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace zbCommandEngine {

using Bytes = std::vector<uint8_t>;
using zbCommandFake::SplitCombined;
using zbCommandFake::TFixed;
using zbCommandFake::TReplyReader;
using zbCommandFake::TValues;

// One client: its sending transport (set up by the caller, not yet active)
// with a handler of its own, and its session once logged on.
class TEngineClient {
 public:
  TEngineClient(std::unique_ptr<TzbBasePooledTransport> aTransport, const std::string& aName)
      : fHandler(new zbTestMedium::TTestHandler(aName + "Handler")), fTransport(std::move(aTransport)) {
    fTransport->SetCommandHandler(fHandler.get());
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetActive(true);
  }
  ~TEngineClient() {
    fTransport.reset();
    fHandler.reset();
  }
  TzbBasePooledTransport& Transport() { return *fTransport; }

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
  std::unique_ptr<TzbBasePooledTransport> fTransport;
  TzbSessionID fSession = 0;
};

// The real engine on the fixture's database with a command handler over
// it; a test's SetUp puts the listening transport in front of Handler().
class TCommandEngineTest : public zbCursorTest::TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    fHandler.reset(new TzbServerCommandHandler(nullptr));
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
  }
  // The test's server transport goes first (it still serves the handler).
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
  // requests of their own), sorted. aFirstBookmark and aFirstA, when given,
  // take the first record's bookmark and A value.
  static std::vector<int32_t> ReadAll(TEngineClient& aClient, uint32_t aCursorID, TzbServerBaseTable* aTable,
                                      uint16_t aRecordSize, uint16_t aBMSize, Bytes* aFirstBookmark = nullptr,
                                      int32_t* aFirstA = nullptr) {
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
        ADD_FAILURE() << "parts " << parts.size() << " error " << reply.ErrorCode;
        break;
      }
      EXPECT_EQ(parts[0].MsgID, 802u);
      EXPECT_EQ(parts[1].MsgID, 785u);
      EXPECT_EQ(parts[1].ErrorCode, 0u);
      if (aFirstBookmark && values.empty()) *aFirstBookmark = parts[1].Data;
      const zbCursorTest::TRow row = RowOf(aTable, parts[0].Data.data());
      values.push_back(row.A.value_or(-1));
      if (aFirstA && values.size() == 1) *aFirstA = values[0];
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  TzbServerCommandHandler* Handler() { return fHandler.get(); }

  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<TzbBasePooledTransport> fServer;
  std::vector<TzbServerTableCursor*> fKeep;
};

}  // namespace zbCommandEngine

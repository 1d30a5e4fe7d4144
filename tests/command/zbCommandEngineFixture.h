#pragma once
// The command handler over the real engine, reached by remote clients: a
// logged-on client on any sending pooled transport with the requests a
// remote client sends (open a database by path and a cursor, start and
// commit a transaction, insert, read next), and a fixture over a real
// database that builds tables of fields S, A and B and reads a whole table
// back through a client. The server's transport is the test's own choice.
//
//   TEngineClient client(std::make_unique<TSomeTransport>(...));
//   ASSERT_EQ(client.LogOn("alice"), 0u);
//   const uint32_t cursor = client.OpenCursor(client.OpenDatabase(path), "T");

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/command/zbSecuredTunnelTestSupport.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace zbCommandEngine {

using Bytes = std::vector<uint8_t>;
using zbCommandFake::SplitCombined;
using zbCommandFake::TFixed;
using zbCommandFake::TReplyReader;
using zbCommandFake::TValues;

// A TCP port free on 127.0.0.1 (the server answers no discovery, so only
// the TCP port matters).
inline uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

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
  // A client whose requests go through aTransport, which runs over aInner
  // (a tunnel through its carrier); both get handlers of their own.
  TEngineClient(std::unique_ptr<TzbBaseTransport> aTransport, std::unique_ptr<TzbBasePooledTransport> aInner,
                const std::string& aName)
      : TEngineClient(std::move(aInner), aName) {
    fOuterHandler.reset(new zbTestMedium::TTestHandler(aName + "OuterHandler"));
    fOuter = std::move(aTransport);
    fOuter->SetCommandHandler(fOuterHandler.get());
    fOuter->SetActive(true);
  }
  ~TEngineClient() {
    fOuter.reset();
    fOuterHandler.reset();
    fTransport.reset();
    fHandler.reset();
  }
  TzbBasePooledTransport& Transport() { return *fTransport; }
  // The transport requests go through.
  TzbBaseTransport& Outer() { return fOuter ? *fOuter : static_cast<TzbBaseTransport&>(*fTransport); }

  uint32_t LogOn(const std::string& aUser) {
    int32_t serverVersion = 0;
    return Outer().EstablishConnection(0, aUser, "secret", 10000, zbVersionNumber, serverVersion, fSession);
  }
  zbTestMedium::TTestReply Request(TzbMsgID aMsgID, const Bytes& aBody) {
    zbTestMedium::TTestReply reply;
    Outer().Request(0, fSession, 0, aMsgID, 0, aBody.empty() ? nullptr : aBody.data(),
                    static_cast<int32_t>(aBody.size()), zbTestMedium::zbTestReplyInto, &reply);
    return reply;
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
  // 513 (asking for neither fail-safe nor a snapshot) and 515 on the
  // database's context; the codes.
  uint32_t TransactionStart(uint32_t aDatabaseID) {
    return Request(513, TFixed().U32(aDatabaseID).Bool(false).Bool(false)).ErrorCode;
  }
  uint32_t TransactionCommit(uint32_t aDatabaseID) { return Request(515, TFixed().U32(aDatabaseID)).ErrorCode; }

  // Statements. 577: the statement id, 0 on failure.
  uint32_t StatementAlloc(uint32_t aDatabaseID) {
    const auto reply = Request(577, TFixed().U32(aDatabaseID).U32(10000));
    uint32_t id = 0;
    if (reply.ErrorCode == 0 && reply.Data.size() == sizeof id) std::memcpy(&id, reply.Data.data(), sizeof id);
    return id;
  }
  // 1025 of a query text; the reply holds the error reply on failure.
  zbTestMedium::TTestReply Prepare(uint32_t aStatementID, const std::u16string& aText) {
    return Request(1025, TValues().Integer(static_cast<int32_t>(aStatementID)).Integer(0).WideString(aText));
  }
  // 1026: the exec reply, or the error reply.
  zbTestMedium::TTestReply Exec(uint32_t aStatementID, TzbOpenMode aOpenMode) {
    return Request(1026, TFixed().U32(aStatementID).U8(static_cast<uint8_t>(aOpenMode)));
  }
  // A parameter list of one entry (parameter list version 2 or more).
  static void AddParam(TValues& aValues, int32_t aVersion, TzbParamType aType, TzbFieldType aDataType,
                       const Bytes& aValue) {
    aValues.Integer(1).Integer(aVersion).String("").Integer(aType).Integer(aDataType)
        .Integer(static_cast<int32_t>(aValue.size()));
    if (!aValue.empty()) aValues.Block(aValue);
  }
  // 1027 with one entry.
  zbTestMedium::TTestReply SetParam(uint32_t aStatementID, TzbParamType aType, TzbFieldType aDataType,
                                    const Bytes& aValue) {
    TValues values;
    values.Integer(static_cast<int32_t>(aStatementID));
    AddParam(values, 2, aType, aDataType, aValue);
    return Request(1027, values);
  }
  // 1028 for one entry.
  zbTestMedium::TTestReply GetParam(uint32_t aStatementID, TzbParamType aType, TzbFieldType aDataType) {
    return Request(1028, TValues().Integer(static_cast<int32_t>(aStatementID)).Integer(1).String("").Integer(aType)
                             .Integer(aDataType));
  }

 private:
  std::unique_ptr<zbTestMedium::TTestHandler> fHandler;
  std::unique_ptr<TzbBasePooledTransport> fTransport;
  std::unique_ptr<zbTestMedium::TTestHandler> fOuterHandler;
  std::unique_ptr<TzbBaseTransport> fOuter;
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

  // How a client's inserts are committed: each by itself (the implicit
  // commit of a request outside a transaction), or all at once in one
  // transaction it starts and commits, as a client loading many records
  // does (a fail-safe commit writes and removes a journal each time).
  enum class TCommits { EachInsert, OneTransaction };

  // aClient inserts aCount records into its table with 817 (A counting
  // down, B up), then reads the table back with 802 (after the commit, for
  // one transaction); true when every value came back once. Failures are
  // reported with aWho.
  bool InsertAndReadBack(TEngineClient& aClient, const std::string& aTable, TzbServerBaseTable* aLayout,
                         uint16_t aRecordSize, uint16_t aBMSize, int32_t aCount, const std::string& aWho,
                         TCommits aCommits = TCommits::EachInsert) {
    const uint32_t database = aClient.OpenDatabase(fTemp.Path());
    const uint32_t cursor = database ? aClient.OpenCursor(database, aTable) : 0;
    if (cursor == 0) {
      ADD_FAILURE() << aWho << ": no cursor";
      return false;
    }
    const bool oneTransaction = aCommits == TCommits::OneTransaction;
    if (oneTransaction && aClient.TransactionStart(database) != 0) {
      ADD_FAILURE() << aWho << ": transaction start";
      return false;
    }
    for (int32_t i = 0; i < aCount; ++i) {
      uint32_t code = 0;
      const auto parts = aClient.Insert(cursor, Record(aLayout, {"r" + std::to_string(i), aCount - 1 - i, i}),
                                        aBMSize, code);
      if (code != 0 || parts.size() != 3 || parts[1].MsgID != 801u ||
          RowOf(aLayout, parts[1].Data.data()).A != aCount - 1 - i) {
        ADD_FAILURE() << aWho << ": insert " << i << " code " << code << " parts " << parts.size();
        return false;
      }
    }
    if (oneTransaction && aClient.TransactionCommit(database) != 0) {
      ADD_FAILURE() << aWho << ": commit";
      return false;
    }
    if (aClient.Request(769, TFixed().U32(cursor)).ErrorCode != 0) {  // back to the start
      ADD_FAILURE() << aWho << ": first";
      return false;
    }
    const std::vector<int32_t> values = ReadAll(aClient, cursor, aLayout, aRecordSize, aBMSize);
    if (values.size() != static_cast<size_t>(aCount)) {
      ADD_FAILURE() << aWho << ": read " << values.size() << " of " << aCount;
      return false;
    }
    for (int32_t i = 0; i < aCount; ++i)
      if (values[static_cast<size_t>(i)] != i) {
        ADD_FAILURE() << aWho << ": value " << i << " is " << values[static_cast<size_t>(i)];
        return false;
      }
    return true;
  }

  // fServer: a TCP transport in front of Handler() listening on 127.0.0.1
  // at aPort as aServerName (answering no discovery, without a watchdog),
  // started.
  void ListenOnTcp(const std::string& aServerName, uint16_t aPort) {
    fServer = zbTunnelTest::NewTcp(zbtmListen, aPort, "TCPIPv4Transport", aServerName);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
  }

  TzbServerCommandHandler* Handler() { return fHandler.get(); }

  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<TzbBasePooledTransport> fServer;
  std::vector<TzbServerTableCursor*> fKeep;
};

}  // namespace zbCommandEngine

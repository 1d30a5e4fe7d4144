// SQL statements from a client over TCP on 127.0.0.1 through the command
// handler to the real SQL engine: allocate, prepare, set parameters,
// execute and read the exec reply from its start, read the result's rows
// by ordinary cursor requests on the id it names, read the output
// parameters; and the same in one direct execution.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSqlFilter.h"
#include "engine/zbsdCursorWrapper.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::TEngineClient;
using zbCommandEngine::TFixed;

int32_t I32At(const Bytes& aData, size_t aAt) {
  int32_t value = 0;
  if (aAt + sizeof value <= aData.size()) std::memcpy(&value, aData.data() + aAt, sizeof value);
  return value;
}

Bytes Int32Bytes(int32_t aValue) {
  Bytes bytes(sizeof aValue);
  std::memcpy(bytes.data(), &aValue, sizeof aValue);
  return bytes;
}

// The error reply's text.
std::string ErrorText(const Bytes& aData) {
  const int32_t length = I32At(aData, 0);
  if (length <= 0 || static_cast<size_t>(length) + 4 > aData.size()) return {};
  return std::string(aData.begin() + 4, aData.begin() + 4 + length);
}

class SqlEndToEnd : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    MakeTable("T", fLayout, fRecordSize, fBMSize);
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(&fSql);
    const uint16_t port = zbCommandEngine::FreePort();
    ASSERT_NO_FATAL_FAILURE(ListenOnTcp("Sql", port));
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName("SqlClient");
    transport->SetMode(zbtmSend);
    transport->SetServerName("Sql@127.0.0.1");
    transport->SetPort(port);
    fClient = std::make_unique<TEngineClient>(std::move(transport), "SqlClient");
    ASSERT_EQ(fClient->LogOn("alice"), 0u);
    fDatabase = fClient->OpenDatabase(fTemp.Path());
    ASSERT_NE(fDatabase, 0u);
  }
  void TearDown() override {
    fClient.reset();
    fServer.reset();
    fEngine->SetSqlEngine(nullptr);
    TCommandEngineTest::TearDown();
  }

  // aText prepared on aStatement and, when that succeeds, run read-only:
  // the last reply.
  zbTestMedium::TTestReply PrepareAndExec(uint32_t aStatement, const char16_t* aText) {
    auto reply = fClient->Prepare(aStatement, aText);
    if (reply.ErrorCode == 0) reply = fClient->Exec(aStatement, omReadOnly);
    return reply;
  }

  // The rows of the result cursor aCursor read with 802, as "S|A|B".
  std::vector<std::string> Rows(uint32_t aCursor, TzbDataDictionary& aDictionary) {
    TzbFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
    const auto recordSize = static_cast<uint16_t>(fields->RecordLength());
    std::vector<std::string> rows;
    for (int guard = 0; guard < 100; ++guard) {
      const auto reply = fClient->Next(aCursor, recordSize, 256);
      if (reply.MsgID == 802) {
        EXPECT_EQ(reply.ErrorCode, 8706u);
        break;
      }
      const auto parts = zbCommandEngine::SplitCombined(reply.Data);
      if (parts.size() != 2 || parts[0].Data.size() < recordSize) {
        ADD_FAILURE() << "parts " << parts.size() << " error " << reply.ErrorCode;
        break;
      }
      const uint8_t* record = parts[0].Data.data();
      rows.push_back(VarToStr(fields->fsdGetFieldByNameAsVariant(record, "S")) + "|" +
                     VarToStr(fields->fsdGetFieldByNameAsVariant(record, "A")) + "|" +
                     VarToStr(fields->fsdGetFieldByNameAsVariant(record, "B")));
    }
    return rows;
  }

  // Checks an exec reply with a cursor from its start: the id, the result's
  // dictionary for the client's version, the live flag, the index
  // identifier, the records read and no log lines; the id and dictionary.
  uint32_t ReadCursorReply(const Bytes& aData, TzbDataDictionary& aDictionary) {
    constexpr size_t kTail = 1 + 4 + 4 + 4;
    if (aData.size() < 4 + kTail) {
      ADD_FAILURE() << "reply of " << aData.size() << " bytes";
      return 0;
    }
    const auto cursor = static_cast<uint32_t>(I32At(aData, 0));
    const size_t tail = aData.size() - kTail;
    TzbMemoryStream dictionary;
    dictionary.WriteBuffer(aData.data() + 4, static_cast<int32_t>(tail - 4));
    dictionary.SetPosition(0);
    aDictionary.ReadFromStream(dictionary, "result");
    EXPECT_EQ(aData[tail], 0);                // not live
    EXPECT_EQ(I32At(aData, tail + 9), 0);     // no log lines
    // The dictionary bytes are what the engine writes for this client.
    TzbMemoryStream again;
    aDictionary.WriteToStream(again, zbVersionNumber, true);
    EXPECT_EQ(again.Size(), static_cast<int64_t>(tail - 4));
    return cursor;
  }

  TzbSqlEngine fSql;
  std::unique_ptr<TEngineClient> fClient;
  uint32_t fDatabase = 0;
  TzbServerBaseTable* fLayout = nullptr;
  uint16_t fRecordSize = 0, fBMSize = 0;
};

}  // namespace

TEST_F(SqlEndToEnd, AClientPreparesRunsAndReadsStatementsOverTcp) {
  const uint32_t insert = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(insert, 0u);
  auto reply = fClient->Prepare(insert, u"INSERT INTO T (S, A, B) VALUES ('x', 1, 10), ('y', 2, 20), ('z', 3, 30)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(insert, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  ASSERT_EQ(reply.Data.size(), 16u);
  EXPECT_EQ(I32At(reply.Data, 0), 0);  // no cursor
  EXPECT_EQ(I32At(reply.Data, 4), 3);  // rows affected
  EXPECT_EQ(I32At(reply.Data, 12), 0);  // no log lines

  const uint32_t select = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(select, 0u);
  reply = fClient->Prepare(select, u"SELECT S, A, B FROM T WHERE A >= ? ORDER BY A");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->SetParam(select, zbptInputOutput, zbtInt32, Int32Bytes(2));
  ASSERT_EQ(reply.ErrorCode, 0u);
  reply = fClient->Exec(select, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  TzbDataDictionary dictionary;
  const uint32_t cursor = ReadCursorReply(reply.Data, dictionary);
  ASSERT_NE(cursor, 0u);
  EXPECT_EQ(Rows(cursor, dictionary), (std::vector<std::string>{"y|2|20", "z|3|30"}));
  // The output list: the entry's type, its length and its value.
  const auto params = fClient->GetParam(select, zbptInputOutput, zbtInt32);
  ASSERT_EQ(params.ErrorCode, 0u);
  {
    zbCommandEngine::TReplyReader reader(params.Data);
    EXPECT_EQ((*reader).ReadInteger(), 1);
    EXPECT_EQ((*reader).ReadInteger(), zbtInt32);
    ASSERT_EQ((*reader).ReadInteger(), 4);
    (*reader).ReadListBegin();
    int32_t value = 0;
    (*reader).Read(&value, 4);
    EXPECT_EQ(value, 2);
  }

  // Direct execution with parameter list version 3: the four sections, the
  // last of them the very list 1028 answered.
  zbCommandEngine::TValues direct;
  direct.Integer(static_cast<int32_t>(fDatabase)).Integer(10000).Integer(0)
      .WideString(u"SELECT S, A, B FROM T WHERE A >= ? ORDER BY A");
  TEngineClient::AddParam(direct, 3, zbptInputOutput, zbtInt32, Int32Bytes(2));
  direct.Integer(omReadOnly);
  const auto execDirect = fClient->Request(578, direct);
  ASSERT_EQ(execDirect.ErrorCode, 0u);
  const Bytes& data = execDirect.Data;
  ASSERT_FALSE(data.empty());
  std::vector<Bytes> sections;
  for (size_t at = 1; at + 4 <= data.size();) {
    const auto length = static_cast<size_t>(I32At(data, at));
    ASSERT_LE(at + 4 + length, data.size());
    sections.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_TRUE(sections[0].empty());
  TzbDataDictionary directDictionary;
  const uint32_t directCursor = ReadCursorReply(sections[2], directDictionary);
  ASSERT_NE(directCursor, 0u);
  EXPECT_EQ(Rows(directCursor, directDictionary), (std::vector<std::string>{"y|2|20", "z|3|30"}));
  EXPECT_EQ(sections[3], params.Data);
}

// A client sets an SQL filter on a cursor through the command handler and
// reads only the records for which its condition is true; a filter text
// that carries a second statement is refused and changes nothing.
TEST_F(SqlEndToEnd, AClientReadsOnlyTheRecordsItsSqlFilterPasses) {
  const uint32_t insert = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(insert, 0u);
  auto reply = fClient->Prepare(insert, u"INSERT INTO T (S, A, B) VALUES ('x', 5, 1), ('y', 11, 2), ('z', 20, 3), ('w', NULL, 4)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(insert, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);

  const uint32_t cursor = fClient->OpenCursor(fDatabase, "T");
  ASSERT_NE(cursor, 0u);
  auto filterBytes = [](const std::u16string& aText) {
    TzbSqlFilterDescriptor filter(aText);
    TzbMemoryStream stream;
    EXPECT_EQ(filter.WriteToStream(stream, zbVersionNumber), 0u);
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(bytes, bytes + stream.Size());
  };
  const auto refused = fClient->Request(865, TFixed().U32(cursor).Bytes(filterBytes(u"A > 10; DELETE FROM T")));
  EXPECT_NE(refused.ErrorCode, 0u);
  const auto added = fClient->Request(865, TFixed().U32(cursor).Bytes(filterBytes(u"A > 10")));
  ASSERT_EQ(added.ErrorCode, 0u);
  ASSERT_EQ(added.Data.size(), 4u);
  const auto filter = static_cast<uint32_t>(I32At(added.Data, 0));
  ASSERT_EQ(fClient->Request(867, TFixed().U32(cursor).U32(filter)).ErrorCode, 0u);
  EXPECT_EQ(ReadAll(*fClient, cursor, fLayout, fRecordSize, fBMSize), (std::vector<int32_t>{11, 20}));
}

// Bad input gets its code and the error reply; nothing is changed.
TEST_F(SqlEndToEnd, BadStatementsGetACodeAndTheErrorReply) {
  const uint32_t statement = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(statement, 0u);
  auto reply = fClient->Prepare(statement, u"INSERT INTO T VALUES (");
  EXPECT_NE(reply.ErrorCode, 0u);
  EXPECT_NE(ErrorText(reply.Data).find("Syntax error at line 1 pos 23: "), std::string::npos) << ErrorText(reply.Data);
  // Never prepared: 10756 and nothing written.
  reply = fClient->Exec(statement, omReadOnly);
  EXPECT_EQ(reply.ErrorCode, 10756u);
  EXPECT_TRUE(reply.Data.empty());
  // An open mode out of range is refused before anything runs.
  reply = fClient->Prepare(statement, u"INSERT INTO T (S, A, B) VALUES ('x', 1, 10)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(statement, static_cast<TzbOpenMode>(9));
  EXPECT_NE(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data.empty());
  // A statement that fails midway leaves none of its rows.
  reply = fClient->Prepare(statement, u"INSERT INTO T (S, A, B) VALUES ('x', 1, 10), ('y', 1 / 0, 20)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(statement, omReadOnly);
  EXPECT_EQ(reply.ErrorCode, 15520u);
  EXPECT_NE(ErrorText(reply.Data).find("Division by 0"), std::string::npos) << ErrorText(reply.Data);
  reply = fClient->Prepare(statement, u"SELECT COUNT(*) AS N FROM T");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(statement, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  TzbDataDictionary dictionary;
  const uint32_t cursor = ReadCursorReply(reply.Data, dictionary);
  ASSERT_NE(cursor, 0u);
  const auto row = fClient->Next(cursor, static_cast<uint16_t>(dictionary.FieldsDescriptor()->RecordLength()), 256);
  const auto parts = zbCommandEngine::SplitCombined(row.Data);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(VarToStr(dictionary.FieldsDescriptor()->fsdGetFieldByNameAsVariant(parts[0].Data.data(), "N")), "0");
}

namespace {

// Keeps every line the engine writes to its event log.
class TEveryLine : public TzbBaseLog {
  ZB_CLASS(TEveryLine, TzbBaseLog)

 public:
  TEveryLine() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string& aMsg, const void* aData, int32_t aSize, uint32_t, TzbLogPriority,
                  const std::string&, TDateTime, int32_t) override {
    Lines.push_back(aMsg);
    if (aData && aSize > 0) Lines.emplace_back(static_cast<const char*>(aData), static_cast<size_t>(aSize));
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                   int32_t) override {
    Lines.push_back(aMsg);
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>& aLines, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {
    Lines.insert(Lines.end(), aLines.begin(), aLines.end());
  }
  std::vector<std::string> Lines;
};

}  // namespace

// A client creates a table with keys and defaults, fills and reads it; a
// key violation and a second CREATE of the same name answer their errors
// and change nothing.
TEST_F(SqlEndToEnd, AClientCreatesFillsAndReadsATableOverTcp) {
  const uint32_t statement = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(statement, 0u);
  auto run = [&](const char16_t* aText) { return PrepareAndExec(statement, aText); };
  auto reply = run(u"CREATE TABLE P (S VARCHAR(8) DEFAULT 'd' NOT NULL, A INT PRIMARY KEY, B INT, UNIQUE (B))");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = run(u"INSERT INTO P (A, B) VALUES (2, 20), (1, 10)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  EXPECT_EQ(I32At(reply.Data, 4), 2);  // rows affected
  reply = run(u"INSERT INTO P (S, A, B) VALUES ('x', 3, 30)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  const struct {
    const char16_t* Text;
    const char* Error;
  } refusals[] = {
      {u"INSERT INTO P (A, B) VALUES (4, 40), (1, 11)", ""},
      {u"INSERT INTO P (A, B) VALUES (5, 10)", ""},
      {u"CREATE TABLE P (A INT)", "Table already exists. (Tablename: P)"},
  };
  for (const auto& r : refusals) {
    reply = run(r.Text);
    EXPECT_NE(reply.ErrorCode, 0u) << ErrorText(reply.Data);
    EXPECT_NE(ErrorText(reply.Data).find(r.Error), std::string::npos) << ErrorText(reply.Data);
  }
  reply = run(u"SELECT S, A, B FROM P ORDER BY A");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  TzbDataDictionary dictionary;
  const uint32_t cursor = ReadCursorReply(reply.Data, dictionary);
  ASSERT_NE(cursor, 0u);
  EXPECT_EQ(Rows(cursor, dictionary), (std::vector<std::string>{"d|1|10", "d|2|20", "x|3|30"}));
  // The table is on disk with its primary key as the default index.
  TzbDataDictionary stored;
  ASSERT_EQ(fDb->TableGetDictionary("P", "", &stored), 0u);
  TzbMainIndicesDescriptor* indices = stored.IndicesDescriptor();
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->IndexDescriptor(indices->DefaultIndex())->Name(), "$SQL$PRIMARYKEY$INDEX#0");
}

// The key of ENCRYPT WITH shows nowhere a client or operator reads: not in
// the statement log's rows, an error reply or the event log; a routine body
// that would keep a key in its stored text is refused. The same holds for
// a key that reaches the engine through EXECUTE IMMEDIATE, as a literal
// statement text or one built at run time, and stored code cannot run one.
TEST_F(SqlEndToEnd, ATableKeyShowsInNoLogAndNoErrorText) {
  TEveryLine events;
  fEngine->SetEventLog(&events);
  fEngine->SetEventLogEnabled(true);
  fSql.SetStmtLogging(true);
  fSql.SetStmtLogPathName(fTemp.Path());
  const uint32_t statement = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(statement, 0u);
  const struct {
    const char16_t* Text;
    bool Succeeds;
  } cases[] = {
      {u"CREATE TABLE E1 ENCRYPTION 'zb1xDefault' ENCRYPT WITH 'key-kept-1' (A INT PRIMARY KEY)", true},
      {u"CREATE TABLE E2 ENCRYPTION 'NoSuchEngine' ENCRYPT WITH 'key-kept-2' (A INT)", false},
      {u"CREATE TABLE E1 ENCRYPTION 'zb1xDefault' ENCRYPT WITH 'key-kept-3' (A INT)", false},
      {u"CREATE TABLE E3 ENCRYPTION 'zb1xDefault' ENCRYPT WITH 'key-kept-4' (A INT, A INT)", false},
      {u"CREATE PROCEDURE p () BEGIN CREATE TABLE E4 ENCRYPTION 'zb1xDefault' ENCRYPT WITH 'key-kept-5' (A INT); END",
       false},
      {u"EXECUTE IMMEDIATE 'CREATE TABLE E5 ENCRYPTION ''zb1xDefault'' ENCRYPT WITH ''key-kept-6'' (A INT)'", true},
      {u"EXECUTE IMMEDIATE 'SET PASSWORDS ''key-kept-7'''", true},
      {u"CREATE PROCEDURE p2 () BEGIN EXECUTE IMMEDIATE 'CREATE TABLE E6 ENCRYPTION ''zb1xDefault'' ENCRYPT WITH "
       u"''key-kept-8'' (A INT)'; END",
       false},
      {u"CREATE PROCEDURE p3 (k VARCHAR(20)) BEGIN EXECUTE IMMEDIATE 'CREATE TABLE E7 ENCRYPTION ''zb1xDefault'' "
       u"ENCRYPT WITH ''' || k || ''' (A INT)'; END",
       true},
      {u"CALL p3('key-kept-9')", false},
      {u"EXECUTE IMMEDIATE 'CREATE TABLE E8 ENCRYPTION ''zb1xDefault'' ENCRYPT WITH ''' || 'key-kept-10' || ''' (A INT)'",
       true},
  };
  std::vector<std::string> shown;
  for (const auto& c : cases) {
    auto reply = fClient->Prepare(statement, c.Text);
    if (reply.ErrorCode == 0) reply = fClient->Exec(statement, omReadOnly);
    EXPECT_EQ(reply.ErrorCode == 0, c.Succeeds) << zbUtf16ToUtf8(c.Text) << ": " << ErrorText(reply.Data);
    shown.push_back(ErrorText(reply.Data));
  }
  for (const char* table : {"E1", "E5", "E8"}) {
    bool exists = false;
    ASSERT_EQ(fDb->TableExists(table, "", exists, true), 0u);
    EXPECT_TRUE(exists) << table;
  }
  bool exists = true;
  ASSERT_EQ(fDb->TableExists("E7", "", exists, true), 0u);
  EXPECT_FALSE(exists);
  // Any reader of the catalogue sees the stored procedures' texts.
  {
    TzbAbstractStatement* local = nullptr;
    ASSERT_EQ(fDb->StatementAlloc(local, 10000), 0u);
    TzbMemoryStream localReply;
    ASSERT_EQ(local->Prepare(stQuery, u"SELECT PROCEDURE_SOURCE FROM \"#PROCEDURES\"", &localReply), 0u);
    TzbAbstractCursor* rows = nullptr;
    ASSERT_EQ(local->Exec(rows, omReadOnly, &localReply), 0u);
    ASSERT_NE(rows, nullptr);
    {
      TzbIntf<TzbsdCursorWrapper> sources(zbNew<TzbsdCursorWrapper>(rows, std::string(), true));
      int32_t stored = 0;
      for (; !sources->_Eof(); sources->_Next(), ++stored) shown.push_back(VarToStr(sources->_GetFieldByIndex(0)));
      EXPECT_EQ(stored, 1);  // p3 alone
    }
    TzbAbstractServerObject::FreeObject(local);
  }
  fSql.PrepareShutdown();  // the statement log's rows are written
  fEngine->SetEventLog(nullptr);

  TzbAbstractDatabase* logDb = nullptr;
  ASSERT_EQ(0u, fSession->DatabaseOpen(logDb, "Path", fTemp.Path(), nullptr, omReadOnly, smShared, 10000));
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, logDb->CursorOpen(cursor, "QueryLog", "", omReadOnly, smShared, 10000, true));
  int32_t logged = 0;
  {
    TzbIntf<TzbsdCursorWrapper> log(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    for (; !log->_Eof(); log->_Next(), ++logged) {
      shown.push_back(log->GetBlob("Query"));
      shown.push_back(log->GetBlob("ErrorString"));
    }
  }
  TzbAbstractServerObject::FreeObject(logDb);
  EXPECT_GE(logged, 4);
  shown.insert(shown.end(), events.Lines.begin(), events.Lines.end());
  int32_t masked = 0;
  for (const std::string& text : shown) {
    EXPECT_EQ(text.find("key-kept"), std::string::npos) << text;
    masked += text.find("ENCRYPT WITH '***'") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(masked, 4);  // the log rows hold the statements, masked
}

namespace {

// The two entries of p's parameter list: a = 3 as input, b an INT output.
void AddAAndB(zbCommandEngine::TValues& aValues, int32_t aVersion) {
  aValues.Integer(2).Integer(aVersion);
  const Bytes three = Int32Bytes(3);
  aValues.String("").Integer(zbptInput).Integer(zbtInt32).Integer(4).Block(three);
  aValues.String("").Integer(zbptOutput).Integer(zbtInt32).Integer(0);
}

}  // namespace

// A procedure created over TCP, prepared by name as a stored-procedure
// statement and run with a = 3, gives b = 6 through the get-parameters
// request; the direct execution of it answers the same list.
TEST_F(SqlEndToEnd, AClientRunsAStoredProcedureAndReadsItsOutParameter) {
  const uint32_t create = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(create, 0u);
  auto reply = fClient->Prepare(create, u"CREATE PROCEDURE p (a INT, OUT b INT) BEGIN SET b = a * 2; END");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(create, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);

  const uint32_t statement = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(statement, 0u);
  reply = fClient->Request(
      1025, zbCommandEngine::TValues().Integer(static_cast<int32_t>(statement)).Integer(stStoredProcedure).WideString(u"p"));
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  zbCommandEngine::TValues set;
  set.Integer(static_cast<int32_t>(statement));
  AddAAndB(set, 2);
  reply = fClient->Request(1027, set);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  reply = fClient->Exec(statement, omReadOnly);
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  EXPECT_EQ(I32At(reply.Data, 0), 0);  // no cursor
  const auto params = fClient->Request(1028, zbCommandEngine::TValues()
                                                 .Integer(static_cast<int32_t>(statement))
                                                 .Integer(2)
                                                 .String("").Integer(zbptInput).Integer(zbtInt32)
                                                 .String("").Integer(zbptOutput).Integer(zbtInt32));
  ASSERT_EQ(params.ErrorCode, 0u) << ErrorText(params.Data);
  {
    zbCommandEngine::TReplyReader reader(params.Data);
    ASSERT_EQ((*reader).ReadInteger(), 2);
    // An input entry carries no value back.
    EXPECT_EQ((*reader).ReadInteger(), zbtInt32);
    EXPECT_EQ((*reader).ReadInteger(), 0);
    EXPECT_EQ((*reader).ReadInteger(), zbtInt32);
    ASSERT_EQ((*reader).ReadInteger(), 4);
    (*reader).ReadListBegin();
    int32_t b = 0;
    (*reader).Read(&b, 4);
    EXPECT_EQ(b, 6);
  }

  zbCommandEngine::TValues direct;
  direct.Integer(static_cast<int32_t>(fDatabase)).Integer(10000).Integer(stStoredProcedure).WideString(u"p");
  AddAAndB(direct, 3);
  direct.Integer(omReadOnly);
  const auto execDirect = fClient->Request(578, direct);
  ASSERT_EQ(execDirect.ErrorCode, 0u);
  const Bytes& data = execDirect.Data;
  ASSERT_FALSE(data.empty());
  std::vector<Bytes> sections;
  for (size_t at = 1; at + 4 <= data.size();) {
    const auto length = static_cast<size_t>(I32At(data, at));
    ASSERT_LE(at + 4 + length, data.size());
    sections.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(I32At(sections[2], 0), 0);  // no cursor
  EXPECT_EQ(sections[3], params.Data);
}

// The system catalogue over TCP: the client sees the tables it built, and
// a TABLE_NAME filter gives that table's row alone.
TEST_F(SqlEndToEnd, AClientReadsTheCatalogueOfTheTablesItBuiltOverTcp) {
  const uint32_t statement = fClient->StatementAlloc(fDatabase);
  ASSERT_NE(statement, 0u);
  auto run = [&](const char16_t* aText) { return PrepareAndExec(statement, aText); };
  auto reply = run(u"CREATE TABLE P (S VARCHAR(8), A INT PRIMARY KEY, B INT)");
  ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
  const struct {
    const char16_t* Text;
    std::vector<std::string> Rows;
  } cases[] = {
      {u"SELECT TABLE_NAME AS S, COLUMNS AS A, INDICES AS B FROM #TABLES WHERE TABLE_NAME = 'P'", {"P|3|2"}},
      {u"SELECT TABLE_NAME AS S, 0 AS A, 0 AS B FROM #TABLES ORDER BY S", {"P|0|0", "T|0|0"}},
      {u"SELECT FIELD_NAME AS S, FIELD_INDEX AS A, TABLE_INDEX AS B FROM #FIELDS WHERE TABLE_NAME = 'P'",
       {"S|0|0", "A|1|0", "B|2|0"}},
  };
  for (const auto& c : cases) {
    reply = run(c.Text);
    ASSERT_EQ(reply.ErrorCode, 0u) << ErrorText(reply.Data);
    TzbDataDictionary dictionary;
    const uint32_t cursor = ReadCursorReply(reply.Data, dictionary);
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(Rows(cursor, dictionary), c.Rows);
  }
}

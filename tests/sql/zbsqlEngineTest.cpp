// The SQL engine over a real server engine: statements allocated by a
// database, prepared and run with their exec and error replies, parameters
// in and out, and the engine's settings and stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbDateTime.h"
#include "platform/zbFile.h"
#include "platform/zbUnicode.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerFolder.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/exec/zbsqlRowRange.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"
#include "tests/zbTestWaits.h"
#include "tests/zbTestSyncCounter.h"

namespace {

int32_t ReadInt32(TzbMemoryStream& aStream) {
  int32_t value = 0;
  aStream.ReadBuffer(&value, sizeof value);
  return value;
}

std::string FirstLine(const std::string& aText) { return aText.substr(0, aText.find("\r\n")); }

std::string ErrorReplyText(TzbMemoryStream& aStream) {
  aStream.SetPosition(0);
  const int32_t length = ReadInt32(aStream);
  std::string text(static_cast<size_t>(length), '\0');
  if (length) aStream.ReadBuffer(text.data(), length);
  return text;
}

class TSqlEngineTest : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(fSql.get());
    ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
  }
  void TearDown() override {
    fEngine->SetSqlEngine(nullptr);
    zbProxyTest::TProxyTest::TearDown();
  }
  TzbSqlStatement* Alloc() {
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(0u, fDb->StatementAlloc(statement, 10000));
    return dynamic_cast<TzbSqlStatement*>(statement);
  }
  uint32_t Prepare(TzbAbstractStatement& aStatement, const std::string& aText, TzbMemoryStream& aReply) {
    return aStatement.Prepare(stQuery, zbUtf8ToUtf16(aText), &aReply);
  }
  // Runs a statement without a cursor and answers its rows affected.
  int32_t Change(const std::string& aText) {
    TzbSqlStatement* statement = Alloc();
    TzbMemoryStream reply;
    EXPECT_EQ(0u, Prepare(*statement, aText, reply)) << ErrorReplyText(reply);
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
    EXPECT_EQ(cursor, nullptr);
    const int64_t resume = reply.Position();
    reply.SetPosition(0);
    EXPECT_EQ(ReadInt32(reply), 0);  // no cursor
    EXPECT_EQ(reply.Position(), resume);
    const int32_t affected = ReadInt32(reply);
    ReadInt32(reply);  // records read
    EXPECT_EQ(ReadInt32(reply), 0);  // no log lines
    EXPECT_EQ(reply.Position(), reply.Size());
    TzbAbstractServerObject::FreeObject(statement);
    return affected;
  }

  // r and q of the prepared join tests: keys with NULLs, duplicates and
  // values on one side only.
  void MakeJoinTables() {
  EXPECT_EQ(Change("CREATE TABLE r (id INTEGER, k INTEGER, g INTEGER)"), 0);
  EXPECT_EQ(Change("CREATE TABLE q (id INTEGER, k INTEGER, g INTEGER)"), 0);
  EXPECT_EQ(Change("INSERT INTO r VALUES (1, NULL, 0), (2, -3, 1), (3, 0, 2), (4, 1, 0), (5, 2, 1), (6, 2, 2), "
                   "(7, 5, 0), (8, 7, 1), (9, 10, 2), (10, 3, NULL)"),
            10);
  EXPECT_EQ(Change("INSERT INTO q VALUES (1, 2, 0), (2, 5, 1), (3, NULL, 1), (4, 7, 2), (5, 2, 1), (6, 0, 0)"), 6);
  }

  // A session of "bob" on the fixture's folder, beside the fixture's own.
  void OpenOtherSession(TzbServerSession*& aSession, TzbServerDatabase*& aDatabase) {
    ASSERT_EQ(OpenSession(aSession, "bob"), 0u);
    ASSERT_EQ(OpenPath(aDatabase, fTemp.Path(), omReadWrite, smShared, aSession), 0u);
  }

  // t holds the rows (1, 10), (2, 20), (3, 30) under the index ia on a, and
  // a session of "bob" is open beside the fixture's.
  void IndexedRowsAndOtherSession(TzbServerSession*& aSession, TzbServerDatabase*& aDatabase) {
    EXPECT_EQ(Change("CREATE INDEX ia ON t (a)"), 0);
    EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"), 3);
    ASSERT_NO_FATAL_FAILURE(OpenOtherSession(aSession, aDatabase));
  }

  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
};

TEST_F(TSqlEngineTest, DataChangeAndSelectAnswerTheExecReply) {
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"), 3);
  EXPECT_EQ(Change("UPDATE t SET b = b + 1 WHERE a >= 2"), 2);
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 1"), 1);

  TzbSqlStatement* statement = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, Prepare(*statement, "SELECT a, b FROM t ORDER BY a", reply)) << ErrorReplyText(reply);
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
  ASSERT_NE(cursor, nullptr);
  // The in-process caller goes on at the live flag.
  const int64_t resume = reply.Position();
  uint8_t live = 9;
  reply.ReadBuffer(&live, 1);
  EXPECT_EQ(live, 0);
  reply.SetPosition(0);
  EXPECT_EQ(static_cast<uint32_t>(ReadInt32(reply)), cursor->RemoteID());
  TzbMemoryStream dictionary;
  cursor->_Dictionary()->WriteToStream(dictionary, fSession->ClientVersion(), true);
  ASSERT_EQ(reply.Position() + dictionary.Size(), resume);
  EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(reply.Memory()) + 4, dictionary.Memory(),
                           static_cast<size_t>(dictionary.Size())));
  std::unique_ptr<TzbSqlTableProxy> rows(zbNew<TzbSqlTableProxy>(
      nullptr, fProxy, static_cast<TzbSqlAbstractCursor*>(cursor), "result", "", somReadOnly, false));
  std::vector<std::string> seen;
  for (bool more = rows->First(); more; more = rows->Next())
    seen.push_back(VarToStr(rows->FieldC(0)->GetValue(false)) + "|" + VarToStr(rows->FieldC(1)->GetValue(false)));
  EXPECT_EQ(seen, (std::vector<std::string>{"2|21", "3|31"}));
  rows.reset();
  TzbAbstractServerObject::FreeObject(statement);
}

TEST_F(TSqlEngineTest, BadInputGetsACodeAndTheErrorReply) {
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  const TCase cases[] = {
      {"", "Invalid token: error at line 1 pos 1"},
      {"SELECT FROM", "Syntax error at line 1 pos"},
      // At the end of the text the end itself is named as found.
      {"DELETE FROM", "Syntax error at line 1 pos 12: <identifier>, <quoted_name>, <quoted_temp_name> or TABLE expected: <eof> "},
      {"SELECT * FROM missing", "missing"},
  };
  for (const TCase& c : cases) {
    TzbSqlStatement* statement = Alloc();
    TzbMemoryStream reply;
    const uint32_t code = Prepare(*statement, c.Text, reply);
    std::string text;
    if (code == 0) {
      // Some refusals come only when the statement runs.
      TzbAbstractCursor* cursor = nullptr;
      EXPECT_NE(0u, statement->Exec(cursor, omReadOnly, &reply)) << c.Text;
      EXPECT_EQ(cursor, nullptr);
    } else {
      EXPECT_FALSE(statement->Prepared()) << c.Text;
      // Executing what never prepared answers 10756 and writes nothing.
      TzbMemoryStream execReply;
      TzbAbstractCursor* cursor = nullptr;
      EXPECT_EQ(zbErr::NotApplicable, statement->Exec(cursor, omReadOnly, &execReply));
      EXPECT_EQ(execReply.Size(), 0);
    }
    EXPECT_NE(ErrorReplyText(reply).find(c.Expected), std::string::npos) << c.Text << ": " << ErrorReplyText(reply);
    TzbAbstractServerObject::FreeObject(statement);
  }
}

TEST_F(TSqlEngineTest, ParametersGoInByPositionAndComeBackAsTheParameterReply) {
  Change("INSERT INTO t VALUES (1, 10), (2, 20)");
  TzbSqlStatement* statement = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, Prepare(*statement, "SELECT b FROM t WHERE a = ?", reply)) << ErrorReplyText(reply);
  TzbSqlParamList params(1);
  params[0].piParamType = zbptInput;
  params[0].piDataType = zbtInt32;
  const int32_t two = 2;
  params[0].piData.assign(reinterpret_cast<const uint8_t*>(&two), reinterpret_cast<const uint8_t*>(&two) + 4);
  ASSERT_EQ(0u, statement->SetParams(params, nullptr));
  EXPECT_EQ(params[0].piParamName, ":1");
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
  std::unique_ptr<TzbSqlTableProxy> rows(zbNew<TzbSqlTableProxy>(
      nullptr, fProxy, static_cast<TzbSqlAbstractCursor*>(cursor), "result", "", somReadOnly, false));
  ASSERT_TRUE(rows->First());
  EXPECT_EQ(rows->FieldC(0)->GetValue(false).AsInteger(), 20);
  EXPECT_FALSE(rows->Next());
  rows.reset();

  // An input entry answers its type and 0.
  TzbMemoryStream paramReply;
  ASSERT_EQ(0u, statement->GetParams(params, &paramReply));
  TzbMemoryStream expected;
  {
    TzbWriter writer(expected);
    writer.WriteInteger(int64_t{1});
    writer.WriteInteger(static_cast<int32_t>(zbtInt32));
    writer.WriteInteger(0);
    writer.FlushBuffer();
  }
  ASSERT_EQ(paramReply.Size(), expected.Size());
  EXPECT_EQ(0, std::memcmp(paramReply.Memory(), expected.Memory(), static_cast<size_t>(expected.Size())));
  TzbAbstractServerObject::FreeObject(statement);
}

TEST_F(TSqlEngineTest, EngineSettingsAndStop) {
  EXPECT_EQ(fSql->LCID(), 2048);
  EXPECT_EQ(fSql->StmtLogTableName(), "QueryLog");
  EXPECT_FALSE(fSql->StmtLogging());
  fSql->SetUseFieldCache(true);
  EXPECT_FALSE(fSql->UseFieldCache());

  // Settings stream: version 1 and six values; another version is refused.
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    fSql->SaveSettingsToStream(writer);
    writer.FlushBuffer();
  }
  TzbSqlEngine copy;
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy.StmtLogTableName(), "QueryLog");
  EXPECT_EQ(copy.SQLScriptFolder(), fSql->SQLScriptFolder());

  // A configuration that names no script folder gives the default one,
  // whatever was set before; one that names it keeps it.
  {
    TzbINIServerConfiguration store(fTemp.Path() + "/server.ini");
    auto section = store.GetComponentConfiguration("SqlEngine");
    TzbSqlEngine configured;
    configured.SetSQLScriptFolder("/srv/before");
    configured.LoadConfig(*section);
    EXPECT_EQ(configured.SQLScriptFolder(), "SQLScripts");
    section->SetValue("SQLScriptFolder", Variant("/srv/scripts"));
    configured.LoadConfig(*section);
    EXPECT_EQ(configured.SQLScriptFolder(), "/srv/scripts");
  }

  // An engine of its own: stopping the linked one would stop the server.
  TzbSqlEngine own;
  own.SetActive(true);
  ASSERT_TRUE(own.Active());
  EXPECT_THROW(own.SetDictionaryMode(dmDisabled), EzbBaseException);
  EXPECT_EQ(own.DictionaryMode(), dmPersistant);

  // Stopping frees every statement still alive.
  for (int i = 0; i < 2; ++i) {
    TzbAbstractStatement* statement = nullptr;
    ASSERT_EQ(0u, own.StatementAlloc(fDb, statement, 10000));
  }
  EXPECT_EQ(own.StatementCount(), 2);
  own.SetActive(false);
  EXPECT_EQ(own.StatementCount(), 0);
}

TEST_F(TSqlEngineTest, AnAutoCommitInsertSyncsAsOftenAsAnInsertAndCommitThroughTheUserApi) {
  // Durable commits (the engine's default) of one row into a table that is
  // open already: a statement of its own, as a client sends it, and a
  // fail-safe transaction around one insert of a cursor.
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(fDb->CursorOpen(cursor, "t", "", omReadWrite, smShared, 10000, false), 0u);
  TzbFieldsDescriptor* fields = static_cast<TzbServerTableCursor*>(cursor)->Table()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  auto engineInsert = [&](int32_t aValue) {
    fields->InitRecord(record.data());
    fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(aValue));
    ASSERT_EQ(fDb->TransactionStart(true, false), 0u);
    ASSERT_EQ(cursor->RecordInsert(zbltNoLock, record.data()), 0u);
    ASSERT_EQ(fDb->TransactionCommit(), 0u);
  };
  auto sqlInsert = [&](int32_t aValue) {
    EXPECT_EQ(Change("INSERT INTO t VALUES (" + std::to_string(aValue) + ", 0)"), 1);
  };
  // Each way once before counting: the first statement sets up what every
  // later one finds (the routines' tables among them).
  engineInsert(1);
  sqlInsert(2);
  std::string byEngine, bySql;
  {
    TzbTestSyncCounter counter;
    engineInsert(3);
    byEngine = counter.Counts();
  }
  {
    TzbTestSyncCounter counter;
    sqlInsert(4);
    bySql = counter.Counts();
  }
  uint32_t count = 0;
  EXPECT_EQ(cursor->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 4u);
  TzbAbstractServerObject::FreeObject(cursor);
  EXPECT_EQ(bySql, byEngine);
  EXPECT_NE(byEngine, "0 data, 0 folder") << "the commits are durable";
}

}  // namespace

// Each logged execution leaves one row in the log table of the engine's
// in-memory folder: the code and text of its end, or none when the
// statement was never prepared; memo values are stored, not dropped.
TEST_F(TSqlEngineTest, LoggedStatementsLeaveRowsInTheLogTable) {
  fSql->SetStmtLogging(true);
  struct Case {
    const char* Text;
    bool Prepares;
    bool Succeeds;
  };
  const Case cases[] = {{"INSERT INTO t VALUES (1, 2)", true, true},
                        {"SELEC nothing", false, false},
                        {"SET PASSWORDS 'pw-logged'", true, true},
                        {"INSERT INTO t VALUES (1 / 0, 2)", true, false}};
  for (const Case& c : cases) {
    TzbSqlStatement* statement = Alloc();
    TzbMemoryStream reply;
    EXPECT_EQ(c.Prepares, Prepare(*statement, c.Text, reply) == 0) << c.Text;
    TzbAbstractCursor* cursor = nullptr;
    TzbMemoryStream execReply;
    EXPECT_EQ(c.Succeeds, statement->Exec(cursor, omReadOnly, &execReply) == 0) << c.Text;
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
  }
  fSql->PrepareShutdown();  // the log objects go; the rows stay

  TzbAbstractDatabase* logDb = nullptr;
  ASSERT_EQ(0u, fSession->DatabaseOpen(logDb, "Path", "", nullptr, omReadOnly, smShared, 10000));
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, logDb->CursorOpen(cursor, "QueryLog", "", omReadOnly, smShared, 10000, true));
  {
    TzbIntf<TzbsdCursorWrapper> log(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    std::vector<std::string> names;
    for (int32_t i = 0; i < log->FieldCount(); ++i) names.push_back(log->_GetFieldName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"LogID", "Finished", "StartTime", "EndTime", "AliasName", "UserName",
                                               "Timeout", "ErrorCode", "ErrorString", "Query"}));
    std::vector<std::string> rows;
    for (; !log->_Eof(); log->_Next())
      rows.push_back(VarToStr(log->_GetFieldByName("Finished")) + "|" + VarToStr(log->_GetFieldByName("ErrorCode")) +
                     "|" + FirstLine(log->GetBlob("ErrorString")) + "|" + log->GetBlob("Query"));
    EXPECT_EQ(rows, (std::vector<std::string>{"True|0||INSERT INTO t VALUES (1, 2)",
                                              "True|" + std::to_string(zbErr::NotApplicable) + "||",
                                              "True|0||SET PASSWORDS '***'",
                                              "True|15520|ZorbeDB: Division by 0.|INSERT INTO t VALUES (1 / 0, 2)"}));
  }
  TzbAbstractServerObject::FreeObject(logDb);
}

namespace {

// Password and key literals never show in the clear: not in the masked
// text, the error replies or the statement's exception data.
// Keeps every line written to it.
class TAllLinesLog : public TzbBaseLog {
  ZB_CLASS(TAllLinesLog, TzbBaseLog)

 public:
  TAllLinesLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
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

TEST_F(TSqlEngineTest, SecretLiteralsAreMaskedWhereverTheTextIsShown) {
  TAllLinesLog log;
  fEngine->SetEventLog(&log);
  fEngine->SetEventLogEnabled(true);
  bool converts = false;
  struct TCase {
    const char* Text;
    const char* Masked;
    std::vector<std::string> Secrets;
  };
  const TCase cases[] = {
      {"SET PASSWORDS 'pw-alpha', 'pw-beta'", "SET PASSWORDS '***', '***'", {"pw-alpha", "pw-beta"}},
      {"SET PASSWORDS ADD 'pw-a''b'; SELECT 'plain' FROM t", "SET PASSWORDS ADD '***'; SELECT 'plain' FROM t",
       {"pw-a''b"}},
      {"ALTER SYSTEMPASSWORD TO 'sys-gamma' ENCRYPTION 'AES'", "ALTER SYSTEMPASSWORD TO '***' ENCRYPTION 'AES'",
       {"sys-gamma"}},
      {"CREATE TABLE enc ENCRYPTION 'NoSuchEngine' ENCRYPT WITH 'key-delta' (c INTEGER)",
       "CREATE TABLE enc ENCRYPTION 'NoSuchEngine' ENCRYPT WITH '***' (c INTEGER)", {"key-delta"}},
      // A syntax error quotes the token it stopped at.
      {"SET PASSWORDS 'pw-eps' 'pw-zeta'", "SET PASSWORDS '***' '***'", {"pw-eps", "pw-zeta"}},
      // What follows a character the tokenizer cannot read is masked too.
      {"SET PASSWORDS 'pw-eta' \x01 'pw-theta'", "SET PASSWORDS '***' \x01 '***'", {"pw-eta", "pw-theta"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(zbUtf16ToUtf8(zbSqlSecretsOf(zbUtf8ToUtf16(c.Text)).Masked), c.Masked);
    std::vector<std::string> shown;
    TzbSqlStatement* statement = Alloc();
    TzbMemoryStream reply;
    if (Prepare(*statement, c.Text, reply) != 0) {
      shown.push_back(ErrorReplyText(reply));
    } else {
      TzbAbstractCursor* cursor = nullptr;
      TzbMemoryStream execReply;
      if (statement->Exec(cursor, omReadOnly, &execReply) != 0) shown.push_back(ErrorReplyText(execReply));
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
      TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
      statement->AddExceptionData(data.Get(), false);
      for (int32_t i = 0; i < data->GetCount(); ++i)
        if (data->GetValue(i)->GetKind() == zbedkString) shown.push_back(data->GetValue(i)->AsString());
    }
    TzbAbstractServerObject::FreeObject(statement);
    // The event log, where the engine's conversion writes each failure.
    for (const std::string& line : log.Lines) converts = converts || line.starts_with("Exception Cvt: ");
    shown.insert(shown.end(), log.Lines.begin(), log.Lines.end());
    log.Lines.clear();
    uint32_t code = 0;
    std::string converted;
    EzbBaseException::GetLastConvertedException(code, converted);
    shown.push_back(converted);
    for (const std::string& text : shown)
      for (const std::string& secret : c.Secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  fEngine->SetEventLog(nullptr);
  EXPECT_TRUE(converts) << "no failure reached the event log";
}

}  // namespace

namespace {

// A log folder that cannot be opened changes no result and writes no row.
TEST_F(TSqlEngineTest, AnUnusableLogFolderChangesNoResult) {
  fSql->SetStmtLogging(true);
  fSql->SetStmtLogPathName("/nonexistent/log/folder");
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 2), (3, 4)"), 2);
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 1"), 1);
  fSql->PrepareShutdown();
  bool exists = true;
  EXPECT_EQ(0u, fDb->TableExists("QueryLog", "", exists, true));
  EXPECT_FALSE(exists);
}

}  // namespace

namespace {

constexpr uint32_t kVeto = 13900;

// Attaches to every SQL statement an extender that reports each statement
// action to Seen and refuses the before-report of Refuse.
class TStatementMonitor : public TzbBaseEngineMonitor {
 public:
  class TExtender : public TzbBaseEngineExtender {
   public:
    using TzbBaseEngineExtender::TzbBaseEngineExtender;
    uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
      auto* monitor = static_cast<TStatementMonitor*>(Monitor());
      if (aAction < eaStatementPrepare || aAction > eaStatementGetParams) return 0;
      if (aBefore) return aAction == monitor->Refuse ? kVeto : 0;
      monitor->After.push_back(aAction);
      return 0;
    }
  };
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    if (dynamic_cast<TzbSqlStatement*>(aObject)) bemAttach(new TExtender(this, aObject));
  }
  TzbEngineAction Refuse = eaCreate;
  std::vector<TzbEngineAction> After;
};

// A refusal of any of the four statement actions answers its code and does
// nothing: no tree, no parameter, no row, no reply; only what succeeded is
// reported after. A refused execution keeps its log row unfinished.
TEST_F(TSqlEngineTest, AnExtenderRefusalRunsNothingAndIsLoggedUnfinished) {
  TStatementMonitor monitor;
  monitor.SetServerEngine(fEngine.get());
  monitor.SetActive(true);
  ASSERT_EQ(monitor.State(), zbsStarted);
  fSql->SetStmtLogging(true);
  const TzbEngineAction steps[] = {eaStatementPrepare, eaStatementSetParams, eaStatementExec, eaStatementGetParams};
  int32_t inserted = 0;
  for (const TzbEngineAction refused : steps) {
    SCOPED_TRACE(static_cast<int>(refused));
    monitor.Refuse = refused;
    monitor.After.clear();
    std::vector<TzbEngineAction> expectedAfter;
    TzbSqlStatement* statement = Alloc();
    ASSERT_NE(statement, nullptr);
    for (const TzbEngineAction step : steps) {
      TzbMemoryStream reply;
      uint32_t code = 0;
      TzbSqlParamList params(1);
      params[0].piParamType = zbptInput;
      params[0].piDataType = zbtInt32;
      const int32_t seven = 7;
      params[0].piData.assign(reinterpret_cast<const uint8_t*>(&seven), reinterpret_cast<const uint8_t*>(&seven) + 4);
      TzbAbstractCursor* cursor = nullptr;
      switch (step) {
        case eaStatementPrepare: code = Prepare(*statement, "INSERT INTO t VALUES (?, 5)", reply); break;
        case eaStatementSetParams: code = statement->SetParams(params, &reply); break;
        case eaStatementExec: code = statement->Exec(cursor, omReadOnly, &reply); break;
        default: code = statement->GetParams(params, &reply); break;
      }
      EXPECT_EQ(cursor, nullptr);
      if (step != refused) {
        EXPECT_EQ(code, 0u) << ErrorReplyText(reply);
        expectedAfter.push_back(step);
        if (step == eaStatementExec) ++inserted;
        continue;
      }
      EXPECT_EQ(code, kVeto);
      EXPECT_EQ(reply.Size(), 0);
      if (step == eaStatementPrepare) EXPECT_FALSE(statement->Prepared());
      if (step == eaStatementSetParams) EXPECT_EQ(params[0].piParamName, "");
      break;
    }
    EXPECT_EQ(monitor.After, expectedAfter);
    TzbAbstractServerObject::FreeObject(statement);
  }
  monitor.Refuse = eaCreate;
  fSql->SetStmtLogging(false);
  fSql->PrepareShutdown();
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 7 AND b = 5"), inserted);
  monitor.SetActive(false);

  TzbAbstractDatabase* logDb = nullptr;
  ASSERT_EQ(0u, fSession->DatabaseOpen(logDb, "Path", "", nullptr, omReadOnly, smShared, 10000));
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, logDb->CursorOpen(cursor, "QueryLog", "", omReadOnly, smShared, 10000, true));
  {
    TzbIntf<TzbsdCursorWrapper> log(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    std::vector<std::string> rows;
    for (; !log->_Eof(); log->_Next())
      rows.push_back(VarToStr(log->_GetFieldByName("Finished")) + "|" + VarToStr(log->_GetFieldByName("ErrorCode")) +
                     "|" +
                     (log->_GetFieldByName("EndTime").IsNull() ? "open" : "ended") + "|" + log->GetBlob("Query"));
    EXPECT_EQ(rows, (std::vector<std::string>{"False||open|INSERT INTO t VALUES (?, 5)",
                                              "True|0|ended|INSERT INTO t VALUES (?, 5)"}));
  }
  TzbAbstractServerObject::FreeObject(logDb);
}

}  // namespace

namespace {

// The settings stream, byte for byte: the component's and the state's own
// parts, then version 1 and six values; LoadAssemblies is no part of it. Another
// version is refused with 15498 and changes nothing.
TEST(SqlEngineSettings, TheStreamHoldsVersionOneAndSixValues) {
  TzbSqlEngine engine;
  engine.SetName("SqlEngine");
  engine.SetStmtLogTableName("Log");
  engine.SetStmtLogPathName("p");
  engine.SetStmtLogging(true);
  engine.SetSQLScriptFolder("S");
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    engine.SaveSettingsToStream(writer);
    writer.FlushBuffer();
  }
  const std::vector<uint8_t> expected = {
      0x02, 0x01,                                                  // component version 1
      0x06, 0x09, 'S', 'q', 'l', 'E', 'n', 'g', 'i', 'n', 'e',     // its name
      0x02, 0x01, 0x08, 0x08,                                      // state: version 1, no log, inactive
      0x02, 0x01,                                                  // version 1
      0x12, 0x03, 0x00, 0x00, 0x00, 'L', 0x00, 'o', 0x00, 'g', 0x00,  // StmtLogTableName
      0x12, 0x01, 0x00, 0x00, 0x00, 'p', 0x00,                     // StmtLogPathName
      0x09,                                                        // StmtLogging
      0x08,                                                        // UseFieldCache
      0x12, 0x01, 0x00, 0x00, 0x00, 'S', 0x00,                     // SQLScriptFolder
  };
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + stream.Size()), expected);

  TzbSqlEngine copy;
  copy.SetName("SqlEngine");
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy.StmtLogTableName(), "Log");
  EXPECT_EQ(copy.StmtLogPathName(), "p");
  EXPECT_TRUE(copy.StmtLogging());
  EXPECT_EQ(copy.SQLScriptFolder(), "S");

  std::vector<uint8_t> version2 = expected;
  version2[18] = 0x02;
  TzbMemoryStream other;
  other.WriteBuffer(version2.data(), static_cast<int32_t>(version2.size()));
  other.SetPosition(0);
  TzbSqlEngine refused;
  refused.SetName("SqlEngine");
  uint32_t code = 0;
  try {
    TzbReader reader(other);
    refused.LoadSettingsFromStream(reader);
  } catch (const EzbBaseException& error) {
    code = error.GetErrorCode();
  }
  EXPECT_EQ(code, zbErr::IncompatibleStream);
  EXPECT_EQ(refused.StmtLogTableName(), "QueryLog");
  EXPECT_FALSE(refused.StmtLogging());
}

// Every acquisition is a proxy of its own: releasing one leaves the other
// working, and releasing nil does nothing.
TEST_F(TSqlEngineTest, EachAcquisitionIsAProxyOfItsOwn) {
  TzbSqlDatabaseProxy* first = zbAcquireSqlDatabaseProxy(fDb, fSql->LCID(), dmDisabled);
  TzbSqlDatabaseProxy* second = zbAcquireSqlDatabaseProxy(fDb, fSql->LCID(), dmDisabled);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  zbReleaseSqlDatabaseProxy(first);
  EXPECT_EQ(first, nullptr);
  zbReleaseSqlDatabaseProxy(first);
  EXPECT_EQ(first, nullptr);
  second->AddRefDictCache();
  TzbDataDictionary* dictionary = second->GetDictionary("t");
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->FieldsDescriptor()->FieldDescriptor(1)->Name(), "b");
  second->ReleaseDictCache();
  zbReleaseSqlDatabaseProxy(second);
}

}  // namespace

namespace {

class SqlEngineSessions : public TSqlEngineTest {};

// Two sessions prepare, run and log statements on one engine at the same
// time: every insert lands once, each gets its own finished log row, and
// each session's replies hold only its own results.
TEST_F(SqlEngineSessions, TwoSessionsPrepareRunAndLogAtOnce) {
  fSql->SetStmtLogging(true);
  constexpr int32_t kRuns = 20;
  TzbServerDatabase* databases[2] = {fDb, nullptr};
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  ASSERT_EQ(OpenPath(databases[1], fTemp.Path(), omReadWrite, smShared, second), 0u);
  std::latch start(2);
  std::vector<std::string> failures[2];
  auto work = [&](int aWho) {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRuns; ++i) {
      TzbAbstractStatement* statement = nullptr;
      if (databases[aWho]->StatementAlloc(statement, 10000) != 0 || !statement) {
        failures[aWho].push_back("alloc");
        return;
      }
      TzbMemoryStream reply;
      const std::string text =
          "INSERT INTO t VALUES (" + std::to_string(aWho) + ", " + std::to_string(i) + ")";
      TzbAbstractCursor* cursor = nullptr;
      if (statement->Prepare(stQuery, zbUtf8ToUtf16(text), &reply) != 0 ||
          statement->Exec(cursor, omReadOnly, &reply) != 0) {
        failures[aWho].push_back(text + ": " + ErrorReplyText(reply));
      } else {
        reply.SetPosition(4);
        if (ReadInt32(reply) != 1) failures[aWho].push_back(text + ": rows affected");
      }
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
      TzbAbstractServerObject::FreeObject(statement);
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  TzbAbstractServerObject::FreeObject(second);
  fSql->SetStmtLogging(false);
  fSql->PrepareShutdown();
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 0"), kRuns);
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 1"), kRuns);

  TzbAbstractDatabase* logDb = nullptr;
  ASSERT_EQ(0u, fSession->DatabaseOpen(logDb, "Path", "", nullptr, omReadOnly, smShared, 10000));
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(0u, logDb->CursorOpen(cursor, "QueryLog", "", omReadOnly, smShared, 10000, true));
  {
    TzbIntf<TzbsdCursorWrapper> log(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    std::map<std::string, int32_t> rows;
    for (; !log->_Eof(); log->_Next())
      ++rows[VarToStr(log->_GetFieldByName("UserName")) + "|" + VarToStr(log->_GetFieldByName("Finished")) + "|" +
             VarToStr(log->_GetFieldByName("ErrorCode"))];
    EXPECT_EQ(rows, (std::map<std::string, int32_t>{{"alice|True|0", kRuns}, {"bob|True|0", kRuns}}));
  }
  TzbAbstractServerObject::FreeObject(logDb);
}

constexpr auto kWaitLimit = std::chrono::seconds(30);

// Holds the first execution of a SQL statement in its before-report until
// Release, and says when it is held there.
class TExecHold : public TzbBaseEngineMonitor {
 public:
  class TExtender : public TzbBaseEngineExtender {
   public:
    using TzbBaseEngineExtender::TzbBaseEngineExtender;
    uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
      if (aAction == eaStatementExec && aBefore) static_cast<TExecHold*>(Monitor())->Hold();
      return 0;
    }
  };
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    if (dynamic_cast<TzbSqlStatement*>(aObject)) bemAttach(new TExtender(this, aObject));
  }
  bool WaitHeld() {
    std::unique_lock guard(fLock);
    return fChanged.wait_for(guard, kWaitLimit, [&] { return fHeld; });
  }
  void Release() {
    const std::lock_guard guard(fLock);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  void Hold() {
    std::unique_lock guard(fLock);
    if (fHeld) return;
    fHeld = true;
    fChanged.notify_all();
    fChanged.wait_for(guard, kWaitLimit, [&] { return fReleased; });
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = false;
  bool fReleased = false;
};

// The lines of an event log, for a thread that waits for one to come.
class TWaitedLog : public TzbBaseLog {
  ZB_CLASS(TWaitedLog, TzbBaseLog)

 public:
  TWaitedLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                   int32_t) override {
    const std::lock_guard guard(fLock);
    fLines.push_back(aMsg);
    fChanged.notify_all();
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>& aLines, uint32_t aMsgNumber, TzbLogPriority aPriority,
                    const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    for (const std::string& line : aLines) WriteString(line, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  // Marks the end of what is awaited, so that a waiter stops waiting.
  void Finish() {
    const std::lock_guard guard(fLock);
    fFinished = true;
    fChanged.notify_all();
  }
  // Waits for a line holding aPart or for Finish; true for the line.
  bool WaitForLine(const std::string& aPart) {
    std::unique_lock guard(fLock);
    auto found = [&] {
      return std::any_of(fLines.begin(), fLines.end(),
                         [&](const std::string& aLine) { return aLine.find(aPart) != std::string::npos; });
    };
    fChanged.wait_for(guard, kWaitLimit, [&] { return fFinished || found(); });
    return found();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fLines;
  bool fFinished = false;
};

// The engine stopped from another thread while a statement runs: the idle
// statement goes at once, the running one only once its execution is over,
// which finishes whole with its reply; then none is left.
TEST_F(SqlEngineSessions, StoppingWaitsForAStatementRunningOnAnotherThread) {
  TExecHold hold;
  hold.SetServerEngine(fEngine.get());
  hold.SetActive(true);
  ASSERT_EQ(hold.State(), zbsStarted);
  TWaitedLog log;
  TzbSqlEngine own;  // an engine of its own: stopping the linked one would stop the server
  own.SetEventLog(&log);
  own.SetEventLogEnabled(true);
  own.SetActive(true);
  TzbAbstractStatement* running = nullptr;
  TzbAbstractStatement* idle = nullptr;
  ASSERT_EQ(0u, own.StatementAlloc(fDb, running, 10000));
  ASSERT_EQ(0u, own.StatementAlloc(fDb, idle, 10000));
  TzbMemoryStream reply;
  ASSERT_EQ(0u, running->Prepare(stQuery, u"INSERT INTO t VALUES (8, 80)", &reply)) << ErrorReplyText(reply);

  uint32_t code = 1;
  TzbAbstractCursor* cursor = nullptr;
  std::thread runner([&] { code = running->Exec(cursor, omReadOnly, &reply); });
  const bool held = hold.WaitHeld();
  std::thread stopper([&] {
    own.SetActive(false);
    log.Finish();
  });
  const bool waited = held && log.WaitForLine("still running");
  if (waited) {
    EXPECT_EQ(own.StatementCount(), 1);
  }
  hold.Release();
  runner.join();
  stopper.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(waited) << "the stop did not wait for the running statement";
  EXPECT_EQ(code, 0u) << ErrorReplyText(reply);
  EXPECT_EQ(cursor, nullptr);
  reply.SetPosition(4);
  EXPECT_EQ(ReadInt32(reply), 1);  // rows affected
  EXPECT_EQ(own.StatementCount(), 0);
  hold.SetActive(false);
  EXPECT_EQ(Change("DELETE FROM t WHERE a = 8"), 1);
}

// The names of the folder's open tables and of the files in its directory.
std::vector<std::string> OpenTableNames(TzbServerFolder& aFolder) {
  aFolder.LockTables();
  std::vector<std::string> names;
  for (const auto& entry : aFolder.sfTables) names.push_back(entry.first);
  aFolder.UnlockTables();
  return names;
}

std::vector<std::string> FileNames(const std::string& aPath) {
  std::vector<std::string> names;
  for (const TzbFolderEntry& entry : zbListFolder(aPath)) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs aText on aDatabase; the result's rows as "a|b" (or "b") lines, or
// the failure.
std::string RunSelect(TzbServerDatabase* aDatabase, const std::string& aText, std::vector<std::string>& aRows) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 10000) != 0 || !statement) return aText + ": alloc";
  TzbMemoryStream reply;
  TzbAbstractCursor* cursor = nullptr;
  std::string failure;
  if (statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &reply) != 0 ||
      statement->Exec(cursor, omReadOnly, &reply) != 0 || !cursor) {
    failure = aText + ": " + ErrorReplyText(reply);
  } else {
    TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    const bool withA = aText.find("DISTINCT") == std::string::npos;
    for (; !rows->_Eof(); rows->_Next())
      aRows.push_back((withA ? VarToStr(rows->_GetFieldByName("a")) + "|" : std::string()) +
                      VarToStr(rows->_GetFieldByName("b")));
  }
  TzbAbstractServerObject::FreeObject(statement);
  return failure;
}

// Eight sessions run SELECTs whose results are tables of their own while a
// ninth builds and drops a table of the same folder and the cleanup pass
// and a close of inactive tables run between: every answer is right, and
// the folder's open tables and its files end as they began.
TEST_F(SqlEngineSessions, ResultTablesOfEightSessionsMeetBuildsDropsAndCleanup) {
  constexpr int32_t kSessions = 8;
  constexpr int32_t kRuns = 30;
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), (7, 70), (8, 80)"),
            kSessions);
  std::atomic<TDateTime> now{zbNow()};
  fEngine->SetClock([&now] { return now.load(); });
  struct TClockReset {
    TzbServerEngine& Engine;
    ~TClockReset() { Engine.SetClock(nullptr); }
  } clockReset{*fEngine};
  TzbServerFolder& folder = *fDb->Folder();
  // Compared with no inactive table left open, before and after.
  ASSERT_EQ(folder.sfCloseInactiveTables(), 0u);
  const std::vector<std::string> tablesBefore = OpenTableNames(folder);
  const std::vector<std::string> filesBefore = FileNames(fTemp.Path());

  TzbServerSession* sessions[kSessions + 1] = {};
  TzbServerDatabase* databases[kSessions + 1] = {};
  for (int32_t s = 0; s <= kSessions; ++s) {
    ASSERT_EQ(OpenSession(sessions[s], s % 2 ? "bob" : "alice"), 0u);
    ASSERT_EQ(OpenPath(databases[s], fTemp.Path(), omReadWrite, smShared, sessions[s]), 0u);
  }
  std::latch start(kSessions + 1);
  std::atomic<int32_t> running{kSessions};
  std::vector<std::string> failures[kSessions + 1];
  auto select = [&](int32_t aSession) {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRuns; ++i) {
      const int32_t key = 1 + (aSession + i) % kSessions;
      const bool distinct = i % 2 == 0;
      const std::string text = distinct ? "SELECT DISTINCT b FROM t WHERE a = " + std::to_string(key)
                                        : "SELECT a, b * 1 AS b FROM t WHERE a = " + std::to_string(key);
      std::vector<std::string> rows;
      std::string failure = RunSelect(databases[aSession], text, rows);
      const std::string expected = (distinct ? "" : std::to_string(key) + "|") + std::to_string(key * 10);
      if (failure.empty() && rows != std::vector<std::string>{expected})
        failure = text + ": " + (rows.empty() ? std::string("no row") : rows.front());
      if (!failure.empty()) failures[aSession].push_back(failure);
    }
    running.fetch_sub(1);
  };
  auto buildAndDrop = [&] {
    start.arrive_and_wait();
    TzbServerDatabase* db = databases[kSessions];
    int32_t builds = 0;
    // At least a few rounds, then as long as the selects run.
    while (builds < 5 || running.load() > 0) {
      for (const char* text : {"CREATE TABLE u (x INTEGER)", "INSERT INTO u VALUES (1)", "DROP TABLE u"}) {
        const bool drop = std::strcmp(text, "DROP TABLE u") == 0;
        std::string failure;
        // A select whose snapshot began before the insert committed keeps
        // the blocks it may still read of u, and u cannot go while that
        // select runs: the drop answers "Table is open" until it ends.
        zbEventually([&] {
          TzbAbstractStatement* statement = nullptr;
          TzbMemoryStream reply;
          TzbAbstractCursor* cursor = nullptr;
          uint32_t code = db->StatementAlloc(statement, 10000);
          if (code == 0) code = statement->Prepare(stQuery, zbUtf8ToUtf16(text), &reply);
          if (code == 0) code = statement->Exec(cursor, omReadOnly, &reply);
          failure = code == 0 ? std::string() : std::string(text) + ": " + ErrorReplyText(reply);
          if (cursor) TzbAbstractServerObject::FreeObject(cursor);
          if (statement) TzbAbstractServerObject::FreeObject(statement);
          return !(drop && code == zbErr::TableIsOpen);
        });
        if (!failure.empty()) failures[kSessions].push_back(failure);
      }
      ++builds;
      // Every inactive table is a day old for the pass.
      now.store(now.load() + 1);
      fEngine->seCleanupPass();
      folder.sfCloseInactiveTables();  // a busy folder answers 10241: tried again next round
    }
  };
  std::vector<std::thread> threads;
  for (int32_t s = 0; s < kSessions; ++s) threads.emplace_back(select, s);
  threads.emplace_back(buildAndDrop);
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& failure : failures) EXPECT_TRUE(failure.empty()) << failure.front();
  // A result's table goes with its last cursor, before its session ends
  // or inactive tables are closed.
  std::vector<std::string> rows;
  EXPECT_EQ(RunSelect(databases[0], "SELECT DISTINCT b FROM t WHERE a = 3", rows), "");
  EXPECT_EQ(rows, std::vector<std::string>{"30"});
  std::vector<std::string> unnamed;
  for (const std::string& name : OpenTableNames(folder))
    if (name.starts_with(' ')) unnamed.push_back(name);
  EXPECT_EQ(unnamed, std::vector<std::string>{});
  for (TzbServerSession* session : sessions) TzbAbstractServerObject::FreeObject(session);

  ASSERT_EQ(folder.sfCloseInactiveTables(), 0u);
  EXPECT_EQ(OpenTableNames(folder), tablesBefore);
  EXPECT_EQ(FileNames(fTemp.Path()), filesBefore);
}

}  // namespace

namespace {

// The exec reply with a cursor, byte for byte, for a client before and from
// version 20000: the id, the dictionary for that version, the live flag, the
// index identifier (from 20000 only), the records read and the log lines of
// this run alone. A live request the result cannot serve gets flag 0 and a
// read-only cursor.
TEST_F(TSqlEngineTest, TheExecReplyWithACursorFollowsTheClientVersion) {
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20)"), 2);
  for (const int32_t version : {19999, 20000}) {
    SCOPED_TRACE(version);
    TzbAbstractSession* session = nullptr;
    ASSERT_EQ(fEngine->SessionOpenEx(session, "carol", "secret", "", 10000, version), 0u);
    TzbAbstractDatabase* database = nullptr;
    ASSERT_EQ(session->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
    TzbAbstractStatement* statement = nullptr;
    ASSERT_EQ(database->StatementAlloc(statement, 10000), 0u);
    TzbMemoryStream reply;
    ASSERT_EQ(0u, Prepare(*statement, "#L+ SELECT DISTINCT b FROM t", reply)) << ErrorReplyText(reply);
    for (int run = 0; run < 2; ++run) {
      TzbMemoryStream execReply;
      TzbAbstractCursor* cursor = nullptr;
      ASSERT_EQ(0u, statement->Exec(cursor, omReadWrite, &execReply)) << ErrorReplyText(execReply);
      ASSERT_NE(cursor, nullptr);
      TzbMemoryStream dictionary;
      cursor->_Dictionary()->WriteToStream(dictionary, version, true);
      const auto dictSize = static_cast<size_t>(dictionary.Size());
      EXPECT_EQ(execReply.Position(), static_cast<int64_t>(4 + dictSize));
      std::vector<uint8_t> expected(4 + dictSize);
      const uint32_t id = cursor->RemoteID();
      std::memcpy(expected.data(), &id, 4);
      std::memcpy(expected.data() + 4, dictionary.Memory(), dictSize);
      auto put = [&](int32_t aValue) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&aValue);
        expected.insert(expected.end(), bytes, bytes + 4);
      };
      expected.push_back(0);  // not live: DISTINCT rows are no table's
      if (version >= 20000) {
        int32_t indexID = -1;
        if (static_cast<TzbSqlAbstractCursor*>(cursor)->sbcGetIndexID(indexID) != 0) indexID = -1;
        put(indexID);
      }
      const size_t readAt = expected.size();
      put(0);  // records read, taken from the reply below
      const auto* bytes = static_cast<const uint8_t*>(execReply.Memory());
      const std::vector<uint8_t> actual(bytes, bytes + execReply.Size());
      ASSERT_GE(actual.size(), readAt + 8);
      std::memcpy(expected.data() + readAt, actual.data() + readAt, 4);
      EXPECT_EQ(std::vector<uint8_t>(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(readAt + 4)),
                expected);
      // The log lines, each without its elapsed-time stamp (their timings vary).
      int32_t count = 0;
      std::memcpy(&count, actual.data() + readAt + 4, 4);
      std::vector<std::string> lines;
      size_t at = readAt + 8;
      for (int32_t i = 0; i < count && at + 4 <= actual.size(); ++i) {
        int32_t length = 0;
        std::memcpy(&length, actual.data() + at, 4);
        at += 4;
        ASSERT_LE(at + static_cast<size_t>(length), actual.size());
        const std::string line(actual.begin() + static_cast<std::ptrdiff_t>(at),
                               actual.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(length)));
        lines.push_back(line.substr(line.find(']') + 1));
        at += static_cast<size_t>(length);
      }
      EXPECT_EQ(at, actual.size());
      // Each run reports its own execution once, not the earlier ones again.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), " Executing SELECT DISTINCT ( b) FROM t;"), 1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           " Request is for distinct values, live request cannot be satisfied"),
                1);
      EXPECT_TRUE(static_cast<TzbServerBaseCursor*>(cursor)->IsReadOnly());
      TzbAbstractServerObject::FreeObject(cursor);
    }
    TzbAbstractServerObject::FreeObject(statement);
    TzbAbstractServerObject::FreeObject(session);
  }
}

}  // namespace

namespace {

// What one execution answered: its code, the b column of its result's
// rows, or its error reply.
struct TStatementRun {
  uint32_t Code = 0;
  std::vector<std::string> Rows;
  std::string Error;
  std::vector<std::string> Log;  // the lines of a result's reply
  bool Logged(const std::string& aPart) const {
    return std::any_of(Log.begin(), Log.end(),
                       [&](const std::string& aLine) { return aLine.find(aPart) != std::string::npos; });
  }
};

TStatementRun ExecuteStatement(TzbAbstractStatement& aStatement) {
  TStatementRun run;
  TzbMemoryStream reply;
  TzbAbstractCursor* cursor = nullptr;
  run.Code = aStatement.Exec(cursor, omReadOnly, &reply);
  if (run.Code != 0) run.Error = ErrorReplyText(reply);
  if (cursor) {
    // From the live flag on: the index identifier (the session is of this
    // version), the records read, then the log lines.
    reply.SetPosition(reply.Position() + 1 + 4 + 4);
    const int32_t lines = ReadInt32(reply);
    for (int32_t i = 0; i < lines; ++i) {
      std::string line(static_cast<size_t>(ReadInt32(reply)), '\0');
      if (!line.empty()) reply.ReadBuffer(line.data(), static_cast<int32_t>(line.size()));
      run.Log.push_back(line);
    }
    TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    for (; !rows->_Eof(); rows->_Next()) run.Rows.push_back(VarToStr(rows->_GetFieldByName("b")));
  }
  return run;
}

// aText prepared and run by a statement of its own on aDatabase.
TStatementRun RunStatement(TzbServerDatabase* aDatabase, const std::string& aText) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 10000) != 0 || !statement) {
    TStatementRun failed;
    failed.Code = 1;
    failed.Error = "alloc";
    return failed;
  }
  TzbMemoryStream reply;
  TStatementRun run;
  run.Code = statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &reply);
  if (run.Code != 0)
    run.Error = ErrorReplyText(reply);
  else
    run = ExecuteStatement(*statement);
  TzbAbstractServerObject::FreeObject(statement);
  return run;
}

uint32_t SetIntParameter(TzbAbstractStatement& aStatement, int32_t aValue) {
  TzbSqlParamList params(1);
  params[0].piParamType = zbptInput;
  params[0].piDataType = zbtInt32;
  params[0].piData.assign(reinterpret_cast<const uint8_t*>(&aValue), reinterpret_cast<const uint8_t*>(&aValue) + 4);
  return aStatement.SetParams(params, nullptr);
}

std::string Shown(const TStatementRun& aRun) {
  std::string text = std::to_string(aRun.Code) + ":";
  for (const std::string& row : aRun.Rows) text += " " + row;
  return text + (aRun.Error.empty() ? "" : " (" + FirstLine(aRun.Error) + ")");
}

// The proxy of a statement outlives it, kept for the next statement of the
// database, which takes it; a statement that meanwhile runs gets one of its
// own. The kept proxy sees the routines another session stores, replaces
// and drops; a table built or dropped elsewhere makes the next statement
// take a new proxy, which sees the table, or its absence.
TEST_F(TSqlEngineTest, AStatementsProxyIsKeptAndSeesWhatOtherSessionsChange) {
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20)"), 2);
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOtherSession(otherSession, other));

  TzbMemoryStream reply;
  TzbSqlStatement* first = Alloc();
  ASSERT_EQ(0u, Prepare(*first, "SELECT b FROM t WHERE a = 1", reply)) << ErrorReplyText(reply);
  TzbSqlDatabaseProxy* kept = first->DatabaseProxy();
  TzbIntf<IzbLifetimeMonitorRef> keptAlive(kept->GetLifetimeMontior());
  TzbAbstractServerObject::FreeObject(first);
  EXPECT_TRUE(keptAlive->IsAlive());
  TzbSqlStatement* second = Alloc();
  ASSERT_EQ(0u, Prepare(*second, "SELECT b FROM t WHERE a = 2", reply)) << ErrorReplyText(reply);
  EXPECT_EQ(second->DatabaseProxy(), kept);
  TzbSqlStatement* meanwhile = Alloc();
  ASSERT_EQ(0u, Prepare(*meanwhile, "SELECT b FROM t WHERE a = 1", reply)) << ErrorReplyText(reply);
  EXPECT_NE(meanwhile->DatabaseProxy(), kept);
  EXPECT_EQ(Shown(ExecuteStatement(*second)), "0: 20");
  // The first proxy given back is kept; the second goes.
  TzbIntf<IzbLifetimeMonitorRef> meanwhileAlive(meanwhile->DatabaseProxy()->GetLifetimeMontior());
  TzbAbstractServerObject::FreeObject(second);
  TzbAbstractServerObject::FreeObject(meanwhile);
  EXPECT_TRUE(keptAlive->IsAlive());
  EXPECT_FALSE(meanwhileAlive->IsAlive());

  struct TCase {
    std::vector<std::string> OtherSession;
    std::string Text;
    std::string Answer;  // the code, the rows, the start of the error's first line
    bool SameProxy;
  };
  const TCase cases[] = {
      {{"CREATE FUNCTION f () RETURNS INT RETURN 7"}, "SELECT f() AS b FROM t WHERE a = 1", "0: 7", true},
      {{"DROP FUNCTION f", "CREATE FUNCTION f () RETURNS INT RETURN 8"}, "SELECT f() AS b FROM t WHERE a = 2",
       "0: 8", true},
      {{"DROP FUNCTION f"}, "SELECT f() AS b FROM t WHERE a = 2", "Unable to resolve the identifier \"f\"", true},
      {{"CREATE TABLE u (x INTEGER)", "INSERT INTO u VALUES (5)"}, "SELECT x AS b FROM u", "0: 5", false},
      {{"DROP TABLE u"}, "SELECT x AS b FROM u", "Unable to open table: \"u\"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    for (const std::string& text : c.OtherSession) {
      const TStatementRun run = RunStatement(other, text);
      ASSERT_EQ(run.Code, 0u) << text << ": " << run.Error;
    }
    const TStatementRun run = RunStatement(fDb, c.Text);
    if (c.Answer.starts_with("0:")) {
      EXPECT_EQ(Shown(run), c.Answer);
    } else {
      EXPECT_NE(run.Code, 0u);
      EXPECT_NE(run.Error.find(c.Answer), std::string::npos) << run.Error;
    }
    EXPECT_EQ(keptAlive->IsAlive(), c.SameProxy);
  }
  TzbAbstractServerObject::FreeObject(otherSession);
}

// A statement prepared once runs again and again while another session
// drops and re-creates the index its condition is keyed by and adds
// another: every run answers the rows of its parameter. Dropping its table
// then gives an error reply, never a crash.
TEST_F(TSqlEngineTest, APreparedStatementMeetsIndexAndTableDropsOfAnotherSession) {
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(IndexedRowsAndOtherSession(otherSession, other));
  TzbSqlStatement* prepared = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, Prepare(*prepared, "SELECT b FROM t WHERE a = ?", reply)) << ErrorReplyText(reply);
  struct TStep {
    std::string OtherSession;  // run first, when given
    int32_t Key;
    std::string Answer;
  };
  const TStep steps[] = {
      {"", 1, "0: 10"},
      {"", 2, "0: 20"},
      {"DROP INDEX t.ia", 3, "0: 30"},
      {"", 1, "0: 10"},
      {"CREATE INDEX ia ON t (a)", 2, "0: 20"},
      {"CREATE INDEX ib ON t (b, a)", 3, "0: 30"},
      {"INSERT INTO t VALUES (4, 40)", 4, "0: 40"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.OtherSession + " / " + std::to_string(step.Key));
    if (!step.OtherSession.empty()) {
      const TStatementRun run = RunStatement(other, step.OtherSession);
      ASSERT_EQ(run.Code, 0u) << run.Error;
    }
    ASSERT_EQ(SetIntParameter(*prepared, step.Key), 0u);
    EXPECT_EQ(Shown(ExecuteStatement(*prepared)), step.Answer);
  }
  // The table goes between two runs: the next run answers that it cannot
  // open it, and so does the one after.
  const TStatementRun drop = RunStatement(other, "DROP TABLE t");
  ASSERT_EQ(drop.Code, 0u) << drop.Error;
  for (int32_t key : {1, 2}) {
    ASSERT_EQ(SetIntParameter(*prepared, key), 0u);
    const TStatementRun after = ExecuteStatement(*prepared);
    EXPECT_NE(after.Code, 0u);
    EXPECT_TRUE(after.Rows.empty());
    EXPECT_NE(after.Error.find("Unable to open table: \"t\""), std::string::npos) << after.Error;
  }
  TzbAbstractServerObject::FreeObject(prepared);
  TzbAbstractServerObject::FreeObject(otherSession);
}

// A prepared SELECT plans at its first execution and runs the later ones on
// that plan; a change of an index of its table (by another session) makes
// the next execution plan again, once. Every run answers its key's row.
TEST_F(TSqlEngineTest, APreparedStatementPlansOnceAndAgainAfterAnIndexChange) {
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(IndexedRowsAndOtherSession(otherSession, other));
  ASSERT_GE(fSession->ClientVersion(), 20000);
  TzbSqlStatement* prepared = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, Prepare(*prepared, "#L+ SELECT b FROM t WHERE a = ?", reply)) << ErrorReplyText(reply);
  struct TStep {
    std::string OtherSession;
    int32_t Key;
    bool Plans;
    std::string Access;  // a line of the plan, when it plans
  };
  const TStep steps[] = {
      {"", 1, true, "Index name:ia"},
      {"", 2, false, ""},
      {"", 3, false, ""},
      {"DROP INDEX t.ia", 1, true, "no relation"},
      {"", 2, false, ""},
      {"CREATE INDEX ib ON t (a, b)", 3, true, "Index name:ib"},
      {"", 1, false, ""},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.OtherSession + " / " + std::to_string(step.Key));
    if (!step.OtherSession.empty()) {
      const TStatementRun run = RunStatement(other, step.OtherSession);
      ASSERT_EQ(run.Code, 0u) << run.Error;
    }
    ASSERT_EQ(SetIntParameter(*prepared, step.Key), 0u);
    const TStatementRun run = ExecuteStatement(*prepared);
    EXPECT_EQ(Shown(run), "0: " + std::to_string(step.Key * 10));
    EXPECT_EQ(run.Logged("Analyzing relation"), step.Plans);
    if (step.Plans) {
      EXPECT_TRUE(run.Logged(step.Access));
    }
  }
  TzbAbstractServerObject::FreeObject(prepared);
  TzbAbstractServerObject::FreeObject(otherSession);
}

// Integer parameters in order; an absent value is a Null.
uint32_t SetIntParameters(TzbAbstractStatement& aStatement, const std::vector<std::optional<int32_t>>& aValues) {
  TzbSqlParamList params(aValues.size());
  for (size_t i = 0; i < aValues.size(); ++i) {
    params[i].piParamType = zbptInput;
    params[i].piDataType = zbtInt32;
    if (aValues[i]) {
      const int32_t value = *aValues[i];
      params[i].piData.assign(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
    }
  }
  return aStatement.SetParams(params, nullptr);
}

// aText with each ? in turn replaced by its value written out.
std::string WithValues(const std::string& aText, const std::vector<std::optional<int32_t>>& aValues) {
  std::string text;
  size_t next = 0;
  for (char c : aText) {
    if (c != '?' || next >= aValues.size()) {
      text += c;
      continue;
    }
    const std::optional<int32_t>& value = aValues[next++];
    text += value ? std::to_string(*value) : "CAST(NULL AS INTEGER)";
  }
  return text;
}

// The run with its rows in order: the statements compared here promise none.
std::string ShownSorted(TStatementRun aRun) {
  std::sort(aRun.Rows.begin(), aRun.Rows.end());
  return Shown(aRun);
}

// A prepared statement run with one set of parameter values after another
// answers as the same statement made afresh with the values written in:
// key ranges, equalities, BETWEEN, IN lists, Nulls, and joins whose WHERE
// filters act on a table before the join. Its ranges' structure (the
// filters' copies and index, the factors' join levels) is worked out at its
// first execution and kept for the later ones; an index that another
// session drops or creates makes the next execution work it out again,
// once.
TEST_F(TSqlEngineTest, APreparedStatementKeepsItsRangesAndAnswersAsAFreshStatement) {
  MakeJoinTables();
  EXPECT_EQ(Change("CREATE INDEX rk ON r (k)"), 0);
  EXPECT_EQ(Change("CREATE INDEX qg ON q (g)"), 0);
  // t joins the three-table statements by no condition: one row.
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10)"), 1);
  using TValues = std::vector<std::optional<int32_t>>;
  struct TCase {
    std::string Text;
    std::vector<TValues> Runs;
  };
  const TCase cases[] = {
      {"SELECT id AS b FROM r WHERE k = ?", {{2}, {std::nullopt}, {99}, {5}}},
      {"SELECT id AS b FROM r WHERE k > ? AND k <= ?", {{0, 5}, {std::nullopt, 5}, {-10, 100}, {5, 2}}},
      {"SELECT id AS b FROM r WHERE k BETWEEN ? AND ?", {{1, 5}, {5, 1}, {1, std::nullopt}, {-3, -3}}},
      {"SELECT id AS b FROM r WHERE k BETWEEN ? AND ? + 2 AND g <> ?", {{0, 3, 1}, {2, 8, std::nullopt}}},
      {"SELECT id AS b FROM r WHERE k IN (?, ?, 7)", {{1, 2}, {std::nullopt, 5}, {7, 7}}},
      {"SELECT id AS b FROM r WHERE k IS NULL OR k = ?", {{2}, {std::nullopt}}},
      {"SELECT r.id * 100 + q.id AS b FROM q, r, t WHERE r.k = q.k AND q.g = ? AND r.k < ?",
       {{1, 6}, {0, 100}, {std::nullopt, 5}, {1, 3}}},
      {"SELECT q.id * 100 + r.id AS b FROM q LEFT JOIN r ON r.k = q.k WHERE q.g = ?", {{1}, {0}, {std::nullopt}}},
      {"SELECT r.id * 100 + q.id AS b FROM r JOIN q ON q.k BETWEEN r.k AND r.k + ? WHERE r.g = ?",
       {{1, 0}, {3, 2}, {0, std::nullopt}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlStatement* prepared = Alloc();
    TzbMemoryStream reply;
    ASSERT_EQ(0u, Prepare(*prepared, c.Text, reply)) << ErrorReplyText(reply);
    int32_t builtRuns = 0;
    for (size_t run = 0; run < c.Runs.size(); ++run) {
      SCOPED_TRACE(WithValues(c.Text, c.Runs[run]));
      ASSERT_EQ(SetIntParameters(*prepared, c.Runs[run]), 0u);
      const int64_t builds = zbSqlRowRangeStructureBuilds();
      const std::string answer = ShownSorted(ExecuteStatement(*prepared));
      // Built at most once: a join that the hash join served at first
      // may come to its ranges only at a later value.
      if (zbSqlRowRangeStructureBuilds() > builds) ++builtRuns;
      EXPECT_LE(builtRuns, 1);
      EXPECT_EQ(answer, ShownSorted(RunStatement(fDb, WithValues(c.Text, c.Runs[run]))));
      EXPECT_TRUE(answer.starts_with("0:")) << answer;
    }
    TzbAbstractServerObject::FreeObject(prepared);
  }

  // The join with its filters on q while another session drops and makes
  // the index that keys r.
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOtherSession(otherSession, other));
  const std::string join = "SELECT r.id * 100 + q.id AS b FROM q, r, t WHERE r.k = q.k AND q.g = ? AND r.k < ?";
  TzbSqlStatement* prepared = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, Prepare(*prepared, join, reply)) << ErrorReplyText(reply);
  struct TStep {
    std::string OtherSession;
    TValues Values;
    bool Builds;
  };
  const TStep steps[] = {
      {"", {1, 6}, true},
      {"", {0, 100}, false},
      {"DROP INDEX r.rk", {1, 6}, true},
      {"", {2, 100}, false},
      {"CREATE INDEX rk ON r (k)", {0, 3}, true},
      {"", {1, 100}, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.OtherSession + " / " + WithValues(join, step.Values));
    if (!step.OtherSession.empty()) {
      const TStatementRun run = RunStatement(other, step.OtherSession);
      ASSERT_EQ(run.Code, 0u) << run.Error;
    }
    ASSERT_EQ(SetIntParameters(*prepared, step.Values), 0u);
    const int64_t builds = zbSqlRowRangeStructureBuilds();
    const std::string answer = ShownSorted(ExecuteStatement(*prepared));
    EXPECT_EQ(zbSqlRowRangeStructureBuilds() > builds, step.Builds);
    EXPECT_EQ(answer, ShownSorted(RunStatement(fDb, WithValues(join, step.Values))));
  }
  TzbAbstractServerObject::FreeObject(prepared);
  TzbAbstractServerObject::FreeObject(otherSession);
}

// A key range answers a WHERE factor for the rows it reads, so that the
// factor is not tested row by row, only where every row it holds is one the
// factor accepts: integer equalities and IN lists, and integer ranges closed
// on both ends by bounds the key holds exactly. One open end (which may hold
// the Nulls), Doubles (equal within a tolerance), text (whose key folds case
// and drops trailing blanks) and Null bounds are tested per row. Each WHERE
// gives the rows of the same WHERE over a copy of the table without indices.
TEST_F(TSqlEngineTest, AKeyRangeAnswersOnlyTheFactorsItHoldsExactly) {
  for (const char* table : {"ri", "ru"}) {
    EXPECT_EQ(Change(std::string("CREATE TABLE ") + table +
                     " (id INTEGER, k INTEGER, f DOUBLE PRECISION, s VARCHAR(4), c CHAR(3))"),
              0);
    EXPECT_EQ(Change(std::string("INSERT INTO ") + table +
                     " VALUES (1, NULL, NULL, NULL, NULL), (2, -3, -0.5, 'a', 'a'), (3, 0, 0, 'a ', 'a '), "
                     "(4, 1, 0.5, 'A', 'A'), (5, 2, 2, 'ab', 'ab'), (6, 2, 2.5, 'ab ', 'ab '), (7, 5, 5, 'b', 'b'), "
                     "(8, 7, 7.25, 'B', 'B'), (9, 10, 10, '', ''), (10, NULL, 1, 'a', 'a'), (11, 5, NULL, NULL, NULL)"),
              11);
  }
  for (const char* index : {"rik ON ri (k)", "rif ON ri (f)", "ris ON ri (s)", "ric ON ri (c)"})
    EXPECT_EQ(Change(std::string("CREATE INDEX ") + index), 0);
  struct TCase {
    const char* Where;
    bool Answered;
  };
  const TCase cases[] = {
      {"k = 5", true},
      {"k = 2.0", true},
      {"k IN (1, 5, 7)", true},
      {"k IN (2, NULL)", true},
      {"k BETWEEN 1 AND 5", true},
      {"k > 0 AND k < 7", true},
      {"k >= 0 AND k <= 7 AND k <> 2", true},
      {"k BETWEEN 0.5 AND 5.5", true},
      {"NOT (k < 2) AND k <= 7", true},
      {"k BETWEEN 5 AND 1", true},
      {"k BETWEEN -10 AND 100", true},
      {"k < 2", false},
      {"k <= 2", false},
      {"k > 2", false},
      {"k >= 2", false},
      {"k BETWEEN NULL AND 5", false},
      {"k BETWEEN 1 AND NULL", false},
      {"k NOT BETWEEN 1 AND 5", false},
      {"k IS NULL", false},
      {"k = 2.5", false},
      {"k IN (2.0, 2)", false},
      {"f = 2", false},
      {"f BETWEEN 0.5 AND 2.5", false},
      {"f IN (0.5, 2)", false},
      {"s = 'a'", false},
      {"s = 'a '", false},
      {"s BETWEEN 'a' AND 'ab'", false},
      {"s IN ('a', 'ab ')", false},
      {"c = 'a'", false},
      {"c BETWEEN 'a ' AND 'ab'", false},
      {"UPPER(s) = 'A'", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    const int64_t answered = zbSqlRowRangeFactorsAnswered();
    const std::string keyed = ShownSorted(RunStatement(fDb, std::string("SELECT id AS b FROM ri WHERE ") + c.Where));
    EXPECT_EQ(zbSqlRowRangeFactorsAnswered() > answered, c.Answered);
    EXPECT_EQ(keyed, ShownSorted(RunStatement(fDb, std::string("SELECT id AS b FROM ru WHERE ") + c.Where)));
    EXPECT_TRUE(keyed.starts_with("0:")) << keyed;
  }
}

class SqlPreparedSessions : public TSqlEngineTest {};

// Eight sessions each prepare a statement once and run it with one key
// after another, and between its runs prepare and run statements of their
// own, while a ninth builds and drops a table of the folder (so that kept
// proxies go stale): every answer is the row of its key.
TEST_F(SqlPreparedSessions, EightSessionsPrepareAndRunAtOnce) {
  constexpr int32_t kSessions = 8;
  constexpr int32_t kRuns = 24;
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), (7, 70), (8, 80)"),
            kSessions);
  TzbServerSession* sessions[kSessions + 1] = {};
  TzbServerDatabase* databases[kSessions + 1] = {};
  for (int32_t s = 0; s <= kSessions; ++s) {
    ASSERT_EQ(OpenSession(sessions[s], s % 2 ? "bob" : "alice"), 0u);
    ASSERT_EQ(OpenPath(databases[s], fTemp.Path(), omReadWrite, smShared, sessions[s]), 0u);
  }
  std::latch start(kSessions + 1);
  std::atomic<int32_t> running{kSessions};
  std::vector<std::string> failures[kSessions + 1];
  auto session = [&](int32_t aSession) {
    start.arrive_and_wait();
    TzbAbstractStatement* prepared = nullptr;
    TzbMemoryStream reply;
    if (databases[aSession]->StatementAlloc(prepared, 10000) != 0 ||
        prepared->Prepare(stQuery, u"SELECT b FROM t WHERE a = ?", &reply) != 0) {
      failures[aSession].push_back("prepare: " + ErrorReplyText(reply));
    } else {
      for (int32_t i = 0; i < kRuns; ++i) {
        const int32_t key = 1 + (aSession + i) % kSessions;
        const std::string expected = "0: " + std::to_string(key * 10);
        std::string seen;
        if (SetIntParameter(*prepared, key) != 0)
          seen = "set parameters";
        else
          seen = Shown(ExecuteStatement(*prepared));
        if (seen != expected) failures[aSession].push_back("prepared " + std::to_string(key) + ": " + seen);
        const int32_t direct = 1 + (key % kSessions);
        seen = Shown(RunStatement(databases[aSession], "SELECT b FROM t WHERE a = " + std::to_string(direct)));
        if (seen != "0: " + std::to_string(direct * 10))
          failures[aSession].push_back("direct " + std::to_string(direct) + ": " + seen);
      }
    }
    if (prepared) TzbAbstractServerObject::FreeObject(prepared);
    running.fetch_sub(1);
  };
  auto buildAndDrop = [&] {
    start.arrive_and_wait();
    TzbServerDatabase* db = databases[kSessions];
    int32_t builds = 0;
    while (builds < 3 || running.load() > 0) {
      for (const char* text : {"CREATE TABLE u (x INTEGER)", "DROP TABLE u"}) {
        const TStatementRun run = RunStatement(db, text);
        if (run.Code != 0) failures[kSessions].push_back(std::string(text) + ": " + run.Error);
      }
      ++builds;
    }
  };
  std::vector<std::thread> threads;
  for (int32_t s = 0; s < kSessions; ++s) threads.emplace_back(session, s);
  threads.emplace_back(buildAndDrop);
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& failure : failures) EXPECT_TRUE(failure.empty()) << failure.front();
  for (TzbServerSession* s : sessions) TzbAbstractServerObject::FreeObject(s);
}

// A prepared hash join and a prepared merge join, each run with one set of
// parameter values after another, answer as the same statement made afresh
// with the values written in. What a join whose row builder serves every
// execution works out from the statement alone (the split of the join term,
// the copies of the filters that act on a table before the join, their
// ranges' plans, the join indices) is worked out at the first execution and
// kept for the later ones; an index that another session creates or drops
// makes the next execution work it out again, once. A SELECT binds an outer
// join, and the joins beneath it, afresh at every execution: there the
// count is not asked.
TEST_F(TSqlEngineTest, APreparedHashOrMergeJoinKeepsItsFilterCopiesAndAnswersAsAFreshStatement) {
  MakeJoinTables();
  EXPECT_EQ(Change("INSERT INTO t VALUES (1, 10), (2, 20)"), 2);
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOtherSession(otherSession, other));
  using TValues = std::vector<std::optional<int32_t>>;
  struct TStep {
    std::string OtherSession;
    TValues Values;
    std::optional<bool> Builds;
  };
  struct TCase {
    std::string Text;
    std::string Road;  // the plan log's line of the join's road
    std::vector<TStep> Steps;
  };
  // The merge join is what runs with the hash join off.
  const std::string merge = "#L+ SET $SQL$NO_HASH_JOIN = 1; ";
  const TCase cases[] = {
      {"#L+ SELECT q.id * 100 + r.id AS b FROM q, r WHERE r.k = q.k AND r.id > ? AND q.g = ? AND r.g <> ?",
       "Hash join. Driving (outer) table:",
       {{"", {0, 1, 0}, true},
        {"", {3, 0, std::nullopt}, false},
        {"", {std::nullopt, 1, 2}, false},
        {"CREATE INDEX qi ON q (id)", {0, 1, 0}, true},
        {"", {4, 2, 1}, false},
        {"DROP INDEX q.qi", {0, 0, 2}, true},
        {"", {1, 1, 1}, false}}},
      {"#L+ SELECT q.id * 100 + r.id AS b FROM q LEFT JOIN r ON r.k = q.k AND r.g <> ? WHERE q.g = ?",
       "Hash join. Driving (outer) table:",
       {{"", {1, 1}, {}},
        {"", {std::nullopt, 0}, {}},
        {"CREATE INDEX rg ON r (g)", {2, 1}, {}},
        {"", {0, std::nullopt}, {}}}},
      {merge + "SELECT q.id * 100 + r.id AS b FROM q JOIN r ON r.k = q.k AND q.id < ? LEFT OUTER JOIN t ON "
               "t.a = q.id WHERE r.g = ?",
       "Prep-time:",
       {{"", {5, 1}, {}},
        {"", {10, 0}, {}},
        {"", {std::nullopt, 1}, {}},
        {"DROP INDEX r.rg", {10, 2}, {}},
        {"", {3, 2}, {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlStatement* prepared = Alloc();
    TzbMemoryStream reply;
    ASSERT_EQ(0u, Prepare(*prepared, c.Text, reply)) << ErrorReplyText(reply);
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE(step.OtherSession + " / " + WithValues(c.Text, step.Values));
      if (!step.OtherSession.empty()) {
        const TStatementRun run = RunStatement(other, step.OtherSession);
        ASSERT_EQ(run.Code, 0u) << run.Error;
      }
      ASSERT_EQ(SetIntParameters(*prepared, step.Values), 0u);
      const int64_t builds = zbSqlJoinStructureBuilds();
      const TStatementRun run = ExecuteStatement(*prepared);
      if (step.Builds) {
        EXPECT_EQ(zbSqlJoinStructureBuilds() > builds, *step.Builds);
      }
      EXPECT_TRUE(run.Logged(c.Road));
      const std::string answer = ShownSorted(run);
      EXPECT_TRUE(answer.starts_with("0:")) << answer;
      EXPECT_EQ(answer, ShownSorted(RunStatement(fDb, WithValues(c.Text, step.Values))));
    }
    TzbAbstractServerObject::FreeObject(prepared);
  }
  TzbAbstractServerObject::FreeObject(otherSession);
}

// A prepared statement whose FROM holds a table made of other tables (an
// aliased join, a derived SELECT, a UNION or EXCEPT, a view over a join)
// reads, at every execution, what that execution's parameter values and the
// committed rows of that moment give: it answers as the same statement made
// afresh with the values written in, after another session's inserts,
// updates and deletes too. Each runs with the hash join allowed and off.
TEST_F(TSqlEngineTest, APreparedStatementRebuildsItsTablesInFromAtEveryExecution) {
  MakeJoinTables();
  EXPECT_EQ(Change("CREATE VIEW qr AS SELECT q.id AS qid, r.id AS rid, r.g AS g FROM q JOIN r ON r.k = q.k"), 0);
  TzbServerSession* otherSession = nullptr;
  TzbServerDatabase* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOtherSession(otherSession, other));
  using TValues = std::vector<std::optional<int32_t>>;
  struct TStep {
    std::string OtherSession;
    TValues Values;
  };
  struct TCase {
    std::string Text;
    std::vector<TStep> Steps;
  };
  // Another session's changes between executions, undone by the last.
  const std::vector<TStep> changes = {{"", {}},
                                      {"INSERT INTO r VALUES (11, 2, 1)", {}},
                                      {"UPDATE q SET g = 1 WHERE id = 6", {}},
                                      {"DELETE FROM r WHERE id = 11", {}},
                                      {"UPDATE q SET g = 0 WHERE id = 6", {}}};
  const std::string texts[] = {
      "SELECT j.id * 100 + j.k AS b FROM (q JOIN r ON r.k = q.k AND q.id < ? AND r.g <> ?) AS j WHERE j.g = ?",
      "SELECT d.id * 100 + r.id AS b FROM (SELECT id, k FROM q WHERE id < ?) AS d JOIN r ON r.k = d.k WHERE r.g = ?",
      "SELECT u.id * 100 + r.id AS b FROM (SELECT id, k FROM q WHERE g = ? UNION SELECT id, k FROM r WHERE id > ?) "
      "AS u JOIN r ON r.k = u.k",
      "SELECT e.id AS b FROM (SELECT id FROM q EXCEPT SELECT id FROM r WHERE g = ?) AS e",
      "SELECT v.qid * 100 + v.rid AS b FROM qr AS v WHERE v.g = ? AND v.qid < ?",
  };
  const std::vector<TValues> runs[] = {
      {{5, 1, 1}, {10, 0, 0}, {std::nullopt, 2, 1}, {3, 1, 1}},
      {{5, 1}, {10, 0}, {std::nullopt, 1}, {3, 2}},
      {{1, 8}, {0, 3}, {std::nullopt, 9}, {1, 8}},
      {{1}, {0}, {std::nullopt}, {2}},
      {{1, 6}, {0, 5}, {2, std::nullopt}, {1, 3}},
  };
  std::vector<TCase> cases;
  for (const char* prefix : {"", "SET $SQL$NO_HASH_JOIN = 1; "}) {
    for (size_t i = 0; i < std::size(texts); ++i) {
      TCase parameters{prefix + texts[i], {}};
      for (const TValues& values : runs[i]) parameters.Steps.push_back({"", values});
      cases.push_back(parameters);
      TCase committed{prefix + texts[i], changes};
      for (TStep& step : committed.Steps) step.Values = runs[i].front();
      cases.push_back(committed);
    }
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlStatement* prepared = Alloc();
    TzbMemoryStream reply;
    ASSERT_EQ(0u, Prepare(*prepared, c.Text, reply)) << ErrorReplyText(reply);
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE(step.OtherSession + " / " + WithValues(c.Text, step.Values));
      if (!step.OtherSession.empty()) {
        const TStatementRun run = RunStatement(other, step.OtherSession);
        ASSERT_EQ(run.Code, 0u) << run.Error;
      }
      ASSERT_EQ(SetIntParameters(*prepared, step.Values), 0u);
      const std::string answer = ShownSorted(ExecuteStatement(*prepared));
      EXPECT_TRUE(answer.starts_with("0:")) << answer;
      EXPECT_EQ(answer, ShownSorted(RunStatement(fDb, WithValues(c.Text, step.Values))));
    }
    TzbAbstractServerObject::FreeObject(prepared);
  }
  TzbAbstractServerObject::FreeObject(otherSession);
}

}  // namespace

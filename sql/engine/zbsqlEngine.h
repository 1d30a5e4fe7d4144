#pragma once
// The SQL engine a server engine hands its statements to, and the server
// statement that prepares a client's text into a statement tree, runs it
// and writes the exec reply.
//
// Exec reply, StatementExecReply (after a successful execution; integers
// little-endian):
//   u32 cursor handle (0: none)
//   [dictionary of the cursor for the session's client version]  with a cursor
//   u8  live flag                                                 with a cursor
//   i32 index identifier (-1 when unknown)   with a cursor, client version >= 20000
//   i32 rows affected                                             without a cursor
//   i32 records read
//   i32 n, n x (i32 L, L bytes of a log line in the ANSI code page)
// An in-process caller, who gets the cursor itself, finds the stream
// positioned at the live flag (or at the rows affected without a cursor).
//
// Error reply: i32 L, then L bytes of the error text in the ANSI code page.
//
// Parameter reply, StatementParamsReply (get parameters, tagged writer): integer n, then per
// entry its field type and, for an output, input-output or result entry,
// the byte length of its value and the value as a list of raw bytes (none
// for length 0); any other entry writes 0.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/zbsrServerStatement.h"
#include "engine/zbsrSqlEngineBase.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLSecrets.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlLoaderSettings.h"

class TzbSqlStatement;
class TzbSqlBlock;
class TzbSqlCREATEPROC;
class TzbSqlCREATETRIGGER;

class TzbsdCursorWrapper;

class TzbSqlEngine : public TzbBaseSqlEngine, public TzbSqlLoaderSettingsSource {
  ZB_CLASS(TzbSqlEngine, TzbBaseSqlEngine)

 public:
  // The locale every database proxy gets unless set: the system default.
  static constexpr int32_t kDefaultLCID = 2048;

  explicit TzbSqlEngine(TComponent* aOwner = nullptr);
  ~TzbSqlEngine() override;

  // Only while inactive; otherwise raises and keeps the value.
  TzbSqlPSMDictionaryMode DictionaryMode() const noexcept { return sqeDictionaryMode; }
  void SetDictionaryMode(TzbSqlPSMDictionaryMode aValue);
  bool StmtLogging() const noexcept { return sqeStmtLogging.load(); }
  void SetStmtLogging(bool aValue) noexcept { sqeStmtLogging.store(aValue); }
  std::string StmtLogTableName() const;
  void SetStmtLogTableName(const std::string& aValue);
  std::string StmtLogPathName() const;
  void SetStmtLogPathName(const std::string& aValue);
  // The field cache is gone: always false, and setting it does nothing.
  bool UseFieldCache() const noexcept { return false; }
  void SetUseFieldCache(bool) noexcept {}
  int32_t LCID() const noexcept { return sqeLCID; }
  void SetLCID(int32_t aValue) noexcept { sqeLCID = aValue; }
  // The key and password of every database's routine tables (setting
  // "SqlSystemPassword"); its default is public, not a secret.
  std::string SqlSystemPassword() const;
  void SetSqlSystemPassword(const std::string& aValue);

  // The statements alive.
  int32_t StatementCount();

  // The stored triggers of aTableName in aDatabase's routine dictionary, in
  // the order of its target index, read under the dictionary's lock; false
  // (and no list) when there is none or the name begins "UnnamedTable".
  bool LoadTriggersForTable(TzbSqlDatabaseProxy* aDatabase, const std::string& aTableName,
                            std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>>& aTriggerList);

  // The statement log (StatementLogTable). Begin gives the bookmark of the
  // new row (owned by the caller; empty when nothing could be written);
  // Complete finishes that row and frees the bookmark. A failure of the log never fails the
  // statement: it goes to the event log and that row is skipped.
  std::vector<uint8_t> StmtLogBegin(TzbSqlStatement& aStatement);
  // aQuery, when given, replaces the row's query text (its secrets masked
  // anew).
  void StmtLogComplete(std::vector<uint8_t>& aBookmark, uint32_t aResult, const std::string& aErrorText,
                       const std::u16string* aQuery = nullptr);

  void PrepareShutdown() override;
  uint32_t StatementAlloc(TzbAbstractDatabase* aDatabase, TzbAbstractStatement*& aStatement,
                          uint32_t aTimeout) override;

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

 protected:
  void scStopping() override;

 private:
  friend class TzbSqlStatement;
  // Frees the log table, its database and its session, in this order.
  void StmtLogClose() noexcept;
  // Opens what the log lacks; false when it cannot be written.
  bool StmtLogOpen(TzbSqlStatement& aStatement);
  void StmtLogFailed(const std::string& aWhat, std::exception_ptr aError);
  // Frees every statement once no call runs on it, waiting for those that
  // run and for those another thread is destroying.
  void FreeStatements();
  // Wakes a stop waiting for statements; a no-op unless one stops.
  void StatementIdle();

  // Set while the stop frees the statements: a call that would start on one
  // is refused instead, so the stop never waits for a statement to become idle again.
  std::atomic<bool> sqeStopping{false};
  std::mutex sqeIdleLock;
  std::condition_variable sqeIdle;
  uint64_t sqeIdleGeneration = 0;  // guarded by sqeIdleLock

  std::atomic<bool> sqeStmtLogging{false};
  TzbAbstractDatabase* sqeStmtLogDatabase = nullptr;
  TzbAbstractSession* sqeStmtLogSession = nullptr;
  TzbsdCursorWrapper* sqeStmtLogTable = nullptr;  // one reference held
  uint32_t sqeStmtBookmarkSize = 0;
  std::string sqeStmtLogLastCause;  // logged once until another one comes
  std::string sqeStmtLogTableName = "QueryLog";
  std::string sqeStmtLogPathName;
  TzbPadlock sqeStatementsPadlock;
  TzbSqlStatement* sqeStatementsHead = nullptr;
  TzbSqlStatement* sqeStatementsTail = nullptr;
  TzbSqlPSMDictionaryMode sqeDictionaryMode = dmPersistant;
  int32_t sqeLCID = kDefaultLCID;
  mutable TzbPadlock sqeSystemPasswordLock;
  std::string sqeSqlSystemPassword;  // guarded by sqeSystemPasswordLock
};

class TzbSqlStatement : public TzbServerStatement {
  ZB_CLASS(TzbSqlStatement, TzbServerStatement)

 public:
  TzbSqlStatement(TzbSqlEngine* aSqlEngine, TzbSqlAbstractDatabase* aDatabase, uint32_t aTimeout);
  ~TzbSqlStatement() override;

  TzbSqlEngine* SqlEngine() const noexcept { return sqsSqlEngine; }
  TzbSqlDatabaseProxy* DatabaseProxy() const noexcept { return sqsDatabaseProxy; }
  TzbSqlBlock* RootNode() const noexcept { return sqsRootNode.get(); }
  const std::u16string& Source() const noexcept { return sqsSource; }
  // The source with its secrets masked: what logs and error data show.
  std::u16string MaskedSource() const { return sqsSource.empty() ? sqsSource : sqsSecrets.Masked; }
  bool Prepared() const noexcept { return sqsRootNode != nullptr || sqsStoredProc != nullptr; }
  // The procedure loaded by a stored-procedure prepare; nil otherwise.
  TzbSqlCREATEPROC* StoredProc() const noexcept { return sqsStoredProc.get(); }

  uint32_t ssPrepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream* aStream) override;
  uint32_t ssExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) override;
  uint32_t ssSetParams(const TzbSqlParamList& aParams, TStream* aStream) override;
  uint32_t ssGetParams(TzbSqlParamList& aParams, TStream* aStream) override;
  // The secrets of aText join those of the statement's own: every log line,
  // error text and statement-log row of the statement masks them too.
  void ssTextRun(const std::u16string& aText) override;
  // The server statement's operations, counted as calls on the statement so
  // that the engine's stop frees it only when none runs.
  uint32_t Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream* aStream) override;
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) override;
  uint32_t SetParams(const TzbSqlParamList& aParams, TStream* aStream) override;
  uint32_t GetParams(TzbSqlParamList& aParams, TStream* aStream) override;

  void PrepareDestroy() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  // The engine's conversion, with the secrets of the text masked in the
  // line it logs and in the text it keeps for the thread.
  uint32_t asoConvertException(std::exception_ptr aException) override;

  // The error reply of aText.
  static void WriteErrorReply(TStream& aStream, const std::string& aText);

 private:
  friend class TzbSqlEngine;
  class TCall;
  // Parses aTokens, the tokens of aText (aComplete: of all of it).
  void Compile(std::unique_ptr<std::u16string> aText, std::unique_ptr<TTokenList> aTokens, bool aComplete);
  // Loads the procedure aName through the routine dictionary of the
  // statement's database.
  void LoadStoredProc(const std::string& aName);
  void FreeTree() noexcept;
  void EnsureProxy();
  void WriteExecReply(TStream& aStream, TzbAbstractCursor* aCursor, bool aLive, int32_t aRowsAffected,
                      int32_t aRecordsRead);
  uint32_t RunExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream, std::string& aErrorText);

  TzbSqlEngine* sqsSqlEngine;
  TzbSqlStatement* sqsSqlEnginePrev = nullptr;
  TzbSqlStatement* sqsSqlEngineNext = nullptr;
  TzbSqlParseResult sqsParse;  // tokens and parser of the prepared text
  std::unique_ptr<TzbSqlBlock> sqsRootNode;
  std::u16string sqsSource;
  // At most one of sqsRootNode and sqsStoredProc is set; the slots hold
  // the procedure's parameter values, one per declared parameter.
  std::unique_ptr<TzbSqlCREATEPROC> sqsStoredProc;
  TzbIntf<IzbTypedVariantList> sqsStoredProcParms;
  TzbSqlSecrets sqsSecrets;  // of the text last prepared, and of the texts it ran
  bool sqsSecretsGrew = false;  // since the execution began
  TzbSqlDatabaseProxy* sqsDatabaseProxy = nullptr;  // owned
  std::unique_ptr<std::u16string> sqsWideQuery;  // the tokens point into it
  std::unique_ptr<TStringList> FLocals;
  // Calls running on the statement; a direct execution counts as one from
  // its prepare until it frees the statement.
  std::atomic<int32_t> sqsCalls{0};
  bool sqsDirectPinned = false;
};

#pragma once
// The local engine's SQL statement: the link between a database of a session
// and the SQL engine. The four public operations run under the session's
// lock with the statement's deadline and count executions in the engine; the
// SQL engine's statement class does the work in the four ss operations.
// Statements are made only by the SQL engine (TzbBaseSqlEngine::StatementAlloc),
// which the server database asks.

#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"

class TzbServerStatement : public TzbAbstractStatement {
  ZB_CLASS(TzbServerStatement, TzbAbstractStatement)

 public:
  uint32_t Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream* aStream) override;
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) override;
  uint32_t SetParams(const TzbSqlParamList& aParams, TStream* aStream) override;
  uint32_t GetParams(TzbSqlParamList& aParams, TStream* aStream) override;

  // The SQL engine's work; each answers an error code and writes its reply
  // to aStream.
  virtual uint32_t ssPrepare(TzbStatementType aStatementType, const std::u16string& aQueryText,
                             TStream* aStream) = 0;
  virtual uint32_t ssExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) = 0;
  virtual uint32_t ssSetParams(const TzbSqlParamList& aParams, TStream* aStream) = 0;
  virtual uint32_t ssGetParams(TzbSqlParamList& aParams, TStream* aStream) = 0;
  // A text the statement runs besides its own (EXECUTE IMMEDIATE builds
  // one): the engine masks what it holds wherever it shows the statement.
  virtual void ssTextRun(const std::u16string&) {}

  // ssExec inside the engine's counters: executing while it runs (also when
  // it raises), executed once it has returned, whatever its code.
  uint32_t ssExecCounted(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream);
  // Set by the database for a direct execution, cleared by Exec.
  using TzbAbstractStatement::SetExecDirect;

 protected:
  // Joins aDatabase's statement list with aTimeout.
  TzbServerStatement(TzbSqlAbstractDatabase* aDatabase, uint32_t aTimeout);
};

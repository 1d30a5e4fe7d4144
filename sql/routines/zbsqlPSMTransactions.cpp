// BEGIN, COMMIT and ROLLBACK: the database proxy's one explicit transaction,
// which cannot nest. The data-change statements run nested inside it. A
// statement's proxy shares it with the other statements of its server
// database, so it spans statements and batches. ROLLBACK always succeeds:
// without a transaction there is nothing to undo.
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"

namespace {
TzbSqlDatabaseProxy& StatementDatabase(const TzbSqlRootNode& aNode) {
  TzbSqlDatabaseProxy* database = aNode.Database();
  if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
  return *database;
}

void RequireExplicit(const TzbSqlDatabaseProxy& aDatabase) {
  if (!aDatabase.ExplicitTransInProgress())
    throw EzbInternalSQLException(std::string("No explicit transaction is currently in progress"));
}
}  // namespace

uint32_t TzbSqlBeginTransaction::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&,
                                         int32_t&) {
  TzbSqlDatabaseProxy& database = StatementDatabase(*this);
  if (database.ExplicitTransInProgress())
    throw EzbInternalSQLException(
        std::string("Explicit transaction already in progress - nested transactions are not supported"));
  const uint32_t result = database.StartTransaction(fSnapshot, false, false);
  if (result == 0) database.SetExplicitTransInProgress(true);
  return result;
}

uint32_t TzbSqlCommitTransaction::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&,
                                          int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("COMMIT not supported in no processing mode"));
  TzbSqlDatabaseProxy& database = StatementDatabase(*this);
  RequireExplicit(database);
  // A refused commit raises here, before the flag is cleared.
  database.Commit();
  database.SetExplicitTransInProgress(false);
  return 0;
}

uint32_t TzbSqlRollbackTransaction::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&,
                                            int32_t&) {
  TzbSqlDatabaseProxy& database = StatementDatabase(*this);
  if (!database.ExplicitTransInProgress()) return 0;
  database.AbortTransaction();
  database.SetExplicitTransInProgress(false);
  return 0;
}

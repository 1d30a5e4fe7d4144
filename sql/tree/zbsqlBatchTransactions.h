#pragma once
// The transactions a batch runs its statements in, as the batch drives
// them. The database proxy (access/zbsqlDatabaseProxy.h) implements them,
// and zbSqlBatchTransactions hands a statement's proxy over as them
// (defined in access/zbsqlProxiesDatabase.cpp), so that the batch compiles
// without the stage that reaches the databases.

#include <cstdint>

class TzbAbstractDatabase;
class TzbSqlDatabaseProxy;

class TzbSqlBatchTransactions {
 public:
  // The transaction state when an execution began (MarkTransaction), which
  // RollbackAfterFailure compares with after a failure.
  struct TTransactionMark {
    uint32_t Explicit = 0;
    int32_t Level = -1;  // of the server transaction; -1: none ran
  };

  virtual TzbAbstractDatabase* ServerDatabase() const = 0;
  virtual bool ExplicitTransInProgress() const noexcept = 0;
  virtual void SetExplicitTransInProgress(bool aValue) noexcept = 0;
  virtual uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) = 0;
  virtual void Commit() = 0;
  virtual void AbortTransaction() = 0;
  virtual void ClearTempTables() = 0;
  virtual TTransactionMark MarkTransaction() const = 0;
  virtual bool RollbackAfterFailure(const TTransactionMark& aMark) noexcept = 0;

 protected:
  ~TzbSqlBatchTransactions() = default;
};

// aProxy as the transactions it runs; nil for nil.
TzbSqlBatchTransactions* zbSqlBatchTransactions(TzbSqlDatabaseProxy* aProxy) noexcept;

#pragma once
// What statement trees ask of the database a statement runs against: its
// transactions, its temporary tables and the passwords with which it opens
// encrypted tables. The SQL engine's proxy implements it; until it exists,
// tests stand in with a recording fake.
//
// A proxy belongs to one server statement and is used by the thread that
// prepares or runs it.

#include <cstdint>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"

class TStringList;
class TzbAbstractDatabase;
class TzbBaseSqlFunctionResolver;

class TzbSqlDatabaseProxy : public TzbObject {
  ZB_CLASS(TzbSqlDatabaseProxy, TzbObject)

 public:
  ~TzbSqlDatabaseProxy() override = default;

  // The server database the proxy works on; nil when none.
  virtual TzbAbstractDatabase* ServerDatabase() const = 0;
  // The result code of starting a server transaction; aNoMoreNested is
  // dropped while the running one has a force-nested count above 0.
  virtual uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) = 0;
  // Both raise a failure code as an error; AbortTransaction does nothing
  // without a running transaction.
  virtual void Commit() = 0;
  virtual void AbortTransaction() = 0;
  // Frees every temporary table opened through the proxy.
  virtual void ClearTempTables() = 0;
  virtual void AddPasswords(const TStringList& aList) = 0;
  virtual void RemovePasswords(const TStringList& aList) = 0;
  virtual void RemoveAllPasswords() = 0;

  // Name resolution. The proxy for the database aName names (empty or the
  // USE default: this one), nil when none.
  virtual TzbSqlDatabaseProxy* GetDatabase(const std::string& aName) {
    return aName.empty() || aName == DefaultDatabaseName() ? this : nullptr;
  }
  // The database USE made current; empty when none.
  virtual std::string DefaultDatabaseName() const { return {}; }
  // The database's function resolver hub; nil sends lookups to the
  // process-wide hub.
  virtual TzbBaseSqlFunctionResolver* FunctionResolverHub() { return nullptr; }

  // True while a transaction opened by a transaction statement or an ATOMIC
  // block runs.
  bool ExplicitTransInProgress() const noexcept { return sdpExplicitTransInProgress; }
  void SetExplicitTransInProgress(bool aValue) noexcept { sdpExplicitTransInProgress = aValue; }

  // The last auto-increment value a statement through this proxy produced;
  // 0 when none (IDENTITY then asks the server database).
  uint32_t LastAutoInc() const noexcept { return sdpLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) noexcept { sdpLastAutoInc = aValue; }

 protected:
  TzbSqlDatabaseProxy() = default;

 private:
  bool sdpExplicitTransInProgress = false;
  uint32_t sdpLastAutoInc = 0;
};

#pragma once
// The local engine's transaction context: it starts, commits and rolls back
// the one transaction of a client or of a database's own context; nesting
// happens inside that transaction as levels.

#include <cstdint>
#include <vector>

#include "dictionary/zbsdServerServices.h"

class TzbServerSession;
class TzbServerTransaction;

class TzbServerTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TzbServerTransContext, TzbAbstractTransContext)

 public:
  // Create with zbCreateServerObject.
  TzbServerTransContext(TzbAbstractSession* aSession, uint32_t aTimeout);
  ~TzbServerTransContext() override;

  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                const std::vector<TzbAbstractCursor*>& aCursors) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

  // The current transaction, nil when none; read it under the session's
  // lock (or under stcTransactionPadlock from another thread).
  TzbServerTransaction* Transaction() const noexcept { return stcTransaction; }

  // --- Completed with the implementation.

  // Guards stcTransaction against the transaction's own destruction and
  // against Failed and atcForceRollback from other threads.
  TzbPadlock stcTransactionPadlock;
  // Cleared by the transaction itself when it is destroyed.
  TzbServerTransaction* stcTransaction = nullptr;
  // Transactions started here are fail-safe unless the start overrides it.
  bool stcForceFailSafe = false;
};

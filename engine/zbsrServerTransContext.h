#pragma once
// The local engine's transaction context: it starts, commits and rolls back
// the one transaction of a client or of a database's own context; nesting
// happens inside that transaction as levels.
//
//   no transaction --start--> level 0 --start--> level 1 ... (or a counted
//        ^                      |                  pending start on a level
//        |                      |                  marked no-more-nested)
//        +--- commit/rollback --+  (each ends the innermost level; the last
//                                   frees the transaction)
//   Failed: every level rolled back at once; no start works afterwards (15443).
//
// Threads: the public operations run under the session's lock, so one
// thread at a time; the internal ones (st...) under their caller's session
// lock. Failed and atcForceRollback may come from any thread. Every
// operation that works on the transaction holds stcTransactionPadlock for
// the whole of that work, so another thread's Failed waits for a commit or
// rollback in progress and then rolls back what is left.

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

  // Each sets the thread's deadline from the context's timeout and runs its
  // internal operation under the session's lock.
  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                const std::vector<TzbAbstractCursor*>& aCursors) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  // 10257 without a transaction (aTransLevel untouched); else the innermost
  // level's number plus its pending nested starts.
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

  // A new transaction, or a nested level in the current one (aForceNested:
  // even on a level marked no-more-nested). aOverrideForceFailsafe: not
  // fail-safe merely because stcForceFailSafe is set. aNoMoreNested marks
  // the innermost level afterwards, also after an error.
  uint32_t stcTransactionStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe, bool aNoMoreNested,
                               bool aForceNested);
  // As stcTransactionStart, then every cursor (each a table cursor of a
  // database of this context, else 9990 and nothing started) takes its
  // table's transaction lock, exclusive unless aSnapShot; the first failure
  // rolls back the level just started and is the result.
  uint32_t stcTransactionStartWith(bool aFailSafe, bool aSnapShot, const std::vector<TzbAbstractCursor*>& aCursors,
                                   bool aOverrideForceFailsafe, bool aNoMoreNested, bool aForceNested);
  uint32_t stcTransactionCommit();
  uint32_t stcTransactionRollback();
  uint32_t stcTransactionMarkCorrupted();

  // Marks the context failed and rolls its transaction back completely; a
  // transaction that survives that is failed as a whole.
  void Failed() override;
  // Rolls back level after level until the context has no transaction.
  void atcForceRollback() override;

  // The current transaction, nil when none; read it under the session's
  // lock (or under stcTransactionPadlock from another thread).
  TzbServerTransaction* Transaction() const noexcept { return stcTransaction; }

  // Guards stcTransaction against the transaction's own destruction and
  // against Failed and atcForceRollback from other threads. Re-entrant: the
  // transaction's destructor takes it inside a commit or rollback.
  TzbPadlock stcTransactionPadlock{true};
  // Cleared by the transaction itself when it is destroyed.
  TzbServerTransaction* stcTransaction = nullptr;
  // Transactions started here are fail-safe unless the start overrides it.
  bool stcForceFailSafe = false;

 private:
  // Steps 1 to 3 of a start (without the no-more-nested mark); the
  // after-notification only with aNotifyAfter. Holds stcTransactionPadlock.
  uint32_t stcStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe, bool aForceNested,
                    bool aNotifyAfter);
  // The frame of a public operation: deadline, session lock, aWork.
  template <class TWork>
  uint32_t stcPublic(TWork&& aWork);
};

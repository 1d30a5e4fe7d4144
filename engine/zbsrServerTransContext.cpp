#include "engine/zbsrServerTransContext.h"

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"

namespace {

[[noreturn]] void RaiseLevelInUse() {
  throw EzbServerEngineException(zbErr::IllegalReentry,
                                 "The current transaction level is in use. Can't commit or rollback");
}

// Whether aCursor is a cursor of this engine whose database works in aContext.
bool IsCursorOf(TzbAbstractCursor* aCursor, TzbServerTransContext* aContext) {
  if (!aCursor) return false;
  auto* database = dynamic_cast<TzbServerDatabase*>(aCursor->Database());
  return database && database->TransContext() == aContext;
}

// An SQL transaction of a database lasts while the level it began as runs:
// one that a commit or rollback of aContext ended, also one the client asked
// for itself rather than through COMMIT or ROLLBACK, is no longer the
// database's open one. Outside the transaction padlock: the session's
// database list comes first in the session's clean-up.
void ServerTransContextForgetEndedSqlTransactions(TzbServerTransContext* aContext) noexcept {
  try {
    int32_t level = -1;
    {
      TzbPadlockHold hold(aContext->stcTransactionPadlock);
      if (TzbServerTransaction* running = aContext->Transaction()) {
        const TzbBaseTransactionLevel* innermost = running->TransLevel();
        level = innermost ? innermost->Level() : 0;
      }
    }
    TzbAbstractSession* session = aContext->Session();
    if (!session) return;
    session->ForEachDatabase([&](TzbAbstractDatabase* aDatabase) {
      auto* sql = dynamic_cast<TzbSqlAbstractDatabase*>(aDatabase);
      if (sql && sql->TransContext() == aContext && sql->SqlTransaction() != 0 && sql->SqlTransactionLevel() > level)
        sql->SetSqlTransaction(0, -1);
    });
  } catch (...) {
  }
}

}  // namespace

TzbServerTransContext::TzbServerTransContext(TzbAbstractSession* aSession, uint32_t aTimeout)
    : TzbAbstractTransContext(aSession, aTimeout) {}

// The inherited destruction rolled back what was open (atcForceRollback).
TzbServerTransContext::~TzbServerTransContext() = default;

// ---------------------------------------------------------------------------
// Public operations

template <class TWork>
uint32_t TzbServerTransContext::stcPublic(TWork&& aWork) {
  zbSetDeadline(Timeout());
  return RunLocked(std::forward<TWork>(aWork));
}

uint32_t TzbServerTransContext::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return stcPublic([&] { return stcTransactionStart(aFailSafe, aSnapShot, false, false, false); });
}

uint32_t TzbServerTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                     const std::vector<TzbAbstractCursor*>& aCursors) {
  return stcPublic([&] { return stcTransactionStartWith(aFailSafe, aSnapShot, aCursors, false, false, false); });
}

uint32_t TzbServerTransContext::TransactionCommit() {
  return stcPublic([&] {
    const uint32_t result = stcTransactionCommit();
    ServerTransContextForgetEndedSqlTransactions(this);
    return result;
  });
}

uint32_t TzbServerTransContext::TransactionRollback() {
  return stcPublic([&] {
    const uint32_t result = stcTransactionRollback();
    ServerTransContextForgetEndedSqlTransactions(this);
    return result;
  });
}

uint32_t TzbServerTransContext::TransactionCorrupted() {
  return stcPublic([&] { return stcTransactionMarkCorrupted(); });
}

uint32_t TzbServerTransContext::TransactionGetLevel(int32_t& aTransLevel) {
  return stcPublic([&]() -> uint32_t {
    TzbPadlockHold hold(stcTransactionPadlock);
    if (!stcTransaction) return zbErr::NoTransactionInProgress;
    const TzbBaseTransactionLevel* level = stcTransaction->TransLevel();
    aTransLevel = level ? level->Level() : 0;
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Internal operations

uint32_t TzbServerTransContext::stcStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                         bool aForceNested, bool aNotifyAfter) {
  TzbPadlockHold hold(stcTransactionPadlock);
  try {
    if (TzbServerTransaction* trans = stcTransaction) {
      if (IsFailed()) trans->MarkCorrupted();
      if (const uint32_t state = trans->CheckState()) return state;
      const TzbActionArgs args = {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot),
                                  TzbActionArg::Obj(trans), TzbActionArg::Bool(aForceNested)};
      if (const uint32_t veto = NotifyExtenders(eaTransactionStart, true, args)) return veto;
      trans->StartNested(aForceNested);
      if (aNotifyAfter) NotifyExtenders(eaTransactionStart, false, args);
      return 0;
    }
    if (IsFailed()) return zbErr::TransactionCorrupt;
    if (const uint32_t veto =
            NotifyExtenders(eaTransactionStart, true,
                            {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot), TzbActionArg::Obj(nullptr),
                             TzbActionArg::Bool(aForceNested)}))
      return veto;
    // An extender may have let another thread fail the context meanwhile.
    if (IsFailed()) return zbErr::TransactionCorrupt;
    stcTransaction = new TzbServerTransContextOwnedTransaction(this, aSnapShot, aFailSafe, aOverrideForceFailsafe);
    if (aNotifyAfter)
      NotifyExtenders(eaTransactionStart, false,
                      {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot), TzbActionArg::Obj(stcTransaction),
                       TzbActionArg::Bool(aForceNested)});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTransContext::stcTransactionStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                                    bool aNoMoreNested, bool aForceNested) {
  TzbPadlockHold hold(stcTransactionPadlock);
  const uint32_t result = stcStart(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested, true);
  if (aNoMoreNested && stcTransaction && stcTransaction->TransLevel()) stcTransaction->MarkNoMoreNested();
  return result;
}

uint32_t TzbServerTransContext::stcTransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                        const std::vector<TzbAbstractCursor*>& aCursors,
                                                        bool aOverrideForceFailsafe, bool aNoMoreNested,
                                                        bool aForceNested) {
  try {
    for (TzbAbstractCursor* cursor : aCursors)
      if (!IsCursorOf(cursor, this)) return zbErr::InvalidHandle;
  } catch (...) {
    return zbErr::InvalidHandle;
  }
  // Held through the table-lock waits as well: another thread's Failed must
  // not free the transaction under a cursor that is queueing for it.
  TzbPadlockHold hold(stcTransactionPadlock);
  uint32_t result = stcStart(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested, false);
  if (result != 0) return result;
  // Every table is locked before the client works on any of them.
  for (TzbAbstractCursor* cursor : aCursors) {
    auto* tableCursor = dynamic_cast<TzbServerTableCursor*>(cursor);
    if (!tableCursor) {
      result = zbErr::InvalidHandle;
      break;
    }
    try {
      result = tableCursor->sbcBeginContentLock(!aSnapShot, false);
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    if (result != 0) break;
  }
  try {
    if (result != 0) {
      // The level just opened, or the whole transaction when it was new.
      if (stcTransaction) stcTransaction->Rollback();
      return result;
    }
    NotifyExtenders(eaTransactionStart, false,
                    {TzbActionArg::Bool(aFailSafe), TzbActionArg::Bool(aSnapShot), TzbActionArg::Obj(stcTransaction),
                     TzbActionArg::Bool(aForceNested)});
  } catch (...) {
    const uint32_t converted = asoConvertException(std::current_exception());
    // The lock failure stays the answer when its rollback failed too.
    return result != 0 ? result : converted;
  }
  if (aNoMoreNested && stcTransaction && stcTransaction->TransLevel()) stcTransaction->MarkNoMoreNested();
  return 0;
}

uint32_t TzbServerTransContext::stcTransactionCommit() {
  TzbPadlockHold hold(stcTransactionPadlock);
  try {
    TzbServerTransaction* trans = stcTransaction;
    if (!trans) return zbErr::NoTransactionInProgress;
    if (trans->IsLocked()) RaiseLevelInUse();
    if (IsFailed()) trans->MarkCorrupted();
    if (const uint32_t state = trans->CheckState()) return state;
    if (const uint32_t veto = NotifyExtenders(eaTransactionCommit, true, {})) return veto;
    // The outermost commit frees the transaction: trans is not used again.
    trans->Commit();
    NotifyExtenders(eaTransactionCommit, false, {});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTransContext::stcTransactionRollback() {
  TzbPadlockHold hold(stcTransactionPadlock);
  try {
    TzbServerTransaction* trans = stcTransaction;
    if (!trans) return zbErr::NoTransactionInProgress;
    if (trans->IsLocked()) RaiseLevelInUse();
    // A rollback cannot be vetoed; failed, corrupted and deadlocked
    // transactions are rolled back all the same.
    NotifyExtenders(eaTransactionRollback, true, {});
    trans->Rollback();
    NotifyExtenders(eaTransactionRollback, false, {});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTransContext::stcTransactionMarkCorrupted() {
  TzbPadlockHold hold(stcTransactionPadlock);
  try {
    if (!stcTransaction) return zbErr::NoTransactionInProgress;
    stcTransaction->MarkCorrupted();
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Failure

void TzbServerTransContext::Failed() {
  // The flag is written under the padlock that the operations read it under.
  TzbPadlockHold hold(stcTransactionPadlock);
  TzbAbstractTransContext::Failed();
  if (stcTransaction) stcTransaction->Failed();
}

void TzbServerTransContext::atcForceRollback() {
  TzbAbstractTransContext::atcForceRollback();
  TzbPadlockHold hold(stcTransactionPadlock);
  while (TzbServerTransaction* trans = stcTransaction) {
    const TzbBaseTransactionLevel* level = trans->TransLevel();
    const int32_t depth = level ? level->Level() : -1;
    bool progressed;
    try {
      trans->Rollback();
      const TzbBaseTransactionLevel* now = stcTransaction == trans ? trans->TransLevel() : nullptr;
      progressed = stcTransaction != trans || now != level || (now && now->Level() != depth);
    } catch (...) {
      asoConvertException(std::current_exception());
      progressed = false;
    }
    // A rollback that fails or ends nothing would loop for ever: the
    // transaction is freed instead, which rolls back whatever it still holds
    // and clears stcTransaction.
    if (!progressed && stcTransaction == trans) {
      delete trans;
      if (stcTransaction == trans) stcTransaction = nullptr;
    }
  }
}

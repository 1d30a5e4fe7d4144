#include "engine/zbsrServerTransaction.h"

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTransContext.h"

TzbServerTransaction::TzbServerTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aOwningSession,
                                           bool aIsSnapshot, bool aFailSafe, bool)
    : TzbBaseTransaction(aBufferManager, aOwningSession, aIsSnapshot, aFailSafe) {}
void TzbServerTransaction::Commit() { btBufferManager->CommitTransaction(this, nullptr, false); }
void TzbServerTransaction::Rollback() { btBufferManager->RollbackTransaction(this); }

namespace {
TzbBufferManager* ContextBufferManager(TzbServerTransContext* aTransContext) {
  return static_cast<TzbServerEngine*>(aTransContext->Session()->ServerEngine())->BufferManager();
}
}  // namespace

TzbServerTransContextOwnedTransaction::TzbServerTransContextOwnedTransaction(TzbServerTransContext* aTransContext,
                                                                             bool aSnapshot, bool aFailSafe,
                                                                             bool aOverrideForceFailsafe)
    : TzbServerTransaction(ContextBufferManager(aTransContext), aTransContext->Session(), aSnapshot,
                           aFailSafe || (aTransContext->stcForceFailSafe && !aOverrideForceFailsafe),
                           aOverrideForceFailsafe),
      stcotTransContext(aTransContext) {}

TzbServerTransContextOwnedTransaction::~TzbServerTransContextOwnedTransaction() {
  TzbPadlockHold hold(stcotTransContext->stcTransactionPadlock);
  if (stcotTransContext->stcTransaction == this) stcotTransContext->stcTransaction = nullptr;
}

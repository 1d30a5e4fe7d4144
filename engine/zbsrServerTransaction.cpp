#include "engine/zbsrServerTransaction.h"

#include "dictionary/zbsdServerServices.h"

TzbServerTransaction::TzbServerTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aOwningSession,
                                           bool aIsSnapshot, bool aFailSafe, bool)
    : TzbBaseTransaction(aBufferManager, aOwningSession, aIsSnapshot, aFailSafe) {}
void TzbServerTransaction::Commit() { btBufferManager->CommitTransaction(this, nullptr, false); }
void TzbServerTransaction::Rollback() { btBufferManager->RollbackTransaction(this); }

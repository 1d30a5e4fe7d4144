#pragma once
// A transaction of the local engine on the block cache. For now a plain one:
// commit and roll back through the buffer manager; the table transaction
// locks and the contexts follow.

#include "storage/zbsrBufferManager.h"

class TzbAbstractSession;

class TzbServerTransaction : public TzbBaseTransaction {
 public:
  // aOverrideForceFailsafe: the transaction is not made fail-safe by a
  // folder's forced fail-safe setting (temporary tables).
  TzbServerTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aOwningSession, bool aIsSnapshot,
                       bool aFailSafe, bool aOverrideForceFailsafe);

  void Commit() override;
  void Rollback() override;

  // --- Completed with the implementation.
};

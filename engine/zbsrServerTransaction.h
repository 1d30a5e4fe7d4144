#pragma once
// A transaction of the local engine on the block cache. For now a plain one:
// commit and roll back through the buffer manager; the table transaction
// locks follow.

#include "storage/zbsrBufferManager.h"

class TzbAbstractSession;
class TzbServerTransContext;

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

// The transaction of a transaction context: clears the context's
// stcTransaction when it is destroyed.
class TzbServerTransContextOwnedTransaction : public TzbServerTransaction {
 public:
  // Fail-safe also when the context forces it and aOverrideForceFailsafe is
  // false; the context's session owns the transaction.
  TzbServerTransContextOwnedTransaction(TzbServerTransContext* aTransContext, bool aSnapshot, bool aFailSafe,
                                        bool aOverrideForceFailsafe);
  ~TzbServerTransContextOwnedTransaction() override;

  TzbServerTransContext* TransContext() const noexcept { return stcotTransContext; }

 private:
  TzbServerTransContext* stcotTransContext;
};

#include "engine/zbsrServerTransContext.h"

#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTransaction.h"

TzbServerTransContext::TzbServerTransContext(TzbAbstractSession* aSession, uint32_t aTimeout)
    : TzbAbstractTransContext(aSession, aTimeout) {}

TzbServerTransContext::~TzbServerTransContext() = default;

uint32_t TzbServerTransContext::TransactionStart(bool, bool) { return NotSupported("TransactionStart"); }
uint32_t TzbServerTransContext::TransactionStartWith(bool, bool, const std::vector<TzbAbstractCursor*>&) {
  return NotSupported("TransactionStartWith");
}
uint32_t TzbServerTransContext::TransactionCommit() { return NotSupported("TransactionCommit"); }
uint32_t TzbServerTransContext::TransactionRollback() { return NotSupported("TransactionRollback"); }
uint32_t TzbServerTransContext::TransactionCorrupted() { return NotSupported("TransactionCorrupted"); }
uint32_t TzbServerTransContext::TransactionGetLevel(int32_t&) { return NotSupported("TransactionGetLevel"); }

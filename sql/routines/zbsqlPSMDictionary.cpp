/*
 * Sets up the resolvers through which a database's stored routines are reached, and keeps the
 * dictionary's lock with its holder and depth. Lock records the calling thread once it has the
 * padlock; Unlock and CheckLocked judge by that record, so a derived class can refuse a storage
 * call made without the lock.
 */
#include "sql/routines/zbsqlPSMDictionary.h"

#include "platform/zbRtl.h"
#include "platform/zbStream.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"

TzbSqlPSMDictionary::TzbSqlPSMDictionary(TzbSqlDatabaseProxy* aDatabase)
    : fDatabase(aDatabase), fHub(std::make_unique<TzbDatabaseResolverHub>(nullptr)) {
  auto storedProcs = std::make_unique<TzbStoredProcsResolver>(nullptr, *this);
  fTriggers = std::make_unique<TzbTriggerResolver>(nullptr, *this);
  fHub->SetDatabase(aDatabase);
  storedProcs->SetDatabase(aDatabase);
  fTriggers->SetDatabase(aDatabase);
  fHub->AddResolver(storedProcs.get());
  // From here the hub frees it.
  fStoredProcs = storedProcs.release();
}

TzbSqlPSMDictionary::~TzbSqlPSMDictionary() {
  // The hub frees the stored-routine resolver, which no other hub holds.
  fHub.reset();
  fTriggers.reset();
}

void TzbSqlPSMDictionary::Lock() {
  fLock.Lock();
  fHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++fDepth;
}

void TzbSqlPSMDictionary::Unlock() {
  if (!LockHeldByMe()) throw EAssertionFailed("The routine dictionary's lock is not held by this thread");
  // Cleared while the padlock is still held; done later, it could wipe the id the next holder had
  // just stored. After two Lock calls the first Unlock leaves depth 1 and the holder in place.
  if (--fDepth == 0) fHolder.store(std::thread::id(), std::memory_order_relaxed);
  fLock.Unlock();
}

bool TzbSqlPSMDictionary::LockHeldByMe() const noexcept {
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself.
  return fHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void TzbSqlPSMDictionary::CheckLocked(const char* aOperation) const {
  if (!LockHeldByMe())
    throw EAssertionFailed(std::string(aOperation) + " called without the routine dictionary's lock");
}

void TzbSqlPSMDictionary::LoadEnd(std::unique_ptr<TStream> aStream) {
  aStream.reset();
  if (Mode() == dmDisabled)
    throw EzbSqlPSMException(static_cast<int64_t>(zbErr::NotSupported),
                             std::string("PSM Dictionary mode has been set to dmDisabled"));
}

#pragma once
// The routine dictionary of one database: its stored procedures, functions
// and triggers, each kept as the node record of its CREATE statement beside
// its name, description and source text (a trigger also beside its target
// table). The SQL engine's dictionary, over the database's routine table,
// derives from this class; until it exists, tests and benchmarks use an
// in-memory one.
//
// The base creates what each database's routines are reached through: a
// database resolver hub, the stored-routine resolver (added to that hub, so
// a stored function is found after every built-in, script and .NET function
// of its name) and the trigger resolver (in no hub).
//
// Threads: one lock per dictionary, re-entrant with a depth count, serialises
// stores, loads and drops on the database. Every storage operation below is
// called with it held by the calling thread; an implementation refuses a
// call without it (EAssertionFailed).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"

class TStream;
class TzbDatabaseResolverHub;
class TzbSqlDatabaseProxy;
class TzbStoredProcsResolver;
class TzbTriggerResolver;

class TzbSqlPSMDictionary : public TzbObject {
 public:
  // aDatabase is not owned and outlives the dictionary.
  explicit TzbSqlPSMDictionary(TzbSqlDatabaseProxy* aDatabase);
  ~TzbSqlPSMDictionary() override;
  TzbSqlPSMDictionary(const TzbSqlPSMDictionary&) = delete;
  TzbSqlPSMDictionary& operator=(const TzbSqlPSMDictionary&) = delete;

  TzbSqlDatabaseProxy* Database() const noexcept { return fDatabase; }
  // Owned by the dictionary; the hub holds the stored-routine resolver.
  TzbDatabaseResolverHub& FunctionResolverHub() const noexcept { return *fHub; }
  TzbStoredProcsResolver& StoredProcsResolver() const noexcept { return *fStoredProcs; }
  TzbTriggerResolver& TriggerResolver() const noexcept { return *fTriggers; }

  void Lock();
  // EAssertionFailed when the calling thread does not hold the lock.
  void Unlock();
  bool LockHeldByMe() const noexcept;
  // How often the holder has taken the lock; 0 when free. Read by the holder
  // or when no other thread can hold it.
  int32_t LockDepth() const noexcept { return fDepth; }

  // A new stream for the routine's record; "Error in ProcedureAddBegin:
  // Procedure already exists: %s" (and the like) for a stored name, a
  // blank-name error for an empty one. Nothing is stored until the end step.
  virtual std::unique_ptr<TStream> ProcedureAddBegin(const std::string& aName) = 0;
  virtual std::unique_ptr<TStream> FunctionAddBegin(const std::string& aName) = 0;
  virtual std::unique_ptr<TStream> TriggerAddBegin(const std::string& aName) = 0;
  // Stores the routine with the whole of aStream as its record; "No stored
  // procedure table exists for this database" without a table. The stream
  // stays the caller's.
  virtual void ProcedureAddEnd(const std::string& aName, const std::string& aDescription,
                               const std::u16string& aSource, TStream& aStream) = 0;
  virtual void FunctionAddEnd(const std::string& aName, const std::string& aDescription,
                              const std::u16string& aSource, TStream& aStream) = 0;
  virtual void TriggerAddEnd(const std::string& aName, const std::string& aTargetTable,
                             const std::string& aDescription, const std::u16string& aSource,
                             TStream& aStream) = 0;
  // Names compare as the dictionary's table compares them.
  virtual bool ProcedureExists(const std::string& aName) = 0;
  virtual bool FunctionExists(const std::string& aName) = 0;
  // A stream over the stored record, positioned at its start and owned by
  // the caller (freeing it ends the load); "Error loading procedure %s"
  // when the routine is missing.
  virtual std::unique_ptr<TStream> ProcedureLoadBegin(const std::string& aName) = 0;
  virtual std::unique_ptr<TStream> FunctionLoadBegin(const std::string& aName) = 0;
  // "Procedure %s was not found" (and the like) when missing.
  virtual void ProcedureDrop(const std::string& aName) = 0;
  virtual void FunctionDrop(const std::string& aName) = 0;
  virtual void TriggerDrop(const std::string& aName) = 0;

 protected:
  // EAssertionFailed naming aOperation unless the calling thread holds the
  // lock.
  void CheckLocked(const char* aOperation) const;

 private:
  TzbSqlDatabaseProxy* fDatabase;  // not owned
  TzbPadlock fLock;
  std::atomic<std::thread::id> fHolder{};
  int32_t fDepth = 0;  // written by the holder only
  std::unique_ptr<TzbDatabaseResolverHub> fHub;
  TzbStoredProcsResolver* fStoredProcs = nullptr;  // freed by fHub
  std::unique_ptr<TzbTriggerResolver> fTriggers;
};

// Holds a dictionary's lock for a scope.
class TzbSqlPSMDictionaryHold {
 public:
  explicit TzbSqlPSMDictionaryHold(TzbSqlPSMDictionary& aDictionary) : fDictionary(aDictionary) {
    fDictionary.Lock();
  }
  ~TzbSqlPSMDictionaryHold() { fDictionary.Unlock(); }
  TzbSqlPSMDictionaryHold(const TzbSqlPSMDictionaryHold&) = delete;
  TzbSqlPSMDictionaryHold& operator=(const TzbSqlPSMDictionaryHold&) = delete;

 private:
  TzbSqlPSMDictionary& fDictionary;
};

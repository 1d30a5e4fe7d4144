#pragma once
// The routine dictionary of one database: its stored procedures, functions
// and triggers, each kept as the node record of its CREATE statement beside
// its name, description and source text (a trigger also beside its target
// table). The SQL engine's dictionary, over the database's routine table,
// derives from this class (TzbSqlTablePSMDictionary); unit tests use an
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

#include "engine/zbsdCodeRights.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlStoredRoutineResolver.h"

class TStream;
class TzbFastStringListIC;
class TzbDatabaseResolverHub;
class TzbSqlDatabaseProxy;
class TzbStoredProcsResolver;
class TzbTriggerResolver;

enum class TzbSqlRoutineKind : uint8_t { Procedure, Function, View, Trigger };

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

  // Views, and the trigger steps the resolvers do not take, as above.
  virtual std::unique_ptr<TStream> ViewAddBegin(const std::string& aName) = 0;
  virtual void ViewAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                          TStream& aStream) = 0;
  virtual bool ViewExists(const std::string& aName) = 0;
  virtual bool TriggerExists(const std::string& aName) = 0;
  virtual std::unique_ptr<TStream> ViewLoadBegin(const std::string& aName) = 0;
  virtual std::unique_ptr<TStream> TriggerLoadBegin(const std::string& aName) = 0;
  virtual void ViewDrop(const std::string& aName) = 0;
  // False when the routine is missing; aTarget only for triggers.
  virtual bool QueryInfo(TzbSqlRoutineKind aKind, const std::string& aName, std::string& aTarget,
                         std::string& aDescription, std::u16string& aSource) = 0;
  bool ProcedureQueryInfo(const std::string& aName, std::string& aDescription, std::u16string& aSource) {
    std::string target;
    return QueryInfo(TzbSqlRoutineKind::Procedure, aName, target, aDescription, aSource);
  }
  bool FunctionQueryInfo(const std::string& aName, std::string& aDescription, std::u16string& aSource) {
    std::string target;
    return QueryInfo(TzbSqlRoutineKind::Function, aName, target, aDescription, aSource);
  }
  bool ViewQueryInfo(const std::string& aName, std::string& aDescription, std::u16string& aSource) {
    std::string target;
    return QueryInfo(TzbSqlRoutineKind::View, aName, target, aDescription, aSource);
  }
  bool TriggerQueryInfo(const std::string& aName, std::string& aTargetTable, std::string& aDescription,
                        std::u16string& aSource) {
    return QueryInfo(TzbSqlRoutineKind::Trigger, aName, aTargetTable, aDescription, aSource);
  }

  // Ends a load: frees its stream. Refused in dmDisabled (12289), as every
  // load is.
  void ProcedureLoadEnd(std::unique_ptr<TStream> aStream) { LoadEnd(std::move(aStream)); }
  void FunctionLoadEnd(std::unique_ptr<TStream> aStream) { LoadEnd(std::move(aStream)); }
  void ViewLoadEnd(std::unique_ptr<TStream> aStream) { LoadEnd(std::move(aStream)); }
  void TriggerLoadEnd(std::unique_ptr<TStream> aStream) { LoadEnd(std::move(aStream)); }

  // All names of a kind in name order, a new list the caller frees; empty
  // in dmDisabled or without the kind's table.
  virtual std::unique_ptr<TzbFastStringListIC> List(TzbSqlRoutineKind aKind) = 0;
  std::unique_ptr<TzbFastStringListIC> ProcedureList() { return List(TzbSqlRoutineKind::Procedure); }
  std::unique_ptr<TzbFastStringListIC> FunctionList() { return List(TzbSqlRoutineKind::Function); }
  std::unique_ptr<TzbFastStringListIC> ViewList() { return List(TzbSqlRoutineKind::View); }
  std::unique_ptr<TzbFastStringListIC> GetTriggerList() { return List(TzbSqlRoutineKind::Trigger); }
  // The triggers on one table.
  virtual std::unique_ptr<TzbFastStringListIC> TriggerListByTarget(const std::string& aTargetTable) = 0;

  // Whether a stored routine of the kind refers to aName (with a column
  // name: to that column of it); the first such routine's name goes to
  // aRoutine, which is left as it was otherwise. A procedure or view named
  // aName, and for functions the one aRoutine names on entry, is skipped,
  // so that a routine being dropped does not refer to itself.
  virtual bool AnyRefersTo(TzbSqlRoutineKind aKind, const std::string& aName, const std::string* aColumn,
                           std::string& aRoutine) = 0;
  bool AnyProcedureRefersTo(const std::string& aTable, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Procedure, aTable, nullptr, aRoutine);
  }
  bool AnyProcedureRefersTo(const std::string& aTable, const std::string& aColumn, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Procedure, aTable, &aColumn, aRoutine);
  }
  bool AnyFunctionRefersTo(const std::string& aTable, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Function, aTable, nullptr, aRoutine);
  }
  bool AnyFunctionRefersTo(const std::string& aTable, const std::string& aColumn, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Function, aTable, &aColumn, aRoutine);
  }
  bool AnyViewRefersTo(const std::string& aTable, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::View, aTable, nullptr, aRoutine);
  }
  bool AnyViewRefersTo(const std::string& aTable, const std::string& aColumn, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::View, aTable, &aColumn, aRoutine);
  }
  bool AnyTriggerRefersTo(const std::string& aTable, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Trigger, aTable, nullptr, aRoutine);
  }
  bool AnyTriggerRefersTo(const std::string& aTable, const std::string& aColumn, std::string& aRoutine) {
    return AnyRefersTo(TzbSqlRoutineKind::Trigger, aTable, &aColumn, aRoutine);
  }

  // Who created the stored routine (engine/zbsdCodeRights.h): ccBefore
  // when the dictionary records no creator for it, also when it is missing.
  // A store records the creator zbSessionCreator names for the database's
  // session.
  virtual TzbCodeCreator Creator(TzbSqlRoutineKind, const std::string&) { return {}; }

  // Makes aPassword the routine tables' password; aEncryptionEngine
  // changes nothing (the tables keep theirs).
  virtual void ChangeSystemPassword(const std::string& aEncryptionEngine, const std::string& aPassword) = 0;

  // Where the tables live; fixed at creation.
  virtual TzbSqlPSMDictionaryMode Mode() const noexcept { return dmPersistant; }

 protected:
  // EAssertionFailed naming aOperation unless the calling thread holds the
  // lock.
  void CheckLocked(const char* aOperation) const;
  void LoadEnd(std::unique_ptr<TStream> aStream);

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

#pragma once
// The resolvers of a database's stored routines and triggers
// (zbsqlStoredRoutineResolver.cpp): the function storage of the routine
// dictionary (zbsqlPSMDictionary.h), which makes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sql/expr/zbsqlFunctionOrganizer.h"

class TzbSqlPSMDictionary;
class TzbSqlCREATEFUNC;

// Function lookups that read a routine dictionary, in the whole process: a
// figure for tests (binding a statement asks once per bare name).
extern std::atomic<int64_t> zbSqlStoredFunctionLookups;

class TzbSqlCREATEPROC;
class TzbSqlCREATETRIGGER;

// The road between statement trees and a database's routine dictionary:
// CREATE PROCEDURE, FUNCTION and TRIGGER store through it, CALL and function
// calls load through it, DROP deletes through it. Its dictionary creates it
// and adds it to the database's hub, behind the process-wide hub. It keeps
// nothing between calls: every lookup reads the dictionary anew.
//
// Every operation takes the dictionary's lock (re-entrant, so the CREATE and
// DROP statements may hold it around their name checks) and lets go of it on
// every path. aDatabase must be the dictionary's database: a routine of
// another database is reached through that database's resolver
// (EAssertionFailed otherwise).
//
// Storing writes the whole node record to a scratch stream first: a node the
// stream cannot hold (text the code page cannot keep, UNKNOWN, a parameter)
// raises before the dictionary's add step begins, so no broken routine is
// ever stored. A body holding SET PASSWORDS is refused too: its passwords
// would be stored in clear.
class TzbStoredProcsResolver : public TzbBaseFunctionStorage {
  ZB_CLASS(TzbStoredProcsResolver, TzbBaseFunctionStorage)

 public:
  // aDictionary outlives the resolver (it owns it).
  TzbStoredProcsResolver(TComponent* aOwner, TzbSqlPSMDictionary& aDictionary);
  ~TzbStoredProcsResolver() override;

  TzbSqlPSMDictionary& Dictionary() const noexcept { return spDictionary; }

  void StoreProcedure(TzbSqlDatabaseProxy* aDatabase, const std::string& aProcName,
                      const std::string& aProcDescription, const std::u16string& aSource,
                      const TzbSqlCREATEPROC& aNewProc);
  virtual void StoreGlobalFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                   const std::string& aDescription, const std::u16string& aSource,
                                   const TzbSqlCREATEFUNC& aNewFunc);
  void StoreTrigger(TzbSqlDatabaseProxy* aDatabase, const std::string& aTriggerName,
                    const std::string& aTargetTableName, const std::string& aDescription,
                    const std::u16string& aSource, const TzbSqlCREATETRIGGER& aNewProc);

  // With aStore, StoreGlobalFunction of aNewFunc, which must be a CREATE
  // FUNCTION node (EInvalidCast otherwise), with aSource as its source text.
  // Returns no entry in any case; the reference, syntax, example and type
  // are not used. A node its statement tree owns must carry a reference of
  // the caller's across the call, or the last reference frees it.
  TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                  const std::string& aDescription, const std::string& aSource,
                                  const std::string& aReference, const std::string& aSyntax,
                                  const std::string& aExample, TzbSqlFunctionType aType,
                                  TzbSqlFuncRef aNewFunc, bool aStore) override;
  // Nothing happens without aDatabase.
  void DeleteFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName) override;
  void DeleteProcedure(TzbSqlDatabaseProxy* aDatabase, const std::string& aProcName);
  void DeleteTrigger(TzbSqlDatabaseProxy* aDatabase, const std::string& aTriggerName);

  // The procedure of that name, else the function, read anew under aParent
  // and owned by the caller: a procedure wins over a function of the same
  // name. Neither: nil when aSilent, else "A stored procedure with the name
  // %s does not exist". A record holding a node of another class than its
  // kind raises 15498 "Incompatible stream".
  std::unique_ptr<TzbSqlRootNode> LoadProcedure(TzbSqlDatabaseProxy* aDatabase, const std::string& aProcName,
                                                TzbSqlNode* aParent, bool aSilent) override;
  // LoadProcedure on Database, silent; a procedure found raises "Stored
  // procedures can not be called this way".
  TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                               TzbBaseSqlFunctionResolver*& aStorage) override;

 private:
  // The dictionary after checking aDatabase.
  TzbSqlPSMDictionary& DictionaryFor(TzbSqlDatabaseProxy* aDatabase) const;

  TzbSqlPSMDictionary& spDictionary;
};

// The resolver of a database's triggers: in no hub.
class TzbTriggerResolver : public TzbStoredProcsResolver {
  ZB_CLASS(TzbTriggerResolver, TzbStoredProcsResolver)

 public:
  using TzbStoredProcsResolver::TzbStoredProcsResolver;
  ~TzbTriggerResolver() override;
};

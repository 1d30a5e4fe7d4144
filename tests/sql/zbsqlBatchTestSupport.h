/*
 * Scripts the surroundings of a SQL batch so that a test can force failures and then check what
 * was called and in which order. TzbBatchWorld builds the chain of engine, session, database and
 * server statement, and gives the proxy its log; fake statements handed the address of that same
 * log interleave their entries with the proxy's. Password calls made directly on the session go to
 * the session's own list instead. The proxy's StartTransaction and Commit are only logged, while
 * AbortTransaction also lowers the level kept by the transaction context.
 */
#pragma once
// The world a batch runs in, faked: a database proxy, a session with its
// password list and transaction context, a server statement that owns the
// batch, and statements that do what a test tells them. Every call that
// matters is written to one shared log, in order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "tests/engine/zbsdServerEngineDouble.h"

using TzbCallLog = std::vector<std::string>;

// Joins with a bare comma, so the entries a and b give "a,b"; an empty list gives an empty text,
// and the log then shows "AddPasswords()".
inline std::string zbJoinList(const TStringList& aList) {
  std::string text;
  for (int i = 0; i < aList.Count(); ++i) text += (i ? "," : "") + aList.Strings(i);
  return text;
}

// Answers TransactionGetLevel with 10257 while no transaction runs.
class TzbFakeTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TzbFakeTransContext, TzbAbstractTransContext)

 public:
  TzbFakeTransContext(TzbAbstractSession* aSession, uint32_t aTimeout)
      : TzbAbstractTransContext(aSession, aTimeout) {}
  void atcForceRollback() override {}
  uint32_t TransactionStart(bool, bool) override { return ++Level, 0u; }
  uint32_t TransactionStartWith(bool, bool, const std::vector<TzbAbstractCursor*>&) override {
    return ++Level, 0u;
  }
  // Ends one level only: after two starts, one commit leaves Level at 1 and a transaction still
  // running. At level 0 it answers 10257 and the count never goes negative.
  uint32_t TransactionCommit() override { return Level > 0 ? (--Level, 0u) : 10257u; }
  uint32_t TransactionRollback() override { return TransactionCommit(); }
  uint32_t TransactionCorrupted() override { return 0; }
  // The level is written even when the answer is 10257, so the caller then gets 0 in aTransLevel.
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override {
    aTransLevel = Level;
    return Level > 0 ? 0u : 10257u;
  }
  int32_t Level = 0;
};

// Keeps table passwords as a session does: adding one held gives 10009,
// removing one not held 8712. FailWith makes every call answer that code.
class TzbFakeSession : public TzbAbstractSession {
  ZB_CLASS(TzbFakeSession, TzbAbstractSession)

 public:
  explicit TzbFakeSession(TzbBaseServerEngine* aEngine)
      : TzbAbstractSession(aEngine, 1000, "alice", "secret", "here") {}
  uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) override {
    aTransContext = zbCreateServerObject<TzbFakeTransContext>(this, aTimeout);
    return 0;
  }
  // The call is noted before FailWith is looked at, so a refused call still appears in Calls while
  // Passwords stays unchanged. Adding "a" twice answers 0, then 10009, leaving one password held
  // and two calls noted.
  uint32_t PasswordAdd(const std::string& aPassword) override {
    Calls.push_back("add " + aPassword);
    if (FailWith) return FailWith;
    for (const std::string& held : Passwords)
      if (held == aPassword) return 10009;
    Passwords.push_back(aPassword);
    return 0;
  }
  uint32_t PasswordRemove(const std::string& aPassword) override {
    Calls.push_back("remove " + aPassword);
    if (FailWith) return FailWith;
    // Returns straight after erasing, so the index is not used on the shortened list.
    for (size_t i = 0; i < Passwords.size(); ++i)
      if (Passwords[i] == aPassword) return Passwords.erase(Passwords.begin() + static_cast<ptrdiff_t>(i)), 0u;
    return 8712;
  }
  uint32_t PasswordRemoveAll() override {
    Calls.push_back("remove all");
    if (FailWith) return FailWith;
    Passwords.clear();
    return 0;
  }
  std::vector<std::string> Passwords;
  // Separate from the shared log, so the order between these entries and the proxy's cannot be
  // read from either list.
  std::vector<std::string> Calls;
  // Zero switches it off. TransContextCreate does not look at it.
  uint32_t FailWith = 0;
};

// A server statement whose option operations can be made to fail.
class TzbFakeServerStatement : public TTestStatement {
  ZB_CLASS(TzbFakeServerStatement, TTestStatement)

 public:
  using TTestStatement::TTestStatement;
  // A non-zero code is answered without reaching the base class, so the option is not set.
  uint32_t esoOptionSet(const std::string& aName, const std::string& aValue) override {
    return SetFailsWith ? SetFailsWith : TTestStatement::esoOptionSet(aName, aValue);
  }
  uint32_t esoOptionClear(const std::string& aName) override {
    return ClearFailsWith ? ClearFailsWith : TTestStatement::esoOptionClear(aName);
  }
  uint32_t SetFailsWith = 0;
  uint32_t ClearFailsWith = 0;
};

// Records every call; a transaction start answers StartResult.
class TzbFakeDatabaseProxy : public TzbSqlDatabaseProxy {
  ZB_CLASS(TzbFakeDatabaseProxy, TzbSqlDatabaseProxy)

 public:
  // Keeps a reference to the log and a plain pointer to the database, owning neither; both must
  // outlive the proxy.
  TzbFakeDatabaseProxy(TzbCallLog& aLog, TzbAbstractDatabase* aDatabase) : Log(aLog), Database(aDatabase) {}
  TzbAbstractDatabase* ServerDatabase() const override { return Database; }
  // Flags are logged as digits: true, false, false gives "StartTransaction(1,0,0)". The context's
  // Level is not raised, so a test needing an open transaction starts it on the context itself.
  uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) override {
    Log.push_back("StartTransaction(" + std::to_string(aSnapShot) + "," + std::to_string(aNoMoreNested) + "," +
                  std::to_string(aForceNested) + ")");
    return StartResult;
  }
  void Commit() override { Log.push_back("Commit"); }
  // Ends the innermost level of the fake context's transaction.
  void AbortTransaction() override {
    Log.push_back("AbortTransaction");
    int32_t level = 0;
    // Without a database, a context or a running transaction, only the log entry is made.
    if (Database && Database->TransContext() && Database->TransContext()->TransactionGetLevel(level) == 0)
      Database->TransContext()->TransactionRollback();
  }
  void ClearTempTables() override { Log.push_back("ClearTempTables"); }
  void AddPasswords(const TStringList& aList) override { Log.push_back("AddPasswords(" + zbJoinList(aList) + ")"); }
  void RemovePasswords(const TStringList& aList) override {
    Log.push_back("RemovePasswords(" + zbJoinList(aList) + ")");
  }
  void RemoveAllPasswords() override { Log.push_back("RemoveAllPasswords"); }

  TzbCallLog& Log;
  TzbAbstractDatabase* Database;
  uint32_t StartResult = 0;
};

// A statement that logs "exec <name>" and "unbind <name>", answers the
// counts and code it is given, and runs OnExecute (which may raise) first.
class TzbFakeStatement : public TzbSqlRootNode {
  ZB_CLASS(TzbFakeStatement, TzbSqlRootNode)

 public:
  TzbFakeStatement(TzbSqlNode* aParent, TzbCallLog* aLog, std::string aName)
      : TzbSqlRootNode(aParent), Log(aLog), Name(std::move(aName)) {}

  // Copies the log and name only. Results, counts, flags and OnExecute are not carried over, so a
  // clone starts with their defaults.
  void Assign(const TzbSqlNode& aSource) override {
    const auto& source = SourceAs<TzbFakeStatement>(aSource);
    Log = source.Log;
    Name = source.Name;
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbFakeStatement>(aParent, Log, Name);
    node->Assign(*this);
    return node;
  }
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbFakeStatement*>(aNode);
    return other && other->Name == Name;
  }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return Name; }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override { aCallback(this, aUserData); }
  void Bind(bool, TzbSqlContext*) override { Log->push_back("bind " + Name); }
  // The entry is logged before OnExecute, so a statement that raises still shows as executed, with
  // both counts left unassigned. Read, Affected and Result are fetched afterwards, so OnExecute
  // may change them for the current run.
  uint32_t Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t& aRecordsRead,
                   int32_t& aRowsAffected) override {
    Log->push_back("exec " + Name);
    NoProcessingSeen = zbSqlNoProcessingDepth();
    if (OnExecute) OnExecute(*aContext);
    aRecordsRead = Read;
    aRowsAffected = Affected;
    return Result;
  }
  bool IsDDLStatement() override { return DDL; }
  bool NeedsUnbinding() override { return Unbinding; }
  TzbSqlTransactionRole TransactionRole() const override { return Role; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override { Log->push_back("unbind " + Name); }

  // Not owned, and used without a null check by Bind, Execute and Unbind.
  TzbCallLog* Log;
  std::string Name;
  uint32_t Result = 0;
  int32_t Read = 0;
  int32_t Affected = 0;
  bool DDL = false;
  bool Unbinding = false;
  TzbSqlTransactionRole Role = trNone;
  std::function<void(TzbSqlContext&)> OnExecute;
  // Stays -1 until the first Execute, then holds the depth seen just before OnExecute.
  int32_t NoProcessingSeen = -1;
};

// An engine, a session, its database and a server statement, with a proxy
// over the database; freed in reverse order.
struct TzbBatchWorld {
  TzbBatchWorld() {
    Session = zbCreateServerObject<TzbFakeSession>(Engine.get());
    Database = zbCreateServerObject<TTestDatabase>(Session, nullptr);
    Statement = zbCreateServerObject<TzbFakeServerStatement>(Database);
    Proxy = std::make_unique<TzbFakeDatabaseProxy>(Log, Database);
  }
  // The proxy goes first because it points at the database. Engine is a member, so it is freed
  // only after this body, when the session is already gone.
  ~TzbBatchWorld() {
    Proxy.reset();
    delete Statement;
    delete Database;
    delete Session;
  }
  // A copy would delete the same session, database and statement twice.
  TzbBatchWorld(const TzbBatchWorld&) = delete;
  TzbBatchWorld& operator=(const TzbBatchWorld&) = delete;

  // Needs a context on the database, created through TzbFakeSession; the cast is unchecked.
  TzbFakeTransContext& TransContext() const { return *static_cast<TzbFakeTransContext*>(Database->TransContext()); }

  // Declared first, so it is destroyed after the other members.
  TzbCallLog Log;
  std::unique_ptr<TTestEngine> Engine = std::make_unique<TTestEngine>();
  TzbFakeSession* Session = nullptr;
  TTestDatabase* Database = nullptr;
  TzbFakeServerStatement* Statement = nullptr;
  std::unique_ptr<TzbFakeDatabaseProxy> Proxy;
};

// Stored routines through the stored-routine resolver and a routine
// dictionary: which routine a name finds, what a load hands back, what a
// store refuses (and that a refused store leaves nothing behind and the
// dictionary's lock free), and that routines compiled from text survive
// store, load, store and load unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFakePSMDictionary.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"

namespace {

using TCompiled = TzbSqlCompiled;

std::string ErrorOf(const std::function<void()>& aCall, uint32_t* aCode = nullptr) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    if (aCode) *aCode = e.GetErrorCode();
    return e.GetErrorString();
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

class StoredRoutineResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    zbFreeServerWideResolverHub();
    fDb = std::make_unique<TzbFakeRoutineDatabase>();
  }
  void TearDown() override {
    fDb.reset();
    zbRestoreServerWideResolverHub();
  }

  TzbFakePSMDictionary& Dictionary() { return fDb->Dictionary; }
  TzbStoredProcsResolver& Resolver() { return fDb->Resolver(); }

  // Stores the CREATE statement of aText under aName (its own name when
  // empty), as the CREATE statements do.
  void Store(const TzbSqlNode& aNode, const std::string& aName) {
    if (auto* proc = dynamic_cast<const TzbSqlCREATEPROC*>(&aNode))
      Resolver().StoreProcedure(fDb.get(), aName, "a procedure", proc->FSource, *proc);
    else if (auto* func = dynamic_cast<const TzbSqlCREATEFUNC*>(&aNode))
      Resolver().StoreGlobalFunction(fDb.get(), aName, "a function", func->FSource, *func);
    else if (auto* trigger = dynamic_cast<const TzbSqlCREATETRIGGER*>(&aNode))
      fDb->Dictionary.TriggerResolver().StoreTrigger(fDb.get(), aName, trigger->FTargetTable.Str(), "a trigger",
                                                     trigger->FSource, *trigger);
    else
      FAIL() << aNode.ClassName() << " is no routine";
  }
  std::unique_ptr<TzbSqlRootNode> Load(const std::string& aName, TzbSqlNode* aParent = nullptr) {
    return Resolver().LoadProcedure(fDb.get(), aName, aParent, true);
  }
  const std::string& RecordOf(TzbFakeRoutineKind aKind, const std::string& aName) {
    return Dictionary().Routines(aKind).at(aName).Record;
  }

  std::unique_ptr<TzbFakeRoutineDatabase> fDb;
};

TEST_F(StoredRoutineResolver, AProcedureWinsOverAFunctionOfTheSameName) {
  TCompiled proc("CREATE PROCEDURE P(IN a INTEGER) BEGIN SET a = 1; END");
  TCompiled func("CREATE FUNCTION P(a INTEGER) RETURNS INTEGER RETURN a + 1");
  Store(func.Statement(), "P");
  Store(proc.Statement(), "P");

  EXPECT_NE(dynamic_cast<TzbSqlCREATEPROC*>(Load("p").get()), nullptr);
  // Through the database's hub a function call finds the procedure first.
  TzbBaseSqlFunctionResolver* storage = nullptr;
  EXPECT_NE(ErrorOf([&] { Dictionary().FunctionResolverHub().LookupFunction("P", nullptr, storage); }).find(
                "Stored procedures can not be called this way"),
            std::string::npos);

  Resolver().DeleteProcedure(fDb.get(), "P");
  TzbSqlFuncRef found = Dictionary().FunctionResolverHub().LookupFunction("p", nullptr, storage);
  ASSERT_TRUE(found);
  EXPECT_EQ(storage, &Resolver());
  EXPECT_EQ(found->FuncNameStr(), "P");
  EXPECT_EQ(Dictionary().LockDepth(), 0);
}

// The database's hub asks the process-wide hub first: an enabled built-in
// of the name answers, a disabled one lets the stored function through.
TEST_F(StoredRoutineResolver, ABuiltinOfTheSameNameHidesTheStoredFunctionWhileEnabled) {
  TCompiled func("CREATE FUNCTION LEN(a INTEGER, b INTEGER) RETURNS INTEGER RETURN a");
  Store(func.Statement(), "LEN");
  TzbBaseSqlFunction* builtin = zbSqlServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder()(
      nullptr, "LEN", TzbSqlFuncRef(new TzbTestAddFunc));
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef found = Dictionary().FunctionResolverHub().LookupFunction("len", nullptr, storage);
  EXPECT_NE(dynamic_cast<TzbTestAddFunc*>(found.Get()), nullptr);
  EXPECT_EQ(storage, zbSqlServerWideResolverHub()->InternalFunctions());
  builtin->SetEnabled(false);
  found = Dictionary().FunctionResolverHub().LookupFunction("len", nullptr, storage);
  EXPECT_NE(dynamic_cast<TzbSqlCREATEFUNC*>(found.Get()), nullptr);
  EXPECT_EQ(storage, &Resolver());
}

TEST_F(StoredRoutineResolver, EachLoadIsAFreshNodeEqualToTheStoredOne) {
  TCompiled func("CREATE FUNCTION F(a INTEGER, b VARCHAR(10)) RETURNS INTEGER RETURN a * 2 + CHAR_LENGTH(b)");
  Store(func.Statement(), "F");
  TCompiled call("CALL p()");
  std::unique_ptr<TzbSqlRootNode> first = Load("F", &call.Statement());
  std::unique_ptr<TzbSqlRootNode> second = Load("F", &call.Statement());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->Parent(), &call.Statement());
  EXPECT_TRUE(first->Equals(&func.Statement()));
  EXPECT_TRUE(func.Statement().Equals(second.get()));
  EXPECT_FALSE(static_cast<TzbSqlCREATEFUNC&>(*first).Intrinsic());

  // A lookup hands over a node of its own, which the caller's reference
  // frees; the next lookup reads another.
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef one = Resolver().LookupFunction("f", nullptr, storage);
  TzbSqlFuncRef two = Resolver().LookupFunction("F", nullptr, storage);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one.Get(), two.Get());
  EXPECT_EQ(one->RefCount(), 1);
  EXPECT_EQ(one->ArgCount(), 2);
}

TEST_F(StoredRoutineResolver, AnUnknownNameFindsNothingAndCallNamesIt) {
  TCompiled func("CREATE FUNCTION F() RETURNS INTEGER RETURN 1");
  Store(func.Statement(), "F");
  TzbBaseSqlFunctionResolver* storage = &Resolver();
  EXPECT_FALSE(Dictionary().FunctionResolverHub().LookupFunction("NOPE", nullptr, storage));
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(Load("NOPE"), nullptr);
  // CALL loads without Silent.
  TCompiled call("CALL NOPE()");
  const std::string error =
      ErrorOf([&] { Resolver().LoadProcedure(fDb.get(), "NOPE", &call.Statement(), false); });
  EXPECT_NE(error.find("A stored procedure with the name NOPE does not exist"), std::string::npos) << error;
  EXPECT_EQ(Dictionary().LockDepth(), 0);
}

// A record of another class than its kind (or of no node) is refused with
// the stream's code, whatever the lookup path, and the lock is let go.
TEST_F(StoredRoutineResolver, AStoredNodeOfTheWrongClassIsACodedError) {
  TCompiled proc("CREATE PROCEDURE Q() BEGIN SET a = 1; END");
  TCompiled func("CREATE FUNCTION G() RETURNS INTEGER RETURN 1");
  Store(proc.Statement(), "Q");
  Store(func.Statement(), "G");
  TzbBytes noNode;
  {
    TzbMemoryStream stream;
    TzbSqlPSMWriter(stream).WriteNoNode();
    noNode = zbSqlStreamBytes(stream);
  }
  const std::string block = [] {
    TzbSqlStatementBlock empty(nullptr);
    const TzbBytes bytes = zbSqlNodeBytes(empty);
    return std::string(bytes.begin(), bytes.end());
  }();
  const struct {
    TzbFakeRoutineKind Kind;
    std::string Record;
  } kCases[] = {
      {TzbFakeRoutineKind::Procedure, RecordOf(TzbFakeRoutineKind::Function, "G")},
      {TzbFakeRoutineKind::Function, RecordOf(TzbFakeRoutineKind::Procedure, "Q")},
      {TzbFakeRoutineKind::Function, block},
      {TzbFakeRoutineKind::Procedure, std::string(noNode.begin(), noNode.end())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    Dictionary().Routines(c.Kind)["BAD"].Record = c.Record;
    uint32_t code = 0;
    const std::string error = ErrorOf([&] { Load("BAD"); }, &code);
    EXPECT_EQ(code, zbErr::IncompatibleStream) << error;
    TzbBaseSqlFunctionResolver* storage = nullptr;
    code = 0;
    ErrorOf([&] { Dictionary().FunctionResolverHub().LookupFunction("BAD", nullptr, storage); }, &code);
    EXPECT_EQ(code, zbErr::IncompatibleStream);
    EXPECT_EQ(Dictionary().LockDepth(), 0);
    Dictionary().Routines(c.Kind).erase("BAD");
  }
}

TEST_F(StoredRoutineResolver, DeleteFunctionWithoutADatabaseChangesNothing) {
  TCompiled func("CREATE FUNCTION F() RETURNS INTEGER RETURN 1");
  Store(func.Statement(), "F");
  Resolver().DeleteFunction(nullptr, "F");
  EXPECT_EQ(Dictionary().Routines(TzbFakeRoutineKind::Function).size(), 1u);
  Resolver().DeleteFunction(fDb.get(), "f");
  EXPECT_TRUE(Dictionary().Routines(TzbFakeRoutineKind::Function).empty());
  EXPECT_NE(ErrorOf([&] { Resolver().DeleteFunction(fDb.get(), "F"); }).find("Function F was not found"),
            std::string::npos);
  EXPECT_EQ(Dictionary().LockDepth(), 0);
}

TEST_F(StoredRoutineResolver, CreateFunctionStoresThroughAddFunction) {
  TCompiled func("CREATE FUNCTION F(a INTEGER) RETURNS INTEGER RETURN a");
  auto& node = static_cast<TzbSqlCREATEFUNC&>(func.Statement());
  // The statement tree owns the node: the reference must not free it.
  node._AddRef();
  EXPECT_EQ(Resolver().AddFunction(fDb.get(), "F", "d", "src", "", "", "", zbsft_Stored, TzbSqlFuncRef(&node), true),
            nullptr);
  const TzbFakeStoredRoutine& stored = Dictionary().Routines(TzbFakeRoutineKind::Function).at("F");
  EXPECT_EQ(stored.Description, "d");
  EXPECT_EQ(stored.Source, u"src");
  EXPECT_TRUE(Load("F")->Equals(&node));
  EXPECT_EQ(Resolver().AddFunction(fDb.get(), "G", "", "", "", "", "", zbsft_Stored, TzbSqlFuncRef(&node), false),
            nullptr);
  EXPECT_EQ(Dictionary().StoredCount(), 1u);
}

// What the stream cannot hold raises before the dictionary's add step
// begins; the dictionary's own refusals (a name present, no routine table)
// store nothing either; the lock is free after each.
TEST_F(StoredRoutineResolver, ARefusedStoreLeavesNothingBehind) {
  TCompiled existing("CREATE PROCEDURE TAKEN() BEGIN SET a = 1; END");
  Store(existing.Statement(), "TAKEN");
  const size_t before = Dictionary().StoredCount();
  const struct {
    const char* Text;
    const char* Name;
    bool BeforeAddStep;  // refused before the add step begins
    const char* Error;
  } kCases[] = {
      {"CREATE PROCEDURE P() BEGIN DECLARE \xE5\x90\x8D INTEGER; END", "P", true, "cannot be stored"},
      {"CREATE FUNCTION F() RETURNS BOOLEAN RETURN UNKNOWN", "F", true, "UNKNOWN"},
      {"CREATE PROCEDURE P() BEGIN SET d = INTERVAL ? DAY; END", "P", true, "INTERVAL ? DAY"},
      {"CREATE TRIGGER TR AFTER INSERT ON t BEGIN SET \xE5\x90\x8D = 1; END", "TR", true, "cannot be stored"},
      {"CREATE PROCEDURE TAKEN() BEGIN SET a = 2; END", "TAKEN", false, "Procedure already exists: TAKEN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    TCompiled compiled(c.Text);
    Dictionary().AddBeginCount = 0;
    const std::string error = ErrorOf([&] { Store(compiled.Statement(), c.Name); });
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(Dictionary().AddBeginCount, c.BeforeAddStep ? 0 : 1);
    EXPECT_EQ(Dictionary().StoredCount(), before);
    EXPECT_EQ(Dictionary().LockDepth(), 0);
  }

  // SET PASSWORDS in a body: the builder refuses it in text, and a tree
  // that holds one anyway is not stored, since its record would keep the
  // passwords in clear.
  EXPECT_NE(ErrorOf([] { TCompiled("CREATE PROCEDURE P() BEGIN SET PASSWORDS 'x'; END"); }), "");
  TCompiled proc("CREATE PROCEDURE P() BEGIN SET a = 1; IF a = 1 THEN SET a = 2; END IF; END");
  auto& body = static_cast<TzbSqlCREATEPROC&>(proc.Statement()).FBlock;
  auto* branch = dynamic_cast<TzbSqlIfStatement*>(body->Statement(1));
  ASSERT_NE(branch, nullptr);
  auto passwords = std::make_unique<TzbSqlSetPasswords>(branch->FBlock1.get());
  passwords->AddPassword("secret");
  branch->FBlock1->AddStatement(std::move(passwords));
  Dictionary().AddBeginCount = 0;
  const std::string error = ErrorOf([&] { Store(proc.Statement(), "P"); });
  EXPECT_NE(error.find("SET PASSWORDS"), std::string::npos) << error;
  EXPECT_EQ(Dictionary().AddBeginCount, 0);
  EXPECT_EQ(Dictionary().StoredCount(), before);

  // Without a routine table the add end refuses; nothing is kept.
  Dictionary().HasTable = false;
  TCompiled fine("CREATE FUNCTION OK() RETURNS INTEGER RETURN 1");
  EXPECT_NE(ErrorOf([&] { Store(fine.Statement(), "OK"); }).find("No stored procedure table"), std::string::npos);
  EXPECT_EQ(Dictionary().StoredCount(), before);
  EXPECT_EQ(Dictionary().LockDepth(), 0);
}

// A caller holding the lock (a CREATE statement around its name check)
// keeps it: the resolver's own hold is re-entrant and gives back only its
// own depth.
TEST_F(StoredRoutineResolver, ACallerHoldingTheLockKeepsIt) {
  TCompiled func("CREATE FUNCTION F() RETURNS INTEGER RETURN 1");
  TzbSqlPSMDictionaryHold hold(Dictionary());
  Store(func.Statement(), "F");
  EXPECT_NE(ErrorOf([&] { Store(func.Statement(), "F"); }), "");
  EXPECT_TRUE(Load("F"));
  EXPECT_EQ(Dictionary().LockDepth(), 1);
  EXPECT_TRUE(Dictionary().LockHeldByMe());
}

// Sessions of one database load, store and drop routines at once: the
// dictionary's lock keeps them apart (the in-memory dictionary's map would
// race otherwise) and every load reads a whole record.
class StoredRoutineThreads : public StoredRoutineResolver {};

TEST_F(StoredRoutineThreads, LoadsStoresAndDropsOnOneDatabaseAtOnce) {
  TCompiled shared("CREATE FUNCTION F(a INTEGER, b INTEGER) RETURNS INTEGER RETURN a + b");
  Store(shared.Statement(), "F");
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<TCompiled>> own;
  for (int t = 0; t < kThreads; ++t)
    own.push_back(std::make_unique<TCompiled>("CREATE PROCEDURE P" + std::to_string(t) + "() BEGIN SET a = 1; END"));
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string name = "P" + std::to_string(t);
      try {
        for (int i = 0; i < 100; ++i) {
          TzbBaseSqlFunctionResolver* storage = nullptr;
          TzbSqlFuncRef found = Dictionary().FunctionResolverHub().LookupFunction("F", nullptr, storage);
          if (!found || found->ArgCount() != 2) failures[t] = "F not loaded whole";
          Store(own[t]->Statement(), name);
          if (!Load(name)) failures[t] = name + " not found after its store";
          Resolver().DeleteProcedure(fDb.get(), name);
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(Dictionary().StoredCount(), 1u);
  EXPECT_EQ(Dictionary().LockDepth(), 0);
}

}  // namespace

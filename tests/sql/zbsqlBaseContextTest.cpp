// The execution context: locals and their defaults, the scope stack under
// BREAK, CONTINUE and RETURN, and the generation counter across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "foundation/zbllList.h"
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

constexpr TDateTime kStart = 45000.75;  // 2023-03-15 18:00

// Installs aReader for the scope and puts back the one installed before, so
// later tests in the run read literal defaults with the real reader.
class TReaderOverride {
 public:
  // The setter hands back the reader it replaces, so a single call both installs the new one and
  // saves the old.
  explicit TReaderOverride(TzbSqlLiteralValueReader aReader)
      : FPrevious(zbSqlSetLiteralValueReader(aReader)) {}
  ~TReaderOverride() { zbSqlSetLiteralValueReader(FPrevious); }
  // A copy would put the old reader back when it dies, while the first object's scope is still
  // running.
  TReaderOverride(const TReaderOverride&) = delete;
  TReaderOverride& operator=(const TReaderOverride&) = delete;

 private:
  TzbSqlLiteralValueReader FPrevious;
};

// Sets only the name and the default kind; a test fills in other fields itself when it needs them.
std::unique_ptr<TzbSqlParmDef> Def(const std::string& aName, TzbSqlDefaultType aDefault) {
  auto def = std::make_unique<TzbSqlParmDef>();
  def->NameStr = aName;
  def->DefaultType = aDefault;
  return def;
}

TEST(SqlContext, EmptyLocalsGiveTheTwoBuiltInOnes) {
  TzbSqlContext context(nullptr, kStart, nullptr);
  // Before DefineLocals the context has no locals at all, not even the built-in ones, and a lookup
  // gives -1 instead of raising.
  EXPECT_EQ(context.LookUpLocalIndex("x"), -1);
  TzbFastStringListIC none;
  context.DefineLocals(none);
  ASSERT_EQ(context.LocalCount(), 2);
  for (const char* name : {"$SQL$NO_HASH_JOIN", "$SQL$NO_MERGE_JOIN"}) {
    TzbSqlParmDef* def = nullptr;
    Variant* value = context.LookUpLocal(name, def);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_TRUE(value->IsNull());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->DataType, zbtInt32);
    EXPECT_EQ(def->Mode, pmInOut);
    EXPECT_EQ(def->DefaultType, dtNull);
  }
  // The built-in locals follow the same rule as declared ones: the name matches in any case.
  context.SetValue("$sql$no_hash_join", Variant(true), nullptr);
  EXPECT_TRUE(context.GetValue("$SQL$NO_HASH_JOIN").AsBoolean());
}

TEST(SqlContext, LocalsAnswerInAnyCaseAndTakeTheirDefaults) {
  auto total = Def("Total", dtNull);
  auto day = Def("Day", dtDate);
  auto hour = Def("Hour", dtTime);
  auto stamp = Def("Stamp", dtDateTime);
  auto id = Def("Id", dtNewGuid);
  auto user = Def("Who", dtCurrentUser);
  // The list stores bare pointers. The definitions above stay owned by their unique_ptrs, which
  // are declared before the context and so outlive it.
  TzbFastStringListIC list(dupError);
  for (TzbSqlParmDef* def : {total.get(), day.get(), hour.get(), stamp.get(), id.get(), user.get()})
    list.AddObject(def->NameStr, def);
  TzbSqlContext context(nullptr, kStart, nullptr);
  context.DefineLocals(list);

  // Six declared locals plus the two built-in ones.
  EXPECT_EQ(context.LocalCount(), 8);
  EXPECT_EQ(context.LookUpLocalIndex("TOTAL"), context.LookUpLocalIndex("total"));
  TzbSqlParmDef* def = nullptr;
  EXPECT_NE(context.LookUpLocal("tOtAl", def), nullptr);
  EXPECT_EQ(def, total.get());

  EXPECT_TRUE(context.GetValue("total").IsNull());
  // The three time defaults all come from kStart, 45000.75: the date is the whole part, the time
  // is the fraction (0.75 of a day is 18:00), and the timestamp is both.
  EXPECT_DOUBLE_EQ(context.GetValue("day").AsDouble(), 45000.0);
  EXPECT_DOUBLE_EQ(context.GetValue("hour").AsDouble(), 0.75);
  EXPECT_DOUBLE_EQ(context.GetValue("stamp").AsDouble(), kStart);
  const std::string guid = context.GetValue("id").AsString();
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_NE(guid, context.TryGetValue("ID").AsString() + "x");
  EXPECT_TRUE(context.GetValue("who").IsNull());

  // A later default uses the time the context holds then.
  context.UpdateTime();
  context.SetToDefault("Day");
  EXPECT_NE(context.GetValue("Day").AsDouble(), 45000.0);

  // Values keep the locale they were stored with; defaults leave it.
  auto* locale = reinterpret_cast<TzbLocaleDescriptor*>(&context);  // never dereferenced
  context.SetValue("Who", Variant("me"), locale);
  EXPECT_EQ(context.LookUpLocalLocaleDesc("WHO"), locale);
  // In this context the current-user default has no effect: the stored "me" stays and is not
  // replaced by null.
  context.SetToDefault("Who");
  EXPECT_EQ(context.GetValue("Who").AsString(), "me");
  EXPECT_EQ(context.LookUpLocalLocaleDesc("nobody"), nullptr);
}

TEST(SqlContext, UnknownLocalsAndLiteralDefaults) {
  TzbSqlContext context(nullptr, kStart, nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { context.GetValue("x"); }),
            "Error in TzbSqlContext.GetValue - local variable x not found");
  EXPECT_EQ(zbSqlErrorText([&] { context.SetValue("x", Variant(1), nullptr); }),
            "Error in TzbSqlContext.SetValue - local variable x not found");
  // SetToDefault reports an unknown name with the text of SetValue.
  EXPECT_EQ(zbSqlErrorText([&] { context.SetToDefault("x"); }),
            "Error in TzbSqlContext.SetValue - local variable x not found");
  // TryGetValue is the lookup that does not raise: an unknown name gives null, which looks the
  // same as a local that holds null.
  EXPECT_TRUE(context.TryGetValue("x").IsNull());

  // A literal default is the literal's value in this context.
  TzbSqlBlock batch(nullptr);
  TzbSqlColumn literal(&batch);
  literal.ColumnName.SetStr("42");
  auto def = Def("n", dtLiteral);
  // The definition only points at the literal, so the node has to be alive when DefineLocals reads
  // it.
  def->DefaultValue = &literal;
  TzbFastStringListIC list(dupError);
  list.AddObject("n", def.get());
  {
    // The cast holds because the one literal read inside this scope is the column node above. The
    // default is read during DefineLocals, so the override need not last until GetValue.
    TReaderOverride reader([](TzbSqlNode& aLiteral, TzbSqlContext&) {
      return Variant(static_cast<TzbSqlColumn&>(aLiteral).ColumnNameStr());
    });
    context.DefineLocals(list);
  }
  EXPECT_EQ(context.GetValue("N").AsString(), "42");

  // Past the scope the installed reader is back and reads a literal node.
  TzbSqlIntegerLiteral seven(nullptr);
  seven.FValue = 7;
  auto m = Def("m", dtLiteral);
  m->DefaultValue = &seven;
  TzbFastStringListIC literals(dupError);
  literals.AddObject("m", m.get());
  // A fresh context is used so that its defaults are read now, by the reader that was put back.
  TzbSqlContext later(nullptr, kStart, nullptr);
  later.DefineLocals(literals);
  EXPECT_EQ(later.GetValue("m").AsInt64(), 7);
}

TEST(SqlContext, ScopesStepAndEnd) {
  TzbSqlExecScope scope(estBlock);
  EXPECT_EQ(scope.PC, -1);
  EXPECT_EQ(scope.EndPC, -1);
  // PC starts at -1, one before the first statement. With EndPC 1 the first Next moves to 0 and
  // succeeds; the second reaches 1, which is the end, and returns false.
  scope.EndPC = 1;
  EXPECT_TRUE(scope.Next());
  EXPECT_FALSE(scope.Next());
  EXPECT_TRUE(scope.Done());
  // Continue on a single scope makes sense only for a loop, and this one is a block.
  EXPECT_EQ(zbSqlErrorText([&] { scope.Continue(); }), "Continue is not allowed here");

  TzbSqlContext context(nullptr, kStart, nullptr);
  // PC reads the innermost scope, so asking with an empty stack fails an assertion.
  EXPECT_THROW(context.PC(), EAssertionFailed);
  context.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
  context.SetEndPC(2);
  EXPECT_TRUE(context.Next());
  EXPECT_EQ(context.PC(), 0);
  context.PopExecScope();
  EXPECT_FALSE(context.HasExecScopes());
}

struct TScopeCase {
  const char* Name;
  std::vector<TzbSqlExecScopeType> Stack;  // outermost first
  // A pointer to member lets one loop drive Break, Continue and Return alike.
  void (TzbSqlContext::*Action)();
  const char* Error;                  // empty when none
  std::vector<bool> BreakCalled;      // per scope, outermost first
  std::vector<bool> Ended;            // PC at EndPC
};

TEST(SqlContext, BreakContinueAndReturnWalkTheScopes) {
  // Break marks and ends scopes from the innermost outwards, up to and including the loop.
  // Continue ends the same scopes but leaves BreakCalled false on the loop, which tells the two
  // apart. Return goes on through nested loops to the main block and leaves the block outside it
  // untouched. When no target is found, all scopes are already marked and ended by the time the
  // error is raised.
  const TScopeCase cases[] = {
      {"break in a block in a loop", {estMainBlock, estLoop, estBlock}, &TzbSqlContext::Break, "",
       {false, true, true}, {false, true, true}},
      {"continue in a block in a loop", {estMainBlock, estLoop, estBlock}, &TzbSqlContext::Continue,
       "", {false, false, true}, {false, true, true}},
      {"return in nested loops", {estBlock, estMainBlock, estLoop, estLoop, estBlock},
       &TzbSqlContext::Return, "", {false, true, true, true, true}, {false, true, true, true, true}},
      {"break outside loops", {estMainBlock, estBlock}, &TzbSqlContext::Break,
       "BREAK may not appear outside loops", {true, true}, {true, true}},
      {"continue outside loops", {estMainBlock, estBlock}, &TzbSqlContext::Continue,
       "CONTINUE may not appear outside loops", {true, true}, {true, true}},
      {"return without a main block", {estLoop, estBlock}, &TzbSqlContext::Return,
       "RETURN may not appear outside loops", {true, true}, {true, true}},
      {"break without scopes", {}, &TzbSqlContext::Break, "BREAK may not appear outside loops", {}, {}},
  };
  for (const TScopeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbSqlContext context(nullptr, kStart, nullptr);
    for (TzbSqlExecScopeType type : c.Stack) {
      context.PushExecScope(std::make_unique<TzbSqlExecScope>(type));
      context.SetEndPC(3);
      // Puts each scope at PC 0 of 3, so that Done can be true afterwards only if the action ended
      // the scope.
      context.Next();
    }
    EXPECT_EQ(zbSqlErrorText([&] { (context.*c.Action)(); }), c.Error);
    for (size_t i = 0; i < c.Stack.size(); ++i) {
      SCOPED_TRACE(i);
      TzbSqlExecScope& scope = context.ExecScope(static_cast<int32_t>(i));
      EXPECT_EQ(scope.BreakCalled, c.BreakCalled[i]);
      EXPECT_EQ(scope.Done(), c.Ended[i]);
    }
  }
}

TEST(SqlContext, EveryStateChangeTakesANewGeneration) {
  TzbSqlContext context(nullptr, kStart, nullptr);
  std::set<int32_t> seen;
  // insert reports true only for a number not yet in the set, so each check compares with all
  // earlier generations and not just the last one.
  auto fresh = [&] { return seen.insert(context.Generation()).second; };
  // A loop scope is needed here, because both Continue and Break are called on it below.
  context.PushExecScope(std::make_unique<TzbSqlExecScope>(estLoop));
  EXPECT_TRUE(fresh());
  context.SetEndPC(3);
  for (int i = 0; i < 3; ++i) {
    context.Next();
    EXPECT_TRUE(fresh());
  }
  context.Done();
  EXPECT_TRUE(fresh());
  context.Continue();
  EXPECT_TRUE(fresh());
  context.Break();
  EXPECT_TRUE(fresh());
  context.PopExecScope();
  EXPECT_TRUE(fresh());
}

// Contexts on many threads never draw the same number.
TEST(SqlContext, GenerationsAreUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 5000;
  // Sized before the threads start, so the outer vector never moves, and each thread writes only
  // to its own inner one. No lock is needed.
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] {
      // Each thread has a context of its own; what they share is the source of the generation
      // numbers.
      TzbSqlContext context(nullptr, kStart, nullptr);
      context.PushExecScope(std::make_unique<TzbSqlExecScope>(estBlock));
      // PC runs from 0 to kSteps - 1, so each thread records 5000 numbers and the eight of them
      // 40000.
      context.SetEndPC(kSteps);
      while (context.Next()) drawn[t].push_back(context.Generation());
      context.PopExecScope();
    });
  }
  // All threads must have finished before their vectors are read.
  for (auto& thread : threads) thread.join();
  std::vector<int32_t> all;
  for (const auto& numbers : drawn) all.insert(all.end(), numbers.begin(), numbers.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads) * kSteps);
  std::sort(all.begin(), all.end());
  // After sorting, equal numbers would be neighbours, so finding no equal pair proves that all are
  // different.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace

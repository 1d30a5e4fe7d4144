// DROP ROUTINE, PROCEDURE, FUNCTION and TRIGGER run from text over a real
// database: which stored routines each statement removes, the refusals that
// keep every routine as it was, a drop inside the procedure that refers to
// the dropped one, a trigger whose table is gone or in use, and a drop while
// another session calls the procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlRefersTo.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

using zbDataDefTest::ErrorReplyText;

class TSqlDropRoutineTest : public zbDataDefTest::TDataDefTest {
 protected:
  void Exec(const std::string& aText) { EXPECT_EQ(ExecuteAlone(aText), 0u) << aText; }

  // Stored as CREATE FUNCTION, TRIGGER and VIEW store them: the compiled node
  // under its name, beside its source.
  void StoreFunction(const std::string& aText) {
    TzbSqlCompiled compiled(aText);
    auto& function = dynamic_cast<TzbSqlCREATEFUNC&>(compiled.Statement());
    function.FSource = zbUtf8ToUtf16(aText);
    Routines().StoredProcsResolver().StoreGlobalFunction(fProxy, function.FuncNameStr(), "", function.FSource,
                                                         function);
  }
  void StoreTrigger(const std::string& aText) {
    TzbSqlCompiled compiled(aText);
    auto& trigger = dynamic_cast<TzbSqlCREATETRIGGER&>(compiled.Statement());
    trigger.FSource = zbUtf8ToUtf16(aText);
    Routines().TriggerResolver().StoreTrigger(fProxy, trigger.FTriggerName.Str(), trigger.FTargetTable.Str(), "",
                                              trigger.FSource, trigger);
  }
  void StoreView(const std::string& aText) {
    TzbSqlCompiled compiled(aText);
    auto& view = dynamic_cast<TzbSqlCREATEVIEW&>(compiled.Statement());
    TzbSqlPSMDictionaryHold hold(Routines());
    std::unique_ptr<TStream> stream = Routines().ViewAddBegin(view.FViewName.Str());
    {
      TzbSqlPSMWriter writer(*stream);
      writer.WriteNode(view);
    }
    Routines().ViewAddEnd(view.FViewName.Str(), "", zbUtf8ToUtf16(aText), *stream);
  }

  // Every stored routine, kind by kind: "F:f,g P:p T:tr V:v".
  std::string Stored() {
    TzbSqlPSMDictionaryHold hold(Routines());
    const std::pair<const char*, TzbSqlRoutineKind> kinds[] = {{"F", TzbSqlRoutineKind::Function},
                                                               {"P", TzbSqlRoutineKind::Procedure},
                                                               {"T", TzbSqlRoutineKind::Trigger},
                                                               {"V", TzbSqlRoutineKind::View}};
    std::string text;
    for (const auto& [letter, kind] : kinds) {
      const std::unique_ptr<TzbFastStringListIC> names = Routines().List(kind);
      text += std::string(text.empty() ? "" : " ") + letter + ":";
      for (int32_t i = 0; i < names->Count(); ++i) text += (i ? "," : "") + names->Strings(i);
    }
    return text;
  }
  std::vector<std::string> Names(TzbSqlRoutineKind aKind) {
    const std::unique_ptr<TzbFastStringListIC> names = Routines().List(aKind);
    std::vector<std::string> result;
    for (int32_t i = 0; i < names->Count(); ++i) result.push_back(names->Strings(i));
    return result;
  }

  std::unique_ptr<TzbSqlCREATEPROC> Load(const std::string& aName) {
    std::unique_ptr<TzbSqlRootNode> node =
        Routines().StoredProcsResolver().LoadProcedure(fProxy, aName, nullptr, false);
    auto* procedure = dynamic_cast<TzbSqlCREATEPROC*>(node.get());
    if (!procedure) return nullptr;
    node.release();
    std::unique_ptr<TzbSqlCREATEPROC> result(procedure);
    result->SetDatabase(fProxy);
    return result;
  }
  // Runs the stored procedure's body; the failure's text, empty on success.
  std::string Call(const std::string& aName) {
    std::unique_ptr<TzbSqlCREATEPROC> procedure = Load(aName);
    if (!procedure) return "not loaded";
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
      bool live = false;
      TzbAbstractCursor* cursor = nullptr;
      int32_t read = 0, affected = 0;
      procedure->ExecuteBody(Context.get(), nullptr, live, cursor, read, affected);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    });
    return failure.Class.empty() ? std::string() : failure.Text;
  }
};

// The routines every case of the table starts from. The calls that only
// refer sit in branches that never run.
constexpr const char* kStart = "F:f,g,rec,uf,vf P:caller,p,q,r,tp T:tr V:v";

TEST_F(TSqlDropRoutineTest, EachDropRemovesWhatItNamesOrRefusesAndKeepsEveryRoutine) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  // Each case starts from these; what a case dropped is made again.
  struct TRoutine {
    TzbSqlRoutineKind Kind;
    const char* Name;
    const char* Text;
  };
  const TRoutine routines[] = {
      {TzbSqlRoutineKind::Procedure, "p", "CREATE PROCEDURE p () BEGIN LEAVE; END"},
      {TzbSqlRoutineKind::Procedure, "q", "CREATE PROCEDURE q () BEGIN LEAVE; END"},
      {TzbSqlRoutineKind::Procedure, "caller", "CREATE PROCEDURE caller () BEGIN IF 1 = 0 THEN CALL q(); END IF; END"},
      {TzbSqlRoutineKind::Procedure, "r", "CREATE PROCEDURE r () BEGIN LEAVE; END"},
      {TzbSqlRoutineKind::Procedure, "tp", "CREATE PROCEDURE tp () BEGIN LEAVE; END"},
      {TzbSqlRoutineKind::Function, "f", "CREATE FUNCTION f (a INT) RETURNS INT RETURN a * 2 + 1"},
      {TzbSqlRoutineKind::Function, "uf", "CREATE FUNCTION uf (a INT) RETURNS INT RETURN a + 1"},
      {TzbSqlRoutineKind::Function, "g", "CREATE FUNCTION g (a INT) RETURNS INT RETURN uf(a) * 2"},
      {TzbSqlRoutineKind::Function, "rec", "CREATE FUNCTION rec (a INT) RETURNS INT RETURN rec(a - 1)"},
      {TzbSqlRoutineKind::Function, "vf", "CREATE FUNCTION vf (a INT) RETURNS INT RETURN a"},
      {TzbSqlRoutineKind::Trigger, "tr",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN IF 1 = 0 THEN CALL tp(); END IF; END"},
      {TzbSqlRoutineKind::View, "v", "CREATE VIEW v AS SELECT vf(a) AS x FROM t"},
  };
  auto start = [&] {
    for (const TRoutine& routine : routines) {
      {
        TzbSqlPSMDictionaryHold hold(Routines());
        const std::vector<std::string> names = Names(routine.Kind);
        if (std::find(names.begin(), names.end(), routine.Name) != names.end()) continue;
      }
      switch (routine.Kind) {
        case TzbSqlRoutineKind::Procedure: Exec(routine.Text); break;
        case TzbSqlRoutineKind::Function: StoreFunction(routine.Text); break;
        case TzbSqlRoutineKind::Trigger: StoreTrigger(routine.Text); break;
        case TzbSqlRoutineKind::View: StoreView(routine.Text); break;
      }
    }
    ASSERT_EQ(Stored(), kStart);
  };
  struct TCase {
    const char* Text;
    const char* Error;  // empty: the drop succeeds
    const char* After;  // what is stored afterwards; nil: as at the start
    bool NoProcessing = false;
  };
  const TCase cases[] = {
      {"DROP ROUTINE p", "", "F:f,g,rec,uf,vf P:caller,q,r,tp T:tr V:v"},
      {"DROP PROCEDURE P", "", "F:f,g,rec,uf,vf P:caller,q,r,tp T:tr V:v"},
      {"DROP ROUTINE f", "", "F:g,rec,uf,vf P:caller,p,q,r,tp T:tr V:v"},
      {"DROP FUNCTION f", "", "F:g,rec,uf,vf P:caller,p,q,r,tp T:tr V:v"},
      // The kind is part of the name.
      {"DROP FUNCTION r", "No function found with the name \"r\"", nullptr},
      {"DROP ROUTINE r", "", "F:f,g,rec,uf,vf P:caller,p,q,tp T:tr V:v"},
      {"DROP PROCEDURE f", "No procedure found with the name \"f\"", nullptr},
      {"DROP ROUTINE nothere", "No routine found with the name \"nothere\"", nullptr},
      {"DROP ROUTINE IF EXISTS nothere", "", nullptr},
      {"DROP PROCEDURE IF EXISTS f", "", nullptr},
      {"DROP FUNCTION IF EXISTS nothere", "", nullptr},
      // Referred to: from a trigger, a function, a procedure, a view.
      {"DROP PROCEDURE tp", "The routine \"tp\" cannot be dropped. It is referred to from the trigger \"tr\"", nullptr},
      {"DROP PROCEDURE tp NORESTRICT", "", "F:f,g,rec,uf,vf P:caller,p,q,r T:tr V:v"},
      {"DROP FUNCTION uf",
       "The routine \"uf\" cannot be dropped. It is referred to from the user-defined function \"g\"", nullptr},
      {"DROP ROUTINE uf NORESTRICT", "", "F:f,g,rec,vf P:caller,p,q,r,tp T:tr V:v"},
      {"DROP PROCEDURE q",
       "The routine \"q\" cannot be dropped. It is referred to from the stored procedure \"caller\"", nullptr},
      {"DROP PROCEDURE q RESTRICT",
       "The routine \"q\" cannot be dropped. It is referred to from the stored procedure \"caller\"", nullptr},
      {"DROP FUNCTION vf", "The routine \"vf\" cannot be dropped. It is referred to from the view \"v\"", nullptr},
      {"DROP FUNCTION vf NORESTRICT", "", "F:f,g,rec,uf P:caller,p,q,r,tp T:tr V:v"},
      // A routine's own recursive call does not keep it.
      {"DROP FUNCTION rec", "", "F:f,g,uf,vf P:caller,p,q,r,tp T:tr V:v"},
      {"DROP TRIGGER tr", "", "F:f,g,rec,uf,vf P:caller,p,q,r,tp T: V:v"},
      {"DROP TRIGGER TR", "", "F:f,g,rec,uf,vf P:caller,p,q,r,tp T: V:v"},
      {"DROP TRIGGER nothere", "Unknown trigger:nothere", nullptr},
      {"DROP TRIGGER IF EXISTS nothere", "", nullptr},
      // A trigger is no routine, nor a routine a trigger.
      {"DROP ROUTINE tr", "No routine found with the name \"tr\"", nullptr},
      {"DROP TRIGGER p", "Unknown trigger:p", nullptr},
      {"DROP ROUTINE p", "DROP ROUTINE/PROCEDURE/FUNCTION not supported in no processing mode", nullptr, true},
      {"DROP FUNCTION IF EXISTS nothere", "DROP ROUTINE/PROCEDURE/FUNCTION not supported in no processing mode",
       nullptr, true},
      {"DROP TRIGGER tr", "DROP TRIGGER not supported in no processing mode", nullptr, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    start();
    if (HasFatalFailure()) return;
    zbSqlNoProcessingDepth() = c.NoProcessing ? 1 : 0;
    const std::string outcome = Outcome(c.Text);
    zbSqlNoProcessingDepth() = 0;
    EXPECT_EQ(outcome, c.Error);
    EXPECT_EQ(Stored(), c.After ? c.After : kStart);
    EXPECT_EQ(Routines().LockDepth(), 0);
  }
  // What was left still reads back and runs.
  EXPECT_EQ(Call("caller"), "");
}

// A procedure that drops q is not kept from it by its own call of q, but a
// caller of q sorted before or after it is.
TEST_F(TSqlDropRoutineTest, AProcedureDropsARoutineItCallsItselfButNotOneAnotherCalls) {
  Exec("CREATE PROCEDURE dropper () BEGIN IF 1 = 0 THEN CALL q(); END IF; DROP PROCEDURE q; END");
  Exec("CREATE PROCEDURE q () BEGIN LEAVE; END");
  ASSERT_EQ(Stored(), "F: P:dropper,q T: V:");
  EXPECT_EQ(Call("dropper"), "");
  EXPECT_EQ(Stored(), "F: P:dropper T: V:");
  for (const char* other : {"acaller", "zcaller"}) {
    SCOPED_TRACE(other);
    Exec("CREATE PROCEDURE q () BEGIN LEAVE; END");
    Exec(std::string("CREATE PROCEDURE ") + other + " () BEGIN IF 1 = 0 THEN CALL q(); END IF; END");
    EXPECT_EQ(Call("dropper"), std::string("The routine \"q\" cannot be dropped. It is referred to from the stored "
                                           "procedure \"") + other + "\"");
    EXPECT_EQ(Stored(), std::string("F: P:") + (other[0] == 'a' ? "acaller,dropper,q" : "dropper,q,zcaller") +
                            " T: V:");
    EXPECT_EQ(Outcome(std::string("DROP PROCEDURE ") + other), "");
    // dropper itself keeps q from a drop outside it.
    EXPECT_EQ(Outcome("DROP PROCEDURE q"),
              "The routine \"q\" cannot be dropped. It is referred to from the stored procedure \"dropper\"");
    EXPECT_EQ(Outcome("DROP PROCEDURE q NORESTRICT"), "");
  }
  EXPECT_EQ(Stored(), "F: P:dropper T: V:");
  EXPECT_EQ(Routines().LockDepth(), 0);
}

// The search the removing statements share: a table or a column of it, and
// a skipped referrer that hides no later one.
TEST_F(TSqlDropRoutineTest, TheReferrerSearchFindsTablesColumnsAndRoutinesInKindOrder) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("u", {{"c", zbtInt32}}));
  Exec("CREATE PROCEDURE pa () MODIFIES SQL DATA BEGIN UPDATE t SET a = 1; END");
  Exec("CREATE PROCEDURE pb () MODIFIES SQL DATA BEGIN DELETE FROM t WHERE t.b = 2; END");
  StoreView("CREATE VIEW v AS SELECT c FROM u");
  StoreTrigger("CREATE TRIGGER tr AFTER INSERT ON u BEGIN IF 1 = 0 THEN CALL pa(); END IF; END");
  struct TCase {
    const char* Name;
    const char* Column;  // nil: the table
    const char* Skip;    // a procedure that does not count
    const char* Found;   // "kind name", empty for none
  };
  const TCase cases[] = {
      {"t", nullptr, nullptr, "stored procedure pa"},
      {"t", nullptr, "pa", "stored procedure pb"},
      {"t", "b", nullptr, "stored procedure pb"},
      {"t", "b", "pb", ""},
      {"u", nullptr, nullptr, "view v"},
      {"pa", nullptr, nullptr, "trigger tr"},
      {"nothing", nullptr, nullptr, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Column ? std::string(".") + c.Column : ""));
    TzbSqlRefersToSearch search;
    search.Name = c.Name;
    search.HasColumn = c.Column != nullptr;
    if (c.Column) search.Column = c.Column;
    const std::string skip = c.Skip ? c.Skip : "";
    search.Skip = [&](const TzbSqlReferrer& aReferrer) {
      return aReferrer.Kind == TzbSqlRoutineKind::Procedure && aReferrer.Name == skip;
    };
    TzbSqlReferrer found;
    const bool any = zbSqlFindReferrer(Routines(), search, found);
    EXPECT_EQ(any ? std::string(zbSqlReferrerText(found.Kind)) + " " + found.Name : std::string(), c.Found);
  }
  EXPECT_EQ(Outcome("DROP PROCEDURE pa"),
            "The routine \"pa\" cannot be dropped. It is referred to from the trigger \"tr\"");
}

// A trigger whose table was deleted drops without opening anything; one
// whose table another session holds open stays, and the drop does not wait.
TEST_F(TSqlDropRoutineTest, ATriggerOfADeletedTableDropsAndOneOfATableInUseStays) {
  ASSERT_EQ(0u, BuildTable("gone", {{"a", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("busy", {{"a", zbtInt32}}));
  StoreTrigger("CREATE TRIGGER trgone BEFORE DELETE ON gone BEGIN LEAVE; END");
  StoreTrigger("CREATE TRIGGER trbusy AFTER UPDATE ON busy BEGIN LEAVE; END");
  fProxy->DeleteTable("gone");
  ASSERT_FALSE(fProxy->TableExists("gone"));
  EXPECT_EQ(Outcome("DROP TRIGGER trgone"), "");
  EXPECT_EQ(Stored(), "F: P: T:trbusy V:");

  TzbServerSession* second = nullptr;
  TzbServerDatabase* secondDb = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  ASSERT_EQ(OpenPath(secondDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  TzbSqlDatabaseProxy* secondProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, secondDb, 0);
  {
    std::unique_ptr<TzbSqlTableProxy> held(
        secondProxy->TableByName(nullptr, "", "busy", "", somWriteShared, true));
    ASSERT_TRUE(held);
    const std::string outcome = Outcome("DROP TRIGGER trbusy");
    EXPECT_NE(outcome.find("Unable to open table: \"busy\""), std::string::npos) << outcome;
    EXPECT_EQ(Stored(), "F: P: T:trbusy V:");
    EXPECT_EQ(Routines().LockDepth(), 0);
  }
  // Released, the other session drops it through its own dictionary.
  EXPECT_EQ(Outcome("DROP TRIGGER trbusy", secondProxy), "");
  EXPECT_EQ(Stored(), "F: P: T: V:");
  delete secondProxy;
  TzbAbstractServerObject::FreeObject(secondDb);
  TzbAbstractServerObject::FreeObject(second);
}

// The procedure as a stored-procedure statement of the SQL engine.
class SqlDropRoutineSessions : public TSqlDropRoutineTest {
 protected:
  void SetUp() override {
    TSqlDropRoutineTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(fSql.get());
  }
  void TearDown() override {
    fEngine->SetSqlEngine(nullptr);
    TSqlDropRoutineTest::TearDown();
  }
  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
};

// One session calls p again and again while another drops it and creates it
// again by SQL: every call either runs the whole procedure or finds none,
// every drop and create succeeds, and each run's row lands once.
TEST_F(SqlDropRoutineSessions, ADropWhileAnotherSessionCallsTheProcedure) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  constexpr const char* kCreate = "CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (7); END";
  Exec(kCreate);
  constexpr int32_t kRuns = 25;
  TzbServerSession* second = nullptr;
  TzbServerDatabase* secondDb = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  ASSERT_EQ(OpenPath(secondDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  TzbSqlDatabaseProxy* dropperProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, secondDb, 0);
  std::latch start(2);
  std::atomic<int32_t> ran{0};
  std::vector<std::string> callFailures, dropFailures;
  std::thread dropper([&] {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRuns; ++i) {
      for (const char* text : {"DROP PROCEDURE p", kCreate}) {
        const std::string outcome = Outcome(text, dropperProxy);
        if (!outcome.empty()) dropFailures.push_back(std::string(text) + ": " + outcome);
      }
    }
  });
  start.arrive_and_wait();
  for (int32_t i = 0; i < kRuns; ++i) {
    TzbAbstractStatement* statement = nullptr;
    ASSERT_EQ(fDb->StatementAlloc(statement, 10000), 0u);
    TzbMemoryStream reply;
    TzbAbstractCursor* cursor = nullptr;
    if (statement->Prepare(stStoredProcedure, u"p", &reply) == 0) {
      if (statement->Exec(cursor, omReadOnly, &reply) != 0)
        callFailures.push_back(ErrorReplyText(reply));
      else
        ++ran;
    } else if (ErrorReplyText(reply).find("does not exist") == std::string::npos) {
      callFailures.push_back(ErrorReplyText(reply));
    }
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
  }
  dropper.join();
  EXPECT_TRUE(callFailures.empty()) << callFailures.front();
  EXPECT_TRUE(dropFailures.empty()) << dropFailures.front();
  delete dropperProxy;
  TzbAbstractServerObject::FreeObject(secondDb);
  TzbAbstractServerObject::FreeObject(second);
  EXPECT_EQ(RowCount("t"), ran.load());
  EXPECT_EQ(Stored(), "F: P:p T: V:");
}

}  // namespace

// The stored-procedure component and the database's one-call SQL: routine
// parameters from the catalogue, values in and out, the helpers' binding,
// and a routine made through a query and run from another session, also
// after the server restarts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/zbStoredProc.h"
#include "platform/zbStringList.h"
#include "tests/client/zbQueryTestSupport.h"

namespace {

using namespace zbQueryTesting;

// The output stands last, after both inputs; the tests that read the catalogue by position rely on
// s being entry 2.
constexpr const char* kAdd = "CREATE PROCEDURE addp (a INT, b INT, OUT s INT) BEGIN SET s = a + b; END";
constexpr const char* kNullOut = "CREATE PROCEDURE nullp (a INT, OUT s INT) BEGIN SET s = NULL; END";
constexpr const char* kInc = "CREATE FUNCTION incf (x INT) RETURNS INT BEGIN RETURN x + 1; END";

// What is compared of a parameter: its value is left out, so shapes match whether or not values
// are bound. The defaulted comparison is what lets EXPECT_EQ take whole vectors of these.
struct TParamShape {
  std::string Name;
  TParamType Type;
  TFieldType DataType;
  bool operator==(const TParamShape&) const = default;
};

std::vector<TParamShape> Shape(const TParams& aParams) {
  std::vector<TParamShape> shape;
  for (int i = 0; i < aParams.Count(); ++i)
    shape.push_back({aParams.Items(i)->Name, aParams.Items(i)->ParamType, aParams.Items(i)->DataType});
  return shape;
}

class StoredProcTest : public QueryTest {
 protected:
  // The component is returned unprepared and without parameters. A test then either declares them
  // itself or lets Prepare fetch them from the catalogue, and the two ways are tested apart.
  std::unique_ptr<TzbStoredProc> Proc(const std::string& aName, TzbDatabase* aDatabase = nullptr) {
    auto proc = std::make_unique<TzbStoredProc>();
    proc->SetDatabase(aDatabase ? aDatabase : fDatabase.get());
    proc->SetStoredProcName(aName);
    return proc;
  }
};

TEST_F(StoredProcTest, ExecProcReturnsOutputValuesNullAsNull) {
  Exec(kAdd);
  Exec(kNullOut);
  std::unique_ptr<TzbStoredProc> proc = Proc("addp");
  proc->Params().CreateParam(ftInteger, "a", ptInput)->SetValue(Variant(2));
  proc->Params().CreateParam(ftInteger, "b", ptInput)->SetValue(Variant(40));
  proc->Params().CreateParam(ftInteger, "s", ptOutput);
  // Declared parameters stay as they are when preparing.
  proc->Prepare();
  EXPECT_EQ(proc->ParamCount(), 3);
  proc->ExecProc();
  EXPECT_EQ(proc->ParamByName("s")->Value().AsInteger(), 42);
  // Unprepared: the direct execution answers the same.
  proc->SetPrepared(false);
  // Parameter a still holds 2 from before, so the sum is now 7. The old output of 42 must be
  // overwritten.
  proc->ParamByName("b")->SetValue(Variant(5));
  proc->ExecProc();
  EXPECT_EQ(proc->ParamByName("s")->Value().AsInteger(), 7);

  std::unique_ptr<TzbStoredProc> nulls = Proc("nullp");
  nulls->Params().CreateParam(ftInteger, "a", ptInput)->SetValue(Variant(1));
  // The output is filled with 99 beforehand, so a null afterwards can come just from the procedure
  // and not from a parameter nobody touched.
  nulls->Params().CreateParam(ftInteger, "s", ptOutput)->SetValue(Variant(99));
  nulls->ExecProc();
  EXPECT_TRUE(nulls->ParamByName("s")->IsNull());

  // The same name again keeps the statement and the parameters.
  TzbAbstractStatement* statement = (proc->Prepare(), proc->AbstractStatement());
  proc->SetStoredProcName("addp");
  // The same pointer shows that naming the same procedure again did not prepare it anew.
  EXPECT_EQ(proc->AbstractStatement(), statement);
  EXPECT_EQ(proc->ParamCount(), 3);
  // Another name unprepares and clears them.
  proc->SetStoredProcName("nullp");
  EXPECT_FALSE(proc->Prepared());
  EXPECT_EQ(proc->ParamCount(), 0);
}

TEST_F(StoredProcTest, ParametersComeFromTheCatalogueInItsOrder) {
  Exec(kAdd);
  Exec(kInc);
  std::unique_ptr<TzbStoredProc> proc = Proc("addp");
  // Nothing was declared, so Prepare fills the list from the catalogue, with directions and types.
  proc->Prepare();
  EXPECT_EQ(Shape(proc->Params()), (std::vector<TParamShape>{{"a", ptInput, ftInteger},
                                                             {"b", ptInput, ftInteger},
                                                             {"s", ptOutput, ftInteger}}));
  proc->ParamByName("a")->SetValue(Variant(1));
  proc->ParamByName("b")->SetValue(Variant(2));
  proc->ExecProc();
  EXPECT_EQ(proc->ParamByName("s")->Value().AsInteger(), 3);

  // A stored function supplies its arguments.
  std::unique_ptr<TzbStoredProc> function = Proc("incf");
  // RefreshParam loads the parameters without a Prepare call.
  function->RefreshParam();
  // A lower bound and a search by name, so the test does not depend on whether the function's
  // result is listed next to x.
  ASSERT_GE(function->ParamCount(), 1);
  EXPECT_NE(function->Params().FindParam("x"), nullptr);

  // The database's lists and the session's, through its implicit database.
  TStringList names;
  fDatabase->GetStoredProcNames(&names);
  EXPECT_NE(names.IndexOf("addp"), -1) << names.Text();
  TzbSqlParamList params;
  fDatabase->GetStoredProcParams("addp", params);
  ASSERT_EQ(params.size(), 3u);
  // The raw list keeps the order of the declaration too. It uses the engine's own type names, so
  // the integer that the component shows as ftInteger is zbtInt32 here.
  EXPECT_EQ(params[2].piParamName, "s");
  EXPECT_EQ(params[2].piParamType, zbptOutput);
  EXPECT_EQ(params[0].piDataType, zbtInt32);
  fSession->AddAlias("A", fTemp.Path(), false);
  TStringList viaSession;
  fSession->GetStoredProcNames("A", &viaSession);
  EXPECT_EQ(viaSession.ToVector(), names.ToVector());
  TzbSqlParamList sessionParams;
  fSession->GetStoredProcParams("A", "addp", sessionParams);
  EXPECT_EQ(sessionParams.size(), 3u);

  // One value per output; a value of Null clears its parameter.
  EXPECT_EQ(fDatabase->ExecStoredProc("addp", {Variant(20), Variant(22)}).at(0).AsInteger(), 42);
  // NULL + 1 is NULL. The answer must still have one entry, holding a null, and not come back
  // shorter.
  const std::vector<Variant> nullSum = fDatabase->ExecStoredProc("addp", {Variant::Null(), Variant(1)});
  ASSERT_EQ(nullSum.size(), 1u);
  EXPECT_TRUE(nullSum[0].IsNull()) << nullSum[0].AsString();
}

TEST_F(StoredProcTest, ACataloguedRoutineIsDiscoveredInAnotherSessionAndAfterARestart) {
  Exec(kAdd);
  // Runs the whole path on a given database without declaring parameters. A failing ASSERT in here
  // ends just the lambda; the test itself goes on to its next step.
  auto run = [&](TzbDatabase& aDatabase) {
    std::unique_ptr<TzbStoredProc> proc = Proc("addp", &aDatabase);
    proc->Prepare();
    ASSERT_EQ(proc->ParamCount(), 3);
    proc->ParamByName("a")->SetValue(Variant(30));
    proc->ParamByName("b")->SetValue(Variant(12));
    proc->ExecProc();
    EXPECT_EQ(proc->ParamByName("s")->Value().AsInteger(), 42);
  };
  std::unique_ptr<TzbSession> other = NewSession("S2");
  std::unique_ptr<TzbDatabase> database = NewDatabase(*other, "D2");
  run(*database);
  // Each database goes before the session it belongs to, and all of them go before the engine is
  // stopped.
  database.reset();
  other.reset();
  fDatabase.reset();
  fSession.reset();
  // Stopping and starting the engine means the routine has to be found again without anything the
  // earlier sessions held.
  fEngine->SetActive(false);
  fEngine->SetActive(true);
  std::unique_ptr<TzbSession> again = NewSession("S3");
  std::unique_ptr<TzbDatabase> after = NewDatabase(*again, "D3");
  run(*after);
}

TEST_F(StoredProcTest, TheHelpersBindInTextOrderAndRefuseExtraValuesBeforeRunning) {
  Fill(3);
  // Values are matched by the order of the names in the text: "two" goes to :name and 2 to :id.
  // The answer is empty because an UPDATE has no outputs.
  EXPECT_TRUE(fDatabase->ExecQuery("UPDATE T SET Name = :name WHERE ID = :id", {Variant("two"), Variant(2)}).empty());
  EXPECT_EQ(Column("SELECT Name FROM T WHERE ID = 2"), std::vector<std::string>{"two"});

  std::string message;
  try {
    // Two names but three values: the surplus is noticed before the statement runs, so row 3 keeps
    // its name, as the count below confirms.
    fDatabase->ExecQuery("UPDATE T SET Name = :name WHERE ID = :id", {Variant("x"), Variant(3), Variant(4)});
  } catch (const EzbDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("List index out of bounds"), std::string::npos) << message;
  EXPECT_EQ(Column("SELECT COUNT(*) FROM T WHERE Name = 'x'"), std::vector<std::string>{"0"});

  // The caller owns the query, which arrives already open and on its first row.
  std::unique_ptr<TzbQuery> open = fDatabase->OpenQuery("SELECT ID FROM T WHERE ID > :id ORDER BY ID", {Variant(1)});
  ASSERT_TRUE(open->Active());
  EXPECT_EQ(open->FieldByName("ID")->AsInteger(), 2);
  EXPECT_ANY_THROW(fDatabase->OpenQuery("SELECT * FROM Missing"));
}

TEST_F(StoredProcTest, PSExecuteStatementNumbersOnlyRealPlaceholders) {
  Fill(3);
  zbDatasetTesting::TTestTable table(fDatabase.get(), "T");
  TParams params;
  // This question mark is inside a value, not in the SQL text, so it is never taken for a
  // placeholder and arrives in the table as it is.
  params.CreateParam(ftString, "P1", ptInput)->SetValue(Variant(std::string("why?")));
  params.CreateParam(ftInteger, "P2", ptInput)->SetValue(Variant(2));
  // The text has three question marks but two placeholders, since the one in 'what?' is part of a
  // literal; they pair with P1 and P2. Rows 2 and 3 match, hence the result of 2.
  EXPECT_EQ(table.PSExecuteStatement("UPDATE T SET Name = ? WHERE ID >= ? AND Name <> 'what?'", params), 2);
  EXPECT_EQ(Column("SELECT ID FROM T WHERE Name = 'why?' ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
  std::unique_ptr<TzbQuery> result;
  TParams one;
  one.CreateParam(ftInteger, "P1", ptInput)->SetValue(Variant(3));
  // This overload hands the rows over as an open query that the caller then owns.
  table.PSExecuteStatement("SELECT Name FROM T WHERE ID = ?", one, result);
  ASSERT_TRUE(result && result->Active());
  EXPECT_EQ(result->FieldByName("Name")->AsString(), "why?");
}

TEST_F(StoredProcTest, ARoutineMadeThroughAQueryRunsInAnotherSessionAndAfterARestart) {
  Exec(kAdd);
  // Declared parameters: the routine itself comes from the server.
  auto run = [&](TzbDatabase& aDatabase) {
    // Unlike the catalogue test, the parameters are declared here, so Prepare leaves them as they
    // are.
    std::unique_ptr<TzbStoredProc> proc = Proc("addp", &aDatabase);
    proc->Params().CreateParam(ftInteger, "a", ptInput);
    proc->Params().CreateParam(ftInteger, "b", ptInput);
    proc->Params().CreateParam(ftInteger, "s", ptOutput);
    proc->Prepare();
    proc->ParamByName("a")->SetValue(Variant(30));
    proc->ParamByName("b")->SetValue(Variant(12));
    proc->ExecProc();
    EXPECT_EQ(proc->ParamByName("s")->Value().AsInteger(), 42);
  };
  {
    // The block ends the second session before the restart. The database is declared after its
    // session and is therefore destroyed before it.
    std::unique_ptr<TzbSession> other = NewSession("S2");
    std::unique_ptr<TzbDatabase> database = NewDatabase(*other, "D2");
    run(*database);
  }
  // An unknown name is the server's to report.
  std::unique_ptr<TzbStoredProc> unknown = Proc("nosuchp");
  EXPECT_ANY_THROW(unknown->ExecProc());
  // Released before the database it is attached to.
  unknown.reset();
  fDatabase.reset();
  fSession.reset();
  fEngine->SetActive(false);
  fEngine->SetActive(true);
  std::unique_ptr<TzbSession> again = NewSession("S3");
  std::unique_ptr<TzbDatabase> database = NewDatabase(*again, "D3");
  run(*database);
}

}  // namespace

// The "#" catalogue tables of constraints, routines and function libraries
// read by statements over a small database: foreign keys found under their
// referenced table with their rules and column lists, checks, the stored
// procedures, functions, views and triggers with their parameters, routines
// whose records do not load, a disabled routine dictionary, the libraries
// of the process-wide hub, and a reader while another session stores
// routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllStreams.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

using TRows = std::vector<std::string>;

// Fixture with two ways to put routines into the test database. Exec runs a statement through the
// SQL engine, so the stored record is one the engine built. StoreRaw goes straight to the routine
// dictionary and stores whatever bytes it is given. The tests then read the "#" tables and compare
// rows as text, with columns joined by "|" and Null shown as N.
class TSqlCatalogRoutinesTest : public zbDataDefTest::TDataDefTest {
 protected:
  // ASSERT_EQ returns from this helper only, so a test goes on after a failed statement. The
  // statement text in the message tells which one it was.
  void Exec(const std::string& aText) { ASSERT_EQ(ExecuteAlone(aText), 0u) << aText; }
  // A routine stored with aCode as its record, as a damaged file would
  // hold it.
  void StoreRaw(TzbSqlRoutineKind aKind, const std::string& aName, const std::string& aCode) {
    TzbSqlPSMDictionary& routines = *fProxy->PsmDictionary();
    // Taken before the add begins and held until it has ended. The stream is declared later and so
    // is destroyed before the hold is released.
    TzbSqlPSMDictionaryHold hold(routines);
    // The kind picked here must match the one in the switch below, because the Begin and End calls
    // work as a pair on the same stream. Any kind other than the first three counts as a trigger
    // in both places.
    std::unique_ptr<TStream> stream = aKind == TzbSqlRoutineKind::Procedure  ? routines.ProcedureAddBegin(aName)
                                      : aKind == TzbSqlRoutineKind::Function ? routines.FunctionAddBegin(aName)
                                      : aKind == TzbSqlRoutineKind::View     ? routines.ViewAddBegin(aName)
                                                                             : routines.TriggerAddBegin(aName);
    stream->WriteBuffer(aCode.data(), static_cast<int32_t>(aCode.size()));
    // Widens the name character by character, which is right only for plain ASCII names.
    const std::u16string source = u"source of " + std::u16string(aName.begin(), aName.end());
    switch (aKind) {
      case TzbSqlRoutineKind::Procedure: routines.ProcedureAddEnd(aName, "about " + aName, source, *stream); break;
      case TzbSqlRoutineKind::Function: routines.FunctionAddEnd(aName, "about " + aName, source, *stream); break;
      case TzbSqlRoutineKind::View: routines.ViewAddEnd(aName, "about " + aName, source, *stream); break;
      // A trigger also needs a target table, which is fixed as T here. The test that stores a raw
      // trigger creates T first.
      default: routines.TriggerAddEnd(aName, "T", "about " + aName, source, *stream); break;
    }
  }
};

constexpr const char* kRoutineTables[] = {"#PROCEDURES", "#FUNCTIONS", "#VIEWS",
                                          "#TRIGGERS", "#PROCEDURE_ARGUMENTS", "#FUNCTION_ARGUMENTS"};
constexpr const char* kConstraintTables[] = {
    "#CHECK_CONSTRAINTS", "#REFERENCES", "#FOREIGNKEY_CONSTRAINTS", "#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS",
    "#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"};

TEST_F(TSqlCatalogRoutinesTest, AForeignKeyIsListedOnceUnderItsReferencedTable) {
  // Read before any table exists, so an empty catalogue has to give no rows rather than an error.
  for (const char* table : kConstraintTables) EXPECT_EQ(ResultRows(std::string("SELECT * FROM ") + table), TRows{}) << table;
  Exec("CREATE TABLE M (a INTEGER NOT NULL, b INTEGER NOT NULL, CONSTRAINT mk PRIMARY KEY (a, b))");
  // The key has two columns so that the order in the column lists can be seen: x pairs with a, and
  // y with b. The column id stays out of the key and serves the check.
  Exec("CREATE TABLE D (id INTEGER, x INTEGER, y INTEGER, "
       "CONSTRAINT dk FOREIGN KEY (x, y) REFERENCES M (a, b) ON DELETE CASCADE, CONSTRAINT positive CHECK (id > 0))");
  Exec("CREATE TABLE M2 (k INTEGER NOT NULL PRIMARY KEY)");
  // One key is written on the column and one on the table. Neither names columns of M2, so both
  // resolve to its primary key k. That key has no name of its own, hence the generated index name
  // in the rows below.
  Exec("CREATE TABLE E (z INTEGER, e INTEGER CONSTRAINT ek REFERENCES M2, "
       "CONSTRAINT ek2 FOREIGN KEY (z) REFERENCES M2 ON UPDATE SET NULL ON DELETE SET DEFAULT)");
  // Each key under the table it references; a rule not written is the
  // RESTRICT the statement stores.
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS"),
            (TRows{"D|dk|M|mk|RESTRICT|CASCADE", "E|ek|M2|$SQL$PRIMARYKEY$INDEX#0|RESTRICT|RESTRICT",
                   "E|ek2|M2|$SQL$PRIMARYKEY$INDEX#0|SET NULL|SET DEFAULT"}));
  // D and E reference others but are referenced by none: each holds one
  // descriptor (a #REFERENCES row) and gives no foreign-key row of its own.
  EXPECT_EQ(ResultRows("SELECT REFERENCING_TABLE, REFERENCE_COUNT FROM #REFERENCES"),
            (TRows{"D|1", "E|2", "M|1", "M2|2"}));
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS"),
            (TRows{"D|dk|0|x", "D|dk|1|y", "E|ek|0|e", "E|ek2|0|z"}));
  // The first column is still the referencing table, so the rows match those of the other list by
  // table, key and position: D|dk|1 gives y there and b here.
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"),
            (TRows{"D|dk|0|a", "D|dk|1|b", "E|ek|0|k", "E|ek2|0|k"}));
  EXPECT_EQ(ResultRows("SELECT CHECK_CONSTRAINT_NAME, CHECK_CONSTRAINT_TABLE_NAME, CHECK_CONSTRAINT_CHECK_CLAUSE "
                  "FROM #CHECK_CONSTRAINTS"),
            (TRows{"positive|D|id > 0"}));
}

// Dictionaries a client built: a reference without a modify action, one
// whose target table does not exist, and a check text with blanks round it.
TEST_F(TSqlCatalogRoutinesTest, ReferencesAndChecksOfAHandBuiltDictionaryShowNullsWhereTheyHoldNothing) {
  // Kid has an index on p under the name that the reference below gives, so its key columns can be
  // looked up. Gone is never created.
  ASSERT_EQ(BuildTable("Kid", {{"p", zbtInt32}}, {{"ByP", {"p"}, idAll}}), 0u);
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("id", "", zbtInt32, 0, 0, false);
  // The static casts here and below hold because the class passed to each Add call is the class
  // cast to.
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dict.EnsureIndicesDescriptor()
          ->AddIndex("PK", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("id");
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(dict.FieldsDescriptor()->EnsureValidations()->AddValidation(
      "padded", TzbFieldsValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraint(u"  id > 0 \n ");
  using TTarget = TzbReferenceDescriptor::TzbTargetCursorClass;
  using TAction = TzbReferenceDescriptor::TzbActionClass;
  // The references are kept in the dictionary of the referenced table. Parent is therefore the
  // referenced side, and Kid and Gone are the referencing ones.
  TzbRefIntegrityDescriptor* integrity = zbEnsureRefIntegrityDescriptor(&dict);
  const struct {
    const char* Table;
    const char* Index;
    // Each reference gets a single action, so one of its two rules has nothing to show: Kid has
    // only a delete rule, Gone only a modify rule.
    const TAction* Action;
  } references[] = {{"Kid", "ByP", TAction::For<TzbCascadeDeleteActionDescriptor>()},
                    {"Gone", "ByGone", TAction::For<TzbBlockModifyActionDescriptor>()}};
  for (const auto& r : references) {
    TzbReferenceDescriptor* reference = integrity->AddReference(nullptr, TTarget::For<TzbTableTargetCursorDescriptor>());
    static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(r.Table);
    reference->SetTargetIndex(r.Index);
    // Field 0 is id, the column of Parent that both references use as their source.
    static_cast<TzbFieldSourceDescriptor*>(
        reference->AddSource(TzbReferenceDescriptor::TzbSourceClass::For<TzbFieldSourceDescriptor>()))
        ->SetFieldNumber(0);
    reference->AddAction(r.Action);
  }
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Parent", "", false, &dict, tsPersistent), 0u);

  // The last two columns are the update rule and the delete rule. Gone shows N as its key name
  // although the reference holds "ByGone", because there is no table in which to find that index.
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS"),
            (TRows{"Kid|ByP|Parent|PK|N|CASCADE", "Gone|N|Parent|PK|RESTRICT|N"}));
  // Gone has no row here, since the columns of a table that does not exist are unknown. The next
  // list still has it, because the referenced column belongs to Parent.
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS"), (TRows{"Kid|ByP|0|p"}));
  EXPECT_EQ(ResultRows("SELECT * FROM #FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"),
            (TRows{"Kid|ByP|0|id", "Gone|N|0|id"}));
  EXPECT_EQ(ResultRows("SELECT CHECK_CONSTRAINT_NAME, CHECK_CONSTRAINT_TABLE_NAME, CHECK_CONSTRAINT_CHECK_CLAUSE "
                  "FROM #CHECK_CONSTRAINTS"),
            (TRows{"padded|Parent|id > 0"}));
}

TEST_F(TSqlCatalogRoutinesTest, RoutineTablesShowEachRoutineAndItsParameters) {
  for (const char* table : kRoutineTables) EXPECT_EQ(ResultRows(std::string("SELECT * FROM ") + table), TRows{}) << table;
  Exec("CREATE TABLE T (a INTEGER, c INTEGER)");
  // A procedure without parameters is listed but gives no argument rows, so the first index in
  // #PROCEDURE_ARGUMENTS below is 1.
  Exec("CREATE PROCEDURE bare () BEGIN LEAVE; END");
  Exec("CREATE PROCEDURE two (a INTEGER, OUT b NVARCHAR(10), INOUT c VARCHAR(5)) BEGIN SET b = 'x'; END");
  Exec("CREATE FUNCTION plus (a INTEGER, b NCHAR(3)) RETURNS INTEGER RETURN a");
  Exec("CREATE FUNCTION rows_of () RETURNS TABLE READS SQL DATA RETURN SELECT a FROM T");
  // The events are written as DELETE, INSERT but are expected as "INSERT DELETE ", so the table
  // uses its own order and leaves a blank after each event.
  Exec("CREATE TRIGGER after_both AFTER DELETE, INSERT ON T BEGIN LEAVE; END");
  Exec("CREATE TRIGGER guarded BEFORE UPDATE OF a, c ON T REFERENCING NEW AS fresh OLD AS stale "
       "WHEN (fresh.a > 1) BEGIN LEAVE; END");
  StoreRaw(TzbSqlRoutineKind::View, "v1", "view record");

  EXPECT_EQ(ResultRows("SELECT PROCEDURE_INDEX, PROCEDURE_NAME, PROCEDURE_SOURCE FROM #PROCEDURES"),
            (TRows{"0|bare|CREATE PROCEDURE bare () BEGIN LEAVE; END",
                   "1|two|CREATE PROCEDURE two (a INTEGER, OUT b NVARCHAR(10), INOUT c VARCHAR(5)) BEGIN SET b = 'x'; "
                   "END"}));
  // The column after the mode is the declared length: 10 and 5 for the two texts, 0 for an
  // INTEGER.
  EXPECT_EQ(ResultRows("SELECT * FROM #PROCEDURE_ARGUMENTS"),
            (TRows{"1|two|0|a|INTEGER|IN|0|0", "1|two|1|b|NATIONAL CHARACTER VARYING|OUT|10|0",
                   "1|two|2|c|CHARACTER VARYING|INOUT|5|0"}));
  EXPECT_EQ(ResultRows("SELECT FUNCTION_INDEX, FUNCTION_NAME FROM #FUNCTIONS"), (TRows{"0|plus", "1|rows_of"}));
  // A function's result comes as a row of its own ahead of the parameters, with Null for position
  // and name. So plus gives three rows and rows_of one, four in all.
  const TRows arguments = ResultRows("SELECT * FROM #FUNCTION_ARGUMENTS");
  // Fatal on a mismatch, since the lines below index the rows directly.
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "0|plus|N|N|INTEGER|RESULT|0|0");
  EXPECT_EQ(arguments[1], "0|plus|0|a|INTEGER|IN|0|0");
  EXPECT_EQ(arguments[2], "0|plus|1|b|NATIONAL CHARACTER|IN|3|1");
  // The 29 characters end with the bar after RESULT, so the two columns that follow are left
  // unchecked for a table result.
  EXPECT_EQ(arguments[3].substr(0, 29), "1|rows_of|N|N|<TABLE>|RESULT|");
  EXPECT_EQ(ResultRows("SELECT * FROM #VIEWS"), (TRows{"0|v1|about v1|source of v1|"}));
  // A missing WHEN clause or column list shows as Null, but a missing NEW or OLD name shows as
  // empty text. Neither trigger writes FOR EACH, and both show ROW.
  EXPECT_EQ(ResultRows("SELECT TRIGGER_NAME, TRIGGER_TARGET, TRIGGER_CONDITION, TRIGGER_FOR_UPDATE_OF_COLUMN_LIST, "
                  "TRIGGER_TIMING, TRIGGER_EVENTS, TRIGGER_NEW_REF, TRIGGER_OLD_REF, TRIGGER_FOR_EACH FROM #TRIGGERS"),
            (TRows{"after_both|T|N|N|AFTER|INSERT DELETE |||ROW",
                   "guarded|T|fresh.a > 1|a, c|BEFORE|UPDATE |fresh|stale|ROW"}));
}

// A record that no node reader takes leaves its routine listed, with Null
// where the record would answer, and the other routines' rows intact.
TEST_F(TSqlCatalogRoutinesTest, ARoutineWhoseRecordDoesNotLoadGivesNullsAndHidesNothing) {
  Exec("CREATE TABLE T (a INTEGER)");
  // The damaged routines are stored first and so take index 0. A reader that stopped at the first
  // record it cannot load would lose the good routines stored after them.
  for (const auto kind : {TzbSqlRoutineKind::Procedure, TzbSqlRoutineKind::Function, TzbSqlRoutineKind::Trigger})
    StoreRaw(kind, "broken", "not a node record");
  Exec("CREATE PROCEDURE fine (a INTEGER) BEGIN LEAVE; END");
  Exec("CREATE FUNCTION good (a INTEGER) RETURNS INTEGER RETURN a");
  Exec("CREATE TRIGGER whole AFTER INSERT ON T BEGIN LEAVE; END");
  // The description is still there for the damaged routine because it was handed over beside the
  // record, not inside it.
  EXPECT_EQ(ResultRows("SELECT PROCEDURE_NAME, PROCEDURE_DESCRIPTION FROM #PROCEDURES"), (TRows{"broken|about broken", "fine|"}));
  // The damaged procedure gives no argument row, yet fine keeps index 1, so the numbering still
  // counts it.
  EXPECT_EQ(ResultRows("SELECT * FROM #PROCEDURE_ARGUMENTS"), (TRows{"1|fine|0|a|INTEGER|IN|0|0"}));
  // Unlike a procedure, a damaged function keeps one row, the one for its result, with Null in
  // every column after the name.
  EXPECT_EQ(ResultRows("SELECT * FROM #FUNCTION_ARGUMENTS"),
            (TRows{"0|broken|N|N|N|N|N|N", "1|good|N|N|INTEGER|RESULT|0|0", "1|good|0|a|INTEGER|IN|0|0"}));
  EXPECT_EQ(ResultRows("SELECT TRIGGER_NAME, TRIGGER_DESCRIPTION, TRIGGER_TIMING, TRIGGER_EVENTS FROM #TRIGGERS"),
            (TRows{"broken|about broken|N|N", "whole||AFTER|INSERT "}));
}

TEST_F(TSqlCatalogRoutinesTest, ADisabledRoutineDictionaryGivesEmptyRoutineTables) {
  Exec("CREATE TABLE T (a INTEGER)");
  Exec("CREATE PROCEDURE p (a INTEGER) BEGIN LEAVE; END");
  Exec("CREATE FUNCTION f (a INTEGER) RETURNS INTEGER RETURN a");
  Exec("CREATE TRIGGER tr AFTER INSERT ON T BEGIN LEAVE; END");
  StoreRaw(TzbSqlRoutineKind::View, "v", "view record");
  // Every table must have rows through the normal proxy first. Otherwise the zero counts below
  // would prove nothing about the disabled mode.
  for (const char* table : kRoutineTables) {
    std::unique_ptr<TzbSqlDicTable> stored = zbCreateSystemCatalogTable(nullptr, fProxy, table);
    EXPECT_GT(stored->RowCount(), 0u) << table;
  }
  // A second proxy over the same database, so the routines are still stored and only the
  // dictionary mode differs.
  std::unique_ptr<TzbSqlDatabaseProxy> disabled(zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled));
  for (const char* table : kRoutineTables) {
    std::unique_ptr<TzbSqlDicTable> none = zbCreateSystemCatalogTable(nullptr, disabled.get(), table);
    EXPECT_EQ(none->RowCount(), 0u) << table;
    EXPECT_EQ(ResultRows(std::string("SELECT * FROM ") + table, disabled.get()), TRows{}) << table;
  }
}

// A library of the process-wide hub.
class TzbCatalogTestLibrary : public TzbMultiFunctionResolver {
 public:
  // Gives the library one enabled function and a location built from its name: CaseLib becomes
  // /opt/libs/CaseLib.dll. The spelling of the location thus shows which library a row came from.
  TzbCatalogTestLibrary(const std::string& aSqlName, const std::string& aFunction) : TzbMultiFunctionResolver(nullptr) {
    SetFunctionType(zbsft_NET);
    SetSqlName(aSqlName);
    SetStorageInfo("/opt/libs/" + aSqlName + ".dll");
    AddFunction(nullptr, aFunction, "", "", "", "", "", zbsft_NET, zbTestAddFunc(1), false)->SetEnabled(true);
  }
};

TEST_F(TSqlCatalogRoutinesTest, LibrariesWhoseNamesDifferOnlyInCaseGiveOneAssemblyRow) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  auto* first = new TzbCatalogTestLibrary("CaseLib", "FIRSTFN");
  auto* second = new TzbCatalogTestLibrary("caselib", "SECONDFN");
  // Makes the two libraries differ in this flag as well. The merged row is expected to show True,
  // the value of the library added first.
  second->SetCanRemove(false);
  hub->AddResolver(first);
  hub->AddResolver(second);
  // Both results are copied out while the libraries are registered. The checks come after the
  // removal, so a fatal one cannot leave a library in the hub for later tests.
  const TRows assemblies = ResultRows("SELECT ASSEMBLY_NAME, ASSEMBLY_TYPE, ASSEMBLY_LOCATION, ASSEMBLY_UNLOADABLE "
                                 "FROM #ASSEMBLIES");
  const TRows functions = ResultRows("SELECT ASSEMBLY_NAME, ASSEMBLY_FUNCTION_NAME, ASSEMBLY_FUNCTION_ENABLED "
                                "FROM #ASSEMBLYFUNCTIONS");
  // The hub outlives this test, so each library is taken out of it before being deleted.
  hub->RemoveResolver(first);
  hub->RemoveResolver(second);
  delete first;
  delete second;
  TRows ours;
  // The hub holds other libraries too, so only ours are kept. Eight characters cover the name and
  // its bar, which keeps out longer names that merely start the same way.
  for (const std::string& row : assemblies)
    if (zbCompareTextAscii(row.substr(0, 8), "caselib|") == 0) ours.push_back(row);
  EXPECT_EQ(ours, (TRows{"CaseLib|.NET Assembly|/opt/libs/CaseLib.dll|True"}));
  ASSERT_FALSE(assemblies.empty());
  // The built-ins come first and cannot be removed.
  EXPECT_EQ(assemblies.front().substr(assemblies.front().find('|'), 10), "|Internal|");
  EXPECT_EQ(assemblies.front().substr(assemblies.front().rfind('|')), "|False");
  TRows ourFunctions;
  for (const std::string& row : functions)
    if (zbCompareTextAscii(row.substr(0, 8), "caselib|") == 0) ourFunctions.push_back(row);
  // Functions are not merged as their libraries are: each is listed under its own library's
  // spelling.
  EXPECT_EQ(ourFunctions, (TRows{"CaseLib|FIRSTFN|True", "caselib|SECONDFN|True"}));
  EXPECT_EQ(ResultRows("SELECT ASSEMBLY_NAME FROM #ASSEMBLIES"), TRows{assemblies.front().substr(0, assemblies.front().find('|'))});
}

// Adds nothing to the fixture, but gives the threaded test a suite name of its own, so it can be
// selected or left out by filter.
class SqlCatalogRoutineSessions : public TSqlCatalogRoutinesTest {};

// Another session stores procedures while this one reads #PROCEDURES:
// every row is whole, and no procedure once seen goes missing.
TEST_F(SqlCatalogRoutineSessions, ProceduresReadWhileAnotherSessionStoresRoutines) {
  constexpr int32_t kRoutines = 12;
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
  // The writer gets its own session, database and proxy, so the two threads share the stored data
  // but not these objects.
  auto* other = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  // Counts both threads, so neither the storing nor the reading starts before the other side is
  // ready.
  std::latch start(2);
  // Filled only by the writer thread and read only after the join, so it needs no lock.
  std::vector<std::string> storeFailures;
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRoutines; ++i) {
      // Starting at 100 gives names of equal length, p100 to p111.
      const std::string text = "CREATE PROCEDURE p" + std::to_string(100 + i) + " (a INTEGER) BEGIN LEAVE; END";
      // A nonzero result code is turned into an exception so that both kinds of failure are caught
      // in one place. An exception that left the thread function would end the whole process.
      const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
        if (ExecuteAlone(text, other) != 0) throw Exception("code");
      });
      if (!failure.Class.empty()) storeFailures.push_back(failure.Text);
    }
  });
  start.arrive_and_wait();
  std::vector<std::string> faults;
  size_t seen = 0;
  for (int32_t read = 0; read < kRoutines; ++read) {
    const TRows rows = ResultRows("SELECT PROCEDURE_NAME, PROCEDURE_SOURCE FROM #PROCEDURES");
    // Procedures are only added during the test, so the count may stay the same or grow from one
    // read to the next, but never shrink.
    if (rows.size() < seen) faults.push_back("fewer rows than before");
    seen = std::max(seen, rows.size());
    for (const std::string& row : rows) {
      const std::string name = row.substr(0, row.find('|'));
      // The name alone determines the whole row, for example p103 followed by its own CREATE
      // PROCEDURE text. A row with a missing or foreign source differs and is recorded.
      if (row != name + "|CREATE PROCEDURE " + name + " (a INTEGER) BEGIN LEAVE; END") faults.push_back(row);
    }
  }
  writer.join();
  EXPECT_EQ(storeFailures, std::vector<std::string>{});
  EXPECT_EQ(faults, std::vector<std::string>{});
  // The reads above may all have run before the last procedure was stored, so the full count is
  // checked only after the join.
  EXPECT_EQ(ResultRows("SELECT PROCEDURE_NAME FROM #PROCEDURES").size(), static_cast<size_t>(kRoutines));
  // Released in reverse order of opening: the proxy uses the database, and the database was opened
  // in the session.
  delete other;
  TzbAbstractServerObject::FreeObject(otherDb);
  TzbAbstractServerObject::FreeObject(session);
}

}  // namespace

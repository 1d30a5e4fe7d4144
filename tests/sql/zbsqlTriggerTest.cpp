// Stored triggers over a real database with the trigger monitor watching
// the engine: CREATE TRIGGER and its refusals, the triggers firing on
// record changes made through plain cursors and through SQL, their order,
// the rows they see, the transactions they run in, the cursors that fire
// nothing, a restart, and two sessions changing one triggered table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerBaseCursor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

// Drives stored triggers through a running engine and checks which rows they leave behind. A
// monitor attached to the server engine and the SQL engine gives a cursor its triggers when the
// cursor opens, so a test stores a trigger first and opens the cursor that should fire it
// afterwards. Record changes arrive either as SQL text or as a post on a table cursor, and the
// tables are then read back as sorted texts. T is the usual triggered table, Audit collects what
// trigger bodies write, and U has an index that makes a repeated value fail on demand. The monitor
// has to run before those cursors open and stop before the engine goes away.
class TSqlTriggerTest : public zbQueryTest::TQueryTest {
 protected:
  // The base set-up has to come first because the monitor is attached to its engine. A fatal
  // assertion inside a called function ends just that function, hence the explicit check before
  // going on.
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    StartMonitor();
    ASSERT_EQ(0u, BuildTable("T", {{"a", zbtInt32}, {"c", zbtInt32}}));
    ASSERT_EQ(0u, BuildTable("Audit", {{"a", zbtInt32}}));
    ASSERT_EQ(0u, BuildTable("U", {{"a", zbtInt32}}, {{"ByA", {"a"}, idNone}}));
  }
  // The monitor holds plain pointers to the engine and to fSql, so it is stopped and destroyed
  // before the base class takes the engine down.
  void TearDown() override {
    StopMonitor();
    zbQueryTest::TQueryTest::TearDown();
  }
  // Also used by the restart test, which needs a fresh monitor once the engine is active again.
  // Both engines are set before activation.
  void StartMonitor() {
    fMonitor = std::make_unique<TzbSqlTriggerMonitor>(nullptr);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetSqlEngine(&fSql);
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
  }
  // Can be called again after the monitor is gone: the restart test stops one itself, and TearDown
  // calls this once more at the end.
  void StopMonitor() {
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
  }

  // Compiles the text as a block and runs it against one proxy, fProxy when none is given; block
  // and context must name the same one. A failure can come back as a code or leave as an
  // exception, so callers that expect failure wrap the call in FailureOf.
  uint32_t RunSql(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(aProxy ? aProxy : fProxy);
    TzbSqlContext context(aProxy ? aProxy : fProxy, 0, nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const uint32_t code = compiled->Block->Execute(&context, live, cursor, read, affected);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    return code;
  }
  // A failed assertion here ends this helper and not the test that called it, so later statements
  // of the test still run.
  void Exec(const std::string& aText) { ASSERT_EQ(RunSql(aText), 0u) << aText; }
  // Joins the two ways of failing into one text: a returned code gives "code N", an exception
  // gives its message because code is then still 0. A statement that succeeds yields whatever text
  // FailureOf gives for no failure.
  std::string Fails(const std::string& aText) {
    uint32_t code = 0;
    const std::string text = zbProxyTest::FailureOf([&] { code = RunSql(aText); }).Text;
    return code ? "code " + std::to_string(code) : text;
  }
  // One record through a table cursor (no SQL statement): the post's code.
  uint32_t Post(const std::string& aTable, const std::vector<zbQueryTest::TCell>& aValues,
                TzbSqlDatabaseProxy* aProxy = nullptr) {
    // The table is opened anew for each call, so the post fires the triggers stored at that
    // moment, unlike a cursor a test keeps open.
    std::unique_ptr<TzbSqlTableProxy> table(
        (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aTable, "", somWriteShared, true));
    table->Insert();
    // Values go in by field position, and an empty cell becomes an explicit Null: {1, nullopt}
    // sets field 0 to 1 and field 1 to Null.
    for (size_t i = 0; i < aValues.size(); ++i)
      table->FieldC(static_cast<int32_t>(i))
          ->SetValue(aValues[i] ? Variant(*aValues[i]) : Variant::Null(), false, false);
    uint32_t code = 0;
    // A post may return its code or throw. An empty failure class means nothing was thrown and the
    // returned code counts; otherwise the code comes from the exception. The text is kept for
    // tests that look at the message.
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { code = table->Post(); });
    fLastPostText = failure.Text;
    return failure.Class.empty() ? code : failure.Code;
  }
  // Rows come back sorted, so expectations do not depend on storage order. Columns are joined by a
  // bar and Null reads as N, as in "1|N". Reading goes through fProxy and so sees the open
  // transaction of that database.
  std::vector<std::string> All(const std::string& aTable) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aTable, "", somReadOnly, true));
    return zbQueryTest::Sorted(zbQueryTest::ReadAll(*table).Rows);
  }

  // Declared before fMonitor and therefore destroyed after it, since the monitor points at this
  // object.
  TzbSqlEngine fSql;
  std::unique_ptr<TzbSqlTriggerMonitor> fMonitor;
  std::string fLastPostText;
};

using zbQueryTest::Texts;

// --- Firing --------------------------------------------------------------------

TEST_F(TSqlTriggerTest, ABeforeInsertTriggerChangesTheRowOfAPlainCursorAndOfSql) {
  // Neither insert gives c a value, so 10 and 20 can come from the trigger alone: 1 * 10 through
  // the cursor, 2 * 10 through SQL.
  Exec("CREATE TRIGGER tb BEFORE INSERT ON T BEGIN SET NEW.c = NEW.a * 10; END");
  EXPECT_EQ(Post("T", {1, std::nullopt}), 0u);
  Exec("INSERT INTO T (a) VALUES (2)");
  EXPECT_EQ(All("T"), Texts({"1|10", "2|20"}));
}

TEST_F(TSqlTriggerTest, BeforeTriggersRunInOrderAndAFailureStopsTheRestAndTheInsert) {
  // The arithmetic shows the order: t1 sets 1, then t2 makes 1 * 10 + 2 = 12. Run the other way
  // round, t1 would come last and leave 1.
  Exec("CREATE TRIGGER t1 BEFORE INSERT ON T BEGIN SET NEW.c = 1; END");
  Exec("CREATE TRIGGER t2 BEFORE INSERT ON T BEGIN SET NEW.c = NEW.c * 10 + 2; END");
  EXPECT_EQ(Post("T", {1, std::nullopt}), 0u);
  EXPECT_EQ(All("T"), Texts({"1|12"}));

  // A first trigger that fails: the second does not run, nothing is inserted,
  // and the code is the one the failing statement has by itself.
  Exec("INSERT INTO U VALUES (5)");
  // The second 5 breaks the index ByA. Its code is kept as the reference for the same failure
  // raised inside a trigger below.
  const uint32_t duplicate = Post("U", {5});
  ASSERT_NE(duplicate, 0u);
  Exec("CREATE TRIGGER f0 BEFORE INSERT ON Audit BEGIN INSERT INTO U VALUES (NEW.a); END");
  // Had f1 run and its write stayed, T would hold a row 5|0, so the unchanged T below speaks for
  // both the stop and the undo.
  Exec("CREATE TRIGGER f1 BEFORE INSERT ON Audit BEGIN INSERT INTO T VALUES (NEW.a, 0); END");
  EXPECT_EQ(Post("Audit", {5}), duplicate);
  EXPECT_TRUE(All("Audit").empty());
  EXPECT_EQ(All("T"), Texts({"1|12"}));
}

TEST_F(TSqlTriggerTest, EachEventFiresOnlyItsOwnTriggers) {
  // Each body writes a number of its own, so Audit lists which triggers have fired so far. T holds
  // a single row, so one statement means one record change.
  Exec("CREATE TRIGGER ti AFTER INSERT ON T BEGIN INSERT INTO Audit VALUES (1); END");
  Exec("CREATE TRIGGER tu AFTER UPDATE ON T BEGIN INSERT INTO Audit VALUES (2); END");
  Exec("CREATE TRIGGER td BEFORE DELETE ON T BEGIN INSERT INTO Audit VALUES (3); END");
  Exec("INSERT INTO T VALUES (1, 1)");
  EXPECT_EQ(All("Audit"), Texts({"1"}));
  Exec("UPDATE T SET c = 2");
  EXPECT_EQ(All("Audit"), Texts({"1", "2"}));
  Exec("DELETE FROM T");
  EXPECT_EQ(All("Audit"), Texts({"1", "2", "3"}));
}

TEST_F(TSqlTriggerTest, TheTriggerMapHoldsEachTriggerUnderEveryEventItNames) {
  // LEAVE makes the bodies do nothing; this test looks at how the triggers are filed and never
  // changes a record.
  Exec("CREATE TRIGGER b BEFORE INSERT, DELETE ON T BEGIN LEAVE; END");
  Exec("CREATE TRIGGER a AFTER INSERT, UPDATE, DELETE ON T BEGIN LEAVE; END");
  const int before = fMonitor->ExtenderCount();
  std::unique_ptr<TzbSqlTableProxy> table(Open("T"));
  // Opening one cursor on a table with triggers adds exactly one extender, however many triggers
  // the table has.
  ASSERT_EQ(fMonitor->ExtenderCount(), before + 1);
  auto* cursor = dynamic_cast<TzbServerBaseCursor*>(table->Cursor());
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->UseNestedTransaction());
  auto* extender =
      dynamic_cast<TzbSqlTriggerExtender*>(cursor->GetExtenderOfType(TzbSqlTriggerExtender::StaticClass()));
  ASSERT_NE(extender, nullptr);
  // Appends the names in the order the slot holds them, so two triggers in one slot would show as
  // a joined text such as "ab".
  auto names = [&](int32_t aSlot) {
    std::string text;
    for (TzbSqlCREATETRIGGER* trigger : extender->TriggerMap(aSlot)) text += trigger->TriggerNameStr();
    return text;
  };
  // insert after, insert before, update after, update before, delete after, delete before
  const std::vector<std::string> expected = {"a", "b", "a", "", "a", "b"};
  // Trigger b lands in slots 1 and 5 and trigger a in slots 0, 2 and 4. Slot 3, BEFORE UPDATE,
  // stays empty because neither names it.
  for (int32_t slot = 0; slot < 6; ++slot) EXPECT_EQ(names(slot), expected[static_cast<size_t>(slot)]) << slot;
}

// --- No firing ----------------------------------------------------------------

TEST_F(TSqlTriggerTest, CursorsThatFireNoTriggers) {
  ASSERT_EQ(0u, BuildTable("Plain", {{"a", zbtInt32}, {"c", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("UnnamedTable7", {{"a", zbtInt32}, {"c", zbtInt32}}));
  // Storing a trigger on such a table succeeds; what is checked below is that its cursors do not
  // load it.
  Exec("CREATE TRIGGER tu BEFORE INSERT ON UnnamedTable7 BEGIN SET NEW.c = 99; END");
  Exec("CREATE TRIGGER tt BEFORE INSERT ON T BEGIN SET NEW.c = 99; END");
  struct TCase {
    const char* Name;
    std::string Table;
    std::function<void()> Before, After;
  };
  const std::vector<TCase> cases = {
      {"a table without triggers", "Plain", nullptr, nullptr},
      {"a name beginning UnnamedTable", "UnnamedTable7", nullptr, nullptr},
      {"a database allowing system-table access", "T",
       [&] { ASSERT_EQ(fDb->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), 0u); },
       [&] { ASSERT_EQ(fDb->OptionClear("ALLOWSYSTEMTABLEACCESS"), 0u); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before) c.Before();
    // Counted anew for each case, after Before has run, so that the comparison covers just the
    // opening of this one cursor.
    const int before = fMonitor->ExtenderCount();
    {
      std::unique_ptr<TzbSqlTableProxy> table(Open(c.Table));
      EXPECT_EQ(fMonitor->ExtenderCount(), before);
      auto* cursor = dynamic_cast<TzbServerBaseCursor*>(table->Cursor());
      ASSERT_NE(cursor, nullptr);
      EXPECT_FALSE(cursor->UseNestedTransaction());
    }
    // The stored triggers would turn c into 99, so reading back 1|1 shows that none ran.
    EXPECT_EQ(Post(c.Table, {1, 1}), 0u);
    EXPECT_EQ(All(c.Table), Texts({"1|1"}));
    Exec("DELETE FROM " + c.Table);
    // The option is cleared only after the post and the delete, because their cursors must open
    // while it is still set.
    if (c.After) c.After();
  }
  // Asked directly, the loader turns an unnamed table's name away too, with
  // the blank the engine puts before it, and loads a named one's triggers.
  std::vector<std::unique_ptr<TzbSqlCREATETRIGGER>> loaded;
  EXPECT_FALSE(fSql.LoadTriggersForTable(fProxy, " UnnamedTable7", loaded));
  EXPECT_TRUE(loaded.empty());
  EXPECT_TRUE(fSql.LoadTriggersForTable(fProxy, " T ", loaded));
  EXPECT_EQ(loaded.size(), 1u);
  loaded.clear();
  // The routine tables themselves never get an extender.
  const int before = fMonitor->ExtenderCount();
  {
    // The hold and the list are confined to this block, so both are gone before the extenders are
    // counted again.
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    std::unique_ptr<TzbFastStringListIC> list = fProxy->PsmDictionary()->TriggerListByTarget("T");
    EXPECT_EQ(list->Count(), 1);
  }
  EXPECT_EQ(fMonitor->ExtenderCount(), before);
}

// A database opened read-only whose folder never held routines: its cursors
// open as they did before triggers, and nothing is made in the folder.
TEST_F(TSqlTriggerTest, ACursorOfAReadOnlyDatabaseWithoutRoutineTablesOpens) {
  TTempFolder folder("zbsqlTriggerReadOnly");
  // R takes over the definition of T, which gives the new folder an ordinary table without any
  // trigger statement having run there.
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("T", "", &dictionary), 0u);
  TzbServerDatabase* writer = nullptr;
  ASSERT_EQ(OpenPath(writer, folder.Path()), 0u);
  ASSERT_EQ(writer->TableBuild(false, "R", "", &dictionary, tsPersistent, false), 0u);
  // The writing database is freed before the folder is opened again read-only.
  TzbAbstractServerObject::FreeObject(writer);
  TzbServerDatabase* reader = nullptr;
  ASSERT_EQ(OpenPath(reader, folder.Path(), omReadOnly), 0u);
  TzbAbstractCursor* cursor = nullptr;
  EXPECT_EQ(reader->CursorOpen(cursor, "R", "", omReadOnly, smShared, 10000, false), 0u);
  if (cursor) TzbAbstractServerObject::FreeObject(cursor);
  // Starts as true so that the false expected below must come from the call.
  bool exists = true;
  EXPECT_EQ(reader->TableExists("$SQL$TRIGGERS", "", exists, true), 0u);
  EXPECT_FALSE(exists);
  TzbAbstractServerObject::FreeObject(reader);
}

TEST_F(TSqlTriggerTest, ACursorOpenedBeforeTheTriggerWasStoredDoesNotFireIt) {
  std::unique_ptr<TzbSqlTableProxy> early(Open("T"));
  // Stored past CREATE TRIGGER, which would refuse while the cursor is open.
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE TRIGGER tt BEFORE INSERT ON T BEGIN SET NEW.c = 99; END");
  compiled->Block->SetDatabase(fProxy);
  // The parsed statement is handed to the resolver together with its source text and never
  // executed, which leaves out the exclusive table access that executing it asks for.
  auto& trigger = static_cast<TzbSqlCREATETRIGGER&>(compiled->Statement());
  fProxy->PsmDictionary()->TriggerResolver().StoreTrigger(fProxy, "tt", "T", "", trigger.FSource, trigger);
  // c is left unset on both routes: the early cursor, opened without triggers, stores Null, while
  // the cursor Post opens afterwards gets 99.
  early->Insert();
  early->FieldC(0)->SetValue(Variant(1), false, false);
  ASSERT_EQ(early->Post(), 0u);
  EXPECT_EQ(Post("T", {2, std::nullopt}), 0u);
  early.reset();
  EXPECT_EQ(All("T"), Texts({"1|N", "2|99"}));
}

// --- Transactions -------------------------------------------------------------

// An AFTER trigger that writes the audit row and then fails for a = 2: the
// record change and the audit row go together, inside or outside a client
// transaction; the client's transaction keeps its earlier writes until its
// rollback takes them all.
TEST_F(TSqlTriggerTest, AFailingTriggerUndoesItsRecordChangeWithAllItsWrites) {
  // This row makes the second statement of the trigger fail for a = 2, after its first one has
  // already written to Audit. For a = 1 both statements succeed.
  Exec("INSERT INTO U VALUES (2)");
  Exec("CREATE TRIGGER ta AFTER INSERT ON T BEGIN INSERT INTO Audit VALUES (NEW.a); "
       "INSERT INTO U VALUES (NEW.a); END");
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
    if (inTransaction) ASSERT_EQ(StartTransaction(), 0u);
    EXPECT_EQ(Post("T", {1, 1}), 0u);
    EXPECT_NE(Post("T", {2, 2}), 0u);
    EXPECT_EQ(All("T"), Texts({"1|1"}));
    EXPECT_EQ(All("Audit"), Texts({"1"}));
    if (inTransaction) {
      // Starts at -1 so that 0 must come from the call. Level 0 is the client's own transaction:
      // the nested ones of the two posts have ended, and the failed post did not take the client's
      // down.
      int32_t level = -1;
      ASSERT_EQ(fDb->TransactionGetLevel(level), 0u);
      EXPECT_EQ(level, 0);
      ASSERT_EQ(fDb->TransactionRollback(), 0u);
      EXPECT_TRUE(All("T").empty());
      EXPECT_TRUE(All("Audit").empty());
    } else {
      Exec("DELETE FROM T");
      Exec("DELETE FROM Audit");
      // Without a client transaction the writes of this round stay, so they are removed by hand.
      // The 1 must leave U or the next round's first post would be a duplicate; the 2 must stay
      // because it causes the expected failure.
      Exec("DELETE FROM U WHERE a <> 2");
    }
  }
}

TEST_F(TSqlTriggerTest, ATriggerThatFiresItselfStopsAtTheNestingLimit) {
  // Each firing inserts the next number, 1, 2, 3 and so on, and so fires the trigger again. The
  // refusal at the limit passes back through all levels, which is why not even the first row
  // remains.
  Exec("CREATE TRIGGER loop AFTER INSERT ON T BEGIN INSERT INTO T VALUES (NEW.a + 1, 0); END");
  const uint32_t code = Post("T", {1, 0});
  EXPECT_NE(code, 0u);
  EXPECT_NE(fLastPostText.find("Triggers nested more than 16 levels deep"), std::string::npos) << fLastPostText;
  EXPECT_TRUE(All("T").empty());
}

// --- CREATE TRIGGER -----------------------------------------------------------

TEST_F(TSqlTriggerTest, CreateTriggerRefusesTablesItCannotHoldAndStoresNothing) {
  TzbServerSession* other = nullptr;
  ASSERT_EQ(OpenSession(other, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other), 0u);
  TzbAbstractCursor* held = nullptr;
  // An open shared cursor of another session is enough to deny CREATE TRIGGER the exclusive access
  // it needs.
  ASSERT_EQ(otherDb->CursorOpen(held, "T", "", omReadWrite, smShared, 10000, false), 0u);
  struct TCase {
    std::string Text, Error;
  };
  // Position 35 in the first text is the T after ON, so the error points at the table name. The
  // second text creates its temporary table in the same block, so the refusal is about its kind
  // and not about a missing table.
  const std::vector<TCase> cases = {
      {"CREATE TRIGGER x BEFORE INSERT ON T SET NEW.c = 1",
       "Unable to obtain exclusive access to table: \"T\" at line 1, pos 35"},
      {"CREATE TABLE #tmp (a INT); CREATE TRIGGER x BEFORE INSERT ON #tmp SET NEW.a = 1", "Triggers on temporary tables are not supported"},
      {"CREATE TRIGGER x BEFORE INSERT ON Missing SET NEW.a = 1", "Missing"},
  };
  for (const TCase& c : cases) {
    const std::string error = Fails(c.Text);
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << ": " << error;
  }
  TzbAbstractServerObject::FreeObject(held);
  // All three statements use the name x, so one lookup shows that none of them stored anything.
  TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
  EXPECT_FALSE(fProxy->PsmDictionary()->TriggerExists("x"));
}

// --- Bodies -------------------------------------------------------------------

TEST_F(TSqlTriggerTest, UpdateOfRunsOnlyWhenAListedColumnChanges) {
  Exec("CREATE TRIGGER tu AFTER UPDATE OF a ON T BEGIN INSERT INTO Audit VALUES (NEW.c); END");
  struct TCase {
    const char* Name;
    const char* Update;
    bool Fires;
  };
  // The order matters, since each update starts from the row the previous one left: 1|0, 1|1, N|2,
  // N|3, 5|4, 5|5. Null to Null counts as unchanged.
  const std::vector<TCase> cases = {
      {"a unchanged", "UPDATE T SET a = 1, c = 1", false},
      {"a value to Null", "UPDATE T SET a = NULL, c = 2", true},
      {"Null to Null", "UPDATE T SET a = NULL, c = 3", false},
      {"Null to a value", "UPDATE T SET a = 5, c = 4", true},
      {"another column only", "UPDATE T SET c = 5", false},
  };
  Exec("INSERT INTO T VALUES (1, 0)");
  // Audit is never emptied, so the count adds up over the cases: 0, 1, 1, 2, 2.
  int32_t fired = 0;
  for (const TCase& c : cases) {
    Exec(c.Update);
    if (c.Fires) ++fired;
    EXPECT_EQ(static_cast<int32_t>(All("Audit").size()), fired) << c.Name;
  }
}

TEST_F(TSqlTriggerTest, WhenAliasesAndTheOldRowOfAnInsert) {
  struct TCase {
    const char* Trigger;
    const char* Insert;
    const char* Row;
  };
  // NULL > 5 is not true, so WHEN skips the body just as it does for 3. With the alias n, NEW
  // stays usable too: 4 + 4 = 8. An insert has no old row, so OLD.a reads as Null and replaces the
  // 9 given for c.
  const std::vector<TCase> cases = {
      {"CREATE TRIGGER w BEFORE INSERT ON T WHEN (NEW.a > 5) SET NEW.c = 1", "INSERT INTO T (a) VALUES (NULL)", "N|N"},
      {"CREATE TRIGGER w BEFORE INSERT ON T WHEN (NEW.a > 5) SET NEW.c = 1", "INSERT INTO T (a) VALUES (7)", "7|1"},
      {"CREATE TRIGGER w BEFORE INSERT ON T WHEN (NEW.a > 5) SET NEW.c = 1", "INSERT INTO T (a) VALUES (3)", "3|N"},
      {"CREATE TRIGGER w BEFORE INSERT ON T REFERENCING NEW AS n BEGIN SET n.c = NEW.a + n.a; END",
       "INSERT INTO T (a) VALUES (4)", "4|8"},
      {"CREATE TRIGGER w BEFORE INSERT ON T BEGIN SET NEW.c = OLD.a; END", "INSERT INTO T VALUES (4, 9)", "4|N"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Trigger);
    Exec(c.Trigger);
    Exec(c.Insert);
    EXPECT_EQ(All("T"), Texts({c.Row}));
    Exec("DELETE FROM T");
    // The next case stores a trigger under the same name, so this one is removed straight from the
    // dictionary.
    fProxy->PsmDictionary()->TriggerResolver().DeleteTrigger(fProxy, "w");
  }
}

TEST_F(TSqlTriggerTest, PseudoTablesOutsideAFiringAndUnknownColumnsGiveTheirTexts) {
  // The trigger is compiled but neither stored nor run, so there is no firing whose rows OLD and
  // NEW could stand for.
  TzbSqlCompiled compiled("CREATE TRIGGER db.tr BEFORE INSERT, DELETE ON T BEGIN LEAVE; END");
  auto& trigger = static_cast<TzbSqlCREATETRIGGER&>(compiled.Statement());
  // The first 49 characters reach to the blank after T. The events are written with two blanks
  // after each and no comma; the body is left out of the comparison.
  EXPECT_EQ(trigger.ToString().substr(0, 49), "CREATE TRIGGER db.tr BEFORE INSERT  DELETE  ON T ");
  struct TCase {
    const char* Table;
    const char* Error;
  };
  // The lower-case "new" shows that the prefix is recognised in any case. A prefix that is no
  // pseudo-table and an empty one take the ordinary column lookup and fail with texts of their
  // own.
  const std::vector<TCase> cases = {
      {"OLD", "Invalid use of OLD. pseudo-table prefix."},
      {"new", "Invalid use of trigger pseudo-table prefix."},
      {"x", "No node could resolve the column name x.a"},
      {"", "Unknown column a"},
  };
  for (const TCase& c : cases) {
    bool outer = false;
    const std::string error = zbSqlErrorText(
        [&] { trigger.BindColumn(nullptr, false, "", c.Table, "a", "", nullptr, bsNormal, outer, true); });
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Table << ": " << error;
  }
}

// --- Restart ------------------------------------------------------------------

TEST_F(TSqlTriggerTest, TriggersSurviveARestartAndStillFire) {
  Exec("CREATE TRIGGER tb BEFORE INSERT ON T BEGIN SET NEW.c = NEW.a * 10; END");
  // The monitor stops first, then the proxy and context go, and the engine after them. They are
  // rebuilt in reverse over a newly opened session and database, so the trigger can only come from
  // what was stored on disk.
  StopMonitor();
  delete fProxy;
  fProxy = nullptr;
  Context.reset();
  fEngine->SetActive(false);
  fEngine->SetActive(true);
  ASSERT_EQ(fEngine->State(), zbsStarted);
  ASSERT_EQ(OpenSession(fSession), 0u);
  ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u);
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  // Has to precede the post, whose cursor gets its triggers while opening. The result is 3 * 10 =
  // 30.
  StartMonitor();
  EXPECT_EQ(Post("T", {3, std::nullopt}), 0u);
  EXPECT_EQ(All("T"), Texts({"3|30"}));
}

// --- Sessions -----------------------------------------------------------------

class SqlTriggerSessions : public TSqlTriggerTest {};

// Two sessions insert into one table with an AFTER INSERT trigger at once:
// every row fires its trigger exactly once.
TEST_F(SqlTriggerSessions, TwoSessionsInsertingIntoOneTriggeredTableFireOncePerRow) {
  Exec("CREATE TRIGGER ta AFTER INSERT ON T BEGIN INSERT INTO Audit VALUES (NEW.a); END");
  constexpr int32_t kRows = 25;
  TzbSqlDatabaseProxy* proxies[2] = {fProxy, nullptr};
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  TzbServerDatabase* secondDb = nullptr;
  // The second thread gets a session, database and proxy of its own over the same folder; the
  // threads share the stored table but no proxy.
  ASSERT_EQ(OpenPath(secondDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  proxies[1] = zbNew<TzbSqlDatabaseProxy>("", nullptr, secondDb, 0);
  // Holds both threads until the other has arrived, so that their inserts overlap.
  std::latch start(2);
  std::vector<std::string> failures[2];
  auto work = [&](int aWho) {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRows; ++i) {
      // The values run from 0 to 24 and from 1000 to 1024, so they never collide and a failure
      // text tells whose insert it was.
      const int32_t value = aWho * 1000 + i;
      const uint32_t code = Post("T", {value, 0}, proxies[aWho]);
      // Each thread appends to its own vector, so no lock is needed; the main thread reads them
      // after both joins.
      if (code != 0) failures[aWho].push_back(std::to_string(value) + ": " + std::to_string(code));
    }
  };
  std::thread first(work, 0), other(work, 1);
  first.join();
  other.join();
  delete proxies[1];
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  std::vector<std::string> expected;
  for (int who = 0; who < 2; ++who)
    for (int32_t i = 0; i < kRows; ++i) expected.push_back(std::to_string(who * 1000 + i));
  // Comparing the full list of 50 values catches a trigger that did not fire as well as one that
  // fired twice.
  EXPECT_EQ(All("Audit"), zbQueryTest::Sorted(expected));
}

// --- Dropping -----------------------------------------------------------------

// The triggers a cursor fires are those stored when it was opened. DROP
// TRIGGER cannot meet such a cursor, since it takes the table exclusively;
// a trigger removed from the dictionary past it stays with the cursors that
// loaded it and is gone for every cursor opened afterwards.
TEST_F(TSqlTriggerTest, ADroppedTriggerFiresOnlyForCursorsOpenedBeforeTheDrop) {
  Exec("CREATE TRIGGER tb BEFORE INSERT ON T BEGIN SET NEW.c = 99; END");
  EXPECT_EQ(Post("T", {1, std::nullopt}), 0u);
  {
    // This open cursor keeps the table in use, so the drop is refused and the trigger must still
    // be in the dictionary. It closes with the block, which lets the same drop succeed below.
    std::unique_ptr<TzbSqlTableProxy> early(Open("T"));
    const std::string refused = Fails("DROP TRIGGER tb");
    EXPECT_NE(refused.find("Unable to open table: \"T\""), std::string::npos) << refused;
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    EXPECT_TRUE(fProxy->PsmDictionary()->TriggerExists("tb"));
  }
  Exec("DROP TRIGGER tb");
  EXPECT_EQ(Post("T", {2, std::nullopt}), 0u);
  Exec("INSERT INTO T (a) VALUES (3)");
  EXPECT_EQ(All("T"), Texts({"1|99", "2|N", "3|N"}));

  Exec("DELETE FROM T");
  Exec("CREATE TRIGGER tb BEFORE INSERT ON T BEGIN SET NEW.c = 99; END");
  std::unique_ptr<TzbSqlTableProxy> early(Open("T"));
  // Removing the trigger through the resolver does not ask for the table, so it works while the
  // early cursor is open. That cursor still writes 99; the one Post opens next leaves Null.
  fProxy->PsmDictionary()->TriggerResolver().DeleteTrigger(fProxy, "tb");
  early->Insert();
  early->FieldC(0)->SetValue(Variant(1), false, false);
  ASSERT_EQ(early->Post(), 0u);
  EXPECT_EQ(Post("T", {2, std::nullopt}), 0u);
  early.reset();
  EXPECT_EQ(All("T"), Texts({"1|99", "2|N"}));
}

// A procedure called from a trigger body is kept by the trigger unless the
// drop says NORESTRICT; then the trigger stays, and its next firing fails
// with a code that takes the record change back with its writes.
TEST_F(TSqlTriggerTest, AProcedureATriggerCallsIsKeptUnlessNoRestrictAndThenTheTriggerFails) {
  Exec("CREATE PROCEDURE p (IN v INT) MODIFIES SQL DATA BEGIN INSERT INTO Audit VALUES (v); END");
  // The insert into U comes before the call, so that once p is gone a failing firing has a write
  // of its own to take back.
  Exec("CREATE TRIGGER tr AFTER INSERT ON T BEGIN INSERT INTO U VALUES (NEW.a); CALL p(NEW.a); END");
  EXPECT_EQ(Post("T", {1, 0}), 0u);
  EXPECT_EQ(All("Audit"), Texts({"1"}));

  EXPECT_EQ(Fails("DROP PROCEDURE p"),
            "The routine \"p\" cannot be dropped. It is referred to from the trigger \"tr\"");
  Exec("DROP PROCEDURE p NORESTRICT");
  {
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    EXPECT_FALSE(fProxy->PsmDictionary()->ProcedureExists("p"));
    EXPECT_TRUE(fProxy->PsmDictionary()->TriggerExists("tr"));
  }
  for (const bool throughSql : {false, true}) {
    SCOPED_TRACE(throughSql ? "INSERT" : "a cursor's post");
    std::string text;
    const uint32_t code = throughSql ? RunSql("INSERT INTO T VALUES (2, 0)") : Post("T", {2, 0});
    if (throughSql) {
      // On this route the failure arrives as a returned code without a text, so the message is
      // fetched from the last converted exception.
      uint32_t converted = 0;
      EzbBaseException::GetLastConvertedException(converted, text);
    } else {
      text = fLastPostText;
    }
    // Both routes end in the same code, so the cause has to be recognised by the text.
    EXPECT_EQ(code, zbErr::NoErrorCode);
    EXPECT_NE(text.find("A stored procedure with the name p does not exist"), std::string::npos) << text;
    EXPECT_EQ(All("T"), Texts({"1|0"}));
    EXPECT_EQ(All("U"), Texts({"1"}));
    EXPECT_EQ(All("Audit"), Texts({"1"}));
  }
}

// One session creates and drops its trigger on T again and again while
// another does the same with its own: CREATE TRIGGER holds the table and
// then takes the dictionary, DROP TRIGGER the other way without waiting for
// the table. Each statement succeeds or meets the table in the other's
// hands and says so; what each session believes stored is what is stored.
TEST_F(SqlTriggerSessions, CreateAndDropTriggerFromTwoSessionsAtOnceNeverDeadlock) {
  constexpr int32_t kRounds = 10;
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  TzbServerDatabase* secondDb = nullptr;
  ASSERT_EQ(OpenPath(secondDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  TzbSqlDatabaseProxy* proxies[2] = {fProxy, zbNew<TzbSqlDatabaseProxy>("", nullptr, secondDb, 0)};
  const std::string names[2] = {"ta", "tb"};
  // Each thread changes its own flag alone, and the main thread reads both after joining.
  bool stored[2] = {false, false};
  std::vector<std::string> failures[2];
  // Gives an empty text for success and otherwise the exception's text or the code, so the loop
  // below can tell a busy table from a real failure.
  auto outcome = [&](const std::string& aText, TzbSqlDatabaseProxy* aProxy) {
    uint32_t code = 0;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { code = RunSql(aText, aProxy); });
    if (!failure.Class.empty()) return failure.Text;
    return code ? "code " + std::to_string(code) : std::string();
  };
  // The first text is what CREATE TRIGGER says about a table in use, the second what DROP TRIGGER
  // says. Anything else counts as a failure and ends that thread's loop.
  auto contended = [](const std::string& aText) {
    return aText.find("Unable to obtain exclusive access to table: \"T\"") != std::string::npos ||
           aText.find("Unable to open table: \"T\"") != std::string::npos;
  };
  std::mutex doneLock;
  std::condition_variable doneSignal;
  int32_t done = 0;
  std::latch start(2);
  auto work = [&](int aWho) {
    start.arrive_and_wait();
    const std::string& name = names[aWho];
    // Each side goes on until its own statements have all succeeded once;
    // one that meets the other's hold tries again.
    for (int32_t succeeded = 0; succeeded < kRounds * 2 && failures[aWho].empty();) {
      const std::string text = stored[aWho] ? "DROP TRIGGER " + name
                                            : "CREATE TRIGGER " + name + " AFTER INSERT ON T BEGIN LEAVE; END";
      const std::string result = outcome(text, proxies[aWho]);
      if (result.empty()) {
        // Flipped on success alone, so the next statement is always the opposite of the last one
        // that worked and a refused one is repeated unchanged.
        stored[aWho] = !stored[aWho];
        ++succeeded;
      } else if (!contended(result)) {
        failures[aWho].push_back(text + ": " + result);
      } else {
        std::this_thread::yield();
      }
    }
    std::lock_guard<std::mutex> guard(doneLock);
    ++done;
    doneSignal.notify_all();
  };
  std::thread first(work, 0), other(work, 1);
  {
    std::unique_lock<std::mutex> guard(doneLock);
    // The predicate covers a thread that finished before the wait began as well as a wake-up with
    // just one of them done.
    if (!doneSignal.wait_for(guard, std::chrono::seconds(120), [&] { return done == 2; })) {
      // Threads stuck on each other's locks cannot be joined.
      std::fprintf(stderr, "CREATE TRIGGER and DROP TRIGGER deadlocked\n");
      std::abort();
    }
  }
  first.join();
  other.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  for (int who = 0; who < 2; ++who) {
    // Read before this loop takes a hold of its own: after all the creates, drops and refusals no
    // lock on the dictionary may be left behind.
    EXPECT_EQ(proxies[who]->PsmDictionary()->LockDepth(), 0) << names[who];
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    // Both names are looked up through the first session's proxy, so the second session's trigger
    // is judged by what the other side sees.
    EXPECT_EQ(fProxy->PsmDictionary()->TriggerExists(names[who]), stored[who]) << names[who];
  }
  delete proxies[1];
  // The table is free again: a last drop and create from either side work.
  for (int who = 0; who < 2; ++who)
    if (stored[who]) Exec("DROP TRIGGER " + names[who]);
  Exec("CREATE TRIGGER tc BEFORE INSERT ON T BEGIN SET NEW.c = 7; END");
  EXPECT_EQ(Post("T", {1, std::nullopt}), 0u);
  EXPECT_EQ(All("T"), Texts({"1|7"}));
}

}  // namespace

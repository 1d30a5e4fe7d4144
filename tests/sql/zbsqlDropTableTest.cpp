// DROP TABLE run from text over a real database: the stored objects that
// keep a table from being dropped, the tables that skip the checks, the
// foreign keys and triggers that go with a dropped table, another session
// holding the table, and the stored statement's database qualifier.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "foundation/zbllStreams.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

// Drives DROP TABLE through the base fixture's Exec for statements that must succeed and Fails for
// those whose error text is checked. Store compiles a function or trigger and puts it straight
// into the dictionary, so most tests need no trigger monitor, and TriggerStored reads the
// dictionary back. The tests build tables and referrers, drop a table, then check what is left:
// tables, triggers, reference counts and rows. One test races the drop against a second session,
// and the last works on the compiled statement's bytes with no database.
class TSqlDropTableTest : public zbDataDefTest::TDataDefTest {
 protected:
  // Stores a routine or trigger the way its CREATE statement does.
  void Store(const std::string& aText) {
    // The node is a reference obtained from compiled, so compiled has to stay in scope until the
    // resolver call returns.
    TzbSqlCompiled compiled(aText);
    TzbSqlRootNode& node = compiled.Statement();
    // The node's class picks the resolver. Any other statement, such as a CREATE VIEW, fails the
    // test with its class name; FAIL leaves Store but not the test that called it.
    if (auto* function = dynamic_cast<TzbSqlCREATEFUNC*>(&node))
      Routines().StoredProcsResolver().StoreGlobalFunction(fProxy, function->FuncNameStr(), "", function->FSource,
                                                           *function);
    else if (auto* trigger = dynamic_cast<TzbSqlCREATETRIGGER*>(&node))
      Routines().TriggerResolver().StoreTrigger(fProxy, trigger->FTriggerName.Str(), trigger->FTargetTable.Str(), "",
                                                trigger->FSource, *trigger);
    else
      FAIL() << node.ClassName();
  }
  bool TriggerStored(const std::string& aName) {
    // The hold covers the lookup and is released on return, so no caller keeps the dictionary
    // locked during a later drop.
    TzbSqlPSMDictionaryHold hold(Routines());
    return Routines().TriggerExists(aName);
  }
};

TEST_F(TSqlDropTableTest, ATableSomethingStoredRefersToIsNotDropped) {
  Exec("CREATE TABLE tv (a INT)");
  Exec("CREATE VIEW v AS SELECT a FROM tv");
  Exec("CREATE TABLE tp (a INT)");
  Exec("CREATE PROCEDURE p () READS SQL DATA BEGIN SELECT a FROM tp; END");
  Exec("CREATE TABLE tf (a INT)");
  Store("CREATE FUNCTION f () RETURNS INT BEGIN RETURN (SELECT a FROM tf); END");
  Exec("CREATE TABLE tt (a INT)");
  Exec("CREATE TABLE other (a INT)");
  // The trigger fires on other, but its body names tt, so tt is the table it keeps from being
  // dropped.
  Store("CREATE TRIGGER tr AFTER INSERT ON other INSERT INTO tt (a) VALUES (1)");
  Exec("CREATE TABLE m (id INT PRIMARY KEY)");
  Exec("CREATE TABLE d (id INT, mid INT REFERENCES m)");
  // Each table but the last has one referrer of a different kind. In the last error, pos 12 is
  // where the name starts, after the 11 characters of "DROP TABLE ".
  const struct {
    const char* Table;
    const char* Error;
  } cases[] = {
      {"tv", "The table \"tv\" cannot be dropped. It is referred to from the view \"v\""},
      {"tp", "The table \"tp\" cannot be dropped. It is referred to from the stored procedure \"p\""},
      {"tf", "The table \"tf\" cannot be dropped. It is referred to from the user-defined function \"f\""},
      {"tt", "The table \"tt\" cannot be dropped. It is referred to from the trigger \"tr\""},
      {"m", "The table \"m\" cannot be dropped. It is referred to from the table \"d\""},
      {"nosuch", "Can't DROP table. No such table:\"nosuch\"  at line 1, pos 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    // Taken before the drop so one comparison serves every case: true stays true for a refused
    // table, false stays false for nosuch.
    const bool existed = fProxy->TableExists(c.Table);
    EXPECT_EQ(Fails(std::string("DROP TABLE ") + c.Table), c.Error);
    EXPECT_EQ(fProxy->TableExists(c.Table), existed);
  }
  // The refused drop of m must not have removed the foreign key from d on its way to failing.
  EXPECT_EQ(References("m"), 1);
  Exec("DROP TABLE IF EXISTS nosuch");
}

TEST_F(TSqlDropTableTest, ALocalTemporaryTableSkipsTheChecks) {
  // The body names #x before that table exists. The same kind of reference keeps tp from being
  // dropped in the test above.
  Exec("CREATE PROCEDURE p () READS SQL DATA BEGIN SELECT a FROM #x; END");
  Exec("CREATE TABLE #x (a INT)");
  Exec("DROP TABLE #x");
  EXPECT_FALSE(fProxy->TableExists("#x"));
}

TEST_F(TSqlDropTableTest, ForeignKeysGoWithTheDroppedTable) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY)");
  Exec("CREATE TABLE d (id INT, mid INT REFERENCES m)");
  Exec("INSERT INTO m VALUES (1)");
  Exec("INSERT INTO d VALUES (1, 1)");
  ASSERT_EQ(References("m"), 1);
  // The referring table goes first; while d exists, dropping m is refused.
  Exec("DROP TABLE d");
  EXPECT_FALSE(fProxy->TableExists("d"));
  // The master keeps no reference to a table that is gone: its rows delete.
  EXPECT_EQ(References("m"), 0);
  Exec("DELETE FROM m");
  EXPECT_EQ(RowCount("m"), 0);
  Exec("DROP TABLE m");
}

// A reference to the table itself is added once the table exists.
TEST_F(TSqlDropTableTest, AReferenceToItselfIsRemovedFirst) {
  Exec("CREATE TABLE s (id INT PRIMARY KEY, parent INT REFERENCES s (id))");
  // One foreign key counts twice here, since s is both the referring and the referred-to table; m,
  // which is only referred to, counts 1.
  ASSERT_EQ(References("s"), 2);
  Exec("INSERT INTO s VALUES (1, NULL)");
  // Row 2 points at row 1, so the drop meets a table whose own rows use the key. Row 1 has to be
  // there first.
  Exec("INSERT INTO s VALUES (2, 1)");
  Exec("DROP TABLE s");
  EXPECT_FALSE(fProxy->TableExists("s"));
  // The new s declares no key, so a count above 0 would come from the dropped table.
  Exec("CREATE TABLE s (id INT)");
  EXPECT_EQ(References("s"), 0);
}

TEST_F(TSqlDropTableTest, TheTablesTriggersAreDeletedWithIt) {
  Exec("CREATE TABLE t (a INT)");
  Exec("CREATE TABLE log (a INT)");
  Store("CREATE TRIGGER t1 AFTER INSERT ON t INSERT INTO log (a) VALUES (1)");
  Store("CREATE TRIGGER t2 AFTER DELETE ON t INSERT INTO log (a) VALUES (2)");
  Store("CREATE TRIGGER keep AFTER DELETE ON log INSERT INTO log (a) VALUES (3)");
  // The triggers on log refer to it; drop t, which no trigger body names.
  Exec("DROP TABLE t");
  EXPECT_FALSE(TriggerStored("t1"));
  EXPECT_FALSE(TriggerStored("t2"));
  EXPECT_TRUE(TriggerStored("keep"));
}

TEST_F(TSqlDropTableTest, ATriggerMadeByCreateTriggerGoesWithItsTable) {
  TzbSqlEngine sql;
  TzbSqlTriggerMonitor monitor(nullptr);
  monitor.SetServerEngine(fEngine.get());
  monitor.SetSqlEngine(&sql);
  monitor.SetActive(true);
  // Declared after monitor and sql, so it is destroyed before them: the monitor is switched off
  // while both still exist, even when an ASSERT returns early.
  struct TStop {
    TzbSqlTriggerMonitor& Monitor;
    ~TStop() { Monitor.SetActive(false); }
  } stop{monitor};
  Exec("CREATE TABLE t (a INT)");
  Exec("CREATE TABLE log (a INT)");
  Exec("CREATE TRIGGER t1 AFTER INSERT ON t INSERT INTO log (a) VALUES (1)");
  Exec("INSERT INTO t VALUES (1)");
  // Shows that the trigger really fires. Without this, the last check would also pass with a
  // trigger that never worked.
  ASSERT_EQ(RowCount("log"), 1);
  Exec("DROP TABLE t");
  EXPECT_FALSE(TriggerStored("t1"));
  // A new table of the same name has no trigger.
  Exec("CREATE TABLE t (a INT)");
  Exec("INSERT INTO t VALUES (2)");
  // A surviving t1 would have added a second row, making this 2.
  EXPECT_EQ(RowCount("log"), 1);
}

// Two sessions on one table; runs under ThreadSanitizer too.
class TSqlDropTableSessions : public TSqlDropTableTest {};

TEST_F(TSqlDropTableSessions, ATableAnotherSessionReadsAndWritesIsRefusedWithNoRowLost) {
  Exec("CREATE TABLE t (a INT)");
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);

  constexpr int kRows = 200;
  std::atomic<bool> opened{false}, done{false};
  std::thread writer([&] {
    std::unique_ptr<TzbSqlTableProxy> table(proxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
    // Set once the table is open, so the main thread's first drop cannot run before the writer
    // holds it.
    opened = true;
    for (int i = 0; i < kRows; ++i) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i), false, false);
      EXPECT_EQ(table->Post(), 0u);
      int64_t seen = 0;
      for (bool more = table->First(); more; more = table->Next()) ++seen;
      // The scan counts every row posted so far: 1 when i is 0, 200 when i is 199. A row lost to a
      // refused drop would show here.
      EXPECT_EQ(seen, i + 1);
    }
    // Set while table is still open, as the pointer releases it when the lambda ends. A drop that
    // succeeds therefore implies done is already true.
    done = true;
  });
  while (!opened) std::this_thread::yield();
  // The drop is refused while the writer holds the table, or waits for it
  // to let go; it never takes the table from under the writer.
  for (;;) {
    // Each refusal leads to another try, and any other error text ends the test.
    const std::string failure = Fails("DROP TABLE t");
    if (failure == "<no failure>") break;
    ASSERT_EQ(failure, "Can't DROP table. Unable to open table for exclusive use:\"t\"  at line 1, pos 12");
  }
  EXPECT_TRUE(done);
  // The writer works through proxy, so it must have finished before proxy is deleted.
  writer.join();
  EXPECT_FALSE(fProxy->TableExists("t"));
  delete proxy;
  TzbAbstractServerObject::FreeObject(session);
}

TEST(SqlDropTableStreams, TheQualifierTravelsFromVersionTwoAndAVersionOneRecordHasNone) {
  TzbSqlCompiled compiled("DROP TABLE IF EXISTS db2.t");
  const auto& drop = static_cast<const TzbSqlDROPTABLE&>(compiled.Statement());
  // The text leaves out the qualifier db2, so comparing texts cannot show whether it survived;
  // FDatabaseName is checked separately below.
  EXPECT_EQ(drop.ToString(), "DROP TABLE IF EXISTS t");
  TzbMemoryStream stream;
  {
    TzbSqlPSMWriter writer(stream);
    writer.WriteNode(drop);
  }
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  // Writing left the position at the end, so reading has to start again from 0.
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  const auto read = [](const std::string& aBytes) {
    TzbMemoryStream in;
    in.WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    in.SetPosition(0);
    TzbSqlPSMReader reader(in);
    return reader.ReadChild<TzbSqlDROPTABLE>(nullptr);
  };
  const std::unique_ptr<TzbSqlDROPTABLE> v2 = read(bytes);
  EXPECT_TRUE(v2->Equals(&drop));
  EXPECT_EQ(v2->FDatabaseName.Str(), "db2");
  EXPECT_TRUE(v2->FCheckExists);
  EXPECT_EQ(v2->ToString(), drop.ToString());

  // Version 1 ends after IF EXISTS.
  ASSERT_EQ(bytes[1], '\x02');
  // The second byte carries the version. Changing it and cutting the tail go together: a version 2
  // reader would still look for the qualifier in the shortened bytes.
  std::string v1Bytes = bytes;
  v1Bytes[1] = '\x01';
  // Cuts 7 bytes off the end, 3 of them the characters of db2, which leaves the table name and the
  // IF EXISTS flag in place.
  v1Bytes.resize(v1Bytes.size() - 4 - 3);
  const std::unique_ptr<TzbSqlDROPTABLE> v1 = read(v1Bytes);
  EXPECT_EQ(v1->FTableName.Str(), "t");
  EXPECT_TRUE(v1->FCheckExists);
  EXPECT_EQ(v1->FDatabaseName.Str(), "");
}

}  // namespace

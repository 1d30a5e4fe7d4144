// ALTER TABLE run from text over a real database: each alteration and each
// refusal with what the table's dictionary and rows are afterwards, the
// foreign key of CREATE TABLE to its own table, failures midway, the stored
// forms, random alterations of a large table beside a model, and another
// session using the table meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {


class TSqlAlterTableTest : public zbDataDefTest::TDataDefTest {
 protected:
  bool HasCheck(const std::string& aTable, const std::string& aName) {
    const std::unique_ptr<TzbDataDictionary> d = Dictionary(aTable);
    TzbFieldsValidationsDescriptor* checks = d->FieldsDescriptor()->Validations();
    return checks && checks->GetValidationDescriptorFromName(aName) >= 0;
  }
};

// One table of alterations, run in order on one table: the statement, the
// failure expected (empty for none), and the columns and indices after it.
TEST_F(TSqlAlterTableTest, AlterationsAndRefusalsInOrder) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  Exec("CREATE TABLE t (a INT, b INT, c VARCHAR(10))");
  Exec("CREATE INDEX ia ON t (a)");
  Append("m", {{1, 10}, {2, 20}});
  Exec("INSERT INTO t VALUES (1, 1, 'x')");
  Exec("INSERT INTO t VALUES (2, 2, 'y')");
  Exec("CREATE PROCEDURE p () READS SQL DATA BEGIN SELECT t.c FROM t; END");
  Exec("CREATE VIEW vb AS SELECT t.b FROM t");
  const std::string ints = std::to_string(static_cast<int>(zbtInt32));
  const std::string text = std::to_string(static_cast<int>(zbtNullString));
  const struct {
    std::string Text;
    std::string Error;
    std::vector<std::string> Columns;
  } cases[] = {
      {"ALTER TABLE t DROP COLUMN IF EXISTS nope", "", {"a:" + ints, "b:" + ints, "c:" + text}},
      {"ALTER TABLE t DROP COLUMN nope", "Column \"t\".\"nope\" not found", {}},
      {"ALTER TABLE t DROP COLUMN a",
       "The column \"a\" cannot be dropped. It is referred to from the index \"Index: ia - Constraint: \"", {}},
      {"ALTER TABLE t DROP COLUMN c",
       "The column \"t.c\" cannot be dropped. It is referred to from the stored procedure \"p\"", {}},
      {"ALTER TABLE t DROP COLUMN b", "The column \"t.b\" cannot be dropped. It is referred to from the view \"vb\"",
       {}},
      {"ALTER TABLE t ALTER COLUMN c RENAME TO d RESTRICT",
       "The column \"t.c\" cannot be renamed. It is referred to from the stored procedure \"p\"", {}},
      {"ALTER TABLE t ALTER COLUMN c CAST AS VARCHAR(20) RESTRICT",
       "The column \"t.c\" cannot be recast. It is referred to from the stored procedure \"p\"", {}},
      {"ALTER TABLE t ALTER COLUMN c RENAME TO d", "", {"a:" + ints, "b:" + ints, "d:" + text}},
      // A required column without a default cannot join rows that exist.
      {"ALTER TABLE t ADD COLUMN k INT NOT NULL", "Field value required", {}},
      {"ALTER TABLE t ADD UNIQUE (a)", "", {}},
      {"ALTER TABLE t ADD UNIQUE (a)", "Table t already has a unique constraint with this set of columns", {}},
      {"ALTER TABLE t ADD UNIQUE (nope)", "Column nope referenced in table constraint not found in table t", {}},
      {"ALTER TABLE t ADD CONSTRAINT ck CHECK (b > 0)", "", {}},
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (b) REFERENCES m", "", {}},
      {"ALTER TABLE t ADD CONSTRAINT fk2 FOREIGN KEY (b) REFERENCES m (v)", "does not have a unique key", {}},
      {"ALTER TABLE t ADD CONSTRAINT fk3 FOREIGN KEY (b) REFERENCES nosuch", "could not be opened", {}},
      {"ALTER TABLE t DROP CONSTRAINT nosuch", "No such constraint found", {}},
      {"ALTER TABLE t DROP CONSTRAINT IF EXISTS nosuch", "", {}},
      {"ALTER TABLE nosuch DROP COLUMN a", "Unable to open table: \"nosuch\" at line 1, pos 13", {}},
      {"BEGIN ATOMIC ALTER TABLE t DROP COLUMN b; END", "DDL statements not allowed in ATOMIC blocks", {}},
      {"ALTER TABLE t ALTER COLUMN b SET DEFAULT 7", "", {}},
      {"ALTER TABLE t ALTER COLUMN b ADD CONSTRAINT NOT NULL", "", {}},
      {"ALTER TABLE t ALTER COLUMN b SET DESCRIPTION 'the b'", "", {}},
      {"ALTER TABLE t SET DESCRIPTION 'the t'", "", {}},
  };
  std::vector<std::string> columns = Columns("t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::vector<std::string> indices = Indices("t");
    const std::string failure = Fails(c.Text);
    if (c.Error.empty()) {
      EXPECT_EQ(failure, "<no failure>");
      if (!c.Columns.empty()) columns = c.Columns;
    } else {
      EXPECT_NE(failure.find(c.Error), std::string::npos) << failure;
      EXPECT_EQ(Indices("t"), indices);
    }
    EXPECT_EQ(Columns("t"), columns);
    EXPECT_EQ(Values("t", "ia").size(), 2u);
  }
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  EXPECT_GE(d->IndicesDescriptor()->GetIndexFromName("$SQL$UNIQUE$INDEX#0"), 0);
  EXPECT_TRUE(Field(*d, "b")->Required());
  EXPECT_EQ(Field(*d, "b")->Desc(), "the b");
  EXPECT_TRUE(HasCheck("t", "ck"));
  EXPECT_EQ(References("t"), 1);
  EXPECT_EQ(References("m"), 1);
  EXPECT_NE(Fails("INSERT INTO t (a, b, d) VALUES (3, 9, 'z')"), "<no failure>");  // no master 9
  EXPECT_NE(Fails("INSERT INTO t (a, b, d) VALUES (3, -1, 'z')"), "<no failure>");  // the CHECK
  // Dropping the constraints removes them, the foreign key on both tables.
  Exec("ALTER TABLE t DROP CONSTRAINT ck");
  EXPECT_FALSE(HasCheck("t", "ck"));
  Exec("ALTER TABLE t DROP CONSTRAINT fk");
  EXPECT_EQ(References("t"), 0);
  EXPECT_EQ(References("m"), 0);
  Exec("INSERT INTO t (a, b, d) VALUES (3, 9, 'z')");
  Exec("ALTER TABLE t DROP CONSTRAINT $SQL$UNIQUE$INDEX#0");
  EXPECT_LT(Dictionary("t")->IndicesDescriptor()->GetIndexFromName("$SQL$UNIQUE$INDEX#0"), 0);
  EXPECT_EQ(Values("t", "ia"), (std::vector<std::string>{"1|1|x", "2|2|y", "3|9|z"}));

  // A primary key column joins an empty table as its default index.
  Exec("CREATE TABLE e (a INT)");
  Exec("ALTER TABLE e ADD COLUMN k INT PRIMARY KEY");
  EXPECT_EQ(Indices("e"), (std::vector<std::string>{"Sequential Access Index", "*$SQL$PRIMARYKEY$INDEX#"}));
  EXPECT_EQ(Fails("ALTER TABLE e ADD COLUMN k2 INT PRIMARY KEY"), "Table e already has a primary key");
  EXPECT_EQ(Columns("e").size(), 2u);

  // The last column cannot go; RENAME TO gives the server's code.
  Exec("CREATE TABLE one (x INT)");
  const zbProxyTest::TFailure last = FailureOf("ALTER TABLE one DROP COLUMN x");
  EXPECT_EQ(last.Code, 10003u);
  EXPECT_EQ(last.Text, "The table descriptor requires a minimum of one column definition");
  EXPECT_NE(Execute("ALTER TABLE one RENAME TO m"), 0u);
  EXPECT_TRUE(fProxy->TableExists("one"));
  EXPECT_EQ(Execute("ALTER TABLE one RENAME TO two"), 0u);
  EXPECT_FALSE(fProxy->TableExists("one"));
  EXPECT_TRUE(fProxy->TableExists("two"));
  EXPECT_EQ(Fails("ALTER TABLE t RENAME TO u RESTRICT"),
            "The table \"t\" cannot be renamed. It is referred to from the stored procedure \"p\"");
  ++zbSqlNoProcessingDepth();
  EXPECT_EQ(Fails("ALTER TABLE t DROP COLUMN a"), "ALTER TABLE not supported in no processing mode");
  --zbSqlNoProcessingDepth();
}

// A column named without its table in a stored query whose FROM list names
// the table is one the query uses; the same name read from another table is
// not. A column left without its user would break the procedure later.
TEST_F(TSqlAlterTableTest, ColumnsNamedWithoutTheirTableCountAsUsed) {
  Exec("CREATE TABLE t (a INT, b INT, c INT, d INT, e INT, f INT)");
  Exec("CREATE TABLE u (a INT, f INT)");
  Exec("CREATE PROCEDURE pb () READS SQL DATA BEGIN SELECT b FROM t; END");
  Exec("CREATE PROCEDURE pc () READS SQL DATA BEGIN SELECT a FROM t x WHERE c > 0 ORDER BY a; END");
  Exec("CREATE PROCEDURE pd () READS SQL DATA BEGIN SELECT a FROM u WHERE EXISTS (SELECT d FROM t); END");
  Exec("CREATE PROCEDURE pf () READS SQL DATA BEGIN SELECT f FROM u; END");
  Restart();  // the definitions are read back from the dictionary
  const struct {
    std::string Text;
    std::string Referrer;  // empty: the column goes
  } cases[] = {
      {"ALTER TABLE t DROP COLUMN b", "pb"},
      {"ALTER TABLE t DROP COLUMN c", "pc"},
      {"ALTER TABLE t DROP COLUMN d", "pd"},
      {"ALTER TABLE t ALTER COLUMN b RENAME TO bb RESTRICT", "pb"},
      {"ALTER TABLE t DROP COLUMN f", ""},
      {"ALTER TABLE t DROP COLUMN e", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::vector<std::string> columns = Columns("t");
    const std::string failure = Fails(c.Text);
    if (c.Referrer.empty()) {
      EXPECT_EQ(failure, "<no failure>");
      EXPECT_EQ(Columns("t").size() + 1, columns.size());
    } else {
      EXPECT_NE(failure.find("It is referred to from the stored procedure \"" + c.Referrer + "\""),
                std::string::npos)
          << failure;
      EXPECT_EQ(Columns("t"), columns);
    }
  }
}

// A REFERENCES to the table being created is added once the table exists,
// and holds from then on, also after a restart; dropping it frees the column.
TEST_F(TSqlAlterTableTest, AReferenceToTheTableItselfIsAddedAfterTheTable) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY, p INT CONSTRAINT up REFERENCES t (id))");
  Exec("INSERT INTO t VALUES (1, NULL)");
  Exec("INSERT INTO t VALUES (2, 1)");
  EXPECT_NE(Fails("INSERT INTO t VALUES (3, 9)"), "<no failure>");
  Restart();
  EXPECT_NE(Fails("INSERT INTO t VALUES (3, 9)"), "<no failure>");
  EXPECT_EQ(Fails("DROP INDEX t.$SQL$PRIMARYKEY$INDEX#0"),
            "Index \"t\".\"$SQL$PRIMARYKEY$INDEX#0\" cannot be dropped. It is being referenced from table \"t\"");
  Exec("ALTER TABLE t DROP CONSTRAINT up");
  EXPECT_EQ(References("t"), 0);
  Exec("INSERT INTO t VALUES (3, 9)");
  EXPECT_EQ(Values("t", "$SQL$PRIMARYKEY$INDEX#0"), (std::vector<std::string>{"1|N", "2|1", "3|9"}));
  // A reference the table cannot take leaves the table, without it.
  EXPECT_NE(Fails("CREATE TABLE s (id INT, p INT REFERENCES s (id))"), "<no failure>");
  EXPECT_TRUE(fProxy->TableExists("s"));
  EXPECT_EQ(References("s"), 0);
}

// A statement that fails after it has started to change the table leaves
// the table's columns, indices and rows as they were.
TEST_F(TSqlAlterTableTest, AFailureMidwayLeavesNoPartialChange) {
  Exec("CREATE TABLE t (a INT PRIMARY KEY, b INT, s VARCHAR(10))");
  Exec("INSERT INTO t VALUES (1, NULL, 'hello')");
  Exec("INSERT INTO t VALUES (2, 5, 'world')");
  const std::vector<std::string> columns = Columns("t");
  const std::vector<std::string> indices = Indices("t");
  const std::vector<std::string> rows = Values("t");
  const char* cases[] = {
      "ALTER TABLE t ADD COLUMN u INT DEFAULT 5 UNIQUE",              // duplicates in the new key
      "ALTER TABLE t ADD COLUMN u INT DEFAULT 5 REFERENCES nosuch",   // no master
      "ALTER TABLE t ALTER COLUMN s CAST AS INT",                     // text that is no number
      "ALTER TABLE t ALTER COLUMN b ADD CONSTRAINT NOT NULL",         // a null in b
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_NE(Fails(text), "<no failure>");
    EXPECT_EQ(Columns("t"), columns);
    EXPECT_EQ(Indices("t"), indices);
    EXPECT_EQ(Values("t"), rows);
    EXPECT_EQ(References("t"), 0);
  }
}

TEST_F(TSqlAlterTableTest, StoredFormsRoundTripAndAnOlderRecordLoads) {
  const char* texts[] = {
      "ALTER TABLE db.t ADD COLUMN c NCHAR(4) LOCALE 1031 DEFAULT EMPTY",
      "ALTER TABLE t ADD CONSTRAINT k PRIMARY KEY (a)",
      "ALTER TABLE t ALTER c SET DEFAULT 3",
      "ALTER TABLE t ALTER c CAST AS DECIMAL(9, 3) IGNORE",
      "ALTER TABLE t ALTER c CAST AS CHAR(3) LOCALE 1033 USE STRING SORT RESTRICT WITH BESTFIT",
      "ALTER TABLE t ALTER c RENAME TO d RESTRICT",
      "ALTER TABLE t DROP COLUMN IF EXISTS c",
      "ALTER TABLE t DROP CONSTRAINT IF EXISTS k",
      "ALTER TABLE t RENAME u IGNORE",
  };
  for (const char* text : texts) zbDataDefTest::ExpectStreamCopyEquals(text);
  // A record of version 1 ends after the constraint name.
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  TzbSqlColumn column(nullptr);
  column.ColumnName.SetStr("c");
  TzbSqlDROPINDEX next(nullptr);
  next.FTableName.SetStr("t");
  next.FIndexName.SetStr("i");
  writer.WriteByte(zbSqlPSMNodeRecord::Tag);
  writer.WriteInt(1);
  writer.WritePString("TzbSqlALTERTABLE");
  writer.WriteInt(saDrop);
  writer.WriteBool(true);  // IF EXISTS
  writer.WriteNodeOpt(&column);
  writer.WriteInt(dtNull);
  writer.WriteNodeOpt(nullptr);
  writer.WriteBool(false);
  writer.WriteBool(false);
  writer.WriteBool(false);
  writer.WriteNodeOpt(nullptr);
  writer.WriteLString("t");
  writer.WriteLString("");
  writer.WriteWString(u"");
  writer.WriteWString(u"");
  writer.WriteNodeOpt(nullptr);
  writer.WriteLString("");
  writer.WriteLString("");
  writer.WriteNode(next);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  std::unique_ptr<TzbSqlALTERTABLE> old = reader.ReadChild<TzbSqlALTERTABLE>(nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->FAlteration, saDrop);
  EXPECT_TRUE(old->FCheckExists);
  EXPECT_EQ(old->FAccessQualifier, aqNopref);
  EXPECT_FALSE(old->FChangeType);
  EXPECT_FALSE(old->FChangeName);
  EXPECT_EQ(old->ToString(), "ALTER TABLE t DROP  c");
  std::unique_ptr<TzbSqlDROPINDEX> following = reader.ReadChild<TzbSqlDROPINDEX>(nullptr);
  ASSERT_NE(following, nullptr);
  EXPECT_TRUE(following->Equals(&next));
  EXPECT_EQ(stream.Position(), stream.Size());
  // The older record runs as it reads.
  Exec("CREATE TABLE t (a INT, c INT)");
  old->SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(old->Execute(Context.get(), live, cursor, read, affected), 0u);
  EXPECT_EQ(Columns("t"), (std::vector<std::string>{"a:" + std::to_string(static_cast<int>(zbtInt32))}));
}

// Random ADD, DROP, RENAME and CAST of columns on a table of 10,000 rows;
// after each step and after a restart every row equals the model's. The
// statements run straight on the proxy, so one operation limit spans all the
// work between two calls of the database: ten seconds of the fixture's is
// within reach of a slow machine, and the test is not about limits.
TEST_F(TSqlAlterTableTest, RandomAlterationsKeepEveryRow) {
  constexpr int kRows = 10000;
  GenerousLimits({fDb});
  Exec("CREATE TABLE mt (id INT PRIMARY KEY, c0 INT, c1 VARCHAR(20))");
  struct TColumn {
    std::string Name;
    bool Text;
    std::vector<std::optional<std::string>> Values;
  };
  std::vector<TColumn> model = {{"c0", false, {}}, {"c1", true, {}}};
  std::mt19937 random(20260507);
  {
    std::unique_ptr<TzbSqlTableProxy> table(Open("mt"));
    table->BeginBatchPostMode();
    for (int i = 0; i < kRows; ++i) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i), false, false);
      const int value = static_cast<int>(random() % 1000);
      std::optional<std::string> v0, v1;
      if (i % 7 != 0) v0 = std::to_string(value);
      if (i % 5 != 0) v1 = "s" + std::to_string(value);
      table->FieldC(1)->SetValue(v0 ? Variant(value) : Variant::Null(), false, false);
      table->FieldC(2)->SetValue(v1 ? Variant(*v1) : Variant::Null(), false, false);
      model[0].Values.push_back(v0);
      model[1].Values.push_back(v1);
      ASSERT_EQ(table->Post(), 0u);
    }
    table->EndBatchPostMode(false);
  }
  auto expected = [&] {
    std::vector<std::string> rows;
    for (int i = 0; i < kRows; ++i) {
      std::string row = std::to_string(i);
      for (const TColumn& c : model) row += "|" + c.Values[static_cast<size_t>(i)].value_or("N");
      rows.push_back(row);
    }
    return rows;
  };
  int next = 2;
  for (int step = 0; step < 12; ++step) {
    const int kind = model.empty() ? 0 : static_cast<int>(random() % 4);
    TColumn* target = model.empty() ? nullptr : &model[random() % model.size()];
    std::string text;
    switch (kind) {
      case 0: {  // ADD, with or without a default
        const std::string name = "c" + std::to_string(next++);
        const bool withDefault = random() % 2 == 0;
        const std::string value = std::to_string(random() % 100);
        text = "ALTER TABLE mt ADD COLUMN " + name + " INT" + (withDefault ? " DEFAULT " + value : "");
        model.push_back({name, false,
                         std::vector<std::optional<std::string>>(kRows, withDefault ? std::optional(value)
                                                                                    : std::nullopt)});
        break;
      }
      case 1:  // DROP
        text = "ALTER TABLE mt DROP COLUMN " + target->Name;
        model.erase(model.begin() + (target - model.data()));
        break;
      case 2: {  // RENAME
        const std::string name = "c" + std::to_string(next++);
        text = "ALTER TABLE mt ALTER COLUMN " + target->Name + " RENAME TO " + name;
        target->Name = name;
        break;
      }
      default:  // CAST: numbers to text keep their digits, text keeps its length
        text = "ALTER TABLE mt ALTER COLUMN " + target->Name + " CAST AS VARCHAR(30)";
        target->Text = true;
        break;
    }
    SCOPED_TRACE(text);
    Exec(text);
    ASSERT_EQ(Values("mt", "$SQL$PRIMARYKEY$INDEX#0"), expected());
  }
  Restart();
  GenerousLimits({fDb});
  EXPECT_EQ(Values("mt", "$SQL$PRIMARYKEY$INDEX#0"), expected());
}

// While another session holds the table, the alteration cannot open it and
// is refused with the table-open text; the other session's rows stay.
class TSqlAlterTableSessions : public TSqlAlterTableTest {};

TEST_F(TSqlAlterTableSessions, ATableInUseIsRefusedAndKeepsItsRows) {
  Exec("CREATE TABLE t (a INT, b INT)");
  auto& other = Other();
  std::unique_ptr<TzbSqlTableProxy> held(other.Proxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
  held->Insert();
  held->FieldC(0)->SetValue(Variant(1), false, false);
  ASSERT_EQ(held->Post(), 0u);
  EXPECT_EQ(Fails("ALTER TABLE t ADD COLUMN c INT"), "Error in statement: Unable to open table: \"t\" at line 1, pos 13");
  EXPECT_EQ(Fails("CREATE INDEX i ON t (a)"), "Error in statement: Unable to open table: \"t\"");
  EXPECT_EQ(Columns("t").size(), 2u);
  held.reset();
  Exec("ALTER TABLE t ADD COLUMN c INT DEFAULT 4");
  EXPECT_EQ(Values("t"), (std::vector<std::string>{"1|N|4"}));
}

// The other session writes rows one by one, each through a table it opens
// for that row, and reads them back, while this one adds a column, trying
// again while the table is in use. No row is lost and every row has the
// new column.
TEST_F(TSqlAlterTableSessions, AnAlterationWhileAnotherSessionWritesLosesNoRow) {
  Exec("CREATE TABLE t (a INT, b INT)");
  Append("t", {{-1, 0}});
  auto& other = Other();
  constexpr int kRows = 200;
  std::atomic<bool> done{false};
  std::atomic<int> readBack{0};
  std::thread writer([&] {
    for (int i = 0; i < kRows; ++i) {
      std::unique_ptr<TzbSqlTableProxy> table;
      while (!table) table.reset(other.Proxy->TableByName(nullptr, "", "t", "", somWriteShared, false));
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i), false, false);
      EXPECT_EQ(table->Post(), 0u);
      int count = 0;
      for (bool more = table->First(); more; more = table->Next()) ++count;
      if (count == i + 2) ++readBack;
    }
    done = true;
  });
  std::string failure;
  bool altered = false;
  while (!altered) {
    const bool last = done.load();
    failure = Fails("ALTER TABLE t ADD COLUMN z INT");
    altered = failure == "<no failure>";
    // Refused while the other session has the table open: at the exclusive
    // open, or at the restructure when the other session came in between.
    if (!altered) {
      EXPECT_TRUE(failure.find("Unable to open table: \"t\"") != std::string::npos ||
                  failure.find("cannot be opened for exclusive use") != std::string::npos)
          << failure;
    }
    if (!altered && last) break;
  }
  writer.join();
  ASSERT_TRUE(altered) << failure;
  EXPECT_EQ(readBack.load(), kRows);
  std::vector<std::string> rows = Values("t");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows + 1));
  std::vector<std::string> keys;
  for (const std::string& row : rows) {
    EXPECT_EQ(std::count(row.begin(), row.end(), '|'), 2) << row;
    keys.push_back(row.substr(0, row.find('|')));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want = {"-1"};
  for (int i = 0; i < kRows; ++i) want.push_back(std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
}

}  // namespace

// CREATE INDEX and DROP INDEX run from text over a real database: what the
// table's dictionary holds afterwards, the refusals that leave it as it was,
// "#" tables, the stored form, and an index built while another session
// inserts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

using zbDataDefTest::StreamCopy;
using zbQueryTest::TRow;

// Runs each statement through Exec or Fails against a real table and reads the outcome back by
// other routes: Indices gives the index names with an asterisk before the default one, Dictionary
// the column flags, and Values the rows in the order of a named index. Statements within a test
// build on each other, so their order matters. The stored-form test passes compiled statements
// through StreamCopy and executes a reloaded copy, and the session test repeats one CREATE INDEX
// against a second thread's inserts.
class TSqlIndexDefTest : public zbDataDefTest::TDataDefTest {};

TEST_F(TSqlIndexDefTest, APrimaryIndexBecomesTheDefaultAndMakesItsColumnsRequired) {
  Exec("CREATE TABLE t (a INT, b INT, c INT)");
  Append("t", {{3, 1, 5}, {1, 2, 6}, {2, 3, 7}});
  // The values of a are distinct, so a alone settles the order of p and b DESC does not show in
  // the rows expected below.
  Exec("CREATE PRIMARY INDEX p ON t (a, b DESC)");
  Exec("CREATE INDEX i ON t (c DESC)");
  // The natural order keeps the first place in the list even when another index is the default;
  // only the asterisk moves.
  EXPECT_EQ(Indices("t"), (std::vector<std::string>{"Sequential Access Index", "*p", "i"}));
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  EXPECT_TRUE(Field(*d, "a")->Required());
  EXPECT_TRUE(Field(*d, "b")->Required());
  EXPECT_FALSE(Field(*d, "c")->Required());
  EXPECT_EQ(Values("t", "p"), (std::vector<std::string>{"1|2|6", "2|3|7", "3|1|5"}));
  // Descending c runs 7, 6, 5, the reverse of the order in which the rows were appended.
  EXPECT_EQ(Values("t", "i"), (std::vector<std::string>{"2|3|7", "1|2|6", "3|1|5"}));
  // The row leaves out a, which the primary index has made required, so it must be refused. The
  // count of 3 at the end depends on that.
  EXPECT_NE(Fails("INSERT INTO t (b, c) VALUES (1, 1)"), "<no failure>");
  // Dropping the default index leaves the table in its natural order.
  Exec("DROP INDEX t.p");
  EXPECT_EQ(Indices("t"), (std::vector<std::string>{"*Sequential Access Index", "i"}));
  // p has just been dropped and nosuch never existed. IF EXISTS turns both into no-ops, while a
  // plain DROP INDEX of a missing name is refused in RefusalsChangeNothing.
  Exec("DROP INDEX IF EXISTS t.p");
  Exec("DROP INDEX IF EXISTS t.nosuch");
  EXPECT_EQ(Indices("t"), (std::vector<std::string>{"*Sequential Access Index", "i"}));
  EXPECT_EQ(Values("t").size(), 3u);
}

// Each refusal leaves the table with its indices and rows.
TEST_F(TSqlIndexDefTest, RefusalsChangeNothing) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  Exec("CREATE TABLE d (a INT REFERENCES m)");
  // Both rows hold v = 7, so a unique index on v can't be built, while the ids stay distinct for
  // the primary key.
  Append("m", {{1, 7}, {2, 7}});
  const std::vector<std::string> indices = Indices("m");
  const std::vector<std::string> detail = Indices("d");
  ASSERT_EQ(detail.size(), 2u);
  // Entry 0 is the natural order and entry 1 the index made by the REFERENCES constraint. Its name
  // ends in a suffix after "#", so the DROP INDEX case takes it from the table.
  const std::string fkIndex = detail[1];
  ASSERT_NE(fkIndex.find("$SQL$FOREIGNKEY$DETAIL$INDEX#"), std::string::npos);
  const struct {
    std::string Text;
    std::string Error;
  } cases[] = {
      {"CREATE INDEX i ON m (nope)", "Column nope referenced in CREATE INDEX not found in table m"},
      {"CREATE INDEX i ON nosuch (a)", "Unable to open table: \"nosuch\""},
      {"CREATE UNIQUE INDEX i ON m (v)", "code"},
      {"CREATE PRIMARY INDEX i ON m (v)", "Table m already has a primary key"},
      {"CREATE INDEX i ON m (v COLLATE 'nosuch')", "Unknown collation:nosuch"},
      {"DROP INDEX d." + fkIndex,
       "Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead"},
      {"DROP INDEX m.$SQL$PRIMARYKEY$INDEX#0",
       "Index \"m\".\"$SQL$PRIMARYKEY$INDEX#0\" cannot be dropped. It is being referenced from table \"d\""},
      {"DROP INDEX m.nosuch", "nosuch"},
      {"BEGIN ATOMIC CREATE INDEX i ON m (v); END", "DDL statements not allowed in ATOMIC blocks"},
      {"BEGIN ATOMIC DROP INDEX m.i; END", "DDL statements not allowed in ATOMIC blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const zbProxyTest::TFailure failure = FailureOf(c.Text);
    // "code" is a marker, not message text: for that case a nonzero error code is enough. Other
    // entries are fragments to be found within the message.
    if (c.Error == "code")
      EXPECT_NE(failure.Code, 0u) << failure.Text;
    else
      EXPECT_NE(failure.Text.find(c.Error), std::string::npos) << failure.Text;
    // Compared after each case, so a statement that half succeeded is reported under its own text
    // and not under a later one.
    EXPECT_EQ(Indices("m"), indices);
    EXPECT_EQ(Indices("d"), detail);
    EXPECT_EQ(Values("m"), (std::vector<std::string>{"1|7", "2|7"}));
  }
  // The depth is shared state raised and lowered by hand. The checks in between are EXPECT, not
  // ASSERT, because a failed ASSERT would return before the decrement and leave the mode on for
  // later tests.
  ++zbSqlNoProcessingDepth();
  EXPECT_EQ(Fails("CREATE INDEX i ON m (v)"), "CREATE INDEX not supported in no processing mode");
  EXPECT_EQ(Fails("DROP INDEX m.i"), "DROP INDEX not supported in no processing mode");
  --zbSqlNoProcessingDepth();
  EXPECT_EQ(Indices("m"), indices);
}

TEST_F(TSqlIndexDefTest, AHashTableTakesAnIndexOnlyWhileEmpty) {
  Exec("CREATE TABLE #t (a INT, b INT)");
  Exec("CREATE INDEX i ON #t (a)");
  // Inserted as 2 then 1, so the ordered SELECT at the end can't pass by insertion order alone.
  Exec("INSERT INTO #t VALUES (2, 1)");
  Exec("INSERT INTO #t VALUES (1, 2)");
  EXPECT_EQ(Fails("CREATE INDEX j ON #t (b)"),
            "You cannot add an index to a non-empty # table. Use a ## or ### table instead");
  EXPECT_EQ(Rows("SELECT a FROM #t ORDER BY a"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TSqlIndexDefTest, TheStoredFormKeepsTheResolvedCollation) {
  const char* texts[] = {
      "CREATE UNIQUE INDEX i ON db.t (a COLLATE 'Welsh (United Kingdom)' IGNORE NONSPACE IGNORE CASE DESC NULLS LAST, b NO NULLS)",
      "CREATE PRIMARY INDEX p ON t (a LOCALE 1031, b NULLS ONLY)",
      "DROP INDEX IF EXISTS db.t.i",
      "DROP INDEX t.i",
  };
  for (const char* text : texts) zbDataDefTest::ExpectStreamCopyEquals(text);
  auto compiled = std::make_unique<TzbSqlCompiled>(texts[0]);
  auto& create = static_cast<TzbSqlCREATEINDEX&>(compiled->Statement());
  // Compiling has already turned the collation's name into a number, so the locale is there before
  // the statement is streamed or run.
  const uint32_t locale = create.GetElement(0)->Locale();
  EXPECT_NE(locale, 0u);
  std::unique_ptr<TzbSqlRootNode> copy = StreamCopy(create);
  auto& stored = static_cast<TzbSqlCREATEINDEX&>(*copy);
  // The collation's name is gone; the number it named stays.
  EXPECT_EQ(stored.GetElement(0)->FCollationName.Str(), "");
  EXPECT_EQ(stored.GetElement(0)->FLocaleInt, static_cast<int32_t>(locale));
  // NULLS LAST comes back as nbBottom on the first column and NO NULLS as nbFilterNull on the
  // second.
  EXPECT_EQ(stored.GetElement(0)->FNullBehaviour, nbBottom);
  EXPECT_EQ(stored.GetElement(1)->FNullBehaviour, nbFilterNull);
  EXPECT_EQ(stored.DatabaseNameStr(), "db");
  EXPECT_NE(compiled->Statement().ToString().find(" DESC LOCALE:" + std::to_string(locale)), std::string::npos);
  // And the stored statement builds an index with that collation.
  Exec("CREATE TABLE t (a VARCHAR(10), b INT)");
  auto run = std::make_unique<TzbSqlCompiled>("CREATE INDEX i ON t (a COLLATE 'Welsh (United Kingdom)')");
  std::unique_ptr<TzbSqlRootNode> reloaded = StreamCopy(run->Statement());
  reloaded->SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(reloaded->Execute(Context.get(), live, cursor, read, affected), 0u);
  std::unique_ptr<TzbSqlTableProxy> table(Open("t", somReadOnly));
  bool dups = false, filtered = false;
  int32_t count = 0;
  TzbSqlIndexSegmentInfoArray segments;
  std::string constraint;
  table->GetIndexProperties("i", dups, filtered, count, segments, constraint);
  ASSERT_EQ(segments.size(), 1u);
  ASSERT_NE(segments[0].siLocale, nullptr);
  // Compared with the number in the reloaded statement: the index must take its collation from
  // what was stored, since no name survives the copy.
  EXPECT_EQ(segments[0].siLocale->Locale(), static_cast<uint32_t>(static_cast<TzbSqlCREATEINDEX&>(*reloaded)
                                                                       .GetElement(0)
                                                                       ->FLocaleInt));
}

// The other session inserts rows one by one, each through a table it opens
// for that row, while this one builds a unique index, trying again while
// the table is in use. Whenever the index was made, it holds every row, and
// a duplicate inserted afterwards is refused.
class TSqlIndexDefSessions : public TSqlIndexDefTest {};

TEST_F(TSqlIndexDefSessions, AnIndexBuiltWhileAnotherSessionInsertsHoldsEveryRow) {
  Exec("CREATE TABLE t (a INT, b INT)");
  // Two rows exist before the writer starts. Their negative keys can't collide with its 0 to 299,
  // so a stays unique whenever the index is built.
  Append("t", {{-1, 0}, {-2, 0}});
  auto& other = Other();
  constexpr int kRows = 300;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kRows; ++i) {
      // Declared inside the loop, so the table is released after each row and the index builder
      // gets a gap to work in. A null from TableByName means the open failed, and it is tried
      // again.
      std::unique_ptr<TzbSqlTableProxy> table;
      while (!table) table.reset(other.Proxy->TableByName(nullptr, "", "t", "", somWriteShared, false));
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i), false, false);
      table->FieldC(1)->SetValue(Variant(i), false, false);
      EXPECT_EQ(table->Post(), 0u);
    }
    done = true;
  });
  std::string failure;
  bool built = false;
  while (!built) {
    // Read before the attempt, not after. If done is already true, the writer has released its
    // last table, so a failure is final; read afterwards, a failure caused by the last insert
    // could end the loop too early.
    const bool last = done.load();
    failure = Fails("CREATE UNIQUE INDEX u ON t (a)");
    built = failure == "<no failure>";
    if (!built && last) break;
  }
  // Joined before the ASSERT, because returning with a joinable std::thread would terminate the
  // process.
  writer.join();
  ASSERT_TRUE(built) << failure;
  // Listed in the order of u: -2, -1, then 0 to 299, which makes 302 rows.
  std::vector<std::string> expected = {"-2|0", "-1|0"};
  for (int i = 0; i < kRows; ++i) expected.push_back(std::to_string(i) + "|" + std::to_string(i));
  EXPECT_EQ(Values("t", "u"), expected);
  EXPECT_NE(Fails("INSERT INTO t VALUES (5, 0)"), "<no failure>");
  // Still 302 rows: the refused duplicate of key 5 was not stored.
  EXPECT_EQ(Values("t").size(), expected.size());
}

}  // namespace

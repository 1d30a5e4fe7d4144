// The hash join: its item pools and size rules, and joins over duplicate and
// NULL keys that give SQLite's rows with the hash join and without it, also
// when a pool's commit is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/memory/zbmmVirtualMemory.h"
#include "sql/access/zbsqlPoolManager.h"
#include "sql/exec/zbsqlTableExpJoinOrder.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

// The pool rounds the item size up and keeps a 4096-byte page until an item outgrows it: 5000
// becomes 8192 for both. With three items reserved the fourth Alloc gives null, although a page of
// 32-byte items has room for 128, so the limit counts items and not pages.
TEST(SqlPoolManager, ItemsGrowToDivideThePageAndEndWithTheReservation) {
  struct TCase {
    uint32_t ItemSize, Internal, Page;
  };
  const TCase cases[] = {{24, 32, 4096}, {100, 128, 4096}, {5000, 8192, 8192}, {4096, 4096, 4096}};
  for (const TCase& c : cases) {
    TzbSqlPoolManager pool(c.ItemSize, 3);
    EXPECT_EQ(pool.InternalItemSize, c.Internal) << c.ItemSize;
    EXPECT_EQ(pool.PageSize, c.Page) << c.ItemSize;
    auto* first = static_cast<uint8_t*>(pool.Alloc());
    ASSERT_NE(first, nullptr);
    // Filling the whole internal size, not just the requested one, shows that the padding is
    // committed too and that the next item starts right behind it.
    std::memset(first, 0xAB, c.Internal);
    auto* second = static_cast<uint8_t*>(pool.Alloc());
    EXPECT_EQ(second, first + c.Internal);
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr) << "past the reservation";
  }
  // Zero items is a legal request that reserves nothing, so Alloc has to answer null here instead
  // of touching an address.
  TzbSqlPoolManager none(24, 0);
  EXPECT_FALSE(none.Reserved());
  EXPECT_EQ(none.Alloc(), nullptr);
}

TEST(SqlPoolManager, ARefusedCommitAnswersNone) {
  TzbSqlPoolManager pool(24, 1000);
  for (int i = 0; i < 128; ++i) ASSERT_NE(pool.Alloc(), nullptr);  // one page of 32-byte items
  // 128 items of 32 bytes fill the first 4096 bytes exactly, so the next Alloc is the first that
  // needs a further commit. The hook is installed only after the loop, which leaves no ASSERT that
  // could return with it in place.
  zbVirtualMemory.Commit = [](void*, size_t) { return false; };
  EXPECT_EQ(pool.Alloc(), nullptr);
  // With the system functions back, the same pool must serve again: a refused commit may not use
  // up the item or mark the pool as full.
  zbVirtualMemory = zbSystemVirtualMemory;
  EXPECT_NE(pool.Alloc(), nullptr);
}

// A large pool commits runs of pages, not page after page; where a run is
// refused the pool still fills a page at a time.
TEST(SqlPoolManager, CommitsRunsOfPagesAndFallsBackToOnePage) {
  struct TCase {
    bool RefuseRuns;
    int MaxCommits;
  };
  // 100000 items at 128 to a page need 781.25 pages, hence 782. Page by page that would be 782
  // commits, so a limit of 20 holds only if runs are taken. The other limit allows one refused run
  // and one single page for each page.
  const uint32_t items = 100000;  // 782 pages of 32-byte items
  for (const TCase& c : {TCase{false, 20}, TCase{true, 782 * 2}}) {
    // Static, so that the hook below can reach them without a capture. They keep their values
    // between cases and are therefore set again on every pass.
    static int commits = 0;
    static bool refuseRuns = false;
    commits = 0;
    refuseRuns = c.RefuseRuns;
    zbVirtualMemory.Commit = [](void* aAddress, size_t aBytes) {
      ++commits;
      // Refuses whatever is larger than one page. Refused attempts are counted as well, since the
      // counter goes up before the test.
      return !(refuseRuns && aBytes > 4096) && zbSystemVirtualMemory.Commit(aAddress, aBytes);
    };
    bool all = true;
    {
      // The pool lives in a block of its own, so it is destroyed before the system functions are
      // put back and before the counter is judged.
      TzbSqlPoolManager pool(24, items);
      for (uint32_t i = 0; i < items && all; ++i) {
        auto* item = static_cast<uint8_t*>(pool.Alloc());
        all = item != nullptr;
        // Writing every item touches every page, so an item handed out from an uncommitted page
        // would fault here.
        if (item) std::memset(item, 0x5A, pool.InternalItemSize);
      }
      EXPECT_EQ(pool.Alloc(), nullptr) << "past the reservation";
    }
    zbVirtualMemory = zbSystemVirtualMemory;
    EXPECT_TRUE(all) << c.RefuseRuns;
    EXPECT_LE(commits, c.MaxCommits) << c.RefuseRuns;
  }
}

TEST(SqlHashJoinRules, BucketsSizesAndMemory) {
  // The count steps through fixed sizes with 1021 as the smallest: 4092 rows still get 1021, one
  // row more moves up to 4093, and 20000 rows get 16381. Above the smallest size the listed counts
  // never exceed the rows, so chains of more than one row are normal.
  const std::pair<uint32_t, uint32_t> buckets[] = {{0, 1021},      {1020, 1021},     {4092, 1021},
                                                   {4093, 4093},   {20000, 16381},   {70000, 65479}};
  for (const auto& [rows, size] : buckets) EXPECT_EQ(zbSqlHashJoinBucketCount(rows), size) << rows;
  struct TSizes {
    uint32_t Driver, Inner;
    bool Fits;
  };
  // Two limits meet here. A driver of 1000001 rows passes and one more is refused. The inner may
  // be about a thousand times the driver: against 1000 rows 1000999 pass and 1001000 do not, the
  // point where whole-number division goes from 1000 to 1001. An empty driver is refused too.
  const TSizes sizes[] = {{1000001, 10, true},   {1000002, 10, false},   {10, 2000001, false},
                          {2000, 2000001, true}, {1000, 1000999, true},  {1000, 1001000, false},
                          {0, 5, false}};
  for (const TSizes& s : sizes)
    EXPECT_EQ(zbSqlHashJoinSizeRefusal(s.Driver, s.Inner).empty(), s.Fits) << s.Driver << " " << s.Inner;
  // 64 MB is the floor: a setting of 10 MB is raised to it, while 80 MB is passed through as it
  // is.
  EXPECT_EQ(zbSqlHashJoinAllowance(10 << 20), 64ll << 20);
  EXPECT_EQ(zbSqlHashJoinAllowance(80ll << 20), 80ll << 20);
}

// Runs a statement with the hash join switched on or off and reads from the plan log which method
// was used. Comparing rows alone would not do, since the loop gives the same ones.
class SqlHashJoin : public TQueryTest {
 protected:
  // The rows, and whether the plan log shows text.
  std::vector<std::string> Logged(const std::string& aText, const std::string& aLine, bool& aShown) {
    // Compiled anew on each call, so that the log searched below belongs to this run alone. The
    // object must stay alive until the search ends because the log is reached through its block.
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    std::vector<std::string> rows = RunStatement(compiled->Statement()).Rows;
    aShown = false;
    TzbSqlLogList* log = compiled->Block->LogList();
    // The search is for a part of a line, and a missing log counts as not shown.
    for (int32_t i = 0; log && i < log->Count(); ++i)
      if (log->Strings(i).find(aLine) != std::string::npos) aShown = true;
    return rows;
  }
  void HashJoinOff(bool aOff) {
    TzbFastStringListIC none;
    // The local is defined once for the context and then only changed; a second call finds its
    // index and skips this. The value stays for later statements, so a test that depends on the
    // switch sets it before each run.
    if (Context->LookUpLocalIndex("$SQL$NO_HASH_JOIN") < 0) Context->DefineLocals(none);
    // True turns the hash join off and Null turns it back on.
    Context->SetValue("$SQL$NO_HASH_JOIN", aOff ? Variant(true) : Variant::Null(), nullptr);
  }
};

TEST_F(SqlHashJoin, JoinsEqualSQLiteWithAndWithoutTheHashJoin) {
  // Key 1 occurs four times in l and twice in r, key 2 once and twice, so the plain join on k
  // gives 8 + 2 = 10 rows. The NULL keys on both sides must not meet; they and the keys 4 and 5
  // appear only where an outer join preserves their side.
  Table("l", {"k", "j", "x"},
        {{1, 1, 10}, {1, 1, 11}, {1, 2, 12}, {2, 1, 20}, {std::nullopt, 1, 30}, {4, 1, 40}, {1, 1, 13}});
  Table("r", {"k", "j", "y"},
        {{1, 1, 100}, {2, 1, 200}, {2, 1, 201}, {std::nullopt, 1, 300}, {5, 1, 500}, {1, 2, 101}});
  const std::string cols = "SELECT l.k, l.x, r.k, r.y FROM ";
  // The right join written as a left join with the tables swapped and the columns in their old
  // order.
  const std::string mirror = "SELECT l.k, l.x, r.k, r.y FROM r LEFT OUTER JOIN l ON l.k = r.k";
  struct TCase {
    std::string Text;
    std::string Lite;
  };
  // For the full join, l.x is never NULL in l, so the WHERE on the mirror keeps just the rows of r
  // that found no partner. The left join gives 12 rows and these add 2.
  const TCase cases[] = {
      {cols + "l INNER JOIN r ON l.k = r.k", cols + "l INNER JOIN r ON l.k = r.k"},
      {cols + "l JOIN r ON l.k = r.k AND l.j = r.j", cols + "l JOIN r ON l.k = r.k AND l.j = r.j"},
      {cols + "l JOIN r ON r.k = l.k AND r.y > 100 AND l.x < 13",
       cols + "l JOIN r ON r.k = l.k AND r.y > 100 AND l.x < 13"},
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k", cols + "l LEFT OUTER JOIN r ON l.k = r.k"},
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k AND r.y > 200", cols + "l LEFT OUTER JOIN r ON l.k = r.k AND r.y > 200"},
      {cols + "l RIGHT OUTER JOIN r ON l.k = r.k", mirror},
      {cols + "l FULL OUTER JOIN r ON l.k = r.k",
       cols + "l LEFT OUTER JOIN r ON l.k = r.k UNION ALL " + mirror + " WHERE l.x IS NULL"},
      {cols + "l, r WHERE l.k = r.k AND l.x > 10", cols + "l, r WHERE l.k = r.k AND l.x > 10"},
  };
  for (const TCase& c : cases) {
    // Both sides are sorted because the statements have no ORDER BY, and the hash join and the
    // loop may give their rows in different orders.
    const std::vector<std::string> expected = Sorted(LiteRows(c.Lite));
    for (bool off : {false, true}) {
      HashJoinOff(off);
      bool hashed = false;
      EXPECT_EQ(Sorted(Logged(c.Text, "Hash join. Driving (outer) table:", hashed)), expected) << c.Text << off;
      // Without this check a hash join that silently stepped aside would pass, with the loop
      // tested twice.
      EXPECT_EQ(hashed, !off) << c.Text;
    }
  }
}

TEST_F(SqlHashJoin, APreservedSideFilterOrAnOtherFactorLeavesItToTheLoop) {
  Table("l", {"k", "x"}, {{1, 10}, {2, 20}, {std::nullopt, 30}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}});
  // In the first text l.x > 10 belongs to the ON clause of a left join: the row with x = 10 loses
  // its partner but must still appear with NULLs, so l cannot be filtered beforehand. The other
  // two offer no plain column = column pair to hash, one because of the OR and one because both
  // sides are computed.
  const char* texts[] = {
      "SELECT l.k, l.x, r.k, r.y FROM l LEFT OUTER JOIN r ON l.k = r.k AND l.x > 10",
      "SELECT l.k, l.x, r.k, r.y FROM l JOIN r ON l.k = r.k OR l.x = r.y",
      "SELECT l.k, l.x, r.k, r.y FROM l JOIN r ON l.k + 1 = r.k + 1",
  };
  for (const char* text : texts) {
    bool hashed = true;
    EXPECT_EQ(Sorted(Logged(text, "Hash join. Driving (outer) table:", hashed)), Sorted(LiteRows(text))) << text;
    EXPECT_FALSE(hashed) << text;
  }
}

TEST_F(SqlHashJoin, ARefusedCommitFallsBackToTheLoopWithTheWholeResult) {
  std::vector<TRow> left, right;
  // Each key from 0 to 49 occurs four times on the left. On the right keys 0 to 9 occur three
  // times and the others twice, so the full result has 120 + 320 = 440 rows and the build needs
  // room for duplicates.
  for (int32_t i = 0; i < 200; ++i) left.push_back({i % 50, i});
  for (int32_t i = 0; i < 150; ++i) right.push_back({i % 70, i});
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  const std::string text = "SELECT l.k, l.x, r.y FROM l LEFT OUTER JOIN r ON l.k = r.k";
  static int commits = 0;
  commits = 0;
  // A page for each of the first two pools, then the duplicates find none.
  zbVirtualMemory.Commit = [](void* aAddress, size_t aBytes) {
    // The counter is tested first, so from the third call on nothing reaches the system and the
    // refusal is permanent for this statement.
    return ++commits <= 2 && zbSystemVirtualMemory.Commit(aAddress, aBytes);
  };
  bool failed = false;
  std::vector<std::string> rows;
  try {
    rows = Logged(text, "!!! Hash join failed - most likely due to a low-memory condition", failed);
  } catch (...) {
    // The function table is shared by the whole process. An exception that left the hook in place
    // would make later tests fail, so it is taken out before rethrowing.
    zbVirtualMemory = zbSystemVirtualMemory;
    throw;
  }
  zbVirtualMemory = zbSystemVirtualMemory;
  EXPECT_TRUE(failed);
  // All 440 rows must be there exactly once: the loop has to start from the beginning and may not
  // add to anything the abandoned hash join had found.
  EXPECT_EQ(Sorted(rows), Sorted(LiteRows(text)));
}

// WHERE filters that may act before an outer join: only those never true
// for a NULL go to a null-supplying side, so an anti-join keeps its rows.
TEST_F(SqlHashJoin, WhereFiltersOverOuterJoinsEqualSQLiteWithAndWithoutTheHashJoin) {
  Table("l", {"k", "x"}, {{1, 10}, {1, 11}, {2, 20}, {std::nullopt, 30}, {4, 40}, {5, 50}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}, {2, 201}, {std::nullopt, 300}, {5, 500}, {6, 600}});
  const std::string cols = "SELECT l.k, l.x, r.k, r.y FROM ";
  struct TCase {
    std::string Where;
    std::string Pushed;  // a line the plan log must show, "" for none
  };
  const std::string leftJoin = "l LEFT OUTER JOIN r ON l.k = r.k WHERE ";
  const std::string rightJoin = "l RIGHT OUTER JOIN r ON l.k = r.k WHERE ";
  const std::string fullJoin = "l FULL OUTER JOIN r ON l.k = r.k WHERE ";
  // The first case shows the danger. After the join only x = 30 and x = 40 lack a partner, so two
  // rows are right. If r.k IS NULL were applied to r beforehand, just its NULL-key row would be
  // left and all six rows of l would come back as unmatched.
  const TCase cases[] = {
      {leftJoin + "r.k IS NULL", "- not applicable in this context."},
      {leftJoin + "r.y > 100", ""},  // rejects r's Nulls, so the SELECT makes the join inner
      {leftJoin + "l.k = 2", "- cloned as"},
      {leftJoin + "l.x < 45 AND r.y IS NULL", ""},
      {leftJoin + "NOT (r.y = 200)", ""},
      {rightJoin + "l.k IS NULL", ""},
      {rightJoin + "l.x BETWEEN 10 AND 20", ""},
      {fullJoin + "l.x IS NULL OR r.y IS NULL", ""},
      {fullJoin + "r.y > 100 AND l.x < 45", "- is a constant filter on r"},
      {fullJoin + "l.k = 5", ""},
      {"l JOIN r ON l.k = r.k WHERE r.k = 2", ""},
  };
  for (const TCase& c : cases) {
    const std::string text = cols + c.Where;
    const std::vector<std::string> expected = Sorted(LiteRows(text));
    for (bool off : {false, true}) {
      HashJoinOff(off);
      bool hashed = false;
      EXPECT_EQ(Sorted(Logged(text, "Hash join. Driving (outer) table:", hashed)), expected) << text << off;
      EXPECT_EQ(hashed, !off) << text;
    }
    if (c.Pushed.empty()) continue;
    // The loop above ends with the hash join off, so it is switched on again before the log is
    // searched for the filter line.
    HashJoinOff(false);
    bool shown = false;
    Logged(text, c.Pushed, shown);
    EXPECT_TRUE(shown) << text;
  }
}

// Text join keys under a locale that ignores accents: the ON predicate
// compares two columns of one text type by their characters, and so must
// the hash join, whose hash is taken under the collation. Keys of two
// different locales are refused by the hash join and by the loop alike.
TEST_F(SqlHashJoin, TextKeysMatchAsTheOnPredicateComparesThemAndDifferentLocalesAreRefused) {
  struct TLocale {
    uint32_t Id;
    bool IgnoreNonSpace;
  };
  // Builds a table with one text key and one number, without indices, and sets the locale on the
  // key alone. The ASSERTs need a function that returns nothing, and a failing one leaves this
  // lambda, not the test.
  auto build = [&](const std::string& aName, const char* aNumber, TLocale aLocale,
                   const std::vector<std::pair<std::u16string, int32_t>>& aRows) {
    TzbDataDictionary dict;
    TzbLocaleDescriptor* locale =
        dict.FieldsDescriptor()->AddField("k", "", zbtWideString, 10, 0, false)->AddLocaleDescriptor();
    locale->SetLocale(aLocale.Id);
    locale->SetIgnoreNonSpace(aLocale.IgnoreNonSpace);
    dict.FieldsDescriptor()->AddField(aNumber, "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent));
    std::unique_ptr<TzbSqlTableProxy> table(Open(aName));
    for (const auto& [key, number] : aRows) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(key), false, false);
      table->FieldC(1)->SetValue(Variant(number), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  };
  const TLocale accentsIgnored{1033, true};
  build("l", "x", accentsIgnored, {{u"cafe", 1}, {u"tea", 2}, {u"cafe", 3}, {u"milk", 4}});
  // The collation ignores the accent, so cafe and café may share a hash value, but a shared hash
  // is only a candidate: the characters decide. Rows 1 and 3 of l therefore stay without a
  // partner, and only tea joins, x = 2 with y = 20 and 21.
  build("r", "y", accentsIgnored, {{u"café", 10}, {u"tea", 20}, {u"CAFE", 30}, {u"tea", 21}});
  // The key text is one that l holds too, so it is the locale and not a lack of partners that this
  // table tests.
  build("g", "y", {1031, false}, {{u"tea", 20}});
  struct TCase {
    std::string Text;
    std::vector<std::string> Rows;
  };
  // The expected rows are written in sorted order, as only the actual ones are sorted before
  // comparing. N stands for NULL.
  const TCase cases[] = {
      {"SELECT l.x, r.y FROM l JOIN r ON l.k = r.k", {"2|20", "2|21"}},
      {"SELECT l.x, r.y FROM l LEFT OUTER JOIN r ON l.k = r.k", {"1|N", "2|20", "2|21", "3|N", "4|N"}},
  };
  for (const TCase& c : cases)
    for (bool off : {false, true}) {
      HashJoinOff(off);
      bool hashed = false;
      EXPECT_EQ(Sorted(Logged(c.Text, "Hash join. Driving (outer) table:", hashed)), c.Rows) << c.Text << off;
      EXPECT_EQ(hashed, !off) << c.Text;
    }
  for (bool off : {false, true}) {
    HashJoinOff(off);
    // Compiling must succeed; the locales are refused only when the statement is executed.
    std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT l.x, g.y FROM l JOIN g ON l.k = g.k");
    compiled->Block->SetVerboseLogging(true);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const std::string error =
        zbSqlErrorText([&] { compiled->Statement().Execute(Context.get(), live, cursor, read, affected); });
    EXPECT_NE(error.find("Incompatible locales"), std::string::npos) << error;
    EXPECT_EQ(cursor, nullptr);
    bool refused = false;
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i)
      refused |= log->Strings(i).find("Join attribute locales don't match - can't use hash join") != std::string::npos;
    // The log line comes from the hash join stepping aside, so it appears only when that was
    // tried. The error itself is expected in both passes.
    EXPECT_EQ(refused, !off);
  }
}

// A cancel that arrives once the hash join has reserved its pools stops its
// build phase: the statement fails with the cancel, hands out no result and
// gives back every reservation.
TEST_F(SqlHashJoin, ACancelInTheBuildPhaseLeavesNoResultAndFreesThePools) {
  constexpr int32_t kRows = 6000;
  std::vector<TRow> left, right;
  for (int32_t i = 0; i < kRows; ++i) left.push_back({i % 97, i});
  for (int32_t i = 0; i < kRows; ++i) right.push_back({i % 89, i});
  // The rows of both tables are inserted within one transaction, which is committed before the
  // hooks go in.
  ASSERT_EQ(0u, StartTransaction());
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  ASSERT_EQ(0u, fDb->TransactionCommit());
  static std::atomic<int32_t> reserved{0}, released{0};
  reserved = released = 0;
  zbVirtualMemory.ReserveAligned = [](size_t aBytes, size_t aAlign) {
    void* address = zbSystemVirtualMemory.ReserveAligned(aBytes, aAlign);
    // fetch_add returns the old count, so only the first successful reservation raises the flag.
    // That places the cancel after the join has begun to take memory and before its build is done.
    if (address && reserved.fetch_add(1) == 0) zbThreadCancelFlag()->store(1);
    return address;
  };
  zbVirtualMemory.Release = [](void* aAddress, size_t aBytes) {
    released.fetch_add(1);
    return zbSystemVirtualMemory.Release(aAddress, aBytes);
  };
  HashJoinOff(false);
  std::string error;
  try {
    error = Failure("SELECT l.k, l.x, r.y FROM l JOIN r ON l.k = r.k");
  } catch (...) {
    // Both the function table and this thread's cancel flag outlive the test. A flag left at 1
    // would cancel the next statement run on the thread.
    zbVirtualMemory = zbSystemVirtualMemory;
    zbThreadCancelFlag()->store(0);
    throw;
  }
  zbVirtualMemory = zbSystemVirtualMemory;
  zbThreadCancelFlag()->store(0);
  EXPECT_NE(error.find("Processing cancelled"), std::string::npos) << error;
  // Guards the comparison below, which would also hold at zero against zero if no pool had been
  // reserved.
  EXPECT_GT(reserved.load(), 0);
  EXPECT_EQ(released.load(), reserved.load());
}

// A small driver over an indexed inner table: the inner is read only over
// the driver's lowest to highest join value, unless it is preserved or a
// filter of its own gives a range; the rows are SQLite's either way.
TEST_F(SqlHashJoin, TheInnerTableIsReadOverTheDriversJoinValueRange) {
  std::vector<TRow> left, right;
  // The driver's keys run from 50 to 59 and its NULL key sets no bound. In r each key from 0 to
  // 149 occurs twice, so the range holds 20 of its 301 rows.
  for (int32_t i = 0; i < 100; ++i) left.push_back({50 + i % 10, i % 3, i});
  left.push_back({std::nullopt, 1, 1000});
  for (int32_t i = 0; i < 300; ++i) right.push_back({i % 150, i % 3, i});
  right.push_back({std::nullopt, 1, 2000});
  std::vector<zbProxyTest::TFieldDef> lFields{{"k", zbtInt32}, {"j", zbtInt32}, {"x", zbtInt32}};
  std::vector<zbProxyTest::TFieldDef> rFields{{"k", zbtInt32}, {"j", zbtInt32}, {"y", zbtInt32}};
  ASSERT_EQ(0u, BuildTable("l", lFields));
  ASSERT_EQ(0u, BuildTable("r", rFields, {{"r_k", {"k"}, idAll}}));
  Lite("CREATE TABLE l(k INTEGER, j INTEGER, x INTEGER)");
  Lite("CREATE TABLE r(k INTEGER, j INTEGER, y INTEGER)");
  Insert("l", left);
  Insert("r", right);
  const std::string cols = "SELECT l.k, l.x, r.k, r.y FROM ";
  struct TCase {
    std::string Text;
    std::string Lite;  // "" for Text
    bool Ranged;       // the join range index is taken for the inner
    int32_t Read;      // the inner's rows passing its filters, -1 unchecked
  };
  // The Read figures follow from the 20 rows in the range. With r.y > 100 the rows with y from 50
  // to 59 drop out and 200 to 209 stay, which makes 10. With l.x < 7 the keys 50 to 56 give 7 * 2
  // = 14. Under the right join r is preserved, so all 301 rows are read, the one with the NULL key
  // included.
  const TCase cases[] = {
      {cols + "l JOIN r ON l.k = r.k", "", true, 20},
      {cols + "l JOIN r ON l.j = r.j AND l.k = r.k", "", true, 20},  // the range is on the second column
      {cols + "l JOIN r ON l.k = r.k AND r.y > 100", "", true, 10},  // a filter that sets no range
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k", "", true, 20},
      {cols + "l JOIN r ON l.k = r.k WHERE l.x < 7", "", true, 14},  // keys 50 to 56 only
      {cols + "l RIGHT OUTER JOIN r ON l.k = r.k",
       "SELECT l.k, l.x, r.k, r.y FROM r LEFT OUTER JOIN l ON l.k = r.k", false, 301},
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k WHERE l.k IS NULL", "", true, -1},  // no driver value
      {cols + "l JOIN r ON l.k = r.k WHERE l.x > 5000", "", true, -1},             // no driver row
  };
  for (const TCase& c : cases) {
    const std::vector<std::string> expected = Sorted(LiteRows(c.Lite.empty() ? c.Text : c.Lite));
    for (bool off : {false, true}) {
      HashJoinOff(off);
      bool hashed = false;
      EXPECT_EQ(Sorted(Logged(c.Text, "Hash join. Driving (outer) table: \"l\"", hashed)), expected) << c.Text;
      EXPECT_EQ(hashed, !off) << c.Text;
    }
    HashJoinOff(false);
    // read starts out true where no count is given, so the final check passes for the two cases
    // without a driver value or row.
    bool ranged = false, refused = true, read = c.Read < 0;
    Logged(c.Text, "Slave (inner) table index: r_k", ranged);
    Logged(c.Text, "Not applying join range (suboptimal)", refused);
    if (c.Read >= 0)
      Logged(c.Text,
             "Rows that are matching applied filter expression on (second) table \"r\": " + std::to_string(c.Read),
             read);
    EXPECT_EQ(ranged, c.Ranged) << c.Text;
    // The message is ruled out only where a count is given. This also covers the right join, where
    // no range is taken and none may be reported as dropped.
    EXPECT_FALSE(refused && c.Read >= 0) << c.Text;
    EXPECT_TRUE(read) << c.Text;
  }
}

// A join range that would not halve the inner's keys is dropped and the
// whole inner table read.
TEST_F(SqlHashJoin, AJoinRangeOverMostOfTheInnerIsNotApplied) {
  std::vector<TRow> left, right;
  // Only the values 0 and 99 occur, but a range knows just its two ends: 0 to 99 covers all 100
  // keys of r and saves nothing.
  for (int32_t i = 0; i < 60; ++i) left.push_back({i == 0 ? 0 : 99, i});
  for (int32_t i = 0; i < 100; ++i) right.push_back({i, i});
  ASSERT_EQ(0u, BuildTable("l", {{"k", zbtInt32}, {"x", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("r", {{"k", zbtInt32}, {"y", zbtInt32}}, {{"r_k", {"k"}, idAll}}));
  Lite("CREATE TABLE l(k INTEGER, x INTEGER)");
  Lite("CREATE TABLE r(k INTEGER, y INTEGER)");
  Insert("l", left);
  Insert("r", right);
  const std::string text = "SELECT l.k, l.x, r.y FROM l JOIN r ON l.k = r.k";
  HashJoinOff(false);
  bool dropped = false, whole = false;
  EXPECT_EQ(Sorted(Logged(text, "Not applying join range (suboptimal)", dropped)), Sorted(LiteRows(text)));
  Logged(text, "Rows that are matching applied filter expression on (second) table \"r\": 100", whole);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(whole);
}

// Reading one table and looking its partners up through a join index is
// left to the other methods when it should beat hashing: a driver with a
// unique join index over twice the inner's size (counted within its filter
// range), or an indexed inner over four times the driver's. A preserved
// side, or filters on the other table, keep the hash join. The rows are
// SQLite's whichever method runs.
TEST_F(SqlHashJoin, AnIndexedTableMuchLargerThanTheOtherIsLeftToLookups) {
  const std::vector<zbProxyTest::TFieldDef> fields{{"k", zbtInt32}, {"x", zbtInt32}};
  std::vector<TRow> big, inner, small, smallPlus;
  for (int32_t i = 0; i < 300; ++i) big.push_back({i, i});
  // The keys are the multiples of 3 below 150, each twice. With the NULL key that makes 101 rows,
  // the number both size rules are measured against.
  for (int32_t i = 0; i < 100; ++i) inner.push_back({(3 * i) % 150, i});
  inner.push_back({std::nullopt, 100});
  for (int32_t i = 0; i < 25; ++i) small.push_back({i * 2, i});
  smallPlus = small;
  smallPlus.push_back({std::nullopt, 25});
  // u and d get the same rows and differ only in whether the index on k admits duplicates, so a
  // different choice between them comes from uniqueness alone.
  ASSERT_EQ(0u, BuildTable("u", fields, {{"u_k", {"k"}, idNone}, {"u_x", {"x"}, idAll}}));
  ASSERT_EQ(0u, BuildTable("d", fields, {{"d_k", {"k"}, idAll}, {"d_x", {"x"}, idAll}}));
  ASSERT_EQ(0u, BuildTable("r", fields, {{"r_k", {"k"}, idAll}}));
  ASSERT_EQ(0u, BuildTable("a", fields));
  ASSERT_EQ(0u, BuildTable("b", fields));
  for (const char* name : {"u", "d", "r", "a", "b"})
    Lite(std::string("CREATE TABLE ") + name + "(k INTEGER, x INTEGER)");
  Insert("u", big);
  Insert("d", big);
  Insert("r", inner);
  Insert("a", small);
  Insert("b", smallPlus);
  const std::string unique = "Inner table has a unique join index and is more than twice the size of outer table";
  struct TCase {
    std::string Text;
    std::string Lite;  // "" for Text
    bool Hashed;
    bool UniqueRefusal;
  };
  // Twice the inner is 202: x < 203 leaves 203 rows of u and goes to lookups, x < 202 leaves 202
  // and is hashed. Four times a is 100, less than 101, so a goes to lookups, while b's one extra
  // row makes 104 and keeps the hash join. The last case has only 24 rows of a, yet its filter
  // keeps the hash join.
  const TCase cases[] = {
      // u drives by its filter range; r has 101 rows
      {"SELECT u.k, u.x, r.x FROM u JOIN r ON u.k = r.k WHERE u.x < 203", "", false, true},
      {"SELECT u.k, u.x, r.x FROM u JOIN r ON u.k = r.k WHERE u.x < 202", "", true, false},
      {"SELECT u.k, u.x, r.x FROM u LEFT OUTER JOIN r ON u.k = r.k WHERE u.x < 250", "", true, false},
      {"SELECT u.k, u.x, r.x FROM u JOIN r ON u.k = r.k AND r.x > 10 WHERE u.x < 250", "", true, false},
      {"SELECT d.k, d.x, r.x FROM d JOIN r ON d.k = r.k WHERE d.x < 250", "", true, false},  // not unique
      // a has 25 rows, b 26, against r's 101 over the index r_k
      {"SELECT a.k, a.x, r.x FROM a JOIN r ON a.k = r.k", "", false, false},
      {"SELECT a.k, a.x, r.x FROM a LEFT OUTER JOIN r ON a.k = r.k", "", false, false},
      {"SELECT b.k, b.x, r.x FROM b JOIN r ON b.k = r.k", "", true, false},
      {"SELECT a.k, a.x, r.x FROM a RIGHT OUTER JOIN r ON a.k = r.k",
       "SELECT a.k, a.x, r.x FROM r LEFT OUTER JOIN a ON a.k = r.k", true, false},
      {"SELECT a.k, a.x, r.x FROM a JOIN r ON a.k = r.k WHERE a.x > 0", "", true, false},
  };
  HashJoinOff(false);
  for (const TCase& c : cases) {
    bool hashed = false, refused = false;
    EXPECT_EQ(Sorted(Logged(c.Text, "Hash join. Driving (outer) table:", hashed)),
              Sorted(LiteRows(c.Lite.empty() ? c.Text : c.Lite)))
        << c.Text;
    // Asked separately because a join can leave the hash join without this message, as the cases
    // with a do.
    Logged(c.Text, unique, refused);
    EXPECT_EQ(hashed, c.Hashed) << c.Text;
    EXPECT_EQ(refused, c.UniqueRefusal) << c.Text;
  }
}

TEST(SqlJoinOrder, TheDriverIsTheJoinResultTheFilteredTheNonTempOrTheSmallerUnlessAUniqueKeyDecides) {
  struct TCase {
    TzbSqlDriverFacts First, Second;
    bool ByFilterOrTemp;
    int32_t Driver;
  };
  TzbSqlDriverFacts uniqueKeyed{false, false, false, 30, true, true};
  TzbSqlDriverFacts keyed{false, false, false, 250, true, false};
  // With a unique key on one side the other side drives if the sizes are close: 31/251 is about
  // 0.12 and enough, 11/201 about 0.05 and not, so there the smaller drives. A join result drives
  // even against 5 rows. A temporary table gives way at 11 rows but still drives at 10, and equal
  // estimates choose the first.
  const TCase cases[] = {
      {uniqueKeyed, keyed, false, 1},  // 31/251 is near enough for the key to decide
      {{false, false, false, 10, true, true}, {false, false, false, 200, true, false}, false, 0},
      {{false, false, false, 30, false, false}, keyed, false, 0},
      {{false, false, false, 300, false, false}, {false, true, false, 900, false, false}, true, 1},
      {{false, false, false, 300, false, false}, {false, true, false, 900, false, false}, false, 0},
      {{false, false, true, 11, false, false}, {false, false, false, 900, false, false}, true, 1},
      {{false, false, true, 10, false, false}, {false, false, false, 900, false, false}, true, 0},
      {{false, false, false, 5, false, false}, {true, false, false, 900, false, false}, false, 1},
      {{false, false, false, 7, false, false}, {false, false, false, 7, false, false}, true, 0},
  };
  for (const TCase& c : cases) {
    std::string reason;
    EXPECT_EQ(zbSqlChooseDriver(c.First, c.Second, c.ByFilterOrTemp, reason), c.Driver)
        << c.First.Estimate << " " << c.Second.Estimate << " " << c.ByFilterOrTemp;
  }
}

// Another session inserts into the inner table while joins run: every row
// a join gives is a joined pair, none twice, and the rows of one run only
// grow from what was there before to what is there after.
class SqlHashJoinThreads : public SqlHashJoin {};

TEST_F(SqlHashJoinThreads, JoinsWhileAnotherSessionInsertsGiveOnlyWholePairs) {
  std::vector<TRow> left, right;
  // Each of the 300 left rows has a key below 40 and meets four rows of r, so the join starts at
  // 1200 rows. The writer adds seven rows for each of these keys, which takes it to 300 * 11 =
  // 3300.
  for (int32_t i = 0; i < 300; ++i) left.push_back({i % 40, i});
  for (int32_t i = 0; i < 200; ++i) right.push_back({i % 50, 1000 + i});
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  GenerousLimits({fDb, database});
  // The writer thread works through its own session, database and proxy; the joins keep using the
  // fixture's.
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  const std::string text = "SELECT l.k, l.x, r.y FROM l JOIN r ON l.k = r.k";
  const size_t before = LiteRows(text).size();
  constexpr int32_t kAdded = 400;
  std::atomic<bool> done{false};
  // The thread only counts its failures, and the test judges the count after joining it.
  std::atomic<uint32_t> failures{0};
  std::thread writer([&] {
    std::unique_ptr<TzbSqlTableProxy> table(other->TableByName(nullptr, "", "r", "", somWriteShared, true));
    for (int32_t i = 0; i < kAdded; ++i) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i % 60), false, false);
      table->FieldC(1)->SetValue(Variant(5000 + i), false, false);
      if (table->Post() != 0) failures.fetch_add(1);
    }
    done = true;
  });
  std::vector<std::vector<std::string>> runs;
  // The body comes first, so at least one join runs even if the writer has already finished.
  do {
    HashJoinOff(false);
    bool hashed = false;
    runs.push_back(Logged(text, "Hash join. Driving (outer) table:", hashed));
    EXPECT_TRUE(hashed);
  } while (!done);
  writer.join();
  EXPECT_EQ(failures.load(), 0u);
  // SQLite gets the added rows only now, after the starting size was taken, so its second result
  // is the upper bound for every run.
  std::vector<TRow> added;
  for (int32_t i = 0; i < kAdded; ++i) added.push_back({i % 60, 5000 + i});
  for (const TRow& row : added)
    Lite("INSERT INTO r VALUES(" + std::to_string(*row[0]) + ", " + std::to_string(*row[1]) + ")");
  const std::vector<std::string> after = LiteRows(text);
  const std::set<std::string> possible(after.begin(), after.end());
  for (const std::vector<std::string>& rows : runs) {
    // x is unique in l and y in r, as the added values start at 5000 and the old ones end at 1199.
    // Equal rows can therefore only be the same pair given twice.
    const std::set<std::string> distinct(rows.begin(), rows.end());
    EXPECT_EQ(distinct.size(), rows.size()) << "a pair twice";
    EXPECT_GE(rows.size(), before);
    for (const std::string& row : rows) EXPECT_TRUE(possible.count(row)) << row;
  }
  // With the writer joined, one more run must see everything it inserted.
  EXPECT_EQ(Sorted(Rows(text)), Sorted(after));
}

}  // namespace

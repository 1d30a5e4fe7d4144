// LIKE over 1M strings: the patterns '%abc%def' (two floating pieces, every
// row scanned) and 'abc%' (a lead only), as a LIKE predicate with a constant
// pattern reading the row through a value factor, against SQLite's LIKE on
// an in-memory table of the same strings (so its ratio includes its own row
// reads; case-sensitive, as ours), and against std::regex on the same
// strings. Every run checks the count of matching rows against a
// hand-written matcher.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;

constexpr int32_t kLikeRows = 1000000;

// Lower-case texts of 8 to 39 letters; about one in eight begins with "abc",
// one in four holds "abc" and, later, "def".
struct LikeRows {
  std::vector<std::string> Text;
  std::vector<std::u16string> Wide;
  int32_t Current = 0;
};

const LikeRows& LikeTheRows() {
  static const LikeRows rows = [] {
    LikeRows r;
    zbSqlBench::TRandom random(4711);
    auto next = [&](uint32_t aRange) { return random.Next(aRange); };
    for (int32_t i = 0; i < kLikeRows; ++i) {
      std::string text;
      const uint32_t length = 8 + next(32);
      for (uint32_t k = 0; k < length; ++k) text += static_cast<char>('a' + next(26));
      if (next(8) == 0) text.replace(0, 3, "abc");
      if (next(4) == 0) {
        const size_t at = next(static_cast<uint32_t>(text.size() - 6));
        text.replace(at, 3, "abc");
        text.replace(at + 3 + next(static_cast<uint32_t>(text.size() - at - 5)), 3, "def");
      }
      r.Text.push_back(text);
      r.Wide.push_back(zbUtf8ToUtf16(text));
    }
    return r;
  }();
  return rows;
}

// The hand-written references.
bool NativeFloating(const std::string& aText) {
  const size_t abc = aText.find("abc");
  return abc != std::string::npos && aText.size() >= 3 &&
         aText.compare(aText.size() - 3, 3, "def") == 0 && abc + 3 <= aText.size() - 3;
}
bool NativePrefix(const std::string& aText) { return aText.compare(0, 3, "abc") == 0; }

struct LikePattern {
  const char16_t* Like;
  const char* Regex;
  bool (*Native)(const std::string&);
};
const LikePattern kFloating{u"%abc%def", "^.*abc.*def$", NativeFloating};
const LikePattern kPrefix{u"abc%", "^abc.*$", NativePrefix};

int64_t LikeNativeCount(const LikePattern& aPattern) {
  int64_t count = 0;
  for (const std::string& text : LikeTheRows().Text) count += aPattern.Native(text);
  return count;
}

// s LIKE 'pattern'
std::unique_ptr<TzbSqlCPLike> LikeTree(TzbSqlNode* aRoot, const LikeRows& aRows,
                                       const char16_t* aPattern) {
  auto like = std::make_unique<TzbSqlCPLike>(aRoot);
  // The current row's text, as a text column hands it over.
  like->SetSimpleExp(zbSqlBench::FactorExpression<zbSqlBench::TBenchColumn<std::u16string>>(
      like.get(), aRows.Wide, aRows.Current, zbtWideString, "s"));
  like->SetPatternExp(zbSqlBench::LiteralExpression<TzbSQLStringLiteral>(
      like.get(), [&](TzbSQLStringLiteral& aLiteral) { aLiteral.SetValueStr(aPattern); }));
  return like;
}

void RunLike(benchmark::State& aState, const LikePattern& aPattern) {
  LikeRows rows = LikeTheRows();
  TBenchRoot root;
  auto like = LikeTree(&root, rows, aPattern.Like);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = LikeNativeCount(aPattern);
  for (auto _ : aState) {
    int64_t count = 0;
    for (rows.Current = 0; rows.Current < kLikeRows; ++rows.Current)
      count += like->GetValue(&context).AsBoolean();
    if (count != expected) Fail("LIKE count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kLikeRows);
  aState.counters["matches"] = static_cast<double>(expected);
}

void RunRegex(benchmark::State& aState, const LikePattern& aPattern) {
  const LikeRows& rows = LikeTheRows();
  const std::regex regex(aPattern.Regex, std::regex::optimize);
  const int64_t expected = LikeNativeCount(aPattern);
  for (auto _ : aState) {
    int64_t count = 0;
    for (const std::string& text : rows.Text) count += std::regex_match(text, regex);
    if (count != expected) Fail("regex count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kLikeRows);
}

// An in-memory SQLite table t(s) of the same strings, counted by LIKE.
void LikeRunSqlite(benchmark::State& aState, const LikePattern& aPattern) {
  const LikeRows& r = LikeTheRows();
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "PRAGMA case_sensitive_like = ON; CREATE TABLE t (s TEXT)", "INSERT INTO t VALUES (?)", kLikeRows,
      [&](sqlite3_stmt* aInsert, int32_t i) {
        sqlite3_bind_text(aInsert, 1, r.Text[i].data(), static_cast<int>(r.Text[i].size()), SQLITE_STATIC);
      });
  const std::string sql = "SELECT COUNT(*) FROM t WHERE s LIKE '" + zbUtf16ToUtf8(aPattern.Like) + "'";
  zbSqlBench::RunSqliteCount(aState, db, sql, LikeNativeCount(aPattern), kLikeRows);
}

void BM_SqlLike_Floating_Tree(benchmark::State& aState) { RunLike(aState, kFloating); }
void BM_SqlLike_Floating_Sqlite(benchmark::State& aState) { LikeRunSqlite(aState, kFloating); }
void BM_SqlLike_Floating_Regex(benchmark::State& aState) { RunRegex(aState, kFloating); }
void BM_SqlLike_Prefix_Tree(benchmark::State& aState) { RunLike(aState, kPrefix); }
void BM_SqlLike_Prefix_Sqlite(benchmark::State& aState) { LikeRunSqlite(aState, kPrefix); }
void BM_SqlLike_Prefix_Regex(benchmark::State& aState) { RunRegex(aState, kPrefix); }

}  // namespace

BENCHMARK(BM_SqlLike_Floating_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlLike_Floating_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlLike_Floating_Regex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlLike_Prefix_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlLike_Prefix_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlLike_Prefix_Regex)->Unit(benchmark::kMillisecond);

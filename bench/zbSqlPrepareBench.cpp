// Preparing queries with search conditions from text to a simplified tree:
// tokenize, parse, compile, and simplify until stable (the batch, then each
// SELECT's WHERE as a row filter, as its owner asks it), against SQLite's
// sqlite3_prepare_v2 on the same queries (which also resolves names and
// plans); the same without simplification, to show its share; and the
// tokenizer alone. Every run checks the number of simplification steps.
// Big statements (a thousand joins, tens of thousands of ANDs) are
// prepared as a client's request prepares them, bound over an empty table,
// to show that preparing grows no faster than about N log N in their size.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "bench/zbBenchSqlEngine.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

using zbBench::Fail;

// Queries both sides accept, each with a condition some rule rewrites.
const char* const kSqlPrepareCorpus[] = {
    "SELECT t1.a FROM t1, t2 WHERE t1.a = t2.b AND t2.b = 5",
    "SELECT * FROM t1 WHERE (t1.a = 1 OR t1.b = 2) AND t1.c = 3",
    "SELECT * FROM t1 WHERE t1.a BETWEEN 1 AND 10 AND NOT t1.b >= 4",
    "SELECT * FROM t1 WHERE t1.a = 1 OR t1.a = 1 AND t1.b = 2",
    "SELECT t1.a, t2.b FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.a = t3.a AND t3.a > 7",
    "SELECT * FROM t1 WHERE NOT (t1.a = 1 OR t1.b = 2)",
    "SELECT COUNT(*) FROM t1 WHERE t1.a IN (1, 2, 3) AND NOT t1.b < 2",
    "SELECT t1.a FROM t1 WHERE t1.c LIKE 'ab%' AND (t1.a < 3 OR t1.b > 5)",
    "SELECT t1.a FROM t1, t2 WHERE (t1.a = t2.a) AND ((t2.b <> 4)) AND t1.a = t1.a",
    "SELECT * FROM t1 WHERE t1.a >= 1 AND t1.a <= 9 OR t1.b = 3 AND (t1.c = 1 OR t1.c = 2)",
};

std::vector<std::u16string> SqlPrepareCorpusUtf16() {
  std::vector<std::u16string> texts;
  for (const char* text : kSqlPrepareCorpus) texts.push_back(zbUtf8ToUtf16(text));
  return texts;
}

std::unique_ptr<TTokenList> Tokenize(const std::u16string& aText) {
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  if (!tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false, tokens))
    Fail("tokenize");
  return tokens;
}

// Prepares one text; the number of simplification steps made (none
// without aSimplify).
int32_t SqlPreparePrepare(const std::u16string& aText, bool aSimplify) {
  std::unique_ptr<TTokenList> tokens = Tokenize(aText);
  TzbSQLParser parser(tokens.get());
  if (!parser.Parse()) Fail("parse");
  parser.Compile();
  std::unique_ptr<TzbSqlBlock> block = parser.TakeRootNode();
  if (!block || block->StatementCount() != 1) Fail("statement count");
  // The SELECTs are found in both forms, so that the difference is the
  // simplification's.
  std::vector<TzbSqlSELECT*> selects;
  block->Statement(0)->Traverse(
      [&selects](TzbSqlNode* aNode, TObject*) {
        if (auto* select = dynamic_cast<TzbSqlSELECT*>(aNode)) selects.push_back(select);
      },
      nullptr, true);
  if (!aSimplify) return 0;
  int32_t steps = 0;
  while (block->Simplify()) ++steps;
  // What each SELECT is to do with its WHERE once it simplifies its own
  // children (its Simplify does nothing yet).
  const TzbSqlRowFilter filter;
  for (TzbSqlSELECT* select : selects) {
    if (!select->FCondExpWhere) Fail("no WHERE");
    while (select->FCondExpWhere->Simplify(&filter))
      if (++steps > 1000) Fail("simplification does not end");
  }
  if (selects.empty()) Fail("no SELECT");
  return steps;
}

int32_t CorpusSteps(const std::vector<std::u16string>& aTexts, bool aSimplify) {
  int32_t steps = 0;
  for (const std::u16string& text : aTexts) steps += SqlPreparePrepare(text, aSimplify);
  return steps;
}

void BM_SqlPrepareSimplified_QueryCorpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = SqlPrepareCorpusUtf16();
  for (const std::u16string& text : texts)
    if (SqlPreparePrepare(text, true) == 0) Fail("a query was not simplified");
  const int32_t expected = CorpusSteps(texts, true);
  for (auto _ : aState)
    if (CorpusSteps(texts, true) != expected) Fail("steps");
  aState.counters["steps"] = expected;
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqlPrepareSimplified_QueryCorpus);

void BM_SqlPrepareUnsimplified_QueryCorpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = SqlPrepareCorpusUtf16();
  for (auto _ : aState) CorpusSteps(texts, false);
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqlPrepareUnsimplified_QueryCorpus);

void BM_SqlTokenizeOnly_QueryCorpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = SqlPrepareCorpusUtf16();
  int64_t tokens = 0;
  for (auto _ : aState)
    for (const std::u16string& text : texts) tokens += Tokenize(text)->TokenCount() > 0 ? 1 : 0;
  if (tokens != aState.iterations() * static_cast<int64_t>(texts.size())) Fail("empty token list");
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqlTokenizeOnly_QueryCorpus);

void BM_SqlitePrepare_QueryCorpus(benchmark::State& aState) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  if (sqlite3_exec(db,
                   "CREATE TABLE t1 (a INTEGER, b INTEGER, c TEXT);"
                   "CREATE TABLE t2 (a INTEGER, b INTEGER, c TEXT);"
                   "CREATE TABLE t3 (a INTEGER, b INTEGER, c TEXT);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("sqlite tables");
  for (auto _ : aState)
    for (const char* text : kSqlPrepareCorpus) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK || !statement)
        Fail(sqlite3_errmsg(db));
      sqlite3_finalize(statement);
    }
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(std::size(kSqlPrepareCorpus)));
}
BENCHMARK(BM_SqlitePrepare_QueryCorpus);

// The big shapes, each of aCount joins or terms, over the empty table t.
std::u16string SqlPrepareJoins(int64_t aCount) {
  std::string text = "SELECT t0.a FROM t t0";
  for (int64_t i = 1; i <= aCount; ++i)
    text += " JOIN t t" + std::to_string(i) + " ON t" + std::to_string(i - 1) + ".a = t" + std::to_string(i) + ".a";
  return zbUtf8ToUtf16(text);
}

std::u16string SqlPrepareCommaJoins(int64_t aCount) {
  std::string from = "t t0", where;
  for (int64_t i = 1; i <= aCount; ++i) {
    from += ", t t" + std::to_string(i);
    where += std::string(i > 1 ? " AND " : "") + "t" + std::to_string(i - 1) + ".a = t" + std::to_string(i) + ".a";
  }
  return zbUtf8ToUtf16("SELECT t0.a FROM " + from + " WHERE " + where);
}

std::u16string SqlPrepareAnds(int64_t aCount) {
  std::string text = "SELECT a FROM t WHERE a = 0";
  for (int64_t i = 1; i < aCount; ++i) text += " AND b <> " + std::to_string(i);
  return zbUtf8ToUtf16(text);
}

// Comparisons over three columns, every tenth term an OR of two.
std::u16string SqlPrepareMixedAnds(int64_t aCount) {
  static const char* const kColumns[] = {"a", "b", "c"};
  std::string text = "SELECT a FROM t WHERE a > 0";
  for (int64_t i = 1; i < aCount; ++i) {
    const std::string value = std::to_string(i);
    const char* column = kColumns[i % 3];
    if (i % 10 == 0)
      text += " AND (b = " + value + " OR c < " + value + ")";
    else
      text += std::string(" AND ") + column + (i % 2 ? " <> " : " < ") + value;
  }
  return zbUtf8ToUtf16(text);
}

std::u16string SqlPrepareOrs(int64_t aCount) {
  std::string text = "SELECT a FROM t WHERE a = 0";
  for (int64_t i = 1; i < aCount; ++i) text += " OR b = " + std::to_string(i);
  return zbUtf8ToUtf16(text);
}

// With aExecute, each prepared statement also runs once and its cursor is
// freed: the first execution binds and plans the statement.
void SqlPrepareBig(benchmark::State& aState, std::u16string (*aShape)(int64_t), bool aExecute = false) {
  zbBench::TSqlEngineWorld world("zbSqlPrepareBench");
  zbBench::RunBatch(world.Db(), u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
  const std::u16string text = aShape(aState.range(0));
  for (auto _ : aState) {
    TzbAbstractStatement* statement = zbBench::PreparedStatement(world.Db(), stQuery, text);
    if (aExecute) {
      TzbMemoryStream reply;
      TzbAbstractCursor* cursor = nullptr;
      if (statement->Exec(cursor, omReadOnly, &reply) != 0) {
        reply.SetPosition(0);
        std::fprintf(stderr, "%s\n", zbBench::ReadReplyText(reply).c_str());
        Fail("exec");
      }
      if (!cursor) Fail("no result cursor");
      TzbAbstractServerObject::FreeObject(cursor);
    }
    TzbAbstractServerObject::FreeObject(statement);
  }
  aState.SetItemsProcessed(aState.iterations() * aState.range(0));
}

void BM_SqlPrepareBig_Joins(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareJoins); }
BENCHMARK(BM_SqlPrepareBig_Joins)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareBig_CommaJoins(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareCommaJoins); }
BENCHMARK(BM_SqlPrepareBig_CommaJoins)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareBig_Ands(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareAnds); }
BENCHMARK(BM_SqlPrepareBig_Ands)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareBig_MixedAnds(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareMixedAnds); }
BENCHMARK(BM_SqlPrepareBig_MixedAnds)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareBig_Ors(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareOrs); }
BENCHMARK(BM_SqlPrepareBig_Ors)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareExecBig_Joins(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareJoins, true); }
BENCHMARK(BM_SqlPrepareExecBig_Joins)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareExecBig_CommaJoins(benchmark::State& aState) {
  SqlPrepareBig(aState, SqlPrepareCommaJoins, true);
}
BENCHMARK(BM_SqlPrepareExecBig_CommaJoins)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareExecBig_Ands(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareAnds, true); }
BENCHMARK(BM_SqlPrepareExecBig_Ands)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareExecBig_MixedAnds(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareMixedAnds, true); }
BENCHMARK(BM_SqlPrepareExecBig_MixedAnds)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlPrepareExecBig_Ors(benchmark::State& aState) { SqlPrepareBig(aState, SqlPrepareOrs, true); }
BENCHMARK(BM_SqlPrepareExecBig_Ors)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

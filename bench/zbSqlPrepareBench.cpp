// Preparing queries with search conditions from text to a simplified tree:
// tokenize, parse, compile, and simplify until stable (the batch, then each
// SELECT's WHERE as a row filter, as its owner asks it), against SQLite's
// sqlite3_prepare_v2 on the same queries (which also resolves names and
// plans); the same without simplification, to show its share; and the
// tokenizer alone. Every run checks the number of simplification steps.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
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

}  // namespace

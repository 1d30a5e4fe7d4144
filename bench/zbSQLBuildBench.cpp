// Preparing simple statements from text to tree: tokenize, parse and compile
// (the replay of the decision codes into a batch) of a corpus of simple
// statements against SQLite's sqlite3_prepare_v2 on the same statements
// (which also resolves names and plans, so the ratio is an upper bound of our
// share); and the replay alone, to show its share of the whole. Every run
// checks that each text builds one statement.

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

namespace {

using zbBench::Fail;

// Simple statements both sides accept, over the tables SQLite is given below.
const char* const kCorpus[] = {
    "SELECT a, b FROM t WHERE a = 1",
    "SELECT * FROM t ORDER BY b",
    "INSERT INTO t (a, b, c) VALUES (1, 'x', 2.5)",
    "UPDATE t SET b = 'y' WHERE a = 3",
    "DELETE FROM t WHERE a < 10",
    "SELECT COUNT(*) FROM u",
    "DROP TABLE u",
    "CREATE TABLE v (a INTEGER, b VARCHAR(20))",
    "COMMIT",
    "ROLLBACK",
};

std::vector<std::u16string> CorpusUtf16() {
  std::vector<std::u16string> texts;
  for (const char* text : kCorpus) texts.push_back(zbUtf8ToUtf16(text));
  return texts;
}

// Tokenizes, parses and compiles one text; the batch's statement count.
int32_t Prepare(const std::u16string& aText) {
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  if (!tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false, tokens))
    Fail("tokenize");
  TzbSQLParser parser(tokens.get());
  if (!parser.Parse()) Fail("parse");
  return parser.Compile()->StatementCount();
}

void BM_SqlPrepareToTree_Corpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = CorpusUtf16();
  for (auto _ : aState)
    for (const std::u16string& text : texts)
      if (Prepare(text) != 1) Fail("statement count");
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqlPrepareToTree_Corpus);

void BM_SqlitePrepare_SimpleCorpus(benchmark::State& aState) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  if (sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b TEXT, c REAL); CREATE TABLE u (a INTEGER, b TEXT);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("sqlite tables");
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("sqlite begin");
  for (auto _ : aState) {
    for (const char* text : kCorpus) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK || !statement)
        Fail(sqlite3_errmsg(db));
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(std::size(kCorpus)));
}
BENCHMARK(BM_SqlitePrepare_SimpleCorpus);

// The replay alone: the codes of each text are recorded once, outside the
// timed loop, and compiled again and again.
void BM_SqlCompileOnly_Corpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = CorpusUtf16();
  std::vector<std::unique_ptr<TTokenList>> tokens(texts.size());
  std::vector<std::unique_ptr<TzbSQLParser>> parsers;
  for (size_t i = 0; i < texts.size(); ++i) {
    TzbSQLTokenizer tokenizer;
    if (!tokenizer.Tokenize(texts[i].data(), static_cast<int64_t>(texts[i].size()), false, false, tokens[i]))
      Fail("tokenize");
    parsers.push_back(std::make_unique<TzbSQLParser>(tokens[i].get()));
    if (!parsers.back()->Parse()) Fail("parse");
  }
  for (auto _ : aState)
    for (auto& parser : parsers)
      if (parser->Compile()->StatementCount() != 1) Fail("statement count");
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(parsers.size()));
}
BENCHMARK(BM_SqlCompileOnly_Corpus);

}  // namespace

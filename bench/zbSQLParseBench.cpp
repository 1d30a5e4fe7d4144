// The SQL front end: tokenizing and recognising a fixed corpus of statements
// against SQLite's sqlite3_prepare_v2 (which also resolves names and plans,
// so the ratio is an upper bound of our share); the tokenizer's throughput
// against a memchr scan of the same bytes; the recogniser on a deep CASE
// and on a 10,000-item IN list. Every run checks that each text parses.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLTok.h"

namespace {

using zbBench::Fail;

// Statements both parsers accept, over the tables SQLite is given below.
const char* const kSQLParseCorpus[] = {
    "SELECT a, b FROM t WHERE a = 1 AND b > 2 ORDER BY a",
    "SELECT COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1",
    "INSERT INTO t (a, b, c) VALUES (1, 'x', 2.5)",
    "UPDATE t SET b = 'y', c = c + 1 WHERE a = 3",
    "DELETE FROM t WHERE a < 10",
    "SELECT t.a, u.b FROM t JOIN u ON t.a = u.a WHERE t.c IS NOT NULL",
    "SELECT a FROM t WHERE a IN (SELECT a FROM u) OR b LIKE 'x%'",
    "SELECT CASE WHEN a > 1 THEN 'big' ELSE 'small' END FROM t",
    "SELECT a FROM t UNION SELECT a FROM u",
    "SELECT CAST(a AS INTEGER), -c * 2 FROM t WHERE a BETWEEN 1 AND 5",
    "SELECT DISTINCT b FROM t WHERE NOT (a = 1 OR c <> 2) ORDER BY b DESC",
    "SELECT a, SUM(c) FROM t WHERE b IS NULL GROUP BY a",
};

bool OursAccepts(const std::u16string& aText) {
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  if (!tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false, tokens))
    return false;
  TzbSQLParser parser(tokens.get());
  return parser.Parse();
}

std::vector<std::u16string> SQLParseCorpusUtf16() {
  std::vector<std::u16string> texts;
  for (const char* text : kSQLParseCorpus) texts.push_back(zbUtf8ToUtf16(text));
  return texts;
}

void BM_SqlTokenizeAndParse_Corpus(benchmark::State& aState) {
  const std::vector<std::u16string> texts = SQLParseCorpusUtf16();
  for (auto _ : aState) {
    for (const std::u16string& text : texts)
      if (!OursAccepts(text)) Fail("corpus statement refused");
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqlTokenizeAndParse_Corpus);

void BM_SqlitePrepare_Corpus(benchmark::State& aState) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  if (sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b TEXT, c REAL); CREATE TABLE u (a INTEGER, b TEXT);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("sqlite tables");
  for (auto _ : aState) {
    for (const char* text : kSQLParseCorpus) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(std::size(kSQLParseCorpus)));
}
BENCHMARK(BM_SqlitePrepare_Corpus);

// About 1 MB of UTF-16 text: the corpus again and again.
std::u16string LargeText() {
  std::u16string text;
  while (text.size() * sizeof(char16_t) < (1u << 20))
    for (const char* statement : kSQLParseCorpus) text += zbUtf8ToUtf16(statement) + u";\r\n";
  return text;
}

void BM_SqlTokenize_1MB(benchmark::State& aState) {
  const std::u16string text = LargeText();
  int32_t count = 0;
  for (auto _ : aState) {
    TzbSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    if (!tokenizer.Tokenize(text.data(), static_cast<int64_t>(text.size()), false, false, tokens))
      Fail("tokenize");
    count = tokens->TokenCount();
  }
  if (count < 100000) Fail("token count");
  aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}
BENCHMARK(BM_SqlTokenize_1MB);

// The floor: one memchr pass over the same bytes, counting line feeds.
void BM_MemchrScan_1MB(benchmark::State& aState) {
  const std::u16string text = LargeText();
  const char* bytes = reinterpret_cast<const char*>(text.data());
  const size_t size = text.size() * sizeof(char16_t);
  size_t lines = 0;
  for (auto _ : aState) {
    lines = 0;
    for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', size - (p - bytes))));
         ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  if (lines == 0) Fail("memchr count");
  aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_MemchrScan_1MB);

void ParseOne(benchmark::State& aState, const std::u16string& aText) {
  for (auto _ : aState)
    if (!OursAccepts(aText)) Fail("statement refused");
}

void BM_SqlParse_DeepCase(benchmark::State& aState) {
  // CASE within CASE, as deep as the parse stack allows.
  std::string text = "SELECT ";
  const int depth = 8;
  for (int i = 0; i < depth; ++i) text += "CASE WHEN a > " + std::to_string(i) + " THEN ";
  text += "1";
  for (int i = 0; i < depth; ++i) text += " ELSE 0 END";
  text += " FROM t";
  ParseOne(aState, zbUtf8ToUtf16(text));
}
BENCHMARK(BM_SqlParse_DeepCase);

void BM_SqlParse_InList10k(benchmark::State& aState) {
  std::string text = "SELECT a FROM t WHERE a IN (0";
  for (int i = 1; i < 10000; ++i) text += ", " + std::to_string(i);
  text += ")";
  ParseOne(aState, zbUtf8ToUtf16(text));
  aState.SetItemsProcessed(aState.iterations() * 10000);
}
BENCHMARK(BM_SqlParse_InList10k);

}  // namespace

// The whole front end, text to tree to stream and back: every statement of
// the grammar and every expression node builds into a tree that streams,
// reloads Equal to itself and prints the same text. A stored routine is
// exactly such a stream, so a node that loses a field here loses it in every
// stored procedure, view and trigger. The same corpus seeds a fixed-seed
// mutation run through the whole pipeline under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/zbClasses.h"
#include "sql/tree/zbsqlBase.h"
#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

// Beyond the grammar's edge cases: one text at least per statement kind and
// per expression node.
const char* const kRoundTripTexts[] = {
    // statements
    "LOGMESSAGE('x', 1)",
    "ASSERT TABLE t = TABLE u IGNORE ORDER",
    "START TRANSACTION",
    "COMMIT",
    "ROLLBACK",
    "SIGNAL 'boom'",
    "REPEAT SET a = a + 1; UNTIL a > 3 END REPEAT",
    "BEGIN DECLARE c CURSOR FOR SELECT a FROM t; OPEN c; FETCH NEXT FROM c INTO a; CLOSE c; END",
    "CREATE INDEX i ON t (a, b DESC)",
    "DROP TABLE t",
    "DROP VIEW v",
    "DROP PROCEDURE p",
    "DROP FUNCTION f",
    "DROP TRIGGER tr",
    "DROP ROUTINE p",
    "DROP ALIAS a",
    "DISABLE TRIGGER ALL; ENABLE PROCEDURE p; USE db",
    "SELECT a AS x, t.b FROM t AS u WHERE a > 1 ORDER BY a",
    "SELECT DISTINCT a FROM t GROUP BY a HAVING SUM(b) > 2 ORDER BY 1",
    "UPDATE t SET a = a + 1",
    "DELETE FROM t WHERE a = 1",
    "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)",
    // literals
    "SELECT 1, 1.5, 1e3, TRUE, FALSE, NULL FROM t",
    "SELECT DATE '2020-01-02', TIME '10:11:12', TIMESTAMP '2020-01-02 10:11:12' FROM t",
    "SELECT INTERVAL '1' DAY, INTERVAL -'1 02:03:04' DAY TO SECOND FROM t",
    "SELECT X'0aff', GUID '{01234567-89AB-CDEF-0123-456789ABCDEF}' FROM t",
    "SELECT MED(a), STD(DISTINCT a), LIST(ALL a), COUNT(*) FROM t GROUP BY b",
    "SELECT CASE WHEN a > 1 THEN 'x' ELSE NULL END, (a > 1), (SELECT MAX(b) FROM u) FROM t",
    "SELECT SUBSTRING(s FROM 2 FOR 3 USING CHARACTERS), CHARACTER_LENGTH(s USING OCTETS) FROM t",
    // functions and special forms
    "SELECT CAST(a AS VARCHAR(10)), CAST(NULL AS INTEGER) FROM t",
    "SELECT EXTRACT(YEAR FROM d), SYSTEM_ROW# FROM t",
    "SELECT POSITION('a' IN s), CHAR_LENGTH(s), OCTET_LENGTH(s) FROM t",
    "SELECT TRIM(s), TRIM(LEADING FROM s), TRIM(BOTH 'x' FROM s) FROM t",
    "SELECT COALESCE(a, b, 1), NULLIF(a, 1) FROM t",
    "SELECT SUM(a), AVG(a), MIN(a), MAX(a), COUNT(MAX(a)) FROM t",
    // predicates
    "SELECT * FROM t WHERE EXISTS (SELECT a FROM u) AND UNIQUE (SELECT a FROM u)",
    "SELECT * FROM t WHERE a MATCH (SELECT a FROM u) AND a > ALL (SELECT a FROM u)",
    "SELECT * FROM t WHERE a IS TRUE OR a IS NOT FALSE",
    "SELECT * FROM t WHERE NOT (a = 1 OR b = 2) AND c BETWEEN 1 AND 2",
};

std::vector<std::string> Corpus() {
  std::vector<std::string> texts(std::begin(kSqlAcceptedTexts), std::end(kSqlAcceptedTexts));
  texts.insert(texts.end(), std::begin(kRoundTripTexts), std::end(kRoundTripTexts));
  return texts;
}

// The errors the builder may raise on text the grammar accepts: its own
// checks (NULL comparison, nested aggregates, invalid factors, the global
// temporary prefix...) and a checked cast.
bool IsBuilderError(const std::exception& aError) {
  return dynamic_cast<const Exception*>(&aError) ||
         dynamic_cast<const EzbSqlException*>(&aError) ||
         dynamic_cast<const EInvalidCast*>(&aError);
}

// Parse, compile, stream and reload; answers what happened.
enum class TRoundTrip { Parsed, NotParsed, BuilderError };

void Compare(const TzbSqlNode& aBlock, const TzbSqlNode& aReloaded, const TzbBytes& aBytes,
             std::string& aFailure);

// aMayRefuseToStore: a tree the stream cannot hold (parameters, UNKNOWN)
// may be refused with a coded error instead of being written.
TRoundTrip RoundTrip(const std::u16string& aText, std::string& aFailure,
                     bool aMayRefuseToStore = false) {
  TzbSqlParseResult parsed;
  try {
    parsed = zbSqlParseText(aText, TzbSqlParseCaller::StatementPreparation);
  } catch (const EzbInternalSQLException&) {
    return TRoundTrip::NotParsed;
  }
  TzbSqlBlock* block = nullptr;
  try {
    block = parsed.Parser->Compile();
  } catch (const std::exception& e) {
    if (!IsBuilderError(e)) aFailure = std::string("compile: ") + e.what();
    return TRoundTrip::BuilderError;
  }
  TzbBytes bytes;
  try {
    bytes = zbSqlNodeBytes(*block);
  } catch (const std::exception& e) {
    if (!aMayRefuseToStore || !IsBuilderError(e)) aFailure = std::string("save: ") + e.what();
    return TRoundTrip::Parsed;
  }
  std::unique_ptr<TzbSqlNode> reloaded;
  try {
    reloaded = zbSqlReadBytes(bytes, nullptr);
  } catch (const std::exception& e) {
    aFailure = std::string("load: ") + e.what();
    return TRoundTrip::Parsed;
  }
  if (!reloaded) {
    aFailure = "nothing reloaded";
    return TRoundTrip::Parsed;
  }
  try {
    Compare(*block, *reloaded, bytes, aFailure);
  } catch (const Exception& e) {
    // A value that only shows as wrong when it is taken (an odd BLOB
    // literal) raises the same here as in the original tree.
    if (!IsBuilderError(e)) aFailure = std::string("compare: ") + e.what();
  }
  return TRoundTrip::Parsed;
}

void Compare(const TzbSqlNode& aBlock, const TzbSqlNode& aReloaded, const TzbBytes& aBytes,
             std::string& aFailure) {
  const TzbSqlNode* block = &aBlock;
  const TzbSqlNode* reloaded = &aReloaded;
  // CREATE PROCEDURE and CREATE TRIGGER neither copy nor compare (their
  // Equals raises); for them the bytes and the text must do.
  bool equal = true;
  try {
    equal = block->Equals(reloaded) && reloaded->Equals(block);
  } catch (const Exception& e) {
    if (std::string(e.what()).find("Method not implemented") == std::string::npos) throw;
  }
  if (!equal)
    aFailure = "reloaded tree differs";
  else if (reloaded->ToString() != block->ToString())
    aFailure = "printed differently: " + block->ToString() + " / " + reloaded->ToString();
  else if (zbSqlNodeBytes(*reloaded) != aBytes)
    aFailure = "streamed again to other bytes";
}

TEST(SqlRoundTrip, EveryStatementAndNodeStreamsBackEqual) {
  for (const std::string& text : Corpus()) {
    SCOPED_TRACE(text);
    std::string failure;
    // ALTER SYSTEMPASSWORD keeps its password out of every stream.
    const bool mayRefuse = text.rfind("ALTER SYSTEMPASSWORD", 0) == 0;
    const TRoundTrip outcome = RoundTrip(zbUtf8ToUtf16(text), failure, mayRefuse);
    EXPECT_NE(outcome, TRoundTrip::NotParsed);
    EXPECT_EQ(failure, "");
  }
}

// Fixed-seed mutations of the corpus through the whole pipeline: a text
// either fails with a coded error at some stage or round-trips.
TEST(SqlRoundTrip, MutatedTextsThroughThePipeline) {
  const std::vector<std::string> corpus = Corpus();
  std::mt19937 random(20261219);
  const char* const pieces[] = {" ", "(", ")", ",", "'", "NULL", "SELECT", "1", "?", "a", ".",
                                "AND", "NOT", "=", "||", "*", ";", "FROM t", "N'x'", "CAST("};
  int roundTrips = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = corpus[random() % corpus.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      if (random() % 2 && !text.empty())
        text.erase(at, 1 + random() % 4);
      else
        text.insert(at > text.size() ? text.size() : at, pieces[random() % std::size(pieces)]);
    }
    SCOPED_TRACE(text);
    std::string failure;
    if (RoundTrip(zbUtf8ToUtf16(text), failure, true) == TRoundTrip::Parsed && failure.empty())
      ++roundTrips;
    ASSERT_EQ(failure, "");
  }
  // The mutations must reach the stream, not die in the parser.
  EXPECT_GT(roundTrips, 100);
}

}  // namespace

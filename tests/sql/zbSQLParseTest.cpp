#include "sql/parse/zbSQLParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlStackTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

std::string RepeatText(const std::string& aText, int aCount) {
  std::string result;
  for (int i = 0; i < aCount; ++i) result += aText;
  return result;
}

TEST(SqlParser, CommitRecordsItsDecisionCodes) {
  const TzbSqlParseOutcome outcome = zbSqlTryParse(std::string("COMMIT"));
  ASSERT_TRUE(outcome.Parsed);
  EXPECT_EQ(outcome.Codes, (std::vector<int32_t>{0, 1, 1, 0, 20, 0, 0, 0, 0}));
}

TEST(SqlParser, EmptyBatches) {
  for (const char* text : {"", ";", ";;", "  -- only a comment"}) {
    const TzbSqlParseOutcome outcome = zbSqlTryParse(std::string(text));
    EXPECT_TRUE(outcome.Parsed) << text;
  }
  // No switch, the list with one empty entry, no ";" after it.
  EXPECT_EQ(zbSqlTryParse(std::string("")).Codes, (std::vector<int32_t>{0, 1, 0, 0, 0, 0}));
}

TEST(SqlParser, ServiceMessages) {
  EXPECT_EQ(zbSqlParseError("DELETE t"), "Syntax error at line 1 pos 8: FROM expected: t");
  EXPECT_EQ(zbSqlParseError("SELECT ]"), "Invalid token: error at line 1 pos 8");
  EXPECT_EQ(zbSqlParseError("]"), "Invalid token: error at line 1 pos 1");
  EXPECT_EQ(zbSqlParseError("DELETE FROM t\0 WHERE id=1"), "");  // a C string stops at the NUL
  EXPECT_EQ(zbSqlParseError(std::string("DELETE FROM t\0 WHERE id=1", 25)),
            "Invalid token: error at line 1 pos 15");
  // Line 2 after an LF; the end of the text, which has no text, is named.
  const std::string atEnd = zbSqlParseError("DELETE FROM t\nWHERE");
  EXPECT_EQ(atEnd.rfind("Syntax error at line 2 pos 6: <builtin_function>, ", 0), 0u) << atEnd;
  EXPECT_TRUE(atEnd.ends_with(", UNIQUE or UNKNOWN expected: <eof>")) << atEnd;
  EXPECT_EQ(zbSqlParseError("DELETE FROM"), "Syntax error at line 1 pos 12: <identifier>, <quoted_name>, <quoted_temp_name> or TABLE expected: <eof>");
  EXPECT_EQ(zbSqlParseError("DELETE FROM", TzbSqlParseCaller::FilterOrCheck),
            "Syntax error at line 1 pos 12: <identifier>, <quoted_name>, <quoted_temp_name> or TABLE expected: <eof>");

  const std::string selectFrom = zbSqlParseError("SELECT FROM t");
  EXPECT_EQ(selectFrom.rfind("Syntax error at line 1 pos 8: <builtin_function>, <stored_function>, ", 0), 0u)
      << selectFrom;
  EXPECT_TRUE(zbContains(selectFrom, "<identifier>, ")) << selectFrom;
  EXPECT_TRUE(zbContains(selectFrom, "'(', ")) << selectFrom;
  EXPECT_TRUE(zbContains(selectFrom, "CASE, ")) << selectFrom;
  EXPECT_TRUE(zbContains(selectFrom, " expected: FROM")) << selectFrom;
  // Filters and checks get no prefix; conditions no found-token tail.
  EXPECT_EQ(zbSqlParseError("SELECT FROM t", TzbSqlParseCaller::FilterOrCheck).rfind("Syntax error at line 1 pos 8: '('", 0), 0u);
  EXPECT_EQ(zbSqlParseError("DELETE t", TzbSqlParseCaller::Condition),
            "Syntax error at line 1 pos 8: FROM expected");
  // A single-character name in single quotes; the quote itself in double quotes.
  EXPECT_EQ(zbSqlParseError("SELECT * FROM t WHERE a IN 1"),
            "Syntax error at line 1 pos 28: '(' expected: 1");
}

TEST(SqlParser, ExpectedNamesJoinSortedWithOr) {
  // Two alternatives failing at the same token, each named once, sorted
  // case-insensitively: "a, b or c".
  EXPECT_EQ(zbSqlParseError("START x"),
            "Syntax error at line 1 pos 7: TRANSACTION expected: x");
  EXPECT_EQ(zbSqlParseError("ENABLE x"),
            "Syntax error at line 1 pos 8: FUNCTION, PROCEDURE or TRIGGER expected: x");
  EXPECT_EQ(zbSqlParseError("COMMIT x"),
            "Syntax error at line 1 pos 8: ';', <eof> or WORK expected: x");
}

// Parentheses nest to the service's limit (as deep as joins) on the stack
// of a thread that runs clients' statements; past it the coded error says
// so, never a syntax error.
TEST(SqlParser, NestingIsBoundedWithTheCodedError) {
  auto nested = [](int aDepth) {
    return "SELECT " + RepeatText("(", aDepth) + "1" + RepeatText(")", aDepth) + " FROM t";
  };
  constexpr int kMax = TzbSQLParser::kMaxBracketNesting;
  static_assert(kMax >= 1000);
  zbStackTest::OnStatementThread([&] {
    for (int depth : {30, kMax}) EXPECT_EQ(zbSqlParseError(nested(depth)), "") << depth;
    for (int depth : {kMax + 1, 100000})
      EXPECT_TRUE(zbContains(zbSqlParseError(nested(depth)), "Statement too deeply nested: more than ")) << depth;
  });
}

// Accepted and refused texts from the grammar's edge cases.
TEST(SqlParser, GrammarEdges) {
  for (const char* text : kSqlAcceptedTexts) EXPECT_TRUE(zbSqlTryParse(std::string(text)).Parsed) << text;

  for (const char* text : kSqlRefusedTexts) EXPECT_FALSE(zbSqlTryParse(std::string(text)).Parsed) << text;

  // Where the refusals point.
  EXPECT_TRUE(zbContains(zbSqlParseError("SELECT 1"), "FROM")) << zbSqlParseError("SELECT 1");
  EXPECT_TRUE(zbContains(zbSqlParseError("SELECT SUBSTRING(s, 2) FROM t"), "FROM"));
  EXPECT_EQ(zbSqlParseError("SELECT * FROM t; #L + SELECT * FROM t").rfind("Syntax error at line 1 pos 21:", 0), 0u);
}

TEST(SqlParser, ConditionOnlyEntry) {
  EXPECT_TRUE(zbSqlTryParse(std::string("a > 1 AND b IS NULL"), true).Parsed);
  EXPECT_FALSE(zbSqlTryParse(std::string("1=1; DELETE FROM t"), true).Parsed);
  EXPECT_FALSE(zbSqlTryParse(std::string("1=1 ORDER BY a"), true).Parsed);
  EXPECT_FALSE(zbSqlTryParse(std::string(""), true).Parsed);
  EXPECT_EQ(zbSqlParseError("1=1; DELETE FROM t", TzbSqlParseCaller::FilterOrCheck, true),
            "Syntax error at line 1 pos 4: '*', '+', '-', '/', <eof>, AND, OR or || expected: ;");
  EXPECT_EQ(zbSqlParseError("a > 1 AND b IS NULL", TzbSqlParseCaller::FilterOrCheck, true), "");
}

}  // namespace

#include "sql/zbSQLParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

std::string Repeat(const std::string& aText, int aCount) {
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
  // Line 2 after an LF; the end token's text is empty.
  const std::string atEnd = zbSqlParseError("DELETE FROM t\nWHERE");
  EXPECT_EQ(atEnd.rfind("Syntax error at line 2 pos 6: <builtin_function>, ", 0), 0u) << atEnd;
  EXPECT_TRUE(atEnd.ends_with(", UNIQUE or UNKNOWN expected: ")) << atEnd;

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

TEST(SqlParser, NestingIsBoundedByTheParseStack) {
  auto nested = [](int aDepth) {
    return "SELECT " + Repeat("(", aDepth) + "1" + Repeat(")", aDepth) + " FROM t";
  };
  EXPECT_TRUE(zbSqlTryParse(nested(29)).Parsed);
  EXPECT_FALSE(zbSqlTryParse(nested(30)).Parsed);
  EXPECT_FALSE(zbSqlTryParse(nested(1000)).Parsed);
  EXPECT_FALSE(zbSqlTryParse(nested(100000)).Parsed);
  EXPECT_TRUE(zbContains(zbSqlParseError(nested(30)), "Syntax error at line 1 pos ")) ;
}

// Accepted and refused texts from the grammar's edge cases.
TEST(SqlParser, GrammarEdges) {
  const char* accepted[] = {
      ";;",
      "#B + SELECT * FROM t",
      "SELECT 1 FROM t; #B - #S + DELETE FROM t",
      "#L + #T 30 #OPT ::session::NONSTRICTASSIGNMENT = '1' #V - #F f + SELECT * FROM t",
      "SELECT TOP 5, 10 * FROM t",
      "SELECT TOP 10 PERCENT * FROM t",
      "SELECT name, data, type, key, user FROM user",
      "SELECT * FROM \"select\"",
      "SELECT 1 FROM t;",
      "BEGIN SELECT 1 FROM t; END",
      "SET x = a > b",
      "SET PASSWORDS ADD 'a', 'b'",
      "SELECT * FROM a CROSS JOIN b",
      "a CROSS JOIN b",
      "SELECT * FROM a, b",
      "SELECT * FROM a JOIN b",
      "SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x NATURAL JOIN c USING (x)",
      "(SELECT a FROM t) UNION SELECT a FROM u INTERSECT SELECT a FROM v",
      "SELECT a FROM t ORDER BY 2 DESC NULLS LAST",
      "SELECT a FROM t ORDER BY name COLLATE 'de' IGNORE CASE",
      "SELECT a, b FROM t GROUP BY a, b HAVING COUNT(*) > 1",
      "INSERT INTO t DEFAULT VALUES",
      "INSERT INTO t (a, b) VALUES (1, 2), (3, DEFAULT)",
      "INSERT INTO d.t SELECT * FROM s",
      "INSERT INTO t VALUES (NULL)",
      "UPDATE t SET a = DEFAULT, b = NULL WHERE c > 1",
      "DELETE FROM t",
      "SELECT - x FROM t",
      "SELECT 1 + 2 * 3, 10 - 4 - 3, a || b || c FROM t",
      "SELECT * FROM t WHERE a = 1 AND b = 2 OR c = 3 AND NOT a = 1",
      "SELECT * FROM t WHERE x NOT BETWEEN 1 AND 5 AND x NOT LIKE 'a%' ESCAPE '\\' IGNORE CASE",
      "SELECT * FROM t WHERE x NOT IN (1, 2) AND x IN (SELECT a FROM t) AND x = ANY (SELECT a FROM t)",
      "SELECT * FROM t WHERE x IS NOT NULL AND x IS UNKNOWN",
      "SELECT CASE x WHEN 1 THEN NULL ELSE 2 END, CASE WHEN x > 1 THEN 1 END FROM t",
      "SELECT SUBSTRING(s FROM 2 FOR 3 USING OCTETS) FROM t",
      "SELECT COUNT(*), COUNT(DISTINCT a), LIST(a) FROM t",
      "SELECT 'a' N'b' FROM t",
      "SELECT f(), f(1, 2), d.f(1), t.* FROM t",
      "SELECT * FROM t WHERE CONTAINS(c, )",
      "SELECT * FROM t WHERE CONTAINS(c, NOT STARTS WITH 'a' AND 'b' OR 'c')",
      "CREATE TABLE t (a INTEGER DEFAULT -1, b FLOAT DEFAULT 1.5)",
      "CREATE TABLE t (a VARCHAR, b CHAR, c NVARCHAR)",
      "CREATE TABLE t (a NCHAR LARGE OBJECT, b NATIONAL CHARACTER LARGE OBJECT, c NCLOB)",
      "DROP INDEX t.i",
      "DROP INDEX IF EXISTS t.i",
      "CREATE FUNCTION f() RETURNS INTEGER RETURN 1",
      "ALTER TABLE t ADD COLUMN c INTEGER",
      "ALTER TABLE t ALTER c SET DEFAULT 1",
      "ALTER TABLE t DROP COLUMN IF EXISTS c",
      "CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t FOR EACH ROW DELETE FROM u",
      "CREATE PROCEDURE p(IN a INTEGER) BEGIN DECLARE x INTEGER DEFAULT 1; SET x = a; END",
      "CREATE TABLE t (a INTEGER NOT NULL PRIMARY KEY, b INTEGER REFERENCES u (a) ON DELETE CASCADE)",
      "CREATE TABLE t DESCRIPTION 'x' BLOCK SIZE 4096 STORAGE 'e' ENCRYPTION 'c' (a INTEGER)",
      "CREATE VIEW v (a) AS SELECT a FROM t",
      "CREATE ALIAS a FROM '/data' ENFORCE",
      "ALTER ALIAS a SET NAME TO b",
      "ALTER SYSTEMPASSWORD TO 'x'",
      "IF a > 1 THEN SET a = 1; ELSEIF a > 2 THEN LEAVE; ELSE ITERATE; END IF",
      "WHILE a < 1 DO SET a = a + 1; END WHILE",
      "TRY SET a = 1; CATCH TRUE END",
      "FETCH NEXT FROM c INTO a, b",
      "RETURN (SELECT a FROM t)",
      "CALL p(1, 2)",
      "p(1, 2)",
      "USE DEFAULT_ALIAS",
      "EXECUTE IMMEDIATE 'SELECT 1 FROM t'",
  };
  for (const char* text : accepted) EXPECT_TRUE(zbSqlTryParse(std::string(text)).Parsed) << text;

  const char* refused[] = {
      "CREATE TABLE t (a FLOAT DEFAULT -1.5)",
      "CREATE TABLE t (a INTEGER NOT NULL DEFAULT 0)",
      "CREATE TABLE t BLOCKSIZE 4096 DESCRIPTION 'x' (a INTEGER)",
      "CREATE TABLE t ENCRYPTION 'c' BLOCKSIZE 4096 (a INTEGER)",
      "CREATE TABLE t (a BYTEARRAY)",
      "CREATE TABLE t (a NCHAR(10) CHARACTER SET 'x')",
      "SELECT 1",
      "SELECT + x FROM t",
      "SELECT COUNT() FROM t",
      "SELECT * FROM t WHERE EXISTS (SELECT a FROM t UNION SELECT a FROM u)",
      "SELECT * FROM t WHERE x IN (SELECT a FROM t UNION SELECT a FROM u)",
      "SELECT CASE END FROM t",
      "SELECT SUBSTRING(s, 2, 3) FROM t",
      "SELECT * FROM t x y",
      "DROP INDEX i",
      "CREATE PROCEDURE p() BEGIN END",
      "ALTER TABLE t ADD COLUMN c INTEGER, ADD COLUMN d INTEGER",
      "DELETE t",
      "SELECT * FROM t garbage garbage",
      "SELECT * FROM t; #L + SELECT * FROM t",
      "SELECT * FROM select",
      "BEGIN SELECT 1 FROM t END",
      "RETURN a JOIN b",
      "SELECT TOP :n * 2 * FROM t",
  };
  for (const char* text : refused) EXPECT_FALSE(zbSqlTryParse(std::string(text)).Parsed) << text;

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

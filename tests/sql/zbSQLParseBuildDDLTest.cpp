// The tree builder over definition statements: what each statement builds,
// the data types, the checks the builder makes, and the stored form of the
// nodes (text to tree to stream and back).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/zbllUtils.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbSQLParseDefinitionCorpus.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

// A text compiled into a batch; the text outlives tokens and tree.
struct TDefined {
  // Members are initialised in declaration order, so Text is complete when Result is parsed from
  // it. An error from parsing or compiling leaves through the constructor, which is how
  // CompileError gets to see it.
  explicit TDefined(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)), Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {
    Block = Result.Parser->Compile();
  }
  // A statement of another class raises an exception that ends the test with a message, instead of
  // handing out a null reference. The index counts from 0 in the order of the batch.
  template <class T>
  T& Statement(int32_t aIndex = 0) {
    auto* node = dynamic_cast<T*>(Block->Statement(aIndex));
    if (!node) throw std::runtime_error("statement of another class");
    return *node;
  }

  // Must stay declared before Result: it is then built first and destroyed last, so the text is
  // there for as long as the parse result is.
  std::u16string Text;
  TzbSqlParseResult Result;
  // A plain pointer to the tree that Compile returned; this struct does not free it.
  TzbSqlBlock* Block = nullptr;
};

// The compile error of aText, empty when it builds.
std::string CompileError(const std::string& aText) {
  // The object is built and dropped inside the call, so parse errors and builder errors both come
  // back as text, and nothing of the tree remains afterwards.
  return zbSqlErrorText([&] { TDefined built(aText); });
}

// Looks at the first element of the first statement without checking that it is alone. The
// non-const reference parameter keeps a temporary from being passed, so the returned column cannot
// outlive its tree by that route.
TzbSqlTableElement& OnlyColumn(TDefined& aBuilt) {
  return *aBuilt.Statement<TzbSqlCREATETABLE>().GetElement(0);
}

// Puts each type name into a one-column table and compares what the builder stored. Several SQL
// spellings share one field type, so size and decimals carry the rest of the difference.
TEST(SqlDefinitionBuilder, DataTypesGiveTypeSizeAndDecimals) {
  struct TCase {
    const char* Type;
    TzbFieldType FieldType;
    int32_t Size;
    int32_t Decimals;
  };
  // For character types Decimals tells fixed from varying length: CHAR(20) gives 20 and 1,
  // VARCHAR(20) gives 20 and 0. A character type without a length gets size 1. FLOAT(3) puts its
  // number into the decimals and leaves the size 0, and the lengths given to TEXT, BLOB and IMAGE
  // are dropped, while BYTEARRAY(8) keeps its 8.
  const TCase kCases[] = {
      {"VARCHAR(20)", zbtNullString, 20, 0},
      {"CHAR(20)", zbtNullString, 20, 1},
      {"CHAR", zbtNullString, 1, 1},
      {"CHARACTER VARYING", zbtNullString, 1, 0},
      {"NULLSTRING(7)", zbtNullString, 7, 0},
      {"SHORTSTRING", zbtShortString, 1, 0},
      {"SINGLECHAR", zbtChar, 1, 1},
      {"DECIMAL", zbtBCD, 16, 0},
      {"NUMERIC(10,2)", zbtBCD, 10, 2},
      {"DEC(12)", zbtBCD, 12, 0},
      {"MONEY", zbtCurrency, 16, 4},
      {"FLOAT(3)", zbtSingle, 0, 3},
      {"DOUBLE PRECISION", zbtDouble, 0, 0},
      {"EXTENDED", zbtExtended, 0, 0},
      {"TINYINT", zbtByte, 0, 0},
      {"WORD", zbtWord16, 0, 0},
      {"DWORD", zbtWord32, 0, 0},
      {"SHORTINT", zbtInt8, 0, 0},
      {"SMALLINT", zbtInt16, 0, 0},
      {"INTEGER", zbtInt32, 0, 0},
      {"BIGINT", zbtInt64, 0, 0},
      {"TEXT(100)", zbtBlobMemo, 0, 0},
      {"CHAR LARGE OBJECT(9)", zbtBlobMemo, 0, 0},
      {"BLOB(1000)", zbtBlob, 0, 0},
      {"BINARY LARGE OBJECT", zbtBlob, 0, 0},
      {"IMAGE(5)", zbtBlobGraphic, 0, 0},
      {"BYTEARRAY(8)", zbtByteArray, 8, 0},
      {"NCHAR(10)", zbtWideString, 10, 1},
      {"NATIONAL CHARACTER", zbtWideString, 1, 1},
      {"NATIONAL CHAR VARYING(7)", zbtWideString, 7, 0},
      {"NVARCHAR(10)", zbtWideString, 10, 0},
      {"NCHAR LARGE OBJECT", zbtBlobWideMemo, 0, 0},
      {"NATIONAL CHARACTER LARGE OBJECT(4)", zbtBlobWideMemo, 0, 0},
      {"NCLOB", zbtBlobWideMemo, 0, 0},
      {"NSINGLECHAR", zbtWideChar, 1, 1},
      {"DATE", zbtDate, 0, 0},
      {"TIME", zbtTime, 0, 0},
      {"TIMESTAMP", zbtDateTime, 0, 0},
      {"BOOLEAN", zbtBoolean, 0, 0},
      {"RECREV", zbtRecRev, 0, 0},
      {"GUID", zbtGuid, 0, 0},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Type);
    TDefined built(std::string("CREATE TABLE t (c ") + c.Type + ")");
    const TzbSqlTableElement& column = OnlyColumn(built);
    EXPECT_EQ(column.FDataType, c.FieldType);
    EXPECT_EQ(column.FSize, c.Size);
    EXPECT_EQ(column.FDecimalPlaces, c.Decimals);
    // Without a collation clause there is no flags node, so code that reads the flags must expect
    // null.
    EXPECT_EQ(column.FCompareFlags, nullptr);
    EXPECT_EQ(column.ColumnNameStr(), "c");
  }
}

// A number too large for 32 bits would wrap into another size silently.
TEST(SqlDefinitionBuilder, NumbersBeyondThirtyTwoBitsAreRefused) {
  // 4294967306 is 2^32 + 10, so a wrapped value would pass as an ordinary VARCHAR(10). The
  // position in the message is that of the number, not of the type.
  EXPECT_EQ(CompileError("CREATE TABLE t (a VARCHAR(4294967306))"),
            "Number too large: 4294967306 at line 1, pos 27");
  // The second number of a type is checked like the first, here with a value that does not fit 64
  // bits either.
  EXPECT_EQ(CompileError("CREATE TABLE t (a DECIMAL(10, 99999999999999999999))"),
            "Number too large: 99999999999999999999 at line 1, pos 31");
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds, and the table options follow
  // the same limit as the types. The next case shows that 2147483647 still passes.
  EXPECT_EQ(CompileError("CREATE TABLE t BLOCKSIZE 2147483648 (a INT)"), "Number too large: 2147483648 at line 1, pos 26");
  TDefined largest("CREATE TABLE t (a BYTEARRAY(2147483647))");
  EXPECT_EQ(OnlyColumn(largest).FSize, 2147483647);
}

// A literal default beyond 64 bits wrapped into another number; it keeps its
// digits as a floating-point literal, and the smallest integer is exact.
TEST(SqlDefinitionBuilder, LiteralDefaultsBeyondSixtyFourBits) {
  struct Case {
    const char* value;
    const char* shown;  // ToString of the default literal
  };
  // The leading blank in the expected text tells the two literal kinds apart: an integer literal
  // prints with it, a floating-point one without. 9223372036854775807 is the last positive
  // integer, and one more changes the kind. On the negative side the integer range reaches one
  // further, to -9223372036854775808. 18446744073709551617 is 2^64 + 1 and would have wrapped to
  // 1.
  const Case cases[] = {
      {"9223372036854775807", " 9223372036854775807"},
      {"-9223372036854775807", " -9223372036854775807"},
      {"-9223372036854775808", " -9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551617", "18446744073709551617"},
      {"-99999999999999999999", "-99999999999999999999"},
  };
  for (const Case& c : cases) {
    TDefined built(std::string("CREATE TABLE t (a BIGINT DEFAULT ") + c.value + ")");
    const TzbSqlTableElement& a = OnlyColumn(built);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(a.FDefaultValue, nullptr) << c.value;
    EXPECT_EQ(a.FDefaultValue->ToString(), c.shown) << c.value;
  }
}

TEST(SqlDefinitionBuilder, AutoIncrementCodePageAndCollationOfAType) {
  TDefined plain("CREATE TABLE t (a AUTOINC, b AUTOINC(5), c AUTOINC(100, 10))");
  const auto& table = plain.Statement<TzbSqlCREATETABLE>();
  // Start and step are both 1 when nothing is given. A single number is the start, so AUTOINC(5)
  // gives 5 and 1, and a second number is the step.
  EXPECT_EQ(std::make_pair(table.GetElement(0)->FIncStart, table.GetElement(0)->FIncStep), std::make_pair(1, 1));
  EXPECT_EQ(std::make_pair(table.GetElement(1)->FIncStart, table.GetElement(1)->FIncStep), std::make_pair(5, 1));
  EXPECT_EQ(std::make_pair(table.GetElement(2)->FIncStart, table.GetElement(2)->FIncStep), std::make_pair(100, 10));

  TDefined text("CREATE TABLE t (a VARCHAR(5) CODEPAGE 1250 LOCALE 1031 IGNORE WIDTH IGNORE KANA TYPE USE STRING SORT,"
                " b CHAR(2) CHARACTER SET 'latin1' COLLATE 'de_DE', n NCHAR(3) LOCALE 1033)");
  const auto& t = text.Statement<TzbSqlCREATETABLE>();
  const TzbSqlTableElement& a = *t.GetElement(0);
  EXPECT_EQ(a.FCodepage, 1250);
  EXPECT_EQ(a.FLocale, 1031u);
  ASSERT_NE(a.FCompareFlags, nullptr);
  // The flags are a child node of the column, so the parent link has to point back to it.
  EXPECT_EQ(a.FCompareFlags->Parent(), &a);
  EXPECT_TRUE(a.FCompareFlags->FIgnoreWidth && a.FCompareFlags->FIgnoreKanaType && a.FCompareFlags->FUseStringSort);
  // The flags that the text does not mention must stay off, which would catch a clause setting its
  // neighbour's flag.
  EXPECT_FALSE(a.FCompareFlags->FIgnoreSymbols || a.FCompareFlags->FIgnoreNonSpace);
  const TzbSqlTableElement& b = *t.GetElement(1);
  // The builder keeps both names as written and does not look them up. An unknown name therefore
  // builds without an error and fails later, when the node is stored.
  EXPECT_EQ(b.FCharacterSet.Str(), "latin1");
  EXPECT_EQ(b.FCollationName.Str(), "de_DE");
  // The collation clause always makes the flags node.
  ASSERT_NE(b.FCompareFlags, nullptr);
  // A flags node with nothing set prints as empty text, so it adds nothing to the text of its
  // column.
  EXPECT_EQ(b.FCompareFlags->ToString(), "");
  EXPECT_EQ(t.GetElement(2)->FLocale, 1033u);
}

TEST(SqlDefinitionBuilder, ColumnConstraintsAndDefaults) {
  TDefined built(
      "CREATE TABLE t (id INTEGER CONSTRAINT pk PRIMARY KEY, r INT REFERENCES u, "
      "s INT DEFAULT CURRENT_USER NOT NULL CONSTRAINT uq UNIQUE CONSTRAINT fk REFERENCES u (x) "
      "ON DELETE SET NULL ON UPDATE CASCADE ON DELETE SET DEFAULT DESCRIPTION 'the s', "
      "d DATE DEFAULT LOCALTIME, g GUID DEFAULT NEWGUID, e INT DEFAULT EMPTY, n INT DEFAULT NULL)");
  const auto& table = built.Statement<TzbSqlCREATETABLE>();
  const TzbSqlTableElement& id = *table.GetElement(0);
  // The column has no NOT NULL clause: PRIMARY KEY alone makes it required.
  EXPECT_TRUE(id.FPrimaryKey);
  EXPECT_TRUE(id.FRequired);
  EXPECT_EQ(id.FConstraintNamePrimary.Str(), "pk");

  const TzbSqlTableElement& r = *table.GetElement(1);
  // A bare REFERENCES u leaves the referenced column null and both actions at restrict, and unlike
  // a primary key it does not make the column required.
  EXPECT_TRUE(r.FForeignKey);
  EXPECT_FALSE(r.FRequired);
  EXPECT_EQ(r.FForeignKeyTable.Str(), "u");
  EXPECT_EQ(r.FForeignKeyColumn, nullptr);
  EXPECT_EQ(r.FUpdateAction, raRestrict);
  EXPECT_EQ(r.FDeleteAction, raRestrict);

  const TzbSqlTableElement& s = *table.GetElement(2);
  // One column carries all its clauses at once, each with its own constraint name, to show that uq
  // and fk do not overwrite each other.
  EXPECT_EQ(s.FDefaultType, dtCurrentUser);
  EXPECT_TRUE(s.FRequired);
  EXPECT_TRUE(s.FUniqueKey);
  EXPECT_EQ(s.FConstraintNameUnique.Str(), "uq");
  EXPECT_EQ(s.FForeignConstraintName.Str(), "fk");
  ASSERT_NE(s.FForeignKeyColumn, nullptr);
  EXPECT_EQ(s.FForeignKeyColumn->ColumnNameStr(), "x");
  EXPECT_EQ(s.FUpdateAction, raCascade);
  EXPECT_EQ(s.FDeleteAction, raSetDefault);  // the last ON DELETE wins
  EXPECT_EQ(s.FDescription.Str(), "the s");

  // The default kind follows the keyword and not the type of the column: LOCALTIME gives dtTime
  // although d is a DATE.
  EXPECT_EQ(table.GetElement(3)->FDefaultType, dtTime);
  EXPECT_EQ(table.GetElement(4)->FDefaultType, dtNewGuid);
  EXPECT_EQ(table.GetElement(5)->FDefaultType, dtEmpty);
  // An explicit DEFAULT NULL has a kind of its own, which keeps it distinct from the literal
  // defaults checked below.
  EXPECT_EQ(table.GetElement(6)->FDefaultType, dtNull);

  // Literal defaults and CHECK conditions are children of their element.
  TDefined literal("CREATE TABLE t (a INT DEFAULT -5 CONSTRAINT c CHECK (a > 0))");
  const TzbSqlTableElement& a = OnlyColumn(literal);
  // A literal default needs both parts: the kind dtLiteral and the expression node that holds the
  // value.
  EXPECT_EQ(a.FDefaultType, dtLiteral);
  ASSERT_NE(a.FDefaultValue, nullptr);
  EXPECT_EQ(a.FDefaultValue->Parent(), &a);
  ASSERT_NE(a.FCheck, nullptr);
  EXPECT_EQ(a.FCheck->Parent(), &a);
  EXPECT_EQ(a.FConstraintNameCheck.Str(), "c");
}

TEST(SqlDefinitionBuilder, TableConstraintsOptionsAndLikeSources) {
  TDefined built(
      "CREATE TABLE db.t DESCRIPTION 'tab' BLOCK SIZE 8 INITIALSIZE 10 GROW 2 STORAGE ENGINE 'st' "
      "ENCRYPTION 'aes' ENCRYPT WITH 'key' DEFAULT CODEPAGE 1252 DEFAULT LOCALE 1031 IGNORE SYMBOLS "
      "(a INT, LIKE s.src, b INT, CONSTRAINT k PRIMARY KEY (a, b), UNIQUE (b), "
      "FOREIGN KEY (a) REFERENCES u (x, y) ON DELETE CASCADE, LIKE other)");
  const auto& t = built.Statement<TzbSqlCREATETABLE>();
  // The qualified name db.t is split into two fields, so neither may contain the dot.
  EXPECT_EQ(t.FTableName.Str(), "t");
  EXPECT_EQ(t.FDatabaseName.Str(), "db");
  EXPECT_EQ(t.FTableDescription.Str(), "tab");
  EXPECT_EQ(t.FBlockSize, 8);
  EXPECT_EQ(t.FInitialSize, 10);
  EXPECT_EQ(t.FGrowSize, 2);
  EXPECT_EQ(t.FStorageEngine.Str(), "st");
  EXPECT_EQ(t.FEncryptionEngine.Str(), "aes");
  EXPECT_EQ(t.FEncryptionKey.Str(), "key");
  EXPECT_EQ(t.FDefaultCodepage, 1252);
  EXPECT_EQ(t.FDefaultLocale, 1031u);
  ASSERT_NE(t.FDefaultCompareFlags, nullptr);
  EXPECT_TRUE(t.FDefaultCompareFlags->FIgnoreSymbols);

  // The list in parentheses mixes columns, constraints and LIKE sources, and the builder sorts
  // them into three lists. The two columns and three constraints are counted here, the LIKE
  // sources further down.
  ASSERT_EQ(t.ElementCount(), 2);
  ASSERT_EQ(t.ConstraintCount(), 3);
  const TzbSqlTableConstraint& primary = *t.GetConstraint(0);
  EXPECT_TRUE(primary.FPrimaryKey);
  EXPECT_EQ(primary.FName.Str(), "k");
  ASSERT_EQ(primary.ColCount(), 2);
  EXPECT_EQ(primary.GetCol(1)->ColumnNameStr(), "b");
  EXPECT_TRUE(t.GetConstraint(1)->FUnique);
  const TzbSqlTableConstraint& foreign = *t.GetConstraint(2);
  // A foreign key constraint is recognised by having neither of the other two flags set.
  EXPECT_FALSE(foreign.FPrimaryKey || foreign.FUnique);
  EXPECT_EQ(foreign.FForeignKeyTable.Str(), "u");
  EXPECT_EQ(foreign.ForeignColCount(), 2);
  EXPECT_EQ(foreign.FDeleteAction, raCascade);
  // ON DELETE was given and ON UPDATE was not, so the missing action falls back to restrict as it
  // does for a column.
  EXPECT_EQ(foreign.FUpdateAction, raRestrict);

  // Each source stands where the LIKE stood among the column elements.
  ASSERT_EQ(t.CloneNameCount(), 2);
  EXPECT_EQ(t.GetCloneName(0)->ToString(), "LIKE s.src");
  // The index is the number of columns before the LIKE. Only a precedes the first one, giving 1; a
  // and b precede the second, giving 2, and the constraints between them do not count.
  EXPECT_EQ(t.GetCloneName(0)->FIndex, 1);
  EXPECT_EQ(t.GetCloneName(1)->ToString(), "LIKE other");
  EXPECT_EQ(t.GetCloneName(1)->FIndex, 2);
  // The key is not shown.
  EXPECT_EQ(t.ToString().find("key"), std::string::npos);
  // The text is for display and drops much of the statement: the database, the description, the
  // sizes other than the block size, the encryption and the LIKE sources.
  EXPECT_EQ(t.ToString(), "CREATE TABLE t BLOCKSIZE: 8 K ( a INT,  b INT) PRIMARY KEY ( a,  b) UNIQUE ( b) "
                          "FOREIGN KEY ( a)  REFERENCES u");

  TDefined query("CREATE TABLE c (x, y) AS (SELECT a, b FROM t) WITH NO DATA");
  const auto& copy = query.Statement<TzbSqlCREATETABLE>();
  ASSERT_NE(copy.FSubQueryColumnList, nullptr);
  EXPECT_EQ(copy.FSubQueryColumnList->Count(), 2);
  // WITH NO DATA sets this flag while the query itself stays in the statement.
  EXPECT_TRUE(copy.FEmptySubQuery);
  // 0 stands for a block size that the text did not give.
  EXPECT_EQ(copy.FBlockSize, 0);
}

TEST(SqlDefinitionBuilder, TemporaryTableNamesAreChecked) {
  const std::string kGlobal = "The name of a global temporary table must start with a ### prefix";
  const std::string kLocal = "The name of a local temporary table must start with either a # or a ## prefix";
  struct TCase {
    const char* Text;
    std::string Error;
  };
  // A global name needs three signs, so #t and ##t both fail, and quoting the name does not get
  // round the check. For db.#t the table part is tested and not the qualifier. A plain CREATE
  // TABLE is not subject to either rule.
  for (const TCase& c : {TCase{"CREATE GLOBAL TEMPORARY TABLE #t (a INT)", kGlobal},
                         TCase{"CREATE GLOBAL TEMPORARY TABLE \"##t\" (a INT)", kGlobal},
                         TCase{"CREATE GLOBAL TEMPORARY TABLE \"###t\" (a INT)", ""},
                         TCase{"CREATE LOCAL TEMPORARY TABLE ##t (a INT)", ""},
                         TCase{"CREATE LOCAL TEMPORARY TABLE db.#t (a INT)", ""},
                         TCase{"CREATE LOCAL TEMPORARY TABLE t (a INT)", kLocal},
                         TCase{"CREATE TABLE t (a INT)", ""}}) {
    EXPECT_EQ(CompileError(c.Text), c.Error) << c.Text;
  }
}

TEST(SqlDefinitionBuilder, DropStatements) {
  TDefined built(
      "DROP ROUTINE p; DROP PROCEDURE IF EXISTS db.p NORESTRICT; DROP FUNCTION f RESTRICT; "
      "DROP TABLE IF EXISTS db.t RESTRICT; DROP INDEX t.i; DROP INDEX IF EXISTS db.t.i; DROP TRIGGER tr; "
      "DROP VIEW IF EXISTS v; DROP ASSEMBLY IF EXISTS a; DROP ALIAS IF EXISTS al");
  const auto& routine = built.Statement<TzbSqlDROPROUTINE>(0);
  EXPECT_EQ(routine.FRoutineType, rtAny);
  // Restrict is the default: it is on although the text has no RESTRICT, and NORESTRICT in the
  // next statement turns it off.
  EXPECT_TRUE(routine.FRestrict);
  EXPECT_EQ(routine.ToString(), "DROP ROUTINE p");
  const auto& procedure = built.Statement<TzbSqlDROPROUTINE>(1);
  EXPECT_EQ(procedure.FRoutineType, rtProcedure);
  EXPECT_FALSE(procedure.FRestrict);
  EXPECT_TRUE(procedure.FCheckExists);
  // The text says ROUTINE for a procedure too, so the kind has to be read from FRoutineType.
  EXPECT_EQ(procedure.ToString(), "DROP ROUTINE db.p IF EXISTS");
  EXPECT_EQ(built.Statement<TzbSqlDROPROUTINE>(2).FRoutineType, rtFunction);
  EXPECT_EQ(built.Statement<TzbSqlDROPTABLE>(3).ToString(), "DROP TABLE IF EXISTS t");
  // The text of DROP TABLE leaves out the database, hence the separate check; that of DROP INDEX
  // below includes it.
  EXPECT_EQ(built.Statement<TzbSqlDROPTABLE>(3).DatabaseNameStr(), "db");
  EXPECT_EQ(built.Statement<TzbSqlDROPINDEX>(4).ToString(), "DROP INDEX t.i");
  EXPECT_EQ(built.Statement<TzbSqlDROPINDEX>(5).ToString(), "DROP INDEX IF EXISTS db.t.i");
  EXPECT_EQ(built.Statement<TzbSqlDROPTRIGGER>(6).ToString(), "DROP TRIGGER tr");
  EXPECT_EQ(built.Statement<TzbSqlDROPVIEW>(7).ToString(), "DROP VIEW v IF EXISTS");
  EXPECT_EQ(built.Statement<TzbsqlDROPASSEMBLY>(8).ToString(), "DROP ASSEMBLY  IF EXISTS a");
  EXPECT_TRUE(built.Statement<TzbSqlDROPALIAS>(9).FCheckExists);
  for (int32_t i = 0; i < built.Block->StatementCount(); ++i) EXPECT_TRUE(built.Block->Statement(i)->IsDDLStatement());
}

TEST(SqlDefinitionBuilder, IndexSegments) {
  TDefined built(
      "CREATE UNIQUE INDEX i ON db.t (a, b COLLATE 'de_DE' IGNORE NONSPACE IGNORE CASE DESC NULLS LAST, "
      "c LOCALE 1031 ASC NO NULLS, d NULLS ONLY)");
  const auto& index = built.Statement<TzbSqlCREATEINDEX>();
  EXPECT_TRUE(index.FUnique);
  EXPECT_FALSE(index.FPrimary);
  EXPECT_EQ(index.FTableName.Str(), "t");
  EXPECT_EQ(index.FDatabaseName.Str(), "db");
  ASSERT_EQ(index.ElementCount(), 4);
  // A segment without a NULLS clause sorts its nulls at the top and has no flags node.
  EXPECT_EQ(index.GetElement(0)->FNullBehaviour, nbTop);
  EXPECT_EQ(index.GetElement(0)->FCompareFlags, nullptr);
  const TzbSqlIndexElement& b = *index.GetElement(1);
  EXPECT_EQ(b.FCollationName.Str(), "de_DE");
  // IGNORE CASE is stored on the segment itself, while IGNORE NONSPACE goes into the compare
  // flags, although both stand in the same clause.
  EXPECT_TRUE(b.FIgnoreCase);
  EXPECT_TRUE(b.FDescending);
  EXPECT_EQ(b.FNullBehaviour, nbBottom);
  ASSERT_NE(b.FCompareFlags, nullptr);
  EXPECT_TRUE(b.FCompareFlags->FIgnoreNonSpace);
  EXPECT_EQ(index.GetElement(2)->FLocaleInt, 1031);
  // The filter names say what is left out: NO NULLS filters the nulls, and NULLS ONLY filters
  // everything else.
  EXPECT_EQ(index.GetElement(2)->FNullBehaviour, nbFilterNull);
  EXPECT_EQ(index.GetElement(3)->FNullBehaviour, nbFilterNonNull);
  // Neither the collation name nor IGNORE CASE appears in the text, so two different indexes can
  // print alike.
  EXPECT_EQ(index.ToString(),
            "CREATE UNIQUE INDEX i ON t ( a NULLS AT TOP,  b DESC IGNORE NON-SPACE NULLS AT BOTTOM,  c LOCALE:1031 "
            "NO NULLS,  d NULLS ONLY)");
  // The temporary lives until the end of the full expression, which is just long enough to read
  // the flag through the returned reference.
  EXPECT_TRUE(TDefined("CREATE PRIMARY INDEX i ON t (a)").Statement<TzbSqlCREATEINDEX>().FPrimary);
}

TEST(SqlDefinitionBuilder, ProceduresFunctionsAndTriggers) {
  TDefined built(
      "CREATE PROCEDURE db.p (a INT, OUT b VARCHAR(5), INOUT c MONEY) MODIFIES SQL DATA DESCRIPTION 'pd' AS "
      "SET x = 1;\n"
      "CREATE FUNCTION f (x INT, y AS CHAR(3) CHARACTER SET 'latin1') RETURNS NUMERIC(8, 2) NOT DETERMINISTIC "
      "DETERMINISTIC LANGUAGE CLR RETURNS NULL ON NULL INPUT RETURN x + 1;\n"
      "CREATE FUNCTION g () RETURNS TABLE READS SQL DATA RETURN ((SELECT a FROM t));\n"
      "CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b, DELETE ON t REFERENCING OLD AS o NEW ROW n "
      "FOR EACH ROW SET x = 1");
  const auto& procedure = built.Statement<TzbSqlCREATEPROC>(0);
  EXPECT_EQ(procedure.FProcName.Str(), "p");
  EXPECT_EQ(procedure.FDatabaseName.Str(), "db");
  ASSERT_EQ(procedure.ProcParmCount(), 3);
  // A parameter without a mode word is an input parameter.
  EXPECT_EQ(procedure.GetParm(0)->Mode, pmIn);
  EXPECT_EQ(procedure.GetParm(1)->Mode, pmOut);
  EXPECT_EQ(procedure.GetParm(1)->Size, 5);
  EXPECT_EQ(procedure.GetParm(2)->Mode, pmInOut);
  EXPECT_EQ(procedure.GetParm(2)->DataType, zbtCurrency);
  EXPECT_EQ(procedure.FCharacteristics.SqlAccess, saModifiesData);
  EXPECT_EQ(procedure.FDescription.Str(), "pd");
  // A single statement gets a block of its own.
  ASSERT_NE(procedure.FBlock, nullptr);
  EXPECT_EQ(procedure.FBlock->StatementCount(), 1);
  EXPECT_EQ(procedure.FBlock->Parent(), &procedure);
  // The routine keeps its own piece of the batch text, from CREATE up to and including the
  // semicolon after a single-statement body, without the line break that follows.
  EXPECT_EQ(procedure.FSource, u"CREATE PROCEDURE db.p (a INT, OUT b VARCHAR(5), INOUT c MONEY) MODIFIES SQL DATA "
                               u"DESCRIPTION 'pd' AS SET x = 1;");

  auto& f = built.Statement<TzbSqlCREATEFUNC>(1);
  EXPECT_EQ(f.FuncNameStr(), "f");
  ASSERT_EQ(f.ParmCount(), 2);
  EXPECT_EQ(f.GetParm(1)->CharacterSet, "latin1");
  // A CHAR parameter follows the same convention as a CHAR column: 1 in the decimals marks the
  // fixed length.
  EXPECT_EQ(f.GetParm(1)->Decimals, 1);
  EXPECT_EQ(f.ReturnType(), zbtBCD);
  EXPECT_EQ(f.ReturnDecimals(), 2);
  // The text says NOT DETERMINISTIC and then DETERMINISTIC; the later characteristic wins.
  EXPECT_TRUE(f.FCharacteristics.IsDeterministic);
  EXPECT_TRUE(f.FCharacteristics.IsCLR);
  EXPECT_EQ(f.FCharacteristics.NullBehavior, nbNullOnNull);
  EXPECT_FALSE(f.FIsTableFunction);
  EXPECT_TRUE(f.Intrinsic());
  EXPECT_TRUE(f.IsDDLStatement());
  EXPECT_EQ(f.ToString(), "TzbSqlCREATEFUNC.ToString - not impl");
  EXPECT_TRUE(f.FSource.ends_with(u"RETURNS NULL ON NULL INPUT RETURN x + 1;"));

  ASSERT_NE(f.FValueExp, nullptr);
  // A scalar function fills FValueExp and leaves FSelect null. The table function below does the
  // opposite, so a reader must test which of the two is set.
  EXPECT_EQ(f.FValueExp->Parent(), &f);
  EXPECT_EQ(f.FSelect, nullptr);

  const auto& g = built.Statement<TzbSqlCREATEFUNC>(2);
  EXPECT_TRUE(g.FIsTableFunction);
  // RETURN in any number of parentheses gives the query itself.
  ASSERT_NE(dynamic_cast<TzbSqlSELECT*>(g.FSelect.get()), nullptr);
  EXPECT_EQ(g.FSelect->Parent(), &g);
  EXPECT_EQ(g.FValueExp, nullptr);
  EXPECT_EQ(g.FCharacteristics.SqlAccess, saReadsData);

  const auto& trigger = built.Statement<TzbSqlCREATETRIGGER>(3);
  EXPECT_EQ(trigger.FTriggerType, ttAfter);
  // INSERT, UPDATE and DELETE are one bit each, and all three events are named here.
  EXPECT_EQ(trigger.FTriggerIntercept, 0x7);
  ASSERT_NE(trigger.FUpdateColumnList, nullptr);
  // The column list belongs to UPDATE OF a, b; the other two events add nothing to it.
  EXPECT_EQ(trigger.FUpdateColumnList->Count(), 2);
  // The words AS and ROW before an alias are optional and do not become part of it.
  EXPECT_EQ(trigger.FOldAlias.Str(), "o");
  EXPECT_EQ(trigger.FNewAlias.Str(), "n");
  EXPECT_EQ(trigger.FTargetTable.Str(), "t");
  ASSERT_NE(trigger.FBlock, nullptr);
  EXPECT_EQ(trigger.FBlock->StatementCount(), 1);
  EXPECT_TRUE(trigger.FSource.starts_with(u"CREATE TRIGGER tr AFTER"));
}

TEST(SqlDefinitionBuilder, RoutineEdgeCases) {
  // The function whose body is a compound statement ends its source at END.
  TDefined compound("CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END ; SELECT a FROM t");
  // The blank and the semicolon after END stay outside, unlike the source of a single-statement
  // body, which takes its semicolon along.
  EXPECT_EQ(compound.Statement<TzbSqlCREATEFUNC>().FSource, u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END");
  // An external procedure builds nothing; an external function builds its node.
  TDefined external("CREATE PROCEDURE p () EXTERNAL NAME a.b.c; CREATE FUNCTION e() RETURNS INT EXTERNAL");
  // Two statements in the text give one in the block, so indexes into the block need not match the
  // order in the text once an external procedure is present.
  ASSERT_EQ(external.Block->StatementCount(), 1);
  EXPECT_NE(dynamic_cast<TzbSqlCREATEFUNC*>(external.Block->Statement(0)), nullptr);
  // Parameter names are compared without regard to case, so a and A clash. Position 18 is that of
  // the procedure name p, not of the second parameter.
  EXPECT_TRUE(zbContains(CompileError("CREATE PROCEDURE p (a INT, A CHAR(5)) SET x = 1"),
                         "Duplicate name in parameter list:\"A\"  at line 1, pos 18"));
  // Stored procedures and triggers are not copied or compared.
  TDefined procedure("CREATE PROCEDURE p () BEGIN LEAVE; END");
  // The copy is started on the block and fails when it reaches the procedure inside, so any batch
  // that holds one cannot be cloned.
  EXPECT_TRUE(zbContains(zbSqlErrorText([&] { procedure.Block->Clone(nullptr); }), "Method not implemented:"));
}

TEST(SqlDefinitionBuilder, ViewsAssembliesAndAliases) {
  TDefined built(
      "CREATE VIEW db.v (x, y) DESCRIPTION 'vd' AS SELECT a, b FROM t ; "
      "CREATE SCRIPT ASSEMBLY s AUTHORIZATION me FROM 'lib.js'; CREATE ASSEMBLY n FROM 'x.dll'; "
      "CREATE ALIAS a FROM '/data/a' ENFORCE; CREATE ALIAS m FROM MEMORY; "
      "ALTER ALIAS a SET PATH TO '/data/b'; ALTER ALIAS a SET NAME TO b; ALTER ALIAS a SET PATH TO MEMORY; "
      "CREATE VIEW w AS SELECT a FROM t");
  const auto& view = built.Statement<TzbSqlCREATEVIEW>(0);
  EXPECT_EQ(view.FViewName.Str(), "v");
  EXPECT_EQ(view.FDatabaseName.Str(), "db");
  ASSERT_NE(view.FColumnList, nullptr);
  EXPECT_EQ(view.FColumnList->Count(), 2);
  EXPECT_EQ(view.FDescription.Str(), "vd");
  // The source ends with the token after the statement.
  EXPECT_EQ(view.FSource, u"CREATE VIEW db.v (x, y) DESCRIPTION 'vd' AS SELECT a, b FROM t ;");
  // This is the last statement of the batch: nothing but the end of the text follows, so no
  // semicolon is taken along as it was for the first view.
  EXPECT_EQ(built.Statement<TzbSqlCREATEVIEW>(8).FSource, u"CREATE VIEW w AS SELECT a FROM t");
  ASSERT_NE(view.FTableExp, nullptr);
  EXPECT_EQ(view.FTableExp->Parent(), &view);
  EXPECT_EQ(view.ToString(), "VIEW v(x, y) AS SELECT ( a),  ( b) FROM t");

  EXPECT_EQ(built.Statement<TzbsqlCREATEASSEMBLY>(1).ToString(), "CREATE SCRIPT ASSEMBLY s FROM 'lib.js'");
  // Without the word SCRIPT the assembly type stays empty.
  EXPECT_EQ(built.Statement<TzbsqlCREATEASSEMBLY>(2).fAssemblyType, "");
  const auto& alias = built.Statement<TzbSqlCREATEALIAS>(3);
  EXPECT_EQ(alias.ToString(), "CREATE ALIAS a FROM /data/a ENFORCE");
  EXPECT_FALSE(alias.FInMemory);
  const auto& memory = built.Statement<TzbSqlCREATEALIAS>(4);
  // MEMORY sets the flag and leaves the path empty, so an empty path alone should not be read as a
  // missing one.
  EXPECT_TRUE(memory.FInMemory);
  EXPECT_EQ(memory.FAliasPath.Str(), "");
  EXPECT_EQ(built.Statement<TzbSqlALTERALIAS>(5).ToString(), "ALTER ALIAS a SET PATH TO /data/b");
  EXPECT_EQ(built.Statement<TzbSqlALTERALIAS>(6).ToString(), "ALTER ALIAS a SET NAME TO b");
  EXPECT_EQ(built.Statement<TzbSqlALTERALIAS>(7).FAliasPath.Str(), "");
}

TEST(SqlDefinitionBuilder, AlterTableForms) {
  struct TCase {
    const char* Action;
    TzbSqlAlteration Alteration;
    std::string Text;
  };
  // Many column actions share saAlter; fields such as FChangeType and FChangeName tell them apart.
  // An empty Text means that the printed form is not compared for that row.
  const TCase kCases[] = {
      {"ADD COLUMN c INT NOT NULL", saAdd, "ALTER TABLE t ADD c INT NOT NULL"},
      {"ADD CONSTRAINT k UNIQUE (a)", saAddConstraint, "ALTER TABLE tADD CONSTRAINT"},
      {"ALTER c SET DEFAULT CURRENT_DATE", saAlter, "ALTER TABLE t ALTER  c SET DEFAULT NULL"},
      {"ALTER COLUMN c DROP DEFAULT", saAlter, "ALTER TABLE t ALTER  c DROP DEFAULT"},
      {"ALTER c DROP CONSTRAINT NOT NULL", saAlter, ""},
      {"ALTER c ADD CONSTRAINT NOT NULL", saAlter, ""},
      {"ALTER c SET DESCRIPTION 'cd'", saSetColumnDescription, "ALTER TABLE t"},
      {"ALTER c CAST AS VARCHAR(9) COLLATE 'x' IGNORE WIDTH RESTRICT WITH BESTFIT", saAlter, ""},
      {"ALTER c RENAME TO d IGNORE", saAlter, ""},
      {"DROP COLUMN IF EXISTS c RESTRICT", saDrop, "ALTER TABLE t DROP  c"},
      {"DROP CONSTRAINT IF EXISTS k", saDropConstraint, "ALTER TABLE tDROP CONSTRAINT"},
      {"SET DESCRIPTION 'td'", saSetTableDescription, "ALTER TABLE t"},
      {"RENAME u RESTRICT", saRenameTable, "ALTER TABLE t"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Action);
    TDefined built(std::string("ALTER TABLE t ") + c.Action);
    const auto& alter = built.Statement<TzbSqlALTERTABLE>();
    EXPECT_EQ(alter.FAlteration, c.Alteration);
    EXPECT_EQ(alter.FTableName.Str(), "t");
    if (!c.Text.empty()) {
      EXPECT_EQ(alter.ToString(), c.Text);
    }
  }
  // CAST stands without AS here and with it in the table above: both spellings build. The fields
  // behind the action are checked on this one.
  TDefined cast("ALTER TABLE db.t ALTER c CAST VARCHAR(9) COLLATE 'x' IGNORE WIDTH RESTRICT WITH BESTFIT");
  const auto& a = cast.Statement<TzbSqlALTERTABLE>();
  EXPECT_EQ(a.FDatabaseName.Str(), "db");
  EXPECT_TRUE(a.FChangeType);
  EXPECT_EQ(a.FNewDataType, zbtNullString);
  EXPECT_EQ(a.FNewSize, 9);
  EXPECT_EQ(a.FNewCollationName.Str(), "x");
  ASSERT_NE(a.FNewCompareFlags, nullptr);
  EXPECT_TRUE(a.FNewCompareFlags->FIgnoreWidth);
  EXPECT_EQ(a.FAccessQualifier, aqRestrict);
  EXPECT_TRUE(a.FBestFit);
  // RENAME without TO, again the shorter spelling of a form in the table.
  TDefined rename("ALTER TABLE t ALTER c RENAME d IGNORE; ALTER TABLE t DROP COLUMN IF EXISTS c");
  EXPECT_TRUE(rename.Statement<TzbSqlALTERTABLE>(0).FChangeName);
  EXPECT_EQ(rename.Statement<TzbSqlALTERTABLE>(0).FNewName.Str(), "d");
  EXPECT_EQ(rename.Statement<TzbSqlALTERTABLE>(0).FAccessQualifier, aqIgnore);
  EXPECT_TRUE(rename.Statement<TzbSqlALTERTABLE>(1).FCheckExists);
}

// The password stays a token of the text: no text, stream or copy of the
// node carries it.
TEST(SqlDefinitionBuilder, SystemPasswordIsNeverShownStoredOrCopied) {
  TDefined built("ALTER SYSTEMPASSWORD TO 's3cret' ENCRYPTION ENGINE 'aes'");
  auto& statement = built.Statement<TzbSqlAlterSystemPassword>();
  // The fields are token records of the parsed text, so they can be read only while the batch
  // object lives. The token name comes without its quotes.
  EXPECT_EQ(zbTokenName(statement.FSystemPassword), "s3cret");
  EXPECT_EQ(zbTokenName(statement.FEncryptionEngine), "aes");
  EXPECT_FALSE(statement.IsDDLStatement());
  EXPECT_EQ(statement.ToString(), "");
  EXPECT_EQ(built.Block->ToString().find("s3cret"), std::string::npos);
  // Refused outright: a record no reader knows would only fail on reading.
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  EXPECT_EQ(zbSqlErrorText([&] { statement.SaveToStream(writer); }),
            "ALTER SYSTEMPASSWORD cannot be stored");
  // The refusal has to come before the first byte is written, or the stream would be left with a
  // partial record.
  EXPECT_EQ(stream.Size(), 0);
  std::unique_ptr<TzbSqlNode> copy = statement.Clone(nullptr);
  // The copy drops the token pointer instead of sharing it, so it holds no password and does not
  // depend on the life of the original text.
  EXPECT_EQ(static_cast<TzbSqlAlterSystemPassword&>(*copy).FSystemPassword, nullptr);
  // Follows from the dropped password: this is a statement whose copy is not equal to it, in
  // contrast to the round-trip statements below.
  EXPECT_FALSE(copy->Equals(&statement));
}

// A routine keeps its source text: the password would stay there in clear.
TEST(SqlDefinitionBuilder, SystemPasswordInARoutineBodyIsRefused) {
  struct TCase {
    const char* Text;
    int Pos;  // of ALTER
  };
  // The three texts cover a body of one statement, a body within BEGIN and END, and a trigger. The
  // position in the message is that of ALTER, not of the routine.
  for (const TCase& c : {TCase{"CREATE PROCEDURE p () ALTER SYSTEMPASSWORD TO 'x'", 23},
                         TCase{"CREATE PROCEDURE p () BEGIN ALTER SYSTEMPASSWORD TO 'x'; END", 29},
                         TCase{"CREATE TRIGGER tr AFTER INSERT ON t ALTER SYSTEMPASSWORD TO 'x'", 37}}) {
    EXPECT_EQ(CompileError(c.Text),
              "ALTER SYSTEMPASSWORD is not allowed in the body of a procedure, function or trigger at line 1, pos " +
                  std::to_string(c.Pos))
        << c.Text;
  }
  // The ban ends with the body: the semicolon after LEAVE closes the procedure, and the next
  // statement of the same batch is accepted.
  EXPECT_EQ(CompileError("CREATE PROCEDURE p () LEAVE; ALTER SYSTEMPASSWORD TO 'x'"), "");
}

// The same for a table's encryption key, which is its password.
TEST(SqlDefinitionBuilder, EncryptionKeyInARoutineBodyIsRefused) {
  // The error points at ENCRYPT, the start of the clause with the key. The two lines below show
  // that the engine name alone is allowed in a body, and that the key is allowed outside one.
  EXPECT_EQ(CompileError("CREATE PROCEDURE p () CREATE TABLE t ENCRYPTION 'e' ENCRYPT WITH 'k' (a INTEGER)"),
            "ENCRYPT WITH is not allowed in the body of a procedure, function or trigger at line 1, pos 53");
  EXPECT_EQ(CompileError("CREATE PROCEDURE p () CREATE TABLE t ENCRYPTION 'e' (a INTEGER)"), "");
  EXPECT_EQ(CompileError("CREATE TABLE t ENCRYPTION 'e' ENCRYPT WITH 'k' (a INTEGER)"), "");
}

// The statements run nothing yet.
TEST(SqlDefinitionBuilder, RunningADefinitionIsNotImplemented) {
  TDefined built("CREATE TABLE t (a INT); DROP VIEW v; ALTER ALIAS a SET NAME TO b; ALTER SYSTEMPASSWORD TO 'x'");
  for (int32_t i = 0; i < built.Block->StatementCount(); ++i) {
    // These only fill the argument list of Execute; their values are not looked at, since the call
    // has to fail.
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    int32_t affected = 0;
    EXPECT_TRUE(zbContains(zbSqlErrorText([&] { built.Block->Statement(i)->Execute(nullptr, live, cursor, read, affected); }),
                           "Method not implemented:"));
  }
}

// --- Stored form -----------------------------------------------------------------


std::unique_ptr<TzbSqlNode> Reload(const TzbSqlNode& aNode, TzbBytes& aBytes) {
  // The first stored form goes out through aBytes, so that a caller can store the reloaded node
  // again and compare the two byte by byte. The node is read without a parent and belongs to the
  // caller.
  aBytes = zbSqlNodeBytes(aNode);
  return zbSqlReadBytes(aBytes, nullptr);
}

TEST(SqlDefinitionBuilder, StoredStatementsReloadEqual) {
  for (const char* text : kDefinitionRoundTripCorpus) {
    SCOPED_TRACE(text);
    TDefined built(text);
    TzbSqlRootNode& statement = *built.Block->Statement(0);
    TzbBytes bytes;
    std::unique_ptr<TzbSqlNode> reloaded = Reload(statement, bytes);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->ClassName(), statement.ClassName());
    // Compared in both directions, since an Equals that checks fewer fields on one side would pass
    // in one of them.
    EXPECT_TRUE(reloaded->Equals(&statement));
    EXPECT_TRUE(statement.Equals(reloaded.get()));
    EXPECT_EQ(reloaded->ToString(), statement.ToString());
    // Storing the reloaded node must give the same bytes, which also covers fields that Equals or
    // ToString leave out.
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), bytes);
    // A copy is the same statement (descriptions are not copied).
    std::unique_ptr<TzbSqlNode> copy = statement.Clone(nullptr);
    EXPECT_TRUE(copy->Equals(&statement));
    EXPECT_EQ(copy->ToString(), statement.ToString());
  }
}

// Names of a character set or collation are looked up when the node is
// stored: the stored form keeps the numbers.
TEST(SqlDefinitionBuilder, CharacterSetAndCollationNamesResolveWhenStored) {
  TDefined known("CREATE TABLE t (a VARCHAR(2) CHARACTER SET 'ANSI - Cyrillic' COLLATE 'Welsh (United Kingdom)')");
  // a is the column as built, with names only; b below is the one read back, with numbers.
  const TzbSqlTableElement& a = OnlyColumn(known);
  TzbBytes bytes;
  std::unique_ptr<TzbSqlNode> reloaded = Reload(known.Statement<TzbSqlCREATETABLE>(), bytes);
  const TzbSqlTableElement& b = *static_cast<TzbSqlCREATETABLE&>(*reloaded).GetElement(0);
  EXPECT_EQ(b.FCodepage, 1251);
  EXPECT_EQ(b.FLocale, static_cast<uint32_t>(zbLocaleIdFromName("Welsh (United Kingdom)")));
  // Locale() gives the same answer whether the column holds the collation name or the number read
  // back.
  EXPECT_EQ(a.Locale(), b.Locale());
  for (const char* text : {"CREATE TABLE t (a CHAR COLLATE 'nosuch')", "CREATE TABLE t (a CHAR CHARACTER SET 'nosuch')",
                           "CREATE INDEX i ON t (a COLLATE 'nosuch')"}) {
    // Built outside the guarded call on purpose: a compile error would fail the test here, so the
    // text checked below can only come from storing.
    TDefined unknown(text);
    const std::string error = zbSqlErrorText([&] { zbSqlNodeBytes(*unknown.Block->Statement(0)); });
    EXPECT_TRUE(error == "Invalid collation name:nosuch" || error == "Invalid character set:nosuch" ||
                error == "Unknown collation:nosuch")
        << error;
  }
  // The table's default collation names its place in the text.
  TDefined table("CREATE TABLE t DEFAULT COLLATION 'nosuch' (a INT)");
  // Position 34 is that of the quoted name, so this node still has its token when it is stored.
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlNodeBytes(*table.Block->Statement(0)); }),
            "Invalid collation name:nosuch  at line 1, pos 34");
}

// Procedures and triggers are not compared: their stored form and text
// come back unchanged instead.
TEST(SqlDefinitionBuilder, StoredProceduresAndTriggersReloadUnchanged) {
  for (const char* text : kDefinitionStoredCorpus) {
    SCOPED_TRACE(text);
    TDefined built(text);
    TzbSqlRootNode& statement = *built.Block->Statement(0);
    TzbBytes bytes;
    std::unique_ptr<TzbSqlNode> reloaded = Reload(statement, bytes);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->ToString(), statement.ToString());
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), bytes);
  }
  TDefined built("CREATE PROCEDURE p (OUT b CHAR(2)) BEGIN LEAVE; END");
  TzbBytes bytes;
  std::unique_ptr<TzbSqlNode> reloaded = Reload(*built.Block->Statement(0), bytes);
  // Equals is not available for a procedure, so the fields of the reloaded node are checked one by
  // one. The cast is unchecked and relies on the text above being a procedure.
  auto& procedure = static_cast<TzbSqlCREATEPROC&>(*reloaded);
  ASSERT_EQ(procedure.ProcParmCount(), 1);
  EXPECT_EQ(procedure.GetParm(0)->Mode, pmOut);
  EXPECT_EQ(procedure.GetParm(0)->Size, 2);
  EXPECT_EQ(procedure.FSource, u"CREATE PROCEDURE p (OUT b CHAR(2)) BEGIN LEAVE; END");
  EXPECT_EQ(procedure.FStreamVersion, 41201);
}

// Every cut of a stored record, and every flipped byte, gives an engine
// error or a node: never a crash, a hang or a huge allocation.
TEST(SqlDefinitionBuilder, DamagedRecordsAreRefused) {
  // Both lists are joined, so procedures and triggers are damaged as well as the comparable
  // statements.
  std::vector<const char*> texts(std::begin(kDefinitionRoundTripCorpus), std::end(kDefinitionRoundTripCorpus));
  texts.insert(texts.end(), std::begin(kDefinitionStoredCorpus), std::end(kDefinitionStoredCorpus));
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TDefined built(text);
    const TzbBytes bytes = zbSqlNodeBytes(*built.Block->Statement(0));
    // About a hundred places per record keep the test quick under the sanitizers.
    const size_t stride = bytes.size() / 100 + 1;
    // The + 1 keeps the stride above 0, without which a record under 100 bytes would loop for
    // ever. A record of 250 bytes gets a stride of 3 and 84 cuts. The first cut is the empty
    // record, and the full length is not reached, so each one must give an error.
    for (size_t cut = 0; cut < bytes.size(); cut += stride) {
      const TzbBytes part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      EXPECT_NE(zbSqlErrorText([&] { zbSqlReadBytes(part, nullptr); }), "") << cut;
    }
    for (size_t at = 0; at < bytes.size(); at += stride) {
      TzbBytes flipped = bytes;
      // XOR with a value other than 0 changes the byte whatever it was. Unlike a cut, the result
      // may still be a readable record, so no error is demanded.
      flipped[at] ^= 0xA5;
      // A tree that reads is used as a stored routine would be.
      try {
        if (std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(flipped, nullptr)) {
          node->ToString();
          // Copying, comparing and storing walk the tree that was read, so a bad value that
          // slipped past the reader shows up here.
          node->Clone(nullptr)->Equals(node.get());
          zbSqlNodeBytes(*node);
        }
      } catch (const Exception&) {
        // an engine error (every engine exception is one) is an answer
      }
    }
  }
}

// Codes that do not belong to the text end in an engine error with every
// node freed (the sanitizer build checks it), never in a crash.
TEST(SqlDefinitionBuilder, AlteredCodeListsAreRefused) {
  // A fixed seed makes the sequence the same on each run, so a failure can be repeated.
  std::mt19937 random(1213);
  for (const char* text : kDefinitionRoundTripCorpus) {
    SCOPED_TRACE(text);
    TDefined built(text);
    TzbSQLParser& parser = *built.Result.Parser;
    // A copy of the good list: SetCodes replaces the list in the parser, and each round has to
    // start from the unaltered one.
    const std::vector<int32_t> codes = parser.Codes();
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> altered = codes;
      const size_t at = random() % altered.size();
      // Odd rounds overwrite one code with a value from -2 to 21, even rounds cut the list off
      // before that place. The new value can equal the old one, so a round may compile without an
      // error.
      if (round % 2) altered[at] = static_cast<int32_t>(random() % 24) - 2; else altered.resize(at);
      parser.SetCodes(altered);
      try {
        parser.Compile();
      } catch (const EzbBaseException&) {
        // After a failed replay the parser must hold no half-built tree, because the next round
        // uses the same parser.
        EXPECT_EQ(parser.RootNode(), nullptr);
      }
    }
  }
}

TEST(SqlDefinitionBuilder, OlderRecordVersionsLoad) {
  TDefined built("CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES u ON DELETE SET NULL); DROP TABLE db.t");
  // A version-1 constraint ends after the referenced table.
  TzbBytes constraint = zbSqlNodeBytes(*built.Statement<TzbSqlCREATETABLE>(0).GetConstraint(0));
  // Byte 1 of the record is its version. If the version moves on, the test stops here, since the
  // number of bytes cut below belongs to version 2.
  ASSERT_EQ(constraint[1], 2);
  constraint[1] = 1;
  // The 12 bytes at the end are what version 2 stores after the referenced table. The text names
  // no referenced columns, which keeps that tail short and its length known.
  constraint.resize(constraint.size() - 12);
  std::unique_ptr<TzbSqlNode> old = zbSqlReadBytes(constraint, built.Block);
  auto& c = static_cast<TzbSqlTableConstraint&>(*old);
  EXPECT_EQ(c.FForeignKeyTable.Str(), "u");
  EXPECT_EQ(c.ForeignColCount(), 0);
  // The actions are missing from the old record, so they come from the reader: cascade, not the
  // SET NULL of the text and not the restrict that the builder uses by default.
  EXPECT_EQ(c.FDeleteAction, raCascade);
  EXPECT_EQ(c.FUpdateAction, raCascade);
  // A version-1 DROP TABLE has no database qualifier.
  TzbBytes drop = zbSqlNodeBytes(built.Statement<TzbSqlDROPTABLE>(1));
  ASSERT_EQ(drop[1], 2);
  drop[1] = 1;
  // Cuts off the stored qualifier db, so the length here depends on the text of this test.
  drop.resize(drop.size() - 6);
  std::unique_ptr<TzbSqlNode> oldDrop = zbSqlReadBytes(drop, nullptr);
  EXPECT_EQ(static_cast<TzbSqlDROPTABLE&>(*oldDrop).FTableName.Str(), "t");
  EXPECT_EQ(static_cast<TzbSqlDROPTABLE&>(*oldDrop).FDatabaseName.Str(), "");
}

}  // namespace

// The expression builder: the trees built from condition texts, the three
// builder checks, and the stream round trip of what it builds.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExp.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// A recognised condition text and the statement of a batch that owns what
// is built from it; the text and tokens outlive the tree.
struct TCondition {
  // The initialisers run in member order, so Text is complete before Result parses it. The parse
  // takes the text in its FilterOrCheck role. Nothing is built yet; a test first calls Build or
  // BuildError.
  explicit TCondition(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)),
        Result(zbSqlParseCondition(Text, TzbSqlParseCaller::FilterOrCheck)) {}

  // Turns the codes recorded by the parser into a new tree that the caller owns, with Owner as its
  // statement. It can be called again on the same object, as the last test does after changing the
  // codes. The returned tree has to be destroyed before this object, which the tests get by
  // declaring it after the condition.
  std::unique_ptr<TzbSqlCondExp> Build() {
    return TzbSqlTreeBuilder::CompileConditionText(*Result.Parser, &Owner);
  }
  // Builds, drops the tree at once and returns the error text. The tables of expected errors use
  // an empty string for a text that builds.
  std::string BuildError() {
    return zbSqlErrorText([&] { Build(); });
  }

  // The order of these members matters. Text comes before Result, whose parse is given it, and
  // Batch before Owner, which is given its address. Destruction runs the other way round, so Owner
  // goes before Batch and Result before Text.
  std::u16string Text;
  TzbSqlParseResult Result;
  TzbSqlBlock Batch{nullptr};
  TzbSqlStandInStatement Owner{&Batch, 3, nullptr, nullptr, false};
};

// Goes to the first OR term and its first AND factor: for "a = 1 AND b = 2" that is "a = 1". There
// is no check for further terms, so a test that cares about them has to count them itself.
TzbSqlCP* FirstPrimary(const TzbSqlCondExp& aCondition) {
  return aCondition.GetCondTerm(0)->GetCondFactor(0)->CondPrimary();
}

// The value of a condition that is one bare value expression.
TzbSqlSimpleExpression* BareValue(const TzbSqlCondExp& aCondition) {
  // A lone value such as "f(1)" is held as a simple predicate whose operator is roNone. A real
  // comparison or another kind of predicate gives nullptr, which callers have to test for or pass
  // on to SingleChild.
  auto* simple = dynamic_cast<TzbSqlCPSimple*>(FirstPrimary(aCondition));
  if (!simple || simple->RelOp() != roNone) return nullptr;
  return simple->SimpleExp1();
}

// Looks through an expression made of one factor to the node that factor wraps, and returns it if
// it is a T. A null expression, a factor of another kind and a child of another type all give
// nullptr, so one ASSERT_NE at the caller covers these cases.
template <class T>
T* SingleChild(TzbSqlSimpleExpression* aExpression) {
  auto* factor = dynamic_cast<TzbSqlChildFac*>(aExpression ? aExpression->SingleFactor() : nullptr);
  return factor ? dynamic_cast<T*>(factor->Child()) : nullptr;
}

// The value of an expression that is one integer literal, or -1 if it is anything else. The sign
// is not looked at: a minus normally sits on the factor, so "-5" would give 5 here. That keeps -1
// free as the mark for "no integer literal".
int64_t IntegerOf(TzbSqlNode* aExpression) {
  auto* literal = SingleChild<TzbSqlIntegerLiteral>(dynamic_cast<TzbSqlSimpleExpression*>(aExpression));
  return literal ? literal->FValue : -1;
}

TEST(SqlExpressionBuilder, BuilderChecks) {
  struct Case {
    const char* text;
    const char* error;  // empty: builds
  };
  const std::vector<Case> cases = {
      {"a = NULL",
       "Comparing against literal NULL is not allowed ( at line 1, pos 3). Use an IS NULL test instead"},
      {"x > 1 AND\n  b <> NULL",
       "Comparing against literal NULL is not allowed ( at line 2, pos 5). Use an IS NULL test instead"},
      {"NULL = a", ""},
      {"a <> (NULL)", ""},
      {"a IS NULL", ""},
      {"SUM(MAX(x)) > 1", "Aggregate functions may not be nested"},
      {"AVG(1 + MIN(x))", "Aggregate functions may not be nested"},
      {"LIST((COUNT(x)))", "Aggregate functions may not be nested"},
      {"COUNT(MAX(x)) > 1", ""},
      {"SUM(x) + MAX(y) > 1", ""},
      {"x + :p > 1", "Invalid factor"},
      {"f(:p)", "Invalid factor"},
      {"x + ? > 1", ""},
  };
  for (const Case& c : cases) {
    TCondition condition(c.text);
    EXPECT_EQ(condition.BuildError(), c.error) << c.text;
  }
}

TEST(SqlExpressionBuilder, NullComparisonNamesTheOperatorAndBuildsNothing) {
  // The error frees what was built before it.
  TCondition condition("a = 1 OR b >= NULL");
  // The ">=" starts at character 12: "a = 1" fills 1 to 5, OR stands at 7 and 8, and b at 10. The
  // first comparison has already been built by the time this one is refused.
  EXPECT_NE(condition.BuildError().find("( at line 1, pos 12)"), std::string::npos);
  EXPECT_EQ(condition.Owner.Parameters(), 0);
}

TEST(SqlExpressionBuilder, OperatorsAndTheirTokens) {
  // The four terms are 1, 2 * 3, 4 and 5 / -6. "||" stands on the same level as "+" and "-", while
  // "*" and "/" bind tighter and stay inside a term.
  TCondition condition("1 + 2 * 3 - 4 || 5 / -6");
  auto tree = condition.Build();
  TzbSqlSimpleExpression* e = BareValue(*tree);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->TermCount(), 4);
  // The first term has no operator in the text, yet it reports aoPlus, and its token text is
  // empty. Code that needs to know whether a plus was written has to look at the token and not at
  // the operator.
  const TzbSqlAddOp ops[] = {aoPlus, aoPlus, aoMinus, aoConcat};
  const char* opTexts[] = {"", "+", "-", "||"};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e->GetTerm(i)->AddOp(), ops[i]) << i;
    EXPECT_EQ(zbTokenText(e->GetTerm(i)->AddOpTok()), opTexts[i]) << i;
    EXPECT_EQ(e->GetTerm(i)->Parent(), e);
  }
  TzbSqlTerm* product = e->GetTerm(1);
  ASSERT_EQ(product->FactorCount(), 2);
  EXPECT_EQ(product->GetFactor(0)->MulOp(), moMul);
  // Factors follow the same pattern as terms: the first one reports moMul but has no token, and
  // the second one carries the "*" that was written before it.
  EXPECT_EQ(product->GetFactor(0)->MulOpTok(), nullptr);
  EXPECT_EQ(product->GetFactor(1)->MulOp(), moMul);
  EXPECT_EQ(zbTokenText(product->GetFactor(1)->MulOpTok()), "*");
  TzbSqlTerm* quotient = e->GetTerm(3);
  ASSERT_EQ(quotient->FactorCount(), 2);
  EXPECT_EQ(quotient->GetFactor(1)->MulOp(), moDiv);
  // The minus after "/" becomes the sign of the second factor. It neither starts a new term nor
  // touches the 5 in front of it.
  EXPECT_TRUE(quotient->GetFactor(1)->UnaryMinus());
  EXPECT_FALSE(quotient->GetFactor(0)->UnaryMinus());
  EXPECT_EQ(product->GetFactor(1)->Parent(), product);
  // The expression's place is the token before it; none at the start.
  EXPECT_EQ(e->Location(), nullptr);
}

TEST(SqlExpressionBuilder, ColumnAndRoutineReferences) {
  struct Case {
    const char* text;
    const char* database;
    const char* table;
    // This is also nullptr in the tree, as the "t.*" row shows: the table is named but there is no
    // field name to read.
    const char* field;  // nullptr: no field name
    // Told apart from the number of arguments, because "f()" is a call with none while "c" is no
    // call at all.
    bool call;
    int32_t args;
  };
  // Name parts fill up from the right: one part is the field, two are table and field, three add
  // the database. For a routine the qualifier lands in the table's place, so "d.f(1)" has table
  // "d" and field "f". Quotes are removed from the stored names, and blanks inside them stay.
  const std::vector<Case> cases = {
      {"c", "", "", "c", false, 0},
      {"t.c", "", "t", "c", false, 0},
      {"db.t.c", "db", "t", "c", false, 0},
      {"t.*", "", "t", nullptr, false, 0},
      {"f(1, 2)", "", "", "f", true, 2},
      {"f()", "", "", "f", true, 0},
      {"d.f(1)", "", "d", "f", true, 1},
      {"\"my t\".\"c 1\"", "", "my t", "c 1", false, 0},
  };
  for (const Case& c : cases) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    auto* ref = SingleChild<TzbSqlFieldRef>(BareValue(*tree));
    ASSERT_NE(ref, nullptr) << c.text;
    EXPECT_EQ(ref->DatabaseName.Str(), c.database) << c.text;
    EXPECT_EQ(ref->TableNameStr(), c.table) << c.text;
    if (c.field) {
      EXPECT_EQ(ref->FieldNameStr(), c.field) << c.text;
    } else {
      EXPECT_EQ(ref->FieldName(), nullptr) << c.text;
    }
    EXPECT_EQ(ref->HasArgs(), c.call) << c.text;
    ASSERT_EQ(ref->ArgCount(), c.args) << c.text;
    for (int32_t i = 0; i < c.args; ++i) {
      // The texts pass 1, 2 and so on as arguments, so argument i must hold i + 1. This shows that
      // the order is kept and that none is lost.
      EXPECT_EQ(IntegerOf(ref->GetArg(i)), i + 1) << c.text;
      EXPECT_EQ(ref->GetArg(i)->Parent(), ref);
    }
  }
}

// A quoted name is never a function: "PI" names a column, PI the built-in,
// and a stored routine read back must mean the same.
TEST(SqlExpressionBuilder, QuotedNamesStayColumnsThroughTheStream) {
  TCondition condition("\"PI\" + PI > 1");
  auto tree = condition.Build();
  // Collects the field references of a tree in the order Traverse visits them. The checks below
  // rely on the quoted name, which stands first in the text, being found first.
  auto refs = [](TzbSqlNode& aTree) {
    std::vector<TzbSqlFieldRef*> found;
    aTree.Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode)) found.push_back(ref);
        },
        nullptr, true);
    return found;
  };
  std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(zbSqlNodeBytes(*tree), &condition.Owner);
  std::unique_ptr<TzbSqlNode> copy = tree->Clone(&condition.Owner);
  // The same four checks run on the built tree, the one read back and the clone, so a quoted mark
  // lost by either way of copying shows up. The cast gives the three pointers one type, which the
  // braced list needs.
  for (TzbSqlNode* version : {static_cast<TzbSqlNode*>(tree.get()), reloaded.get(), copy.get()}) {
    const std::vector<TzbSqlFieldRef*> found = refs(*version);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0]->Quoted());
    EXPECT_FALSE(found[0]->IsUnqualifiedFunction());
    EXPECT_FALSE(found[1]->Quoted());
    EXPECT_TRUE(found[1]->IsUnqualifiedFunction());
  }
}

// References that resolve differently are different: a quoted name is no
// function, and a call is no column.
TEST(SqlExpressionBuilder, ReferencesEqualOnlyWhenTheyMeanTheSame) {
  // Names compare without regard to case, even quoted ones: "c" and "C" in quotes are equal. What
  // separates references is their kind and their arguments, so the column f differs from the call
  // f(), and f(1) from f(2).
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"PI", "\"PI\"", false}, {"f", "f()", false},       {"f()", "f()", true},
      {"\"c\"", "\"C\"", true}, {"t.c", "T.C", true},      {"f(1)", "f(2)", false},
  };
  for (const auto& [left, right, equal] : cases) {
    TCondition a(left);
    TCondition b(right);
    auto leftTree = a.Build();
    auto rightTree = b.Build();
    // Compared from both sides, because Equals is called on one tree with the other as argument
    // and a check made on one side alone would give different answers.
    EXPECT_EQ(leftTree->Equals(rightTree.get()), equal) << left << " / " << right;
    EXPECT_EQ(rightTree->Equals(leftTree.get()), equal) << left << " / " << right;
  }
}

TEST(SqlExpressionBuilder, LiteralShapes) {
  {
    // Adjacent string literals join into one, and a single N among them makes the whole literal
    // Unicode. The doubled quote is kept as written in the value: ab, c''d and e give abc''de.
    TCondition condition("'ab' N'c''d' 'e'");
    auto tree = condition.Build();
    auto* literal = SingleChild<TzbSQLStringLiteral>(BareValue(*tree));
    ASSERT_NE(literal, nullptr);
    EXPECT_TRUE(literal->IsUnicode());
    EXPECT_EQ(literal->ValueStr(), u"abc''de");
  }
  {
    TCondition condition("'ab' 'c'");
    auto tree = condition.Build();
    auto* literal = SingleChild<TzbSQLStringLiteral>(BareValue(*tree));
    ASSERT_NE(literal, nullptr);
    EXPECT_FALSE(literal->IsUnicode());
  }
  {
    // The minus belongs to the interval literal and not to the parameter or the factor around it,
    // so it is looked up in FNegated. The amount comes from the parameter, which leaves the
    // literal's own text empty.
    TCondition condition("d + INTERVAL -? DAY TO SECOND");
    auto tree = condition.Build();
    TzbSqlSimpleExpression* e = BareValue(*tree);
    ASSERT_EQ(e->TermCount(), 2);
    auto* factor = dynamic_cast<TzbSqlFacLit*>(e->GetTerm(1)->GetFactor(0));
    ASSERT_NE(factor, nullptr);
    auto* interval = dynamic_cast<TzbSqlIntervalLiteral*>(factor->Literal());
    ASSERT_NE(interval, nullptr);
    EXPECT_TRUE(interval->FNegated);
    auto* parameter = dynamic_cast<TzbSqlFacParm*>(interval->Factor());
    ASSERT_NE(parameter, nullptr);
    // The parameter is reached through the literal, but its parent is the factor that holds the
    // literal. Code that walks up from such a parameter does not meet the interval literal.
    EXPECT_EQ(parameter->Parent(), factor);
    EXPECT_EQ(interval->FStartDef, iDay);
    EXPECT_EQ(interval->FEndDef, iSecond);
    EXPECT_EQ(interval->ValueStr(), "");
  }
  {
    TCondition condition("INTERVAL '3' MONTH");
    auto tree = condition.Build();
    auto* interval = SingleChild<TzbSqlIntervalLiteral>(BareValue(*tree));
    ASSERT_NE(interval, nullptr);
    EXPECT_FALSE(interval->FNegated);
    EXPECT_EQ(interval->Factor(), nullptr);
    // The value text keeps its quotes. With a single unit and no TO, the end field stays iUnspec
    // and does not repeat the start field.
    EXPECT_EQ(interval->ValueStr(), "'3'");
    EXPECT_EQ(interval->FStartDef, iMonth);
    EXPECT_EQ(interval->FEndDef, iUnspec);
  }
  struct Case {
    const char* text;
    // The leading blank is part of what is expected. UNKNOWN prints as " NULL" with a blank and
    // the literal NULL without one, so the two rows show different texts.
    const char* shown;  // ToString of the literal
  };
  const std::vector<Case> cases = {
      {"12", " 12"},       {"1.5e3", "1.5e3"},  {"TRUE", " TRUE"}, {"FALSE", " FALSE"},
      {"UNKNOWN", " NULL"}, {"NULL", "NULL"},
  };
  for (const Case& c : cases) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    auto* literal = SingleChild<TzbSqlLiteral>(BareValue(*tree));
    ASSERT_NE(literal, nullptr) << c.text;
    EXPECT_EQ(literal->ToString(), c.shown) << c.text;
  }
}

// Digits beyond the 64-bit range wrapped silently into another number; they
// now keep their exact digits as a floating-point literal, and the negated
// smallest integer is that integer.
TEST(SqlExpressionBuilder, IntegerLiteralsBeyondSixtyFourBits) {
  struct Case {
    const char* text;
    bool integer;        // an integer literal, else a floating-point one
    int64_t value;       // of an integer literal
    const char* digits;  // of a floating-point literal
    bool minus;          // the factor's unary minus
  };
  // The limits are tried from both sides. The minus of -9223372036854775808 goes into the value,
  // so the factor has no sign, while one less becomes a floating-point literal with the sign on
  // the factor. Leading zeros do not count towards the size. 18446744073709551617 is 2^64 + 1 and
  // would wrap to 1; 99999999999999999999 would wrap to 7766279631452241919, which is positive, so
  // a test for a changed sign would not notice it.
  const Case cases[] = {
      {"9223372036854775807", true, INT64_MAX, "", false},
      {"09223372036854775807", true, INT64_MAX, "", false},
      {"-9223372036854775807", true, INT64_MAX, "", true},
      {"-9223372036854775808", true, INT64_MIN, "", false},
      {"-009223372036854775808", true, INT64_MIN, "", false},
      {"9223372036854775808", false, 0, "9223372036854775808", false},
      {"-9223372036854775809", false, 0, "9223372036854775809", true},
      {"18446744073709551617", false, 0, "18446744073709551617", false},
      {"99999999999999999999", false, 0, "99999999999999999999", false},
      {"123456789012345678901234567890", false, 0, "123456789012345678901234567890", false},
  };
  for (const Case& c : cases) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    TzbSqlSimpleExpression* value = BareValue(*tree);
    ASSERT_NE(value, nullptr) << c.text;
    auto* factor = dynamic_cast<TzbSqlFacLit*>(value->SingleFactor());
    ASSERT_NE(factor, nullptr) << c.text;
    // The sign is checked apart from the value, since the two together make the number: INT64_MAX
    // with a minus is -9223372036854775807, and INT64_MIN must come without one or it would be
    // negated again.
    EXPECT_EQ(factor->UnaryMinus(), c.minus) << c.text;
    if (c.integer) {
      auto* literal = dynamic_cast<TzbSqlIntegerLiteral*>(factor->Literal());
      ASSERT_NE(literal, nullptr) << c.text;
      EXPECT_EQ(literal->FValue, c.value) << c.text;
    } else {
      auto* literal = dynamic_cast<TzbSqlFloatLiteral*>(factor->Literal());
      ASSERT_NE(literal, nullptr) << c.text;
      EXPECT_EQ(literal->ValueStr(), c.digits) << c.text;
    }
    // What is stored reads back as the same tree.
    TzbSqlBlock owner(nullptr);
    // Read back under a block of its own, which is declared first so that it outlives the reloaded
    // tree.
    std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(zbSqlNodeBytes(*tree), &owner);
    EXPECT_TRUE(tree->Equals(reloaded.get())) << c.text;
  }

  // In a comparison the value is the literal's, not a wrapped one.
  TCondition compared("a = 9223372036854775808");
  auto tree = compared.Build();
  auto* comparison = dynamic_cast<TzbSqlCPSimple*>(FirstPrimary(*tree));
  ASSERT_NE(comparison, nullptr);
  // Here -1 is the helper's mark for "not an integer literal". The lines below then show that the
  // operand is a floating-point literal with its digits intact.
  EXPECT_EQ(IntegerOf(comparison->SimpleExp2()), -1);
  auto* right = SingleChild<TzbSqlFloatLiteral>(comparison->SimpleExp2());
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->ValueStr(), "9223372036854775808");
}

TEST(SqlExpressionBuilder, ParametersAreNumberedInTextOrder) {
  // The three markers stand in different places: in a sum, inside an interval literal and in the
  // second comparison. Their indexes 0, 1 and 2 must follow the text whatever node holds them.
  TCondition condition("x + ? > INTERVAL ? DAY AND y = ?");
  auto tree = condition.Build();
  EXPECT_EQ(condition.Owner.Parameters(), 3);
  auto* left = dynamic_cast<TzbSqlCPSimple*>(FirstPrimary(*tree));
  // AND joins factors within one term, so the second comparison is factor 1 of term 0 and not a
  // second term.
  auto* right = dynamic_cast<TzbSqlCPSimple*>(tree->GetCondTerm(0)->GetCondFactor(1)->CondPrimary());
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  auto* first = dynamic_cast<TzbSqlFacParm*>(left->SimpleExp1()->GetTerm(1)->GetFactor(0));
  auto* interval = SingleChild<TzbSqlIntervalLiteral>(left->SimpleExp2());
  // A parameter is itself a factor and not the child of one, so SingleChild would not find it.
  auto* last = dynamic_cast<TzbSqlFacParm*>(right->SimpleExp2()->SingleFactor());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(interval, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(first->ParmIndex(), 0);
  EXPECT_EQ(dynamic_cast<TzbSqlFacParm*>(interval->Factor())->ParmIndex(), 1);
  EXPECT_EQ(last->ParmIndex(), 2);
}

TEST(SqlExpressionBuilder, SpecialFunctionsAndAggregates) {
  {
    TCondition condition("CAST(NULL AS INTEGER)");
    auto tree = condition.Build();
    auto* func = dynamic_cast<TzbSqlFacFunc*>(BareValue(*tree)->SingleFactor());
    ASSERT_NE(func, nullptr);
    auto* node = dynamic_cast<TzbSqlsfCast*>(func->ScalarFunc());
    ASSERT_NE(node, nullptr);
    // A NULL operand is stored as no expression at all. Code that reads a cast has to expect
    // nullptr here and treat it as NULL.
    EXPECT_EQ(node->Exp(), nullptr);
    EXPECT_EQ(node->DataType(), zbtInt32);
    EXPECT_EQ(zbTokenText(node->Location()), "(");
  }
  // One row for each form of type clause. CHAR and VARCHAR both give zbtNullString; in these rows
  // they differ in the decimals, 1 for CHAR(5) and 0 for VARCHAR. COLLATE and LOCALE create
  // compare flags, and CODEPAGE alone does not.
  struct Cast {
    const char* text;
    TzbFieldType type;
    int32_t size;
    int32_t decimals;
    const char* collation;
    int32_t locale;
    int32_t codePage;
    bool compareFlags;
  };
  // The target type is the one written, with everything the type clause says.
  const std::vector<Cast> casts = {
      {"CAST(x AS VARCHAR(20))", zbtNullString, 20, 0, "", 0, 0, false},
      {"CAST(x AS CHAR(5) COLLATE 'de' IGNORE NONSPACE)", zbtNullString, 5, 1, "de", 0, 0, true},
      {"CAST(x AS NVARCHAR(3) LOCALE 1031)", zbtWideString, 3, 0, "", 1031, 0, true},
      {"CAST(x AS VARCHAR(4) CODEPAGE 1252)", zbtNullString, 4, 0, "", 0, 1252, false},
      {"CAST(x AS DECIMAL(10, 2))", zbtBCD, 10, 2, "", 0, 0, false},
      {"CAST(x AS DATE)", zbtDate, 0, 0, "", 0, 0, false},
      {"CAST(NULL AS BIGINT)", zbtInt64, 0, 0, "", 0, 0, false},
  };
  for (const Cast& c : casts) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    auto* func = dynamic_cast<TzbSqlFacFunc*>(BareValue(*tree)->SingleFactor());
    // Passes a null factor on, so that a wrong node kind ends in the assertion with the text of
    // the case and not in a null access.
    auto* node = func ? dynamic_cast<TzbSqlsfCast*>(func->ScalarFunc()) : nullptr;
    ASSERT_NE(node, nullptr) << c.text;
    EXPECT_EQ(node->DataType(), c.type) << c.text;
    EXPECT_EQ(node->Size(), c.size) << c.text;
    EXPECT_EQ(node->DecimalPlaces(), c.decimals) << c.text;
    EXPECT_EQ(node->CollationNameStr(), c.collation) << c.text;
    // A 0 in the table means that the row names no locale, and the node's value is then not
    // compared. The code page below is handled alike.
    if (c.locale) {
      EXPECT_EQ(node->Locale(), c.locale) << c.text;
    }
    if (c.codePage) {
      EXPECT_EQ(node->CodePage(), c.codePage) << c.text;
    }
    EXPECT_EQ(node->CompareFlags() != nullptr, c.compareFlags) << c.text;
    if (node->CompareFlags()) {
      EXPECT_EQ(node->CompareFlags()->Parent(), node) << c.text;
    }
  }
  {
    // The form with an operand fills the simple list and leaves the other one null; the form
    // without an operand does the reverse. As with CAST, a branch that yields NULL has a null
    // expression, so the first THEN is nullptr while the second holds 3.
    TCondition condition("CASE x WHEN 1 THEN NULL WHEN 2 THEN 3 ELSE 4 END");
    auto tree = condition.Build();
    auto* func = dynamic_cast<TzbSqlFacFunc*>(BareValue(*tree)->SingleFactor());
    auto* node = dynamic_cast<TzbSqlsfCase*>(func->ScalarFunc());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->CaseOperand(), nullptr);
    ASSERT_NE(node->SimpleWhenClauseList(), nullptr);
    EXPECT_EQ(node->WhenClauseList(), nullptr);
    ASSERT_EQ(node->SimpleWhenClauseList()->Count(), 2);
    EXPECT_EQ(node->SimpleWhenClauseList()->GetItem(0)->ThenExp(), nullptr);
    EXPECT_EQ(IntegerOf(node->SimpleWhenClauseList()->GetItem(1)->ThenExp()), 3);
    EXPECT_EQ(IntegerOf(node->ElseExp()), 4);
  }
  {
    TCondition condition("CASE WHEN x > 1 THEN 1 ELSE NULL END");
    auto tree = condition.Build();
    auto* func = dynamic_cast<TzbSqlFacFunc*>(BareValue(*tree)->SingleFactor());
    auto* node = dynamic_cast<TzbSqlsfCase*>(func->ScalarFunc());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->CaseOperand(), nullptr);
    ASSERT_NE(node->WhenClauseList(), nullptr);
    ASSERT_EQ(node->WhenClauseList()->Count(), 1);
    EXPECT_NE(node->WhenClauseList()->GetItem(0)->WhenExp(), nullptr);
    // ELSE NULL also leaves a null expression, so a null ElseExp does not prove that ELSE was left
    // out of the text.
    EXPECT_EQ(node->ElseExp(), nullptr);
  }
  struct Trim {
    const char* text;
    TzbSqlLTB side;
    const char* arg1;  // ToString of the arguments, "" for none
    const char* arg2;
  };
  // With one operand it is Arg1, whether FROM is written or not. With two, Arg1 holds the
  // characters to remove and Arg2 the source, so the place of the source depends on whether Arg2
  // is set. Without a side the result is ltbBoth, and "TRIM()" builds with neither argument.
  const std::vector<Trim> trims = {
      {"TRIM(x)", ltbBoth, " x", ""},
      {"TRIM(LEADING 'a' FROM x)", ltbLeading, "'a'", " x"},
      {"TRIM(LEADING FROM s)", ltbLeading, " s", ""},
      {"TRIM(TRAILING s)", ltbTrailing, " s", ""},
      {"TRIM(BOTH FROM s)", ltbBoth, " s", ""},
      {"TRIM('a' FROM s)", ltbBoth, "'a'", " s"},
      {"TRIM()", ltbBoth, "", ""},
  };
  for (const Trim& c : trims) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    auto* func = dynamic_cast<TzbSqlFacFunc*>(BareValue(*tree)->SingleFactor());
    auto* node = dynamic_cast<TzbSqlsfTrim*>(func->ScalarFunc());
    ASSERT_NE(node, nullptr) << c.text;
    EXPECT_EQ(node->LTB(), c.side) << c.text;
    EXPECT_EQ(node->Arg1() ? node->Arg1()->ToString() : "", c.arg1) << c.text;
    EXPECT_EQ(node->Arg2() ? node->Arg2()->ToString() : "", c.arg2) << c.text;
  }
  struct Aggregate {
    const char* text;
    TzbSQLAggFunction function;
    bool distinct;
    bool argument;
  };
  // COUNT(*) is the row without an argument, and it is known by its null expression. ALL leaves no
  // trace in the checked fields: "COUNT(ALL a)" is simply not distinct.
  const std::vector<Aggregate> aggregates = {
      {"COUNT(*)", agCount, false, false},    {"COUNT(DISTINCT a)", agCount, true, true},
      {"COUNT(ALL a)", agCount, false, true}, {"MIN(a)", agMin, false, true},
      {"MAX(a)", agMax, false, true},         {"SUM(DISTINCT a)", agSum, true, true},
      {"AVG(a)", agAvg, false, true},         {"MED(a)", agMed, false, true},
      {"STD(a)", agSTD, false, true},         {"LIST(a)", agList, false, true},
  };
  for (const Aggregate& c : aggregates) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    auto* aggregate = SingleChild<TzbSqlAggregate>(BareValue(*tree));
    ASSERT_NE(aggregate, nullptr) << c.text;
    EXPECT_EQ(aggregate->AgFunction(), c.function) << c.text;
    EXPECT_EQ(aggregate->Distinct(), c.distinct) << c.text;
    EXPECT_EQ(aggregate->SimpleExpression() != nullptr, c.argument) << c.text;
  }
}

TEST(SqlExpressionBuilder, ConditionsAndPredicates) {
  {
    // AND binds tighter than OR, which gives two terms: the first with two factors, the second
    // with the bare value c. NOT is a mark on its factor and makes no node of its own.
    TCondition condition("a = 1 AND NOT b < 2 OR c");
    auto tree = condition.Build();
    ASSERT_EQ(tree->CondTermCount(), 2);
    TzbSqlCondTerm* first = tree->GetCondTerm(0);
    ASSERT_EQ(first->CondFactorCount(), 2);
    EXPECT_FALSE(first->GetCondFactor(0)->UnaryNot());
    EXPECT_TRUE(first->GetCondFactor(1)->UnaryNot());
    // A factor's place is the word that joins it to the one before, so for the negated factor it
    // is AND and not NOT.
    EXPECT_EQ(zbTokenText(first->GetCondFactor(1)->Location()), "AND");
    EXPECT_EQ(zbTokenText(tree->GetCondTerm(1)->Location()), "OR");
    auto* comparison = dynamic_cast<TzbSqlCPSimple*>(first->GetCondFactor(0)->CondPrimary());
    ASSERT_NE(comparison, nullptr);
    EXPECT_EQ(comparison->RelOp(), roEQ);
    EXPECT_EQ(zbTokenText(comparison->RelOpTok()), "=");
    // The left operand was built first and then handed to its predicate.
    EXPECT_EQ(comparison->SimpleExp1()->Parent(), comparison);
    EXPECT_EQ(comparison->SimpleExp2()->Parent(), comparison);
    EXPECT_EQ(comparison->Parent(), first->GetCondFactor(0));
    // The operand has the statement as its owner even though it was built before the predicate
    // that became its parent.
    EXPECT_EQ(comparison->SimpleExp1()->Owner(), &condition.Owner);
  }
  const std::vector<std::pair<const char*, TzbSqlRelOp>> operators = {
      {"a = 1", roEQ}, {"a <= 1", roLE}, {"a < 1", roL},           {"a > 1", roG},
      {"a >= 1", roGE}, {"a <> 1", roNE}, {"a % 'x'", roBeginsWith}, {"a %% 'x'", roDoesNotBeginWith},
  };
  for (const auto& [text, relOp] : operators) {
    TCondition condition(text);
    auto tree = condition.Build();
    auto* comparison = dynamic_cast<TzbSqlCPSimple*>(FirstPrimary(*tree));
    ASSERT_NE(comparison, nullptr) << text;
    EXPECT_EQ(comparison->RelOp(), relOp) << text;
  }
  {
    TCondition condition("x NOT BETWEEN 1 AND 5");
    auto tree = condition.Build();
    auto* between = dynamic_cast<TzbSqlCPBetween*>(FirstPrimary(*tree));
    ASSERT_NE(between, nullptr);
    // The NOT inside "x NOT BETWEEN" is kept by the predicate itself, unlike a NOT written in
    // front of a condition, which is marked on the factor. LIKE below does the same.
    EXPECT_TRUE(between->Negated());
    EXPECT_EQ(between->SimpleExp()->Parent(), between);
    EXPECT_EQ(IntegerOf(between->SimpleLow()), 1);
    EXPECT_EQ(IntegerOf(between->SimpleHigh()), 5);
  }
  {
    TCondition condition("s NOT LIKE 'a%' ESCAPE '!' IGNORE CASE");
    auto tree = condition.Build();
    auto* like = dynamic_cast<TzbSqlCPLike*>(FirstPrimary(*tree));
    ASSERT_NE(like, nullptr);
    EXPECT_TRUE(like->Negated());
    EXPECT_TRUE(like->IgnoreCase());
    EXPECT_NE(like->PatternExp(), nullptr);
    EXPECT_NE(like->EscapeExp(), nullptr);
    EXPECT_EQ(like->SimpleExp()->Parent(), like);
  }
  {
    TCondition condition("s LIKE 'a%'");
    auto tree = condition.Build();
    auto* like = dynamic_cast<TzbSqlCPLike*>(FirstPrimary(*tree));
    ASSERT_NE(like, nullptr);
    EXPECT_FALSE(like->Negated());
    EXPECT_FALSE(like->IgnoreCase());
    EXPECT_EQ(like->EscapeExp(), nullptr);
  }
  {
    TCondition condition("x NOT IN (1, 2, 3)");
    auto tree = condition.Build();
    auto* in = dynamic_cast<TzbSqlCPIn*>(FirstPrimary(*tree));
    ASSERT_NE(in, nullptr);
    auto* clause = dynamic_cast<TzbSqlInSimple*>(in->InClause());
    ASSERT_NE(clause, nullptr);
    // For IN the negation sits on the clause behind the predicate. The list items also have that
    // clause as their parent and not the list they are read from.
    EXPECT_TRUE(clause->Negated());
    ASSERT_EQ(clause->List()->Count(), 3);
    EXPECT_EQ(IntegerOf(clause->List()->GetItem(2)), 3);
    EXPECT_EQ(clause->List()->GetItem(0)->Parent(), clause);
  }
  const std::vector<std::tuple<const char*, TzbSqlIsOp, bool>> isTests = {
      {"x IS NULL", ioNull, false},       {"x IS NOT NULL", ioNull, true},
      {"x IS TRUE", ioTrue, false},       {"x IS NOT FALSE", ioFalse, true},
      {"x IS UNKNOWN", ioUnknown, false},
  };
  for (const auto& [text, op, negated] : isTests) {
    TCondition condition(text);
    auto tree = condition.Build();
    auto* is = dynamic_cast<TzbSqlCPIs*>(FirstPrimary(*tree));
    ASSERT_NE(is, nullptr) << text;
    EXPECT_EQ(is->IsOp(), op) << text;
    // IS NOT is kept on the predicate under the same method name that a condition factor uses for
    // a leading NOT. They are separate marks, so "NOT x IS NULL" and "x IS NOT NULL" are different
    // trees.
    EXPECT_EQ(is->UnaryNot(), negated) << text;
  }
}

TEST(SqlExpressionBuilder, SubqueryPredicatesKeepTheirPlace) {
  struct Case {
    const char* text;
    // A plain function pointer is enough because the lambdas capture nothing. Each one casts first
    // and tests the result, so a predicate of the wrong kind gives false and the case is reported
    // with its text.
    bool (*check)(TzbSqlCP*);
  };
  // MATCH SIMPLE is stored as moUnspec. With ALL or SOME the subquery hangs on its own clause, and
  // in the ALL row the second operand is checked to be null. SOME is told from ALL by All() being
  // false. In the last row the subquery is an ordinary operand, held by a factor of the first
  // expression.
  const std::vector<Case> cases = {
      {"EXISTS (SELECT a FROM t)", [](TzbSqlCP* aP) { return dynamic_cast<TzbSqlCPExists*>(aP) != nullptr; }},
      {"UNIQUE (SELECT a FROM t UNION SELECT b FROM u)",
       [](TzbSqlCP* aP) { return dynamic_cast<TzbSqlCPUnique*>(aP) != nullptr; }},
      {"x IN (SELECT a FROM t)",
       [](TzbSqlCP* aP) {
         auto* in = dynamic_cast<TzbSqlCPIn*>(aP);
         return in && dynamic_cast<TzbSqlInSub*>(in->InClause()) && !in->InClause()->Negated();
       }},
      {"x MATCH UNIQUE FULL (SELECT a FROM t)",
       [](TzbSqlCP* aP) {
         auto* match = dynamic_cast<TzbSqlCPMatch*>(aP);
         return match && match->Unique() && match->Option() == moFull;
       }},
      {"x MATCH SIMPLE (SELECT a FROM t)",
       [](TzbSqlCP* aP) {
         auto* match = dynamic_cast<TzbSqlCPMatch*>(aP);
         return match && !match->Unique() && match->Option() == moUnspec;
       }},
      {"x >= ALL (SELECT a FROM t)",
       [](TzbSqlCP* aP) {
         auto* c = dynamic_cast<TzbSqlCPSimple*>(aP);
         return c && c->RelOp() == roGE && c->AllOrAnyClause() && c->AllOrAnyClause()->All() &&
                !c->SimpleExp2();
       }},
      {"x = SOME (SELECT a FROM t)",
       [](TzbSqlCP* aP) {
         auto* c = dynamic_cast<TzbSqlCPSimple*>(aP);
         return c && c->AllOrAnyClause() && !c->AllOrAnyClause()->All();
       }},
      {"(SELECT a FROM t WHERE b = ?) > 1",
       [](TzbSqlCP* aP) {
         auto* c = dynamic_cast<TzbSqlCPSimple*>(aP);
         return c && dynamic_cast<TzbSqlFacSub*>(c->SimpleExp1()->SingleFactor());
       }},
  };
  for (const Case& c : cases) {
    TCondition condition(c.text);
    auto tree = condition.Build();
    EXPECT_TRUE(c.check(FirstPrimary(*tree))) << c.text;
  }
  TCondition contains("CONTAINS (idx, 'a' AND NOT STARTS WITH 'b' OR 'c')");
  auto tree = contains.Build();
  auto* built = dynamic_cast<TzbSqlCPContains*>(FirstPrimary(*tree));
  ASSERT_NE(built, nullptr);
  // OR splits the search condition as it does an ordinary one: 'a' AND NOT STARTS WITH 'b' is the
  // first term and 'c' the second.
  EXPECT_EQ(built->TermCount(), 2);
}

// Everything the builder makes that the node stream stores: written and read
// back, the tree equals the original and prints alike.
TEST(SqlExpressionBuilder, BuiltTreesSurviveTheStream) {
  // None of these texts holds a parameter or a subquery. A new kind of node that the stream stores
  // should get a text here, since writing, reading, comparing and printing are then all covered by
  // the loop below.
  const std::vector<const char*> corpus = {
      "a + 1 * -b / 2 - c || 'x' = d",
      "t.c = t.d AND NOT e > 1 OR f <= 2",
      "x % 'ab' AND y %% 'c' AND z <> 1 AND w < 2 AND v >= 3",
      "x NOT BETWEEN 1 AND 5 OR x BETWEEN -1 AND 1",
      "s NOT LIKE 'a%' ESCAPE '!' IGNORE CASE AND s LIKE 'b_'",
      "x IN (1, 2, 3) AND x NOT IN (4)",
      "x IS NOT NULL AND x IS TRUE AND x IS FALSE AND NOT x IS UNKNOWN",
      "'a' 'b' N'c' = 'abc'",
      "1.5e3 > 12 AND TRUE AND NOT FALSE",
      "d = DATE '2024-01-02' OR t = TIME '10:11:12' OR s = TIMESTAMP '2024-01-02 10:11:12'",
      "d + INTERVAL '1 2:3:4' DAY TO SECOND > d - INTERVAL -'2' YEAR",
      "b = X'0AFF' 'bb' AND g = GUID '{01234567-89AB-CDEF-0123-456789ABCDEF}'",
      "u = U&'ab' AND NULL IS NULL",
      "f(1, 2) + d.f(1) > 0",
      "CASE x WHEN 1 THEN NULL WHEN 2 THEN 3 ELSE 4 END = CASE WHEN x > 1 THEN 'a' END",
      "CAST(NULL AS INTEGER) IS NULL AND CAST(x AS INTEGER) > 1",
      "CAST(x AS VARCHAR(20) COLLATE 'de' IGNORE WIDTH) = CAST(y AS DECIMAL(10, 2))",
      "CHAR_LENGTH(s USING OCTETS) + CHARACTER_LENGTH(s) + OCTET_LENGTH(s) > 1",
      "COALESCE(a, b, 1) = NULLIF(a, 1)",
      "EXTRACT(YEAR FROM d) + EXTRACT(SECOND FROM d) > 0",
      "POSITION('a' IN s USING OCTETS) = 1 AND SUBSTRING(s FROM 2 FOR 3 USING OCTETS) = SUBSTRING(s FROM 1)",
      "SYSTEM_ROW# > 1",
      "TRIM(x) = TRIM(LEADING 'a' FROM x) AND TRIM(TRAILING FROM s) = TRIM(BOTH s)",
      "COUNT(*) + COUNT(DISTINCT a) + SUM(ALL a) > MIN(a) + MAX(a) + AVG(a) + MED(a) + STD(a)",
      "LIST(a) = ''",
      "(a = 1 OR b = 2) AND (c)",
  };
  for (const char* text : corpus) {
    TCondition condition(text);
    auto tree = condition.Build();
    // Kept for the last check of the loop, which is stricter than Equals: names that differ in
    // case count as equal, but their bytes need not be the same.
    const TzbBytes bytes = zbSqlNodeBytes(*tree);
    std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(bytes, &condition.Owner);
    ASSERT_NE(reloaded, nullptr) << text;
    EXPECT_TRUE(reloaded->Equals(tree.get())) << text;
    EXPECT_TRUE(tree->Equals(reloaded.get())) << text;
    EXPECT_EQ(reloaded->ToString(), tree->ToString()) << text;
    // A second generation stores the same bytes.
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), bytes) << text;
  }
}

TEST(SqlExpressionBuilder, TrimWithOnlyFromStoresAndMeansTheSourceAlone) {
  // Used further down to work out the value of the built and the reloaded tree, so the test covers
  // what the expression yields as well as its shape.
  TzbSqlContext context(nullptr, 0, nullptr);
  TCondition withFrom("TRIM(LEADING FROM '  ab  ')");
  TCondition without("TRIM(LEADING '  ab  ')");
  auto fromTree = withFrom.Build();
  auto plainTree = without.Build();
  EXPECT_TRUE(fromTree->Equals(plainTree.get()));
  EXPECT_EQ(fromTree->ToString(), plainTree->ToString());
  EXPECT_EQ(zbSqlNodeBytes(*fromTree), zbSqlNodeBytes(*plainTree));

  std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(zbSqlNodeBytes(*fromTree), &withFrom.Owner);
  // The stream gives back a plain node, while BareValue needs the condition itself. The pointer is
  // borrowed, and reloaded still owns the tree.
  auto* condition = dynamic_cast<TzbSqlCondExp*>(reloaded.get());
  ASSERT_NE(condition, nullptr);
  for (TzbSqlCondExp* tree : {fromTree.get(), condition}) {
    TzbSqlSimpleExpression* value = BareValue(*tree);
    ASSERT_NE(value, nullptr);
    // LEADING with no characters named removes the blanks on the left, so "  ab  " keeps the two
    // on the right.
    EXPECT_EQ(value->GetValue(&context).AsWideString(), u"ab  ");
  }
}

// The deepest nesting the recogniser accepts builds too: the replay never
// nests deeper than the parse did.
TEST(SqlExpressionBuilder, DeepestAcceptedNestingBuilds) {
  std::string deepest;
  // Deepens until the parser first refuses and keeps the last text it took, so the test follows
  // the parser's limit without naming it. Depth 2 gives "((-a)) = 1". The bound of 400 ends the
  // loop even if nothing is refused.
  for (int depth = 1; depth < 400; ++depth) {
    const std::string text = std::string(depth, '(') + "-a" + std::string(depth, ')') + " = 1";
    if (!zbSqlTryParse(text, true).Parsed) break;
    deepest = text;
  }
  // A text has twice the depth plus 6 characters, so more than 10 means a depth of at least 3.
  // This fails if the loop stopped early and left an empty or trivial text.
  ASSERT_GT(deepest.size(), 10u);
  TCondition condition(deepest);
  EXPECT_NE(condition.Build(), nullptr);
}

// Codes that do not belong to the tokens end in the builder's internal
// error, never in a crash or a tree built from a guess; the sanitizer build
// checks that nothing leaks on the way out.
TEST(SqlExpressionBuilder, AlteredCodeListsEndInAnInternalError) {
  const std::vector<const char*> texts = {
      "a + 1 * -b / 2 - c || 'x' = d OR NOT e BETWEEN 1 AND f(2, 3)",
      "CASE x WHEN 1 THEN NULL ELSE TRIM(LEADING 'a' FROM s) END IN (1, 2) AND y IS NOT NULL",
      "SUBSTRING(s FROM 2 FOR 3 USING OCTETS) LIKE 'a%' ESCAPE '!' IGNORE CASE",
      "d + INTERVAL -? DAY TO SECOND > CAST(NULL AS INTEGER) AND COUNT(DISTINCT a) > 1",
      "x = ANY (SELECT a FROM t) OR EXISTS (SELECT b FROM u) OR x MATCH FULL (SELECT c FROM v)",
  };
  // The fixed seed makes each run alter the codes in the same way, so a failure can be repeated
  // and the count at the end is stable.
  std::mt19937 random(1207);
  int refused = 0;
  for (const char* text : texts) {
    TCondition condition(text);
    // A copy of the codes as parsed. Each round starts from it again, so the alterations do not
    // add up although the same parser is used throughout.
    const std::vector<int32_t> codes = condition.Result.Parser->Codes();
    ASSERT_FALSE(codes.empty());
    for (int round = 0; round < 60; ++round) {
      std::vector<int32_t> altered = codes;
      switch (random() % 4) {
        // Writes a value from -2 to 13 over one code. The cast to a signed type comes before the
        // subtraction; without it 0 - 2 would be worked out unsigned.
        case 0: altered[random() % altered.size()] = static_cast<int32_t>(random() % 16) - 2; break;
        // The new length lies between 0 and one less than the old, so at least one code is cut
        // off, and the list may become empty.
        case 1: altered.resize(random() % altered.size()); break;
        case 2: altered.push_back(static_cast<int32_t>(random() % 3)); break;
        // The two places may be the same or hold equal codes, and then nothing changes. Which of
        // the two is drawn first makes no difference to a swap.
        default: std::swap(altered[random() % altered.size()], altered[random() % altered.size()]); break;
      }
      condition.Result.Parser->SetCodes(altered);
      try {
        // An altered list may still describe a valid tree, so a build that succeeds is accepted as
        // long as it returns one. An exception of another type is not caught below and fails the
        // test.
        EXPECT_NE(condition.Build(), nullptr);
      } catch (const EzbInternalSQLException&) {
        ++refused;
      }
    }
  }
  // Five texts with 60 rounds each make 300 builds, and more than half must be refused. Without
  // this the test would also pass if the alterations hardly ever did any harm.
  EXPECT_GT(refused, 150);
}

}  // namespace

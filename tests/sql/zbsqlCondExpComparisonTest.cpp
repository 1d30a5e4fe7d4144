// The comparison predicate and the quantified comparisons over a sub-query.
#include <gtest/gtest.h>

#include <limits>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlPredicateTestSupport.h"

namespace {

// The sub-query contract: every answer of the shared table, in every order
// of the case's rows.
TEST(SubqueryContract, FakeAnswersEveryCaseInEveryOrder) {
  for (const TzbSubqueryCase& c : zbSubqueryCases())
    for (const std::vector<Variant>& rows : zbRowOrders(c.Rows)) {
      TzbFakeSubquery select(nullptr, rows);
      EXPECT_EQ(zbTruthText(zbAskSubquery(select, nullptr, c)), zbTruthText(c.Expected)) << c.Text;
    }
}

TEST(SubqueryContract, FakeInTrimsTextAsAsked) {
  TzbFakeSubquery select(nullptr, {Variant(u"ab  ")}, zbtNullString);
  EXPECT_EQ(zbTruthText(select.CheckForValue(nullptr, Variant(u" ab"), false)), "FALSE");
  EXPECT_EQ(zbTruthText(select.CheckForValue(nullptr, Variant(u" ab"), true)), "TRUE");
  select.Columns().AddColumn("b", nullptr);
  EXPECT_THROW(select.CheckForValue(nullptr, Variant(u"ab"), true), EzbInternalSQLException);
}

class SqlComparison : public TzbPredicateTest {};

struct TComparisonCase {
  std::string Left, Operator, Right;
  Variant A;  // the value of column a
  const char* Expected;
};

TEST_F(SqlComparison, ThreeValuedAnswers) {
  TzbPredicateField& a = AddColumn("a", zbtInt32, Variant::Null());
  AddColumn("c", zbtNullString, Variant(u"abc  "), 5);  // CHAR(5), stored padded
  AddColumn("v", zbtNullString, Variant(u"abc  "));     // VARCHAR
  const Variant N = Variant::Null();
  const Variant one(int32_t{1});
  const TComparisonCase cases[] = {
      {"NULL", "=", "1", N, "NULL"},
      {"1", "=", "1", N, "TRUE"},
      {"1", "<", "2", N, "TRUE"},
      {"2", "<=", "1", N, "FALSE"},
      {"2", ">", "1", N, "TRUE"},
      {"1", ">=", "2", N, "FALSE"},
      {"1", "<>", "2", N, "TRUE"},
      {"a", "=", "1", one, "TRUE"},
      {"a", "<>", "1", one, "FALSE"},
      {"a", "=", "1", N, "NULL"},
      {"1", "=", "a", N, "NULL"},
      // NULL compares with nothing, a Null value included.
      {"a", "=", "NULL", N, "NULL"},
      {"a", "<>", "NULL", N, "NULL"},
      {"a", "=", "NULL", one, "NULL"},
      {"NULL", "<>", "a", N, "NULL"},
      // A literal takes the padding rule of the column it meets.
      {"'abc'", "=", "c", N, "TRUE"},
      {"c", "=", "'abc'", N, "TRUE"},
      {"'abc'", "=", "v", N, "FALSE"},
      {"v", ">", "'abc'", N, "TRUE"},
  };
  for (const TComparisonCase& c : cases) {
    a.Value = c.A;
    auto predicate = Comparison(c.Left, c.Operator, c.Right);
    EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), c.Expected) << predicate->ToString();
  }
}

TEST_F(SqlComparison, ConstantsFoldOnceNullIncluded) {
  auto predicate = std::make_unique<TzbSqlCPSimple>(&Statement);
  auto left = std::make_unique<TzbSqlSimpleExpression>(predicate.get());
  TzbTestValueFac* one = zbTestAddValue(*zbTestAddTerm(*left), Variant(int32_t{1}), zbtInt32);
  one->Static = true;
  auto right = std::make_unique<TzbSqlSimpleExpression>(predicate.get());
  TzbTestValueFac* other = zbTestAddValue(*zbTestAddTerm(*right), Variant(int32_t{1}), zbtInt32);
  other->Static = true;
  predicate->SetSimpleExp1(std::move(left));
  predicate->SetRelOp(roEQ);
  predicate->SetSimpleExp2(std::move(right));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), "TRUE");
  EXPECT_TRUE(predicate->HasStaticValue(nullptr));
  EXPECT_EQ(one->Evaluations + other->Evaluations, 2);

  // NULL = 1 folds to Null, and a condition over it is unknown.
  TzbSqlCondExp condition(&Statement);
  AddFactor(condition, Comparison("NULL", "=", "1"));
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbUnknown);
  EXPECT_TRUE(condition.GetCondTerm(0)->GetCondFactor(0)->CondPrimary()->HasStaticValue(nullptr));
}

TEST_F(SqlComparison, IncomparableTypesFailAtFirstEvaluationOnly) {
  AddColumn("a", zbtInt32, Variant(int32_t{1}));
  AddColumn("s", zbtNullString, Variant(u"x"));
  const std::string expected = "Type mismatch (zbtInt32 <> zbtNullString) when comparing  [ a = s]";
  // Never evaluated (no rows to read): no error, the constant check included.
  TzbSqlCondExp condition(&Statement);
  TzbSqlCondFactor* factor = AddFactor(condition, Comparison("a", "=", "s"));
  EXPECT_FALSE(factor->HasStaticValue(nullptr));
  // The first row fails.
  EXPECT_EQ(zbSqlErrorText([&] { condition.AsBoolean(nullptr); }).rfind(expected, 0), 0u)
      << zbSqlErrorText([&] { condition.AsBoolean(nullptr); });
  // Filter and check statements validate when they bind.
  auto validated = Comparison("a", "=", "s");
  EXPECT_EQ(zbSqlErrorText([&] { validated->Validate(nullptr); }).rfind(expected, 0), 0u);
  // The operator's place comes before the text: its own token, else the
  // enclosing factor's.
  TzbSqlTestTokens tokens("a = s");
  factor->SetLocation(tokens[1]);
  auto* placed = static_cast<TzbSqlCPSimple*>(factor->CondPrimary());
  EXPECT_EQ(placed->RelopLoc(), " at line 1, pos 3");
  placed->TypeChecked = false;
  EXPECT_EQ(zbSqlErrorText([&] { placed->GetValue(nullptr); })
                .rfind("Type mismatch (zbtInt32 <> zbtNullString) when comparing  at line 1, pos 3 [ a = s]", 0),
            0u);
}

TEST_F(SqlComparison, EqualTypedFieldsUseTheNativeComparer) {
  TzbPredicateField& a = AddColumn("a", zbtInt32, Variant(int32_t{3}));
  TzbPredicateField& b = AddColumn("b", zbtInt32, Variant(int32_t{3}));
  AddColumn("x", zbtInt64, Variant(int64_t{3}));
  a.SetValue(int32_t{3});
  b.SetValue(int32_t{3});
  auto equal = Comparison("a", "=", "b");
  auto differ = Comparison("a", "<>", "b");
  auto mixed = Comparison("a", "=", "x");
  EXPECT_EQ(zbTruthText(equal->GetValue(nullptr)), "TRUE");
  EXPECT_EQ(zbTruthText(differ->GetValue(nullptr)), "FALSE");
  EXPECT_TRUE(equal->HasNativeComparer());
  EXPECT_FALSE(mixed->HasNativeComparer());
  EXPECT_EQ(zbTruthText(mixed->GetValue(nullptr)), "TRUE");
  // The comparer reads the record buffers: a Null field is unknown.
  b.Value = Variant::Null();
  b.Null = true;
  EXPECT_EQ(zbTruthText(equal->GetValue(nullptr)), "NULL");
  EXPECT_EQ(zbTruthText(differ->GetValue(nullptr)), "NULL");
  // Unbound, the predicate compares values.
  equal->Unbind();
  EXPECT_FALSE(equal->HasNativeComparer());
  EXPECT_EQ(zbTruthText(equal->GetValue(nullptr)), "NULL");
}

TEST_F(SqlComparison, ColumnsOfACatalogueTableCompareByValue) {
  TzbPredicateField& a = AddColumn("a", zbtInt32, Variant(int32_t{3}));
  TzbPredicateField& b = AddColumn("b", zbtInt32, Variant(int32_t{3}));
  a.SetValue(int32_t{3});
  b.SetValue(int32_t{3});
  for (TzbPredicateField* meta : {&a, &b}) {
    a.MetaTable = meta == &a;
    b.MetaTable = meta == &b;
    auto equal = Comparison("a", "=", "b");
    EXPECT_EQ(zbTruthText(equal->GetValue(nullptr)), "TRUE");
    EXPECT_FALSE(equal->HasNativeComparer());
  }
}

TEST_F(SqlComparison, OptimiserQuestionsAndText) {
  AddColumn("x", zbtInt32, Variant(int32_t{1}));
  AddColumn("y", zbtInt32, Variant(int32_t{1}));
  auto predicate = Comparison("5", "<", "t.x");
  TzbSqlFieldProxy* field = nullptr;
  TzbSqlRelOp op = roNone;
  TzbSqlNode* arg = nullptr;
  bool sameCase = false, nullTest = true;
  ASSERT_TRUE(predicate->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  EXPECT_EQ(op, roG);
  EXPECT_EQ(arg, predicate->SimpleExp1());
  EXPECT_EQ(field, Statement.Columns["x"].get());
  EXPECT_FALSE(nullTest);
  EXPECT_TRUE(predicate->IsConstantFilterOn("T"));
  EXPECT_TRUE(predicate->IsConstantFilterOn(nullptr, Table));
  EXPECT_TRUE(predicate->IsNonNullFilterOn("t"));
  EXPECT_TRUE(predicate->IsRelationOnlyTo("t"));
  EXPECT_FALSE(predicate->IsRelationOnlyTo("u"));

  auto join = Comparison("t.x", "=", "u.y");
  EXPECT_FALSE(join->IsConstantFilterOn("t"));
  EXPECT_FALSE(join->IsRelationOnlyTo("t"));
  EXPECT_TRUE(join->IsCorrelationTo("u"));
  std::string column = "Y", correlated;
  EXPECT_TRUE(join->IsCorrelationTo("U", column, correlated));
  EXPECT_EQ(column + "/" + correlated, "y/x");

  EXPECT_EQ(Comparison("a", ">=", "3")->ToString(), " a >= 3");
  EXPECT_EQ(Comparison("a", ">=", "3")->GetTitle(false), "COND");
}

TEST_F(SqlComparison, NotOverABareValueBecomesAComparisonWithFalse) {
  AddColumn("flag", zbtBoolean, Variant::Null());
  TzbSqlCondExp condition(&Statement);
  auto bare = std::make_unique<TzbSqlCPSimple>(&Statement);
  bare->SetSimpleExp1(Operand(bare.get(), "flag"));
  TzbSqlCondFactor* factor = AddFactor(condition, std::move(bare), true);
  auto* predicate = static_cast<TzbSqlCPSimple*>(factor->CondPrimary());
  EXPECT_TRUE(predicate->IsPlainValue());
  EXPECT_TRUE(predicate->Simplify());
  EXPECT_FALSE(factor->UnaryNot());
  EXPECT_EQ(predicate->ToString(), " flag = FALSE");
  // Null stays unknown, as NOT Null is.
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbUnknown);
  EXPECT_FALSE(predicate->Simplify());
}

// NOT v and what simplification makes of it answer alike for every type
// of v: = FALSE alone compares a BIGINT by "equals 1", and refuses a
// Double outright, while NOT takes the value's truth.
TEST_F(SqlComparison, NotOverABareValueKeepsItsAnswerForEveryType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    TzbFieldType Type;
    Variant Value;
    TzbSqlTriStateBool Expected;  // of NOT v
  };
  const Case cases[] = {
      {zbtBoolean, Variant(true), tsbFalse},
      {zbtBoolean, Variant(false), tsbTrue},
      {zbtBoolean, Variant::Null(), tsbUnknown},
      {zbtInt64, Variant(int64_t{2}), tsbFalse},
      {zbtInt64, Variant(int64_t{-1}), tsbFalse},
      {zbtInt64, Variant(int64_t{1}), tsbFalse},
      {zbtInt64, Variant(int64_t{0}), tsbTrue},
      {zbtInt64, Variant::Null(), tsbUnknown},
      {zbtInt32, Variant(int32_t{2}), tsbFalse},
      {zbtInt32, Variant(int32_t{0}), tsbTrue},
      {zbtInt16, Variant(int16_t{-1}), tsbFalse},
      {zbtByte, Variant(uint8_t{255}), tsbFalse},
      {zbtWord32, Variant(uint32_t{4000000000u}), tsbFalse},
      {zbtDouble, Variant(0.5), tsbFalse},
      {zbtDouble, Variant(0.0), tsbTrue},
      {zbtDouble, Variant(nan), tsbFalse},
      {zbtNullString, Variant(u"0"), tsbTrue},
      {zbtNullString, Variant(u"True"), tsbFalse},
  };
  for (const Case& c : cases) {
    Statement.Columns.clear();
    AddColumn("v", c.Type, c.Value);
    TzbSqlCondExp original(&Statement);
    auto bare = std::make_unique<TzbSqlCPSimple>(&Statement);
    bare->SetSimpleExp1(Operand(bare.get(), "v"));
    AddFactor(original, std::move(bare), true);
    auto rewritten = original.Clone(&Statement);
    auto& condition = static_cast<TzbSqlCondExp&>(*rewritten);
    EXPECT_TRUE(condition.Simplify(nullptr));
    const std::string where = "v of type " + std::to_string(c.Type) + " = " + VarToStr(c.Value);
    EXPECT_EQ(condition.ToString(), " v = FALSE") << where;
    EXPECT_EQ(original.AsBoolean(nullptr), c.Expected) << where;
    EXPECT_EQ(condition.AsBoolean(nullptr), c.Expected) << where;
    // As a value it is the Boolean of the NOT, as the negated factor's was.
    EXPECT_EQ(zbTruthText(condition.GetValue(nullptr)), zbTruthText(original.GetValue(nullptr)))
        << where;
    EXPECT_EQ(condition.GetType(nullptr), zbtBoolean) << where;
  }
  // A literal, folded once.
  TzbSqlCondExp literal(&Statement);
  auto two = std::make_unique<TzbSqlCPSimple>(&Statement);
  two->SetSimpleExp1(Operand(two.get(), "2"));
  AddFactor(literal, std::move(two), true);
  EXPECT_TRUE(literal.Simplify(nullptr));
  EXPECT_EQ(literal.AsBoolean(nullptr), tsbFalse);
}

// NOT a op b folds to a op' b with the inverse operator; the fold answers
// as the NOT did where the inverse alone would not: for values that cannot
// be ordered, and for a Boolean against a BIGINT, which = and <> compare by
// different rules.
TEST_F(SqlComparison, FoldedNotKeepsItsAnswer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    TzbFieldType LeftType;
    Variant Left;
    const char* Operator;
    TzbFieldType RightType;
    Variant Right;
  };
  const Case cases[] = {
      {zbtDouble, Variant(nan), ">=", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), "<", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), "<=", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), ">", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), "=", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), "<>", zbtInt32, Variant(int32_t{1})},
      {zbtDouble, Variant(nan), "<", zbtDouble, Variant(1.0)},
      {zbtDouble, Variant(nan), "=", zbtDouble, Variant(nan)},
      {zbtDate, Variant::FromDate(nan), ">", zbtDate, Variant::FromDate(1.0)},
      {zbtDouble, Variant(0.5), ">=", zbtInt32, Variant(int32_t{1})},
      {zbtInt64, Variant(int64_t{1}), "=", zbtBoolean, Variant(true)},
      {zbtInt64, Variant(int64_t{1}), "<>", zbtBoolean, Variant(true)},
      {zbtInt64, Variant(int64_t{2}), "=", zbtBoolean, Variant(false)},
      {zbtInt64, Variant(int64_t{-1}), "<>", zbtBoolean, Variant(true)},
      {zbtInt32, Variant::Null(), "<", zbtInt32, Variant(int32_t{1})},
  };
  // Values of a function or a column of the given types.
  auto comparison = [&](const Case& c, TzbSqlRelOp aOperator) {
    auto predicate = std::make_unique<TzbSqlCPSimple>(&Statement);
    auto left = std::make_unique<TzbSqlSimpleExpression>(predicate.get());
    zbTestAddValue(*zbTestAddTerm(*left), c.Left, c.LeftType, moMul, "l");
    auto right = std::make_unique<TzbSqlSimpleExpression>(predicate.get());
    zbTestAddValue(*zbTestAddTerm(*right), c.Right, c.RightType, moMul, "r");
    predicate->SetSimpleExp1(std::move(left));
    predicate->SetRelOp(aOperator);
    predicate->SetSimpleExp2(std::move(right));
    return predicate;
  };
  for (const Case& c : cases) {
    TzbSqlCondExp original(&Statement);
    AddFactor(original, comparison(c, zbTestRelOp(c.Operator)), true);
    auto rewritten = original.Clone(&Statement);
    auto& condition = static_cast<TzbSqlCondExp&>(*rewritten);
    EXPECT_TRUE(condition.Simplify(nullptr));
    TzbSqlCondFactor* factor = condition.GetCondTerm(0)->GetCondFactor(0);
    EXPECT_FALSE(factor->UnaryNot());
    const auto inverse = zbSqlRelOpInverse[zbTestRelOp(c.Operator)];
    EXPECT_EQ(condition.ToString(), std::string(" l ") + zbSqlRelOpSymbols[inverse] + " r");
    const std::string where =
        "NOT " + VarToStr(c.Left) + " " + c.Operator + " " + VarToStr(c.Right);
    EXPECT_EQ(condition.AsBoolean(nullptr), original.AsBoolean(nullptr)) << where;
    // The inverse comparison as written is another comparison.
    TzbSqlCondExp written(&Statement);
    AddFactor(written, comparison(c, inverse));
    EXPECT_FALSE(written.GetCondTerm(0)->GetCondFactor(0)->Equals(factor)) << where;
  }
  // NaN >= 1 and NaN < 1 are both False, so NOT NaN >= 1 is True.
  Statement.Columns.clear();
  AddColumn("l", zbtDouble, Variant(nan));
  AddColumn("r", zbtInt32, Variant(int32_t{1}));
  TzbSqlCondExp condition(&Statement);
  AddFactor(condition, Comparison("l", ">=", "r"), true);
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbTrue);
  EXPECT_TRUE(condition.Simplify(nullptr));
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbTrue);
  // A second NOT folds back to the comparison as written.
  condition.GetCondTerm(0)->GetCondFactor(0)->SetUnaryNot(true);
  EXPECT_TRUE(condition.Simplify(nullptr));
  auto* back =
      static_cast<TzbSqlCPSimple*>(condition.GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  EXPECT_EQ(back->RelOp(), roGE);
  EXPECT_EQ(back->NotFold(), nfNone);
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbFalse);
  // NOT over a value's truth has no comparison form: the NOT stays.
  TzbSqlCondExp truth(&Statement);
  auto bare = std::make_unique<TzbSqlCPSimple>(&Statement);
  bare->SetSimpleExp1(Operand(bare.get(), "r"));
  AddFactor(truth, std::move(bare), true);
  EXPECT_TRUE(truth.Simplify(nullptr));
  truth.GetCondTerm(0)->GetCondFactor(0)->SetUnaryNot(true);
  EXPECT_FALSE(truth.Simplify(nullptr));
  EXPECT_EQ(truth.AsBoolean(nullptr), tsbTrue);

  // Between two fields of one type: a folded = or <> compares them natively,
  // both answers being exact; a value's truth is no field equality.
  Statement.Columns.clear();
  AddColumn("f1", zbtBoolean, Variant(true)).SetValue(uint8_t{1});
  AddColumn("f2", zbtBoolean, Variant(true)).SetValue(uint8_t{1});
  for (TzbSqlNotFold fold : {nfNone, nfInverse, nfTruth}) {
    auto fields = Comparison("f1", "<>", "f2");
    if (fold == nfTruth) fields->SetRelOp(roEQ);
    fields->SetNotFold(fold);
    const Variant value = fields->GetValue(nullptr);
    EXPECT_EQ(fields->HasNativeComparer(), fold != nfTruth) << int(fold);
    // f1 <> f2 is False; NOT f1 = f2 is False; NOT f1 is False.
    EXPECT_EQ(zbTruthText(value), "FALSE") << int(fold);
  }
}

TEST_F(SqlComparison, StreamRoundTripAndDamagedRecords) {
  auto predicate = Comparison("a", "<=", "'x'");
  auto copy = zbSqlReadBytes(zbSqlNodeBytes(*predicate), &Statement);
  EXPECT_TRUE(copy->Equals(predicate.get()));
  EXPECT_FALSE(copy->Equals(Comparison("a", "<", "'x'").get()));
  EXPECT_EQ(copy->ToString(), predicate->ToString());

  auto operand = Operand(&Statement, "1");
  auto damaged = [&](int32_t aOperator, int32_t aRight) {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlCPSimple");
    const TzbBytes left = zbSqlNodeBytes(*operand);
    bytes.insert(bytes.end(), left.begin(), left.end());
    zbPutInt(bytes, aOperator);
    zbPutInt(bytes, aRight);
    if (aRight == 1) bytes.insert(bytes.end(), left.begin(), left.end());
    zbPutInt(bytes, 0);
    return zbErrorCodeOf([&] { zbSqlReadBytes(bytes, &Statement); });
  };
  EXPECT_EQ(damaged(roEQ, 1), 0u);
  EXPECT_EQ(damaged(99, 1), 15498u);
  EXPECT_EQ(damaged(-1, 1), 15498u);
  EXPECT_EQ(damaged(roEQ, 0), 15498u);   // an operator without an operand
  EXPECT_EQ(damaged(roNone, 1), 15498u);  // a bare value with one

  // A folded NOT keeps its fold through the stream, in a record of version
  // 2; a comparison without one writes version 1, as before.
  for (TzbSqlNotFold fold : {nfInverse, nfTruth}) {
    auto folded = Comparison("a", "=", "1");
    folded->SetNotFold(fold);
    const TzbBytes bytes = zbSqlNodeBytes(*folded);
    EXPECT_EQ(bytes[1], 2);
    auto reread = zbSqlReadBytes(bytes, &Statement);
    EXPECT_TRUE(reread->Equals(folded.get()));
    EXPECT_EQ(static_cast<TzbSqlCPSimple&>(*reread).NotFold(), fold);
    EXPECT_FALSE(reread->Equals(Comparison("a", "=", "1").get()));
  }
  EXPECT_EQ(zbSqlNodeBytes(*predicate)[1], 1);
  auto versioned = [&](int32_t aVersion, int32_t aOperator, int32_t aFold) {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlCPSimple", aVersion);
    const TzbBytes left = zbSqlNodeBytes(*operand);
    bytes.insert(bytes.end(), left.begin(), left.end());
    zbPutInt(bytes, aOperator);
    zbPutInt(bytes, aOperator == roNone ? 0 : 1);
    if (aOperator != roNone) bytes.insert(bytes.end(), left.begin(), left.end());
    zbPutInt(bytes, 0);
    if (aVersion >= 2) zbPutInt(bytes, aFold);
    TzbSqlNotFold read = nfNone;
    const uint32_t code = zbErrorCodeOf([&] {
      auto node = zbSqlReadBytes(bytes, &Statement);
      read = static_cast<TzbSqlCPSimple&>(*node).NotFold();
    });
    return code ? -static_cast<int32_t>(code) : static_cast<int32_t>(read);
  };
  EXPECT_EQ(versioned(1, roLE, 0), nfNone);
  EXPECT_EQ(versioned(2, roLE, nfNone), nfNone);
  EXPECT_EQ(versioned(2, roLE, nfInverse), nfInverse);
  EXPECT_EQ(versioned(2, roEQ, nfTruth), nfTruth);
  EXPECT_EQ(versioned(2, roLE, 3), -15498);
  EXPECT_EQ(versioned(2, roLE, -1), -15498);
  EXPECT_EQ(versioned(2, roLE, nfTruth), -15498);    // a truth is compared by =
  EXPECT_EQ(versioned(2, roNone, nfInverse), -15498);  // nothing to fold into
}

// value op ALL / ANY (sub-query): every shared case, every order of rows.
TEST_F(SqlComparison, QuantifiedComparisonsOverEveryOrderOfRows) {
  for (const TzbSubqueryCase& c : zbSubqueryCases()) {
    if (c.Question != sqAll && c.Question != sqAny) continue;
    for (const std::vector<Variant>& rows : zbRowOrders(c.Rows)) {
      auto predicate = std::make_unique<TzbSqlCPSimple>(&Statement);
      predicate->SetSimpleExp1(
          Operand(predicate.get(), c.Value.IsNull() ? "NULL" : std::to_string(c.Value.AsInteger())));
      predicate->SetRelOp(c.Operator);
      auto clause = std::make_unique<TzbSqlAllOrAnyClause>(predicate.get());
      clause->SetAll(c.Question == sqAll);
      clause->SetSubQuery(std::make_unique<TzbFakeSubquery>(clause.get(), rows));
      predicate->SetAllOrAnyClause(std::move(clause));
      EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), zbTruthText(c.Expected)) << c.Text;
    }
  }
}

TEST_F(SqlComparison, QuantifiedComparisonAsksTheSubqueryEachTime) {
  AddColumn("a", zbtInt32, Variant(int32_t{5}));
  auto predicate = std::make_unique<TzbSqlCPSimple>(&Statement);
  predicate->SetSimpleExp1(Operand(predicate.get(), "a"));
  predicate->SetRelOp(roEQ);
  auto clause = std::make_unique<TzbSqlAllOrAnyClause>(predicate.get());
  auto* select = new TzbFakeSubquery(clause.get(), {Variant(int32_t{5})});
  clause->SetSubQuery(std::unique_ptr<TzbSqlSELECT>(select));
  predicate->SetAllOrAnyClause(std::move(clause));
  EXPECT_EQ(predicate->ToString(), " a = ANY ( SELECT a FROM t)");
  EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), "TRUE");
  EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), "TRUE");
  EXPECT_EQ(select->Questions, 2);
  // The type check offered the sub-query the left type, several columns
  // allowed; a quantified comparison never folds and is no key relation.
  EXPECT_EQ(select->MatchTypeCalls, 1);
  EXPECT_EQ(select->MatchedType, zbtInt32);
  EXPECT_FALSE(predicate->HasStaticValue(nullptr));
  TzbSqlFieldProxy* field = nullptr;
  TzbSqlRelOp op = roNone;
  TzbSqlNode* arg = nullptr;
  bool sameCase = false, nullTest = false;
  EXPECT_FALSE(predicate->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  // A copy is equal and has its own sub-query.
  auto copy = predicate->Clone(&Statement);
  EXPECT_TRUE(copy->Equals(predicate.get()));
  auto* copied = static_cast<TzbSqlCPSimple*>(copy.get())->AllOrAnyClause();
  EXPECT_NE(copied->SubQuery(), select);
  EXPECT_EQ(copied->SubQuery()->Parent(), copied);
  copied->SetAll(true);
  EXPECT_FALSE(copy->Equals(predicate.get()));
}

}  // namespace

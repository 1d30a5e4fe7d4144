// BETWEEN, and IN over a list or a sub-query.
#include <gtest/gtest.h>

#include <sstream>

#include "foundation/zbllWideString.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlPredicateTestSupport.h"

namespace {

// Builds BETWEEN and IN predicates node by node from short operand texts and checks their
// three-valued answers, constant folding, the relations they report for a table, and their copies
// and streams. The fixture's builders give each child its parent node at creation and hand the
// finished predicate to the caller, who owns it. A test adds columns, sets their values and then
// calls GetValue, which reads those values while it evaluates. Answers are compared as the texts
// TRUE, FALSE and NULL, so that unknown is told apart from false.
class SqlBetweenIn : public TzbPredicateTest {
 protected:
  std::unique_ptr<TzbSqlCPBetween> Between(const std::string& aTested, bool aNegated,
                                           const std::string& aLow, const std::string& aHigh) {
    auto predicate = std::make_unique<TzbSqlCPBetween>(&Statement);
    predicate->SetSimpleExp(Operand(predicate.get(), aTested));
    predicate->SetNegated(aNegated);
    predicate->SetSimpleLow(Operand(predicate.get(), aLow));
    predicate->SetSimpleHigh(Operand(predicate.get(), aHigh));
    return predicate;
  }

  // aTested [NOT] IN (items, separated by blanks).
  std::unique_ptr<TzbSqlCPIn> InList(const std::string& aTested, bool aNegated,
                                     const std::string& aItems) {
    // The tree is created from the outside in, because each node needs its parent's address, and
    // handed over from the inside out, because each owner takes a finished child.
    auto predicate = std::make_unique<TzbSqlCPIn>(&Statement);
    predicate->SetSimpleExp(Operand(predicate.get(), aTested));
    auto clause = std::make_unique<TzbSqlInSimple>(predicate.get());
    clause->SetNegated(aNegated);
    auto list = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
    std::istringstream items(aItems);
    // Reading with >> splits at blanks, so "1 NULL" gives two items and an item text cannot itself
    // hold a blank. An empty text leaves the list empty.
    for (std::string item; items >> item;) list->Add(Operand(list.get(), item));
    clause->SetList(std::move(list));
    predicate->SetInClause(std::move(clause));
    return predicate;
  }

  // aTested [NOT] IN (a fake sub-query over aRows).
  std::unique_ptr<TzbSqlCPIn> InSub(const std::string& aTested, bool aNegated,
                                    std::vector<Variant> aRows, TzbFakeSubquery** aSelect = nullptr) {
    auto predicate = std::make_unique<TzbSqlCPIn>(&Statement);
    predicate->SetSimpleExp(Operand(predicate.get(), aTested));
    auto clause = std::make_unique<TzbSqlInSub>(predicate.get());
    clause->SetNegated(aNegated);
    // Kept as a raw pointer because the clause takes ownership on the next line. The pointer
    // handed out through aSelect is borrowed and ends with the predicate.
    auto* select = new TzbFakeSubquery(clause.get(), std::move(aRows));
    clause->SetSubQuery(std::unique_ptr<TzbSqlSELECT>(select));
    predicate->SetInClause(std::move(clause));
    if (aSelect) *aSelect = select;
    return predicate;
  }

  // One row of a BETWEEN table. Tested, Low and High are operand texts, not values; X reaches
  // column x only if the test's loop writes it there.
  struct TBetweenCase {
    std::string Tested;
    bool Negated;
    std::string Low, High;
    Variant X;  // the value of column x
    const char* Expected;
  };

  // The case's answer, and its agreement with the condition tested >= low
  // AND tested <= high that simplification splits the predicate into (NOT
  // BETWEEN with its negation).
  void CheckBetween(const TBetweenCase& c) {
    auto predicate = Between(c.Tested, c.Negated, c.Low, c.High);
    EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), c.Expected) << predicate->ToString();

    // Built from the same operand texts as the predicate, so that a difference in the answers can
    // come only from how the two forms compare.
    TzbSqlCondExp split(&Statement);
    AddFactor(split, Comparison(c.Tested, ">=", c.Low));
    AddFactor(split, Comparison(c.Tested, "<=", c.High));
    const TzbSqlTriStateBool both = split.AsBoolean(nullptr);
    // Negation leaves unknown alone. 7 NOT BETWEEN NULL AND 5: 7 >= NULL is unknown, 7 <= 5 is
    // false, the AND is false, and its negation is TRUE.
    const TzbSqlTriStateBool expected =
        both == tsbUnknown || !c.Negated ? both : (both == tsbTrue ? tsbFalse : tsbTrue);
    EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)),
              zbTruthText(expected == tsbUnknown ? Variant::Null() : Variant(expected == tsbTrue)))
        << predicate->ToString();
  }
};

TEST_F(SqlBetweenIn, BetweenIsTheConjunctionOfItsTwoComparisons) {
  TzbPredicateField& x = AddColumn("x", zbtInt32, Variant::Null());
  AddColumn("c", zbtNullString, Variant(u"abc  "), 5);  // CHAR(5), stored padded
  AddColumn("v", zbtNullString, Variant(u"abc  "));     // VARCHAR
  const Variant N = Variant::Null();
  auto i = [](int32_t aValue) { return Variant(aValue); };
  // A Null bound does not settle the answer by itself: 7 BETWEEN NULL AND 5 is FALSE because 7 <=
  // 5 already fails, while 3 passes that half and stays NULL. Bounds are not swapped either, so 5
  // BETWEEN 10 AND 1 is FALSE.
  const TBetweenCase cases[] = {
      {"x", false, "1", "10", i(10), "TRUE"},
      {"x", false, "1", "10", i(1), "TRUE"},
      {"x", false, "1", "10", i(11), "FALSE"},
      {"x", true, "1", "10", i(11), "TRUE"},
      {"x", true, "1", "10", i(5), "FALSE"},
      {"x", false, "1", "10", N, "NULL"},
      {"x", true, "1", "10", N, "NULL"},
      {"x", false, "10", "1", i(5), "FALSE"},
      {"7", false, "NULL", "5", N, "FALSE"},
      {"3", false, "NULL", "5", N, "NULL"},
      {"7", true, "NULL", "5", N, "TRUE"},
      {"3", true, "NULL", "5", N, "NULL"},
      {"7", false, "5", "NULL", N, "NULL"},
      {"3", false, "5", "NULL", N, "FALSE"},
      {"x", false, "x", "NULL", i(4), "NULL"},
      {"NULL", false, "1", "2", N, "NULL"},
      // The comparisons' padding rules: a literal meets a CHAR column as
      // CHAR, a VARCHAR keeps its blanks.
      {"'abc'", false, "c", "c", N, "TRUE"},
      {"c", false, "'abc'", "'abc'", N, "TRUE"},
      {"v", false, "'abc'", "'abc'", N, "FALSE"},
  };
  for (const TBetweenCase& c : cases) {
    // Written before the check, since both forms read the column during evaluation. Rows that do
    // not use x set it to Null.
    x.Value = c.X;
    CheckBetween(c);
  }
}

// The locale of a text column and the strict order of floats: BETWEEN
// compares as the two comparisons it splits into do.
TEST_F(SqlBetweenIn, BetweenComparesUnderTheSplitsRules) {
  // The column keeps a bare pointer to this descriptor, so it has to live until the last check of
  // the test.
  auto english = zbTestLocale(0x0409, NORM_IGNORECASE);
  TzbPredicateField& w = AddColumn("w", zbtWideString, Variant(u"B"));
  w.LocaleDesc = english.get();
  // This column and the two bounds below carry no locale. By code unit B is 66 and a is 97, so B
  // >= a fails and the range test is FALSE.
  AddColumn("plain", zbtWideString, Variant(u"B"));
  AddColumn("lo", zbtWideString, Variant(u"a"));
  AddColumn("hi", zbtWideString, Variant(u"c"));
  AddColumn("d", zbtDouble, Variant(0.3));
  // The sum is computed in double and comes out slightly above 0.3, which gives two values that
  // differ by less than the tolerance.
  AddColumn("sum", zbtDouble, Variant(0.1 + 0.2));
  AddColumn("one", zbtDouble, Variant(1.0));
  const Variant N = Variant::Null();
  const TBetweenCase cases[] = {
      // Without case, B lies between a and c; by code unit it lies before a.
      {"w", false, "'a'", "'c'", N, "TRUE"},
      {"w", true, "'a'", "'c'", N, "FALSE"},
      {"plain", false, "lo", "hi", N, "FALSE"},
      // 0.3 = 0.1 + 0.2 within the tolerance, yet 0.3 < 0.1 + 0.2: the
      // ordering comparisons are strict, so 0.3 lies below the range.
      {"d", false, "sum", "one", N, "FALSE"},
      {"d", true, "sum", "one", N, "TRUE"},
      {"sum", false, "d", "one", N, "TRUE"},
  };
  // The column values stay fixed here, so X is not written to any column.
  for (const TBetweenCase& c : cases) CheckBetween(c);
}

TEST_F(SqlBetweenIn, ConstantsFoldToThreeValues) {
  // 5 >= NULL is unknown and 5 <= 9 is true, so the constant is Null. HasStaticValue has to report
  // true all the same: a Null ConstantValue is a result here, not a sign that nothing was folded.
  auto unknown = Between("5", false, "NULL", "9");
  EXPECT_TRUE(unknown->HasStaticValue(nullptr));
  EXPECT_TRUE(unknown->ConstantValue.IsNull());
  EXPECT_EQ(zbTruthText(unknown->GetValue(nullptr)), "NULL");
  // 5 lies within 1 to 9, so the negated form folds to FALSE.
  auto known = Between("5", true, "1", "9");
  EXPECT_TRUE(known->HasStaticValue(nullptr));
  EXPECT_EQ(zbTruthText(known->GetValue(nullptr)), "FALSE");

  // 2 = 1 is false and 2 = NULL is unknown, which leaves NULL. In the next list 1 = 1 is a match
  // that outweighs the Null, and negation turns it into FALSE.
  auto list = InList("2", false, "1 NULL");
  EXPECT_TRUE(list->HasStaticValue(nullptr));
  EXPECT_EQ(zbTruthText(list->GetValue(nullptr)), "NULL");
  auto found = InList("1", true, "1 NULL");
  EXPECT_TRUE(found->HasStaticValue(nullptr));
  EXPECT_EQ(zbTruthText(found->GetValue(nullptr)), "FALSE");
  // A column is not constant, nor is a sub-query.
  AddColumn("x", zbtInt32, Variant(int32_t{1}));
  EXPECT_FALSE(InList("x", false, "1 2")->HasStaticValue(nullptr));
  EXPECT_FALSE(InSub("1", false, {Variant(int32_t{1})})->HasStaticValue(nullptr));
}

// One row of the IN list table. Items is the blank-separated text that InList splits.
struct TInCase {
  std::string Tested;
  bool Negated;
  std::string Items;
  const char* Expected;
};

TEST_F(SqlBetweenIn, InListAnswers) {
  AddColumn("x", zbtInt32, Variant(int32_t{2}));
  AddColumn("n", zbtInt32, Variant::Null());  // an optional parameter left out
  AddColumn("z", zbtInt32, Variant::Null());
  AddColumn("c", zbtNullString, Variant(u"ab        "), 10);  // CHAR(10)
  // A Null element matters only if nothing matches: with x = 2, both x IN (1, NULL) and x NOT IN
  // (1, NULL) are NULL, while 1 IN (1, NULL) is TRUE. A Null tested value gives NULL with or
  // without NOT.
  const TInCase cases[] = {
      {"x", false, "1 2 3", "TRUE"},
      {"x", true, "1 2 3", "FALSE"},
      {"x", true, "1 3 4", "TRUE"},
      {"x", false, "1 NULL", "NULL"},
      {"x", true, "1 NULL", "NULL"},
      {"1", false, "1 NULL", "TRUE"},
      {"1", true, "1 NULL", "FALSE"},
      {"x", true, "1 n", "NULL"},
      {"x", false, "n 2", "TRUE"},
      {"z", false, "1 2", "NULL"},
      {"z", true, "1 2", "NULL"},
      {"z", false, "NULL", "NULL"},
      {"c", false, "'ab'", "TRUE"},
      {"c", true, "'ab'", "FALSE"},
  };
  for (const TInCase& c : cases) {
    auto predicate = InList(c.Tested, c.Negated, c.Items);
    EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), c.Expected) << predicate->ToString();
  }
  // The double blanks are expected: an operand's text starts with its own blank, which follows the
  // one written after the comma or the keyword.
  EXPECT_EQ(InList("x", true, "1 2")->ToString(), " x NOT IN ( 1,  2)");
  EXPECT_EQ(Between("x", true, "1", "2")->ToString(), " x NOT BETWEEN  1 AND  2");
}

TEST_F(SqlBetweenIn, InListIsEvaluatedOnEveryCallUntilAMatch) {
  auto predicate = InList("2", false, "1");
  // The cast holds because InList puts a TzbSqlInSimple into the predicate. The list still belongs
  // to that clause and is extended in place.
  TzbSqlSimpleExpressionList& list = *static_cast<TzbSqlInSimple*>(predicate->InClause())->List();
  auto item = std::make_unique<TzbSqlSimpleExpression>(&list);
  // This value counts its evaluations. The pointer stays valid after the item moves into the list,
  // since the move changes the owner and not the object.
  TzbTestValueFac* two = zbTestAddValue(*zbTestAddTerm(*item), Variant(int32_t{2}), zbtInt32);
  list.Add(std::move(item));
  auto last = std::make_unique<TzbSqlSimpleExpression>(&list);
  TzbTestValueFac* three = zbTestAddValue(*zbTestAddTerm(*last), Variant(int32_t{3}), zbtInt32);
  list.Add(std::move(last));
  // Needed for the counts below: a folded answer would be reused, and two would not be evaluated
  // again on the second call.
  EXPECT_FALSE(predicate->HasStaticValue(nullptr));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), "TRUE");
  // Both calls pass 1, match at 2 and stop, so the last item is not reached.
  EXPECT_EQ(two->Evaluations, 2);
  EXPECT_EQ(three->Evaluations, 0);
  // A Null element does not end the search, since a later one could still match. Here 3 does not,
  // so the answer is NULL and three has been evaluated once.
  two->Value = Variant::Null();
  EXPECT_EQ(zbTruthText(predicate->GetValue(nullptr)), "NULL");
  EXPECT_EQ(three->Evaluations, 1);
}

// value [NOT] IN (sub-query): every shared case, every order of rows.
TEST_F(SqlBetweenIn, InSubqueryOverEveryOrderOfRows) {
  for (const TzbSubqueryCase& c : zbSubqueryCases()) {
    // Operand takes a text, so only Null and integer values of the shared cases can be turned into
    // a tested operand.
    if (c.Question != sqIn || (!c.Value.IsNull() && c.Value.VarType() != varInteger)) continue;
    const std::string tested = c.Value.IsNull() ? "NULL" : std::to_string(c.Value.AsInteger());
    // The answer must not depend on whether a Null row comes before or after a matching one.
    for (const std::vector<Variant>& rows : zbRowOrders(c.Rows)) {
      EXPECT_EQ(zbTruthText(InSub(tested, false, rows)->GetValue(nullptr)), zbTruthText(c.Expected))
          << c.Text;
      const Variant negated = c.Expected.IsNull() ? c.Expected : Variant(!c.Expected.AsBoolean());
      EXPECT_EQ(zbTruthText(InSub(tested, true, rows)->GetValue(nullptr)), zbTruthText(negated))
          << "NOT " << c.Text;
    }
  }
  // A fixed-length tested value compares without its padding.
  AddColumn("c", zbtNullString, Variant(u"ab  "), 4);
  TzbFakeSubquery* select = nullptr;
  auto padded = InSub("c", false, {Variant(u"ab")}, &select);
  // Set before the first evaluation, so that the sub-query's column counts as text when it meets
  // the CHAR(4) value.
  select->Type = zbtNullString;
  EXPECT_EQ(zbTruthText(padded->GetValue(nullptr)), "TRUE");
}

TEST_F(SqlBetweenIn, RelationsOfferedToTheOptimiser) {
  AddColumn("x", zbtInt32, Variant(int32_t{1}));
  TzbSqlFieldProxy* field = nullptr;
  TzbSqlRelOp op = roNone;
  TzbSqlNode* arg = nullptr;
  // nullTest starts as true so that the later check for false proves the call wrote it.
  bool sameCase = false, nullTest = true;
  auto list = InList("t.x", false, "1 2");
  ASSERT_TRUE(list->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  EXPECT_EQ(op, roInList);
  EXPECT_EQ(arg, static_cast<TzbSqlInSimple*>(list->InClause())->List());
  EXPECT_FALSE(nullTest);
  // The operand is written t.x and the table is asked for as T: the name matches regardless of
  // case.
  EXPECT_TRUE(list->IsRelationOnlyTo("T"));
  EXPECT_TRUE(list->IsConstantFilterOn(nullptr, Table));
  std::string column;
  EXPECT_TRUE(list->IsConstantFilterOn(nullptr, Table, column));
  EXPECT_EQ(column, "x");
  // A negated list drives no index.
  auto negated = InList("t.x", true, "1 2");
  EXPECT_FALSE(negated->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  EXPECT_FALSE(negated->IsRelationOnlyTo("t"));

  TzbFakeSubquery* select = nullptr;
  auto sub = InSub("t.x", false, {Variant(int32_t{1})}, &select);
  ASSERT_TRUE(sub->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  EXPECT_EQ(arg, select);
  // Although a relation is offered, the predicate still asks for a table scan and does not count
  // as a constant filter.
  EXPECT_TRUE(sub->RequiresTableScan());
  EXPECT_FALSE(sub->IsConstantFilterOn(nullptr, Table));
  // A correlated sub-query is read row by row.
  select->FIsDependent = true;
  EXPECT_FALSE(sub->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true));
  EXPECT_TRUE(sub->IsCorrelatedSubquery(nullptr));
  // Two columns: refused, and the sub-query is unbound again.
  select->Columns().AddColumn("b", nullptr);
  // rfind with start 0 matches at the beginning or not at all, so this tests the start of the
  // message and leaves the rest free.
  EXPECT_EQ(zbSqlErrorText([&] {
              sub->IsRelationTo(nullptr, Table, field, op, arg, sameCase, nullTest, true);
            }).rfind("Error in IN clause: Single-column query expected", 0),
            0u);
  // Equal counts show that the call that threw also released its binding.
  EXPECT_EQ(select->Binds, 3);
  EXPECT_EQ(select->Unbinds, 3);
}

TEST_F(SqlBetweenIn, InSubqueryFilterValidityAndRangeReads) {
  TzbFakeSubquery* select = nullptr;
  auto sub = InSub("2", false, {Variant(int32_t{1})}, &select);
  // The sub-query is accepted without a WHERE and with an independent one. Once it is marked
  // dependent, it is refused as a filter.
  EXPECT_TRUE(sub->IsValidFilterStatement());
  select->FCondExpWhere = std::make_unique<TzbSqlCondExp>(select);
  AddFactor(*select->CondExpWhere(), std::make_unique<TzbTestCP>(&Statement));
  EXPECT_TRUE(sub->IsValidFilterStatement());
  select->FIsDependent = true;
  EXPECT_FALSE(sub->IsValidFilterStatement());
  EXPECT_EQ(select->Binds, select->Unbinds);

  // While an IN range reads the sub-query's own values, every row holds.
  select->FIsDependent = false;
  auto* clause = static_cast<TzbSqlInSub*>(sub->InClause());
  // 2 is not among the rows {1}, so the honest answer is FALSE. With the flag set, the same data
  // gives TRUE.
  EXPECT_EQ(zbTruthText(sub->GetValue(nullptr)), "FALSE");
  clause->FAlwaysTrue = true;
  EXPECT_EQ(zbTruthText(sub->GetValue(nullptr)), "TRUE");
}

TEST_F(SqlBetweenIn, IncomparableElementsAndStreams) {
  AddColumn("x", zbtInt32, Variant(int32_t{1}));
  auto mismatch = InList("x", false, "'a'");
  // The mismatch shows up during evaluation; building the list with a text item raises nothing.
  EXPECT_EQ(zbSqlErrorText([&] { mismatch->GetValue(nullptr); })
                .rfind("Type mismatch (zbtNullString <> zbtInt32) when comparing ", 0),
            0u);

  // An initializer_list hands out const elements, which a unique_ptr cannot be moved from. Raw
  // pointers are listed instead, and the loop body takes ownership first.
  for (TzbSqlCP* predicate : std::initializer_list<TzbSqlCP*>{
           Between("x", true, "1", "'b'").release(), InList("x", true, "1 NULL 'c'").release()}) {
    std::unique_ptr<TzbSqlCP> owned(predicate);
    // Neither predicate is evaluated here, so the text operands beside an integer column cause no
    // type error.
    auto copy = zbSqlReadBytes(zbSqlNodeBytes(*predicate), &Statement);
    EXPECT_TRUE(copy->Equals(predicate)) << predicate->ToString();
    EXPECT_EQ(copy->ToString(), predicate->ToString());
    auto clone = predicate->Clone(&Statement);
    EXPECT_TRUE(clone->Equals(predicate));
  }
  // Equality takes in the negation and the bounds, not just the class and the tested value.
  EXPECT_FALSE(InList("x", true, "1 2")->Equals(InList("x", false, "1 2").get()));
  EXPECT_FALSE(Between("x", false, "1", "2")->Equals(Between("x", false, "1", "3").get()));
  // A list item that is no value expression is a damaged stream.
  TzbBytes bytes;
  zbPutHeader(bytes, "TzbSqlInSimple");
  bytes.push_back(0);
  // The holder accepts a condition as an item, so the wrong class gets into the bytes and it is
  // the reader that has to refuse it.
  auto holder = std::make_unique<TzbSqlSimpleExpressionList>(&Statement);
  holder->Add(std::make_unique<TzbSqlCondExp>(holder.get()));
  const TzbBytes list = zbSqlNodeBytes(*holder);
  bytes.insert(bytes.end(), list.begin(), list.end());
  EXPECT_EQ(zbErrorCodeOf([&] { zbSqlReadBytes(bytes, &Statement); }), 15498u);
}

}  // namespace

// CASE, COALESCE and NULLIF: evaluation order and short-circuiting, Null
// handling, the result-type rules, folding, type matching, locales, copies,
// text and stream payloads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// A predicate of its own class, so that this suite can stream conditions
// without depending on another suite's registration.
class TzbCaseTestCP : public TzbTestCP {
  ZB_CLASS(TzbCaseTestCP, TzbTestCP)

 public:
  using TzbTestCP::TzbTestCP;
};
// Constructed during static initialisation, before a test runs, so that a stream holding this
// predicate can be read back into an object.
TzbSqlNodeRegistration<TzbCaseTestCP> sRegCaseTestCP;

// Parent for the nodes built in this suite. The log is declared before the root that points to it,
// and both last until the program ends, so a node's parent pointer stays valid whatever the order
// in which tests destroy their trees. The caller does not own the result.
TzbSqlNode* CaseRoot() {
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// A value expression of one test factor; aFactor receives the factor.
std::unique_ptr<TzbSqlSimpleExpression> Value(TzbSqlNode* aParent, Variant aValue,
                                              TzbFieldType aType, std::string aText = "v",
                                              TzbTestValueFac** aFactor = nullptr) {
  // The factor is owned by the expression. The pointer given back through aFactor is borrowed and
  // serves to change the value or read the evaluation count later.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbTestValueFac* factor = zbTestAddValue(*zbTestAddTerm(*expression), std::move(aValue), aType,
                                           moMul, std::move(aText));
  if (aFactor) *aFactor = factor;
  return expression;
}

// Uses the real literal node instead of a test factor, so that the expression can be written to a
// stream, read back and still evaluated to aValue.
std::unique_ptr<TzbSqlSimpleExpression> IntLiteral(TzbSqlNode* aParent, int64_t aValue) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  auto literal = std::make_unique<TzbSqlIntegerLiteral>(factor.get());
  literal->FValue = aValue;
  factor->SetChild(std::move(literal));
  term->AddFactor(std::move(factor));
  return expression;
}

// A condition of one streamable test predicate of truth aTruth (Null: unknown).
std::unique_ptr<TzbSqlCondExp> Condition(TzbSqlNode* aParent, Variant aTruth, std::string aText,
                                         TzbTestCP** aPredicate = nullptr) {
  // The levels are condition, term, factor and predicate, each created with the one above as its
  // parent. The predicate and its factor are handed over once complete.
  auto condition = std::make_unique<TzbSqlCondExp>(aParent);
  TzbSqlCondTerm* term = zbTestAddCondTerm(*condition);
  auto factor = std::make_unique<TzbSqlCondFactor>(term);
  auto primary = std::make_unique<TzbCaseTestCP>(factor.get(), std::move(aTruth), std::move(aText));
  // Taken before the move below, after which primary is empty. The object itself stays where it
  // is.
  if (aPredicate) *aPredicate = primary.get();
  factor->SetCondPrimary(std::move(primary));
  term->AddCondFactor(std::move(factor));
  return condition;
}

// A searched CASE built clause by clause.
struct SearchedCase {
  // The empty list is attached at once because When appends to it without checking.
  SearchedCase() : Node(std::make_unique<TzbSqlsfCase>(CaseRoot())) {
    Node->SetWhenClauseList(std::make_unique<TzbSqlWhenClauseList>(Node.get()));
  }
  // THEN NULL without aThen.
  TzbTestCP* When(Variant aTruth, std::unique_ptr<TzbSqlSimpleExpression> aThen,
                  std::string aText = "p") {
    // Clauses are tried in the order in which When is called. The callers create aThen before the
    // clause exists, hence with another parent, and SetThenExp gives the clause ownership of it.
    // The returned predicate is borrowed, so a test can change its truth between two evaluations.
    TzbSqlWhenClauseList* list = Node->WhenClauseList();
    auto clause = std::make_unique<TzbSqlWhenClause>(list);
    TzbTestCP* predicate = nullptr;
    clause->SetWhenExp(Condition(clause.get(), std::move(aTruth), std::move(aText), &predicate));
    if (aThen) clause->SetThenExp(std::move(aThen));
    list->Add(std::move(clause));
    return predicate;
  }

  // Owns the whole tree. Predicates and factors that a test keeps pointers to end with it.
  std::unique_ptr<TzbSqlsfCase> Node;
};

TEST(SqlCase, SearchedCaseTakesTheFirstTrueClauseOnly) {
  SearchedCase c;
  TzbTestValueFac *first = nullptr, *second = nullptr, *other = nullptr;
  // The conditions are p1 unknown and p2 true, with results 1 and 2 and an ELSE of 3. The first
  // GetValue therefore gives 2.
  TzbTestCP* unknown = c.When(
      Variant::Null(), Value(c.Node.get(), Variant(int32_t{1}), zbtInt32, "a", &first), "p1");
  TzbTestCP* truth =
      c.When(Variant(true), Value(c.Node.get(), Variant(int32_t{2}), zbtInt32, "b", &second), "p2");
  c.Node->SetElseExp(Value(c.Node.get(), Variant(int32_t{3}), zbtInt32, "c", &other));
  // Unknown goes on to the next clause; nothing after the match is evaluated.
  EXPECT_EQ(c.Node->GetValue(nullptr).AsInteger(), 2);
  // The THEN of a clause that was passed over is not evaluated either: choosing a clause looks at
  // its condition alone.
  EXPECT_EQ(first->Evaluations, 0);
  EXPECT_EQ(other->Evaluations, 0);
  EXPECT_FALSE(c.Node->HasStaticValue(nullptr));
  // Has an effect because the CASE is not constant. With p1 unknown and p2 false, no clause is
  // true and ELSE gives 3.
  truth->Value = Variant(false);
  EXPECT_EQ(c.Node->GetValue(nullptr).AsInteger(), 3);
  unknown->Value = Variant(true);
  EXPECT_EQ(c.Node->GetValue(nullptr).AsInteger(), 1);
  // The one evaluation dates from the first GetValue. The third call stopped at p1 and did not
  // reach this clause.
  EXPECT_EQ(second->Evaluations, 1);
  // The blanks are part of the expected text: four stand before the first WHEN with two clauses,
  // three with a single one.
  EXPECT_EQ(c.Node->ToString(), " CASE    WHEN  p1 THEN  a WHEN  p2 THEN  b ELSE  c END");
  EXPECT_EQ(c.Node->GetTitle(false), "CASE");

  // Without ELSE, no match is Null, and the text still ends with ELSE NULL.
  SearchedCase noElse;
  TzbTestCP* positive =
      noElse.When(Variant(false), Value(noElse.Node.get(), Variant(u"a"), zbtNullString, "'a'"));
  EXPECT_TRUE(noElse.Node->GetValue(nullptr).IsNull());
  EXPECT_EQ(noElse.Node->ToString(), " CASE   WHEN  p THEN  'a' ELSE NULL END");
  // An unknown condition acts like a false one here: no clause is true, there is no ELSE, and the
  // result is Null.
  positive->Value = Variant::Null();
  EXPECT_TRUE(noElse.Node->GetValue(nullptr).IsNull());
  // THEN NULL.
  SearchedCase thenNull;
  // A true clause ends the search even if its result is Null, so the ELSE value TRUE is not taken
  // in its place.
  thenNull.When(Variant(true), nullptr);
  thenNull.Node->SetElseExp(Value(thenNull.Node.get(), Variant(true), zbtBoolean));
  EXPECT_TRUE(thenNull.Node->GetValue(nullptr).IsNull());
  EXPECT_EQ(thenNull.Node->ToString(), " CASE   WHEN  p THEN  NULL ELSE  v END");
}

TEST(SqlCase, SimpleCaseEvaluatesItsOperandOnceAndMatchesNullWithNull) {
  auto node = std::make_unique<TzbSqlsfCase>(CaseRoot());
  TzbTestValueFac* operand = nullptr;
  // The factor is kept to count how often the operand is evaluated: it should be once per
  // GetValue, not once per WHEN.
  node->SetCaseOperand(Value(node.get(), Variant(int32_t{2}), zbtInt32, "c", &operand));
  auto list = std::make_unique<TzbSqlSimpleWhenClauseList>(node.get());
  std::vector<TzbTestValueFac*> whens;
  for (int32_t i = 1; i <= 3; ++i) {
    auto clause = std::make_unique<TzbSqlSimpleWhenClause>(list.get());
    TzbTestValueFac* when = nullptr;
    // The WHEN values are 1, 2 and Null, with results 10, 20 and 30. The third still carries the
    // text "3", which is why the expected text below shows WHEN 3.
    clause->SetWhenExp(Value(clause.get(), i == 3 ? Variant::Null() : Variant(i), zbtInt32,
                             std::to_string(i), &when));
    clause->SetThenExp(
        Value(clause.get(), Variant(int32_t{10 * i}), zbtInt32, "r" + std::to_string(i)));
    whens.push_back(when);
    list->Add(std::move(clause));
  }
  node->SetSimpleWhenClauseList(std::move(list));
  node->SetElseExp(Value(node.get(), Variant(int32_t{0}), zbtInt32, "o"));

  // Operand 2 fails against 1 and matches the second clause, which gives 20. The third WHEN value
  // is not evaluated.
  EXPECT_EQ(node->GetValue(nullptr).AsInteger(), 20);
  EXPECT_EQ(operand->Evaluations, 1);
  EXPECT_EQ(whens[2]->Evaluations, 0);
  // 7 matches neither 1 nor 2, and the Null WHEN value does not match it either, so ELSE gives 0.
  operand->Value = Variant(int32_t{7});
  EXPECT_EQ(node->GetValue(nullptr).AsInteger(), 0);
  // A Null operand equals a Null WHEN value, and nothing else.
  operand->Value = Variant::Null();
  // This differs from an ordinary comparison, where Null = Null is unknown. Here it selects the
  // third clause and gives 30.
  EXPECT_EQ(node->GetValue(nullptr).AsInteger(), 30);
  // Three GetValue calls, three evaluations, although up to three WHEN values were compared in a
  // call.
  EXPECT_EQ(operand->Evaluations, 3);
  EXPECT_EQ(node->ToString(),
            " CASE  c WHEN  1 THEN  r1,  WHEN  2 THEN  r2,  WHEN  3 THEN  r3 ELSE  o END");
}

// One row of the result-type table. Since zbtInterval serves as the marker in all three places, a
// row cannot describe a branch that is itself of that type.
struct CaseTypeCase {
  const char* Name;
  std::vector<TzbFieldType> Thens;  // zbtInterval stands for THEN NULL
  TzbFieldType Else;                // zbtInterval: no ELSE
  TzbFieldType Expected;            // zbtInterval: the mismatch
};

TEST(SqlCase, ResultTypesAcrossBranches) {
  const std::string mismatch = "Error: Type mismatch between cases in CASE statement";
  // A wider number wins over a narrower one, as Double does over Int32. A CASE of nothing but Null
  // branches is typed Boolean. Text beside a number, or a date beside a timestamp, has no common
  // type and raises the mismatch.
  const CaseTypeCase cases[] = {
      // A NULL branch takes the other branches' type.
      {"THEN NULL ELSE 1", {zbtInterval}, zbtInt32, zbtInt32},
      {"THEN NULL THEN 1.5 ELSE 1", {zbtInterval, zbtDouble}, zbtInt32, zbtDouble},
      {"THEN NULL THEN NULL", {zbtInterval, zbtInterval}, zbtInterval, zbtBoolean},
      {"THEN 1 ELSE NULL", {zbtInt32}, zbtInterval, zbtInt32},
      {"THEN NULL ELSE TRUE", {zbtInterval}, zbtBoolean, zbtBoolean},
      {"integer and double", {zbtInt32, zbtDouble}, zbtInterval, zbtDouble},
      {"text and number", {zbtNullString, zbtInt32}, zbtInterval, zbtInterval},
      {"date and timestamp", {zbtDate}, zbtDateTime, zbtInterval},
      {"byte and money", {zbtByte, zbtCurrency}, zbtInterval, zbtCurrency},
  };
  for (const CaseTypeCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // A new CASE for each row, so that a type settled for one row cannot answer for the next.
    SearchedCase c;
    // The values are the integer 1 whatever the type, because the type question goes by what the
    // factor declares and not by what it holds.
    for (TzbFieldType type : t.Thens)
      c.When(Variant(true),
             type == zbtInterval ? nullptr : Value(c.Node.get(), Variant(int32_t{1}), type));
    if (t.Else != zbtInterval) c.Node->SetElseExp(Value(c.Node.get(), Variant(int32_t{1}), t.Else));
    if (t.Expected == zbtInterval) {
      EXPECT_EQ(zbSqlErrorText([&] { c.Node->GetType(nullptr); }), mismatch);
      // A failed check is not remembered: the next question checks again.
      EXPECT_EQ(zbSqlErrorText([&] { c.Node->GetType(nullptr); }), mismatch);
    } else {
      EXPECT_EQ(c.Node->GetType(nullptr), t.Expected);
    }
  }

  // Size is the largest branch's; decimals only of decimal branches.
  SearchedCase sized;
  TzbTestValueFac *a = nullptr, *b = nullptr;
  sized.When(Variant(true), Value(sized.Node.get(), Variant(int32_t{1}), zbtBCD, "a", &a));
  sized.Node->SetElseExp(Value(sized.Node.get(), Variant(int32_t{1}), zbtInt32, "b", &b));
  // The two branches pull in different directions: the integer one has the larger size, 12 against
  // 10, and the larger decimals, 5 against 2. The CASE reports 12 and 2, since the integer
  // branch's decimals do not count.
  a->Size = 10;
  a->Decimals = 2;
  b->Size = 12;
  b->Decimals = 5;
  EXPECT_EQ(sized.Node->GetSize(nullptr), 12);
  EXPECT_EQ(sized.Node->GetDecimals(nullptr), 2);

  // Type matching: numbers of the plain kinds go together; other types
  // must be equal.
  SearchedCase integer;
  integer.When(Variant(true), Value(integer.Node.get(), Variant(int32_t{1}), zbtInt32));
  EXPECT_NO_THROW(integer.Node->MatchType(nullptr, zbtDouble));
  // BCD is a number too, but not one of the plain kinds, so it does not go with an Int32 CASE
  // although Double does.
  EXPECT_EQ(zbSqlErrorText([&] { integer.Node->MatchType(nullptr, zbtBCD); }),
            "Error in statement: Type mismatch [ CASE   WHEN  p THEN  v ELSE NULL END]");
  EXPECT_ANY_THROW(integer.Node->MatchType(nullptr, zbtNullString));
}

TEST(SqlCase, FoldingAndLocales) {
  SearchedCase folded;
  TzbTestCP* predicate =
      folded.When(Variant(true), Value(folded.Node.get(), Variant(u"a"), zbtNullString));
  // The condition, the THEN and the ELSE are all marked static before the first GetValue. The
  // decision is remembered, so marking them afterwards would come too late.
  predicate->Static = true;
  TzbTestValueFac* elseValue = nullptr;
  folded.Node->SetElseExp(Value(folded.Node.get(), Variant(u"b"), zbtNullString, "b", &elseValue));
  // A static THEN: mark every value static.
  static_cast<TzbTestValueFac*>(
      folded.Node->WhenClauseList()->GetItem(0)->ThenExp()->GetTerm(0)->GetFactor(0))
      ->Static = true;
  elseValue->Static = true;
  EXPECT_EQ(folded.Node->GetValue(nullptr).AsString(), "a");
  // Evaluated anew, the CASE would now give "b". That it still gives "a", with the predicate
  // evaluated once, shows that the stored value is used.
  predicate->Value = Variant(false);
  EXPECT_EQ(folded.Node->GetValue(nullptr).AsString(), "a");  // folded once
  EXPECT_TRUE(folded.Node->HasStaticValue(nullptr));
  EXPECT_EQ(predicate->Evaluations, 1);
  // The folded value survives Unbind; only a reset decides again.
  folded.Node->Unbind();
  EXPECT_TRUE(folded.Node->CheckedIfStatic());
  EXPECT_TRUE(folded.Node->HasStaticValue(nullptr));
  folded.Node->ResetStaticCheck();
  EXPECT_FALSE(folded.Node->CheckedIfStatic());
  // A clause whose condition is not constant makes the CASE per row.
  SearchedCase perRow;
  // The test predicate is left unmarked and so counts as not constant, which is enough to keep the
  // CASE from folding.
  TzbTestCP* rowPredicate =
      perRow.When(Variant(true), Value(perRow.Node.get(), Variant(u"a"), zbtNullString));
  EXPECT_FALSE(perRow.Node->HasStaticValue(nullptr));
  EXPECT_EQ(perRow.Node->GetValue(nullptr).AsString(), "a");
  // The change is seen at once, unlike in the folded case: the condition is unknown, there is no
  // ELSE, and the result becomes Null.
  rowPredicate->Value = Variant::Null();
  EXPECT_TRUE(perRow.Node->GetValue(nullptr).IsNull());

  // THEN and ELSE locales combine; the literal locale adapts to the other.
  auto literal = zbTestLocale(1033, 0, true);
  auto german = zbTestLocale(1031);
  auto english = zbTestLocale(1033);
  SearchedCase located;
  TzbTestValueFac *first = nullptr, *second = nullptr;
  located.When(Variant(true), Value(located.Node.get(), Variant(u"x"), zbtNullString, "x", &first));
  located.Node->SetElseExp(Value(located.Node.get(), Variant(u"y"), zbtNullString, "y", &second));
  first->Locale = literal.get();
  second->Locale = german.get();
  EXPECT_EQ(located.Node->GetLocaleDesc(nullptr), german.get());
  // English and German here are both real locales, and neither gives way. The error also shows
  // that the locale is worked out again, since the earlier German answer is not returned.
  first->Locale = english.get();
  EXPECT_EQ(zbSqlErrorText([&] { located.Node->GetLocaleDesc(nullptr); }),
            "Incompatible locales in expression:" + located.Node->ToString());
  // With no clause and no ELSE there is nothing to take a locale from, and the answer is a null
  // pointer instead of an error.
  EXPECT_EQ(TzbSqlsfCase(CaseRoot()).GetLocaleDesc(nullptr), nullptr);
}

// One row of the COALESCE type table: the argument types in order and the common type expected.
struct CoalesceTypeCase {
  const char* Name;
  std::vector<TzbFieldType> Types;
  TzbFieldType Expected;
};

TEST(SqlCoalesce, TypesValuesAndNoFolding) {
  // COALESCE is more lenient than CASE: text beside a number gives text here, where CASE raises a
  // mismatch. The order does not matter for that pair, which is listed both ways round.
  const CoalesceTypeCase cases[] = {
      {"Int32, Int32", {zbtInt32, zbtInt32}, zbtInt32},
      {"Int32, Double", {zbtInt32, zbtDouble}, zbtDouble},
      {"Int32, Word32", {zbtInt32, zbtWord32}, zbtWord32},
      {"Int32, WideString", {zbtInt32, zbtWideString}, zbtWideString},
      {"WideString, Int32", {zbtWideString, zbtInt32}, zbtWideString},
      {"Int32, Blob", {zbtInt32, zbtBlob}, zbtBlob},
      {"Date, Int32", {zbtDate, zbtInt32}, zbtDate},
  };
  for (const CoalesceTypeCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TzbSqlsfCoalesce node(CaseRoot());
    for (TzbFieldType type : t.Types) node.AddArg(Value(&node, Variant(int32_t{1}), type));
    EXPECT_EQ(node.GetType(nullptr), t.Expected);
  }

  // A varying and a fixed-length text: decimals 0, the largest size.
  TzbSqlsfCoalesce texts(CaseRoot());
  TzbTestValueFac *varying = nullptr, *fixed = nullptr;
  texts.AddArg(Value(&texts, Variant(u"a"), zbtNullString, "a", &varying));
  texts.AddArg(Value(&texts, Variant(u"b"), zbtNullString, "b", &fixed));
  // Size and decimals are set so that they would disagree: the result takes the size 10 of the
  // second argument, but not its 3 decimals.
  varying->Size = 5;
  varying->Decimals = 0;
  fixed->Size = 10;
  fixed->Decimals = 3;
  EXPECT_EQ(texts.GetSize(nullptr), 10);
  EXPECT_EQ(texts.GetDecimals(nullptr), 0);
  // Strict typing takes size and decimals from the argument whose type wins.
  TzbSqlsfCoalesce strict(CaseRoot());
  // Set before the first type question, so that the answer is formed under the strict rule.
  strict.SetStrictTypes(true);
  TzbTestValueFac *small = nullptr, *wide = nullptr;
  strict.AddArg(Value(&strict, Variant(int32_t{1}), zbtInt32, "s", &small));
  strict.AddArg(Value(&strict, Variant(int32_t{1}), zbtDouble, "w", &wide));
  // The Int32 argument has the larger size on purpose. Double wins the type, so its size 8 and its
  // 2 decimals are reported; taking the largest size would give 9.
  small->Size = 9;
  wide->Size = 8;
  wide->Decimals = 2;
  EXPECT_EQ(strict.GetType(nullptr), zbtDouble);
  EXPECT_EQ(strict.GetSize(nullptr), 8);
  EXPECT_EQ(strict.GetDecimals(nullptr), 2);

  // The first value that is not Null; the rest is not evaluated. Even of
  // constants it is never folded.
  TzbSqlsfCoalesce node(CaseRoot());
  TzbTestValueFac *c = nullptr, *d = nullptr, *zero = nullptr;
  // The third argument is zero, which is a value and not a Null. The result has to be 0, not Null.
  node.AddArg(Value(&node, Variant::Null(), zbtInt32, "c", &c));
  node.AddArg(Value(&node, Variant::Null(), zbtInt32, "d", &d));
  node.AddArg(Value(&node, Variant(int32_t{0}), zbtInt32, "0", &zero));
  // Arguments that are all constant would let other expressions fold. COALESCE still reports that
  // it has no static value.
  c->Static = d->Static = zero->Static = true;
  EXPECT_FALSE(node.HasStaticValue(nullptr));
  EXPECT_EQ(node.GetValue(nullptr).AsInteger(), 0);
  c->Value = Variant(int32_t{5});
  // Here the first argument already has a value, so 5 is returned and the second argument's count
  // stays at 0.
  TzbSqlsfCoalesce fresh(CaseRoot());
  TzbTestValueFac *e = nullptr, *f = nullptr;
  fresh.AddArg(Value(&fresh, Variant(int32_t{5}), zbtInt32, "e", &e));
  fresh.AddArg(Value(&fresh, Variant(int32_t{0}), zbtInt32, "f", &f));
  EXPECT_EQ(fresh.GetValue(nullptr).AsInteger(), 5);
  EXPECT_EQ(f->Evaluations, 0);
  // With no arguments no value can be found, and the result is Null instead of an error.
  EXPECT_TRUE(TzbSqlsfCoalesce(CaseRoot()).GetValue(nullptr).IsNull());
  EXPECT_EQ(node.ToString(), " COALESCE( c,  d,  0)");

  // Numbers match every numeric type, including the decimals.
  EXPECT_NO_THROW(fresh.MatchType(nullptr, zbtFmtBCD));
  EXPECT_ANY_THROW(fresh.MatchType(nullptr, zbtNullString));
}

TEST(SqlNullIf, ValuesTypeMatchingAndRebinding) {
  struct NullIfCase {
    Variant A, B, Expected;
  };
  // The result is Null if the two are equal and the first argument otherwise. Beside a Null, 5
  // stays 5, because the comparison is not true. A Null first argument gives Null by either route.
  const NullIfCase cases[] = {
      {Variant(int32_t{5}), Variant(int32_t{5}), Variant::Null()},
      {Variant(int32_t{5}), Variant(int32_t{6}), Variant(int32_t{5})},
      {Variant::Null(), Variant::Null(), Variant::Null()},
      {Variant::Null(), Variant(int32_t{6}), Variant::Null()},
      {Variant(int32_t{5}), Variant::Null(), Variant(int32_t{5})},
  };
  for (const NullIfCase& t : cases) {
    TzbSqlsfNullIf node(CaseRoot());
    TzbTestValueFac* second = nullptr;
    node.SetArg1(Value(&node, t.A, zbtInt32, "a"));
    node.SetArg2(Value(&node, t.B, zbtInt32, "b", &second));
    // Called once and kept, because the evaluation count below would rise with a second call.
    const Variant result = node.GetValue(nullptr);
    EXPECT_EQ(result.IsNull(), t.Expected.IsNull());
    // The number is read only if one is expected; for a Null row the check above says it all.
    if (!t.Expected.IsNull()) {
      EXPECT_EQ(result.AsInteger(), t.Expected.AsInteger());
    }
    EXPECT_EQ(second->Evaluations, 1);  // both arguments always evaluated
  }

  TzbSqlsfNullIf node(CaseRoot());
  TzbTestValueFac *a = nullptr, *b = nullptr;
  node.SetArg1(Value(&node, Variant(int32_t{5}), zbtInt32, "a", &a));
  node.SetArg2(Value(&node, Variant(int32_t{5}), zbtInt32, "b", &b));
  EXPECT_EQ(node.ToString(), " NULLIF( a ,  b)");
  EXPECT_EQ(node.GetType(nullptr), zbtInt32);
  // Set on the first argument, whose size is the one that NULLIF reports.
  a->Size = 7;
  EXPECT_EQ(node.GetSize(nullptr), 7);
  EXPECT_EQ(node.GetDecimals(nullptr), 0);
  // Equal types are needed outside the character and date classes.
  EXPECT_EQ(zbSqlErrorText([&] { node.MatchType(nullptr, zbtInt64); }),
            "Error in statement: Type mismatch [ NULLIF( a ,  b)]");
  EXPECT_NO_THROW(node.MatchType(nullptr, zbtInt32));
  // Unbind reaches both arguments; rebinding retypes.
  a->Type = zbtInt64;
  // The type is remembered from the earlier question, so the factor's change to Int64 does not
  // show until Unbind drops it.
  EXPECT_EQ(node.GetType(nullptr), zbtInt32);
  node.Unbind();
  EXPECT_EQ(node.GetType(nullptr), zbtInt64);
  EXPECT_FALSE(node.IsAggregate(false));

  // Folded when both arguments are constant.
  a->Static = b->Static = true;
  // The node has been evaluated while its arguments were not constant. The reset makes it look at
  // their Static marks again.
  node.ResetStaticCheck();
  EXPECT_TRUE(node.GetValue(nullptr).IsNull());
  // Evaluated anew, 5 against 6 would give 5. The Null of the earlier 5 against 5 is returned, so
  // the value was folded.
  b->Value = Variant(int32_t{6});
  EXPECT_TRUE(node.GetValue(nullptr).IsNull());
  EXPECT_TRUE(node.HasStaticValue(nullptr));
}

TEST(SqlCase, CopiesAndStreams) {
  // CASE WHEN p THEN 1 WHEN q THEN NULL ELSE 2 END, with literals.
  TzbSqlsfCase searched(CaseRoot());
  searched.SetWhenClauseList(std::make_unique<TzbSqlWhenClauseList>(&searched));
  auto first = std::make_unique<TzbSqlWhenClause>(searched.WhenClauseList());
  // The condition holds the predicate class registered at the top of this suite, which lets the
  // whole CASE be read back further down.
  first->SetWhenExp(Condition(first.get(), Variant(true), "p"));
  first->SetThenExp(IntLiteral(first.get(), 1));
  auto second = std::make_unique<TzbSqlWhenClause>(searched.WhenClauseList());
  second->SetWhenExp(Condition(second.get(), Variant(true), "q"));
  // Taken while the clauses are still at hand: the moves below leave first and second empty. The
  // same bytes must reappear inside the record of the whole CASE.
  const TzbBytes firstBytes = zbSqlNodeBytes(*first);
  const TzbBytes secondBytes = zbSqlNodeBytes(*second);
  searched.WhenClauseList()->Add(std::move(first));
  searched.WhenClauseList()->Add(std::move(second));
  searched.SetElseExp(IntLiteral(&searched, 2));

  // A clause: its condition record, then its optional THEN.
  TzbBytes clause;
  zbPutHeader(clause, "TzbSqlWhenClause");
  const TzbBytes condition = zbSqlNodeBytes(*searched.WhenClauseList()->GetItem(0)->WhenExp());
  clause.insert(clause.end(), condition.begin(), condition.end());
  // An optional child is preceded by one byte, 1 if its record follows and 0 if it is absent. The
  // second clause therefore ends with a 0.
  clause.push_back(1);
  const TzbBytes one = zbSqlNodeBytes(*searched.WhenClauseList()->GetItem(0)->ThenExp());
  clause.insert(clause.end(), one.begin(), one.end());
  EXPECT_EQ(firstBytes, clause);
  EXPECT_EQ(secondBytes.back(), 0);  // THEN NULL: absent

  // CASE: operand absent, the searched list, simple list absent, ELSE.
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlsfCase");
  expected.push_back(0);
  expected.push_back(1);
  zbPutHeader(expected, "TzbSqlWhenClauseList");
  // The list writes its number of items before them, and each clause record brings its own class
  // header, so the reader can create the items one after another.
  zbPutInt(expected, 2);
  expected.insert(expected.end(), firstBytes.begin(), firstBytes.end());
  expected.insert(expected.end(), secondBytes.begin(), secondBytes.end());
  expected.push_back(0);
  expected.push_back(1);
  const TzbBytes two = zbSqlNodeBytes(*searched.ElseExp());
  expected.insert(expected.end(), two.begin(), two.end());
  EXPECT_EQ(zbSqlNodeBytes(searched), expected);

  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(expected, CaseRoot());
  // An ASSERT, because the static_cast below is valid only if the reader made a CASE.
  ASSERT_NE(dynamic_cast<TzbSqlsfCase*>(back.get()), nullptr);
  EXPECT_TRUE(back->Equals(&searched));
  EXPECT_EQ(back->ToString(), searched.ToString());
  // Gives the first clause's literal 1, so the predicate's truth has come back from the stream
  // along with the structure.
  EXPECT_EQ(static_cast<TzbSqlsfCase&>(*back).GetValue(nullptr).AsInteger(), 1);

  std::unique_ptr<TzbSqlNode> copy = searched.Clone(CaseRoot());
  EXPECT_TRUE(copy->Equals(&searched));
  auto& copied = static_cast<TzbSqlsfCase&>(*copy);
  // The copy is deep: it has a list of its own, and its ELSE names the copy as parent, not the
  // original.
  EXPECT_NE(copied.WhenClauseList(), searched.WhenClauseList());
  EXPECT_EQ(copied.ElseExp()->Parent(), &copied);
  // Dropping the ELSE of the copy makes the two unequal, so a missing child counts in the
  // comparison.
  copied.SetElseExp(nullptr);
  EXPECT_FALSE(copied.Equals(&searched));
  // Assign refuses a source of another class, and the message names the source first and the
  // target second.
  EXPECT_EQ(zbSqlErrorText([&] { searched.Assign(TzbSqlsfCoalesce(CaseRoot())); }),
            "TzbSqlsfCoalesce not compatible with TzbSqlsfCase");

  std::vector<TzbSqlNode*> visited;
  // The node itself comes first and its first clause directly after it, so the clause list is not
  // reported as a node between them.
  searched.Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  ASSERT_GE(visited.size(), 2u);
  EXPECT_EQ(visited[0], &searched);
  EXPECT_EQ(visited[1], searched.WhenClauseList()->GetItem(0));

  // COALESCE: a count and the argument records; StrictTypes is neither
  // copied nor stored.
  TzbSqlsfCoalesce coalesce(CaseRoot());
  // Switched on so that its loss shows: the node read back and the clone both report false. The
  // node read back still equals the original, so equality does not regard the setting.
  coalesce.SetStrictTypes(true);
  coalesce.AddArg(IntLiteral(&coalesce, 1));
  coalesce.AddArg(IntLiteral(&coalesce, 2));
  TzbBytes coalesceBytes;
  zbPutHeader(coalesceBytes, "TzbSqlsfCoalesce");
  zbPutInt(coalesceBytes, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TzbBytes arg = zbSqlNodeBytes(*coalesce.GetArg(i));
    coalesceBytes.insert(coalesceBytes.end(), arg.begin(), arg.end());
  }
  EXPECT_EQ(zbSqlNodeBytes(coalesce), coalesceBytes);
  std::unique_ptr<TzbSqlNode> coalesceBack = zbSqlReadBytes(coalesceBytes, CaseRoot());
  EXPECT_TRUE(coalesceBack->Equals(&coalesce));
  EXPECT_FALSE(static_cast<TzbSqlsfCoalesce&>(*coalesceBack).StrictTypes());
  EXPECT_FALSE(static_cast<TzbSqlsfCoalesce&>(*coalesce.Clone(CaseRoot())).StrictTypes());

  // NULLIF: Arg1 and Arg2.
  TzbSqlsfNullIf nullIf(CaseRoot());
  nullIf.SetArg1(IntLiteral(&nullIf, 1));
  nullIf.SetArg2(IntLiteral(&nullIf, 2));
  TzbBytes nullIfBytes;
  zbPutHeader(nullIfBytes, "TzbSqlsfNullIf");
  // NULLIF has no presence bytes and no count: the two argument records follow the header
  // directly, in the order Arg1, Arg2.
  const TzbBytes arg1 = zbSqlNodeBytes(*nullIf.Arg1());
  const TzbBytes arg2 = zbSqlNodeBytes(*nullIf.Arg2());
  nullIfBytes.insert(nullIfBytes.end(), arg1.begin(), arg1.end());
  nullIfBytes.insert(nullIfBytes.end(), arg2.begin(), arg2.end());
  EXPECT_EQ(zbSqlNodeBytes(nullIf), nullIfBytes);
  std::unique_ptr<TzbSqlNode> nullIfBack = zbSqlReadBytes(nullIfBytes, CaseRoot());
  EXPECT_TRUE(nullIfBack->Equals(&nullIf));
  // The literals 1 and 2 differ, so the first is returned. Arguments read in the wrong order would
  // give 2.
  EXPECT_EQ(static_cast<TzbSqlsfNullIf&>(*nullIfBack).GetValue(nullptr).AsInteger(), 1);

  // Children of the wrong class are a damaged stream.
  const TzbBytes flags = zbSqlNodeBytes(TzbSqlCompareFlags(CaseRoot()));
  TzbBytes badArg;
  zbPutHeader(badArg, "TzbSqlsfCoalesce");
  zbPutInt(badArg, 1);
  badArg.insert(badArg.end(), flags.begin(), flags.end());
  TzbBytes badItem;
  zbPutHeader(badItem, "TzbSqlWhenClauseList");
  zbPutInt(badItem, 1);
  // Here the item is a value expression, valid elsewhere, in a list that takes clauses.
  badItem.insert(badItem.end(), one.begin(), one.end());
  TzbBytes badElse;
  zbPutHeader(badElse, "TzbSqlsfCase");
  // The three zeros stand for the absent operand, searched list and simple list, which brings the
  // reader to the ELSE with the wrong child.
  for (int i = 0; i < 3; ++i) badElse.push_back(0);
  badElse.push_back(1);
  badElse.insert(badElse.end(), flags.begin(), flags.end());
  // All three streams must fail with the same kind of message. rfind with start 0 compares its
  // beginning and leaves the details after it open.
  for (const TzbBytes* bytes : {&badArg, &badItem, &badElse})
    EXPECT_EQ(
        zbSqlErrorText([&] { zbSqlReadBytes(*bytes, CaseRoot()); }).rfind("Incompatible stream", 0),
        0u);
}

}  // namespace

/*
 * Hand-builds trees of SQL conditions, where a condition is an OR of terms, a term an AND of
 * factors and a factor an optional NOT over one predicate, and checks three-valued evaluation,
 * text, streaming, ownership and what a query planner asks of them. The first tests plug in stub
 * predicates whose value is set by the test and whose evaluation count shows what was skipped. The
 * later ones use a two-table fixture with real comparisons, IN and BETWEEN. Ownership of a node
 * moves down the tree through unique_ptr, while the tests keep raw pointers to inspect or change
 * nodes in place. Several tests reuse one tree step by step, so the order of their statements
 * matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"
#include "tests/sql/zbsqlPredicateTestSupport.h"

namespace {

// The structure test reads back streams that name TzbTestCP in a header, so the stub has to be
// known by its class name before any test runs.
TzbSqlNodeRegistration<TzbTestCP> sRegTestCP;

// One parentless statement serves as the parent of every tree built without the fixture. The log
// is declared first because the root keeps its address: function-local statics are destroyed in
// reverse order, so the log outlives the root.
TzbSqlNode* Root() {
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

const Variant kTrue(true), kFalse(false), kNull = Variant::Null();

// Turns a truth into the value a stub predicate returns, with Unknown as Null, so that the
// reference and the real tree start from the same leaves.
Variant TruthAsValue(TzbSqlTriStateBool aTruth) {
  return aTruth == tsbUnknown ? Variant::Null() : Variant(aTruth == tsbTrue);
}

// The reference: a leaf, or NOT, or a two-operand AND or OR, over {T, F, U}
// with Kleene's rules.
struct Ref {
  enum Kind { Leaf, And, Or } kind = Leaf;
  TzbSqlTriStateBool leaf = tsbUnknown;
  // Applied after the operands are combined, so it negates the whole node and not its first
  // operand.
  bool negated = false;
  // Empty for a leaf and exactly two entries otherwise; Eval and Build index 0 and 1 without
  // checking.
  std::vector<Ref> operands;

  // Works out the expected truth bottom-up. For NOT (False OR Unknown) the OR gives Unknown, and
  // the negation leaves it Unknown.
  TzbSqlTriStateBool Eval() const {
    TzbSqlTriStateBool r = leaf;
    if (kind != Leaf) {
      // Both operands are evaluated before either is looked at, so the reference has no short
      // circuit and cannot share an ordering mistake with the code under test.
      const TzbSqlTriStateBool a = operands[0].Eval(), b = operands[1].Eval();
      if (kind == And)
        r = (a == tsbFalse || b == tsbFalse) ? tsbFalse
            : (a == tsbUnknown || b == tsbUnknown) ? tsbUnknown : tsbTrue;
      else
        r = (a == tsbTrue || b == tsbTrue) ? tsbTrue
            : (a == tsbUnknown || b == tsbUnknown) ? tsbUnknown : tsbFalse;
    }
    // Unknown has no opposite, so NOT swaps just True and False.
    if (negated && r != tsbUnknown) r = r == tsbTrue ? tsbFalse : tsbTrue;
    return r;
  }
};

// Builds aRef's two operands into aCondition: OR as two terms of one
// factor, AND as one term of two factors. A nested operand becomes a
// parenthesised condition predicate; NOT goes on the factor.
void Build(const Ref& aRef, TzbSqlCondExp& aCondition);

// A leaf hands its NOT to the predicate helper. A two-operand node gets its own factor that
// carries the NOT, with a nested condition below it, because a term can hold factors but not
// another term.
void AddOperand(const Ref& aOperand, TzbSqlCondTerm& aTerm) {
  if (aOperand.kind == Ref::Leaf) {
    zbTestAddPredicate(aTerm, TruthAsValue(aOperand.leaf), aOperand.negated);
    return;
  }
  auto factor = std::make_unique<TzbSqlCondFactor>(&aTerm);
  factor->SetUnaryNot(aOperand.negated);
  auto nested = std::make_unique<TzbTestCondCP>(factor.get());
  // The NOT already sits on the factor, so the nested condition stands for the operand without it.
  Ref inner = aOperand;
  inner.negated = false;
  Build(inner, *nested->Condition);
  // The nested condition is filled while this function still holds the pointer; from here the
  // factor owns it, and on the next line the term owns the factor.
  factor->SetCondPrimary(std::move(nested));
  aTerm.AddCondFactor(std::move(factor));
}

// Needs an And or Or node: a leaf would take the else branch and index an empty operand list. The
// node's own negated flag is not read here, so a caller that has one must put it on the enclosing
// factor, as AddOperand does.
void Build(const Ref& aRef, TzbSqlCondExp& aCondition) {
  if (aRef.kind == Ref::Or) {
    AddOperand(aRef.operands[0], *zbTestAddCondTerm(aCondition));
    AddOperand(aRef.operands[1], *zbTestAddCondTerm(aCondition));
  } else {
    TzbSqlCondTerm* term = zbTestAddCondTerm(aCondition);
    AddOperand(aRef.operands[0], *term);
    AddOperand(aRef.operands[1], *term);
  }
}

// Lists every operand up to one level deep. Each negation setting gives 3 leaves plus 2 kinds
// times 9 pairs of truths, which is 21, so there are 42 in all.
std::vector<Ref> Operands() {
  std::vector<Ref> result;
  const TzbSqlTriStateBool truths[] = {tsbTrue, tsbFalse, tsbUnknown};
  for (bool negated : {false, true}) {
    for (TzbSqlTriStateBool t : truths) result.push_back({Ref::Leaf, t, negated, {}});
    for (Ref::Kind kind : {Ref::And, Ref::Or})
      for (TzbSqlTriStateBool a : truths)
        for (TzbSqlTriStateBool b : truths)
          result.push_back({kind, tsbUnknown, negated,
                            {{Ref::Leaf, a, false, {}}, {Ref::Leaf, b, false, {}}}});
  }
  return result;
}

}  // namespace

// Runs each pair of operands under AND and OR and compares the tree with the reference, both as a
// truth and as a value. Parenthesised nesting and inner NOTs are covered because the operands
// themselves may be two-operand nodes.
TEST(SqlCondition, TruthTablesTwoDeepAgreeWithTheReference) {
  TzbSqlContext context(nullptr, 0, nullptr);
  const std::vector<Ref> operands = Operands();
  int32_t cases = 0;
  for (Ref::Kind kind : {Ref::And, Ref::Or})
    for (const Ref& a : operands)
      for (const Ref& b : operands) {
        const Ref ref{kind, tsbUnknown, false, {a, b}};
        TzbSqlCondExp condition(Root());
        Build(ref, condition);
        const TzbSqlTriStateBool expected = ref.Eval();
        // An assertion that aborts, since one broken rule would otherwise repeat over thousands of
        // combinations; the printed condition identifies the failing tree.
        ASSERT_EQ(condition.AsBoolean(&context), expected) << condition.ToString();
        // The value form has to agree with the truth form: Null exactly when the truth is Unknown,
        // otherwise a Boolean equal to it.
        const Variant value = condition.GetValue(&context);
        ASSERT_EQ(value.IsNull(), expected == tsbUnknown) << condition.ToString();
        if (!value.IsNull()) {
          ASSERT_EQ(value.AsBoolean(), expected == tsbTrue);
        }
        ++cases;
      }
  // 3528 combinations. The count guards against an operand list that shrinks and lets the loops
  // pass with little or nothing checked.
  EXPECT_EQ(cases, 2 * 42 * 42);
}

// Pins down which factors and terms are evaluated as well as the results. Evaluation order is
// visible to users, because a predicate that is reached may raise an error.
TEST(SqlCondition, ShortCircuitsAndTheChangedRules) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // Unknown OR False is Unknown (not the last term's False), and False OR
  // Unknown too.
  for (const auto& [a, b] : {std::pair{kNull, kFalse}, std::pair{kFalse, kNull}}) {
    TzbSqlCondExp condition(Root());
    zbTestAddPredicate(*zbTestAddCondTerm(condition), a);
    zbTestAddPredicate(*zbTestAddCondTerm(condition), b);
    EXPECT_EQ(condition.AsBoolean(&context), tsbUnknown);
    EXPECT_TRUE(condition.GetValue(&context).IsNull());
  }
  // OR stops at its first True term.
  TzbSqlCondExp either(Root());
  zbTestAddPredicate(*zbTestAddCondTerm(either), kTrue);
  TzbTestCP* notAsked = zbTestAddPredicate(*zbTestAddCondTerm(either), kFalse);
  EXPECT_EQ(either.AsBoolean(&context), tsbTrue);
  // A count of zero shows the second term was not evaluated; the result alone could not, since
  // True OR False is True either way.
  EXPECT_EQ(notAsked->Evaluations, 0);

  // AND goes past an Unknown factor and stops at the first False one.
  TzbSqlCondExp both(Root());
  TzbSqlCondTerm* term = zbTestAddCondTerm(both);
  // Unknown does not settle an AND, because a later False still makes it False. So the second
  // factor must be asked, and once it says False the third must not be.
  zbTestAddPredicate(*term, kNull);
  TzbTestCP* second = zbTestAddPredicate(*term, kFalse);
  TzbTestCP* third = zbTestAddPredicate(*term, kTrue);
  EXPECT_EQ(both.AsBoolean(&context), tsbFalse);
  EXPECT_EQ(second->Evaluations, 1);
  EXPECT_EQ(third->Evaluations, 0);

  // NOT (x > 1 AND y > 1) with x Null and y 5 is Unknown, so the row is
  // not accepted.
  TzbSqlCondExp negated(Root());
  // The factor gets its term as parent at once but joins the term further down, after its nested
  // condition is complete.
  auto factor = std::make_unique<TzbSqlCondFactor>(zbTestAddCondTerm(negated));
  factor->SetUnaryNot(true);
  auto inner = std::make_unique<TzbTestCondCP>(factor.get());
  TzbSqlCondTerm* innerTerm = zbTestAddCondTerm(*inner->Condition);
  zbTestAddPredicate(*innerTerm, kNull, false, "x > 1");
  // True stands for 5 > 1, so the inner AND is Unknown AND True, which is Unknown, and NOT keeps
  // it so.
  zbTestAddPredicate(*innerTerm, kTrue, false, "y > 1");
  factor->SetCondPrimary(std::move(inner));
  negated.GetCondTerm(0)->AddCondFactor(std::move(factor));
  EXPECT_EQ(negated.AsBoolean(&context), tsbUnknown);
  // The text of a condition starts with a space, and the nested one does so too, which accounts
  // for the space after the parenthesis.
  EXPECT_EQ(negated.ToString(), " NOT ( x > 1 AND y > 1)");

  // x > 1 AND 1 / y > 0 with x Null and y 0 reaches the division.
  TzbSqlCondExp division(Root());
  TzbSqlCondTerm* divisionTerm = zbTestAddCondTerm(division);
  zbTestAddPredicate(*divisionTerm, kNull, false, "x > 1");
  // The callback set below supplies this stub's value, so the kTrue given here is just a
  // placeholder.
  TzbTestCP* quotient = zbTestAddPredicate(*divisionTerm, kTrue, false, "1 / y > 0");
  TzbSqlSimpleExpression oneByY(quotient);
  TzbSqlTerm* oneByYTerm = zbTestAddTerm(oneByY);
  // Builds 1 / y as a product: 1 enters by multiplication, then 0 enters by division. The last
  // argument is the operand's source text, which the error message quotes.
  zbTestAddValue(*oneByYTerm, int32_t{1}, zbtInt32, moMul, "1");
  zbTestAddValue(*oneByYTerm, int32_t{0}, zbtInt32, moDiv, "y");
  quotient->OnValue = [&] { return Variant(oneByY.GetValue(&context).AsInt64() > 0); };
  // The error itself is the proof that the Null factor before it did not end the AND.
  EXPECT_EQ(zbSqlErrorText([&] { division.AsBoolean(&context); }),
            "Division by 0.\rOperand source:  y");

  // NOT of a Null predicate stays Unknown; NOT of a False one is True.
  TzbSqlCondTerm nots(Root());
  // The same tree is evaluated twice with the stub's value changed in between, so a predicate that
  // is not static must be asked again each time.
  TzbTestCP* p = zbTestAddPredicate(nots, kNull, true);
  EXPECT_EQ(nots.AsBoolean(&context), tsbUnknown);
  p->Value = kFalse;
  EXPECT_EQ(nots.AsBoolean(&context), tsbTrue);
  // A condition without terms has nothing to decide it and is Unknown, not True.
  EXPECT_EQ(TzbSqlCondExp(Root()).AsBoolean(&context), tsbUnknown);
}

TEST(SqlCondition, KnownValuesAndLevels) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlCondExp condition(Root());
  TzbSqlCondTerm* term = zbTestAddCondTerm(condition);
  TzbTestCP* a = zbTestAddPredicate(*term, kFalse);
  TzbTestCP* b = zbTestAddPredicate(*term, kFalse);
  // Both stubs would answer False, so the True expected below can come from the marks alone.
  term->GetCondFactor(0)->SetAlwaysTrue();
  term->GetCondFactor(1)->SetAlwaysTrue();
  EXPECT_EQ(term->KnownValue(), kvTrue);
  EXPECT_EQ(condition.AsBoolean(&context), tsbTrue);
  EXPECT_EQ(a->Evaluations + b->Evaluations, 0);

  // With one factor marked true and the other false the term reports no known value, yet
  // evaluation still uses the marks and yields False without asking either predicate.
  term->GetCondFactor(1)->SetAlwaysFalse();
  EXPECT_EQ(term->KnownValue(), kvUnknown);
  EXPECT_EQ(condition.AsBoolean(&context), tsbFalse);
  EXPECT_EQ(a->Evaluations + b->Evaluations, 0);
  // Clearing the marks hands the decision back to the predicates: the first is asked once and its
  // False ends the AND.
  term->GetCondFactor(0)->SetUnknown();
  term->GetCondFactor(1)->SetUnknown();
  EXPECT_EQ(condition.AsBoolean(&context), tsbFalse);
  EXPECT_EQ(a->Evaluations, 1);

  // Levels: a factor joins the evaluation from its level on.
  a->Value = kTrue;
  // At level 2 the second factor takes part and its False decides. At level 3 it is left out,
  // which gives True. At level 0 it takes part again, now with Null, which gives Unknown.
  term->GetCondFactor(0)->EvalLevel = 0;
  term->GetCondFactor(1)->EvalLevel = 2;
  EXPECT_EQ(condition.AsBooleanLevel(2, &context), tsbFalse);
  EXPECT_EQ(condition.AsBooleanLevel(3, &context), tsbTrue);
  b->Value = kNull;
  EXPECT_EQ(condition.AsBooleanLevel(0, &context), tsbUnknown);
}

// Separates a condition that merely wraps one value, which passes on that value's type, size and
// title, from one that combines terms and is therefore Boolean.
TEST(SqlCondition, ValuesTypesAndConstants) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // A parenthesised value keeps its own value and type through the levels.
  TzbSqlCondExp value(Root());
  TzbTestCP* five = zbTestAddPredicate(*zbTestAddCondTerm(value), Variant(int32_t{5}), false, "five");
  five->Type = zbtInt32;
  EXPECT_EQ(value.GetValue(&context).AsInt64(), 5);
  EXPECT_EQ(value.GetType(&context), zbtInt32);
  EXPECT_EQ(value.GetSize(&context), 4);
  EXPECT_EQ(value.GetDecimals(&context), 2);
  EXPECT_EQ(value.GetTitle(false), "five");
  EXPECT_FALSE(value.IsBoolean(&context));
  // The comma expression first puts NOT on the factor and then asks for the type match. The NOT
  // stays on the tree afterwards, so this has to be the last check on it.
  EXPECT_EQ(zbSqlErrorText([&] { value.GetCondTerm(0)->GetCondFactor(0)->SetUnaryNot(true), value.MatchType(&context, zbtInt32); }),
            "Error in statement: Type mismatch [ NOT five]");

  TzbSqlCondExp two(Root());
  zbTestAddPredicate(*zbTestAddCondTerm(two), kTrue);
  zbTestAddPredicate(*zbTestAddCondTerm(two), kTrue);
  // With two terms the result is a truth, so size, decimals, title and type no longer come from
  // the operands.
  EXPECT_EQ(two.GetSize(&context), 1);
  EXPECT_EQ(two.GetDecimals(&context), 0);
  EXPECT_EQ(two.GetTitle(false), "COND");
  EXPECT_EQ(two.GetType(&context), zbtBoolean);
  // Retyping one operand leaves OR with a Boolean and an integer side, which must be rejected and
  // not converted.
  static_cast<TzbTestCP*>(two.GetCondTerm(1)->GetCondFactor(0)->CondPrimary())->Type = zbtInt32;
  EXPECT_EQ(zbSqlErrorText([&] { two.GetType(&context); }),
            "Error in statement: Type mismatch [ p OR p]");

  // A constant condition is evaluated once per binding.
  TzbSqlCondExp constant(Root());
  TzbTestCP* c = zbTestAddPredicate(*zbTestAddCondTerm(constant), kNull);
  c->Static = true;
  // Unknown has to be remembered like any other result. A cache that took Null to mean not yet
  // computed would evaluate the predicate again on each pass and on the GetValue below.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(constant.AsBoolean(&context), tsbUnknown);
  EXPECT_TRUE(constant.GetValue(&context).IsNull());
  EXPECT_EQ(c->Evaluations, 1);
  EXPECT_TRUE(constant.HasStaticValue(&context));

  // A constant that is not Boolean keeps its value, and its truth is that
  // value's at every level: NOT 2 is False, 2 True, 0 False, Null unknown.
  struct Case {
    Variant Value;
    bool Not;
    TzbSqlTriStateBool Expected;
  };
  const Case numbers[] = {
      {Variant(int32_t{2}), false, tsbTrue},  {Variant(int32_t{2}), true, tsbFalse},
      {Variant(int32_t{0}), false, tsbFalse}, {Variant(int32_t{0}), true, tsbTrue},
      {kNull, false, tsbUnknown},             {kNull, true, tsbUnknown},
  };
  // Each number is asked for its truth at factor, term and condition level in turn, and the stub
  // must still have been evaluated once. For NOT 2, the 2 counts as True and all three levels
  // answer False.
  for (const Case& n : numbers) {
    TzbSqlCondExp number(Root());
    TzbTestCP* p = zbTestAddPredicate(*zbTestAddCondTerm(number), n.Value, n.Not);
    p->Type = zbtInt32;
    p->Static = true;
    TzbSqlCondFactor* factor = number.GetCondTerm(0)->GetCondFactor(0);
    const std::string where = (n.Not ? "NOT " : "") + VarToStr(n.Value);
    EXPECT_EQ(factor->AsBoolean(&context), n.Expected) << where;
    EXPECT_EQ(number.GetCondTerm(0)->AsBoolean(&context), n.Expected) << where;
    EXPECT_EQ(number.AsBoolean(&context), n.Expected) << where;
    EXPECT_EQ(p->Evaluations, 1) << where;
    // As a value the number stays itself; under NOT it is a truth.
    if (!n.Not) EXPECT_EQ(zbTruthText(number.GetValue(&context)), zbTruthText(n.Value)) << where;
  }
}

// Follows one tree, NOT a AND b OR c, through copying, streaming and editing. Each block relies on
// the state the previous one left.
TEST(SqlCondition, StructureTextStreamAndErrors) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlCondExp condition(Root());
  TzbSqlCondTerm* first = zbTestAddCondTerm(condition);
  zbTestAddPredicate(*first, kTrue, true, "a");
  zbTestAddPredicate(*first, kTrue, false, "b");
  zbTestAddPredicate(*zbTestAddCondTerm(condition), kTrue, false, "c");
  EXPECT_EQ(condition.ToString(), " NOT a AND b OR c");
  EXPECT_TRUE(condition.RefersTo("c"));
  EXPECT_FALSE(condition.RefersTo("d"));

  std::unique_ptr<TzbSqlNode> copy = condition.Clone(Root());
  EXPECT_TRUE(copy->Equals(&condition));
  // Changing the original must break equality with the copy, which shows that the copy has its own
  // factors and that Equals looks at NOT. The flag is then put back for the stream checks.
  first->GetCondFactor(0)->SetUnaryNot(false);
  EXPECT_FALSE(copy->Equals(&condition));
  first->GetCondFactor(0)->SetUnaryNot(true);

  // Writes the tree to bytes and reads it back under a parent, then compares both structure and
  // text.
  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(zbSqlNodeBytes(condition), Root());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(&condition));
  EXPECT_EQ(back->ToString(), condition.ToString());

  // A factor stores 1 or 0 before its predicate; a stored 2 is not negated.
  for (const auto& [stored, negated] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlCondFactor");
    zbPutInt(bytes, stored);
    zbPutHeader(bytes, "TzbTestCP");
    zbPutLString(bytes, "q");
    std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(bytes, Root());
    auto* factor = dynamic_cast<TzbSqlCondFactor*>(node.get());
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(factor->UnaryNot(), negated);
    // A stored 2 is read as not negated, and a factor that is not negated writes 0, so its bytes
    // cannot match the input.
    if (stored != 2) {
      EXPECT_EQ(zbSqlNodeBytes(*factor), bytes);
    }
  }
  // Puts a factor directly under a condition, where a term belongs. The rfind from position 0
  // tests that the message starts with the given words, leaving its tail free.
  TzbBytes wrongChild;
  zbPutHeader(wrongChild, "TzbSqlCondExp");
  zbPutInt(wrongChild, 1);
  zbPutHeader(wrongChild, "TzbSqlCondFactor");
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(wrongChild, Root()); }).rfind("Incompatible stream", 0), 0u);

  TzbSqlCondFactor stranger(Root());
  EXPECT_EQ(zbSqlErrorText([&] { first->RemoveFactor(&stranger); }), "Factor not found");
  // Removal hands the factor back to the caller, so it can be put in again elsewhere. Taking b
  // from position 1 and inserting it at 0 turns NOT a AND b into b AND NOT a.
  std::unique_ptr<TzbSqlCondFactor> removed = first->RemoveFactor(first->GetCondFactor(1));
  EXPECT_EQ(first->CondFactorCount(), 1);
  first->InsertCondFactor(0, std::move(removed));
  EXPECT_EQ(condition.ToString(), " b AND NOT a OR c");
  first->DeleteCondFactor(0);
  EXPECT_EQ(condition.ToString(), " NOT a OR c");
  // Assigning from a node of another class must raise an error; its wording is left open.
  EXPECT_FALSE(zbSqlErrorText([&] { condition.Assign(stranger); }).empty());

  // The three CONTAINS placements.
  int dummy = 0;
  // A made-up address that serves as an identity and does not point to a real CONTAINS object, so
  // the calls below must pass it on without using it.
  auto* contains = reinterpret_cast<TzbSqlCPContains*>(&dummy);
  static_cast<TzbTestCP*>(first->GetCondFactor(0)->CondPrimary())->Contains = contains;
  // The remaining factor is still NOT a, so the negation rule is hit first. Dropping the NOT then
  // exposes the OR rule, which needs the whole condition because the second term, c, lies outside
  // this one.
  EXPECT_EQ(zbSqlErrorText([&] { first->GetContainsPrimary(); }),
            "Negating the result of a CONTAINS phrases is currently not supported");
  first->GetCondFactor(0)->SetUnaryNot(false);
  EXPECT_EQ(zbSqlErrorText([&] { condition.GetContainsPrimary(); }),
            "Combining the result of a CONTAINS phrases using OR is currently not supported");
  // A second factor with CONTAINS in the same term breaks the rule of one per table expression.
  // Once it is deleted, the first is found without complaint.
  zbTestAddPredicate(*first, kTrue)->Contains = contains;
  EXPECT_EQ(zbSqlErrorText([&] { first->GetContainsPrimary(); }),
            "Multiple CONTAINS phrases in a single table expression are currently not supported");
  first->DeleteCondFactor(1);
  EXPECT_EQ(first->GetContainsPrimary(), contains);

  // The predicate base's type check of two operands.
  TzbTestCP predicate(Root());
  EXPECT_NO_THROW(predicate.CheckComparable(zbtInt32, zbtDouble, "x"));
  EXPECT_EQ(zbSqlErrorText([&] { predicate.CheckComparable(zbtGuid, zbtInt32, "x"); }),
            "Type mismatch (zbtGUID <> zbtInt32) when comparing x");
  // Streams store class names, so each of these has to be creatable from its name.
  for (const char* name : {"TzbSqlCondExp", "TzbSqlCondTerm", "TzbSqlCondFactor", "TzbSqlTerm",
                           "TzbSqlSimpleExpression", "TzbSqlCompareFlags", "TzbSqlNullLiteral"})
    EXPECT_NE(zbSqlCreateNodeByClassName(name, Root()), nullptr) << name;
}

// Checks how a factor presents its predicate as field, operator and argument, including how NOT
// changes the operator.
TEST(SqlCondition, RelationsForTheOptimiser) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlCondTerm term(Root());
  TzbTestCP* p = zbTestAddPredicate(term, kTrue);
  TzbSqlCondFactor* factor = term.GetCondFactor(0);
  TzbSqlSimpleExpression argument(p);
  TzbTestValueFac* operand = zbTestAddValue(*zbTestAddTerm(argument), int32_t{1}, zbtInt32);
  TzbSqlFieldProxy* field = nullptr;
  TzbSqlRelOp op = roNone;
  TzbSqlNode* arg = nullptr;
  bool sameCase = false, isNullTest = false;
  // Field, operator, argument and the two flags are output parameters kept in the test, so each
  // call can be followed by checks on what it filled in.
  auto related = [&] {
    return factor->IsRelationTo(&context, nullptr, field, op, arg, sameCase, isNullTest, true);
  };
  EXPECT_FALSE(related());
  EXPECT_EQ(arg, nullptr);
  // The stub counts as a relation once it has an argument. It reports equality, which the factor
  // turns into inequality when NOT is set.
  p->RelationArg = &argument;
  EXPECT_TRUE(related());
  EXPECT_EQ(op, roEQ);
  factor->SetUnaryNot(true);
  EXPECT_TRUE(related());
  EXPECT_EQ(op, roNE);
  // t.a = t.b + 1 is no relation to t: the argument needs t itself.
  operand->DependsOnTable = true;
  EXPECT_FALSE(related());

  std::string column;
  EXPECT_FALSE(factor->IsConstantFilterOn(&context, nullptr, column));
}

namespace {

// Two tables: t with column x, u with column y; the conditions over them
// are real comparisons and IN predicates.
class SqlConditionJoin : public TzbPredicateTest {
 protected:
  void SetUp() override {
    AddColumn("x", zbtInt32, Variant(int32_t{1}));
    // Only y is given the second table; x keeps the table the base fixture assigns to new columns.
    AddColumn("y", zbtInt32, Variant(int32_t{2})).TableTag = Table2;
  }

  // Appends a factor over aPredicate to aTerm.
  static TzbSqlCondFactor* Add(TzbSqlCondTerm& aTerm, std::unique_ptr<TzbSqlCP> aPredicate,
                               bool aNot = false) {
    auto factor = std::make_unique<TzbSqlCondFactor>(&aTerm);
    factor->SetUnaryNot(aNot);
    // The predicate may have been built under the statement, so its parent is set to the factor
    // before the factor takes it over.
    aPredicate->SetParent(factor.get());
    factor->SetCondPrimary(std::move(aPredicate));
    // The returned pointer is owned by the term and becomes invalid when the factor is removed or
    // the term goes away.
    return aTerm.AddCondFactor(std::move(factor));
  }

  // aTested IN (a fake sub-query), the sub-query handed back.
  std::unique_ptr<TzbSqlCPIn> InSub(const std::string& aTested, TzbFakeSubquery*& aSelect) {
    auto predicate = std::make_unique<TzbSqlCPIn>(&Statement);
    predicate->SetSimpleExp(Operand(predicate.get(), aTested));
    auto clause = std::make_unique<TzbSqlInSub>(predicate.get());
    // Kept as a raw pointer so that the caller can still configure the sub-query. The clause owns
    // it from the next line on, so aSelect is valid as long as the predicate lives.
    aSelect = new TzbFakeSubquery(clause.get());
    clause->SetSubQuery(std::unique_ptr<TzbSqlSELECT>(aSelect));
    predicate->SetInClause(std::move(clause));
    return predicate;
  }

  int Table2Tag = 0;
  TzbSqlTableProxy* Table2 = reinterpret_cast<TzbSqlTableProxy*>(&Table2Tag);  // only compared
};

TEST_F(SqlConditionJoin, EvaluationLevelsAndOneSidedFactors) {
  TzbSqlCondExp condition(&Statement);
  TzbSqlCondTerm* term = zbTestAddCondTerm(condition);
  TzbSqlCondFactor* onT = Add(*term, Comparison("t.x", ">", "1"));
  TzbSqlCondFactor* onU = Add(*term, Comparison("u.y", "=", "2"));
  TzbSqlCondFactor* join = Add(*term, Comparison("t.x", "=", "u.y"));
  TzbSqlCondFactor* none = Add(*term, Comparison("1", "=", "1"));
  TzbSqlCondFactor* other = Add(*zbTestAddCondTerm(condition), Comparison("u.y", "<", "3"));
  auto levels = [&] {
    std::string result;
    for (TzbSqlCondFactor* f : {onT, onU, join, none, other})
      result += std::to_string(f->EvalLevel);
    return result;
  };
  // The lowest range a factor needs, the range count for none; every term.
  condition.SetLevelDep(nullptr, {Table, Table2});
  EXPECT_EQ(levels(), "01021");
  condition.SetLevelDep(nullptr, {Table2, Table});
  EXPECT_EQ(levels(), "10020");
  // Called on the first term alone. With no ranges its four factors get the count, 0, while the
  // last digit is still the 0 from the call before.
  term->SetLevelDep(nullptr, {});
  EXPECT_EQ(levels(), "00000");

  // The first term's factors on one table only; the alias names it first.
  TzbSqlCondFactorArray list{other};
  ASSERT_TRUE(condition.GetOneSidedFactors("t", "u", list));
  EXPECT_EQ(list, TzbSqlCondFactorArray{onT});
  // An empty first alias leaves the choice to the second, which matches without regard to case. A
  // first alias that matches nothing, as v below, is not replaced by the second, and the list
  // comes back empty.
  ASSERT_TRUE(condition.GetOneSidedFactors("", "U", list));
  EXPECT_EQ(list, TzbSqlCondFactorArray{onU});
  EXPECT_FALSE(condition.GetOneSidedFactors("v", "t", list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(term->CondFactorList().size(), 4u);
  EXPECT_EQ(term->CondFactorList()[2], join);
}

TEST_F(SqlConditionJoin, JoinEqualitiesAndCorrelations) {
  TzbSqlCondExp condition(&Statement);
  TzbSqlCondTerm* term = zbTestAddCondTerm(condition);
  TzbSqlCondFactor* join = Add(*term, Comparison("t.x", "=", "u.y"));
  TzbSqlFieldProxy *first = nullptr, *second = nullptr;
  // The tables are passed in the opposite order to the comparison's sides. The fields come back in
  // the order of the arguments, so first is u's y although t.x stands on the left.
  ASSERT_TRUE(join->IsSimpleRelationBetween(nullptr, Table2, Table, first, second, false));
  EXPECT_EQ(first, Statement.Columns["y"].get());
  EXPECT_EQ(second, Statement.Columns["x"].get());
  // The column is both input and output: X matches regardless of case and comes back as x, the
  // spelling in the condition.
  std::string column = "X", correlated;
  EXPECT_TRUE(condition.IsCorrelationTo("T", column, correlated));
  EXPECT_EQ(column + "/" + correlated, "x/y");
  EXPECT_TRUE(join->IsCorrelationTo("u"));

  // NOT (t.x = u.y) pairs no rows by that equality.
  join->SetUnaryNot(true);
  EXPECT_FALSE(join->IsSimpleRelationBetween(nullptr, Table2, Table, first, second, false));
  EXPECT_FALSE(condition.IsCorrelationTo("t", column, correlated));
  join->SetUnaryNot(false);

  // Only a lone factor of a lone term correlates, and only a comparison.
  TzbSqlCondFactor* filter = Add(*term, Comparison("t.x", ">", "1"));
  EXPECT_FALSE(condition.IsCorrelationTo("t", column, correlated));
  // The factor returned by the removal is not kept, so it is destroyed here and filter must not be
  // used again.
  term->RemoveFactor(filter);
  EXPECT_TRUE(condition.IsCorrelationTo("t", column, correlated));
  Add(*zbTestAddCondTerm(condition), Comparison("t.x", "=", "u.y"));
  EXPECT_FALSE(condition.IsCorrelationTo("t", column, correlated));
  TzbSqlCondTerm in(&Statement);
  TzbFakeSubquery* select = nullptr;
  EXPECT_FALSE(Add(in, InSub("t.x", select))->IsCorrelationTo("u"));
}

struct TCorrelatedInCase {
  std::string Name;
  std::string Tested;  // the IN's column
  bool Negated;
  std::string MasterDatabase;
  std::string FromDatabase, FromTable, ItemColumn;
  std::string Where;     // "left = right" of the sub-query's WHERE, empty for none
  std::string Expected;  // master/database/table/correlated column, empty for False
};

// Each case describes one IN sub-query, and the four names found are joined with slashes so that a
// single string covers them all. An empty string stands for not found.
TEST_F(SqlConditionJoin, CorrelatedInSubqueries) {
  // Without a WHERE the selected column pairs with the tested one. With a correlated WHERE the
  // pair comes from there: s.k = T.X yields X as spelled in the WHERE, and t.x = s.m yields m even
  // though no selected column is given.
  const TCorrelatedInCase cases[] = {
      {"plain column", "t.x", false, "", "db2", "s", "k", "", "x/db2/s/k"},
      {"unqualified", "x", false, "", "", "s", "k", "", "x//s/k"},
      {"WHERE names the master column", "t.x", false, "", "", "s", "k", "s.k = T.X", "X//s/k"},
      {"WHERE, either side", "t.x", false, "", "", "s", "", "t.x = s.m", "x//s/m"},
      {"WHERE not correlated", "t.x", false, "", "", "s", "k", "s.k = 5", ""},
      {"WHERE on another column", "t.x", false, "", "", "s", "k", "s.k = t.z", ""},
      {"negated", "t.x", true, "", "", "s", "k", "", ""},
      {"another table", "u.y", false, "", "", "s", "k", "", ""},
      {"another database", "t.x", false, "db", "", "s", "k", "", ""},
      {"no table reference", "t.x", false, "", "", "", "k", "", ""},
      {"no plain column", "t.x", false, "", "", "s", "", "", ""},
  };
  for (const TCorrelatedInCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbSqlCondExp condition(&Statement);
    TzbSqlCondTerm* term = zbTestAddCondTerm(condition);
    // An ordinary comparison comes first, so the search has to go past a factor that is not an IN.
    Add(*term, Comparison("u.y", ">", "1"));
    TzbFakeSubquery* select = nullptr;
    TzbSqlCondFactor* factor = Add(*term, InSub(c.Tested, select), c.Negated);
    select->FromDatabase = c.FromDatabase;
    select->FromTable = c.FromTable;
    select->ItemColumn = c.ItemColumn;
    if (!c.Where.empty()) {
      auto where = std::make_unique<TzbSqlCondExp>(select);
      // Splits at the separator, which is three characters long, so s.k = 5 gives s.k and 5. A
      // non-empty Where must contain it.
      const size_t eq = c.Where.find(" = ");
      AddFactor(*where, Comparison(c.Where.substr(0, eq), "=", c.Where.substr(eq + 3)));
      select->FCondExpWhere = std::move(where);
    }
    TzbSqlCondFactor* inFactor = nullptr;
    std::string master, database, table, correlated;
    const bool found = condition.ContainsCorrelatedInClause(c.MasterDatabase, "T", inFactor,
                                                            master, database, table, correlated);
    EXPECT_EQ(found ? master + "/" + database + "/" + table + "/" + correlated : "", c.Expected);
    // On failure the factor pointer must be null, so that a caller cannot pick up a factor that
    // did not qualify.
    EXPECT_EQ(inFactor, found ? factor : nullptr);
  }
}

TEST_F(SqlConditionJoin, CorrelatedInNeedsOneTermAndASubquery) {
  TzbSqlCondExp condition(&Statement);
  TzbFakeSubquery* select = nullptr;
  Add(*zbTestAddCondTerm(condition), InSub("t.x", select));
  select->FromTable = "s";
  select->ItemColumn = "k";
  TzbSqlCondFactor* inFactor = nullptr;
  std::string master, database, table, correlated;
  EXPECT_TRUE(condition.ContainsCorrelatedInClause("", "t", inFactor, master, database, table,
                                                   correlated));
  // x NOT IN (...) is not rewritten either.
  auto* subClause = static_cast<TzbSqlIn*>(select->Parent());
  subClause->SetNegated(true);
  EXPECT_FALSE(condition.ContainsCorrelatedInClause("", "t", inFactor, master, database, table,
                                                    correlated));
  // The negation is undone first, so that the second term added next is the sole cause of the
  // following False.
  subClause->SetNegated(false);
  Add(*zbTestAddCondTerm(condition), Comparison("u.y", ">", "1"));
  EXPECT_FALSE(condition.ContainsCorrelatedInClause("", "t", inFactor, master, database, table,
                                                    correlated));

  // x IN (1) is no sub-query.
  auto list = std::make_unique<TzbSqlCPIn>(&Statement);
  list->SetSimpleExp(Operand(list.get(), "t.x"));
  auto clause = std::make_unique<TzbSqlInSimple>(list.get());
  auto items = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
  items->Add(Operand(items.get(), "1"));
  clause->SetList(std::move(items));
  list->SetInClause(std::move(clause));
  TzbSqlCondTerm term(&Statement);
  EXPECT_FALSE(Add(term, std::move(list))
                   ->ContainsCorrelatedInClause("", "t", inFactor, master, database, table,
                                                correlated));
}

}  // namespace

namespace {

TEST_F(SqlConditionJoin, QualifiedColumnReferences) {
  TzbSqlCondExp condition(&Statement);
  TzbSqlCondTerm* term = zbTestAddCondTerm(condition);
  Add(*term, Comparison("t.x", "=", "u.y"));
  Add(*term, Comparison("T.x", ">", "1"));
  TStringList names;
  auto qualified = [&](const std::string& aAlias) {
    // Emptying the list first makes its count the yield of this one call.
    names.Clear();
    return condition.AllColumnReferencesQualified(aAlias, names);
  };
  EXPECT_TRUE(qualified("t"));
  // t.x and T.x both count for alias t; for u there is just the one in the join.
  EXPECT_EQ(names.Count(), 2);
  EXPECT_TRUE(qualified("u"));
  EXPECT_EQ(names.Count(), 1);

  // An unqualified column fails the condition; the terms after it add no
  // names.
  Add(*zbTestAddCondTerm(condition), Comparison("y", "=", "2"));
  Add(*zbTestAddCondTerm(condition), Comparison("u.y", "=", "3"));
  EXPECT_FALSE(qualified("u"));
  EXPECT_EQ(names.Count(), 1);

  // IN answers for its list or sub-query only; BETWEEN for all three.
  TzbSqlCondTerm in(&Statement);
  auto list = std::make_unique<TzbSqlCPIn>(&Statement);
  // The tested column is unqualified on purpose: the list still passes, because its u.y is
  // qualified and the constant 1 names no column.
  list->SetSimpleExp(Operand(list.get(), "x"));
  auto clause = std::make_unique<TzbSqlInSimple>(list.get());
  auto items = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
  items->Add(Operand(items.get(), "u.y"));
  items->Add(Operand(items.get(), "1"));
  clause->SetList(std::move(items));
  list->SetInClause(std::move(clause));
  TzbSqlCondFactor* inList = Add(in, std::move(list));
  names.Clear();
  EXPECT_TRUE(inList->AllColumnReferencesQualified("U", names));
  EXPECT_EQ(names.Count(), 1);
  TzbFakeSubquery* select = nullptr;
  // Here the tested column is qualified, yet the answer is False because it comes from the
  // sub-query.
  EXPECT_FALSE(Add(in, InSub("t.x", select))->AllColumnReferencesQualified("t", names));
  auto between = std::make_unique<TzbSqlCPBetween>(&Statement);
  between->SetSimpleExp(Operand(between.get(), "t.x"));
  between->SetSimpleLow(Operand(between.get(), "1"));
  // The unqualified upper bound alone makes BETWEEN fail, although the tested value is qualified.
  between->SetSimpleHigh(Operand(between.get(), "y"));
  EXPECT_FALSE(Add(in, std::move(between))->AllColumnReferencesQualified("t", names));
}

}  // namespace

namespace {

// Kept outside the test so that the deleter can reach it without a capture; a lambda with captures
// would not convert to a plain function pointer.
int sFreedRangeLists = 0;

TEST(SqlCondition, AnAttachedRangeListGoesWithItsTermOnly) {
  int tag = 0;
  auto* list = reinterpret_cast<TzbSqlRowRangeList*>(&tag);  // never dereferenced
  auto term = std::make_unique<TzbSqlCondTerm>(Root());
  zbTestAddPredicate(*term, kTrue);
  // The pointer travels with its own deleter, which here counts calls and frees nothing, since the
  // address belongs to a local variable.
  term->OrderedSources = {list, [](TzbSqlRowRangeList*) { ++sFreedRangeLists; }};
  std::unique_ptr<TzbSqlNode> copy = term->Clone(Root());
  // The copy must come without the list: two owners would run the deleter twice. Equality ignores
  // the list, so the copy still equals its source.
  EXPECT_EQ(static_cast<TzbSqlCondTerm&>(*copy).OrderedSources, nullptr);
  EXPECT_TRUE(copy->Equals(term.get()));
  // The copy goes first, so a count still at 0 shows that it owned nothing; releasing the term
  // then brings it to exactly 1.
  copy.reset();
  EXPECT_EQ(sFreedRangeLists, 0);
  term.reset();
  EXPECT_EQ(sFreedRangeLists, 1);
}

}  // namespace

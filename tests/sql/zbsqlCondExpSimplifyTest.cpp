// Condition simplification: the rewriting rules on conditions built from
// text, and the check that over random conditions on columns holding Nulls
// the simplified condition answers as the original one did, for every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlPredicateTestSupport.h"

namespace {

// A condition built from its text under a parent; the text and its tokens
// live as long as the tree.
struct TBuilt {
  TBuilt(const std::string& aText, TzbSqlNode* aParent)
      : Text(zbUtf8ToUtf16(aText)),
        Result(zbSqlParseCondition(Text, TzbSqlParseCaller::FilterOrCheck)),
        Condition(TzbSqlTreeBuilder::CompileConditionText(*Result.Parser, aParent)) {}

  std::u16string Text;
  TzbSqlParseResult Result;
  std::unique_ptr<TzbSqlCondExp> Condition;
};

// Simplifies until nothing changes; a rule that keeps undoing another would
// never end, so the steps are bounded.
int SimplifyToEnd(TzbSqlCondExp& aCondition, const TzbSqlRowFilter* aFilter) {
  int steps = 0;
  while (aCondition.Simplify(aFilter)) {
    if (++steps > 2000) {
      ADD_FAILURE() << "no end:" << aCondition.ToString();
      break;
    }
  }
  return steps;
}

class SqlSimplify : public TzbPredicateTest {
 protected:
  // The text of aText simplified to the end, as the tree prints it.
  std::string Simplified(const std::string& aText, const TzbSqlRowFilter* aFilter = nullptr,
                         TzbSqlNode* aParent = nullptr) {
    TBuilt built(aText, aParent ? aParent : &Statement);
    SimplifyToEnd(*built.Condition, aFilter);
    return built.Condition->ToString();
  }
  // aText as the tree prints it.
  std::string Printed(const std::string& aText) {
    return TBuilt(aText, &Statement).Condition->ToString();
  }

  const TzbSqlRowFilter Where;
};

TEST_F(SqlSimplify, RulesOnTheirCases) {
  struct Case {
    const char* text;
    const char* expected;  // as built from this text
  };
  const std::vector<Case> cases = {
      {"a = 1 OR a = 1", "a = 1"},
      {"a = 1 AND a = 1", "a = 1"},
      {"(a = 1)", "a = 1"},
      {"(a = 1 AND b = 2) AND c = 3", "a = 1 AND b = 2 AND c = 3"},
      {"a = 1 AND NOT (b = 2 AND c = 3)", "a = 1 AND (b = 2 AND c = 3) = FALSE"},
      {"a = 1 AND ((b = 2 AND c = 3))", "b = 2 AND c = 3 AND a = 1"},
      {"(a = 1 OR b = 2) AND c = 3", "a = 1 AND c = 3 OR b = 2 AND c = 3"},
      {"a = 1 OR a = 1 AND b = 2", "a = 1"},
      {"a = 1 AND b = 2 OR b = 2", "b = 2"},
      {"x BETWEEN 1 AND 5", "x >= 1 AND x <= 5"},
      {"NOT x NOT BETWEEN 1 AND 5", "x >= 1 AND x <= 5"},
      {"NOT x BETWEEN 1 AND 5", "NOT x BETWEEN 1 AND 5"},
      {"x NOT BETWEEN 1 AND 5", "x NOT BETWEEN 1 AND 5"},
      {"NOT a = 1", "a <> 1"},
      {"NOT a >= 1", "a < 1"},
      {"NOT a < 1", "a >= 1"},
      {"NOT (NOT a = 1)", "a = 1"},
      {"NOT (a = 1)", "a <> 1"},
      {"NOT (a = 1 OR b = 2)", "(a = 1 OR b = 2) = FALSE"},
      {"NOT f", "f = FALSE"},
      // A condition used as a value, and one of a CASE, are simplified too.
      {"(NOT a >= 1) = TRUE", "(a < 1) = TRUE"},
      {"CASE WHEN NOT a >= 1 THEN 1 END = 1", "CASE WHEN a < 1 THEN 1 END = 1"},
      // Outside a row filter nothing is derived.
      {"t1.a = t2.b AND t2.b = 5", "t1.a = t2.b AND t2.b = 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Simplified(c.text), Printed(c.expected)) << c.text;
}

TEST_F(SqlSimplify, NotOverAQuantifiedComparisonStays) {
  TzbSqlCondExp condition(&Statement);
  auto comparison = Comparison("a", "=", "1");
  comparison->SetSimpleExp2(nullptr);
  auto any = std::make_unique<TzbSqlAllOrAnyClause>(comparison.get());
  any->SetSubQuery(std::make_unique<TzbSqlSELECT>(nullptr));
  comparison->SetAllOrAnyClause(std::move(any));
  AddFactor(condition, std::move(comparison), true);
  const std::string before = condition.ToString();
  EXPECT_EQ(SimplifyToEnd(condition, &Where), 0);
  EXPECT_EQ(condition.ToString(), before);
  EXPECT_TRUE(condition.GetCondTerm(0)->GetCondFactor(0)->UnaryNot());
}

TEST_F(SqlSimplify, DerivationInARowFilter) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"t1.a = t2.b AND t2.b = 5", "t1.a = t2.b AND t2.b = 5 AND t1.a = 5"},
      {"t1.a = t2.b AND t2.b > t3.c", "t1.a = t2.b AND t2.b > t3.c AND t1.a > t3.c"},
      {"t1.a = t2.b AND 5 < t2.b", "t1.a = t2.b AND 5 < t2.b AND t1.a > 5"},
      // Already there: nothing is added twice.
      {"t1.a = t2.b AND t2.b = 5 AND t1.a = 5", "t1.a = t2.b AND t2.b = 5 AND t1.a = 5"},
      {"t1.a = t2.b AND t2.b <> 5", "t1.a = t2.b AND t2.b <> 5"},
      {"t1.a = t2.b AND NOT t2.b <> 5", "t1.a = t2.b AND t2.b = 5 AND t1.a = 5"},
      // A folded NOT a <> b also holds for values that cannot be ordered: it
      // does not make the two columns one.
      {"NOT t1.a <> t2.b AND t2.b = 5", "t1.a = t2.b AND t2.b = 5"},
      // Under NOT the condition is a value: with t1.a = 1 and t2.b Null a
      // derived t1.a = 5 would make NOT (...) accept the row.
      {"NOT (t1.a = t2.b AND t2.b = 5)", "(t1.a = t2.b AND t2.b = 5) = FALSE"},
      // Columns need a table name.
      {"a = t2.b AND t2.b = 5", "a = t2.b AND t2.b = 5"},
      // A signed column is not the column: -t2.b = 5 says t2.b = -5.
      {"t1.a = t2.b AND -t2.b = 5", "t1.a = t2.b AND -t2.b = 5"},
      // A function may answer differently on a second call.
      {"t1.a = t2.b AND t2.b = RAND()", "t1.a = t2.b AND t2.b = RAND()"},
      // The closure over three columns, one step at a time.
      {"t1.a = t2.b AND t2.b = t3.c AND t3.c = 1",
       "t1.a = t2.b AND t2.b = t3.c AND t3.c = 1 AND t1.a = t3.c AND t2.b = 1 AND t3.c = t1.a "
       "AND t1.a = 1"},
      // Each term of its own, after distribution.
      {"(t1.a = t2.b OR t1.a = 2) AND t2.b = 5",
       "t1.a = t2.b AND t2.b = 5 AND t1.a = 5 OR t1.a = 2 AND t2.b = 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Simplified(c.text, &Where), Printed(c.expected)) << c.text;
  // A comparison derived from a folded NOT answers as that NOT does: for a
  // NaN, NOT t2.b >= 5 is True, and so must t1.a < 5 be.
  struct Fold {
    const char* text;
    const char* derived;     // the third factor's text
    TzbSqlNotFold expected;  // and its fold
  };
  for (const Fold& f : {Fold{"t1.a = t2.b AND NOT t2.b >= 5", " t1.a < 5", nfInverse},
                        Fold{"t1.a = t2.b AND NOT t2.b", " t1.a = FALSE", nfTruth},
                        Fold{"t1.a = t2.b AND t2.b < 5", " t1.a < 5", nfNone}}) {
    TBuilt folded(f.text, &Statement);
    SimplifyToEnd(*folded.Condition, &Where);
    TzbSqlCondTerm* term = folded.Condition->GetCondTerm(0);
    ASSERT_EQ(term->CondFactorCount(), 3) << f.text;
    auto* derived = static_cast<TzbSqlCPSimple*>(term->GetCondFactor(2)->CondPrimary());
    EXPECT_EQ(derived->ToString(), f.derived) << f.text;
    EXPECT_EQ(derived->NotFold(), f.expected) << f.text;
  }

  // Once: a second run finds nothing more.
  TBuilt built("t1.a = t2.b AND t2.b = 5", &Statement);
  EXPECT_EQ(SimplifyToEnd(*built.Condition, &Where), 1);
  EXPECT_FALSE(built.Condition->Simplify(&Where));
}

TEST_F(SqlSimplify, AutoFilterTablesOfTheSelectGainNothing) {
  TzbSqlSELECT select(nullptr);
  TzbSqlRowFilter filter;
  filter.AutoFilterAliases = {"x", "T1"};
  EXPECT_EQ(Simplified("t1.a = t2.b AND t2.b = 5", &filter, &select),
            Printed("t1.a = t2.b AND t2.b = 5"));
  EXPECT_EQ(Simplified("t3.a = t2.b AND t2.b = 5", &filter, &select),
            Printed("t3.a = t2.b AND t2.b = 5 AND t3.a = 5"));
  // The alias test is the SELECT's: another owner has no filter tables.
  EXPECT_EQ(Simplified("t1.a = t2.b AND t2.b = 5", &filter),
            Printed("t1.a = t2.b AND t2.b = 5 AND t1.a = 5"));
}

TEST_F(SqlSimplify, CallsByNameAreNotEvaluatedADifferentNumberOfTimes) {
  const char* unchanged[] = {
      "RAND() < 1 OR RAND() < 1",
      "RAND() < 1 AND RAND() < 1",
      "RAND() BETWEEN 1 AND 2",
      "(a = 1 OR b = 2) AND RAND() < 1",
      "RAND() < 1 OR RAND() < 1 AND b = 2",
  };
  for (const char* text : unchanged) EXPECT_EQ(Simplified(text, &Where), Printed(text)) << text;
}

TEST_F(SqlSimplify, EmptyParenthesesStayUnknown) {
  // A stored tree may hold a condition without terms: (<empty>) AND a = 1.
  AddColumn("a", zbtInt32, Variant(int32_t{1}));
  TzbSqlCondExp condition(&Statement);
  auto bare = std::make_unique<TzbSqlCPSimple>(&Statement);
  auto value = std::make_unique<TzbSqlSimpleExpression>(bare.get());
  TzbSqlTerm* term = zbTestAddTerm(*value);
  auto parenthesised = std::make_unique<TzbSqlFacCond>(term);
  parenthesised->SetChild(std::make_unique<TzbSqlCondExp>(parenthesised.get()));
  term->AddFactor(std::move(parenthesised));
  bare->SetSimpleExp1(std::move(value));
  AddFactor(condition, std::move(bare));
  AddFactor(condition, Comparison("a", "=", "1"));
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbUnknown);
  SimplifyToEnd(condition, &Where);
  EXPECT_EQ(condition.CondTermCount(), 1);
  EXPECT_EQ(condition.AsBoolean(nullptr), tsbUnknown);
}

// A NaN reaches comparisons from SQL text: CAST takes 'NAN' as a number.
// It is neither less than 1 nor at least 1, so NOT ... >= 1 is True both
// before and after the NOT is folded.
TEST_F(SqlSimplify, NotOverANaNComparisonKeepsItsAnswer) {
  // The CAST's target type is set on the node itself.
  auto toDouble = [](TzbSqlCondExp& aCondition) {
    aCondition.Traverse(
        [](TzbSqlNode* aNode, TObject*) {
          if (auto* cast = dynamic_cast<TzbSqlsfCast*>(aNode)) cast->SetDataType(zbtDouble);
        },
        nullptr, true);
  };
  for (const char* text : {"NOT CAST('NAN' AS REAL) >= 1", "NOT CAST('NAN' AS REAL) < 1",
                           "NOT CAST('NAN' AS REAL) = 1", "NOT CAST('NAN' AS REAL) <> 1"}) {
    TBuilt original(text, &Statement);
    TBuilt simplified(text, &Statement);
    toDouble(*original.Condition);
    toDouble(*simplified.Condition);
    EXPECT_GT(SimplifyToEnd(*simplified.Condition, &Where), 0) << text;
    EXPECT_FALSE(simplified.Condition->GetCondTerm(0)->GetCondFactor(0)->UnaryNot()) << text;
    EXPECT_EQ(original.Condition->AsBoolean(nullptr), tsbTrue) << text;
    EXPECT_EQ(simplified.Condition->AsBoolean(nullptr), tsbTrue) << text;
  }
}

TEST_F(SqlSimplify, MoreThanThirtyTermsAreLeftAsWritten) {
  auto terms = [](int aCount) {
    std::string text = "NOT a = 1";
    for (int i = 1; i < aCount; ++i) text += " OR NOT a = " + std::to_string(i + 1);
    return text;
  };
  EXPECT_EQ(Simplified(terms(31), &Where), Printed(terms(31)));
  EXPECT_NE(Simplified(terms(30), &Where), Printed(terms(30)));
}

// --- The same answers, over random conditions -----------------------------------

// The model of a random condition: it prints as SQL and evaluates by
// Kleene's rules over the row, independently of the nodes.
struct TRow {
  std::array<int, 3> Ints;  // t1.a, t2.b, t3.c; 0 is Null
  int Flag;                 // t1.f: 0 Null, 1 False, 2 True
  int Big;                  // t4.g, a BIGINT: 0 Null, else the value Big - 1
  int Real;                 // t5.x, a DOUBLE: 0 Null, 1 the value 1, 2 NaN
};

// A value of the model: Null, or a number that may be NaN.
struct TValue {
  bool Null;
  double Number;
};

enum TTruth { U, F, T };

TTruth Not(TTruth a) { return a == U ? U : (a == T ? F : T); }
TTruth And(TTruth a, TTruth b) { return a == F || b == F ? F : (a == U || b == U ? U : T); }
TTruth Or(TTruth a, TTruth b) { return a == T || b == T ? T : (a == U || b == U ? U : F); }

struct TModel {
  enum Kind { Compare, Between, Flag, IsNull, InList, Cond } kind = Compare;
  // Operands: 0..2 an integer column, 3 the BIGINT column, 4 the DOUBLE
  // column, 10..13 the literal 0..3. A Flag is t1.f for -1, else the value
  // of its left operand.
  int left = 0, right = 0, high = 0;
  std::string op;
  bool negated = false;  // NOT before the predicate
  bool inner = false;    // NOT BETWEEN, IS NOT NULL, NOT IN
  std::vector<std::vector<TModel>> terms;  // Cond: OR of ANDs

  static std::string Operand(int a) {
    static const char* names[] = {"t1.a", "t2.b", "t3.c", "t4.g", "t5.x"};
    return a >= 10 ? std::to_string(a - 10) : names[a];
  }
  static TValue Value(int a, const TRow& r) {
    if (a >= 10) return {false, static_cast<double>(a - 10)};
    if (a == 3) return {r.Big == 0, static_cast<double>(r.Big - 1)};
    if (a == 4) return {r.Real == 0, r.Real == 2 ? std::numeric_limits<double>::quiet_NaN() : 1.0};
    return {r.Ints[a] == 0, static_cast<double>(r.Ints[a])};
  }

  std::string Text() const {
    std::string text = negated ? "NOT " : "";
    switch (kind) {
      case Compare:
        return text + Operand(left) + " " + op + " " + Operand(right);
      case Between:
        return text + Operand(left) + (inner ? " NOT" : "") + " BETWEEN " + Operand(right) +
               " AND " + Operand(high);
      case Flag:
        return text + (left < 0 ? std::string("t1.f") : Operand(left));
      case IsNull:
        return text + Operand(left) + (inner ? " IS NOT NULL" : " IS NULL");
      case InList:
        return text + Operand(left) + (inner ? " NOT" : "") + " IN (" + Operand(right) + ", " +
               Operand(high) + ")";
      case Cond:
        break;
    }
    std::string body;
    for (size_t i = 0; i < terms.size(); ++i) {
      if (i) body += " OR ";
      for (size_t j = 0; j < terms[i].size(); ++j) body += (j ? " AND " : "") + terms[i][j].Text();
    }
    return text + "(" + body + ")";
  }

  // The DOUBLE column never meets itself, so a NaN meets another kind,
  // and then no operator holds, <> included.
  static TTruth Compared(TValue a, const std::string& o, TValue b) {
    if (a.Null || b.Null) return U;
    const double x = a.Number, y = b.Number;
    if (std::isnan(x) || std::isnan(y)) return F;
    const bool holds = o == "=" ? x == y : o == "<>" ? x != y : o == "<" ? x < y
                     : o == "<=" ? x <= y : o == ">" ? x > y : x >= y;
    return holds ? T : F;
  }

  TTruth Eval(const TRow& r) const {
    TTruth result = U;
    switch (kind) {
      case Compare:
        result = Compared(Value(left, r), op, Value(right, r));
        break;
      case Between: {
        const TValue x = Value(left, r);
        result = And(Compared(x, ">=", Value(right, r)), Compared(x, "<=", Value(high, r)));
        if (inner) result = Not(result);
        break;
      }
      case Flag:
        if (left < 0) {
          result = r.Flag == 0 ? U : (r.Flag == 2 ? T : F);
        } else {
          // A number's truth: not 0, NaN included.
          const TValue v = Value(left, r);
          result = v.Null ? U : (v.Number != 0 ? T : F);
        }
        break;
      case IsNull:
        result = Value(left, r).Null != inner ? T : F;
        break;
      case InList: {
        const TValue x = Value(left, r);
        result = Or(Compared(x, "=", Value(right, r)), Compared(x, "=", Value(high, r)));
        if (inner) result = Not(result);
        break;
      }
      case Cond:
        result = EvalTerms(r);
        break;
    }
    return negated ? Not(result) : result;
  }

  TTruth EvalTerms(const TRow& r) const {
    TTruth any = F;
    for (const auto& term : terms) {
      TTruth all = T;
      for (const TModel& factor : term) all = And(all, factor.Eval(r));
      any = Or(any, all);
    }
    return any;
  }
};

class TModelMaker {
 public:
  explicit TModelMaker(uint32_t aSeed) : fRandom(aSeed) {}

  // A condition of up to aDepth levels of parentheses.
  TModel Condition(int aDepth) {
    TModel model;
    model.kind = TModel::Cond;
    // Mostly small lists: distribution multiplies them.
    const int terms = Pick(0, 3) ? Pick(1, 2) : 3;
    for (int i = 0; i < terms; ++i) {
      std::vector<TModel> term;
      const int factors = Pick(0, 3) ? Pick(1, 2) : 3;
      for (int j = 0; j < factors; ++j) term.push_back(Factor(aDepth));
      model.terms.push_back(std::move(term));
    }
    // Repeats make the duplicate and absorption rules work.
    if (Pick(0, 3) == 0 && !model.terms[0].empty())
      model.terms.push_back({model.terms[0][0]});
    // NOT (NOT 2) would lose both NOTs, and a number is no condition of its
    // own beside others: the type check refuses 2 OR a = 1.
    if (model.terms.size() == 1 && model.terms[0].size() == 1 && IsNumberFlag(model.terms[0][0]))
      model.terms[0].push_back(Comparison());
    return model;
  }

  // Terms of comparisons only, many of them equalities between columns:
  // the derivation's ground.
  TModel Joins() {
    TModel model;
    model.kind = TModel::Cond;
    const int terms = Pick(1, 2);
    for (int i = 0; i < terms; ++i) {
      std::vector<TModel> term;
      const int factors = Pick(2, 4);
      for (int j = 0; j < factors; ++j) term.push_back(Comparison());
      model.terms.push_back(std::move(term));
    }
    return model;
  }

 private:
  int Pick(int aLow, int aHigh) { return std::uniform_int_distribution<int>(aLow, aHigh)(fRandom); }
  int Operand() { return Pick(0, 4) < 3 ? IntegerColumn() : 10 + Pick(1, 3); }
  // The integer columns most often; the BIGINT one now and then.
  int IntegerColumn() { return Pick(0, 7) ? Pick(0, 2) : 3; }
  // Any column, the DOUBLE one included.
  int Column() { return Pick(0, 5) ? IntegerColumn() : 4; }

  TModel Comparison() {
    // Equalities most often, for derivation.
    static const char* ops[] = {"=", "=", "=", "<>", "<", "<=", ">", ">="};
    TModel model;
    model.kind = TModel::Compare;
    model.left = Column();
    // The DOUBLE column meets only other kinds.
    model.right = Pick(0, 1) ? IntegerColumn() : Operand();
    if (Pick(0, 3) == 0) std::swap(model.left, model.right);
    model.op = ops[Pick(0, 7)];
    model.negated = Pick(0, 4) == 0;
    return model;
  }

  TModel Factor(int aDepth) {
    TModel model;
    const int kind = Pick(0, aDepth > 1 ? 8 : 6);
    if (kind <= 2) {
      model = Comparison();
    } else if (kind == 3) {
      model.kind = TModel::Between;
      model.left = Column();
      model.right = Operand();
      model.high = Operand();
      model.inner = Pick(0, 2) == 0;
    } else if (kind == 4) {
      // t1.f, a BIGINT, a DOUBLE or an integer literal standing alone.
      static const int values[] = {-1, -1, 3, 3, 4, 10, 12};
      model.kind = TModel::Flag;
      model.left = values[Pick(0, 6)];
    } else if (kind == 5) {
      model.kind = TModel::IsNull;
      model.left = Column();
      model.inner = Pick(0, 1);
    } else if (kind == 6) {
      model.kind = TModel::InList;
      model.left = Column();
      model.right = 10 + Pick(1, 3);
      model.high = 10 + Pick(1, 3);
      model.inner = Pick(0, 2) == 0;
    } else {
      model = Condition(aDepth - 1);
    }
    // A number stands as a condition only under NOT, whose type is Boolean.
    model.negated = IsNumberFlag(model) || Pick(0, 2) == 0;
    return model;
  }

  static bool IsNumberFlag(const TModel& aModel) {
    return aModel.kind == TModel::Flag && aModel.left >= 0;
  }

  std::mt19937 fRandom;
};

class SqlSimplifyRandom : public SqlSimplify {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) Ints.push_back(&AddColumn(name, zbtInt32, Variant::Null()));
    Flag = &AddColumn("f", zbtBoolean, Variant::Null());
    Big = &AddColumn("g", zbtInt64, Variant::Null());
    Real = &AddColumn("x", zbtDouble, Variant::Null());
  }

  void Load(const TRow& aRow) {
    for (size_t i = 0; i < Ints.size(); ++i) {
      if (aRow.Ints[i] == 0) {
        Ints[i]->Value = Variant::Null();
        Ints[i]->Null = true;
      } else {
        Ints[i]->Value = Variant(int32_t{aRow.Ints[i]});
        Ints[i]->SetValue(int32_t{aRow.Ints[i]});
      }
    }
    if (aRow.Flag == 0) {
      Flag->Value = Variant::Null();
      Flag->Null = true;
    } else {
      Flag->Value = Variant(aRow.Flag == 2);
      Flag->SetValue(aRow.Flag == 2);
    }
    if (aRow.Big == 0) {
      Big->Value = Variant::Null();
      Big->Null = true;
    } else {
      Big->Value = Variant(int64_t{aRow.Big - 1});
      Big->SetValue(int64_t{aRow.Big - 1});
    }
    if (aRow.Real == 0) {
      Real->Value = Variant::Null();
      Real->Null = true;
    } else {
      const double value = aRow.Real == 2 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
      Real->Value = Variant(value);
      Real->SetValue(value);
    }
  }

  // Every row: the integers Null, 1 and 2, the BIGINT also 0, the DOUBLE
  // Null, 1 or NaN.
  static std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    for (int a = 0; a <= 2; ++a)
      for (int b = 0; b <= 2; ++b)
        for (int c = 0; c <= 2; ++c)
          for (int f = 0; f <= 2; ++f)
            for (int g = 0; g <= 3; ++g)
              for (int x = 0; x <= 2; ++x) rows.push_back({{a, b, c}, f, g, x});
    return rows;
  }

  static TTruth Of(TzbSqlTriStateBool aTruth) {
    return aTruth == tsbTrue ? T : (aTruth == tsbFalse ? F : U);
  }

  std::vector<TzbPredicateField*> Ints;
  TzbPredicateField* Flag = nullptr;
  TzbPredicateField* Big = nullptr;
  TzbPredicateField* Real = nullptr;
};

TEST_F(SqlSimplifyRandom, SimplifiedConditionsAnswerAsTheOriginalForEveryRow) {
  const char* names = "UFT";
  const std::vector<TRow> all = Rows();
  // A sample of the rows for each condition keeps the test short.
  std::mt19937 sampler(1219);
  std::vector<TRow> rows(120);
  TModelMaker maker(20261219);
  int changed = 0, derived = 0;
  for (int i = 0; i < 300; ++i) {
    TModel model = i % 3 == 2 ? maker.Joins() : maker.Condition(4);
    // The outer parentheses of the model are the condition itself.
    model.negated = false;
    std::string text = model.Text();
    text = text.substr(1, text.size() - 2);
    TBuilt original(text, &Statement);
    TBuilt exact(text, &Statement);
    TBuilt filtered(text, &Statement);
    if (SimplifyToEnd(*exact.Condition, nullptr) > 0) ++changed;
    SimplifyToEnd(*filtered.Condition, &Where);
    if (filtered.Condition->ToString() != exact.Condition->ToString()) ++derived;
    std::sample(all.begin(), all.end(), rows.begin(), rows.size(), sampler);
    for (const TRow& row : rows) {
      Load(row);
      const TTruth expected = model.EvalTerms(row);
      const TTruth before = Of(original.Condition->AsBoolean(nullptr));
      const TTruth after = Of(exact.Condition->AsBoolean(nullptr));
      const TTruth accepted = Of(filtered.Condition->AsBoolean(nullptr));
      const auto where = [&] {
        return text + "\n  row a=" + std::to_string(row.Ints[0]) + " b=" +
               std::to_string(row.Ints[1]) + " c=" + std::to_string(row.Ints[2]) +
               " f=" + std::to_string(row.Flag) + " g=" + std::to_string(row.Big) +
               " x=" + std::to_string(row.Real);
      };
      ASSERT_EQ(names[before], names[expected]) << "original:" << where();
      ASSERT_EQ(names[after], names[expected])
          << "simplified:" << exact.Condition->ToString() << "\n  from " << where();
      ASSERT_EQ(accepted == T, expected == T)
          << "derived:" << filtered.Condition->ToString() << "\n  from " << where();
    }
  }
  // The rules did work: most conditions changed, some gained comparisons.
  EXPECT_GT(changed, 100);
  EXPECT_GT(derived, 40);
}

}  // namespace

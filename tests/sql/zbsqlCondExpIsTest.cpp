// IS, EXISTS, UNIQUE and MATCH: the IS table over True, False and Null,
// folding, the IS UNKNOWN type rule, the key relations and the IS NULL fast
// path; the sub-query predicates against the shared table of sub-query
// cases in every order of their rows, MATCH's options, UNIQUE, and their
// texts, copies and optimiser answers.
#include <gtest/gtest.h>

#include "foundation/zbllStreams.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFakeSubquery.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"
#include "tests/sql/zbsqlSubqueryCases.h"

namespace {

// Null is asked first, so AsBoolean is only called on a value that is there.
std::string Answer(const Variant& aValue) {
  return aValue.IsNull() ? "N" : aValue.AsBoolean() ? "T" : "F";
}

// value IS [NOT] op over a test value.
struct IsTree {
  TzbColumnsStatement Statement;
  // Statement has to stay declared before Is: it is the parent passed here, and this order also
  // destroys it last.
  TzbSqlCPIs Is{&Statement};
  TzbTestValueFac* Value;

  IsTree(Variant aValue, TzbSqlIsOp aOp, bool aNot, TzbFieldType aType = zbtBoolean) {
    Is.SetSimpleExp(zbTestValueExpr(&Is, std::move(aValue), aType, "b"));
    // The expression has just one factor, the test value, which makes the cast valid. Is owns the
    // node; Value only lets a test change it or read its counters.
    Value = static_cast<TzbTestValueFac*>(Is.SimpleExp()->SingleFactor());
    Is.SetIsOp(aOp);
    Is.SetUnaryNot(aNot);
  }
};

TEST(SqlIs, AnswersTableIsNeverNull) {
  const Variant values[] = {Variant(true), Variant(false), Variant::Null()};
  // Per operator, the answers for True, False and Null without NOT.
  struct Row {
    TzbSqlIsOp op;
    const char* answers;
  };
  // IS NULL and IS UNKNOWN answer alike; they differ in the types they accept, which a later test
  // covers.
  const Row rows[] = {{ioNull, "FFT"}, {ioTrue, "TFF"}, {ioFalse, "FTF"}, {ioUnknown, "FFT"}};
  for (const Row& row : rows) {
    for (bool negated : {false, true}) {
      for (int i = 0; i < 3; ++i) {
        IsTree tree(values[i], row.op, negated);
        std::string expected(1, row.answers[i]);
        // NOT can simply swap the two letters because no answer is ever "N". For Null, IS TRUE
        // gives F and so IS NOT TRUE gives T, where NOT over an unknown comparison would stay
        // unknown.
        if (negated) expected = expected == "T" ? "F" : "T";
        EXPECT_EQ(Answer(tree.Is.GetValue(nullptr)), expected)
            << tree.Is.ToString() << " for " << Answer(values[i]);
      }
    }
  }
  // IS NULL is not bound to Booleans: an Int32 1 is accepted and is not Null.
  IsTree number(Variant(int32_t{1}), ioNull, true, zbtInt32);
  EXPECT_EQ(Answer(number.Is.GetValue(nullptr)), "T");
  EXPECT_EQ(number.Is.ToString(), " b IS NOT NULL");
}

TEST(SqlIs, ConstantValueFoldsOnce) {
  IsTree tree(Variant::Null(), ioNull, false);
  tree.Value->Static = true;
  EXPECT_TRUE(tree.Is.HasStaticValue(nullptr));
  EXPECT_EQ(Answer(tree.Is.ConstantValue), "T");
  // The count is taken after folding. The value then changes to True, for which a new evaluation
  // would answer F, so the T and the unchanged count together show that the stored constant is
  // used.
  const int32_t evaluations = tree.Value->Evaluations;
  tree.Value->Value = Variant(true);
  EXPECT_EQ(Answer(tree.Is.GetValue(nullptr)), "T");
  EXPECT_EQ(tree.Value->Evaluations, evaluations);
}

TEST(SqlIs, UnknownNeedsABooleanValue) {
  IsTree number(Variant(int32_t{5}), ioUnknown, false, zbtInt32);
  const std::string mismatch =
      "Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression";
  EXPECT_EQ(zbSqlErrorText([&] { number.Is.GetValue(nullptr); }), mismatch);
  // The same mismatch that raises an error on evaluation only gives a plain false here, so a
  // caller can ask without catching anything.
  EXPECT_FALSE(number.Is.IsValidFilterStatement());
  IsTree boolean(Variant(true), ioUnknown, false);
  EXPECT_TRUE(boolean.Is.IsValidFilterStatement());
  // IS TRUE asks its value to be a Boolean.
  IsTree text(Variant(u"x"), ioTrue, false, zbtWideString);
  // A string under IS TRUE still passes as a filter; the refusal by type above belongs to IS
  // UNKNOWN.
  EXPECT_TRUE(text.Is.IsValidFilterStatement());
}

// A field an index leads with.
class TzbIndexedField : public TzbRefField {
  ZB_CLASS(TzbIndexedField, TzbRefField)

 public:
  using TzbRefField::TzbRefField;
  // A switch instead of a fixed answer, so that the same tree can be tested with and without an
  // index.
  bool IsIndexed() override { return Indexed; }
  bool Indexed = true;
};

// A condition factor over b IS [NOT] op, b the statement's column "b".
struct ColumnIs {
  TzbColumnsStatement Statement;
  TzbSqlCondFactor Factor{&Statement};
  TzbIndexedField* Field;
  TzbSqlTableProxy* Table;

  ColumnIs(TzbSqlIsOp aOp, bool aNot, bool aIndexed, Variant aValue = Variant::Null()) {
    auto field = std::make_unique<TzbIndexedField>(zbtBoolean, std::move(aValue), 2);
    field->Indexed = aIndexed;
    Field = field.get();
    // No table lies at this address. It serves as an identity that is unique to the tree, so
    // nothing may dereference it.
    Table = reinterpret_cast<TzbSqlTableProxy*>(Field);  // only compared
    Field->TableTag = Table;
    // Moving the unique_ptr does not move the field, so Field and Table stay valid while the
    // statement holds it.
    Statement.Columns["b"] = std::move(field);
    // Each node is created with its parent's address and then handed up to that parent, so
    // ownership is complete only when the factor takes the primary at the end.
    auto is = std::make_unique<TzbSqlCPIs>(&Factor);
    auto value = std::make_unique<TzbSqlSimpleExpression>(is.get());
    TzbSqlTerm* term = zbTestAddTerm(*value);
    auto column = std::make_unique<TzbSqlFacColumn>(term);
    auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
    ref->SetFieldNameStr("b");
    column->SetChild(std::move(ref));
    term->AddFactor(std::move(column));
    is->SetSimpleExp(std::move(value));
    is->SetIsOp(aOp);
    is->SetUnaryNot(aNot);
    Factor.SetCondPrimary(std::move(is));
  }
  // Meant for a tree whose primary is still the node built above; CheckIfStatic2 can put another
  // one in its place.
  TzbSqlCPIs& Is() { return static_cast<TzbSqlCPIs&>(*Factor.CondPrimary()); }
};

TEST(SqlIs, KeyRelationsOnlyForTestsThatRejectNull) {
  struct Case {
    TzbSqlIsOp op;
    bool negated;
    bool related;
    TzbSqlRelOp relOp;
    bool nullTest;
    const char* argument;  // the argument's value: "N", "T" or "F"
  };
  // IS NOT TRUE and IS NOT FALSE give no relation because they also accept Null: with b Null, b IS
  // NOT TRUE is true, but b = FALSE is not. IS NULL does give one, as equality with a Null
  // argument, and nullTest marks it, since an ordinary comparison with Null would never be true.
  const Case cases[] = {
      {ioNull, false, true, roEQ, true, "N"},  {ioNull, true, true, roNE, true, "N"},
      {ioTrue, false, true, roEQ, false, "T"}, {ioFalse, false, true, roEQ, false, "F"},
      {ioTrue, true, false, roNone, false, ""}, {ioFalse, true, false, roNone, false, ""},
      {ioUnknown, false, false, roNone, false, ""},
  };
  for (const Case& c : cases) {
    ColumnIs tree(c.op, c.negated, true);
    SCOPED_TRACE(tree.Is().ToString());
    // The outputs start from neutral values, so the checks below cannot pass on something left
    // over from the case before.
    TzbSqlFieldProxy* field = nullptr;
    TzbSqlRelOp op = roNone;
    TzbSqlNode* argument = nullptr;
    bool sameCase = true;
    bool nullTest = false;
    // ASSERT rather than EXPECT, because the lines below use the outputs this call fills in.
    ASSERT_EQ(tree.Is().IsRelationTo(nullptr, tree.Table, field, op, argument, sameCase, nullTest,
                                     true),
              c.related);
    // This holds for unrelated cases too: a test that cannot serve as a key can still filter the
    // rows of its table.
    EXPECT_TRUE(tree.Is().IsConstantFilterOn(nullptr, tree.Table));
    if (!c.related) continue;
    EXPECT_EQ(field, tree.Field);
    EXPECT_EQ(op, c.relOp);
    EXPECT_EQ(nullTest, c.nullTest);
    // The argument arrives as a general node; it has to be an expression before it can be
    // evaluated.
    auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(argument);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(Answer(expression->GetValue(nullptr)), c.argument);
  }
}

TEST(SqlIs, NullTestOnAnIndexedFieldReadsTheFieldDirectly) {
  for (bool indexed : {true, false}) {
    for (bool negated : {false, true}) {
      ColumnIs tree(ioNull, negated, indexed);
      // This call makes the exchange: IS [NOT] NULL over an indexed field becomes a
      // TzbSqlCPIsNullFilterOnField, and without the index the general node stays.
      tree.Factor.CheckIfStatic2(nullptr);
      EXPECT_EQ(dynamic_cast<TzbSqlCPIsNullFilterOnField*>(tree.Factor.CondPrimary()) != nullptr,
                indexed);
      EXPECT_EQ(tree.Factor.AsBoolean(nullptr), negated ? tsbFalse : tsbTrue);
      // False is a value and not a Null, so IS NULL has to turn false. The field was Null at the
      // first check, so this also shows that the factor reads it anew.
      tree.Field->Value = Variant(false);
      EXPECT_EQ(tree.Factor.AsBoolean(nullptr), negated ? tsbTrue : tsbFalse);
      // The text is the same in both forms, so the exchange cannot be seen in it.
      EXPECT_EQ(tree.Factor.ToString(), negated ? " b IS NOT NULL" : " b IS NULL");
    }
  }
  // An index alone is not enough; IS TRUE keeps its general node.
  ColumnIs isTrue(ioTrue, false, true);
  isTrue.Factor.CheckIfStatic2(nullptr);
  EXPECT_EQ(dynamic_cast<TzbSqlCPIsNullFilterOnField*>(isTrue.Factor.CondPrimary()), nullptr);

  // The fast form needs a plain field.
  TzbColumnsStatement statement;
  TzbSqlCPIsNullFilterOnField filter(&statement);
  // Built by hand, without CheckIfStatic2, to give the node an expression it would not get there:
  // a test value instead of a column.
  filter.SetSimpleExp(zbTestValueExpr(&filter, Variant::Null(), zbtInt32));
  EXPECT_EQ(zbSqlErrorText([&] { filter.GetValue(nullptr); }), "Internal error");
}

TEST(SqlIs, TextCopiesAndTheStream) {
  TzbColumnsStatement statement;
  TzbSqlCPIs is(&statement);
  auto value = std::make_unique<TzbSqlSimpleExpression>(&is);
  TzbSqlTerm* term = zbTestAddTerm(*value);
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  auto literal = std::make_unique<TzbSqlBooleanLiteral>(factor.get());
  literal->FValue = Variant(false);
  factor->SetChild(std::move(literal));
  term->AddFactor(std::move(factor));
  is.SetSimpleExp(std::move(value));
  is.SetIsOp(ioTrue);
  is.SetUnaryNot(true);
  EXPECT_EQ(is.ToString(), " FALSE IS NOT TRUE");
  EXPECT_EQ(is.GetTitle(false), "IS");

  auto copy = is.Clone(&statement);
  EXPECT_TRUE(is.Equals(copy.get()));
  // Changing the copy leaves the original as it was, and the operator alone is enough to make the
  // two unequal.
  static_cast<TzbSqlCPIs*>(copy.get())->SetIsOp(ioFalse);
  EXPECT_FALSE(is.Equals(copy.get()));

  TzbMemoryStream stream;
  // The temporary writer ends with this statement, before the stream is rewound for reading.
  TzbSqlPSMWriter(stream).WriteNode(is);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  auto read = reader.ReadChild<TzbSqlCPIs>(&statement);
  EXPECT_TRUE(is.Equals(read.get()));
  // FALSE IS NOT TRUE is true, so the node read back kept its value, operator and NOT.
  EXPECT_EQ(Answer(read->GetValue(nullptr)), "T");
}

// ---------------------------------------------------------------------------
// Sub-query predicates

TEST(SqlSubqueryPredicates, SharedCasesInEveryOrderOfTheRows) {
  for (const TzbSubqueryCase& c : zbSubqueryCases()) {
    // The table is shared with other kinds of sub-query test, whose questions are passed over
    // here.
    if (c.Question != sqExists && c.Question != sqMatch && c.Question != sqMatchUnique) continue;
    // The answer may not depend on which row comes first, so a Null, for example, may not decide
    // before a later match is seen.
    for (const std::vector<Variant>& rows : zbRowOrders(c.Rows)) {
      TzbColumnsStatement statement;
      if (c.Question == sqExists) {
        TzbSqlCPExists exists(&statement);
        exists.SetSubQuery(std::make_unique<TzbFakeSubquery>(&exists, rows));
        EXPECT_EQ(zbTruthText(exists.GetValue(nullptr)), zbTruthText(c.Expected)) << c.Text;
        continue;
      }
      // SIMPLE, PARTIAL and FULL answer alike for one column.
      for (TzbSqlMatchOption option : {moUnspec, moPartial, moFull}) {
        TzbSqlCPMatch match(&statement);
        match.SetSimpleExp(zbTestValueExpr(&match, c.Value, zbtInt32, "x"));
        match.SetSubQuery(std::make_unique<TzbFakeSubquery>(&match, rows));
        // Both MATCH questions share this path; the case decides whether UNIQUE is on.
        match.SetUnique(c.Question == sqMatchUnique);
        match.SetOption(option);
        EXPECT_EQ(zbTruthText(match.GetValue(nullptr)), zbTruthText(c.Expected))
            << c.Text << " option " << int(option);
      }
    }
  }
}

TEST(SqlSubqueryPredicates, NotExistsOverAnEmptyResultIsTrue) {
  TzbColumnsStatement statement;
  TzbSqlCondFactor factor(&statement);
  // The NOT sits on the factor, not on EXISTS: EXISTS over no rows is False, and the factor turns
  // that into True.
  factor.SetUnaryNot(true);
  auto exists = std::make_unique<TzbSqlCPExists>(&factor);
  exists->SetSubQuery(std::make_unique<TzbFakeSubquery>(exists.get()));
  factor.SetCondPrimary(std::move(exists));
  EXPECT_EQ(factor.AsBoolean(nullptr), tsbTrue);
  EXPECT_EQ(factor.ToString(), " NOT EXISTS ( SELECT a FROM t)");
}

TEST(SqlSubqueryPredicates, UniqueAsksTheTableExpression) {
  const Variant N = Variant::Null();
  struct Case {
    std::vector<std::vector<Variant>> rows;
    bool unique;
  };
  // Rows are compared as a whole: (1,2) and (1,3) share their first column and are still unique.
  // An empty result has no duplicates and is unique too.
  const Case cases[] = {
      {{}, true},
      {{{Variant(1), Variant(2)}, {Variant(1), Variant(2)}}, false},
      {{{Variant(1), Variant(2)}, {Variant(1), Variant(3)}}, true},
      {{{Variant(1), N}, {Variant(1), N}}, true},  // rows with a Null are never duplicates
  };
  for (const Case& c : cases) {
    TzbColumnsStatement statement;
    TzbSqlCPUnique unique(&statement);
    unique.SetSubQuery(std::make_unique<TzbFakeTableSubquery>(&unique, c.rows));
    EXPECT_EQ(Answer(unique.GetValue(nullptr)), c.unique ? "T" : "F");
    EXPECT_EQ(unique.ToString(), " UNIQUE ( SELECT a, b FROM t)");
  }
}

TEST(SqlSubqueryPredicates, MatchNeedsOneColumnAndKeepsItsOptions) {
  TzbColumnsStatement statement;
  TzbSqlCPMatch match(&statement);
  match.SetSimpleExp(zbTestValueExpr(&match, Variant(5), zbtInt32, "x"));
  auto select = std::make_unique<TzbFakeSubquery>(&match, std::vector<Variant>{Variant(5)});
  // The pointer is taken before ownership moves to match, to see afterwards what the query was
  // told.
  TzbFakeSubquery* fake = select.get();
  match.SetSubQuery(std::move(select));
  match.SetUnique(true);
  match.SetOption(moFull);
  EXPECT_EQ(match.ToString(), " x MATCH UNIQUE FULL( SELECT a FROM t)");
  EXPECT_EQ(Answer(match.GetValue(nullptr)), "T");
  // Evaluation passes the tested value's type on to the query; the fake records it.
  EXPECT_EQ(fake->MatchedType, zbtInt32);

  auto copy = match.Clone(&statement);
  EXPECT_TRUE(match.Equals(copy.get()));
  static_cast<TzbSqlCPMatch*>(copy.get())->SetOption(moPartial);
  EXPECT_FALSE(match.Equals(copy.get()));
  EXPECT_EQ(copy->ToString(), " x MATCH UNIQUE PARTIAL( SELECT a FROM t)");

  TzbSqlCPMatch twoColumns(&statement);
  twoColumns.SetSimpleExp(zbTestValueExpr(&twoColumns, Variant(5), zbtInt32, "x"));
  auto wide = std::make_unique<TzbFakeSubquery>(&twoColumns);
  // The fake's own column is a, so b makes two. The column count is checked on evaluation;
  // SetSubQuery takes the query without complaint.
  wide->Columns().AddColumn("b", nullptr);
  twoColumns.SetSubQuery(std::move(wide));
  EXPECT_EQ(zbSqlErrorText([&] { twoColumns.GetValue(nullptr); }),
            "Error in statement: Single-column sub-query expected");
}

TEST(SqlSubqueryPredicates, WhatTheOptimiserIsTold) {
  TzbColumnsStatement statement;
  for (bool dependent : {false, true}) {
    TzbSqlCPExists exists(&statement);
    auto select = std::make_unique<TzbFakeSubquery>(&exists);
    TzbFakeSubquery* fake = select.get();
    fake->FIsDependent = dependent;
    exists.SetSubQuery(std::move(select));
    // To answer, EXISTS has to bind its query and unbind it again. The counts are read straight
    // after this one question, and 1 and 1 show that the query is not left bound. A query that
    // depends on outer rows is no valid filter.
    EXPECT_EQ(exists.IsValidFilterStatement(), !dependent);
    EXPECT_EQ(fake->Binds, 1);
    EXPECT_EQ(fake->Unbinds, 1);
    EXPECT_EQ(exists.RequiresTableScan(), dependent);
    EXPECT_EQ(exists.IsCorrelatedSubquery(nullptr), dependent);
    // EXISTS is reported as not deterministic whether or not its query is dependent.
    EXPECT_FALSE(exists.IsDeterministic(nullptr, false));
    auto copy = exists.Clone(&statement);
    EXPECT_TRUE(exists.Equals(copy.get()));
  }
  TzbSqlCPUnique unique(&statement);
  unique.SetSubQuery(std::make_unique<TzbFakeTableSubquery>(&unique));
  // UNIQUE answers true although no dependency was set on its fake, unlike EXISTS, which follows
  // the flag.
  EXPECT_TRUE(unique.RequiresTableScan());
  EXPECT_TRUE(unique.IsCorrelatedSubquery(nullptr));

  TzbSqlCPMatch match(&statement);
  match.SetSimpleExp(zbTestValueExpr(&match, Variant(5), zbtInt32, "x"));
  auto select = std::make_unique<TzbFakeSubquery>(&match);
  // Set before the query is handed over; it is what lets DependsOn below answer true through the
  // query.
  select->DependsOnTable = true;
  match.SetSubQuery(std::move(select));
  EXPECT_TRUE(match.RequiresTableScan());
  EXPECT_TRUE(match.IsDeterministic(nullptr, false));  // the tested value's
  EXPECT_TRUE(match.DependsOn(nullptr, nullptr));      // or the query's
}

}  // namespace

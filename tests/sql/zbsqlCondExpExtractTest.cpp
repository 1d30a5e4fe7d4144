// EXTRACT of every field from dates, times and timestamps, its typing,
// folding and stored image; SYSTEM_ROW# as a placeholder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

using TExpr = std::unique_ptr<TzbSqlSimpleExpression>;

// One parent for the nodes of these tests. Being static, it outlives them, and the log is declared
// first so that it is destroyed after the statement that points to it.
TzbSqlNode* ExtractRoot() {
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// Wraps a test value in the expression and term that EXTRACT expects as its argument. The optional
// out pointer lets a test change the value or its flags later; it does not own the factor, so it
// may be used only while the expression lives.
TExpr Arg(Variant aValue, TzbFieldType aType, TzbTestValueFac** aFactor = nullptr) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(ExtractRoot());
  TzbTestValueFac* factor = zbTestAddValue(*zbTestAddTerm(*expression), std::move(aValue), aType);
  if (aFactor) *aFactor = factor;
  return expression;
}

// An argument of one real literal, so that the node can be streamed.
TExpr Literal(std::unique_ptr<TzbSqlLiteral> aLiteral) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(ExtractRoot());
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  // The parent must be set before the next line moves the literal away and leaves aLiteral null.
  aLiteral->SetParent(factor.get());
  factor->SetChild(std::move(aLiteral));
  term->AddFactor(std::move(factor));
  return expression;
}

// Builds EXTRACT(field FROM argument); the node takes over the argument.
std::unique_ptr<TzbSqlsfExtract> Extract(TzbSqlIntervalDef aField, TExpr aArg) {
  auto node = std::make_unique<TzbSqlsfExtract>(ExtractRoot());
  node->SetXDef(aField);
  node->SetArg1(std::move(aArg));
  return node;
}

}  // namespace

TEST(SqlExtract, EachFieldFromDatesTimesAndTimestamps) {
  TzbSqlContext context(nullptr, 0, nullptr);
  const Variant date = Variant::FromDate(EncodeDate(2024, 5, 6));
  // A time alone lies on day 0 of the count, 30 December 1899, which is why its year, month and
  // day are expected as 1899, 12 and 30.
  const Variant time = Variant::FromDate(EncodeTime(10, 20, 30, 0));
  const Variant stamp = Variant::FromDate(EncodeDate(2024, 5, 6) + EncodeTime(10, 20, 30, 250));
  // Before the day count's origin the fraction still counts the time forward.
  const Variant early = Variant::FromDate(EncodeDate(1850, 2, 3) - EncodeTime(18, 45, 5, 500));
  struct Case {
    Variant value;
    TzbFieldType type;
    TzbSqlIntervalDef field;
    double expected;
  };
  // Fields the value does not carry still have an answer: a pure date gives 0 for hour, minute and
  // second. An unspecified field is read as seconds.
  const std::vector<Case> cases = {
      {date, zbtDate, iYear, 2024},        {date, zbtDate, iMonth, 5},
      {date, zbtDate, iDay, 6},            {date, zbtDate, iHour, 0},
      {date, zbtDate, iMinute, 0},         {date, zbtDate, iSecond, 0},
      {time, zbtTime, iYear, 1899},        {time, zbtTime, iMonth, 12},
      {time, zbtTime, iDay, 30},           {time, zbtTime, iHour, 10},
      {time, zbtTime, iMinute, 20},        {time, zbtTime, iSecond, 30},
      {stamp, zbtDateTime, iYear, 2024},   {stamp, zbtDateTime, iMonth, 5},
      {stamp, zbtDateTime, iDay, 6},       {stamp, zbtDateTime, iHour, 10},
      {stamp, zbtDateTime, iMinute, 20},   {stamp, zbtDateTime, iSecond, 30.25},
      {stamp, zbtDateTime, iUnspec, 30.25}, {early, zbtDateTime, iYear, 1850},
      {early, zbtDateTime, iDay, 3},       {early, zbtDateTime, iHour, 18},
      {early, zbtDateTime, iSecond, 5.5},
  };
  for (const Case& c : cases) {
    auto node = Extract(c.field, Arg(c.value, c.type));
    const Variant value = node->GetValue(&context);
    // Seconds keep their fraction, 30 s and 250 ms being 30.25, and so come as a double. The other
    // fields yield a Word value, although the node declares its type as Int32.
    const bool seconds = c.field == iSecond || c.field == iUnspec;
    EXPECT_EQ(value.VarType(), seconds ? varDouble : varWord) << node->ToString();
    EXPECT_DOUBLE_EQ(value.AsDouble(), c.expected) << node->ToString() << " " << c.value.AsDouble();
    EXPECT_EQ(node->GetType(&context), seconds ? zbtDouble : zbtInt32);
  }
  // Null passes through: no field is extracted and no error is raised.
  EXPECT_TRUE(Extract(iYear, Arg(Variant::Null(), zbtDate))->GetValue(&context).IsNull());
  // A value that is no number keeps its conversion error.
  EXPECT_FALSE(zbSqlErrorText([&] {
                 // The argument is declared as a date, so its type raises no objection and the
                 // failure comes from converting the text "x".
                 Extract(iYear, Arg(Variant(u"x"), zbtDate))->GetValue(&context);
               }).empty());
}

TEST(SqlExtract, TypingMatchingAndFolding) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto node = Extract(iYear, Arg(Variant::FromDate(EncodeDate(2024, 5, 6)), zbtDate));
  // The result fits any of these numeric types, not just the Int32 the node reports.
  for (TzbFieldType accepted : {zbtInt32, zbtByte, zbtDouble, zbtCurrency, zbtBCD, zbtFmtBCD})
    EXPECT_NO_THROW(node->MatchType(&context, accepted)) << int(accepted);
  EXPECT_EQ(zbSqlErrorText([&] { node->MatchType(&context, zbtNullString); }),
            "Error in statement: Type mismatch [ EXTRACT(YEAR FROM  v)]");
  // A date target is refused even though the argument is a date: what counts is the type of the
  // result.
  EXPECT_FALSE(zbSqlErrorText([&] { node->MatchType(&context, zbtDate); }).empty());
  EXPECT_EQ(node->GetTitle(false), "EXTRACT");
  EXPECT_EQ(node->GetSize(&context), 0);

  // The argument must belong to the date family by its own rule.
  auto text = std::make_unique<TzbSQLStringLiteral>(nullptr);
  // The text reads like a date but is typed as a string, and the type check goes by the type
  // without trying a conversion.
  text->SetValueStr(u"2024-05-06");
  auto fromText = Extract(iYear, Literal(std::move(text)));
  EXPECT_FALSE(zbSqlErrorText([&] { fromText->GetType(&context); }).empty());

  // A constant argument is evaluated once.
  TzbTestValueFac* day = nullptr;
  auto folded = Extract(iDay, Arg(Variant::FromDate(EncodeDate(2024, 5, 6)), zbtDate, &day));
  // Must be set before the first evaluation, since that is when the node decides whether to keep
  // its result.
  day->Static = true;
  EXPECT_EQ(folded->GetValue(&context).AsInteger(), 6);
  // Changing the value exposes a second read: the answer stays 6 and the factor counts one
  // evaluation.
  day->Value = Variant::FromDate(EncodeDate(2024, 5, 7));
  EXPECT_EQ(folded->GetValue(&context).AsInteger(), 6);
  EXPECT_EQ(day->Evaluations, 1);
  EXPECT_TRUE(folded->HasStaticValue(&context));
  // A live argument is read at each evaluation.
  TzbTestValueFac* live = nullptr;
  auto column = Extract(iDay, Arg(Variant::FromDate(EncodeDate(2024, 5, 6)), zbtDate, &live));
  // The factor is not static unless told so, so the node may not keep a result, and the changed
  // day 7 shows up below.
  EXPECT_FALSE(column->HasStaticValue(&context));
  live->Value = Variant::FromDate(EncodeDate(2024, 5, 7));
  EXPECT_EQ(column->GetValue(&context).AsInteger(), 7);
  // The node has no table dependency of its own; the answer follows the argument and flips with
  // its flag.
  EXPECT_FALSE(column->DependsOn(&context, nullptr));
  live->DependsOnTable = true;
  EXPECT_TRUE(column->DependsOn(&context, nullptr));
  EXPECT_TRUE(column->IsDeterministic(&context, true));
  EXPECT_FALSE(column->IsAggregate(false));
}

TEST(SqlExtract, CopiesTextAndStreamPayload) {
  auto literal = std::make_unique<TzbSqlDateLiteral>(nullptr);
  literal->SetValueStr("'2024-05-06'");
  auto node = Extract(iMonth, Literal(std::move(literal)));
  // Taking the argument's own text keeps the check independent of how a date literal is printed.
  const std::string argText = node->Arg1()->ToString();
  EXPECT_EQ(node->ToString(), " EXTRACT(MONTH FROM " + argText + ")");
  TzbSqlContext context(nullptr, 0, nullptr);
  EXPECT_EQ(node->GetValue(&context).AsInteger(), 5);

  auto copy = node->Clone(ExtractRoot());
  EXPECT_TRUE(copy->Equals(node.get()));
  // The clone must own a separate argument; sharing one would tie the copy to the original's
  // lifetime.
  EXPECT_NE(static_cast<TzbSqlsfExtract&>(*copy).Arg1(), node->Arg1());
  // The field is part of equality, so changing it in the copy is enough to make the two differ.
  static_cast<TzbSqlsfExtract&>(*copy).SetXDef(iDay);
  EXPECT_FALSE(copy->Equals(node.get()));
  // Assign accepts its own class and otherwise names the source first, then the target.
  EXPECT_EQ(zbSqlErrorText([&] { node->Assign(TzbSqlsfSystemRow(ExtractRoot())); }),
            "TzbSqlsfSystemRow not compatible with TzbSqlsfExtract");

  // The argument record, then the field's ordinal.
  TzbBytes expected;
  // The layout is compared byte for byte, so a change in the order or width of the payload fails
  // here even if reading and writing still agree with each other.
  zbPutHeader(expected, "TzbSqlsfExtract");
  const TzbBytes argument = zbSqlNodeBytes(*node->Arg1());
  expected.insert(expected.end(), argument.begin(), argument.end());
  zbPutInt(expected, iMonth);
  EXPECT_EQ(zbSqlNodeBytes(*node), expected);
  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(expected, ExtractRoot());
  ASSERT_NE(dynamic_cast<TzbSqlsfExtract*>(back.get()), nullptr);
  EXPECT_TRUE(back->Equals(node.get()));
  EXPECT_EQ(back->ToString(), node->ToString());

  // The last four bytes hold the field. Replacing them with 7 leaves the rest of the record valid,
  // so the refusal must come from checking the ordinal.
  expected.resize(expected.size() - 4);
  zbPutInt(expected, 7);
  // rfind with position 0 returns 0 only if the message starts with this text; whatever follows is
  // left open.
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(expected, ExtractRoot()); }).rfind("Incompatible stream", 0),
            0u);

  std::vector<TzbSqlNode*> visited;
  node->Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  // ASSERT, because the lines below index the first two entries. The node is visited before its
  // argument.
  ASSERT_GE(visited.size(), 2u);
  EXPECT_EQ(visited[0], node.get());
  EXPECT_EQ(visited[1], node->Arg1());
}

TEST(SqlSystemRow, PlaceholderTypedWord32AndAlwaysNull) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlsfSystemRow row(ExtractRoot());
  TzbSqlsfSystemRow other(ExtractRoot());
  // The node has no state to compare, so two separate instances are equal, while a null pointer is
  // not.
  EXPECT_TRUE(row.Equals(&other));
  EXPECT_FALSE(row.Equals(nullptr));
  EXPECT_EQ(row.ToString(), " SYSTEM_ROW#");
  EXPECT_EQ(row.GetTitle(false), "SYSTEM_ROW#");
  EXPECT_EQ(row.GetType(&context), zbtWord32);
  EXPECT_TRUE(row.GetValue(&context).IsNull());
  EXPECT_FALSE(row.IsDeterministic(&context, true));
  // Just the node's own Word32 is shown to match; Int32 is refused, where EXTRACT accepts a range
  // of numeric types.
  EXPECT_NO_THROW(row.MatchType(&context, zbtWord32));
  EXPECT_EQ(zbSqlErrorText([&] { row.MatchType(&context, zbtInt32); }),
            "Error in statement: Type mismatch [ SYSTEM_ROW#]");

  // As a function factor it counts as constant, with the value Null.
  TzbSqlFacFunc factor(ExtractRoot());
  factor.SetChild(std::make_unique<TzbSqlsfSystemRow>(&factor));
  // The factor reports a static value although the row itself is not deterministic, so the two
  // answers must not be derived from each other.
  EXPECT_TRUE(factor.HasStaticValue(&context));
  EXPECT_TRUE(factor.GetValue(&context).IsNull());
  EXPECT_EQ(factor.GetType(&context), zbtWord32);

  // No payload: the record is the header alone.
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlsfSystemRow");
  EXPECT_EQ(zbSqlNodeBytes(row), expected);
  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(expected, ExtractRoot());
  // With no payload to compare, the class of the node read back is the whole check.
  EXPECT_NE(dynamic_cast<TzbSqlsfSystemRow*>(back.get()), nullptr);
  EXPECT_TRUE(row.Clone(ExtractRoot())->Equals(&row));
}

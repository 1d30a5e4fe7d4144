/*
 * Drives the aggregate node by hand through the steps of a grouping run and checks its values,
 * types, text, copies and stream bytes. A run creates an accumulator, feeds it one value per row
 * through Update, reads the result at the end of a group, resets, and finally deletes the
 * accumulator. The values come either from the node's argument, whose test factor is set before
 * each Update, or from a column handed to CreateCounter. AggFixture covers the first path for one
 * aggregate, and FakeGroupingSelect the second for several aggregates side by side. Result and
 * reset must stay in that order, as the reset clears the group.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbBcd.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// A value factor of its own class, so that this suite can stream it
// without depending on another suite's registration.
class TzbAggTestFac : public TzbTestValueFac {
  ZB_CLASS(TzbAggTestFac, TzbTestValueFac)

 public:
  using TzbTestValueFac::TzbTestValueFac;
};
// Registers the class during static initialisation, before any test runs, so that the stream test
// can build the factor again when it reads an aggregate back.
TzbSqlNodeRegistration<TzbAggTestFac> sRegAggTestFac;

// A grouping-table column whose current value the test sets.
class TzbAggTestField : public TzbFakeFieldProxy {
  ZB_CLASS(TzbAggTestField, TzbFakeFieldProxy)

 public:
  TzbAggTestField(TzbFieldType aType, std::string aName)
      : TzbFakeFieldProxy(aType, 8), FieldName(std::move(aName)) {}
  std::string Name() override { return FieldName; }
  Variant GetValue(bool aPadded) override {
    // Remembers how the caller asked, so that a test can check that the aggregate reads its column
    // padded.
    Padded = aPadded;
    return Current;
  }

  std::string FieldName;
  Variant Current;
  bool Padded = false;
};

TzbSqlNode* Root() {
  // Function-local statics: both are built on first use and then shared by the tests as one
  // parent. The log comes first because the statement keeps its address, and statics are destroyed
  // in reverse order.
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// f(DISTINCT v) or f(v) with v a value factor of type aType named aText;
// COUNT(*) when aType is omitted for COUNT.
struct AggFixture {
  AggFixture(TzbSQLAggFunction aFunction, TzbFieldType aType, bool aDistinct = false,
             bool aArgument = true, std::string aText = "v")
      : Node(std::make_unique<TzbSqlAggregate>(Root())) {
    Node->SetAgFunction(aFunction);
    Node->SetDistinct(aDistinct);
    // Without an argument the node has no expression and Value stays null, which is the form
    // COUNT(*) takes.
    if (!aArgument) return;
    auto expression = std::make_unique<TzbSqlSimpleExpression>(Node.get());
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    auto factor = std::make_unique<TzbAggTestFac>(term, Variant::Null(), aType, std::move(aText));
    // The factor moves into the term, the term belongs to the expression, and the expression moves
    // into the node. Value is only a borrowed pointer to the object at the end of that chain;
    // moving the owners does not move the object, so the pointer holds for as long as the node
    // keeps this argument.
    Value = static_cast<TzbTestValueFac*>(term->AddFactor(std::move(factor)));
    Node->SetSimpleExpression(std::move(expression));
  }

  // The grouping run's calls: one result per group.
  std::vector<Variant> Run(const std::vector<std::vector<Variant>>& aGroups) {
    std::vector<Variant> results;
    // One accumulator serves all groups of the run. For COUNT(*) the expression passed here is
    // null.
    Node->CreateCounter(Node->SimpleExpression(), nullptr);
    for (const auto& group : aGroups) {
      for (const Variant& row : group) {
        // Setting the factor's value stands for moving to the next row; COUNT(*) has no factor to
        // set, and its rows count by the Update call alone.
        if (Value) Value->Value = row;
        Node->Update(nullptr);
      }
      // The result has to be read before the reset. A group without rows still passes through here
      // and adds a result, so the results match the groups one to one.
      results.push_back(Node->GetAggregateValue());
      Node->ResetCounters();
    }
    Node->DeleteCounter();
    return results;
  }
  Variant RunOne(const std::vector<Variant>& aRows) { return Run({aRows})[0]; }

  std::unique_ptr<TzbSqlAggregate> Node;
  TzbTestValueFac* Value = nullptr;
};

Variant Bcd(const char* aText) { return Variant(StrToBcd(aText)); }
Variant Text(const char16_t* aText) { return Variant(aText); }
const Variant kNull = Variant::Null();

TEST(SqlAggregate, ResultsOverGroups) {
  struct Case {
    TzbSQLAggFunction function;
    // The declared type of the argument. The variants in the rows need not match it: a decimal sum
    // is also fed doubles, and a list of texts is also fed the integer 5.
    TzbFieldType type;
    // With DISTINCT each value counts once: the sum over 1, 1, 2 and Null is 3. For LIST it also
    // ignores case and sorts, so b, a, B gives "a, b" where the plain list b, a, b keeps its order
    // and repeats.
    bool distinct;
    // One group of input. Nulls are passed over by SUM, MIN, MAX and COUNT(v). LIST trims blanks
    // and tabs at both ends of a text but keeps a line break inside it, skips the integer 5, and
    // adds no separator for texts that are blank.
    std::vector<Variant> rows;
    Variant expected;
    // The type of the result variant is checked apart from its value, because some functions
    // change it: the deviation of a single value is an integer 0, that of two decimals a double.
    TzbVarType kind;
  };
  // The median sorts first: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5, and 3, 1, 2 gives 2. The average
  // of integers is cut toward zero, so 3 / 2 gives 1 and -7 / 2 gives -3. The deviation divides by
  // n - 1: for 2 and 4 the mean is 3, the squares add up to 2, and 2 / 1 leaves the square root of
  // 2. One decimal makes the sum decimal: 2.0 + 1.25 + 0.5 + 0.01 is exactly 3.76.
  const std::vector<Case> cases = {
      {agMed, zbtInt32, false, {1, 2, 3, 4}, 2.5, varDouble},
      {agMed, zbtInt32, false, {3, 1, 2}, 2.0, varDouble},
      {agMed, zbtInt32, false, {7}, 7.0, varDouble},
      {agMed, zbtFmtBCD, false, {Bcd("1.5"), Bcd("2.5")}, Bcd("2"), varBcd},
      {agMed, zbtFmtBCD, false, {Bcd("3.25"), Bcd("1"), Bcd("2.5")}, Bcd("2.5"), varBcd},
      {agAvg, zbtInt32, false, {1, 2}, int64_t{1}, varInt64},
      {agAvg, zbtInt32, false, {-3, -4}, int64_t{-3}, varInt64},
      {agAvg, zbtDouble, false, {1.0, 2.0}, 1.5, varDouble},
      {agAvg, zbtFmtBCD, false, {Bcd("1"), Bcd("2")}, Bcd("1.5"), varBcd},
      // A sum of integers is an integer (typed Int64), though summed as a double.
      {agSum, zbtInt32, false, {1, 2, 3}, int64_t{6}, varInt64},
      {agSum, zbtInt32, true, {1, 1, 2, kNull}, int64_t{3}, varInt64},
      {agSum, zbtDouble, false, {1.0, 2.5}, 3.5, varDouble},
      // Decimal sums stay decimal, also when doubles come first or between.
      {agSum, zbtFmtBCD, false, {Bcd("1.5"), Bcd("2.5")}, Bcd("4"), varBcd},
      {agSum, zbtFmtBCD, false, {Bcd("0.1")}, Bcd("0.1"), varBcd},
      {agSum, zbtFmtBCD, false, {2.0, Bcd("1.25"), 0.5, Bcd("0.01")}, Bcd("3.76"), varBcd},
      {agSum, zbtFmtBCD, false, {0.0, Bcd("1.25")}, Bcd("1.25"), varBcd},
      {agSTD, zbtDouble, false, {2.0, 4.0}, std::sqrt(2.0), varDouble},
      {agSTD, zbtDouble, false, {5.0}, int32_t{0}, varInteger},
      {agSTD, zbtFmtBCD, false, {Bcd("2"), Bcd("4")}, std::sqrt(2.0), varDouble},
      {agMin, zbtInt32, false, {3, kNull, 1, 2}, 1, varInteger},
      {agMax, zbtInt32, false, {3, kNull, 1, 2}, 3, varInteger},
      {agMax, zbtNullString, true, {Text(u"b"), Text(u"c"), Text(u"a")}, Text(u"c"), varOleStr},
      {agCount, zbtInt32, false, {1, kNull, 1}, int64_t{2}, varInt64},
      {agCount, zbtInt32, true, {1, 1, 2, kNull, 2}, int64_t{2}, varInt64},
      {agList,
       zbtNullString,
       false,
       {Text(u"b"), Text(u"a"), Text(u"b")},
       Text(u"b, a, b"),
       varOleStr},
      {agList, zbtNullString, true, {Text(u"b"), Text(u"a"), Text(u"B")}, Text(u"a, b"), varOleStr},
      {agList,
       zbtNullString,
       false,
       {Text(u"  x\t"), Text(u"one\r\ntwo")},
       Text(u"x, one\r\ntwo"),
       varOleStr},
      {agList, zbtNullString, false, {Text(u" "), Text(u"")}, Text(u""), varOleStr},
      {agList, zbtNullString, false, {Text(u"a"), 5, Text(u"b")}, Text(u"a, b"), varOleStr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    AggFixture f(c.function, c.type, c.distinct);
    const Variant result = f.RunOne(c.rows);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + f.Node->GetTitle(false));
    EXPECT_EQ(result.VarType(), c.kind);
    // Doubles are compared within 1e-12 because roots and divisions round. The other kinds have to
    // compare equal, so a decimal sum such as 3.76 may not carry a rounding error.
    if (c.kind == varDouble)
      EXPECT_NEAR(result.AsDouble(), c.expected.AsDouble(), 1e-12);
    else
      EXPECT_EQ(VarCompareValue(result, c.expected), vrEqual) << VarToStr(result);
  }
}

TEST(SqlAggregate, AllNullGroupAndCountStar) {
  const std::vector<Variant> nulls = {kNull, kNull, kNull};
  // COUNT(v) skips Nulls and gives 0, while COUNT(*) counts the rows themselves and gives 3.
  EXPECT_EQ(AggFixture(agCount, zbtInt32).RunOne(nulls).AsInt64(), 0);
  EXPECT_EQ(AggFixture(agCount, zbtInt32, false, false).RunOne(nulls).AsInt64(), 3);
  for (TzbSQLAggFunction function : {agSum, agMin, agMax, agMed, agSTD, agAvg})
    EXPECT_TRUE(AggFixture(function, zbtDouble).RunOne(nulls).IsNull()) << function;
  // The integer average is the exception among the numeric functions: with nothing to average it
  // gives an Int64 of 0, where the same function over doubles gives Null.
  const Variant intAvg = AggFixture(agAvg, zbtInt32).RunOne(nulls);
  EXPECT_EQ(intAvg.VarType(), varInt64);
  EXPECT_EQ(intAvg.AsInt64(), 0);
  EXPECT_EQ(AggFixture(agList, zbtNullString).RunOne(nulls).AsWideString(), u"");

  // Without an accumulator the value is the integer 0, whatever the function.
  AggFixture idle(agMax, zbtDouble);
  EXPECT_EQ(idle.Node->GetAggregateValue().AsInt64(), 0);
}

TEST(SqlAggregate, GroupsStartAfreshAndLongListsStayWhole) {
  // The DISTINCT set is emptied with the accumulator at every group.
  AggFixture count(agCount, zbtInt32, true);
  // The value 1 counts in both the first and the second group. Had the set survived the reset, the
  // second count would be 0. The third group has no rows and counts 0.
  const std::vector<Variant> counts = count.Run({{1, 2, 2}, {1}, {}});
  EXPECT_EQ(counts[0].AsInt64(), 2);
  EXPECT_EQ(counts[1].AsInt64(), 1);
  EXPECT_EQ(counts[2].AsInt64(), 0);

  AggFixture list(agList, zbtNullString, true);
  // "x" and "X" are one value in the first group and the spelling met first is kept; the second
  // group must be able to list "x" again.
  const std::vector<Variant> lists = list.Run({{Text(u"x"), Text(u"X")}, {Text(u"x")}});
  EXPECT_EQ(lists[0].AsWideString(), u"x");
  EXPECT_EQ(lists[1].AsWideString(), u"x");

  AggFixture sum(agSum, zbtFmtBCD);
  // The first group sees a decimal and sums as one. The second sees only doubles and gives a
  // double, although the column type is decimal: whether a sum is decimal is decided afresh in
  // each group by its values.
  const std::vector<Variant> sums = sum.Run({{Bcd("1.5")}, {2.0, 3.0}});
  EXPECT_EQ(sums[0].VarType(), varBcd);
  EXPECT_EQ(sums[1].VarType(), varDouble);
  EXPECT_EQ(sums[1].AsDouble(), 5.0);

  AggFixture longList(agList, zbtNullString);
  std::vector<Variant> rows(1000, Text(u"abcdefghij"));
  // 1000 texts of 10 characters and 999 separators of 2 make 11998 characters. The declared size
  // checked next is 4096, so that size does not cut the accumulated value.
  EXPECT_EQ(longList.RunOne(rows).AsWideString().size(), 1000u * 10 + 999 * 2);
  EXPECT_EQ(longList.Node->GetSize(nullptr), 4096);
}

TEST(SqlAggregate, ColumnSourceAndDistinctRefusals) {
  AggFixture sum(agSum, zbtInt32, true);
  TzbAggTestField field(zbtInt32, "qty");
  // This overload takes a column as the source in place of the expression; the argument still
  // exists but is left out of the run.
  sum.Node->CreateCounter(&field);
  for (const Variant& v : {Variant(2), Variant(2), Variant::Null(), Variant(5)}) {
    field.Current = v;
    sum.Node->Update(nullptr);
  }
  EXPECT_TRUE(field.Padded);
  // Of 2, 2, Null and 5, the repeated 2 and the Null drop out, leaving 2 + 5 = 7.
  EXPECT_EQ(sum.Node->GetAggregateValue().AsDouble(), 7.0);
  EXPECT_EQ(sum.Value->Evaluations, 0);  // the column is fed, not the argument
  sum.Node->DeleteCounter();
  EXPECT_EQ(sum.Node->Counter(), nullptr);

  AggFixture count(agCount, zbtBlob, true);
  TzbAggTestField blob(zbtBlob, "picture");
  // The refusal comes when the accumulator is created, before any row is fed. The message names
  // the column when a column is the source, and the text of the expression when that is the
  // source, as the next check shows.
  EXPECT_EQ(
      zbSqlErrorText([&] { count.Node->CreateCounter(&blob); }),
      "Error in statement: The column picture has a data type (BINARY LARGE OBJECT), which is not "
      "supported in DISTINCT operations");
  // This type has no SQL name to show, so the parentheses in the message stay empty.
  AggFixture interval(agCount, zbtInterval, true, true, "span");
  EXPECT_EQ(zbSqlErrorText(
                [&] { interval.Node->CreateCounter(interval.Node->SimpleExpression(), nullptr); }),
            "Error in statement: The expression \"span\" has a data type (), which is not "
            "supported in DISTINCT operations");
  // Without DISTINCT the same types are fed.
  AggFixture plain(agCount, zbtBlob);
  plain.Node->CreateCounter(&blob);
  blob.Current = Variant(std::vector<uint8_t>{1, 2});
  plain.Node->Update(nullptr);
  // Blobs can be counted, since a plain COUNT only asks whether a value is Null and compares
  // nothing.
  EXPECT_EQ(plain.Node->GetAggregateValue().AsInt64(), 1);
}

TEST(SqlAggregate, AccumulatorsRefuseWhatTheyDoNotProvide) {
  // An accumulator provides just the operations of its own function; the ones tried here end in an
  // error, so feeding or reading it as another function cannot pass unnoticed.
  TAggCounterCount count;
  EXPECT_EQ(zbSqlErrorText([&] { count.GetMin(); }), "Not implemented");
  TAggCounterMin min;
  EXPECT_EQ(zbSqlErrorText([&] { min.Increment(); }), "Not implemented");
  EXPECT_EQ(zbSqlErrorText([&] { min.GetList(); }), "Not implemented");
  // Values the accumulator cannot use are counted all the same.
  TAggCounterMed med;
  med.Add(Variant(u"x"));
  med.Add(Variant(4));
  // The text raises the count to 2 but takes no part in the median, which is 4 from the one usable
  // number. The count is therefore not the number of values the median is taken from.
  EXPECT_EQ(med.Count(), 2);
  EXPECT_EQ(med.GetMed().AsDouble(), 4.0);
  // A reset clears the count as well as the collected values; an empty median is Null and not 0.
  med.Reset();
  EXPECT_EQ(med.Count(), 0);
  EXPECT_TRUE(med.GetMed().IsNull());
}

TEST(SqlAggregate, Types) {
  struct Case {
    TzbSQLAggFunction function;
    TzbFieldType argument;
    // The declared type of the column, which can differ from the variant a run returns: an average
    // of Int32 is declared Int32, while its value arrives as an Int64 variant.
    TzbFieldType result;
  };
  // SUM widens where a total may outgrow its argument: Byte and Int32 become Int64, Single becomes
  // Double. AVG keeps Int32 and Single. Currency and decimals keep their type under SUM, and
  // Extended is reduced to Double. Dates stay dates under SUM and MAX but average to a Double.
  const std::vector<Case> cases = {
      {agCount, zbtBlob, zbtInt64},      {agList, zbtWideString, zbtNullString},
      {agList, zbtChar, zbtNullString},  {agSum, zbtInt32, zbtInt64},
      {agSum, zbtByte, zbtInt64},        {agSum, zbtSingle, zbtDouble},
      {agSum, zbtCurrency, zbtCurrency}, {agSum, zbtFmtBCD, zbtFmtBCD},
      {agSum, zbtExtended, zbtDouble},   {agSum, zbtDate, zbtDate},
      {agAvg, zbtInt32, zbtInt32},       {agAvg, zbtSingle, zbtSingle},
      {agAvg, zbtDate, zbtDouble},       {agAvg, zbtBCD, zbtBCD},
      {agMed, zbtNullString, zbtDouble}, {agMin, zbtNullString, zbtNullString},
      {agMax, zbtDate, zbtDate},         {agSTD, zbtExtended, zbtDouble},
  };
  for (const Case& c : cases) {
    AggFixture f(c.function, c.argument);
    EXPECT_EQ(f.Node->GetType(nullptr), c.result) << f.Node->GetTitle(false) << " " << c.argument;
  }
  AggFixture list(agList, zbtInt32);
  // LIST checks its argument when it is asked for its type, so a wrong argument shows up before
  // any row is read.
  EXPECT_EQ(zbSqlErrorText([&] { list.Node->GetType(nullptr); }),
            "The LIST aggregate function expects an argument of character type");
  // With no argument to derive a type from, COUNT is still Int64 and SUM falls back to Double.
  EXPECT_EQ(AggFixture(agCount, zbtInt32, false, false).Node->GetType(nullptr), zbtInt64);
  EXPECT_EQ(AggFixture(agSum, zbtInt32, false, false).Node->GetType(nullptr), zbtDouble);

  // Sizes and decimals.
  AggFixture bcdSum(agSum, zbtBCD);
  bcdSum.Value->Size = 18;
  bcdSum.Value->Decimals = 4;
  // The size is 16 whatever the argument declares, here 18, but the decimals are taken over from
  // the argument.
  EXPECT_EQ(bcdSum.Node->GetSize(nullptr), 16);
  EXPECT_EQ(bcdSum.Node->GetDecimals(nullptr), 4);
  AggFixture countArg(agCount, zbtDouble);
  countArg.Value->Decimals = 3;
  // COUNT gives whole numbers, so the 3 decimals of its argument are not passed on.
  EXPECT_EQ(countArg.Node->GetDecimals(nullptr), 0);
  EXPECT_EQ(countArg.Node->GetSize(nullptr), 4);
  AggFixture noArg(agMax, zbtDouble, false, false);
  // Fixed fallbacks for a missing argument: size 0 and 2 decimals.
  EXPECT_EQ(noArg.Node->GetSize(nullptr), 0);
  EXPECT_EQ(noArg.Node->GetDecimals(nullptr), 2);

  // Valid argument types of the numeric functions.
  for (TzbSQLAggFunction function : {agSum, agAvg, agMed, agSTD}) {
    AggFixture f(function, zbtInt32);
    // The type passed in is judged, not that of the fixture's own argument, which is Int32
    // throughout this loop.
    EXPECT_TRUE(f.Node->ValidType(zbtAutoInc));
    EXPECT_TRUE(f.Node->ValidType(zbtFmtBCD));
    EXPECT_FALSE(f.Node->ValidType(zbtDate));
    EXPECT_FALSE(f.Node->ValidType(zbtNullString));
  }
  // MIN puts no numeric demand on its argument, so even a blob type is accepted here.
  EXPECT_TRUE(AggFixture(agMin, zbtInt32).Node->ValidType(zbtBlob));

  // An expected number is always met; dates meet dates; the rest must match.
  AggFixture maxDate(agMax, zbtDate);
  // The aggregate yields a date, yet an expected number of either kind passes. Only the expected
  // text below is refused, with the aggregate's own SQL text in the message.
  EXPECT_NO_THROW(maxDate.Node->MatchType(nullptr, zbtInt16));
  EXPECT_NO_THROW(maxDate.Node->MatchType(nullptr, zbtFmtBCD));
  EXPECT_NO_THROW(maxDate.Node->MatchType(nullptr, zbtDateTime));
  EXPECT_EQ(zbSqlErrorText([&] { maxDate.Node->MatchType(nullptr, zbtNullString); }),
            "Error in statement: Type mismatch [ MAX( ALL v)]");
  EXPECT_NO_THROW(AggFixture(agList, zbtChar).Node->MatchType(nullptr, zbtNullString));
}

TEST(SqlAggregate, TextTitleCopiesAndStream) {
  AggFixture countStar(agCount, zbtInt32, false, false);
  // ToString gives SQL text with a leading space, an explicit ALL or DISTINCT and a star for the
  // missing argument. GetTitle is the compact form for a heading: it has no space in front and
  // leaves the parentheses empty.
  EXPECT_EQ(countStar.Node->ToString(), " COUNT(*)");
  EXPECT_EQ(countStar.Node->GetTitle(false), "COUNT()");
  AggFixture sum(agSum, zbtInt32, true, true, "a");
  EXPECT_EQ(sum.Node->ToString(), " SUM( DISTINCT a)");
  EXPECT_EQ(sum.Node->GetTitle(false), "SUM(DISTINCT a)");
  EXPECT_EQ(AggFixture(agList, zbtChar, false, true, "n").Node->ToString(), " LIST( ALL n)");

  // A copy holds its own argument; the accumulator is not copied.
  sum.Node->CreateCounter(sum.Node->SimpleExpression(), nullptr);
  std::unique_ptr<TzbSqlNode> copy = sum.Node->Clone(Root());
  auto* copied = static_cast<TzbSqlAggregate*>(copy.get());
  EXPECT_TRUE(copied->Equals(sum.Node.get()));
  EXPECT_NE(copied->SimpleExpression(), sum.Node->SimpleExpression());
  // The argument in the copy must have the copy as its parent. Pointing to the original would
  // leave it with a dangling parent once the original is gone.
  EXPECT_EQ(copied->SimpleExpression()->Parent(), copied);
  EXPECT_EQ(copied->Counter(), nullptr);
  // One attribute is changed at a time. DISTINCT is set back before the function changes, so each
  // inequality has a single cause.
  copied->SetDistinct(false);
  EXPECT_FALSE(copied->Equals(sum.Node.get()));
  copied->SetDistinct(true);
  copied->SetAgFunction(agAvg);
  EXPECT_FALSE(copied->Equals(sum.Node.get()));
  EXPECT_FALSE(countStar.Node->Equals(sum.Node.get()));
  // Assign takes only a node of its own class; the error names both classes, the source first.
  EXPECT_EQ(zbSqlErrorText([&] { sum.Node->Assign(TzbSqlTerm(Root())); }),
            "TzbSqlTerm not compatible with TzbSqlAggregate");

  sum.Value->Value = Variant(int64_t{0});  // what the test factor streams
  // Payload: function ordinal, DISTINCT, whether an argument follows, the
  // argument record.
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlAggregate");
  // The value 3 is the ordinal of agSum. These numbers are part of the stored format, so
  // reordering the enumeration would change the meaning of streams already written.
  zbPutInt(expected, 3);
  expected.push_back(1);
  expected.push_back(1);
  // The argument writes its own complete record, header included, and the aggregate appends it
  // unchanged. That is why the expected bytes can be taken from the argument node.
  const TzbBytes argument = zbSqlNodeBytes(*sum.Node->SimpleExpression());
  expected.insert(expected.end(), argument.begin(), argument.end());
  EXPECT_EQ(zbSqlNodeBytes(*sum.Node), expected);

  // Reading goes by the class name in the header and nests in the same way, so the classes of the
  // argument need to be registered too.
  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(expected, Root());
  ASSERT_NE(dynamic_cast<TzbSqlAggregate*>(back.get()), nullptr);
  EXPECT_TRUE(back->Equals(sum.Node.get()));
  EXPECT_EQ(back->ToString(), " SUM( DISTINCT a)");
  // The form without an argument ends after its flag and must read back as equal, with no
  // expression.
  std::unique_ptr<TzbSqlNode> star = zbSqlReadBytes(zbSqlNodeBytes(*countStar.Node), Root());
  EXPECT_TRUE(star->Equals(countStar.Node.get()));

  // A function ordinal out of range, or a missing argument, is a damaged stream.
  TzbBytes bad;
  zbPutHeader(bad, "TzbSqlAggregate");
  // Eight functions are used in this suite, with ordinals from 0 to 7, so 8 is the first value out
  // of range. It has to be refused before it can serve as an index into a table of names.
  zbPutInt(bad, 8);
  bad.push_back(0);
  bad.push_back(0);
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(bad, Root()); }).rfind("Incompatible stream", 0),
            0u);
  TzbBytes missing;
  zbPutHeader(missing, "TzbSqlAggregate");
  zbPutInt(missing, 0);
  missing.push_back(0);
  // The flag announces an argument, but the bytes stop here, so the reader runs into the end of
  // the stream.
  missing.push_back(1);
  EXPECT_EQ(
      zbSqlErrorText([&] { zbSqlReadBytes(missing, Root()); }).rfind("Incompatible stream", 0), 0u);

  std::vector<TzbSqlNode*> visited;
  sum.Node->Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  // The four nodes are the aggregate, its simple expression, the term and the factor. Parents come
  // before children, so the aggregate is first and the factor last.
  ASSERT_EQ(visited.size(), 4u);
  EXPECT_EQ(visited[0], sum.Node.get());
  EXPECT_EQ(visited[3], sum.Value);
}

// The grouping run of a SELECT, as a fake: the select list's aggregates are
// registered with the SELECT, refused when their argument type does not
// suit them, fed from one column each of a grouping table sorted by group,
// and read when the group changes.
struct FakeGroupingSelect {
  struct Row {
    int32_t Group;
    // The position in this vector is that of the aggregate in the order of Add, so a row needs a
    // value even for COUNT(*), which ignores it.
    std::vector<Variant> Columns;  // one per aggregate
  };

  // The list must not own its items: the nodes belong to the fixtures of the test and would
  // otherwise be deleted twice. Select is declared before the list, so it is already constructed
  // when its address is taken here.
  FakeGroupingSelect() : Aggregates(&Select) { Aggregates.SetOwnsItems(false); }

  void Add(TzbSqlAggregate& aAggregate, TzbFieldType aColumnType) {
    // The check comes before any registration, so a refused aggregate leaves neither a list entry
    // nor a column behind and the two stay in step.
    if (!aAggregate.ValidType(aColumnType))
      throw EzbInternalSQLException(
          "The %s aggregate function requires a numeric expression as "
          "its argument.",
          {std::string(zbSqlAggFunctionNames[aAggregate.AgFunction()])});
    // The first call enters the node in the list, the second marks the SELECT as having
    // aggregates. The column is appended at the same index, and Run relies on these matching
    // positions.
    aAggregate.AddAggregate(Aggregates);
    aAggregate.FlagAggregate(Select);
    Columns.push_back(
        std::make_unique<TzbAggTestField>(aColumnType, "c" + std::to_string(Columns.size())));
  }

  // One output row per group: the group and each aggregate's value.
  std::vector<std::vector<Variant>> Run(const std::vector<Row>& aTable) {
    std::vector<std::vector<Variant>> output;
    auto aggregate = [&](int32_t i) {
      return static_cast<TzbSqlAggregate*>(Aggregates.GetItem(i));
    };
    // The accumulators are created once for the whole run, each bound to its own column, and are
    // only reset between groups.
    for (int32_t i = 0; i < Aggregates.Count(); ++i) aggregate(i)->CreateCounter(Columns[i].get());
    auto endGroup = [&](int32_t aGroup) {
      // The group value takes column 0 of the output, so aggregate i is found at i + 1.
      std::vector<Variant> row{aGroup};
      for (int32_t i = 0; i < Aggregates.Count(); ++i) {
        row.push_back(aggregate(i)->GetAggregateValue());
        aggregate(i)->ResetCounters();
      }
      output.push_back(std::move(row));
    };
    for (size_t r = 0; r < aTable.size(); ++r) {
      // A change of group is seen only by comparing with the row before, so the table must be
      // sorted by group; an unsorted table would give the same group twice. The old group is
      // closed before the new row is fed, otherwise that row would count in the wrong group.
      if (r > 0 && aTable[r].Group != aTable[r - 1].Group) endGroup(aTable[r - 1].Group);
      for (int32_t i = 0; i < Aggregates.Count(); ++i) {
        Columns[i]->Current = aTable[r].Columns[i];
        aggregate(i)->Update(nullptr);
      }
    }
    // No further row follows to close the last group, so it is closed here. An empty table has no
    // group and gives no output rows.
    if (!aTable.empty()) endGroup(aTable.back().Group);
    for (int32_t i = 0; i < Aggregates.Count(); ++i) aggregate(i)->DeleteCounter();
    return output;
  }

  // Declared ahead of Aggregates on purpose: members are constructed in this order, and the list
  // is given the address of the SELECT.
  TzbSqlSELECT Select{nullptr};
  TzbSqlNodeList Aggregates;
  std::vector<std::unique_ptr<TzbAggTestField>> Columns;
};

TEST(SqlAggregate, GroupingRunOfASelect) {
  AggFixture countStar(agCount, zbtInt32, false, false);
  AggFixture countDistinct(agCount, zbtInt32, true);
  AggFixture avg(agAvg, zbtInt32);
  AggFixture list(agList, zbtNullString, true);
  FakeGroupingSelect select;
  // The flag is read before and after the Adds, so the change is known to come from registering
  // the aggregates.
  EXPECT_FALSE(select.Select.FHaveAggregates);
  select.Add(*countStar.Node, zbtInt32);
  select.Add(*countDistinct.Node, zbtInt32);
  select.Add(*avg.Node, zbtInt32);
  select.Add(*list.Node, zbtNullString);
  EXPECT_TRUE(select.Select.FHaveAggregates);
  ASSERT_EQ(select.Aggregates.Count(), 4);
  EXPECT_EQ(select.Aggregates.GetItem(2), avg.Node.get());

  const Variant n = kNull;
  // Group 1 has 3 rows; the second column holds 7 twice and a Null, which makes 1 distinct value;
  // the average of 1 and 2 is cut to 1; the list folds b and B and sorts to "a, b". Group 2 holds
  // only Nulls in the other columns and yields 1, 0, 0 and an empty text. Group 3 shows that
  // nothing is carried over from the groups before it.
  const std::vector<std::vector<Variant>> output = select.Run({
      {1, {0, 7, 1, Text(u"b")}},
      {1, {0, 7, 2, Text(u"a")}},
      {1, {0, n, n, Text(u"B")}},
      {2, {0, n, n, n}},
      {3, {0, 4, 5, Text(u"z")}},
  });
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0][1].AsInt64(), 3);
  EXPECT_EQ(output[0][2].AsInt64(), 1);
  EXPECT_EQ(output[0][3].AsInt64(), 1);
  EXPECT_EQ(output[0][4].AsWideString(), u"a, b");
  EXPECT_EQ(output[1][1].AsInt64(), 1);
  EXPECT_EQ(output[1][2].AsInt64(), 0);
  EXPECT_EQ(output[1][3].AsInt64(), 0);
  EXPECT_EQ(output[1][4].AsWideString(), u"");
  EXPECT_EQ(output[2][2].AsInt64(), 1);
  EXPECT_EQ(output[2][3].AsInt64(), 5);
  EXPECT_EQ(output[2][4].AsWideString(), u"z");
  EXPECT_EQ(countStar.Node->Counter(), nullptr);

  AggFixture sum(agSum, zbtNullString);
  // Text is no valid argument type for SUM, so Add throws before it touches the lists; the name of
  // the function in the message comes from the table of names.
  EXPECT_EQ(zbSqlErrorText([&] { select.Add(*sum.Node, zbtNullString); }),
            "The SUM aggregate function requires a numeric expression as its argument.");
}

TEST(SqlAggregate, ArgumentQuestions) {
  AggFixture f(agAvg, zbtDouble);
  AggFixture countStar(agCount, zbtInt32, false, false);
  // Each of these questions is passed on to the argument. COUNT(*) has none, so it must answer no,
  // or null for the locale, without following an empty pointer.
  EXPECT_FALSE(countStar.Node->RefersTo("t"));
  EXPECT_FALSE(countStar.Node->IsOuterAggregate(nullptr));
  EXPECT_FALSE(countStar.Node->Simplify());
  EXPECT_EQ(countStar.Node->GetLocaleDesc(nullptr), nullptr);
  // The factor is switched to depend on a table, and the aggregate has to report the same;
  // COUNT(*) asked the same way still answers no.
  f.Value->DependsOnTable = true;
  EXPECT_TRUE(f.Node->DependsOn(nullptr, nullptr));
  EXPECT_FALSE(countStar.Node->DependsOn(nullptr, nullptr));
  auto locale = zbTestLocale(1033);
  f.Value->Locale = locale.get();
  // The very same descriptor is expected, compared by address, so an aggregate takes its locale
  // from its argument and makes no copy.
  EXPECT_EQ(f.Node->GetLocaleDesc(nullptr), locale.get());
}

}  // namespace

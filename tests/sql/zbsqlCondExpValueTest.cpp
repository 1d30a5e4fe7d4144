/*
 * Exercises value expressions from single operators up to the rewriting of whole trees: results
 * and their kinds, type checks, the order of Nulls and errors, constant folding, copying,
 * streaming and the removal of needless parentheses. The arithmetic tests mostly build a tree of
 * two operands with Binary and question it through a context. The later ones assemble literal and
 * condition nodes with the helpers of the second unnamed namespace. Evaluation leaves folded
 * constants stored in the nodes, so a test that changes a constant leaf resets the nodes above it
 * before asking again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbBcd.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"
#include "tests/sql/zbsqlFakeSubquery.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"

namespace {

// Registers the test factor before the tests run, so that reading a stream can create it; the
// round trip in TextCopiesAndStream needs this.
TzbSqlNodeRegistration<TzbTestValueFac> sRegTestValueFac;

// The statement the tests' expressions belong to.
TzbSqlNode* Root() {
  // Both statics are built on the first call and shared by all tests. The log comes first because
  // the statement points to it and must be destroyed before it.
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// An expression of terms of one or two factors, built from a table row.
struct Operand {
  // Type is stated separately, so a Null or a value of another kind can sit under any declared
  // type. Text is what error messages show.
  Variant Value;
  TzbFieldType Type;
  std::string Text = "v";
};

// a op b, with op one of "*", "/", "+", "-", "||".
std::unique_ptr<TzbSqlSimpleExpression> Binary(const Operand& a, const std::string& op,
                                               const Operand& b) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(Root());
  TzbSqlTerm* first = zbTestAddTerm(*expression);
  zbTestAddValue(*first, a.Value, a.Type, moMul, a.Text);
  // Multiplication and division bind inside one term, the other operators between terms. So 7 / 2
  // is one term of two factors, with b at GetTerm(0)->GetFactor(1), while 7 + 2 is two terms, with
  // b at GetTerm(1)->GetFactor(0).
  if (op == "*" || op == "/") {
    zbTestAddValue(*first, b.Value, b.Type, op == "*" ? moMul : moDiv, b.Text);
  } else {
    // Whatever is neither "+" nor "-" becomes a concatenation here.
    TzbSqlTerm* second = zbTestAddTerm(*expression, op == "+" ? aoPlus : op == "-" ? aoMinus : aoConcat);
    zbTestAddValue(*second, b.Value, b.Type, moMul, b.Text);
  }
  return expression;
}

}  // namespace

TEST(SqlValueExpression, DivisionMultiplicationAndNulls) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto e = Binary({int32_t{7}, zbtInt32}, "/", {int32_t{2}, zbtInt32});
  // Two 32-bit operands give a 64-bit integer, in the declared type and in the value's kind alike.
  EXPECT_EQ(e->GetType(&context), zbtInt64);
  EXPECT_EQ(e->GetValue(&context).VarType(), varInt64);
  EXPECT_EQ(e->GetValue(&context).AsInt64(), 3);
  // Integer division cuts toward zero: -7 / 2 is -3, not -4.
  EXPECT_EQ(Binary({int32_t{-7}, zbtInt32}, "/", {int32_t{2}, zbtInt32})->GetValue(&context).AsInt64(), -3);
  EXPECT_DOUBLE_EQ(Binary({int32_t{7}, zbtInt32}, "/", {2.0, zbtDouble})->GetValue(&context).AsDouble(), 3.5);
  // A 64-bit unsigned integer divides as reals.
  EXPECT_DOUBLE_EQ(Binary({uint64_t{7}, zbtInt64}, "/", {int32_t{2}, zbtInt32})->GetValue(&context).AsDouble(), 3.5);
  EXPECT_EQ(Binary({int32_t{6}, zbtInt32}, "*", {int16_t{7}, zbtInt16})->GetValue(&context).AsInt64(), 42);

  // Zero has to be recognised in each representation: as an integer, as a double and as a BCD.
  for (const auto& [left, right] : std::vector<std::pair<Variant, Variant>>{
           {7.0, int32_t{0}}, {int32_t{7}, 0.0}, {int32_t{7}, IntegerToBcd(0)}}) {
    auto division = Binary({left, zbtDouble}, "/", {right, zbtDouble, "0"});
    // The message quotes the divisor's printed text. A factor prints with a leading blank, hence
    // the two blanks before the 0.
    EXPECT_EQ(zbSqlErrorText([&] { division->GetValue(&context); }),
              "Division by 0.\rOperand source:  0");
  }
  for (const std::string op : {"+", "*", "-"}) {
    EXPECT_TRUE(Binary({Variant::Null(), zbtInt32}, op, {int32_t{1}, zbtInt32})->GetValue(&context).IsNull());
    // Null wins over zero: 0 * Null is Null, not 0.
    EXPECT_TRUE(Binary({int32_t{0}, zbtInt32}, op, {Variant::Null(), zbtInt32})->GetValue(&context).IsNull());
  }
}

TEST(SqlValueExpression, NullStopsBeforeALaterDivisionByZero) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // (c / 0) as a parenthesised factor over a column c holding 5.
  auto divided = [](TzbSqlTerm& aTerm, TzbSqlMulOp aOp) {
    // The wrapper is filled completely before it moves into aTerm. Its own operator goes on the
    // wrapper, while the division sits inside.
    auto factor = std::make_unique<TzbTestExprFac>(&aTerm);
    factor->SetMulOp(aOp);
    TzbSqlTerm* inner = zbTestAddTerm(*factor->Expression);
    zbTestAddValue(*inner, int32_t{5}, zbtInt32, moMul, "c");
    zbTestAddValue(*inner, int32_t{0}, zbtInt32, moDiv, "0");
    aTerm.AddFactor(std::move(factor));
  };
  TzbSqlSimpleExpression nullFirst(Root());
  TzbSqlTerm* term = zbTestAddTerm(nullFirst);
  TzbTestValueFac* null = zbTestAddValue(*term, Variant::Null(), zbtInt32, moMul, "NULL");
  divided(*term, moMul);
  // NULL * (5 / 0) gives Null because the term stops before it reaches the division.
  EXPECT_TRUE(nullFirst.GetValue(&context).IsNull());
  EXPECT_EQ(null->Evaluations, 1);

  TzbSqlSimpleExpression divisionFirst(Root());
  term = zbTestAddTerm(divisionFirst);
  // The same factors the other way round: the division is evaluated first, so it raises its error
  // before the Null can end the term.
  divided(*term, moMul);
  zbTestAddValue(*term, Variant::Null(), zbtInt32, moMul, "NULL");
  EXPECT_EQ(zbSqlErrorText([&] { divisionFirst.GetValue(&context); }),
            "Division by 0.\rOperand source:  0");

  // A term stops at its first Null factor, an expression at its first Null term.
  TzbSqlSimpleExpression sum(Root());
  zbTestAddValue(*zbTestAddTerm(sum), Variant::Null(), zbtInt32);
  TzbTestValueFac* later = zbTestAddValue(*zbTestAddTerm(sum), int32_t{1}, zbtInt32);
  EXPECT_TRUE(sum.GetValue(&context).IsNull());
  // Zero evaluations prove that the second term was skipped, not evaluated and then discarded.
  EXPECT_EQ(later->Evaluations, 0);
}

TEST(SqlValueExpression, ArithmeticAndConcatenationValues) {
  TzbSqlContext context(nullptr, 0, nullptr);
  EXPECT_EQ(Binary({u"a", zbtNullString}, "||", {u"b", zbtNullString})->GetValue(&context).AsWideString(), u"ab");
  // Between two strings "+" concatenates just as "||" does.
  EXPECT_EQ(Binary({u"a", zbtNullString}, "+", {u"b", zbtNullString})->GetValue(&context).AsWideString(), u"ab");
  const Variant bytes = Binary({Variant(std::vector<uint8_t>{1, 2}), zbtBlob}, "||",
                               {Variant(std::vector<uint8_t>{3}), zbtBlob})
                            ->GetValue(&context);
  EXPECT_EQ(bytes.AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  // A string operand contributes its characters as bytes, and a zero byte is kept as data, not
  // taken for an end mark.
  EXPECT_EQ(zbSqlConcatBytes(Variant("ab"), Variant(std::vector<uint8_t>{0})).AsBytes(),
            (std::vector<uint8_t>{'a', 'b', 0}));

  // The interval factor does the addition through AddIntervalTo. The quarter day in 100.25
  // survives although the column is typed as a date.
  const Variant later = Binary({Variant::FromDate(100.25), zbtDate}, "+", {1.0, zbtInterval})->GetValue(&context);
  EXPECT_EQ(later.VarType(), varDate);
  EXPECT_DOUBLE_EQ(later.AsDouble(), 101.25);
  EXPECT_DOUBLE_EQ(Binary({Variant::FromDate(100.25), zbtDate}, "-", {2.0, zbtInterval})->GetValue(&context).AsDouble(), 98.25);

  // 0.1 + 0.2 - 0.3 is a double, 1.5 * 2 a currency, Int64 limits overflow.
  EXPECT_NEAR(Binary({0.1, zbtDouble}, "+", {0.2, zbtDouble})->GetValue(&context).AsDouble(), 0.3, 1e-15);
  // Currency counts ten-thousandths: 15000 is 1.5, and doubled it is 30000, or 3.0.
  const Variant money = Binary({Variant::FromCurrency(15000), zbtCurrency}, "*", {int32_t{2}, zbtInt32})->GetValue(&context);
  EXPECT_EQ(money.VarType(), varCurrency);
  EXPECT_EQ(money.AsCurrency(), 30000);
  // 1.5 * 1.5 is 2.25, stored as 22500. The raw product 225000000 carries the scale twice and has
  // to be divided by 10000 once.
  EXPECT_EQ(VarMultiply(Variant::FromCurrency(15000), Variant::FromCurrency(15000)).AsCurrency(), 22500);
  // The error's wording is left open; the sum just must not wrap around to a negative number.
  EXPECT_FALSE(zbSqlErrorText([&] {
                 Binary({INT64_MAX, zbtInt64}, "+", {int32_t{1}, zbtInt32})->GetValue(&context);
               }).empty());
  // The difference of two dates is a plain number of days. The Variant function allows it, while
  // the expression's type check refuses Date - Date, as ResultTypes shows.
  EXPECT_EQ(VarSubtract(Variant::FromDate(3), Variant::FromDate(1)).VarType(), varDouble);
}

TEST(SqlValueExpression, DecimalsComputeExactly) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // One text supplies both the value and the printed name.
  auto bcd = [](const char* aText) { return Operand{StrToBcd(aText), zbtBCD, aText}; };
  // Checks the kind before the digits, since a result that passed through a double could still
  // print plausibly.
  auto text = [&](const std::unique_ptr<TzbSqlSimpleExpression>& aExpression) {
    const Variant v = aExpression->GetValue(&context);
    EXPECT_EQ(v.VarType(), varBcd);
    return BcdToStr(v.AsBcd());
  };
  // Values a double would round at its 15th or 16th digit.
  EXPECT_EQ(text(Binary(bcd("12345678901234567890.12"), "+", bcd("0.01"))), "12345678901234567890.13");
  EXPECT_EQ(text(Binary(bcd("-98765432109876543210.5"), "-", bcd("0.25"))), "-98765432109876543210.75");
  EXPECT_EQ(text(Binary(bcd("1234567890.123456789"), "*", bcd("-1000000000"))), "-1234567890123456789");
  // The quotient gains the two decimals it needs although neither operand has any.
  EXPECT_EQ(text(Binary(bcd("100000000000000000001"), "/", bcd("4"))), "25000000000000000000.25");
  EXPECT_EQ(text(Binary(bcd("0.1"), "+", {int32_t{2}, zbtInt32})), "2.1");
  // 15000 is the currency 1.5, so the scale must be removed before the decimal product: 10.5 * 1.5
  // = 15.75.
  EXPECT_EQ(text(Binary(bcd("10.5"), "*", {Variant::FromCurrency(15000), zbtCurrency})), "15.75");
  // Beside a Double the result is a Double, as the type rules say.
  const Variant mixed = Binary(bcd("1.5"), "+", {0.25, zbtDouble})->GetValue(&context);
  // 1.5, 0.25 and their sum have exact binary forms, so the comparison does not depend on
  // rounding.
  EXPECT_EQ(mixed.VarType(), varDouble);
  EXPECT_DOUBLE_EQ(mixed.AsDouble(), 1.75);
  EXPECT_EQ(Binary(bcd("1.5"), "+", {0.25, zbtDouble})->GetType(&context), zbtDouble);
}

TEST(SqlValueExpression, ResultTypes) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    TzbFieldType left;
    std::string op;
    TzbFieldType right;
    TzbFieldType result;
  };
  // Order matters in several rows. String + Int32 is a string but Int32 + string is Int32, so the
  // left side decides there; a Double on the right still wins over a string on the left.
  const Case cases[] = {
      {zbtInt32, "*", zbtInt16, zbtInt64},        {zbtCurrency, "*", zbtInt32, zbtCurrency},
      {zbtSingle, "/", zbtDouble, zbtDouble},     {zbtBCD, "*", zbtDouble, zbtDouble},
      {zbtInt32, "/", zbtInt32, zbtInt64},        {zbtInt32, "+", zbtInt32, zbtInt64},
      {zbtInt32, "+", zbtDouble, zbtDouble},      {zbtCurrency, "-", zbtInt16, zbtCurrency},
      {zbtDate, "+", zbtInterval, zbtDate},       {zbtDateTime, "-", zbtInterval, zbtDateTime},
      {zbtNullString, "||", zbtWideString, zbtWideString},
      {zbtBlob, "||", zbtBlob, zbtBlob},          {zbtNullString, "+", zbtInt32, zbtNullString},
      {zbtNullString, "+", zbtDouble, zbtDouble}, {zbtInt32, "+", zbtNullString, zbtInt32},
      {zbtInt32, "+", zbtInterval, zbtInt32},
  };
  for (const Case& c : cases) {
    // Null operands suffice because the result type comes from the declared types alone.
    auto e = Binary({Variant::Null(), c.left}, c.op, {Variant::Null(), c.right});
    EXPECT_EQ(e->GetType(&context), c.result) << int(c.left) << c.op << int(c.right);
  }
  // The fourth member is a filler here and is not read. Some rows mirror accepted ones: Date +
  // Interval passes, Interval + Date does not; string + Int32 passes, string || Int32 does not.
  const Case refused[] = {
      {zbtNullString, "||", zbtInt32, zbtInt32}, {zbtBlob, "||", zbtNullString, zbtInt32},
      {zbtInterval, "+", zbtDate, zbtInt32},     {zbtDate, "+", zbtInt32, zbtInt32},
      {zbtDate, "-", zbtDate, zbtInt32},         {zbtBoolean, "*", zbtInt32, zbtInt32},
      {zbtInt32, "/", zbtNullString, zbtInt32},  {zbtBoolean, "+", zbtInt32, zbtInt32},
      {zbtBlob, "||", zbtBlobGraphic, zbtInt32},
  };
  for (const Case& c : refused) {
    auto e = Binary({Variant::Null(), c.left, "a"}, c.op, {Variant::Null(), c.right, "b"});
    // The names "a" and "b" show that the message quotes the operands in their written order, with
    // the operator between them.
    EXPECT_EQ(zbSqlErrorText([&] { e->GetType(&context); }),
              "Error in statement: Operator/operand mismatch  [ a " + c.op + "  b]")
        << int(c.left) << c.op << int(c.right);
    // A failed check leaves the type unknown, so the next question checks again.
    EXPECT_FALSE(zbSqlErrorText([&] { e->Validate(&context); }).empty());
  }
}

TEST(SqlValueExpression, SizesDecimalsLocalesAndTitles) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto concat = Binary({u"ab", zbtNullString}, "||", {u"cde", zbtNullString});
  auto* a = static_cast<TzbTestValueFac*>(concat->GetTerm(0)->GetFactor(0));
  auto* b = static_cast<TzbTestValueFac*>(concat->GetTerm(1)->GetFactor(0));
  a->Size = 2, a->Decimals = 2, b->Size = 3, b->Decimals = 3;
  // Concatenation adds the sizes: 2 + 3 = 5.
  EXPECT_EQ(concat->GetSize(&context), 5);
  EXPECT_EQ(concat->GetDecimals(&context), 3);
  b->Decimals = 0;
  // With decimals 2 and 3 the answer was 3; with 2 and 0 it is 0, so taking the larger of the two
  // would be wrong here.
  EXPECT_EQ(concat->GetDecimals(&context), 0);

  // BCD terms: decimals add under *, are 4 after /, and cap the size.
  auto product = Binary({Variant::Null(), zbtBCD}, "*", {Variant::Null(), zbtBCD});
  auto* p = static_cast<TzbTestValueFac*>(product->GetTerm(0)->GetFactor(0));
  auto* q = static_cast<TzbTestValueFac*>(product->GetTerm(0)->GetFactor(1));
  p->Decimals = 1, q->Decimals = 2, p->Size = 18, q->Size = 10;
  // 1 + 2 = 3 decimals for the product.
  EXPECT_EQ(product->GetDecimals(&context), 3);
  // The size stays below the operands' sum of 28, and even below p's own 18.
  EXPECT_EQ(product->GetSize(&context), 17);
  // Switching the same factor to division gives 4 decimals, whatever the operands' 1 and 2 would
  // add up to.
  q->SetMulOp(moDiv);
  EXPECT_EQ(product->GetDecimals(&context), 4);

  // The factors keep raw pointers to these descriptors, so both stay in scope through the locale
  // questions that follow.
  auto german = zbTestLocale(0x0407);
  auto french = zbTestLocale(0x040C);
  a->Locale = german.get();
  b->Locale = french.get();
  EXPECT_EQ(zbSqlErrorText([&] { concat->GetLocaleDesc(&context); }),
            "Incompatible locales in expression: v ||  v");
  // Unbind comes first so that GetType works the type out afresh with both locales in place. The
  // type check words the conflict differently from GetLocaleDesc.
  concat->Unbind();
  EXPECT_EQ(zbSqlErrorText([&] { concat->GetType(&context); }),
            "Incompatible locale information in concatenation");
  b->Locale = nullptr;
  // An operand without a locale is no conflict; the other operand's descriptor is handed back
  // itself, not a copy.
  EXPECT_EQ(concat->GetLocaleDesc(&context), german.get());

  // Once an operator is involved the title is the general "EXPR"; a lone factor passes on its own
  // title, as the next check shows.
  EXPECT_EQ(Binary({int32_t{1}, zbtInt32, "a"}, "+", {int32_t{1}, zbtInt32, "1"})->GetTitle(false), "EXPR");
  TzbSqlSimpleExpression single(Root());
  zbTestAddValue(*zbTestAddTerm(single), int32_t{1}, zbtInt32, moMul, "col");
  EXPECT_EQ(single.GetTitle(false), "col");
}

TEST(SqlValueExpression, ConstantFoldsOncePerBinding) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto e = Binary({int32_t{2}, zbtInt32}, "+", {int32_t{3}, zbtInt32});
  auto* a = static_cast<TzbTestValueFac*>(e->GetTerm(0)->GetFactor(0));
  auto* b = static_cast<TzbTestValueFac*>(e->GetTerm(1)->GetFactor(0));
  // Set before the first evaluation, because the static check records its answer and would not
  // notice a later change.
  a->Static = b->Static = true;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e->GetValue(&context).AsInt64(), 5);
  // Three evaluations of the expression read the operand once; the other two used the stored 5.
  EXPECT_EQ(a->Evaluations, 1);
  EXPECT_TRUE(e->HasStaticValue(&context));
  e->Unbind();
  EXPECT_EQ(e->GetValue(&context).AsInt64(), 5);
  // Unbind does not discard the folded constant: the count is still 1.
  EXPECT_EQ(a->Evaluations, 1);
  // A new binding folds again, at every level.
  a->Value = int32_t{10};
  // The expression and its first term each hold a folded result, so both are reset. The second
  // term keeps its 3, and 10 + 3 is 13.
  e->ResetStaticCheck();
  e->GetTerm(0)->ResetStaticCheck();
  EXPECT_EQ(e->GetValue(&context).AsInt64(), 13);

  // One operand that is not constant: evaluated on every row.
  b->Static = false;
  // Every node from the expression down to b has already recorded itself as constant, so the whole
  // path is reset, not just b.
  for (TzbSqlExprNode* node : std::initializer_list<TzbSqlExprNode*>{e.get(), e->GetTerm(1), b})
    node->ResetStaticCheck();
  const int32_t before = b->Evaluations;
  e->GetValue(&context);
  e->GetValue(&context);
  // Compared with the count taken just before, since the folding above already evaluated b.
  EXPECT_EQ(b->Evaluations, before + 2);
  // One varying operand is enough to make the whole sum vary, although a is still constant.
  EXPECT_FALSE(e->HasStaticValue(&context));

  // A constant division by zero fails when folded, and again after.
  auto zero = Binary({int32_t{1}, zbtInt32}, "/", {int32_t{0}, zbtInt32, "0"});
  static_cast<TzbTestValueFac*>(zero->GetTerm(0)->GetFactor(0))->Static = true;
  static_cast<TzbTestValueFac*>(zero->GetTerm(0)->GetFactor(1))->Static = true;
  // The second pass shows that a failed fold leaves no result behind that a later call could
  // return by mistake.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(zbSqlErrorText([&] { zero->GetValue(&context); }), "Division by 0.\rOperand source:  0");
}

TEST(SqlValueExpression, TextCopiesAndStream) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto e = Binary({int32_t{2}, zbtInt64, "a"}, "*", {int32_t{3}, zbtInt64, "b"});
  // Gives a * b - c || d: three terms, the first with two factors. Only the shape matters; this
  // expression is not evaluated.
  zbTestAddValue(*zbTestAddTerm(*e, aoMinus), int32_t{4}, zbtInt64, moMul, "c");
  zbTestAddValue(*zbTestAddTerm(*e, aoConcat), int32_t{5}, zbtInt64, moMul, "d");
  // Each factor prints its own leading blank after the operator's, hence the double blanks. The
  // first term shows no operator.
  EXPECT_EQ(e->ToString(), " a *  b -  c ||  d");

  std::unique_ptr<TzbSqlNode> copy = e->Clone(Root());
  EXPECT_TRUE(copy->Equals(e.get()));
  // Changing the original shows two things at once: the copy does not share its terms, and the
  // operator counts in Equals.
  e->GetTerm(1)->SetAddOp(aoPlus);
  EXPECT_FALSE(copy->Equals(e.get()));
  e->GetTerm(1)->SetAddOp(aoMinus);

  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(zbSqlNodeBytes(*e), Root());
  // Must hold before going on, since the lines below cast back to this class and use it.
  ASSERT_NE(dynamic_cast<TzbSqlSimpleExpression*>(back.get()), nullptr);
  EXPECT_TRUE(back->Equals(e.get()));
  EXPECT_EQ(back->ToString(), e->ToString());
  auto* loaded = static_cast<TzbSqlSimpleExpression*>(back.get());
  // Reading has to link the new factor to the new term, not merely restore the contents.
  EXPECT_EQ(loaded->GetTerm(0)->GetFactor(1)->Parent(), loaded->GetTerm(0));

  std::vector<TzbSqlNode*> visited;
  e->Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  // One expression, three terms and four factors make 8. The nodes come parent first, so the
  // expression and its first term lead.
  ASSERT_EQ(visited.size(), 8u);
  EXPECT_EQ(visited[0], e.get());
  EXPECT_EQ(visited[1], e->GetTerm(0));

  // A term whose operator is none of the three is a damaged stream.
  TzbBytes bytes;
  zbPutHeader(bytes, "TzbSqlTerm");
  zbPutInt(bytes, 7);
  zbPutInt(bytes, 0);
  // With start position 0, rfind can match only at the beginning, so this tests that the message
  // starts with those words.
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(bytes, Root()); }).rfind("Incompatible stream", 0), 0u)
      << zbSqlErrorText([&] { zbSqlReadBytes(bytes, Root()); });
  // Assigning a node of another class is refused.
  EXPECT_FALSE(zbSqlErrorText([&] { e->Assign(TzbSqlTerm(Root())); }).empty());
}

TEST(SqlValueExpressionList, MembershipAndConstants) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlSimpleExpressionList list(Root());
  for (const Variant& v : {Variant::Null(), Variant(u"  x\t"), Variant(u"3")}) {
    auto item = std::make_unique<TzbSqlSimpleExpression>(&list);
    // Constant items let HasStaticValue and HasJustStaticsAndParms answer true for the whole list.
    zbTestAddValue(*zbTestAddTerm(*item), v, zbtNullString)->Static = true;
    list.Add(std::move(item));
  }
  // The Null in first place neither matches nor ends the search.
  EXPECT_TRUE(list.ContainsValue(&context, Variant(u"3"), false));
  EXPECT_FALSE(list.ContainsValue(&context, Variant(u"x"), false));
  // The last argument turns trimming on: "  x\t" loses its blanks and its tab and matches "x",
  // which it did not above.
  EXPECT_TRUE(list.ContainsValue(&context, Variant(u"x"), true));
  EXPECT_FALSE(list.ContainsValue(&context, Variant(u"4"), true));
  EXPECT_TRUE(list.HasStaticValue(&context));
  EXPECT_TRUE(list.HasJustStaticsAndParms(&context));
  std::unique_ptr<TzbSqlNode> copy = list.Clone(Root());
  EXPECT_TRUE(copy->Equals(&list));
  EXPECT_NE(dynamic_cast<TzbSqlSimpleExpressionList*>(copy.get()), nullptr);
  // An empty list contains nothing.
  EXPECT_FALSE(TzbSqlSimpleExpressionList(Root()).ContainsValue(&context, Variant(1), false));
}

TEST(SqlValueExpression, VariantArithmeticKinds) {
  struct Case {
    Variant value;
    TzbVarType kind;
    double number;
  };
  // A few rows are easy to misjudge: true counts as -1, so true * 3 is -3; VarDivide yields a
  // double even for two integers, while VarIntDivide cuts -9 / 4 to -2; and a numeric string turns
  // the sum into a double.
  const Case cases[] = {
      {VarAdd(Variant(int16_t{2}), Variant(int32_t{3})), varInt64, 5},
      {VarAdd(Variant(u"1.5"), Variant(int32_t{2})), varDouble, 3.5},
      {VarSubtract(Variant::FromCurrency(30000), Variant(int32_t{1})), varCurrency, 2},
      {VarAdd(Variant::FromDate(10), Variant(0.5)), varDate, 10.5},
      {VarMultiply(Variant(true), Variant(int32_t{3})), varInt64, -3},
      {VarDivide(Variant(int32_t{1}), Variant(int32_t{4})), varDouble, 0.25},
      {VarIntDivide(Variant(int64_t{-9}), Variant(int32_t{4})), varInt64, -2},
      {VarAdd(Variant::Null(), Variant(int32_t{1})), varNull, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.VarType(), c.kind);
    // A Null has no number to compare, so the 0 in its row is a filler.
    if (!c.value.IsNull()) {
      EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.number);
    }
  }
  // The true quotient is 2^63, one more than Int64 can hold. In C++ this division is undefined, so
  // it must be caught beforehand.
  EXPECT_THROW(VarIntDivide(Variant(INT64_MIN), Variant(int32_t{-1})), EVariantOverflowError);
  EXPECT_THROW(VarIntDivide(Variant(int32_t{1}), Variant(int32_t{0})), EVariantInvalidOpError);
  EXPECT_THROW(VarAdd(Variant(std::vector<uint8_t>{1}), Variant(int32_t{1})), EVariantInvalidOpError);
  // Currency is a scaled 64-bit integer, so it has the same upper limit and must report overflow
  // as well.
  EXPECT_THROW(VarMultiply(Variant::FromCurrency(INT64_MAX), Variant(int32_t{2})), EVariantOverflowError);
}

namespace {

std::unique_ptr<TzbSqlFac> IntegerFactor(TzbSqlNode* aParent, int64_t aValue, bool aMinus = false) {
  auto factor = std::make_unique<TzbSqlFacLit>(aParent);
  auto literal = std::make_unique<TzbSqlIntegerLiteral>(factor.get());
  literal->FValue = aValue;
  factor->SetChild(std::move(literal));
  // The sign belongs to the factor and the literal stays positive: -5 is the literal 5 under a
  // minus.
  factor->SetUnaryMinus(aMinus);
  return factor;
}

// A condition factor over the bare value aInner (a value expression of that
// one factor, with no operator).
std::unique_ptr<TzbSqlCondFactor> BareValue(TzbSqlNode* aParent, std::unique_ptr<TzbSqlFac> aInner) {
  auto condFactor = std::make_unique<TzbSqlCondFactor>(aParent);
  auto value = std::make_unique<TzbSqlCPSimple>(condFactor.get());
  auto expression = std::make_unique<TzbSqlSimpleExpression>(value.get());
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  // The caller may have created aInner under another parent, often Root(), so it is linked to its
  // real term before the term takes it over.
  aInner->SetParent(term);
  term->AddFactor(std::move(aInner));
  value->SetSimpleExp1(std::move(expression));
  condFactor->SetCondPrimary(std::move(value));
  return condFactor;
}

// "(" aInner ")", as the tree builder makes it: a parenthesised condition of
// one term of one factor whose predicate is the bare value aInner.
std::unique_ptr<TzbSqlFac> Parenthesised(TzbSqlNode* aParent, std::unique_ptr<TzbSqlFac> aInner,
                                         bool aMinus = false) {
  auto factor = std::make_unique<TzbSqlFacCond>(aParent);
  // This is the sign in front of the parentheses; a sign inside them belongs to aInner.
  factor->SetUnaryMinus(aMinus);
  auto condition = std::make_unique<TzbSqlCondExp>(factor.get());
  TzbSqlCondTerm* term = zbTestAddCondTerm(*condition);
  // The term serves both as parent of the new condition factor and as its owner.
  term->AddCondFactor(BareValue(term, std::move(aInner)));
  factor->SetChild(std::move(condition));
  return factor;
}

// An expression of one term; aBuild appends the term's factors.
template <class F>
std::unique_ptr<TzbSqlSimpleExpression> OneTerm(F aBuild) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(Root());
  // The term is already part of the expression when aBuild runs, so factors can take it as parent
  // at once.
  aBuild(*zbTestAddTerm(*expression));
  return expression;
}

// How many Simplify steps until nothing changes (ten at most).
int StepsToSettle(TzbSqlSimpleExpression& aExpression) {
  // The call that finds nothing left to do is not counted: 0 means the tree was already settled,
  // and 10 means it may not have settled at all.
  int steps = 0;
  while (steps < 10 && aExpression.Simplify()) ++steps;
  return steps;
}

}  // namespace

TEST(SqlValueExpression, ParenthesisedValuesUnwrapOneLevelPerStep) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    const char* text;
    // A function rather than a finished factor, because the parent term exists only once the loop
    // builds the expression.
    std::function<std::unique_ptr<TzbSqlFac>(TzbSqlNode*)> factor;
    int steps;
    // Expected both before and after the rewriting, which must not change the result.
    int64_t value;
    bool literalAfter;  // the factor left is the literal itself
  };
  const Case cases[] = {
      {"(5)", [](TzbSqlNode* p) { return Parenthesised(p, IntegerFactor(Root(), 5)); }, 1, 5, true},
      {"((5))",
       [](TzbSqlNode* p) {
         // The inner pair is created under Root() and gets its final parent when the outer pair
         // wraps it.
         return Parenthesised(p, Parenthesised(Root(), IntegerFactor(Root(), 5)));
       },
       2, 5, true},
      // The inner sign belongs to the inner factor and goes with it.
      {"(-5)", [](TzbSqlNode* p) { return Parenthesised(p, IntegerFactor(Root(), 5, true)); }, 1, -5,
       true},
      // The outer sign keeps its parentheses; a nested pair inside them goes
      // with the condition's own rewriting.
      {"-(5)", [](TzbSqlNode* p) { return Parenthesised(p, IntegerFactor(Root(), 5), true); }, 0, -5,
       false},
      {"-((5))",
       [](TzbSqlNode* p) {
         return Parenthesised(p, Parenthesised(Root(), IntegerFactor(Root(), 5)), true);
       },
       1, -5, false},
  };
  for (const Case& c : cases) {
    auto e = OneTerm([&](TzbSqlTerm& t) { t.AddFactor(c.factor(&t)); });
    EXPECT_EQ(e->GetValue(&context).AsInt64(), c.value) << c.text;
    // The evaluation above folded the constant into the expression and its term. Both are reset so
    // that the last check evaluates the rewritten tree, not the stored number.
    e->ResetStaticCheck();
    e->GetTerm(0)->ResetStaticCheck();
    EXPECT_EQ(StepsToSettle(*e), c.steps) << c.text;
    TzbSqlFac* left = e->GetTerm(0)->GetFactor(0);
    EXPECT_EQ(dynamic_cast<TzbSqlFacLit*>(left) != nullptr, c.literalAfter) << c.text;
    // The factor lifted out of the parentheses must now point to the term that holds it, since its
    // former parents are gone.
    EXPECT_EQ(left->Parent(), e->GetTerm(0)) << c.text;
    EXPECT_EQ(e->GetValue(&context).AsInt64(), c.value) << c.text;
  }
}

TEST(SqlValueExpression, UnwrappedFactorTakesOverTheOperator) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // Only its address matters: the test checks that the same token pointer is carried over.
  const TTokenRecord slash{};
  auto e = OneTerm([&](TzbSqlTerm& t) {
    t.AddFactor(IntegerFactor(&t, 10));
    TzbSqlFac* divisor = t.AddFactor(Parenthesised(&t, IntegerFactor(Root(), 5)));
    divisor->SetMulOp(moDiv);
    divisor->SetMulOpTok(&slash);
  });
  ASSERT_TRUE(e->Simplify());
  // Fetched again because the step replaced the factor and the earlier pointer no longer applies.
  TzbSqlFac* divisor = e->GetTerm(0)->GetFactor(1);
  EXPECT_NE(dynamic_cast<TzbSqlFacLit*>(divisor), nullptr);
  EXPECT_EQ(divisor->MulOp(), moDiv);
  EXPECT_EQ(divisor->MulOpTok(), &slash);
  // 10 / 5 is 2. Had the literal kept its own default operator, the term would multiply and give
  // 50.
  EXPECT_EQ(e->GetValue(&context).AsInt64(), 2);

  // (1) + (2): one factor per step, the first term first.
  auto sum = OneTerm([](TzbSqlTerm& t) { t.AddFactor(Parenthesised(&t, IntegerFactor(Root(), 1))); });
  TzbSqlTerm* second = zbTestAddTerm(*sum, aoPlus);
  second->AddFactor(Parenthesised(second, IntegerFactor(Root(), 2)));
  ASSERT_TRUE(sum->Simplify());
  EXPECT_NE(dynamic_cast<TzbSqlFacLit*>(sum->GetTerm(0)->GetFactor(0)), nullptr);
  // The second pair is still there: a step that changed something ends without going on to the
  // next term.
  EXPECT_NE(dynamic_cast<TzbSqlFacCond*>(sum->GetTerm(1)->GetFactor(0)), nullptr);
  ASSERT_TRUE(sum->Simplify());
  EXPECT_NE(dynamic_cast<TzbSqlFacLit*>(sum->GetTerm(1)->GetFactor(0)), nullptr);
  EXPECT_FALSE(sum->Simplify());
  EXPECT_EQ(sum->GetValue(&context).AsInt64(), 3);
}

TEST(SqlValueExpression, ParenthesesAroundMoreThanOneValueStay) {
  // Each case changes the shape of (5) in one place.
  struct Case {
    const char* text;
    std::function<void(TzbSqlFacCond&)> change;
  };
  const auto condFactor = [](TzbSqlFacCond& f) { return f.CondExp()->GetCondTerm(0)->GetCondFactor(0); };
  // The cast holds while the predicate is still the bare value that Parenthesised put in.
  const auto bare = [&](TzbSqlFacCond& f) {
    return static_cast<TzbSqlCPSimple*>(condFactor(f)->CondPrimary());
  };
  const Case cases[] = {
      {"(NOT 5)", [&](TzbSqlFacCond& f) { condFactor(f)->SetUnaryNot(true); }},
      {"(5 = 5)",
       [&](TzbSqlFacCond& f) {
         TzbSqlCPSimple* p = bare(f);
         p->SetRelOp(roEQ);
         p->SetSimpleExp2(OneTerm([](TzbSqlTerm& t) { t.AddFactor(IntegerFactor(&t, 5)); }));
       }},
      {"(5 + 5)",
       [&](TzbSqlFacCond& f) {
         TzbSqlTerm* t = zbTestAddTerm(*bare(f)->SimpleExp1(), aoPlus);
         t->AddFactor(IntegerFactor(t, 5));
       }},
      {"(5 * 5)",
       [&](TzbSqlFacCond& f) {
         TzbSqlTerm* t = bare(f)->SimpleExp1()->GetTerm(0);
         t->AddFactor(IntegerFactor(t, 5));
       }},
      {"(5 AND 6)",
       [&](TzbSqlFacCond& f) {
         // AND adds a second factor to the existing condition term.
         TzbSqlCondTerm* t = f.CondExp()->GetCondTerm(0);
         t->AddCondFactor(BareValue(t, IntegerFactor(Root(), 6)));
       }},
      {"(5 OR 6)",
       [&](TzbSqlFacCond& f) {
         // OR needs a term of its own beside the first one.
         TzbSqlCondTerm* t = zbTestAddCondTerm(*f.CondExp());
         t->AddCondFactor(BareValue(t, IntegerFactor(Root(), 6)));
       }},
      {"(p)",
       [&](TzbSqlFacCond& f) {
         condFactor(f)->SetCondPrimary(std::make_unique<TzbTestCP>(condFactor(f), Variant(true)));
       }},
  };
  for (const Case& c : cases) {
    // Kept to compare identity after the rewriting.
    TzbSqlFacCond* parenthesised = nullptr;
    auto e = OneTerm([&](TzbSqlTerm& t) {
      t.AddFactor(IntegerFactor(&t, 2));
      parenthesised = static_cast<TzbSqlFacCond*>(t.AddFactor(Parenthesised(&t, IntegerFactor(Root(), 5))));
    });
    // Applied once the tree is complete, so each case starts from the same 2 * (5).
    c.change(*parenthesised);
    // The condition inside may be rewritten (NOT 5 becomes 5 = FALSE); the
    // parentheses stay.
    StepsToSettle(*e);
    // The same node must still be in the slot; an unwrapped pair would have left a different
    // factor there.
    EXPECT_EQ(e->GetTerm(0)->GetFactor(1), parenthesised) << c.text;
  }
}

TEST(SqlValueExpression, StructureQueriesOfTheSingleFactorAndOfAnyFactor) {
  TzbSqlContext context(nullptr, 0, nullptr);
  // A special function alone is a function expression; times 2 it is not.
  TzbSqlFac* function = nullptr;
  auto lone = OneTerm([&](TzbSqlTerm& t) {
    auto factor = std::make_unique<TzbSqlFacFunc>(&t);
    factor->SetChild(std::make_unique<TzbSqlsfSystemRow>(factor.get()));
    function = t.AddFactor(std::move(factor));
  });
  TzbSqlFac* answer = nullptr;
  EXPECT_TRUE(lone->IsFunction(&context, answer));
  EXPECT_EQ(answer, function);
  lone->GetTerm(0)->AddFactor(IntegerFactor(lone->GetTerm(0), 2));
  // Preset to a non-null pointer, so the null found below proves that a negative answer clears it.
  answer = function;
  EXPECT_FALSE(lone->IsFunction(&context, answer));
  EXPECT_EQ(answer, nullptr);
  EXPECT_FALSE(OneTerm([](TzbSqlTerm& t) { t.AddFactor(IntegerFactor(&t, 2)); })
                   ->IsFunction(&context, answer));

  // UPPER(x) alone hands over x; UPPER(x) || 'a' is no UPPER expression.
  TzbSqlSimpleExpression* argument = nullptr;
  auto upper = OneTerm([&](TzbSqlTerm& t) {
    // UPPER(x) is built as a column factor whose field reference is named "upper" and has one
    // argument.
    auto column = std::make_unique<TzbSqlFacColumn>(&t);
    auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
    ref->SetFieldNameStr("upper");
    auto x = zbTestValueExpr(ref.get(), Variant(u"abc"), zbtWideString, "x");
    // Remembered before the move, since the check wants the argument node itself and not an equal
    // copy.
    argument = x.get();
    ref->AddArg(std::move(x));
    column->SetChild(std::move(ref));
    t.AddFactor(std::move(column));
  });
  TzbSqlNode* upperArgument = nullptr;
  EXPECT_TRUE(upper->IsUpperExpr(upperArgument));
  EXPECT_EQ(upperArgument, argument);
  zbTestAddValue(*zbTestAddTerm(*upper, aoConcat), Variant(u"a"), zbtWideString);
  upperArgument = nullptr;
  EXPECT_FALSE(upper->IsUpperExpr(upperArgument));

  // 1 + (SELECT ...): correlated, and reading a table's row, when the
  // sub-query is, wherever it stands in the expression.
  TzbFakeSubquery* select = nullptr;
  // Builds 1 + 3 * (sub-query). The sub-query is the second factor of the second term, so a search
  // limited to the first term or first factor would miss it.
  auto withSub = OneTerm([](TzbSqlTerm& t) { t.AddFactor(IntegerFactor(&t, 1)); });
  TzbSqlTerm* second = zbTestAddTerm(*withSub, aoPlus);
  second->AddFactor(IntegerFactor(second, 3));
  auto sub = std::make_unique<TzbSqlFacSub>(second);
  auto query = std::make_unique<TzbFakeSubquery>(sub.get());
  // The tree takes the sub-query over, but the test has to switch its flags later.
  select = query.get();
  sub->SetChild(std::move(query));
  sub->SetMulOp(moMul);
  second->AddFactor(std::move(sub));
  // The negative answers come first, so the positive ones below can be credited to the flags
  // alone.
  EXPECT_FALSE(withSub->IsCorrelatedSubquery(&context));
  EXPECT_FALSE(withSub->DependsOn(&context, nullptr));
  select->FIsDependent = true;
  select->DependsOnTable = true;
  EXPECT_TRUE(withSub->IsCorrelatedSubquery(&context));
  EXPECT_TRUE(withSub->DependsOn(&context, nullptr));

  // The predicates ask their expressions: on either side of a comparison,
  // at any of BETWEEN's three places, and under IS.
  const auto copy = [&](TzbSqlNode* aParent) {
    // Clone returns the base type; the released pointer is cast down and wrapped again at once.
    // The flags were set earlier, so the checks below also need FIsDependent to survive cloning.
    return std::unique_ptr<TzbSqlSimpleExpression>(
        static_cast<TzbSqlSimpleExpression*>(withSub->Clone(aParent).release()));
  };
  const auto five = [](TzbSqlNode* aParent) {
    auto e = std::make_unique<TzbSqlSimpleExpression>(aParent);
    TzbSqlTerm* t = zbTestAddTerm(*e);
    t->AddFactor(IntegerFactor(t, 5));
    return e;
  };
  // Each round puts the sub-query in one place and a plain 5 in the other two, so a true answer
  // can come from that place only.
  for (int place = 0; place < 3; ++place) {
    TzbSqlCPBetween between(Root());
    between.SetSimpleExp(place == 0 ? copy(&between) : five(&between));
    between.SetSimpleLow(place == 1 ? copy(&between) : five(&between));
    between.SetSimpleHigh(place == 2 ? copy(&between) : five(&between));
    EXPECT_TRUE(between.IsCorrelatedSubquery(&context)) << place;
  }
  // The same for the left and the right side of a comparison.
  for (int side = 0; side < 2; ++side) {
    TzbSqlCPSimple comparison(Root());
    comparison.SetSimpleExp1(side == 0 ? copy(&comparison) : five(&comparison));
    comparison.SetRelOp(roEQ);
    comparison.SetSimpleExp2(side == 1 ? copy(&comparison) : five(&comparison));
    EXPECT_TRUE(comparison.IsCorrelatedSubquery(&context)) << side;
  }
  TzbSqlCPIs is(Root());
  is.SetSimpleExp(copy(&is));
  EXPECT_TRUE(is.IsCorrelatedSubquery(&context));
  // The counter-check: with a plain 5 on both sides the answer is false, so the comparison does
  // not simply say yes.
  TzbSqlCPSimple plain(Root());
  plain.SetSimpleExp1(five(&plain));
  plain.SetRelOp(roEQ);
  plain.SetSimpleExp2(five(&plain));
  EXPECT_FALSE(plain.IsCorrelatedSubquery(&context));
}

// LIKE: matching (one table, Nulls included), escapes and IGNORE CASE under
// locales, folding and recompiling, the type rule, blank-padded values, the
// key relations and scan decision offered to the optimiser, UPPER(x)
// simplification, copying and the stream; and the prefix operators % and
// %%, whose row test agrees with LIKE 'prefix%'.
#include <gtest/gtest.h>

#include "foundation/zbllStreams.h"
#include "foundation/zbllWideString.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"

namespace {

constexpr uint32_t kEnglishUS = 1033;
constexpr uint32_t kGerman = 1031;

Variant Wide(const std::u16string& aText) { return Variant(aText); }

// A text field whose declared decimals mark it blank-padded.
class TzbPaddedField : public TzbRefField {
  ZB_CLASS(TzbPaddedField, TzbRefField)

 public:
  using TzbRefField::TzbRefField;
  int32_t GetDecimals() override { return 1; }
};

// value [NOT] LIKE pattern [ESCAPE escape] [IGNORE CASE] over test values;
// the factors stay reachable for a test to change or inspect.
struct LikeTree {
  TzbColumnsStatement Statement;
  TzbSqlCPLike Like{&Statement};
  TzbTestValueFac* Value = nullptr;
  TzbTestValueFac* Pattern = nullptr;
  TzbTestValueFac* Escape = nullptr;

  LikeTree(Variant aValue, Variant aPattern, const Variant* aEscape = nullptr,
           TzbFieldType aType = zbtWideString) {
    Like.SetSimpleExp(zbTestValueExpr(&Like, std::move(aValue), aType, "x"));
    Value = static_cast<TzbTestValueFac*>(Like.SimpleExp()->SingleFactor());
    Like.SetPatternExp(zbTestValueExpr(&Like, std::move(aPattern), zbtWideString, "p"));
    Pattern = static_cast<TzbTestValueFac*>(Like.PatternExp()->SingleFactor());
    if (aEscape) {
      Like.SetEscapeExp(zbTestValueExpr(&Like, *aEscape, zbtWideString, "e"));
      Escape = static_cast<TzbTestValueFac*>(Like.EscapeExp()->SingleFactor());
    }
  }
};

// "T", "F" or "N" (Null).
std::string Answer(const Variant& aValue) {
  return aValue.IsNull() ? "N" : aValue.AsBoolean() ? "T" : "F";
}

Variant Text(const char16_t* aText) { return aText ? Wide(aText) : Variant::Null(); }

TEST(SqlLike, MatchesTable) {
  struct Case {
    const char16_t* value;  // nullptr: Null
    const char16_t* pattern;
    const char16_t* escape;  // nullptr: no ESCAPE clause
    bool ignoreCase;
    const char* like;  // the answer of LIKE; NOT LIKE gives its negation
  };
  const Case cases[] = {
      {u"abc", u"a%", nullptr, false, "T"},
      {u"abc", u"a_c", nullptr, false, "T"},
      {u"abc", u"ab", nullptr, false, "F"},
      {u"abc", u"abcd", nullptr, false, "F"},
      {u"abc", u"%", nullptr, false, "T"},
      {u"", u"", nullptr, false, "T"},
      {u"", u"%", nullptr, false, "T"},
      {u"", u"%%", nullptr, false, "F"},  // consecutive "%" leave an empty piece
      {u"abc", u"%%", nullptr, false, "T"},
      {u"x", u"", nullptr, false, "F"},
      {u"axyz", u"%y%yz", nullptr, false, "F"},  // the piece must lie before the trail
      {u"axyyz", u"%y%yz", nullptr, false, "T"},
      {u"xy", u"%x%xy", nullptr, false, "F"},
      {u"abab", u"ab%ab", nullptr, false, "T"},
      {u"aba", u"ab%ba", nullptr, false, "F"},  // lead and trail may not overlap
      {u"xaybzc", u"%a_b%c", nullptr, false, "T"},
      {u"xabzc", u"%a_b%c", nullptr, false, "F"},
      {u"a%", u"a\\%", u"\\", false, "T"},
      {u"ab", u"a\\%", u"\\", false, "F"},
      {u"a_", u"a\\_", u"\\", false, "T"},
      {u"ab", u"a\\_", u"\\", false, "F"},
      {u"a\\b", u"a\\\\b", u"\\", false, "T"},
      {u"a\\x", u"a\\\\%", u"\\", false, "T"},
      {u"a\\%", u"a\\\\\\%", u"\\", false, "T"},  // escaped escape, then escaped "%"
      {u"a\\x", u"a\\\\\\%", u"\\", false, "F"},
      {u"a!", u"a!", u"!?", false, "T"},  // a final escape is literal; one unit counts
      {u"ABC", u"a%", nullptr, false, "F"},
      {u"ABC", u"a%", nullptr, true, "T"},
      {u"abc", u"A_C", nullptr, true, "T"},
      {u"A%", u"ax%", u"x", true, "T"},  // a letter escape keeps working in upper case
      {u"AB", u"ax%", u"x", true, "F"},
      {nullptr, u"a%", nullptr, false, "N"},
      {nullptr, u"%", nullptr, false, "N"},
      {u"abc", nullptr, nullptr, false, "N"},
      {u"abc", u"a%", u"", false, "T"},
  };
  for (const Case& c : cases) {
    for (bool negated : {false, true}) {
      SCOPED_TRACE(std::string(c.value ? zbUtf16ToUtf8(c.value) : "NULL") + " LIKE " +
                   (c.pattern ? zbUtf16ToUtf8(c.pattern) : "NULL") + (negated ? " (NOT)" : ""));
      const Variant escape = Text(c.escape);
      LikeTree tree(Text(c.value), Text(c.pattern), c.escape ? &escape : nullptr);
      tree.Like.SetIgnoreCase(c.ignoreCase);
      tree.Like.SetNegated(negated);
      std::string expected = c.like;
      if (negated && expected != "N") expected = expected == "T" ? "F" : "T";
      EXPECT_EQ(Answer(tree.Like.GetValue(nullptr)), expected);
    }
  }
}

TEST(SqlLike, NullEscapeAndNullPatternAnswerNullRowByRow) {
  const Variant nullEscape = Variant::Null();
  LikeTree tree(Wide(u"abc"), Wide(u"a%"), &nullEscape);
  EXPECT_TRUE(tree.Like.GetValue(nullptr).IsNull());
  // The next row brings a real escape: the pattern is compiled then.
  tree.Escape->Value = Wide(u"\\");
  EXPECT_EQ(Answer(tree.Like.GetValue(nullptr)), "T");
  tree.Pattern->Value = Variant::Null();
  EXPECT_TRUE(tree.Like.GetValue(nullptr).IsNull());
}

TEST(SqlLike, IgnoreCaseUpperCasesPatternAndValueInTheirLocales) {
  auto german = zbTestLocale(kGerman);
  struct Case {
    const char16_t* value;
    const char16_t* pattern;
    const char* like;
  };
  const Case cases[] = {
      {u"\u00FCber", u"\u00DCB%", "T"},
      {u"\u00DCBER", u"\u00FCb_r", "T"},
      {u"\u00FCber", u"UB%", "F"},
      {u"a%Bc", u"A!%b%", "T"},  // the escape survives upper-casing
  };
  for (const Case& c : cases) {
    const Variant escape = Wide(u"!");
    LikeTree tree(Wide(c.value), Wide(c.pattern), &escape);
    tree.Value->Locale = german.get();
    tree.Pattern->Locale = german.get();
    tree.Like.SetIgnoreCase(true);
    EXPECT_EQ(Answer(tree.Like.GetValue(nullptr)), c.like) << zbUtf16ToUtf8(c.value);
  }
}

TEST(SqlLike, ConstantLikeFoldsOnceAlsoToNull) {
  LikeTree tree(Wide(u"abc"), Wide(u"a%"));
  tree.Value->Static = tree.Pattern->Static = true;
  EXPECT_TRUE(tree.Like.HasStaticValue(nullptr));
  EXPECT_EQ(Answer(tree.Like.ConstantValue), "T");
  const int32_t evaluations = tree.Value->Evaluations;
  tree.Value->Value = Wide(u"xyz");
  EXPECT_EQ(Answer(tree.Like.GetValue(nullptr)), "T");
  EXPECT_EQ(tree.Value->Evaluations, evaluations);

  // A constant LIKE whose value is unknown folds to Null, never raising.
  for (bool nullValue : {true, false}) {
    LikeTree unknown(nullValue ? Variant::Null() : Wide(u"abc"),
                     nullValue ? Wide(u"a%") : Variant::Null());
    unknown.Value->Static = unknown.Pattern->Static = true;
    EXPECT_TRUE(unknown.Like.HasStaticValue(nullptr));
    EXPECT_TRUE(unknown.Like.ConstantValue.IsNull());
    EXPECT_TRUE(unknown.Like.GetValue(nullptr).IsNull());
  }
}

TEST(SqlLike, ConstantPatternIsKeptAndAVaryingOneCompiledPerRow) {
  LikeTree constant(Wide(u"abc"), Wide(u"a%"));
  constant.Pattern->Static = true;
  EXPECT_EQ(Answer(constant.Like.GetValue(nullptr)), "T");
  TzbSqlLikePattern* compiled = constant.Like.LikePattern();
  ASSERT_NE(compiled, nullptr);
  constant.Value->Value = Wide(u"bcd");
  EXPECT_EQ(Answer(constant.Like.GetValue(nullptr)), "F");
  EXPECT_EQ(constant.Like.LikePattern(), compiled);

  LikeTree varying(Wide(u"abc"), Wide(u"a%"));
  EXPECT_EQ(Answer(varying.Like.GetValue(nullptr)), "T");
  EXPECT_EQ(varying.Like.LikePattern(), nullptr);
  varying.Pattern->Value = Wide(u"b%");
  EXPECT_EQ(Answer(varying.Like.GetValue(nullptr)), "F");
}

TEST(SqlLike, OnlyTextAndBlobValuesAndNoBytesAtTheMatch) {
  LikeTree number(Variant(int32_t{5}), Wide(u"5"), nullptr, zbtInt32);
  EXPECT_EQ(zbSqlErrorText([&] { number.Like.GetValue(nullptr); }),
            "Error in statement: The LIKE operator cannot be applied to columns of type Int32");
  EXPECT_EQ(zbSqlErrorText([&] { number.Like.Validate(nullptr); }),
            "Error in statement: The LIKE operator cannot be applied to columns of type Int32");

  LikeTree bytes(Variant(std::vector<uint8_t>{'a', 'b'}), Wide(u"a%"), nullptr, zbtBlob);
  EXPECT_EQ(zbSqlErrorText([&] { bytes.Like.GetValue(nullptr); }), "Type mismatch");
  // A text in a BLOB memo is matched.
  LikeTree memo(Variant("abc"), Wide(u"a%"), nullptr, zbtBlobMemo);
  EXPECT_EQ(Answer(memo.Like.GetValue(nullptr)), "T");
}

// A LIKE over the column "c" of the statement, with a literal pattern.
struct ColumnLike {
  TzbColumnsStatement Statement;
  TzbSqlCPLike Like{&Statement};
  TzbRefField* Field;
  TzbSqlTableProxy* Table;

  ColumnLike(std::unique_ptr<TzbRefField> aField, const std::u16string& aPattern) {
    Field = aField.get();
    Table = reinterpret_cast<TzbSqlTableProxy*>(Field);  // only compared
    Field->TableTag = Table;
    Statement.Columns["c"] = std::move(aField);
    auto value = std::make_unique<TzbSqlSimpleExpression>(&Like);
    TzbSqlTerm* term = zbTestAddTerm(*value);
    auto column = std::make_unique<TzbSqlFacColumn>(term);
    auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
    ref->SetFieldNameStr("c");
    ref->TableName.SetStr("t");
    column->SetChild(std::move(ref));
    term->AddFactor(std::move(column));
    Like.SetSimpleExp(std::move(value));
    SetPattern(aPattern);
  }
  void SetPattern(const std::u16string& aPattern) {
    auto pattern = std::make_unique<TzbSqlSimpleExpression>(&Like);
    TzbSqlTerm* term = zbTestAddTerm(*pattern);
    auto factor = std::make_unique<TzbSqlFacLit>(term);
    auto literal = std::make_unique<TzbSQLStringLiteral>(factor.get());
    literal->SetValueStr(aPattern);
    factor->SetChild(std::move(literal));
    term->AddFactor(std::move(factor));
    Like.SetPatternExp(std::move(pattern));
  }
};

TEST(SqlLike, BlankPaddedValuesAreTrimmedBeforeMatching) {
  struct Case {
    const char16_t* value;
    const char16_t* pattern;
    const char* like;
  };
  const Case cases[] = {
      {u"ab   ", u"ab", "T"},
      {u"  ab ", u"ab", "T"},
      {u"   ", u"   ", "T"},  // blanks only stay as they are
      {u"   ", u"", "F"},
  };
  for (const Case& c : cases) {
    ColumnLike padded(std::make_unique<TzbPaddedField>(zbtNullString, Wide(c.value), 5), c.pattern);
    EXPECT_EQ(Answer(padded.Like.GetValue(nullptr)), c.like) << zbUtf16ToUtf8(c.value);
  }
  ColumnLike free(std::make_unique<TzbRefField>(zbtNullString, Wide(u"ab   "), 5), u"ab");
  EXPECT_EQ(Answer(free.Like.GetValue(nullptr)), "F");
}

TEST(SqlLike, KeyRelationsFromTheLiteralPrefix) {
  struct Case {
    const char16_t* pattern;
    bool negated;
    bool ignoreCase;
    bool related;
    TzbSqlRelOp op;
    const char16_t* argument;
  };
  const Case cases[] = {
      {u"abc%", false, false, true, roBeginsWith, u"abc"},
      {u"abc", false, false, true, roEQ, u"abc"},
      {u"ab_d%", false, false, true, roBeginsWith, u"ab"},
      {u"ab_d", false, false, true, roBeginsWith, u"ab"},
      {u"abc%", true, false, true, roDoesNotBeginWith, u"abc"},
      {u"abc", true, false, true, roNE, u"abc"},
      {u"o''k%x", false, false, true, roBeginsWith, u"o'k"},
      {u"abc%", false, true, true, roBeginsWith, u"ABC"},
      {u"%abc", false, false, false, roNone, nullptr},
      {u"_abc", false, false, false, roNone, nullptr},
      {u"", false, false, false, roNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zbUtf16ToUtf8(c.pattern));
    ColumnLike tree(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), c.pattern);
    tree.Like.SetNegated(c.negated);
    tree.Like.SetIgnoreCase(c.ignoreCase);
    TzbSqlFieldProxy* field = nullptr;
    TzbSqlRelOp op = roNone;
    TzbSqlNode* argument = nullptr;
    bool sameCase = true;
    bool nullTest = true;
    ASSERT_EQ(tree.Like.IsRelationTo(nullptr, tree.Table, field, op, argument, sameCase, nullTest,
                                     true),
              c.related);
    EXPECT_FALSE(nullTest);
    if (!c.related) continue;
    EXPECT_EQ(field, tree.Field);
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(sameCase, !c.ignoreCase);
    auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(argument);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->GetValue(nullptr).AsWideString(), c.argument);
    // The argument is made once.
    TzbSqlNode* again = nullptr;
    tree.Like.IsRelationTo(nullptr, tree.Table, field, op, again, sameCase, nullTest, true);
    EXPECT_EQ(again, argument);
  }
}

TEST(SqlLike, TableScanIsSparedOnlyForALiteralPrefix) {
  struct Case {
    const char16_t* pattern;
    bool scan;
  };
  const Case cases[] = {{u"abc%", false}, {u"ab%c", false}, {u"%abc", true},
                        {u"abc", true},   {u"a_c%", true},  {u"%", true}};
  for (const Case& c : cases) {
    ColumnLike tree(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), c.pattern);
    EXPECT_EQ(tree.Like.RequiresTableScan(), c.scan) << zbUtf16ToUtf8(c.pattern);
    EXPECT_EQ(tree.Like.IsConstantFilterOn(nullptr, tree.Table), !c.scan);
  }
  ColumnLike filter(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), u"abc%");
  std::string column;
  EXPECT_TRUE(filter.Like.IsConstantFilterOn(nullptr, filter.Table, column));
  EXPECT_EQ(column, "c");
  EXPECT_TRUE(filter.Like.IsRelationOnlyTo("T"));
  EXPECT_FALSE(filter.Like.IsRelationOnlyTo("u"));

  ColumnLike escaped(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), u"abc%");
  escaped.Like.SetEscapeExp(zbTestValueExpr(&escaped.Like, Wide(u"\\"), zbtWideString));
  EXPECT_TRUE(escaped.Like.RequiresTableScan());

  ColumnLike parameter(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), u"abc%");
  auto expression = std::make_unique<TzbSqlSimpleExpression>(&parameter.Like);
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  term->AddFactor(std::make_unique<TzbSqlFacParm>(term));
  parameter.Like.SetPatternExp(std::move(expression));
  EXPECT_TRUE(parameter.Like.RequiresTableScan());
}

TEST(SqlLike, UpperOfTheValueBecomesIgnoreCase) {
  ColumnLike tree(std::make_unique<TzbRefField>(zbtWideString, Wide(u"abc"), 10), u"A%");
  // UPPER(x): a reference named UPPER with the test value as its argument.
  auto value = std::make_unique<TzbSqlSimpleExpression>(&tree.Like);
  TzbSqlTerm* term = zbTestAddTerm(*value);
  auto column = std::make_unique<TzbSqlFacColumn>(term);
  auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
  ref->SetFieldNameStr("UPPER");
  ref->AddArg(zbTestValueExpr(ref.get(), Wide(u"abc"), zbtWideString, "x"));
  column->SetChild(std::move(ref));
  term->AddFactor(std::move(column));
  tree.Like.SetSimpleExp(std::move(value));

  EXPECT_TRUE(tree.Like.Simplify());
  EXPECT_TRUE(tree.Like.IgnoreCase());
  EXPECT_EQ(tree.Like.ToString(), " x LIKE 'A%' IGNORE CASE");
  EXPECT_EQ(Answer(tree.Like.GetValue(nullptr)), "T");
  EXPECT_FALSE(tree.Like.Simplify());
}

TEST(SqlLike, TextCopiesAndTheStream) {
  TzbColumnsStatement statement;
  TzbSqlCPLike like(&statement);
  auto literal = [&](const std::u16string& aText) {
    auto expression = std::make_unique<TzbSqlSimpleExpression>(&like);
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    auto factor = std::make_unique<TzbSqlFacLit>(term);
    auto node = std::make_unique<TzbSQLStringLiteral>(factor.get());
    node->SetValueStr(aText);
    factor->SetChild(std::move(node));
    term->AddFactor(std::move(factor));
    return expression;
  };
  like.SetSimpleExp(literal(u"a%b"));
  like.SetPatternExp(literal(u"a!%%"));
  like.SetEscapeExp(literal(u"!"));
  like.SetNegated(true);
  like.SetIgnoreCase(true);
  EXPECT_EQ(like.ToString(), "'a%b' NOT LIKE 'a!%%' ESCAPE'!' IGNORE CASE");
  EXPECT_EQ(like.GetTitle(false), "LIKE");

  auto copy = like.Clone(&statement);
  EXPECT_TRUE(like.Equals(copy.get()));
  static_cast<TzbSqlCPLike*>(copy.get())->SetIgnoreCase(false);
  EXPECT_FALSE(like.Equals(copy.get()));

  TzbMemoryStream stream;
  TzbSqlPSMWriter(stream).WriteNode(like);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  auto read = reader.ReadChild<TzbSqlCPLike>(&statement);
  EXPECT_TRUE(like.Equals(read.get()));
  EXPECT_EQ(Answer(read->GetValue(nullptr)), "F");  // 'a%b' LIKE 'a%%' literally: NOT is False
  EXPECT_NE(zbSqlErrorText([&] { read->Assign(statement); }).find("not compatible"),
            std::string::npos);
}

TEST(SqlPrefixOperators, RowTestAgreesWithLikeOnThePrefix) {
  const std::u16string texts[] = {u"", u"a", u"ab", u"abc", u"abd", u"b", u"ABc", u"a%c"};
  const std::u16string prefixes[] = {u"a", u"ab", u"abc", u"abcd", u"b", u"A"};
  for (const std::u16string& text : texts) {
    for (const std::u16string& prefix : prefixes) {
      LikeTree like(Wide(text), Wide(prefix + u"%"));
      const bool expected = like.Like.GetValue(nullptr).AsBoolean();
      EXPECT_EQ(zbSqlEvalRelation(roBeginsWith, Wide(text), Wide(prefix), nullptr, nullptr, false,
                                  false, false),
                expected)
          << zbUtf16ToUtf8(text) << " % " << zbUtf16ToUtf8(prefix);
      EXPECT_EQ(zbSqlEvalRelation(roDoesNotBeginWith, Wide(text), Wide(prefix), nullptr, nullptr,
                                  false, false, false),
                !expected);
    }
  }
}

TEST(SqlPrefixOperators, CollationTrimmingNullsAndBytes) {
  // The leading characters compare under the collation's flags.
  auto ignoreWidth = zbTestLocale(kEnglishUS, NORM_IGNOREWIDTH);
  EXPECT_TRUE(zbSqlEvalRelation(roBeginsWith, Wide(u"\uFF41\uFF42cd"), Wide(u"ab"),
                                ignoreWidth.get(), ignoreWidth.get(), false, false, false));
  EXPECT_FALSE(zbSqlEvalRelation(roBeginsWith, Wide(u"\uFF41\uFF42cd"), Wide(u"ab"), nullptr,
                                 nullptr, false, false, false));
  // A blank-padded right side loses its blanks where the caller says so.
  EXPECT_TRUE(zbSqlEvalRelation(roBeginsWith, Wide(u"abcd"), Wide(u"ab  "), nullptr, nullptr,
                                false, true, false));
  EXPECT_FALSE(zbSqlEvalRelation(roBeginsWith, Wide(u"abcd"), Wide(u"ab  "), nullptr, nullptr,
                                 false, false, false));
  for (TzbSqlRelOp op : {roBeginsWith, roDoesNotBeginWith}) {
    EXPECT_FALSE(zbSqlEvalRelation(op, Variant::Null(), Wide(u"a"), nullptr, nullptr, false,
                                   false, false));
    EXPECT_FALSE(zbSqlEvalRelation(op, Wide(u"a"), Variant::Null(), nullptr, nullptr, false,
                                   false, false));
  }
  const Variant bytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_TRUE(zbSqlEvalRelation(roBeginsWith, bytes, Variant(std::vector<uint8_t>{1, 2}), nullptr,
                                nullptr, false, false, false));
  EXPECT_TRUE(zbSqlEvalRelation(roDoesNotBeginWith, bytes, Variant(std::vector<uint8_t>{2}),
                                nullptr, nullptr, false, false, false));
}

}  // namespace

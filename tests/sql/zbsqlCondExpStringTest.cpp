// POSITION, SUBSTRING, TRIM, CHAR_LENGTH and OCTET_LENGTH: values at the
// edges, units, the trim-character check, folding, copies and stream.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

using TExpr = std::unique_ptr<TzbSqlSimpleExpression>;

// The statics make one parent shared by each node built here, and it outlives them all, so the
// parent pointers held by nodes and clones stay valid. The log is declared before root because
// root keeps its address, and statics are destroyed in reverse order.
TzbSqlNode* Root() {
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// An argument of one value factor; the factor is handed back for the test
// to change or count.
TExpr Arg(Variant aValue, TzbFieldType aType, TzbTestValueFac** aFactor = nullptr,
          std::string aText = "v") {
  // Builds the smallest real tree, expression then term then factor. The pointer given back
  // through aFactor is borrowed: the expression owns the factor, so it may be used only while the
  // node that takes the expression is alive.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(Root());
  TzbTestValueFac* factor =
      zbTestAddValue(*zbTestAddTerm(*expression), std::move(aValue), aType, moMul, std::move(aText));
  if (aFactor) *aFactor = factor;
  return expression;
}

// The default type zbtNullString counts one octet per character in these tests. Pass zbtWideString
// where the doubling of octets matters.
TExpr TextNode(const std::u16string& aText, TzbFieldType aType = zbtNullString) {
  return Arg(Variant(aText), aType);
}

TExpr Int(int32_t aValue) { return Arg(Variant(aValue), zbtInt32); }

TExpr Null(TzbFieldType aType) { return Arg(Variant::Null(), aType); }

// An argument of one real literal, so that the node can be streamed.
TExpr Literal(std::unique_ptr<TzbSqlLiteral> (*aMake)(TzbSqlNode*)) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(Root());
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  // The factor must exist before the literal, which takes it as parent. Moving the unique_ptr into
  // the term afterwards does not change the factor's address, so that parent pointer stays good.
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  factor->SetChild(aMake(factor.get()));
  term->AddFactor(std::move(factor));
  return expression;
}

std::unique_ptr<TzbSqlLiteral> StringAbc(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSQLStringLiteral>(aParent);
  literal->SetValueStr(u"abc");
  return literal;
}

std::unique_ptr<TzbSqlLiteral> StringC(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSQLStringLiteral>(aParent);
  literal->SetValueStr(u"c");
  return literal;
}

std::unique_ptr<TzbSqlLiteral> Two(TzbSqlNode* aParent) {
  auto literal = std::make_unique<TzbSqlIntegerLiteral>(aParent);
  literal->FValue = 2;
  return literal;
}

std::vector<uint8_t> BytesOf(const std::string& aText) {
  return std::vector<uint8_t>(aText.begin(), aText.end());
}

// The first argument is the text looked for and the second the text searched, in the order of
// POSITION(a IN b).
std::unique_ptr<TzbSqlsfPosition> Position(TExpr a, TExpr b,
                                           TzbSqlCharLenResultUnit aUnit = clruCharCount) {
  auto node = std::make_unique<TzbSqlsfPosition>(Root());
  node->SetArg1(std::move(a));
  node->SetArg2(std::move(b));
  node->SetResultUnit(aUnit);
  return node;
}

// A null aCount means that there is no third argument at all, which differs from an argument whose
// value is Null: the first reads to the end of the source, the second makes the result Null.
std::unique_ptr<TzbSqlsfSubString> SubString(TExpr aSource, TExpr aStart, TExpr aCount,
                                             TzbSqlCharLenResultUnit aUnit = clruCharCount) {
  auto node = std::make_unique<TzbSqlsfSubString>(Root());
  node->SetArg1(std::move(aSource));
  node->SetArg2(std::move(aStart));
  node->SetArg3(std::move(aCount));
  node->SetPositionUnits(aUnit);
  return node;
}

// The meaning of aArg1 depends on aArg2. With both present, aArg1 is the trim character and aArg2
// the source; with aArg2 null, aArg1 is the source and blanks are trimmed.
std::unique_ptr<TzbSqlsfTrim> Trim(TzbSqlLTB aSide, TExpr aArg1, TExpr aArg2) {
  auto node = std::make_unique<TzbSqlsfTrim>(Root());
  node->SetLTB(aSide);
  node->SetArg1(std::move(aArg1));
  node->SetArg2(std::move(aArg2));
  return node;
}

std::unique_ptr<TzbSqlsfCharLen> CharLen(TExpr aArg, TzbSqlCharLenResultUnit aUnit) {
  auto node = std::make_unique<TzbSqlsfCharLen>(Root());
  node->SetArg(std::move(aArg));
  node->SetResultUnit(aUnit);
  return node;
}

std::unique_ptr<TzbSqlsfOctetLen> OctetLen(TExpr aArg) {
  auto node = std::make_unique<TzbSqlsfOctetLen>(Root());
  node->SetArg(std::move(aArg));
  return node;
}

// "Null" for a Null value, else the text (integers as digits).
std::string Shown(const Variant& aValue) {
  // Keeping Null apart from empty text lets one expected string cover both outcomes, which the
  // TRIM cases need because they yield either one.
  return aValue.IsNull() ? "Null" : aValue.AsString();
}

// Only the start of the text is compared, so the detail after the prefix may vary. The empty text
// that stands for "no error" gives false, so a damaged record that is read without complaint fails
// its test.
bool IsStreamError(const std::string& aText) { return aText.rfind("Incompatible stream", 0) == 0; }

}  // namespace

// A miss and a Null argument both give the integer 0, never Null. Octet positions are the
// character position times two on a wide string: "c" in "abc" is at 3, hence 6 and not 5, while a
// miss stays 0. The blob row shows that byte 0xFF is compared as the character U+00FF.
TEST(SqlStringFunctions, PositionFindsExactUnitsAndCountsBytesOnlyForWideStrings) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    Variant a, b;
    TzbFieldType bType;
    TzbSqlCharLenResultUnit unit;
    int32_t expected;
  };
  const Variant abc(std::u16string(u"abc"));
  const std::vector<Case> cases = {
      {Variant(u"c"), abc, zbtNullString, clruCharCount, 3},
      {Variant(u""), abc, zbtNullString, clruCharCount, 1},
      {Variant(u"x"), abc, zbtNullString, clruCharCount, 0},
      {Variant(u"B"), abc, zbtNullString, clruCharCount, 0},  // case matters
      {Variant(u"bc"), abc, zbtNullString, clruCharCount, 2},
      {Variant::Null(), abc, zbtNullString, clruCharCount, 0},
      {Variant(u"a"), Variant::Null(), zbtNullString, clruCharCount, 0},
      {Variant(u"c"), abc, zbtWideString, clruBytes, 6},
      {Variant(u"c"), abc, zbtWideString, clruCharCount, 3},
      {Variant(u"c"), abc, zbtNullString, clruBytes, 3},
      {Variant(u"x"), abc, zbtWideString, clruBytes, 0},
      {Variant(u"\u00ff"), Variant(std::vector<uint8_t>{0x61, 0xFF}), zbtBlob, clruCharCount, 2},
  };
  for (const Case& c : cases) {
    auto node = Position(Arg(c.a, zbtNullString), Arg(c.b, c.bType), c.unit);
    const Variant value = node->GetValue(&context);
    // The variant type is checked apart from the number, so that a Null or a text result cannot
    // pass by converting to the expected value.
    EXPECT_EQ(value.VarType(), varInteger) << c.expected;
    EXPECT_EQ(value.AsInteger(), c.expected) << Shown(c.a) << " in " << Shown(c.b);
  }

  auto node = Position(TextNode(u"c"), TextNode(u"abc"));
  EXPECT_EQ(node->GetType(&context), zbtInt32);
  EXPECT_NO_THROW(node->MatchType(&context, zbtInt32));
  // The match is exact: even the wider zbtInt64 is refused. The double blank after IN in the
  // message arises because the argument text starts with a blank of its own.
  EXPECT_EQ(zbSqlErrorText([&] { node->MatchType(&context, zbtInt64); }),
            "Error in statement: Type mismatch [ POSITION( v IN  v)]");
  EXPECT_EQ(node->GetTitle(false), "POSITION");
}

// A start below 1 is raised to 1 without shortening the count: start -5 with count 3 still gives
// "abc". A start past the end or a count of 0 or less gives empty text, and only a Null argument
// gives Null. The rows with 2147483647 guard the end computation, since start plus count does not
// fit in 32 bits.
TEST(SqlStringFunctions, SubstringEdgesUnitsAndNulls) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    TzbFieldType type;
    std::optional<int32_t> start, count;  // nullopt start: a Null start
    bool countIsNull;
    TzbSqlCharLenResultUnit unit;
    const char* expected;
  };
  // Octet rows use integer division. Start 5 and length 4 become 2 and 2, which gives "bc" from
  // "abcdef"; start 3 and length 3 both become 1, which gives "a". The same 5 and 4 on a
  // zbtNullString stay as they are and give "ef".
  const std::vector<Case> cases = {
      {zbtNullString, 2, 3, false, clruCharCount, "bcd"},
      {zbtNullString, 0, 3, false, clruCharCount, "abc"},
      {zbtNullString, -5, 3, false, clruCharCount, "abc"},
      {zbtNullString, 7, std::nullopt, false, clruCharCount, ""},
      {zbtNullString, 2, -1, false, clruCharCount, ""},
      {zbtNullString, 2, 0, false, clruCharCount, ""},
      {zbtNullString, 3, std::nullopt, false, clruCharCount, "cdef"},
      {zbtNullString, 6, 100, false, clruCharCount, "f"},
      {zbtNullString, 2147483647, 2147483647, false, clruCharCount, ""},
      {zbtNullString, 1, 2147483647, false, clruCharCount, "abcdef"},
      // Octets halve start and length on a wide string only.
      {zbtWideString, 5, 4, false, clruBytes, "bc"},
      {zbtWideString, 5, std::nullopt, false, clruBytes, "bcdef"},
      {zbtWideString, 3, 3, false, clruBytes, "a"},
      {zbtNullString, 5, 4, false, clruBytes, "ef"},
      {zbtNullString, std::nullopt, 3, false, clruCharCount, "Null"},
      {zbtNullString, 2, std::nullopt, true, clruCharCount, "Null"},
  };
  for (const Case& c : cases) {
    TExpr start = c.start ? Int(*c.start) : Null(zbtInt32);
    // Three outcomes are told apart here: an argument that is Null, an argument with a number, and
    // no argument. The flag is tested first because count is nullopt in both the first and the
    // last.
    TExpr count = c.countIsNull ? Null(zbtInt32) : c.count ? Int(*c.count) : nullptr;
    auto node = SubString(TextNode(u"abcdef", c.type), std::move(start), std::move(count), c.unit);
    const Variant value = node->GetValue(&context);
    // The -99 only fills the failure message where a row has no number; it never reaches the node.
    EXPECT_EQ(Shown(value), c.expected) << c.start.value_or(-99) << " " << c.count.value_or(-99);
    if (!value.IsNull()) {
      EXPECT_EQ(value.VarType(), varOleStr);
    }
  }
  EXPECT_TRUE(SubString(Null(zbtNullString), Int(1), Int(2))->GetValue(&context).IsNull());
  // A BLOB is read one character per byte.
  EXPECT_EQ(SubString(Arg(Variant(BytesOf("xyz")), zbtBlob), Int(2), nullptr)
                ->GetValue(&context)
                .AsWideString(),
            u"yz");

  // Typed, sized and localised like the source; the start must be a number.
  auto locale = zbTestLocale(1033);
  TzbTestValueFac* source = nullptr;
  auto node = SubString(Arg(Variant(u"abc"), zbtWideString, &source), Int(2), nullptr);
  // The source is changed through the borrowed pointer after the node took it over. This is done
  // before the first GetType, since a node remembers its type once it has been asked.
  source->Size = 40;
  source->Locale = locale.get();
  EXPECT_EQ(node->GetType(&context), zbtWideString);
  EXPECT_EQ(node->GetSize(&context), 40);
  EXPECT_EQ(node->GetLocaleDesc(&context), locale.get());
  EXPECT_EQ(node->GetDecimals(&context), 0);
  // Matching is by family and not exact, unlike for the functions that return integers: a wide
  // string result is accepted for a blob and for a Char, but not for a number.
  EXPECT_NO_THROW(node->MatchType(&context, zbtBlob));
  EXPECT_NO_THROW(node->MatchType(&context, zbtChar));
  EXPECT_EQ(zbSqlErrorText([&] { node->MatchType(&context, zbtInt32); }),
            "Error in statement: Type mismatch [ SUBSTRING( v FROM  v)]");
  // Only the presence of an error is required, so its wording may change without breaking this
  // test.
  auto bad = SubString(TextNode(u"abc"), TextNode(u"x"), nullptr);
  EXPECT_FALSE(zbSqlErrorText([&] { bad->GetValue(&context); }).empty());
}

// Trimming stops at the first character that differs, so inner matches survive: "xaxbx" trimmed on
// both sides by x gives "axb". A source made only of trim characters becomes empty text, not Null.
TEST(SqlStringFunctions, TrimSidesCharacterAndNulls) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    TzbSqlLTB side;
    std::optional<std::u16string> trimChar;  // nullopt: no trim character
    Variant source;
    const char* expected;
  };
  const Variant padded(std::u16string(u"  ab  "));
  const Variant xs(std::u16string(u"xxabxx"));
  const std::vector<Case> cases = {
      {ltbBoth, std::nullopt, padded, "ab"},
      {ltbLeading, std::nullopt, padded, "ab  "},
      {ltbTrailing, std::nullopt, padded, "  ab"},
      {ltbTrailing, u"x", xs, "xxab"},
      {ltbLeading, u"x", xs, "abxx"},
      {ltbBoth, u"x", xs, "ab"},
      {ltbBoth, u"x", Variant(u"xaxbx"), "axb"},
      {ltbBoth, u"X", xs, "xxabxx"},  // exact comparison
      {ltbBoth, u"x", Variant(u"xxx"), ""},
      {ltbBoth, std::nullopt, Variant(u"   "), ""},
      {ltbBoth, u"x", Variant::Null(), ""},  // with a trim character: empty, not Null
      {ltbBoth, std::nullopt, Variant::Null(), "Null"},
      {ltbLeading, std::nullopt, Variant::Null(), "Null"},
  };
  for (const Case& c : cases) {
    // TRIM(side FROM s) is built with s as the only argument.
    auto node = c.trimChar ? Trim(c.side, TextNode(*c.trimChar, zbtChar), Arg(c.source, zbtNullString))
                           : Trim(c.side, Arg(c.source, zbtNullString), nullptr);
    const Variant value = node->GetValue(&context);
    EXPECT_EQ(Shown(value), c.expected) << node->ToString();
    if (!value.IsNull()) {
      EXPECT_EQ(value.VarType(), varOleStr);
    }
  }
  // The two arguments treat Null differently. A Null trim character makes the result Null, whereas
  // a Null source with a real trim character gave empty text above.
  EXPECT_TRUE(Trim(ltbBoth, Null(zbtChar), TextNode(u"xx"))->GetValue(&context).IsNull());
  // A node holding the source after FROM alone means the same.
  EXPECT_EQ(Trim(ltbLeading, nullptr, Arg(padded, zbtNullString))->GetValue(&context).AsWideString(),
            u"ab  ");
}

// The declared type decides first. Char and WideChar pass without a look at the value, so "ab"
// typed as zbtChar is accepted; NullString and WideString pass only with exactly one character;
// other types such as zbtShortString are refused even when they hold "x".
TEST(SqlStringFunctions, TrimCharacterIsCheckedWhenTyped) {
  TzbSqlContext context(nullptr, 0, nullptr);
  const std::string message =
      "Error in statement: Type mismatch in Trim. First parameter character must be of type CHAR "
      "or a string of length 1! [ TRIM(BOTH  v FROM  v)]";
  struct Case {
    Variant value;
    TzbFieldType type;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {Variant(u"x"), zbtNullString, true},   {Variant(u"x"), zbtWideString, true},
      {Variant(u"ab"), zbtNullString, false}, {Variant(u""), zbtNullString, false},
      {Variant::Null(), zbtWideString, false}, {Variant(u"x"), zbtShortString, false},
      {Variant(int32_t{1}), zbtInt32, false},  {Variant(u"ab"), zbtChar, true},
      {Variant(u"x"), zbtWideChar, true},
  };
  for (const Case& c : cases) {
    // The source is a wide string in every row, so the type check below proves that the result
    // type comes from the source and not from the trim character.
    auto node = Trim(ltbBoth, Arg(c.value, c.type), TextNode(u"s", zbtWideString));
    // GetType alone must raise the error, before a value of the trim expression is requested.
    const std::string error = zbSqlErrorText([&] { node->GetType(&context); });
    EXPECT_EQ(error, c.accepted ? "" : message) << Shown(c.value) << " " << int(c.type);
    if (c.accepted) {
      EXPECT_EQ(node->GetType(&context), zbtWideString);
    }
  }
  // A Char is not evaluated for the check; a NullString is, once.
  TzbTestValueFac* ch = nullptr;
  auto charNode = Trim(ltbBoth, Arg(Variant(u"x"), zbtChar, &ch), TextNode(u"s"));
  charNode->GetType(&context);
  EXPECT_EQ(ch->Evaluations, 0);
  // The pointer ch now refers to the factor of this second node, so the count below starts at zero
  // again and says nothing about charNode.
  auto stringNode = Trim(ltbBoth, Arg(Variant(u"x"), zbtNullString, &ch), TextNode(u"s"));
  stringNode->GetType(&context);
  // The second call must not evaluate again: the type is remembered after the first, and the
  // length check belongs to working it out.
  stringNode->GetType(&context);
  EXPECT_EQ(ch->Evaluations, 1);

  // A trim character that became empty after binding is refused then too.
  ch->Value = Variant(u"");
  // The length is checked again on evaluation, because the remembered type says nothing about a
  // value that changed since. The message is the same one as at typing.
  EXPECT_EQ(zbSqlErrorText([&] { stringNode->GetValue(&context); }), message);
  // Without FROM there is no trim character to check.
  EXPECT_EQ(Trim(ltbBoth, TextNode(u"ab"), nullptr)->GetType(&context), zbtNullString);
  // With neither argument there is no source to take a type from, so typing fails with the general
  // mismatch and not with the one about the trim character.
  EXPECT_EQ(zbSqlErrorText([&] { Trim(ltbBoth, nullptr, nullptr)->GetType(&context); }),
            "Error in statement: Type mismatch [ TRIM(BOTH )]");

  // Type and size from the source, locale from the first argument.
  auto first = zbTestLocale(1031);
  auto second = zbTestLocale(1033);
  TzbTestValueFac* a1 = nullptr;
  TzbTestValueFac* a2 = nullptr;
  // The two arguments get different types, sizes and locales, so each result below can be traced
  // to one of them.
  auto node = Trim(ltbBoth, Arg(Variant(u"x"), zbtChar, &a1), Arg(Variant(u"s"), zbtWideString, &a2));
  a1->Size = 1;
  a2->Size = 30;
  a1->Locale = first.get();
  a2->Locale = second.get();
  EXPECT_EQ(node->GetType(&context), zbtWideString);
  EXPECT_EQ(node->GetSize(&context), 30);
  // This is the locale of the trim character. Taking it from the source, like type and size, would
  // break this line.
  EXPECT_EQ(node->GetLocaleDesc(&context), first.get());
  EXPECT_NO_THROW(node->MatchType(&context, zbtBlobWideMemo));
  EXPECT_FALSE(zbSqlErrorText([&] { node->MatchType(&context, zbtDate); }).empty());
}

// The unit column steers CHAR_LENGTH alone; OCTET_LENGTH must give the same answer whichever unit
// its row names. A wide "abc" has 3 characters and 6 octets.
TEST(SqlStringFunctions, LengthsInCharactersAndOctets) {
  TzbSqlContext context(nullptr, 0, nullptr);
  struct Case {
    Variant value;
    TzbFieldType type;
    TzbSqlCharLenResultUnit unit;
    const char* charLength;
    const char* octetLength;
  };
  const Variant abc(std::u16string(u"abc"));
  // Doubling applies to zbtWideString and zbtWideChar. A zbtBlobWideMemo is not doubled, so its
  // "abc" counts 3 in octets too. Null stays Null here, unlike in POSITION, where it becomes 0.
  const std::vector<Case> cases = {
      {abc, zbtNullString, clruCharCount, "3", "3"},
      {abc, zbtNullString, clruBytes, "3", "3"},
      {abc, zbtWideString, clruCharCount, "3", "6"},
      {abc, zbtWideString, clruBytes, "6", "6"},
      {Variant(u"x"), zbtWideChar, clruBytes, "2", "2"},
      {abc, zbtBlobWideMemo, clruBytes, "3", "3"},
      {Variant(u""), zbtWideString, clruBytes, "0", "0"},
      {Variant(std::vector<uint8_t>(10, 0)), zbtBlob, clruBytes, "10", "10"},
      {Variant::Null(), zbtWideString, clruBytes, "Null", "Null"},
  };
  for (const Case& c : cases) {
    auto charLen = CharLen(Arg(c.value, c.type), c.unit);
    auto octetLen = OctetLen(Arg(c.value, c.type));
    EXPECT_EQ(Shown(charLen->GetValue(&context)), c.charLength) << int(c.type) << " " << int(c.unit);
    EXPECT_EQ(Shown(octetLen->GetValue(&context)), c.octetLength) << int(c.type);
    if (!c.value.IsNull()) {
      EXPECT_EQ(charLen->GetValue(&context).VarType(), varInteger);
    }
  }
  auto charLen = CharLen(TextNode(u"abc"), clruCharCount);
  auto octetLen = OctetLen(TextNode(u"abc"));
  // Both nodes are reached through their common base, so the same checks run on each. The vector
  // borrows the pointers, and the two unique_ptr variables keep ownership.
  for (TzbSqlSimpleFunc* node : std::vector<TzbSqlSimpleFunc*>{charLen.get(), octetLen.get()}) {
    EXPECT_EQ(node->GetType(&context), zbtInt32);
    EXPECT_NO_THROW(node->MatchType(&context, zbtInt32));
    EXPECT_FALSE(zbSqlErrorText([&] { node->MatchType(&context, zbtInt64); }).empty());
  }
  // The title differs from the SQL text, which spells the function CHAR_LENGTH.
  EXPECT_EQ(charLen->GetTitle(false), "CHARACTER_LENGTH");
  EXPECT_EQ(octetLen->GetTitle(false), "OCTET_LENGTH");
}

// Folding needs every argument to be static. The result is then computed once and kept, so later
// changes to an argument are not seen.
TEST(SqlStringFunctions, ConstantArgumentsFoldOnce) {
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbTestValueFac* source = nullptr;
  TzbTestValueFac* ch = nullptr;
  auto trim = Trim(ltbBoth, Arg(Variant(u"x"), zbtChar, &ch), Arg(Variant(u"xabx"), zbtNullString, &source));
  // The flags are set before the first GetValue, which is when the result is folded.
  source->Static = true;
  ch->Static = true;
  EXPECT_EQ(trim->GetValue(&context).AsWideString(), u"ab");
  // A live node would now return "cd". Getting "ab" again, with one evaluation counted, proves
  // that the stored result is used.
  source->Value = Variant(u"xcdx");
  EXPECT_EQ(trim->GetValue(&context).AsWideString(), u"ab");
  EXPECT_EQ(source->Evaluations, 1);
  EXPECT_TRUE(trim->HasStaticValue(&context));

  // One argument that is not constant keeps the node live.
  TzbTestValueFac* start = nullptr;
  auto sub = SubString(TextNode(u"abc"), Arg(Variant(int32_t{2}), zbtInt32, &start), nullptr);
  // The unchecked cast relies on Arg having put a TzbTestValueFac in the first factor of the first
  // term. It would be invalid on an expression built by Literal.
  static_cast<TzbTestValueFac*>(sub->Arg1()->GetTerm(0)->GetFactor(0))->Static = true;
  EXPECT_FALSE(sub->HasStaticValue(&context));
  EXPECT_EQ(sub->GetValue(&context).AsWideString(), u"bc");
  // Only the start changes, and the result moves from "bc" to "c", so the static source alone did
  // not freeze the node.
  start->Value = Variant(int32_t{3});
  EXPECT_EQ(sub->GetValue(&context).AsWideString(), u"c");

  // POSITION of constants: 0 for a Null folded as well.
  TzbTestValueFac* a = nullptr;
  auto position = Position(Arg(Variant::Null(), zbtNullString, &a), TextNode(u"abc"));
  a->Static = true;
  static_cast<TzbTestValueFac*>(position->Arg2()->GetTerm(0)->GetFactor(0))->Static = true;
  // This call comes before ConstantValue is read. No GetValue runs in between, so asking whether
  // the node is static has to be enough to store the folded 0.
  EXPECT_TRUE(position->HasStaticValue(&context));
  EXPECT_EQ(position->ConstantValue.AsInteger(), 0);
}

// Equality covers the class, the arguments, whether an optional argument is present, and each
// function's own settings such as unit, side and direction.
TEST(SqlStringFunctions, StructureEqualityAndCopies) {
  TzbSqlContext context(nullptr, 0, nullptr);
  auto octets = Position(TextNode(u"c"), TextNode(u"abc"), clruBytes);
  auto chars = Position(TextNode(u"c"), TextNode(u"abc"), clruCharCount);
  EXPECT_FALSE(octets->Equals(chars.get()));
  // The copy is deep: it has the same unit but its own arguments, and their parent is the copy. A
  // shared argument would have two owners.
  auto copy = octets->Clone(Root());
  EXPECT_TRUE(copy->Equals(octets.get()));
  EXPECT_EQ(static_cast<TzbSqlsfPosition&>(*copy).ResultUnit(), clruBytes);
  EXPECT_NE(static_cast<TzbSqlsfPosition&>(*copy).Arg1(), octets->Arg1());
  EXPECT_EQ(static_cast<TzbSqlsfPosition&>(*copy).Arg1()->Parent(), copy.get());

  auto leading = Trim(ltbLeading, TextNode(u"ab"), nullptr);
  auto trailing = Trim(ltbTrailing, TextNode(u"ab"), nullptr);
  EXPECT_FALSE(leading->Equals(trailing.get()));
  EXPECT_TRUE(leading->Clone(Root())->Equals(leading.get()));
  // The same text "ab" is a trim character on the left and the source on the right, and the extra
  // argument is enough to make the nodes unequal.
  EXPECT_FALSE(Trim(ltbLeading, TextNode(u"ab"), TextNode(u"c"))->Equals(leading.get()));

  auto sub = SubString(TextNode(u"abc"), Int(1), Int(2));
  auto subCopy = sub->Clone(Root());
  EXPECT_TRUE(subCopy->Equals(sub.get()));
  // The direction counts for equality even though this node has no TO form, in which case the
  // stream leaves the direction out.
  static_cast<TzbSqlsfSubString&>(*subCopy).SetToDirection(dirRight);
  EXPECT_FALSE(subCopy->Equals(sub.get()));
  EXPECT_FALSE(SubString(TextNode(u"abc"), Int(1), nullptr)->Equals(sub.get()));
  EXPECT_FALSE(CharLen(TextNode(u"a"), clruBytes)->Equals(CharLen(TextNode(u"a"), clruCharCount).get()));
  EXPECT_TRUE(OctetLen(TextNode(u"a"))->Equals(OctetLen(TextNode(u"a")).get()));
  // The arguments match, so only the class of the node tells these two apart.
  EXPECT_FALSE(OctetLen(TextNode(u"a"))->Equals(CharLen(TextNode(u"a"), clruCharCount).get()));
  // Assign accepts no node of another class. The message names the source first and the target
  // second.
  EXPECT_EQ(zbSqlErrorText([&] { sub->Assign(*leading); }),
            "TzbSqlsfTrim not compatible with TzbSqlsfSubString");

  // Traverse: the node, then its arguments in order.
  std::vector<TzbSqlNode*> visited;
  sub->Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  // Ten is the node plus three arguments of three nodes each: expression, term and factor. The
  // arguments therefore start at 1, 4 and 7. ASSERT stops the test here, before a shorter vector
  // is indexed.
  ASSERT_EQ(visited.size(), 10u);
  EXPECT_EQ(visited[0], sub.get());
  EXPECT_EQ(visited[1], sub->Arg1());
  EXPECT_EQ(visited[4], sub->Arg2());
  EXPECT_EQ(visited[7], sub->Arg3());

  // Structure questions ask the arguments.
  TzbTestValueFac* column = nullptr;
  auto charLen = CharLen(Arg(Variant(u"a"), zbtNullString, &column), clruCharCount);
  EXPECT_FALSE(charLen->DependsOn(&context, nullptr));
  // The answer changes without an Unbind, so DependsOn asks the factor each time and does not
  // remember the earlier false.
  column->DependsOnTable = true;
  EXPECT_TRUE(charLen->DependsOn(&context, nullptr));
  EXPECT_TRUE(charLen->IsDeterministic(&context, true));
  EXPECT_FALSE(charLen->IsAggregate(true));
  EXPECT_TRUE(OctetLen(Literal(StringAbc))->IsAggregate(false));  // a literal, non-strictly
  EXPECT_TRUE(Trim(ltbBoth, Literal(StringC), Literal(StringAbc))->IsAggregate(false));
  // POSITION differs from the two functions above: with the same literal arguments it answers
  // false even non-strictly.
  EXPECT_FALSE(Position(Literal(StringC), Literal(StringAbc))->IsAggregate(false));

  // Unbind forgets the type.
  TzbTestValueFac* source = nullptr;
  auto trim = Trim(ltbBoth, Arg(Variant(u"ab"), zbtNullString, &source), nullptr);
  EXPECT_EQ(trim->GetType(&context), zbtNullString);
  // The changed source type must not show through yet, because the node answers from its
  // remembered type until Unbind.
  source->Type = zbtWideString;
  EXPECT_EQ(trim->GetType(&context), zbtNullString);
  trim->Unbind();
  EXPECT_EQ(trim->GetType(&context), zbtWideString);
}

TEST(SqlStringFunctions, TextAndStreamPayloads) {
  auto position = Position(Literal(StringC), Literal(StringAbc), clruBytes);
  // The expected texts and bytes are put together from what the arguments themselves produce. The
  // test thus pins down only what each function adds around them, and a change in how literals are
  // written does not break it.
  const std::string c = position->Arg1()->ToString();
  const std::string abc = position->Arg2()->ToString();
  const std::string two = Literal(Two)->ToString();
  EXPECT_EQ(position->ToString(), " POSITION(" + c + " IN " + abc + ")");
  const TzbBytes cBytes = zbSqlNodeBytes(*position->Arg1());
  const TzbBytes abcBytes = zbSqlNodeBytes(*position->Arg2());
  const TzbBytes twoBytes = zbSqlNodeBytes(*Literal(Two));
  auto append = [](TzbBytes& aTo, const TzbBytes& aFrom) { aTo.insert(aTo.end(), aFrom.begin(), aFrom.end()); };

  // Each golden image is read back to an equal node with the same text.
  auto checkRoundTrip = [&](const TzbSqlNode& aNode, const TzbBytes& aExpected) {
    EXPECT_EQ(zbSqlNodeBytes(aNode), aExpected) << aNode.ToString();
    std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(aExpected, Root());
    // ASSERT returns only from this lambda, so the checks after the call still run, while the
    // dereferences below are skipped for a null node.
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->Equals(&aNode)) << aNode.ToString();
    EXPECT_EQ(back->ToString(), aNode.ToString());
  };

  // POSITION: Arg1, Arg2 as an optional node, the unit.
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlsfPosition");
  append(expected, cBytes);
  // The byte 1 says that an optional node follows; 0 says that none does. The first argument has
  // no such byte.
  expected.push_back(1);
  append(expected, abcBytes);
  // The unit is stored as its number, and clruBytes is 1.
  zbPutInt(expected, 1);
  checkRoundTrip(*position, expected);

  // SUBSTRING: version 1 without directions.
  auto sub = SubString(Literal(StringAbc), Literal(Two), Literal(Two), clruBytes);
  EXPECT_EQ(sub->ToString(), " SUBSTRING(" + abc + " FROM " + two + " FOR " + two + ")");
  EXPECT_EQ(sub->StreamVersion(), 1);
  expected.clear();
  zbPutHeader(expected, "TzbSqlsfSubString");
  append(expected, abcBytes);
  append(expected, twoBytes);
  expected.push_back(1);
  append(expected, twoBytes);
  zbPutInt(expected, 1);
  checkRoundTrip(*sub, expected);
  // A ToDirection alone does not make version 2 and is not stored.
  sub->SetToDirection(dirRight);
  // The expected image is reused uncleared on purpose: setting the direction must not change a
  // single byte.
  EXPECT_EQ(zbSqlNodeBytes(*sub), expected);

  // SUBSTRING from the right: version 2 with the three direction fields.
  auto right = SubString(Literal(StringAbc), Literal(Two), nullptr);
  right->SetFromDirection(dirRight);
  EXPECT_EQ(right->ToString(), " SUBSTRING(" + abc + " FROM RIGHT " + two + ")");
  expected.clear();
  // The higher version must stand in the header, since it announces the extra fields after the
  // unit. The first of them holds 1 for dirRight, the only direction set here, and the other two
  // keep their zero defaults.
  zbPutHeader(expected, "TzbSqlsfSubString", 2);
  append(expected, abcBytes);
  append(expected, twoBytes);
  expected.push_back(0);
  zbPutInt(expected, 0);
  zbPutInt(expected, 1);
  expected.push_back(0);
  zbPutInt(expected, 0);
  checkRoundTrip(*right, expected);
  auto to = SubString(Literal(StringAbc), Literal(Two), Literal(Two));
  // This switch turns FOR into TO in the text and by itself leads to version 2, with the start
  // direction left at its default. The end direction then survives the stream, as checked below.
  to->SetArg3IsTo(true);
  to->SetToDirection(dirRight);
  EXPECT_EQ(to->ToString(), " SUBSTRING(" + abc + " FROM " + two + " TO RIGHT " + two + ")");
  EXPECT_EQ(to->StreamVersion(), 2);
  auto toBack = zbSqlReadBytes(zbSqlNodeBytes(*to), Root());
  EXPECT_TRUE(toBack->Equals(to.get()));
  EXPECT_EQ(static_cast<TzbSqlsfSubString&>(*toBack).ToDirection(), dirRight);

  // TRIM(LEADING FROM s) as built: Arg1 = s, no Arg2; the FROM-only form
  // writes the same bytes.
  auto leading = Trim(ltbLeading, Literal(StringAbc), nullptr);
  EXPECT_EQ(leading->ToString(), " TRIM(LEADING " + abc + ")");
  expected.clear();
  zbPutHeader(expected, "TzbSqlsfTrim");
  append(expected, abcBytes);
  expected.push_back(0);
  zbPutInt(expected, 1);
  checkRoundTrip(*leading, expected);
  // The text differs from the first form, but the image is the same, so reading it back yields the
  // form with the source as first argument. That is why only the bytes are compared here and no
  // round trip is made.
  auto fromOnly = Trim(ltbLeading, nullptr, Literal(StringAbc));
  EXPECT_EQ(fromOnly->ToString(), " TRIM(LEADING  FROM " + abc + ")");
  EXPECT_EQ(zbSqlNodeBytes(*fromOnly), expected);
  auto both = Trim(ltbTrailing, Literal(StringC), Literal(StringAbc));
  EXPECT_EQ(both->ToString(), " TRIM(TRAILING " + c + " FROM " + abc + ")");
  expected.clear();
  zbPutHeader(expected, "TzbSqlsfTrim");
  append(expected, cBytes);
  expected.push_back(1);
  append(expected, abcBytes);
  // The sides are stored as numbers: 1 for leading above and 2 for trailing here.
  zbPutInt(expected, 2);
  checkRoundTrip(*both, expected);
  // TRIM() keeps its empty form through the stream.
  auto empty = Trim(ltbBoth, nullptr, nullptr);
  auto emptyBack = zbSqlReadBytes(zbSqlNodeBytes(*empty), Root());
  EXPECT_TRUE(emptyBack->Equals(empty.get()));

  // CHAR_LENGTH: the argument and the unit; OCTET_LENGTH: the argument.
  auto charLen = CharLen(Literal(StringAbc), clruBytes);
  EXPECT_EQ(charLen->ToString(), " CHAR_LENGTH(" + abc + " USING OCTETS )");
  EXPECT_EQ(CharLen(Literal(StringAbc), clruCharCount)->ToString(), " CHAR_LENGTH(" + abc + ")");
  expected.clear();
  zbPutHeader(expected, "TzbSqlsfCharLen");
  append(expected, abcBytes);
  zbPutInt(expected, 1);
  checkRoundTrip(*charLen, expected);
  auto octetLen = OctetLen(Literal(StringAbc));
  // No unit is printed or stored for OCTET_LENGTH, so its record ends with the argument.
  EXPECT_EQ(octetLen->ToString(), " OCTET_LENGTH(" + abc + ")");
  expected.clear();
  zbPutHeader(expected, "TzbSqlsfOctetLen");
  append(expected, abcBytes);
  checkRoundTrip(*octetLen, expected);

  // Damaged records: a unit or side out of range, a POSITION without what
  // it searches in, a SUBSTRING without its start.
  std::vector<TzbBytes> damaged;
  // Each record is correct up to one damaged spot, so that the reader gets as far as the check
  // under test. Unit 2 is the first number past clruBytes.
  damaged.emplace_back();
  zbPutHeader(damaged.back(), "TzbSqlsfCharLen");
  append(damaged.back(), abcBytes);
  zbPutInt(damaged.back(), 2);
  damaged.emplace_back();
  zbPutHeader(damaged.back(), "TzbSqlsfTrim");
  append(damaged.back(), abcBytes);
  damaged.back().push_back(0);
  // Side 3 is the first number past ltbTrailing.
  zbPutInt(damaged.back(), 3);
  damaged.emplace_back();
  zbPutHeader(damaged.back(), "TzbSqlsfPosition");
  append(damaged.back(), cBytes);
  // The presence byte itself is well formed, but the searched text is required, so the reader must
  // refuse a POSITION that says it has none.
  damaged.back().push_back(0);
  zbPutInt(damaged.back(), 0);
  damaged.emplace_back();
  zbPutHeader(damaged.back(), "TzbSqlsfSubString", 2);
  append(damaged.back(), abcBytes);
  // In a valid image the node of the start begins here, directly after the source.
  damaged.back().push_back(0xFF);
  zbPutInt(damaged.back(), 1);
  damaged.back().push_back(0);
  damaged.emplace_back();
  zbPutHeader(damaged.back(), "TzbSqlsfSubString", 2);
  append(damaged.back(), abcBytes);
  // Both required arguments are present this time, so the error can come only from the direction
  // field.
  append(damaged.back(), twoBytes);
  damaged.back().push_back(0);
  zbPutInt(damaged.back(), 0);
  zbPutInt(damaged.back(), 5);  // a direction out of range
  for (const TzbBytes& bytes : damaged)
    EXPECT_TRUE(IsStreamError(zbSqlErrorText([&] { zbSqlReadBytes(bytes, Root()); })));
}

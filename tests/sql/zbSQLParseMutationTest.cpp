// Fixed-seed mutation of the grammar tables: whatever the text, the parse
// service gives a result or its coded error, never a crash, a hang or an
// unbounded allocation (the sanitizers watch the first and the last).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"

namespace {

// Only the service's own errors may leave it: a syntax error, or the coded
// error of a text nested too deeply.
void ExpectResultOrCodedError(const std::u16string& aText) {
  for (bool condition : {false, true}) {
    try {
      TzbSqlParseResult result = condition
                                     ? zbSqlParseCondition(aText, TzbSqlParseCaller::Condition)
                                     : zbSqlParseText(aText, TzbSqlParseCaller::StatementPreparation);
      ASSERT_TRUE(result.Tokens && result.Parser);
    } catch (const EzbInternalSQLException& e) {
      const std::string& text = e.GetErrorString();
      ASSERT_TRUE(text.rfind("Syntax error at line ", 0) == 0 ||
                  text.rfind("Invalid token: error at line ", 0) == 0 ||
                  (text.rfind("Statement too deeply nested", 0) == 0 && e.GetErrorCode() == zbErr::NotSupported))
          << text;
    }
  }
}

std::vector<std::u16string> Seeds() {
  std::vector<std::u16string> seeds;
  for (const char* text : kSqlAcceptedTexts) seeds.push_back(zbUtf8ToUtf16(text));
  for (const char* text : kSqlRefusedTexts) seeds.push_back(zbUtf8ToUtf16(text));
  return seeds;
}

// Characters that tend to find edges: surrogate halves on their own, NULs,
// quotes, comment starts, brackets, line breaks.
constexpr char16_t kInteresting[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0,    0xFFFF, 0xFEFF,
                                     u'(',   u')',   u'\'',  u'"',   u'-', u'/',   u'*',
                                     u'[',   u']',   u'|',   u'\r',  u'\n', u';',  u'#',
                                     u'.',   u'e',   u'0',   0x00E9, u' ', u':',   u','};

std::u16string Mutate(std::u16string aText, const std::vector<std::u16string>& aSeeds,
                      std::mt19937& aRandom) {
  auto below = [&](size_t aLimit) { return aLimit == 0 ? 0 : static_cast<size_t>(aRandom() % aLimit); };
  const int rounds = 1 + static_cast<int>(below(4));
  for (int r = 0; r < rounds; ++r) {
    const size_t at = below(aText.size() + 1);
    switch (below(6)) {
      case 0:  // insert an interesting character
        aText.insert(at, 1, kInteresting[below(std::size(kInteresting))]);
        break;
      case 1:  // insert any code unit
        aText.insert(at, 1, static_cast<char16_t>(aRandom()));
        break;
      case 2:  // delete a span
        if (!aText.empty()) aText.erase(at, 1 + below(8));
        break;
      case 3: {  // splice a piece of another seed
        const std::u16string& other = aSeeds[below(aSeeds.size())];
        const size_t from = below(other.size() + 1);
        aText.insert(at, other.substr(from, below(other.size() - from + 1)));
        break;
      }
      case 4: {  // repeat a span
        const std::u16string span = aText.substr(at, 1 + below(6));
        for (size_t n = below(20); n > 0; --n) aText.insert(at, span);
        break;
      }
      default:  // replace a character
        if (!aText.empty()) aText[below(aText.size())] = kInteresting[below(std::size(kInteresting))];
        break;
    }
  }
  return aText;
}

TEST(SqlParserMutation, MutatedGrammarTablesGiveAResultOrACodedError) {
  const std::vector<std::u16string> seeds = Seeds();
  std::mt19937 random(20261217u);
  for (const std::u16string& seed : seeds) ExpectResultOrCodedError(seed);
  for (int i = 0; i < 4000; ++i) {
    const std::u16string text = Mutate(seeds[random() % seeds.size()], seeds, random);
    ExpectResultOrCodedError(text);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "iteration " << i << ": " << zbUtf16ToUtf8(text);
      return;
    }
  }
}

std::u16string RepeatText(const std::u16string& aText, size_t aCount) {
  std::u16string result;
  result.reserve(aText.size() * aCount);
  for (size_t i = 0; i < aCount; ++i) result += aText;
  return result;
}

TEST(SqlParserMutation, LargeAndDeepTexts) {
  // A 100,000-item IN list parses.
  std::u16string in = u"SELECT a FROM t WHERE a IN (0";
  for (int i = 1; i < 100000; ++i) in += u"," + zbUtf8ToUtf16(std::to_string(i));
  in += u")";
  EXPECT_TRUE(zbSqlTryParse(in).Parsed);

  const std::u16string big[] = {
      u"SELECT " + RepeatText(u"(", 100000) + u"1" + RepeatText(u")", 100000) + u" FROM t",
      RepeatText(u"(", 100000),
      u"SELECT * FROM " + RepeatText(u"(", 40) + u"a JOIN b" + RepeatText(u")", 40) + u" JOIN c",
      RepeatText(u"SELECT * FROM ((((((((((a JOIN b)))))))))) JOIN c;", 200),
      RepeatText(u"/*", 100000),  // unclosed block comments, looked for once
      RepeatText(u"CASE WHEN a THEN ", 5000),
      RepeatText(u"- ", 100000) + u"1",
      u"SELECT 1 FROM t" + RepeatText(std::u16string(1, u'\0'), 100000),
      std::u16string(1, 0xD800) + u"SELECT" + std::u16string(1, 0xDC00),
      u"SELECT '" + RepeatText(u"''", 100000) + u"' FROM t",
  };
  for (const std::u16string& text : big) ExpectResultOrCodedError(text);
}

}  // namespace

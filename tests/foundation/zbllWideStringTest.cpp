/*
 * Checks the wide-string conversion and locale-mapping routines against tables of exact inputs and
 * results. Most tests loop over rows and pass the row's name to the assertion, so a failure
 * identifies the case. Conversions are tried through both the string and the pointer-and-length
 * routines, which must agree. Failures are checked by exception contents: error code, message and,
 * for system errors, the recorded action. Tests that change the default code page hold a guard,
 * because other rows here rely on that default being 1252.
 */
#include "foundation/zbllWideString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"

namespace {

// The default code page is a process setting: put it back afterwards.
class DefaultCodePageGuard {
 public:
  // Must be constructed before the test sets a page, since it saves whatever is current at that
  // moment.
  DefaultCodePageGuard() : fSaved(zbDefaultCodePage()) {}
  ~DefaultCodePageGuard() { zbSetDefaultCodePage(fSaved); }
  // A copy would restore the page when it is destroyed, possibly while the test still needs the
  // changed one.
  DefaultCodePageGuard(const DefaultCodePageGuard&) = delete;
  DefaultCodePageGuard& operator=(const DefaultCodePageGuard&) = delete;

 private:
  uint16_t fSaved;
};

// The braces pick the iterator-range constructor, so each char becomes one uint8_t: "\xE9" gives a
// single element, 0xE9.
std::vector<uint8_t> Bytes(std::string_view aText) { return {aText.begin(), aText.end()}; }

}  // namespace

TEST(WideStringConversion, DecodingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t codePage;
    std::u16string text;
  };
  // The literal is split before "A" because a hex escape takes every hex digit that follows, and
  // \x7BA would be one escape. In the substitution row, 0x81 opens a double-byte character but
  // 0x20 cannot complete it, so only 0x81 becomes U+FFFD and the space survives; the final 0x82
  // has no second byte and becomes another. Page 4711 is accepted with empty input, though the
  // same page raises for "abc". The UTF-7 row shows that non-empty input may validly give empty
  // text.
  const Case cases[] = {
      {"empty", "", 1252, u""},
      {"empty with a page that does not exist", "", 4711, u""},
      {"1252", "caf\xE9 \x80", 1252, u"caf\u00E9 \u20AC"},
      {"code page 0 is the default, 1252", "caf\xE9", 0, u"caf\u00E9"},
      {"1251", "\xCC\xE8\xF0", 1251, u"\u041C\u0438\u0440"},
      {"932 double and single bytes", "\x93\xFA\x96\x7B" "A\xB1", 932, u"\u65E5\u672CA\uFF71"},
      {"UTF-8", "\xE2\x82\xAC", 65001, u"\u20AC"},
      {"undecodable bytes substituted", "a\x81\x20z\x82", 932, u"a\uFFFD z\uFFFD"},
      {"a UTF-7 shift that holds nothing", "+", 65000, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zbStringToWideString(c.bytes, c.codePage), c.text) << c.name;
    EXPECT_EQ(zbBytesToWideString(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.codePage),
              c.text)
        << c.name;
  }
}

TEST(WideStringConversion, EncodingTable) {
  struct Case {
    const char* name;
    std::u16string text;
    uint16_t codePage;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", u"", 1252, ""},
      {"empty with a page that does not exist", u"", 4711, ""},
      {"1252", u"caf\u00E9 \u20AC", 1252, "caf\xE9 \x80"},
      {"code page 0 is the default, 1252", u"caf\u00E9", 0, "caf\xE9"},
      {"932", u"\u65E5\u672CA\uFF71", 932, "\x93\xFA\x96\x7B" "A\xB1"},
      {"unmappable characters substituted", u"\u0100x\u4E00", 1252, "?x?"},
      {"unmappable in a double-byte page", u"\u00E9\u65E5", 932, "?\x93\xFA"},
      {"a default-ignorable character alone", u"\u200B", 1252, "?"},
      {"default-ignorable characters in text", u"a\u200B\uFEFFb\u00AD", 932, "a??b?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zbWideStringToString(c.text, c.codePage), c.bytes) << c.name;
    EXPECT_EQ(zbWideStringToBytes(c.text, c.codePage), Bytes(c.bytes)) << c.name;
    // Counts UTF-16 units, not bytes: the 932 row passes 4 and gets 6 bytes back.
    const auto count = static_cast<int32_t>(c.text.size());
    EXPECT_EQ(zbWideStringBufferToString(c.text.data(), count, c.codePage), c.bytes) << c.name;
    EXPECT_EQ(zbWideStringBufferToBytes(c.text.data(), count, c.codePage), Bytes(c.bytes))
        << c.name;
  }
}

TEST(WideStringConversion, NegativeLengthsAreEmpty) {
  EXPECT_EQ(zbBytesToWideString("abc", -1, 1252), u"");
  // A null pointer and an unknown page together still give empty text, so the length has to be
  // tested before either is used.
  EXPECT_EQ(zbBytesToWideString(nullptr, -5, 4711), u"");
  EXPECT_EQ(zbWideStringBufferToString(u"abc", -1, 1252), "");
  EXPECT_TRUE(zbWideStringBufferToBytes(u"abc", -3, 4711).empty());
}

TEST(WideStringConversion, CodePageZeroFollowsTheDefault) {
  DefaultCodePageGuard guard;
  zbSetDefaultCodePage(1251);
  // Byte 0xE9 tells the pages apart: U+0439 in 1251, U+00E9 in 1252.
  EXPECT_EQ(zbStringToWideString("\xE9", 0), zbStringToWideString("\xE9", 1251));
  EXPECT_EQ(zbStringToWideString("\xE9", 0), u"\u0439");
  EXPECT_EQ(zbWideStringToString(u"\u0439", 0), "\xE9");
  // The setting is the process's, not the thread's.
  std::u16string onOtherThread;
  // The join comes before the check, so the other thread's write is complete when the string is
  // read.
  std::thread([&] { onOtherThread = zbStringToWideString("\xE9", 0); }).join();
  EXPECT_EQ(onOtherThread, u"\u0439");
}

TEST(WideStringConversion, UnknownCodePageRaisesWithTheRoutinesAction) {
  const std::u16string text = u"abc";
  struct Case {
    const char* action;
    // Wrapping each call in a void function lets routines with different result types share one
    // table; the results are discarded.
    std::function<void()> call;
  };
  // The action is not always the called routine's name: zbWideStringToBytes is expected to report
  // zbWideStringToString, whereas both buffer routines report their own.
  const Case cases[] = {
      {"zbStringToWideString/MultiByteToWideChar/1", [] { zbStringToWideString("abc", 4711); }},
      {"zbBytesToWideString/MultiByteToWideChar/1", [] { zbBytesToWideString("abc", 3, 4711); }},
      {"zbWideStringToString/WideCharToMultiByte/1", [&] { zbWideStringToString(text, 4711); }},
      {"zbWideStringToString/WideCharToMultiByte/1", [&] { zbWideStringToBytes(text, 4711); }},
      {"zbWideStringBufferToBytes/WideCharToMultiByte/1",
       [&] { zbWideStringBufferToBytes(text.data(), 3, 4711); }},
      {"zbWideStringBufferToString/WideCharToMultiByte/1",
       [&] { zbWideStringBufferToString(text.data(), 3, 4711); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.action << ": no exception";
    } catch (EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 11047u) << c.action;
      EXPECT_EQ(e.GetCustomInfos().Value("Action"), c.action);
      // Only the prefix up to the colon is compared; the system's own text after it is left open.
      EXPECT_NE(e.Message().find(std::string("Operating system error in ") + c.action + ": "),
                std::string::npos)
          << e.Message();
      EXPECT_NE(e.GetOSError(), 0u) << c.action;
    }
  }
}

TEST(WideStringCopies, NativeStringsAreUtf8) {
  // Under page 1252 the bytes C3 A9 would decode as two characters, so a single U+00E9 proves
  // UTF-8 is used whatever the default page is.
  EXPECT_EQ(zbStringToWideStringArray("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(zbUnicodeStringToWideStringArray("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(zbWideStringArrayToString(u"caf\u00E9"), "caf\xC3\xA9");
  EXPECT_EQ(zbWideStringConcat(u"ab", u"cd"), u"abcd");
  EXPECT_EQ(zbWideStringAppendChar(u"", u'x'), u"x");
}

TEST(WideStringRoutines, LocaleCodePage) {
  DefaultCodePageGuard guard;
  EXPECT_EQ(zbLocaleCodePage(0x0419), 1251);
  EXPECT_EQ(zbLocaleCodePage(0x0411), 932);
  EXPECT_EQ(zbLocaleCodePage(0x0409), 1252);
  // 1250 differs from the three pages expected above, so getting it back can only mean the
  // fallback to the default was taken.
  zbSetDefaultCodePage(1250);
  EXPECT_EQ(zbLocaleCodePage(0x0439), 1250);   // written in Unicode only
  EXPECT_EQ(zbLocaleCodePage(0x12345), 1250);  // not a known locale
}

TEST(WideStringRoutines, QuotedWideStr) {
  struct Case {
    std::u16string text;
    char16_t quote;
    std::u16string quoted;
  };
  // Only the chosen quote character is doubled, then one is added at each end: a lone ' becomes
  // four, while it's in double quotes keeps its apostrophe single.
  const Case cases[] = {
      {u"", u'\'', u"''"},
      {u"abc", u'\'', u"'abc'"},
      {u"'", u'\'', u"''''"},
      {u"it's", u'\'', u"'it''s'"},
      {u"say \"hi\"", u'"', u"\"say \"\"hi\"\"\""},
      {u"it's", u'"', u"\"it's\""},
  };
  for (const Case& c : cases) EXPECT_EQ(zbQuotedWideStr(c.text, c.quote), c.quoted);
}

// ---------------------------------------------------------------------------
// Locale mapping

TEST(WideLCMapString, Mappings) {
  constexpr uint32_t kTurkish = 0x041F;
  constexpr uint32_t kEnglish = 0x0409;
  struct Case {
    const char* name;
    std::u16string text;
    uint32_t locale;
    uint32_t flags;
    std::u16string mapped;
  };
  // Case mapping is one to one, so U+00DF stays as it is, but width mapping can change the length:
  // U+30AC becomes the pair U+FF76 U+FF9E, and the reverse joins them again. Combined flags depend
  // on order. Hiragana U+3072 first becomes katakana U+30D2 and then half-width U+FF8B. Byte
  // reversal comes last: "a" is raised to 0x0041, then swapped to 0x4100. Turkish dotted and
  // dotless i apply only with LCMAP_LINGUISTIC_CASING; without it, Turkish maps i to I.
  const Case cases[] = {
      {"upper case keeps the length", u"Stra\u00DFe \u00E9", kEnglish, LCMAP_UPPERCASE,
       u"STRA\u00DFE \u00C9"},
      {"lower case", u"ABC \u00C9\u0130", kEnglish, LCMAP_LOWERCASE, u"abc \u00E9i"},
      {"supplementary letters", u"\U00010428", kEnglish, LCMAP_UPPERCASE, u"\U00010400"},
      {"Turkish upper, linguistic", u"i\u0131", kTurkish, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING,
       u"\u0130I"},
      {"Turkish lower, linguistic", u"I\u0130", kTurkish, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING,
       u"\u0131i"},
      {"Turkish upper without linguistic casing", u"i", kTurkish, LCMAP_UPPERCASE, u"I"},
      {"Turkish lower without linguistic casing", u"I", kTurkish, LCMAP_LOWERCASE, u"i"},
      {"English upper, linguistic", u"i", kEnglish, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING,
       u"I"},
      {"locale 0 is the thread's", u"abc", 0, LCMAP_UPPERCASE, u"ABC"},
      {"hiragana to katakana", u"\u3072\u3089\u304C\u306A", kEnglish, LCMAP_KATAKANA,
       u"\u30D2\u30E9\u30AC\u30CA"},
      {"katakana to hiragana", u"\u30AB\u30BF\u30AB\u30CA", kEnglish, LCMAP_HIRAGANA,
       u"\u304B\u305F\u304B\u306A"},
      {"full width to half width", u"\uFF21\uFF42\uFF11\u3000\u30AC", kEnglish, LCMAP_HALFWIDTH,
       u"Ab1 \uFF76\uFF9E"},
      {"half width to full width", u"Ab1 \uFF76\uFF9E", kEnglish, LCMAP_FULLWIDTH,
       u"\uFF21\uFF42\uFF11\u3000\u30AC"},
      {"kana before width", u"\u3072\u3089", kEnglish, LCMAP_KATAKANA | LCMAP_HALFWIDTH,
       u"\uFF8B\uFF97"},
      {"width and case", u"\uFF41b", kEnglish, LCMAP_HALFWIDTH | LCMAP_UPPERCASE, u"AB"},
      {"to traditional Chinese", u"\u6C49\u5B57", 0x0804, LCMAP_TRADITIONAL_CHINESE,
       u"\u6F22\u5B57"},
      {"to simplified Chinese", u"\u6F22\u5B57", 0x0404, LCMAP_SIMPLIFIED_CHINESE,
       u"\u6C49\u5B57"},
      {"nonspacing marks dropped", u"cafe\u0301 na\u00EFve", kEnglish, NORM_IGNORENONSPACE,
       u"cafe naive"},
      {"symbols dropped", u"a-b, c! 1+1", kEnglish, NORM_IGNORESYMBOLS, u"abc11"},
      {"byte order reversed", u"A\u00E9", kEnglish, LCMAP_BYTEREV, u"\u4100\uE900"},
      {"upper case, then bytes reversed", u"a", kEnglish, LCMAP_UPPERCASE | LCMAP_BYTEREV,
       u"\u4100"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbWideLCMapString(c.text, c.locale, c.flags), c.mapped) << c.name;
}

TEST(WideLCMapString, FlagsItCannotHonourAreRefused) {
  struct Case {
    uint32_t flags;
    const char* named;
  };
  // One unsupported bit is enough to refuse a call that is otherwise valid. Some flags depend on
  // company: NORM_IGNORENONSPACE works alone but not with LCMAP_KATAKANA, and
  // LCMAP_LINGUISTIC_CASING needs a case flag to modify. An unknown bit is named in hexadecimal,
  // as "$8000".
  const Case cases[] = {
      {0, "needs a mapping flag"},
      {LCMAP_SORTKEY, "LCMAP_SORTKEY"},
      {LCMAP_SORTKEY | NORM_IGNORECASE, "LCMAP_SORTKEY"},
      {NORM_IGNORECASE, "NORM_IGNORECASE"},
      {LCMAP_UPPERCASE | NORM_IGNOREWIDTH, "NORM_IGNOREWIDTH"},
      {LCMAP_LOWERCASE | LCMAP_UPPERCASE, "LCMAP_LOWERCASE and LCMAP_UPPERCASE"},
      {LCMAP_HIRAGANA | LCMAP_KATAKANA, "LCMAP_HIRAGANA and LCMAP_KATAKANA"},
      {LCMAP_HALFWIDTH | LCMAP_FULLWIDTH, "LCMAP_HALFWIDTH and LCMAP_FULLWIDTH"},
      {LCMAP_SIMPLIFIED_CHINESE | LCMAP_TRADITIONAL_CHINESE,
       "LCMAP_SIMPLIFIED_CHINESE and LCMAP_TRADITIONAL_CHINESE"},
      {LCMAP_LINGUISTIC_CASING, "LCMAP_LINGUISTIC_CASING"},
      {NORM_IGNORENONSPACE | LCMAP_KATAKANA, "NORM_IGNORENONSPACE"},
      {LCMAP_UPPERCASE | 0x8000, "$8000"},
  };
  for (const Case& c : cases) {
    // Empty text must raise as well, so flags are checked before any early return for empty input.
    for (const std::u16string text : {u"abc", u""}) {
      try {
        zbWideLCMapString(text, 0x0409, c.flags);
        ADD_FAILURE() << c.named << ": no exception";
      } catch (const EzbBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 12289u) << c.named;
        EXPECT_NE(e.Message().find("Capability not supported."), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(c.named), std::string::npos) << e.Message();
      }
    }
  }
}

TEST(WideLCMapString, EmptyTextAndUnknownLocale) {
  EXPECT_EQ(zbWideLCMapString(u"", 0x0409, LCMAP_UPPERCASE), u"");
  // Unlike bad flags, an unknown locale goes unnoticed when there is no text to map.
  EXPECT_EQ(zbWideLCMapString(u"", 0x12345, LCMAP_UPPERCASE), u"");
  try {
    zbWideLCMapString(u"abc", 0x12345, LCMAP_UPPERCASE);
    ADD_FAILURE() << "no exception";
  } catch (EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11047u);
    // Here the action is the bare routine name, without the API name and number that the code page
    // conversions append.
    EXPECT_EQ(e.GetCustomInfos().Value("Action"), "zbWideLCMapString");
  }
}

TEST(WideLCMapString, WorksOnEveryThread) {
  std::u16string mapped;
  std::thread([&] {
    // Joins kana and Turkish casing in one call on a fresh thread: U+3072 becomes U+30D2 and i
    // becomes U+0130.
    mapped = zbWideLCMapString(u"\u3072i", 0x041F,
                               LCMAP_KATAKANA | LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING);
  }).join();
  EXPECT_EQ(mapped, u"\u30D2\u0130");
}

#include "platform/zbCodePage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string Decode(uint16_t aCodePage, const std::string& aBytes) {
  std::u16string text;
  EXPECT_TRUE(zbCodePageToUtf16(aCodePage, aBytes, text)) << aCodePage;
  return text;
}

std::string Encode(uint16_t aCodePage, const std::u16string& aText) {
  std::string bytes;
  EXPECT_TRUE(zbUtf16ToCodePage(aCodePage, aText, bytes)) << aCodePage;
  return bytes;
}

std::string Hex(const std::string& aBytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : aBytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out;
}

// The process setting is shared by every test: put it back afterwards.
class AnsiCodePageGuard {
 public:
  AnsiCodePageGuard() : fSaved(zbGetAnsiCodePage()) {}
  ~AnsiCodePageGuard() { zbSetAnsiCodePage(fSaved); }
  AnsiCodePageGuard(const AnsiCodePageGuard&) = delete;
  AnsiCodePageGuard& operator=(const AnsiCodePageGuard&) = delete;

 private:
  uint16_t fSaved;
};

}  // namespace

TEST(CodePage, TableNamesConvertersIcuHas) {
  for (const TzbCodePageEntry& e : zbCodePageTable()) {
    EXPECT_TRUE(zbIsValidCodePage(e.CodePage)) << e.CodePage;
    EXPECT_STREQ(zbCodePageIcuName(e.CodePage), e.IcuName);
  }
  EXPECT_STREQ(zbCodePageIcuName(1252), "windows-1252");
  EXPECT_STREQ(zbCodePageIcuName(932), "windows-932");
  EXPECT_STREQ(zbCodePageIcuName(4711), "");
  EXPECT_FALSE(zbIsValidCodePage(4711));
  EXPECT_FALSE(zbIsValidCodePage(zbCP_ACP));  // a stand-in, not a code page
}

TEST(CodePage, AnsiCodePageIsOneProcessSetting) {
  AnsiCodePageGuard guard;
  EXPECT_EQ(zbGetAnsiCodePage(), 1252);
  EXPECT_TRUE(zbSetAnsiCodePage(1251));
  EXPECT_EQ(zbGetAnsiCodePage(), 1251);
  EXPECT_EQ(Decode(zbCP_ACP, "\xE9"), u"\u0439");
  // Other threads see the same setting.
  uint16_t seen = 0;
  std::thread([&] { seen = zbGetAnsiCodePage(); }).join();
  EXPECT_EQ(seen, 1251);
  EXPECT_FALSE(zbSetAnsiCodePage(4711));
  EXPECT_EQ(zbGetAnsiCodePage(), 1251);
  EXPECT_TRUE(zbSetAnsiCodePage(zbCP_ACP));  // back to the initial page
  EXPECT_EQ(zbGetAnsiCodePage(), 1252);
  EXPECT_EQ(Decode(zbCP_ACP, "\xE9"), u"\u00E9");
}

TEST(CodePage, Windows1252EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string text = Decode(1252, all);
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(Decode(1252, std::string(1, static_cast<char>(b))), text.substr(b, 1)) << b;
  EXPECT_EQ(Encode(1252, text), all);
  // The block where 1252 differs from Latin-1, and the five bytes it leaves
  // to the C1 controls.
  EXPECT_EQ(text[0x80], u'\u20AC');
  EXPECT_EQ(text[0x8A], u'\u0160');
  EXPECT_EQ(text[0x9F], u'\u0178');
  EXPECT_EQ(text[0x81], u'\u0081');
  EXPECT_EQ(text[0x9D], u'\u009D');
  EXPECT_EQ(text[0xE9], u'\u00E9');
}

TEST(CodePage, ShiftJisKnownCharacters) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},  // the language's own name
      {"\x82\xA0\x83\x41", u"\u3042\u30A2"},                // hiragana and katakana a
      {"\x5C\x7E", u"\\~"},                                  // ASCII stays ASCII
      {"\xA1\xB1\xDF", u"\uFF61\uFF71\uFF9F"},               // half-width katakana
      // The system's own choices where Shift-JIS tables disagree.
      {"\x81\x5F\x81\x60\x81\x7C", u"\uFF3C\uFF5E\uFF0D"},
      {"\x81\x91\x81\x92\x81\xCA", u"\uFFE0\uFFE1\uFFE2"},
      {"\xFA\x40", u"\u2170"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(932, c.bytes), c.text) << Hex(c.bytes);
    EXPECT_EQ(Encode(932, c.text), c.bytes) << Hex(c.bytes);
  }
  // Duplicates decode to one character, which encodes to the system's choice.
  EXPECT_EQ(Encode(932, Decode(932, "\x87\x90")), "\x81\xE0");
  EXPECT_EQ(Encode(932, Decode(932, "\xEE\xEF")), "\xFA\x40");
}

TEST(CodePage, ShiftJisDoubleByteCharactersRoundTrip) {
  // The JIS X 0208 rows: symbols, kana, Greek, Cyrillic and both kanji levels.
  std::vector<int> leads;
  for (int l = 0x81; l <= 0x84; ++l) leads.push_back(l);
  for (int l = 0x88; l <= 0x9F; ++l) leads.push_back(l);
  for (int l = 0xE0; l <= 0xEA; ++l) leads.push_back(l);
  size_t defined = 0;
  for (int lead : leads) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string text = Decode(932, bytes);
      ASSERT_EQ(text.size(), 1u) << Hex(bytes);
      if (text[0] == u'\uFFFD') continue;  // a gap in the row
      ++defined;
      EXPECT_EQ(Encode(932, text), bytes) << Hex(bytes);
    }
  }
  EXPECT_GE(defined, 6800u);
}

TEST(CodePage, UndecodableBytesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    uint16_t codePage;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"lead byte before an invalid trail byte", 932, "\x81\x20", u"\uFFFD "},
      {"byte that is no character", 932, "a\xFF" "b", u"a\uFFFDb"},
      {"unassigned double byte", 932, "\x85\x40", u"\uFFFD"},
      {"lead byte at the end", 932, "a\x82", u"a\uFFFD"},
      {"byte outside ASCII", 20127, "a\xE9", u"a\uFFFD"},
      {"ill-formed UTF-8", 65001, "a\xC3", u"a\uFFFD"},
      {"odd byte of UTF-16", 1200, std::string("A\0B", 3), u"A\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.codePage, c.bytes), c.text) << c.name;
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultCharacter) {
  struct Case {
    const char* name;
    uint16_t codePage;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"letters 1252 lacks", 1252, u"a\u0100\u4E00z", "a??z"},
      {"one ? per supplementary character", 1252, u"\U0001F600", "?"},
      {"lone surrogate", 1252, std::u16string(1, char16_t(0xD800)), "?"},
      {"Latin letter outside 1251", 1251, u"\u00E9\u0439", "?\xE9"},
      {"double-byte page writes a single ?", 932, u"\u00E9\u65E5", "?\x93\xFA"},
      {"UTF-8 writes U+FFFD for a lone surrogate", 65001, std::u16string(1, char16_t(0xDC00)),
       "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.codePage, c.text), c.bytes) << c.name;
}

TEST(CodePage, BoundedConversionsMeasureThenConvert) {
  const std::string bytes = "\x93\xFA\x96\x7B" "a";
  const auto length = static_cast<int32_t>(bytes.size());
  ASSERT_EQ(zbMultiByteToWideChar(932, bytes.data(), length, nullptr, 0), 3);
  char16_t wide[3];
  ASSERT_EQ(zbMultiByteToWideChar(932, bytes.data(), length, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide, 3), u"\u65E5\u672Ca");

  ASSERT_EQ(zbWideCharToMultiByte(932, wide, 3, nullptr, 0), 5);
  char narrow[5];
  ASSERT_EQ(zbWideCharToMultiByte(932, wide, 3, narrow, 5), 5);
  EXPECT_EQ(std::string(narrow, 5), bytes);

  // A single-byte page measures without converting: still exact.
  ASSERT_EQ(zbMultiByteToWideChar(1252, "abc", 3, nullptr, 0), 3);
}

TEST(CodePage, BoundedConversionFailures) {
  char16_t wide[8];
  char narrow[8];
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int error;
  };
  const Case cases[] = {
      {"unknown code page", [&] { return zbMultiByteToWideChar(4711, "a", 1, wide, 8); }, EINVAL},
      {"empty source", [&] { return zbMultiByteToWideChar(1252, "a", 0, wide, 8); }, EINVAL},
      {"negative source length", [&] { return zbWideCharToMultiByte(1252, u"a", -1, narrow, 8); },
       EINVAL},
      {"destination without buffer",
       [&] { return zbMultiByteToWideChar(1252, "a", 1, nullptr, 8); }, EINVAL},
      {"short destination", [&] { return zbMultiByteToWideChar(932, "\x93\xFA" "ab", 4, wide, 2); },
       ENOBUFS},
      {"short single-byte destination",
       [&] { return zbMultiByteToWideChar(1252, "abc", 3, wide, 2); }, ENOBUFS},
      {"short narrow destination",
       [&] { return zbWideCharToMultiByte(932, u"\u65E5", 1, narrow, 1); }, ENOBUFS},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

TEST(CodePage, WholeTextConversions) {
  std::u16string text;
  std::string bytes;
  // Empty input never looks at the code page.
  EXPECT_TRUE(zbCodePageToUtf16(4711, "", text));
  EXPECT_TRUE(zbUtf16ToCodePage(4711, u"", bytes));
  errno = 0;
  EXPECT_FALSE(zbCodePageToUtf16(4711, "a", text));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_FALSE(zbUtf16ToCodePage(4711, u"a", bytes));
  EXPECT_EQ(errno, EINVAL);

  // Large texts take the measuring path; kanji fill two bytes each.
  const std::u16string kanji(100000, u'\u65E5');
  const std::string encoded = Encode(932, kanji);
  ASSERT_EQ(encoded.size(), 200000u);
  EXPECT_EQ(Decode(932, encoded), kanji);
  const std::string latin(100000, '\xE9');
  EXPECT_EQ(Encode(1252, Decode(1252, latin)), latin);
}

// Each thread has its own converters; they must not disturb one another and
// must be released when the thread ends.
TEST(CodePage, ThreadsConvertIndependently) {
  const std::string shiftJis = "\x93\xFA\x96\x7B\x8C\xEA\x81\x20";
  const std::u16string expected = u"\u65E5\u672C\u8A9E\uFFFD ";
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::u16string text;
        std::string bytes;
        if (!zbCodePageToUtf16(932, shiftJis, text) || text != expected) ++failures[t];
        if (!zbUtf16ToCodePage(1252, u"\u00E9\u4E00", bytes) || bytes != "\xE9?") ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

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

// The default-ignorable characters are characters like any other: a page
// that lacks them writes its default character, one for each, alone and
// inside text, and the bounded call measures the same.
TEST(CodePage, DefaultIgnorableCharactersBecomeTheDefaultCharacter) {
  std::vector<char32_t> ignorables{0x00AD, 0xFEFF, 0xE0001};
  for (char32_t c = 0x200B; c <= 0x200F; ++c) ignorables.push_back(c);
  for (char32_t c = 0x202A; c <= 0x202E; ++c) ignorables.push_back(c);
  for (char32_t c = 0x2060; c <= 0x206F; ++c) ignorables.push_back(c);
  for (char32_t c = 0xFE00; c <= 0xFE0F; ++c) ignorables.push_back(c);
  // The soft hyphen is the only one of them a page here holds.
  const auto expected = [](uint16_t aCodePage, char32_t aChar) -> std::string {
    if (aChar != 0x00AD) return "?";
    if (aCodePage == 949) return "\xA1\xA9";
    return aCodePage >= 1250 ? "\xAD" : "?";
  };
  for (const uint16_t codePage : {1250, 1251, 1252, 932, 936, 949, 950}) {
    for (const char32_t c : ignorables) {
      std::u16string alone;
      if (c < 0x10000) {
        alone.push_back(static_cast<char16_t>(c));
      } else {
        alone.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        alone.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      }
      const std::string bytes = expected(codePage, c);
      SCOPED_TRACE(testing::Message() << codePage << " U+" << std::hex << uint32_t{c});
      EXPECT_EQ(Encode(codePage, alone), bytes);
      EXPECT_EQ(Encode(codePage, u"a" + alone + u"b"), "a" + bytes + "b");
      EXPECT_EQ(Encode(codePage, alone + alone), bytes + bytes);
      EXPECT_EQ(zbWideCharToMultiByte(codePage, alone.data(), static_cast<int32_t>(alone.size()),
                                      nullptr, 0),
                static_cast<int32_t>(bytes.size()));
      if (bytes != "?") {
        EXPECT_EQ(Decode(codePage, bytes), alone);
      }
    }
  }
}

// A shift into base64 that ends before a character is nothing in UTF-7: an
// empty result, which is no failure.
TEST(CodePage, EmptyResultIsNoFailure) {
  std::u16string text = u"x";
  errno = EINVAL;
  EXPECT_TRUE(zbCodePageToUtf16(65000, "+", text));
  EXPECT_EQ(text, u"");
  errno = EINVAL;
  EXPECT_EQ(zbMultiByteToWideChar(65000, "+", 1, nullptr, 0), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Decode(65000, "+AGE-"), u"a");
}

// Every single byte of 932 decodes alone, in a run and back to itself as the
// system's table has it: ASCII with the controls 1A, 1C and 7F unchanged,
// the half-width katakana, and the five bytes the system gives the private
// use area; a lead byte alone is undecodable.
TEST(CodePage, Windows932EverySingleByteBothWays) {
  const auto isLead = [](int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
  std::string singles;
  std::u16string singlesText;
  for (int b = 0; b < 256; ++b) {
    char16_t expected = static_cast<char16_t>(b);
    if (b >= 0xA1 && b <= 0xDF) expected = static_cast<char16_t>(0xFF61 + (b - 0xA1));
    if (b == 0xA0) expected = 0xF8F0;
    if (b >= 0xFD) expected = static_cast<char16_t>(0xF8F1 + (b - 0xFD));
    if (isLead(b)) expected = 0xFFFD;
    const std::string byte(1, static_cast<char>(b));
    SCOPED_TRACE(Hex(byte));
    EXPECT_EQ(Decode(932, byte), std::u16string(1, expected));
    EXPECT_EQ(Decode(932, "a" + byte + (isLead(b) ? "" : "b")),
              u"a" + std::u16string(1, expected) + (isLead(b) ? u"" : u"b"));
    if (isLead(b)) continue;
    EXPECT_EQ(Encode(932, std::u16string(1, expected)), byte);
    singles += byte;
    singlesText.push_back(expected);
  }
  // The same in one run, through both the one-pass and the bounded calls.
  EXPECT_EQ(Decode(932, singles), singlesText);
  EXPECT_EQ(Encode(932, singlesText), singles);
  std::string bounded(singles.size(), '\0');
  EXPECT_EQ(zbWideCharToMultiByte(932, singlesText.data(), static_cast<int32_t>(singlesText.size()),
                                  bounded.data(), static_cast<int32_t>(bounded.size())),
            static_cast<int32_t>(singles.size()));
  EXPECT_EQ(bounded, singles);
}

TEST(CodePage, Windows932DoubleBytesBothWays) {
  struct Case {
    std::string bytes;
    char16_t unit;
  };
  const Case cases[] = {
      {"\x81\x40", 0x3000}, {"\x81\x45", 0x30FB}, {"\x81\x80", 0x00F7}, {"\x81\xFC", 0x25EF},
      {"\x83\x9F", 0x0391}, {"\x84\x40", 0x0410}, {"\x87\x40", 0x2460}, {"\x87\x54", 0x2160},
      {"\x88\x9F", 0x4E9C}, {"\x9F\xFC", 0x6ECC}, {"\xE0\x40", 0x6F3E}, {"\xEA\xA4", 0x7199},
      {"\xFA\x40", 0x2170}, {"\xFA\x5C", 0x7E8A}, {"\xFC\x4B", 0x9ED1}, {"\xF0\x40", 0xE000},
      {"\xF9\xFC", 0xE757}, {"\x82\x4F", 0xFF10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    const std::u16string text(1, c.unit);
    EXPECT_EQ(Decode(932, c.bytes), text);
    EXPECT_EQ(Encode(932, text), c.bytes);
    // Next to the repaired single bytes, in both directions.
    EXPECT_EQ(Decode(932, "\x1A" + c.bytes + "\x7F\xA0"), u"\u001A" + text + u"\u007F\uF8F0");
    EXPECT_EQ(Encode(932, u"\u001C" + text + u"\u0080"), "\x1C" + c.bytes + "\x80");
  }
  // The system's choices among duplicates: the NEC row and the NEC-selected
  // IBM extension decode to characters that encode elsewhere.
  EXPECT_EQ(Encode(932, Decode(932, "\xED\x40")), "\xFA\x5C");
  EXPECT_EQ(Encode(932, Decode(932, "\xFA\x4A")), "\x87\x54");
  EXPECT_EQ(Encode(932, Decode(932, "\x87\x9A")), "\x81\xE6");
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

TEST(CodePage, MaxCharSize) {
  EXPECT_EQ(zbCodePageMaxCharSize(1252), 1);
  EXPECT_EQ(zbCodePageMaxCharSize(932), 2);
  EXPECT_GT(zbCodePageMaxCharSize(65001), 1);
  errno = 0;
  EXPECT_EQ(zbCodePageMaxCharSize(4711), 0);
  EXPECT_EQ(errno, EINVAL);
  AnsiCodePageGuard guard;
  ASSERT_TRUE(zbSetAnsiCodePage(932));
  EXPECT_EQ(zbCodePageMaxCharSize(zbCP_ACP), 2);
}

TEST(CodePage, ReportsTheDefaultCharacter) {
  char out[8];
  bool used = true;
  const std::u16string plain = u"abc";
  EXPECT_EQ(zbWideCharToMultiByteEx(1252, plain.data(), 3, out, sizeof out, &used), 3);
  EXPECT_FALSE(used);
  const std::u16string cyrillic = u"a\u0436";
  EXPECT_EQ(zbWideCharToMultiByteEx(1252, cyrillic.data(), 2, out, sizeof out, &used), 2);
  EXPECT_TRUE(used);
  EXPECT_EQ(std::string(out, 2), "a?");
  // Measuring and a room too small report the same way as the plain call.
  EXPECT_EQ(zbWideCharToMultiByteEx(1252, cyrillic.data(), 2, nullptr, 0, &used), 2);
  errno = 0;
  EXPECT_EQ(zbWideCharToMultiByteEx(1252, cyrillic.data(), 2, out, 1, &used), 0);
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_FALSE(used);
  // The converter keeps substituting silently afterwards.
  std::string bytes;
  EXPECT_TRUE(zbUtf16ToCodePage(1252, cyrillic, bytes));
  EXPECT_EQ(bytes, "a?");
  const std::u16string lone = u"\xD800";
  EXPECT_EQ(zbWideCharToMultiByteEx(65001, lone.data(), 1, out, sizeof out, &used), 3);
  EXPECT_TRUE(used);
}

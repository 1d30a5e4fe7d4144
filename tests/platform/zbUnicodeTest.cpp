#include <gtest/gtest.h>

#include "platform/zbUnicode.h"

TEST(Unicode, WellFormedTextRoundTrips) {
  // One, two, three and four UTF-8 bytes; the last is a surrogate pair in UTF-16.
  const std::string utf8 = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string utf16 = u"A\u00E4\u20AC\U0001F600";
  EXPECT_EQ(zbUtf8ToUtf16(utf8), utf16);
  EXPECT_EQ(zbUtf16ToUtf8(utf16), utf8);
  EXPECT_EQ(zbUtf8ToUtf16(""), u"");
  EXPECT_EQ(zbUtf16ToUtf8(u""), "");
  // Highest scalar value and the last ones before and after the surrogates.
  const std::u16string edges = u"\uD7FF\uE000\U0010FFFF";
  EXPECT_EQ(zbUtf8ToUtf16(zbUtf16ToUtf8(edges)), edges);
}

TEST(Unicode, IllFormedUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated three-byte at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated four-byte before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"lead then lead", "\xC3\xC3\xA4", u"\uFFFD\u00E4"},
  };
  for (const Case& c : cases) EXPECT_EQ(zbUtf8ToUtf16(c.in), c.out) << c.name;
}

TEST(Unicode, LoneSurrogatesInUtf16BecomeReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(zbUtf16ToUtf8(std::u16string(1, char16_t(0xD800))), fffd);
  EXPECT_EQ(zbUtf16ToUtf8(std::u16string{char16_t(0xDC00), u'x'}), fffd + "x");
  // A low surrogate before a high one is two lone surrogates.
  EXPECT_EQ(zbUtf16ToUtf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), fffd + fffd);
  EXPECT_EQ(zbUtf16ToUtf8(std::u16string{u'a', char16_t(0xD83D)}), "a" + fffd);
}

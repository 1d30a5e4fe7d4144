/*
 * Tests the utility layer, from comparisons, bit arrays, text and hashes through names, command
 * line and home folder to locales, code pages, descriptors and process hooks. Much of it runs
 * tables of cases through one loop, so a new case is usually just a new row. Several functions
 * change settings that outlast the call, such as switches, folders, the thread locale, the default
 * code page and the hooks. The command-line fixture resets its settings in TearDown, while the
 * other tests put theirs back in their own last steps.
 */
#include "foundation/zbllUtils.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

// Takes ints so that callers can write values such as 0x80 without a cast. Values above 255 would
// be cut to their low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> aValues) {
  std::vector<uint8_t> v;
  for (int b : aValues) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Length-prefixed 8-bit string as it lies in a record buffer.
std::vector<uint8_t> ShortString(std::string_view aText) {
  // The length has to fit in this one byte, so the text may have at most 255 characters. A text of
  // 256 would get the prefix 0.
  std::vector<uint8_t> v{static_cast<uint8_t>(aText.size())};
  v.insert(v.end(), aText.begin(), aText.end());
  return v;
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(UtilsCompare, ScalarsGiveMinusOneZeroOne) {
  EXPECT_EQ(zbCompareByte(200, 100), 1);
  EXPECT_EQ(zbCompareWord(1, 65535), -1);
  // Read as signed, 0xFFFFFFFF would be -1 and the result would turn to -1.
  EXPECT_EQ(zbCompareCardinal(0xFFFFFFFFu, 0), 1);  // unsigned, not signed
  EXPECT_EQ(zbCompareUInt64(UINT64_MAX, 1), 1);
  EXPECT_EQ(zbCompareShortInt(-1, 1), -1);
  EXPECT_EQ(zbCompareSmallInt(-300, -300), 0);
  // A comparison by subtraction would overflow on this pair and could report the wrong sign.
  EXPECT_EQ(zbCompareInteger(INT32_MIN, INT32_MAX), -1);
  EXPECT_EQ(zbCompareInt64(INT64_MAX, INT64_MIN), 1);
  int64_t a = 5, b = 7;
  EXPECT_EQ(zbCompareInt64Ref(a, b), -1);
  int x[2];
  // Both addresses lie in one array, so their order is defined by the language.
  EXPECT_EQ(zbComparePointer(&x[1], &x[0]), 1);
  EXPECT_EQ(zbCompareDouble(1.5, 1.25), 1);
  EXPECT_EQ(zbCompareSingle(0.1f, 0.2f), -1);
  EXPECT_EQ(zbCompareDouble(NAN, 1.0), 0);  // unordered compares equal
  EXPECT_EQ(zbCompareSingle(1.0f, NAN), 0);
}

TEST(UtilsCompare, MemoryAndByteArrays) {
  auto a = Bytes({1, 2, 0x80});
  auto b = Bytes({1, 2, 0x7F});
  // 0x80 is 128 and 0x7F is 127. As signed bytes the first would be -128 and sort lower.
  EXPECT_EQ(zbCompareMem(a.data(), b.data(), 3), 1);  // bytes are unsigned
  // With a count of 2 the differing third byte is not looked at.
  EXPECT_EQ(zbCompareMem(a.data(), b.data(), 2), 0);

  std::vector<uint8_t> empty;
  EXPECT_EQ(zbCompareByteArrays(empty, a), -1);
  EXPECT_EQ(zbCompareByteArrays(a, empty), 1);
  EXPECT_EQ(zbCompareByteArrays(empty, empty), 0);
  EXPECT_EQ(zbCompareByteArrays(a, b), 1);

  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> prefix(big.begin(), big.begin() + 5);
  // The first five bytes agree, so the length decides: 70000 against 5 gives 1, and the swapped
  // call below gives -1.
  EXPECT_EQ(zbCompareByteArrays(big, prefix), 1);
  EXPECT_EQ(zbCompareByteArrays(prefix, big), -1);

  EXPECT_TRUE(zbSameByteArrays(prefix, std::vector<uint8_t>(big.begin(), big.begin() + 5)));
  EXPECT_FALSE(zbSameByteArrays(prefix, big));
  EXPECT_FALSE(zbSameByteArrays(a, b));
}

TEST(UtilsCompare, ShortStrings) {
  // maxLen caps both texts before they are compared, and cs and ci are the expected results with
  // and without regard to case.
  struct Case {
    const char* a;
    const char* b;
    uint32_t maxLen;
    int8_t cs, ci;
  };
  const Case cases[] = {
      {"abc", "abc", 255, 0, 0},
      {"abc", "ABC", 255, 1, 0},
      {"ab", "abc", 255, -1, -1},
      {"abX", "abY", 2, 0, 0},  // only two characters count
      {"abX", "ab", 2, 0, 0},   // capped lengths are equal
      {"b", "a", 255, 1, 1},
      {"\xE4", "\xC4", 255, 1, 1},  // a-umlaut: no folding beyond a-z
      {"\x80", "\x7F", 255, 1, 1},
  };
  for (const auto& c : cases) {
    auto a = ShortString(c.a), b = ShortString(c.b);
    EXPECT_EQ(zbCompareShortString(a.data(), b.data(), c.maxLen), c.cs) << c.a << " " << c.b;
    EXPECT_EQ(zbCompareShortStringCI(a.data(), b.data(), c.maxLen), c.ci) << c.a << " " << c.b;
  }
}

TEST(UtilsCompare, WideTextsWithCount) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    size_t count;
    int8_t cs, ci;
  };
  const Case cases[] = {
      {u"abc", u"abc", 10, 0, 0},
      {u"abc", u"abd", 10, -1, -1},
      {u"abc", u"abd", 2, 0, 0},
      {u"abc", u"ABC", 10, 1, 0},
      {u"ab", u"abc", 10, -1, -1},  // the terminator is smaller
      {u"\u00E4", u"\u00C4", 10, 1, 1},
      {u"\uFFFF", u"a", 10, 1, 1},  // code units compare unsigned
      {u"x", u"y", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zbCompareStrLW(c.a, c.b, c.count), c.cs);
    // Swapping the arguments must flip the sign, which catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(zbCompareStrLW(c.b, c.a, c.count), -c.cs);
    EXPECT_EQ(zbCompareTextLW(c.a, c.b, c.count), c.ci);
  }
}

TEST(UtilsCompare, LocaleComparisonIsLinguistic) {
  // Byte order would put "B" before "a".
  EXPECT_EQ(zbCompareStrLocale("a", "B"), -1);
  // Lower case sorts first here, although the byte of "a" (0x61) is larger than that of "A"
  // (0x41).
  EXPECT_EQ(zbCompareStrLocale("abc", "ABC"), -1);
  EXPECT_EQ(zbCompareStrLocale("abc", "abc"), 0);
  EXPECT_EQ(zbCompareTextLocale("abc", "ABC"), 0);
  EXPECT_EQ(zbCompareTextLocale("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);  // été / ÉTÉ
  EXPECT_EQ(zbCompareTextLocale("resume", "r\xC3\xA9sum\xC3\xA9"), -1);  // accents still count
}

TEST(UtilsCompare, BoundsAndMakeInt64) {
  EXPECT_EQ(zbMaxWord(3, 9), 9);
  EXPECT_EQ(zbMinCardinal(0xFFFFFFFFu, 1), 1u);
  EXPECT_EQ(zbMaxInteger(-5, -7), -5);
  EXPECT_EQ(zbMinInt64(INT64_MIN, 0), INT64_MIN);
  // The first argument is the high half, so 1 and 0 give 2 to the power of 32.
  EXPECT_EQ(zbMakeInt64(1, 0), int64_t{1} << 32);
  // If the low half were extended with its sign, this would come out as -1.
  EXPECT_EQ(zbMakeInt64(0, 0xFFFFFFFFu), int64_t{0xFFFFFFFF});  // low part unsigned
  EXPECT_EQ(zbMakeInt64(-1, 0xFFFFFFFFu), -1);
  EXPECT_TRUE(zbStartsWith("abc", ""));
  EXPECT_TRUE(zbStartsWith("abc", "ab"));
  EXPECT_FALSE(zbStartsWith("ab", "abc"));
  EXPECT_FALSE(zbStartsWith("abc", "AB"));
}

TEST(UtilsCompare, Guids) {
  TGUID a("{01234567-89ab-cdef-0123-456789abcdef}");
  TGUID b = a;
  EXPECT_TRUE(zbSameGuid(a, b));
  // Flips the lowest bit of the last byte, 0xEF to 0xEE, so only a comparison that reaches the
  // very end sees a difference.
  b.D4[7] ^= 1;
  EXPECT_FALSE(zbSameGuid(a, b));
  // The GUID was given in lower case, but the text comes out in upper case with braces.
  EXPECT_EQ(zbGuidToAnsiStr(a), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(zbGuidToStrW(a), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

// ---------------------------------------------------------------------------
// Bit arrays

TEST(UtilsBits, FindFirstClearBit) {
  // Bits count from the low end of each word, and w1 follows w0. 0xFFFFFFF7 leaves bit 3 clear,
  // and 0xFFFFFEFF in w1 leaves bit 32 + 8 = 40 clear. The count is an exclusive limit, and -1
  // means no clear bit below it.
  struct Case {
    uint32_t w0, w1;
    uint32_t count;
    int32_t expected;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 40, -1},
      {0xFFFFFFFF, 0, 40, 32},
      {0xFFFFFFFF, 0, 32, -1},  // the second word begins at the count
      {0xFFFFFFFF, 0xFFFFFEFF, 40, -1},  // bit 40 is clear but not below 40
      {0xFFFFFFFF, 0xFFFFFEFF, 41, 40},
      {0xFFFFFFF7, 0, 3, -1},  // bit 3 is clear but not below 3
      {0xFFFFFFF7, 0, 4, 3},
      {0, 0, 0, -1},
      {0x7FFFFFFF, 0, 32, 31},
  };
  for (const auto& c : cases) {
    // Unaligned on purpose: record buffers give no alignment.
    alignas(8) uint8_t buf[9];
    // Copied with memcpy because a direct 32-bit store to this odd address would be undefined. One
    // spare byte plus two words fill the nine bytes.
    std::memcpy(buf + 1, &c.w0, 4);
    std::memcpy(buf + 5, &c.w1, 4);
    EXPECT_EQ(zbFindFirstClearBit(buf + 1, c.count), c.expected)
        << std::hex << c.w0 << " " << c.w1 << " count " << std::dec << c.count;
  }
}

TEST(UtilsBits, SingleBitsMatchTheWordLayout) {
  uint32_t words[2] = {0, 0};
  zbSetBit(words, 0);
  zbSetBit(words, 31);
  // Bit 33 falls in the second word as its bit 1, which gives the value 2 checked below.
  zbSetBit(words, 33);
  EXPECT_EQ(words[0], 0x80000001u);
  EXPECT_EQ(words[1], 0x2u);
  EXPECT_TRUE(zbTestBit(words, 33));
  EXPECT_FALSE(zbTestBit(words, 32));
  zbClearBit(words, 31);
  EXPECT_EQ(words[0], 1u);
}

TEST(UtilsBits, WholeArrayOperationsTouchOnlyTheirBytes) {
  uint8_t buf[8];
  // 0x55 is neither all ones nor all zeros, so a byte that was left alone can be told from one
  // that was set or cleared.
  std::memset(buf, 0x55, sizeof buf);
  // Nine bits round up to two whole bytes, so the seven spare bits of the second byte are set as
  // well.
  zbSetAllBits(buf, 9);  // two bytes
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[2], 0x55);
  zbClearAllBits(buf, 17);  // three bytes
  EXPECT_EQ(buf[2], 0x00);
  EXPECT_EQ(buf[3], 0x55);

  // 40 bits: one whole word, then one byte.
  uint8_t dst[8] = {0x01, 0, 0, 0, 0x10, 0, 0, 0};
  uint8_t src[8] = {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF};
  // 40 bits cover five bytes. The last three source bytes hold bits too, but the target stays 0
  // there.
  zbOrBits(dst, src, 40);
  const uint8_t expected[8] = {0x03, 0x04, 0x08, 0x10, 0x30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dst, expected, 8), 0);
  // The three pairs are 0x04 with 0x40, 0x08 with 0x80 and 0x10 with 0xFF, giving 0x44, 0x88 and
  // 0xFF. The spare bits of the third byte are merged too.
  zbOrBits(dst + 1, src + 5, 17);  // unaligned, three bytes
  const uint8_t expected2[8] = {0x03, 0x44, 0x88, 0xFF, 0x30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dst, expected2, 8), 0);
}

// ---------------------------------------------------------------------------
// Text

TEST(UtilsText, WideStringRoutines) {
  char16_t text[] = u"\u00C4Bc \u0130X\U00010400";  // Ä, İ, Deseret capital long I
  // The text is changed in place, so a letter must not grow. Full lower-casing of U+0130 would
  // give an i plus a combining dot, but here it becomes a single i.
  zbCharLowerW(text);
  EXPECT_EQ(std::u16string(text), u"\u00E4bc ix\U00010428");  // length never changes

  const char16_t* hay = u"abcabd";
  EXPECT_EQ(zbStrPosW(hay, u"abd"), hay + 3);
  EXPECT_EQ(zbStrPosW(hay, u"abe"), nullptr);
  EXPECT_EQ(zbStrPosW(hay, u""), nullptr);
  EXPECT_EQ(zbStrPosW(u"", u"a"), nullptr);
  // The result is a found flag and not a position: "cab" starts at index 2, yet the answer is 0,
  // and -1 means not found.
  EXPECT_EQ(zbStrContainsW(hay, u"cab"), 0);
  EXPECT_EQ(zbStrContainsW(hay, u"x"), -1);

  char16_t dest[8];
  // Filled with a marker so that a write past the terminator shows up.
  std::fill(std::begin(dest), std::end(dest), u'#');
  // The limit counts characters without the terminator. Three are copied, the terminator goes to
  // index 3, and index 4 must keep its marker.
  EXPECT_EQ(zbStrPLCopyW(u"abcdef", dest, 3), dest);
  EXPECT_EQ(std::u16string(dest), u"abc");
  EXPECT_EQ(dest[4], u'#');
  EXPECT_EQ(zbStrPLCopyW(u"abc", nullptr, 3), nullptr);

  const uint8_t raw[] = {0x41, 0xE9, 0xFF};
  char16_t wide[3];
  // Each byte becomes the code unit of the same value, with no code page involved. No terminator
  // is written, so the length is passed when the result is compared.
  zbWidenBytes(raw, wide, 3);
  EXPECT_EQ(std::u16string(wide, 3), u"A\u00E9\u00FF");

  uint8_t words[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  // The count is in words and not bytes: 2 swaps four bytes and leaves the fifth as it was.
  zbSwapWordBytes(words, 2);
  const uint8_t swapped[] = {0x34, 0x12, 0x78, 0x56, 0x9A};
  EXPECT_EQ(std::memcmp(words, swapped, 5), 0);
}

TEST(UtilsText, SplitAtChar) {
  TzbAnsiCharSet chars;
  chars.set('=');
  chars.set(':');
  // The set is indexed by code point while the texts are UTF-8. The two bytes C3 A9 must be
  // decoded to 0xE9 before the lookup and skipped together when they match.
  chars.set(0xE9);  // é
  struct Case {
    const char* text;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"name=value", "name", "value"},
      {"a:b=c", "a", "b=c"},
      {"none", "none", ""},
      {"", "", ""},
      {"=x", "", "x"},
      {"x=", "x", ""},
      {"caf\xC3\xA9!", "caf", "!"},                 // é is below 256
      {"\xC4\x81=1", "\xC4\x81", "1"},              // ā (U+0101) never matches
      {"\xE2\x82\xAC:x", "\xE2\x82\xAC", "x"},      // € is three bytes
  };
  for (const auto& c : cases) {
    // Starting from junk shows that both outputs are written even when there is no separator or no
    // text.
    std::string before = "junk", after = "junk";
    zbSplitAtChar(c.text, chars, before, after);
    EXPECT_EQ(before, c.before) << c.text;
    EXPECT_EQ(after, c.after) << c.text;
  }
}

TEST(UtilsText, NumberTexts) {
  EXPECT_EQ(zbIntToStrW(-42), u"-42");
  EXPECT_EQ(zbInt64ToStrW(INT64_MIN), u"-9223372036854775808");
  // The smallest value has no positive counterpart, so a conversion that negates first would
  // overflow.
  EXPECT_EQ(zbIntToAnsiStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(zbFloatToStrW(1.5, zbDefaultFormatSettings()), u"1.5");
  TzbFormatSettings german = zbDefaultFormatSettings();
  german.DecimalSeparator = ",";
  EXPECT_EQ(zbFloatToAnsiStr(1.5, german), "1,5");
  EXPECT_EQ(zbDateToStrW(EncodeDate(2024, 2, 29)), u"2/29/2024");
  // The value is a whole day, so the time part is left out and the text equals the plain date.
  EXPECT_EQ(zbDateTimeToAnsiStr(EncodeDate(2024, 2, 29)), "2/29/2024");

  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {{"123", 123},   {"-17", -17},  {"  8", 8},       {"$FF", 255},
                        {"0x10", 16},   {"", -1},      {"12a", -1},      {"99999999999", -1},
                        {"$FFFFFFFF", -1}};
  for (const auto& c : cases) EXPECT_EQ(zbAnsiStrToIntDef(c.text, -1), c.expected) << c.text;
  // In the table "$FFFFFFFF" would give -1 whether it was parsed or fell back to the default. A
  // default of 5 tells the two apart.
  EXPECT_EQ(zbAnsiStrToIntDef("$FFFFFFFF", 5), -1);  // hexadecimal fills the width
}

TEST(UtilsText, NonAsciiTextInTheDefaultCodePage) {
  TzbFormatSettings s = zbDefaultFormatSettings();
  s.DecimalSeparator = "\xE2\x82\xAC";  // € is byte $80 in code page 1252
  // The literal is split because a hexadecimal escape takes in every hex digit that follows it,
  // including the 5.
  EXPECT_EQ(zbFloatToAnsiStr(2.5, s), "2\x80" "5");
  s.DecimalSeparator = "\xE2\x86\x92";  // → is not in code page 1252
  EXPECT_EQ(zbFloatToAnsiStr(2.5, s), "2?5");
}

TEST(UtilsText, ArraysAndLists) {
  EXPECT_TRUE(zbUnicodeStringsFromString("").empty());
  TzbUnicodeStrings strings = zbUnicodeStringsFromString("a");
  zbUnicodeStringsAdd(strings, "b");
  zbUnicodeStringsAdd(strings, "c");
  // Extracting returns the entry and also removes it, so index 2 is out of range two lines further
  // down.
  EXPECT_EQ(zbUnicodeStringsExtract(strings, 1), "b");
  EXPECT_EQ(strings, (TzbUnicodeStrings{"a", "c"}));
  EXPECT_THROW(zbUnicodeStringsExtract(strings, 2), ERangeError);

  TStringList list;
  list.Add("old");
  // The old entry has to disappear: the list is replaced, not extended.
  zbStringsFromArray({"x", "y"}, list);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"x", "y"}));
  // Zero shows that any update block opened on the list was closed again.
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(zbStringsToArray(&list), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(zbStringsToArray(nullptr).empty());

  EXPECT_EQ(zbVarRecToStr(TzbFormatArg("text")), "text");
  EXPECT_EQ(zbVarRecToStr(TzbFormatArg('c')), "c");
  EXPECT_EQ(zbVarRecToStr(TzbFormatArg(std::u16string(u"\u00E9"))), "\xC3\xA9");
  // Arguments that are neither text nor a character give an empty string instead of a formatted
  // number.
  EXPECT_EQ(zbVarRecToStr(TzbFormatArg(42)), "");
  EXPECT_EQ(zbVarRecToStr(TzbFormatArg(static_cast<const void*>(nullptr))), "");
}

TEST(UtilsText, VarArrayLength) {
  Variant bytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(zbVarArrayLength(bytes), 3);
}

// ---------------------------------------------------------------------------
// Hashes: the values are stored elsewhere, so they are pinned here.

TEST(UtilsHash, FixedValues) {
  const uint8_t oneTwoThree[] = {1, 2, 3};
  // Each step moves the value up by four bits and adds the next byte: 1, then 0x12, then 0x123.
  EXPECT_EQ(zbHashBytes(oneTwoThree, 3), 0x123u);
  EXPECT_EQ(zbHashBytes("kServer table hash", 18), 0x093886C8u);
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(zbHashBytes(all, 256), 0x0C431B1Fu);  // the high nibble folds in often
  EXPECT_EQ(zbHashString(u""), 0u);
  EXPECT_EQ(zbHashString(""), 0u);
  EXPECT_EQ(zbHashString(u"CUSTOMERS"), 0x052484D0u);
  EXPECT_EQ(zbHashString(u"Stra\u00DFe"), 0x032AB170u);
  // Both literals have to give one value, so the UTF-8 text is hashed by its UTF-16 units and not
  // by its own bytes.
  EXPECT_EQ(zbHashString("Stra\xC3\x9F" "e"), 0x032AB170u);  // UTF-8 hashes as its UTF-16
}

// ---------------------------------------------------------------------------
// Names

TEST(UtilsNames, CheckValidIdentifier) {
  // The reason is stored behind this marker, which an exception later replaces with the standard
  // text for its code.
  const std::string marker = zbStandardTextMarker();
  struct Case {
    std::string name;
    bool allowEmpty, allowReserved;
    uint32_t expected;
    std::string reason;
  };
  const Case cases[] = {
      {"Customers", false, false, 0, ""},
      {"a b.c-d(1)[2]{3}~!#%&+@^_", false, false, 0, ""},
      {std::string(128, 'x'), false, false, 0, ""},
      {"", true, false, 0, ""},
      {"", false, false, 10068, " Empty string is not allowed."},
      {" a", false, false, 10068, " Leading/trailing spaces are not allowed."},
      {"a ", false, false, 10068, " Leading/trailing spaces are not allowed."},
      {std::string(129, 'x'), false, false, 10068,
       " Maximum length of 128 characters has been exceeded."},
      {"a*b", false, false, 10068, " \"*\" is not a valid character."},
      {"a'b", false, false, 10068, " \"'\" is not a valid character."},
      {"caf\xC3\xA9", false, false, 10068, " \"\xC3\xA9\" is not a valid character."},
      {"x\xF0\x9F\x98\x80", false, false, 10068,
       " \"\xF0\x9F\x98\x80\" is not a valid character."},
      {"$SYS", false, false, 10068, " Reserved Identifier not allowed."},
      {"$SYS", false, true, 0, ""},
      {"$*", false, true, 10068, " \"*\" is not a valid character."},  // characters first
  };
  for (const auto& c : cases) {
    // Cleared before each row, so the text of an earlier refusal cannot be taken for this one's.
    // It also lets the check for an accepted name prove that nothing was stored.
    EzbBaseException::SetLastConvertedException(0, "");
    EXPECT_EQ(zbCheckValidIdentifier(c.name, 10068, c.allowEmpty, c.allowReserved), c.expected)
        << c.name;
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    if (c.expected == 0) {
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_EQ(code, c.expected);
      EXPECT_EQ(text, marker + c.reason) << c.name;
    }
  }
}

TEST(UtilsNames, RaisedMessageShowsStandardTextFirst) {
  ASSERT_EQ(zbCheckValidIdentifier(std::string(129, 'n'), 10068, false, false), 10068u);
  // The exception gets only the code. The detail comes from the text that the check above stored,
  // so nothing that overwrites that text may run in between. 0x2754 is 10068 in hexadecimal.
  EzbBaseException e(10068);
  EXPECT_EQ(e.Message(),
            "ZorbeDB: Invalid name. Maximum length of 128 characters has been exceeded. "
            "[$2754/10068]");
}

TEST(UtilsNames, MakeValidIdentifier) {
  // A refused character is replaced by one underscore per UTF-16 unit, and so are leading and
  // trailing blanks, while inner blanks stay. Length is cut, not refused: 130 characters become
  // 128.
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {" a b ", "_a b_"},
      {"  ab  ", "__ab__"},
      {"   ", "___"},
      {"a*b/c", "a_b_c"},
      {"caf\xC3\xA9", "caf_"},
      {"x\xF0\x9F\x98\x80", "x__"},  // two code units
      {"ok", "ok"},
      {std::string(130, 'z'), std::string(128, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(zbMakeValidIdentifier(c.name), c.expected) << c.name;

  TzbAnsiCharSet digits;
  for (char ch = '0'; ch <= '9'; ++ch) digits.set(static_cast<uint8_t>(ch));
  // The given set takes the place of the usual one and names the characters to keep, so both the
  // letter and the blank are replaced.
  EXPECT_EQ(zbMakeValidIdentifierEx("a1 2", digits), "_1_2");
}

TEST(UtilsNames, PlainAndSystemNames) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {{"Customers", true},   {"Customers.zb1", false}, {"data/Customers", false},
                        {"Cust*", false},      {"Cust?", false},         {"", false},
                        {"C:x", false},        {"a\\b", false},          {"a|b", false},
                        {"\"a\"", false},      {"<a>", false},           {"with blank", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(zbIsPlainName(c.name), c.plain) << c.name;
    // The same table serves both functions, which have to agree on each of its names.
    EXPECT_EQ(zbIsRootTableName(c.name), c.plain) << c.name;
  }
  EXPECT_TRUE(zbIsSqlSystemName("$SQL$Routines"));
  // The prefix is matched with its case, unlike the switch names tested further down.
  EXPECT_FALSE(zbIsSqlSystemName("$sql$Routines"));
  EXPECT_FALSE(zbIsSqlSystemName("SQL$"));
}

// ---------------------------------------------------------------------------
// Command line and home folder

class UtilsCommandLine : public ::testing::Test {
 protected:
  // Parameters and folders belong to the whole process and would leak into the next test.
  void TearDown() override {
    zbSetCommandLineParams({});
    zbSetProgramFolder("");
    zbSetAppDataFolder("");
    if (!fTemp.empty()) std::filesystem::remove_all(fTemp);
  }

  // Creates the folder on first use, so a test that needs none leaves nothing behind. Later calls
  // return the same path.
  std::string TempDir() {
    if (fTemp.empty()) {
      // mkdtemp writes the final name over the X characters, so this has to be a writable array
      // and not a pointer to a literal.
      char pattern[] = "/tmp/zbUtilsTestXXXXXX";
      fTemp = mkdtemp(pattern);
    }
    return fTemp;
  }

  std::string fTemp;
};

TEST_F(UtilsCommandLine, SetFromMainSkipsProgramName) {
  const char* argv[] = {"/usr/bin/kserver", "/INTERACTIVE", "-config:x"};
  // The count includes the program name, so three arguments leave two parameters.
  zbSetCommandLine(3, argv);
  EXPECT_EQ(zbGetCommandLineParams(), (std::vector<std::string>{"/INTERACTIVE", "-config:x"}));
  EXPECT_TRUE(zbFindSwitch("interactive"));
  // The whole name has to match; a leading part of it is not enough.
  EXPECT_FALSE(zbFindSwitch("INTERACT"));
  EXPECT_FALSE(zbFindSwitch("kserver"));
}

TEST_F(UtilsCommandLine, SwitchValues) {
  // When a row is not found its value must be empty, and the junk preset in the loop shows that a
  // failed search clears it.
  struct Case {
    std::vector<std::string> params;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {{"/CONFIG:/etc/kserver"}, true, "/etc/kserver"},
      {{"-config:C:\\Data\\x"}, true, "C:\\Data\\x"},  // from the first colon on
      {{"/CONFIG:"}, false, ""},                        // nothing after the colon
      {{"/CONFIGFILE:a", "/CONFIG:b"}, false, ""},      // the first name match decides
      {{"/CONFIG", "/CONFIG:b"}, false, ""},
      {{"", "x", "+CONFIG:a", "/CONFIG:b"}, true, "b"},  // no prefix: skipped
      {{"/CONF"}, false, ""},
      {{"/SERVICENAME:x", "/config:y"}, true, "y"},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    zbSetCommandLineParams(c.params);
    std::string value = "junk";
    EXPECT_EQ(zbGetSwitchValue("CONFIG", value), c.found) << ::testing::PrintToString(c.params);
    EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.params);
  }

  // Exact case skips the lower-case name; an empty value counts when case
  // matters.
  std::string value = "junk";
  zbSetCommandLineParams({"/config:a", "/CONFIG:"});
  // With the case flag false, "/config:a" does not match and the second parameter does. Its empty
  // value counts as found here, while zbGetSwitchValue refuses the same "/CONFIG:".
  EXPECT_TRUE(zbGetSwitchValueEx("CONFIG", "/", false, value));
  EXPECT_EQ(value, "");
  // No prefixes: the first character is not looked at.
  zbSetCommandLineParams({"xCONFIG:v"});
  // An empty prefix list still drops one character, so the x goes and CONFIG remains to be
  // compared.
  EXPECT_TRUE(zbGetSwitchValueEx("CONFIG", "", true, value));
  EXPECT_EQ(value, "v");
}

TEST_F(UtilsCommandLine, EncodeFolderName) {
  // The result has to be usable as the name of a single folder, so the slashes are encoded along
  // with the blank.
  EXPECT_EQ(zbEncodeFolderName("/opt/Program Files/X/"), "%2Fopt%2FProgram%20Files%2FX%2F");
  EXPECT_EQ(zbEncodeFolderName("C:\\Program Files\\X\\"), "C%3A%5CProgram%20Files%5CX%5C");
  EXPECT_EQ(zbEncodeFolderName("a#%*+<>[]b"), "a%23%25%2A%2B%3C%3E%5B%5Db");
  EXPECT_EQ(zbEncodeFolderName("tab\tcaf\xC3\xA9"), "tab%09caf\xC3\xA9");  // é is kept
  // The limit lies between two neighbours: U+20AB stays as it is, and U+20AC is written with its
  // four hex digits. Characters below 256 take two digits, as the tab above shows.
  EXPECT_EQ(zbEncodeFolderName("\xE2\x82\xAC\xE2\x82\xAB"), "%20AC\xE2\x82\xAB");  // € on, ₫ kept
  // One character outside the basic plane is encoded as its two surrogates, each with a percent
  // sign of its own.
  EXPECT_EQ(zbEncodeFolderName("\xF0\x9F\x98\x80"), "%D83D%DE00");
}

TEST_F(UtilsCommandLine, HomeFolderFromRelativeAndAbsoluteConfig) {
  std::string temp = TempDir();
  zbSetProgramFolder(temp + "/bin");

  zbSetCommandLineParams({"/CONFIG:conf/main/"});
  // A relative CONFIG folder is taken from the program folder, and the result ends in one slash
  // although the switch already had one.
  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server"), temp + "/bin/conf/main/");
  // Neither bin nor conf existed before, so the call creates missing parents as well.
  EXPECT_TRUE(std::filesystem::is_directory(temp + "/bin/conf/main"));

  // SERVICENAME is not applied to a CONFIG folder.
  zbSetCommandLineParams({"/CONFIG:" + temp + "/abs", "/SERVICENAME:Other"});
  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server"), temp + "/abs/");
  EXPECT_TRUE(std::filesystem::is_directory(temp + "/abs"));
  EXPECT_FALSE(std::filesystem::exists(temp + "/abs/Other"));

  zbSetCommandLineParams({"/CONFIG:/"});
  // The root already ends in a slash and must not get a second one.
  EXPECT_EQ(zbGetAppHomeDirectory(""), "/");
}

TEST_F(UtilsCommandLine, HomeFolderUnderApplicationData) {
  std::string temp = TempDir();
  zbSetAppDataFolder(temp + "/data");
  zbSetProgramFolder("/opt/Program Files/X");
  // The whole program path, with a closing slash added, becomes one folder name. Programs
  // installed in different places therefore get different home folders under the same application
  // data.
  const std::string expected = temp + "/data/Vendor/Server/%2Fopt%2FProgram%20Files%2FX%2F/";

  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server"), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server/"), expected);

  zbSetCommandLineParams({"/SERVICENAME:zbdbserverv4"});  // the default, in any case
  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server"), expected);

  zbSetCommandLineParams({"-servicename:Second"});
  // Any other service name adds a folder below the default home, so a second service does not
  // share files with the first.
  EXPECT_EQ(zbGetAppHomeDirectory("Vendor/Server"), expected + "Second/");
  EXPECT_TRUE(std::filesystem::is_directory(expected + "Second"));
}

TEST_F(UtilsCommandLine, HomeFolderThatCannotBeCreated) {
  std::string temp = TempDir();
  // A regular file stands where a folder would be needed. Creating something below it fails even
  // for root, which a test based on permissions could not promise.
  std::ofstream(temp + "/file") << "x";
  zbSetCommandLineParams({"/CONFIG:" + temp + "/file/sub"});
  try {
    zbGetAppHomeDirectory("");
    FAIL() << "no exception";
  } catch (const EzbBaseException&) {
    // This handler has to stand before the one for Exception, as handlers are tried in order and
    // the general one would take the error first.
    FAIL() << "an engine exception instead of the runtime one";
  } catch (const Exception& e) {
    // Compares the exact class name, so a more special exception class would fail here too.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Could not create App Home Directory: " + temp + "/file/sub");
  }

  zbSetCommandLineParams({});
  zbSetAppDataFolder(temp + "/file");
  zbSetProgramFolder("/p");
  try {
    zbGetAppHomeDirectory("S");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The encoded program folder is part of the path that is reported, so the message names the
    // full target and not just the part that blocked it.
    EXPECT_EQ(e.Message(), "Could not create App Home Directory: " + temp + "/file/S/%2Fp%2F");
  }
}

TEST_F(UtilsCommandLine, DefaultApplicationDataFolderIsLinuxStyle) {
  // Kept for the comparison after the override has been removed.
  std::string folder = zbAppDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  // The exact folder is fixed only for root. For other users the checks above ask just for an
  // absolute path that ends in a slash.
  if (geteuid() == 0) {
    EXPECT_EQ(folder, "/var/lib/");
  }
  zbSetAppDataFolder("/srv/x");
  EXPECT_EQ(zbAppDataFolder(), "/srv/x/");
  // An empty string removes the override and brings back the folder found at the start.
  zbSetAppDataFolder("");
  EXPECT_EQ(zbAppDataFolder(), folder);
  EXPECT_EQ(zbProgramFolder().back(), '/');
}

// ---------------------------------------------------------------------------
// Locales and code pages

TEST(UtilsLocale, NamesAndIdentifiers) {
  // The low 16 bits of an identifier hold the language and the bits above them the sort order:
  // 0x10407 is 0x0407 with sort 1. Names are matched without regard to case, and -1 means unknown.
  struct Case {
    const char* name;
    int32_t id;
  };
  const Case cases[] = {
      {"English (United States)", 0x0409},
      {"german (germany) phone book (din)", 0x10407},
      {"German (Germany) Dictionary", 0x0407},
      {"Spanish (Traditional Sort) Traditional", 0x040A},
      {"Spanish (International Sort) International", 0x0C0A},
      {"Chinese (Taiwan) Bopomofo", 0x30404},
      {"Chinese (PRC) Stroke Count", 0x20804},
      {"Japanese XJIS", 0x0411},
      {"Georgian Modern", 0x10437},
      {"Hungarian Technical", 0x1040E},
      {"Klingon", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zbLocaleIdFromName(c.name), c.id) << c.name;
    if (c.id > 0) {
      EXPECT_TRUE(zbIsKnownLocale(c.id)) << c.name;
    }
  }
  EXPECT_EQ(zbLocaleNameFromId(0x0409), "English (United States)");
  // The reverse lookup gives the stored spelling, not the lower-case form used for the search
  // above.
  EXPECT_EQ(zbLocaleNameFromId(0x10407), "German (Germany) Phone Book (DIN)");
  EXPECT_EQ(zbLocaleNameFromId(0x12345), "<Unknown>");
  EXPECT_EQ(zbLocaleNameFromId(0), "<Unknown>");
  EXPECT_FALSE(zbIsKnownLocale(0x12345));
}

TEST(UtilsLocale, ListIsSortedWithoutDuplicatesAndResolvable) {
  const auto& list = zbGetLocaleList();
  ASSERT_GE(list.size(), 142u);
  // Compares addresses, so a second list with equal contents would not pass.
  EXPECT_EQ(&list, &zbGetLocaleList());  // built once
  size_t builtIn = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].Name.empty());
    EXPECT_FALSE(zbLocaleIcuName(list[i].Id).empty()) << list[i].Name;
    // The round trip works only if no two entries share a name, because a lookup by name can
    // return just one of them.
    EXPECT_EQ(zbLocaleIdFromName(list[i].Name), static_cast<int32_t>(list[i].Id)) << list[i].Name;
    if (i > 0) {
      std::string a = list[i - 1].Name, b = list[i].Name;
      std::transform(a.begin(), a.end(), a.begin(), ::tolower);
      std::transform(b.begin(), b.end(), b.begin(), ::tolower);
      // Strictly less, so this rejects duplicates that differ only in case as well as a wrong
      // order.
      EXPECT_LT(a, b);
    }
    if (list[i].Name == "Afrikaans" || list[i].Name == "Vietnamese") ++builtIn;
  }
  EXPECT_EQ(builtIn, 2u);
  // Locales beyond the built-in table get ICU's English names.
  EXPECT_GT(zbLocaleIdFromName("Welsh (United Kingdom)"), 0);
}

TEST(UtilsLocale, IcuLocalesAndCodePagesOfLocales) {
  EXPECT_EQ(zbLocaleIcuName(0x0409), "en_US");
  EXPECT_EQ(zbLocaleIcuName(0x10407), "de_DE@collation=phonebook");
  EXPECT_EQ(zbLocaleIcuName(0x040A), "es_ES@collation=traditional");
  EXPECT_EQ(zbLocaleIcuName(0x30404), "zh_Hant_TW@collation=zhuyin");
  EXPECT_EQ(zbLocaleIcuName(0x12345), "");

  struct Case {
    uint32_t id;
    int32_t codePage;
  };
  const Case cases[] = {
      {0x0409, 1252}, {0x0407, 1252}, {0x0405, 1250}, {0x081A, 1250}, {0x0C1A, 1251},
      {0x0419, 1251}, {0x0408, 1253}, {0x041F, 1254}, {0x042C, 1254}, {0x040D, 1255},
      {0x0401, 1256}, {0x0429, 1256}, {0x0426, 1257}, {0x042A, 1258}, {0x041E, 874},
      {0x0411, 932},  {0x0804, 936},  {0x0412, 949},  {0x0404, 950},  {0x0C04, 950},
      {0x0439, 0},    {0x042B, 0},    {0x12345, -1},
  };
  // The expected value 0 stands for a known locale without an ANSI code page, while -1 stands for
  // an identifier that is not known at all.
  for (const auto& c : cases) EXPECT_EQ(zbLocaleAnsiCodePage(c.id), c.codePage) << std::hex << c.id;
}

TEST(UtilsLocale, ThreadCodePageFollowsThreadLocale) {
  EXPECT_EQ(zbGetThreadLocale(), 1033u);
  EXPECT_EQ(zbGetThreadCodePage(), 1252);
  zbSetThreadLocale(0x0419);
  EXPECT_EQ(zbGetThreadCodePage(), 1251);
  int32_t other = 0;
  std::thread([&] { other = zbGetThreadCodePage(); }).join();
  // The other thread still sees the default 1252 although this one has moved to 1251, so the
  // locale is kept per thread.
  EXPECT_EQ(other, 1252);
  zbSetThreadLocale(0x12345);
  // An unknown locale is accepted when it is set and shows up only here, as -1.
  EXPECT_EQ(zbGetThreadCodePage(), -1);
  // Later tests on this thread expect the default locale. 1033 is 0x0409.
  zbSetThreadLocale(1033);
  EXPECT_EQ(zbGetThreadCodePage(), 1252);
}

TEST(UtilsLocale, FormatSettingsAreCachedPerLocale) {
  const TzbFormatSettings& german = zbGetFormatSettings(0x0407);
  EXPECT_EQ(german.DecimalSeparator, ",");
  // The second call must return the same object, so callers get a reference to a cached entry and
  // not a fresh copy.
  EXPECT_EQ(&german, &zbGetFormatSettings(0x0407));
  EXPECT_EQ(zbGetFormatSettings(0x0409).DecimalSeparator, ".");
  // An unknown locale falls back to the default settings object itself and does not raise.
  EXPECT_EQ(&zbGetFormatSettings(0x12345), &zbDefaultFormatSettings());
}

TEST(UtilsLocale, NLSVersion) {
  TzbNLSVersionInfo info;
  ASSERT_TRUE(zbGetNLSVersion(0x0407, info));
  EXPECT_EQ(info.dwNLSVersionInfoSize, 32u);
  EXPECT_EQ(info.dwEffectiveId, 0x0407u);
  EXPECT_NE(info.dwNLSVersion, 0u);
  EXPECT_NE(info.dwDefinedVersion, 0u);
  TzbNLSVersionInfo again;
  zbGetNLSVersion(0x0407, again);
  // Two queries have to agree in every byte, as a version that changed between calls could not be
  // compared with a stored one.
  EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);

  EXPECT_FALSE(zbGetNLSVersion(0x12345, info));
  // The structure still held the German values from above, so a 0 shows that a failed call clears
  // it.
  EXPECT_EQ(info.dwEffectiveId, 0u);
  EXPECT_EQ(info.dwNLSVersion, 0u);
}

TEST(UtilsCodePage, ListNamesAndDefault) {
  EXPECT_EQ(zbCodePageNameFromId(1252), "ANSI - Latin I");
  EXPECT_EQ(zbCodePageNameFromId(437), "OEM - United States");
  EXPECT_EQ(zbCodePageNameFromId(65001), "UTF-8");
  EXPECT_EQ(zbCodePageNameFromId(12345), "<Unknown>");
  EXPECT_EQ(zbCodePageFromName("ansi - cyrillic"), 1251);
  // Only the listed name counts; the number written as text is refused.
  EXPECT_EQ(zbCodePageFromName("1252"), -1);
  EXPECT_EQ(zbCodePageFromName("Klingon"), -1);
  for (uint32_t cp : {437u, 850u, 852u, 866u, 874u, 932u, 936u, 949u, 950u, 1200u, 1201u, 1250u,
                      1252u, 1258u, 20127u, 28591u, 28605u, 65000u, 65001u})
    EXPECT_TRUE(zbIsKnownCodePage(cp)) << cp;
  EXPECT_FALSE(zbIsKnownCodePage(0));
  const auto& list = zbGetCodePageList();
  // Each listed name must lead back to its own identifier, so the names have to be unique.
  for (const auto& e : list) EXPECT_EQ(zbCodePageFromName(e.Name), static_cast<int32_t>(e.Id));

  EXPECT_EQ(zbDefaultCodePage(), 1252);
  zbSetDefaultCodePage(1251);
  EXPECT_EQ(zbDefaultCodePage(), 1251);
  EXPECT_EQ(zbVarDefaultCodePage(), 1251);  // one setting, also for Variants
  TzbFormatSettings s = zbDefaultFormatSettings();
  s.DecimalSeparator = "\xD0\x96";  // Ж is byte $C6 in code page 1251
  // The same conversion gave byte 0x80 for another sign under 1252. Here 0xC6 shows that the new
  // setting is used at once.
  EXPECT_EQ(zbFloatToAnsiStr(2.5, s), "2\xC6" "5");
  // Restored before the calls that must fail, so the last check can show that a refused value
  // changes nothing.
  zbSetDefaultCodePage(1252);
  try {
    zbSetDefaultCodePage(4711);
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9986u);
  }
  EXPECT_THROW(zbSetDefaultCodePage(0), EzbBaseException);
  EXPECT_EQ(zbDefaultCodePage(), 1252);
}

// ---------------------------------------------------------------------------
// Descriptors and mappings

bool IsOpen(int aFd) { return fcntl(aFd, F_GETFD) != -1; }

TEST(UtilsHandles, CloseTakesTheDescriptorOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The calls overwrite their argument, so copies are passed and fds keeps the numbers for the
  // later checks.
  int a = fds[0], b = fds[1];
  zbCloseHandleAndNil(a);
  EXPECT_EQ(a, 0);
  EXPECT_FALSE(IsOpen(fds[0]));
  // 0 means no descriptor here, so standard input is not closed by a second call.
  zbCloseHandleAndNil(a);  // 0: nothing to do

  zbCloseHandleAndInvalidate(b);
  EXPECT_EQ(b, -1);
  EXPECT_FALSE(IsOpen(fds[1]));
  zbCloseHandleAndInvalidate(b);  // -1: nothing to do
  int invalid = -1;
  zbCloseHandleAndNil(invalid);
  EXPECT_EQ(invalid, 0);

  // A descriptor that is no longer open: the system's error is raised.
  int stale = fds[0];
  try {
    // The number was closed above and nothing has been opened since, so the system has not given
    // it out again and reports EBADF.
    zbCloseHandleAndNil(stale);
    FAIL() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11047u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EBADF));
  }
  // The variable is cleared even though closing failed, so a later call will not try the same
  // number again.
  EXPECT_EQ(stale, 0);
}

TEST(UtilsHandles, EventIsSignalledThenClosed) {
  int event = eventfd(0, 0);
  ASSERT_GE(event, 0);
  // A duplicate shares the event's counter, so the signal can still be read after the original
  // descriptor is closed.
  int watcher = dup(event);
  zbSetEventCloseAndNil(event);
  EXPECT_EQ(event, 0);
  uint64_t count = 0;
  // This read blocks while the counter is 0, so it returns only because the event was signalled
  // before the close. Reading takes the count, which must be 1.
  ASSERT_EQ(read(watcher, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 1u);
  close(watcher);

  int none = -1;
  zbSetEventCloseAndNil(none);
  EXPECT_EQ(none, 0);
}

TEST(UtilsHandles, UnmapView) {
  const size_t length = 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(view, MAP_FAILED);
  // The call sets view to null, so the address is kept here for the check on the pages.
  void* address = view;
  zbUnmapViewAndNil(view, length);
  EXPECT_EQ(view, nullptr);
  // The pages are gone: mincore refuses unmapped addresses.
  unsigned char vec[2];
  // mincore fills one byte per page, and the two pages of the mapping match the size of vec.
  EXPECT_EQ(mincore(address, length, vec), -1);
  zbUnmapViewAndNil(view, length);  // nil: nothing to do
}

TEST(UtilsHandles, ConcurrentClosersCloseOnce) {
  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    int shared = fds[0];
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads race for one variable. One must take the descriptor and leave 0 behind, and the
    // other three must see 0 and do nothing.
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        try {
          zbCloseHandleAndNil(shared);
        } catch (...) {
          // A second close of the same number would fail and raise. Catching it here counts the
          // failure, where letting it leave the thread would end the process.
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared, 0);
  }
}

// ---------------------------------------------------------------------------
// System and hooks

TEST(UtilsSystem, PrivilegesMemoryAndVersion) {
  // Linux has no privileges of this kind, so the request is answered with false instead of an
  // error.
  EXPECT_FALSE(zbEnablePrivilege("SeLockMemoryPrivilege", true));
  EXPECT_TRUE(zbIsVistaOrLater());
  TzbMemoryStatusEx status;
  zbGlobalMemoryStatusEx(status);
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  // The page file total includes the physical memory, so it cannot be smaller, even on a machine
  // without swap.
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  EXPECT_GT(status.ullTotalVirtual, 0u);
  EXPECT_LT(status.ullAvailVirtual, status.ullTotalVirtual);
  EXPECT_EQ(status.ullAvailExtendedVirtual, 0u);
}

class Probe : public TObject {};

TEST(UtilsSystem, ValidObjectsComeFromTheRegistryOnly) {
  // Starts as a non-null value so that the null checks in the loop prove that a failed lookup
  // resets it.
  TObject* found = reinterpret_cast<TObject*>(1);
  // Random numbers, as a client might send: never dereferenced.
  for (uintptr_t n : {uintptr_t{0x12345678}, uintptr_t{1}, uintptr_t{0xDEADBEEF00}, uintptr_t{0}}) {
    EXPECT_FALSE(zbIsValidObject(reinterpret_cast<const void*>(n), found));
    EXPECT_EQ(found, nullptr);
  }

  Probe probe;
  // A real object is refused as well while it is not registered: only the registry decides.
  EXPECT_FALSE(zbIsValidObject(&probe, found));
  zbRegisterLiveObject(&probe);
  // Registering twice makes one entry and not a count of two, as the single removal below is
  // enough.
  zbRegisterLiveObject(&probe);
  EXPECT_TRUE(zbIsValidObject(&probe, found));
  EXPECT_EQ(found, &probe);
  zbUnregisterLiveObject(&probe);
  EXPECT_FALSE(zbIsValidObject(&probe, found));
  zbUnregisterLiveObject(&probe);  // unknown: nothing happens
}

TEST(UtilsSystem, RegistryUnderConcurrentUse) {
  constexpr int kThreads = 4, kObjects = 200;
  // Sized once before the threads start and not changed afterwards, so the addresses in the
  // registry stay valid.
  std::vector<Probe> probes(kThreads * kObjects);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Each thread works on its own 200 objects, so thread 1 uses indexes 200 to 399. The
        // registry is the only thing shared, and a wrong answer must come from there.
        for (int i = 0; i < kObjects; ++i) zbRegisterLiveObject(&probes[t * kObjects + i]);
        TObject* found = nullptr;
        for (int i = 0; i < kObjects; ++i)
          if (!zbIsValidObject(&probes[t * kObjects + i], found)) ++wrong;
        for (int i = 0; i < kObjects; ++i) zbUnregisterLiveObject(&probes[t * kObjects + i]);
        for (int i = 0; i < kObjects; ++i)
          if (zbIsValidObject(&probes[t * kObjects + i], found)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

uint32_t gDisconnected = 0;
uint32_t DisconnectHook(TObject* aObject) {
  // 1 means called with an object and 2 called with null, so the initial 0 stands for not called.
  gDisconnected = aObject ? 1 : 2;
  return 7;
}

TEST(UtilsSystem, Hooks) {
  Probe probe;
  // 0x80004001 is the COM code E_NOTIMPL, the answer while no hook is installed.
  EXPECT_EQ(zbDisconnectObject(&probe), 0x80004001u);
  zbSetDisconnectObjectHook(&DisconnectHook);
  EXPECT_EQ(zbGetDisconnectObjectHook(), &DisconnectHook);
  // The hook's own result is passed through unchanged.
  EXPECT_EQ(zbDisconnectObject(&probe), 7u);
  EXPECT_EQ(gDisconnected, 1u);
  zbSetDisconnectObjectHook(nullptr);
  EXPECT_EQ(zbDisconnectObject(&probe), 0x80004001u);

  int calls = 0;
  zbCallStateChangeHook();  // unset: nothing
  // The function refers to the local counter, so it has to be removed before this test returns.
  zbSetStateChangeHook([&] { ++calls; });
  zbCallStateChangeHook();
  zbCallStateChangeHook();
  EXPECT_EQ(calls, 2);
  zbSetStateChangeHook(nullptr);
  zbCallStateChangeHook();
  EXPECT_EQ(calls, 2);

  EXPECT_EQ(zbAppHomeSubDir(), "");
  zbSetAppHomeSubDir("Vendor/Server");
  EXPECT_EQ(zbAppHomeSubDir(), "Vendor/Server");
  // Set back to the empty value that this test itself expects at its start.
  zbSetAppHomeSubDir("");
}

}  // namespace

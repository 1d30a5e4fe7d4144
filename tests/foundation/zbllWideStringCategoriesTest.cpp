/*
 * Checks character category data at two levels: the ranges that zbReadCategoryRecords decodes, and
 * the answers zbCharInCategories gives for single UTF-16 units. The first test pins rows of the
 * shipped resource, the second and its closing sweep query units against category masks, and the
 * third feeds hand-made bytes to the decoder. Small helpers turn the decoded records into maps and
 * pairs that compare directly. The tests share no changing state, so their order does not matter.
 */
#include "foundation/zbllWideStringCategories.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"

namespace {

// Keyed by category ordinal; if a category came twice, the later record would replace the earlier
// one.
std::map<int, std::vector<TzbCategoryRange>> Records() {
  std::map<int, std::vector<TzbCategoryRange>> records;
  for (const TzbCategoryRecord& r : zbReadCategoryRecords(zbCategoriesResource()))
    records[r.Category] = r.Ranges;
  return records;
}

// aCount is an upper limit. Asking for 9 pairs of a shorter row returns the whole row, so the
// comparison also proves that no further range follows; asking for 3 checks just the start.
std::vector<std::pair<int32_t, int32_t>> Pairs(const std::vector<TzbCategoryRange>& aRanges,
                                               size_t aCount) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (size_t i = 0; i < aRanges.size() && i < aCount; ++i)
    pairs.emplace_back(aRanges[i].First, aRanges[i].Last);
  return pairs;
}

bool Contains(const std::vector<TzbCategoryRange>& aRanges, int32_t aChar) {
  for (const TzbCategoryRange& r : aRanges)
    if (r.First <= aChar && aChar <= r.Last) return true;
  return false;
}

}  // namespace

TEST(CharacterCategories, ResourceHoldsTheUnicode30Rows) {
  const auto records = Records();
  std::set<int> ordinals;
  for (const auto& [ordinal, ranges] : records) ordinals.insert(ordinal);
  std::set<int> expected;
  // Comparing whole sets catches an extra row as well as a missing one.
  for (int i = 0; i <= 47; ++i)
    if (i != ccOtherUnassigned) expected.insert(i);
  expected.insert(ccAssigned);
  EXPECT_EQ(ordinals, expected);

  using P = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Pairs(records.at(ccLetterUppercase), 3), (P{{65, 90}, {192, 214}, {216, 222}}));
  EXPECT_EQ(Pairs(records.at(ccSeparatorLine), 9), (P{{8232, 8232}}));
  EXPECT_EQ(Pairs(records.at(ccOtherControl), 9), (P{{0, 31}, {127, 159}}));
  EXPECT_EQ(Pairs(records.at(ccOtherSurrogate), 9), (P{{55296, 57343}}));
  // 543 is 0x21F, so U+0220 is the first gap, which the mask test below queries again.
  EXPECT_EQ(Pairs(records.at(ccAssigned), 1), (P{{0, 543}}));
  // Categories overlap: 10 lies here and also in the control range 0 to 31.
  EXPECT_EQ(Pairs(records.at(ccSeparatorParagraph), 9),
            (P{{10, 10}, {13, 13}, {28, 30}, {133, 133}, {8233, 8233}}));
  EXPECT_GT(records.at(ccOtherPrivate).back().Last, 0xFFFF);

  const auto& composed = records.at(ccComposed);
  for (int32_t c : {160, 168, 170, 192, 197}) EXPECT_TRUE(Contains(composed, c)) << c;
  EXPECT_FALSE(Contains(composed, 65));
}

TEST(CharacterCategories, CharInCategories) {
  struct Case {
    char16_t c;
    TzbCharacterCategories mask;
    bool expected;
  };
  const Case cases[] = {
      {u'\u2028', zbCategoryMask(ccSeparatorLine), true},
      {u'A', zbCategoryMask(ccLetterUppercase) | zbCategoryMask(ccLetterLowercase), true},
      {u'A', zbCategoryMask(ccLeftToRight), true},
      {u'a', zbCategoryMask(ccLetterUppercase), false},
      {u' ', zbCategoryMask(ccSeparatorSpace) & zbCategoryMask(ccWhiteSpace), false},
      {u' ', zbCategoryMask(ccWhiteSpace), true},
      {u'\u05D0', zbCategoryMask(ccRightToLeft), true},
      {u'\u0661', zbCategoryMask(ccArabicNumber), true},
      {u'\u20AF', zbCategoryMask(ccAssigned), true},  // in Unicode 3.0
      {u'\u20AF', zbCategoryMask(ccSymbolCurrency), true},
      {u'\u0220', zbCategoryMask(ccAssigned), false},  // added later
      {u'\u03F4', zbCategoryMask(ccAssigned), false},
      {u'\u03F4', ~TzbCharacterCategories{0}, false},
      {char16_t{0xD800}, zbCategoryMask(ccOtherSurrogate), true},
      {u'\uE000', zbCategoryMask(ccOtherPrivate), true},
      {u'\u00E9', zbCategoryMask(ccComposed), true},
      {u'\u00E9', 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbCharInCategories(c.c, c.mask), c.expected) << static_cast<int>(c.c);

  // The categories outside the shipped data never match.
  const TzbCharacterCategories absent = zbCategoryMask(ccOtherUnassigned) |
                                        zbCategoryMask(ccNonBreaking) |
                                        zbCategoryMask(ccHexDigit);
  // The counter is wider than char16_t, which would wrap at 0xFFFF and never end the loop.
  for (uint32_t c = 0; c <= 0xFFFF; ++c)
    ASSERT_FALSE(zbCharInCategories(static_cast<char16_t>(c), absent)) << c;
}

TEST(CharacterCategories, MalformedResourceIsRefused) {
  // A record is a category byte, a little-endian 32-bit count, then 8 bytes per range. For the
  // huge count, 0x1FFFFFFF * 8 is 0xFFFFFFF8, or -8 as a signed 32-bit size, so the length check
  // must not multiply in that width.
  const std::vector<std::vector<uint8_t>> cases = {
      {0x00},                                     // ends inside the count
      {0x00, 0x01, 0x00, 0x00, 0x00},             // count beyond the bytes
      {0x00, 0xFF, 0xFF, 0xFF, 0xFF},             // negative count
      {0x00, 0xFF, 0xFF, 0xFF, 0x1F},             // huge count
      {0x00, 0x01, 0x00, 0x00, 0x00, 2, 0, 0, 0, 1, 0, 0, 0},  // first above last
      {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0},  // negative
  };
  for (const auto& bytes : cases) {
    try {
      zbReadCategoryRecords(bytes);
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
    }
  }
  const std::vector<uint8_t> good = {70, 0x01, 0x00, 0x00, 0x00, 1, 0, 0, 0, 2, 0, 0, 0};
  const auto records = zbReadCategoryRecords(good);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Category, 70);
  EXPECT_EQ(records[0].Ranges[0].Last, 2);
  // Ending between records is the normal end, so empty input gives no records and no error.
  EXPECT_TRUE(zbReadCategoryRecords({}).empty());
}

#pragma once
// Unicode character categories of UTF-16 code units, as the full-text token
// filters test them: general categories, bidirectional classes, composed and
// assigned characters of the Unicode 3.0 character database.

#include <cstdint>
#include <span>
#include <vector>

// Ordinals are stored (as bit numbers of TzbCharacterCategories): never
// reorder.
enum TzbCharacterCategory : uint8_t {
  ccLetterUppercase,
  ccLetterLowercase,
  ccLetterTitlecase,
  ccMarkNonSpacing,
  ccMarkSpacingCombining,
  ccMarkEnclosing,
  ccNumberDecimalDigit,
  ccNumberLetter,
  ccNumberOther,
  ccSeparatorSpace,
  ccSeparatorLine,
  ccSeparatorParagraph,
  ccOtherControl,
  ccOtherFormat,
  ccOtherSurrogate,
  ccOtherPrivate,
  ccOtherUnassigned,
  ccLetterModifier,
  ccLetterOther,
  ccPunctuationConnector,
  ccPunctuationDash,
  ccPunctuationOpen,
  ccPunctuationClose,
  ccPunctuationInitialQuote,
  ccPunctuationFinalQuote,
  ccPunctuationOther,
  ccSymbolMath,
  ccSymbolCurrency,
  ccSymbolModifier,
  ccSymbolOther,
  ccLeftToRight,
  ccLeftToRightEmbedding,
  ccLeftToRightOverride,
  ccRightToLeft,
  ccRightToLeftArabic,
  ccRightToLeftEmbedding,
  ccRightToLeftoverride,
  ccPopDirectionalFormat,
  ccEuropeanNumber,
  ccEuropeanNumberSeparator,
  ccEuropeanNumberTerminator,
  ccArabicNumber,
  ccCommonNumberSeparator,
  ccBoundaryNeutral,
  ccSegmentSeparator,
  ccWhiteSpace,
  ccOtherNeutrals,
  ccComposed,
  ccNonBreaking,
  ccSymmetric,
  ccHexDigit,
  ccQuotationMark,
  ccMirroring,
  ccSpaceOther,
  ccAssigned,
};

// A set of categories: bit n stands for the category of ordinal n.
using TzbCharacterCategories = uint64_t;

constexpr TzbCharacterCategories zbCategoryMask(TzbCharacterCategory aCategory) noexcept {
  return TzbCharacterCategories{1} << aCategory;
}

// True when aChar belongs to one of aCategories. The table is built from the
// category resource on the first call; later calls take no lock.
bool zbCharInCategories(char16_t aChar, TzbCharacterCategories aCategories);

// The category resource: records one after the other, each a category
// ordinal (1 byte), a range count (int32) and that many inclusive ranges of
// code points (two int32), little-endian. Generated at build time from the
// characters Unicode 3.0 assigned.
std::span<const uint8_t> zbCategoriesResource() noexcept;

struct TzbCategoryRange {
  int32_t First = 0;
  int32_t Last = 0;
};
struct TzbCategoryRecord {
  uint8_t Category = 0;
  std::vector<TzbCategoryRange> Ranges;
};
// The records of a category resource. A count or range that does not fit
// the bytes left, a negative count, or a range whose first code point is
// negative or above its last raises 15498.
std::vector<TzbCategoryRecord> zbReadCategoryRecords(std::span<const uint8_t> aData);

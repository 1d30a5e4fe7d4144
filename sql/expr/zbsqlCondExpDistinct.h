#pragma once
// Value hashes, the distinct-value set, the position and segment routines,
// time-part addition and the sorts (zbsqlCondExpDistinct.cpp).

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbRtl.h"
#include "platform/zbVariant.h"

class TzbLocaleDescriptor;

// ---------------------------------------------------------------------------
// Value hashes and the distinct-value set

// Rotates left by one bit and XORs in each byte before the first zero byte.
uint32_t zbSqlHashBytes(const char* aBytes) noexcept;
// The hash of the text's sort key under aLocale (the thread's locale without
// flags when nil): texts the locale's collation holds equal hash alike.
uint32_t zbSqlStringHash(std::u16string_view aText, const TzbLocaleDescriptor* aLocale);
// Integers by value within their kind (sign-extended), doubles, currencies,
// dates and 64-bit integers by their 64 bits folded, OLE strings by
// zbSqlStringHash; every other kind 0.
uint32_t zbSqlVariantHash(const Variant& aValue, const TzbLocaleDescriptor* aLocale);

// A set of distinct values in 967 chains that never grow in number. Two
// values are the same when they hash alike and the general Variant equality
// holds (two Nulls are the same; Null differs from everything else; numbers
// of different kinds that hash alike compare by value; two byte arrays by
// their bytes; values that cannot be compared differ). Equality ignores the
// locale: strings that collate equal share a chain but are both kept unless
// identical. Used by one aggregate or range read on its statement's thread.
class TzbSqlUniqueVariantList : public TzbObject {
  ZB_CLASS(TzbSqlUniqueVariantList, TzbObject)

 public:
  static constexpr uint32_t kBuckets = 967;

  // aLocaleDesc (not owned, may be nil) hashes strings; it must outlive the set.
  explicit TzbSqlUniqueVariantList(const TzbLocaleDescriptor* aLocaleDesc);
  ~TzbSqlUniqueVariantList() override;
  TzbSqlUniqueVariantList(const TzbSqlUniqueVariantList&) = delete;
  TzbSqlUniqueVariantList& operator=(const TzbSqlUniqueVariantList&) = delete;

  // True when aValue was not in the set and a copy has been added; False
  // when the same value was there.
  bool AddValue(const Variant& aValue);
  // Frees every entry.
  void Clear() noexcept;

 private:
  struct TSqlHashEntry {
    TSqlHashEntry* Next;
    uint32_t Hash;
    Variant Value;
  };

  std::array<TSqlHashEntry*, kBuckets> HashTable{};
  const TzbLocaleDescriptor* FLocaleDesc;
};

// ---------------------------------------------------------------------------
// Shared value routines

inline TzbVarType zbSqlVarType(const Variant& aValue) noexcept { return aValue.VarType(); }

// 1-based position of the first aCh in aText; 0 when none.
int32_t zbSqlCharPos(char16_t aCh, std::u16string_view aText) noexcept;
// 1-based position of the first aSub in aText; 1 for an empty aSub; 0 when
// it does not occur.
int32_t zbSqlStrPos(std::u16string_view aSub, std::u16string_view aText) noexcept;

// The segment routines of compiled LIKE patterns. aPattern and aMask hold
// aPatLen units, aText aTextLen; indices are 0-based.
//
// Whether the aPatLen units of aText from aIndex on equal aPattern's; False
// when fewer than aPatLen units remain from aIndex.
bool zbSqlSegmentAt(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                    int32_t aTextLen, int32_t aIndex) noexcept;
// As zbSqlSegmentAt, but a position whose aMask unit is "_" matches any unit.
bool zbSqlMatchSegmentAt(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                         const char16_t* aText, int32_t aTextLen, int32_t aIndex) noexcept;
// The index just after the first occurrence of aPattern in aText that
// begins at or after aStart; -1 when none. The caller guarantees that
// aPatLen units remain from aStart (an internal assertion otherwise).
int32_t zbSqlFindSegment(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                         int32_t aTextLen, int32_t aStart);
int32_t zbSqlFindMaskedSegment(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                               const char16_t* aText, int32_t aTextLen, int32_t aStart);

// aValue plus the amounts, each unit carrying at most once into the next;
// a unit still out of range raises the time encoding's error.
TDateTime zbSqlAddTimeParts(TDateTime aValue, int32_t aHours, int32_t aMinutes, int32_t aSeconds,
                            int32_t aMilliseconds);

using TzbDynDoubleArray = std::vector<double>;
using TzbDynVariantArray = std::vector<Variant>;
// Sort a[aLo..aHi] ascending in place (quicksort; equal elements in no
// particular order). Variants keep their kinds and sort by the general
// Variant ordering, whose conversion errors propagate.
void zbSqlSortDoubles(TzbDynDoubleArray& a, int32_t aLo, int32_t aHi);
void zbSqlSortVariants(TzbDynVariantArray& a, int32_t aLo, int32_t aHi);

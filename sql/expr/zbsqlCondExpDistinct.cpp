// Value hashes and the distinct-value set, the position and segment routines
// of POSITION and LIKE, the addition of time parts, and the sorts of the
// median aggregates.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllCollation.h"
#include "sql/expr/zbsqlCondExpDistinct.h"

namespace {

[[noreturn]] void CondExpDistinctAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

uint32_t Fold64(uint64_t aBits) noexcept {
  return static_cast<uint32_t>(aBits) ^ static_cast<uint32_t>(aBits >> 32);
}

}  // namespace

// --- Hashes ------------------------------------------------------------------

uint32_t zbSqlHashBytes(const char* aBytes) noexcept {
  uint32_t hash = 0;
  for (const auto* p = reinterpret_cast<const uint8_t*>(aBytes); *p; ++p)
    hash = std::rotl(hash, 1) ^ *p;
  return hash;
}

uint32_t zbSqlStringHash(std::u16string_view aText, const TzbLocaleDescriptor* aLocale) {
  const TzbCollation& collation =
      aLocale ? zbSharedCollation(aLocale->Locale(), aLocale->GetFlags()) : zbSharedCollation(0, 0);
  return zbSqlHashBytes(collation.SortKey(aText).c_str());
}

uint32_t zbSqlVariantHash(const Variant& aValue, const TzbLocaleDescriptor* aLocale) {
  // The mask alone would take a byte array for a byte.
  if (aValue.IsArray()) return 0;
  switch (aValue.VarType() & varTypeMask) {
    case varBoolean:
      return aValue.AsBoolean() ? 0xFFFFFFFFu : 0;
    case varSmallint:
    case varShortInt:
    case varInteger:
    case varLongWord:
    case varByte:
    case varWord:
      // Each kind's value, sign- or zero-extended, in 32 bits.
      return static_cast<uint32_t>(aValue.AsInt64());
    case varSingle:
      return std::bit_cast<uint32_t>(static_cast<float>(aValue.AsDouble()));
    case varDouble:
    case varDate:
      return Fold64(std::bit_cast<uint64_t>(aValue.AsDouble()));
    case varCurrency:
      return Fold64(static_cast<uint64_t>(aValue.AsCurrency()));
    case varInt64:
      return Fold64(static_cast<uint64_t>(aValue.AsInt64()));
    case varOleStr:
      if (const std::u16string* text = aValue.OleStr()) return zbSqlStringHash(*text, aLocale);
      return 0;
    default:
      return 0;
  }
}

// --- TzbSqlUniqueVariantList -------------------------------------------------

namespace {

bool IsByteArray(const Variant& aValue) noexcept {
  return (aValue.VarType() & 0x2FFF) == (varArray | varByte);
}

// The general Variant equality, made total: values that cannot be compared
// (a text that is no number against a number, arrays) are different, so
// that whether two values meet never decides whether an error is raised.
bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (IsByteArray(a) || IsByteArray(b))
    return IsByteArray(a) && IsByteArray(b) && a.AsBytes() == b.AsBytes();
  try {
    return VarCompareValue(a, b) == vrEqual;
  } catch (const EVariantError&) {
    return false;
  }
}

}  // namespace

TzbSqlUniqueVariantList::TzbSqlUniqueVariantList(const TzbLocaleDescriptor* aLocaleDesc)
    : FLocaleDesc(aLocaleDesc) {}

TzbSqlUniqueVariantList::~TzbSqlUniqueVariantList() { Clear(); }

bool TzbSqlUniqueVariantList::AddValue(const Variant& aValue) {
  const uint32_t hash = zbSqlVariantHash(aValue, FLocaleDesc);
  TSqlHashEntry*& head = HashTable[hash % kBuckets];
  // Values that hash apart are different even when they share the chain,
  // as they are when they land in different chains.
  for (const TSqlHashEntry* entry = head; entry; entry = entry->Next)
    if (entry->Hash == hash && SameValue(entry->Value, aValue)) return false;
  head = new TSqlHashEntry{head, hash, aValue};
  return true;
}

void TzbSqlUniqueVariantList::Clear() noexcept {
  for (TSqlHashEntry*& head : HashTable) {
    while (TSqlHashEntry* entry = head) {
      head = entry->Next;
      delete entry;
    }
  }
}

// --- Positions and segments --------------------------------------------------

int32_t zbSqlCharPos(char16_t aCh, std::u16string_view aText) noexcept {
  const size_t at = aText.find(aCh);
  return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

int32_t zbSqlStrPos(std::u16string_view aSub, std::u16string_view aText) noexcept {
  if (aSub.empty()) return 1;
  const size_t at = aText.find(aSub);
  return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

namespace {

// Whether aPatLen units remain in aText from aIndex: the segment may be read.
bool SegmentFits(int32_t aPatLen, int32_t aTextLen, int32_t aIndex) noexcept {
  return aPatLen >= 0 && aIndex >= 0 && aIndex <= aTextLen &&
         static_cast<int64_t>(aTextLen) - aIndex >= aPatLen;
}

bool MaskedMatch(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                 const char16_t* aText) noexcept {
  for (int32_t i = 0; i < aPatLen; ++i)
    if (aMask[i] != u'_' && aPattern[i] != aText[i]) return false;
  return true;
}

}  // namespace

bool zbSqlSegmentAt(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                    int32_t aTextLen, int32_t aIndex) noexcept {
  if (!SegmentFits(aPatLen, aTextLen, aIndex)) return false;
  return aPatLen == 0 ||
         std::memcmp(aPattern, aText + aIndex, static_cast<size_t>(aPatLen) * sizeof(char16_t)) == 0;
}

bool zbSqlMatchSegmentAt(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                         const char16_t* aText, int32_t aTextLen, int32_t aIndex) noexcept {
  if (!SegmentFits(aPatLen, aTextLen, aIndex)) return false;
  return MaskedMatch(aPattern, aMask, aPatLen, aText + aIndex);
}

int32_t zbSqlFindSegment(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                         int32_t aTextLen, int32_t aStart) {
  if (!SegmentFits(aPatLen, aTextLen, aStart)) CondExpDistinctAssertionFailure(__LINE__);
  const size_t bytes = static_cast<size_t>(aPatLen) * sizeof(char16_t);
  for (int32_t p = aStart; aTextLen - p >= aPatLen; ++p)
    if (bytes == 0 || std::memcmp(aPattern, aText + p, bytes) == 0) return p + aPatLen;
  return -1;
}

int32_t zbSqlFindMaskedSegment(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                               const char16_t* aText, int32_t aTextLen, int32_t aStart) {
  if (!SegmentFits(aPatLen, aTextLen, aStart)) CondExpDistinctAssertionFailure(__LINE__);
  for (int32_t p = aStart; aTextLen - p >= aPatLen; ++p)
    if (MaskedMatch(aPattern, aMask, aPatLen, aText + p)) return p + aPatLen;
  return -1;
}

// --- Time parts --------------------------------------------------------------

namespace {

// One carry or borrow at most: a unit still out of range stays so, and the
// time encoding refuses it.
void Carry(int64_t& aUnit, int64_t& aNext, int64_t aLimit) noexcept {
  if (aUnit >= aLimit) {
    aUnit -= aLimit;
    ++aNext;
  } else if (aUnit < 0) {
    aUnit += aLimit;
    --aNext;
  }
}

}  // namespace

TDateTime zbSqlAddTimeParts(TDateTime aValue, int32_t aHours, int32_t aMinutes, int32_t aSeconds,
                            int32_t aMilliseconds) {
  uint16_t hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(aValue, hour, minute, second, msec);
  int64_t h = hour, m = minute, s = second, ms = msec, days = 0;
  ms += aMilliseconds % 1000;
  s += aMilliseconds / 1000;
  Carry(ms, s, 1000);
  s += aSeconds % 60;
  m += aSeconds / 60;
  Carry(s, m, 60);
  m += aMinutes % 60;
  h += aMinutes / 60;
  Carry(m, h, 60);
  h += aHours % 24;
  days += aHours / 24;
  Carry(h, days, 24);
  auto unit = [](int64_t aUnit) {
    // Beyond int range the encoding refuses it all the same.
    return static_cast<int>(std::clamp<int64_t>(aUnit, -1, 1000000));
  };
  return std::trunc(aValue) + EncodeTime(unit(h), unit(m), unit(s), unit(ms)) +
         static_cast<double>(days);
}

// --- Sorts -------------------------------------------------------------------

namespace {

// The quicksort of both sorts. The pivot is followed by index through the
// exchanges, so Variants are never copied; the scans stay within the range
// even under an order that is not consistent (mixed kinds). The smaller part
// recurses and the larger continues the loop, so the depth stays
// logarithmic.
template <class T, class TLess>
void QuickSort(std::vector<T>& a, int32_t aLo, int32_t aHi, TLess aLess) {
  while (aLo < aHi) {
    int32_t i = aLo;
    int32_t j = aHi;
    int32_t pivot = aLo + (aHi - aLo) / 2;
    do {
      while (i < aHi && aLess(a[i], a[pivot])) ++i;
      while (j > aLo && aLess(a[pivot], a[j])) --j;
      if (i <= j) {
        if (i != j) {
          std::swap(a[i], a[j]);
          if (pivot == i)
            pivot = j;
          else if (pivot == j)
            pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - aLo < aHi - i) {
      if (aLo < j) QuickSort(a, aLo, j, aLess);
      aLo = i;
    } else {
      if (i < aHi) QuickSort(a, i, aHi, aLess);
      aHi = j;
    }
  }
}

void CheckRange(size_t aSize, int32_t aLo, int32_t aHi) {
  if (aLo < aHi && (aLo < 0 || static_cast<size_t>(aHi) >= aSize)) CondExpDistinctAssertionFailure(__LINE__);
}

}  // namespace

void zbSqlSortDoubles(TzbDynDoubleArray& a, int32_t aLo, int32_t aHi) {
  CheckRange(a.size(), aLo, aHi);
  QuickSort(a, aLo, aHi, [](double x, double y) { return x < y; });
}

void zbSqlSortVariants(TzbDynVariantArray& a, int32_t aLo, int32_t aHi) {
  CheckRange(a.size(), aLo, aHi);
  QuickSort(a, aLo, aHi,
            [](const Variant& x, const Variant& y) { return VarCompareValue(x, y) == vrLessThan; });
}

/*
 * Finds, takes, sets and moves bits in 1024-bit bitmaps that several threads may change at once. A
 * change goes first to the word, by compare-and-exchange or one atomic operation; AfterWordChange
 * then compares the old and new word and carries the change to the summaries. Searches from either
 * end start at the non-empty summary to skip empty words, while searches from a given bit read the
 * words themselves. Bit numbers given to test, take, put and toggle must lie in 0 to 1023, as they
 * are not checked.
 */
#include "foundation/memory/zbmmBitmapUtils.h"

#include <atomic>
#include <bit>

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

std::atomic_ref<uint32_t> Ref(uint32_t& aWord) noexcept { return std::atomic_ref<uint32_t>(aWord); }

uint32_t Load(const uint32_t& aWord) noexcept {
  // The cast only gives atomic_ref the non-const object it is declared for; the load writes
  // nothing.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(aWord)).load(std::memory_order_acquire);
}

// Flips summary bit aWord of aSummary; true when the flip turned the whole
// summary to zero or away from zero.
bool FlipSummary(uint32_t& aSummary, int aWord) noexcept {
  const uint32_t mask = 1u << aWord;
  const uint32_t before = Ref(aSummary).fetch_xor(mask, std::memory_order_acq_rel);
  // With aWord 3 the mask is 8: a summary of 0 becomes 8 and one of 8 becomes 0, both reported,
  // while 9 becomes 1 and is not.
  return before == 0 || before == mask;
}

// The summary flips a word change from aOld to aNew calls for; true when the
// bitmap's emptiness changed.
bool AfterWordChange(TzbBitmap1024& aBitmap, int aWord, uint32_t aOld, uint32_t aNew) noexcept {
  // One change can flip both summaries, as when a move takes a word from all ones to 0. Only the
  // non-empty summary decides the result.
  if ((aOld == kAllOnes) != (aNew == kAllOnes)) FlipSummary(aBitmap.bmpFull, aWord);
  if ((aOld == 0) != (aNew == 0)) return FlipSummary(aBitmap.bmpNonEmpty, aWord);
  return false;
}

// aValue must not be 0: the result would be -1 here and 32 in LowestBit, neither of them a bit
// number.
int HighestBit(uint32_t aValue) noexcept { return 31 - std::countl_zero(aValue); }
int LowestBit(uint32_t aValue) noexcept { return std::countr_zero(aValue); }

template <bool kHighest>
int TakeOne(TzbBitmap1024& aBitmap, bool& aEmptinessChanged) noexcept {
  aEmptinessChanged = false;
  // Words whose summary bit is set but which turn out empty (a flip still on
  // its way) are passed over rather than waited for.
  uint32_t candidates = Load(aBitmap.bmpNonEmpty);
  while (candidates) {
    const int w = kHighest ? HighestBit(candidates) : LowestBit(candidates);
    uint32_t word = Load(aBitmap.bmpWords[w]);
    while (word) {
      const int b = kHighest ? HighestBit(word) : LowestBit(word);
      const uint32_t next = word & ~(1u << b);
      // A failed exchange reloads word, so the bit is chosen anew from the current value. On
      // success word still holds the old value, which AfterWordChange needs. Taking the highest
      // bit of word 2 holding 0x5 leaves 0x1 and returns 66.
      if (Ref(aBitmap.bmpWords[w])
              .compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
        aEmptinessChanged = AfterWordChange(aBitmap, w, word, next);
        return w * 32 + b;
      }
    }
    candidates &= ~(1u << w);
  }
  // A bit whose summary flip came after the load above is not seen, so under contention -1 does
  // not prove that all words are 0.
  return -1;
}

}  // namespace

void zbBitmapClear(TzbBitmap1024& aBitmap) noexcept { aBitmap = TzbBitmap1024{}; }

// Derives both summaries from the words alone, so a caller can fill bmpWords directly and call
// this once; words 0 and 1 all ones give 3 in both.
void zbBitmapRecalc(TzbBitmap1024& aBitmap) noexcept {
  uint32_t nonEmpty = 0;
  uint32_t full = 0;
  for (int w = 0; w < 32; ++w) {
    if (aBitmap.bmpWords[w] != 0) nonEmpty |= 1u << w;
    if (aBitmap.bmpWords[w] == kAllOnes) full |= 1u << w;
  }
  aBitmap.bmpNonEmpty = nonEmpty;
  aBitmap.bmpFull = full;
}

bool zbBitmapTest(const TzbBitmap1024& aBitmap, int aBit) noexcept {
  return (Load(aBitmap.bmpWords[aBit >> 5]) >> (aBit & 31)) & 1;
}

bool zbBitmapIsEmpty(const TzbBitmap1024& aBitmap) noexcept { return Load(aBitmap.bmpNonEmpty) == 0; }

int zbBitmapFindHighest(const TzbBitmap1024& aBitmap) noexcept {
  uint32_t candidates = Load(aBitmap.bmpNonEmpty);
  while (candidates) {
    const int w = HighestBit(candidates);
    if (const uint32_t word = Load(aBitmap.bmpWords[w])) return w * 32 + HighestBit(word);
    candidates &= ~(1u << w);
  }
  return -1;
}

int zbBitmapFindNext(const TzbBitmap1024& aBitmap, int aFrom) noexcept {
  if (aFrom < 0) aFrom = 0;
  // A start of 1024 skips the loop and gives -1, so a caller may go on from the last bit plus 1.
  for (int w = aFrom >> 5; w < 32; ++w) {
    uint32_t word = Load(aBitmap.bmpWords[w]);
    // From 37, word 1 loses its bits 0 to 4; later words count whole.
    if (w == aFrom >> 5) word &= kAllOnes << (aFrom & 31);
    if (word) return w * 32 + LowestBit(word);
  }
  return -1;
}

int zbBitmapFindPrevious(const TzbBitmap1024& aBitmap, int aFrom) noexcept {
  if (aFrom >= zbBitmapBitCount) aFrom = zbBitmapBitCount - 1;
  for (int w = aFrom >> 5; w >= 0; --w) {
    uint32_t word = Load(aBitmap.bmpWords[w]);
    // From 37 the shift is 26, leaving the mask 0x3F: bits 0 to 5 of word 1. A negative aFrom
    // never gets here, as w starts below 0.
    if (w == aFrom >> 5) word &= kAllOnes >> (31 - (aFrom & 31));
    if (word) return w * 32 + HighestBit(word);
  }
  return -1;
}

int zbBitmapTakeHighest(TzbBitmap1024& aBitmap) noexcept {
  bool changed;
  return TakeOne<true>(aBitmap, changed);
}

int zbBitmapTakeLowest(TzbBitmap1024& aBitmap) noexcept {
  bool changed;
  return TakeOne<false>(aBitmap, changed);
}

int zbBitmapTakeHighestEx(TzbBitmap1024& aBitmap, bool& aEmptinessChanged) noexcept {
  return TakeOne<true>(aBitmap, aEmptinessChanged);
}

bool zbBitmapTake(TzbBitmap1024& aBitmap, int aBit) noexcept {
  bool changed;
  return zbBitmapTakeEx(aBitmap, aBit, changed);
}

bool zbBitmapTakeEx(TzbBitmap1024& aBitmap, int aBit, bool& aEmptinessChanged) noexcept {
  aEmptinessChanged = false;
  const int w = aBit >> 5;
  const uint32_t mask = 1u << (aBit & 31);
  uint32_t word = Load(aBitmap.bmpWords[w]);
  do {
    // Tested again on each retry, so of two threads taking the same bit only one gets true.
    if (!(word & mask)) return false;
  } while (!Ref(aBitmap.bmpWords[w])
                .compare_exchange_weak(word, word & ~mask, std::memory_order_acq_rel, std::memory_order_acquire));
  aEmptinessChanged = AfterWordChange(aBitmap, w, word, word & ~mask);
  return true;
}

bool zbBitmapPut(TzbBitmap1024& aBitmap, int aBit) noexcept {
  bool changed;
  return zbBitmapPutEx(aBitmap, aBit, changed);
}

bool zbBitmapPutEx(TzbBitmap1024& aBitmap, int aBit, bool& aEmptinessChanged) noexcept {
  aEmptinessChanged = false;
  const int w = aBit >> 5;
  const uint32_t mask = 1u << (aBit & 31);
  uint32_t word = Load(aBitmap.bmpWords[w]);
  do {
    if (word & mask) return false;
  } while (!Ref(aBitmap.bmpWords[w])
                .compare_exchange_weak(word, word | mask, std::memory_order_acq_rel, std::memory_order_acquire));
  aEmptinessChanged = AfterWordChange(aBitmap, w, word, word | mask);
  return true;
}

void zbBitmapToggle(TzbBitmap1024& aBitmap, int aBit) noexcept { zbBitmapToggleEx(aBitmap, aBit); }

bool zbBitmapToggleEx(TzbBitmap1024& aBitmap, int aBit) noexcept {
  const int w = aBit >> 5;
  const uint32_t mask = 1u << (aBit & 31);
  // The exclusive-or cannot fail, so no retry is needed, and the returned old value is enough to
  // work out the new one.
  const uint32_t old = Ref(aBitmap.bmpWords[w]).fetch_xor(mask, std::memory_order_acq_rel);
  return AfterWordChange(aBitmap, w, old, old ^ mask);
}

TzbBitmapMoveResult zbBitmapMoveAll(TzbBitmap1024& aSource, TzbBitmap1024& aDest) noexcept {
  TzbBitmapMoveResult result{false, false};
  // Every word is looked at: a summary bit may lag its word.
  for (int w = 0; w < 32; ++w) {
    if (Load(aSource.bmpWords[w]) == 0) continue;
    const uint32_t bits = Ref(aSource.bmpWords[w]).exchange(0, std::memory_order_acq_rel);
    // Another thread may have emptied the word since the look above; then there is nothing to add
    // or report.
    if (!bits) continue;
    result.SourceChanged ^= AfterWordChange(aSource, w, bits, 0);
    // From the exchange until this line the bits are in neither bitmap, so other threads find them
    // on neither side.
    const uint32_t old = Ref(aDest.bmpWords[w]).fetch_or(bits, std::memory_order_acq_rel);
    // Exclusive-or folds the reports of all words into one, so two opposite changes cancel and the
    // caller toggles at most once per side.
    result.DestChanged ^= AfterWordChange(aDest, w, old, old | bits);
  }
  return result;
}

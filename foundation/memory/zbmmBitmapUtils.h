#pragma once
// 1024-bit bitmaps with two summary words, changed only with atomic
// operations. bmpNonEmpty has bit w set when word w is not 0, bmpFull when
// word w has all 32 bits set.
//
// Summary bits are flipped (exclusive-or) by the thread whose change of a
// word made it turn empty or non-empty (full or not full). Concurrent changes
// may flip a summary in either order, so a summary can be briefly out of
// step with its words; once every flip has landed it is exact. The same rule
// holds one level up: a caller keeps a bitmap of bitmaps by toggling its bit
// whenever a routine here reports that the lower bitmap's emptiness changed.
// That report means "the whole bitmap turned empty or non-empty"; under
// contention it can name either direction, and toggling on every report is
// what keeps the level above exact.

#include <cstdint>

struct TzbBitmap1024 {
  uint32_t bmpNonEmpty;
  uint32_t bmpFull;
  uint32_t bmpWords[32];
};
static_assert(sizeof(TzbBitmap1024) == 136);

inline constexpr int zbBitmapBitCount = 1024;

// Not atomic: for bitmaps nobody else sees yet.
void zbBitmapClear(TzbBitmap1024& aBitmap) noexcept;
void zbBitmapRecalc(TzbBitmap1024& aBitmap) noexcept;

bool zbBitmapTest(const TzbBitmap1024& aBitmap, int aBit) noexcept;
// True when the summary shows no word with a bit set.
bool zbBitmapIsEmpty(const TzbBitmap1024& aBitmap) noexcept;
// The highest set bit, -1 when empty; changes nothing.
int zbBitmapFindHighest(const TzbBitmap1024& aBitmap) noexcept;
// The lowest set bit at or above aFrom, -1 when none; changes nothing.
int zbBitmapFindNext(const TzbBitmap1024& aBitmap, int aFrom) noexcept;
// The highest set bit at or below aFrom, -1 when none; changes nothing.
int zbBitmapFindPrevious(const TzbBitmap1024& aBitmap, int aFrom) noexcept;

// Clear the highest (lowest) set bit and return it; -1 when empty.
int zbBitmapTakeHighest(TzbBitmap1024& aBitmap) noexcept;
int zbBitmapTakeLowest(TzbBitmap1024& aBitmap) noexcept;
// aEmptinessChanged: the bitmap turned empty (see the top of this header).
int zbBitmapTakeHighestEx(TzbBitmap1024& aBitmap, bool& aEmptinessChanged) noexcept;
// Clears aBit; false when it was clear.
bool zbBitmapTake(TzbBitmap1024& aBitmap, int aBit) noexcept;
bool zbBitmapTakeEx(TzbBitmap1024& aBitmap, int aBit, bool& aEmptinessChanged) noexcept;

// Sets aBit; false when it was already set.
bool zbBitmapPut(TzbBitmap1024& aBitmap, int aBit) noexcept;
// aEmptinessChanged: the bitmap was empty before.
bool zbBitmapPutEx(TzbBitmap1024& aBitmap, int aBit, bool& aEmptinessChanged) noexcept;

void zbBitmapToggle(TzbBitmap1024& aBitmap, int aBit) noexcept;
// True when the toggle turned the bitmap empty or non-empty.
bool zbBitmapToggleEx(TzbBitmap1024& aBitmap, int aBit) noexcept;

// Whether the emptiness of each side changed an odd number of times.
struct TzbBitmapMoveResult {
  bool SourceChanged;
  bool DestChanged;
};
// Takes every word of aSource (exchange with 0) and adds its bits to aDest.
TzbBitmapMoveResult zbBitmapMoveAll(TzbBitmap1024& aSource, TzbBitmap1024& aDest) noexcept;

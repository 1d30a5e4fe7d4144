/*
 * Exercises a two-level bitmap of 1024 bits: 32-bit words hold the bits, and two summary masks
 * with one bit per word tell which words are non-empty and which are full. The single-threaded
 * tests compare those masks with ones recalculated from the words, and check what the operations
 * report: whether a bit changed and whether the bitmap went between empty and non-empty. The last
 * test runs takes and puts on several threads and uses the reported changes to keep a second
 * bitmap in step with the first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "foundation/memory/zbmmBitmapUtils.h"

namespace {

// The summaries a bitmap's words call for.
void ExpectSummariesMatchWords(const TzbBitmap1024& aBitmap) {
  TzbBitmap1024 expected = aBitmap;
  // The recalculation works on the copy, so the bitmap under test keeps the masks its own
  // operations left and any drift shows as a difference.
  zbBitmapRecalc(expected);
  EXPECT_EQ(aBitmap.bmpNonEmpty, expected.bmpNonEmpty);
  EXPECT_EQ(aBitmap.bmpFull, expected.bmpFull);
}

TEST(Bitmap, PutTakeAndTestKeepTheSummaries) {
  TzbBitmap1024 bitmap{};
  bool changed = false;
  EXPECT_TRUE(zbBitmapPutEx(bitmap, 40, changed));
  EXPECT_TRUE(changed);  // was empty
  EXPECT_TRUE(zbBitmapPutEx(bitmap, 1023, changed));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(zbBitmapPut(bitmap, 40));  // already set
  EXPECT_TRUE(zbBitmapTest(bitmap, 40));
  EXPECT_FALSE(zbBitmapTest(bitmap, 41));
  // Bit 40 lies in word 40 / 32 = 1 and bit 1023 in word 1023 / 32 = 31.
  EXPECT_EQ(bitmap.bmpNonEmpty, (1u << 1) | (1u << 31));
  ExpectSummariesMatchWords(bitmap);

  EXPECT_EQ(zbBitmapFindHighest(bitmap), 1023);
  EXPECT_EQ(zbBitmapTakeHighestEx(bitmap, changed), 1023);
  EXPECT_FALSE(changed);
  EXPECT_EQ(zbBitmapTakeHighestEx(bitmap, changed), 40);
  EXPECT_TRUE(changed);  // became empty
  EXPECT_TRUE(zbBitmapIsEmpty(bitmap));
  EXPECT_EQ(zbBitmapTakeHighest(bitmap), -1);
  EXPECT_EQ(zbBitmapTakeLowest(bitmap), -1);
  EXPECT_EQ(zbBitmapFindHighest(bitmap), -1);
  EXPECT_FALSE(zbBitmapTake(bitmap, 40));
}

TEST(Bitmap, FullSummaryFollowsWholeWords) {
  TzbBitmap1024 bitmap{};
  // Bits 64 to 95 are exactly word 2, so its full bit may appear only with the last put.
  for (int bit = 64; bit < 96; ++bit) zbBitmapPut(bitmap, bit);
  EXPECT_EQ(bitmap.bmpFull, 1u << 2);
  EXPECT_TRUE(zbBitmapTake(bitmap, 70));
  EXPECT_EQ(bitmap.bmpFull, 0u);
  zbBitmapToggle(bitmap, 70);
  EXPECT_EQ(bitmap.bmpFull, 1u << 2);
  ExpectSummariesMatchWords(bitmap);
}

TEST(Bitmap, LowestAndSearchesFromAPosition) {
  TzbBitmap1024 bitmap{};
  // 31 and 32 lie on two sides of a word boundary, and between 32 and 500 there are whole empty
  // words for the searches to skip.
  for (int bit : {3, 31, 32, 500, 1000}) zbBitmapPut(bitmap, bit);
  EXPECT_EQ(zbBitmapFindNext(bitmap, 0), 3);
  EXPECT_EQ(zbBitmapFindNext(bitmap, 4), 31);
  EXPECT_EQ(zbBitmapFindNext(bitmap, 33), 500);
  EXPECT_EQ(zbBitmapFindNext(bitmap, 1001), -1);
  EXPECT_EQ(zbBitmapFindPrevious(bitmap, 999), 500);
  // The start position itself counts, so a search down from 31 finds 31.
  EXPECT_EQ(zbBitmapFindPrevious(bitmap, 31), 31);
  EXPECT_EQ(zbBitmapFindPrevious(bitmap, 2), -1);
  EXPECT_EQ(zbBitmapTakeLowest(bitmap), 3);
  EXPECT_EQ(zbBitmapTakeLowest(bitmap), 31);
  ExpectSummariesMatchWords(bitmap);
}

TEST(Bitmap, ToggleReportsEveryChangeOfEmptiness) {
  TzbBitmap1024 bitmap{};
  EXPECT_TRUE(zbBitmapToggleEx(bitmap, 7));  // non-empty now
  EXPECT_FALSE(zbBitmapToggleEx(bitmap, 900));
  EXPECT_FALSE(zbBitmapToggleEx(bitmap, 7));
  EXPECT_TRUE(zbBitmapToggleEx(bitmap, 900));  // empty again
  EXPECT_TRUE(zbBitmapIsEmpty(bitmap));
}

TEST(Bitmap, MoveAllEmptiesTheSourceIntoTheDestination) {
  TzbBitmap1024 source{};
  TzbBitmap1024 dest{};
  // These bits fill words 0 and 1, so full words are moved too. Bits 700 and 701 share word 21,
  // which makes the move merge into a word that is already in use.
  for (int bit = 0; bit < 64; ++bit) zbBitmapPut(source, bit);
  zbBitmapPut(source, 700);
  zbBitmapPut(dest, 701);
  const TzbBitmapMoveResult result = zbBitmapMoveAll(source, dest);
  EXPECT_TRUE(result.SourceChanged);
  EXPECT_FALSE(result.DestChanged);  // it had a bit already
  EXPECT_TRUE(zbBitmapIsEmpty(source));
  for (int bit : {0, 63, 700, 701}) EXPECT_TRUE(zbBitmapTest(dest, bit)) << bit;
  ExpectSummariesMatchWords(source);
  ExpectSummariesMatchWords(dest);

  TzbBitmap1024 empty{};
  EXPECT_TRUE(zbBitmapMoveAll(dest, empty).DestChanged);
  EXPECT_FALSE(zbBitmapMoveAll(dest, empty).SourceChanged);  // nothing left to move
}

// Threads take bits and put them back while others do the same. Few bits
// make the bitmap turn empty and non-empty all the time: every bit is held by
// one thread at a time, and a level above kept by toggling on every reported
// change ends exact.
TEST(Bitmap, ConcurrentTakesAndPutsLoseNothingAndKeepTheLevelAbove) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // Each bit has a word of its own (0, 1, 18 and 31), so every successful take or put changes a
  // non-empty summary bit as well.
  constexpr int kBits[] = {5, 37, 600, 1023};
  TzbBitmap1024 bitmap{};
  TzbBitmap1024 above{};  // bit 0: the bitmap is not empty
  for (int bit : kBits) zbBitmapPut(bitmap, bit);
  zbBitmapPut(above, 0);
  std::vector<std::atomic<int>> holders(zbBitmapBitCount);
  std::atomic<int> conflicts{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        bool changed;
        const int bit = zbBitmapTakeHighestEx(bitmap, changed);
        // Reports from two threads may arrive here in another order than the changes happened.
        // Toggles give the same end state in any order, which setting or clearing by direction
        // would not.
        if (changed) zbBitmapToggle(above, 0);
        if (bit < 0) continue;
        // The count is raised only while a thread holds the bit, so an old value other than 0
        // means two threads took the same bit.
        if (holders[bit].fetch_add(1) != 0) ++conflicts;
        holders[bit].fetch_sub(1);
        if (!zbBitmapPutEx(bitmap, bit, changed)) ++conflicts;
        if (changed) zbBitmapToggle(above, 0);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(conflicts.load(), 0);
  for (int bit : kBits) EXPECT_TRUE(zbBitmapTest(bitmap, bit)) << bit;
  ExpectSummariesMatchWords(bitmap);
  EXPECT_TRUE(zbBitmapTest(above, 0));

  // Four takes empty the bitmap again. Only the one that removes the last bit reports a change,
  // and that single toggle clears the level above.
  for (int i = 0; i < 4; ++i) {
    bool changed;
    EXPECT_GE(zbBitmapTakeHighestEx(bitmap, changed), 0);
    if (changed) zbBitmapToggle(above, 0);
  }
  EXPECT_FALSE(zbBitmapTest(above, 0));
}

}  // namespace

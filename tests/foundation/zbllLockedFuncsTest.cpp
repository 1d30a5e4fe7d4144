#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/zbllLockedFuncs.h"

// The 128-bit exchange must be the inline cmpxchg16b, not a library call
// that takes a lock.
static_assert(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16 == 1);
static_assert(alignof(TzbListHead) == 16);

namespace {

uint32_t CountOf(const TzbListHead& aHead) { return static_cast<uint32_t>(aHead.lhSequence >> 32); }

TEST(LockedBits, SetResetAndTestReturnTheOldBit) {
  struct Case {
    uint32_t bit;
    size_t byte;
    uint8_t mask;
  };
  // Bits count from bit 0 of the first 64-bit word, across word boundaries.
  const Case cases[] = {{0, 0, 0x01},  {7, 0, 0x80},  {8, 1, 0x01},
                        {63, 7, 0x80}, {64, 8, 0x01}, {101, 12, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    uint64_t words[2] = {0, 0};
    auto* bytes = reinterpret_cast<uint8_t*>(words);
    EXPECT_FALSE(zbBitTest(words, c.bit));
    EXPECT_FALSE(zbLockedBitSet(words, c.bit));
    EXPECT_EQ(bytes[c.byte], c.mask);
    EXPECT_TRUE(zbBitTest(words, c.bit));
    EXPECT_TRUE(zbLockedBitSet(words, c.bit));
    EXPECT_TRUE(zbLockedBitReset(words, c.bit));
    EXPECT_FALSE(zbLockedBitReset(words, c.bit));
    EXPECT_EQ(words[0] | words[1], 0u);
  }
}

TEST(LockedBits, ConcurrentSettersEachWinTheirOwnBit) {
  constexpr int kThreads = 8;
  constexpr uint32_t kBits = 4096;
  std::vector<uint8_t> bits(kBits / 8);
  std::vector<int> wins(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t b = 0; b < kBits; ++b)
        if (!zbLockedBitSet(bits.data(), b)) ++wins[t];
    });
  for (auto& th : threads) th.join();
  int total = 0;
  for (int w : wins) total += w;
  EXPECT_EQ(total, static_cast<int>(kBits));
}

TEST(LockedIntegers, ReturnTheValuesTheirCallersExpect) {
  int32_t target = 5;
  EXPECT_EQ(zbLockedCompareExchange(target, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(target, 5);
  EXPECT_EQ(zbLockedCompareExchange(target, 9, 5), 5);
  EXPECT_EQ(target, 9);
  EXPECT_EQ(zbLockedDecrement(target), 8);  // the new value
  EXPECT_EQ(zbLockedAdd(target, -10), 8);   // the old value
  EXPECT_EQ(target, -2);
}

TEST(ListHead, CompareExchangeHandsBackTheCurrentValueOnFailure) {
  TzbListEntry a{}, b{};
  TzbListHead head;
  head.lhFirst = &a;
  head.lhSequence = 7;
  TzbListHead comparand;  // stale
  TzbListHead next;
  next.lhFirst = &b;
  next.lhSequence = 8;
  EXPECT_FALSE(zbListHeadCompareExchange(head, next, comparand));
  EXPECT_EQ(comparand.lhFirst, &a);
  EXPECT_EQ(comparand.lhSequence, 7u);
  EXPECT_TRUE(zbListHeadCompareExchange(head, next, comparand));
  EXPECT_EQ(head.lhFirst, &b);
  EXPECT_EQ(head.lhSequence, 8u);
}

TEST(ListHead, PlainRoutinesKeepLastInFirstOutAndCountChanges) {
  TzbListEntry e[4]{};
  TzbListHead head;
  head.lhFirst = &e[3];
  head.lhSequence = 99;
  zbListHeadInit(head);
  EXPECT_EQ(head.lhFirst, nullptr);
  EXPECT_EQ(head.lhSequence, 0u);
  EXPECT_EQ(zbListHeadPop(head), nullptr);

  zbListHeadPush(head, &e[0]);
  // A chain already linked goes on in one change, in its own order.
  e[1].leNext = &e[2];
  zbListHeadPushChain(head, &e[1], &e[2]);
  EXPECT_EQ(head.lhSequence, 2u);
  EXPECT_EQ(zbListHeadPop(head), &e[1]);
  EXPECT_EQ(zbListHeadPop(head), &e[2]);
  EXPECT_EQ(head.lhSequence, 4u);

  zbListHeadPush(head, &e[3]);
  TzbListEntry* all = zbListHeadPopAll(head);
  ASSERT_EQ(all, &e[3]);
  EXPECT_EQ(all->leNext, &e[0]);
  EXPECT_EQ(head.lhFirst, nullptr);
  EXPECT_EQ(zbListHeadPopAll(head), nullptr);
}

TEST(ListHead, CountedRoutinesRespectTheirLimits) {
  TzbListEntry e[4]{};
  TzbListHead head;
  EXPECT_EQ(zbListHeadPushLimited(head, &e[0], 0), 0u);  // limit 0: never
  EXPECT_EQ(head.lhFirst, nullptr);
  EXPECT_EQ(zbListHeadPushLimited(head, &e[0], 3), 1u);
  EXPECT_EQ(zbListHeadPushLimited(head, &e[1], 3), 2u);
  EXPECT_EQ(zbListHeadPushLimited(head, &e[2], 3), 3u);
  EXPECT_EQ(zbListHeadPushLimited(head, &e[3], 3), 0u);  // would exceed
  EXPECT_EQ(head.lhFirst, &e[2]);
  EXPECT_EQ(CountOf(head), 3u);
  EXPECT_EQ(head.lhSequence & 0xFFFFFFFF, 3u);  // changes in the low half

  EXPECT_EQ(zbListHeadPopLimited(head, 3), nullptr);  // count not above the limit
  EXPECT_EQ(zbListHeadPopLimited(head, 1), &e[2]);
  EXPECT_EQ(zbListHeadPopLimited(head, 1), &e[1]);
  EXPECT_EQ(zbListHeadPopLimited(head, 1), nullptr);
  EXPECT_EQ(zbListHeadPopLimited(head, 0), &e[0]);
  EXPECT_EQ(CountOf(head), 0u);
  EXPECT_EQ(zbListHeadPopLimited(head, 0), nullptr);
}

TEST(ListHead, CountedChangeCounterWrapsWithoutTouchingTheCount) {
  TzbListEntry e{};
  TzbListHead head;
  head.lhSequence = (uint64_t{5} << 32) | 0xFFFFFFFF;
  head.lhFirst = nullptr;
  EXPECT_EQ(zbListHeadPushLimited(head, &e, 10), 6u);
  EXPECT_EQ(head.lhSequence, uint64_t{6} << 32);
}

// Few entries and many threads make the same entry come back to the top
// while a pop is under way: without the sequence the list would lose or
// duplicate entries.
TEST(ListHead, SurvivesManyThreadsPoppingAndPushingTheSameEntries) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 16;
  constexpr int kRounds = 50000;
  struct Node {
    TzbListEntry link;
    int id;
  };
  std::vector<Node> nodes(kEntries);
  TzbListHead head;
  for (int i = 0; i < kEntries; ++i) {
    nodes[i].id = i;
    zbListHeadPush(head, &nodes[i].link);
  }
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      TzbListEntry* held[2];
      for (int r = 0; r < kRounds; ++r) {
        int n = 0;
        while (n < 2)
          if (TzbListEntry* e = zbListHeadPop(head)) held[n++] = e;
        zbListHeadPush(head, held[1]);
        zbListHeadPush(head, held[0]);
      }
    });
  for (auto& th : threads) th.join();

  std::vector<int> seen(kEntries);
  int count = 0;
  for (TzbListEntry* e = head.lhFirst; e && count <= kEntries; e = e->leNext, ++count)
    ++seen[reinterpret_cast<Node*>(e)->id];
  EXPECT_EQ(count, kEntries);
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(seen[i], 1) << i;
  EXPECT_EQ(head.lhSequence, static_cast<uint64_t>(kEntries) + uint64_t{kThreads} * kRounds * 4);
}

TEST(ListHead, CountedListKeepsItsCountUnderConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 64;
  constexpr uint32_t kLimit = 100;
  constexpr int kRounds = 20000;
  std::vector<TzbListEntry> entries(kThreads * kPerThread);
  TzbListHead head;
  std::barrier start(kThreads);
  std::vector<int> outside(kThreads);  // entries each thread holds at the end
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<TzbListEntry*> mine;
      for (int i = 0; i < kPerThread; ++i) mine.push_back(&entries[t * kPerThread + i]);
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        if (r % 2 == 0 && !mine.empty()) {
          if (zbListHeadPushLimited(head, mine.back(), kLimit) != 0) mine.pop_back();
        } else if (TzbListEntry* e = zbListHeadPopLimited(head, 0)) {
          mine.push_back(e);
        }
      }
      outside[t] = static_cast<int>(mine.size());
    });
  for (auto& th : threads) th.join();
  int held = 0;
  for (int n : outside) held += n;
  int listed = 0;
  for (TzbListEntry* e = head.lhFirst; e; e = e->leNext) ++listed;
  EXPECT_EQ(static_cast<int>(CountOf(head)), listed);
  EXPECT_LE(listed, static_cast<int>(kLimit));
  EXPECT_EQ(listed + held, kThreads * kPerThread);
}

}  // namespace

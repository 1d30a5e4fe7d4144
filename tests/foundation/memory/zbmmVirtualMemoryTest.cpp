#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "foundation/memory/zbmmVirtualMemory.h"

namespace {

constexpr size_t kUnit = 65536;

uintptr_t Addr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

TEST(VirtualMemory, ReservedRangesCommitDecommitAndRelease) {
  void* range = zbVirtualMemory.ReserveAligned(4 * kUnit, kUnit);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(Addr(range) % kUnit, 0u);
  EXPECT_EQ(zbVirtualMemory.ReserveAt(Addr(range), kUnit, false), nullptr);  // taken
  ASSERT_TRUE(zbVirtualMemory.Commit(range, 2 * kUnit));
  auto* bytes = static_cast<unsigned char*>(range);
  std::memset(bytes, 0x5A, 2 * kUnit);
  ASSERT_TRUE(zbVirtualMemory.Decommit(range, kUnit));
  EXPECT_EQ(bytes[0], 0);         // given back: reads as zero, still addressable
  EXPECT_EQ(bytes[kUnit], 0x5A);  // untouched past the decommitted part
  EXPECT_TRUE(zbVirtualMemory.Release(range, 4 * kUnit));
  void* again = zbVirtualMemory.ReserveAt(Addr(range), kUnit, true);
  ASSERT_EQ(again, range);  // free once more, and usable at once when read-write
  static_cast<unsigned char*>(again)[10] = 1;
  zbVirtualMemory.Release(again, kUnit);
}

TEST(VirtualMemory, SectionViewsStayAlignedAndKeepTheirContentsWhenRemapped) {
  auto* view = static_cast<unsigned char*>(zbVirtualMemory.MapSection(8 * kUnit, 2 * kUnit));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Addr(view) % kUnit, 0u);
  ASSERT_TRUE(zbVirtualMemory.CommitView(view, 0, 2 * kUnit));
  for (size_t i = 0; i < 2 * kUnit; i += 4096) view[i] = static_cast<unsigned char>(i / 4096 + 1);

  // Something right behind the view forces the larger view to move.
  void* blocker = mmap(view + 2 * kUnit, kUnit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  auto* grown = static_cast<unsigned char*>(zbVirtualMemory.RemapView(view, 2 * kUnit, 6 * kUnit));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(Addr(grown) % kUnit, 0u);
  if (blocker != MAP_FAILED) {
    EXPECT_NE(grown, view);
    munmap(blocker, kUnit);
  }
  for (size_t i = 0; i < 2 * kUnit; i += 4096) ASSERT_EQ(grown[i], static_cast<unsigned char>(i / 4096 + 1)) << i;
  grown[6 * kUnit - 1] = 7;  // the new part is usable

  ASSERT_TRUE(zbVirtualMemory.ResetView(grown + kUnit, kUnit));
  EXPECT_EQ(grown[kUnit], 0);  // the section's pages there were freed
  EXPECT_EQ(grown[0], 1);

  auto* shrunk = static_cast<unsigned char*>(zbVirtualMemory.RemapView(grown, 6 * kUnit, kUnit));
  EXPECT_EQ(shrunk, grown);  // shrinking stays in place
  EXPECT_EQ(shrunk[0], 1);
  EXPECT_TRUE(zbVirtualMemory.UnmapView(shrunk, kUnit));
}

TEST(VirtualMemory, AViewLargerThanItsSectionIsRefused) {
  EXPECT_EQ(zbVirtualMemory.MapSection(kUnit, 2 * kUnit), nullptr);
}

}  // namespace

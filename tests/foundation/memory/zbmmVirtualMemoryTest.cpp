#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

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

// The VmFlags line of the mapping that holds aAddress, from /proc/self/smaps.
std::string MappingFlags(const void* aAddress) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2 && line.find(' ') > line.find('-')) {
      inside = Addr(aAddress) >= from && Addr(aAddress) < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

// A committed range of whole large pages is advised to use them (the cache's
// images are read at random); a smaller or unaligned one is left alone.
TEST(VirtualMemory, CommittedRangesOfWholeLargePagesAskForThem) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(thp, modes) || modes.find("[never]") != std::string::npos)
    GTEST_SKIP() << "no transparent large pages here";
  constexpr size_t kLarge = size_t(4) << 20;
  void* range = zbVirtualMemory.ReserveAligned(kLarge + kUnit, size_t(2) << 20);
  ASSERT_NE(range, nullptr);
  ASSERT_TRUE(zbVirtualMemory.Commit(range, kLarge));
  auto* small = static_cast<unsigned char*>(range) + kLarge;
  ASSERT_TRUE(zbVirtualMemory.Commit(small, kUnit));
  EXPECT_NE(MappingFlags(range).find(" hg"), std::string::npos) << MappingFlags(range);
  EXPECT_EQ(MappingFlags(small).find(" hg"), std::string::npos) << MappingFlags(small);
  std::memset(range, 0x5A, kLarge);
  EXPECT_EQ(static_cast<unsigned char*>(range)[kLarge - 1], 0x5A);
  ASSERT_TRUE(zbVirtualMemory.Decommit(range, kUnit));
  EXPECT_EQ(static_cast<unsigned char*>(range)[0], 0);
  EXPECT_EQ(static_cast<unsigned char*>(range)[kUnit], 0x5A);
  EXPECT_TRUE(zbVirtualMemory.Release(range, kLarge + kUnit));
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

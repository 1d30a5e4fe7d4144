#include <gtest/gtest.h>

#include "foundation/memory/zbmmRegionManager.h"
#include "zbmmTestSupport.h"

namespace {

constexpr uintptr_t k4G = uintptr_t(1) << 32;

TEST(Region, AddressesMapToTheirRegionAndBack) {
  struct Case {
    uintptr_t address;
    int region;
  };
  const Case cases[] = {{0, 0},
                        {k4G - 1, 0},
                        {zbRegionBase(1), 1},
                        {zbRegionBase(1) + k4G - 1, 1},
                        {zbRegionBase(700) + 12345, 700},
                        {zbRegionBase(1023), 1023},
                        {zbRegionBase(1023) + k4G, -1},
                        {~uintptr_t(0), -1}};
  for (const Case& c : cases) EXPECT_EQ(zbRegionOf(c.address), c.region) << std::hex << c.address;
  for (int n : {1, 2, 1023}) EXPECT_EQ(zbRegionBase(n) % k4G, 0u);
  if (zbRegionSlotOffset > 1) {
    EXPECT_EQ(zbRegionOf(2 * k4G), -1);  // the range kept for the address checker is no region
  }
}

int gOutOfAddressSpaceCalls = 0;
void CountOutOfAddressSpace() { ++gOutOfAddressSpaceCalls; }

// Swaps the out-of-address-space routine for a counter.
struct TOutOfAddressSpaceCounter {
  TOutOfAddressSpaceCounter() : fSaved(zbRegionOutOfAddressSpace) {
    gOutOfAddressSpaceCalls = 0;
    zbRegionOutOfAddressSpace = &CountOutOfAddressSpace;
  }
  ~TOutOfAddressSpaceCounter() { zbRegionOutOfAddressSpace = fSaved; }
  void (*fSaved)();
};

TEST(Region, AcquireRetriesFailedRegionsThenFlushesThenGivesUp) {
  TOutOfAddressSpaceCounter counter;
  zbmmTest::TVirtualMemoryFaults faults;
  faults.ReserveAt = zbmmTest::TVirtualMemoryFaults::Always();
  EXPECT_EQ(zbRegionAcquire(false), 0u);
  EXPECT_EQ(gOutOfAddressSpaceCalls, 1);
  EXPECT_GT(faults.Failures.load(), 1);  // every available region tried, twice over
}

TEST(Region, AcquireSkipsARegionItCannotReserve) {
  TOutOfAddressSpaceCounter counter;
  uintptr_t base = 0;
  {
    zbmmTest::TVirtualMemoryFaults faults;
    faults.ReserveAt = zbmmTest::TVirtualMemoryFaults::Next(1);
    base = zbRegionAcquire(true);
    EXPECT_EQ(faults.Failures.load(), 1);
  }
  ASSERT_NE(base, 0u);
  EXPECT_EQ(gOutOfAddressSpaceCalls, 0);
  const int region = zbRegionOf(base);
  EXPECT_GT(region, 0);
  EXPECT_EQ(zbRegionBase(region), base);
  EXPECT_TRUE(zbRegionIsPhysical(region));
  EXPECT_FALSE(zbRegionIsPhysical(0));
}

}  // namespace

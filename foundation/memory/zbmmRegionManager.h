#pragma once
// Address regions: 4 GB of address space each, reserved whole when first
// needed and kept for the life of the process. Region 0 (the first 4 GB) is
// never reserved whole; it serves the requests that must lie below 4 GB.
//
// Regions are probed lazily: every region starts available, and one whose
// reservation fails is marked failed when it is first tried.

#include <cstdint>

inline constexpr int zbRegionCount = 1024;
inline constexpr int zbRegionShift = 32;
inline constexpr uint64_t zbRegionBytes = uint64_t(1) << zbRegionShift;

// Region n above 0 lies at (n + zbRegionSlotOffset) shl 32. The address
// checker of sanitizer builds keeps the range from 2 GB to 16 TB for its
// shadow memory, so those builds place the regions just above it.
#if defined(ZB_ADDRESS_SANITIZER)
inline constexpr uintptr_t zbRegionSlotOffset = 4096;
#else
inline constexpr uintptr_t zbRegionSlotOffset = 0;
#endif

constexpr uintptr_t zbRegionBase(int aRegion) noexcept {
  return aRegion == 0 ? 0 : (static_cast<uintptr_t>(aRegion) + zbRegionSlotOffset) << zbRegionShift;
}

// The region that holds aAddress; -1 when it lies in none.
constexpr int zbRegionOf(uintptr_t aAddress) noexcept {
  const uintptr_t slot = aAddress >> zbRegionShift;
  if (slot == 0) return 0;
  const uintptr_t n = slot - zbRegionSlotOffset;  // wraps to a huge value below the offset
  return n >= 1 && n < static_cast<uintptr_t>(zbRegionCount) ? static_cast<int>(n) : -1;
}

// Called when no region can be had, before giving up; empty at start. The
// allocator interface sets it to the flush, so that the cleanup thread first
// returns every cached chunk.
extern void (*zbRegionOutOfAddressSpace)();

void zbRegionManagerInitialize() noexcept;
// The base of a newly reserved region, 0 when none can be had.
uintptr_t zbRegionAcquire(bool aPhysical) noexcept;
bool zbRegionIsPhysical(int aRegion) noexcept;

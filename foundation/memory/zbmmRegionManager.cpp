/*
 * Hands out address regions from bitmaps: zbRegionAcquire takes the highest available number,
 * reserves that range and records physical regions in a bitmap of their own. Numbers whose
 * reservation fails wait in gFailed for a later retry.
 */
#include "foundation/memory/zbmmRegionManager.h"

#include "foundation/memory/zbmmBitmapUtils.h"
#include "foundation/memory/zbmmVirtualMemory.h"

void (*zbRegionOutOfAddressSpace)() = nullptr;

namespace {

constinit TzbBitmap1024 gAvailable{};
constinit TzbBitmap1024 gFailed{};
constinit TzbBitmap1024 gPhysical{};

}  // namespace

void zbRegionManagerInitialize() noexcept {
  zbBitmapClear(gAvailable);
  zbBitmapClear(gFailed);
  zbBitmapClear(gPhysical);
  // Region 0 is left out, so it is never acquired; region 37 is bit 5 of word 1.
  for (int n = 1; n < zbRegionCount; ++n) gAvailable.bmpWords[n >> 5] |= 1u << (n & 31);
  zbBitmapRecalc(gAvailable);
}

uintptr_t zbRegionAcquire(bool aPhysical) noexcept {
  // exhausted counts the empty results within one call: the first brings failed regions back, the
  // second runs the hook, the third returns 0.
  for (int exhausted = 0;;) {
    const int n = zbBitmapTakeHighest(gAvailable);
    if (n > 0) {
      const uintptr_t base = zbRegionBase(n);
      // Chunks are committed one by one; a physical region differs only in
      // the bitmaps that track it, as Linux maps no physical pages apart.
      if (!zbVirtualMemory.ReserveAt(base, zbRegionBytes, false)) {
        zbBitmapPut(gFailed, n);
        continue;
      }
      if (aPhysical) zbBitmapPut(gPhysical, n);
      zbLeakRootAdd(reinterpret_cast<void*>(base), zbRegionBytes);
      return base;
    }
    switch (++exhausted) {
      case 1:
        zbBitmapMoveAll(gFailed, gAvailable);
        break;
      case 2:
        if (zbRegionOutOfAddressSpace) zbRegionOutOfAddressSpace();
        break;
      default:
        return 0;
    }
  }
}

bool zbRegionIsPhysical(int aRegion) noexcept {
  return aRegion > 0 && aRegion < zbRegionCount && zbBitmapTest(gPhysical, aRegion);
}

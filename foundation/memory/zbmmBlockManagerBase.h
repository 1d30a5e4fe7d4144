#pragma once
// Block managers: each hands out blocks of one size class (4 KB to 64 KB,
// and 4 MB), aligned to their size and cut from 4 MB chunks it owns. Free
// blocks are bits in their chunk's descriptor; per region a bitmap tells the
// chunks that have free blocks, and one bitmap tells such regions. Region 0
// serves low requests only, so it never appears in the region bitmap.
//
// The chunk and region bits follow the emptiness of the bitmap below them:
// whoever turns a chunk's free bitmap empty or non-empty toggles the chunk's
// bit (see zbmmBitmapUtils). A sweep takes back chunks whose blocks are all
// free; an allocation that raced with it finds another owner on the chunk
// and puts its block back, booking the change to that owner.

#include <cstdint>

#include "foundation/memory/zbmmBitmapUtils.h"
#include "foundation/memory/zbmmRegionManager.h"

struct TzbBlockManagerFamily {
  void* (*AllocChunk)(bool aLow) noexcept;
  bool (*FreeChunk)(void* aChunk) noexcept;
  bool ResetOnSweep;  // tell the system a chunk's contents are no longer needed
};

struct TzbBlockManager {
  uint8_t blmShift;
  uint8_t blmSizeClass;
  const TzbBlockManagerFamily* blmFamily;
  uintptr_t blmBlockSize;
  uintptr_t blmOffsetMask;
  uintptr_t blmBlockMask;
  uint32_t blmWordCount;  // bitmap words a chunk needs; 0 for 4 MB blocks
  uint32_t blmFullMask;   // both summaries of a chunk bitmap with every block free
  TzbBitmap1024 blmRegions;
  TzbBitmap1024 blmChunks[zbRegionCount];
};

inline constexpr int zbBlockSizeClasses = 6;
inline constexpr uint8_t zbBlockShifts[zbBlockSizeClasses] = {12, 13, 14, 15, 16, 22};

void zbBlockManagerSetup(TzbBlockManager& aManager, int aSizeClass, const TzbBlockManagerFamily& aFamily) noexcept;
// Nil when no chunk can be had.
void* zbBlockManagerAlloc(TzbBlockManager& aManager, bool aLow) noexcept;
// False when aBlock is not a live block of aManager (not owned, misaligned,
// already free).
bool zbBlockManagerFree(TzbBlockManager& aManager, void* aBlock) noexcept;
// Frees a block of whichever manager owns its chunk; false when the address
// is not 4096-aligned or no manager owns it.
bool zbBlockFree(void* aBlock) noexcept;
// Returns the chunks whose blocks are all free.
void zbBlockManagerSweep(TzbBlockManager& aManager) noexcept;

// The six managers of one family (4 KB to 64 KB, 4 MB) in one committed
// array; the committed and the physical family each hold one set.
class TzbBlockManagerSet {
 public:
  explicit constexpr TzbBlockManagerSet(const TzbBlockManagerFamily& aFamily) noexcept
      : fFamily(aFamily) {}
  TzbBlockManagerSet(const TzbBlockManagerSet&) = delete;
  TzbBlockManagerSet& operator=(const TzbBlockManagerSet&) = delete;

  // Leaves the set empty when the array cannot be reserved or committed.
  void Initialize() noexcept;
  // Nil for a size class out of range.
  TzbBlockManager* Get(int aSizeClass) const noexcept;
  bool Contains(const void* aManager) const noexcept;
  // Sweeps all six, from the 4 MB class down.
  void Sweep() noexcept;

 private:
  const TzbBlockManagerFamily& fFamily;
  TzbBlockManager* fManagers = nullptr;
};

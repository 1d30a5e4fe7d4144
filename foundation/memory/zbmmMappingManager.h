#pragma once
// Chunk descriptors: one per 4 MB chunk, found from any address inside it.
// Each region has an array of 1024 descriptors, made when a chunk of the
// region is first used (region 0's at start) and published by
// compare-exchange.

#include <atomic>
#include <cstdint>

#include "foundation/memory/zbmmBitmapUtils.h"
#include "foundation/memory/zbmmRegionManager.h"

struct TzbBlockManager;

struct TzbChunkDescriptor {
  TzbBlockManager* cdOwner;  // nil when no block manager owns the chunk
  uint32_t cdChunk;          // number within its region
  TzbBitmap1024 cdFreeBlocks;
  uint32_t cdRegion;
};
static_assert(sizeof(TzbChunkDescriptor) == 152);

inline constexpr int zbChunkShift = 22;
inline constexpr uintptr_t zbChunkBytes = uintptr_t(1) << zbChunkShift;
inline constexpr int zbChunksPerRegion = 1024;

// One array pointer per region.
extern TzbChunkDescriptor** zbChunkDescriptorTable;

void zbMappingManagerInitialize() noexcept;

// The descriptor of the chunk holding aAddress; nil when the address lies
// in no region or its region has no descriptors yet.
inline TzbChunkDescriptor* zbChunkDescriptorOf(uintptr_t aAddress) noexcept {
  const int region = zbRegionOf(aAddress);
  if (region < 0) return nullptr;
  TzbChunkDescriptor* descriptors =
      std::atomic_ref<TzbChunkDescriptor*>(zbChunkDescriptorTable[region]).load(std::memory_order_acquire);
  if (!descriptors) return nullptr;
  return &descriptors[(aAddress >> zbChunkShift) & (zbChunksPerRegion - 1)];
}

// As zbChunkDescriptorOf, making the region's array when needed; nil when
// the address lies in no region or the array cannot be made.
TzbChunkDescriptor* zbChunkDescriptorMake(uintptr_t aAddress) noexcept;

inline TzbBlockManager* zbChunkOwner(TzbChunkDescriptor& aDescriptor) noexcept {
  return std::atomic_ref<TzbBlockManager*>(aDescriptor.cdOwner).load(std::memory_order_acquire);
}
inline void zbChunkSetOwner(TzbChunkDescriptor& aDescriptor, TzbBlockManager* aOwner) noexcept {
  std::atomic_ref<TzbBlockManager*>(aDescriptor.cdOwner).store(aOwner, std::memory_order_release);
}

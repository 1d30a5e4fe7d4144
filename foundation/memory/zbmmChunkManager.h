#pragma once
// Chunks: 4 MB of a region, committed and decommitted one by one. A chunk is
// free (reservable or reserved, not committed), owned by a block manager, or
// cached (committed, owned by nobody) until the cleanup thread releases it.
// Requests for low memory take chunks of region 0 only; when region 0 runs
// out they fall back on a reserve of five chunks kept from the start.
//
// Region 0 chunks keep their reservation once taken: releasing one
// decommits it, so that its address stays ours and stays readable.

#include <cstdint>

#include "foundation/memory/zbmmBitmapUtils.h"
#include "foundation/memory/zbmmLockFree.h"
#include "foundation/memory/zbmmMappingManager.h"

inline constexpr int zbChunkReserveCount = 5;

// The chunk bitmaps of one region.
struct TzbRegionChunks {
  TzbBitmap1024 rcFree;
  TzbBitmap1024 rcFailed;  // reservation failed
  TzbBitmap1024 rcCachedCommitted;
  TzbBitmap1024 rcCachedPhysical;
};
static_assert(sizeof(TzbRegionChunks) == 544);

struct TzbChunkReserveNode {
  TzbListEntry crnLink;
  void* crnChunk;
};

struct TzbChunkReserve {
  TzbListHead crInUse;  // nodes whose chunk is in use; its first word is ReserveInUse
  TzbListHead crPhysicalInUse;
  TzbListHead crLowReserve;  // nodes holding a decommitted chunk
  TzbListHead crPhysicalLowReserve;
  TzbChunkReserveNode crNodes[2 * zbChunkReserveCount];  // committed first, then physical
};
static_assert(sizeof(TzbChunkReserve) == 224);

// Needs the region and mapping managers up. Physical chunks keep no reserve
// (physical-memory support is off).
void zbChunkManagerInitialize() noexcept;

// A committed chunk, nil when none can be had.
void* zbChunkAllocCommitted(bool aLow) noexcept;
// False for an address that is not a chunk or a chunk already cached.
bool zbChunkFreeCommitted(void* aAddress) noexcept;
void* zbChunkAllocPhysical(bool aLow) noexcept;
bool zbChunkFreePhysical(void* aAddress) noexcept;
// Returns the cached chunks of both kinds to the system, but for up to
// aKeep committed ones, which stay cached with their contents given up
// (reset): the system may still take their pages, and until it does, a
// statement that takes them again does not fault them in anew.
void zbChunkReleaseCached(int32_t aKeep = 0) noexcept;
// What the cleanup thread's timed rounds keep cached: 64 MB, the default
// statement memory. A flush keeps none.
inline constexpr int32_t zbChunkCachedReserve = 16;

// Non-zero while a chunk of the low reserve is in use.
int32_t* zbChunkReserveInUse() noexcept;
int32_t* zbChunkPhysicalReserveInUse() noexcept;

// For tests and diagnostics.
bool zbChunkIsCached(const void* aChunk, bool aPhysical) noexcept;
bool zbChunkIsFree(const void* aChunk) noexcept;
const TzbChunkReserve& zbChunkReserveState() noexcept;

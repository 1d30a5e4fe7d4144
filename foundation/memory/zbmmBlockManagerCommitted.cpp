/*
 * Binds one block manager set to the committed chunk routines, with a memory reset on sweep, and
 * forwards each call to it.
 */
#include "foundation/memory/zbmmBlockManagerCommitted.h"

#include "foundation/memory/zbmmChunkManager.h"

namespace {

constexpr TzbBlockManagerFamily kFamily{&zbChunkAllocCommitted, &zbChunkFreeCommitted, true};
// Set up at compile time, so it is valid, though empty, before any initializer runs.
constinit TzbBlockManagerSet gManagers(kFamily);

}  // namespace

void zbCommittedBlockManagersInitialize() noexcept { gManagers.Initialize(); }

TzbBlockManager* zbCommittedBlockManager(int aSizeClass) noexcept {
  return gManagers.Get(aSizeClass);
}

bool zbIsCommittedBlockManager(const void* aManager) noexcept { return gManagers.Contains(aManager); }

void zbCommittedBlockManagersSweep() noexcept { gManagers.Sweep(); }

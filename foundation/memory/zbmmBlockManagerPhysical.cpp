#include "foundation/memory/zbmmBlockManagerPhysical.h"

#include "foundation/memory/zbmmChunkManager.h"

namespace {

constexpr TzbBlockManagerFamily kFamily{&zbChunkAllocPhysical, &zbChunkFreePhysical, false};
constinit TzbBlockManagerSet gManagers(kFamily);

}  // namespace

void zbPhysicalBlockManagersInitialize() noexcept { gManagers.Initialize(); }

TzbBlockManager* zbPhysicalBlockManager(int aSizeClass) noexcept {
  return gManagers.Get(aSizeClass);
}

bool zbIsPhysicalBlockManager(const void* aManager) noexcept { return gManagers.Contains(aManager); }

void zbPhysicalBlockManagersSweep() noexcept { gManagers.Sweep(); }

/*
 * Binds a second, separate block manager set to the physical chunk routines, and forwards each
 * call to it.
 */
#include "foundation/memory/zbmmBlockManagerPhysical.h"

#include "foundation/memory/zbmmChunkManager.h"

namespace {

// With false here a sweep hands chunks back without first telling the system that their contents
// can go.
constexpr TzbBlockManagerFamily kPhysicalFamily{&zbChunkAllocPhysical, &zbChunkFreePhysical, false};
constinit TzbBlockManagerSet gPhysicalManagers(kPhysicalFamily);

}  // namespace

void zbPhysicalBlockManagersInitialize() noexcept { gPhysicalManagers.Initialize(); }

TzbBlockManager* zbPhysicalBlockManager(int aSizeClass) noexcept {
  return gPhysicalManagers.Get(aSizeClass);
}

bool zbIsPhysicalBlockManager(const void* aManager) noexcept { return gPhysicalManagers.Contains(aManager); }

void zbPhysicalBlockManagersSweep() noexcept { gPhysicalManagers.Sweep(); }

#include "foundation/memory/zbmmBlockManagerCommitted.h"

#include "foundation/memory/zbmmChunkManager.h"
#include "foundation/memory/zbmmVirtualMemory.h"

namespace {

constexpr TzbBlockManagerFamily kFamily{&zbChunkAllocCommitted, &zbChunkFreeCommitted, true};
constexpr size_t kManagersBytes = sizeof(TzbBlockManager) * zbBlockSizeClasses;

TzbBlockManager* gManagers = nullptr;

}  // namespace

void zbCommittedBlockManagersInitialize() noexcept {
  void* p = zbVirtualMemory.ReserveAligned(kManagersBytes, zbPageBytes);
  if (!p) return;
  if (!zbVirtualMemory.Commit(p, kManagersBytes)) {
    zbVirtualMemory.Release(p, kManagersBytes);
    return;
  }
  gManagers = static_cast<TzbBlockManager*>(p);
  for (int sizeClass = 0; sizeClass < zbBlockSizeClasses; ++sizeClass)
    zbBlockManagerSetup(gManagers[sizeClass], sizeClass, kFamily);
}

TzbBlockManager* zbCommittedBlockManager(int aSizeClass) noexcept {
  return gManagers && aSizeClass >= 0 && aSizeClass < zbBlockSizeClasses ? &gManagers[aSizeClass] : nullptr;
}

bool zbIsCommittedBlockManager(const void* aManager) noexcept {
  for (int sizeClass = 0; gManagers && sizeClass < zbBlockSizeClasses; ++sizeClass)
    if (aManager == &gManagers[sizeClass]) return true;
  return false;
}

void zbCommittedBlockManagersSweep() noexcept {
  for (int sizeClass = zbBlockSizeClasses - 1; gManagers && sizeClass >= 0; --sizeClass)
    zbBlockManagerSweep(gManagers[sizeClass]);
}

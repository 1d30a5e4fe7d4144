/*
 * Creates the chunk descriptor arrays that zbChunkDescriptorOf reads. zbMappingManagerInitialize
 * must run first, since it makes the table that zbChunkDescriptorMake publishes into. Threads may
 * race to make one region's array: each builds its own, one exchange succeeds, and a loser frees
 * its copy and uses the winner's.
 */
#include "foundation/memory/zbmmMappingManager.h"

#include "foundation/memory/zbmmVirtualMemory.h"

TzbChunkDescriptor** zbChunkDescriptorTable = nullptr;

namespace {

constexpr size_t kTableBytes = sizeof(TzbChunkDescriptor*) * zbRegionCount;
// 1024 descriptors of 152 bytes take 155648 bytes for each region in use.
constexpr size_t kArrayBytes = sizeof(TzbChunkDescriptor) * zbChunksPerRegion;

void* CommittedRange(size_t aBytes) noexcept {
  void* p = zbVirtualMemory.ReserveAligned(aBytes, zbPageBytes);
  // A failed commit gives the reservation back, so no address range leaks.
  if (p && !zbVirtualMemory.Commit(p, aBytes)) {
    zbVirtualMemory.Release(p, aBytes);
    return nullptr;
  }
  return p;
}

}  // namespace

void zbMappingManagerInitialize() noexcept {
  zbChunkDescriptorTable = static_cast<TzbChunkDescriptor**>(CommittedRange(kTableBytes));
  if (zbChunkDescriptorTable) zbChunkDescriptorMake(0);
}

TzbChunkDescriptor* zbChunkDescriptorMake(uintptr_t aAddress) noexcept {
  if (TzbChunkDescriptor* found = zbChunkDescriptorOf(aAddress)) return found;
  const int region = zbRegionOf(aAddress);
  if (region < 0 || !zbChunkDescriptorTable) return nullptr;
  auto* made = static_cast<TzbChunkDescriptor*>(CommittedRange(kArrayBytes));
  if (!made) return nullptr;
  TzbChunkDescriptor* expected = nullptr;
  if (!std::atomic_ref<TzbChunkDescriptor*>(zbChunkDescriptorTable[region])
           .compare_exchange_strong(expected, made, std::memory_order_acq_rel))
    zbVirtualMemory.Release(made, kArrayBytes);  // another thread's array won
  return zbChunkDescriptorOf(aAddress);
}

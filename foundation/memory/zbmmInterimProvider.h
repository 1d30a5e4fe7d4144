#pragma once
// The allocator provider in use until the lock-free region, chunk and block
// layers take over: the platform heap for general memory, a lock-guarded
// arena below 4 GB for low memory, and a record of live blocks so that
// freeing anything else is refused instead of reaching the platform heap.

#include <cstdint>

struct TzbAllocatorEntryTable;

// The provider's table. AddRef and Release are set from the start; the first
// AddRef fills every other slot.
TzbAllocatorEntryTable* zbInterimProviderTable() noexcept;
// The provider's reference count.
int32_t zbInterimProviderRefCount() noexcept;

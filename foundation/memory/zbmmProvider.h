#pragma once
// The allocator provider: fills the entry table with the region, chunk and
// block layers and the item pools, brings them up on the first reference,
// and runs the cleanup thread that returns unused memory to the system in
// 500 ms steps while the provider is referenced.
//
// The layers stay up after the last reference: blocks may still be freed
// late in process exit, and the system takes the address space back anyway.
// Only the cleanup thread stops.

#include <cstdint>

struct TzbAllocatorEntryTable;

// AddRef and Release are set from the start; the first AddRef fills every
// other slot.
TzbAllocatorEntryTable* zbProviderTable() noexcept;
int32_t zbProviderRefCount() noexcept;
// Whether the cleanup thread runs, and the stage its next time-out acts on.
bool zbProviderCleanupThreadRunning() noexcept;
int zbProviderCleanupStage() noexcept;

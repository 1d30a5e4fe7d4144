#pragma once
// Access for the process allocator and for tests: bringing the allocator up
// on first use, this module's table copy (whose slots a test may swap, and
// must restore, to inject failures), and the process-wide table it was
// copied from.

#include "foundation/memory/zbmmAllocator.h"

// Publishes or adopts the table once; the global operator new calls it,
// as it may run before any static initializer.
void zbAllocatorEnsureShared() noexcept;
// Copies aShared into this module's table; every routine slot that the
// consumer routines call untested and that aShared leaves empty (a provider
// that failed to start) gets a routine that fails as the slot's contract says.
void zbAllocatorAdoptTable(const TzbAllocatorEntryTable& aShared) noexcept;

TzbAllocatorEntryTable& zbAllocatorModuleTable() noexcept;
const TzbAllocatorEntryTable* zbAllocatorSharedTable() noexcept;

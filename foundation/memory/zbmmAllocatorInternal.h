#pragma once
// Access for tests only: this module's table copy, whose slots a test may
// swap (and must restore) to inject failures, and the process-wide table it
// was copied from.

#include "foundation/memory/zbmmAllocator.h"

TzbAllocatorEntryTable& zbAllocatorModuleTable() noexcept;
const TzbAllocatorEntryTable* zbAllocatorSharedTable() noexcept;

#pragma once
// The six physical block managers (4 KB to 64 KB, 4 MB), over physical-memory
// chunks. Physical-memory support is off, so only the entry table's physical
// block slots reach them; on Linux their chunks are ordinary committed memory.

#include "foundation/memory/zbmmBlockManagerBase.h"

void zbPhysicalBlockManagersInitialize() noexcept;
// Nil for a size class out of range.
TzbBlockManager* zbPhysicalBlockManager(int aSizeClass) noexcept;
// Whether aManager is one of the six.
bool zbIsPhysicalBlockManager(const void* aManager) noexcept;
// Sweeps all six, from the 4 MB class down.
void zbPhysicalBlockManagersSweep() noexcept;

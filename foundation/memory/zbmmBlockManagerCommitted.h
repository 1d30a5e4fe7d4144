#pragma once
// The six committed block managers (4 KB to 64 KB, 4 MB), over committed
// memory; the item pools and the block slots of the entry table use them.

#include "foundation/memory/zbmmBlockManagerBase.h"

void zbCommittedBlockManagersInitialize() noexcept;
// Nil for a size class out of range.
TzbBlockManager* zbCommittedBlockManager(int aSizeClass) noexcept;
// Whether aManager is one of the six.
bool zbIsCommittedBlockManager(const void* aManager) noexcept;
// Sweeps all six, from the 4 MB class down.
void zbCommittedBlockManagersSweep() noexcept;

#pragma once
// The engine allocator's memory slots served from the platform heap, for
// sanitizer builds (ZB_SANITIZER_HEAP). Items and blocks of the engine's own
// pools sit back to back in memory the sanitizers know nothing of: a read
// past a block's end goes unnoticed by AddressSanitizer, and the pools' 128-bit
// compare-exchange, which hands memory from one thread to the next, is
// invisible to ThreadSanitizer. Here every item and block is a platform heap
// block, with the heap's redzones around it; what must lie below 4 GB is
// mapped there with the space around it poisoned.
//
// The slots keep their contracts: items are 16-aligned, blocks aligned to
// their size, low memory lies below 4 GB, and freeing what is not a live
// block of the right kind is refused. A registry of live blocks answers that
// without reading the memory at the address. The pool handles stay those of
// the block managers, which stay up (and testable) behind them.

struct TzbAllocatorEntryTable;

// Points the memory slots of aTable (general and low items, the block and
// memory pools, AllocBlock and FreeBlock) here. The pool handles in aTable
// must already be set.
void zbSanitizerHeapInstall(TzbAllocatorEntryTable& aTable) noexcept;

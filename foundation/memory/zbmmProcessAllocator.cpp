// The engine allocator as the allocator of every C++ allocation of the
// process: all forms of the global operator new and delete. Built in only
// with the process-allocator option (ZB_PROCESS_ALLOCATOR); sanitizer builds
// leave it out so that the sanitizers keep seeing every allocation. C
// libraries keep the platform heap.
//
// Requests with an alignment above 16 go to the platform heap: items give 16
// (8 in the 8-byte pool), and a large block for a small over-aligned object
// would waste 64 KB. The aligned delete forms know the alignment and send
// those blocks back there.

#if defined(ZB_PROCESS_ALLOCATOR)

#include <cstdlib>
#include <new>

#include "foundation/memory/zbmmAllocatorInternal.h"
#include "platform/zbRtl.h"

// Referenced from the allocator unit, so that linking the allocator links
// this unit too.
extern const int zbProcessAllocatorLinked = 1;

namespace {

constexpr std::size_t kItemAlignment = 16;

void* EngineAlloc(std::size_t aSize) noexcept {
  if (__builtin_expect(!zbAllocatorEntryTable.GetMem, 0)) zbAllocatorEnsureShared();
  if (aSize == 0) aSize = 1;  // a distinct address for every empty request
  if (aSize > static_cast<std::size_t>(INT64_MAX)) return nullptr;
  try {
    return zbAllocatorEntryTable.GetMem(static_cast<int64_t>(aSize));
  } catch (...) {
    return nullptr;  // a damaged pool: reported as a failed allocation
  }
}

void* PlatformAlignedAlloc(std::size_t aSize, std::size_t aAlignment) noexcept {
  const std::size_t rounded = (aSize + aAlignment - 1) & ~(aAlignment - 1);
  if (rounded < aSize) return nullptr;
  return std::aligned_alloc(aAlignment, rounded ? rounded : aAlignment);
}

void* Alloc(std::size_t aSize, std::size_t aAlignment) noexcept {
  if (aAlignment > kItemAlignment) return PlatformAlignedAlloc(aSize, aAlignment);
  // The 8-byte pool gives 8-aligned items only.
  if (aAlignment > 8 && aSize < kItemAlignment) aSize = kItemAlignment;
  return EngineAlloc(aSize);
}

// The new-handler loop of the throwing forms.
void* AllocOrThrow(std::size_t aSize, std::size_t aAlignment) {
  for (;;) {
    if (void* p = Alloc(aSize, aAlignment)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocOrNil(std::size_t aSize, std::size_t aAlignment) noexcept {
  try {
    return AllocOrThrow(aSize, aAlignment);
  } catch (...) {
    return nullptr;
  }
}

// A pointer that is not a live block is a fault the program cannot go on
// from; operator delete may not throw, so it ends the process.
void Free(void* aP, std::size_t aAlignment) noexcept {
  if (!aP) return;
  if (aAlignment > kItemAlignment) {
    std::free(aP);
    return;
  }
  if (__builtin_expect(!zbAllocatorEntryTable.FreeMem, 0)) zbAllocatorEnsureShared();
  if (zbAllocatorEntryTable.FreeMem(aP) != 0) zbRaiseInvalidPointer();
}

constexpr std::size_t kDefault = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t aSize) { return AllocOrThrow(aSize, kDefault); }
void* operator new[](std::size_t aSize) { return AllocOrThrow(aSize, kDefault); }
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept { return AllocOrNil(aSize, kDefault); }
void* operator new[](std::size_t aSize, const std::nothrow_t&) noexcept { return AllocOrNil(aSize, kDefault); }
void* operator new(std::size_t aSize, std::align_val_t aAlignment) {
  return AllocOrThrow(aSize, static_cast<std::size_t>(aAlignment));
}
void* operator new[](std::size_t aSize, std::align_val_t aAlignment) {
  return AllocOrThrow(aSize, static_cast<std::size_t>(aAlignment));
}
void* operator new(std::size_t aSize, std::align_val_t aAlignment, const std::nothrow_t&) noexcept {
  return AllocOrNil(aSize, static_cast<std::size_t>(aAlignment));
}
void* operator new[](std::size_t aSize, std::align_val_t aAlignment, const std::nothrow_t&) noexcept {
  return AllocOrNil(aSize, static_cast<std::size_t>(aAlignment));
}

void operator delete(void* aP) noexcept { Free(aP, kDefault); }
void operator delete[](void* aP) noexcept { Free(aP, kDefault); }
void operator delete(void* aP, std::size_t) noexcept { Free(aP, kDefault); }
void operator delete[](void* aP, std::size_t) noexcept { Free(aP, kDefault); }
void operator delete(void* aP, const std::nothrow_t&) noexcept { Free(aP, kDefault); }
void operator delete[](void* aP, const std::nothrow_t&) noexcept { Free(aP, kDefault); }
void operator delete(void* aP, std::align_val_t aAlignment) noexcept { Free(aP, static_cast<std::size_t>(aAlignment)); }
void operator delete[](void* aP, std::align_val_t aAlignment) noexcept {
  Free(aP, static_cast<std::size_t>(aAlignment));
}
void operator delete(void* aP, std::size_t, std::align_val_t aAlignment) noexcept {
  Free(aP, static_cast<std::size_t>(aAlignment));
}
void operator delete[](void* aP, std::size_t, std::align_val_t aAlignment) noexcept {
  Free(aP, static_cast<std::size_t>(aAlignment));
}
void operator delete(void* aP, std::align_val_t aAlignment, const std::nothrow_t&) noexcept {
  Free(aP, static_cast<std::size_t>(aAlignment));
}
void operator delete[](void* aP, std::align_val_t aAlignment, const std::nothrow_t&) noexcept {
  Free(aP, static_cast<std::size_t>(aAlignment));
}

#endif  // ZB_PROCESS_ALLOCATOR

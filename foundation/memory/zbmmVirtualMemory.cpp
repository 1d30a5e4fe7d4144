/*
 * Backs the allocator's memory record with Linux calls: mmap, mprotect, madvise, mremap and
 * memfd_create. Callers reach the routines through zbVirtualMemory, a writable copy of the
 * constant zbSystemVirtualMemory. Private ranges are reserved, committed, then decommitted or
 * reset and finally released; section views are mapped, remapped, partly reset and unmapped.
 * Failure comes back as nil or false. What becomes accessible is unpoisoned on the way out,
 * because an address range can be reused after AddressSanitizer marked it.
 */
#include "foundation/memory/zbmmVirtualMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#if defined(ZB_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#ifndef MAP_FIXED_NOREPLACE
// For C library headers that lack the flag; ReserveAt copes with a kernel that ignores it.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// Memory handed out here must never look poisoned to the address checker,
// whatever it held before.
void UnpoisonRange([[maybe_unused]] void* aAddress, [[maybe_unused]] size_t aBytes) noexcept {
#if defined(ZB_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(aAddress, aBytes);
#endif
}

// aAlign must be a power of two. With 0x10000, 0x12345 becomes 0x20000 and 0x20000 stays.
uintptr_t AlignUp(uintptr_t aValue, size_t aAlign) noexcept { return (aValue + aAlign - 1) & ~(uintptr_t(aAlign) - 1); }

void* ReserveAt(uintptr_t aAddress, size_t aBytes, bool aReadWrite) {
  void* wanted = reinterpret_cast<void*>(aAddress);
  void* p = mmap(wanted, aBytes, aReadWrite ? PROT_READ | PROT_WRITE : PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != wanted) {  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
    munmap(p, aBytes);
    return nullptr;
  }
  if (aReadWrite) UnpoisonRange(p, aBytes);
  return p;
}

// Inaccessible, aligned; the slack around the aligned part is given back.
void* ReserveAlignedRange(size_t aBytes, size_t aAlign) {
  // mmap already aligns to a page, so the start is off by at most aAlign less one page. For 64 KB
  // that is 61440 bytes: a start ending in 0x1000 uses all of it.
  const size_t slack = aAlign > zbPageBytes ? aAlign - zbPageBytes : 0;
  void* raw = mmap(nullptr, aBytes + slack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = AlignUp(start, aAlign);
  if (aligned > start) munmap(raw, aligned - start);
  // aBytes must be whole pages, or munmap refuses the start of the tail.
  const uintptr_t end = start + aBytes + slack;
  if (end > aligned + aBytes) munmap(reinterpret_cast<void*>(aligned + aBytes), end - aligned - aBytes);
  return reinterpret_cast<void*>(aligned);
}

void* ReserveAligned(size_t aBytes, size_t aAlign) { return ReserveAlignedRange(aBytes, aAlign); }

bool ReleaseRange(void* aAddress, size_t aBytes) { return munmap(aAddress, aBytes) == 0; }

constexpr size_t kHugePageBytes = size_t(2) << 20;

bool Commit(void* aAddress, size_t aBytes) {
  if (mprotect(aAddress, aBytes, PROT_READ | PROT_WRITE) != 0) return false;
  // Whole chunks of blocks and items are read at random (cache images, their
  // objects): large pages spare the address translation a miss per access.
  // Only advice: a kernel that has none to give keeps small pages.
  if (aBytes >= kHugePageBytes && (reinterpret_cast<uintptr_t>(aAddress) & (kHugePageBytes - 1)) == 0)
    madvise(aAddress, aBytes, MADV_HUGEPAGE);
  // Only after mprotect succeeded; a refused commit leaves the poisoning as it was.
  UnpoisonRange(aAddress, aBytes);
  return true;
}

// The protection is untouched, so the range can be written again without another Commit.
bool Decommit(void* aAddress, size_t aBytes) { return madvise(aAddress, aBytes, MADV_DONTNEED) == 0; }

bool Reset(void* aAddress, size_t aBytes) {
  // MADV_FREE drops pages lazily: until the kernel takes them, reads may still give the old
  // contents. Where it is refused, the pages go at once.
  if (madvise(aAddress, aBytes, MADV_FREE) == 0) return true;
  return madvise(aAddress, aBytes, MADV_DONTNEED) == 0;
}

bool Lock(void* aAddress, size_t aBytes) { return mlock(aAddress, aBytes) == 0; }

void* MapSection(size_t aSectionBytes, size_t aViewBytes) {
  // Touching a view past the end of its file would raise SIGBUS.
  if (aViewBytes > aSectionBytes) return nullptr;
  const int fd = memfd_create("zbmm-section", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* view = nullptr;
  if (ftruncate(fd, static_cast<off_t>(aSectionBytes)) == 0) {
    if (void* range = ReserveAlignedRange(aViewBytes, zbViewAlignment)) {
      // MAP_FIXED replaces only the range just reserved, which supplies the 64 KB alignment mmap
      // alone does not promise.
      void* p = mmap(range, aViewBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
      if (p == MAP_FAILED)
        munmap(range, aViewBytes);
      else
        view = p;
    }
  }
  // Keeps close from overwriting the errno of a failed step.
  const int saved = errno;
  close(fd);  // the view keeps the section
  errno = saved;
  if (view) UnpoisonRange(view, aViewBytes);
  return view;
}

void* RemapView(void* aView, size_t aOldBytes, size_t aNewBytes) {
  if (aNewBytes == aOldBytes) return aView;
  void* p = mremap(aView, aOldBytes, aNewBytes, 0);  // in place first
  if (p == MAP_FAILED) {
    if (aNewBytes < aOldBytes) return nullptr;
    // A move chosen by the kernel would be aligned to a page only, so the target is reserved
    // first.
    void* target = ReserveAlignedRange(aNewBytes, zbViewAlignment);
    if (!target) return nullptr;
    p = mremap(aView, aOldBytes, aNewBytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (p == MAP_FAILED) {
      munmap(target, aNewBytes);
      return nullptr;
    }
  }
  UnpoisonRange(p, aNewBytes);
  return p;
}

// Nothing to do: MapSection maps views read-write from the start.
bool CommitView(void*, size_t, size_t) { return true; }

// MADV_REMOVE frees the pages in the file itself. With MADV_DONTNEED a shared mapping would show
// the old data again.
bool ResetView(void* aAddress, size_t aBytes) { return madvise(aAddress, aBytes, MADV_REMOVE) == 0; }

bool UnmapView(void* aView, size_t aBytes) { return munmap(aView, aBytes) == 0; }

}  // namespace

// The order must follow the fields of TzbVirtualMemory: several share one signature, so a swap
// would still compile.
extern constexpr TzbVirtualMemory zbSystemVirtualMemory = {&ReserveAt, &ReserveAligned, &ReleaseRange,   &Commit,
                                                           &Decommit,  &Reset,          &Lock,      &MapSection,
                                                           &RemapView, &CommitView,     &ResetView, &UnmapView};

// Constant-initialized: the allocator may be used before any dynamic initializer.
constinit TzbVirtualMemory zbVirtualMemory = zbSystemVirtualMemory;

void zbLeakRootAdd([[maybe_unused]] const void* aAddress, [[maybe_unused]] size_t aBytes) noexcept {
#if defined(ZB_ADDRESS_SANITIZER)
  __lsan_register_root_region(aAddress, aBytes);
#endif
}

// Takes the same address and size as the matching zbLeakRootAdd.
void zbLeakRootRemove([[maybe_unused]] const void* aAddress, [[maybe_unused]] size_t aBytes) noexcept {
#if defined(ZB_ADDRESS_SANITIZER)
  __lsan_unregister_root_region(aAddress, aBytes);
#endif
}

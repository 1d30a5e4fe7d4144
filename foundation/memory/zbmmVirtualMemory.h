#pragma once
// The operating-system side of the allocator: address ranges reserved,
// committed, decommitted, reset and released, and page-file backed sections
// with views. Every call goes through one record of routines, so that a test
// can make any of them fail (Linux's overcommit hardly ever refuses a commit).
//
// Linux terms: a reservation is an inaccessible mapping without swap
// reservation; commit makes a range read-write; decommit hands its pages
// back to the system but keeps the range addressable (reads give zeros), so
// that a lock-free reader that still looks at a block just released never
// faults; reset tells the system the contents may be dropped. A section is
// an anonymous memory file; a view maps part of it and keeps it alive, so
// the file descriptor is closed at once and a view grows or moves by
// remapping without copying.

#include <cstddef>
#include <cstdint>

inline constexpr size_t zbPageBytes = 4096;
inline constexpr size_t zbViewAlignment = 65536;

struct TzbVirtualMemory {
  // aBytes at exactly aAddress; nil when anything lies there. aReadWrite
  // makes the range usable without a commit.
  void* (*ReserveAt)(uintptr_t aAddress, size_t aBytes, bool aReadWrite);
  // aBytes anywhere, aligned to aAlign (a power of two, at least a page).
  void* (*ReserveAligned)(size_t aBytes, size_t aAlign);
  bool (*Release)(void* aAddress, size_t aBytes);
  bool (*Commit)(void* aAddress, size_t aBytes);
  bool (*Decommit)(void* aAddress, size_t aBytes);
  // The contents may be dropped; the range stays committed.
  bool (*Reset)(void* aAddress, size_t aBytes);
  // Keeps the range in physical memory where the process may.
  bool (*Lock)(void* aAddress, size_t aBytes);
  // A new section of aSectionBytes and a read-write view of its first
  // aViewBytes, aligned to 64 KB.
  void* (*MapSection)(size_t aSectionBytes, size_t aViewBytes);
  // The view made aNewBytes long over the same section, aligned to 64 KB; it
  // may move. Nil on failure, with the old view left as it was.
  void* (*RemapView)(void* aView, size_t aOldBytes, size_t aNewBytes);
  // Makes aBytes of the section behind aView usable, from aOffset on (they
  // may lie past the view's end). Section pages are backed when touched.
  bool (*CommitView)(void* aView, size_t aOffset, size_t aBytes);
  // Frees the section pages behind a part of a view; they read as zeros.
  bool (*ResetView)(void* aAddress, size_t aBytes);
  bool (*UnmapView)(void* aView, size_t aBytes);
};

extern TzbVirtualMemory zbVirtualMemory;
// The routines the record starts with, for a test to restore.
extern const TzbVirtualMemory zbSystemVirtualMemory;

// Ranges that may hold the only reference to a block of the platform heap
// are scanned by the leak checker of sanitizer builds; no-ops otherwise.
void zbLeakRootAdd(const void* aAddress, size_t aBytes) noexcept;
void zbLeakRootRemove(const void* aAddress, size_t aBytes) noexcept;

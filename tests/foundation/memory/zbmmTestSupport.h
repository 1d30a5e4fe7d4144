#pragma once
// Helpers shared by the allocator tests: failures injected into the
// virtual-memory calls of the test's own thread, and a scope in which the
// cleanup thread does not run, so that chunk states stay where a test put
// them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/memory/zbmmAllocatorInternal.h"
#include "foundation/memory/zbmmProvider.h"
#include "foundation/memory/zbmmVirtualMemory.h"

namespace zbmmTest {

// While it lives, the calls below fail whenever their rule says so, but only
// on the thread that made it; other threads reach the system as usual.
class TVirtualMemoryFaults {
 public:
  using TRule = std::function<bool(uintptr_t aAddress, size_t aBytes)>;

  TRule ReserveAt;
  TRule ReserveAligned;  // aAddress is 0
  TRule Commit;
  TRule Decommit;
  TRule MapSection;  // aAddress is 0, aBytes the view
  TRule RemapView;   // aBytes the new length
  TRule CommitView;  // aAddress is the view plus the offset
  std::atomic<int> Failures{0};

  TVirtualMemoryFaults() {
    sActive = this;
    sThread = std::this_thread::get_id();
    zbVirtualMemory.ReserveAt = &OnReserveAt;
    zbVirtualMemory.ReserveAligned = &OnReserveAligned;
    zbVirtualMemory.Commit = &OnCommit;
    zbVirtualMemory.Decommit = &OnDecommit;
    zbVirtualMemory.MapSection = &OnMapSection;
    zbVirtualMemory.RemapView = &OnRemapView;
    zbVirtualMemory.CommitView = &OnCommitView;
  }
  ~TVirtualMemoryFaults() {
    zbVirtualMemory = zbSystemVirtualMemory;
    sActive = nullptr;
  }
  TVirtualMemoryFaults(const TVirtualMemoryFaults&) = delete;
  TVirtualMemoryFaults& operator=(const TVirtualMemoryFaults&) = delete;

  // A rule that fails the next aCount calls.
  static TRule Next(int aCount) {
    auto left = std::make_shared<int>(aCount);
    return [left](uintptr_t, size_t) { return (*left)-- > 0; };
  }
  static TRule Always() {
    return [](uintptr_t, size_t) { return true; };
  }

 private:
  static bool Fails(const TRule TVirtualMemoryFaults::*aRule, uintptr_t aAddress, size_t aBytes) {
    TVirtualMemoryFaults* active = sActive;
    if (!active || std::this_thread::get_id() != sThread || !(active->*aRule)) return false;
    if (!(active->*aRule)(aAddress, aBytes)) return false;
    ++active->Failures;
    return true;
  }
  static uintptr_t Address(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

  static void* OnReserveAt(uintptr_t aAddress, size_t aBytes, bool aReadWrite) {
    return Fails(&TVirtualMemoryFaults::ReserveAt, aAddress, aBytes)
               ? nullptr
               : zbSystemVirtualMemory.ReserveAt(aAddress, aBytes, aReadWrite);
  }
  static void* OnReserveAligned(size_t aBytes, size_t aAlign) {
    return Fails(&TVirtualMemoryFaults::ReserveAligned, 0, aBytes)
               ? nullptr
               : zbSystemVirtualMemory.ReserveAligned(aBytes, aAlign);
  }
  static bool OnCommit(void* aAddress, size_t aBytes) {
    return !Fails(&TVirtualMemoryFaults::Commit, Address(aAddress), aBytes) &&
           zbSystemVirtualMemory.Commit(aAddress, aBytes);
  }
  static bool OnDecommit(void* aAddress, size_t aBytes) {
    return !Fails(&TVirtualMemoryFaults::Decommit, Address(aAddress), aBytes) &&
           zbSystemVirtualMemory.Decommit(aAddress, aBytes);
  }
  static void* OnMapSection(size_t aSectionBytes, size_t aViewBytes) {
    return Fails(&TVirtualMemoryFaults::MapSection, 0, aViewBytes)
               ? nullptr
               : zbSystemVirtualMemory.MapSection(aSectionBytes, aViewBytes);
  }
  static void* OnRemapView(void* aView, size_t aOldBytes, size_t aNewBytes) {
    return Fails(&TVirtualMemoryFaults::RemapView, Address(aView), aNewBytes)
               ? nullptr
               : zbSystemVirtualMemory.RemapView(aView, aOldBytes, aNewBytes);
  }
  static bool OnCommitView(void* aView, size_t aOffset, size_t aBytes) {
    return !Fails(&TVirtualMemoryFaults::CommitView, Address(aView) + aOffset, aBytes) &&
           zbSystemVirtualMemory.CommitView(aView, aOffset, aBytes);
  }

  static inline TVirtualMemoryFaults* sActive = nullptr;
  static inline std::thread::id sThread;
};

// Stops the cleanup thread for its lifetime (by dropping this module's
// reference to the provider) and restarts it at the end.
class TQuietCleanup {
 public:
  TQuietCleanup() { zbAllocatorModuleTable().Release(); }
  ~TQuietCleanup() { zbAllocatorModuleTable().AddRef(nullptr); }
  TQuietCleanup(const TQuietCleanup&) = delete;
  TQuietCleanup& operator=(const TQuietCleanup&) = delete;
};

}  // namespace zbmmTest

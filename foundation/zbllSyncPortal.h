#pragma once
// The re-entrant reader/writer lock.
//
// Any number of readers or one writer are inside. Sections nest in one
// thread and are left in the reverse order of entering; a reader may become
// the writer (BeginWrite inside BeginRead) and the writer may read. New
// readers wait while a writer waits or is inside.
//
//   empty (rwpPortal 0xFFFF) --BeginRead--> readers inside (0 < rwpPortal < 0xFFFF)
//   empty --BeginWrite--> writer inside (rwpPortal 0, or -1 when the writer also reads)
//   both --last End...--> empty
//
// rwpPortal counts free reader slots; a writer takes all 0xFFFF at once.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/memory/zbllMemoryManager.h"

class TzbPlatformEvent;

// One thread's read nesting. Records are never unlinked while their registry
// lives; a released record serves the next thread of its bucket.
struct TzbThreadState {
  TzbThreadState* tsNext;
  int32_t tsInUse;  // 0 free, -1 claimed
  int32_t tsCount;  // read nesting of the owning thread
  uint32_t tsID;    // owning thread, 0 when free
};
static_assert(sizeof(TzbThreadState) == 24);
using PzbThreadState = TzbThreadState*;

inline constexpr int zbThreadStateBuckets = 16;
using TzbThreadStateTable = std::atomic<TzbThreadState*>[zbThreadStateBuckets];

// Finds a thread's record through 16 hashed chains, without thread-local
// storage. Any thread may call; a record belongs to the thread that acquired
// it until that thread releases it.
class TzbThreadStates : public TzbObject {
 public:
  TzbThreadStates() noexcept;
  ~TzbThreadStates() override;

  // The thread's bound record, or a free or new one bound to it.
  void Acquire(uint32_t aThreadID, PzbThreadState& aThreadState);
  void Release(PzbThreadState aThreadState) noexcept;

  static int BucketOf(uint32_t aThreadID) noexcept {
    return static_cast<int>((aThreadID ^ (aThreadID >> 8) ^ (aThreadID >> 16) ^ (aThreadID >> 24)) & 15);
  }

 private:
  TzbThreadStateTable tlcHashTable;
};

class TzbInternalReadWritePortal : public TzbObject {
 public:
  TzbInternalReadWritePortal();
  // Enters for writing first, so it waits for every thread still inside, and
  // then for a thread that let it in but is still signalling its events.
  ~TzbInternalReadWritePortal() override;

  void BeginRead();
  void EndRead();
  // True when no other writer got in between the start of this call and the
  // moment this one did, so what was decided under a read section still
  // holds; a nested BeginWrite of the writer is true.
  bool BeginWrite();
  // Only the writer may call.
  void EndWrite();

  // For a portal held in a variable that may still be nil: creates,
  // publishes (one creator wins a race; the others free their own) and
  // enters the published portal once.
  static void CreateAndRead(TzbInternalReadWritePortal*& aPortal);
  static void CreateAndWrite(TzbInternalReadWritePortal*& aPortal);

 private:
  template <bool kWrite>
  static void CreateAndEnter(TzbInternalReadWritePortal*& aPortal);

  std::atomic<int32_t> rwpPortal{0xFFFF};
  std::unique_ptr<TzbThreadStates> rwpThreadStates;
  std::unique_ptr<TzbPlatformEvent> rwpReadEvent;   // manual reset
  std::unique_ptr<TzbPlatformEvent> rwpWriteEvent;  // auto reset
  std::atomic<uint32_t> rwpWriterID{0};
  int32_t rwpWriterCount = 0;  // the writer's nesting; the writer's only
  std::atomic<uint32_t> rwpGeneration{0};
  // Threads between opening slots in rwpPortal and their last touch of the
  // portal (the event Sets): a writer may get in meanwhile, and when that
  // writer is the destructor it must not free the events under them.
  std::atomic<int32_t> rwpLeaving{0};
};

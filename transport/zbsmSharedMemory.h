#pragma once
// Shared-memory sections: one-way channels between two processes of one
// machine. The reading side (TzbSharedMemoryServer) creates a named section
// of 65,536 bytes; the writing side (TzbSharedMemoryClient) opens it by
// name. The writer fills the section and hands it over; the reader consumes
// it and hands it back. Nothing here knows about messages.
//
// A section is one shared-memory object (platform/zbSharedMemory.h) named
// after the base name N + "_SharedMemory": the 64 KiB view plus a control
// area with the two hand-over words (writer ready, reader ready), the
// disconnected flag, the disconnect mutex and the writer claim:
//
//   offset size what
//    0      4   writer ready: bit 0 set by the writer when data waits
//    4      4   reader ready: bit 0 set by the reader when the writer may write
//    8      4   disconnected: non-zero once either side has disconnected
//   12      4   writer claimed: a section with a generated name takes one writer
//   16      8   disconnect mutex (TzbShmLockWord), held by the creating
//               process's mutex-owner thread for the section's whole life
//
// Hand-overs alternate strictly, so at most one side works on the view at a
// time. Every wait also watches the disconnected flag and the disconnect
// mutexes (the section's own, and the linked section's when linked): a peer
// process that dies, or a mutex owner that ends, frees its mutexes, and the
// waiter wakes within one wait slice (100 ms).
//
// States of a side:
//
//   reader:  created --Unlock--> handed over --Read--> holds view --Unlock/Read--> ...
//   writer:  opened (handed over) --Write--> holds view --Unlock--> handed over ...
//   any --Disconnect / peer gone / write time-out--> disconnected (final)
//
// Threads: one thread at a time uses a side; Disconnect and Disconnected may
// be called from any thread, also while another waits on the same side.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/zbllException.h"
#include "foundation/zbllThread.h"
#include "platform/zbSharedMemory.h"

class TzbBaseTransport;
class TzbSharedMemoryMutexRegistry;

// The size of a section's view.
inline constexpr uint32_t zbSharedMemorySize = 65536;
// How long Write waits for the reader to hand the section back.
inline constexpr uint32_t zbSharedMemoryWriteTimeout = 5000;
// Tests lengthen Write's wait so that only a peer's end explains a prompt
// disconnect; 0 sets zbSharedMemoryWriteTimeout back. Returns the wait it
// replaces.
uint32_t zbSetSharedMemoryWriteTimeout(uint32_t aTimeoutMs) noexcept;
// The message that asks the mutex-owner thread to acquire a mutex.
inline constexpr uint32_t zbSharedMemoryAcquireMutexMsg = 0x405;

// The view: exactly zbSharedMemorySize bytes.
using PzbSharedMemory = uint8_t*;
// A byte count from 0 to zbSharedMemorySize.
using TzbSharedBufferSize = uint32_t;
// Returns the kernel-object name prefix: "Global\", "Local\" or empty.
using TzbGetNamePrefix = std::function<std::string()>;

// Silent: the peer is gone, the transport stops, or a write timed out.
class EzbSharedMemoryDisconnected : public EAbort {
 public:
  EzbSharedMemoryDisconnected() : EAbort("SharedMemory has been disconnected") {}
  const char* ClassName() const noexcept override { return "EzbSharedMemoryDisconnected"; }
};

// Write while the view is still held: "SharedMemory is locked", code 0.
ZB_DECLARE_ENGINE_EXCEPTION(EzbSharedMemoryLocked);

// One per transport: acquires the disconnect mutexes of the sections its
// process creates and holds them until the section is closed or the thread
// ends (then every mutex it still holds is freed, which wakes every peer).
// Create with zbNew; needs the window hooks of a message thread.
class TzbSharedMemoryMutexOwner : public TzbMessageThread {
  ZB_CLASS(TzbSharedMemoryMutexOwner, TzbMessageThread)

 public:
  // aTransport names the thread; nil leaves the transport out of the name.
  explicit TzbSharedMemoryMutexOwner(TzbBaseTransport* aTransport);
  ~TzbSharedMemoryMutexOwner() override;

  void BeforeDestruction() override;

  // Acquires aMutex on the owner thread and keeps its object mapped while
  // held. Returns zbWaitObject0, zbWaitAbandoned, zbWaitTimeout, or
  // zbWaitFailed when the thread no longer answers (last OS error EINVAL);
  // the caller's last OS error is the owner thread's.
  uint32_t AcquireMutex(const TzbShmMutexRef& aMutex, uint32_t aTimeOut);

  // What sections keep to give their mutex back; outlives the thread.
  const std::shared_ptr<TzbSharedMemoryMutexRegistry>& Registry() const noexcept { return smoRegistry; }

 protected:
  void Dispatch(TzbMessage& aMessage) override;
  void DoAfterExecute() override;

 private:
  std::shared_ptr<TzbSharedMemoryMutexRegistry> smoRegistry;
};

// The common part of both sides.
class TzbSharedMemoryBase : public TzbObject {
  ZB_CLASS(TzbSharedMemoryBase, TzbObject)

 public:
  // The control area of a section (layout above).
  struct TControl;

  ~TzbSharedMemoryBase() override;

  const std::string& Name() const noexcept { return smName; }
  // Disconnects first when the peer has set the disconnected flag.
  bool Disconnected();
  // Hands the view to the other side; nothing when already handed over.
  void Unlock();
  // Ends the channel for both sides; any thread, once.
  void Disconnect();
  // Makes every wait of this side and of aSharedMemory also watch the
  // other's disconnect mutex.
  void LinkWith(TzbSharedMemoryBase* aSharedMemory);

 protected:
  TzbSharedMemoryBase() = default;

  static TControl* ControlOf(const TzbShmObject& aSection) noexcept;

  enum class TWaitOutcome : uint8_t { HandOver, TimedOut, Gone };

  // Takes the section's object (nullptr once closed) for a wait or a use.
  std::shared_ptr<TzbShmObject> Section() const;
  // Waits for the hand-over event while watching the disconnected flag and
  // the disconnect mutexes; a mutex found free or abandoned is given back.
  TWaitOutcome WaitForArray(const std::shared_ptr<TzbShmObject>& aSection, uint32_t aTimeoutMs);
  void CloseHandles();
  [[noreturn]] void RaiseDisconnected();
  void CheckConnected();

  std::string smName;
  // The section; taken out under smLock when the handles close, while a
  // waiter keeps its own reference, so its words stay mapped.
  mutable std::mutex smLock;
  std::shared_ptr<TzbShmObject> smSharedMemory;
  PzbSharedMemory smSharedMemoryView = nullptr;
  // Keeps the view mapped from Read or Write to Unlock, also when another
  // thread disconnects meanwhile; only the thread using the side touches it.
  std::shared_ptr<TzbShmObject> smViewPin;
  // The mutex-owner registry holding this section's mutex (reading side).
  std::shared_ptr<TzbSharedMemoryMutexRegistry> smMutexOwner;
  // The linked section's object and mutex (not closed here).
  std::shared_ptr<TzbShmObject> smLinkedSection;
  TzbShmLockWord* smMutexDisconnected2 = nullptr;
  std::atomic<bool> smDisconnectOnDestroy{false};
  std::atomic<bool> smDisconnected{false};
  std::atomic<int32_t> smDisconnecting{0};
  bool smUnlocked = false;
  bool smIsReader = false;
};

// The reading side: creates the section.
class TzbSharedMemoryServer : public TzbSharedMemoryBase {
  ZB_CLASS(TzbSharedMemoryServer, TzbSharedMemoryBase)

 public:
  // aName empty: the base name is the prefix + "TzbSharedMemoryServer_" +
  // process id + "_" + the object's address, and the section takes one
  // writer only. aSD: a platform security descriptor; Linux has none, so it
  // must be nil (the scope's mode applies). A name in use by a live section
  // raises the OS error EEXIST ("already exists"). Ends handed over.
  TzbSharedMemoryServer(const TzbGetNamePrefix& aGetNamePrefix, const void* aSD, TzbSharedMemoryMutexOwner* aOwner,
                        const std::string& aName);

  // Waits until the writer has filled the section (handing back a view
  // still held) and returns the view, held until Unlock or the next Read.
  // aUseNetIdle: between waits of the thread's net-idle interval, calls its
  // net-idle handler.
  PzbSharedMemory Read(bool aUseNetIdle);
  // The same within aTimeout ms (zbInfinite: none): nil once it ran out,
  // the section still connected.
  PzbSharedMemory Read(bool aUseNetIdle, uint32_t aTimeout);
};

// The writing side: opens a section.
class TzbSharedMemoryClient : public TzbSharedMemoryBase {
  ZB_CLASS(TzbSharedMemoryClient, TzbSharedMemoryBase)

 public:
  // Opens the section of base name aName. aTrust ServerOwner: a Global
  // section must belong to root, this user or the server user (see
  // platform/zbSharedMemory.h); the server opening a client's section
  // passes AnyOwner. A failed open raises the OS error (ENOENT when absent).
  TzbSharedMemoryClient(const std::string& aName, bool aDisconnectOnDestroy,
                        TzbShmTrust aTrust = TzbShmTrust::ServerOwner);

  // Waits up to 5,000 ms for the reader to hand the section over and
  // returns the view to fill; Unlock hands it to the reader. A time-out
  // disconnects. EzbSharedMemoryLocked while a view is held.
  PzbSharedMemory Write();
  // Write, copy aBufferSize bytes (at most zbSharedMemorySize) to the view, Unlock.
  void WriteBuffer(const void* aBuffer, TzbSharedBufferSize aBufferSize);
};

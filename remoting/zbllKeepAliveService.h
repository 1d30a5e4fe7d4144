#pragma once
// The keep-alive service: holds an interface reference for a fixed time after
// it was handed over, then drops it. One background thread per queue takes
// the references in the order they came and sleeps on the queue's die event
// until each one's deadline; terminating the queue ends every wait at once.
//
// Deadlines are 32-bit millisecond ticks and may cross the tick's wrap.

#include <cstdint>

#include "foundation/zbllThread.h"
#include "platform/zbInterface.h"
#include "remoting/zbllThreadSafeQueue.h"

class TzbKeepAliveQueue;
class TzbKeepAliveThread;

// How long zbKeepAlive holds a reference, in milliseconds.
inline constexpr uint32_t zbKeepAliveTime = 30000;

// Rests shorter than this are not waited for.
inline constexpr uint32_t zbKeepAliveMinWait = 100;

// The clock of the service: the 32-bit tick, and the wait on the die event
// (the platform's wait result). Tests put a fake clock here; nil restores the
// platform's. Set while no keep-alive wait runs.
using TzbKeepAliveTickSource = uint32_t (*)();
using TzbKeepAliveWait = uint32_t (*)(TzbPlatformEvent& aDieEvent, uint32_t aTimeout);
void zbSetKeepAliveClock(TzbKeepAliveTickSource aTickSource, TzbKeepAliveWait aWait) noexcept;
uint32_t zbKeepAliveTickCount() noexcept;

class TzbKeepAliveItem : public TzbThreadSafeQueueItem {
  ZB_CLASS(TzbKeepAliveItem, TzbThreadSafeQueueItem)

 public:
  TzbKeepAliveItem(TzbKeepAliveQueue* aQueue, IInterface* aKeepAlive) noexcept;

  // Milliseconds to the deadline at aNow, 0 once it has passed.
  uint32_t TimeLeft(uint32_t aNow) const noexcept;
  // Sleeps on the queue's die event until the deadline (not for a rest
  // shorter than zbKeepAliveMinWait).
  void Wait();

  TzbKeepAliveQueue* kaiQueue;
  TzbIntf<IInterface> kaiKeepAlive;
  uint32_t kaiKeepAliveSince;
  uint32_t kaiKeepAliveUntil;  // since + the queue's time, wrapping
};

class TzbKeepAliveThread : public TzbThread {
  ZB_CLASS(TzbKeepAliveThread, TzbThread)

 public:
  explicit TzbKeepAliveThread(TzbKeepAliveQueue* aQueue);

 protected:
  void DoExecute() override;

 private:
  TzbKeepAliveQueue* katQueue;
};

class TzbKeepAliveQueue : public TzbThreadSafeQueue {
  ZB_CLASS(TzbKeepAliveQueue, TzbThreadSafeQueue)

 public:
  // Starts the queue's thread.
  explicit TzbKeepAliveQueue(uint32_t aKeepAliveTime);
  // Terminates first; references still held are dropped.
  ~TzbKeepAliveQueue() override;

  // Holds aInterface for the queue's time.
  void KeepAlive(IInterface* aInterface);
  // Ends the thread (and its wait) and the queue, and waits for the thread.
  void Terminate() override;

  uint32_t KeepAliveTime() const noexcept { return kaqKeepAliveTime; }

 private:
  uint32_t kaqKeepAliveTime;
  TzbKeepAliveThread* kaqThread = nullptr;
};

// Holds aInterface for zbKeepAliveTime milliseconds in the process's queue,
// made on first use.
void zbKeepAlive(IInterface* aInterface);

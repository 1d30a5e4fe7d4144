/*
 * Runs an object's Execute on a pthread and builds further kinds of thread on it: one that reports
 * its start-up, one that stays until released, one with a message queue and one with a timer.
 * Start and ThreadProc meet at two signals: the new thread publishes its id, then waits at a gate
 * until its priority is set. AfterConstruction starts the thread and BeforeDestruction stops it,
 * so it runs only while the whole object exists. Calls for the main thread queue up until it waits
 * or polls. Default work item and timer functions close the file.
 */
#include "foundation/zbllThread.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <strings.h>
#include <system_error>
#include <utility>

#include "foundation/zbllSync.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbEvent.h"
#include "platform/zbThread.h"

namespace {

// Calls from other threads into the main thread wait here until the main
// thread serves them: while it waits for a thread, or in zbCheckSynchronize.
TzbThreadMessageQueue& MainThreadQueue() {
  static TzbThreadMessageQueue queue;
  return queue;
}

// The queue of a message thread, set on that thread.
thread_local TzbThreadMessageQueue* tOwnQueue = nullptr;

// The queue the calling thread serves while it waits; nil for a thread that
// has none.
TzbThreadMessageQueue* CurrentQueue() { return zbIsMainThread() ? &MainThreadQueue() : tOwnQueue; }

struct TPriorityName {
  TzbThreadPriority Priority;
  const char* Name;
};
// The time-critical priority has no name here: it is written as a number, and
// zbStringToThreadPriority reads that number back.
constexpr TPriorityName cPriorityNames[] = {
    {zbThreadPriorityIdle, "IDLE"},
    {zbThreadPriorityLowest, "LOWEST"},
    {zbThreadPriorityBelowNormal, "BELOW_NORMAL"},
    {zbThreadPriorityNormal, "NORMAL"},
    {zbThreadPriorityAboveNormal, "ABOVE_NORMAL"},
    {zbThreadPriorityHighest, "HIGHEST"},
};

constexpr bool ValidPriority(TzbThreadPriority aPriority) noexcept {
  return aPriority >= zbThreadPriorityIdle && aPriority <= zbThreadPriorityTimeCritical;
}

}  // namespace

// --- Priorities ----------------------------------------------------------------

bool zbThreadPriorityToIdent(TzbThreadPriority aPriority, std::string& aIdent) {
  for (const TPriorityName& entry : cPriorityNames) {
    if (entry.Priority == aPriority) {
      aIdent = entry.Name;
      return true;
    }
  }
  return false;
}

bool zbIdentToThreadPriority(const std::string& aIdent, TzbThreadPriority& aPriority) {
  for (const TPriorityName& entry : cPriorityNames) {
    if (strcasecmp(entry.Name, aIdent.c_str()) == 0) {
      aPriority = entry.Priority;
      return true;
    }
  }
  return false;
}

std::string zbThreadPriorityToString(TzbThreadPriority aPriority) {
  std::string ident;
  if (zbThreadPriorityToIdent(aPriority, ident)) return ident;
  return std::to_string(aPriority);
}

TzbThreadPriority zbStringToThreadPriority(const std::string& aText) {
  TzbThreadPriority priority = 0;
  if (zbIdentToThreadPriority(aText, priority)) return priority;
  const char* first = aText.data();
  const char* last = first + aText.size();
  // from_chars stops at the first character that does not fit, so the end is checked as well: "1x"
  // reads 1 but is refused. An empty text or a leading plus sign fails too.
  const auto [end, error] = std::from_chars(first, last, priority);
  if (error != std::errc() || end != last || !ValidPriority(priority))
    throw EConvertError(Format("'%s' is not a valid thread priority", {aText}));
  return priority;
}

// --- TzbThread -------------------------------------------------------------------

TzbThread::TzbThread(bool aCreateSuspended, TzbThreadPriority aThreadPriority)
    : fStartedSignal(std::make_unique<TzbWaitObject>(0, 1)),
      fStartGate(std::make_unique<TzbWaitObject>(0, 1)),
      fFinishedSignal(std::make_unique<TzbWaitObject>(0, 1, true)) {
  // In a constructor only this base exists yet, so a bad priority raises EzbThread whatever class
  // is being built.
  if (!ValidPriority(aThreadPriority)) RaiseError(zbErr::InvalidParameter);
  fPriority.store(aThreadPriority, std::memory_order_relaxed);
  fCreateSuspended = aCreateSuspended;
}

TzbThread::~TzbThread() {
  if (!fJoinable) return;
  // Only reached without BeforeDestruction (a failed construction): the
  // thread is then past its start-up and needs no virtual call of ours.
  if (!Finished()) {
    fTerminated.store(true, std::memory_order_release);
    fFinishedSignal->Wait(zbInfinite);
  }
  fJoinable = false;
  // The thread gets here itself when it frees its own object. It cannot join itself, so it
  // detaches.
  if (pthread_equal(fHandle, pthread_self()))
    pthread_detach(fHandle);
  else
    pthread_join(fHandle, nullptr);
}

void TzbThread::AfterConstruction() {
  TzbObject::AfterConstruction();
  if (zbtName.empty()) zbtName = ClassName();
  // A thread created running starts once every constructor has run.
  if (!fCreateSuspended) Start();
}

void TzbThread::BeforeDestruction() {
  // A thread that never ran gives no finished signal, so waiting for one would not return. The
  // stop has to come here, not in the destructor: Execute may still use derived members and
  // virtual methods.
  if (!Suspended() && !Finished()) {
    Terminate();
    WaitFor();
  }
  TzbObject::BeforeDestruction();
}

void TzbThread::Start() {
  if (fStarted.exchange(true, std::memory_order_acq_rel)) return;
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    if (fStackSize > 0) error = pthread_attr_setstacksize(&attr, fStackSize);
    if (error == 0) error = pthread_create(&fHandle, &attr, &TzbThread::ThreadEntry, this);
    pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    fStarted.store(false, std::memory_order_release);
    zbSetLastOSError(static_cast<uint32_t>(error));
    throw EzbBaseException::CreateOSError<EzbThread>(zbErr::UnknownOSError, "TzbThread.Start/pthread_create");
  }
  fJoinable = true;
  // The id is needed to set the priority, and only the new thread can publish it.
  fStartedSignal->Wait(zbInfinite);
  std::exception_ptr failure;
  try {
    zbApplyThreadPriority(ThreadID(), Priority());
  } catch (...) {
    failure = std::current_exception();
    // The thread already exists and stands at the gate. It must be let through to end, but the
    // flag makes it skip Execute and DoTerminate.
    fStartAborted = true;
    fTerminated.store(true, std::memory_order_release);
  }
  // After this line a thread with FreeOnTerminate may run to its end and free the object, so the
  // path without a failure touches no member any more.
  fStartGate->Release();
  if (failure) {
    // An aborted start ignores FreeOnTerminate, so the object is still there. Clearing fJoinable
    // keeps the destructor from joining a second time.
    fJoinable = false;
    pthread_join(fHandle, nullptr);
    std::rethrow_exception(failure);
  }
}

void* TzbThread::ThreadEntry(void* aThread) {
  static_cast<TzbThread*>(aThread)->ThreadProc();
  return nullptr;
}

void TzbThread::ThreadProc() {
  fThreadID.store(zbGetCurrentThreadId(), std::memory_order_release);
  fStartedSignal->Release();
  fStartGate->Wait(zbInfinite);
  if (!fStartAborted) {
    try {
      Execute();
    } catch (...) {
      // With the default Execute this takes what CallHandled lets through: exceptions other than
      // Exception and std::bad_alloc, or one thrown by the handler itself. Leaving the thread's
      // entry function with an exception would end the program.
      fFatalException = std::current_exception();
    }
    try {
      DoTerminate();
    } catch (...) {
      if (!fFatalException) fFatalException = std::current_exception();
    }
  }
  tOwnQueue = nullptr;
  // Read before the signal: once that is out, a waiting thread may begin to destroy the object.
  const bool freeSelf = !fStartAborted && fFreeOnTerminate.load(std::memory_order_acquire);
  fFinishedSignal->Release();
  // Finished by now: the destructors detach instead of waiting.
  if (freeSelf) {
    try {
      Free();
    } catch (...) {
    }
  }
}

bool TzbThread::Finished() const noexcept {
  try {
    return fFinishedSignal->TryWait();
  } catch (...) {
    return false;
  }
}

void TzbThread::Terminate() {
  // The flag is set first, so a thread woken by TerminatedSet finds it.
  fTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

void TzbThread::SetPriority(TzbThreadPriority aPriority) {
  if (!ValidPriority(aPriority)) RaiseError(zbErr::InvalidParameter);
  fPriority.store(aPriority, std::memory_order_relaxed);
  // Before the start the id is 0 and the value is only stored; Start applies it. After the end the
  // system may give the id to another thread, so nothing is applied.
  if (const uint32_t id = ThreadID(); id != 0 && !Finished()) zbApplyThreadPriority(id, aPriority);
}

void TzbThread::WaitFor() { WaitForEx(zbInfinite); }

uint32_t TzbThread::WaitForEx(uint32_t aTimeout) {
  // The wait would never end, since the signal comes after Execute. Once finished, the call is
  // allowed.
  if (ThreadID() == zbGetCurrentThreadId() && !Finished())
    RaiseErrorMsg("A thread cannot wait for itself");
  // Serves calls meanwhile: a thread that is in zbCallInMainThread while the main thread waits for
  // it would otherwise block both.
  if (zbIsMainThread()) return zbMsgWaitFor(*fFinishedSignal, aTimeout, &MainThreadQueue());
  return fFinishedSignal->Wait(aTimeout);
}

void TzbThread::CheckError(uint32_t aErrorCode) {
  if (aErrorCode != 0) RaiseError(aErrorCode);
}

void TzbThread::RaiseError(uint32_t aErrorCode) {
  ThreadExceptionClass().RaiseCode(aErrorCode);
  std::terminate();  // a raiser that returned would break every caller's flow
}

void TzbThread::RaiseErrorMsg(const std::string& aMsg) {
  ThreadExceptionClass().RaiseMessage(aMsg);
  std::terminate();
}

const TzbThreadExceptionClass& TzbThread::ThreadExceptionClass() const noexcept {
  return zbThreadExceptionClassOf<EzbThread>();
}

void TzbThread::DoTerminate() {
  // Runs on the ending thread, before the finished signal, so the handler sees Finished() false
  // and must not wait for this thread.
  if (OnTerminate) OnTerminate(this);
}

// An exception handled here does not reach the caller, which lets a message or timer loop go on
// after a failing call.
void TzbThread::CallHandled(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (Exception& e) {
    HandleException(e);
  } catch (const std::bad_alloc&) {
    EOutOfMemory e;
    HandleException(e);
  }
}

void TzbThread::Execute() {
  // The last converted error is per thread: leave none behind.
  struct TResetMessage {
    ~TResetMessage() {
      try {
        EzbBaseException::zbSetMessage(0, std::string());
      } catch (...) {
      }
    }
  } reset;
  CallHandled([this] { DoExecute(); });
}

// --- TzbInternalInitThread -------------------------------------------------------

TzbInternalInitThread::TzbInternalInitThread(TzbThreadPriority aThreadPriority)
    : TzbThread(false, aThreadPriority), itInitSemaphore(std::make_unique<TzbWaitObject>(0, 1)) {}

TzbInternalInitThread::~TzbInternalInitThread() = default;

void TzbInternalInitThread::AfterConstruction() {
  // Starts the thread. The creator then waits until DoBeforeExecute has run, and an exception from
  // it is thrown again here, in the creator's thread.
  TzbThread::AfterConstruction();
  if (zbIsMainThread())
    zbMsgWaitFor(*itInitSemaphore, zbInfinite, &MainThreadQueue());
  else
    itInitSemaphore->Wait(zbInfinite);
  if (itInitException) {
    std::exception_ptr error = std::exchange(itInitException, nullptr);
    // The failed construction frees the object: the thread must be gone.
    WaitFor();
    std::rethrow_exception(error);
  }
}

const TzbThreadExceptionClass& TzbInternalInitThread::ThreadExceptionClass() const noexcept {
  return zbThreadExceptionClassOf<EzbInternalInitThread>();
}

void TzbInternalInitThread::DoExecute() {
  bool started = true;
  try {
    DoBeforeExecute();
  } catch (...) {
    Terminate();
    // Stored before the semaphore is released, because the creator reads it right after its wait.
    itInitException = std::current_exception();
    started = false;
  }
  itInitSemaphore->Release();
  // A failed start must not reach DoAfterExecute: a wait thread would block there while its
  // creator blocks in WaitFor.
  if (!started) return;
  try {
    InnerExecute();
  } catch (...) {
    DoAfterExecute();
    throw;
  }
  DoAfterExecute();
}

// --- TzbInternalWaitThread -------------------------------------------------------

TzbInternalWaitThread::TzbInternalWaitThread(TzbThreadPriority aThreadPriority)
    : TzbInternalInitThread(aThreadPriority), wtWaitSemaphore(std::make_unique<TzbWaitObject>(0, 1)) {}

TzbInternalWaitThread::~TzbInternalWaitThread() = default;

void TzbInternalWaitThread::BeforeDestruction() {
  // The thread may stand in DoAfterExecute; without the release the base's WaitFor would never
  // return.
  ReleaseWait();
  TzbInternalInitThread::BeforeDestruction();
}

const TzbThreadExceptionClass& TzbInternalWaitThread::ThreadExceptionClass() const noexcept {
  return zbThreadExceptionClassOf<EzbInternalWaitThread>();
}

void TzbInternalWaitThread::DoAfterExecute() {
  wtWaiting.store(true, std::memory_order_release);
  zbMsgWaitFor(*wtWaitSemaphore, zbInfinite, CurrentQueue());
}

// A second release (already let go) changes nothing.
void TzbInternalWaitThread::ReleaseWait() { wtWaitSemaphore->Release(); }

// --- TzbInitThread ---------------------------------------------------------------

void TzbInitThread::AfterConstruction() {
  TzbInternalWaitThread::AfterConstruction();
  // Released in advance: the semaphore keeps the count, so DoAfterExecute passes without a stop
  // whenever the work ends.
  ReleaseWait();
}

const TzbThreadExceptionClass& TzbInitThread::ThreadExceptionClass() const noexcept {
  return zbThreadExceptionClassOf<EzbInitThread>();
}

// --- TzbMessageThread ------------------------------------------------------------

TzbMessageThread::TzbMessageThread(TzbThreadPriority aThreadPriority)
    : TzbInitThread(aThreadPriority), mtQueue(std::make_unique<TzbThreadMessageQueue>()) {}

TzbMessageThread::~TzbMessageThread() = default;

void TzbMessageThread::BeforeDestruction() {
  WaitForQuit();
  TzbInitThread::BeforeDestruction();
}

const TzbThreadExceptionClass& TzbMessageThread::ThreadExceptionClass() const noexcept {
  return zbThreadExceptionClassOf<EzbMessageThread>();
}

void TzbMessageThread::DoExecute() {
  try {
    TzbInitThread::DoExecute();
  } catch (...) {
    mtQueue->Close();
    throw;
  }
  // Whoever still posts or sends now learns that nobody will answer.
  mtQueue->Close();
}

void TzbMessageThread::DoBeforeExecute() {
  tOwnQueue = mtQueue.get();
  if (!zbAllocateWindowProc) RaiseErrorMsg(zbNoPlatformImplementationText);
  mtHandle = zbAllocateWindowProc([this](TzbMessage& aMessage) { WndProc(aMessage); });
  // Written after mtHandle with release order, so a thread that reads true also sees the handle.
  mtWindowAlive.store(true, std::memory_order_release);
}

void TzbMessageThread::InnerExecute() {
  // Destroys the window on every way out of the loop, on the thread that created it. The flag
  // falls first so that new senders turn away.
  struct TDestroyWindow {
    TzbMessageThread* Thread;
    ~TDestroyWindow() {
      Thread->mtWindowAlive.store(false, std::memory_order_release);
      if (zbDeallocateWindowProc) zbDeallocateWindowProc(Thread->mtHandle);
    }
  } destroyWindow{this};

  while (!Terminated()) {
    if (ProcessMessage()) continue;
    // Idle may clear done to be called again without a wait. Left true, it lets the thread sleep
    // until the queue wakes it.
    bool done = true;
    CallHandled([this, &done] { Idle(done); });
    if (done && !Terminated()) mtQueue->WaitMessage();
  }
}

void TzbMessageThread::TerminatedSet() { mtQueue->Wake(); }

bool TzbMessageThread::ProcessMessage() {
  // Sent calls go before posted messages. The result tells only about posted ones, so false can
  // follow a served call.
  mtQueue->ProcessSent();
  TzbQueuedMessage msg;
  if (!mtQueue->Get(msg)) return false;
  if (msg.Msg == zbWmQuit) {
    Terminate();
    return true;
  }
  // A BeforeDispatch that sets handled keeps the message from the window and from AfterDispatch.
  bool handled = false;
  CallHandled([this, &msg, &handled] { BeforeDispatch(msg, handled); });
  if (!handled) {
    int64_t result = 0;
    CallHandled([this, &msg, &result] { result = DispatchToWindow(msg); });
    CallHandled([this, &msg, result] { AfterDispatch(msg, result); });
  }
  return true;
}

// Messages to the thread itself have no window to go to.
int64_t TzbMessageThread::DispatchToWindow(const TzbQueuedMessage& aMsg) {
  if (aMsg.Window != mtHandle || aMsg.Window == 0 || !mtWindowAlive.load(std::memory_order_acquire))
    return 0;
  TzbMessage message{aMsg.Msg, aMsg.WParam, aMsg.LParam, 0};
  WndProc(message);
  return message.Result;
}

void TzbMessageThread::WndProc(TzbMessage& aMessage) { Dispatch(aMessage); }

int64_t TzbMessageThread::Send(uint32_t aMsg, uint64_t aWParam, int64_t aLParam) {
  if (!mtWindowAlive.load(std::memory_order_acquire)) return 0;
  int64_t result = 0;
  // The lambda writes into a local of this call, so it must not run after Send has returned.
  // Passing CurrentQueue lets the sender serve its own calls meanwhile, so two message threads
  // that send to each other do not block. If the handler fails, result stays 0.
  mtQueue->Send(
      [this, aMsg, aWParam, aLParam, &result] {
        CallHandled([this, aMsg, aWParam, aLParam, &result] {
          result = DispatchToWindow(TzbQueuedMessage{mtHandle, aMsg, aWParam, aLParam});
        });
      },
      CurrentQueue());
  return result;
}

void TzbMessageThread::PerformPost(TzbMessageThread* aThread, uint32_t aMsg, uint64_t aWParam, int64_t aLParam) {
  if (!aThread || !aThread->mtWindowAlive.load(std::memory_order_acquire)) return;
  aThread->mtQueue->Post(TzbQueuedMessage{aThread->mtHandle, aMsg, aWParam, aLParam});
}

int64_t TzbMessageThread::PerformSend(TzbMessageThread* aThread, uint32_t aMsg, uint64_t aWParam,
                                      int64_t aLParam) {
  return aThread ? aThread->Send(aMsg, aWParam, aLParam) : 0;
}

bool TzbMessageThread::PostThreadMessage(uint32_t aMsg, uint64_t aWParam, int64_t aLParam) {
  // Window 0 keeps the message from WndProc: DispatchToWindow returns 0 for it, and only
  // BeforeDispatch and AfterDispatch get to see it.
  return mtQueue->Post(TzbQueuedMessage{0, aMsg, aWParam, aLParam});
}

void TzbMessageThread::WaitForQuit() {
  // A suspended thread would not read the quit message, and one already terminated needs none.
  if (Terminated() || Suspended()) return;
  PostQuitMessage();
  Terminate();
  WaitFor();
}

// --- TzbTimerThread --------------------------------------------------------------

TzbTimerThread::TzbTimerThread(int32_t aInterval, TzbThreadPriority aThreadPriority)
    : TzbInitThread(aThreadPriority),
      ttTimerEvent(zbNew<TzbEvent>()),
      ttTimerInterval(aInterval > 0 ? static_cast<uint32_t>(aInterval) : 0) {}

TzbTimerThread::~TzbTimerThread() = default;

void TzbTimerThread::BeforeDestruction() {
  Terminate();
  // Without the signal an interval of 0, or a long one, would keep the thread asleep past
  // Terminate.
  ttTimerEvent->SignalEvent();
  TzbInitThread::BeforeDestruction();
}

void TzbTimerThread::InnerExecute() {
  while (!Terminated()) {
    ttTimerEvent->WaitForQuietly(ttTimerInterval);  // 0: without limit
    // The flag is tested again after the wait, so the signal that ends the thread does not cause a
    // last Timer call.
    if (!Terminated()) CallHandled([this] { Timer(); });
  }
}

TzbSimpleTimerThread::TzbSimpleTimerThread(int32_t aInterval, TzbThreadPriority aThreadPriority,
                                           TNotifyEvent aCallback)
    : TzbTimerThread(aInterval, aThreadPriority), sttCallback(std::move(aCallback)) {}

void TzbSimpleTimerThread::Timer() {
  if (sttCallback) sttCallback(this);
}

// --- The main thread -----------------------------------------------------------

void zbCallInMainThread(const std::function<void()>& aMethod) {
  // The main thread cannot wait for itself to serve a call, so the method runs at once and its
  // exception goes straight to the caller.
  if (zbIsMainThread()) {
    aMethod();
    return;
  }
  if (!MainThreadQueue().Send(aMethod, CurrentQueue()))
    throw EzbThread("The main thread no longer takes calls");
}

bool zbCheckSynchronize(uint32_t aTimeout) {
  if (!zbIsMainThread()) return false;
  TzbThreadMessageQueue& queue = MainThreadQueue();
  if (queue.ProcessSent()) return true;
  // With 0 the call only polls. Otherwise it waits for a first call, and true means that something
  // was served.
  return aTimeout != 0 && queue.WaitForSent(aTimeout) && queue.ProcessSent();
}

// --- Thread pool and timer queue -------------------------------------------------

namespace {

bool QueueWorkItem(TzbWorkItemRoutine aFunction, void* aContext, uint32_t /*aFlags*/) {
  if (!aFunction) {
    zbSetLastOSError(EINVAL);
    return false;
  }
  try {
    // Each item gets a detached thread of its own. aContext is passed as a bare pointer, so what
    // it points to has to live until the item has run.
    std::thread([aFunction, aContext] {
      try {
        aFunction(aContext);
      } catch (...) {
        // A work item has nobody to report to.
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    zbSetLastOSError(static_cast<uint32_t>(e.code().value()));
    return false;
  }
}

// A timer waits on a thread of its own; the thread and the handle share it.
struct TQueueTimer {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Deleted = false;
  bool Ended = false;
  TzbPlatformEvent* Completion = nullptr;
  TzbWaitOrTimerCallback Callback = nullptr;
  void* Parameter = nullptr;
  uint32_t DueTime = 0;
  uint32_t Period = 0;
  std::thread Thread;
};

struct TQueueTimerHandle {
  std::shared_ptr<TQueueTimer> Timer;
};

void RunQueueTimer(const std::shared_ptr<TQueueTimer>& aTimer) {
  std::unique_lock guard(aTimer->Lock);
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimer->DueTime);
  while (!aTimer->Wake.wait_until(guard, next, [&aTimer] { return aTimer->Deleted; })) {
    // The callback runs without the lock, so it may delete its own timer, and DeleteQueueTimer can
    // mark the timer while a slow callback is still running.
    guard.unlock();
    try {
      aTimer->Callback(aTimer->Parameter, true);
    } catch (...) {
      // As a work item: nobody to report to.
    }
    guard.lock();
    if (aTimer->Period == 0) break;
    // Counted from the end of the callback: with a period of 100 ms and a callback of 30 ms, calls
    // start about 130 ms apart.
    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimer->Period);
  }
  // Ended and Completion change under one lock. Either DeleteQueueTimer finds Ended and sets the
  // event itself, or it leaves the event for this thread, so it is set once.
  aTimer->Ended = true;
  TzbPlatformEvent* completion = std::exchange(aTimer->Completion, nullptr);
  guard.unlock();
  if (completion) completion->Set();
}

bool CreateQueueTimer(TzbTimerQueueTimer* aNewTimer, void* aTimerQueue, TzbWaitOrTimerCallback aCallback,
                      void* aParameter, uint32_t aDueTime, uint32_t aPeriod, uint32_t /*aFlags*/) {
  if (!aNewTimer || aTimerQueue || !aCallback) {
    zbSetLastOSError(EINVAL);
    return false;
  }
  auto timer = std::make_shared<TQueueTimer>();
  timer->Callback = aCallback;
  timer->Parameter = aParameter;
  timer->DueTime = aDueTime;
  timer->Period = aPeriod;
  try {
    auto handle = std::make_unique<TQueueTimerHandle>(TQueueTimerHandle{timer});
    std::lock_guard guard(timer->Lock);  // the thread starts after Thread is set
    timer->Thread = std::thread([timer] { RunQueueTimer(timer); });
    *aNewTimer = handle.release();
    return true;
  } catch (const std::system_error& e) {
    zbSetLastOSError(static_cast<uint32_t>(e.code().value()));
    return false;
  } catch (const std::bad_alloc&) {
    zbSetLastOSError(ENOMEM);
    return false;
  }
}

bool DeleteQueueTimer(void* aTimerQueue, TzbTimerQueueTimer aTimer, TzbPlatformEvent* aCompletionEvent) {
  if (aTimerQueue || !aTimer) {
    zbSetLastOSError(EINVAL);
    return false;
  }
  // Takes the handle over and frees it on return, so a handle may be deleted only once. The timer
  // itself lives on through the thread's shared pointer.
  std::unique_ptr<TQueueTimerHandle> handle(static_cast<TQueueTimerHandle*>(aTimer));
  std::shared_ptr<TQueueTimer> timer = std::move(handle->Timer);
  const bool wait = aCompletionEvent == zbWaitForTimerCallbacks;
  TzbPlatformEvent* event = wait ? nullptr : aCompletionEvent;
  bool ended;
  {
    std::lock_guard guard(timer->Lock);
    timer->Deleted = true;
    ended = timer->Ended;
    if (!ended) timer->Completion = event;
  }
  // Wakes a timer that is still waiting for its due time, so it ends now and not when the time is
  // up.
  timer->Wake.notify_all();
  if (ended && event) event->Set();
  // A callback that deletes its own timer cannot wait for itself.
  if (wait && timer->Thread.get_id() != std::this_thread::get_id())
    timer->Thread.join();
  else
    timer->Thread.detach();
  return true;
}

}  // namespace

// Constant initialisation lets static constructors in other files use these pointers. This one
// starts as null, so a caller has to test it.
constinit TzbBindIoCompletionCallbackProc zbBindIoCompletionCallback = nullptr;
constinit TzbQueueUserWorkItemProc zbQueueUserWorkItem = &QueueWorkItem;
constinit TzbCreateTimerQueueTimerProc zbCreateTimerQueueTimer = &CreateQueueTimer;
constinit TzbDeleteTimerQueueTimerProc zbDeleteTimerQueueTimer = &DeleteQueueTimer;

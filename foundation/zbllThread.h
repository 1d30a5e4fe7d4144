#pragma once
// The engine's thread classes: a base thread whose exceptions go to an
// overridable handler, init threads whose constructor returns only after the
// new thread's start-up step (and raises the start-up error in the
// creator), message threads with a queue of their own, and timer threads.
// Also the calls into the main thread, the priority names used by settings,
// and the thread-pool routines the transports call.
//
// Create every thread with zbNew: the thread starts in AfterConstruction,
// once all constructors have run, and stops in BeforeDestruction, while the
// whole object is still there for it.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllTypes.h"

class TzbEvent;
class TzbPlatformEvent;
class TzbThreadMessageQueue;
class TzbWaitObject;
struct TzbQueuedMessage;  // platform/zbThread.h

ZB_DECLARE_ENGINE_EXCEPTION(EzbThread);
ZB_DECLARE_EXCEPTION(EzbInternalInitThread, EzbThread);
ZB_DECLARE_EXCEPTION(EzbInternalWaitThread, EzbInternalInitThread);
ZB_DECLARE_EXCEPTION(EzbInitThread, EzbInternalWaitThread);
ZB_DECLARE_EXCEPTION(EzbMessageThread, EzbInitThread);

// The same type as the runtime's TNotifyEvent (platform/zbClasses.h).
using TNotifyEvent = std::function<void(TObject* aSender)>;

// --- Priorities ----------------------------------------------------------------

inline constexpr TzbThreadPriority zbThreadPriorityIdle = -15;
inline constexpr TzbThreadPriority zbThreadPriorityLowest = -2;
inline constexpr TzbThreadPriority zbThreadPriorityBelowNormal = -1;
inline constexpr TzbThreadPriority zbThreadPriorityNormal = 0;
inline constexpr TzbThreadPriority zbThreadPriorityAboveNormal = 1;
inline constexpr TzbThreadPriority zbThreadPriorityHighest = 2;
inline constexpr TzbThreadPriority zbThreadPriorityTimeCritical = 15;

// The names settings read and write ("IDLE", "LOWEST", "BELOW_NORMAL",
// "NORMAL", "ABOVE_NORMAL", "HIGHEST"); false when the value or name has
// none. Names are compared without regard to case.
bool zbThreadPriorityToIdent(TzbThreadPriority aPriority, std::string& aIdent);
bool zbIdentToThreadPriority(const std::string& aIdent, TzbThreadPriority& aPriority);
// A priority as settings write it: its name, or the number.
std::string zbThreadPriorityToString(TzbThreadPriority aPriority);
// A name or a number from -15 to 15; anything else raises EConvertError.
TzbThreadPriority zbStringToThreadPriority(const std::string& aText);

// --- Exception classes as values -------------------------------------------------

// What ThreadExceptionClass answers: how to raise the class. Both routines
// always throw (a pointer cannot carry [[noreturn]]; the thread's raisers
// stop the program should one ever return).
struct TzbThreadExceptionClass {
  void (*RaiseCode)(uint32_t aErrorCode);
  void (*RaiseMessage)(const std::string& aMsg);
};

template <class E>
const TzbThreadExceptionClass& zbThreadExceptionClassOf() noexcept {
  static const TzbThreadExceptionClass sClass{
      [](uint32_t aErrorCode) { throw E(static_cast<int64_t>(aErrorCode)); },
      [](const std::string& aMsg) { throw E(aMsg); }};
  return sClass;
}

// --- TzbThread -------------------------------------------------------------------

class TzbThread : public TzbObject {
  ZB_CLASS(TzbThread, TzbObject)

 public:
  TzbThread(bool aCreateSuspended, TzbThreadPriority aThreadPriority);
  ~TzbThread() override;

  // Starts the thread unless it was created suspended.
  void AfterConstruction() override;
  // Terminates and waits for a running thread.
  void BeforeDestruction() override;

  // Starts a thread created suspended; nothing once started.
  void Start();
  void Terminate();
  bool Terminated() const noexcept { return fTerminated.load(std::memory_order_acquire); }
  bool Suspended() const noexcept { return !fStarted.load(std::memory_order_acquire); }
  bool Finished() const noexcept;
  // The kernel's id of the thread, 0 before it runs.
  uint32_t ThreadID() const noexcept { return fThreadID.load(std::memory_order_acquire); }

  TzbThreadPriority Priority() const noexcept { return fPriority.load(std::memory_order_relaxed); }
  // Best effort (a priority the process may not raise to is kept but not
  // applied); a value outside -15..15 raises the class's exception.
  void SetPriority(TzbThreadPriority aPriority);

  // Called in the ending thread.
  TNotifyEvent OnTerminate;
  // Set while the thread runs: it frees itself once its body and
  // OnTerminate are done, and nobody may touch it after setting this.
  void SetFreeOnTerminate(bool aValue) noexcept { fFreeOnTerminate.store(aValue, std::memory_order_release); }
  // An exception that escaped Execute (one not of the runtime's family).
  std::exception_ptr FatalException() const noexcept { return fFatalException; }

  const std::string& Name() const noexcept { return zbtName; }

  // Waits without limit; on the main thread, calls into the main thread are
  // served meanwhile.
  void WaitFor();
  // zbWaitObject0 when the thread ended, zbWaitTimeout. On the main thread
  // calls into the main thread are served meanwhile; elsewhere a plain wait.
  uint32_t WaitForEx(uint32_t aTimeout);

  void CheckError(uint32_t aErrorCode);
  [[noreturn]] void RaiseError(uint32_t aErrorCode);
  [[noreturn]] void RaiseErrorMsg(const std::string& aMsg);

  virtual const TzbThreadExceptionClass& ThreadExceptionClass() const noexcept;

 protected:
  // Calls OnTerminate directly in the ending thread.
  virtual void DoTerminate();
  // Runs DoExecute: an exception of the runtime's family goes to
  // HandleException; any other ends the thread as its fatal exception.
  virtual void Execute();
  virtual void DoExecute() {}
  virtual void HandleException(Exception& E) { (void)E; }
  // After Terminate has set the flag: lets a thread asleep on something of
  // its own wake up.
  virtual void TerminatedSet() {}

  // Runs aCall, handing an exception of the runtime's family to
  // HandleException.
  void CallHandled(const std::function<void()>& aCall);
  // The stack the thread gets when it starts (before Start; 0, the
  // default, is the runtime's). Only address space is reserved: pages are
  // taken as the stack grows into them.
  void SetStackSize(size_t aBytes) noexcept { fStackSize = aBytes; }

  std::string zbtName;

 private:
  void ThreadProc();
  static void* ThreadEntry(void* aThread);

  // Made with pthread_create, which takes a stack size.
  pthread_t fHandle{};
  bool fJoinable = false;
  size_t fStackSize = 0;
  // The new thread reports its id, then waits at the gate while its creator
  // applies the priority: no code of ours runs before that is done.
  std::unique_ptr<TzbWaitObject> fStartedSignal;
  std::unique_ptr<TzbWaitObject> fStartGate;
  bool fStartAborted = false;
  bool fCreateSuspended = false;
  std::unique_ptr<TzbWaitObject> fFinishedSignal;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFreeOnTerminate{false};
  std::atomic<uint32_t> fThreadID{0};
  std::atomic<TzbThreadPriority> fPriority{0};
  std::exception_ptr fFatalException;
};

// --- Init threads ----------------------------------------------------------------

class TzbInternalInitThread : public TzbThread {
  ZB_CLASS(TzbInternalInitThread, TzbThread)

 public:
  explicit TzbInternalInitThread(TzbThreadPriority aThreadPriority);
  ~TzbInternalInitThread() override;

  // Starts the thread, waits until its start-up step is done and raises the
  // error of a failed start-up (the thread has ended by then).
  void AfterConstruction() override;
  const TzbThreadExceptionClass& ThreadExceptionClass() const noexcept override;

 protected:
  virtual void DoBeforeExecute() {}
  virtual void DoAfterExecute() {}
  virtual void InnerExecute() {}
  // DoBeforeExecute, the release of the creator, then InnerExecute and
  // DoAfterExecute (the latter also when InnerExecute raised).
  void DoExecute() override;

 private:
  std::unique_ptr<TzbWaitObject> itInitSemaphore;
  std::exception_ptr itInitException;
};

// Outlives its body until its owner lets it go (Destroy).
class TzbInternalWaitThread : public TzbInternalInitThread {
  ZB_CLASS(TzbInternalWaitThread, TzbInternalInitThread)

 public:
  explicit TzbInternalWaitThread(TzbThreadPriority aThreadPriority);
  ~TzbInternalWaitThread() override;

  void BeforeDestruction() override;
  const TzbThreadExceptionClass& ThreadExceptionClass() const noexcept override;
  // True once the body is done and the thread waits to be let go.
  bool Waiting() const noexcept { return wtWaiting.load(std::memory_order_acquire); }

 protected:
  void DoAfterExecute() override;
  void ReleaseWait();

 private:
  std::atomic<bool> wtWaiting{false};
  std::unique_ptr<TzbWaitObject> wtWaitSemaphore;
};

// Ends as soon as its body ends. The base of the engine's service threads.
class TzbInitThread : public TzbInternalWaitThread {
  ZB_CLASS(TzbInitThread, TzbInternalWaitThread)

 public:
  using TzbInternalWaitThread::TzbInternalWaitThread;
  void AfterConstruction() override;
  const TzbThreadExceptionClass& ThreadExceptionClass() const noexcept override;
};

// --- Message threads -------------------------------------------------------------

// Receives work as messages: posted to its window (dispatched to WndProc),
// posted to the thread itself, or sent (run on the thread while the sender
// waits). The window comes from zbAllocateWindowProc.
class TzbMessageThread : public TzbInitThread {
  ZB_CLASS(TzbMessageThread, TzbInitThread)

 public:
  static constexpr uint32_t zbWmQuit = 18;

  explicit TzbMessageThread(TzbThreadPriority aThreadPriority);
  ~TzbMessageThread() override;

  void BeforeDestruction() override;
  const TzbThreadExceptionClass& ThreadExceptionClass() const noexcept override;

  TzbWindowHandle Handle() const noexcept { return mtHandle; }

  // Posts to the thread's window; nothing for a nil thread or once the
  // window is gone.
  static void PerformPost(TzbMessageThread* aThread, uint32_t aMsg, uint64_t aWParam, int64_t aLParam);
  // Has the thread's window handle the message and returns its result; 0
  // for a nil thread or once the window is gone.
  static int64_t PerformSend(TzbMessageThread* aThread, uint32_t aMsg, uint64_t aWParam, int64_t aLParam);
  // False once the thread's queue is gone.
  bool PostThreadMessage(uint32_t aMsg, uint64_t aWParam, int64_t aLParam);
  bool PostQuitMessage() { return PostThreadMessage(zbWmQuit, 0, 0); }
  // Unless terminated or suspended: posts the quit message, terminates and
  // waits for the thread.
  void WaitForQuit();

 protected:
  // Hands the message to Dispatch.
  virtual void WndProc(TzbMessage& aMessage);
  virtual void AfterDispatch(TzbQueuedMessage& aMsg, int64_t aResult) { (void)aMsg, (void)aResult; }
  virtual void BeforeDispatch(TzbQueuedMessage& aMsg, bool& aHandled) { (void)aMsg, (void)aHandled; }
  virtual void Idle(bool& aDone) { (void)aDone; }
  // The object's message dispatch: descendants handle their messages here
  // and pass the rest on; the base passes everything to DefaultHandler.
  virtual void Dispatch(TzbMessage& aMessage) { DefaultHandler(aMessage); }
  // There is no system window procedure behind the window: the result is 0.
  virtual void DefaultHandler(TzbMessage& aMessage) { aMessage.Result = 0; }

  void DoExecute() override;
  // Creates the window (EzbMessageThread without a platform implementation).
  void DoBeforeExecute() override;
  // The message loop; destroys the window when it ends.
  void InnerExecute() override;
  void TerminatedSet() override;

 private:
  // False when there was no posted message.
  bool ProcessMessage();
  int64_t DispatchToWindow(const TzbQueuedMessage& aMsg);
  int64_t Send(uint32_t aMsg, uint64_t aWParam, int64_t aLParam);

  TzbWindowHandle mtHandle = 0;
  std::atomic<bool> mtWindowAlive{false};
  std::unique_ptr<TzbThreadMessageQueue> mtQueue;
};

// --- Timer threads -------------------------------------------------------------

// Calls Timer every aInterval ms, counted from the end of one call to the
// start of the next; 0 waits for a signal. Destruction returns at once
// (unless a call is under way, which it waits for).
class TzbTimerThread : public TzbInitThread {
  ZB_CLASS(TzbTimerThread, TzbInitThread)

 public:
  TzbTimerThread(int32_t aInterval, TzbThreadPriority aThreadPriority);
  ~TzbTimerThread() override;

  void BeforeDestruction() override;
  uint32_t Interval() const noexcept { return ttTimerInterval; }

 protected:
  virtual void Timer() = 0;
  void InnerExecute() override;

 private:
  std::unique_ptr<TzbEvent> ttTimerEvent;
  uint32_t ttTimerInterval;
};

class TzbSimpleTimerThread : public TzbTimerThread {
  ZB_CLASS(TzbSimpleTimerThread, TzbTimerThread)

 public:
  TzbSimpleTimerThread(int32_t aInterval, TzbThreadPriority aThreadPriority, TNotifyEvent aCallback);

 protected:
  void Timer() override;

 private:
  TNotifyEvent sttCallback;
};

// --- The main thread -----------------------------------------------------------

// On the main thread calls aMethod at once; elsewhere has the main thread
// call it and waits (an exception it raises is raised in the caller). The
// main thread serves such calls while it waits for a thread and in
// zbCheckSynchronize.
void zbCallInMainThread(const std::function<void()>& aMethod);
// Main thread only (elsewhere false): runs the calls waiting for the main
// thread, first waiting up to aTimeout ms for one; true when any ran.
bool zbCheckSynchronize(uint32_t aTimeout = 0);

// --- Thread pool and timer queue -------------------------------------------------

using TzbWorkItemRoutine = uint32_t (*)(void* aContext);
// Runs aFunction(aContext) on another thread; false when it cannot.
using TzbQueueUserWorkItemProc = bool (*)(TzbWorkItemRoutine aFunction, void* aContext, uint32_t aFlags);

using TzbTimerQueueTimer = void*;
using TzbWaitOrTimerCallback = void (*)(void* aParameter, bool aTimerOrWaitFired);
// Calls aCallback after aDueTime ms, then every aPeriod ms (0: once) until
// deleted. aTimerQueue must be nil (the default queue).
using TzbCreateTimerQueueTimerProc = bool (*)(TzbTimerQueueTimer* aNewTimer, void* aTimerQueue,
                                              TzbWaitOrTimerCallback aCallback, void* aParameter,
                                              uint32_t aDueTime, uint32_t aPeriod, uint32_t aFlags);
// aCompletionEvent: nil returns at once, zbWaitForTimerCallbacks waits for a
// call under way, an event is set once no call is under way.
using TzbDeleteTimerQueueTimerProc = bool (*)(void* aTimerQueue, TzbTimerQueueTimer aTimer,
                                              TzbPlatformEvent* aCompletionEvent);
inline TzbPlatformEvent* const zbWaitForTimerCallbacks =
    reinterpret_cast<TzbPlatformEvent*>(~static_cast<uintptr_t>(0));

using TzbIoCompletionRoutine = void (*)(uint32_t aErrorCode, uint32_t aBytesTransferred, void* aOverlapped);
using TzbBindIoCompletionCallbackProc = bool (*)(intptr_t aFileHandle, TzbIoCompletionRoutine aFunction,
                                                 uint32_t aFlags);

// Nil when the system lacks the facility; the transports look before they call.
extern TzbBindIoCompletionCallbackProc zbBindIoCompletionCallback;  // no completion ports here: nil
extern TzbQueueUserWorkItemProc zbQueueUserWorkItem;
extern TzbCreateTimerQueueTimerProc zbCreateTimerQueueTimer;
extern TzbDeleteTimerQueueTimerProc zbDeleteTimerQueueTimer;

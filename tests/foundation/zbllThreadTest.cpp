/*
 * Tests the thread classes of the foundation layer, from the start-up handshake through
 * exceptions, waits and priorities to message threads, timers and the pool hooks. Small derived
 * classes record what their overrides saw, and a test reads those records once a latch, a wait or
 * a sent message has put the two threads in order. The test's own thread plays the main thread, so
 * a call queued by zbCallInMainThread runs only while that thread waits in the library or calls
 * zbCheckSynchronize. The message tests share the gWindows counters and two global hooks, which
 * their fixture sets and clears.
 */
#include "foundation/zbllThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllPlatformInterface.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbEvent.h"
#include "platform/zbStackGuard.h"
#include "platform/zbThread.h"

namespace {

// Generous: these only bound a wait that fails the test when it runs out.
constexpr uint32_t cLongWait = 20000;

// Set once the expected number of hits has arrived.
class TLatch {
 public:
  explicit TLatch(int aTarget = 1) : fTarget(aTarget) {}
  void Hit() {
    // Only the hit that brings the count to the target sets the event. With a target of 3, hits 1
    // and 2 only count, hit 3 sets it, and hit 4 just raises the count. A target of 0 would never
    // be met, as the first hit already gives 1.
    if (++fCount == fTarget) fDone.Set();
  }
  // False means the wait ran out, so a test can assert on the result instead of hanging when a
  // thread never reports.
  bool Wait() { return fDone.Wait(cLongWait) == zbWaitObject0; }
  int Count() const { return fCount.load(); }

 private:
  const int fTarget;
  std::atomic<int> fCount{0};
  TzbPlatformEvent fDone{true, false};
};

// --- Init threads: the start-up handshake ------------------------------------

struct TInitLog {
  // The thread under test writes these flags while the test may read them, hence the atomics. When
  // the start-up step calls into the main thread, BeforeRan holds whether that call really ran
  // there.
  std::atomic<bool> BeforeRan{false};
  std::atomic<bool> BeforeOnOtherThread{false};
  std::atomic<bool> InnerRan{false};
  std::atomic<bool> AfterRan{false};
  std::atomic<bool> Destroyed{false};
  TLatch InnerDone;
};

// Records each stage of an init thread in a log it only refers to. The log has to outlive the
// thread object, so the tests declare it first.
class TTestInitThread : public TzbInitThread {
 public:
  // DoBeforeExecute reads both flags on the new thread, so they must be stored before that step
  // begins.
  TTestInitThread(TInitLog& aLog, bool aFailStartUp, bool aCallMainThread)
      : TzbInitThread(zbThreadPriorityNormal), fLog(aLog), fFail(aFailStartUp), fCallMain(aCallMainThread) {}
  // After a failed start the test holds no pointer to the object, so the log is the only place
  // where its destruction shows.
  ~TTestInitThread() override { fLog.Destroyed = true; }

 protected:
  void DoBeforeExecute() override {
    fLog.BeforeOnOtherThread = !zbIsMainThread();
    // Only works when the creator serves the main thread's calls while it
    // waits for this step.
    if (fCallMain)
      zbCallInMainThread([this] { fLog.BeforeRan = zbIsMainThread(); });
    else
      fLog.BeforeRan = true;
    // Thrown after BeforeRan is stored, from the step the creator is still waiting for, so the
    // error has to travel to the creator's thread.
    if (fFail) throw EzbBaseException(zbErr::InvalidParameter, "start-up failed");
  }
  void InnerExecute() override {
    // The flag is stored before the hit, so a test that has returned from InnerDone.Wait sees it
    // set.
    fLog.InnerRan = true;
    fLog.InnerDone.Hit();
  }
  void DoAfterExecute() override {
    fLog.AfterRan = true;
    // The base step still has to run. The override adds a record and replaces nothing.
    TzbInitThread::DoAfterExecute();
  }

 private:
  TInitLog& fLog;
  const bool fFail;
  const bool fCallMain;
};

TEST(InitThread, ConstructorReturnsAfterStartUp) {
  TInitLog log;
  std::unique_ptr<TTestInitThread> thread(zbNew<TTestInitThread>(log, false, false));
  EXPECT_TRUE(log.BeforeRan);  // done before the constructor returned
  EXPECT_TRUE(log.BeforeOnOtherThread);
  EXPECT_EQ(thread->Name(), "TTestInitThread");
  // Waits with a time limit first, so a body that never runs fails the test here instead of
  // blocking in WaitFor.
  ASSERT_TRUE(log.InnerDone.Wait());
  thread->WaitFor();  // an init thread ends with its body
  EXPECT_TRUE(log.AfterRan);
  EXPECT_TRUE(thread->Finished());
}

TEST(InitThread, StartUpErrorIsRaisedFromTheConstructor) {
  TInitLog log;
  try {
    // The result is dropped because no object is expected to come back. The exception raised on
    // the new thread should surface here, on the creating one.
    zbNew<TTestInitThread>(log, true, false);
    FAIL() << "the constructor returned";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), zbErr::InvalidParameter);
    // Searches for the text instead of comparing the whole message, which may hold more than the
    // text given to the exception.
    EXPECT_NE(e.Message().find("start-up failed"), std::string::npos);
  }
  EXPECT_TRUE(log.Destroyed);  // freed by the failed construction
  // An error in the first step keeps the body and the closing step from running at all.
  EXPECT_FALSE(log.InnerRan);
  EXPECT_FALSE(log.AfterRan);
}

// The main thread serves calls into it while it waits for the handshake.
TEST(InitThread, StartUpMayCallIntoTheWaitingMainThread) {
  TInitLog log;
  // If the creator merely blocked, the new thread would wait for the main thread and the main
  // thread for the handshake, and neither would go on.
  std::unique_ptr<TTestInitThread> thread(zbNew<TTestInitThread>(log, false, true));
  EXPECT_TRUE(log.BeforeRan);  // ran, and on the main thread
}

// --- The base thread: exceptions, termination, waits --------------------------

class TRaisingThread : public TzbThread {
 public:
  // Runs a body given as a function and notes how the thread ended. The result fields are plain,
  // not atomic, so they may be read only after WaitFor has returned.
  TRaisingThread(bool aSuspended, std::function<void()> aBody)
      : TzbThread(aSuspended, zbThreadPriorityNormal), fBody(std::move(aBody)) {
    OnTerminate = [this](TObject* aSender) {
      TerminateSender = aSender;
      // Starts at 1 so that a 0 in LastCodeAtEnd can only come from the call below, not from an
      // untouched variable.
      uint32_t code = 1;
      std::string text;
      EzbBaseException::GetLastConvertedException(code, text);
      LastCodeAtEnd = code;
      // Compares the thread's own ID with the caller's, which tells whether the notification came
      // on the ending thread or was passed to another.
      OnTerminateOnOwnThread = ThreadID() == zbGetCurrentThreadId();
    };
  }

  std::string Handled;
  TObject* TerminateSender = nullptr;
  uint32_t LastCodeAtEnd = 1;
  bool OnTerminateOnOwnThread = false;

 protected:
  void DoExecute() override { fBody(); }
  void HandleException(Exception& E) override { Handled = E.ClassName(); }

 private:
  std::function<void()> fBody;
};

TEST(Thread, RuntimeExceptionsGoToTheHandlerOthersAreFatal) {
  std::unique_ptr<TRaisingThread> handled(zbNew<TRaisingThread>(false, [] {
    // Leaves a converted error pending on the thread on purpose. The later check for code 0 then
    // shows that it was cleared before OnTerminate ran.
    EzbBaseException::zbSetMessage(zbErr::NotFound, "pending text");
    throw EzbThread(zbErr::NotFound);
  }));
  handled->WaitFor();
  EXPECT_EQ(handled->Handled, "EzbThread");
  EXPECT_FALSE(handled->FatalException());
  EXPECT_EQ(handled->TerminateSender, handled.get());
  EXPECT_TRUE(handled->OnTerminateOnOwnThread);
  EXPECT_EQ(handled->LastCodeAtEnd, 0u);  // the thread leaves no converted error behind

  // std::runtime_error is not one of the runtime's Exception classes, so HandleException is passed
  // by and the error is kept as the fatal one.
  std::unique_ptr<TRaisingThread> fatal(zbNew<TRaisingThread>(false, [] { throw std::runtime_error("x"); }));
  fatal->WaitFor();
  EXPECT_EQ(fatal->Handled, "");
  EXPECT_TRUE(fatal->FatalException());
}

// A thread that asks for a stack of its own runs on it; one that does not
// keeps the runtime's; both end and are freed alike.
TEST(Thread, AThreadRunsOnTheStackItAskedFor) {
  class TSizedThread : public TzbThread {
   public:
    explicit TSizedThread(size_t aStack) : TzbThread(false, zbThreadPriorityNormal) {
      // The thread is not created suspended, yet a size set here in the derived constructor still
      // has to count. The system thread must therefore start only after this constructor is done.
      if (aStack) SetStackSize(aStack);
    }
    size_t Seen = 0;

   protected:
    // Measured on the thread itself, so it shows the stack in use and not the size that was asked
    // for.
    void DoExecute() override { Seen = zbThreadStackSize(); }
  };
  constexpr size_t kAsked = size_t{40} << 20;
  std::unique_ptr<TSizedThread> sized(zbNew<TSizedThread>(kAsked));
  sized->WaitFor();
  std::unique_ptr<TSizedThread> plain(zbNew<TSizedThread>(0));
  plain->WaitFor();
  size_t runtime = 0;
  // A plain std::thread supplies the runtime's default size to compare with, so no number has to
  // be fixed here.
  std::thread([&] { runtime = zbThreadStackSize(); }).join();
  EXPECT_GE(sized->Seen, kAsked);
  // 40 MiB were asked for and less than 41 MiB may be seen. The margin leaves room for rounding
  // but would expose a larger default stack.
  EXPECT_LT(sized->Seen, kAsked + (size_t{1} << 20));
  EXPECT_EQ(plain->Seen, runtime);
}

TEST(Thread, SuspendedThreadRunsOnlyWhenStarted) {
  std::atomic<bool> ran{false};
  std::unique_ptr<TRaisingThread> thread(zbNew<TRaisingThread>(true, [&ran] { ran = true; }));
  EXPECT_TRUE(thread->Suspended());
  // No system thread is reported before Start, so the ID is still 0.
  EXPECT_EQ(thread->ThreadID(), 0u);
  thread->Start();
  thread->WaitFor();
  EXPECT_TRUE(ran);
  // A thread that never ran is destroyed without waiting.
  std::unique_ptr<TRaisingThread> never(zbNew<TRaisingThread>(true, [] {}));
}

TEST(Thread, MainThreadServesCallsWhileItWaitsForAThread) {
  std::atomic<bool> calledOnMain{false};
  std::unique_ptr<TRaisingThread> thread(zbNew<TRaisingThread>(false, [&calledOnMain] {
    zbCallInMainThread([&calledOnMain] { calledOnMain = zbIsMainThread(); });
  }));
  // The body cannot end until its call has run on this thread. A wait that did not serve calls
  // would use up its whole limit and return a timeout.
  EXPECT_EQ(thread->WaitForEx(cLongWait), zbWaitObject0);
  EXPECT_TRUE(calledOnMain);
}

TEST(Thread, CallInMainThreadRaisesInTheCaller) {
  bool direct = false;
  // Called on the main thread itself, the function runs at once. The next line relies on that, as
  // nothing has served a queue in between.
  zbCallInMainThread([&direct] { direct = zbIsMainThread(); });
  EXPECT_TRUE(direct);

  std::string caught;
  std::thread worker([&caught] {
    try {
      // The function throws on the main thread, but the exception has to reach the worker that
      // asked for the call.
      zbCallInMainThread([] { throw EzbThread(zbErr::NotFound); });
    } catch (const EzbThread& e) {
      caught = e.ClassName();
    }
  });
  // Serve the call as a host's idle loop would.
  EXPECT_TRUE(zbCheckSynchronize(cLongWait));
  // Joining is possible only after the call was served. In the other order the worker would wait
  // for this thread and this thread for the worker.
  worker.join();
  EXPECT_EQ(caught, "EzbThread");
  EXPECT_FALSE(zbCheckSynchronize());  // nothing left
}

TEST(Thread, WaitTimesOutWhileTheThreadRuns) {
  TzbPlatformEvent release(true, false);
  std::unique_ptr<TRaisingThread> thread(
      zbNew<TRaisingThread>(false, [&release] { release.Wait(zbInfinite); }));
  EXPECT_EQ(thread->WaitForEx(1), zbWaitTimeout);
  EXPECT_FALSE(thread->Finished());
  // The body waits without a limit, so without this Set neither the next wait nor the thread
  // itself could finish.
  release.Set();
  EXPECT_EQ(thread->WaitForEx(cLongWait), zbWaitObject0);
}

TEST(Thread, ErrorsRaiseTheClassException) {
  // Stays suspended, because these checks concern calls on the object and need no running body.
  std::unique_ptr<TRaisingThread> thread(zbNew<TRaisingThread>(true, [] {}));
  EXPECT_NO_THROW(thread->CheckError(0));
  EXPECT_THROW(thread->CheckError(zbErr::NotFound), EzbThread);
  EXPECT_THROW(thread->RaiseErrorMsg("x"), EzbThread);
  // The range ends at 15 and -15, so 16 and -16 are the first values beyond it on either side.
  EXPECT_THROW(thread->SetPriority(16), EzbThread);
  EXPECT_THROW(thread->SetPriority(-16), EzbThread);
}

// --- Priorities ----------------------------------------------------------------

TEST(ThreadPriority, NamesForSettings) {
  // Priorities with a name are written as that name and the others as digits: 2 gives HIGHEST,
  // while 15 and -7 stay numbers. Both directions are checked on the same rows.
  const struct {
    TzbThreadPriority Priority;
    const char* Text;
  } cases[] = {{-15, "IDLE"}, {-2, "LOWEST"}, {-1, "BELOW_NORMAL"}, {0, "NORMAL"},
               {1, "ABOVE_NORMAL"}, {2, "HIGHEST"}, {15, "15"}, {-7, "-7"}};
  for (const auto& c : cases) {
    EXPECT_EQ(zbThreadPriorityToString(c.Priority), c.Text);
    EXPECT_EQ(zbStringToThreadPriority(c.Text), c.Priority) << c.Text;
  }
  EXPECT_EQ(zbStringToThreadPriority("highest"), 2);
  for (const char* bad : {"", "16", "-16", "FAST", "2x"})
    EXPECT_THROW(zbStringToThreadPriority(bad), EConvertError) << bad;
}

TEST(ThreadPriority, MapsToNiceValues) {
  const struct {
    TzbThreadPriority Priority;
    int Nice;
  } cases[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};
  for (const auto& c : cases) EXPECT_EQ(zbThreadPriorityToNice(c.Priority), c.Nice) << c.Priority;
  // Stops at 14 because the body also looks at p + 1. A higher priority must not get a larger nice
  // value, which also covers settings missing from the table above.
  for (TzbThreadPriority p = -15; p < 15; ++p)
    EXPECT_GE(zbThreadPriorityToNice(p), zbThreadPriorityToNice(p + 1)) << p;
}

// Lowering a priority needs no privilege, so this holds everywhere.
class TNiceThread : public TzbThread {
 public:
  TNiceThread() : TzbThread(false, zbThreadPriorityIdle) {}
  std::atomic<int> Nice{0};

 protected:
  // On Linux a process ID of 0 makes this return the nice value of the calling thread, so it has
  // to be asked from inside the body.
  void DoExecute() override { Nice = getpriority(PRIO_PROCESS, 0); }
};

TEST(ThreadPriority, IsAppliedBeforeTheThreadRuns) {
  std::unique_ptr<TNiceThread> thread(zbNew<TNiceThread>());
  thread->WaitFor();
  // 19 is the mapped value for -15. Nice starts at 0, so a priority applied only after the body
  // had run would show as 0.
  EXPECT_EQ(thread->Nice, 19);
  EXPECT_EQ(thread->Priority(), zbThreadPriorityIdle);
}

// --- Message threads -----------------------------------------------------------

struct TWindowLog {
  std::atomic<int> Allocated{0};
  std::atomic<int> Deallocated{0};
  std::atomic<TzbWindowHandle> DeallocatedHandle{0};
};
// The hooks are plain functions without a context argument, so their records have to be global.
TWindowLog gWindows;

constexpr TzbWindowHandle cWindow = 0x5150;
TzbWindowHandle AllocateWindow(TzbWindowMethod) {
  ++gWindows.Allocated;
  return cWindow;
}
void DeallocateWindow(TzbWindowHandle aWindow) {
  // The handle is stored before the count goes up, so a reader that sees the count also sees the
  // handle.
  gWindows.DeallocatedHandle = aWindow;
  ++gWindows.Deallocated;
}

// Installs the window hooks for one test, as a user-interface layer would.
class MessageThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWindows.Allocated = 0;
    gWindows.Deallocated = 0;
    gWindows.DeallocatedHandle = 0;
    zbAllocateWindowProc = &AllocateWindow;
    zbDeallocateWindowProc = &DeallocateWindow;
  }
  void TearDown() override {
    // Clearing matters beyond this fixture: the test without a platform asserts that no hook is
    // installed, in whatever order the tests run.
    zbAllocateWindowProc = nullptr;
    zbDeallocateWindowProc = nullptr;
  }
};

constexpr uint32_t cMsgAdd = 0x401;     // window: Result = WParam + LParam
constexpr uint32_t cMsgRaise = 0x402;   // window: raises
constexpr uint32_t cMsgMain = 0x403;    // window: calls into the main thread
constexpr uint32_t cMsgThread = 0x404;  // to the thread itself

// Handles the test messages and records which hooks saw them. The two vectors have no lock, so
// they may be read only after a send has returned or the thread has ended.
class TTestMessageThread : public TzbMessageThread {
 public:
  TTestMessageThread() : TzbMessageThread(zbThreadPriorityNormal) {}

  std::vector<uint32_t> Dispatched;  // on the thread: window messages in order
  std::vector<int64_t> AfterResults;
  std::atomic<int> ThreadMessages{0};
  std::atomic<int> Handled{0};
  std::atomic<bool> MainCallRanOnMain{false};
  std::atomic<bool> OnOwnThread{true};
  TLatch Seen{1};

 protected:
  void Dispatch(TzbMessage& aMessage) override {
    // Once false it stays false, so one dispatch on a foreign thread is enough to fail the later
    // check.
    OnOwnThread = OnOwnThread && ThreadID() == zbGetCurrentThreadId();
    // Recorded before the switch, so a message whose handler raises still appears in the list.
    Dispatched.push_back(aMessage.Msg);
    switch (aMessage.Msg) {
      case cMsgAdd:
        // The sum is signed: 8 and -1 give 7.
        aMessage.Result = static_cast<int64_t>(aMessage.WParam) + aMessage.LParam;
        break;
      case cMsgRaise:
        throw EzbThread(zbErr::NotFound);
      case cMsgMain:
        zbCallInMainThread([this] { MainCallRanOnMain = zbIsMainThread(); });
        aMessage.Result = 1;
        break;
      default:
        TzbMessageThread::Dispatch(aMessage);
    }
  }
  void BeforeDispatch(TzbQueuedMessage& aMsg, bool& aHandled) override {
    // Messages to the thread itself carry window 0. Marking them handled keeps them from Dispatch,
    // which is why Dispatched stays empty in the quit test.
    if (aMsg.Window == 0 && aMsg.Msg == cMsgThread) {
      ++ThreadMessages;
      aHandled = true;
      Seen.Hit();
    }
  }
  void AfterDispatch(TzbQueuedMessage& aMsg, int64_t aResult) override {
    AfterResults.push_back(aResult);
    // An LParam of -1 marks the last posted message. The latch opens after its result has been
    // stored, so the waiting test finds it.
    if (aMsg.Msg == cMsgAdd && aMsg.LParam == -1) Seen.Hit();
  }
  void HandleException(Exception&) override { ++Handled; }
};

TEST(MessageThreadNoPlatform, StartUpFailsWithTheEngineText) {
  ASSERT_EQ(zbAllocateWindowProc, nullptr);
  try {
    zbNew<TTestMessageThread>();
    FAIL() << "started without a window";
  } catch (const EzbMessageThread& e) {
    EXPECT_NE(e.Message().find(zbNoPlatformImplementationText), std::string::npos);
  }
  // A null thread gives 0 instead of the sum 3, so the handler was not reached.
  EXPECT_EQ(TzbMessageThread::PerformSend(nullptr, cMsgAdd, 1, 2), 0);
  TzbMessageThread::PerformPost(nullptr, cMsgAdd, 1, 2);  // nothing to post to
}

TEST_F(MessageThreadTest, PostedAndSentMessagesRunOnTheThread) {
  std::unique_ptr<TTestMessageThread> thread(zbNew<TTestMessageThread>());
  EXPECT_EQ(gWindows.Allocated, 1);
  EXPECT_EQ(thread->Handle(), cWindow);

  EXPECT_EQ(TzbMessageThread::PerformSend(thread.get(), cMsgAdd, 40, 2), 42);
  TzbMessageThread::PerformPost(thread.get(), cMsgRaise, 0, 0);  // handled, loop goes on
  TzbMessageThread::PerformPost(thread.get(), cMsgAdd, 8, -1);
  ASSERT_TRUE(thread->Seen.Wait());
  // The answer is 1 + 1. By the time it returns, both posts have been processed and the records
  // can be read.
  EXPECT_EQ(TzbMessageThread::PerformSend(thread.get(), cMsgAdd, 1, 1), 2);  // after the posts

  EXPECT_EQ(thread->Handled, 1);
  EXPECT_TRUE(thread->OnOwnThread);
  EXPECT_EQ(thread->Dispatched, (std::vector<uint32_t>{cMsgAdd, cMsgRaise, cMsgAdd, cMsgAdd}));
  // The raising message still reaches AfterDispatch, with result 0, and the add gives 8 - 1 = 7.
  // The sent results 42 and 2 are absent.
  EXPECT_EQ(thread->AfterResults, (std::vector<int64_t>{0, 7}));  // sent ones bypass the hooks

  thread.reset();
  EXPECT_EQ(gWindows.Deallocated, 1);
  EXPECT_EQ(gWindows.DeallocatedHandle, cWindow);
}

TEST_F(MessageThreadTest, ThreadMessagesAndQuit) {
  std::unique_ptr<TTestMessageThread> thread(zbNew<TTestMessageThread>());
  EXPECT_TRUE(thread->PostThreadMessage(cMsgThread, 0, 0));
  ASSERT_TRUE(thread->Seen.Wait());
  EXPECT_TRUE(thread->PostQuitMessage());
  thread->WaitFor();
  EXPECT_TRUE(thread->Terminated());
  // The window is released when the thread ends, before the object is destroyed.
  EXPECT_EQ(gWindows.Deallocated, 1);
  // The window and the queue are gone: nothing reaches the thread now.
  EXPECT_EQ(TzbMessageThread::PerformSend(thread.get(), cMsgAdd, 1, 1), 0);
  EXPECT_FALSE(thread->PostThreadMessage(cMsgThread, 0, 0));
  EXPECT_EQ(thread->ThreadMessages, 1);
  EXPECT_TRUE(thread->Dispatched.empty());
}

// A handler that calls into the main thread while the main thread sends to
// it: the main thread serves the call while it waits for the answer.
TEST_F(MessageThreadTest, SendFromTheMainThreadMayCallBack) {
  std::unique_ptr<TTestMessageThread> thread(zbNew<TTestMessageThread>());
  EXPECT_EQ(TzbMessageThread::PerformSend(thread.get(), cMsgMain, 0, 0), 1);
  EXPECT_TRUE(thread->MainCallRanOnMain);
}

TEST_F(MessageThreadTest, TerminateEndsAnIdleThread) {
  std::unique_ptr<TTestMessageThread> thread(zbNew<TTestMessageThread>());
  // No message is waiting, so Terminate itself has to wake the loop.
  thread->Terminate();
  EXPECT_EQ(thread->WaitForEx(cLongWait), zbWaitObject0);
}

// --- Timer threads -------------------------------------------------------------

class TCountingTimer : public TzbTimerThread {
 public:
  TCountingTimer(int32_t aInterval, TLatch& aLatch, bool aRaise)
      : TzbTimerThread(aInterval, zbThreadPriorityNormal), fLatch(aLatch), fRaise(aRaise) {}
  std::atomic<int> Handled{0};

 protected:
  void Timer() override {
    // Counted before the throw, so calls that raise also move the latch on.
    fLatch.Hit();
    if (fRaise) throw EzbThread(zbErr::NotFound);
  }
  void HandleException(Exception&) override { ++Handled; }

 private:
  TLatch& fLatch;
  const bool fRaise;
};

TEST(TimerThread, CallsTimerRepeatedlyAndSurvivesErrors) {
  TLatch latch(3);
  std::unique_ptr<TCountingTimer> timer(zbNew<TCountingTimer>(1, latch, true));
  ASSERT_TRUE(latch.Wait());
  // The third hit opens the latch before its own exception is handled, so only the first two are
  // certain to be counted here.
  EXPECT_GE(timer->Handled, 2);  // the calls before the third one raised too
}

TEST(TimerThread, DestructionEndsTheWaitAtOnce) {
  TLatch latch;
  // An hour-long interval: destruction must not wait for it.
  std::unique_ptr<TCountingTimer> timer(zbNew<TCountingTimer>(3600000, latch, false));
  timer.reset();
  // The first call comes after a full interval and not at the start, and destruction does not
  // trigger one either.
  EXPECT_EQ(latch.Count(), 0);
}

TEST(TimerThread, SimpleTimerCallsBackWithItself) {
  TLatch latch(2);
  std::atomic<TObject*> sender{nullptr};
  std::unique_ptr<TzbSimpleTimerThread> timer(
      zbNew<TzbSimpleTimerThread>(1, zbThreadPriorityNormal, [&](TObject* aSender) {
        // Stored before the hit, so the sender is in place once the latch lets the test continue.
        sender = aSender;
        latch.Hit();
      }));
  ASSERT_TRUE(latch.Wait());
  EXPECT_EQ(sender.load(), timer.get());
}

// --- Thread pool and timer queue -------------------------------------------------

TLatch* gWorkLatch = nullptr;
uint32_t WorkItem(void* aContext) {
  *static_cast<bool*>(aContext) = !zbIsMainThread();
  gWorkLatch->Hit();
  return 0;
}
void TimerCallback(void* aParameter, bool aFired) {
  if (aFired) static_cast<TLatch*>(aParameter)->Hit();
}

TEST(ThreadPool, WorkItemsAndQueueTimers) {
  EXPECT_EQ(zbBindIoCompletionCallback, nullptr);  // no completion ports here
  ASSERT_NE(zbQueueUserWorkItem, nullptr);
  TLatch work;
  // WorkItem reaches its latch through this global, so it must be set before the item is queued.
  gWorkLatch = &work;
  bool onWorker = false;
  ASSERT_TRUE(zbQueueUserWorkItem(&WorkItem, &onWorker, 0));
  ASSERT_TRUE(work.Wait());
  EXPECT_TRUE(onWorker);

  TLatch ticks(3);
  TzbTimerQueueTimer timer = nullptr;
  ASSERT_TRUE(zbCreateTimerQueueTimer(&timer, nullptr, &TimerCallback, &ticks, 0, 1, 0));
  ASSERT_TRUE(ticks.Wait());
  // The timer repeats every millisecond and hits a latch on this stack, so it has to be finished
  // before the function returns.
  ASSERT_TRUE(zbDeleteTimerQueueTimer(nullptr, timer, zbWaitForTimerCallbacks));

  // A one-shot timer deleted with an event: the event tells when it is done.
  TLatch once;
  TzbPlatformEvent done(true, false);
  // A period of 0 makes the timer fire once.
  ASSERT_TRUE(zbCreateTimerQueueTimer(&timer, nullptr, &TimerCallback, &once, 0, 0, 0));
  ASSERT_TRUE(once.Wait());
  ASSERT_TRUE(zbDeleteTimerQueueTimer(nullptr, timer, &done));
  EXPECT_EQ(done.Wait(cLongWait), zbWaitObject0);

  EXPECT_FALSE(zbCreateTimerQueueTimer(&timer, nullptr, nullptr, nullptr, 0, 0, 0));
}

void CountCall(void* aParameter, bool) { static_cast<std::atomic<int>*>(aParameter)->fetch_add(1); }

// The timer's thread sets the completion event, and the deleter frees it as
// soon as its wait returns. Due times of 0 and 1 ms: the deletion comes
// after the call on some rounds and before it on others.
TEST(ThreadPool, CompletionEventMayBeFreedAsSoonAsItIsSet) {
  constexpr int kRounds = 300;
  std::atomic<int> calls{0};
  for (int r = 0; r < kRounds; ++r) {
    TzbTimerQueueTimer timer = nullptr;
    ASSERT_TRUE(zbCreateTimerQueueTimer(&timer, nullptr, &CountCall, &calls, r % 2, 0, 0));
    // The remainders by 2, 3 and 4 vary the due time, the kind of event and the yield. Their mix
    // repeats every 12 rounds, so 300 rounds run each combination 25 times.
    auto done = std::make_unique<TzbPlatformEvent>(r % 3 == 0, false);
    if (r % 4 == 0) std::this_thread::yield();
    ASSERT_TRUE(zbDeleteTimerQueueTimer(nullptr, timer, done.get()));
    ASSERT_EQ(done->Wait(cLongWait), zbWaitObject0) << "round " << r;
    done.reset();
  }
  // A deletion that wins the race cancels the call, so the total may be below 300 but not above.
  EXPECT_LE(calls.load(), kRounds);  // one-shot: at most one call each
}

}  // namespace

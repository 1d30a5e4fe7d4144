/*
 * Exercises the general hooks and what lies behind them: windows that pass messages to a method,
 * message boxes, the display of exceptions and the terminate action. A
 * TzbPlatformImplementationUnit fills the hooks for its scope, while the window functions are also
 * called directly without one. Window messages are dispatched on the thread that created the
 * window, whereas exceptions and terminate requests from other threads are handed to the main
 * thread, which must keep serving calls meanwhile. Hooks, dialog service and terminate action are
 * global, so each test has to leave them as it found them.
 */
#include "host/zbpvPlatformImplementation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/zbllThread.h"
#include "host/zbuiDialogService.h"
#include "platform/zbRtl.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

using zbpvTest::ServeMainThreadUntil;

class PlatformDialogs : public zbpvTest::ScriptedDialogs {};
class PlatformHooksThreads : public zbpvTest::ScriptedDialogs {};

// --- Installation -------------------------------------------------------------

TEST(PlatformHooksInstall, CountedFirstFillsLastClears) {
  ASSERT_EQ(zbAllocateWindowProc, nullptr);
  {
    TzbPlatformImplementationUnit outer;
    EXPECT_EQ(zbAllocateWindowProc, &zbAllocateWindow);
    EXPECT_EQ(zbDeallocateWindowProc, &zbDeallocateWindow);
    EXPECT_EQ(zbHandleExceptionHook, &zbShowCurrentException);
    EXPECT_EQ(zbTerminateHook, &zbTerminateApplication);
    {
      // A nested unit that ends at once; its end must not clear hooks that outer still needs.
      TzbPlatformImplementationUnit inner;
    }
    // Not the last: everything stays.
    EXPECT_EQ(zbAllocateWindowProc, &zbAllocateWindow);
    EXPECT_EQ(zbTerminateHook, &zbTerminateApplication);
  }
  EXPECT_EQ(zbAllocateWindowProc, nullptr);
  EXPECT_EQ(zbDeallocateWindowProc, nullptr);
  EXPECT_EQ(zbHandleExceptionHook, nullptr);
  EXPECT_EQ(zbTerminateHook, nullptr);
  // If the count dropped below zero here, the next unit would no longer count as the first and
  // could leave the hooks empty.
  zbUninstallPlatformHooks();  // one too many: no underflow
  {
    TzbPlatformImplementationUnit again;
    EXPECT_EQ(zbAllocateWindowProc, &zbAllocateWindow);
  }
  EXPECT_EQ(zbAllocateWindowProc, nullptr);
}

void OtherTerminate() {}

TEST(PlatformHooksInstall, LeavesAHookThatAnotherUnitReplaced) {
  {
    TzbPlatformImplementationUnit unit;
    // Replaced while the unit is alive: its end must clear the hooks that are still its own and
    // leave this one alone.
    zbTerminateHook = &OtherTerminate;
  }
  EXPECT_EQ(zbTerminateHook, &OtherTerminate);
  EXPECT_EQ(zbAllocateWindowProc, nullptr);
  // The unit did not clear it, so the test does; otherwise the hook would stay set for the tests
  // that follow.
  zbTerminateHook = nullptr;
}

// --- Hidden windows -----------------------------------------------------------

TEST(PlatformWindowsThreads, MessagesGoToTheMethodAndReleaseDestroys) {
  std::vector<uint32_t> seen;
  const TzbWindowHandle window = zbAllocateWindow([&seen](TzbMessage& aMessage) {
    seen.push_back(aMessage.Msg);
    aMessage.Result = static_cast<int64_t>(aMessage.WParam) + aMessage.LParam;
  });
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(zbWindowExists(window));

  TzbMessage add{0x401, 40, 2, 0};
  EXPECT_TRUE(zbDispatchWindowMessage(window, add));
  EXPECT_EQ(add.Result, 42);

  // Its messages are its own thread's.
  bool fromOther = true;
  // Dispatching from a thread that did not create the window must fail without calling the method.
  // That is why seen holds a single 0x401 later, although two had been dispatched by then.
  std::thread([&] {
    TzbMessage message{0x401, 1, 1, 0};
    fromOther = zbDispatchWindowMessage(window, message);
  }).join();
  EXPECT_FALSE(fromOther);

  // Result starts at 7, so the 0 expected below must have been written by the release itself.
  TzbMessage release{zbWmReleaseWindow, 0, 0, 7};
  EXPECT_TRUE(zbDispatchWindowMessage(window, release));
  EXPECT_EQ(release.Result, 0);
  EXPECT_FALSE(zbWindowExists(window));
  EXPECT_EQ(seen, std::vector<uint32_t>{0x401});  // the release is the window's own

  TzbMessage late{0x401, 1, 1, 0};
  EXPECT_FALSE(zbDispatchWindowMessage(window, late));
  zbDeallocateWindow(window);  // already gone: nothing happens
}

TEST(PlatformWindows, AWindowWithoutAMethodAnswersZeroAndReleasesItself) {
  const TzbWindowHandle window = zbAllocateWindow({});
  // Result starts at 9 to show that a window without a method sets it to 0 rather than leaving it
  // untouched.
  TzbMessage message{0x401, 1, 2, 9};
  EXPECT_TRUE(zbDispatchWindowMessage(window, message));
  EXPECT_EQ(message.Result, 0);
  TzbMessage release{zbWmReleaseWindow, 0, 0, 0};
  EXPECT_TRUE(zbDispatchWindowMessage(window, release));
  EXPECT_FALSE(zbWindowExists(window));
}

TEST(PlatformWindows, HandlesAreNeverGivenTwice) {
  const TzbWindowHandle first = zbAllocateWindow({});
  // Freed before the second allocation, the moment at which a scheme that reuses handles would
  // hand the same one out again. A stale handle must not come to name a newer window.
  zbDeallocateWindow(first);
  const TzbWindowHandle second = zbAllocateWindow({});
  EXPECT_NE(first, second);
  EXPECT_FALSE(zbWindowExists(first));
  zbDeallocateWindow(second);
  EXPECT_FALSE(zbWindowExists(second));
}

// A method that frees another window (or its own) from inside a message.
TEST(PlatformWindows, AMethodMayFreeWindows) {
  TzbWindowHandle window = 0;
  // The lambda reads window by reference because the handle is not known until the call returns.
  // It destroys the very window it is running for, so dispatch must get through that and still
  // report the message as delivered.
  window = zbAllocateWindow([&window](TzbMessage&) { zbDeallocateWindow(window); });
  TzbMessage message{0x401, 0, 0, 0};
  EXPECT_TRUE(zbDispatchWindowMessage(window, message));
  EXPECT_FALSE(zbWindowExists(window));
}

// --- Message dialogs: the button mapping --------------------------------------

// The button a box offers and the index a press of it answers: bit i is the
// button of index i, and whatever is not one of the ten answers 10.
TEST(PlatformMessageDialog, ButtonIndexMapping) {
  struct TCase {
    uint32_t Button;
    int32_t Index;
  };
  const TCase cases[] = {
      {mbYes, 0},   {mbNo, 1},      {mbOK, 2},        {mbCancel, 3},    {mbAbort, 4},   {mbRetry, 5},
      {mbIgnore, 6}, {mbAll, 7},    {mbNoToAll, 8},   {mbYesToAll, 9},  {mbHelp, 10},
      {1u << 11, 10}, {1u << 31, 10}, {0, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button);
    // Only the ten real buttons have a bit to check: mbCancel with index 3 is 1u << 3, that is 8.
    // The remaining cases answer 10, the value of zbMsgDlgClosed, and skip this.
    if (c.Index < zbMsgDlgClosed) {
      EXPECT_EQ(c.Button, 1u << c.Index);
    }
    // A box with that one button answers it when nobody is there to press.
    EXPECT_EQ(TzbHeadlessDialogService::DefaultAnswer(c.Button), c.Index);
  }
  EXPECT_EQ(zbMsgDlgClosed, 10);
}

TEST_F(PlatformDialogs, ButtonsAboveHelpAreDroppedAndOtherTypesAreCustom) {
  Dialogs->AnswerMessage(1);
  EXPECT_EQ(zbDialogService().MessageDialog("Go?", mtConfirmation, mbYes | mbNo | (1u << 11) | (1u << 20)), 1);
  ASSERT_EQ(Dialogs->Questions().size(), 1u);
  // Bits 11 and 20 are gone and bits 0 and 1 stay, so the box is asked with the value 3.
  EXPECT_EQ(Dialogs->Questions()[0].Buttons, static_cast<uint32_t>(mbYes | mbNo));
  // The default answer ignores bit 11 too, which leaves No with index 1.
  EXPECT_EQ(TzbHeadlessDialogService::DefaultAnswer((1u << 11) | mbNo), 1);

  // The four named types pass as they are; any other is the custom type.
  for (int type : {0, 1, 2, 3, 4, 9, 255}) {
    // One answer per round, 2 being the index of mbOK. Types 0 to 3 must arrive unchanged, while
    // 4, 9 and 255 must arrive as mtCustom.
    Dialogs->AnswerMessage(2);
    zbDialogService().MessageDialog("Note", static_cast<TzbMsgDlgType>(type), mbOK);
    EXPECT_EQ(Dialogs->Questions().back().Type, type <= 3 ? type : mtCustom) << type;
  }
}

// --- Exceptions and terminating -----------------------------------------------

TEST_F(PlatformDialogs, TheHandledExceptionShowsAsAnErrorBox) {
  TzbPlatformImplementationUnit unit;
  Dialogs->AnswerMessage(2, "Cannot open the table");
  try {
    throw Exception("Cannot open the table");
  } catch (...) {
    // Called with nullptr, the hook has to take the exception from the running handler, so the
    // call must stay inside the catch block.
    zbHandleExceptionHook(nullptr);
  }
  Dialogs->AnswerMessage(2, "std failure");
  try {
    throw std::runtime_error("std failure");
  } catch (...) {
    zbHandleExceptionHook(nullptr);
  }
  // An abort is silent, and outside a handler there is nothing to show.
  try {
    throw EAbort();
  } catch (...) {
    zbHandleExceptionHook(nullptr);
  }
  zbHandleExceptionHook(nullptr);
  // Four hook calls but two boxes: neither EAbort nor the call outside a handler adds one.
  ASSERT_EQ(Dialogs->Questions().size(), 2u);
  EXPECT_EQ(Dialogs->Questions()[0].Type, mtError);
  EXPECT_EQ(Dialogs->Questions()[0].Buttons, static_cast<uint32_t>(mbOK));
}

TEST(PlatformTerminate, RunsTheRegisteredActionOnceSet) {
  TzbPlatformImplementationUnit unit;
  zbTerminateHook();  // nothing registered: nothing happens
  int runs = 0;
  TzbTerminateAction previous = zbSetTerminateAction([&runs] { ++runs; });
  zbTerminateHook();
  EXPECT_EQ(runs, 1);
  // The action refers to the local runs and must be taken out before the test ends. The hook call
  // after it shows that it is really gone, as runs stays at 1.
  zbSetTerminateAction(std::move(previous));
  zbTerminateHook();
  EXPECT_EQ(runs, 1);
}

// --- Threads ------------------------------------------------------------------

// Other threads' exceptions and terminate requests are served on the main
// thread, where the dialog service and the loop live.
TEST_F(PlatformHooksThreads, HooksFromAThreadRunOnTheMainThread) {
  TzbPlatformImplementationUnit unit;
  std::atomic<bool> terminatedOnMain{false};
  TzbTerminateAction previous =
      zbSetTerminateAction([&terminatedOnMain] { terminatedOnMain = zbIsMainThread(); });
  Dialogs->AnswerMessage(2, "worker failed");
  std::atomic<bool> done{false};
  std::thread worker([&done] {
    try {
      throw Exception("worker failed");
    } catch (...) {
      zbHandleExceptionHook(nullptr);
    }
    zbTerminateHook();
    // Set after both hooks have returned, so the main thread goes on serving until the worker
    // needs nothing more from it.
    done = true;
  });
  EXPECT_TRUE(ServeMainThreadUntil([&done] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(terminatedOnMain);
  zbSetTerminateAction(std::move(previous));
}

TEST(PlatformWindowsThreads, ThreadsCreateAndFreeWindowsAtTheSameTime) {
  // Compared with the count at the end instead of zero, so windows that exist for other reasons do
  // not disturb the check.
  const size_t before = zbWindowCount();
  constexpr int cThreads = 8;
  constexpr int cRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::vector<TzbWindowHandle> mine;
      for (int round = 0; round < cRounds; ++round) {
        // Each method answers its creator's number, 0 to 7. As Result starts at -1, both an
        // unhandled message and one that reached another thread's window are counted as wrong.
        mine.push_back(zbAllocateWindow([t](TzbMessage& aMessage) { aMessage.Result = t; }));
        TzbMessage message{0x401, 0, 0, -1};
        if (!zbDispatchWindowMessage(mine.back(), message) || message.Result != t) ++wrong;
        // Free every other one at once, the rest by release or at the end.
        if (round % 2 == 0) {
          zbDeallocateWindow(mine.back());
          mine.pop_back();
        } else if (round % 3 == 0) {
          // Reached for odd multiples of three: 3, 9 and so on up to 297. Of a thread's 300
          // windows 150 are freed at once, 50 go by release message here, and 100 stay until the
          // loop below.
          TzbMessage release{zbWmReleaseWindow, 0, 0, 0};
          if (!zbDispatchWindowMessage(mine.back(), release)) ++wrong;
          mine.pop_back();
        }
      }
      // Runs on the thread that created the windows, before it ends, so that the total can return
      // to its starting value.
      for (TzbWindowHandle window : mine) zbDeallocateWindow(window);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(zbWindowCount(), before);
}

// A message thread with one message of its own: 0x401 answers the sum of its two parameters.
// Everything else goes on to the base class, so its own message handling keeps working.
class TAddingThread : public TzbMessageThread {
 public:
  TAddingThread() : TzbMessageThread(zbThreadPriorityNormal) {}

 protected:
  void Dispatch(TzbMessage& aMessage) override {
    if (aMessage.Msg == 0x401)
      aMessage.Result = static_cast<int64_t>(aMessage.WParam) + aMessage.LParam;
    else
      TzbMessageThread::Dispatch(aMessage);
  }
};

// The landed message threads start on these windows and give them back when
// they end, several at a time.
TEST(PlatformWindowsThreads, MessageThreadsStartAndEndOnTheHostWindows) {
  // Must be in place before the first message thread starts and outlive the last, because the
  // threads get and return their windows through its hooks.
  TzbPlatformImplementationUnit unit;
  const size_t before = zbWindowCount();
  std::atomic<int> wrong{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([t, &wrong] {
      for (int round = 0; round < 5; ++round) {
        std::unique_ptr<TAddingThread> thread(zbNew<TAddingThread>());
        if (!zbWindowExists(thread->Handle())) ++wrong;
        // The answer is needed at once, so the send waits for it: t = 3 and round = 4 must give 7.
        if (TzbMessageThread::PerformSend(thread.get(), 0x401, t, round) != t + round) ++wrong;
        // Read before the reset, since the thread object is gone afterwards. By the time reset
        // returns, the window must be destroyed as well.
        const TzbWindowHandle window = thread->Handle();
        thread.reset();
        if (zbWindowExists(window)) ++wrong;
      }
    });
  }
  for (std::thread& thread : starters) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(zbWindowCount(), before);
}

}  // namespace

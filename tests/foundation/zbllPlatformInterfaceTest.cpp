#include "foundation/zbllPlatformInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

// GoogleTest runs the tests on the program's main thread.
TEST(PlatformInterface, MainThreadFlag) {
  EXPECT_TRUE(zbIsMainThread());
  bool onOtherThread = true;
  std::thread([&] { onOtherThread = zbIsMainThread(); }).join();
  EXPECT_FALSE(onOtherThread);
  EXPECT_TRUE(zbIsMainThread());
}

// Without a user-interface layer every hook is empty, and message threads
// report the missing platform implementation in the engine's words.
TEST(PlatformInterface, HooksAreEmptyWithoutAUserInterface) {
  EXPECT_EQ(zbLoginPrompt, nullptr);
  EXPECT_EQ(zbPickServerPrompt, nullptr);
  EXPECT_EQ(zbJournalPrompt, nullptr);
  EXPECT_EQ(zbHandleExceptionHook, nullptr);
  EXPECT_EQ(zbTerminateHook, nullptr);
  EXPECT_EQ(zbAllocateWindowProc, nullptr);
  EXPECT_EQ(zbDeallocateWindowProc, nullptr);
  EXPECT_STREQ(zbNoPlatformImplementationText,
               "A platform implementation unit (e.g. zbpvPlatformImplementation or "
               "Fmx.zbpvPlatformImplementation) must be added to the USES clause.");
}

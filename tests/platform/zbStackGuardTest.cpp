#include "platform/zbStackGuard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// Runs aWork on a thread with a stack of aBytes.
void OnStackOf(size_t aBytes, const std::function<void()>& aWork) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, aBytes), 0);
  pthread_t thread;
  auto* work = const_cast<std::function<void()>*>(&aWork);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* aWork) -> void* {
                  (*static_cast<std::function<void()>*>(aWork))();
                  return nullptr;
                },
                work),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// Recurses with a frame of about 4 KB until the guard says stop; answers the
// depth reached and the least stack seen left at the stop.
int StackGuardDescend(int aDepth, size_t& aLeftAtStop) {
  volatile char frame[4096];
  std::memset(const_cast<char*>(frame), aDepth & 0xFF, sizeof frame);
  if (zbStackLow()) {
    aLeftAtStop = zbStackRemaining();
    return aDepth;
  }
  return StackGuardDescend(aDepth + 1, aLeftAtStop) + (frame[aDepth % sizeof frame] & 0);
}

}  // namespace

// Whatever stack a thread has, a walk that checks the guard once a level
// stops with the margin still left, never past the stack's end; the bounds
// are the thread's own, the main thread's included.
TEST(StackGuard, ADescentStopsWithTheMarginLeftOnAnyStack) {
  for (size_t stack : {size_t{256} << 10, size_t{1} << 20, size_t{16} << 20}) {
    SCOPED_TRACE(stack);
    OnStackOf(stack, [&] {
      EXPECT_GE(zbThreadStackSize(), stack);
      EXPECT_LT(zbThreadStackSize(), stack + (size_t{1} << 20));
      EXPECT_LT(zbStackRemaining(), stack);
      size_t left = 0;
      const int depth = StackGuardDescend(0, left);
      EXPECT_LT(left, kZbStackSafetyMargin);
      // A stack larger than the margin takes the descent down to it; a
      // large one takes it most of the way (the runtimes keep their thread
      // data at the stack's top).
      if (stack > 2 * kZbStackSafetyMargin) EXPECT_GE(left, kZbStackSafetyMargin - 8192);
      if (stack >= (size_t{16} << 20)) EXPECT_GT(depth, int(stack / 2 / 8192));
    });
  }
  EXPECT_GT(zbThreadStackSize(), 0u);
  EXPECT_LT(zbStackRemaining(), zbThreadStackSize());
  EXPECT_FALSE(zbStackLow());
}

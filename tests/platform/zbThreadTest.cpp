#include "platform/zbThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/zbSystem.h"

namespace {

int NiceOf(uint32_t aThreadId) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(aThreadId));
}

TEST(ThreadTick, IsMonotonicMillisecondsAndSeesASleep) {
  const uint64_t start = zbGetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t end = zbGetTickCount64();
  EXPECT_GE(end - start, 19u);
  // Milliseconds of the monotonic clock: a reading lies between two readings
  // of it, however long the machine takes between them.
  const auto monotonicMs = [] {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  const uint64_t before = monotonicMs();
  const uint64_t tick = zbGetTickCount64();
  const uint64_t after = monotonicMs();
  EXPECT_LE(before, tick);
  EXPECT_LE(tick, after);
}

// A lowered thread always comes back: either the lowering is refused and the
// thread keeps its nice value, or it is made and restoring brings the old
// value back (which is what a pooled worker relies on).
TEST(ThreadPriority, LoweringIsMadeOnlyWhenItCanBeRestored) {
  std::thread worker([] {
    const auto tid = static_cast<uint32_t>(syscall(SYS_gettid));
    const int before = NiceOf(tid);
    int saved = 12345;
    const bool lowered = zbLowerThreadPriority(tid, -15, saved);
    if (lowered) {
      EXPECT_EQ(saved, before);
      EXPECT_EQ(NiceOf(tid), 19);
      zbRestoreThreadNice(tid, saved);
    } else {
      EXPECT_EQ(saved, 12345);
    }
    EXPECT_EQ(NiceOf(tid), before);
  });
  worker.join();
}

}  // namespace

#include "platform/zbCriticalSection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child of a fork finds wrong, as its exit status.
enum : int { cChildOk = 0, cChildNotItsKernelId = 1, cChildParentsId = 2, cChildNotOwner = 3 };

int CheckThreadIdInChild(uint32_t aParentId) {
  const uint32_t id = zbGetCurrentThreadId();
  if (id != static_cast<uint32_t>(gettid())) return cChildNotItsKernelId;
  if (id == aParentId) return cChildParentsId;
  TzbCriticalSection lock;
  lock.Enter();
  const bool owner = lock.OwnedByCurrentThread();
  lock.Leave();
  return owner ? cChildOk : cChildNotOwner;
}

TEST(ThreadId, IsTheKernelIdAndAForkedChildGetsItsOwn) {
  const uint32_t parent = zbGetCurrentThreadId();  // cached from here on
  ASSERT_EQ(parent, static_cast<uint32_t>(gettid()));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child leaves at once: it must not run on inside the test framework.
  if (child == 0) _exit(CheckThreadIdInChild(parent));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), cChildOk);
  EXPECT_EQ(zbGetCurrentThreadId(), parent);
}

}  // namespace

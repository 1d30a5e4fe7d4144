#pragma once
// Waits of thread tests on what another thread of the process does.

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

// Waits until the thread aTid of this process sleeps in a futex wait, on
// aWord when given and without a time limit when aUntimed, so that a test
// wakes a waiter only once it sleeps however slow the machine; false when
// aLimitMs ran out first.
inline bool zbWaitUntilAsleepInFutex(pid_t aTid, const void* aWord = nullptr, int aLimitMs = 30000,
                                     bool aUntimed = false) {
  const std::string path = "/proc/self/task/" + std::to_string(aTid) + "/syscall";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aLimitMs);
  for (;;) {
    // "number arg1 arg2 arg3 arg4 ..." while blocked in a system call,
    // "running" otherwise; the fourth argument of a futex wait is its time-out.
    std::ifstream file(path);
    std::string number, word, operation, value, timeout;
    if (file >> number >> word >> operation >> value >> timeout && number == std::to_string(SYS_futex) &&
        (aWord == nullptr || std::strtoull(word.c_str(), nullptr, 16) == reinterpret_cast<uintptr_t>(aWord)) &&
        (!aUntimed || std::strtoull(timeout.c_str(), nullptr, 16) == 0))
      return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until the thread aTid of this process is blocked in one of the
// system calls aNumbers, so that a test acts only once a thread waits however
// slow the machine; false when aLimitMs ran out first.
inline bool zbWaitUntilInSyscall(pid_t aTid, std::initializer_list<long> aNumbers, int aLimitMs = 30000) {
  const std::string path = "/proc/self/task/" + std::to_string(aTid) + "/syscall";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aLimitMs);
  for (;;) {
    std::ifstream file(path);
    std::string number;
    if (file >> number)
      for (const long wanted : aNumbers)
        if (number == std::to_string(wanted)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Polls aCondition until it holds, as other threads bring it about; false
// when aLimit ran out first. The limit is generous: a slow or loaded
// machine only makes the wait longer, never the test fail.
inline bool zbEventually(const std::function<bool()>& aCondition,
                         std::chrono::milliseconds aLimit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + aLimit;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > until) return aCondition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#pragma once
// Helpers shared by the test suites.

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "foundation/zbllException.h"

// Runs aCall and returns the code of the engine error it raised, 0 when it
// raised none. Any other exception passes on to the test.
template <class F>
uint32_t zbErrorCodeOf(F&& aCall) {
  try {
    std::forward<F>(aCall)();
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// Runs aCall and returns the message of the exception it raised (any of the
// system's exceptions), empty when it raised none.
template <class F>
std::string zbMessageOf(F&& aCall) {
  try {
    std::forward<F>(aCall)();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

inline bool zbContains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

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

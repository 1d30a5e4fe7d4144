#pragma once
// Runs test work on a thread with a stack of a chosen size: the one the
// transports give the threads that run clients' statements, or a small one
// such as an in-process caller may have.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>

#include "platform/zbStackGuard.h"

namespace zbStackTest {

// Runs aWork on a new thread with a stack of aBytes, waits for it and
// raises again what it raised.
inline void OnStackOf(size_t aBytes, const std::function<void()>& aWork) {
  struct TJob {
    const std::function<void()>* Work;
    std::exception_ptr Failure;
  } job{&aWork, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, aBytes);
  pthread_t thread{};
  if (error == 0)
    error = pthread_create(
        &thread, &attr,
        [](void* aJob) -> void* {
          auto* job = static_cast<TJob*>(aJob);
          try {
            (*job->Work)();
          } catch (...) {
            job->Failure = std::current_exception();
          }
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  pthread_join(thread, nullptr);
  if (job.Failure) std::rethrow_exception(job.Failure);
}

// On a stack like that of a thread that runs clients' statements.
inline void OnStatementThread(const std::function<void()>& aWork) {
  OnStackOf(kZbStatementThreadStackSize, aWork);
}

}  // namespace zbStackTest

#include "storage/zbsrServerServices.h"

#include <atomic>

namespace {
std::atomic<TzbCheckDeadlineProc> gCheckDeadline{nullptr};
}  // namespace

void zbSetCheckDeadline(TzbCheckDeadlineProc aProc) noexcept { gCheckDeadline.store(aProc); }

void zbCheckDeadline() {
  if (TzbCheckDeadlineProc proc = gCheckDeadline.load()) proc();
}

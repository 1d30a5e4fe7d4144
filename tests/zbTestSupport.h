#pragma once
// Helpers shared by the test suites.

#include <cstdint>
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

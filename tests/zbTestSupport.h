#pragma once
// Helpers shared by the test suites.

#include <cstdint>
#include <string>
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

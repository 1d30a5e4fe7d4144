#pragma once
// The stop for a benchmark run whose result is wrong: the figures of a run
// that computed the wrong thing mean nothing.

#include <cstdio>
#include <cstdlib>

namespace zbBench {

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

}  // namespace zbBench

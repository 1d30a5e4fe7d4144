#pragma once
// A small, seeded generator for the deterministic runs of the transports'
// fuzz entries: the same seed gives the same inputs on every machine.

#include <cstddef>
#include <cstdint>

class TGenerator {
 public:
  explicit TGenerator(uint64_t aSeed) : fState(aSeed | 1) {}
  uint32_t Next() {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return static_cast<uint32_t>(fState >> 16);
  }
  uint32_t Below(uint32_t aBound) { return aBound ? Next() % aBound : 0; }
  template <class T, size_t N>
  T Pick(const T (&aValues)[N]) {
    return aValues[Below(N)];
  }

 private:
  uint64_t fState;
};

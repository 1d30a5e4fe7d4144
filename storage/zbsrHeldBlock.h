#pragma once
// A block held from the block access for the length of a scope: released
// exactly once, when the scope ends or at Reset.

#include <utility>

#include "storage/zbsrBufferManager.h"

struct TzbHeldBlock {
  PzbBlock Block = nullptr;
  TzbReleaseMethod Release;

  TzbHeldBlock() = default;
  TzbHeldBlock(const TzbHeldBlock&) = delete;
  TzbHeldBlock& operator=(const TzbHeldBlock&) = delete;
  TzbHeldBlock(TzbHeldBlock&& aOther) noexcept
      : Block(std::exchange(aOther.Block, nullptr)), Release(aOther.Release) {}
  TzbHeldBlock& operator=(TzbHeldBlock&& aOther) noexcept {
    if (this != &aOther) {
      Reset();
      Block = std::exchange(aOther.Block, nullptr);
      Release = aOther.Release;
    }
    return *this;
  }
  ~TzbHeldBlock() { Reset(); }

  void Reset() noexcept {
    if (Block) Release(Block);
    Block = nullptr;
  }
  explicit operator bool() const noexcept { return Block != nullptr; }
};

#include "command/zbRemotingRegistry.h"

#include <atomic>

namespace {
std::atomic<TzbCreateInstanceSeam*> gSeam{nullptr};
}  // namespace

TzbCreateInstanceSeam* zbGetCreateInstanceSeam() noexcept { return gSeam.load(); }

void zbSetCreateInstanceSeam(TzbCreateInstanceSeam* aSeam) noexcept { gSeam.store(aSeam); }

#include "foundation/zbllTypes.h"

#include <algorithm>

namespace {
// 0 while no peer is served; every thread starts there.
thread_local int32_t tPeerVersion = 0;
}  // namespace

int32_t zbGetThreadPeerVersion() noexcept {
  return tPeerVersion == 0 ? zbVersionNumber : tPeerVersion;
}

int32_t zbGetPeerVersion() noexcept { return std::min(zbGetThreadPeerVersion(), zbVersionNumber); }

void zbSetThreadPeerVersion(int32_t aVersion) noexcept { tPeerVersion = aVersion; }

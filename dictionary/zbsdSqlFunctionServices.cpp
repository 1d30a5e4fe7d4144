#include "dictionary/zbsdSqlFunctionServices.h"

#include <atomic>

namespace {

// Constant-initialised: an SQL unit that installs its source while the
// program starts finds the slot ready whatever the order of the units.
std::atomic<TzbServerWideResolverHubSource> gHubSource{nullptr};

}  // namespace

TzbAbstractServerWideResolverHub* zbGetServerWideResolverHub() {
  const TzbServerWideResolverHubSource source = gHubSource.load(std::memory_order_acquire);
  return source ? source() : nullptr;
}

void zbSetServerWideResolverHubSource(TzbServerWideResolverHubSource aSource) {
  gHubSource.store(aSource, std::memory_order_release);
}

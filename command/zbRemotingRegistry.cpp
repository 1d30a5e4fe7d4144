#include "command/zbRemotingRegistry.h"

#include <atomic>

namespace {
std::atomic<TzbClassStubFactoryRegistry*> gRegistry{nullptr};
}  // namespace

TzbClassStubFactoryRegistry* zbGetClassStubFactoryRegistry() noexcept { return gRegistry.load(); }

void zbSetClassStubFactoryRegistry(TzbClassStubFactoryRegistry* aRegistry) noexcept { gRegistry.store(aRegistry); }

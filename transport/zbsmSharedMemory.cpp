#include "transport/zbsmSharedMemory.h"

// The bodies are being written; until then every operation raises.
namespace {
[[noreturn]] void NotBuilt() { throw EzbSharedMemoryLocked("not built"); }
}  // namespace

class TzbSharedMemoryMutexRegistry {};
struct TzbSharedMemoryBase::TControl {};

TzbSharedMemoryMutexOwner::TzbSharedMemoryMutexOwner(TzbBaseTransport*) : TzbMessageThread(zbThreadPriorityHighest) {
  NotBuilt();
}
TzbSharedMemoryMutexOwner::~TzbSharedMemoryMutexOwner() = default;
void TzbSharedMemoryMutexOwner::BeforeDestruction() { TzbMessageThread::BeforeDestruction(); }
uint32_t TzbSharedMemoryMutexOwner::AcquireMutex(const TzbShmMutexRef&, uint32_t) { NotBuilt(); }
void TzbSharedMemoryMutexOwner::Dispatch(TzbMessage& aMessage) { TzbMessageThread::Dispatch(aMessage); }
void TzbSharedMemoryMutexOwner::DoAfterExecute() { TzbMessageThread::DoAfterExecute(); }

TzbSharedMemoryBase::~TzbSharedMemoryBase() = default;
bool TzbSharedMemoryBase::Disconnected() { NotBuilt(); }
void TzbSharedMemoryBase::Unlock() { NotBuilt(); }
void TzbSharedMemoryBase::Disconnect() { NotBuilt(); }
void TzbSharedMemoryBase::LinkWith(TzbSharedMemoryBase*) { NotBuilt(); }

TzbSharedMemoryServer::TzbSharedMemoryServer(const TzbGetNamePrefix&, const void*, TzbSharedMemoryMutexOwner*,
                                             const std::string&) {
  NotBuilt();
}
PzbSharedMemory TzbSharedMemoryServer::Read(bool) { NotBuilt(); }

TzbSharedMemoryClient::TzbSharedMemoryClient(const std::string&, bool, TzbShmTrust) { NotBuilt(); }
PzbSharedMemory TzbSharedMemoryClient::Write() { NotBuilt(); }
void TzbSharedMemoryClient::WriteBuffer(const void*, TzbSharedBufferSize) { NotBuilt(); }

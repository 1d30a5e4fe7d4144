#include "remoting/zbrbCallContext.h"

#include <syslog.h>

#include <cstring>

#include "platform/zbCriticalSection.h"
#include "platform/zbSystem.h"

namespace {

// The thread's current context. A plain pointer: the contexts hold the
// counted references. Atomic only because a context destroyed on the wrong
// thread (a programming error) still puts its predecessor back.
thread_local std::atomic<TzbCallContext*> tCurrentContext{nullptr};

// The instance ID of a context: four 32-bit words, the exclusive-or of the
// other three (a check word), the handle, the thread and the tick count.
TGUID InstanceID(uint32_t aHandle, uint32_t aThreadID, uint32_t aTickCount) noexcept {
  const uint32_t words[4] = {aHandle ^ aThreadID ^ aTickCount, aHandle, aThreadID, aTickCount};
  TGUID id;
  static_assert(sizeof words == sizeof id);
  std::memcpy(&id, words, sizeof id);
  return id;
}

// A broken stack of contexts is our own mistake.
void Misuse(const char* aWhat, int aLine) {
#ifndef NDEBUG
  (void)aWhat;
  zbAssertionFailure("zbrbCallContext", aLine);
#else
  (void)aLine;
  ::syslog(LOG_ERR, "zbrbCallContext: a call context was destroyed %s", aWhat);
#endif
}

bool PathIsCallerOf(const TzbRoutingPath& aOwn, const TzbRoutingPath& aOther) {
  if (aOther.empty() || aOther.size() > aOwn.size()) return false;
  return aOwn[aOther.size() - 1] == aOther.back();
}

}  // namespace

TzbCallContext::TzbCallContext() noexcept { Install(); }

TzbCallContext::TzbCallContext(const TzbRoutingPath& aPath) noexcept : ccPath(aPath) { Install(); }

void TzbCallContext::Install() noexcept {
  const uint32_t tick = static_cast<uint32_t>(zbGetTickCount64());
  ccTickCount.store(tick, std::memory_order_relaxed);
  ccThreadVar = &tCurrentContext;
  ccPrevContext = TzbIntf<IzbCallContext>(ccThreadVar->load(std::memory_order_relaxed));
  ccThreadVar->store(this, std::memory_order_release);
  ccThreadID = zbGetCurrentThreadId();
  // Low memory: the address is the context's 32-bit handle.
  const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<TzbObject*>(this)));
  ccPath.push_back(TzbObjectIdentity{zbLocalServerID(), InstanceID(handle, ccThreadID, tick)});
}

TzbCallContext::~TzbCallContext() {
  ccTickCount.store(0, std::memory_order_relaxed);
  if (zbGetCurrentThreadId() != ccThreadID) Misuse("on another thread than its own", __LINE__);
  TzbCallContext* expected = this;
  // The predecessor goes back only where this one is still current; the
  // reference ccPrevContext held passes to no one: the variable holds none.
  if (!ccThreadVar->compare_exchange_strong(expected, static_cast<TzbCallContext*>(ccPrevContext.Get()),
                                            std::memory_order_acq_rel))
    Misuse("while it was not its thread's current context", __LINE__);
}

HRESULT TzbCallContext::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbCallContext, IzbRoutingPath>(this, aIID, aObj)) return S_OK;
  return TzbLowInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbCallContext::WriteTo(IzbWriter* aWriter) {
  aWriter->WriteGuid(IzbCallContext::IID);
  aWriter->WriteInteger(zbCallContextVersion);
  zbWriteRoutingPath(*aWriter, ccPath);
  return S_OK;
}

bool TzbCallContext::IsCallerOf(IzbCallContext* aContext) {
  return aContext && PathIsCallerOf(ccPath, aContext->GetPath());
}

HRESULT TzbCallContext::IsCallerOf(IzbRoutingPath* aRoutingPath) {
  return aRoutingPath && PathIsCallerOf(ccPath, aRoutingPath->GetPath()) ? S_OK : S_FALSE;
}

HRESULT zbGetCallContext(TzbIntf<IzbCallContext>& aContext) {
  if (TzbCallContext* current = tCurrentContext.load(std::memory_order_acquire))
    aContext = TzbIntf<IzbCallContext>(current);
  else
    aContext = TzbIntf<IzbCallContext>(zbNew<TzbCallContext>());
  return S_OK;
}

HRESULT zbReadCallContext(IzbReader* aReader, TzbIntf<IzbCallContext>& aContext) {
  aContext.Reset();
  if (!(aReader->ReadGuid() == IzbCallContext::IID)) return RPC_E_INVALID_HEADER;
  if (aReader->ReadInteger() > zbCallContextVersion) return RPC_E_VERSION_MISMATCH;
  TzbRoutingPath path;
  zbReadRoutingPath(*aReader, path);
  aContext = TzbIntf<IzbCallContext>(zbNew<TzbCallContext>(path));
  return S_OK;
}

bool zbHasCallContext() noexcept { return tCurrentContext.load(std::memory_order_acquire) != nullptr; }

#include "foundation/memory/zbllMemoryManager.h"

#include <cstring>

#include "platform/zbRtl.h"

namespace {

void* AllocLowZeroed(std::size_t aSize) {
  void* p = zbGetMemLow(static_cast<int64_t>(aSize));
  std::memset(p, 0, aSize);
  return p;
}

}  // namespace

// --- TzbObject ---------------------------------------------------------------

TzbObject::~TzbObject() = default;

void* TzbObject::operator new(std::size_t aSize) { return zbAllocMem(static_cast<int64_t>(aSize)); }

void* TzbObject::operator new(std::size_t aSize, TzbNewTag) { return zbAllocMem(static_cast<int64_t>(aSize)); }

void TzbObject::operator delete(TzbObject* aObj, std::destroying_delete_t) noexcept { aObj->Free(); }

void TzbObject::operator delete(void* aP) noexcept { zbFreeMem(aP); }

void TzbObject::operator delete(void* aP, TzbNewTag) noexcept { zbFreeMem(aP); }

void TzbObject::Free() { Destroy(); }

void TzbObject::Destroy() {
  BeforeDestruction();
  FreeInstance(this);
}

void TzbObject::FreeInstance(TzbObject* aObj) noexcept {
  // The allocation begins at the most derived object.
  void* memory = dynamic_cast<void*>(aObj);
  aObj->~TzbObject();
  zbFreeMem(memory);
}

namespace zbmmDetail {

void AfterConstruction(TzbObject* aObj) {
  try {
    aObj->AfterConstruction();
  } catch (...) {
    TzbObject::FreeInstance(aObj);
    throw;
  }
}

}  // namespace zbmmDetail

// --- TzbLowObject ------------------------------------------------------------

void* TzbLowObject::operator new(std::size_t aSize) { return AllocLowZeroed(aSize); }

void* TzbLowObject::operator new(std::size_t aSize, TzbNewTag) { return AllocLowZeroed(aSize); }

// --- TzbInterfacedObject -----------------------------------------------------

HRESULT TzbInterfacedObject::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IInterface>(this, aIID, aObj)) return S_OK;
  *aObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TzbInterfacedObject::_AddRef() { return ++ioRefCount; }

int32_t TzbInterfacedObject::_Release() {
  const int32_t count = --ioRefCount;
  if (count == 0 && !ioKeepAlive.load()) {
    // Only one releaser wins, even if the count rises and falls again while
    // the object is being destroyed.
    int32_t expected = 0;
    if (ioReleased.compare_exchange_strong(expected, 1)) Destroy();
  }
  return count;
}

void TzbInterfacedObject::AfterConstruction() {
  TzbObject::AfterConstruction();
  --ioRefCount;
}

void TzbInterfacedObject::BeforeDestruction() {
  if (ioRefCount.load() != 0) zbRaiseInvalidPointer();
  // A reference taken and dropped during destruction must not destroy again.
  ioReleased.store(1);
  TzbObject::BeforeDestruction();
}

void TzbInterfacedObject::Free() {
  TzbIntf<IInterface> self(OwnInterface());
  if (ioKeepAlive.load()) {
    DoFree();
    ioKeepAlive.store(false);
  }
}

// --- TzbLowInterfacedObject --------------------------------------------------

void* TzbLowInterfacedObject::operator new(std::size_t aSize, TzbNewTag) { return AllocLowZeroed(aSize); }

// --- TzbAggregatableObject ---------------------------------------------------

TzbAggregatableObject::TzbAggregatableObject(IInterface* aHost, bool aKeepAlive) noexcept
    : TzbInterfacedObject(aKeepAlive), aoHost(aHost) {}

HRESULT TzbAggregatableObject::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == IInterface::IID) {
    *aObj = static_cast<IInterface*>(&aoInner);
    aoInner._AddRef();
    return S_OK;
  }
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

int32_t TzbAggregatableObject::InnerAddRef() { return TzbInterfacedObject::_AddRef(); }

int32_t TzbAggregatableObject::InnerRelease() { return TzbInterfacedObject::_Release(); }

HRESULT TzbAggregatableObject::QueryInterface(const TGUID& aIID, void** aObj) {
  return aoHost ? aoHost->QueryInterface(aIID, aObj) : InnerQueryInterface(aIID, aObj);
}

int32_t TzbAggregatableObject::_AddRef() { return aoHost ? aoHost->_AddRef() : InnerAddRef(); }

int32_t TzbAggregatableObject::_Release() { return aoHost ? aoHost->_Release() : InnerRelease(); }

HRESULT TzbAggregatableObject::TInner::QueryInterface(const TGUID& aIID, void** aObj) {
  return fOwner->InnerQueryInterface(aIID, aObj);
}

int32_t TzbAggregatableObject::TInner::_AddRef() { return fOwner->InnerAddRef(); }

int32_t TzbAggregatableObject::TInner::_Release() { return fOwner->InnerRelease(); }

// --- TzbLifetimeMonitor ------------------------------------------------------

HRESULT TzbLifetimeMonitor::QueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == IzbLifetimeMonitorObject::IID) {
    *aObj = static_cast<IzbLifetimeMonitorObject*>(&ltmObjectEntry);
    ltmObjectEntry._AddRef();
    return S_OK;
  }
  if (zbQueryInterfaces<IzbLifetimeMonitorRef>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

bool TzbLifetimeMonitor::IsAlive() { return !ltmIsDead.load() && ltmObjectRefCount.load() > 0; }

HRESULT TzbLifetimeMonitor::TObjectEntry::QueryInterface(const TGUID& aIID, void** aObj) {
  return fOwner->QueryInterface(aIID, aObj);
}

int32_t TzbLifetimeMonitor::TObjectEntry::_AddRef() {
  ++fOwner->ltmObjectRefCount;
  return fOwner->_AddRef();
}

int32_t TzbLifetimeMonitor::TObjectEntry::_Release() {
  --fOwner->ltmObjectRefCount;
  return fOwner->_Release();
}

void TzbLifetimeMonitor::TObjectEntry::SetDead() { fOwner->ltmIsDead.store(true); }

// --- TzbLifetimeTrackedObject ------------------------------------------------

TzbLifetimeTrackedObject::~TzbLifetimeTrackedObject() {
  if (IzbLifetimeMonitorObject* monitor = ltoLifetimeMonitor.exchange(nullptr)) monitor->_Release();
}

TzbIntf<IzbLifetimeMonitorRef> TzbLifetimeTrackedObject::GetLifetimeMontior() {
  IzbLifetimeMonitorObject* monitor = ltoLifetimeMonitor.load();
  if (!monitor) {
    TzbIntf<IzbLifetimeMonitorObject> created;
    Supports(zbNew<TzbLifetimeMonitor>(false), created);
    IzbLifetimeMonitorObject* expected = nullptr;
    if (ltoLifetimeMonitor.compare_exchange_strong(expected, created.Get()))
      monitor = created.Detach();
    else
      monitor = expected;  // the loser's own monitor goes with `created`
  }
  TzbIntf<IzbLifetimeMonitorRef> ref;
  Supports(monitor, ref);
  return ref;
}

void TzbLifetimeTrackedObject::BeforeDestruction() {
  if (IzbLifetimeMonitorObject* monitor = ltoLifetimeMonitor.load()) monitor->SetDead();
  TzbObject::BeforeDestruction();
}

// --- TzbMemoryPool -----------------------------------------------------------

void* TzbMemoryPool::Alloc() const {
  void* p = zbAllocatorEntryTable.MemoryPoolAlloc(fHandle);
  if (!p) zbRaiseOutOfMemory();
  return p;
}

void TzbMemoryPool::DisposeDirect(void* aP) const {
  if (aP && zbAllocatorEntryTable.MemoryPoolDispose(fHandle, aP) != 0) zbRaiseInvalidPointer();
}

TzbMemoryPool zbGetMemoryPool(int32_t aItemSize) { return TzbMemoryPool(zbAllocatorEntryTable.GetPool(aItemSize)); }

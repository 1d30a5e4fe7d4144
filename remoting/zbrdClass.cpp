#include "remoting/zbrdClass.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/zbUnicode.h"
#include "remoting/zbrbErrorInfo.h"
#include "remoting/zbrbRegistries.h"

namespace {

// What an abort leaves a caller: the abort code with the customer bit set,
// so that it is not taken for E_ABORT of the call itself.
constexpr HRESULT kAbortResult = static_cast<HRESULT>(0xA0004004u);

std::string Demangled(const char* aName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(aName, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(aName);
}

// What is known of a thrown object.
struct TThrown {
  bool IsException = false;
  bool IsAbort = false;
  bool IsOleError = false;
  HRESULT OleCode = 0;
  std::string ClassName;
  std::string Message;
};

TThrown Classify(std::exception_ptr aExceptObject) {
  TThrown thrown;
  try {
    std::rethrow_exception(aExceptObject);
  } catch (const EOleSysError& e) {
    thrown = {true, false, true, e.ErrorCode, e.ClassName(), e.Message()};
  } catch (const EAbort& e) {
    thrown = {true, true, false, 0, e.ClassName(), e.Message()};
  } catch (const Exception& e) {
    thrown = {true, false, false, 0, e.ClassName(), e.Message()};
  } catch (const std::bad_alloc&) {
    thrown = {true, false, false, 0, "EOutOfMemory", EOutOfMemory().Message()};
  } catch (const std::exception& e) {
    thrown = {true, false, false, 0, Demangled(typeid(e).name()), e.what()};
  } catch (...) {
    if (const std::type_info* type = abi::__cxa_current_exception_type()) thrown.ClassName = Demangled(type->name());
  }
  return thrown;
}

}  // namespace

// --- TzbClass -----------------------------------------------------------------

TzbClass::TzbClass(const TGUID* aClassID, TzbClassReferenceStore* aRefStore, IInterface* aOuter,
                   bool aKeepAlive) noexcept
    : TzbAggregatableObject(aOuter, aKeepAlive), clRefStore(aRefStore), clClassID(aClassID) {}

TzbClass::~TzbClass() {
  // Only a keep-alive instance freed while still in its store gets here with
  // a store; a counted one left it in its last release.
  if (TzbClassReferenceStore* store = clRefStore.exchange(nullptr)) {
    TzbPadlockHold hold(store->crsPadlock);
    if (store->crsRef == this) store->crsRef = nullptr;
  }
}

HRESULT TzbClass::CreateInstance(const TzbClassClass* aClass, const TGUID* aClassID, IInterface* aOuter,
                                 const TGUID& aInterfaceID, TzbClassReferenceStore* aRefStore, bool aKeepAlive,
                                 void** aObj) {
  *aObj = nullptr;
  if (aOuter && !(aInterfaceID == IInterface::IID)) return E_INVALIDARG;
  TzbClass* obj = aClass->Create(aClassID, aRefStore, aOuter, aKeepAlive);
  // Counted while it is asked, so that a failed query lets it die.
  TzbIntf<IInterface> hold(obj->OwnInterface());
  const HRESULT result = obj->InnerQueryInterface(aInterfaceID, aObj);
  if (result != S_OK && obj->KeptAlive()) obj->Free();
  return result;
}

void TzbClass::AfterConstruction() {
  Initialize();
  if (TzbClassReferenceStore* store = clRefStore.load(std::memory_order_acquire)) {
    TzbPadlockHold hold(store->crsPadlock);
    if (!store->crsRef) store->crsRef = this;
  }
  TzbAggregatableObject::AfterConstruction();
}

HRESULT TzbClass::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClass>(this, aIID, aObj)) return S_OK;
  return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
}

// The count itself is private to the interfaced base, so a release of an
// instance in a store decides under the store's padlock: the factory hands
// the instance out under the same padlock, and a releaser that holds the
// only reference takes the instance out of the store before it lets the
// count reach 0 outside the padlock, where the base destroys it.
int32_t TzbClass::InnerRelease() {
  TzbClassReferenceStore* store = clRefStore.load(std::memory_order_acquire);
  if (!store) return TzbAggregatableObject::InnerRelease();
  {
    TzbPadlockHold hold(store->crsPadlock);
    if (clRefStore.load(std::memory_order_relaxed) == store) {
      if (RefCount() != 1 || KeptAlive()) return TzbAggregatableObject::InnerRelease();  // cannot reach 0 here
      if (store->crsRef == this) store->crsRef = nullptr;
      clRefStore.store(nullptr, std::memory_order_release);
    }
  }
  // Left the store, or detached meanwhile: nobody can hand it out again.
  return TzbAggregatableObject::InnerRelease();
}

HRESULT TzbClass::GetClassID(TGUID& aClassID) {
  aClassID = clClassID ? *clClassID : GUID_NULL;
  return S_OK;
}

HRESULT TzbClass::SafeCallException(std::exception_ptr aExceptObject, void* aExceptAddr) {
  const TThrown thrown = Classify(aExceptObject);
  HRESULT result = E_UNEXPECTED;
  if (clServerExceptionHandler) {
    int32_t handled = 0;
    clServerExceptionHandler->OnException(ClassName(), thrown.ClassName, thrown.IsException ? thrown.Message : "",
                                          static_cast<int32_t>(reinterpret_cast<uintptr_t>(aExceptAddr)), "", "",
                                          handled, result);
    if (handled != 0) return result;
    result = E_UNEXPECTED;
  }
  TzbIntf<IzbCreateErrorInfo> created;
  if (zbCreateErrorInfo(created) != S_OK || !created) return result;
  created->SetGUID(GUID_NULL);
  created->SetSource(u"");
  created->SetHelpFile(u"");
  if (thrown.IsException) {
    // The runtime's exceptions carry no help context: only a description.
    if (!thrown.Message.empty()) created->SetDescription(zbUtf8ToUtf16(thrown.Message));
  } else {
    created->SetHelpContext(static_cast<uint32_t>(-1));
  }
  TzbIntf<IzbErrorInfo> info;
  if (!Supports(created.Get(), info)) return result;
  zbSetErrorInfo(info.Get());
  if (thrown.IsOleError && thrown.OleCode < 0) result = thrown.OleCode;
  else if (thrown.IsAbort) result = kAbortResult;
  return result;
}

// --- TzbClassFactory ----------------------------------------------------------

HRESULT TzbClassFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassFactory>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassFactory::CreateInstance(IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) {
  return TzbClass::CreateInstance(cfClassClass, &cfClassID, aOuter, aInterfaceID, nullptr, false, aObj);
}

HRESULT TzbClassFactory::Register(const TGUID& aClassID, IzbClassFactory* aFactory,
                                  TzbIntf<IzbClassFactoryControl>& aControl) {
  return zbGetClassFactoryRegistry()->RegisterClassFactory(aClassID, aFactory, aControl);
}

// --- TzbSingletonClassFactory -------------------------------------------------

TzbSingletonClassFactory::~TzbSingletonClassFactory() { TzbSingletonClassFactory::ReleaseSingleton(); }

HRESULT TzbSingletonClassFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSingeltonClassFactory>(this, aIID, aObj)) return S_OK;
  return TzbClassFactory::QueryInterface(aIID, aObj);
}

HRESULT TzbSingletonClassFactory::CreateInstance(IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) {
  *aObj = nullptr;
  if (aOuter) return CLASS_E_NOAGGREGATION;
  TzbPadlockHold hold(scfRefStore.crsPadlock);
  if (TzbClass* living = scfRefStore.crsRef) return living->QueryInterface(aInterfaceID, aObj);
  return TzbClass::CreateInstance(cfClassClass, &cfClassID, nullptr, aInterfaceID, &scfRefStore,
                                  SingletonKeepAlive(), aObj);
}

HRESULT TzbSingletonClassFactory::ReleaseSingleton() {
  TzbIntf<IInterface> taken;
  {
    TzbPadlockHold hold(scfRefStore.crsPadlock);
    if (TzbClass* living = scfRefStore.crsRef) {
      taken = TzbIntf<IInterface>(living->OwnInterface());
      living->clRefStore.store(nullptr, std::memory_order_release);
      if (living->KeptAlive()) living->Free();
      scfRefStore.crsRef = nullptr;
    }
  }
  // Outside the padlock: this may be the last reference.
  taken.Reset();
  return S_OK;
}

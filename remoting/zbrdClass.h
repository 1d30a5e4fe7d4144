#pragma once
// Remotable classes and the factories that make them.
//
// A remotable class derives from TzbClass and is named by a class reference,
// TzbClassClass::Of<TMyClass>(). A factory registered under a class ID makes
// its instances on request: TzbClassFactory a new one each time,
// TzbSingletonClassFactory one shared instance while anyone holds it.
//
// Lifetime of a singleton instance:
//
//   CreateInstance ──► live, in the store (crsRef) ──► last release ──► destroyed
//        ▲                     │ ReleaseSingleton                         │
//        │                     ▼                                          │
//        │            detached (plain instance)                           │
//        └───────────── the next CreateInstance makes a new one ◄─────────┘
//
// The store's padlock decides a last release against a CreateInstance that
// would hand the same instance out: either the request gets the living
// object, or the object leaves the store before it dies and the request
// makes a fresh one. Destruction always runs after the padlock is left.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"
#include "remoting/zbrbTypes.h"

class TzbClass;

// An OLE call failed with ErrorCode; remotable methods raise it to answer
// that code.
class EOleSysError : public Exception {
 public:
  EOleSysError(std::string aMessage, HRESULT aErrorCode)
      : Exception(std::move(aMessage)), ErrorCode(aErrorCode) {}
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode;
};

// Offered every exception that leaves a safecall method of a remotable
// object before the object converts it itself.
class IServerExceptionHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2C1E8A4D-7F36-4B0E-9A51-D86E3B0F7C12}"};
  // aHandled 0: not handled, the object converts the exception.
  virtual void OnException(const std::string& aServerClass, const std::string& aExceptionClass,
                           const std::string& aErrorMessage, int32_t aExceptAddr, const std::string& aErrorIID,
                           const std::string& aProgID, int32_t& aHandled, HRESULT& aResult) = 0;

 protected:
  ~IServerExceptionHandler() = default;
};

// The slot in which a singleton factory keeps its one instance.
struct TzbClassReferenceStore {
  TzbPadlock crsPadlock;
  TzbClass* crsRef = nullptr;  // GUARDED_BY(crsPadlock); not counted
};

// A class reference of TzbClass: names a remotable class and is its virtual
// constructor. Constant, one per class.
class TzbClassClass final {
 public:
  using TCreate = TzbClass* (*)(const TGUID* aClassID, TzbClassReferenceStore* aRefStore, IInterface* aOuter,
                                bool aKeepAlive);

  template <class T>
  static const TzbClassClass* Of() noexcept {
    static const TzbClassClass sClass(T::StaticClass(), [](const TGUID* aClassID, TzbClassReferenceStore* aRefStore,
                                                          IInterface* aOuter, bool aKeepAlive) -> TzbClass* {
      return zbNew<T>(aClassID, aRefStore, aOuter, aKeepAlive);
    });
    return &sClass;
  }

  const TMetaClass* Meta() const noexcept { return ccMeta; }
  // A new instance, with no reference counted yet; raises what its
  // construction raised (the half-built object is gone then).
  TzbClass* Create(const TGUID* aClassID, TzbClassReferenceStore* aRefStore, IInterface* aOuter,
                   bool aKeepAlive) const {
    return ccCreate(aClassID, aRefStore, aOuter, aKeepAlive);
  }

 private:
  TzbClassClass(const TMetaClass* aMeta, TCreate aCreate) noexcept : ccMeta(aMeta), ccCreate(aCreate) {}
  const TMetaClass* ccMeta;
  TCreate ccCreate;
};

// The base of remotable objects: aggregatable, reference counted, called from
// any thread. Subclasses keep the constructor's parameters (inherit it) and
// set themselves up in Initialize.
class TzbClass : public TzbAggregatableObject, public IzbClass {
  ZB_CLASS(TzbClass, TzbAggregatableObject)

 public:
  // aClassID points into the factory (nil: none); aRefStore is the store of a
  // singleton factory, nil for a plain instance.
  TzbClass(const TGUID* aClassID, TzbClassReferenceStore* aRefStore, IInterface* aOuter, bool aKeepAlive) noexcept;
  ~TzbClass() override;

  // The standard way to make an instance of aClass: E_INVALIDARG when aOuter
  // is set and aInterfaceID is not IID_IUnknown (an aggregated object hands
  // out only its inner IUnknown); else the inner QueryInterface of the new
  // object. An object whose query fails dies again.
  static HRESULT CreateInstance(const TzbClassClass* aClass, const TGUID* aClassID, IInterface* aOuter,
                                const TGUID& aInterfaceID, TzbClassReferenceStore* aRefStore, bool aKeepAlive,
                                void** aObj);

  // Runs Initialize, then records the object in its store when the store is
  // still empty.
  void AfterConstruction() override;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t InnerRelease() override;

  // IzbClass: the null GUID for an instance made without a class ID.
  HRESULT GetClassID(TGUID& aClassID) override;

  // Converts an exception that leaves a safecall method into its result and
  // the thread's error object (see the unit's body for the rules).
  virtual HRESULT SafeCallException(std::exception_ptr aExceptObject, void* aExceptAddr);

  void SetServerExceptionHandler(IServerExceptionHandler* aHandler) {
    clServerExceptionHandler = TzbIntf<IServerExceptionHandler>(aHandler);
  }

 protected:
  // Set-up of a subclass; runs while the object still holds its
  // construction reference. A raise destroys the object.
  virtual void Initialize() {}

  // Runs the body of a safecall method: its result, or what
  // SafeCallException makes of the exception it raised.
  template <class F>
  HRESULT SafeCall(F&& aBody) {
    try {
      return aBody();
    } catch (...) {
      return SafeCallException(std::current_exception(), __builtin_return_address(0));
    }
  }

 private:
  friend class TzbSingletonClassFactory;

  // Read without the padlock by a release; cleared under it.
  std::atomic<TzbClassReferenceStore*> clRefStore;
  const TGUID* clClassID;
  TzbIntf<IServerExceptionHandler> clServerExceptionHandler;
};

// Makes a new instance of its class for every request.
class TzbClassFactory : public TzbInterfacedObject, public IzbClassFactory {
  ZB_CLASS(TzbClassFactory, TzbInterfacedObject)

 public:
  TzbClassFactory(const TGUID& aClassID, const TzbClassClass* aClassClass) noexcept
      : cfClassID(aClassID), cfClassClass(aClassClass) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT CreateInstance(IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) override;

  // Registers a factory of this class for aClassClass under aClassID with
  // the process's class factory registry: the registry's result, and in
  // aControl what withdraws the registration.
  static HRESULT RegisterClass(const TGUID& aClassID, const TzbClassClass* aClassClass,
                               TzbIntf<IzbClassFactoryControl>& aControl) {
    return RegisterFactory<TzbClassFactory>(aClassID, aClassClass, aControl);
  }

  const TGUID& ClassID() const noexcept { return cfClassID; }
  const TzbClassClass* ClassClass() const noexcept { return cfClassClass; }

 protected:
  // What RegisterClass of a factory class TFactory does; a factory class of
  // its own declares its RegisterClass through this.
  template <class TFactory>
  static HRESULT RegisterFactory(const TGUID& aClassID, const TzbClassClass* aClassClass,
                                 TzbIntf<IzbClassFactoryControl>& aControl) {
    TzbIntf<IzbClassFactory> factory(static_cast<TzbClassFactory*>(zbNew<TFactory>(aClassID, aClassClass)));
    return Register(aClassID, factory.Get(), aControl);
  }

  TGUID cfClassID;
  const TzbClassClass* cfClassClass;

 private:
  static HRESULT Register(const TGUID& aClassID, IzbClassFactory* aFactory,
                          TzbIntf<IzbClassFactoryControl>& aControl);
};

// Hands out one shared instance while anyone holds it.
class TzbSingletonClassFactory : public TzbClassFactory, public IzbSingeltonClassFactory {
  ZB_CLASS(TzbSingletonClassFactory, TzbClassFactory)

 public:
  using TzbClassFactory::TzbClassFactory;
  // Detaches the instance first.
  ~TzbSingletonClassFactory() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // CLASS_E_NOAGGREGATION for an outer object; else the living instance's
  // interface, or a new instance's.
  HRESULT CreateInstance(IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) override;
  // Detaches the instance: it lives on while others hold it, and the next
  // request makes a new one. A keep-alive instance is freed. S_OK.
  HRESULT ReleaseSingleton() override;

  static HRESULT RegisterClass(const TGUID& aClassID, const TzbClassClass* aClassClass,
                               TzbIntf<IzbClassFactoryControl>& aControl) {
    return RegisterFactory<TzbSingletonClassFactory>(aClassID, aClassClass, aControl);
  }

  // False: the instance dies with its last reference. A factory that answers
  // True keeps it until ReleaseSingleton.
  virtual bool SingletonKeepAlive() { return false; }

 protected:
  TzbClassReferenceStore scfRefStore;
};

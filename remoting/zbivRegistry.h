#pragma once
// The invoke registry: the interface information of every interface that
// is called through method descriptions, with the factories of its invoke
// stubs (calling side: implement the interface, hand each call with its
// value pointers to a dispatcher) and invoke proxies (serving side: turn a
// method and its values back into a call on the object through a call
// frame). When this unit starts it registers the server's remote
// administration interfaces.
//
// A pointer array of a call has one value pointer per parameter entry, by
// ipePos, and one more at imeParamCount for the result. Values are in the
// filers' layout; the Self slot holds a plain IInterface* and is never
// counted, copied as a value or finalised.
//
// Threads: the registry is shared (a read-write portal guards it); stubs
// may be called from several threads at once, each call with its own
// pointer array; frames serve one call at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbInterface.h"
#include "remoting/zbivIntfInfo.h"

class TzbFastStringList;

class IzbInvokeHasIntfMetaData : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{D87768F0-3B63-40A8-9617-B558EC7E598D}"};
  virtual TzbIntfMetaData* GetMetaData() = 0;

 protected:
  ~IzbInvokeHasIntfMetaData() = default;
};

class IzbInvokeHasIntfMethEntry : public IzbInvokeHasIntfMetaData {
 public:
  static constexpr TGUID IID{"{3D79E97C-313D-4000-AA60-85BA698C9CF8}"};
  virtual const TzbIntfMethEntry* GetMethod() = 0;

 protected:
  ~IzbInvokeHasIntfMethEntry() = default;
};

class IzbInvokeStub : public IzbInvokeHasIntfMetaData {
 public:
  static constexpr TGUID IID{"{56DB88BE-4047-4EBA-AEE6-056C9789F2AE}"};

 protected:
  ~IzbInvokeStub() = default;
};

class IzbCallFrame : public IzbInvokeHasIntfMethEntry {
 public:
  static constexpr TGUID IID{"{6DABF6D0-4419-4074-9CF4-75145AC8A34B}"};
  // Copies the values at aSourceParams (a pointer array of the same method)
  // into the frame's; the first failure is the result.
  virtual HRESULT CopyParams(void* const* aSourceParams) = 0;
  // Failures of the target are raised.
  virtual HRESULT Invoke() = 0;

 protected:
  ~IzbCallFrame() = default;
};

class IzbInvokeProxy : public IzbInvokeHasIntfMetaData {
 public:
  static constexpr TGUID IID{"{2947B3EE-7205-417C-BF1D-0F247E43FAB4}"};
  // A frame with its own zero-filled value storage; aParams is its array.
  virtual HRESULT CreateCallFrame(uint32_t aMethodIndex, const TzbIntfMethEntry*& aMethod, void**& aParams,
                                  TzbIntf<IzbCallFrame>& aFrame) = 0;
  // A frame over the caller's array, which must outlive it.
  virtual HRESULT CreateCallFrameFor(const TzbIntfMethEntry* aMethod, void** aParams,
                                     TzbIntf<IzbCallFrame>& aFrame) = 0;
  virtual HRESULT CreateCopiedCallFrame(const TzbIntfMethEntry* aMethod, void* const* aSourceParams,
                                        void**& aParams, TzbIntf<IzbCallFrame>& aFrame) = 0;

 protected:
  ~IzbInvokeProxy() = default;
};

class IzbInvokeDispatcher : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{C3F2D6CD-5F5F-4347-9235-5A19DEED195E}"};
  // Failures raise, or, for a method whose imeResultIn is riEAXHRESULT, are
  // stored as the 32-bit status in the result slot.
  virtual void Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) = 0;

 protected:
  ~IzbInvokeDispatcher() = default;
};

class IzbInvokeInterceptor : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{7DC415F5-B252-457E-A57C-393CD326275C}"};
  // May call aFrame->Invoke; a non-zero result is the call's failure.
  virtual HRESULT Intercept(const TzbIntfMethEntry* aMethod, void** aParams, IzbCallFrame* aFrame) = 0;

 protected:
  ~IzbInvokeInterceptor() = default;
};

class IzbInvokeStubFactory : public IzbInvokeHasIntfMetaData {
 public:
  static constexpr TGUID IID{"{F42EA706-AF05-49D6-AA18-F33A7CB0D1E5}"};
  virtual HRESULT CreateInvokeStub(IzbInvokeDispatcher* aDispatcher, TzbIntf<IzbInvokeStub>& aStub) = 0;

 protected:
  ~IzbInvokeStubFactory() = default;
};

class IzbInvokeProxyFactory : public IzbInvokeHasIntfMetaData {
 public:
  static constexpr TGUID IID{"{0E6E1831-4B1A-4AE4-AF4B-DD2AFB538F79}"};
  virtual HRESULT CreateInvokeProxy(IInterface* aInterface, TzbIntf<IzbInvokeProxy>& aProxy) = 0;

 protected:
  ~IzbInvokeProxyFactory() = default;
};

// What IterateMetaData calls with each interface information.
using TzbIterateMetaDataCallback = std::function<HRESULT(TzbIntfMetaData& aMetaData)>;

class IzbInvokeRegistry : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0EA94687-68AF-4112-8B0A-EC27E250F3EB}"};
  // Registers the interface and its parents; the index of its information.
  // Raises Exception "no type info" for nil and "type info not an
  // interface" for a description of another kind.
  virtual int32_t RegisterInterface(const TzbIntfTypeInfo* aTypeInfo) = 0;
  virtual void RegisterInvokeStubFactory(IzbInvokeStubFactory* aFactory) = 0;
  virtual void RegisterInvokeProxyFactory(IzbInvokeProxyFactory* aFactory) = 0;
  // 0 when the interface is registered and carries method information, else 1.
  virtual HRESULT HasInterfaceRTTI(const TGUID& aInterfaceID) = 0;
  virtual HRESULT CreateInvokeStub(const TGUID& aInterfaceID, IzbInvokeDispatcher* aDispatcher,
                                   TzbIntf<IzbInvokeStub>& aStub) = 0;
  virtual HRESULT CreateInvokeProxy(const TGUID& aInterfaceID, IInterface* aInterface,
                                    TzbIntf<IzbInvokeProxy>& aProxy) = 0;
  virtual HRESULT CreateInvokeWrapper(IInterface* aInterface, IzbInvokeInterceptor* aInterceptor,
                                      TzbIntf<IInterface>& aWrapper) = 0;
  // In registration order; stops at and returns the first failure, else
  // the last result (0 when nothing is registered).
  virtual HRESULT IterateMetaData(const TzbIterateMetaDataCallback& aCallback) = 0;

 protected:
  ~IzbInvokeRegistry() = default;
};

// The process-wide registry, made on first use and installed with one
// compare-and-swap.
TzbIntf<IzbInvokeRegistry> zbGetInvokeRegistry();

// ---------------------------------------------------------------------------
// Implementations

class TzbInvokeRegistry : public TzbInterfacedObject, public IzbInvokeRegistry {
 public:
  TzbInvokeRegistry();
  ~TzbInvokeRegistry() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t RegisterInterface(const TzbIntfTypeInfo* aTypeInfo) override;
  void RegisterInvokeStubFactory(IzbInvokeStubFactory* aFactory) override;
  void RegisterInvokeProxyFactory(IzbInvokeProxyFactory* aFactory) override;
  HRESULT HasInterfaceRTTI(const TGUID& aInterfaceID) override;
  HRESULT CreateInvokeStub(const TGUID& aInterfaceID, IzbInvokeDispatcher* aDispatcher,
                           TzbIntf<IzbInvokeStub>& aStub) override;
  HRESULT CreateInvokeProxy(const TGUID& aInterfaceID, IInterface* aInterface,
                            TzbIntf<IzbInvokeProxy>& aProxy) override;
  HRESULT CreateInvokeWrapper(IInterface* aInterface, IzbInvokeInterceptor* aInterceptor,
                              TzbIntf<IInterface>& aWrapper) override;
  HRESULT IterateMetaData(const TzbIterateMetaDataCallback& aCallback) override;

 private:
  int32_t RegisterLocked(const TzbIntfTypeInfo& aTypeInfo);
  TzbIntfMetaData* FindLocked(const TGUID& aInterfaceID);
  void RegisterFactory(IzbInvokeHasIntfMetaData* aFactory, bool aStub);

  std::unique_ptr<TzbFastStringList> irInterfaceIDs;  // key -> index; guarded by irPortal
  std::vector<std::unique_ptr<TzbIntfMetaData>> irIntfMetaData;  // guarded by irPortal
  TzbInternalReadWritePortal irPortal;
};

class TzbRTTIInvokeStubFactory : public TzbInterfacedObject, public IzbInvokeStubFactory {
 public:
  explicit TzbRTTIInvokeStubFactory(TzbIntfMetaData* aMetaData) noexcept : risfMetaData(aMetaData) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbIntfMetaData* GetMetaData() override { return risfMetaData; }
  HRESULT CreateInvokeStub(IzbInvokeDispatcher* aDispatcher, TzbIntf<IzbInvokeStub>& aStub) override;

 private:
  TzbIntfMetaData* risfMetaData;  // the registry's, lives as long as it
};

class TzbDynamicInvokeProxyFactory : public TzbInterfacedObject, public IzbInvokeProxyFactory {
 public:
  explicit TzbDynamicInvokeProxyFactory(TzbIntfMetaData* aMetaData) noexcept : dipfMetaData(aMetaData) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbIntfMetaData* GetMetaData() override { return dipfMetaData; }
  HRESULT CreateInvokeProxy(IInterface* aInterface, TzbIntf<IzbInvokeProxy>& aProxy) override;

 private:
  TzbIntfMetaData* dipfMetaData;
};

// The part of an invoke stub that does not depend on the interface. The
// generated stub of an interface derives from it and from the interface;
// each of its methods hands its arguments to risCall.
//
// Counting: the object's IInterface (and so the described interface) is
// the dispatcher's, when there is one: its counts and its queries for other
// identifiers go there. The stub's own count is reached through its
// IzbInvokeStub face, which whoever keeps the stub holds. The dispatcher
// must outlive the stub.
class TzbRTTIInvokeStub_ : public TzbInterfacedObject {
 public:
  TzbRTTIInvokeStub_(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) noexcept;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

 protected:
  // The described interface of this object, uncounted.
  virtual void* DescribedInterface() noexcept = 0;
  // One call of the method at aSlot: aArgs[0] is Self, aArgs[k + 1] the
  // declared parameter k, aResult the result slot (nil for a procedure),
  // all in the filers' layout and initialised.
  void risCall(uint32_t aSlot, void* const* aArgs, void* aResult);

  TzbIntfMetaData* risMetaData;
  // Not counted: the dispatcher owns the stub and outlives it, and the
  // stub's interface counts on the dispatcher.
  IzbInvokeDispatcher* risDispatcher;
};

class TzbRTTIInvokeStub : public TzbRTTIInvokeStub_ {
 public:
  TzbRTTIInvokeStub(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) noexcept;

  // The stub's own, undelegated counting and its IzbInvokeStub face.
  HRESULT OwnQueryInterface(const TGUID& aIID, void** aObj);
  int32_t OwnAddRef() { return TzbInterfacedObject::_AddRef(); }
  int32_t OwnRelease() { return TzbInterfacedObject::_Release(); }
  IzbInvokeStub* StubFace() noexcept { return &risFace; }

 private:
  class TFace : public IzbInvokeStub {
   public:
    explicit TFace(TzbRTTIInvokeStub& aOwner) noexcept : fOwner(aOwner) {}
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return fOwner.OwnQueryInterface(aIID, aObj); }
    int32_t _AddRef() override { return fOwner.OwnAddRef(); }
    int32_t _Release() override { return fOwner.OwnRelease(); }
    TzbIntfMetaData* GetMetaData() override { return fOwner.risMetaData; }

   private:
    TzbRTTIInvokeStub& fOwner;
  };
  TFace risFace;
};

class TzbDynamicInvokeProxy : public TzbInterfacedObject, public IzbInvokeProxy {
 public:
  // aTarget is the object's interface for aMetaData's identifier, as its
  // query gave it; the proxy takes over that reference (aInterface).
  TzbDynamicInvokeProxy(TzbIntfMetaData* aMetaData, TzbIntf<IInterface> aInterface, void* aTarget);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbIntfMetaData* GetMetaData() override { return ipMetaData; }
  HRESULT CreateCallFrame(uint32_t aMethodIndex, const TzbIntfMethEntry*& aMethod, void**& aParams,
                          TzbIntf<IzbCallFrame>& aFrame) override;
  HRESULT CreateCallFrameFor(const TzbIntfMethEntry* aMethod, void** aParams, TzbIntf<IzbCallFrame>& aFrame) override;
  HRESULT CreateCopiedCallFrame(const TzbIntfMethEntry* aMethod, void* const* aSourceParams, void**& aParams,
                                TzbIntf<IzbCallFrame>& aFrame) override;

 private:
  bool IsOwnMethod(const TzbIntfMethEntry* aMethod) const noexcept;

  TzbIntfMetaData* ipMetaData;
  TzbIntf<IInterface> ipInterface;
  void* ipTarget;  // ipInterface as the described interface
  TzbIntf<IzbInvokeDispatcher> ipDispatcher;
};

class TzbBaseCallFrame : public TzbInterfacedObject, public IzbCallFrame {
 public:
  TzbBaseCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod, TzbIntf<IInterface> aInterface,
                   void* aTarget, void** aParams) noexcept;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbIntfMetaData* GetMetaData() override { return bcfMetaData; }
  const TzbIntfMethEntry* GetMethod() override { return bcfMethod; }
  HRESULT CopyParams(void* const* aSourceParams) override;
  HRESULT Invoke() override;

 protected:
  TzbIntfMetaData* bcfMetaData;
  const TzbIntfMethEntry* bcfMethod;
  void** bcfParams;
  TzbIntf<IInterface> bcfInterface;
  void* bcfCode;  // the target as the described interface
  void* bcfSelfParam;  // the pointer at imeSelfParam
};

class TzbAllocatedCallFrame : public TzbBaseCallFrame {
 public:
  TzbAllocatedCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod, TzbIntf<IInterface> aInterface,
                        void* aTarget);
  ~TzbAllocatedCallFrame() override;
  void** Params() noexcept { return acfParams.data(); }

 private:
  std::vector<void*> acfParams;
  std::unique_ptr<uint8_t[]> acfBuffer;
};

class TzbDispatchedCallFrame : public TzbBaseCallFrame {
 public:
  TzbDispatchedCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod, IzbInvokeDispatcher* aDispatcher,
                         void** aParams) noexcept;
  HRESULT Invoke() override;

 private:
  TzbIntf<IzbInvokeDispatcher> dcfDispatcher;
};

class TzbAllocatedDispatchedCallFrame : public TzbAllocatedCallFrame {
 public:
  TzbAllocatedDispatchedCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod,
                                  IzbInvokeDispatcher* aDispatcher);
  HRESULT Invoke() override;

 private:
  TzbIntf<IzbInvokeDispatcher> adcfDispatcher;
};

class TzbInvokeWrapperDispatcher;

// Puts an interceptor between callers and an object: each interface asked
// of the wrapper is an invoke stub whose calls go through the interceptor
// to a frame on the object.
class TzbInvokeWrapper : public TzbInterfacedObject {
 public:
  TzbInvokeWrapper(IInterface* aInterface, IzbInvokeInterceptor* aInterceptor) noexcept;
  ~TzbInvokeWrapper() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

 private:
  HRESULT MakeInterface(const TGUID& aIID, void** aObj);

  TzbIntf<IInterface> iwInterface;
  TzbIntf<IzbInvokeInterceptor> iwInterceptor;
  TzbInternalReadWritePortal iwPortal;
  std::unique_ptr<TzbFastStringList> iwStubs;  // identifier text -> interface; guarded by iwPortal
  std::vector<TzbIntf<IzbInvokeStub>> iwStubRefs;  // guarded by iwPortal
  std::vector<TzbInvokeWrapperDispatcher*> iwDispRefs;  // their own counts; guarded by iwPortal
};

class TzbInvokeWrapperDispatcher : public TzbInterfacedObject, public IzbInvokeDispatcher {
 public:
  TzbInvokeWrapperDispatcher(TzbInvokeWrapper* aWrapper, IzbInvokeInterceptor* aInterceptor,
                             IzbInvokeProxy* aProxy) noexcept;

  // The wrapper's: stubs count on and ask the wrapper.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  void Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) override;

  // Its own count, which the wrapper holds.
  int32_t OwnAddRef() { return TzbInterfacedObject::_AddRef(); }
  int32_t OwnRelease() { return TzbInterfacedObject::_Release(); }

 private:
  TzbInvokeWrapper* iwdWrapper;  // not counted
  TzbIntf<IzbInvokeInterceptor> iwdInterceptor;
  TzbIntf<IzbInvokeProxy> iwdProxy;
};

// Raised where a call's status becomes an exception.
ZB_DECLARE_EXCEPTION(EzbInvokeException, Exception);

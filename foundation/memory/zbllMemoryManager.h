#pragma once
// The engine's base object classes, the free-and-nil routines and the
// memory-pool handle.
//
// Instances of every class here come from the engine allocator and are
// zero-filled before any constructor runs. The root, TzbObject, carries the
// construction and destruction hooks:
// - zbNew<T>(args...) constructs and then calls AfterConstruction. Classes
//   that rely on AfterConstruction are created with it; for the interfaced
//   classes it is the only way (plain `new` does not compile).
// - `delete p` (and so std::unique_ptr) is Free: BeforeDestruction, then the
//   destructors, then the memory. For an interfaced object Free respects
//   references still held: the object then dies with the last of them.
// - Destroy() is the plain destruction; for an interfaced object with
//   outstanding references it raises EInvalidPointer and leaves it alive.
// Keep a TzbObject base first in a class's base list, so that the object and
// its allocation begin at the same address.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/memory/zbmmAllocator.h"
#include "platform/zbInterface.h"
#include "platform/zbRtl.h"

class TzbObject;

namespace zbmmDetail {
void AfterConstruction(TzbObject* aObj);
}  // namespace zbmmDetail

// Only zbNew can make one: it reaches the allocation forms that plain `new`
// may not use.
class TzbNewTag {
  constexpr TzbNewTag() noexcept = default;
  template <class T, class... TArgs>
  friend T* zbNew(TArgs&&... aArgs);
};

class TzbObject : public TObject {
  ZB_CLASS(TzbObject, TObject)

 public:
  TzbObject() noexcept = default;
  TzbObject(const TzbObject&) = delete;
  TzbObject& operator=(const TzbObject&) = delete;
  virtual ~TzbObject();

  static void* operator new(std::size_t aSize);
  static void* operator new(std::size_t aSize, TzbNewTag);
  static void operator delete(TzbObject* aObj, std::destroying_delete_t) noexcept;
  // For a constructor that raised.
  static void operator delete(void* aP) noexcept;
  static void operator delete(void* aP, TzbNewTag) noexcept;

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}
  // What `delete` does; see the top of this header.
  void Free() override;
  // BeforeDestruction, then the destructors and the memory.
  void Destroy();

 protected:
  // The destructors and the memory, without hooks.
  static void FreeInstance(TzbObject* aObj) noexcept;

 private:
  friend void zbmmDetail::AfterConstruction(TzbObject* aObj);
};

template <class T, class... TArgs>
T* zbNew(TArgs&&... aArgs) {
  static_assert(std::is_base_of_v<TzbObject, T>, "zbNew makes engine objects");
  T* obj = new (TzbNewTag{}) T(std::forward<TArgs>(aArgs)...);
  zbmmDetail::AfterConstruction(obj);
  return obj;
}

// Instances lie below 4 GB: their address serves as a 32-bit identifier.
class TzbLowObject : public TzbObject {
 public:
  static void* operator new(std::size_t aSize);
  static void* operator new(std::size_t aSize, TzbNewTag);
};

// Reference counted through IInterface. The count is 1 while constructors
// run, so references taken and dropped there cannot destroy the object;
// AfterConstruction brings a new object to 0. A keep-alive object outlives
// its last reference until Free.
class TzbInterfacedObject : public TzbObject, public virtual IInterface {
 public:
  explicit TzbInterfacedObject(bool aKeepAlive = false) noexcept : ioKeepAlive(aKeepAlive) {}

  static void* operator new(std::size_t aSize) = delete;  // create with zbNew
  using TzbObject::operator new;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  void AfterConstruction() override;
  // Raises EInvalidPointer while references are outstanding.
  void BeforeDestruction() override;
  // Takes a reference, ends keep-alive (calling DoFree), drops the reference.
  void Free() override;

  int32_t RefCount() const noexcept { return ioRefCount.load(); }
  bool KeptAlive() const noexcept { return ioKeepAlive.load(); }

 protected:
  virtual void DoFree() {}
  // The entry through which the object counts itself.
  virtual IInterface* OwnInterface() noexcept { return this; }

 private:
  std::atomic<int32_t> ioRefCount{1};
  std::atomic<int32_t> ioReleased{0};
  std::atomic<bool> ioKeepAlive;
};

class TzbLowInterfacedObject : public TzbInterfacedObject {
 public:
  using TzbInterfacedObject::TzbInterfacedObject;
  static void* operator new(std::size_t aSize, TzbNewTag);
};

// An object that can be aggregated into a host. Its own IInterface (the
// entry a host keeps) counts only the object itself; every interface a
// descendant adds answers for the host and counts on the host. Descendants
// add interfaces by overriding InnerQueryInterface.
class TzbAggregatableObject : public TzbInterfacedObject {
 public:
  // aHost is held without a reference.
  explicit TzbAggregatableObject(IInterface* aHost, bool aKeepAlive = false) noexcept;

  virtual HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj);
  virtual int32_t InnerAddRef();
  virtual int32_t InnerRelease();

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  TzbIntf<IInterface> Host() const noexcept { return TzbIntf<IInterface>(aoHost); }

 protected:
  IInterface* OwnInterface() noexcept override { return &aoInner; }

 private:
  class TInner final : public IInterface {
   public:
    explicit TInner(TzbAggregatableObject* aOwner) noexcept : fOwner(aOwner) {}
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
    int32_t _AddRef() override;
    int32_t _Release() override;

   private:
    TzbAggregatableObject* fOwner;
  };

  IInterface* aoHost;
  TInner aoInner{this};
};

class IzbLifetimeMonitorObject : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{7137B921-9BBE-4943-90D7-69FE38DF7994}"};
  virtual void SetDead() = 0;
};

class IzbLifetimeMonitorRef : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{B653B08D-95B4-4219-9929-4B51944226F9}"};
  virtual bool IsAlive() = 0;
};

// Tells observers whether an object still lives. The object holds it through
// IzbLifetimeMonitorObject, observers through IzbLifetimeMonitorRef.
class TzbLifetimeMonitor : public TzbInterfacedObject, public IzbLifetimeMonitorRef {
 public:
  using TzbInterfacedObject::TzbInterfacedObject;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  bool IsAlive() override;

 private:
  // The IzbLifetimeMonitorObject entry: it counts object references apart.
  class TObjectEntry final : public IzbLifetimeMonitorObject {
   public:
    explicit TObjectEntry(TzbLifetimeMonitor* aOwner) noexcept : fOwner(aOwner) {}
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
    int32_t _AddRef() override;
    int32_t _Release() override;
    void SetDead() override;

   private:
    TzbLifetimeMonitor* fOwner;
  };

  std::atomic<int32_t> ltmObjectRefCount{0};
  std::atomic<bool> ltmIsDead{false};
  TObjectEntry ltmObjectEntry{this};
};

// An object whose observers can learn that it died.
class TzbLifetimeTrackedObject : public TzbObject {
 public:
  ~TzbLifetimeTrackedObject() override;

  // Created on first use; every caller gets the same monitor.
  TzbIntf<IzbLifetimeMonitorRef> GetLifetimeMontior();
  void BeforeDestruction() override;

 private:
  std::atomic<IzbLifetimeMonitorObject*> ltoLifetimeMonitor{nullptr};
};

// Exchanges aObj with nil atomically, then destroys the old object (Destroy
// for engine objects), so racing callers destroy it once.
template <class T>
void zbFreeAndNil(T*& aObj) {
  if (T* old = std::atomic_ref<T*>(aObj).exchange(nullptr)) {
    if constexpr (std::is_base_of_v<TzbObject, T>)
      old->Destroy();
    else
      delete old;
  }
}

// Exchanges aIntf with nil atomically, then drops the old reference.
template <class T>
void zbReleaseAndNil(TzbIntf<T>& aIntf) {
  if (T* old = std::atomic_ref<T*>(aIntf.fPtr).exchange(nullptr)) old->_Release();
}

// A pool of fixed-size items, named by the handle the allocator gives for an
// item size. Users keep one per item size for the life of the process.
class TzbMemoryPool {
 public:
  constexpr TzbMemoryPool() noexcept = default;
  constexpr explicit TzbMemoryPool(TzbPoolHandle aHandle) noexcept : fHandle(aHandle) {}

  TzbPoolHandle Handle() const noexcept { return fHandle; }
  // Contents are not initialised.
  void* Alloc() const;
  // Exchanges aP with nil atomically; a set value goes back to the pool.
  template <class T>
  void Dispose(T*& aP) const {
    DisposeDirect(const_cast<void*>(static_cast<const void*>(std::atomic_ref<T*>(aP).exchange(nullptr))));
  }
  void DisposeDirect(void* aP) const;  // nil is ignored

 private:
  TzbPoolHandle fHandle = 0;
};

TzbMemoryPool zbGetMemoryPool(int32_t aItemSize);

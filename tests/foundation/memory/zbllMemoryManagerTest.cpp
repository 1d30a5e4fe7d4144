#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/memory/zbmmItemManager.h"
#include "platform/zbRtl.h"

namespace {

constexpr uintptr_t kLowLimit = uintptr_t(1) << 32;

// What happened to the objects of a test.
struct TLog {
  std::atomic<int> Destroyed{0};
  std::atomic<int> DoFreeCalls{0};
  std::string Order;
};

class TPlain : public TzbObject {
 public:
  explicit TPlain(TLog* aLog) : fLog(aLog) {}
  ~TPlain() override {
    fLog->Order += "~";
    ++fLog->Destroyed;
  }
  void AfterConstruction() override { fLog->Order += "A"; }
  void BeforeDestruction() override { fLog->Order += "B"; }

  int Untouched[16];  // no initializer: zero because the memory was
  TLog* fLog;
};

class TThrowing : public TzbObject {
 public:
  explicit TThrowing(bool aInConstructor) {
    if (aInConstructor) throw std::runtime_error("constructor");
  }
  void AfterConstruction() override { throw std::runtime_error("after"); }
  char Payload[100];
};

class TLow : public TzbLowObject {
 public:
  int Untouched[8];
};

TEST(Object, InstancesComeZeroFilledFromTheEngineAllocator) {
  TLog log;
  const int64_t before = zbAllocatorCounters.Allocated.load();
  auto* obj = new TPlain(&log);
#if defined(ZB_SANITIZER_HEAP)
  // A platform heap block of the object's own size.
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before + int64_t(sizeof(TPlain)));
#else
  ASSERT_NE(zbItemPoolOf(obj), nullptr);  // an item of the engine's pools
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before + zbItemPoolOf(obj)->ItemSize());
#endif
  for (int v : obj->Untouched) EXPECT_EQ(v, 0);
  delete obj;
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before);
  EXPECT_EQ(log.Order, "B~");  // delete runs BeforeDestruction first
}

TEST(Object, ZbNewRunsAfterConstructionAndUniquePtrFrees) {
  TLog log;
  {
    std::unique_ptr<TPlain> obj(zbNew<TPlain>(&log));
    EXPECT_EQ(log.Order, "A");
  }
  EXPECT_EQ(log.Order, "AB~");
}

TEST(Object, FailedConstructionReturnsTheMemory) {
  const int64_t before = zbAllocatorCounters.Allocated.load();
  EXPECT_THROW(new TThrowing(true), std::runtime_error);
  EXPECT_THROW(zbNew<TThrowing>(true), std::runtime_error);
  EXPECT_THROW(zbNew<TThrowing>(false), std::runtime_error);  // AfterConstruction raised
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before);
}

TEST(Object, LowInstancesLieBelow4GB) {
  TLow* obj = new TLow;
  EXPECT_LT(reinterpret_cast<uintptr_t>(obj), kLowLimit);
  for (int v : obj->Untouched) EXPECT_EQ(v, 0);
  zbFreeAndNil(obj);
  EXPECT_EQ(obj, nullptr);
}

TEST(Object, FreeAndNilDestroysOnceAndClears) {
  TLog log;
  TPlain* obj = nullptr;
  zbFreeAndNil(obj);
  obj = new TPlain(&log);
  zbFreeAndNil(obj);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(log.Order, "B~");
  zbFreeAndNil(obj);
  EXPECT_EQ(log.Destroyed, 1);
}

TEST(Object, FreeAndNilRacingOnOneVariableDestroysOnce) {
  for (int round = 0; round < 50; ++round) {
    TLog log;
    TPlain* shared = new TPlain(&log);
    std::latch start(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        zbFreeAndNil(shared);
      });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(log.Destroyed, 1);
    EXPECT_EQ(shared, nullptr);
  }
}

// --- interfaced objects ------------------------------------------------------

class IzbProbe : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5C1A0E52-0000-4000-8000-000000000001}"};
  virtual int32_t Count() = 0;
};

class TCounted : public TzbInterfacedObject, public IzbProbe {
 public:
  TCounted(TLog* aLog, bool aKeepAlive = false) : TzbInterfacedObject(aKeepAlive), fLog(aLog) {}
  ~TCounted() override { ++fLog->Destroyed; }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbProbe>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t Count() override { return RefCount(); }

 protected:
  void DoFree() override { ++fLog->DoFreeCalls; }

 private:
  TLog* fLog;
};

// Hands out references to itself while its constructor and destructor run.
class TSelfReferencing : public TCounted {
 public:
  explicit TSelfReferencing(TLog* aLog) : TCounted(aLog) {
    CountInConstructor = RefCount();
    TzbIntf<IzbProbe> self(this);
  }
  ~TSelfReferencing() override { TzbIntf<IzbProbe> self(this); }
  int32_t CountInConstructor = -1;
};

class TLowCounted : public TzbLowInterfacedObject {
 public:
  using TzbLowInterfacedObject::TzbLowInterfacedObject;
};

// Interfaced objects are made with zbNew only, so that AfterConstruction runs.
template <class T>
concept TPlainNewable = requires { new T; };
static_assert(TPlainNewable<TLow>);
static_assert(!TPlainNewable<TLowCounted>);
static_assert(!TPlainNewable<TzbLifetimeMonitor>);

TEST(Interfaced, ReferencesInsideTheConstructorCannotDestroyIt) {
  TLog log;
  auto* obj = zbNew<TSelfReferencing>(&log);
  EXPECT_EQ(obj->CountInConstructor, 1);
  EXPECT_EQ(log.Destroyed, 0);
  EXPECT_EQ(obj->RefCount(), 0);
  { TzbIntf<IzbProbe> ref(obj); }  // dies here, once, although its destructor counts up and down
  EXPECT_EQ(log.Destroyed, 1);
}

TEST(Interfaced, DiesWithItsLastReference) {
  TLog log;
  {
    TzbIntf<IzbProbe> ref(zbNew<TCounted>(&log));
    EXPECT_EQ(ref->Count(), 1);
    TzbIntf<IzbProbe> copy = ref;
    EXPECT_EQ(ref->Count(), 2);
  }
  EXPECT_EQ(log.Destroyed, 1);

  auto* obj = zbNew<TCounted>(&log);
  void* out = obj;
  EXPECT_EQ(obj->QueryInterface(TGUID("{5C1A0E52-0000-4000-8000-0000000000FF}"), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  obj->Free();  // nobody holds it: destroyed at once
  EXPECT_EQ(log.Destroyed, 2);
}

TEST(Interfaced, KeepAliveOutlivesItsLastReferenceUntilFree) {
  TLog log;
  auto* obj = zbNew<TCounted>(&log, true);
  { TzbIntf<IzbProbe> ref(obj); }
  EXPECT_EQ(log.Destroyed, 0);
  EXPECT_TRUE(obj->KeptAlive());
  obj->Free();
  EXPECT_EQ(log.DoFreeCalls, 1);
  EXPECT_EQ(log.Destroyed, 1);
}

TEST(Interfaced, FreeWhileReferencedDefersToTheLastReference) {
  for (bool keepAlive : {false, true}) {
    TLog log;
    auto* obj = zbNew<TCounted>(&log, keepAlive);
    TzbIntf<IzbProbe> held(obj);
    std::thread([obj] { delete obj; }).join();  // delete is Free
    EXPECT_EQ(log.Destroyed, 0) << keepAlive;
    EXPECT_FALSE(obj->KeptAlive());
    EXPECT_EQ(log.DoFreeCalls, keepAlive ? 1 : 0);
    held.Reset();
    EXPECT_EQ(log.Destroyed, 1) << keepAlive;
  }
}

TEST(Interfaced, PlainDestructionWithReferencesOutstandingIsRefused) {
  TLog log;
  TCounted* obj = zbNew<TCounted>(&log);
  TzbIntf<IzbProbe> held(obj);
  TCounted* var = obj;
  EXPECT_THROW(zbFreeAndNil(var), EInvalidPointer);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(log.Destroyed, 0);
  EXPECT_EQ(held->Count(), 1);  // still alive and usable
  held.Reset();
  EXPECT_EQ(log.Destroyed, 1);
}

TEST(Interfaced, RacingReleasesDestroyExactlyOnce) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 100; ++round) {
    TLog log;
    auto* obj = zbNew<TCounted>(&log);
    std::vector<TzbIntf<IzbProbe>> refs(kThreads, TzbIntf<IzbProbe>(obj));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        refs[t].Reset();
      });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(log.Destroyed, 1) << round;
  }
}

TEST(Interfaced, ReleaseAndNilClearsAndDropsOnce) {
  TLog log;
  TzbIntf<IzbProbe> empty;
  zbReleaseAndNil(empty);

  for (int round = 0; round < 50; ++round) {
    TLog raceLog;
    TzbIntf<IzbProbe> shared(zbNew<TCounted>(&raceLog));
    TzbIntf<IzbProbe> keeper = shared;
    std::latch start(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        zbReleaseAndNil(shared);
      });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(shared);
    ASSERT_EQ(keeper->Count(), 1) << round;  // only one of the four dropped a reference
  }
}

TEST(Interfaced, LowInstancesLieBelow4GB) {
  auto* obj = zbNew<TLowCounted>();
  EXPECT_LT(reinterpret_cast<uintptr_t>(obj), kLowLimit);
  TzbIntf<IInterface> ref(obj);
  EXPECT_EQ(obj->RefCount(), 1);
}

// --- aggregation -------------------------------------------------------------

class IzbHostSide : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5C1A0E52-0000-4000-8000-000000000002}"};
  virtual int HostValue() = 0;
};

class IzbAdded : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5C1A0E52-0000-4000-8000-000000000003}"};
  virtual int AddedValue() = 0;
};

class TPart : public TzbAggregatableObject, public IzbAdded {
 public:
  TPart(IInterface* aHost, TLog* aLog) : TzbAggregatableObject(aHost), fLog(aLog) {}
  ~TPart() override { ++fLog->Destroyed; }
  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbAdded>(this, aIID, aObj)) return S_OK;
    return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
  }
  int AddedValue() override { return 7; }

 private:
  TLog* fLog;
};

// Holds its part through the part's own IInterface and answers IzbAdded by it.
class THost : public TzbInterfacedObject, public IzbHostSide {
 public:
  explicit THost(TLog* aPartLog) {
    auto* part = zbNew<TPart>(static_cast<IzbHostSide*>(this), aPartLog);
    void* inner = nullptr;
    part->InnerQueryInterface(IInterface::IID, &inner);
    fPart = TzbIntf<IInterface>::Attach(static_cast<IInterface*>(inner));
  }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbHostSide>(this, aIID, aObj)) return S_OK;
    if (aIID == IzbAdded::IID) return fPart->QueryInterface(aIID, aObj);
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int HostValue() override { return 3; }
  TzbIntf<IInterface> fPart;
};

TEST(Aggregatable, AddedInterfacesAnswerForTheHostOwnEntryCountsItself) {
  TLog partLog;
  {
    TzbIntf<IzbHostSide> host(zbNew<THost>(&partLog));
    auto* hostObj = static_cast<THost*>(host.Get());
    EXPECT_EQ(hostObj->RefCount(), 1);

    TzbIntf<IzbAdded> added = host.Query<IzbAdded>();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->AddedValue(), 7);
    EXPECT_EQ(hostObj->RefCount(), 2);  // the reference counts on the host

    auto* part = static_cast<TPart*>(added.Get());
    EXPECT_EQ(part->RefCount(), 1);  // only the host's reference to the part's own entry
    EXPECT_TRUE(part->Host() == TzbIntf<IInterface>(host));

    TzbIntf<IzbHostSide> back = added.Query<IzbHostSide>();  // delegated to the host
    ASSERT_TRUE(back);
    EXPECT_EQ(back->HostValue(), 3);
    EXPECT_EQ(hostObj->RefCount(), 3);
    EXPECT_EQ(part->RefCount(), 1);
  }
  EXPECT_EQ(partLog.Destroyed, 1);  // the host's death dropped the part
}

TEST(Aggregatable, WithoutAHostItCountsItself) {
  TLog log;
  {
    TzbIntf<IzbAdded> added(zbNew<TPart>(nullptr, &log));
    auto* part = static_cast<TPart*>(added.Get());
    EXPECT_EQ(part->RefCount(), 1);
    EXPECT_FALSE(part->Host());
    EXPECT_FALSE(added.Query<IzbHostSide>());
    TzbIntf<IInterface> own = added.Query<IInterface>();
    EXPECT_EQ(part->RefCount(), 2);
  }
  EXPECT_EQ(log.Destroyed, 1);
}

// --- lifetime monitoring -----------------------------------------------------

// Looks at its own monitor while its destructor runs.
class TTracked : public TzbLifetimeTrackedObject {
 public:
  ~TTracked() override {
    if (Observer) *AliveDuringDestruction = Observer->IsAlive();
  }
  TzbIntf<IzbLifetimeMonitorRef> Observer;
  bool* AliveDuringDestruction = nullptr;
};

TEST(LifetimeMonitor, ObserverSeesDeathFromTheStartOfDestruction) {
  bool aliveDuringDestruction = true;
  auto* obj = new TTracked;
  TzbIntf<IzbLifetimeMonitorRef> observer = obj->GetLifetimeMontior();
  ASSERT_TRUE(observer);
  EXPECT_TRUE(observer->IsAlive());
  EXPECT_EQ(obj->GetLifetimeMontior(), observer);  // one monitor per object
  obj->Observer = observer;
  obj->AliveDuringDestruction = &aliveDuringDestruction;
  delete obj;
  EXPECT_FALSE(aliveDuringDestruction);
  EXPECT_FALSE(observer->IsAlive());  // the monitor outlives the object
}

TEST(LifetimeMonitor, ObjectWithoutMonitorDiesQuietly) {
  TTracked* obj = new TTracked;
  zbFreeAndNil(obj);
}

TEST(LifetimeMonitor, ConcurrentFirstRequestsShareOneMonitor) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    auto* obj = new TTracked;
    std::vector<TzbIntf<IzbLifetimeMonitorRef>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[t] = obj->GetLifetimeMontior();
      });
    for (auto& thread : threads) thread.join();
    for (auto& ref : seen) ASSERT_EQ(ref, seen[0]);
    delete obj;
    EXPECT_FALSE(seen[0]->IsAlive());
  }
}

TEST(LifetimeMonitor, DeadOnceTheObjectReferenceIsGone) {
  auto* monitor = zbNew<TzbLifetimeMonitor>();
  TzbIntf<IzbLifetimeMonitorRef> ref(monitor);
  EXPECT_FALSE(ref->IsAlive());  // nobody holds the object side
  TzbIntf<IzbLifetimeMonitorObject> objectSide = ref.Query<IzbLifetimeMonitorObject>();
  EXPECT_TRUE(ref->IsAlive());
  EXPECT_EQ(monitor->RefCount(), 2);
  objectSide.Reset();
  EXPECT_FALSE(ref->IsAlive());
  EXPECT_EQ(monitor->RefCount(), 1);
}

// --- memory pools ------------------------------------------------------------

TEST(MemoryPool, HandleIsTheItemSizeRoundedUpTo8) {
  EXPECT_EQ(zbGetMemoryPool(24).Handle(), 24u);
  EXPECT_EQ(zbGetMemoryPool(1).Handle(), 8u);
  EXPECT_EQ(zbGetMemoryPool(13).Handle(), 16u);
}

TEST(MemoryPool, AllocAndDispose) {
  const TzbMemoryPool pool = zbGetMemoryPool(24);
  auto* item = static_cast<uint64_t*>(pool.Alloc());
  item[0] = item[1] = item[2] = 42;
  uint64_t* copy = item;
  pool.Dispose(item);
  EXPECT_EQ(item, nullptr);
  EXPECT_THROW(pool.DisposeDirect(copy), EInvalidPointer);  // already back
  EXPECT_NO_THROW(pool.Dispose(item));
  EXPECT_NO_THROW(pool.DisposeDirect(nullptr));
  EXPECT_THROW(zbGetMemoryPool(0).Alloc(), EOutOfMemory);
}

}  // namespace

#include "remoting/zbrdClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "remoting/zbrbErrorInfo.h"
#include "remoting/zbrbRegistries.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"

namespace {

constexpr uint32_t kAliveMark = 0xA11FE;

// Counts its living instances; a dead one has lost its mark.
class TCountedClass : public TzbClass {
  ZB_CLASS(TCountedClass, TzbClass)

 public:
  using TzbClass::TzbClass;
  ~TCountedClass() override {
    fMark = 0;
    --sLive;
  }

  template <class F>
  HRESULT Run(F&& aBody) {
    return SafeCall(aBody);
  }
  uint32_t Mark() const { return fMark; }

  static std::atomic<int> sLive;
  static std::atomic<int> sMade;

 protected:
  void Initialize() override {
    fMark = kAliveMark;
    ++sLive;
    ++sMade;
  }

 private:
  uint32_t fMark = 0;
};
std::atomic<int> TCountedClass::sLive{0};
std::atomic<int> TCountedClass::sMade{0};

const TzbClassClass* Counted() { return TzbClassClass::Of<TCountedClass>(); }

TCountedClass* ObjectOf(IzbClass* aClass) { return dynamic_cast<TCountedClass*>(aClass); }

// A host for aggregated instances.
class THost : public TzbInterfacedObject {};

class RemotableClass : public ::testing::Test {
 protected:
  void SetUp() override { TCountedClass::sLive = 0; }
  void TearDown() override { EXPECT_EQ(TCountedClass::sLive.load(), 0); }
};

TEST_F(RemotableClass, AnInstanceReportsTheClassIDItWasMadeWith) {
  const TGUID id = zbrbTest::Guid(0x106);
  void* obj = nullptr;
  ASSERT_EQ(TzbClass::CreateInstance(Counted(), nullptr, nullptr, IzbClass::IID, nullptr, false, &obj), S_OK);
  auto plain = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
  TGUID got = id;
  EXPECT_EQ(plain->GetClassID(got), S_OK);
  EXPECT_EQ(got, GUID_NULL);

  TzbIntf<IzbClassFactory> factory(zbNew<TzbClassFactory>(id, Counted()));
  ASSERT_EQ(factory->CreateInstance(nullptr, IzbClass::IID, &obj), S_OK);
  auto made = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
  made->GetClassID(got);
  EXPECT_EQ(got, id);
}

TEST_F(RemotableClass, APlainFactoryAggregatesOnlyThroughTheInnerUnknown) {
  TzbIntf<IzbClassFactory> factory(zbNew<TzbClassFactory>(zbrbTest::Guid(1), Counted()));
  auto* hostObject = zbNew<THost>();
  TzbIntf<IInterface> host(hostObject);
  void* obj = nullptr;

  EXPECT_EQ(factory->CreateInstance(host.Get(), IzbClass::IID, &obj), E_INVALIDARG);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(TCountedClass::sLive.load(), 0);  // nothing was made

  ASSERT_EQ(factory->CreateInstance(host.Get(), IInterface::IID, &obj), S_OK);
  auto inner = TzbIntf<IInterface>::Attach(static_cast<IInterface*>(obj));
  EXPECT_NE(inner.Get(), host.Get());
  // The interfaces it hands out count on the host.
  const int32_t hostCount = hostObject->RefCount();
  TzbIntf<IzbClass> asClass;
  ASSERT_TRUE(Supports(inner.Get(), asClass));
  EXPECT_EQ(hostObject->RefCount(), hostCount + 1);
  asClass.Reset();
  inner.Reset();
  EXPECT_EQ(TCountedClass::sLive.load(), 0);
}

TEST_F(RemotableClass, AFailedQueryLeavesNoObjectBehind) {
  const TGUID unknown{"{0B7A4C1E-2D3F-4A5B-8C9D-0E1F2A3B4C5D}"};
  TzbIntf<IzbClassFactory> plain(zbNew<TzbClassFactory>(zbrbTest::Guid(2), Counted()));
  TzbIntf<IzbClassFactory> singleton(
      static_cast<TzbClassFactory*>(zbNew<TzbSingletonClassFactory>(zbrbTest::Guid(3), Counted())));
  for (IzbClassFactory* factory : {plain.Get(), singleton.Get()}) {
    const int made = TCountedClass::sMade;
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, unknown, &obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(TCountedClass::sMade.load(), made + 1);
    EXPECT_EQ(TCountedClass::sLive.load(), 0);
  }
}

TEST_F(RemotableClass, ASingletonFactorySharesOneInstanceWhileItIsHeld) {
  TzbIntf<IzbSingeltonClassFactory> factory(zbNew<TzbSingletonClassFactory>(zbrbTest::Guid(4), Counted()));
  TzbIntf<IInterface> host(zbNew<THost>());
  void* obj = nullptr;
  EXPECT_EQ(factory->CreateInstance(host.Get(), IInterface::IID, &obj), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(obj, nullptr);

  auto create = [&] {
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IzbClass::IID, &p), S_OK);
    return TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(p));
  };
  TzbIntf<IzbClass> first = create();
  TzbIntf<IzbClass> second = create();
  EXPECT_EQ(first, second);
  first.Reset();
  second.Reset();
  EXPECT_EQ(TCountedClass::sLive.load(), 0);  // died with its last reference

  TzbIntf<IzbClass> fresh = create();
  ASSERT_EQ(factory->ReleaseSingleton(), S_OK);
  EXPECT_EQ(TCountedClass::sLive.load(), 1);  // detached, still held
  TzbIntf<IzbClass> next = create();
  EXPECT_NE(fresh, next);
  EXPECT_EQ(TCountedClass::sLive.load(), 2);
  fresh.Reset();
  EXPECT_EQ(ObjectOf(next.Get())->Mark(), kAliveMark);
}

TEST_F(RemotableClass, RegisterClassRegistersTheFactoryOfItsOwnClass) {
  struct TCase {
    bool Singleton;
    bool SameInstance;
  };
  for (const TCase c : {TCase{false, false}, TCase{true, true}}) {
    const TGUID id = zbCreateGUID();
    TzbIntf<IzbClassFactoryControl> control;
    const HRESULT result = c.Singleton ? TzbSingletonClassFactory::RegisterClass(id, Counted(), control)
                                       : TzbClassFactory::RegisterClass(id, Counted(), control);
    ASSERT_EQ(result, S_OK);
    ASSERT_TRUE(control);
    TzbIntf<IzbClassActivator> activator = zbGetClassActivator();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(activator->CreateInstance(id, nullptr, IzbClass::IID, &a), S_OK);
    ASSERT_EQ(activator->CreateInstance(id, nullptr, IzbClass::IID, &b), S_OK);
    auto first = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(a));
    auto second = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(b));
    EXPECT_EQ(first == second, c.SameInstance) << c.Singleton;
    TzbIntf<IzbClassFactoryControl> twice;
    EXPECT_EQ(TzbClassFactory::RegisterClass(id, Counted(), twice), CO_E_OBJISREG);
    EXPECT_FALSE(twice);
    first.Reset();
    second.Reset();
  }
}

// --- Safecall exceptions ------------------------------------------------------

class THandler : public TzbInterfacedObject, public IServerExceptionHandler {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IServerExceptionHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  void OnException(const std::string& aServerClass, const std::string& aExceptionClass,
                   const std::string& aErrorMessage, int32_t aExceptAddr, const std::string& aErrorIID,
                   const std::string& aProgID, int32_t& aHandled, HRESULT& aResult) override {
    ServerClass = aServerClass;
    ExceptionClass = aExceptionClass;
    Message = aErrorMessage;
    Address = aExceptAddr;
    Empties = aErrorIID.empty() && aProgID.empty();
    aHandled = Handled;
    aResult = Result;
  }
  std::string ServerClass, ExceptionClass, Message;
  int32_t Address = 0;
  bool Empties = false;
  int32_t Handled = 0;
  HRESULT Result = 0x1234;
};

struct TErrorSeen {
  HRESULT Result;
  bool HasInfo;
  std::u16string Description;
  uint32_t HelpContext;
};

template <class F>
TErrorSeen RunThrowing(TCountedClass& aObject, F&& aThrow) {
  zbSetErrorInfo(nullptr);
  TErrorSeen seen{aObject.Run([&]() -> HRESULT {
                    aThrow();
                    return S_OK;
                  }),
                  false, u"", 0};
  TzbIntf<IzbErrorInfo> info;
  if (zbGetErrorInfo(info) == S_OK) {
    seen.HasInfo = true;
    info->GetDescription(seen.Description);
    info->GetHelpContext(seen.HelpContext);
  }
  return seen;
}

TCountedClass* NewCounted(TzbIntf<IzbClass>& aHold) {
  void* obj = nullptr;
  EXPECT_EQ(TzbClass::CreateInstance(Counted(), nullptr, nullptr, IzbClass::IID, nullptr, false, &obj), S_OK);
  aHold = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
  return ObjectOf(aHold.Get());
}

TEST_F(RemotableClass, SafeCallExceptionConvertsWhatLeavesAMethod) {
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    HRESULT Result;
    std::u16string Description;
    uint32_t HelpContext;
  };
  const TCase cases[] = {
      {"ole error", [] { throw EOleSysError("ole failed", static_cast<HRESULT>(0x80004005u)); },
       static_cast<HRESULT>(0x80004005u), u"ole failed", 0},
      {"ole success code", [] { throw EOleSysError("odd", 5); }, E_UNEXPECTED, u"odd", 0},
      {"abort", [] { throw EAbort(); }, static_cast<HRESULT>(0xA0004004u), u"Operation aborted", 0},
      {"runtime exception", [] { throw Exception("it broke \u00e9"); }, E_UNEXPECTED, u"it broke \u00e9", 0},
      {"standard exception", [] { throw std::runtime_error("std"); }, E_UNEXPECTED, u"std", 0},
      {"empty message", [] { throw EConvertError(""); }, E_UNEXPECTED, u"", 0},
      {"not an exception", [] { throw 42; }, E_UNEXPECTED, u"", 0xFFFFFFFFu},
  };
  TzbIntf<IzbClass> hold;
  TCountedClass* object = NewCounted(hold);
  for (const TCase& c : cases) {
    const TErrorSeen seen = RunThrowing(*object, c.Throw);
    EXPECT_EQ(seen.Result, c.Result) << c.Name;
    ASSERT_TRUE(seen.HasInfo) << c.Name;
    EXPECT_EQ(seen.Description, c.Description) << c.Name;
    EXPECT_EQ(seen.HelpContext, c.HelpContext) << c.Name;
  }
  EXPECT_EQ(object->Run([] { return S_FALSE; }), S_FALSE);
}

TEST_F(RemotableClass, AServerExceptionHandlerSeesTheExceptionFirst) {
  TzbIntf<IzbClass> hold;
  TCountedClass* object = NewCounted(hold);
  TzbIntf<IServerExceptionHandler> handlerRef(zbNew<THandler>());
  auto* handler = static_cast<THandler*>(handlerRef.Get());
  object->SetServerExceptionHandler(handlerRef.Get());

  handler->Handled = 1;
  TErrorSeen seen = RunThrowing(*object, [] { throw EConvertError("bad value"); });
  EXPECT_EQ(seen.Result, 0x1234);
  EXPECT_FALSE(seen.HasInfo);  // handled: no conversion
  EXPECT_NE(handler->ServerClass.find("TCountedClass"), std::string::npos);
  EXPECT_EQ(handler->ExceptionClass, "EConvertError");
  EXPECT_EQ(handler->Message, "bad value");
  EXPECT_NE(handler->Address, 0);
  EXPECT_TRUE(handler->Empties);

  handler->Handled = 0;
  seen = RunThrowing(*object, [] { throw 7; });
  EXPECT_EQ(handler->Message, "");  // not an exception
  EXPECT_EQ(seen.Result, E_UNEXPECTED);
  EXPECT_TRUE(seen.HasInfo);
  EXPECT_EQ(seen.HelpContext, 0xFFFFFFFFu);
}

// --- Singleton races ------------------------------------------------------------

// Bounded in rounds and in time; the sanitizers judge the interleavings.
constexpr int kRounds = 2000;
constexpr auto kTimeLimit = std::chrono::seconds(5);

TEST(ClassFactoryThreads, ThreadsAskingAtOnceGetTheSameObject) {
  TzbIntf<IzbSingeltonClassFactory> factory(zbNew<TzbSingletonClassFactory>(zbrbTest::Guid(5), Counted()));
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  for (int round = 0; round < kRounds / 10 && std::chrono::steady_clock::now() < deadline; ++round) {
    constexpr int kThreads = 4;
    std::vector<TzbIntf<IzbClass>> got(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        void* obj = nullptr;
        if (factory->CreateInstance(nullptr, IzbClass::IID, &obj) == S_OK)
          got[t] = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(got[t]);
      EXPECT_EQ(got[t], got[0]) << "round " << round;
    }
  }
}

TEST(ClassFactoryThreads, ALastReleaseMeetingARequestNeverHandsOutADeadObject) {
  TzbIntf<IzbSingeltonClassFactory> factory(zbNew<TzbSingletonClassFactory>(zbrbTest::Guid(6), Counted()));
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto churn = [&] {
    for (int round = 0; round < kRounds && !stop; ++round) {
      void* obj = nullptr;
      if (factory->CreateInstance(nullptr, IzbClass::IID, &obj) != S_OK) {
        ++bad;
        continue;
      }
      auto held = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
      if (ObjectOf(held.Get())->Mark() != kAliveMark) ++bad;
      TGUID id;
      held->GetClassID(id);
      if (!(id == zbrbTest::Guid(6))) ++bad;
      if (std::chrono::steady_clock::now() > deadline) stop = true;
      // The release here meets the other threads' requests.
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(churn);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Everything went with its last reference.
  EXPECT_EQ(TCountedClass::sLive.load(), 0);
}

TEST(ClassFactoryThreads, ReleaseSingletonRacingRequestsDetachesCleanly) {
  TzbIntf<IzbSingeltonClassFactory> factory(zbNew<TzbSingletonClassFactory>(zbrbTest::Guid(7), Counted()));
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread releaser([&] {
    while (!done) factory->ReleaseSingleton();
  });
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        void* obj = nullptr;
        if (factory->CreateInstance(nullptr, IzbClass::IID, &obj) != S_OK) {
          ++bad;
          continue;
        }
        auto held = TzbIntf<IzbClass>::Attach(static_cast<IzbClass*>(obj));
        if (ObjectOf(held.Get())->Mark() != kAliveMark) ++bad;
      }
    });
  }
  for (std::thread& t : askers) t.join();
  done = true;
  releaser.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(TCountedClass::sLive.load(), 0);
}

}  // namespace

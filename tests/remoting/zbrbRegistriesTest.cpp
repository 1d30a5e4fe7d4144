#include "remoting/zbrbRegistries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllUtils.h"
#include "remoting/zbrbClassFactoryRegistry.h"
#include "remoting/zbrbClassProxyFactoryRegistry.h"
#include "remoting/zbrbClassStubFactoryRegistry.h"
#include "remoting/zbrbInterfaceProxyFactoryRegistry.h"
#include "remoting/zbrbInterfaceStubFactoryRegistry.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"

using namespace zbrbTest;

namespace {

const TGUID kClass = Guid(0xC1A55);
const TGUID kOtherClass = Guid(0xC1A56);
const TGUID kIntf = Guid(0x1F);
const TGUID kOtherIntf = Guid(0x2F);

template <class T>
TzbIntf<T> Make() {
  return TzbIntf<T>(zbNew<T>());
}

TzbIntf<TFakeFactory> Factory(HRESULT aSupports = S_OK) {
  auto factory = Make<TFakeFactory>();
  factory->fSupports = aSupports;
  return factory;
}

std::vector<TGUID> StubIDs(IzbClassStubFactoryRegistry& aRegistry, const TGUID& aClassID) {
  TGUID ids[8];
  int32_t count = 0;
  aRegistry.GetClassStubIDs(aClassID, ids, 8, count);
  return std::vector<TGUID>(ids, ids + count);
}

}  // namespace

TEST(FactoryRegistries, RegistrationsAreRefusedTwice) {
  auto registry = Make<TzbClassStubFactoryRegistry>();
  auto factory = Factory();
  TzbIntf<IzbClassStubFactoryControl> control, second, none;
  ASSERT_EQ(registry->RegisterClassStubFactory(Guid(1), factory.Get(), control), S_OK);
  ASSERT_TRUE(control);
  EXPECT_EQ(registry->RegisterClassStubFactory(Guid(1), Factory().Get(), second), CO_E_OBJISREG);
  EXPECT_FALSE(second);
  EXPECT_EQ(registry->RegisterClassStubFactory(Guid(2), nullptr, none), E_INVALIDARG);
  EXPECT_FALSE(none);

  struct TCase {
    const char* name;
    HRESULT (*call)(IzbClassStubFactoryControl&);
    HRESULT expected;
  };
  const TCase cases[] = {
      {"class at level 1", [](IzbClassStubFactoryControl& c) { return c.RegisterForClass(1, kClass); }, S_OK},
      {"same class at level 3", [](IzbClassStubFactoryControl& c) { return c.RegisterForClass(3, kClass); },
       CO_E_OBJISREG},
      {"another class", [](IzbClassStubFactoryControl& c) { return c.RegisterForClass(1, kOtherClass); }, S_OK},
      {"generic", [](IzbClassStubFactoryControl& c) { return c.RegisterGeneric(0); }, S_OK},
      {"generic again", [](IzbClassStubFactoryControl& c) { return c.RegisterGeneric(2); }, CO_E_OBJISREG},
      {"level 6", [](IzbClassStubFactoryControl& c) { return c.RegisterForClass(6, Guid(9)); }, E_INVALIDARG},
      {"level -6", [](IzbClassStubFactoryControl& c) { return c.RegisterForClass(-6, Guid(9)); }, E_INVALIDARG},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.call(*control.Get()), c.expected) << c.name;

  // The interface kinds refuse a key twice per kind, not across kinds.
  auto interfaces = Make<TzbInterfaceStubFactoryRegistry>();
  TzbIntf<IzbInterfaceStubFactoryControl> intfControl;
  ASSERT_EQ(interfaces->RegisterInterfaceStubFactory(Guid(1), factory.Get(), intfControl), S_OK);
  EXPECT_EQ(intfControl->RegisterForClassInterface(0, kClass, kIntf), S_OK);
  EXPECT_EQ(intfControl->RegisterForClassInterface(4, kClass, kIntf), CO_E_OBJISREG);
  EXPECT_EQ(intfControl->RegisterForClass(0, kClass), S_OK);
  EXPECT_EQ(intfControl->RegisterForInterface(0, kIntf), S_OK);
  EXPECT_EQ(intfControl->RegisterForInterface(-5, kIntf), CO_E_OBJISREG);
  EXPECT_EQ(intfControl->RegisterGeneric(-7), E_INVALIDARG);
}

TEST(FactoryRegistries, EnumerationFollowsTheLevels) {
  auto registry = Make<TzbClassStubFactoryRegistry>();
  auto factory = Factory();
  TzbIntf<IzbClassStubFactoryControl> forClass, generic, both, refusing;
  ASSERT_EQ(registry->RegisterClassStubFactory(Guid(1), factory.Get(), forClass), S_OK);
  ASSERT_EQ(registry->RegisterClassStubFactory(Guid(2), factory.Get(), generic), S_OK);
  ASSERT_EQ(registry->RegisterClassStubFactory(Guid(3), factory.Get(), both), S_OK);
  ASSERT_EQ(registry->RegisterClassStubFactory(Guid(4), Factory(S_FALSE).Get(), refusing), S_OK);
  forClass->RegisterForClass(2, kClass);
  generic->RegisterGeneric(-1);
  both->RegisterForClass(0, kClass);
  both->RegisterGeneric(0);
  refusing->RegisterGeneric(-5);  // its factory does not serve the class

  EXPECT_EQ(StubIDs(*registry.Get(), kClass), (std::vector<TGUID>{Guid(2), Guid(3), Guid(1)}));
  EXPECT_EQ(StubIDs(*registry.Get(), kOtherClass), (std::vector<TGUID>{Guid(2), Guid(3)}));

  // Capacity: the array full stops the search.
  auto proxies = Make<TzbClassProxyFactoryRegistry>();
  TzbIntf<IzbClassProxyFactoryControl> p1, p2;
  proxies->RegisterClassProxyFactory(Guid(1), factory.Get(), p1);
  proxies->RegisterClassProxyFactory(Guid(2), factory.Get(), p2);
  p1->RegisterForClass(0, kClass);
  p2->RegisterGeneric(0);
  TGUID ids[2];
  int32_t count = -1;
  EXPECT_EQ(proxies->GetClassProxyIDs(kClass, ids, 1, count), S_FALSE);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ids[0], Guid(1));
  EXPECT_EQ(proxies->GetClassProxyIDs(kClass, nullptr, 0, count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(proxies->GetClassProxyIDs(kClass, ids, 0, count), E_INVALIDARG);
  EXPECT_EQ(proxies->GetClassProxyIDs(kClass, nullptr, 2, count), E_INVALIDARG);
  p1.Reset();
  p2.Reset();
  EXPECT_EQ(proxies->GetClassProxyIDs(kClass, nullptr, 0, count), E_NOINTERFACE);
  EXPECT_EQ(count, 0);

  // Interface kinds: pair, class, interface, then generic, within a level.
  auto intfs = Make<TzbInterfaceStubFactoryRegistry>();
  TzbIntf<IzbInterfaceStubFactoryControl> gen, byIntf, byClass, byPair;
  intfs->RegisterInterfaceStubFactory(Guid(10), factory.Get(), gen);
  intfs->RegisterInterfaceStubFactory(Guid(11), factory.Get(), byIntf);
  intfs->RegisterInterfaceStubFactory(Guid(12), factory.Get(), byClass);
  intfs->RegisterInterfaceStubFactory(Guid(13), factory.Get(), byPair);
  gen->RegisterGeneric(1);
  byIntf->RegisterForInterface(1, kIntf);
  byClass->RegisterForClass(1, kClass);
  byPair->RegisterForClassInterface(1, kClass, kIntf);
  TGUID found[4];
  ASSERT_EQ(intfs->GetInterfaceStubIDs(kClass, kIntf, found, 4, count), S_OK);
  EXPECT_EQ(std::vector<TGUID>(found, found + count), (std::vector<TGUID>{Guid(13), Guid(12), Guid(11), Guid(10)}));
  EXPECT_EQ(intfs->GetInterfaceStubIDs(kClass, kIntf, found, 0, count), E_INVALIDARG);
}

TEST(FactoryRegistries, SelectionTakesTheFirstRegisteredCandidate) {
  auto registry = Make<TzbInterfaceStubFactoryRegistry>();
  auto otherOnly = Factory();
  auto generic = Factory();
  auto pairOnly = Factory();
  TzbIntf<IzbInterfaceStubFactoryControl> c1, c2, c3;
  registry->RegisterInterfaceStubFactory(Guid(1), otherOnly.Get(), c1);
  registry->RegisterInterfaceStubFactory(Guid(2), generic.Get(), c2);
  registry->RegisterInterfaceStubFactory(Guid(3), pairOnly.Get(), c3);
  c1->RegisterForInterface(0, kOtherIntf);
  c2->RegisterGeneric(0);
  c3->RegisterForClassInterface(0, kClass, kIntf);

  TGUID chosen = GUID_NULL;
  const TGUID firstDecides[] = {Guid(99), Guid(1), Guid(2)};
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, firstDecides, 3, chosen), S_FALSE);
  EXPECT_EQ(generic->fAsked, 0);
  EXPECT_EQ(chosen, GUID_NULL);
  const TGUID pair[] = {Guid(3)};
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, pair, 1, chosen), S_OK);
  EXPECT_EQ(chosen, Guid(3));
  const TGUID unknown[] = {Guid(98)};
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, unknown, 1, chosen), E_NOINTERFACE);
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, nullptr, 1, chosen), E_INVALIDARG);
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, pair, 0, chosen), E_INVALIDARG);
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, nullptr, 0, chosen), E_NOINTERFACE);
  // A qualifying factory's own refusal is passed back.
  generic->fSupports = E_ABORT;
  const TGUID genericFirst[] = {Guid(2)};
  EXPECT_EQ(registry->SelectInterfaceStub(kClass, kIntf, genericFirst, 1, chosen), E_ABORT);
}

TEST(FactoryRegistries, UnregisterWithdrawsButCreatingByIDWorksUntilTheControlEnds) {
  auto registry = Make<TzbClassStubFactoryRegistry>();
  auto factory = Factory();
  TzbIntf<IzbClassStubFactoryControl> control;
  registry->RegisterClassStubFactory(Guid(1), factory.Get(), control);
  control->RegisterForClass(0, kClass);
  control->RegisterGeneric(3);
  ASSERT_EQ(StubIDs(*registry.Get(), kClass).size(), 1u);
  EXPECT_EQ(control->Unregister(), S_OK);
  EXPECT_TRUE(StubIDs(*registry.Get(), kClass).empty());
  TGUID chosen;
  const TGUID candidates[] = {Guid(1)};
  EXPECT_EQ(registry->SelectClassStub(kClass, candidates, 1, chosen), S_FALSE);
  auto object = Make<TFakeStub>();
  TzbIntf<IzbClassStub> stub;
  EXPECT_EQ(registry->CreateClassStub(Guid(1), kClass, static_cast<IzbClassStub*>(object.Get()), stub), S_OK);
  EXPECT_TRUE(stub);
  EXPECT_EQ(registry->CreateClassStub(Guid(1), kClass, nullptr, stub), E_INVALIDARG);
  // Registering anew after a withdrawal works.
  EXPECT_EQ(control->RegisterForClass(0, kClass), S_OK);
  control.Reset();
  EXPECT_EQ(registry->CreateClassStub(Guid(1), kClass, static_cast<IzbClassStub*>(object.Get()), stub),
            CO_E_OBJNOTREG);
  EXPECT_FALSE(stub);
  EXPECT_TRUE(StubIDs(*registry.Get(), kClass).empty());

  // The proxy registries hand the factory what it needs.
  auto proxies = Make<TzbInterfaceProxyFactoryRegistry>();
  TzbIntf<IzbInterfaceProxyFactoryControl> proxyControl;
  proxies->RegisterInterfaceProxyFactory(Guid(5), factory.Get(), proxyControl);
  TzbIntf<IInterface> proxy;
  EXPECT_EQ(proxies->CreateInterfaceProxy(Guid(5), kClass, kIntf, nullptr, nullptr, proxy), S_OK);
  EXPECT_EQ(factory->fProxyID, Guid(5));
  EXPECT_EQ(proxies->CreateInterfaceProxy(Guid(6), kClass, kIntf, nullptr, nullptr, proxy), CO_E_OBJNOTREG);
}

TEST(FactoryRegistries, ClassFactories) {
  auto registry = Make<TzbClassFactoryRegistry>();
  auto factory = Factory();
  auto instance = Make<TFakeStub>();
  factory->fInstance = static_cast<IzbClassStub*>(instance.Get());
  void* made = reinterpret_cast<void*>(1);
  EXPECT_EQ(registry->CreateInstance(kClass, nullptr, IzbClassStub::IID, &made), CO_E_OBJNOTREG);
  TzbIntf<IzbClassFactoryControl> control, second;
  ASSERT_EQ(registry->RegisterClassFactory(kClass, factory.Get(), control), S_OK);
  EXPECT_EQ(registry->RegisterClassFactory(kClass, factory.Get(), second), CO_E_OBJISREG);
  EXPECT_FALSE(second);
  EXPECT_EQ(registry->RegisterClassFactory(kOtherClass, nullptr, second), E_INVALIDARG);
  ASSERT_EQ(registry->CreateInstance(kClass, nullptr, IzbClassStub::IID, &made), S_OK);
  EXPECT_EQ(made, static_cast<IzbClassStub*>(instance.Get()));
  static_cast<IzbClassStub*>(made)->_Release();
  // Not a singleton factory.
  EXPECT_EQ(control->ReleaseSingleton(), E_NOINTERFACE);
  EXPECT_EQ(registry->ReleaseSingletons(), S_OK);
  EXPECT_EQ(control->Unregister(), S_OK);
  EXPECT_EQ(control->Unregister(), S_FALSE);
  EXPECT_EQ(registry->CreateInstance(kClass, nullptr, IzbClassStub::IID, &made), CO_E_OBJNOTREG);
  // The class is free again.
  EXPECT_EQ(registry->RegisterClassFactory(kClass, factory.Get(), second), S_OK);
}

TEST(FactoryRegistries, CreatingByIDCallsTheFactoryOutsideThePortal) {
  // The factory has another thread register while it runs: that needs the
  // portal for writing, which a read section held meanwhile would refuse.
  auto stubs = Make<TzbClassStubFactoryRegistry>();
  auto classes = Make<TzbClassFactoryRegistry>();
  auto factory = Factory();
  TzbIntf<IzbClassStubFactoryControl> stubControl, late;
  TzbIntf<IzbClassFactoryControl> classControl, lateClass;
  stubs->RegisterClassStubFactory(Guid(1), factory.Get(), stubControl);
  classes->RegisterClassFactory(kClass, factory.Get(), classControl);
  bool registeredMeanwhile = false;
  factory->fOnCreate = [&] {
    auto other = std::async(std::launch::async, [&] {
      stubs->RegisterClassStubFactory(Guid(2), factory.Get(), late);
      classes->RegisterClassFactory(kOtherClass, factory.Get(), lateClass);
    });
    registeredMeanwhile = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  auto object = Make<TFakeStub>();
  TzbIntf<IzbClassStub> stub;
  EXPECT_EQ(stubs->CreateClassStub(Guid(1), kClass, static_cast<IzbClassStub*>(object.Get()), stub), S_OK);
  EXPECT_TRUE(registeredMeanwhile);
  registeredMeanwhile = false;
  void* made = nullptr;
  classes->CreateInstance(kClass, nullptr, IzbClassStub::IID, &made);
  EXPECT_TRUE(registeredMeanwhile);
  factory->fOnCreate = nullptr;
}

TEST(FactoryRegistries, AccessorsAndHooks) {
  EXPECT_EQ(zbGetClassFactoryRegistry(), zbGetClassFactoryRegistry());
  EXPECT_EQ(zbGetClassStubFactoryRegistry(), zbGetClassStubFactoryRegistry());
  EXPECT_EQ(zbGetInterfaceStubFactoryRegistry(), zbGetInterfaceStubFactoryRegistry());
  EXPECT_EQ(zbGetClassProxyFactoryRegistry(), zbGetClassProxyFactoryRegistry());
  EXPECT_EQ(zbGetInterfaceProxyFactoryRegistry(), zbGetInterfaceProxyFactoryRegistry());
  ASSERT_NE(zbGetClassActivatorHook(), nullptr);
  ASSERT_NE(zbGetDisconnectObjectHook(), nullptr);

  // A registered class through a server engine's "<Registry>".
  auto factory = Factory();
  auto instance = Make<TFakeStub>();
  factory->fInstance = static_cast<IzbClassStub*>(instance.Get());
  TzbIntf<IzbClassFactoryControl> control;
  ASSERT_EQ(zbGetClassFactoryRegistry()->RegisterClassFactory(kClass, factory.Get(), control), S_OK);
  TzbServerEngine engine(nullptr);
  void* made = nullptr;
  EXPECT_EQ(engine.bseCreateInstanceFor(nullptr, "<Registry>", kClass, nullptr, IzbClassStub::IID, &made), S_OK);
  EXPECT_EQ(made, static_cast<IzbClassStub*>(instance.Get()));
  if (made) static_cast<IzbClassStub*>(made)->_Release();
  EXPECT_EQ(engine.bseCreateInstanceFor(nullptr, "<Registry>", kOtherClass, nullptr, IzbClassStub::IID, &made),
            CO_E_OBJNOTREG);

  // zbDisconnectObject reaches the stub that serves the object.
  auto stubFactory = Factory();
  auto served = Make<TFakeStub>();
  auto stub = Make<TFakeStub>();
  stubFactory->fServes = static_cast<IzbClassStub*>(served.Get());
  stubFactory->fServesStub = TzbIntf<IzbClassStub>(stub.Get());
  TzbIntf<IzbClassStubFactoryControl> stubControl;
  ASSERT_EQ(zbGetClassStubFactoryRegistry()->RegisterClassStubFactory(Guid(0x5EED), stubFactory.Get(), stubControl),
            S_OK);
  EXPECT_EQ(zbDisconnectObject(served.Get()), 0u);
  EXPECT_EQ(stub->fDisconnects, 1);
  auto stranger = Make<TFakeStub>();
  EXPECT_EQ(zbDisconnectObject(stranger.Get()), static_cast<uint32_t>(CO_E_OBJNOTREG));
  stubFactory->fServesStub.Reset();
}

TEST(RegistryThreads, EightThreadsRegisterListSelectAndFree) {
  auto registry = zbGetInterfaceStubFactoryRegistry();
  auto factory = Factory();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 200; ++round) {
        const TGUID id = Guid(0x10000 * (t + 1) + round);
        TzbIntf<IzbInterfaceStubFactoryControl> control;
        if (registry->RegisterInterfaceStubFactory(id, factory.Get(), control) != S_OK) failed = true;
        const int32_t level = static_cast<int32_t>(round % 11) - 5;
        if (control->RegisterForClassInterface(level, kClass, kIntf) != S_OK) failed = true;
        if (round % 3 == 0) control->RegisterGeneric(-level);
        TGUID ids[16];
        int32_t count = 0;
        const HRESULT listed = registry->GetInterfaceStubIDs(kClass, kIntf, ids, 16, count);
        if (listed != S_OK && listed != S_FALSE) failed = true;
        TGUID chosen;
        if (registry->SelectInterfaceStub(kClass, kIntf, &id, 1, chosen) != S_OK || !(chosen == id)) failed = true;
        TzbIntf<IzbInterfaceStub> stub;
        auto object = Make<TFakeStub>();
        if (registry->CreateInterfaceStub(id, kClass, kIntf, static_cast<IzbClassStub*>(object.Get()), stub) != S_OK)
          failed = true;
        if (round % 2) control->Unregister();
        // The control ends here and withdraws the factory.
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  int32_t count = -1;
  EXPECT_EQ(registry->GetInterfaceStubIDs(kClass, kIntf, nullptr, 0, count), E_NOINTERFACE);
  EXPECT_EQ(count, 0);
}

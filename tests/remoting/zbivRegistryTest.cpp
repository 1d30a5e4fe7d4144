/*
 * Checks the invoke registry from registration to real calls. A stub turns a C++ call into a
 * method entry and an array of value pointers, a proxy's frame turns such an array back into a
 * call on a target, and a wrapper joins the two with an interceptor between them. Generated
 * recorders serve as targets: they note slot and arguments in a TzbivRecording and answer through
 * its fAnswer. Most tests use the process-wide registry, where TestCalls() must have run before
 * IzbivTestCalls is used; those that register altered or bad descriptions take a registry from
 * Fresh().
 */
#include "remoting/zbivRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllComponent.h"
#include "remoting/zbrbTypes.h"
#include "zbiv/zbivTestCallsRecorder.h"
#include "zbiv/zbllComponentRecorder.h"
#include "zbiv/zbmrTypesRecorder.h"
#include "zbiv/zbllStateComponentRecorder.h"
#include "zbiv/zbsdServerEngineRecorder.h"
#include "zbiv/zbsdServerServicesRecorder.h"

namespace {

// The static makes the registration happen once, on the first call and safely from several
// threads. Tests may run in any order or alone, so each one that needs the interface calls this
// itself.
const TzbIntfTypeInfo& TestCalls() {
  static const bool registered = [] {
    zbGetInvokeRegistry()->RegisterInterface(&zbivTypeInfo_IzbivTestCalls());
    return true;
  }();
  (void)registered;
  return zbivTypeInfo_IzbivTestCalls();
}

// A registry that belongs to one test, so that its registrations leave the process-wide one as it
// was.
TzbIntf<IzbInvokeRegistry> Fresh() { return TzbIntf<IzbInvokeRegistry>(zbNew<TzbInvokeRegistry>()); }

// The EXPECT does not stop the caller, so the proxy may come back empty; callers check it before
// they use it.
TzbIntf<IzbInvokeProxy> ProxyOf(const TGUID& aIID, IInterface* aTarget) {
  TzbIntf<IzbInvokeProxy> proxy;
  EXPECT_EQ(zbGetInvokeRegistry()->CreateInvokeProxy(aIID, aTarget, proxy), S_OK);
  return proxy;
}

// Keeps what it is handed: the method and the value pointers of each call.
class TCapture : public TzbInterfacedObject, public IzbInvokeDispatcher {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbInvokeDispatcher>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // The array holds one pointer more than there are parameters, the last being the place of the
  // result. Only the pointers are kept, so the values have to be read or written in fOnDispatch,
  // while the call is still running.
  void Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) override {
    fMethod = aMethod;
    fParams.assign(aParams, aParams + aMethod->imeParamCount + 1);
    if (fOnDispatch) fOnDispatch(*aMethod, aParams);
  }
  const TzbIntfMethEntry* fMethod = nullptr;
  std::vector<void*> fParams;
  std::function<void(const TzbIntfMethEntry&, void**)> fOnDispatch;
};

// Counts the calls it sees and lets them through, or answers fFail.
class TInterceptor : public TzbInterfacedObject, public IzbInvokeInterceptor {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbInvokeInterceptor>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // A call is counted before it is refused, so fCalls includes those answered with fFail. Without
  // aFrame->Invoke() the call does not reach the target.
  HRESULT Intercept(const TzbIntfMethEntry* aMethod, void**, IzbCallFrame* aFrame) override {
    ++fCalls;
    {
      std::lock_guard<std::mutex> guard(fLastLock);  // calls may come from several threads
      fLast = aMethod->imeName;
    }
    if (fFail != S_OK) return fFail;
    return aFrame->Invoke();
  }
  std::atomic<int> fCalls{0};
  std::mutex fLastLock;
  std::string fLast;
  HRESULT fFail = S_OK;
};

class TStatsComponent : public TzbComponent {
  ZB_CLASS(TStatsComponent, TzbComponent)

 public:
  using TzbComponent::TzbComponent;
  // Two known texts, which a later test expects back as a text array through a frame.
  void GetStatsValues(TStringList& aList) override {
    aList.Add("3");
    aList.Add("17");
  }
};

// An unchecked cast: T has to be the type the value is really stored as, for example uint8_t for
// an enumeration or a boolean.
template <class T>
T& At(void* aValue) {
  return *static_cast<T*>(aValue);
}

// ---------------------------------------------------------------------------
// Registration

TEST(zbivRegistry, StartUpRegistersTheAdministrationInterfacesInOrder) {
  // The names are gathered in registration order, since the order is part of what is checked.
  std::vector<std::string> names;
  EXPECT_EQ(zbGetInvokeRegistry()->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    names.push_back(aMeta.imdName);
    return S_OK;
  }),
            S_OK);
  names.resize(std::min<size_t>(names.size(), 12));  // interfaces other tests register come later
  EXPECT_EQ(names, (std::vector<std::string>{
                       "IInterface", "IzbInvokable", "IzbComponentInfo31000", "IzbLoggableComponentInfo31000",
                       "IzbStateComponentInfo31000", "IzbLoggedInUser31000", "IzbModifyUser31000",
                       "IzbLoggedInAdministrator31000", "IzbAbstractSecurityMonitorComponentInfo31000",
                       "IzbSecurityExtender31000", "IzbAbstractDatabase31000", "IzbAbstractServerObject41100"}));
  for (const TGUID& iid : {IzbComponentInfo31000::IID, IzbLoggedInAdministrator31000::IID,
                           IzbAbstractServerObject41100::IID})
    EXPECT_EQ(zbGetInvokeRegistry()->HasInterfaceRTTI(iid), S_OK);
}

TEST(zbivRegistry, RegistersParentsFirstAndEachInterfaceOnce) {
  auto registry = Fresh();
  // The return value is the interface's index. The two parents were registered on the way and have
  // 0 and 1, so this one gets 2, and gets 2 again when it is repeated.
  EXPECT_EQ(registry->RegisterInterface(&zbivTypeInfo_IzbComponentInfo31000()), 2);
  EXPECT_EQ(registry->RegisterInterface(&zbivTypeInfo_IzbComponentInfo31000()), 2);
  EXPECT_EQ(registry->RegisterInterface(&zbivTypeInfoIInterface()), 0);
  EXPECT_EQ(registry->RegisterInterface(&zbivTypeInfoIzbInvokable()), 1);
  int seen = 0;
  registry->IterateMetaData([&](TzbIntfMetaData&) {
    ++seen;
    return S_OK;
  });
  EXPECT_EQ(seen, 3);
  // The root without identifier is found by name only.
  EXPECT_EQ(registry->HasInterfaceRTTI(GUID_NULL), S_FALSE);
  EXPECT_EQ(registry->HasInterfaceRTTI(IInterface::IID), S_FALSE);  // no method information
  EXPECT_EQ(registry->HasInterfaceRTTI(IzbModifyUser31000::IID), S_FALSE);  // not registered
  EXPECT_EQ(registry->HasInterfaceRTTI(IzbComponentInfo31000::IID), S_OK);
  // IterateMetaData stops at the first failure.
  int calls = 0;
  // S_FALSE is a success code, so the first call lets the iteration go on and the second ends it
  // with E_ABORT.
  EXPECT_EQ(registry->IterateMetaData([&](TzbIntfMetaData&) { return ++calls == 2 ? E_ABORT : S_FALSE; }), E_ABORT);
  EXPECT_EQ(calls, 2);
  // An empty registry does not reach the callback, so its E_ABORT is not seen.
  EXPECT_EQ(Fresh()->IterateMetaData([](TzbIntfMetaData&) { return E_ABORT; }), S_OK);
}

TEST(zbivRegistry, BadRegistrationsRaise) {
  auto registry = Fresh();
  try {
    registry->RegisterInterface(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "no type info");
  }
  TzbIntfTypeInfo notIntf;
  notIntf.itInfo.tiKind = tkRecord;
  try {
    registry->RegisterInterface(&notIntf);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "type info not an interface");
  }
  // A copy is altered, because the generated description is shared. Index 1 is the first declared
  // parameter, after Self at 0.
  TzbIntfTypeInfo noType = zbivTypeInfo_IzbLoggedInUser31000();
  noType.itMethods[5].mtParams[1].ptInfo = nullptr;
  EXPECT_THROW(registry->RegisterInterface(&noType), Exception);
  // The failed registration must not leave an interface that can be found.
  EXPECT_EQ(registry->HasInterfaceRTTI(IzbLoggedInUser31000::IID), S_FALSE);
}

TEST(zbivRegistry, SafeCallInterfacesGetNoDefaultFactories) {
  // One method of a copy is switched to safecall, which is enough to mark the interface. Its
  // method information stays available, but a proxy and a stub are refused.
  TzbIntfTypeInfo safe = zbivTypeInfo_IzbAbstractDatabase31000();
  safe.itMethods[0].mtCC = ccSafeCall;
  auto registry = Fresh();
  registry->RegisterInterface(&safe);
  EXPECT_EQ(registry->HasInterfaceRTTI(IzbAbstractDatabase31000::IID), S_OK);
  TzbivRecording recording;
  TzbIntf<IInterface> target(zbivNewRecorder_zbsdServerServices(IzbAbstractDatabase31000::IID, recording));
  TzbIntf<IzbInvokeProxy> proxy;
  EXPECT_EQ(registry->CreateInvokeProxy(IzbAbstractDatabase31000::IID, target.Get(), proxy), E_NOINTERFACE);
  TzbIntf<IzbInvokeStub> stub;
  EXPECT_EQ(registry->CreateInvokeStub(IzbAbstractDatabase31000::IID, nullptr, stub), E_NOINTERFACE);
  // This interface was not registered here; the answer is the same as for a registered one without
  // a factory.
  EXPECT_EQ(registry->CreateInvokeProxy(IzbModifyUser31000::IID, target.Get(), proxy), E_NOINTERFACE);

  // An explicit factory serves it.
  TzbIntfMetaData* meta = nullptr;
  // The factory needs the registry's own metadata entry, so its address is taken during the
  // iteration. The entry belongs to the registry, which has to stay alive as long as the pointer
  // is used.
  registry->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    if (aMeta.imdInterfaceID == IzbAbstractDatabase31000::IID) meta = &aMeta;
    return S_OK;
  });
  ASSERT_NE(meta, nullptr);
  TzbIntf<IzbInvokeProxyFactory> factory(zbNew<TzbDynamicInvokeProxyFactory>(meta));
  registry->RegisterInvokeProxyFactory(factory.Get());
  EXPECT_EQ(registry->CreateInvokeProxy(IzbAbstractDatabase31000::IID, target.Get(), proxy), S_OK);
}

// ---------------------------------------------------------------------------
// Frames

TEST(zbivRegistry, FramesOnlyForTheInterfacesOwnMethods) {
  // Declared before the target because the recorder writes into it, and locals are destroyed in
  // reverse order. The same holds for the other recordings below.
  TzbivRecording recording;
  TzbIntf<IInterface> target(zbivNewRecorder_zbsdServerServices(IzbAbstractDatabase31000::IID, recording));
  auto proxy = ProxyOf(IzbAbstractDatabase31000::IID, target.Get());
  ASSERT_TRUE(proxy);
  const TzbIntfMethEntry* method = nullptr;
  void** params = nullptr;
  TzbIntf<IzbCallFrame> frame;
  // Slots 0 and 2 belong to the root, 4 is just past the interface's one method, and 100 is far
  // outside.
  for (uint32_t slot : {0u, 2u, 4u, 100u})
    EXPECT_EQ(proxy->CreateCallFrame(slot, method, params, frame), RPC_E_INVALIDMETHOD) << slot;
  ASSERT_EQ(proxy->CreateCallFrame(3, method, params, frame), S_OK);
  EXPECT_EQ(method->imeName, "GetTablesNeedingPack");

  TzbIntfMetaData* other = nullptr;
  zbGetInvokeRegistry()->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    if (aMeta.imdInterfaceID == IzbAbstractServerObject41100::IID) other = &aMeta;
    return S_OK;
  });
  ASSERT_NE(other, nullptr);
  TzbIntf<IzbCallFrame> wrong;
  // This entry also has slot 3 but comes from another interface, so a check of the slot number
  // alone would let it pass.
  EXPECT_EQ(proxy->CreateCallFrameFor(&other->imdMethods[3], params, wrong), RPC_E_INVALIDMETHOD);
  EXPECT_EQ(proxy->CreateCopiedCallFrame(&other->imdMethods[3], params, params, wrong), RPC_E_INVALIDMETHOD);
  EXPECT_EQ(proxy->CreateCallFrameFor(method, params, wrong), S_OK);
}

TEST(zbivRegistry, AStubHandsTheDispatcherPointersBySlot) {
  TzbIntf<TCapture> capture(zbNew<TCapture>());
  TzbIntf<IzbInvokeStub> stub;
  ASSERT_EQ(zbGetInvokeRegistry()->CreateInvokeStub(IzbLoggedInAdministrator31000::IID, capture.Get(), stub), S_OK);
  auto admin = stub.Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(admin);
  // Index 1 is the name and index 2 the result, one past the two parameters Self and name. The
  // byte written there is what UserExists returns below as true.
  capture->fOnDispatch = [](const TzbIntfMethEntry& aMethod, void** aParams) {
    EXPECT_EQ(At<std::string>(aParams[1]), "alice");
    EXPECT_EQ(aMethod.imeResult.ipeInfo->tiKind, tkEnumeration);
    At<uint8_t>(aParams[2]) = 1;
  };
  EXPECT_TRUE(admin->UserExists("alice"));
  ASSERT_NE(capture->fMethod, nullptr);
  EXPECT_EQ(capture->fMethod->imeName, "UserExists");
  EXPECT_EQ(capture->fMethod->imePos, 5u);
  // Self, the name and the place of the result.
  ASSERT_EQ(capture->fParams.size(), 3u);
  EXPECT_EQ(capture->fMethod->imeSelfParam, 0);
  EXPECT_EQ(capture->fMethod->imeResult.ipePos, 2);
  EXPECT_EQ(capture->fMethod->imeResultIn, riEAX);
  // The stub answers the dispatcher for itself, and counts on it.
  EXPECT_EQ(admin.Query<IzbInvokeDispatcher>().Get(), static_cast<IzbInvokeDispatcher*>(capture.Get()));
}

TEST(zbivRegistry, AFrameOnALocalComponentLeavesTheTextArrayAtTheResult) {
  // The component is declared first so that it outlives the interface, the proxy and the frame
  // made from it.
  std::unique_ptr<TStatsComponent> component(new TStatsComponent(nullptr));
  TzbIntf<IzbComponentInfo31000> info = component->GetComponentInfo();
  auto proxy = ProxyOf(IzbComponentInfo31000::IID, info.Get());
  ASSERT_TRUE(proxy);
  const TzbIntfMethEntry* method = nullptr;
  void** params = nullptr;
  TzbIntf<IzbCallFrame> frame;
  ASSERT_EQ(proxy->CreateCallFrame(8, method, params, frame), S_OK);
  EXPECT_EQ(method->imeName, "GetStatsValues");
  EXPECT_EQ(method->imeResultIn, riInParam);
  ASSERT_EQ(frame->Invoke(), S_OK);
  // The text array is handed over as a parameter, so its place in params is looked up by the
  // declared position -2. A value of -1 means it was not found, which the ASSERT catches before it
  // is used as an index.
  int16_t resultPos = -1;
  for (const auto& param : method->imeParams)
    if (param.ipeOrgPos == -2) resultPos = param.ipePos;
  ASSERT_GE(resultPos, 0);
  EXPECT_EQ(zbivLoad<std::vector<std::string>>(params[resultPos]), (std::vector<std::string>{"3", "17"}));
}

TEST(zbivRegistry, VarAndOutValuesComeBackAndFailuresRaise) {
  TestCalls();
  TzbivRecording recording;
  TzbIntf<IInterface> target(zbivNewRecorder_zbivTestCalls(IzbivTestCalls::IID, recording));
  // Positions here count declared parameters from 0, while params has Self at index 0; position 0
  // of Swap is therefore params[1]. Slots 4, 5 and 7 are Swap, Fill and Echo.
  recording.fAnswer = [&](uint32_t, int aPos, const TzbTypeInfo&, void* aValue) {
    if (recording.fSlot == 4 && aPos == 0) At<std::u16string>(aValue) = u"back";
    if (recording.fSlot == 4 && aPos == 1) At<int64_t>(aValue) = -5;
    if (recording.fSlot == 5 && aPos == 0) At<Variant>(aValue) = Variant(int32_t(42));
    if (recording.fSlot == 5 && aPos == 1) At<TzbIntf<IInterface>>(aValue) = target;
    if (recording.fSlot == 5 && aPos == 2) zbivStore<std::vector<std::string>>(aValue, {"x", "y"});
    if (recording.fSlot == 7) throw EzbInvokeException("target failed");
  };
  auto proxy = ProxyOf(IzbivTestCalls::IID, target.Get());
  ASSERT_TRUE(proxy);
  const TzbIntfMethEntry* method = nullptr;
  void** params = nullptr;
  TzbIntf<IzbCallFrame> frame;

  ASSERT_EQ(proxy->CreateCallFrame(4, method, params, frame), S_OK);  // Swap(var text, var number)
  At<std::u16string>(params[1]) = u"there";
  // A value beyond 32 bits, so that a parameter cut to half its size would show.
  At<int64_t>(params[2]) = 1LL << 40;
  ASSERT_EQ(frame->Invoke(), S_OK);
  // The recorder keeps its own copy of what came in, so it still has the old text after the answer
  // has replaced it in the frame.
  EXPECT_EQ(zbivLoad<std::u16string>(recording.fArgs.at(0)->Ptr()), u"there");
  EXPECT_EQ(zbivLoad<int64_t>(recording.fArgs.at(1)->Ptr()), 1LL << 40);
  EXPECT_EQ(At<std::u16string>(params[1]), u"back");
  EXPECT_EQ(At<int64_t>(params[2]), -5);

  ASSERT_EQ(proxy->CreateCallFrame(5, method, params, frame), S_OK);  // Fill(out, out, out)
  ASSERT_EQ(frame->Invoke(), S_OK);
  EXPECT_EQ(At<Variant>(params[1]).AsInteger(), 42);
  // Both sides are asked for the same interface before the pointers are compared, because pointers
  // to different interfaces of one object need not be equal.
  EXPECT_EQ(At<TzbIntf<IInterface>>(params[2]).Query<IzbivTestCalls>().Get(), target.Query<IzbivTestCalls>().Get());
  EXPECT_EQ(zbivLoad<std::vector<std::string>>(params[3]), (std::vector<std::string>{"x", "y"}));

  ASSERT_EQ(proxy->CreateCallFrame(7, method, params, frame), S_OK);  // Echo
  // An exception of the target passes through Invoke as it is and is not turned into a status.
  EXPECT_THROW(frame->Invoke(), EzbInvokeException);
}

TEST(zbivRegistry, FreeingAFrameEndsItsValuesOnceAndNeverSelf) {
  TestCalls();
  TzbivRecording recording;
  TzbIntf<IInterface> target(zbivNewRecorder_zbivTestCalls(IzbivTestCalls::IID, recording));
  TzbIntf<IInterface> held(zbivNewRecorder_zbivTestCalls(IzbivTestCalls::IID, recording));
  // The casts reach the reference counts. The counts are noted before there is a proxy or a frame,
  // so each reference taken later has to be given back to reach them again.
  auto* heldObject = dynamic_cast<TzbInterfacedObject*>(held.Get());
  auto* targetObject = dynamic_cast<TzbInterfacedObject*>(target.Get());
  const int32_t heldBefore = heldObject->RefCount();
  const int32_t targetBefore = targetObject->RefCount();
  auto proxy = ProxyOf(IzbivTestCalls::IID, target.Get());
  {
    const TzbIntfMethEntry* method = nullptr;
    void** params = nullptr;
    TzbIntf<IzbCallFrame> frame;
    ASSERT_EQ(proxy->CreateCallFrame(5, method, params, frame), S_OK);  // Fill: variant, interface, array
    // Self is a plain pointer that holds no reference. A frame that released it on its end would
    // take one too many from the target, which the last check would show.
    At<IInterface*>(params[method->imeSelfParam]) = target.Get();       // uncounted
    At<Variant>(params[1]) = Variant(std::u16string(u"a text long enough to live on the heap"));
    // This is a counted reference, hence one more on the held object; the copied frame below adds
    // another of its own.
    At<TzbIntf<IInterface>>(params[2]) = held;
    zbivStore<std::vector<std::string>>(params[3], {"one", "two"});
    EXPECT_EQ(heldObject->RefCount(), heldBefore + 1);

    // A copied frame takes its own copies.
    void** copied = nullptr;
    TzbIntf<IzbCallFrame> copy;
    ASSERT_EQ(proxy->CreateCopiedCallFrame(method, params, copied, copy), S_OK);
    EXPECT_EQ(heldObject->RefCount(), heldBefore + 2);
    // Self is copied as a pointer, without a reference, also in the copied frame.
    EXPECT_EQ(At<IInterface*>(copied[method->imeSelfParam]), target.Get());
    EXPECT_EQ(zbivLoad<std::vector<std::string>>(copied[3]), (std::vector<std::string>{"one", "two"}));
  }
  // Both frames have ended with the block and given back one reference each. The proxy still lives
  // and is reset before the target's count is compared.
  EXPECT_EQ(heldObject->RefCount(), heldBefore);
  proxy.Reset();
  EXPECT_EQ(targetObject->RefCount(), targetBefore);
}

// ---------------------------------------------------------------------------
// The invoke wrapper

TEST(zbivRegistry, AWrapperMakesEachInterfaceOnceAndInterceptsEveryCall) {
  TestCalls();
  TzbivRecording recording;
  // The answer 7 differs from the sum 2 + 3, so it can only have come from the recorder. Other
  // results stay as the box was set up, which is why Check(0) gives S_OK.
  recording.fAnswer = [&](uint32_t aSlot, int aPos, const TzbTypeInfo&, void* aValue) {
    if (aSlot == 3 && aPos == -2) At<int32_t>(aValue) = 7;
  };
  TzbIntf<IInterface> target(zbivNewRecorder_zbivTestCalls(IzbivTestCalls::IID, recording));
  TzbIntf<TInterceptor> interceptor(zbNew<TInterceptor>());
  TzbIntf<IInterface> wrapper;
  ASSERT_EQ(zbGetInvokeRegistry()->CreateInvokeWrapper(target.Get(), interceptor.Get(), wrapper), S_OK);
  auto calls = wrapper.Query<IzbivTestCalls>();
  ASSERT_TRUE(calls);
  EXPECT_EQ(wrapper.Query<IzbivTestCalls>().Get(), calls.Get());
  // What the wrapper hands out is a stub and not the target's own interface; otherwise calls would
  // bypass the interceptor.
  EXPECT_NE(static_cast<IInterface*>(calls.Get()), static_cast<IInterface*>(target.Query<IzbivTestCalls>().Get()));

  EXPECT_EQ(calls->Add(2, 3), 7);
  EXPECT_EQ(interceptor->fCalls, 1);
  EXPECT_EQ(interceptor->fLast, "Add");
  EXPECT_EQ(zbivLoad<int32_t>(recording.fArgs.at(0)->Ptr()), 2);
  EXPECT_EQ(zbivLoad<int32_t>(recording.fArgs.at(1)->Ptr()), 3);
  EXPECT_EQ(calls->Check(0), S_OK);
  EXPECT_EQ(interceptor->fCalls, 2);

  // A failure: the status of a status method, an exception otherwise.
  interceptor->fFail = E_ABORT;
  const int before = recording.fCalls;
  // Check returns a status and can carry the failure itself. Add returns a number, so its failure
  // has to be raised.
  EXPECT_EQ(calls->Check(1), E_ABORT);
  EXPECT_THROW(calls->Add(1, 1), EzbInvokeException);
  // Both refused calls were stopped before the target.
  EXPECT_EQ(recording.fCalls, before);

  // Interfaces the registry does not know, or the object lacks.
  void* obj = nullptr;
  EXPECT_EQ(wrapper->QueryInterface(IzbWriter::IID, &obj), E_NOINTERFACE);
  EXPECT_EQ(wrapper->QueryInterface(IzbModifyUser31000::IID, &obj), E_NOINTERFACE);
}

// ---------------------------------------------------------------------------
// The generated tables against the C++ interfaces

// Any object stands for a plain interface.
IInterface* NewRecorder(const TGUID& aIID, TzbivRecording& aRecording) {
  // The generated factories are asked in turn and give null for an interface that is not theirs. A
  // bare IInterface is served first, by the recorder of the test calls; an unknown interface gives
  // null.
  if (aIID == IInterface::IID) return zbivNewRecorder_zbivTestCalls(IzbivTestCalls::IID, aRecording);
  for (auto make : {&zbivNewRecorder_zbllComponent, &zbivNewRecorder_zbllStateComponent,
                    &zbivNewRecorder_zbsdServerEngine, &zbivNewRecorder_zbsdServerServices,
                    &zbivNewRecorder_zbivTestCalls, &zbivNewRecorder_zbmrTypes})
    if (IInterface* made = make(aIID, aRecording)) return made;
  return nullptr;
}

// A value of the type that tells calls apart: made from the slot and position.
void Sample(const TzbTypeInfo& aType, uint32_t aSlot, int aPos, void* aValue, TzbivRecording& aRecording) {
  // Sixteen numbers per slot keep the values apart: the result at -2 takes offset 1 and the first
  // parameter offset 3, so slot 5, position 0 gives 5 * 16 + 3 = 83. Positions above 12 would run
  // into the next slot's numbers.
  const int32_t seed = static_cast<int32_t>(aSlot * 16 + static_cast<uint32_t>(aPos + 3));
  const std::string text = "v" + std::to_string(seed);
  switch (aType.tiKind) {
    case tkInteger:
      At<int32_t>(aValue) = seed;
      return;
    case tkEnumeration:
      // Stays within the type: an odd seed gives 1, an even one 2, or 0 where the largest value is
      // 1, as for a boolean.
      At<uint8_t>(aValue) = static_cast<uint8_t>(seed % 2 ? 1 : (aType.tiMaxValue > 1 ? 2 : 0));
      return;
    case tkInt64:
      // Shifted above the lower 32 bits, so that a value cut to 32 bits would come out as 0.
      At<int64_t>(aValue) = int64_t(seed) << 33;
      return;
    case tkFloat:
      At<double>(aValue) = seed + 0.5;
      return;
    case tkLString:
      At<std::string>(aValue) = text;
      return;
    case tkUString:
      At<std::u16string>(aValue) = std::u16string(text.begin(), text.end());
      return;
    case tkVariant:
      At<Variant>(aValue) = Variant(seed);
      return;
    case tkRecord:
      At<TGUID>(aValue).D1 = static_cast<uint32_t>(seed);
      return;
    case tkDynArray:
      // An array of integers is handled as bytes, with 0 and 255 among them to show a stop at a
      // zero or a wrong sign. Other arrays are taken as texts.
      if (aType.tiElement->tiKind == tkInteger)
        zbivStore<std::vector<uint8_t>>(aValue, {static_cast<uint8_t>(seed), 0, 255});
      else
        zbivStore<std::vector<std::string>>(aValue, {text, text + "b"});
      return;
    case tkInterface:
      // The new object writes into the same recording as the target under test.
      At<TzbIntf<IInterface>>(aValue) = TzbIntf<IInterface>(NewRecorder(aType.tiInterfaceID, aRecording));
      return;
    default:
      FAIL() << "no sample of kind " << int(aType.tiKind);
  }
}

// Values compared as a peer would see them; interfaces by object.
std::string Seen(const TzbTypeInfo& aType, const void* aValue) {
  // An interface has no bytes to compare, so its identity is used: asking an object for IInterface
  // gives the same pointer, whichever of its interfaces one starts from.
  if (aType.tiKind == tkInterface) {
    const auto& intf = *static_cast<const TzbIntf<IInterface>*>(aValue);
    return "object " + std::to_string(reinterpret_cast<uintptr_t>(intf.Query<IInterface>().Get()));
  }
  TzbMemoryStream stream;
  TzbIntf<TzbTaggedWriter> writer(zbNew<TzbTaggedWriter>(stream));
  EXPECT_EQ(zbWriteTypedValue(*writer.Get(), aType, aValue), S_OK);
  // The writer buffers, so it is flushed before the stream's memory is read. The size is passed
  // along because the bytes may contain zeros.
  writer->FlushBuffer();
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TEST(zbivRegistry, GeneratedSlotsMatchTheCppInterfaces) {
  TestCalls();
  std::vector<TzbivCppSlot> slots;
  for (auto list : {&zbivCppSlots_zbllComponent, &zbivCppSlots_zbllStateComponent, &zbivCppSlots_zbsdServerEngine,
                    &zbivCppSlots_zbsdServerServices, &zbivCppSlots_zbivTestCalls, &zbivCppSlots_zbmrTypes})
    for (const TzbivCppSlot& slot : list()) slots.push_back(slot);
  int checked = 0;
  zbGetInvokeRegistry()->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    for (const TzbivCppSlot& slot : slots) {
      if (!(slot.csInterfaceID == aMeta.imdInterfaceID)) continue;
      // A slot of -1 comes from a member that is not virtual. Such a slot, or one past the table,
      // is reported and skipped before it can be used as an index.
      if (slot.csSlot < 0 || slot.csSlot >= static_cast<long>(aMeta.imdMethods.size())) {
        ADD_FAILURE() << aMeta.imdName << "." << slot.csName << " has C++ slot " << slot.csSlot;
        continue;
      }
      EXPECT_EQ(aMeta.imdMethods[static_cast<size_t>(slot.csSlot)].imeName, slot.csName) << aMeta.imdName;
      ++checked;
    }
    // An interface with run-time information has one entry in it for each slot of its own, after
    // those it inherits.
    if (aMeta.imdRtti) { EXPECT_EQ(aMeta.imdMethods.size(), aMeta.imdNumAnc + aMeta.imdRtti->irMethods.size()); }
    return S_OK;
  });
  // Fails also when an interface from the generated lists is not registered, since its slots would
  // then be compared with nothing.
  EXPECT_EQ(checked, static_cast<int>(slots.size()));
}

TEST(zbivRegistry, EveryMethodCallsThroughStubFrameAndInvoker) {
  TestCalls();
  std::vector<TzbIntfMetaData*> metas;
  zbGetInvokeRegistry()->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    if (aMeta.imdRtti) metas.push_back(&aMeta);
    return S_OK;
  });
  // The ten administration interfaces after the two roots, and the test calls. Without this floor
  // an empty registry would pass the loop below.
  ASSERT_GE(metas.size(), 11u);
  for (TzbIntfMetaData* meta : metas) {
    TzbivRecording recording;
    std::map<std::pair<uint32_t, int>, std::string> answered;  // what the target answered
    recording.fAnswer = [&](uint32_t aSlot, int aPos, const TzbTypeInfo& aType, void* aValue) {
      // The 100 added to the slot keeps answers apart from arguments: for slot 3, position 0, the
      // seed sent is 51 and the one answered 1651. A parameter left unchanged by the call is thus
      // noticed.
      Sample(aType, aSlot + 100, aPos, aValue, recording);
      answered[std::make_pair(aSlot, aPos)] = Seen(aType, aValue);
    };
    TzbIntf<IInterface> target(NewRecorder(meta->imdInterfaceID, recording));
    ASSERT_TRUE(target) << meta->imdName;
    TzbIntf<TInterceptor> interceptor(zbNew<TInterceptor>());
    TzbIntf<IInterface> wrapper;
    zbGetInvokeRegistry()->CreateInvokeWrapper(target.Get(), interceptor.Get(), wrapper);
    void* stub = nullptr;
    ASSERT_EQ(wrapper->QueryInterface(meta->imdInterfaceID, &stub), S_OK) << meta->imdName;
    // QueryInterface has already added a reference to the raw pointer, and Attach takes that one
    // over. The upcast goes through the generated code because the C++ type is not known here.
    TzbIntf<IInterface> stubRef = TzbIntf<IInterface>::Attach(meta->imdRtti->irUpcast(stub));

    for (uint32_t slot = meta->imdNumAnc; slot < meta->imdMethods.size(); ++slot) {
      const TzbIntfMethEntry& method = meta->imdMethods[slot];
      SCOPED_TRACE(meta->imdName + "." + method.imeName);
      std::vector<std::unique_ptr<TzbivBox>> args(method.imeDeclaredCount);
      std::vector<void*> argPtrs(method.imeDeclaredCount);
      std::map<int, std::string> sent;
      // The result is described in one of two places: in imeResult when it has a type there, or by
      // the parameter with position -2, which takes precedence in the loop below.
      const TzbIntfParamEntry* resultEntry = method.imeResult.ipeInfo ? &method.imeResult : nullptr;
      for (const TzbIntfParamEntry& param : method.imeParams) {
        if (param.ipeOrgPos == -2) resultEntry = &param;
        // Leaves out Self and a result passed as a parameter, whose negative positions must not
        // index args.
        if (param.ipeOrgPos < 0) continue;
        args[param.ipeOrgPos] = std::make_unique<TzbivBox>(*param.ipeInfo);
        // Out parameters keep their initial value, as they carry nothing into the call.
        if (!(param.ipeFlags & pfOut)) Sample(*param.ipeInfo, slot, param.ipeOrgPos, args[param.ipeOrgPos]->Ptr(), recording);
        argPtrs[param.ipeOrgPos] = args[param.ipeOrgPos]->Ptr();
        // Taken before the call, because a var parameter is overwritten by the answer.
        sent[param.ipeOrgPos] = Seen(*param.ipeInfo, argPtrs[param.ipeOrgPos]);
      }
      std::unique_ptr<TzbivBox> result;
      if (resultEntry) result = std::make_unique<TzbivBox>(*resultEntry->ipeInfo);
      answered.clear();
      const int calls = interceptor->fCalls;
      // The generated invoker makes the C++ call on the stub, which passes through the interceptor
      // and a frame to the recorder and back. A procedure gets a null result pointer.
      method.imeRtti->mrInvoke(stub, argPtrs.data(), result ? result->Ptr() : nullptr);

      EXPECT_EQ(interceptor->fCalls, calls + 1);
      EXPECT_EQ(recording.fSlot, slot);
      for (const TzbIntfParamEntry& param : method.imeParams) {
        if (param.ipeOrgPos < 0) continue;
        // What went in is compared with the recorder's copy. A var parameter is checked here and
        // once more below, where it has to hold the answer.
        if (!(param.ipeFlags & pfOut)) {
          ASSERT_TRUE(recording.fArgs.count(param.ipeOrgPos)) << param.ipeName;
          EXPECT_EQ(Seen(*param.ipeInfo, recording.fArgs.at(param.ipeOrgPos)->Ptr()), sent[param.ipeOrgPos])
              << param.ipeName;
        }
        if (param.ipeFlags & (pfOut | pfVar)) {
          EXPECT_EQ(Seen(*param.ipeInfo, argPtrs[param.ipeOrgPos]), answered[std::make_pair(slot, int(param.ipeOrgPos))])
              << param.ipeName;
        }
      }
      if (result) { EXPECT_EQ(Seen(*resultEntry->ipeInfo, result->Ptr()), answered[std::make_pair(slot, -2)]); }
    }
  }
}

// ---------------------------------------------------------------------------
// Threads

TEST(zbivRegistryThreads, AStubServesEightThreadsAtOnce) {
  TestCalls();
  std::atomic<int> answered{0};
  // A target of its own: the recorder keeps one call at a time.
  class TAdder : public TzbInterfacedObject, public IzbivTestCalls {
   public:
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
      if (zbQueryInterfaces<IzbivTestCalls>(this, aIID, aObj)) return S_OK;
      return TzbInterfacedObject::QueryInterface(aIID, aObj);
    }
    // Works from its arguments alone, with no state for the threads to share, and gives each of
    // them a sum it can check.
    int32_t Add(int32_t aLeft, int32_t aRight) override { return aLeft + aRight; }
    void Swap(std::u16string&, int64_t&) override {}
    void Fill(Variant&, TzbIntf<IzbivTestCalls>&, std::vector<std::string>&) override {}
    double Scale(double aValue, const TGUID&, IzbivTestCalls*) override { return aValue; }
    std::u16string Echo(const std::u16string& aText, const Variant&) override { return aText; }
    HRESULT Check(int32_t aCode) override { return aCode; }
  };
  // The cast settles through which base the object becomes an IInterface.
  TzbIntf<IInterface> target(static_cast<IzbivTestCalls*>(zbNew<TAdder>()));
  TzbIntf<TInterceptor> interceptor(zbNew<TInterceptor>());
  TzbIntf<IInterface> wrapper;
  zbGetInvokeRegistry()->CreateInvokeWrapper(target.Get(), interceptor.Get(), wrapper);
  std::vector<std::thread> threads;
  // Holds the threads back until all eight exist, so that their first queries really fall
  // together.
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, as the loop changes t while earlier threads are
    // running.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      auto calls = wrapper.Query<IzbivTestCalls>();  // the first queries race to make the stub
      for (int i = 0; i < 200; ++i) {
        if (calls->Add(t, i) == t + i) ++answered;
        // A wrong text ends the thread early, and the totals below then fall short.
        if (calls->Echo(u"thread", Variant(t)) != u"thread") return;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  // One correct sum per round makes 8 * 200 = 1600. The interceptor sees Add and Echo in each
  // round, 3200 calls, so none bypassed it and no count was lost.
  EXPECT_EQ(answered, 8 * 200);
  EXPECT_EQ(interceptor->fCalls, 8 * 200 * 2);
}

}  // namespace

// The invokable and dispatch kinds of interface handler over the channel
// loop: calls through the class proxy, the channel, the exit and the class
// stub reach a served object and come back with their values, and requests
// a peer could send wrongly get their codes before anything is called.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "remoting/zbpsdDispatch.h"
#include "remoting/zbivValues.h"
#include "remoting/zbpsiInvokable.h"
#include "remoting/zbrbErrorInfo.h"
#include "remoting/zbrbVariantFiler.h"
#include "remoting/zbrdClass.h"
#include "tests/remoting/fuzz/zbpsStubRequestFuzzEntries.h"
#include "tests/remoting/zbivTestCalls.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"
#include "tests/remoting/zbrpChannelLoop.h"
#include "zbiv/zbivTestCallsInvoke.h"

namespace {

using namespace zbrpLoop;
using zbpsFuzz::FillLater;
using zbpsFuzz::kAddTen;
using zbpsFuzz::kRaise;
using zbpsFuzz::TServedDispatch;
using zbpsFuzz::TTestCalls;

// Drives interface proxies and stubs through the channel loop within one process: Remote serves an
// object and gives back its class proxy, whose queries yield the typed interface proxies. Calls on
// those go over the channel to the stub and the served object, and results, changed arguments and
// failures come back the same way. Raw bypasses the interface proxies and writes the request by
// hand, for bodies they would not send. Before a raw call the test queries the interface once, so
// that the stub side has an interface stub to receive it. The safecall part brings an interface
// description, stub and factories of its own.
struct InterfaceKinds : ChannelLoop {
  void SetUp() override {
    ChannelLoop::SetUp();
    // Runs before each test of the fixture, so the registry has to accept the same interface
    // again.
    zbGetInvokeRegistry()->RegisterInterface(&zbivTypeInfo_IzbivTestCalls());
  }
  // A class proxy on the client for aObject served on the server.
  TzbIntf<IInterface> Remote(IInterface* aObject) {
    TzbIntf<IzbClassStub> stub;
    const TGUID channel = Serve(aObject, stub);
    // Keeps the class stub for the length of the test and lets a test cut the connection through
    // DisconnectAll.
    fStubs.push_back(stub);
    return ProxyFor(stub.Get(), channel);
  }
  // A raw interface-level call through aProxy's class proxy: the header
  // for aIID and aKind at aVersion, then aRest.
  HRESULT Raw(const TzbIntf<IInterface>& aProxy, const TGUID& aIID, const TGUID& aKind, int32_t aVersion,
              const std::function<void(IzbWriter&)>& aRest, TzbIntf<IzbReader>* aReply = nullptr) {
    // The class proxy makes the request and sends it, so a raw call takes the same channel as an
    // ordinary one and just the body differs.
    TzbIntf<IzbClassProxy> owner = aProxy.Query<IzbClassProxy>();
    TzbIntf<IzbWriter> writer;
    EXPECT_EQ(owner->CreateRequest(writer), S_OK);
    writer->WriteGuid(aIID);
    writer->WriteGuid(aKind);
    writer->WriteInteger(aVersion);
    writer->WriteInteger(int32_t{0});
    aRest(*writer.Get());
    TzbIntf<IzbReader> reader;
    // Send's result is returned unchanged, which lets tests compare the exact code. The reply
    // reader is handed out on failure too, so a caller looks at it after checking the result.
    const HRESULT result = owner->Send(writer.Get(), reader);
    if (aReply) *aReply = reader;
    return result;
  }
  std::vector<TzbIntf<IzbClassStub>> fStubs;
};

TEST_F(InterfaceKinds, InvokableCallsCarryEveryParameterKindBothWays) {
  auto* served = zbNew<TTestCalls>();
  TzbIntf<IInterface> object(static_cast<IzbivTestCalls*>(served));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IzbivTestCalls> calls = proxy.Query<IzbivTestCalls>();
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->Add(2, 40), 42);
  std::u16string text = u"ab";
  int64_t number = 21;
  calls->Swap(text, number);
  EXPECT_EQ(text, u"<ab>");
  // The served Swap puts the text in angle brackets and turns 21 into -42, so both values show
  // that they went there and back.
  EXPECT_EQ(number, -42);
  Variant value;
  // Starts out set and comes back null: an interface passed both ways can also be cleared by the
  // server.
  TzbIntf<IzbivTestCalls> self(calls);
  std::vector<std::string> list;
  calls->Fill(value, self, list);
  EXPECT_EQ(value.AsWideString(), u"filled");
  EXPECT_FALSE(self);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "yz"}));
  // The factor travels inside a GUID: 1.5 times a D1 of 3 gives 4.5. The null interface argument
  // has to pass as well.
  TGUID three;
  three.D1 = 3;
  EXPECT_DOUBLE_EQ(calls->Scale(1.5, three, nullptr), 4.5);
  EXPECT_EQ(calls->Echo(u"n=", Variant(int32_t{7})), u"n=7");
  // A failure code the method itself returns arrives as its plain result, with no exception.
  EXPECT_EQ(calls->Check(static_cast<HRESULT>(0x80041234u)), static_cast<HRESULT>(0x80041234u));
  // Add, Swap, Fill, Scale, Echo and Check make 6, so no call was repeated or answered without the
  // object.
  EXPECT_EQ(served->Calls.load(), 6);
}

TEST_F(InterfaceKinds, InvokableRequestsNamingTheWrongMethodOrParametersCallNothing) {
  auto* served = zbNew<TTestCalls>();
  TzbIntf<IInterface> object(static_cast<IzbivTestCalls*>(served));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  ASSERT_TRUE(proxy.Query<IzbivTestCalls>());  // the stub side now has the interface stub
  const uint32_t add = 3;  // Add's slot, after the three of IInterface
  struct TCase {
    const char* What;
    int32_t Version;
    int32_t Method;
    const char* Name;
    int32_t Count;
    const char* Left;
    HRESULT Expected;
  };
  // Each refused case changes one thing against a good Add request. The count 3 is one more than
  // the two arguments written after it. The first case is accepted and shows that names are
  // compared without regard to case.
  const TCase cases[] = {
      {"names in another case", 3, add, "aDD", 3, "ALEFT", S_OK},
      {"another method name", 3, add, "Swap", 3, "aLeft", RPC_E_INVALID_DATAPACKET},
      {"another parameter count", 3, add, "Add", 2, "aLeft", RPC_E_INVALID_DATAPACKET},
      {"another parameter name", 3, add, "Add", 3, "aRightish", RPC_E_INVALID_PARAMETER},
      {"no such slot", 3, 99, "Add", 3, "aLeft", RPC_E_INVALIDMETHOD},
      {"a version below 3", 2, add, "Add", 3, "aLeft", RPC_E_VERSION_MISMATCH},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Taken anew in each case because the accepted one raises the counter for those that follow.
    const int before = served->Calls.load();
    TzbIntf<IzbReader> reply;
    const HRESULT result = Raw(proxy, IzbivTestCalls::IID, zbInvokableHandlerID, c.Version, [&](IzbWriter& aWriter) {
      aWriter.WriteInteger(c.Method);
      aWriter.WriteIdent(c.Name);
      aWriter.WriteInteger(c.Count);
      aWriter.WriteIdent(c.Left);
      aWriter.WriteInteger(int32_t{5});
      aWriter.WriteIdent("aRight");
      aWriter.WriteInteger(int32_t{6});
    }, &reply);
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(served->Calls.load() - before, c.Expected == S_OK ? 1 : 0);
    // A refused request has no result to read. In the accepted one the arguments 5 and 6 give 11
    // under the result's reserved name.
    if (c.Expected == S_OK) {
      EXPECT_EQ(reply->ReadIdent(), "__Result__");
      EXPECT_EQ(reply->ReadInteger(), 11);
    }
  }
}

TEST_F(InterfaceKinds, AChannelFailureIsTheResultOfAnHResultFunctionAndRaisesElsewhere) {
  TzbIntf<IInterface> object(static_cast<IzbivTestCalls*>(zbNew<TTestCalls>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IzbivTestCalls> calls = proxy.Query<IzbivTestCalls>();
  ASSERT_TRUE(calls);
  // From here on the proxy is still valid, but its requests no longer reach an object.
  for (auto& stub : fStubs) stub->DisconnectAll();
  // Check returns an HRESULT, so the channel's failure can be its result. Add returns a number
  // that has no room for a code, so the same failure has to be raised, and both must carry the
  // same code.
  const HRESULT failed = calls->Check(S_OK);
  EXPECT_TRUE(zbFailed(failed)) << failed;
  try {
    calls->Add(1, 2);
    // Reached when Add returns normally, which would hide the lost call behind some number.
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, failed);
  }
}

TEST_F(InterfaceKinds, AnInterfaceTheInvokeRegistryDoesNotKnowFailsAtTheQuery) {
  TzbIntf<IInterface> object(static_cast<IzbivTestCalls*>(zbNew<TTestCalls>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  // A GUID made on the spot cannot be registered, so the query has to fail there and then and
  // leave raw null, before a method could be called.
  const TGUID unknown = zbCreateGUID();
  void* raw = nullptr;
  EXPECT_TRUE(zbFailed(proxy->QueryInterface(unknown, &raw)));
  EXPECT_EQ(raw, nullptr);
}

TEST_F(InterfaceKinds, AStubOfAVersionBelowThreeGetsNoInvokableProxy) {
  TzbIntf<IInterface> object(static_cast<IzbivTestCalls*>(zbNew<TTestCalls>()));
  TzbIntf<IInterface> classProxy = Remote(object.Get());
  TzbIntf<IzbClassProxy> owner = classProxy.Query<IzbClassProxy>();
  // Stands in for what the stub side announces to a new proxy: a body with version 2, one below
  // what invokable proxies need.
  zbrbTest::TReadFrom announced(zbrbTest::Written([](IzbWriter& aWriter) { aWriter.WriteInteger(int32_t{2}); }));
  TzbIntf<IInterface> proxy;
  // Goes straight to the factory registry, since a query through the class proxy would get the
  // real stub's version. The owner is a working class proxy, which leaves the version as the
  // reason for the refusal.
  EXPECT_EQ(zbGetInterfaceProxyFactoryRegistry()->CreateInterfaceProxy(
                zbInvokableHandlerID, GUID_NULL, IzbivTestCalls::IID, owner.Get(), &announced.Reader(), proxy),
            RPC_E_VERSION_MISMATCH);
  EXPECT_FALSE(proxy);
}

// --- Safecall ---------------------------------------------------------------

// The table generator writes no safecall methods, so this interface brings
// its description, invoker and calling-side stub of its own. Both sides see
// the status in C++: the served object fails by raising or by returning a
// code after installing its own error object; the caller gets the code.
class IzbpsSafeCalls : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{36784A5A-A5C4-4AF1-9DAC-9CEB3A161633}"};
  virtual HRESULT Divide(int32_t aLeft, int32_t aRight, int32_t& aQuotient) = 0;

 protected:
  ~IzbpsSafeCalls() = default;
};

// IInterface takes slots 0 to 2, so the first method of an interface derived from it has slot 3.
constexpr uint32_t kDivideSlot = 3;

// The calling side of the interface: packs the addresses of the arguments into an array and passes
// it to the dispatcher, which fills in the quotient and the status through those addresses.
class TSafeCallsStub final : public TzbRTTIInvokeStub, public IzbpsSafeCalls {
 public:
  using TzbRTTIInvokeStub::TzbRTTIInvokeStub;

  HRESULT Divide(int32_t aLeft, int32_t aRight, int32_t& aQuotient) override {
    // Without a dispatcher there is nobody to pass the call to, and the caller gets a code instead
    // of a null access.
    if (!risDispatcher) return E_UNEXPECTED;
    // The array holds addresses of values, so the interface pointer needs a variable of its own
    // that lives until Dispatch returns.
    IInterface* self = static_cast<IInterface*>(static_cast<IzbpsSafeCalls*>(this));
    const TzbIntfMethEntry& method = risMetaData->imdMethods[kDivideSlot];
    HRESULT status = S_OK;
    // One slot for each described parameter, that is Self, the two operands and the quotient, and
    // an extra last one for the status.
    std::vector<void*> params(method.imeParamCount + 1);
    for (const TzbIntfParamEntry& param : method.imeParams) {
      // ipePos says where the dispatcher expects the parameter, and ipeOrgPos which one it was in
      // the declaration, with -1 for Self. Filling by ipePos keeps this right when the two orders
      // differ.
      void*& slot = params[static_cast<size_t>(param.ipePos)];
      if (param.ipeOrgPos == -1) slot = &self;
      else if (param.ipeOrgPos == 0) slot = &aLeft;
      else if (param.ipeOrgPos == 1) slot = &aRight;
      else slot = &aQuotient;  // the function result, an out parameter on the wire
    }
    params[method.imeParamCount] = &status;
    // Returns after the call is complete, so the addresses of locals in params stay valid for as
    // long as they are used.
    risDispatcher->Dispatch(&method, params.data());
    return status;
  }

 protected:
  // The cast picks the IzbpsSafeCalls part of the object. With several bases its address can
  // differ from that of the stub, and a void pointer could not be adjusted later.
  void* DescribedInterface() noexcept override { return static_cast<IzbpsSafeCalls*>(this); }
};

// The served side of a safecall method: what the object raises becomes the
// status, so a returned failure is raised too.
void InvokeDivide(void* aTarget, void* const* aArgs, void* aResult) {
  // The quotient is written straight into the result's storage, because the description calls it
  // the function result while C++ has it as an out parameter.
  const HRESULT code = static_cast<IzbpsSafeCalls*>(aTarget)->Divide(zbivArg<int32_t>(aArgs[0]),
                                                                     zbivArg<int32_t>(aArgs[1]),
                                                                     *static_cast<int32_t*>(aResult));
  // When the object has installed its own error object, that one reaches the caller: the test
  // expects "Negative divisor" for that case and not this message.
  if (zbFailed(code)) throw EOleSysError("Divide failed", code);
}

const TzbTypeInfo& SafeCallsType() {
  // A static, because descriptions keep the address of this type information and it must stay
  // valid for the whole run.
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made;
    made.tiKind = tkInterface;
    made.tiInterfaceID = IzbpsSafeCalls::IID;
    return made;
  }();
  return info;
}

const TzbIntfTypeInfo& SafeCallsInfo() {
  // Static as well, since the type information below stores its address. The second function
  // recovers the IInterface part from a plain interface pointer, which needs the exact type for
  // the cast.
  static const TzbIntfRtti rtti{
      {{"Divide", kDivideSlot, &InvokeDivide}},
      [](void* aInterface) -> IInterface* { return static_cast<IzbpsSafeCalls*>(aInterface); },
      [](TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) -> TzbRTTIInvokeStub* {
        return zbNew<TSafeCallsStub>(aMetaData, aDispatcher);
      }};
  static const TzbIntfTypeInfo info = [] {
    // Keeps the address of aInfo, so it may be given just descriptions that outlive the
    // registration, such as the static ones used below.
    const auto param = [](const char* aName, const char* aTypeName, const TzbTypeInfo& aInfo) {
      TzbIntfParamTypeInfo made;
      made.ptName = aName;
      made.ptTypeName = aTypeName;
      made.ptInfo = &aInfo;
      return made;
    };
    TzbIntfTypeInfo made;
    made.itInfo = SafeCallsType();
    made.itName = "IzbpsSafeCalls";
    made.itUnitName = "zbpsInterfaceKindsTest";
    made.itParent = &zbivTypeInfoIzbInvokable();
    made.itMethodCount = 1;
    made.itHasMethodInfo = true;
    made.itRtti = &rtti;
    TzbIntfMethodTypeInfo divide;
    divide.mtName = "Divide";
    // The calling convention marks the method as safecall, for which the registry makes no
    // factories by itself.
    divide.mtCC = ccSafeCall;
    // Self is described as the first parameter. The quotient is missing here because it is
    // described as the Integer result further down.
    divide.mtParams = {param("Self", "IzbpsSafeCalls", SafeCallsType()), param("aLeft", "Integer", zbivTypeInteger()),
                       param("aRight", "Integer", zbivTypeInteger())};
    divide.mtIsFunction = true;
    divide.mtResultTypeName = "Integer";
    divide.mtResultInfo = &zbivTypeInteger();
    made.itMethods.push_back(std::move(divide));
    return made;
  }();
  return info;
}

// The registry makes no factories for an interface with safecall methods;
// this one registers its own.
void RegisterSafeCalls() {
  // The static's initializer runs once in the process, so tests may call this as often as they
  // like without adding the factories again.
  static const bool registered = [] {
    const TzbIntf<IzbInvokeRegistry> registry = zbGetInvokeRegistry();
    registry->RegisterInterface(&SafeCallsInfo());
    // Points at the registry's own entry, which both factories are built on. The interface
    // therefore has to be registered before the search.
    TzbIntfMetaData* meta = nullptr;
    registry->IterateMetaData([&](TzbIntfMetaData& aMeta) {
      if (aMeta.imdInterfaceID == IzbpsSafeCalls::IID) meta = &aMeta;
      // S_OK lets the iteration go on to the next entry, also after the match.
      return S_OK;
    });
    registry->RegisterInvokeStubFactory(
        TzbIntf<IzbInvokeStubFactory>(zbNew<TzbRTTIInvokeStubFactory>(meta)).Get());
    registry->RegisterInvokeProxyFactory(
        TzbIntf<IzbInvokeProxyFactory>(zbNew<TzbDynamicInvokeProxyFactory>(meta)).Get());
    return true;
  }();
  (void)registered;
}

// Two different codes, so a status shows whether it came from the raised exception or from the
// returned failure.
constexpr HRESULT kDivisionByZero = static_cast<HRESULT>(0x80040777u);
constexpr HRESULT kNegativeDivisor = static_cast<HRESULT>(0x80040778u);

class TSafeCalls : public TzbInterfacedObject, public IzbpsSafeCalls {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbpsSafeCalls>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // The divisor chooses the way to fail: 0 raises with a code, 1 raises an exception that has
  // none, and a negative one returns a code after installing an error object. Other divisors
  // divide, as in 20 / 4 = 5.
  HRESULT Divide(int32_t aLeft, int32_t aRight, int32_t& aQuotient) override {
    if (aRight == 0) throw EOleSysError("Division by zero", kDivisionByZero);
    if (aRight == 1) throw std::runtime_error("Not an EOleSysError");
    if (aRight < 0) {
      TzbIntf<IzbCreateErrorInfo> made;
      zbCreateErrorInfo(made);
      made->SetSource(u"Divider");
      made->SetDescription(u"Negative divisor");
      made->SetHelpFile(u"divide.txt");
      made->SetHelpContext(12);
      // Installed before the return, so that it is already in place when InvokeDivide turns the
      // code into an exception.
      zbSetErrorInfo(made.Query<IzbErrorInfo>().Get());
      return kNegativeDivisor;
    }
    aQuotient = aLeft / aRight;
    return S_OK;
  }
};

TEST_F(InterfaceKinds, ASafecallFailureInTheServerIsTheStatusWithTheServersErrorObject) {
  // Has to come before the query, which fails for an interface the registry does not know.
  RegisterSafeCalls();
  TzbIntf<IInterface> object(static_cast<IzbpsSafeCalls*>(zbNew<TSafeCalls>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IzbpsSafeCalls> calls = proxy.Query<IzbpsSafeCalls>();
  ASSERT_TRUE(calls);
  struct TCase {
    const char* What;
    int32_t Right;
    HRESULT Status;
    int32_t Quotient;
    const char16_t* Source;  // nullptr: no error object installed
    const char16_t* Description;
    const char16_t* HelpFile;
    uint32_t HelpContext;
  };
  // The exception without a code arrives as E_UNEXPECTED but keeps its message. Raised failures
  // have a description alone, while the object's own error object brings all four fields.
  const TCase cases[] = {
      {"success", 4, S_OK, 5, nullptr, nullptr, nullptr, 0},
      {"a raised EOleSysError", 0, kDivisionByZero, 0, u"", u"Division by zero", u"", 0},
      {"another exception", 1, E_UNEXPECTED, 0, u"", u"Not an EOleSysError", u"", 0},
      {"the object's own error object", -1, kNegativeDivisor, 0, u"Divider", u"Negative divisor", u"divide.txt", 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A stale error object of the caller's does not survive the call.
    TzbIntf<IzbCreateErrorInfo> stale;
    // Planted anew before each call. After the successful one no error object may be left, so a
    // proxy that just skipped the clearing would be found out.
    zbCreateErrorInfo(stale);
    stale->SetDescription(u"stale");
    zbSetErrorInfo(stale.Query<IzbErrorInfo>().Get());
    // A value that no case produces, so a quotient that was never written cannot pass for 5.
    int32_t quotient = -7;
    EXPECT_EQ(calls->Divide(20, c.Right, quotient), c.Status);
    if (c.Status == S_OK) EXPECT_EQ(quotient, c.Quotient);
    TzbIntf<IzbErrorInfo> installed;
    // S_FALSE means that none is installed, which is what success has to leave behind.
    ASSERT_EQ(zbGetErrorInfo(installed), c.Source ? S_OK : S_FALSE);
    if (!c.Source) continue;
    std::u16string source, description, helpFile;
    // Neither 0 nor 12, so an untouched variable fails the comparison in each case.
    uint32_t helpContext = 99;
    installed->GetSource(source);
    installed->GetDescription(description);
    installed->GetHelpFile(helpFile);
    installed->GetHelpContext(helpContext);
    EXPECT_EQ(source, c.Source);
    EXPECT_EQ(description, c.Description);
    EXPECT_EQ(helpFile, c.HelpFile);
    EXPECT_EQ(helpContext, c.HelpContext);
  }
}

// --- Dispatch ---------------------------------------------------------------

TEST_F(InterfaceKinds, DispatchNamesAndTypeInformationAreAnsweredAsTheServedObjectAnswers) {
  TzbIntf<IInterface> object(static_cast<IDispatch*>(zbNew<TServedDispatch>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IDispatch> remote = proxy.Query<IDispatch>();
  ASSERT_TRUE(remote);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  uint32_t count = 9;
  EXPECT_EQ(remote->GetTypeInfoCount(count), S_OK);
  EXPECT_EQ(count, 0u);
  void* info = &count;
  EXPECT_EQ(remote->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  // The unknown name stands between two known ones: the call as a whole reports
  // DISP_E_UNKNOWNNAME, yet both neighbours still get their IDs and the unknown one gets
  // DISPID_UNKNOWN.
  const std::u16string names[] = {u"Raise", u"Nothing", u"AddTen"};
  DISPID ids[3] = {};
  EXPECT_EQ(remote->GetIDsOfNames(GUID_NULL, names, 3, 0x409, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(std::vector<DISPID>(ids, ids + 3), (std::vector<DISPID>{kRaise, DISPID_UNKNOWN, kAddTen}));
}

TEST_F(InterfaceKinds, DispatchInvokeWritesByReferenceArgumentsIntoTheCallersStorage) {
  TzbIntf<IInterface> object(static_cast<IDispatch*>(zbNew<TServedDispatch>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IDispatch> remote = proxy.Query<IDispatch>();
  ASSERT_TRUE(remote);
  int32_t counter = 5;
  // Holds the address of counter and not its value. The new value has to be written through that
  // address on the caller's side, because the server works on storage of its own.
  Variant args[] = {Variant::FromReference(varInteger, &counter), Variant(int32_t{100})};
  DISPPARAMS params;
  params.rgvarg = args;
  params.cArgs = 2;
  Variant result;
  EXPECT_EQ(remote->Invoke(kAddTen, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  // AddTen turns 5 into 15 in place, and the result is 15 + 100 = 115.
  EXPECT_EQ(counter, 15);
  EXPECT_EQ(result.AsInteger(), 115);
}

TEST_F(InterfaceKinds, DispatchAutomationExceptionsArriveWhole) {
  TzbIntf<IInterface> object(static_cast<IDispatch*>(zbNew<TServedDispatch>()));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IDispatch> remote = proxy.Query<IDispatch>();
  ASSERT_TRUE(remote);
  EXCEPINFO info;
  // Set on the way in to show that the call replaces it. A function pointer of one process means
  // nothing in another, so the details must arrive filled in and the pointer null.
  info.pfnDeferredFillIn = &FillLater;
  DISPPARAMS none;
  EXPECT_EQ(remote->Invoke(kRaise, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(info.bstrSource, u"Served");
  EXPECT_EQ(info.bstrDescription, u"It failed");
  EXPECT_EQ(info.bstrHelpFile, u"help.txt");
  EXPECT_EQ(info.dwHelpContext, 77u);
  EXPECT_EQ(info.scode, static_cast<HRESULT>(0x80040555u));
  EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
}

TEST_F(InterfaceKinds, ADispatchArgumentThatCannotBeWrittenFailsBeforeAnythingIsSent) {
  auto* served = zbNew<TServedDispatch>();
  TzbIntf<IInterface> object(static_cast<IDispatch*>(served));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  TzbIntf<IDispatch> remote = proxy.Query<IDispatch>();
  ASSERT_TRUE(remote);
  // Creating the proxy and querying it have sent messages already, so the count is taken here and
  // compared after the call.
  const size_t sent = Client->Sent.size();
  // A GUID inside a Variant is a type the request cannot carry. The error has to come while the
  // request is being written, which is why neither the channel nor the object notices the call.
  Variant args[] = {Variant(zbCreateGUID())};
  DISPPARAMS params;
  params.rgvarg = args;
  params.cArgs = 1;
  EXPECT_EQ(remote->Invoke(kAddTen, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            RPC_E_INVALID_PARAMETER);
  EXPECT_EQ(Client->Sent.size(), sent);
  EXPECT_EQ(served->Calls.load(), 0);
}

TEST_F(InterfaceKinds, DispatchRequestsWithCountsTheBodyCannotHoldOrAnotherMethodAreRefused) {
  auto* served = zbNew<TServedDispatch>();
  TzbIntf<IInterface> object(static_cast<IDispatch*>(served));
  TzbIntf<IInterface> proxy = Remote(object.Get());
  // Makes the stub side create its dispatch stub, without which the raw requests would have no
  // receiver.
  ASSERT_TRUE(proxy.Query<IDispatch>());
  // Builds a body whose lists are empty whatever counts are announced. The lambda copies the
  // counts, as the parameters are gone when it runs.
  const auto invoke = [](int32_t aArgs, int32_t aNamed) {
    return [=](IzbWriter& aWriter) {
      aWriter.WriteInteger(zbDispatchInvoke);
      aWriter.WriteInteger(kAddTen);
      aWriter.WriteGuid(GUID_NULL);
      aWriter.WriteInteger(int32_t{0});
      aWriter.WriteInteger(int32_t{DISPATCH_METHOD});
      aWriter.WriteInteger(aArgs);
      aWriter.WriteListBegin();
      aWriter.WriteListEnd();
      aWriter.WriteInteger(aNamed);
      aWriter.WriteListBegin();
      aWriter.WriteListEnd();
      aWriter.WriteBoolean(false);
      aWriter.WriteBoolean(false);
    };
  };
  // The same for names: the announced count is free and the list behind it is empty.
  const auto names = [](int32_t aCount) {
    return [=](IzbWriter& aWriter) {
      aWriter.WriteInteger(zbDispatchGetIDsOfNames);
      aWriter.WriteGuid(GUID_NULL);
      aWriter.WriteInteger(aCount);
      aWriter.WriteInteger(int32_t{0});
      aWriter.WriteListBegin();
      aWriter.WriteListEnd();
    };
  };
  struct TCase {
    const char* What;
    std::function<void(IzbWriter&)> Body;
    HRESULT Expected;
  };
  // A count has to be checked against the body before it sizes anything, and -1 must not turn into
  // a huge unsigned number. The last case is a good request with the same layout, so the refusals
  // come from the counts and not from a badly built body.
  const TCase cases[] = {
      {"huge argument count", invoke(0x7FFFFFFF, 0), RPC_E_INVALID_PARAMETER},
      {"negative argument count", invoke(-1, 0), RPC_E_INVALID_PARAMETER},
      {"huge named count", invoke(0, 0x40000000), RPC_E_INVALID_PARAMETER},
      {"huge name count", names(0x7FFFFFF0), RPC_E_INVALID_PARAMETER},
      {"method 5", [](IzbWriter& aWriter) { aWriter.WriteInteger(int32_t{5}); }, RPC_E_INVALIDMETHOD},
      {"empty names", names(0), S_OK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Raw(proxy, IDispatch::IID, zbDispatchHandlerID, 1, c.Body), c.Expected);
  }
  // Holds for all six cases together: even the accepted request asks for names and invokes
  // nothing.
  EXPECT_EQ(served->Calls.load(), 0);
}

// The interface stubs' request reading over every truncation and every
// flipped byte of good requests: an answer or the reader's coded error,
// nothing read outside the body (the sanitizers watch) and nothing sized
// beyond it.
TEST(InterfaceKindStubs, DamagedRequestsGetAnAnswerOrACodedError) {
  for (const zbpsFuzz::TSeed& seed : zbpsFuzz::Seeds()) {
    SCOPED_TRACE(seed.What);
    // The undamaged request has to succeed first, otherwise the damaged ones might fail early and
    // never reach the code under test.
    EXPECT_EQ(zbpsFuzz::Request(seed.Bytes.data(), seed.Bytes.size()), S_OK);
    // Results of damaged requests are not compared, because a cut or flipped request may still be
    // a valid one. The sweep starts at length 1 and, for the flips, at byte 1.
    for (size_t n = 1; n < seed.Bytes.size(); ++n) zbpsFuzz::Request(seed.Bytes.data(), n);
    for (size_t i = 1; i < seed.Bytes.size(); ++i) {
      // Flips the lowest bit, the highest bit and all bits: 0x03 becomes 0x02, 0x83 and 0xFC. That
      // gives lengths and counts that are slightly wrong, very large or of the other sign.
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        // A fresh copy for each flip, so that a request has one damaged byte and a failure can be
        // traced to it.
        std::vector<uint8_t> damaged = seed.Bytes;
        damaged[i] ^= flip;
        zbpsFuzz::Request(damaged.data(), damaged.size());
      }
    }
  }
}

}  // namespace

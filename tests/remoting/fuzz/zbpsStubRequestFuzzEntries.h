/*
 * Turns a byte string into a call on a live object and back: Request puts the bytes behind a
 * reader, the chosen stub decodes them and calls the object it serves, and the answer goes through
 * a writer into a stream that is then dropped. World builds the two objects and their stubs on
 * first use and keeps them, so the call counts carry over from one request to the next. The served
 * objects answer from their arguments, so a changed value can change the reply. Seeds holds
 * requests in the form Request takes, selector byte first.
 */
#pragma once
// The entry through which the fuzzer and the seeded test run feed requests
// to the invokable and dispatch interface stubs: the first byte picks the
// stub (even: the invokable stub of the test interface, odd: the dispatch
// stub), the rest is the request after the interface header, read from a
// stream of its exact size so that the address checker sees a read past it.
// Every request must get the stub's answer or fail with the reader's or
// writer's coded error; anything else aborts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "remoting/zbpsdDispatch.h"
#include "remoting/zbpsiInvokable.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrbVariantFiler.h"
#include "tests/remoting/zbivTestCalls.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"
#include "zbiv/zbivTestCallsInvoke.h"

namespace zbpsFuzz {

// The served object of the invokable tests.
class TTestCalls : public TzbInterfacedObject, public IzbivTestCalls {
 public:
  // The test interface is tried first; any other IID falls through to the base class, whose answer
  // is returned unchanged.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbivTestCalls>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t Add(int32_t aLeft, int32_t aRight) override {
    ++Calls;
    return aLeft + aRight;
  }
  // Both arguments are read and then overwritten, so the stub has to carry them in and out: "abc"
  // and 7 become "<abc>" and -14.
  void Swap(std::u16string& aText, int64_t& aNumber) override {
    ++Calls;
    aText = u"<" + aText + u">";
    aNumber = -aNumber * 2;
  }
  // Ignores what came in and replaces all three arguments, so the reply holds a text variant, an
  // empty interface reference and a list of two strings.
  void Fill(Variant& aValue, TzbIntf<IzbivTestCalls>& aSelf, std::vector<std::string>& aList) override {
    ++Calls;
    aValue = Variant(u"filled");
    aSelf.Reset();
    aList = {"x", "yz"};
  }
  // The result shows whether the GUID and the interface arrived: 2.5 with a D1 of 4 gives 10 when
  // aOther is null and 12.5 when it is not.
  double Scale(double aValue, const TGUID& aID, IzbivTestCalls* aOther) override {
    ++Calls;
    return aValue * (aID.D1 + (aOther ? 1 : 0));
  }
  std::u16string Echo(const std::u16string& aText, const Variant& aValue) override {
    ++Calls;
    return aText + aValue.AsWideString();
  }
  // Hands the caller's number back as the result, so a request can make the method itself fail
  // with a code of its choosing.
  HRESULT Check(int32_t aCode) override {
    ++Calls;
    return aCode;
  }
  // Counts over the life of the object, which World shares between requests, so compare it before
  // and after a call instead of expecting a fixed value.
  std::atomic<int> Calls{0};
};

constexpr DISPID kAddTen = 1;   // adds 10 to its by-reference first argument, answers the sum of both
constexpr DISPID kRaise = 2;    // an automation exception, texts deferred

// Runs only if the receiver of DISP_E_EXCEPTION calls pfnDeferredFillIn; until then the EXCEPINFO
// that Invoke leaves behind has none of these texts, nor the scode.
inline HRESULT FillLater(EXCEPINFO* aInfo) {
  aInfo->bstrSource = u"Served";
  aInfo->bstrDescription = u"It failed";
  aInfo->bstrHelpFile = u"help.txt";
  aInfo->dwHelpContext = 77;
  aInfo->scode = static_cast<HRESULT>(0x80040555u);
  return S_OK;
}

class TServedDispatch : public TzbInterfacedObject, public IDispatch {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IDispatch>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT GetTypeInfoCount(uint32_t& aCount) override {
    aCount = 5;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, void**) override { return S_OK; }
  // Names are matched exactly, case included, and an unknown one does not stop the loop: "AddTen"
  // and "Nope" give kAddTen and DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as the overall result.
  HRESULT GetIDsOfNames(const TGUID&, const std::u16string* aNames, uint32_t aCount, LCID,
                        DISPID* aDispIDs) override {
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < aCount; ++i) {
      aDispIDs[i] = aNames[i] == u"AddTen" ? kAddTen : aNames[i] == u"Raise" ? kRaise : DISPID_UNKNOWN;
      if (aDispIDs[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT Invoke(DISPID aDispID, const TGUID&, LCID, uint16_t, DISPPARAMS* aParams, Variant* aResult,
                 EXCEPINFO* aExcepInfo, uint32_t*) override {
    ++Calls;
    // Tested before aParams is touched, so raising works with any number of arguments, and a null
    // aExcepInfo only loses the texts.
    if (aDispID == kRaise) {
      if (aExcepInfo) aExcepInfo->pfnDeferredFillIn = &FillLater;
      return DISP_E_EXCEPTION;
    }
    // The count must be checked before rgvarg[0] and rgvarg[1] are used below, since it comes from
    // the request.
    if (aDispID != kAddTen || aParams->cArgs != 2) return E_INVALIDARG;
    Variant& counter = aParams->rgvarg[0];
    // The types must match exactly: the cast below writes four bytes through the reference, which
    // is valid only when it refers to a varInteger.
    if (counter.VarType() != (varInteger | varByRef) || aParams->rgvarg[1].VarType() != varInteger)
      return E_INVALIDARG;
    auto* slot = static_cast<int32_t*>(counter.RefData());
    *slot += 10;
    // The sum uses the counter after its increase: a counter of 1 and a second argument of 4 leave
    // 11 in the counter and answer 15. A caller that passes no aResult still gets the increase.
    if (aResult) *aResult = Variant(*slot + aParams->rgvarg[1].AsInteger());
    return S_OK;
  }
  std::atomic<int> Calls{0};
};

class TWorld {
 public:
  // The type information is registered before the stub for that interface is asked for. Without
  // both stubs no request could be served, so a failure here ends the process.
  TWorld() {
    zbGetInvokeRegistry()->RegisterInterface(&zbivTypeInfo_IzbivTestCalls());
    Calls = TzbIntf<IInterface>(static_cast<IzbivTestCalls*>(zbNew<TTestCalls>()));
    Dispatch = TzbIntf<IInterface>(static_cast<IDispatch*>(zbNew<TServedDispatch>()));
    const TzbIntf<IzbInterfaceStubFactoryRegistry> registry = zbGetInterfaceStubFactoryRegistry();
    if (registry->CreateInterfaceStub(zbInvokableHandlerID, GUID_NULL, IzbivTestCalls::IID, Calls.Get(),
                                      Stubs[0]) != S_OK ||
        registry->CreateInterfaceStub(zbDispatchHandlerID, GUID_NULL, IDispatch::IID, Dispatch.Get(), Stubs[1]) !=
            S_OK) {
      std::fprintf(stderr, "stub request fuzz: no interface stubs\n");
      std::abort();
    }
  }
  // Declared ahead of Stubs, so that the stubs are destroyed first, while these references still
  // hold the served objects.
  TzbIntf<IInterface> Calls;
  TzbIntf<IInterface> Dispatch;
  // The index is the selector byte modulo 2, so the order here must agree with the first argument
  // of Written in Seeds.
  TzbIntf<IzbInterfaceStub> Stubs[2];
};

inline TWorld& World() {
  // Being a local static, it is built once, by the first request that has at least one byte.
  static TWorld world;
  return world;
}

// The stub's result, or the code of the reader's or writer's error.
inline HRESULT Request(const uint8_t* aData, size_t aSize) {
  // Without a selector byte there is no stub to call, so empty input counts as done.
  if (aSize < 1) return S_OK;
  TWorld& world = World();
  TzbMemoryStream in;
  if (aSize > 1) in.Write(aData + 1, static_cast<int32_t>(aSize - 1));
  // Writing left the position at the end; without this the reader would find nothing to read.
  in.SetPosition(0);
  TzbMemoryStream out;
  TzbIntf<TzbTaggedReader> reader(zbNew<TzbTaggedReader>(in));
  TzbIntf<TzbTaggedWriter> writer(zbNew<TzbTaggedWriter>(out));
  try {
    // A failure code that the stub returns is an ordinary answer here and is passed on like S_OK.
    return world.Stubs[aData[0] % 2]->Invoke(reader.Get(), writer.Get());
  } catch (const EReadError&) {
  } catch (const EWriteError&) {
  } catch (...) {
    std::fprintf(stderr, "stub request fuzz: an error that is not the reader's or writer's (%zu bytes)\n", aSize);
    std::abort();
  }
  const auto code = static_cast<HRESULT>(zbConvertException(std::current_exception()));
  if (code == 0) {
    std::fprintf(stderr, "stub request fuzz: an error without a code (%zu bytes)\n", aSize);
    std::abort();
  }
  return code;
}

// Good requests, each with the byte that picks its stub: where the seeded
// test starts its damage.
struct TSeed {
  const char* What;
  // Includes the selector byte, so it can go to Request as it is.
  std::vector<uint8_t> Bytes;
};

// aBody is a plain function pointer, so the lambdas passed in cannot capture and must create their
// values inside.
inline std::vector<uint8_t> Written(uint8_t aStub, void (*aBody)(IzbWriter&)) {
  std::vector<uint8_t> bytes = zbrbTest::Written(aBody);
  bytes.insert(bytes.begin(), aStub);
  return bytes;
}

// The list is built once and shared, so copy a seed's bytes before changing them.
inline const std::vector<TSeed>& Seeds() {
  static const std::vector<TSeed> seeds = {
      {"invokable Swap", Written(0,
                                 [](IzbWriter& aWriter) {
                                   aWriter.WriteInteger(int32_t{3});
                                   aWriter.WriteInteger(int32_t{0});
                                   aWriter.WriteInteger(int32_t{4});
                                   aWriter.WriteIdent("Swap");
                                   aWriter.WriteInteger(int32_t{3});
                                   // Each value follows the name of its parameter.
                                   aWriter.WriteIdent("aText");
                                   aWriter.WriteWideString(u"abc");
                                   aWriter.WriteIdent("aNumber");
                                   aWriter.WriteInteger(int64_t{7});
                                 })},
      {"dispatch Invoke", Written(1,
                                  [](IzbWriter& aWriter) {
                                    aWriter.WriteInteger(int32_t{1});
                                    aWriter.WriteInteger(int32_t{0});
                                    aWriter.WriteInteger(zbDispatchInvoke);
                                    aWriter.WriteInteger(kAddTen);
                                    aWriter.WriteGuid(GUID_NULL);
                                    aWriter.WriteInteger(int32_t{0});
                                    aWriter.WriteInteger(int32_t{DISPATCH_METHOD});
                                    // Must equal the number of variants in the list below, and
                                    // AddTen accepts only two.
                                    aWriter.WriteInteger(int32_t{2});
                                    aWriter.WriteListBegin();
                                    // Sent by reference because TServedDispatch refuses a plain
                                    // integer as the counter.
                                    int32_t counter = 1;
                                    zbWriteVariant(Variant::FromReference(varInteger, &counter), aWriter);
                                    zbWriteVariant(Variant(int32_t{4}), aWriter);
                                    aWriter.WriteListEnd();
                                    aWriter.WriteInteger(int32_t{1});
                                    aWriter.WriteListBegin();
                                    aWriter.WriteInteger(int32_t{0});
                                    aWriter.WriteListEnd();
                                    aWriter.WriteBoolean(true);
                                    aWriter.WriteBoolean(true);
                                  })},
      {"dispatch names", Written(1,
                                 [](IzbWriter& aWriter) {
                                   aWriter.WriteInteger(int32_t{1});
                                   aWriter.WriteInteger(int32_t{0});
                                   aWriter.WriteInteger(zbDispatchGetIDsOfNames);
                                   aWriter.WriteGuid(GUID_NULL);
                                   // Must equal the number of names in the list below.
                                   aWriter.WriteInteger(int32_t{2});
                                   aWriter.WriteInteger(int32_t{0});
                                   aWriter.WriteListBegin();
                                   aWriter.WriteWideString(u"AddTen");
                                   aWriter.WriteWideString(u"Raise");
                                   aWriter.WriteListEnd();
                                 })},
  };
  return seeds;
}

}  // namespace zbpsFuzz

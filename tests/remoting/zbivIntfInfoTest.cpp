/*
 * Describes small interfaces by hand, has zbBuildIntfMetaData turn them into call metadata, and
 * checks the slots, parameter order, registers, offsets and result passing that come out. P makes
 * a parameter, M a method, and TIntf an interface that puts Self in front of each method's
 * parameters. Built runs that chain for a single method and returns its entry. The expected layout
 * follows from the calling convention handed to M.
 */
#include "remoting/zbivIntfInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zbRtl.h"

namespace {

// The name doubles as the type name. A null aInfo makes a parameter without a descriptor, which
// the build refuses.
TzbIntfParamTypeInfo P(const char* aName, const TzbTypeInfo* aInfo, TParamFlags aFlags = 0) {
  TzbIntfParamTypeInfo param;
  param.ptName = aName;
  param.ptTypeName = aName;
  param.ptInfo = aInfo;
  param.ptFlags = aFlags;
  return param;
}

// An interface "IzbT" of unit "zbivT" derived from the root with the given
// methods, each taking Self first.
struct TIntf {
  TzbIntfTypeInfo info;
  // The count is taken before the vector is moved from. Self points at the itInfo inside this
  // object, so a copy of a TIntf would still refer to the first one; keep it in place while its
  // description is in use.
  TIntf(std::vector<TzbIntfMethodTypeInfo> aMethods, const TzbIntfTypeInfo* aParent = &zbivTypeInfoIInterface()) {
    info.itInfo.tiKind = tkInterface;
    info.itInfo.tiInterfaceID = TGUID("{11111111-2222-3333-4444-555555555555}");
    info.itName = "IzbT";
    info.itUnitName = "zbivT";
    info.itParent = aParent;
    info.itHasMethodInfo = true;
    info.itMethodCount = static_cast<uint32_t>(aMethods.size());
    info.itMethods = std::move(aMethods);
    for (auto& method : info.itMethods) method.mtParams.insert(method.mtParams.begin(), P("Self", &info.itInfo));
  }
};

// A null aResult makes a procedure. The name of the result type counts apart from its descriptor:
// kInt named "hresult" comes back as a status, named "Integer" as a plain number.
TzbIntfMethodTypeInfo M(const char* aName, TCallConv aCC, std::vector<TzbIntfParamTypeInfo> aParams,
                        const TzbTypeInfo* aResult = nullptr, const char* aResultName = "") {
  TzbIntfMethodTypeInfo method;
  method.mtName = aName;
  method.mtCC = aCC;
  method.mtParams = std::move(aParams);
  method.mtIsFunction = aResult != nullptr;
  method.mtResultInfo = aResult;
  method.mtResultTypeName = aResultName;
  return method;
}

// The root takes slots 0 to 2, so the only method is in slot 3, and at() throws if the build made
// fewer. The entry is returned as a copy because the metadata ends with this call.
TzbIntfMethEntry Built(TzbIntfMethodTypeInfo aMethod) {
  TIntf intf({std::move(aMethod)});
  TzbIntfMetaData meta;
  zbBuildIntfMetaData(intf.info, meta);
  return meta.imdMethods.at(3);
}

// Gives the names in the order of the built entry, which depends on the convention and can differ
// from the declared order.
std::vector<std::string> Names(const TzbIntfMethEntry& aEntry) {
  std::vector<std::string> names;
  for (const auto& param : aEntry.imeParams) names.push_back(param.ipeName);
  return names;
}

const TzbTypeInfo* kInt = &zbivTypeInteger();
const TzbTypeInfo* kText = &zbivTypeUnicodeString();

TEST(zbivIntfInfo, SlotsOfTheRootStayEmptyAndOwnMethodsFollow) {
  TIntf intf({M("First", ccReg, {}), M("Second", ccReg, {P("a", kInt)})});
  TzbIntfMetaData meta;
  zbBuildIntfMetaData(intf.info, meta);
  // Three slots of the root and two methods of its own.
  ASSERT_EQ(meta.imdMethods.size(), 5u);
  EXPECT_EQ(meta.imdNumAnc, 3u);
  EXPECT_TRUE(meta.imdHasRTTI);
  EXPECT_FALSE(meta.imdContainsSafeCall);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    EXPECT_TRUE(meta.imdMethods[slot].imeName.empty());
    EXPECT_FALSE(meta.imdMethods[slot].imeHasRTTI);
  }
  EXPECT_EQ(meta.imdMethods[3].imeName, "First");
  EXPECT_EQ(meta.imdMethods[4].imeName, "Second");
  EXPECT_EQ(meta.imdMethods[4].imePos, 4u);
  EXPECT_TRUE(meta.imdMethods[4].imeHasRTTI);

  // Through the invokable root, which adds no slots.
  TIntf derived({M("First", ccReg, {})}, &zbivTypeInfoIzbInvokable());
  // The same meta is filled again; 4 slots instead of 5 show that a build replaces what was there.
  zbBuildIntfMetaData(derived.info, meta);
  EXPECT_EQ(meta.imdNumAnc, 3u);
  EXPECT_EQ(meta.imdMethods.size(), 4u);
}

TEST(zbivIntfInfo, StdCallReversesAndLaysOutTheStack) {
  const TzbIntfMethEntry entry = Built(M("M", ccStdCall, {P("a", kInt), P("b", kText)}));
  EXPECT_EQ(Names(entry), (std::vector<std::string>{"b", "a", "Self"}));
  // Declared positions count from 0 without Self, which has -1; the reversal therefore gives 1, 0,
  // -1.
  const int16_t orgPos[] = {1, 0, -1};
  // Each parameter takes 8 bytes, from Self at 4 up to b at 20, which makes 24 on the stack. The
  // buffer offsets are the same numbers less 4.
  const int32_t stack[] = {20, 12, 4};
  const int32_t buffer[] = {16, 8, 0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entry.imeParams[i].ipeOrgPos, orgPos[i]) << i;
    EXPECT_EQ(entry.imeParamOffsets[i], stack[i]) << i;
    EXPECT_EQ(entry.imeParams[i].ipeBufferOffset, buffer[i]) << i;
    EXPECT_EQ(entry.imeParams[i].ipePos, static_cast<int16_t>(i));
  }
  EXPECT_EQ(entry.imeSizeOnStack, 24u);
  EXPECT_EQ(entry.imeBufferSize, 36u);
  EXPECT_EQ(entry.imeSelfParam, 2);
  EXPECT_EQ(entry.imeResultIn, riNone);
  EXPECT_EQ(entry.imeParamCount, 3u);
}

TEST(zbivIntfInfo, RegisterPutsTheFirstThreeFittingParametersInRegisters) {
  const TzbIntfMethEntry entry = Built(
      M("M", ccReg, {P("a", kInt), P("b", &zbivTypeDouble()), P("c", &zbivTypeString()), P("d", kInt)}));
  EXPECT_EQ(Names(entry), (std::vector<std::string>{"Self", "a", "b", "c", "d"}));
  // The double b goes on the stack without using up a register, so c still gets the third one. The
  // integer d would fit but finds none left. That leaves b and d on the stack, 2 * 8 = 16 bytes.
  const TzbPassInRegister expected[] = {irEAX, pirEDX, pirNone, pirECX, pirNone};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(entry.imeParams[i].ipePassInRegister, expected[i]) << i;
  EXPECT_EQ(entry.imeParamOffsets[0], -8);
  EXPECT_EQ(entry.imeParamOffsets[1], -16);
  EXPECT_EQ(entry.imeParamOffsets[3], -24);
  EXPECT_EQ(entry.imeSizeOnStack, 16u);
}

TEST(zbivIntfInfo, ResultsComeBackAsTheirConventionSays) {
  struct TCase {
    const char* name;
    TzbIntfMethodTypeInfo method;
    std::vector<std::string> params;
    TzbResultIn resultIn;
    const char* resultName;
  };
  // A result that is handed over as a parameter shows up among the names as __Result__. For
  // safecall, imeResult then describes the status under a name of its own; for the stdcall variant
  // its name stays empty. The other functions keep the result out of the list and name the place
  // it comes back in.
  const TCase cases[] = {
      {"safecall text", M("M", ccSafeCall, {P("a", kInt)}, kText, "string"), {"__Result__", "a", "Self"},
       riEAXHRESULT, "__SafeResult__"},
      {"stdcall variant", M("M", ccStdCall, {P("a", kInt)}, &zbivTypeVariant(), "Variant"),
       {"a", "Self", "__Result__"}, riInParam, ""},
      {"hresult by name", M("M", ccStdCall, {}, kInt, "hresult"), {"Self"}, riEAXHRESULT, "__Result__"},
      {"integer", M("M", ccReg, {}, kInt, "Integer"), {"Self"}, riEAX, "__Result__"},
      {"double", M("M", ccReg, {}, &zbivTypeDouble(), "Double"), {"Self"}, riST0, "__Result__"},
      {"int64", M("M", ccCdecl, {}, &zbivTypeInt64(), "Int64"), {"Self"}, riEAXEDX, "__Result__"},
      {"pascal lists Self last", M("M", ccPascal, {P("a", kInt), P("b", kInt)}), {"a", "b", "Self"}, riNone, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TzbIntfMethEntry entry = Built(c.method);
    EXPECT_EQ(Names(entry), c.params);
    EXPECT_EQ(entry.imeResultIn, c.resultIn);
    EXPECT_EQ(entry.imeResult.ipeName, c.resultName);
    for (const auto& param : entry.imeParams) {
      if (param.ipeName == "__Result__") {
        // A result passed as a parameter is marked by the declared position -2, which other tests
        // use to find it.
        EXPECT_EQ(param.ipeFlags, pfOut);
        EXPECT_EQ(param.ipeOrgPos, -2);
        EXPECT_TRUE(param.ipeByRef);
      }
    }
    if (c.resultIn == riEAXHRESULT && std::string(c.resultName) == "__SafeResult__") {
      EXPECT_EQ(entry.imeResult.ipeOrgPos, -3);
    }
    // The result's position is the one after the last parameter: 1 for a method with Self alone, 3
    // for the safecall text.
    if (*c.resultName) { EXPECT_EQ(entry.imeResult.ipePos, static_cast<int16_t>(entry.imeParamCount)); }
  }
  TIntf safe({M("M", ccSafeCall, {})});
  TzbIntfMetaData meta;
  zbBuildIntfMetaData(safe.info, meta);
  // A single safecall method marks the whole interface.
  EXPECT_TRUE(meta.imdContainsSafeCall);
}

TEST(zbivIntfInfo, AParameterWithoutDescriptorStopsTheBuild) {
  TIntf intf({M("Method", ccReg, {P("aValue", nullptr)})});
  TzbIntfMetaData meta;
  try {
    zbBuildIntfMetaData(intf.info, meta);
    // FAIL returns from the test and does not throw, so the handler below sees only what the build
    // raises.
    FAIL() << "built";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter \"aValue\" on Method \"Method\" of Interface \"zbivT.IzbT\" has no RTTI");
  }
  TIntf result({M("Method", ccReg, {}, nullptr)});
  // M made a procedure of the null result; setting the flag afterwards gives a function whose
  // result has no type.
  result.info.itMethods[0].mtIsFunction = true;
  EXPECT_THROW(zbBuildIntfMetaData(result.info, meta), Exception);
}

TEST(zbivIntfInfo, RuntimeInformationAttachesByNameAndSlot) {
  TIntf intf({M("Known", ccReg, {})});
  TzbIntfRtti rtti;
  // The interface has slots 0 to 3, so the entry for slot 9 matches nothing and is passed over
  // without an error.
  rtti.irMethods = {{"Known", 3, nullptr}, {"Beyond", 9, nullptr}};
  intf.info.itRtti = &rtti;
  TzbIntfMetaData meta;
  zbBuildIntfMetaData(intf.info, meta);
  // The metadata points into irMethods, so that vector must outlive it and must not be
  // reallocated.
  EXPECT_EQ(meta.imdMethods[3].imeRtti, &rtti.irMethods[0]);
  // Slot 3 now carries a different name on each side, and the build stops instead of attaching the
  // wrong method.
  rtti.irMethods[0].mrName = "Other";
  EXPECT_THROW(zbBuildIntfMetaData(intf.info, meta), EAssertionFailed);
}

}  // namespace

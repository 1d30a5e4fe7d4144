#pragma once
// The interface information: for every method of an interface, its slot,
// its parameters in passing order with their types and modes, and how its
// result comes back.
//
// The input is an interface type description (TzbIntfTypeInfo). The tables
// beside the units that declare the interfaces (*.intf) are turned into
// these descriptions, an invoke stub class and an invoker per method by
// tools/gen_invoke_tables at build time; tests build descriptions by hand.
//
// Each method entry also carries the 32-bit x86 passing layout of its
// calling convention (register assignment, stack offsets, stack size,
// buffer offsets). It is data only: nothing calls through it and nothing
// sends it. Frames keep their values in the layout of the value filers
// (remoting/zbrbTypeFiler.h), whose offsets are the ipeStorage* fields.
//
// Slots: 0 to 2 are QueryInterface, _AddRef and _Release, then the methods
// of each ancestor from the root down, then the interface's own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zbInterface.h"
#include "remoting/zbrbTypeFiler.h"

enum TCallConv : uint8_t { ccReg, ccCdecl, ccPascal, ccStdCall, ccSafeCall };

using TParamFlags = uint8_t;
inline constexpr TParamFlags pfVar = 1 << 0;
inline constexpr TParamFlags pfConst = 1 << 1;
inline constexpr TParamFlags pfArray = 1 << 2;
inline constexpr TParamFlags pfAddress = 1 << 3;
inline constexpr TParamFlags pfReference = 1 << 4;
inline constexpr TParamFlags pfOut = 1 << 5;
inline constexpr TParamFlags pfResult = 1 << 6;

enum TzbResultIn : uint8_t { riNone, riInParam, riEAX, riEAXHRESULT, riEAXEDX, riST0 };
enum TzbPassInRegister : uint8_t { pirNone, irEAX, pirEDX, pirECX };

class TzbRTTIInvokeStub;
class IzbInvokeDispatcher;
class IzbInvokeStubFactory;
class IzbInvokeProxyFactory;
struct TzbIntfMetaData;

// Calls one method on the object aTarget (the described interface, as its
// query for the interface's identifier gave it). aArgs holds a value pointer
// per declared parameter, by declaration position; aResult the value of the
// declared result (the function result, whatever slot carries it) or nil.
// Values are in the filers' layout; var and out values are written back.
using TzbIntfInvoker = void (*)(void* aTarget, void* const* aArgs, void* aResult);

// The run-time information of one method: what the platform would attach.
struct TzbIntfMethodRtti {
  const char* mrName = nullptr;
  uint32_t mrSlot = 0;
  TzbIntfInvoker mrInvoke = nullptr;
};

// The run-time information of one interface.
struct TzbIntfRtti {
  std::vector<TzbIntfMethodRtti> irMethods;
  // The object for the interface's identifier as a counted IInterface (to
  // drop the reference that query took).
  IInterface* (*irUpcast)(void* aInterface) = nullptr;
  // A new invoke stub implementing the interface; nil when it has none.
  TzbRTTIInvokeStub* (*irCreateStub)(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) = nullptr;
};

struct TzbIntfParamTypeInfo {
  TParamFlags ptFlags = 0;
  std::string ptName;
  std::string ptTypeName;
  std::string ptTypeUnitName;                // of a class, interface or array type
  const TzbTypeInfo* ptInfo = nullptr;       // nil: no type descriptor
  const void* ptData = nullptr;
};

struct TzbIntfMethodTypeInfo {
  std::string mtName;
  bool mtIsFunction = false;
  TCallConv mtCC = ccReg;
  std::vector<TzbIntfParamTypeInfo> mtParams;  // Self first
  std::string mtResultTypeName;
  const TzbTypeInfo* mtResultInfo = nullptr;
  const void* mtResultData = nullptr;
};

// An interface type description. itInfo.tiKind is tkInterface for an
// interface; itInfo.tiInterfaceID its identifier (all zero for none).
struct TzbIntfTypeInfo {
  TzbTypeInfo itInfo;
  std::string itName;
  std::string itUnitName;
  const TzbIntfTypeInfo* itParent = nullptr;
  uint32_t itMethodCount = 0;  // own methods, with or without their information
  bool itHasMethodInfo = false;
  std::vector<TzbIntfMethodTypeInfo> itMethods;
  const TzbIntfRtti* itRtti = nullptr;
};

struct TzbIntfParamEntry {
  std::string ipeName;
  std::string ipeTypeName;
  std::string ipeTypeUnitName;
  int16_t ipeOrgPos = 0;  // Self -1, declared 0.., function result -2, safecall status -3
  int16_t ipePos = 0;
  const TzbTypeInfo* ipeInfo = nullptr;
  const void* ipeData = nullptr;
  int32_t ipeSize = 0;
  int32_t ipeAlignedSize = 0;
  int32_t ipeSizeOnStack = 0;
  int32_t ipeBufferOffset = 0;
  TParamFlags ipeFlags = 0;
  bool ipeByRef = false;
  bool ipeCanPassInRegister = false;
  TzbPassInRegister ipePassInRegister = pirNone;
  // Where a frame keeps the value in the filers' layout.
  uint32_t ipeStorageSize = 0;
  uint32_t ipeStorageOffset = 0;
};

struct TzbIntfMethEntry {
  std::string imeName;
  uint32_t imePos = 0;
  std::vector<TzbIntfParamEntry> imeParams;
  std::vector<int32_t> imeParamOffsets;
  TzbIntfParamEntry imeResult;
  uint32_t imeSizeOnStack = 0;
  uint32_t imeParamCount = 0;
  uint32_t imeByRefFlags = 0;
  uint32_t imeBufferSize = 0;
  TzbResultIn imeResultIn = riNone;
  bool imeHasRTTI = false;
  TCallConv imeCC = ccReg;
  uint8_t imeSelfParam = 0;
  const TzbIntfMethodRtti* imeRtti = nullptr;
  // The bytes a frame keeps for all values and the result, filers' layout.
  uint32_t imeStorageSize = 0;
  uint16_t imeDeclaredCount = 0;  // declared parameters (without Self and results)
};

struct TzbIntfMetaData {
  // Out of line: the factories' interfaces are complete in zbivRegistry.
  TzbIntfMetaData();
  TzbIntfMetaData(const TzbIntfMetaData& aOther);
  TzbIntfMetaData& operator=(const TzbIntfMetaData& aOther);
  ~TzbIntfMetaData();

  std::string imdName;
  std::string imdUnitName;
  bool imdHasRTTI = false;
  std::vector<TzbIntfMethEntry> imdMethods;
  TGUID imdInterfaceID;
  const TzbTypeInfo* imdInfo = nullptr;
  const TzbIntfTypeInfo* imdData = nullptr;
  const TzbTypeInfo* imdAncInfo = nullptr;
  uint32_t imdNumAnc = 0;
  const TzbIntfRtti* imdRtti = nullptr;
  bool imdContainsSafeCall = false;
  TzbIntf<IzbInvokeStubFactory> imdInvokeStubFactory;
  TzbIntf<IzbInvokeProxyFactory> imdInvokeProxyFactory;
};

// Raises Exception for a parameter or result without type descriptor, and
// EAssertionFailed when the run-time information names a slot differently.
void zbBuildIntfMetaData(const TzbIntfTypeInfo& aTypeInfo, TzbIntfMetaData& aMetaData);

// Storage of a value in the filers' layout: its size, and making and
// ending the value in zero-filled memory.
uint32_t zbivStorageSize(const TzbTypeInfo& aType) noexcept;
void zbivInitValue(const TzbTypeInfo& aType, void* aValue) noexcept;
void zbivFinalizeValue(const TzbTypeInfo& aType, void* aValue) noexcept;
// Whether the value owns memory or a reference that must be ended.
bool zbivIsManaged(TzbTypeKind aKind) noexcept;

// The descriptors the interface tables use.
const TzbTypeInfo& zbivTypeBoolean();
const TzbTypeInfo& zbivTypeInteger();
const TzbTypeInfo& zbivTypeInt64();
const TzbTypeInfo& zbivTypeDouble();
const TzbTypeInfo& zbivTypeHRESULT();
const TzbTypeInfo& zbivTypeString();         // std::string
const TzbTypeInfo& zbivTypeUnicodeString();  // std::u16string
const TzbTypeInfo& zbivTypeVariant();
const TzbTypeInfo& zbivTypeGUID();
const TzbTypeInfo& zbivTypeStringArray();    // TzbDynArray of std::string
const TzbTypeInfo& zbivTypeByteArray();      // TzbDynArray of uint8_t
const TzbTypeInfo& zbivTypeInterface();      // any object, as IInterface
const TzbTypeInfo& zbivTypeState();          // TzbState

// The root of every interface (no method information) and the invokable
// root the remote interfaces derive from (no identifier, no methods).
const TzbIntfTypeInfo& zbivTypeInfoIInterface();
const TzbIntfTypeInfo& zbivTypeInfoIzbInvokable();

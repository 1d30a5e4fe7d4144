#include "remoting/zbivIntfInfo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/zbllStateComponent.h"
#include "platform/zbRtl.h"
#include "platform/zbVariant.h"
#include "remoting/zbrbTypeFiler.h"

namespace {

constexpr uint32_t kStorageAlign = 16;

uint32_t AlignUp(uint32_t aValue, uint32_t aTo) { return (aValue + aTo - 1) / aTo * aTo; }

int32_t OrdinalSize(TzbOrdType aType) {
  switch (aType) {
    case otSByte:
    case otUByte:
      return 1;
    case otSWord:
    case otUWord:
      return 2;
    default:
      return 4;
  }
}

// The size of a value under the 32-bit passing rules.
int32_t ValueSize(const TzbTypeInfo& aType) {
  switch (aType.tiKind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkWChar:
      return OrdinalSize(aType.tiOrdType);
    case tkFloat:
      return aType.tiFloatType == ftSingle ? 4 : 8;
    case tkString:
      return aType.tiMaxLength + 1;
    case tkSet:
      return static_cast<int32_t>(zbSetSize(aType));
    case tkVariant:
      return 24;
    case tkRecord:
      return aType.tiName == "TGUID" ? 16 : static_cast<int32_t>(aType.tiElementSize);
    case tkMethod:
      return 16;
    case tkClass:
    case tkLString:
    case tkWString:
    case tkInterface:
    case tkInt64:
    case tkDynArray:
    case tkUString:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
      return 8;
    default:
      return 1;
  }
}

bool SameTextAscii(const std::string& aLeft, const char* aRight) {
  const size_t length = std::strlen(aRight);
  if (aLeft.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(aLeft[i]) != lower(aRight[i])) return false;
  }
  return true;
}

[[noreturn]] void RaiseNoRtti(const std::string& aParam, const std::string& aMethod, const TzbIntfTypeInfo& aIntf) {
  throw Exception("Parameter \"" + aParam + "\" on Method \"" + aMethod + "\" of Interface \"" + aIntf.itUnitName +
                  "." + aIntf.itName + "\" has no RTTI");
}

void Classify(TzbIntfParamEntry& aEntry, TCallConv aCC) {
  const TzbTypeInfo& type = *aEntry.ipeInfo;
  aEntry.ipeSize = ValueSize(type);
  aEntry.ipeAlignedSize = (aEntry.ipeSize + 7) / 8 * 8;
  const bool regOrPascal = aCC == ccReg || aCC == ccPascal;
  if (aEntry.ipeFlags & (pfVar | pfReference | pfOut)) {
    aEntry.ipeByRef = true;
  } else {
    switch (type.tiKind) {
      case tkString:
        aEntry.ipeByRef = true;
        break;
      case tkSet:
      case tkArray:
        aEntry.ipeByRef = aEntry.ipeAlignedSize > 8;
        break;
      case tkVariant:
        aEntry.ipeByRef = regOrPascal;
        break;
      case tkRecord:
        aEntry.ipeByRef = regOrPascal && aEntry.ipeAlignedSize > 8;
        break;
      default:
        aEntry.ipeByRef = false;
    }
  }
  if (type.tiKind != tkClass && type.tiKind != tkInterface && type.tiKind != tkDynArray) aEntry.ipeTypeUnitName.clear();
  aEntry.ipeCanPassInRegister =
      aCC == ccReg && (aEntry.ipeByRef || (aEntry.ipeAlignedSize <= 8 && type.tiKind != tkFloat));
}

bool ResultGoesInParams(const TzbIntfParamEntry& aResult) {
  switch (aResult.ipeInfo->tiKind) {
    case tkString:
    case tkMethod:
    case tkLString:
    case tkWString:
    case tkVariant:
    case tkInterface:
    case tkDynArray:
    case tkUString:
      return true;
    case tkSet:
    case tkArray:
    case tkRecord:
      return aResult.ipeAlignedSize > 4;
    default:
      return false;
  }
}

void Layout(TzbIntfMethEntry& aEntry) {
  aEntry.imeParamCount = static_cast<uint32_t>(aEntry.imeParams.size());
  aEntry.imeParamOffsets.assign(aEntry.imeParams.size(), 0);
  aEntry.imeSizeOnStack = 0;
  aEntry.imeBufferSize = 0;
  aEntry.imeByRefFlags = 0;
  int32_t stackOffset = 4;
  int32_t bufferOffset = 0;
  for (size_t i = aEntry.imeParams.size(); i-- > 0;) {
    TzbIntfParamEntry& param = aEntry.imeParams[i];
    param.ipeSizeOnStack = param.ipeByRef ? 8 : param.ipeAlignedSize;
    if (param.ipePassInRegister != pirNone) {
      aEntry.imeParamOffsets[i] = -8 * static_cast<int32_t>(param.ipePassInRegister);
    } else {
      aEntry.imeParamOffsets[i] = stackOffset;
      stackOffset += param.ipeSizeOnStack;
      aEntry.imeSizeOnStack += static_cast<uint32_t>(param.ipeSizeOnStack);
    }
    param.ipeBufferOffset = bufferOffset;
    bufferOffset += param.ipeAlignedSize;
    aEntry.imeBufferSize += static_cast<uint32_t>(param.ipeAlignedSize);
    if (param.ipeByRef && i < 32) aEntry.imeByRefFlags |= 1u << i;
    if (param.ipeOrgPos == -1) aEntry.imeSelfParam = static_cast<uint8_t>(i);
  }
  aEntry.imeBufferSize += 12;
  aEntry.imeResult.ipeBufferOffset = bufferOffset;
  for (size_t i = 0; i < aEntry.imeParams.size(); ++i) aEntry.imeParams[i].ipePos = static_cast<int16_t>(i);
  if (aEntry.imeResult.ipeSize > 0) aEntry.imeResult.ipePos = static_cast<int16_t>(aEntry.imeParams.size());
}

// Where a frame keeps each value: Self as a plain pointer, the others in
// the filers' layout; the result slot last, there even without a result.
void StorageLayout(TzbIntfMethEntry& aEntry) {
  uint32_t offset = 0;
  int declared = 0;
  for (TzbIntfParamEntry& param : aEntry.imeParams) {
    param.ipeStorageSize = param.ipeOrgPos == -1 ? sizeof(void*) : zbivStorageSize(*param.ipeInfo);
    param.ipeStorageOffset = offset;
    offset += AlignUp(std::max<uint32_t>(param.ipeStorageSize, 1), kStorageAlign);
    if (param.ipeOrgPos >= 0) declared = std::max(declared, param.ipeOrgPos + 1);
  }
  TzbIntfParamEntry& result = aEntry.imeResult;
  result.ipeStorageSize = result.ipeInfo ? zbivStorageSize(*result.ipeInfo) : 0;
  result.ipeStorageOffset = offset;
  offset += AlignUp(std::max<uint32_t>(result.ipeStorageSize, kStorageAlign), kStorageAlign);
  aEntry.imeStorageSize = offset;
  aEntry.imeDeclaredCount = static_cast<uint16_t>(declared);
}

void BuildMethod(const TzbIntfTypeInfo& aIntf, const TzbIntfMethodTypeInfo& aMethod, uint32_t aSlot,
                 TzbIntfMethEntry& aEntry) {
  aEntry = TzbIntfMethEntry();
  aEntry.imeName = aMethod.mtName;
  aEntry.imeCC = aMethod.mtCC;
  aEntry.imePos = aSlot;
  aEntry.imeHasRTTI = true;
  const size_t n = aMethod.mtParams.size();
  const bool reversed = aMethod.mtCC == ccCdecl || aMethod.mtCC == ccStdCall || aMethod.mtCC == ccSafeCall;
  aEntry.imeParams.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const TzbIntfParamTypeInfo& source = aMethod.mtParams[i];
    if (!source.ptInfo) RaiseNoRtti(source.ptName, aMethod.mtName, aIntf);
    TzbIntfParamEntry& param = aEntry.imeParams[reversed ? n - 1 - i : i];
    param.ipeOrgPos = static_cast<int16_t>(static_cast<int>(i) - 1);
    param.ipeFlags = source.ptFlags;
    param.ipeName = source.ptName;
    param.ipeTypeName = source.ptTypeName;
    param.ipeTypeUnitName = source.ptTypeUnitName;
    param.ipeInfo = source.ptInfo;
    param.ipeData = source.ptData;
    Classify(param, aEntry.imeCC);
  }
  TzbIntfParamEntry& result = aEntry.imeResult;
  if (aMethod.mtIsFunction) {
    if (!aMethod.mtResultInfo) RaiseNoRtti("__Result__", aMethod.mtName, aIntf);
    result.ipeName = "__Result__";
    result.ipeTypeName = aMethod.mtResultTypeName;
    result.ipeInfo = aMethod.mtResultInfo;
    result.ipeData = aMethod.mtResultData;
    result.ipeOrgPos = -2;
    Classify(result, aEntry.imeCC);
  }
  if (aEntry.imeCC == ccSafeCall) {
    if (result.ipeInfo) {
      TzbIntfParamEntry out = result;
      out.ipeFlags = pfOut;
      Classify(out, aEntry.imeCC);
      aEntry.imeParams.insert(aEntry.imeParams.begin(), std::move(out));
    }
    result = TzbIntfParamEntry();
    result.ipeName = "__SafeResult__";
    result.ipeTypeName = "HRESULT";
    result.ipeInfo = &zbivTypeHRESULT();
    result.ipeOrgPos = -3;
    Classify(result, aEntry.imeCC);
    aEntry.imeResultIn = riEAXHRESULT;
  } else if (result.ipeInfo && ResultGoesInParams(result)) {
    TzbIntfParamEntry out = result;
    out.ipeFlags = pfOut;
    Classify(out, aEntry.imeCC);
    aEntry.imeParams.push_back(std::move(out));
    result = TzbIntfParamEntry();
    aEntry.imeResultIn = riInParam;
  }
  if (aEntry.imeCC == ccPascal && aEntry.imeParams.size() >= 2)
    std::rotate(aEntry.imeParams.begin(), aEntry.imeParams.begin() + 1, aEntry.imeParams.end());
  if (result.ipeInfo) {
    if (aEntry.imeResultIn == riNone) {
      if (result.ipeInfo->tiKind == tkFloat) aEntry.imeResultIn = riST0;
      else if (result.ipeInfo->tiKind == tkInt64) aEntry.imeResultIn = riEAXEDX;
      else if (SameTextAscii(result.ipeTypeName, "HRESULT")) aEntry.imeResultIn = riEAXHRESULT;
      else aEntry.imeResultIn = riEAX;
    }
    result.ipeFlags = pfOut;
  }
  if (aEntry.imeCC == ccReg) {
    int next = irEAX;
    for (TzbIntfParamEntry& param : aEntry.imeParams) {
      if (next > pirECX) break;
      if (param.ipeCanPassInRegister) param.ipePassInRegister = static_cast<TzbPassInRegister>(next++);
    }
  }
  Layout(aEntry);
  StorageLayout(aEntry);
}

uint32_t InheritedSlots(const TzbIntfTypeInfo& aIntf) {
  uint32_t slots = 0;
  for (const TzbIntfTypeInfo* ancestor = aIntf.itParent; ancestor; ancestor = ancestor->itParent)
    slots += ancestor->itMethodCount;
  return slots;
}

void BuildOwnMethods(const TzbIntfTypeInfo& aIntf, uint32_t aFirstSlot, std::vector<TzbIntfMethEntry>& aMethods) {
  for (size_t i = 0; i < aIntf.itMethods.size(); ++i) {
    const uint32_t slot = aFirstSlot + static_cast<uint32_t>(i);
    if (slot < aMethods.size()) BuildMethod(aIntf, aIntf.itMethods[i], slot, aMethods[slot]);
  }
}

TzbTypeInfo Kind(TzbTypeKind aKind) {
  TzbTypeInfo info;
  info.tiKind = aKind;
  return info;
}

TzbTypeInfo Ordinal(TzbTypeKind aKind, TzbOrdType aType, int64_t aMin, int64_t aMax) {
  TzbTypeInfo info = Kind(aKind);
  info.tiOrdType = aType;
  info.tiMinValue = aMin;
  info.tiMaxValue = aMax;
  return info;
}

}  // namespace

void zbBuildIntfMetaData(const TzbIntfTypeInfo& aTypeInfo, TzbIntfMetaData& aMetaData) {
  aMetaData.imdName = aTypeInfo.itName;
  aMetaData.imdUnitName = aTypeInfo.itUnitName;
  aMetaData.imdInterfaceID = aTypeInfo.itInfo.tiInterfaceID;
  aMetaData.imdInfo = &aTypeInfo.itInfo;
  aMetaData.imdData = &aTypeInfo;
  aMetaData.imdAncInfo = aTypeInfo.itParent ? &aTypeInfo.itParent->itInfo : nullptr;
  aMetaData.imdRtti = aTypeInfo.itRtti;
  aMetaData.imdNumAnc = InheritedSlots(aTypeInfo);
  aMetaData.imdMethods.clear();
  aMetaData.imdContainsSafeCall = false;
  aMetaData.imdHasRTTI = aTypeInfo.itHasMethodInfo;
  if (!aTypeInfo.itHasMethodInfo) return;

  std::vector<TzbIntfMethEntry> methods(aMetaData.imdNumAnc + aTypeInfo.itMethods.size());
  for (size_t i = 0; i < methods.size(); ++i) methods[i].imePos = static_cast<uint32_t>(i);
  BuildOwnMethods(aTypeInfo, aMetaData.imdNumAnc, methods);
  for (const TzbIntfTypeInfo* ancestor = aTypeInfo.itParent; ancestor && ancestor->itHasMethodInfo;
       ancestor = ancestor->itParent)
    BuildOwnMethods(*ancestor, InheritedSlots(*ancestor), methods);
  for (const TzbIntfMethEntry& entry : methods)
    if (entry.imeCC == ccSafeCall && entry.imeHasRTTI) aMetaData.imdContainsSafeCall = true;
  if (aTypeInfo.itRtti) {
    for (const TzbIntfMethodRtti& rtti : aTypeInfo.itRtti->irMethods) {
      if (rtti.mrSlot >= methods.size()) continue;
      TzbIntfMethEntry& entry = methods[rtti.mrSlot];
      if (!entry.imeName.empty() && entry.imeName != rtti.mrName) zbAssertionFailure("zbivIntfInfo", __LINE__);
      entry.imeRtti = &rtti;
    }
  }
  aMetaData.imdMethods = std::move(methods);
}

// ---------------------------------------------------------------------------
// Storage

bool zbivIsManaged(TzbTypeKind aKind) noexcept {
  switch (aKind) {
    case tkLString:
    case tkWString:
    case tkUString:
    case tkVariant:
    case tkInterface:
    case tkDynArray:
      return true;
    default:
      return false;
  }
}

uint32_t zbivStorageSize(const TzbTypeInfo& aType) noexcept {
  switch (aType.tiKind) {
    case tkLString:
      return sizeof(std::string);
    case tkWString:
    case tkUString:
      return sizeof(std::u16string);
    case tkVariant:
      return sizeof(Variant);
    case tkInterface:
      return sizeof(TzbIntf<IInterface>);
    case tkDynArray:
      return sizeof(TzbDynArray);
    case tkRecord:
      return aType.tiName == "TGUID" ? sizeof(TGUID) : static_cast<uint32_t>(aType.tiElementSize);
    case tkFloat:
    case tkInt64:
      return 8;
    default:
      return static_cast<uint32_t>(std::max(ValueSize(aType), 1));
  }
}

void zbivInitValue(const TzbTypeInfo& aType, void* aValue) noexcept {
  zbInitTypedValue(aType, aValue, zbivStorageSize(aType));
}

void zbivFinalizeValue(const TzbTypeInfo& aType, void* aValue) noexcept { zbFinalizeTypedValue(aType, aValue); }

// ---------------------------------------------------------------------------
// Descriptors

const TzbTypeInfo& zbivTypeBoolean() {
  static const TzbTypeInfo info = Ordinal(tkEnumeration, otUByte, 0, 1);
  return info;
}
const TzbTypeInfo& zbivTypeInteger() {
  static const TzbTypeInfo info = Ordinal(tkInteger, otSLong, INT32_MIN, INT32_MAX);
  return info;
}
const TzbTypeInfo& zbivTypeInt64() {
  static const TzbTypeInfo info = Kind(tkInt64);
  return info;
}
const TzbTypeInfo& zbivTypeDouble() {
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made = Kind(tkFloat);
    made.tiFloatType = ftDouble;
    return made;
  }();
  return info;
}
const TzbTypeInfo& zbivTypeHRESULT() {
  static const TzbTypeInfo info = Ordinal(tkInteger, otSLong, INT32_MIN, INT32_MAX);
  return info;
}
const TzbTypeInfo& zbivTypeString() {
  static const TzbTypeInfo info = Kind(tkLString);
  return info;
}
const TzbTypeInfo& zbivTypeUnicodeString() {
  static const TzbTypeInfo info = Kind(tkUString);
  return info;
}
const TzbTypeInfo& zbivTypeVariant() {
  static const TzbTypeInfo info = Kind(tkVariant);
  return info;
}
const TzbTypeInfo& zbivTypeGUID() {
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made = Kind(tkRecord);
    made.tiName = "TGUID";
    return made;
  }();
  return info;
}
const TzbTypeInfo& zbivTypeStringArray() {
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made = Kind(tkDynArray);
    made.tiElement = &zbivTypeString();
    made.tiElementSize = sizeof(std::string);
    return made;
  }();
  return info;
}
const TzbTypeInfo& zbivTypeByteArray() {
  static const TzbTypeInfo element = Ordinal(tkInteger, otUByte, 0, 255);
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made = Kind(tkDynArray);
    made.tiElement = &element;
    made.tiElementSize = 1;
    return made;
  }();
  return info;
}
const TzbTypeInfo& zbivTypeInterface() {
  static const TzbTypeInfo info = [] {
    TzbTypeInfo made = Kind(tkInterface);
    made.tiInterfaceID = IInterface::IID;
    return made;
  }();
  return info;
}
const TzbTypeInfo& zbivTypeState() {
  static const TzbTypeInfo info = Ordinal(tkEnumeration, otUByte, zbsInactive, zbsStarted);
  return info;
}

const TzbIntfTypeInfo& zbivTypeInfoIInterface() {
  static const TzbIntfTypeInfo info = [] {
    TzbIntfTypeInfo made;
    made.itInfo = Kind(tkInterface);
    made.itInfo.tiInterfaceID = IInterface::IID;
    made.itName = "IInterface";
    made.itUnitName = "zbInterface";
    made.itMethodCount = 3;  // QueryInterface, _AddRef, _Release
    return made;
  }();
  return info;
}

const TzbIntfTypeInfo& zbivTypeInfoIzbInvokable() {
  static const TzbIntfTypeInfo info = [] {
    TzbIntfTypeInfo made;
    made.itInfo = Kind(tkInterface);
    made.itName = "IzbInvokable";
    made.itUnitName = "zbivIntfInfo";
    made.itParent = &zbivTypeInfoIInterface();
    made.itHasMethodInfo = true;
    return made;
  }();
  return info;
}

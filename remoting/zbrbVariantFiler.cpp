#include "remoting/zbrbVariantFiler.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kVariantFilerCannot = RPC_E_INVALID_PARAMETER;

bool IsInterfaceKind(TzbVarType aType) noexcept { return aType == varDispatch || aType == varUnknown; }

const TGUID& InterfaceIDOf(TzbVarType aType) noexcept {
  return aType == varDispatch ? zbIID_IDispatch : zbIID_IUnknown;
}

// Element types an array may have on the wire.
bool IsElementKind(TzbVarType aType) noexcept {
  if (zbVariantIsFlatElement(aType)) return true;
  switch (aType) {
    case varOleStr:
    case varDispatch:
    case varError:
    case varVariant:
    case varUnknown:
    case varDecimal:
    case varString:
    case varUString:
      return true;
    default:
      return false;
  }
}

// The element at aIndex as a variant of the array's element type (an
// element of a Variant array as it is).
Variant VariantFilerElementOf(const Variant& aArray, size_t aIndex) {
  const TzbVarType element = aArray.VarType() & varTypeMask;
  if (const std::vector<Variant>* items = aArray.ArrayElements()) {
    const Variant& item = (*items)[aIndex];
    if (element == varVariant || item.VarType() == element) return item;
    if (item.IsEmpty()) {
      if (IsInterfaceKind(element)) return Variant::FromInterface(nullptr, element);
      if (element == varDecimal) return Variant::FromDecimal({});
    }
    return VarAsType(item, element);
  }
  return Variant::FromRaw(element, aArray.ArrayData().data() + aIndex * zbVarRawSize(element));
}

HRESULT WriteVariantAt(const Variant& aVariant, IzbWriter& aWriter, int aDepth);

HRESULT WriteArray(const Variant& aVariant, IzbWriter& aWriter, int aDepth) {
  const TzbVarType type = aVariant.VarType();
  const TzbVarType element = type & varTypeMask;
  const int dims = aVariant.ArrayDimCount();
  aWriter.WriteInteger(static_cast<int32_t>(type));
  aWriter.WriteInteger(static_cast<int32_t>(dims));
  std::vector<int32_t> lows(static_cast<size_t>(dims)), highs(static_cast<size_t>(dims));
  uint64_t count = 1;
  for (int d = 0; d < dims; ++d) {
    const TzbVarArrayBound bound = aVariant.ArrayBound(d + 1);
    lows[static_cast<size_t>(d)] = bound.Low;
    highs[static_cast<size_t>(d)] = bound.High;
    count *= static_cast<uint64_t>(static_cast<int64_t>(bound.High) - bound.Low + 1);
  }
  aWriter.WriteBinary(lows.data(), 4 * dims);
  aWriter.WriteBinary(highs.data(), 4 * dims);
  if (zbVariantIsFlatElement(element)) {
    const std::span<const uint8_t> data = aVariant.ArrayData();
    if (data.size() > INT32_MAX) return kVariantFilerCannot;
    aWriter.WriteInteger(static_cast<int32_t>(data.size()));
    aWriter.WriteBinary(data.data(), static_cast<int32_t>(data.size()));
    return S_OK;
  }
  for (uint64_t i = 0; i < count; ++i) {
    Variant item;
    try {
      item = VariantFilerElementOf(aVariant, static_cast<size_t>(i));
    } catch (const EVariantError&) {
      return kVariantFilerCannot;
    }
    const HRESULT result = WriteVariantAt(item, aWriter, aDepth + 1);
    if (result != S_OK) return result;
  }
  return S_OK;
}

HRESULT WriteVariantAt(const Variant& aVariant, IzbWriter& aWriter, int aDepth) {
  if (aDepth > zbVariantMaxNesting) return kVariantFilerCannot;
  const TzbVarType type = aVariant.VarType();
  if (type & varArray) return WriteArray(aVariant, aWriter, aDepth);
  aWriter.WriteInteger(static_cast<int32_t>(type));
  const TzbVarType base = type & varTypeMask;
  void* ref = aVariant.RefData();
  switch (base) {
    case varEmpty:
    case varNull:
      return S_OK;
    case varOleStr:
      aWriter.WriteWideString(ref ? *static_cast<const std::u16string*>(ref) : aVariant.AsWideString());
      return S_OK;
    case varString:
      aWriter.WriteString(ref ? Variant::FromAnsiString(*static_cast<const std::string*>(ref)).AsWideString()
                              : aVariant.AsWideString());
      return S_OK;
    case varUString:
      aWriter.WriteWideString(ref ? Variant(*static_cast<const std::string*>(ref)).AsWideString()
                                  : aVariant.AsWideString());
      return S_OK;
    case varDispatch:
    case varUnknown: {
      IInterface* intf = ref ? static_cast<const TzbIntf<IInterface>*>(ref)->Get() : aVariant.AsInterface();
      if (!intf) {
        aWriter.WriteValue(vaNil);
        return S_OK;
      }
      TzbIntf<IzbInterfaceWriter> marshal;
      if (!Supports(&aWriter, marshal)) return kVariantFilerCannot;
      return marshal->WriteInterface(InterfaceIDOf(base), intf);
    }
    case varVariant:
      if (!ref) return kVariantFilerCannot;
      return WriteVariantAt(*static_cast<const Variant*>(ref), aWriter, aDepth + 1);
    default:
      break;
  }
  if (base > varUInt64) return kVariantFilerCannot;
  const size_t size = zbVarRawSize(base);
  uint8_t raw[8] = {};
  if (ref && size)
    std::memcpy(raw, ref, size);
  else if (size)
    aVariant.GetRaw(raw);
  aWriter.WriteBinary(raw, static_cast<int32_t>(size));
  return S_OK;
}

HRESULT ReadVariantAt(uint8_t& aFlags, Variant& aVariant, IzbReader& aReader, int aDepth);

HRESULT ReadArray(TzbVarType aType, Variant& aVariant, IzbReader& aReader, int aDepth) {
  const TzbVarType element = aType & varTypeMask;
  if ((aType & ~(varArray | varTypeMask)) != 0 || !IsElementKind(element)) return kVariantFilerCannot;
  const int64_t left = zbReaderBytesLeft(aReader);
  if (left < 0) return kVariantFilerCannot;  // a reader that cannot tell gets no arrays
  const int32_t dims = aReader.ReadInteger();
  if (dims < 1 || dims > zbVariantMaxDimensions) return kVariantFilerCannot;
  std::array<int32_t, zbVariantMaxDimensions> lows{}, highs{};
  aReader.ReadBinary(lows.data(), 4 * dims);
  aReader.ReadBinary(highs.data(), 4 * dims);
  std::vector<TzbVarArrayBound> bounds(static_cast<size_t>(dims));
  uint64_t count = 1;
  for (int32_t d = 0; d < dims; ++d) {
    const int64_t n = static_cast<int64_t>(highs[static_cast<size_t>(d)]) - lows[static_cast<size_t>(d)] + 1;
    if (n < 0) return kVariantFilerCannot;
    // The elements must fit in what the message still holds: a flat element
    // takes at least one byte, a variant at least two.
    if (n > 0 && count > static_cast<uint64_t>(left) / static_cast<uint64_t>(n)) return kVariantFilerCannot;
    count *= static_cast<uint64_t>(n);
    bounds[static_cast<size_t>(d)] = {lows[static_cast<size_t>(d)], highs[static_cast<size_t>(d)]};
  }
  const int64_t leftNow = zbReaderBytesLeft(aReader);
  if (zbVariantIsFlatElement(element)) {
    const uint64_t bytes = count * zbVarRawSize(element);
    if (bytes > static_cast<uint64_t>(leftNow)) return kVariantFilerCannot;
    const int32_t sent = aReader.ReadInteger();
    if (sent < 0 || static_cast<uint64_t>(sent) != bytes) return kVariantFilerCannot;
    if (static_cast<int64_t>(sent) > zbReaderBytesLeft(aReader)) return kVariantFilerCannot;
    Variant array = VarArrayCreateBounds(bounds, element);
    aReader.ReadBinary(array.ArrayData().data(), sent);
    aVariant = std::move(array);
    return S_OK;
  }
  if (count > static_cast<uint64_t>(leftNow) / 2) return kVariantFilerCannot;
  // Elements are kept as they arrive, so that what is held never outgrows
  // what was read, however deep arrays of variants nest.
  std::vector<Variant> items;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t flags = 0;
    Variant item;
    const HRESULT result = ReadVariantAt(flags, item, aReader, aDepth + 1);
    if (result != S_OK) return result;
    if (element != varVariant && item.VarType() != element) return kVariantFilerCannot;
    items.push_back(std::move(item));
  }
  Variant array = VarArrayCreateBounds(bounds, element);
  if (std::vector<Variant>* kept = array.ArrayElements())
    *kept = std::move(items);
  else
    for (size_t i = 0; i < items.size(); ++i) items[i].GetRaw(array.ArrayData().data() + i * zbVarRawSize(element));
  aVariant = std::move(array);
  return S_OK;
}

HRESULT ReadVariantAt(uint8_t& aFlags, Variant& aVariant, IzbReader& aReader, int aDepth) {
  aVariant = Variant();
  aFlags = 0;
  if (aDepth > zbVariantMaxNesting) return kVariantFilerCannot;
  const int32_t word = aReader.ReadInteger();
  if (word < 0 || word > 0xFFFF) return kVariantFilerCannot;
  TzbVarType type = static_cast<TzbVarType>(word);
  if (type & varByRef) aFlags |= zbVariantSentByReference;
  if (type == (varByRef | varVariant)) {
    aFlags |= zbVariantReferredToVariant;
    uint8_t inner = 0;
    return ReadVariantAt(inner, aVariant, aReader, aDepth + 1);
  }
  type &= static_cast<TzbVarType>(~varByRef);
  if (type & varArray) return ReadArray(type, aVariant, aReader, aDepth);
  switch (type) {
    case varEmpty:
      return S_OK;
    case varNull:
      aVariant = Variant::Null();
      return S_OK;
    case varOleStr:
      aVariant = Variant(aReader.ReadWideString());
      return S_OK;
    case varString:
      aVariant = Variant::FromAnsiString(Variant(aReader.ReadString()).AsAnsiString(0), 0);
      return S_OK;
    case varUString:
      aVariant = Variant(Variant(aReader.ReadWideString()).AsString());
      return S_OK;
    case varDispatch:
    case varUnknown: {
      if (aReader.NextValue() == vaNil) {
        aReader.ReadValue();
        aVariant = Variant::FromInterface(nullptr, type);
        return S_OK;
      }
      TzbIntf<IzbInterfaceReader> marshal;
      if (!Supports(&aReader, marshal)) return kVariantFilerCannot;
      TzbIntf<IInterface> intf;
      const HRESULT result = marshal->ReadInterface(InterfaceIDOf(type), intf);
      if (result == S_OK) aVariant = Variant::FromInterface(intf.Get(), type);
      return result;
    }
    case varDecimal: {
      uint8_t none = 0;
      aReader.ReadBinary(&none, 0);
      aVariant = Variant::FromDecimal({});
      return S_OK;
    }
    default:
      break;
  }
  const size_t size = zbVarRawSize(type);
  if (size == 0) return kVariantFilerCannot;  // 12 without a reference, 15, and every number above 21
  uint8_t raw[8] = {};
  aReader.ReadBinary(raw, static_cast<int32_t>(size));
  aVariant = Variant::FromRaw(type, raw);
  return S_OK;
}

// Stores aText, converted, through a reference to a text of kind aKind.
void StoreTextThrough(void* aRef, TzbVarType aKind, const Variant& aText) {
  if (aKind == varOleStr)
    *static_cast<std::u16string*>(aRef) = aText.AsWideString();
  else if (aKind == varString)
    *static_cast<std::string*>(aRef) = aText.AsAnsiString(0);
  else
    *static_cast<std::string*>(aRef) = aText.AsString();
}

bool IsTextKind(TzbVarType aType) noexcept { return aType == varOleStr || aType == varString || aType == varUString; }

void AssignAt(const Variant& aSource, Variant& aTarget, int aDepth) {
  const TzbVarType type = aSource.VarType();
  const TzbVarType base = type & varTypeMask;
  if (type & varArray) {
    aTarget = aSource;
    return;
  }
  if (base == varEmpty || base == varNull) {
    aTarget = base == varNull ? Variant::Null() : Variant();
    return;
  }
  if (base == varVariant) {
    if (const auto* referred = static_cast<const Variant*>(aSource.RefData()); referred && aDepth < zbVariantMaxNesting)
      AssignAt(*referred, aTarget, aDepth + 1);
    return;
  }
  if (IsInterfaceKind(base)) {
    IInterface* intf =
        aSource.RefData() ? static_cast<const TzbIntf<IInterface>*>(aSource.RefData())->Get() : aSource.AsInterface();
    aTarget = Variant::FromInterface(intf, base);
    return;
  }
  void* targetRef = aTarget.RefData();
  const TzbVarType targetBase = aTarget.VarType() & varTypeMask;
  if (IsTextKind(base)) {
    if (targetRef && IsTextKind(targetBase)) {
      StoreTextThrough(targetRef, targetBase, aSource);
      return;
    }
    if (targetRef && zbVarRawSize(targetBase)) {
      VarAsType(aSource, targetBase).GetRaw(targetRef);
      return;
    }
    if (!targetRef && IsTextKind(targetBase) && targetBase != base) {
      aTarget = VarAsType(aSource, targetBase);  // the argument keeps its text kind
      return;
    }
    aTarget = aSource;
    return;
  }
  if (aTarget.IsEmpty() || !targetRef) {
    aTarget = aSource;
    return;
  }
  // Through the reference, in the referenced kind: its storage has that size.
  if (zbVarRawSize(targetBase))
    VarAsType(aSource, targetBase).GetRaw(targetRef);
  else if (IsTextKind(targetBase))
    StoreTextThrough(targetRef, targetBase, aSource);
}

}  // namespace

bool zbVariantIsFlatElement(TzbVarType aType) noexcept {
  switch (aType) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

HRESULT zbWriteVariant(const Variant& aVariant, IzbWriter& aWriter) {
  try {
    return WriteVariantAt(aVariant, aWriter, 0);
  } catch (const EVariantError&) {
    return kVariantFilerCannot;
  }
}

HRESULT zbReadVariant(uint8_t& aFlags, Variant& aVariant, IzbReader& aReader) {
  try {
    return ReadVariantAt(aFlags, aVariant, aReader, 0);
  } catch (const EVariantError&) {
    aVariant = Variant();
    return kVariantFilerCannot;
  }
}

void zbAssignVariant(const Variant& aSource, Variant& aTarget) { AssignAt(aSource, aTarget, 0); }

void* zbVariantDataAddress(Variant& aVariant) noexcept {
  if (aVariant.IsEmpty() || aVariant.IsNull()) return nullptr;
  if ((aVariant.VarType() & varTypeMask) == varVariant) return &aVariant;
  return aVariant.ValueAddress();
}

/*
 * Moves values between memory and the tagged stream by their TzbTypeInfo, and copies, creates and
 * ends such values in raw storage. zbWriteTypedValue and zbReadTypedValue switch on the kind and
 * must stay mirror images, since no descriptor goes onto the wire to bring them back in step.
 * Interfaces and dynamic arrays have helpers, and array elements that are not flat come back
 * through the same two routines, so nested arrays work by recursion. Storage is made by
 * zbInitTypedValue, filled by reading or copying, and ended by zbFinalizeTypedValue with the same
 * descriptor. The error object filers stand apart and use a fixed sequence of values.
 */
#include "remoting/zbrbTypeFiler.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/zbVariant.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrbVariantFiler.h"

namespace {

constexpr HRESULT kCannot = RPC_E_INVALID_PARAMETER;
// Reset allocates and Clear frees with this same value; the aligned forms of operator new and
// operator delete have to be paired.
constexpr std::align_val_t kAlign{alignof(std::max_align_t)};

// Copies the bytes out instead of dereferencing a cast pointer, so aValue needs no particular
// alignment. The caller must name a T no larger than the storage.
template <class T>
T Load(const void* aValue) {
  T value;
  std::memcpy(&value, aValue, sizeof value);
  return value;
}

// T is deduced from the argument and decides how many bytes are overwritten: a double writes 8, a
// float 4. Changing an argument's type therefore changes the layout.
template <class T>
void Store(void* aValue, T aData) {
  std::memcpy(aValue, &aData, sizeof aData);
}

// The default takes in both long subtypes, otSLong and otULong.
size_t OrdinalSize(TzbOrdType aType) noexcept {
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

// Widens by the subtype's own signedness: the byte FF gives -1 as otSByte but 255 as otUByte. An
// int64 is needed because otULong reaches 4294967295.
int64_t LoadOrdinal(TzbOrdType aType, const void* aValue) {
  switch (aType) {
    case otSByte:
      return Load<int8_t>(aValue);
    case otUByte:
      return Load<uint8_t>(aValue);
    case otSWord:
      return Load<int16_t>(aValue);
    case otUWord:
      return Load<uint16_t>(aValue);
    case otSLong:
      return Load<int32_t>(aValue);
    default:
      return Load<uint32_t>(aValue);
  }
}

// Keeps the low bytes, so one unsigned store per width serves both signs: -1 goes into a byte as
// FF, and LoadOrdinal gives it back as -1 for otSByte.
void StoreOrdinal(TzbOrdType aType, void* aValue, int64_t aData) {
  switch (OrdinalSize(aType)) {
    case 1:
      Store(aValue, static_cast<uint8_t>(aData));
      return;
    case 2:
      Store(aValue, static_cast<uint16_t>(aData));
      return;
    default:
      Store(aValue, static_cast<uint32_t>(aData));
  }
}

// The 8 covers doubles, ftExtended (held as a double here) and the two kinds held as a raw int64.
size_t FloatSize(TzbFloatType aType) noexcept { return aType == ftSingle ? 4 : 8; }

// A flat kind owns nothing outside its own bytes, so an array of it can travel as one binary and
// be copied with memcpy. Adding a managed kind here would send and duplicate raw pointers.
// tkRecord is left out, so arrays of GUIDs go element by element.
bool IsFlatKind(TzbTypeKind aKind) noexcept {
  switch (aKind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkWChar:
    case tkInt64:
      return true;
    default:
      return false;
  }
}

// The C++ size of a managed kind's storage; 0 for the flat kinds.
size_t ManagedSize(TzbTypeKind aKind) noexcept {
  switch (aKind) {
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
    default:
      return 0;
  }
}

// The element descriptor of a dynamic array when the array can be kept:
// a managed element must have its own storage's size.
const TzbTypeInfo* ElementOf(const TzbTypeInfo& aArrayType) {
  // Reading, writing and copying an array all pass through this check before they touch an
  // element, so the three agree on which arrays can be kept. A kind that is neither managed, flat
  // nor a record, such as tkClass, gives null.
  const TzbTypeInfo* element = aArrayType.tiElement;
  if (!element || aArrayType.tiElementSize == 0) return nullptr;
  const size_t managed = ManagedSize(element->tiKind);
  // zbInitTypedValue builds a C++ object in each slot, so a smaller stride would make neighbours
  // overlap. An array of tkLString must therefore have tiElementSize equal to sizeof(std::string).
  if (managed && managed != aArrayType.tiElementSize) return nullptr;
  if (element->tiKind == tkRecord && aArrayType.tiElementSize != sizeof(TGUID)) return nullptr;
  if (!managed && !IsFlatKind(element->tiKind) && element->tiKind != tkRecord) return nullptr;
  return element;
}


// The conversion can change the number of units, so lengths have to be checked on the converted
// text, as the tkString case of the reader does.
std::u16string AnsiToUtf16(std::string_view aText) {
  return Variant::FromAnsiString(std::string(aText)).AsWideString();
}

std::string Utf16ToAnsi(const std::u16string& aText) { return Variant(aText).AsAnsiString(0); }

// Three forms reach the wire: the nil marker; true, the class GUID and the state in a list; or
// false and whatever the writer's own marshalling adds. ReadInterface tells them apart by the
// first tag and then by the boolean.
HRESULT WriteInterface(IzbWriter& aWriter, const TzbTypeInfo& aType, IInterface* aIntf) {
  if (!aIntf) {
    aWriter.WriteValue(vaNil);
    return S_OK;
  }
  TzbIntf<IzbRemoteableClass> byValue;
  // By value is tried first, so an object that could also be marshalled by reference still travels
  // as class and state.
  if (Supports(aIntf, byValue)) {
    TGUID classID;
    // Asked before anything is written, so an object without a class GUID leaves the stream as it
    // was.
    HRESULT result = byValue->GetClassID(classID);
    if (zbFailed(result)) return result;
    aWriter.WriteBoolean(true);
    aWriter.WriteGuid(classID);
    aWriter.WriteListBegin();
    result = byValue->WriteState(&aWriter);
    // Written whatever WriteState answered, so the list is closed even when its failure is passed
    // on to the caller.
    aWriter.WriteListEnd();
    return result;
  }
  TzbIntf<IzbInterfaceWriter> marshal;
  // The writer itself must offer by-reference marshalling. Testing this before the boolean goes
  // out means that a refusal adds nothing to the stream.
  if (!Supports(&aWriter, marshal)) return kCannot;
  aWriter.WriteBoolean(false);
  return marshal->WriteInterface(aType.tiInterfaceID, aIntf);
}

HRESULT ReadInterface(IzbReader& aReader, const TzbTypeInfo& aType, TzbIntf<IInterface>& aIntf) {
  // Emptied first, so the caller holds no stale object when a later step fails.
  aIntf.Reset();
  // NextValue only peeks, which leaves the boolean's tag in place for ReadBoolean when the value
  // is not nil.
  if (aReader.NextValue() == vaNil) {
    aReader.ReadValue();
    return S_OK;
  }
  if (aReader.ReadBoolean()) {
    const TGUID classID = aReader.ReadGuid();
    // The class named on the wire must be one that this process's class factory registry can
    // create.
    const TzbIntf<IzbClassActivator> activator = zbGetClassActivator();
    void* made = nullptr;
    HRESULT result = activator->CreateInstance(classID, nullptr, IzbRemoteableClass::IID, &made);
    if (result != S_OK) return result;
    // Attach takes over the reference that CreateInstance handed out, so the early returns below
    // release the object.
    const auto object = TzbIntf<IzbRemoteableClass>::Attach(static_cast<IzbRemoteableClass*>(made));
    aReader.ReadListBegin();
    // ReadState has to consume just what WriteState produced, because the list end is expected
    // directly after it.
    result = object->ReadState(&aReader);
    if (result != S_OK) return result;
    aReader.ReadListEnd();
    // The object must answer the parameter's interface; the value keeps the
    // object's own IInterface, and the query's reference (the object counts
    // itself, whatever interface a count goes through) is dropped again.
    void* asked = nullptr;
    result = object->QueryInterface(aType.tiInterfaceID, &asked);
    if (result != S_OK) return result;
    aIntf = TzbIntf<IInterface>(static_cast<IInterface*>(object.Get()));
    object->_Release();
    return S_OK;
  }
  TzbIntf<IzbInterfaceReader> marshal;
  if (!Supports(&aReader, marshal)) return kCannot;
  return marshal->ReadInterface(aType.tiInterfaceID, aIntf);
}

// A filled array is its count followed by one binary for flat elements or a list of typed values
// for the others. An empty one is nil, so an array's being empty needs no element descriptor.
HRESULT WriteDynArray(IzbWriter& aWriter, const TzbTypeInfo& aType, const TzbDynArray& aArray) {
  if (aArray.Empty()) {
    aWriter.WriteValue(vaNil);
    return S_OK;
  }
  const TzbTypeInfo* element = ElementOf(aType);
  if (!element) return kCannot;
  aWriter.WriteInteger(static_cast<int64_t>(aArray.Count()));
  if (IsFlatKind(element->tiKind)) {
    // Multiplied in 64 bits because WriteBinary takes an int32 size: 536870912 elements of 4 bytes
    // make 2147483648, one more than INT32_MAX, and are refused.
    const uint64_t bytes = static_cast<uint64_t>(aArray.Count()) * aType.tiElementSize;
    if (bytes > INT32_MAX) return kCannot;
    aWriter.WriteBinary(aArray.Element(0), static_cast<int32_t>(bytes));
    return S_OK;
  }
  aWriter.WriteListBegin();
  for (size_t i = 0; i < aArray.Count(); ++i) {
    // Goes back through the kind switch, so an element that is itself an array lands here again
    // with its own descriptor.
    const HRESULT result = zbWriteTypedValue(aWriter, *element, aArray.Element(i));
    if (result != S_OK) return result;
  }
  aWriter.WriteListEnd();
  return S_OK;
}

HRESULT ReadDynArray(IzbReader& aReader, const TzbTypeInfo& aType, TzbDynArray& aArray) {
  if (aReader.NextValue() == vaNil) {
    aReader.ReadValue();
    aArray.Clear();
    return S_OK;
  }
  const TzbTypeInfo* element = ElementOf(aType);
  if (!element) return kCannot;
  const int32_t count = aReader.ReadInteger();
  // A reader that cannot tell what it has left gives -1 and is refused below, because the count
  // could not be checked before allocating.
  const int64_t left = zbReaderBytesLeft(aReader);
  if (count < 0 || left < 0) return kCannot;
  // A flat block holds every byte; any other element takes a byte at least.
  const bool flat = IsFlatKind(element->tiKind);
  // With 1000 elements of 4 bytes, at least 4000 bytes must remain; with 1000 strings, at least
  // 1000. A larger count is turned away before Reset allocates by it.
  const uint64_t least = flat ? static_cast<uint64_t>(count) * aType.tiElementSize : static_cast<uint64_t>(count);
  if (least > static_cast<uint64_t>(left)) return kCannot;
  // The elements start out empty, so when one of them fails to read, those after it are still
  // valid values that Clear can end.
  aArray.Reset(aType, static_cast<size_t>(count));
  if (flat) {
    // A count of zero on the wire still has its empty binary behind it, which must be consumed to
    // keep the reader in step, though WriteDynArray sends nil for an empty array.
    if (count > 0) aReader.ReadBinary(aArray.Element(0), static_cast<int32_t>(least));
    else aReader.ReadBinary(nullptr, 0);
    return S_OK;
  }
  aReader.ReadListBegin();
  for (int32_t i = 0; i < count; ++i) {
    const HRESULT result = zbReadTypedValue(aReader, *element, aArray.Element(static_cast<size_t>(i)));
    if (result != S_OK) return result;
  }
  aReader.ReadListEnd();
  return S_OK;
}

}  // namespace

// aValue must be raw storage: a live value there would be overwritten without being ended. Managed
// kinds are constructed in place and ignore aSize; the others are zeroed over the full aSize
// bytes.
void zbInitTypedValue(const TzbTypeInfo& aType, void* aValue, size_t aSize) noexcept {
  switch (aType.tiKind) {
    case tkLString:
      new (aValue) std::string();
      return;
    case tkWString:
    case tkUString:
      new (aValue) std::u16string();
      return;
    case tkVariant:
      new (aValue) Variant();
      return;
    case tkInterface:
      new (aValue) TzbIntf<IInterface>();
      return;
    case tkDynArray:
      new (aValue) TzbDynArray();
      return;
    default:
      std::memset(aValue, 0, aSize);
  }
}

// Runs the destructor matching what zbInitTypedValue constructed, so both switches must list the
// same kinds. The storage itself stays with the caller.
void zbFinalizeTypedValue(const TzbTypeInfo& aType, void* aValue) noexcept {
  switch (aType.tiKind) {
    case tkLString:
      static_cast<std::string*>(aValue)->~basic_string();
      return;
    case tkWString:
    case tkUString:
      static_cast<std::u16string*>(aValue)->~basic_string();
      return;
    case tkVariant:
      static_cast<Variant*>(aValue)->~Variant();
      return;
    case tkInterface:
      static_cast<TzbIntf<IInterface>*>(aValue)->~TzbIntf();
      return;
    case tkDynArray:
      static_cast<TzbDynArray*>(aValue)->~TzbDynArray();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Dynamic arrays

TzbDynArray::TzbDynArray(TzbDynArray&& aOther) noexcept
    : daElement(std::exchange(aOther.daElement, nullptr)),
      daElementSize(std::exchange(aOther.daElementSize, 0)),
      daCount(std::exchange(aOther.daCount, 0)),
      daData(std::exchange(aOther.daData, nullptr)) {}

TzbDynArray& TzbDynArray::operator=(TzbDynArray&& aOther) noexcept {
  // Without this test, assigning an array to itself would free its block in Clear and then take
  // over nothing.
  if (this != &aOther) {
    Clear();
    daElement = std::exchange(aOther.daElement, nullptr);
    daElementSize = std::exchange(aOther.daElementSize, 0);
    daCount = std::exchange(aOther.daCount, 0);
    daData = std::exchange(aOther.daData, nullptr);
  }
  return *this;
}

void TzbDynArray::Reset(const TzbTypeInfo& aArrayType, size_t aCount) {
  // Comes before the early return, so a zero count or an element type without a descriptor leaves
  // the array empty rather than unchanged.
  Clear();
  if (aCount == 0 || !aArrayType.tiElement || aArrayType.tiElementSize == 0) return;
  void* data = ::operator new(aCount * aArrayType.tiElementSize, kAlign);
  // zbInitTypedValue is noexcept, so no exception can escape between the allocation and the
  // members taking the block.
  for (size_t i = 0; i < aCount; ++i)
    zbInitTypedValue(*aArrayType.tiElement, static_cast<uint8_t*>(data) + i * aArrayType.tiElementSize,
              aArrayType.tiElementSize);
  // The descriptor is borrowed, not copied, and Clear needs it to end the elements; it must
  // outlive the array.
  daElement = aArrayType.tiElement;
  daElementSize = aArrayType.tiElementSize;
  daCount = aCount;
  daData = data;
}

// A second call finds daData null and does nothing, so the destructor may follow an explicit Clear
// or a move.
void TzbDynArray::Clear() noexcept {
  if (!daData) return;
  // The elements end before the block is freed and before the fields are reset, since Element
  // works from daData and daElementSize.
  for (size_t i = 0; i < daCount; ++i) zbFinalizeTypedValue(*daElement, Element(i));
  ::operator delete(daData, kAlign);
  daData = nullptr;
  daCount = 0;
  daElement = nullptr;
  daElementSize = 0;
}

// Counts one bit for each ordinal from tiMinValue on, rounded up to whole bytes: 0..7 gives 15 / 8
// = 1, 0..8 gives 16 / 8 = 2, and 0..255 gives 263 / 8 = 32. More than 256 possible members gives
// 0, which the callers turn into a refusal.
size_t zbSetSize(const TzbTypeInfo& aSetType) noexcept {
  const TzbTypeInfo* element = aSetType.tiSetElement;
  if (!element || element->tiMaxValue < element->tiMinValue || element->tiMaxValue - element->tiMinValue > 255)
    return 0;
  return static_cast<size_t>((element->tiMaxValue - element->tiMinValue + 8) / 8);
}

// ---------------------------------------------------------------------------
// Typed values

HRESULT zbWriteTypedValue(IzbWriter& aWriter, const TzbTypeInfo& aTypeInfo, const void* aValue) {
  switch (aTypeInfo.tiKind) {
    case tkInteger:
    case tkEnumeration: {
      const int64_t value = LoadOrdinal(aTypeInfo.tiOrdType, aValue);
      // An otULong above INT32_MAX would turn negative as an int32, so it goes out through the
      // 64-bit overload; the reader makes the same choice with ReadInt64.
      if (aTypeInfo.tiOrdType == otULong)
        aWriter.WriteInteger(value);
      else
        aWriter.WriteInteger(static_cast<int32_t>(value));
      return S_OK;
    }
    case tkChar:
      aWriter.WriteAnsiChar(Load<char>(aValue));
      return S_OK;
    case tkWChar:
      aWriter.WriteWideChar(Load<char16_t>(aValue));
      return S_OK;
    case tkFloat:
      switch (aTypeInfo.tiFloatType) {
        case ftSingle:
          aWriter.WriteFloat(Load<float>(aValue));
          return S_OK;
        case ftDouble:
        case ftExtended:
          aWriter.WriteFloat(Load<double>(aValue));
          return S_OK;
        default:
          aWriter.WriteInteger(Load<int64_t>(aValue));  // a currency as its scaled integer
          return S_OK;
      }
    case tkString: {
      const auto* bytes = static_cast<const uint8_t*>(aValue);
      // The stored length byte is capped by the declared maximum, so a byte of 40 in a string of
      // at most 20 sends 20 characters and reads no further.
      const size_t length = std::min<size_t>(bytes[0], aTypeInfo.tiMaxLength);
      aWriter.WriteString(AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes + 1), length)));
      return S_OK;
    }
    case tkLString:
      aWriter.WriteString(AnsiToUtf16(*static_cast<const std::string*>(aValue)));
      return S_OK;
    case tkWString:
    case tkUString:
      aWriter.WriteWideString(*static_cast<const std::u16string*>(aValue));
      return S_OK;
    case tkSet: {
      const size_t size = zbSetSize(aTypeInfo);
      if (size == 0) return kCannot;
      aWriter.WriteBinary(aValue, static_cast<int32_t>(size));
      return S_OK;
    }
    case tkVariant:
      return zbWriteVariant(*static_cast<const Variant*>(aValue), aWriter);
    case tkRecord:
      // The name is the sole test of a record's layout; other records have no field descriptions
      // here to transfer them by.
      if (aTypeInfo.tiName != "TGUID") return kCannot;
      aWriter.WriteGuid(Load<TGUID>(aValue));
      return S_OK;
    case tkInterface:
      return WriteInterface(aWriter, aTypeInfo, static_cast<const TzbIntf<IInterface>*>(aValue)->Get());
    case tkInt64:
      aWriter.WriteInteger(Load<int64_t>(aValue));
      return S_OK;
    case tkDynArray:
      return WriteDynArray(aWriter, aTypeInfo, *static_cast<const TzbDynArray*>(aValue));
    default:
      return kCannot;
  }
}

// aValue must already hold a live value of the kind, for instance from zbInitTypedValue, because
// texts, variants, interfaces and arrays are assigned to and not constructed.
HRESULT zbReadTypedValue(IzbReader& aReader, const TzbTypeInfo& aTypeInfo, void* aValue) {
  switch (aTypeInfo.tiKind) {
    case tkInteger:
    case tkEnumeration:
      StoreOrdinal(aTypeInfo.tiOrdType, aValue,
                   aTypeInfo.tiOrdType == otULong ? aReader.ReadInt64() : aReader.ReadInteger());
      return S_OK;
    case tkChar:
      Store(aValue, aReader.ReadAnsiChar());
      return S_OK;
    case tkWChar:
      Store(aValue, aReader.ReadWideChar());
      return S_OK;
    case tkFloat:
      switch (aTypeInfo.tiFloatType) {
        case ftSingle:
          // The writer widened the float to a double without loss, so narrowing gives the same
          // number back.
          Store(aValue, static_cast<float>(aReader.ReadFloat()));
          return S_OK;
        case ftDouble:
        case ftExtended:
          Store(aValue, aReader.ReadFloat());
          return S_OK;
        default:
          Store(aValue, aReader.ReadInt64());
          return S_OK;
      }
    case tkString: {
      const std::string text = Utf16ToAnsi(aReader.ReadString());
      // A text that is too long is refused, not cut, and before the storage is touched: 25 bytes
      // for a maximum of 20 leaves the old value in place.
      if (text.size() > aTypeInfo.tiMaxLength) return kCannot;
      auto* bytes = static_cast<uint8_t*>(aValue);
      bytes[0] = static_cast<uint8_t>(text.size());
      std::memcpy(bytes + 1, text.data(), text.size());
      return S_OK;
    }
    case tkLString:
      *static_cast<std::string*>(aValue) = Utf16ToAnsi(aReader.ReadString());
      return S_OK;
    case tkWString:
    case tkUString:
      *static_cast<std::u16string*>(aValue) = aReader.ReadWideString();
      return S_OK;
    case tkSet: {
      const size_t size = zbSetSize(aTypeInfo);
      if (size == 0) return kCannot;
      // The size comes from the local descriptor and ReadBinary demands exactly that many bytes,
      // so both sides must describe the set with the same bounds.
      aReader.ReadBinary(aValue, static_cast<int32_t>(size));
      return S_OK;
    }
    case tkVariant: {
      // zbReadVariant needs somewhere to put its flags; a typed value has no use for them.
      uint8_t flags = 0;
      return zbReadVariant(flags, *static_cast<Variant*>(aValue), aReader);
    }
    case tkRecord:
      if (aTypeInfo.tiName != "TGUID") return kCannot;
      Store(aValue, aReader.ReadGuid());
      return S_OK;
    case tkInterface:
      return ReadInterface(aReader, aTypeInfo, *static_cast<TzbIntf<IInterface>*>(aValue));
    case tkInt64:
      Store(aValue, aReader.ReadInt64());
      return S_OK;
    case tkDynArray:
      return ReadDynArray(aReader, aTypeInfo, *static_cast<TzbDynArray*>(aValue));
    default:
      return kCannot;
  }
}

// aDest must hold a live value for the managed kinds, as in zbReadTypedValue. Interfaces are
// copied as references, so both values then name the same object.
HRESULT zbCopyTypedValue(const TzbTypeInfo& aTypeInfo, const void* aSource, void* aDest) {
  switch (aTypeInfo.tiKind) {
    case tkInteger:
    case tkEnumeration:
      std::memcpy(aDest, aSource, OrdinalSize(aTypeInfo.tiOrdType));
      return S_OK;
    case tkChar:
      std::memcpy(aDest, aSource, 1);
      return S_OK;
    case tkWChar:
      std::memcpy(aDest, aSource, 2);
      return S_OK;
    case tkFloat:
      std::memcpy(aDest, aSource, FloatSize(aTypeInfo.tiFloatType));
      return S_OK;
    case tkInt64:
      std::memcpy(aDest, aSource, 8);
      return S_OK;
    case tkString: {
      const size_t length = std::min<size_t>(*static_cast<const uint8_t*>(aSource), aTypeInfo.tiMaxLength);
      // memmove, because source and destination may be the same storage. Only the length byte and
      // the used characters are copied, and the length byte is then set to the capped length.
      std::memmove(aDest, aSource, length + 1);
      *static_cast<uint8_t*>(aDest) = static_cast<uint8_t>(length);
      return S_OK;
    }
    case tkSet: {
      const size_t size = zbSetSize(aTypeInfo);
      if (size == 0) return kCannot;
      std::memcpy(aDest, aSource, size);
      return S_OK;
    }
    case tkLString:
      *static_cast<std::string*>(aDest) = *static_cast<const std::string*>(aSource);
      return S_OK;
    case tkWString:
    case tkUString:
      *static_cast<std::u16string*>(aDest) = *static_cast<const std::u16string*>(aSource);
      return S_OK;
    case tkInterface:
      *static_cast<TzbIntf<IInterface>*>(aDest) = *static_cast<const TzbIntf<IInterface>*>(aSource);
      return S_OK;
    case tkVariant:
      *static_cast<Variant*>(aDest) = *static_cast<const Variant*>(aSource);
      return S_OK;
    case tkRecord:
      if (aTypeInfo.tiName != "TGUID") return kCannot;
      std::memcpy(aDest, aSource, sizeof(TGUID));
      return S_OK;
    case tkDynArray: {
      const auto& source = *static_cast<const TzbDynArray*>(aSource);
      auto& dest = *static_cast<TzbDynArray*>(aDest);
      // Copying onto itself must stop here, before work is spent on a duplicate of the same
      // elements.
      if (&source == &dest) return S_OK;
      if (source.Empty()) {
        dest.Clear();
        return S_OK;
      }
      const TzbTypeInfo* element = ElementOf(aTypeInfo);
      if (!element) return kCannot;
      // Built aside and moved in at the end, so a failing element returns with aDest unchanged and
      // the partial copy is freed by its destructor.
      TzbDynArray copy;
      copy.Reset(aTypeInfo, source.Count());
      if (IsFlatKind(element->tiKind)) {
        std::memcpy(copy.Element(0), source.Element(0), source.Count() * aTypeInfo.tiElementSize);
      } else {
        for (size_t i = 0; i < source.Count(); ++i) {
          const HRESULT result = zbCopyTypedValue(*element, source.Element(i), copy.Element(i));
          if (result != S_OK) return result;
        }
      }
      dest = std::move(copy);
      return S_OK;
    }
    default:
      return kCannot;
  }
}

// ---------------------------------------------------------------------------
// The error object

HRESULT zbWriteErrorInfo(IzbWriter& aWriter, IzbErrorInfo* aErrorInfo) {
  if (!aErrorInfo) {
    aWriter.WriteValue(vaNil);
    return S_OK;
  }
  TGUID guid;
  // A failing getter becomes an empty value rather than an error, here and below. The reader
  // expects all five values, so none may be left out.
  if (aErrorInfo->GetGUID(guid) != S_OK) guid = GUID_NULL;
  aWriter.WriteGuid(guid);
  std::u16string text;
  if (aErrorInfo->GetSource(text) != S_OK) text.clear();
  aWriter.WriteWideString(text);
  if (aErrorInfo->GetDescription(text) != S_OK) text.clear();
  aWriter.WriteWideString(text);
  if (aErrorInfo->GetHelpFile(text) != S_OK) text.clear();
  aWriter.WriteWideString(text);
  uint32_t context = 0;
  if (aErrorInfo->GetHelpContext(context) != S_OK) context = 0;
  // The cast keeps the bits: 4294967295 travels as -1, and the reader's cast to uint32_t restores
  // it.
  aWriter.WriteInteger(static_cast<int32_t>(context));
  return S_OK;
}

HRESULT zbReadErrorInfo(IzbReader& aReader, TzbIntf<IzbErrorInfo>& aErrorInfo) {
  aErrorInfo.Reset();
  if (aReader.NextValue() == vaNil) {
    aReader.ReadValue();
    return S_OK;
  }
  // All five values are read before the object is made, so a failure in creating or filling it
  // leaves the reader positioned after the error object. The order must match zbWriteErrorInfo.
  const TGUID guid = aReader.ReadGuid();
  const std::u16string source = aReader.ReadWideString();
  const std::u16string description = aReader.ReadWideString();
  const std::u16string helpFile = aReader.ReadWideString();
  const auto context = static_cast<uint32_t>(aReader.ReadInteger());
  TzbIntf<IzbCreateErrorInfo> made;
  HRESULT result = zbCreateErrorInfo(made);
  // Each setter runs only while the result is S_OK, so the first failure is the one returned.
  // Empty texts and a zero context are skipped and keep the new object's own defaults.
  if (result == S_OK) result = made->SetGUID(guid);
  if (result == S_OK && !source.empty()) result = made->SetSource(source);
  if (result == S_OK && !description.empty()) result = made->SetDescription(description);
  if (result == S_OK && !helpFile.empty()) result = made->SetHelpFile(helpFile);
  if (result == S_OK && context != 0) result = made->SetHelpContext(context);
  if (result != S_OK) return result;
  // aErrorInfo was emptied at the start and is set only here, so a failed read leaves it null.
  aErrorInfo = made.Query<IzbErrorInfo>();
  return aErrorInfo ? S_OK : E_NOINTERFACE;
}

/*
 * Turns records into fixed-length byte keys and puts those keys in order, for three layouts: a
 * bare 64-bit reference number, a composite key led by null-flag bytes, and a composite key
 * without flags. The descriptor's class name is rewritten into an engine class name, which selects
 * the engine to create. The constructors lay out the field offsets that BuildKey writes to and
 * that the comparing and reading methods use, so these must change together. CompareRecord has to
 * order records as their built keys would be ordered. A key of one integer field uses comparison
 * and search routines picked at construction.
 */
#include "dictionary/zbsdKeyEngineBase.h"

#include <map>

#include <algorithm>
#include <cstring>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyFieldEngineBase.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbClasses.h"
#include "platform/zbVariant.h"

namespace {

// Touches A to Z alone and ignores the locale, so the result has the same length as the input and
// bytes outside ASCII pass through unchanged.
inline char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// Derives the engine's name by replacing each "descriptor", in any case, with "Engine". For
// TzbRefKeyDescriptor the hit is at position 9: the first 9 characters are copied, "Engine" is
// appended, the search resumes at 19 and finds nothing more, giving TzbRefKeyEngine. Renaming a
// descriptor or engine class therefore breaks the pairing. A name without the word comes back
// unchanged.
std::string EngineClassName(const TzbBaseKeyDescriptor* aDescriptor) {
  std::string name = aDescriptor->ClassName();
  static constexpr std::string_view kFrom = "descriptor";
  // The search runs on the lowered copy while text is taken from the original, which keeps its
  // case. Positions agree because lowering never changes the length.
  std::string lower = name;
  for (char& c : lower) c = LowerAscii(c);
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = lower.find(kFrom, pos)) != std::string::npos; pos = hit + kFrom.size())
    out.append(name, pos, hit - pos).append("Engine");
  out.append(name, pos, std::string::npos);
  return out;
}

// Hands back the derived name even when no class is found, as the callers put it in their error
// text.
const TzbBaseKeyEngine::TzbFamilyClass* FindEngine(const TzbBaseKeyDescriptor* aDescriptor,
                                                   std::string& aName) {
  aName = EngineClassName(aDescriptor);
  return TzbBaseKeyEngine::FindEngineClass(aName);
}

// Names compare ignoring the case of A to Z, as field names do.
int CompareNoCase(std::string_view a, std::string_view b) noexcept {
  // The common length is compared first and the sizes decide only on a tie, so a prefix sorts
  // first: "Key" against "KEY1" gives -1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not plain char
    // is signed.
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Flags are packed eight to a byte, lowest bit first: index 10 is bit 2 of byte 1. A set bit means
// null.
inline bool IsNullFlag(const uint8_t* aKey, int32_t aIndex) noexcept {
  return (aKey[aIndex >> 3] >> (aIndex & 7)) & 1;
}

// The null rule of both operands: 0 and aDone false when neither is null.
inline int8_t CompareNulls(bool aNull1, bool aNull2, uint8_t aInvert, bool& aDone) noexcept {
  // aDone tells the caller that nulls settled this field, and the value bytes must then not be
  // compared. Two nulls give 0 with aDone true, so the caller goes on to the next field. A null
  // sorts before a value, or after it when aInvert is 255: null against 5 gives -1, or 1 if
  // inverted.
  aDone = aNull1 || aNull2;
  if (!aDone || (aNull1 && aNull2)) return 0;
  const int8_t r = aNull1 ? -1 : 1;
  return aInvert == 255 ? static_cast<int8_t>(-r) : r;
}

// Copies the operands out with memcpy because a value may start at any address in a key, for
// instance right behind a flag byte. The bytes are read in the machine's own order.
template <class T>
inline int8_t LoadAndCompare(const uint8_t* a, const uint8_t* b) noexcept {
  T x;
  T y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return x < y ? -1 : x > y ? 1 : 0;
}

// 16 bytes in byte order: two words, each compared as a big-endian number.
struct TzbBytes16 {
  uint8_t Bytes[16];
};

template <>
inline int8_t LoadAndCompare<TzbBytes16>(const uint8_t* a, const uint8_t* b) noexcept {
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  // The second half matters only when the first halves are equal. After that x and y hold the
  // words that differ, so the last line need not handle equality.
  if (x == y) {
    std::memcpy(&x, a + 8, 8);
    std::memcpy(&y, b + 8, 8);
    if (x == y) return 0;
  }
  // The swap turns words loaded on a little-endian machine into numbers whose highest byte is the
  // first byte in memory, which makes the numeric order the byte order.
  return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
}

// A key of one integer key field, behind its null-flag byte when the key
// has one: the null rule and the field's order of the general comparison,
// with the layout, direction and null order fixed at compile time.
template <class T, bool Descend, bool NullFlags, bool NullsLast>
int8_t CompareOneInteger(const TzbBaseKeyEngine*, const uint8_t* a, const uint8_t* b) {
  // The null result returns before Descend is applied, so a descending field does not move its
  // nulls; NullsLast alone does. With a single field there is one flag byte, its bit 0 is the
  // flag, and the value starts at the next byte.
  if constexpr (NullFlags) {
    const bool null1 = (a[0] & 1) != 0;
    const bool null2 = (b[0] & 1) != 0;
    if (null1 || null2) {
      if (null1 && null2) return 0;
      const int8_t r = null1 ? -1 : 1;
      return NullsLast ? static_cast<int8_t>(-r) : r;
    }
    ++a;
    ++b;
  }
  // Only the value order is reversed: 3 against 5 gives -1 ascending and 1 descending.
  const int8_t r = LoadAndCompare<T>(a, b);
  return Descend ? static_cast<int8_t>(-r) : r;
}

// The halving loop of node searches over the comparison Compare, inlined
// (see TzbStridedKeySearch).
template <int8_t (*Compare)(const TzbBaseKeyEngine*, const uint8_t*, const uint8_t*)>
bool SearchStrided(const uint8_t* aBase, size_t aStride, int32_t aLo, int32_t aHi, const uint8_t* aKey,
                   int32_t& aSlot) {
  // The engine is passed as nullptr, so Compare may only be a function that never reads its engine
  // argument. The searched key is the first operand and the probed entry the second; swapping them
  // would reverse the sign the search steers by. Entry n lies n strides after aBase.
  return zbHalvingSearch(
      aLo, aHi, [&](int32_t aProbe) { return Compare(nullptr, aKey, aBase + static_cast<size_t>(aProbe) * aStride); },
      aSlot, aBase, aStride);
}

// Both pointers are set together or both are null. Null means that no specialised routine fits and
// the general comparison has to be used.
struct TzbWholeKeyRoutines {
  TzbBaseKeyEngine::TzbWholeKeyCompare Compare = nullptr;
  TzbBaseKeyEngine::TzbStridedKeySearch Search = nullptr;
};

// Builds the search from the very comparison it is paired with, so a node search and a single
// comparison cannot disagree about the order.
template <class T, bool Descend, bool NullFlags, bool NullsLast>
TzbWholeKeyRoutines OneInteger() {
  return {&CompareOneInteger<T, Descend, NullFlags, NullsLast>,
          &SearchStrided<&CompareOneInteger<T, Descend, NullFlags, NullsLast>>};
}

template <class T, bool NullFlags>
TzbWholeKeyRoutines PickOneInteger(bool aDescend, bool aNullsLast) {
  // Without null flags the null order has no effect, so aNullsLast is dropped and no second pair
  // of identical routines is instantiated.
  if constexpr (!NullFlags) {
    return aDescend ? OneInteger<T, true, false, false>() : OneInteger<T, false, false, false>();
  } else {
    if (aDescend) return aNullsLast ? OneInteger<T, true, true, true>() : OneInteger<T, true, true, false>();
    return aNullsLast ? OneInteger<T, false, true, true>() : OneInteger<T, false, true, false>();
  }
}

// NullFlags must match the layout the calling engine builds: true for keys led by a flag byte,
// false for keys that start with the value. A wrong choice would read the value one byte off.
template <bool NullFlags>
TzbWholeKeyRoutines PickOneIntegerKey(const TzbCompositeKeyFieldEngine& aField) {
  bool descend = false;
  const bool last = aField.InvertNull();
  // The call also sets descend, which the chosen case then reads. A field with no plain integer
  // order falls through to the empty pair.
  switch (aField.IntegerKeyOrder(descend)) {
    case TzbCompositeKeyFieldEngine::ikoInt8: return PickOneInteger<int8_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoUInt8: return PickOneInteger<uint8_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoInt16: return PickOneInteger<int16_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoUInt16: return PickOneInteger<uint16_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoInt32: return PickOneInteger<int32_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoUInt32: return PickOneInteger<uint32_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoInt64: return PickOneInteger<int64_t, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoBytes16: return PickOneInteger<TzbBytes16, NullFlags>(descend, last);
    case TzbCompositeKeyFieldEngine::ikoNone: break;
  }
  return {};
}

// Ignores its engine argument, which is what allows it to be used in SearchStrided.
int8_t CompareRefKeys(const TzbBaseKeyEngine*, const uint8_t* a, const uint8_t* b) {
  return LoadAndCompare<int64_t>(a, b);
}

const TzbRegistration<TzbRefKeyEngine> sRefRegistration;
const TzbRegistration<TzbCompKeyEngine> sCompRegistration;
const TzbRegistration<TzbNoNullCompKeyEngine> sNoNullRegistration;

}  // namespace

// Renders a value for messages. Strings are quoted with inner quotes doubled, so O'Brien becomes
// 'O''Brien' and the text NULL in quotes stays distinct from a real null. A failing conversion
// yields an error text in place of the value, so one bad field does not lose the rest of the
// message.
std::string zbValueAsText(const Variant& aValue) {
  if (aValue.IsNull()) return "NULL";
  if (aValue.IsEmpty()) return "EMPTY";
  try {
    const TzbVarType type = aValue.VarType();
    if (type == varOleStr || type == varString || type == varUString) {
      std::string text = aValue.AsString();
      std::string quoted = "'";
      for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += c;
      }
      return quoted + "'";
    }
    return VarToStr(aValue);
  } catch (const std::exception& e) {
    return std::string("[Error: ") + e.what() + "]";
  }
}

// ---------------------------------------------------------------------------
// Base

TzbBaseKeyEngine::TzbBaseKeyEngine(TzbBaseKeyDescriptor* aDescriptor) : bkeKeyDescriptor(aDescriptor) {
  // Kept in 32 bits until the limit has been checked; narrowing first would let an overlong value
  // wrap to a small one and pass.
  const uint32_t length = aDescriptor->KeyLen();
  // Keys are addressed with 16-bit lengths in index pages: a longer key is
  // refused, never cut.
  if (length > zbMaxKeyLen)
    throw EzbBaseKeyEngineException(zbErr::MaxKeySizeExceeded, "Maximum key size has been exceeded: %u",
                                    {length});
  bkeKeyLength = static_cast<uint16_t>(length);
  // At least one byte is requested, so a key of length zero still has a valid block size.
  bkeMemoryPool = zbGetMemoryPool(std::max<int32_t>(1, bkeKeyLength));
  if (TzbBaseFilterDescriptor* filter = aDescriptor->Filter()) {
    // The fields source is optional: when no related fields descriptor is found, the filter engine
    // is created with a null source.
    TzbDictionaryItem* fields = nullptr;
    IzbFieldsSource* source = nullptr;
    if (aDescriptor->FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) && fields)
      source = static_cast<TzbFieldsDescriptor*>(fields);
    bkeFilter = TzbBaseFilterEngine::CreateFor(filter, source);
    bkeFilter->ActivateFilter(0);
  }
}

TzbBaseKeyEngine::~TzbBaseKeyEngine() = default;

HRESULT TzbBaseKeyEngine::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldsSource>(this, aIID, aObj)) return S_OK;
  return TzbBaseRegisterableEngine::QueryInterface(aIID, aObj);
}

// Throws when no engine class matches the derived name; TryCreateFor reports the same case as an
// error code.
std::unique_ptr<TzbBaseKeyEngine> TzbBaseKeyEngine::CreateFor(TzbBaseKeyDescriptor* aDescriptor) {
  std::string name;
  const TzbFamilyClass* cls = FindEngine(aDescriptor, name);
  if (!cls) throw EzbBaseKeyEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Key", name});
  return cls->Create(aDescriptor);
}

uint32_t TzbBaseKeyEngine::TryCreateFor(TzbBaseKeyDescriptor* aDescriptor,
                                        std::unique_ptr<TzbBaseKeyEngine>& aKeyEngine) {
  // Emptied first, so the caller never keeps a former engine after a failure. Only the
  // unknown-engine case is turned into a code here; 0 means that the engine was created.
  aKeyEngine.reset();
  std::string name;
  const TzbFamilyClass* cls = FindEngine(aDescriptor, name);
  if (!cls)
    return EzbBaseException::zbSetMessage(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Key", name});
  aKeyEngine = cls->Create(aDescriptor);
  return 0;
}

namespace {

// Filled while units start, read afterwards.
std::map<const TMetaClass*, TzbBaseKeyEngine::TzbDescriptorCheck>& DescriptorChecks() {
  // A function-local static is built on first use, so another unit may register its check during
  // start-up whatever order the units are initialised in.
  static std::map<const TMetaClass*, TzbBaseKeyEngine::TzbDescriptorCheck> sChecks;
  return sChecks;
}

// Exists for its side effect: the lambda runs once while this unit's statics are initialised. The
// no-null engine gets no entry of its own and relies on the climb through parent classes in
// CheckValidBaseFromDescriptor.
const bool sChecksRegistered = [] {
  TzbBaseKeyEngine::RegisterDescriptorCheck(TzbRefKeyEngine::StaticClass(), &TzbRefKeyEngine::CheckDescriptor);
  TzbBaseKeyEngine::RegisterDescriptorCheck(TzbCompKeyEngine::StaticClass(), &TzbCompKeyEngine::CheckDescriptor);
  return true;
}();

}  // namespace

void TzbBaseKeyEngine::RegisterDescriptorCheck(const TMetaClass* aEngineClass, TzbDescriptorCheck aCheck) {
  // A second registration for the same class replaces the first.
  DescriptorChecks()[aEngineClass] = aCheck;
}

// Validates a descriptor without constructing its key engine. From the engine class it climbs
// towards the root and runs only the first check found, so a derived class that registers its own
// check must cover its parent's rules too. When no class on the way has a check, the descriptor is
// accepted.
void TzbBaseKeyEngine::CheckValidBaseFromDescriptor(TzbBaseKeyDescriptor* aDescriptor) {
  std::string name;
  const TzbFamilyClass* cls = FindEngine(aDescriptor, name);
  if (!cls) throw EzbBaseKeyEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Key", name});
  const auto& checks = DescriptorChecks();
  for (const TMetaClass* at = cls->MetaClass(); at; at = at->ClassParent()) {
    const auto found = checks.find(at);
    if (found != checks.end()) {
      found->second(aDescriptor);
      return;
    }
  }
}

// The buffer comes back in the engine's cleared state, which for a composite key with flags means
// every field null, not all zero bytes. The caller owns it and must give it back through FreeKey
// of the same engine.
uint8_t* TzbBaseKeyEngine::AllocKey() const {
  auto* key = static_cast<uint8_t*>(bkeMemoryPool.Alloc());
  if (!key) zbRaiseOutOfMemory();
  ClearKey(key);
  return key;
}

void TzbBaseKeyEngine::FreeKey(uint8_t*& aKey) const { bkeMemoryPool.Dispose(aKey); }

void TzbBaseKeyEngine::CopyKey(const uint8_t* aFrom, uint8_t* aTo) const {
  std::memcpy(aTo, aFrom, bkeKeyLength);
}

int8_t TzbBaseKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
  // A field count and partial length of 0 stand for the whole key.
  return CompareKey(aKey1, aKey2, 0, 0);
}

// Bundles a plain function with the engine, so callers need not go through a member call
// themselves. This general form still dispatches virtually, so it honours whatever CompareKey a
// derived class supplies. It offers no search routine.
TzbBaseKeyEngine::TzbKeyComparer TzbBaseKeyEngine::WholeKeyComparer() const {
  return {[](const TzbBaseKeyEngine* aEngine, const uint8_t* aKey1, const uint8_t* aKey2) {
            return aEngine->CompareKey(aKey1, aKey2);
          },
          this};
}

// General route for engines without a direct record comparison: build both keys, then compare
// them. It costs two allocations and two builds per call, which the engines below avoid by
// overriding it.
int8_t TzbBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                                       int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const {
  // Returns the key to the pool on every exit. If the second allocation or either build throws,
  // the first key is still freed.
  struct TzbKeyGuard {
    const TzbBaseKeyEngine* Engine;
    uint8_t* Key;
    ~TzbKeyGuard() { Engine->FreeKey(Key); }
  };
  const TzbKeyGuard key1{this, AllocKey()};
  const TzbKeyGuard key2{this, AllocKey()};
  // The filter is ignored because the question is how the records are ordered, not whether they
  // belong in the index. Any result other than 0 is raised as an error.
  if (const uint32_t r = BuildKey(aRecord1, key1.Key, aRefNr1, true)) throw EzbBaseKeyEngineException(r);
  if (const uint32_t r = BuildKey(aRecord2, key2.Key, aRefNr2, true)) throw EzbBaseKeyEngineException(r);
  return CompareKey(key1.Key, key2.Key, aFieldCount, aPartialLen);
}

int8_t TzbBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                                       int64_t aRefNr2) const {
  return CompareRecord(aRecord1, aRefNr1, aRecord2, aRefNr2, 0, 0);
}

int8_t TzbBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const {
  // Both reference numbers are passed as 0, so an engine that orders by reference number finds any
  // two records equal here.
  return CompareRecord(aRecord1, 0, aRecord2, 0, 0, 0);
}

// Gives the values separated by commas, such as 1, NULL, 'abc'. A key that cannot be decoded
// yields an empty string, since the text is meant for display.
std::string TzbBaseKeyEngine::KeyAsString(const uint8_t* aKey) const {
  std::vector<Variant> values;
  try {
    values = KeyAsValues(aKey);
  } catch (...) {
    return {};
  }
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += zbValueAsText(values[i]);
  }
  return text;
}

void TzbBaseKeyEngine::KeyAsExceptionData(const uint8_t* aKey, IzbExceptionDataContainer* aContainer) {
  try {
    const std::vector<Variant> values = KeyAsValues(aKey);
    const int32_t count = GetFieldCount();
    for (size_t i = 0; i < values.size(); ++i) {
      const auto index = static_cast<int32_t>(i);
      // Values beyond the described fields get a name made from their index, such as Field3 for i
      // = 3. Values added before a failure stay in the container.
      const std::string name = index < count ? GetFieldDescriptor(index)->GetFieldName()
                                             : "Field" + std::to_string(i);
      aContainer->AddVariant(name, values[i]);
    }
  } catch (...) {
    // Rendering serves error reports: it must not raise one of its own.
  }
}

// Default for layouts that cannot hold a null; an engine with null flags has to override it.
bool TzbBaseKeyEngine::KeyContainsNulls(const uint8_t*) const { return false; }

void TzbBaseKeyEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseRegisterableEngine::AddExceptionData(aContainer);
  aContainer->AddInteger("KeyLength", bkeKeyLength);
  const int32_t count = GetFieldCount();
  if (count > 0) {
    const TzbIntf<IzbExceptionDataContainer> fields = aContainer->AddContainer("Fields");
    for (int32_t i = 0; i < count; ++i) {
      const TzbIntf<IzbFieldDescriptor> field = GetFieldDescriptor(i);
      fields->AddString(field->GetFieldName(), zbFieldTypeMemberNames[field->GetFieldType()]);
    }
  }
  aContainer->AddObject("Filter", bkeFilter.get(), 0);
}

Variant TzbBaseKeyEngine::GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) {
  return KeyAsVariant(aBuffer, aField);
}

bool TzbBaseKeyEngine::FilterRejects(const uint8_t* aRecord) const {
  // Without a filter nothing is rejected. The cast is there because the filter takes a non-const
  // buffer.
  return bkeFilter && !bkeFilter->MatchesBuffer(const_cast<uint8_t*>(aRecord));
}

// ---------------------------------------------------------------------------
// Reference key

TzbRefKeyEngine::TzbRefKeyEngine(TzbBaseKeyDescriptor* aDescriptor) : TzbBaseKeyEngine(aDescriptor) {
  CheckDescriptor(aDescriptor);
  bkeKeyLength = 8;
}

// Static, so that it can serve both the constructor and the check registered for this class, which
// runs without an engine.
void TzbRefKeyEngine::CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbRefKeyDescriptor::StaticClass())) throw EInvalidCast();
}

HRESULT TzbRefKeyEngine::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldDescriptor>(this, aIID, aObj)) return S_OK;
  return TzbBaseKeyEngine::QueryInterface(aIID, aObj);
}

void TzbRefKeyEngine::ClearKey(uint8_t* aKey) const { std::memset(aKey, 0, 8); }

uint32_t TzbRefKeyEngine::BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                                   bool aIgnoreFilter) const {
  // The record is used only by the filter; the key itself comes entirely from aRefNr. It is stored
  // in the machine's byte order, so keys must be compared as signed 64-bit numbers and not byte by
  // byte.
  if (!aIgnoreFilter && FilterRejects(aRecord)) return zbKeyFiltered;
  std::memcpy(aKey, &aRefNr, 8);
  return zbKeyBuilt;
}

// The count and partial length are ignored, as a key of one number has no shorter prefix to
// compare.
int8_t TzbRefKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t, int32_t) const {
  return LoadAndCompare<int64_t>(aKey1, aKey2);
}

TzbBaseKeyEngine::TzbKeyComparer TzbRefKeyEngine::WholeKeyComparer() const {
  // The direct routine is used only for exactly this class. A derived class may override
  // CompareKey, and the base version reaches that override.
  if (ClassType() != StaticClass()) return TzbBaseKeyEngine::WholeKeyComparer();
  return {&CompareRefKeys, this, &SearchStrided<&CompareRefKeys>};
}

int8_t TzbRefKeyEngine::CompareRecord(const uint8_t*, int64_t aRefNr1, const uint8_t*, int64_t aRefNr2,
                                      int32_t, int32_t) const {
  // Compares the numbers directly, with the same result as building both keys but without
  // allocating.
  return aRefNr1 < aRefNr2 ? -1 : aRefNr1 > aRefNr2 ? 1 : 0;
}

Variant TzbRefKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
  // -1 asks for the whole key, which here is the same as field 0.
  if (aField != -1 && aField != 0) zbCheck(zbErr::InvalidDescriptorNumber);
  int64_t v;
  std::memcpy(&v, aKey, 8);
  return Variant(v);
}

std::vector<Variant> TzbRefKeyEngine::KeyAsValues(const uint8_t* aKey) const {
  return {KeyAsVariant(aKey, 0)};
}

bool TzbRefKeyEngine::GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                        uint16_t& aType, uint16_t& aSize, bool& aIsNull,
                                        const uint8_t*& aValue, uint16_t& aCodePage) {
  // A name, when given, overrides the index. An unknown name becomes -1 and is refused by the next
  // line.
  if (!aName.empty()) aField = GetFieldFromName(std::string(aName));
  if (aField != 0) return false;
  aType = zbtInt64;
  aSize = 0;
  aIsNull = aData == nullptr;
  // The value sits at the start of the key, so the key pointer itself is returned, without a copy;
  // it is valid only as long as aData is.
  aValue = aData;
  aCodePage = 0;
  return true;
}

int32_t TzbRefKeyEngine::GetFieldFromName(const std::string& aFieldName) {
  return CompareNoCase(aFieldName, "RefNr") == 0 ? 0 : -1;
}

TzbIntf<IzbFieldDescriptor> TzbRefKeyEngine::GetFieldDescriptor(int32_t) {
  // The engine acts as the descriptor of its single field, so the index is not looked at.
  return TzbIntf<IzbFieldDescriptor>(static_cast<IzbFieldDescriptor*>(this));
}

// ---------------------------------------------------------------------------
// Composite key

bool TzbCompKeyEngine::TzbLessNoCase::operator()(const std::string& a, const std::string& b) const {
  return CompareNoCase(a, b) < 0;
}

TzbCompKeyEngine::TzbCompKeyEngine(TzbBaseKeyDescriptor* aDescriptor) : TzbBaseKeyEngine(aDescriptor) {
  if (!aDescriptor->InheritsFrom(TzbCompKeyDescriptor::StaticClass())) throw EInvalidCast();
  auto* key = static_cast<TzbCompKeyDescriptor*>(aDescriptor);
  ckeFieldsDescriptor = static_cast<TzbFieldsDescriptor*>(
      key->GetRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass()));
  ckeKeyFieldCount = key->KeyFieldCount();
  // One flag bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2, and none
  // take 0.
  ckeKeyOffset = (ckeKeyFieldCount + 7) / 8;
  // Offsets count from the first byte after the flags. Fields of 4 and 2 bytes get offsets 0 and
  // 4, and so start at bytes 1 and 5 of the key. The no-null engine uses the same offsets from the
  // start of the key.
  int32_t offset = 0;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    TzbKeyFieldDescriptor* keyField = key->KeyFields(i);
    std::unique_ptr<TzbCompositeKeyFieldEngine> engine = TzbCompositeKeyFieldEngine::CreateEngine(keyField);
    if (engine->NLSVersionChanged()) bkeNLSVersionChanged = true;
    if (engine->FieldType() == zbtExtended) bkeContainsExtended = true;
    std::string name = engine->FieldName();
    // A field with an engine of its own is listed under its name plus that engine's name, so
    // lookups by name must include the suffix.
    if (!keyField->KeyFieldEngine().empty()) name += "_" + keyField->KeyFieldEngine();
    ckeKeyFieldNames.emplace(name, i);
    // 255 and 1 are the values CompareNulls expects: 255 puts nulls last. The names, null rules,
    // offsets and engines are all indexed by key field number and must be filled in step.
    ckeKeyFieldInvertNull.push_back(engine->InvertNull() ? 255 : 1);
    ckeKeyFieldOffsets.push_back(offset);
    offset += engine->KeyLength();
    ckeKeyFieldEngines.push_back(std::move(engine));
  }
  // Picked for the layout with a flag byte. With more fields both pointers stay unset here and
  // comparisons run through the field loop.
  if (ckeKeyFieldCount == 1) {
    const TzbWholeKeyRoutines routines = PickOneIntegerKey<true>(*ckeKeyFieldEngines[0]);
    ckeWholeCompare = routines.Compare;
    ckeWholeSearch = routines.Search;
  }
}

TzbCompKeyEngine::~TzbCompKeyEngine() = default;

void TzbCompKeyEngine::CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbCompKeyDescriptor::StaticClass())) throw EInvalidCast();
  auto* key = static_cast<TzbCompKeyDescriptor*>(aDescriptor);
  for (int32_t i = 0; i < key->KeyFieldCount(); ++i)
    TzbCompositeKeyFieldEngine::CheckValidBase(key->KeyFields(i));
}

int32_t TzbCompKeyEngine::FieldOffsetInKey(int32_t aIndex) const noexcept {
  return ckeKeyOffset + ckeKeyFieldOffsets[static_cast<size_t>(aIndex)];
}

void TzbCompKeyEngine::ClearKey(uint8_t* aKey) const {
  std::memset(aKey, 0, bkeKeyLength);
  // Must follow the zero fill. All flag bits are set, so every field starts as null, including the
  // unused bits of the last flag byte. The minimum keeps the fill inside a key shorter than its
  // flags.
  std::memset(aKey, 0xFF, static_cast<size_t>(std::min<int32_t>(ckeKeyOffset, bkeKeyLength)));
}

uint32_t TzbCompKeyEngine::BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t, bool aIgnoreFilter) const {
  if (!aRecord) return zbErr::InvalidParameter;
  if (!aIgnoreFilter && FilterRejects(aRecord)) return zbKeyFiltered;
  // Clearing sets the starting point: a null field is then simply left alone, with its flag set
  // and its bytes zero, so equal records give identical bytes.
  ClearKey(aKey);
  uint8_t* fields = aKey + ckeKeyOffset;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(i)];
    if (!ckeFieldsDescriptor->IsRecordFieldNullFast(e.FieldNumber(), aRecord)) {
      // Fields can reject a record too, for holding a value or for being null. By then the key may
      // be partly written, so its contents count only when the result is zbKeyBuilt.
      if (!aIgnoreFilter && e.FilterNonNull()) return zbKeyFiltered;
      e.BuildKey(aRecord + e.FieldOffset(), fields + ckeKeyFieldOffsets[static_cast<size_t>(i)]);
      // Clears this field's null bit. With three fields of which the middle one is null, the flag
      // byte goes from 0xFF to 0xFE and then to 0xFA.
      aKey[i >> 3] = static_cast<uint8_t>(aKey[i >> 3] & ~(1u << (i & 7)));
    } else if (!aIgnoreFilter && e.FilterNull()) {
      return zbKeyFiltered;
    }
  }
  return zbKeyBuilt;
}

// Number of leading fields to compare in full. A count of 0 means all fields, or none when a
// partial length is given, which then applies to the first field. Otherwise the count is clamped,
// keeping one field free for the partial comparison: with 3 fields, a count of 5 and a partial
// length of 2 give 2.
int32_t TzbCompKeyEngine::WholeFields(int32_t aFieldCount, int32_t aPartialLen) const noexcept {
  if (aFieldCount == 0) return aPartialLen != 0 ? 0 : ckeKeyFieldCount;
  const int32_t most = aPartialLen != 0 ? ckeKeyFieldCount - 1 : ckeKeyFieldCount;
  return std::max(0, std::min(aFieldCount, most));
}

int8_t TzbCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                                    int32_t aPartialLen) const {
  const int32_t k = WholeFields(aFieldCount, aPartialLen);
  // Index of the last field to visit, which includes the partial one if there is any. With 3
  // fields, a count of 2 and a partial length of 4, k and last are both 2: fields 0 and 1 are
  // compared whole and field 2 partially.
  const int32_t last = aPartialLen > 0 && k < ckeKeyFieldCount ? k : k - 1;
  const uint8_t* f1 = aKey1 + ckeKeyOffset;
  const uint8_t* f2 = aKey2 + ckeKeyOffset;
  for (int32_t i = 0; i <= last; ++i) {
    bool done;
    const int8_t n = CompareNulls(IsNullFlag(aKey1, i), IsNullFlag(aKey2, i),
                                  ckeKeyFieldInvertNull[static_cast<size_t>(i)], done);
    int8_t r = n;
    if (!done) {
      const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(i)];
      const int32_t off = ckeKeyFieldOffsets[static_cast<size_t>(i)];
      r = i < k ? e.CompareKey(f1 + off, f2 + off) : e.PartialCompareKey(f1 + off, f2 + off, aPartialLen);
    }
    // The first field that differs decides; equal fields, two nulls among them, pass on to the
    // next.
    if (r != 0) return r;
  }
  return 0;
}

TzbBaseKeyEngine::TzbKeyComparer TzbCompKeyEngine::WholeKeyComparer() const {
  if (ClassType() != StaticClass()) return TzbBaseKeyEngine::WholeKeyComparer();
  // The ready-made routine also brings a search with it; the fallback below supplies only a
  // comparison.
  if (ckeWholeCompare) return {ckeWholeCompare, this, ckeWholeSearch};
  return {[](const TzbBaseKeyEngine* aEngine, const uint8_t* aKey1, const uint8_t* aKey2) {
            // The qualified name calls this class's CompareKey without virtual dispatch, which is
            // correct because the exact class was checked above.
            return static_cast<const TzbCompKeyEngine*>(aEngine)->TzbCompKeyEngine::CompareKey(aKey1, aKey2);
          },
          this};
}

// The loop is the whole-key case of the four-argument version, without the field count and partial
// length handling. Both must keep the same order.
int8_t TzbCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
  if (ckeWholeCompare) return ckeWholeCompare(this, aKey1, aKey2);
  const uint8_t* f1 = aKey1 + ckeKeyOffset;
  const uint8_t* f2 = aKey2 + ckeKeyOffset;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    bool done;
    int8_t r = CompareNulls(IsNullFlag(aKey1, i), IsNullFlag(aKey2, i),
                            ckeKeyFieldInvertNull[static_cast<size_t>(i)], done);
    if (!done) {
      const int32_t off = ckeKeyFieldOffsets[static_cast<size_t>(i)];
      r = ckeKeyFieldEngines[static_cast<size_t>(i)]->CompareKey(f1 + off, f2 + off);
    }
    if (r != 0) return r;
  }
  return 0;
}

// Reads null state and values straight from the records, so no key is built and no filter is
// consulted. The null rule and field order mirror CompareKey; a change to one needs the same
// change in the other.
int8_t TzbCompKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t, const uint8_t* aRecord2, int64_t,
                                       int32_t aFieldCount, int32_t aPartialLen) const {
  const int32_t k = WholeFields(aFieldCount, aPartialLen);
  const int32_t last = aPartialLen > 0 && k < ckeKeyFieldCount ? k : k - 1;
  for (int32_t i = 0; i <= last; ++i) {
    const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(i)];
    bool done;
    int8_t r = CompareNulls(ckeFieldsDescriptor->IsRecordFieldNullFast(e.FieldNumber(), aRecord1),
                            ckeFieldsDescriptor->IsRecordFieldNullFast(e.FieldNumber(), aRecord2),
                            ckeKeyFieldInvertNull[static_cast<size_t>(i)], done);
    if (!done) {
      const uint8_t* v1 = aRecord1 + e.FieldOffset();
      const uint8_t* v2 = aRecord2 + e.FieldOffset();
      r = i < k ? e.CompareFieldDirect(v1, v2) : e.PartialCompareFieldDirect(v1, v2, aPartialLen);
    }
    if (r != 0) return r;
  }
  return 0;
}

// The flag is tested first, as the bytes of a null field are only filler and would decode as a
// real value.
Variant TzbCompKeyEngine::FieldValue(const uint8_t* aKey, int32_t aIndex) const {
  if (IsNullFlag(aKey, aIndex)) return Variant::Null();
  return ckeKeyFieldEngines[static_cast<size_t>(aIndex)]->KeyAsVariant(aKey + FieldOffsetInKey(aIndex));
}

Variant TzbCompKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
  // For -1 the shape depends on the number of fields: an empty variant for none, the bare value
  // for one, an array for two or more.
  if (aField == -1 && ckeKeyFieldCount < 2) return ckeKeyFieldCount == 0 ? Variant() : FieldValue(aKey, 0);
  if (aField == -1) return VarArrayOf(KeyAsValues(aKey));
  if (aField < 0 || aField >= ckeKeyFieldCount) zbCheck(zbErr::InvalidDescriptorNumber);
  return FieldValue(aKey, aField);
}

std::vector<Variant> TzbCompKeyEngine::KeyAsValues(const uint8_t* aKey) const {
  std::vector<Variant> values;
  values.reserve(static_cast<size_t>(ckeKeyFieldCount));
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) values.push_back(FieldValue(aKey, i));
  return values;
}

bool TzbCompKeyEngine::KeyContainsNulls(const uint8_t* aKey) const {
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i)
    if (IsNullFlag(aKey, i)) return true;
  return false;
}

bool TzbCompKeyEngine::GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                         uint16_t& aType, uint16_t& aSize, bool& aIsNull,
                                         const uint8_t*& aValue, uint16_t&) {
  if (!aName.empty()) aField = GetFieldFromName(std::string(aName));
  if (aField < 0 || aField >= ckeKeyFieldCount) return false;
  const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(aField)];
  aType = e.FieldType();
  aSize = static_cast<uint16_t>(e.KeyUnits());
  // Null is reported when there is no key at all or when the field's flag is set; aValue is then
  // null as well.
  aIsNull = !aData || IsNullFlag(aData, aField);
  aValue = aIsNull ? nullptr : aData + FieldOffsetInKey(aField);
  if (aValue && e.FieldType() == zbtShortString) {
    // The first byte of a short string holds its length, and the text follows. The length is
    // capped at the room behind that byte: with a key length of 11, a length byte of 5 gives 5 and
    // one of 200 gives 10.
    aSize = std::min<uint16_t>(aValue[0], static_cast<uint16_t>(std::max(e.KeyLength() - 1, 0)));
    ++aValue;
  }
  return true;
}

int32_t TzbCompKeyEngine::GetFieldFromName(const std::string& aFieldName) {
  const auto it = ckeKeyFieldNames.find(aFieldName);
  return it == ckeKeyFieldNames.end() ? -1 : it->second;
}

TzbIntf<IzbFieldDescriptor> TzbCompKeyEngine::GetFieldDescriptor(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= ckeKeyFieldCount) zbCheck(zbErr::InvalidDescriptorNumber);
  // Refers to a field engine that this key engine owns, so it must not be used once the key engine
  // is destroyed.
  return TzbIntf<IzbFieldDescriptor>(
      static_cast<IzbFieldDescriptor*>(ckeKeyFieldEngines[static_cast<size_t>(aIndex)].get()));
}

// ---------------------------------------------------------------------------
// No-null composite key

TzbNoNullCompKeyEngine::TzbNoNullCompKeyEngine(TzbBaseKeyDescriptor* aDescriptor)
    : TzbCompKeyEngine(aDescriptor) {
  // The parent constructor has already picked routines for a key with a flag byte. They are
  // replaced without condition, also by null pointers, since keeping them would skip a byte that
  // this layout does not have.
  const TzbWholeKeyRoutines routines =
      ckeKeyFieldCount == 1 ? PickOneIntegerKey<false>(*ckeKeyFieldEngines[0]) : TzbWholeKeyRoutines{};
  ckeWholeCompare = routines.Compare;
  ckeWholeSearch = routines.Search;
}

TzbBaseKeyEngine::TzbKeyComparer TzbNoNullCompKeyEngine::WholeKeyComparer() const {
  // Tested again for this class, because the parent's version would take the slow virtual route
  // for it.
  if (ClassType() != StaticClass()) return TzbBaseKeyEngine::WholeKeyComparer();
  if (ckeWholeCompare) return {ckeWholeCompare, this, ckeWholeSearch};
  return {[](const TzbBaseKeyEngine* aEngine, const uint8_t* aKey1, const uint8_t* aKey2) {
            return static_cast<const TzbNoNullCompKeyEngine*>(aEngine)->TzbNoNullCompKeyEngine::CompareKey(aKey1,
                                                                                                        aKey2);
          },
          this};
}

int32_t TzbNoNullCompKeyEngine::FieldOffsetInKey(int32_t aIndex) const noexcept {
  // No flag bytes come first, so the stored offset is already the position in the key.
  return ckeKeyFieldOffsets[static_cast<size_t>(aIndex)];
}

void TzbNoNullCompKeyEngine::ClearKey(uint8_t* aKey) const { std::memset(aKey, 0, bkeKeyLength); }

uint32_t TzbNoNullCompKeyEngine::BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t,
                                          bool aIgnoreFilter) const {
  if (!aRecord) return zbErr::InvalidParameter;
  if (!aIgnoreFilter && FilterRejects(aRecord)) return zbKeyFiltered;
  // Cleared, so that the bytes after a value are the same in every key.
  ClearKey(aKey);
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    // The null flags of the record are not consulted: each field is encoded from its bytes in the
    // record, and the per-field null filters play no part.
    const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(i)];
    e.BuildKey(aRecord + e.FieldOffset(), aKey + ckeKeyFieldOffsets[static_cast<size_t>(i)]);
  }
  return zbKeyBuilt;
}

int8_t TzbNoNullCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                                          int32_t aPartialLen) const {
  const int32_t k = WholeFields(aFieldCount, aPartialLen);
  for (int32_t i = 0; i < k; ++i) {
    const int32_t off = ckeKeyFieldOffsets[static_cast<size_t>(i)];
    if (const int8_t r = ckeKeyFieldEngines[static_cast<size_t>(i)]->CompareKey(aKey1 + off, aKey2 + off))
      return r;
  }
  // Reached when all whole fields are equal. The partial comparison applies to field k, the first
  // one not compared in full, if there is one.
  if (aPartialLen <= 0 || k >= ckeKeyFieldCount) return 0;
  const int32_t off = ckeKeyFieldOffsets[static_cast<size_t>(k)];
  return ckeKeyFieldEngines[static_cast<size_t>(k)]->PartialCompareKey(aKey1 + off, aKey2 + off, aPartialLen);
}

int8_t TzbNoNullCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
  if (ckeWholeCompare) return ckeWholeCompare(this, aKey1, aKey2);
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    const int32_t off = ckeKeyFieldOffsets[static_cast<size_t>(i)];
    if (const int8_t r = ckeKeyFieldEngines[static_cast<size_t>(i)]->CompareKey(aKey1 + off, aKey2 + off))
      return r;
  }
  return 0;
}

// Same order as this class's CompareKey, taken from the record fields directly and without looking
// at null flags.
int8_t TzbNoNullCompKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t, const uint8_t* aRecord2,
                                             int64_t, int32_t aFieldCount, int32_t aPartialLen) const {
  const int32_t k = WholeFields(aFieldCount, aPartialLen);
  for (int32_t i = 0; i < k; ++i) {
    const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(i)];
    if (const int8_t r = e.CompareFieldDirect(aRecord1 + e.FieldOffset(), aRecord2 + e.FieldOffset()))
      return r;
  }
  if (aPartialLen <= 0 || k >= ckeKeyFieldCount) return 0;
  const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(k)];
  return e.PartialCompareFieldDirect(aRecord1 + e.FieldOffset(), aRecord2 + e.FieldOffset(), aPartialLen);
}

Variant TzbNoNullCompKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
  // A single field starts at byte 0, so the key pointer is passed on as it is.
  if (aField == -1 && ckeKeyFieldCount < 2)
    return ckeKeyFieldCount == 0 ? Variant() : ckeKeyFieldEngines[0]->KeyAsVariant(aKey);
  if (aField == -1) return VarArrayOf(KeyAsValues(aKey));
  if (aField < 0 || aField >= ckeKeyFieldCount) zbCheck(zbErr::InvalidDescriptorNumber);
  return ckeKeyFieldEngines[static_cast<size_t>(aField)]->KeyAsVariant(aKey + FieldOffsetInKey(aField));
}

std::vector<Variant> TzbNoNullCompKeyEngine::KeyAsValues(const uint8_t* aKey) const {
  std::vector<Variant> values;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i)
    values.push_back(ckeKeyFieldEngines[static_cast<size_t>(i)]->KeyAsVariant(aKey + FieldOffsetInKey(i)));
  return values;
}

bool TzbNoNullCompKeyEngine::KeyContainsNulls(const uint8_t*) const { return false; }

bool TzbNoNullCompKeyEngine::GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                               uint16_t& aType, uint16_t& aSize, bool& aIsNull,
                                               const uint8_t*& aValue, uint16_t& aCodePage) {
  if (!aName.empty()) aField = GetFieldFromName(std::string(aName));
  if (aField < 0 || aField >= ckeKeyFieldCount) return false;
  const TzbCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[static_cast<size_t>(aField)];
  aType = e.FieldType();
  aSize = static_cast<uint16_t>(e.KeyUnits());
  // This layout stores no null state, so the field is never reported as null.
  aIsNull = false;
  aValue = aData ? aData + FieldOffsetInKey(aField) : nullptr;
  aCodePage = e.CompareCodepage();
  if (aValue && e.FieldType() == zbtShortString) {
    // Same length rule for short strings as in the parent class: step over the length byte and cap
    // the size at the space behind it.
    aSize = std::min<uint16_t>(aValue[0], static_cast<uint16_t>(std::max(e.KeyLength() - 1, 0)));
    ++aValue;
  }
  return true;
}

/*
 * Lays out, orders and decodes the raw bytes of full-text token keys, with one engine for keys
 * that begin with a segment and one for keys that begin with the token. A constructor verifies its
 * descriptor and copies the settings; after that InternalBuildKey writes a key, CompareKey orders
 * two of them and KeyAsVariant turns the parts back into values. Both engines share the helpers at
 * the top for cutting and comparing tokens, so a change there affects both key formats. Writer,
 * comparer and decoder each work out the offsets themselves and must be changed together.
 */
#include "dictionary/zbsdTokenKeyEngine.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbClasses.h"
#include "platform/zbVariant.h"

namespace {

// The runtime's abstract-method error, which the platform layer lacks.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
  const char* ClassName() const noexcept override { return "EAbstractError"; }
};

// Being noreturn, it lets the overrides below that call it have a result type but no return
// statement.
[[noreturn]] void RaiseAbstractError() { throw EAbstractError(); }

const TzbRegistration<TzbBitArrayTokenKeyEngine> sBitArrayTokenKeyEngineRegistration;
const TzbRegistration<TzbMainIndexTokenKeyEngine> sMainIndexTokenKeyEngineRegistration;
// The lambda runs for its side effect while static objects are initialized; the bool exists only
// to give it an initializer.
const bool sTokenChecksRegistered = [] {
  TzbBaseKeyEngine::RegisterDescriptorCheck(TzbBitArrayTokenKeyEngine::StaticClass(),
                                            &TzbBitArrayTokenKeyEngine::CheckDescriptor);
  TzbBaseKeyEngine::RegisterDescriptorCheck(TzbMainIndexTokenKeyEngine::StaticClass(),
                                            &TzbMainIndexTokenKeyEngine::CheckDescriptor);
  return true;
}();

inline bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads in the machine's byte order, as StoreWord writes. On a little-endian machine 256 is stored
// as 00 01 and 1 as 01 00, so comparing such words with memcmp would put 256 first; numeric parts
// of a key must be loaded before they are compared.
inline uint16_t LoadWord(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StoreWord(uint8_t* p, uint16_t v) noexcept { std::memcpy(p, &v, 2); }

// The units of aToken a key keeps: at most aMax, and never the high half of
// a pair without its low half.
size_t TokenUnits(std::u16string_view aToken, size_t aMax) noexcept {
  size_t n = std::min(aToken.size(), aMax);
  // With aMax 3, the letters "ab" followed by a surrogate pair give n = 3 with the high half last,
  // so only 2 units are kept. A token that is just one high surrogate is left with 0 units and
  // counts as empty.
  if (n > 0 && IsHighSurrogate(aToken[n - 1])) --n;
  return n;
}

// aUnits units from key bytes; keys carry no alignment.
std::u16string LoadUnits(const uint8_t* p, size_t aUnits) {
  std::u16string text(aUnits, u'\0');
  std::memcpy(text.data(), p, aUnits * 2);
  return text;
}

// Two stored tokens of aLen1 and aLen2 units: empty first; then by
// aCollation, or without one by their bytes and the shorter first.
int8_t CompareTokens(const uint8_t* aToken1, size_t aLen1, const uint8_t* aToken2, size_t aLen2,
                     const TzbCollation* aCollation) {
  if (aLen1 == 0) return aLen2 == 0 ? 0 : -1;
  if (aLen2 == 0) return 1;
  // The collation may return 0 for tokens whose bytes differ, for instance in case when the flags
  // ignore it; such tokens are the same key value.
  if (aCollation) return aCollation->Compare(LoadUnits(aToken1, aLen1), LoadUnits(aToken2, aLen2));
  // The lengths are in UTF-16 units, hence the doubling. This is byte order, not character order:
  // on a little-endian machine U+0100 (00 01) comes before U+0061 (61 00).
  const int r = std::memcmp(aToken1, aToken2, std::min(aLen1, aLen2) * 2);
  // Reduced to -1 or 1 because memcmp may return any int, and narrowing a value such as 256 to
  // int8_t would give 0.
  if (r != 0) return r < 0 ? -1 : 1;
  return aLen1 < aLen2 ? -1 : aLen1 > aLen2 ? 1 : 0;
}

// The collation of a key's locale; nil without one. Flags it cannot honour
// mark the engine's keys as built under another collation, as the key-field
// engines do.
std::unique_ptr<TzbCollation> MakeCollation(uint32_t aLocale, uint32_t aFlags,
                                            bool& aNLSVersionChanged) {
  if (aLocale == 0) return nullptr;
  // The flag is only ever raised here, never reset, so a value set earlier survives. With locale 0
  // the flags are not looked at.
  if ((aFlags & ~zbCollationFlags) != 0) aNLSVersionChanged = true;
  return std::make_unique<TzbCollation>(aLocale, aFlags & zbCollationFlags);
}

// The descriptor setters check no range, so a bad size can get this far. The engines later convert
// the size to unsigned, where -1 would become an enormous room for the token; this has to run
// before that.
void CheckTokenSize(int64_t aMaxTokenSize) {
  if (aMaxTokenSize < 1)
    throw EzbBaseKeyEngineException(zbErr::InvalidDescriptor, "Invalid maximum token size: %d",
                                    {aMaxTokenSize});
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBitArrayTokenKeyEngine

TzbBitArrayTokenKeyEngine::TzbBitArrayTokenKeyEngine(TzbBaseKeyDescriptor* aDescriptor)
    : TzbBaseKeyEngine(aDescriptor) {
  // Must come before the static_cast, which does not verify the class itself.
  CheckDescriptor(aDescriptor);
  auto* key = static_cast<TzbBitArrayTokenKeyDescriptor*>(aDescriptor);
  CheckTokenSize(key->MaxTokenSize());
  batkePerField = key->PerFieldIndex();
  batkeMaxTokenSize = key->MaxTokenSize();
  batkeReverse = key->Reverse();
  batkeLocale = key->Locale();
  batkeFlags = key->Flags();
  batkeCollation = MakeCollation(batkeLocale, batkeFlags, bkeNLSVersionChanged);
}

TzbBitArrayTokenKeyEngine::~TzbBitArrayTokenKeyEngine() = default;

void TzbBitArrayTokenKeyEngine::CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbBitArrayTokenKeyDescriptor::StaticClass()))
    throw EInvalidCast();
  aDescriptor->KeyLen();
}

// Bytes 0-1 hold the segment, 2-3 the token length in units, and the units start at byte 4. The
// optional field number follows the full room for MaxTokenSize units: with 20 it sits at byte 44
// of a 46-byte key, however short the token is. Bytes between the last unit and that offset are
// not written, so a caller that needs them defined calls ClearKey first.
void TzbBitArrayTokenKeyEngine::InternalBuildKey(uint16_t aSegment, std::u16string_view aToken,
                                                 int16_t aField, uint8_t* aKey) const {
  const size_t n = TokenUnits(aToken, static_cast<size_t>(batkeMaxTokenSize));
  StoreWord(aKey, aSegment);
  StoreWord(aKey + 2, static_cast<uint16_t>(n));
  uint8_t* units = aKey + 4;
  if (!batkeReverse) {
    std::memcpy(units, aToken.data(), n * 2);
  } else {
    // Character by character from the end: a pair keeps its order.
    for (size_t i = 0; i < n;) {
      // For the units a, high, low, b (n = 4), a goes to position 3, the pair to 1 and 2, and b to
      // 0, giving b, high, low, a. A surrogate without its partner takes the other branch and
      // moves as a single unit.
      if (IsHighSurrogate(aToken[i]) && i + 1 < n && IsLowSurrogate(aToken[i + 1])) {
        StoreWord(units + (n - 2 - i) * 2, aToken[i]);
        StoreWord(units + (n - 1 - i) * 2, aToken[i + 1]);
        i += 2;
      } else {
        StoreWord(units + (n - 1 - i) * 2, aToken[i]);
        i += 1;
      }
    }
  }
  if (batkePerField) {
    const auto field = static_cast<uint16_t>(aField);
    StoreWord(units + static_cast<size_t>(batkeMaxTokenSize) * 2, field);
  }
}

void TzbBitArrayTokenKeyEngine::ClearKey(uint8_t* aKey) const {
  std::memset(aKey, 0, bkeKeyLength);
}

// Keys of this engine need a segment and a token, which this signature does not carry; they are
// made by InternalBuildKey.
uint32_t TzbBitArrayTokenKeyEngine::BuildKey(const uint8_t*, uint8_t*, int64_t, bool) const {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported,
                                        "BuildKey is not supported by TzbBitArrayTokenKeyEngine");
}

// Both int32_t arguments are ignored, so a partial comparison is not available here and whole keys
// are compared.
int8_t TzbBitArrayTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t,
                                             int32_t) const {
  return CompareKey(aKey1, aKey2);
}

// Segment decides first, then token, then field number, which keeps the tokens of one segment
// together in the tree.
int8_t TzbBitArrayTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
  const uint16_t segment1 = LoadWord(aKey1);
  const uint16_t segment2 = LoadWord(aKey2);
  if (segment1 != segment2) return segment1 < segment2 ? -1 : 1;
  // A stored length beyond the key's room is never read past it.
  const size_t room = static_cast<size_t>(batkeMaxTokenSize);
  const int8_t r = CompareTokens(aKey1 + 4, std::min<size_t>(LoadWord(aKey1 + 2), room), aKey2 + 4,
                                 std::min<size_t>(LoadWord(aKey2 + 2), room), batkeCollation.get());
  if (r != 0 || !batkePerField) return r;
  const size_t fieldOffset = 4 + room * 2;
  // Read back as signed, undoing the cast in InternalBuildKey: -1 is stored as FFFF and sorts
  // before 0.
  const auto field1 = static_cast<int16_t>(LoadWord(aKey1 + fieldOffset));
  const auto field2 = static_cast<int16_t>(LoadWord(aKey2 + fieldOffset));
  return field1 < field2 ? -1 : field1 > field2 ? 1 : 0;
}

// Value 0 is the segment, 1 the token and 2 the field number; -1 returns them together as an
// array. The key pointer is read without a null test, so the caller must pass a real key.
Variant TzbBitArrayTokenKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
  if (aField == -1) return VarArrayOf(KeyAsValues(aKey));
  if (aField < 0 || aField >= ValueCount()) zbCheck(zbErr::InvalidDescriptorNumber);
  switch (aField) {
    case 0:
      return Variant(LoadWord(aKey));
    case 1: {
      const uint16_t n =
          std::min<uint16_t>(LoadWord(aKey + 2), static_cast<uint16_t>(batkeMaxTokenSize));
      // An empty token becomes an empty Variant, not an empty string.
      return n == 0 ? Variant() : Variant(LoadUnits(aKey + 4, n));
    }
    default:
      return Variant(
          static_cast<int16_t>(LoadWord(aKey + 4 + static_cast<size_t>(batkeMaxTokenSize) * 2)));
  }
}

// KeyAsVariant calls this for -1, and this calls back only with numbers from 0 up, so the
// recursion ends after one level.
std::vector<Variant> TzbBitArrayTokenKeyEngine::KeyAsValues(const uint8_t* aKey) const {
  std::vector<Variant> values;
  for (int32_t i = 0; i < ValueCount(); ++i) values.push_back(KeyAsVariant(aKey, i));
  return values;
}

// This engine offers no field access for filters: this method and the field lookups after it raise
// EAbstractError.
bool TzbBitArrayTokenKeyEngine::GetFieldForFilter(int32_t, std::string_view, const uint8_t*,
                                                  uint16_t&, uint16_t&, bool&, const uint8_t*&,
                                                  uint16_t&) {
  RaiseAbstractError();
}

int32_t TzbBitArrayTokenKeyEngine::GetFieldFromName(const std::string&) { RaiseAbstractError(); }

int32_t TzbBitArrayTokenKeyEngine::GetFieldCount() { RaiseAbstractError(); }

TzbIntf<IzbFieldDescriptor> TzbBitArrayTokenKeyEngine::GetFieldDescriptor(int32_t) {
  RaiseAbstractError();
}

int32_t TzbBitArrayTokenKeyEngine::GetFieldsOffset() { RaiseAbstractError(); }

void TzbBitArrayTokenKeyEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseRegisterableEngine::AddExceptionData(aContainer);
  aContainer->AddInteger("KeyLength", bkeKeyLength);
  aContainer->AddObject("Filter", Filter(), 0);
}

// ---------------------------------------------------------------------------
// TzbMainIndexTokenKeyEngine

TzbMainIndexTokenKeyEngine::TzbMainIndexTokenKeyEngine(TzbBaseKeyDescriptor* aDescriptor)
    : TzbBaseKeyEngine(aDescriptor) {
  CheckDescriptor(aDescriptor);
  auto* key = static_cast<TzbMainIndexTokenKeyDescriptor*>(aDescriptor);
  CheckTokenSize(key->MaxTokenSize());
  // The cast to unsigned relies on CheckTokenSize having refused zero and negative sizes.
  mitkeMaxTokenSize = static_cast<uint32_t>(key->MaxTokenSize());
  mitkeIncludeLocation = key->IncludeLocation();
  mitkeLocale = key->Locale();
  mitkeFlags = key->Flags();
  // Uses the same locale and the same masked flags as the collation made below, so the two agree.
  // It stays null for locale 0.
  if (mitkeLocale != 0) {
    mitkeLocaleDescriptor = std::make_unique<TzbLocaleDescriptor>(nullptr);
    mitkeLocaleDescriptor->SetLocale(mitkeLocale);
    mitkeLocaleDescriptor->SetFlags(mitkeFlags & zbCollationFlags);
  }
  mitkeCollation = MakeCollation(mitkeLocale, mitkeFlags, bkeNLSVersionChanged);
}

TzbMainIndexTokenKeyEngine::~TzbMainIndexTokenKeyEngine() = default;

void TzbMainIndexTokenKeyEngine::CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbMainIndexTokenKeyDescriptor::StaticClass()))
    throw EInvalidCast();
  aDescriptor->KeyLen();
}

// The engine itself acts as the field descriptor of the token, so a query for that interface is
// answered here before the base class is asked.
HRESULT TzbMainIndexTokenKeyEngine::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldDescriptor>(this, aIID, aObj)) return S_OK;
  return TzbBaseKeyEngine::QueryInterface(aIID, aObj);
}

// The location needs its own object because the engine already answers as the token's field
// descriptor. Passing that query on to the engine would return the token field; only other
// interfaces are forwarded.
HRESULT TzbMainIndexTokenKeyEngine::TzbLocationField::QueryInterface(const TGUID& aIID,
                                                                     void** aObj) {
  if (zbQueryInterfaces<IzbFieldDescriptor>(this, aIID, aObj)) return S_OK;
  return lfEngine.QueryInterface(aIID, aObj);
}

// The token length in units is at byte 0, the units start at byte 2, and the location takes the
// last four bytes. With MaxTokenSize 20 that is byte 42 of 46. Unused token room is not written.
void TzbMainIndexTokenKeyEngine::InternalBuildKey(std::u16string_view aToken, uint32_t aLocation,
                                                  uint8_t* aKey) const {
  if (mitkeIncludeLocation) std::memcpy(aKey + bkeKeyLength - 4, &aLocation, 4);
  const size_t n = TokenUnits(aToken, mitkeMaxTokenSize);
  StoreWord(aKey, static_cast<uint16_t>(n));
  std::memcpy(aKey + 2, aToken.data(), n * 2);
}

void TzbMainIndexTokenKeyEngine::ClearKey(uint8_t* aKey) const {
  std::memset(aKey, 0, bkeKeyLength);
}

// Writes nothing to the key and gives the same answer for every record; token keys are made by
// InternalBuildKey.
uint32_t TzbMainIndexTokenKeyEngine::BuildKey(const uint8_t*, uint8_t*, int64_t, bool) const {
  return zbKeyFiltered;
}

// Orders by the token alone: two keys with the same token and different locations compare as
// equal.
int8_t TzbMainIndexTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t,
                                              int32_t aPartialLen) const {
  size_t len1 = std::min<size_t>(LoadWord(aKey1), mitkeMaxTokenSize);
  size_t len2 = std::min<size_t>(LoadWord(aKey2), mitkeMaxTokenSize);
  // The limit counts UTF-16 units, not bytes, and 0 or less means no limit. With 3, "house" and
  // "hou" are both cut to 3 units and match, while "ho" keeps its 2 and is still compared as the
  // shorter token.
  if (aPartialLen > 0) {
    len1 = std::min(len1, static_cast<size_t>(aPartialLen));
    len2 = std::min(len2, static_cast<size_t>(aPartialLen));
  }
  return CompareTokens(aKey1 + 2, len1, aKey2 + 2, len2, mitkeCollation.get());
}

int8_t TzbMainIndexTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
  return CompareKey(aKey1, aKey2, 0, 0);
}

Variant TzbMainIndexTokenKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
  const int32_t count = mitkeIncludeLocation ? 2 : 1;
  // Checked before the null test, so a wrong number is reported even without a key. Here -1 means
  // the token, as 0 does, and not an array of values.
  if (aField < -1 || aField > count - 1) zbCheck(zbErr::InvalidDescriptorNumber);
  if (!aKey) return Variant();
  if (aField == 1) {
    uint32_t location;
    // Copied bytewise because the location may be unaligned, as at offset 42 for a MaxTokenSize of
    // 20.
    std::memcpy(&location, aKey + bkeKeyLength - 4, 4);
    return Variant(location);
  }
  const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(LoadWord(aKey), mitkeMaxTokenSize));
  return n == 0 ? Variant() : Variant(LoadUnits(aKey + 2, n));
}

std::vector<Variant> TzbMainIndexTokenKeyEngine::KeyAsValues(const uint8_t* aKey) const {
  std::vector<Variant> values{KeyAsVariant(aKey, 0)};
  if (mitkeIncludeLocation) values.push_back(KeyAsVariant(aKey, 1));
  return values;
}

bool TzbMainIndexTokenKeyEngine::GetFieldForFilter(int32_t aField, std::string_view aName,
                                                   const uint8_t* aData, uint16_t& aType,
                                                   uint16_t& aSize, bool& aIsNull,
                                                   const uint8_t*& aValue, uint16_t& aCodePage) {
  // A name that is given overrides aField, and an unknown one turns it into -1, which ends in
  // false with the output arguments untouched.
  if (!aName.empty()) {
    if (zbSameTextAscii(aName, "Token"))
      aField = 0;
    else if (zbSameTextAscii(aName, "Location"))
      aField = 1;
    else
      aField = -1;
  }
  // aSize counts units, not bytes: the maximum when there is no key, otherwise the stored length.
  // aValue points into aData and is usable only as long as that buffer is.
  if (aField == 0) {
    aType = zbtWideString;
    aSize = static_cast<uint16_t>(mitkeMaxTokenSize);
    aIsNull = aData == nullptr;
    aValue = nullptr;
    aCodePage = 0;
    if (aData) {
      const uint16_t n =
          std::min<uint16_t>(LoadWord(aData), static_cast<uint16_t>(mitkeMaxTokenSize));
      aSize = n;
      // An empty token is reported as null, in line with KeyAsVariant.
      if (n == 0)
        aIsNull = true;
      else
        aValue = aData + 2;
    }
    return true;
  }
  // Without a location the key has no bytes to point at.
  if (aField == 1 && mitkeIncludeLocation) {
    aType = zbtAutoInc;
    aSize = 4;
    aIsNull = aData == nullptr;
    aValue = aData ? aData + bkeKeyLength - 4 : nullptr;
    aCodePage = 0;
    return true;
  }
  return false;
}

// The numbers returned are the ones GetFieldDescriptor and GetFieldForFilter accept. Without a
// stored location, "Location" is as unknown as any other name and gives -1.
int32_t TzbMainIndexTokenKeyEngine::GetFieldFromName(const std::string& aFieldName) {
  if (zbSameTextAscii(aFieldName, "Token")) return 0;
  if (mitkeIncludeLocation && zbSameTextAscii(aFieldName, "Location")) return 1;
  return -1;
}

// Nothing is allocated: the token's descriptor is the engine and the location's is a member of it.
// Other indices, and 1 without a location, give an empty reference.
TzbIntf<IzbFieldDescriptor> TzbMainIndexTokenKeyEngine::GetFieldDescriptor(int32_t aIndex) {
  if (aIndex == 0) return TzbIntf<IzbFieldDescriptor>(static_cast<IzbFieldDescriptor*>(this));
  if (aIndex == 1 && mitkeIncludeLocation)
    return TzbIntf<IzbFieldDescriptor>(static_cast<IzbFieldDescriptor*>(&mitkeLocationField));
  return TzbIntf<IzbFieldDescriptor>();
}

// There is no offset to ask for; GetFieldForFilter hands out pointers to the token and the
// location within a key.
int32_t TzbMainIndexTokenKeyEngine::GetFieldsOffset() { RaiseAbstractError(); }

#pragma once
// The project-wide dynamic value: exception data, the dictionary, field
// mapping, SQL and the clients all pass values as a Variant. It keeps the OLE
// kind codes and converts between kinds the way the runtime's Variant does:
//
//   - Empty converts to 0, False and the empty text; Null converts to nothing
//     ("Could not convert variant of type (Null) into type (...)").
//   - Numbers convert to integers by rounding, ties to even; a value outside
//     the target's range raises "Overflow while converting ...". Boolean True
//     counts as -1.
//   - Texts are read with the process's default format settings: integers as
//     StrToInt64 reads them (or a decimal number, rounded), floats as
//     StrToFloat, dates as StrToDateTime, Booleans as "True"/"False" or a
//     number; numbers, dates and Booleans become text through FloatToStr (15
//     significant digits), CurrToStr, DateTimeToStr and "True"/"False".
//   - 8-bit strings carry their code page (0 = the process's ANSI code page);
//     native strings are UTF-8, OLE strings UTF-16.
//
// Kinds beyond the OLE set:
//   varBcd  ($0110): a packed decimal (TzbBcd); converts like a number, text
//                    in both directions through the default decimal separator.
//   varGuid ($0111): a GUID; converts to and from its registry text
//                    "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" only.
// A byte array is varArray | varByte with lower bound 0. An array of
// Variants is varArray | varVariant: one dimension with any lower bound, its
// elements Variants of any kind (arrays included), copied with the array.
//
// The remoting kinds:
//   varDispatch, varUnknown: a counted interface reference (nil allowed).
//   varError: a 32-bit error code. varDecimal: the 16 bytes of a decimal.
//   varByRef | kind: a reference to storage the caller keeps alive (see
//     FromReference); copying copies the reference, not the value.
//   Arrays of any dimension count with any bounds (VarArrayCreateBounds):
//     the raw kinds keep their elements as one block of raw values, the
//     other kinds as Variants of the element kind.
// These kinds do not convert to the others.
//
// A Variant is a value: copying copies the text or bytes, moving leaves the
// source Empty. It is not safe to change one Variant from two threads.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/zbBcd.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbRtl.h"

struct TGUID;

using TzbVarType = uint16_t;

inline constexpr TzbVarType varEmpty = 0x0000;
inline constexpr TzbVarType varNull = 0x0001;
inline constexpr TzbVarType varSmallint = 0x0002;
inline constexpr TzbVarType varInteger = 0x0003;
inline constexpr TzbVarType varSingle = 0x0004;
inline constexpr TzbVarType varDouble = 0x0005;
inline constexpr TzbVarType varCurrency = 0x0006;
inline constexpr TzbVarType varDate = 0x0007;
inline constexpr TzbVarType varOleStr = 0x0008;
inline constexpr TzbVarType varDispatch = 0x0009;
inline constexpr TzbVarType varError = 0x000A;
inline constexpr TzbVarType varBoolean = 0x000B;
inline constexpr TzbVarType varVariant = 0x000C;  // element kind of Variant arrays
inline constexpr TzbVarType varUnknown = 0x000D;
inline constexpr TzbVarType varDecimal = 0x000E;
inline constexpr TzbVarType varShortInt = 0x0010;
inline constexpr TzbVarType varByte = 0x0011;
inline constexpr TzbVarType varWord = 0x0012;
inline constexpr TzbVarType varLongWord = 0x0013;
inline constexpr TzbVarType varInt64 = 0x0014;
inline constexpr TzbVarType varUInt64 = 0x0015;
inline constexpr TzbVarType varString = 0x0100;   // 8-bit text with a code page
inline constexpr TzbVarType varUString = 0x0102;  // native text (UTF-8)
inline constexpr TzbVarType varBcd = 0x0110;
inline constexpr TzbVarType varGuid = 0x0111;
inline constexpr TzbVarType varTypeMask = 0x0FFF;
inline constexpr TzbVarType varArray = 0x2000;
inline constexpr TzbVarType varByRef = 0x4000;

// The bytes of one value of a kind kept raw (a flat array's element, the
// storage behind a reference): 2 to 7, 10, 11 and 16 to 21; 0 for the others.
// A Boolean is kept as a 16-bit -1 or 0, a currency as its scaled integer.
inline constexpr size_t zbVarRawSize(TzbVarType aType) noexcept {
  constexpr uint8_t kSizes[22] = {0, 0, 2, 4, 4, 8, 8, 8, 0, 0, 4, 2, 0, 0, 0, 0, 1, 1, 2, 4, 8, 8};
  return aType < 22 ? kSizes[aType] : 0;
}

// One dimension of an array, both bounds included.
struct TzbVarArrayBound {
  int32_t Low = 0;
  int32_t High = -1;
};

// The integer kinds whose every value fits an Int64 (all but varUInt64).
inline constexpr bool zbVarIsInt64Kind(TzbVarType aType) noexcept {
  switch (aType) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// Root of the Variant errors.
ZB_DECLARE_EXCEPTION(EVariantError, Exception);
// "Could not convert variant of type (%s) into type (%s)".
ZB_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
// "Overflow while converting variant of type (%s) into type (%s)".
ZB_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
// "Invalid variant operation": an operation the kinds do not support.
ZB_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);
// "Invalid variant type": a kind code the Variant cannot take.
ZB_DECLARE_EXCEPTION(EVariantBadVarTypeError, EVariantError);
// "Variant is not an array".
ZB_DECLARE_EXCEPTION(EVariantNotAnArrayError, EVariantError);
// "Variant or safe array index out of bounds".
ZB_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);

class Variant {
  template <class T>
  static constexpr bool IsCharType =
      std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
      std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

 public:
  Variant() noexcept = default;  // Empty
  static Variant Unassigned() noexcept { return Variant(); }
  static Variant Null() noexcept;

  Variant(bool aValue) noexcept;
  // Signed and unsigned integers of 8, 16, 32 and 64 bits take the matching
  // kind: ShortInt, Byte, Smallint, Word, Integer, LongWord, Int64, UInt64.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !IsCharType<T>)
  Variant(T aValue) noexcept {
    if constexpr (std::is_signed_v<T>) {
      SetInt(sizeof(T) == 1   ? varShortInt
             : sizeof(T) == 2 ? varSmallint
             : sizeof(T) == 4 ? varInteger
                              : varInt64,
             static_cast<int64_t>(aValue));
    } else if constexpr (sizeof(T) == 8) {
      fType = varUInt64;
      fValue = static_cast<uint64_t>(aValue);
    } else {
      SetInt(sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : varLongWord,
             static_cast<int64_t>(aValue));
    }
  }
  Variant(float aValue) noexcept;
  Variant(double aValue) noexcept;
  Variant(std::string aText) noexcept;  // native string
  Variant(std::string_view aText);
  Variant(const char* aText);
  Variant(std::u16string aText) noexcept;  // OLE string
  Variant(std::u16string_view aText);
  Variant(const char16_t* aText);
  Variant(const TzbBcd& aValue) noexcept;
  Variant(const TGUID& aValue) noexcept;
  explicit Variant(std::vector<uint8_t> aBytes) noexcept;  // byte array
  // varDispatch or varUnknown holding aIntf (counted; nil allowed).
  static Variant FromInterface(IInterface* aIntf, TzbVarType aKind = varUnknown);
  static Variant FromError(int32_t aCode) noexcept;
  static Variant FromDecimal(const std::array<uint8_t, 16>& aBytes) noexcept;
  // A value of a raw kind (zbVarRawSize > 0) from its raw bytes.
  static Variant FromRaw(TzbVarType aType, const void* aData);
  // A reference, of kind aType | varByRef, to: the raw bytes of a raw kind,
  // a std::u16string (varOleStr), a std::string (varString, varUString),
  // a TzbIntf<IInterface> (varDispatch, varUnknown), a Variant (varVariant)
  // or 16 bytes (varDecimal). EVariantBadVarTypeError for other kinds.
  static Variant FromReference(TzbVarType aType, void* aData);
  // A pointer would otherwise silently become a Boolean.
  Variant(const void*) = delete;
  Variant(std::nullptr_t) = delete;

  static Variant FromCurrency(TzbCurrency aCurrency) noexcept;
  static Variant FromDate(TDateTime aDate) noexcept;
  static Variant FromAnsiString(std::string aBytes, uint16_t aCodePage = 0) noexcept;
  static Variant FromBytes(std::span<const uint8_t> aBytes);
  // An array of Variants with bounds aLowBound .. aLowBound + size - 1.
  static Variant FromArray(std::vector<Variant> aItems, int32_t aLowBound = 0);

  Variant(const Variant&) = default;
  // Safe when aOther lies inside this value (an element of this array).
  Variant& operator=(const Variant& aOther);
  Variant(Variant&& aOther) noexcept;
  Variant& operator=(Variant&& aOther) noexcept;
  ~Variant() = default;

  TzbVarType VarType() const noexcept { return fType; }
  // The text of an OLE string without a copy; nil for any other kind.
  const std::u16string* OleStr() const noexcept {
    return fType == varOleStr ? std::get_if<std::u16string>(&fValue) : nullptr;
  }
  bool IsEmpty() const noexcept { return fType == varEmpty; }
  bool IsNull() const noexcept { return fType == varNull; }
  bool IsArray() const noexcept { return (fType & varArray) != 0; }
  // The code page of an 8-bit string (0 for the process default); 0 otherwise.
  uint16_t CodePage() const noexcept { return fType == varString ? fCodePage : 0; }
  // The elements of an array of Variants, lowest bound first; nil for any
  // other kind. The array's bounds stay as they are.
  const std::vector<Variant>* ArrayItems() const noexcept;
  std::vector<Variant>* ArrayItems() noexcept;

  std::string AsString() const;          // UTF-8
  std::u16string AsWideString() const;   // UTF-16
  // The text in code page aCodePage (0 = process default); an 8-bit string
  // already in that code page comes back unchanged. Characters the code page
  // lacks become "?".
  std::string AsAnsiString(uint16_t aCodePage = 0) const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TzbCurrency AsCurrency() const;
  TDateTime AsDate() const;
  TzbBcd AsBcd() const;
  TGUID AsGuid() const;
  std::vector<uint8_t> AsBytes() const;

  // The interface of varDispatch or varUnknown (not counted for the caller).
  IInterface* AsInterface() const;
  int32_t ErrorCode() const;                     // varError
  std::array<uint8_t, 16> DecimalBytes() const;  // varDecimal
  // Writes the zbVarRawSize(VarType()) raw bytes of a raw kind.
  void GetRaw(void* aData) const;
  // What a reference refers to; nil for a value that is no reference.
  void* RefData() const noexcept;
  // Where this value is kept, in the form FromReference expects, for the
  // kinds kept in that form: Double, Date, Currency, Int64, UInt64, the
  // three texts, Dispatch, Unknown and Decimal; nil for the others (kept
  // wider than their raw form) and for references.
  void* ValueAddress() noexcept;

  // Any array: its dimensions (1-based) and storage. ArrayData is the block
  // of raw elements of a raw element kind (empty for others); ArrayElements
  // the Variants of the other element kinds (nil for raw ones), last
  // dimension fastest.
  int ArrayDimCount() const noexcept;
  TzbVarArrayBound ArrayBound(int aDim) const;
  std::span<uint8_t> ArrayData() noexcept;
  std::span<const uint8_t> ArrayData() const noexcept;
  std::vector<Variant>* ArrayElements() noexcept;
  const std::vector<Variant>* ArrayElements() const noexcept;

 private:
  friend struct TzbVariantImpl;
  friend void VarArrayPut(Variant& aArray, int aIndex, const Variant& aValue);
  friend Variant VarArrayCreateBounds(std::span<const TzbVarArrayBound> aBounds, TzbVarType aElementType);
  // An array that is neither a byte array from 0 nor a one-dimensional
  // array of Variants.
  struct TArrayStore {
    std::vector<TzbVarArrayBound> asBounds;
    std::vector<uint8_t> asFlat;
    std::vector<Variant> asItems;
  };
  // Kept apart, so that every other Variant stays as small as it was;
  // copying copies the array.
  struct TArrayBox {
    std::unique_ptr<TArrayStore> abStore;
    TArrayBox() noexcept = default;
    explicit TArrayBox(TArrayStore aStore) : abStore(std::make_unique<TArrayStore>(std::move(aStore))) {}
    TArrayBox(const TArrayBox& aOther)
        : abStore(aOther.abStore ? std::make_unique<TArrayStore>(*aOther.abStore) : nullptr) {}
    TArrayBox(TArrayBox&&) noexcept = default;
    TArrayBox& operator=(const TArrayBox& aOther) {
      if (this != &aOther) abStore = aOther.abStore ? std::make_unique<TArrayStore>(*aOther.abStore) : nullptr;
      return *this;
    }
    TArrayBox& operator=(TArrayBox&&) noexcept = default;
  };
  TArrayStore* Store() noexcept;
  const TArrayStore* Store() const noexcept;
  using TStorage = std::variant<std::monostate, int64_t, uint64_t, double, std::string,
                                std::u16string, std::vector<uint8_t>, TzbBcd,
                                std::array<uint8_t, 16>, std::vector<Variant>,
                                TzbIntf<IInterface>, void*, TArrayBox>;

  void SetInt(TzbVarType aType, int64_t aValue) noexcept {
    fType = aType;
    fValue = aValue;
  }

  TzbVarType fType = varEmpty;
  uint16_t fCodePage = 0;
  int32_t fLowBound = 0;  // of an array of Variants
  TStorage fValue;
};

inline bool VarIsNull(const Variant& aValue) noexcept { return aValue.IsNull(); }
inline bool VarIsEmpty(const Variant& aValue) noexcept { return aValue.IsEmpty(); }
inline bool VarIsArray(const Variant& aValue) noexcept { return aValue.IsArray(); }
inline TzbVarType VarType(const Variant& aValue) noexcept { return aValue.VarType(); }

// The kind's name as the runtime prints it ("Integer", "UnicodeString",
// "Array Byte"); unknown codes print as "$" and four hex digits.
std::string VarTypeAsText(TzbVarType aType);

// The text of a value; Null gives the empty text instead of an error.
std::string VarToStr(const Variant& aValue);

// aValue converted to the kind aType (varArray | varByte for a byte array),
// with the errors of the matching accessor; EVariantBadVarTypeError for a
// kind a Variant cannot hold. A byte array becomes an array of Variants of
// Bytes and back (each element converted to a Byte).
Variant VarAsType(const Variant& aValue, TzbVarType aType);

// An array aLowBound .. aHighBound of aElementType: varVariant (every
// element Empty) or varByte (zeros; the lower bound must be 0).
// EVariantBadVarTypeError for another element kind, EVariantBadIndexError
// for bounds that give no size (a high bound below aLowBound - 1) or a byte
// array that does not start at 0.
Variant VarArrayCreate(int32_t aLowBound, int32_t aHighBound, TzbVarType aElementType);
// An array of aElementType with the dimensions aBounds (at least one): a
// raw kind (zbVarRawSize > 0) zero-filled, varVariant, varOleStr, varString,
// varUString, varDispatch, varUnknown or varDecimal Empty. EVariantBadVarTypeError
// for another kind, EVariantBadIndexError for no dimension, a dimension
// with a high bound below its low bound - 1, or an element count or byte
// size that does not fit in memory sizes.
Variant VarArrayCreateBounds(std::span<const TzbVarArrayBound> aBounds, TzbVarType aElementType);
// An array of Variants from 0 holding aItems.
Variant VarArrayOf(std::vector<Variant> aItems);
// The dimension count of an array, 0 for any other value.
int VarArrayDimCount(const Variant& aValue) noexcept;
// Bounds of dimension aDim (1-based) of an array.
// EVariantNotAnArrayError for a value that is no array.
int VarArrayLowBound(const Variant& aValue, int aDim);
int VarArrayHighBound(const Variant& aValue, int aDim);
// The element at aIndex of a one-dimensional array (a byte array's as a
// Byte, a raw kind's as a value of that kind); EVariantBadIndexError outside
// the bounds or for an array of more dimensions.
Variant VarArrayGet(const Variant& aArray, int aIndex);
// Replaces the element at aIndex; a byte array's takes aValue converted to
// a Byte (a raw kind's to that kind, with that conversion's errors).
void VarArrayPut(Variant& aArray, int aIndex, const Variant& aValue);

enum TVariantRelationship : uint8_t { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// The one general ordering of values (SQL's comparisons, sorts and distinct
// sets rely on it). Null equals only Null and is vrNotEqual to everything
// else; Empty equals Empty and is less than every other value. Otherwise the
// pair is compared in the first of these that applies: a GUID on either side
// as GUIDs; a BCD as BCDs; a date as dates; a currency as currencies; a float
// as doubles (NaN is vrNotEqual to everything); a text against an integer as
// doubles; two texts by UTF-16 code unit; a text or Boolean against a Boolean
// as Booleans (False first); a Boolean against an integer as integers (True =
// -1); integers by exact value. A side that cannot be converted raises that
// conversion's error; byte arrays raise EVariantInvalidOpError.
TVariantRelationship VarCompareValue(const Variant& aLeft, const Variant& aRight);
// True when VarCompareValue gives vrEqual.
bool VarSameValue(const Variant& aLeft, const Variant& aRight);

// Arithmetic of two values. Null on either side gives Null. Under VarAdd
// two texts concatenate (an OLE string unless both are 8-bit strings of one
// code page); otherwise a text reads as a Double. A date with a number gives
// a date under + and -, two dates differ by a Double; integers, Booleans
// (True = -1) and Empty (0) add, subtract and multiply in 64 bits, raising
// EVariantOverflowError past them; a Currency with an integer or Currency
// stays Currency (a quotient excepted); a BCD with an integer, Currency, text
// or BCD computes exactly in BCD (VarDivide too; a zero divisor raises
// EBcdZeroDivide), and past 64 digits raises EBcdOverflowException; every
// other pair, and every other VarDivide, is Double. Byte arrays and GUIDs
// raise EVariantInvalidOpError.
Variant VarAdd(const Variant& aLeft, const Variant& aRight);
Variant VarSubtract(const Variant& aLeft, const Variant& aRight);
Variant VarMultiply(const Variant& aLeft, const Variant& aRight);
Variant VarDivide(const Variant& aLeft, const Variant& aRight);
// The quotient of two integers truncated toward zero, as an Int64;
// EVariantInvalidOpError for a zero divisor, EVariantOverflowError past 64 bits.
Variant VarIntDivide(const Variant& aLeft, const Variant& aRight);

// The process's ANSI code page, used for 8-bit strings of code page 0:
// 1252 unless the host sets another; setting 0 restores 1252.
uint16_t zbVarDefaultCodePage() noexcept;
void zbVarSetDefaultCodePage(uint16_t aCodePage) noexcept;

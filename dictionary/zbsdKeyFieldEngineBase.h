#pragma once
// Key-field engines: the work for one key field of a composite key. An engine
// turns the field's value in a record buffer into the field's part of a key,
// compares two key parts (wholly or over their leading units), compares two
// record fields in key order and turns a key part back into a Variant.
//
// Index pages store the key parts these engines build, so their layouts and
// orders are on-disk formats:
//   integers, floats, dates   the record's little-endian bytes
//   zbtShortString            length byte, then the characters
//   zbtNullString             zero-terminated 8-bit text
//   zbtWideString             zero-terminated UTF-16 text
//   zbtByteArray              the first KeyLength bytes
// Every routine is chosen once at construction from the field's type and the
// key field's direction, case and locale options; no option is tested per
// call. Engines are read-only after construction and may be shared by
// threads.
//
// Engines are chosen by the key field's KeyFieldEngine name: the empty name
// is the standard engine; "NumbersOnly", "DateOnly", "DateOnlyWeek" and
// "DateOnlyMonth" store reduced values and so index several values under one
// key.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllRegisterable.h"

class TzbCollation;
class TzbKeyFieldDescriptor;
class TzbLocaleDescriptor;
class Variant;

ZB_DECLARE_ENGINE_EXCEPTION(EzbCompositeKeyFieldEngineException);

// The partial lengths that stand for the length of the first or the second
// value of the partly compared field.
inline constexpr int32_t zbPartialLenFirst = 0x7FFFFFFE;
inline constexpr int32_t zbPartialLenSecond = 0x7FFFFFFD;

class TzbCompositeKeyFieldEngine : public TzbPersistent, public IzbFieldDescriptor {
  ZB_CLASS(TzbCompositeKeyFieldEngine, TzbPersistent)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbCompositeKeyFieldEngine, TzbKeyFieldDescriptor*)

 public:
  using TzbCompareProc = int8_t (TzbCompositeKeyFieldEngine::*)(const uint8_t*, const uint8_t*) const;
  using TzbPartialCompareProc = int8_t (TzbCompositeKeyFieldEngine::*)(const uint8_t*, const uint8_t*,
                                                                      int32_t) const;
  using TzbBuildProc = void (TzbCompositeKeyFieldEngine::*)(const uint8_t*, uint8_t*) const;

  // 12289 for a field type without a key form; an error when the key field
  // has no field.
  explicit TzbCompositeKeyFieldEngine(TzbKeyFieldDescriptor* aKeyFieldDescriptor);
  ~TzbCompositeKeyFieldEngine() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // Registers T under aName (names ignore case; a name already registered
  // raises the list's duplicate error); Unregister removes every name of T.
  template <class T>
  static void Register(const std::string& aName) {
    GetList().Add(aName, TzbFamilyClass::For<T>());
  }
  template <class T>
  static void Unregister() {
    GetList().Remove(TzbFamilyClass::For<T>());
  }

  // The engine registered under aKeyFieldDescriptor's KeyFieldEngine name;
  // 15503 when the name is not registered.
  static std::unique_ptr<TzbCompositeKeyFieldEngine> CreateEngine(
      TzbKeyFieldDescriptor* aKeyFieldDescriptor);
  // What CreateEngine would raise, and the refusal (12289) of comparison
  // options the locale comparison cannot honour, for a dictionary check.
  static void CheckValidBase(TzbKeyFieldDescriptor* aKeyFieldDescriptor);

  // Two key parts (or record fields): -1, 0, 1.
  int8_t CompareKey(const uint8_t* aKeyPart1, const uint8_t* aKeyPart2) const {
    return (this->*ckfeCompareKey)(aKeyPart1, aKeyPart2);
  }
  int8_t CompareFieldDirect(const uint8_t* aField1, const uint8_t* aField2) const {
    return (this->*ckfeCompareFieldDirect)(aField1, aField2);
  }
  // The plain integer order the key part compares by (its width and sign),
  // or ikoBytes16 for 16 bytes in byte order (a GUID, a 16-byte array), with
  // aDescending set for a mirrored one; ikoNone for any other order.
  // Key engines pick their fast paths from it once.
  enum TzbIntegerKeyOrder : uint8_t {
    ikoNone, ikoInt8, ikoUInt8, ikoInt16, ikoUInt16, ikoInt32, ikoUInt32, ikoInt64, ikoBytes16
  };
  TzbIntegerKeyOrder IntegerKeyOrder(bool& aDescending) const noexcept;
  // Over the leading aPartialLen units; only the string types and zbtByteArray
  // have partial forms (the others compare wholly).
  bool HasPartialCompareKey() const noexcept { return ckfePartialCompareKey != nullptr; }
  int8_t PartialCompareKey(const uint8_t* aKeyPart1, const uint8_t* aKeyPart2,
                           int32_t aPartialLen) const {
    return ckfePartialCompareKey ? (this->*ckfePartialCompareKey)(aKeyPart1, aKeyPart2, aPartialLen)
                                 : CompareKey(aKeyPart1, aKeyPart2);
  }
  int8_t PartialCompareFieldDirect(const uint8_t* aField1, const uint8_t* aField2,
                                   int32_t aPartialLen) const {
    return ckfePartialCompareFieldDirect
               ? (this->*ckfePartialCompareFieldDirect)(aField1, aField2, aPartialLen)
               : CompareFieldDirect(aField1, aField2);
  }
  // Writes the key part of the record field aField into aKeyPart, whose
  // KeyLength bytes the caller has cleared.
  void BuildKey(const uint8_t* aField, uint8_t* aKeyPart) const { (this->*ckfeBuildKey)(aField, aKeyPart); }
  Variant KeyAsVariant(const uint8_t* aKeyPart) const;

  const std::string& FieldName() const noexcept { return ckfeFieldName; }
  TzbFieldType FieldType() const noexcept { return ckfeFieldType; }
  int32_t FieldDecPl() const noexcept { return ckfeFieldDecPl; }
  int32_t FieldLength() const noexcept { return ckfeFieldLength; }
  int32_t FieldOffset() const noexcept { return ckfeFieldOffset; }
  int32_t FieldNumber() const noexcept { return ckfeFieldNumber; }
  int32_t KeyChars() const noexcept { return ckfeKeyChars; }
  int32_t KeyLength() const noexcept { return ckfeKeyLength; }
  int32_t BuildKeyLength() const noexcept { return ckfeBuildKeyLength; }
  int32_t KeyUnits() const noexcept { return ckfeKeyUnits; }
  uint32_t Locale() const noexcept { return ckfeLocale; }
  bool UseByteOrder() const noexcept { return ckfeUseByteOrder; }
  uint32_t CompareFlags() const noexcept { return ckfeCompareFlags; }
  uint16_t StorageCodepage() const noexcept { return ckfeStorageCodepage; }
  uint16_t CompareCodepage() const noexcept { return ckfeCompareCodepage; }
  // The key part's order is not the one the index was built under: the
  // locale's collation changed, or the options ask for an order the locale
  // comparison cannot give. Such an index needs a pack.
  bool NLSVersionChanged() const noexcept { return ckfeNLSVersionChanged; }
  bool InvertNull() const noexcept { return ckfeInvertNull; }
  bool FilterNull() const noexcept { return ckfeFilterNull; }
  bool FilterNonNull() const noexcept { return ckfeFilterNonNull; }
  bool KeySameAsRecordFormat() const noexcept { return ckfeKeySameAsRecordFormat; }

  // IzbFieldDescriptor
  std::string GetFieldName() override { return ckfeFieldName; }
  TzbFieldType GetFieldType() override { return ckfeFieldType; }
  int32_t GetFieldUnits() override { return ckfeKeyUnits; }
  int32_t GetFieldDecPl() override { return ckfeFieldDecPl; }
  TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() override { return ckfeLocaleDescriptor; }
  uint16_t ldiOuterGetUsedStorageCodePage() override { return ckfeCompareCodepage; }

 protected:
  // The routines a subclass may pick after the standard construction.
  void SetBuilder(TzbBuildProc aBuild, bool aCompareRecordsByKey);

  // Named-engine builders.
  void BuildNumbersOnlyShortStr(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildNumbersOnlyNullStr(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildNumbersOnlyWideStr(const uint8_t* aField, uint8_t* aKeyPart) const;

 private:
  void ChooseCompare(bool aAscend, bool aIsTextKeyField);
  void ChooseBuilder(bool aShortened, bool aConvert, bool aStorageMultiByte);
  void ChooseDirect();

  // Comparisons by type.
  int8_t CmpBoolean(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpCharCode(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpCharCodeNoCase(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpCharLocale(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpWideCharCode(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpWideCharCodeNoCase(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpWideCharLocale(const uint8_t* a, const uint8_t* b) const;
  template <class T>
  int8_t CmpInteger(const uint8_t* a, const uint8_t* b) const;
  template <class T>
  int8_t CmpFloat(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpExtended(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpFmtBcd(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpGuidText(const uint8_t* a, const uint8_t* b) const;
  int8_t CmpBytes(const uint8_t* a, const uint8_t* b) const;
  int8_t PCmpBytes(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  template <bool NoCase>
  int8_t CmpShortStrCode(const uint8_t* a, const uint8_t* b) const;
  template <bool NoCase>
  int8_t PCmpShortStrCode(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  int8_t CmpShortStrLocale(const uint8_t* a, const uint8_t* b) const;
  int8_t PCmpShortStrLocale(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  template <bool NoCase>
  int8_t CmpNullStrCode(const uint8_t* a, const uint8_t* b) const;
  template <bool NoCase>
  int8_t PCmpNullStrCode(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  int8_t CmpNullStrLocale(const uint8_t* a, const uint8_t* b) const;
  int8_t PCmpNullStrLocale(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  template <bool NoCase>
  int8_t CmpWideStrCode(const uint8_t* a, const uint8_t* b) const;
  template <bool NoCase>
  int8_t PCmpWideStrCode(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  int8_t CmpWideStrLocale(const uint8_t* a, const uint8_t* b) const;
  int8_t PCmpWideStrLocale(const uint8_t* a, const uint8_t* b, int32_t aLen) const;
  // The mirror of a routine, for descending key fields.
  template <TzbCompareProc P>
  int8_t Descend(const uint8_t* a, const uint8_t* b) const {
    return static_cast<int8_t>(-(this->*P)(a, b));
  }
  template <TzbPartialCompareProc P>
  int8_t DescendPartial(const uint8_t* a, const uint8_t* b, int32_t aLen) const {
    return static_cast<int8_t>(-(this->*P)(a, b, aLen));
  }
  int8_t LocaleCompare(std::u16string_view a, std::u16string_view b) const;
  // Room for decoded key text: on the stack for the usual lengths.
  class TzbWideBuffer {
   public:
    char16_t* Reserve(size_t aUnits);

   private:
    char16_t wbSmall[256];
    std::u16string wbLarge;
  };
  // 8-bit key text as UTF-16 in aBuffer, or an OS error naming aAction.
  std::u16string_view DecodeKeyText(const uint8_t* aText, int32_t aLength, TzbWideBuffer& aBuffer,
                                    const char* aAction) const;

  // Record comparisons that build both key parts first.
  int8_t CmpFieldsByKey(const uint8_t* a, const uint8_t* b) const;
  int8_t PCmpFieldsByKey(const uint8_t* a, const uint8_t* b, int32_t aLen) const;

  // Builders.
  void BuildCopy(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildShortStr(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildShortStrConvert(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildShortStrTruncate(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildNullStr(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildNullStrConvert(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildNullStrTruncate(const uint8_t* aField, uint8_t* aKeyPart) const;
  void BuildWideStr(const uint8_t* aField, uint8_t* aKeyPart) const;
  // Decodes aLength bytes from aFrom, keeps ckfeKeyChars units and encodes
  // them into aTo within aRoom bytes; the byte count written.
  int32_t Recode(const uint8_t* aText, int32_t aLength, uint16_t aFrom, uint16_t aTo, char* aDest,
                 int32_t aRoom, const char* aDecodeAction, const char* aEncodeAction) const;

  std::string ckfeFieldName;
  TzbFieldType ckfeFieldType = zbtBoolean;
  int32_t ckfeFieldDecPl = 0;
  int32_t ckfeFieldLength = 0;
  int32_t ckfeFieldOffset = 0;
  int32_t ckfeFieldNumber = 0;
  int32_t ckfeKeyChars = 0;
  int32_t ckfeKeyLength = 0;
  int32_t ckfeBuildKeyLength = 0;
  int32_t ckfeKeyUnits = 0;
  uint32_t ckfeLocale = 0;
  bool ckfeUseByteOrder = true;
  uint32_t ckfeCompareFlags = 0;
  TzbLocaleDescriptor* ckfeLocaleDescriptor = nullptr;  // not owned
  uint16_t ckfeStorageCodepage = 0;
  uint16_t ckfeCompareCodepage = 0;
  // The code page the key's 8-bit text is in: the compare code page when
  // the builder converts to it, else the storage code page when there is one.
  uint16_t ckfeKeyTextCodepage = 0;
  bool ckfeNLSVersionChanged = false;
  // Comparison flags the locale comparison cannot honour.
  uint32_t ckfeRefusedFlags = 0;
  bool ckfeInvertNull = false;
  bool ckfeFilterNull = false;
  bool ckfeFilterNonNull = false;
  bool ckfeKeySameAsRecordFormat = true;
  std::unique_ptr<TzbCollation> ckfeCollation;  // for comparisons by locale
  TzbCompareProc ckfeCompareKey = nullptr;
  TzbCompareProc ckfeCompareFieldDirect = nullptr;
  TzbPartialCompareProc ckfePartialCompareKey = nullptr;
  TzbPartialCompareProc ckfePartialCompareFieldDirect = nullptr;
  TzbBuildProc ckfeBuildKey = nullptr;
};

// Keeps only the decimal digits of string values.
class TzbNumbersOnlyCKFE : public TzbCompositeKeyFieldEngine {
  ZB_CLASS(TzbNumbersOnlyCKFE, TzbCompositeKeyFieldEngine)

 public:
  explicit TzbNumbersOnlyCKFE(TzbKeyFieldDescriptor* aKeyFieldDescriptor);
};

// Keeps the day of a zbtDateTime value (midnight); any other field type fails
// construction.
class TzbDateOnlyCKFE : public TzbCompositeKeyFieldEngine {
  ZB_CLASS(TzbDateOnlyCKFE, TzbCompositeKeyFieldEngine)

 public:
  explicit TzbDateOnlyCKFE(TzbKeyFieldDescriptor* aKeyFieldDescriptor);

 protected:
  void BuildDateOnly(const uint8_t* aField, uint8_t* aKeyPart) const;
  // Day 1 is 1 January of year 1.
  virtual int64_t ProcessDate(int64_t aDay) const { return aDay; }
};

// The base of the date engines that move the day; registered under no name.
class TzbDateOnlyProcessCKFE : public TzbDateOnlyCKFE {
  ZB_CLASS(TzbDateOnlyProcessCKFE, TzbDateOnlyCKFE)

 public:
  using TzbDateOnlyCKFE::TzbDateOnlyCKFE;
};

// The Monday on or before the day.
class TzbDateOnlyWeekCKFE : public TzbDateOnlyProcessCKFE {
  ZB_CLASS(TzbDateOnlyWeekCKFE, TzbDateOnlyProcessCKFE)

 public:
  using TzbDateOnlyProcessCKFE::TzbDateOnlyProcessCKFE;

 protected:
  int64_t ProcessDate(int64_t aDay) const override;
};

// The first day of the day's month.
class TzbDateOnlyMonthCKFE : public TzbDateOnlyProcessCKFE {
  ZB_CLASS(TzbDateOnlyMonthCKFE, TzbDateOnlyProcessCKFE)

 public:
  using TzbDateOnlyProcessCKFE::TzbDateOnlyProcessCKFE;

 protected:
  int64_t ProcessDate(int64_t aDay) const override;
};

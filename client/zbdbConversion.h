#pragma once
// Converters between the engine's field types and the dataset's field types.
// For every engine type one mapper class tells the dataset field type, size
// and attributes that show a field, and supplies the routine pair that moves
// one value between the engine record (the stored form) and the dataset's
// field buffer (the form TField reads and writes). The same classes turn
// dataset field definitions and parameter types back into engine fields.
//
// Two kinds of class. Most have no per-field settings: they are never
// instantiated, and their routines are bound to the class object the registry
// holds. The others (BCD, formatted BCD, byte arrays and the texts) are made
// once per field because they keep its units, padding, code page or
// precision; their routines are bound to that instance.
//
// The routine pair is chosen once per field (plain, padded, translating or
// translating padded), so no routine tests the field's settings per value,
// except the translating ones, which look at the bound field's Transliterate.
//
// Buffers, per engine type (engine form -> dataset form):
//   zbtShortString   length byte + units chars   -> units + 1 bytes, terminated
//   zbtNullString    units + 1 bytes, terminated -> units + 1 bytes, terminated
//   zbtWideString    (units + 1) UTF-16 units    -> (units + 1) UTF-16 units
//   zbtByteArray     units bytes                 -> units bytes
//   zbtBoolean       1 byte, non-zero = true     -> 16-bit, -1 or 0
//   zbtChar          1 byte                      -> 2 bytes, terminated
//   zbtWideChar      1 UTF-16 unit               -> 2 UTF-16 units, terminated
//   zbtSingle        4-byte float                -> 8-byte float
//   zbtExtended      10-byte extended            -> 8-byte float
//   zbtCurrency      int64, value * 10000        -> 8-byte float
//   zbtBCD           int64, value * 10000        -> 34-byte TzbBcd (32, 4)
//   zbtFmtBCD        compact BCD of its length   -> 34-byte TzbBcd
//   zbtGuid          16 bytes                    -> 38-char braced text + 0
//   the rest         copied unchanged (integers, dates as 32-bit days, times
//                    as 32-bit milliseconds, date-times and intervals as
//                    doubles, BLOBs as their 64-bit number)
//
// The registry is filled on first use and read-only after, so any thread may
// use the entry points; a mapper instance belongs to one dataset and one
// thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/zbDB.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"

class TzbFieldDescriptor;
class TzbFieldsDescriptor;

// Attributes of a dataset field definition.
enum TFieldAttribute : uint8_t {
  faHiddenCol = 1,
  faReadonly = 2,
  faRequired = 4,
  faLink = 8,
  faUnNamed = 16,
  faFixed = 32,
};
using TFieldAttributes = uint8_t;

// The attributes a definition carries in its flags.
TFieldAttributes zbFieldDefAttributes(const TFieldDef& aFieldDef) noexcept;

class TzbBaseVclFieldMapper;

// A bound conversion routine: the code and the class object or instance it
// runs on. aFrom is the source buffer, aTo the target.
using TzbVclMapperCode = void (*)(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo);
struct TzbVclMapperMethod {
  TzbVclMapperCode Code = nullptr;
  const TzbBaseVclFieldMapper* Data = nullptr;

  bool Assigned() const noexcept { return Code != nullptr; }
  void operator()(const void* aFrom, void* aTo) const { Code(Data, aFrom, aTo); }
};
using TzbDynMapperMethodArray = std::vector<TzbVclMapperMethod>;

class TzbBaseVclFieldMapper : public TzbObject {
  ZB_CLASS(TzbBaseVclFieldMapper, TzbObject)

 public:
  // --- entry points: look the class up and ask it ---

  // Both routines start unassigned. A no-client-access field gets no mapper
  // and no routines; otherwise the class registered for the field's type
  // answers (nothing when none is). Instances are the caller's.
  static std::unique_ptr<TzbBaseVclFieldMapper> GetMapperForDescriptor(
      TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
      TzbVclMapperMethod& aMapperVclToZorbe);
  // Starts from ftUnknown, size 0, no attributes; no-client-access adds
  // faHiddenCol and faReadonly, a required field faRequired; then the
  // registered class sets type and size and may add attributes.
  static void MapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                      int32_t& aSize, TFieldAttributes& aAttributes);
  // The engine field for aFieldDef appended to aFieldsDescriptor; nil for a
  // type without class.
  static TzbFieldDescriptor* AddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                      const TFieldDef& aFieldDef);
  // aZorbeSize starts as 0; aZorbeType is left as given when aParamType has
  // no class.
  static void MapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize,
                                         TzbFieldType& aZorbeType, int32_t& aZorbeSize);
  static TFieldType MapZorbeToParamType(TzbFieldType aZorbeType);

  // The registered class objects; nil when none.
  static const TzbBaseVclFieldMapper* ClassForZorbeType(TzbFieldType aType) noexcept;
  static const TzbBaseVclFieldMapper* ClassForVclType(TFieldType aType) noexcept;

  // --- class operations, in slot order ---
  virtual TzbFieldType ZorbeType() const;
  virtual void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                         int32_t& aSize, TFieldAttributes& aAttributes) const = 0;
  virtual std::unique_ptr<TzbBaseVclFieldMapper> DoGetMapperForDescriptor(
      TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
      TzbVclMapperMethod& aMapperVclToZorbe) const = 0;
  virtual TzbFieldDescriptor* DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                         const TFieldDef& aFieldDef) const;
  virtual void DoMapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize,
                                            TzbFieldType& aZorbeType, int32_t& aZorbeSize) const = 0;
  virtual TFieldType DoMapZorbeToParamType(TzbFieldType aZorbeType) const;
  // Links an instance to the dataset field it serves.
  virtual void Bind(TField* aField);

 protected:
  // The stored length SetupField gives aType for aUnits, no decimals.
  static int32_t StoredLength(TzbFieldType aType, int32_t aUnits);
};

// Routines of a class: static functions named as the class's slots, bound
// through Routines().
#define ZB_VCL_MAPPER_ROUTINES()                                                          \
 public:                                                                                  \
  static void MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
  static void MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
                                                                                          \
 protected:                                                                               \
  TzbVclMapperCode ZorbeToVclCode() const override { return &MapZorbeDataToVcl; }         \
  TzbVclMapperCode VclToZorbeCode() const override { return &MapVclDataToZorbe; }         \
                                                                                          \
 public:

// Classes without per-field settings; never instantiated.
class TzbStaticVclFieldMapper : public TzbBaseVclFieldMapper {
  ZB_CLASS(TzbStaticVclFieldMapper, TzbBaseVclFieldMapper)

 public:
  virtual TFieldType VclFieldType() const = 0;
  virtual int32_t VclFieldSize() const { return 0; }
  void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                 int32_t& aSize, TFieldAttributes& aAttributes) const override;
  std::unique_ptr<TzbBaseVclFieldMapper> DoGetMapperForDescriptor(
      TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
      TzbVclMapperMethod& aMapperVclToZorbe) const override;
  void DoMapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize, TzbFieldType& aZorbeType,
                                    int32_t& aZorbeSize) const override;
  TFieldType DoMapZorbeToParamType(TzbFieldType aZorbeType) const override;

 protected:
  virtual TzbVclMapperCode ZorbeToVclCode() const = 0;
  virtual TzbVclMapperCode VclToZorbeCode() const = 0;
};

// Classes made once per field from its descriptor.
class TzbInstantiatedVclFieldMapper : public TzbBaseVclFieldMapper {
  ZB_CLASS(TzbInstantiatedVclFieldMapper, TzbBaseVclFieldMapper)

 public:
  virtual TFieldType VclFieldType() const = 0;
  virtual int32_t VclFieldSize() const { return 0; }
  virtual std::unique_ptr<TzbBaseVclFieldMapper> Create(TzbFieldDescriptor* aFieldDescriptor) const = 0;
  void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                 int32_t& aSize, TFieldAttributes& aAttributes) const override;
  std::unique_ptr<TzbBaseVclFieldMapper> DoGetMapperForDescriptor(
      TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
      TzbVclMapperMethod& aMapperVclToZorbe) const override;
  void DoMapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize, TzbFieldType& aZorbeType,
                                    int32_t& aZorbeSize) const override;
  TFieldType DoMapZorbeToParamType(TzbFieldType aZorbeType) const override;

 protected:
  virtual TzbVclMapperCode ZorbeToVclCode() const = 0;
  virtual TzbVclMapperCode VclToZorbeCode() const = 0;
};

// Classes whose dataset size is the field's units.
class TzbVariableSizeVclFieldMapper : public TzbBaseVclFieldMapper {
  ZB_CLASS(TzbVariableSizeVclFieldMapper, TzbBaseVclFieldMapper)

 public:
  explicit TzbVariableSizeVclFieldMapper(int32_t aUnits = 0) noexcept : vsvfmUnits(aUnits) {}
  virtual int32_t UnitsFromParamSize(int32_t aParamSize) const = 0;
  virtual TFieldType VclFieldType() const = 0;
  virtual std::unique_ptr<TzbVariableSizeVclFieldMapper> Create(int32_t aUnits) const = 0;
  int32_t Units() const noexcept { return vsvfmUnits; }

  void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                 int32_t& aSize, TFieldAttributes& aAttributes) const override;
  std::unique_ptr<TzbBaseVclFieldMapper> DoGetMapperForDescriptor(
      TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
      TzbVclMapperMethod& aMapperVclToZorbe) const override;
  void DoMapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize, TzbFieldType& aZorbeType,
                                    int32_t& aZorbeSize) const override;
  TFieldType DoMapZorbeToParamType(TzbFieldType aZorbeType) const override;

 protected:
  virtual TzbVclMapperCode ZorbeToVclCode() const = 0;
  virtual TzbVclMapperCode VclToZorbeCode() const = 0;
  // A new instance's own settings from its descriptor, and the routines to
  // bind (the plain pair unless a layer says otherwise).
  virtual void Setup(TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
                     TzbVclMapperMethod& aMapperVclToZorbe);

  int32_t vsvfmUnits;
};

// Texts padded with blanks to a fixed length: a field whose decimals are
// above 0.
class TzbBasePaddingVclFieldMapper : public TzbVariableSizeVclFieldMapper {
  ZB_CLASS(TzbBasePaddingVclFieldMapper, TzbVariableSizeVclFieldMapper)

 public:
  using TzbVariableSizeVclFieldMapper::TzbVariableSizeVclFieldMapper;
  uint16_t Padding() const noexcept { return bpvfmPadding; }
  void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                 int32_t& aSize, TFieldAttributes& aAttributes) const override;
  TzbFieldDescriptor* DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                 const TFieldDef& aFieldDef) const override;

 protected:
  virtual TzbVclMapperCode ZorbeToVclPaddedCode() const = 0;
  virtual TzbVclMapperCode VclToZorbePaddedCode() const = 0;
  void Setup(TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
             TzbVclMapperMethod& aMapperVclToZorbe) override;

  uint16_t bpvfmPadding = 0;
};

// 8-bit texts, translated between the field's storage code page and the
// process's ANSI code page when the field has a storage code page. The
// translation buffer holds units + 1 UTF-16 units: no text of the field
// needs more, however wide the field.
class TzbBaseStringVclFieldMapper : public TzbBasePaddingVclFieldMapper {
  ZB_CLASS(TzbBaseStringVclFieldMapper, TzbBasePaddingVclFieldMapper)

 public:
  explicit TzbBaseStringVclFieldMapper(int32_t aUnits = 0);
  TFieldType VclFieldType() const override { return ftString; }
  int32_t UnitsFromParamSize(int32_t aParamSize) const override { return aParamSize - 1; }
  void Bind(TField* aField) override;
  uint16_t StorageCodepage() const noexcept { return bsvfmStorageCodepage; }
  TStringField* BoundField() const noexcept { return bsvfmField; }

 protected:
  virtual TzbVclMapperCode ZorbeToVclTranslateCode() const = 0;
  virtual TzbVclMapperCode VclToZorbeTranslateCode() const = 0;
  virtual TzbVclMapperCode ZorbeToVclTranslatePaddedCode() const = 0;
  virtual TzbVclMapperCode VclToZorbeTranslatePaddedCode() const = 0;
  void Setup(TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
             TzbVclMapperMethod& aMapperVclToZorbe) override;
  // True when the translating routines are to translate.
  bool Translating() const noexcept { return bsvfmField != nullptr && bsvfmField->Transliterate; }
  // Stored bytes -> dataset text (aLimit bytes at most), terminated; the
  // padded form fills blanks to the padding.
  void TranslateToVcl(const char* aSrc, int32_t aSrcLen, char* aTo, int32_t aLimit, bool aPadded) const;
  // Dataset text -> stored bytes (units at most); the byte count.
  int32_t TranslateToZorbe(const char* aFrom, char* aTo, bool aPadded) const;

  TStringField* bsvfmField = nullptr;
  uint16_t bsvfmStorageCodepage = 0;
  mutable std::vector<char16_t> fWide;  // units + 1
};

#define ZB_VCL_STRING_MAPPER_ROUTINES()                                                                   \
  ZB_VCL_MAPPER_ROUTINES()                                                                                \
  static void MapZorbeDataToVclPadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
  static void MapVclDataToZorbePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
  static void MapZorbeDataToVclTranslate(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
  static void MapVclDataToZorbeTranslate(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo); \
  static void MapZorbeDataToVclTranslatePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,     \
                                               void* aTo);                                                \
  static void MapVclDataToZorbeTranslatePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,     \
                                               void* aTo);                                                \
                                                                                                          \
 protected:                                                                                               \
  TzbVclMapperCode ZorbeToVclPaddedCode() const override { return &MapZorbeDataToVclPadded; }             \
  TzbVclMapperCode VclToZorbePaddedCode() const override { return &MapVclDataToZorbePadded; }             \
  TzbVclMapperCode ZorbeToVclTranslateCode() const override { return &MapZorbeDataToVclTranslate; }       \
  TzbVclMapperCode VclToZorbeTranslateCode() const override { return &MapVclDataToZorbeTranslate; }       \
  TzbVclMapperCode ZorbeToVclTranslatePaddedCode() const override { return &MapZorbeDataToVclTranslatePadded; } \
  TzbVclMapperCode VclToZorbeTranslatePaddedCode() const override { return &MapVclDataToZorbeTranslatePadded; } \
                                                                                                          \
 public:

class TzbShortStringVclFieldMapper : public TzbBaseStringVclFieldMapper {
  ZB_CLASS(TzbShortStringVclFieldMapper, TzbBaseStringVclFieldMapper)
  ZB_VCL_STRING_MAPPER_ROUTINES()
  using TzbBaseStringVclFieldMapper::TzbBaseStringVclFieldMapper;
  TzbFieldType ZorbeType() const override { return zbtShortString; }
  std::unique_ptr<TzbVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;
};

class TzbNullStringVclFieldMapper : public TzbBaseStringVclFieldMapper {
  ZB_CLASS(TzbNullStringVclFieldMapper, TzbBaseStringVclFieldMapper)
  ZB_VCL_STRING_MAPPER_ROUTINES()
  using TzbBaseStringVclFieldMapper::TzbBaseStringVclFieldMapper;
  TzbFieldType ZorbeType() const override { return zbtNullString; }
  std::unique_ptr<TzbVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;
};

// UTF-16 texts; never translated.
class TzbWideStringVclFieldMapper : public TzbBasePaddingVclFieldMapper {
  ZB_CLASS(TzbWideStringVclFieldMapper, TzbBasePaddingVclFieldMapper)
  ZB_VCL_MAPPER_ROUTINES()
  static void MapZorbeDataToVclPadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo);
  static void MapVclDataToZorbePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo);
  using TzbBasePaddingVclFieldMapper::TzbBasePaddingVclFieldMapper;
  TzbFieldType ZorbeType() const override { return zbtWideString; }
  TFieldType VclFieldType() const override { return ftWideString; }
  int32_t UnitsFromParamSize(int32_t aParamSize) const override { return aParamSize / 2 - 1; }
  std::unique_ptr<TzbVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;

 protected:
  TzbVclMapperCode ZorbeToVclPaddedCode() const override { return &MapZorbeDataToVclPadded; }
  TzbVclMapperCode VclToZorbePaddedCode() const override { return &MapVclDataToZorbePadded; }
};

class TzbByteArrayVclFieldMapper : public TzbVariableSizeVclFieldMapper {
  ZB_CLASS(TzbByteArrayVclFieldMapper, TzbVariableSizeVclFieldMapper)
  ZB_VCL_MAPPER_ROUTINES()
  using TzbVariableSizeVclFieldMapper::TzbVariableSizeVclFieldMapper;
  TzbFieldType ZorbeType() const override { return zbtByteArray; }
  TFieldType VclFieldType() const override { return ftBytes; }
  int32_t UnitsFromParamSize(int32_t aParamSize) const override { return aParamSize; }
  std::unique_ptr<TzbVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;
};

// zbtBCD: the currency form, shown as a TzbBcd of 32 digits and 4 places.
class TzbBcdVclFieldMapper : public TzbInstantiatedVclFieldMapper {
  ZB_CLASS(TzbBcdVclFieldMapper, TzbInstantiatedVclFieldMapper)
  ZB_VCL_MAPPER_ROUTINES()
  // Precision 0 means decimals 4 (unless 1 to 4) and precision decimals + 16.
  explicit TzbBcdVclFieldMapper(int32_t aPrecision = 0, int32_t aDecimals = 0) noexcept;
  TzbFieldType ZorbeType() const override { return zbtBCD; }
  TFieldType VclFieldType() const override { return ftBCD; }
  std::unique_ptr<TzbBaseVclFieldMapper> Create(TzbFieldDescriptor* aFieldDescriptor) const override;
  TzbFieldDescriptor* DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                 const TFieldDef& aFieldDef) const override;
  int32_t Precision() const noexcept { return bcdfmPrecision; }
  int32_t Decimals() const noexcept { return bcdfmDecimals; }
  bool NeedNormalize() const noexcept { return bcdfmNeedNormalize; }

 private:
  int32_t bcdfmPrecision;
  int32_t bcdfmDecimals;
  bool bcdfmNeedNormalize;
};

// zbtFmtBCD: the compact BCD of the field's length.
class TzbFmtBcdVclFieldMapper : public TzbInstantiatedVclFieldMapper {
  ZB_CLASS(TzbFmtBcdVclFieldMapper, TzbInstantiatedVclFieldMapper)
  ZB_VCL_MAPPER_ROUTINES()
  TzbFmtBcdVclFieldMapper(int32_t aPrecision = 0, int32_t aDecimals = 0, int32_t aLength = 0) noexcept
      : fbfmPrecision(aPrecision), fbfmDecimals(aDecimals), fbfmLength(aLength) {}
  TzbFieldType ZorbeType() const override { return zbtFmtBCD; }
  TFieldType VclFieldType() const override { return ftFMTBcd; }
  std::unique_ptr<TzbBaseVclFieldMapper> Create(TzbFieldDescriptor* aFieldDescriptor) const override;
  TzbFieldDescriptor* DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                 const TFieldDef& aFieldDef) const override;

 private:
  int32_t fbfmPrecision;
  int32_t fbfmDecimals;
  int32_t fbfmLength;
};

// The static classes. Each names its engine type, dataset type and size.
#define ZB_STATIC_VCL_MAPPER(Name, Parent, ZType, VType, VSize)            \
  class Name : public Parent {                                             \
    ZB_CLASS(Name, Parent)                                                 \
    ZB_VCL_MAPPER_ROUTINES()                                               \
    TzbFieldType ZorbeType() const override { return ZType; }              \
    TFieldType VclFieldType() const override { return VType; }             \
    int32_t VclFieldSize() const override { return VSize; }                \
  }

// Intermediate layers without an engine type of their own.
class TzbBaseCharVclFieldMapper : public TzbStaticVclFieldMapper {
  ZB_CLASS(TzbBaseCharVclFieldMapper, TzbStaticVclFieldMapper)
 public:
  int32_t VclFieldSize() const override { return 1; }
};
class TzbBaseFloatVclFieldMapper : public TzbStaticVclFieldMapper {
  ZB_CLASS(TzbBaseFloatVclFieldMapper, TzbStaticVclFieldMapper)
 public:
  TFieldType VclFieldType() const override { return ftFloat; }
};
class TzbBaseDateTimeVclFieldMapper : public TzbStaticVclFieldMapper {
  ZB_CLASS(TzbBaseDateTimeVclFieldMapper, TzbStaticVclFieldMapper)
 public:
  TFieldType VclFieldType() const override { return ftDateTime; }
};

ZB_STATIC_VCL_MAPPER(TzbBooleanVclFieldMapper, TzbStaticVclFieldMapper, zbtBoolean, ftBoolean, 0);
ZB_STATIC_VCL_MAPPER(TzbAnsiCharVclFieldMapper, TzbBaseCharVclFieldMapper, zbtChar, ftString, 1);
ZB_STATIC_VCL_MAPPER(TzbWideCharVclFieldMapper, TzbBaseCharVclFieldMapper, zbtWideChar, ftWideString, 1);
ZB_STATIC_VCL_MAPPER(TzbByte8VclFieldMapper, TzbStaticVclFieldMapper, zbtByte, ftByte, 0);
ZB_STATIC_VCL_MAPPER(TzbWord16VclFieldMapper, TzbStaticVclFieldMapper, zbtWord16, ftWord, 0);
ZB_STATIC_VCL_MAPPER(TzbWord32VclFieldMapper, TzbStaticVclFieldMapper, zbtWord32, ftLongWord, 0);
ZB_STATIC_VCL_MAPPER(TzbInt8VclFieldMapper, TzbStaticVclFieldMapper, zbtInt8, ftShortint, 0);
ZB_STATIC_VCL_MAPPER(TzbInt16VclFieldMapper, TzbStaticVclFieldMapper, zbtInt16, ftSmallint, 0);
ZB_STATIC_VCL_MAPPER(TzbInt32VclFieldMapper, TzbStaticVclFieldMapper, zbtInt32, ftInteger, 0);
ZB_STATIC_VCL_MAPPER(TzbInt64VclFieldMapper, TzbStaticVclFieldMapper, zbtInt64, ftLargeint, 0);
ZB_STATIC_VCL_MAPPER(TzbAutoIncVclFieldMapper, TzbWord32VclFieldMapper, zbtAutoInc, ftAutoInc, 0);

// Read-only: writing raises 10502, and the definition is read-only.
class TzbRecRevVclFieldMapper : public TzbWord32VclFieldMapper {
  ZB_CLASS(TzbRecRevVclFieldMapper, TzbWord32VclFieldMapper)
  ZB_VCL_MAPPER_ROUTINES()
  TzbFieldType ZorbeType() const override { return zbtRecRev; }
  TFieldType VclFieldType() const override { return ftLongWord; }
  void DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor, TFieldType& aFieldType,
                                 int32_t& aSize, TFieldAttributes& aAttributes) const override;
};

ZB_STATIC_VCL_MAPPER(TzbSingleVclFieldMapper, TzbBaseFloatVclFieldMapper, zbtSingle, ftFloat, 0);
ZB_STATIC_VCL_MAPPER(TzbDoubleVclFieldMapper, TzbBaseFloatVclFieldMapper, zbtDouble, ftFloat, 0);
ZB_STATIC_VCL_MAPPER(TzbExtendedVclFieldMapper, TzbBaseFloatVclFieldMapper, zbtExtended, ftExtended, 0);
ZB_STATIC_VCL_MAPPER(TzbCurrencyVclFieldMapper, TzbStaticVclFieldMapper, zbtCurrency, ftCurrency, 0);
ZB_STATIC_VCL_MAPPER(TzbGuidVclFieldMapper, TzbStaticVclFieldMapper, zbtGuid, ftGuid, 38);
ZB_STATIC_VCL_MAPPER(TzbDateVclFieldMapper, TzbStaticVclFieldMapper, zbtDate, ftDate, 0);
ZB_STATIC_VCL_MAPPER(TzbTimeVclFieldMapper, TzbStaticVclFieldMapper, zbtTime, ftTime, 0);
ZB_STATIC_VCL_MAPPER(TzbDateTimeVclFieldMapper, TzbBaseDateTimeVclFieldMapper, zbtDateTime, ftDateTime, 0);
ZB_STATIC_VCL_MAPPER(TzbIntervalVclFieldMapper, TzbBaseDateTimeVclFieldMapper, zbtInterval, ftDateTime, 0);

// BLOB fields carry their 64-bit BLOB number.
class TzbBaseBlobVclFieldMapper : public TzbInt64VclFieldMapper {
  ZB_CLASS(TzbBaseBlobVclFieldMapper, TzbInt64VclFieldMapper)
};
ZB_STATIC_VCL_MAPPER(TzbBlobVclFieldMapper, TzbBaseBlobVclFieldMapper, zbtBlob, ftBlob, 0);
ZB_STATIC_VCL_MAPPER(TzbMemoVclFieldMapper, TzbBaseBlobVclFieldMapper, zbtBlobMemo, ftMemo, 0);
ZB_STATIC_VCL_MAPPER(TzbWideMemoVclFieldMapper, TzbMemoVclFieldMapper, zbtBlobWideMemo, ftWideMemo, 0);
ZB_STATIC_VCL_MAPPER(TzbGraphicVclFieldMapper, TzbBaseBlobVclFieldMapper, zbtBlobGraphic, ftGraphic, 0);

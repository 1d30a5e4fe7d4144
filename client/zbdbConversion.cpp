#include "client/zbdbConversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "client/zbdbBase.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFmtBcd.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbCodePage.h"
#include "platform/zbExtended.h"
#include "platform/zbInterface.h"

namespace {

constexpr const char* kInsufficientFieldSize = "Insufficient field size after translation into storage codepage";
constexpr const char* kRecRevReadOnly = "RecRev fields are read-only";
constexpr int kVclTypeCount = ftSingle + 1;

[[noreturn]] void RaiseBcdOverflow() { throw EzbBcdOverflow(zbErr::NumberOutOfRange, "BCD overflow"); }

const char* In(const void* p) noexcept { return static_cast<const char*>(p); }
char* Out(void* p) noexcept { return static_cast<char*>(p); }

// Blanks from aLength up to aPadding, then the terminator at the longer.
void PadAnsi(char* aTo, int32_t aLength, int32_t aPadding) noexcept {
  if (aLength < aPadding) {
    std::memset(aTo + aLength, ' ', static_cast<size_t>(aPadding - aLength));
    aLength = aPadding;
  }
  aTo[aLength] = 0;
}

int32_t TrimBlanks(const char* aText, int32_t aLength) noexcept {
  while (aLength > 0 && aText[aLength - 1] == ' ') --aLength;
  return aLength;
}

int32_t Strnlen(const void* aText, int32_t aMax) noexcept {
  return static_cast<int32_t>(strnlen(In(aText), static_cast<size_t>(std::max(aMax, 0))));
}

// UTF-16 in byte buffers that need not be aligned.
char16_t WideAt(const void* aBuffer, int32_t aIndex) noexcept {
  char16_t c;
  std::memcpy(&c, In(aBuffer) + 2 * aIndex, 2);
  return c;
}
void SetWideAt(void* aBuffer, int32_t aIndex, char16_t aChar) noexcept {
  std::memcpy(Out(aBuffer) + 2 * aIndex, &aChar, 2);
}
int32_t WideLength(const void* aText, int32_t aMax) noexcept {
  int32_t n = 0;
  while (n < aMax && WideAt(aText, n) != 0) ++n;
  return n;
}

template <class T>
T Load(const void* aFrom) noexcept {
  T value;
  std::memcpy(&value, aFrom, sizeof(T));
  return value;
}
template <class T>
void Store(void* aTo, T aValue) noexcept {
  std::memcpy(aTo, &aValue, sizeof(T));
}

}  // namespace

TFieldAttributes zbFieldDefAttributes(const TFieldDef& aFieldDef) noexcept {
  TFieldAttributes result = 0;
  if (aFieldDef.Hidden) result |= faHiddenCol;
  if (aFieldDef.ReadOnly) result |= faReadonly;
  if (aFieldDef.Required) result |= faRequired;
  if (aFieldDef.Fixed) result |= faFixed;
  return result;
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// One class object of every registered class.
struct TClassObjects {
  TzbBooleanVclFieldMapper Boolean;
  TzbAnsiCharVclFieldMapper AnsiChar;
  TzbWideCharVclFieldMapper WideChar;
  TzbByte8VclFieldMapper Byte8;
  TzbWord16VclFieldMapper Word16;
  TzbWord32VclFieldMapper Word32;
  TzbInt8VclFieldMapper Int8;
  TzbInt16VclFieldMapper Int16;
  TzbInt32VclFieldMapper Int32;
  TzbInt64VclFieldMapper Int64;
  TzbAutoIncVclFieldMapper AutoInc;
  TzbRecRevVclFieldMapper RecRev;
  TzbSingleVclFieldMapper Single;
  TzbDoubleVclFieldMapper Double;
  TzbExtendedVclFieldMapper Extended;
  TzbCurrencyVclFieldMapper Currency;
  TzbBcdVclFieldMapper Bcd;
  TzbFmtBcdVclFieldMapper FmtBcd;
  TzbGuidVclFieldMapper Guid;
  TzbDateVclFieldMapper Date;
  TzbTimeVclFieldMapper Time;
  TzbDateTimeVclFieldMapper DateTime;
  TzbIntervalVclFieldMapper Interval;
  TzbBlobVclFieldMapper Blob;
  TzbMemoVclFieldMapper Memo;
  TzbWideMemoVclFieldMapper WideMemo;
  TzbGraphicVclFieldMapper Graphic;
  TzbByteArrayVclFieldMapper ByteArray;
  TzbShortStringVclFieldMapper ShortString;
  TzbNullStringVclFieldMapper NullString;
  TzbWideStringVclFieldMapper WideString;
};

struct TRegistry {
  TClassObjects Classes;
  std::array<const TzbBaseVclFieldMapper*, zbFieldTypeCount> ByZorbeType{};
  std::array<const TzbBaseVclFieldMapper*, kVclTypeCount> ByVclType{};

  TRegistry() {
    const TzbBaseVclFieldMapper* all[] = {
        &Classes.Boolean, &Classes.AnsiChar, &Classes.WideChar, &Classes.Byte8, &Classes.Word16,
        &Classes.Word32, &Classes.Int8, &Classes.Int16, &Classes.Int32, &Classes.Int64,
        &Classes.AutoInc, &Classes.RecRev, &Classes.Single, &Classes.Double, &Classes.Extended,
        &Classes.Currency, &Classes.Bcd, &Classes.FmtBcd, &Classes.Guid, &Classes.Date,
        &Classes.Time, &Classes.DateTime, &Classes.Interval, &Classes.Blob, &Classes.Memo,
        &Classes.WideMemo, &Classes.Graphic, &Classes.ByteArray, &Classes.ShortString,
        &Classes.NullString, &Classes.WideString};
    for (const TzbBaseVclFieldMapper* c : all) ByZorbeType[c->ZorbeType()] = c;
    // The dataset types that can become engine fields, in registration order.
    const std::pair<const TzbBaseVclFieldMapper*, std::vector<TFieldType>> vcl[] = {
        {&Classes.Boolean, {ftBoolean}},
        {&Classes.Byte8, {ftByte}},
        {&Classes.Word16, {ftWord}},
        {&Classes.Word32, {ftLongWord}},
        {&Classes.Int8, {ftShortint}},
        {&Classes.Int16, {ftSmallint}},
        {&Classes.Int32, {ftInteger}},
        {&Classes.Int64, {ftLargeint}},
        {&Classes.AutoInc, {ftAutoInc}},
        {&Classes.Double, {ftFloat}},
        {&Classes.Extended, {ftExtended}},
        {&Classes.Currency, {ftCurrency}},
        {&Classes.Bcd, {ftBCD}},
        {&Classes.FmtBcd, {ftFMTBcd}},
        {&Classes.Date, {ftDate}},
        {&Classes.Time, {ftTime}},
        {&Classes.DateTime, {ftDateTime, ftTimeStamp}},
        {&Classes.Blob, {ftBlob, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftBlob}},
        {&Classes.Memo, {ftMemo}},
        {&Classes.WideMemo, {ftWideMemo}},
        {&Classes.Graphic, {ftGraphic}},
        {&Classes.ByteArray, {ftBytes}},
        {&Classes.NullString, {ftString, ftFixedChar}},
        {&Classes.WideString, {ftWideString}},
        {&Classes.Guid, {ftGuid}},
    };
    for (const auto& [c, types] : vcl)
      for (TFieldType t : types) ByVclType[t] = c;
  }
};

const TRegistry& Registry() {
  static const TRegistry sRegistry;
  return sRegistry;
}

}  // namespace

const TzbBaseVclFieldMapper* TzbBaseVclFieldMapper::ClassForZorbeType(TzbFieldType aType) noexcept {
  if (static_cast<int>(aType) >= zbFieldTypeCount) return nullptr;
  return Registry().ByZorbeType[aType];
}

const TzbBaseVclFieldMapper* TzbBaseVclFieldMapper::ClassForVclType(TFieldType aType) noexcept {
  if (static_cast<int>(aType) >= kVclTypeCount) return nullptr;
  return Registry().ByVclType[aType];
}

// ---------------------------------------------------------------------------
// Entry points and the base's class operations

std::unique_ptr<TzbBaseVclFieldMapper> TzbBaseVclFieldMapper::GetMapperForDescriptor(
    TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
    TzbVclMapperMethod& aMapperVclToZorbe) {
  aMapperZorbeToVcl = {};
  aMapperVclToZorbe = {};
  if (aFieldDescriptor == nullptr || aFieldDescriptor->NoClientAccess()) return nullptr;
  const TzbBaseVclFieldMapper* c = ClassForZorbeType(aFieldDescriptor->FieldType());
  if (c == nullptr) return nullptr;
  return c->DoGetMapperForDescriptor(aFieldDescriptor, aMapperZorbeToVcl, aMapperVclToZorbe);
}

void TzbBaseVclFieldMapper::MapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor,
                                                    TFieldType& aFieldType, int32_t& aSize,
                                                    TFieldAttributes& aAttributes) {
  aFieldType = ftUnknown;
  aSize = 0;
  aAttributes = 0;
  if (aFieldDescriptor == nullptr) return;
  if (aFieldDescriptor->NoClientAccess()) aAttributes |= faHiddenCol | faReadonly;
  if (aFieldDescriptor->Required()) aAttributes |= faRequired;
  if (const TzbBaseVclFieldMapper* c = ClassForZorbeType(aFieldDescriptor->FieldType()))
    c->DoMapZorbeDescriptorToVcl(aFieldDescriptor, aFieldType, aSize, aAttributes);
}

TzbFieldDescriptor* TzbBaseVclFieldMapper::AddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                                    const TFieldDef& aFieldDef) {
  const TzbBaseVclFieldMapper* c = ClassForVclType(aFieldDef.DataType);
  return c == nullptr ? nullptr : c->DoAddDescriptorForFieldDef(aFieldsDescriptor, aFieldDef);
}

void TzbBaseVclFieldMapper::MapParamTypeAndSizeToZorbe(TFieldType aParamType, int32_t aParamSize,
                                                       TzbFieldType& aZorbeType, int32_t& aZorbeSize) {
  aZorbeSize = 0;
  if (const TzbBaseVclFieldMapper* c = ClassForVclType(aParamType))
    c->DoMapParamTypeAndSizeToZorbe(aParamType, aParamSize, aZorbeType, aZorbeSize);
}

TFieldType TzbBaseVclFieldMapper::MapZorbeToParamType(TzbFieldType aZorbeType) {
  const TzbBaseVclFieldMapper* c = ClassForZorbeType(aZorbeType);
  return c == nullptr ? ftUnknown : c->DoMapZorbeToParamType(aZorbeType);
}

TzbFieldType TzbBaseVclFieldMapper::ZorbeType() const {
  // Only the classes that serve a type answer.
  zbAssertionFailure("zbdbConversion", __LINE__);
}

TzbFieldDescriptor* TzbBaseVclFieldMapper::DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                                      const TFieldDef& aFieldDef) const {
  return aFieldsDescriptor->AddField(aFieldDef.Name, "", ZorbeType(), aFieldDef.Size, aFieldDef.Precision,
                                     (zbFieldDefAttributes(aFieldDef) & faRequired) != 0);
}

TFieldType TzbBaseVclFieldMapper::DoMapZorbeToParamType(TzbFieldType) const { return ftUnknown; }

void TzbBaseVclFieldMapper::Bind(TField*) {}

int32_t TzbBaseVclFieldMapper::StoredLength(TzbFieldType aType, int32_t aUnits) {
  int32_t decPl = 0;
  bool required = false;
  int32_t length = 0;
  TzbFieldDescriptor::SetupField(aType, aUnits, decPl, required, length);
  return length;
}

// ---------------------------------------------------------------------------
// Static and instantiated layers

void TzbStaticVclFieldMapper::DoMapZorbeDescriptorToVcl(TzbFieldDescriptor*, TFieldType& aFieldType,
                                                        int32_t& aSize, TFieldAttributes&) const {
  aFieldType = VclFieldType();
  aSize = VclFieldSize();
}

std::unique_ptr<TzbBaseVclFieldMapper> TzbStaticVclFieldMapper::DoGetMapperForDescriptor(
    TzbFieldDescriptor*, TzbVclMapperMethod& aMapperZorbeToVcl, TzbVclMapperMethod& aMapperVclToZorbe) const {
  aMapperZorbeToVcl = {ZorbeToVclCode(), this};
  aMapperVclToZorbe = {VclToZorbeCode(), this};
  return nullptr;
}

void TzbStaticVclFieldMapper::DoMapParamTypeAndSizeToZorbe(TFieldType, int32_t, TzbFieldType& aZorbeType,
                                                           int32_t& aZorbeSize) const {
  aZorbeType = ZorbeType();
  aZorbeSize = StoredLength(aZorbeType, 0);
}

TFieldType TzbStaticVclFieldMapper::DoMapZorbeToParamType(TzbFieldType) const { return VclFieldType(); }

void TzbInstantiatedVclFieldMapper::DoMapZorbeDescriptorToVcl(TzbFieldDescriptor*, TFieldType& aFieldType,
                                                              int32_t& aSize, TFieldAttributes&) const {
  aFieldType = VclFieldType();
  aSize = VclFieldSize();
}

std::unique_ptr<TzbBaseVclFieldMapper> TzbInstantiatedVclFieldMapper::DoGetMapperForDescriptor(
    TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
    TzbVclMapperMethod& aMapperVclToZorbe) const {
  std::unique_ptr<TzbBaseVclFieldMapper> instance = Create(aFieldDescriptor);
  aMapperZorbeToVcl = {ZorbeToVclCode(), instance.get()};
  aMapperVclToZorbe = {VclToZorbeCode(), instance.get()};
  return instance;
}

void TzbInstantiatedVclFieldMapper::DoMapParamTypeAndSizeToZorbe(TFieldType, int32_t, TzbFieldType& aZorbeType,
                                                                 int32_t& aZorbeSize) const {
  aZorbeType = ZorbeType();
  aZorbeSize = StoredLength(aZorbeType, 0);
}

TFieldType TzbInstantiatedVclFieldMapper::DoMapZorbeToParamType(TzbFieldType) const { return VclFieldType(); }

// ---------------------------------------------------------------------------
// Variable-size and padding layers

void TzbVariableSizeVclFieldMapper::DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor,
                                                              TFieldType& aFieldType, int32_t& aSize,
                                                              TFieldAttributes&) const {
  aFieldType = VclFieldType();
  aSize = aFieldDescriptor->Units();
}

std::unique_ptr<TzbBaseVclFieldMapper> TzbVariableSizeVclFieldMapper::DoGetMapperForDescriptor(
    TzbFieldDescriptor* aFieldDescriptor, TzbVclMapperMethod& aMapperZorbeToVcl,
    TzbVclMapperMethod& aMapperVclToZorbe) const {
  std::unique_ptr<TzbVariableSizeVclFieldMapper> instance = Create(std::max(aFieldDescriptor->Units(), 0));
  instance->Setup(aFieldDescriptor, aMapperZorbeToVcl, aMapperVclToZorbe);
  return instance;
}

void TzbVariableSizeVclFieldMapper::Setup(TzbFieldDescriptor*, TzbVclMapperMethod& aMapperZorbeToVcl,
                                          TzbVclMapperMethod& aMapperVclToZorbe) {
  aMapperZorbeToVcl = {ZorbeToVclCode(), this};
  aMapperVclToZorbe = {VclToZorbeCode(), this};
}

void TzbVariableSizeVclFieldMapper::DoMapParamTypeAndSizeToZorbe(TFieldType, int32_t aParamSize,
                                                                 TzbFieldType& aZorbeType,
                                                                 int32_t& aZorbeSize) const {
  aZorbeType = ZorbeType();
  aZorbeSize = StoredLength(aZorbeType, std::max(UnitsFromParamSize(aParamSize), 0));
}

TFieldType TzbVariableSizeVclFieldMapper::DoMapZorbeToParamType(TzbFieldType) const { return VclFieldType(); }

void TzbBasePaddingVclFieldMapper::DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor,
                                                             TFieldType& aFieldType, int32_t& aSize,
                                                             TFieldAttributes& aAttributes) const {
  TzbVariableSizeVclFieldMapper::DoMapZorbeDescriptorToVcl(aFieldDescriptor, aFieldType, aSize, aAttributes);
  if (aFieldDescriptor->DecPl() > 0) aAttributes |= faFixed;
}

TzbFieldDescriptor* TzbBasePaddingVclFieldMapper::DoAddDescriptorForFieldDef(
    TzbFieldsDescriptor* aFieldsDescriptor, const TFieldDef& aFieldDef) const {
  const TFieldAttributes attributes = zbFieldDefAttributes(aFieldDef);
  if (aFieldDef.DataType != ftFixedChar && (attributes & faFixed) == 0)
    return TzbVariableSizeVclFieldMapper::DoAddDescriptorForFieldDef(aFieldsDescriptor, aFieldDef);
  // A fixed text pads to its units: its decimals are its units.
  return aFieldsDescriptor->AddField(aFieldDef.Name, "", ZorbeType(), aFieldDef.Size, aFieldDef.Size,
                                     (attributes & faRequired) != 0);
}

void TzbBasePaddingVclFieldMapper::Setup(TzbFieldDescriptor* aFieldDescriptor,
                                         TzbVclMapperMethod& aMapperZorbeToVcl,
                                         TzbVclMapperMethod& aMapperVclToZorbe) {
  TzbVariableSizeVclFieldMapper::Setup(aFieldDescriptor, aMapperZorbeToVcl, aMapperVclToZorbe);
  // Never past the field's buffers, whatever the descriptor holds.
  const int32_t padding = std::clamp(aFieldDescriptor->DecPl(), 0, std::min(vsvfmUnits, 0xFFFF));
  bpvfmPadding = static_cast<uint16_t>(padding);
  if (bpvfmPadding != 0) {
    aMapperZorbeToVcl = {ZorbeToVclPaddedCode(), this};
    aMapperVclToZorbe = {VclToZorbePaddedCode(), this};
  }
}

// ---------------------------------------------------------------------------
// 8-bit texts

TzbBaseStringVclFieldMapper::TzbBaseStringVclFieldMapper(int32_t aUnits) : TzbBasePaddingVclFieldMapper(aUnits) {}

void TzbBaseStringVclFieldMapper::Bind(TField* aField) { bsvfmField = dynamic_cast<TStringField*>(aField); }

void TzbBaseStringVclFieldMapper::Setup(TzbFieldDescriptor* aFieldDescriptor,
                                        TzbVclMapperMethod& aMapperZorbeToVcl,
                                        TzbVclMapperMethod& aMapperVclToZorbe) {
  TzbBasePaddingVclFieldMapper::Setup(aFieldDescriptor, aMapperZorbeToVcl, aMapperVclToZorbe);
  const uint16_t codePage = aFieldDescriptor->UsedStorageCodePage();
  if (codePage == 0) return;
  bsvfmStorageCodepage = codePage;
  fWide.assign(static_cast<size_t>(vsvfmUnits) + 1, 0);
  if (bpvfmPadding != 0) {
    aMapperZorbeToVcl = {ZorbeToVclTranslatePaddedCode(), this};
    aMapperVclToZorbe = {VclToZorbeTranslatePaddedCode(), this};
  } else {
    aMapperZorbeToVcl = {ZorbeToVclTranslateCode(), this};
    aMapperVclToZorbe = {VclToZorbeTranslateCode(), this};
  }
}

void TzbBaseStringVclFieldMapper::TranslateToVcl(const char* aSrc, int32_t aSrcLen, char* aTo, int32_t aLimit,
                                                 bool aPadded) const {
  int32_t n = 0;
  if (aSrcLen > 0) {
    // A code page's byte never decodes to more than one UTF-16 unit, so
    // units + 1 units hold every stored text.
    errno = 0;
    const int32_t wide = zbMultiByteToWideChar(bsvfmStorageCodepage, aSrc, aSrcLen, fWide.data(),
                                               static_cast<int32_t>(fWide.size()));
    if (wide == 0 && errno != 0) zbRaiseLastOSErrorUnknown();
    if (wide > 0) {
      errno = 0;
      n = aLimit > 0 ? zbWideCharToMultiByte(zbCP_ACP, fWide.data(), wide, aTo, aLimit) : 0;
      if (n == 0) {
        if (errno == 0) errno = ENOBUFS;
        zbRaiseLastOSErrorUnknown();
      }
    }
  }
  if (aPadded)
    PadAnsi(aTo, n, bpvfmPadding);
  else
    aTo[n] = 0;
}

int32_t TzbBaseStringVclFieldMapper::TranslateToZorbe(const char* aFrom, char* aTo, bool aPadded) const {
  const int32_t length = Strnlen(aFrom, vsvfmUnits);
  if (length == 0) return 0;
  const std::string action =
      ClassName() + (aPadded ? ".MapVclDataToZorbeTranslatePadded" : ".MapVclDataToZorbeTranslate");
  const auto fail = [&action]() {
    if (errno == ENOBUFS) throw EzbDatabaseError::zbCreate(zbErr::TranslateError, kInsufficientFieldSize);
    zbRaiseLastOSError(action);
  };
  errno = 0;
  int32_t wide = zbMultiByteToWideChar(zbCP_ACP, aFrom, length, fWide.data(), static_cast<int32_t>(fWide.size()));
  if (wide == 0) {
    if (errno != 0) fail();
    return 0;
  }
  if (aPadded) {
    while (wide > 0 && fWide[static_cast<size_t>(wide - 1)] == u' ') --wide;
    if (wide == 0) return 0;
  }
  errno = 0;
  const int32_t n = zbWideCharToMultiByte(bsvfmStorageCodepage, fWide.data(), wide, aTo, vsvfmUnits);
  if (n == 0) {
    if (errno == 0) errno = ENOBUFS;
    fail();
  }
  return n;
}

namespace {
const TzbBaseStringVclFieldMapper& AsString(const TzbBaseVclFieldMapper* aSelf) noexcept {
  return *static_cast<const TzbBaseStringVclFieldMapper*>(aSelf);
}
}  // namespace

std::unique_ptr<TzbVariableSizeVclFieldMapper> TzbShortStringVclFieldMapper::Create(int32_t aUnits) const {
  return std::unique_ptr<TzbVariableSizeVclFieldMapper>(new TzbShortStringVclFieldMapper(aUnits));
}

// The stored form: a length byte, then the characters.
void TzbShortStringVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                     void* aTo) {
  const int32_t n = std::min<int32_t>(*static_cast<const uint8_t*>(aFrom), AsString(aSelf).Units());
  std::memcpy(aTo, In(aFrom) + 1, static_cast<size_t>(n));
  Out(aTo)[n] = 0;
}

void TzbShortStringVclFieldMapper::MapZorbeDataToVclPadded(const TzbBaseVclFieldMapper* aSelf,
                                                           const void* aFrom, void* aTo) {
  const TzbBaseStringVclFieldMapper& self = AsString(aSelf);
  const int32_t n = std::min<int32_t>(*static_cast<const uint8_t*>(aFrom), self.Units());
  std::memcpy(aTo, In(aFrom) + 1, static_cast<size_t>(n));
  PadAnsi(Out(aTo), n, self.Padding());
}

void TzbShortStringVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                     void* aTo) {
  const int32_t n = Strnlen(aFrom, AsString(aSelf).Units());
  *static_cast<uint8_t*>(aTo) = static_cast<uint8_t>(n);
  std::memcpy(Out(aTo) + 1, aFrom, static_cast<size_t>(n));
}

void TzbShortStringVclFieldMapper::MapVclDataToZorbePadded(const TzbBaseVclFieldMapper* aSelf,
                                                           const void* aFrom, void* aTo) {
  const int32_t n = TrimBlanks(In(aFrom), Strnlen(aFrom, AsString(aSelf).Units()));
  *static_cast<uint8_t*>(aTo) = static_cast<uint8_t>(n);
  std::memcpy(Out(aTo) + 1, aFrom, static_cast<size_t>(n));
}

void TzbShortStringVclFieldMapper::MapZorbeDataToVclTranslate(const TzbBaseVclFieldMapper* aSelf,
                                                              const void* aFrom, void* aTo) {
  const TzbShortStringVclFieldMapper& self = *static_cast<const TzbShortStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapZorbeDataToVcl(aSelf, aFrom, aTo);
  const int32_t n = std::min<int32_t>(*static_cast<const uint8_t*>(aFrom), self.Units());
  self.TranslateToVcl(In(aFrom) + 1, n, Out(aTo), self.Units(), false);
}

void TzbShortStringVclFieldMapper::MapZorbeDataToVclTranslatePadded(const TzbBaseVclFieldMapper* aSelf,
                                                                    const void* aFrom, void* aTo) {
  const TzbShortStringVclFieldMapper& self = *static_cast<const TzbShortStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapZorbeDataToVclPadded(aSelf, aFrom, aTo);
  const int32_t n = std::min<int32_t>(*static_cast<const uint8_t*>(aFrom), self.Units());
  self.TranslateToVcl(In(aFrom) + 1, n, Out(aTo), self.Units(), true);
}

void TzbShortStringVclFieldMapper::MapVclDataToZorbeTranslate(const TzbBaseVclFieldMapper* aSelf,
                                                              const void* aFrom, void* aTo) {
  const TzbShortStringVclFieldMapper& self = *static_cast<const TzbShortStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapVclDataToZorbe(aSelf, aFrom, aTo);
  *static_cast<uint8_t*>(aTo) = static_cast<uint8_t>(self.TranslateToZorbe(In(aFrom), Out(aTo) + 1, false));
}

void TzbShortStringVclFieldMapper::MapVclDataToZorbeTranslatePadded(const TzbBaseVclFieldMapper* aSelf,
                                                                    const void* aFrom, void* aTo) {
  const TzbShortStringVclFieldMapper& self = *static_cast<const TzbShortStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapVclDataToZorbePadded(aSelf, aFrom, aTo);
  *static_cast<uint8_t*>(aTo) = static_cast<uint8_t>(self.TranslateToZorbe(In(aFrom), Out(aTo) + 1, true));
}

std::unique_ptr<TzbVariableSizeVclFieldMapper> TzbNullStringVclFieldMapper::Create(int32_t aUnits) const {
  return std::unique_ptr<TzbVariableSizeVclFieldMapper>(new TzbNullStringVclFieldMapper(aUnits));
}

// The stored form: up to units bytes, terminated.
void TzbNullStringVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                    void* aTo) {
  const int32_t n = Strnlen(aFrom, AsString(aSelf).Units());
  std::memcpy(aTo, aFrom, static_cast<size_t>(n));
  Out(aTo)[n] = 0;
}

void TzbNullStringVclFieldMapper::MapZorbeDataToVclPadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                          void* aTo) {
  const TzbBaseStringVclFieldMapper& self = AsString(aSelf);
  const int32_t n = Strnlen(aFrom, self.Units());
  std::memcpy(aTo, aFrom, static_cast<size_t>(n));
  PadAnsi(Out(aTo), n, self.Padding());
}

void TzbNullStringVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                    void* aTo) {
  const int32_t n = Strnlen(aFrom, AsString(aSelf).Units());
  std::memcpy(aTo, aFrom, static_cast<size_t>(n));
  Out(aTo)[n] = 0;
}

void TzbNullStringVclFieldMapper::MapVclDataToZorbePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                          void* aTo) {
  const int32_t n = TrimBlanks(In(aFrom), Strnlen(aFrom, AsString(aSelf).Units()));
  std::memcpy(aTo, aFrom, static_cast<size_t>(n));
  Out(aTo)[n] = 0;
}

void TzbNullStringVclFieldMapper::MapZorbeDataToVclTranslate(const TzbBaseVclFieldMapper* aSelf,
                                                             const void* aFrom, void* aTo) {
  const TzbNullStringVclFieldMapper& self = *static_cast<const TzbNullStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapZorbeDataToVcl(aSelf, aFrom, aTo);
  self.TranslateToVcl(In(aFrom), Strnlen(aFrom, self.Units()), Out(aTo), self.Units(), false);
}

void TzbNullStringVclFieldMapper::MapZorbeDataToVclTranslatePadded(const TzbBaseVclFieldMapper* aSelf,
                                                                   const void* aFrom, void* aTo) {
  const TzbNullStringVclFieldMapper& self = *static_cast<const TzbNullStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapZorbeDataToVclPadded(aSelf, aFrom, aTo);
  self.TranslateToVcl(In(aFrom), Strnlen(aFrom, self.Units()), Out(aTo), self.Units(), true);
}

void TzbNullStringVclFieldMapper::MapVclDataToZorbeTranslate(const TzbBaseVclFieldMapper* aSelf,
                                                             const void* aFrom, void* aTo) {
  const TzbNullStringVclFieldMapper& self = *static_cast<const TzbNullStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapVclDataToZorbe(aSelf, aFrom, aTo);
  Out(aTo)[self.TranslateToZorbe(In(aFrom), Out(aTo), false)] = 0;
}

void TzbNullStringVclFieldMapper::MapVclDataToZorbeTranslatePadded(const TzbBaseVclFieldMapper* aSelf,
                                                                   const void* aFrom, void* aTo) {
  const TzbNullStringVclFieldMapper& self = *static_cast<const TzbNullStringVclFieldMapper*>(aSelf);
  if (!self.Translating()) return MapVclDataToZorbePadded(aSelf, aFrom, aTo);
  Out(aTo)[self.TranslateToZorbe(In(aFrom), Out(aTo), true)] = 0;
}

// ---------------------------------------------------------------------------
// UTF-16 texts and byte arrays

std::unique_ptr<TzbVariableSizeVclFieldMapper> TzbWideStringVclFieldMapper::Create(int32_t aUnits) const {
  return std::unique_ptr<TzbVariableSizeVclFieldMapper>(new TzbWideStringVclFieldMapper(aUnits));
}

namespace {
const TzbWideStringVclFieldMapper& AsWide(const TzbBaseVclFieldMapper* aSelf) noexcept {
  return *static_cast<const TzbWideStringVclFieldMapper*>(aSelf);
}
void CopyWide(const void* aFrom, void* aTo, int32_t aLength) noexcept {
  std::memcpy(aTo, aFrom, 2 * static_cast<size_t>(aLength));
}
}  // namespace

void TzbWideStringVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                    void* aTo) {
  const int32_t n = WideLength(aFrom, AsWide(aSelf).Units());
  CopyWide(aFrom, aTo, n);
  SetWideAt(aTo, n, 0);
}

void TzbWideStringVclFieldMapper::MapZorbeDataToVclPadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                          void* aTo) {
  const TzbWideStringVclFieldMapper& self = AsWide(aSelf);
  int32_t n = WideLength(aFrom, self.Units());
  CopyWide(aFrom, aTo, n);
  for (; n < self.Padding(); ++n) SetWideAt(aTo, n, u' ');
  SetWideAt(aTo, n, 0);
}

void TzbWideStringVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                    void* aTo) {
  const int32_t n = WideLength(aFrom, AsWide(aSelf).Units());
  CopyWide(aFrom, aTo, n);
  SetWideAt(aTo, n, 0);
}

void TzbWideStringVclFieldMapper::MapVclDataToZorbePadded(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                          void* aTo) {
  int32_t n = WideLength(aFrom, AsWide(aSelf).Units());
  while (n > 0 && WideAt(aFrom, n - 1) == u' ') --n;
  CopyWide(aFrom, aTo, n);
  SetWideAt(aTo, n, 0);
}

std::unique_ptr<TzbVariableSizeVclFieldMapper> TzbByteArrayVclFieldMapper::Create(int32_t aUnits) const {
  return std::unique_ptr<TzbVariableSizeVclFieldMapper>(new TzbByteArrayVclFieldMapper(aUnits));
}

void TzbByteArrayVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                   void* aTo) {
  std::memcpy(aTo, aFrom, static_cast<size_t>(static_cast<const TzbByteArrayVclFieldMapper*>(aSelf)->Units()));
}

void TzbByteArrayVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom,
                                                   void* aTo) {
  std::memcpy(aTo, aFrom, static_cast<size_t>(static_cast<const TzbByteArrayVclFieldMapper*>(aSelf)->Units()));
}

// ---------------------------------------------------------------------------
// Decimals

TzbBcdVclFieldMapper::TzbBcdVclFieldMapper(int32_t aPrecision, int32_t aDecimals) noexcept
    : bcdfmPrecision(aPrecision), bcdfmDecimals(aDecimals) {
  if (bcdfmPrecision == 0) {
    if (bcdfmDecimals < 1 || bcdfmDecimals > 4) bcdfmDecimals = 4;
    bcdfmPrecision = bcdfmDecimals + 16;
  }
  bcdfmNeedNormalize = !(bcdfmDecimals == 4 && bcdfmPrecision == 20);
}

std::unique_ptr<TzbBaseVclFieldMapper> TzbBcdVclFieldMapper::Create(TzbFieldDescriptor* aFieldDescriptor) const {
  return std::unique_ptr<TzbBaseVclFieldMapper>(
      new TzbBcdVclFieldMapper(aFieldDescriptor->Units(), aFieldDescriptor->DecPl()));
}

TzbFieldDescriptor* TzbBcdVclFieldMapper::DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                                     const TFieldDef& aFieldDef) const {
  return aFieldsDescriptor->AddField(aFieldDef.Name, "", ZorbeType(), aFieldDef.Precision, aFieldDef.Size,
                                     (zbFieldDefAttributes(aFieldDef) & faRequired) != 0);
}

void TzbBcdVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  const TzbBcd bcd = CurrToBcd(Load<TzbCurrency>(aFrom), 32, 4);
  std::memcpy(aTo, &bcd, sizeof(TzbBcd));
}

void TzbBcdVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo) {
  const TzbBcdVclFieldMapper& self = *static_cast<const TzbBcdVclFieldMapper*>(aSelf);
  TzbBcd bcd = Load<TzbBcd>(aFrom);
  if (self.bcdfmNeedNormalize) {
    TzbBcd fitted;
    zbBcdToFmtBcd(fitted, bcd, self.bcdfmPrecision, self.bcdfmDecimals, 0);
    bcd = fitted;
  } else {
    try {
      zbCheckBcd(bcd);
    } catch (const EBcdException&) {
      RaiseBcdOverflow();
    }
  }
  TzbCurrency value = 0;
  if (!TryBcdToCurr(bcd, value)) RaiseBcdOverflow();
  Store(aTo, value);
}

std::unique_ptr<TzbBaseVclFieldMapper> TzbFmtBcdVclFieldMapper::Create(TzbFieldDescriptor* aFieldDescriptor) const {
  return std::unique_ptr<TzbBaseVclFieldMapper>(new TzbFmtBcdVclFieldMapper(
      aFieldDescriptor->Units(), aFieldDescriptor->DecPl(),
      std::clamp<int32_t>(aFieldDescriptor->Length(), 0, static_cast<int32_t>(sizeof(TzbBcd)))));
}

TzbFieldDescriptor* TzbFmtBcdVclFieldMapper::DoAddDescriptorForFieldDef(TzbFieldsDescriptor* aFieldsDescriptor,
                                                                        const TFieldDef& aFieldDef) const {
  return aFieldsDescriptor->AddField(aFieldDef.Name, "", ZorbeType(), aFieldDef.Precision, aFieldDef.Size,
                                     (zbFieldDefAttributes(aFieldDef) & faRequired) != 0);
}

void TzbFmtBcdVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo) {
  const TzbFmtBcdVclFieldMapper& self = *static_cast<const TzbFmtBcdVclFieldMapper*>(aSelf);
  std::memset(aTo, 0, sizeof(TzbBcd));
  std::memcpy(aTo, aFrom, static_cast<size_t>(self.fbfmLength));
}

void TzbFmtBcdVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper* aSelf, const void* aFrom, void* aTo) {
  const TzbFmtBcdVclFieldMapper& self = *static_cast<const TzbFmtBcdVclFieldMapper*>(aSelf);
  TzbBcd fitted;
  zbBcdToFmtBcd(fitted, Load<TzbBcd>(aFrom), self.fbfmPrecision, self.fbfmDecimals, 0);
  std::memcpy(aTo, &fitted, static_cast<size_t>(self.fbfmLength));
}

// ---------------------------------------------------------------------------
// Static classes

#define ZB_COPY_ROUTINES(Name, Bytes)                                                                  \
  void Name::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {           \
    std::memcpy(aTo, aFrom, Bytes);                                                                    \
  }                                                                                                    \
  void Name::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {           \
    std::memcpy(aTo, aFrom, Bytes);                                                                    \
  }

ZB_COPY_ROUTINES(TzbByte8VclFieldMapper, 1)
ZB_COPY_ROUTINES(TzbInt8VclFieldMapper, 1)
ZB_COPY_ROUTINES(TzbWord16VclFieldMapper, 2)
ZB_COPY_ROUTINES(TzbInt16VclFieldMapper, 2)
ZB_COPY_ROUTINES(TzbWord32VclFieldMapper, 4)
ZB_COPY_ROUTINES(TzbInt32VclFieldMapper, 4)
ZB_COPY_ROUTINES(TzbAutoIncVclFieldMapper, 4)
ZB_COPY_ROUTINES(TzbDateVclFieldMapper, 4)
ZB_COPY_ROUTINES(TzbTimeVclFieldMapper, 4)
ZB_COPY_ROUTINES(TzbInt64VclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbDoubleVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbDateTimeVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbIntervalVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbBlobVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbMemoVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbWideMemoVclFieldMapper, 8)
ZB_COPY_ROUTINES(TzbGraphicVclFieldMapper, 8)

void TzbRecRevVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  std::memcpy(aTo, aFrom, 4);
}

void TzbRecRevVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void*, void*) {
  throw EzbDatabaseError::zbCreate(zbErr::ReadOnlyField, kRecRevReadOnly);
}

void TzbRecRevVclFieldMapper::DoMapZorbeDescriptorToVcl(TzbFieldDescriptor* aFieldDescriptor,
                                                        TFieldType& aFieldType, int32_t& aSize,
                                                        TFieldAttributes& aAttributes) const {
  TzbWord32VclFieldMapper::DoMapZorbeDescriptorToVcl(aFieldDescriptor, aFieldType, aSize, aAttributes);
  aAttributes |= faReadonly;
}

// The engine's byte, non-zero = true; the dataset's 16-bit -1 or 0.
void TzbBooleanVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Store<int16_t>(aTo, *static_cast<const uint8_t*>(aFrom) != 0 ? -1 : 0);
}

void TzbBooleanVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  *static_cast<uint8_t*>(aTo) = Load<int16_t>(aFrom) != 0 ? 0xFF : 0;
}

void TzbAnsiCharVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Out(aTo)[0] = In(aFrom)[0];
  Out(aTo)[1] = 0;
}

void TzbAnsiCharVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Out(aTo)[0] = In(aFrom)[0];
}

void TzbWideCharVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  SetWideAt(aTo, 0, WideAt(aFrom, 0));
  SetWideAt(aTo, 1, 0);
}

void TzbWideCharVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  SetWideAt(aTo, 0, WideAt(aFrom, 0));
}

void TzbSingleVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Store<double>(aTo, Load<float>(aFrom));
}

void TzbSingleVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Store<float>(aTo, static_cast<float>(Load<double>(aFrom)));
}

void TzbExtendedVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Store<double>(aTo, zbExtendedToDouble(static_cast<const uint8_t*>(aFrom)));
}

void TzbExtendedVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  zbDoubleToExtended(Load<double>(aFrom), static_cast<uint8_t*>(aTo));
}

// The engine's value times 10000; back rounded to the nearest, ties to even.
void TzbCurrencyVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  Store<double>(aTo, static_cast<double>(Load<TzbCurrency>(aFrom)) / 10000.0);
}

void TzbCurrencyVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  const double scaled = std::nearbyint(Load<double>(aFrom) * 10000.0);
  // NaN fails both comparisons too.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EzbDatabaseError::zbCreate(zbErr::NumberOutOfRange);
  Store<TzbCurrency>(aTo, static_cast<TzbCurrency>(scaled));
}

// The dataset's braced text: 38 characters and the terminator.
void TzbGuidVclFieldMapper::MapZorbeDataToVcl(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  const std::string text = Load<TGUID>(aFrom).ToString();
  std::memcpy(aTo, text.data(), 38);
  Out(aTo)[38] = 0;
}

void TzbGuidVclFieldMapper::MapVclDataToZorbe(const TzbBaseVclFieldMapper*, const void* aFrom, void* aTo) {
  const std::string_view text(In(aFrom), static_cast<size_t>(Strnlen(aFrom, 38)));
  try {
    Store(aTo, TGUID(text));
  } catch (const EConvertError& e) {
    throw EzbDatabaseError::zbCreate(zbErr::InvalidParameter, e.Message());
  }
}

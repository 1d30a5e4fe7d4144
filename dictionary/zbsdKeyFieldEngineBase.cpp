/*
 * Builds one field's part of a composite key from a record and compares such parts, wholly or over
 * a partial length. The constructor reads the key field descriptor once and settles type, code
 * pages, locale, direction and shortening into member function pointers, so that later calls need
 * not decide again. ChooseCompare, ChooseBuilder and ChooseDirect run in that order, because the
 * last reads what the first two set; the named engines then swap in their own builder through
 * SetBuilder. Builders and comparisons share the length fields of the engine, so a change to the
 * layout one writes must be matched in the other. Failed code page conversions, unsupported field
 * types and unregistered engine names raise EzbCompositeKeyFieldEngineException.
 */
#include "dictionary/zbsdKeyFieldEngineBase.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbBcd.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "platform/zbExtended.h"
#include "platform/zbRtl.h"
#include "platform/zbVariant.h"

namespace {

constexpr uint32_t kIgnoreCase = 0x00000001;  // NORM_IGNORECASE
constexpr uint32_t kLocaleSystemDefault = 0x0800;
constexpr int64_t kMSecsPerDay = 86400000;
// Day number of 30 December 1899, day 0 of TDateTime.
constexpr int64_t kDateDelta = 693594;

// Fields and key parts start at arbitrary byte offsets, so a value is copied out rather than read
// through a cast pointer, which would need an aligned address.
template <class T>
T Load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Folds a to z and nothing else: a byte above 0x7F comes back unchanged, whatever letter its code
// page gives it. Folding beyond ASCII is left to the locale comparisons.
inline uint8_t UpperAscii(uint8_t c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
}
inline char16_t UpperAscii16(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}
// memcmp and BcdCompare answer with an int whose size carries no meaning. Cutting it straight down
// to int8_t could lose the result: 256 would become 0, which means equal.
inline int8_t Sign(int v) noexcept { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The partial length a caller gave, with the two special values resolved.
inline int32_t ResolvePartial(int32_t aLen, int32_t aLen1, int32_t aLen2) noexcept {
  // The special values are tested before the clamp, which would turn a negative one into 0. Any
  // other negative length becomes 0, so nothing is compared and the keys count as equal.
  if (aLen == zbPartialLenFirst) return aLen1;
  if (aLen == zbPartialLenSecond) return aLen2;
  return aLen < 0 ? 0 : aLen;
}

// Counts the units before the first zero. The bound is tested before the load, so text without a
// terminator gives aMaxUnits and nothing behind it is read.
size_t WideLen(const uint8_t* p, size_t aMaxUnits) noexcept {
  size_t n = 0;
  while (n < aMaxUnits && Load<char16_t>(p + 2 * n) != 0) ++n;
  return n;
}

// Copies the units into a string of their own, since a view laid over the raw bytes would need
// them aligned for char16_t. With no units the copy is skipped and the string is empty.
std::u16string LoadWide(const uint8_t* p, size_t aUnits) {
  std::u16string s(aUnits, u'\0');
  if (aUnits) std::memcpy(s.data(), p, aUnits * 2);
  return s;
}

// True when one character can take two or more bytes in the code page: Windows-1252 gives false,
// Shift-JIS true. Page 0 means that no page is set and gives false without asking ICU; a page ICU
// cannot open raises.
bool IsMultiByteCodePage(uint16_t aCodePage) {
  if (aCodePage == 0) return false;
  const char* name = zbCodePageIcuName(aCodePage);
  UErrorCode status = U_ZERO_ERROR;
  // ucnv_open takes a null name as a request for the default converter, which would answer for
  // some other code page, so a missing name is treated as a failure here.
  UConverter* cnv = name && *name ? ucnv_open(name, &status) : nullptr;
  if (!cnv || U_FAILURE(status)) {
    if (cnv) ucnv_close(cnv);
    // ICU reports through status and not through errno, so errno is set by hand before the OS
    // error is created.
    errno = EINVAL;
    throw EzbBaseException::CreateOSErrorFmt<EzbCompositeKeyFieldEngineException>(
        0, "GetCPInfo(%d)", {aCodePage});
  }
  const int size = ucnv_getMaxCharSize(cnv);
  ucnv_close(cnv);
  return size >= 2;
}

// Callers see to it that errno describes the failure before they come here; aAction names the
// conversion step in the error.
[[noreturn]] void RaiseConversion(const char* aAction) {
  throw EzbBaseException::CreateOSError<EzbCompositeKeyFieldEngineException>(0, aAction);
}

// Two key parts built into buffers of the call.
class TzbKeyPartPair {
 public:
  // One block holds both parts: with a length of 20 it is 40 bytes, the first part at 0 and the
  // second at 20. The size is computed in 64 bits so that doubling cannot overflow, and at least
  // one byte is asked for when the length is 0.
  explicit TzbKeyPartPair(int32_t aLength) : pLength(aLength) {
    const int64_t size = std::max<int64_t>(1, 2 * int64_t{aLength});
    pMem = static_cast<uint8_t*>(zbAllocMem(size));
    if (!pMem) zbRaiseOutOfMemory();
  }
  // Frees the block also when building or comparing a key throws, which conversions may do.
  ~TzbKeyPartPair() { zbFreeMem(pMem); }
  // A copy would free the same block a second time.
  TzbKeyPartPair(const TzbKeyPartPair&) = delete;
  TzbKeyPartPair& operator=(const TzbKeyPartPair&) = delete;
  uint8_t* First() const noexcept { return pMem; }
  uint8_t* Second() const noexcept { return pMem + pLength; }

 private:
  int32_t pLength;
  uint8_t* pMem = nullptr;
};

// Makes the engine classes known by name for FindClass. A new engine class needs a line in both
// the constructor and the destructor; the destructor unregisters in reverse order.
struct TzbKeyFieldEngineRegistrations {
  using E = TzbCompositeKeyFieldEngine;
  TzbKeyFieldEngineRegistrations() {
    E::Register<TzbCompositeKeyFieldEngine>("");
    E::Register<TzbNumbersOnlyCKFE>("NumbersOnly");
    E::Register<TzbDateOnlyCKFE>("DateOnly");
    E::Register<TzbDateOnlyWeekCKFE>("DateOnlyWeek");
    E::Register<TzbDateOnlyMonthCKFE>("DateOnlyMonth");
  }
  ~TzbKeyFieldEngineRegistrations() {
    E::Unregister<TzbDateOnlyMonthCKFE>();
    E::Unregister<TzbDateOnlyWeekCKFE>();
    E::Unregister<TzbDateOnlyCKFE>();
    E::Unregister<TzbNumbersOnlyCKFE>();
    E::Unregister<TzbCompositeKeyFieldEngine>();
  }
};
// Registration happens in this object's constructor, during static initialization of the unit.
// Code that runs earlier in program start finds none of these engines.
const TzbKeyFieldEngineRegistrations sRegistrations;

// Does not return null: a name without a registered class raises UnsupportedSubEngine, so callers
// may use the result at once.
const TzbCompositeKeyFieldEngine::TzbFamilyClass* FindClass(TzbKeyFieldDescriptor* aKeyField) {
  const std::string& name = aKeyField->KeyFieldEngine();
  if (const auto* cls = TzbCompositeKeyFieldEngine::FindEngineClass(name)) return cls;
  throw EzbCompositeKeyFieldEngineException(zbErr::UnsupportedSubEngine,
                                            "CompositeKeyFieldEngine \"%s\" is not registered", {name});
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TzbCompositeKeyFieldEngine::TzbCompositeKeyFieldEngine(TzbKeyFieldDescriptor* aKeyFieldDescriptor) {
  TzbKeyFieldDescriptor* kf = aKeyFieldDescriptor;
  TzbFieldDescriptor* f = kf ? kf->GetField() : nullptr;
  // A null descriptor and a descriptor without a field both end here, so the rest of the
  // constructor may use kf and f unchecked.
  if (!f)
    throw EzbCompositeKeyFieldEngineException(zbErr::ObjectNotFound,
                                              "The key field has no field");
  ckfeKeyChars = kf->GetKeyChars();
  // Under nbAsAscend the place of nulls follows the direction: the flag stays off for an ascending
  // key field and is set for a descending one. The two filter behaviours set a flag of their own
  // and leave the null order alone.
  switch (kf->NullBehaviour()) {
    case nbBottom: ckfeInvertNull = true; break;
    case nbAsAscend: ckfeInvertNull = !kf->Ascend(); break;
    case nbFilterNull: ckfeFilterNull = true; break;
    case nbFilterNonNull: ckfeFilterNonNull = true; break;
    case nbTop: break;
  }
  ckfeFieldName = f->Name();
  ckfeFieldType = f->FieldType();
  ckfeFieldDecPl = f->DecPl();
  ckfeFieldLength = f->Length();
  ckfeFieldOffset = f->Offset();
  ckfeFieldNumber = f->Number();
  // For these three types the index may cover fewer characters than the field has, so the units of
  // the key come from the key field. Other types take the units of the field.
  const bool stringType =
      ckfeFieldType == zbtShortString || ckfeFieldType == zbtNullString || ckfeFieldType == zbtWideString;
  ckfeKeyUnits = stringType ? ckfeKeyChars : f->Units();
  if (TzbLocaleDescriptor* fieldLocale = f->GetUsedLocaleDescriptor())
    ckfeStorageCodepage = fieldLocale->GetStorageCodepage();
  const bool shortened = ckfeKeyChars < f->Units();
  ckfeKeyLength = kf->GetKeyLength();
  // The smaller of both lengths keeps a plain copy within the field it reads and the key part it
  // writes: a 51-byte field with a 21-byte key part gives 21.
  ckfeBuildKeyLength = std::min(ckfeKeyLength, ckfeFieldLength);
  ckfeLocaleDescriptor = kf->GetUsedLocaleDescriptor();
  const bool isText = kf->InheritsFrom(TzbTextKeyFieldDescriptor::StaticClass());
  // The cast depends on the InheritsFrom test before it; other key field classes have no
  // IgnoreCase to ask for.
  if (isText && static_cast<TzbTextKeyFieldDescriptor*>(kf)->IgnoreCase()) ckfeCompareFlags |= kIgnoreCase;
  if (TzbLocaleDescriptor* ld = ckfeLocaleDescriptor) {
    ckfeLocale = ld->Locale();
    ckfeCompareFlags |= ld->GetFlags();
    ckfeCompareCodepage = ld->GetCompareCodepage();
    // A changed locale version can only alter the order of text, so numbers, dates and the like do
    // not mark the index as built under another collation.
    if (!ld->GetCurrentLocaleVersionEqualToBuildVersion())
      ckfeNLSVersionChanged = ckfeFieldType == zbtChar || ckfeFieldType == zbtWideChar ||
                              ckfeFieldType == zbtBlobMemo || stringType ||
                              ckfeFieldType == zbtBlobWideMemo;
  }
  // A locale always means comparison by locale. Without one, the wide types ask the dictionary the
  // key field belongs to, or the global switch when there is no such parent; other types keep the
  // default of the member.
  if (ckfeLocale != 0) {
    ckfeUseByteOrder = false;
  } else if (ckfeFieldType == zbtWideChar || ckfeFieldType == zbtWideString) {
    TPersistent* dict = nullptr;
    if (kf->FindParentOfType(TzbDataDictionary::StaticClass(), dict))
      ckfeUseByteOrder = static_cast<TzbDataDictionary*>(dict)->UseByteOrderForWideString();
    else
      ckfeUseByteOrder = !zbDisable30900LocaleFixes();
  }
  // Conversion needs two known and different code pages; a 0 on either side means there is nothing
  // to convert from or to.
  const bool convert = ckfeStorageCodepage != ckfeCompareCodepage && ckfeStorageCodepage != 0 &&
                       ckfeCompareCodepage != 0;
  const bool textType = ckfeFieldType == zbtChar || ckfeFieldType == zbtShortString ||
                        ckfeFieldType == zbtNullString;
  const bool storageMultiByte = textType && IsMultiByteCodePage(ckfeStorageCodepage);
  // The page the bytes of a key are in, which decoding must use. With storage 1252 and compare
  // 65001 the builder converts and keys are in 65001; with storage 1252 and compare 0 they stay in
  // 1252.
  ckfeKeyTextCodepage = convert || ckfeStorageCodepage == 0 ? ckfeCompareCodepage : ckfeStorageCodepage;
  // An order the locale comparison cannot give is never replaced by another
  // one silently: the index counts as built under another collation.
  ckfeRefusedFlags = ckfeCompareFlags & ~zbCollationFlags;
  if (ckfeRefusedFlags != 0 && !ckfeUseByteOrder) ckfeNLSVersionChanged = true;

  // These calls must keep their order: ChooseDirect copies the comparison set by ChooseCompare and
  // reads the format flag set by ChooseBuilder.
  ChooseCompare(kf->Ascend(), isText);
  ChooseBuilder(shortened && stringType, convert, storageMultiByte);
  ChooseDirect();
}

TzbCompositeKeyFieldEngine::~TzbCompositeKeyFieldEngine() = default;

HRESULT TzbCompositeKeyFieldEngine::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldDescriptor>(this, aIID, aObj)) return S_OK;
  return TzbPersistent::QueryInterface(aIID, aObj);
}

// Picks the class by the engine name in the descriptor. Errors of the chosen class's constructor,
// such as an unsupported field type, pass through to the caller.
std::unique_ptr<TzbCompositeKeyFieldEngine> TzbCompositeKeyFieldEngine::CreateEngine(
    TzbKeyFieldDescriptor* aKeyFieldDescriptor) {
  return FindClass(aKeyFieldDescriptor)->Create(aKeyFieldDescriptor);
}

// Creates a real engine and drops it again, so that all constructor errors show up in the check.
// Collation flags the constructor merely records are raised here, unless the field compares by
// byte order and so does not use them.
void TzbCompositeKeyFieldEngine::CheckValidBase(TzbKeyFieldDescriptor* aKeyFieldDescriptor) {
  const std::unique_ptr<TzbCompositeKeyFieldEngine> engine =
      FindClass(aKeyFieldDescriptor)->Create(aKeyFieldDescriptor);
  if (!engine->ckfeUseByteOrder) zbCheckCollationFlags(engine->ckfeCompareFlags);
}

#define ZB_CKFE(name) &TzbCompositeKeyFieldEngine::name

void TzbCompositeKeyFieldEngine::ChooseCompare(bool aAscend, bool aIsTextKeyField) {
  const bool byLocale = !ckfeUseByteOrder;
  const bool noCase = (ckfeCompareFlags & kIgnoreCase) != 0;
  // The collation exists for these two cases alone, and LocaleCompare depends on it. A GUID in a
  // text key field needs it even when the engine uses byte order.
  if (byLocale || (aIsTextKeyField && ckfeFieldType == zbtGuid)) {
    // GUID text is ordered by the system default locale without flags, whatever the key field says
    // about locale and case.
    const uint32_t locale = ckfeFieldType == zbtGuid ? kLocaleSystemDefault : ckfeLocale;
    const uint32_t flags = ckfeFieldType == zbtGuid ? 0 : ckfeCompareFlags & zbCollationFlags;
    ckfeCollation = std::make_unique<TzbCollation>(locale, flags);
  }
  TzbCompareProc asc = nullptr;
  TzbCompareProc desc = nullptr;
  // These stay null for types without a partial comparison, such as numbers and GUIDs;
  // ChooseDirect tests for that.
  TzbPartialCompareProc pasc = nullptr;
  TzbPartialCompareProc pdesc = nullptr;
// Picks the ascending procedure together with its descending wrapper, so the two cannot drift
// apart. Being one comma expression, it also works as the single statement of the unbraced if and
// else branches below.
#define ZB_PICK(proc) (asc = ZB_CKFE(proc), desc = &TzbCompositeKeyFieldEngine::Descend<ZB_CKFE(proc)>)
#define ZB_PICKP(proc) \
  (pasc = ZB_CKFE(proc), pdesc = &TzbCompositeKeyFieldEngine::DescendPartial<ZB_CKFE(proc)>)
  switch (ckfeFieldType) {
    case zbtBoolean: ZB_PICK(CmpBoolean); break;
    case zbtChar:
      if (byLocale) ZB_PICK(CmpCharLocale);
      else if (noCase) ZB_PICK(CmpCharCodeNoCase);
      else ZB_PICK(CmpCharCode);
      break;
    case zbtWideChar:
      if (byLocale) ZB_PICK(CmpWideCharLocale);
      else if (noCase) ZB_PICK(CmpWideCharCodeNoCase);
      else ZB_PICK(CmpWideCharCode);
      break;
    // Width and sign must match the stored type: the byte 0xFF is 255 for zbtByte, above 1, but -1
    // for zbtInt8, below 1. IntegerKeyOrder recognizes these choices by their procedures, so a
    // further integer type needs a row there as well.
    case zbtByte: ZB_PICK(CmpInteger<uint8_t>); break;
    case zbtWord16: ZB_PICK(CmpInteger<uint16_t>); break;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev: ZB_PICK(CmpInteger<uint32_t>); break;
    case zbtInt8: ZB_PICK(CmpInteger<int8_t>); break;
    case zbtInt16: ZB_PICK(CmpInteger<int16_t>); break;
    case zbtInt32:
    case zbtDate:
    case zbtTime: ZB_PICK(CmpInteger<int32_t>); break;
    case zbtInt64:
    case zbtCurrency:
    case zbtBCD: ZB_PICK(CmpInteger<int64_t>); break;
    case zbtSingle: ZB_PICK(CmpFloat<float>); break;
    case zbtDouble:
    case zbtDateTime:
    case zbtInterval: ZB_PICK(CmpFloat<double>); break;
    case zbtExtended: ZB_PICK(CmpExtended); break;
    case zbtFmtBCD: ZB_PICK(CmpFmtBcd); break;
    case zbtGuid:
      if (aIsTextKeyField) ZB_PICK(CmpGuidText);
      else ZB_PICK(CmpBytes);
      break;
    case zbtByteArray:
      ZB_PICK(CmpBytes);
      ZB_PICKP(PCmpBytes);
      break;
    case zbtShortString:
      if (byLocale) {
        ZB_PICK(CmpShortStrLocale);
        ZB_PICKP(PCmpShortStrLocale);
      } else if (noCase) {
        ZB_PICK(CmpShortStrCode<true>);
        ZB_PICKP(PCmpShortStrCode<true>);
      } else {
        ZB_PICK(CmpShortStrCode<false>);
        ZB_PICKP(PCmpShortStrCode<false>);
      }
      break;
    case zbtNullString:
      if (byLocale) {
        ZB_PICK(CmpNullStrLocale);
        ZB_PICKP(PCmpNullStrLocale);
      } else if (noCase) {
        ZB_PICK(CmpNullStrCode<true>);
        ZB_PICKP(PCmpNullStrCode<true>);
      } else {
        ZB_PICK(CmpNullStrCode<false>);
        ZB_PICKP(PCmpNullStrCode<false>);
      }
      break;
    case zbtWideString:
      if (byLocale) {
        ZB_PICK(CmpWideStrLocale);
        ZB_PICKP(PCmpWideStrLocale);
      } else if (noCase) {
        ZB_PICK(CmpWideStrCode<true>);
        ZB_PICKP(PCmpWideStrCode<true>);
      } else {
        ZB_PICK(CmpWideStrCode<false>);
        ZB_PICKP(PCmpWideStrCode<false>);
      }
      break;
    default:
      // A type without a case above ends construction, so a finished engine has a whole-key
      // comparison.
      throw EzbCompositeKeyFieldEngineException(
          zbErr::NotSupported, "FieldType \"%s\" not supported by TzbCompositeKeyFieldEngine",
          {zbFieldTypeDisplayNames[ckfeFieldType]});
  }
#undef ZB_PICK
#undef ZB_PICKP
  ckfeCompareKey = aAscend ? asc : desc;
  ckfePartialCompareKey = aAscend ? pasc : pdesc;
}

// Converted text is shortened by the conversion itself, after it is in the
// compare code page: the key holds compare-page bytes, and a multi-byte
// storage page does not decide the room a shortened key needs.
void TzbCompositeKeyFieldEngine::ChooseBuilder(bool aShortened, bool aConvert, bool aStorageMultiByte) {
  // The plain copy stays in force for all types but the three string types, whose cases below
  // replace it.
  ckfeBuildKey = ZB_CKFE(BuildCopy);
  switch (ckfeFieldType) {
    case zbtShortString:
      if (aConvert) {
        ckfeBuildKey = ZB_CKFE(BuildShortStrConvert);
      } else if (aShortened && aStorageMultiByte) {
        // In a multi-byte page a count of characters does not tell where to cut the bytes, so the
        // text has to be decoded before it is shortened.
        ckfeBuildKey = ZB_CKFE(BuildShortStrTruncate);
      } else {
        ckfeBuildKey = ZB_CKFE(BuildShortStr);
        // One byte per character plus the length byte: 10 key characters give 11, even when the
        // key part reserves 31 bytes.
        if (aShortened) ckfeBuildKeyLength = std::min(ckfeKeyChars + 1, ckfeKeyLength);
      }
      // Tells ChooseDirect whether the bytes in a record can stand in for the key. Cut or
      // converted text cannot.
      ckfeKeySameAsRecordFormat = !aShortened && !aConvert;
      break;
    case zbtNullString:
      if (aConvert) {
        ckfeBuildKey = ZB_CKFE(BuildNullStrConvert);
      } else if (aShortened && aStorageMultiByte) {
        ckfeBuildKey = ZB_CKFE(BuildNullStrTruncate);
      } else {
        ckfeBuildKey = ZB_CKFE(BuildNullStr);
        // The extra byte is for the terminator, which BuildNullStr writes at the last position of
        // this length.
        if (aShortened) ckfeBuildKeyLength = std::min(ckfeKeyChars + 1, ckfeKeyLength);
      }
      ckfeKeySameAsRecordFormat = !aShortened && !aConvert;
      break;
    case zbtWideString:
      ckfeBuildKey = ZB_CKFE(BuildWideStr);
      // Two bytes per unit with one more unit for the terminator: 10 characters give (10 + 1) * 2
      // = 22 bytes.
      if (aShortened) ckfeBuildKeyLength = std::min((ckfeKeyChars + 1) * 2, ckfeKeyLength);
      ckfeKeySameAsRecordFormat = !aShortened;
      break;
    default: break;
  }
}

void TzbCompositeKeyFieldEngine::ChooseDirect() {
  // Two record fields may be compared in place only if they look exactly like key parts. The
  // lengths must agree too, because the comparisons bound their reading by ckfeKeyLength and could
  // run past a shorter field.
  if (ckfeKeySameAsRecordFormat && ckfeKeyLength == ckfeFieldLength) {
    ckfeCompareFieldDirect = ckfeCompareKey;
    ckfePartialCompareFieldDirect = ckfePartialCompareKey;
  } else {
    // Otherwise both keys are built first, which costs an allocation per comparison but gives the
    // same order as the stored keys.
    ckfeCompareFieldDirect = ZB_CKFE(CmpFieldsByKey);
    ckfePartialCompareFieldDirect = ckfePartialCompareKey ? ZB_CKFE(PCmpFieldsByKey) : nullptr;
  }
}

// For constructors of derived engines, after the base constructor has made its choices. The key
// comparisons stay as chosen, so the new builder must write the layout they read.
void TzbCompositeKeyFieldEngine::SetBuilder(TzbBuildProc aBuild, bool aCompareRecordsByKey) {
  ckfeBuildKey = aBuild;
  ckfeKeySameAsRecordFormat = false;
  if (aCompareRecordsByKey) {
    // A comparison in place would see what the new builder drops, and sorted records would then
    // disagree with the keys built from them.
    ckfeCompareFieldDirect = ZB_CKFE(CmpFieldsByKey);
    ckfePartialCompareFieldDirect = ckfePartialCompareKey ? ZB_CKFE(PCmpFieldsByKey) : nullptr;
  }
}

// Text is read in the code page of the key and not that of the record, since the builder may have
// converted it.
Variant TzbCompositeKeyFieldEngine::KeyAsVariant(const uint8_t* aKeyPart) const {
  return zbNativeToVariant(ckfeFieldType, ckfeKeyTextCodepage, ckfeKeyUnits, ckfeFieldDecPl, aKeyPart,
                           ckfeKeyLength);
}

// ---------------------------------------------------------------------------
// Comparisons

int8_t TzbCompositeKeyFieldEngine::LocaleCompare(std::u16string_view a, std::u16string_view b) const {
  // Needs ckfeCollation, which ChooseCompare creates just for locale comparisons and GUID text.
  // Choosing a locale procedure for another case means creating it there too.
  return ckfeCollation->Compare(a, b);
}

// Short text stays in the fixed array inside the buffer and only longer text goes to the heap. The
// pointer holds until the next Reserve or the end of the buffer, so a comparison needs one buffer
// per side.
char16_t* TzbCompositeKeyFieldEngine::TzbWideBuffer::Reserve(size_t aUnits) {
  if (aUnits <= std::size(wbSmall)) return wbSmall;
  wbLarge.resize(aUnits);
  return wbLarge.data();
}

std::u16string_view TzbCompositeKeyFieldEngine::DecodeKeyText(const uint8_t* aText, int32_t aLength,
                                                              TzbWideBuffer& aBuffer,
                                                              const char* aAction) const {
  // The result is a view into aBuffer and must not outlive it. Empty text returns before the
  // conversion is called, so it cannot be mistaken for a failed one.
  if (aLength <= 0) return {};
  // An 8-bit character never gives more than one UTF-16 unit.
  char16_t* out = aBuffer.Reserve(static_cast<size_t>(aLength));
  const int32_t n = zbMultiByteToWideChar(ckfeKeyTextCodepage, reinterpret_cast<const char*>(aText),
                                          aLength, out, aLength);
  if (n == 0 && errno != 0) RaiseConversion(aAction);  // errno 0: an empty result
  return {out, static_cast<size_t>(n)};
}

int8_t TzbCompositeKeyFieldEngine::CmpBoolean(const uint8_t* a, const uint8_t* b) const {
  // Any nonzero byte counts as true, so 1 and 255 are equal and both come after 0.
  return static_cast<int8_t>((*a != 0) - (*b != 0));
}

int8_t TzbCompositeKeyFieldEngine::CmpCharCode(const uint8_t* a, const uint8_t* b) const {
  return Sign(int{*a} - int{*b});
}

int8_t TzbCompositeKeyFieldEngine::CmpCharCodeNoCase(const uint8_t* a, const uint8_t* b) const {
  return Sign(int{UpperAscii(*a)} - int{UpperAscii(*b)});
}

int8_t TzbCompositeKeyFieldEngine::CmpCharLocale(const uint8_t* a, const uint8_t* b) const {
  TzbWideBuffer x;
  TzbWideBuffer y;
  return LocaleCompare(DecodeKeyText(a, 1, x, "CharCompareKey/MultiByteToWideChar"),
                       DecodeKeyText(b, 1, y, "CharCompareKey/MultiByteToWideChar"));
}

int8_t TzbCompositeKeyFieldEngine::CmpWideCharCode(const uint8_t* a, const uint8_t* b) const {
  // Both units are widened to int first, so the difference, at most 65535 either way, keeps its
  // sign.
  return Sign(int{Load<char16_t>(a)} - int{Load<char16_t>(b)});
}

int8_t TzbCompositeKeyFieldEngine::CmpWideCharCodeNoCase(const uint8_t* a, const uint8_t* b) const {
  return Sign(int{UpperAscii16(Load<char16_t>(a))} - int{UpperAscii16(Load<char16_t>(b))});
}

int8_t TzbCompositeKeyFieldEngine::CmpWideCharLocale(const uint8_t* a, const uint8_t* b) const {
  const char16_t x = Load<char16_t>(a);
  const char16_t y = Load<char16_t>(b);
  return LocaleCompare(std::u16string_view(&x, 1), std::u16string_view(&y, 1));
}

template <class T>
int8_t TzbCompositeKeyFieldEngine::CmpInteger(const uint8_t* a, const uint8_t* b) const {
  const T x = Load<T>(a);
  const T y = Load<T>(b);
  // Compares instead of subtracting, because a difference can overflow: the lowest int64_t minus 1
  // has no int64_t result.
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// A NaN, which a client may store, is below every number and equal to
// another NaN: an index needs one order in which each pair compares the same
// both ways round.
template <class T>
int8_t CmpOrdered(T x, T y) {
  if (x == y) return 0;
  if (x > y) return 1;
  if (x < y) return -1;
  // Reached only when at least one side is a NaN, as the three tests above are then all false. NaN
  // with NaN gives 0, NaN with 5 gives -1 and 5 with NaN gives 1.
  const bool xNaN = std::isnan(x);
  const bool yNaN = std::isnan(y);
  return xNaN == yNaN ? 0 : xNaN ? -1 : 1;
}

}  // namespace

template <class T>
int8_t TzbCompositeKeyFieldEngine::CmpFloat(const uint8_t* a, const uint8_t* b) const {
  return CmpOrdered(Load<T>(a), Load<T>(b));
}

int8_t TzbCompositeKeyFieldEngine::CmpExtended(const uint8_t* a, const uint8_t* b) const {
  return CmpOrdered(zbExtendedToDouble(a), zbExtendedToDouble(b));
}

int8_t TzbCompositeKeyFieldEngine::CmpFmtBcd(const uint8_t* a, const uint8_t* b) const {
  TzbBcd x;
  TzbBcd y;
  // Copies no more than the key part has and no more than the structure can take.
  const size_t n = static_cast<size_t>(std::min<int32_t>(ckfeKeyLength, sizeof(TzbBcd)));
  std::memcpy(&x, a, n);
  std::memcpy(&y, b, n);
  try {
    return Sign(BcdCompare(x, y));
  } catch (const EBcdOverflowException&) {
    // Malformed bytes sent by a client: the engine's error, not the platform's.
    throw EzbCompositeKeyFieldEngineException(zbErr::NumberOutOfRange, "BCD overflow");
  }
}

int8_t TzbCompositeKeyFieldEngine::CmpGuidText(const uint8_t* a, const uint8_t* b) const {
  auto text = [](const uint8_t* p) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    // Data1, Data2 and Data3 are little-endian numbers; the last eight bytes
    // are written as they lie.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::u16string s = u"{";
    for (int i = 0; i < 16; ++i) {
      // The counter runs over the bytes written, so the dashes fall after 4, 6, 8 and 10 of them.
      // The stored bytes 33 22 11 00 55 44 77 66 88 99 begin the text {00112233-4455-6677-8899-.
      if (i == 4 || i == 6 || i == 8 || i == 10) s += u'-';
      const uint8_t v = p[kOrder[i]];
      s += kHex[v >> 4];
      s += kHex[v & 15];
    }
    s += u'}';
    return s;
  };
  return LocaleCompare(text(a), text(b));
}

int8_t TzbCompositeKeyFieldEngine::CmpBytes(const uint8_t* a, const uint8_t* b) const {
  return Sign(std::memcmp(a, b, static_cast<size_t>(ckfeKeyLength)));
}

int8_t TzbCompositeKeyFieldEngine::PCmpBytes(const uint8_t* a, const uint8_t* b, int32_t aLen) const {
  // Holds the caller's length between 0 and the key part, so memcmp cannot read beyond it; 0
  // compares no bytes and gives equal.
  const int32_t n = std::clamp(aLen, 0, ckfeKeyLength);
  return Sign(std::memcmp(a, b, static_cast<size_t>(n)));
}

// Length-prefixed text. The limit is held as a count of at most 255: a key
// part that reserves more bytes still holds no longer a value.
template <bool NoCase>
static int8_t CompareShort(const uint8_t* a, const uint8_t* b, int32_t aLimit) {
  // The length byte is capped by the limit before it steers the loop, so a stored length larger
  // than the key part cannot lead the reading outside.
  const int32_t l1 = std::min<int32_t>(aLimit, a[0]);
  const int32_t l2 = std::min<int32_t>(aLimit, b[0]);
  const int32_t n = std::min(l1, l2);
  // Text starts at index 1, behind the length byte.
  for (int32_t i = 1; i <= n; ++i) {
    uint8_t x = a[i];
    uint8_t y = b[i];
    if constexpr (NoCase) {
      x = UpperAscii(x);
      y = UpperAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // With all shared characters equal the shorter text comes first: AB before ABC. At a limit of 2
  // both count as two long and are equal.
  return l1 < l2 ? -1 : l1 > l2 ? 1 : 0;
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::CmpShortStrCode(const uint8_t* a, const uint8_t* b) const {
  return CompareShort<NoCase>(a, b, std::min(ckfeKeyLength - 1, 255));
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::PCmpShortStrCode(const uint8_t* a, const uint8_t* b,
                                                    int32_t aLen) const {
  const int32_t limit = std::min(ckfeKeyLength - 1, 255);
  // With zbPartialLenFirst the length of the first key decides: AB against ABC compares two
  // characters and gives equal, which is a prefix match. The stored lengths are capped first, as
  // they could exceed the key part.
  const int32_t len = ResolvePartial(aLen, std::min<int32_t>(a[0], limit), std::min<int32_t>(b[0], limit));
  return CompareShort<NoCase>(a, b, std::min(len, limit));
}

int8_t TzbCompositeKeyFieldEngine::CmpShortStrLocale(const uint8_t* a, const uint8_t* b) const {
  const int32_t limit = std::min(ckfeKeyLength - 1, 255);
  // Both decoded views are alive at the same time during the comparison, so they need separate
  // buffers.
  TzbWideBuffer x;
  TzbWideBuffer y;
  return LocaleCompare(
      DecodeKeyText(a + 1, std::min<int32_t>(limit, a[0]), x, "ShortAnsiStrCompareKey/MultiByteToWideChar"),
      DecodeKeyText(b + 1, std::min<int32_t>(limit, b[0]), y, "ShortAnsiStrCompareKey/MultiByteToWideChar"));
}

int8_t TzbCompositeKeyFieldEngine::PCmpShortStrLocale(const uint8_t* a, const uint8_t* b,
                                                      int32_t aLen) const {
  // Units and characters agree for a single-byte code page, so one form
  // serves both kinds of compare code page.
  const int32_t limit = std::min(ckfeKeyLength - 1, 255);
  // The direction matters for the error text alone: the descending wrapper calls this same
  // procedure, and ckfeCompareKey shows which of the two was chosen.
  const char* action = ckfeCompareKey == ZB_CKFE(CmpShortStrLocale)
                           ? "ShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"
                           : "DescendShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar";
  TzbWideBuffer bx;
  TzbWideBuffer by;
  const std::u16string_view x = DecodeKeyText(a + 1, std::min<int32_t>(limit, a[0]), bx, action);
  const std::u16string_view y = DecodeKeyText(b + 1, std::min<int32_t>(limit, b[0]), by, action);
  // The length is resolved after decoding, so it counts UTF-16 units and not bytes of the code
  // page. substr stops at the end of a shorter text, so a length beyond it does no harm.
  const size_t len = static_cast<size_t>(
      ResolvePartial(aLen, static_cast<int32_t>(x.size()), static_cast<int32_t>(y.size())));
  return LocaleCompare(x.substr(0, len), y.substr(0, len));
}

// Zero-terminated text, at most aLimit units.
template <bool NoCase, class T>
static int8_t CompareTerminated(const uint8_t* a, const uint8_t* b, int32_t aLimit) {
  for (int32_t i = 0; i < aLimit; ++i) {
    T x = Load<T>(a + i * sizeof(T));
    T y = Load<T>(b + i * sizeof(T));
    if constexpr (NoCase) {
      if constexpr (sizeof(T) == 1) {
        x = UpperAscii(x);
        y = UpperAscii(y);
      } else {
        x = UpperAscii16(x);
        y = UpperAscii16(y);
      }
    }
    if (x != y) return x < y ? -1 : 1;
    // One test is enough, since both units are equal at this point. If only one text ends here,
    // its zero has already made it the lower one above, which puts AB before ABC.
    if (x == 0) return 0;
  }
  return 0;
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::CmpNullStrCode(const uint8_t* a, const uint8_t* b) const {
  // The last byte of the key part is the terminator's place, so it is left out of the comparison.
  return CompareTerminated<NoCase, uint8_t>(a, b, ckfeKeyLength - 1);
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::PCmpNullStrCode(const uint8_t* a, const uint8_t* b,
                                                   int32_t aLen) const {
  const size_t limit = static_cast<size_t>(ckfeKeyLength - 1);
  // The text lengths are measured within the same limit, so a part without a terminator is not
  // read past its end.
  const int32_t len = ResolvePartial(aLen, static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(a), limit)),
                                     static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(b), limit)));
  return CompareTerminated<NoCase, uint8_t>(a, b, std::min(len, ckfeKeyLength - 1));
}

int8_t TzbCompositeKeyFieldEngine::CmpNullStrLocale(const uint8_t* a, const uint8_t* b) const {
  const size_t limit = static_cast<size_t>(ckfeKeyLength);
  TzbWideBuffer x;
  TzbWideBuffer y;
  // strnlen ends at the terminator or at the end of the key part, whichever comes first. Bytes
  // behind the terminator do not reach the collation.
  return LocaleCompare(
      DecodeKeyText(a, static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(a), limit)), x,
                    "NullAnsiStrCompareKey/MultiByteToWideChar"),
      DecodeKeyText(b, static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(b), limit)), y,
                    "NullAnsiStrCompareKey/MultiByteToWideChar"));
}

int8_t TzbCompositeKeyFieldEngine::PCmpNullStrLocale(const uint8_t* a, const uint8_t* b,
                                                     int32_t aLen) const {
  const size_t limit = static_cast<size_t>(ckfeKeyLength);
  const char* action = ckfeCompareKey == ZB_CKFE(CmpNullStrLocale)
                           ? "NullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"
                           : "DescendNullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar";
  TzbWideBuffer bx;
  TzbWideBuffer by;
  const std::u16string_view x =
      DecodeKeyText(a, static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(a), limit)), bx, action);
  const std::u16string_view y =
      DecodeKeyText(b, static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(b), limit)), by, action);
  const size_t len = static_cast<size_t>(
      ResolvePartial(aLen, static_cast<int32_t>(x.size()), static_cast<int32_t>(y.size())));
  return LocaleCompare(x.substr(0, len), y.substr(0, len));
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::CmpWideStrCode(const uint8_t* a, const uint8_t* b) const {
  // Key length is in bytes: 22 bytes are 11 units, of which 10 are compared and the last is kept
  // for the terminator.
  return CompareTerminated<NoCase, char16_t>(a, b, ckfeKeyLength / 2 - 1);
}

template <bool NoCase>
int8_t TzbCompositeKeyFieldEngine::PCmpWideStrCode(const uint8_t* a, const uint8_t* b,
                                                   int32_t aLen) const {
  // Without the lower bound a key part under two bytes would give -1, which turns into a huge
  // count as size_t.
  const size_t limit = static_cast<size_t>(std::max(ckfeKeyLength / 2 - 1, 0));
  const int32_t len = ResolvePartial(aLen, static_cast<int32_t>(WideLen(a, limit)),
                                     static_cast<int32_t>(WideLen(b, limit)));
  return CompareTerminated<NoCase, char16_t>(a, b, std::min(len, static_cast<int32_t>(limit)));
}

int8_t TzbCompositeKeyFieldEngine::CmpWideStrLocale(const uint8_t* a, const uint8_t* b) const {
  const size_t limit = static_cast<size_t>(ckfeKeyLength / 2);
  // The two strings are temporaries that live until the end of the full expression, long enough
  // for the views LocaleCompare takes of them.
  return LocaleCompare(LoadWide(a, WideLen(a, limit)), LoadWide(b, WideLen(b, limit)));
}

int8_t TzbCompositeKeyFieldEngine::PCmpWideStrLocale(const uint8_t* a, const uint8_t* b,
                                                     int32_t aLen) const {
  const size_t limit = static_cast<size_t>(std::max(ckfeKeyLength / 2 - 1, 0));
  const size_t l1 = WideLen(a, limit);
  const size_t l2 = WideLen(b, limit);
  const size_t len = static_cast<size_t>(
      std::min(ResolvePartial(aLen, static_cast<int32_t>(l1), static_cast<int32_t>(l2)),
               static_cast<int32_t>(limit)));
  // LoadWide copies exactly the units it is told to, so the partial length is cut to each text's
  // own length; otherwise the terminator and what follows it would become part of the text.
  return LocaleCompare(LoadWide(a, std::min(len, l1)), LoadWide(b, std::min(len, l2)));
}

// Takes fields of two records. It serves ascending and descending key fields alike, because the
// direction is already in the key comparison it ends with.
int8_t TzbCompositeKeyFieldEngine::CmpFieldsByKey(const uint8_t* a, const uint8_t* b) const {
  const TzbKeyPartPair keys(ckfeKeyLength);
  BuildKey(a, keys.First());
  BuildKey(b, keys.Second());
  return CompareKey(keys.First(), keys.Second());
}

int8_t TzbCompositeKeyFieldEngine::PCmpFieldsByKey(const uint8_t* a, const uint8_t* b,
                                                   int32_t aLen) const {
  const TzbKeyPartPair keys(ckfeKeyLength);
  BuildKey(a, keys.First());
  BuildKey(b, keys.Second());
  return PartialCompareKey(keys.First(), keys.Second(), aLen);
}

// ---------------------------------------------------------------------------
// Builders

void TzbCompositeKeyFieldEngine::BuildCopy(const uint8_t* aField, uint8_t* aKeyPart) const {
  // Bytes of the key part beyond the build length are not written and keep what the buffer held.
  std::memcpy(aKeyPart, aField, static_cast<size_t>(ckfeBuildKeyLength));
}

void TzbCompositeKeyFieldEngine::BuildShortStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  // The new length byte tells the cut length: a build length of 4 turns ABCDE into 3 and ABC.
  // Nothing is written behind the text, and the comparisons stop at the length byte.
  const int32_t len = std::min<int32_t>(aField[0], ckfeBuildKeyLength - 1);
  aKeyPart[0] = static_cast<uint8_t>(len);
  std::memcpy(aKeyPart + 1, aField + 1, static_cast<size_t>(len));
}

// Decodes to UTF-16, cuts to ckfeKeyChars units and encodes again, returning the bytes written.
// Cutting units instead of bytes matters: with 3 key characters the UTF-8 text äöüß, 8 bytes long,
// becomes äöü with 6. Callers do not pass empty text.
int32_t TzbCompositeKeyFieldEngine::Recode(const uint8_t* aText, int32_t aLength, uint16_t aFrom,
                                           uint16_t aTo, char* aDest, int32_t aRoom,
                                           const char* aDecodeAction, const char* aEncodeAction) const {
  std::u16string wide(static_cast<size_t>(aLength), u'\0');
  int32_t units = zbMultiByteToWideChar(aFrom, reinterpret_cast<const char*>(aText), aLength,
                                        wide.data(), aLength);
  if (units == 0 && errno != 0) RaiseConversion(aDecodeAction);  // errno 0: an empty result
  units = std::min(units, ckfeKeyChars);
  // An empty result has to leave before the encoding, where 0 bytes count as a failure.
  if (units == 0) return 0;
  const int32_t n = aRoom > 0 ? zbWideCharToMultiByte(aTo, wide.data(), units, aDest, aRoom) : 0;
  if (n <= 0) {
    // No conversion has run in this case, so errno must be set here for the error to have a cause.
    if (aRoom <= 0) errno = ENOBUFS;
    RaiseConversion(aEncodeAction);
  }
  return n;
}

void TzbCompositeKeyFieldEngine::BuildShortStrConvert(const uint8_t* aField, uint8_t* aKeyPart) const {
  // The length byte comes from the record and is capped, so decoding stays within the field.
  const int32_t len = std::min<int32_t>(aField[0], ckfeFieldLength - 1);
  // The result goes into a single length byte, hence the limit of 255 on the room even when the
  // key part is larger.
  aKeyPart[0] = static_cast<uint8_t>(
      len == 0 ? 0
               : Recode(aField + 1, len, ckfeStorageCodepage, ckfeCompareCodepage,
                        reinterpret_cast<char*>(aKeyPart + 1), std::min(ckfeKeyLength - 1, 255),
                        "ShortStrBuildKeyConvert/MultiByteToWideChar",
                        "ShortStrBuildKeyConvert/WideCharToMultiByte"));
}

// Source and target page are the same, so the trip through UTF-16 serves just to cut the text by
// characters.
void TzbCompositeKeyFieldEngine::BuildShortStrTruncate(const uint8_t* aField, uint8_t* aKeyPart) const {
  const int32_t len = std::min<int32_t>(aField[0], ckfeFieldLength - 1);
  aKeyPart[0] = static_cast<uint8_t>(
      len == 0 ? 0
               : Recode(aField + 1, len, ckfeStorageCodepage, ckfeStorageCodepage,
                        reinterpret_cast<char*>(aKeyPart + 1), std::min(ckfeKeyLength - 1, 255),
                        "ShortStrBuildKeyTruncate/MultiByteToWideChar",
                        "ShortStrBuildKeyTruncate/WideCharToMultiByte"));
}

void TzbCompositeKeyFieldEngine::BuildNullStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  std::memcpy(aKeyPart, aField, static_cast<size_t>(ckfeBuildKeyLength));
  // Shortened text has lost its own terminator in the copy: a build length of 4 turns ABCDE into
  // ABC and a zero.
  aKeyPart[ckfeBuildKeyLength - 1] = 0;
}

void TzbCompositeKeyFieldEngine::BuildNullStrConvert(const uint8_t* aField, uint8_t* aKeyPart) const {
  const auto len = static_cast<int32_t>(
      strnlen(reinterpret_cast<const char*>(aField), static_cast<size_t>(ckfeFieldLength)));
  // The room is one byte less than the key part, which leaves a place for the terminator after the
  // longest result.
  const int32_t n = len == 0 ? 0
                             : Recode(aField, len, ckfeStorageCodepage, ckfeCompareCodepage,
                                      reinterpret_cast<char*>(aKeyPart), ckfeKeyLength - 1,
                                      "NullStrBuildKeyConvert/MultiByteToWideChar",
                                      "NullStrBuildKeyConvert/WideCharToMultiByte");
  aKeyPart[n] = 0;
}

void TzbCompositeKeyFieldEngine::BuildNullStrTruncate(const uint8_t* aField, uint8_t* aKeyPart) const {
  const auto len = static_cast<int32_t>(
      strnlen(reinterpret_cast<const char*>(aField), static_cast<size_t>(ckfeFieldLength)));
  const int32_t n = len == 0 ? 0
                             : Recode(aField, len, ckfeStorageCodepage, ckfeStorageCodepage,
                                      reinterpret_cast<char*>(aKeyPart), ckfeKeyLength - 1,
                                      "NullStrBuildKeyTruncate/MultiByteToWideChar",
                                      "NullStrBuildKeyTruncate/WideCharToMultiByte");
  aKeyPart[n] = 0;
}

void TzbCompositeKeyFieldEngine::BuildWideStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  const int32_t units = ckfeBuildKeyLength / 2;
  // Without room for one unit, the index of the terminator below would be negative.
  if (units <= 0) return;
  std::memcpy(aKeyPart, aField, static_cast<size_t>(units) * 2);
  // The last unit is overwritten after the copy, so text cut at the build length still ends in a
  // zero unit.
  aKeyPart[(units - 1) * 2] = 0;
  aKeyPart[(units - 1) * 2 + 1] = 0;
}

void TzbCompositeKeyFieldEngine::BuildNumbersOnlyShortStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  const int32_t cleared = std::min(ckfeBuildKeyLength + 1, ckfeKeyLength);
  // Clears the length byte and the whole digit area, so that fields with the same digits give the
  // same bytes there, whatever the buffer held before.
  std::memset(aKeyPart, 0, static_cast<size_t>(cleared));
  // Three limits apply: the build length, the key part without its length byte, and the 255 a
  // length byte can express.
  const int32_t room = std::min({ckfeBuildKeyLength, ckfeKeyLength - 1, 255});
  const int32_t len = std::min<int32_t>(aField[0], ckfeFieldLength - 1);
  int32_t count = 0;
  // Keeps the digits in their order: +49 (30) 12-3 becomes 4930123 with a count of 7. The count
  // rises only for digits, so dropped characters use up no room.
  for (int32_t i = 1; i <= len && count < room; ++i)
    if (aField[i] >= '0' && aField[i] <= '9') aKeyPart[1 + count++] = aField[i];
  aKeyPart[0] = static_cast<uint8_t>(count);
}

void TzbCompositeKeyFieldEngine::BuildNumbersOnlyNullStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  const int32_t room = std::min(ckfeBuildKeyLength, ckfeKeyLength - 1);
  int32_t count = 0;
  // Ends at the terminator, at the end of a field that has none, or when the key is full. The test
  // against the field length comes before the byte is read.
  for (int32_t i = 0; i < ckfeFieldLength && aField[i] != 0 && count < room; ++i)
    if (aField[i] >= '0' && aField[i] <= '9') aKeyPart[count++] = aField[i];
  aKeyPart[count] = 0;
}

void TzbCompositeKeyFieldEngine::BuildNumbersOnlyWideStr(const uint8_t* aField, uint8_t* aKeyPart) const {
  // The unit taken off is for the terminator. A key part under two bytes gives -1, which skips
  // both the loop and the final write.
  const int32_t room = ckfeKeyLength / 2 - 1;
  const int32_t fieldUnits = ckfeFieldLength / 2;
  int32_t count = 0;
  for (int32_t i = 0; i < fieldUnits && count < room; ++i) {
    const char16_t c = Load<char16_t>(aField + 2 * i);
    if (c == 0) break;
    // Only the ASCII digits count; digits of other scripts are dropped like letters.
    if (c >= u'0' && c <= u'9') {
      std::memcpy(aKeyPart + 2 * count, &c, 2);
      ++count;
    }
  }
  if (room >= 0) std::memset(aKeyPart + 2 * count, 0, 2);
}

// Tells a caller whether parts of this key field can be compared as plain integers, found by
// matching the chosen comparison against known procedures. Types that share a procedure share the
// answer: a zbtDate reports ikoInt32.
TzbCompositeKeyFieldEngine::TzbIntegerKeyOrder TzbCompositeKeyFieldEngine::IntegerKeyOrder(
    bool& aDescending) const noexcept {
  struct TzbOrderProcs {
    TzbCompareProc Ascend;
    TzbCompareProc Descend;
    TzbIntegerKeyOrder Order;
  };
#define ZB_ORDER(T, o) \
  TzbOrderProcs { ZB_CKFE(CmpInteger<T>), &TzbCompositeKeyFieldEngine::Descend<ZB_CKFE(CmpInteger<T>)>, o }
  static const TzbOrderProcs sProcs[] = {
      ZB_ORDER(int8_t, ikoInt8),   ZB_ORDER(uint8_t, ikoUInt8),   ZB_ORDER(int16_t, ikoInt16),
      ZB_ORDER(uint16_t, ikoUInt16), ZB_ORDER(int32_t, ikoInt32), ZB_ORDER(uint32_t, ikoUInt32),
      ZB_ORDER(int64_t, ikoInt64),
  };
#undef ZB_ORDER
  for (const TzbOrderProcs& p : sProcs) {
    if (ckfeCompareKey == p.Ascend || ckfeCompareKey == p.Descend) {
      aDescending = ckfeCompareKey == p.Descend;
      return p.Order;
    }
  }
  // Sixteen raw bytes also have an order of their own, as for a GUID outside a text key field or a
  // byte array of that length. Other lengths give ikoNone, with aDescending false.
  const bool bytes16 = ckfeKeyLength == 16 && (ckfeCompareKey == ZB_CKFE(CmpBytes) ||
                                              ckfeCompareKey == &TzbCompositeKeyFieldEngine::Descend<ZB_CKFE(CmpBytes)>);
  aDescending = bytes16 && ckfeCompareKey != ZB_CKFE(CmpBytes);
  return bytes16 ? ikoBytes16 : ikoNone;
}

#undef ZB_CKFE

// ---------------------------------------------------------------------------
// Named engines

TzbNumbersOnlyCKFE::TzbNumbersOnlyCKFE(TzbKeyFieldDescriptor* aKeyFieldDescriptor)
    : TzbCompositeKeyFieldEngine(aKeyFieldDescriptor) {
  // Records compare as their keys do, so that a sort of records agrees with
  // the order of the keys built from them.
  switch (FieldType()) {
    case zbtShortString: SetBuilder(&TzbNumbersOnlyCKFE::BuildNumbersOnlyShortStr, true); break;
    case zbtNullString: SetBuilder(&TzbNumbersOnlyCKFE::BuildNumbersOnlyNullStr, true); break;
    case zbtWideString: SetBuilder(&TzbNumbersOnlyCKFE::BuildNumbersOnlyWideStr, true); break;
    // Fields of other types keep the builder and the record comparison the base constructor chose.
    default: break;
  }
}

TzbDateOnlyCKFE::TzbDateOnlyCKFE(TzbKeyFieldDescriptor* aKeyFieldDescriptor)
    : TzbCompositeKeyFieldEngine(aKeyFieldDescriptor) {
  // The builder reads and writes a double in the layout of a DateTime field, so another type must
  // not get past this point.
  if (FieldType() != zbtDateTime)
    throw EzbCompositeKeyFieldEngineException(
        zbErr::NotSupported, "%s requires a DateTime field, not \"%s\"",
        {std::string(ClassName()), zbFieldTypeDisplayNames[FieldType()]});
  // The cast makes a base-class member pointer of a derived method, which is valid because it is
  // called on objects of this class. BuildDateOnly calls ProcessDate at run time, so the week and
  // month engines can share it.
  SetBuilder(static_cast<TzbBuildProc>(&TzbDateOnlyCKFE::BuildDateOnly), true);
}

void TzbDateOnlyCKFE::BuildDateOnly(const uint8_t* aField, uint8_t* aKeyPart) const {
  double value = Load<double>(aField);
  // Values beyond any date are kept as they are rather than overflow.
  if (std::isfinite(value) && std::fabs(value) < 9.0e18) {
    // The value counts milliseconds. The limit tested above lies under 2 to the 63rd, about
    // 9.22e18, so the conversion to int64_t is defined.
    const auto msecs = static_cast<int64_t>(std::nearbyint(value));
    int64_t day = msecs / kMSecsPerDay;
    // Integer division rounds toward zero, so a time before day 0 needs one day less: -1 ms
    // divides to 0 but belongs to day -1.
    if (msecs % kMSecsPerDay < 0) --day;
    // The key stays a DateTime in milliseconds with the time of day gone: day 2 plus 5 ms goes in
    // as 172800005 and comes out as 172800000 when ProcessDate leaves the day alone.
    value = static_cast<double>(ProcessDate(day) * kMSecsPerDay);
  }
  std::memcpy(aKeyPart, &value, sizeof(double));
}

// Gives the first day of the seven-day week counted from day 1, a Monday. Day 10 gives 10 - 9 % 7
// = 8, and day 8 stays 8. Days up to 7, also zero and negative ones, give 1, which keeps the
// remainder below from turning negative.
int64_t TzbDateOnlyWeekCKFE::ProcessDate(int64_t aDay) const {
  if (aDay <= 7) return 1;
  return aDay - (aDay - 1) % 7;
}

int64_t TzbDateOnlyMonthCKFE::ProcessDate(int64_t aDay) const {
  // Days 1 to 31 are the January of year 1; zero and negative days are put there too, so
  // DecodeDate does not see a date before the calendar starts.
  if (aDay <= 31) return 1;
  // Beyond the calendar's years there is no month to go to.
  if (aDay > 3652059) return aDay;
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  // DecodeDate expects days counted from 30 December 1899, so the day number is shifted to that
  // origin first.
  DecodeDate(static_cast<double>(aDay - kDateDelta), year, month, day);
  // Steps back by the day of the month, staying in day numbers: day 45 is 14 February of year 1,
  // and 45 - 14 + 1 = 32 is 1 February.
  return aDay - day + 1;
}

/*
 * Keeps lists of UTF-16 strings whose text is normalised on the way in and compared through a
 * replaceable comparer. TzbWideStrings holds the comparer and transformer and builds text,
 * name=value, file and copy operations on a few virtual primitives; TzbWideStringList supplies
 * those primitives over a vector. New text passes through TransformString before it is stored, and
 * lookups transform the probe likewise, so CompareStrings sees both sides in one form. Changes are
 * bracketed by BeginUpdate and EndUpdate, and the shared update count reduces nested changes to
 * one OnChanging and one OnChange. A sorted list is searched by halving, so operations that could
 * break its order raise instead.
 */
#include "foundation/zbllWideStringList.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "foundation/zbllCollation.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

uint16_t ResolveCodePage(uint16_t aCodePage) {
  // Only the 0xFFFF marker is replaced here; any other value, 0 included, goes on to the
  // conversion routine unchanged.
  return aCodePage == zbWideStringsDefaultCodePage ? zbDefaultCodePage() : aCodePage;
}

TzbWideString FromCodePage(std::string_view a, uint16_t aCodePage) {
  return zbStringToWideString(a, ResolveCodePage(aCodePage));
}

[[noreturn]] void RefuseFoldFlags(const std::string& aReason) {
  throw EzbWideStringFoldStringTransformerException(
      zbErr::NotSupported, zbStandardTextMarker() + " " + aReason + ".");
}

// The accepted bits add up to 0xF0. MAP_EXPAND_LIGATURES stays out of the mask and has its own
// message in the constructor.
constexpr uint32_t kFoldFlags = MAP_FOLDCZONE | MAP_PRECOMPOSED | MAP_COMPOSITE | MAP_FOLDDIGITS;

[[noreturn]] void RaiseFoldError(int aPass) {
  // zbRaiseLastOSError is given only a text, so the error code is left in errno beforehand. The
  // pass number tells where folding stopped: 1 before any text was normalised, 2 in a
  // normalisation call.
  errno = EINVAL;
  zbRaiseLastOSError(
      Format("TzbWideStringFoldStringTransformer.Transform/FoldStringW/%d", {aPass}));
}

const icu::Normalizer2& Normalizer(UNormalization2Mode aMode, const char* aName) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns the returned instance and shares it between callers, so it is handed out by reference
  // and must not be deleted.
  const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, aName, aMode, status);
  if (U_FAILURE(status) || !n) RaiseFoldError(1);
  return *n;
}

// Compatibility-zone characters replaced by their NFKC forms.
void FoldCompatibilityZone(icu::UnicodeString& aText) {
  // Characters are normalised one at a time, since running NFKC over the whole text would also
  // change characters outside the zone. U+FF21 (fullwidth A) becomes "A", while U+00B2
  // (superscript two) lies below U+F900 and stays. The result may be longer than the input: the
  // single ligature U+FB01 becomes the two letters "fi".
  const icu::Normalizer2& nfkc = Normalizer(UNORM2_COMPOSE, "nfkc");
  icu::UnicodeString result;
  for (int32_t i = 0; i < aText.length();) {
    const UChar32 c = aText.char32At(i);
    // Steps by code point, so a surrogate pair advances the index by two units and is never
    // examined half by half.
    const int32_t next = aText.moveIndex32(i, 1);
    if (c >= 0xF900 && c <= 0xFFEF) {
      UErrorCode status = U_ZERO_ERROR;
      result.append(nfkc.normalize(icu::UnicodeString(c), status));
      if (U_FAILURE(status)) RaiseFoldError(2);
    } else {
      result.append(c);
    }
    i = next;
  }
  aText = std::move(result);
}

void FoldDigits(icu::UnicodeString& aText) {
  // The character type is checked as well as the digit value, because characters such as
  // superscripts carry a digit value without being decimal digits. U+0663 (Arabic-Indic three) has
  // value 3 and becomes "3"; a character giving -1 is copied unchanged.
  icu::UnicodeString result;
  for (int32_t i = 0; i < aText.length();) {
    const UChar32 c = aText.char32At(i);
    i = aText.moveIndex32(i, 1);
    const int32_t digit = u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(c) : -1;
    result.append(digit >= 0 ? static_cast<UChar32>(u'0' + digit) : c);
  }
  aText = std::move(result);
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparers

HRESULT TzbWideStringByteComparer::QueryInterface(const TGUID& aIID, void** aObj) {
  // Offers the comparer interface first and leaves other ids to the base class. The other
  // comparers and the transformers below follow the same pattern with their own interface.
  if (zbQueryInterfaces<IzbWideStringComparer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

int8_t TzbWideStringByteComparer::Compare(const TzbWideString& a, const TzbWideString& b) {
  // Only the common prefix is compared as bytes, and the length decides when it is equal: "ab"
  // against "abc" matches over 4 bytes, then 2 < 3 puts "ab" first. On a little-endian machine
  // U+0100 (bytes 00 01) sorts before "A" (bytes 41 00), so this order suits searching but is not
  // code point order.
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 0)
    if (const int8_t c = zbCompareMem(a.data(), b.data(), n * sizeof(char16_t))) return c;
  return zbCompareUInt64(a.size(), b.size());
}

TzbBaseWideStringCompareStringComparer::TzbBaseWideStringCompareStringComparer(uint32_t aLocale,
                                                                               uint32_t aFlags)
    : bwscscLocale(aLocale), bwscscFlags(aFlags) {
  // Runs before a derived constructor builds its collation, so refused flags raise before that
  // work starts.
  zbCheckCollationFlags(aFlags);
}

HRESULT TzbBaseWideStringCompareStringComparer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringComparer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideStringCompareStringWComparer::TzbWideStringCompareStringWComparer(uint32_t aLocale,
                                                                         uint32_t aFlags)
    : TzbBaseWideStringCompareStringComparer(aLocale, aFlags),
      wscswcCollation(std::make_unique<TzbCollation>(aLocale, aFlags)) {}

// Defined here and not in the header, where TzbCollation is only forward-declared: unique_ptr
// needs the complete type to delete it.
TzbWideStringCompareStringWComparer::~TzbWideStringCompareStringWComparer() = default;

int8_t TzbWideStringCompareStringWComparer::Compare(const TzbWideString& a,
                                                    const TzbWideString& b) {
  // Settles empty texts by length without asking the collation: two empty texts are equal, and an
  // empty one precedes any other.
  if (a.empty() || b.empty()) return zbCompareUInt64(a.size(), b.size());
  return wscswcCollation->Compare(a, b);
}

// ---------------------------------------------------------------------------
// Transformers

HRESULT TzbWideStringNullTransformer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringTransformer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideStringFoldStringTransformer::TzbWideStringFoldStringTransformer(uint32_t aFlags)
    : wsfstFlags(aFlags) {
  // The checks run from specific to general so that the message fits the cause. Flags 0x2010 fail
  // on the ligature bit, while 0x110 passes that test and is refused with $100, the part outside
  // the mask. The last test can then assume that only known bits remain.
  if (aFlags == 0) RefuseFoldFlags("TzbWideStringFoldStringTransformer needs a folding flag");
  if (aFlags & MAP_EXPAND_LIGATURES)
    RefuseFoldFlags("MAP_EXPAND_LIGATURES is not supported by TzbWideStringFoldStringTransformer");
  if (aFlags & ~kFoldFlags)
    RefuseFoldFlags(Format("The folding flags $%x are not supported by "
                           "TzbWideStringFoldStringTransformer",
                           {aFlags & ~kFoldFlags}));
  if ((aFlags & MAP_PRECOMPOSED) && (aFlags & MAP_COMPOSITE))
    RefuseFoldFlags("MAP_PRECOMPOSED and MAP_COMPOSITE cannot be combined");
}

HRESULT TzbWideStringFoldStringTransformer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringTransformer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideString TzbWideStringFoldStringTransformer::Transform(const TzbWideString& a) {
  if (a.empty()) return {};
  // ICU string lengths are int32_t, so a longer text has to be refused before the cast below.
  if (a.size() > static_cast<size_t>(INT32_MAX)) RaiseFoldError(1);
  icu::UnicodeString text(a.data(), static_cast<int32_t>(a.size()));
  // The order of the steps affects the result. Zone folding can produce a base character and a
  // combining mark that only the later normalisation joins: halfwidth U+FF76 U+FF9E becomes U+30AB
  // U+3099, which MAP_PRECOMPOSED then composes to U+30AC.
  if (wsfstFlags & MAP_FOLDCZONE) FoldCompatibilityZone(text);
  if (wsfstFlags & MAP_FOLDDIGITS) FoldDigits(text);
  if (wsfstFlags & (MAP_PRECOMPOSED | MAP_COMPOSITE)) {
    // Both branches name the "nfc" data because the mode picks the direction: UNORM2_COMPOSE gives
    // NFC and UNORM2_DECOMPOSE gives NFD from the same tables.
    const icu::Normalizer2& n = (wsfstFlags & MAP_PRECOMPOSED)
                                    ? Normalizer(UNORM2_COMPOSE, "nfc")
                                    : Normalizer(UNORM2_DECOMPOSE, "nfc");
    UErrorCode status = U_ZERO_ERROR;
    text = n.normalize(text, status);
    if (U_FAILURE(status)) RaiseFoldError(2);
  }
  // The length is passed explicitly, as the ICU buffer need not end in a zero unit and the text
  // may contain U+0000.
  return TzbWideString(text.getBuffer(), static_cast<size_t>(text.length()));
}

TzbWideStringLocaleMappingTransformer::TzbWideStringLocaleMappingTransformer(uint32_t aLocale,
                                                                             uint32_t aFlags)
    : wslmtLocale(aLocale), wslmtFlags(aFlags) {
  // A sort key is a sequence of bytes for comparison and not text, so it cannot serve as a
  // transformed string.
  if (aFlags & LCMAP_SORTKEY)
    throw EzbWideStringLocaleMappingTransformerException(
        zbErr::NotSupported, "LCMAP_SORTKEY is not supported by TzbWideStringLocaleMappingTransformer");
  // Mapping the empty text checks the flags only: refused flags fail here,
  // not on the first token.
  zbWideLCMapString(std::u16string_view(), aLocale, aFlags);
}

HRESULT TzbWideStringLocaleMappingTransformer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringTransformer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideString TzbWideStringLocaleMappingTransformer::Transform(const TzbWideString& a) {
  // An empty text needs no mapping; the constructor has already had the flags checked, so nothing
  // is missed by returning early.
  if (a.empty()) return {};
  return zbWideLCMapString(a, wslmtLocale, wslmtFlags);
}

TzbWideStringLowerCaseTransformer::TzbWideStringLowerCaseTransformer(uint32_t aLocale)
    : TzbWideStringLocaleMappingTransformer(aLocale, LCMAP_LOWERCASE) {}

TzbWideStringUpperCaseTransformer::TzbWideStringUpperCaseTransformer(uint32_t aLocale)
    : TzbWideStringLocaleMappingTransformer(aLocale, LCMAP_UPPERCASE) {}

TzbWideStringTruncateTransformer::TzbWideStringTruncateTransformer(int32_t aMaxLength)
    : wsttMaxLength(aMaxLength) {
  // Transform casts the maximum to size_t, where a negative value would become a huge length and
  // switch truncation off.
  if (aMaxLength < 0)
    throw EzbBaseException(zbErr::InvalidParameter,
                           "TzbWideStringTruncateTransformer: negative maximum length %d",
                           {aMaxLength});
}

HRESULT TzbWideStringTruncateTransformer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringTransformer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideString TzbWideStringTruncateTransformer::Transform(const TzbWideString& a) {
  size_t n = static_cast<size_t>(wsttMaxLength);
  if (a.size() <= n) return a;
  // With a maximum of 3, "ab" followed by a surrogate pair has 4 units. The third unit is the lead
  // half of the pair, so n drops to 2 and "ab" is returned. The n > 0 test keeps a maximum of 0
  // from reading before the start.
  if (n > 0 && U16_IS_LEAD(a[n - 1])) --n;
  return a.substr(0, n);
}

TzbWideStringTransformerHub::TzbWideStringTransformerHub(
    std::vector<TzbIntf<IzbWideStringTransformer>> aTransformers)
    : wsthTransformers(std::move(aTransformers)) {}

HRESULT TzbWideStringTransformerHub::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbWideStringTransformer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbWideString TzbWideStringTransformerHub::Transform(const TzbWideString& a) {
  // Starts from the input, so a hub with no transformers returns the text unchanged. Nil entries
  // are skipped.
  TzbWideString result = a;
  for (const TzbIntf<IzbWideStringTransformer>& t : wsthTransformers)
    if (t) result = t->Transform(result);
  return result;
}

// ---------------------------------------------------------------------------
// TzbWideStrings

TzbWideStrings::TzbWideStrings(TzbIntf<IzbWideStringComparer> aComparer,
                               TzbIntf<IzbWideStringTransformer> aTransformer)
    : wsComparer(std::move(aComparer)), wsTransformer(std::move(aTransformer)) {
  // Filling in defaults here lets CompareStrings and TransformString call through both members
  // without a nil test.
  if (!wsComparer) wsComparer = TzbIntf<IzbWideStringComparer>(zbNew<TzbWideStringByteComparer>());
  if (!wsTransformer)
    wsTransformer = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringNullTransformer>());
}

TzbWideStrings::~TzbWideStrings() = default;

void TzbWideStrings::IndexError(int32_t aIndex) {
  throw EStringListError(Format("List index out of bounds (%d)", {aIndex}));
}

void TzbWideStrings::SortedError() {
  throw EStringListError("Operation not allowed on sorted list");
}

void TzbWideStrings::Assign(TPersistent* aSource) {
  // A source of another class, or nil, is left to the base class to handle.
  auto* source = dynamic_cast<TzbWideStrings*>(aSource);
  if (!source) {
    TzbPersistent::Assign(aSource);
    return;
  }
  // Clear would empty the source before it was read if a list were assigned to itself.
  if (source == this) return;
  // The bracket pattern used throughout this class: EndUpdate has to run on the exception path
  // too, or the count would stay above zero and later changes would go unannounced. Brackets
  // opened inside this one, as by AddStrings, only raise and lower the count.
  BeginUpdate();
  try {
    Clear();
    AddStrings(*source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbWideStrings::Assign(const TStringList& aSource) {
  BeginUpdate();
  try {
    Clear();
    AddStrings(aSource);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbWideStrings::AssignTo(TPersistent* aDest) {
  // Turns the copy round so that the destination fills itself through its own Assign, with its own
  // transformer, order and duplicate rule.
  if (auto* dest = dynamic_cast<TzbWideStrings*>(aDest)) {
    dest->Assign(this);
    return;
  }
  TzbPersistent::AssignTo(aDest);
}

void TzbWideStrings::AssignTo(TStringList& aDest) {
  aDest.BeginUpdate();
  try {
    aDest.Clear();
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i)
      aDest.AddObject(zbWideStringArrayToString(wsGetString(i)), wsGetObject(i));
  } catch (...) {
    aDest.EndUpdate();
    throw;
  }
  aDest.EndUpdate();
}

// General replacement built from Delete and InsertObject. The object is read first because Delete
// drops it together with the string. TzbWideStringList overrides this to replace the text in
// place.
void TzbWideStrings::wsPutString(int32_t aIndex, const TzbWideString& a) {
  TObject* object = wsGetObject(aIndex);
  BeginUpdate();
  try {
    Delete(aIndex);
    InsertObject(aIndex, a, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TzbWideString TzbWideStrings::GetText() { return GetSeparatedText(u'\u2028'); }

void TzbWideStrings::SetText(const TzbWideString& aText) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    const size_t n = aText.size();
    // Each pass takes the text up to the next break. "a\n\nb" gives "a", "" and "b", since two
    // adjacent breaks enclose an empty line; "a\n" gives only "a", because start then equals n and
    // the loop ends. Items go in through Add, so a sorted list places them by its own order and
    // duplicate rule.
    while (start < n) {
      size_t end = start;
      auto isBreak = [](char16_t c) {
        return c == 0 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x2028 ||
               c == 0x2029;
      };
      while (end < n && !isBreak(aText[end])) ++end;
      Add(aText.substr(start, end - start));
      // Steps over the CR of a CR LF pair, so that start lands behind the LF and the pair counts
      // as one break. Without this, "a\r\nb" would yield an extra empty item.
      if (end < n && aText[end] == 0x0D && end + 1 < n && aText[end + 1] == 0x0A) ++end;
      start = end + 1;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int8_t TzbWideStrings::CompareStrings(const TzbWideString& a, const TzbWideString& b) {
  return wsComparer->Compare(a, b);
}

TzbWideString TzbWideStrings::TransformString(const TzbWideString& a) {
  return wsTransformer->Transform(a);
}

// The new index is the count before the insertion, which holds for an append. A list that picks
// its own position has to override this, as TzbWideStringList does.
int32_t TzbWideStrings::Add(const TzbWideString& a) {
  const int32_t result = GetCount();
  Insert(result, a);
  return result;
}

int32_t TzbWideStrings::Add(std::string_view a, uint16_t aCodePage) {
  return Add(FromCodePage(a, aCodePage));
}

int32_t TzbWideStrings::AddObject(const TzbWideString& a, TObject* aObject) {
  const int32_t result = Add(a);
  wsPutObject(result, aObject);
  return result;
}

int32_t TzbWideStrings::AddObject(std::string_view a, uint16_t aCodePage, TObject* aObject) {
  return AddObject(FromCodePage(a, aCodePage), aObject);
}

void TzbWideStrings::Insert(int32_t aIndex, std::string_view a, uint16_t aCodePage) {
  Insert(aIndex, FromCodePage(a, aCodePage));
}

void TzbWideStrings::InsertObject(int32_t aIndex, const TzbWideString& a, TObject* aObject) {
  // The string goes in first so that the index exists when wsPutObject is called. Where
  // wsPutObject is not overridden, the object is dropped.
  Insert(aIndex, a);
  wsPutObject(aIndex, aObject);
}

void TzbWideStrings::InsertObject(int32_t aIndex, std::string_view a, uint16_t aCodePage,
                                  TObject* aObject) {
  InsertObject(aIndex, FromCodePage(a, aCodePage), aObject);
}

void TzbWideStrings::AddStrings(const TStringList& aStrings) {
  BeginUpdate();
  try {
    for (int i = 0; i < aStrings.Count(); ++i)
      AddObject(zbStringToWideStringArray(aStrings.Strings(i)), aStrings.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbWideStrings::AddStrings(TzbWideStrings& aStrings) {
  // Strings read from the source are in that list's transformed form and pass through this list's
  // transformer as they are added.
  BeginUpdate();
  try {
    // Read first: adding to itself must not chase its own growth.
    const int32_t n = aStrings.GetCount();
    for (int32_t i = 0; i < n; ++i) AddObject(aStrings.wsGetString(i), aStrings.wsGetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbWideStrings::Exchange(int32_t aIndex1, int32_t aIndex2) {
  BeginUpdate();
  try {
    // Both halves of the first item are saved before it is overwritten. The overwriting goes
    // through wsPutString, which may transform stored text once more; the TzbWideStringList
    // override swaps items and avoids that.
    const TzbWideString s1 = wsGetString(aIndex1);
    TObject* o1 = wsGetObject(aIndex1);
    wsPutString(aIndex1, wsGetString(aIndex2));
    wsPutObject(aIndex1, wsGetObject(aIndex2));
    wsPutString(aIndex2, s1);
    wsPutObject(aIndex2, o1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// aNewIndex is the position after the removal. With a, b, c, Move(0, 2) deletes a, leaving b, c,
// and inserts it at 2 to give b, c, a.
void TzbWideStrings::Move(int32_t aCurIndex, int32_t aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  BeginUpdate();
  try {
    const TzbWideString s = wsGetString(aCurIndex);
    TObject* o = wsGetObject(aCurIndex);
    Delete(aCurIndex);
    InsertObject(aNewIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TzbWideString TzbWideStrings::GetSeparatedText(const TzbWideString& aSeparator) {
  TzbWideString result;
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) result += aSeparator;
    result += wsGetString(i);
  }
  return result;
}

int32_t TzbWideStrings::IndexOf(const TzbWideString& a) {
  // The probe is transformed once, before the loop, and then compared with the stored strings in
  // order, so the first match is returned.
  const TzbWideString t = TransformString(a);
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (CompareStrings(wsGetString(i), t) == 0) return i;
  return -1;
}

int32_t TzbWideStrings::IndexOfObject(const TObject* aObject) {
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (wsGetObject(i) == aObject) return i;
  return -1;
}

int32_t TzbWideStrings::IndexOfName(const TzbWideString& aName) {
  const TzbWideString t = TransformString(aName);
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const TzbWideString s = wsGetString(i);
    // Items without "=" are passed over, even when their whole text equals the name. An item that
    // begins with "=" has an empty name and can be found by one.
    const size_t eq = s.find(u'=');
    if (eq != TzbWideString::npos && CompareStrings(s.substr(0, eq), t) == 0) return i;
  }
  return -1;
}

TzbWideString TzbWideStrings::wsGetName(int32_t aIndex) {
  const TzbWideString s = wsGetString(aIndex);
  const size_t eq = s.find(u'=');
  return eq == TzbWideString::npos ? TzbWideString() : s.substr(0, eq);
}

TzbWideString TzbWideStrings::wsGetValue(const TzbWideString& aName) {
  const int32_t i = IndexOfName(aName);
  if (i < 0) return {};
  // After the stored "=", not after length(aName) + 1 units: the transformer
  // may have changed the name's length.
  const TzbWideString s = wsGetString(i);
  // IndexOfName returns only items that contain "=", so find cannot fail here and the + 1 starts
  // right behind it.
  return s.substr(s.find(u'=') + 1);
}

void TzbWideStrings::wsSetValue(const TzbWideString& aName, const TzbWideString& aValue) {
  const int32_t i = IndexOfName(aName);
  // An empty value means removal; when the name is not found either, nothing changes.
  if (aValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  const TzbWideString item = aName + u'=' + aValue;
  if (i >= 0)
    wsPutString(i, item);
  else
    Add(item);
}

bool TzbWideStrings::Equals(TzbWideStrings& aOther) {
  const int32_t n = GetCount();
  // Comparing counts first keeps the loop within both lists. Equality is judged by this list's
  // comparer, not by the other's, so swapping the two lists can give a different answer when their
  // comparers differ.
  if (n != aOther.GetCount()) return false;
  for (int32_t i = 0; i < n; ++i)
    if (CompareStrings(wsGetString(i), aOther.wsGetString(i)) != 0) return false;
  return true;
}

void TzbWideStrings::BeginUpdate() {
  // The state is announced before the count rises, because Changing stays silent while the count
  // is above zero. Only the outermost bracket gets here with a count of 0.
  if (wsUpdateCount == 0) SetUpdateState(true);
  ++wsUpdateCount;
}

void TzbWideStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go negative. The
  // decrement comes before the notification for the same reason as in BeginUpdate: Changed fires
  // only at a count of zero.
  if (wsUpdateCount <= 0) return;
  --wsUpdateCount;
  if (wsUpdateCount == 0) SetUpdateState(false);
}

void TzbWideStrings::LoadFromFile(const std::string& aFileName, bool aForceUnicode,
                                  uint16_t aCodePage) {
  TFileStream stream(aFileName, fmOpenRead);
  LoadFromStream(stream, aForceUnicode, aCodePage);
}

namespace {

TzbWideString Utf16FromBytes(const std::vector<uint8_t>& aBytes, size_t aStart, bool aBigEndian) {
  // aStart must not exceed the size, as the subtraction is unsigned. With aStart 2, the bytes FF
  // FE 41 leave one byte, which is no whole code unit, and raise.
  if ((aBytes.size() - aStart) % 2 != 0)
    throw EzbBaseException(zbErr::IncompatibleStream,
                           "The UTF-16 text has an odd number of bytes (%d)",
                           {static_cast<int64_t>(aBytes.size() - aStart)});
  TzbWideString text((aBytes.size() - aStart) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b0 = aBytes[aStart + 2 * i];
    const uint8_t b1 = aBytes[aStart + 2 * i + 1];
    // Units are put together by shifting, so the result does not depend on the machine's byte
    // order: bytes 41 00 give U+0041 as little-endian and U+4100 as big-endian.
    text[i] = aBigEndian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
  }
  return text;
}

}  // namespace

void TzbWideStrings::LoadFromStream(TStream& aStream, bool aForceUnicode, uint16_t aCodePage) {
  // The stream's own size bounds what is read.
  const int32_t position = aStream.Position();
  const int32_t size = aStream.Size();
  // A position at or past the end gives an empty buffer, and the list then ends up empty.
  std::vector<uint8_t> bytes(static_cast<size_t>(size > position ? size - position : 0));
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TzbWideString text;
  // A byte order mark outranks both aForceUnicode and aCodePage, and it is left out of the text by
  // starting at byte 2.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    text = Utf16FromBytes(bytes, 2, false);
  else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
    text = Utf16FromBytes(bytes, 2, true);
  else if (aForceUnicode)
    text = Utf16FromBytes(bytes, 0, false);
  else
    text = zbBytesToWideString(bytes.data(), static_cast<int32_t>(bytes.size()),
                               ResolveCodePage(aCodePage));
  // Decoding is complete before the list is touched, so malformed UTF-16 raises while the old
  // items are still in place.
  BeginUpdate();
  try {
    SetText(text);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbWideStrings::SaveToFile(const std::string& aFileName, bool aUnicode, bool aWithBOM,
                                uint16_t aCodePage) {
  TFileStream stream(aFileName, fmCreate);
  SaveToStream(stream, aUnicode, aWithBOM, aCodePage);
}

void TzbWideStrings::SaveToStream(TStream& aStream, bool aUnicode, bool aWithBOM,
                                  uint16_t aCodePage) {
  if (!aUnicode) {
    const std::string bytes =
        zbWideStringToString(GetSeparatedText(u"\r\n"), ResolveCodePage(aCodePage));
    // WriteBuffer takes an int32_t length, so a larger result is refused before the cast.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Stream write error");
    if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return;
  }
  const TzbWideString text = GetText();
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  // With the mark requested, an empty list still writes the two bytes FF FE; without it nothing is
  // written.
  if (aWithBOM) bytes.insert(bytes.end(), {0xFF, 0xFE});
  for (char16_t c : text) {
    // The low byte goes first on any machine, to agree with the FF FE mark: "A" is written as 41
    // 00.
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Stream write error");
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool TzbWideStrings::wsPropertyStored(TzbWideStrings* aAncestor) {
  if (aAncestor) return !Equals(*aAncestor);
  return GetCount() > 0;
}

void TzbWideStrings::wsWriteProperty(TzbWriter& aWriter) { aWriter.WriteWideString(GetText()); }

void TzbWideStrings::wsReadProperty(TzbReader& aReader) {
  const TValueType kind = aReader.NextValue();
  // The three 8-bit kinds are read as a string and widened; any other kind is left to
  // ReadWideString. Either way SetText replaces the current items.
  if (kind == vaString || kind == vaLString || kind == vaUTF8String)
    SetText(zbStringToWideStringArray(aReader.ReadString()));
  else
    SetText(aReader.ReadWideString());
}

// ---------------------------------------------------------------------------
// TzbWideStringList

TzbWideStringList::TzbWideStringList(TzbIntf<IzbWideStringComparer> aComparer,
                                     TzbIntf<IzbWideStringTransformer> aTransformer)
    : TzbWideStrings(std::move(aComparer), std::move(aTransformer)) {}

TzbWideStringList::~TzbWideStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  wslList.clear();
  wslCount = 0;
}

void TzbWideStringList::CheckIndex(int32_t aIndex) const {
  // The unsigned cast catches negative indexes with the same comparison: -1 becomes 4294967295.
  // The limit is wslCount and not the vector's size, since the slots beyond the count are spare
  // capacity.
  if (static_cast<uint32_t>(aIndex) >= static_cast<uint32_t>(wslCount)) IndexError(aIndex);
}

void TzbWideStringList::Changed() {
  // Silent inside an update bracket; EndUpdate calls this again through SetUpdateState when the
  // outermost bracket closes.
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TzbWideStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TzbWideStringList::SetUpdateState(bool aUpdating) {
  if (aUpdating)
    Changing();
  else
    Changed();
}

void TzbWideStringList::SetCapacity(int32_t aValue) {
  if (aValue < 0) throw EStringListError(Format("List capacity out of bounds (%d)", {aValue}));
  // The vector's size is the capacity, and wslCount tells how many leading slots are in use. The
  // count is lowered together with the size so that it never points past the vector.
  if (aValue < wslCount) wslCount = aValue;
  wslList.resize(static_cast<size_t>(aValue));
}

TzbWideString TzbWideStringList::wsGetString(int32_t aIndex) {
  CheckIndex(aIndex);
  return wslList[static_cast<size_t>(aIndex)].FString;
}

void TzbWideStringList::wsPutString(int32_t aIndex, const TzbWideString& a) {
  if (wslSorted) SortedError();
  CheckIndex(aIndex);
  // The text is transformed before Changing, so a transformer that raises leaves the item as it
  // was and no notification is sent.
  TzbWideString stored = TransformString(a);
  Changing();
  wslList[static_cast<size_t>(aIndex)].FString = std::move(stored);
  Changed();
}

TObject* TzbWideStringList::wsGetObject(int32_t aIndex) {
  CheckIndex(aIndex);
  return wslList[static_cast<size_t>(aIndex)].FObject;
}

void TzbWideStringList::wsPutObject(int32_t aIndex, TObject* aObject) {
  // Allowed on a sorted list, because objects play no part in the order.
  CheckIndex(aIndex);
  Changing();
  wslList[static_cast<size_t>(aIndex)].FObject = aObject;
  Changed();
}

void TzbWideStringList::Clear() {
  // Returns without notifying only when there are neither items nor spare slots. An empty list
  // with capacity left still releases it and notifies.
  if (wslCount == 0 && wslList.empty()) return;
  Changing();
  wslList.clear();
  wslList.shrink_to_fit();
  wslCount = 0;
  Changed();
}

void TzbWideStringList::InsertItem(int32_t aIndex, TzbWideString&& aStored, TObject* aObject) {
  // Callers pass an index from 0 to wslCount and text that is already transformed; neither is
  // checked again here. In a sorted list the index must also be the one Find gave, or later
  // searches would miss items.
  Changing();
  if (wslCount == GetCapacity()) {
    if (wslCount == INT32_MAX) throw EStringListError(Format("List capacity out of bounds (%d)", {wslCount}));
    const int32_t capacity = GetCapacity();
    // Growth is 4 slots up to a capacity of 8, 16 up to 64, then a quarter: 0, 4, 8, 12, 28, 44,
    // 60, 76, 95. The sum is formed in 64 bits and capped, since near INT32_MAX an int32_t would
    // overflow.
    const int32_t delta = capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
    const int64_t grown = static_cast<int64_t>(capacity) + delta;
    wslList.resize(static_cast<size_t>(grown > INT32_MAX ? INT32_MAX : grown));
  }
  // Taken after the resize, which may move the storage and invalidate earlier iterators. Moving
  // from the back shifts the tail up one slot without overwriting items not yet moved; for an
  // append the range is empty.
  const auto at = wslList.begin() + aIndex;
  std::move_backward(at, wslList.begin() + wslCount, wslList.begin() + wslCount + 1);
  at->FString = std::move(aStored);
  at->FObject = aObject;
  ++wslCount;
  Changed();
}

int32_t TzbWideStringList::AddObject(const TzbWideString& a, TObject* aObject) {
  int32_t index = wslCount;
  if (wslSorted) {
    // Find transforms the text itself, so it gets the raw string. It sets index to the match or to
    // the insertion position, and an accepted duplicate is placed right before the match. When a
    // duplicate is ignored, the existing item keeps its own object and aObject is not stored. An
    // unsorted list skips the search and does not apply the duplicate rule.
    if (Find(a, index)) {
      if (wslDuplicates == zbdupIgnore) return index;
      if (wslDuplicates == zbdupError)
        throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, TransformString(a), aObject);
  return index;
}

int32_t TzbWideStringList::Add(const TzbWideString& a) { return AddObject(a, nullptr); }

void TzbWideStringList::Insert(int32_t aIndex, const TzbWideString& a) {
  InsertObject(aIndex, a, nullptr);
}

void TzbWideStringList::InsertObject(int32_t aIndex, const TzbWideString& a, TObject* aObject) {
  if (wslSorted) SortedError();
  // An index equal to the count is valid here and appends, unlike in CheckIndex.
  if (static_cast<uint32_t>(aIndex) > static_cast<uint32_t>(wslCount)) IndexError(aIndex);
  InsertItem(aIndex, TransformString(a), aObject);
}

void TzbWideStringList::Delete(int32_t aIndex) {
  CheckIndex(aIndex);
  Changing();
  const auto at = wslList.begin() + aIndex;
  // Closes the gap by moving the later items down one slot, which keeps a sorted list sorted, so
  // no sorted check is needed. The capacity does not change.
  std::move(at + 1, wslList.begin() + wslCount, at);
  --wslCount;
  // Resets the slot now beyond the count, so that spare capacity keeps neither old text nor an
  // object pointer.
  wslList[static_cast<size_t>(wslCount)] = TzbWideStringItem();
  Changed();
}

void TzbWideStringList::Exchange(int32_t aIndex1, int32_t aIndex2) {
  if (wslSorted) SortedError();
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  Changing();
  std::swap(wslList[static_cast<size_t>(aIndex1)], wslList[static_cast<size_t>(aIndex2)]);
  Changed();
}

void TzbWideStringList::Move(int32_t aCurIndex, int32_t aNewIndex) {
  if (wslSorted) SortedError();
  CheckIndex(aCurIndex);
  CheckIndex(aNewIndex);
  if (aCurIndex == aNewIndex) return;
  Changing();
  const auto from = wslList.begin() + aCurIndex;
  const auto to = wslList.begin() + aNewIndex;
  // Rotation shifts the items in between by one and keeps their order. With a, b, c, moving 0 to 2
  // gives b, c, a, and moving 2 to 0 gives c, a, b. The end iterator is exclusive, hence the + 1.
  if (aCurIndex < aNewIndex)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  Changed();
}

void TzbWideStringList::wsSetValue(const TzbWideString& aName, const TzbWideString& aValue) {
  // A sorted list cannot take the new text in place: the item moves to
  // where its new text sorts. Never an empty item left behind.
  const int32_t i = IndexOfName(aName);
  // The base version handles deletion, new names and unsorted lists. Only replacing an item of a
  // sorted list needs the steps below, as wsPutString would raise there.
  if (aValue.empty() || i < 0 || !wslSorted) {
    TzbWideStrings::wsSetValue(aName, aValue);
    return;
  }
  TObject* object = wsGetObject(i);
  BeginUpdate();
  try {
    // The old item goes first, so that it is not taken for a duplicate of its own replacement. Its
    // object was read above and travels with the new text.
    Delete(i);
    AddObject(aName + u'=' + aValue, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int32_t TzbWideStringList::IndexOf(const TzbWideString& a) {
  // The unsorted scan returns the first match. The sorted search returns whichever equal item it
  // meets first, which need not be the lowest index when duplicates are accepted.
  if (!wslSorted) return TzbWideStrings::IndexOf(a);
  int32_t index = -1;
  return Find(a, index) ? index : -1;
}

bool TzbWideStringList::Find(const TzbWideString& a, int32_t& aIndex) {
  // The order must be the one produced by CompareStrings, so the result is meaningful only while
  // the items are sorted. With b, d, f and the probe e, mid 1 is too small, mid 2 too large, and
  // the search ends with lo = 2, the place before f. An empty list gives 0.
  const TzbWideString t = TransformString(a);
  int32_t lo = 0;
  int32_t hi = wslCount - 1;
  while (lo <= hi) {
    // The sum is formed in 64 bits because two large int32_t indexes could overflow.
    const int32_t mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
    const int8_t c = CompareStrings(wslList[static_cast<size_t>(mid)].FString, t);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      aIndex = mid;
      return true;
    }
  }
  aIndex = lo;
  return false;
}

void TzbWideStringList::QuickSort(int32_t aLeft, int32_t aRight) {
  // Recurses into the smaller part only, so the depth stays logarithmic.
  while (aLeft < aRight) {
    int32_t i = aLeft;
    int32_t j = aRight;
    // p is the index of the pivot and not a copy of its text, so it has to follow the pivot
    // whenever a swap moves it. Sorting c, a, b starts with p = 1 (a); swapping slots 0 and 1
    // gives a, c, b and sets p to 0.
    int32_t p = static_cast<int32_t>((static_cast<int64_t>(aLeft) + aRight) / 2);
    do {
      // Neither scan tests its bounds: the pivot, or items swapped earlier, stop them. This
      // depends on a consistent comparer that returns 0 for a text against itself; otherwise i or
      // j could leave the range.
      while (CompareStrings(wslList[static_cast<size_t>(i)].FString,
                            wslList[static_cast<size_t>(p)].FString) < 0)
        ++i;
      while (CompareStrings(wslList[static_cast<size_t>(j)].FString,
                            wslList[static_cast<size_t>(p)].FString) > 0)
        --j;
      if (i <= j) {
        if (i != j) std::swap(wslList[static_cast<size_t>(i)], wslList[static_cast<size_t>(j)]);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // After partitioning, aLeft..j and i..aRight remain. The larger one becomes the new range of
    // the outer loop.
    if (j - aLeft < aRight - i) {
      if (aLeft < j) QuickSort(aLeft, j);
      aLeft = i;
    } else {
      if (i < aRight) QuickSort(i, aRight);
      aRight = j;
    }
  }
}

void TzbWideStringList::Sort() {
  // A list flagged as sorted is taken to be in order already. Sorting does not set the flag, so
  // later additions to an unsorted list still go to the end. Equal items may change their relative
  // order.
  if (wslSorted || wslCount < 2) return;
  Changing();
  QuickSort(0, wslCount - 1);
  Changed();
}

void TzbWideStringList::SetSorted(bool aValue) {
  if (aValue == wslSorted) return;
  // Sort has to run before the flag is set, since it returns at once on a flagged list. Equal
  // items already in the list stay, whatever the duplicate rule says.
  if (aValue) Sort();
  wslSorted = aValue;
}

/*
 * Turns a list of full-text tokens, each a text with a distance, into a new list by splitting,
 * case mapping, folding or replacing. A hub holds named filters and runs them in sequence, and
 * because a hub is itself a filter, hubs can nest. The separator, locale-mapping and fold-string
 * bases do the shared work of FilterTokens and leave the separator test or the flags to their
 * subclasses. Setters and list changes call CheckReadOnly before they touch anything. Saving and
 * loading are layered: each class handles its base's section first and then its own, so both sides
 * must keep the same order.
 */
#include "dictionary/zbsdTokenFilter.h"

#include <algorithm>
#include <utility>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "foundation/zbllWideStringList.h"

namespace {

// Written by each class level after its base's section, so one saved filter holds several of
// these, and each LoadFromReader reads back just the one of its own level.
constexpr int32_t kSectionVersion = 1;

// The 55 categories a set can hold.
constexpr TzbCharacterCategories kAllCategories =
    (TzbCharacterCategories{1} << (ccAssigned + 1)) - 1;
// Seven bytes are 56 bits, enough for the 55 categories; the one bit left over is masked off on
// loading.
constexpr int32_t kCategorySetBytes = 7;

// These objects exist for what their constructors do during static initialization; nothing below
// refers to them by name. A new concrete filter class needs its own line here, while the
// separator, locale-mapping and fold-string bases have none.
const TzbRegistration<TzbTokenFilterHubDescriptor> sTokenFilterHubRegistration;
const TzbRegistration<TzbWideCharSeparatorTokenFilterDescriptor> sWideCharSeparatorRegistration;
const TzbRegistration<TzbCategorySeparatorTokenFilterDescriptor> sCategorySeparatorRegistration;
const TzbRegistration<TzbLowercaseLocaleMappingTokenFilterDescriptor> sLowercaseRegistration;
const TzbRegistration<TzbUppercaseLocaleMappingTokenFilterDescriptor> sUppercaseRegistration;
const TzbRegistration<TzbCustomLocaleMappingTokenFilterDescriptor> sCustomLocaleMappingRegistration;
const TzbRegistration<TzbPreComposeFoldStringTokenFilterDescriptor> sPreComposeRegistration;
const TzbRegistration<TzbDecomposeFoldStringTokenFilterDescriptor> sDecomposeRegistration;
const TzbRegistration<TzbCustomFoldStringTokenFilterDescriptor> sCustomFoldStringRegistration;
const TzbRegistration<TzbStringReplaceTokenFilterDescriptor> sStringReplaceRegistration;

// Flags are written as the unsigned value they are, so that a value above
// the signed range takes the 64-bit form.
uint32_t ReadFlags(TzbReader& aReader, bool& aValid) {
  // Read as 64 bits because flags with the top bit set, such as 0x80000000, arrive as 2147483648,
  // which a signed 32-bit read could not hold.
  const int64_t value = aReader.ReadInt64();
  aValid = value >= 0 && value <= 0xFFFFFFFF;
  // The result means something only when aValid is true: a stored -1 would come out of this cast
  // as 0xFFFFFFFF. The caller has to test aValid before it keeps the value.
  return static_cast<uint32_t>(value);
}

// Gives one token for each token received, in the same order and with its distance untouched. A
// text that the transformer makes empty still keeps its place in the list.
TzbFulltextTokens Transformed(const TzbFulltextTokens& aTokens,
                              IzbWideStringTransformer& aTransformer) {
  TzbFulltextTokens result;
  result.reserve(aTokens.size());
  for (const TzbFulltextToken& token : aTokens)
    result.push_back({aTransformer.Transform(token.Text), token.Distance});
  return result;
}

// Folds only A to Z, so "ABC" equals "abc" but an accented capital differs from its small letter.
// ReplacePattern folds through the system case mapping instead, so the two kinds of
// case-insensitive match can disagree outside ASCII.
bool SameAsciiText(std::u16string_view a, std::u16string_view b) noexcept {
  // Equal lengths are what lets the loop index b with a's bounds.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Replaces the first or every occurrence of aOld. The case-insensitive
// search runs on upper-cased copies: the simple case mapping maps one code
// unit to one, so positions carry over to the token itself.
TzbWideString ReplacePattern(const TzbWideString& aText, const TzbWideString& aOld,
                             const TzbWideString& aNew, bool aAll, bool aIgnoreCase) {
  // An empty pattern must not reach the loop: find would match it at every position without moving
  // on, and replacing all occurrences would not end.
  if (aOld.empty() || aText.empty()) return aText;
  // Locale 0 is used here, not the locale of the index, so matching does not depend on locale
  // settings.
  const TzbWideString text = aIgnoreCase ? zbWideLCMapString(aText, 0, LCMAP_UPPERCASE) : aText;
  const TzbWideString old = aIgnoreCase ? zbWideLCMapString(aOld, 0, LCMAP_UPPERCASE) : aOld;
  TzbWideString result;
  size_t from = 0;
  for (;;) {
    // The search goes on behind the match in the source text, so inserted text is not searched
    // again. Replacing all "x" by "--" in "aXbxc" while ignoring case searches "AXBXC", matches at
    // 1 and 3 and gives "a--b--c". Overlaps are not matched twice: "aaa" with "aa" replaced by "b"
    // gives "ba".
    const size_t at = text.find(old, from);
    if (at == TzbWideString::npos) break;
    // Copied from aText and not from the upper-cased copy, so that the parts that did not match
    // keep their case.
    result.append(aText, from, at - from);
    result += aNew;
    from = at + old.size();
    if (!aAll) break;
  }
  // Adds what follows the last match, or the whole text when there was none. After a match at the
  // very end, from equals the length, which append accepts and which adds nothing.
  result.append(aText, from, TzbWideString::npos);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseTokenFilterDescriptor

TzbBaseTokenFilterDescriptor::TzbBaseTokenFilterDescriptor(TPersistent* aParent)
    : TzbBaseTokenSourceDescriptor(aParent) {}

// The default hands the tokens on unchanged; filters that alter tokens override it.
TzbFulltextTokens TzbBaseTokenFilterDescriptor::FilterTokens(const TzbFulltextTokens& aTokens) {
  return aTokens;
}

void TzbBaseTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenSourceDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

// ---------------------------------------------------------------------------
// TzbTokenFilterHubDescriptor

TzbTokenFilterHubDescriptor::TzbTokenFilterHubDescriptor(TPersistent* aParent)
    : TzbBaseTokenFilterDescriptor(aParent) {}

// Clears the list directly instead of through Clear(), whose CheckReadOnly could raise, and an
// exception must not leave a destructor. The filters go while the hub that is their parent still
// exists.
TzbTokenFilterHubDescriptor::~TzbTokenFilterHubDescriptor() { tfhdTokenFilters.Clear(); }

TzbBaseTokenFilterDescriptor* TzbTokenFilterHubDescriptor::AddTokenFilter(
    const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass) {
  CheckReadOnly();
  // The default name is put in before the name check, so "Default" has to pass the same check as a
  // name given by the caller.
  const std::string name = aName.empty() ? std::string("Default") : aName;
  CheckNewHubEntryName(tfhdTokenFilters, name);
  if (!aTokenFilterClass)
    aTokenFilterClass = TzbTokenFilterClass::For<TzbWideCharSeparatorTokenFilterDescriptor>();
  // The filter is created with this hub as its parent, and only after the checks have passed, so a
  // refused name leaves no filter behind.
  return tfhdTokenFilters.Append(name, aTokenFilterClass->Create(this));
}

void TzbTokenFilterHubDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  tfhdTokenFilters.Remove(aIndex);
}

void TzbTokenFilterHubDescriptor::RemoveTokenFilter(const std::string& aName) {
  CheckReadOnly();
  // An empty name is not turned into "Default" here as AddTokenFilter does; a filter added without
  // a name has to be removed as "Default".
  if (aName.empty()) return;
  tfhdTokenFilters.Remove(tfhdTokenFilters.IndexOfName(aName));
}

void TzbTokenFilterHubDescriptor::RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor) {
  CheckReadOnly();
  tfhdTokenFilters.Remove(tfhdTokenFilters.IndexOf(aDescriptor));
}

void TzbTokenFilterHubDescriptor::Clear() {
  CheckReadOnly();
  tfhdTokenFilters.Clear();
}

TzbBaseTokenFilterDescriptor* TzbTokenFilterHubDescriptor::tfhdGetTokenFilter(int32_t aInx) const {
  CheckHubIndex(tfhdTokenFilters, aInx);
  return tfhdTokenFilters.Get(aInx);
}

const std::string& TzbTokenFilterHubDescriptor::tfhdGetTokenFilterName(int32_t aInx) const {
  CheckHubIndex(tfhdTokenFilters, aInx);
  return tfhdTokenFilters.NameAt(aInx);
}

// Runs the filters as a pipeline in list order, each taking the output of the one before. The
// order therefore matters: a replacement of "foo" that respects case finds "Foo" only if a
// lowercase filter stands ahead of it. Without filters the result is a copy of the input.
TzbFulltextTokens TzbTokenFilterHubDescriptor::FilterTokens(const TzbFulltextTokens& aTokens) {
  TzbFulltextTokens tokens = aTokens;
  for (int32_t i = 0; i < TokenFilterCount(); ++i)
    tokens = tfhdTokenFilters.Get(i)->FilterTokens(tokens);
  return tokens;
}

void TzbTokenFilterHubDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenFilterDescriptor::CheckValid(aForBuild);
  CheckHubEntries(tfhdTokenFilters, aForBuild);
}

// The class test has to come before the cast: the && chain reaches static_cast only for an item
// that really is a filter hub.
bool TzbTokenFilterHubDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenFilterDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbTokenFilterHubDescriptor::StaticClass()) &&
         tfhdTokenFilters.IsEqual(
             static_cast<const TzbTokenFilterHubDescriptor*>(aItem)->tfhdTokenFilters);
}

void TzbTokenFilterHubDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  tfhdTokenFilters.Save(aWriter, aClientVersion);
}

void TzbTokenFilterHubDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenFilterDescriptor::LoadFromReader(aReader);
  // The loaded filters replace the present ones. Clear and AddTokenFilter both check for
  // read-only, so a hub can be loaded only while it may be changed.
  Clear();
  LoadHubEntries<TzbBaseTokenFilterDescriptor>(
      aReader, "TokenFilterDescriptor",
      [this](const std::string& aName, const auto* aClass) {
        // Going through AddTokenFilter gives loaded filters the same name check and the same
        // parent as filters added by a caller.
        return AddTokenFilter(aName, aClass);
      });
}

// ---------------------------------------------------------------------------
// Separators

TzbBaseSeparatorTokenFilterDescriptor::TzbBaseSeparatorTokenFilterDescriptor(TPersistent* aParent)
    : TzbBaseTokenFilterDescriptor(aParent) {}

// Stores any value, even zero or a negative one; FilterTokens applies the lower bounds when it
// uses it.
void TzbBaseSeparatorTokenFilterDescriptor::SetSeparatorDistance(int32_t aValue) {
  CheckReadOnly();
  bstfdSeparatorDistance = aValue;
}

// Splits each token at its separators and treats a run of them as one. With a separator distance
// of 3 and a blank as separator, the token " a  b" of distance 1 gives "a" with distance 3, since
// a separator leads, and "b" with distance 3. A token made only of separators gives nothing.
TzbFulltextTokens TzbBaseSeparatorTokenFilterDescriptor::FilterTokens(
    const TzbFulltextTokens& aTokens) {
  // Fragments of one token stay at least 1 apart, so a separator distance of 0 or less still puts
  // them at successive positions.
  const int32_t fragmentDistance = std::max(bstfdSeparatorDistance, 1);
  TzbFulltextTokens result;
  for (const TzbFulltextToken& token : aTokens) {
    const TzbWideString& text = token.Text;
    // A token without separators passes whole with its own distance. An empty text also takes this
    // path, so an empty token is kept.
    if (std::none_of(text.begin(), text.end(), [this](char16_t c) { return IsSeparator(c); })) {
      result.push_back(token);
      continue;
    }
    int32_t distance = token.Distance;
    // A leading separator can raise the distance to the previous token but not lower it: distance
    // 5 with a separator distance of 3 stays 5.
    if (!text.empty() && IsSeparator(text.front()))
      distance = std::max(distance, bstfdSeparatorDistance);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && IsSeparator(text[i])) ++i;
      const size_t start = i;
      while (i < text.size() && !IsSeparator(text[i])) ++i;
      // Reached when only separators were left, as at the end of "a  "; without it an empty token
      // would be added.
      if (i == start) break;
      result.push_back({text.substr(start, i - start), distance});
      // Only the first fragment carries the distance of the original token; later ones are
      // measured from the fragment before them.
      distance = fragmentDistance;
    }
  }
  return result;
}

void TzbBaseSeparatorTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                         int32_t aClientVersion) {
  TzbBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(bstfdSeparatorDistance);
}

void TzbBaseSeparatorTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  bstfdSeparatorDistance = aReader.ReadInteger();
}

TzbWideCharSeparatorTokenFilterDescriptor::TzbWideCharSeparatorTokenFilterDescriptor(
    TPersistent* aParent)
    : TzbBaseSeparatorTokenFilterDescriptor(aParent) {}

void TzbWideCharSeparatorTokenFilterDescriptor::SetSeparatorChar(char16_t aValue) {
  CheckReadOnly();
  wcstfdSeparatorChar = aValue;
}

void TzbWideCharSeparatorTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                             int32_t aClientVersion) {
  TzbBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(static_cast<int32_t>(wcstfdSeparatorChar));
}

void TzbWideCharSeparatorTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  const int32_t value = aReader.ReadInteger();
  // Checked before the narrowing cast, which would otherwise quietly turn 0x10041 into 0x41, the
  // letter A.
  if (value < 0 || value > 0xFFFF) RaiseError(zbErr::IncompatibleStream);
  wcstfdSeparatorChar = static_cast<char16_t>(value);
}

TzbCategorySeparatorTokenFilterDescriptor::TzbCategorySeparatorTokenFilterDescriptor(
    TPersistent* aParent)
    : TzbBaseSeparatorTokenFilterDescriptor(aParent) {}

void TzbCategorySeparatorTokenFilterDescriptor::SetSeparatorCategories(
    TzbCharacterCategories aValue) {
  CheckReadOnly();
  // Bits above the last category are dropped, so the stored set fits into the seven bytes that
  // SaveToWriter writes.
  cstfdSeparatorCategories = aValue & kAllCategories;
}

// Judges one UTF-16 code unit at a time, so a character outside the basic plane is tested as two
// surrogates, not by its own category.
bool TzbCategorySeparatorTokenFilterDescriptor::IsSeparator(char16_t aChar) const {
  return zbCharInCategories(aChar, cstfdSeparatorCategories);
}

void TzbCategorySeparatorTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                             int32_t aClientVersion) {
  TzbBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  uint8_t bytes[kCategorySetBytes];
  // Lowest byte first, whatever the byte order of the machine: byte 0 holds categories 0 to 7, and
  // category 10 alone gives byte 1 the value 4.
  for (int32_t i = 0; i < kCategorySetBytes; ++i)
    bytes[i] = static_cast<uint8_t>(cstfdSeparatorCategories >> (8 * i));
  aWriter.Write(bytes, kCategorySetBytes);
}

void TzbCategorySeparatorTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  uint8_t bytes[kCategorySetBytes];
  aReader.Read(bytes, kCategorySetBytes);
  TzbCharacterCategories value = 0;
  // Widened before the shift: a plain byte is promoted to int, and shifting that by up to 48 bits
  // would be undefined.
  for (int32_t i = 0; i < kCategorySetBytes; ++i)
    value |= static_cast<TzbCharacterCategories>(bytes[i]) << (8 * i);
  cstfdSeparatorCategories = value & kAllCategories;
}

// ---------------------------------------------------------------------------
// Locale mapping

TzbBaseLocaleMappingTokenFilterDescriptor::TzbBaseLocaleMappingTokenFilterDescriptor(
    TPersistent* aParent)
    : TzbBaseTokenFilterDescriptor(aParent) {}

// Flags() and the locale in use are fetched on each call, so a change to either takes effect with
// the next call. Without a locale descriptor the mapping runs with locale 0.
TzbFulltextTokens TzbBaseLocaleMappingTokenFilterDescriptor::FilterTokens(
    const TzbFulltextTokens& aTokens) {
  const TzbLocaleDescriptor* locale = GetUsedLocaleDescriptor();
  TzbIntf<IzbWideStringTransformer> transformer(
      zbNew<TzbWideStringLocaleMappingTransformer>(locale ? locale->Locale() : 0u, Flags()));
  return Transformed(aTokens, *transformer.Get());
}

void TzbBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                             int32_t aClientVersion) {
  TzbBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

// The flag follows from the class, so the section saved by the base class does not carry it.
uint32_t TzbLowercaseLocaleMappingTokenFilterDescriptor::Flags() const { return LCMAP_LOWERCASE; }
uint32_t TzbUppercaseLocaleMappingTokenFilterDescriptor::Flags() const { return LCMAP_UPPERCASE; }

void TzbCustomLocaleMappingTokenFilterDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  clmtfdFlags = aValue;
}

void TzbCustomLocaleMappingTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                               int32_t aClientVersion) {
  TzbBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  // Widened from unsigned, so that 0x80000000 is written as 2147483648; as a signed 32-bit value
  // it would be negative and ReadFlags would reject it.
  aWriter.WriteInteger(static_cast<int64_t>(clmtfdFlags));
}

void TzbCustomLocaleMappingTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  bool valid;
  const uint32_t flags = ReadFlags(aReader, valid);
  if (!valid) RaiseError(zbErr::IncompatibleStream);
  // Assigned only after the range check, so flags that are out of range do not replace the present
  // ones.
  clmtfdFlags = flags;
}

// ---------------------------------------------------------------------------
// String folding

TzbBaseFoldStringTokenFilterDescriptor::TzbBaseFoldStringTokenFilterDescriptor(TPersistent* aParent)
    : TzbBaseTokenFilterDescriptor(aParent) {}

// Unlike locale mapping, folding takes nothing but the flags, so the locale of the index has no
// influence on it.
TzbFulltextTokens TzbBaseFoldStringTokenFilterDescriptor::FilterTokens(
    const TzbFulltextTokens& aTokens) {
  TzbIntf<IzbWideStringTransformer> transformer(zbNew<TzbWideStringFoldStringTransformer>(Flags()));
  return Transformed(aTokens, *transformer.Get());
}

void TzbBaseFoldStringTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                          int32_t aClientVersion) {
  TzbBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseFoldStringTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

// Precomposing joins a base letter and its combining mark, e followed by U+0301 becoming U+00E9;
// decomposing does the reverse. The length of a text can change either way.
uint32_t TzbPreComposeFoldStringTokenFilterDescriptor::Flags() const { return MAP_PRECOMPOSED; }
uint32_t TzbDecomposeFoldStringTokenFilterDescriptor::Flags() const { return MAP_COMPOSITE; }

void TzbCustomFoldStringTokenFilterDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  cfstfdFlags = aValue;
}

void TzbCustomFoldStringTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                            int32_t aClientVersion) {
  TzbBaseFoldStringTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  // Widened for the same reason as the custom locale-mapping flags: ReadFlags accepts only 0 to
  // 0xFFFFFFFF.
  aWriter.WriteInteger(static_cast<int64_t>(cfstfdFlags));
}

void TzbCustomFoldStringTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseFoldStringTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  bool valid;
  const uint32_t flags = ReadFlags(aReader, valid);
  if (!valid) RaiseError(zbErr::IncompatibleStream);
  cfstfdFlags = flags;
}

// ---------------------------------------------------------------------------
// TzbStringReplaceTokenFilterDescriptor

TzbStringReplaceTokenFilterDescriptor::TzbStringReplaceTokenFilterDescriptor(TPersistent* aParent)
    : TzbBaseTokenFilterDescriptor(aParent) {}

// With three items the indexes 0 to 2 pass; an empty list refuses every index. The accessors,
// RemoveItem and MoveItem rely on this, because the vector's own indexing checks nothing.
void TzbStringReplaceTokenFilterDescriptor::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ItemCount())
    diExceptionClass()->Raise(EzbDictionaryItemException("Index out of bounds: %d", {aIndex}));
}

// Items are added as given, duplicates and empty patterns included. An empty old pattern has no
// effect with srkOne or srkAll, while with srkWhole it matches an empty token. The returned index
// holds until an item is removed or moved.
int32_t TzbStringReplaceTokenFilterDescriptor::AddItem(const std::string& aOldPattern,
                                                       const std::string& aNewPattern,
                                                       TzbStringReplaceKind aReplaceKind,
                                                       bool aIgnoreCase) {
  CheckReadOnly();
  srtfdItems.push_back({aOldPattern, aNewPattern, aReplaceKind, aIgnoreCase});
  return ItemCount() - 1;
}

void TzbStringReplaceTokenFilterDescriptor::RemoveItem(int32_t aIndex) {
  CheckReadOnly();
  CheckIndex(aIndex);
  // Items behind the removed one move down by one, so indexes kept by a caller have to be
  // adjusted.
  srtfdItems.erase(srtfdItems.begin() + aIndex);
}

void TzbStringReplaceTokenFilterDescriptor::MoveItem(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  CheckIndex(aFrom);
  CheckIndex(aTo);
  // The two items trade places and those between them stay: moving 0 to 2 in A, B, C gives C, B,
  // A. Item order decides the result of FilterTokens, so this can change the tokens.
  std::swap(srtfdItems[static_cast<size_t>(aFrom)], srtfdItems[static_cast<size_t>(aTo)]);
}

// The reference points into the item list, so it must not be kept across AddItem, RemoveItem or
// the pattern's setter.
const std::string& TzbStringReplaceTokenFilterDescriptor::srtfdGetOldPattern(int32_t aIndex) const {
  CheckIndex(aIndex);
  return srtfdItems[static_cast<size_t>(aIndex)].OldPattern;
}
const std::string& TzbStringReplaceTokenFilterDescriptor::srtfdGetNewPattern(int32_t aIndex) const {
  CheckIndex(aIndex);
  return srtfdItems[static_cast<size_t>(aIndex)].NewPattern;
}
TzbStringReplaceKind TzbStringReplaceTokenFilterDescriptor::srtfdGetReplaceKind(
    int32_t aIndex) const {
  CheckIndex(aIndex);
  return srtfdItems[static_cast<size_t>(aIndex)].ReplaceKind;
}
bool TzbStringReplaceTokenFilterDescriptor::srtfdGetIgnoreCase(int32_t aIndex) const {
  CheckIndex(aIndex);
  return srtfdItems[static_cast<size_t>(aIndex)].IgnoreCase;
}
void TzbStringReplaceTokenFilterDescriptor::srtfdSetOldPattern(int32_t aIndex,
                                                               const std::string& aValue) {
  // The read-only check comes first in each setter, so a frozen dictionary is reported even when
  // the index is wrong too.
  CheckReadOnly();
  CheckIndex(aIndex);
  srtfdItems[static_cast<size_t>(aIndex)].OldPattern = aValue;
}
void TzbStringReplaceTokenFilterDescriptor::srtfdSetNewPattern(int32_t aIndex,
                                                               const std::string& aValue) {
  CheckReadOnly();
  CheckIndex(aIndex);
  srtfdItems[static_cast<size_t>(aIndex)].NewPattern = aValue;
}
void TzbStringReplaceTokenFilterDescriptor::srtfdSetReplaceKind(int32_t aIndex,
                                                                TzbStringReplaceKind aValue) {
  CheckReadOnly();
  CheckIndex(aIndex);
  srtfdItems[static_cast<size_t>(aIndex)].ReplaceKind = aValue;
}
void TzbStringReplaceTokenFilterDescriptor::srtfdSetIgnoreCase(int32_t aIndex, bool aValue) {
  CheckReadOnly();
  CheckIndex(aIndex);
  srtfdItems[static_cast<size_t>(aIndex)].IgnoreCase = aValue;
}

// Applies the items in order, each to the texts left by the items before it: with "a" to "b"
// followed by "b" to "c", the token "a" ends as "c". The number of tokens and their distances stay
// the same, even when a replacement leaves a text empty.
TzbFulltextTokens TzbStringReplaceTokenFilterDescriptor::FilterTokens(
    const TzbFulltextTokens& aTokens) {
  TzbFulltextTokens result = aTokens;
  for (const TzbStringReplaceTokenFilterItem& item : srtfdItems) {
    // The patterns are kept as narrow strings and widened once per item, outside the token loop.
    const TzbWideString oldPattern = zbStringToWideStringArray(item.OldPattern);
    const TzbWideString newPattern = zbStringToWideStringArray(item.NewPattern);
    for (TzbFulltextToken& token : result) {
      switch (item.ReplaceKind) {
        case srkWhole:
          // The whole text has to equal the pattern, and ignoring case covers only ASCII letters
          // here.
          if (item.IgnoreCase ? SameAsciiText(token.Text, oldPattern) : token.Text == oldPattern)
            token.Text = newPattern;
          break;
        case srkOne:
        case srkAll:
          token.Text = ReplacePattern(token.Text, oldPattern, newPattern,
                                      item.ReplaceKind == srkAll, item.IgnoreCase);
          break;
      }
    }
  }
  return result;
}

void TzbStringReplaceTokenFilterDescriptor::SaveToWriter(TzbWriter& aWriter,
                                                         int32_t aClientVersion) {
  TzbBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  // The count is stored in addition to the list markers, and loading demands that both agree.
  aWriter.WriteInteger(ItemCount());
  aWriter.WriteListBegin();
  for (const TzbStringReplaceTokenFilterItem& item : srtfdItems) {
    aWriter.WriteString(item.OldPattern);
    aWriter.WriteString(item.NewPattern);
    aWriter.WriteInteger(static_cast<int32_t>(item.ReplaceKind));
    aWriter.WriteBoolean(item.IgnoreCase);
  }
  aWriter.WriteListEnd();
}

void TzbStringReplaceTokenFilterDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  const int32_t count = aReader.ReadInteger();
  if (count < 0) RaiseError(zbErr::IncompatibleStream);
  // Read aside and counted against the list, so that a count alone never
  // sizes an allocation.
  std::vector<TzbStringReplaceTokenFilterItem> items;
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // Tested before the next item is read, so a list longer than its count is refused at the first
    // surplus item.
    if (static_cast<int32_t>(items.size()) >= count) RaiseError(zbErr::IncompatibleStream);
    TzbStringReplaceTokenFilterItem item;
    item.OldPattern = aReader.ReadString();
    item.NewPattern = aReader.ReadString();
    const int32_t kind = aReader.ReadInteger();
    // Checked before the cast, so that FilterTokens does not meet a kind its switch has no case
    // for. The test relies on srkWhole being the lowest and srkAll the highest kind.
    if (kind < srkWhole || kind > srkAll) RaiseError(zbErr::IncompatibleStream);
    item.ReplaceKind = static_cast<TzbStringReplaceKind>(kind);
    item.IgnoreCase = aReader.ReadBoolean();
    items.push_back(std::move(item));
  }
  aReader.ReadListEnd();
  // Catches the opposite case, a list that ends before the stored count is reached.
  if (static_cast<int32_t>(items.size()) != count) RaiseError(zbErr::IncompatibleStream);
  // The present items are replaced only after the whole list has been read and checked, so a
  // stream refused along the way leaves them as they were.
  srtfdItems = std::move(items);
}

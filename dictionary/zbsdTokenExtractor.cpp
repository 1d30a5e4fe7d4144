/*
 * Turns a record into tokens for full-text indexing. ExtractTokens asks the virtual
 * ExtractOwnTokens for raw tokens and sends them through the extractor's own filter hub. A field
 * extractor yields its field's text as a single token; a hub joins the results of its children,
 * already filtered by them, and then filters the whole again. Hubs can hold hubs, so extractors
 * form a tree. A field extractor is tied to its field by number alone: SetFieldNumber or a load
 * sets it, FieldNumberChanged handles renumbering, and CheckValid holds it against the field
 * count.
 */
#include "dictionary/zbsdTokenExtractor.h"

#include <cstring>
#include <utility>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "platform/zbFormat.h"
#include "platform/zbVariant.h"

namespace {

// Used for the common extractor section and again for the field extractor's own section, so
// changing it affects both.
constexpr int32_t kTokenExtractorSectionVersion = 1;

const TzbRegistration<TzbTokenExtractorHubDescriptor> sTokenExtractorHubRegistration;
const TzbRegistration<TzbFieldTokenExtractorDescriptor> sFieldTokenExtractorRegistration;

// Strips bytes up to and including the space from both ends, control characters too. For "  a b "
// first stops at 2 and last at 5, giving "a b"; a text of blanks gives an empty string. The cast
// to unsigned keeps bytes from 0x80 up from counting as negative and being stripped.
std::string TrimBlanks(const std::string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return aText.substr(first, last - first);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseTokenExtractorDescriptor

TzbBaseTokenExtractorDescriptor::TzbBaseTokenExtractorDescriptor(TPersistent* aParent)
    : TzbBaseTokenSourceDescriptor(aParent),
      btedTokenFilterHub(std::make_unique<TzbTokenFilterHubDescriptor>(this)) {}

// The filter hub has this object as parent, so it is released while the parent still stands.
TzbBaseTokenExtractorDescriptor::~TzbBaseTokenExtractorDescriptor() { btedTokenFilterHub.reset(); }

int32_t TzbBaseTokenExtractorDescriptor::TokenFilterCount() const {
  return btedTokenFilterHub->TokenFilterCount();
}

TzbBaseTokenFilterDescriptor* TzbBaseTokenExtractorDescriptor::AddTokenFilter(
    const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass) {
  CheckReadOnly();
  return btedTokenFilterHub->AddTokenFilter(aName, aTokenFilterClass);
}

void TzbBaseTokenExtractorDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  btedTokenFilterHub->RemoveTokenFilter(aIndex);
}

void TzbBaseTokenExtractorDescriptor::RemoveTokenFilter(const std::string& aName) {
  CheckReadOnly();
  btedTokenFilterHub->RemoveTokenFilter(aName);
}

void TzbBaseTokenExtractorDescriptor::RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor) {
  CheckReadOnly();
  btedTokenFilterHub->RemoveTokenFilter(aDescriptor);
}

void TzbBaseTokenExtractorDescriptor::ClearTokenFilter() {
  CheckReadOnly();
  btedTokenFilterHub->Clear();
}

TzbBaseTokenFilterDescriptor* TzbBaseTokenExtractorDescriptor::btedGetTokenFilter(
    int32_t aInx) const {
  // -1 stands for the filter hub itself; other positions are passed on to the hub.
  if (aInx == -1) return btedTokenFilterHub.get();
  return btedTokenFilterHub->tfhdGetTokenFilter(aInx);
}

const std::string& TzbBaseTokenExtractorDescriptor::btedGetTokenFilterName(int32_t aInx) const {
  return btedTokenFilterHub->tfhdGetTokenFilterName(aInx);
}

TzbFulltextTokens TzbBaseTokenExtractorDescriptor::ExtractTokens(const uint8_t* aRecord) {
  // Own tokens come first, then the filters. Descendants override ExtractOwnTokens and so get the
  // filtering without calling it.
  return btedTokenFilterHub->FilterTokens(ExtractOwnTokens(aRecord));
}

// Without an override an extractor has no tokens of its own, and the filters receive an empty
// list.
TzbFulltextTokens TzbBaseTokenExtractorDescriptor::ExtractOwnTokens(const uint8_t*) { return {}; }

void TzbBaseTokenExtractorDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenSourceDescriptor::CheckValid(aForBuild);
  btedTokenFilterHub->CheckValid(aForBuild);
}

bool TzbBaseTokenExtractorDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenSourceDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbBaseTokenExtractorDescriptor::StaticClass()) &&
         btedTokenFilterHub->IsEqual(
             static_cast<const TzbBaseTokenExtractorDescriptor*>(aItem)->btedTokenFilterHub.get());
}

void TzbBaseTokenExtractorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  // The order here is inherited section, version, filter hub. LoadFromReader must read in the same
  // order, as must the descendants, which put their data behind this section.
  aWriter.WriteInteger(kTokenExtractorSectionVersion);
  btedTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
}

void TzbBaseTokenExtractorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenSourceDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  btedTokenFilterHub->LoadFromReader(aReader);
}

// ---------------------------------------------------------------------------
// TzbTokenExtractorHubDescriptor

TzbTokenExtractorHubDescriptor::TzbTokenExtractorHubDescriptor(TPersistent* aParent)
    : TzbBaseTokenExtractorDescriptor(aParent) {}

// Empties the list directly: this class's Clear tests for read-only first and could raise out of a
// destructor.
TzbTokenExtractorHubDescriptor::~TzbTokenExtractorHubDescriptor() { tehdTokenExtractors.Clear(); }

TzbBaseTokenExtractorDescriptor* TzbTokenExtractorHubDescriptor::AddTokenExtractor(
    const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass) {
  CheckReadOnly();
  // The name is judged before Create, so a refused name leaves no half-added extractor.
  CheckNewHubEntryName(tehdTokenExtractors, aName);
  if (!aTokenExtractorClass)
    aTokenExtractorClass = TzbTokenExtractorClass::For<TzbFieldTokenExtractorDescriptor>();
  return tehdTokenExtractors.Append(aName, aTokenExtractorClass->Create(this));
}

TzbTokenExtractorHubDescriptor* TzbTokenExtractorHubDescriptor::AddTokenExtractorHub(
    const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass) {
  // The default is filled in here because AddTokenExtractor would take a missing class to mean a
  // field extractor, and the cast at the end would then be wrong.
  if (!aTokenExtractorClass)
    aTokenExtractorClass = TzbTokenExtractorClass::For<TzbTokenExtractorHubDescriptor>();
  // Refused before anything is added.
  if (!aTokenExtractorClass->MetaClass()->InheritsFrom(
          TzbTokenExtractorHubDescriptor::StaticClass()))
    throw EInvalidCast();
  return static_cast<TzbTokenExtractorHubDescriptor*>(
      AddTokenExtractor(aName, aTokenExtractorClass));
}

TzbFieldTokenExtractorDescriptor* TzbTokenExtractorHubDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, const std::string& aName,
    const TzbTokenExtractorClass* aTokenExtractorClass) {
  CheckReadOnly();
  if (!aTokenExtractorClass)
    aTokenExtractorClass = TzbTokenExtractorClass::For<TzbFieldTokenExtractorDescriptor>();
  if (!aTokenExtractorClass->MetaClass()->InheritsFrom(
          TzbFieldTokenExtractorDescriptor::StaticClass()))
    throw EInvalidCast();
  std::string name = TrimBlanks(aName);
  // A blank name is replaced by the field's name. If no fields descriptor is found it stays empty,
  // and the name check in AddTokenExtractor decides.
  if (name.empty()) {
    TzbDictionaryItem* fields;
    if (FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields, nullptr) &&
        fields) {
      auto* fieldsDescriptor = static_cast<TzbFieldsDescriptor*>(fields);
      // Needed before the field is fetched for its name. With 5 fields and a blank name, number 5
      // is refused here and so is -1; with a name given, this block is skipped and SetFieldNumber
      // judges the number, accepting -1.
      if (aFieldNumber < 0 || aFieldNumber >= fieldsDescriptor->FieldCount())
        RaiseError(zbErr::InvalidDescriptorNumber, "Invalid field number: %d", {aFieldNumber});
      name = fieldsDescriptor->FieldDescriptor(aFieldNumber)->Name();
    }
  }
  auto* extractor =
      static_cast<TzbFieldTokenExtractorDescriptor*>(AddTokenExtractor(name, aTokenExtractorClass));
  // By now the extractor is in the list. If its number is refused it is taken out again, so the
  // caller sees either a finished extractor or the error and no leftover.
  try {
    extractor->SetFieldNumber(aFieldNumber);
  } catch (...) {
    RemoveTokenExtractor(extractor);
    throw;
  }
  return extractor;
}

void TzbTokenExtractorHubDescriptor::RemoveTokenExtractor(int32_t aIndex) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(aIndex);
}

void TzbTokenExtractorHubDescriptor::RemoveTokenExtractor(const std::string& aName) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(tehdTokenExtractors.IndexOfName(aName));
}

void TzbTokenExtractorHubDescriptor::RemoveTokenExtractor(
    TzbBaseTokenExtractorDescriptor* aDescriptor) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(tehdTokenExtractors.IndexOf(aDescriptor));
}

void TzbTokenExtractorHubDescriptor::Clear() {
  CheckReadOnly();
  tehdTokenExtractors.Clear();
}

TzbBaseTokenExtractorDescriptor* TzbTokenExtractorHubDescriptor::tehdGetTokenExtractor(
    int32_t aInx) const {
  // The index is checked here, ahead of the plain list access.
  CheckHubIndex(tehdTokenExtractors, aInx);
  return tehdTokenExtractors.Get(aInx);
}

const std::string& TzbTokenExtractorHubDescriptor::tehdGetTokenExtractorName(int32_t aInx) const {
  CheckHubIndex(tehdTokenExtractors, aInx);
  return tehdTokenExtractors.NameAt(aInx);
}

TzbFulltextTokens TzbTokenExtractorHubDescriptor::ExtractOwnTokens(const uint8_t* aRecord) {
  TzbFulltextTokens result;
  for (int32_t i = 0; i < TokenExtractorCount(); ++i) {
    // Calls ExtractTokens and not ExtractOwnTokens, so each child's filters have run before the
    // tokens are joined. They are appended in list order, with duplicates kept; the hub's own
    // filters follow in the inherited ExtractTokens.
    TzbFulltextTokens tokens = tehdTokenExtractors.Get(i)->ExtractTokens(aRecord);
    result.insert(result.end(), tokens.begin(), tokens.end());
  }
  return result;
}

void TzbTokenExtractorHubDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenExtractorDescriptor::CheckValid(aForBuild);
  CheckHubEntries(tehdTokenExtractors, aForBuild);
}

bool TzbTokenExtractorHubDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenExtractorDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbTokenExtractorHubDescriptor::StaticClass()) &&
         tehdTokenExtractors.IsEqual(
             static_cast<const TzbTokenExtractorHubDescriptor*>(aItem)->tehdTokenExtractors);
}

void TzbTokenExtractorHubDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
  // The entries follow the inherited section directly, with no further version number written by
  // this method.
  tehdTokenExtractors.Save(aWriter, aClientVersion);
}

void TzbTokenExtractorHubDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenExtractorDescriptor::LoadFromReader(aReader);
  // Entries held before the load are dropped, so that the streamed ones do not collide with them
  // by name.
  Clear();
  LoadHubEntries<TzbBaseTokenExtractorDescriptor>(
      aReader, "TokenExtractorDescriptor",
      [this](const std::string& aName, const auto* aClass) {
        // Streamed entries pass through the normal add, so they meet the same read-only and name
        // checks as entries added by hand.
        return AddTokenExtractor(aName, aClass);
      });
}

// ---------------------------------------------------------------------------
// TzbFieldTokenExtractorDescriptor

TzbFieldTokenExtractorDescriptor::TzbFieldTokenExtractorDescriptor(TPersistent* aParent)
    : TzbBaseTokenExtractorDescriptor(aParent) {
  // Paired with the call in the destructor, which goes by the flag set next.
  RegisterFieldChangeNotify();
  ftedRegistered = true;
}

TzbFieldTokenExtractorDescriptor::~TzbFieldTokenExtractorDescriptor() {
  if (ftedRegistered) UnregisterFieldChangeNotify();
}

TzbFieldsDescriptor* TzbFieldTokenExtractorDescriptor::Fields() {
  TzbDictionaryItem* fields;
  // Null is a normal answer for an extractor with no fields descriptor in reach. SetFieldNumber
  // and CheckValid then skip the range test, while Field and FieldText find nothing.
  if (!FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields, nullptr))
    return nullptr;
  return static_cast<TzbFieldsDescriptor*>(fields);
}

void TzbFieldTokenExtractorDescriptor::SetFieldNumber(int32_t aValue) {
  CheckReadOnly();
  // An unchanged number returns before the range test, even if the field count has since shrunk
  // below it.
  if (aValue == ftedFieldNumber) return;
  // -1 means no field and may be set at any time. Other numbers must lie within the field count
  // when the fields are known: with 5 fields, 0 to 4 pass, while 5 and -2 are refused.
  if (aValue != -1) {
    TzbFieldsDescriptor* fields = Fields();
    if (fields && (aValue < 0 || aValue >= fields->FieldCount()))
      RaiseError(zbErr::InvalidDescriptorNumber, "Invalid field number: %d", {aValue});
  }
  ftedFieldNumber = aValue;
}

TzbFieldDescriptor* TzbFieldTokenExtractorDescriptor::Field() {
  TzbFieldsDescriptor* fields = Fields();
  // The number may lie outside the range, since a load stores it unchecked, so it is tested again
  // before use.
  if (ftedFieldNumber < 0 || !fields || ftedFieldNumber >= fields->FieldCount()) return nullptr;
  return fields->FieldDescriptor(ftedFieldNumber);
}

void TzbFieldTokenExtractorDescriptor::FieldNumberChanged(bool aBefore, int32_t aOldNumber,
                                                          int32_t aNewNumber) {
  std::string inUse;
  // A text is prepared solely for the announcement that this extractor's own field is about to go:
  // with number 3 here, a change from 3 to -1 with aBefore set. In other cases FollowNumberChange
  // gets an empty text.
  if (aBefore && aOldNumber == ftedFieldNumber && aNewNumber < 0) {
    const TzbFieldDescriptor* field = Field();
    // Field gives null when the number matches no field; the message then shows the number in
    // place of the name.
    inUse = Format("Cannot remove field %s because it is still referenced by an index",
                   {field ? field->Name() : std::to_string(ftedFieldNumber)});
  }
  FollowNumberChange(aBefore, aOldNumber, aNewNumber, ftedFieldNumber, inUse);
}

TzbFulltextTokens TzbFieldTokenExtractorDescriptor::ExtractOwnTokens(const uint8_t* aRecord) {
  TzbWideString text;
  // No blob reader is passed, so memo fields give no tokens on this path; their text is obtained
  // by calling FieldText with a reader.
  if (!FieldText(aRecord, {}, text)) return {};
  return {{std::move(text), 1}};
}

namespace {

// 8-bit text in aCodePage, each byte zero-extended without one.
TzbWideString DecodeText(const uint8_t* aText, size_t aLength, uint16_t aCodePage) {
  if (aCodePage != 0) return zbBytesToWideString(aText, static_cast<int32_t>(aLength), aCodePage);
  return TzbWideString(aText, aText + aLength);
}

}  // namespace

// Fetches the field's text from a record. False covers a missing record or field, a null value, a
// type without text, an unreadable blob and an empty text; aText is empty in those cases because
// it is cleared first and filled only on the way to the last line.
bool TzbFieldTokenExtractorDescriptor::FieldText(const uint8_t* aRecord, const TzbFieldBlobReader& aReadBlob,
                                                 TzbWideString& aText) {
  aText.clear();
  TzbFieldsDescriptor* fields = Fields();
  if (!fields || !aRecord || ftedFieldNumber < 0 || ftedFieldNumber >= fields->FieldCount()) return false;
  uint16_t type = 0, size = 0, codePage = 0;
  bool isNull = true;
  const uint8_t* value = nullptr;
  if (!fields->GetFieldForFilter(ftedFieldNumber, {}, aRecord, type, size, isNull, value, codePage) || isNull ||
      !value)
    return false;
  switch (static_cast<TzbFieldType>(type)) {
    case zbtNullString: {
      // The search for the terminator is bounded by the field size: with size 4, "AB" and a zero
      // gives 2, while "ABCD" filling the field gives 4 and nothing behind it is read.
      const size_t length = ::strnlen(reinterpret_cast<const char*>(value), size);
      aText = DecodeText(value, length, codePage);
      break;
    }
    case zbtShortString:  // value is past the length byte, size the stored length
      aText = DecodeText(value, size, codePage);
      break;
    case zbtWideString: {
      // Here size counts 16-bit units, not bytes. Each unit is copied out because the value may
      // sit at an odd address in the record. With size 3 and units A, B, 0 the length ends at 2,
      // and 4 bytes are copied.
      size_t length = 0;
      char16_t unit = 0;
      while (length < size && (std::memcpy(&unit, value + 2 * length, 2), unit != 0)) ++length;
      aText.resize(length);
      std::memcpy(aText.data(), value, 2 * length);
      break;
    }
    case zbtBlobMemo:
    case zbtBlobWideMemo: {
      // The record holds just the 64-bit number of the blob, copied out for the same alignment
      // reason. The text itself comes from the reader, which is tested for presence before it is
      // called; number 0 means there is no blob to read.
      int64_t blobNr = 0;
      std::memcpy(&blobNr, value, sizeof(blobNr));
      std::string bytes;
      if (blobNr == 0 || !aReadBlob || !aReadBlob(ftedFieldNumber, blobNr, bytes)) return false;
      if (type == zbtBlobMemo) {
        aText = DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), codePage);
      } else {
        // Whole units only: 7 bytes give 3 units, 6 bytes are copied and the odd one is left.
        // Unlike the fixed strings, a memo is taken at its full length without looking for a zero.
        aText.resize(bytes.size() / 2);
        std::memcpy(aText.data(), bytes.data(), 2 * aText.size());
      }
      break;
    }
    default:
      return false;
  }
  return !aText.empty();
}

void TzbFieldTokenExtractorDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenExtractorDescriptor::CheckValid(aForBuild);
  TzbFieldsDescriptor* fields = Fields();
  // Stricter than SetFieldNumber: -1 can be set while an extractor is being put together but fails
  // here once a fields descriptor is in reach.
  if (fields && (ftedFieldNumber < 0 || ftedFieldNumber >= fields->FieldCount()))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid field number: %d", {ftedFieldNumber});
}

bool TzbFieldTokenExtractorDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenExtractorDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbFieldTokenExtractorDescriptor::StaticClass()) &&
         ftedFieldNumber ==
             static_cast<const TzbFieldTokenExtractorDescriptor*>(aItem)->ftedFieldNumber;
}

void TzbFieldTokenExtractorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
  // A second version number, behind the one in the inherited section; LoadFromReader accordingly
  // calls ReadSectionVersion again before it takes the field number.
  aWriter.WriteInteger(kTokenExtractorSectionVersion);
  aWriter.WriteInteger(ftedFieldNumber);
}

// The number is taken as read; CheckValid judges it.
void TzbFieldTokenExtractorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenExtractorDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  ftedFieldNumber = aReader.ReadInteger();
}

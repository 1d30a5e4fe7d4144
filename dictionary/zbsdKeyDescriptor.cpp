/*
 * Describes the keys of an index, saves and loads them, and works out their length. A composite
 * key owns an ordered list of key fields; each key field finds its table field through the related
 * fields descriptor and contributes its length to the key. The composite caches the sum, and a
 * change to the list's content or to a key field's number or override lengths drops it. Setters
 * compare first, then call CheckReadOnly, then write. In streams each class writes its base's
 * section and then its own, and loading must read them in the same order.
 */
#include "dictionary/zbsdKeyDescriptor.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"

namespace {

// Lengths are summed in 64 bits and capped here, so an oversized key shows up as a very large
// length and not as a negative one.
constexpr int32_t kMaxInt32 = std::numeric_limits<int32_t>::max();

const TzbRegistration<TzbRefKeyDescriptor> sRefKeyRegistration;
const TzbRegistration<TzbCompKeyDescriptor> sCompKeyRegistration;
const TzbRegistration<TzbNoNullCompKeyDescriptor> sNoNullCompKeyRegistration;
const TzbRegistration<TzbKeyFieldDescriptor> sKeyFieldRegistration;
const TzbRegistration<TzbTextKeyFieldDescriptor> sTextKeyFieldRegistration;
const TzbRegistration<TzbExtTextKeyFieldDescriptor> sExtTextKeyFieldRegistration;

// Indexed by the enum value when saving and turned back into it by position when loading, so the
// order must match TzbNullBehaviour. The names are part of the stream format: renaming one makes
// stored descriptors unreadable.
constexpr const char* kNullBehaviourNames[] = {"nbTop", "nbBottom", "nbAsAscend", "nbFilterNull",
                                                "nbFilterNonNull"};

// The types whose key may be cut to a number of characters; single characters and memos are not
// among them.
bool IsStringKeyType(TzbFieldType aType) noexcept {
  return aType == zbtShortString || aType == zbtNullString || aType == zbtWideString;
}

// Wider than IsStringKeyType: it takes in single characters and memos, whose order also follows
// the locale's sort rules.
bool IsLocaleSortedType(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtChar:
    case zbtWideChar:
    case zbtBlobMemo:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtBlobWideMemo:
      return true;
    default:
      return false;
  }
}

// Takes null and returns null when there is no item or no fields descriptor, so callers test only
// the result.
TzbFieldsDescriptor* RelatedFields(TzbDictionaryItem* aItem) {
  TzbDictionaryItem* fields;
  if (aItem && aItem->FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) && fields)
    return static_cast<TzbFieldsDescriptor*>(fields);
  return nullptr;
}

bool SameText(const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TzbKeyFieldDescriptor

TzbKeyFieldDescriptor::TzbKeyFieldDescriptor(TPersistent* aParent, int32_t aFieldNumber)
    : TzbLocalizedDictionaryItem(aParent), kfdFieldNumber(aFieldNumber) {
  // Only a key field that refers to its field by number has to follow renumbering. With
  // zbKeyFieldOwnField it looks up a related field descriptor directly and needs no listener.
  if (kfdFieldNumber != zbKeyFieldOwnField) RegisterFieldChangeNotify();
}

// Whatever the number now, no listener may outlive the key field.
TzbKeyFieldDescriptor::~TzbKeyFieldDescriptor() {
  try {
    // A destructor must not let an exception out, or the program terminates; a failure to
    // unregister is therefore swallowed.
    UnregisterFieldChangeNotify();
  } catch (...) {
  }
}

void TzbKeyFieldDescriptor::DropParentKeyLen() noexcept {
  // The owner need not be a composite key, so its class is tested before the cast.
  TPersistent* parent = GetOwner();
  if (parent && parent->InheritsFrom(TzbCompKeyDescriptor::StaticClass()))
    static_cast<TzbCompKeyDescriptor*>(parent)->DropKeyLen();
}

void TzbKeyFieldDescriptor::SetFieldNumber(int32_t aValue) {
  if (aValue == kfdFieldNumber) return;
  CheckReadOnly();
  const int32_t old = kfdFieldNumber;
  // The listener is registered or dropped only when the number changes to or from
  // zbKeyFieldOwnField; going from field 2 to field 5 keeps the one in place. This comes before
  // the assignment, so an exception here leaves the old number.
  if (old == zbKeyFieldOwnField)
    RegisterFieldChangeNotify();
  else if (aValue == zbKeyFieldOwnField)
    UnregisterFieldChangeNotify();
  kfdFieldNumber = aValue;
  DropParentKeyLen();
}

// Returns null, never an error, when the field cannot be found: no fields descriptor, or a number
// outside 0 to FieldCount() - 1. Callers must allow for that, since a key may be described before
// its fields exist.
TzbFieldDescriptor* TzbKeyFieldDescriptor::GetField() {
  if (kfdFieldNumber == zbKeyFieldOwnField) {
    TzbDictionaryItem* field;
    if (FindRelatedDescriptorOfType(TzbFieldDescriptor::StaticClass(), field) && field)
      return static_cast<TzbFieldDescriptor*>(field);
    return nullptr;
  }
  TzbFieldsDescriptor* fields = RelatedFields(this);
  if (!fields || kfdFieldNumber < 0 || kfdFieldNumber >= fields->FieldCount()) return nullptr;
  return fields->FieldDescriptor(kfdFieldNumber);
}

// A frozen dictionary is read by many threads without locks: an unchanged
// value is not written, a changed one only after the read-only check.
void TzbKeyFieldDescriptor::SetDesc(const std::string& aValue) {
  if (aValue == kfdDesc) return;
  CheckReadOnly();
  kfdDesc = aValue;
}

void TzbKeyFieldDescriptor::SetKeyFieldEngine(const std::string& aValue) {
  if (aValue == kfdKeyFieldEngine) return;
  CheckReadOnly();
  kfdKeyFieldEngine = aValue;
}

void TzbKeyFieldDescriptor::SetAscend(bool aValue) {
  if (aValue == kfdAscend) return;
  CheckReadOnly();
  kfdAscend = aValue;
}

void TzbKeyFieldDescriptor::SetNullBehaviour(TzbNullBehaviour aValue) {
  if (aValue == kfdNullBehaviour) return;
  CheckReadOnly();
  kfdNullBehaviour = aValue;
}

void TzbKeyFieldDescriptor::SetOverrideLengthBytes(int32_t aValue) {
  if (aValue == kfdOverrideLengthBytes) return;
  CheckReadOnly();
  // The parent's cached length depends on the override lengths, so it goes when they change.
  // Direction, description, engine and null behaviour do not enter GetKeyLength, and their setters
  // leave the cache alone.
  DropParentKeyLen();
  kfdOverrideLengthBytes = aValue;
}

void TzbKeyFieldDescriptor::SetOverrideLengthChars(int32_t aValue) {
  if (aValue == kfdOverrideLengthChars) return;
  CheckReadOnly();
  DropParentKeyLen();
  kfdOverrideLengthChars = aValue;
}

// The key's length in characters, or 0 when the field is missing or not a string. The override can
// only shorten: for a field of 50 units an override of 10 gives 10, while 80 or 0 gives 50.
int32_t TzbKeyFieldDescriptor::GetKeyChars() {
  const TzbFieldDescriptor* field = GetField();
  if (!field || !IsStringKeyType(field->FieldType())) return 0;
  const int32_t units = field->Units();
  return kfdOverrideLengthChars > 0 && kfdOverrideLengthChars < units ? kfdOverrideLengthChars : units;
}

// The bytes this field takes in the key, starting from the field's stored length. A missing field
// counts as 0, which CachedKeyLen must tell apart from a real length.
int32_t TzbKeyFieldDescriptor::GetKeyLength() {
  const TzbFieldDescriptor* field = GetField();
  if (!field) return 0;
  const TzbFieldType type = field->FieldType();
  int64_t length = field->Length();
  if (type == zbtByteArray) {
    // For byte arrays the override can only shorten the key part, never extend it.
    if (kfdOverrideLengthBytes > 0 && kfdOverrideLengthBytes < length) length = kfdOverrideLengthBytes;
  } else if (IsStringKeyType(type)) {
    if (kfdOverrideLengthChars > 0 && kfdOverrideLengthChars < field->Units()) {
      // The extra character is the terminator or length byte. An override of 10 characters gives
      // 11 bytes, or 22 for a wide string; with a byte override of 15 the narrow key then takes
      // 15.
      length = int64_t{kfdOverrideLengthChars} + 1;
      if (type == zbtWideString) length *= 2;
    }
    // A multi-byte code page may need more bytes than characters.
    if (type != zbtWideString && kfdOverrideLengthBytes > length) length = kfdOverrideLengthBytes;
  }
  return static_cast<int32_t>(std::min<int64_t>(length, kMaxInt32));
}

// Tests the number against the given table's fields, not against the related ones that GetField
// uses. A null table or one without a fields descriptor makes the key field invalid.
bool TzbKeyFieldDescriptor::IsValidForTable(TzbBaseTableDescriptor* aTable) {
  if (kfdFieldNumber < 0) return false;
  const TzbFieldsDescriptor* fields = RelatedFields(aTable);
  return fields && kfdFieldNumber < fields->FieldCount();
}

bool TzbKeyFieldDescriptor::CanContainNulls() {
  // With nbFilterNull the answer is no, whatever the field says.
  if (kfdNullBehaviour == nbFilterNull) return false;
  const TzbFieldDescriptor* field = GetField();
  // An unknown field counts as one that may hold nulls, the cautious answer.
  return !field || !field->Required();
}

void TzbKeyFieldDescriptor::FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  if (kfdFieldNumber == zbKeyFieldOwnField) return;
  std::string inUse;
  // A negative new number stands for removal. The message is prepared only when the field used
  // here is about to go, while GetField can still find its name; the number stands in when it
  // cannot.
  if (aBefore && aOldNumber == kfdFieldNumber && aNewNumber < 0) {
    const TzbFieldDescriptor* field = GetField();
    inUse = Format("Cannot remove field %s because it is still referenced by an index",
                   {field ? field->Name() : std::to_string(kfdFieldNumber)});
  }
  // FollowNumberChange works on a copy, so if it raises, the key field keeps its number.
  int32_t number = kfdFieldNumber;
  FollowNumberChange(aBefore, aOldNumber, aNewNumber, number, inUse);
  kfdFieldNumber = number;
}

bool TzbKeyFieldDescriptor::ItemRequiresPack() {
  if (TzbLocalizedDictionaryItem::ItemRequiresPack()) return true;
  // Without a locale there are no sort rules that could have changed.
  const TzbLocaleDescriptor* locale = GetUsedLocaleDescriptor();
  if (!locale) return false;
  const TzbFieldDescriptor* field = GetField();
  // The sort rules of the locale changed since the index was built.
  return field && IsLocaleSortedType(field->FieldType()) &&
         !locale->GetCurrentLocaleVersionEqualToBuildVersion();
}

// The locale of the field itself comes before the one inherited through the parents, so a key
// sorts as its field does unless it has a locale of its own.
TzbLocaleDescriptor* TzbKeyFieldDescriptor::GetInheritedLocaleDescriptor() {
  if (TzbFieldDescriptor* field = GetField()) return field->GetUsedLocaleDescriptor();
  return TzbLocalizedDictionaryItem::GetInheritedLocaleDescriptor();
}

// An own-field key field must find its field. A numbered one is checked only if there is a fields
// descriptor; without one there is no range to check against.
void TzbKeyFieldDescriptor::CheckValid(bool aForBuild) {
  TzbLocalizedDictionaryItem::CheckValid(aForBuild);
  if (kfdFieldNumber == zbKeyFieldOwnField) {
    if (!GetField()) RaiseError(zbErr::InvalidDescriptorNumber, "Invalid field number: %d", {kfdFieldNumber});
    return;
  }
  const TzbFieldsDescriptor* fields = RelatedFields(this);
  if (fields && (kfdFieldNumber < 0 || kfdFieldNumber >= fields->FieldCount()))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid field number: %d", {kfdFieldNumber});
}

bool TzbKeyFieldDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbLocalizedDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbKeyFieldDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbKeyFieldDescriptor*>(aItem);
  // The engine name is compared with SameText, by the locale's text comparison; the description
  // must match exactly.
  return kfdFieldNumber == other->kfdFieldNumber && kfdDesc == other->kfdDesc &&
         SameText(kfdKeyFieldEngine, other->kfdKeyFieldEngine) && kfdAscend == other->kfdAscend &&
         kfdOverrideLengthBytes == other->kfdOverrideLengthBytes &&
         kfdOverrideLengthChars == other->kfdOverrideLengthChars &&
         kfdNullBehaviour == other->kfdNullBehaviour;
}

// The composite key calls this for all its key fields before it writes anything, and SaveToWriter
// calls it again for a key field saved on its own. An override that adds data old peers cannot
// read should raise here and not halfway through writing.
void TzbKeyFieldDescriptor::CheckWritableFor(int32_t aClientVersion) {
  if (aClientVersion >= zbVersionThresholds::DataDictionary) return;
  // Old peers know neither override lengths nor a key field's own locale;
  // the extended text key field writes its locale in a form they know.
  if (kfdOverrideLengthBytes > 0 || kfdOverrideLengthChars > 0) RaiseError(zbErr::IncompatibleVersion);
  if (LocaleDescriptor() && !InheritsFrom(TzbExtTextKeyFieldDescriptor::StaticClass()))
    RaiseError(zbErr::IncompatibleVersion);
}

void TzbKeyFieldDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  CheckWritableFor(aClientVersion);
  const bool current = aClientVersion >= zbVersionThresholds::DataDictionary;
  TzbLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // The number tells the loader which layout follows. Layout 1 ends after the direction flag;
  // layout 2 goes on with the locale, both override lengths and the null behaviour by name.
  aWriter.WriteInteger(current ? 2 : 1);
  aWriter.WriteString(kfdDesc);
  aWriter.WriteString(kfdKeyFieldEngine);
  aWriter.WriteBoolean(kfdAscend);
  if (!current) return;
  SaveLocaleToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kfdOverrideLengthBytes);
  aWriter.WriteInteger(kfdOverrideLengthChars);
  aWriter.WriteString(kNullBehaviourNames[kfdNullBehaviour]);
}

void TzbKeyFieldDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbLocalizedDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) RaiseError(zbErr::IncompatibleStream);
  std::string desc = aReader.ReadString();
  std::string engine = aReader.ReadString();
  const bool ascend = aReader.ReadBoolean();
  // These start from the present values, so a layout 1 stream, which does not carry them, leaves
  // them as they are.
  int32_t overrideBytes = kfdOverrideLengthBytes;
  int32_t overrideChars = kfdOverrideLengthChars;
  TzbNullBehaviour nullBehaviour = kfdNullBehaviour;
  if (version == 2) {
    RemoveLocaleDescriptor();
    LoadLocaleFromReader(aReader);
    overrideBytes = aReader.ReadInteger();
    overrideChars = aReader.ReadInteger();
    const std::string name = aReader.ReadString();
    // Searched by name, and the position found is the enum value. An unknown name is refused,
    // because the cast below would otherwise make a value outside the enum.
    const auto* found = std::find(std::begin(kNullBehaviourNames), std::end(kNullBehaviourNames), name);
    if (found == std::end(kNullBehaviourNames))
      RaiseError(zbErr::IncompatibleStream, "Invalid null behaviour: %s", {name});
    nullBehaviour = static_cast<TzbNullBehaviour>(found - std::begin(kNullBehaviourNames));
  }
  // Assigned only after the whole section has been read, so a short or bad stream leaves these
  // members unchanged.
  kfdDesc = std::move(desc);
  kfdKeyFieldEngine = std::move(engine);
  kfdAscend = ascend;
  kfdOverrideLengthBytes = overrideBytes;
  kfdOverrideLengthChars = overrideChars;
  kfdNullBehaviour = nullBehaviour;
  // The override lengths may have changed without their setters, so the parent's cached length has
  // to go here as well.
  DropParentKeyLen();
}

// ---------------------------------------------------------------------------
// TzbTextKeyFieldDescriptor

void TzbTextKeyFieldDescriptor::SetIgnoreCase(bool aValue) {
  if (aValue == tkfIgnoreCase) return;
  CheckReadOnly();
  tkfIgnoreCase = aValue;
}

bool TzbTextKeyFieldDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbKeyFieldDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbTextKeyFieldDescriptor::StaticClass()) &&
         tkfIgnoreCase == static_cast<const TzbTextKeyFieldDescriptor*>(aItem)->tkfIgnoreCase;
}

void TzbTextKeyFieldDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // The base section comes first, followed by this class's own layout number, so each class can
  // change its layout without touching the other's.
  TzbKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteBoolean(tkfIgnoreCase);
}

void TzbTextKeyFieldDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbKeyFieldDescriptor::LoadFromReader(aReader);
  // A layout number other than 1 is refused, since the reader could not tell where the section
  // ends.
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  tkfIgnoreCase = aReader.ReadBoolean();
}

// ---------------------------------------------------------------------------
// TzbExtTextKeyFieldDescriptor

void TzbExtTextKeyFieldDescriptor::CheckWritableFor(int32_t aClientVersion) {
  TzbTextKeyFieldDescriptor::CheckWritableFor(aClientVersion);
  if (aClientVersion >= zbVersionThresholds::DataDictionary) return;
  // The old form has a locale number and five flags but no place for a storage code page, so such
  // a locale cannot be sent to old peers.
  if (LocaleDescriptor() && LocaleDescriptor()->OverrideStorageCodepage() != 0)
    RaiseError(zbErr::IncompatibleVersion);
}

void TzbExtTextKeyFieldDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbTextKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
  if (aClientVersion >= zbVersionThresholds::DataDictionary) {
    // For current peers the base section already holds the locale, and it is written once more
    // here. LoadFromReader drops the first one and keeps this one.
    aWriter.WriteInteger(2);
    SaveLocaleToWriter(aWriter, aClientVersion);
    return;
  }
  aWriter.WriteInteger(1);
  const TzbLocaleDescriptor* locale = LocaleDescriptor();
  // A missing locale is written as 0 with all five flags false, so the old layout has the same
  // number of values either way.
  aWriter.WriteInteger(locale ? static_cast<int32_t>(locale->Locale()) : 0);
  aWriter.WriteBoolean(locale && locale->IgnoreKanaType());
  aWriter.WriteBoolean(locale && locale->IgnoreNonSpace());
  aWriter.WriteBoolean(locale && locale->IgnoreSymbols());
  aWriter.WriteBoolean(locale && locale->IgnoreWidth());
  aWriter.WriteBoolean(locale && locale->UseStringSort());
}

void TzbExtTextKeyFieldDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbTextKeyFieldDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) RaiseError(zbErr::IncompatibleStream);
  // Removes the locale that the base section may just have loaded; what follows in this section
  // replaces it.
  RemoveLocaleDescriptor();
  if (version == 2) {
    LoadLocaleFromReader(aReader);
    return;
  }
  const int32_t locale = aReader.ReadInteger();
  // Old writers put the five options after locale 0 as well; old readers
  // did not read them. Both forms are taken; a stream that ends here has
  // none.
  TValueType next = vaNull;
  try {
    // Only looks at the next value's type. At the end of the stream the reader raises, and next
    // stays vaNull, which the test below takes as no options.
    next = aReader.NextValue();
  } catch (const EReadError&) {
  }
  // A Boolean after locale 0 means that the options are there and must be consumed. For any other
  // locale they are required, and the loop below raises if they are missing.
  if (locale == 0 && next != vaFalse && next != vaTrue) return;
  bool options[5];
  // Read in the order SaveToWriter puts them: kana type, nonspace, symbols, width, string sort.
  for (bool& option : options) option = aReader.ReadBoolean();
  // With locale 0 the options were read only to move past them; no locale descriptor is added.
  if (locale == 0) return;
  TzbLocaleDescriptor* descriptor = AddLocaleDescriptor();
  descriptor->SetLocale(static_cast<uint32_t>(locale));
  descriptor->SetIgnoreKanaType(options[0]);
  descriptor->SetIgnoreNonSpace(options[1]);
  descriptor->SetIgnoreSymbols(options[2]);
  descriptor->SetIgnoreWidth(options[3]);
  descriptor->SetUseStringSort(options[4]);
}

// ---------------------------------------------------------------------------
// TzbBaseKeyDescriptor

TzbBaseKeyDescriptor::TzbBaseKeyDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbBaseKeyDescriptor::~TzbBaseKeyDescriptor() = default;

// Takes ownership of the filter and destroys the one before it; passing null removes the filter.
void TzbBaseKeyDescriptor::SetFilter(std::unique_ptr<TzbBaseFilterDescriptor> aFilter) {
  CheckReadOnly();
  bkdFilter = std::move(aFilter);
}

bool TzbBaseKeyDescriptor::IsValidForTable(TzbBaseTableDescriptor*) { return true; }

// The cautious default for a key that knows nothing of its fields; the composite key answers from
// its key fields instead.
bool TzbBaseKeyDescriptor::CanContainNulls() { return true; }

void TzbBaseKeyDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // A stored dictionary is read whatever its keys; an index is not built
  // with keys its pages cannot hold.
  if (aForBuild && GetKeyLen() > zbMaxKeyLen) RaiseError(zbErr::MaxKeySizeExceeded);
}

bool TzbBaseKeyDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // Filters are compared by presence only: both keys have one, or neither has.
  return TzbDictionaryItem::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbBaseKeyDescriptor::StaticClass()) &&
         (bkdFilter != nullptr) == (static_cast<const TzbBaseKeyDescriptor*>(aItem)->bkdFilter != nullptr);
}

void TzbBaseKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  const bool current = aClientVersion >= zbVersionThresholds::DataDictionary;
  // The old layout has no filter block, so a filtered key is refused; left out, the peer would
  // take the index as unfiltered.
  if (!current && bkdFilter) RaiseError(zbErr::IncompatibleVersion);
  // The filter is streamed first, so that its failure writes nothing.
  TzbBytesStream filter;
  if (bkdFilter)
    if (const uint32_t code = bkdFilter->WriteToStream(filter, aClientVersion)) RaiseError(code);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (!current) return;
  aWriter.WriteIdent("BKD");
  aWriter.WriteInteger(1);
  aWriter.WriteBoolean(bkdFilter != nullptr);
  if (!bkdFilter) return;
  const std::vector<uint8_t>& bytes = filter.Bytes();
  // The size goes ahead of the bytes so the loader can take the whole block and let the filter
  // read from a stream of its own, unable to run into the data behind it.
  aWriter.WriteInteger(static_cast<int32_t>(bytes.size()));
  aWriter.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TzbBaseKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  // Filled aside and moved in at the end, so a failed load keeps the present filter. A section
  // without a filter block ends with no filter.
  std::unique_ptr<TzbBaseFilterDescriptor> filter;
  // Sections for peers before 20000 have no filter block.
  if (aReader.NextValue() == vaIdent) {
    if (aReader.ReadIdent() != "BKD" || aReader.ReadInteger() != 1)
      RaiseError(zbErr::IncompatibleStream);
    if (aReader.ReadBoolean()) {
      const int32_t size = aReader.ReadInteger();
      if (size < 0) RaiseError(zbErr::IncompatibleStream, "Invalid filter size: %d", {size});
      // Grown as the bytes arrive: a stream short of its size ends in the
      // reader's error, not in a huge allocation.
      constexpr int32_t kChunk = 64 * 1024;
      std::vector<uint8_t> bytes;
      while (static_cast<int32_t>(bytes.size()) < size) {
        const int32_t done = static_cast<int32_t>(bytes.size());
        // A size of 150000 is read in parts of 65536, 65536 and 18928 bytes.
        const int32_t part = std::min(kChunk, size - done);
        bytes.resize(static_cast<size_t>(done) + static_cast<size_t>(part));
        aReader.Read(bytes.data() + done, part);
      }
      TzbBytesStream stream(std::move(bytes));
      if (const uint32_t code = TzbBaseFilterDescriptor::CreateFromStream(stream, filter))
        RaiseError(code);
    }
  }
  bkdFilter = std::move(filter);
}

// ---------------------------------------------------------------------------
// TzbRefKeyDescriptor

void TzbRefKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  // This class has no data of its own; the layout number still goes out, and the loader expects
  // it.
  aWriter.WriteInteger(1);
}

void TzbRefKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
}

// ---------------------------------------------------------------------------
// TzbCompKeyDescriptor

TzbCompKeyDescriptor::TzbCompKeyDescriptor(TPersistent* aParent) : TzbBaseKeyDescriptor(aParent) {}

// Destruction cannot be refused: no read-only check here.
TzbCompKeyDescriptor::~TzbCompKeyDescriptor() { FreeKeyFields(); }

// Last first; each key field leaves the children and the listeners as it goes.
void TzbCompKeyDescriptor::FreeKeyFields() noexcept {
  while (!ckdKeyFields.empty()) ckdKeyFields.pop_back();
}

// The one bounds check for the key field list; Delete and Move call it for that alone and ignore
// the result.
TzbKeyFieldDescriptor* TzbCompKeyDescriptor::ckdGetKeyField(int32_t aInx) const {
  if (aInx < 0 || aInx >= GetKeyFieldCount()) TzbBaseList::Error("List index out of bounds (%d)", aInx);
  return ckdKeyFields[static_cast<size_t>(aInx)].get();
}

// The class used when the caller names none.
const TzbCompKeyDescriptor::TzbKeyFieldClass* TzbCompKeyDescriptor::GetKeyFieldClass() const {
  return TzbKeyFieldClass::For<TzbKeyFieldDescriptor>();
}

// The composite key is passed as the parent, which is how a key field finds it again to drop the
// cached length. The result belongs to the caller until it is put into the list.
std::unique_ptr<TzbKeyFieldDescriptor> TzbCompKeyDescriptor::NewKeyField(
    int32_t aFieldNumber, const TzbKeyFieldClass* aClass) {
  if (!aClass) aClass = GetKeyFieldClass();
  return aClass->Create(this, aFieldNumber);
}

// Gives -1 when there is no fields descriptor; Add and Insert take the number as it comes, and
// CheckValid is what tests its range.
int32_t TzbCompKeyDescriptor::FieldNumberOf(const std::string& aFieldName) {
  TzbDictionaryItem* fields = GetRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass());
  return fields ? static_cast<TzbFieldsDescriptor*>(fields)->GetFieldFromName(aFieldName) : -1;
}

TzbKeyFieldDescriptor* TzbCompKeyDescriptor::Add(int32_t aFieldNumber, const TzbKeyFieldClass* aClass) {
  CheckReadOnly();
  ckdKeyFields.push_back(NewKeyField(aFieldNumber, aClass));
  DropKeyLen();
  return ckdKeyFields.back().get();
}

TzbKeyFieldDescriptor* TzbCompKeyDescriptor::Add(const std::string& aFieldName,
                                                 const TzbKeyFieldClass* aClass) {
  return Add(FieldNumberOf(aFieldName), aClass);
}

TzbKeyFieldDescriptor* TzbCompKeyDescriptor::Insert(int32_t aInx, int32_t aFieldNumber,
                                                    const TzbKeyFieldClass* aClass) {
  CheckReadOnly();
  // An index equal to the count is allowed and appends. The test comes before NewKeyField, so a
  // bad index creates nothing.
  if (aInx < 0 || aInx > GetKeyFieldCount()) TzbBaseList::Error("List index out of bounds (%d)", aInx);
  auto keyField = ckdKeyFields.insert(ckdKeyFields.begin() + aInx, NewKeyField(aFieldNumber, aClass));
  DropKeyLen();
  return keyField->get();
}

TzbKeyFieldDescriptor* TzbCompKeyDescriptor::Insert(int32_t aInx, const std::string& aFieldName,
                                                    const TzbKeyFieldClass* aClass) {
  return Insert(aInx, FieldNumberOf(aFieldName), aClass);
}

void TzbCompKeyDescriptor::Delete(int32_t aInx) {
  CheckReadOnly();
  ckdGetKeyField(aInx);
  // Held in a local until the function ends, so the key field is destroyed only after the list is
  // whole again and the cached length is gone.
  std::unique_ptr<TzbKeyFieldDescriptor> removed = std::move(ckdKeyFields[static_cast<size_t>(aInx)]);
  ckdKeyFields.erase(ckdKeyFields.begin() + aInx);
  DropKeyLen();
}

void TzbCompKeyDescriptor::Move(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  ckdGetKeyField(aFrom);
  ckdGetKeyField(aTo);
  auto from = ckdKeyFields.begin() + aFrom;
  auto to = ckdKeyFields.begin() + aTo;
  // Rotating moves one entry and keeps the order of the others. With A B C D, Move(0, 2) gives B C
  // A D and Move(3, 1) gives A D B C. The cached length stays, as a sum does not depend on the
  // order.
  if (aFrom < aTo)
    std::rotate(from, from + 1, to + 1);
  else if (aFrom > aTo)
    std::rotate(to, from, from + 1);
}

void TzbCompKeyDescriptor::Clear() {
  CheckReadOnly();
  FreeKeyFields();
  DropKeyLen();
}

// Returns the cached length, or sums it from the key fields when the cache is negative, which
// means not known. Both GetKeyLen forms share the one cache; that works because each class always
// passes the same aNullFlags.
uint32_t TzbCompKeyDescriptor::CachedKeyLen(bool aNullFlags) {
  // Relaxed order is enough: the cache is a single number that publishes no other data, and
  // threads that compute it at the same time over an unchanged key store the same value.
  const int32_t cached = ckdKeyLen.load(std::memory_order_relaxed);
  if (cached >= 0) return static_cast<uint32_t>(cached);
  int64_t sum = 0;
  // A key field whose field is not there yet would leave a stale length.
  bool complete = true;
  for (const auto& keyField : ckdKeyFields) {
    if (!keyField->GetField()) complete = false;
    sum += keyField->GetKeyLength();
  }
  // One null bit per key field, rounded up to whole bytes: 8 key fields add 1 byte, 9 add 2.
  if (aNullFlags) sum += (int64_t{GetKeyFieldCount()} + 7) / 8;
  const int32_t length = static_cast<int32_t>(std::min<int64_t>(sum, kMaxInt32));
  if (complete) ckdKeyLen.store(length, std::memory_order_relaxed);
  return static_cast<uint32_t>(length);
}

uint32_t TzbCompKeyDescriptor::GetKeyLen() { return CachedKeyLen(true); }

bool TzbCompKeyDescriptor::CanContainNulls() {
  // One key field that allows nulls is enough; an empty list gives false.
  return std::any_of(ckdKeyFields.begin(), ckdKeyFields.end(),
                     [](const auto& keyField) { return keyField->CanContainNulls(); });
}

bool TzbCompKeyDescriptor::IsValidForTable(TzbBaseTableDescriptor* aTable) {
  // The test for an empty list is needed because all_of is true over nothing.
  return !ckdKeyFields.empty() &&
         std::all_of(ckdKeyFields.begin(), ckdKeyFields.end(),
                     [aTable](const auto& keyField) { return keyField->IsValidForTable(aTable); });
}

void TzbCompKeyDescriptor::CheckValid(bool aForBuild) {
  if (ckdKeyFields.empty()) RaiseError(zbErr::InvalidDescriptor, "Composite key requires a minimum of one field");
  for (const auto& keyField : ckdKeyFields) keyField->CheckValid(aForBuild);
  // The key size last: it is only meaningful over sound key fields.
  TzbBaseKeyDescriptor::CheckValid(aForBuild);
}

bool TzbCompKeyDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseKeyDescriptor::IsEqual(aItem) || !aItem->InheritsFrom(TzbCompKeyDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbCompKeyDescriptor*>(aItem);
  if (GetKeyFieldCount() != other->GetKeyFieldCount()) return false;
  // Compared position by position: the same key fields in another order make a different key.
  for (size_t i = 0; i < ckdKeyFields.size(); ++i)
    if (!ckdKeyFields[i]->IsEqual(other->ckdKeyFields[i].get())) return false;
  return true;
}

void TzbCompKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written.
  for (const auto& keyField : ckdKeyFields) keyField->CheckWritableFor(aClientVersion);
  TzbBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteInteger(GetKeyFieldCount());
  for (const auto& keyField : ckdKeyFields) {
    // Class name and field number precede the content because the loader needs both to create the
    // key field before it can let it read the rest.
    aWriter.WriteString(keyField->ClassName());
    aWriter.WriteInteger(keyField->FieldNumber());
    keyField->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbCompKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  const int32_t count = aReader.ReadInteger();
  if (count < 0) RaiseError(zbErr::IncompatibleStream, "Invalid key field count: %d", {count});
  // Read aside and taken only when all are sound; no room is reserved for
  // the count, so a stream short of it ends in the reader's error.
  std::vector<std::unique_ptr<TzbKeyFieldDescriptor>> keyFields;
  for (int32_t i = 0; i < count; ++i) {
    // The stream names the class, so text key fields come back as what they were and read their
    // own sections.
    const TzbKeyFieldClass* cls = ReadDescriptorClass<TzbKeyFieldDescriptor>(aReader, "KeyFieldDescriptor");
    const int32_t number = aReader.ReadInteger();
    keyFields.push_back(NewKeyField(number, cls));
    keyFields.back()->LoadFromReader(aReader);
  }
  for (auto& keyField : keyFields) ckdKeyFields.push_back(std::move(keyField));
  DropKeyLen();
}

// ---------------------------------------------------------------------------
// TzbNoNullCompKeyDescriptor

uint32_t TzbNoNullCompKeyDescriptor::GetKeyLen() { return CachedKeyLen(false); }

void TzbNoNullCompKeyDescriptor::CheckValid(bool aForBuild) {
  TzbCompKeyDescriptor::CheckValid(aForBuild);
  // Runs after the inherited check, which has already refused an empty list and field numbers out
  // of range. A key field whose field cannot be found is passed over here; there is nothing to
  // ask.
  for (int32_t i = 0; i < GetKeyFieldCount(); ++i)
    if (const TzbFieldDescriptor* field = ckdGetKeyField(i)->GetField(); field && !field->Required())
      RaiseError(zbErr::InvalidDescriptor, "Field \"%s\" is not marked as required", {field->Name()});
}

void TzbNoNullCompKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbCompKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
}

void TzbNoNullCompKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbCompKeyDescriptor::LoadFromReader(aReader);
  // Must stay in step with SaveToWriter, which ends the section with this single number after the
  // composite key's data.
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
}

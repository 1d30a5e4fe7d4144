/*
 * Describes, checks, compares and streams the fulltext part of a table's dictionary.
 * TzbFulltextDescriptor owns a list of fulltext indices and, optionally, a blob and a token
 * indices descriptor. A fulltext index owns three hubs, for extractors, filters and token indices,
 * and passes edits on to them after a read-only check. It also holds the number of one of the
 * table's main indices, the location index, and listens for changes to those numbers. Saving and
 * loading mirror each other step by step, so the order of the calls is the stream format.
 */
#include "dictionary/zbsdFullTextDescriptor.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbClasses.h"
#include "platform/zbFormat.h"

namespace {

// All classes here write this one number and accept no other when reading, so raising it makes
// every stream saved before unreadable to them.
constexpr int32_t kSectionVersion = 1;

// zbFindFulltextDescriptor looks for this name, so a fulltext descriptor added to the table under
// another name is not found by it.
const char* const kFulltextName = "Fulltext";
const char* const kBlobSection = "Fulltext$Blob";
const char* const kIndicesSection = "Fulltext$Indices";

const TzbRegistration<TzbFulltextDescriptor> sFulltextDescriptorRegistration;
const TzbRegistration<TzbTokenIndicesDescriptor> sTokenIndicesDescriptorRegistration;
const TzbRegistration<TzbFulltextIndexDescriptor> sFulltextIndexDescriptorRegistration;

// Lookup by name and the uniqueness test in AddFulltextIndex both come through here, so two names
// that the locale's comparison treats as equal cannot both be added.
bool SameName(const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Item bases

TzbBaseFulltextDictionaryItem::TzbBaseFulltextDictionaryItem(TPersistent* aParent)
    : TzbLocalizedDictionaryItem(aParent) {}

void TzbBaseFulltextDictionaryItem::ReadSectionVersion(TzbReader& aReader) const {
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
}

// A class first lets its base write and then adds its own version, even when it has no data of its
// own. A token source therefore writes the inherited part, then 1, 1, 1, its number and 1.
// LoadFromReader must consume the same sequence, so a level added or dropped on one side shifts
// everything after it.
void TzbBaseFulltextDictionaryItem::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseFulltextDictionaryItem::LoadFromReader(TzbReader& aReader) {
  TzbLocalizedDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

TzbBaseFulltextIndexDictionaryItem::TzbBaseFulltextIndexDictionaryItem(TPersistent* aParent)
    : TzbBaseFulltextDictionaryItem(aParent) {}

void TzbBaseFulltextIndexDictionaryItem::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseFulltextIndexDictionaryItem::LoadFromReader(TzbReader& aReader) {
  TzbBaseFulltextDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

TzbNumberedFulltextIndexDictionaryItem::TzbNumberedFulltextIndexDictionaryItem(TPersistent* aParent)
    : TzbBaseFulltextIndexDictionaryItem(aParent) {}

void TzbNumberedFulltextIndexDictionaryItem::SaveToWriter(TzbWriter& aWriter,
                                                          int32_t aClientVersion) {
  TzbBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(nfidNumber);
}

void TzbNumberedFulltextIndexDictionaryItem::LoadFromReader(TzbReader& aReader) {
  TzbBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  // The number is compared, not taken over: the item must already carry its number when it loads,
  // so a hub has to recreate its items with the numbers they were saved under.
  if (aReader.ReadInteger() != nfidNumber) RaiseError(zbErr::IncompatibleStream);
}

void TzbNumberedFulltextIndexDictionaryItem::CheckHubEntryName(const std::string& aName) const {
  // The check returns 0 for an acceptable name and otherwise the error code to raise.
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true))
    RaiseError(code);
}

void TzbNumberedFulltextIndexDictionaryItem::RaiseHubEntryNameTaken() const {
  RaiseError(zbErr::NameNotUnique);
}

void TzbNumberedFulltextIndexDictionaryItem::RaiseHubIndexOutOfBounds(int32_t aInx) const {
  RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
}

TzbBaseTokenSourceDescriptor::TzbBaseTokenSourceDescriptor(TPersistent* aParent)
    : TzbNumberedFulltextIndexDictionaryItem(aParent) {}

void TzbBaseTokenSourceDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseTokenSourceDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
}

// ---------------------------------------------------------------------------
// TzbFulltextIndexDescriptor

TzbFulltextIndexDescriptor::TzbFulltextIndexDescriptor(TPersistent* aParent,
                                                       const std::string& aName,
                                                       int32_t aLocationIndexNumber)
    : TzbBaseFulltextDictionaryItem(aParent) {
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true))
    RaiseError(code);
  fidName = aName;
  // A negative number asks for a default. When no main index qualifies the default is -1 as well,
  // which the check on the next line refuses, so a fulltext index cannot be created on a table
  // without a usable location index.
  if (aLocationIndexNumber < 0) aLocationIndexNumber = DefaultLocationIndex();
  CheckLocationIndex(aLocationIndexNumber);
  fidLocationIndexNumber = aLocationIndexNumber;
  fidTokenExtractorHub = std::make_unique<TzbTokenExtractorHubDescriptor>(this);
  fidTokenFilterHub = std::make_unique<TzbTokenFilterHubDescriptor>(this);
  fidTokenIndexHub = std::make_unique<TzbTokenIndexHubDescriptor>(this);
  // Registration waits until the location number is set and checked, because IndexNumberChanged
  // works on that number.
  RegisterIndexChangeNotify();
  // Set only after registration has returned; the destructor relies on it to unregister just those
  // objects that did register.
  fidRegistered = true;
}

TzbFulltextIndexDescriptor::~TzbFulltextIndexDescriptor() {
  // Listening stops before anything is taken apart, so no index change can reach a half-destroyed
  // object. The hubs then go in the reverse of the order in which the constructor made them.
  if (fidRegistered) UnregisterIndexChangeNotify();
  fidTokenIndexHub.reset();
  fidTokenFilterHub.reset();
  fidTokenExtractorHub.reset();
}

TzbMainIndicesDescriptor* TzbFulltextIndexDescriptor::MainIndices() {
  TzbDictionaryItem* indices;
  // A search can succeed and still deliver null, as FindRelatedDescriptorOfType of
  // TzbFulltextDescriptor shows, so callers must test the result in either case.
  if (!FindRelatedDescriptorOfType(TzbMainIndicesDescriptor::StaticClass(), indices, nullptr))
    return nullptr;
  return static_cast<TzbMainIndicesDescriptor*>(indices);
}

// A location index must exist, must not have idAll as its duplicates setting, and must have a
// composite key of exactly one field of type zbtWord32 or zbtAutoInc. A key of two fields is
// refused even if the first is a zbtAutoInc. Every doubtful case, such as no key descriptor or no
// field behind the key, gives false instead of raising, which lets DefaultLocationIndex probe
// freely.
bool TzbFulltextIndexDescriptor::IsValidLocationIndex(int32_t aNumber) {
  TzbMainIndicesDescriptor* indices = MainIndices();
  if (!indices || aNumber < 0 || aNumber >= indices->IndexCount()) return false;
  TzbIndexDescriptor* index = indices->IndexDescriptor(aNumber);
  if (index->Dups() == idAll) return false;
  TzbBaseKeyDescriptor* key = index->KeyDescriptor();
  if (!key || !key->InheritsFrom(TzbCompKeyDescriptor::StaticClass())) return false;
  auto* comp = static_cast<TzbCompKeyDescriptor*>(key);
  if (comp->KeyFieldCount() != 1) return false;
  TzbFieldDescriptor* field = comp->KeyFields(0)->GetField();
  return field && (field->FieldType() == zbtWord32 || field->FieldType() == zbtAutoInc);
}

// The table's own default index wins if it qualifies; otherwise the lowest qualifying number is
// taken. If index 0 is the default but has a text key, and index 1 is a unique index on one
// zbtAutoInc field, the result is 1.
int32_t TzbFulltextIndexDescriptor::DefaultLocationIndex() {
  TzbMainIndicesDescriptor* indices = MainIndices();
  if (!indices) return -1;
  if (IsValidLocationIndex(indices->DefaultIndex())) return indices->DefaultIndex();
  for (int32_t i = 0; i < indices->IndexCount(); ++i)
    if (IsValidLocationIndex(i)) return i;
  return -1;
}

void TzbFulltextIndexDescriptor::CheckLocationIndex(int32_t aNumber) {
  if (!IsValidLocationIndex(aNumber))
    RaiseError(zbErr::InvalidDescriptor, "Invalid location index (%d)", {aNumber});
}

void TzbFulltextIndexDescriptor::SetLocationIndexNumber(int32_t aValue) {
  CheckReadOnly();
  // The default is resolved before the comparison, so a negative value that leads back to the
  // present number changes nothing. An unchanged number also returns before the check; CheckValid
  // is what tests a number that has become unusable since.
  if (aValue < 0) aValue = DefaultLocationIndex();
  if (aValue == fidLocationIndexNumber) return;
  CheckLocationIndex(aValue);
  fidLocationIndexNumber = aValue;
}

TzbIndexDescriptor* TzbFulltextIndexDescriptor::LocationIndex() {
  // Checked again on each call, since the main indices may have changed after the number was set.
  // A number that no longer qualifies raises here instead of handing out an unsuitable index.
  CheckLocationIndex(fidLocationIndexNumber);
  TzbMainIndicesDescriptor* indices = MainIndices();
  return indices ? indices->IndexDescriptor(fidLocationIndexNumber) : nullptr;
}

int32_t TzbFulltextIndexDescriptor::TokenExtractorCount() const {
  return fidTokenExtractorHub->TokenExtractorCount();
}
int32_t TzbFulltextIndexDescriptor::TokenFilterCount() const {
  return fidTokenFilterHub->TokenFilterCount();
}
int32_t TzbFulltextIndexDescriptor::TokenIndexCount() const {
  return fidTokenIndexHub->TokenIndexCount();
}

// The edit methods from here to ClearTokenIndex follow one pattern: refuse when the dictionary is
// read-only, then let the hub concerned do the work. Numbers, names and duplicates are left to the
// hub.
TzbBaseTokenExtractorDescriptor* TzbFulltextIndexDescriptor::AddTokenExtractor(
    const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddTokenExtractor(aName, aTokenExtractorClass);
}

TzbTokenExtractorHubDescriptor* TzbFulltextIndexDescriptor::AddTokenExtractorHub(
    const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddTokenExtractorHub(aName, aTokenExtractorClass);
}

TzbFieldTokenExtractorDescriptor* TzbFulltextIndexDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, const std::string& aName,
    const TzbTokenExtractorClass* aTokenExtractorClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddFieldTokenExtractor(aFieldNumber, aName, aTokenExtractorClass);
}

TzbBaseTokenFilterDescriptor* TzbFulltextIndexDescriptor::AddTokenFilter(
    const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass) {
  CheckReadOnly();
  return fidTokenFilterHub->AddTokenFilter(aName, aTokenFilterClass);
}

TzbBaseTokenIndexDescriptor* TzbFulltextIndexDescriptor::AddTokenIndex(
    const std::string& aName, const TzbTokenIndexClass* aTokenIndexClass) {
  CheckReadOnly();
  return fidTokenIndexHub->AddTokenIndex(aName, aTokenIndexClass);
}

void TzbFulltextIndexDescriptor::RemoveTokenExtractor(int32_t aIndex) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aIndex);
}
void TzbFulltextIndexDescriptor::RemoveTokenExtractor(const std::string& aName) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aName);
}
void TzbFulltextIndexDescriptor::RemoveTokenExtractor(
    TzbBaseTokenExtractorDescriptor* aDescriptor) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aDescriptor);
}
void TzbFulltextIndexDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aIndex);
}
void TzbFulltextIndexDescriptor::RemoveTokenFilter(const std::string& aName) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aName);
}
void TzbFulltextIndexDescriptor::RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aDescriptor);
}
void TzbFulltextIndexDescriptor::RemoveTokenIndex(int32_t aIndex) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aIndex);
}
void TzbFulltextIndexDescriptor::RemoveTokenIndex(const std::string& aName) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aName);
}
void TzbFulltextIndexDescriptor::RemoveTokenIndex(TzbBaseTokenIndexDescriptor* aDescriptor) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aDescriptor);
}
void TzbFulltextIndexDescriptor::ClearTokenExtractor() {
  CheckReadOnly();
  fidTokenExtractorHub->Clear();
}
void TzbFulltextIndexDescriptor::ClearTokenFilter() {
  CheckReadOnly();
  fidTokenFilterHub->Clear();
}
void TzbFulltextIndexDescriptor::ClearTokenIndex() {
  CheckReadOnly();
  fidTokenIndexHub->Clear();
}

TzbBaseTokenExtractorDescriptor* TzbFulltextIndexDescriptor::fidGetTokenExtractor(
    int32_t aInx) const {
  // Number -1 stands for the hub itself, which is why the hub has to be a kind of token extractor
  // descriptor. Filters and token indices use the same convention.
  if (aInx == -1) return fidTokenExtractorHub.get();
  return fidTokenExtractorHub->tehdGetTokenExtractor(aInx);
}
TzbBaseTokenFilterDescriptor* TzbFulltextIndexDescriptor::fidGetTokenFilter(int32_t aInx) const {
  if (aInx == -1) return fidTokenFilterHub.get();
  return fidTokenFilterHub->tfhdGetTokenFilter(aInx);
}
TzbBaseTokenIndexDescriptor* TzbFulltextIndexDescriptor::fidGetTokenIndex(int32_t aInx) const {
  if (aInx == -1) return fidTokenIndexHub.get();
  return fidTokenIndexHub->tihdGetTokenIndex(aInx);
}
const std::string& TzbFulltextIndexDescriptor::fidGetTokenExtractorName(int32_t aInx) const {
  // Unlike the descriptor getters, the three name getters have no special case for -1 and hand it
  // to the hub unchanged.
  return fidTokenExtractorHub->tehdGetTokenExtractorName(aInx);
}
const std::string& TzbFulltextIndexDescriptor::fidGetTokenFilterName(int32_t aInx) const {
  return fidTokenFilterHub->tfhdGetTokenFilterName(aInx);
}
const std::string& TzbFulltextIndexDescriptor::fidGetTokenIndexName(int32_t aInx) const {
  return fidTokenIndexHub->tihdGetTokenIndexName(aInx);
}

void TzbFulltextIndexDescriptor::IndexNumberChanged(bool aBefore, int32_t aOldNumber,
                                                    int32_t aNewNumber) {
  std::string inUse;
  // A negative new number means removal. With location index 2, the call (true, 2, -1) builds the
  // message, while (true, 2, 1) and (false, 2, -1) leave it empty.
  if (aBefore && aOldNumber == fidLocationIndexNumber && aNewNumber < 0) {
    TzbMainIndicesDescriptor* indices = MainIndices();
    // The name is looked up only for a number inside the list; otherwise the message shows the
    // number, so building it cannot itself fail on a bad index.
    const bool known = indices && aOldNumber >= 0 && aOldNumber < indices->IndexCount();
    inUse =
        Format("Cannot remove index %s because it is still referenced by a fulltext index",
               {known ? indices->IndexDescriptor(aOldNumber)->Name() : std::to_string(aOldNumber)});
  }
  FollowNumberChange(aBefore, aOldNumber, aNewNumber, fidLocationIndexNumber, inUse);
}

void TzbFulltextIndexDescriptor::CheckValid(bool aForBuild) {
  TzbBaseFulltextDictionaryItem::CheckValid(aForBuild);
  if (uint32_t code = zbCheckValidIdentifier(fidName, zbErr::InvalidName, false, true))
    RaiseError(code);
  // The main index may have been given another key or duplicates setting since its number was
  // stored, so it is tested again here. The checks raise at the first problem, and the hubs come
  // last.
  CheckLocationIndex(fidLocationIndexNumber);
  fidTokenExtractorHub->CheckValid(aForBuild);
  fidTokenFilterHub->CheckValid(aForBuild);
  fidTokenIndexHub->CheckValid(aForBuild);
}

bool TzbFulltextIndexDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The class test must come before the cast below, as the base comparison takes any dictionary
  // item.
  if (!TzbBaseFulltextDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbFulltextIndexDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFulltextIndexDescriptor*>(aItem);
  return fidLocationIndexNumber == other->fidLocationIndexNumber &&
         fidTokenExtractorHub->IsEqual(other->fidTokenExtractorHub.get()) &&
         fidTokenFilterHub->IsEqual(other->fidTokenFilterHub.get()) &&
         fidTokenIndexHub->IsEqual(other->fidTokenIndexHub.get());
}

// The name and the location number are missing here on purpose of the format: the owning
// TzbFulltextDescriptor writes them ahead of this part, because they are needed to construct the
// index before it can load the rest.
void TzbFulltextIndexDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  fidTokenExtractorHub->SaveToWriter(aWriter, aClientVersion);
  fidTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
  fidTokenIndexHub->SaveToWriter(aWriter, aClientVersion);
}

void TzbFulltextIndexDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseFulltextDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  // The hubs made by the constructor are filled in place, in the order in which SaveToWriter wrote
  // them.
  fidTokenExtractorHub->LoadFromReader(aReader);
  fidTokenFilterHub->LoadFromReader(aReader);
  fidTokenIndexHub->LoadFromReader(aReader);
}

// ---------------------------------------------------------------------------
// TzbFulltextDescriptor

TzbFulltextDescriptor::TzbFulltextDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbBaseCustomDescriptor(aParent, aName) {}

TzbFulltextDescriptor::~TzbFulltextDescriptor() { FreeAll(); }

// The indices go first: they listen to the table and reach the token
// indices descriptor while they go.
void TzbFulltextDescriptor::FreeAll() noexcept {
  while (!fdIndices.empty()) fdIndices.pop_back();
  // LoadFromReader calls this method too and goes on using the object, so the list must end up
  // empty and both pointers null.
  fdIndicesDescriptor.reset();
  fdBlobDescriptor.reset();
}

// Gives the position of the first match or -1, which RemoveFulltextIndex accepts and ignores.
int32_t TzbFulltextDescriptor::GetFulltextIndexFromName(const std::string& aName) const {
  for (int32_t i = 0; i < FulltextIndexCount(); ++i)
    if (SameName(FulltextIndex(i)->Name(), aName)) return i;
  return -1;
}

TzbFulltextIndexDescriptor* TzbFulltextDescriptor::AddFulltextIndex(
    const std::string& aName, const TzbFulltextIndexClass* aFulltextIndexClass,
    int32_t aLocationIndexNumber) {
  CheckReadOnly();
  // An empty name becomes "Default" before the uniqueness test, so a second index added without a
  // name raises NameNotUnique.
  const std::string name = aName.empty() ? std::string("Default") : aName;
  if (GetFulltextIndexFromName(name) >= 0) RaiseError(zbErr::NameNotUnique);
  if (!aFulltextIndexClass)
    aFulltextIndexClass = TzbFulltextIndexClass::For<TzbFulltextIndexDescriptor>();
  // The index is built before the list grows, so a constructor that raises leaves the list as it
  // was. The list owns the index; the returned pointer survives further additions, since only the
  // owning pointers move, but not its removal.
  fdIndices.push_back(aFulltextIndexClass->Create(this, name, aLocationIndexNumber));
  return fdIndices.back().get();
}

void TzbFulltextDescriptor::RemoveFulltextIndex(int32_t aInx) {
  CheckReadOnly();
  // A number out of range is ignored without an error, but only after the read-only check.
  if (aInx < 0 || aInx >= FulltextIndexCount()) return;
  // Ownership moves to a local so that the entry leaves the list first and the index is destroyed
  // when the method ends. Whatever its destructor reaches then sees a list without an empty slot.
  std::unique_ptr<TzbFulltextIndexDescriptor> index =
      std::move(fdIndices[static_cast<size_t>(aInx)]);
  fdIndices.erase(fdIndices.begin() + aInx);
}

void TzbFulltextDescriptor::RemoveFulltextIndex(TzbFulltextIndexDescriptor* aDescriptor) {
  CheckReadOnly();
  for (int32_t i = 0; i < FulltextIndexCount(); ++i)
    if (FulltextIndex(i) == aDescriptor) {
      // The loop must end here, as the list has changed under it. The pointer passed in is merely
      // compared, so one that is not in the list does nothing.
      RemoveFulltextIndex(i);
      return;
    }
}

void TzbFulltextDescriptor::RemoveFulltextIndex(const std::string& aName) {
  RemoveFulltextIndex(GetFulltextIndexFromName(aName));
}

TzbBaseBlobDescriptor* TzbFulltextDescriptor::AddBlobDescriptor(const TzbBlobClass* aBlobClass) {
  CheckReadOnly();
  // The present descriptor goes before its successor is created. Pointers to it become invalid,
  // and if creation raises, no blob descriptor is left.
  fdBlobDescriptor.reset();
  if (!aBlobClass) aBlobClass = TzbBlobClass::For<TzbHeapBlobDescriptor>();
  fdBlobDescriptor = aBlobClass->Create(this, kBlobSection);
  return fdBlobDescriptor.get();
}

void TzbFulltextDescriptor::RemoveBlobDescriptor() {
  CheckReadOnly();
  fdBlobDescriptor.reset();
}

TzbTokenIndicesDescriptor* TzbFulltextDescriptor::AddIndicesDescriptor(
    const TzbIndicesClass* aIndicesClass) {
  CheckReadOnly();
  // A class that is not a token indices descriptor is refused before the present descriptor is
  // dropped, so this error leaves it in place. The test also justifies the cast below, because
  // Create returns the base type.
  if (aIndicesClass &&
      !aIndicesClass->MetaClass()->InheritsFrom(TzbTokenIndicesDescriptor::StaticClass()))
    RaiseError(zbErr::InvalidDescriptor);
  fdIndicesDescriptor.reset();
  if (!aIndicesClass) aIndicesClass = TzbIndicesClass::For<TzbTokenIndicesDescriptor>();
  std::unique_ptr<TzbBaseIndicesDescriptor> indices = aIndicesClass->Create(this, kIndicesSection);
  fdIndicesDescriptor.reset(static_cast<TzbTokenIndicesDescriptor*>(indices.release()));
  return fdIndicesDescriptor.get();
}

void TzbFulltextDescriptor::RemoveIndicesDescriptor() {
  CheckReadOnly();
  fdIndicesDescriptor.reset();
}

TzbTokenIndicesDescriptor* TzbFulltextDescriptor::ForceIndicesDescriptor() {
  // An existing descriptor is returned even from a read-only dictionary; creating one goes through
  // AddIndicesDescriptor and raises there.
  return fdIndicesDescriptor ? fdIndicesDescriptor.get() : AddIndicesDescriptor();
}

bool TzbFulltextDescriptor::FindRelatedDescriptorOfType(const TMetaClass* aType,
                                                        TzbDictionaryItem*& aDescriptor,
                                                        TzbDictionaryItem* aFrom) {
  // The result is true even when the descriptor is absent, which ends the search here instead of
  // letting the base class look on. The caller must therefore test the pointer too. The question
  // is put to aType, so asking for TzbBaseIndicesDescriptor itself does not match and goes to the
  // base class.
  if (aType->InheritsFrom(TzbTokenIndicesDescriptor::StaticClass())) {
    aDescriptor = fdIndicesDescriptor.get();
    return true;
  }
  if (aType->InheritsFrom(TzbBaseBlobDescriptor::StaticClass())) {
    aDescriptor = fdBlobDescriptor.get();
    return true;
  }
  return TzbBaseCustomDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzbFulltextDescriptor::CheckValid(bool aForBuild) {
  TzbBaseCustomDescriptor::CheckValid(aForBuild);
  for (const auto& index : fdIndices) index->CheckValid(aForBuild);
  if (fdBlobDescriptor) fdBlobDescriptor->CheckValid(aForBuild);
  if (fdIndicesDescriptor) fdIndicesDescriptor->CheckValid(aForBuild);
}

bool TzbFulltextDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseCustomDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbFulltextDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFulltextDescriptor*>(aItem);
  // Equal counts are needed before the loop reads the other list by the same numbers. Indices are
  // compared by position, so the same ones in another order count as different.
  if (FulltextIndexCount() != other->FulltextIndexCount()) return false;
  for (int32_t i = 0; i < FulltextIndexCount(); ++i)
    if (!FulltextIndex(i)->IsEqual(other->FulltextIndex(i))) return false;
  return zbEqualOrBothNil(fdBlobDescriptor.get(), other->fdBlobDescriptor.get()) &&
         zbEqualOrBothNil(fdIndicesDescriptor.get(), other->fdIndicesDescriptor.get());
}

void TzbFulltextDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteListBegin();
  for (const auto& index : fdIndices) {
    // Class name, name and location number come before the index's own data, because the reader
    // has to create the object from them before it can load itself.
    aWriter.WriteString(index->ClassName());
    aWriter.WriteString(index->Name());
    aWriter.WriteInteger(index->LocationIndexNumber());
    index->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
  // The flag tells the reader whether a class name and a body follow; an absent descriptor takes
  // up just this Boolean.
  aWriter.WriteBoolean(fdBlobDescriptor != nullptr);
  if (fdBlobDescriptor) {
    aWriter.WriteString(fdBlobDescriptor->ClassName());
    fdBlobDescriptor->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteBoolean(fdIndicesDescriptor != nullptr);
  if (fdIndicesDescriptor) {
    aWriter.WriteString(fdIndicesDescriptor->ClassName());
    fdIndicesDescriptor->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbFulltextDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  // The old content goes before reading starts, so a load that fails part way does not bring it
  // back.
  FreeAll();
  TzbBaseCustomDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const auto* cls =
        ReadDescriptorClass<TzbFulltextIndexDescriptor>(aReader, "FulltextIndexDescriptor");
    const std::string name = aReader.ReadString();
    const int32_t location = aReader.ReadInteger();
    // Loading takes the same path as adding by hand: names must be valid and unique, and the
    // location number must fit one of the table's main indices. Those indices therefore have to be
    // in place before the fulltext part is loaded.
    AddFulltextIndex(name, cls, location)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
  // The class name is read as the argument, before the descriptor is created and loads its own
  // body, which matches the order of writing. The blob part must be read before the indices part
  // for the same reason.
  if (aReader.ReadBoolean())
    AddBlobDescriptor(ReadDescriptorClass<TzbBaseBlobDescriptor>(aReader, "BlobDescriptor"))
        ->LoadFromReader(aReader);
  if (aReader.ReadBoolean())
    AddIndicesDescriptor(
        ReadDescriptorClass<TzbBaseIndicesDescriptor>(aReader, "IndicesDescriptor"))
        ->LoadFromReader(aReader);
}

// ---------------------------------------------------------------------------

TzbFulltextDescriptor* zbFindFulltextDescriptor(TzbBaseTableDescriptor* aTable,
                                                const TMetaClass* aClass) {
  if (!aClass) aClass = TzbFulltextDescriptor::StaticClass();
  TzbCustomDescsDescriptor* customs = aTable ? aTable->CustomDescsDescriptor() : nullptr;
  // No table, no custom descriptors and no entry of the fixed name all give null, so a table
  // without fulltext is not an error.
  if (!customs) return nullptr;
  const int32_t inx = customs->GetCustomDescriptorFromName(kFulltextName);
  if (inx < 0) return nullptr;
  TzbBaseCustomDescriptor* custom = customs->CustomDescriptor(inx);
  // An entry with the right name but the wrong class raises instead of giving null. Both tests are
  // needed: aClass may be a wider class that any custom descriptor satisfies, and only the second
  // test makes the cast below valid.
  if (!custom->InheritsFrom(aClass) || !custom->InheritsFrom(TzbFulltextDescriptor::StaticClass()))
    throw EInvalidCast();
  return static_cast<TzbFulltextDescriptor*>(custom);
}

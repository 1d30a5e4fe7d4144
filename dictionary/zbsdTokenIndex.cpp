/*
 * Describes how the tokens of a full-text index are indexed: through bit-array indices that a
 * token index adds and names itself, or through a main index chosen by number. A token index owns
 * a hub of token filters, and a token index hub holds further token indices and is one itself. The
 * token index holds the settings, and its CheckValid copies the locale, the comparison flags and,
 * for bit arrays, the size and field settings into the key descriptors, so keys can lag behind
 * until it runs. Saving and loading go base class first, then a section version, then the fields
 * in a fixed order that both directions must share.
 */
#include "dictionary/zbsdTokenIndex.h"

#include <algorithm>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "platform/zbFormat.h"

namespace {

// Leads the sections of the base, bit-array and main-index token indices and of both token keys.
// These sections share the number, so raising it for one of them changes the others too.
constexpr int32_t kTokenIndexSectionVersion = 1;
// Marks a main-index key section that ends with a location flag. The reader decides by this number
// whether that Boolean follows, so it must differ from the one above.
constexpr int32_t kLocationKeySectionVersion = 2;

const TzbRegistration<TzbTokenIndexHubDescriptor> sTokenIndexHubRegistration;
const TzbRegistration<TzbBitArrayTokenIndexDescriptor> sBitArrayTokenIndexRegistration;
const TzbRegistration<TzbMainIndexTokenIndexDescriptor> sMainIndexTokenIndexRegistration;
const TzbRegistration<TzbSimpleBitArrayStorageHandlerDescriptor> sSimpleStorageRegistration;
const TzbRegistration<TzbBitArrayTokenKeyDescriptor> sBitArrayTokenKeyRegistration;
const TzbRegistration<TzbMainIndexTokenKeyDescriptor> sMainIndexTokenKeyRegistration;

// The length of a key of aUnits UTF-16 units and aExtra bytes more; beyond
// 32 bits it stays above every key limit instead of wrapping.
uint32_t TokenKeyLen(int32_t aUnits, uint32_t aExtra) noexcept {
  // The count is widened before it is doubled: 2147483647 units and 6 extra bytes give 4294967300,
  // which the next line caps at 4294967295. In 32 bits the sum would wrap to a small length and
  // pass the key limit. A negative count is taken as 0 units.
  const int64_t len = 2 * static_cast<int64_t>(std::max(aUnits, 0)) + aExtra;
  return static_cast<uint32_t>(std::min<int64_t>(len, UINT32_MAX));
}

// A stored token size is taken as it is, as long as a key can hold it.
bool IsStorableTokenSize(int32_t aUnits, uint32_t aExtra) noexcept {
  // The lower bound needs its own test, because TokenKeyLen turns -5 units into 0 and returns just
  // aExtra, which looks like a short, valid key.
  return aUnits >= 1 && TokenKeyLen(aUnits, aExtra) <= zbMaxKeyLen;
}

// A Cardinal of a section; 15498 outside 32 unsigned bits.
bool ReadCardinal(TzbReader& aReader, uint32_t& aValue) {
  // Read as 64 signed bits so that the upper half of the unsigned range arrives as it was written:
  // 4294967295 is accepted, while -1 and 4294967296 are refused. On refusal aValue is left alone
  // and the caller raises the error.
  const int64_t value = aReader.ReadInt64();
  if (value < 0 || value > UINT32_MAX) return false;
  aValue = static_cast<uint32_t>(value);
  return true;
}

// The locale identifier and comparison flags of aItem's used locale; 0 and
// 0 without one.
void UsedLocale(TzbLocalizedDictionaryItem* aItem, uint32_t& aLocale, uint32_t& aFlags) {
  // Both results are set before the lookup, so callers may pass variables they have not
  // initialized.
  aLocale = 0;
  aFlags = 0;
  if (const TzbLocaleDescriptor* locale = aItem->GetUsedLocaleDescriptor()) {
    aLocale = locale->Locale();
    aFlags = locale->GetFlags();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseTokenIndexDescriptor

TzbBaseTokenIndexDescriptor::TzbBaseTokenIndexDescriptor(TPersistent* aParent)
    : TzbNumberedFulltextIndexDictionaryItem(aParent),
      btidTokenFilterHub(std::make_unique<TzbTokenFilterHubDescriptor>(this)) {}

// The hub has this object as its parent, so it is released here in the body, while the members and
// base classes of this object still exist.
TzbBaseTokenIndexDescriptor::~TzbBaseTokenIndexDescriptor() { btidTokenFilterHub.reset(); }

int32_t TzbBaseTokenIndexDescriptor::TokenFilterCount() const {
  // The hub is used without a nil test throughout this class: the constructor creates it and
  // nothing but the destructor releases it.
  return btidTokenFilterHub->TokenFilterCount();
}

TzbBaseTokenFilterDescriptor* TzbBaseTokenIndexDescriptor::AddTokenFilter(
    const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass) {
  CheckReadOnly();
  return btidTokenFilterHub->AddTokenFilter(aName, aTokenFilterClass);
}

void TzbBaseTokenIndexDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  btidTokenFilterHub->RemoveTokenFilter(aIndex);
}

void TzbBaseTokenIndexDescriptor::RemoveTokenFilter(const std::string& aName) {
  CheckReadOnly();
  btidTokenFilterHub->RemoveTokenFilter(aName);
}

void TzbBaseTokenIndexDescriptor::RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor) {
  CheckReadOnly();
  btidTokenFilterHub->RemoveTokenFilter(aDescriptor);
}

void TzbBaseTokenIndexDescriptor::ClearTokenFilter() {
  CheckReadOnly();
  btidTokenFilterHub->Clear();
}

TzbBaseTokenFilterDescriptor* TzbBaseTokenIndexDescriptor::btidGetTokenFilter(int32_t aInx) const {
  // -1 stands for the hub itself, which gives callers access to it as a filter. Other values go to
  // the range check of the hub. btidGetTokenFilterName has no such case, so -1 is out of bounds
  // there.
  if (aInx == -1) return btidTokenFilterHub.get();
  return btidTokenFilterHub->tfhdGetTokenFilter(aInx);
}

const std::string& TzbBaseTokenIndexDescriptor::btidGetTokenFilterName(int32_t aInx) const {
  return btidTokenFilterHub->tfhdGetTokenFilterName(aInx);
}

void TzbBaseTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzbNumberedFulltextIndexDictionaryItem::CheckValid(aForBuild);
  btidTokenFilterHub->CheckValid(aForBuild);
}

bool TzbBaseTokenIndexDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The order of the tests matters: the class test has to succeed before aItem may be cast and its
  // hub read.
  return TzbNumberedFulltextIndexDictionaryItem::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbBaseTokenIndexDescriptor::StaticClass()) &&
         btidTokenFilterHub->IsEqual(
             static_cast<const TzbBaseTokenIndexDescriptor*>(aItem)->btidTokenFilterHub.get());
}

void TzbBaseTokenIndexDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // The version stands between the inherited data and the section of the hub. LoadFromReader
  // consumes the three parts in the same order.
  aWriter.WriteInteger(kTokenIndexSectionVersion);
  btidTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
}

void TzbBaseTokenIndexDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  btidTokenFilterHub->LoadFromReader(aReader);
}

// ---------------------------------------------------------------------------
// TzbTokenIndexHubDescriptor

TzbTokenIndexHubDescriptor::TzbTokenIndexHubDescriptor(TPersistent* aParent)
    : TzbBaseTokenIndexDescriptor(aParent) {}

// Empties the list directly instead of calling Clear, whose read-only check could raise, and an
// exception leaving a destructor ends the program.
TzbTokenIndexHubDescriptor::~TzbTokenIndexHubDescriptor() { tihdTokenIndexes.Clear(); }

TzbBaseTokenIndexDescriptor* TzbTokenIndexHubDescriptor::AddTokenIndex(
    const std::string& aName, const TzbTokenIndexClass* aTokenIndexClass) {
  CheckReadOnly();
  const std::string name = aName.empty() ? std::string("Default") : aName;
  // The default name is filled in before the check, so adding a second index without a name is
  // tested as "Default" against the first one.
  CheckNewHubEntryName(tihdTokenIndexes, name);
  if (!aTokenIndexClass) {
    // Looked up by name at run time, and only when the caller gives no class. Without a registered
    // class there is nothing to create, so the error has to leave the method before the class is
    // used below.
    aTokenIndexClass = TzbBaseTokenIndexDescriptor::FindDescriptorClass(DefaultTokenIndexClassName);
    if (!aTokenIndexClass)
      RaiseUnsupportedClass("TokenIndexDescriptor", DefaultTokenIndexClassName);
  }
  return tihdTokenIndexes.Append(name, aTokenIndexClass->Create(this));
}

void TzbTokenIndexHubDescriptor::RemoveTokenIndex(int32_t aIndex) {
  CheckReadOnly();
  tihdTokenIndexes.Remove(aIndex);
}

void TzbTokenIndexHubDescriptor::RemoveTokenIndex(const std::string& aName) {
  CheckReadOnly();
  // An empty name removes nothing. It is not read as "Default" as in AddTokenIndex, so an index
  // added without a name is removed by the name "Default".
  if (aName.empty()) return;
  tihdTokenIndexes.Remove(tihdTokenIndexes.IndexOfName(aName));
}

void TzbTokenIndexHubDescriptor::RemoveTokenIndex(TzbBaseTokenIndexDescriptor* aDescriptor) {
  CheckReadOnly();
  tihdTokenIndexes.Remove(tihdTokenIndexes.IndexOf(aDescriptor));
}

void TzbTokenIndexHubDescriptor::Clear() {
  CheckReadOnly();
  tihdTokenIndexes.Clear();
}

TzbBaseTokenIndexDescriptor* TzbTokenIndexHubDescriptor::tihdGetTokenIndex(int32_t aInx) const {
  // The list is read only after this check, so a bad position ends here and does not reach Get.
  CheckHubIndex(tihdTokenIndexes, aInx);
  return tihdTokenIndexes.Get(aInx);
}

const std::string& TzbTokenIndexHubDescriptor::tihdGetTokenIndexName(int32_t aInx) const {
  CheckHubIndex(tihdTokenIndexes, aInx);
  return tihdTokenIndexes.NameAt(aInx);
}

void TzbTokenIndexHubDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenIndexDescriptor::CheckValid(aForBuild);
  CheckHubEntries(tihdTokenIndexes, aForBuild);
}

bool TzbTokenIndexHubDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenIndexDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbTokenIndexHubDescriptor::StaticClass()) &&
         tihdTokenIndexes.IsEqual(
             static_cast<const TzbTokenIndexHubDescriptor*>(aItem)->tihdTokenIndexes);
}

void TzbTokenIndexHubDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  tihdTokenIndexes.Save(aWriter, aClientVersion);
}

void TzbTokenIndexHubDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenIndexDescriptor::LoadFromReader(aReader);
  // Drops the present token indices, so that loading replaces them. Clear and AddTokenIndex both
  // check for a read-only dictionary, so loading into one is refused here, after the base part has
  // been read.
  Clear();
  LoadHubEntries<TzbBaseTokenIndexDescriptor>(
      aReader, "TokenIndexDescriptor",
      [this](const std::string& aName, const auto* aClass) {
        // Loaded entries take the same way as added ones: their names are checked and they get
        // this hub as parent.
        return AddTokenIndex(aName, aClass);
      });
}

// ---------------------------------------------------------------------------
// Bit-array storage handlers

TzbBaseBitArrayStorageHandlerDescriptor::TzbBaseBitArrayStorageHandlerDescriptor(
    TPersistent* aParent)
    : TzbBaseFulltextIndexDictionaryItem(aParent) {}

// This does more than check: it gives the enclosing full-text descriptor a blob descriptor if it
// has none. Outside a full-text descriptor nothing is added and no error is raised.
void TzbSimpleBitArrayStorageHandlerDescriptor::CheckValid(bool aForBuild) {
  TzbBaseBitArrayStorageHandlerDescriptor::CheckValid(aForBuild);
  TPersistent* fulltext = nullptr;
  if (FindParentOfType(TzbFulltextDescriptor::StaticClass(), fulltext)) {
    auto* descriptor = static_cast<TzbFulltextDescriptor*>(fulltext);
    if (!descriptor->BlobDescriptor()) descriptor->AddBlobDescriptor();
  }
}

// ---------------------------------------------------------------------------
// TzbBitArrayTokenIndexDescriptor

TzbBitArrayTokenIndexDescriptor::TzbBitArrayTokenIndexDescriptor(TPersistent* aParent)
    : TzbBaseTokenIndexDescriptor(aParent) {}

TzbBitArrayTokenIndexDescriptor::~TzbBitArrayTokenIndexDescriptor() {
  // Destruction cannot be refused: a failure leaves the indices behind.
  try {
    // The names are built from this object and its full-text index, so the removal has to run
    // while the parent can still be reached. Passing true also drops the container of the token
    // indices once its last index is gone.
    RemoveNamedIndex(IndexName(), true);
    RemoveNamedIndex(ReverseIndexName(), true);
  } catch (...) {
  }
  batidBitArrayStorageHandler.reset();
}

void TzbBitArrayTokenIndexDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  // Out-of-range values are moved to the nearest bound, so 0 becomes 1, and no error is raised.
  // LoadFromReader does not use this setter and tests a stored size with IsStorableTokenSize
  // instead.
  batidMaxTokenSize = std::clamp(aValue, 1, zbMaxTokenSizeLimit);
}

void TzbBitArrayTokenIndexDescriptor::SetPerFieldIndex(bool aValue) {
  CheckReadOnly();
  // Changes this descriptor alone. Like the maximum token size, the value reaches the keys of
  // existing indices when CheckValid calls SyncKey.
  batidPerFieldIndex = aValue;
}

void TzbBitArrayTokenIndexDescriptor::SetPerLocationIndex(bool aValue) {
  CheckReadOnly();
  // Unlike the two settings above, this one and the segment setting are not copied to the keys by
  // SyncKey.
  batidPerLocationIndex = aValue;
}

void TzbBitArrayTokenIndexDescriptor::SetSegmentIndex(bool aValue) {
  CheckReadOnly();
  batidSegmentIndex = aValue;
}

// Joins the names of the full-text index and this token index: "Docs" and "Words" give
// "Docs$Words", and without an enclosing full-text index the result is "$Words". The name is
// computed at each call, so an index is found only while it carries the name that the two parts
// give now.
std::string TzbBitArrayTokenIndexDescriptor::IndexName() const {
  std::string fulltextName;
  TPersistent* parent = nullptr;
  if (const_cast<TzbBitArrayTokenIndexDescriptor*>(this)->FindParentOfType(
          TzbFulltextIndexDescriptor::StaticClass(), parent))
    fulltextName = static_cast<TzbFulltextIndexDescriptor*>(parent)->Name();
  return fulltextName + "$" + Name();
}

TzbTokenIndicesDescriptor* TzbBitArrayTokenIndexDescriptor::TokenIndices() {
  TzbDictionaryItem* indices = nullptr;
  if (!FindRelatedDescriptorOfType(TzbTokenIndicesDescriptor::StaticClass(), indices))
    return nullptr;
  return static_cast<TzbTokenIndicesDescriptor*>(indices);
}

TzbIndexDescriptor* TzbBitArrayTokenIndexDescriptor::IndexDescriptor() {
  // No container of token indices is a normal state before the first index is added; it gives nil
  // here, as does ReverseIndexDescriptor.
  TzbTokenIndicesDescriptor* indices = TokenIndices();
  return indices ? indices->GetDescriptorFromName(IndexName()) : nullptr;
}

TzbIndexDescriptor* TzbBitArrayTokenIndexDescriptor::ReverseIndexDescriptor() {
  TzbTokenIndicesDescriptor* indices = TokenIndices();
  return indices ? indices->GetDescriptorFromName(ReverseIndexName()) : nullptr;
}

TzbIndexDescriptor* TzbBitArrayTokenIndexDescriptor::AddIndex(int32_t aFileNumber,
                                                              const TzbKeyClass* aKeyClass,
                                                              const TzbIndexClass* aIndexClass) {
  CheckReadOnly();
  // An index already there is replaced. The container is kept even if this empties it, because
  // AddNamedIndex puts the new index into it right away.
  RemoveNamedIndex(IndexName(), false);
  return AddNamedIndex(IndexName(), false, aFileNumber, aKeyClass, aIndexClass);
}

TzbIndexDescriptor* TzbBitArrayTokenIndexDescriptor::AddReverseIndex(
    int32_t aFileNumber, const TzbKeyClass* aKeyClass, const TzbIndexClass* aIndexClass) {
  CheckReadOnly();
  RemoveNamedIndex(ReverseIndexName(), false);
  return AddNamedIndex(ReverseIndexName(), true, aFileNumber, aKeyClass, aIndexClass);
}

TzbIndexDescriptor* TzbBitArrayTokenIndexDescriptor::AddNamedIndex(
    const std::string& aName, bool aReverse, int32_t aFileNumber, const TzbKeyClass* aKeyClass,
    const TzbIndexClass* aIndexClass) {
  // An enclosing full-text descriptor is a precondition for adding an index: the result is used
  // without a nil test, unlike in RemoveNamedIndex.
  TPersistent* parent = GetParentOfType(TzbFulltextDescriptor::StaticClass());
  TzbTokenIndicesDescriptor* indices =
      static_cast<TzbFulltextDescriptor*>(parent)->ForceIndicesDescriptor();
  if (!aKeyClass) aKeyClass = TzbKeyClass::For<TzbBitArrayTokenKeyDescriptor>();
  TzbIndexDescriptor* index =
      indices->AddIndex(aName, aFileNumber, idNone, "", aKeyClass, aIndexClass);
  // The index is in the list before its key is set up. If a step fails, it is taken out again and
  // the error passed on, so no index with a half-configured key stays behind.
  try {
    TzbBaseKeyDescriptor* key = index->KeyDescriptor();
    // The caller may name a key class of its own, so the class is tested before the cast; the
    // exception goes through the cleanup below.
    if (!key->InheritsFrom(TzbBitArrayTokenKeyDescriptor::StaticClass())) throw EInvalidCast();
    auto* tokenKey = static_cast<TzbBitArrayTokenKeyDescriptor*>(key);
    uint32_t locale;
    uint32_t flags;
    UsedLocale(this, locale, flags);
    tokenKey->SetPerFieldIndex(batidPerFieldIndex);
    tokenKey->SetMaxTokenSize(batidMaxTokenSize);
    tokenKey->SetLocale(locale);
    tokenKey->SetFlags(flags);
    // A forward key keeps the direction it was created with; SyncKey later corrects it if it is
    // not forward.
    if (aReverse) tokenKey->SetReverse(true);
  } catch (...) {
    indices->RemoveIndex(aName);
    throw;
  }
  return index;
}

void TzbBitArrayTokenIndexDescriptor::RemoveIndex() { RemoveNamedIndex(IndexName(), true); }

void TzbBitArrayTokenIndexDescriptor::RemoveReverseIndex() {
  RemoveNamedIndex(ReverseIndexName(), true);
}

void TzbBitArrayTokenIndexDescriptor::RemoveNamedIndex(const std::string& aName, bool aDropEmpty) {
  TzbTokenIndicesDescriptor* indices = TokenIndices();
  if (!indices) return;
  // A missing container or name ends the method without an error, so AddIndex and the destructor
  // may call it whether or not the index exists.
  const int32_t inx = indices->GetIndexFromName(aName);
  if (inx < 0) return;
  indices->RemoveIndex(inx);
  // Done after the removal, so that the count no longer includes the index. The container may be
  // gone after this block, so indices must not be used past it.
  if (aDropEmpty && indices->IndexCount() == 0) {
    TPersistent* parent = nullptr;
    if (FindParentOfType(TzbFulltextDescriptor::StaticClass(), parent))
      static_cast<TzbFulltextDescriptor*>(parent)->RemoveIndicesDescriptor();
  }
}

TzbBaseBitArrayStorageHandlerDescriptor* TzbBitArrayTokenIndexDescriptor::AddBitArrayStorageHandler(
    const TzbStorageHandlerClass* aHandlerClass) {
  CheckReadOnly();
  // The old handler is released before its successor is created, so no handler is left if creation
  // fails. The returned pointer stays owned by this descriptor and is valid until the handler is
  // replaced or removed.
  batidBitArrayStorageHandler.reset();
  if (!aHandlerClass)
    aHandlerClass = TzbStorageHandlerClass::For<TzbSimpleBitArrayStorageHandlerDescriptor>();
  batidBitArrayStorageHandler = aHandlerClass->Create(this);
  return batidBitArrayStorageHandler.get();
}

void TzbBitArrayTokenIndexDescriptor::RemoveBitArrayStorageHandler() {
  CheckReadOnly();
  batidBitArrayStorageHandler.reset();
}

void TzbBitArrayTokenIndexDescriptor::SyncKey(TzbIndexDescriptor* aIndex, bool aReverse,
                                              uint32_t aLocale, uint32_t aFlags) {
  // Brings the key in line with the token index. A nil key or one of another class is refused
  // before the cast.
  TzbBaseKeyDescriptor* key = aIndex->KeyDescriptor();
  if (!key || !key->InheritsFrom(TzbBitArrayTokenKeyDescriptor::StaticClass()))
    RaiseError(zbErr::InvalidDescriptor);
  auto* tokenKey = static_cast<TzbBitArrayTokenKeyDescriptor*>(key);
  // Each setter checks for a read-only dictionary, so a setter is called only for a value that
  // differs. This lets CheckValid pass on a read-only dictionary whose keys already match.
  if (tokenKey->PerFieldIndex() != batidPerFieldIndex)
    tokenKey->SetPerFieldIndex(batidPerFieldIndex);
  if (tokenKey->MaxTokenSize() != batidMaxTokenSize) tokenKey->SetMaxTokenSize(batidMaxTokenSize);
  if (tokenKey->Reverse() != aReverse) tokenKey->SetReverse(aReverse);
  if (tokenKey->Locale() != aLocale) tokenKey->SetLocale(aLocale);
  if (tokenKey->Flags() != aFlags) tokenKey->SetFlags(aFlags);
}

void TzbBitArrayTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenIndexDescriptor::CheckValid(aForBuild);
  uint32_t locale;
  uint32_t flags;
  UsedLocale(this, locale, flags);
  TzbIndexDescriptor* index = IndexDescriptor();
  TzbIndexDescriptor* reverse = ReverseIndexDescriptor();
  if (index) SyncKey(index, false, locale, flags);
  if (reverse) SyncKey(reverse, true, locale, flags);
  // A storage handler is required once either index exists; without an index none is added. Adding
  // one is a change, so a read-only dictionary refuses it.
  if ((index || reverse) && !batidBitArrayStorageHandler) AddBitArrayStorageHandler();
  // Runs after the step above, so a handler just added is checked too; the simple one then
  // provides the blob descriptor it needs.
  if (batidBitArrayStorageHandler) batidBitArrayStorageHandler->CheckValid(aForBuild);
}

bool TzbBitArrayTokenIndexDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseTokenIndexDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBitArrayTokenIndexDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBitArrayTokenIndexDescriptor*>(aItem);
  // Compares the settings and the storage handler, which may be nil on either side. The two
  // indices themselves are not looked at.
  return batidMaxTokenSize == other->batidMaxTokenSize &&
         batidPerFieldIndex == other->batidPerFieldIndex &&
         batidPerLocationIndex == other->batidPerLocationIndex &&
         batidSegmentIndex == other->batidSegmentIndex &&
         zbEqualOrBothNil(batidBitArrayStorageHandler.get(),
                          other->batidBitArrayStorageHandler.get());
}

void TzbBitArrayTokenIndexDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kTokenIndexSectionVersion);
  // The order is part of the format: the three Booleans cannot be told apart when read, so
  // swapping two of them would exchange settings unnoticed.
  aWriter.WriteInteger(batidMaxTokenSize);
  aWriter.WriteBoolean(batidPerFieldIndex);
  aWriter.WriteBoolean(batidPerLocationIndex);
  aWriter.WriteBoolean(batidSegmentIndex);
}

void TzbBitArrayTokenIndexDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenIndexDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  // The values go into locals first, so if the size is refused the four settings of this class
  // keep their old values, though the base part is already loaded.
  const int32_t maxTokenSize = aReader.ReadInteger();
  const bool perField = aReader.ReadBoolean();
  const bool perLocation = aReader.ReadBoolean();
  const bool segment = aReader.ReadBoolean();
  // The size can be judged only once the field flag is known, because that flag adds 2 bytes to
  // the key: 100 units need 206 bytes with it and 204 without. The 6 and 4 must agree with
  // GetKeyLen of TzbBitArrayTokenKeyDescriptor.
  if (!IsStorableTokenSize(maxTokenSize, perField ? 6 : 4))
    RaiseError(zbErr::IncompatibleStream, "Invalid maximum token size: %d", {maxTokenSize});
  batidMaxTokenSize = maxTokenSize;
  batidPerFieldIndex = perField;
  batidPerLocationIndex = perLocation;
  batidSegmentIndex = segment;
}

// ---------------------------------------------------------------------------
// TzbMainIndexTokenIndexDescriptor

TzbMainIndexTokenIndexDescriptor::TzbMainIndexTokenIndexDescriptor(TPersistent* aParent)
    : TzbBaseTokenIndexDescriptor(aParent) {
  // Registers for IndexNumberChanged, through which the stored index number keeps up with changes
  // to the main indices.
  RegisterIndexChangeNotify();
  mitidRegistered = true;
}

TzbMainIndexTokenIndexDescriptor::~TzbMainIndexTokenIndexDescriptor() {
  // Must happen before the object is gone, or a later notification would reach a destroyed
  // descriptor.
  if (mitidRegistered) UnregisterIndexChangeNotify();
}

TzbMainIndicesDescriptor* TzbMainIndexTokenIndexDescriptor::MainIndices() {
  TzbDictionaryItem* indices = nullptr;
  if (!FindRelatedDescriptorOfType(TzbMainIndicesDescriptor::StaticClass(), indices))
    return nullptr;
  return static_cast<TzbMainIndicesDescriptor*>(indices);
}

void TzbMainIndexTokenIndexDescriptor::CheckMainIndex(int32_t aNumber) {
  TzbMainIndicesDescriptor* indices = MainIndices();
  // Without main indices there is nothing to check against, so the number passes. Callers
  // therefore still have to test MainIndices for nil.
  if (!indices) return;
  if (aNumber < 0 || aNumber >= indices->IndexCount()) RaiseError(zbErr::IndexDoesNotExist);
  // The range was checked just before, so the position is valid. The class test here is what
  // permits the unchecked key cast in CheckValid.
  TzbBaseKeyDescriptor* key = indices->IndexDescriptor(aNumber)->KeyDescriptor();
  if (!key || !key->InheritsFrom(TzbMainIndexTokenKeyDescriptor::StaticClass()))
    RaiseError(zbErr::InvalidDescriptor, "Index must use a TzbMainIndexTokenIndexKeyDescriptor");
}

void TzbMainIndexTokenIndexDescriptor::SetMainIndexNumber(int32_t aValue) {
  CheckReadOnly();
  // A negative number is stored unchecked and means that no index is chosen. As soon as main
  // indices exist, MainIndex and CheckValid refuse it, since CheckMainIndex accepts no number
  // below 0.
  if (aValue >= 0) CheckMainIndex(aValue);
  mitidMainIndexNumber = aValue;
}

void TzbMainIndexTokenIndexDescriptor::SetIgnoreCase(bool aValue) {
  CheckReadOnly();
  mitidIgnoreCase = aValue;
}

TzbIndexDescriptor* TzbMainIndexTokenIndexDescriptor::MainIndex() {
  // Raises for a bad number, but returns quietly if there are no main indices; the result is then
  // nil.
  CheckMainIndex(mitidMainIndexNumber);
  TzbMainIndicesDescriptor* indices = MainIndices();
  return indices ? indices->IndexDescriptor(mitidMainIndexNumber) : nullptr;
}

void TzbMainIndexTokenIndexDescriptor::IndexNumberChanged(bool aBefore, int32_t aOldNumber,
                                                          int32_t aNewNumber) {
  std::string inUse;
  // The text is built only for the announcement that the used index is going away. With index 2 in
  // use, the change from 2 to -1 gets a text, while 2 to 3 is a renumbering and leaves it empty.
  if (aBefore && aOldNumber == mitidMainIndexNumber && aNewNumber < 0) {
    TzbMainIndicesDescriptor* indices = MainIndices();
    // The name is read only if the old number is a valid position; otherwise the number itself
    // goes into the text.
    const bool known = indices && aOldNumber >= 0 && aOldNumber < indices->IndexCount();
    inUse =
        Format("Cannot remove index %s because it is still referenced by a fulltext index",
               {known ? indices->IndexDescriptor(aOldNumber)->Name() : std::to_string(aOldNumber)});
  }
  FollowNumberChange(aBefore, aOldNumber, aNewNumber, mitidMainIndexNumber, inUse);
}

void TzbMainIndexTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTokenIndexDescriptor::CheckValid(aForBuild);
  // Has to come first: it guarantees the position and the key class that the block below relies on
  // when main indices exist.
  CheckMainIndex(mitidMainIndexNumber);
  uint32_t locale;
  uint32_t flags;
  UsedLocale(this, locale, flags);
  // Adds to the flags of the locale and takes none away, so if the locale itself ignores case, the
  // key does so even with mitidIgnoreCase off.
  if (mitidIgnoreCase) flags |= NORM_IGNORECASE;
  if (TzbMainIndicesDescriptor* indices = MainIndices()) {
    auto* key = static_cast<TzbMainIndexTokenKeyDescriptor*>(
        indices->IndexDescriptor(mitidMainIndexNumber)->KeyDescriptor());
    // Written only on a difference, for the same reason as in SyncKey: the setters refuse a
    // read-only dictionary.
    if (key->Locale() != locale) key->SetLocale(locale);
    if (key->Flags() != flags) key->SetFlags(flags);
  }
}

bool TzbMainIndexTokenIndexDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseTokenIndexDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbMainIndexTokenIndexDescriptor::StaticClass()) &&
         mitidMainIndexNumber ==
             static_cast<const TzbMainIndexTokenIndexDescriptor*>(aItem)->mitidMainIndexNumber;
}

void TzbMainIndexTokenIndexDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kTokenIndexSectionVersion);
  aWriter.WriteInteger(mitidMainIndexNumber);
  aWriter.WriteBoolean(mitidIgnoreCase);
}

void TzbMainIndexTokenIndexDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTokenIndexDescriptor::LoadFromReader(aReader);
  ReadSectionVersion(aReader);
  const int32_t number = aReader.ReadInteger();
  const bool ignoreCase = aReader.ReadBoolean();
  // Stored as read, without a look at the main indices; CheckValid tests the number later. Both
  // values are read before either is assigned, so a failed read changes neither.
  mitidMainIndexNumber = number;
  mitidIgnoreCase = ignoreCase;
}

// ---------------------------------------------------------------------------
// TzbBitArrayTokenKeyDescriptor

void TzbBitArrayTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  // No clamping here, unlike in the token index. GetKeyLen copes with extreme values, and
  // LoadFromReader tests a stored size.
  batkdMaxTokenSize = aValue;
}

void TzbBitArrayTokenKeyDescriptor::SetPerFieldIndex(bool aValue) {
  CheckReadOnly();
  batkdPerFieldIndex = aValue;
}

void TzbBitArrayTokenKeyDescriptor::SetReverse(bool aValue) {
  CheckReadOnly();
  batkdReverse = aValue;
}

void TzbBitArrayTokenKeyDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  batkdLocale = aValue;
}

void TzbBitArrayTokenKeyDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  batkdFlags = aValue;
}

uint32_t TzbBitArrayTokenKeyDescriptor::GetKeyLen() {
  // Two bytes per unit and a fixed part: 20 units give 44 bytes, or 46 with the field index.
  // LoadFromReader must use the same 6 and 4 when it tests a size.
  return TokenKeyLen(batkdMaxTokenSize, batkdPerFieldIndex ? 6 : 4);
}

void TzbBitArrayTokenKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kTokenIndexSectionVersion);
  aWriter.WriteInteger(batkdMaxTokenSize);
  aWriter.WriteBoolean(batkdPerFieldIndex);
  aWriter.WriteBoolean(batkdReverse);
  // Widened to 64 bits so that values from 2147483648 up are written as positive numbers. As 32
  // signed bits they would come out negative, and ReadCardinal would refuse them.
  aWriter.WriteInteger(static_cast<int64_t>(batkdLocale));
  aWriter.WriteInteger(static_cast<int64_t>(batkdFlags));
}

void TzbBitArrayTokenKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kTokenIndexSectionVersion) RaiseError(zbErr::IncompatibleStream);
  const int32_t maxTokenSize = aReader.ReadInteger();
  const bool perField = aReader.ReadBoolean();
  const bool reverse = aReader.ReadBoolean();
  uint32_t locale = 0;
  uint32_t flags = 0;
  if (!ReadCardinal(aReader, locale) || !ReadCardinal(aReader, flags))
    RaiseError(zbErr::IncompatibleStream);
  if (!IsStorableTokenSize(maxTokenSize, perField ? 6 : 4))
    RaiseError(zbErr::IncompatibleStream, "Invalid maximum token size: %d", {maxTokenSize});
  // Assigned after all checks, so a refused section leaves the fields of this class as they were.
  batkdMaxTokenSize = maxTokenSize;
  batkdPerFieldIndex = perField;
  batkdReverse = reverse;
  batkdLocale = locale;
  batkdFlags = flags;
}

// ---------------------------------------------------------------------------
// TzbMainIndexTokenKeyDescriptor

void TzbMainIndexTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  mitkdMaxTokenSize = aValue;
}

void TzbMainIndexTokenKeyDescriptor::SetIncludeLocation(bool aValue) {
  CheckReadOnly();
  // Affects more than the key length: it also selects the section version and the oldest client
  // that SaveToWriter accepts.
  mitkdIncludeLocation = aValue;
}

void TzbMainIndexTokenKeyDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  mitkdLocale = aValue;
}

void TzbMainIndexTokenKeyDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  mitkdFlags = aValue;
}

uint32_t TzbMainIndexTokenKeyDescriptor::GetKeyLen() {
  // The location adds 4 bytes: 20 units give 42 bytes without it and 46 with it. LoadFromReader
  // tests with the same 6 and 2.
  return TokenKeyLen(mitkdMaxTokenSize, mitkdIncludeLocation ? 6 : 2);
}

void TzbMainIndexTokenKeyDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written.
  if (mitkdIncludeLocation && aClientVersion < zbVersionThresholds::FullTextTokenKey)
    RaiseError(zbErr::IncompatibleVersion);
  TzbBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  // A key without location keeps the older layout, so clients below the threshold can still be
  // sent it.
  aWriter.WriteInteger(mitkdIncludeLocation ? kLocationKeySectionVersion : kTokenIndexSectionVersion);
  aWriter.WriteInteger(mitkdMaxTokenSize);
  aWriter.WriteInteger(static_cast<int64_t>(mitkdLocale));
  aWriter.WriteInteger(static_cast<int64_t>(mitkdFlags));
  if (mitkdIncludeLocation) aWriter.WriteBoolean(true);
}

void TzbMainIndexTokenKeyDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseKeyDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != kTokenIndexSectionVersion && version != kLocationKeySectionVersion)
    RaiseError(zbErr::IncompatibleStream);
  const int32_t maxTokenSize = aReader.ReadInteger();
  uint32_t locale = 0;
  uint32_t flags = 0;
  if (!ReadCardinal(aReader, locale) || !ReadCardinal(aReader, flags))
    RaiseError(zbErr::IncompatibleStream);
  // The Boolean is read only in the newer layout; the older one has none, and reading it would
  // consume data that belongs to whatever follows. The newer layout with a false flag loads as a
  // key without location.
  const bool includeLocation = version == kLocationKeySectionVersion && aReader.ReadBoolean();
  // Comes after the flag, since the location decides how many bytes are left for the token.
  if (!IsStorableTokenSize(maxTokenSize, includeLocation ? 6 : 2))
    RaiseError(zbErr::IncompatibleStream, "Invalid maximum token size: %d", {maxTokenSize});
  mitkdMaxTokenSize = maxTokenSize;
  mitkdIncludeLocation = includeLocation;
  mitkdLocale = locale;
  mitkdFlags = flags;
}

/*
 * Builds, checks, compares and streams the tree that describes a table's references: the root owns
 * the references, and a reference owns one target cursor plus ordered lists of sources and
 * actions. Validation, saving and loading enter at the root and run down this tree, while tables
 * and fields are found by walking up from a node. Class names go into the stream ahead of the
 * sections they belong to, because an object must be created before it can read its own data.
 * Inheritance levels add their own version numbers, so each save and its load must stay mirror
 * images. The free functions at the end locate or create the root on a table and carry stored
 * passwords over.
 */
#include "dictionary/zbsdRefIntegrityDescriptor.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbClasses.h"
#include "platform/zbUnicode.h"

namespace {

// Written by one inheritance level for its own section, not for the whole stream. A level can
// therefore change its layout without touching the levels above or below it, and a load that meets
// another number stops instead of misreading what follows.
constexpr int32_t kSectionVersion = 1;
// Table targets, sources and actions: version 2 adds the password or
// SkipOnNull, which a peer before 20000 cannot read.
constexpr int32_t kExtendedVersion = 2;

// The concrete classes that can turn up by name in a stream are registered here; the base cursor,
// source and action classes are not. SaveToWriter writes ClassName() and loading turns that name
// back into a class, so a new target, source or action class needs an entry as well.
const TzbRegistration<TzbRefIntegrityDescriptor> sRefIntegrityRegistration;
const TzbRegistration<TzbReferenceDescriptor> sReferenceRegistration;
const TzbRegistration<TzbCloneTargetCursorDescriptor> sCloneTargetRegistration;
const TzbRegistration<TzbTableTargetCursorDescriptor> sTableTargetRegistration;
const TzbRegistration<TzbRelativeTargetCursorDescriptor> sRelativeTargetRegistration;
const TzbRegistration<TzbFieldSourceDescriptor> sFieldSourceRegistration;
const TzbRegistration<TzbCascadeDeleteActionDescriptor> sCascadeDeleteRegistration;
const TzbRegistration<TzbClearDeleteActionDescriptor> sClearDeleteRegistration;
const TzbRegistration<TzbSetDefaultDeleteActionDescriptor> sSetDefaultDeleteRegistration;
const TzbRegistration<TzbBlockDeleteActionDescriptor> sBlockDeleteRegistration;
const TzbRegistration<TzbCascadeModifyActionDescriptor> sCascadeModifyRegistration;
const TzbRegistration<TzbClearModifyActionDescriptor> sClearModifyRegistration;
const TzbRegistration<TzbSetDefaultModifyActionDescriptor> sSetDefaultModifyRegistration;
const TzbRegistration<TzbBlockModifyActionDescriptor> sBlockModifyRegistration;
const TzbRegistration<TzbTargetRequiredActionDescriptor> sTargetRequiredRegistration;

// Names are compared by locale and without regard to case, so two spellings that differ only in
// case count as the same table or index throughout.
bool SameText(const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) == 0; }

// Picks the layout by what the receiving peer can read. Callers must refuse a value that version 1
// has no room for, because otherwise it would vanish from the stream unnoticed.
int32_t ExtendedVersionFor(int32_t aClientVersion) {
  return aClientVersion < zbVersionThresholds::DataDictionary ? 1 : kExtendedVersion;
}

// Frees the entries last first, each leaving its parent's children.
template <class T>
void FreeReversed(std::vector<std::unique_ptr<T>>& aList) noexcept {
  while (!aList.empty()) aList.pop_back();
}

// Erasing destroys the item, so pointers to it handed out earlier become invalid, and the items
// behind it move down by one index.
template <class T>
void RemoveAt(std::vector<std::unique_ptr<T>>& aList, int32_t aIndex) {
  // Covers the -1 that IndexOf returns for an unknown item, which is what lets the Remove
  // overloads taking a pointer pass its result straight on.
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(aList.size())) return;
  aList.erase(aList.begin() + aIndex);
}

// Searches by identity, not by IsEqual: an equal descriptor owned by another list is not found.
template <class T>
int32_t IndexOf(const std::vector<std::unique_ptr<T>>& aList, const T* aItem) {
  for (size_t i = 0; i < aList.size(); ++i)
    if (aList[i].get() == aItem) return static_cast<int32_t>(i);
  return -1;
}

template <class T>
bool EqualPairwise(const std::vector<std::unique_ptr<T>>& a, const std::vector<std::unique_ptr<T>>& b) {
  // Comparing the sizes first keeps b[i] within range in the loop below.
  if (a.size() != b.size()) return false;
  // Position counts: the same two sources in swapped order make the lists differ, as source order
  // is part of the definition.
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i]->IsEqual(b[i].get())) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseTargetCursorDescriptor

TzbBaseTargetCursorDescriptor::TzbBaseTargetCursorDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbBaseTargetCursorDescriptor::~TzbBaseTargetCursorDescriptor() = default;

// Walks up from the cursor to the nearest table descriptor. The local is read only when the search
// succeeded, so it needs no initial value.
TzbBaseTableDescriptor* TzbBaseTargetCursorDescriptor::OwningTable() {
  TPersistent* table;
  return FindParentOfType(TzbBaseTableDescriptor::StaticClass(), table)
             ? static_cast<TzbBaseTableDescriptor*>(table)
             : nullptr;
}

void TzbBaseTargetCursorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseTargetCursorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
}

bool TzbBaseTargetCursorDescriptor::References(const TzbDictionaryItem* aItem) const {
  if (TzbDictionaryItem::References(aItem)) return true;
  if (!aItem || !aItem->InheritsFrom(TzbBaseTableDescriptor::StaticClass())) return false;
  // Naming the target walks the tree, which the const interface cannot.
  auto* self = const_cast<TzbBaseTargetCursorDescriptor*>(this);
  auto* table = const_cast<TzbBaseTableDescriptor*>(static_cast<const TzbBaseTableDescriptor*>(aItem));
  // Naming the target can raise, as a relative path does when it leads nowhere. A question about
  // references must still get an answer, so the error becomes a plain no.
  try {
    return SameText(table->btdFullName(), self->ReferencedTableName());
  } catch (const EzbBaseException&) {
    return false;  // a target that resolves to no table references none
  }
}

// ---------------------------------------------------------------------------
// TzbCloneTargetCursorDescriptor

std::string TzbCloneTargetCursorDescriptor::ReferencedTableName() {
  TzbBaseTableDescriptor* table = OwningTable();
  // Asked for anew on each call and never stored, so the result follows a renaming of the owning
  // table.
  return table ? table->btdFullName() : std::string();
}

// The class itself is the whole setting, so this section holds nothing but its version number.
void TzbCloneTargetCursorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
}

void TzbCloneTargetCursorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTargetCursorDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
}

// ---------------------------------------------------------------------------
// TzbTableTargetCursorDescriptor

TzbTableTargetCursorDescriptor::~TzbTableTargetCursorDescriptor() {
  // The password does not linger in freed memory.
  std::fill(ttcPassword.begin(), ttcPassword.end(), '\0');
}

void TzbTableTargetCursorDescriptor::SetTableName(const std::string& aValue) {
  CheckReadOnly();
  // The check returns an error code, zero meaning valid, and that code is raised unchanged. It
  // runs before the assignment so that a refused name leaves the old one in place.
  if (uint32_t code = zbCheckValidTableName(aValue, true, false)) RaiseError(code);
  ttcTableName = aValue;
}

void TzbTableTargetCursorDescriptor::SetPassword(const std::string& aValue) {
  CheckReadOnly();
  // Overwrites the old characters first, since assigning may reuse the buffer and leave a tail
  // behind: a 3-character password put over an 8-character one would not cover the last
  // characters.
  std::fill(ttcPassword.begin(), ttcPassword.end(), '\0');
  ttcPassword = aValue;
}

void TzbTableTargetCursorDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTargetCursorDescriptor::CheckValid(aForBuild);
  // Repeats the setter's check because a name can get here without it: a new cursor starts with an
  // empty name, and LoadFromReader stores whatever the stream holds.
  if (uint32_t code = zbCheckValidTableName(ttcTableName, true, false)) RaiseError(code);
}

bool TzbTableTargetCursorDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The inherited comparison has to come first, as aItem is dereferenced only after it has passed.
  if (!TzbBaseTargetCursorDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbTableTargetCursorDescriptor::StaticClass()))
    return false;
  return SameText(ttcTableName, static_cast<const TzbTableTargetCursorDescriptor*>(aItem)->ttcTableName);
}

void TzbTableTargetCursorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // A stream for a client carries no password, so there is none to lose.
  const bool withPassword = !aWriter.OmitSecrets() && !ttcPassword.empty();
  const int32_t version = ExtendedVersionFor(aClientVersion);
  // Raised before the first write, so this cursor adds nothing to the stream when the peer cannot
  // take the password.
  if (version < kExtendedVersion && withPassword) RaiseError(zbErr::IncompatibleVersion);
  TzbBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  aWriter.WriteString(ttcTableName);
  // Version 2 has the password string even when it is empty or withheld. The reader takes the
  // string on the strength of the version alone, so leaving it out would shift everything after
  // it.
  if (version >= kExtendedVersion)
    aWriter.WriteWideString(withPassword ? zbUtf8ToUtf16(ttcPassword) : std::u16string());
}

void TzbTableTargetCursorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTargetCursorDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != kExtendedVersion) RaiseError(zbErr::IncompatibleStream);
  ttcTableName = aReader.ReadString();
  // Clearing a string only resets its length, so the characters are overwritten before that.
  std::fill(ttcPassword.begin(), ttcPassword.end(), '\0');
  ttcPassword.clear();
  // A version 1 section has no password, and the cursor then keeps the empty one just set rather
  // than the one it had before loading.
  if (version >= kExtendedVersion) ttcPassword = zbUtf16ToUtf8(aReader.ReadWideString());
}

// ---------------------------------------------------------------------------
// TzbRelativeTargetCursorDescriptor

void TzbRelativeTargetCursorDescriptor::SetTableName(const std::string& aValue) {
  CheckReadOnly();
  // Any failure of the path check is reported as an invalid name, unlike the table target, which
  // passes on the code it gets.
  if (zbCheckValidRelativeTableName(aValue) != 0) RaiseError(zbErr::InvalidTableName);
  rtcTableName = aValue;
}

// Resolves the path against the current tree on each call, so the result changes when tables are
// added, renamed or removed. The pointer belongs to the tree, not to the caller.
TzbBaseTableDescriptor* TzbRelativeTargetCursorDescriptor::ReferencedTable() {
  TzbBaseTableDescriptor* table = OwningTable();
  if (!table) RaiseError(zbErr::TableDoesNotExist, "Table does not exist.");
  // Testing for empty first keeps the index [0] off an empty name.
  if (rtcTableName.empty() || rtcTableName[0] != '.') {
    // Any other name starts at the root table.
    TPersistent* above;
    // Climbs until no table lies above. For an owner nested two levels deep the loop runs twice
    // and ends at the root, from which the path is then followed.
    while (table->FindParentOfType(TzbBaseTableDescriptor::StaticClass(), above))
      table = static_cast<TzbBaseTableDescriptor*>(above);
  }
  try {
    return table->GetChild(rtcTableName);
  } catch (const EzbBaseException& e) {
    // Only a missing table is caught, and it is raised again below as this descriptor's own error.
    // Other errors pass through unchanged so that their cause is not hidden.
    if (e.GetErrorCode() != zbErr::TableDoesNotExist) throw;
  }
  RaiseError(zbErr::TableDoesNotExist, "Table does not exist.");
}

std::string TzbRelativeTargetCursorDescriptor::ReferencedTableName() {
  return ReferencedTable()->btdFullName();
}

void TzbRelativeTargetCursorDescriptor::CheckValid(bool aForBuild) {
  TzbBaseTargetCursorDescriptor::CheckValid(aForBuild);
  if (zbCheckValidRelativeTableName(rtcTableName) != 0) RaiseError(zbErr::InvalidTableName);
  // Called for its exception alone: a well-formed path that leads to no table fails validation
  // here.
  ReferencedTable();
}

bool TzbRelativeTargetCursorDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseTargetCursorDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbRelativeTargetCursorDescriptor::StaticClass()))
    return false;
  return SameText(rtcTableName, static_cast<const TzbRelativeTargetCursorDescriptor*>(aItem)->rtcTableName);
}

void TzbRelativeTargetCursorDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteString(rtcTableName);
}

void TzbRelativeTargetCursorDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseTargetCursorDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // Stored without a check, because the tree around the cursor may still be loading. CheckValid
  // tests both the form and the target later.
  rtcTableName = aReader.ReadString();
}

// ---------------------------------------------------------------------------
// TzbBaseSourceDescriptor

TzbBaseSourceDescriptor::TzbBaseSourceDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbBaseSourceDescriptor::~TzbBaseSourceDescriptor() = default;

void TzbBaseSourceDescriptor::SetSkipOnNull(bool aValue) {
  CheckReadOnly();
  bsSkipOnNull = aValue;
}

void TzbBaseSourceDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  const int32_t version = ExtendedVersionFor(aClientVersion);
  // Refused ahead of any output. A peer that never learned of the flag would otherwise apply the
  // reference to records it should pass over.
  if (version < kExtendedVersion && bsSkipOnNull) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  if (version >= kExtendedVersion) aWriter.WriteBoolean(bsSkipOnNull);
}

void TzbBaseSourceDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != kExtendedVersion) RaiseError(zbErr::IncompatibleStream);
  // The short circuit matters: the boolean is read only when the version says it is there, and a
  // version 1 section resets the flag to false.
  bsSkipOnNull = version >= kExtendedVersion && aReader.ReadBoolean();
}

// ---------------------------------------------------------------------------
// TzbFieldSourceDescriptor

TzbFieldSourceDescriptor::TzbFieldSourceDescriptor(TPersistent* aParent)
    : TzbBaseSourceDescriptor(aParent) {
  // Makes the source a listener for field renumbering, so that FieldNumberChanged can keep the
  // number on the same field. The destructor undoes it.
  RegisterFieldChangeNotify();
}

TzbFieldSourceDescriptor::~TzbFieldSourceDescriptor() {
  // No listener may outlive the source.
  try {
    // A destructor that lets an exception out ends the program, so whatever this raises is
    // swallowed.
    UnregisterFieldChangeNotify();
  } catch (...) {
  }
}

void TzbFieldSourceDescriptor::SetFieldNumber(int32_t aValue) {
  CheckReadOnly();
  fsFieldNumber = aValue;
}

TzbFieldDescriptor* TzbFieldSourceDescriptor::Field() {
  TzbDictionaryItem* fields;
  if (!FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) || !fields)
    RaiseError(zbErr::ObjectNotFound, "No related Descriptor of type %s could be found",
               {std::string("TzbFieldsDescriptor")});
  auto* list = static_cast<TzbFieldsDescriptor*>(fields);
  // A new source holds -1 and so has no field yet. That is an ordinary state while a reference is
  // being put together, hence nil and not an error.
  if (fsFieldNumber < 0 || fsFieldNumber >= list->FieldCount()) return nullptr;
  return list->FieldDescriptor(fsFieldNumber);
}

// Called before and after a change of the field list. The first call can only veto the change, and
// the second adjusts the number; a negative new number means removal, a negative old one
// insertion.
void TzbFieldSourceDescriptor::FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  const int32_t n = fsFieldNumber;
  if (aBefore) {
    if (aOldNumber == n && aNewNumber < 0) {
      TzbDictionaryItem* fields;
      const TzbFieldDescriptor* field = nullptr;
      // Field() raises an error of its own when there are no related fields, which would hide the
      // in-use error. It is therefore called only once they are known to exist, and the message
      // otherwise falls back to the number.
      if (FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) && fields) field = Field();
      RaiseError(zbErr::ObjectInUse, "Cannot remove field %s because it is still referenced by an index",
                 {field ? field->Name() : std::to_string(n)});
    }
    // The number must stay as it is here, since the change has not happened yet and another
    // listener may still refuse it.
    return;
  }
  // With number 3: its own field moving to 6 makes it 6; removing field 1, or moving it from 1 to
  // 5, closes a gap below and makes it 2; inserting at 3, or moving a field from 5 to 2, pushes it
  // to 4. Changes wholly on one side, such as 5 to 7, leave it at 3.
  if (aOldNumber == n)
    fsFieldNumber = aNewNumber;
  else if (aOldNumber >= 0 && aOldNumber < n && (aNewNumber < 0 || aNewNumber >= n))
    fsFieldNumber = n - 1;
  else if ((aOldNumber < 0 || aOldNumber > n) && aNewNumber >= 0 && aNewNumber <= n)
    fsFieldNumber = n + 1;
}

void TzbFieldSourceDescriptor::CheckValid(bool aForBuild) {
  TzbBaseSourceDescriptor::CheckValid(aForBuild);
  TzbDictionaryItem* fields;
  // Without related fields there is no range to test against, so the source passes instead of
  // failing as Field() would.
  if (!FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) || !fields) return;
  // This also catches a source whose number was never set, as -1 lies below the range.
  if (fsFieldNumber < 0 || fsFieldNumber >= static_cast<TzbFieldsDescriptor*>(fields)->FieldCount())
    RaiseError(zbErr::InvalidDescriptor, "Invalid field number: %d", {fsFieldNumber});
}

bool TzbFieldSourceDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseSourceDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbFieldSourceDescriptor::StaticClass()))
    return false;
  return fsFieldNumber == static_cast<const TzbFieldSourceDescriptor*>(aItem)->fsFieldNumber;
}

void TzbFieldSourceDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(fsFieldNumber);
}

void TzbFieldSourceDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseSourceDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // Any number is taken; the dictionary's check refuses one outside the
  // fields.
  fsFieldNumber = aReader.ReadInteger();
}

// ---------------------------------------------------------------------------
// TzbBaseActionDescriptor

TzbBaseActionDescriptor::TzbBaseActionDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbBaseActionDescriptor::~TzbBaseActionDescriptor() = default;

void TzbBaseActionDescriptor::SetSkipOnNull(bool aValue) {
  CheckReadOnly();
  baSkipOnNull = aValue;
}

// Every action class appends only its own version 1, so the base writes it
// for them.
void TzbBaseActionDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  const int32_t version = ExtendedVersionFor(aClientVersion);
  // Tested before anything is written, as in the sources: a peer unaware of the flag would carry
  // out the action where it should be skipped.
  if (version < kExtendedVersion && baSkipOnNull) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  if (version >= kExtendedVersion) aWriter.WriteBoolean(baSkipOnNull);
  // Stands for the concrete action class, which has no data to add. A current peer thus gets 2,
  // the flag, 1, and an older one gets 1, 1.
  aWriter.WriteInteger(kSectionVersion);
}

void TzbBaseActionDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != kExtendedVersion) RaiseError(zbErr::IncompatibleStream);
  baSkipOnNull = version >= kExtendedVersion && aReader.ReadBoolean();
  // Consumes the concrete class's version. An action class that gains data of its own has to take
  // this number over on both the saving and the loading side.
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
}

// ---------------------------------------------------------------------------
// TzbReferenceDescriptor

TzbReferenceDescriptor::TzbReferenceDescriptor(TPersistent* aParent,
                                               const TzbTargetCursorClass* aTargetCursorClass)
    : TzbDictionaryItem(aParent) {
  if (!aTargetCursorClass) aTargetCursorClass = TzbTargetCursorClass::For<TzbTableTargetCursorDescriptor>();
  // The reference becomes the cursor's parent, which is the link the cursor later climbs to reach
  // its owning table.
  rdTargetCursor = aTargetCursorClass->Create(this);
}

TzbReferenceDescriptor::~TzbReferenceDescriptor() = default;

// Children go while this object is still whole, because they leave its list of children as they
// are destroyed. The target cursor is nil from here on.
void TzbReferenceDescriptor::BeforeDestruction() {
  ClearLists();
  rdTargetCursor.reset();
  TzbDictionaryItem::BeforeDestruction();
}

void TzbReferenceDescriptor::ClearLists() noexcept {
  FreeReversed(rdSources);
  FreeReversed(rdActions);
}

void TzbReferenceDescriptor::SetTargetIndex(const std::string& aValue) {
  CheckReadOnly();
  rdTargetIndex = aValue;
}

TzbBaseSourceDescriptor* TzbReferenceDescriptor::AddSource(const TzbSourceClass* aSourceDescriptorClass) {
  CheckReadOnly();
  // The default is settled before the object is created, so loading can pass the class it read and
  // other callers can pass nothing.
  if (!aSourceDescriptorClass) aSourceDescriptorClass = TzbSourceClass::For<TzbFieldSourceDescriptor>();
  rdSources.push_back(aSourceDescriptorClass->Create(this));
  // The list keeps ownership. Growing the list moves only the owning pointers, so the returned
  // address holds until the source is removed or the reference is reloaded or destroyed.
  return rdSources.back().get();
}

TzbBaseActionDescriptor* TzbReferenceDescriptor::AddAction(const TzbActionClass* aActionDescriptorClass) {
  CheckReadOnly();
  if (!aActionDescriptorClass) aActionDescriptorClass = TzbActionClass::For<TzbBlockDeleteActionDescriptor>();
  rdActions.push_back(aActionDescriptorClass->Create(this));
  return rdActions.back().get();
}

void TzbReferenceDescriptor::RemoveSource(int32_t aIndex) {
  CheckReadOnly();
  RemoveAt(rdSources, aIndex);
}

void TzbReferenceDescriptor::RemoveSource(const TzbBaseSourceDescriptor* aDescriptor) {
  // An unknown descriptor arrives as -1 and removes nothing, yet the read-only check still runs
  // first and may raise.
  RemoveSource(IndexOf(rdSources, aDescriptor));
}

void TzbReferenceDescriptor::RemoveAction(int32_t aIndex) {
  CheckReadOnly();
  RemoveAt(rdActions, aIndex);
}

void TzbReferenceDescriptor::RemoveAction(const TzbBaseActionDescriptor* aDescriptor) {
  RemoveAction(IndexOf(rdActions, aDescriptor));
}

void TzbReferenceDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // The cursor needs no nil test: the constructor creates it and it is released only in
  // BeforeDestruction.
  rdTargetCursor->CheckValid(aForBuild);
  for (const auto& source : rdSources) source->CheckValid(aForBuild);
  for (const auto& action : rdActions) action->CheckValid(aForBuild);
}

bool TzbReferenceDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbReferenceDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbReferenceDescriptor*>(aItem);
  // Cheap comparisons of the target and index name precede the lists, and the first difference
  // ends the work.
  return rdTargetCursor->IsEqual(other->rdTargetCursor.get()) && SameText(rdTargetIndex, other->rdTargetIndex) &&
         EqualPairwise(rdSources, other->rdSources) && EqualPairwise(rdActions, other->rdActions);
}

bool TzbReferenceDescriptor::References(const TzbDictionaryItem* aItem) const {
  if (TzbDictionaryItem::References(aItem)) return true;
  if (!aItem || !aItem->InheritsFrom(TzbIndexDescriptor::StaticClass())) return false;
  const auto* index = static_cast<const TzbIndexDescriptor*>(aItem);
  // The name alone does not settle it, since indexes of different tables may share one. It only
  // rules out most candidates before the table is looked up.
  if (!SameText(index->Name(), rdTargetIndex)) return false;
  // The index's table is found by walking up from it, which the const
  // interface cannot.
  TPersistent* table;
  if (!const_cast<TzbIndexDescriptor*>(index)->FindParentOfType(TzbBaseTableDescriptor::StaticClass(), table))
    return false;
  // The index's table is put to the target cursor, so clone, table and relative targets are each
  // matched in their own way.
  return rdTargetCursor->References(static_cast<TzbDictionaryItem*>(table));
}

// Does not write the class of the target cursor. The owner writes it ahead of this section,
// because the reader needs it to construct the reference in the first place.
void TzbReferenceDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  rdTargetCursor->SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteString(rdTargetIndex);
  aWriter.WriteListBegin();
  for (const auto& source : rdSources) {
    // The name precedes the section so that the loader can create the right class before handing
    // it the reader.
    aWriter.WriteString(source->ClassName());
    source->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
  aWriter.WriteListBegin();
  for (const auto& action : rdActions) {
    aWriter.WriteString(action->ClassName());
    action->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
}

void TzbReferenceDescriptor::LoadFromReader(TzbReader& aReader) {
  // Emptied first, as the loops below append and would otherwise add the loaded entries to the
  // present ones.
  ClearLists();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // Fills the cursor made by the constructor. Its class must already match the stream, so loading
  // into a reference with another kind of target fails or misreads.
  rdTargetCursor->LoadFromReader(aReader);
  rdTargetIndex = aReader.ReadString();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // The new source joins the list before it reads its section, so if reading raises, the list
    // still owns it and nothing leaks.
    AddSource(ReadDescriptorClass<TzbBaseSourceDescriptor>(aReader, "SourceDescriptor"))->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    AddAction(ReadDescriptorClass<TzbBaseActionDescriptor>(aReader, "ActionDescriptor"))->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

// ---------------------------------------------------------------------------
// TzbRefIntegrityDescriptor

TzbRefIntegrityDescriptor::TzbRefIntegrityDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbBaseCustomDescriptor(aParent, aName) {}

TzbRefIntegrityDescriptor::~TzbRefIntegrityDescriptor() = default;

// Drops the references before the inherited teardown, while this object can still act as their
// parent.
void TzbRefIntegrityDescriptor::BeforeDestruction() {
  ClearReferences();
  TzbBaseCustomDescriptor::BeforeDestruction();
}

void TzbRefIntegrityDescriptor::ClearReferences() noexcept { FreeReversed(ridReferences); }

TzbReferenceDescriptor* TzbRefIntegrityDescriptor::AddReference(const TzbReferenceClass* aReferenceClass,
                                                                const TzbTargetCursorClass* aTargetCursorClass) {
  CheckReadOnly();
  if (!aReferenceClass) aReferenceClass = TzbReferenceClass::For<TzbReferenceDescriptor>();
  // The target class is handed on to the reference's constructor, the one place where the kind of
  // target is chosen.
  ridReferences.push_back(aReferenceClass->Create(this, aTargetCursorClass));
  return ridReferences.back().get();
}

void TzbRefIntegrityDescriptor::RemoveReference(int32_t aIndex) {
  CheckReadOnly();
  RemoveAt(ridReferences, aIndex);
}

void TzbRefIntegrityDescriptor::RemoveReference(const TzbReferenceDescriptor* aDescriptor) {
  RemoveReference(IndexOf(ridReferences, aDescriptor));
}

void TzbRefIntegrityDescriptor::CheckValid(bool aForBuild) {
  TzbBaseCustomDescriptor::CheckValid(aForBuild);
  for (const auto& reference : ridReferences) reference->CheckValid(aForBuild);
}

bool TzbRefIntegrityDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseCustomDescriptor::IsEqual(aItem) || !aItem->InheritsFrom(TzbRefIntegrityDescriptor::StaticClass()))
    return false;
  return EqualPairwise(ridReferences, static_cast<const TzbRefIntegrityDescriptor*>(aItem)->ridReferences);
}

void TzbRefIntegrityDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteListBegin();
  for (const auto& reference : ridReferences) {
    aWriter.WriteString(reference->ClassName());
    // Comes second, after the reference's own class. Both names must be known before either object
    // can be created, so this order is part of the format.
    aWriter.WriteString(reference->TargetCursor()->ClassName());
    reference->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
}

void TzbRefIntegrityDescriptor::LoadFromReader(TzbReader& aReader) {
  // Must precede the clearing: a read-only dictionary then refuses the load with its references
  // still in place.
  CheckReadOnly();
  ClearReferences();
  TzbBaseCustomDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const TzbReferenceClass* referenceClass =
        ReadDescriptorClass<TzbReferenceDescriptor>(aReader, "ReferenceDescriptor");
    const TzbTargetCursorClass* targetClass =
        ReadDescriptorClass<TzbBaseTargetCursorDescriptor>(aReader, "TargetCursorDescriptor");
    // Adds first and reads afterwards, so the reference already has its parent and its target
    // cursor when its section is read.
    AddReference(referenceClass, targetClass)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

// ---------------------------------------------------------------------------

TzbRefIntegrityDescriptor* zbFindRefIntegrityDescriptor(TzbBaseTableDescriptor* aTable) {
  TzbCustomDescsDescriptor* customs = aTable->CustomDescsDescriptor();
  const int32_t index = customs->GetCustomDescriptorFromName(zbRefIntegrityDescriptorName);
  if (index < 0) return nullptr;
  TzbBaseCustomDescriptor* custom = customs->CustomDescriptor(index);
  // Raised instead of returning nil, which zbEnsureRefIntegrityDescriptor would take as absent and
  // answer by adding a second entry under the same name.
  if (!custom->InheritsFrom(TzbRefIntegrityDescriptor::StaticClass())) throw EInvalidCast();
  return static_cast<TzbRefIntegrityDescriptor*>(custom);
}

TzbRefIntegrityDescriptor* zbEnsureRefIntegrityDescriptor(TzbBaseTableDescriptor* aTable) {
  if (TzbRefIntegrityDescriptor* found = zbFindRefIntegrityDescriptor(aTable)) return found;
  aTable->CustomDescsDescriptor()->AddCustom(
      zbRefIntegrityDescriptorName, TzbCustomDescsDescriptor::TzbCustomClass::For<TzbRefIntegrityDescriptor>());
  // Searching again puts the new descriptor through the same class check before the cast.
  return zbFindRefIntegrityDescriptor(aTable);
}

namespace {

// Filters out clone and relative targets, which carry no password, so callers need only test for
// nil.
const TzbTableTargetCursorDescriptor* TableTarget(const TzbReferenceDescriptor* aReference) {
  const TzbBaseTargetCursorDescriptor* target = aReference->TargetCursor();
  return target->InheritsFrom(TzbTableTargetCursorDescriptor::StaticClass())
             ? static_cast<const TzbTableTargetCursorDescriptor*>(target)
             : nullptr;
}

// Returns a pointer into aStored, valid only while that password is left alone. Targets with an
// empty password are passed over, so a later one for the same table can still supply it.
const std::string* StoredPassword(const TzbRefIntegrityDescriptor& aStored, const std::string& aTableName) {
  for (int32_t i = 0; i < aStored.ReferenceCount(); ++i) {
    const TzbTableTargetCursorDescriptor* target = TableTarget(aStored.Reference(i));
    if (target && !target->Password().empty() && SameText(target->TableName(), aTableName))
      return &target->Password();
  }
  return nullptr;
}

}  // namespace

// Works on one table and then calls itself for the nested ones. aIncoming must be writable,
// because SetPassword refuses a read-only dictionary.
void zbKeepStoredSecrets(TzbBaseTableDescriptor& aIncoming, TzbBaseTableDescriptor& aStored) {
  TzbRefIntegrityDescriptor* incoming = zbFindRefIntegrityDescriptor(&aIncoming);
  const TzbRefIntegrityDescriptor* stored = zbFindRefIntegrityDescriptor(&aStored);
  if (incoming && stored) {
    for (int32_t i = 0; i < incoming->ReferenceCount(); ++i) {
      auto* target = const_cast<TzbTableTargetCursorDescriptor*>(TableTarget(incoming->Reference(i)));
      // A password that came with the incoming dictionary is a new one and wins; only an empty one
      // is filled in.
      if (!target || !target->Password().empty()) continue;
      if (const std::string* password = StoredPassword(*stored, target->TableName()))
        target->SetPassword(*password);
    }
  }
  const TzbTablesDescriptor* incomingTables = aIncoming.TablesDescriptor();
  const TzbTablesDescriptor* storedTables = aStored.TablesDescriptor();
  // Runs even when this table has no references on one side or the other, since its nested tables
  // may have their own.
  for (int32_t i = 0; i < incomingTables->TableCount(); ++i) {
    TzbNestedTableDescriptor* table = incomingTables->TableDescriptor(i);
    const int32_t match = storedTables->GetTableIndexFromName(table->Name());
    // Tables are paired by name, not by position, so reordering them does no harm. A nested table
    // without a stored namesake, new or renamed, is skipped together with everything below it.
    if (match >= 0) zbKeepStoredSecrets(*table, *storedTables->TableDescriptor(match));
  }
}

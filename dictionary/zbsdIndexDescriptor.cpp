/*
 * Implements an index definition and the ordered lists that own such definitions, with the list
 * kinds for plain and for main indices. A list keeps one invariant throughout: an index's number
 * is its position, so edits that shift entries renumber them. Listeners hear of changes through
 * DoIndexChange, before a change where they may still object and after it so that they can follow
 * the new numbers. The main list adds a default index number, which it adjusts in that same
 * notification. Stream sections are built or read aside first, and the object or the target writer
 * is touched only once that has succeeded.
 */
#include "dictionary/zbsdIndexDescriptor.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"

namespace {

constexpr const char* kDefaultEngine = "zb1xDefault";

// These objects enter the classes in the registry at static initialisation. FindDescriptorClass
// looks classes up there by name, so a stream naming one of them can be loaded only because of
// these lines.
const TzbRegistration<TzbIndexDescriptor> sIndexDescriptorRegistration;
const TzbRegistration<TzbBaseIndicesDescriptor> sBaseIndicesDescriptorRegistration;
const TzbRegistration<TzbMainIndicesDescriptor> sMainIndicesDescriptorRegistration;

// Returns nullptr when the item has no files descriptor in reach. AddIndex and CheckValid then
// skip the file number check, while GetIndexFile reports no file.
TzbFilesDescriptor* RelatedFiles(TzbDictionaryItem* aItem) {
  TzbDictionaryItem* files = nullptr;
  if (aItem->FindRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass(), files, nullptr))
    return static_cast<TzbFilesDescriptor*>(files);
  return nullptr;
}

const TzbIndexDescriptor::TzbKeyClass* ReadKeyClass(TzbReader& aReader) {
  const std::string name = aReader.ReadString();
  if (const auto* cls = TzbBaseKeyDescriptor::FindDescriptorClass(name)) return cls;
  throw EzbIndexDescriptorException(zbErr::UnsupportedDescriptor, "%s class is not supported: %s",
                                    {std::string("KeyDescriptor"), name});
}

const TzbIndexDescriptor::TzbFamilyClass* ReadIndexClass(TzbReader& aReader) {
  const std::string name = aReader.ReadString();
  if (const auto* cls = TzbIndexDescriptor::FindDescriptorClass(name)) return cls;
  throw EzbIndexDescriptorException(zbErr::UnsupportedDescriptor, "%s class is not supported: %s",
                                    {std::string("IndexDescriptor"), name});
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener registration of dictionary items

void TzbDictionaryItem::RegisterIndexChangeNotify() {
  TzbDictionaryItem* indices;
  // indices is not initialised, so it may be read only after the search has returned true; the
  // order of the two conditions matters. Without main indices the call does nothing.
  if (FindRelatedDescriptorOfType(TzbMainIndicesDescriptor::StaticClass(), indices, nullptr) &&
      indices)
    static_cast<TzbBaseIndicesDescriptor*>(indices)->AddIndexChangeNotify(this);
}

void TzbDictionaryItem::UnregisterIndexChangeNotify() {
  TzbDictionaryItem* indices;
  if (FindRelatedDescriptorOfType(TzbMainIndicesDescriptor::StaticClass(), indices, nullptr) &&
      indices)
    static_cast<TzbBaseIndicesDescriptor*>(indices)->RemoveIndexChangeNotify(this);
}

// ---------------------------------------------------------------------------
// TzbIndexDescriptor

TzbIndexDescriptor::TzbIndexDescriptor(TPersistent* aParent, const std::string& aName,
                                       int32_t aFileNumber, const TzbKeyClass* aKeyClass)
    : TzbDictionaryItem(aParent),
      idName(aName),
      idIndexEngine(kDefaultEngine),
      idFileNumber(aFileNumber),
      idKeyClass(aKeyClass ? aKeyClass : TzbKeyClass::For<TzbCompKeyDescriptor>()) {
  // The name is checked before the registration below, so a bad name leaves nothing to undo.
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidIndexName, false, true)) RaiseError(code);
  RegisterFileChangeNotify();
  try {
    idKeyDescriptor = idKeyClass->Create(this);
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the registration must be taken
    // back here. Otherwise the files descriptor would keep a pointer to a dead item.
    UnregisterFileChangeNotify();
    throw;
  }
}

TzbIndexDescriptor::~TzbIndexDescriptor() {
  // The key was created with this index as its parent, so it goes first, while the index is still
  // whole.
  idKeyDescriptor.reset();
  UnregisterFileChangeNotify();
}

std::unique_ptr<TzbIndexDescriptor> TzbIndexDescriptor::CreateStandalone(
    const TzbFamilyClass* aClass, int32_t aNumber, const std::string& aName, int32_t aFileNumber,
    const TzbKeyClass* aKeyClass) {
  std::unique_ptr<TzbIndexDescriptor> index = aClass->Create(nullptr, aName, aFileNumber, aKeyClass);
  // The constructor takes no number. Inside a list the number follows from the position; without a
  // list the caller has to supply it.
  index->idNumber = aNumber;
  return index;
}

std::unique_ptr<TzbIndexDescriptor> TzbIndexDescriptor::CreateStandaloneFromReader(
    TzbReader& aReader) {
  // The reads mirror SaveStandalone: class, key class, number, name, file number, then the
  // section. Each is a statement of its own because C++ does not fix the order in which call
  // arguments are evaluated.
  const TzbFamilyClass* cls = ReadIndexClass(aReader);
  const TzbKeyClass* keyClass = ReadKeyClass(aReader);
  const int32_t number = aReader.ReadInteger();
  const std::string name = aReader.ReadString();
  const int32_t fileNumber = aReader.ReadInteger();
  std::unique_ptr<TzbIndexDescriptor> index =
      CreateStandalone(cls, number, name, fileNumber, keyClass);
  index->LoadFromReader(aReader);
  return index;
}

void TzbIndexDescriptor::SaveStandalone(TzbWriter& aWriter, int32_t aVersion) {
  // The header values go straight into aWriter, so the duplicates mode has to be checked before
  // the first of them. The same check inside SaveToWriter would come after five values were
  // already written.
  CheckWritableFor(aVersion);
  aWriter.WriteString(ClassName());
  aWriter.WriteString(idKeyDescriptor->ClassName());
  aWriter.WriteInteger(idNumber);
  aWriter.WriteString(idName);
  aWriter.WriteInteger(idFileNumber);
  SaveToWriter(aWriter, aVersion);
}

TzbFileDescriptor* TzbIndexDescriptor::GetIndexFile() {
  TzbFilesDescriptor* files = RelatedFiles(this);
  if (!files || idFileNumber < 0 || idFileNumber >= files->FileCount()) return nullptr;
  return files->FileDescriptor(idFileNumber);
}

// A frozen dictionary is read by many threads without locks: an unchanged
// value is not written, a changed one only after the read-only check.
void TzbIndexDescriptor::SetFileNumber(int32_t aValue) {
  if (aValue == idFileNumber) return;
  CheckReadOnly();
  idFileNumber = aValue;
}

void TzbIndexDescriptor::SetDesc(const std::string& aValue) {
  if (aValue == idDesc) return;
  CheckReadOnly();
  idDesc = aValue;
}

void TzbIndexDescriptor::SetIndexEngine(const std::string& aValue) {
  if (aValue == idIndexEngine) return;
  CheckReadOnly();
  idIndexEngine = aValue;
}

void TzbIndexDescriptor::SetDups(TzbIndexDups aValue) {
  // An unchanged value returns before both the read-only and the range check.
  if (aValue == idDups) return;
  CheckReadOnly();
  if (aValue > idAll) RaiseError(zbErr::InvalidDescriptorNumber, "Invalid duplicates mode: %d", {int32_t(aValue)});
  idDups = aValue;
}

bool TzbIndexDescriptor::IsValidForTable(TzbBaseTableDescriptor* aTable) {
  auto* files = static_cast<TzbFilesDescriptor*>(
      aTable->GetRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass()));
  // Stricter than CheckValid: a table without a files descriptor makes the index invalid here,
  // whereas CheckValid leaves the file number unchecked when it finds no files.
  if (!files || idFileNumber < 0 || idFileNumber >= files->FileCount()) return false;
  return idKeyDescriptor->IsValidForTable(aTable);
}

void TzbIndexDescriptor::FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  // The text is built on every call, whether or not it is needed, and shows the file number held
  // before the change.
  FollowNumberChange(aBefore, aOldNumber, aNewNumber, idFileNumber,
                     Format("Cannot remove file %d because it is still referenced by an index",
                            {idFileNumber}));
}

void TzbIndexDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (uint32_t code = zbCheckValidIdentifier(idName, zbErr::InvalidIndexName, false, true)) RaiseError(code);
  if (TzbFilesDescriptor* files = RelatedFiles(this))
    if (idFileNumber < 0 || idFileNumber >= files->FileCount())
      RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {idFileNumber});
  idKeyDescriptor->CheckValid(aForBuild);
}

bool TzbIndexDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbIndexDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbIndexDescriptor*>(aItem);
  // The name must match exactly, although lookups in a list ignore case; the engine is compared
  // ignoring case. The index's own number takes no part, so equal definitions at different
  // positions are equal.
  return idName == other->idName && zbSameTextAscii(idIndexEngine, other->idIndexEngine) &&
         idDesc == other->idDesc && idFileNumber == other->idFileNumber &&
         idDups == other->idDups && idKeyDescriptor->IsEqual(other->idKeyDescriptor.get());
}

void TzbIndexDescriptor::CheckWritableFor(int32_t aClientVersion) {
  // idNull exists only in the version 2 section, so a peer below the threshold could not read it.
  // The other modes are written as version 1 and pass for any peer.
  if (idDups == idNull && aClientVersion < zbVersionThresholds::IndexDescriptor)
    RaiseError(zbErr::IncompatibleVersion);
}

void TzbIndexDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  CheckWritableFor(aClientVersion);
  // Built aside: a key that cannot be written for the peer leaves aWriter
  // untouched.
  TzbBytesStream section;
  {
    TzbWriter writer(section);
    TzbDictionaryItem::SaveToWriter(writer, aClientVersion);
    // The lowest version that can express the mode is used. idNone gives version 1 with false,
    // idAll version 1 with true, and idNull version 2 with the mode as an integer.
    const bool v2 = idDups == idNull;
    writer.WriteInteger(v2 ? 2 : 1);
    writer.WriteString(idIndexEngine);
    writer.WriteString(idDesc);
    if (v2)
      writer.WriteInteger(idDups);
    else
      writer.WriteBoolean(idDups == idAll);
    idKeyDescriptor->SaveToWriter(writer, aClientVersion);
    // The bytes are taken from the stream below, so the writer must have handed over everything by
    // then.
    writer.FlushBuffer();
  }
  const std::vector<uint8_t>& bytes = section.Bytes();
  aWriter.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TzbIndexDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  std::string engine = aReader.ReadString();
  std::string desc = aReader.ReadString();
  TzbIndexDups dups;
  if (version == 1) {
    // A version 1 section knows two modes only: true is idAll and false is idNone.
    dups = aReader.ReadBoolean() ? idAll : idNone;
  } else {
    const int32_t value = aReader.ReadInteger();
    // Checked as an integer, before the cast, so that no value outside the enumeration reaches
    // idDups. Any mode in the range is accepted in version 2, not just idNull.
    if (value < idNone || value > idAll)
      RaiseError(zbErr::IncompatibleStream, "Invalid duplicates mode: %d", {value});
    dups = static_cast<TzbIndexDups>(value);
  }
  // Read into a key of its own, so that a bad key leaves the old one whole.
  std::unique_ptr<TzbBaseKeyDescriptor> key = idKeyClass->Create(this);
  key->LoadFromReader(aReader);
  // All reading is done by now and these moves and the swap do not throw, so the fields change
  // together. The old key ends up in the local pointer and is freed on return.
  idIndexEngine = std::move(engine);
  idDesc = std::move(desc);
  idDups = dups;
  idKeyDescriptor.swap(key);
}

// ---------------------------------------------------------------------------
// TzbBaseIndicesDescriptor: changes

TzbBaseIndicesDescriptor::TzbBaseIndicesDescriptor(TPersistent* aParent,
                                                   const std::string& aHeaderSection)
    : TzbDictionaryItem(aParent), bidHeaderSection(aHeaderSection), bidIndicesEngine(kDefaultEngine) {}

TzbBaseIndicesDescriptor::~TzbBaseIndicesDescriptor() { FreeIndices(); }

// Frees from the last entry to the first and tells no index listener; callers that want
// notifications send them themselves.
void TzbBaseIndicesDescriptor::FreeIndices() noexcept {
  while (!bidIndices.empty()) bidIndices.pop_back();
}

void TzbBaseIndicesDescriptor::Renumber(int32_t aFrom) noexcept {
  // Entries before aFrom keep their numbers, so aFrom must be the lowest position whose entry has
  // changed. A negative value starts at 0.
  for (int32_t i = std::max(aFrom, 0); i < IndexCount(); ++i) IndexDescriptor(i)->idNumber = i;
}

void TzbBaseIndicesDescriptor::CheckIndexName(const std::string& aName) const {
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidIndexName, false, true)) RaiseError(code);
}

void TzbBaseIndicesDescriptor::SetIndicesEngine(const std::string& aValue) {
  if (aValue == bidIndicesEngine) return;
  CheckReadOnly();
  bidIndicesEngine = aValue;
}

const TzbBaseIndicesDescriptor::TzbKeyClass* TzbBaseIndicesDescriptor::GetDefaultKeyClass() const {
  return TzbKeyClass::For<TzbCompKeyDescriptor>();
}

const TzbBaseIndicesDescriptor::TzbIndexClass* TzbBaseIndicesDescriptor::GetDefaultIndexClass()
    const {
  return TzbIndexClass::For<TzbIndexDescriptor>();
}

void TzbBaseIndicesDescriptor::AddIndexChangeNotify(TzbDictionaryItem* aItem) {
  // The set exists only while there are listeners, and DoIndexChange takes a null pointer to mean
  // none. Being a set, it holds an item that registers twice only once, and one removal is enough.
  if (!bidIndexChangeNotifies) bidIndexChangeNotifies = std::make_unique<std::set<TzbDictionaryItem*>>();
  bidIndexChangeNotifies->insert(aItem);
}

void TzbBaseIndicesDescriptor::RemoveIndexChangeNotify(TzbDictionaryItem* aItem) {
  if (!bidIndexChangeNotifies) return;
  bidIndexChangeNotifies->erase(aItem);
  if (bidIndexChangeNotifies->empty()) bidIndexChangeNotifies.reset();
}

// A number of -1 stands for no position: (-1, 3) is an index added at 3, (3, -1) the removal of 3,
// and (1, 3) a move. A listener that throws while aBefore is true ends the round and stops the
// change, because callers send that call before touching the list.
void TzbBaseIndicesDescriptor::DoIndexChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  if (!bidIndexChangeNotifies) return;
  // A listener may come or go while it is told.
  const std::vector<TzbDictionaryItem*> listeners(bidIndexChangeNotifies->begin(),
                                                  bidIndexChangeNotifies->end());
  // The set is ordered by pointer, so a listener must not rely on its turn. One that registers
  // during the round is not told of this change.
  for (TzbDictionaryItem* item : listeners) item->IndexNumberChanged(aBefore, aOldNumber, aNewNumber);
}

TzbIndexDescriptor* TzbBaseIndicesDescriptor::AddIndex(const std::string& aName, int32_t aFileNumber,
                                                       TzbIndexDups aDups, const std::string& aDesc,
                                                       const TzbKeyClass* aKeyClass,
                                                       const TzbIndexClass* aIndexClass) {
  CheckReadOnly();
  CheckIndexName(aName);
  // The lookup ignores ASCII case, so "Orders" is refused when "orders" exists. This and the other
  // checks run before anything is created, so a refused call leaves the list as it was.
  if (GetIndexFromName(aName) >= 0)
    RaiseError(zbErr::IndexAlreadyExists, "Duplicated index name: %s", {aName});
  if (TzbFilesDescriptor* files = RelatedFiles(this))
    if (aFileNumber < 0 || aFileNumber >= files->FileCount())
      RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aFileNumber});
  if (aDups > idAll) RaiseError(zbErr::InvalidDescriptorNumber, "Invalid duplicates mode: %d", {int32_t(aDups)});
  if (!aIndexClass) aIndexClass = GetDefaultIndexClass();
  if (!aKeyClass) aKeyClass = GetDefaultKeyClass();
  std::unique_ptr<TzbIndexDescriptor> index = aIndexClass->Create(this, aName, aFileNumber, aKeyClass);
  index->idDups = aDups;
  index->idDesc = aDesc;
  // The count before the append is the new entry's position: with two indices present the new one
  // gets 2.
  index->idNumber = IndexCount();
  bidIndices.push_back(std::move(index));
  TzbIndexDescriptor* result = bidIndices.back().get();
  // An append is announced only after the fact, since it shifts no existing number. The returned
  // pointer stays valid when the vector grows, because the vector moves its owning pointers and
  // not the indices.
  DoIndexChange(false, -1, result->idNumber);
  return result;
}

TzbIndexDescriptor* TzbBaseIndicesDescriptor::AddIndex(const std::string& aName, int32_t aFileNumber,
                                                       bool aDups, const std::string& aDesc,
                                                       const TzbKeyClass* aKeyClass,
                                                       const TzbIndexClass* aIndexClass) {
  return AddIndex(aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass, aIndexClass);
}

// The source may belong to a frozen dictionary shared by many threads: it is
// only read, and the copy keeps the ID its own dictionary gave it.
TzbIndexDescriptor* TzbBaseIndicesDescriptor::AddIndex(TzbIndexDescriptor* aIndexDescriptor) {
  CheckReadOnly();
  // The classes are looked up by name in the registry, so a source whose index or key class is not
  // registered cannot be copied. Both are settled before the list changes.
  const auto* indexClass = TzbIndexDescriptor::FindDescriptorClass(aIndexDescriptor->ClassName());
  const auto* keyClass =
      TzbBaseKeyDescriptor::FindDescriptorClass(aIndexDescriptor->KeyDescriptor()->ClassName());
  if (!indexClass) RaiseUnsupportedClass("IndexDescriptor", aIndexDescriptor->ClassName());
  if (!keyClass)
    RaiseUnsupportedClass("KeyDescriptor", aIndexDescriptor->KeyDescriptor()->ClassName());
  // The new index goes through the normal checks, so copying within one list fails on the
  // duplicate name. What the arguments do not carry, such as the engine and the key's contents,
  // follows through the stream below.
  TzbIndexDescriptor* index =
      AddIndex(aIndexDescriptor->idName, aIndexDescriptor->idFileNumber, aIndexDescriptor->idDups,
               aIndexDescriptor->idDesc, keyClass, indexClass);
  try {
    TzbBytesStream stream;
    {
      TzbWriter writer(stream);
      aIndexDescriptor->SaveToWriter(writer, zbVersionNumber);
      writer.FlushBuffer();
    }
    stream.Seek(0, 0);
    // Raised only while the copy loads. Both ways out must lower it again, or later loads would
    // still count as part of a copy; as a counter it also survives nested copies.
    ++zbDictionaryAssignDepth;
    try {
      TzbReader reader(stream);
      index->LoadFromReader(reader);
    } catch (...) {
      --zbDictionaryAssignDepth;
      throw;
    }
    --zbDictionaryAssignDepth;
  } catch (...) {
    // The entry was already appended and announced, so a failed load takes it out through
    // RemoveIndex, which tells the listeners as well.
    RemoveIndex(index->idNumber);
    throw;
  }
  return index;
}

TzbIndexDescriptor* TzbBaseIndicesDescriptor::InsertIndexAt(
    int32_t aInx, const std::string& aName, int32_t aFileNumber, TzbIndexDups aDups,
    const std::string& aDesc, const TzbKeyClass* aKeyClass, const TzbIndexClass* aIndexClass) {
  CheckReadOnly();
  CheckIndexName(aName);
  // A position equal to the count is allowed and means an append.
  if (aInx < 0 || aInx > IndexCount()) RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
  // Sent with the final position while the list is untouched, so a listener that throws prevents
  // the insertion.
  DoIndexChange(true, -1, aInx);
  TzbIndexDescriptor* index = AddIndex(aName, aFileNumber, aDups, aDesc, aKeyClass, aIndexClass);
  // AddIndex has appended the entry and announced it there; only an earlier target needs the
  // second step. With a, b, c and default 1 (b), inserting d at 1 first gives a, b, c, d with the
  // default unchanged. The rotation makes it a, d, b, c, and the notification (-1, 1) moves the
  // default to 2, which is b again.
  if (aInx < index->idNumber) {
    std::rotate(bidIndices.begin() + aInx, bidIndices.end() - 1, bidIndices.end());
    Renumber(aInx);
    DoIndexChange(false, -1, aInx);
  }
  return index;
}

TzbIndexDescriptor* TzbBaseIndicesDescriptor::InsertIndexAt(
    int32_t aInx, const std::string& aName, int32_t aFileNumber, bool aDups,
    const std::string& aDesc, const TzbKeyClass* aKeyClass, const TzbIndexClass* aIndexClass) {
  return InsertIndexAt(aInx, aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass,
                       aIndexClass);
}

void TzbBaseIndicesDescriptor::MoveIndex(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  for (int32_t inx : {aFrom, aTo})
    if (inx < 0 || inx >= IndexCount()) RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {inx});
  if (aFrom == aTo) return;
  DoIndexChange(true, aFrom, aTo);
  auto from = bidIndices.begin() + aFrom;
  auto to = bidIndices.begin() + aTo;
  // Rotating only the span between the two positions keeps the other entries in order. Moving 0 to
  // 2 turns a, b, c into b, c, a; moving 2 to 0 turns it into c, a, b.
  if (aFrom < aTo)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  // Entries below the lower of the two positions have not moved.
  Renumber(std::min(aFrom, aTo));
  DoIndexChange(false, aFrom, aTo);
}

void TzbBaseIndicesDescriptor::RemoveIndex(int32_t aInx) {
  CheckReadOnly();
  // Out of range is silently ignored, which the overload by name relies on when it passes -1.
  if (aInx < 0 || aInx >= IndexCount()) return;
  // Listeners may refuse by throwing, so this has to come before the list is touched.
  DoIndexChange(true, aInx, -1);
  std::unique_ptr<TzbIndexDescriptor> removed = std::move(bidIndices[static_cast<size_t>(aInx)]);
  bidIndices.erase(bidIndices.begin() + aInx);
  // Freed before the renumbering and the second notification, so listeners told of the removal no
  // longer find the index.
  removed.reset();
  Renumber(aInx);
  DoIndexChange(false, aInx, -1);
}

void TzbBaseIndicesDescriptor::RemoveIndex(const std::string& aName) {
  // An unknown name gives -1 and removes nothing, though a read-only dictionary is still refused.
  RemoveIndex(GetIndexFromName(aName));
}

void TzbBaseIndicesDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  // Kept for the second round of notifications, which runs when the list is already empty.
  const int32_t count = IndexCount();
  // The whole first round precedes the freeing, so one refusal keeps every index. Both rounds go
  // from the highest number down, so no removal announced shifts a number still to come: three
  // indices are reported as 2, 1, 0.
  if (aNotify)
    for (int32_t i = count - 1; i >= 0; --i) DoIndexChange(true, i, -1);
  FreeIndices();
  bidIndicesEngine = kDefaultEngine;
  if (aNotify)
    for (int32_t i = count - 1; i >= 0; --i) DoIndexChange(false, i, -1);
}

int32_t TzbBaseIndicesDescriptor::GetIndexFromName(const std::string& aIndexName) const {
  for (int32_t i = 0; i < IndexCount(); ++i)
    if (zbSameTextAscii(IndexDescriptor(i)->idName, aIndexName)) return i;
  return -1;
}

TzbIndexDescriptor* TzbBaseIndicesDescriptor::GetDescriptorFromName(
    const std::string& aIndexName) const {
  const int32_t inx = GetIndexFromName(aIndexName);
  return inx < 0 ? nullptr : IndexDescriptor(inx);
}

// ---------------------------------------------------------------------------
// Validity, comparison, stream form

void TzbBaseIndicesDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (IndexCount() < 1) RaiseError(zbErr::InvalidIndexDescriptors, "IndicesDescriptor requires a minimum of one index");
  if (IndexCount() > zbMaxIndexCount) RaiseError(zbErr::TooManyIndexes);
  // Names are compared by locale here, while AddIndex compares them ignoring ASCII case. Loading
  // checks no duplicates at all, so two equal names from a stream are first caught here.
  auto less = [](const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) < 0; };
  std::set<std::string, decltype(less)> seen(less);
  for (int32_t i = 0; i < IndexCount(); ++i) {
    TzbIndexDescriptor* index = IndexDescriptor(i);
    if (!seen.insert(index->idName).second)
      RaiseError(zbErr::NameNotUnique, "Duplicated index name: %s", {index->idName});
    // Written only when stale: a frozen dictionary may be checked by many
    // threads at once.
    if (index->idNumber != i) index->idNumber = i;
    index->CheckValid(aForBuild);
  }
}

bool TzbBaseIndicesDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseIndicesDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseIndicesDescriptor*>(aItem);
  if (IndexCount() != other->IndexCount() ||
      !zbSameTextAscii(bidIndicesEngine, other->bidIndicesEngine))
    return false;
  // Order counts: the same indices in another sequence are not equal.
  for (int32_t i = 0; i < IndexCount(); ++i)
    if (!other->IndexDescriptor(i)->IsEqual(IndexDescriptor(i))) return false;
  return true;
}

void TzbBaseIndicesDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  // Settles the duplicates modes of the whole list before any section is built.
  for (const auto& index : bidIndices) index->CheckWritableFor(aClientVersion);
  // Built aside: an index that cannot be written leaves aWriter untouched.
  TzbBytesStream section;
  {
    TzbWriter writer(section);
    TzbDictionaryItem::SaveToWriter(writer, aClientVersion);
    writer.WriteInteger(1);
    writer.WriteString(bidIndicesEngine);
    writer.WriteInteger(IndexCount());
    WriteIndexList(writer, aClientVersion);
    writer.FlushBuffer();
  }
  const std::vector<uint8_t>& bytes = section.Bytes();
  aWriter.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TzbBaseIndicesDescriptor::WriteIndexList(TzbWriter& aWriter, int32_t aClientVersion) {
  // No number is written, as the position gives it on reading. ReadIndexList must read the fields
  // in exactly this order, and both classes come first because the object has to exist before its
  // section can be loaded.
  for (const auto& index : bidIndices) {
    aWriter.WriteString(index->ClassName());
    aWriter.WriteString(index->idKeyDescriptor->ClassName());
    aWriter.WriteString(index->idName);
    aWriter.WriteInteger(index->idFileNumber);
    index->SaveToWriter(aWriter, aClientVersion);
  }
}

std::vector<std::unique_ptr<TzbIndexDescriptor>> TzbBaseIndicesDescriptor::ReadIndexList(
    TzbReader& aReader, int32_t aCount) {
  if (aCount < 0) RaiseError(zbErr::IncompatibleStream, "Invalid index count: %d", {aCount});
  // Read aside with no room reserved: a stream short of its count ends in
  // the reader's error, not in a huge allocation.
  std::vector<std::unique_ptr<TzbIndexDescriptor>> indices;
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbIndexClass* cls = ReadDescriptorClass<TzbIndexDescriptor>(aReader, "IndexDescriptor");
    const TzbKeyClass* keyClass = ReadDescriptorClass<TzbBaseKeyDescriptor>(aReader, "KeyDescriptor");
    const std::string name = aReader.ReadString();
    const int32_t fileNumber = aReader.ReadInteger();
    // Each index has this list as its parent from the start but is not yet part of it. If a later
    // read fails, the local vector frees the ones already read and the current list stays as it
    // is.
    std::unique_ptr<TzbIndexDescriptor> index = cls->Create(this, name, fileNumber, keyClass);
    index->idNumber = i;
    index->LoadFromReader(aReader);
    indices.push_back(std::move(index));
  }
  return indices;
}

void TzbBaseIndicesDescriptor::TakeIndexList(
    std::vector<std::unique_ptr<TzbIndexDescriptor>>&& aIndices) noexcept {
  // Replaces the list without telling listeners, so an item that holds an index number keeps it
  // unchanged across a load.
  FreeIndices();
  bidIndices = std::move(aIndices);
}

void TzbBaseIndicesDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  std::string engine = aReader.ReadString();
  const int32_t count = aReader.ReadInteger();
  std::vector<std::unique_ptr<TzbIndexDescriptor>> indices = ReadIndexList(aReader, count);
  // Read before the list is replaced, so a bad trailer leaves the old indices and engine in place.
  LoadTrailerFromReader(aReader, count);
  TakeIndexList(std::move(indices));
  bidIndicesEngine = std::move(engine);
}

// The plain list has no trailer; the main list reads its default index at this point.
void TzbBaseIndicesDescriptor::LoadTrailerFromReader(TzbReader&, int32_t) {}

// ---------------------------------------------------------------------------
// TzbMainIndicesDescriptor

TzbMainIndicesDescriptor::TzbMainIndicesDescriptor(TPersistent* aParent,
                                                   const std::string& aHeaderSection)
    : TzbBaseIndicesDescriptor(aParent, aHeaderSection) {}

void TzbMainIndicesDescriptor::SetDefaultIndex(int32_t aValue) {
  CheckReadOnly();
  // Keeps the default either at -1 for an empty list or at an existing position. With three
  // indices, -5 becomes 0, 2 stays 2, and 3 is refused.
  if (IndexCount() == 0)
    aValue = -1;
  else if (aValue < 0)
    aValue = 0;
  else if (aValue > IndexCount() - 1)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid default index number: %d", {aValue});
  midDefaultIndex = aValue;
}

void TzbMainIndicesDescriptor::DoIndexChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  TzbBaseIndicesDescriptor::DoIndexChange(aBefore, aOldNumber, aNewNumber);
  // The default moves only once the list has its new order; before that the change may still be
  // refused.
  if (aBefore) return;
  int32_t n = midDefaultIndex;
  if (n >= 0) {
    // Keeps the default on the same index. With default 1, a move from 0 to 2 makes it 0, a move
    // from 2 to 0 makes it 2, and a move of 1 itself to 2 makes it 2. Removing 0 while the default
    // is 2 makes it 1.
    if (aOldNumber == n)
      n = aNewNumber;
    else if (aOldNumber >= 0 && aOldNumber < n && (aNewNumber < 0 || aNewNumber >= n))
      n = n - 1;
    else if ((aOldNumber < 0 || aOldNumber > n) && aNewNumber >= 0 && aNewNumber <= n)
      n = n + 1;
  }
  // Reached when the default index was removed or when the first index was added: position 0 takes
  // over while the list has any entry.
  if (n < 0 && IndexCount() > 0) n = 0;
  if (IndexCount() == 0) n = -1;
  midDefaultIndex = n;
}

void TzbMainIndicesDescriptor::Clear(bool aNotify) {
  TzbBaseIndicesDescriptor::Clear(aNotify);
  // Needed when aNotify is false, since no notification has then adjusted the default. The list is
  // empty here, so the result is -1.
  SetDefaultIndex(-1);
}

void TzbMainIndicesDescriptor::CheckValid(bool aForBuild) {
  TzbBaseIndicesDescriptor::CheckValid(aForBuild);
  // The base check has ensured at least one index, so a negative default becomes 0.
  if (midDefaultIndex < 0) SetDefaultIndex(0);
  if (midDefaultIndex > IndexCount() - 1)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid default index number: %d", {midDefaultIndex});
}

bool TzbMainIndicesDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  return TzbBaseIndicesDescriptor::IsEqual(aItem) &&
         aItem->InheritsFrom(TzbMainIndicesDescriptor::StaticClass()) &&
         static_cast<const TzbMainIndicesDescriptor*>(aItem)->midDefaultIndex == midDefaultIndex;
}

void TzbMainIndicesDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // The default index follows the base section as a small section of its own, with its own version
  // number.
  TzbBaseIndicesDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteInteger(midDefaultIndex);
}

// Applies the rules of SetDefaultIndex to a value from a stream. The count is passed in because
// the list still holds the old indices at that moment, and there is no read-only check.
int32_t TzbMainIndicesDescriptor::LoadedDefaultIndex(int32_t aValue, int32_t aIndexCount) const {
  if (aIndexCount == 0) return -1;
  if (aValue < 0) return 0;
  if (aValue > aIndexCount - 1)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid default index number: %d", {aValue});
  return aValue;
}

void TzbMainIndicesDescriptor::LoadTrailerFromReader(TzbReader& aReader, int32_t aIndexCount) {
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  // Parked in a separate field, because the base class has yet to take over the new list.
  // LoadFromReader makes it the default afterwards.
  midLoadedDefaultIndex = LoadedDefaultIndex(aReader.ReadInteger(), aIndexCount);
}

void TzbMainIndicesDescriptor::SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // The values go straight into aWriter, so every index is checked before the count is written.
  for (int32_t i = 0; i < IndexCount(); ++i) IndexDescriptor(i)->CheckWritableFor(aClientVersion);
  aWriter.WriteInteger(IndexCount());
  WriteIndexList(aWriter, aClientVersion);
  aWriter.WriteInteger(midDefaultIndex);
}

void TzbMainIndicesDescriptor::LoadLegacyFromReader(TzbReader& aReader) {
  // This form has no section version, no base section and no engine, only the count, the list and
  // the default. The engine the object already holds therefore stays.
  const int32_t count = aReader.ReadInteger();
  std::vector<std::unique_ptr<TzbIndexDescriptor>> indices = ReadIndexList(aReader, count);
  const int32_t defaultIndex = LoadedDefaultIndex(aReader.ReadInteger(), count);
  // List and default are both read and checked by now, so they change together or not at all.
  TakeIndexList(std::move(indices));
  midDefaultIndex = defaultIndex;
}

void TzbMainIndicesDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseIndicesDescriptor::LoadFromReader(aReader);
  // Reached only when the whole base load has succeeded, so a failed load keeps the old default
  // together with the old list.
  midDefaultIndex = midLoadedDefaultIndex;
}

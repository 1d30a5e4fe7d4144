/*
 * Builds, edits and streams a tree of mappings from the tables and fields of an old structure to
 * those of a new one. A table mapper owns at most one record mapper and a list of child table
 * mappers; a record mapper owns field mappers sorted by target name. WriteToWriter puts the class
 * name ahead of the data, and CreateFromReader looks that name up, creates the object and lets
 * ReadData fill it, so both sides must keep the same order. Duplicate sends the data through a
 * memory stream in the same way. Mapping by name walks two sorted name lists in step.
 */
#include "dictionary/zbsdMapperDescriptor.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "platform/zbStringList.h"

namespace {

// Shared by the payloads of all mapper classes here, so raising it changes what each of them
// writes and accepts.
constexpr int32_t kPayloadVersion = 1;

// Indexed by the enumeration's value and written to streams as text. The order must follow the
// enumeration, and a renamed entry would make existing streams read as an unknown action.
constexpr const char* kActionNames[] = {"dlaFail", "dlaNull", "dlaBestFit"};

// A value outside the enumeration, which every user takes for dlaFail.
constexpr auto kUnknownAction = static_cast<TzbDataLossAction>(0xFF);

// The match is exact, including case, and an unknown name does not raise: "dlaNull" gives value 1,
// "dlanull" gives kUnknownAction.
TzbDataLossAction ActionFromName(const std::string& aName) {
  for (int i = 0; i < 3; ++i)
    if (aName == kActionNames[i]) return static_cast<TzbDataLossAction>(i);
  return kUnknownAction;
}

// E lets each family raise its own exception class for the same failure.
template <class E>
void CheckVersion(TzbReader& aReader) {
  const int32_t version = aReader.ReadInteger();
  if (version != kPayloadVersion)
    throw E(zbErr::IncompatibleStream, "Incompatible stream: payload version %d", {version});
}

template <class E>
[[noreturn]] void RaiseUnsupported(const char* aFamily, const std::string& aName) {
  throw E(zbErr::UnsupportedDescriptor, "%s class is not supported: %s", {aFamily, aName});
}

// Folds only a to z; other bytes compare by unsigned value, so bytes from 0x80 up sort after ASCII
// instead of turning negative. When one name is a prefix of the other the shorter comes first:
// "ab" against "ABC" gives -1.
int AsciiFoldCompare(const std::string& a, const std::string& b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns an empty list that ignores case. Callers sort it themselves, either with Sort after
// filling it or with SetSorted before.
std::unique_ptr<TStringList> SortedNames() {
  auto list = std::make_unique<TStringList>();
  list->SetCaseSensitive(false);
  return list;
}

// Walks two sorted name lists in step and calls aMatch with the indices of
// each name present in both.
template <class F>
void ForEachCommonName(const TStringList& aOld, const TStringList& aNew, F aMatch) {
  // Both lists must be in the order of AsciiFoldCompare, or common names are missed. With old {A,
  // C, D} and new {B, C}, A is skipped, then B, then C matches as (1, 1); the new list is then
  // used up and D is not visited.
  int i = 0, j = 0;
  while (i < aOld.Count() && j < aNew.Count()) {
    const int c = AsciiFoldCompare(aOld.Strings(i), aNew.Strings(j));
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      aMatch(i, j);
      ++i;
      ++j;
    }
  }
}

// Raises the string list's exception type, so an unknown target name looks to the caller like a
// bad list index; IndexOrRaise passes the -1 it got.
[[noreturn]] void RaiseListIndex(int aIndex) {
  throw EStringListError(Format("List index out of bounds (%d)", {aIndex}));
}

}  // namespace

// The bound keeps the index inside the array. An action that was read as unknown is therefore
// written back as "dlaFail".
const char* zbDataLossActionName(TzbDataLossAction aAction) noexcept {
  return aAction <= dlaBestFit ? kActionNames[aAction] : kActionNames[dlaFail];
}

// ---------------------------------------------------------------------------
// TzbFieldMapperDescriptor

TzbFieldMapperDescriptor::TzbFieldMapperDescriptor(const std::string& aSourceName, const std::string& aTargetName,
                                                   TzbDataLossAction aDataLossAction)
    : bfcdSourceName(aSourceName), bfcdTargetName(aTargetName), bfcdDataLossAction(aDataLossAction) {}

void TzbFieldMapperDescriptor::WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

// Names and action come before the version because CreateFromReader needs them as constructor
// arguments before there is an object whose ReadData could run. The layout is the same for every
// client version.
void TzbFieldMapperDescriptor::WriteData(TzbWriter& aWriter, int32_t) {
  aWriter.WriteString(bfcdSourceName);
  aWriter.WriteString(bfcdTargetName);
  aWriter.WriteString(zbDataLossActionName(bfcdDataLossAction));
  aWriter.WriteInteger(kPayloadVersion);
  aWriter.WriteBoolean(bfcdApplyDefault);
}

// Reads only the tail of what WriteData wrote; CreateFromReader has consumed the two names and the
// action by then.
void TzbFieldMapperDescriptor::ReadData(TzbReader& aReader) {
  CheckVersion<EzbFieldMapperDescriptorException>(aReader);
  bfcdApplyDefault = aReader.ReadBoolean();
}

std::unique_ptr<TzbFieldMapperDescriptor> TzbFieldMapperDescriptor::CreateFromReader(TzbReader& aReader) {
  const std::string name = aReader.ReadIdent();
  const TzbFamilyClass* cls = FindDescriptorClass(name);
  if (!cls) RaiseUnsupported<EzbFieldMapperDescriptorException>("FieldMapperDescriptor", name);
  // Each value is read in its own statement, since C++ leaves the order in which call arguments
  // are evaluated open and the stream order must hold.
  const std::string source = aReader.ReadString();
  const std::string target = aReader.ReadString();
  const TzbDataLossAction action = ActionFromName(aReader.ReadString());
  std::unique_ptr<TzbFieldMapperDescriptor> descriptor = cls->Create(source, target, action);
  descriptor->ReadData(aReader);
  return descriptor;
}

// ---------------------------------------------------------------------------
// TzbBaseRecordMapperDescriptor

void TzbBaseRecordMapperDescriptor::WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

void TzbBaseRecordMapperDescriptor::WriteData(TzbWriter& aWriter, int32_t) { aWriter.WriteInteger(kPayloadVersion); }

void TzbBaseRecordMapperDescriptor::ReadData(TzbReader& aReader) {
  CheckVersion<EzbBaseRecordMapperDescriptorException>(aReader);
}

std::unique_ptr<TzbBaseRecordMapperDescriptor> TzbBaseRecordMapperDescriptor::CreateFromReader(TzbReader& aReader) {
  const std::string name = aReader.ReadIdent();
  const TzbFamilyClass* cls = FindDescriptorClass(name);
  if (!cls) RaiseUnsupported<EzbBaseRecordMapperDescriptorException>("RecordMapperDescriptor", name);
  std::unique_ptr<TzbBaseRecordMapperDescriptor> descriptor = cls->Create();
  descriptor->ReadData(aReader);
  return descriptor;
}

std::unique_ptr<TzbBaseRecordMapperDescriptor> TzbBaseRecordMapperDescriptor::Duplicate() {
  // Looks up the object's actual class, so a derived mapper is copied as its own type; a class
  // that is not found raises.
  const TzbFamilyClass* cls = FindDescriptorClass(ClassName());
  if (!cls) RaiseUnsupported<EzbBaseRecordMapperDescriptorException>("RecordMapperDescriptor", ClassName());
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    // WriteData rather than WriteToWriter: the class is already known, and ReadData does not
    // expect a class name in front.
    WriteData(writer, zbVersionNumber);
    // Moves what the writer still buffers into the stream before it is read back.
    writer.FlushBuffer();
  }
  std::unique_ptr<TzbBaseRecordMapperDescriptor> copy = cls->Create();
  // Writing left the position at the end, where the reader would find nothing.
  stream.SetPosition(0);
  TzbReader reader(stream);
  copy->ReadData(reader);
  return copy;
}

// ---------------------------------------------------------------------------
// TzbRecordMapperDescriptor

TzbRecordMapperDescriptor::TzbRecordMapperDescriptor() : rmdFieldMapperDescriptors(SortedNames()) {
  // Set while the list is empty, so each later entry goes to its sorted place. Find and the
  // duplicate check both depend on a sorted list.
  rmdFieldMapperDescriptors->SetSorted(true);
  rmdFieldMapperDescriptors->SetDuplicates(dupError);
}

TzbRecordMapperDescriptor::~TzbRecordMapperDescriptor() { ClearMappings(); }

// The list stores plain pointers, so the mappers are deleted here before Clear drops the last
// reference to them.
void TzbRecordMapperDescriptor::ClearMappings() noexcept {
  for (int i = 0; i < rmdFieldMapperDescriptors->Count(); ++i)
    delete static_cast<TzbFieldMapperDescriptor*>(rmdFieldMapperDescriptors->Objects(i));
  rmdFieldMapperDescriptors->Clear();
}

int32_t TzbRecordMapperDescriptor::FieldMapperCount() const noexcept { return rmdFieldMapperDescriptors->Count(); }

TzbFieldMapperDescriptor* TzbRecordMapperDescriptor::FieldMappers(int32_t aInx) const {
  return static_cast<TzbFieldMapperDescriptor*>(rmdFieldMapperDescriptors->Objects(aInx));
}

TzbFieldMapperDescriptor* TzbRecordMapperDescriptor::Add(std::unique_ptr<TzbFieldMapperDescriptor> aDescriptor) {
  // The target name is the key: one source may feed several targets, but a target has a single
  // mapping. Ownership is released only after AddObject succeeds, so a duplicate target raises and
  // the descriptor is still freed.
  rmdFieldMapperDescriptors->AddObject(aDescriptor->TargetName(), aDescriptor.get());
  return aDescriptor.release();
}

// Without a class the plain TzbFieldMapperDescriptor is created. The returned pointer remains
// owned by this mapper.
TzbFieldMapperDescriptor* TzbRecordMapperDescriptor::AddMapping(const std::string& aSourceName,
                                                                const std::string& aTargetName,
                                                                TzbDataLossAction aDataLossAction,
                                                                const TzbFieldMapperClass* aDescriptorClass) {
  const TzbFieldMapperClass* cls =
      aDescriptorClass ? aDescriptorClass : TzbFieldMapperClass::For<TzbFieldMapperDescriptor>();
  return Add(cls->Create(aSourceName, aTargetName, aDataLossAction));
}

int32_t TzbRecordMapperDescriptor::FieldMapperIndexOf(const std::string& aTargetName) const {
  int index = -1;
  // The index means something only when Find succeeds, so a miss is reported as -1.
  return rmdFieldMapperDescriptors->Find(aTargetName, index) ? index : -1;
}

int32_t TzbRecordMapperDescriptor::IndexOrRaise(const std::string& aTargetName) const {
  const int32_t index = FieldMapperIndexOf(aTargetName);
  if (index < 0) RaiseListIndex(index);
  return index;
}

void TzbRecordMapperDescriptor::DeleteMapping(const std::string& aTargetName) {
  const int32_t index = IndexOrRaise(aTargetName);
  // Deleted before its entry, which holds the only pointer to it.
  delete FieldMappers(index);
  rmdFieldMapperDescriptors->Delete(index);
}

TzbFieldMapperDescriptor* TzbRecordMapperDescriptor::UpdateSourceName(const std::string& aTargetName,
                                                                      const std::string& aNewSourceName) {
  TzbFieldMapperDescriptor* descriptor = FieldMappers(IndexOrRaise(aTargetName));
  // The source name is not the list's key, so it can change in place without moving the entry.
  descriptor->SetSourceName(aNewSourceName);
  return descriptor;
}

TzbFieldMapperDescriptor* TzbRecordMapperDescriptor::UpdateTargetName(const std::string& aOldTargetName,
                                                                      const std::string& aNewTargetName) {
  const int32_t index = IndexOrRaise(aOldTargetName);
  TzbFieldMapperDescriptor* descriptor = FieldMappers(index);
  // A change of case alone keeps the sort position, and adding the name again would collide with
  // the entry itself. Only the descriptor's own name is changed then.
  if (AsciiFoldCompare(aOldTargetName, aNewTargetName) != 0) {
    // Added before the old entry goes, so a refused name leaves the mapping as it was.
    rmdFieldMapperDescriptors->AddObject(aNewTargetName, descriptor);  // raises for a mapped name
    // The index is looked up again because the insertion may have moved the old entry. Renaming D
    // to A in {B, D} gives {A, B, D}: D was at 1 and is now at 2, and deleting 1 would lose B.
    rmdFieldMapperDescriptors->Delete(FieldMapperIndexOf(aOldTargetName));
  }
  descriptor->bfcdTargetName = aNewTargetName;
  return descriptor;
}

// Adds to the mappings already present, so a common name that is already mapped as a target
// raises. Each side keeps its own spelling: "Name" and "NAME" match and are stored as they are.
void TzbRecordMapperDescriptor::MapAllFieldsByName(const TzbFieldsDescriptor& aOldFields,
                                                   const TzbFieldsDescriptor& aNewFields,
                                                   TzbDataLossAction aDataLossAction) {
  const std::unique_ptr<TStringList> oldNames = SortedNames();
  const std::unique_ptr<TStringList> newNames = SortedNames();
  aOldFields.GetFields(*oldNames);
  aNewFields.GetFields(*newNames);
  oldNames->Sort();
  newNames->Sort();
  ForEachCommonName(*oldNames, *newNames, [&](int i, int j) {
    AddMapping(oldNames->Strings(i), newNames->Strings(j), aDataLossAction);
  });
}

void TzbRecordMapperDescriptor::MapAllFieldsByPosition(const TzbFieldsDescriptor& aOldFields,
                                                       const TzbFieldsDescriptor& aNewFields,
                                                       TzbDataLossAction aDataLossAction) {
  // Surplus fields of the longer list get no mapping: with 5 old and 3 new fields, positions 0 to
  // 2 are mapped.
  const int32_t count = std::min(aOldFields.FieldCount(), aNewFields.FieldCount());
  for (int32_t i = 0; i < count; ++i)
    AddMapping(aOldFields.FieldDescriptor(i)->Name(), aNewFields.FieldDescriptor(i)->Name(), aDataLossAction);
}

void TzbRecordMapperDescriptor::WriteData(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseRecordMapperDescriptor::WriteData(aWriter, aClientVersion);
  // The field mappers stand between list markers instead of behind a count, each preceded by its
  // class name.
  aWriter.WriteListBegin();
  for (int32_t i = 0; i < FieldMapperCount(); ++i) FieldMappers(i)->WriteToWriter(aWriter, aClientVersion);
  aWriter.WriteListEnd();
  aWriter.WriteBoolean(rmdApplyDefaultForUnmapped);
}

void TzbRecordMapperDescriptor::ReadData(TzbReader& aReader) {
  // Reads the version that the base class's WriteData wrote. It is checked here rather than
  // through the base ReadData, so a mismatch raises the record mapper's own exception.
  CheckVersion<EzbRecordMapperDescriptorException>(aReader);
  // Loading replaces the mappings; old ones left in place could clash with targets from the
  // stream.
  ClearMappings();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) Add(TzbFieldMapperDescriptor::CreateFromReader(aReader));
  aReader.ReadListEnd();
  rmdApplyDefaultForUnmapped = aReader.ReadBoolean();
}

// ---------------------------------------------------------------------------
// TzbBaseTableMapperDescriptor

TzbBaseTableMapperDescriptor::TzbBaseTableMapperDescriptor() = default;

TzbBaseTableMapperDescriptor::~TzbBaseTableMapperDescriptor() { Clear(); }

TzbBaseTableMapperDescriptor* TzbBaseTableMapperDescriptor::AddTable(const std::string& aName,
                                                                     const TzbTableMapperClass* aClass) {
  // Names are unique, ignoring case, among the direct children only; the same name may occur again
  // at another level.
  if (GetTableIndexFromName(aName) >= 0)
    throw EzbBaseTableMapperDescriptorException(zbErr::NameNotUnique, "Duplicated table name: %s", {aName});
  const TzbTableMapperClass* cls = aClass ? aClass : TzbTableMapperClass::For<TzbBaseTableMapperDescriptor>();
  std::unique_ptr<TzbBaseTableMapperDescriptor> child = cls->Create();
  child->btmdParent = this;
  child->btmdName = aName;
  btmdTables.push_back(std::move(child));
  // The vector holds owning pointers, so this address stays valid when later additions make the
  // vector grow. It ends when the table is removed.
  return btmdTables.back().get();
}

// A linear search, as the children keep the order in which they were added, which is also the
// order they are written in.
int32_t TzbBaseTableMapperDescriptor::GetTableIndexFromName(const std::string& aName) const {
  for (size_t i = 0; i < btmdTables.size(); ++i)
    if (AsciiFoldCompare(btmdTables[i]->btmdName, aName) == 0) return static_cast<int32_t>(i);
  return -1;
}

TzbBaseTableMapperDescriptor* TzbBaseTableMapperDescriptor::GetTableDescriptorFromName(const std::string& aName) const {
  const int32_t index = GetTableIndexFromName(aName);
  if (index < 0) throw EzbBaseTableMapperDescriptorException(zbErr::TableDoesNotExist);
  return TableDescriptor(index);
}

void TzbBaseTableMapperDescriptor::RemoveTable(int32_t aInx) {
  // An index out of range is ignored. Removal by name relies on this: an unknown name arrives as
  // -1 and nothing happens.
  if (aInx < 0 || aInx >= TableCount()) return;
  btmdTables.erase(btmdTables.begin() + aInx);
}

void TzbBaseTableMapperDescriptor::RemoveTable(const std::string& aName) { RemoveTable(GetTableIndexFromName(aName)); }

TzbBaseRecordMapperDescriptor* TzbBaseTableMapperDescriptor::AddRecordMapper(const TzbRecordMapperClass* aClass) {
  // A table has one record mapper, so pointers to an earlier one are no longer valid after this
  // call.
  btmdRecordMapper.reset();
  const TzbRecordMapperClass* cls = aClass ? aClass : TzbRecordMapperClass::For<TzbRecordMapperDescriptor>();
  btmdRecordMapper = cls->Create();
  return btmdRecordMapper.get();
}

void TzbBaseTableMapperDescriptor::RemoveRecordMapper() noexcept { btmdRecordMapper.reset(); }

void TzbBaseTableMapperDescriptor::Clear() noexcept {
  RemoveRecordMapper();
  btmdTables.clear();
}

void TzbBaseTableMapperDescriptor::WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

void TzbBaseTableMapperDescriptor::WriteData(TzbWriter& aWriter, int32_t aClientVersion) {
  aWriter.WriteInteger(kPayloadVersion);
  aWriter.WriteString(btmdName);
  aWriter.WriteString(btmdMapTo);
  // The flag tells ReadData whether a record mapper follows or the table count comes next.
  aWriter.WriteBoolean(btmdRecordMapper != nullptr);
  if (btmdRecordMapper) btmdRecordMapper->WriteToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(TableCount());
  for (const auto& child : btmdTables) child->WriteToWriter(aWriter, aClientVersion);
}

void TzbBaseTableMapperDescriptor::ReadData(TzbReader& aReader) {
  CheckVersion<EzbBaseTableMapperDescriptorException>(aReader);
  btmdName = aReader.ReadString();
  btmdMapTo = aReader.ReadString();
  // Cleared first, so that a false flag leaves no record mapper from before.
  btmdRecordMapper.reset();
  if (aReader.ReadBoolean()) btmdRecordMapper = TzbBaseRecordMapperDescriptor::CreateFromReader(aReader);
  const int32_t count = aReader.ReadInteger();
  if (count < 0)
    throw EzbBaseTableMapperDescriptorException(zbErr::IncompatibleStream, "Invalid table count: %d", {count});
  // ReadData and ReadNode call each other once per level, so this limit also bounds the call
  // stack. The root has depth 0: with a limit of 3, depths 0, 1 and 2 are accepted, and a node at
  // depth 2 that announces children raises because 2 + 1 >= 3.
  if (count > 0 && btmdReadDepth + 1 >= zbMaxMapperNesting)
    throw EzbBaseTableMapperDescriptorException(zbErr::IncompatibleStream, "Table mappers nested deeper than %d levels",
                                                {zbMaxMapperNesting});
  // Read one by one: a count the stream cannot hold runs into its end first.
  btmdTables.clear();
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TzbBaseTableMapperDescriptor> child = ReadNode(aReader, btmdReadDepth + 1);
    // Set after the child has been read, since the parent is not part of the stream.
    child->btmdParent = this;
    btmdTables.push_back(std::move(child));
  }
}

std::unique_ptr<TzbBaseTableMapperDescriptor> TzbBaseTableMapperDescriptor::ReadNode(TzbReader& aReader,
                                                                                     int32_t aDepth) {
  const std::string name = aReader.ReadIdent();
  const TzbFamilyClass* cls = FindDescriptorClass(name);
  if (!cls) RaiseUnsupported<EzbBaseTableMapperDescriptorException>("TableMapperDescriptor", name);
  std::unique_ptr<TzbBaseTableMapperDescriptor> node = cls->Create();
  // ReadData takes only the reader, so the depth travels in the object.
  node->btmdReadDepth = aDepth;
  node->ReadData(aReader);
  // Reset so that a later ReadData called directly on this node counts from the root again.
  node->btmdReadDepth = 0;
  return node;
}

std::unique_ptr<TzbBaseTableMapperDescriptor> TzbBaseTableMapperDescriptor::CreateFromReader(TzbReader& aReader) {
  return ReadNode(aReader, 0);
}

// Copies the whole subtree, including name and record mapper. The parent is not written and so is
// not carried over.
std::unique_ptr<TzbBaseTableMapperDescriptor> TzbBaseTableMapperDescriptor::Duplicate() {
  const TzbFamilyClass* cls = FindDescriptorClass(ClassName());
  if (!cls) RaiseUnsupported<EzbBaseTableMapperDescriptorException>("TableMapperDescriptor", ClassName());
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    WriteData(writer, zbVersionNumber);
    writer.FlushBuffer();
  }
  std::unique_ptr<TzbBaseTableMapperDescriptor> copy = cls->Create();
  stream.SetPosition(0);
  TzbReader reader(stream);
  copy->ReadData(reader);
  return copy;
}

// ---------------------------------------------------------------------------
// TzbTableMapperDescriptor

void TzbTableMapperDescriptor::MapAllTablesAndFieldsByName(TzbBaseTableDescriptor& aOldTable,
                                                           TzbBaseTableDescriptor& aNewTable,
                                                           TzbDataLossAction aDataLossAction) {
  // The cast holds because the class to create is named in the same call. A record mapper set
  // earlier is replaced.
  auto* records = static_cast<TzbRecordMapperDescriptor*>(
      AddRecordMapper(TzbRecordMapperClass::For<TzbRecordMapperDescriptor>()));
  records->MapAllFieldsByName(*aOldTable.FieldsDescriptor(), *aNewTable.FieldsDescriptor(), aDataLossAction);
  const std::unique_ptr<TStringList> oldNames = SortedNames();
  const std::unique_ptr<TStringList> newNames = SortedNames();
  // The lists must carry the table descriptors as their objects, since the recursion below takes
  // them from there.
  aOldTable.TablesDescriptor()->GetTables(*oldNames);
  aNewTable.TablesDescriptor()->GetTables(*newNames);
  oldNames->Sort();
  newNames->Sort();
  ForEachCommonName(*oldNames, *newNames, [&](int i, int j) {
    // The child is named after the old table. A child already present under that name makes
    // AddTable raise, so unlike the record mapper, tables are not replaced.
    auto* child = static_cast<TzbTableMapperDescriptor*>(
        AddTable(oldNames->Strings(i), TzbTableMapperClass::For<TzbTableMapperDescriptor>()));
    child->MapAllTablesAndFieldsByName(*static_cast<TzbBaseTableDescriptor*>(oldNames->Objects(i)),
                                       *static_cast<TzbBaseTableDescriptor*>(newNames->Objects(j)), aDataLossAction);
  });
}

void TzbTableMapperDescriptor::WriteData(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseTableMapperDescriptor::WriteData(aWriter, aClientVersion);
  // A second version after the base part. It follows all nested tables, so ReadData can check it
  // only once the subtree has been read.
  aWriter.WriteInteger(kPayloadVersion);
}

void TzbTableMapperDescriptor::ReadData(TzbReader& aReader) {
  TzbBaseTableMapperDescriptor::ReadData(aReader);
  CheckVersion<EzbTableMapperDescriptorException>(aReader);
}

namespace {
// Registration makes these classes available by name, which CreateFromReader and Duplicate depend
// on; a class that cannot be found is refused as unsupported.
const TzbRegistration<TzbFieldMapperDescriptor> sFieldMapperDescriptor;
const TzbRegistration<TzbRecordMapperDescriptor> sRecordMapperDescriptor;
const TzbRegistration<TzbBaseTableMapperDescriptor> sBaseTableMapperDescriptor;
const TzbRegistration<TzbTableMapperDescriptor> sTableMapperDescriptor;
}  // namespace

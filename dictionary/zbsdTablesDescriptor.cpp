/*
 * Keeps the named tables nested inside a table: adds, removes, renames, finds, compares, checks
 * and streams them. The tables descriptor owns its tables through unique pointers and is handed to
 * them as parent, so a nested table reaches the table above it through the owner chain and builds
 * its full name that way. Names go through one locale-aware text comparison, in lookups as in the
 * validity check. Saving writes a count, then class name, name and body per table; loading reads
 * the same order into a separate list, and both recurse down the nesting.
 */
#include "dictionary/zbsdTablesDescriptor.h"

#include <set>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"

namespace {

// Written by SaveToWriter behind the inherited section. LoadFromReader accepts this number and no
// other, so a new layout needs both sides changed.
constexpr int32_t kSectionVersion = 1;
// Reading recurses once per level: a stream cannot ask for more.
constexpr int32_t kMaxStoredNesting = 64;

const TzbRegistration<TzbTablesDescriptor> sTablesDescriptorRegistration;
const TzbRegistration<TzbNestedTableDescriptor> sNestedTableDescriptorRegistration;

bool SameName(const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) == 0; }

// Gives 0 for a usable name and otherwise the error code, which the callers raise themselves.
uint32_t CheckTableName(const std::string& aName) {
  return zbCheckValidIdentifier(aName, zbErr::InvalidTableName, false, true);
}

// Checked before the table is linked into the tree or takes an ID.
TPersistent* CheckedParent(TPersistent* aParent, const std::string& aName) {
  // This runs while the base class is still being initialized, so there is no object yet whose
  // RaiseError could be used; the exception is thrown directly.
  if (uint32_t code = CheckTableName(aName)) throw EzbNestedTableDescriptorException(code);
  return aParent;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbNestedTableDescriptor

TzbNestedTableDescriptor::TzbNestedTableDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbBaseTableDescriptor(CheckedParent(aParent, aName)), ntdName(aName) {}

TzbNestedTableDescriptor::~TzbNestedTableDescriptor() = default;

std::string TzbNestedTableDescriptor::btdFullName() {
  TPersistent* parent;
  // The table above is asked through the virtual method, so the name grows level by level: with
  // "A:B" from above and "C" here, the result is "A:B:C".
  if (!FindParentOfType(TzbBaseTableDescriptor::StaticClass(), parent)) return ntdName;
  return static_cast<TzbBaseTableDescriptor*>(parent)->btdFullName() + ":" + ntdName;
}

bool TzbNestedTableDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The class test has to precede the cast below, which is valid for nested tables only.
  if (!TzbBaseTableDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbNestedTableDescriptor::StaticClass()))
    return false;
  return SameName(ntdName, static_cast<const TzbNestedTableDescriptor*>(aItem)->ntdName);
}

// ---------------------------------------------------------------------------
// TzbTablesDescriptor

TzbTablesDescriptor::TzbTablesDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbTablesDescriptor::~TzbTablesDescriptor() { Clear(); }

TzbNestedTableDescriptor* TzbTablesDescriptor::AddTable(const std::string& aName,
                                                        const TzbNestedTableClass* aClass) {
  CheckReadOnly();
  // The constructor would refuse a bad name too; testing it here first raises the error as one of
  // this descriptor.
  if (uint32_t code = CheckTableName(aName)) RaiseError(code);
  if (GetTableIndexFromName(aName) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated table name: %s", {aName});
  if (!aClass) aClass = TzbNestedTableClass::For<TzbNestedTableDescriptor>();
  // The list takes ownership. The pointer returned stays good while the list grows, since the
  // table itself does not move, and ends with removal, Clear or a load.
  tsdTables.push_back(aClass->Create(this, aName));
  return tsdTables.back().get();
}

void TzbTablesDescriptor::RemoveTable(int32_t aInx) {
  CheckReadOnly();
  if (aInx < 0 || aInx >= TableCount()) return;
  // Destroys the table and moves the later ones down: after removing position 1 of 0 to 3, the
  // former 2 is found at 1.
  tsdTables.erase(tsdTables.begin() + aInx);
}

void TzbTablesDescriptor::RemoveTable(const std::string& aName) {
  CheckReadOnly();
  // An unknown name arrives as -1 and is dropped by the range check of the other overload.
  RemoveTable(GetTableIndexFromName(aName));
}

void TzbTablesDescriptor::RenameTable(const std::string& aOldName, const std::string& aNewName) {
  CheckReadOnly();
  // Identical names end the call before any lookup, so the old name need not even exist.
  if (aOldName == aNewName) return;
  if (uint32_t code = CheckTableName(aNewName)) RaiseError(code);
  if (GetTableIndexFromName(aNewName) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated table name: %s", {aNewName});
  // Changed in place: the table keeps its position, and pointers to it stay valid.
  GetTableDescriptorFromName(aOldName)->ntdName = aNewName;
}

int32_t TzbTablesDescriptor::GetTableIndexFromName(const std::string& aName) const {
  for (int32_t i = 0; i < TableCount(); ++i)
    if (SameName(TableDescriptor(i)->ntdName, aName)) return i;
  return -1;
}

TzbNestedTableDescriptor* TzbTablesDescriptor::GetTableDescriptorFromName(
    const std::string& aName) const {
  const int32_t inx = GetTableIndexFromName(aName);
  // The raise has to leave the method, as TableDescriptor checks no range and would index with -1.
  if (inx < 0) RaiseError(zbErr::TableDoesNotExist, "Table does not exist: %s", {aName});
  return TableDescriptor(inx);
}

void TzbTablesDescriptor::GetTables(TStringList& aStrings) const {
  aStrings.BeginUpdate();
  try {
    aStrings.Clear();
    // The strings get plain pointers; the tables still belong to this descriptor, and a later
    // rename or removal does not reach the strings.
    for (const auto& table : tsdTables) aStrings.AddObject(table->ntdName, table.get());
  } catch (...) {
    aStrings.EndUpdate();
    throw;
  }
  aStrings.EndUpdate();
}

// Last first; each table leaves the children as it goes.
void TzbTablesDescriptor::Clear() noexcept {
  while (!tsdTables.empty()) tsdTables.pop_back();
}

void TzbTablesDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // The same comparison as in SameName, so the set takes as one key what a lookup would: after
  // "Items", inserting "ITEMS" fails.
  auto less = [](const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) < 0; };
  std::set<std::string, decltype(less)> seen(less);
  for (const auto& table : tsdTables) {
    if (!seen.insert(table->ntdName).second)
      RaiseError(zbErr::NameNotUnique, "Duplicated table descriptor name: %s", {table->ntdName});
    table->CheckValid(aForBuild);
  }
}

bool TzbTablesDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbTablesDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbTablesDescriptor*>(aItem);
  // Equal counts also keep the loop below inside the other list.
  if (TableCount() != other->TableCount()) return false;
  for (int32_t i = 0; i < TableCount(); ++i)
    if (!TableDescriptor(i)->IsEqual(other->TableDescriptor(i))) return false;
  return true;
}

void TzbTablesDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written.
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(TableCount());
  for (const auto& table : tsdTables) {
    // The class name goes first because loading must create the object before it can read the body
    // into it.
    aWriter.WriteString(table->ClassName());
    aWriter.WriteString(table->ntdName);
    table->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbTablesDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  Clear();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  const int32_t count = aReader.ReadInteger();
  if (count < 0) RaiseError(zbErr::IncompatibleStream, "Invalid table count: %d", {count});
  if (count > 0) {
    int32_t depth = 0;
    // Counts the nested tables this descriptor sits in. Directly under a top-level table the depth
    // is 0; inside a table at level 64 it is 64, so a count above 0 is refused there while an
    // empty list still loads.
    for (TPersistent* p = GetOwner(); p; p = p->GetOwner())
      if (p->InheritsFrom(TzbNestedTableDescriptor::StaticClass())) ++depth;
    if (depth >= kMaxStoredNesting)
      RaiseError(zbErr::IncompatibleStream, "Nested tables deeper than %d levels", {kMaxStoredNesting});
  }
  // Read aside and taken only once all are sound: a stream short of its
  // count ends in the reader's error, not in a huge allocation.
  std::vector<std::unique_ptr<TzbNestedTableDescriptor>> tables;
  for (int32_t i = 0; i < count; ++i) {
    const TzbNestedTableClass* cls =
        ReadDescriptorClass<TzbNestedTableDescriptor>(aReader, "TableDescriptor");
    const std::string name = aReader.ReadString();
    // The constructor checks the name, but duplicates are not looked for here; CheckValid reports
    // those.
    tables.push_back(cls->Create(this, name));
    tables.back()->LoadFromReader(aReader);
  }
  tsdTables = std::move(tables);
}

/*
 * Keeps a table's audit log table in step with the table while the dictionary is checked for
 * building, and stores, loads and compares the audit switches. CheckValid looks for the log among
 * the tables nested in the audited table: a missing log is built, a fitting one is kept, and one
 * that no longer fits is renamed to a free numbered name before a new one takes its place. Layout
 * and fit test depend on each other: the copied fields must come first and in the table's order,
 * because the test compares them by position. Optional callbacks can ask for the old log to be
 * dropped and are told of tables created or renamed.
 */
#include "dictionary/zbsdAuditDescriptor.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllErrorCodes.h"

namespace {

constexpr int32_t kSectionVersion = 2;
// Version 1 holds only the UseAudit switch; version 2 adds IncludeBlobFields behind it.
constexpr int32_t kFirstSectionVersion = 1;

// How many characters after the prefix of a renamed audit table are read
// as its number.
constexpr size_t kOldNumberDigits = 10;

// These names are used both to lay out the audit table and to recognise it. Changing one makes
// existing audit tables fail the fit test, so that they are renamed and replaced.
const char* const kChangedAt = "Audit Changed At";
const char* const kUserID = "Audit User ID";
const char* const kCustomData = "Audit Custom Data";
const char* const kUpdateType = "Audit Update Type";

const TzbRegistration<TzbAuditDescriptor> sAuditDescriptorRegistration;

// The number of a renamed audit table; -1 when its name carries none.
int64_t OldAuditTableNumber(const std::string& aName) {
  const std::string prefix = zbOldAuditTablePrefix;
  if (aName.compare(0, prefix.size(), prefix) != 0) return -1;
  // "Audit Log Old_12" gives 12, while "Audit Log Old_12a" and the bare prefix give -1. Of a
  // longer run of digits only the first ten count.
  const std::string digits = aName.substr(prefix.size(), kOldNumberDigits);
  if (digits.empty()) return -1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    // Ten digits reach 9999999999, which needs the 64-bit value.
    value = value * 10 + (c - '0');
  }
  return value;
}

// The order of the two field numbers is the order of the key's parts, so the two calls below give
// different indices over the same two fields.
void AddCompositeIndex(TzbMainIndicesDescriptor& aIndices, const std::string& aName, int32_t aFirstField,
                       int32_t aSecondField) {
  TzbIndexDescriptor* index =
      aIndices.AddIndex(aName, 0, idAll, "", TzbIndexDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  // Valid because the index was created with TzbCompKeyDescriptor as its key class.
  auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  key->Add(aFirstField);
  key->Add(aSecondField);
}

// The table's fields as the audit records copy them, the audit fields, the
// two indices and a variable-length, compressed record.
void LayOutAuditTable(TzbNestedTableDescriptor& aAudit, TzbFieldsDescriptor& aOriginal) {
  TzbFieldsDescriptor& fields = *aAudit.FieldsDescriptor();
  // The copies go in first and in the same order, which gives each the position that
  // FieldsDescriptorContainsAllFields compares. A field added before them would make every new
  // audit table fail that test.
  for (int32_t k = 0; k < aOriginal.FieldCount(); ++k) {
    TzbFieldDescriptor* source = aOriginal.FieldDescriptor(k);
    TzbFieldDescriptor* copy = fields.AddField(source->Name(), source->Desc(), source->FieldType(),
                                               source->Units(), source->DecPl(), false);
    // The copy's locale descriptor is created in the source's own class, found by name, before the
    // settings are assigned. The fit test compares the locales as well.
    if (TzbLocaleDescriptor* locale = source->LocaleDescriptor())
      copy->AddLocaleDescriptor(TzbLocaleDescriptor::FindDescriptorClass(locale->ClassName()))->Assign(locale);
  }
  TzbFieldDescriptor* changedAt = fields.AddField(kChangedAt, "Audit Timestamp", zbtDateTime, 0, 0, false);
  // The only audit field that gets a default value: the current date and time.
  changedAt->AddDefaultValue(
      TzbFieldDescriptor::TzbDefaultValueClass::For<TzbCurrentDateTimeDefaultValueDescriptor>());
  TzbFieldDescriptor* userID = fields.AddField(kUserID, "Audit User Identification", zbtWideString, 50, 0, false);
  fields.AddField(kCustomData, "Audit Custom Data", zbtWideString, 50, 0, false);
  fields.AddField(kUpdateType, "Audit Update Type", zbtWideChar, 0, 0, false);

  TzbMainIndicesDescriptor& indices = *aAudit.EnsureIndicesDescriptor();
  // The indices refer to fields by number, so both fields must have been added before this point.
  AddCompositeIndex(indices, "By Changed At and User ID", changedAt->Number(), userID->Number());
  AddCompositeIndex(indices, "By User ID and Changed At", userID->Number(), changedAt->Number());

  auto* record = static_cast<TzbHeapRecordDescriptor*>(
      aAudit.AddRecordDescriptor(TzbBaseTableDescriptor::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  record->SetRecordEngine("Variable");
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine("Smart");
}

// Audit records carry no checks of their own: the audited table's
// validations and default values were applied when its record was written.
// Only what is there is removed, so that a fitting table of a frozen
// dictionary passes.
void StripChecks(TzbNestedTableDescriptor& aAudit, int32_t aCopiedFields) {
  TzbFieldsDescriptor& fields = *aAudit.FieldsDescriptor();
  if (fields.Validations()) fields.RemoveValidations();
  // Only the leading copies are stripped. For a table of 5 fields these are positions 0 to 4; the
  // audit fields behind them keep theirs, among them the default value of "Audit Changed At". The
  // second bound covers an audit table with fewer fields than the audited one.
  for (int32_t k = 0; k < aCopiedFields && k < fields.FieldCount(); ++k) {
    TzbFieldDescriptor* field = fields.FieldDescriptor(k);
    if (field->DefaultValue()) field->RemoveDefaultValue();
    if (field->Validations()) field->RemoveValidations();
  }
}

// Searches by identity, not by name; -1 when the table is not in the list.
int32_t PositionOf(const TzbTablesDescriptor& aTables, const TzbNestedTableDescriptor* aTable) {
  for (int32_t i = 0; i < aTables.TableCount(); ++i)
    if (aTables.TableDescriptor(i) == aTable) return i;
  return -1;
}

}  // namespace

TzbAuditDescriptor::TzbAuditDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbBaseCustomDescriptor(aParent, aName) {}

TzbAuditDescriptor::~TzbAuditDescriptor() = default;

bool TzbAuditDescriptor::FieldsDescriptorContainsAllFields(TzbFieldsDescriptor* aAuditFieldsDescriptor,
                                                           TzbFieldsDescriptor* aOriginalFieldsDescriptor) {
  if (!aAuditFieldsDescriptor || !aOriginalFieldsDescriptor) return false;
  TzbFieldsDescriptor& audit = *aAuditFieldsDescriptor;
  TzbFieldsDescriptor& original = *aOriginalFieldsDescriptor;
  // An equal count is refused too, since the four audit fields need room. This also keeps the
  // index k below within the audit table's fields.
  if (audit.FieldCount() <= original.FieldCount()) return false;
  for (int32_t k = 0; k < original.FieldCount(); ++k) {
    const TzbFieldDescriptor* a = audit.FieldDescriptor(k);
    const TzbFieldDescriptor* o = original.FieldDescriptor(k);
    // Types need only be equivalent according to the lookup table, not identical; the other
    // properties must match exactly.
    if (a->Name() != o->Name() || !zbFieldTypesEquivalent[a->FieldType()][o->FieldType()] ||
        a->Units() != o->Units() || a->DecPl() != o->DecPl() || a->Offset() != o->Offset() ||
        a->Length() != o->Length() || !zbEqualOrBothNil(a->LocaleDescriptor(), o->LocaleDescriptor()))
      return false;
  }
  // The audit fields are found by name, so their order is free and further fields do not disturb
  // the fit.
  for (const char* name : {kChangedAt, kUpdateType, kUserID, kCustomData})
    if (audit.GetFieldFromName(name) < 0) return false;
  return true;
}

// CheckValid dereferences the result without a test, so the descriptor has to sit below a table
// when it is checked for building with auditing on.
TzbBaseTableDescriptor* TzbAuditDescriptor::AuditedTable() {
  return static_cast<TzbBaseTableDescriptor*>(GetParentOfType(TzbBaseTableDescriptor::StaticClass()));
}

// Takes the highest number in use plus one: with 1 and 3 present the result is 4, and the gap at 2
// is not filled. Without any old audit table it is 1.
std::string TzbAuditDescriptor::NextOldAuditTableName(TzbBaseTableDescriptor& aTable) const {
  const TzbTablesDescriptor& tables = *aTable.TablesDescriptor();
  int64_t highest = 0;
  for (int32_t i = 0; i < tables.TableCount(); ++i)
    highest = std::max(highest, OldAuditTableNumber(tables.TableDescriptor(i)->Name()));
  // Names are unique ignoring case, the prefix is matched exactly: skip a
  // number that another spelling already holds.
  std::string name;
  // If a table "audit log old_4" exists, it is not counted above but is found by name here, so 4
  // is skipped and 5 is tried.
  for (int64_t n = highest + 1;; ++n) {
    name = zbOldAuditTablePrefix + std::to_string(n);
    if (tables.GetTableIndexFromName(name) < 0) return name;
  }
}

// Requires that no table holds the audit name any more; CheckValid removes or renames the old one
// first.
void TzbAuditDescriptor::CreateAuditTable(TzbBaseTableDescriptor& aTable, TzbFieldsDescriptor& aFields) {
  TzbTablesDescriptor& tables = *aTable.TablesDescriptor();
  TzbNestedTableDescriptor* audit = tables.AddTable(zbAuditTableName);
  try {
    LayOutAuditTable(*audit, aFields);
    // Audited BLOBs are copied into the log, which then needs a BLOB engine
    // of its own: without one every audited change that carries a BLOB fails.
    if (aTable.BlobDescriptor()) audit->AddBlobDescriptor();
  } catch (...) {
    // No half-built audit table stays behind to be renamed on the next check.
    tables.RemoveTable(PositionOf(tables, audit));
    // The caller still sees the original error, and the creation callback below is not reached.
    throw;
  }
  if (adOnChildtableCreated) adOnChildtableCreated(zbAuditTableName);
}

void TzbAuditDescriptor::CheckValid(bool aForBuild) {
  if (aForBuild && adUseAudit) {
    // The audit table mirrors the table that holds this descriptor, nested
    // or not.
    TzbBaseTableDescriptor& table = *AuditedTable();
    TzbFieldsDescriptor& fields = *table.FieldsDescriptor();
    TzbTablesDescriptor& tables = *table.TablesDescriptor();
    int32_t i = tables.GetTableIndexFromName(zbAuditTableName);
    bool discard = false;
    // The callback is asked even when there is no audit table; its answer counts only when there
    // is one. Without a callback nothing is discarded.
    if (aOnCanDiscardAuditTable) aOnCanDiscardAuditTable(discard);
    if (discard && i >= 0) {
      tables.RemoveTable(i);
      // Makes the code below treat the removed table as missing and build a new one.
      i = -1;
    }
    if (i < 0) {
      CreateAuditTable(table, fields);
    } else {
      TzbNestedTableDescriptor* audit = tables.TableDescriptor(i);
      if (!FieldsDescriptorContainsAllFields(audit->FieldsDescriptor(), &fields)) {
        // The free name has to be found and the rename done before the new table is created,
        // because both tables would otherwise claim the same name.
        const std::string oldName = NextOldAuditTableName(table);
        tables.RenameTable(zbAuditTableName, oldName);
        if (adOnChildtableRenamed) adOnChildtableRenamed(zbAuditTableName, oldName);
        CreateAuditTable(table, fields);
      }
      StripChecks(*audit, fields.FieldCount());
    }
  }
  // Runs in every case, also with auditing off or outside a build.
  TzbBaseCustomDescriptor::CheckValid(aForBuild);
}

bool TzbAuditDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The class test has to precede the cast below, which does not check.
  if (!TzbBaseCustomDescriptor::IsEqual(aItem) || !aItem->InheritsFrom(TzbAuditDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbAuditDescriptor*>(aItem);
  return adUseAudit == other->adUseAudit && adIncludeBlobFields == other->adIncludeBlobFields;
}

void TzbAuditDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteListBegin();
  aWriter.WriteBoolean(adUseAudit);
  aWriter.WriteBoolean(adIncludeBlobFields);
  aWriter.WriteListEnd();
}

// The order of reads mirrors SaveToWriter: base part, version, then the switches between the list
// marks.
void TzbAuditDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseCustomDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != kFirstSectionVersion && version != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  aReader.ReadListBegin();
  const bool useAudit = aReader.ReadBoolean();
  const bool includeBlobFields = version >= kSectionVersion ? aReader.ReadBoolean() : adIncludeBlobFields;
  aReader.ReadListEnd();
  // Assigned only after the whole section was read, so a read that throws leaves both switches as
  // they were.
  adUseAudit = useAudit;
  adIncludeBlobFields = includeBlobFields;
}

// Structure changes through the table proxy: each copies the table's
// dictionary, changes the copy, maps the old fields to the new ones by name,
// closes the proxy and has the server restructure the table on this thread.
// Also the master side of foreign keys, and emptying a table.
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllList.h"
#include "foundation/zbllUtils.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// The attribute lets callers use a pointer straight after a null test without an else branch,
// since control does not come back from here.
[[noreturn]] void ProxiesRestructureAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }
bool SameText(const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; }

// Gives the dictionary of the open table itself, not a copy. It needs a cursor, so callers fetch
// it before Restructure closes the proxy; a missing cursor or a descriptor of another class ends
// in the assertion.
TzbDataDictionary* CurrentDictionary(TzbSqlTableProxy& aTable) {
  TzbSqlAbstractCursor* cursor = aTable.Cursor();
  auto* dictionary = cursor ? dynamic_cast<TzbDataDictionary*>(cursor->TableDescriptor()) : nullptr;
  if (!dictionary) ProxiesRestructureAssertionFailure(__LINE__);
  return dictionary;
}

// R1 and R2 of a change: the copy to change and the mapping by name.
struct TChange {
  // Owned by the change, as is the mapper. Both must outlive the restructure task, which is why
  // each caller keeps its TChange as a local until Restructure returns.
  std::unique_ptr<TzbDataDictionary> Dictionary = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbTableMapperDescriptor> Mapper;

  explicit TChange(TzbSqlTableProxy& aTable) { Dictionary->Assign(CurrentDictionary(aTable)); }
  // Pairs fields by the names the copy has at the moment of the call, so its place among the edits
  // matters. A caller that never calls it gets the mapping in Restructure, made after its edits
  // and with dlaFail.
  void Map(TzbSqlTableProxy& aTable, TzbDataLossAction aAction = dlaFail) {
    Mapper = std::make_unique<TzbTableMapperDescriptor>();
    Mapper->MapAllTablesAndFieldsByName(*CurrentDictionary(aTable), *Dictionary, aAction);
  }
  TzbFieldsDescriptor* Fields() const { return Dictionary->FieldsDescriptor(); }
  // Finds the field in the copy, so whatever is set through the result reaches the table only with
  // Restructure. An unknown name throws before the table is closed or touched.
  TzbFieldDescriptor* Field(const std::string& aName) const {
    const int32_t number = Fields()->GetFieldFromName(aName);
    if (number < 0) throw EzbInternalSQLException(std::string("Column %s not found in table"), {aName});
    return Fields()->FieldDescriptor(number);
  }
};

// Runs the task to its end on the calling thread and takes ownership of it. A null task fails the
// cast and asserts. The result is zero on success, otherwise the code from GetStatus or, when that
// call itself succeeds, the error code in the task's status.
uint32_t RunTask(TzbAbstractTaskInfo* aTask) {
  auto* task = dynamic_cast<TzbSqlAbstractTaskInfo*>(aTask);
  if (!task) ProxiesRestructureAssertionFailure(__LINE__);
  uint32_t result = 0;
  bool completed = false;
  try {
    task->Execute();
    TzbTaskStatus status;
    result = task->GetStatus(completed, status);
    if (result == 0) result = status.tsErrorCode;
  } catch (...) {
    // The task is freed on this path too, before the exception goes on to the caller.
    TzbAbstractServerObject::FreeObject(task);
    throw;
  }
  TzbAbstractServerObject::FreeObject(task);
  // A task that reports no error yet is not complete breaks the assumption of synchronous running.
  // The test uses local values alone, because the task is already freed here.
  if (result == 0 && !completed) ProxiesRestructureAssertionFailure(__LINE__);
  return result;
}

// R4 and R5: the proxy lets the table go, and the server rewrites it.
uint32_t Restructure(TzbSqlTableProxy& aTable, TChange& aChange) {
  // The mapping reads the live dictionary through the cursor, so it has to be made before Close
  // below. For the same reason no caller may put off its mapping until after this call.
  if (!aChange.Mapper) aChange.Map(aTable);
  TzbSqlAbstractDatabase* database = aTable.Database()->SqlDatabase();
  if (!database) ProxiesRestructureAssertionFailure(__LINE__);
  // The proxy gives up its hold on the table before the server is asked to rewrite it. Nothing
  // here opens it again, whether the restructure succeeds or fails, so a caller must not count on
  // the cursor afterwards.
  aTable.Close();
  TzbAbstractTaskInfo* task = nullptr;
  // The call only prepares the work and hands back a task. A nonzero code means there is no task
  // to run, so RunTask is skipped and the code is returned as it is.
  uint32_t result = database->sdTableRestructure(aTable.Name(), "", aChange.Dictionary.get(),
                                                 aChange.Mapper.get(), task);
  if (result == 0) result = RunTask(task);
  return result;
}

// Turns a code into an exception for the methods that return no code. Zero passes through
// silently.
void RaiseTableCode(uint32_t aCode) {
  if (aCode != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(aCode));
}

// Adds one side of a foreign key to aDictionary, with the kind of target chosen by comparing the
// two table names. A table that refers to itself gets the clone target, which is given no table
// name; the other two kinds store aOtherName. The caller still has to add sources and actions to
// the returned reference, which belongs to the dictionary.
TzbReferenceDescriptor* AddReference(TzbDataDictionary& aDictionary, const std::string& aOwnName,
                                     const std::string& aOtherName, const std::string& aIndexName) {
  using TClass = TzbReferenceDescriptor::TzbTargetCursorClass;
  TzbRefIntegrityDescriptor* integrity = zbEnsureRefIntegrityDescriptor(&aDictionary);
  TzbReferenceDescriptor* reference;
  if (SameText(aOwnName, aOtherName)) {
    reference = integrity->AddReference(nullptr, TClass::For<TzbCloneTargetCursorDescriptor>());
  } else if (zbIsRelativeTableName(aOwnName, aOtherName)) {
    reference = integrity->AddReference(nullptr, TClass::For<TzbRelativeTargetCursorDescriptor>());
    static_cast<TzbRelativeTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(aOtherName);
  } else {
    reference = integrity->AddReference(nullptr, TClass::For<TzbTableTargetCursorDescriptor>());
    static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(aOtherName);
  }
  // The index named here belongs to the other table, not to the one whose dictionary is being
  // changed.
  reference->SetTargetIndex(aIndexName);
  return reference;
}

// Appends one field of this dictionary to the reference. Callers go through their columns in
// order, so the sources line up with the key of the target index.
void AddSource(TzbReferenceDescriptor* aReference, int32_t aFieldNumber) {
  auto* source = static_cast<TzbFieldSourceDescriptor*>(
      aReference->AddSource(TzbReferenceDescriptor::TzbSourceClass::For<TzbFieldSourceDescriptor>()));
  source->SetFieldNumber(aFieldNumber);
  source->SetSkipOnNull(true);
}

template <class T>
void AddAction(TzbReferenceDescriptor* aReference) {
  aReference->AddAction(TzbReferenceDescriptor::TzbActionClass::For<T>())->SetSkipOnNull(true);
}

// Writes the referenced table's half of a foreign key into aDictionary without restructuring
// anything. The difficulty is finding the master columns: aFieldList holds either their names or,
// when the clause gave none, the names of the detail columns, which then serve as a first guess.
void AddMasterSide(TzbDataDictionary& aDictionary, const std::string& aOwnName, const std::string& aDetailTableName,
                   const std::string& aDetailIndexName, const TzbFastStringListIC& aFieldList,
                   bool aListHasMasterFields, TzbSqlReferenceAction aUpdateAction,
                   TzbSqlReferenceAction aDeleteAction) {
  std::vector<std::string> columns;
  for (int32_t i = 0; i < aFieldList.Count(); ++i) columns.push_back(aFieldList.Strings(i));
  bool ownColumns = aListHasMasterFields;
  if (!ownColumns) {
    ownColumns = true;
    // The guess holds only if every name exists in this table. With detail columns CustNo and Site
    // and a master that has CustNo but no Site, the result is false and the search through the
    // indexes begins.
    for (const std::string& c : columns) ownColumns = ownColumns && aDictionary.GetFieldFromName(c) >= 0;
  }
  if (!ownColumns) {
    TzbMainIndicesDescriptor* indices = aDictionary.IndicesDescriptor();
    bool found = false;
    // The first index that fits wins, so index order decides when several do. A dictionary without
    // indexes skips the loop and reaches the exception below.
    for (int32_t i = 0; indices && i < indices->IndexCount() && !found; ++i) {
      TzbIndexDescriptor* index = indices->IndexDescriptor(i);
      auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
      // An index fits when its duplicate setting is idNull, its key is a composite key without a
      // filter, and it has as many fields as the list. Field names and types are not compared.
      if (index->Dups() != idNull || !key || key->Filter() || key->GetKeyFieldCount() != aFieldList.Count())
        continue;
      // The detail names are replaced by the master's own, in key order. If the key is Id, Branch,
      // then CustNo and Site from the list become Id and Branch, pairing by position.
      columns.clear();
      for (int32_t f = 0; f < key->GetKeyFieldCount(); ++f)
        columns.push_back(aDictionary.FieldsDescriptor()->FieldDescriptor(key->KeyFields(f)->FieldNumber())->Name());
      found = true;
    }
    if (!found)
      throw EzbInternalSQLException(std::string(
          "The master table in a references clause must have a unique or primary key that matches the referenced "
          "columns"));
  }
  // All names are turned into numbers before the reference is added, so an unknown column throws
  // while the dictionary is still unchanged.
  std::vector<int32_t> numbers;
  for (const std::string& c : columns) {
    const int32_t number = aDictionary.GetFieldFromName(c);
    if (number < 0) throw EzbInternalSQLException(std::string("Invalid master column (%s) in REFERENCES clause"), {c});
    numbers.push_back(number);
  }
  TzbReferenceDescriptor* reference = AddReference(aDictionary, aOwnName, aDetailTableName, aDetailIndexName);
  for (const int32_t number : numbers) AddSource(reference, number);
  // Each side of the switch pair adds one action, for a changed master key here and for a deleted
  // master row below. A value outside the four cases would add no action.
  switch (aUpdateAction) {
    case raCascade: AddAction<TzbCascadeModifyActionDescriptor>(reference); break;
    case raRestrict: AddAction<TzbBlockModifyActionDescriptor>(reference); break;
    case raSetNull: AddAction<TzbClearModifyActionDescriptor>(reference); break;
    case raSetDefault: AddAction<TzbSetDefaultModifyActionDescriptor>(reference); break;
  }
  switch (aDeleteAction) {
    case raCascade: AddAction<TzbCascadeDeleteActionDescriptor>(reference); break;
    case raRestrict: AddAction<TzbBlockDeleteActionDescriptor>(reference); break;
    case raSetNull: AddAction<TzbClearDeleteActionDescriptor>(reference); break;
    case raSetDefault: AddAction<TzbSetDefaultDeleteActionDescriptor>(reference); break;
  }
}

// Gives the field a default descriptor for the requested kind. dtNull and a null or empty literal
// add nothing, so the field is left as it was.
void SetDefault(TzbFieldDescriptor& aField, TzbSqlDefaultType aType, const Variant& aValue) {
  using TClass = TzbFieldDescriptor::TzbDefaultValueClass;
  switch (aType) {
    case dtNull:
      return;
    case dtLiteral:
      if (aValue.IsNull() || aValue.IsEmpty()) return;
      static_cast<TzbConstDefaultValueDescriptor*>(aField.AddDefaultValue(TClass::For<TzbConstDefaultValueDescriptor>()))
          ->SetAsVariant(aValue);
      return;
    case dtEmpty:
      aField.AddDefaultValue(TClass::For<TzbEmptyDefaultValueDescriptor>());
      return;
    case dtNewGuid:
      aField.AddDefaultValue(TClass::For<TzbAutoGuidDefaultValueDescriptor>());
      return;
    case dtCurrentUser:
      aField.AddDefaultValue(TClass::For<TzbCurrentUserDefaultValueDescriptor>());
      return;
    // All remaining kinds, among them the dtDateTime passed by SetDefaultSpecial, share the
    // current date and time descriptor.
    default:
      aField.AddDefaultValue(TClass::For<TzbCurrentDateTimeDefaultValueDescriptor>());
  }
}

}  // namespace

// Puts a table back to a dictionary it had, by a restructure that maps the
// fields by name; used to undo the master side of a foreign key when a later
// step fails. Its own failure is swallowed: the first error is the one told.
void zbSqlRestoreTableDictionary(TzbSqlDatabaseProxy* aDatabase, const std::string& aName,
                                 const TzbDataDictionary& aDictionary) {
  try {
    std::unique_ptr<TzbSqlTableProxy> table(
        aDatabase->TableByName(nullptr, std::string(), aName, std::string(), somWriteExclusive, false));
    if (!table) return;
    TChange change(*table);
    // The fresh copy is overwritten with the saved dictionary. No mapping has been made yet, so
    // Restructure builds it from the table's present fields to the saved ones.
    change.Dictionary->Assign(const_cast<TzbDataDictionary*>(&aDictionary));
    // The returned code is dropped, in line with the exceptions swallowed below.
    Restructure(*table, change);
  } catch (...) {
  }
}

// Adds a column and returns the engine's code instead of raising it, although bad AutoInc values
// and failed assertions still throw. All checks come before Restructure, so such an exception
// leaves the table as it was.
uint32_t TzbSqlTableProxy::AddField(const std::string& aName, TzbFieldType aType, int32_t aUnit, int32_t aDec,
                                    int32_t aIncStart, int32_t aIncStep, const std::string& aDesc, uint32_t aLocale,
                                    int32_t aCodepage, TzbSqlDefaultType aDefaultType, const Variant& aDefaultValue,
                                    bool aRequired, bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth,
                                    bool aIgnoreKanaType, bool aUseStringSort) {
  TChange change(*this);
  // Made while the copy still equals the table, so the mapping covers the existing fields and the
  // new one has no source.
  change.Map(*this);
  TzbFieldDescriptor* field = change.Fields()->AddField(aName, aDesc, aType, aUnit, aDec, aRequired);
  // A locale descriptor is added only when at least one setting differs from zero or false;
  // otherwise the field carries none of its own.
  if (aLocale != 0 || aCodepage != 0 || aIgnoreSymbols || aIgnoreNonSpace || aIgnoreWidth || aIgnoreKanaType ||
      aUseStringSort) {
    TzbLocaleDescriptor* locale = field->AddLocaleDescriptor();
    locale->SetLocale(aLocale);
    locale->SetOverrideStorageCodepage(static_cast<uint16_t>(aCodepage));
    locale->SetIgnoreKanaType(aIgnoreKanaType);
    locale->SetIgnoreNonSpace(aIgnoreNonSpace);
    locale->SetIgnoreWidth(aIgnoreWidth);
    locale->SetIgnoreSymbols(aIgnoreSymbols);
    locale->SetUseStringSort(aUseStringSort);
  }
  SetDefault(*field, aDefaultType, aDefaultValue);
  // The blob descriptor belongs to the whole dictionary, so the first blob column brings it in and
  // later ones find it there.
  if (zbcBlobTypes.Contains(aType) && !change.Dictionary->BlobDescriptor()) change.Dictionary->AddBlobDescriptor();
  // A start or step other than 1 needs the descriptor that can store them. Start 10 with step 5 is
  // stored as given; start 0 with step 1 also enters this branch, because 0 is not 1, and is
  // refused by the range check. Start 1 with step 1 falls to the plain descriptor below, added if
  // there is none.
  if (aType == zbtAutoInc && (aIncStart != 1 || aIncStep != 1)) {
    if (aIncStart < 1) throw Exception("AutoInc start needs to be larger than 0");
    if (aIncStep < 1) throw Exception("AutoInc step needs to be larger than 0");
    auto* autoInc = static_cast<TzbAdvAutoIncDescriptor*>(change.Dictionary->AddAutoIncDescriptor(
        TzbDataDictionary::TzbAutoIncClass::For<TzbAdvAutoIncDescriptor>()));
    autoInc->SetInitialValue(aIncStart);
    autoInc->SetStep(aIncStep);
  } else if (aType == zbtAutoInc && !change.Dictionary->AutoIncDescriptor()) {
    change.Dictionary->AddAutoIncDescriptor();
  }
  return Restructure(*this, change);
}

uint32_t TzbSqlTableProxy::DeleteField(const std::string& aName) {
  TChange change(*this);
  // No mapping is made here on purpose of order: Restructure makes it after the removal, when the
  // copy no longer has a field of this name to pair.
  change.Fields()->RemoveField(change.Field(aName)->Number());
  return Restructure(*this, change);
}

// Renames a column and keeps its data. Mapping by name cannot connect the two names, so the pair
// is added by hand.
uint32_t TzbSqlTableProxy::RenameField(const std::string& aOldName, const std::string& aNewName) {
  TChange change(*this);
  TzbFieldDescriptor* field = change.Field(aOldName);
  // Taken from the descriptor before ChangeName, so the mapping uses the name as the dictionary
  // spells it and not as the caller typed it.
  const std::string oldName = field->Name();
  field->ChangeName(aNewName);
  // Mapped after the rename: with Qty renamed to Amount, all other fields pair up by name, Qty
  // finds no partner, and the line below adds Qty to Amount.
  change.Map(*this);
  auto* records = static_cast<TzbRecordMapperDescriptor*>(change.Mapper->RecordMapper());
  records->AddMapping(oldName, field->Name(), dlaFail);
  return Restructure(*this, change);
}

// Changes a column's type, size and locale while its name, and so its place in the mapping, stays
// the same.
uint32_t TzbSqlTableProxy::CastField(const std::string& aColumnName, TzbFieldType aNewType, int32_t aNewDecimalPlaces,
                                     int32_t aNewSize, const TzbLocaleDescriptor* aNewLocaleDesc, bool ignore) {
  TChange change(*this);
  // With ignore set, values that do not fit the new type are converted as well as possible;
  // without it, data loss makes the restructure fail.
  change.Map(*this, ignore ? dlaBestFit : dlaFail);
  TzbFieldDescriptor* field = change.Field(aColumnName);
  field->SetTypeAndSize(aNewType, aNewSize, aNewDecimalPlaces, field->Required());
  // The old locale goes in any case, so a null aNewLocaleDesc leaves the column without one of its
  // own.
  field->RemoveLocaleDescriptor();
  if (aNewLocaleDesc) field->AddLocaleDescriptor()->Assign(const_cast<TzbLocaleDescriptor*>(aNewLocaleDesc));
  if (zbcBlobTypes.Contains(aNewType) && !change.Dictionary->BlobDescriptor()) change.Dictionary->AddBlobDescriptor();
  // A new type or size can shift the fields stored after this one, so the layout is worked out
  // again before the server gets the dictionary.
  change.Fields()->UpdateSetupAndOffsets();
  return Restructure(*this, change);
}

uint32_t TzbSqlTableProxy::ClearDefaultValue(const std::string& AFieldName) {
  TChange change(*this);
  TzbFieldDescriptor* field = change.Field(AFieldName);
  // With no default to remove, the method reports success without a restructure, and the proxy
  // stays open.
  if (!field->DefaultValue()) return 0;
  field->RemoveDefaultValue();
  return Restructure(*this, change);
}

// Stores a constant default. Unlike the literal case of SetDefault, it does not test for null and
// hands the value on as it comes.
uint32_t TzbSqlTableProxy::SetDefaultValue(const std::string& AFieldName, const Variant& AValue) {
  TChange change(*this);
  using TClass = TzbFieldDescriptor::TzbDefaultValueClass;
  static_cast<TzbConstDefaultValueDescriptor*>(
      change.Field(AFieldName)->AddDefaultValue(TClass::For<TzbConstDefaultValueDescriptor>()))
      ->SetAsVariant(AValue);
  return Restructure(*this, change);
}

// The flags are tried in a fixed order, so with both Empty and Date set the default is the empty
// one. Date, Time and Datetime all lead to the same descriptor, and with no flag set the assertion
// fires.
uint32_t TzbSqlTableProxy::SetDefaultSpecial(const std::string& AFieldName, bool Empty, bool Date, bool Time,
                                             bool Datetime, bool NewGuid, bool CurrentUser) {
  TChange change(*this);
  TzbFieldDescriptor* field = change.Field(AFieldName);
  if (Empty)
    SetDefault(*field, dtEmpty, Variant());
  else if (NewGuid)
    SetDefault(*field, dtNewGuid, Variant());
  else if (CurrentUser)
    SetDefault(*field, dtCurrentUser, Variant());
  else if (Date || Time || Datetime)
    SetDefault(*field, dtDateTime, Variant());
  else
    ProxiesRestructureAssertionFailure(__LINE__);
  return Restructure(*this, change);
}

uint32_t TzbSqlTableProxy::AlterRequiredConstraint(const std::string& AFieldName, bool aNewRequired) {
  TChange change(*this);
  TzbFieldDescriptor* field = change.Field(AFieldName);
  // An unchanged setting returns zero at once and spares the table a rewrite.
  if (field->Required() == aNewRequired) return 0;
  field->SetRequired(aNewRequired);
  return Restructure(*this, change);
}

// Even a change of text alone goes through a full restructure, with all that means for the open
// cursor.
uint32_t TzbSqlTableProxy::SetColumnDescription(const std::string& aFieldName, const std::string& aNewDescription) {
  TChange change(*this);
  change.Field(aFieldName)->SetDesc(aNewDescription);
  return Restructure(*this, change);
}

uint32_t TzbSqlTableProxy::SetDescription(const std::string& aNewDescription) {
  TChange change(*this);
  // The table's description is kept on the first file descriptor, number 0.
  change.Dictionary->FilesDescriptor()->FileDescriptor(0)->SetDesc(aNewDescription);
  return Restructure(*this, change);
}

// Stores the check as a validation on the fields descriptor, created if the table has none.
// Failure is raised, not returned.
void TzbSqlTableProxy::AddCheckConstraint(const std::string& aName, const std::string& aExpression) {
  TChange change(*this);
  change.Map(*this);
  const std::string name = aName.empty() ? std::string("$SQL$DEFAULTCHECK") : aName;
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(change.Fields()->EnsureValidations()->AddValidation(
      name, TzbFieldsValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraintName(name);
  check->SetConstraint(zbUtf8ToUtf16(aExpression));
  // The expression itself is quoted in the message: for Qty > 0 the user sees CHECK CONSTRAINT
  // "Qty > 0" failed.
  check->SetErrorMessage("CHECK CONSTRAINT \"" + aExpression + "\" failed");
  RaiseTableCode(Restructure(*this, change));
}

// Removes one validation of the given name and returns true, or returns false without a
// restructure when there is none.
bool TzbSqlTableProxy::DropCheckConstraintByName(const std::string& aName) {
  TChange change(*this);
  change.Map(*this);
  TzbFieldsValidationsDescriptor* validations = change.Fields()->Validations();
  // Starts at the last validation, so of several with the same name the latest goes. A table
  // without validations starts at -1 and skips the loop.
  for (int32_t i = validations ? validations->ValidationCount() - 1 : -1; i >= 0; --i) {
    if (!SameText(validations->ValidationDescriptor(i)->Name(), aName)) continue;
    validations->RemoveValidation(i);
    RaiseTableCode(Restructure(*this, change));
    return true;
  }
  return false;
}

// Adds the master side to a dictionary the caller owns and leaves the table alone.
// AddForeignKeyConstraint uses it for a table that refers to itself and for a trial run on a copy.
void TzbSqlTableProxy::AddMasterConstraint2(const std::string& aDetailTableName, const std::string& aDetailIndexName,
                                            const TzbFastStringListIC& aFieldList, bool aListHasMasterFields,
                                            TzbSqlReferenceAction aUpdateAction, TzbSqlReferenceAction aDeleteAction,
                                            TzbDataDictionary* aDictionary) {
  if (!aDictionary) ProxiesRestructureAssertionFailure(__LINE__);
  AddMasterSide(*aDictionary, Name(), aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields,
                aUpdateAction, aDeleteAction);
}

// Adds the master side to this table for good: copy, change, restructure. The proxy is closed
// afterwards.
void TzbSqlTableProxy::AddMasterConstraint(const std::string& aDetailTableName, const std::string& aDetailIndexName,
                                           const TzbFastStringListIC& aFieldList, bool aListHasMasterFields,
                                           TzbSqlReferenceAction aUpdateAction, TzbSqlReferenceAction aDeleteAction) {
  TChange change(*this);
  change.Map(*this);
  AddMasterSide(*change.Dictionary, Name(), aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields,
                aUpdateAction, aDeleteAction);
  RaiseTableCode(Restructure(*this, change));
}

// Creates a foreign key with this table as the detail. The detail side, a reference and an index
// on its columns, is built in the copy first. A self-reference then puts both sides in that copy
// and restructures once; otherwise the other table is restructured before this one and restored if
// this one fails. aMasterTable matters only for a self-reference.
void TzbSqlTableProxy::AddForeignKeyConstraint(TzbSqlForeignKeyConstraint* aConstraint,
                                               TzbSqlTableProxy* aMasterTable) {
  if (!aConstraint) ProxiesRestructureAssertionFailure(__LINE__);
  const TzbSqlForeignKeyConstraint& c = *aConstraint;
  TChange change(*this);
  change.Map(*this);
  TzbDataDictionary& d = *change.Dictionary;
  // The detail side points at the index FIndexName of the referenced table, while the master side,
  // added later, points back at the index created below.
  TzbReferenceDescriptor* reference = AddReference(d, Name(), c.FTableName, c.FIndexName);
  for (int32_t i = 0; i < c.GetColumnCount(); ++i) {
    if (c.GetColumn(i) < 0 || c.GetColumn(i) >= change.Fields()->FieldCount()) ProxiesRestructureAssertionFailure(__LINE__);
    AddSource(reference, c.GetColumn(i));
  }
  AddAction<TzbTargetRequiredActionDescriptor>(reference);

  TzbMainIndicesDescriptor* indices = d.EnsureIndicesDescriptor();
  std::string indexName;
  // Looks for the first free number. If the table already has the index #0 for Customers, the new
  // one ends in #1$Customers.
  for (int32_t i = 0;; ++i) {
    indexName = "$SQL$FOREIGNKEY$DETAIL$INDEX#" + std::to_string(i) + "$" + c.FTableName;
    if (indices->GetIndexFromName(indexName) < 0) break;
  }
  // Checked before the index is added and before either table is restructured, so a clash changes
  // nothing. An empty name is not checked.
  if (!c.FName.empty() && d.GetConstraintByName(c.FName))
    throw EzbInternalSQLException(std::string("Duplicate constraint name:%s"), {c.FName});
  // Created with idAll, unlike the idNull asked of a master key, since many detail rows may refer
  // to one master row.
  TzbIndexDescriptor* index = indices->AddIndex(indexName, 0, idAll, "SQL generated key",
                                                TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  // Same columns in the same order as the sources above, so the key and the reference agree.
  for (int32_t i = 0; i < c.GetColumnCount(); ++i) key->Add(c.GetColumn(i));
  index->SetConstraintName(c.FName.empty() ? indexName : c.FName);

  TzbFastStringListIC masterColumns;
  // Without columns in the clause, this table's own column names are passed on, and the false flag
  // tells AddMasterSide to treat them as a guess.
  const bool listHasMasterFields = c.FForeignColumns->Count() > 0;
  if (listHasMasterFields)
    for (int i = 0; i < c.FForeignColumns->Count(); ++i) masterColumns.Add(c.FForeignColumns->Strings(i));
  else
    for (int32_t i = 0; i < c.GetColumnCount(); ++i)
      masterColumns.Add(change.Fields()->FieldDescriptor(c.GetColumn(i))->Name());

  // Both sides have to go into the same copy here: two separate restructures of one table would
  // each start from a different dictionary.
  if (SameText(c.FTableName, Name())) {
    (aMasterTable ? aMasterTable : this)
        ->AddMasterConstraint2(Name(), indexName, masterColumns, listHasMasterFields, c.FUpdateAction,
                               c.FDeleteAction, &d);
    RaiseTableCode(Restructure(*this, change));
    return;
  }
  // Everything of this table is checked; the referenced table is checked on
  // a copy of its dictionary before it changes, and put back when this
  // table's restructure fails.
  TzbSqlDatabaseProxy* database = Database();
  // Declared outside the block because it must survive the master proxy; it is the state to return
  // to if a later step fails.
  TzbDataDictionary before;
  {
    const std::string notOpened = Format("Table \"%s\" could not be opened", {c.FTableName});
    // Opened for exclusive writing and released at the end of the block. That has to happen before
    // the database's AddMasterConstraint, which opens the same table exclusively again.
    std::unique_ptr<TzbSqlTableProxy> master;
    // With the engine's code a client can tell a table in use from a missing one.
    try {
      master.reset(
          database->TableByName(nullptr, std::string(), c.FTableName, std::string(), somWriteExclusive, true));
    } catch (const EzbSqlDatabaseProxyException& e) {
      throw EzbInternalSQLException(e.GetErrorCode(), notOpened);
    }
    if (!master) throw EzbInternalSQLException(notOpened);
    before.Assign(CurrentDictionary(*master));
    TzbDataDictionary trial;
    trial.Assign(&before);
    // The trial copy is thrown away. Its purpose is to let a missing column or unsuitable key
    // throw now, before either table has changed.
    master->AddMasterConstraint2(Name(), indexName, masterColumns, listHasMasterFields, c.FUpdateAction,
                                 c.FDeleteAction, &trial);
  }
  // From here on the referenced table is changed. If this call throws, this table has not been
  // restructured yet.
  database->AddMasterConstraint(c.FTableName, Name(), indexName, masterColumns, listHasMasterFields, c.FUpdateAction,
                                c.FDeleteAction, nullptr);
  uint32_t result = 0;
  // A failure can arrive as an exception or as a code, and both paths restore the referenced table
  // before the error is reported.
  try {
    result = Restructure(*this, change);
  } catch (...) {
    zbSqlRestoreTableDictionary(database, c.FTableName, before);
    throw;
  }
  if (result != 0) zbSqlRestoreTableDictionary(database, c.FTableName, before);
  RaiseTableCode(result);
}

// Drops one reference from this table's dictionary. It is matched by referenced table, by target
// index unless aRefIndex is empty, and by the columns of aLocalIndex when that is a composite
// index of this table.
void TzbSqlTableProxy::RemoveConstraint(const std::string& aRefTableName, const std::string& aRefIndex,
                                        const std::string& aLocalIndex) {
  TChange change(*this);
  change.Map(*this);
  TzbDataDictionary& d = *change.Dictionary;
  TzbCustomDescsDescriptor* customs = d.CustomDescsDescriptor();
  if (!customs || customs->CustomCount() == 0) throw EzbInternalSQLException(std::string("No RI descriptor found"));
  // Stays null when the index is unknown or has another kind of key; the columns are then not
  // compared.
  TzbCompKeyDescriptor* localKey = nullptr;
  if (TzbMainIndicesDescriptor* indices = d.IndicesDescriptor()) {
    const int32_t number = indices->GetIndexFromName(aLocalIndex);
    if (number >= 0 && number < indices->IndexCount())
      localKey = dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(number)->KeyDescriptor());
  }
  bool removed = false;
  for (int32_t k = 0; k < customs->CustomCount() && !removed; ++k) {
    if (customs->CustomDescriptor(k)->Name() != zbRefIntegrityDescriptorName) continue;
    auto* integrity = dynamic_cast<TzbRefIntegrityDescriptor*>(customs->CustomDescriptor(k));
    for (int32_t r = 0; integrity && r < integrity->ReferenceCount() && !removed; ++r) {
      TzbReferenceDescriptor* reference = integrity->Reference(r);
      if (!SameText(reference->TargetCursor()->ReferencedTableName(), aRefTableName)) continue;
      if (!aRefIndex.empty() && !SameText(reference->TargetIndex(), aRefIndex)) continue;
      // A key longer than the reference is allowed, and its extra trailing fields are ignored.
      if (localKey && localKey->GetKeyFieldCount() >= reference->SourceCount()) {
        bool stands = true;
        // Each leading key field must be among the sources, in any order. For a key on fields 3,
        // 5, 7, a reference with sources 5, 3 matches; one with sources 3, 7 does not, because
        // field 5 is missing.
        for (int32_t s = 0; s < reference->SourceCount() && stands; ++s) {
          const int32_t wanted = localKey->KeyFields(s)->FieldNumber();
          bool has = false;
          for (int32_t t = 0; t < reference->SourceCount(); ++t) {
            auto* source = dynamic_cast<TzbFieldSourceDescriptor*>(reference->Source(t));
            has = has || (source && source->FieldNumber() == wanted);
          }
          stands = has;
        }
        if (!stands) continue;
      }
      // Setting removed ends both loops at once, so the shifted positions are not used again and
      // at most one reference goes.
      integrity->RemoveReference(r);
      removed = true;
    }
  }
  RaiseTableCode(Restructure(*this, change));
}

void TzbSqlTableProxy::SetDefaultIndex(const std::string& aIndexName) {
  TChange change(*this);
  change.Map(*this);
  if (TzbMainIndicesDescriptor* indices = change.Dictionary->IndicesDescriptor();
      indices && indices->IndexCount() > 0) {
    const int32_t number = indices->GetIndexFromName(aIndexName);
    // An unknown name is not an error: it sets the default index to -1.
    indices->SetDefaultIndex(number >= 0 && number < indices->IndexCount() ? number : -1);
  }
  // Raises the database proxy's exception, not the table's as RaiseTableCode does; handlers must
  // expect that type here and in EnsureRequired.
  if (const uint32_t code = Restructure(*this, change))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

// Makes the listed columns required in a single restructure. Names that match no column are passed
// over without an error.
void TzbSqlTableProxy::EnsureRequired(const TzbFastStringListIC& FieldList) {
  TChange change(*this);
  change.Map(*this);
  bool changed = false;
  for (int32_t i = 0; i < FieldList.Count(); ++i)
    for (int32_t f = 0; f < change.Fields()->FieldCount(); ++f) {
      TzbFieldDescriptor* field = change.Fields()->FieldDescriptor(f);
      if (!SameText(field->Name(), FieldList.Strings(i)) || field->Required()) continue;
      field->SetRequired(true);
      changed = true;
      break;
    }
  // If all the columns were required already, the table is not rewritten and the proxy stays open.
  if (!changed) return;
  if (const uint32_t code = Restructure(*this, change))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

// Deletes the records through the open cursor, so no dictionary is copied and the proxy is not
// closed.
void TzbSqlTableProxy::Empty() {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesRestructureAssertionFailure(__LINE__);
  RaiseTableCode(cursor->sbcDeleteRecords());
}

// Adds the master side to the table aName, opening it when needed. The table proxy's method of the
// same name does the change.
void TzbSqlDatabaseProxy::AddMasterConstraint(const std::string& aName, const std::string& aDetailTableName,
                                              const std::string& aDetailIndexName,
                                              const TzbFastStringListIC& aFieldList, bool aListHasMasterFields,
                                              TzbSqlReferenceAction aUpdateAction,
                                              TzbSqlReferenceAction aDeleteAction, TzbSqlTableProxy* aDetailTable) {
  // Owns a proxy opened here and releases it on return or exception. A proxy passed in as
  // aDetailTable remains the caller's.
  std::unique_ptr<TzbSqlTableProxy> opened;
  TzbSqlTableProxy* master = aDetailTable;
  const std::string notOpened = Format("Table \"%s\" could not be opened", {aName});
  // The passed proxy can stand in for the master only when master and detail are the same table.
  // In all other cases, and when none was passed, aName is opened for exclusive writing.
  if (!SameText(aName, aDetailTableName) || !master) {
    // With the engine's code a client can tell a table in use from a missing one.
    try {
      opened.reset(TableByName(nullptr, std::string(), aName, std::string(), somWriteExclusive, true));
    } catch (const EzbSqlDatabaseProxyException& e) {
      throw EzbInternalSQLException(e.GetErrorCode(), notOpened);
    }
    master = opened.get();
  }
  if (!master) throw EzbInternalSQLException(notOpened);
  master->AddMasterConstraint(aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields, aUpdateAction,
                              aDeleteAction);
}

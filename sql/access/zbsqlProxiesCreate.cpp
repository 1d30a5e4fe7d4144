// Tables made from the definitions a CREATE TABLE statement collected: the
// dictionary with its files, record engine, locale, fields, defaults,
// auto-increment, indices and CHECK validations, built by the server or
// kept as a local temporary table of the proxy.
#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "foundation/zbllList.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllUtils.h"
#include "platform/zbCodePage.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "sql/access/zbsqlProxies.h"

namespace {

[[noreturn]] void ProxiesCreateAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }
bool SameText(const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; }

bool AcceptsDefault(TzbFieldType aType, const Variant& aValue) {
  const TzbVarType v = aValue.VarType();
  switch (aType) {
    case zbtBoolean:
      return v == varBoolean;
    case zbtChar: case zbtWideChar: case zbtBlobMemo: case zbtShortString: case zbtNullString: case zbtWideString:
      return v == varOleStr || v == varString || v == varUString;
    case zbtDate: case zbtTime: case zbtDateTime:
      return v == varDate;
    case zbtInterval: case zbtBlob: case zbtBlobGraphic: case zbtByteArray: case zbtRecRev: case zbtGuid:
    case zbtBlobWideMemo:
      return true;
    default:
      return v == varSmallint || v == varInteger || v == varInt64 || v == varByte || v == varWord ||
             v == varLongWord || v == varShortInt || v == varSingle || v == varDouble || v == varCurrency;
  }
}

void AddDefault(TzbFieldDescriptor& aField, const TzbSqlFieldDefProxyRec& aDef) {
  using TClass = TzbFieldDescriptor::TzbDefaultValueClass;
  switch (aDef.DefaultType) {
    case dtNull:
      return;
    case dtLiteral: {
      if (aDef.DefaultValue.IsNull() || aDef.DefaultValue.IsEmpty()) return;
      if (!AcceptsDefault(aDef.FieldType, aDef.DefaultValue))
        throw EzbInternalSQLException(std::string("Type mismatch in DEFAULT expression for field \"%s\""),
                                      {aDef.Name});
      auto* value = static_cast<TzbConstDefaultValueDescriptor*>(
          aField.AddDefaultValue(TClass::For<TzbConstDefaultValueDescriptor>()));
      value->SetAsVariant(aDef.DefaultValue);
      return;
    }
    case dtEmpty:
      aField.AddDefaultValue(TClass::For<TzbEmptyDefaultValueDescriptor>());
      return;
    case dtNewGuid:
      aField.AddDefaultValue(TClass::For<TzbAutoGuidDefaultValueDescriptor>());
      return;
    case dtCurrentUser:
      aField.AddDefaultValue(TClass::For<TzbCurrentUserDefaultValueDescriptor>());
      return;
    default:  // the date, time and date-time kinds
      aField.AddDefaultValue(TClass::For<TzbCurrentDateTimeDefaultValueDescriptor>());
  }
}

void CheckSortable(const TzbFieldDescriptor& aField) {
  if (!zbIsSortableFieldType(aField.FieldType()))
    throw EzbSqlTableProxyException(
        0, std::string("Columns of large object type are not allowed in contexts where ordering is required: %s."),
        {aField.Name()});
}

}  // namespace

// --- Foreign-key definitions ------------------------------------------------------

TzbSqlForeignKeyConstraint::TzbSqlForeignKeyConstraint() : FForeignColumns(std::make_unique<TzbFastStringListIC>()) {}

TzbSqlForeignKeyConstraint::~TzbSqlForeignKeyConstraint() = default;

TzbSqlForeignKeyConstraint::TzbSqlForeignKeyConstraint(const TzbSqlForeignKeyConstraint& aOther)
    : TzbSqlForeignKeyConstraint() {
  *this = aOther;
}

TzbSqlForeignKeyConstraint& TzbSqlForeignKeyConstraint::operator=(const TzbSqlForeignKeyConstraint& aOther) {
  if (this == &aOther) return *this;
  auto names = std::make_unique<TzbFastStringListIC>();
  for (int i = 0; i < aOther.FForeignColumns->Count(); ++i) names->Add(aOther.FForeignColumns->Strings(i));
  FName = aOther.FName;
  FTableName = aOther.FTableName;
  FIndexName = aOther.FIndexName;
  FColumns = aOther.FColumns;
  FColumnTypes = aOther.FColumnTypes;
  FForeignColumns = std::move(names);
  FUpdateAction = aOther.FUpdateAction;
  FDeleteAction = aOther.FDeleteAction;
  return *this;
}

void TzbSqlForeignKeyConstraint::AddColumn(int32_t aColumn, TzbFieldType aType) {
  FColumns.push_back(aColumn);
  try {
    FColumnTypes.push_back(aType);
  } catch (...) {
    FColumns.pop_back();
    throw;
  }
}

void TzbSqlForeignKeyConstraint::AddForeignColumnName(const std::string& aName) { FForeignColumns->Add(aName); }

int32_t TzbSqlForeignKeyConstraint::GetColumn(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    throw ERangeError("Foreign key column index out of range (" + std::to_string(aIndex) + ")");
  return FColumns[static_cast<size_t>(aIndex)];
}

TzbFieldType TzbSqlForeignKeyConstraint::GetColumnType(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    throw ERangeError("Foreign key column index out of range (" + std::to_string(aIndex) + ")");
  return FColumnTypes[static_cast<size_t>(aIndex)];
}

void TzbSqlDatabaseProxy::CreateTable(TObject*, const std::string& aTableName, TzbSqlFieldDefList* aFieldDef,
                                      const std::vector<int32_t>& aIndexes, TzbBlockSize aBlockSize,
                                      int32_t aInitialSize, int32_t aGrowSize, const std::string& aDescription,
                                      const std::string& aStorageEngine, const std::string& aEncryptionEngine,
                                      const std::string&, const std::vector<TzbSqlForeignKeyConstraint*>& ForeignKeyConstraints,
                                      int32_t aDefaultLocale, int32_t aDefaultCodepage, const std::string& aTableKey,
                                      const TStringList& CheckConstraints, const TStringList& ConstraintNames,
                                      TzbTableScope aTableScope, bool AIgnoreSymbols, bool AIgnoreNonSpace,
                                      bool AIgnoreWidth, bool aIgnoreKanaType, bool AUseStringSort) {
  if (aTableName.empty() || !aFieldDef) throw EzbInternalSQLException(static_cast<int64_t>(zbErr::InvalidTableName));
  const bool local = zbTableNameIsTempStatement(aTableName) || aTableScope == tsTempUnnamed;
  if (local) {
    if (HasLocalTempTable(aTableName))
      throw EzbSqlProxyException(0, std::string("Temporary table \"%s\" already exists"), {aTableName});
    if (zbIsSystemCatalogTable(aTableName))
      throw EzbSqlProxyException(0, std::string("\"%s\" is a reserved table name"), {aTableName});
  }

  TzbDataDictionary dictionary;
  TzbFileDescriptor* file = dictionary.FilesDescriptor()->FileDescriptor(0);
  file->SetBlockSize(aBlockSize);
  file->SetInitialSize(aInitialSize);
  file->SetGrowSize(aGrowSize);
  file->SetDesc(aDescription);
  if (SameText(aStorageEngine, "Variable")) {
    auto* record = static_cast<TzbHeapRecordDescriptor*>(
        dictionary.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
    record->SetRecordEngine("Variable");
    record->AddRecordCompressionDescriptor(nullptr);
  }
  dictionary.EncryptionEngine = aEncryptionEngine;
  const bool ownLocale = aDefaultLocale != 0 && aDefaultLocale != 2048;
  if (ownLocale || aDefaultCodepage != 0 || AIgnoreSymbols || AIgnoreNonSpace || AIgnoreWidth || aIgnoreKanaType ||
      AUseStringSort) {
    if (ownLocale && (aDefaultLocale < 0 || aDefaultLocale > 0xFFFFF))
      throw EzbInternalSQLException(std::string("Invalid locale id:%d"), {aDefaultLocale});
    if (aDefaultCodepage != 0 && (aDefaultCodepage < 0 || aDefaultCodepage > 0xFFFF || !zbIsValidCodePage(static_cast<uint16_t>(aDefaultCodepage))))
      throw EzbInternalSQLException(std::string("Invalid code page id:%d"), {aDefaultCodepage});
    TzbLocaleDescriptor* locale = dictionary.AddLocaleDescriptor();
    locale->SetLocale(static_cast<uint32_t>(aDefaultLocale));
    locale->SetOverrideStorageCodepage(static_cast<uint16_t>(aDefaultCodepage));
    locale->SetIgnoreKanaType(aIgnoreKanaType);
    locale->SetIgnoreNonSpace(AIgnoreNonSpace);
    locale->SetIgnoreSymbols(AIgnoreSymbols);
    locale->SetIgnoreWidth(AIgnoreWidth);
    locale->SetUseStringSort(AUseStringSort);
  }

  TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
  for (int32_t i = 0; i < aFieldDef->GetCount(); ++i) {
    const TzbSqlFieldDefProxyRec& def = *aFieldDef->GetField(i);
    TzbFieldDescriptor* field = fields->AddField(def.Name, def.Description, def.FieldType, def.Size, def.Decimals,
                                                 def.Required);
    if (def.Locale) field->AddLocaleDescriptor()->Assign(def.Locale.get());
    field->SetNoClientAccess(def.Hidden);
    if (zbcBlobTypes.Contains(def.FieldType) && !dictionary.BlobDescriptor()) dictionary.AddBlobDescriptor();
    AddDefault(*field, def);
    if (def.FieldType == zbtAutoInc && (def.AutoIncStart != 1 || def.AutoIncStep != 1)) {
      auto* autoInc = static_cast<TzbAdvAutoIncDescriptor*>(
          dictionary.AddAutoIncDescriptor(TzbDataDictionary::TzbAutoIncClass::For<TzbAdvAutoIncDescriptor>()));
      autoInc->SetInitialValue(def.AutoIncStart);
      autoInc->SetStep(def.AutoIncStep);
    }
  }

  TzbMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
  indices->SetDefaultIndex(-1);
  int32_t primaryCount = 0, uniqueCount = 0, plainCount = 0;
  const auto size = static_cast<int32_t>(aIndexes.size());
  auto at = [&](int32_t aPosition) {
    if (aPosition >= size) ProxiesCreateAssertionFailure(__LINE__);
    return aIndexes[static_cast<size_t>(aPosition)];
  };
  for (int32_t p = 0; p < size;) {
    const int32_t kind = at(p);
    const bool primary = at(p + 1) == 1;
    const int32_t namePosition = at(p + 2);
    p += 3;
    std::string name;
    if (primary)
      name = "$SQL$PRIMARYKEY$INDEX#" + std::to_string(primaryCount++);
    else if (kind == 1)
      name = "$SQL$INDEX#" + std::to_string(plainCount++);
    else
      name = "$SQL$UNIQUE$INDEX#" + std::to_string(uniqueCount++);
    std::string constraint = namePosition >= 0 && namePosition < ConstraintNames.Count()
                                 ? ConstraintNames.Strings(namePosition)
                                 : std::string();
    if (constraint.empty() && kind != 1) constraint = name;
    const TzbIndexDups dups = kind == 0 ? idNone : kind == 1 ? idAll : idNull;
    TzbIndexDescriptor* index = indices->AddIndex(
        name, 0, dups, "SQL generated key", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
    if (!constraint.empty()) index->SetConstraintName(constraint);
    if (primary) indices->SetDefaultIndex(indices->GetIndexFromName(name));
    auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    while (at(p) != -1) {
      const int32_t number = at(p);
      const bool descending = at(p + 1) != 0;
      p += 2;
      if (number < 0 || number >= fields->FieldCount()) ProxiesCreateAssertionFailure(__LINE__);
      CheckSortable(*fields->FieldDescriptor(number));
      TzbKeyFieldDescriptor* keyField = key->Add(number);
      keyField->SetAscend(!descending);
      keyField->SetNullBehaviour(nbTop);
    }
    ++p;
  }

  // Foreign keys: this table's references and supporting indices, and for
  // each the master side, tried on a copy of the referenced table's
  // dictionary so that every refusal comes before any table changes.
  struct TMasterSide {
    std::string Table, DetailIndex;
    TzbFastStringListIC Columns;
    bool HasMasterFields = false;
    const TzbSqlForeignKeyConstraint* Constraint = nullptr;
    TzbDataDictionary Before;
  };
  std::vector<std::unique_ptr<TMasterSide>> masters;
  for (size_t i = 0; i < ForeignKeyConstraints.size(); ++i) {
    const TzbSqlForeignKeyConstraint* c = ForeignKeyConstraints[i];
    if (!c) ProxiesCreateAssertionFailure(__LINE__);
    TzbRefIntegrityDescriptor* integrity = zbEnsureRefIntegrityDescriptor(&dictionary);
    using TTarget = TzbReferenceDescriptor::TzbTargetCursorClass;
    TzbReferenceDescriptor* reference;
    if (zbIsRelativeTableName(c->FTableName, aTableName)) {
      reference = integrity->AddReference(nullptr, TTarget::For<TzbRelativeTargetCursorDescriptor>());
      static_cast<TzbRelativeTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(c->FTableName);
    } else {
      reference = integrity->AddReference(nullptr, TTarget::For<TzbTableTargetCursorDescriptor>());
      static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(c->FTableName);
    }
    reference->SetTargetIndex(c->FIndexName);
    for (int32_t k = 0; k < c->GetColumnCount(); ++k) {
      if (c->GetColumn(k) < 0 || c->GetColumn(k) >= fields->FieldCount()) ProxiesCreateAssertionFailure(__LINE__);
      auto* source = static_cast<TzbFieldSourceDescriptor*>(
          reference->AddSource(TzbReferenceDescriptor::TzbSourceClass::For<TzbFieldSourceDescriptor>()));
      source->SetFieldNumber(c->GetColumn(k));
      source->SetSkipOnNull(true);
    }
    reference->AddAction(TzbReferenceDescriptor::TzbActionClass::For<TzbTargetRequiredActionDescriptor>())
        ->SetSkipOnNull(true);
  }
  for (size_t i = 0; i < ForeignKeyConstraints.size(); ++i) {
    const TzbSqlForeignKeyConstraint* c = ForeignKeyConstraints[i];
    auto side = std::make_unique<TMasterSide>();
    side->Table = c->FTableName;
    side->Constraint = c;
    side->DetailIndex = "$SQL$FOREIGNKEY$DETAIL$INDEX#" + std::to_string(i) + "$" + c->FTableName;
    TzbIndexDescriptor* index = indices->AddIndex(side->DetailIndex, 0, idAll, "SQL generated key",
                                                  TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
    auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    for (int32_t k = 0; k < c->GetColumnCount(); ++k) {
      CheckSortable(*fields->FieldDescriptor(c->GetColumn(k)));
      key->Add(c->GetColumn(k));
    }
    index->SetConstraintName(c->FName.empty() ? side->DetailIndex : c->FName);
    side->HasMasterFields = c->FForeignColumns->Count() > 0;
    if (side->HasMasterFields)
      for (int k = 0; k < c->FForeignColumns->Count(); ++k) side->Columns.Add(c->FForeignColumns->Strings(k));
    else
      for (int32_t k = 0; k < c->GetColumnCount(); ++k) side->Columns.Add(fields->FieldDescriptor(c->GetColumn(k))->Name());
    const std::string notOpened = Format("Table \"%s\" could not be opened", {c->FTableName});
    std::unique_ptr<TzbSqlTableProxy> master;
    // With the engine's code a client can tell a table in use from a missing one.
    try {
      master.reset(TableByName(nullptr, std::string(), c->FTableName, std::string(), somWriteExclusive, true));
    } catch (const EzbSqlDatabaseProxyException& e) {
      throw EzbInternalSQLException(e.GetErrorCode(), notOpened);
    }
    if (!master || !master->Cursor()) throw EzbInternalSQLException(notOpened);
    auto* current = dynamic_cast<TzbDataDictionary*>(master->Cursor()->TableDescriptor());
    if (!current) ProxiesCreateAssertionFailure(__LINE__);
    side->Before.Assign(current);
    TzbDataDictionary trial;
    trial.Assign(current);
    master->AddMasterConstraint2(aTableName, side->DetailIndex, side->Columns, side->HasMasterFields,
                                 c->FUpdateAction, c->FDeleteAction, &trial);
    masters.push_back(std::move(side));
  }

  if (CheckConstraints.Count() > 0) {
    TzbFieldsValidationsDescriptor* validations = fields->AddValidations();
    for (int32_t i = 0; i < CheckConstraints.Count(); ++i) {
      const std::string entry = CheckConstraints.Strings(i);
      const size_t at_ = entry.find('@');
      std::string name = entry.substr(0, at_);
      const std::string condition = at_ == std::string::npos ? std::string() : entry.substr(at_ + 1);
      if (name.empty()) name = "$SQL$DEFAULTCHECK" + std::to_string(i);
      auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(validations->AddValidation(
          name, TzbFieldsValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()));
      check->SetConstraint(zbUtf8ToUtf16(condition));
      check->SetErrorMessage("CHECK CONSTRAINT \"" + condition + "\" failed");
    }
  }

  // The referenced tables change first; when a later step fails they are put
  // back, last changed first, so that no table keeps a link to a table that
  // was never built.
  size_t changed = 0;
  auto undo = [&] {
    while (changed > 0) {
      --changed;
      zbSqlRestoreTableDictionary(this, masters[changed]->Table, masters[changed]->Before);
    }
  };
  try {
    for (; changed < masters.size(); ++changed) {
      const TMasterSide& side = *masters[changed];
      AddMasterConstraint(side.Table, aTableName, side.DetailIndex, side.Columns, side.HasMasterFields,
                          side.Constraint->FUpdateAction, side.Constraint->FDeleteAction, nullptr);
    }
    BuildCreatedTable(local, aTableName, aTableKey, dictionary, aTableScope);
  } catch (...) {
    undo();
    throw;
  }
}

void TzbSqlDatabaseProxy::BuildCreatedTable(bool local, const std::string& aTableName, const std::string& aTableKey,
                                            TzbDataDictionary& dictionary, TzbTableScope aTableScope) {
  if (local) {
    TzbSqlAbstractCursor* cursor = SqlDatabase()->sadCreateResultSet(&dictionary, zbGetRemainingTime());
    if (!cursor) ProxiesCreateAssertionFailure(__LINE__);
    MakeTempFromCursor(aTableName, cursor);
    return;
  }
  if (const uint32_t code = SqlDatabase()->TableBuild(false, aTableName, aTableKey, &dictionary, aTableScope, true))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code),
                                       zbErrorCodeToText(code) + " (Tablename: " + aTableName + ")");
}

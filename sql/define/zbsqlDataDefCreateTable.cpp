// CREATE TABLE run: the column form collects field definitions, unique keys,
// CHECK constraints and foreign keys and hands them to the database proxy,
// which checks them all before it builds anything; the AS form copies a
// query's result. Foreign keys to the table itself wait for the table.
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllList.h"
#include "platform/zbStringList.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpSelect.h"

using namespace zbDataDefDetail;

namespace {

// Turns a parsed CREATE TABLE statement into calls on the target database's proxy. Execute binds
// an AS query, refuses a name a view already holds, then either clones the query's result and
// returns or goes on with the column form. There one field list is the shared state: column
// elements go in first, LIKE fields are inserted next, and only then are positions looked up,
// because index and foreign key entries store positions in the final list. SelfReferences turns
// the table's references to itself into ALTER TABLE nodes, which run once CreateTable has
// returned.
std::string TrimBlanks(const std::string& aText) {
  const size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

// Maps kilobytes to the proxy's code. Only the five listed sizes pass; 12, for example, reaches
// the throw, and since Execute calls this before it collects fields, nothing has been opened or
// built by then.
TzbBlockSize BlockSizeCode(int32_t aKilobytes) {
  switch (aKilobytes) {
    case 4: return zbbs4k;
    case 8: return zbbs8k;
    case 16: return zbbs16k;
    case 32: return zbbs32k;
    case 64: return zbbs64k;
    default: break;
  }
  throw EzbInternalSQLException(std::string("Invalid block size specified for CREATE TABLE"));
}

// "name@condition" for the CHECK list, after the condition is known to be
// one a CHECK can evaluate.
std::string CheckEntry(TzbSqlNode* aCondition, const std::string& aName) {
  // The cast yields null both for a missing node and for one that is no condition, so one test
  // refuses both; the message then shows the node's text, or an empty string when there is no
  // node.
  auto* condition = dynamic_cast<TzbSqlCondExp*>(aCondition);
  if (!condition || !condition->IsValidFilterStatement())
    throw EzbInternalSQLException(std::string("The check condition \"%s\" is invalid"),
                                  {aCondition ? aCondition->ToString() : std::string()});
  return aName + "@" + condition->ToString();
}

// The default of a LIKE column from its source field's default descriptor.
TzbSqlDefaultType DefaultKindOf(TzbFieldDescriptor* aField, TzbFieldType aType, Variant& aValue) {
  // Reset first, so that every return except the literal one leaves the caller with an empty
  // value.
  aValue = Variant();
  TzbBaseDefaultValueDescriptor* d = aField ? aField->DefaultValue() : nullptr;
  if (!d) return dtNull;
  if (auto* constant = dynamic_cast<TzbConstDefaultValueDescriptor*>(d)) {
    aValue = constant->AsVariant();
    return dtLiteral;
  }
  if (dynamic_cast<TzbEmptyDefaultValueDescriptor*>(d)) return dtEmpty;
  if (dynamic_cast<TzbAutoGuidDefaultValueDescriptor*>(d)) return dtNewGuid;
  if (dynamic_cast<TzbCurrentUserDefaultValueDescriptor*>(d)) return dtCurrentUser;
  // One descriptor class serves dates, times and timestamps, so the column type picks the kind: a
  // zbtDate column gets dtDate, a zbtTime column dtTime. On a column of another type the default
  // is dropped to dtNull.
  if (dynamic_cast<TzbCurrentDateTimeDefaultValueDescriptor*>(d)) {
    switch (aType) {
      case zbtDate: return dtDate;
      case zbtTime: return dtTime;
      case zbtDateTime: return dtDateTime;
      default: return dtNull;
    }
  }
  // A default descriptor of a class not tested above is not carried over to the new table.
  return dtNull;
}

// The position of a constraint column among the field definitions.
int32_t ConstraintColumn(const TzbSqlFieldDefList& aFields, const std::string& aWritten) {
  // Blanks around the written name are ignored for the match, but the error quotes the name as it
  // was written. The result is never negative: an unknown column throws.
  const std::string name = TrimBlanks(aWritten);
  for (int32_t i = 0; i < aFields.GetCount(); ++i)
    if (SameName(aFields.GetField(i)->Name, name)) return i;
  throw EzbInternalSQLException(std::string("Unknown constraint column:\"%s\""), {aWritten});
}

// The unique column sets recorded so far; a second key over one set is refused.
void RecordUniqueSet(std::vector<std::vector<int32_t>>& aSets, std::vector<int32_t> aSet,
                     const std::string& aColumns) {
  // Sets are held as position vectors, so two spellings of one column compare equal once
  // ConstraintColumn has resolved them. With a at 0, PRIMARY KEY on a and a later UNIQUE (a) both
  // give {0}, and the second one throws.
  for (const auto& set : aSets)
    if (set == aSet)
      throw EzbInternalSQLException(std::string("Multiple unique constraints defined for columns %s"), {aColumns});
  aSets.push_back(std::move(aSet));
}

// Builds a column node that carries just a name, owned by the caller until it is added to a
// constraint.
std::unique_ptr<TzbSqlColumn> NamedColumn(TzbSqlNode* aParent, const std::string& aName) {
  auto column = std::make_unique<TzbSqlColumn>(aParent);
  column->ColumnName.SetStr(aName);
  return column;
}

}  // namespace

// Only a literal default has a value here; for anything else the result is Null, and the kind of
// default travels separately in FDefaultType.
Variant TzbSqlTableElement::GetActualDefaultValue(TzbSqlContext* aContext) const {
  auto* literal = dynamic_cast<TzbSqlLiteral*>(FDefaultValue.get());
  return literal ? literal->GetValue(aContext) : Variant::Null();
}

void TzbSqlCREATETABLE::Bind(bool, TzbSqlContext* aContext) {
  auto* query = dynamic_cast<TzbSqlRootNode*>(FSubQuery.get());
  // fBound is set only after a successful bind, so a repeated call does nothing then, while a call
  // after a failed bind tries again. A statement without a query has nothing to bind.
  if (fBound || !query) return;
  try {
    query->Bind(false, aContext);
    fBound = true;
  } catch (const Exception& e) {
    // A failed bind may have bound part of the query, so it is undone before the error is judged.
    query->Unbind();
    const std::string text =
        dynamic_cast<const EzbBaseException*>(&e) ? static_cast<const EzbBaseException&>(e).GetErrorString()
                                                   : e.Message();
    // Only an ambiguous name is reported from here. Other bind errors are swallowed, leaving the
    // query unbound and fBound false. The test relies on the wording of the message, so a changed
    // text would change which errors get through.
    if (text.find("Ambiguous") != std::string::npos) throw;
  }
}

std::vector<std::unique_ptr<TzbSqlALTERTABLE>> TzbSqlCREATETABLE::SelfReferences() {
  std::vector<std::unique_ptr<TzbSqlALTERTABLE>> result;
  const std::string table = FTableName.Str();
  auto deferred = [&](const std::string& aName, TzbSqlReferenceAction aUpdate, TzbSqlReferenceAction aDelete) {
    // The node has no parent, so it cannot find a database by itself; Execute gives it one with
    // SetDatabase before running it.
    auto alter = std::make_unique<TzbSqlALTERTABLE>(nullptr);
    alter->FTableName.SetStr(table);
    alter->FDatabaseName.SetStr(FDatabaseName.Str());
    alter->FAlteration = saAddConstraint;
    alter->FConstraintToAdd = std::make_unique<TzbSqlTableConstraint>(alter.get());
    TzbSqlTableConstraint& c = *alter->FConstraintToAdd;
    c.FName.SetStr(aName);
    c.FUpdateAction = aUpdate;
    c.FDeleteAction = aDelete;
    c.FForeignKeyTable.SetStr(table);
    result.push_back(std::move(alter));
    // The pointer outlives the move above: the vector holds unique_ptrs, so moving them or growing
    // the vector leaves the constraint object where it is.
    return &c;
  };
  for (const auto& e : fElements) {
    if (!e->FForeignKey || !SameName(e->FForeignKeyTable.Str(), table)) continue;
    TzbSqlTableConstraint* c = deferred(e->FForeignConstraintName.Str(), e->FUpdateAction, e->FDeleteAction);
    c->AddColumn(NamedColumn(c, e->ColumnNameStr()));
    // When REFERENCES names no column, the referencing column's own name is used for the
    // referenced one.
    c->AddForeignColumn(
        NamedColumn(c, e->FForeignKeyColumn ? e->FForeignKeyColumn->ColumnNameStr() : e->ColumnNameStr()));
  }
  for (const auto& k : fConstraints) {
    // Once checks, primary keys and unique keys are passed over, what remains is a foreign key,
    // and only one whose referenced table is this table is taken. Execute skips exactly these when
    // it builds its own foreign key list.
    if (k->FCheck || k->FPrimaryKey || k->FUnique || !SameName(k->FForeignKeyTable.Str(), table)) continue;
    TzbSqlTableConstraint* c = deferred(k->FName.Str(), k->FUpdateAction, k->FDeleteAction);
    for (int32_t i = 0; i < k->ColCount(); ++i) c->AddColumn(NamedColumn(c, k->GetCol(i)->ColumnNameStr()));
    // Without a written list of referenced columns, the constraint's own columns are used, which
    // also keeps both lists the same length.
    const bool own = k->ForeignColCount() == 0;
    for (int32_t i = 0; i < (own ? k->ColCount() : k->ForeignColCount()); ++i)
      c->AddForeignColumn(NamedColumn(c, (own ? k->GetCol(i) : k->GetForeignCol(i))->ColumnNameStr()));
  }
  return result;
}

uint32_t TzbSqlCREATETABLE::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                    int32_t& aRecordsRead, int32_t& aRowsAffected) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE TABLE not supported in no processing mode"));
  Bind(false, aContext);
  CheckDDLAllowed();
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string tableName = FTableName.Str();
  // The dictionary is locked just for the view test. The guard's destructor unlocks it at the end
  // of this block, also when the throw leaves it. A database without a routine dictionary skips
  // the test.
  if (TzbSqlPSMDictionary* routines = target->PsmDictionary()) {
    routines->Lock();
    struct TUnlock {
      TzbSqlPSMDictionary* D;
      ~TUnlock() { D->Unlock(); }
    } unlock{routines};
    if (routines->ViewExists(tableName))
      throw EzbInternalSQLException(
          std::string("Error %s: A table (view) named \"%s\" already exists in the target database"),
          {TableNameLocation(), tableName});
  }

  if (auto* query = dynamic_cast<TzbSqlSELECT*>(FSubQuery.get())) {
    if (target->TableExists(tableName))
      throw EzbInternalSQLException(std::string("Error %s: A table named \"%s\" already exists in the target database"),
                                    {TableNameLocation(), tableName});
    // The query runs against the statement's own database, while its result may be stored in
    // another one named by the statement.
    query->SetDatabase(own);
    TzbSqlTableProxy* result = nullptr;
    {
      TzbSqlNodeUse use(*query);
      // FEmptySubQuery is negated here and again in the CloneTable call, so the request for rows
      // and the copying of rows stay in step.
      result = query->GetResultTable(aContext, !FEmptySubQuery);
    }
    if (!result) throw EzbInternalSQLException(std::string("The query of CREATE TABLE gave no result"));
    std::vector<std::string> names;
    if (FSubQueryColumnList) {
      for (int32_t i = 0; i < FSubQueryColumnList->Count(); ++i)
        if (auto* item = dynamic_cast<TzbSqlInsertItem*>(FSubQueryColumnList->GetItem(i)))
          names.push_back(item->ColumnNameStr());
      // Fewer names than query columns are let through; more are refused. Three names for a query
      // of two columns throw before any table is created.
      if (static_cast<int32_t>(names.size()) > result->FieldCount())
        throw EzbInternalSQLException(std::string("CREATE TABLE names %d columns for a query of %d columns"),
                                      {static_cast<int32_t>(names.size()), result->FieldCount()});
    }
    // A null list means that no column list was written, which differs from passing an empty list.
    result->CloneTable(DatabaseNameStr(), tableName, !FEmptySubQuery, FSubQueryColumnList ? &names : nullptr, true);
    return 0;
  }

  const TzbBlockSize blockSize = BlockSizeCode(FBlockSize);
  // Keys written on a column and keys written as table constraints count together, so one of each
  // already makes 2 and is refused.
  int32_t primaryKeys = 0;
  for (const auto& e : fElements) primaryKeys += e->FPrimaryKey ? 1 : 0;
  for (const auto& k : fConstraints) primaryKeys += k->FPrimaryKey ? 1 : 0;
  if (primaryKeys > 1)
    throw EzbInternalSQLException(std::string("Only one primary key definition may exist per table"));

  // Field definitions in statement order.
  TzbSqlFieldDefList fields;
  for (const auto& e : fElements) {
    // The try covers one column at a time, so that an error can be given the place of that column
    // in the statement.
    try {
      std::unique_ptr<TzbLocaleDescriptor> locale;
      // A locale descriptor is made only when the column sets a locale, a code page or compare
      // flags; otherwise AddField gets a null pointer.
      if (e->Locale() != 0 || e->Codepage() != 0 || e->FCompareFlags) {
        locale = std::make_unique<TzbLocaleDescriptor>(nullptr);
        locale->SetLocale(e->Locale());
        locale->SetOverrideStorageCodepage(static_cast<uint16_t>(e->Codepage()));
        if (const TzbSqlCompareFlags* flags = e->FCompareFlags.get()) {
          locale->SetIgnoreKanaType(flags->FIgnoreKanaType);
          locale->SetIgnoreNonSpace(flags->FIgnoreNonSpace);
          locale->SetIgnoreSymbols(flags->FIgnoreSymbols);
          locale->SetIgnoreWidth(flags->FIgnoreWidth);
          locale->SetUseStringSort(flags->FUseStringSort);
        }
      }
      fields.AddField(e->ColumnNameStr(), e->FDescription.Str(), e->FDataType, e->FSize, e->FDecimalPlaces,
                      e->FIncStart, e->FIncStep, e->FRequired, e->FDefaultType, e->GetActualDefaultValue(aContext),
                      false, locale.get(), nullptr);
    } catch (const Exception& x) {
      std::string text = dynamic_cast<const EzbBaseException*>(&x)
                             ? static_cast<const EzbBaseException&>(x).GetErrorString()
                             : x.Message();
      // The location is added only when the name has a token to take it from. Whatever its class
      // was, the error leaves as EzbInternalSQLException.
      if (e->FCol && e->FCol->ColumnName.Token()) text += e->FCol->ColumnName.Location();
      throw EzbInternalSQLException(text);
    }
  }

  // LIKE sources, last first, so that the earlier insertion points stay valid.
  std::vector<std::unique_ptr<TzbSqlTableProxy>> sources;
  bool autoIncKept = false, recRevKept = false;
  // The column elements are already in the list, and FIndex is a position among them; going
  // backwards, an insertion shifts only fields whose sources have been handled.
  for (auto clone = fCloneNames.rbegin(); clone != fCloneNames.rend(); ++clone) {
    const std::string sourceName = (*clone)->FTableName.Str();
    TzbSqlTableProxy* source = own->GetDatabase((*clone)->FSchemaName.Str())
                                   ->TableByName(nullptr, "", sourceName, "", somReadOnly, false);
    if (!source) TableOpenError(sourceName, "");
    sources.emplace_back(source);
    // All fields of a source go in at the same index, so they are inserted from last to first to
    // come out in source order. With FIndex 1 and source fields x, y, z after column a, inserting
    // z, y, x gives a, x, y, z.
    for (int32_t f = source->FieldCount() - 1; f >= 0; --f) {
      TzbSqlFieldProxy* field = source->FieldNC(f);
      TzbFieldType type = field->GetRealType();
      // For types other than these two the reference falls on recRevKept, but the test below
      // leaves it untouched.
      bool& kept = type == zbtAutoInc ? autoIncKept : recRevKept;
      if (type == zbtAutoInc || type == zbtRecRev) {
        // Among the LIKE fields one zbtAutoInc and one zbtRecRev keep their type; further ones
        // become zbtWord32. As the walk runs backwards, the last one in statement order keeps it:
        // with two sources that each have a zbtAutoInc field, the first source's field turns into
        // zbtWord32.
        if (kept) type = zbtWord32;
        kept = true;
      }
      Variant value;
      // Uses the type after the change above, not the source's type.
      const TzbSqlDefaultType kind = DefaultKindOf(field->Descriptor(), type, value);
      TzbLocaleDescriptor* locale = field->GetLocaleDesc();
      std::unique_ptr<TzbLocaleDescriptor> copy;
      if (locale) {
        // The source keeps its own descriptor; the new field receives a separate one, which is
        // handed over to InsertField.
        copy = std::make_unique<TzbLocaleDescriptor>(nullptr);
        copy->Assign(locale);
      }
      fields.InsertField((*clone)->FIndex, field->Name(), "", type, field->GetSize(), field->GetDecimals(), 1, 1,
                         field->Descriptor() && field->Descriptor()->Required(), kind, value, false,
                         std::move(copy), false, nullptr);
    }
  }
  // A column element's position among the final field definitions.
  auto positionOf = [&](const TzbSqlTableElement& aElement) {
    for (int32_t i = 0; i < fields.GetCount(); ++i)
      if (SameName(fields.GetField(i)->Name, aElement.ColumnNameStr())) return i;
    return -1;
  };

  // All keys share one flat list. Each entry is 2, a primary key flag, the number of its name in
  // constraintNames, then a position and a 0 for each column, and -1 as the end mark.
  std::vector<int32_t> indexes;
  std::vector<std::vector<int32_t>> uniqueSets;
  TStringList constraintNames;
  TStringList checks;
  for (const auto& e : fElements) {
    const int32_t position = positionOf(*e);
    // A column marked both primary and unique gets a single entry, as primary key. For a primary
    // key at position 3 with name number 0 the entry is 2, 1, 0, 3, 0, -1.
    if (e->FPrimaryKey || e->FUniqueKey) {
      const int32_t name = constraintNames.Add(e->FPrimaryKey ? e->FConstraintNamePrimary.Str()
                                                              : e->FConstraintNameUnique.Str());
      indexes.insert(indexes.end(), {2, e->FPrimaryKey ? 1 : 0, name, position, 0, -1});
      // A primary key column becomes required even if the statement does not say so.
      if (e->FPrimaryKey) fields.GetField(position)->Required = true;
      RecordUniqueSet(uniqueSets, {position}, e->ColumnNameStr());
    }
    if (e->FCheck) checks.Add(CheckEntry(e->FCheck.get(), e->FConstraintNameCheck.Str()));
  }
  for (const auto& k : fConstraints) {
    // Table checks wait for the foreign key loop below, so the list holds all column checks before
    // the first table check.
    if (k->FCheck || (!k->FPrimaryKey && !k->FUnique)) continue;
    const int32_t name = constraintNames.Add(k->FName.Str());
    // Compares each pair of names with blanks trimmed, so a column repeated inside one key is
    // refused before its entry is started.
    for (int32_t i = 0; i < k->ColCount(); ++i)
      for (int32_t j = i + 1; j < k->ColCount(); ++j)
        if (SameName(TrimBlanks(k->GetCol(i)->ColumnNameStr()), TrimBlanks(k->GetCol(j)->ColumnNameStr())))
          throw EzbInternalSQLException(std::string("Compound constraints may refer to the same column only once"));
    // The entry is opened here, filled per column and closed after the loop. For UNIQUE (b, a)
    // with a at 0, b at 1 and name number 1 it becomes 2, 0, 1, 1, 0, 0, 0, -1.
    indexes.insert(indexes.end(), {2, k->FPrimaryKey ? 1 : 0, name});
    std::vector<int32_t> set;
    std::string columns;
    for (int32_t i = 0; i < k->ColCount(); ++i) {
      const std::string written = k->GetCol(i)->ColumnNameStr();
      // Looks in the final field list, so a constraint can name a column that came from a LIKE
      // source.
      const int32_t position = ConstraintColumn(fields, written);
      indexes.insert(indexes.end(), {position, 0});
      if (k->FPrimaryKey) fields.SetRequired(TrimBlanks(written));
      set.push_back(position);
      columns += (i ? ", " : "") + written;
    }
    indexes.push_back(-1);
    RecordUniqueSet(uniqueSets, std::move(set), columns);
  }

  // Foreign keys to other tables; those to this table wait for it.
  std::vector<std::unique_ptr<TzbSqlForeignKeyConstraint>> foreignKeys;
  for (const auto& e : fElements) {
    if (!e->FForeignKey || SameName(e->FForeignKeyTable.Str(), tableName)) continue;
    auto fk = std::make_unique<TzbSqlForeignKeyConstraint>();
    fk->FName = e->FForeignConstraintName.Str();
    fk->FUpdateAction = e->FUpdateAction;
    fk->FDeleteAction = e->FDeleteAction;
    fk->FTableName = e->FForeignKeyTable.Str();
    fk->AddColumn(positionOf(*e), e->FDataType);
    TzbFastStringListIC referenced, local;
    if (e->FForeignKeyColumn) referenced.Add(e->FForeignKeyColumn->ColumnNameStr());
    local.Add(e->ColumnNameStr());
    // The number of columns is passed only when no referenced column is written: 1 for this single
    // column, otherwise 0, as the list then tells it.
    fk->FIndexName = target->IndexNameFromColumnList(fk->FTableName, tableName, referenced,
                                                     e->FForeignKeyColumn ? 0 : 1, nullptr, fk.get(), local,
                                                     TableNameLocation());
    if (e->FForeignKeyColumn) fk->AddForeignColumnName(e->FForeignKeyColumn->ColumnNameStr());
    foreignKeys.push_back(std::move(fk));
  }
  for (const auto& k : fConstraints) {
    if (k->FCheck) {
      checks.Add(CheckEntry(k->FCheck.get(), k->FName.Str()));
      continue;
    }
    if (k->FPrimaryKey || k->FUnique || SameName(k->FForeignKeyTable.Str(), tableName)) continue;
    auto fk = std::make_unique<TzbSqlForeignKeyConstraint>();
    fk->FName = k->FName.Str();
    fk->FUpdateAction = k->FUpdateAction;
    fk->FDeleteAction = k->FDeleteAction;
    fk->FTableName = k->FForeignKeyTable.Str();
    TzbFastStringListIC referenced, local;
    for (int32_t i = 0; i < k->ColCount(); ++i) {
      const int32_t position = ConstraintColumn(fields, k->GetCol(i)->ColumnNameStr());
      // The type comes from the field list rather than from a column element, because the column
      // may stem from a LIKE source and have no element.
      fk->AddColumn(position, fields.GetField(position)->FieldType);
      local.Add(TrimBlanks(k->GetCol(i)->ColumnNameStr()));
    }
    for (int32_t i = 0; i < k->ForeignColCount(); ++i) referenced.Add(k->GetForeignCol(i)->ColumnNameStr());
    fk->FIndexName = target->IndexNameFromColumnList(fk->FTableName, tableName, referenced,
                                                     k->ForeignColCount() > 0 ? 0 : k->ColCount(), nullptr,
                                                     fk.get(), local, TableNameLocation());
    for (int32_t i = 0; i < k->ForeignColCount(); ++i) fk->AddForeignColumnName(k->GetForeignCol(i)->ColumnNameStr());
    foreignKeys.push_back(std::move(fk));
  }
  std::vector<std::unique_ptr<TzbSqlALTERTABLE>> deferred = SelfReferences();

  // Plain pointers for the call; foreignKeys keeps ownership and must live until CreateTable
  // returns.
  std::vector<TzbSqlForeignKeyConstraint*> foreignKeyList;
  for (const auto& fk : foreignKeys) foreignKeyList.push_back(fk.get());
  // Null when the statement sets no default compare flags; each flag argument is then passed as
  // false.
  const TzbSqlCompareFlags* flags = FDefaultCompareFlags.get();
  target->CreateTable(target, tableName, &fields, indexes, blockSize, FInitialSize, FGrowSize, FTableDescription.Str(),
                      FStorageEngine.Str(), FEncryptionEngine.Str(), FEncryptionKey.Str(), foreignKeyList,
                      static_cast<int32_t>(DefaultLocale()), DefaultCodepage(), FEncryptionKey.Str(), checks,
                      constraintNames, tsPersistent, flags && flags->FIgnoreSymbols, flags && flags->FIgnoreNonSpace,
                      flags && flags->FIgnoreWidth, flags && flags->FIgnoreKanaType, flags && flags->FUseStringSort);
  // The LIKE sources stay open while the table is created and are closed before the deferred
  // statements run.
  sources.clear();

  // A reference to the table itself can only be added now that the table exists.
  for (auto& alter : deferred) {
    alter->SetDatabase(own);
    alter->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  return 0;
}

// ALTER TABLE run: one change of one table per statement. The table is held
// by an exclusive open while it changes; each change is one restructure of
// the table proxy, after which the proxy is closed, so a step that follows
// another opens the table again. Everything that can refuse the statement
// (references from routines, views, triggers, keys and other tables, a
// second primary key, a missing master) is asked before the first
// restructure; a column added with a key or a foreign key that cannot be
// made after all is dropped again, so a failed statement leaves the table
// as it was.
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllList.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/routines/zbsqlRefersTo.h"

using namespace zbDataDefDetail;

namespace {

constexpr const char* kPrimaryKeyIndex = "$SQL$PRIMARYKEY$INDEX#";
constexpr const char* kUniqueKeyIndex = "$SQL$UNIQUE$INDEX#";
constexpr const char* kForeignKeyIndex = "$SQL$FOREIGNKEY$DETAIL$INDEX#";

std::string TrimBlanks(const std::string& aText) {
  const size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

bool ContainsText(const std::string& aText, const char* aPart) { return aText.find(aPart) != std::string::npos; }

void RaiseCode(uint32_t aCode) {
  if (aCode != 0) throw EzbSqlException(static_cast<int64_t>(aCode));
}

// The master table a foreign-key index names: the text after the first "$"
// that follows the "#" of "$SQL$FOREIGNKEY$DETAIL$INDEX#<n>$<master>".
std::string MasterOfForeignKeyIndex(const std::string& aIndexName) {
  const size_t hash = aIndexName.find('#', aIndexName.find(kForeignKeyIndex));
  const size_t dollar = hash == std::string::npos ? std::string::npos : aIndexName.find('$', hash);
  return dollar == std::string::npos ? std::string() : aIndexName.substr(dollar + 1);
}

// The altered table, open exclusively while the statement holds it.
class TAlteredTable {
 public:
  TAlteredTable(TzbSqlDatabaseProxy& aDatabase, std::string aName, std::string aLocation)
      : fDatabase(aDatabase), fName(std::move(aName)), fLocation(TrimBlanks(aLocation)) {}

  // The table opened again; the earlier proxy (closed by a restructure)
  // goes first, so that the exclusive open does not meet it.
  TzbSqlTableProxy& Open() {
    fTable.reset();
    fTable.reset(fDatabase.TableByName(nullptr, std::string(), fName, std::string(), somWriteExclusive, false));
    if (!fTable) TzbSqlNode::TableOpenError(fName, fLocation);
    return *fTable;
  }
  TzbSqlTableProxy& Get() { return fTable ? *fTable : Open(); }
  void Release() noexcept { fTable.reset(); }
  const std::string& Name() const noexcept { return fName; }

 private:
  TzbSqlDatabaseProxy& fDatabase;
  std::string fName;
  std::string fLocation;
  std::unique_ptr<TzbSqlTableProxy> fTable;
};

// Refuses the change aVerb ("dropped", "renamed", "recast") of column
// aColumn while a routine, view or trigger, a key of the table or another
// table refers to it.
void CheckColumnReferences(TzbSqlDatabaseProxy& aDatabase, TzbSqlTableProxy& aTable, const std::string& aTableName,
                           const std::string& aColumn, const char* aVerb) {
  TzbSqlRefersToSearch search;
  search.Name = aTableName;
  search.Column = aColumn;
  search.HasColumn = true;
  const std::string who = aTableName + "." + aColumn;
  if (TzbSqlPSMDictionary* routines = aDatabase.PsmDictionary())
    zbSqlRefuseWhenReferred(*routines, search, "column", who, aVerb);
  std::string key;
  if (aTable.AnyKeyRefersTo(aColumn, key))
    throw EzbInternalSQLException(
        std::string("The column \"%s\" cannot be ") + aVerb + ". It is referred to from the index \"%s\"",
        {aColumn, key});
  zbSqlRefuseWhenTableRefers(aDatabase, search, "column", who, aVerb);
}

// The same for renaming the table.
void CheckTableReferences(TzbSqlDatabaseProxy& aDatabase, const std::string& aTableName) {
  TzbSqlRefersToSearch search;
  search.Name = aTableName;
  zbSqlRefuseWhenAnyRefers(aDatabase, search, "table", aTableName, "renamed");
}

// A key segment over a column with the column's own collation.
TzbIndexFieldDef SegmentOf(TzbSqlFieldProxy& aField) {
  TzbLocaleDescriptor* locale = aField.GetLocaleDesc();
  return TzbIndexFieldDef(aField.Index(), false, false, locale ? locale->GetFlags() : 0u, aField.GetLocale(), nbTop);
}

}  // namespace

uint32_t TzbSqlALTERTABLE::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("ALTER TABLE not supported in no processing mode"));
  CheckDDLAllowed();
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy& target = *own->GetDatabase(DatabaseNameStr());
  const std::string tableName = FTableName.Str();
  const std::string location = FTableName.Location();
  TAlteredTable altered(target, tableName, location);
  altered.Open();
  const std::string column = FCol ? FCol->ColumnNameStr() : std::string();

  switch (FAlteration) {
    case saAdd: {
      if (!FElementToAdd) NotImplementedError(ClassName() + ".Execute without a column");
      const TzbSqlTableElement& e = *FElementToAdd;
      const std::string name = e.ColumnNameStr();
      TzbSqlTableProxy& table = altered.Get();
      // Everything the key and the foreign key need is asked first.
      if (e.FPrimaryKey && table.HasDefaultIndex())
        throw EzbInternalSQLException(std::string("Table %s already has a primary key"), {tableName});
      std::unique_ptr<TzbSqlForeignKeyConstraint> fk;
      if (e.FForeignKey) {
        fk = std::make_unique<TzbSqlForeignKeyConstraint>();
        fk->FName = e.FForeignConstraintName.Str();
        fk->FUpdateAction = e.FUpdateAction;
        fk->FDeleteAction = e.FDeleteAction;
        fk->FTableName = e.FForeignKeyTable.Str();
        // The new column comes after the present ones.
        fk->AddColumn(table.FieldCount(), e.FDataType);
        TzbFastStringListIC referenced, local;
        if (e.FForeignKeyColumn) referenced.Add(e.FForeignKeyColumn->ColumnNameStr());
        local.Add(name);
        const bool self = SameName(fk->FTableName, tableName);
        fk->FIndexName = target.IndexNameFromColumnList(fk->FTableName, tableName, referenced,
                                                        e.FForeignKeyColumn ? 0 : 1, self ? &table : nullptr,
                                                        fk.get(), local, location);
        if (e.FForeignKeyColumn) fk->AddForeignColumnName(e.FForeignKeyColumn->ColumnNameStr());
      }
      const TzbSqlCompareFlags* f = e.FCompareFlags.get();
      RaiseCode(table.AddField(name, e.FDataType, e.FSize, e.FDecimalPlaces, e.FIncStart, e.FIncStep,
                               e.FDescription.Str(), e.Locale(), e.Codepage(), e.FDefaultType,
                               e.GetActualDefaultValue(aContext), e.FRequired, f && f->FIgnoreSymbols,
                               f && f->FIgnoreNonSpace, f && f->FIgnoreWidth, f && f->FIgnoreKanaType,
                               f && f->FUseStringSort));
      if (!e.FPrimaryKey && !e.FUniqueKey && !fk) break;
      try {
        if (e.FPrimaryKey || e.FUniqueKey) {
          TzbSqlTableProxy& reopened = altered.Open();
          TzbSqlFieldProxy* field = reopened.FieldByName(name);
          if (!field) UnknownColumnError(name);
          const std::string index = e.FPrimaryKey ? std::string(kPrimaryKeyIndex)
                                                  : reopened.UniqueKeyName(kUniqueKeyIndex);
          reopened.AddIndex(index, idNull, e.FPrimaryKey, {SegmentOf(*field)}, std::string());
        }
        if (fk) {
          TzbSqlTableProxy& reopened = altered.Open();
          TzbSqlFieldProxy* field = reopened.FieldByName(name);
          if (!field) UnknownColumnError(name);
          fk->FColumns.front() = field->Index();
          reopened.AddForeignKeyConstraint(fk.get(), &reopened);
        }
      } catch (...) {
        // The column goes again with what was made for it; the first error
        // is the one told.
        try {
          altered.Open().DeleteField(name);
        } catch (...) {
        }
        throw;
      }
      break;
    }

    case saAlter: {
      TzbSqlTableProxy& table = altered.Get();
      if (FChangeName) {
        if (FAccessQualifier == aqRestrict) CheckColumnReferences(target, table, tableName, column, "renamed");
        RaiseCode(table.RenameField(column, FNewName.Str()));
      } else if (FChangeType) {
        if (FAccessQualifier == aqRestrict) CheckColumnReferences(target, table, tableName, column, "recast");
        std::unique_ptr<TzbLocaleDescriptor> locale;
        if (NewLocale() != 0 || NewCodePage() != 0 || FNewCompareFlags) {
          locale = std::make_unique<TzbLocaleDescriptor>(nullptr);
          locale->SetLocale(NewLocale());
          locale->SetOverrideStorageCodepage(static_cast<uint16_t>(NewCodePage()));
          if (const TzbSqlCompareFlags* f = FNewCompareFlags.get()) {
            locale->SetIgnoreKanaType(f->FIgnoreKanaType);
            locale->SetIgnoreNonSpace(f->FIgnoreNonSpace);
            locale->SetIgnoreSymbols(f->FIgnoreSymbols);
            locale->SetIgnoreWidth(f->FIgnoreWidth);
            locale->SetUseStringSort(f->FUseStringSort);
          }
        }
        RaiseCode(table.CastField(column, FNewDataType, FNewDecimalPlaces, FNewSize, locale.get(), FBestFit));
      } else if (FAddRequired) {
        RaiseCode(table.AlterRequiredConstraint(column, true));
      } else if (FDropRequired) {
        RaiseCode(table.AlterRequiredConstraint(column, false));
      } else if (FDropDefault) {
        RaiseCode(table.ClearDefaultValue(column));
      } else {
        switch (FDefaultType) {
          case dtNull: RaiseCode(table.ClearDefaultValue(column)); break;
          case dtLiteral: {
            auto* literal = dynamic_cast<TzbSqlLiteral*>(FDefaultValue.get());
            RaiseCode(literal ? table.SetDefaultValue(column, literal->GetValue(aContext))
                              : table.ClearDefaultValue(column));
            break;
          }
          default:
            RaiseCode(table.SetDefaultSpecial(column, FDefaultType == dtEmpty, FDefaultType == dtDate,
                                              FDefaultType == dtTime, FDefaultType == dtDateTime,
                                              FDefaultType == dtNewGuid, FDefaultType == dtCurrentUser));
        }
      }
      break;
    }

    case saDrop: {
      TzbSqlTableProxy& table = altered.Get();
      if (!table.FieldByName(column)) {
        if (!FCheckExists)
          throw EzbInternalSQLException(std::string("Column \"%s\".\"%s\" not found"), {table.Name(), column});
        break;
      }
      CheckColumnReferences(target, table, tableName, column, "dropped");
      const char* lastColumn = "The table descriptor requires a minimum of one column definition";
      uint32_t code = 0;
      try {
        code = table.DeleteField(column);
      } catch (const EzbBaseException& e) {
        // The dictionary refuses a table without columns before the
        // restructure starts.
        if (e.GetErrorCode() != zbErr::InvalidRecordStructure) throw;
        code = zbErr::InvalidRecordStructure;
      }
      if (code == zbErr::InvalidRecordStructure)
        throw EzbSqlException(static_cast<int64_t>(code), std::string(lastColumn));
      RaiseCode(code);
      break;
    }

    case saAddConstraint: {
      if (!FConstraintToAdd) NotImplementedError(ClassName() + ".Execute without a constraint");
      const TzbSqlTableConstraint& c = *FConstraintToAdd;
      TzbSqlTableProxy& table = altered.Get();
      auto fieldOf = [&](const std::string& aWritten) -> TzbSqlFieldProxy& {
        TzbSqlFieldProxy* field = table.FieldByName(TrimBlanks(aWritten));
        if (!field)
          throw EzbInternalSQLException(std::string("Column %s referenced in table constraint not found in table %s"),
                                        {aWritten, tableName});
        return *field;
      };
      if (c.FPrimaryKey || c.FUnique) {
        std::vector<TzbIndexFieldDef> segments;
        TzbFastStringListIC columns;
        for (int32_t i = 0; i < c.ColCount(); ++i) {
          const std::string written = c.GetCol(i)->ColumnNameStr();
          segments.push_back(SegmentOf(fieldOf(written)));
          columns.Add(TrimBlanks(written));
        }
        const std::string index = c.FPrimaryKey ? std::string(kPrimaryKeyIndex) : table.UniqueKeyName(kUniqueKeyIndex);
        table.CheckThatUniqueKeyDoesNotExist(segments);
        const std::string constraintName = c.FName.Str().empty() ? index : c.FName.Str();
        table.AddIndex(index, idNull, c.FPrimaryKey, segments, constraintName);
        altered.Release();
        if (c.FPrimaryKey) {
          try {
            altered.Open().EnsureRequired(columns);
          } catch (...) {
            try {
              altered.Open().DeleteIndex(index);
            } catch (...) {
            }
            throw;
          }
        }
      } else if (c.FCheck) {
        auto* condition = dynamic_cast<TzbSqlCondExp*>(c.FCheck.get());
        if (!condition || !condition->IsValidFilterStatement())
          throw EzbInternalSQLException(std::string("The check condition \"%s\" is invalid"), {c.FCheck->ToString()});
        table.AddCheckConstraint(c.FName.Str(), condition->ToString());
      } else {
        auto fk = std::make_unique<TzbSqlForeignKeyConstraint>();
        fk->FTableName = c.FForeignKeyTable.Str();
        fk->FName = c.FName.Str();
        fk->FUpdateAction = c.FUpdateAction;
        fk->FDeleteAction = c.FDeleteAction;
        TzbFastStringListIC referenced, local;
        for (int32_t i = 0; i < c.ColCount(); ++i) {
          TzbSqlFieldProxy& field = fieldOf(c.GetCol(i)->ColumnNameStr());
          fk->AddColumn(field.Index(), field.GetType());
          local.Add(TrimBlanks(c.GetCol(i)->ColumnNameStr()));
        }
        for (int32_t i = 0; i < c.ForeignColCount(); ++i) referenced.Add(c.GetForeignCol(i)->ColumnNameStr());
        fk->FIndexName = target.IndexNameFromColumnList(fk->FTableName, tableName, referenced,
                                                        c.ForeignColCount() > 0 ? 0 : c.ColCount(), &table,
                                                        fk.get(), local, location);
        for (int32_t i = 0; i < c.ForeignColCount(); ++i) fk->AddForeignColumnName(c.GetForeignCol(i)->ColumnNameStr());
        table.AddForeignKeyConstraint(fk.get(), &table);
      }
      break;
    }

    case saDropConstraint: {
      const std::string name = FConstraintToDrop.Str();
      if (name.empty()) throw EzbInternalSQLException(std::string("Name of constraint to drop cannot be blank"));
      TzbSqlTableProxy& table = altered.Get();
      if (table.DropCheckConstraintByName(name)) break;
      const std::string index = table.IndexExists(name) ? name : table.IndexNameByProperty(name, FCheckExists);
      if (index.empty()) break;
      auto checkReferences = [&](TzbSqlTableProxy& aTable) {
        std::string referrer;
        if (aTable.IndexHasReferences(index, referrer))
          throw EzbInternalSQLException(
              std::string("Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\""),
              {tableName, index, referrer});
      };
      if (ContainsText(index, kUniqueKeyIndex) || ContainsText(index, kPrimaryKeyIndex)) {
        checkReferences(table);
        if (table.IndexExists(index) || !FCheckExists) table.DeleteIndex(index);
      } else if (ContainsText(index, kForeignKeyIndex)) {
        const std::string master = MasterOfForeignKeyIndex(index);
        const bool self = SameName(master, tableName);
        // The master is held before either side changes.
        std::unique_ptr<TzbSqlTableProxy> masterTable;
        if (!self) {
          masterTable.reset(
              target.TableByName(nullptr, std::string(), master, std::string(), somWriteExclusive, false));
          if (!masterTable) TableOpenError(master, std::string());
        }
        table.RemoveConstraint(master, std::string(), index);
        TzbSqlTableProxy& reopened = altered.Open();
        if (reopened.IndexExists(index) || !FCheckExists) reopened.DeleteIndex(index);
        if (self)
          reopened.RemoveConstraint(tableName, index, std::string());
        else
          masterTable->RemoveConstraint(tableName, index, std::string());
      } else if (table.IndexExists(index)) {
        checkReferences(table);
        table.DeleteIndex(index);
      } else if (!FCheckExists) {
        throw EzbInternalSQLException(std::string("Invalid DROP CONSTRAINT statement"));
      }
      break;
    }

    case saSetColumnDescription:
      RaiseCode(altered.Get().SetColumnDescription(column, FColumnDescription.Str()));
      break;

    case saSetTableDescription:
      RaiseCode(altered.Get().SetDescription(FTableDescription.Str()));
      break;

    case saRenameTable: {
      altered.Release();
      if (FAccessQualifier == aqRestrict) CheckTableReferences(target, tableName);
      TzbAbstractDatabase* server = target.ServerDatabase();
      if (!server) NotImplementedError(ClassName() + ".Execute without a server database");
      return server->TableRename(tableName, FNewName.Str(), std::string());
    }
  }
  return 0;
}

// DROP TABLE: refused while something stored or another table refers to
// the table; its foreign keys and triggers go with it.
#include <memory>
#include <string>

#include "platform/zbFormat.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlRefersTo.h"
#include "sql/access/zbsqlTableProxy.h"

using namespace zbDataDefDetail;

namespace {

constexpr const char* kDetailIndexMark = "$SQL$FOREIGNKEY$DETAIL$INDEX#";

// A table proxy opened for the statement, freed on every path.
struct TTableFree {
  void operator()(TzbSqlTableProxy* aTable) const noexcept {
    aTable->SetOwner(nullptr);
    delete aTable;
  }
};
using TOpenTable = std::unique_ptr<TzbSqlTableProxy, TTableFree>;

TOpenTable OpenExclusive(TzbSqlDatabaseProxy& aDatabase, const std::string& aName) {
  return TOpenTable(aDatabase.TableByName(nullptr, "", aName, "", somWriteExclusive, false));
}

TOpenTable OpenExclusiveOrFail(TzbSqlDatabaseProxy& aDatabase, const std::string& aName) {
  TOpenTable table = OpenExclusive(aDatabase, aName);
  if (!table) TzbSqlNode::TableOpenError(aName, "");
  return table;
}

// The master table a foreign-key index of a detail table names: the text
// after the first "$" behind the mark's "#"; empty for any other index.
std::string MasterOfDetailIndex(const std::string& aIndexName) {
  const size_t mark = aIndexName.find(kDetailIndexMark);
  if (mark == std::string::npos) return {};
  const size_t dollar = aIndexName.find('$', mark + std::char_traits<char>::length(kDetailIndexMark));
  return dollar == std::string::npos ? std::string() : aIndexName.substr(dollar + 1);
}

}  // namespace

uint32_t TzbSqlDROPTABLE::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("DROP TABLE not supported in no processing mode"));
  CheckDDLAllowed();
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string name = FTableName.Str();
  if (FCheckExists && !target->TableExists(name)) return 0;

  // A local temporary table is the session's own: nothing stored refers to it.
  if (name.empty() || name[0] != '#') {
    TzbSqlRefersToSearch search;
    search.Name = name;
    zbSqlRefuseWhenAnyRefers(*target, search, "table", name, "dropped");
  }

  TOpenTable table = OpenExclusive(*target, name);
  if (!table) {
    const bool inUse = target->TableExists(name);
    const std::string database = DatabaseNameStr();
    if (target != own)
      throw EzbInternalSQLException(
          std::string(inUse ? "Can't DROP table. Unable to open table for exclusive use:\"%s\".\"%s\" %s"
                            : "Can't DROP table. No such table:\"%s\".\"%s\" %s"),
          {database, name, LocationStr()});
    throw EzbInternalSQLException(std::string(inUse ? "Can't DROP table. Unable to open table for exclusive use:\"%s\" %s"
                                                    : "Can't DROP table. No such table:\"%s\" %s"),
                                  {name, LocationStr()});
  }

  // Detach the foreign keys: a master keeps no reference to a table that is
  // gone, and a reference of the table to itself goes before the table.
  const int32_t indexCount = table->IndexCount();
  for (int32_t i = 0; i < indexCount; ++i) {
    const std::string index = table->IndexName(i);
    const std::string master = MasterOfDetailIndex(index);
    if (master.empty()) continue;
    if (SameName(master, name)) {
      table->RemoveConstraint(name, "", index);
      table.reset();
      table = OpenExclusiveOrFail(*target, name);
    } else {
      TOpenTable masterTable = OpenExclusiveOrFail(*target, master);
      masterTable->RemoveConstraint(name, index, "");
      masterTable.reset();
      OpenExclusiveOrFail(*target, master);
    }
  }
  table.reset();

  // The table's triggers go with it.
  if (TzbSqlPSMDictionary* routines = target->PsmDictionary()) {
    TzbSqlPSMDictionaryHold hold(*routines);
    const std::unique_ptr<TzbFastStringListIC> triggers = routines->TriggerListByTarget(name);
    for (int32_t i = 0; triggers && i < triggers->Count(); ++i)
      routines->TriggerResolver().DeleteTrigger(target, triggers->Strings(i));
  }

  target->DeleteTable(name);
  return 0;
}

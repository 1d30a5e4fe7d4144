// Catalogue tables of routines and assemblies: #PROCEDURES, #FUNCTIONS,
// #VIEWS and #TRIGGERS list the database's routine dictionary,
// #PROCEDURE_ARGUMENTS and #FUNCTION_ARGUMENTS the parameters of each
// stored procedure and function, #ASSEMBLIES and #ASSEMBLYFUNCTIONS the
// function libraries of the process-wide resolver hub. These tables do not
// walk the table list and take no name filter.
//
// Every call into the routine dictionary holds its lock. A routine whose
// record cannot be read (damaged, or dropped since the list was fetched)
// raises nothing: it shows Null where its record would have answered, so
// the other routines' rows are still read.
#include <memory>

#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// The default suits the columns declared 128 wide; a column of another width passes its own limit.
// The cut counts bytes.
Variant DicTablesRoutinesText(const std::string& aText, size_t aMax = 128) { return Variant(aText.substr(0, aMax)); }
Variant Number(int64_t aValue) { return Variant(aValue); }

// Removes spaces and control characters at both ends; a text of nothing else becomes empty. The
// casts to unsigned keep bytes of 0x80 and above.
std::string DicTablesRoutinesTrimmed(const std::string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return aText.substr(first, last - first);
}

// The three string types have a second SQL name, used when their decimals are 0; with other
// decimals, and for the remaining types, the main name is used. The enum value is the index into
// the table, so the two must keep the same order.
std::string SqlTypeName(TzbFieldType aType, int32_t aDecimals) {
  const TzbFieldTypeSqlName& names = zbFieldTypeSqlNames[static_cast<size_t>(aType)];
  const bool alt = aDecimals == 0 && (aType == zbtShortString || aType == zbtNullString || aType == zbtWideString);
  return alt ? names.AltSqlName : names.SqlName;
}

// A mode other than pmOut and pmInOut counts as "IN".
const char* ModeName(TzbSqlParmMode aMode) {
  switch (aMode) {
    case pmOut: return "OUT";
    case pmInOut: return "INOUT";
    default: return "IN";
  }
}

// The names of one kind, in the dictionary's order; none without a
// dictionary (or in dmDisabled, where its lists are empty).
std::vector<std::string> RoutineNames(TzbSqlPSMDictionary* aDictionary, TzbSqlRoutineKind aKind) {
  std::vector<std::string> names;
  // Tested before the hold, which needs a dictionary to lock.
  if (!aDictionary) return names;
  // Kept until the names are copied, so the list is taken and read under one lock.
  TzbSqlPSMDictionaryHold hold(*aDictionary);
  std::unique_ptr<TzbFastStringListIC> list = aDictionary->List(aKind);
  for (int i = 0; list && i < list->Count(); ++i) names.push_back(list->Strings(i));
  return names;
}

// The stored record of a routine read as a node of class T; nil when it is
// gone or holds no such node. The load is ended on every path.
template <class T>
std::unique_ptr<T> LoadRoutine(TzbSqlPSMDictionary& aDictionary, TzbSqlRoutineKind aKind, const std::string& aName) {
  // One hold spans beginning, reading and ending the load, so the dictionary stays locked between
  // them.
  TzbSqlPSMDictionaryHold hold(aDictionary);
  std::unique_ptr<TzbSqlNode> node;
  try {
    // The kinds other than Procedure and Function go to the trigger loader; views are not loaded
    // through here.
    std::unique_ptr<TStream> stream = aKind == TzbSqlRoutineKind::Procedure  ? aDictionary.ProcedureLoadBegin(aName)
                                      : aKind == TzbSqlRoutineKind::Function ? aDictionary.FunctionLoadBegin(aName)
                                                                             : aDictionary.TriggerLoadBegin(aName);
    // A failure in reading is caught inside, so that the load that was begun is still ended below.
    // The reader lives in this block and is gone before the stream is handed back.
    try {
      TzbSqlPSMReader reader(*stream);
      node = reader.ReadNode(nullptr);
    } catch (const Exception&) {
      node.reset();
    }
    // Must choose by the same kind as the beginning did; the stream is moved back to the
    // dictionary.
    if (aKind == TzbSqlRoutineKind::Procedure)
      aDictionary.ProcedureLoadEnd(std::move(stream));
    else if (aKind == TzbSqlRoutineKind::Function)
      aDictionary.FunctionLoadEnd(std::move(stream));
    else
      aDictionary.TriggerLoadEnd(std::move(stream));
  } catch (const EAbort&) {
    // Stands before the general handler so that an abort from beginning or ending the load reaches
    // the caller, while other exceptions there give nil.
    throw;
  } catch (const Exception&) {
    return nullptr;
  }
  // Tested while node still owns the tree, so a node of another class is freed on return; this
  // also covers a nil node.
  if (!dynamic_cast<T*>(node.get())) return nullptr;
  // Ownership passes from the general pointer to the typed one. The static cast is enough because
  // the test above has proved the class.
  return std::unique_ptr<T>(static_cast<T*>(node.release()));
}

// --- #PROCEDURES, #FUNCTIONS, #VIEWS ----------------------------------------------

class TzbSqlDicRoutineList : public TzbSqlDicTable {
 public:
  // The kind selects the routines and the prefix names the columns: "VIEW" gives VIEW_INDEX,
  // VIEW_NAME and so on.
  TzbSqlDicRoutineList(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, TzbSqlRoutineKind aKind, const char* aPrefix)
      : TzbSqlDicTable(aOwner, aDataBase), fKind(aKind) {
    const std::string prefix = aPrefix;
    AddColumn(0, zbtWord32, 4, prefix + "_INDEX");
    AddColumn(1, zbtWideString, 128, prefix + "_NAME");
    AddColumn(2, zbtWideString, 128, prefix + "_DESCRIPTION");
    AddColumn(3, zbtBlobWideMemo, 0, prefix + "_SOURCE");
    // Views alone get this column, so selector 4 is not a column of the other two tables.
    if (aKind == TzbSqlRoutineKind::View) AddColumn(4, zbtWideString, 128, "TABLE_SCHEMA");
  }

  bool First() override {
    RecID = 0;
    Nulled = false;
    RecIX = 0;
    // Names() returns a reference, so this replaces the kept list. The names then stay fixed until
    // the next First, and RecIX with them, even if routines are added or dropped.
    Names() = RoutineNames(DicDatabase()->PsmDictionary(), fKind);
    return !Names().empty();
  }
  bool Next() override {
    Nulled = false;
    // Parks RecIX one past the last name, where ColumnValue gives Null and a further Next fails
    // again. With 3 names RecIX goes 0, 1, 2 and then 3.
    if (RecIX + 1 >= static_cast<int32_t>(Names().size())) {
      RecIX = static_cast<int32_t>(Names().size());
      return false;
    }
    ++RecIX;
    ++RecID;
    return true;
  }

  Variant ColumnValue(int32_t aSelector) override {
    // Also covers an empty list, where RecIX is 0 but there is no name at that position.
    if (RecIX < 0 || RecIX >= static_cast<int32_t>(Names().size())) return Variant::Null();
    const std::string& name = Names()[static_cast<size_t>(RecIX)];
    switch (aSelector) {
      case 0: return Number(RecIX);
      case 1: return DicTablesRoutinesText(name);
      case 2:
      case 3: {
        std::string target, description;
        std::u16string source;
        bool stored = false;
        // The record is looked up when the column is read, not when the row is reached, so it
        // reflects the dictionary at that moment. The hold ends with this block; what follows
        // works on local copies.
        if (TzbSqlPSMDictionary* dictionary = DicDatabase()->PsmDictionary()) {
          TzbSqlPSMDictionaryHold hold(*dictionary);
          stored = dictionary->QueryInfo(fKind, name, target, description, source);
        }
        // Without a stored record the description is an empty text but the source is Null.
        if (aSelector == 2) return DicTablesRoutinesText(stored ? description : std::string());
        return stored ? Variant(zbUtf16ToUtf8(source)) : Variant::Null();
      }
      case 4: return DicTablesRoutinesText(DatabaseAlias());
      default: return Variant::Null();
    }
  }

  // Position in the name list, also shown as the index column; equal to the list's size once the
  // rows are exhausted.
  int32_t RecIX = 0;

 private:
  // Selects the list that belongs to this table's kind, with the view list as the remaining case.
  // First, Next and ColumnValue reach the names through it, so they work on the same list.
  std::vector<std::string>& Names() {
    return fKind == TzbSqlRoutineKind::Procedure ? ProcedureList
           : fKind == TzbSqlRoutineKind::Function ? FunctionList
                                                  : ViewList;
  }

  TzbSqlRoutineKind fKind;
};

class TzbSqlDicTableProcedures : public TzbSqlDicRoutineList {
  ZB_CLASS(TzbSqlDicTableProcedures, TzbSqlDicTable)

 public:
  TzbSqlDicTableProcedures(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicRoutineList(aOwner, aDataBase, TzbSqlRoutineKind::Procedure, "PROCEDURE") {}
};

class TzbSqlDicTableFunctions : public TzbSqlDicRoutineList {
  ZB_CLASS(TzbSqlDicTableFunctions, TzbSqlDicTable)

 public:
  TzbSqlDicTableFunctions(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicRoutineList(aOwner, aDataBase, TzbSqlRoutineKind::Function, "FUNCTION") {}
};

class TzbSqlDicTableViews : public TzbSqlDicRoutineList {
  ZB_CLASS(TzbSqlDicTableViews, TzbSqlDicTable)

 public:
  TzbSqlDicTableViews(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicRoutineList(aOwner, aDataBase, TzbSqlRoutineKind::View, "VIEW") {}
};

// --- #TRIGGERS -----------------------------------------------------------------------

class TzbSqlDicTableTriggers : public TzbSqlDicTable {
  ZB_CLASS(TzbSqlDicTableTriggers, TzbSqlDicTable)

 public:
  // The columns draw on three sources: the name list, the record's information queried at each
  // read, and the node tree loaded when the row is reached.
  TzbSqlDicTableTriggers(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "TRIGGER_INDEX");
    AddColumn(1, zbtWideString, 128, "TRIGGER_NAME");
    AddColumn(2, zbtWideString, 128, "TRIGGER_TARGET");
    AddColumn(3, zbtWideString, 128, "TRIGGER_DESCRIPTION");
    AddColumn(4, zbtWideString, 128, "TRIGGER_DATABASEALIAS");
    AddColumn(5, zbtBlobWideMemo, 0, "TRIGGER_SOURCE");
    // Conditions and column lists of any length, also in the cache.
    AddColumn(6, zbtBlobWideMemo, 0, "TRIGGER_CONDITION");
    AddColumn(7, zbtBlobWideMemo, 0, "TRIGGER_FOR_UPDATE_OF_COLUMN_LIST");
    AddColumn(8, zbtWideString, 128, "TRIGGER_TIMING");
    AddColumn(9, zbtWideString, 128, "TRIGGER_EVENTS");
    AddColumn(10, zbtWideString, 128, "TRIGGER_NEW_REF");
    AddColumn(11, zbtWideString, 128, "TRIGGER_OLD_REF");
    AddColumn(12, zbtWideString, 128, "TRIGGER_FOR_EACH");
  }

  bool First() override {
    RecID = 0;
    Nulled = false;
    RecIX = 0;
    // The tree of an earlier pass must not survive into this one, since LoadTrigger can return
    // without setting a new one.
    CurTrig.reset();
    TriggerList = RoutineNames(DicDatabase()->PsmDictionary(), TzbSqlRoutineKind::Trigger);
    if (TriggerList.empty()) return false;
    // The outcome is not checked: a trigger whose record does not load keeps its row, and CurTrig
    // stays nil.
    LoadTrigger();
    return true;
  }
  bool Next() override {
    Nulled = false;
    // Done before the end test, so that no tree is kept past the last row either.
    CurTrig.reset();
    if (RecIX + 1 >= static_cast<int32_t>(TriggerList.size())) {
      RecIX = static_cast<int32_t>(TriggerList.size());
      return false;
    }
    ++RecIX;
    ++RecID;
    // Comes after RecIX has moved, because LoadTrigger takes the name at RecIX.
    LoadTrigger();
    return true;
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (RecIX < 0 || RecIX >= static_cast<int32_t>(TriggerList.size())) return Variant::Null();
    const std::string& name = TriggerList[static_cast<size_t>(RecIX)];
    switch (aSelector) {
      case 0: return Number(RecIX);
      case 1: return DicTablesRoutinesText(name);
      case 2:
      case 3:
      // These three come from the stored information rather than the node tree, so they can answer
      // even when the tree did not load.
      case 5: {
        std::string target, description;
        std::u16string source;
        bool stored = false;
        if (TzbSqlPSMDictionary* dictionary = DicDatabase()->PsmDictionary()) {
          TzbSqlPSMDictionaryHold hold(*dictionary);
          stored = dictionary->TriggerQueryInfo(name, target, description, source);
        }
        // The source of a trigger without a record is Null, while its target and description are
        // empty texts.
        if (aSelector == 5) return stored ? Variant(zbUtf16ToUtf8(source)) : Variant::Null();
        if (!stored) return DicTablesRoutinesText(std::string());
        return DicTablesRoutinesText(aSelector == 2 ? target : description);
      }
      case 4: return DicTablesRoutinesText(DatabaseAlias());
      // The same for each trigger, whatever its record holds, and given even when the tree is nil.
      case 12: return Variant("ROW");
      default: break;
    }
    // From here on the selectors need the node tree; without it columns 6 to 11 are Null.
    if (!CurTrig) return Variant::Null();
    switch (aSelector) {
      // Written out from the condition's nodes, not cut from the stored source; a trigger without
      // a condition gives Null. Not shortened to 128, as the column is a memo.
      case 6: return CurTrig->FTriggerCond ? Variant(DicTablesRoutinesTrimmed(CurTrig->FTriggerCond->ToString())) : Variant::Null();
      case 7:
        return CurTrig->FUpdateColumnList ? Variant(DicTablesRoutinesTrimmed(CurTrig->FUpdateColumnList->ToString())) : Variant::Null();
      // A type other than ttAfter shows as "BEFORE".
      case 8: return Variant(CurTrig->FTriggerType == ttAfter ? "AFTER" : "BEFORE");
      case 9: {
        std::string events;
        // The events are single bits, so a trigger may name several, in this fixed order. With the
        // insert and delete bits set the text is "INSERT DELETE ", its trailing space included;
        // with none of the three it is empty.
        if (CurTrig->FTriggerIntercept & (1u << tiInsert)) events += "INSERT ";
        if (CurTrig->FTriggerIntercept & (1u << tiUpdate)) events += "UPDATE ";
        if (CurTrig->FTriggerIntercept & (1u << tiDelete)) events += "DELETE ";
        return Variant(events);
      }
      case 10: return DicTablesRoutinesText(CurTrig->FNewAlias.Str());
      case 11: return DicTablesRoutinesText(CurTrig->FOldAlias.Str());
      default: return Variant::Null();
    }
  }

  int32_t RecIX = 0;
  // The trigger at RecIX as its node tree; nil when its record did not load.
  std::unique_ptr<TzbSqlCREATETRIGGER> CurTrig;

 private:
  // Leaves CurTrig untouched when there is no dictionary, so callers reset it first; First and
  // Next both do.
  void LoadTrigger() {
    TzbSqlPSMDictionary* dictionary = DicDatabase()->PsmDictionary();
    if (!dictionary) return;
    CurTrig = LoadRoutine<TzbSqlCREATETRIGGER>(*dictionary, TzbSqlRoutineKind::Trigger,
                                               TriggerList[static_cast<size_t>(RecIX)]);
  }
};

// --- #PROCEDURE_ARGUMENTS and #FUNCTION_ARGUMENTS ----------------------------------

// One row: a parameter, or a function's result. The routines are read at
// First, each under the dictionary's lock, and their rows kept, so a row is
// whole however the dictionary changes meanwhile.
struct TzbSqlDicArgumentRow {
  // Position of the routine in the name list, the same for all rows of one routine.
  int32_t RoutineIndex = 0;
  std::string RoutineName;
  // False when the record did not load; the columns after index and name are then Null.
  bool Loaded = false;
  // Marks the row of a function's return value, which has no argument index or name.
  bool Result = false;
  // Counts the parameters from 0; the result row is not counted.
  int32_t ArgIX = 0;
  std::string Name, Type, Kind;
  int32_t Units = 0, Decimals = 0;
};

class TzbSqlDicArgumentTable : public TzbSqlDicTable {
 public:
  TzbSqlDicArgumentTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, const char* aPrefix)
      : TzbSqlDicTable(aOwner, aDataBase) {
    const std::string prefix = aPrefix;
    AddColumn(0, zbtWord32, 4, prefix + "_INDEX");
    AddColumn(1, zbtWideString, 128, prefix + "_NAME");
    AddColumn(2, zbtWord32, 4, prefix + "_ARGUMENT_INDEX");
    AddColumn(3, zbtWideString, 128, prefix + "_ARGUMENT_NAME");
    AddColumn(4, zbtWideString, 128, prefix + "_ARGUMENT_TYPE");
    AddColumn(5, zbtWideString, 128, prefix + "_ARGUMENT_KIND");
    AddColumn(6, zbtWord32, 4, prefix + "_ARGUMENT_UNITS");
    AddColumn(7, zbtWord32, 4, prefix + "_ARGUMENT_DECIMALS");
  }

  bool First() override {
    RecID = 0;
    Nulled = false;
    fRow = 0;
    // Emptied here because LoadRows just appends; without it a second First would add the rows
    // again.
    fRows.clear();
    LoadRows();
    return !fRows.empty();
  }
  bool Next() override {
    Nulled = false;
    // Parks fRow one past the last row, so that ColumnValue gives Null and Next keeps failing.
    if (fRow + 1 >= static_cast<int32_t>(fRows.size())) {
      fRow = static_cast<int32_t>(fRows.size());
      return false;
    }
    ++fRow;
    ++RecID;
    return true;
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (fRow < 0 || fRow >= static_cast<int32_t>(fRows.size())) return Variant::Null();
    const TzbSqlDicArgumentRow& row = fRows[static_cast<size_t>(fRow)];
    // Index and name come before the Loaded test, so a function that could not be read can still
    // be identified in its row.
    if (aSelector == 0) return Number(row.RoutineIndex);
    if (aSelector == 1) return DicTablesRoutinesText(row.RoutineName);
    if (!row.Loaded) return Variant::Null();
    switch (aSelector) {
      // Without the Result test the result row would show its default ArgIX of 0 and look like the
      // first parameter.
      case 2: return row.Result ? Variant::Null() : Number(row.ArgIX);
      case 3: return row.Result ? Variant::Null() : DicTablesRoutinesText(row.Name);
      case 4: return DicTablesRoutinesText(row.Type);
      case 5: return DicTablesRoutinesText(row.Kind);
      case 6: return Number(row.Units);
      case 7: return Number(row.Decimals);
      default: return Variant::Null();
    }
  }

 protected:
  // Called from First with fRows empty; must append the rows in the order in which they are to be
  // read.
  virtual void LoadRows() = 0;
  // The rows of a routine's parameters.
  template <class TRoutine>
  void AddParameters(int32_t aIndex, const std::string& aName, TRoutine& aRoutine, int32_t aCount) {
    // The count is passed in because procedures and functions give it by methods of different
    // names, while GetParm is common to both.
    for (int32_t i = 0; i < aCount; ++i) {
      // What the row needs is copied out of the parameter, as the routine's tree is freed before
      // the rows are read.
      const TzbSqlParmDef& parm = *aRoutine.GetParm(i);
      TzbSqlDicArgumentRow row;
      row.RoutineIndex = aIndex;
      row.RoutineName = aName;
      row.Loaded = true;
      row.ArgIX = i;
      row.Name = parm.NameStr;
      // The decimals are passed too, since they decide between the two names of the string types.
      row.Type = SqlTypeName(parm.DataType, parm.Decimals);
      row.Kind = ModeName(parm.Mode);
      row.Units = parm.Size;
      row.Decimals = parm.Decimals;
      fRows.push_back(std::move(row));
    }
  }

  std::vector<TzbSqlDicArgumentRow> fRows;
  int32_t fRow = 0;
};

class TzbSqlDicTableProcedureArgs : public TzbSqlDicArgumentTable {
  ZB_CLASS(TzbSqlDicTableProcedureArgs, TzbSqlDicTable)

 public:
  TzbSqlDicTableProcedureArgs(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicArgumentTable(aOwner, aDataBase, "PROCEDURE") {}

 protected:
  // A procedure without parameters, or whose record does not load, gives
  // no row.
  void LoadRows() override {
    TzbSqlPSMDictionary* dictionary = DicDatabase()->PsmDictionary();
    // May be called with a nil dictionary; the list is then empty and the loop below does not
    // reach the dereference.
    ProcedureList = RoutineNames(dictionary, TzbSqlRoutineKind::Procedure);
    for (size_t SPIX = 0; SPIX < ProcedureList.size(); ++SPIX) {
      std::unique_ptr<TzbSqlCREATEPROC> CurProc =
          LoadRoutine<TzbSqlCREATEPROC>(*dictionary, TzbSqlRoutineKind::Procedure, ProcedureList[SPIX]);
      // The index is the position in the name list, not a count of the routines that gave rows: if
      // the second of three does not load, the rows carry indexes 0 and 2.
      if (CurProc)
        AddParameters(static_cast<int32_t>(SPIX), ProcedureList[SPIX], *CurProc, CurProc->ProcParmCount());
    }
  }
};

class TzbSqlDicTableFunctionArgs : public TzbSqlDicArgumentTable {
  ZB_CLASS(TzbSqlDicTableFunctionArgs, TzbSqlDicTable)

 public:
  TzbSqlDicTableFunctionArgs(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicArgumentTable(aOwner, aDataBase, "FUNCTION") {}

 protected:
  // Every function gives its result row first, also without parameters; a
  // function whose record does not load gives only that row, Null but for
  // its position and name.
  void LoadRows() override {
    TzbSqlPSMDictionary* dictionary = DicDatabase()->PsmDictionary();
    FunctionList = RoutineNames(dictionary, TzbSqlRoutineKind::Function);
    for (size_t SFIX = 0; SFIX < FunctionList.size(); ++SFIX) {
      // The reference holds throughout the pass because the loop does not change FunctionList.
      const std::string& name = FunctionList[SFIX];
      std::unique_ptr<TzbSqlCREATEFUNC> CurFunc =
          LoadRoutine<TzbSqlCREATEFUNC>(*dictionary, TzbSqlRoutineKind::Function, name);
      TzbSqlDicArgumentRow result;
      result.RoutineIndex = static_cast<int32_t>(SFIX);
      result.RoutineName = name;
      result.Result = true;
      // When the record did not load, Loaded stays false and the defaults of the remaining fields
      // are not shown.
      if (CurFunc) {
        result.Loaded = true;
        result.Type = ResultType(*CurFunc);
        result.Kind = "RESULT";
        result.Units = CurFunc->ReturnSize();
        result.Decimals = CurFunc->ReturnDecimals();
      }
      // Added before the parameters, so a function with two parameters gives the result row, then
      // argument 0, then argument 1.
      fRows.push_back(std::move(result));
      if (CurFunc) AddParameters(static_cast<int32_t>(SFIX), name, *CurFunc, CurFunc->ParmCount());
    }
  }

 private:
  // Asked first whether it returns a table, whatever the return type says. Only an explicit type
  // has a name to look up; a type taken from an argument is described in words.
  static std::string ResultType(TzbSqlCREATEFUNC& aFunction) {
    if (aFunction.ReturnsTable()) return "<TABLE>";
    switch (aFunction.ReturnTypeType()) {
      case rttExplicit: return SqlTypeName(aFunction.ReturnType(), aFunction.ReturnDecimals());
      case rttAsArg1x: return "<as first argument>";
      case rttAsArg2x: return "<as second argument>";
      case rttCursor: return "<TABLE>";
      default: return "<Unknown>";
    }
  }
};

// --- #ASSEMBLIES and #ASSEMBLYFUNCTIONS ---------------------------------------------

// What the tables show of the process-wide hub's function storages, copied
// at First under the hub's lock: a library removed while the table is read
// leaves no dangling row.
class TzbSqlDicHubTable : public TzbSqlDicTable {
 public:
  using TzbSqlDicTable::TzbSqlDicTable;

  bool First() override {
    RecID = 0;
    Nulled = false;
    RecIX = 0;
    // Replaces the list of the previous pass, so the row count on the next line belongs to the
    // fresh copy.
    Collect();
    return RecIX < RowCountOfList();
  }
  bool Next() override {
    Nulled = false;
    // Moves RecIX to the row count at the end, which makes OnRow false and further calls fail.
    if (RecIX + 1 >= RowCountOfList()) {
      RecIX = RowCountOfList();
      return false;
    }
    ++RecIX;
    ++RecID;
    return true;
  }

  int32_t RecIX = 0;

 protected:
  // Must clear its list before filling it, as First does not, and must copy values instead of
  // keeping references to a storage.
  virtual void Collect() = 0;
  virtual int32_t RowCountOfList() const = 0;
  // An empty list fails here as well, since RecIX 0 is then not below the count.
  bool OnRow() const { return RecIX >= 0 && RecIX < RowCountOfList(); }

  // Each function storage of the hub, in the hub's order.
  static void IterateStorages(const std::function<void(TzbBaseFunctionStorage&)>& aVisit) {
    // Resolvers that are not function storages are skipped by the cast. The visitor runs during
    // the hub's iteration, so the reference it gets is meant for that call alone.
    zbSqlServerWideResolverHub()->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
      if (auto* storage = dynamic_cast<TzbBaseFunctionStorage*>(aResolver)) aVisit(*storage);
    });
  }
};

class TzbSqlDicTableAssemblies : public TzbSqlDicHubTable {
  ZB_CLASS(TzbSqlDicTableAssemblies, TzbSqlDicTable)

 public:
  TzbSqlDicTableAssemblies(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicHubTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "METATABLE_INDEX");
    AddColumn(1, zbtWideString, 128, "ASSEMBLY_NAME");
    // The widths here, 32 for the type and 1024 for the location, are the limits ColumnValue
    // passes when it cuts those texts; change them together.
    AddColumn(2, zbtWideString, 32, "ASSEMBLY_TYPE");
    AddColumn(3, zbtWideString, 1024, "ASSEMBLY_LOCATION");
    AddColumn(4, zbtBoolean, 0, "ASSEMBLY_UNLOADABLE");
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    const TAssembly& assembly = fAssemblies[static_cast<size_t>(RecIX)];
    switch (aSelector) {
      case 0: return Number(RecIX);
      case 1: return DicTablesRoutinesText(assembly.Name);
      case 2: return DicTablesRoutinesText(assembly.Type, 32);
      case 3: return DicTablesRoutinesText(assembly.Location, 1024);
      case 4: return Variant(assembly.CanRemove);
      default: return Variant::Null();
    }
  }

 protected:
  // A name already listed (ignoring case) is not listed again.
  void Collect() override {
    fAssemblies.clear();
    IterateStorages([&](TzbBaseFunctionStorage& aStorage) {
      const std::string name = aStorage.SqlName();
      // The return leaves the visitor for this storage and the iteration goes on with the next.
      // The first storage of a name wins: after "Math", a later "MATH" is dropped together with
      // its type and location.
      for (const TAssembly& listed : fAssemblies)
        if (zbCompareTextAscii(listed.Name, name) == 0) return;
      // The values follow the order of the fields in TAssembly, which an added or moved field must
      // respect.
      fAssemblies.push_back({name, aStorage.FunctionTypeStr(), aStorage.StorageInfo(), aStorage.CanRemove()});
    });
  }
  int32_t RowCountOfList() const override { return static_cast<int32_t>(fAssemblies.size()); }

 private:
  struct TAssembly {
    std::string Name, Type, Location;
    bool CanRemove = false;
  };
  std::vector<TAssembly> fAssemblies;
};

class TzbSqlDicTableAssemblyFunctions : public TzbSqlDicHubTable {
  ZB_CLASS(TzbSqlDicTableAssemblyFunctions, TzbSqlDicTable)

 public:
  TzbSqlDicTableAssemblyFunctions(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicHubTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "METATABLE_INDEX");
    AddColumn(1, zbtWideString, 128, "ASSEMBLY_NAME");
    AddColumn(2, zbtWideString, 128, "ASSEMBLY_FUNCTION_NAME");
    AddColumn(3, zbtBoolean, 0, "ASSEMBLY_FUNCTION_ENABLED");
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    const TFunction& function = fFunctions[static_cast<size_t>(RecIX)];
    switch (aSelector) {
      case 0: return Number(RecIX);
      case 1: return DicTablesRoutinesText(function.Assembly);
      case 2: return DicTablesRoutinesText(function.Name);
      case 3: return Variant(function.Enabled);
      default: return Variant::Null();
    }
  }

 protected:
  void Collect() override {
    fFunctions.clear();
    IterateStorages([&](TzbBaseFunctionStorage& aStorage) {
      // Taken once for each storage and repeated in its functions' rows. Names are not compared
      // here, so two storages of the same name both list their functions, although #ASSEMBLIES
      // shows that name once.
      const std::string assembly = aStorage.SqlName();
      aStorage.IterateFunctions([&](TzbAbstractSqlFunction* aFunction) {
        // A nil function is passed over. Name and enabled state are copied as they are during
        // First; later changes show after the next First.
        if (aFunction) fFunctions.push_back({assembly, aFunction->FunctionName(), aFunction->Enabled()});
      });
    });
  }
  int32_t RowCountOfList() const override { return static_cast<int32_t>(fFunctions.size()); }

 private:
  // The assembly's name is kept in each row, so that a row needs no link back to its storage.
  struct TFunction {
    std::string Assembly, Name;
    bool Enabled = false;
  };
  std::vector<TFunction> fFunctions;
};

}  // namespace

// These functions are the way in from outside, as the classes above sit in an unnamed namespace.
TzbSqlDicTable* zbNewSqlDicTableProcedures(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableProcedures>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableFunctions(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableFunctions>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableViews(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableViews>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableTriggers(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableTriggers>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableProcedureArgs(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableProcedureArgs>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableFunctionArgs(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableFunctionArgs>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableAssemblies(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableAssemblies>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableAssemblyFunctions(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableAssemblyFunctions>(aOwner, aDataBase);
}

// DROP ROUTINE, PROCEDURE and FUNCTION, and DROP TRIGGER: their nodes and
// their runs. A routine that another stored object still refers to is kept
// unless CASCADE is written; a trigger's table is held exclusively while the
// trigger goes, so no cursor of the table keeps firing a removed trigger.
#include <memory>

#include "foundation/zbllStreams.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/routines/zbsqlRefersTo.h"

using namespace zbDataDefDetail;

namespace {

// Runs DROP for routines and triggers, and copies, compares, stores and prints their nodes. Both
// Execute methods find the routine dictionary through RoutinesOf, hold it until they return, look
// the object up, check its owner and then delete it through a resolver of the dictionary. With
// FCheckExists a missing object ends the run quietly instead of throwing. LoadFromStream has to
// read the fields in the order SaveToStream writes them, and that order differs between the two
// nodes.
void RefuseInNoProcessingMode(const char* aStatement) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string(aStatement) + " not supported in no processing mode");
}

// The routine dictionary of the database the statement names.
TzbSqlPSMDictionary& RoutinesOf(TzbSqlRootNode& aNode, const std::string& aDatabaseName,
                                TzbSqlDatabaseProxy*& aDatabase) {
  TzbSqlDatabaseProxy* own = aNode.Database();
  if (!own) TzbSqlNode::NotImplementedError(aNode.ClassName() + ".Execute without a database");
  // The caller receives the database through aDatabase, because the resolvers need it along with
  // the dictionary.
  aDatabase = own->GetDatabase(aDatabaseName);
  TzbSqlPSMDictionary* routines = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  return *routines;
}

}  // namespace

// --- TzbSqlDROPROUTINE -------------------------------------------------------

std::string TzbSqlDROPROUTINE::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

bool TzbSqlDROPROUTINE::InsideProcedureNamed(const std::string& aName) const {
  const std::string enclosing = zbSqlEnclosingProcedureName(*this);
  // Outside a procedure the enclosing name is empty, and the statement then counts as inside none.
  return !enclosing.empty() && SameName(enclosing, aName);
}

void TzbSqlDROPROUTINE::CheckRoutineReferences(TzbSqlPSMDictionary& aRoutines, const std::string& aName) const {
  // FRestrict false is the CASCADE case: the search is skipped and referrers do not stop the drop.
  if (!FRestrict) return;
  TzbSqlRefersToSearch search;
  search.Name = aName;
  // The routine's own recursive calls, and the calls of the procedure this
  // statement runs in, do not keep it; every other referrer does.
  search.Skip = [&](const TzbSqlReferrer& aReferrer) {
    // The kind is tested as well as the name, so a trigger that happens to share the routine's
    // name still counts as a referrer.
    if (aReferrer.Kind == TzbSqlRoutineKind::Function || aReferrer.Kind == TzbSqlRoutineKind::Procedure) {
      if (SameName(aReferrer.Name, aName)) return true;
    }
    return aReferrer.Kind == TzbSqlRoutineKind::Procedure && InsideProcedureNamed(aReferrer.Name);
  };
  zbSqlRefuseWhenReferred(aRoutines, search, "routine", aName, "dropped");
}

uint32_t TzbSqlDROPROUTINE::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("DROP ROUTINE/PROCEDURE/FUNCTION");
  const std::string name = RoutineNameStr();
  TzbSqlDatabaseProxy* database = nullptr;
  TzbSqlPSMDictionary& routines = RoutinesOf(*this, DatabaseNameStr(), database);
  TzbSqlPSMDictionaryHold hold(routines);
  // The function is looked for first, and a procedure only if none was found. When the type is
  // rtAny and both exist under the name, the function is dropped and the procedure stays.
  const bool function = FRoutineType != rtProcedure && routines.FunctionExists(name);
  const bool procedure = !function && FRoutineType != rtFunction && routines.ProcedureExists(name);
  if (function || procedure) {
    // Ownership and references are both checked before the deletion, so a refusal leaves the
    // routine as it was.
    zbSqlCheckStoredCodeOwner(Database(), routines, function ? TzbSqlRoutineKind::Function : TzbSqlRoutineKind::Procedure,
                              name, function ? "function" : "procedure");
    CheckRoutineReferences(routines, name);
    try {
      if (function)
        routines.StoredProcsResolver().DeleteFunction(database, name);
      else
        routines.StoredProcsResolver().DeleteProcedure(database, name);
      return 0;
    } catch (...) {
      // Each session's dictionary has a lock of its own: another session may
      // have dropped the routine since the test. Then it does not exist.
      if (function ? routines.FunctionExists(name) : routines.ProcedureExists(name)) throw;
    }
  }
  // Reached when nothing was found, and also when the deletion failed because the routine had
  // vanished in the meantime; both are treated as a missing routine.
  if (FCheckExists) return 0;
  switch (FRoutineType) {
    case rtProcedure: throw EzbSqlPSMException("No procedure found with the name \"%s\"", {name});
    case rtFunction: throw EzbSqlPSMException("No function found with the name \"%s\"", {name});
    case rtAny: break;
  }
  throw EzbSqlPSMException("No routine found with the name \"%s\"", {name});
}

// The cast comes first, so the source is taken as this node type before any field is changed.
void TzbSqlDROPROUTINE::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPROUTINE>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FRoutineName, source.FRoutineName);
  CopyName(FDatabaseName, source.FDatabaseName);
  FCheckExists = source.FCheckExists;
  FRestrict = source.FRestrict;
  FRoutineType = source.FRoutineType;
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPROUTINE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPROUTINE>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlDROPROUTINE::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPROUTINE*>(aNode);
  // The database is compared by what DatabaseNameStr returns, the same value SaveToStream writes,
  // rather than by the name field alone.
  return o && SameName(FRoutineName, o->FRoutineName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         FCheckExists == o->FCheckExists && FRoutineType == o->FRoutineType && FRestrict == o->FRestrict;
}

void TzbSqlDROPROUTINE::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FDatabaseName);
  ReadName(aReader, FRoutineName);
  FCheckExists = aReader.ReadBool();
  FRestrict = aReader.ReadBool();
  // Streams before version 2 hold no routine type, so nothing may be read for it; such a statement
  // becomes rtAny and looks for both kinds.
  FRoutineType = aReader.Version() >= 2 ? ReadEnum(aReader, rtFunction) : rtAny;
}

void TzbSqlDROPROUTINE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The order is database, routine, the two flags, then the type. The type comes last, so older
  // streams simply end before it.
  aWriter.WriteLString(DatabaseNameStr());
  WriteName(aWriter, FRoutineName);
  aWriter.WriteBool(FCheckExists);
  aWriter.WriteBool(FRestrict);
  aWriter.WriteInt(FRoutineType);
}

std::string TzbSqlDROPROUTINE::ToString() const {
  const std::string database = DatabaseNameStr();
  return "DROP ROUTINE " + (database.empty() ? std::string() : database + ".") + RoutineNameStr() +
         (FCheckExists ? " IF EXISTS" : "");
}

// --- TzbSqlDROPTRIGGER -------------------------------------------------------

std::string TzbSqlDROPTRIGGER::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

uint32_t TzbSqlDROPTRIGGER::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("DROP TRIGGER");
  const std::string name = TriggerNameStr();
  TzbSqlDatabaseProxy* database = nullptr;
  TzbSqlPSMDictionary& routines = RoutinesOf(*this, DatabaseNameStr(), database);
  // The dictionary first, then the table without waiting: CREATE TRIGGER
  // takes them the other way round and waits for the dictionary.
  TzbSqlPSMDictionaryHold hold(routines);
  std::string target, description;
  std::u16string source;
  // The lookup also yields the table the trigger belongs to, which the exclusive open below needs.
  if (!routines.TriggerQueryInfo(name, target, description, source)) {
    if (FCheckExists) return 0;
    throw EzbSqlPSMException("Unknown trigger:%s", {name});
  }
  zbSqlCheckStoredCodeOwner(Database(), routines, TzbSqlRoutineKind::Trigger, name, "trigger");
  // A trigger whose table is gone is dropped without opening anything.
  std::unique_ptr<TzbSqlTableProxy> table;
  if (database->TableExists(target)) {
    // The table is opened before the trigger is deleted, so if it cannot be had exclusively the
    // trigger stays. Being declared after the hold, it is closed before the dictionary is
    // released.
    table.reset(database->TableByName(nullptr, "", target, "", somWriteExclusive, false));
    if (!table) TableOpenError(target, "");
  }
  routines.TriggerResolver().DeleteTrigger(database, name);
  return 0;
}

void TzbSqlDROPTRIGGER::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPTRIGGER>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FTriggerName, source.FTriggerName);
  CopyName(FDatabaseName, source.FDatabaseName);
  FCheckExists = source.FCheckExists;
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPTRIGGER::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPTRIGGER>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlDROPTRIGGER::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPTRIGGER*>(aNode);
  return o && SameName(FTriggerName, o->FTriggerName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         FCheckExists == o->FCheckExists;
}

void TzbSqlDROPTRIGGER::LoadFromStream(TzbSqlPSMReader& aReader) {
  // Trigger name first, then database: the reverse of the routine node, so the two readers cannot
  // be swapped or merged as they stand.
  ReadName(aReader, FTriggerName);
  ReadName(aReader, FDatabaseName);
  FCheckExists = aReader.ReadBool();
}

void TzbSqlDROPTRIGGER::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FTriggerName);
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteBool(FCheckExists);
}

std::string TzbSqlDROPTRIGGER::ToString() const { return "DROP TRIGGER " + TriggerNameStr(); }

namespace {
// These objects do their work in their constructors during static initialization; nothing else
// here mentions them.
TzbSqlNodeRegistration<TzbSqlDROPROUTINE> sRegDropRoutine;
TzbSqlNodeRegistration<TzbSqlDROPTRIGGER> sRegDropTrigger;
}  // namespace

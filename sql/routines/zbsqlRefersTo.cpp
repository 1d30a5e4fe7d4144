// The refers-to search over the routine dictionary's stored definitions.
#include "sql/routines/zbsqlRefersTo.h"

#include <memory>

#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "platform/zbClasses.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/access/zbsqlDatabaseProxy.h"

namespace {

// Searches stored definitions for references and turns a hit into an exception. A referrer's kind
// and name select a dictionary stream, the stream is read back into a definition node, and that
// node answers whether it names the thing searched for. The refusing functions pass the first hit
// on to one shared message builder. They return normally only when nothing refers, so a caller has
// to run them before it removes or changes anything.
std::unique_ptr<TStream> LoadBegin(TzbSqlPSMDictionary& aDictionary, TzbSqlRoutineKind aKind,
                                   const std::string& aName) {
  switch (aKind) {
    case TzbSqlRoutineKind::Procedure: return aDictionary.ProcedureLoadBegin(aName);
    case TzbSqlRoutineKind::Function: return aDictionary.FunctionLoadBegin(aName);
    case TzbSqlRoutineKind::View: return aDictionary.ViewLoadBegin(aName);
    case TzbSqlRoutineKind::Trigger: break;
  }
  // Trigger leaves the switch by break, so every path ends in a return.
  return aDictionary.TriggerLoadBegin(aName);
}

// A null node fails each cast too, so it counts as the wrong kind.
bool OfKind(TzbSqlNode* aNode, TzbSqlRoutineKind aKind) {
  switch (aKind) {
    case TzbSqlRoutineKind::Procedure: return dynamic_cast<TzbSqlCREATEPROC*>(aNode) != nullptr;
    case TzbSqlRoutineKind::Function: return dynamic_cast<TzbSqlCREATEFUNC*>(aNode) != nullptr;
    case TzbSqlRoutineKind::View: return dynamic_cast<TzbSqlCREATEVIEW*>(aNode) != nullptr;
    case TzbSqlRoutineKind::Trigger: break;
  }
  return dynamic_cast<TzbSqlCREATETRIGGER*>(aNode) != nullptr;
}

// The stored definition read back, freed by the caller; nil for a view that
// cannot be read when the search allows it.
std::unique_ptr<TzbSqlNode> ReadDefinition(TzbSqlPSMDictionary& aDictionary, const TzbSqlReferrer& aReferrer,
                                           bool aUnreadableViewIsNone) {
  // Opened ahead of the try, so an exception from LoadBegin goes straight to the caller, for a
  // view as well.
  std::unique_ptr<TStream> stream = LoadBegin(aDictionary, aReferrer.Kind, aReferrer.Name);
  std::unique_ptr<TzbSqlNode> node;
  try {
    TzbSqlPSMReader reader(*stream);
    node = reader.ReadNode(nullptr);
    // Thrown inside the try so that a record of another kind is handled just like one that fails
    // to read.
    if (!OfKind(node.get(), aReferrer.Kind)) throw EInvalidCast();
  } catch (...) {
    // The reader built on this stream was already destroyed when the try block unwound, so the
    // stream can go now.
    stream.reset();
    if (aUnreadableViewIsNone && aReferrer.Kind == TzbSqlRoutineKind::View) return nullptr;
    throw;
  }
  return node;
}

}  // namespace

// aFound is written only on a hit; on False it keeps what the caller had in it.
bool zbSqlFindReferrer(TzbSqlPSMDictionary& aDictionary, const TzbSqlRefersToSearch& aSearch,
                       TzbSqlReferrer& aFound) {
  static constexpr TzbSqlRoutineKind kOrder[] = {TzbSqlRoutineKind::Trigger, TzbSqlRoutineKind::Function,
                                                 TzbSqlRoutineKind::Procedure, TzbSqlRoutineKind::View};
  // Taken before the mode is looked at, so the mode, the name lists and the loads all fall under
  // one hold, which each return releases.
  TzbSqlPSMDictionaryHold hold(aDictionary);
  if (aDictionary.Mode() == dmDisabled) return false;
  for (const TzbSqlRoutineKind kind : kOrder) {
    // All names first: a load between two list reads would move the range.
    const std::unique_ptr<TzbFastStringListIC> names = aDictionary.List(kind);
    // A null list counts as having no names, and the search moves on to the next kind.
    for (int32_t i = 0; names && i < names->Count(); ++i) {
      const TzbSqlReferrer referrer{kind, names->Strings(i)};
      if (aSearch.Skip && aSearch.Skip(referrer)) continue;
      // A search by name alone tolerates an unreadable view; a column search lets the error
      // through.
      const std::unique_ptr<TzbSqlNode> node = ReadDefinition(aDictionary, referrer, !aSearch.HasColumn);
      // The null returned for a tolerated view also casts to null and is passed over here.
      auto* root = dynamic_cast<TzbSqlRootNode*>(node.get());
      if (!root) continue;
      const bool refers =
          aSearch.HasColumn ? root->RefersTo2(aSearch.Name, aSearch.Column) : root->RefersTo(aSearch.Name);
      if (refers) {
        aFound = referrer;
        return true;
      }
    }
  }
  return false;
}

// The result points to a string literal, so the caller never frees it.
const char* zbSqlReferrerText(TzbSqlRoutineKind aKind) {
  switch (aKind) {
    case TzbSqlRoutineKind::Procedure: return "stored procedure";
    case TzbSqlRoutineKind::Function: return "user-defined function";
    case TzbSqlRoutineKind::View: return "view";
    case TzbSqlRoutineKind::Trigger: break;
  }
  return "trigger";
}

namespace {

// aWhat, aVerb and aFrom become part of the format string and must hold no '%'. With "routine",
// "p", "dropped", "the trigger" and "t1" the text reads: The routine "p" cannot be dropped. It is
// referred to from the trigger "t1".
[[noreturn]] void Refuse(const std::string& aWhat, const std::string& aWho, const std::string& aVerb,
                         const std::string& aFrom, const std::string& aReferrer) {
  // Only the names go through the format: they may hold a '%'.
  throw EzbInternalSQLException(
      "The " + aWhat + " \"%s\" cannot be " + aVerb + ". It is referred to from " + aFrom + " \"%s\"",
      {aWho, aReferrer});
}

}  // namespace

// The search's own hold ends before this returns, so a caller that relies on the answer for a
// removal needs a hold around both.
void zbSqlRefuseWhenReferred(TzbSqlPSMDictionary& aDictionary, const TzbSqlRefersToSearch& aSearch,
                             const std::string& aWhat, const std::string& aWho, const std::string& aVerb) {
  TzbSqlReferrer found;
  if (zbSqlFindReferrer(aDictionary, aSearch, found))
    Refuse(aWhat, aWho, aVerb, std::string("the ") + zbSqlReferrerText(found.Kind), found.Name);
}

void zbSqlRefuseWhenTableRefers(TzbSqlDatabaseProxy& aDatabase, const TzbSqlRefersToSearch& aSearch,
                                const std::string& aWhat, const std::string& aWho, const std::string& aVerb,
                                const char* aFrom) {
  std::string table;
  const bool refers = aSearch.HasColumn ? aDatabase.AnyTableRefersTo(aSearch.Name, aSearch.Column, table)
                                        : aDatabase.AnyTableRefersTo(aSearch.Name, table);
  if (refers) Refuse(aWhat, aWho, aVerb, aFrom, table);
}

// Routines come first: when a trigger and a table both refer, the message names the trigger,
// because the exception leaves before the tables are asked.
void zbSqlRefuseWhenAnyRefers(TzbSqlDatabaseProxy& aDatabase, const TzbSqlRefersToSearch& aSearch,
                              const std::string& aWhat, const std::string& aWho, const std::string& aVerb,
                              const char* aTableFrom) {
  if (TzbSqlPSMDictionary* routines = aDatabase.PsmDictionary())
    zbSqlRefuseWhenReferred(*routines, aSearch, aWhat, aWho, aVerb);
  zbSqlRefuseWhenTableRefers(aDatabase, aSearch, aWhat, aWho, aVerb, aTableFrom);
}

// The walk starts at the parent, so a CREATE PROCEDURE node passed in does not count as enclosing
// itself.
std::string zbSqlEnclosingProcedureName(const TzbSqlNode& aNode) {
  for (const TzbSqlNode* node = aNode.Parent(); node; node = node->Parent())
    if (const auto* procedure = dynamic_cast<const TzbSqlCREATEPROC*>(node)) return procedure->ProcNameStr();
  return std::string();
}

// CREATE VIEW and DROP VIEW.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlRefersTo.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/access/zbsqlTableProxy.h"

using namespace zbDataDefDetail;

// --- TzbSqlCREATEVIEW --------------------------------------------------------

TzbSqlCREATEVIEW::TzbSqlCREATEVIEW(TzbSqlNode* aParent) : TzbSqlRootNode(aParent) {}

TzbSqlCREATEVIEW::~TzbSqlCREATEVIEW() = default;

std::string TzbSqlCREATEVIEW::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

// Hands the database on to the statements nested in the query too, because each of them is a root
// node with a database of its own. Without a query only this node is set.
void TzbSqlCREATEVIEW::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlRootNode::SetDatabase(aDatabase);
  if (!FTableExp) return;
  FTableExp->Traverse(
      [aDatabase](TzbSqlNode* aNode, TObject*) {
        if (auto* statement = dynamic_cast<TzbSqlRootNode*>(aNode)) statement->SetDatabase(aDatabase);
      },
      nullptr, true);
}

// The children are cloned with this node as their parent, so source and copy share no subtree and
// either can be freed first. Clone goes through here, so a clone holds just what this method
// copies.
void TzbSqlCREATEVIEW::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCREATEVIEW>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FViewName, source.FViewName);
  CopyName(FDatabaseName, source.FDatabaseName);
  FColumnList = CloneChild(source.FColumnList, this);
  FTableExp = CloneChild(source.FTableExp, this);
  FSource = source.FSource;
}

std::unique_ptr<TzbSqlNode> TzbSqlCREATEVIEW::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCREATEVIEW>(aParent);
  node->Assign(*this);
  return node;
}

// Null or a node of another class fails the cast, and the && chain then answers false before o is
// used. The database is compared by what DatabaseNameStr answers, not by the raw field, and the
// source text takes no part.
bool TzbSqlCREATEVIEW::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATEVIEW*>(aNode);
  return o && SameName(FViewName, o->FViewName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         NodesIdentical(FColumnList.get(), o->FColumnList.get()) &&
         NodesIdentical(FTableExp.get(), o->FTableExp.get());
}

// Reads the fields in the order SaveToStream writes them, so the two methods must change together.
// A field added later needs a version test like the one on the source text, or older records would
// be read past their end.
void TzbSqlCREATEVIEW::LoadFromStream(TzbSqlPSMReader& aReader) {
  // Opened before the first read so that it spans the whole record. Its answer is asked for only
  // after the last field, since the recompile needs both the name and the source text.
  TLossyScope lossy(aReader);
  ReadName(aReader, FViewName);
  ReadName(aReader, FDatabaseName);
  FColumnList = ReadOptChild<TzbSqlNodeList>(aReader, this);
  FTableExp = aReader.ReadChild<TzbSqlTableExp>(this);
  ReadWideName(aReader, FDescription);
  FSource = aReader.Version() >= 2 ? aReader.ReadWString() : std::u16string();
  if (!lossy.Lossy()) return;
  // The query as its source states it, not as the older record kept it.
  const std::unique_ptr<TRecompiled> again = Recompile(FSource, *this, "view", FViewName.Str());
  const auto& view = static_cast<const TzbSqlCREATEVIEW&>(*again->Statement);
  // The recompiled statement is held by a local that goes when this method returns, so the node
  // takes copies parented to itself rather than pointers into it.
  FColumnList = StreamCopy(view.FColumnList.get(), this);
  FTableExp = StreamCopy(view.FTableExp.get(), this);
}

void TzbSqlCREATEVIEW::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FViewName);
  // Stores the name DatabaseNameStr answers, which LoadFromStream then puts into FDatabaseName.
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteNodeOpt(FColumnList.get());
  // The record needs a query; a view without one stores as an empty node.
  if (FTableExp) aWriter.WriteNode(*FTableExp); else aWriter.WriteNoNode();
  WriteWideName(aWriter, FDescription);
  aWriter.WriteWString(FSource);
}

// A view V with columns a and b gives "VIEW V(a, b) AS " and the query's text; without a column
// list the parentheses are left out. zbSqlOpenView logs this text.
std::string TzbSqlCREATEVIEW::ToString() const {
  std::string text = "VIEW " + FViewName.Str();
  if (FColumnList) {
    text += "(";
    for (int32_t i = 0; i < FColumnList->Count(); ++i)
      text += (i ? ", " : "") + FColumnList->GetItem(i)->ToString();
    text += ")";
  }
  return text + " AS " + (FTableExp ? FTableExp->ToString() : std::string());
}

namespace {

// The placeholders of the query. The node's own parameter count answers 0,
// so the query is searched: a stored view has no batch to take values from.
bool HasPlaceholders(TzbSqlNode& aQuery) {
  bool found = false;
  aQuery.Traverse(
      [&found](TzbSqlNode* aNode, TObject*) {
        // The flag is only ever set, never cleared, so one placeholder anywhere in the tree
        // decides the answer whatever the visiting order.
        if (dynamic_cast<TzbSqlFacParm*>(aNode)) found = true;
      },
      nullptr, true);
  return found;
}

// The stored definition of the view aName in aOwner, read under the
// dictionary's lock (the caller holds it); nil when it cannot be read, as
// the referrer search takes such a view: it refers to nothing.
std::unique_ptr<TzbSqlNode> DataDefViewsLoadStored(TzbSqlPSMDictionary& aRoutines, const std::string& aName,
                                                   TzbSqlBlock& aOwner) {
  try {
    std::unique_ptr<TStream> stream = aRoutines.ViewLoadBegin(aName);
    // Gives the stream back to the dictionary on each way out, a failed read included. It is
    // declared after the stream and so destroyed before it, and it does not exist yet if
    // ViewLoadBegin itself raises.
    struct TLoadEnd {
      TzbSqlPSMDictionary& Routines;
      std::unique_ptr<TStream>& Stream;
      ~TLoadEnd() {
        if (Stream) Routines.ViewLoadEnd(std::move(Stream));
      }
    } loadEnd{aRoutines, stream};
    TzbSqlPSMReader reader(*stream);
    std::unique_ptr<TzbSqlNode> node = reader.ReadNode(&aOwner);
    // A record of another class counts as unreadable; the node is freed on return. Callers may
    // therefore cast a non-null result to TzbSqlCREATEVIEW without a check.
    if (!dynamic_cast<TzbSqlCREATEVIEW*>(node.get())) return nullptr;
    return node;
  } catch (const Exception&) {
    return nullptr;
  }
}

// Whether aQuery reads the view aName: by its name, or through the stored
// views it reads, each looked at once.
bool DataDefViewsReaches(TzbSqlPSMDictionary& aRoutines, TzbSqlTableExp& aQuery, const std::string& aName) {
  // The direct case, which needs no stored view to be loaded. The rest is a search with a work
  // list: if the new view A reads B and the stored B reads A, this test fails, B is queued, and
  // B's own query then names A.
  if (aQuery.RefersTo(aName)) return true;
  const std::unique_ptr<TzbFastStringListIC> views = aRoutines.ViewList();
  std::vector<std::string> pending, seen;
  // Queues the stored views that aNode reads. The same view may be queued several times; the seen
  // list sorts that out when it is taken off.
  const auto readBy = [&](TzbSqlRootNode& aNode) {
    for (int32_t i = 0; i < views->Count(); ++i)
      if (aNode.RefersTo(views->Strings(i))) pending.push_back(views->Strings(i));
  };
  readBy(aQuery);
  // Parent for the loaded definitions. It stands outside the loop so that it outlives each of
  // them.
  TzbSqlBlock owner(nullptr);
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back destroys the element.
    const std::string view = pending.back();
    pending.pop_back();
    // Without this test two stored views that read each other, but not aName, would keep the loop
    // running forever. Names are matched with SameName, as elsewhere in these statements.
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string& aSeen) { return SameName(aSeen, view); }))
      continue;
    seen.push_back(view);
    const std::unique_ptr<TzbSqlNode> stored = DataDefViewsLoadStored(aRoutines, view, owner);
    TzbSqlRootNode* query = stored ? static_cast<TzbSqlCREATEVIEW&>(*stored).FTableExp.get() : nullptr;
    // An unreadable view or one stored without a query leads nowhere, so the search goes on with
    // the others.
    if (!query) continue;
    if (query->RefersTo(aName)) return true;
    readBy(*query);
  }
  return false;
}

// Frees a view's result proxy whatever owns it.
void FreeResult(TzbSqlTableProxy* aTable) noexcept {
  // Null is accepted, and nothing can be thrown from here, so the catch block in zbSqlOpenView can
  // call it without losing the error it passes on.
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

}  // namespace

// Makes every check before zbSqlStoreView is called, so a refused view leaves the dictionary as it
// was. Failures are raised as exceptions; the returned code is 0.
uint32_t TzbSqlCREATEVIEW::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE VIEW not supported in no processing mode"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  // The statement may name another database than the one it runs in. The name check, the cycle
  // search and the storing use target, while the rights check is made against own.
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string name = FViewName.Str();
  if (target->TableExists(name))
    throw EzbInternalSQLException(std::string("Error%s: A table named \"%s\" already exists in this database"),
                                  {ViewNameLocation(), name});
  // Also catches a missing query, since casting null gives null. The steps below can use query
  // without testing it again.
  auto* query = dynamic_cast<TzbSqlTableExp*>(FTableExp.get());
  if (!query) throw EzbInternalSQLException(std::string("The view %s has no query"), {name});
  if (query->RefersToTemp()) throw EzbInternalSQLException(std::string("Views on temporary tables are not supported"));
  zbSqlCheckStoredCodeRights(own, FSource, {FTableExp.get()}, false, "view", name);
  if (HasPlaceholders(*query)) throw EzbInternalSQLException(std::string("View definition cannot have parameters."));
  // A view that reads itself would open itself without end.
  if (TzbSqlPSMDictionary* routines = target->PsmDictionary()) {
    // Needed because the search loads stored definitions, which must be read under the
    // dictionary's lock. It ends with this block; zbSqlStoreView takes its own hold.
    TzbSqlPSMDictionaryHold hold(*routines);
    if (DataDefViewsReaches(*routines, *query, name))
      throw EzbInternalSQLException(zbErr::NotSupported,
                                    std::string("Error%s: The view \"%s\" reads itself, directly or through another view"),
                                    {ViewNameLocation(), name});
  }
  zbSqlStoreView(target, name, FDescription.Str(), FSource, *this);
  return 0;
}

// Only what the query reads counts; the view's own name is not a reference. Without a query the
// answer is false.
bool TzbSqlCREATEVIEW::RefersTo(const std::string& aTableName) {
  return FTableExp && FTableExp->RefersTo(aTableName);
}

bool TzbSqlCREATEVIEW::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}

// True means the tree changed and another pass may find more; zbSqlOpenView repeats the call until
// it answers false.
bool TzbSqlCREATEVIEW::Simplify() { return FTableExp && FTableExp->Simplify(); }

void TzbSqlCREATEVIEW::Unbind() {
  if (FTableExp) FTableExp->Unbind();
}

// --- TzbSqlDROPVIEW ----------------------------------------------------------

std::string TzbSqlDROPVIEW::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

void TzbSqlDROPVIEW::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPVIEW>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCheckExists = source.FCheckExists;
  CopyName(FViewName, source.FViewName);
  CopyName(FDatabaseName, source.FDatabaseName);
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPVIEW::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPVIEW>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlDROPVIEW::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPVIEW*>(aNode);
  return o && SameName(FViewName, o->FViewName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         FCheckExists == o->FCheckExists;
}

// Same field order as SaveToStream: view name, database name, then the IF EXISTS flag.
void TzbSqlDROPVIEW::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FViewName);
  ReadName(aReader, FDatabaseName);
  FCheckExists = aReader.ReadBool();
}

void TzbSqlDROPVIEW::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FViewName);
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteBool(FCheckExists);
}

// Drops the view only after the owner check and the search for referrers have passed; either one
// stops the statement by raising. A missing view is an error unless FCheckExists is set, and then
// the statement succeeds without doing anything.
uint32_t TzbSqlDROPVIEW::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("DROP VIEW not supported in no processing mode"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string name = FViewName.Str();
  TzbSqlPSMDictionary* routines = target->PsmDictionary();
  // A database without a dictionary is handled like one that lacks the view, so both end at the
  // FCheckExists test below.
  if (routines) {
    // One hold spans the existence test, both checks and the drop, so that the answers still apply
    // when ViewDrop runs.
    TzbSqlPSMDictionaryHold hold(*routines);
    if (routines->ViewExists(name)) {
      zbSqlCheckStoredCodeOwner(own, *routines, TzbSqlRoutineKind::View, name, "view");
      TzbSqlRefersToSearch search;
      search.Name = name;
      // The view's own definition does not keep it.
      search.Skip = [&name](const TzbSqlReferrer& aReferrer) {
        // The kind is tested as well as the name: a routine or trigger that happens to share the
        // view's name still counts as a referrer.
        return aReferrer.Kind == TzbSqlRoutineKind::View && SameName(aReferrer.Name, name);
      };
      // Must come before ViewDrop, as it raises when something still reads the view.
      zbSqlRefuseWhenAnyRefers(*target, search, "view", name, "dropped", "The table");
      routines->ViewDrop(name);
      return 0;
    }
  }
  if (!FCheckExists) throw EzbInternalSQLException(std::string("Unknown view:\"%s\""), {name});
  return 0;
}

std::string TzbSqlDROPVIEW::ToString() const {
  return "DROP VIEW " + FViewName.Str() + (FCheckExists ? " IF EXISTS" : "");
}

// --- Storing and opening ------------------------------------------------------

void zbSqlStoreView(TzbSqlDatabaseProxy* aDatabase, const std::string& aViewName, const std::string& aDescription,
                    const std::u16string& aSource, const TzbSqlCREATEVIEW& aNode) {
  TzbSqlPSMDictionary* routines = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  TzbSqlPSMDictionaryHold hold(*routines);
  // The whole record first: a node the stream cannot hold raises here, and
  // the dictionary's add has not begun.
  TzbMemoryStream record;
  {
    // The inner block ends the writer before the record's size and memory are used.
    TzbSqlPSMWriter writer(record);
    writer.WriteNode(aNode);
  }
  std::unique_ptr<TStream> target = routines->ViewAddBegin(aViewName);
  if (record.Size() > 0) target->WriteBuffer(record.Memory(), record.Size());
  // Description and source go to the dictionary as separate values, although the record written
  // above contains them too.
  routines->ViewAddEnd(aViewName, aDescription, aSource, *target);
}

// Loads the stored view, runs its query and returns a result proxy that no longer depends on the
// loaded definition. Null means that there is no dictionary or no such view, so the caller can
// tell an unknown name from a view that failed, which raises.
TzbSqlTableProxy* zbSqlOpenView(TzbSqlTableRef& aTableRef, TzbSqlBlock* aBlock, TzbSqlContext* aContext,
                                TzbSqlDatabaseProxy* aDatabase, const std::string& aViewName) {
  TzbSqlPSMDictionary* routines = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!routines) return nullptr;
  // Kept until the function returns, so the query runs under it and the stream is handed back
  // before it ends.
  TzbSqlPSMDictionaryHold hold(*routines);
  if (!routines->ViewExists(aViewName)) return nullptr;
  // A view stored before CREATE VIEW refused cycles may still reach itself.
  const TzbSqlCallLevel level("view", aViewName);
  std::unique_ptr<TStream> stream = routines->ViewLoadBegin(aViewName);
  struct TLoadEnd {
    TzbSqlPSMDictionary& Routines;
    std::unique_ptr<TStream>& Stream;
    ~TLoadEnd() {
      if (Stream) Routines.ViewLoadEnd(std::move(Stream));
    }
  } loadEnd{*routines, stream};

  std::unique_ptr<TzbSqlCREATEVIEW> view;
  {
    TzbSqlPSMReader reader(*stream);
    std::unique_ptr<TzbSqlNode> node = reader.ReadNode(aBlock);
    // Ownership moves only after the cast has succeeded. On a mismatch node still owns the record,
    // which lets the message name its class and frees it when the exception leaves.
    auto* read = dynamic_cast<TzbSqlCREATEVIEW*>(node.get());
    if (!read)
      throw EzbInternalSQLException(
          zbErr::IncompatibleStream, "Incompatible stream: the stored %s %s holds %s where %s belongs",
          {std::string("view"), aViewName, node ? "a record of " + node->ClassName() : std::string("no node"),
           TzbSqlCREATEVIEW::StaticClass()->ClassName()});
    node.release();
    view.reset(read);
  }
  // The rights come from the dictionary, not from the record, and must be in place before the
  // scope around the query uses them.
  zbSqlLoadStoredCodeRights(view->FCodeRights, *routines, TzbSqlRoutineKind::View, aViewName);
  if (aBlock) aBlock->LogVerbose("View definition:" + view->ToString());
  view->SetDatabase(aDatabase);
  // The work is done in the condition; the loop ends with the first pass that changes nothing.
  while (view->Simplify()) {
  }
  auto* query = dynamic_cast<TzbSqlTableExp*>(view->FTableExp.get());
  // Reachable, because SaveToStream can store a view with an empty node in place of the query.
  if (!query) throw EzbInternalSQLException(std::string("The view %s has no query"), {aViewName});

  TzbSqlTableProxy* result = nullptr;
  {
    TzbSqlNodeUse use(*query);
    const TzbSqlStoredCodeScope rights(view->FCodeRights, aDatabase);
    TzbSqlTableProxy* rows = query->GetResultTable(aContext, true);
    if (!rows) throw EzbInternalSQLException(std::string("The view %s gave no result"), {aViewName});
    // The rows come from the query, which is freed with the view on return, so a duplicate made
    // for the table reference is what leaves this function.
    result = rows->Duplicate(&aTableRef);
  }
  if (view->FColumnList) {
    try {
      // The names are matched by position, so the counts must agree: V(a, b) over a query with
      // three columns raises. A view without a column list keeps the query's own column names.
      if (result->FieldCount() != view->FColumnList->Count())
        throw EzbInternalSQLException(
            std::string("Mismatch between the number of column in the view definition and in the source table "
                        "expression"));
      std::vector<std::string> names;
      for (int32_t i = 0; i < view->FColumnList->Count(); ++i) {
        auto* item = dynamic_cast<TzbSqlInsertItem*>(view->FColumnList->GetItem(i));
        names.push_back(item ? item->ColumnNameStr() : view->FColumnList->GetItem(i)->ToString());
      }
      // If this raises, result still points to the old proxy and the handler frees it. Once it
      // succeeds the old proxy is freed here and the pointer replaced at once, so neither is freed
      // twice.
      TzbSqlTableProxy* renamed = result->RenameColumns(names, true);
      FreeResult(result);
      result = renamed;
    } catch (...) {
      FreeResult(result);
      throw;
    }
  }
  return result;
}

namespace {
// Static objects, so both statement classes are registered during program start.
TzbSqlNodeRegistration<TzbSqlCREATEVIEW> sRegCreateView;
TzbSqlNodeRegistration<TzbSqlDROPVIEW> sRegDropView;
}  // namespace

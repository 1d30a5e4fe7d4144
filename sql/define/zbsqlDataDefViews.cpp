// CREATE VIEW and DROP VIEW.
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

void TzbSqlCREATEVIEW::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlRootNode::SetDatabase(aDatabase);
  if (!FTableExp) return;
  FTableExp->Traverse(
      [aDatabase](TzbSqlNode* aNode, TObject*) {
        if (auto* statement = dynamic_cast<TzbSqlRootNode*>(aNode)) statement->SetDatabase(aDatabase);
      },
      nullptr, true);
}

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

bool TzbSqlCREATEVIEW::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATEVIEW*>(aNode);
  return o && SameName(FViewName, o->FViewName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         NodesIdentical(FColumnList.get(), o->FColumnList.get()) &&
         NodesIdentical(FTableExp.get(), o->FTableExp.get());
}

void TzbSqlCREATEVIEW::LoadFromStream(TzbSqlPSMReader& aReader) {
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
  FColumnList = StreamCopy(view.FColumnList.get(), this);
  FTableExp = StreamCopy(view.FTableExp.get(), this);
}

void TzbSqlCREATEVIEW::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FViewName);
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteNodeOpt(FColumnList.get());
  // The record needs a query; a view without one stores as an empty node.
  if (FTableExp) aWriter.WriteNode(*FTableExp); else aWriter.WriteNoNode();
  WriteWideName(aWriter, FDescription);
  aWriter.WriteWString(FSource);
}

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
        if (dynamic_cast<TzbSqlFacParm*>(aNode)) found = true;
      },
      nullptr, true);
  return found;
}

// Frees a view's result proxy whatever owns it.
void FreeResult(TzbSqlTableProxy* aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

}  // namespace

uint32_t TzbSqlCREATEVIEW::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE VIEW not supported in no processing mode"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string name = FViewName.Str();
  if (target->TableExists(name))
    throw EzbInternalSQLException(std::string("Error%s: A table named \"%s\" already exists in this database"),
                                  {ViewNameLocation(), name});
  auto* query = dynamic_cast<TzbSqlTableExp*>(FTableExp.get());
  if (!query) throw EzbInternalSQLException(std::string("The view %s has no query"), {name});
  if (query->RefersToTemp()) throw EzbInternalSQLException(std::string("Views on temporary tables are not supported"));
  if (HasPlaceholders(*query)) throw EzbInternalSQLException(std::string("View definition cannot have parameters."));
  zbSqlStoreView(target, name, FDescription.Str(), FSource, *this);
  return 0;
}

bool TzbSqlCREATEVIEW::RefersTo(const std::string& aTableName) {
  return FTableExp && FTableExp->RefersTo(aTableName);
}

bool TzbSqlCREATEVIEW::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}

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

uint32_t TzbSqlDROPVIEW::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("DROP VIEW not supported in no processing mode"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  const std::string name = FViewName.Str();
  TzbSqlPSMDictionary* routines = target->PsmDictionary();
  if (routines) {
    TzbSqlPSMDictionaryHold hold(*routines);
    if (routines->ViewExists(name)) {
      TzbSqlRefersToSearch search;
      search.Name = name;
      // The view's own definition does not keep it.
      search.Skip = [&name](const TzbSqlReferrer& aReferrer) {
        return aReferrer.Kind == TzbSqlRoutineKind::View && SameName(aReferrer.Name, name);
      };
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
    TzbSqlPSMWriter writer(record);
    writer.WriteNode(aNode);
  }
  std::unique_ptr<TStream> target = routines->ViewAddBegin(aViewName);
  if (record.Size() > 0) target->WriteBuffer(record.Memory(), record.Size());
  routines->ViewAddEnd(aViewName, aDescription, aSource, *target);
}

TzbSqlTableProxy* zbSqlOpenView(TzbSqlTableRef& aTableRef, TzbSqlBlock* aBlock, TzbSqlContext* aContext,
                                TzbSqlDatabaseProxy* aDatabase, const std::string& aViewName) {
  TzbSqlPSMDictionary* routines = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!routines) return nullptr;
  TzbSqlPSMDictionaryHold hold(*routines);
  if (!routines->ViewExists(aViewName)) return nullptr;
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
    auto* read = dynamic_cast<TzbSqlCREATEVIEW*>(node.get());
    if (!read)
      throw EzbInternalSQLException(
          zbErr::IncompatibleStream, "Incompatible stream: the stored %s %s holds %s where %s belongs",
          {std::string("view"), aViewName, node ? "a record of " + node->ClassName() : std::string("no node"),
           TzbSqlCREATEVIEW::StaticClass()->ClassName()});
    node.release();
    view.reset(read);
  }
  if (aBlock) aBlock->LogVerbose("View definition:" + view->ToString());
  view->SetDatabase(aDatabase);
  while (view->Simplify()) {
  }
  auto* query = dynamic_cast<TzbSqlTableExp*>(view->FTableExp.get());
  if (!query) throw EzbInternalSQLException(std::string("The view %s has no query"), {aViewName});

  TzbSqlTableProxy* result = nullptr;
  {
    TzbSqlNodeUse use(*query);
    TzbSqlTableProxy* rows = query->GetResultTable(aContext, true);
    if (!rows) throw EzbInternalSQLException(std::string("The view %s gave no result"), {aViewName});
    result = rows->Duplicate(&aTableRef);
  }
  if (view->FColumnList) {
    try {
      if (result->FieldCount() != view->FColumnList->Count())
        throw EzbInternalSQLException(
            std::string("Mismatch between the number of column in the view definition and in the source table "
                        "expression"));
      std::vector<std::string> names;
      for (int32_t i = 0; i < view->FColumnList->Count(); ++i) {
        auto* item = dynamic_cast<TzbSqlInsertItem*>(view->FColumnList->GetItem(i));
        names.push_back(item ? item->ColumnNameStr() : view->FColumnList->GetItem(i)->ToString());
      }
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
TzbSqlNodeRegistration<TzbSqlCREATEVIEW> sRegCreateView;
TzbSqlNodeRegistration<TzbSqlDROPVIEW> sRegDropView;
}  // namespace

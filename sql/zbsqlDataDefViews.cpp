// CREATE VIEW and DROP VIEW.
#include "sql/zbsqlDataDef.h"
#include "sql/zbsqlDataDefInternal.h"
#include "sql/zbsqlTableExp.h"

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

uint32_t TzbSqlCREATEVIEW::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  NotImplementedError(ClassName() + ".Execute");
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

std::string TzbSqlDROPVIEW::ToString() const {
  return "DROP VIEW " + FViewName.Str() + (FCheckExists ? " IF EXISTS" : "");
}

namespace {
TzbSqlNodeRegistration<TzbSqlCREATEVIEW> sRegCreateView;
TzbSqlNodeRegistration<TzbSqlDROPVIEW> sRegDropView;
}  // namespace

// INSERT, UPDATE and DELETE: the node operations. Binding and execution
// are in sql/zbsqlTableExpDataChangeExec.cpp.
#include "sql/exec/zbsqlTableExpDataChange.h"

#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"

// --- TzbSqlINSERT ------------------------------------------------------------

TzbSqlINSERT::TzbSqlINSERT(TzbSqlNode* aParent) : TzbSqlColumnListOwner(aParent) {}

// The close handler's callback captures this node, so it is disconnected before anything is torn
// down. The cast gives null when the node was never bound. Unbind has to come before Clear because
// it still reaches into the query and VALUES sources that Clear frees.
TzbSqlINSERT::~TzbSqlINSERT() {
  if (auto* handler = dynamic_cast<IzbRequestCloseHandlerEvent*>(siRequestClose.Get())) handler->Disconnect();
  Unbind();
  Clear();
}

void TzbSqlINSERT::Clear() {
  FInsertColumnList.reset();
  FTableExp.reset();
  FValueListList.reset();
}

// The name is resolved on each call, so an unqualified INSERT follows the current default of its
// database proxy. With neither a name nor a proxy the result is empty.
std::string TzbSqlINSERT::DatabaseNameStr() const {
  std::string name = FDatabaseName.Str();
  if (name.empty())
    if (TzbSqlDatabaseProxy* database = Database()) name = database->DefaultDatabaseName();
  return name;
}

// Bound, the open table and the column map are not set here, so a clone starts unbound and goes
// through Bind before its first run.
void TzbSqlINSERT::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlINSERT>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FDefaultValues = source.FDefaultValues;
  FTableName.SetStr(source.TableNameStr());
  // This copies the name as written, not the resolved DatabaseNameStr(), so an unqualified copy
  // goes on resolving against its own database proxy.
  FDatabaseName.SetStr(source.FDatabaseName.Str());
  FInsertColumnList = zbSqlCloneAs(source.FInsertColumnList.get(), this);
  FTableExp = zbSqlCloneAs(source.FTableExp.get(), this);
  FValueListList = zbSqlCloneAs(source.FValueListList.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlINSERT::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlINSERT>(aParent);
  node->Assign(*this);
  return node;
}

// The databases are compared by their resolved names: with Main as the default database, INSERT
// INTO T equals INSERT INTO Main.T if the rest agrees.
bool TzbSqlINSERT::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlINSERT*>(aNode);
  return other && other->FDefaultValues == FDefaultValues &&
         zbSqlSameName(TableNameStr(), other->TableNameStr()) &&
         zbSqlSameName(DatabaseNameStr(), other->DatabaseNameStr()) &&
         TzbSqlNodeList::Identical(FInsertColumnList.get(), other->FInsertColumnList.get()) &&
         NodesIdentical(FTableExp.get(), other->FTableExp.get()) &&
         NodesIdentical(FValueListList.get(), other->FValueListList.get());
}

// The reads must stay in the order of the writes in SaveToStream. The children are dropped first,
// so a source from an earlier load cannot remain beside the new one.
void TzbSqlINSERT::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  // A stream below version 2 starts with the table name. Reading a database name from it would
  // consume the table name and shift all that follows.
  if (aReader.Version() >= 2) FDatabaseName.SetStr(aReader.ReadLString());
  FTableName.SetStr(aReader.ReadLString());
  FDefaultValues = aReader.ReadBool();
  if (FDefaultValues) return;
  if (aReader.ReadBool()) FInsertColumnList = zbSqlReadColumnNames(aReader, this);
  FTableExp = zbSqlReadChildOpt<TzbSqlTableExp>(aReader, this);
  FValueListList = zbSqlReadChildOpt<TzbSqlValueListList>(aReader, this);
  // The two null tests are equal when both sources are present and also when both are missing, so
  // this one comparison refuses either case. Execute relies on it when it picks the source.
  if ((FTableExp != nullptr) == (FValueListList != nullptr))
    aReader.StreamError("an INSERT without exactly one source");
}

void TzbSqlINSERT::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The resolved name is written, which ties an unqualified INSERT to the database that was the
  // default when it was saved.
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteLString(TableNameStr());
  aWriter.WriteBool(FDefaultValues);
  // LoadFromStream stops at the same point: with DEFAULT VALUES neither a column list nor a source
  // follows the flag.
  if (FDefaultValues) return;
  aWriter.WriteBool(FInsertColumnList != nullptr);
  if (FInsertColumnList) aWriter.WriteNode(*FInsertColumnList);
  aWriter.WriteNodeOpt(FTableExp.get());
  aWriter.WriteNodeOpt(FValueListList.get());
}

std::string TzbSqlINSERT::ToString() const {
  std::string text = "INSERT INTO ";
  const std::string database = DatabaseNameStr();
  if (!database.empty()) text += database + ".";
  text += TableNameStr();
  if (FDefaultValues) return text + " DEFAULT VALUES ";
  text += FInsertColumnList ? "(" + FInsertColumnList->ToString() + ") " : std::string(" ");
  if (FValueListList) {
    text += FValueListList->ToString();
  } else if (FTableExp) {
    text += FTableExp->ToString();
  }
  return text;
}

// The node is visited before its children, and absent children are skipped. A new child node must
// be added to this list, or tree-wide passes will miss it.
void TzbSqlINSERT::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlNode* child : std::initializer_list<TzbSqlNode*>{
           FInsertColumnList.get(), FTableExp.get(), FValueListList.get()})
    if (child) child->Traverse(aCallback, aUserData, aIncludeNested);
}


// --- TzbSqlUpdateItem and TzbSqlUpdateList -----------------------------------

TzbSqlUpdateItem::~TzbSqlUpdateItem() { FSimplex.reset(); }

// The item hands itself over as the column's info. TzbSqlTargetStatement::Bind casts that pointer
// back to a TzbSqlUpdateItem to store the target field in F. The token is passed on when there is
// one, so an unknown column can be reported by its token.
void TzbSqlUpdateItem::AddColumnDef(TzbSqlColumnListOwner& aTarget) {
  if (FColumnName.Token()) {
    aTarget.Columns().AddColumn(FColumnName.Token(), this);
  } else {
    aTarget.Columns().AddColumn(ColumnNameStr(), this);
  }
}

// F and FNewValue are left alone because they belong to one binding and one row. The name is
// copied as text.
void TzbSqlUpdateItem::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlUpdateItem>(aSource);
  FColumnName.SetStr(source.ColumnNameStr());
  FDefault = source.FDefault;
  FSimplex = zbSqlCloneAs(source.FSimplex.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlUpdateItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUpdateItem>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlUpdateItem::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlUpdateItem*>(aNode);
  return other && zbSqlSameName(ColumnNameStr(), other->ColumnNameStr()) &&
         other->FDefault == FDefault && NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

void TzbSqlUpdateItem::LoadFromStream(TzbSqlPSMReader& aReader) {
  FColumnName.SetStr(aReader.ReadLString());
  FDefault = aReader.ReadBool();
  FSimplex = zbSqlReadChildOpt<TzbSqlSimpleExpression>(aReader, this);
}

// The flag and the optional expression together tell the three forms apart: true is DEFAULT, false
// with a node is an expression, and false without a node is NULL.
void TzbSqlUpdateItem::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(ColumnNameStr());
  aWriter.WriteBool(FDefault);
  aWriter.WriteNodeOpt(FSimplex.get());
}

std::string TzbSqlUpdateItem::ToString() const {
  std::string text = ColumnNameStr() + " = ";
  if (FDefault) return text + "DEFAULT ";
  return text + (FSimplex ? FSimplex->ToString() : std::string("NULL "));
}

void TzbSqlUpdateItem::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

TzbSqlUpdateItem* TzbSqlUpdateList::GetUpdateItem(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlUpdateItem>(*this, aIndex);
}

// Items pass the TzbSqlUpdateItem check on the way in, before the base class stores them, since
// the SET loops treat the list's entries as that type.
TzbSqlNode* TzbSqlUpdateList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlUpdateItem>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlUpdateList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlUpdateList>(aParent);
  list->Assign(*this);
  return list;
}

// --- UPDATE and DELETE -------------------------------------------------------

TzbSqlTargetStatement::TzbSqlTargetStatement(TzbSqlNode* aParent) : TzbSqlColumnListOwner(aParent) {}

// The handler goes first because its callback captures this node. The row builder was constructed
// with a raw pointer to the WHERE condition, so it is released before the condition. While this
// destructor runs, SetList() resolves to the base version and returns nullptr, so Unbind skips its
// loop over SET items.
TzbSqlTargetStatement::~TzbSqlTargetStatement() {
  if (auto* handler = dynamic_cast<IzbRequestCloseHandlerEvent*>(stRequestClose.Get())) handler->Disconnect();
  Unbind();
  RowBuilder.reset();
  FCondExpWhere.reset();
  FTableRef.reset();
}

void TzbSqlTargetStatement::SetTableRef(std::unique_ptr<TzbSqlTableRef> aTableRef) {
  zbSqlTakeChild(FTableRef, std::move(aTableRef), this);
}

// Only the parsed parts are copied. The row builder and the Bound flag stay as they are in the
// receiving node.
void TzbSqlTargetStatement::AssignTarget(const TzbSqlTargetStatement& aSource) {
  TzbSqlLockNode::Assign(aSource);
  SetTableRef(zbSqlCloneAs(aSource.FTableRef.get(), this));
  FCondExpWhere = zbSqlCloneAs(aSource.FCondExpWhere.get(), this);
}

// The text brings its own leading blank and is empty without a condition, so callers can append it
// unconditionally.
std::string TzbSqlTargetStatement::WhereText() const {
  return FCondExpWhere ? " WHERE " + FCondExpWhere->ToString() : std::string();
}


// The SET list is gone before the base destructor calls Unbind, which no longer sees it.
TzbSqlUPDATE::~TzbSqlUPDATE() { FUpdateList.reset(); }

void TzbSqlUPDATE::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlUPDATE>(aSource);
  AssignTarget(source);
  FUpdateList = zbSqlCloneAs(source.FUpdateList.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlUPDATE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUPDATE>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlUPDATE::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlUPDATE*>(aNode);
  return other && NodesIdentical(FTableRef.get(), other->FTableRef.get()) &&
         TzbSqlNodeList::Identical(FUpdateList.get(), other->FUpdateList.get()) &&
         NodesIdentical(FCondExpWhere.get(), other->FCondExpWhere.get());
}

// The target and the SET list are required children, and the condition is optional. The order
// matches SaveToStream.
void TzbSqlUPDATE::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetTableRef(aReader.ReadChild<TzbSqlTableRef>(this));
  FUpdateList = aReader.ReadChild<TzbSqlUpdateList>(this);
  FCondExpWhere = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
}

// A statement lacking a required part is refused before anything is written, because
// LoadFromStream has no way to read one back without it.
void TzbSqlUPDATE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FTableRef || !FUpdateList)
    NotImplementedError(ClassName() + " without its target or SET list");
  aWriter.WriteNode(*FTableRef);
  aWriter.WriteNode(*FUpdateList);
  aWriter.WriteNodeOpt(FCondExpWhere.get());
}

std::string TzbSqlUPDATE::ToString() const {
  return "UPDATE " + (FTableRef ? FTableRef->ToString() : std::string()) + " SET " +
         (FUpdateList ? FUpdateList->ToString() : std::string()) + WhereText();
}

// The visit order is the statement itself, the target, the SET items and then the condition, which
// is also the order in the text.
void TzbSqlUPDATE::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlNode* child :
       std::initializer_list<TzbSqlNode*>{FTableRef.get(), FUpdateList.get(), FCondExpWhere.get()})
    if (child) child->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlDELETE::Assign(const TzbSqlNode& aSource) {
  AssignTarget(SourceAs<TzbSqlDELETE>(aSource));
}

std::unique_ptr<TzbSqlNode> TzbSqlDELETE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDELETE>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlDELETE::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlDELETE*>(aNode);
  return other && NodesIdentical(FTableRef.get(), other->FTableRef.get()) &&
         NodesIdentical(FCondExpWhere.get(), other->FCondExpWhere.get());
}

void TzbSqlDELETE::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetTableRef(aReader.ReadChild<TzbSqlTableRef>(this));
  FCondExpWhere = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
}

void TzbSqlDELETE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FTableRef) NotImplementedError(ClassName() + " without its target");
  aWriter.WriteNode(*FTableRef);
  aWriter.WriteNodeOpt(FCondExpWhere.get());
}

std::string TzbSqlDELETE::ToString() const {
  return "DELETE FROM " + (FTableRef ? FTableRef->ToString() : std::string()) + " " + WhereText();
}

void TzbSqlDELETE::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableRef) FTableRef->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(aCallback, aUserData, aIncludeNested);
}

namespace {
// These objects exist for what their constructors do during static initialization, and nothing
// refers to them by name. TzbSqlTargetStatement has no entry because it is abstract.
TzbSqlNodeRegistration<TzbSqlINSERT> sRegINSERT;
TzbSqlNodeRegistration<TzbSqlUpdateItem> sRegUpdateItem;
TzbSqlNodeRegistration<TzbSqlUpdateList> sRegUpdateList;
TzbSqlNodeRegistration<TzbSqlUPDATE> sRegUPDATE;
TzbSqlNodeRegistration<TzbSqlDELETE> sRegDELETE;
}  // namespace

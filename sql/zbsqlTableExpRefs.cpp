// Joined tables, USING lists, table references and the FROM list.
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlTableExpInternal.h"

// --- TzbSqlUsingItem and TzbSqlUsingList -------------------------------------

void TzbSqlUsingItem::Assign(const TzbSqlNode& aSource) {
  ColumnName.SetStr(SourceAs<TzbSqlUsingItem>(aSource).ColumnNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlUsingItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUsingItem>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlUsingItem::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlUsingItem*>(aNode);
  return other && zbSqlSameName(ColumnNameStr(), other->ColumnNameStr());
}

void TzbSqlUsingItem::LoadFromStream(TzbSqlPSMReader& aReader) {
  ColumnName.SetStr(aReader.ReadLString());
}

void TzbSqlUsingItem::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(ColumnNameStr());
}

TzbSqlUsingItem* TzbSqlUsingList::GetUsingItem(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlUsingItem>(*this, aIndex);
}

bool TzbSqlUsingList::ReferencesFieldName(const std::string& aName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (zbSqlSameName(GetUsingItem(i)->ColumnNameStr(), aName)) return true;
  return false;
}

bool TzbSqlUsingList::RefersTo(const std::string&, const std::string& aColumnName) const {
  return ReferencesFieldName(aColumnName);
}

TzbSqlNode* TzbSqlUsingList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlUsingItem>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlUsingList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlUsingList>(aParent);
  list->Assign(*this);
  return list;
}

// --- TzbSqlJoinTableExp ------------------------------------------------------

TzbSqlJoinTableExp::~TzbSqlJoinTableExp() { Clear(); }

void TzbSqlJoinTableExp::Clear() {
  FUsingList.reset();
  FCondExp.reset();
  FTableRef2.reset();
  FTableRef1.reset();
}

void TzbSqlJoinTableExp::SetTableRef1(std::unique_ptr<TzbSqlTableRef> aTableRef) {
  zbSqlTakeChild(FTableRef1, std::move(aTableRef), this);
}

void TzbSqlJoinTableExp::SetTableRef2(std::unique_ptr<TzbSqlTableRef> aTableRef) {
  zbSqlTakeChild(FTableRef2, std::move(aTableRef), this);
}

void TzbSqlJoinTableExp::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlJoinTableExp>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FJoinType = source.FJoinType;
  FNatural = source.FNatural;
  SetTableRef1(zbSqlCloneAs(source.FTableRef1.get(), this));
  SetTableRef2(zbSqlCloneAs(source.FTableRef2.get(), this));
  FCondExp = zbSqlCloneAs(source.FCondExp.get(), this);
  FUsingList = zbSqlCloneAs(source.FUsingList.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlJoinTableExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlJoinTableExp>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlJoinTableExp::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlJoinTableExp*>(aNode);
  return other && other->FJoinType == FJoinType && other->FNatural == FNatural &&
         NodesIdentical(FTableRef1.get(), other->FTableRef1.get()) &&
         NodesIdentical(FTableRef2.get(), other->FTableRef2.get()) &&
         NodesIdentical(FCondExp.get(), other->FCondExp.get()) &&
         TzbSqlNodeList::Identical(FUsingList.get(), other->FUsingList.get());
}

void TzbSqlJoinTableExp::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t joinType = aReader.ReadInt();
  if (joinType < jtCross || joinType > jtFullOuter) aReader.StreamError("a join type out of range");
  FJoinType = static_cast<TzbSqlJoinType>(joinType);
  FNatural = aReader.ReadBool();
  SetTableRef1(aReader.ReadChild<TzbSqlTableRef>(this));
  SetTableRef2(aReader.ReadChild<TzbSqlTableRef>(this));
  FCondExp = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
  FUsingList = zbSqlReadChildOpt<TzbSqlUsingList>(aReader, this);
}

void TzbSqlJoinTableExp::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FTableRef1 || !FTableRef2) NotImplementedError(ClassName() + " without both operands");
  aWriter.WriteInt(FJoinType);
  aWriter.WriteBool(FNatural);
  aWriter.WriteNode(*FTableRef1);
  aWriter.WriteNode(*FTableRef2);
  aWriter.WriteNodeOpt(FCondExp.get());
  aWriter.WriteNodeOpt(FUsingList.get());
}

std::string TzbSqlJoinTableExp::ToString() const {
  std::string text = " " + (FTableRef1 ? FTableRef1->ToString() : std::string());
  if (FJoinType == jtCross) {
    text += " CROSS JOIN ";
  } else {
    if (FNatural) text += " NATURAL";
    switch (FJoinType) {
      case jtLeftOuter: text += " LEFT OUTER"; break;
      case jtRightOuter: text += " RIGHT OUTER"; break;
      case jtFullOuter: text += " FULL OUTER"; break;
      default: text += " INNER"; break;
    }
    text += " JOIN";
  }
  if (FTableRef2) text += FTableRef2->ToString();
  if (FCondExp) text += " ON" + FCondExp->ToString();
  if (FUsingList) text += " USING (" + FUsingList->ToString() + ")";
  return text;
}

void TzbSqlJoinTableExp::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                  bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlNode* child : std::initializer_list<TzbSqlNode*>{FTableRef1.get(), FTableRef2.get(),
                                                              FCondExp.get(), FUsingList.get()})
    if (child) child->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlExecParm ----------------------------------------------------------

TzbSqlExecParm::TzbSqlExecParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp)
    : FValueExp(std::move(aValueExp)) {}

TzbSqlExecParm::~TzbSqlExecParm() = default;

std::string TzbSqlExecParm::ToString() const {
  return FValueExp ? FValueExp->ToString() : std::string();
}

// --- TzbSqlTableRef ----------------------------------------------------------

TzbSqlTableRef::~TzbSqlTableRef() { Clear(); }

void TzbSqlTableRef::Clear() {
  FParmList.clear();
  FTableExp.reset();
  FColumnList.reset();
  FFuncName.SetToken(nullptr);
  FAlias.SetToken(nullptr);
  FTablename.SetToken(nullptr);
  FDatabaseName.SetToken(nullptr);
}

std::string TzbSqlTableRef::DatabaseNameStr() const {
  std::string name = FDatabaseName.Str();
  if (name.empty())
    if (TzbSqlRootNode* owner = Owner())
      if (TzbSqlDatabaseProxy* database = owner->Database()) name = database->DefaultDatabaseName();
  return name;
}

std::string TzbSqlTableRef::SQLName() const {
  if (!AliasStr().empty()) return AliasStr();
  if (!TablenameStr().empty()) return TablenameStr();
  return "UNNAMED";
}

void TzbSqlTableRef::AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp) {
  if (aValueExp) aValueExp->SetParent(this);
  FParmList.push_back(std::make_unique<TzbSqlExecParm>(std::move(aValueExp)));
}

TzbSqlExecParm* TzbSqlTableRef::GetParm(int32_t aIndex) const {
  return FParmList.at(static_cast<size_t>(aIndex)).get();
}

void TzbSqlTableRef::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTableRef>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FTablename.SetStr(source.TablenameStr());
  FDatabaseName.SetStr(source.FDatabaseName.Str());
  FAlias.SetStr(source.AliasStr());
  FFuncName.SetStr(source.FuncNameStr());
  AssignedLocation = source.LocationStr();
  FIsAutoFilter = source.FIsAutoFilter;
  FTableExp = zbSqlCloneAs(source.FTableExp.get(), this);
  FColumnList = zbSqlCloneAs(source.FColumnList.get(), this);
  for (const auto& parm : source.FParmList) AddParm(zbSqlCloneAs(parm->ValueExp(), this));
}

std::unique_ptr<TzbSqlNode> TzbSqlTableRef::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableRef>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTableRef::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlTableRef*>(aNode);
  if (!other || !zbSqlSameName(TablenameStr(), other->TablenameStr()) ||
      !zbSqlSameName(DatabaseNameStr(), other->DatabaseNameStr()) ||
      !zbSqlSameName(AliasStr(), other->AliasStr()) ||
      !NodesIdentical(FTableExp.get(), other->FTableExp.get()) ||
      !TzbSqlNodeList::Identical(FColumnList.get(), other->FColumnList.get()))
    return false;
  // Two calls of table functions are the same only with the same function
  // and arguments.
  if (!zbSqlSameName(FuncNameStr(), other->FuncNameStr()) || ParmCount() != other->ParmCount())
    return false;
  for (int32_t i = 0; i < ParmCount(); ++i)
    if (!NodesIdentical(GetParm(i)->ValueExp(), other->GetParm(i)->ValueExp())) return false;
  return true;
}

void TzbSqlTableRef::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FTablename.SetStr(aReader.ReadLString());
  FDatabaseName.SetStr(aReader.ReadLString());
  FTableExp = zbSqlReadChildOpt<TzbSqlTableExp>(aReader, this);
  if (aReader.ReadBool()) FColumnList = zbSqlReadColumnNames(aReader, this);
  FAlias.SetStr(aReader.ReadLString());
  FFuncName.SetStr(aReader.ReadLString());
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddParm(aReader.ReadChild<TzbSqlSimpleExpression>(this));
}

void TzbSqlTableRef::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(TablenameStr());
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteNodeOpt(FTableExp.get());
  aWriter.WriteNodeOpt(FColumnList.get());
  aWriter.WriteLString(AliasStr());
  aWriter.WriteLString(FuncNameStr());
  aWriter.WriteInt(ParmCount());
  for (const auto& parm : FParmList) {
    if (!parm->ValueExp()) NotImplementedError(ClassName() + " with an argument not built");
    aWriter.WriteNode(*parm->ValueExp());
  }
}

std::string TzbSqlTableRef::ToString() const {
  const std::string alias = AliasStr().empty() ? std::string() : " AS " + AliasStr();
  const std::string database = DatabaseNameStr();
  const std::string qualifier = database.empty() ? std::string() : database + ".";
  if (!TablenameStr().empty()) return " " + qualifier + TablenameStr() + alias;
  if (FTableExp) {
    std::string text = " (" + FTableExp->ToString() + ")" + alias;
    if (FColumnList) text += " (" + FColumnList->ToString() + ")";
    return text;
  }
  std::string text = " TABLE(" + qualifier + FuncNameStr() + "(";
  for (size_t i = 0; i < FParmList.size(); ++i) {
    if (i > 0) text += ", ";
    text += FParmList[i]->ToString();
  }
  return text + ") )" + alias;
}

void TzbSqlTableRef::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableExp && aIncludeNested) FTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FColumnList) FColumnList->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlTableRefList ------------------------------------------------------

TzbSqlTableRef* TzbSqlTableRefList::GetTableRef(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlTableRef>(*this, aIndex);
}

TzbSqlNode* TzbSqlTableRefList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlTableRef>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlTableRefList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlTableRefList>(aParent);
  list->Assign(*this);
  return list;
}

namespace {
TzbSqlNodeRegistration<TzbSqlUsingItem> sRegUsingItem;
TzbSqlNodeRegistration<TzbSqlUsingList> sRegUsingList;
TzbSqlNodeRegistration<TzbSqlJoinTableExp> sRegJoinTableExp;
TzbSqlNodeRegistration<TzbSqlTableRef> sRegTableRef;
TzbSqlNodeRegistration<TzbSqlTableRefList> sRegTableRefList;
}  // namespace

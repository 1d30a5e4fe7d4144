// Joined tables, USING lists, table references and the FROM list.
#include "sql/exec/zbsqlTableExpRefs.h"

#include "dictionary/zbsdServerServices.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/routines/zbsqlExecParm.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"

// --- TzbSqlUsingItem and TzbSqlUsingList -------------------------------------

void TzbSqlUsingItem::Assign(const TzbSqlNode& aSource) {
  ColumnName.SetStr(SourceAs<TzbSqlUsingItem>(aSource).ColumnNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlUsingItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUsingItem>(aParent);
  node->Assign(*this);
  return node;
}

// Names are compared with zbSqlSameName, so two items that differ in case alone are equal.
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

// The table name is ignored, because a USING column belongs to both operands of the join; a
// reference to it under either name counts.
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

TzbSqlJoinTableExp::~TzbSqlJoinTableExp() {
  // A close request from now on finds no join to unbind.
  DisconnectRequestClose();
  // The row builder, the result and the columns go while both operands still exist; Clear drops
  // those last.
  FRowBuilder.reset();
  FreeResult();
  ClearColumns();
  Clear();
}

// FJoinType and FNatural keep their values. Assign and LoadFromStream, which both call this first,
// set them afterwards.
void TzbSqlJoinTableExp::Clear() {
  ClearColumns();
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

// Clear drops the children before the source's are cloned, so aSource has to be another node. The
// clones get this node as parent; result, row builder and columns are not taken over.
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

// Compares the join as written: a JOIN b and b JOIN a are different, although they may give the
// same rows. Absent conditions and lists are compared through the helpers as well.
bool TzbSqlJoinTableExp::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlJoinTableExp*>(aNode);
  return other && other->FJoinType == FJoinType && other->FNatural == FNatural &&
         NodesIdentical(FTableRef1.get(), other->FTableRef1.get()) &&
         NodesIdentical(FTableRef2.get(), other->FTableRef2.get()) &&
         NodesIdentical(FCondExp.get(), other->FCondExp.get()) &&
         TzbSqlNodeList::Identical(FUsingList.get(), other->FUsingList.get());
}

// Reads in the order in which SaveToStream writes, and a change to one needs the same change to
// the other. The operands are mandatory, the condition and the USING list optional.
void TzbSqlJoinTableExp::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t joinType = aReader.ReadInt();
  // The number is checked before the cast, so that no value outside the enumeration reaches the
  // switch in ToString or the join tests.
  if (joinType < jtCross || joinType > jtFullOuter) aReader.StreamError("a join type out of range");
  FJoinType = static_cast<TzbSqlJoinType>(joinType);
  FNatural = aReader.ReadBool();
  SetTableRef1(aReader.ReadChild<TzbSqlTableRef>(this));
  SetTableRef2(aReader.ReadChild<TzbSqlTableRef>(this));
  FCondExp = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
  FUsingList = zbSqlReadChildOpt<TzbSqlUsingList>(aReader, this);
}

void TzbSqlJoinTableExp::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // Checked before the first write, since LoadFromStream reads both operands as mandatory children
  // and could not take a join with one of them absent.
  if (!FTableRef1 || !FTableRef2) NotImplementedError(ClassName() + " without both operands");
  aWriter.WriteInt(FJoinType);
  aWriter.WriteBool(FNatural);
  aWriter.WriteNode(*FTableRef1);
  aWriter.WriteNode(*FTableRef2);
  aWriter.WriteNodeOpt(FCondExp.get());
  aWriter.WriteNodeOpt(FUsingList.get());
}

// The operands bring their own leading blank, which is why JOIN is written without one after it: a
// reference to b gives " INNER JOIN b". An absent operand is left out, so a half-built join can be
// printed too.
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

// Calls back for the join itself first, then for its children in the order written; absent
// children are passed over. aIncludeNested is handed down unchanged and takes effect in the table
// references.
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

// An argument that was not built refers to nothing, so the answer is false and not an error.
bool TzbSqlExecParm::RefersTo(const std::string& aTableName) {
  return FValueExp && FValueExp->RefersTo(aTableName);
}

bool TzbSqlExecParm::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return FValueExp && FValueExp->RefersTo2(aTableName, aColumnName);
}

void TzbSqlExecParm::Unbind() {
  if (FValueExp) FValueExp->Unbind();
}

// --- TzbSqlTableRef ----------------------------------------------------------

TzbSqlTableRef::~TzbSqlTableRef() { Clear(); }

// The open tables are released before the expression, the parameters and the names. Both table
// pointers end as null, whether or not the table was this reference's to delete.
void TzbSqlTableRef::Clear() {
  SetTableInternal(nullptr);
  // A stored function's table became this reference's when it opened;
  // an opener's tables stay their opener's.
  if (FuncTable && FuncTable->OwnerObject() == this) delete FuncTable;
  FuncTable = nullptr;
  FTargetFunc = nullptr;
  FParmList.clear();
  FTableExp.reset();
  FColumnList.reset();
  FFuncName.SetToken(nullptr);
  FAlias.SetToken(nullptr);
  FTablename.SetToken(nullptr);
  FDatabaseName.SetToken(nullptr);
}

// The written name wins; otherwise the session's default database is used when there is an owner
// with a database. The result can still be empty, and ToString then leaves out the qualifier.
std::string TzbSqlTableRef::DatabaseNameStr() const {
  std::string name = FDatabaseName.Str();
  if (name.empty())
    if (TzbSqlRootNode* owner = Owner())
      if (TzbSqlDatabaseProxy* database = owner->Database()) name = database->DefaultDatabaseName();
  return name;
}

// The alias comes before the table name, as it does in SQL; an entry with neither still gets a
// printable name.
std::string TzbSqlTableRef::SQLName() const {
  if (!AliasStr().empty()) return AliasStr();
  if (!TablenameStr().empty()) return TablenameStr();
  return "UNNAMED";
}

// The parent is set before the expression moves into its holder. A null expression is stored as
// well, so that argument positions stay right: OpenFunctionTable passes it as Null, and
// SaveToStream refuses it.
void TzbSqlTableRef::AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp) {
  if (aValueExp) aValueExp->SetParent(this);
  FParmList.push_back(std::make_unique<TzbSqlExecParm>(std::move(aValueExp)));
}

// An index outside the list, a negative one included, throws std::out_of_range from at().
TzbSqlExecParm* TzbSqlTableRef::GetParm(int32_t aIndex) const {
  return FParmList.at(static_cast<size_t>(aIndex)).get();
}

// Copies what was written, not what was opened: the clone has no table, function table or resolved
// function and obtains them by itself in GetTable.
void TzbSqlTableRef::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTableRef>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FTablename.SetStr(source.TablenameStr());
  // The raw name is copied, not DatabaseNameStr(), so that an unqualified reference stays
  // unqualified and goes on following its owner's default database.
  FDatabaseName.SetStr(source.FDatabaseName.Str());
  FAlias.SetStr(source.AliasStr());
  FFuncName.SetStr(source.FuncNameStr());
  // The names set above are plain strings without a source position, so the position for messages
  // is kept separately.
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
  // The database names are compared after the default is filled in: with the default database
  // main, t and main.t are equal.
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
  // GetParm(i) exists on both sides here, as the counts were found equal just before.
  for (int32_t i = 0; i < ParmCount(); ++i)
    if (!NodesIdentical(GetParm(i)->ValueExp(), other->GetParm(i)->ValueExp())) return false;
  return true;
}

// The sequence is that of SaveToStream: two names, the expression, the column list, alias,
// function and arguments. The flag before the column list is read by hand because the list has a
// reader of its own.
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
  // The resolved name is stored, so a reference written without a database comes back qualified
  // with the one that was the default at the time of saving.
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteNodeOpt(FTableExp.get());
  aWriter.WriteNodeOpt(FColumnList.get());
  aWriter.WriteLString(AliasStr());
  aWriter.WriteLString(FuncNameStr());
  aWriter.WriteInt(ParmCount());
  for (const auto& parm : FParmList) {
    // A gap cannot be stored, because LoadFromStream reads every counted argument as a mandatory
    // child.
    if (!parm->ValueExp()) NotImplementedError(ClassName() + " with an argument not built");
    aWriter.WriteNode(*parm->ValueExp());
  }
}

// Writes one of three forms, in this order of preference: a named table, a query expression in
// brackets, a table function. The last gives " TABLE(main.f() ) AS x" for a function f of database
// main without arguments and with alias x.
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
  // Arguments are not traversed.
  aCallback(this, aUserData);
  // The inner expression is visited on request alone, while the column list, which belongs to this
  // reference, is visited in any case.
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

// --- Binding of table references ------------------------------------------------

namespace {

// Shared by all references of the program. GetTable and RefreshView go through the first for
// views, OpenFunctionTable through the second for functions that are not stored routines.
TzbSqlViewOpener sViewOpener = &zbSqlOpenView;
TzbSqlFunctionTableOpener sFunctionTableOpener = nullptr;

// The generated name of an unnamed entry: "$$UNNAMED", then "$$UNNAMED_2"...
std::string UnnamedEntryName(const TzbInternalTableRefList& aList) {
  if (aList.IndexOf("", "$$UNNAMED") < 0) return "$$UNNAMED";
  for (int32_t n = 2;; ++n) {
    const std::string name = "$$UNNAMED_" + std::to_string(n);
    if (aList.IndexOf("", name) < 0) return name;
  }
}

}  // namespace

// A null argument brings back zbSqlOpenView, so the view opener is not left empty.
void zbSqlSetViewOpener(TzbSqlViewOpener aOpener) noexcept { sViewOpener = aOpener ? aOpener : &zbSqlOpenView; }
// Null is allowed here and means that such functions give no table; OpenFunctionTable then returns
// nullptr.
void zbSqlSetFunctionTableOpener(TzbSqlFunctionTableOpener aOpener) noexcept { sFunctionTableOpener = aOpener; }

// Climbs from the parent upwards and stops at the nearest block. A reference outside any block
// gives nullptr, which is handed on to the view opener as it is.
TzbSqlBlock* TzbSqlTableRef::EnclosingBlock() const {
  for (TzbSqlNode* node = Parent(); node; node = node->Parent())
    if (auto* block = dynamic_cast<TzbSqlBlock*>(node)) return block;
  return nullptr;
}

// Uses the written database name alone: without one the owner's database is returned itself. The
// result is null if there is no owner or the owner has no database.
TzbSqlDatabaseProxy* TzbSqlTableRef::ReferenceDatabase() const {
  TzbSqlRootNode* owner = Owner();
  TzbSqlDatabaseProxy* database = owner ? owner->Database() : nullptr;
  if (database && !FDatabaseName.Str().empty()) database = database->GetDatabase(FDatabaseName.Str());
  return database;
}

// The one place where the held table changes. The pointer is cleared and the notification
// withdrawn before the old table is deleted, so that the deletion does not call back into this
// reference. A table with another owner is merely let go.
void TzbSqlTableRef::SetTableInternal(TzbSqlTableProxy* aTable) {
  if (FTableInternal) {
    TzbSqlTableProxy* old = FTableInternal;
    FTableInternal = nullptr;
    old->RemoveDestroyNotifification(this);
    if (old->OwnerObject() == this) delete old;
  }
  FTableInternal = aTable;
  // The table may be deleted by its owner while it is held here; the callback then clears the
  // pointer, which would otherwise dangle.
  if (aTable) aTable->AddDestroyNotifification(this, [this](TzbSqlTableProxy* aSender) { TableDestroyed(aSender); });
}

void TzbSqlTableRef::TableDestroyed(TzbSqlTableProxy* aSender) {
  // The comparison keeps a late message from some other table from clearing the current one.
  if (aSender == FTableInternal) FTableInternal = nullptr;
}

// Enters this reference in the SELECT's list of tables. A named table or a function gets an entry
// that is opened later through the reference; a query expression is run at once and its result
// table goes into the entry. Each entry also carries the way to refresh it, if it needs one.
void TzbSqlTableRef::AddTableReference(TzbSqlContext* aContext, TzbSqlNode* aSelect) {
  snBeginUse();
  // The destructor ends the use on every way out, including the exceptions thrown by SQLError or
  // by running the expression.
  struct TEndUse {
    TzbSqlTableRef* Ref;
    ~TEndUse() { Ref->snEndUse(); }
  } endUse{this};
  auto* select = dynamic_cast<TzbSqlSELECT*>(aSelect);
  if (!select || !select->TablesReferencedByOrder) zbAssertionFailure("zbsqlTableExp", __LINE__);
  TzbInternalTableRefList& list = *select->TablesReferencedByOrder;
  int32_t index = -1;
  if (!TablenameStr().empty()) {
    TzbSqlTableRefresher refresh;
    // IsView is set by GetTable, so a view not yet opened gets no callback here;
    // TzbInternalTableRef::Refresh deals with that case.
    if (IsView) refresh = [this](TzbSqlContext* aRunContext) { RefreshView(aRunContext); };
    index = list.Add(std::make_unique<TzbInternalTableRef>(DatabaseNameStr(), TablenameStr(), this, nullptr, false,
                                                           false, std::move(refresh), nullptr));
  } else if (FTableExp) {
    // The result table has to be ensured first, as the next call fetches it for the entry.
    FTableExp->EnsureResultTable(aContext, true, select);
    TzbSqlTableProxy* result = FTableExp->GetResultTable(aContext, true);
    if (result && !AliasStr().empty() && !zbSqlSameName(AliasStr(), result->Alias())) result->SetAlias(AliasStr());
    // The callback and the entry hold a plain pointer, so the expression has to live at least as
    // long as the entry in the SELECT's list.
    TzbSqlTableExp* expression = FTableExp.get();
    index = list.Add(std::make_unique<TzbInternalTableRef>(
        "", UnnamedEntryName(list), nullptr, result, true, false,
        [expression](TzbSqlContext* aRunContext) { expression->Refresh(aRunContext); }, expression));
    if (FTableExp->FJoinTableExp) list.GetItem(index)->SetIsJoinResult(true);
  } else {
    index = list.Add(std::make_unique<TzbInternalTableRef>(
        "", UnnamedEntryName(list), this, nullptr, false, false,
        [this](TzbSqlContext* aRunContext) { RefreshFunctionTable(aRunContext); }, nullptr));
  }
  if (!AliasStr().empty()) {
    if (!select->TableAliases) zbAssertionFailure("zbsqlTableExp", __LINE__);
    // The check is on aliases alone: two entries without alias do not collide here, two with the
    // same alias end in an error that names the place.
    if (select->TableAliases->IndexOf(AliasStr()) >= 0)
      SQLError("Ambiguous table reference:" + AliasStr() + AliasLocationStr());
    // The object slot holds the entry's index as a number, not a pointer, and must not be followed
    // or freed. This is why an entry has to keep its position in the list.
    select->TableAliases->AddObject(AliasStr(), reinterpret_cast<TObject*>(static_cast<intptr_t>(index)));
  }
}

// Opens on first use and afterwards answers with the held table. A named reference is looked for
// as a table and then as a view, an expression gives its result table, and a function is opened or
// refreshed. Alias and column list are applied at the end for all these ways.
TzbSqlTableProxy* TzbSqlTableRef::GetTable(TzbSqlContext* aContext, TObject* aOwner, TzbSqlOpenmode aOpenMode) {
  if (!aOwner) zbAssertionFailure("zbsqlTableExp", __LINE__);
  TzbSqlTableProxy* result = nullptr;
  if (!TablenameStr().empty()) {
    if (FTableInternal) {
      result = FTableInternal;
    } else {
      // A subselect may have been built without a database of its own. It then takes the one of
      // its parent's owner, so that ReferenceDatabase below finds it; a parent of an unforeseen
      // class is an error.
      if (!ReferenceDatabase())
        if (auto* select = dynamic_cast<TzbSqlSELECT*>(aOwner); select && select->Parent()) {
          TzbSqlNode* parent = select->Parent();
          if (dynamic_cast<TzbSqlInSub*>(parent) || dynamic_cast<TzbSqlFacSub*>(parent) ||
              dynamic_cast<TzbSqlCPExists*>(parent)) {
            if (parent->Owner()) select->SetDatabase(parent->Owner()->Database());
          } else if (!dynamic_cast<TzbSqlNonJoinTablePrimary*>(parent)) {
            throw Exception("Unexpected owner type in TzbSqlTableRef.GetTable: " + parent->ClassName());
          } else if (parent->Owner()) {
            select->SetDatabase(parent->Owner()->Database());
          }
        }
      TzbSqlDatabaseProxy* database = ReferenceDatabase();
      if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
      try {
        SetTableInternal(database->TableByName(aOwner, DatabaseNameStr(), TablenameStr(), AliasStr(), aOpenMode,
                                               false, ""));
      } catch (const EzbSqlDatabaseProxyException& e) {
        // This one error is thrown anew with the database name and its place in the statement; all
        // others go on unchanged.
        if (e.GetErrorCode() != zbErr::AliasDirectoryMissing) throw;
        throw EzbSqlDatabaseProxyException(zbErr::AliasDirectoryMissing,
                                           EzbSqlDatabaseProxyException(zbErr::AliasDirectoryMissing).GetErrorString() +
                                               " (\"" + DatabaseNameStr() + "\"" + FDatabaseName.Location() + ")");
      }
      if (FTableInternal) {
        FTableInternal->SetIndex("");
        // A join over a catalogue table reads it as its base.
        if (FTableInternal->IsMetaTable())
          if (auto* join = dynamic_cast<TzbSqlJoinTableExp*>(Parent())) join->FHasMetaTableBase = true;
      } else if (sViewOpener) {
        SetTableInternal(sViewOpener(*this, EnclosingBlock(), aContext, database->GetDatabase(DatabaseNameStr()),
                                     TablenameStr()));
        // Set only after the opener gave a table, so a name that is neither table nor view leaves
        // IsView as false and the result null.
        IsView = FTableInternal != nullptr;
        // Remembers the run in which the rows were read: TzbInternalTableRef::Refresh reads them
        // again when the run number differs. Without a context it is -1.
        ViewExecution = aContext ? aContext->Execution() : -1;
      }
      result = FTableInternal;
    }
  } else if (FTableExp) {
    result = FTableExp->GetResultTable(aContext, true);
  } else {
    // A function's table stays the same object after the first opening. Later calls bring it up to
    // date, because others may hold its pointer.
    if (FuncTable) {
      RefreshFunctionTable(aContext);
    } else {
      FuncTable = OpenFunctionTable(aContext);
      RecordFunctionTable(aContext);
    }
    result = FuncTable;
  }
  if (result && !AliasStr().empty() && !zbSqlSameName(result->Alias(), AliasStr())) result->SetAlias(AliasStr());
  if (FTableInternal && FColumnList) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < FColumnList->Count(); ++i)
      names.push_back(zbSqlCheckedCast<TzbSqlInsertItem>(FColumnList->GetItem(i)).ColumnNameStr());
    TzbSqlTableProxy* renamed = result->RenameColumns(names, true);
    // The copy stands for the alias as the table did: an aliased table is
    // named through its alias only.
    renamed->SetAlias(result->Alias());
    // Making this reference the owner lets SetTableInternal delete the original when the renamed
    // copy takes its place. The result is switched to the copy straight after, so the deleted
    // table is not returned.
    if (FTableInternal == result) {
      result->SetOwner(this);
      SetTableInternal(renamed);
    }
    result = renamed;
  }
  return result;
}

// Looks the function up once and keeps it until Clear. Failure is an exception, so the callers
// need no null check.
TzbSqlAbstractFunc* TzbSqlTableRef::TargetFunc() {
  if (!FTargetFunc) {
    TzbSqlDatabaseProxy* database = ReferenceDatabase();
    TzbBaseSqlFunctionResolver* hub = database ? database->FunctionResolverHub() : nullptr;
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef found = hub ? hub->LookupFunction(FuncNameStr(), this, storage) : TzbSqlFuncRef();
    if (!found) throw EzbInternalSQLException(Format("Function \"%s\" not found", {FuncNameStr()}));
    // A stored routine runs against the database in which this reference found it.
    if (auto* routine = dynamic_cast<TzbSqlCREATEFUNC*>(found.Get())) routine->SetDatabase(database);
    FTargetFunc = found;
  }
  return FTargetFunc.Get();
}

// Evaluates the arguments and runs the function. On the way it sets the two flags that tell
// RefreshFunctionTable whether the same arguments would come out again, so the flags describe the
// latest opening.
TzbSqlTableProxy* TzbSqlTableRef::OpenFunctionTable(TzbSqlContext* aContext) {
  TzbSqlAbstractFunc* routine = TargetFunc();
  FTargetFuncIsDeterministic = true;
  FTargetFuncIsDeterministicWithinRow = true;
  const int32_t count = routine->GetArgCount();
  // The call must match the declaration before anything is evaluated.
  if (count != ParmCount())
    throw EzbInternalSQLException("Incorrect number of arguments between declaration and use:" + FuncNameStr() +
                                  FFuncName.Location());
  std::vector<Variant> arguments;
  for (int32_t i = 0; i < count; ++i) {
    TzbSqlSimpleExpression* expression = GetParm(i)->ValueExp();
    std::string local;
    if (!expression) {
      // The position is filled with Null, so that the later arguments still meet their own
      // parameters.
      arguments.push_back(Variant::Null());
    } else if (aContext && expression->IsLocalVariable(aContext, local)) {
      // A local handed to an OUT parameter arrives empty.
      const TzbSqlParmDef* parm = i < routine->ParmCount() ? routine->GetParm(i) : nullptr;
      arguments.push_back(parm && parm->Mode == pmOut ? Variant::Null() : aContext->GetValue(local));
    } else {
      // Both flags start as true and can only fall: after one argument that is not deterministic
      // the rest are not asked. Null arguments and local variables leave them as they are.
      if (FTargetFuncIsDeterministic) FTargetFuncIsDeterministic = expression->IsDeterministic(aContext, false);
      if (FTargetFuncIsDeterministicWithinRow)
        FTargetFuncIsDeterministicWithinRow = expression->IsDeterministic(aContext, true);
      arguments.push_back(expression->GetValue(aContext));
    }
  }
  if (auto* stored = dynamic_cast<TzbSqlCREATEFUNC*>(routine)) {
    // A function without arguments gets an empty handle in place of a list of length zero.
    TzbIntf<IzbTypedVariantList> list = count ? zbCreateTypedVariantList(count) : TzbIntf<IzbTypedVariantList>();
    for (int32_t i = 0; i < count; ++i) list->SetValueOnly(i, arguments[static_cast<size_t>(i)]);
    TzbSqlTableProxy* table = stored->GetResultTable(aContext, list.Get());
    // The reference keeps the table across the function's later runs, whose
    // cursors a refresh moves into it.
    if (table) table->SetOwner(this);
    return table;
  }
  return sFunctionTableOpener ? sFunctionTableOpener(*routine, arguments, aContext) : nullptr;
}

// Notes the state in which the arguments were evaluated. RefreshFunctionTable compares against it,
// so it has to be called after every opening.
void TzbSqlTableRef::RecordFunctionTable(TzbSqlContext* aContext) {
  FuncTableContext = aContext;
  FuncTableGeneration = aContext ? aContext->Generation() : -1;
  FuncTableRecordsRead = aContext ? aContext->RecordsRead : -1;
}

void TzbSqlTableRef::RefreshFunctionTable(TzbSqlContext* aContext) {
  // The table may stay when context and generation are the same and the arguments cannot have
  // changed. If RecordsRead went from 5 to 6 since then, arguments that are not fully
  // deterministic lead to a new run. So does a null context, whatever the arguments.
  if (aContext && aContext == FuncTableContext && aContext->Generation() == FuncTableGeneration &&
      (FTargetFuncIsDeterministic || aContext->RecordsRead == FuncTableRecordsRead) &&
      FTargetFuncIsDeterministicWithinRow)
    return;
  TzbSqlTableProxy* fresh = OpenFunctionTable(aContext);
  // The new rows are moved into the old table, so pointers to it stay good. If the run gives no
  // table, the old one stays as it was; if it gives the same object, there is nothing to move.
  if (FuncTable && fresh && fresh != FuncTable)
    FuncTable->TransplantCursorFrom(fresh);
  else if (!FuncTable)
    FuncTable = fresh;
  RecordFunctionTable(aContext);
}

// Runs the view again and moves its cursor into the table already held, as for functions. A view
// that was not opened yet is left to GetTable.
void TzbSqlTableRef::RefreshView(TzbSqlContext* aContext) {
  TzbSqlDatabaseProxy* database = ReferenceDatabase();
  if (!sViewOpener || !database || !FTableInternal) return;
  TzbSqlTableProxy* fresh =
      sViewOpener(*this, EnclosingBlock(), aContext, database->GetDatabase(DatabaseNameStr()), TablenameStr());
  if (fresh && fresh != FTableInternal) FTableInternal->TransplantCursorFrom(fresh);
  // Noted even when the opener gave nothing, so the next attempt comes with the next run.
  ViewExecution = aContext ? aContext->Execution() : -1;
}

namespace {

// Names compare ignoring case; two empty names are equal.
bool SameOrEmpty(const std::string& aName, const std::string& aOther) {
  // The test is one-sided: an empty aName accepts every aOther, so an unqualified reference finds
  // a table in any database.
  return aName.empty() || zbSqlSameName(aName, aOther);
}

}  // namespace

TzbSqlFieldProxy* TzbSqlTableRef::FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                            const std::string& aTableName, const std::string& aColumnName) {
  // An alias hides the table name: for t AS x, the column x.c is found and t.c is not. An empty
  // aTableName matches an entry without alias, since two empty names are equal.
  const bool matches = SameOrEmpty(aDatabaseName, DatabaseNameStr()) &&
                       ((AliasStr().empty() && zbSqlSameName(aTableName, TablenameStr())) ||
                        zbSqlSameName(aTableName, AliasStr()));
  if (matches) {
    TzbSqlTableProxy* table = GetResultTable(aContext);
    return table ? table->FieldByName(aColumnName) : nullptr;
  }
  // An entry with a name or an alias is closed to the outside: its inner tables are not searched.
  // Only an unnamed expression, such as a plain join, passes the search on.
  if (!TablenameStr().empty() || !AliasStr().empty()) return nullptr;
  return FTableExp ? FTableExp->FindField(aContext, aDatabaseName, aTableName, aColumnName) : nullptr;
}

TzbSqlTableProxy* TzbSqlTableRef::FindTable(TzbSqlContext* aContext, TObject* aOwner,
                                            const std::string& aDatabaseName, const std::string& aTableName) {
  // More lenient than FindField: the table's own name is accepted even if the reference has an
  // alias.
  if ((zbSqlSameName(aTableName, AliasStr()) || zbSqlSameName(aTableName, TablenameStr())) &&
      SameOrEmpty(aDatabaseName, DatabaseNameStr()))
    return GetTable(aContext, aOwner, somReadOnly);
  if (!AliasStr().empty() || !FTableExp) return nullptr;
  return FTableExp->FindTable(aContext, aOwner, aDatabaseName, aTableName);
}

// Looks at the held table alone and opens nothing, so the answer before binding is false.
bool TzbSqlTableRef::HasColumn(const std::string& aColumnName) {
  return FTableInternal && FTableInternal->FieldByName(aColumnName);
}

bool TzbSqlTableRef::IsAmbiguousColumn(const std::string& aColumnName) {
  return FTableExp && FTableExp->IsAmbiguousColumn(aColumnName);
}

TzbSqlFieldProxy* TzbSqlTableRef::GetResultField(TzbSqlContext* aContext, TzbSqlFieldProxy* aField) {
  if (FTableExp) return FTableExp->GetResultField(aContext, aField);
  // The field is matched by name, as aField may come from another table object. A named table has
  // no separate result field and gives nullptr.
  if (TablenameStr().empty() && FuncTable && aField) return FuncTable->FieldByName(aField->Name());
  return nullptr;
}

bool TzbSqlTableRef::IsFullJoin(TzbSqlJoinTableExp*& aJoinTableExp) const {
  return FTableExp && FTableExp->IsFullJoin(aJoinTableExp);
}

bool TzbSqlTableRef::IsLeftOrRightJoin(TzbSqlJoinTableExp*& aJoinTableExp) const {
  return FTableExp && FTableExp->IsLeftOrRightJoin(aJoinTableExp);
}

bool TzbSqlTableRef::IsResultTable(TzbSqlTableProxy* aTable) {
  // The null test comes first, because a null aTable would otherwise equal the empty pointer of an
  // unopened reference.
  return (aTable && aTable == FTableInternal) || (FTableExp && FTableExp->IsResultTable(aTable));
}

void TzbSqlTableRef::ClearStaleTableInstance(TzbSqlTableProxy* aTable) {
  if (aTable == FTableInternal) SetTableInternal(nullptr);
}

// For a named reference the alias plays no part; an expression is asked about its own tables.
bool TzbSqlTableRef::RefersTo(const std::string& aTableName) {
  if (!TablenameStr().empty()) return zbSqlSameName(TablenameStr(), aTableName);
  return FTableExp && FTableExp->RefersTo(aTableName);
}

bool TzbSqlTableRef::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlTableRef::RefersToContextVars(TzbSqlContext* aContext) {
  if (FTargetFunc) return FTargetFunc->RefersToContextVars(aContext);
  return FTableExp && FTableExp->RefersToContextVars(aContext);
}

bool TzbSqlTableRef::Simplify() { return FTableExp && FTableExp->Simplify(); }

// One leading # marks a temporary table unless the name is a system catalogue table: #t counts,
// while ##t and a lone # do not.
bool TzbSqlTableRef::RefersToTemp() {
  const std::string name = TablenameStr();
  if (name.size() >= 2 && name[0] == '#' && name[1] != '#') return !zbIsSystemCatalogTable(name);
  return false;
}

// Drops the held table, so that the next GetTable opens it anew. A function's table is not touched
// here.
void TzbSqlTableRef::Unbind() {
  SetTableInternal(nullptr);
  if (FTableExp) FTableExp->Unbind();
}

// --- The FROM list --------------------------------------------------------------

TzbSqlFieldProxy* TzbSqlTableRefList::FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                                const std::string& aTableName, const std::string& aColumnName) {
  // The first entry with the field wins, in FROM order; an ambiguous column is not reported here.
  for (int32_t i = 0; i < Count(); ++i)
    if (TzbSqlFieldProxy* field = GetTableRef(i)->FindField(aContext, aDatabaseName, aTableName, aColumnName))
      return field;
  return nullptr;
}

TzbSqlTableProxy* TzbSqlTableRefList::FindTable(TzbSqlContext* aContext, TObject* aOwner,
                                                const std::string& aDatabaseName, const std::string& aTableName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TzbSqlTableProxy* table = GetTableRef(i)->FindTable(aContext, aOwner, aDatabaseName, aTableName))
      return table;
  return nullptr;
}

bool TzbSqlTableRefList::HasSuchAlias(const std::string& aAlias) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string alias = GetTableRef(i)->AliasStr();
    // An empty aAlias asks whether some entry has no alias, and the answer is then true for such
    // an entry.
    if (alias.empty() ? aAlias.empty() : zbSqlSameName(alias, aAlias)) return true;
  }
  return false;
}

// Appends the fields of the table called aTableName to aList in table order. The entries' own
// names are tried first, and only if none fits are their expressions searched, so an outer name
// takes precedence over an inner one. A fitting entry without a table ends the search with
// nullptr.
TzbSqlTableProxy* TzbSqlTableRefList::FieldListFromTable(TzbSqlContext* aContext, const std::string& aTableName,
                                                         std::vector<TzbSqlFieldProxy*>& aList) {
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlTableRef* entry = GetTableRef(i);
    const bool byAlias = !entry->AliasStr().empty() && zbSqlSameName(entry->AliasStr(), aTableName);
    const bool byName = !entry->TablenameStr().empty() && zbSqlSameName(entry->TablenameStr(), aTableName);
    if (!byAlias && !byName) continue;
    TzbSqlTableProxy* table = entry->GetResultTable(aContext);
    if (!table) return nullptr;
    for (int32_t f = 0; f < table->FieldCount(); ++f) aList.push_back(table->FieldC(f));
    return table;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (TzbSqlTableExp* expression = GetTableRef(i)->FTableExp.get())
      if (TzbSqlTableProxy* table = expression->GetFieldsFromTable(aContext, aTableName, aList)) return table;
  return nullptr;
}

namespace {

// The inner or cross join that aEntry is and that may give way to its
// operands; nil for any other entry. An entry with its own alias or column
// list, or a set operation, keeps its shape: its rows and column names are
// not the operands'.
TzbSqlJoinTableExp* TableExpRefsFlatJoin(TzbSqlTableRef& aEntry) {
  if (!aEntry.FTableExp || !aEntry.FTableExp->FJoinTableExp || !aEntry.AliasStr().empty() || aEntry.FColumnList ||
      aEntry.FTableExp->SetTermCount() > 0)
    return nullptr;
  TzbSqlJoinTableExp& join = *aEntry.FTableExp->FJoinTableExp;
  if (!join.TableRef1() || !join.TableRef2()) return nullptr;
  // A NATURAL or USING join merges columns and an outer join adds rows, so neither can be replaced
  // by a plain list of tables with a condition.
  const bool cross = join.FJoinType == jtCross && !join.FNatural && !join.UsingList();
  // One condition term is demanded because FlattenJoin adds the factors to terms of the WHERE;
  // terms are alternatives, and a second one could not be added as further factors.
  const bool inner = join.FJoinType == jtInner && !join.UsingList() && !join.FNatural && join.FCondExp &&
                     join.FCondExp->CondTermCount() == 1;
  return cross || inner ? &join : nullptr;
}

// The operands of aEntry's joins that are no such join, in the written
// order, and the factors of the joins' ON, the outer join's first. The
// recursion follows the joins' nesting, which the parser bounds.
void TableExpRefsFlatten(TzbSqlTableRef& aEntry, std::vector<TzbSqlTableRef*>& aOperands,
                         std::vector<TzbSqlCondFactor*>& aFactors) {
  // For (a JOIN b ON p) JOIN c ON q the operands come out as a, b, c and the factors as q, p. Both
  // vectors point into the existing tree and own nothing.
  TzbSqlJoinTableExp* join = TableExpRefsFlatJoin(aEntry);
  if (!join) {
    aOperands.push_back(&aEntry);
    return;
  }
  if (join->FJoinType == jtInner)
    for (TzbSqlCondFactor* factor : join->FCondExp->GetCondTerm(0)->CondFactorList()) aFactors.push_back(factor);
  TableExpRefsFlatten(*join->TableRef1(), aOperands, aFactors);
  TableExpRefsFlatten(*join->TableRef2(), aOperands, aFactors);
}

}  // namespace

// Rewrites at most one entry and returns true if something changed, since the list it walks has
// been rebuilt by then. A caller that wants all joins gone has to repeat the call until it gives
// false.
bool TzbSqlTableRefList::FlattenJoin() {
  auto* select = dynamic_cast<TzbSqlSELECT*>(Parent());
  if (!select) zbAssertionFailure("zbsqlTableExp", __LINE__);
  for (int32_t i = 0; i < Count(); ++i) {
    if (!TableExpRefsFlatJoin(*GetTableRef(i))) continue;
    // The joins nested in the entry give way all at once, each operand and
    // factor copied once: one join at a time would copy the nested ones
    // again at every step.
    std::vector<TzbSqlTableRef*> operands;
    std::vector<TzbSqlCondFactor*> factors;
    TableExpRefsFlatten(*GetTableRef(i), operands, factors);
    if (!factors.empty()) {
      // The factors need a term to go into. A new WHERE gets one empty term, so that the loop
      // below runs once.
      if (!select->FCondExpWhere) {
        select->FCondExpWhere = std::make_unique<TzbSqlCondExp>(select);
        select->FCondExpWhere->AddCondTerm(std::make_unique<TzbSqlCondTerm>(select->FCondExpWhere.get()));
      }
      for (int32_t t = 0; t < select->FCondExpWhere->CondTermCount(); ++t) {
        TzbSqlCondTerm* term = select->FCondExpWhere->GetCondTerm(t);
        // Every alternative of the WHERE must include the join's condition: WHERE p OR q with ON j
        // becomes (p AND j) OR (q AND j). Each term owns its factors and so gets its own copies.
        for (TzbSqlCondFactor* factor : factors) term->AddCondFactor(zbSqlCloneAs(factor, term));
      }
    }
    // The operands take the join's place, so that the columns of SELECT *
    // keep the written FROM order; the list is laid anew from copies.
    std::vector<std::unique_ptr<TzbSqlNode>> entries;
    for (int32_t k = 0; k < Count(); ++k) {
      // With FROM x, (a JOIN b), y the new list is x, a, b, y.
      if (k != i) {
        entries.push_back(GetTableRef(k)->Clone(this));
        continue;
      }
      for (TzbSqlTableRef* operand : operands) entries.push_back(operand->Clone(this));
    }
    // From here on operands and factors point at deleted nodes. All copies have to be made before
    // this line.
    Clear();
    for (auto& item : entries) Add(std::move(item));
    return true;
  }
  // Reached when no entry of this list is such a join; the expressions inside the entries then get
  // their turn, again with one change per call.
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->Simplify()) return true;
  return false;
}

bool TzbSqlTableRefList::RefersTo(const std::string& aTableName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlTableRefList::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

bool TzbSqlTableRefList::RefersToContextVars(TzbSqlContext* aContext) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->RefersToContextVars(aContext)) return true;
  return false;
}

bool TzbSqlTableRefList::RefersToTemp() {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->RefersToTemp()) return true;
  return false;
}

bool TzbSqlTableRefList::IsResultTable(TzbSqlTableProxy* aTable) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTableRef(i)->IsResultTable(aTable)) return true;
  return false;
}

void TzbSqlTableRefList::Unbind() {
  for (int32_t i = 0; i < Count(); ++i) GetTableRef(i)->Unbind();
}

// --- The tables a SELECT reads ------------------------------------------------------

TzbInternalTableRef::TzbInternalTableRef(const std::string& aDatabaseName, const std::string& aName,
                                         TzbSqlTableRef* aTableRef, TzbSqlTableProxy* aTable, bool aUnnamed,
                                         bool aTakeOwnership, TzbSqlTableRefresher aRefresh,
                                         TzbSqlTableExp* aTableExp)
    : DatabaseName(aDatabaseName),
      Name(aName),
      TableRef2(aTableRef),
      TableExp(aTableExp),
      UnNamed(aUnnamed),
      FRefresh(std::move(aRefresh)) {
  // Setting the table also registers for its destruction. Without aTakeOwnership the table keeps
  // its owner and the entry merely follows it.
  if (aTable) SetTable(aTable, false);
  if (aTakeOwnership && aTable) aTable->SetOwner(this);
}

// Withdraws the notification, whose callback holds this entry's address, and deletes the table if
// the entry owns it.
TzbInternalTableRef::~TzbInternalTableRef() { SetTable(nullptr, false); }

// Who owns the old table decides whether it is deleted; the second parameter has no effect.
void TzbInternalTableRef::SetTable(TzbSqlTableProxy* aTable, bool /*freeOld*/) {
  // Setting the same table again must do nothing, or an owned table would be deleted and then
  // stored.
  if (aTable == fTableInternal) return;
  if (TzbSqlTableProxy* old = fTableInternal) {
    fTableInternal = nullptr;
    old->RemoveDestroyNotifification(this);
    if (old->OwnerObject() == this) delete old;
  }
  fTableInternal = aTable;
  if (aTable)
    aTable->AddDestroyNotifification(this, [this](TzbSqlTableProxy* aSender) {
      if (aSender == fTableInternal) fTableInternal = nullptr;
    });
}

// The mark is passed to the table held at this moment. A table set later does not receive it, so
// this has to follow SetTable.
void TzbInternalTableRef::SetIsJoinResult(bool aValue) {
  fIsJoinResult = aValue;
  if (fTableInternal) fTableInternal->IsJoinResult = aValue;
}

// Brings the entry's rows up to date in one of three ways: by the callback given at construction,
// by running a view again, or by reopening a temporary table. Any other table is left alone. Each
// way keeps the table object and renews its cursor.
void TzbInternalTableRef::Refresh(TzbSqlContext* aContext) {
  if (FRefresh) {
    FRefresh(aContext);
    return;
  }
  // A view is known as one only once opened, after its entry was made: its
  // rows are read again once a run of the statement.
  if (TableRef2 && TableRef2->IsView) {
    // Within one run the view's rows stay as first read. Without a context no run can be
    // recognised, so they are read every time.
    if (!aContext || aContext->Execution() != TableRef2->ViewExecution) TableRef2->RefreshView(aContext);
    return;
  }
  if (!fTableInternal || !TableRef2 || !fTableInternal->IsTemp() || TableRef2->IsView ||
      fTableInternal->IsMetaTable())
    return;
  TzbSqlTableProxy* table = fTableInternal;
  // A table the reference opened for itself would go with the detaching:
  // the entry keeps it from now on.
  if (table->OwnerObject() == TableRef2) table->SetOwner(this);
  // GetTable returns a held table as it is, so the reference has to let go of it before it will
  // open a new one.
  TableRef2->SetTableInternal(nullptr);
  TzbSqlTableProxy* fresh = TableRef2->GetTable(aContext, table->OwnerObject(), somReadOnly);
  // The entry goes on holding the old object, now with the new cursor, and whoever has a pointer
  // to it notices nothing.
  if (fresh && fresh != table) table->TransplantCursorFrom(fresh);
}

namespace {

// A key that names equal under the locale's comparison share when both are
// ASCII: their letters and digits in capitals, the rest left out (a
// comparison may pass over punctuation). False for other names.
bool TableExpRefsNameKey(const std::string& aName, std::string& aKey) {
  // "Order-No 1" becomes "ORDERNO1". Different names can share a key, as a-b and ab do, so a hit
  // still has to be compared in full. After a false result aKey may hold a partial key and must
  // not be used.
  aKey.clear();
  for (const char c : aName) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c >= 'a' && c <= 'z')
      aKey += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      aKey += c;
  }
  return true;
}

}  // namespace

// Entries are appended and not moved, so the returned index stays valid until Clear; the SELECT's
// alias list depends on it. Both index lists therefore grow in ascending order, which IndexOf
// needs.
int32_t TzbInternalTableRefList::Add(std::unique_ptr<TzbInternalTableRef> aItem) {
  if (!FList) FList = std::make_unique<std::vector<std::unique_ptr<TzbInternalTableRef>>>();
  const auto index = static_cast<int32_t>(FList->size());
  std::string key;
  // The key has to be taken before aItem is moved into the list.
  if (TableExpRefsNameKey(aItem->Name, key))
    FByKey[key].push_back(index);
  else
    FNotKeyed.push_back(index);
  FList->push_back(std::move(aItem));
  return index;
}

// The three containers go together: an index left in the maps would point past the end of the next
// list.
void TzbInternalTableRefList::Clear() noexcept {
  FList.reset();
  FByKey.clear();
  FNotKeyed.clear();
}

TzbInternalTableRef* TzbInternalTableRefList::GetItem(int32_t aIndex) const {
  if (!FList || aIndex < 0 || aIndex >= Count()) throw EzbInternalSQLException("Index out of range");
  return (*FList)[static_cast<size_t>(aIndex)].get();
}

// Gives the lowest matching index, as a walk through the whole list would, but compares only the
// entries that can match.
int32_t TzbInternalTableRefList::IndexOf(const std::string& aDatabaseName, const std::string& aTableName) const {
  // An empty database name accepts an entry from any database.
  const auto matches = [&](int32_t aIndex) {
    const TzbInternalTableRef& entry = *(*FList)[static_cast<size_t>(aIndex)];
    return zbSqlSameName(entry.Name, aTableName) &&
           (aDatabaseName.empty() || zbSqlSameName(entry.DatabaseName, aDatabaseName));
  };
  std::string key;
  // A name with other than ASCII characters might equal an entry under any key, so the whole list
  // is walked.
  if (!TableExpRefsNameKey(aTableName, key)) {
    for (int32_t i = 0; i < Count(); ++i)
      if (matches(i)) return i;
    return -1;
  }
  int32_t found = -1;
  if (const auto same = FByKey.find(key); same != FByKey.end())
    for (const int32_t i : same->second)
      if (matches(i)) {
        found = i;
        break;
      }
  // Entries without a key may still equal the name and are tried as well. With a keyed hit at 4, a
  // match at 2 in this list wins, and index 6 ends the loop.
  for (const int32_t i : FNotKeyed) {
    if (found >= 0 && i > found) break;
    if (matches(i)) return i;
  }
  return found;
}

// Walks the entries in order and goes down through their joins until a reference has the wanted
// alias or name. A search through a join tries the left operand before the right.
TzbSqlTableRef* TzbInternalTableRefList::FindTableRef(const std::string& aDatabaseName,
                                                      const std::string& aTableName, TzbSqlContext* aContext) {
  std::function<TzbSqlTableRef*(TzbSqlTableRef*, TzbSqlTableExp*)> search =
      [&](TzbSqlTableRef* aRef, TzbSqlTableExp* aExp) -> TzbSqlTableRef* {
    if (aRef) {
      if ((zbSqlSameName(aTableName, aRef->AliasStr()) || zbSqlSameName(aTableName, aRef->TablenameStr())) &&
          SameOrEmpty(aDatabaseName, aRef->DatabaseNameStr()))
        return aRef;
      // When the reference itself does not fit, its expression is searched next; a plain table
      // without one ends this branch.
      if (aRef->FTableExp) aExp = aRef->FTableExp.get();
    }
    if (!aExp) return nullptr;
    if (TzbSqlJoinTableExp* join = aExp->FJoinTableExp.get()) {
      if (TzbSqlTableRef* found = search(join->TableRef1(), nullptr)) return found;
      return search(join->TableRef2(), nullptr);
    }
    TzbSqlTableProxy* result = aExp->GetResultTable(aContext, false);
    TzbSqlNode* parent = aExp->FNonJoinTableExp ? static_cast<TzbSqlNode*>(aExp->FNonJoinTableExp.get()) : aExp;
    auto* standalone = new TzbSqlTableRef(parent);
    standalone->IsStandalone = true;
    standalone->SetTableInternal(result);
    return standalone;
  };
  for (int32_t i = 0; i < Count(); ++i) {
    TzbInternalTableRef* entry = GetItem(i);
    if (TzbSqlTableRef* found = search(entry->TableRef2, entry->TableExp)) return found;
  }
  return nullptr;
}

// --- The stand-ins of query expressions -----------------------------------------------

TzbSqlFieldProxy* TzbSqlTableExp::FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                            const std::string& aTableName, const std::string& aColumnName) {
  // Both operands can be asked only for a plain join that already has its result. With set terms
  // the columns are those of the combined result, so the lookup goes by column name there.
  if (FJoinTableExp && FSetTerms.empty() && FJoinTableExp->ResultTable())
    return FJoinTableExp->FindField(aContext, aDatabaseName, aTableName, aColumnName);
  TzbSqlTableProxy* result = GetResultTable(aContext, false);
  return result ? result->FieldByName(aColumnName) : nullptr;
}

// The tables inside a query expression cannot be reached by name from outside, so the search
// through a FROM list goes on to the next entry.
TzbSqlTableProxy* TzbSqlTableExp::FindTable(TzbSqlContext*, TObject*, const std::string&, const std::string&) {
  return nullptr;
}

// aJoinTableExp is set even if the answer is false: to the join of another type, or to null for an
// expression that is no join.
bool TzbSqlTableExp::IsFullJoin(TzbSqlJoinTableExp*& aJoinTableExp) const {
  aJoinTableExp = FJoinTableExp.get();
  return aJoinTableExp && aJoinTableExp->FJoinType == jtFullOuter;
}

bool TzbSqlTableExp::IsLeftOrRightJoin(TzbSqlJoinTableExp*& aJoinTableExp) const {
  aJoinTableExp = FJoinTableExp.get();
  return aJoinTableExp && (aJoinTableExp->FJoinType == jtLeftOuter || aJoinTableExp->FJoinType == jtRightOuter);
}

namespace {
// These objects do their work in their constructors, during static initialisation; no other code
// here refers to them.
TzbSqlNodeRegistration<TzbSqlUsingItem> sRegUsingItem;
TzbSqlNodeRegistration<TzbSqlUsingList> sRegUsingList;
TzbSqlNodeRegistration<TzbSqlJoinTableExp> sRegJoinTableExp;
TzbSqlNodeRegistration<TzbSqlTableRef> sRegTableRef;
TzbSqlNodeRegistration<TzbSqlTableRefList> sRegTableRefList;
}  // namespace

// Query expressions, their terms and primaries, and the SELECT.
#include "sql/exec/zbsqlTableExp.h"

#include "dictionary/zbsdServerServices.h"
#include "platform/zbClasses.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "sql/exec/zbsqlTableExpSubquery.h"

// Every path through here throws, and the header marks it noreturn. zbSqlCheckedCast comes here
// both for a node of another class and for a null pointer, since its dynamic_cast yields null
// either way; the null is named in the message as in "Invalid class typecast: nil where
// TzbSqlSELECT belongs".
void zbSqlInvalidCast(const TzbSqlNode* aNode, const char* aExpected) {
  throw EInvalidCast(std::string("Invalid class typecast: ") +
                     (aNode ? aNode->ClassName() : std::string("nil")) + " where " + aExpected +
                     " belongs");
}

// --- TzbSqlTableExp ----------------------------------------------------------

TzbSqlTableExp::TzbSqlTableExp(TzbSqlNode* aParent) : TzbSqlAskedTableExp(aParent) {}

TzbSqlTableExp::~TzbSqlTableExp() { Clear(); }

// Drops the set terms and whichever first operand is held, leaving a node that cannot be saved and
// read back until a new operand is put in, because LoadFromStream insists on exactly one. The
// result table is not touched here.
void TzbSqlTableExp::Clear() {
  FSetTerms.clear();
  FNestedTableExp.reset();
  FJoinTableExp.reset();
  FNonJoinTableExp.reset();
}

// The operation and ALL describe the link between this term and all that stands to its left, so
// they are stored in the right-hand term. For a UNION ALL b EXCEPT c the first operand is a, then
// come b with soUnion and true, and c with soExcept and false.
void TzbSqlTableExp::AddSetTerm(std::unique_ptr<TzbSqlNonJoinTableTerm> aSetTerm,
                                TzbSqlSetOp aSetOp, bool aAll) {
  aSetTerm->FSetOp = aSetOp;
  aSetTerm->FAll = aAll;
  AddSetTerm(std::move(aSetTerm));
}

// Takes ownership and makes this node the parent, keeping the operation and ALL the term already
// carries. Copying and loading rely on that, as both hand in terms whose flags are set. The term
// must not be null.
void TzbSqlTableExp::AddSetTerm(std::unique_ptr<TzbSqlNonJoinTableTerm> aSetTerm) {
  aSetTerm->SetParent(this);
  FSetTerms.push_back(std::move(aSetTerm));
}

// A negative index turns into a huge unsigned one in the cast, so at() throws std::out_of_range
// for it just as for an index past the end.
TzbSqlNonJoinTableTerm* TzbSqlTableExp::GetSetTerm(int32_t aIndex) const {
  return FSetTerms.at(static_cast<size_t>(aIndex)).get();
}

// A deep copy: the operands and terms are cloned with this node as their parent, so the two trees
// share no child. What this node held before is dropped first.
void TzbSqlTableExp::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTableExp>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FNestedTableExp = zbSqlCloneAs(source.FNestedTableExp.get(), this);
  FJoinTableExp = zbSqlCloneAs(source.FJoinTableExp.get(), this);
  FNonJoinTableExp = zbSqlCloneAs(source.FNonJoinTableExp.get(), this);
  for (const auto& term : source.FSetTerms) AddSetTerm(zbSqlCloneAs(term.get(), this));
}

// The node classes here copy themselves in the same way: an empty node is made under the new
// parent and Assign fills it. A new field therefore has to be added to Assign, or clones lose it.
std::unique_ptr<TzbSqlNode> TzbSqlTableExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableExp>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTableExp::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlTableExp*>(aNode);
  // The dynamic_cast alone would accept a descendant class, so the exact class is compared as
  // well. The term counts are compared before the loop below, which indexes both lists with the
  // same i.
  if (!other || other->ClassType() != ClassType() ||
      !NodesIdentical(FNestedTableExp.get(), other->FNestedTableExp.get()) ||
      !NodesIdentical(FJoinTableExp.get(), other->FJoinTableExp.get()) ||
      !NodesIdentical(FNonJoinTableExp.get(), other->FNonJoinTableExp.get()) ||
      other->FSetTerms.size() != FSetTerms.size())
    return false;
  for (size_t i = 0; i < FSetTerms.size(); ++i)
    if (!FSetTerms[i]->Equals(other->FSetTerms[i].get())) return false;
  return true;
}

// The operands are read as join, non-join, nested, the order in which SaveToStream writes them.
// Each is preceded by its presence flag, so changing the order on one side only would put a node
// into the wrong field.
void TzbSqlTableExp::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FJoinTableExp = zbSqlReadChildOpt<TzbSqlJoinTableExp>(aReader, this);
  FNonJoinTableExp = zbSqlReadChildOpt<TzbSqlNonJoinTableExp>(aReader, this);
  FNestedTableExp = zbSqlReadChildOpt<TzbSqlTableExp>(aReader, this);
  // Each comparison counts as 0 or 1, so the sum is the number of operands present. A record with
  // none gives 0 and one with both a join and a nested expression gives 2; both are refused.
  if ((FJoinTableExp != nullptr) + (FNonJoinTableExp != nullptr) + (FNestedTableExp != nullptr) != 1)
    aReader.StreamError("a query expression without exactly one first operand");
  const int32_t count = aReader.ReadCount(2);
  // No operation is read here, because each term brings its own operation and ALL flag in its
  // payload.
  for (int32_t i = 0; i < count; ++i) AddSetTerm(aReader.ReadChild<TzbSqlNonJoinTableTerm>(this));
}

void TzbSqlTableExp::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNodeOpt(FJoinTableExp.get());
  aWriter.WriteNodeOpt(FNonJoinTableExp.get());
  aWriter.WriteNodeOpt(FNestedTableExp.get());
  aWriter.WriteInt(SetTermCount());
  for (const auto& term : FSetTerms) aWriter.WriteNode(*term);
}

std::string TzbSqlTableExp::ToString() const {
  std::string text;
  if (FNestedTableExp) {
    text = FNestedTableExp->ToString();
  } else if (FJoinTableExp) {
    text = FJoinTableExp->ToString();
  } else if (FNonJoinTableExp) {
    text = FNonJoinTableExp->ToString();
  }
  for (const auto& term : FSetTerms) {
    // Everything except soExcept is printed as UNION. Since both pieces bring their own blanks,
    // UNION ALL comes out with two blanks between the words.
    text += term->FSetOp == soExcept ? " EXCEPT " : " UNION ";
    if (term->FAll) text += " ALL ";
    text += term->ToString();
  }
  return text;
}

// The node itself is reported before its children. aIncludeNested is only passed down here; it
// takes effect at TzbSqlSELECT::Traverse, which stops the walk when it is false.
void TzbSqlTableExp::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FNestedTableExp) FNestedTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FJoinTableExp) FJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  for (const auto& term : FSetTerms) term->Traverse(aCallback, aUserData, aIncludeNested);
}

// Follows nested expressions down to the innermost one and gives up at a join, a set term or an
// INTERSECT operand. The returned pointer stays owned by the primary that holds the SELECT.
TzbSqlSELECT* TzbSqlTableExp::PlainSelect() const noexcept {
  if (FJoinTableExp || !FSetTerms.empty()) return nullptr;
  if (FNestedTableExp) return FNonJoinTableExp ? nullptr : FNestedTableExp->PlainSelect();
  if (!FNonJoinTableExp) return nullptr;
  TzbSqlNonJoinTableTerm* term = FNonJoinTableExp->FNonJoinTableTerm.get();
  if (!term || term->SetPrimariesCount() > 0 || !term->FNonJoinTablePrimary) return nullptr;
  // This is null when the primary holds a call or a parenthesised expression instead of a SELECT,
  // so callers must test the answer even when there are no set operations.
  return term->FNonJoinTablePrimary->FSelectSt.get();
}

// --- TzbSqlNonJoinTableExp ---------------------------------------------------

TzbSqlNonJoinTableExp::~TzbSqlNonJoinTableExp() = default;

void TzbSqlNonJoinTableExp::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlNonJoinTableExp>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FNonJoinTableTerm = zbSqlCloneAs(source.FNonJoinTableTerm.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlNonJoinTableExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlNonJoinTableExp>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlNonJoinTableExp::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlNonJoinTableExp*>(aNode);
  return other && NodesIdentical(FNonJoinTableTerm.get(), other->FNonJoinTableTerm.get());
}

void TzbSqlNonJoinTableExp::LoadFromStream(TzbSqlPSMReader& aReader) {
  // The term is read in its mandatory form, without a presence flag, which is why SaveToStream
  // refuses to write a node that has none.
  FNonJoinTableTerm = aReader.ReadChild<TzbSqlNonJoinTableTerm>(this);
}

void TzbSqlNonJoinTableExp::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FNonJoinTableTerm) NotImplementedError(ClassName() + " without its term");
  aWriter.WriteNode(*FNonJoinTableTerm);
}

std::string TzbSqlNonJoinTableExp::ToString() const {
  return FNonJoinTableTerm ? FNonJoinTableTerm->ToString() : std::string();
}

void TzbSqlNonJoinTableExp::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                     bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FNonJoinTableTerm) FNonJoinTableTerm->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlNonJoinTableTerm --------------------------------------------------

TzbSqlNonJoinTableTerm::~TzbSqlNonJoinTableTerm() {
  FSetPrimaries.clear();
  FNonJoinTablePrimary.reset();
}

// ALL is kept in the operand to the right of INTERSECT: in a INTERSECT ALL b it is b that carries
// true, and ToString and SaveToStream look for it there.
void TzbSqlNonJoinTableTerm::AddSetPrimary(std::unique_ptr<TzbSqlNonJoinTablePrimary> aSetPrimary,
                                           bool aAll) {
  aSetPrimary->FAll = aAll;
  AddSetPrimary(std::move(aSetPrimary));
}

// INTERSECT binds tighter than UNION and EXCEPT because its operands are gathered inside one term.
// In a UNION b INTERSECT c the set term holds b as its first primary and c in this list, so b and
// c are combined before a joins in.
void TzbSqlNonJoinTableTerm::AddSetPrimary(std::unique_ptr<TzbSqlNonJoinTablePrimary> aSetPrimary) {
  aSetPrimary->SetParent(this);
  FSetPrimaries.push_back(std::move(aSetPrimary));
}

TzbSqlNonJoinTablePrimary* TzbSqlNonJoinTableTerm::GetSetPrimary(int32_t aIndex) const {
  return FSetPrimaries.at(static_cast<size_t>(aIndex)).get();
}

void TzbSqlNonJoinTableTerm::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlNonJoinTableTerm>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FSetPrimaries.clear();
  FNonJoinTablePrimary = zbSqlCloneAs(source.FNonJoinTablePrimary.get(), this);
  for (const auto& primary : source.FSetPrimaries) AddSetPrimary(zbSqlCloneAs(primary.get(), this));
  // These two tell how the term is linked to its left neighbour in the enclosing expression.
  // Without them a cloned EXCEPT term would fall back to the defaults of a new node.
  FAll = source.FAll;
  FSetOp = source.FSetOp;
}

std::unique_ptr<TzbSqlNode> TzbSqlNonJoinTableTerm::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlNonJoinTableTerm>(aParent);
  node->Assign(*this);
  return node;
}

// Operands are compared position by position, so t INTERSECT u and u INTERSECT t count as
// different although they select the same rows. The link to the left, operation and ALL, is part
// of the comparison too.
bool TzbSqlNonJoinTableTerm::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlNonJoinTableTerm*>(aNode);
  if (!other || other->FAll != FAll || other->FSetOp != FSetOp ||
      !NodesIdentical(FNonJoinTablePrimary.get(), other->FNonJoinTablePrimary.get()) ||
      other->FSetPrimaries.size() != FSetPrimaries.size())
    return false;
  // The INTERSECT operands count: without them t INTERSECT u would equal t.
  for (size_t i = 0; i < FSetPrimaries.size(); ++i)
    if (!FSetPrimaries[i]->Equals(other->FSetPrimaries[i].get())) return false;
  return true;
}

void TzbSqlNonJoinTableTerm::LoadFromStream(TzbSqlPSMReader& aReader) {
  FSetPrimaries.clear();
  FNonJoinTablePrimary = aReader.ReadChild<TzbSqlNonJoinTablePrimary>(this);
  FAll = aReader.ReadBool();
  const int32_t op = aReader.ReadInt();
  // Checked before the cast, since a stray number would otherwise become a set operation that
  // ToString prints as UNION.
  if (op != soUnion && op != soExcept) aReader.StreamError("a set operation out of range");
  FSetOp = static_cast<TzbSqlSetOp>(op);
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i)
    AddSetPrimary(aReader.ReadChild<TzbSqlNonJoinTablePrimary>(this));
}

void TzbSqlNonJoinTableTerm::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The primary has no presence flag in the payload, so a missing one cannot be expressed and has
  // to stop the save before the dereference below.
  if (!FNonJoinTablePrimary) NotImplementedError(ClassName() + " without its primary");
  aWriter.WriteNode(*FNonJoinTablePrimary);
  aWriter.WriteBool(FAll);
  aWriter.WriteInt(FSetOp);
  aWriter.WriteInt(SetPrimariesCount());
  for (const auto& primary : FSetPrimaries) aWriter.WriteNode(*primary);
}

std::string TzbSqlNonJoinTableTerm::ToString() const {
  std::string text = FNonJoinTablePrimary ? FNonJoinTablePrimary->ToString() : std::string();
  for (const auto& primary : FSetPrimaries) {
    text += " INTERSECT ";
    if (primary->FAll) text += " ALL ";
    text += primary->ToString();
  }
  return text;
}

void TzbSqlNonJoinTableTerm::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                      bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Traverse(aCallback, aUserData, aIncludeNested);
  for (const auto& primary : FSetPrimaries) primary->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlNonJoinTablePrimary -----------------------------------------------

TzbSqlNonJoinTablePrimary::~TzbSqlNonJoinTablePrimary() {
  FExecStatement.reset();
  FSelectSt.reset();
  FNonJoinTableExp.reset();
}

void TzbSqlNonJoinTablePrimary::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlNonJoinTablePrimary>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FExecStatement = zbSqlCloneAs(source.FExecStatement.get(), this);
  FSelectSt = zbSqlCloneAs(source.FSelectSt.get(), this);
  FNonJoinTableExp = zbSqlCloneAs(source.FNonJoinTableExp.get(), this);
  // ALL belongs to the INTERSECT link in front of this primary, not to its operand, so it has to
  // be copied separately from the three children.
  FAll = source.FAll;
}

std::unique_ptr<TzbSqlNode> TzbSqlNonJoinTablePrimary::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlNonJoinTablePrimary>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlNonJoinTablePrimary::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlNonJoinTablePrimary*>(aNode);
  return other && other->FAll == FAll && NodesIdentical(FSelectSt.get(), other->FSelectSt.get()) &&
         NodesIdentical(FNonJoinTableExp.get(), other->FNonJoinTableExp.get()) &&
         NodesIdentical(FExecStatement.get(), other->FExecStatement.get());
}

void TzbSqlNonJoinTablePrimary::LoadFromStream(TzbSqlPSMReader& aReader) {
  FNonJoinTableExp = zbSqlReadChildOpt<TzbSqlNonJoinTableExp>(aReader, this);
  FSelectSt = zbSqlReadChildOpt<TzbSqlSELECT>(aReader, this);
  FExecStatement = zbSqlReadChildOpt<TzbSqlExecStatement>(aReader, this);
  FAll = aReader.ReadBool();
  // As with the first operand of a query expression, the number of operands present has to be
  // exactly 1; the three fields are alternatives.
  if ((FNonJoinTableExp != nullptr) + (FSelectSt != nullptr) + (FExecStatement != nullptr) != 1)
    aReader.StreamError("a query primary without exactly one operand");
}

void TzbSqlNonJoinTablePrimary::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNodeOpt(FNonJoinTableExp.get());
  aWriter.WriteNodeOpt(FSelectSt.get());
  aWriter.WriteNodeOpt(FExecStatement.get());
  aWriter.WriteBool(FAll);
}

// Only the nested expression gets parentheses, which keep its own set operations grouped when the
// text is put beside an INTERSECT. With no operand at all the result is an empty pair of
// parentheses.
std::string TzbSqlNonJoinTablePrimary::ToString() const {
  if (FExecStatement) return FExecStatement->ToString();
  if (FSelectSt) return FSelectSt->ToString();
  return " (" + (FNonJoinTableExp ? FNonJoinTableExp->ToString() : std::string()) + ")";
}

void TzbSqlNonJoinTablePrimary::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                         bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSelectSt) FSelectSt->Traverse(aCallback, aUserData, aIncludeNested);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FExecStatement) FExecStatement->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlSELECT ------------------------------------------------------------

namespace {

// The format number of the current payload: the TOP parameter, the fixed
// TOP and the TOP expression follow ORDER BY.
constexpr int32_t kSelectFormat = -102;
// The same with the start row after them (parameter, fixed value and
// expression), which the -102 payload has no place for: without it a stored
// TOP n, m would come back without its start row. Written only when a start
// row is given, so every other record keeps the -102 form.
constexpr int32_t kSelectFormatWithStart = -103;

}  // namespace

// The asked classes answer with the metaclass of the concrete node, so code that knows only the
// narrower class still names the real one. The two definitions stand here because this unit sees
// the complete types.
const TMetaClass* TzbSqlAskedSelect::StaticClass() noexcept { return TzbSqlSELECT::StaticClass(); }

const TMetaClass* TzbSqlAskedTableExp::StaticClass() noexcept { return TzbSqlTableExp::StaticClass(); }

// These three helpers are made once with the node and not by Clear, so they exist even in a SELECT
// that has no clauses yet.
TzbSqlSELECT::TzbSqlSELECT(TzbSqlNode* aParent)
    : TzbSqlAskedSelect(aParent),
      TablesReferencedByOrder(std::make_unique<TzbInternalTableRefList>()),
      TableAliases(std::make_unique<TzbFastStringListIC>(dupError)),
      FOrderByScope(std::make_unique<TzbSqlOrderByScope>()) {}

// The order matters: the close handler is disconnected first, then the binding is undone while the
// clauses it concerns still exist, and only then are the clauses destroyed. The inner block ends
// the node use before the remaining lists and the result are released.
TzbSqlSELECT::~TzbSqlSELECT() {
  {
    TzbSqlNodeUse use(*this);
    // A table that asks to close from now on finds no SELECT to call.
    if (auto* handler = dynamic_cast<IzbRequestCloseHandlerEvent*>(ssRequestClose.Get())) handler->Disconnect();
    Unbind();
    Clear();
  }
  TablesReferencedByOrder.reset();
  TableAliases.reset();
  FreeResult();
  fOrigSelectionList.reset();
  fLimitIntFactor.reset();
  fLimitIntExp.reset();
  fLimitStartFactor.reset();
  fLimitStartExp.reset();
}

// Table references are cleared first, while the FROM list is still there. The TOP and start row
// settings, the select list as written and the INTO names are left alone, so a caller that
// replaces the whole SELECT has to deal with those itself.
void TzbSqlSELECT::Clear() {
  TzbSqlNodeUse use(*this);
  ClearTableReferences();
  FSelectionList.reset();
  FTableRefList.reset();
  FCondExpWhere.reset();
  FGroupColumnList.reset();
  FCondExpHaving.reset();
  FOrderList.reset();
}

// Like the three setters after it, this takes ownership: the former node is destroyed, and an
// empty pointer removes the part. The parent of the new node is not changed.
void TzbSqlSELECT::SetLimitIntFactor(std::unique_ptr<TzbSqlFacParm> aValue) {
  fLimitIntFactor = std::move(aValue);
}

void TzbSqlSELECT::SetLimitIntExp(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  fLimitIntExp = std::move(aValue);
}

void TzbSqlSELECT::SetLimitStartFactor(std::unique_ptr<TzbSqlFacParm> aValue) {
  fLimitStartFactor = std::move(aValue);
}

void TzbSqlSELECT::SetLimitStartExp(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  fLimitStartExp = std::move(aValue);
}

// Copies the statement as written and none of its working state: the result, the aliases and the
// table references of the source stay behind, and the copy has to be bound on its own.
void TzbSqlSELECT::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlSELECT>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FDistinct = source.FDistinct;
  FLimitInt = source.LimitInt();
  FLimitStart = source.FLimitStart;
  FLimitPercent = source.FLimitPercent;
  FFixedLimitInt = source.FFixedLimitInt;
  FFixedLimitStart = source.FFixedLimitStart;
  fLimitIntFactor = zbSqlCloneAs(source.fLimitIntFactor.get(), this);
  fLimitStartFactor = zbSqlCloneAs(source.fLimitStartFactor.get(), this);
  fLimitIntExp = zbSqlCloneAs(source.fLimitIntExp.get(), this);
  fLimitStartExp = zbSqlCloneAs(source.fLimitStartExp.get(), this);
  // The list as written: a copy expands its wildcards for itself.
  FSelectionList = zbSqlCloneAs(
      source.fOrigSelectionList ? source.fOrigSelectionList.get() : source.FSelectionList.get(), this);
  // The copy's current list is the written one again. An older written list left here would win
  // over it, because SaveToStream and a later Assign prefer fOrigSelectionList whenever it is set.
  // For a bound SELECT * with columns a and b, the copy receives the star and not a, b.
  fOrigSelectionList.reset();
  FTableRefList = zbSqlCloneAs(source.FTableRefList.get(), this);
  FCondExpWhere = zbSqlCloneAs(source.FCondExpWhere.get(), this);
  FGroupColumnList = zbSqlCloneAs(source.FGroupColumnList.get(), this);
  FCondExpHaving = zbSqlCloneAs(source.FCondExpHaving.get(), this);
  FOrderList = zbSqlCloneAs(source.FOrderList.get(), this);
  FTargetTable.SetStr(source.TargetTablestr());
  FTargetDatabase.SetStr(source.TargetDatabasestr());
}

std::unique_ptr<TzbSqlNode> TzbSqlSELECT::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSELECT>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlSELECT::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlSELECT*>(aNode);
  return other && other->FDistinct == FDistinct &&
         zbSqlSameName(TargetTablestr(), other->TargetTablestr()) &&
         zbSqlSameName(TargetDatabasestr(), other->TargetDatabasestr()) &&
         NodesIdentical(FSelectionList.get(), other->FSelectionList.get()) &&
         NodesIdentical(FTableRefList.get(), other->FTableRefList.get()) &&
         NodesIdentical(FCondExpWhere.get(), other->FCondExpWhere.get()) &&
         NodesIdentical(FGroupColumnList.get(), other->FGroupColumnList.get()) &&
         NodesIdentical(FCondExpHaving.get(), other->FCondExpHaving.get()) &&
         NodesIdentical(FOrderList.get(), other->FOrderList.get());
}

void TzbSqlSELECT::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  fOrigSelectionList.reset();
  fLimitIntFactor.reset();
  fLimitIntExp.reset();
  FDistinct = aReader.ReadBool();
  // This number has two meanings. In older records it is the fixed TOP itself, in later ones a
  // marker below -100 that tells which fields follow ORDER BY. It is stored as the fixed TOP at
  // once and replaced further down when a marker was found.
  const int32_t format = aReader.ReadInt();
  FFixedLimitInt = format;
  FLimitStart = aReader.ReadInt();
  FLimitPercent = aReader.ReadBool();
  FSelectionList = zbSqlReadChildOpt<TzbSqlSelectionList>(aReader, this);
  FTargetTable.SetStr(aReader.ReadLString());
  FTargetDatabase.SetStr(aReader.ReadLString());
  FTableRefList = aReader.ReadChild<TzbSqlTableRefList>(this);
  FCondExpWhere = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
  FGroupColumnList = zbSqlReadChildOpt<TzbSqlGroupColumnList>(aReader, this);
  FCondExpHaving = zbSqlReadChildOpt<TzbSqlCondExp>(aReader, this);
  FOrderList = zbSqlReadChildOpt<TzbSqlOrderList>(aReader, this);
  // The three tests peel the formats off one by one. A value of 10 or -1 ends here; -101 goes on
  // to the TOP parameter and fixed value and ends at the next test; -102 also reads the TOP
  // expression; -103 passes all three and reads the start row.
  if (format >= -100) return;
  fLimitIntFactor = zbSqlReadChildOpt<TzbSqlFacParm>(aReader, this);
  FFixedLimitInt = aReader.ReadInt();
  if (format >= -101) return;
  // Read as a general node and kept only if it is a simple expression. A node of another class has
  // then been consumed and is discarded, so the fields after it are still found at their places.
  std::unique_ptr<TzbSqlNode> limit = aReader.ReadNodeOpt(this);
  if (dynamic_cast<TzbSqlSimpleExpression*>(limit.get()))
    fLimitIntExp.reset(static_cast<TzbSqlSimpleExpression*>(limit.release()));
  if (format >= kSelectFormat) return;
  fLimitStartFactor = zbSqlReadChildOpt<TzbSqlFacParm>(aReader, this);
  FFixedLimitStart = aReader.ReadInt();
  fLimitStartExp = zbSqlReadChildOpt<TzbSqlSimpleExpression>(aReader, this);
}

void TzbSqlSELECT::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // A fixed start of -1 stands for no start row, so 0 counts as given and selects the longer
  // format.
  const bool withStart = fLimitStartFactor || fLimitStartExp || FFixedLimitStart != -1;
  aWriter.WriteBool(FDistinct);
  aWriter.WriteInt(withStart ? kSelectFormatWithStart : kSelectFormat);
  // What was written, not what binding made of it: the start row a bound
  // SELECT computed, and its select list with the wildcards expanded.
  aWriter.WriteInt(withStart ? -1 : FLimitStart);
  aWriter.WriteBool(FLimitPercent);
  aWriter.WriteNodeOpt(fOrigSelectionList ? fOrigSelectionList.get() : FSelectionList.get());
  aWriter.WriteLString(TargetTablestr());
  aWriter.WriteLString(TargetDatabasestr());
  // Unlike the other clauses, FROM has no presence flag in the record, and LoadFromStream expects
  // it in every format.
  if (!FTableRefList) NotImplementedError(ClassName() + " without its FROM list");
  aWriter.WriteNode(*FTableRefList);
  aWriter.WriteNodeOpt(FCondExpWhere.get());
  aWriter.WriteNodeOpt(FGroupColumnList.get());
  aWriter.WriteNodeOpt(FCondExpHaving.get());
  aWriter.WriteNodeOpt(FOrderList.get());
  aWriter.WriteNodeOpt(fLimitIntFactor.get());
  aWriter.WriteInt(FFixedLimitInt);
  aWriter.WriteNodeOpt(fLimitIntExp.get());
  // The record has to end here in the shorter format, as the reader stops at the same point and
  // takes whatever follows as the next item in the stream.
  if (!withStart) return;
  aWriter.WriteNodeOpt(fLimitStartFactor.get());
  aWriter.WriteInt(FFixedLimitStart);
  aWriter.WriteNodeOpt(fLimitStartExp.get());
}

std::string TzbSqlSELECT::ToString() const {
  std::string text = "SELECT";
  if (FDistinct) text += " DISTINCT";
  // A negative limit means no TOP, and a start row of -1 means none. With a limit of 10, PERCENT
  // and a start row of 5 the text becomes SELECT TOP 10 PERCENT, 5.
  if (LimitInt() >= 0) text += " TOP " + std::to_string(LimitInt());
  if (FLimitPercent) text += " PERCENT";
  if (FLimitStart != -1) text += ", " + std::to_string(FLimitStart);
  const std::string items = FSelectionList ? FSelectionList->ToString() : std::string();
  // An empty select list stands for all columns. The star brings its own leading blank because
  // nothing is put between the items and the text before them.
  text += zbSqlTrimmed(items).empty() ? std::string(" *") : items;
  if (!TargetTablestr().empty()) {
    text += " INTO ";
    if (!TargetDatabasestr().empty()) text += TargetDatabasestr() + ".";
    text += TargetTablestr();
  }
  if (FTableRefList) text += " FROM" + FTableRefList->ToString();
  if (FCondExpWhere) text += " WHERE" + FCondExpWhere->ToString();
  if (FGroupColumnList) text += " GROUP BY" + FGroupColumnList->ToString();
  if (FCondExpHaving) text += " HAVING" + FCondExpHaving->ToString();
  if (FOrderList) text += " ORDER BY " + FOrderList->ToString();
  return text;
}

void TzbSqlSELECT::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  // Without aIncludeNested the callback does not even see this SELECT, so a walk over an enclosing
  // statement stays out of its subqueries. To walk a SELECT itself, the caller has to pass true.
  if (!aIncludeNested) return;
  aCallback(this, aUserData);
  for (TzbSqlNode* child : std::initializer_list<TzbSqlNode*>{
           FSelectionList.get(), FTableRefList.get(), FCondExpWhere.get(), FGroupColumnList.get(),
           FCondExpHaving.get(), FOrderList.get()})
    if (child) child->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- Answers over rows ----------------------------------------------------------

namespace {

// Whether aLeft aOperator aRight holds by the general Variant ordering; Null
// for a Null row value.
TzbSqlTriStateBool RowHolds(TzbSqlRelOp aOperator, const Variant& aLeft, const Variant& aRight) {
  // Only the right side is tested. The callers rule out a Null left value before they come here.
  if (aRight.IsNull()) return tsbUnknown;
  // The switch reads the order as 0 for less, 1 for equal and 2 for greater. Comparing 3 with 5
  // gives 0, so roL, roLE and the not-equal default hold. With any other order no operator holds,
  // not even not-equal.
  const int32_t order = zbSqlCompareVariantsGeneral(aLeft, aRight);
  bool holds = false;
  switch (aOperator) {
    case roEQ: holds = order == 1; break;
    case roLE: holds = order == 0 || order == 1; break;
    case roL: holds = order == 0; break;
    case roG: holds = order == 2; break;
    case roGE: holds = order == 1 || order == 2; break;
    default: holds = order == 0 || order == 2; break;
  }
  return holds ? tsbTrue : tsbFalse;
}

// Carries the three-valued result into a Variant, where unknown becomes Null and not False.
Variant TruthValue(TzbSqlTriStateBool aTruth) {
  return aTruth == tsbUnknown ? Variant::Null() : Variant(aTruth == tsbTrue);
}

}  // namespace

Variant zbSqlAllValues(TzbSqlRelOp aOperator, const Variant& aValue,
                       const TzbSqlRowReader& aNextRow) {
  Variant row;
  // The empty set is tested before the Null value, so the answer over no rows is True even for
  // Null. The row read here is the first one to compare, which is why the loop tests before it
  // reads on.
  if (!aNextRow(row)) return Variant(true);
  if (aValue.IsNull()) return Variant::Null();
  // A failing row decides; a Null row only keeps the answer from True, so
  // the rows after it are still read for a failing one.
  TzbSqlTriStateBool result = tsbTrue;
  do {
    const TzbSqlTriStateBool holds = RowHolds(aOperator, aValue, row);
    // For 5 > ALL over 3, Null, 7 the first row holds, the Null turns the result to unknown and 7
    // fails, giving False. Over 3 and Null alone the answer would be Null.
    if (holds == tsbFalse) return Variant(false);
    if (holds == tsbUnknown) result = tsbUnknown;
  } while (aNextRow(row));
  return TruthValue(result);
}

// The mirror image of zbSqlAllValues: no rows give False, and one row that holds decides. 5 = ANY
// over Null, 5 is True, while over Null, 4 it is Null, because the Null row might have matched.
Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue,
                      const TzbSqlRowReader& aNextRow) {
  Variant row;
  if (!aNextRow(row)) return Variant(false);
  if (aValue.IsNull()) return Variant::Null();
  TzbSqlTriStateBool result = tsbFalse;
  do {
    const TzbSqlTriStateBool holds = RowHolds(aOperator, aValue, row);
    if (holds == tsbTrue) return Variant(true);
    if (holds == tsbUnknown) result = tsbUnknown;
  } while (aNextRow(row));
  return TruthValue(result);
}

// Works like an equality ANY, but the caller supplies the test for equality instead of the general
// Variant ordering. 3 IN (1, Null, 3) is True and 3 IN (1, Null) is Null; an empty set gives False
// even for a Null value.
Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual) {
  Variant row;
  if (!aNextRow(row)) return Variant(false);
  if (aValue.IsNull()) return Variant::Null();
  TzbSqlTriStateBool result = tsbFalse;
  do {
    if (row.IsNull())
      result = tsbUnknown;
    else if (aEqual(aValue, row))
      return Variant(true);
  } while (aNextRow(row));
  return TruthValue(result);
}

bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual) {
  // A Null value matches without a single row being read. This function answers a plain bool, so
  // Null rows below are skipped and never make the result unknown.
  if (aValue.IsNull()) return true;
  int32_t matches = 0;
  Variant row;
  while (aNextRow(row)) {
    if (row.IsNull() || !aEqual(aValue, row)) continue;
    ++matches;
    // One match answers; with UNIQUE a second one does.
    if (!aUnique || matches > 1) break;
  }
  // For the value 2 over rows 2, 2, 2 the loop stops at the second row with matches at 2, so
  // UNIQUE gives false. Without UNIQUE it stops after the first row and gives true.
  return aUnique ? matches == 1 : matches > 0;
}

namespace {
// One registration object for each node class implemented in this unit, constructed during static
// initialisation. A node class added here needs its own.
TzbSqlNodeRegistration<TzbSqlTableExp> sRegTableExp;
TzbSqlNodeRegistration<TzbSqlNonJoinTableExp> sRegNonJoinTableExp;
TzbSqlNodeRegistration<TzbSqlNonJoinTableTerm> sRegNonJoinTableTerm;
TzbSqlNodeRegistration<TzbSqlNonJoinTablePrimary> sRegNonJoinTablePrimary;
TzbSqlNodeRegistration<TzbSqlSELECT> sRegSELECT;
}  // namespace

// IS, EXISTS, UNIQUE and MATCH: the predicates that answer True or False
// whatever their operands hold. The three sub-query predicates ask the
// sub-query, which builds and keeps its own result.
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

// ToString indexes this array directly with FIsOp, so the words must stay in the order of the
// TzbSqlIsOp values; a new operator needs its word here and a wider range check in
// TzbSqlCPIs::LoadFromStream.
const std::array<const char*, 4> zbSqlIsOpNames = {"NULL", "TRUE", "FALSE", "UNKNOWN"};

namespace {

// Clones a node and hands the copy back under the type of the source reference. The downcast is
// unchecked, so it relies on Clone returning an object that really is a T; a subclass that
// inherits a Clone building some other class would break this.
template <class T>
std::unique_ptr<T> CondExpIsCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  // The release passes ownership straight into the new pointer, so exactly one owner exists at any
  // time.
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// An expression of one literal factor, the predicate's argument for the
// optimiser.
std::unique_ptr<TzbSqlSimpleExpression> LiteralExpression(TzbSqlNode* aParent,
                                                          std::unique_ptr<TzbSqlLiteral> aLiteral) {
  // The chain is built from the top down because each node takes its parent in the constructor.
  // Moving the owning pointers afterwards does not move the nodes, so the parent pointers stay
  // valid.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  auto term = std::make_unique<TzbSqlTerm>(expression.get());
  auto factor = std::make_unique<TzbSqlFacLit>(term.get());
  // The caller built the literal under another parent, the predicate itself; it must now point at
  // the factor that is about to own it.
  aLiteral->SetParent(factor.get());
  factor->SetChild(std::move(aLiteral));
  term->AddFactor(std::move(factor));
  expression->AddTerm(std::move(term));
  return expression;
}

}  // namespace

// --- TzbSqlCPIs ------------------------------------------------------------------

TzbSqlCPIs::~TzbSqlCPIs() {
  // Clear drops only the operand, so the optimiser's literal is released separately.
  Clear();
  ScratchArgExp.reset();
}

// Takes ownership and makes this node the parent. A null pointer is accepted and leaves the node
// without an operand, but nearly all other methods dereference FSimpleExp unconditionally, so one
// must be set before the node is used.
void TzbSqlCPIs::SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  if (aExpression) aExpression->SetParent(this);
  FSimpleExp = std::move(aExpression);
}

// The operator, the NOT flag and ScratchArgExp survive this call; Assign and LoadFromStream
// overwrite the first two themselves.
void TzbSqlCPIs::Clear() { FSimpleExp.reset(); }

// Tells whether this node may be replaced by the one MakeNullFilter builds: the test is IS NULL or
// IS NOT NULL, and the operand is a plain, indexed field. The NOT flag is deliberately not looked
// at, since the replacement carries it along.
bool TzbSqlCPIs::IsNullFilterOnField(TzbSqlContext* aContext) {
  TzbSqlFieldProxy* field = nullptr;
  // Not over a table of the statement's own making: a grouping table's
  // columns are bound to it only while the groups are read, and the
  // rewritten node would keep that binding past them.
  return FIsOp == ioNull && FSimpleExp->IsField(aContext, field) && field && field->IsIndexed() &&
         !(field->OwnerTable() && field->OwnerTable()->IsTemp());
}

// Builds the specialised node with its own copy of the operand, leaving this node untouched. The
// field is not looked up here; the new node does that at its first GetValue.
std::unique_ptr<TzbSqlCPIsNullFilterOnField> TzbSqlCPIs::MakeNullFilter(TzbSqlNode* aParent) const {
  auto filter = std::make_unique<TzbSqlCPIsNullFilterOnField>(aParent);
  filter->FIsOp = FIsOp;
  filter->FUnaryNot = FUnaryNot;
  filter->SetSimpleExp(CondExpIsCloneAs(*FSimpleExp, filter.get()));
  return filter;
}

// Folds the predicate when its operand is constant: 'NULL IS NULL', for example, is evaluated once
// and then answered from ConstantValue.
void TzbSqlCPIs::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  // The flag must be down before GetValue runs below, because GetValue returns ConstantValue as
  // soon as it is set. Raising it only after the assignment also means that an exception during
  // evaluation leaves the node marked as not constant.
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext)) return;
  ConstantValue = GetValue(aContext);
  FHasStaticValue = true;
}

// Passes on a CONTAINS found in the operand only where the IS test keeps its meaning, which is IS
// TRUE and IS NOT FALSE. Any other form around a CONTAINS raises an error, including IS NULL and
// IS UNKNOWN; an operand without CONTAINS gives null and never raises.
TzbSqlCPContains* TzbSqlCPIs::GetContainsPrimary() {
  TzbSqlCPContains* contains = FSimpleExp->GetContainsPrimary();
  if (contains && !((FIsOp == ioTrue && !FUnaryNot) || (FIsOp == ioFalse && FUnaryNot)))
    throw EzbInternalSQLException(
        std::string("Negating the result of a CONTAINS phrases is currently not supported"));
  return contains;
}

// Only IS UNKNOWN demands a Boolean operand here. For the other operators the operand's type is
// not even asked for, and the call merely sets TypeChecked.
void TzbSqlCPIs::TypeCheck(TzbSqlContext* aContext) {
  if (FIsOp == ioUnknown && FSimpleExp->GetType(aContext) != zbtBoolean)
    throw EzbInternalSQLException(std::string(
        "Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression"));
  TypeChecked = true;
}

// Answers from the folded constant if there is one, else checks types on the first call and
// evaluates the operand. The result is never Null, because each branch turns a Null operand into
// True or False.
Variant TzbSqlCPIs::GetValue(TzbSqlContext* aContext) {
  if (FHasStaticValue) return ConstantValue;
  if (!TypeChecked) {
    TypeCheck(aContext);
    // IS NULL works on an operand of any type, so only the three truth tests require it to match
    // Boolean.
    if (FIsOp != ioNull) FSimpleExp->MatchType(aContext, zbtBoolean);
  }
  bool result = false;
  if (FIsOp == ioNull) {
    result = FSimpleExp->IsNull(aContext);
  } else {
    const Variant v = FSimpleExp->GetValue(aContext);
    switch (FIsOp) {
      case ioTrue:
        result = !v.IsNull() && v.AsBoolean();
        // AsBoolean is reached only for a value that is not Null. A Null operand makes both IS
        // TRUE and IS FALSE come out False before NOT is applied.
        break;
      case ioFalse:
        result = !v.IsNull() && !v.AsBoolean();
        break;
      default:
        result = v.IsNull();
        break;
    }
  }
  // The inequality applies NOT: the result is kept when FUnaryNot is false and inverted when it is
  // true. For a Null operand, IS TRUE gives false != false, so False, while IS NOT TRUE gives
  // false != true, so True.
  return Variant(result != FUnaryNot);
}

// Presents the predicate to the optimiser as 'field operator literal'. 'f IS NULL' becomes roEQ
// with a Null literal, 'f IS NOT NULL' becomes roNE with the same literal, both with aIsNullTest
// set; 'f IS FALSE' becomes roEQ with the literal False. On a false return the output parameters
// must not be used, as some may already have been written.
bool TzbSqlCPIs::IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                              TzbSqlFieldProxy*& aField, TzbSqlRelOp& aOperator,
                              TzbSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                              bool) {
  aIsNullTest = false;
  if (!FSimpleExp->IsFieldFrom(aContext, aTable, aField, aSameCase, true, true)) return false;
  if (FIsOp == ioNull) {
    aOperator = FUnaryNot ? roNE : roEQ;
    aIsNullTest = true;
    // The literal is built once and reused by later calls. The caller receives a plain pointer to
    // it through aArgExpression, while this node remains the owner.
    if (!ScratchArgExp)
      ScratchArgExp = LiteralExpression(this, std::make_unique<TzbSqlNullLiteral>(this));
  } else if ((FIsOp == ioTrue || FIsOp == ioFalse) && !FUnaryNot) {
    // IS NOT TRUE, IS NOT FALSE and IS UNKNOWN also accept Null: no single
    // key relation selects their rows.
    aOperator = roEQ;
    if (!ScratchArgExp) {
      auto literal = std::make_unique<TzbSqlBooleanLiteral>(this);
      literal->FValue = Variant(FIsOp == ioTrue);
      ScratchArgExp = LiteralExpression(this, std::move(literal));
    }
  } else {
    return false;
  }
  aArgExpression = ScratchArgExp.get();
  return true;
}

bool TzbSqlCPIs::AllColumnReferencesQualified(const std::string& aAliasName,
                                              TStringList& aQualRefList) {
  return FSimpleExp->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlCPIs::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FSimpleExp->DependsOn(aContext, aTable);
}

// Only the yes or no matters here: the field and the case flag that IsFieldFrom reports are thrown
// away.
bool TzbSqlCPIs::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = true;
  return FSimpleExp->IsFieldFrom(aContext, aTable, field, sameCase, true, true);
}

bool TzbSqlCPIs::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return FSimpleExp->IsCorrelatedSubquery(aContext);
}

bool TzbSqlCPIs::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(aContext, aWithinRow);
}

// Tries the type check in a temporary context and turns an exception into false. Since TypeCheck
// inspects the operand only for IS UNKNOWN, that is the operator for which the operand can make
// the answer false. A node without an owner is checked with a null database.
bool TzbSqlCPIs::IsValidFilterStatement() {
  try {
    TzbSqlContext context(Owner() ? Owner()->Database() : nullptr, zbNow(), nullptr);
    TypeCheck(&context);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TzbSqlCPIs::RefersTo(const std::string& aTableName) { return FSimpleExp->RefersTo(aTableName); }

bool TzbSqlCPIs::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSimpleExp->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPIs::RefersToContextVars(TzbSqlContext* aContext) {
  return FSimpleExp->RefersToContextVars(aContext);
}

bool TzbSqlCPIs::Simplify() { return FSimpleExp->Simplify(); }

void TzbSqlCPIs::Unbind() { FSimpleExp->Unbind(); }

void TzbSqlCPIs::Validate(TzbSqlContext* aContext) { FSimpleExp->Validate(aContext); }

void TzbSqlCPIs::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPIs>(aSource);
  // SourceAs alone would let a subclass through, and TzbSqlCPIsNullFilterOnField is one; the exact
  // class has to agree.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  // The old operand is destroyed before the source is copied, so aSource must be a different node.
  Clear();
  if (source.FSimpleExp) SetSimpleExp(CondExpIsCloneAs(*source.FSimpleExp, this));
  FUnaryNot = source.FUnaryNot;
  FIsOp = source.FIsOp;
}

std::unique_ptr<TzbSqlNode> TzbSqlCPIs::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPIs>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPIs::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPIs*>(aNode);
  // Comparing the class as well keeps a plain IS NULL from being equal to the field filter made
  // from it, although their operand, operator and NOT flag agree.
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         other->FUnaryNot == FUnaryNot && other->FIsOp == FIsOp;
}

void TzbSqlCPIs::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t op = aReader.ReadInt();
  // The range check comes before the cast because FIsOp later serves as an index into
  // zbSqlIsOpNames.
  if (op < ioNull || op > ioUnknown) aReader.StreamError("IS operator " + std::to_string(op));
  FIsOp = static_cast<TzbSqlIsOp>(op);
  FSimpleExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FUnaryNot = aReader.ReadBool();
}

void TzbSqlCPIs::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The order operator, operand, NOT flag is the stored format and must match the reads in
  // LoadFromStream.
  aWriter.WriteInt(FIsOp);
  aWriter.WriteNode(*FSimpleExp);
  aWriter.WriteBool(FUnaryNot);
}

std::string TzbSqlCPIs::ToString() const {
  return FSimpleExp->ToString() + " IS" + (FUnaryNot ? " NOT" : "") + " " + zbSqlIsOpNames[FIsOp];
}

void TzbSqlCPIs::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                          bool aIncludeNested) {
  // The node reports itself before its operand, so a callback sees parents ahead of children.
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCPIsNullFilterOnField ---------------------------------------------------

void TzbSqlCPIsNullFilterOnField::Setup(TzbSqlContext* aContext) {
  TzbSqlFieldProxy* field = nullptr;
  // IsNullFilterOnField established that the operand is a field before the node was made, so
  // failing to find one here is an internal error and not a user's mistake.
  if (!FSimpleExp->IsField(aContext, field) || !field)
    throw EzbInternalSQLException(std::string("Internal error"));
  CheckedField = field;
}

// Bypasses the folding and type check of the base class and asks the field directly. The field is
// looked up on the first call and kept until Unbind. For a Null field, IS NULL gives True and IS
// NOT NULL gives False.
Variant TzbSqlCPIsNullFilterOnField::GetValue(TzbSqlContext* aContext) {
  if (!CheckedField) Setup(aContext);
  return Variant(CheckedField->IsNull() != FUnaryNot);
}

void TzbSqlCPIsNullFilterOnField::Unbind() {
  TzbSqlCPIs::Unbind();
  // The field belongs to the binding just undone. Clearing the pointer forces Setup to look it up
  // again at the next evaluation.
  CheckedField = nullptr;
}

// The inherited Clone would produce a plain TzbSqlCPIs and lose the specialised evaluation, so the
// copy goes through MakeNullFilter. The copy starts without a CheckedField and finds its own.
std::unique_ptr<TzbSqlNode> TzbSqlCPIsNullFilterOnField::Clone(TzbSqlNode* aParent) const {
  return MakeNullFilter(aParent);
}

// --- TzbSqlCPSubquery ---------------------------------------------------------------

TzbSqlCPSubquery::~TzbSqlCPSubquery() = default;

// The common setter behind the typed SetSubQuery methods. It stores the query under the general
// root type, and the typed signatures are what make the unchecked casts in Select and TableExp
// valid.
void TzbSqlCPSubquery::TakeSubQuery(std::unique_ptr<TzbSqlRootNode> aSubQuery) {
  if (aSubQuery) aSubQuery->SetParent(this);
  FSubQuery = std::move(aSubQuery);
}

bool TzbSqlCPSubquery::RefersTo(const std::string& aTableName) {
  return FSubQuery->RefersTo(aTableName);
}

bool TzbSqlCPSubquery::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSubQuery->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPSubquery::RefersToContextVars(TzbSqlContext* aContext) {
  return FSubQuery->RefersToContextVars(aContext);
}

bool TzbSqlCPSubquery::Simplify() { return FSubQuery->Simplify(); }

void TzbSqlCPSubquery::Unbind() { FSubQuery->Unbind(); }

bool TzbSqlCPSubquery::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPSubquery*>(aNode);
  // EXISTS and UNIQUE share this method, so the class comparison is what tells them apart when
  // their sub-queries are identical.
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

void TzbSqlCPSubquery::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(*FSubQuery);
}

void TzbSqlCPSubquery::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCPExists ---------------------------------------------------------------

TzbSqlAskedSelect* TzbSqlCPExists::Select() const noexcept {
  // The cast is unchecked and relies on SetSubQuery, which Assign and LoadFromStream both use,
  // accepting nothing but a TzbSqlAskedSelect.
  return static_cast<TzbSqlAskedSelect*>(FSubQuery.get());
}

void TzbSqlCPExists::SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSelect) {
  TakeSubQuery(std::move(aSelect));
}

bool TzbSqlCPExists::AllColumnReferencesQualified(const std::string& aAliasName,
                                                  TStringList& aQualRefList) {
  return Select()->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlCPExists::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return Select()->DependsOn(aContext, aTable);
}

// The rows themselves are not looked at here; the sub-query only reports whether it has any. An
// empty result therefore gives False, not Null.
Variant TzbSqlCPExists::GetValue(TzbSqlContext* aContext) {
  if (!TypeChecked) TypeCheck(aContext);
  return Variant(Select()->CheckNonEmpty(aContext));
}

bool TzbSqlCPExists::IsCorrelatedSubquery(TzbSqlContext*) { return Select()->IsDependent(); }

// Binds the sub-query on trial and accepts it only if it binds without an error and does not
// depend on an outer query.
bool TzbSqlCPExists::IsValidFilterStatement() {
  bool valid = false;
  try {
    Select()->Bind(true, nullptr);
    valid = !Select()->IsDependent();
  } catch (const Exception&) {
    valid = false;
  }
  // Placed after the handler so that the trial binding is undone whether Bind succeeded or raised
  // an Exception.
  Select()->Unbind();
  return valid;
}

bool TzbSqlCPExists::RequiresTableScan() { return Select()->IsDependent(); }

void TzbSqlCPExists::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPExists>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  if (source.FSubQuery) SetSubQuery(CondExpIsCloneAs(*source.Select(), this));
}

std::unique_ptr<TzbSqlNode> TzbSqlCPExists::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPExists>(aParent);
  node->Assign(*this);
  return node;
}

void TzbSqlCPExists::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  SetSubQuery(aReader.ReadChild<TzbSqlAskedSelect>(this));
}

std::string TzbSqlCPExists::ToString() const { return " EXISTS (" + FSubQuery->ToString() + ")"; }

// --- TzbSqlCPUnique ----------------------------------------------------------------

TzbSqlAskedTableExp* TzbSqlCPUnique::TableExp() const noexcept {
  return static_cast<TzbSqlAskedTableExp*>(FSubQuery.get());
}

void TzbSqlCPUnique::SetSubQuery(std::unique_ptr<TzbSqlAskedTableExp> aTableExp) {
  TakeSubQuery(std::move(aTableExp));
}

bool TzbSqlCPUnique::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return TableExp()->DependsOn(aContext, aTable);
}

// True when the table expression reports no duplicates. How Nulls and empty results count is
// decided by CheckNoDups, not here.
Variant TzbSqlCPUnique::GetValue(TzbSqlContext* aContext) {
  return Variant(TableExp()->CheckNoDups(aContext));
}

void TzbSqlCPUnique::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPUnique>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  if (source.FSubQuery) SetSubQuery(CondExpIsCloneAs(*source.TableExp(), this));
}

std::unique_ptr<TzbSqlNode> TzbSqlCPUnique::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPUnique>(aParent);
  node->Assign(*this);
  return node;
}

void TzbSqlCPUnique::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  SetSubQuery(aReader.ReadChild<TzbSqlAskedTableExp>(this));
}

std::string TzbSqlCPUnique::ToString() const { return " UNIQUE (" + FSubQuery->ToString() + ")"; }

// --- TzbSqlCPMatch ----------------------------------------------------------------

TzbSqlCPMatch::TzbSqlCPMatch(TzbSqlNode* aParent) : TzbSqlCP(aParent) {}

TzbSqlCPMatch::~TzbSqlCPMatch() { Clear(); }

void TzbSqlCPMatch::SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  if (aExpression) aExpression->SetParent(this);
  FSimpleExp = std::move(aExpression);
}

void TzbSqlCPMatch::SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSelect) {
  if (aSelect) aSelect->SetParent(this);
  FSubQuery = std::move(aSelect);
}

void TzbSqlCPMatch::Clear() {
  FSimpleExp.reset();
  FSubQuery.reset();
}

// Makes the sub-query match the type of the tested expression, not the other way round. GetValue
// runs this once, before the first comparison.
void TzbSqlCPMatch::TypeCheck(TzbSqlContext* aContext) {
  FSubQuery->MatchType(aContext, FSimpleExp->GetType(aContext), false);
  TypeChecked = true;
}

bool TzbSqlCPMatch::AllColumnReferencesQualified(const std::string& aAliasName,
                                                 TStringList& aQualRefList) {
  // Both sides must be fully qualified. When the tested expression already fails, the sub-query is
  // not asked and adds nothing to aQualRefList.
  return FSimpleExp->AllColumnReferencesQualified(aAliasName, aQualRefList) &&
         FSubQuery->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlCPMatch::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FSimpleExp->DependsOn(aContext, aTable) || FSubQuery->DependsOn(aContext, aTable);
}

// Evaluates the tested expression first and hands its value to the sub-query together with the
// UNIQUE flag and the match option. A Null value is passed on as it is, so its treatment lies with
// Match.
Variant TzbSqlCPMatch::GetValue(TzbSqlContext* aContext) {
  if (!TypeChecked) TypeCheck(aContext);
  const Variant v = FSimpleExp->GetValue(aContext);
  return Variant(FSubQuery->Match(aContext, v, FUnique, FOption));
}

bool TzbSqlCPMatch::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return FSimpleExp->IsCorrelatedSubquery(aContext);
}

bool TzbSqlCPMatch::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlCPMatch::RefersTo(const std::string& aTableName) {
  return FSimpleExp->RefersTo(aTableName);
}

bool TzbSqlCPMatch::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSimpleExp->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPMatch::RefersToContextVars(TzbSqlContext* aContext) {
  return FSimpleExp->RefersToContextVars(aContext);
}

// If the tested expression reports true, the sub-query is not asked in that call; it gets its turn
// only when the expression reports false.
bool TzbSqlCPMatch::Simplify() { return FSimpleExp->Simplify() || FSubQuery->Simplify(); }

void TzbSqlCPMatch::Unbind() {
  FSimpleExp->Unbind();
  FSubQuery->Unbind();
}

void TzbSqlCPMatch::Validate(TzbSqlContext* aContext) { FSimpleExp->Validate(aContext); }

void TzbSqlCPMatch::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPMatch>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  if (source.FSimpleExp) SetSimpleExp(CondExpIsCloneAs(*source.FSimpleExp, this));
  if (source.FSubQuery) SetSubQuery(CondExpIsCloneAs(*source.FSubQuery, this));
  FUnique = source.FUnique;
  FOption = source.FOption;
}

std::unique_ptr<TzbSqlNode> TzbSqlCPMatch::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPMatch>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPMatch::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPMatch*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         other->FUnique == FUnique && other->FOption == FOption &&
         NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

// Reads the option, the UNIQUE flag, the tested value and the query, in the order in which
// SaveToStream writes them.
void TzbSqlCPMatch::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t option = aReader.ReadInt();
  if (option < moUnspec || option > moFull)
    aReader.StreamError("MATCH option " + std::to_string(option));
  FOption = static_cast<TzbSqlMatchOption>(option);
  FUnique = aReader.ReadBool();
  // Both nodes are first held in local owners, so they are freed if a check below raises an error,
  // and the members are filled only once both have passed. They are read with this node as parent,
  // which is why no SetParent follows.
  std::unique_ptr<TzbSqlNode> tested = aReader.ReadNodeOpt(this);
  std::unique_ptr<TzbSqlNode> select = aReader.ReadNodeOpt(this);
  // Both are needed to evaluate; a record without them is damaged.
  if (!dynamic_cast<TzbSqlSimpleExpression*>(tested.get()))
    aReader.StreamError("a MATCH without its tested value");
  if (!dynamic_cast<TzbSqlAskedSelect*>(select.get())) aReader.StreamError("a MATCH without its query");
  // The dynamic_cast tests above cover an absent node as well as one of the wrong class, and that
  // is what permits the unchecked casts here.
  FSimpleExp.reset(static_cast<TzbSqlSimpleExpression*>(tested.release()));
  FSubQuery.reset(static_cast<TzbSqlAskedSelect*>(select.release()));
}

void TzbSqlCPMatch::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(FOption);
  aWriter.WriteBool(FUnique);
  // Written as optional nodes to pair with ReadNodeOpt, so a MATCH without an operand can be
  // saved, but LoadFromStream refuses such a record.
  aWriter.WriteNodeOpt(FSimpleExp.get());
  aWriter.WriteNodeOpt(FSubQuery.get());
}

std::string TzbSqlCPMatch::ToString() const {
  std::string text = FSimpleExp->ToString() + " MATCH";
  if (FUnique) text += " UNIQUE";
  // An unspecified option adds no word. With UNIQUE and FULL set, the text reads 'x MATCH UNIQUE
  // FULL(...)'.
  if (FOption == moPartial) text += " PARTIAL";
  if (FOption == moFull) text += " FULL";
  return text + "(" + FSubQuery->ToString() + ")";
}

void TzbSqlCPMatch::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                             bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

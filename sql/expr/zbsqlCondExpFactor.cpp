// Factors: the operands of a term (literal, named reference, special
// function, parenthesised condition, sub-query, parameter) with their sign,
// folding, typing, text and stream, and the special-function base.
#include <cstring>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/tree/zbsqlAskedQuery.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

[[noreturn]] void CondExpFactorAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExpFactor", aLine); }

template <class T>
T& ChildAs(TzbSqlNode* aChild) {
  if (!aChild) CondExpFactorAssertionFailure(__LINE__);
  return *static_cast<T*>(aChild);
}

}  // namespace

// --- TzbSqlChildFac ------------------------------------------------------------

TzbSqlChildFac::~TzbSqlChildFac() = default;

void TzbSqlChildFac::SetChild(std::unique_ptr<TzbSqlNode> aChild) {
  if (aChild) aChild->SetParent(this);
  FChild = std::move(aChild);
}

Variant TzbSqlChildFac::ApplySign(const Variant& aValue) const {
  if (!FUnaryMinus || aValue.IsNull() || aValue.IsEmpty()) return aValue;
  return VarSubtract(Variant(int32_t{0}), aValue);
}

Variant TzbSqlChildFac::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return ApplySign(ChildValue(aContext));
}

void TzbSqlChildFac::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!ChildIsConstant(aContext)) return;
  ConstantValue = Variant();
  ConstantValue = ApplySign(ChildValue(aContext));
  FHasStaticValue = true;
}

void TzbSqlChildFac::ComputeType(TzbSqlContext* aContext) {
  if (!FChild) CondExpFactorAssertionFailure(__LINE__);
  FType = FChild->GetType(aContext);
  // -NULL stays Null: the NULL literal has no type of its own to refuse.
  if (FUnaryMinus && !zbSqlIsNumericType(FType) && !IsNullLiteral())
    OperandMismatchError(nullptr, ToString());
  TypeKnown = true;
}

int32_t TzbSqlChildFac::GetSize(TzbSqlContext* aContext) {
  return FChild ? FChild->GetSize(aContext) : 0;
}

int32_t TzbSqlChildFac::GetDecimals(TzbSqlContext* aContext) {
  return FChild ? FChild->GetDecimals(aContext) : 0;
}

void TzbSqlChildFac::Unbind() {
  if (FChild) UnbindChild();
  TypeKnown = false;
}

void TzbSqlChildFac::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlChildFac>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FChild.reset();
  TzbSqlFac::Assign(aSource);
  if (source.FChild) FChild = source.FChild->Clone(this);
}

std::unique_ptr<TzbSqlNode> TzbSqlChildFac::Clone(TzbSqlNode* aParent) const {
  std::unique_ptr<TzbSqlNode> node = zbSqlCreateNodeByClassName(ClassName(), aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlChildFac::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlChildFac*>(aNode);
  return other && other->ClassType() == ClassType() && other->FMulOp == FMulOp &&
         other->FUnaryMinus == FUnaryMinus && NodesIdentical(FChild.get(), other->FChild.get());
}

void TzbSqlChildFac::LoadFromStream(TzbSqlPSMReader& aReader) {
  const int32_t mulOp = aReader.ReadInt();
  if (mulOp != moMul && mulOp != moDiv) aReader.StreamError(Format("the operator %d", {mulOp}));
  FMulOp = static_cast<TzbSqlMulOp>(mulOp);
  FUnaryMinus = aReader.ReadBool();
  FChild = ReadChildNode(aReader);
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlChildFac::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(FMulOp);
  aWriter.WriteBool(FUnaryMinus);
  if (FChild)
    aWriter.WriteNode(*FChild);
  else
    aWriter.WriteNoNode();
}

std::string TzbSqlChildFac::ToString() const {
  std::string text = FUnaryMinus ? " - " : "";
  const std::string child = FChild ? FChild->ToString() : std::string();
  return Parenthesised() ? text + " (" + child + ")" : text + child;
}

void TzbSqlChildFac::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FChild) FChild->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlFacLit ------------------------------------------------------------------

TDateTime TzbSqlFacLit::AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) {
  return ChildAs<TzbSqlLiteral>(FChild.get()).AddIntervalTo(aContext, aTarget);
}

TDateTime TzbSqlFacLit::SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) {
  return ChildAs<TzbSqlLiteral>(FChild.get()).SubtractIntervalFrom(aContext, aTarget);
}

void TzbSqlFacLit::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ChildAs<TzbSqlLiteral>(FChild.get()).MatchType(aContext, aExpected);
}

TzbLocaleDescriptor* TzbSqlFacLit::GetLocaleDesc(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlLiteral>(FChild.get()).GetLocaleDesc(aContext);
}

bool TzbSqlFacLit::IsNullLiteral() {
  return FChild && FChild->InheritsFrom(TzbSqlNullLiteral::StaticClass());
}

bool TzbSqlFacLit::IsNull(TzbSqlContext*) { return IsNullLiteral(); }

Variant TzbSqlFacLit::ChildValue(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlLiteral>(FChild.get()).GetValue(aContext);
}

bool TzbSqlFacLit::ChildIsConstant(TzbSqlContext*) {
  return !dynamic_cast<TzbSqlIntervalLiteral*>(FChild.get());
}

std::unique_ptr<TzbSqlNode> TzbSqlFacLit::ReadChildNode(TzbSqlPSMReader& aReader) {
  return aReader.ReadChild<TzbSqlLiteral>(this);
}

// --- TzbSqlFacColumn -----------------------------------------------------------------

bool TzbSqlFacColumn::IsCall() const {
  const TzbSqlFieldRef* ref = FieldRef();
  return ref && (ref->HasArgs() || ref->FunctionRef());
}

TzbFieldType TzbSqlFacColumn::GetType(TzbSqlContext* aContext) {
  // The reference may have bound afresh since: ask it each time it is
  // unresolved.
  if (FieldRef() && !FieldRef()->TypeKnown()) TypeKnown = false;
  return TzbSqlFac::GetType(aContext);
}

void TzbSqlFacColumn::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ChildAs<TzbSqlFieldRef>(FChild.get()).MatchType(aContext, aExpected);
}

TzbLocaleDescriptor* TzbSqlFacColumn::GetLocaleDesc(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).GetLocaleDesc(aContext);
}

std::string TzbSqlFacColumn::GetTitle(bool aQualified) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).GetTitle(aQualified, false);
}

bool TzbSqlFacColumn::IsAggregate(bool aStrict) {
  return FieldRef() && FieldRef()->IsAggregate(aStrict);
}

bool TzbSqlFacColumn::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlFacColumn::IsColumnRefExpr() { return FieldRef() && FieldRef()->IsColumnRef(); }

bool TzbSqlFacColumn::IsColumn(std::string& aTableName, std::string& aColumnName) {
  if (!FieldRef() || IsCall()) return false;
  aTableName = FieldRef()->TableNameStr();
  aColumnName = FieldRef()->FieldNameStr();
  return true;
}

bool TzbSqlFacColumn::IsColumn(std::string& aDatabaseName, std::string& aTableName,
                               std::string& aColumnName) {
  if (!IsColumn(aTableName, aColumnName)) return false;
  aDatabaseName = FieldRef()->DatabaseNameStr();
  return true;
}

bool TzbSqlFacColumn::AlterTableRef(const std::string& aNewTableName,
                                    const std::string& aNewColumnName) {
  if (!FieldRef() || IsCall()) return false;
  FieldRef()->TableName.SetStr(aNewTableName);
  FieldRef()->SetFieldNameStr(aNewColumnName);
  return true;
}

bool TzbSqlFacColumn::IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField) {
  aField = nullptr;
  if (!FieldRef() || IsCall() || FUnaryMinus) return false;
  aField = FieldRef()->GetField(aContext, true);
  return aField != nullptr;
}

bool TzbSqlFacColumn::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                  TzbSqlFieldProxy*& aField, bool& aSameCase,
                                  bool aUpperLowerAccepted, bool aRaiseExceptions) {
  return ChildAs<TzbSqlFieldRef>(FChild.get())
      .IsFieldFrom(aContext, aTable, aField, aSameCase, aUpperLowerAccepted, aRaiseExceptions);
}

bool TzbSqlFacColumn::IsNull(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).IsNull(aContext);
}

bool TzbSqlFacColumn::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).IsLocalVariable(aContext, aName);
}

bool TzbSqlFacColumn::IsUpperExpr(TzbSqlNode*& aArgument) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).IsUpperExpr(aArgument);
}

bool TzbSqlFacColumn::ContainsOuterReference(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).IsOuterReference(aContext);
}

bool TzbSqlFacColumn::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).DependsOn(aContext, aTable);
}

bool TzbSqlFacColumn::RefersTo(const std::string& aTableName) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).RefersTo(aTableName);
}

bool TzbSqlFacColumn::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).RefersTo(aTableName, aColumnName);
}

bool TzbSqlFacColumn::RefersToContextVars(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).RefersToContextVar(aContext);
}

bool TzbSqlFacColumn::AllColumnReferencesQualified(const std::string& aAliasName,
                                                   TStringList& aQualRefList) {
  return ChildAs<TzbSqlFieldRef>(FChild.get())
      .AllColumnReferencesQualified(aAliasName, aQualRefList);
}

Variant TzbSqlFacColumn::ChildValue(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlFieldRef>(FChild.get()).GetValue(aContext);
}

void TzbSqlFacColumn::UnbindChild() { FieldRef()->Unbind(); }

std::unique_ptr<TzbSqlNode> TzbSqlFacColumn::ReadChildNode(TzbSqlPSMReader& aReader) {
  return aReader.ReadChild<TzbSqlFieldRef>(this);
}

// --- TzbSqlFacFunc ---------------------------------------------------------------------

void TzbSqlFacFunc::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ChildAs<TzbSqlSimpleFunc>(FChild.get()).MatchType(aContext, aExpected);
}

bool TzbSqlFacFunc::Simplify() { return ChildAs<TzbSqlSimpleFunc>(FChild.get()).Simplify(); }

TzbLocaleDescriptor* TzbSqlFacFunc::GetLocaleDesc(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).GetLocaleDesc(aContext);
}

std::string TzbSqlFacFunc::GetTitle(bool aQualified) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).GetTitle(aQualified);
}

bool TzbSqlFacFunc::IsAggregate(bool aStrict) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).IsAggregate(aStrict);
}

bool TzbSqlFacFunc::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlFacFunc::IsIndependent() {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).IsIndependent();
}

bool TzbSqlFacFunc::IsFunction(TzbSqlContext*, TzbSqlFac*& aFuncFactor) {
  aFuncFactor = this;
  return true;
}

bool TzbSqlFacFunc::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                TzbSqlFieldProxy*& aField, bool& aSameCase, bool, bool) {
  aSameCase = false;
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).IsFieldFrom(aContext, aTable, aField);
}

bool TzbSqlFacFunc::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).DependsOn(aContext, aTable);
}

bool TzbSqlFacFunc::RefersTo(const std::string& aTableName) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).RefersTo(aTableName);
}

bool TzbSqlFacFunc::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlFacFunc::RefersToContextVars(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).RefersToContextVars(aContext);
}

Variant TzbSqlFacFunc::ChildValue(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).GetValue(aContext);
}

bool TzbSqlFacFunc::ChildIsConstant(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlSimpleFunc>(FChild.get()).HasStaticValue(aContext);
}

void TzbSqlFacFunc::UnbindChild() { ScalarFunc()->Unbind(); }

std::unique_ptr<TzbSqlNode> TzbSqlFacFunc::ReadChildNode(TzbSqlPSMReader& aReader) {
  return aReader.ReadChild<TzbSqlSimpleFunc>(this);
}

// --- TzbSqlFacAgg ----------------------------------------------------------------------------

void TzbSqlFacAgg::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ChildAs<TzbSqlAggregate>(FChild.get()).MatchType(aContext, aExpected);
}

bool TzbSqlFacAgg::Simplify() { return ChildAs<TzbSqlAggregate>(FChild.get()).Simplify(); }

TzbLocaleDescriptor* TzbSqlFacAgg::GetLocaleDesc(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).GetLocaleDesc(aContext);
}

std::string TzbSqlFacAgg::GetTitle(bool aQualified) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).GetTitle(aQualified);
}

bool TzbSqlFacAgg::IsColumnRefExpr() {
  return ChildAs<TzbSqlAggregate>(FChild.get()).IsColumnRefExpr();
}

bool TzbSqlFacAgg::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).DependsOn(aContext, aTable);
}

bool TzbSqlFacAgg::RefersTo(const std::string& aTableName) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).RefersTo(aTableName);
}

bool TzbSqlFacAgg::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlFacAgg::RefersToContextVars(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).RefersToContextVars(aContext);
}

bool TzbSqlFacAgg::AllColumnReferencesQualified(const std::string& aAliasName,
                                                TStringList& aQualRefList) {
  return ChildAs<TzbSqlAggregate>(FChild.get())
      .AllColumnReferencesQualified(aAliasName, aQualRefList);
}

Variant TzbSqlFacAgg::ChildValue(TzbSqlContext*) {
  return ChildAs<TzbSqlAggregate>(FChild.get()).GetAggregateValue();
}

void TzbSqlFacAgg::UnbindChild() { Aggregate()->Unbind(); }

std::unique_ptr<TzbSqlNode> TzbSqlFacAgg::ReadChildNode(TzbSqlPSMReader& aReader) {
  return aReader.ReadChild<TzbSqlAggregate>(this);
}

// --- TzbSqlFacCond -------------------------------------------------------------------------

void TzbSqlFacCond::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ChildAs<TzbSqlCondExp>(FChild.get()).MatchType(aContext, aExpected);
}

TzbLocaleDescriptor* TzbSqlFacCond::GetLocaleDesc(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).GetLocaleDesc(aContext);
}

std::string TzbSqlFacCond::GetTitle(bool aQualified) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).GetTitle(aQualified);
}

bool TzbSqlFacCond::IsAggregate(bool aStrict) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).IsAggregate(aStrict);
}

TzbSqlCPContains* TzbSqlFacCond::GetContainsPrimary() {
  return ChildAs<TzbSqlCondExp>(FChild.get()).GetContainsPrimary();
}

bool TzbSqlFacCond::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlFacCond::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).IsCorrelatedSubquery(aContext);
}

bool TzbSqlFacCond::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).DependsOn(aContext, aTable);
}

bool TzbSqlFacCond::RefersTo(const std::string& aTableName) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).RefersTo(aTableName);
}

bool TzbSqlFacCond::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlFacCond::RefersToContextVars(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).RefersToContextVars(aContext);
}

bool TzbSqlFacCond::AllColumnReferencesQualified(const std::string& aAliasName,
                                                 TStringList& aQualRefList) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).AllColumnReferencesQualified(aAliasName,
                                                                          aQualRefList);
}

Variant TzbSqlFacCond::ChildValue(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).GetValue(aContext);
}

bool TzbSqlFacCond::ChildIsConstant(TzbSqlContext* aContext) {
  return ChildAs<TzbSqlCondExp>(FChild.get()).HasStaticValue(aContext);
}

void TzbSqlFacCond::UnbindChild() { CondExp()->Unbind(); }

std::unique_ptr<TzbSqlNode> TzbSqlFacCond::ReadChildNode(TzbSqlPSMReader& aReader) {
  return aReader.ReadChild<TzbSqlCondExp>(this);
}

// --- Sub-queries ---------------------------------------------------------------------------

Variant zbSqlSingleQueryValue(const std::string& aQueryText,
                              const std::vector<Variant>& aFirstColumn, int32_t aVisibleColumns) {
  if (aFirstColumn.size() >= 2)
    throw EzbInternalSQLException(
        "Scalar sub-query expected:\"" + aQueryText + "\"" +
        Format(". First two row values in sub-query result were: (%s),(%s)",
               {VarToStr(aFirstColumn[0]), VarToStr(aFirstColumn[1])}));
  if (aVisibleColumns > 1)
    throw EzbSqlException("Single-value query expected:\"" + aQueryText + "\"");
  return aFirstColumn.empty() ? Variant::Null() : aFirstColumn.front();
}

bool TzbSqlFacSub::Simplify() { return SubQuery() && SubQuery()->Simplify(); }

bool TzbSqlFacSub::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  auto* select = dynamic_cast<TzbSqlAskedSelect*>(SubQuery());
  return select && select->IsCorrelatedSubquery(aContext);
}

bool TzbSqlFacSub::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  auto* select = dynamic_cast<TzbSqlAskedSelect*>(SubQuery());
  return select && select->DependsOn(aContext, aTable);
}

bool TzbSqlFacSub::RefersTo(const std::string& aTableName) {
  return SubQuery() && SubQuery()->RefersTo(aTableName);
}

bool TzbSqlFacSub::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return SubQuery() && SubQuery()->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlFacSub::RefersToContextVars(TzbSqlContext* aContext) {
  return SubQuery() && SubQuery()->RefersToContextVars(aContext);
}

bool TzbSqlFacSub::AllColumnReferencesQualified(const std::string& aAliasName,
                                                TStringList& aQualRefList) {
  auto* select = dynamic_cast<TzbSqlAskedSelect*>(SubQuery());
  return select && select->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

Variant TzbSqlFacSub::ChildValue(TzbSqlContext* aContext) {
  if (!SubQuery()) CondExpFactorAssertionFailure(__LINE__);
  return SubQuery()->EvaluateFirst(aContext);
}

void TzbSqlFacSub::UnbindChild() { SubQuery()->Unbind(); }

std::unique_ptr<TzbSqlNode> TzbSqlFacSub::ReadChildNode(TzbSqlPSMReader& aReader) {
  std::unique_ptr<TzbSqlNode> node = aReader.ReadNode(this);
  if (node && !dynamic_cast<TzbSqlRootNode*>(node.get()))
    aReader.StreamError("a child of class " + node->ClassName() + " where a query belongs");
  return node;
}

// --- TzbSqlFacParm -------------------------------------------------------------------------

namespace {

const char* const kNoParameterValues =
    "No parameter values specified for query. Verify that the parameters listed in the "
    "TzbQuery.Params property matches the parameters specified in the TzbQuery.SQL  property.";

// The tag string that marks a typed BLOB parameter, at offset 2 (after the
// text's type tag and length byte).
constexpr char kEnvelopeTag[] = "zbenv";
constexpr size_t kEnvelopeTagLength = 5;

[[noreturn]] void EnvelopeError(const std::string& aWhat) {
  throw EzbInternalSQLException(zbErr::IncompatibleStream,
                                "Damaged typed BLOB parameter: " + aWhat);
}

std::string SqlQuoted(const std::string& aText) {
  std::string result = "'";
  for (char c : aText) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

}  // namespace

TzbSqlFacParm::TzbSqlFacParm(TzbSqlNode* aParent) : TzbSqlFac(aParent) {
  if (TzbSqlRootNode* owner = Owner()) {
    FParmIndex = owner->Parameters();
    owner->IncParmCount();
  }
}

void TzbSqlFacParm::ReadEnvelope(const std::vector<uint8_t>& aBytes) {
  TzbMemoryStream stream;
  stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream.SetPosition(0);
  TzbReader reader(stream);
  int32_t type = 0;
  std::vector<uint8_t> text;
  bool hasText = false;
  try {
    reader.ReadString();
    type = reader.ReadInteger();
    if (type < 0 || type >= zbFieldTypeCount) EnvelopeError(Format("the field type %d", {type}));
    if (type == zbtShortString) {
      const int32_t length = reader.ReadInteger();
      if (length > 0) {
        // Never more than the envelope holds.
        if (static_cast<int64_t>(length) > stream.Size() - reader.Position())
          EnvelopeError(Format("a text of %d bytes", {length}));
        text.resize(static_cast<size_t>(length));
        reader.Read(text.data(), length);
        hasText = true;
      }
    }
  } catch (const EzbInternalSQLException&) {
    throw;
  } catch (const Exception& e) {
    EnvelopeError(e.Message());
  }
  FParmType = static_cast<TzbFieldType>(type);
  if (FParmType == zbtShortString)
    *FValuePtr =
        hasText ? Variant::FromAnsiString(std::string(text.begin(), text.end())) : Variant();
}

TzbFieldType TzbSqlFacParm::GetType(TzbSqlContext*) {
  if (FParmTypeKnown) return FParmType;
  TzbSqlRootNode* owner = Owner();
  if (!owner || owner->Parameters() == 0) throw EzbInternalSQLException(kNoParameterValues);
  FValuePtr = owner->GetParmPtr(FParmIndex);
  if (!FValuePtr) return zbtInterval;  // no values yet: ask again later
  TzbFieldType answer = zbtInterval;
  if (owner->GetParameterFieldType(FParmIndex) == zbtBlob) {
    FParmType = zbtBlob;
    if (FValuePtr->VarType() == (varArray | varByte)) {
      const std::vector<uint8_t> bytes = FValuePtr->AsBytes();
      if (bytes.size() >= 7 && std::memcmp(bytes.data() + 2, kEnvelopeTag, kEnvelopeTagLength) == 0)
        ReadEnvelope(bytes);
      answer = FParmType;
    }
  } else {
    answer = owner->GetParameterFieldType(FParmIndex);
  }
  FParmType = answer;
  FParmTypeKnown = true;
  return FParmType;
}

void TzbSqlFacParm::ComputeType(TzbSqlContext* aContext) {
  FType = GetType(aContext);
  TypeKnown = FParmTypeKnown;
}

int32_t TzbSqlFacParm::GetSize(TzbSqlContext* aContext) {
  const TzbFieldType type = GetType(aContext);
  const Variant value = GetValue(aContext);
  if (value.IsNull() || value.IsEmpty()) return 0;
  if (type == zbtBlob) return static_cast<int32_t>(value.AsBytes().size());
  if (type == zbtNullString || type == zbtWideString)
    return static_cast<int32_t>(value.AsWideString().size());
  return 0;
}

Variant TzbSqlFacParm::GetValue(TzbSqlContext* aContext) {
  if (!FValuePtr) GetType(aContext);
  if (!FValuePtr) return Variant();
  const Variant value = *FValuePtr;
  if (!FUnaryMinus || value.IsNull() || value.IsEmpty()) return value;
  return VarSubtract(Variant(int32_t{0}), value);
}

TzbLocaleDescriptor* TzbSqlFacParm::GetLocaleDesc(TzbSqlContext* aContext) {
  TzbLocaleDescriptor* locale = Owner() ? Owner()->GetParameterLocale(FParmIndex) : nullptr;
  if (!locale && aContext) locale = aContext->DefaultStringLiteralLocale();
  return locale;
}

void TzbSqlFacParm::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFacParm>(aSource);
  TzbSqlFac::Assign(aSource);
  FParmIndex = source.FParmIndex;
}

std::unique_ptr<TzbSqlNode> TzbSqlFacParm::Clone(TzbSqlNode* aParent) const {
  std::unique_ptr<TzbSqlFacParm> node(new TzbSqlFacParm(aParent, TNoNumber{}));
  node->Assign(*this);
  return node;
}

bool TzbSqlFacParm::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFacParm*>(aNode);
  return other && other->FMulOp == FMulOp && other->FUnaryMinus == FUnaryMinus &&
         other->FParmIndex == FParmIndex;
}

void TzbSqlFacParm::LoadFromStream(TzbSqlPSMReader&) {
  throw EzbInternalSQLException(std::string(":-style parameter references cannot be streamed"));
}

void TzbSqlFacParm::SaveToStream(TzbSqlPSMWriter&) const {
  throw EzbInternalSQLException(std::string(":-style parameter references cannot be streamed"));
}

std::string TzbSqlFacParm::ToString() const {
  auto* self = const_cast<TzbSqlFacParm*>(this);
  const TzbFieldType type = self->GetType(nullptr);
  if (!FValuePtr) return Format(" ? /* %d */", {FParmIndex});
  std::string text = FUnaryMinus ? " - " : "";
  const Variant& value = *FValuePtr;
  if (value.IsNull() || value.IsEmpty()) return text + "NULL";
  switch (type) {
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      return text + SqlQuoted(value.AsString());
    case zbtDate:
      return text + " DATE " + SqlQuoted(FormatDateTime("yyyy-mm-dd", value.AsDate()));
    case zbtTime:
      return text + " TIME " + SqlQuoted(FormatDateTime("hh:nn:ss.zzz", value.AsDate()));
    case zbtDateTime:
      return text + " TIMESTAMP " +
             SqlQuoted(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value.AsDate()));
    case zbtGuid:
      return text + " GUID " + SqlQuoted(value.AsString());
    default:
      return text + VarToStr(value);
  }
}

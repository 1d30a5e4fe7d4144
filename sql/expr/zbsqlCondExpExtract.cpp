// EXTRACT, one part of a date, time or date-time, and SYSTEM_ROW#, the
// placeholder the SELECT numbers its result rows with.
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

[[noreturn]] void CondExpExtractAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExpExtract", aLine); }

const char* const kFieldWords[] = {"Unspec", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

const TzbSqlNodeRegistration<TzbSqlsfExtract> sRegExtract;
const TzbSqlNodeRegistration<TzbSqlsfSystemRow> sRegSystemRow;

}  // namespace

// --- TzbSqlsfExtract -----------------------------------------------------------------

TzbSqlsfExtract::~TzbSqlsfExtract() = default;

void TzbSqlsfExtract::SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aArg) {
  if (aArg) aArg->SetParent(this);
  FArg1 = std::move(aArg);
}

TzbFieldType TzbSqlsfExtract::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    if (!FArg1) CondExpExtractAssertionFailure(__LINE__);
    FArg1->MatchType(aContext, zbtDateTime);
    // The unspecified field gives the seconds too, so it is typed like them.
    FType = FXDef == iSecond || FXDef == iUnspec ? zbtDouble : zbtInt32;
    TypeKnown = true;
  }
  return FType;
}

Variant TzbSqlsfExtract::Evaluate(TzbSqlContext* aContext) {
  if (!FArg1) CondExpExtractAssertionFailure(__LINE__);
  const Variant value = FArg1->GetValue(aContext);
  if (value.IsNull()) return value;
  const TDateTime when = value.AsDouble();
  uint16_t year = 0, month = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, msec = 0;
  switch (FXDef) {
    case iYear:
    case iMonth:
    case iDay:
      DecodeDate(when, year, month, day);
      return Variant(FXDef == iYear ? year : FXDef == iMonth ? month : day);
    case iHour:
    case iMinute:
      DecodeTime(when, hour, minute, second, msec);
      return Variant(FXDef == iHour ? hour : minute);
    default:
      DecodeTime(when, hour, minute, second, msec);
      return Variant(second + msec / 1000.0);
  }
}

Variant TzbSqlsfExtract::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

void TzbSqlsfExtract::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FArg1 || !FArg1->HasStaticValue(aContext)) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

void TzbSqlsfExtract::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (!zbSqlIsNumericType(aExpected)) TypeMismatchError("");
}

bool TzbSqlsfExtract::RefersTo(const std::string& aTableName) {
  return FArg1 && FArg1->RefersTo(aTableName);
}

bool TzbSqlsfExtract::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FArg1 && FArg1->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlsfExtract::RefersToContextVars(TzbSqlContext* aContext) {
  return FArg1 && FArg1->RefersToContextVars(aContext);
}

bool TzbSqlsfExtract::Simplify() { return FArg1 && FArg1->Simplify(); }

bool TzbSqlsfExtract::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FArg1 && FArg1->DependsOn(aContext, aTable);
}

bool TzbSqlsfExtract::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return !FArg1 || FArg1->IsDeterministic(aContext, aWithinRow);
}

void TzbSqlsfExtract::Unbind() {
  if (FArg1) FArg1->Unbind();
  TypeKnown = false;
}

void TzbSqlsfExtract::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfExtract>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  if (&source == this) return;
  FArg1.reset();
  if (source.FArg1) {
    std::unique_ptr<TzbSqlNode> copy = source.FArg1->Clone(this);
    FArg1.reset(static_cast<TzbSqlSimpleExpression*>(copy.release()));
  }
  FXDef = source.FXDef;
}

std::unique_ptr<TzbSqlNode> TzbSqlsfExtract::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfExtract>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfExtract::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfExtract*>(aNode);
  return other && other->ClassType() == ClassType() && other->FXDef == FXDef &&
         NodesIdentical(FArg1.get(), other->FArg1.get());
}

void TzbSqlsfExtract::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  const int32_t field = aReader.ReadInt();
  if (field < iUnspec || field > iSecond) aReader.StreamError("the field " + std::to_string(field));
  FXDef = static_cast<TzbSqlIntervalDef>(field);
  TypeKnown = false;
  ResetStaticCheck();
}

void TzbSqlsfExtract::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FArg1) CondExpExtractAssertionFailure(__LINE__);
  aWriter.WriteNode(*FArg1);
  aWriter.WriteInt(FXDef);
}

std::string TzbSqlsfExtract::ToString() const {
  return std::string(" EXTRACT(") + kFieldWords[FXDef] + " FROM " +
         (FArg1 ? FArg1->ToString() : std::string()) + ")";
}

void TzbSqlsfExtract::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FArg1) FArg1->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlsfSystemRow ---------------------------------------------------------------

void TzbSqlsfSystemRow::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (aExpected != zbtWord32) TypeMismatchError("");
}

void TzbSqlsfSystemRow::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfSystemRow>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlsfSystemRow::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfSystemRow>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlsfSystemRow::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlsfSystemRow*>(aNode) != nullptr;
}

// The questions a condition or an expression asks of a SELECT below it:
// ALL and ANY, IN, EXISTS, MATCH and the scalar value. Each is answered
// over the SELECT's kept result, which is built once while the SELECT is
// not volatile and for every question while it is.
#include "dictionary/zbsdServerServices.h"
#include "sql/zbsqlProxies.h"
#include "sql/zbsqlTableExpInternal.h"

namespace {

// Blanks and control characters off both ends of a text; other values stay.
Variant Trimmed(const Variant& aValue) {
  const std::u16string* text = aValue.OleStr();
  if (!text) return aValue;
  size_t begin = 0;
  size_t end = text->size();
  while (begin < end && (*text)[begin] <= u' ') ++begin;
  while (end > begin && (*text)[end - 1] <= u' ') --end;
  return Variant(text->substr(begin, end - begin));
}

// The values of aField over aTable's rows, first to last.
TzbSqlRowReader RowsOf(TzbSqlTableProxy* aTable, TzbSqlFieldProxy* aField) {
  return [aTable, aField, started = false](Variant& aRow) mutable {
    const bool more = started ? aTable->Next() : aTable->First();
    started = true;
    if (!more) return false;
    aRow = aField->GetValue(false);
    if (aRow.IsEmpty()) aRow = Variant::Null();
    return true;
  };
}

// The one column an IN or MATCH searches: the only one clients see.
TzbSqlFieldProxy* SearchedColumn(TzbSqlTableProxy* aTable) {
  if (aTable->VisibleFieldCount() != 1)
    throw EzbInternalSQLException(std::string("Error in IN clause: Single-column query expected"));
  return aTable->FirstVisibleField();
}

}  // namespace

std::string zbSqlValueText(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return "<null>";
  return VarToStr(aValue);
}

bool HasExactlyOneRow(TzbSqlTableProxy* aTable) { return aTable->First() && !aTable->Next(); }

bool TzbSqlSELECT::ResultHoldsNull() {
  if (fResultHoldsNull < 0) {
    TzbSqlFieldProxy* field = FResultTable->FirstVisibleField();
    bool holds = false;
    for (bool more = FResultTable->First(); more && !holds; more = FResultTable->Next()) holds = field->IsNull();
    fResultHoldsNull = holds ? 1 : 0;
  }
  return fResultHoldsNull == 1;
}

Variant TzbSqlSELECT::CheckAllValues(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, true, false);
  return zbSqlAllValues(aOperator, aValue, RowsOf(FResultTable, FResultTable->FirstVisibleField()));
}

Variant TzbSqlSELECT::CheckAnyValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, true, false);
  return zbSqlAnyValue(aOperator, aValue, RowsOf(FResultTable, FResultTable->FirstVisibleField()));
}

Variant TzbSqlSELECT::CheckForValue(TzbSqlContext* aContext, const Variant& aValue, bool aPadSpace) {
  TzbSqlNodeUse use(*this);
  // Even NULL IN (...) builds the result: over no rows it is False, not
  // unknown.
  EnsureResultTable(aContext, true, false);
  TzbSqlFieldProxy* field = SearchedColumn(FResultTable);
  TzbSqlAbstractCursor* cursor = FResultTable->Cursor();
  const bool text = field->GetType() == zbtNullString;
  if (!aValue.IsNull() && !aValue.IsEmpty() && !Volatile(aContext) && cursor &&
      FResultTable->GetCurrentIndexIndex() >= 0) {
    // The result is sorted on its columns, the searched one first: a key
    // look-up, which compares as the index does and trims nothing.
    if (cursor->sacHasKey(field->Index(), aValue)) return Variant(true);
    return ResultHoldsNull() ? Variant::Null() : Variant(false);
  }
  const bool trimRows = aPadSpace || (text && field->GetDecimals() != 0);
  const Variant tested = aPadSpace && text ? Trimmed(aValue) : aValue;
  const uint32_t lcid = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  return zbSqlInValues(tested, RowsOf(FResultTable, field), [&](const Variant& aLeft, const Variant& aRow) {
    return zbSqlCompareVariants(aLeft, trimRows && text ? Trimmed(aRow) : aRow, lcid, flags) == 1;
  });
}

bool TzbSqlSELECT::CheckNonEmpty(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, true, true);
  return FResultTable->First();
}

bool TzbSqlSELECT::Match(TzbSqlContext* aContext, const Variant& aValue, bool aUnique, TzbSqlMatchOption) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, true, false);
  if (aValue.IsNull() || aValue.IsEmpty()) return true;
  TzbSqlFieldProxy* field = SearchedColumn(FResultTable);
  const uint32_t lcid = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  return zbSqlMatchValues(aValue, aUnique, RowsOf(FResultTable, field), [&](const Variant& aLeft, const Variant& aRow) {
    return zbSqlCompareVariants(aLeft, aRow, lcid, flags) == 1;
  });
}

Variant TzbSqlSELECT::GetValue(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, true, true);
  if (!FResultTable->First()) return Variant::Null();
  const Variant first = FResultTable->FieldC(0)->GetValue(false);
  if (FResultTable->Next())
    throw EzbInternalSQLException("Scalar sub-query expected:\"" + ToString() +
                                  "\". First two row values in sub-query result were: (" + zbSqlValueText(first) +
                                  "),(" + zbSqlValueText(FResultTable->FieldC(0)->GetValue(false)) + ")");
  if (FResultTable->VisibleFieldCount() > 1)
    throw EzbSqlException("Single-value query expected:\"" + ToString() + "\"");
  return first.IsEmpty() ? Variant::Null() : first;
}

// Key relations and row ranges: from the key values of a relation (or the
// WHERE filters of a table) to a key range on one of the table's indices.
//
// Every bound is first brought to a value the key field holds (KeyValuesFit
// below). A bound the key cannot hold exactly is widened, never narrowed:
// an integer bound is rounded outward and made inclusive, a text longer
// than the key is cut to the key's length and made inclusive, a bound of a
// kind the key cannot hold is dropped. An equality the key cannot hold
// exactly reads nothing when no key value can equal it (intcol = 2.5, a
// text longer than the key), and otherwise ends the range before its field
// (a Boolean against a number, a Double within the comparison's tolerance
// becomes an interval). A factor is marked kvTrue only when every value was
// held exactly by an integer or Boolean key, or an integer key's range is
// closed on both ends by bounds it holds exactly (an integer, or a Double
// rounded inward, within the range where Doubles hold integers exactly):
// text keys fold case and drop trailing blanks that a comparison may count,
// Doubles compare within a tolerance, and an open end may hold the Nulls.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <limits>
#include <set>
#include <utility>

#include "dictionary/zbsdValueConversion.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/exec/zbsqlRowRange.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/tree/zbsqlStatementMemory.h"

namespace {

[[noreturn]] void CondExpRowRangeAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

std::atomic<int64_t> sCondExpRowRangeStructureBuilds{0};
std::atomic<int64_t> sCondExpRowRangeFactorsAnswered{0};

// Every Double of at most this magnitude that is an integer is one exactly,
// and compares with an integer as that integer would.
constexpr double kCondExpRowRangeExactDouble = 9007199254740992.0;

bool IsIntegerKey(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
      return true;
    default:
      return false;
  }
}

bool IsAlphaKey(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      return true;
    default:
      return false;
  }
}

// Fixed-length text keeps its trailing blanks out of comparisons: a
// single character, or a text column of a fixed length (CHAR(n), whose
// decimals give the length), which also stores its values without them.
bool IsFixedText(TzbSqlFieldProxy& aField) {
  const TzbFieldType type = aField.GetType();
  return type == zbtChar || type == zbtWideChar || (IsAlphaKey(type) && aField.GetDecimals() > 0);
}

void IntegerKeyRange(TzbFieldType aType, double& aMin, double& aMax) noexcept {
  switch (aType) {
    case zbtByte:
      aMin = 0, aMax = 255;
      break;
    case zbtWord16:
      aMin = 0, aMax = 65535;
      break;
    case zbtWord32:
      aMin = 0, aMax = 4294967295.0;
      break;
    case zbtInt8:
      aMin = -128, aMax = 127;
      break;
    case zbtInt16:
      aMin = -32768, aMax = 32767;
      break;
    case zbtInt32:
    case zbtAutoInc:
      aMin = -2147483648.0, aMax = 2147483647.0;
      break;
    default:
      aMin = -9223372036854775808.0, aMax = 9223372036854775807.0;
      break;
  }
}

// A value below the minimum, or above the maximum, of the key's integer
// type; never for other types or a NaN.
bool zbSqlBelowFieldTypeRange(TzbFieldType aType, double aValue) noexcept {
  double low = 0, high = 0;
  IntegerKeyRange(aType, low, high);
  return aValue < low;
}

bool zbSqlAboveFieldTypeRange(TzbFieldType aType, double aValue) noexcept {
  double low = 0, high = 0;
  IntegerKeyRange(aType, low, high);
  return aValue > high;
}

bool InIntegerKeyRange(TzbFieldType aType, int64_t aValue) noexcept {
  switch (aType) {
    case zbtByte:
      return zbCheckByteRange(aValue, false);
    case zbtWord16:
      return zbCheckWord16Range(aValue, false);
    case zbtWord32:
      return zbCheckWord32Range(aValue, false);
    case zbtInt8:
      return zbCheckInt8Range(aValue, false);
    case zbtInt16:
      return zbCheckInt16Range(aValue, false);
    case zbtInt32:
    case zbtAutoInc:
      return zbCheckInt32Range(aValue, false);
    default:
      return true;
  }
}

bool IsNumericKind(TzbVarType aKind) noexcept {
  return zbVarIsInt64Kind(aKind) || aKind == varUInt64 || aKind == varSingle ||
         aKind == varDouble || aKind == varCurrency || aKind == varBcd;
}

// The checking conversion: aValue stored in a field of aType and read
// back gives the same value.
bool ConvertsLosslessly(TzbFieldType aType, int32_t aSize, const Variant& aValue, Variant& aKey) {
  try {
    const int32_t length = std::max<int32_t>(aSize, 1) * 4 + 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    zbVariantToNative(aType, 0, aSize, 0, aValue, buffer.data(), length);
    aKey = zbNativeToVariant(aType, 0, aSize, 0, buffer.data(), length);
    return zbSqlCompareVariants(aKey, aValue, 0, 0) == 1;
  } catch (const Exception&) {
    return false;
  }
}

// A value as the key of aField compares it: a fixed-length field's value
// and key are both without trailing blanks.
std::u16string KeyText(TzbSqlFieldProxy& aField, const Variant& aValue) {
  std::u16string text = aValue.AsWideString();
  if (IsFixedText(aField)) text = zbSqlTrimTrailingSpaces(text);
  return text;
}

// What an equality's value becomes on a key field.
enum class TEqualFit { Exact, Nothing, Interval, Stop };

struct TEqualKey {
  TEqualFit Fit = TEqualFit::Stop;
  Variant Key;        // Exact
  Variant Low, High;  // Interval, both inclusive
  bool Lossless = false;  // the key answers the comparison for every row
};

// Whether an equality's value fits its key field, and the key it becomes.
TEqualKey KeyValuesFit(const TzbSqlKeyRelationSegmentData& aSegment, const Variant& aValue) {
  TEqualKey result;
  TzbSqlFieldProxy& field = *aSegment.RelationField;
  const TzbFieldType type = field.GetType();
  if (aValue.IsNull()) {
    // Reached only for a Null test; other Null keys were refused before.
    result.Fit = TEqualFit::Exact;
    result.Key = aValue;
    return result;
  }
  if (!aSegment.SameCase && !aSegment.RelationKeyIsCaseInsensitive) return result;  // UPPER(x) = ...
  const TzbVarType kind = aValue.VarType() & varTypeMask;
  if (IsIntegerKey(type)) {
    // A Boolean against a number compares by rules a key cannot follow.
    if (!IsNumericKind(kind)) return result;
    if (zbVarIsInt64Kind(kind)) {
      const int64_t value = aValue.AsInt64();
      if (!InIntegerKeyRange(type, value)) {
        result.Fit = TEqualFit::Nothing;
        return result;
      }
      result.Fit = TEqualFit::Exact;
      result.Key = Variant(value);
      result.Lossless = true;
      return result;
    }
    Variant key;
    const double value = aValue.AsDouble();
    if (std::isnan(value) || zbSqlBelowFieldTypeRange(type, value) ||
        zbSqlAboveFieldTypeRange(type, value) || !ConvertsLosslessly(type, 0, aValue, key)) {
      result.Fit = TEqualFit::Nothing;  // no integer equals it
      return result;
    }
    result.Fit = TEqualFit::Exact;
    result.Key = key;
    result.Lossless = true;
    return result;
  }
  if (type == zbtBoolean) {
    if (kind != varBoolean) return result;
    result.Fit = TEqualFit::Exact;
    result.Key = aValue;
    result.Lossless = true;
    return result;
  }
  if (type == zbtDouble) {
    if (!IsNumericKind(kind)) return result;
    const double value = aValue.AsDouble();
    if (std::isnan(value)) {
      result.Fit = TEqualFit::Nothing;
      return result;
    }
    // Two Doubles are equal within the comparison's tolerance.
    result.Fit = TEqualFit::Interval;
    result.Low = Variant(value - 2 * zbSqlFloatEpsilon);
    result.High = Variant(value + 2 * zbSqlFloatEpsilon);
    return result;
  }
  if (IsAlphaKey(type)) {
    if (kind != varOleStr && kind != varString && kind != varUString) return result;
    const std::u16string text = KeyText(field, aValue);
    if (static_cast<int32_t>(text.size()) > field.GetSize()) {
      result.Fit = TEqualFit::Nothing;
      return result;
    }
    result.Fit = TEqualFit::Exact;
    result.Key = Variant(text);
    return result;
  }
  return result;  // other kinds of keys (dates, decimals...) bound nothing
}

// What an ordering bound becomes on a key field.
enum class TBoundFit { Held, Dropped, Nothing };

struct TBoundKey {
  TBoundFit Fit = TBoundFit::Dropped;
  Variant Key;
  bool Inclusive = true;
  // Held, the key's side of the bound is exactly the rows the comparison
  // accepts (an integer key and a bound it holds as the comparison means).
  bool Exact = false;
};

// Whether an ordering bound fits its key field, and the key it becomes.
TBoundKey KeyValuesFit(const TzbSqlKeyRelationSegmentData& aSegment, const Variant& aValue,
                       bool aLower, bool aInclusive) {
  TBoundKey result;
  result.Inclusive = aInclusive;
  if (aValue.IsNull()) return result;
  if (!aSegment.SameCase && !aSegment.RelationKeyIsCaseInsensitive) return result;
  TzbSqlFieldProxy& field = *aSegment.RelationField;
  const TzbFieldType type = field.GetType();
  const TzbVarType kind = aValue.VarType() & varTypeMask;
  if (IsIntegerKey(type)) {
    if (!IsNumericKind(kind)) return result;
    double value = 0;
    int64_t exact = 0;
    bool integral = zbVarIsInt64Kind(kind);
    if (integral) {
      exact = aValue.AsInt64();
      value = static_cast<double>(exact);
    } else {
      value = aValue.AsDouble();
      if (std::isnan(value)) return result;
      const double rounded = aLower ? std::ceil(value) : std::floor(value);
      if (rounded != value) result.Inclusive = true;  // x > 2.5 is x >= 3
      value = rounded;
    }
    // Beyond the type on the far side: no key can lie there; on the near
    // side: the bound holds for every key.
    if (aLower ? zbSqlAboveFieldTypeRange(type, value) : zbSqlBelowFieldTypeRange(type, value)) {
      result.Fit = TBoundFit::Nothing;
      return result;
    }
    if (aLower ? zbSqlBelowFieldTypeRange(type, value) : zbSqlAboveFieldTypeRange(type, value))
      return result;
    result.Fit = TBoundFit::Held;
    result.Key = integral ? Variant(exact) : Variant(static_cast<int64_t>(value));
    // A Double is rounded inward to the integer the comparison meets first;
    // other kinds (decimals, currency) reach the key through a Double and
    // may lose what tells them from an integer.
    result.Exact = integral || ((kind == varDouble || kind == varSingle) &&
                                std::fabs(value) < kCondExpRowRangeExactDouble);
    return result;
  }
  if (type == zbtDouble) {
    if (!IsNumericKind(kind)) return result;
    const double value = aValue.AsDouble();
    if (std::isnan(value)) return result;
    result.Fit = TBoundFit::Held;
    result.Key = Variant(value);
    return result;
  }
  if (type == zbtBoolean) {
    if (kind != varBoolean) return result;
    result.Fit = TBoundFit::Held;
    result.Key = aValue;
    return result;
  }
  if (IsAlphaKey(type)) {
    if (kind != varOleStr && kind != varString && kind != varUString) return result;
    std::u16string text = KeyText(field, aValue);
    if (static_cast<int32_t>(text.size()) > field.GetSize()) {
      // Every key beyond the cut text on the bound's side is beyond the
      // whole text too, except the cut text itself, which the row test
      // refuses.
      text.resize(static_cast<size_t>(std::max<int32_t>(field.GetSize(), 0)));
      result.Inclusive = true;
    }
    // Keys that differ only in trailing blanks or, under a case-blind key,
    // in case are one key but not one value: the bound's own key is read.
    result.Inclusive = true;
    result.Fit = TBoundFit::Held;
    result.Key = Variant(text);
    return result;
  }
  return result;
}

TzbSqlSimpleExpression& ValueExpression(TzbSqlNode* aNode) {
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aNode);
  if (!expression) CondExpRowRangeAssertionFailure(__LINE__);
  return *expression;
}

Variant ComputeValue(TzbSqlContext* aContext, TzbSqlNode* aNode) {
  TzbSqlSimpleExpression& expression = ValueExpression(aNode);
  const bool allowNull = aContext->AllowNull;
  aContext->AllowNull = true;
  try {
    expression.GetType(aContext);
  } catch (...) {
    aContext->AllowNull = allowNull;
    throw;
  }
  aContext->AllowNull = allowNull;
  return expression.GetValue(aContext);
}

// The iteration's cookie is the context as the object it is.
void* Cookie(TzbSqlContext* aContext) noexcept { return static_cast<TObject*>(aContext); }

bool RowRangeIterator(void* aObject, void* aCookie) {
  return static_cast<TzbSqlRowRangeList*>(aObject)->RowCallback(aCookie);
}

// Resets what a read set when it ends, also by an error: the range, and the
// natural order after an error.
class TRangeRead {
 public:
  explicit TRangeRead(TzbSqlTableProxy& aTable) noexcept : Table(aTable) {}
  ~TRangeRead() {
    try {
      if (!Done) Table.SetIndex("");
      Table.ClearRange();
    } catch (...) {
      // The error that is propagating tells more.
    }
  }
  void Finish() noexcept { Done = true; }

 private:
  TzbSqlTableProxy& Table;
  bool Done = false;
};

}  // namespace

// The key range of one read: an equality prefix, then at most one field
// bounded on either side or by its leading characters.
struct TzbSqlRowRange::TKeyRange {
  TzbSqlVariantArray Start, End;
  int32_t LowCount = 0, HighCount = 0;
  bool IncludeLow = true, IncludeHigh = true;
  int32_t PartialLength = 0;

  void AddEqual(const Variant& aKey) {
    Start.push_back(aKey);
    End.push_back(aKey);
    ++LowCount;
    ++HighCount;
  }
  // A lower and an upper bound on the next field, in key order on an
  // ascending segment and the other way round on a descending one.
  void AddBounds(const TBoundKey& aLow, const TBoundKey& aHigh, bool aAscending) {
    const TBoundKey& first = aAscending ? aLow : aHigh;
    const TBoundKey& last = aAscending ? aHigh : aLow;
    Start.push_back(first.Fit == TBoundFit::Held ? first.Key : Variant::Null());
    End.push_back(last.Fit == TBoundFit::Held ? last.Key : Variant::Null());
    if (first.Fit == TBoundFit::Held) {
      ++LowCount;
      IncludeLow = first.Inclusive;
    }
    if (last.Fit == TBoundFit::Held) {
      ++HighCount;
      IncludeHigh = last.Inclusive;
    }
  }
  // The counts name the whole fields; a prefix is the value after them.
  void Apply(TzbSqlTableProxy& aTable) const {
    const int32_t prefix = PartialLength > 0 ? 1 : 0;
    aTable.SetRange(Start, End, LowCount - prefix, HighCount - prefix, IncludeLow, IncludeHigh, PartialLength);
  }
};

// The index the filters of a range choose and the filters that bound it.
struct TzbSqlRowRange::TFilterPlan {
  // One filter's relation to the plan's table.
  struct TRelation {
    TzbSqlFieldProxy* Field = nullptr;
    TzbSqlRelOp Op = roNone;
    TzbSqlNode* Arg = nullptr;
    bool SameCase = false;
    bool IsNullTest = false;
  };
  // Empty when no index serves the filters.
  std::string Index;
  std::vector<TzbSqlIndexSegmentInfo> Segments;
  // The equality bounding each leading key field, in key order: the range
  // holds as many as give exact keys.
  std::vector<TRelation> Equalities;
  // When every equality gives an exact key: the ordering bounds of the
  // field after them.
  bool Bounded = false;
  std::vector<TRelation> Bounds;
};

namespace {

std::u16string FoldCase(std::u16string aText) {
  for (char16_t& c : aText) c = static_cast<char16_t>(std::towupper(c));
  return aText;
}

bool IsOrdering(TzbSqlRelOp aOperator) noexcept {
  return aOperator == roLE || aOperator == roL || aOperator == roG || aOperator == roGE;
}
bool IsLowerBound(TzbSqlRelOp aOperator) noexcept { return aOperator == roG || aOperator == roGE; }

// A string value ending in a blank loses its trailing blanks, as the key
// of a fixed-length field compares.
void zbSqlTrimStringVariant(Variant& aValue) {
  if (const std::u16string* text = aValue.OleStr(); text && !text->empty() && text->back() == u' ')
    aValue = Variant(zbSqlTrimTrailingSpaces(*text));
}

// What an IN's values hold of the statement's memory budget, given back
// however the read ends.
class TCondExpRowRangeCharge {
 public:
  explicit TCondExpRowRangeCharge(TzbSqlContext* aContext)
      : fMemory(aContext ? &aContext->StatementMemory : nullptr) {}
  ~TCondExpRowRangeCharge() { Release(); }
  TCondExpRowRangeCharge(const TCondExpRowRangeCharge&) = delete;
  TCondExpRowRangeCharge& operator=(const TCondExpRowRangeCharge&) = delete;
  // A value is held in the rows read, the distinct values, their set and
  // their keys.
  bool TryValue(const Variant& aValue) {
    const int64_t bytes =
        4 * (int64_t(sizeof(Variant)) + zbSqlVariantHeldBytes(aValue)) + 2 * int64_t(sizeof(Variant));
    if (fMemory && !fMemory->TryCharge(bytes)) return false;
    fCharged += bytes;
    return true;
  }
  void Release() noexcept {
    if (fMemory) fMemory->Release(fCharged);
    fCharged = 0;
  }

 private:
  TzbSqlStatementMemory* fMemory;
  int64_t fCharged = 0;
};

// The sub-query's values in its result's order, and the searched column's
// locale; False when the SELECT gives no result table, or when aCharge
// refuses a value (aPast set, aValues incomplete).
bool SubqueryValues(TzbSqlSELECT& aSelect, TzbSqlContext* aContext, std::vector<Variant>& aValues,
                    uint32_t& aLCID, TCondExpRowRangeCharge& aCharge, bool& aPast) {
  aPast = false;
  TzbSqlTableProxy* result = aSelect.GetResultTable(aContext, true);
  if (!result) return false;
  if (result->VisibleFieldCount() != 1)
    throw EzbInternalSQLException(std::string("Error in IN clause: Single-column query expected"));
  TzbSqlFieldProxy* field = result->FirstVisibleField();
  aLCID = field->GetLocale();
  for (bool more = result->First(); more; more = result->Next()) {
    Variant value = field->GetValue(false);
    if (!aCharge.TryValue(value)) {
      aPast = true;
      return false;
    }
    aValues.push_back(value.IsEmpty() ? Variant::Null() : std::move(value));
  }
  return true;
}

}  // namespace

namespace {

// Whether two of the keys of an IN read the same rows: distinct values can
// share a key (texts that differ in trailing blanks, under a key that drops
// them, or, under a case-blind key, in case; Doubles within the tolerance),
// and each read writes its rows once more. Texts are compared without
// their trailing blanks whatever the key: a false overlap costs only one
// read of the whole range.
bool KeysOverlap(const TzbSqlKeyRelationSegmentData& aSegment, const std::vector<TEqualKey>& aKeys) {
  if (IsAlphaKey(aSegment.RelationField->GetType())) {
    const bool fold = aSegment.RelationKeyIsCaseInsensitive || !aSegment.SameCase;
    std::set<std::u16string> seen;
    for (const TEqualKey& key : aKeys) {
      std::u16string text = zbSqlTrimTrailingSpaces(key.Key.AsWideString());
      if (!seen.insert(fold ? FoldCase(std::move(text)) : std::move(text)).second) return true;
    }
    return false;
  }
  // Numbers that differ in the list may be one key (2 and 2.0 over an
  // integer column): an exact key counts as an interval of its own.
  const TzbFieldType type = aSegment.RelationField->GetType();
  const bool numeric = IsIntegerKey(type) || type == zbtDouble;
  std::vector<std::pair<double, double>> intervals;
  for (const TEqualKey& key : aKeys)
    if (key.Fit == TEqualFit::Interval)
      intervals.emplace_back(key.Low.AsDouble(), key.High.AsDouble());
    else if (numeric && key.Fit == TEqualFit::Exact)
      intervals.emplace_back(key.Key.AsDouble(), key.Key.AsDouble());
  std::sort(intervals.begin(), intervals.end());
  for (size_t i = 1; i < intervals.size(); ++i)
    if (intervals[i].first <= intervals[i - 1].second) return true;
  return false;
}

}  // namespace

int64_t zbSqlRowRangeStructureBuilds() noexcept {
  return sCondExpRowRangeStructureBuilds.load(std::memory_order_relaxed);
}

void zbSqlCountRowRangeStructureBuild() noexcept {
  sCondExpRowRangeStructureBuilds.fetch_add(1, std::memory_order_relaxed);
}

int64_t zbSqlRowRangeFactorsAnswered() noexcept {
  return sCondExpRowRangeFactorsAnswered.load(std::memory_order_relaxed);
}

// --- Key relations -------------------------------------------------------------

TzbSqlKeyRelationSegmentData& TzbSqlKeyRelation::AddSegment() {
  SegmentData.emplace_back();
  return SegmentData.back();
}

TzbSqlKeyRelationSegmentData& TzbSqlKeyRelation::Segment(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= RelationFieldCount())
    throw EzbInternalSQLException(std::string("Index out of range"));
  return SegmentData[static_cast<size_t>(aIndex)];
}

int32_t TzbSqlKeyRelation::EqualKeyDepth() const noexcept {
  int32_t depth = 0;
  for (const auto& segment : SegmentData) {
    if (segment.RelationOperator != roEQ && segment.RelationOperator != roInList) break;
    ++depth;
  }
  return depth;
}

bool TzbSqlKeyRelation::UniqueValue() const noexcept {
  return !SegmentData.empty() && (SegmentData.back().RelationOperator == roEQ ||
                                  SegmentData.back().RelationOperator == roInList);
}

bool TzbSqlKeyRelation::ClosedSegment() const noexcept {
  return UniqueValue() ||
         (!SegmentData.empty() && SegmentData.back().RelationOperatorB != roNone);
}

bool TzbSqlKeyRelation::StartsWithLiterals(TzbSqlContext* aContext) {
  if (SegmentData.empty()) return false;
  TzbSqlNode* argument = SegmentData.front().ArgExpression;
  auto constant = [&](TzbSqlSimpleExpression* aExpression) {
    return aExpression && (aExpression->HasStaticValue(aContext) || aExpression->IsParameter());
  };
  if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(argument)) return constant(expression);
  if (auto* list = dynamic_cast<TzbSqlSimpleExpressionList*>(argument)) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (!constant(list->GetItem(i))) return false;
    return true;
  }
  return false;
}

bool TzbSqlKeyRelation::IsEqual(const TzbSqlKeyRelationSegmentData& aSegment1,
                                const TzbSqlKeyRelationSegmentData& aSegment2) {
  auto text = [](const TzbSqlKeyRelationSegmentData& aSegment) -> const std::string& {
    if (aSegment.ArgTextOf != aSegment.ArgExpression || !aSegment.ArgExpression) {
      aSegment.ArgText = aSegment.ArgExpression ? aSegment.ArgExpression->ToString() : std::string();
      aSegment.ArgTextOf = aSegment.ArgExpression;
    }
    return aSegment.ArgText;
  };
  auto name = [](TzbSqlFieldProxy* aField) { return aField ? aField->Name() : std::string(); };
  // The flags first: the planner compares the relations of every pair of
  // tables, and the argument's text is built only when they agree.
  return aSegment1.RelationOperator == aSegment2.RelationOperator &&
         aSegment1.RelationKeyIsCaseInsensitive == aSegment2.RelationKeyIsCaseInsensitive &&
         aSegment1.RelationKeyFieldIsAlpha == aSegment2.RelationKeyFieldIsAlpha &&
         aSegment1.RelationKeyIndexAsc == aSegment2.RelationKeyIndexAsc &&
         aSegment1.SameCase == aSegment2.SameCase && aSegment1.IsNullTest == aSegment2.IsNullTest &&
         aSegment1.RelationOperatorB == aSegment2.RelationOperatorB &&
         aSegment1.SameCaseB == aSegment2.SameCaseB &&
         (aSegment1.RelationField == aSegment2.RelationField ||
          zbSameTextAscii(name(aSegment1.RelationField), name(aSegment2.RelationField))) &&
         (aSegment1.ArgExpression == aSegment2.ArgExpression ||
          text(aSegment1) == text(aSegment2));
}

// --- Row ranges -------------------------------------------------------------------

TzbSqlRowRange::TzbSqlRowRange(TzbSqlTableProxy* aTable) : FTable(aTable) {
  if (!aTable) CondExpRowRangeAssertionFailure(__LINE__);
}

TzbSqlRowRange::~TzbSqlRowRange() = default;

void TzbSqlRowRange::Assign(const TzbSqlRowRange& aSource) {
  FTable = aSource.FTable;
  // The row builder attaches relations only after it copied the ranges.
  if (aSource.FKeyRelation) CondExpRowRangeAssertionFailure(__LINE__);
  FOuter = aSource.FOuter;
  FOpposite = aSource.FOpposite;
}

void TzbSqlRowRange::SetKeyRelation(std::unique_ptr<TzbSqlKeyRelation> aRelation) {
  FKeyRelation = std::move(aRelation);
}

void TzbSqlRowRange::SetGlobalFilters(
    std::unique_ptr<std::vector<std::unique_ptr<TzbSqlCondFactor>>> aList) {
  fFilterPlan.reset();
  fGLobalList = std::move(aList);
}

void TzbSqlRowRange::Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aReadReversed) {
  FTable->Iterate(aIterator, aCookie, aReadReversed, false);
}

void TzbSqlRowRange::ApplyRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner,
                                bool aReadReversed) {
  if (FKeyRelation && FKeyRelation->FCondF && !FKeyRelation->SegmentData.empty() &&
      FTable->IndexExists(FKeyRelation->FIndexName)) {
    const size_t count = FKeyRelation->SegmentData.size();
    PrimaryValues.assign(count, Variant::Null());
    SecondaryValues.assign(count, Variant::Null());
    FTable->SetIndex(FKeyRelation->FIndexName);
    if (FKeyRelation->SegmentData.front().RelationOperator == roInList)
      ApplyInRange(aContext, aOwner, aReadReversed);
    else
      ApplyKeyRange(aContext, aOwner, aReadReversed);
    return;
  }

  EvalGlobalFilter = true;
  TRangeRead read(*FTable);
  if (fGLobalList && !fGLobalList->empty()) {
    // The filters' index and bounds are chosen once for the list; an index
    // gone since is chosen again.
    if (!fFilterPlan || (!fFilterPlan->Index.empty() && !FTable->IndexExists(fFilterPlan->Index))) {
      fFilterPlan = PlanFilterRange(aContext, FTable, *fGLobalList);
      zbSqlCountRowRangeStructureBuild();
    }
    EvalGlobalFilter = !ApplyFilterPlan(aContext, FTable, *fFilterPlan);
  }
  bool handFilters = false;
  if (EvalGlobalFilter) {
    FTable->SetIndex("");
    FTable->ClearRange();
    auto* join = dynamic_cast<TzbSqlJoinTableExp*>(FTable->Owner());
    handFilters = fGLobalList && !fGLobalList->empty() &&
                  !(join && (join->UsingList() || join->FNatural));
  }
  struct TFiltersHanded {
    TzbSqlContext* Context;
    ~TFiltersHanded() { Context->GlobalFilters = nullptr; }
  } handed{aContext};
  if (handFilters) {
    fGlobalNodes.clear();
    for (const auto& filter : *fGLobalList) fGlobalNodes.push_back(filter.get());
    aContext->GlobalFilters = &fGlobalNodes;
  }
  Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
  read.Finish();
}

bool TzbSqlRowRange::ComputeKeyValues(TzbSqlContext* aContext, int32_t aCount) {
  const bool pad = aContext->PadValues;
  aContext->PadValues = false;
  struct TRestore {
    TzbSqlContext* Context;
    bool Pad;
    ~TRestore() { Context->PadValues = Pad; }
  } restore{aContext, pad};
  bool usable = true;
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(i);
    const Variant value = ComputeValue(aContext, segment.ArgExpression);
    if (value.IsNull() && !segment.IsNullTest) usable = false;
    PrimaryValues[static_cast<size_t>(i)] = value;
    SecondaryValues[static_cast<size_t>(i)] = value;
  }
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(i);
    if (segment.RelationOperatorB == roNone) continue;
    const Variant value = ComputeValue(aContext, segment.ArgExpressionB);
    if (value.IsNull() && !segment.IsNullTest) usable = false;
    SecondaryValues[static_cast<size_t>(i)] = value;
  }
  return usable;
}

bool TzbSqlRowRange::ComputeRangeBounds(int32_t aCount, TKeyRange& aRange,
                                        bool& aLossless) const {
  aLossless = true;  // every segment an equality the key answers exactly
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(i);
    const Variant& primary = PrimaryValues[static_cast<size_t>(i)];
    const Variant& secondary = SecondaryValues[static_cast<size_t>(i)];
    const TzbSqlRelOp op = segment.RelationOperator;
    if (op == roEQ) {
      const TEqualKey key = KeyValuesFit(segment, primary);
      if (key.Fit == TEqualFit::Nothing) return false;
      if (key.Fit == TEqualFit::Exact) {
        aLossless =
            aLossless && (key.Lossless || primary.IsNull()) && !segment.RelationKeyFieldIsAlpha;
        aRange.AddEqual(key.Key);
        continue;
      }
      aLossless = false;
      if (key.Fit == TEqualFit::Interval) {
        aRange.AddBounds({TBoundFit::Held, key.Low, true}, {TBoundFit::Held, key.High, true},
                         segment.RelationKeyIndexAsc);
      }
      break;  // the fields after this one are not bounded
    }
    if (i != aCount - 1) CondExpRowRangeAssertionFailure(__LINE__);
    if (IsOrdering(op)) {
      TBoundKey low, high;
      const bool lowerFirst = IsLowerBound(op);
      const TzbSqlRelOp opB = segment.RelationOperatorB;
      if (lowerFirst) {
        low = KeyValuesFit(segment, primary, true, op == roGE);
        if (opB == roLE || opB == roL) high = KeyValuesFit(segment, secondary, false, opB == roLE);
      } else {
        high = KeyValuesFit(segment, primary, false, op == roLE);
        if (opB == roG || opB == roGE) low = KeyValuesFit(segment, secondary, true, opB == roGE);
      }
      if (low.Fit == TBoundFit::Nothing || high.Fit == TBoundFit::Nothing) return false;
      // Closed on both ends by exact bounds: every row read lies between
      // them, and no Null key does.
      aLossless = aLossless && low.Fit == TBoundFit::Held && high.Fit == TBoundFit::Held && low.Exact &&
                  high.Exact;
      aRange.AddBounds(low, high, segment.RelationKeyIndexAsc);
    } else if (op == roBeginsWith) {
      aLossless = false;
      if (primary.IsNull()) return false;
      const TzbFieldType type = segment.RelationField->GetType();
      if (IsAlphaKey(type) && (segment.SameCase || segment.RelationKeyIsCaseInsensitive)) {
        const std::u16string text = primary.AsWideString();
        // No key begins with a longer text.
        if (static_cast<int32_t>(text.size()) > segment.RelationField->GetSize()) return false;
        aRange.AddEqual(Variant(text));
        aRange.PartialLength = static_cast<int32_t>(text.size());
      }
    } else {
      CondExpRowRangeAssertionFailure(__LINE__);
    }
  }
  return true;
}

namespace {

// The factors a lossless read answers: the relation's own, every later
// segment's, and the second bound of a segment bounded on both sides.
void CondExpRowRangeAnsweredFactors(TzbSqlKeyRelation& aRelation, std::vector<TzbSqlCondFactor*>& aFactors) {
  auto add = [&](TzbSqlCondFactor* aFactor) {
    if (aFactor && !dynamic_cast<TzbSqlCPIs*>(aFactor->CondPrimary()) &&
        std::find(aFactors.begin(), aFactors.end(), aFactor) == aFactors.end())
      aFactors.push_back(aFactor);
  };
  add(aRelation.FCondF);
  for (const TzbSqlKeyRelationSegmentData& segment : aRelation.SegmentData) {
    add(segment.Relation);
    if (IsOrdering(segment.RelationOperator) && IsOrdering(segment.RelationOperatorB) &&
        IsLowerBound(segment.RelationOperator) != IsLowerBound(segment.RelationOperatorB))
      add(segment.RelationB);
  }
}

// Marks factors kvTrue for the rows of one read and takes the marks off
// when it ends, also by an error.
class TCondExpRowRangeAnswers {
 public:
  TCondExpRowRangeAnswers() = default;
  TCondExpRowRangeAnswers(const TCondExpRowRangeAnswers&) = delete;
  TCondExpRowRangeAnswers& operator=(const TCondExpRowRangeAnswers&) = delete;
  ~TCondExpRowRangeAnswers() {
    for (TzbSqlCondFactor* factor : Factors) factor->SetUnknown();
  }
  void Mark(std::vector<TzbSqlCondFactor*> aFactors) {
    Factors = std::move(aFactors);
    for (TzbSqlCondFactor* factor : Factors) factor->SetAlwaysTrue();
    sCondExpRowRangeFactorsAnswered.fetch_add(static_cast<int64_t>(Factors.size()), std::memory_order_relaxed);
  }

 private:
  std::vector<TzbSqlCondFactor*> Factors;
};

}  // namespace

void TzbSqlRowRange::ApplyKeyRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner,
                                   bool aReadReversed) {
  TRangeRead read(*FTable);
  const int32_t count = FKeyRelation->RelationFieldCount();
  if (!ComputeKeyValues(aContext, count)) {
    read.Finish();
    return;
  }

  TKeyRange range;
  bool lossless = true;
  if (!ComputeRangeBounds(count, range, lossless)) {
    read.Finish();
    return;
  }

  // Every row the range holds is one its factors accept: they need not be
  // tested. A Null key (an IS NULL segment) answers nothing of its own.
  TCondExpRowRangeAnswers answers;
  if (lossless && range.LowCount == count && range.HighCount == count) {
    std::vector<TzbSqlCondFactor*> factors;
    CondExpRowRangeAnsweredFactors(*FKeyRelation, factors);
    answers.Mark(std::move(factors));
  }
  range.Apply(*FTable);
  Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
  read.Finish();
}

void TzbSqlRowRange::ReadOneValue(TzbSqlRowRangeList* aOwner, TzbSqlContext* aContext,
                                  const Variant& aKey, bool aReadReversed) {
  TKeyRange range;
  range.AddEqual(aKey);
  range.Apply(*FTable);
  Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
}

void TzbSqlRowRange::ApplyInRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner,
                                  bool aReadReversed) {
  if (FKeyRelation->RelationFieldCount() != 1) CondExpRowRangeAssertionFailure(__LINE__);
  TRangeRead read(*FTable);
  const TzbSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(0);

  // The values in their order, without Nulls and duplicates.
  std::vector<Variant> values;
  TCondExpRowRangeCharge charge(aContext);
  TzbSqlInSub* sub = nullptr;
  TzbSqlSELECT* select = nullptr;
  if (auto* list = dynamic_cast<TzbSqlSimpleExpressionList*>(segment.ArgExpression)) {
    TzbLocaleDescriptor* locale =
        list->Count() > 0 ? list->GetItem(0)->GetLocaleDesc(aContext) : nullptr;
    TzbSqlUniqueVariantList seen(locale);
    // The list's values meet the column under its rule: only a fixed-length
    // column compares without trailing blanks.
    const bool fixed = IsFixedText(*segment.RelationField);
    for (int32_t i = 0; i < list->Count(); ++i) {
      Variant value = list->GetItem(i)->GetValue(aContext);
      if (fixed) zbSqlTrimStringVariant(value);
      if (seen.AddValue(value) && !value.IsNull()) values.push_back(std::move(value));
    }
  } else if ((select = dynamic_cast<TzbSqlSELECT*>(segment.ArgExpression))) {
    sub = dynamic_cast<TzbSqlInSub*>(select->Parent());
    std::vector<Variant> rows;
    uint32_t lcid = 0;
    select->FSpecialInSubquery = true;
    bool have = false;
    bool past = false;
    try {
      have = SubqueryValues(*select, aContext, rows, lcid, charge, past);
    } catch (...) {
      select->FSpecialInSubquery = false;
      throw;
    }
    select->FSpecialInSubquery = false;
    if (past) {
      // More values than the statement's memory budget holds: the range is
      // read whole and each row tested against the sub-query's result,
      // sorted with an index on its column, by key look-up.
      std::vector<Variant>().swap(rows);
      charge.Release();
      TzbSqlTableProxy* result = select->ResultTable();
      if (result && result->IsTemp()) select->SortOnAllFields(result);
      FTable->ClearRange();
      Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
      read.Finish();
      return;
    }
    if (!have) {
      // Without the values no range is built: the table is read in its
      // natural order and the factor tested per row.
      FTable->SetIndex("");
      FTable->ClearRange();
      Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
      read.Finish();
      return;
    }
    // A value that comes again later would read its rows twice.
    TzbSqlUniqueVariantList seen(nullptr);
    Variant previous;
    for (Variant& value : rows) {
      if (!previous.IsEmpty() && !previous.IsNull()) {
        const int32_t order = zbSqlCompareVariants(value, previous, lcid, 0);
        if (order == 1 || order == 3) continue;
      }
      previous = value;
      if (value.IsNull() || !seen.AddValue(value)) continue;
      values.push_back(value);
    }
  } else {
    CondExpRowRangeAssertionFailure(__LINE__);
  }

  // Each value as a key. One that bounds nothing, or keys that read the same
  // rows twice, turn the whole IN into one read of the index.
  std::vector<TEqualKey> keys;
  bool whole = false;
  bool exact = !segment.RelationKeyFieldIsAlpha;
  for (const Variant& value : values) {
    TEqualKey key = KeyValuesFit(segment, value);
    if (key.Fit == TEqualFit::Nothing) continue;
    if (key.Fit == TEqualFit::Stop) whole = true;
    if (!key.Lossless) exact = false;
    keys.push_back(std::move(key));
  }
  if (!whole) whole = KeysOverlap(segment, keys);
  // Numbers are read in the index's order, so that an ORDER BY the index
  // delivers needs no sort.
  const TzbFieldType keyType = segment.RelationField->GetType();
  if (!whole && (IsIntegerKey(keyType) || keyType == zbtDouble)) {
    const auto low = [](const TEqualKey& aKey) { return aKey.Fit == TEqualFit::Interval ? aKey.Low : aKey.Key; };
    const bool ascending = segment.RelationKeyIndexAsc != aReadReversed;
    std::stable_sort(keys.begin(), keys.end(), [&](const TEqualKey& aLeft, const TEqualKey& aRight) {
      const Variant left = low(aLeft), right = low(aRight);
      const bool less = zbVarIsInt64Kind(left.VarType() & varTypeMask) && zbVarIsInt64Kind(right.VarType() & varTypeMask)
                            ? left.AsInt64() < right.AsInt64()
                            : left.AsDouble() < right.AsDouble();
      const bool greater = zbVarIsInt64Kind(left.VarType() & varTypeMask) && zbVarIsInt64Kind(right.VarType() & varTypeMask)
                               ? left.AsInt64() > right.AsInt64()
                               : left.AsDouble() > right.AsDouble();
      return ascending ? less : greater;
    });
  }

  struct TAlwaysTrue {
    TzbSqlInSub* Sub;
    ~TAlwaysTrue() {
      if (Sub) Sub->FAlwaysTrue = false;
    }
  } always{sub && exact && !whole ? sub : nullptr};
  if (always.Sub) always.Sub->FAlwaysTrue = true;
  // Each value read through a key that holds it exactly: every row read is
  // one the list accepts.
  TCondExpRowRangeAnswers answers;
  if (!sub && exact && !whole) answers.Mark({FKeyRelation->FCondF});

  if (whole) {
    FTable->ClearRange();
    Iterate({&RowRangeIterator, aOwner}, Cookie(aContext), aReadReversed);
  } else {
    // A row callback that ends the read (a TOP reached) ends it for the
    // values still to come too.
    struct TInRead {
      TzbSqlRowRangeList* Owner;
      bool Stopped = false;
      static bool Call(void* aObject, void* aCookie) {
        auto& self = *static_cast<TInRead*>(aObject);
        if (!self.Owner->RowCallback(aCookie)) self.Stopped = true;
        return !self.Stopped;
      }
    } inRead{aOwner};
    for (const TEqualKey& key : keys) {
      TKeyRange range;
      if (key.Fit == TEqualFit::Interval)
        range.AddBounds({TBoundFit::Held, key.Low, true}, {TBoundFit::Held, key.High, true},
                        segment.RelationKeyIndexAsc);
      else
        range.AddEqual(key.Key);
      range.Apply(*FTable);
      Iterate({&TInRead::Call, &inRead}, Cookie(aContext), aReadReversed);
      if (inRead.Stopped) break;
    }
  }
  read.Finish();
}

std::unique_ptr<TzbSqlRowRange::TFilterPlan> TzbSqlRowRange::PlanFilterRange(
    TzbSqlContext* aContext, TzbSqlTableProxy* aSource, std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters) {
  using TRelation = TFilterPlan::TRelation;
  auto relation = [&](size_t aIndex, bool aRaise, TRelation& aRelation) {
    return aFilters[aIndex]->IsRelationTo(aContext, aSource, aRelation.Field, aRelation.Op,
                                          aRelation.Arg, aRelation.SameCase, aRelation.IsNullTest,
                                          aRaise);
  };
  auto plan = std::make_unique<TFilterPlan>();

  // Scoring: the equality prefix, then one more for a bound on the next
  // ascending field.
  std::string bestName;
  int32_t bestScore = 0;
  std::vector<TzbSqlIndexSegmentInfo> bestSegments;
  const int32_t indexCount = aSource->IndexCount();
  for (int32_t index = 0; index < indexCount; ++index) {
    const std::string name = aSource->IndexName(index);
    bool dups = false, filtered = false;
    int32_t fieldCount = 0;
    std::vector<TzbSqlIndexSegmentInfo> segments;
    std::string constraint;
    aSource->GetIndexProperties(name, dups, filtered, fieldCount, segments, constraint);
    fieldCount = std::min<int32_t>(fieldCount, static_cast<int32_t>(segments.size()));
    if (filtered || fieldCount < 1) continue;
    int32_t score = 0;
    for (int32_t p = 0; p < fieldCount; ++p) {
      TzbSqlFieldProxy* field = aSource->FieldNC(segments[static_cast<size_t>(p)].FieldNo);
      bool found = false;
      for (size_t f = aFilters.size(); f-- > 0;) {
        TRelation r;
        bool related = false;
        try {
          related = relation(f, true, r);
        } catch (const Exception&) {
          aFilters.erase(aFilters.begin() + static_cast<std::ptrdiff_t>(f));
          continue;
        }
        if (related && r.Field == field && r.Op == roEQ) found = true;
      }
      if (!found) break;
      score = p + 1;
    }
    if (score < fieldCount && segments[static_cast<size_t>(score)].Ascending) {
      TzbSqlFieldProxy* field = aSource->FieldNC(segments[static_cast<size_t>(score)].FieldNo);
      for (size_t f = 0; f < aFilters.size(); ++f) {
        TRelation r;
        bool related = false;
        try {
          related = relation(f, false, r);
        } catch (const Exception&) {
          continue;
        }
        if (related && r.Field == field && IsOrdering(r.Op)) {
          ++score;
          break;
        }
      }
    }
    if (score > bestScore) {
      bestScore = score;
      bestName = name;
      bestSegments = segments;
    }
  }
  if (bestScore == 0) return plan;

  plan->Index = bestName;
  plan->Segments = bestSegments;
  const int32_t fieldCount = static_cast<int32_t>(bestSegments.size());
  // The first equality on each leading field, as long as there is one.
  while (static_cast<int32_t>(plan->Equalities.size()) < std::min(bestScore, fieldCount)) {
    TzbSqlFieldProxy* field = aSource->FieldNC(bestSegments[plan->Equalities.size()].FieldNo);
    bool equal = false;
    for (size_t f = 0; f < aFilters.size() && !equal; ++f) {
      TRelation r;
      if (!relation(f, true, r) || r.Field != field || r.Op != roEQ) continue;
      equal = true;
      plan->Equalities.push_back(r);
    }
    if (!equal) break;
  }
  const auto equalities = static_cast<int32_t>(plan->Equalities.size());
  if (equalities < fieldCount && bestScore > equalities) {
    plan->Bounded = true;
    TzbSqlFieldProxy* field = aSource->FieldNC(bestSegments[static_cast<size_t>(equalities)].FieldNo);
    for (size_t f = 0; f < aFilters.size(); ++f) {
      TRelation r;
      if (!relation(f, true, r) || r.Field != field || !IsOrdering(r.Op)) continue;
      if (!dynamic_cast<TzbSqlSimpleExpression*>(r.Arg)) continue;
      plan->Bounds.push_back(r);
    }
  }
  return plan;
}

bool TzbSqlRowRange::ApplyFilterPlan(TzbSqlContext* aContext, TzbSqlTableProxy* aSource, const TFilterPlan& aPlan) {
  if (aPlan.Index.empty()) return false;
  aSource->SetIndex(aPlan.Index);
  auto segmentFor = [&](int32_t aPosition, const TFilterPlan::TRelation& aRelation) {
    const TzbSqlIndexSegmentInfo& info = aPlan.Segments[static_cast<size_t>(aPosition)];
    TzbSqlKeyRelationSegmentData segment;
    segment.RelationField = aRelation.Field;
    segment.SameCase = aRelation.SameCase;
    segment.IsNullTest = aRelation.IsNullTest;
    segment.RelationKeyIsCaseInsensitive = info.IgnoreCase;
    segment.RelationKeyIndexAsc = info.Ascending;
    segment.RelationKeyFieldIsAlpha = info.IsTextKey;
    return segment;
  };

  TKeyRange range;
  int32_t equalities = 0;
  bool open = true;  // the equality prefix may still grow
  for (const TFilterPlan::TRelation& r : aPlan.Equalities) {
    const Variant value = ComputeValue(aContext, r.Arg);
    // x = NULL refuses every row, which the WHERE does itself.
    const TEqualKey key =
        value.IsNull() && !r.IsNullTest ? TEqualKey{} : KeyValuesFit(segmentFor(equalities, r), value);
    if (key.Fit != TEqualFit::Exact) {
      open = false;
      break;
    }
    range.AddEqual(key.Key);
    ++equalities;
  }
  if (open && aPlan.Bounded) {
    TBoundKey low, high;
    for (const TFilterPlan::TRelation& r : aPlan.Bounds) {
      const Variant value = ComputeValue(aContext, r.Arg);
      const TzbSqlKeyRelationSegmentData segment = segmentFor(equalities, r);
      TBoundKey bound = KeyValuesFit(segment, value, IsLowerBound(r.Op), r.Op == roGE || r.Op == roLE);
      // A bound that cannot hold leaves its side open; the WHERE decides.
      if (bound.Fit == TBoundFit::Nothing) bound.Fit = TBoundFit::Dropped;
      (IsLowerBound(r.Op) ? low : high) = bound;
    }
    range.AddBounds(low, high, aPlan.Segments[static_cast<size_t>(equalities)].Ascending);
  }
  range.Apply(*aSource);
  return true;
}

bool TzbSqlRowRange::ApplyFilterRange(TzbSqlContext* aContext, TzbSqlTableProxy* aSource,
                                      std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters) {
  const std::unique_ptr<TFilterPlan> plan = PlanFilterRange(aContext, aSource, aFilters);
  return ApplyFilterPlan(aContext, aSource, *plan);
}

TzbSqlKeptFilterRange::TzbSqlKeptFilterRange() noexcept = default;
TzbSqlKeptFilterRange::~TzbSqlKeptFilterRange() = default;

bool TzbSqlKeptFilterRange::Apply(TzbSqlContext* aContext, TzbSqlTableProxy* aSource,
                                  std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters, bool& aPlanned) {
  aPlanned = !fPlan || (!fPlan->Index.empty() && !aSource->IndexExists(fPlan->Index));
  if (aPlanned) fPlan = TzbSqlRowRange::PlanFilterRange(aContext, aSource, aFilters);
  return TzbSqlRowRange::ApplyFilterPlan(aContext, aSource, *fPlan);
}

void TzbSqlKeptFilterRange::Reset() noexcept { fPlan.reset(); }

void TzbSqlRowRange::GetGlobalFilter(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                     std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilterList) {
  auto* join = dynamic_cast<TzbSqlJoinTableExp*>(aTable->Owner());
  if (!join) return;
  TzbSqlSELECT* select = join->OwnerSelect();
  TzbSqlCondExp* where = select ? select->CondExpWhere() : nullptr;
  if (!where || where->CondTermCount() != 1) return;
  TzbSqlCondTerm* term = where->GetCondTerm(0);
  for (TzbSqlCondFactor* factor : term->CondFactorList()) {
    if (factor->RefersToContextVars(aContext)) continue;
    std::unique_ptr<TzbSqlNode> copy = factor->Clone(select);
    auto* filter = dynamic_cast<TzbSqlCondFactor*>(copy.get());
    if (!filter) continue;
    std::string column;
    if (filter->IsConstantFilterOn(aContext, aTable, column)) {
      copy.release();
      aFilterList.emplace_back(filter);
    }
  }
}

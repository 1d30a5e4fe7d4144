// Aggregates: the node the grouping run drives, and the accumulators it
// feeds. The accumulators keep what a group needs and nothing more, except
// the median and the standard deviation, which must see every value.
#include <algorithm>
#include <cmath>

#include "foundation/zbllList.h"
#include "platform/zbBcd.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

// Computes SQL aggregates over groups of rows. CreateCounter picks an accumulator by function and
// source type, and Feed reads the source for the current row, drops nulls, passes the value
// through the DISTINCT set where there is one and hands it to the accumulator. Update and
// UpdateState both go through Feed, one with the node's own accumulator and one with a caller's
// state, which SwapState brings into the node so that GetAggregateValue can read it. The rest of
// the node describes the aggregate to the statement (type, title, references, storage), mostly by
// asking its argument, and does not touch a running accumulation.
const std::array<const char*, zbSqlAggFunctionCount> zbSqlAggFunctionNames = {
    "COUNT", "MIN", "MAX", "SUM", "AVG", "MED", "STD", "LIST"};

namespace {

// Being noreturn, this lets MakeCounter and GetAggregateValue end in a default case without a
// return value.
[[noreturn]] void CondExpAggregateAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

[[noreturn]] void NotImplemented() {
  throw EzbInternalSQLException(std::string("Not implemented"));
}

// The values the accumulators take as numbers: not a 64-bit unsigned
// integer, a date, a Boolean or a decimal.
bool IsNumericValue(const Variant& aValue) noexcept {
  // Accumulators that test this still raise FCount for a refused value, so Count can exceed the
  // number of values that took part.
  switch (aValue.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varByte:
    case varWord:
    case varLongWord:
    case varSingle:
    case varDouble:
    case varCurrency:
      return true;
    default:
      return false;
  }
}

bool IsStringValue(const Variant& aValue) noexcept {
  const TzbVarType type = aValue.VarType();
  return type == varOleStr || type == varString || type == varUString;
}

// Byte, Word16, Word32, Int8, Int16, Int32, Int64, AutoInc.
bool IsAggIntegerType(TzbFieldType aType) noexcept {
  // A range test: it holds only while the integer types stay contiguous in TzbFieldType, from
  // zbtByte to zbtAutoInc.
  return aType >= zbtByte && aType <= zbtAutoInc;
}

// The types a DISTINCT value set cannot hold.
bool IsDistinctRefused(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtInterval:
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtByteArray:
    case zbtRecRev:
    case zbtBlobWideMemo:
      return true;
    default:
      // A type beyond the field type table is refused as well. TypeSqlName uses the same bound, so
      // the error raised for such a type carries an empty type name instead of reading past the
      // table.
      return static_cast<int>(aType) >= zbFieldTypeCount;
  }
}

std::string TypeSqlName(TzbFieldType aType) {
  if (static_cast<int>(aType) >= zbFieldTypeCount) return {};
  return zbFieldTypeSqlNames[aType].SqlName;
}

std::string TrimBlanks(const std::string& aText) {
  const size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // A non-blank character is known to exist here, so the search from the end cannot fail.
  return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

// A list entry: the text without the control characters and blanks around
// it (line breaks excepted), its CR LF pairs held as character 14 so that
// the joined text can tell them from the separators.
std::u16string ListEntry(std::u16string_view aText) {
  // CR and LF are kept even at the ends, so a text made of line breaks alone is not trimmed to
  // nothing.
  auto trimmed = [](char16_t c) { return c <= 32 && c != 13 && c != 10; };
  size_t first = 0;
  size_t last = aText.size();
  while (first < last && trimmed(aText[first])) ++first;
  while (last > first && trimmed(aText[last - 1])) --last;
  std::u16string entry;
  entry.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    // Only a complete pair becomes character 14; a lone CR or LF is copied as it is. "a", CR, LF,
    // "b" gives three characters: a, 14, b. GetList turns the 14 back into CR LF after the
    // separators are done.
    if (aText[i] == 13 && i + 1 < last && aText[i + 1] == 10) {
      entry.push_back(14);
      ++i;
    } else {
      entry.push_back(aText[i]);
    }
  }
  return entry;
}

template <class T>
std::unique_ptr<T> CondExpAggregateCloneAs(const T& aNode, TzbSqlNode* aParent) {
  // Clone answers with the base type. The cast back relies on a node's Clone making a node of its
  // own class, and ownership moves from one pointer to the other without a gap in which an
  // exception could leak the copy.
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

}  // namespace

// --- TAggCounter --------------------------------------------------------------------

Variant TAggCounter::GetMax() { NotImplemented(); }
Variant TAggCounter::GetMin() { NotImplemented(); }
Variant TAggCounter::GetSum() { NotImplemented(); }
Variant TAggCounter::GetAvg() { NotImplemented(); }
Variant TAggCounter::GetMed() { NotImplemented(); }
Variant TAggCounter::GetSTD() { NotImplemented(); }
std::u16string TAggCounter::GetList() { NotImplemented(); }
void TAggCounter::Increment() { NotImplemented(); }
// The value is ignored: a count is all the base holds, and COUNT inherits this form. Accumulators
// that keep a value list do not override it, which is why Assignable turns those functions down.
void TAggCounter::Assign(int64_t aCount, const Variant&) { FCount = aCount; }

// --- Count, Min, Max ----------------------------------------------------------------

void TAggCounterCount::Add(const Variant&) { ++FCount; }
void TAggCounterCount::Increment() { ++FCount; }
void TAggCounterCount::Reset() { FCount = 0; }

// FCount, not the content of FMin, says whether there is a minimum. That is why Reset may leave
// the old value behind: it is not returned, and the next Add replaces it without comparing.
Variant TAggCounterMin::GetMin() { return FCount == 0 ? Variant::Null() : FMin; }

void TAggCounterMin::Add(const Variant& aValue) {
  if (FCount == 0 || VarCompareValue(aValue, FMin) == vrLessThan) FMin = aValue;
  ++FCount;
}

void TAggCounterMin::Reset() { FCount = 0; }

void TAggCounterMin::Assign(int64_t aCount, const Variant& aValue) {
  FCount = aCount;
  FMin = aValue;
}

// As with the minimum, a zero count makes whatever FMax still holds irrelevant.
Variant TAggCounterMax::GetMax() { return FCount == 0 ? Variant::Null() : FMax; }

void TAggCounterMax::Add(const Variant& aValue) {
  if (FCount == 0 || VarCompareValue(aValue, FMax) == vrGreaterThan) FMax = aValue;
  ++FCount;
}

void TAggCounterMax::Reset() { FCount = 0; }

void TAggCounterMax::Assign(int64_t aCount, const Variant& aValue) {
  FCount = aCount;
  FMax = aValue;
}

// --- Sum, Avg -----------------------------------------------------------------------

Variant TAggCounterSum::GetSum() {
  if (FCount == 0) return Variant::Null();
  // Just one of the two sums is current, and FSumAsVariant says which. A change to Add, Reset or
  // Assign must keep the flag in step with the field that holds the total.
  return FSumAsVariant ? FSumVariant : Variant(FSum);
}

void TAggCounterSum::Add(const Variant& aValue) {
  // Taken before the count goes up; the first value replaces the sum instead of being added to it.
  const bool first = FCount == 0;
  if (IsNumericValue(aValue)) {
    const double value = aValue.AsDouble();
    if (first)
      FSum = value;
    else if (FSumAsVariant)
      FSumVariant = VarAdd(FSumVariant, Variant(DoubleToBcd(value)));
    else
      FSum += value;
  } else if (aValue.VarType() == varBcd) {
    // A first decimal starts the decimal sum at once: left in FSumVariant
    // alone it would be read as a zero double and lost at the next value.
    // Doubles join the decimal sum as decimals, so that it stays decimal
    // (a decimal plus a double Variant would give a double).
    if (first || FSumAsVariant) {
      FSumVariant = first ? aValue : VarAdd(FSumVariant, aValue);
    } else {
      // The switch from double to decimal: the doubles summed so far are converted once and
      // carried over. After 1.5 and 2 as doubles, a decimal 4 makes FSumVariant 7.5 and FSum 0. A
      // zero double sum needs no addition, so the decimal is taken as it is.
      FSumVariant = FSum != 0 ? VarAdd(aValue, Variant(DoubleToBcd(FSum))) : aValue;
      FSum = 0;
    }
    // Stays set until Reset or Assign, so one decimal makes the rest of the group decimal.
    FSumAsVariant = true;
  }
  ++FCount;
}

void TAggCounterSum::Reset() {
  FCount = 0;
  FSumAsVariant = false;
  FSum = 0;
  // The next group starts in double mode again, even if this one ended in decimals.
  FSumVariant = Variant::Null();
}

void TAggCounterSum::Assign(int64_t aCount, const Variant& aValue) {
  FCount = aCount;
  FSumAsVariant = false;
  // aValue is read only when something was counted, so a caller may pass a value that is no number
  // with a count of 0. AVG inherits this method and divides by aCount later, so for AVG too aValue
  // must be the sum and not the average.
  FSum = aCount == 0 ? 0 : aValue.AsDouble();
  FSumVariant = Variant::Null();
}

Variant TAggCounterAvg::GetAvg() {
  if (FCount == 0) return Variant::Null();
  // A decimal sum is divided as a decimal, without passing through a double.
  if (FSumAsVariant) return VarDivide(FSumVariant, Variant(FCount));
  return Variant(FSum / static_cast<double>(FCount));
}

// --- Med, MedVar --------------------------------------------------------------------

Variant TAggCounterMed::GetMed() {
  const size_t n = Values.size();
  if (n == 0) return Variant::Null();
  if (n == 1) return Variant(Values[0]);
  // Sorts in place, so the order of arrival is lost. That does no harm to later calls: Add appends
  // at the end, and the next read sorts again. The last argument is the index of the last element,
  // not the count.
  zbSqlSortDoubles(Values, 0, static_cast<int32_t>(n) - 1);
  if (n % 2 == 1) return Variant(Values[n / 2]);
  // With an even count the median is the mean of the two middle values: 1, 2, 3, 10 has n = 4,
  // takes indexes 1 and 2 and gives 2.5. With an odd count n / 2 is already the middle index.
  return Variant((Values[n / 2 - 1] + Values[n / 2]) / 2);
}

void TAggCounterMed::Add(const Variant& aValue) {
  // The median goes by Values.size() and not by FCount, so a value that is no number is counted
  // but does not shift the middle.
  if (IsNumericValue(aValue)) Values.push_back(aValue.AsDouble());
  ++FCount;
}

void TAggCounterMed::Reset() {
  FCount = 0;
  Values.clear();
}

Variant TAggCounterMedVar::GetMed() {
  const size_t n = Values.size();
  if (n == 0) return Variant::Null();
  if (n == 1) return Values[0];
  zbSqlSortVariants(Values, 0, static_cast<int32_t>(n) - 1);
  if (n % 2 == 1) return Values[n / 2];
  // The same middle pair as for doubles, but added and halved through Variant arithmetic so that
  // decimals are not forced through a double.
  return VarDivide(VarAdd(Values[n / 2 - 1], Values[n / 2]), Variant(int32_t{2}));
}

void TAggCounterMedVar::Add(const Variant& aValue) {
  Values.push_back(aValue);
  ++FCount;
}

void TAggCounterMedVar::Reset() {
  FCount = 0;
  Values.clear();
}

// --- Std, StdVar --------------------------------------------------------------------

Variant TAggCounterStd::GetMean() const {
  if (FCount == 0) return Variant::Null();
  return Variant(FSum / static_cast<double>(FCount));
}

Variant TAggCounterStd::GetSTD() {
  const size_t n = Values.size();
  if (n == 0) return Variant::Null();
  // One value has no spread, and the general formula would divide by n - 1 = 0.
  if (n == 1) return Variant(int32_t{0});
  const double mean = GetMean().AsDouble();
  double squares = 0;
  for (double value : Values) squares += (value - mean) * (value - mean);
  // Dividing by n - 1 makes this the sample deviation. For 2, 4, 6 the mean is 4, the squares add
  // up to 8, the variance is 8 / 2 = 4 and the result is 2.
  return Variant(std::sqrt(squares / static_cast<double>(n - 1)));
}

void TAggCounterStd::Add(const Variant& aValue) {
  ++FCount;
  if (!IsNumericValue(aValue)) return;
  const double value = aValue.AsDouble();
  FSum += value;
  Values.resize(static_cast<size_t>(FCount));
  Values.back() = value;
}

void TAggCounterStd::Reset() {
  FCount = 0;
  FSum = 0;
  Values.clear();
}

Variant TAggCounterStdVar::GetMean() const {
  if (FCount == 0) return Variant::Null();
  return VarDivide(FSum, Variant(FCount));
}

Variant TAggCounterStdVar::GetSTD() {
  const size_t n = Values.size();
  if (n == 0) return Variant::Null();
  if (n == 1) return Variant(int32_t{0});
  const Variant mean = GetMean();
  Variant squares(int32_t{0});
  // The mean must be complete before the differences are taken, hence a second pass over the kept
  // values rather than a running total.
  for (const Variant& value : Values) {
    const Variant difference = VarSubtract(value, mean);
    squares = VarAdd(squares, VarMultiply(difference, difference));
  }
  const Variant variance = VarDivide(squares, Variant(static_cast<int64_t>(n - 1)));
  return Variant(std::sqrt(variance.AsDouble()));
}

void TAggCounterStdVar::Add(const Variant& aValue) {
  FSum = VarAdd(FSum, aValue);
  ++FCount;
  // FCount has just gone up by one, so this adds a single slot for the new value. FSum, FCount and
  // Values must move together, because GetMean divides by FCount while GetSTD divides by the
  // list's size less one.
  Values.resize(static_cast<size_t>(FCount));
  Values.back() = aValue;
}

void TAggCounterStdVar::Reset() {
  FCount = 0;
  // Back to the integer 0, the same start as the field's initializer, because Add adds to FSum
  // without a special case for the first value.
  FSum = Variant(int32_t{0});
  Values.clear();
}

// --- List ---------------------------------------------------------------------------

TAggCounterList::TAggCounterList() = default;
TAggCounterList::~TAggCounterList() = default;

std::u16string TAggCounterList::GetList() {
  // No text has arrived yet, so the result is an empty string and not Null.
  if (!StringValues) return {};
  std::u16string text;
  for (int i = 0; i < StringValues->Count(); ++i) {
    text += zbUtf8ToUtf16(StringValues->Strings(i));
    text += u"\r\n";
  }
  // Each separator is still a CR LF pair here, and replacing its halves one by one turns it into a
  // comma and a blank: "a", "b" goes from a CR LF b CR LF to "a, b, ", and the loop after this one
  // strips the tail to "a, b". Line breaks inside an entry survive because ListEntry holds them as
  // character 14, which must not be expanded before this step.
  for (char16_t& c : text) {
    if (c == u'\n')
      c = u' ';
    else if (c == u'\r')
      c = u',';
  }
  while (!text.empty() && (text.back() == u' ' || text.back() == u',')) text.pop_back();
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if (c == 14)
      result += u"\r\n";
    else
      result.push_back(c);
  }
  return result;
}

void TAggCounterList::Add(const Variant& aValue) {
  ++FCount;
  if (!IsStringValue(aValue)) return;
  if (!StringValues) {
    StringValues = std::make_unique<TzbFastStringListIC>();
    // The order is chosen once, when the list is made, so SetDistinct has to come before the first
    // text. MakeCounter sees to that.
    if (fDistinct) StringValues->SetSorted(true);
  }
  const std::string entry = zbUtf16ToUtf8(ListEntry(aValue.AsWideString()));
  int index = 0;
  // The DISTINCT set in Feed has already dropped values it holds as equal; this second test also
  // drops texts that become equal only by the trimming in ListEntry or under the list's own
  // comparison.
  if (fDistinct && StringValues->Find(entry, index)) return;
  StringValues->Add(entry);
}

void TAggCounterList::Reset() {
  FCount = 0;
  // The list is emptied but kept, and with it the sorted setting, which Add makes only on
  // creation.
  if (StringValues) StringValues->Clear();
}

// --- TzbSqlAggregate ----------------------------------------------------------------

TzbSqlAggregate::TzbSqlAggregate(TzbSqlNode* aParent) : TzbSqlNode(aParent) { MarkAggregateNode(); }

TzbSqlAggregate::~TzbSqlAggregate() = default;

void TzbSqlAggregate::SetSimpleExpression(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleExpression = std::move(aExpression);
  // The argument must point to this node as its parent, whichever parent it was built under. A
  // null argument is allowed and leaves the node without one.
  if (FSimpleExpression) FSimpleExpression->SetParent(this);
}

std::unique_ptr<TAggCounter> TzbSqlAggregate::MakeCounter(TzbFieldType aSourceType) const {
  std::unique_ptr<TAggCounter> counter;
  // Only the median and the deviation depend on the source type, since they keep the values
  // themselves; the sum finds out from each value whether to go decimal.
  switch (FAgFunction) {
    case agCount:
      counter = std::make_unique<TAggCounterCount>();
      break;
    case agMin:
      counter = std::make_unique<TAggCounterMin>();
      break;
    case agMax:
      counter = std::make_unique<TAggCounterMax>();
      break;
    case agSum:
      counter = std::make_unique<TAggCounterSum>();
      break;
    case agAvg:
      counter = std::make_unique<TAggCounterAvg>();
      break;
    case agMed:
      if (aSourceType == zbtFmtBCD)
        counter = std::make_unique<TAggCounterMedVar>();
      else
        counter = std::make_unique<TAggCounterMed>();
      break;
    case agSTD:
      if (aSourceType == zbtFmtBCD)
        counter = std::make_unique<TAggCounterStdVar>();
      else
        counter = std::make_unique<TAggCounterStd>();
      break;
    case agList:
      counter = std::make_unique<TAggCounterList>();
      break;
    default:
      CondExpAggregateAssertionFailure(__LINE__);
  }
  // Set on the fresh accumulator before it sees a value; the list accumulator reads it when its
  // first text arrives.
  counter->SetDistinct(FDistinct);
  return counter;
}

void TzbSqlAggregate::NewCounter(TzbFieldType aSourceType) {
  FCounter.reset();
  // The old set must go here, because the CreateCounter forms build a new one only for DISTINCT
  // and would otherwise leave the previous run's set in place.
  ValueList.reset();
  FValuesLocale = nullptr;
  FSourceType = aSourceType;
  FCounter = MakeCounter(aSourceType);
  // The result type matters later only for SUM and AVG, which may have to read as integers. The
  // others skip ResultTypeOf, which raises an error for LIST over an argument that is not a
  // string.
  FSourceResultType = FAgFunction == agAvg || FAgFunction == agSum ? ResultTypeOf(aSourceType) : zbtInt64;
}

void TzbSqlAggregate::CreateCounter(TzbSqlFieldProxy* aSourceField) {
  const TzbFieldType type = aSourceField ? aSourceField->GetType() : zbtInt64;
  NewCounter(type);
  FSourceField = aSourceField;
  FSourceExpression = nullptr;
  // Without a source there is no value to compare, so no set is built and Feed only counts rows.
  if (!FDistinct || !aSourceField) return;
  if (IsDistinctRefused(type))
    SQLError("The column " + aSourceField->Name() + " has a data type (" + TypeSqlName(type) +
             "), which is not supported in DISTINCT operations");
  FValuesLocale = aSourceField->GetLocaleDesc();
  ValueList = std::make_unique<TzbSqlUniqueVariantList>(FValuesLocale);
}

void TzbSqlAggregate::CreateCounter(TzbSqlSimpleExpression* aSourceExpression,
                                    TzbSqlContext* aContext) {
  const TzbFieldType type = aSourceExpression ? aSourceExpression->GetType(aContext) : zbtInt64;
  NewCounter(type);
  FSourceField = nullptr;
  FSourceExpression = aSourceExpression;
  if (!FDistinct || !aSourceExpression) return;
  if (IsDistinctRefused(type))
    SQLError("The expression \"" + TrimBlanks(aSourceExpression->ToString()) +
             "\" has a data type (" + TypeSqlName(type) +
             "), which is not supported in DISTINCT operations");
  // The smallest or largest value is the same with or without duplicates, so a set would only cost
  // memory. The type test above still applies to MIN and MAX.
  if (FAgFunction != agMin && FAgFunction != agMax) {
    FValuesLocale = aSourceExpression->GetLocaleDesc(aContext);
    ValueList = std::make_unique<TzbSqlUniqueVariantList>(FValuesLocale);
  }
}

void TzbSqlAggregate::ResetCounters() {
  if (FCounter) FCounter->Reset();
  // The set has to be cleared along with the accumulator, or a value seen in the last group would
  // be taken for a duplicate in the next.
  if (ValueList) ValueList->Clear();
}

int64_t TzbSqlAggregate::Update(TzbSqlContext* aContext) { return Feed(aContext, FCounter.get(), ValueList.get()); }

int64_t TzbSqlAggregate::Feed(TzbSqlContext* aContext, TAggCounter* aCounter, TzbSqlUniqueVariantList* aValues) {
  if (!aCounter) return 0;
  // No source means COUNT(*): every row counts, whatever it holds. Another function without a
  // source takes nothing.
  if (!FSourceExpression && !FSourceField) {
    if (FAgFunction == agCount) aCounter->Increment();
    return 0;
  }
  const Variant value =
      FSourceExpression ? FSourceExpression->GetValue(aContext) : FSourceField->GetValue(true);
  // Nulls stop here, before the set and the accumulator. COUNT(a) over 1, Null, 3 is therefore 2,
  // where COUNT(*) is 3, and the accumulators need no null test of their own.
  if (value.IsNull()) return 0;
  // What a kept value roughly costs: an entry, and a text's characters.
  const auto kept = [&](int64_t aEntry) {
    // A text is charged two bytes per UTF-16 code unit on top of the entry: "abc" with an entry of
    // 64 costs 70.
    return aEntry + (IsStringValue(value) ? 2 * static_cast<int64_t>(value.AsWideString().size()) : 0);
  };
  int64_t held = 0;
  if (FAgFunction == agCount) {
    if (!aValues) {
      aCounter->Increment();
    } else if (aValues->AddValue(value)) {
      aCounter->Increment();
      held = kept(64);
    }
    return held;
  }
  // MIN and MAX pass by the set even when one exists, as it does for a DISTINCT column source.
  if (aValues && FAgFunction != agMin && FAgFunction != agMax) {
    if (!aValues->AddValue(value)) return 0;
    held = kept(64);
  }
  aCounter->Add(value);
  if (FAgFunction == agMed || FAgFunction == agSTD) held += 32;
  else if (FAgFunction == agList) held += kept(48);
  return held;
}

TzbSqlAggregateState TzbSqlAggregate::NewState() const {
  TzbSqlAggregateState state;
  if (!FCounter) return state;
  state.Counter = MakeCounter(FSourceType);
  // The set follows from whether the node has one itself, with the same locale, so that each group
  // tells duplicates apart by the same rules.
  if (ValueList) state.Values = std::make_unique<TzbSqlUniqueVariantList>(FValuesLocale);
  return state;
}

bool TzbSqlAggregate::Assignable() const noexcept {
  // A DISTINCT result cannot be handed over as a count and a value, because the values already
  // seen would be missing.
  if (FDistinct || !FCounter) return false;
  switch (FAgFunction) {
    case agCount:
    case agMin:
    case agMax:
    case agSum:
    case agAvg:
      return true;
    default:
      return false;
  }
}

int64_t TzbSqlAggregate::UpdateState(TzbSqlContext* aContext, TzbSqlAggregateState& aState) {
  return Feed(aContext, aState.Counter.get(), aState.Values.get());
}

void TzbSqlAggregate::SwapState(TzbSqlAggregateState& aState) noexcept {
  // Sources and types stay with the node, so aState must come from this node's NewState. The
  // exchange is symmetric: a second call with the same state restores what the node held before.
  FCounter.swap(aState.Counter);
  ValueList.swap(aState.Values);
}

int64_t TzbSqlAggregate::StateBytes() const noexcept {
  return 96 + (ValueList ? static_cast<int64_t>(sizeof(TzbSqlUniqueVariantList)) : 0);
}

Variant TzbSqlAggregate::GetAggregateValue() {
  if (!FCounter) return Variant(int32_t{0});
  switch (FAgFunction) {
    case agCount:
      return Variant(FCounter->Count());
    case agMin:
      return FCounter->GetMin();
    case agMax:
      return FCounter->GetMax();
    case agSum: {
      // A sum of integers is an integer, so that SUM(a) / 2 divides as
      // integers wherever the sum is read (it is accumulated as a Double).
      Variant sum = FCounter->GetSum();
      // Null and decimal sums are passed on unchanged; only a double is turned into an integer.
      if (!IsAggIntegerType(FSourceResultType) || sum.IsNull() || (sum.VarType() & varTypeMask) != varDouble)
        return sum;
      return Variant(static_cast<int64_t>(std::llround(sum.AsDouble())));
    }
    case agAvg: {
      if (!IsAggIntegerType(FSourceResultType)) return FCounter->GetAvg();
      // An empty group reads as the integer 0 here, while AVG over a source that is not an integer
      // gives Null through GetAvg.
      if (FCounter->Count() == 0) return Variant(int64_t{0});
      // Cut toward zero, not rounded: 7 / 2 gives 3 and -7 / 2 gives -3.
      return Variant(static_cast<int64_t>(std::trunc(FCounter->GetAvg().AsDouble())));
    }
    case agMed:
      return FCounter->GetMed();
    case agSTD:
      return FCounter->GetSTD();
    case agList:
      return Variant(FCounter->GetList());
    default:
      CondExpAggregateAssertionFailure(__LINE__);
  }
}

void TzbSqlAggregate::DeleteCounter() {
  FCounter.reset();
  ValueList.reset();
  // Neither source is owned, so they are only forgotten. From here until the next CreateCounter,
  // Update feeds nothing.
  FSourceField = nullptr;
  FSourceExpression = nullptr;
}

void TzbSqlAggregate::AddAggregate(TzbSqlNodeList& aTarget) { aTarget.Add(this); }

void TzbSqlAggregate::FlagAggregate(TzbSqlAskedSelect& aSelect) { aSelect.SetHaveAggregates(); }

bool TzbSqlAggregate::ValidType(TzbFieldType aType) const {
  switch (FAgFunction) {
    case agSum:
    case agAvg:
    case agMed:
    case agSTD:
      return IsAggIntegerType(aType) || aType == zbtSingle || aType == zbtDouble ||
             aType == zbtExtended || aType == zbtCurrency || aType == zbtBCD || aType == zbtFmtBCD;
    default:
      return true;
  }
}

TzbFieldType TzbSqlAggregate::ResultTypeOf(TzbFieldType aArgumentType) const {
  if (FAgFunction == agCount) return zbtInt64;
  if (FAgFunction == agList) {
    if (!zbSqlIsStringType(aArgumentType))
      throw EzbSqlException(
          std::string("The LIST aggregate function expects an argument of character type"));
    return zbtNullString;
  }
  // These four are settled before the function is looked at: an extended argument gives a double,
  // and currency and decimals keep their type for whichever function remains.
  switch (aArgumentType) {
    case zbtExtended:
      return zbtDouble;
    case zbtCurrency:
    case zbtBCD:
    case zbtFmtBCD:
      return aArgumentType;
    default:
      break;
  }
  if (FAgFunction == agSum) {
    // Widened, since a sum can outgrow the argument's type; AVG, MIN and MAX of integers keep that
    // type further down.
    if (IsAggIntegerType(aArgumentType)) return zbtInt64;
    if (aArgumentType == zbtSingle) return zbtDouble;
    return aArgumentType;
  }
  if (IsAggIntegerType(aArgumentType) || aArgumentType == zbtSingle || aArgumentType == zbtDouble)
    return aArgumentType;
  // MIN and MAX return one of the values they were given, so dates, texts and the like keep their
  // type. What is left for the other functions falls to a double.
  if (FAgFunction == agMin || FAgFunction == agMax) return aArgumentType;
  return zbtDouble;
}

TzbFieldType TzbSqlAggregate::GetType(TzbSqlContext* aContext) {
  if (FSimpleExpression) return ResultTypeOf(FSimpleExpression->GetType(aContext));
  return FAgFunction == agCount ? zbtInt64 : zbtDouble;
}

int32_t TzbSqlAggregate::GetSize(TzbSqlContext* aContext) {
  if (FAgFunction == agList) return 4096;
  if (!FSimpleExpression) return 0;
  // The decimals are taken out of a fixed 20: with 4 decimals the size is 16.
  if (FAgFunction == agSum && GetType(aContext) == zbtBCD) return 20 - GetDecimals(aContext);
  return FSimpleExpression->GetSize(aContext);
}

int32_t TzbSqlAggregate::GetDecimals(TzbSqlContext* aContext) {
  if (FAgFunction == agCount) return 0;
  return FSimpleExpression ? FSimpleExpression->GetDecimals(aContext) : 2;
}

TzbLocaleDescriptor* TzbSqlAggregate::GetLocaleDesc(TzbSqlContext* aContext) {
  return FSimpleExpression ? FSimpleExpression->GetLocaleDesc(aContext) : nullptr;
}

void TzbSqlAggregate::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  // An expected type in the numeric range or a decimal is accepted without looking at the
  // aggregate's own type. Otherwise the types must be equal, or both be date or time types.
  if ((aExpected >= zbtByte && aExpected <= zbtCurrency) || aExpected == zbtBCD ||
      aExpected == zbtFmtBCD)
    return;
  const TzbFieldType type = GetType(aContext);
  if (type == aExpected || (zbSqlIsDateTimeType(type) && zbSqlIsDateTimeType(aExpected))) return;
  TypeMismatchError("");
}

bool TzbSqlAggregate::IsOuterAggregate(TzbSqlContext* aContext) {
  return FSimpleExpression && FSimpleExpression->ContainsOuterReference(aContext);
}

std::string TzbSqlAggregate::GetTitle(bool aQualified) {
  // The name is looked up by the function's value, so the table must keep the order of
  // TzbSQLAggFunction.
  std::string title = std::string(zbSqlAggFunctionNames[FAgFunction]) + "(";
  if (FDistinct) title += "DISTINCT ";
  if (FSimpleExpression) title += FSimpleExpression->GetTitle(aQualified);
  return title + ")";
}

bool TzbSqlAggregate::Simplify() { return FSimpleExpression && FSimpleExpression->Simplify(); }

void TzbSqlAggregate::Unbind() {
  if (FSimpleExpression) FSimpleExpression->Unbind();
}

bool TzbSqlAggregate::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FSimpleExpression && FSimpleExpression->DependsOn(aContext, aTable);
}

bool TzbSqlAggregate::RefersTo(const std::string& aTableName) {
  return FSimpleExpression && FSimpleExpression->RefersTo(aTableName);
}

bool TzbSqlAggregate::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FSimpleExpression && FSimpleExpression->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlAggregate::RefersToContextVars(TzbSqlContext* aContext) {
  return FSimpleExpression && FSimpleExpression->RefersToContextVars(aContext);
}

bool TzbSqlAggregate::IsColumnRefExpr() {
  return FSimpleExpression && FSimpleExpression->IsColumnRefExpr();
}

bool TzbSqlAggregate::AllColumnReferencesQualified(const std::string& aAliasName,
                                                   TStringList& aQualRefList) {
  return !FSimpleExpression ||
         FSimpleExpression->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

void TzbSqlAggregate::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlAggregate>(aSource);
  // The classes must match exactly, so a derived node is not copied into a plain one with its
  // extra parts lost.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FAgFunction = source.FAgFunction;
  FSimpleExpression.reset();
  if (source.FSimpleExpression) FSimpleExpression = CondExpAggregateCloneAs(*source.FSimpleExpression, this);
  // Only the definition is copied. The accumulator, the value set and the sources belong to a run,
  // so a clone needs its own CreateCounter before it can be fed.
  FDistinct = source.FDistinct;
}

std::unique_ptr<TzbSqlNode> TzbSqlAggregate::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlAggregate>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlAggregate::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlAggregate*>(aNode);
  return other && other->ClassType() == ClassType() && other->FAgFunction == FAgFunction &&
         other->FDistinct == FDistinct &&
         NodesIdentical(FSimpleExpression.get(), other->FSimpleExpression.get());
}

void TzbSqlAggregate::LoadFromStream(TzbSqlPSMReader& aReader) {
  const int32_t function = aReader.ReadInt();
  // Checked before the cast, because the value later serves as an index into the name table.
  if (function < 0 || function >= zbSqlAggFunctionCount)
    aReader.StreamError("aggregate function " + std::to_string(function));
  FAgFunction = static_cast<TzbSQLAggFunction>(function);
  FDistinct = aReader.ReadBool();
  FSimpleExpression.reset();
  if (aReader.ReadBool()) FSimpleExpression = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlAggregate::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // The order and kind of these writes must match the reads in LoadFromStream; the flag before the
  // argument tells the reader whether one follows.
  aWriter.WriteInt(FAgFunction);
  aWriter.WriteBool(FDistinct);
  aWriter.WriteBool(FSimpleExpression != nullptr);
  if (FSimpleExpression) aWriter.WriteNode(*FSimpleExpression);
}

std::string TzbSqlAggregate::ToString() const {
  // Unlike GetTitle, this writes the quantifier out in full, " ALL" included, and shows a missing
  // argument as "*".
  std::string text = std::string(" ") + zbSqlAggFunctionNames[FAgFunction] + "(";
  if (FSimpleExpression)
    text += (FDistinct ? " DISTINCT" : " ALL") + FSimpleExpression->ToString();
  else
    text += "*";
  return text + ")";
}

void TzbSqlAggregate::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  // The node itself comes before its argument, so a callback sees the aggregate before anything
  // inside it.
  aCallback(this, aUserData);
  if (FSimpleExpression) FSimpleExpression->Traverse(aCallback, aUserData, aIncludeNested);
}

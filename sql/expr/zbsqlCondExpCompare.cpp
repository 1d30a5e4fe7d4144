// Relational operators, field-type classes and combinations, comparability,
// the ordering of two values and the relations between them, native
// comparers and the compare-flags node.
#include <cmath>
#include <cstring>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllCollation.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"

namespace {

// Marked noreturn so that a caller such as zbSqlEvalRelation can put it on a bare guard line and
// treat everything after it as unreachable for the failed condition.
[[noreturn]] void CondExpCompareAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

}  // namespace

// --- Operators and truth values ----------------------------------------------

constinit const std::array<TzbSqlRelOp, zbSqlRelOpCount> zbSqlRelOpInverse = {
    roNone, roNE, roG, roGE, roLE, roL, roEQ, roDoesNotBeginWith, roBeginsWith, roNotInList,
    roInList};

// Indexed by the operator's enum value, as is the inverse table, so the entries must stay in the
// order of TzbSqlRelOp. Swapping is not negation: roLE (index 2) becomes roGE here but roG in the
// inverse table, and roEQ and roNE map to themselves because their sides are interchangeable.
constinit const std::array<TzbSqlRelOp, zbSqlRelOpCount> zbSqlRelOpSwapped = {
    roNone, roEQ, roGE, roG, roL, roLE, roNE, roNone, roNone, roNone, roNone};

// Indexed by the three-state truth value; the two states that are not true both collapse to false,
// so an unknown result rejects just as a false one does.
constinit const std::array<bool, 3> zbSqlTriStateToBool = {false, false, true};

// --- Field-type classes ------------------------------------------------------

namespace {

// Membership here reaches beyond zbSqlIsIntegerType: kNumericTypes is built from this set, and
// zbSqlCombinedNumericType widens any pair drawn from it to Int64. A type added here therefore
// also becomes numeric, addable and comparable with other numbers.
constexpr TzbFieldTypes kIntegerTypes{zbtByte,  zbtWord16, zbtWord32,  zbtInt8,  zbtInt16,
                                      zbtInt32, zbtInt64,  zbtAutoInc, zbtRecRev};
constexpr TzbFieldTypes kNumericTypes =
    kIntegerTypes |
    TzbFieldTypes{zbtSingle, zbtDouble, zbtExtended, zbtCurrency, zbtBCD, zbtFmtBCD};
constexpr TzbFieldTypes kDateTimeTypes{zbtDate, zbtTime, zbtDateTime};
constexpr TzbFieldTypes kStringTypes{zbtChar,       zbtWideChar,   zbtBlobMemo,    zbtShortString,
                                     zbtNullString, zbtWideString, zbtBlobWideMemo};
constexpr TzbFieldTypes kBinaryTypes{zbtBlob, zbtBlobGraphic, zbtByteArray};

// The range test runs first, so the set is never asked about a value past the last enumerator.
bool InSet(TzbFieldTypes aSet, TzbFieldType aType) noexcept {
  return static_cast<int>(aType) < zbFieldTypeCount && aSet.Contains(aType);
}

}  // namespace

bool zbSqlIsIntegerType(TzbFieldType aType) noexcept { return InSet(kIntegerTypes, aType); }
bool zbSqlIsNumericType(TzbFieldType aType) noexcept { return InSet(kNumericTypes, aType); }
bool zbSqlIsDateTimeType(TzbFieldType aType) noexcept { return InSet(kDateTimeTypes, aType); }
bool zbSqlIsStringType(TzbFieldType aType) noexcept { return InSet(kStringTypes, aType); }
bool zbSqlIsStringOrBlobType(TzbFieldType aType) noexcept {
  return InSet(kStringTypes | TzbFieldTypes{zbtBlob, zbtBlobGraphic}, aType);
}
bool zbSqlIsAddableType(TzbFieldType aType) noexcept {
  return InSet(kNumericTypes | kDateTimeTypes | kStringTypes, aType);
}
bool zbSqlIsNonDateAddableType(TzbFieldType aType) noexcept {
  return InSet(kNumericTypes | kStringTypes, aType);
}

// --- Combinations ------------------------------------------------------------

TzbFieldType zbSqlCombinedNumericType(TzbFieldType a, TzbFieldType b) noexcept {
  // The integer pair is tested before equality, so Int32 with Int32 gives Int64 rather than Int32.
  // After that, Int32 with Currency gives Currency, Single with Single stays Single, and Single
  // with Currency falls through to Double.
  const bool intA = zbSqlIsIntegerType(a);
  const bool intB = zbSqlIsIntegerType(b);
  if (intA && intB) return zbtInt64;
  if (a == b) return a;
  if (intA) return b;
  if (intB) return a;
  return zbtDouble;
}

namespace {

// Rows and columns: Char, WideChar, BlobMemo, ShortString, NullString,
// WideString, BlobWideMemo.
constexpr TzbFieldType kStringOrder[] = {zbtChar,       zbtWideChar,   zbtBlobMemo,   zbtShortString,
                                         zbtNullString, zbtWideString, zbtBlobWideMemo};
// Aliases that keep the table narrow. C stands for NullString, not Char, so Char combined with
// Char yields a NullString: two single characters joined no longer fit the one-character type.
constexpr TzbFieldType C = zbtNullString, W = zbtWideString, M = zbtBlobMemo, S = zbtShortString,
                       WM = zbtBlobWideMemo;
// The row is the first operand and the column the second, both in the order of kStringOrder, so a
// new character type needs an entry there, a row and a column here, and a larger bound in
// StringIndex. Wide beats 8-bit and memo beats plain text: BlobMemo (row 2) with WideString
// (column 5) gives BlobWideMemo. ShortString results only when the first operand is a ShortString.
constexpr TzbFieldType kStringCombined[7][7] = {
    {C, W, M, C, C, W, WM},             // Char
    {W, W, WM, W, W, W, WM},            // WideChar
    {M, W, M, M, M, WM, WM},            // BlobMemo
    {S, W, M, S, C, W, WM},             // ShortString
    {C, W, M, C, C, W, WM},             // NullString
    {W, W, WM, W, W, W, WM},            // WideString
    {WM, WM, WM, WM, WM, WM, WM},       // BlobWideMemo
};

int StringIndex(TzbFieldType aType) noexcept {
  for (int i = 0; i < 7; ++i)
    if (kStringOrder[i] == aType) return i;
  // A negative index tells zbSqlCombinedStringType that the type has no row or column, and it must
  // be tested before the table is read.
  return -1;
}

}  // namespace

TzbFieldType zbSqlCombinedStringType(TzbFieldType a, TzbFieldType b) noexcept {
  const int row = StringIndex(a);
  // A first operand that is not a character type passes through unchanged, whatever the second one
  // is.
  if (row < 0) return a;
  const int column = StringIndex(b);
  if (column < 0) {
    // With a second operand outside the table a WideChar still widens to WideString, since the
    // result may need more than one character.
    if (a == zbtWideChar || a == zbtWideString) return zbtWideString;
    return a;  // BlobWideMemo stays itself, as do the 8-bit types
  }
  return kStringCombined[row][column];
}

TzbFieldType zbSqlCombinedFieldType(TzbFieldType a, TzbFieldType b) noexcept {
  if (zbSqlIsNumericType(a) && zbSqlIsNumericType(b)) return zbSqlCombinedNumericType(a, b);
  if (zbSqlIsStringType(a) && zbSqlIsStringType(b)) return zbSqlCombinedStringType(a, b);
  // Mixed classes and types that do not combine, such as a date with a number, keep the first
  // operand's type; no error is raised here, so a caller that must refuse such pairs has to check
  // them separately.
  return a;
}

TzbSqlFieldProxy* zbSqlWiderFieldOf(TzbSqlFieldProxy* aF1, TzbSqlFieldProxy* aF2) {
  const TzbFieldType t1 = aF1->GetType();
  const TzbFieldType t2 = aF2->GetType();
  // Equal types leave early because the combination can differ from both operands: two Int32
  // fields combine to Int64, and the test below would then pick aF2 for no reason.
  if (t1 == t2) return aF1;
  // Int32 with Int64 combines to Int64, which is not aF1's type, so aF2 is returned; with the
  // fields exchanged the combined type is already aF1's and aF1 stays.
  if (zbSqlIsNumericType(t1) && zbSqlIsNumericType(t2))
    return zbSqlCombinedNumericType(t1, t2) != t1 ? aF2 : aF1;
  if (zbSqlIsStringType(t1) && zbSqlIsStringType(t2))
    return zbSqlCombinedStringType(t1, t2) != t1 ? aF2 : aF1;
  return aF1;
}

// --- Comparability -----------------------------------------------------------

bool zbSqlOptionSet(TzbSqlDatabaseProxy* aDatabase, const std::string& aName) {
  // Each step that cannot reach a value counts as unset: no proxy, no server database behind it,
  // or a nonzero result from the option lookup. Only the exact text "1" turns an option on, so
  // "true" or " 1" leaves it off.
  if (!aDatabase) return false;
  TzbAbstractDatabase* database = aDatabase->ServerDatabase();
  if (!database) return false;
  std::string value;
  if (database->OptionGetEffective(aName, value) != 0) return false;
  return value == "1";
}

namespace {

std::string FieldTypeIdentifier(TzbFieldType aType) {
  const auto index = static_cast<size_t>(aType);
  // A value beyond the name table is shown as its decimal number, so that building the mismatch
  // message cannot itself read past the table.
  if (index >= zbFieldTypeSqlNames.size()) return Format("%d", {static_cast<int32_t>(aType)});
  return zbFieldTypeSqlNames[index].Identifier;
}

}  // namespace

void zbSqlCheckComparable(TzbFieldType aFirstType, TzbFieldType aSecondType,
                          const std::string& aText, TzbSqlDatabaseProxy* aDatabase) {
  // Identical types are accepted before any rule is consulted. That is the only way Interval and
  // Guid pass, and it also covers Boolean with Boolean, which the Boolean branch below does not
  // list.
  if (aFirstType == aSecondType) return;
  // AutoInc and RecRev are integers elsewhere in this unit but are not peers of a Boolean here.
  constexpr TzbFieldTypes kBooleanPeers{zbtByte, zbtWord16, zbtWord32, zbtInt8,
                                        zbtInt16, zbtInt32, zbtInt64};
  bool accepted = false;
  // The rules are chosen by the second type, so the order of the arguments matters. Int32 against
  // Boolean is accepted outright, while Boolean against Int32 lands in the numeric branch and
  // needs NONSTRICTASSIGNMENT.
  if (aSecondType == zbtBoolean) {
    accepted = InSet(kBooleanPeers, aFirstType);
  } else if (zbSqlIsNumericType(aSecondType)) {
    accepted = zbSqlIsNumericType(aFirstType) ||
               (aFirstType == zbtBoolean && zbSqlOptionSet(aDatabase, "NONSTRICTASSIGNMENT"));
  } else if (zbSqlIsDateTimeType(aSecondType)) {
    // The type test comes first, so the option is looked up only for a pair of date/time types
    // that differ, for example Date against DateTime.
    accepted = zbSqlIsDateTimeType(aFirstType) &&
               zbSqlOptionSet(aDatabase, "EXTENDED_DATETIME_COMPATIBLE");
  } else if (InSet(kBinaryTypes, aSecondType)) {
    accepted = InSet(kBinaryTypes, aFirstType);
  } else if (zbSqlIsStringType(aSecondType)) {
    accepted = zbSqlIsStringType(aFirstType);
  }
  // Interval and Guid meet only themselves.
  if (!accepted)
    throw EzbInternalSQLException("Type mismatch (%s <> %s) when comparing %s",
                                  {FieldTypeIdentifier(aFirstType),
                                   FieldTypeIdentifier(aSecondType), aText});
}

// --- Ordering ----------------------------------------------------------------

constinit const double zbSqlFloatEpsilon = 1e-10;
// The time value of 0:00:00.002 less that of 0:00:00.001.
constinit const double zbSqlDateEpsilon = 2.0 / 86400000.0 - 1.0 / 86400000.0;

namespace {

// Produces the order codes used throughout the value comparisons: 0 less, 1 equal, 2 greater.
// Anything neither less nor greater counts as equal, so types with unordered values must be
// filtered beforehand, as OrderDoubles does.
template <class T>
int32_t Order(const T& a, const T& b) noexcept {
  return a < b ? 0 : (b < a ? 2 : 1);
}

int32_t OrderDoubles(double a, double b) noexcept {
  // Both < tests fail for a NaN and Order would call it equal to everything; 3 marks the pair as
  // unordered instead, a code that Holds accepts for no operator.
  if (std::isnan(a) || std::isnan(b)) return 3;
  return Order(a, b);
}

bool CondExpCompareIsIntegerKind(TzbVarType aType) noexcept { return zbVarIsInt64Kind(aType); }

}  // namespace

int32_t zbSqlCompareWideOrdinal(std::u16string_view aLeft, std::u16string_view aRight) noexcept {
  // Both views are cut at their first zero unit before comparing, so "ab" followed by U+0000 and
  // "x" equals "ab". Without a zero the full view is used.
  const size_t endLeft = aLeft.find(u'\0');
  if (endLeft != std::u16string_view::npos) aLeft = aLeft.substr(0, endLeft);
  const size_t endRight = aRight.find(u'\0');
  if (endRight != std::u16string_view::npos) aRight = aRight.substr(0, endRight);
  // The sign alone is meaningful in the result of compare, hence the mapping to 0, 1 and 2. For
  // "ab" against "abc" the common part matches and the shorter text comes first, giving 0.
  const int c = aLeft.compare(aRight);
  return c < 0 ? 0 : (c > 0 ? 2 : 1);
}

int32_t zbSqlCompareVariantsGeneral(const Variant& aLeft, const Variant& aRight) {
  // Null has no order, even against another Null; callers that want two Nulls to match use
  // zbSqlCompareVariantsNullEqual.
  if (aLeft.IsNull() || aRight.IsNull()) return 3;
  switch (VarCompareValue(aLeft, aRight)) {
    case vrLessThan:
      return 0;
    case vrEqual:
      return 1;
    case vrGreaterThan:
      return 2;
    // Values that differ without either being the greater share code 3 with Null, so for the
    // callers they are unordered rather than unequal.
    case vrNotEqual:
      break;
  }
  return 3;
}

int32_t zbSqlCompareVariants(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                             uint32_t aFlags) {
  const TzbVarType left = aLeft.VarType();
  const TzbVarType right = aRight.VarType();
  // Pairs of the same kind take a direct path. Mixed integer kinds join it below, and everything
  // else, including two Nulls and an integer with a double, goes to zbSqlCompareVariantsGeneral.
  if (left == right) {
    switch (left) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return Order(aLeft.AsInt64(), aRight.AsInt64());
      case varBoolean:
        return Order(aLeft.AsBoolean(), aRight.AsBoolean());
      case varSingle:
        // Both sides are narrowed to float before they are ordered, so the comparison happens at
        // the precision the kind can hold and not on extra digits of the double.
        return OrderDoubles(static_cast<float>(aLeft.AsDouble()),
                            static_cast<float>(aRight.AsDouble()));
      case varDouble:
      case varDate:
        return OrderDoubles(aLeft.AsDouble(), aRight.AsDouble());
      case varOleStr:
        // LCID 0 means that no collation applies: code units are compared and aFlags has no
        // effect.
        if (aLCID == 0) return zbSqlCompareWideOrdinal(*aLeft.OleStr(), *aRight.OleStr());
        // Adding 1 shifts the collation's -1, 0 and 1 onto the codes 0, 1 and 2; the shift depends
        // on the collation returning exactly those three values.
        return zbSharedCollation(aLCID, aFlags).Compare(*aLeft.OleStr(), *aRight.OleStr()) + 1;
      default:
        break;
    }
  } else if (CondExpCompareIsIntegerKind(left) && CondExpCompareIsIntegerKind(right)) {
    // Every integer kind fits a signed 64-bit number exactly.
    return Order(aLeft.AsInt64(), aRight.AsInt64());
  }
  return zbSqlCompareVariantsGeneral(aLeft, aRight);
}

int32_t zbSqlCompareVariantsNullEqual(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                                      uint32_t aFlags) {
  // Only a pair of Nulls is special; when one side alone is Null the ordinary comparison decides.
  if (aLeft.IsNull() && aRight.IsNull()) return 1;
  return zbSqlCompareVariants(aLeft, aRight, aLCID, aFlags);
}

// --- Locales -----------------------------------------------------------------

bool zbSqlLocalesCompatible(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight) {
  // A missing locale places no demand on the other side, and the same descriptor on both sides
  // needs no content comparison.
  if (!aLeft || !aRight || aLeft == aRight) return true;
  // The literal locale matches every other one, so compatibility does not carry over: two
  // different column locales can each be compatible with a literal and still not with each other.
  if (aLeft->IsDefaultStringLiteralLocale() || aRight->IsDefaultStringLiteralLocale()) return true;
  return aLeft->IsEqual(aRight);
}

bool zbSqlCompatibleLocale(TzbLocaleDescriptor* aLeft, TzbLocaleDescriptor* aRight,
                           TzbLocaleDescriptor*& aLocale) {
  if (!zbSqlLocalesCompatible(aLeft, aRight)) return false;
  // aLocale is written only on success, and it can still be null then: when both sides are null,
  // or when aLeft is the literal locale and aRight is null.
  aLocale = (aLeft && !aLeft->IsDefaultStringLiteralLocale()) ? aLeft : aRight;
  return true;
}

void zbSqlCompareLocale(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight,
                        uint32_t& aLCID, uint32_t& aFlags) {
  // Unlike zbSqlCompatibleLocale this does not test compatibility; with two differing locales the
  // left one simply wins. Callers that care must check first, as zbSqlEvalRelation does unless
  // told to skip it.
  const TzbLocaleDescriptor* chosen = nullptr;
  if (aLeft && !aLeft->IsDefaultStringLiteralLocale())
    chosen = aLeft;
  else if (aRight && !aRight->IsDefaultStringLiteralLocale())
    chosen = aRight;
  else
    chosen = aLeft ? aLeft : aRight;
  // Without any locale the LCID becomes 0, which zbSqlCompareVariants takes as the request for a
  // plain code-unit comparison.
  aLCID = chosen ? chosen->Locale() : 0;
  aFlags = chosen ? chosen->GetFlags() : 0;
}

std::u16string zbSqlTrimTrailingSpaces(std::u16string_view aText) {
  size_t end = aText.size();
  while (end > 0 && aText[end - 1] == u' ') --end;
  return std::u16string(aText.substr(0, end));
}

// --- Relations ---------------------------------------------------------------

namespace {

bool IsByteArray(const Variant& aValue) noexcept {
  // The mask keeps the element type and the array bit and drops other modifier bits, so the test
  // does not depend on how the array is held.
  return (aValue.VarType() & 0x2FFF) == (varArray | varByte);
}

// A byte array's elements, any other value's text in the ANSI code page.
std::string AnsiBytes(const Variant& aValue) {
  if (IsByteArray(aValue)) {
    const std::vector<uint8_t> bytes = aValue.AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return aValue.AsAnsiString(0);
}

int32_t OrderBytes(const std::string& a, const std::string& b) noexcept {
  // The common part decides first and the lengths only break a tie: bytes 1, 2 against 1, 2, 3
  // give 0, while 2 against 1, 9 gives 2 although it is shorter.
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 0)
    if (const int c = std::memcmp(a.data(), b.data(), n)) return c < 0 ? 0 : 2;
  return Order(a.size(), b.size());
}

// 1 when the pair is equal under its kinds' tolerance, 0 when not, -1 when
// the kinds have none.
int ToleranceEqual(const Variant& aLeft, const Variant& aRight, TzbVarType aLeftKind,
                   TzbVarType aRightKind) {
  // Tolerance applies only within one kind. A double against a single, or a date against a double,
  // returns -1 and leaves the decision to the caller's ordinary comparison.
  if (aLeftKind != aRightKind) return -1;
  switch (aLeftKind) {
    case varDouble:
      return std::fabs(aLeft.AsDouble() - aRight.AsDouble()) < zbSqlFloatEpsilon;
    case varDate:
      return std::fabs(aLeft.AsDouble() - aRight.AsDouble()) < zbSqlDateEpsilon;
    case varSingle: {
      const double a = static_cast<float>(aLeft.AsDouble());
      const double b = static_cast<float>(aRight.AsDouble());
      return std::fabs(a - b) < zbSqlFloatEpsilon;
    }
    case varCurrency: {
      // Currencies are compared through their scaled integers. The difference of two 64-bit values
      // can need 65 bits, so it is formed in 128. The limit works out to 1e-10 * 10000 = 1e-6, and
      // as the difference is a whole number, only 0 falls below it: currencies are in effect
      // compared exactly.
      __int128 difference = static_cast<__int128>(aLeft.AsCurrency()) - aRight.AsCurrency();
      if (difference < 0) difference = -difference;
      return static_cast<double>(difference) < zbSqlFloatEpsilon * 10000;
    }
    default:
      return -1;
  }
}

// Turns an order code into the answer for an operator. Each case names the codes it accepts, so
// the unordered code 3 fails all of them, the <> rule in the default branch included; writing that
// rule as "not 1" would make unordered pairs satisfy it.
bool Holds(TzbSqlRelOp aOperator, int32_t aOrder) noexcept {
  switch (aOperator) {
    case roEQ:
      return aOrder == 1;
    case roLE:
      return aOrder == 0 || aOrder == 1;
    case roL:
      return aOrder == 0;
    case roG:
      return aOrder == 2;
    case roGE:
      return aOrder == 1 || aOrder == 2;
    default:
      return aOrder == 0 || aOrder == 2;
  }
}

}  // namespace

bool zbSqlEvalRelation(TzbSqlRelOp aOperator, const Variant& aLeft, const Variant& aRight,
                       const TzbLocaleDescriptor* aLeftLocale,
                       const TzbLocaleDescriptor* aRightLocale, bool aTrimLeft, bool aTrimRight,
                       bool aSkipLocaleCheck) {
  // The kinds are taken without the array and other modifier bits and serve the scalar rules
  // below. A byte array shows up here as a plain varByte, which is why the array test looks at the
  // full variant type instead.
  const TzbVarType leftKind = aLeft.VarType() & varTypeMask;
  const TzbVarType rightKind = aRight.VarType() & varTypeMask;
  // The Null test precedes the operator check, so roNone with a Null operand returns false and
  // reaches no assertion. It also means that <> and roDoesNotBeginWith are false, not true, when
  // an operand is Null.
  if (leftKind == varNull || rightKind == varNull) return false;
  if (aOperator == roNone) CondExpCompareAssertionFailure(__LINE__);

  const bool prefixTest = aOperator == roBeginsWith || aOperator == roDoesNotBeginWith;
  // One byte array is enough to switch both sides to bytes. Every path in this block returns, so
  // the locale check, the trimming and the tolerances below are never applied to binary data.
  if (IsByteArray(aLeft) || IsByteArray(aRight)) {
    if (!prefixTest) return Holds(aOperator, OrderBytes(AnsiBytes(aLeft), AnsiBytes(aRight)));
    const std::string left = AnsiBytes(aLeft);
    const std::string right = AnsiBytes(aRight);
    // compare clamps the range to the left text's length, so a longer right side is simply
    // unequal: "ab" does not begin with "abc". An empty right side matches any left side. The
    // outer comparison flips the answer for roDoesNotBeginWith.
    return (left.compare(0, right.size(), right) == 0) == (aOperator == roBeginsWith);
  }

  if (!aSkipLocaleCheck && !zbSqlLocalesCompatible(aLeftLocale, aRightLocale))
    throw EzbInternalSQLException("Incompatible locales");

  // Fixed-length text is padded with blanks that must not count; a copy is
  // made only when there is a blank to drop.
  const Variant* left = &aLeft;
  const Variant* right = &aRight;
  // These hold the trimmed copies that left and right may point to, so they must live until the
  // operator has been evaluated.
  Variant trimmedLeft;
  Variant trimmedRight;
  auto trim = [](const Variant& aValue, Variant& aTrimmed) -> const Variant* {
    const std::u16string* text = aValue.OleStr();
    // A value without an OLE string, and a text that does not end in a blank, is used in place;
    // the returned pointer then refers to the caller's variant.
    if (!text || text->empty() || text->back() != u' ') return &aValue;
    aTrimmed = Variant(zbSqlTrimTrailingSpaces(*text));
    return &aTrimmed;
  };
  if (aTrimLeft) left = trim(aLeft, trimmedLeft);
  if (aTrimRight) right = trim(aRight, trimmedRight);

  uint32_t lcid = 0;
  uint32_t flags = 0;
  zbSqlCompareLocale(aLeftLocale, aRightLocale, lcid, flags);

  switch (aOperator) {
    case roEQ: {
      // Only the integer 1 counts as True here. TRUE = 1 holds and TRUE = 5 does not, while FALSE
      // = 0 and FALSE = 5 both hold, because 5 is not 1.
      if (leftKind == varBoolean && rightKind == varInt64)
        return left->AsBoolean() == (right->AsInt64() == 1);
      if (leftKind == varInt64 && rightKind == varBoolean)
        return right->AsBoolean() == (left->AsInt64() == 1);
      const int equal = ToleranceEqual(*left, *right, leftKind, rightKind);
      // A result of 0 is final as well: the kinds have a tolerance and the pair lies outside it.
      // Only -1 goes on to the general comparison.
      if (equal >= 0) return equal == 1;
      return zbSqlCompareVariants(*left, *right, lcid, flags) == 1;
    }
    case roLE:
    case roL:
    case roG:
    case roGE:
      // The ordering operators use no tolerance. Doubles 1.0 and 1.00000000001 are equal under =,
      // yet the first is also less than the second under <.
      return Holds(aOperator, zbSqlCompareVariants(*left, *right, lcid, flags));
    case roBeginsWith:
    case roDoesNotBeginWith: {
      // The leading characters of the left text against the whole right
      // text, under the collation a key range on the left column uses.
      const std::u16string text = left->AsWideString();
      const std::u16string prefix = right->AsWideString();
      // The length test comes first, so a prefix longer than the text never matches. For
      // "Smithson" and "Smith" the first five UTF-16 units, "Smith", are compared with the whole
      // prefix, and a collation that ignores case would accept "SMITH" too. Lengths are counted in
      // units, so a match between texts of unequal length is not found.
      const bool begins =
          prefix.size() <= text.size() &&
          zbSqlCompareVariants(Variant(text.substr(0, prefix.size())), Variant(prefix), lcid,
                               flags) == 1;
      return begins == (aOperator == roBeginsWith);
    }
    default: {
      const int equal = ToleranceEqual(*left, *right, leftKind, rightKind);
      if (equal >= 0) return equal == 0;
      // This is the branch for <>. The codes are tested one by one so that an unordered pair, code
      // 3, does not count as different.
      const int32_t order = zbSqlCompareVariants(*left, *right, lcid, flags);
      return order == 0 || order == 2;
    }
  }
}

// --- Native comparers --------------------------------------------------------

namespace {

// The fixed-width comparers: equal when the first N bytes are.
template <size_t N>
int32_t CompareFixed(TzbSqlFieldProxy* aF1, TzbSqlFieldProxy* aF2) {
  // Null is settled before either buffer is read. The codes here are those of TzbSqlNativeComparer
  // and not the order codes used above: 2 means equal and 1 different, whereas 1 means equal in
  // zbSqlCompareVariants. The two must not be mixed.
  if (aF1->IsNull() || aF2->IsNull()) return 0;
  return std::memcmp(aF1->GetFieldBuffer(), aF2->GetFieldBuffer(), N) == 0 ? 2 : 1;
}

// The bytes of a zero-terminated text, ending at the field's length when
// the zero is missing from a damaged record.
std::string_view NullTerminated(TzbSqlFieldProxy* aField) {
  const auto* p = reinterpret_cast<const char*>(aField->GetFieldBuffer());
  // A negative field length is treated as 0, since the conversion to size_t would turn it into an
  // enormous search range.
  const auto length = static_cast<size_t>(std::max(aField->GetFieldLength(), 0));
  const void* zero = std::memchr(p, 0, length);
  return std::string_view(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : length);
}

// The bytes of a zero-terminated UTF-16 text (the buffer need not be
// aligned for 16-bit units).
std::string_view WideNullTerminated(TzbSqlFieldProxy* aField) {
  const auto* p = reinterpret_cast<const char*>(aField->GetFieldBuffer());
  // Whole units only: a field of 7 bytes offers 3 units and its last byte is ignored. A unit ends
  // the text only when both of its bytes are zero, because one zero byte is normal in UTF-16, as
  // in the two bytes of "A". The view is counted in bytes, which suffices for an equality test.
  const auto units = static_cast<size_t>(std::max(aField->GetFieldLength(), 0)) / 2;
  size_t n = 0;
  while (n < units && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
  return std::string_view(p, 2 * n);
}

}  // namespace

// Width is the number of bytes compared from the start of each buffer and must match the storage
// size of the field type. Signedness and byte order play no part, because only equality is
// reported; that is why signed and unsigned types of one size behave alike.
#define ZB_SQL_FIXED_COMPARER(Name, Width)                                            \
  class Name : public TzbSqlNativeComparer {                                          \
    ZB_CLASS(Name, TzbSqlNativeComparer)                                              \
                                                                                      \
   public:                                                                            \
    using TzbSqlNativeComparer::TzbSqlNativeComparer;                                 \
    int32_t Compare() override { return CompareFixed<Width>(F1, F2); }                \
  }

ZB_SQL_FIXED_COMPARER(TzbSqlCharComparer, 1);
ZB_SQL_FIXED_COMPARER(TzbSqlWideCharComparer, 2);
ZB_SQL_FIXED_COMPARER(TzbSqlByteComparer, 1);
ZB_SQL_FIXED_COMPARER(TzbSqlWord16Comparer, 2);
ZB_SQL_FIXED_COMPARER(TzbSqlWord32Comparer, 4);
ZB_SQL_FIXED_COMPARER(TzbSqlInt8Comparer, 1);
ZB_SQL_FIXED_COMPARER(TzbSqlInt16Comparer, 2);
ZB_SQL_FIXED_COMPARER(TzbSqlInt32Comparer, 4);
ZB_SQL_FIXED_COMPARER(TzbSqlInt64Comparer, 8);

#undef ZB_SQL_FIXED_COMPARER

// Any two non-zero bytes are both True.
class TzbSqlBooleanComparer : public TzbSqlNativeComparer {
  ZB_CLASS(TzbSqlBooleanComparer, TzbSqlNativeComparer)

 public:
  using TzbSqlNativeComparer::TzbSqlNativeComparer;
  int32_t Compare() override {
    if (F1->IsNull() || F2->IsNull()) return 0;
    const uint8_t a = F1->GetFieldBuffer()[0];
    const uint8_t b = F2->GetFieldBuffer()[0];
    // The equality test is left to cover two zero bytes: 1 and 255 are both True and give 2, 0 and
    // 0 give 2, and 0 and 1 give 1.
    return ((a != 0 && b != 0) || a == b) ? 2 : 1;
  }
};

// The length byte and the bytes it counts.
class TzbSqlShortStringComparer : public TzbSqlNativeComparer {
  ZB_CLASS(TzbSqlShortStringComparer, TzbSqlNativeComparer)

 public:
  using TzbSqlNativeComparer::TzbSqlNativeComparer;
  int32_t Compare() override {
    if (F1->IsNull() || F2->IsNull()) return 0;
    const uint8_t* a = F1->GetFieldBuffer();
    const uint8_t* b = F2->GetFieldBuffer();
    // Different length bytes settle the result without touching the text; from here on a[0] stands
    // for both lengths.
    if (a[0] != b[0]) return 1;
    // A length byte beyond the field (a damaged record) counts to its end.
    const int32_t count = std::min<int32_t>(a[0], std::min(F1->GetFieldLength(), F2->GetFieldLength()) - 1);
    // Two empty strings arrive here with a count of 0 and are equal.
    if (count <= 0) return 2;
    return std::memcmp(a + 1, b + 1, static_cast<size_t>(count)) == 0 ? 2 : 1;
  }
};

// Bytes after the terminator do not take part, so leftovers from an earlier, longer value in the
// buffer cannot make equal texts differ.
class TzbSqlNullStringComparer : public TzbSqlNativeComparer {
  ZB_CLASS(TzbSqlNullStringComparer, TzbSqlNativeComparer)

 public:
  using TzbSqlNativeComparer::TzbSqlNativeComparer;
  int32_t Compare() override {
    if (F1->IsNull() || F2->IsNull()) return 0;
    return NullTerminated(F1) == NullTerminated(F2) ? 2 : 1;
  }
};

// Works on UTF-16 units up to the first zero unit. Equality is binary, so texts that a collation
// would treat as equal, such as ones differing in case, are different here.
class TzbSqlWideStringComparer : public TzbSqlNativeComparer {
  ZB_CLASS(TzbSqlWideStringComparer, TzbSqlNativeComparer)

 public:
  using TzbSqlNativeComparer::TzbSqlNativeComparer;
  int32_t Compare() override {
    if (F1->IsNull() || F2->IsNull()) return 0;
    return WideNullTerminated(F1) == WideNullTerminated(F2) ? 2 : 1;
  }
};

std::unique_ptr<TzbSqlNativeComparer> zbSqlCreateNativeComparer(TzbSqlFieldProxy* aF1,
                                                                TzbSqlFieldProxy* aF2) {
  // Only aF1's type selects the comparer; aF2 is assumed to have the same type, and a different
  // one would have its buffer read with the wrong layout. Callers must establish that beforehand.
  switch (aF1->GetType()) {
    case zbtBoolean:
      return std::make_unique<TzbSqlBooleanComparer>(aF1, aF2);
    case zbtChar:
      return std::make_unique<TzbSqlCharComparer>(aF1, aF2);
    case zbtWideChar:
      return std::make_unique<TzbSqlWideCharComparer>(aF1, aF2);
    case zbtByte:
      return std::make_unique<TzbSqlByteComparer>(aF1, aF2);
    case zbtWord16:
      return std::make_unique<TzbSqlWord16Comparer>(aF1, aF2);
    case zbtWord32:
    // AutoInc shares the four-byte comparison with Word32.
    case zbtAutoInc:
      return std::make_unique<TzbSqlWord32Comparer>(aF1, aF2);
    case zbtInt8:
      return std::make_unique<TzbSqlInt8Comparer>(aF1, aF2);
    case zbtInt16:
      return std::make_unique<TzbSqlInt16Comparer>(aF1, aF2);
    case zbtInt32:
      return std::make_unique<TzbSqlInt32Comparer>(aF1, aF2);
    case zbtInt64:
      return std::make_unique<TzbSqlInt64Comparer>(aF1, aF2);
    case zbtShortString:
      // With different locales the same 8-bit bytes may stand for different characters, so a byte
      // comparison would prove nothing. UTF-16 text has no such dependence, and WideString below
      // needs no locale test.
      if (aF1->GetLocale() != aF2->GetLocale()) return nullptr;
      return std::make_unique<TzbSqlShortStringComparer>(aF1, aF2);
    case zbtNullString:
      if (aF1->GetLocale() != aF2->GetLocale()) return nullptr;
      return std::make_unique<TzbSqlNullStringComparer>(aF1, aF2);
    case zbtWideString:
      return std::make_unique<TzbSqlWideStringComparer>(aF1, aF2);
    default:
      // Null is an ordinary answer and must be checked for. Floating-point, date/time, currency
      // and memo fields end here, and the caller has to compare them by other means.
      return nullptr;
  }
}

// --- TzbSqlCompareFlags ------------------------------------------------------

void TzbSqlCompareFlags::ApplyTo(TzbLocaleDescriptor& aLocale) const {
  // Every option is written, cleared flags included, so an option already set on aLocale is
  // switched off when the matching flag here is false.
  aLocale.SetIgnoreKanaType(FIgnoreKanaType);
  aLocale.SetIgnoreNonSpace(FIgnoreNonSpace);
  aLocale.SetIgnoreSymbols(FIgnoreSymbols);
  aLocale.SetIgnoreWidth(FIgnoreWidth);
  aLocale.SetUseStringSort(FUseStringSort);
}

// Copies the flags alone. Clone relies on this: it creates the node under its new parent first and
// then assigns, so the parent is not overwritten by the source's.
void TzbSqlCompareFlags::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCompareFlags>(aSource);
  FIgnoreSymbols = source.FIgnoreSymbols;
  FIgnoreNonSpace = source.FIgnoreNonSpace;
  FIgnoreWidth = source.FIgnoreWidth;
  FIgnoreKanaType = source.FIgnoreKanaType;
  FUseStringSort = source.FUseStringSort;
}

std::unique_ptr<TzbSqlNode> TzbSqlCompareFlags::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCompareFlags>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCompareFlags::Equals(const TzbSqlNode* aNode) const {
  // The cast yields null for a null aNode and for a node of another class, and both then compare
  // as unequal.
  const auto* other = dynamic_cast<const TzbSqlCompareFlags*>(aNode);
  return other && other->FIgnoreSymbols == FIgnoreSymbols &&
         other->FIgnoreNonSpace == FIgnoreNonSpace && other->FIgnoreWidth == FIgnoreWidth &&
         other->FIgnoreKanaType == FIgnoreKanaType && other->FUseStringSort == FUseStringSort;
}

void TzbSqlCompareFlags::LoadFromStream(TzbSqlPSMReader& aReader) {
  // The order is that of the stream and differs from the order in which the fields are declared.
  // It must match SaveToStream exactly: the values carry no tags, so exchanging two lines on one
  // side would silently exchange two options.
  FIgnoreKanaType = aReader.ReadBool();
  FIgnoreNonSpace = aReader.ReadBool();
  FIgnoreSymbols = aReader.ReadBool();
  FIgnoreWidth = aReader.ReadBool();
  FUseStringSort = aReader.ReadBool();
}

void TzbSqlCompareFlags::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(FIgnoreKanaType);
  aWriter.WriteBool(FIgnoreNonSpace);
  aWriter.WriteBool(FIgnoreSymbols);
  aWriter.WriteBool(FIgnoreWidth);
  aWriter.WriteBool(FUseStringSort);
}

std::string TzbSqlCompareFlags::ToString() const {
  // Each clause brings its own leading blank, so the result can be appended directly to a type
  // declaration and is empty when no flag is set.
  std::string text;
  if (FIgnoreKanaType) text += " IGNORE KANA TYPE";
  if (FIgnoreNonSpace) text += " IGNORE NON-SPACE";
  if (FIgnoreSymbols) text += " IGNORE SYMBOLS";
  if (FIgnoreWidth) text += " IGNORE WIDTH";
  if (FUseStringSort) text += " USE STRING SORT";
  return text;
}

// Does nothing: the callback is not invoked, not even for this node, so a tree walk that depends
// on this method does not see the compare flags.
void TzbSqlCompareFlags::Traverse(const TzbSqlCallback&, TObject*, bool) {}

#pragma once
// Relational operators, field-type classes and their combinations, the
// ordering of two values and the relation between them, native comparers and
// the string-comparison clause (zbsqlCondExpCompare.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dictionary/zbsdTypes.h"
#include "platform/zbVariant.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"

class TzbLocaleDescriptor;
class TzbSqlDatabaseProxy;
class TzbSqlFieldProxy;

// ---------------------------------------------------------------------------
// Relational operators and truth values

enum TzbSqlRelOp : uint8_t {
  roNone,  // a bare value expression
  roEQ,
  roLE,
  roL,
  roG,
  roGE,
  roNE,
  roBeginsWith,
  roDoesNotBeginWith,
  roInList,
  roNotInList,
};
inline constexpr int zbSqlRelOpCount = 11;

// MATCH's options: none (SIMPLE), PARTIAL, FULL.
enum TzbSqlMatchOption : uint8_t { moUnspec, moPartial, moFull };

// The operator under NOT (= and <>, <= and >, < and >=, the prefix and the
// list operators exchange).
extern const std::array<TzbSqlRelOp, zbSqlRelOpCount> zbSqlRelOpInverse;
// The operator with its sides swapped (5 < x is x > 5); roNone for the
// operators that have no swapped form.
extern const std::array<TzbSqlRelOp, zbSqlRelOpCount> zbSqlRelOpSwapped;
// True only for tsbTrue.
extern const std::array<bool, 3> zbSqlTriStateToBool;

// ---------------------------------------------------------------------------
// Field-type classes and combinations. A value outside the enumeration
// belongs to no class.

// Byte, Word16, Word32, Int8, Int16, Int32, Int64, AutoInc, RecRev.
bool zbSqlIsIntegerType(TzbFieldType aType) noexcept;
// The integers, Single, Double, Extended, Currency, BCD, FmtBCD.
bool zbSqlIsNumericType(TzbFieldType aType) noexcept;
// Date, Time, DateTime.
bool zbSqlIsDateTimeType(TzbFieldType aType) noexcept;
// Char, WideChar, BlobMemo, ShortString, NullString, WideString, BlobWideMemo.
bool zbSqlIsStringType(TzbFieldType aType) noexcept;
// The character types, Blob, BlobGraphic.
bool zbSqlIsStringOrBlobType(TzbFieldType aType) noexcept;
// Numeric, date/time and character types.
bool zbSqlIsAddableType(TzbFieldType aType) noexcept;
// The addable types less the date/time types.
bool zbSqlIsNonDateAddableType(TzbFieldType aType) noexcept;

// Two integers give Int64 (also two of the same integer type); otherwise an
// equal pair gives its type, an integer with a non-integer the non-integer,
// two different non-integers Double.
TzbFieldType zbSqlCombinedNumericType(TzbFieldType a, TzbFieldType b) noexcept;
// The character combination, read from a table that is not symmetric (Char
// with ShortString gives NullString, ShortString with Char ShortString).
TzbFieldType zbSqlCombinedStringType(TzbFieldType a, TzbFieldType b) noexcept;
// The numeric combination of two numeric types, the character combination
// of two character types, else a.
TzbFieldType zbSqlCombinedFieldType(TzbFieldType a, TzbFieldType b) noexcept;
// The field whose type the combination of the two takes: aF2 when both are
// numeric (or both character) and the combined type differs from aF1's,
// else aF1.
TzbSqlFieldProxy* zbSqlWiderFieldOf(TzbSqlFieldProxy* aF1, TzbSqlFieldProxy* aF2);

// Raises EzbInternalSQLException "Type mismatch (%s <> %s) when comparing
// %s" when a value of aFirstType cannot be compared with one of aSecondType;
// aText names the comparison. The session options NONSTRICTASSIGNMENT (a
// Boolean against a number) and EXTENDED_DATETIME_COMPATIBLE (the date/time
// types among themselves) relax the rules when aDatabase's server database
// has the effective value "1"; without a database they count as unset.
void zbSqlCheckComparable(TzbFieldType aFirstType, TzbFieldType aSecondType,
                          const std::string& aText, TzbSqlDatabaseProxy* aDatabase);
// zbSqlOptionSet is declared in access/zbsqlDatabaseProxy.h.

// ---------------------------------------------------------------------------
// Ordering and relations of values

// Two doubles (or singles, or the raw scaled integers of two currencies
// against it times 10000) closer than this are equal under = and <>.
extern const double zbSqlFloatEpsilon;
// One millisecond as a fraction of a day: two dates closer than this are
// equal under = and <>.
extern const double zbSqlDateEpsilon;

// Code unit by code unit as unsigned 16-bit numbers, each text ending at its
// first U+0000, a proper prefix first: 0 less, 1 equal, 2 greater.
int32_t zbSqlCompareWideOrdinal(std::u16string_view aLeft, std::u16string_view aRight) noexcept;
// zbSqlCompareVariants, which the table proxies order keys with, is declared
// in access/zbsqlFieldProxy.h.

// Compatible: either is nil, they are equal, or either is the locale string
// literals carry (which adapts to the other side).
bool zbSqlLocalesCompatible(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight);
// False when the two are not compatible; else True with the locale to
// compare under: aLeft unless it is nil or the literal locale, then aRight.
bool zbSqlCompatibleLocale(TzbLocaleDescriptor* aLeft, TzbLocaleDescriptor* aRight,
                           TzbLocaleDescriptor*& aLocale);
// The LCID and flags to compare under: the first of aLeft and aRight that
// is present and not the literal locale, else the first present; 0 and 0
// without either.
void zbSqlCompareLocale(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight,
                        uint32_t& aLCID, uint32_t& aFlags);
// The text without its trailing U+0020 characters; no other character goes.
std::u16string zbSqlTrimTrailingSpaces(std::u16string_view aText);

// Whether aLeft aOperator aRight holds. A Null operand holds for no
// operator. With a byte array on either side both sides compare as bytes
// (other values as their text in the ANSI code page), without locales or
// trimming. Otherwise the locales must be compatible (EzbInternalSQLException
// "Incompatible locales") unless aSkipLocaleCheck; OLE strings lose their
// trailing blanks where aTrimLeft or aTrimRight asks; = and <> take the
// tolerances for doubles, singles, dates and currencies, and a Boolean
// against an Int64 under = is True when the Boolean is the truth of "the
// integer is 1". The prefix operators test whether the left value's text
// (bytes) begins with the whole right text (bytes), its leading characters
// compared under the collation. roNone is an internal assertion.
bool zbSqlEvalRelation(TzbSqlRelOp aOperator, const Variant& aLeft, const Variant& aRight,
                       const TzbLocaleDescriptor* aLeftLocale,
                       const TzbLocaleDescriptor* aRightLocale, bool aTrimLeft, bool aTrimRight,
                       bool aSkipLocaleCheck);

// ---------------------------------------------------------------------------
// Native comparers: = and <> between two fields of one type, straight from
// their record buffers, binary (no locale, case or blank rule).

class TzbSqlNativeComparer : public TzbObject {
  ZB_CLASS(TzbSqlNativeComparer, TzbObject)

 public:
  // The fields are not owned and must outlive the comparer.
  TzbSqlNativeComparer(TzbSqlFieldProxy* aF1, TzbSqlFieldProxy* aF2) noexcept : F1(aF1), F2(aF2) {}
  ~TzbSqlNativeComparer() override = default;

  // 0 when either field is Null, 1 when the values differ, 2 when equal.
  virtual int32_t Compare() = 0;

  TzbSqlFieldProxy* F1;
  TzbSqlFieldProxy* F2;
};

// A comparer for two fields of aF1's type; nil for types without one, and
// for ShortString and NullString fields whose LCIDs differ.
std::unique_ptr<TzbSqlNativeComparer> zbSqlCreateNativeComparer(TzbSqlFieldProxy* aF1,
                                                                TzbSqlFieldProxy* aF2);

// ---------------------------------------------------------------------------
// The string-comparison clause of a type declaration

class TzbSqlCompareFlags : public TzbSqlNode {
  ZB_CLASS(TzbSqlCompareFlags, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  bool FIgnoreSymbols = false;
  bool FIgnoreNonSpace = false;
  bool FIgnoreWidth = false;
  bool FIgnoreKanaType = false;
  bool FUseStringSort = false;

  // Copies the five flags over aLocale's options.
  void ApplyTo(TzbLocaleDescriptor& aLocale) const;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Five Booleans: kana type, non-space, symbols, width, string sort.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " IGNORE KANA TYPE", " IGNORE NON-SPACE", " IGNORE SYMBOLS", " IGNORE
  // WIDTH", " USE STRING SORT" for each flag set, in that order.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
};

#pragma once
// The nodes and routines that compute SQL values. The unit is large, so its
// sources are split by what they hold:
//
//   zbsqlCondExpCompare.cpp   relational operators, field-type classes and
//                             combinations, the comparability of two types,
//                             the ordering of two values and a relation
//                             between them, native comparers, the compare
//                             flags node
//   zbsqlCondExpDistinct.cpp  value hashes, the distinct-value set, the
//                             position and segment routines, time-part
//                             addition, the sorts
//   zbsqlCondExpLiteral.cpp   the literal base and the string, Unicode,
//                             integer, float, Boolean and null literals
//   zbsqlCondExpValue.cpp     the expression base, value expressions, their
//                             terms and lists
//   zbsqlCondExpCondition.cpp search conditions, the predicate base, and
//                             the registration of the layer's node classes
//   zbsqlCondExpAggregate.cpp the aggregates and their accumulators
//   zbsqlCondExpLike.cpp      LIKE and its compiled patterns
//   zbsqlCondExpIs.cpp        IS, EXISTS, UNIQUE and MATCH
//   zbsqlCondExpComparison.cpp the comparison predicate and the ALL / ANY
//                             clause
//   zbsqlCondExpBetweenIn.cpp BETWEEN, IN and the two kinds of IN's right
//                             side
//   zbsqlCondExpCase.cpp      CASE, COALESCE and NULLIF
//   zbsqlCondExpCast.cpp      CAST
//   zbsqlCondExpSimplify.cpp  the rewriting of search conditions
//
// Values are Variants (platform/zbVariant). Three-valued logic: Null is the
// unknown value; a relation with a Null operand holds for no operator.
// Comparison codes: 0 less, 1 equal, 2 greater, 3 not comparable.
//
// Every routine here is re-entrant; the nodes and sets belong to one
// statement on one thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbVariant.h"
#include "sql/zbsqlBase.h"

class TzbLocaleDescriptor;
class TzbSqlDatabaseProxy;
class TzbSqlFieldProxy;
class TzbSqlExprNode;
class TzbSqlFac;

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
// Whether the effective value of the session option aName on aDatabase's
// server database is exactly "1"; false without a database.
bool zbSqlOptionSet(TzbSqlDatabaseProxy* aDatabase, const std::string& aName);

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

// The three-way order of two values: 0 aLeft is less, 1 equal, 2 greater,
// 3 not comparable (a Null, or NaN). Values of one kind compare directly, two
// OLE strings under aLCID's collation with aFlags (the CompareString flags
// of a locale descriptor) or, with aLCID 0, ordinally; integers of different
// kinds compare exactly by value; every other pair goes through the general
// Variant ordering (VarCompareValue), whose conversion errors propagate.
int32_t zbSqlCompareVariants(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                             uint32_t aFlags);
// As zbSqlCompareVariants, but two Nulls are equal (1).
int32_t zbSqlCompareVariantsNullEqual(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                                      uint32_t aFlags);
// The general path of zbSqlCompareVariants: 3 for a Null, else the order by
// the general Variant ordering.
int32_t zbSqlCompareVariantsGeneral(const Variant& aLeft, const Variant& aRight);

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

// ---------------------------------------------------------------------------
// Value hashes and the distinct-value set

// Rotates left by one bit and XORs in each byte before the first zero byte.
uint32_t zbSqlHashBytes(const char* aBytes) noexcept;
// The hash of the text's sort key under aLocale (the thread's locale without
// flags when nil): texts the locale's collation holds equal hash alike.
uint32_t zbSqlStringHash(std::u16string_view aText, const TzbLocaleDescriptor* aLocale);
// Integers by value within their kind (sign-extended), doubles, currencies,
// dates and 64-bit integers by their 64 bits folded, OLE strings by
// zbSqlStringHash; every other kind 0.
uint32_t zbSqlVariantHash(const Variant& aValue, const TzbLocaleDescriptor* aLocale);

// A set of distinct values in 967 chains that never grow in number. Two
// values are the same when they hash alike and the general Variant equality
// holds (two Nulls are the same; Null differs from everything else; numbers
// of different kinds that hash alike compare by value; two byte arrays by
// their bytes; values that cannot be compared differ). Equality ignores the
// locale: strings that collate equal share a chain but are both kept unless
// identical. Used by one aggregate or range read on its statement's thread.
class TzbSqlUniqueVariantList : public TzbObject {
  ZB_CLASS(TzbSqlUniqueVariantList, TzbObject)

 public:
  static constexpr uint32_t kBuckets = 967;

  // aLocaleDesc (not owned, may be nil) hashes strings; it must outlive the set.
  explicit TzbSqlUniqueVariantList(const TzbLocaleDescriptor* aLocaleDesc);
  ~TzbSqlUniqueVariantList() override;
  TzbSqlUniqueVariantList(const TzbSqlUniqueVariantList&) = delete;
  TzbSqlUniqueVariantList& operator=(const TzbSqlUniqueVariantList&) = delete;

  // True when aValue was not in the set and a copy has been added; False
  // when the same value was there.
  bool AddValue(const Variant& aValue);
  // Frees every entry.
  void Clear() noexcept;

 private:
  struct TSqlHashEntry {
    TSqlHashEntry* Next;
    uint32_t Hash;
    Variant Value;
  };

  std::array<TSqlHashEntry*, kBuckets> HashTable{};
  const TzbLocaleDescriptor* FLocaleDesc;
};

// ---------------------------------------------------------------------------
// Shared value routines

inline TzbVarType zbSqlVarType(const Variant& aValue) noexcept { return aValue.VarType(); }

// 1-based position of the first aCh in aText; 0 when none.
int32_t zbSqlCharPos(char16_t aCh, std::u16string_view aText) noexcept;
// 1-based position of the first aSub in aText; 1 for an empty aSub; 0 when
// it does not occur.
int32_t zbSqlStrPos(std::u16string_view aSub, std::u16string_view aText) noexcept;

// The segment routines of compiled LIKE patterns. aPattern and aMask hold
// aPatLen units, aText aTextLen; indices are 0-based.
//
// Whether the aPatLen units of aText from aIndex on equal aPattern's; False
// when fewer than aPatLen units remain from aIndex.
bool zbSqlSegmentAt(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                    int32_t aTextLen, int32_t aIndex) noexcept;
// As zbSqlSegmentAt, but a position whose aMask unit is "_" matches any unit.
bool zbSqlMatchSegmentAt(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                         const char16_t* aText, int32_t aTextLen, int32_t aIndex) noexcept;
// The index just after the first occurrence of aPattern in aText that
// begins at or after aStart; -1 when none. The caller guarantees that
// aPatLen units remain from aStart (an internal assertion otherwise).
int32_t zbSqlFindSegment(const char16_t* aPattern, int32_t aPatLen, const char16_t* aText,
                         int32_t aTextLen, int32_t aStart);
int32_t zbSqlFindMaskedSegment(const char16_t* aPattern, const char16_t* aMask, int32_t aPatLen,
                               const char16_t* aText, int32_t aTextLen, int32_t aStart);

// aValue plus the amounts, each unit carrying at most once into the next;
// a unit still out of range raises the time encoding's error.
TDateTime zbSqlAddTimeParts(TDateTime aValue, int32_t aHours, int32_t aMinutes, int32_t aSeconds,
                            int32_t aMilliseconds);

using TzbDynDoubleArray = std::vector<double>;
using TzbDynVariantArray = std::vector<Variant>;
// Sort a[aLo..aHi] ascending in place (quicksort; equal elements in no
// particular order). Variants keep their kinds and sort by the general
// Variant ordering, whose conversion errors propagate.
void zbSqlSortDoubles(TzbDynDoubleArray& a, int32_t aLo, int32_t aHi);
void zbSqlSortVariants(TzbDynVariantArray& a, int32_t aLo, int32_t aHi);

// ---------------------------------------------------------------------------
// Literals
//
// A text-backed literal keeps the text it was written as (ValueStr: the
// token's text until a different text is set) and computes its value from
// it once. The text is its source form, with quotes still doubled and
// escapes still written, so that SQL text and the node stream built from it
// read back to the same value however often a routine is saved and loaded.

// aText with every single quote doubled, in single quotes.
std::u16string zbSqlQuotedWideStr(std::u16string_view aText);
// aText upper-cased in aLocale's locale, or in the system default locale
// without one.
std::u16string zbSqlUpperCaseInLocale(std::u16string_view aText, const TzbLocaleDescriptor* aLocale);

class TzbSqlLiteral : public TzbSqlNode {
  ZB_CLASS(TzbSqlLiteral, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  virtual void Clear() = 0;
  // "Type mismatch" (the statement error) but for intervals.
  virtual TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget);
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  // Nil: literals carry no locale unless a class says otherwise.
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  // Accepts aExpected or raises the node's type mismatch.
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) = 0;
  virtual TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget);

  // Visits the literal itself.
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

// The pieces of one literal written as adjacent string tokens.
class TzbSqlLiteralTokens {
 public:
  // The first token is the one value; a second starts the list of pieces.
  void Add(PTokenRecord aToken);
  bool Empty() const noexcept { return fTokens.empty(); }
  void Clear() noexcept { fTokens.clear(); }
  // The pieces' texts joined, each without its enclosing quotes (inner
  // doubled quotes kept).
  std::u16string Text() const;
  // The first piece's place, empty without one.
  std::string Location() const;

 private:
  std::vector<PTokenRecord> fTokens;
};

// 'text', or N'text' (IsUnicode), possibly in adjacent pieces.
class TzbSQLStringLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSQLStringLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void AddValue(PTokenRecord aToken);
  // The text as written between the quotes.
  std::u16string ValueStr() const;
  void SetValueStr(const std::u16string& aText);
  bool IsUnicode() const noexcept { return FIsUnicode; }
  void SetIsUnicode(bool aValue) noexcept { FIsUnicode = aValue; }
  std::string LocationStr() const { return fTokens.Location(); }

  void Clear() override {}
  // The text with doubled quotes reduced, as a wide string.
  Variant GetValue(TzbSqlContext* aContext) override;
  // The context's locale of string literals.
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  // The character and BLOB types are accepted.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  // WideString with the N prefix, else NullString.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  // The value's length in characters, both.
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // WString ValueStr, Bool IsUnicode.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The value quoted again (no N prefix).
  std::string ToString() const override;

 private:
  const std::u16string& Value() const;

  TzbSqlLiteralTokens fTokens;
  std::u16string FValueStr;
  mutable std::u16string fValue;
  mutable bool Converted = false;
  bool FIsUnicode = false;
};

// U&'text' [UESCAPE 'c'].
class TzbSqlUnicodeLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlUnicodeLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void AddValue(PTokenRecord aToken);
  void SetEscape(PTokenRecord aToken);
  std::u16string ValueStr() const;
  void SetValueStr(const std::u16string& aText);
  // The escape character as written; "\" when none was.
  std::u16string EscapeStr() const;
  void SetEscapeStr(const std::u16string& aText);
  std::string LocationStr() const { return fTokens.Location(); }

  void Clear() override {}
  // The text with its escapes resolved and doubled quotes reduced; the
  // three escape errors (EzbSqlException) for a bad escape.
  Variant GetValue(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // WString ValueStr, WString EscapeStr.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The text as written, quoted (no U& prefix, no UESCAPE).
  std::string ToString() const override;

 private:
  const std::u16string& Value() const;

  TzbSqlLiteralTokens fTokens;
  std::u16string FValueStr;
  PTokenRecord FEscape = nullptr;
  std::u16string FEscapeStr;
  mutable std::u16string fValue;
  mutable bool Converted = false;
};

class TzbSqlIntegerLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlIntegerLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  int64_t FValue = 0;

  void Clear() override {}
  Variant GetValue(TzbSqlContext* aContext) override;
  // The integer, floating-point, currency, string and BCD types; Boolean
  // only under the session option NONSTRICTASSIGNMENT "1".
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  // Int32 within +-2147483647, else Int64.
  TzbFieldType GetType(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

class TzbSqlFloatLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlFloatLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void SetToken(PTokenRecord aToken) noexcept { FValue = aToken; }
  // The source token; nil once the text was set or read from a stream.
  PTokenRecord Token() const noexcept { return FValue; }
  std::string ValueStr() const;
  void SetValueStr(const std::string& aText);

  void Clear() override {}
  // The text read as a double ("." as separator); a text that does not
  // read is read again at each use.
  Variant GetValue(TzbSqlContext* aContext) override;
  // The integer, floating-point, currency, RecRev and BCD types.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext*) override { return 4; }
  int32_t GetDecimals(TzbSqlContext*) override { return 4; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // The texts equal ignoring case.
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString ValueStr.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The text as written.
  std::string ToString() const override;

 private:
  void Convert();

  PTokenRecord FValue = nullptr;
  std::string FValueStr;
  double DoubleValue = 0;
  TzbFieldType FType = zbtDouble;
  bool Converted = false;
};

// TRUE, FALSE or UNKNOWN (Null).
class TzbSqlBooleanLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlBooleanLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  Variant FValue = Variant(false);

  void Clear() override {}
  Variant GetValue(TzbSqlContext*) override { return FValue; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtBoolean; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Bool. UNKNOWN has no stored form and is refused with an error naming it.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " TRUE", " FALSE", " NULL" for UNKNOWN.
  std::string ToString() const override;
};

class TzbSqlNullLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlNullLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void Clear() override {}
  Variant GetValue(TzbSqlContext*) override { return Variant::Null(); }
  void MatchType(TzbSqlContext*, TzbFieldType) override {}
  // Boolean where the context allows NULL; else "Literal NULL cannot be
  // used in this context".
  TzbFieldType GetType(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  // "NULL", without a leading blank.
  std::string ToString() const override { return "NULL"; }
  // A null literal is not reported to visitors.
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
};

// DATE, TIME and TIMESTAMP: an ISO text, quotes included, converted to a
// date-time value on first use (or when bound through MatchType, so that a
// malformed text is reported then).
class TzbSqlDateTimeLiteralBase : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlDateTimeLiteralBase, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void SetToken(PTokenRecord aToken) noexcept {
    FValue = aToken;
    Converted = false;
  }
  // The text as written, quotes included.
  std::string ValueStr() const;
  void SetValueStr(const std::string& aText);
  // " at line %d, pos %d" of the token; empty without one.
  std::string LocationStr() const;

  void Clear() override {}
  Variant GetValue(TzbSqlContext* aContext) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  int32_t GetSize(TzbSqlContext*) override { return 0; }
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }

  void Assign(const TzbSqlNode& aSource) override;
  // The same class, texts equal ignoring case.
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString ValueStr.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The keyword with its blanks, then the text as written.
  std::string ToString() const override;

 protected:
  virtual const char* Keyword() const = 0;
  virtual bool Accepts(TzbFieldType aExpected) const = 0;
  virtual bool IsValidText(std::string_view aText) const = 0;
  virtual TDateTime Convert(std::string_view aText) const = 0;
  // The statement error's text for a malformed value.
  virtual std::string SyntaxErrorText() const = 0;

 private:
  TDateTime Value();

  PTokenRecord FValue = nullptr;
  std::string FValueStr;
  TDateTime fDateTime = 0;
  bool Converted = false;
};

// DATE 'YYYY-MM-DD'.
class TzbSqlDateLiteral : public TzbSqlDateTimeLiteralBase {
  ZB_CLASS(TzbSqlDateLiteral, TzbSqlDateTimeLiteralBase)

 public:
  using TzbSqlDateTimeLiteralBase::TzbSqlDateTimeLiteralBase;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtDate; }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

 protected:
  const char* Keyword() const override { return " DATE "; }
  bool Accepts(TzbFieldType aExpected) const override;
  bool IsValidText(std::string_view aText) const override;
  TDateTime Convert(std::string_view aText) const override;
  std::string SyntaxErrorText() const override;
};

// TIME 'HH:MM:SS[.mmm]'.
class TzbSqlTimeLiteral : public TzbSqlDateTimeLiteralBase {
  ZB_CLASS(TzbSqlTimeLiteral, TzbSqlDateTimeLiteralBase)

 public:
  using TzbSqlDateTimeLiteralBase::TzbSqlDateTimeLiteralBase;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtTime; }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

 protected:
  const char* Keyword() const override { return " TIME "; }
  bool Accepts(TzbFieldType aExpected) const override;
  bool IsValidText(std::string_view aText) const override;
  TDateTime Convert(std::string_view aText) const override;
  std::string SyntaxErrorText() const override { return "Syntax error in time literal"; }
};

// TIMESTAMP 'YYYY-MM-DD HH:MM:SS[.mmm]'.
class TzbSqlTimestampLiteral : public TzbSqlDateTimeLiteralBase {
  ZB_CLASS(TzbSqlTimestampLiteral, TzbSqlDateTimeLiteralBase)

 public:
  using TzbSqlDateTimeLiteralBase::TzbSqlDateTimeLiteralBase;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtDateTime; }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

 protected:
  const char* Keyword() const override { return " TIMESTAMP "; }
  bool Accepts(TzbFieldType aExpected) const override;
  bool IsValidText(std::string_view aText) const override;
  TDateTime Convert(std::string_view aText) const override;
  std::string SyntaxErrorText() const override { return "Syntax error in time stamp literal"; }
};

enum TzbSqlIntervalDef : uint8_t { iUnspec, iYear, iMonth, iDay, iHour, iMinute, iSecond };

// INTERVAL [-] 'amounts' qualifier [TO qualifier], or INTERVAL ? qualifier
// with a parameter (FFactor) giving the amounts' text. It has no value of
// its own: date arithmetic applies it through AddIntervalTo and
// SubtractIntervalFrom.
class TzbSqlIntervalLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlIntervalLiteral, TzbSqlLiteral)

 public:
  explicit TzbSqlIntervalLiteral(TzbSqlNode* aParent);
  ~TzbSqlIntervalLiteral() override;

  void SetToken(PTokenRecord aToken) noexcept {
    FValue = aToken;
    Converted = false;
  }
  // The text as written, quotes included; empty in the parameter form.
  std::string ValueStr() const;
  void SetValueStr(const std::string& aText);
  std::string LocationStr() const;

  TzbSqlIntervalDef FStartDef = iUnspec;
  TzbSqlIntervalDef FEndDef = iUnspec;
  // The sign written before the quotes; never changed by evaluation.
  bool FNegated = false;
  // The parameter of INTERVAL ? ...; owned.
  TzbSqlFac* Factor() const noexcept { return FFactor.get(); }
  void SetFactor(std::unique_ptr<TzbSqlFac> aFactor);

  void Clear() override {}
  // An empty wide string: the literal has no value outside date arithmetic.
  Variant GetValue(TzbSqlContext* aContext) override;
  // Date and DateTime; then converts.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtInterval; }
  int32_t GetSize(TzbSqlContext*) override { return 0; }
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) override;
  TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) override;

  // Copies the text, the qualifiers, the sign and a copy of the parameter.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // The same text ignoring case, qualifiers, sign and parameter.
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FEndDef, Int FStartDef, LString ValueStr, Bool FNegated. The record
  // has no place for the parameter: the parameter form is refused.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;

  // The amounts of the last conversion.
  int32_t Y1 = 0, M1 = 0, D1 = 0, H1 = 0, S1 = 0, MS1 = 0;

 private:
  void Convert(TzbSqlContext* aContext);
  TDateTime Apply(TzbSqlContext* aContext, TDateTime aTarget, bool aSubtract);

  PTokenRecord FValue = nullptr;
  std::string FValueStr;
  std::unique_ptr<TzbSqlFac> FFactor;
  bool Converted = false;
};

// X'hex' ['hex' ...] (new format) or [hex] (old format): a byte array.
class TzbSqlBlobLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlBlobLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  // One quoted piece of the new format.
  void AddValueNewFormat(PTokenRecord aToken);
  // The pieces joined into one quoted text.
  std::string ValueNewFormatStr() const;
  void SetValueNewFormatStr(const std::string& aText);
  void SetValueOldFormat(PTokenRecord aToken) noexcept {
    FValueOldFormat = aToken;
    Converted = false;
  }
  // The bracketed text as written.
  std::string ValueOldFormatStr() const;
  void SetValueOldFormatStr(const std::string& aText);

  void Clear() override {}
  // A byte array.
  Variant GetValue(TzbSqlContext* aContext) override;
  // Nothing is checked.
  void MatchType(TzbSqlContext*, TzbFieldType) override {}
  TzbFieldType GetType(TzbSqlContext*) override { return zbtBlob; }
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString ValueNewFormatStr, LString ValueOldFormatStr.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The old format, upper-case digits.
  std::string ToString() const override;

 private:
  void Convert() const;

  mutable std::string FValueNewFormatStr;
  PTokenRecord FValueOldFormat = nullptr;
  std::string FValueOldFormatStr;
  mutable std::vector<PTokenRecord> ValueNewFormatList;
  mutable std::vector<uint8_t> RawValue;
  mutable int32_t FSize = 0;
  mutable bool Converted = false;
};

// GUID '{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}'.
class TzbSqlGuidLiteral : public TzbSqlLiteral {
  ZB_CLASS(TzbSqlGuidLiteral, TzbSqlLiteral)

 public:
  using TzbSqlLiteral::TzbSqlLiteral;

  void SetToken(PTokenRecord aToken) noexcept {
    FValue = aToken;
    Converted = false;
  }
  // The text without its quotes, upper-cased.
  std::string ValueStr() const;
  void SetValueStr(const std::string& aText);

  void Clear() override {}
  // The upper-cased text as a wide string; a malformed text raises the GUID
  // conversion's error.
  Variant GetValue(TzbSqlContext* aContext) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetType(TzbSqlContext*) override { return zbtGuid; }
  int32_t GetSize(TzbSqlContext*) override { return 0; }
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString ValueStr.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;

 private:
  void Convert();

  PTokenRecord FValue = nullptr;
  std::string FValueStr;
  TGUID FNativeValue;
  bool Converted = false;
};

// ---------------------------------------------------------------------------
// Expression nodes and search conditions

// What the optimiser already knows of a factor or term for the rows being
// read; kvUnknown means evaluate normally.
enum TzbSqlKnownValue : uint8_t { kvUnknown, kvFalse, kvTrue };
enum TzbSqlAddOp : uint8_t { aoPlus, aoMinus, aoConcat };
enum TzbSqlMulOp : uint8_t { moMul, moDiv };

class TzbSqlCPContains;
class TzbSqlRowRangeList;

// The base of every expression, condition and predicate node: whether its
// value depends on no row or variable, decided once per binding.
class TzbSqlExprNode : public TzbSqlNode {
  ZB_CLASS(TzbSqlExprNode, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  // Runs the constant check when it has not run since the last reset.
  bool HasStaticValue(TzbSqlContext* aContext) {
    if (!FCheckedIfStatic) CheckIfStatic(aContext);
    return FHasStaticValue;
  }
  // Binding changes call it: the next question decides again.
  void ResetStaticCheck() noexcept {
    FHasStaticValue = false;
    FCheckedIfStatic = false;
  }
  bool CheckedIfStatic() const noexcept { return FCheckedIfStatic; }

  // Sets FCheckedIfStatic, decides FHasStaticValue and, for a constant
  // node, computes and keeps its value.
  virtual void CheckIfStatic(TzbSqlContext* aContext) = 0;
  virtual bool IsAggregate(bool /*aStrict*/) { return false; }
  virtual TzbSqlCPContains* GetContainsPrimary() { return nullptr; }

  // "Error in statement: Operator/operand mismatch" with aToken's place
  // when given, then " [", aText and "]".
  [[noreturn]] static void OperandMismatchError(PTokenRecord aToken, const std::string& aText);

 protected:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

// The base of the operands of a term: a value, its sign and the operator
// joining it to the value before it. The kinds (literal, column, function,
// aggregate, parenthesised condition, parameter, sub-query) derive from it;
// the base is never constant and answers False to every structure query.
class TzbSqlFac : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlFac, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  TzbSqlMulOp MulOp() const noexcept { return FMulOp; }
  void SetMulOp(TzbSqlMulOp aValue) noexcept { FMulOp = aValue; }
  PTokenRecord MulOpTok() const noexcept { return FMulOpTok; }
  void SetMulOpTok(PTokenRecord aToken) noexcept { FMulOpTok = aToken; }
  bool UnaryMinus() const noexcept { return FUnaryMinus; }
  void SetUnaryMinus(bool aValue) noexcept { FUnaryMinus = aValue; }

  // FType, computed by ComputeType when not TypeKnown.
  TzbFieldType GetType(TzbSqlContext* aContext) override {
    if (!TypeKnown) ComputeType(aContext);
    return FType;
  }
  void CheckIfStatic(TzbSqlContext*) override { FCheckedIfStatic = true; }

  // An internal assertion: only interval factors add to dates.
  virtual TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget);
  virtual TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget);
  // Sets FType and TypeKnown.
  virtual void ComputeType(TzbSqlContext* aContext) = 0;
  virtual void MatchType(TzbSqlContext*, TzbFieldType) {}
  virtual bool Simplify() { return false; }
  virtual bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) = 0;
  virtual std::string GetTitle(bool aQualified) = 0;
  // The value, its sign applied.
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  virtual bool HasFieldRef() { return false; }
  virtual bool AlterTableRef(const std::string&, const std::string&) { return false; }
  virtual bool ContainsOuterReference(TzbSqlContext*) { return false; }
  virtual bool IsColumn(std::string& /*aTableName*/, std::string& /*aColumnName*/) { return false; }
  virtual bool IsColumn(std::string& /*aDatabaseName*/, std::string& /*aTableName*/,
                        std::string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsField(TzbSqlContext*, TzbSqlFieldProxy*& /*aField*/) { return false; }
  virtual bool IsFieldFrom(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                           bool& /*aSameCase*/, bool /*aUpperLowerAccepted*/,
                           bool /*aRaiseExceptions*/) {
    return false;
  }
  virtual bool IsLocalVariable(TzbSqlContext*, std::string& /*aName*/) { return false; }
  virtual bool IsColumnRefExpr() { return false; }
  virtual bool IsIndependent() { return false; }
  virtual bool IsLiteral() { return false; }
  virtual bool IsNullLiteral() { return false; }
  virtual bool IsParameter() { return false; }
  virtual bool IsNull(TzbSqlContext* aContext) { return GetValue(aContext).IsNull(); }
  virtual bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext*) { return false; }
  // Clears TypeKnown (the folded value stays).
  virtual void Unbind() { TypeKnown = false; }
  // Qualified by aAliasName: the column names go to aQualRefList.
  virtual bool AllColumnReferencesQualified(const std::string&, TStringList&) { return false; }
  virtual bool IsCorrelatedSubquery(TzbSqlContext*) { return false; }
  // A special-function factor: True with itself.
  virtual bool IsFunction(TzbSqlContext*, TzbSqlFac*& aFuncFactor) {
    aFuncFactor = nullptr;
    return false;
  }
  // UPPER(x) called by name: True with x.
  virtual bool IsUpperExpr(TzbSqlNode*& /*aArgument*/) { return false; }

  // The node-level copy: sign and operator (not the operator's token).
  void Assign(const TzbSqlNode& aSource) override;

  Variant ConstantValue;

 protected:
  TzbSqlMulOp FMulOp = moMul;
  PTokenRecord FMulOpTok = nullptr;
  bool FUnaryMinus = false;
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;
};

// Factors joined by * and /.
class TzbSqlTerm : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlTerm, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlTerm() override;

  TzbSqlAddOp AddOp() const noexcept { return FAddOp; }
  void SetAddOp(TzbSqlAddOp aValue) noexcept { FAddOp = aValue; }
  PTokenRecord AddOpTok() const noexcept { return FAddOpTok; }
  void SetAddOpTok(PTokenRecord aToken) noexcept { FAddOpTok = aToken; }
  int32_t FactorCount() const noexcept { return static_cast<int32_t>(FactorList.size()); }
  TzbSqlFac* GetFactor(int32_t aIndex) const { return FactorList.at(static_cast<size_t>(aIndex)); }
  // Takes the factor and returns it.
  TzbSqlFac* AddFactor(std::unique_ptr<TzbSqlFac> aFactor);
  // Puts aFactor in place aIndex and frees the factor that was there.
  void ReplaceFactor(int32_t aIndex, std::unique_ptr<TzbSqlFac> aFactor);

  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsNull(TzbSqlContext* aContext);
  std::string GetTitle(bool aQualified);
  bool Simplify();
  void Unbind();
  // Adds a date-time to the term's single interval factor.
  TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget);
  TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FAddOp, Int count, the factors.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant CombineFactors(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  void ClearFactors() noexcept;

  TzbSqlAddOp FAddOp = aoPlus;
  PTokenRecord FAddOpTok = nullptr;
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;
  std::vector<TzbSqlFac*> FactorList;
};

// Terms joined by +, - and ||.
class TzbSqlSimpleExpression : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlSimpleExpression, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlSimpleExpression() override;

  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }
  int32_t TermCount() const noexcept { return static_cast<int32_t>(TermList.size()); }
  TzbSqlTerm* GetTerm(int32_t aIndex) const { return TermList.at(static_cast<size_t>(aIndex)); }
  // Takes the term and returns it.
  TzbSqlTerm* AddTerm(std::unique_ptr<TzbSqlTerm> aTerm);

  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void Validate(TzbSqlContext* aContext) { GetType(aContext); }
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  // "Incompatible locales in expression:%s" when two terms' locales do not go
  // together.
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsNull(TzbSqlContext* aContext);
  // Not the NULL literal, and typed Boolean.
  bool IsBoolean(TzbSqlContext* aContext);
  bool IsBLOBExpression(TzbSqlContext* aContext);
  // The single term's title, else "EXPR".
  std::string GetTitle(bool aQualified);
  bool Simplify();
  void Unbind();

  // The single factor of the single term, else nil.
  TzbSqlFac* SingleFactor() const;
  // The single factor's answers; False for any other shape.
  bool IsColumn(std::string& aTableName, std::string& aColumnName);
  bool IsColumn(std::string& aDatabaseName, std::string& aTableName, std::string& aColumnName);
  bool IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  // The single factor when it is a special function; else nil.
  bool IsFunction(TzbSqlContext* aContext, TzbSqlFac*& aFuncFactor);
  // UPPER(x) called by name as the single factor: True with x.
  bool IsUpperExpr(TzbSqlNode*& aArgument);
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName);
  bool ContainsOuterReference(TzbSqlContext* aContext);
  // Any factor of any term.
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsParameter();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool HasFieldRef();
  bool IsAggregateExpression(bool aStrict);
  bool IsColumnRefExpr();
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsIndependent();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  // Every factor of every term qualified by aAliasName; the names go to
  // aQualRefList up to the first factor that is not.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  bool IsPureAggregateExpression() { return IsAggregate(true); }

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int count, the terms.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant CombineTerms(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  void ClearTerms() noexcept;

  PTokenRecord FLocation = nullptr;
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;
  std::vector<TzbSqlTerm*> TermList;
};

// The left bytes then the right: a byte array contributes its bytes, any
// other value the bytes of its text in the ANSI code page.
Variant zbSqlConcatBytes(const Variant& aLeft, const Variant& aRight);

// The value expressions of IN (...) and of argument lists.
class TzbSqlSimpleExpressionList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSimpleExpressionList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSimpleExpression* GetItem(int32_t aIndex) const;
  // Every item constant; decided once.
  bool HasStaticValue(TzbSqlContext* aContext);
  // Every item constant or a single parameter.
  bool HasJustStaticsAndParms(TzbSqlContext* aContext);
  // Whether an item other than Null equals aValue by the value's own
  // equality; with aTrimItems each item's text is trimmed of blanks and
  // control characters first.
  bool ContainsValue(TzbSqlContext* aContext, const Variant& aValue, bool aTrimItems);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool Simplify();
  void Unbind();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsDeterministic(TzbSqlContext* aContext);
  // Every item's AllColumnReferencesQualified.
  bool AllColumnRefencesQualified(const std::string& aAliasName, TStringList& aQualRefList);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

 private:
  bool FCheckedIfStatic = false;
  bool FHasStaticValue = false;
};

// ---------------------------------------------------------------------------
// Aggregates
//
// COUNT, MIN, MAX, SUM, AVG, MED, STD and LIST. The SELECT's grouping run
// drives a node: CreateCounter once, then per group Update for each row,
// GetAggregateValue when the group's output row is built and ResetCounters
// after it, DeleteCounter at the end. Accumulators and the DISTINCT value
// set belong to that run, on the thread executing the statement.

enum TzbSQLAggFunction : uint8_t { agCount, agMin, agMax, agSum, agAvg, agMed, agSTD, agList };
inline constexpr int zbSqlAggFunctionCount = 8;
// "COUNT", "MIN", "MAX", "SUM", "AVG", "MED", "STD", "LIST".
extern const std::array<const char*, zbSqlAggFunctionCount> zbSqlAggFunctionNames;

// The accumulator base: counts every Add and Increment. Add is the one
// operation every accumulator has; the others raise "Not implemented"
// unless the accumulator's function provides them.
class TAggCounter : public TzbObject {
  ZB_CLASS(TAggCounter, TzbObject)

 public:
  TAggCounter() = default;
  TAggCounter(const TAggCounter&) = delete;
  TAggCounter& operator=(const TAggCounter&) = delete;

  int64_t Count() const noexcept { return FCount; }
  bool Distinct() const noexcept { return fDistinct; }
  void SetDistinct(bool aValue) noexcept { fDistinct = aValue; }

  virtual Variant GetMax();
  virtual Variant GetMin();
  virtual Variant GetSum();
  virtual Variant GetAvg();
  virtual Variant GetMed();
  virtual Variant GetSTD();
  virtual std::u16string GetList();
  virtual void Add(const Variant& aValue) = 0;
  virtual void Increment();
  // Back to empty: Count 0 and the accumulator's own state cleared.
  virtual void Reset() { FCount = 0; }

 protected:
  int64_t FCount = 0;
  bool fDistinct = false;
};

class TAggCounterCount : public TAggCounter {
  ZB_CLASS(TAggCounterCount, TAggCounter)

 public:
  void Add(const Variant& aValue) override;
  void Increment() override;
  void Reset() override;
};

// The first value, then any smaller one by the value kind's own order.
class TAggCounterMin : public TAggCounter {
  ZB_CLASS(TAggCounterMin, TAggCounter)

 public:
  Variant GetMin() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  Variant FMin;
};

class TAggCounterMax : public TAggCounter {
  ZB_CLASS(TAggCounterMax, TAggCounter)

 public:
  Variant GetMax() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  Variant FMax;
};

// Numbers add up in a double until a decimal arrives; from then on the sum
// is kept as a decimal, so a decimal sum stays exact.
class TAggCounterSum : public TAggCounter {
  ZB_CLASS(TAggCounterSum, TAggCounter)

 public:
  Variant GetSum() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 protected:
  bool FSumAsVariant = false;
  double FSum = 0;
  Variant FSumVariant = Variant::Null();
};

class TAggCounterAvg : public TAggCounterSum {
  ZB_CLASS(TAggCounterAvg, TAggCounterSum)

 public:
  Variant GetAvg() override;
};

// Keeps every number as a double; sorts once when the median is read.
class TAggCounterMed : public TAggCounter {
  ZB_CLASS(TAggCounterMed, TAggCounter)

 public:
  Variant GetMed() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  TzbDynDoubleArray Values;
};

// The median of decimals, kept and computed as decimals.
class TAggCounterMedVar : public TAggCounter {
  ZB_CLASS(TAggCounterMedVar, TAggCounter)

 public:
  Variant GetMed() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  TzbDynVariantArray Values;
};

// The sample standard deviation of doubles.
class TAggCounterStd : public TAggCounter {
  ZB_CLASS(TAggCounterStd, TAggCounter)

 public:
  Variant GetSTD() override;
  void Add(const Variant& aValue) override;
  void Reset() override;
  // Null when nothing was added.
  Variant GetMean() const;

 private:
  double FSum = 0;
  TzbDynDoubleArray Values;
};

// The sample standard deviation of decimals: the differences and squares in
// decimal arithmetic, only the root in a double.
class TAggCounterStdVar : public TAggCounter {
  ZB_CLASS(TAggCounterStdVar, TAggCounter)

 public:
  Variant GetSTD() override;
  void Add(const Variant& aValue) override;
  void Reset() override;
  Variant GetMean() const;

 private:
  Variant FSum = Variant(int32_t{0});
  TzbDynVariantArray Values;
};

// The texts joined by ", " in the order they came, or with DISTINCT sorted
// without regard to case and with case duplicates dropped.
class TAggCounterList : public TAggCounter {
  ZB_CLASS(TAggCounterList, TAggCounter)

 public:
  TAggCounterList();
  ~TAggCounterList() override;
  std::u16string GetList() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  // Created on the first text; UTF-8 entries.
  std::unique_ptr<TzbFastStringListIC> StringValues;
};

class TzbSqlAggregate : public TzbSqlNode {
  ZB_CLASS(TzbSqlAggregate, TzbSqlNode)

 public:
  explicit TzbSqlAggregate(TzbSqlNode* aParent);
  ~TzbSqlAggregate() override;

  TzbSQLAggFunction AgFunction() const noexcept { return FAgFunction; }
  void SetAgFunction(TzbSQLAggFunction aValue) noexcept { FAgFunction = aValue; }
  // Nil for COUNT(*).
  TzbSqlSimpleExpression* SimpleExpression() const noexcept { return FSimpleExpression.get(); }
  // Takes the argument, freeing the one held.
  void SetSimpleExpression(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  bool Distinct() const noexcept { return FDistinct; }
  void SetDistinct(bool aValue) noexcept { FDistinct = aValue; }
  TAggCounter* Counter() const noexcept { return FCounter.get(); }

  // The accumulator for the grouping table's column aSourceField (not
  // owned; it must stay valid until DeleteCounter).
  void CreateCounter(TzbSqlFieldProxy* aSourceField);
  // The accumulator for an expression source, typed under aContext.
  void CreateCounter(TzbSqlSimpleExpression* aSourceExpression, TzbSqlContext* aContext);
  // Ready for the next group.
  void ResetCounters();
  // Feeds the current row.
  void Update(TzbSqlContext* aContext);
  // The group's result; the integer 0 without an accumulator.
  Variant GetAggregateValue();
  // Frees the accumulator and the value set and forgets the sources.
  void DeleteCounter();
  // Appends the node to aTarget, the SELECT's list of its aggregates.
  void AddAggregate(TzbSqlNodeList& aTarget);
  // Tells aSelect that it has aggregates.
  void FlagAggregate(TzbSqlSELECT& aSelect);
  // Whether aType suits the function: SUM, AVG, MED and STD take numbers only.
  bool ValidType(TzbFieldType aType) const;

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  // The argument refers to an enclosing query: the aggregate belongs there.
  bool IsOuterAggregate(TzbSqlContext* aContext);
  // "COUNT(DISTINCT a)"; COUNT(*) is "COUNT()".
  std::string GetTitle(bool aQualified);

  bool Simplify();
  void Unbind();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsColumnRefExpr();
  // The argument's factors' answers; True without an argument.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int function, Bool DISTINCT, Bool whether an argument follows, the
  // argument.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  void NewCounter(TzbFieldType aSourceType);
  // The result type for an argument of aArgumentType.
  TzbFieldType ResultTypeOf(TzbFieldType aArgumentType) const;

  TzbSQLAggFunction FAgFunction = agCount;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExpression;
  bool FDistinct = false;
  std::unique_ptr<TAggCounter> FCounter;
  TzbSqlFieldProxy* FSourceField = nullptr;
  TzbSqlSimpleExpression* FSourceExpression = nullptr;
  std::unique_ptr<TzbSqlUniqueVariantList> ValueList;
  // The result type for the source the accumulator was made for: AVG of
  // integers reads as a truncated integer.
  TzbFieldType FSourceResultType = zbtInt64;
};

// The base of the predicates (comparison, BETWEEN, IN, LIKE, IS, EXISTS,
// UNIQUE, MATCH, CONTAINS): a Boolean value by default, never constant
// unless a predicate says so.
class TzbSqlCP : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCP, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  bool TypeChecked = false;

  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  int32_t GetSize(TzbSqlContext*) override { return 1; }
  TzbFieldType GetType(TzbSqlContext*) override { return zbtBoolean; }
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  virtual void TypeCheck(TzbSqlContext*) { TypeChecked = true; }
  // Whether the predicate relates a field of aTable to an argument (aField
  // aOperator aArgExpression), and how.
  virtual bool IsRelationTo(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                            TzbSqlRelOp& /*aOperator*/, TzbSqlNode*& /*aArgExpression*/,
                            bool& /*aSameCase*/, bool& /*aIsNullTest*/, bool /*aRaiseExceptions*/) {
    return false;
  }
  virtual bool IsRelationOnlyTo(const std::string&) { return false; }
  // An equality between a field of aTable1 (aT1Col) and one of aTable2.
  virtual bool IsSimpleRelationBetween(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlTableProxy*,
                                       TzbSqlFieldProxy*& /*aT1Col*/,
                                       TzbSqlFieldProxy*& /*aT2Col*/,
                                       bool /*aUpperLowerAccepted*/) {
    return false;
  }
  // A bare value expression without a relational operator.
  virtual bool IsPlainValue() { return false; }
  // The node's type mismatch unless aExpected is Boolean.
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  virtual bool AlterTableRef(const std::string&, const std::string&) { return false; }
  // Whether every column reference is qualified; those qualified by
  // aAliasName add their names to aQualRefList.
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) = 0;
  virtual void Clear() = 0;
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;
  virtual std::string GetTitle(bool aQualified) = 0;
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) { return nullptr; }
  // Null for an unknown truth.
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  virtual bool IsBoolean(TzbSqlContext*) { return true; }
  virtual bool IsConstantFilterOn(const std::string&) { return false; }
  virtual bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }
  virtual bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*, std::string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsFieldFrom(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                           bool& /*aSameCase*/) {
    return false;
  }
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext) = 0;
  virtual bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) = 0;
  virtual bool IsLocalVariable(TzbSqlContext*, std::string&) { return false; }
  virtual bool IsNonNullFilterOn(const std::string&) { return false; }
  virtual bool IsValidFilterStatement() = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* aContext) = 0;
  virtual bool RequiresTableScan() { return false; }
  virtual bool Simplify() = 0;
  virtual void Unbind() {}
  virtual void Validate(TzbSqlContext* aContext) = 0;

  // Raises "Type mismatch (%s <> %s) when comparing %s" when the types do
  // not compare, under the session options of the node's database.
  void CheckComparable(TzbFieldType aFirstType, TzbFieldType aSecondType,
                       const std::string& aText) const;
};

// ---------------------------------------------------------------------------
// Comparison, quantified comparison, BETWEEN and IN
// (zbsqlCondExpComparison.cpp, zbsqlCondExpBetweenIn.cpp)
//
// Three-valued throughout: a Null operand makes a comparison unknown (Null),
// also against the literal NULL; ALL, ANY and IN over a sub-query or list
// follow the standard's answers, whatever the order of the rows.

// The operators' texts: "", "=", "<=", "<", ">", ">=", "<>", "%", "%%",
// "IN", "NOTIN".
extern const std::array<const char*, zbSqlRelOpCount> zbSqlRelOpSymbols;

// ALL, or ANY / SOME, over a sub-query.
class TzbSqlAllOrAnyClause : public TzbSqlNode {
  ZB_CLASS(TzbSqlAllOrAnyClause, TzbSqlNode)

 public:
  // Out of line, as the SELECT is not complete here.
  explicit TzbSqlAllOrAnyClause(TzbSqlNode* aParent);
  ~TzbSqlAllOrAnyClause() override;

  TzbSqlSELECT* SubQuery() const noexcept { return FSubQuery.get(); }
  // Takes the sub-query and makes the clause its parent.
  void SetSubQuery(std::unique_ptr<TzbSqlSELECT> aSubQuery);
  bool All() const noexcept { return FAll; }
  void SetAll(bool aValue) noexcept { FAll = aValue; }

  // aValue aOperator ALL / ANY (the sub-query): True, False or Null.
  Variant CheckValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool Simplify();
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Bool FAll, the sub-query.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " ALL (" or " ANY (" (SOME is written ANY), the sub-query's text, ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSELECT> FSubQuery;
  bool FAll = false;
};

// How a comparison that simplification made out of a NOT answers. The
// comparison keeps the shape key ranges use, and its answer stays that of
// the NOT it replaced for every pair of values: the inverse operator alone
// differs for values that cannot be ordered (a NaN is neither less than
// nor at least 1) and for a Boolean against a 64-bit integer, which = and
// <> compare by different rules; and flag = FALSE alone differs from NOT
// flag for an integer other than 0 and 1, or a value of any other type.
enum TzbSqlNotFold : uint8_t {
  nfNone,     // the comparison as written
  nfInverse,  // NOT (a inverse-operator b): NOT a >= 1 folded to a < 1
  nfTruth,    // NOT of the left value's truth: NOT flag rewritten to flag = FALSE
};
constexpr int32_t zbSqlNotFoldCount = 3;

// A bare value (roNone), a comparison of two values, or a quantified
// comparison of a value with an ALL / ANY clause.
class TzbSqlCPSimple : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPSimple, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPSimple() override;

  TzbSqlSimpleExpression* SimpleExp1() const noexcept { return FSimpleExp1.get(); }
  TzbSqlSimpleExpression* SimpleExp2() const noexcept { return FSimpleExp2.get(); }
  TzbSqlAllOrAnyClause* AllOrAnyClause() const noexcept { return FAllOrAnyClause.get(); }
  // Each takes the node and makes the predicate its parent.
  void SetSimpleExp1(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleExp2(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetAllOrAnyClause(std::unique_ptr<TzbSqlAllOrAnyClause> aClause);
  TzbSqlRelOp RelOp() const noexcept { return FRelOp; }
  void SetRelOp(TzbSqlRelOp aValue) noexcept { FRelOp = aValue; }
  PTokenRecord RelOpTok() const noexcept { return FRelOpTok; }
  void SetRelOpTok(PTokenRecord aToken) noexcept { FRelOpTok = aToken; }
  TzbSqlNotFold NotFold() const noexcept { return FNotFold; }
  void SetNotFold(TzbSqlNotFold aValue) noexcept { FNotFold = aValue; }
  bool HasNativeComparer() const noexcept { return NativeComparer != nullptr; }

  // " at line %d, pos %d" of the operator (or of the enclosing factor or
  // term, which is then kept); empty without a token.
  std::string RelopLoc();
  // a = b between columns: MasterTable.ColumnName on one side, the other
  // side's column name in aCorrelatedColumn.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  // a = b between columns, exactly one of them qualified by aDetailTable.
  bool IsCorrelationTo(const std::string& aDetailTable);
  // a = b between a field of aTable1 and a field of aTable2 (either way
  // round); the fields in aT1Col and aT2Col.
  bool IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                               TzbSqlTableProxy* aTable2, TzbSqlFieldProxy*& aT1Col,
                               TzbSqlFieldProxy*& aT2Col, bool aUpperLowerAccepted) override;

  // Bare value: the value's type; otherwise Boolean.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  // Checks the operands' types and locales, takes the trimming rules,
  // folds a constant and chooses a native comparer.
  void TypeCheck(TzbSqlContext* aContext) override;
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::string& aTableName) override;
  bool IsPlainValue() override { return FRelOp == roNone; }
  // The left expression's and the right one's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool aQualified) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  // Boolean or Null for a comparison; a bare value's own value.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsBoolean(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(const std::string& aTableName) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName) override;
  bool IsNonNullFilterOn(const std::string& aTableName) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // 2 for a folded NOT, whose record adds the fold; 1 otherwise, which
  // older readers know.
  int32_t StreamVersion() const override;
  // Node left; Int operator; Int 1 and Node right, or Int 0; Int 1 and Node
  // clause, or Int 0; from version 2 Int fold.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The left text; with an operator a blank, the operator and the clause's
  // or the right operand's text: " a >= 3". A fold has no SQL text of its
  // own and is not printed.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The folded value (Null included).
  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void TakeLocales(TzbSqlContext* aContext);
  bool HasComparison() const noexcept { return FRelOp != roNone && !FAllOrAnyClause; }

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp1;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp2;
  std::unique_ptr<TzbSqlNativeComparer> NativeComparer;
  TzbSqlRelOp FRelOp = roNone;
  std::unique_ptr<TzbSqlAllOrAnyClause> FAllOrAnyClause;
  PTokenRecord FRelOpTok = nullptr;
  TzbSqlNotFold FNotFold = nfNone;
  // Taken by the type check, again after an unbind (the descriptors belong
  // to the bound operands).
  TzbLocaleDescriptor* FLocale1 = nullptr;
  TzbLocaleDescriptor* FLocale2 = nullptr;
  bool fLocalesTaken = false;
  bool FPad1 = false;
  bool FPad2 = false;
};

// value [NOT] BETWEEN low AND high: the conjunction value >= low AND value
// <= high under the comparison rules of the two comparisons it splits into,
// so 7 BETWEEN NULL AND 5 is False and 3 BETWEEN NULL AND 5 Null.
class TzbSqlCPBetween : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPBetween, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPBetween() override;

  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  TzbSqlSimpleExpression* SimpleLow() const noexcept { return FSimpleLow.get(); }
  TzbSqlSimpleExpression* SimpleHigh() const noexcept { return FSimpleHigh.get(); }
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleLow(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleHigh(std::unique_ptr<TzbSqlSimpleExpression> aExpression);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  void TypeCheck(TzbSqlContext* aContext) override;
  // All three expressions'.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "BETWEEN"; }
  // True, False or Null; folded constants too.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Bool negated; Node tested value; Node low; Node high.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The folded value: True, False or Null.
  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void TakeLocales(TzbSqlContext* aContext);

  bool FNegated = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleHigh;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleLow;
  // The comparison rules of the two halves, taken by the type check.
  TzbLocaleDescriptor* FLocale = nullptr;
  TzbLocaleDescriptor* FLocaleLow = nullptr;
  TzbLocaleDescriptor* FLocaleHigh = nullptr;
  bool fLocalesTaken = false;
  // Trimming of the tested value and the bound, in each half.
  bool FPadLow1 = false;
  bool FPadLow2 = false;
  bool FPadHigh1 = false;
  bool FPadHigh2 = false;
};

// The right side of IN: a list or a sub-query, maybe negated.
class TzbSqlIn : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlIn, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }

  // Sets aOperator to roInList and answers whether the side can drive an
  // index (aArgExpression: the list, or the SELECT).
  virtual bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator,
                            TzbSqlNode*& aArgExpression, bool& aIsNullTest) = 0;
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) = 0;
  virtual TzbFieldType GetElementType(TzbSqlContext* aContext) = 0;
  // aTestValue IN (...), negated for NOT IN: True, False or Null. With
  // aPadSpace text loses its leading and trailing blanks before it compares.
  virtual Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue,
                            bool aPadSpace) = 0;
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext) = 0;
  virtual bool IsValidFilterStatement() = 0;
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* aContext) = 0;
  virtual bool RequiresTableScan() = 0;
  virtual bool Simplify() = 0;
  virtual void Unbind() = 0;

  // Bool negated (the kinds add their child).
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;

 protected:
  bool FNegated = false;
};

// IN (value, ...).
class TzbSqlInSimple : public TzbSqlIn {
  ZB_CLASS(TzbSqlInSimple, TzbSqlIn)

 public:
  using TzbSqlIn::TzbSqlIn;
  ~TzbSqlInSimple() override;

  TzbSqlSimpleExpressionList* List() const noexcept { return FSimpleExp.get(); }
  void SetList(std::unique_ptr<TzbSqlSimpleExpressionList> aList);

  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetElementType(TzbSqlContext* aContext) override;
  // The items are evaluated anew on every call, in order, until one equals.
  Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue, bool aPadSpace) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsValidFilterStatement() override { return true; }
  // Every item's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return false; }
  bool Simplify() override;
  void Unbind() override;
  bool IsDeterministic(TzbSqlContext* aContext);
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " NOT" when negated, " IN (", the items joined by ", ", ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSimpleExpressionList> FSimpleExp;
};

// IN (sub-query).
class TzbSqlInSub : public TzbSqlIn {
  ZB_CLASS(TzbSqlInSub, TzbSqlIn)

 public:
  explicit TzbSqlInSub(TzbSqlNode* aParent);
  ~TzbSqlInSub() override;

  TzbSqlSELECT* SubQuery() const noexcept { return FSubQuery.get(); }
  void SetSubQuery(std::unique_ptr<TzbSqlSELECT> aSubQuery);

  // Set while an IN range reads the rows of the sub-query's values: every
  // row read then holds.
  bool FAlwaysTrue = false;

  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetElementType(TzbSqlContext* aContext) override;
  Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue, bool aPadSpace) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  // Not correlated, and without a WHERE or with one that is a valid filter
  // itself; False when binding fails.
  bool IsValidFilterStatement() override;
  // The SELECT's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool Simplify() override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " NOT" when negated, " IN (", the sub-query's text, ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSELECT> FSubQuery;
  std::unique_ptr<TzbSqlContext> fContext;
};

// value [NOT] IN (list or sub-query).
class TzbSqlCPIn : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPIn, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPIn() override;

  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  TzbSqlIn* InClause() const noexcept { return FInClause.get(); }
  void SetInClause(std::unique_ptr<TzbSqlIn> aClause);

  // No clause, or a constant one.
  virtual bool IsIndependent(TzbSqlContext* aContext);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  // The tested value's type against the element type.
  void TypeCheck(TzbSqlContext* aContext) override;
  // An IN over a field of aTable: the clause's relation (roInList).
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::string& aTableName) override;
  // The clause's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "COND"; }
  // True, False or Null.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Node clause, then Node tested value.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The tested value's text, then the clause's.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The folded value: True, False or Null.
  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlIn> FInClause;
};

class TzbSqlCondTerm;

// --- Condition simplification (zbsqlCondExpSimplify.cpp) -------------------
//
// What the owner of a WHERE, ON or HAVING condition passes when it asks that
// condition to simplify. Such a condition only accepts a row (True) or
// rejects it (False and Unknown alike), so the derivation of comparisons may
// turn an Unknown term into a False one there. Everywhere else (CHECK, which
// passes on Unknown; IF, WHILE, CASE; a condition under NOT or used as a
// value) none is passed and every rule keeps the three-valued answer.
struct TzbSqlRowFilter {
  // The aliases of the owning SELECT's automatic filter tables, whose
  // columns derivation leaves alone; compared without regard to case, an
  // empty alias standing for an empty table name.
  std::vector<std::string> AutoFilterAliases;
};

// An optional NOT over one predicate.
class TzbSqlCondFactor : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondFactor, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondFactor() override;

  bool UnaryNot() const noexcept { return FUnaryNot; }
  void SetUnaryNot(bool aValue) noexcept { FUnaryNot = aValue; }
  TzbSqlCP* CondPrimary() const noexcept { return FCondPrimary.get(); }
  // Takes the predicate, freeing the one held.
  void SetCondPrimary(std::unique_ptr<TzbSqlCP> aPrimary);
  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }

  // The known value first, then the folded value, then the predicate: Null
  // is tsbUnknown with or without NOT.
  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  // Folded, or the predicate's value without NOT; else the truth as a
  // Boolean, Null when unknown.
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();
  bool IsConstantFilterOn(const std::string& aTableName);
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  // False also when the predicate raises.
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  // The predicate's relation, withdrawn when its argument expression
  // depends on aTable itself; NOT inverts the operator.
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions);
  bool IsNonNullFilterOn(const std::string& aTableName);
  bool IsRelationOnlyTo(const std::string& aTableName);
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName);
  void ClearPrimary();
  // The comparison's join equality; never under NOT, which relates no row
  // pair by that equality.
  bool IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                               TzbSqlTableProxy* aTable2, TzbSqlFieldProxy*& aT1Col,
                               TzbSqlFieldProxy*& aT2Col, bool aUpperLowerAccepted);
  // The comparison's answers (see TzbSqlCPSimple); the first form never
  // under NOT, for the same reason.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  bool IsCorrelationTo(const std::string& aDetailTable);
  // Whether the factor is "column IN (SELECT ...)" over a column of the
  // master table, with a sub-query on one table that is correlated to the
  // master (through its WHERE) or selects one plain column; the SELECT
  // rewrites such an IN. Fills the out-arguments only when True.
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);

  // The constant check, when it has not run yet.
  void CheckIfStatic2(TzbSqlContext* aContext);
  // Set the known value and bring the term's up to date.
  void SetAlwaysTrue();
  void SetAlwaysFalse();
  void SetUnknown();
  TzbSqlKnownValue KnownValue() const noexcept { return cfKnownValue; }

  // One rewriting step (parentheses, NOT folded into a comparison, else the
  // predicate's own); True when the factor changed.
  bool Simplify();

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  // "Negating the result of a CONTAINS phrases is currently not supported"
  // for a negated full-text predicate.
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // 2 for a derived factor, whose record adds the columns it went
  // through; 1 otherwise, which older readers know.
  int32_t StreamVersion() const override;
  // Int 1 when negated else 0, then the predicate; any other stored
  // integer reads as not negated. From version 2 a count and the
  // DerivedVia expressions.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  Variant ConstantValueVar;
  // The join level from which the factor can be evaluated.
  int32_t EvalLevel = 0;
  // For a comparison derived from column equalities (p = q and q op x give
  // p op x): the columns q it went through. It follows from its sources
  // only where = is transitive, that is when every q compares with p
  // exactly (both integers, both Boolean, or text of one type and locale);
  // elsewhere (Doubles within the tolerance, CHAR against VARCHAR) it
  // refuses no row and bounds no index range. Copied and streamed, not
  // compared. DerivationState caches the answer per binding (-1 unknown).
  std::vector<std::unique_ptr<TzbSqlSimpleExpression>> DerivedVia;
  int8_t DerivationState = -1;
  bool DerivationHolds(TzbSqlContext* aContext);

 private:
  TzbSqlTriStateBool Truth(TzbSqlContext* aContext);
  void SetKnownValue(TzbSqlKnownValue aValue);

  bool FUnaryNot = false;
  std::unique_ptr<TzbSqlCP> FCondPrimary;
  TzbSqlKnownValue cfKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

using TzbSqlCondFactorArray = std::vector<TzbSqlCondFactor*>;

// Factors joined by AND: False when a factor is False, else Unknown when
// one is Unknown, else True. Evaluation stops at the first False factor.
class TzbSqlCondTerm : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondTerm, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondTerm() override;

  int32_t CondFactorCount() const noexcept { return static_cast<int32_t>(fCondFactorList.size()); }
  TzbSqlCondFactor* GetCondFactor(int32_t aIndex) const {
    return fCondFactorList.at(static_cast<size_t>(aIndex));
  }
  TzbSqlCondFactor* AddCondFactor(std::unique_ptr<TzbSqlCondFactor> aFactor);
  TzbSqlCondFactor* InsertCondFactor(int32_t aIndex, std::unique_ptr<TzbSqlCondFactor> aFactor);
  // Frees the factor.
  void DeleteCondFactor(int32_t aIndex);
  // Takes aFactor out of the term and hands it to the caller; "Factor not
  // found" when it is not in the term.
  std::unique_ptr<TzbSqlCondFactor> RemoveFactor(TzbSqlCondFactor* aFactor);
  void ClearFactors() noexcept;
  const std::vector<TzbSqlCondFactor*>& CondFactorList() const noexcept { return fCondFactorList; }
  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }

  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  // Over the factors whose EvalLevel is at least aLevel only.
  TzbSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();
  // Appends every factor that is a constant filter on aAliasName.
  bool HasFiltersOn(const std::string& aAliasName, TzbSqlCondFactorArray& aCondFactors);
  // Each factor's EvalLevel: the lowest index of the join's ranges
  // (aRangeTables, the ranges' tables in index order) whose table it
  // depends on, or the range count when none. The join positions the last
  // range first, so a factor is tested as soon as its tables are read.
  void SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables);
  // The factors that relate only the table known as aAliasName, or as
  // aTableName without an alias, in aList (not owned); True when any.
  bool GetOneSidedFactors(const std::string& aAliasName, const std::string& aTableName,
                          TzbSqlCondFactorArray& aList);
  // Only with exactly one factor: its answer.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  // The first factor that answers True.
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);
  // The factors' common known value, kvUnknown when they differ.
  void UpdateKnownValue();
  TzbSqlKnownValue KnownValue() const noexcept { return ctKnownValue; }

  // One rewriting step; True when the term changed. aRowFilter is given
  // only for the terms of a WHERE, ON or HAVING condition itself, and only
  // then are comparisons derived.
  bool Simplify(const TzbSqlRowFilter* aRowFilter = nullptr);
  // Appends the comparisons that follow from the term's column equalities
  // (one step of the closure); True when it appended any.
  bool DeriveRelations(const TzbSqlRowFilter& aRowFilter);
  // The term belongs to a SELECT's condition and aTableName is one of its
  // automatic filter tables.
  bool IsAutoFilterTable(const std::string& aTableName, const TzbSqlRowFilter& aRowFilter);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int count, the factors.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  Variant ConstantValueVar;
  // A row-range list the row builder may attach to the term, freed with it
  // by the routine attached with it (the list's unit sits above this one).
  // Not copied, compared or streamed.
  std::unique_ptr<TzbSqlRowRangeList, void (*)(TzbSqlRowRangeList*)> OrderedSources{nullptr,
                                                                                    nullptr};

 private:
  TzbSqlTriStateBool Combine(TzbSqlContext* aContext, int32_t aLevel);

  std::vector<TzbSqlCondFactor*> fCondFactorList;
  TzbSqlKnownValue ctKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

// Terms joined by OR: True when a term is True, else Unknown when one is
// Unknown, else False. Evaluation stops at the first True term.
class TzbSqlCondExp : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondExp, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondExp() override;

  int32_t CondTermCount() const noexcept { return static_cast<int32_t>(CondTermList.size()); }
  TzbSqlCondTerm* GetCondTerm(int32_t aIndex) const {
    return CondTermList.at(static_cast<size_t>(aIndex));
  }
  TzbSqlCondTerm* AddCondTerm(std::unique_ptr<TzbSqlCondTerm> aTerm);
  // Puts aValue in place aIndex; the term that was there is not freed.
  void SetCondTerm(int32_t aIndex, TzbSqlCondTerm* aValue);
  void ClearTerms() noexcept;
  // Every term's SetLevelDep.
  void SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables);
  // The first term's answer; False without terms.
  bool GetOneSidedFactors(const std::string& aAliasName, const std::string& aTableName,
                          TzbSqlCondFactorArray& aList);
  // Only with exactly one term: its answer.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);

  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  TzbSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int count, the terms.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // One rewriting step; True when the condition changed. The owner of a
  // WHERE, ON or HAVING condition passes aRowFilter (see TzbSqlRowFilter);
  // a condition of more than 30 terms, or with a CONTAINS predicate, is left
  // as written.
  bool Simplify(const TzbSqlRowFilter* aRowFilter = nullptr);

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  Variant ConstantValueVar;

 private:
  TzbSqlTriStateBool Combine(TzbSqlContext* aContext, int32_t aLevel);

  bool RemoveDuplicateTerms();
  bool UnwrapOrDistributeTerm(int32_t aIndex);
  bool AbsorbTerm();

  std::vector<TzbSqlCondTerm*> CondTermList;
};

// ---------------------------------------------------------------------------
// Factors
//
// Each kind wraps one child (a literal, a field reference, a special
// function, a parenthesised condition, a sub-query) and forwards most
// questions to it, adding the sign, constant folding and a few rules of its
// own; the parameter factor has no child. Node payload of every kind: Int
// FMulOp, Bool FUnaryMinus, the child; a parameter cannot be streamed.

// The base of the special functions (CASE, CAST, COALESCE, SUBSTRING, ...):
// never constant unless a subclass decides so; no size, no decimals.
class TzbSqlSimpleFunc : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlSimpleFunc, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  virtual std::string GetTitle(bool aQualified) = 0;
  virtual bool IsFieldFrom(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/) {
    return false;
  }
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* aContext) = 0;
  virtual bool Simplify() { return false; }
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) = 0;
  virtual bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) { return nullptr; }
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  virtual bool IsIndependent() { return true; }
  virtual bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) = 0;
  virtual void Unbind() {}

  int32_t GetSize(TzbSqlContext*) override { return 0; }
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  void CheckIfStatic(TzbSqlContext*) override {}
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// ---------------------------------------------------------------------------
// The string functions known by keyword (zbsqlCondExpString.cpp), EXTRACT
// and SYSTEM_ROW# (zbsqlCondExpExtract.cpp)
//
// Text is UTF-16; positions and lengths count code units. A byte array
// where text is expected is read one character per byte. Each node types
// itself once until Unbind and folds itself once when all its arguments are
// constant.

// USING OCTETS counts bytes; USING CHARACTERS and no USING count characters.
enum TzbSqlCharLenResultUnit : uint8_t { clruCharCount, clruBytes };
enum TzbSqlDirection : uint8_t { dirLeft, dirRight };
enum TzbSqlLTB : uint8_t { ltbBoth, ltbLeading, ltbTrailing };

// POSITION(Arg1 IN Arg2 [USING ...]): Int32, 0 when either side is Null.
class TzbSqlsfPosition : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfPosition, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfPosition() override;

  // The text searched for.
  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  // The text searched in.
  TzbSqlSimpleExpression* Arg2() const noexcept { return FArg2.get(); }
  void SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlCharLenResultUnit ResultUnit() const noexcept { return FResultUnit; }
  void SetResultUnit(TzbSqlCharLenResultUnit aValue) noexcept { FResultUnit = aValue; }

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Only Int32.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "POSITION"; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg1, Bool + Arg2, Int ResultUnit.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The unit is not written.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  std::unique_ptr<TzbSqlSimpleExpression> FArg2;
  TzbSqlCharLenResultUnit FResultUnit = clruCharCount;
  bool TypeKnown = false;
  TzbFieldType FType = zbtInt32;
};

// SUBSTRING(Arg1 FROM Arg2 [FOR Arg3] [USING ...]): typed, sized and
// localised like Arg1; the value is a wide string. The direction fields are
// carried, compared, written and stored but do not change the value.
class TzbSqlsfSubString : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfSubString, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfSubString() override;

  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  // The start position.
  TzbSqlSimpleExpression* Arg2() const noexcept { return FArg2.get(); }
  void SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  // The length; nil without FOR.
  TzbSqlSimpleExpression* Arg3() const noexcept { return FArg3.get(); }
  void SetArg3(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlCharLenResultUnit PositionUnits() const noexcept { return FPositionUnits; }
  void SetPositionUnits(TzbSqlCharLenResultUnit aValue) noexcept { FPositionUnits = aValue; }
  TzbSqlDirection FromDirection() const noexcept { return FFromDirection; }
  void SetFromDirection(TzbSqlDirection aValue) noexcept { FFromDirection = aValue; }
  bool Arg3IsTo() const noexcept { return FArg3IsTo; }
  void SetArg3IsTo(bool aValue) noexcept { FArg3IsTo = aValue; }
  TzbSqlDirection ToDirection() const noexcept { return FToDirection; }
  void SetToDirection(TzbSqlDirection aValue) noexcept { FToDirection = aValue; }

  // 2 when a direction field is in use, else 1.
  int32_t StreamVersion() const override;
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // The character and BLOB types.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "SUBSTRING"; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg1, Arg2, Bool + Arg3, Int PositionUnits; from version 2 also Int
  // FromDirection, Bool Arg3IsTo, Int ToDirection.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  std::unique_ptr<TzbSqlSimpleExpression> FArg2;
  std::unique_ptr<TzbSqlSimpleExpression> FArg3;
  TzbSqlCharLenResultUnit FPositionUnits = clruCharCount;
  TzbSqlDirection FFromDirection = dirLeft;
  bool FArg3IsTo = false;
  TzbSqlDirection FToDirection = dirLeft;
  bool TypeKnown = false;
  TzbFieldType FType = zbtWideString;
};

// TRIM([LEADING | TRAILING | BOTH] [Arg1] [FROM Arg2]): Arg1 is the trim
// character when Arg2 is present, else the source. TRIM(side FROM s) is
// built as Arg1 = s without Arg2, which means the same and stores alike.
class TzbSqlsfTrim : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfTrim, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfTrim() override;

  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlSimpleExpression* Arg2() const noexcept { return FArg2.get(); }
  void SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlLTB LTB() const noexcept { return FLTB; }
  void SetLTB(TzbSqlLTB aValue) noexcept { FLTB = aValue; }

  // With both arguments the trim character must be a Char or WideChar, or
  // a NullString or WideString whose value has exactly one character now.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  // An empty trim character at evaluation is refused like a wrong one.
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // The character and BLOB types.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "TRIM"; }
  bool IsAggregate(bool aStrict) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg1, Bool + Arg2, Int LTB. A node holding only Arg2 is written as its
  // equivalent with only Arg1; a node without either
  // writes an absent node there and reads back as a TRIM without arguments.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  [[noreturn]] void TrimCharError() const;

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  std::unique_ptr<TzbSqlSimpleExpression> FArg2;
  TzbSqlLTB FLTB = ltbBoth;
  bool TypeKnown = false;
  TzbFieldType FType = zbtWideString;
};

// CHAR_LENGTH(Arg [USING ...]): Int32; Null for a Null argument.
class TzbSqlsfCharLen : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCharLen, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfCharLen() override;

  TzbSqlSimpleExpression* Arg() const noexcept { return FArg1.get(); }
  void SetArg(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlCharLenResultUnit ResultUnit() const noexcept { return FResultUnit; }
  void SetResultUnit(TzbSqlCharLenResultUnit aValue) noexcept { FResultUnit = aValue; }

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Only the node's own type.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "CHARACTER_LENGTH"; }
  bool IsAggregate(bool aStrict) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg, Int ResultUnit.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  TzbSqlCharLenResultUnit FResultUnit = clruCharCount;
  bool TypeKnown = false;
  TzbFieldType FType = zbtInt32;
};

// OCTET_LENGTH(Arg): Int32, two bytes a character for the wide types only;
// Null for a Null argument.
class TzbSqlsfOctetLen : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfOctetLen, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfOctetLen() override;

  TzbSqlSimpleExpression* Arg() const noexcept { return FArg1.get(); }
  void SetArg(std::unique_ptr<TzbSqlSimpleExpression> aArg);

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Only the node's own type.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "OCTET_LENGTH"; }
  bool IsAggregate(bool aStrict) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  bool TypeKnown = false;
  TzbFieldType FType = zbtInt32;
};

// EXTRACT(XDef FROM Arg1): the year, month, day, hour or minute as a 16-bit
// unsigned value typed Int32, or the seconds with their milliseconds as a
// Double; Null for a Null argument.
class TzbSqlsfExtract : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfExtract, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfExtract() override;

  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aArg);
  TzbSqlIntervalDef XDef() const noexcept { return FXDef; }
  void SetXDef(TzbSqlIntervalDef aValue) noexcept { FXDef = aValue; }

  // The argument must match DateTime.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // The numeric types.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "EXTRACT"; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Arg1, Int XDef.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  TzbSqlIntervalDef FXDef = iYear;
  bool TypeKnown = false;
  TzbFieldType FType = zbtInt32;
};

// SYSTEM_ROW#: a placeholder, Word32 and always Null, that the SELECT
// replaces by row numbers when it is the first column of the result.
class TzbSqlsfSystemRow : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfSystemRow, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;

  TzbFieldType GetType(TzbSqlContext*) override { return zbtWord32; }
  Variant GetValue(TzbSqlContext*) override { return Variant::Null(); }
  // Constant, without a folded value of its own.
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = true;
  }
  // Only Word32.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  std::string GetTitle(bool) override { return "SYSTEM_ROW#"; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool RefersToContextVars(TzbSqlContext*) override { return false; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // Every SYSTEM_ROW# equals every other.
  bool Equals(const TzbSqlNode* aNode) const override;
  // No payload.
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " SYSTEM_ROW#"; }
};

// What the kinds with a child share: the child, the sign applied to its
// value, folding, typing, copying, text and stream.
class TzbSqlChildFac : public TzbSqlFac {
  ZB_CLASS(TzbSqlChildFac, TzbSqlFac)

 public:
  using TzbSqlFac::TzbSqlFac;
  ~TzbSqlChildFac() override;

  TzbSqlNode* Child() const noexcept { return FChild.get(); }
  // Takes the child (of the kind's class) and makes the factor its parent.
  void SetChild(std::unique_ptr<TzbSqlNode> aChild);

  // The folded value, else the child's value with the sign applied.
  Variant GetValue(TzbSqlContext* aContext) override;
  // The child's type; a minus sign before a non-number is refused.
  void ComputeType(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The value with the sign applied (Null and Empty stay).
  Variant ApplySign(const Variant& aValue) const;

 protected:
  // The child's own value, without the sign.
  virtual Variant ChildValue(TzbSqlContext* aContext) = 0;
  // Whether the child reports a constant value; False by default.
  virtual bool ChildIsConstant(TzbSqlContext*) { return false; }
  virtual void UnbindChild() {}
  // The child record of the stream, checked for the kind's class.
  virtual std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) = 0;
  // " (" child ")" instead of the child's bare text.
  virtual bool Parenthesised() const { return false; }

  std::unique_ptr<TzbSqlNode> FChild;
};

// A literal, NULL included.
class TzbSqlFacLit : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacLit, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlLiteral* Literal() const noexcept { return static_cast<TzbSqlLiteral*>(FChild.get()); }

  TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) override;
  TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "LIT"; }
  bool IsAggregate(bool aStrict) override { return !aStrict; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool IsLiteral() override { return true; }
  bool IsNullLiteral() override;
  bool IsNull(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  // Every literal but the interval literal, which has no value of its own.
  bool ChildIsConstant(TzbSqlContext*) override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// A column, local variable, outer column or function called by name.
class TzbSqlFacColumn : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacColumn, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlFieldRef* FieldRef() const noexcept { return static_cast<TzbSqlFieldRef*>(FChild.get()); }

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool HasFieldRef() override { return FChild != nullptr; }
  bool IsColumnRefExpr() override;
  // Names and renaming only for a reference that is no function call.
  bool IsColumn(std::string& aTableName, std::string& aColumnName) override;
  bool IsColumn(std::string& aDatabaseName, std::string& aTableName,
                std::string& aColumnName) override;
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName) override;
  // A bound column without a minus sign.
  bool IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) override;
  bool IsNull(TzbSqlContext* aContext) override;
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName) override;
  bool IsUpperExpr(TzbSqlNode*& aArgument) override;
  bool ContainsOuterReference(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName,
                                    TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;

 private:
  bool IsCall() const;
};

// A special function.
class TzbSqlFacFunc : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacFunc, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlSimpleFunc* ScalarFunc() const noexcept {
    return static_cast<TzbSqlSimpleFunc*>(FChild.get());
  }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool Simplify() override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsIndependent() override;
  bool IsFunction(TzbSqlContext*, TzbSqlFac*& aFuncFactor) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  bool ChildIsConstant(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// An aggregate: the current group's result, read through the aggregate.
class TzbSqlFacAgg : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacAgg, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlAggregate* Aggregate() const noexcept { return static_cast<TzbSqlAggregate*>(FChild.get()); }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool Simplify() override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool) override { return true; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool IsColumnRefExpr() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName,
                                    TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// "(" condition ")".
class TzbSqlFacCond : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacCond, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlCondExp* CondExp() const noexcept { return static_cast<TzbSqlCondExp*>(FChild.get()); }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  // The condition's, as a value: nothing is derived.
  bool Simplify() override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  bool ChildIsConstant(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
  bool Parenthesised() const override { return true; }
};

// The one-row rule of a scalar sub-query, for the query that runs it:
// aFirstColumn holds the first column of the first rows read (two at most
// are needed). No row gives Null; a second row raises "Scalar sub-query
// expected:" naming the query and both values; more than one visible column
// then raises "Single-value query expected:".
Variant zbSqlSingleQueryValue(const std::string& aQueryText, const std::vector<Variant>& aFirstColumn,
                              int32_t aVisibleColumns);

// "(" query ")": the query's single value (its EvaluateFirst, which keeps
// the one-row rule), never constant.
class TzbSqlFacSub : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacSub, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlRootNode* SubQuery() const noexcept { return static_cast<TzbSqlRootNode*>(FChild.get()); }

  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return nullptr; }
  std::string GetTitle(bool) override { return "SUB"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool Simplify() override;
  // The query's answers: correlated with the outer query, or reading
  // aTable's current row.
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
  bool Parenthesised() const override { return true; }
};

// "?" or ":name": numbered from 0 in the order created across the batch.
// The value is read from the batch's parameter list at each evaluation.
class TzbSqlFacParm : public TzbSqlFac {
  ZB_CLASS(TzbSqlFacParm, TzbSqlFac)

 public:
  // Takes the batch's next number.
  explicit TzbSqlFacParm(TzbSqlNode* aParent);

  int32_t ParmIndex() const noexcept { return FParmIndex; }

  // Interval while the type is not known yet; "No parameter values
  // specified for query. ..." without a batch that has parameters. A BLOB
  // parameter whose bytes carry the "zbenv" envelope takes the envelope's
  // type (and, for ShortString, its text as the value); a damaged envelope
  // raises 15498.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void ComputeType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  Variant GetValue(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "PARAM"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool IsParameter() override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }
  // The own type and value reference stay.
  void Unbind() override { TypeKnown = false; }

  void Assign(const TzbSqlNode& aSource) override;
  // The copy keeps the number and takes none of the batch's.
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // ":-style parameter references cannot be streamed".
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " ? /* n */" before values are known, else the value as SQL text.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }

 private:
  struct TNoNumber {};
  TzbSqlFacParm(TzbSqlNode* aParent, TNoNumber) : TzbSqlFac(aParent) {}
  void ReadEnvelope(const std::vector<uint8_t>& aBytes);

  int32_t FParmIndex = 0;
  Variant* FValuePtr = nullptr;
  TzbFieldType FParmType = zbtInterval;
  bool FParmTypeKnown = false;
};

// ---------------------------------------------------------------------------
// LIKE and its compiled patterns

// One literal piece of a pattern between two "%" wildcards.
struct TzbSqlFloatPattern {
  std::u16string Pattern;
  // Empty when the piece holds no "_" wildcard; else as long as Pattern,
  // "_" where any one unit matches.
  std::u16string Mask;
};

// A LIKE pattern compiled once into a literal lead (before the first "%"),
// a literal trail (after the last "%") and the pieces between, each with a
// mask when it holds "_". Matching compares code units; with aIgnoreCase
// the pattern and every text are upper-cased in their locales first. The
// pattern belongs to one predicate on one thread.
class TzbSqlLikePattern {
 public:
  // aEscape: only its first unit counts (upper-cased with the pattern when
  // ignoring case); empty for none. An escape character makes the next unit
  // literal (a doubled one stands for itself); a final escape character is
  // taken literally. aLocale (may be nil: the system default) upper-cases
  // the pattern.
  TzbSqlLikePattern(std::u16string_view aSearchPattern, const TzbLocaleDescriptor* aLocale,
                    std::u16string_view aEscape, bool aIgnoreCase);
  ~TzbSqlLikePattern();
  TzbSqlLikePattern(const TzbSqlLikePattern&) = delete;
  TzbSqlLikePattern& operator=(const TzbSqlLikePattern&) = delete;

  // Whether aText matches; aLocale (may be nil) upper-cases it when the
  // pattern ignores case. An 8-bit value or byte array raises "Type
  // mismatch"; a Null raises the conversion error (callers test for Null).
  bool Find(const Variant& aText, const TzbLocaleDescriptor* aLocale);
  // "%" matches everything; an empty text only a pattern that compiled to
  // nothing; else MatchText.
  bool MatchString(std::u16string_view aText) const;
  bool MatchText(const char16_t* aText, int32_t aLength) const;

  // The pattern after upper-casing and the removal of escape characters.
  const std::u16string& SearchPattern() const noexcept { return FSearchPattern; }
  const std::u16string& LeadPattern() const noexcept { return FLeadPattern; }
  const std::u16string& LeadMask() const noexcept { return FLeadMask; }
  const std::u16string& TrailPattern() const noexcept { return FTrailPattern; }
  const std::u16string& TrailMask() const noexcept { return FTrailMask; }
  const std::vector<TzbSqlFloatPattern>& FloatPatterns() const noexcept { return fFloatPatterns; }
  // The pattern holds no "%": the lead is the whole pattern.
  bool FullMask() const noexcept { return fFullMask; }
  bool MatchAll() const noexcept { return fMatchAll; }
  bool IgnoreCase() const noexcept { return FIgnoreCase; }

 private:
  std::u16string FSearchPattern;
  std::u16string FLeadPattern;
  std::u16string FTrailPattern;
  std::u16string FLeadMask;
  std::u16string FTrailMask;
  std::vector<TzbSqlFloatPattern> fFloatPatterns;
  bool fFullMask = false;
  bool fMatchAll = false;
  bool FIgnoreCase = false;
  // The upper-casing of texts, made for the last LCID asked.
  struct TTextUpper;
  std::unique_ptr<TTextUpper> fTextUpper;
};

// value [NOT] LIKE pattern [ESCAPE escape] [IGNORE CASE]. A constant pattern
// (and escape) is compiled once; a varying one anew for every row. A Null
// value, pattern or escape gives Null.
class TzbSqlCPLike : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPLike, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPLike() override;

  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  TzbSqlSimpleExpression* PatternExp() const noexcept { return FPatternExp.get(); }
  TzbSqlSimpleExpression* EscapeExp() const noexcept { return FEscapeExp.get(); }
  // Each takes the expression, makes the predicate its parent and frees the
  // one held.
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetPatternExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetEscapeExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }
  bool IgnoreCase() const noexcept { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) noexcept { FIgnoreCase = aValue; }
  // The compiled pattern while it is kept; nil otherwise.
  TzbSqlLikePattern* LikePattern() const noexcept { return fLikePattern.get(); }

  // Folds a constant predicate; its value may be Null.
  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Character and BLOB values only: "The LIKE operator cannot be applied to
  // columns of type %s" otherwise.
  void TypeCheck(TzbSqlContext* aContext) override;
  // A constant pattern with a literal prefix: = for an exact text, else
  // begins with (their inverses under NOT).
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::string& aTableName) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "LIKE"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  // False only for a fixed pattern without parameter or escape whose
  // prefix before its first "%" is literal and not empty.
  bool RequiresTableScan() override;
  // UPPER(x) LIKE p becomes x LIKE p IGNORE CASE.
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // NodeOpt escape, Bool FIgnoreCase, Bool FNegated, Node pattern, Node
  // tested value.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  TzbSqlLikePattern* CompilePattern(TzbSqlContext* aContext);
  bool PatternIsStatic(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArgExpression;
  std::unique_ptr<TzbSqlSimpleExpression> FEscapeExp;
  bool FIgnoreCase = false;
  bool FNegated = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlSimpleExpression> FPatternExp;
  std::unique_ptr<TzbSqlLikePattern> fLikePattern;
  TzbLocaleDescriptor* SimpleExpLocaleDesc = nullptr;
  bool Padded = false;
  // A Null pattern or escape met while compiling: the row's value is Null.
  bool fNullPattern = false;
};

// ---------------------------------------------------------------------------
// IS, EXISTS, UNIQUE and MATCH: predicates that are never Null

class TzbSqlSELECT;
class TzbSqlTableExp;

enum TzbSqlIsOp : uint8_t { ioNull, ioTrue, ioFalse, ioUnknown };
// "NULL", "TRUE", "FALSE", "UNKNOWN".
extern const std::array<const char*, 4> zbSqlIsOpNames;

class TzbSqlCPIsNullFilterOnField;

// value IS [NOT] NULL | TRUE | FALSE | UNKNOWN: True or False, also for a
// Null value.
class TzbSqlCPIs : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPIs, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPIs() override;

  TzbSqlIsOp IsOp() const noexcept { return FIsOp; }
  void SetIsOp(TzbSqlIsOp aValue) noexcept { FIsOp = aValue; }
  bool UnaryNot() const noexcept { return FUnaryNot; }
  void SetUnaryNot(bool aValue) noexcept { FUnaryNot = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  // Takes the tested value and makes the predicate its parent.
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);

  // IS NULL on a plain field that an index leads with: the condition factor
  // then reads the field's Null flag directly instead (MakeNullFilter).
  bool IsNullFilterOnField(TzbSqlContext* aContext);
  // The fast form of this predicate under aParent, with a copy of the
  // tested value.
  std::unique_ptr<TzbSqlCPIsNullFilterOnField> MakeNullFilter(TzbSqlNode* aParent) const;

  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Only IS TRUE and IS NOT FALSE may carry a full-text predicate.
  TzbSqlCPContains* GetContainsPrimary() override;
  // IS UNKNOWN needs a Boolean value.
  void TypeCheck(TzbSqlContext* aContext) override;
  // IS [NOT] NULL as a Null test, IS TRUE and IS FALSE as = TRUE / = FALSE;
  // the tests that also accept Null are no relation.
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "IS"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*, std::string&) override {
    return false;
  }
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  // Whether the type check passes under a context of the statement's own.
  bool IsValidFilterStatement() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return false; }
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FIsOp, Node tested value, Bool FUnaryNot.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 protected:
  TzbSqlIsOp FIsOp = ioNull;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  bool FUnaryNot = false;
  // The argument handed to the optimiser, made on its first question.
  std::unique_ptr<TzbSqlSimpleExpression> ScratchArgExp;
  TzbSqlFieldProxy* CheckedField = nullptr;
};

// IS [NOT] NULL read straight from the tested field's Null flag; only in
// trees being evaluated, never stored.
class TzbSqlCPIsNullFilterOnField : public TzbSqlCPIs {
  ZB_CLASS(TzbSqlCPIsNullFilterOnField, TzbSqlCPIs)

 public:
  using TzbSqlCPIs::TzbSqlCPIs;

  // Finds the tested field: "Internal error" when the value is no plain
  // field.
  void Setup(TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext) override;
  void Unbind() override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

// The base of EXISTS and UNIQUE: one owned sub-query, never Null, never
// deterministic.
class TzbSqlCPSubquery : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPSubquery, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPSubquery() override;

  TzbSqlRootNode* SubQuery() const noexcept { return FSubQuery.get(); }

  void Clear() override { FSubQuery.reset(); }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext*) override {}

  bool Equals(const TzbSqlNode* aNode) const override;
  // Node sub-query.
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 protected:
  // Takes aSubQuery and makes the predicate its parent.
  void TakeSubQuery(std::unique_ptr<TzbSqlRootNode> aSubQuery);

  std::unique_ptr<TzbSqlRootNode> FSubQuery;
};

// EXISTS (sub-query): whether its result has a row.
class TzbSqlCPExists : public TzbSqlCPSubquery {
  ZB_CLASS(TzbSqlCPExists, TzbSqlCPSubquery)

 public:
  using TzbSqlCPSubquery::TzbSqlCPSubquery;

  TzbSqlSELECT* Select() const noexcept;
  void SetSubQuery(std::unique_ptr<TzbSqlSELECT> aSelect);

  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "EXISTS"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  // A sub-query that binds and depends on no outer row.
  bool IsValidFilterStatement() override;
  bool RequiresTableScan() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  std::string ToString() const override;
};

// UNIQUE (table expression): whether its result has no two equal rows.
class TzbSqlCPUnique : public TzbSqlCPSubquery {
  ZB_CLASS(TzbSqlCPUnique, TzbSqlCPSubquery)

 public:
  using TzbSqlCPSubquery::TzbSqlCPSubquery;

  TzbSqlTableExp* TableExp() const noexcept;
  void SetSubQuery(std::unique_ptr<TzbSqlTableExp> aTableExp);

  // False: a table expression is not a SELECT here.
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return false; }
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "UNIQUE"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return true; }
  bool IsValidFilterStatement() override { return true; }
  bool RequiresTableScan() override { return true; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  std::string ToString() const override;
};

// value MATCH [UNIQUE] [PARTIAL | FULL] (sub-query): True for a Null value,
// else whether the result holds the value (with UNIQUE: exactly once). With
// one column the three options answer alike.
class TzbSqlCPMatch : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPMatch, TzbSqlCP)

 public:
  explicit TzbSqlCPMatch(TzbSqlNode* aParent);
  ~TzbSqlCPMatch() override;

  TzbSqlMatchOption Option() const noexcept { return FOption; }
  void SetOption(TzbSqlMatchOption aValue) noexcept { FOption = aValue; }
  bool Unique() const noexcept { return FUnique; }
  void SetUnique(bool aValue) noexcept { FUnique = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  TzbSqlSELECT* Select() const noexcept { return FSubQuery.get(); }
  // Each takes the node and makes the predicate its parent.
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSubQuery(std::unique_ptr<TzbSqlSELECT> aSelect);

  // The sub-query must have one column: "Single-column sub-query expected".
  void TypeCheck(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "MATCH"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FOption, Bool FUnique, NodeOpt tested value, NodeOpt sub-query.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  TzbSqlMatchOption FOption = moUnspec;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlSELECT> FSubQuery;
  bool FUnique = false;
};

// ---------------------------------------------------------------------------
// The full-text predicate CONTAINS (index, search) (zbsqlCondExpContains.cpp)
//
// The search is an OR of terms, a term an AND of factors, a factor a word
// with optional NOT and STARTS WITH. The predicate is not evaluated row by
// row: the row builder looks the words up in the full-text index
// (zbSqlFullTextSearch) and produces only the rows found, and while it does
// the predicate is recorded on the thread and answers True. Anywhere else it
// refuses to be evaluated.

class TzbSqlFullTextSearchTerm;

// One word of the search: [ NOT ] [ STARTS WITH ] value expression. Not a
// value node: GetSize and GetDecimals are 0 and GetType is an assertion.
class TzbSqlFullTextSearchFactor : public TzbSqlNode {
  ZB_CLASS(TzbSqlFullTextSearchFactor, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlFullTextSearchFactor() override;

  TzbSqlSimpleExpression* Expr() const noexcept { return FExpr.get(); }
  // Takes the word's expression and makes the factor its parent.
  void SetExpr(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }
  bool StartsWith() const noexcept { return FStartsWith; }
  void SetStartsWith(bool aValue) noexcept { FStartsWith = aValue; }

  bool Simplify();
  void Unbind();

  // Version 2 adds STARTS WITH; a version-1 record reads with it off and
  // marks the reader (MarkLossy), since it cannot say whether it lost one.
  int32_t StreamVersion() const override { return 2; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Node expression, Bool FNegated, Bool FStartsWith (version 2).
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " NOT " or a blank, then "STARTS WITH" when set, then the word's text.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSimpleExpression> FExpr;
  bool FNegated = false;
  bool FStartsWith = false;
};

// The AND-ed factors of one term, in source order.
class TzbSqlFullTextSearchTerm : public TzbSqlNode {
  ZB_CLASS(TzbSqlFullTextSearchTerm, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlFullTextSearchTerm() override;

  int32_t FactorCount() const noexcept { return static_cast<int32_t>(Factors.size()); }
  TzbSqlFullTextSearchFactor* GetFactor(int32_t aIndex) const {
    return Factors.at(static_cast<size_t>(aIndex)).get();
  }
  // Takes the factor and makes the term its parent.
  TzbSqlFullTextSearchFactor* AddFactor(std::unique_ptr<TzbSqlFullTextSearchFactor> aFactor);
  void Clear() { Factors.clear(); }

  // Stops at the first factor that changes.
  bool Simplify();
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int factor count, Node each factor.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The factors' texts joined by "AND ".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::vector<std::unique_ptr<TzbSqlFullTextSearchFactor>> Factors;
};

// CONTAINS (index, term { OR term }). Holds no evaluation state; the record
// of the predicate being executed is per thread (TExecuting).
class TzbSqlCPContains : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPContains, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPContains() override;

  // Records aPredicate as the current thread's executing CONTAINS for its
  // lifetime and restores the one before it at the end, so that searches
  // nested on one thread each see their own.
  class TExecuting {
   public:
    explicit TExecuting(TzbSqlCPContains* aPredicate) noexcept;
    ~TExecuting();
    TExecuting(const TExecuting&) = delete;
    TExecuting& operator=(const TExecuting&) = delete;

   private:
    TzbSqlCPContains* fSaved;
  };
  // The current thread's executing CONTAINS; nil outside a search.
  static TzbSqlCPContains* Executing() noexcept;

  // The token's name when a token is held, else FIndexNameStr.
  std::string IndexNameStr() const;
  // A name that differs (exactly) from the current one drops the token.
  void SetIndexNameStr(const std::string& aName);
  void SetIndexName(PTokenRecord aToken) noexcept { FIndexName = aToken; }
  int32_t TermCount() const noexcept { return static_cast<int32_t>(Terms.size()); }
  TzbSqlFullTextSearchTerm* GetTerm(int32_t aIndex) const {
    return Terms.at(static_cast<size_t>(aIndex)).get();
  }
  // Takes the term and makes the predicate its parent.
  TzbSqlFullTextSearchTerm* AddTerm(std::unique_ptr<TzbSqlFullTextSearchTerm> aTerm);

  TzbSqlCPContains* GetContainsPrimary() override { return this; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }
  void Clear() override { Terms.clear(); }
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return false; }
  std::string GetTitle(bool) override { return "CONTAINS"; }
  // True while the current thread's row builder executes this predicate;
  // otherwise "CONTAINS cannot be called in this context".
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsValidFilterStatement() override { return false; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool RefersToContextVars(TzbSqlContext*) override { return false; }
  // The terms in order; the first that changes answers True.
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext*) override {}

  // Same class required; the copy keeps the name's text, not its token.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString index name, Int term count, Node each term.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // "CONTAINS(", the index name, ",", the terms' texts joined by "OR ", ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  PTokenRecord FIndexName = nullptr;
  std::string FIndexNameStr;
  std::vector<std::unique_ptr<TzbSqlFullTextSearchTerm>> Terms;
};

// What the full-text search reads of a table: the table proxy's index
// selection and the word ranges of a full-text index. A range of one word
// with a partial length of the word's length is a prefix range; without a
// range the index yields every entry. Used by one thread at a time.
class TzbSqlFullTextTable {
 public:
  virtual ~TzbSqlFullTextTable() = default;

  // Selects the index by name; the empty name selects the natural order.
  virtual void SetIndex(const std::string& aIndexName) = 0;
  virtual bool CurrentIndexIsFulltext() = 0;
  // Limits the current index to the keys between the first aLowCount start
  // values and the first aHighCount end values; aPartialLength > 0 compares
  // only that many leading characters of the last key field given.
  virtual void SetRange(const std::vector<Variant>& aStartValues, const std::vector<Variant>& aEndValues,
                        int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit,
                        bool aIncludeHighLimit, int32_t aPartialLength) = 0;
  virtual void ClearRange() = 0;
  // Calls aVisit with the record reference of every entry of the current
  // index and range until it answers False.
  virtual void IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) = 0;
};

// The row builder's full-text search: selects the predicate's index on
// aTable (an EzbSqlException "The index "%s" is not a full-text index. Only
// full-text indices can be used in a CONTAINS clause" when it is not one),
// collects the record references the search names (terms united, factors
// of a term intersected, a NOT factor removed, a leading NOT starting from
// every entry of the index) and calls aRow for each, in ascending order,
// until it answers False. The predicate is the thread's executing CONTAINS
// throughout, so the WHERE condition evaluated for a row accepts it.
void zbSqlFullTextSearch(TzbSqlCPContains& aPredicate, TzbSqlContext* aContext, TzbSqlFullTextTable& aTable,
                         const std::function<bool(int64_t aRecordRef)>& aRow);

// ---------------------------------------------------------------------------
// Conditional value functions and CAST
//
// CASE, COALESCE and NULLIF choose among values of their branches; CAST
// converts one value to a declared type. Each is held by a function factor.
// Payloads (version 1 each): CASE four optional nodes (operand, searched
// list, simple list, ELSE); a clause its WHEN record and optional THEN; the
// lists the node-list payload; COALESCE Int count and the arguments; NULLIF
// Arg1 and Arg2; CAST below.

// WHEN condition THEN value (nil for THEN NULL).
class TzbSqlWhenClause : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlWhenClause, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlWhenClause() override;

  TzbSqlCondExp* WhenExp() const noexcept { return FWhenExp.get(); }
  void SetWhenExp(std::unique_ptr<TzbSqlCondExp> aValue);
  TzbSqlSimpleExpression* ThenExp() const noexcept { return FThenExp.get(); }
  void SetThenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  void Unbind();

  // Static when WHEN is and THEN is absent or static; folds nothing.
  void CheckIfStatic(TzbSqlContext* aContext) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlCondExp> FWhenExp;
  std::unique_ptr<TzbSqlSimpleExpression> FThenExp;
};

// WHEN value THEN value (nil for THEN NULL), of the simple CASE.
class TzbSqlSimpleWhenClause : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlSimpleWhenClause, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlSimpleWhenClause() override;

  TzbSqlSimpleExpression* WhenExp() const noexcept { return FWhenExp.get(); }
  void SetWhenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleExpression* ThenExp() const noexcept { return FThenExp.get(); }
  void SetThenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  void Unbind();

  void CheckIfStatic(TzbSqlContext* aContext) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSimpleExpression> FWhenExp;
  std::unique_ptr<TzbSqlSimpleExpression> FThenExp;
};

// The WHEN clauses of a searched CASE, in source order; a stored item of
// another class is a damaged stream.
class TzbSqlWhenClauseList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlWhenClauseList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlWhenClause* GetItem(int32_t aIndex) const;
  // Every clause static (an empty list is); decided once.
  bool HasStaticValue(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  // One blank per clause, then the clauses' texts.
  std::string ToString() const override;

 private:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

class TzbSqlSimpleWhenClauseList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSimpleWhenClauseList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSimpleWhenClause* GetItem(int32_t aIndex) const;
  bool HasStaticValue(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;

 private:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

// CASE [operand] WHEN ... THEN ... [ELSE ...] END: the searched form has the
// searched list, the simple form the operand and the simple list.
class TzbSqlsfCase : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCase, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfCase() override;

  TzbSqlSimpleExpression* CaseOperand() const noexcept { return FCaseOperand.get(); }
  void SetCaseOperand(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleWhenClauseList* SimpleWhenClauseList() const noexcept {
    return FSimpleWhenClauseList.get();
  }
  void SetSimpleWhenClauseList(std::unique_ptr<TzbSqlSimpleWhenClauseList> aValue);
  TzbSqlWhenClauseList* WhenClauseList() const noexcept { return FWhenClauseList.get(); }
  void SetWhenClauseList(std::unique_ptr<TzbSqlWhenClauseList> aValue);
  // Nil for ELSE NULL and for no ELSE.
  TzbSqlSimpleExpression* ElseExp() const noexcept { return FElseExp.get(); }
  void SetElseExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  // "Error: Type mismatch between cases in CASE statement" when two
  // branches do not combine; a THEN NULL first branch starts from Boolean.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "CASE"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  // The THEN and ELSE values only.
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsAggregate(bool aStrict) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The ELSE part is always written, " ELSE NULL" without one.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  // The present THEN values of both lists, then ELSE.
  std::vector<TzbSqlSimpleExpression*> Results() const;

  std::unique_ptr<TzbSqlSimpleExpression> FCaseOperand;
  std::unique_ptr<TzbSqlSimpleWhenClauseList> FSimpleWhenClauseList;
  std::unique_ptr<TzbSqlWhenClauseList> FWhenClauseList;
  std::unique_ptr<TzbSqlSimpleExpression> FElseExp;
  TzbFieldType FType = zbtBoolean;
  bool TypeKnown = false;
};

// COALESCE(a, b, ...): the first value that is not Null. Never folded.
class TzbSqlsfCoalesce : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCoalesce, TzbSqlSimpleFunc)

 public:
  explicit TzbSqlsfCoalesce(TzbSqlNode* aParent);
  ~TzbSqlsfCoalesce() override;

  int32_t ArgCount() const noexcept { return static_cast<int32_t>(ArgList.size()); }
  TzbSqlSimpleExpression* GetArg(int32_t aIndex) const {
    return ArgList.at(static_cast<size_t>(aIndex)).get();
  }
  // Takes the argument and returns it.
  TzbSqlSimpleExpression* AddArg(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  // The typing of the columns a USING join merges; set only by the join,
  // never copied, compared or stored.
  bool StrictTypes() const noexcept { return fStrictTypes; }
  void SetStrictTypes(bool aValue) noexcept { fStrictTypes = aValue; }

  // Never refused; a later argument whose type combines differently with
  // the type so far gives its own type.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "COALESCE"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsAggregate(bool aStrict) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  // Keeps its own StrictTypes.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  void CheckTypes(TzbSqlContext* aContext);

  std::vector<std::unique_ptr<TzbSqlSimpleExpression>> ArgList;
  TzbFieldType FType = zbtBoolean;
  int32_t FDecimals = 0;
  int32_t FSize = 0;
  bool TypeKnown = false;
  bool fStrictTypes = false;
};

// NULLIF(a, b): Null when a equals b (two Nulls are equal), else a.
class TzbSqlsfNullIf : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfNullIf, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfNullIf() override;

  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleExpression* Arg2() const noexcept { return FArg2.get(); }
  void SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "NULLIF"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  std::unique_ptr<TzbSqlSimpleExpression> FArg2;
  TzbFieldType FType = zbtBoolean;
  bool TypeKnown = false;
};

// CAST(value AS type): the conversion is chosen by the target type and the
// kind of the argument's value; a Null value stays Null for every target.
// Payload: Int 2147483647 (a layout number follows), Int layout 1, Int
// DataType, Int DecimalPlaces, the optional argument, Int Size, WString
// CharacterSetStr, Int CodePage, WString CollationNameStr, Int Locale, Bool
// whether compare flags follow, their payload. A record of the older layout
// starts with DataType and stops after Size.
class TzbSqlsfCast : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCast, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfCast() override;

  // Nil for CAST(NULL AS ...).
  TzbSqlSimpleExpression* Exp() const noexcept { return FExp.get(); }
  void SetExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TzbFieldType aValue) noexcept { FDataType = aValue; }
  // Characters of a character type (0: no limit), precision of a decimal.
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t aValue) noexcept { FSize = aValue; }
  // Scale of a decimal; above 0 for the fixed-length CHAR.
  int32_t DecimalPlaces() const noexcept { return FDecimalPlaces; }
  void SetDecimalPlaces(int32_t aValue) noexcept { FDecimalPlaces = aValue; }
  std::string CharacterSetStr() const { return FCharacterSet.Str(); }
  void SetCharacterSetStr(const std::string& aValue) { FCharacterSet.SetStr(aValue); }
  void SetCharacterSet(PTokenRecord aToken) { FCharacterSet.SetToken(aToken); }
  std::string CollationNameStr() const { return FCollationName.Str(); }
  void SetCollationNameStr(const std::string& aValue) { FCollationName.SetStr(aValue); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.SetToken(aToken); }
  // Resolved from the character-set name once when 0 (-1 for an unknown name).
  int32_t CodePage() const;
  void SetCodePage(int32_t aValue) noexcept { FCodepage = aValue; }
  // Resolved from the collation name once when 0 (-1 for an unknown name).
  int32_t Locale() const;
  void SetLocale(int32_t aValue) noexcept { FLocale = aValue; }
  TzbSqlCompareFlags* CompareFlags() const noexcept { return FCompareFlags.get(); }
  void SetCompareFlags(std::unique_ptr<TzbSqlCompareFlags> aValue);
  // Its place goes into the cast errors; not copied, compared or stored.
  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }

  // The target type, once the argument's own type check has run.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext*) override { return FSize; }
  int32_t GetDecimals(TzbSqlContext*) override { return FDecimalPlaces; }
  // A locale of its own when the type names one, else the argument's.
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "CAST"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  // False without an argument.
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsAggregate(bool aStrict) override;
  void Unbind() override;
  // A constant CAST that cannot convert fails here and stays unfolded.
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " CAST(", the argument or "NULL", " AS ", the type, " )".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // "Error in statement: Invalid cast" with the location.
  [[noreturn]] void InvalidCastError() const;
  // The same followed by " string data truncation".
  [[noreturn]] void TruncationError() const;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  Variant Convert(TzbSqlContext* aContext, const Variant& aValue);
  Variant ToBoolean(const Variant& aValue) const;
  Variant ToInteger(const Variant& aValue) const;
  Variant ToReal(const Variant& aValue) const;
  Variant ToDate(const Variant& aValue) const;
  Variant ToTime(const Variant& aValue) const;
  Variant ToDateTime(const Variant& aValue) const;
  Variant ToText(TzbSqlContext* aContext, const Variant& aValue) const;

  std::unique_ptr<TzbSqlSimpleExpression> FExp;
  TzbFieldType FDataType = zbtInt32;
  int32_t FSize = 0;
  int32_t FDecimalPlaces = 0;
  TzbSqlName FCharacterSet;
  TzbSqlName FCollationName;
  mutable int32_t FCodepage = 0;
  mutable int32_t FLocale = 0;
  mutable bool fCodePageResolved = false;
  mutable bool fLocaleResolved = false;
  std::unique_ptr<TzbSqlCompareFlags> FCompareFlags;
  PTokenRecord FLocation = nullptr;
  std::unique_ptr<TzbLocaleDescriptor> FLocaleDesc;
  TzbFieldType FType = zbtInt32;
  bool TypeKnown = false;
};

#pragma once
// CAST (zbsqlCondExpCast.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;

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

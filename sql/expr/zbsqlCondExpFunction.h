#pragma once
// The special functions' base, the string functions known by keyword
// (zbsqlCondExpString.cpp), EXTRACT and SYSTEM_ROW# (zbsqlCondExpExtract.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;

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

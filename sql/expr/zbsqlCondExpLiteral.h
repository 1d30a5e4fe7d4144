#pragma once
// The literal base and the string, Unicode, number, Boolean, null, date-time,
// interval, BLOB and GUID literals (zbsqlCondExpLiteral.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "sql/tree/zbsqlBase.h"

class TzbLocaleDescriptor;
class TzbSqlFac;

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

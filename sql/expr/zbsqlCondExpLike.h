#pragma once
// LIKE and its compiled patterns (zbsqlCondExpLike.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;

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

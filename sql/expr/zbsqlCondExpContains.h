#pragma once
// The full-text predicate CONTAINS (zbsqlCondExpContains.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFullTextTable.h"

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

#pragma once
// The operands of a query expression that is no join: the first one, the
// UNION and EXCEPT terms, and the primaries they intersect
// (zbsqlTableExpSetOps.cpp runs them).

#include <memory>
#include <string>
#include <vector>

#include "sql/exec/zbsqlTableExp.h"

class TzbSqlSELECT;

// The first operand of a query expression that is no join: one term.
class TzbSqlNonJoinTableExp : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlNonJoinTableExp, TzbSqlLockNode)

 public:
  using TzbSqlLockNode::TzbSqlLockNode;
  ~TzbSqlNonJoinTableExp() override;

  std::unique_ptr<TzbSqlNonJoinTableTerm> FNonJoinTableTerm;

  // Each hands on to the term.
  void EnsureResultTable(TzbSqlContext* aContext, bool aWithData);
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aWithData);
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor, int32_t& aRecordsRead);
  TzbSqlTableRefresher GetRefresh();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool IsResultTable(TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  bool IsSelectInto();
  bool IsOrdered();
  bool Simplify();
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

// A primary and the INTERSECT primaries after it. FAll and FSetOp say how
// the term joins what stands before it in a query expression's set terms.
class TzbSqlNonJoinTableTerm : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlNonJoinTableTerm, TzbSqlLockNode)

 public:
  using TzbSqlLockNode::TzbSqlLockNode;
  ~TzbSqlNonJoinTableTerm() override;

  std::unique_ptr<TzbSqlNonJoinTablePrimary> FNonJoinTablePrimary;
  bool FAll = false;
  TzbSqlSetOp FSetOp = soUnion;

  void AddSetPrimary(std::unique_ptr<TzbSqlNonJoinTablePrimary> aSetPrimary, bool aAll);
  void AddSetPrimary(std::unique_ptr<TzbSqlNonJoinTablePrimary> aSetPrimary);
  int32_t SetPrimariesCount() const noexcept { return static_cast<int32_t>(FSetPrimaries.size()); }
  TzbSqlNonJoinTablePrimary* GetSetPrimary(int32_t aIndex) const;

  // Without INTERSECT operands the first primary's result; with them the
  // intersection, built anew at every call and owned by the term.
  void EnsureResultTable(TzbSqlContext* aContext, bool aWithData);
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aWithData);
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor, int32_t& aRecordsRead);
  // Empty with INTERSECT operands.
  TzbSqlTableRefresher GetRefresh();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool IsResultTable(TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  // The first primary's answers; false with INTERSECT operands.
  bool IsSelectInto();
  bool IsOrdered();
  bool Simplify();
  void Unbind();
  TzbSqlTableProxy* ResultTable() const noexcept { return FResultTable; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // The first primary, FAll and FSetOp (not the INTERSECT primaries).
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  TzbSqlTableProxy* BuildSetResult(TzbSqlContext* aContext);
  void FreeResult() noexcept;

  std::vector<std::unique_ptr<TzbSqlNonJoinTablePrimary>> FSetPrimaries;
  TzbSqlTableProxy* FResultTable = nullptr;  // owned while its owner is this term
};

// One of a SELECT, a parenthesised non-join expression or a call of a
// table-valued routine; FAll for the INTERSECT that brings it in.
class TzbSqlNonJoinTablePrimary : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlNonJoinTablePrimary, TzbSqlLockNode)

 public:
  using TzbSqlLockNode::TzbSqlLockNode;
  ~TzbSqlNonJoinTablePrimary() override;

  std::unique_ptr<TzbSqlRootNode> FExecStatement;
  std::unique_ptr<TzbSqlSELECT> FSelectSt;
  std::unique_ptr<TzbSqlNonJoinTableExp> FNonJoinTableExp;
  bool FAll = false;

  // The SELECT's, the call's or the nested expression's.
  void EnsureResultTable(TzbSqlContext* aContext, bool aWithData);
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aWithData);
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor, int32_t& aRecordsRead);
  // The SELECT's refresher; empty for the other kinds.
  TzbSqlTableRefresher GetRefresh();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool IsResultTable(TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  // The SELECT has INTO, or ORDER BY (a nested expression answers for
  // itself).
  bool IsSelectInto();
  bool IsOrdered();
  bool Simplify();
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

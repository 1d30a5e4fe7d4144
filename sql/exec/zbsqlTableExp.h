#pragma once
// The query and data-change nodes: query expressions with their set
// operations, joined tables, table references and the FROM list, the SELECT
// with its select, GROUP BY and ORDER BY lists, USING and VALUES lists, and
// INSERT, UPDATE and DELETE. The parser builds them and the node stream
// keeps them (payloads below, each after its node record header); running
// one is still "Method not implemented": execution comes with the query
// engine.
//
// Payloads (Bool one byte, Int 32-bit, LString Int count and 8-bit text,
// Node a node record, NodeOpt a Bool presence flag and the Node):
//
//   TzbSqlTableExp            NodeOpt join, NodeOpt non-join, NodeOpt nested,
//                             Int term count, the terms
//   TzbSqlNonJoinTableExp     Node term
//   TzbSqlNonJoinTableTerm    Node first primary, Bool all, Int set op,
//                             Int count, the INTERSECT primaries
//   TzbSqlNonJoinTablePrimary NodeOpt nested, NodeOpt SELECT, NodeOpt call,
//                             Bool all
//   TzbSqlJoinTableExp        Int join type, Bool natural, Node ref 1,
//                             Node ref 2, NodeOpt ON, NodeOpt USING
//   TzbSqlTableRef            LString table, LString database, NodeOpt
//                             nested, NodeOpt column list, LString alias,
//                             LString function, Int argument count, the
//                             argument expressions
//   TzbSqlUsingItem           LString column
//   TzbSqlValueItem           Bool default, NodeOpt expression
//   TzbSqlSELECT (version 2)  Bool distinct, Int -102, Int limit start,
//                             Bool percent, NodeOpt select list, LString
//                             INTO table, LString INTO database, Node FROM,
//                             NodeOpt WHERE, NodeOpt GROUP BY, NodeOpt
//                             HAVING, NodeOpt ORDER BY, NodeOpt TOP
//                             parameter, Int fixed TOP, NodeOpt TOP
//                             expression; with -103 in place of -102 then
//                             NodeOpt start parameter, Int fixed start,
//                             NodeOpt start expression (a value of -100 or
//                             more is the fixed TOP of an older record,
//                             which ends after ORDER BY; -101 lacks the TOP
//                             expression)
//   TzbSqlSelection           Node expression, NodeOpt column
//   TzbSqlOrderItem           Node column (the empty record for a position),
//                             Bool descending, Int position, Bool ignore
//                             case, NodeOpt compare flags, Int locale, Int
//                             null behaviour, LString collation
//   TzbSqlGroupColumn         LString table, LString field, NodeOpt compare
//                             flags, Int locale, LString collation
//   TzbSqlINSERT (version 2)  LString database, LString table, Bool default
//                             values; without them Bool column list, its
//                             Node, NodeOpt query, NodeOpt VALUES
//   TzbSqlUPDATE              Node reference, Node SET list, NodeOpt WHERE
//   TzbSqlUpdateItem          LString column, Bool default, NodeOpt
//                             expression
//   TzbSqlDELETE              Node reference, NodeOpt WHERE
//   the lists                 the node-list payload
//
// What predicates ask of a sub-query is declared here already, as virtuals
// the SELECT implements (tests override them), together with the routines
// that turn the values of a result's rows into the three-valued answers, so
// that every implementation gives the same answer whatever the order in
// which its result delivers the rows.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyDescriptor.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlRowRange.h"

enum TzbSqlRelOp : uint8_t;
enum TzbSqlMatchOption : uint8_t;
class TzbSqlCondExp;
class TzbSqlCondFactor;
class TzbSqlCondTerm;
class TzbSqlCPContains;
class TzbSqlSimpleExpression;
class TzbSqlCompareFlags;
class TzbSqlFacParm;

enum TzbSqlSetOp : uint8_t { soUnion, soExcept };
enum TzbSqlJoinType : uint8_t { jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

class TzbSqlJoinTableExp;
class TzbSqlNonJoinTableExp;
class TzbSqlNonJoinTableTerm;
class TzbSqlNonJoinTablePrimary;
class TzbSqlTableRef;
class TzbSqlSELECT;
class TzbSqlAbstractFunc;
class TzbInternalTableRefList;
class TzbSqlRowBuilder;
class IzbRequestCloseHandler;

// Rebuilds a node's (or an entry's) result before a statement runs again;
// empty when there is nothing to rebuild.
using TzbSqlTableRefresher = std::function<void(TzbSqlContext* aContext)>;

// Takes aNode as the child in aField of aParent.
template <class T>
void zbSqlTakeChild(std::unique_ptr<T>& aField, std::unique_ptr<T> aNode, TzbSqlNode* aParent) {
  if (aNode) aNode->SetParent(aParent);
  aField = std::move(aNode);
}

// The platform's invalid typecast (EInvalidCast), naming both classes.
[[noreturn]] void zbSqlInvalidCast(const TzbSqlNode* aNode, const char* aExpected);
// aNode as a T, or the invalid typecast when it is not one.
template <class T>
T& zbSqlCheckedCast(TzbSqlNode* aNode) {
  auto* node = dynamic_cast<T*>(aNode);
  if (!node) zbSqlInvalidCast(aNode, T::StaticClass()->ClassName());
  return *node;
}

// ---------------------------------------------------------------------------
// Query expressions

// A query expression: exactly one first operand (a join, a non-join
// expression or a parenthesised expression), then the UNION and EXCEPT
// terms in source order.
class TzbSqlTableExp : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlTableExp, TzbSqlRootNode)

 public:
  explicit TzbSqlTableExp(TzbSqlNode* aParent);
  ~TzbSqlTableExp() override;

  std::unique_ptr<TzbSqlJoinTableExp> FJoinTableExp;
  std::unique_ptr<TzbSqlNonJoinTableExp> FNonJoinTableExp;
  std::unique_ptr<TzbSqlTableExp> FNestedTableExp;

  // Takes the term; the operation and ALL travel inside it.
  void AddSetTerm(std::unique_ptr<TzbSqlNonJoinTableTerm> aSetTerm, TzbSqlSetOp aSetOp, bool aAll);
  void AddSetTerm(std::unique_ptr<TzbSqlNonJoinTableTerm> aSetTerm);
  int32_t SetTermCount() const noexcept { return static_cast<int32_t>(FSetTerms.size()); }
  TzbSqlNonJoinTableTerm* GetSetTerm(int32_t aIndex) const;
  void Clear();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  // Binding happens when a result is asked for.
  void Bind(bool, TzbSqlContext*) override {}
  // Without set terms the first operand runs; with them the combined result
  // is built and its cursor handed to the caller, who owns it from then on.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  // A query expression serves as a filter only when it is a plain SELECT.
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TzbSqlContext* aContext) override;
  TzbSqlTriStateBool EvaluateWhere(TzbSqlContext* aContext) override;
  Variant EvaluateFirst(TzbSqlContext* aContext) override;

  // The result: without set terms the first operand's, which keeps it;
  // with them the combined rows, rebuilt at every call into the same
  // proxy, which this node owns.
  virtual void EnsureResultTable(TzbSqlContext* aContext, bool aWithData, TzbSqlNode* aSelect);
  virtual TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aWithData);
  TzbSqlTableProxy* ResultTable() const noexcept { return FResultTable; }
  // The first operand's refresher; empty with set terms.
  TzbSqlTableRefresher GetRefresh();
  virtual void Refresh(TzbSqlContext* aContext);
  // The SELECT when the expression is one plain SELECT, else nil.
  TzbSqlSELECT* PlainSelect() const noexcept;
  virtual TzbSqlFieldProxy* FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                      const std::string& aTableName, const std::string& aColumnName);
  virtual TzbSqlTableProxy* FindTable(TzbSqlContext* aContext, TObject* aOwner, const std::string& aDatabaseName,
                                      const std::string& aTableName);
  virtual bool IsResultTable(TzbSqlTableProxy* aTable);
  // aField of an earlier result mapped onto the current one; nil here.
  virtual TzbSqlFieldProxy* GetResultField(TzbSqlContext* /*aContext*/, TzbSqlFieldProxy* /*aField*/) {
    return nullptr;
  }
  virtual bool IsAmbiguousColumn(const std::string& /*aColumnName*/) { return false; }
  // The fields of the table of that name within the expression, appended to
  // aList; nil here.
  virtual TzbSqlTableProxy* GetFieldsFromTable(TzbSqlContext* /*aContext*/, const std::string& /*aTableName*/,
                                               std::vector<TzbSqlFieldProxy*>& /*aList*/) {
    return nullptr;
  }
  // The expression is a FULL, respectively a LEFT or RIGHT, outer join
  // (aJoinTableExp receives it).
  bool IsFullJoin(TzbSqlJoinTableExp*& aJoinTableExp) const;
  bool IsLeftOrRightJoin(TzbSqlJoinTableExp*& aJoinTableExp) const;

  // UNIQUE: whether the result (built with data) has no two equal rows.
  virtual bool CheckNoDups(TzbSqlContext* aContext);
  // Whether the result depends on aTable's current row.
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersToTemp();
  // The SELECT of a lone operand writes INTO a table (a routine body asks).
  bool IsSelectInto();

 private:
  // A new table with the rows of the first operand combined with every
  // UNION and EXCEPT term in source order, owned by this node.
  TzbSqlTableProxy* BuildSetResult(TzbSqlContext* aContext);
  TzbSqlTableProxy* FirstOperandResult(TzbSqlContext* aContext, bool aWithData);
  void FreeResult() noexcept;

  std::vector<std::unique_ptr<TzbSqlNonJoinTableTerm>> FSetTerms;
  TzbSqlTableProxy* FResultTable = nullptr;  // owned while its owner is this node
};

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

// ---------------------------------------------------------------------------
// Joins, USING lists and table references

class TzbSqlUsingItem : public TzbSqlNode {
  ZB_CLASS(TzbSqlUsingItem, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  TzbSqlName ColumnName;
  std::string ColumnNameStr() const { return ColumnName.Str(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // Names equal ignoring case.
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return " " + ColumnNameStr(); }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

class TzbSqlUsingList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlUsingList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlUsingItem* GetUsingItem(int32_t aIndex) const;
  // Some item names aName, ignoring case.
  bool ReferencesFieldName(const std::string& aName) const;
  // The same question; the table name plays no part, since a USING column
  // belongs to both sides of the join.
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName) const;
  // Takes a TzbSqlUsingItem (EInvalidCast for another class).
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

// a JOIN b: two table references, the kind of join and its ON condition or
// USING list.
class TzbSqlJoinTableExp : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlJoinTableExp, TzbSqlLockNode)

 public:
  explicit TzbSqlJoinTableExp(TzbSqlNode* aParent);
  ~TzbSqlJoinTableExp() override;

  TzbSqlTableRef* TableRef1() const noexcept { return FTableRef1.get(); }
  TzbSqlTableRef* TableRef2() const noexcept { return FTableRef2.get(); }
  // Each frees the reference held before and becomes the new one's parent.
  void SetTableRef1(std::unique_ptr<TzbSqlTableRef> aTableRef);
  void SetTableRef2(std::unique_ptr<TzbSqlTableRef> aTableRef);

  TzbSqlJoinType FJoinType = jtCross;
  bool FNatural = false;
  // A table reference of the join opened a system catalogue table.
  bool FHasMetaTableBase = false;
  bool HasMetaTableBase() const noexcept { return FHasMetaTableBase; }
  std::unique_ptr<TzbSqlCondExp> FCondExp;
  std::unique_ptr<TzbSqlUsingList> FUsingList;
  TzbSqlUsingList* UsingList() const noexcept { return FUsingList.get(); }

  // --- Execution (sql/zbsqlTableExpJoin.cpp) ------------------------------
  // The result, kept and owned by the join; refilled in place when rows
  // are needed and it has none.
  void EnsureResultTable(TzbSqlContext* aContext, bool aNeedData);
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext);
  TzbSqlTableProxy* ResultTable() const noexcept { return FResultTable; }
  // A fresh result whose cursor goes to the caller.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor, int32_t& aRecordsRead);
  TzbSqlTableRefresher GetRefresh();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  bool Simplify();
  void Unbind();
  // Checks the clauses, opens both operands and lays out the output
  // columns: all left columns, then the right ones, a clashing right name
  // as table.column (then _2, _3...).
  void Bind(TzbSqlContext* aContext);
  // A column of the ON condition: an operand's field, or an outer query's
  // (the join then depends on it).
  TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                               const std::string& aTableName, const std::string& aColumnName,
                               const std::string& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;
  // The result field of a column of the join for an enclosing query; nil
  // when the join has none of that name.
  TzbSqlFieldProxy* FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                              const std::string& aTableName, const std::string& aColumnName);
  bool IsAmbiguousColumn(const std::string& aColumnName);

  void Clear();
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  TzbSqlTableProxy* BuildResult(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                TzbSqlTableProxy* aReuse);
  void FreeResult() noexcept;

  std::unique_ptr<TzbSqlTableRef> FTableRef1;
  std::unique_ptr<TzbSqlTableRef> FTableRef2;
  TzbSqlTableProxy* FResultTable = nullptr;  // owned while its owner is this join
  bool HaveData = false;
  bool Bound = false;
  bool Binding = false;
  bool FIsDependent = false;
  TzbSqlTableProxy* TL2 = nullptr;  // the operands' tables, held by their references
  TzbSqlTableProxy* TR2 = nullptr;
  struct TzbSqlJoinColumn {
    std::string Name;
    TzbSqlFieldProxy* Field;  // of TL2 or TR2; the left one of a merged column
    // A column USING or NATURAL FULL merges: COALESCE of both sides.
    TzbSqlSimpleExpression* Merged = nullptr;
    // The field whose type and size the column takes, when not Field's.
    TzbSqlFieldProxy* TypeOf = nullptr;
  };
  std::vector<TzbSqlJoinColumn> Columns;
  std::vector<std::unique_ptr<TzbSqlSimpleExpression>> MergedColumns;
  // The equalities USING or NATURAL makes; nil otherwise.
  std::unique_ptr<TzbSqlCondExp> UsingCondExp;
  void ClearColumns() noexcept;
  void BindCommonColumns(TzbSqlContext* aContext);
  void CheckQualifiedUse(const std::string& aColumnName);
  std::unique_ptr<TzbSqlRowBuilder> FRowBuilder;
  TzbSqlContext* FLastContext = nullptr;
  int32_t FLastGeneration = -1;
  int64_t FLastRecordsRead = -1;

  // --- Operand life (sql/zbsqlTableExpJoinLife.cpp) -----------------------
  // Registered with both operand tables at binding: a close request
  // unbinds the join while no thread works in its tree.
  TzbIntf<IzbRequestCloseHandler> sjteRequestClose;
  TzbIntf<IzbLifetimeMonitorRef> TL2Monitor;
  TzbIntf<IzbLifetimeMonitorRef> TR2Monitor;
  // The column references of one select-list item, while it is checked.
  std::vector<TzbSqlFieldRef*> SelectionFieldRefs;
  void RequestClose(TObject* aSender);
  void WatchOperands();
  void DisconnectRequestClose() noexcept;
  // Unbinds when an operand table went away since binding, so that the
  // next use binds afresh instead of reading a freed table.
  void ForgetGoneOperands();
  // An unqualified select-list column both operands of an ON or CROSS join
  // have is refused.
  void CheckSelectionFieldRefs();
  bool InRoutineOrLoop() const;
};

// One argument of a table function; owns its expression.
class TzbSqlExecParm : public TzbObject {
  ZB_CLASS(TzbSqlExecParm, TzbObject)

 public:
  explicit TzbSqlExecParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  ~TzbSqlExecParm() override;

  TzbSqlSimpleExpression* ValueExp() const noexcept { return FValueExp.get(); }
  std::string ToString() const override;
  // Each asks the expression (false, or nothing, without one).
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();

 private:
  std::unique_ptr<TzbSqlSimpleExpression> FValueExp;
};

// One FROM entry, the target of UPDATE and DELETE, or a join operand: a
// table or view ([database.]name), a derived or joined table (FTableExp)
// or a table function (function name and arguments); each with an alias
// and a list of new column names.
class TzbSqlTableRef : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlTableRef, TzbSqlLockNode)

 public:
  using TzbSqlLockNode::TzbSqlLockNode;
  ~TzbSqlTableRef() override;

  TzbSqlName FFuncName;
  TzbSqlName FAlias;
  TzbSqlName FTablename;
  TzbSqlName FDatabaseName;
  std::unique_ptr<TzbSqlTableExp> FTableExp;
  // TzbSqlInsertItem nodes.
  std::unique_ptr<TzbSqlNodeList> FColumnList;
  bool FIsAutoFilter = false;

  std::string TablenameStr() const { return FTablename.Str(); }
  std::string FuncNameStr() const { return FFuncName.Str(); }
  std::string AliasStr() const { return FAlias.Str(); }
  // Without a name of its own the default database of the owning
  // statement's database proxy; empty without one.
  std::string DatabaseNameStr() const;
  bool IsAutoFilter() const noexcept { return FIsAutoFilter; }
  void SetIsAutoFilter(bool aValue) noexcept { FIsAutoFilter = aValue; }
  // The alias, else the table name, else "UNNAMED".
  std::string SQLName() const;
  std::string LocationStr() const { return FTablename.Location(); }
  std::string AliasLocationStr() const { return FAlias.Location(); }

  // --- Binding --------------------------------------------------------------
  // Registers the reference in aSelect's list of referenced tables and its
  // aliases; "Error in statement: Ambiguous table reference:" for an alias
  // the SELECT has already (ignoring case).
  void AddTableReference(TzbSqlContext* aContext, TzbSqlNode* aSelect);
  // The table the reference resolves to, opened on first need with aOwner
  // as its owner; nil when a name is neither a table nor a view.
  TzbSqlTableProxy* GetTable(TzbSqlContext* aContext, TObject* aOwner, TzbSqlOpenmode aOpenMode);
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext) { return GetTable(aContext, this, somReadOnly); }
  TzbSqlTableProxy* Table() const noexcept { return FTableInternal; }
  // An aliased table is found under its alias only.
  TzbSqlFieldProxy* FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                              const std::string& aTableName, const std::string& aColumnName);
  // Under its alias or its name.
  TzbSqlTableProxy* FindTable(TzbSqlContext* aContext, TObject* aOwner, const std::string& aDatabaseName,
                              const std::string& aTableName);
  bool HasColumn(const std::string& aColumnName);
  bool IsAmbiguousColumn(const std::string& aColumnName);
  TzbSqlFieldProxy* GetResultField(TzbSqlContext* aContext, TzbSqlFieldProxy* aField);
  bool IsFullJoin(TzbSqlJoinTableExp*& aJoinTableExp) const;
  bool IsLeftOrRightJoin(TzbSqlJoinTableExp*& aJoinTableExp) const;
  bool IsResultTable(TzbSqlTableProxy* aTable);
  void ClearStaleTableInstance(TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  // The nested expression's answers, false without one; a table function's
  // routine answers for context variables once it is resolved.
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  bool Simplify();
  void Unbind();
  // The routine of a table function, looked up on first use ("Function
  // "%s" not found" when no resolver knows it); owned.
  TzbSqlAbstractFunc* TargetFunc();
  bool IsView = false;
  // Built on the fly by TzbInternalTableRefList::FindTableRef; the caller
  // frees it.
  bool IsStandalone = false;

  // Takes the expression as the next argument; the reference becomes its parent.
  void AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  int32_t ParmCount() const noexcept { return static_cast<int32_t>(FParmList.size()); }
  TzbSqlExecParm* GetParm(int32_t aIndex) const;

  void Clear();
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // Table, database and alias names ignoring case, the nested expressions
  // and the column lists; not the function or its arguments.
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  friend class TzbInternalTableRefList;
  friend class TzbInternalTableRef;
  TzbSqlBlock* EnclosingBlock() const;
  TzbSqlDatabaseProxy* ReferenceDatabase() const;
  // Holds aTable (nil allowed), freeing the proxy held before when this
  // reference owns it.
  void SetTableInternal(TzbSqlTableProxy* aTable);
  // The held proxy is going: forget it.
  void TableDestroyed(TzbSqlTableProxy* aSender);
  TzbSqlTableProxy* OpenFunctionTable(TzbSqlContext* aContext);
  void RefreshFunctionTable(TzbSqlContext* aContext);
  void RefreshView(TzbSqlContext* aContext);
  void RecordFunctionTable(TzbSqlContext* aContext);

  std::vector<std::unique_ptr<TzbSqlExecParm>> FParmList;
  // The table-name location of the reference a copy was made from.
  std::string AssignedLocation;
  TzbSqlTableProxy* FTableInternal = nullptr;
  TzbIntf<TzbSqlAbstractFunc> FTargetFunc;
  bool FTargetFuncIsDeterministic = true;
  bool FTargetFuncIsDeterministicWithinRow = true;
  TzbSqlTableProxy* FuncTable = nullptr;  // freed by Clear when this reference owns it (a stored function's table)
  TzbSqlContext* FuncTableContext = nullptr;
  int32_t FuncTableGeneration = -1;
  int64_t FuncTableRecordsRead = -1;
};

// A stored view is opened through the first (zbSqlOpenView unless a test
// sets another; nil puts it back) and a table function called through the
// second (nil: no result).
using TzbSqlViewOpener = TzbSqlTableProxy* (*)(TzbSqlTableRef& aRef, TzbSqlBlock* aBlock, TzbSqlContext* aContext,
                                               TzbSqlDatabaseProxy* aDatabase, const std::string& aName);
using TzbSqlFunctionTableOpener = TzbSqlTableProxy* (*)(TzbSqlAbstractFunc& aRoutine,
                                                        const std::vector<Variant>& aArguments,
                                                        TzbSqlContext* aContext);
void zbSqlSetViewOpener(TzbSqlViewOpener aOpener) noexcept;
void zbSqlSetFunctionTableOpener(TzbSqlFunctionTableOpener aOpener) noexcept;

// One table a SELECT reads, with the proxy it resolved to.
class TzbInternalTableRef : public TzbObject {
  ZB_CLASS(TzbInternalTableRef, TzbObject)

 public:
  TzbInternalTableRef(const std::string& aDatabaseName, const std::string& aName, TzbSqlTableRef* aTableRef,
                      TzbSqlTableProxy* aTable, bool aUnnamed, bool aTakeOwnership, TzbSqlTableRefresher aRefresh,
                      TzbSqlTableExp* aTableExp);
  ~TzbInternalTableRef() override;
  TzbInternalTableRef(const TzbInternalTableRef&) = delete;
  TzbInternalTableRef& operator=(const TzbInternalTableRef&) = delete;

  void Refresh(TzbSqlContext* aContext);
  // The entry frees the old table when it owns it, whatever aFreeOld says.
  void SetTable(TzbSqlTableProxy* aTable, bool freeOld);
  TzbSqlTableProxy* Table() const noexcept { return fTableInternal; }
  bool IsJoinResult() const noexcept { return fIsJoinResult; }
  void SetIsJoinResult(bool aValue);

  std::string DatabaseName;
  std::string Name;
  TzbSqlTableRef* TableRef2;  // not owned
  TzbSqlTableExp* TableExp;   // not owned
  bool UnNamed;

 private:
  bool fIsJoinResult = false;
  TzbSqlTableProxy* fTableInternal = nullptr;
  TzbSqlTableRefresher FRefresh;
};

class TzbInternalTableRefList : public TzbObject {
  ZB_CLASS(TzbInternalTableRefList, TzbObject)

 public:
  TzbInternalTableRefList() = default;
  ~TzbInternalTableRefList() override { Clear(); }
  TzbInternalTableRefList(const TzbInternalTableRefList&) = delete;
  TzbInternalTableRefList& operator=(const TzbInternalTableRefList&) = delete;

  // Takes the entry; its index.
  int32_t Add(std::unique_ptr<TzbInternalTableRef> aItem);
  void Clear() noexcept;
  int32_t Count() const noexcept { return FList ? static_cast<int32_t>(FList->size()) : 0; }
  // "Index out of range" without entries.
  TzbInternalTableRef* GetItem(int32_t aIndex) const;
  // Names compare ignoring case; an empty aDatabaseName matches any.
  int32_t IndexOf(const std::string& aDatabaseName, const std::string& aTableName) const;
  // The reference that reads the table of that name; for a derived table a
  // new standalone reference (IsStandalone) that the caller frees.
  TzbSqlTableRef* FindTableRef(const std::string& aDatabaseName, const std::string& aTableName,
                               TzbSqlContext* aContext);

 private:
  std::unique_ptr<std::vector<std::unique_ptr<TzbInternalTableRef>>> FList;
};

// The FROM list of a SELECT: TzbSqlTableRef items.
class TzbSqlTableRefList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlTableRefList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlTableRef* GetTableRef(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

  // The first entry's answer, in FROM order.
  TzbSqlFieldProxy* FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                              const std::string& aTableName, const std::string& aColumnName);
  TzbSqlTableProxy* FindTable(TzbSqlContext* aContext, TObject* aOwner, const std::string& aDatabaseName,
                              const std::string& aTableName);
  // Some entry's alias equals aAlias (ignoring case); "" matches an entry
  // without an alias.
  bool HasSuchAlias(const std::string& aAlias) const;
  // Every field (hidden ones too) of the first entry whose alias or table
  // name is aTableName, appended to aList; else the first nested
  // expression's answer. The table, nil when none answers.
  TzbSqlTableProxy* FieldListFromTable(TzbSqlContext* aContext, const std::string& aTableName,
                                       std::vector<TzbSqlFieldProxy*>& aList);
  // One rewrite of a CROSS JOIN, or of an INNER JOIN with at most one
  // ON term, into plain entries (ON factors ANDed into every WHERE term);
  // else one simplification of an entry. True when something changed.
  bool FlattenJoin();
  // Each true when some entry's answer is.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzbSqlTableProxy* aTable);
  void Unbind();
};

// ---------------------------------------------------------------------------
// Select list, GROUP BY and ORDER BY

class TzbSqlSelection : public TzbSqlColumnDefiner {
  ZB_CLASS(TzbSqlSelection, TzbSqlColumnDefiner)

 public:
  using TzbSqlColumnDefiner::TzbSqlColumnDefiner;
  ~TzbSqlSelection() override;

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExpression;
  // The AS name, optional.
  std::unique_ptr<TzbSqlColumn> FColumn;
  // Made by the wildcard expansion for a column both sides of a USING join
  // have, which no table name qualifies.
  bool fNotQualifiable = false;

  void AddColumnDef(TzbSqlColumnListOwner& aTarget) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

class TzbSqlSelectionList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSelectionList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSelection* GetSelection(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

  // Exactly one item, and it prints as nothing: a *.
  bool IsStarSelection() const;
  // Every item's text begins with aAliasName and "." (ignoring case);
  // false for an empty alias.
  bool IsQualifiedColumnList(const std::string& aAliasName) const;
  // Gives aTableName to the unqualified column references of the items
  // that are not qualified by it already (functions excepted).
  void QualifyColumns(const std::string& aTableName);
  // Appends a * item.
  void AddSelectAll();
};

// COLLATE / LOCALE and the compare options of an order item, a group column
// or an index column.
struct TzbSqlCollation {
  TzbSqlName FCollationName;
  int32_t FLocaleInt = 0;
  std::unique_ptr<TzbSqlCompareFlags> FCompareFlags;

  std::string CollationNameStr() const { return FCollationName.Str(); }
};

class TzbSqlOrderColumn : public TzbSqlBaseColumn {
  ZB_CLASS(TzbSqlOrderColumn, TzbSqlBaseColumn)

 public:
  using TzbSqlBaseColumn::TzbSqlBaseColumn;

  // The field in double quotes when it holds a blank or is a reserved word,
  // after the table and "." when there is one.
  std::string QualifiedName() const;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// ORDER BY column or position (1-based) and its options.
class TzbSqlOrderItem : public TzbSqlNode {
  ZB_CLASS(TzbSqlOrderItem, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlOrderItem() override;

  std::unique_ptr<TzbSqlOrderColumn> FColumn;
  int32_t FIndex = 0;
  bool FDescending = false;
  bool FIgnoreCase = false;
  TzbNullBehaviour FNullBehaviour = nbTop;
  TzbSqlCollation Collation;

  // The locale the collation names, resolved once ("Unknown collation:%s"
  // for a name that is none); 0 without one.
  int32_t GetLocale();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

class TzbSqlOrderList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlOrderList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  // Some item's column names aColumnName with no table or aTableName
  // (ignoring case); a position never does.
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName) const;
  // Every item's column is qualified (positions are); those qualified by
  // aAliasName go to aQualRefList.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) const;

  TzbSqlOrderItem* GetOrderItem(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

class TzbSqlGroupColumn : public TzbSqlBaseColumn {
  ZB_CLASS(TzbSqlGroupColumn, TzbSqlBaseColumn)

 public:
  using TzbSqlBaseColumn::TzbSqlBaseColumn;
  ~TzbSqlGroupColumn() override;

  TzbSqlCollation Collation;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

class TzbSqlGroupColumnList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlGroupColumnList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  // True for "*", else whether some item's field is aColName (ignoring
  // case; the table plays no part).
  bool Contains(TzbSqlContext* aContext, const std::string& aColName) const;
  // Some item with no table or aTableName, and the field aColumnName.
  bool ContainsColumn(const std::string& aTableName, const std::string& aColumnName) const;

  TzbSqlGroupColumn* GetGroupColumn(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

// ---------------------------------------------------------------------------
// SELECT

// The result column names of a SELECT, each with its position from 0, for
// ORDER BY: sorted and ignoring case.
class TzbSqlOrderByScope : public TzbObject {
  ZB_CLASS(TzbSqlOrderByScope, TzbObject)

 public:
  TzbSqlOrderByScope();
  ~TzbSqlOrderByScope() override;
  TzbSqlOrderByScope(const TzbSqlOrderByScope&) = delete;
  TzbSqlOrderByScope& operator=(const TzbSqlOrderByScope&) = delete;

  void Clear();
  // Adds the name with the number of entries before it as its position.
  void AddColumn(const std::string& aColumnName);
  // The position stored with the name; -1 when absent, or with aMustExist
  // "Unknown column in ORDER BY clause:%s".
  int32_t FindColumn(const std::string& aColumnName, bool aMustExist) const;
  int32_t Count() const;

 private:
  std::unique_ptr<TzbFastStringListIC> FUnqualColumnList;
};

class TzbSqlRowBuilder;
class TzbSqlFieldDefList;
class TzbDataDictionary;
class IzbRequestCloseHandler;

// The grouping and aggregate build plugs in here; a SELECT with GROUP BY,
// HAVING or aggregates is "Method not implemented" without one. A nil
// result declines and the plain build runs.
using TzbSqlGroupingBuild = TzbSqlTableProxy* (*)(TzbSqlSELECT& aSelect, TzbSqlContext* aContext, bool aNeedData,
                                                  int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate,
                                                  bool aExistsOnly);
void zbSqlSetGroupingBuild(TzbSqlGroupingBuild aBuild) noexcept;

class TzbSqlSELECT : public TzbSqlColumnListOwner {
  ZB_CLASS(TzbSqlSELECT, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlSELECT(TzbSqlNode* aParent);
  ~TzbSqlSELECT() override;

  bool FDistinct = false;
  // A uniqueness test that tolerates Nulls (set by simplification).
  bool FSpecialDistinct = false;
  std::unique_ptr<TzbSqlSelectionList> FSelectionList;
  std::unique_ptr<TzbSqlTableRefList> FTableRefList;
  std::unique_ptr<TzbSqlGroupColumnList> FGroupColumnList;
  std::unique_ptr<TzbSqlCondExp> FCondExpWhere;
  std::unique_ptr<TzbSqlCondExp> FCondExpHaving;
  std::unique_ptr<TzbSqlOrderList> FOrderList;
  // -1 for none.
  int32_t FFixedLimitInt = -1;
  int32_t FFixedLimitStart = -1;
  TzbSqlName FTargetTable;
  TzbSqlName FTargetDatabase;
  // True only while the parser builds the WHERE condition.
  bool FInWhere = false;
  // The select list or HAVING holds aggregates (set by the aggregates).
  bool FHaveAggregates = false;
  // The SELECT is correlated with an outer query (known after binding).
  bool FIsDependent = false;
  // Set while an IN range reads the SELECT as a sub-query.
  bool FSpecialInSubquery = false;
  // The select list is one * over one table (set by the wildcard expansion).
  bool FSelectStarFromSingleTable = false;
  // Every table the SELECT reads, in the order the references registered,
  // and each alias with the index of its entry there.
  std::unique_ptr<TzbInternalTableRefList> TablesReferencedByOrder;
  std::unique_ptr<TzbFastStringListIC> TableAliases;

  // The result state: built with data (not only its structure); in, the
  // client asked for a live result, out, the result is live; the type of
  // the first result column is cached.
  bool HaveData = false;
  bool RequestLive = false;
  bool TypeKnown = false;
  // Rows the builds of the kept result have read, summed over its life.
  int64_t RowsReadByBuilds = 0;
  // Binding has completed; a binding is in progress; the FROM list is
  // being asked for a qualified column.
  bool Bound = false;
  bool Binding = false;
  bool BindingDown = false;

  // The TOP and start values: a parameter or an expression, each owned.
  TzbSqlFacParm* LimitIntFactor() const noexcept { return fLimitIntFactor.get(); }
  TzbSqlSimpleExpression* LimitIntExp() const noexcept { return fLimitIntExp.get(); }
  TzbSqlFacParm* LimitStartFactor() const noexcept { return fLimitStartFactor.get(); }
  TzbSqlSimpleExpression* LimitStartExp() const noexcept { return fLimitStartExp.get(); }
  void SetLimitIntFactor(std::unique_ptr<TzbSqlFacParm> aValue);
  void SetLimitIntExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  void SetLimitStartFactor(std::unique_ptr<TzbSqlFacParm> aValue);
  void SetLimitStartExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  bool LimitPercent() const noexcept { return FLimitPercent; }
  void SetLimitPercent(bool aValue) noexcept { FLimitPercent = aValue; }
  // The TOP in force: the bound value, else the literal one; -1 for none.
  int32_t LimitInt() const noexcept { return FLimitInt < 0 ? FFixedLimitInt : FLimitInt; }
  int32_t GetLimitInt() const noexcept { return LimitInt(); }
  void SetLimitInt(int32_t aValue) noexcept { FLimitInt = aValue; }
  int32_t LimitStart() const noexcept { return FLimitStart; }
  void SetLimitStart(int32_t aValue) noexcept { FLimitStart = aValue; }
  std::string TargetTablestr() const { return FTargetTable.Str(); }
  std::string TargetDatabasestr() const { return FTargetDatabase.Str(); }

  void Clear();
  int32_t StreamVersion() const override { return 2; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  // DISTINCT, the INTO target and the lists and conditions; not TOP.
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  // Nothing when aIncludeNested is false: a SELECT below is a nested query.
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // --- Binding (sql/zbsqlTableExpSelect.cpp) ----------------------------------
  // Opens the FROM tables, checks the table list, expands the wildcards
  // and defines the result columns.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // Closes the tables and frees the row builder and an owned result.
  void Unbind() override;
  // A column of the FROM tables, or of an enclosing query (the SELECT then
  // becomes dependent); nil or an error as aMustSucceed says.
  TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                               const std::string& aTableName, const std::string& aColumnName,
                               const std::string& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;
  // [[database.]table.]column, which must resolve.
  TzbSqlFieldProxy* FindField(TzbSqlContext* aContext, const std::string& aFieldName, const std::string& aSourceLoc);
  TzbSqlTableProxy* FindTable(TzbSqlContext* aContext, TObject* aOwner, const std::string& aDatabaseName,
                              const std::string& aTableName);
  // The name under which the select list outputs aSourceName of aTable.
  std::string OutputColumnName(TzbSqlTableProxy* aTable, const std::string& aSourceName);
  // Hands the opened tables to their entries and empties the entry and
  // alias lists.
  void ClearTableReferences();
  // Replaces every * and t.* item of the select list by one item per
  // column, from the list as written.
  void ExpandWildcards(TzbSqlContext* aContext);
  void ParametersChanged() override;
  bool Simplify() override;

  // The filter and check statements hold their condition as the WHERE of
  // a SELECT; without one "No WHERE clause in SQL expression".
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TzbSqlContext* aContext) override;
  TzbSqlTriStateBool EvaluateWhere(TzbSqlContext* aContext) override;
  Variant EvaluateFirst(TzbSqlContext* aContext) override;

  // The ORDER BY sort key over a result's dictionary: the field of an
  // ORDER BY column, the index descriptor, and the ORDER BY columns that
  // are no result column (hidden columns of the result).
  int32_t ResolveOrderColumn(TzbSqlContext* aContext, TzbDataDictionary& aDict, const std::string& aQualifiedName);
  TzbIndexDescriptor* BuildOrderByIndex(TzbSqlContext* aContext, TzbDataDictionary& aDict);
  std::vector<std::string> OrderColumnsNotSelected();

  // Scope tests.
  bool IsSelection() const;
  bool IsView() const;
  bool InRoutineOrLoop() const;
  bool InLoop() const;
  // A volatile SELECT's result is rebuilt on every use.
  bool Volatile(TzbSqlContext* aContext);

  // --- Execution (sql/zbsqlTableExpSelectExec.cpp) -----------------------------
  // Runs the SELECT as a statement and hands its result cursor to the
  // caller, who owns it from then on; with an INTO target the target table
  // is replaced by the result. Always 0.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // The result, built when needed and kept by the SELECT; ""INTO" cannot
  // be used in this context" with an INTO target.
  virtual TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aNeedData);
  // Makes the kept result current: built without data for a structure
  // question, rebuilt when data is needed and it has none or the SELECT is
  // volatile.
  void EnsureResultTable(TzbSqlContext* aContext, bool aNeedData, bool aExistsOnly);
  // Rebuilds a dependent result unless the context, its generation and
  // its records read are those of the last build with data.
  void RefreshResult(TzbSqlContext* aContext);
  // RefreshResult for a dependent SELECT or one inside a routine or loop;
  // empty otherwise.
  TzbSqlTableRefresher GetRefresh();
  TzbSqlTableProxy* ResultTable() const noexcept { return FResultTable; }
  TzbSqlRowBuilder* RowBuilder() const noexcept { return FRowBuilder.get(); }
  // The result field whose column has aInfo as its expression; builds the
  // result without data.
  TzbSqlFieldProxy* GetResultField(TzbSqlContext* aContext, TObject* aInfo);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RefersToTemp();
  bool IsResultTable(TzbSqlTableProxy* aTable);

  // The shared result steps of the builds.
  void BuildResultFieldDefs(TzbSqlFieldDefList& aDefs, TzbSqlContext* aContext);
  // Replaces the result's rows by their copy sorted on all fields.
  void SortOnAllFields(TzbSqlTableProxy* aResult);
  // Every result column is a pure aggregate (true without columns).
  bool AllColumnsPureAggregates();
  void SortResultByOrderBy(TzbSqlContext* aContext, TzbSqlTableProxy* aResult);
  // The TOP and START AT cut; the result may take over a copy's cursor.
  void ApplyLimit(TzbSqlTableProxy* aResult);
  void NumberSystemRows(TzbSqlTableProxy* aResult);

  // The WHERE condition; nil when none.
  virtual TzbSqlCondExp* CondExpWhere() const;
  // Whether the WHERE or HAVING condition depends on aTable (binding
  // first).
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  // Whether the SELECT is correlated with an outer query (binding first).
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  // Whether every column reference is qualified by aAliasName (their names
  // go to aQualRefList).
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName,
                                            TStringList& aQualRefList);
  // The FROM clause's only entry when it is a table reference with a table
  // name: its database name (empty when none) and table name.
  virtual bool SingleTableRef(std::string& aDatabaseName, std::string& aTableName);
  // The selection list's only item when it is a plain column: its name.
  virtual bool SingleColumnItem(std::string& aColumnName);

  // The sub-query questions. Each makes sure the result exists (built on
  // first need, reused while the SELECT is not volatile) and reads the
  // value of its first visible column; GetType, GetSize and GetDecimals
  // are that column's. The answers are three-valued (Null for unknown) and
  // do not depend on the order of the rows.

  // Accepts the select list as the source of values of aExpectedType:
  // without aAllowMultiple the list must have exactly one item, else "Error
  // in statement: Single-column sub-query expected"; then the result's
  // structure is built, so that binding errors surface before any row.
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpectedType, bool aAllowMultiple);
  // aValue aOperator ALL (result), as zbSqlAllValues.
  virtual Variant CheckAllValues(TzbSqlContext* aContext, TzbSqlRelOp aOperator,
                                 const Variant& aValue);
  // aValue aOperator ANY (result), as zbSqlAnyValue.
  virtual Variant CheckAnyValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator,
                                const Variant& aValue);
  // aValue IN (result), as zbSqlInValues. Exactly one column must be
  // visible, else "Error in IN clause: Single-column query expected". Text
  // loses its leading and trailing blanks before it compares: the tested
  // value when aPadSpace, a row's value when aPadSpace or the column is
  // fixed-length; rows compare under the column's locale.
  virtual Variant CheckForValue(TzbSqlContext* aContext, const Variant& aValue, bool aPadSpace);
  // EXISTS: whether the result has a row.
  virtual bool CheckNonEmpty(TzbSqlContext* aContext);
  // aValue MATCH [UNIQUE] (result), as zbSqlMatchValues.
  virtual bool Match(TzbSqlContext* aContext, const Variant& aValue, bool aUnique,
                     TzbSqlMatchOption aOption);
  // The scalar sub-query's value: Null without rows, the first column of
  // the one row otherwise; a second row raises "Scalar sub-query
  // expected:", more than one visible column "Single-value query
  // expected:" (sql/zbsqlTableExpSubquery.cpp).
  virtual Variant GetValue(TzbSqlContext* aContext);

 private:
  friend class TzbSqlSelectBuild;
  // The road from the statement to the result.
  TzbSqlTableProxy* BuildResult(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                TzbSqlTableProxy* aCandidate, bool aExistsOnly);
  TzbSqlTableProxy* MainBuild(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                              TzbSqlTableProxy* aCandidate, bool aExistsOnly);
  // The kept result as a reuse candidate: the SELECT forgets it.
  TzbSqlTableProxy* TakeCandidate(TzbSqlContext* aContext);
  void RefreshTables(TzbSqlContext* aContext);
  void FreeResult() noexcept;
  bool IsFinalQueryOfBlock() const;
  void OnTableRequestClose(TObject* aSender);
  void LogNormal(const std::string& aText);
  void LogVerbose(const std::string& aText);
  // The live result (sql/zbsqlTableExpLive.cpp): True with aResult, a
  // duplicate of the one base table narrowed to WHERE and owned by the
  // SELECT; False with the reason logged and nothing left open.
  bool TryLiveResult(TzbSqlContext* aContext, TzbSqlTableProxy*& aResult);

  // Whether the kept result's first visible column holds a Null, for the
  // key look-up of IN: -1 until asked after a build.
  int8_t fResultHoldsNull = -1;
  bool ResultHoldsNull();
  // A factor EXISTS (SELECT ... FROM t WHERE t.c = m) of WHERE becomes
  // m IN (SELECT DISTINCT c FROM t) where both keep the same rows; True
  // when one did.
  bool ExistsBecomesIn();
  // A factor A.m IN (SELECT c FROM t ...) of a SELECT over one table A
  // becomes a join with (SELECT DISTINCT c FROM t ...) flattened_in_table_1
  // where both keep the same rows; True when one did.
  bool InBecomesJoin();

  // A sub-query tied to the outer row only by equalities inner.c = outer
  // value is read once per run without them, indexed on the c columns,
  // and narrowed to the outer row's values for every question
  // (sql/zbsqlTableExpSubquery.cpp). fKeyedSelect is that SELECT, its
  // select list the searched item (none for EXISTS) and then the c
  // columns; fKeyedOuter the outer values in c order, nodes of this tree.
  int8_t fKeyedState = 0;  // 0 not decided, 1 keyed, -1 the ordinary road
  std::unique_ptr<TzbSqlSELECT> fKeyedSelect;
  std::vector<TzbSqlSimpleExpression*> fKeyedOuter;
  bool KeyedRoadFits(TzbSqlContext* aContext);
  // The keyed rows of the current outer row, or nil off that road; no
  // rows at all when an outer value is Null (aNone).
  TzbSqlTableProxy* KeyedRows(TzbSqlContext* aContext, bool& aNone);

  std::unique_ptr<TzbSqlFacParm> fLimitIntFactor;
  std::unique_ptr<TzbSqlSimpleExpression> fLimitIntExp;
  std::unique_ptr<TzbSqlFacParm> fLimitStartFactor;
  std::unique_ptr<TzbSqlSimpleExpression> fLimitStartExp;
  int32_t FLimitInt = -1;
  int32_t FLimitStart = -1;
  bool FLimitPercent = false;
  TzbIntf<IzbRequestCloseHandler> ssRequestClose;
  TzbSqlTableProxy* FResultTable = nullptr;  // owned while its owner is this SELECT
  std::unique_ptr<TzbSqlRowBuilder> FRowBuilder;
  std::unique_ptr<TzbSqlOrderByScope> FOrderByScope;
  std::unique_ptr<TzbSqlSelectionList> fOrigSelectionList;
  TzbFieldType FType = zbtBoolean;
  int32_t FDecimals = 0;
  int32_t FSize = 0;
  bool FRefersToContextVars = false;
  bool FContextVarsChecked = false;
  TzbSqlContext* FLastContext = nullptr;
  int32_t FLastGeneration = -1;
  int64_t FLastRecordsRead = -1;
  bool fFirstSimplify = true;
};

// ---------------------------------------------------------------------------
// VALUES lists

// DEFAULT (FDefault), NULL (neither) or an expression (FSimplex).
class TzbSqlValueItem : public TzbSqlNode {
  ZB_CLASS(TzbSqlValueItem, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlValueItem() override;

  bool FDefault = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimplex;

  bool IsNull() const noexcept { return !FSimplex; }
  // DEFAULT and NULL are; an expression when it says so without a context.
  bool IsDeterministic(bool aWithinRow) const;
  // The expression's; DEFAULT and NULL have no type ("undefined"), size 1
  // and no decimals.
  TzbFieldType GetType(TzbSqlContext* aContext);
  int32_t GetSize(TzbSqlContext* aContext);
  int32_t GetDecimals(TzbSqlContext* aContext);
  // The expression's; False without one.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

// One row: TzbSqlValueItem items. Deterministic while every item added is.
class TzbSqlValueList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlValueList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlValueItem* GetValueItem(int32_t aIndex) const;
  bool IsDeterministic() const noexcept { return FIsDeterministic; }
  // Any item's.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

 private:
  bool FIsDeterministic = true;
};

// The rows of a VALUES clause. Deterministic while every row added is.
class TzbSqlValueListList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlValueListList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  ~TzbSqlValueListList() override;

  TzbSqlValueList* GetValueList(int32_t aIndex) const;
  bool IsDeterministic() const noexcept { return FIsDeterministic; }
  // Any row's.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  // Unbinds every row, and frees the result table when this list owns it.
  void Unbind();
  // A result table the list holds; destruction frees it whoever owns it.
  TzbSqlTableProxy* FResultTable = nullptr;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  // Moves every row of aList to the end of this list and leaves aList
  // empty. This list's flag stays; the rows and their nodes take this list
  // and its statement where they named aList and its statement, so that
  // aList's statement may be freed.
  void Merge(TzbSqlValueListList& aList);
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

 private:
  bool FIsDeterministic = true;
};

// ---------------------------------------------------------------------------
// INSERT, UPDATE and DELETE

// INSERT INTO [database.]table DEFAULT VALUES, or with an optional column
// list VALUES rows or a query expression.
class TzbSqlINSERT : public TzbSqlColumnListOwner {
  ZB_CLASS(TzbSqlINSERT, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlINSERT(TzbSqlNode* aParent);
  ~TzbSqlINSERT() override;

  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;
  bool FDefaultValues = false;
  // TzbSqlInsertItem nodes; nil without a column list.
  std::unique_ptr<TzbSqlNodeList> FInsertColumnList;
  std::unique_ptr<TzbSqlTableExp> FTableExp;
  std::unique_ptr<TzbSqlValueListList> FValueListList;

  std::string TableNameStr() const { return FTableName.Str(); }
  // Without a name of its own the default database of the statement's
  // database proxy.
  std::string DatabaseNameStr() const;

  void Clear();
  int32_t StreamVersion() const override { return 2; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  // Opens the target for shared writing and maps the target columns to its
  // fields.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // Writes the rows in a transaction of its own: all of them, or none and
  // 0 rows affected.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

  bool Bound = false;
  bool Binding = false;

 private:
  void RequestClose();
  uint32_t InsertQuery(TzbSqlContext* aContext, int32_t& aRowsAffected);
  uint32_t InsertValues(TzbSqlContext* aContext, int32_t& aRowsAffected);
  TzbIntf<IzbRequestCloseHandler> siRequestClose;
};

// The strict assignment rule of INSERT and UPDATE: equal types, or both
// numeric, both text or both raw.
bool zbSqlAssignmentCompatible(TzbFieldType aSourceType, TzbFieldType aTargetType);
// The SQL name of a field type, the varying form when aVarying.
std::string zbSqlTypeName(TzbFieldType aType, bool aVarying);

// SET column = NULL (nothing set), DEFAULT (FDefault) or an expression.
class TzbSqlUpdateItem : public TzbSqlColumnDefiner {
  ZB_CLASS(TzbSqlUpdateItem, TzbSqlColumnDefiner)

 public:
  using TzbSqlColumnDefiner::TzbSqlColumnDefiner;
  ~TzbSqlUpdateItem() override;

  TzbSqlName FColumnName;
  bool FDefault = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimplex;

  std::string ColumnNameStr() const { return FColumnName.Str(); }

  void AddColumnDef(TzbSqlColumnListOwner& aTarget) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The target field, set by binding, and the value computed for the
  // current row.
  TzbSqlFieldProxy* F = nullptr;
  Variant FNewValue;
  // The type-mismatch error unless the expression's type may be assigned.
  void CheckTypes(TzbSqlContext* aContext);
  void CalcNewValue(TzbSqlContext* aContext);
  void AssignNewValue();
};

class TzbSqlUpdateList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlUpdateList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlUpdateItem* GetUpdateItem(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void CheckTypes(TzbSqlContext* aContext);
  // Every new value from the old row, then all stored, then the row
  // updated through the owning UPDATE's target.
  uint32_t Update(TzbSqlContext* aContext);
};

// The base of UPDATE and DELETE: a target reference and a WHERE condition.
class TzbSqlTargetStatement : public TzbSqlColumnListOwner {
  ZB_CLASS(TzbSqlTargetStatement, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlTargetStatement(TzbSqlNode* aParent);
  ~TzbSqlTargetStatement() override;

  TzbSqlTableRef* TableRef() const noexcept { return FTableRef.get(); }
  // Frees the reference held before and becomes the new one's parent.
  void SetTableRef(std::unique_ptr<TzbSqlTableRef> aTableRef);
  std::unique_ptr<TzbSqlCondExp> FCondExpWhere;

  // Opens the target for shared writing; UPDATE maps its SET columns.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // A column of the target (unqualified, or by table name or alias), else
  // the context parent's, else the unknown-column error.
  TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                               const std::string& aTableName, const std::string& aColumnName,
                               const std::string& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;
  // Collects the qualifying rows' references, then changes them one by
  // one in a transaction of its own: all of them, or none and 0 rows.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

  bool Bound = false;
  bool Binding = false;

 protected:
  void AssignTarget(const TzbSqlTargetStatement& aSource);
  std::string WhereText() const;
  // The change of the current record; 0 or the refusal's code.
  virtual uint32_t ChangeRecord(TzbSqlContext* aContext) = 0;
  virtual TzbSqlUpdateList* SetList() const { return nullptr; }

  std::unique_ptr<TzbSqlTableRef> FTableRef;
  std::unique_ptr<TzbSqlRowBuilder> RowBuilder;

 private:
  void RequestClose();
  TzbIntf<IzbRequestCloseHandler> stRequestClose;
};

class TzbSqlUPDATE : public TzbSqlTargetStatement {
  ZB_CLASS(TzbSqlUPDATE, TzbSqlTargetStatement)

 public:
  using TzbSqlTargetStatement::TzbSqlTargetStatement;
  ~TzbSqlUPDATE() override;

  std::unique_ptr<TzbSqlUpdateList> FUpdateList;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 protected:
  uint32_t ChangeRecord(TzbSqlContext* aContext) override;
  TzbSqlUpdateList* SetList() const override { return FUpdateList.get(); }
};

class TzbSqlDELETE : public TzbSqlTargetStatement {
  ZB_CLASS(TzbSqlDELETE, TzbSqlTargetStatement)

 public:
  using TzbSqlTargetStatement::TzbSqlTargetStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
 protected:
  uint32_t ChangeRecord(TzbSqlContext* aContext) override;
};

// ---------------------------------------------------------------------------
// The row builder: the rows of one or more tables that satisfy a condition,
// written into a target table or handed to a loop procedure.

class TzbIndexDescriptor;
class TzbSqlOrderByScope;

// jmLeft preserves the first source, jmRight the second, jmFull both.
enum TzbSqlOuterJoinMode : uint8_t { jmNone, jmLeft, jmRight, jmFull };
// The order of the produced rows against the requested ORDER BY.
enum TzbSqlSortedState : uint8_t { ssUnordered, ssReversed, ssOrdered };

// " (alias)", or nothing without an alias.
std::string zbAliasSuffix(const std::string& aAlias);
// What the driver choice knows of one of two tables to be joined.
struct TzbSqlDriverFacts {
  bool JoinResult = false;
  bool FilterRange = false;  // a filter set a range start on its cursor
  bool Temporary = false;
  uint32_t Estimate = 0;     // estimated keys in its current range
  bool HasKeyRelation = false;
  bool UniqueKey = false;    // its key relation's index is unique
};
// 0 when the first table is read first, 1 for the second; aReason names a
// deciding rule ("" for the smaller estimate). aByFilterOrTemp is the
// block feature "ChooseDriverTableBasedOnFilterOrTemp".
int32_t zbSqlChooseDriver(const TzbSqlDriverFacts& aFirst, const TzbSqlDriverFacts& aSecond, bool aByFilterOrTemp,
                          std::string& aReason);

// The name under which plan logs show aTable: its name and alias suffix, or
// "#INTERNAL_" and the proxy's address in hexadecimal when that is blank.
std::string zbSqlTableDisplayName(TzbSqlTableProxy* aTable);
// The part of aText before the first aCh and, in aRight, the part after
// it, both upper-cased; without aCh "" and all of aText.
std::string zbSplitQualifiedNameUpper(const std::string& aText, char aCh, std::string& aRight);

// Each Execute runs the plain nested loop over the sources: the last
// source is the outermost level, the first the innermost. A row the
// condition accepts goes to the loop procedure, or without one to the
// built-in output step, which writes the target table's row from copied
// fields and computed expressions within Limit and LimitStart.
//
//   Execute --> ScanLevel(Count-1) --> range Iterate --> ScanRow
//                   ^                                       |
//                   +-------- Level - 1 while Level > 0 <---+
//                                         at 0: HandleRow --> loop procedure
//                                                            or WriteOutputRow
//
// Outer joins (two sources, the left one first) remember the matched rows
// of the preserved side and write its unmatched rows after the loop, with
// the other table on its null record. An exception leaves Execute with
// the context's counters restored, no global filters left on the ranges or
// the context, and every source table in natural order without a range.
class TzbSqlRowBuilder : public TzbObject {
  ZB_CLASS(TzbSqlRowBuilder, TzbObject)

 public:
  // aContext is required (an internal assertion); nothing given is owned.
  TzbSqlRowBuilder(TzbSqlContext* aContext, TzbSqlNode* aOwnerSelect, TzbSqlJoinTableExp* aOwnerJoin,
                   TzbSqlDatabaseProxy* aDatabase, TzbSqlBlock* aOwnerStatement, TzbSqlCondExp* aCondExp,
                   bool aCopyBlobs, bool aLogFirstPassOnly);
  ~TzbSqlRowBuilder() override;
  TzbSqlRowBuilder(const TzbSqlRowBuilder&) = delete;
  TzbSqlRowBuilder& operator=(const TzbSqlRowBuilder&) = delete;

  // Both fields are required (an internal assertion).
  void AddColumnField(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField);
  // aSourceExpression may be nil: the target then receives 1.
  void AddColumnExpression(TzbSqlSimpleExpression* aSourceExpression, TzbSqlFieldProxy* aTargetField);
  void ClearColumnList();

  TzbIndexDescriptor* OrderByDescriptor() const noexcept { return fOrderByDescriptor.get(); }
  void SetOrderByDescriptor(std::unique_ptr<TzbIndexDescriptor> aDescriptor);
  TzbSqlRowRangeList& Sources() noexcept { return *FSources; }
  TzbSqlCondExp* JoinCondition() const noexcept { return FJoinCondition; }
  void SetJoinCondition(TzbSqlCondExp* aCondition) noexcept { FJoinCondition = aCondition; }
  TzbSqlTableProxy* TargetTable() const noexcept { return FTargetTable; }
  void SetTargetTable(TzbSqlTableProxy* aTable) noexcept { FTargetTable = aTable; }
  // Rows the output step counted in the last Execute (skipped ones too).
  int64_t RecordsWritten() const noexcept { return FRecordsWritten; }
  // The index whose order the output follows, -1 when none.
  int32_t CheckedIndex() const noexcept { return fCheckedIndex; }

  // Produces the rows. aLoopProc without code means the built-in output
  // step; aUserData is its cookie (nil: the row builder). aRecordsRead
  // grows by the rows read, stopping at 2147483647.
  void Execute(TzbSqlContext* aContext, bool aUseIndex, TzbSqlRowBuilderCallback aLoopProc,
               TzbSqlOuterJoinMode aOuterJoinMode, void* aUserData, int32_t& aRecordsRead);
  // Tells each source whether some term reads its table as a keyed inner
  // table.
  void CopyBackKeyRelations();
  // The single-table filters of the owning SELECT's WHERE: the factors of
  // its first term that every other term has too, UNIQUE excepted, copied.
  // A constant filter on aTable1 without context variables goes to
  // aFilters1, else one on aTable2 to aFilters2; through the first column
  // relation of aJoinFactors on the filtered column a copy is also derived
  // for the other table. Nothing without an owning SELECT or its WHERE.
  void CollectGlobalJoinFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2,
                                const std::vector<TzbSqlCondFactor*>& aJoinFactors);

  // Which of two ranges is read first (0 or 1), the other being looked up
  // for each of its rows. Given filter lists are applied as index ranges
  // first; without any the WHERE's filters are.
  int32_t ChooseDriverTable(TzbSqlRowRange* aRange1, TzbSqlRowRange* aRange2,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2);

  // The plan log of the owning block, silent without one and after the
  // first pass of a log-first-pass-only row builder.
  bool Logging() const noexcept;
  bool VerboseLogging() const noexcept;
  void LogNormal(const std::string& aText);
  void LogVerbose(const std::string& aText);
  void LogFlag(const std::string& aText, bool aValue);
  void LogNumber(const std::string& aText, int64_t aValue);
  void Indent() noexcept;
  void Outdent() noexcept;

  // Ends the reading after the current row: a loop procedure that has
  // what it needs says so (the limit never stops one).
  void StopReading() noexcept { LimitReached = true; }

  // -1 for no limit; LimitStart rows are skipped while Limit is above 0.
  int64_t Limit = -1;
  int64_t LimitStart = 0;
  bool LimitDependsOnMatchingSort = false;
  TzbSqlOrderByScope* OrderByScope = nullptr;  // not owned
  TzbSqlSortedState SortedState = ssUnordered;
  TzbSqlCPContains* ContainsSearch = nullptr;  // not owned

 private:
  static bool ScanRowThunk(void* aObject, void* aCookie);
  static bool HandleRowThunk(void* aObject, void* aCookie);
  static bool WriteOutputRowThunk(void* aObject, void* aCookie);
  static bool WriteUnmatchedRowThunk(void* aObject, void* aCookie);

  void LogHeader();
  void LogEnd(uint64_t aStartTick);
  // Plans every term once: key relations per table and the order inner to
  // outer; WasOptimized when a table is read through a key.
  void Optimize(bool aUseIndex, TzbSqlContext* aContext);
  // Moves candidates with a usable key relation into aTerm's ordered list;
  // True when one moved.
  bool OrderSources(TzbSqlContext* aContext, TzbSqlRowRangeList& aCandidates, TzbSqlCondTerm* aTerm,
                    bool aMultipleSolutions);
  // Each index of aIndexNames as a key relation of aFactor; the better of
  // it and aBest stays in aBest.
  void BestEqualKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlCondTerm* aTerm,
                            TzbSqlCondFactor* aFactor, bool aSameCase, bool aIsNullTest);
  void BestRangeKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlRelOp aOperator,
                            TzbSqlCondTerm* aTerm, TzbSqlCondFactor* aFactor, bool aSameCase);
  bool IsBetterKeyRelation(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld);
  bool IsBetterRange(TzbSqlRowRange* aCandidate, TzbSqlRowRange* aBest);
  // The first factor of aTerm but the two skipped, not used by its ordered
  // list, relating aField of aTable with a key operator and an argument on
  // no ordered table; nil when none.
  TzbSqlCondFactor* FindSegmentRelation(TzbSqlContext* aContext, TzbSqlCondTerm* aTerm, TzbSqlCondFactor* aSkip1,
                                        TzbSqlCondFactor* aSkip2, TzbSqlTableProxy* aTable,
                                        TzbSqlFieldProxy* aField, TzbSqlRelOp& aOperator,
                                        TzbSqlNode*& aArgument, bool& aSameCase, bool& aIsNullTest);
  void LogIndices();
  void LogOrderedList(TzbSqlRowRangeList& aList, const std::string& aCaption);
  void LogKeyRelation(TzbSqlKeyRelation& aRelation);
  void LogKeyRelationDetails(TzbSqlKeyRelation& aRelation);
  void LogKeyPreference(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld);
  // One pass per term over its ordered list.
  void RunPlannedPasses(void* aUserData);
  // Automatic indices on the join columns of sources no term reads through
  // a key; True when one was tried.
  bool AddJoinIndices();
  void AddJoinIndexCandidates(TzbSqlTableProxy* aTable, const std::vector<std::string>& aColumns);
  void AddJoinIndex(TzbSqlTableProxy* aTable, std::vector<std::string> aColumns);
  bool FullyOptimized();
  // Every joined row through InnerRowHandler, or False (nothing written)
  // when the join does not suit a hash join or memory runs short.
  bool TryHashJoin(bool aUseIndex, void* aUserData, int32_t& aRecordsRead);
  // The hash join of the split term: False, with nothing written, when
  // the tables or the memory do not suit it.
  bool HashJoin(const std::vector<TzbSqlCondFactor*>& aJoins, const std::vector<TzbSqlCondFactor*>& aFilters1,
                const std::vector<TzbSqlCondFactor*>& aFilters2, void* aUserData, int32_t& aRecordsRead);
  // The one term's factors: column equalities between the two tables, and
  // constant filters on either that is not preserved. False for any other
  // factor (aFailedFactor its position) or without an equality.
  bool SplitBinaryJoinTerm(TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                           TzbSqlOuterJoinMode aMode, bool aUpperLowerAccepted, int32_t& aFailedFactor,
                           std::vector<TzbSqlCondFactor*>& aJoinFactors,
                           std::vector<TzbSqlCondFactor*>& aFilters1, std::vector<TzbSqlCondFactor*>& aFilters2);
  friend struct TzbSqlHashJoin;
  // Whether the join may supply aTable's columns as NULLs: its own mode
  // says so, or the join sits inside another join, whose mode may.
  bool NullSupplying(TzbSqlTableProxy* aTable) const;
  // Whether a WHERE filter on aTable may act before the join: always on a
  // preserved side, on a null-supplying side only when the filter is never
  // true for NULL.
  bool MayFilterBefore(TzbSqlCondFactor* aFactor, TzbSqlTableProxy* aTable) const;
  // aClone to aOnList when it is a constant filter on aOn that may act
  // before the join, with a copy derived through aJoinFactors onto aOther.
  bool PlaceFilterClone(std::unique_ptr<TzbSqlCondFactor>& aClone, const TzbSqlCondFactor& aSource,
                        TzbSqlNode* aParent, bool aWithContextVars, TzbSqlTableProxy* aOn,
                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOnList, TzbSqlTableProxy* aOther,
                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOtherList,
                        const std::vector<TzbSqlCondFactor*>& aJoinFactors);
  // The filters of the owning SELECT's single-term WHERE that the joined
  // table's hash or merge join can apply to its inputs.
  void CloneOuterWhereFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                              const std::vector<TzbSqlCondFactor*>& aJoinFactors, bool aWithContextVars,
                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters1,
                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters2);
  // Every joined row of an inner equijoin through InnerRowHandler, both
  // inputs walked in join-column order, or False (nothing written) when
  // the join does not suit a merge.
  bool TryMergeJoin(bool aUseIndex, bool aLoopProcGiven, void* aUserData, int32_t& aRecordsRead);
  bool MergeJoin(const std::vector<TzbSqlCondFactor*>& aJoins, const std::vector<TzbSqlCondFactor*>& aFilters1,
                 const std::vector<TzbSqlCondFactor*>& aFilters2, int32_t& aRecordsRead);
  // An index of aTable whose leading segments are aFields in order (made
  // current with aMakeCurrent); aUnique tells whether it has no further
  // segment and no duplicates. Empty when none.
  std::string FindJoinIndex(TzbSqlTableProxy* aTable, const std::vector<TzbSqlFieldProxy*>& aFields, bool aStrict,
                            bool aMakeCurrent, bool& aUnique);
  // An index of aInner whose first segment is one of aInnerFields, ordered
  // as aOuterFields' values compare; aPosition is that field's place.
  bool FindJoinRangeIndex(const std::vector<TzbSqlFieldProxy*>& aOuterFields, TzbSqlTableProxy* aInner,
                          const std::vector<TzbSqlFieldProxy*>& aInnerFields, std::string& aIndexName,
                          int32_t& aPosition);
  // A range aLow to aHigh on aIndexName's first field, kept only when it at
  // least halves the estimated keys.
  void ApplyJoinRange(TzbSqlTableProxy* aTable, const std::string& aIndexName, const Variant& aLow,
                      const Variant& aHigh);
  friend struct TzbSqlMergeInput;
  // The plain loop's order: ssOrdered without a requested order; else an
  // index of the one source delivering it (made current), or ssUnordered.
  TzbSqlSortedState MatchOrderByIndex();
  // Whether the planned single source's key relation index delivers the
  // ORDER BY (before the pass).
  TzbSqlSortedState CheckKeyRelationOrder();
  // After a one-term planned pass: SortedState ssOrdered when the ORDER BY
  // table's current index gave the requested order.
  void CheckOutputSorted();
  // The ORDER BY column number of an index segment, or a number matching
  // no key field.
  int32_t OrderColumnOf(TzbSqlTableProxy* aTable, const TzbSqlIndexSegmentInfo& aSegment);
  // aRange's estimated key count after applying aFilters as a range.
  void EstimateRangeCount(TzbSqlRowRange* aRange, std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters);
  void RunPlainLoop(void* aUserData);
  void ScanLevel(void* aCookie);
  // The level's rows through the full-text index of ContainsSearch: each
  // found record read once and handed to ScanRow.
  void ScanContainsLevel(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, void* aCookie);
  bool ScanRow(void* aCookie);
  bool HandleRow(void* aCookie);
  bool WriteOutputRow(void* aCookie);
  bool WriteUnmatchedRow(void* aCookie);
  bool LimitHit() const noexcept;
  // After an exception: no filters, no record sets, natural order.
  void CleanUpAfterFailure() noexcept;

  std::unique_ptr<TzbIndexDescriptor> fOrderByDescriptor;
  std::unique_ptr<TzbSqlRowRangeList> FSources;
  TzbSqlTableProxy* FTargetTable = nullptr;  // not owned
  int32_t Level = 0;
  TzbSqlBlock* FOwnerStatement;
  TzbSqlDatabaseProxy* FDatabase;
  int64_t FRecordRead = 0;
  std::unique_ptr<TzbSqlRecordCopier> FieldCopier;
  std::vector<TzbSqlFieldProxy*> TargetFields;
  TzbSqlCondExp* FJoinCondition;  // not owned
  std::unique_ptr<TzbNRecordHash> RecListL;
  std::unique_ptr<TzbNRecordHash> RecListR;
  std::unique_ptr<TzbNRecordHash> DupList;
  bool FirstCondTerm = false;
  bool LastCondTerm = false;
  bool OptimizeCalled = false;
  bool WasOptimized = false;
  TzbSqlRowBuilderCallback RowHandler;
  TzbSqlRowBuilderCallback InnerRowHandler;
  bool FCopyBlobs;
  bool FIsView;
  TzbSqlContext* FContext;
  int64_t FRecordsWritten = 0;
  bool LimitReached = false;
  bool ReadReversed = false;
  bool FLogFirstPassOnly;
  bool NotFirstPass = false;
  TzbSqlNode* FOwnerSelect;
  TzbSqlJoinTableExp* FOwnerJoin;
  TzbSqlOuterJoinMode FOuterJoinMode = jmNone;
  int32_t fCheckedIndex = -1;
  std::vector<TzbSqlSimpleExpression*> SourceFieldExpressions;  // not owned
};

// Two locales agree for an order when either is absent or has locale 0, or
// they are equal.
bool zbSqlLocalesMatch(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight);
// A standalone copy of an ORDER BY index with its key fields, which the row
// builder matches against the tables' indices.
std::unique_ptr<TzbIndexDescriptor> zbSqlOrderByDescriptorCopy(TzbIndexDescriptor& aBuilt);

// A growable list of record references, for the merge join's key groups:
// it grows 512 entries at a time and keeps its buffer across Clear, so the
// groups of one join reuse one allocation.
class TzbSqlRecPosList {
 public:
  TzbSqlRecPosList() = default;
  ~TzbSqlRecPosList();
  TzbSqlRecPosList(const TzbSqlRecPosList&) = delete;
  TzbSqlRecPosList& operator=(const TzbSqlRecPosList&) = delete;

  void Add(int64_t aRecordRef);
  void Clear() noexcept { FCount = 0; }
  int64_t* Buffer() const noexcept { return FBuffer; }
  int32_t Count() const noexcept { return FCount; }

 private:
  int64_t* FBuffer = nullptr;
  int32_t FCount = 0;
  int32_t FBufferCount = 0;
};

// Whether two record counts suit a merge join: neither above 50 times the
// other.
bool zbSqlMergeSizesFit(uint32_t aCount1, uint32_t aCount2);

// "$AUTO_JOIN_INDEX#" with the smallest number from 1 that names no index
// of aTable.
std::string zbAutoJoinIndexName(TzbSqlTableProxy* aTable);
// Whether a key argument (an expression or an IN list) depends on aTable.
bool zbSqlArgDependsOn(TzbSqlNode* aArg, TzbSqlContext* aContext, TzbSqlTableProxy* aTable);

// ---------------------------------------------------------------------------
// The answers over a result's rows. aNextRow puts the next row's value in
// its argument and returns true, or returns false after the last row.

using TzbSqlRowReader = std::function<bool(Variant& aRowValue)>;
// Whether two values (neither Null) count as equal.
using TzbSqlValuesEqual = std::function<bool(const Variant& aLeft, const Variant& aRight)>;

// aValue aOperator ALL: True without rows (whatever aValue); else Null for
// a Null aValue; else False when a row fails, Null when a row is Null, True
// otherwise. Rows compare by the general Variant ordering (no locale, no
// trimming, no tolerance), whose conversion errors propagate.
Variant zbSqlAllValues(TzbSqlRelOp aOperator, const Variant& aValue,
                       const TzbSqlRowReader& aNextRow);
// aValue aOperator ANY: False without rows; else Null for a Null aValue;
// else True when a row holds, Null when a row is Null, False otherwise.
Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue,
                      const TzbSqlRowReader& aNextRow);
// aValue IN: a Null aValue gives False without rows, else Null; otherwise
// True when a row equals it, else Null when a row is Null, else False.
Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// aValue MATCH: True for a Null aValue; otherwise whether a row equals it
// (with aUnique: exactly one row). Null rows equal nothing.
bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// A value as error texts show it: "<null>" for Null.
std::string zbSqlValueText(const Variant& aValue);
// The table has a first row and no second one.
bool HasExactlyOneRow(TzbSqlTableProxy* aTable);

// ---------------------------------------------------------------------------
// Live results (sql/zbsqlTableExpLive.cpp)

// A key range of one index over the factors of WHERE's only OR-term: the
// bounds per key field (an empty entry is no bound), the deepest key field
// bound (-1: no range), the prefix length of a begins-with bound, and the
// key field counts the range is set with.
struct TzbSqlLiveRange {
  TzbSqlVariantArray Low;
  TzbSqlVariantArray High;
  int32_t Depth = -1;
  int32_t PartialLength = 0;
  int32_t LowCount = 0;
  int32_t HighCount = 0;
};
class TzbSqlCondTerm;
// The range aTerm gives on aIndexName of aTable; aLog gets the verbose
// lines of the search. A factor whose argument is Null gives no range.
TzbSqlLiveRange zbSqlLiveRange(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlCondTerm* aTerm,
                               const std::string& aIndexName,
                               const std::function<void(const std::string&)>& aLog = {});

class TzbFieldsDescriptor;
class TzbAbstractCursor;
class TzbSqlAbstractCursor;
class TTokenList;

ZB_DECLARE_SQL_EXCEPTION(EzbSqlCheckStatementException);

// An expression over the columns of one record layout, compiled once as the
// WHERE of "SELECT * FROM x WHERE <text>;" and evaluated record by record: a
// computed column or the row filter of a live result. BLOB columns are read
// through the cursor. One evaluation at a time.
class TzbSqlColumnCalculator : public TzbObject {
  ZB_CLASS(TzbSqlColumnCalculator, TzbObject)

 public:
  // aFieldsDescriptor and aCursor (nil allowed) outlive the calculator.
  // Errors name lines and positions in the wrapped text
  // (EzbInternalSQLException).
  TzbSqlColumnCalculator(TzbFieldsDescriptor* aFieldsDescriptor, TObject* aCursor, const std::u16string& aSqlText);
  ~TzbSqlColumnCalculator() override;
  TzbSqlColumnCalculator(const TzbSqlColumnCalculator&) = delete;
  TzbSqlColumnCalculator& operator=(const TzbSqlColumnCalculator&) = delete;

  // The expression's value on the record aRowBuffer (laid out as the fields
  // descriptor says).
  Variant GetValue(const uint8_t* aRowBuffer);
  const std::u16string& WideQuery() const noexcept { return sfsWideQuery; }

 private:
  int32_t ResolveColumn(const std::string& aName, TzbFieldType& aType, int32_t& aSize, int32_t& aDecimals,
                        TzbLocaleDescriptor*& aLocale);
  Variant ColumnValue(int32_t aField);

  TzbFieldsDescriptor* bsfsFieldsDescriptor;  // not owned
  TObject* bsfsCursor;                        // not owned
  const uint8_t* bsfsRecord = nullptr;
  TzbAbstractCursor* sfsAbstractCursor = nullptr;
  TzbSqlAbstractCursor* sfsSqlCursor = nullptr;
  std::unique_ptr<TzbSqlBlock> sfsRootNode;
  std::unique_ptr<TTokenList> sfsTokens;
  std::unique_ptr<TzbSqlContext> sfsLocalContext;
  std::u16string sfsWideQuery;
};

#pragma once
// The query and data-change nodes: query expressions with their set
// operations, joined tables, table references and the FROM list, the SELECT
// with its select, GROUP BY and ORDER BY lists, USING and VALUES lists, and
// INSERT, UPDATE and DELETE. The parser builds them and the node stream
// keeps them (payloads below, each after its node record header).
//
// Each part has a header of its own beside this one (zbsqlTableExp*.h),
// so that a unit compiles against the parts it uses; this one holds the
// query expression and what the others share.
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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/tree/zbsqlAskedQuery.h"
#include "sql/tree/zbsqlBase.h"

enum TzbSqlSetOp : uint8_t { soUnion, soExcept };

class TzbSqlJoinTableExp;
class TzbSqlNonJoinTableExp;
class TzbSqlNonJoinTableTerm;
class TzbSqlNonJoinTablePrimary;
class TzbSqlSELECT;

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
class TzbSqlTableExp : public TzbSqlAskedTableExp {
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
  bool IsQueryExpression() const override { return true; }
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
  // The run whose set result is kept (TzbSqlContext::Execution).
  int64_t FLastExecution = -1;
};

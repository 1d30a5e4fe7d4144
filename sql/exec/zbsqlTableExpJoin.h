#pragma once
// Joined tables and their USING lists (zbsqlTableExpJoin.cpp,
// zbsqlTableExpJoinLife.cpp).

#include <memory>
#include <string>
#include <vector>

#include "sql/exec/zbsqlTableExp.h"

class TzbSqlCondExp;
class TzbSqlSimpleExpression;
class TzbSqlTableRef;
class TzbSqlRowBuilder;
class IzbRequestCloseHandler;

enum TzbSqlJoinType : uint8_t { jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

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
                               const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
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
  bool Building = false;  // inside EnsureResultTable's build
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
  // The run whose result is kept (TzbSqlContext::Execution).
  int64_t FLastExecution = -1;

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

#pragma once
// Table references: a FROM entry, the target of UPDATE and DELETE or a join
// operand, the tables a SELECT reads and the FROM list
// (zbsqlTableExpRefs.cpp).

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/routines/zbsqlExecParm.h"
#include "sql/exec/zbsqlTableExp.h"

class TzbSqlSimpleExpression;
class TzbSqlJoinTableExp;
class TzbInternalTableRefList;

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
  // The run whose view rows are held (TzbSqlContext::Execution).
  int64_t ViewExecution = -1;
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
  // Names compare ignoring case; an empty aDatabaseName matches any. The
  // first entry of that name, found through a key of the name's letters
  // and digits, so that binding every column of a thousand-table join does
  // not compare each name with every entry.
  int32_t IndexOf(const std::string& aDatabaseName, const std::string& aTableName) const;
  // The reference that reads the table of that name; for a derived table a
  // new standalone reference (IsStandalone) that the caller frees.
  TzbSqlTableRef* FindTableRef(const std::string& aDatabaseName, const std::string& aTableName,
                               TzbSqlContext* aContext);

 private:
  std::unique_ptr<std::vector<std::unique_ptr<TzbInternalTableRef>>> FList;
  // The entries by the key of their names, ascending; those whose names
  // hold other than ASCII, which the key cannot tell, apart.
  std::unordered_map<std::string, std::vector<int32_t>> FByKey;
  std::vector<int32_t> FNotKeyed;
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

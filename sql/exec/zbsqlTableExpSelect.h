#pragma once
// The SELECT statement: binding (zbsqlTableExpSelect.cpp), execution
// (zbsqlTableExpSelectExec.cpp), its questions as a sub-query
// (zbsqlTableExpSubquery.cpp) and its live result (zbsqlTableExpLive.cpp).
//
// What predicates ask of a sub-query is declared here, as virtuals the
// SELECT implements (tests override them); the routines that turn the
// values of a result's rows into the three-valued answers are in
// zbsqlTableExpSubquery.h, so that every implementation gives the same
// answer whatever the order in which its result delivers the rows.

#include <memory>
#include <string>
#include <vector>

#include "sql/exec/zbsqlTableExp.h"

enum TzbSqlRelOp : uint8_t;
enum TzbSqlMatchOption : uint8_t;
class TzbSqlCondExp;
class TzbSqlSimpleExpression;
class TzbSqlFacParm;
class TzbSqlSelectionList;
class TzbSqlTableRefList;
class TzbSqlGroupColumnList;
class TzbSqlOrderList;
class TzbInternalTableRefList;
class TzbIndexDescriptor;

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

class TzbSqlSELECT : public TzbSqlAskedSelect {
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
  // What the nodes below ask of the SELECT (TzbSqlAskedSelect).
  bool IsDependent() const noexcept override { return FIsDependent; }
  TzbSqlCondExp* CondExpHaving() const override { return FCondExpHaving.get(); }
  void SetHaveAggregates() noexcept override { FHaveAggregates = true; }
  bool FromListRefersTo(const std::string& aTableName) override;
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
                               const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;
  // While the groups are read, a column of the grouping list that a nested
  // query binds (again, as a volatile one does at each evaluation) is the
  // grouping table's column: pairs of the source column and that column;
  // nil otherwise. Not owned.
  const std::vector<std::pair<TzbSqlFieldProxy*, TzbSqlFieldProxy*>>* GroupedFields = nullptr;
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
  // BindColumn without the grouping table's columns.
  TzbSqlFieldProxy* BindOwnColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                                  const std::string& aTableName, const std::string& aColumnName,
                                  const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                                  TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed);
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
  // Volatile's walk up to the statement: whether a loop, SET or DECLARE
  // lies above, -1 until walked under the parent kept beside it. The
  // statements above a query do not change once it is built, and the walk
  // runs up through every query it is nested in.
  int8_t fLoopOrAssignmentAbove = -1;
  TzbSqlNode* fLoopOrAssignmentParent = nullptr;
  bool LoopOrAssignmentAbove();
  // The same for InRoutineOrLoop, and for the statements above that keep
  // a sub-query off the keyed road (KeyedRoadFits).
  mutable int8_t fInRoutineOrLoop = -1;
  mutable const TzbSqlNode* fInRoutineOrLoopParent = nullptr;
  int8_t fAssignmentOrChangeAbove = -1;
  TzbSqlNode* fAssignmentOrChangeParent = nullptr;
  bool AssignmentOrChangeAbove();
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
  // The run whose result is kept (TzbSqlContext::Execution).
  int64_t FLastExecution = -1;
  bool fFirstSimplify = true;
  // Unbind left this query and all it unbinds beneath it unbound, and
  // nothing of it was bound or used since: unbinding it again has nothing
  // to do. Queries nested in one another are unbound at every level, which
  // walking every query beneath each time made cost the square of their
  // depth. Whatever binds or uses it clears this here and in the queries
  // around it (NoteBinding).
  bool fUnboundBeneath = false;
  void NoteBinding() noexcept;
};

#pragma once
// The procedural statement nodes: blocks and loops, IF with its ELSEIF
// branches, DECLARE, SET, RETURN, BREAK and CONTINUE, CALL and routine
// invocation, LOGMESSAGE, EXECUTE IMMEDIATE, the cursor statements and USE;
// and the transaction, ASSERT, TRY / CATCH and SIGNAL statements.
//
// The tree builder creates them and the node stream stores them inside
// stored routines, so each one copies, compares, prints and streams its
// fields. The control flow runs through the context's scopes: a block
// pushes one while it runs, IF one around its branch, a loop one per round;
// BREAK, CONTINUE and RETURN end scopes.
//
// Payloads (integers little-endian; "text" is an Int byte count and the
// bytes; "node?" a presence byte and, when set, a node record):
//
//   class                     | payload
//   TzbSqlExecStatement       | text database, text routine, Int n, n nodes, Bool function call
//   TzbSqlLogStatement        | Int n, n nodes
//   TzbSqlRETURN              | Int 0 + condition, 1 + query, or 2 alone
//   TzbSqlDECLAREStatement    | Int -3, Int n, n entries (text name, Int type, decimals,
//                             | size, text character set, collation, Int locale, code
//                             | page, default kind, node? literal, node? cursor SELECT)
//   TzbSqlSETStatement        | text target, Int value source, node? source, Bool is-new,
//                             | text alias
//   TzbSqlIfStatement         | node condition, node? THEN, node? ELSE, Int n, n ELSEIFs
//   TzbSqlElseIfBlock         | node condition, node block
//   TzbSqlWHILE, TzbSqlREPEAT | node condition, node body
//   TzbSqlExecuteStatement    | node expression
//   TzbSqlOpenStatement       | text cursor, Int source line
//   TzbSqlCloseStatement      | text cursor
//   TzbSqlFetchStatement      | text cursor, Byte position, node? count, Int n, n text targets
//   TzbSqlUseAlias            | text alias
//   TzbSqlBeginTransaction    | Bool snapshot (record version 2; version 1 has none)
//   TzbSqlAssertion           | text table 1, text table 2, Bool ignore order
//   TzbSqlTRY                 | node protected block, Int n, n catch blocks
//   TzbSqlCatchBlock          | node condition, node? handler
//   TzbSqlTHROW               | node expression
//   BREAK, CONTINUE, COMMIT, ROLLBACK: nothing
//
// A default kind is stored by its ordinal (dtNull 0, dtLiteral 1, dtEmpty 2,
// ... dtCurrentUser 7).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/tree/zbsqlBase.h"
// The nodes own conditions, value expressions and routines from birth, so
// their constructors need the complete classes; the two that own a query
// (RETURN and DECLARE) are constructed out of line, which keeps the SELECT
// out of the units that only run procedural statements.
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/routines/zbsqlExecParm.h"

class TzbSqlAskedSelect;

ZB_DECLARE_SQL_EXCEPTION(EzbSqlPSMException);
// SIGNAL raises the first, always with code 15507; a failing ASSERT TABLE
// raises the second without a code, TRY for a block that ended with a code.
ZB_DECLARE_SQL_EXCEPTION(EzbSqlSignalException);
ZB_DECLARE_SQL_EXCEPTION(EzbSqlTestException);

// Stored procedures and functions, EXECUTE IMMEDIATE and views run inside
// the statement that calls or opens them, each a level deeper on the
// thread's stack, so one that reaches itself would run until the stack
// ends. Such levels nest at most zbSqlMaxCallDepth() deep on one thread, as
// triggers do (TzbSqlTriggerExtender::kMaxTriggerDepth): the level past it
// is refused with zbErr::NotSupported before it runs, and the statement
// fails whole. The limit is the SQL engine's MaxCallDepth setting, one
// value for the process.
inline constexpr const char* zbSqlMaxCallDepthSetting = "MaxCallDepth";
inline constexpr int32_t zbSqlDefaultMaxCallDepth = 32;
// The deepest the setting takes: each level costs up to some 100 KB of a
// worker's 8 MiB stack in the sanitizer build.
inline constexpr int32_t zbSqlMaxCallDepthCeiling = 64;
int32_t zbSqlMaxCallDepth() noexcept;
// Clamped to 1..zbSqlMaxCallDepthCeiling.
void zbSqlSetMaxCallDepth(int32_t aDepth) noexcept;

// One level of calls for as long as it lives; past the limit the
// constructor raises, naming what was called (aKind "procedure", aName "p").
class TzbSqlCallLevel {
 public:
  TzbSqlCallLevel(const char* aKind, const std::string& aName);
  ~TzbSqlCallLevel();
  TzbSqlCallLevel(const TzbSqlCallLevel&) = delete;
  TzbSqlCallLevel& operator=(const TzbSqlCallLevel&) = delete;
};

// The node every procedural statement derives from: nothing to bind by
// default; a statement without a run of its own raises "Method not
// implemented".
class TzbSqlPSMStatement : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlPSMStatement, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// The argument items (TzbSqlExecParm) of CALL and LOGMESSAGE.
class TzbSqlExecParmList {
 public:
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // ERangeError outside 0..Count-1.
  TzbSqlExecParm* Item(int32_t aIndex) const;
  void Add(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  void Clear() noexcept { FItems.clear(); }
  // Clones of aSource's expressions, under aParent.
  void AssignFrom(const TzbSqlExecParmList& aSource, TzbSqlNode* aParent);
  bool Equals(const TzbSqlExecParmList& aOther) const;
  // The texts joined with ", ".
  std::string ToString() const;
  void Save(TzbSqlPSMWriter& aWriter) const;
  void Load(TzbSqlPSMReader& aReader, TzbSqlNode* aParent);
  bool RefersTo(const std::string& aTableName) const;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) const;
  void Unbind();
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) const;

 private:
  std::vector<std::unique_ptr<TzbSqlExecParm>> FItems;
};

class TzbSqlCREATEPROC;
class TzbSqlTableProxy;

// CALL [db.]proc (args), and [db.]func (args) written as a statement or
// inside TABLE ( ... ) (FFunctionCall). The routine is loaded on the first
// run and kept until Unbind, so a routine replaced meanwhile is picked up
// after an unbind (zbsqlPSMCall.cpp).
class TzbSqlExecStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlExecStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlExecStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlExecStatement() override;

  TzbSqlName ProcName;
  TzbSqlName DatabaseName;
  bool FFunctionCall = false;

  std::string ProcNameStr() const { return ProcName.Str(); }
  // Falls back, when no qualifier is given, to the default database (USE)
  // of the bound database proxy.
  std::string DatabaseNameStr() const;
  // A nil expression (one that built nothing) is not added.
  void AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  int32_t ExecParmCount() const noexcept { return FParmList.Count(); }
  TzbSqlExecParm* GetParm(int32_t aIndex) const { return FParmList.Item(aIndex); }
  // Frees the arguments, the loaded routine and a result table this node owns.
  void Clear() noexcept;

  // The CALL form's procedure, loaded on first need: "A stored procedure
  // with the name %s does not exist", "Only proper stored procedures may be
  // invoked using the CALL construct" for a function, and the SQL-data
  // access refusal when it may do more than the calling routine.
  TzbSqlCREATEPROC* TargetProc();
  // The function forms' routine from the database's resolver hub: "Unknown
  // function:\"%s\"" when none knows the name; a stored one passes the
  // access check as a procedure does.
  TzbSqlAbstractFunc* TargetFunc();
  // The table primary's read-only table over the function's cursor; the
  // function runs once per node, later calls return the same table.
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext);
  bool HaveData() const noexcept { return fHaveData; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  // Unbinds the arguments and drops the loaded routine.
  void Unbind() override;
  // Runs the routine; the result is the body's code. Nothing of the body
  // runs when an argument is refused, and OUT and INOUT arguments are
  // assigned only after the body succeeded, all targets bound first.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  uint32_t ExecuteProcedure(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                            int32_t& aRecordsRead, int32_t& aRowsAffected);
  uint32_t ExecuteFunction(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                           int32_t& aRecordsRead, int32_t& aRowsAffected);
  TzbSqlDatabaseProxy* TargetDatabase();
  void SetResultTable(TzbSqlTableProxy* aTable) noexcept;

  TzbSqlExecParmList FParmList;
  std::unique_ptr<TzbSqlRootNode> fTargetProc;  // a TzbSqlCREATEPROC
  TzbIntf<TzbSqlAbstractFunc> fTargetFunc;
  TzbSqlTableProxy* fResultTable = nullptr;  // owned while its owner is this node
  bool fHaveData = false;
};

// LOGMESSAGE (args).
class TzbSqlLogStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlLogStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlLogStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlLogStatement() override;

  void AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  int32_t LogParmCount() const noexcept { return FParmList.Count(); }
  TzbSqlExecParm* GetParm(int32_t aIndex) const { return FParmList.Item(aIndex); }
  void Clear() noexcept { FParmList.Clear(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  void Unbind() override;
  // Adds one line of the values to the batch's log; with logging off it
  // evaluates nothing.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  TzbSqlExecParmList FParmList;
};

// RETURN, RETURN condition, or RETURN query (a SELECT * FROM the query).
class TzbSqlRETURN : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlRETURN, TzbSqlPSMStatement)

 public:
  explicit TzbSqlRETURN(TzbSqlNode* aParent);
  ~TzbSqlRETURN() override;

  std::unique_ptr<TzbSqlCondExp> FCondExp;
  std::unique_ptr<TzbSqlAskedSelect> FSelect;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  // Binds the query; the expression binds when it is evaluated.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // Refused inside TRY; in a function stores the value in "$$RESULT$$", in
  // a procedure evaluates nothing; then ends the routine's scopes.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
};

// The definition of a cursor variable. Its DECLARE owns it and the SELECT;
// OPEN makes CursorTable the SELECT's result, which stays the SELECT's, and
// CLOSE lets go of it again.
class TzbSqlCursorParmDef : public TzbSqlParmDef {
  ZB_CLASS(TzbSqlCursorParmDef, TzbSqlParmDef)

 public:
  TzbSqlCursorParmDef(const std::string& aName, TzbSqlAskedSelect* aCursorSelect);
  // Closes the cursor when it is still open.
  ~TzbSqlCursorParmDef() override;

  TzbSqlAskedSelect* CursorSelect = nullptr;  // not owned
  // OPEN took the SELECT's lock container into use.
  bool CursorSelectLocked = false;
  TzbSqlTableProxy* CursorTable = nullptr;  // nil while closed
  // A FETCH moved over CursorTable since OPEN.
  bool Positioned = false;
  // The last move found a row, so CURRENT reads it again.
  bool RowCurrent = false;

  // Forgets the table and ends the use of the lock container; false when
  // the cursor was not open.
  bool CloseCursor() noexcept;
};

// DECLARE names type [DEFAULT value], or DECLARE name CURSOR FOR query. The
// node owns its definitions, their default literals and the cursor SELECT.
class TzbSqlDECLAREStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlDECLAREStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlDECLAREStatement(TzbSqlNode* aParent);
  ~TzbSqlDECLAREStatement() override;

  // An ordinary variable (mode pmInOut); it takes aDefaultValue.
  void AddLocal(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                const std::string& aCharacterSet, int32_t aCodePage,
                const std::string& aCollationName, uint32_t aLocale, TzbSqlDefaultType aDefaultType,
                std::unique_ptr<TzbSqlNode> aDefaultValue);
  // A cursor variable over aCursorSelect, which stays CursorSelect's.
  void AddLocal(const std::string& aName, TzbSqlAskedSelect* aCursorSelect);
  // One variable per name token (its text without quotes), each with its
  // own copy of aDefaultValue; with a cursor SELECT the one name becomes the
  // cursor variable and a second raises "DECLARE CURSOR must have only one
  // local name".
  void AddLocals(const std::vector<PTokenRecord>& aNames, TzbFieldType aDataType, int32_t aDecimals,
                 int32_t aSize, const std::string& aCharacterSet, int32_t aCodePage,
                 const std::string& aCollationName, uint32_t aLocale,
                 TzbSqlDefaultType aDefaultType, std::unique_ptr<TzbSqlNode> aDefaultValue);
  TzbSqlAskedSelect* CursorSelect() const noexcept { return FCursorSelect.get(); }
  void SetCursorSelect(std::unique_ptr<TzbSqlAskedSelect> aSelect);
  int32_t LocalCount() const noexcept { return static_cast<int32_t>(FLocalList.size()); }
  // ERangeError outside 0..LocalCount-1.
  TzbSqlParmDef* GetLocal(int32_t aIndex) const;
  // Whether the definition at aIndex is the cursor variable.
  bool IsCursorLocal(int32_t aIndex) const;
  void Clear() noexcept;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Reads the three stored forms: a count first (the oldest, without cursor
  // nodes), -3 (cursor node per entry), or another negative value (no
  // cursor nodes; -2 then has one optional cursor SELECT after the list).
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  // The variables are defined before the run; a cursor's definition in
  // the context gets the SELECT, and one an earlier run left open is closed.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  struct TLocal {
    std::unique_ptr<TzbSqlParmDef> Def;
    std::unique_ptr<TzbSqlNode> Default;  // Def->DefaultValue
    bool IsCursor = false;
  };
  static bool LocalsEqual(const TLocal& aLeft, const TzbSqlAskedSelect* aLeftSelect,
                          const TLocal& aRight, const TzbSqlAskedSelect* aRightSelect);

  std::vector<TLocal> FLocalList;
  std::unique_ptr<TzbSqlAskedSelect> FCursorSelect;
};

enum TzbSqlValueSourceType : uint8_t { vstNull, vstDefault, vstExpression };

// SET [alias.]name = NULL | DEFAULT | condition.
class TzbSqlSETStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlSETStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlSETStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlSETStatement() override;

  TzbSqlName FTarget;
  TzbSqlName FTargetAlias;
  bool FIsNew = false;
  TzbSqlValueSourceType FValueSourceType = vstNull;
  std::unique_ptr<TzbSqlCondExp> FSource;

  std::string TargetStr() const { return FTarget.Str(); }
  std::string TargetAliasStr() const { return FTargetAlias.Str(); }
  std::string TargetLoc() const { return FTarget.Location(); }
  // The column of a qualified target, bound through the parents (the
  // trigger resolves OLD and NEW).
  TzbSqlFieldProxy* BindTarget(TzbSqlContext* aContext);

  // Copies the alias too: a copy of SET NEW.x = ... must still set the
  // column of the trigger row, not a variable x.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  // Refuses a TIME expression for a TIMESTAMP variable.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// LEAVE.
class TzbSqlBreakStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlBreakStatement, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return "BREAK"; }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// ITERATE.
class TzbSqlContinueStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlContinueStatement, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return "CONTINUE"; }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// One ELSEIF condition THEN statements of an IF.
class TzbSqlElseIfBlock : public TzbSqlNode {
  ZB_CLASS(TzbSqlElseIfBlock, TzbSqlNode)

 public:
  explicit TzbSqlElseIfBlock(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}
  ~TzbSqlElseIfBlock() override;

  std::unique_ptr<TzbSqlCondExp> Condition;
  std::unique_ptr<TzbSqlStatementBlock> Block;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // Starts with the blank of " ELSEIF ", so that the IF appends it as is.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzbSqlContext* aContext);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();
};

// IF condition THEN ... {ELSEIF ...} [ELSE ...] END IF.
class TzbSqlIfStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlIfStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlIfStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlIfStatement() override;

  std::unique_ptr<TzbSqlCondExp> FCondition;
  std::unique_ptr<TzbSqlStatementBlock> FBlock1;
  std::unique_ptr<TzbSqlStatementBlock> FBlock2;

  // A new branch under the IF holding both.
  TzbSqlElseIfBlock* AddElseIfBlock(std::unique_ptr<TzbSqlCondExp> aCondition,
                                    std::unique_ptr<TzbSqlStatementBlock> aBlock);
  int32_t ElseIfCount() const noexcept { return static_cast<int32_t>(FElseIfBlocks.size()); }
  TzbSqlElseIfBlock* ElseIf(int32_t aIndex) const;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  // The first branch whose condition is True runs in a block scope of its
  // own; unknown is not True.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  std::vector<std::unique_ptr<TzbSqlElseIfBlock>> FElseIfBlocks;
};

// The statement block the loops derive from; their own statement list stays
// empty, the body is a block of its own.
class TzbPSMSqlStatementBlock : public TzbSqlStatementBlock {
  ZB_CLASS(TzbPSMSqlStatementBlock, TzbSqlStatementBlock)

 public:
  using TzbSqlStatementBlock::TzbSqlStatementBlock;
  bool IsPsmBlock() const override { return true; }
};

// WHILE and REPEAT: a condition and a body.
class TzbSqlLoopStatement : public TzbPSMSqlStatementBlock {
  ZB_CLASS(TzbSqlLoopStatement, TzbPSMSqlStatementBlock)

 public:
  using TzbPSMSqlStatementBlock::TzbPSMSqlStatementBlock;
  ~TzbSqlLoopStatement() override;

  std::unique_ptr<TzbSqlCondExp> FCond;
  std::unique_ptr<TzbSqlStatementBlock> FBlock;

  void Assign(const TzbSqlNode& aSource) override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

 protected:
  std::string CondText() const;
  std::string BodyText() const;
};

class TzbSqlWHILE : public TzbSqlLoopStatement {
  ZB_CLASS(TzbSqlWHILE, TzbSqlLoopStatement)

 public:
  using TzbSqlLoopStatement::TzbSqlLoopStatement;

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;
};

class TzbSqlREPEAT : public TzbSqlLoopStatement {
  ZB_CLASS(TzbSqlREPEAT, TzbSqlLoopStatement)

 public:
  using TzbSqlLoopStatement::TzbSqlLoopStatement;

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;
};

// EXECUTE IMMEDIATE value.
class TzbSqlExecuteStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlExecuteStatement, TzbSqlPSMStatement)

 public:
  explicit TzbSqlExecuteStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlExecuteStatement() override;

  std::unique_ptr<TzbSqlSimpleExpression> FSimplex;
  // The expression giving the text.
  TzbSqlSimpleExpression* Simplex() const noexcept { return FSimplex.get(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  // Compiles the text anew on every run and runs it as a batch of its own,
  // with its own locals; the batch's cursor goes to the caller.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  std::string TextLocation() const;
};

// OPEN cursor and CLOSE cursor.
class TzbSqlCursorStatement : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlCursorStatement, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  TzbSqlName FCursorName;
  PTokenRecord CursorName() const noexcept { return FCursorName.Token(); }
  std::string CursorNameStr() const { return FCursorName.Str(); }

 protected:
  // "Cursor %s is not defined", or "Cursor variable expected in line %d: %s"
  // for a local that is no cursor.
  TzbSqlCursorParmDef& FindCursor(TzbSqlContext* aContext) const;
};

class TzbSqlOpenStatement : public TzbSqlCursorStatement {
  ZB_CLASS(TzbSqlOpenStatement, TzbSqlCursorStatement)

 public:
  using TzbSqlCursorStatement::TzbSqlCursorStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return "OPEN " + CursorNameStr(); }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

class TzbSqlCloseStatement : public TzbSqlCursorStatement {
  ZB_CLASS(TzbSqlCloseStatement, TzbSqlCursorStatement)

 public:
  using TzbSqlCursorStatement::TzbSqlCursorStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return "CLOSE " + CursorNameStr(); }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

enum TzbSqlFetchPosition : uint8_t {
  fpCurrent,
  fpNext,
  fpPrior,
  fpFirst,
  fpLast,
  fpAbsolute,
  fpRelative
};

// FETCH [position] FROM cursor INTO names.
class TzbSqlFetchStatement : public TzbSqlCursorStatement {
  ZB_CLASS(TzbSqlFetchStatement, TzbSqlCursorStatement)

 public:
  using TzbSqlCursorStatement::TzbSqlCursorStatement;
  ~TzbSqlFetchStatement() override;

  TzbSqlFetchPosition FPosition = fpCurrent;
  // The count of ABSOLUTE and RELATIVE; nil otherwise.
  std::unique_ptr<TzbSqlSimpleExpression> FPosExpr;
  TzbSqlSimpleExpression* PosExpr() const noexcept { return FPosExpr.get(); }

  // The names of the tokens, without quotes, in order.
  void AddTargets(const std::vector<PTokenRecord>& aNames);
  const std::vector<std::string>& Targets() const noexcept { return FTargets; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool Simplify() override;
  void Unbind() override;
  // Moves over the open result; with a row the targets take its first
  // columns, without one they keep their values and FetchStatus is 1.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  // The count of ABSOLUTE and RELATIVE, of an integer type.
  int64_t Count(TzbSqlContext* aContext) const;
  std::vector<std::string> FTargets;
};

// USE name, or USE DEFAULT_ALIAS (no name). Its text is empty: regenerated
// text never names the alias.
class TzbSqlUseAlias : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlUseAlias, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  TzbSqlName FAlias;
  std::string AliasNameStr() const { return FAlias.Str(); }

  // Both make the name the default database of the bound proxy (empty for
  // DEFAULT_ALIAS), so the batch's later statements bind against it.
  void Bind(bool aAllowWildcards, TzbSqlContext* aContext) override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return {}; }
};

// ---------------------------------------------------------------------------
// Transactions, ASSERT, TRY / CATCH and SIGNAL

// START TRANSACTION [SERIALIZABLE | SNAPSHOT].
class TzbSqlBeginTransaction : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlBeginTransaction, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  bool fSnapshot = false;

  int32_t StreamVersion() const override { return 2; }
  TzbSqlTransactionRole TransactionRole() const override { return trBegin; }
  // Copies carry the snapshot flag, as the stream does.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return " BEGIN TRANSACTION"; }
  // Starts the database proxy's one explicit transaction; a refused start
  // is the result code.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// COMMIT [WORK].
class TzbSqlCommitTransaction : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlCommitTransaction, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  TzbSqlTransactionRole TransactionRole() const override { return trEnd; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " COMMIT WORK"; }
  // A refused commit raises and leaves the explicit transaction open.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// ROLLBACK [WORK].
class TzbSqlRollbackTransaction : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlRollbackTransaction, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  TzbSqlTransactionRole TransactionRole() const override { return trEnd; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " ROLLBACK WORK"; }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// ASSERT TABLE a = TABLE b [IGNORE ORDER].
class TzbSqlAssertion : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlAssertion, TzbSqlPSMStatement)

 public:
  using TzbSqlPSMStatement::TzbSqlPSMStatement;

  // Each name keeps the parser's token and the text set later in one
  // TzbSqlName (the token and FTableName1Str or FTableName2Str alike): the
  // token is dropped once a different text is set.
  TzbSqlName FTableName1;
  TzbSqlName FTableName2;
  bool FIgnoreOrder = false;

  PTokenRecord TableName1() const noexcept { return FTableName1.Token(); }
  PTokenRecord TableName2() const noexcept { return FTableName2.Token(); }
  std::string TableName1Str() const { return FTableName1.Str(); }
  std::string TableName2Str() const { return FTableName2.Str(); }
  void SetTableName1Str(const std::string& aName) { FTableName1.SetStr(aName); }
  void SetTableName2Str(const std::string& aName) { FTableName2.SetStr(aName); }
  bool IgnoreOrder() const noexcept { return FIgnoreOrder; }
  void SetIgnoreOrder(bool aIgnoreOrder) noexcept { FIgnoreOrder = aIgnoreOrder; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  bool RefersTo(const std::string& aTableName) override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// One CATCH condition [statements] of a TRY. It prints as nothing.
class TzbSqlCatchBlock : public TzbSqlNode {
  ZB_CLASS(TzbSqlCatchBlock, TzbSqlNode)

 public:
  explicit TzbSqlCatchBlock(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}
  ~TzbSqlCatchBlock() override;

  std::unique_ptr<TzbSqlCondExp> FCatchPhrase;
  std::unique_ptr<TzbSqlStatementBlock> FHandler;  // nil when none

  TzbSqlCondExp* CatchPhrase() const noexcept { return FCatchPhrase.get(); }
  TzbSqlStatementBlock* Handler() const noexcept { return FHandler.get(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override { return {}; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  bool Simplify();
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();
};

// TRY statements CATCH ... END.
class TzbSqlTRY : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlTRY, TzbSqlPSMStatement)

 public:
  explicit TzbSqlTRY(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlTRY() override;

  std::unique_ptr<TzbSqlStatementBlock> FProtectedBlock;

  TzbSqlStatementBlock* ProtectedBlock() const noexcept { return FProtectedBlock.get(); }
  // The catch blocks in order, owned by this TRY; empty before the first.
  const std::vector<std::unique_ptr<TzbSqlCatchBlock>>& CatchBlocks() const noexcept { return FCatchBlocks; }
  void AddCatchBlock(std::unique_ptr<TzbSqlCatchBlock> aCatchBlock);
  int32_t CatchBlockCount() const noexcept { return static_cast<int32_t>(FCatchBlocks.size()); }
  TzbSqlCatchBlock* GetCatchBlock(int32_t aIndex) const;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  // "CATCH phrases must be Boolean expressions" for another condition.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 private:
  std::vector<std::unique_ptr<TzbSqlCatchBlock>> FCatchBlocks;
};

// SIGNAL value.
class TzbSqlTHROW : public TzbSqlPSMStatement {
  ZB_CLASS(TzbSqlTHROW, TzbSqlPSMStatement)

 public:
  explicit TzbSqlTHROW(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  ~TzbSqlTHROW() override;

  std::unique_ptr<TzbSqlSimpleExpression> FExceptionTextExp;

  TzbSqlSimpleExpression* ExceptionTextExp() const noexcept { return FExceptionTextExp.get(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  bool Simplify() override;
  void Unbind() override;
  // Always raises EzbSqlSignalException 15507 with the expression's text.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

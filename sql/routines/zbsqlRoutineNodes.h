#pragma once
// The definition nodes of what the routine dictionary keeps: stored
// procedures, functions, triggers and views, with the definition bases they
// share with the other definition statements (define/zbsqlDataDef.h). The
// procedural statements, the queries and the routine tables ask for them by
// type; their runs, streams and checks are implemented with the other
// definition statements (define/zbsqlDataDef*.cpp). Their payloads are
// stored formats (define/zbsqlDataDef.h).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "engine/zbsdCodeRights.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionNode.h"

class TzbSqlCompareFlags;
class TzbSqlCondExp;
class TzbSqlLiteral;
class TzbSqlSELECT;
class TzbSqlTableExp;
class TzbSqlTableRef;
class TzbSqlTableProxy;
class TzbSqlAbstractCursor;
enum TzbEngineAction : uint8_t;
class TzbSqlPSMDictionary;
enum class TzbSqlRoutineKind : uint8_t;

enum TzbSqlNullBehavior : uint8_t { nbNone, nbNullOnNull, nbCalledWithNulls };
// Ordered from least to most access.
enum TzbSqlAccessIndicator : uint8_t { saNoSQL, saContainsSQL, saReadsData, saModifiesData };

struct TzbSqlRoutineCharacteristics {
  TzbSqlNullBehavior NullBehavior = nbNone;
  TzbSqlAccessIndicator SqlAccess = saContainsSQL;
  bool IsCLR = false;
  bool IsDeterministic = false;
};

enum TzbSqlRoutineType : uint8_t { rtAny, rtProcedure, rtFunction };
enum TzbSqlTriggerType : uint8_t { ttBefore, ttAfter };
enum TzbSqlTriggerIntercept : uint8_t { tiInsert, tiUpdate, tiDelete };
// Bit n for intercept n.
using TzbSqlTriggerInterceptSet = uint8_t;

// ---------------------------------------------------------------------------
// The rights of stored code (engine/zbsdCodeRights.h; zbsqlDataDefRoutines.cpp)

// A stored definition's creator and the rights its body runs with, set when
// it is loaded from the routine dictionary. A definition that was not
// loaded (one being created) limits nothing.
struct TzbSqlStoredCodeRights {
  bool Loaded = false;
  TzbCodeCreator Creator;
  TzbCodeRights Rights;
};

// The creator and present rights of aDictionary's aName of aKind; the caller
// holds the dictionary's lock.
void zbSqlLoadStoredCodeRights(TzbSqlStoredCodeRights& aRights, TzbSqlPSMDictionary& aDictionary,
                               TzbSqlRoutineKind aKind, const std::string& aName);

// Held while a loaded definition's body runs through aDatabase's session:
// the session may then do no more than the creator may, nor more than it may
// itself.
class TzbSqlStoredCodeScope {
 public:
  TzbSqlStoredCodeScope(const TzbSqlStoredCodeRights& aRights, TzbSqlDatabaseProxy* aDatabase);
  TzbSqlStoredCodeScope(const TzbSqlStoredCodeScope&) = delete;
  TzbSqlStoredCodeScope& operator=(const TzbSqlStoredCodeScope&) = delete;

 private:
  std::optional<TzbCodeRightsScope> fScope;
};

// The CREATE of a procedure, function, trigger or view (aWhat, aName):
// refused when its source aSource holds a key or password (a literal that
// is statement text with SET PASSWORDS, SYSTEMPASSWORD or ENCRYPT WITH: a
// stored text would keep it in clear); then
// 10498 naming the first statement among aBodies that aDatabase's session
// could not run with its rights now (an administrator's statement, a change
// without write access, a read without read access, an alias outside the
// database roots for a login whose rights are not checked); aWrites also
// asks for write access (a trigger takes part in every write of its table).
// Statements built at run time meet the same rights when they run.
void zbSqlCheckStoredCodeRights(TzbSqlDatabaseProxy* aDatabase, const std::u16string& aSource,
                                std::initializer_list<TzbSqlNode*> aBodies, bool aWrites, const char* aWhat,
                                const std::string& aName);
// The DROP of stored code: 10498 unless aDatabase's session is an
// administrator, created the definition, or has its rights unchecked. A
// definition without a recorded creator counts as an administrator's.
void zbSqlCheckStoredCodeOwner(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionary& aDictionary,
                               TzbSqlRoutineKind aKind, const std::string& aName, const char* aWhat);

// ---------------------------------------------------------------------------
// Bases

// Every data-definition statement: nothing to bind, simplify or refer to
// unless a subclass says otherwise.
class TzbSqlDDLRootNode : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlDDLRootNode, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  bool IsDDLStatement() override { return true; }
  // "DDL statements not allowed in ATOMIC blocks" when an ATOMIC block
  // encloses the statement.
  virtual void CheckDDLAllowed();

  void Bind(bool, TzbSqlContext*) override {}
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
};

// "DDL statements not allowed in ATOMIC blocks" when an ATOMIC statement
// block lies on aNode's parent chain.
void zbSqlCheckDDLAllowed(const TzbSqlNode& aNode);

// A routine body is a context boundary.
class TzbSqlCREATE : public TzbSqlDDLRootNode {
  ZB_CLASS(TzbSqlCREATE, TzbSqlDDLRootNode)

 public:
  using TzbSqlDDLRootNode::TzbSqlDDLRootNode;
  bool IsContextBoundary() const override { return true; }
};

// ---------------------------------------------------------------------------
// Views (define/zbsqlDataDefViews.cpp)

class TzbSqlCREATEVIEW : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlCREATEVIEW, TzbSqlRootNode)

 public:
  explicit TzbSqlCREATEVIEW(TzbSqlNode* aParent);
  ~TzbSqlCREATEVIEW() override;

  std::unique_ptr<TzbSqlNodeList> FColumnList;
  // The whole statement as written; stored from version 2, so that a view
  // read from a lossy record can compile itself again.
  std::u16string FSource;
  std::unique_ptr<TzbSqlRootNode> FTableExp;
  TzbSqlName FViewName;
  TzbSqlName FDatabaseName;
  TzbSqlName FDescription;
  // Not streamed: set by zbSqlOpenView.
  TzbSqlStoredCodeRights FCodeRights;

  std::string DatabaseNameStr() const;
  std::string ViewNameLocation() const { return FViewName.Location(); }

  bool IsDDLStatement() override { return true; }
  int32_t Parameters() override { return 0; }
  void SetDatabase(TzbSqlDatabaseProxy* aDatabase) override;
  // Version 2 adds the source text.
  int32_t StreamVersion() const override { return 2; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // A lossy record (a full-text search written without STARTS WITH) makes
  // the view compile its query again from FSource.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
};

// The stored view aViewName run into a table owned by aTableRef; nil when
// aDatabase has no such view. aBlock is the batch of the reference (nil
// when none): its verbose log gets the view's definition.
TzbSqlTableProxy* zbSqlOpenView(TzbSqlTableRef& aTableRef, TzbSqlBlock* aBlock, TzbSqlContext* aContext,
                                TzbSqlDatabaseProxy* aDatabase, const std::string& aViewName);

// ---------------------------------------------------------------------------
// Stored routines (define/zbsqlDataDefRoutines.cpp, define/zbsqlDataDefFunctions.cpp)

class TzbSqlCREATEPROC : public TzbSqlCREATE {
  ZB_CLASS(TzbSqlCREATEPROC, TzbSqlCREATE)

 public:
  explicit TzbSqlCREATEPROC(TzbSqlNode* aParent);
  ~TzbSqlCREATEPROC() override;

  int32_t StreamVersion() const override { return 2; }

  std::unique_ptr<TzbSqlStatementBlock> FBlock;
  TzbSqlName FDescription;
  TzbSqlName FProcName;
  TzbSqlName FDatabaseName;
  // The engine version found in a stored payload.
  int32_t FStreamVersion = 0;
  // The statement as written, from CREATE to the end of its body.
  std::u16string FSource;
  TzbSqlRoutineCharacteristics FCharacteristics;
  // Locale id of the string literals of the body; 0 for none.
  uint32_t FDefaultStringLocale = 0;
  // Not streamed: set by the loader.
  TzbSqlStoredCodeRights FCodeRights;

  std::string DatabaseNameStr() const;
  std::string ProcNameLoc() const { return FProcName.Location(); }
  // "Duplicate name in parameter list:\"%s\" %s" for a name present already.
  void AddParam(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                const std::string& aCharacterSet, int32_t aCodePage,
                const std::string& aCollationName, uint32_t aLocale, TzbSqlParmMode aMode,
                TzbSqlDefaultType aDefaultType, std::unique_ptr<TzbSqlNode> aDefaultValue);
  int32_t ProcParmCount() const noexcept { return static_cast<int32_t>(fParmList.size()); }
  TzbSqlParmDef* GetParm(int32_t aIndex) const;  // ERangeError outside
  std::string ProcNameStr() const { return FProcName.Str(); }
  std::string DescriptionStr() const { return FDescription.Str(); }

  // CREATE PROCEDURE: checks the definition and stores this node in the
  // routine dictionary of its database, holding the dictionary's lock from
  // the name checks to the end of the store. Nothing is stored when a check
  // fails.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // Runs the procedure in a context of its own on aContext's database, with
  // one slot of aArgs per parameter (nil: called without arguments). Every
  // slot's value goes in; OUT and INOUT values come back only when the body
  // succeeds.
  uint32_t ExecuteBody(TzbSqlContext* aContext, IzbTypedVariantList* aArgs, bool& aLiveResult,
                       TzbAbstractCursor*& aCursor, int32_t& aRecordsRead, int32_t& aRowsAffected);
  // The parameters, then every DECLAREd local of the body (not of nested
  // routines); a name keeps its first definition. Built once.
  TzbFastStringListIC& BuildLocalList();

  // Copies and comparisons of a stored procedure are not made.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
  void SetDatabase(TzbSqlDatabaseProxy* aDatabase) override;
  bool Simplify() override;
  void Unbind() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;

 private:
  std::vector<std::unique_ptr<TzbSqlParmDef>> fParmList;
  std::vector<std::unique_ptr<TzbSqlNode>> fParmDefaults;
  std::unique_ptr<TzbFastStringListIC> FLocals;
  // Made from FDefaultStringLocale for the body's contexts.
  std::unique_ptr<TzbLocaleDescriptor> fStringLocale;
};

// The data-access check of a routine definition over aRoutine's whole tree:
// NO SQL outside CLR, a change without MODIFIES SQL DATA, a query without
// READS or MODIFIES SQL DATA.
void zbSqlCheckRoutineAccess(TzbSqlRootNode& aRoutine, const TzbSqlRoutineCharacteristics& aCharacteristics);

class TzbSqlCREATEFUNC : public TzbSqlAbstractFunc {
  ZB_CLASS(TzbSqlCREATEFUNC, TzbSqlAbstractFunc)

 public:
  explicit TzbSqlCREATEFUNC(TzbSqlNode* aParent);
  ~TzbSqlCREATEFUNC() override;

  // Version 2 adds the database qualifier and FIsTableFunction, which
  // Equals compares.
  int32_t StreamVersion() const override { return 2; }

  std::unique_ptr<TzbSqlNode> FValueExp;  // a condition
  std::unique_ptr<TzbSqlStatementBlock> FBlock;
  int32_t FStreamVersion = 0;
  bool FIsTableFunction = false;
  std::u16string FSource;
  std::unique_ptr<TzbSqlNode> FSelect;  // a single SELECT
  TzbSqlRoutineCharacteristics FCharacteristics;
  TzbSqlName FDatabaseName;
  // Not streamed: set by the loader.
  TzbSqlStoredCodeRights FCodeRights;

  // True when the parser built the node, False when a stream did.
  bool Intrinsic() const noexcept { return fIntrinsic; }
  std::string DatabaseNameStr() const;
  // A pmIn parameter; "Duplicate name in parameter list:\"%s\" %s" for a
  // name present already.
  void AddParam(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                const std::string& aCharacterSet, int32_t aCodePage,
                const std::string& aCollationName, uint32_t aLocale,
                TzbSqlDefaultType aDefaultType, std::unique_ptr<TzbSqlNode> aDefaultValue);
  // Frees the bodies, the source, the local list and the result table this
  // node owns, and zeroes the characteristics; the parameters stay (the
  // base's list points at them), so Assign and LoadFromStream need a node
  // without parameters.
  void Clear();

  bool IsDDLStatement() override { return true; }
  int32_t GetArgCount() override { return ParmCount(); }
  bool IsDeterministic() override { return FCharacteristics.IsDeterministic; }

  // The functions below run in zbsqlDataDefFunctions.cpp.

  // CREATE FUNCTION: checks the definition and stores this node in the
  // routine dictionary of its database, holding the dictionary's lock from
  // the name checks to the end of the store. Nothing is stored when a check
  // fails.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // Whether the body gives queries: every RETURN of a block body does (and
  // there is one), or the body is a query. A stored function answers here,
  // since its record does not say RETURNS TABLE for every version.
  bool ReturnsTable();
  // The parameters, every DECLAREd local of a block body, then the result
  // variable; built once.
  TzbFastStringListIC& BuildLocalList();
  // A call inside an expression, in a context of its own on aContext's
  // database: the body's RETURN value (Null when no RETURN runs), the
  // expression's value, or for a query body "$$ENCAPSULATED$$CURSOR" with 16
  // hexadecimal digits of a per-process count. RETURNS NULL ON NULL INPUT
  // with a Null argument answers Null without running the body.
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
  // A call as a statement, with one slot of aArgs per parameter (nil: no
  // arguments): a block body runs like a procedure body and a query body
  // hands its cursor back in aCursor. A body of one expression is evaluated
  // and its value discarded: the result is a status, not the value, so it
  // is 0.
  uint32_t ExecuteBody(TzbSqlContext* aContext, IzbTypedVariantList* aArgs, bool& aLiveResult,
                       TzbAbstractCursor*& aCursor, int32_t& aRecordsRead, int32_t& aRowsAffected);
  // The body's query as a read-only table owned by this node (until its
  // owner changes); nil when the body gave no cursor. "Invalid function
  // call" for a body of one expression. A later call or Clear frees the
  // table this node still owns.
  TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, IzbTypedVariantList* aArgs);
  TzbSqlTableProxy* ResultTable() const noexcept { return fResultTable; }
  // The result table's destroy notification: the node forgets aSender when
  // it is the table it holds.
  void RequestDestroy(TzbSqlTableProxy* aSender) noexcept;
  bool IsTableFunction() const noexcept { return FIsTableFunction; }
  const TzbSqlRoutineCharacteristics& Characteristics() const noexcept { return FCharacteristics; }
  void SetDatabase(TzbSqlDatabaseProxy* aDatabase) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
  void Bind(bool, TzbSqlContext*) override {}
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override;
  void Unbind() override;

 private:
  TzbSqlNode* Body() const;
  // Lets go of the result table, freeing it while this node owns it.
  void ReleaseResultTable() noexcept;

  std::vector<std::unique_ptr<TzbSqlParmDef>> fParms;
  std::vector<std::unique_ptr<TzbSqlNode>> fParmDefaults;
  bool fIntrinsic = true;
  std::unique_ptr<TzbFastStringListIC> fLocals;
  std::unique_ptr<TzbSqlParmDef> FResultDef;
  TzbSqlTableProxy* fResultTable = nullptr;
};

// The OLD and NEW rows of a firing trigger: they share the firing cursor,
// so they never register for its close requests (define/zbsqlDataDefTriggers.cpp).
class TzbSqlTableProxyForTriggers : public TzbSqlTableProxy {
  ZB_CLASS(TzbSqlTableProxyForTriggers, TzbSqlTableProxy)

 public:
  using TzbSqlTableProxy::TzbSqlTableProxy;
  void SetCloseNotification(const TzbIntf<IzbRequestCloseHandler>& aHandler) override;
};

class TzbSqlCREATETRIGGER : public TzbSqlCREATE {
  ZB_CLASS(TzbSqlCREATETRIGGER, TzbSqlCREATE)

 public:
  explicit TzbSqlCREATETRIGGER(TzbSqlNode* aParent);
  ~TzbSqlCREATETRIGGER() override;

  int32_t StreamVersion() const override { return 2; }

  std::unique_ptr<TzbSqlStatementBlock> FBlock;
  TzbSqlName FDescription;
  TzbSqlName FTriggerName;
  TzbSqlName FDatabaseName;
  TzbSqlName FTargetTable;
  TzbSqlTriggerInterceptSet FTriggerIntercept = 0;
  TzbSqlTriggerType FTriggerType = ttBefore;
  int32_t FStreamVersion = 0;
  std::u16string FSource;
  std::unique_ptr<TzbSqlNodeList> FUpdateColumnList;
  TzbSqlName FOldAlias;
  TzbSqlName FNewAlias;
  std::unique_ptr<TzbSqlNode> FTriggerCond;  // a condition
  uint32_t FDefaultStringLocale = 0;
  // Not streamed: set by the loader.
  TzbSqlStoredCodeRights FCodeRights;

  // The OLD and NEW rows while the trigger fires, else nil.
  TzbSqlTableProxy* FNewProxy = nullptr;
  TzbSqlTableProxy* FOldProxy = nullptr;

  std::string DatabaseNameStr() const;
  std::string TriggerNameStr() const { return FTriggerName.Str(); }
  std::string TargetTableStr() const { return FTargetTable.Str(); }
  std::string DescriptionStr() const { return FDescription.Str(); }

  // CREATE TRIGGER: takes the target table exclusively (refusing a
  // temporary one), then stores this node in the routine dictionary of its
  // database under the dictionary's lock. Nothing is stored when a check
  // fails; the table is released on every path.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // Fires the trigger once for a change of aCursor's record: aNewRecord and
  // aOldRecord (either may be nil) become the NEW and OLD rows while the
  // UPDATE OF test, the WHEN condition and the body run. The body's code,
  // 0 when it did not run. aDefaultStringLiteralLocale is not used: the
  // node's own locale serves.
  uint32_t ExecuteBody(TzbSqlAbstractCursor* aCursor, uint8_t* aNewRecord, uint8_t* aOldRecord,
                       TzbEngineAction aAction, TzbLocaleDescriptor* aDefaultStringLiteralLocale);
  // Every DECLAREd local of the body; built once.
  TzbFastStringListIC& BuildLocalList();
  // OLD., NEW. and their REFERENCING aliases reach the firing rows.
  TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                               const std::string& aTableName, const std::string& aColumnName,
                               const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;

  // Copies and comparisons of a stored trigger are not made.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
  void SetDatabase(TzbSqlDatabaseProxy* aDatabase) override;
  bool Simplify() override;
  void Unbind() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;

 private:
  std::unique_ptr<TzbFastStringListIC> FLocals;
  // Made from FDefaultStringLocale for the body's contexts.
  std::unique_ptr<TzbLocaleDescriptor> fStringLocale;
};

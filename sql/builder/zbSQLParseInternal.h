#pragma once
// The tree builder, which replays the decision codes the grammar
// (parse/zbSQLParseGrammar.h) recorded, and the scopes it keeps while it
// builds.
//
// Only the builder's sources include this header.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "dictionary/zbsdKeyDescriptor.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLParseGrammar.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpCase.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbSqlTableExp;
class TzbSqlNonJoinTableTerm;
class TzbSqlNonJoinTablePrimary;
class TzbSqlJoinTableExp;
class TzbSqlTableRef;
class TzbSqlSelectionList;
class TzbSqlSELECT;
class TzbSqlINSERT;
class TzbSqlUPDATE;
class TzbSqlDELETE;
struct TzbSqlCollation;

// Counts the joins of one chain while its tree is built. The joins nesting
// along any path are at most those of the open chains plus the deepest
// nesting built inside the innermost one, checked at every join: a statement
// past TzbSQLParser::kMaxJoinNesting is refused while its tree is still
// shallow enough to be freed.
class TzbSqlJoinChainScope {
 public:
  explicit TzbSqlJoinChainScope(TzbSQLParser& aParser)
      : fParser(aParser), fSavedInner(aParser.FInnerJoins) {
    fParser.FInnerJoins = 0;
  }
  ~TzbSqlJoinChainScope() {
    fParser.FOpenJoins -= fJoins;
    fParser.FInnerJoins = std::max(fSavedInner, fJoins + fParser.FInnerJoins);
  }
  TzbSqlJoinChainScope(const TzbSqlJoinChainScope&) = delete;
  TzbSqlJoinChainScope& operator=(const TzbSqlJoinChainScope&) = delete;

  // One more join; "Statement too deeply nested" past the limit.
  void AddJoin();

 private:
  TzbSQLParser& fParser;
  int32_t fSavedInner;
  int32_t fJoins = 0;
};

// Stands for a statement whose builder is still to come. It keeps which
// statement it is (its code among the statement alternatives) and the tokens
// it covers, so that a batch of them can be built, counted, printed and run
// through the batch's transaction rules; running one is "Method not
// implemented", and it is not streamed.
class TzbSqlStandInStatement : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlStandInStatement, TzbSqlRootNode)

 public:
  TzbSqlStandInStatement(TzbSqlNode* aParent, int32_t aKind, PTokenRecord aFirst, PTokenRecord aLast,
                         bool aIsDDL);
  ~TzbSqlStandInStatement() override;

  int32_t Kind() const noexcept { return ssiKind; }
  PTokenRecord FirstToken() const noexcept { return ssiFirst; }
  PTokenRecord LastToken() const noexcept { return ssiLast; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The statement's source text, from its first to its last token.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool IsDDLStatement() override { return ssiIsDDL; }
  TzbSqlTransactionRole TransactionRole() const override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}

 private:
  int32_t ssiKind;
  PTokenRecord ssiFirst;
  PTokenRecord ssiLast;
  bool ssiIsDDL;
};

// Compile's replay of the decision codes: the same grammar routines, run in
// replay mode, consume the codes and tokens, and the builder routines create
// the nodes of what they pass. Every node is held by its parent or a
// unique_ptr from birth, so an exception frees all of them.
class TzbSqlTreeBuilder {
 public:
  explicit TzbSqlTreeBuilder(TzbSQLParser& aParser) : p(aParser), g(aParser) {}

  std::unique_ptr<TzbSqlBlock> SqlBatch();
  // The statement whose alternative the next code names, under aParent; nil
  // for ENABLE and DISABLE, which build nothing.
  std::unique_ptr<TzbSqlRootNode> Statement(TzbSqlNode* aParent);

 private:
  void BatchEntry(TzbSqlBlock& aBlock);
  std::unique_ptr<TzbSqlRootNode> SetPasswordsStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> StandIn(int32_t aKind, TzbSqlNode* aParent);

  // Value expressions, conditions and literals (zbSQLParseBuildExpr.cpp).
  // Each builds its production under aParent and answers the node.
 public:
  // Receives the expressions of a list one by one, in text order.
  using TzbSqlExpressionSink = std::function<void(std::unique_ptr<TzbSqlSimpleExpression>)>;

  std::unique_ptr<TzbSqlSimpleExpression> SimpleExpression(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlCondExp> CondExp(TzbSqlNode* aParent);
  // { SimpleExpression / "," }: ArgumentList and TableArgumentList.
  void ArgumentList(TzbSqlNode* aParent, const TzbSqlExpressionSink& aAdd);
  // { SimpleExpression / "," }+: ExpressionList.
  void ExpressionList(TzbSqlNode* aParent, const TzbSqlExpressionSink& aAdd);
  // Parameter: "?" numbered by aParent's owner, or ":" and a name, whose
  // name is passed and not kept.
  std::unique_ptr<TzbSqlFacParm> Parameter(TzbSqlNode* aParent);
  // The literal alternatives of DefaultValue (DefaultLiteral).
  std::unique_ptr<TzbSqlLiteral> DefaultLiteral(TzbSqlNode* aParent);
  // Replays a search condition recognised by ParseCondition (CondExp and
  // "<eof>") into a condition under aParent; the builder tests' entry.
  static std::unique_ptr<TzbSqlCondExp> CompileConditionText(TzbSQLParser& aParser,
                                                             TzbSqlNode* aParent);

 private:
  std::unique_ptr<TzbSqlTerm> Term(TzbSqlNode* aParent, TzbSqlAddOp aAddOp, PTokenRecord aAddOpTok);
  std::unique_ptr<TzbSqlFac> Factor(TzbSqlNode* aParent, TzbSqlMulOp aMulOp, PTokenRecord aMulOpTok);
  std::unique_ptr<TzbSqlFac> FactorPrimary(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlLiteral> Literal(TzbSqlNode* aParent);
  std::unique_ptr<TzbSQLStringLiteral> StringLiteral(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlUnicodeLiteral> UnicodeLiteral(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlBooleanLiteral> BooleanLiteral(TzbSqlNode* aParent);
  // DATE, TIME or TIMESTAMP (aKeyword) and its string.
  template <class L>
  std::unique_ptr<L> DateTimeLiteral(TzbSqlNode* aParent, int32_t aKeyword);
  std::unique_ptr<TzbSqlIntervalLiteral> IntervalLiteral(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlBlobLiteral> BinaryLiteral(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlGuidLiteral> GuidLiteral(TzbSqlNode* aParent);
  TzbSqlIntervalDef DateTimeField();
  void ColumnOrFunctionRef(TzbSqlFieldRef& aRef);
  std::unique_ptr<TzbSqlAggregate> Aggregate(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlSimpleFunc> SpecialFunction(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlsfCase> CaseExpression(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlsfCast> CastExpression(TzbSqlNode* aParent);
  TzbSqlCharLenResultUnit LengthUnits();
  // NULL (nil) or a SimpleExpression.
  std::unique_ptr<TzbSqlSimpleExpression> NullOrValue(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlCondTerm> CondTerm(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlCondFactor> CondFactor(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlCP> CondPrimary(TzbSqlCondFactor* aFactor);
  std::unique_ptr<TzbSqlCP> PredicateTail(TzbSqlCondFactor* aFactor,
                                          std::unique_ptr<TzbSqlSimpleExpression>& aLeft);
  std::unique_ptr<TzbSqlCPSimple> Comparison(TzbSqlCondFactor* aFactor,
                                             std::unique_ptr<TzbSqlSimpleExpression>& aLeft);
  // The token before the next one, nil at the start of the text.
  PTokenRecord TokenBefore() const;
  // -- end of the expression builders --

  // Queries and data change: statements 0 to 2 and 8
  // (zbSQLParseBuildQuery.cpp).
  std::unique_ptr<TzbSqlRootNode> QueryOrDataChangeStatement(int32_t aCode, TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlTableExp> QueryExpression(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlNonJoinTableTerm> QueryTerm(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlNonJoinTablePrimary> QueryPrimary(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlSELECT> QuerySpecification(TzbSqlNode* aParent);
  // The join and the parenthesised forms of a query expression's first
  // operand, built into aTableExp.
  void JoinedTable(TzbSqlTableExp& aTableExp);
  void ParenthesizedQuery(TzbSqlTableExp& aTableExp);
  std::unique_ptr<TzbSqlTableRef> JoinOperand(TzbSqlNode* aParent);
  void JoinClause(TzbSqlJoinTableExp& aJoin);
  std::unique_ptr<TzbSqlTableRef> TableRef(TzbSqlNode* aParent);
  // A FROM entry of aSelect.
  std::unique_ptr<TzbSqlTableRef> TableReference(TzbSqlSELECT& aSelect);
  // [ AS ] name: the name's token.
  PTokenRecord CorrelationName();
  // Name [ "." Name ]: the first name, and the second or nil.
  std::pair<PTokenRecord, PTokenRecord> QualifiedName();
  // [ "(" names ")" ]: a list of TzbSqlInsertItem under aOwner, nil without.
  std::unique_ptr<TzbSqlNodeList> ColumnListOpt(TzbSqlNode* aOwner);
  void SelectItem(TzbSqlSelectionList& aList);
  void TopValue(TzbSqlSELECT& aSelect, bool aStart);
  // COLLATE / LOCALE and the compare options; the compare-flags node is a
  // child of aOwner. Index columns of CREATE INDEX use both routines too.
  void CollationSpec(TzbSqlCollation& aCollation, TzbSqlNode* aOwner);
  void OrderOptions(TzbSqlCollation& aCollation, TzbSqlNode* aOwner, bool& aIgnoreCase,
                    bool& aDescending, TzbNullBehaviour& aNullBehaviour);
  std::unique_ptr<TzbSqlINSERT> InsertStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlUPDATE> UpdateStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlDELETE> DeleteStatement(TzbSqlNode* aParent);
  // [ WHERE condition ] under aParent.
  std::unique_ptr<TzbSqlCondExp> WhereClause(TzbSqlNode* aParent);
  // Appends aInsert's rows to the batch's last statement when both insert
  // constant rows into the same table; true when merged.
  static bool MergeInsert(TzbSqlBlock& aBlock, TzbSqlINSERT& aInsert);
  // -- end of the query builders --

  // Procedural statements: every statement not built by the other groups
  // (zbSQLParseBuildPSM.cpp).
  std::unique_ptr<TzbSqlRootNode> ProceduralStatement(int32_t aCode, TzbSqlNode* aParent);
  // [db.]routine ( arguments ) with FFunctionCall set: statement 18, and the
  // body of TABLE ( ... ) in queries.
  std::unique_ptr<class TzbSqlExecStatement> RoutineInvocation(TzbSqlNode* aParent);
  // BEGIN [[NOT] ATOMIC] statements END: statement 26 and routine bodies.
  std::unique_ptr<TzbSqlStatementBlock> CompoundStatement(TzbSqlNode* aParent);
  // Statements, each followed by ";", in a new block under aParent.
  std::unique_ptr<TzbSqlStatementBlock> StatementList(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> LogMessageStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AssertStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> ReturnStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> DeclareStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AssignmentStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> IfStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> WhileStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> RepeatStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CallStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> TransactionStatement(int32_t aCode, TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> TryStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> SignalStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> UseStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> ExecuteImmediateStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CursorStatement(int32_t aCode, TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> FetchStatement(TzbSqlNode* aParent);
  // "(" ReturnQuery ")" or a query expression, under aParent.
  std::unique_ptr<TzbSqlTableExp> ReturnQuery(TzbSqlNode* aParent);
  // SELECT * FROM aQuery, under aParent.
  std::unique_ptr<TzbSqlSELECT> SelectAllFrom(std::unique_ptr<TzbSqlTableExp> aQuery, TzbSqlNode* aParent);
  // The routine name and arguments of CALL and a routine invocation.
  void RoutineCall(class TzbSqlExecStatement& aNode);
  // The identifiers of IdentifierList, in order.
  std::vector<PTokenRecord> IdentifierList();
  // A condition or value under aParent.
  std::unique_ptr<class TzbSqlCondExp> PsmCondition(TzbSqlNode* aParent);
  std::unique_ptr<class TzbSqlSimpleExpression> PsmValue(TzbSqlNode* aParent);
  // -- end of the procedural builders --

  // Definition statements and data types: statements 4 to 6
  // (zbSQLParseBuildDDL.cpp).
  std::unique_ptr<TzbSqlRootNode> DefinitionStatement(int32_t aCode, TzbSqlNode* aParent);
  // The ten values of a data type, with their defaults before the type is
  // read. The compare flags, when a collation clause made them, are a child
  // of the node DataType was given.
  struct TDataTypeSpec {
    TzbFieldType FieldType = zbtInt32;
    int32_t Decimals = 0;
    int32_t Size = 0;
    PTokenRecord CharacterSet = nullptr;
    int32_t CodePage = 0;
    PTokenRecord Collation = nullptr;
    uint32_t Locale = 0;
    int32_t IncStart = 1;
    int32_t IncStep = 1;
    std::unique_ptr<class TzbSqlCompareFlags> CompareFlags;
  };
  TDataTypeSpec DataType(TzbSqlNode* aNode);
  // IGNORE KANA TYPE / NONSPACE / SYMBOLS / WIDTH and USE STRING SORT into a
  // new flags node under aParent.
  std::unique_ptr<TzbSqlCompareFlags> DefinitionCompareFlags(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CreateStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CreateFunction(TzbSqlNode* aParent, int32_t aFirstToken);
  std::unique_ptr<TzbSqlRootNode> CreateIndex(TzbSqlNode* aParent);
  // Nil for an EXTERNAL body.
  std::unique_ptr<TzbSqlRootNode> CreateProcedure(TzbSqlNode* aParent, int32_t aFirstToken);
  std::unique_ptr<TzbSqlRootNode> CreateTable(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CreateTrigger(TzbSqlNode* aParent, int32_t aFirstToken);
  std::unique_ptr<TzbSqlRootNode> CreateView(TzbSqlNode* aParent, int32_t aFirstToken);
  std::unique_ptr<TzbSqlRootNode> CreateAssembly(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> CreateAlias(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> DropStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AlterStatement(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AlterTable(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AlterAlias(TzbSqlNode* aParent);
  std::unique_ptr<TzbSqlRootNode> AlterSystemPassword(TzbSqlNode* aParent);
  std::unique_ptr<class TzbSqlTableElement> ColumnDefinition(TzbSqlNode* aParent);
  std::unique_ptr<class TzbSqlTableConstraint> TableConstraint(TzbSqlNode* aParent);
  // The default kind, and for a literal the literal under aNode.
  void DefaultValue(TzbSqlNode* aNode, TzbSqlDefaultType& aType, std::unique_ptr<TzbSqlNode>& aValue);
  // ON UPDATE / ON DELETE into aTarget's FUpdateAction and FDeleteAction,
  // which start at RESTRICT.
  template <class T>
  void ReferentialActions(T& aTarget);
  // The clauses in any number; the last of each kind wins.
  void RoutineCharacteristics(struct TzbSqlRoutineCharacteristics& aTarget);
  // DESCRIPTION and its string, into aTarget.
  void DescriptionClause(TzbSqlName& aTarget);
  // SqlName NameSuffix: one name into aName, two into aQualifier and aName.
  void QualifiedName(TzbSqlName& aQualifier, TzbSqlName& aName);
  PTokenRecord Name();
  // The unsigned integer just passed; "Number too large" beyond 32 bits.
  int32_t DefinitionInt();
  // "(" names ")" as insert items under aParent.
  std::unique_ptr<TzbSqlNodeList> ColumnNameItems(TzbSqlNode* aParent);
  // A routine body: a compound statement, or with aSingle one statement too.
  std::unique_ptr<TzbSqlStatementBlock> RoutineBody(TzbSqlNode* aRoutine, bool aSingle);
  std::unique_ptr<TzbSqlStatementBlock> CompoundBody(TzbSqlNode* aRoutine);
  // A search condition under aParent.
  std::unique_ptr<TzbSqlNode> DefinitionCondition(TzbSqlNode* aParent);
  // The statement text from aFirstToken to the last token passed, or with
  // aWithNext to the token after it.
  std::u16string Source(int32_t aFirstToken, bool aWithNext) const;
  // -- end of the definition builders --
  // "+" (true) or "-".
  bool Sign();
  // Passes a token of aKind and answers its record.
  PTokenRecord PassToken(int32_t aKind);

  TzbSQLParser& p;
  TzbSqlGrammar g;
};

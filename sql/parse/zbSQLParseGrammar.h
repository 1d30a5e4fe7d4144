#pragma once
// The SQL grammar: one recognising routine per production, built from the
// combinators of TBaseParser. The grammar and the decision codes each
// construct records are the contract the tree builder replays, so the order
// of alternatives and the shape of every construct are fixed: a choice
// records the index of the alternative taken, an option 1 or 0, a repetition
// 1 before each item and 0 after the last, a separated list 1 before the
// first item, 2 and 1 around each separator and 0, 0 at its end.
//
// The recogniser's sources and the tree builder include this header.

#include <cstddef>
#include <utility>

#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLTok.h"

// A production as a part of another: [this] { return Name(); }.
#define ZB_R(aName) [this] { return aName(); }

class TzbSqlGrammar {
 public:
  explicit TzbSqlGrammar(TzbSQLParser& aParser) : p(aParser) {}

  // Names, batches and procedural statements.
  bool SqlIdentifier();
  bool SqlName();
  bool NameSuffix();
  bool ColumnSuffix();
  bool NameList();
  bool SqlBatch();
  bool BatchEntry();
  bool Statement();
  // The production of statement alternative aCode, as Statement orders them.
  static constexpr int32_t kStatementKinds = 32;
  bool StatementKind(int32_t aCode);
  bool LeaveStatement();
  bool IterateStatement();
  bool StatementList();
  bool CompoundStatement();
  bool DeclareStatement();
  bool IdentifierList();
  bool AssignmentStatement();
  bool ReturnStatement();
  bool ReturnQuery();
  bool IfStatement();
  bool WhileStatement();
  bool RepeatStatement();
  bool TryStatement();
  bool SignalStatement();
  bool CallStatement();
  bool RoutineInvocation();
  bool ExecuteImmediateStatement();
  bool OpenStatement();
  bool FetchStatement();
  bool CloseStatement();
  bool StartTransactionStatement();
  bool CommitStatement();
  bool RollbackStatement();
  bool UseStatement();
  bool SetPasswordsStatement();
  bool LogMessageStatement();
  bool AssertStatement();
  bool EnableStatement();
  // The condition-only entry: a search condition and "<eof>".
  bool ConditionText();

  // Queries and data change.
  bool QueryExpression();
  bool QueryTerm();
  bool QueryPrimary();
  bool ParenthesizedQuery();
  bool QuerySpecification();
  bool TopValue();
  bool SelectItem();
  bool GroupItem();
  bool OrderItem();
  bool OrderOptions();
  bool CollationSpec();
  bool CompareOptions();
  bool TableReference();
  bool JoinedTable();
  // False when the joined table at aAt surely fails: its first operand is
  // in parentheses and no join follows them.
  bool JoinFollowsParenthesizedOperand(int32_t aAt);
  bool JoinOperand();
  bool JoinClause();
  bool TableRef();
  bool CorrelationName();
  bool TableArgumentList();
  bool ColumnListOpt();
  bool InsertStatement();
  bool ValueRow();
  bool ValueItem();
  bool UpdateStatement();
  bool UpdateItem();
  bool WhereClause();
  bool DeleteStatement();

  // Value expressions and conditions.
  bool SimpleExpression();
  bool AddOperator();
  bool Term();
  bool Factor();
  bool Literal();
  bool StringLiteral();
  bool UnicodeLiteral();
  bool BooleanLiteral();
  bool DateLiteral();
  bool TimeLiteral();
  bool TimestampLiteral();
  bool IntervalLiteral();
  bool DateTimeField();
  bool BinaryLiteral();
  bool GuidLiteral();
  bool Parameter();
  bool NamedParameter();
  bool ColumnOrFunctionRef();
  bool ArgumentList();
  bool SpecialFunction();
  bool LengthUnits();
  bool Aggregate();
  bool ParenthesizedValue();
  bool ExpressionList();
  bool CondExp();
  bool CondTerm();
  bool CondFactor();
  bool CondPrimary();
  bool PredicateTail();
  bool FullTextTerm();
  bool FullTextFactor();

  // Definition statements and data types.
  bool CreateStatement();
  bool CreateFunction();
  bool FunctionQuery();
  bool CreateProcedure();
  bool ParameterDefinition();
  bool RoutineCharacteristics();
  bool ExternalName();
  bool DescriptionClause();
  bool CreateIndex();
  bool IndexColumn();
  bool CreateTable();
  bool TableElement();
  bool ColumnDefinition();
  bool DefaultValue();
  bool DefaultLiteral();
  bool ConstraintName();
  bool TableConstraint();
  bool ColumnNameList();
  bool ReferentialActions();
  bool ReferentialAction();
  bool CreateTrigger();
  bool TriggerEvent();
  bool CreateView();
  bool CreateAssembly();
  bool CreateAlias();
  bool AliasTarget();
  bool DropStatement();
  bool IfExists();
  bool AlterStatement();
  bool AlterTable();
  bool RenameClause();
  bool AlterAlias();
  bool AlterSystemPassword();
  bool DataType();
  bool NumericType();
  bool PrecisionScale();
  bool CharacterType();
  bool PlainCharacterType();
  bool NationalCharacterType();
  bool LengthSpec();
  bool CodePageSpec();
  bool DateTimeType();
  bool BooleanType();
  bool BinaryType();

 private:
  template <size_t... I>
  bool StatementChoice(std::index_sequence<I...>);

  // Immediate forms run at once; the lower-case forms make a part for a
  // larger construct.
  template <class... F>
  bool Seq(F&&... aParts) {
    return p.Seq(std::forward<F>(aParts)...);
  }
  template <class... F>
  bool Choice(F&&... aAlternatives) {
    return p.Choice(std::forward<F>(aAlternatives)...);
  }
  template <class F>
  bool Opt(F&& aPart) {
    return p.Opt(std::forward<F>(aPart));
  }
  template <class F>
  bool Rep(F&& aPart) {
    return p.Rep(std::forward<F>(aPart));
  }
  template <class F>
  bool Rep1(F&& aPart) {
    return p.Rep1(std::forward<F>(aPart));
  }
  template <class A, class S>
  bool List(A&& aItem, S&& aSeparator) {
    return p.List(std::forward<A>(aItem), std::forward<S>(aSeparator));
  }
  template <class A, class S>
  bool List0(A&& aItem, S&& aSeparator) {
    return p.List0(std::forward<A>(aItem), std::forward<S>(aSeparator));
  }

  template <class... F>
  auto seq(F... aParts) {
    return [this, aParts...]() mutable { return p.Seq(aParts...); };
  }
  template <class... F>
  auto choice(F... aAlternatives) {
    return [this, aAlternatives...]() mutable { return p.Choice(aAlternatives...); };
  }
  template <class F>
  auto opt(F aPart) {
    return [this, aPart]() mutable { return p.Opt(aPart); };
  }
  template <class F>
  auto rep(F aPart) {
    return [this, aPart]() mutable { return p.Rep(aPart); };
  }
  template <class F>
  auto rep1(F aPart) {
    return [this, aPart]() mutable { return p.Rep1(aPart); };
  }
  template <class A, class S>
  auto list(A aItem, S aSeparator) {
    return [this, aItem, aSeparator]() mutable { return p.List(aItem, aSeparator); };
  }
  template <class A, class S>
  auto list0(A aItem, S aSeparator) {
    return [this, aItem, aSeparator]() mutable { return p.List0(aItem, aSeparator); };
  }
  // "+" or "-" after a switch.
  auto sign() { return choice(tkPlus, tkMinus); }

  TzbSQLParser& p;
};

// Marks the replay of a stored procedure, function or trigger; recognition
// passes through unchanged.
class TzbSqlRoutineBodyScope {
 public:
  explicit TzbSqlRoutineBodyScope(TzbSQLParser& aParser) : fParser(aParser) {
    if (fParser.Replaying()) ++fParser.FRoutineBodyDepth;
  }
  ~TzbSqlRoutineBodyScope() {
    if (fParser.Replaying()) --fParser.FRoutineBodyDepth;
  }
  TzbSqlRoutineBodyScope(const TzbSqlRoutineBodyScope&) = delete;
  TzbSqlRoutineBodyScope& operator=(const TzbSqlRoutineBodyScope&) = delete;

 private:
  TzbSQLParser& fParser;
};

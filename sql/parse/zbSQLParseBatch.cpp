// Batches, names and the procedural statements.
#include "sql/parse/zbSQLParseGrammar.h"

bool TzbSqlGrammar::SqlIdentifier() {
  // A non-reserved keyword serves as a name; only "<identifier>" is named
  // when neither matches.
  return Choice(tkIdentifier,
                [this] { return p.MatchTokenRange(zbSqlFirstNonReserved, zbSqlLastNonReserved); });
}

bool TzbSqlGrammar::SqlName() { return Choice(ZB_R(SqlIdentifier), tkQuotedName, tkQuotedTempName); }

bool TzbSqlGrammar::NameSuffix() { return Opt(seq(tkDot, ZB_R(SqlName))); }

bool TzbSqlGrammar::ColumnSuffix() { return Opt(seq(tkDot, ZB_R(SqlName))); }

bool TzbSqlGrammar::NameList() { return List(ZB_R(SqlName), tkComma); }

bool TzbSqlGrammar::SqlBatch() {
  return Seq(rep(choice(seq(tkHashL, sign()), seq(tkHashT, tkUnsignedIntegerLiteral),
                        seq(tkHashOPT, tkColonColon, ZB_R(SqlIdentifier), tkColonColon,
                            ZB_R(SqlIdentifier), opt(seq(tkEqual, tkCharacterStringLiteral))),
                        seq(tkHashV, sign()), seq(tkHashF, ZB_R(SqlName), sign()))),
             list(ZB_R(BatchEntry), tkSemicolon), opt(tkSemicolon), tkEof);
}

bool TzbSqlGrammar::BatchEntry() {
  return Opt(seq(rep(choice(seq(tkHashB, sign()), seq(tkHashI, sign()), seq(tkHashS, sign()))),
                 ZB_R(Statement)));
}

bool TzbSqlGrammar::ConditionText() { return Seq(ZB_R(CondExp), tkEof); }

namespace {

// The statement alternatives in their fixed order: the index is the code a
// statement records, and the tree builder dispatches on it.
using TzbSqlProduction = bool (TzbSqlGrammar::*)();
constexpr TzbSqlProduction kStatementProductions[TzbSqlGrammar::kStatementKinds] = {
    &TzbSqlGrammar::InsertStatement,             // 0
    &TzbSqlGrammar::UpdateStatement,             // 1
    &TzbSqlGrammar::DeleteStatement,             // 2
    &TzbSqlGrammar::LogMessageStatement,         // 3
    &TzbSqlGrammar::CreateStatement,             // 4
    &TzbSqlGrammar::DropStatement,               // 5
    &TzbSqlGrammar::AlterStatement,              // 6
    &TzbSqlGrammar::AssertStatement,             // 7
    &TzbSqlGrammar::QueryExpression,             // 8
    &TzbSqlGrammar::ReturnStatement,             // 9
    &TzbSqlGrammar::DeclareStatement,            // 10
    &TzbSqlGrammar::AssignmentStatement,         // 11
    &TzbSqlGrammar::LeaveStatement,              // 12
    &TzbSqlGrammar::IterateStatement,            // 13
    &TzbSqlGrammar::IfStatement,                 // 14
    &TzbSqlGrammar::WhileStatement,              // 15
    &TzbSqlGrammar::RepeatStatement,             // 16
    &TzbSqlGrammar::CallStatement,               // 17
    &TzbSqlGrammar::RoutineInvocation,           // 18
    &TzbSqlGrammar::StartTransactionStatement,   // 19
    &TzbSqlGrammar::CommitStatement,             // 20
    &TzbSqlGrammar::RollbackStatement,           // 21
    &TzbSqlGrammar::TryStatement,                // 22
    &TzbSqlGrammar::SignalStatement,             // 23
    &TzbSqlGrammar::SetPasswordsStatement,       // 24
    &TzbSqlGrammar::UseStatement,                // 25
    &TzbSqlGrammar::CompoundStatement,           // 26
    &TzbSqlGrammar::ExecuteImmediateStatement,   // 27
    &TzbSqlGrammar::OpenStatement,               // 28
    &TzbSqlGrammar::FetchStatement,              // 29
    &TzbSqlGrammar::CloseStatement,              // 30
    &TzbSqlGrammar::EnableStatement,             // 31
};

}  // namespace

template <size_t... I>
bool TzbSqlGrammar::StatementChoice(std::index_sequence<I...>) {
  return Choice([this] { return (this->*kStatementProductions[I])(); }...);
}

bool TzbSqlGrammar::Statement() {
  return StatementChoice(std::make_index_sequence<kStatementKinds>());
}

bool TzbSqlGrammar::StatementKind(int32_t aCode) {
  if (aCode < 0 || aCode >= kStatementKinds) p.ReplayMismatch("statement code " + std::to_string(aCode));
  return (this->*kStatementProductions[aCode])();
}

bool TzbSqlGrammar::LeaveStatement() { return p.ExpectToken(tkLEAVE); }

bool TzbSqlGrammar::IterateStatement() { return p.ExpectToken(tkITERATE); }

bool TzbSqlGrammar::StatementList() { return Seq(list(ZB_R(Statement), tkSemicolon), tkSemicolon); }

bool TzbSqlGrammar::CompoundStatement() {
  return Seq(tkBEGIN, opt(seq(opt(tkNOT), tkATOMIC)), ZB_R(StatementList), tkEND);
}

bool TzbSqlGrammar::DeclareStatement() {
  return Seq(tkDECLARE, ZB_R(IdentifierList),
             choice(seq(ZB_R(DataType), opt(seq(tkDEFAULT, ZB_R(DefaultValue)))),
                    seq(tkCURSOR, tkFOR, ZB_R(QuerySpecification))));
}

bool TzbSqlGrammar::IdentifierList() { return List(ZB_R(SqlIdentifier), tkComma); }

bool TzbSqlGrammar::AssignmentStatement() {
  return Seq(tkSET, ZB_R(SqlName), ZB_R(NameSuffix), tkEqual,
             choice(tkNULL, tkDEFAULT, ZB_R(CondExp)));
}

bool TzbSqlGrammar::ReturnStatement() {
  return Seq(tkRETURN, opt(choice(ZB_R(CondExp), ZB_R(ReturnQuery))));
}

bool TzbSqlGrammar::ReturnQuery() {
  return Choice(seq(tkLParen, ZB_R(ReturnQuery), tkRParen), ZB_R(QueryExpression));
}

bool TzbSqlGrammar::IfStatement() {
  return Seq(tkIF, ZB_R(CondExp), tkTHEN, ZB_R(StatementList),
             rep(seq(tkELSEIF, ZB_R(CondExp), tkTHEN, ZB_R(StatementList))),
             opt(seq(tkELSE, ZB_R(StatementList))), tkEND, tkIF);
}

bool TzbSqlGrammar::WhileStatement() {
  return Seq(tkWHILE, ZB_R(CondExp), tkDO, ZB_R(StatementList), tkEND, tkWHILE);
}

bool TzbSqlGrammar::RepeatStatement() {
  return Seq(tkREPEAT, ZB_R(StatementList), tkUNTIL, ZB_R(CondExp), tkEND, tkREPEAT);
}

bool TzbSqlGrammar::TryStatement() {
  return Seq(tkTRY, ZB_R(StatementList),
             rep1(seq(tkCATCH, ZB_R(CondExp), opt(ZB_R(StatementList)))), tkEND);
}

bool TzbSqlGrammar::SignalStatement() { return Seq(tkSIGNAL, ZB_R(SimpleExpression)); }

bool TzbSqlGrammar::CallStatement() {
  return Seq(tkCALL, ZB_R(SqlName), ZB_R(NameSuffix), tkLParen, ZB_R(ArgumentList), tkRParen);
}

bool TzbSqlGrammar::RoutineInvocation() {
  return Seq(ZB_R(SqlName), ZB_R(NameSuffix), tkLParen, ZB_R(TableArgumentList), tkRParen);
}

bool TzbSqlGrammar::ExecuteImmediateStatement() {
  return Seq(tkEXECUTE, tkIMMEDIATE, ZB_R(SimpleExpression));
}

bool TzbSqlGrammar::OpenStatement() { return Seq(tkOPEN, ZB_R(SqlIdentifier)); }

bool TzbSqlGrammar::FetchStatement() {
  return Seq(tkFETCH,
             opt(choice(tkCURRENT, tkNEXT, tkPRIOR, tkFIRST, tkLAST,
                        seq(tkABSOLUTE, ZB_R(SimpleExpression)),
                        seq(tkRELATIVE, ZB_R(SimpleExpression)))),
             tkFROM, ZB_R(SqlIdentifier), tkINTO, ZB_R(IdentifierList));
}

bool TzbSqlGrammar::CloseStatement() { return Seq(tkCLOSE, ZB_R(SqlIdentifier)); }

bool TzbSqlGrammar::StartTransactionStatement() {
  return Seq(tkSTART, tkTRANSACTION, opt(choice(tkSERIALIZABLE, tkSNAPSHOT)));
}

bool TzbSqlGrammar::CommitStatement() { return Seq(tkCOMMIT, opt(tkWORK)); }

bool TzbSqlGrammar::RollbackStatement() { return Seq(tkROLLBACK, opt(tkWORK)); }

bool TzbSqlGrammar::UseStatement() { return Seq(tkUSE, choice(ZB_R(SqlName), tkDEFAULT_ALIAS)); }

bool TzbSqlGrammar::SetPasswordsStatement() {
  if (p.Replaying()) p.CheckSetPasswordsAllowed();
  return Seq(tkSET, tkPASSWORDS,
             opt(seq(opt(choice(tkADD, tkREMOVE)), list(tkCharacterStringLiteral, tkComma))));
}

bool TzbSqlGrammar::LogMessageStatement() {
  return Seq(tkLOGMESSAGE, tkLParen, ZB_R(ArgumentList), tkRParen);
}

bool TzbSqlGrammar::AssertStatement() {
  return Seq(tkASSERT, tkTABLE, ZB_R(SqlName), tkEqual, tkTABLE, ZB_R(SqlName),
             opt(seq(tkIGNORE, tkORDER)));
}

bool TzbSqlGrammar::EnableStatement() {
  return Seq(choice(tkENABLE, tkDISABLE), choice(tkTRIGGER, tkPROCEDURE, tkFUNCTION),
             choice(tkALL, ZB_R(SqlName)));
}

// Queries, joins and data change.
#include "sql/parse/zbSQLParseGrammar.h"

// UNION and EXCEPT are read here and INTERSECT in QueryTerm, so INTERSECT binds tighter: a UNION b
// INTERSECT c groups as a UNION (b INTERSECT c).
bool TzbSqlGrammar::QueryExpression() {
  return Seq(choice(ZB_R(JoinedTable), ZB_R(QueryTerm), ZB_R(ParenthesizedQuery)),
             rep(seq(choice(tkUNION, tkEXCEPT), opt(choice(tkALL, tkDISTINCT)), ZB_R(QueryTerm))));
}

bool TzbSqlGrammar::QueryTerm() {
  return Seq(ZB_R(QueryPrimary),
             rep(seq(tkINTERSECT, opt(choice(tkALL, tkDISTINCT)), ZB_R(QueryPrimary))));
}

// The parentheses here hold a QueryTerm, which cannot contain UNION or EXCEPT at its own level;
// such a query in parentheses is read by ParenthesizedQuery.
bool TzbSqlGrammar::QueryPrimary() {
  return Choice(ZB_R(QuerySpecification), seq(tkLParen, ZB_R(QueryTerm), tkRParen),
                seq(tkTABLE, tkLParen, ZB_R(RoutineInvocation), tkRParen));
}

bool TzbSqlGrammar::ParenthesizedQuery() {
  return Seq(tkLParen, ZB_R(QueryExpression), tkRParen, opt(ZB_R(CorrelationName)));
}

// FROM is required. ORDER BY belongs to the single SELECT, so it is read before a UNION that
// follows and not for the union as a whole.
bool TzbSqlGrammar::QuerySpecification() {
  return Seq(tkSELECT, opt(choice(tkALL, tkDISTINCT)),
             opt(seq(tkTOP, ZB_R(TopValue), opt(tkPERCENT), opt(seq(tkComma, ZB_R(TopValue))))),
             list(ZB_R(SelectItem), tkComma), opt(seq(tkINTO, ZB_R(SqlName), ZB_R(NameSuffix))),
             tkFROM, list(ZB_R(TableReference), tkComma), opt(seq(tkWHERE, ZB_R(CondExp))),
             opt(seq(tkGROUP, tkBY, list(ZB_R(GroupItem), tkComma))),
             opt(seq(tkHAVING, ZB_R(CondExp))),
             opt(seq(tkORDER, tkBY, list(ZB_R(OrderItem), tkComma))));
}

bool TzbSqlGrammar::TopValue() {
  return Choice(ZB_R(Parameter), ZB_R(SimpleExpression), tkUnsignedIntegerLiteral);
}

// AS may be left out: for both a AS b and a b the outer option records 1, and the inner one
// records 1 or 0 for the word itself.
bool TzbSqlGrammar::SelectItem() {
  return Choice(tkStar, seq(ZB_R(CondExp), opt(seq(opt(tkAS), ZB_R(SqlName)))));
}

bool TzbSqlGrammar::GroupItem() {
  return Seq(ZB_R(SqlName), ZB_R(ColumnSuffix), ZB_R(CollationSpec));
}

bool TzbSqlGrammar::OrderItem() {
  return Seq(choice(seq(ZB_R(SqlName), ZB_R(ColumnSuffix)), tkUnsignedIntegerLiteral),
             ZB_R(OrderOptions));
}

// IGNORE CASE is not one of the CompareOptions, so it comes after them and may also stand without
// a collation.
bool TzbSqlGrammar::OrderOptions() {
  return Seq(ZB_R(CollationSpec), rep(seq(tkIGNORE, tkCASE)), opt(choice(tkASC, tkDESC)),
             opt(choice(seq(tkNULLS, choice(tkFIRST, tkLAST, tkONLY)), seq(tkNO, tkNULLS))));
}

bool TzbSqlGrammar::CollationSpec() {
  return Opt(seq(choice(seq(tkCOLLATE, tkCharacterStringLiteral),
                        seq(tkLOCALE, tkUnsignedIntegerLiteral)),
                 ZB_R(CompareOptions)));
}

bool TzbSqlGrammar::CompareOptions() {
  return Seq(rep(seq(tkIGNORE, choice(seq(tkKANA, tkTYPE), tkNONSPACE, tkSYMBOLS, tkWIDTH))),
             opt(seq(tkUSE, tkSTRING, tkSORT)));
}

// The nested choice is part of the recorded shape: a joined table gives 0, 0, a query in
// parentheses 0, 1 and a plain table 1. JoinedTable has to come before TableRef, which would take
// only the a of a JOIN b.
bool TzbSqlGrammar::TableReference() {
  return Seq(choice(choice(ZB_R(JoinedTable), ZB_R(ParenthesizedQuery)), ZB_R(TableRef)),
             ZB_R(ColumnListOpt));
}

bool TzbSqlGrammar::JoinedTable() {
  // Recognition depends on the position alone: a joined table that failed
  // at one fails there again at once.
  const int32_t at = p.TokenPosition();
  std::vector<bool>& failed = p.FJoinedTableFailed;
  // A replay neither reads nor writes the notes, and a position outside the vector is simply tried
  // in full.
  const bool remember = !p.Replaying() && at >= 0 && static_cast<size_t>(at) < failed.size();
  if (remember && failed[static_cast<size_t>(at)]) return false;
  if (remember && !JoinFollowsParenthesizedOperand(at)) {
    failed[static_cast<size_t>(at)] = true;
    return false;
  }
  // At least one join clause is required, so a table alone fails here and is left to the caller's
  // next alternative.
  const bool ok = Seq(ZB_R(JoinOperand), ZB_R(JoinClause), rep(ZB_R(JoinClause)),
                      opt(ZB_R(CorrelationName)));
  // For ((...)) both this routine and ParenthesizedQuery reach the inner position, so without the
  // note the work would double with each level.
  if (remember && !ok) failed[static_cast<size_t>(at)] = true;
  return ok;
}

// Only false is a verdict; true means the full attempt has to decide.
bool TzbSqlGrammar::JoinFollowsParenthesizedOperand(int32_t aAt) {
  // A first operand in parentheses holds a query whose parentheses pair up,
  // so it ends at the one that closes them. Only a join after it and its
  // correlation name makes reading the query worth while: a derived table
  // alone is read once, by the alternative that follows, and not once per
  // level of nesting around it. The kinds a join clause begins with are
  // noted as expected there, as the clause itself would note them.
  if (p.KindAt(aAt) != tkLParen) return true;
  const int32_t close = p.FClosingParen[static_cast<size_t>(aAt)];
  if (close < 0) return true;
  bool join = false;
  // For ( SELECT a FROM t ) x JOIN u, with tokens counted from 0, close is 5, reading resumes at
  // 6, x is taken as the correlation name and JOIN is found at 7.
  Seq(
      [&] {
        p.TokenPtr = close + 1;
        return true;
      },
      opt(ZB_R(CorrelationName)),
      [&] {
        // These have to cover each token JoinClause can begin with; a kind added there but not
        // here would make a join after parentheses fail unread.
        for (const int32_t kind : {tkCROSS, tkNATURAL, tkINNER, tkLEFT, tkRIGHT, tkFULL, tkJOIN})
          if (p.ExpectToken(kind)) {
            join = true;
            break;
          }
        // Fails even when a join was found, so that the Seq gives back the position and the caller
        // starts at the opening parenthesis again. The answer leaves through join.
        return false;
      });
  return join;
}

// The query in parentheses may itself be a joined table, which is how a JOIN (b JOIN c) nests.
bool TzbSqlGrammar::JoinOperand() {
  return Choice(ZB_R(TableRef),
                seq(tkLParen, ZB_R(QueryExpression), tkRParen, opt(ZB_R(CorrelationName))));
}

// CROSS JOIN takes no condition. In the other form ON and USING are optional and not tied to the
// join kind, so NATURAL JOIN with ON is also recognised.
bool TzbSqlGrammar::JoinClause() {
  return Choice(
      seq(tkCROSS, tkJOIN, ZB_R(JoinOperand)),
      seq(opt(tkNATURAL),
          opt(choice(tkINNER, seq(tkLEFT, opt(tkOUTER)), seq(tkRIGHT, opt(tkOUTER)),
                     seq(tkFULL, opt(tkOUTER)))),
          tkJOIN, ZB_R(JoinOperand),
          opt(choice(seq(tkON, ZB_R(CondExp)),
                     seq(tkUSING, tkLParen, list(ZB_R(SqlName), tkComma), tkRParen)))));
}

// The TABLE(name(...)) form requires a correlation name, while a plain table may go without one.
bool TzbSqlGrammar::TableRef() {
  return Choice(seq(ZB_R(SqlName), ZB_R(NameSuffix), opt(ZB_R(CorrelationName))),
                seq(tkTABLE, tkLParen, ZB_R(SqlName), ZB_R(NameSuffix), tkLParen,
                    ZB_R(TableArgumentList), tkRParen, tkRParen, ZB_R(CorrelationName)));
}

bool TzbSqlGrammar::CorrelationName() { return Seq(opt(tkAS), ZB_R(SqlName)); }

bool TzbSqlGrammar::TableArgumentList() { return List0(ZB_R(SimpleExpression), tkComma); }

bool TzbSqlGrammar::ColumnListOpt() { return Opt(seq(tkLParen, ZB_R(NameList), tkRParen)); }

// DEFAULT VALUES cannot follow a column list, because the list is part of the second alternative
// only.
bool TzbSqlGrammar::InsertStatement() {
  return Seq(tkINSERT, tkINTO, ZB_R(SqlName), ZB_R(NameSuffix),
             choice(seq(tkDEFAULT, tkVALUES),
                    seq(ZB_R(ColumnListOpt),
                        choice(seq(tkVALUES, list(ZB_R(ValueRow), tkComma)),
                               ZB_R(QueryExpression)))));
}

bool TzbSqlGrammar::ValueRow() {
  return Seq(tkLParen, list(ZB_R(ValueItem), tkComma), tkRParen);
}

bool TzbSqlGrammar::ValueItem() { return Choice(tkDEFAULT, tkNULL, ZB_R(SimpleExpression)); }

bool TzbSqlGrammar::UpdateStatement() {
  return Seq(tkUPDATE, ZB_R(TableRef), tkSET, list(ZB_R(UpdateItem), tkComma), ZB_R(WhereClause));
}

// The codes differ from those of ValueItem: here NULL is 0, an expression 1 and DEFAULT 2, there
// DEFAULT is 0, NULL 1 and an expression 2.
bool TzbSqlGrammar::UpdateItem() {
  return Seq(ZB_R(SqlName), ZB_R(NameSuffix), tkEqual,
             choice(tkNULL, ZB_R(SimpleExpression), tkDEFAULT));
}

bool TzbSqlGrammar::WhereClause() { return Opt(seq(tkWHERE, ZB_R(CondExp))); }

bool TzbSqlGrammar::DeleteStatement() {
  return Seq(tkDELETE, tkFROM, ZB_R(TableRef), ZB_R(WhereClause));
}

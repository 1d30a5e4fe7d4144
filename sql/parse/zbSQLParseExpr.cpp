// Value expressions and conditions.
#include "sql/parse/zbSQLParseGrammar.h"

bool TzbSqlGrammar::SimpleExpression() { return List(ZB_R(Term), ZB_R(AddOperator)); }

bool TzbSqlGrammar::AddOperator() { return Choice(tkPlus, tkMinus, tkConcat); }

bool TzbSqlGrammar::Term() { return List(ZB_R(Factor), choice(tkStar, tkSlash)); }

bool TzbSqlGrammar::Factor() {
  // "-" is the only prefix operator; literals are tried before names.
  return Seq(opt(tkMinus),
             choice(ZB_R(Literal), ZB_R(ColumnOrFunctionRef), ZB_R(SpecialFunction),
                    ZB_R(Aggregate), ZB_R(ParenthesizedValue), tkQuestion,
                    ZB_R(NamedParameter)));
}

bool TzbSqlGrammar::Literal() {
  return Choice(ZB_R(StringLiteral),        // 0
                tkUnsignedIntegerLiteral,   // 1
                tkFloatLiteral,             // 2
                ZB_R(BooleanLiteral),       // 3
                ZB_R(DateLiteral),          // 4
                ZB_R(TimeLiteral),          // 5
                ZB_R(TimestampLiteral),     // 6
                ZB_R(IntervalLiteral),      // 7
                ZB_R(BinaryLiteral),        // 8
                ZB_R(GuidLiteral),          // 9
                ZB_R(UnicodeLiteral),       // 10
                tkNULL);                    // 11
}

bool TzbSqlGrammar::StringLiteral() { return Rep1(seq(opt(tkN), tkCharacterStringLiteral)); }

bool TzbSqlGrammar::UnicodeLiteral() {
  return Seq(tkU, tkAmpersand, rep1(tkCharacterStringLiteral),
             opt(seq(tkUESCAPE, tkCharacterStringLiteral)));
}

bool TzbSqlGrammar::BooleanLiteral() { return Choice(tkTRUE, tkFALSE, tkUNKNOWN); }

bool TzbSqlGrammar::DateLiteral() { return Seq(tkDATE, tkCharacterStringLiteral); }

bool TzbSqlGrammar::TimeLiteral() { return Seq(tkTIME, tkCharacterStringLiteral); }

bool TzbSqlGrammar::TimestampLiteral() { return Seq(tkTIMESTAMP, tkCharacterStringLiteral); }

bool TzbSqlGrammar::IntervalLiteral() {
  return Seq(tkINTERVAL, opt(choice(tkPlus, tkMinus)),
             choice(ZB_R(Parameter), tkCharacterStringLiteral), ZB_R(DateTimeField),
             opt(seq(tkTO, ZB_R(DateTimeField))));
}

bool TzbSqlGrammar::DateTimeField() {
  return Choice(tkYEAR, tkMONTH, tkDAY, tkHOUR, tkMINUTE, tkSECOND);
}

bool TzbSqlGrammar::BinaryLiteral() {
  return Choice(seq(tkX, rep1(tkCharacterStringLiteral)), tkBracketedBinaryStringLiteral);
}

bool TzbSqlGrammar::GuidLiteral() { return Seq(tkGUID, tkCharacterStringLiteral); }

bool TzbSqlGrammar::Parameter() { return Choice(tkQuestion, ZB_R(NamedParameter)); }

bool TzbSqlGrammar::NamedParameter() { return Seq(tkColon, ZB_R(SqlName)); }

bool TzbSqlGrammar::ColumnOrFunctionRef() {
  return Seq(ZB_R(SqlName), opt(seq(tkDot, choice(seq(ZB_R(SqlName), ZB_R(ColumnSuffix)), tkStar))),
             opt(seq(tkLParen, ZB_R(ArgumentList), tkRParen)));
}

bool TzbSqlGrammar::ArgumentList() { return List0(ZB_R(SimpleExpression), tkComma); }

bool TzbSqlGrammar::SpecialFunction() {
  auto value = ZB_R(SimpleExpression);
  auto nullOrValue = choice(tkNULL, value);
  return Choice(
      // 0: the simple CASE before the searched one
      seq(tkCASE,
          choice(seq(value, rep1(seq(tkWHEN, value, tkTHEN, nullOrValue))),
                 rep1(seq(tkWHEN, ZB_R(CondExp), tkTHEN, nullOrValue))),
          opt(seq(tkELSE, nullOrValue)), tkEND),
      seq(tkCAST, tkLParen, nullOrValue, tkAS, ZB_R(DataType), tkRParen),              // 1
      seq(choice(tkCHARACTER_LENGTH, tkCHAR_LENGTH), tkLParen, value, ZB_R(LengthUnits),
          tkRParen),                                                                    // 2
      seq(tkOCTET_LENGTH, tkLParen, value, tkRParen),                                  // 3
      seq(tkCOALESCE, tkLParen, ZB_R(ExpressionList), tkRParen),                       // 4
      seq(tkEXTRACT, tkLParen, ZB_R(DateTimeField), tkFROM, value, tkRParen),          // 5
      seq(tkNULLIF, tkLParen, value, tkComma, value, tkRParen),                        // 6
      seq(tkPOSITION, tkLParen, value, tkIN, value, ZB_R(LengthUnits), tkRParen),      // 7
      seq(tkSUBSTRING, tkLParen, value, tkFROM, value, opt(seq(tkFOR, value)),
          ZB_R(LengthUnits), tkRParen),                                                 // 8
      tkSYSTEM_ROW,                                                                     // 9
      seq(tkTRIM, tkLParen, opt(choice(tkLEADING, tkTRAILING, tkBOTH)), opt(value),
          opt(seq(tkFROM, value)), tkRParen));                                          // 10
}

bool TzbSqlGrammar::LengthUnits() {
  return Opt(seq(tkUSING, choice(tkCHARACTERS, tkOCTETS)));
}

bool TzbSqlGrammar::Aggregate() {
  auto quantifier = opt(choice(tkALL, tkDISTINCT));
  return Choice(
      seq(tkCOUNT, tkLParen, choice(tkStar, seq(quantifier, ZB_R(SimpleExpression))), tkRParen),
      seq(choice(tkMIN, tkMAX, tkSUM, tkAVG, tkMED, tkSTD, tkLIST), tkLParen, quantifier,
          ZB_R(SimpleExpression), tkRParen));
}

bool TzbSqlGrammar::ParenthesizedValue() {
  return Seq(tkLParen, choice(ZB_R(CondExp), ZB_R(QuerySpecification)), tkRParen);
}

bool TzbSqlGrammar::ExpressionList() { return List(ZB_R(SimpleExpression), tkComma); }

bool TzbSqlGrammar::CondExp() { return List(ZB_R(CondTerm), tkOR); }

bool TzbSqlGrammar::CondTerm() { return List(ZB_R(CondFactor), tkAND); }

bool TzbSqlGrammar::CondFactor() { return Seq(opt(tkNOT), ZB_R(CondPrimary)); }

bool TzbSqlGrammar::CondPrimary() {
  return Choice(seq(tkEXISTS, tkLParen, ZB_R(QuerySpecification), tkRParen),
                seq(tkUNIQUE, tkLParen, ZB_R(QueryExpression), tkRParen),
                seq(tkCONTAINS, tkLParen, ZB_R(SqlName), tkComma,
                    list0(ZB_R(FullTextTerm), tkOR), tkRParen),
                seq(ZB_R(SimpleExpression), opt(ZB_R(PredicateTail))));
}

bool TzbSqlGrammar::PredicateTail() {
  auto value = ZB_R(SimpleExpression);
  auto subquery = seq(tkLParen, ZB_R(QuerySpecification), tkRParen);
  return Choice(
      seq(choice(tkEqual, tkLessEqual, tkLess, tkGreater, tkGreaterEqual, tkNotEqual, tkPercent,
                 tkPercentPercent),
          choice(seq(choice(tkALL, tkANY, tkSOME), subquery), value)),                  // 0
      seq(opt(tkNOT), tkBETWEEN, value, tkAND, value),                                  // 1
      seq(opt(tkNOT), tkLIKE, value, opt(seq(tkESCAPE, value)), opt(seq(tkIGNORE, tkCASE))),  // 2
      seq(opt(tkNOT), tkIN, tkLParen,
          choice(ZB_R(QuerySpecification), ZB_R(ExpressionList)), tkRParen),           // 3
      seq(tkMATCH, opt(tkUNIQUE), opt(choice(tkPARTIAL, tkFULL, tkSIMPLE)), subquery),  // 4
      seq(tkIS, opt(tkNOT), choice(tkNULL, tkTRUE, tkFALSE, tkUNKNOWN)));               // 5
}

bool TzbSqlGrammar::FullTextTerm() { return List0(ZB_R(FullTextFactor), tkAND); }

bool TzbSqlGrammar::FullTextFactor() {
  return Seq(opt(tkNOT), opt(seq(tkSTARTS, tkWITH)), ZB_R(SimpleExpression));
}

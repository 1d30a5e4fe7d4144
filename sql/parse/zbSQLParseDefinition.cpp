// Definition statements and data types.
#include "sql/parse/zbSQLParseGrammar.h"

bool TzbSqlGrammar::CreateStatement() {
  return Seq(tkCREATE, choice(ZB_R(CreateFunction), ZB_R(CreateIndex), ZB_R(CreateProcedure),
                              ZB_R(CreateTable), ZB_R(CreateTrigger), ZB_R(CreateView),
                              ZB_R(CreateAssembly), ZB_R(CreateAlias)));
}

bool TzbSqlGrammar::CreateFunction() {
  TzbSqlRoutineBodyScope body(p);
  return Seq(tkFUNCTION, ZB_R(SqlName), ZB_R(NameSuffix), tkLParen,
             opt(list0(seq(ZB_R(SqlName), opt(tkAS), ZB_R(DataType)), tkComma)), tkRParen,
             tkRETURNS, choice(ZB_R(DataType), tkTABLE), ZB_R(RoutineCharacteristics),
             ZB_R(DescriptionClause), opt(tkAS),
             choice(ZB_R(CompoundStatement),
                    seq(tkRETURN, choice(ZB_R(FunctionQuery), ZB_R(CondExp))),
                    seq(tkEXTERNAL, ZB_R(ExternalName))));
}

bool TzbSqlGrammar::FunctionQuery() {
  return Choice(seq(tkLParen, ZB_R(FunctionQuery), tkRParen), ZB_R(QuerySpecification));
}

bool TzbSqlGrammar::CreateProcedure() {
  TzbSqlRoutineBodyScope body(p);
  return Seq(tkPROCEDURE, ZB_R(SqlName), ZB_R(NameSuffix), tkLParen,
             list0(ZB_R(ParameterDefinition), tkComma), tkRParen, ZB_R(RoutineCharacteristics),
             ZB_R(DescriptionClause), opt(tkAS),
             choice(choice(ZB_R(CompoundStatement), ZB_R(Statement)),
                    seq(tkEXTERNAL, ZB_R(ExternalName))));
}

bool TzbSqlGrammar::ParameterDefinition() {
  return Seq(opt(choice(tkIN, tkOUT, tkINOUT)), ZB_R(SqlName), ZB_R(DataType));
}

bool TzbSqlGrammar::RoutineCharacteristics() {
  return Rep(choice(seq(tkLANGUAGE, choice(tkSQL, tkCLR)), seq(opt(tkNOT), tkDETERMINISTIC),
                    choice(seq(tkNO, tkSQL), seq(tkCONTAINS, tkSQL), seq(tkREADS, tkSQL, tkDATA),
                           seq(tkMODIFIES, tkSQL, tkDATA)),
                    choice(seq(tkRETURNS, tkNULL, tkON, tkNULL, tkINPUT),
                           seq(tkCALLED, tkON, tkNULL, tkINPUT))));
}

bool TzbSqlGrammar::ExternalName() {
  return Opt(seq(tkNAME, ZB_R(SqlName),
                 opt(seq(tkDot, ZB_R(SqlName), opt(seq(tkDot, ZB_R(SqlName)))))));
}

bool TzbSqlGrammar::DescriptionClause() { return Opt(seq(tkDESCRIPTION, tkCharacterStringLiteral)); }

bool TzbSqlGrammar::CreateIndex() {
  return Seq(opt(choice(tkUNIQUE, tkPRIMARY)), tkINDEX, ZB_R(SqlName), tkON, ZB_R(SqlName),
             ZB_R(NameSuffix), tkLParen, list(ZB_R(IndexColumn), tkComma), tkRParen);
}

bool TzbSqlGrammar::IndexColumn() { return Seq(ZB_R(SqlName), ZB_R(OrderOptions)); }

bool TzbSqlGrammar::CreateTable() {
  auto sized = [this](TzbSqlTokenKind aOneWord, TzbSqlTokenKind aFirstWord) {
    return opt(seq(choice(aOneWord, seq(aFirstWord, opt(tkSIZE))), tkUnsignedIntegerLiteral));
  };
  return Seq(
      opt(seq(choice(tkGLOBAL, tkLOCAL), tkTEMPORARY)), tkTABLE, ZB_R(SqlName), ZB_R(NameSuffix),
      choice(seq(ZB_R(DescriptionClause), sized(tkBLOCKSIZE, tkBLOCK),
                 sized(tkINITIALSIZE, tkINITIAL), sized(tkGROWSIZE, tkGROW),
                 opt(seq(tkSTORAGE, opt(tkENGINE), tkCharacterStringLiteral)),
                 opt(seq(tkENCRYPTION, opt(tkENGINE), tkCharacterStringLiteral,
                         opt(seq(tkENCRYPT, tkWITH, tkCharacterStringLiteral)))),
                 opt(seq(tkDEFAULT, ZB_R(CodePageSpec))),
                 opt(seq(tkDEFAULT,
                         choice(seq(tkCOLLATION, tkCharacterStringLiteral),
                                seq(tkLOCALE, tkUnsignedIntegerLiteral)),
                         ZB_R(CompareOptions))),
                 tkLParen, list(ZB_R(TableElement), tkComma), tkRParen),
             seq(ZB_R(ColumnListOpt), tkAS, tkLParen, ZB_R(QuerySpecification), tkRParen, tkWITH,
                 opt(tkNO), tkDATA)));
}

bool TzbSqlGrammar::TableElement() {
  return Choice(ZB_R(ColumnDefinition), ZB_R(TableConstraint),
                seq(tkLIKE, ZB_R(SqlName), ZB_R(ColumnSuffix)));
}

bool TzbSqlGrammar::ColumnDefinition() {
  return Seq(ZB_R(SqlName), ZB_R(DataType), opt(seq(tkDEFAULT, ZB_R(DefaultValue))),
             opt(seq(tkNOT, tkNULL)),
             rep(seq(ZB_R(ConstraintName),
                     choice(seq(tkPRIMARY, tkKEY), tkUNIQUE,
                            seq(tkCHECK, tkLParen, ZB_R(CondExp), tkRParen)))),
             opt(seq(ZB_R(ConstraintName), tkREFERENCES, ZB_R(SqlName),
                     opt(seq(tkLParen, ZB_R(SqlName), tkRParen)), ZB_R(ReferentialActions))),
             ZB_R(DescriptionClause));
}

bool TzbSqlGrammar::DefaultValue() {
  return Choice(tkNULL, ZB_R(DefaultLiteral), tkEMPTY, tkCURRENT_DATE, tkCURRENT_TIME,
                tkLOCALTIME, tkCURRENT_TIMESTAMP, tkLOCALTIMESTAMP, tkNEWGUID, tkCURRENT_USER,
                tkUSER, tkSESSION_USER);
}

bool TzbSqlGrammar::DefaultLiteral() {
  // A sign only before an integer.
  return Choice(tkFloatLiteral, seq(opt(tkMinus), tkUnsignedIntegerLiteral), ZB_R(StringLiteral),
                ZB_R(DateLiteral), ZB_R(TimeLiteral), ZB_R(TimestampLiteral),
                ZB_R(IntervalLiteral), ZB_R(BooleanLiteral), ZB_R(BinaryLiteral),
                ZB_R(GuidLiteral), tkNULL);
}

bool TzbSqlGrammar::ConstraintName() { return Opt(seq(tkCONSTRAINT, ZB_R(SqlName))); }

bool TzbSqlGrammar::TableConstraint() {
  return Seq(opt(seq(tkCONSTRAINT, ZB_R(SqlName))),
             choice(seq(tkPRIMARY, tkKEY, ZB_R(ColumnNameList)), seq(tkUNIQUE, ZB_R(ColumnNameList)),
                    seq(tkFOREIGN, tkKEY, ZB_R(ColumnNameList), tkREFERENCES, ZB_R(SqlName),
                        opt(ZB_R(ColumnNameList)), ZB_R(ReferentialActions)),
                    seq(tkCHECK, tkLParen, ZB_R(CondExp), tkRParen)));
}

bool TzbSqlGrammar::ColumnNameList() {
  return Seq(tkLParen, list(ZB_R(SqlName), tkComma), tkRParen);
}

bool TzbSqlGrammar::ReferentialActions() {
  return Rep(seq(tkON, choice(seq(tkUPDATE, ZB_R(ReferentialAction)),
                              seq(tkDELETE, ZB_R(ReferentialAction)))));
}

bool TzbSqlGrammar::ReferentialAction() {
  return Choice(tkCASCADE, tkRESTRICT, seq(tkSET, tkNULL), seq(tkSET, tkDEFAULT));
}

bool TzbSqlGrammar::CreateTrigger() {
  TzbSqlRoutineBodyScope body(p);
  return Seq(tkTRIGGER, ZB_R(SqlName), ZB_R(NameSuffix), choice(tkBEFORE, tkAFTER),
             list(ZB_R(TriggerEvent), tkComma), tkON, ZB_R(SqlName),
             opt(seq(tkREFERENCING,
                     rep1(choice(seq(tkOLD, opt(tkROW), opt(tkAS), ZB_R(SqlName)),
                                 seq(tkNEW, opt(tkROW), opt(tkAS), ZB_R(SqlName)))))),
             ZB_R(DescriptionClause), opt(tkAS), opt(seq(tkFOR, tkEACH, tkROW)),
             opt(seq(tkWHEN, tkLParen, ZB_R(CondExp), tkRParen)),
             choice(ZB_R(CompoundStatement), ZB_R(Statement)));
}

bool TzbSqlGrammar::TriggerEvent() {
  return Choice(tkINSERT, seq(tkUPDATE, opt(seq(tkOF, ZB_R(NameList)))), tkDELETE);
}

bool TzbSqlGrammar::CreateView() {
  return Seq(tkVIEW, ZB_R(SqlName), ZB_R(NameSuffix), ZB_R(ColumnListOpt),
             ZB_R(DescriptionClause), tkAS, ZB_R(QueryExpression));
}

bool TzbSqlGrammar::CreateAssembly() {
  return Seq(opt(choice(tkSCRIPT, tkNET)), tkASSEMBLY, ZB_R(SqlName),
             opt(seq(tkAUTHORIZATION, ZB_R(SqlName))), tkFROM, tkCharacterStringLiteral);
}

bool TzbSqlGrammar::CreateAlias() { return Seq(tkALIAS, ZB_R(SqlName), tkFROM, ZB_R(AliasTarget)); }

bool TzbSqlGrammar::AliasTarget() {
  return Choice(seq(tkCharacterStringLiteral, opt(tkENFORCE)), tkMEMORY);
}

bool TzbSqlGrammar::DropStatement() {
  auto named = seq(ZB_R(IfExists), ZB_R(SqlName), ZB_R(NameSuffix));
  return Seq(tkDROP,
             choice(seq(tkTABLE, named, opt(tkRESTRICT)),
                    seq(tkINDEX, ZB_R(IfExists), ZB_R(SqlName), tkDot, ZB_R(SqlName),
                        ZB_R(NameSuffix)),
                    seq(choice(tkROUTINE, tkPROCEDURE, tkFUNCTION), named, opt(tkRESTRICT),
                        opt(tkNORESTRICT)),
                    seq(tkTRIGGER, named), seq(tkVIEW, named, opt(tkRESTRICT)),
                    seq(tkASSEMBLY, ZB_R(IfExists), ZB_R(SqlName)),
                    seq(tkALIAS, ZB_R(IfExists), ZB_R(SqlName))));
}

bool TzbSqlGrammar::IfExists() { return Opt(seq(tkIF, tkEXISTS)); }

bool TzbSqlGrammar::AlterStatement() {
  return Seq(tkALTER, choice(ZB_R(AlterTable), ZB_R(AlterAlias), ZB_R(AlterSystemPassword)));
}

bool TzbSqlGrammar::AlterTable() {
  auto setDescription = seq(tkSET, tkDESCRIPTION, tkCharacterStringLiteral);
  return Seq(
      tkTABLE, ZB_R(SqlName), ZB_R(NameSuffix),
      choice(seq(tkADD, choice(seq(opt(tkCOLUMN), ZB_R(ColumnDefinition)), ZB_R(TableConstraint))),
             seq(tkALTER, opt(tkCOLUMN), ZB_R(SqlName),
                 choice(seq(tkSET, tkDEFAULT, ZB_R(DefaultValue)),
                        seq(tkDROP, choice(tkDEFAULT, seq(tkCONSTRAINT, tkNOT, tkNULL))),
                        seq(tkADD, tkCONSTRAINT, tkNOT, tkNULL), setDescription,
                        seq(tkCAST, opt(tkAS), ZB_R(DataType), opt(choice(tkIGNORE, tkRESTRICT)),
                            opt(seq(tkWITH, tkBESTFIT))),
                        ZB_R(RenameClause))),
             seq(tkDROP, choice(seq(opt(seq(tkCOLUMN, ZB_R(IfExists))), ZB_R(SqlName),
                                    opt(tkRESTRICT)),
                                seq(tkCONSTRAINT, ZB_R(IfExists), ZB_R(SqlName), opt(tkRESTRICT)))),
             setDescription, ZB_R(RenameClause)));
}

bool TzbSqlGrammar::RenameClause() {
  return Seq(tkRENAME, opt(tkTO), ZB_R(SqlName), opt(choice(tkIGNORE, tkRESTRICT)));
}

bool TzbSqlGrammar::AlterAlias() {
  return Seq(tkALIAS, ZB_R(SqlName), tkSET,
             choice(seq(tkPATH, tkTO, ZB_R(AliasTarget)), seq(tkNAME, tkTO, ZB_R(SqlName))));
}

bool TzbSqlGrammar::AlterSystemPassword() {
  return Seq(tkSYSTEMPASSWORD, tkTO, tkCharacterStringLiteral,
             opt(seq(tkENCRYPTION, opt(tkENGINE), tkCharacterStringLiteral)));
}

bool TzbSqlGrammar::DataType() {
  return Choice(ZB_R(NumericType), ZB_R(CharacterType), ZB_R(DateTimeType), ZB_R(BooleanType),
                ZB_R(BinaryType), choice(tkRECREV, tkGUID));
}

bool TzbSqlGrammar::NumericType() {
  auto scaled = [this](TzbSqlTokenKind aWord) { return seq(aWord, ZB_R(PrecisionScale)); };
  return Choice(tkTINYINT, tkBYTE, tkWORD, tkDWORD, tkINT, tkINTEGER, tkSMALLINT, tkSHORTINT,
                tkLARGEINT, tkBIGINT, scaled(tkAUTOINC),
                seq(tkFLOAT, opt(seq(tkLParen, tkUnsignedIntegerLiteral, tkRParen))), tkREAL,
                seq(tkDOUBLE, tkPRECISION), tkEXTENDED, tkMONEY, scaled(tkNUMERIC),
                scaled(tkDECIMAL), scaled(tkDEC));
}

bool TzbSqlGrammar::PrecisionScale() {
  return Opt(seq(tkLParen, tkUnsignedIntegerLiteral,
                 opt(seq(tkComma, tkUnsignedIntegerLiteral)), tkRParen));
}

bool TzbSqlGrammar::CharacterType() {
  return Seq(choice(ZB_R(PlainCharacterType), ZB_R(NationalCharacterType)), ZB_R(CollationSpec));
}

bool TzbSqlGrammar::PlainCharacterType() {
  auto length = opt(seq(tkLParen, tkUnsignedIntegerLiteral, tkRParen));
  auto lengthSpec = ZB_R(LengthSpec);
  return Seq(
      choice(seq(tkTEXT, lengthSpec), seq(tkCHARACTER, tkLARGE, tkOBJECT, lengthSpec),
             seq(tkCHAR, tkLARGE, tkOBJECT, lengthSpec), seq(tkCLOB, lengthSpec),
             seq(tkSHORTSTRING, length),
             seq(choice(seq(tkCHAR, opt(tkVARYING)), seq(tkCHARACTER, opt(tkVARYING)), tkVARCHAR),
                 length),
             tkSINGLECHAR, seq(tkNULLSTRING, length)),
      opt(ZB_R(CodePageSpec)));
}

bool TzbSqlGrammar::NationalCharacterType() {
  auto lengthSpec = ZB_R(LengthSpec);
  auto alternative = [&](int32_t aCode) {
    switch (aCode) {
      case 0:
        return Seq(choice(seq(tkNCHAR, opt(tkVARYING)), tkNVARCHAR,
                          seq(tkNATIONAL, choice(tkCHARACTER, tkCHAR), opt(tkVARYING))),
                   opt(seq(tkLParen, tkUnsignedIntegerLiteral, tkRParen)));
      case 1: return Seq(tkNTEXT, lengthSpec);
      case 2: return Seq(tkNATIONAL, tkCHARACTER, tkLARGE, tkOBJECT, lengthSpec);
      case 3: return Seq(tkNCHAR, tkLARGE, tkOBJECT, lengthSpec);
      case 4: return Seq(tkNCLOB, lengthSpec);
      default: return p.ExpectToken(tkNSINGLECHAR);
    }
  };
  // The LARGE OBJECT forms first, so that NCHAR and NATIONAL CHARACTER alone
  // do not hide them; each records its listed code.
  if (p.Replaying()) {
    TzbSQLParser::TReplayLevel level(p);
    return alternative(p.ReplayChoice(6));
  }
  static constexpr int32_t kTrialOrder[] = {2, 3, 0, 1, 4, 5};
  bool first = true;
  for (int32_t code : kTrialOrder) {
    if (first) {
      p.PushCode(code);
      first = false;
    } else {
      p.RetryCode(code);
    }
    if (alternative(code)) {
      p.Commit();
      return true;
    }
  }
  p.RestorePosition();
  return false;
}

bool TzbSqlGrammar::LengthSpec() { return Opt(seq(tkLParen, tkUnsignedIntegerLiteral, tkRParen)); }

bool TzbSqlGrammar::CodePageSpec() {
  return Choice(seq(tkCHARACTER, tkSET, tkCharacterStringLiteral),
                seq(tkCODEPAGE, tkUnsignedIntegerLiteral));
}

bool TzbSqlGrammar::DateTimeType() { return Choice(tkDATE, tkTIME, tkDATETIME, tkTIMESTAMP); }

bool TzbSqlGrammar::BooleanType() { return Choice(tkBOOL, tkBOOLEAN); }

bool TzbSqlGrammar::BinaryType() {
  auto lengthSpec = ZB_R(LengthSpec);
  return Choice(seq(tkBLOB, lengthSpec), seq(tkBINARY, tkLARGE, tkOBJECT, lengthSpec),
                seq(tkIMAGE, lengthSpec),
                seq(tkBYTEARRAY, tkLParen, tkUnsignedIntegerLiteral, tkRParen));
}

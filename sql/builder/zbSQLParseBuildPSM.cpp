// The tree builder: procedural statements. Each routine replays its
// production through the parser's combinators, in the grammar's own order,
// and fills the node it builds as the tokens pass.
#include "sql/parse/zbSQLParse.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// Statement codes (the alternatives of Statement) built here.
enum : int32_t {
  // The values are set by hand because they must equal the codes handed to ProceduralStatement,
  // and those have gaps: 3 is followed by 7, and 23 by 25. A code without a name here, such as 24,
  // falls to StandIn in that switch.
  kLogCode = 3,
  kAssertCode = 7,
  kReturnCode = 9,
  kDeclareCode = 10,
  kAssignmentCode = 11,
  kLeaveCode = 12,
  kIterateCode = 13,
  kIfCode = 14,
  kWhileCode = 15,
  kRepeatCode = 16,
  kCallCode = 17,
  kRoutineInvocationCode = 18,
  kStartTransactionCode = 19,
  kCommitCode = 20,
  kRollbackCode = 21,
  kTryCode = 22,
  kSignalCode = 23,
  kUseCode = 25,
  kCompoundCode = 26,
  kExecuteImmediateCode = 27,
  kOpenCode = 28,
  kFetchCode = 29,
  kCloseCode = 30,
};

}  // namespace

// The code chooses the branch and nothing more: the branch still has to pass the statement's
// tokens from the first keyword on. One that returned its node without doing so would leave the
// replay standing in front of tokens that the next routine does not expect.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::ProceduralStatement(int32_t aCode,
                                                                       TzbSqlNode* aParent) {
  switch (aCode) {
    case kLogCode: return LogMessageStatement(aParent);
    case kAssertCode: return AssertStatement(aParent);
    case kReturnCode: return ReturnStatement(aParent);
    case kDeclareCode: return DeclareStatement(aParent);
    case kAssignmentCode: return AssignmentStatement(aParent);
    // LEAVE and ITERATE carry nothing that their nodes need, so the grammar's own routine passes
    // the tokens and the node is made afterwards.
    case kLeaveCode: g.LeaveStatement(); return std::make_unique<TzbSqlBreakStatement>(aParent);
    case kIterateCode:
      g.IterateStatement();
      return std::make_unique<TzbSqlContinueStatement>(aParent);
    case kIfCode: return IfStatement(aParent);
    case kWhileCode: return WhileStatement(aParent);
    case kRepeatCode: return RepeatStatement(aParent);
    case kCallCode: return CallStatement(aParent);
    case kRoutineInvocationCode: return RoutineInvocation(aParent);
    // TransactionStatement gets the code as well, since it has three node types to choose from.
    case kStartTransactionCode:
    case kCommitCode:
    case kRollbackCode: return TransactionStatement(aCode, aParent);
    case kTryCode: return TryStatement(aParent);
    case kSignalCode: return SignalStatement(aParent);
    case kUseCode: return UseStatement(aParent);
    case kCompoundCode: return CompoundStatement(aParent);
    case kExecuteImmediateCode: return ExecuteImmediateStatement(aParent);
    case kOpenCode:
    case kCloseCode: return CursorStatement(aCode, aParent);
    case kFetchCode: return FetchStatement(aParent);
    default: return StandIn(aCode, aParent);
  }
}

// --- Shared routines ----------------------------------------------------------

std::unique_ptr<TzbSqlCondExp> TzbSqlTreeBuilder::PsmCondition(TzbSqlNode* aParent) {
  // RETURN values, CATCH phrases and the right side of SET come through here as well as the tests
  // of IF, WHILE and UNTIL, so a change reaches beyond true-or-false conditions.
  return CondExp(aParent);
}

// Serves the places that take a value and not a condition: the SIGNAL text, the EXECUTE IMMEDIATE
// operand and the count of FETCH ABSOLUTE or RELATIVE.
std::unique_ptr<TzbSqlSimpleExpression> TzbSqlTreeBuilder::PsmValue(TzbSqlNode* aParent) {
  return SimpleExpression(aParent);
}

// Collects the names in source order as pointers to token records, not as text, so the records
// must outlive whatever keeps the pointers. The cursor form of DECLARE reads names.front() and so
// counts on at least one name having been passed.
std::vector<PTokenRecord> TzbSqlTreeBuilder::IdentifierList() {
  std::vector<PTokenRecord> names;
  p.List(
      [&] {
        g.SqlIdentifier();
        names.push_back(p.CurTokenPtr());
        return true;
      },
      tkComma);
  return names;
}

// Reads S1; S2; with the inner List taking the semicolons between statements and the Seq asking
// for one more after the last, so the closing semicolon is required. The statements get the block
// as parent; its address stays good when the block is returned, because moving a unique_ptr leaves
// the object in place.
std::unique_ptr<TzbSqlStatementBlock> TzbSqlTreeBuilder::StatementList(TzbSqlNode* aParent) {
  auto block = std::make_unique<TzbSqlStatementBlock>(aParent);
  p.Seq(
      [&] {
        return p.List(
            [&] {
              block->AddStatement(Statement(block.get()));
              return true;
            },
            tkSemicolon);
      },
      tkSemicolon);
  return block;
}

// The block that StatementList makes is itself the statement node, with no wrapper round it.
// ATOMIC comes before the statements, when that block does not exist yet, so the answer waits in a
// local until SetAtomic.
std::unique_ptr<TzbSqlStatementBlock> TzbSqlTreeBuilder::CompoundStatement(TzbSqlNode* aParent) {
  p.ExpectToken(tkBEGIN);
  bool atomic = false;
  p.Opt([&] {
    bool notAtomic = false;
    p.Opt([&] { return notAtomic = p.ExpectToken(tkNOT); });
    p.ExpectToken(tkATOMIC);
    // BEGIN ATOMIC gives true and BEGIN NOT ATOMIC false. A bare BEGIN never gets here and keeps
    // the false set above.
    atomic = !notAtomic;
    return true;
  });
  std::unique_ptr<TzbSqlStatementBlock> block = StatementList(aParent);
  block->SetAtomic(atomic);
  p.ExpectToken(tkEND);
  return block;
}

// --- Statements ---------------------------------------------------------------

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::LogMessageStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlLogStatement>(aParent);
  p.ExpectToken(tkLOGMESSAGE);
  p.ExpectToken(tkLParen);
  // ArgumentList builds the arguments with this node as their parent and hands them over through
  // the callback, which moves them into the node. The brackets are passed here, outside
  // ArgumentList.
  ArgumentList(node.get(), [&](std::unique_ptr<TzbSqlSimpleExpression> aArg) {
    node->AddParm(std::move(aArg));
  });
  p.ExpectToken(tkRParen);
  return node;
}

// Reads ASSERT TABLE a = TABLE b, optionally with IGNORE ORDER. Each name's token has to be
// fetched right after SqlName, since CurTokenPtr moves on with the next token passed.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AssertStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlAssertion>(aParent);
  p.ExpectToken(tkASSERT);
  p.ExpectToken(tkTABLE);
  g.SqlName();
  node->FTableName1.SetToken(p.CurTokenPtr());
  p.ExpectToken(tkEqual);
  p.ExpectToken(tkTABLE);
  g.SqlName();
  node->FTableName2.SetToken(p.CurTokenPtr());
  p.Opt([&] {
    p.ExpectToken(tkIGNORE);
    p.ExpectToken(tkORDER);
    node->FIgnoreOrder = true;
    return true;
  });
  return node;
}

// A bare RETURN leaves both FCondExp and FSelect unset; otherwise one of the two is filled, and
// that tells a returned value from a returned query.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::ReturnStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlRETURN>(aParent);
  p.ExpectToken(tkRETURN);
  // The condition is tried first: a parenthesised query it accepts is a value.
  p.Opt([&] {
    return p.Choice(
        [&] {
          node->FCondExp = PsmCondition(node.get());
          return true;
        },
        [&] {
          node->FSelect = SelectAllFrom(ReturnQuery(node.get()), node.get());
          return true;
        });
  });
  return node;
}

// Strips the brackets round a query by recursion. The node built at the innermost level comes back
// unchanged and has aParent as its parent, so brackets taken by the first alternative leave no
// trace in the tree.
std::unique_ptr<TzbSqlTableExp> TzbSqlTreeBuilder::ReturnQuery(TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlTableExp> query;
  p.Choice(
      [&] {
        p.ExpectToken(tkLParen);
        query = ReturnQuery(aParent);
        return p.ExpectToken(tkRParen);
      },
      [&] {
        query = QueryExpression(aParent);
        return true;
      });
  return query;
}

// Wraps a query Q as SELECT * FROM (Q), which gives RETURN an ordinary SELECT node to hold. No
// token is passed here: the query has been read before the call. SelectItem builds the same
// wildcard shape from a star, so a change to that shape concerns both.
std::unique_ptr<TzbSqlSELECT> TzbSqlTreeBuilder::SelectAllFrom(
    std::unique_ptr<TzbSqlTableExp> aQuery, TzbSqlNode* aParent) {
  auto select = std::make_unique<TzbSqlSELECT>(aParent);
  select->FTableRefList = std::make_unique<TzbSqlTableRefList>(select.get());
  select->FSelectionList = std::make_unique<TzbSqlSelectionList>(select.get());
  // The select list is one wildcard: a column factor whose reference has no names.
  auto selection = std::make_unique<TzbSqlSelection>(select->FSelectionList.get());
  // The nodes are made from the top down, because a child needs its parent's address, and moved in
  // from the bottom up. The addresses survive the moves.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(selection.get());
  auto term = std::make_unique<TzbSqlTerm>(expression.get());
  auto factor = std::make_unique<TzbSqlFacColumn>(term.get());
  factor->SetChild(std::make_unique<TzbSqlFieldRef>(factor.get()));
  term->AddFactor(std::move(factor));
  expression->AddTerm(std::move(term));
  selection->FSimpleExpression = std::move(expression);
  select->FSelectionList->Add(std::move(selection));
  // The query keeps its parent: the RETURN it was built for.
  auto ref = std::make_unique<TzbSqlTableRef>(select->FTableRefList.get());
  ref->FTableExp = std::move(aQuery);
  select->FTableRefList->Add(std::move(ref));
  return select;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::DeclareStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlDECLAREStatement>(aParent);
  p.ExpectToken(tkDECLARE);
  // Variables and cursors share this start, so the names are read before the choice between a data
  // type and CURSOR.
  const std::vector<PTokenRecord> names = IdentifierList();
  p.Choice(
      [&] {
        const TDataTypeSpec type = DataType(node.get());
        // Without a DEFAULT clause the locals are declared with dtNull and an empty defaultValue.
        TzbSqlDefaultType defaultType = dtNull;
        std::unique_ptr<TzbSqlNode> defaultValue;
        p.Opt([&] {
          p.ExpectToken(tkDEFAULT);
          DefaultValue(node.get(), defaultType, defaultValue);
          return true;
        });
        // One call covers the whole name list: DECLARE a, b INTEGER DEFAULT 0 gives both names the
        // same type and passes a single default value node for the two.
        node->AddLocals(names, type.FieldType, type.Decimals, type.Size,
                        zbTokenName(type.CharacterSet), type.CodePage, zbTokenName(type.Collation),
                        type.Locale, defaultType, std::move(defaultValue));
        return true;
      },
      [&] {
        p.ExpectToken(tkCURSOR);
        p.ExpectToken(tkFOR);
        // The node must own the SELECT first, because AddLocal gets it back through
        // CursorSelect().
        node->SetCursorSelect(QuerySpecification(node.get()));
        // Only the first name is declared, as the cursor.
        node->AddLocal(zbTokenName(names.front()), node->CursorSelect());
        return true;
      });
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::AssignmentStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlSETStatement>(aParent);
  p.ExpectToken(tkSET);
  // SET n.c = 1 gives first n and second c; SET c = 1 gives first c and second null. The target
  // column is therefore in second when there is one.
  const auto [first, second] = QualifiedName();
  if (second) {
    // alias.column: a column of a trigger row.
    node->FIsNew = true;
    node->FTargetAlias.SetToken(first);
    node->FTarget.SetToken(second);
  } else {
    node->FTarget.SetToken(first);
  }
  p.ExpectToken(tkEqual);
  // NULL and DEFAULT are recorded by FValueSourceType alone and leave FSource unset, so a reader
  // has to look at the type before using FSource.
  p.Choice(
      [&] {
        node->FValueSourceType = vstNull;
        return p.ExpectToken(tkNULL);
      },
      [&] {
        node->FValueSourceType = vstDefault;
        return p.ExpectToken(tkDEFAULT);
      },
      [&] {
        node->FValueSourceType = vstExpression;
        node->FSource = PsmCondition(node.get());
        return true;
      });
  return node;
}

// FBlock1 is the THEN branch and FBlock2 the ELSE branch, which stays unset without an ELSE. The
// ELSEIF pairs are added in source order.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::IfStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlIfStatement>(aParent);
  p.ExpectToken(tkIF);
  node->FCondition = PsmCondition(node.get());
  p.ExpectToken(tkTHEN);
  node->FBlock1 = StatementList(node.get());
  p.Rep([&] {
    p.ExpectToken(tkELSEIF);
    // The condition waits in a local because THEN must be passed between it and the block. C++
    // also leaves the order of evaluating arguments open, so two calls that pass tokens must not
    // stand in one argument list.
    std::unique_ptr<TzbSqlCondExp> condition = PsmCondition(node.get());
    p.ExpectToken(tkTHEN);
    node->AddElseIfBlock(std::move(condition), StatementList(node.get()));
    return true;
  });
  p.Opt([&] {
    p.ExpectToken(tkELSE);
    node->FBlock2 = StatementList(node.get());
    return true;
  });
  p.ExpectToken(tkEND);
  p.ExpectToken(tkIF);
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::WhileStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlWHILE>(aParent);
  p.ExpectToken(tkWHILE);
  node->FCond = PsmCondition(node.get());
  p.ExpectToken(tkDO);
  node->FBlock = StatementList(node.get());
  p.ExpectToken(tkEND);
  p.ExpectToken(tkWHILE);
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::RepeatStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlREPEAT>(aParent);
  p.ExpectToken(tkREPEAT);
  // The body comes before the condition, the reverse of WHILE, and the two have to be built in
  // that order.
  node->FBlock = StatementList(node.get());
  p.ExpectToken(tkUNTIL);
  node->FCond = PsmCondition(node.get());
  p.ExpectToken(tkEND);
  p.ExpectToken(tkREPEAT);
  return node;
}

// Shared by CALL and by routine invocations; a keyword, if there is one, has been passed by the
// caller. For d.f(1, 2) DatabaseName is d and ProcName f, while f(1, 2) leaves DatabaseName unset.
// The arguments keep the address of aNode as their parent.
void TzbSqlTreeBuilder::RoutineCall(TzbSqlExecStatement& aNode) {
  const auto [first, second] = QualifiedName();
  if (second) {
    aNode.DatabaseName.SetToken(first);
    aNode.ProcName.SetToken(second);
  } else {
    aNode.ProcName.SetToken(first);
  }
  p.ExpectToken(tkLParen);
  ArgumentList(&aNode, [&](std::unique_ptr<TzbSqlSimpleExpression> aArg) {
    aNode.AddParm(std::move(aArg));
  });
  p.ExpectToken(tkRParen);
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CallStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlExecStatement>(aParent);
  p.ExpectToken(tkCALL);
  RoutineCall(*node);
  return node;
}

std::unique_ptr<TzbSqlExecStatement> TzbSqlTreeBuilder::RoutineInvocation(TzbSqlNode* aParent) {
  // Queries nest it in themselves: its level keeps the replay's depth bounded
  // as the parse's was.
  TzbSQLParser::TReplayLevel level(p);
  auto node = std::make_unique<TzbSqlExecStatement>(aParent);
  // CallStatement builds the same node type without setting this flag, so the flag is what tells
  // the two apart.
  node->FFunctionCall = true;
  RoutineCall(*node);
  return node;
}

// A code other than kCommitCode and kRollbackCode is read as START TRANSACTION, so the caller must
// send nothing else here.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::TransactionStatement(int32_t aCode,
                                                                        TzbSqlNode* aParent) {
  if (aCode == kCommitCode) {
    p.ExpectToken(tkCOMMIT);
    p.Opt(tkWORK);
    return std::make_unique<TzbSqlCommitTransaction>(aParent);
  }
  if (aCode == kRollbackCode) {
    p.ExpectToken(tkROLLBACK);
    p.Opt(tkWORK);
    return std::make_unique<TzbSqlRollbackTransaction>(aParent);
  }
  auto node = std::make_unique<TzbSqlBeginTransaction>(aParent);
  p.ExpectToken(tkSTART);
  p.ExpectToken(tkTRANSACTION);
  p.Opt([&] {
    // SERIALIZABLE changes nothing in the node, so it gives the same result as START TRANSACTION
    // with no option; SNAPSHOT sets fSnapshot.
    return p.Choice(tkSERIALIZABLE, [&] { return node->fSnapshot = p.ExpectToken(tkSNAPSHOT); });
  });
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::TryStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlTRY>(aParent);
  p.ExpectToken(tkTRY);
  node->FProtectedBlock = StatementList(node.get());
  // Rep1 asks for at least one CATCH, so a TRY with none is not accepted.
  p.Rep1([&] {
    p.ExpectToken(tkCATCH);
    auto catchBlock = std::make_unique<TzbSqlCatchBlock>(node.get());
    // The phrase and the handler get the TRY node as parent, not the catch block that owns them,
    // so a walk up from a handler passes the catch block by.
    catchBlock->FCatchPhrase = PsmCondition(node.get());
    // A CATCH with no statements leaves FHandler unset.
    p.Opt([&] {
      catchBlock->FHandler = StatementList(node.get());
      return true;
    });
    node->AddCatchBlock(std::move(catchBlock));
    return true;
  });
  p.ExpectToken(tkEND);
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::SignalStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlTHROW>(aParent);
  p.ExpectToken(tkSIGNAL);
  node->FExceptionTextExp = PsmValue(node.get());
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::UseStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlUseAlias>(aParent);
  p.ExpectToken(tkUSE);
  // USE DEFAULT_ALIAS passes its keyword and leaves FAlias without a token, which is how it
  // differs from USE with a name.
  p.Choice(
      [&] {
        g.SqlName();
        node->FAlias.SetToken(p.CurTokenPtr());
        return true;
      },
      tkDEFAULT_ALIAS);
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::ExecuteImmediateStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlExecuteStatement>(aParent);
  p.ExpectToken(tkEXECUTE);
  p.ExpectToken(tkIMMEDIATE);
  node->FSimplex = PsmValue(node.get());
  return node;
}

// Any code but kOpenCode is read as CLOSE. The node is held by the common base type, so the line
// and the cursor name are set once for both.
std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::CursorStatement(int32_t aCode,
                                                                   TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlCursorStatement> node;
  if (aCode == kOpenCode) {
    node = std::make_unique<TzbSqlOpenStatement>(aParent);
  } else {
    node = std::make_unique<TzbSqlCloseStatement>(aParent);
  }
  // The cursor errors name the line of the statement's keyword.
  node->SetSourceLine(zbTokenStartLine(PassToken(aCode == kOpenCode ? tkOPEN : tkCLOSE)));
  g.SqlIdentifier();
  node->FCursorName.SetToken(p.CurTokenPtr());
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::FetchStatement(TzbSqlNode* aParent) {
  auto node = std::make_unique<TzbSqlFetchStatement>(aParent);
  node->SetSourceLine(zbTokenStartLine(PassToken(tkFETCH)));
  // Both helpers return a lambda that Choice runs later. The position and the keyword are copied
  // into it, since they end with the helper's call; node may go by reference because it lives
  // until the routine returns.
  auto position = [&](TzbSqlFetchPosition aPosition, int32_t aKeyword) {
    return [&node, this, aPosition, aKeyword] {
      node->FPosition = aPosition;
      return p.ExpectToken(aKeyword);
    };
  };
  auto counted = [&](TzbSqlFetchPosition aPosition, int32_t aKeyword) {
    return [&node, this, aPosition, aKeyword] {
      node->FPosition = aPosition;
      p.ExpectToken(aKeyword);
      // FETCH ABSOLUTE 5 FROM c INTO x sets fpAbsolute, passes the keyword and then reads 5 as an
      // expression.
      node->FPosExpr = PsmValue(node.get());
      return true;
    };
  };
  // With no position word FPosition keeps the value the node was made with.
  p.Opt([&] {
    return p.Choice(position(fpCurrent, tkCURRENT), position(fpNext, tkNEXT),
                    position(fpPrior, tkPRIOR), position(fpFirst, tkFIRST),
                    position(fpLast, tkLAST), counted(fpAbsolute, tkABSOLUTE),
                    counted(fpRelative, tkRELATIVE));
  });
  p.ExpectToken(tkFROM);
  g.SqlIdentifier();
  node->FCursorName.SetToken(p.CurTokenPtr());
  p.ExpectToken(tkINTO);
  node->AddTargets(IdentifierList());
  return node;
}

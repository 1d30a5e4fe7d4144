// The tree builder: queries and data change. Each routine replays its
// production with the same combinators, in the same order, as the grammar
// (zbSQLParseQuery.cpp), so that codes and tokens stay in step.
#include <algorithm>
#include <cstdint>
#include <string>

#include "sql/parse/zbSQLParse.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// The select-list position of an ORDER BY item. Digits are read with an
// overflow check: 4294967297 wrapped round to 1, a column that exists, and
// the position 0, which no binding accepts, made a stored statement that did
// not read back. Both fail as binding would fail them.
int32_t OrderPosition(const std::string& aDigits) {
  // Leading zeros do not count towards the length: "007" gives start 2 and value 7. A string of
  // zeros has no other digit, so the search returns npos, min brings that down to the size, the
  // loop does not run and value stays 0.
  const size_t start = std::min(aDigits.find_first_not_of('0'), aDigits.size());
  int64_t value = 0;
  // Ten significant digits come to 9999999999 at most, which int64_t holds, so the loop cannot
  // overflow. Longer strings skip it and are refused by their length.
  if (aDigits.size() - start <= 10)
    for (size_t i = start; i < aDigits.size(); ++i) value = value * 10 + (aDigits[i] - '0');
  // 2147483647 passes and 2147483648 is refused, so the cast below loses nothing.
  if (aDigits.size() - start > 10 || value < 1 || value > INT32_MAX)
    throw EzbInternalSQLException("Column index in ORDER BY out of range: " + aDigits);
  return static_cast<int32_t>(value);
}

// Statement codes of the group.
constexpr int32_t kInsertCode = 0;
constexpr int32_t kUpdateCode = 1;
constexpr int32_t kDeleteCode = 2;

}  // namespace

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::QueryOrDataChangeStatement(int32_t aCode,
                                                                              TzbSqlNode* aParent) {
  // A code other than 0, 1 and 2 is read as a query, not refused, so the caller must send only
  // codes of this group.
  switch (aCode) {
    case kInsertCode: return InsertStatement(aParent);
    case kUpdateCode: return UpdateStatement(aParent);
    case kDeleteCode: return DeleteStatement(aParent);
    default: return QueryExpression(aParent);
  }
}

// --- Names -------------------------------------------------------------------

PTokenRecord TzbSqlTreeBuilder::CorrelationName() {
  // AS is optional and leaves no trace: t AS x and t x both return the token of x. The name itself
  // is required here. Callers that can do without an alias wrap the call in Opt, while the TABLE
  // form in TableRef calls it bare and so demands one.
  PTokenRecord name = nullptr;
  p.Seq([&] { return p.Opt(tkAS); },
        [&] {
          g.SqlName();
          name = p.CurTokenPtr();
          return true;
        });
  return name;
}

// d.t returns {d, t} and t returns {t, null}. The last part is in second when there is one and in
// first otherwise, so callers test second before deciding which field a token belongs to.
std::pair<PTokenRecord, PTokenRecord> TzbSqlTreeBuilder::QualifiedName() {
  g.SqlName();
  PTokenRecord first = p.CurTokenPtr();
  PTokenRecord second = nullptr;
  p.Opt([&] {
    // The dot and the name after it form one sequence, so second is set only when both are there.
    return p.Seq(tkDot, [&] {
      g.SqlName();
      second = p.CurTokenPtr();
      return true;
    });
  });
  return {first, second};
}

// Returns null when there is no bracketed list. INSERT columns and the column list of a table
// reference both come from here, as TzbSqlInsertItem nodes in either case, and the items have
// aOwner as their parent, not the list.
std::unique_ptr<TzbSqlNodeList> TzbSqlTreeBuilder::ColumnListOpt(TzbSqlNode* aOwner) {
  std::unique_ptr<TzbSqlNodeList> list;
  p.Opt([&] {
    return p.Seq(
        tkLParen,
        [&] {
          // The list is made only inside the brackets, which keeps null as the mark of an absent
          // list.
          list = std::make_unique<TzbSqlNodeList>(aOwner);
          // NameList
          return p.List(
              [&] {
                g.SqlName();
                auto item = std::make_unique<TzbSqlInsertItem>(aOwner);
                item->ColumnName.SetToken(p.CurTokenPtr());
                list->Add(std::move(item));
                return true;
              },
              tkComma);
        },
        tkRParen);
  });
  return list;
}

// --- Query expressions ---------------------------------------------------------

std::unique_ptr<TzbSqlTableExp> TzbSqlTreeBuilder::QueryExpression(TzbSqlNode* aParent) {
  // Reads a first operand and then any number of UNION and EXCEPT terms. INTERSECT is taken inside
  // QueryTerm and so binds tighter: in A UNION B INTERSECT C the first operand is A, and B
  // INTERSECT C is one term, added with soUnion.
  auto tableExp = std::make_unique<TzbSqlTableExp>(aParent);
  TzbSqlTableExp& exp = *tableExp;
  p.Seq(
      [&] {
        // One of FJoinTableExp, FNonJoinTableExp and FNestedTableExp is filled here. The first and
        // third routines get the expression itself and not just a parent, because they may have to
        // reach the table reference above it to store an alias.
        return p.Choice(
            [&] {
              JoinedTable(exp);
              return true;
            },
            [&] {
              auto nonJoin = std::make_unique<TzbSqlNonJoinTableExp>(&exp);
              nonJoin->FNonJoinTableTerm = QueryTerm(nonJoin.get());
              exp.FNonJoinTableExp = std::move(nonJoin);
              return true;
            },
            [&] {
              ParenthesizedQuery(exp);
              return true;
            });
      },
      [&] {
        return p.Rep([&] {
          // Both variables live inside the repeated lambda so that they start afresh for each
          // term: in A EXCEPT ALL B UNION C, B is added with soExcept and true, C with soUnion and
          // false.
          TzbSqlSetOp op = soUnion;
          bool all = false;
          return p.Seq(
              [&] {
                return p.Choice(tkUNION, [&] {
                  // The value is set before its token is passed. That holds only because this
                  // lambda runs when the parse took EXCEPT and not otherwise; the flags set ahead
                  // of ExpectToken in the routines below rest on the same rule.
                  op = soExcept;
                  return p.ExpectToken(tkEXCEPT);
                });
              },
              [&] {
                return p.Opt([&] {
                  return p.Choice(
                      [&] {
                        all = true;
                        return p.ExpectToken(tkALL);
                      },
                      tkDISTINCT);
                });
              },
              [&] {
                exp.AddSetTerm(QueryTerm(&exp), op, all);
                return true;
              });
        });
      });
  return tableExp;
}

// The first primary has a field of its own, and later ones are added with their own ALL flag. For
// A INTERSECT ALL B, FNonJoinTablePrimary is A and B is added with true.
std::unique_ptr<TzbSqlNonJoinTableTerm> TzbSqlTreeBuilder::QueryTerm(TzbSqlNode* aParent) {
  auto term = std::make_unique<TzbSqlNonJoinTableTerm>(aParent);
  p.Seq(
      [&] {
        term->FNonJoinTablePrimary = QueryPrimary(term.get());
        return true;
      },
      [&] {
        return p.Rep([&] {
          bool all = false;
          return p.Seq(
              tkINTERSECT,
              [&] {
                return p.Opt([&] {
                  return p.Choice(
                      [&] {
                        all = true;
                        return p.ExpectToken(tkALL);
                      },
                      tkDISTINCT);
                });
              },
              [&] {
                term->AddSetPrimary(QueryPrimary(term.get()), all);
                return true;
              });
        });
      });
  return term;
}

std::unique_ptr<TzbSqlNonJoinTablePrimary> TzbSqlTreeBuilder::QueryPrimary(TzbSqlNode* aParent) {
  auto primary = std::make_unique<TzbSqlNonJoinTablePrimary>(aParent);
  // The three forms fill FSelectSt, FNonJoinTableExp and FExecStatement respectively, so the field
  // that is set tells which one was read.
  p.Choice(
      [&] {
        primary->FSelectSt = QuerySpecification(primary.get());
        return true;
      },
      [&] {
        return p.Seq(
            tkLParen,
            [&] {
              auto nonJoin = std::make_unique<TzbSqlNonJoinTableExp>(primary.get());
              // These brackets hold a QueryTerm, so (A INTERSECT B) can be read here, but a UNION
              // cannot stand directly inside. (A UNION B) needs ParenthesizedQuery, whose brackets
              // hold a whole QueryExpression.
              nonJoin->FNonJoinTableTerm = QueryTerm(nonJoin.get());
              primary->FNonJoinTableExp = std::move(nonJoin);
              return true;
            },
            tkRParen);
      },
      [&] {
        // The call of a table-valued routine.
        return p.Seq(
            tkTABLE, tkLParen,
            [&] {
              primary->FExecStatement = RoutineInvocation(primary.get());
              return true;
            },
            tkRParen);
      });
  return primary;
}

void TzbSqlTreeBuilder::ParenthesizedQuery(TzbSqlTableExp& aTableExp) {
  p.Seq(
      tkLParen,
      [&] {
        // The nested expression has aTableExp as parent, so an extra pair of brackets read this
        // way adds a level to the tree.
        aTableExp.FNestedTableExp = QueryExpression(&aTableExp);
        return true;
      },
      tkRParen,
      [&] {
        return p.Opt([&] {
          PTokenRecord alias = CorrelationName();
          // The alias names the table reference that holds aTableExp, so it is stored one level
          // up. The cast asks for such a parent: where the query stands elsewhere, for example as
          // the source of an INSERT, no alias may follow the bracket.
          zbSqlCheckedCast<TzbSqlTableRef>(aTableExp.Parent()).FAlias.SetToken(alias);
          return true;
        });
      });
}

// --- Joins -------------------------------------------------------------------

void TzbSqlJoinChainScope::AddJoin() {
  // The scope's own count and the parser's rise together, and the limit is tested against the
  // parser's totals, not against this chain alone. A sum equal to kMaxJoinNesting passes; one more
  // throws.
  ++fJoins;
  ++fParser.FOpenJoins;
  // The message points at the token before the current position; max keeps the index from going
  // below 0 at the very start of the list.
  if (fParser.FOpenJoins + fParser.FInnerJoins > TzbSQLParser::kMaxJoinNesting)
    throw EzbInternalSQLException(
        zbErr::NotSupported, "Statement too deeply nested: more than %d joins nest in one another%s",
        {TzbSQLParser::kMaxJoinNesting,
         zbTokenLocation(fParser.TokenList()->TokenPtr(std::max(fParser.TokenPosition() - 1, 0)))});
}

// Builds joins grouped from the left. Each further JOIN wraps the tree so far, so a JOIN b JOIN c
// JOIN d is three joins deep and calls AddJoin three times: long chains nest as surely as
// bracketed ones and must be counted the same way.
void TzbSqlTreeBuilder::JoinedTable(TzbSqlTableExp& aTableExp) {
  // The scope lives until the routine returns, so joins read inside an operand or an ON condition
  // are counted on top of those opened here.
  TzbSqlJoinChainScope chain(p);
  chain.AddJoin();
  aTableExp.FJoinTableExp = std::make_unique<TzbSqlJoinTableExp>(&aTableExp);
  // aTableExp owns the join; this pointer only follows it and has to be moved on whenever the loop
  // below puts a new join in that place.
  TzbSqlJoinTableExp* join = aTableExp.FJoinTableExp.get();
  p.Seq(
      [&] {
        join->SetTableRef1(JoinOperand(join));
        return true;
      },
      [&] {
        JoinClause(*join);
        return true;
      },
      [&] {
        return p.Rep([&] {
          // a JOIN b JOIN c: the join so far becomes the first operand of
          // the next one, wrapped in a table reference and its expression.
          chain.AddJoin();
          auto next = std::make_unique<TzbSqlJoinTableExp>(&aTableExp);
          auto operand = std::make_unique<TzbSqlTableRef>(next.get());
          auto inner = std::make_unique<TzbSqlTableExp>(operand.get());
          // The old join was made with aTableExp as its parent. It now sits under inner, so
          // SetParent must correct the link, or a walk up the tree would miss the two nodes just
          // put between them.
          std::unique_ptr<TzbSqlJoinTableExp> previous = std::move(aTableExp.FJoinTableExp);
          previous->SetParent(inner.get());
          inner->FJoinTableExp = std::move(previous);
          operand->FTableExp = std::move(inner);
          next->SetTableRef1(std::move(operand));
          // Must come before JoinClause: for a JOIN b JOIN c the old pointer would put c in the
          // place of b as second operand of the first join.
          join = next.get();
          aTableExp.FJoinTableExp = std::move(next);
          JoinClause(*join);
          return true;
        });
      },
      [&] {
        return p.Opt([&] {
          PTokenRecord alias = CorrelationName();
          // Only a table expression inside a table reference can carry one.
          zbSqlCheckedCast<TzbSqlTableRef>(aTableExp.Parent()).FAlias.SetToken(alias);
          return true;
        });
      });
}

std::unique_ptr<TzbSqlTableRef> TzbSqlTreeBuilder::JoinOperand(TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlTableRef> operand;
  // An operand is a single table or something in brackets, never a bare join. That is why a JOIN b
  // JOIN c groups from the left, while a JOIN (b JOIN c) gives a join whose second operand is a
  // table reference holding the inner join.
  p.Choice(
      [&] {
        operand = TableRef(aParent);
        return true;
      },
      [&] {
        operand = std::make_unique<TzbSqlTableRef>(aParent);
        return p.Seq(
            tkLParen,
            [&] {
              // The operand is the parent of the bracketed query, so a join or nested query inside
              // finds a table reference above it when it has an alias to store.
              operand->FTableExp = QueryExpression(operand.get());
              return true;
            },
            tkRParen,
            [&] {
              return p.Opt([&] {
                operand->FAlias.SetToken(CorrelationName());
                return true;
              });
            });
      });
  return operand;
}

// Reads what follows the first operand: the kind of join, the second operand and an optional ON or
// USING. JoinedTable has set the first operand before either of its calls.
void TzbSqlTreeBuilder::JoinClause(TzbSqlJoinTableExp& aJoin) {
  // Makes the alternative for one kind of outer join. aType is copied because the lambda runs
  // after this helper has returned, while aJoin refers to a node that is still there. OUTER is
  // optional, so LEFT JOIN and LEFT OUTER JOIN both give jtLeftOuter.
  auto outer = [&](TzbSqlJoinType aType) {
    return [&, aType] {
      aJoin.FJoinType = aType;
      return p.Seq(aType == jtLeftOuter    ? tkLEFT
                   : aType == jtRightOuter ? tkRIGHT
                                           : tkFULL,
                   [&] { return p.Opt(tkOUTER); });
    };
  };
  p.Choice(
      [&] {
        // A cross join ends with its second operand; ON and USING are read in the other
        // alternative only.
        aJoin.FJoinType = jtCross;
        return p.Seq(tkCROSS, tkJOIN, [&] {
          aJoin.SetTableRef2(JoinOperand(&aJoin));
          return true;
        });
      },
      [&] {
        // jtInner is the starting value, which the outer lambdas overwrite. JOIN and INNER JOIN
        // therefore give the same node, and NATURAL LEFT JOIN gives FNatural with jtLeftOuter.
        aJoin.FJoinType = jtInner;
        return p.Seq(
            [&] {
              return p.Opt([&] {
                aJoin.FNatural = true;
                return p.ExpectToken(tkNATURAL);
              });
            },
            [&] {
              return p.Opt([&] {
                return p.Choice(tkINNER, outer(jtLeftOuter), outer(jtRightOuter),
                                outer(jtFullOuter));
              });
            },
            tkJOIN,
            [&] {
              aJoin.SetTableRef2(JoinOperand(&aJoin));
              return true;
            },
            [&] {
              // ON and USING exclude each other and both may be missing, so a join other than
              // CROSS can reach its users with neither FCondExp nor FUsingList set.
              return p.Opt([&] {
                return p.Choice(
                    [&] {
                      return p.Seq(tkON, [&] {
                        aJoin.FCondExp = CondExp(&aJoin);
                        return true;
                      });
                    },
                    [&] {
                      aJoin.FUsingList = std::make_unique<TzbSqlUsingList>(&aJoin);
                      return p.Seq(
                          tkUSING, tkLParen,
                          [&] {
                            return p.List(
                                [&] {
                                  g.SqlName();
                                  auto item = std::make_unique<TzbSqlUsingItem>(&aJoin);
                                  item->ColumnName.SetToken(p.CurTokenPtr());
                                  aJoin.FUsingList->Add(std::move(item));
                                  return true;
                                },
                                tkComma);
                          },
                          tkRParen);
                    });
              });
            });
      });
}

// --- Table references ----------------------------------------------------------

std::unique_ptr<TzbSqlTableRef> TzbSqlTreeBuilder::TableRef(TzbSqlNode* aParent) {
  auto ref = std::make_unique<TzbSqlTableRef>(aParent);
  // Puts the database part in the reference and the last part in the name given, so table names
  // and function names share it: d.t sets FDatabaseName to d, and t alone leaves it unset.
  auto names = [&](TzbSqlName& aName) {
    const auto [first, second] = QualifiedName();
    if (second) {
      ref->FDatabaseName.SetToken(first);
      aName.SetToken(second);
    } else {
      aName.SetToken(first);
    }
  };
  p.Choice(
      [&] {
        names(ref->FTablename);
        return p.Opt([&] {
          ref->FAlias.SetToken(CorrelationName());
          return true;
        });
      },
      [&] {
        // For TABLE(f(1)) x the function name and its arguments are stored in the reference
        // itself, with no TzbSqlExecStatement as in QueryPrimary. The two closing brackets are the
        // argument list's and TABLE's, and the alias is required here, unlike after a table name.
        return p.Seq(
            tkTABLE, tkLParen,
            [&] {
              names(ref->FFuncName);
              return true;
            },
            tkLParen,
            [&] {
              ArgumentList(ref.get(), [&](std::unique_ptr<TzbSqlSimpleExpression> aArg) {
                ref->AddParm(std::move(aArg));
              });
              return true;
            },
            tkRParen, tkRParen,
            [&] {
              ref->FAlias.SetToken(CorrelationName());
              return true;
            });
      });
  return ref;
}

std::unique_ptr<TzbSqlTableRef> TzbSqlTreeBuilder::TableReference(TzbSqlSELECT& aSelect) {
  std::unique_ptr<TzbSqlTableRef> ref;
  p.Seq(
      [&] {
        // A join or a bracketed query is held as a table expression inside the reference, and
        // having ref as its parent is what lets its alias arrive there. The plain table stands
        // last: a JOIN b also begins with a table name, and a plain match taken first would leave
        // the JOIN unread.
        return p.Choice(
            [&] {
              ref = std::make_unique<TzbSqlTableRef>(&aSelect);
              ref->FTableExp = std::make_unique<TzbSqlTableExp>(ref.get());
              TzbSqlTableExp& exp = *ref->FTableExp;
              return p.Choice(
                  [&] {
                    JoinedTable(exp);
                    return true;
                  },
                  [&] {
                    ParenthesizedQuery(exp);
                    return true;
                  });
            },
            [&] {
              ref = TableRef(&aSelect);
              return true;
            });
      },
      [&] {
        // The column names follow the alias, as in (SELECT ...) x (a, b). FColumnList stays null
        // when there are none.
        ref->FColumnList = ColumnListOpt(ref.get());
        return true;
      });
  return ref;
}

// --- SELECT -------------------------------------------------------------------

std::unique_ptr<TzbSqlSELECT> TzbSqlTreeBuilder::QuerySpecification(TzbSqlNode* aParent) {
  // Clauses that are absent leave their fields as the node was made. ORDER BY is read here and not
  // in QueryExpression, so in SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 the order list
  // lands in the node of the second SELECT.
  auto selectNode = std::make_unique<TzbSqlSELECT>(aParent);
  TzbSqlSELECT& select = *selectNode;
  p.Seq(
      tkSELECT,
      [&] {
        return p.Opt([&] {
          return p.Choice(tkALL, [&] {
            select.FDistinct = true;
            return p.ExpectToken(tkDISTINCT);
          });
        });
      },
      [&] {
        return p.Opt([&] {
          return p.Seq(
              tkTOP,
              [&] {
                // TOP 10 PERCENT, 5 reads 10 as the count, marks it as a percentage and then reads
                // 5 as the start. PERCENT belongs before the comma; the start has none.
                TopValue(select, false);
                return true;
              },
              [&] {
                return p.Opt([&] {
                  select.SetLimitPercent(true);
                  return p.ExpectToken(tkPERCENT);
                });
              },
              [&] {
                return p.Opt([&] {
                  return p.Seq(tkComma, [&] {
                    TopValue(select, true);
                    return true;
                  });
                });
              });
        });
      },
      [&] {
        // The list has to exist before the first item, which takes it as its parent.
        select.FSelectionList = std::make_unique<TzbSqlSelectionList>(&select);
        return p.List(
            [&] {
              SelectItem(*select.FSelectionList);
              return true;
            },
            tkComma);
      },
      [&] {
        return p.Opt([&] {
          return p.Seq(tkINTO, [&] {
            // INTO stands between the select list and FROM. INTO d.t sets both target fields, INTO
            // t only FTargetTable.
            const auto [first, second] = QualifiedName();
            if (second) {
              select.FTargetDatabase.SetToken(first);
              select.FTargetTable.SetToken(second);
            } else {
              select.FTargetTable.SetToken(first);
            }
            return true;
          });
        });
      },
      tkFROM,
      [&] {
        select.FTableRefList = std::make_unique<TzbSqlTableRefList>(&select);
        return p.List(
            [&] {
              select.FTableRefList->Add(TableReference(select));
              return true;
            },
            tkComma);
      },
      [&] {
        return p.Opt([&] {
          return p.Seq(tkWHERE, [&] {
            // The flag is up just while the WHERE condition is being built, so code reached
            // through CondExp can tell that clause from HAVING, which is built with the flag down.
            select.FInWhere = true;
            select.FCondExpWhere = CondExp(&select);
            select.FInWhere = false;
            return true;
          });
        });
      },
      [&] {
        return p.Opt([&] {
          return p.Seq(tkGROUP, tkBY, [&] {
            select.FGroupColumnList = std::make_unique<TzbSqlGroupColumnList>(&select);
            return p.List(
                [&] {
                  // GroupItem
                  auto column = std::make_unique<TzbSqlGroupColumn>(&select);
                  // A GROUP BY item takes a name and a collation and nothing else: the order
                  // options, IGNORE CASE among them, are read for ORDER BY items only.
                  p.Seq(
                      [&] {
                        const auto [first, second] = QualifiedName();
                        if (second) {
                          column->TableName.SetToken(first);
                          column->FieldName.SetToken(second);
                        } else {
                          column->FieldName.SetToken(first);
                        }
                        return true;
                      },
                      [&] {
                        CollationSpec(column->Collation, column.get());
                        return true;
                      });
                  select.FGroupColumnList->Add(std::move(column));
                  return true;
                },
                tkComma);
          });
        });
      },
      [&] {
        return p.Opt([&] {
          // HAVING is an option of its own, not part of GROUP BY, so it may appear without one.
          return p.Seq(tkHAVING, [&] {
            select.FCondExpHaving = CondExp(&select);
            return true;
          });
        });
      },
      [&] {
        return p.Opt([&] {
          return p.Seq(tkORDER, tkBY, [&] {
            select.FOrderList = std::make_unique<TzbSqlOrderList>(&select);
            return p.List(
                [&] {
                  // OrderItem
                  auto item = std::make_unique<TzbSqlOrderItem>(&select);
                  p.Seq(
                      [&] {
                        // An item is a column name or a position. ORDER BY t.c fills FColumn;
                        // ORDER BY 2 sets FIndex to 2 and leaves FColumn unset, so users must
                        // check it before following it.
                        return p.Choice(
                            [&] {
                              const auto [first, second] = QualifiedName();
                              item->FColumn = std::make_unique<TzbSqlOrderColumn>(item.get());
                              if (second) {
                                item->FColumn->TableName.SetToken(first);
                                item->FColumn->FieldName.SetToken(second);
                              } else {
                                item->FColumn->FieldName.SetToken(first);
                              }
                              return true;
                            },
                            [&] {
                              p.ExpectToken(tkUnsignedIntegerLiteral);
                              item->FIndex = OrderPosition(zbTokenText(p.CurTokenPtr()));
                              return true;
                            });
                      },
                      [&] {
                        // The options are written straight into the item's fields through
                        // references, before the item is moved into the list.
                        OrderOptions(item->Collation, item.get(), item->FIgnoreCase,
                                     item->FDescending, item->FNullBehaviour);
                        return true;
                      });
                  select.FOrderList->Add(std::move(item));
                  return true;
                },
                tkComma);
          });
        });
      });
  return selectNode;
}

// Reads either number of the TOP clause; aStart tells the start from the count. A parameter, an
// expression and an integer literal are each stored in a different place, so whoever reads the
// limit has to look at all three.
void TzbSqlTreeBuilder::TopValue(TzbSqlSELECT& aSelect, bool aStart) {
  p.Choice(
      [&] {
        // The parameter belongs to the statement around the SELECT.
        std::unique_ptr<TzbSqlFacParm> parameter = Parameter(aSelect.Parent());
        if (aStart) {
          aSelect.SetLimitStartFactor(std::move(parameter));
        } else {
          aSelect.SetLimitIntFactor(std::move(parameter));
        }
        return true;
      },
      [&] {
        std::unique_ptr<TzbSqlSimpleExpression> value = SimpleExpression(&aSelect);
        if (aStart) {
          aSelect.SetLimitStartExp(std::move(value));
        } else {
          aSelect.SetLimitIntExp(std::move(value));
        }
        return true;
      },
      [&] {
        p.ExpectToken(tkUnsignedIntegerLiteral);
        (aStart ? aSelect.FFixedLimitStart : aSelect.FFixedLimitInt) = DefinitionInt();
        return true;
      });
}

// A star takes no alias, while another item may have one, with or without AS. FColumn is set only
// when an alias was written, so an unset FColumn means that the name has to come from elsewhere.
void TzbSqlTreeBuilder::SelectItem(TzbSqlSelectionList& aList) {
  auto selection = std::make_unique<TzbSqlSelection>(&aList);
  p.Choice(
      [&] {
        p.ExpectToken(tkStar);
        // A wildcard: a column factor whose reference has no names.
        auto expression = std::make_unique<TzbSqlSimpleExpression>(selection.get());
        auto term = std::make_unique<TzbSqlTerm>(expression.get());
        auto factor = std::make_unique<TzbSqlFacColumn>(term.get());
        factor->SetChild(std::make_unique<TzbSqlFieldRef>(factor.get()));
        term->AddFactor(std::move(factor));
        expression->AddTerm(std::move(term));
        selection->FSimpleExpression = std::move(expression);
        return true;
      },
      [&] {
        return p.Seq(
            [&] {
              // Any condition may be selected: it comes wrapped in a
              // parenthesised-condition factor.
              auto expression = std::make_unique<TzbSqlSimpleExpression>(selection.get());
              auto term = std::make_unique<TzbSqlTerm>(expression.get());
              auto factor = std::make_unique<TzbSqlFacCond>(term.get());
              // FSimpleExpression cannot hold a condition directly, so SELECT a AS x too becomes
              // one expression with one term with one TzbSqlFacCond factor round the condition.
              // The factor is made first because the condition needs it as parent.
              factor->SetChild(CondExp(factor.get()));
              term->AddFactor(std::move(factor));
              expression->AddTerm(std::move(term));
              selection->FSimpleExpression = std::move(expression);
              return true;
            },
            [&] {
              return p.Opt([&] {
                return p.Seq([&] { return p.Opt(tkAS); },
                             [&] {
                               g.SqlName();
                               selection->FColumn = std::make_unique<TzbSqlColumn>(selection.get());
                               selection->FColumn->ColumnName.SetToken(p.CurTokenPtr());
                               return true;
                             });
              });
            });
      });
  aList.Add(std::move(selection));
}

// --- Collations and order options ----------------------------------------------

void TzbSqlTreeBuilder::CollationSpec(TzbSqlCollation& aCollation, TzbSqlNode* aOwner) {
  // Without COLLATE or LOCALE nothing in aCollation is touched and FCompareFlags stays unset; with
  // either of them the flags object is made even when no compare option follows.
  p.Opt([&] {
    return p.Seq(
        [&] {
          return p.Choice(
              [&] {
                return p.Seq(tkCOLLATE, [&] {
                  aCollation.FCollationName.SetToken(PassToken(tkCharacterStringLiteral));
                  return true;
                });
              },
              [&] {
                return p.Seq(tkLOCALE, [&] {
                  p.ExpectToken(tkUnsignedIntegerLiteral);
                  aCollation.FLocaleInt = DefinitionInt();
                  return true;
                });
              });
        },
        [&] {
          // CompareOptions
          aCollation.FCompareFlags = std::make_unique<TzbSqlCompareFlags>(aOwner);
          TzbSqlCompareFlags& flags = *aCollation.FCompareFlags;
          // A bare keyword is passed as the grammar passes it, without a
          // sequence of its own, so the replay nests no deeper than the parse.
          auto flag = [&](bool& aFlag, auto... aTokens) {
            // The lambda runs after the helper has returned. aFlag is itself a reference, so what
            // is captured is the flag in the compare flags object, which is still there; the
            // tokens are copied.
            return [&aFlag, this, aTokens...] {
              aFlag = true;
              if constexpr (sizeof...(aTokens) == 1) {
                return (p.ExpectToken(aTokens), ...);
              } else {
                return p.Seq(aTokens...);
              }
            };
          };
          return p.Seq(
              [&] {
                // The IGNORE options may come in any order, and repeating one sets the same flag
                // again. IGNORE CASE is not among them: in COLLATE 'x' IGNORE WIDTH IGNORE CASE,
                // WIDTH is read here and CASE is left to OrderOptions.
                return p.Rep([&] {
                  return p.Seq(tkIGNORE, [&] {
                    return p.Choice(flag(flags.FIgnoreKanaType, tkKANA, tkTYPE),
                                    flag(flags.FIgnoreNonSpace, tkNONSPACE),
                                    flag(flags.FIgnoreSymbols, tkSYMBOLS),
                                    flag(flags.FIgnoreWidth, tkWIDTH));
                  });
                });
              },
              [&] { return p.Opt(flag(flags.FUseStringSort, tkUSE, tkSTRING, tkSORT)); });
        });
  });
}

// The results go back through the references. Apart from the null behaviour they are written only
// when their keyword is read, so the caller must hand in aIgnoreCase and aDescending already
// false.
void TzbSqlTreeBuilder::OrderOptions(TzbSqlCollation& aCollation, TzbSqlNode* aOwner,
                                     bool& aIgnoreCase, bool& aDescending,
                                     TzbNullBehaviour& aNullBehaviour) {
  // An item that says nothing about nulls gets the same value as one with NULLS FIRST.
  aNullBehaviour = nbTop;
  auto nulls = [&](TzbNullBehaviour aValue, int32_t aToken) {
    return [&, aValue, aToken] {
      aNullBehaviour = aValue;
      return p.ExpectToken(aToken);
    };
  };
  p.Seq(
      [&] {
        CollationSpec(aCollation, aOwner);
        return true;
      },
      [&] {
        return p.Rep([&] {
          aIgnoreCase = true;
          return p.Seq(tkIGNORE, tkCASE);
        });
      },
      [&] {
        return p.Opt([&] {
          // ASC is passed and leaves no mark, so it equals giving no direction.
          return p.Choice(tkASC, [&] {
            aDescending = true;
            return p.ExpectToken(tkDESC);
          });
        });
      },
      [&] {
        return p.Opt([&] {
          return p.Choice(
              [&] {
                return p.Seq(tkNULLS, [&] {
                  return p.Choice(nulls(nbTop, tkFIRST), nulls(nbBottom, tkLAST),
                                  nulls(nbFilterNonNull, tkONLY));
                });
              },
              [&] {
                // NO NULLS and NULLS ONLY are opposites: the first gives nbFilterNull, the second
                // nbFilterNonNull, named after what is left out.
                aNullBehaviour = nbFilterNull;
                return p.Seq(tkNO, tkNULLS);
              });
        });
      });
}

// --- INSERT, UPDATE and DELETE -------------------------------------------------

std::unique_ptr<TzbSqlINSERT> TzbSqlTreeBuilder::InsertStatement(TzbSqlNode* aParent) {
  // The rows have three possible sources: DEFAULT VALUES sets FDefaultValues, VALUES fills
  // FValueListList and a query fills FTableExp. MergeInsert tells them apart by these fields, so
  // FValueListList must stay unset for the other two.
  auto insertNode = std::make_unique<TzbSqlINSERT>(aParent);
  TzbSqlINSERT& insert = *insertNode;
  // A NULL is recorded by the absence of both marks: for VALUES (DEFAULT, NULL, 1) the first item
  // has FDefault, the second neither FDefault nor FSimplex, the third FSimplex. The item's parent
  // is the list of rows, although it is added to a single row.
  auto valueItem = [&](TzbSqlValueListList& aRows, TzbSqlValueList& aRow) {
    auto item = std::make_unique<TzbSqlValueItem>(&aRows);
    p.Choice(
        [&] {
          item->FDefault = true;
          return p.ExpectToken(tkDEFAULT);
        },
        tkNULL,
        [&] {
          item->FSimplex = SimpleExpression(item.get());
          return true;
        });
    aRow.Add(std::move(item));
  };
  p.Seq(
      tkINSERT, tkINTO,
      [&] {
        const auto [first, second] = QualifiedName();
        if (second) {
          insert.FDatabaseName.SetToken(first);
          insert.FTableName.SetToken(second);
        } else {
          insert.FTableName.SetToken(first);
        }
        return true;
      },
      [&] {
        return p.Choice(
            [&] {
              insert.FDefaultValues = true;
              return p.Seq(tkDEFAULT, tkVALUES);
            },
            [&] {
              // The column list is read in this alternative only, so it cannot be combined with
              // DEFAULT VALUES. It comes before the choice between VALUES and a query because both
              // may have one.
              insert.FInsertColumnList = ColumnListOpt(&insert);
              return p.Choice(
                  [&] {
                    insert.FValueListList = std::make_unique<TzbSqlValueListList>(&insert);
                    TzbSqlValueListList& rows = *insert.FValueListList;
                    return p.Seq(tkVALUES, [&] {
                      return p.List(
                          [&] {
                            // ValueRow
                            auto row = std::make_unique<TzbSqlValueList>(&rows);
                            p.Seq(
                                tkLParen,
                                [&] {
                                  return p.List(
                                      [&] {
                                        valueItem(rows, *row);
                                        return true;
                                      },
                                      tkComma);
                                },
                                tkRParen);
                            // The row joins the list once its items are complete; rows keep their
                            // source order.
                            rows.Add(std::move(row));
                            return true;
                          },
                          tkComma);
                    });
                  },
                  [&] {
                    insert.FTableExp = QueryExpression(&insert);
                    return true;
                  });
            });
      });
  return insertNode;
}

// Returns null when there is no WHERE, which leaves the UPDATE or DELETE without a restriction.
// QuerySpecification reads its own WHERE because it has FInWhere to raise round the condition.
std::unique_ptr<TzbSqlCondExp> TzbSqlTreeBuilder::WhereClause(TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlCondExp> condition;
  p.Opt([&] {
    return p.Seq(tkWHERE, [&] {
      condition = CondExp(aParent);
      return true;
    });
  });
  return condition;
}

std::unique_ptr<TzbSqlUPDATE> TzbSqlTreeBuilder::UpdateStatement(TzbSqlNode* aParent) {
  auto update = std::make_unique<TzbSqlUPDATE>(aParent);
  p.Seq(
      tkUPDATE,
      [&] {
        // The target is read as a table reference, not as a bare name, so UPDATE t x SET ... can
        // give it an alias.
        update->SetTableRef(TableRef(update.get()));
        return true;
      },
      tkSET,
      [&] {
        update->FUpdateList = std::make_unique<TzbSqlUpdateList>(update.get());
        return p.List(
            [&] {
              // UpdateItem: a qualified name keeps only the column.
              auto item = std::make_unique<TzbSqlUpdateItem>(update.get());
              p.Seq(
                  [&] {
                    const auto [first, second] = QualifiedName();
                    item->FColumnName.SetToken(second ? second : first);
                    return true;
                  },
                  tkEqual,
                  [&] {
                    // A value is coded as in a VALUES row: NULL leaves FSimplex and FDefault both
                    // unset. The alternatives stand in another order, though, with DEFAULT last
                    // here and first in INSERT, so one shared routine would put the codes of one
                    // of them out of step.
                    return p.Choice(
                        tkNULL,
                        [&] {
                          item->FSimplex = SimpleExpression(item.get());
                          return true;
                        },
                        [&] {
                          item->FDefault = true;
                          return p.ExpectToken(tkDEFAULT);
                        });
                  });
              update->FUpdateList->Add(std::move(item));
              return true;
            },
            tkComma);
      },
      [&] {
        update->FCondExpWhere = WhereClause(update.get());
        return true;
      });
  return update;
}

// FROM is required. The target is read by TableRef as in UPDATE, so DELETE FROM t x WHERE x.a = 1
// is accepted.
std::unique_ptr<TzbSqlDELETE> TzbSqlTreeBuilder::DeleteStatement(TzbSqlNode* aParent) {
  auto statement = std::make_unique<TzbSqlDELETE>(aParent);
  p.Seq(
      tkDELETE, tkFROM,
      [&] {
        statement->SetTableRef(TableRef(statement.get()));
        return true;
      },
      [&] {
        statement->FCondExpWhere = WhereClause(statement.get());
        return true;
      });
  return statement;
}

// --- Merging of INSERT statements ----------------------------------------------

namespace {

// The exact text of two name tokens, quotes and case included; two absent
// names are the same.
bool SameToken(PTokenRecord a, PTokenRecord b) {
  // T and t differ here, and so do a quoted and an unquoted spelling, even where they would name
  // the same table. The price of such a mismatch is a merge not made, never a wrong one.
  if (!a || !b) return !a && !b;
  return zbTokenText(a) == zbTokenText(b);
}

}  // namespace

// Joins a row-list INSERT to the one before it: INSERT INTO t VALUES (1) followed by INSERT INTO t
// VALUES (2) becomes one statement with two rows. The refusals all come before Merge, so false
// leaves both statements as they were. After true the caller must not keep aInsert as well, or its
// rows would be inserted twice.
bool TzbSqlTreeBuilder::MergeInsert(TzbSqlBlock& aBlock, TzbSqlINSERT& aInsert) {
  // Only the last statement is looked at, since joining an earlier one would move rows ahead of
  // the statements in between. dynamic_cast passes a null pointer on as null, so no statement and
  // a statement of another kind are refused alike.
  auto* last = dynamic_cast<TzbSqlINSERT*>(aBlock.LastStatement());
  if (!last || aInsert.Parent() != &aBlock || !aInsert.FValueListList) return false;
  // SameToken calls two absent names equal, which is right for a missing database but not for a
  // missing table; the third test refuses that case.
  if (!SameToken(last->FTableName.Token(), aInsert.FTableName.Token()) ||
      !SameToken(last->FDatabaseName.Token(), aInsert.FDatabaseName.Token()) ||
      !last->FTableName.Token())
    return false;
  // aInsert was tested for a row list above; here the earlier statement must have one too, which
  // rules out DEFAULT VALUES and INSERT from a query.
  if (last->FDefaultValues || !last->FValueListList) return false;
  // Options set for one INSERT would otherwise be dropped with it.
  if (last->UseIndexes() != aInsert.UseIndexes() ||
      last->AllowSimplification() != aInsert.AllowSimplification() ||
      last->CopyBlobs() != aInsert.CopyBlobs())
    return false;
  // One parameter in either statement is enough to keep them apart, so the merged statement never
  // has to combine two sets.
  if (last->Parameters() != 0 || aInsert.Parameters() != 0) return false;
  // Values that may change from one evaluation to the next stay in the statement they were written
  // in.
  if (!last->FValueListList->IsDeterministic() || !aInsert.FValueListList->IsDeterministic())
    return false;
  // After the merge the rows of both statements are matched to the columns of the first. With (a,
  // b) in one and (b, a) in the other, the second statement's values would land in the wrong
  // columns.
  if (!TzbSqlNodeList::Identical(last->FInsertColumnList.get(), aInsert.FInsertColumnList.get()))
    return false;
  last->FValueListList->Merge(*aInsert.FValueListList);
  return true;
}

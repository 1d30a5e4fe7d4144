// The query builder: the trees built for queries, joins and data change, the
// merging of consecutive INSERT statements, and the stream round trip of
// what it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zbllException.h"
#include "platform/zbClasses.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlStackTestSupport.h"

namespace {

// A compiled batch; the text and tokens outlive the tree.
struct TBatch {
  explicit TBatch(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)),
        Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {}

  TzbSqlBlock& Block() {
    if (!Result.Parser->RootNode()) Result.Parser->Compile();
    return *Result.Parser->RootNode();
  }
  template <class T>
  T& Statement(int32_t aIndex) {
    auto* statement = dynamic_cast<T*>(Block().Statement(aIndex));
    if (!statement) throw EInvalidCast("statement of another class");
    return *statement;
  }
  std::string CompileError() {
    return zbSqlErrorText([&] { Result.Parser->Compile(); });
  }

  std::u16string Text;
  TzbSqlParseResult Result;
};

// The SELECT of a query expression that is one plain SELECT.
TzbSqlSELECT& SelectOf(const TzbSqlTableExp& aExp) {
  auto* select =
      aExp.FNonJoinTableExp
          ? aExp.FNonJoinTableExp->FNonJoinTableTerm->FNonJoinTablePrimary->FSelectSt.get()
          : nullptr;
  if (!select) throw EInvalidCast("no plain SELECT");
  return *select;
}

int64_t IntegerOf(const TzbSqlSimpleExpression* aExpression) {
  auto* factor = dynamic_cast<TzbSqlChildFac*>(aExpression ? aExpression->SingleFactor() : nullptr);
  auto* literal = factor ? dynamic_cast<TzbSqlIntegerLiteral*>(factor->Child()) : nullptr;
  return literal ? literal->FValue : -1;
}

// The row count of the INSERT at aIndex, -1 for another statement.
int32_t RowsOf(TzbSqlBlock& aBlock, int32_t aIndex) {
  auto* insert = dynamic_cast<TzbSqlINSERT*>(aBlock.Statement(aIndex));
  return insert && insert->FValueListList ? insert->FValueListList->Count() : -1;
}

TEST(SqlQueryBuilder, ConsecutiveConstantInsertsIntoOneTableMerge) {
  struct TCase {
    const char* Text;
    std::vector<int32_t> Rows;  // per statement; -1 for one that is no VALUES insert
  };
  const TCase cases[] = {
      {"INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b'); INSERT INTO t VALUES (3, "
       "NULL)",
       {3}},
      {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4); INSERT INTO t (a, b) VALUES (5, DEFAULT)", {3}},
      {"INSERT INTO db.t VALUES (1); INSERT INTO db.t VALUES (-2 * 3)", {2}},
      // Names compare as written, case and quotes included.
      {"INSERT INTO t VALUES (1); INSERT INTO T VALUES (2)", {1, 1}},
      {"INSERT INTO t VALUES (1); INSERT INTO \"t\" VALUES (2)", {1, 1}},
      {"INSERT INTO db1.t VALUES (1); INSERT INTO db2.t VALUES (2)", {1, 1}},
      {"INSERT INTO db1.t VALUES (1); INSERT INTO t VALUES (2)", {1, 1}},
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (?)", {1, 1}},
      {"INSERT INTO t VALUES (?); INSERT INTO t VALUES (1)", {1, 1}},
      {"INSERT INTO t DEFAULT VALUES; INSERT INTO t VALUES (1)", {-1, 1}},
      {"INSERT INTO t SELECT * FROM u; INSERT INTO t VALUES (1)", {-1, 1}},
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t (b) VALUES (2)", {1, 1}},
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t VALUES (2)", {1, 1}},
      // A value that may change between rows keeps its statement.
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (f(1))", {1, 1}},
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES ((SELECT a FROM u))", {1, 1}},
      // Statement options belong to each INSERT: different ones keep both.
      {"#I - INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", {1, 1}},
      {"INSERT INTO t VALUES (1); #B + INSERT INTO t VALUES (2)", {1, 1}},
      {"#S - INSERT INTO t VALUES (1); #S - INSERT INTO t VALUES (2)", {2}},
      // Only the statement just before counts.
      {"INSERT INTO t VALUES (1); SELECT * FROM t; INSERT INTO t VALUES (2)", {1, -1, 1}},
      // Inside BEGIN ... END nothing is merged.
      {"BEGIN INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); END; INSERT INTO t VALUES (3)",
       {-1, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TBatch batch(c.Text);
    TzbSqlBlock& block = batch.Block();
    ASSERT_EQ(block.StatementCount(), static_cast<int32_t>(c.Rows.size()));
    for (int32_t i = 0; i < block.StatementCount(); ++i)
      EXPECT_EQ(RowsOf(block, i), c.Rows[i]) << i;
  }
}

TEST(SqlQueryBuilder, MergedRowsBelongToTheStatementThatKeepsThem) {
  TBatch batch(
      "INSERT INTO t VALUES (1, 'x' || 'y'); INSERT INTO t VALUES (2, 'z'); "
      "INSERT INTO t VALUES (3, DEFAULT)");
  auto& insert = batch.Statement<TzbSqlINSERT>(0);
  ASSERT_EQ(insert.FValueListList->Count(), 3);
  EXPECT_EQ(insert.ToString(),
            "INSERT INTO t VALUES ( 1, 'x' || 'y'),\r\n( 2, 'z'),\r\n( 3, DEFAULT )");
  // Every node of the moved rows names the kept statement (the freed one
  // would be read after its end, which the sanitizer build reports).
  int32_t nodes = 0;
  insert.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (aNode == &insert) return;
        ++nodes;
        EXPECT_EQ(aNode->Owner(), &insert) << aNode->ClassName();
        EXPECT_TRUE(insert.IsParentTo(aNode)) << aNode->ClassName();
      },
      nullptr, true);
  EXPECT_GT(nodes, 10);
  EXPECT_EQ(insert.FValueListList->GetValueList(2)->Parent(), insert.FValueListList.get());
  EXPECT_TRUE(insert.FValueListList->GetValueList(2)->GetValueItem(1)->FDefault);
}

// A moved row takes its sub-queries along: they are the kept statement's
// nested statements from then on, reached by what it hands down to them.
TEST(SqlQueryBuilder, MergedRowsTakeTheirSubqueriesAlong) {
  TBatch batch(
      "INSERT INTO t VALUES ((1 IN (SELECT a FROM u)), 1); "
      "INSERT INTO t VALUES ((2 IN (SELECT a FROM v)), CAST('x' AS VARCHAR(2) COLLATE 'de' IGNORE "
      "WIDTH))");
  ASSERT_EQ(batch.Block().StatementCount(), 1);
  auto& insert = batch.Statement<TzbSqlINSERT>(0);
  ASSERT_EQ(insert.FValueListList->Count(), 2);
  std::vector<TzbSqlSELECT*> selects;
  insert.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* select = dynamic_cast<TzbSqlSELECT*>(aNode)) selects.push_back(select);
      },
      nullptr, true);
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(insert.Roots().size(), 2u);
  insert.SetUseIndexes(false);
  for (TzbSqlSELECT* select : selects) {
    EXPECT_EQ(select->Owner(), &insert);
    EXPECT_NE(std::find(insert.Roots().begin(), insert.Roots().end(), select), insert.Roots().end());
    EXPECT_FALSE(select->UseIndexes());
  }
  // The cast's compare flags lie outside what a walk of the tree reaches.
  auto* cast = dynamic_cast<TzbSqlFacFunc*>(
      insert.FValueListList->GetValueList(1)->GetValueItem(1)->FSimplex->SingleFactor());
  ASSERT_NE(cast, nullptr);
  ASSERT_NE(dynamic_cast<TzbSqlsfCast*>(cast->ScalarFunc())->CompareFlags(), nullptr);
  EXPECT_EQ(dynamic_cast<TzbSqlsfCast*>(cast->ScalarFunc())->CompareFlags()->Owner(), &insert);
}

TEST(SqlQueryBuilder, JoinsNestToTheLeft) {
  for (const char* text : {"a CROSS JOIN b LEFT JOIN c ON a.x = c.x",
                           "SELECT * FROM a CROSS JOIN b LEFT JOIN c ON a.x = c.x"}) {
    SCOPED_TRACE(text);
    TBatch batch(text);
    auto& statement = batch.Statement<TzbSqlTableExp>(0);
    const TzbSqlTableExp* exp = &statement;
    if (!statement.FJoinTableExp)
      exp = SelectOf(statement).FTableRefList->GetTableRef(0)->FTableExp.get();
    ASSERT_NE(exp, nullptr);
    const TzbSqlJoinTableExp* outer = exp->FJoinTableExp.get();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->FJoinType, jtLeftOuter);
    ASSERT_NE(outer->FCondExp, nullptr);
    EXPECT_EQ(outer->TableRef2()->TablenameStr(), "c");
    // The first operand wraps the join of a and b.
    const TzbSqlTableRef* left = outer->TableRef1();
    EXPECT_TRUE(left->TablenameStr().empty());
    ASSERT_NE(left->FTableExp, nullptr);
    const TzbSqlJoinTableExp* inner = left->FTableExp->FJoinTableExp.get();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Parent(), left->FTableExp.get());
    EXPECT_EQ(inner->FJoinType, jtCross);
    EXPECT_EQ(inner->TableRef1()->TablenameStr(), "a");
    EXPECT_EQ(inner->TableRef2()->TablenameStr(), "b");
    EXPECT_EQ(inner->FCondExp, nullptr);
  }
}

TEST(SqlQueryBuilder, JoinClauses) {
  struct TCase {
    const char* Join;
    TzbSqlJoinType Type;
    bool Natural;
    int32_t UsingCount;  // -1 without USING
    bool On;
  };
  const TCase cases[] = {
      {"a JOIN b", jtInner, false, -1, false},
      {"a INNER JOIN b ON a.k = b.k", jtInner, false, -1, true},
      {"a NATURAL LEFT OUTER JOIN b", jtLeftOuter, true, -1, false},
      {"a RIGHT JOIN b USING (k, \"l\")", jtRightOuter, false, 2, false},
      {"a FULL OUTER JOIN b ON a.k = b.k", jtFullOuter, false, -1, true},
      {"a CROSS JOIN (SELECT * FROM b) AS x", jtCross, false, -1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Join);
    TBatch batch(std::string("SELECT * FROM ") + c.Join);
    TzbSqlTableRef& from =
        *SelectOf(batch.Statement<TzbSqlTableExp>(0)).FTableRefList->GetTableRef(0);
    const TzbSqlJoinTableExp& join = *from.FTableExp->FJoinTableExp;
    EXPECT_EQ(join.FJoinType, c.Type);
    EXPECT_EQ(join.FNatural, c.Natural);
    EXPECT_EQ(join.FUsingList ? join.FUsingList->Count() : -1, c.UsingCount);
    EXPECT_EQ(join.FCondExp != nullptr, c.On);
    if (join.FUsingList) {
      EXPECT_TRUE(join.FUsingList->ReferencesFieldName("L"));
    }
  }
  // A derived operand keeps its alias.
  TBatch derived("SELECT * FROM a CROSS JOIN (SELECT * FROM b) AS x");
  const TzbSqlJoinTableExp& join = *SelectOf(derived.Statement<TzbSqlTableExp>(0))
                                        .FTableRefList->GetTableRef(0)
                                        ->FTableExp->FJoinTableExp;
  EXPECT_EQ(join.TableRef2()->AliasStr(), "x");
  EXPECT_NE(join.TableRef2()->FTableExp, nullptr);
}

TEST(SqlQueryBuilder, CorrelationNamesOfJoinsAndParenthesisedQueries) {
  // An alias after a table name is that table's; after USING or ON it
  // names the join.
  TBatch joined("SELECT * FROM a JOIN b USING (k) AS x (p, q)");
  TzbSqlTableRef& ref =
      *SelectOf(joined.Statement<TzbSqlTableExp>(0)).FTableRefList->GetTableRef(0);
  EXPECT_EQ(ref.AliasStr(), "x");
  ASSERT_NE(ref.FColumnList, nullptr);
  EXPECT_EQ(ref.FColumnList->Count(), 2);
  EXPECT_NE(ref.FTableExp->FJoinTableExp, nullptr);

  TBatch nested("SELECT * FROM (a CROSS JOIN b) y");
  TzbSqlTableRef& outer =
      *SelectOf(nested.Statement<TzbSqlTableExp>(0)).FTableRefList->GetTableRef(0);
  EXPECT_EQ(outer.AliasStr(), "y");
  ASSERT_NE(outer.FTableExp->FNestedTableExp, nullptr);
  EXPECT_NE(outer.FTableExp->FNestedTableExp->FJoinTableExp, nullptr);

  // A joined table with an alias as a statement of its own (or as the
  // source of an INSERT) is inside no table reference.
  for (const char* text : {"a JOIN b USING (k) x", "INSERT INTO t a JOIN b ON a.k = b.k AS x"}) {
    TBatch batch(text);
    EXPECT_TRUE(zbContains(batch.CompileError(), "Invalid class typecast")) << text;
    EXPECT_EQ(batch.Result.Parser->RootNode(), nullptr);
  }
  // The platform's invalid typecast, which reaches the client as a coded
  // error.
  std::exception_ptr failure;
  try {
    TBatch("a JOIN b USING (k) x").Block();
  } catch (const EInvalidCast&) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(zbConvertException(failure), 0u);
}

// A locale number beyond 32 bits wrapped into another locale.
TEST(SqlQueryBuilder, LocaleNumbersBeyondThirtyTwoBitsAreRefused) {
  EXPECT_EQ(TBatch("SELECT a FROM t ORDER BY a LOCALE 4294968327").CompileError(),
            "Number too large: 4294968327 at line 1, pos 35");
  EXPECT_EQ(TBatch("SELECT a FROM t ORDER BY a LOCALE 00000001031").CompileError(), "");
}

TEST(SqlQueryBuilder, TopValues) {
  TBatch both("SELECT TOP 10, 5 * FROM t");
  TzbSqlSELECT& select = SelectOf(both.Statement<TzbSqlTableExp>(0));
  EXPECT_EQ(IntegerOf(select.LimitIntExp()), 10);
  EXPECT_EQ(IntegerOf(select.LimitStartExp()), 5);
  EXPECT_EQ(select.FFixedLimitInt, -1);
  EXPECT_EQ(select.LimitIntFactor(), nullptr);
  EXPECT_FALSE(select.LimitPercent());

  // The start row survives the stream.
  TzbSqlBlock owner(nullptr);
  std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(zbSqlNodeBytes(select), &owner);
  auto& stored = dynamic_cast<TzbSqlSELECT&>(*reloaded);
  EXPECT_EQ(IntegerOf(stored.LimitIntExp()), 10);
  EXPECT_EQ(IntegerOf(stored.LimitStartExp()), 5);

  TBatch percent("SELECT TOP 10 PERCENT * FROM t");
  EXPECT_TRUE(SelectOf(percent.Statement<TzbSqlTableExp>(0)).LimitPercent());

  TBatch parameter("SELECT TOP ?, :n a FROM t WHERE b = ?");
  TzbSqlSELECT& parameterSelect = SelectOf(parameter.Statement<TzbSqlTableExp>(0));
  ASSERT_NE(parameterSelect.LimitIntFactor(), nullptr);
  ASSERT_NE(parameterSelect.LimitStartFactor(), nullptr);
  EXPECT_EQ(parameterSelect.LimitIntExp(), nullptr);
  // The parameters belong to the statement around the SELECT, numbered in
  // text order.
  EXPECT_EQ(parameterSelect.LimitIntFactor()->Parent(), parameterSelect.Parent());
  EXPECT_EQ(parameterSelect.LimitIntFactor()->ParmIndex(), 0);
  EXPECT_EQ(parameterSelect.LimitStartFactor()->ParmIndex(), 1);
  EXPECT_EQ(parameter.Block().ParmCount(), 3);
}

TEST(SqlQueryBuilder, OrderAndGroupItems) {
  TBatch positional("SELECT a, b FROM t ORDER BY 2 DESC NULLS LAST");
  TzbSqlOrderList& order = *SelectOf(positional.Statement<TzbSqlTableExp>(0)).FOrderList;
  ASSERT_EQ(order.Count(), 1);
  const TzbSqlOrderItem& item = *order.GetOrderItem(0);
  EXPECT_EQ(item.FIndex, 2);
  EXPECT_EQ(item.FColumn, nullptr);
  EXPECT_TRUE(item.FDescending);
  EXPECT_EQ(item.FNullBehaviour, nbBottom);
  EXPECT_EQ(item.ToString(), " 2 DESC NULLS LAST");

  // A position that is no column is refused with the text binding gives
  // it; one past 32 bits no longer wraps round to a column that exists.
  for (const char* position : {"0", "2147483648", "4294967297", "99999999999999999999"}) {
    TBatch batch(std::string("SELECT a, b FROM t ORDER BY ") + position);
    EXPECT_EQ(batch.CompileError(),
              std::string("Column index in ORDER BY out of range: ") + position);
  }
  TBatch largest("SELECT a FROM t ORDER BY 2147483647");
  EXPECT_EQ(SelectOf(largest.Statement<TzbSqlTableExp>(0)).FOrderList->GetOrderItem(0)->FIndex,
            2147483647);

  struct TCase {
    const char* Item;
    const char* Text;  // the item's ToString
    TzbNullBehaviour Nulls;
    std::string Collation;
  };
  const TCase cases[] = {
      {"a", "a", nbTop, ""},
      {"t.a ASC NULLS FIRST", "t.a", nbTop, ""},
      {"a NULLS ONLY", "a NULLS ONLY", nbFilterNonNull, ""},
      {"a DESC NO NULLS", "a DESC NO NULLS", nbFilterNull, ""},
      {"a COLLATE 'de' IGNORE CASE", "a IGNORE CASE", nbTop, "de"},
      {"a LOCALE 1033 IGNORE WIDTH USE STRING SORT IGNORE CASE DESC NULLS LAST",
       "a DESC LOCALE 1033 IGNORE CASE IGNORE WIDTH USE STRING SORT NULLS LAST", nbBottom, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Item);
    TBatch batch(std::string("SELECT a FROM t ORDER BY ") + c.Item);
    const TzbSqlOrderItem& orderItem =
        *SelectOf(batch.Statement<TzbSqlTableExp>(0)).FOrderList->GetOrderItem(0);
    EXPECT_EQ(orderItem.ToString(), c.Text);
    EXPECT_EQ(orderItem.FNullBehaviour, c.Nulls);
    EXPECT_EQ(orderItem.Collation.CollationNameStr(), c.Collation);
    // The compare flags exist exactly when COLLATE or LOCALE is given.
    EXPECT_EQ(orderItem.Collation.FCompareFlags != nullptr,
              std::string(c.Item).find("LOCALE") != std::string::npos || !c.Collation.empty());
  }

  TBatch group("SELECT a FROM t GROUP BY a, t.b LOCALE 1031 IGNORE KANA TYPE");
  TzbSqlGroupColumnList& columns = *SelectOf(group.Statement<TzbSqlTableExp>(0)).FGroupColumnList;
  ASSERT_EQ(columns.Count(), 2);
  EXPECT_EQ(columns.GetGroupColumn(1)->TableNameStr(), "t");
  EXPECT_EQ(columns.GetGroupColumn(1)->FieldNameStr(), "b");
  EXPECT_EQ(columns.GetGroupColumn(1)->Collation.FLocaleInt, 1031);
  EXPECT_TRUE(columns.GetGroupColumn(1)->Collation.FCompareFlags->FIgnoreKanaType);
  EXPECT_EQ(columns.GetGroupColumn(0)->Collation.FCompareFlags, nullptr);

  // A copy orders and groups by the same collation.
  TBatch collated("SELECT a FROM t GROUP BY a COLLATE 'de' ORDER BY a COLLATE 'de' DESC");
  TzbSqlSELECT& original = SelectOf(collated.Statement<TzbSqlTableExp>(0));
  std::unique_ptr<TzbSqlNode> copy = original.Clone(nullptr);
  auto& copied = dynamic_cast<TzbSqlSELECT&>(*copy);
  EXPECT_EQ(copied.FGroupColumnList->GetGroupColumn(0)->Collation.CollationNameStr(), "de");
  EXPECT_EQ(copied.FOrderList->GetOrderItem(0)->Collation.CollationNameStr(), "de");
  EXPECT_NE(copied.FOrderList->GetOrderItem(0)->Collation.FCompareFlags, nullptr);
  TBatch other("SELECT a FROM t GROUP BY a COLLATE 'fr' ORDER BY a COLLATE 'de' DESC");
  EXPECT_FALSE(SelectOf(other.Statement<TzbSqlTableExp>(0)).Equals(&original));
}

TEST(SqlQueryBuilder, SelectListIntoAndConditions) {
  TBatch batch(
      "SELECT DISTINCT *, a AS x, b > 1 y INTO db.r FROM t WHERE c = 1 GROUP BY a HAVING COUNT(*) "
      "> 1");
  TzbSqlSELECT& select = SelectOf(batch.Statement<TzbSqlTableExp>(0));
  EXPECT_TRUE(select.FDistinct);
  ASSERT_EQ(select.FSelectionList->Count(), 3);
  // "*": a column factor with a reference without names.
  auto* star = dynamic_cast<TzbSqlFacColumn*>(
      select.FSelectionList->GetSelection(0)->FSimpleExpression->SingleFactor());
  ASSERT_NE(star, nullptr);
  EXPECT_TRUE(star->FieldRef()->FieldNameStr().empty());
  // Any other item is a condition wrapped in one factor.
  const TzbSqlSelection& named = *select.FSelectionList->GetSelection(1);
  EXPECT_NE(dynamic_cast<TzbSqlFacCond*>(named.FSimpleExpression->SingleFactor()), nullptr);
  ASSERT_NE(named.FColumn, nullptr);
  EXPECT_EQ(named.FColumn->ColumnNameStr(), "x");
  EXPECT_EQ(select.FSelectionList->GetSelection(2)->FColumn->ColumnNameStr(), "y");
  EXPECT_EQ(select.TargetDatabasestr(), "db");
  EXPECT_EQ(select.TargetTablestr(), "r");
  EXPECT_NE(select.CondExpWhere(), nullptr);
  EXPECT_FALSE(select.FInWhere);
  EXPECT_NE(select.FCondExpHaving, nullptr);
  // The "*" item prints as nothing; the others as the parenthesised
  // conditions they are.
  EXPECT_EQ(zbSqlTrimmed(select.FSelectionList->GetSelection(0)->ToString()), "");
  EXPECT_EQ(batch.Statement<TzbSqlTableExp>(0).ToString(),
            "SELECT DISTINCT ,  ( a) AS x,  ( b > 1) AS y INTO db.r FROM t WHERE c = 1 GROUP BY a "
            "HAVING COUNT(*) > 1");
}

TEST(SqlQueryBuilder, SetOperations) {
  TBatch batch(
      "SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT c FROM v INTERSECT ALL SELECT d "
      "FROM w");
  auto& exp = batch.Statement<TzbSqlTableExp>(0);
  ASSERT_EQ(exp.SetTermCount(), 2);
  EXPECT_EQ(exp.GetSetTerm(0)->FSetOp, soUnion);
  EXPECT_TRUE(exp.GetSetTerm(0)->FAll);
  EXPECT_EQ(exp.GetSetTerm(1)->FSetOp, soExcept);
  EXPECT_FALSE(exp.GetSetTerm(1)->FAll);
  // INTERSECT binds to the term after EXCEPT.
  ASSERT_EQ(exp.GetSetTerm(1)->SetPrimariesCount(), 1);
  EXPECT_TRUE(exp.GetSetTerm(1)->GetSetPrimary(0)->FAll);
  EXPECT_EQ(exp.ToString(),
            "SELECT ( a) FROM t UNION  ALL SELECT ( b) FROM u EXCEPT SELECT ( c) FROM v INTERSECT  "
            "ALL SELECT ( d) FROM w");

  // Queries that differ only in their INTERSECT operands are different
  // queries; a copy is the same one.
  const char* const intersections[] = {
      "SELECT a FROM t", "SELECT a FROM t INTERSECT SELECT a FROM u",
      "SELECT a FROM t INTERSECT ALL SELECT a FROM u", "SELECT a FROM t INTERSECT SELECT a FROM v",
      "SELECT a FROM t INTERSECT SELECT a FROM u INTERSECT SELECT a FROM v"};
  for (const char* left : intersections) {
    for (const char* right : intersections) {
      TBatch a(left);
      TBatch b(right);
      EXPECT_EQ(a.Statement<TzbSqlTableExp>(0).Equals(&b.Statement<TzbSqlTableExp>(0)),
                left == right)
          << left << " / " << right;
    }
  }

  TBatch parenthesised("(SELECT a FROM t) UNION SELECT b FROM u");
  auto& term = *parenthesised.Statement<TzbSqlTableExp>(0).FNonJoinTableExp->FNonJoinTableTerm;
  EXPECT_NE(term.FNonJoinTablePrimary->FNonJoinTableExp, nullptr);
  EXPECT_EQ(parenthesised.Statement<TzbSqlTableExp>(0).SetTermCount(), 1);
}

TEST(SqlQueryBuilder, DataChangeStatements) {
  TBatch update("UPDATE db.t AS x SET t.a = 1, b = NULL, c = DEFAULT WHERE d > 1");
  auto& statement = update.Statement<TzbSqlUPDATE>(0);
  EXPECT_EQ(statement.TableRef()->DatabaseNameStr(), "db");
  EXPECT_EQ(statement.TableRef()->TablenameStr(), "t");
  EXPECT_EQ(statement.TableRef()->AliasStr(), "x");
  ASSERT_EQ(statement.FUpdateList->Count(), 3);
  const TzbSqlUpdateItem& a = *statement.FUpdateList->GetUpdateItem(0);
  EXPECT_EQ(a.ColumnNameStr(), "a");
  EXPECT_EQ(IntegerOf(a.FSimplex.get()), 1);
  const TzbSqlUpdateItem& b = *statement.FUpdateList->GetUpdateItem(1);
  EXPECT_TRUE(!b.FSimplex && !b.FDefault);
  EXPECT_TRUE(statement.FUpdateList->GetUpdateItem(2)->FDefault);
  EXPECT_NE(statement.FCondExpWhere, nullptr);
  EXPECT_EQ(statement.ToString(),
            "UPDATE  db.t AS x SET a =  1, b = NULL , c = DEFAULT  WHERE  d > 1");

  TBatch remove("DELETE FROM t; DELETE FROM u WHERE a = 1");
  EXPECT_EQ(remove.Statement<TzbSqlDELETE>(0).FCondExpWhere, nullptr);
  EXPECT_EQ(remove.Statement<TzbSqlDELETE>(0).ToString(), "DELETE FROM  t ");
  EXPECT_NE(remove.Statement<TzbSqlDELETE>(1).FCondExpWhere, nullptr);

  TBatch insert(
      "INSERT INTO t DEFAULT VALUES; INSERT INTO d.t (a, b) SELECT * FROM s; INSERT INTO t VALUES "
      "(NULL)");
  EXPECT_TRUE(insert.Statement<TzbSqlINSERT>(0).FDefaultValues);
  EXPECT_EQ(insert.Statement<TzbSqlINSERT>(0).ToString(), "INSERT INTO t DEFAULT VALUES ");
  auto& query = insert.Statement<TzbSqlINSERT>(1);
  EXPECT_EQ(query.DatabaseNameStr(), "d");
  ASSERT_NE(query.FInsertColumnList, nullptr);
  EXPECT_EQ(query.FInsertColumnList->Count(), 2);
  EXPECT_NE(query.FTableExp, nullptr);
  EXPECT_EQ(query.ToString(), "INSERT INTO d.t(a, b) SELECT * FROM s");
  const TzbSqlValueItem& null =
      *insert.Statement<TzbSqlINSERT>(2).FValueListList->GetValueList(0)->GetValueItem(0);
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(null.FDefault);
}

TEST(SqlQueryBuilder, ValueRowsAnswerTypesAndTheColumnsTheyUse) {
  TBatch insert("INSERT INTO t VALUES (1, DEFAULT, NULL), (2, u.b + 1, 3)");
  TzbSqlValueListList& rows = *insert.Statement<TzbSqlINSERT>(0).FValueListList;
  TzbSqlValueList& first = *rows.GetValueList(0);
  // DEFAULT and NULL have no type of their own; the column decides it.
  for (int32_t i : {1, 2}) {
    TzbSqlValueItem& item = *first.GetValueItem(i);
    EXPECT_EQ(zbSqlErrorText([&] { item.GetType(nullptr); }), "undefined") << i;
    EXPECT_EQ(item.GetSize(nullptr), 1) << i;
    EXPECT_EQ(item.GetDecimals(nullptr), 0) << i;
    EXPECT_FALSE(item.RefersTo("u", "b")) << i;
  }
  EXPECT_EQ(first.GetValueItem(0)->GetType(nullptr), first.GetValueItem(0)->FSimplex->GetType(nullptr));
  // A column used in any row is found from the row list, by either form.
  EXPECT_FALSE(first.RefersTo("u", "b"));
  EXPECT_TRUE(rows.GetValueList(1)->RefersTo("u", "b"));
  EXPECT_TRUE(rows.RefersTo("u", "b"));
  EXPECT_TRUE(rows.RefersTo("u"));
  EXPECT_FALSE(rows.RefersTo("u", "c"));
  EXPECT_FALSE(rows.RefersTo("v"));
  rows.Unbind();
  EXPECT_TRUE(rows.RefersTo("u", "b"));

  TBatch join("SELECT * FROM a JOIN b USING (C1, c2)");
  const TzbSqlUsingList& using_ = *SelectOf(join.Statement<TzbSqlTableExp>(0))
                                       .FTableRefList->GetTableRef(0)
                                       ->FTableExp->FJoinTableExp->FUsingList;
  EXPECT_TRUE(using_.RefersTo("whatever", "c1"));
  EXPECT_TRUE(using_.RefersTo("", "C2"));
  EXPECT_FALSE(using_.RefersTo("a", "c3"));
}

TEST(SqlQueryBuilder, TableFunctionsAndRoutineCalls) {
  TBatch batch("SELECT * FROM TABLE(db.f(1, 'a')) AS x, TABLE(g()) y");
  TzbSqlTableRefList& from = *SelectOf(batch.Statement<TzbSqlTableExp>(0)).FTableRefList;
  const TzbSqlTableRef& f = *from.GetTableRef(0);
  EXPECT_EQ(f.FuncNameStr(), "f");
  EXPECT_EQ(f.DatabaseNameStr(), "db");
  EXPECT_EQ(f.ParmCount(), 2);
  EXPECT_EQ(f.AliasStr(), "x");
  EXPECT_EQ(f.ToString(), " TABLE(db.f( 1, 'a') ) AS x");
  EXPECT_EQ(from.GetTableRef(1)->ParmCount(), 0);
  // Calls of different functions are different references.
  EXPECT_FALSE(from.GetTableRef(0)->Equals(from.GetTableRef(1)));

  TBatch call("SELECT a FROM t UNION TABLE(p(1))");
  auto& exp = call.Statement<TzbSqlTableExp>(0);
  ASSERT_EQ(exp.SetTermCount(), 1);
  auto* routine = dynamic_cast<TzbSqlExecStatement*>(
      exp.GetSetTerm(0)->FNonJoinTablePrimary->FExecStatement.get());
  ASSERT_NE(routine, nullptr);
  EXPECT_TRUE(routine->FFunctionCall);
  EXPECT_EQ(routine->Parent(), exp.GetSetTerm(0)->FNonJoinTablePrimary.get());
}

// Parse, compile, stream, reload: the reloaded tree equals the built one and
// prints the same text, and so does a copy.
TEST(SqlQueryBuilder, StatementsStreamAndReload) {
  const char* const corpus[] = {
      "SELECT * FROM t",
      "SELECT DISTINCT TOP 10, 5 a, b AS \"x y\", c + 1 z INTO db.r FROM db.t AS x (p, q), u "
      "WHERE a = 1 AND (b < 2 OR c IS NULL) GROUP BY a, x.b COLLATE 'de' IGNORE NONSPACE "
      "HAVING COUNT(*) > 1 ORDER BY a DESC NULLS LAST, 2 LOCALE 1033 IGNORE CASE, x.b NO NULLS",
      "SELECT TOP 3 PERCENT * FROM a CROSS JOIN b LEFT JOIN c ON a.x = c.x NATURAL FULL JOIN d "
      "RIGHT OUTER JOIN e USING (k, l)",
      "SELECT * FROM (SELECT a FROM t UNION ALL SELECT b FROM u) AS s, TABLE(f(1, 'a')) AS g",
      "SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.k = t.k) AND a IN (SELECT b FROM v) "
      "AND a > ALL (SELECT c FROM w) AND UNIQUE (SELECT d FROM x) AND a = (SELECT MAX(e) FROM y)",
      "SELECT a FROM t EXCEPT SELECT b FROM u INTERSECT ALL (SELECT c FROM v)",
      "SELECT a FROM t UNION ALL TABLE(db.p(1, 'x'))",
      "a CROSS JOIN b",
      "(SELECT a FROM t)",
      "INSERT INTO t DEFAULT VALUES",
      "INSERT INTO db.t (a, b) VALUES (1, 'x'), (DEFAULT, NULL), (-2.5, DATE '2020-01-02')",
      "INSERT INTO t SELECT a, b FROM u WHERE a > 1",
      "UPDATE t SET a = a + 1, b = NULL, c = DEFAULT WHERE d BETWEEN 1 AND 2",
      "UPDATE db.t AS x SET a = 'y'",
      "DELETE FROM t",
      "DELETE FROM db.t WHERE a LIKE 'x%' OR b NOT IN (1, 2)",
  };
  for (const char* text : corpus) {
    SCOPED_TRACE(text);
    TBatch batch(text);
    TzbSqlBlock& block = batch.Block();
    ASSERT_EQ(block.StatementCount(), 1);
    TzbSqlRootNode& statement = *block.Statement(0);
    TzbSqlBlock owner(nullptr);
    std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(zbSqlNodeBytes(statement), &owner);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->ClassType(), statement.ClassType());
    EXPECT_TRUE(reloaded->Equals(&statement));
    EXPECT_TRUE(statement.Equals(reloaded.get()));
    EXPECT_EQ(reloaded->ToString(), statement.ToString());
    // The reloaded tree streams to the same bytes.
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), zbSqlNodeBytes(statement));
    std::unique_ptr<TzbSqlNode> copy = statement.Clone(&owner);
    EXPECT_TRUE(copy->Equals(&statement));
    EXPECT_EQ(copy->ToString(), statement.ToString());
  }
}

// The statements built from the grammar's edge cases: what is stored reads
// back equal, copies equal the original, and damaged records are refused.
std::vector<std::pair<std::string, TzbBytes>> StoredGrammarCorpus() {
  std::vector<std::pair<std::string, TzbBytes>> records;
  for (const char* text : kSqlAcceptedTexts) {
    TBatch batch(text);
    TzbSqlBlock& block = batch.Block();
    for (int32_t i = 0; i < block.StatementCount(); ++i) {
      TzbSqlRootNode& statement = *block.Statement(i);
      // The queries and data changes; the other statements have tests of
      // their own (CREATE PROCEDURE does not even copy).
      if (!dynamic_cast<TzbSqlTableExp*>(&statement) && !dynamic_cast<TzbSqlINSERT*>(&statement) &&
          !dynamic_cast<TzbSqlUPDATE*>(&statement) && !dynamic_cast<TzbSqlDELETE*>(&statement))
        continue;
      SCOPED_TRACE(text);
      TzbSqlBlock owner(nullptr);
      std::unique_ptr<TzbSqlNode> copy = statement.Clone(&owner);
      EXPECT_TRUE(copy->Equals(&statement));
      EXPECT_TRUE(statement.Equals(copy.get()));
      EXPECT_EQ(copy->ToString(), statement.ToString());
      const TzbBytes bytes = zbSqlNodeBytes(statement);
      EXPECT_EQ(zbSqlNodeBytes(*copy), bytes);
      std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(bytes, &owner);
      EXPECT_TRUE(reloaded->Equals(&statement));
      EXPECT_TRUE(statement.Equals(reloaded.get()));
      EXPECT_EQ(reloaded->ToString(), statement.ToString());
      EXPECT_EQ(zbSqlNodeBytes(*reloaded), bytes);
      records.emplace_back(text, bytes);
    }
  }
  return records;
}

TEST(SqlQueryBuilder, GrammarCorpusCopiesAndStreams) {
  EXPECT_GT(StoredGrammarCorpus().size(), 20u);
}

TEST(SqlQueryBuilder, FlippedBytesAreRefusedOrReadIntoAUsableTree) {
  std::mt19937 random(4711);
  for (const auto& [text, bytes] : StoredGrammarCorpus()) {
    for (int round = 0; round < 40; ++round) {
      TzbBytes damaged = bytes;
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
        uint8_t& byte = damaged[random() % damaged.size()];
        byte = random() % 2 ? static_cast<uint8_t>(random()) : 0xFF;
      }
      TzbSqlBlock owner(nullptr);
      const std::string error = zbSqlErrorText([&] {
        std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(damaged, &owner);
        if (!node) return;
        std::unique_ptr<TzbSqlNode> copy = node->Clone(&owner);
        EXPECT_TRUE(copy->Equals(node.get())) << text;
        EXPECT_EQ(copy->ToString(), node->ToString()) << text;
      });
      // A class name damaged into an unknown one is named as such; one
      // damaged into a class that does not copy (CREATE PROCEDURE) says so.
      EXPECT_TRUE(error.empty() || error.rfind("Incompatible stream", 0) == 0 ||
                  zbContains(error, "is not registered with the PSM streaming system") ||
                  zbContains(error, "Method not implemented"))
          << text << ": " << error;
    }
  }
}

TEST(SqlQueryBuilder, DamagedStreamsAreRefused) {
  TBatch batch(
      "SELECT a, b FROM t AS x, (SELECT c FROM u) y WHERE a = 1 ORDER BY 1, b; "
      "INSERT INTO t (a) VALUES (1), (2); UPDATE t SET a = 1 WHERE b = 2");
  TzbSqlBlock& block = batch.Block();
  ASSERT_EQ(block.StatementCount(), 3);
  for (int32_t i = 0; i < block.StatementCount(); ++i) {
    const TzbBytes bytes = zbSqlNodeBytes(*block.Statement(i));
    // Every cut short of the whole record is a damaged stream.
    for (size_t length = 0; length < bytes.size(); ++length) {
      TzbSqlBlock owner(nullptr);
      const TzbBytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
      const std::string error = zbSqlErrorText([&] { zbSqlReadBytes(cut, &owner); });
      EXPECT_EQ(error.rfind("Incompatible stream", 0), 0u)
          << i << " cut at " << length << ": " << error;
    }
  }
  // A query expression or primary must have exactly one operand.
  for (const char* className : {"TzbSqlTableExp", "TzbSqlNonJoinTablePrimary"}) {
    TzbBytes empty;
    zbPutHeader(empty, className);
    for (int i = 0; i < 4; ++i) empty.push_back(0);
    TzbSqlBlock owner(nullptr);
    EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(empty, &owner); }).rfind("Incompatible stream", 0), 0u)
        << className;
  }
  // A column list holds column names only.
  TzbBytes names;
  zbPutHeader(names, "TzbSqlINSERT", 2);
  zbPutLString(names, "");
  zbPutLString(names, "t");
  names.push_back(0);  // no DEFAULT VALUES
  names.push_back(1);  // a column list
  zbPutHeader(names, "TzbSqlNodeList");
  zbPutInt(names, 1);
  zbPutHeader(names, "TzbSqlUsingItem");
  zbPutLString(names, "a");
  names.push_back(0);
  names.push_back(0);
  {
    TzbSqlBlock namesOwner(nullptr);
    EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(names, &namesOwner); }).rfind("Incompatible stream", 0), 0u);
  }
  // An INSERT without DEFAULT VALUES has exactly one source: rows or a query.
  {
    TBatch sources("INSERT INTO t VALUES (1); SELECT a FROM u");
    const TzbBytes rows = zbSqlNodeBytes(*sources.Statement<TzbSqlINSERT>(0).FValueListList);
    const TzbBytes query = zbSqlNodeBytes(sources.Statement<TzbSqlTableExp>(1));
    for (const bool both : {false, true}) {
      TzbBytes insert;
      zbPutHeader(insert, "TzbSqlINSERT", 2);
      zbPutLString(insert, "");
      zbPutLString(insert, "t");
      insert.push_back(0);  // no DEFAULT VALUES
      insert.push_back(0);  // no column list
      insert.push_back(both ? 1 : 0);
      if (both) insert.insert(insert.end(), query.begin(), query.end());
      insert.push_back(both ? 1 : 0);
      if (both) insert.insert(insert.end(), rows.begin(), rows.end());
      TzbSqlBlock insertOwner(nullptr);
      EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(insert, &insertOwner); })
                    .rfind("Incompatible stream", 0),
                0u)
          << both;
    }
  }
  // A child of the wrong class in a list is refused too.
  TzbBytes wrong;
  zbPutHeader(wrong, "TzbSqlTableRefList");
  zbPutInt(wrong, 1);
  zbPutHeader(wrong, "TzbSqlUsingItem");
  zbPutLString(wrong, "a");
  TzbSqlBlock owner(nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(wrong, &owner); }).rfind("Incompatible stream", 0),
            0u);
}

// The payload of an older SELECT: its second field is the literal TOP, and
// the record ends after ORDER BY (-101 records carry the TOP parameter and
// the fixed TOP, but no TOP expression).
TEST(SqlQueryBuilder, OlderSelectRecordsRead) {
  auto record = [](int32_t aFormat, bool aWithTail) {
    TzbBytes bytes;
    zbPutHeader(bytes, "TzbSqlSELECT", 2);
    bytes.push_back(1);  // DISTINCT
    zbPutInt(bytes, aFormat);
    zbPutInt(bytes, -1);
    bytes.push_back(0);  // PERCENT
    bytes.push_back(0);  // no select list
    zbPutLString(bytes, "");
    zbPutLString(bytes, "");
    zbPutHeader(bytes, "TzbSqlTableRefList");
    zbPutInt(bytes, 1);
    zbPutHeader(bytes, "TzbSqlTableRef");
    zbPutLString(bytes, "t");
    zbPutLString(bytes, "");
    bytes.push_back(0);
    bytes.push_back(0);
    zbPutLString(bytes, "");
    zbPutLString(bytes, "");
    zbPutInt(bytes, 0);
    for (int i = 0; i < 4; ++i) bytes.push_back(0);  // WHERE, GROUP BY, HAVING, ORDER BY
    if (aWithTail) {
      bytes.push_back(0);  // no TOP parameter
      zbPutInt(bytes, 4);
    }
    return bytes;
  };
  struct TCase {
    int32_t Format;
    bool WithTail;
    const char* Text;
  };
  for (const TCase& c : {TCase{7, false, "SELECT DISTINCT TOP 7 * FROM t"},
                         TCase{-100, false, "SELECT DISTINCT * FROM t"},
                         TCase{-101, true, "SELECT DISTINCT TOP 4 * FROM t"}}) {
    TzbSqlBlock owner(nullptr);
    std::unique_ptr<TzbSqlNode> select = zbSqlReadBytes(record(c.Format, c.WithTail), &owner);
    ASSERT_NE(select, nullptr) << c.Format;
    EXPECT_EQ(select->ToString(), c.Text);
  }
}

// The deepest nesting of queries the recogniser accepts builds too: the
// replay nests no deeper than the parse did.
TEST(SqlQueryBuilder, DeepestAcceptedQueryNestingBuilds) {
  struct TForm {
    const char* Open;
    const char* Inner;
    const char* Close;
    int Most;  // the levels the builder takes
  };
  const TForm forms[] = {
      {"SELECT * FROM t WHERE EXISTS (", "SELECT * FROM t", ")", TzbSQLParser::kMaxQueryNesting},
      {"SELECT * FROM (", "SELECT a FROM t", ") x", TzbSQLParser::kMaxQueryNesting},
      {"(", "SELECT a FROM t", ")", TzbSQLParser::kMaxQueryNesting},
      // A join a level and the innermost one, each nesting one deeper.
      {"SELECT * FROM a JOIN (", "b CROSS JOIN c", ") ON a.k = 1", TzbSQLParser::kMaxJoinNesting - 1},
  };
  const auto nested = [](const TForm& aForm, int aDepth) {
    std::string text = aForm.Inner;
    for (int i = 0; i < aDepth; ++i) text = aForm.Open + text + aForm.Close;
    return text;
  };
  // On the stack of a thread that runs clients' statements.
  zbStackTest::OnStatementThread([&] {
    for (const TForm& form : forms) {
      SCOPED_TRACE(form.Open);
      // The deepest nesting the limit admits is recognised and builds; one
      // level more is refused as nested too deeply.
      const std::string deepest = nested(form, form.Most);
      EXPECT_TRUE(zbSqlTryParse(deepest).Parsed);
      TBatch batch(deepest);
      EXPECT_EQ(batch.Block().StatementCount(), 1);
      const std::string beyond = zbSqlErrorText([&] { TBatch(nested(form, form.Most + 1)).Block(); });
      EXPECT_NE(beyond.find("Statement too deeply nested"), std::string::npos) << beyond;
    }
  });
}

}  // namespace

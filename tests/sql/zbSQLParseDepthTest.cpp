// Statement trees nested as deep as a client can make them: long chains of
// joins, set operations and operators, and nested queries. Every text ends in
// a tree or in an error with a clear text, never in a stack overflow, also on
// the stack of a worker thread, and what is stored reads back.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlStackTestSupport.h"

namespace {

// Runs aWork on a new thread with the stack the transports give the threads
// that run clients' statements, and hands back what it raised.
void OnWorkerThread(const std::function<void()>& aWork) { zbStackTest::OnStatementThread(aWork); }

std::string Repeat(const std::string& aText, int aCount) {
  std::string result;
  result.reserve(aText.size() * static_cast<size_t>(aCount));
  for (int i = 0; i < aCount; ++i) result += aText;
  return result;
}

// A text recognised and built into a batch, or the error that either raised.
struct TBuilt {
  explicit TBuilt(const std::string& aText) : Text(zbUtf8ToUtf16(aText)) {
    try {
      Result = zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation);
      Result.Parser->Compile();
    } catch (const EzbBaseException& e) {
      Code = e.GetErrorCode();
      Error = e.GetErrorString();
    } catch (const Exception& e) {
      Error = e.Message();
    }
  }
  TzbSqlBlock* Block() const { return Result.Parser ? Result.Parser->RootNode() : nullptr; }

  std::u16string Text;
  TzbSqlParseResult Result;
  uint32_t Code = 0;
  std::string Error;
};

}  // namespace

// What a worker does with a built statement: print, visit, search, set
// options on, copy, compare, store and load it. Answers the first coded
// error, 0 when all of it went through.
uint32_t PrintCopyStoreAndLoad(TzbSqlRootNode& aStatement, TzbSqlNode* aOwner) {
  try {
    EXPECT_FALSE(aStatement.ToString().empty());
    int32_t visited = 0;
    aStatement.Traverse([&](TzbSqlNode*, TObject*) { ++visited; }, nullptr, true);
    EXPECT_GT(visited, 0);
    EXPECT_FALSE(aStatement.RefersTo("no_such_table"));
    EXPECT_FALSE(aStatement.RefersTo2("no_such_table", "no_such_column"));
    aStatement.SetUseIndexes(false);
    aStatement.SetCopyBlobs(true);
    aStatement.QualifyColumns("q");
    std::unique_ptr<TzbSqlNode> copy = aStatement.Clone(aOwner);
    EXPECT_TRUE(aStatement.Equals(copy.get()));
    TzbSqlBlock owner(nullptr);
    std::unique_ptr<TzbSqlNode> loaded = zbSqlReadBytes(zbSqlNodeBytes(aStatement), &owner);
    EXPECT_TRUE(aStatement.Equals(loaded.get()));
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// A client may send any of these: each ends in a tree that every walk
// handles, or in an error with a clear text, and never in a stack overflow.
TEST(SqlDeepStatements, LongChainsEndInATreeOrAnError) {
  // Chains that the builder refuses, or the recogniser fails, are sent at
  // full length; lists that build are long enough that a walk recursing per
  // item would overflow, and short enough to build quickly.
  constexpr int kCount = 100000;
  constexpr int kList = 10000;
  struct Case {
    std::string Text;
    std::string Error;  // the start of the error text, empty for a tree
    uint32_t Code;      // of the error
  };
  const std::string tooDeep = "Statement too deeply nested: more than " +
                              std::to_string(TzbSQLParser::kMaxJoinNesting) +
                              " joins nest in one another";
  const std::string tooDeepParens = "Statement too deeply nested: more than " +
                                    std::to_string(TzbSQLParser::kMaxBracketNesting) +
                                    " parentheses nest in one another at line 1, pos ";
  // Every query nested in another opens a parenthesis: with both limits
  // alike, the parentheses' is the one a text passes first.
  static_assert(TzbSQLParser::kMaxQueryNesting == TzbSQLParser::kMaxBracketNesting);
  const std::string tooDeepQueries = tooDeepParens;
  const Case cases[] = {
      {"SELECT * FROM t1" + Repeat(" JOIN t2 ON a = b", kCount), tooDeep, zbErr::NotSupported},
      {"SELECT * FROM t1" + Repeat(" CROSS JOIN t2", kCount), tooDeep, zbErr::NotSupported},
      {"SELECT * FROM t1" + Repeat(" LEFT OUTER JOIN t2 USING (a)", kCount), tooDeep,
       zbErr::NotSupported},
      {"SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", kList), "", 0},
      {"SELECT a FROM t" + Repeat(" INTERSECT ALL SELECT a FROM t", kList), "", 0},
      {"SELECT * FROM t WHERE a = 1" + Repeat(" AND a = 1", kList), "", 0},
      {"SELECT * FROM t WHERE a = 1" + Repeat(" OR a = 1", kList), "", 0},
      {"SELECT a FROM t WHERE a = 1" + Repeat(" - 1", kList), "", 0},
      {"SELECT a FROM t WHERE a = -1" + Repeat(" * -1", kList), "", 0},
      {"SELECT " + Repeat("- ", kCount) + "1", "Syntax error", 0},
      {"SELECT " + Repeat("-(", kCount) + "1" + Repeat(")", kCount), tooDeepParens, zbErr::NotSupported},
      {"SELECT * FROM t WHERE a IN (" + Repeat("SELECT a FROM t WHERE a IN (", kCount) + "1" +
           Repeat(")", kCount + 1),
       tooDeepQueries, zbErr::NotSupported},
      {"SELECT * FROM " + Repeat("(SELECT * FROM ", kCount) + "t" + Repeat(") x", kCount), tooDeepQueries,
       zbErr::NotSupported},
      // Nesting without parentheses stops where the parse stack or the
      // thread's stack would not take more.
      {"SELECT " + Repeat("CASE WHEN a = 1 THEN ", kCount) + "1" + Repeat(" END", kCount) + " FROM t",
       "Statement too deeply nested at line 1", zbErr::NotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 60));
    OnWorkerThread([&] {
      TBuilt built(c.Text);
      if (!c.Error.empty()) {
        EXPECT_EQ(built.Error.substr(0, c.Error.size()), c.Error);
        EXPECT_EQ(built.Code, c.Code);
        EXPECT_EQ(built.Block(), nullptr);
        return;
      }
      ASSERT_EQ(built.Error, "");
      ASSERT_NE(built.Block(), nullptr);
      EXPECT_EQ(PrintCopyStoreAndLoad(*built.Block()->Statement(0), built.Block()), 0u);
    });
  }
}

// The deepest statements the builder takes are printed, copied, stored and
// loaded on a worker's stack; one join more is refused with a coded error.
// Nesting counts along a path, through the operands of other chains too.
TEST(SqlDeepStatements, JoinNestingAtTheLimitStoresAndLoads) {
  constexpr int kMax = TzbSQLParser::kMaxJoinNesting;
  constexpr int kHalf = kMax / 2;
  // Queries nested in the first operand of the longest chain, as deep as
  // the stored record of the whole still takes.
  const std::string deepest = "SELECT * FROM (" + Repeat("SELECT * FROM t WHERE EXISTS (", 20) +
                              "SELECT * FROM t" + Repeat(")", 20) + ") x" + Repeat(" CROSS JOIN t2", kMax);
  ASSERT_TRUE(zbSqlTryParse(deepest).Parsed);
  struct Case {
    std::string Text;
    bool Builds;
  };
  const Case cases[] = {
      {"SELECT * FROM t1" + Repeat(" JOIN t2 ON a = b", kMax), true},
      {"SELECT * FROM t1" + Repeat(" JOIN t2 ON a = b", kMax + 1), false},
      {"SELECT * FROM t1" + Repeat(" CROSS JOIN t2", kMax), true},
      {deepest, true},
      // A chain in the first operand of another, which grows after it.
      {"SELECT * FROM (SELECT * FROM t1" + Repeat(" JOIN t2 ON a = b", kHalf) + ") x" +
           Repeat(" JOIN t3 ON c = d", kMax - kHalf),
       true},
      {"SELECT * FROM (SELECT * FROM t1" + Repeat(" JOIN t2 ON a = b", kHalf + 1) + ") x" +
           Repeat(" JOIN t3 ON c = d", kMax - kHalf),
       false},
      // A chain in the last operand, and one in a join condition.
      {"SELECT * FROM t0" + Repeat(" JOIN t2 ON a = b", kHalf) + " JOIN (t1" +
           Repeat(" CROSS JOIN t2", kMax - kHalf) + ") ON a = b",
       false},
      {"SELECT * FROM t0" + Repeat(" JOIN t2 ON a = b", kHalf - 1) + " JOIN (t1" +
           Repeat(" CROSS JOIN t2", kMax - kHalf) + ") ON a = b",
       true},
      {"SELECT * FROM t0 JOIN t1 ON EXISTS (SELECT * FROM t1" + Repeat(" CROSS JOIN t2", kMax) + ")",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 60));
    OnWorkerThread([&] {
      TBuilt built(c.Text);
      if (!c.Builds) {
        EXPECT_EQ(built.Code, zbErr::NotSupported) << built.Error;
        EXPECT_NE(built.Error.find("Statement too deeply nested"), std::string::npos) << built.Error;
        EXPECT_EQ(built.Block(), nullptr);
        return;
      }
      ASSERT_EQ(built.Error, "");
      EXPECT_EQ(PrintCopyStoreAndLoad(*built.Block()->Statement(0), built.Block()), 0u);
    });
  }
}

// The writer refuses a record nested deeper than the reader takes, with the
// reader's coded error, so that no stored definition fails at every load;
// the deepest record the reader takes is written and read back.
TEST(SqlDeepStatements, WriterRefusesWhatTheReaderRefuses) {
  constexpr int kDepth = TzbSqlPSMReader::kMaxNodeDepth;
  OnWorkerThread([&] {
    TzbSqlBlock owner(nullptr);
    auto build = [&](int aDepth) {
      auto top = std::make_unique<TzbSqlNodeList>(&owner);
      TzbSqlNodeList* list = top.get();
      for (int i = 1; i < aDepth; ++i)
        list = static_cast<TzbSqlNodeList*>(list->Add(std::make_unique<TzbSqlNodeList>(list)));
      return top;
    };
    std::unique_ptr<TzbSqlNodeList> deepest = build(kDepth);
    TzbBytes bytes = zbSqlNodeBytes(*deepest);
    std::unique_ptr<TzbSqlNode> loaded = zbSqlReadBytes(bytes, &owner);
    EXPECT_TRUE(deepest->Equals(loaded.get()));

    std::unique_ptr<TzbSqlNodeList> tooDeep = build(kDepth + 1);
    TzbMemoryStream stream;
    TzbSqlPSMWriter writer(stream);
    try {
      writer.WriteNode(*tooDeep);
      ADD_FAILURE() << "written";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
      EXPECT_EQ(e.GetErrorString().rfind("Incompatible stream: node records nested deeper than " +
                                             std::to_string(kDepth) + " in the record of TzbSqlNodeList",
                                         0),
                0u)
          << e.GetErrorString();
    }
  });
}

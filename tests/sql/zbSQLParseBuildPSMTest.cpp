// The procedural statements as the tree builder builds them: their shapes,
// the round trip through the node stream, and the stored forms they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "sql/zbSQLParseInternal.h"
#include "sql/zbsqlPSM.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

// A compiled text; the text outlives tokens and tree.
struct TPsmBuilt {
  explicit TPsmBuilt(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)), Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {
    Block = Result.Parser->Compile();
  }
  TzbSqlRootNode* Statement(int32_t aIndex = 0) const { return Block->Statement(aIndex); }
  template <class T>
  T& As(int32_t aIndex = 0) const {
    auto* node = dynamic_cast<T*>(Statement(aIndex));
    if (!node) throw std::runtime_error("statement " + std::to_string(aIndex) + " is a " + Statement(aIndex)->ClassName());
    return *node;
  }

  std::u16string Text;
  TzbSqlParseResult Result;
  TzbSqlBlock* Block = nullptr;
};

// The batch written as one node record and read back.
std::unique_ptr<TzbSqlBlock> ReloadBlock(const TzbSqlBlock& aBlock) {
  std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(zbSqlNodeBytes(aBlock), nullptr);
  auto* block = dynamic_cast<TzbSqlBlock*>(node.get());
  if (!block) return nullptr;
  node.release();
  return std::unique_ptr<TzbSqlBlock>(block);
}

TEST(SqlPsmBuilder, CallAndRoutineInvocationNameTheirRoutine) {
  TPsmBuilt built("CALL db.p(); CALL \"q\"(); f(); db2.g()");
  struct TCase {
    const char* Database;
    const char* Routine;
    bool FunctionCall;
  };
  const TCase cases[] = {{"db", "p", false}, {"", "q", false}, {"", "f", true}, {"db2", "g", true}};
  ASSERT_EQ(built.Block->StatementCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto& call = built.As<TzbSqlExecStatement>(i);
    EXPECT_EQ(call.DatabaseNameStr(), cases[i].Database);
    EXPECT_EQ(call.ProcNameStr(), cases[i].Routine);
    EXPECT_EQ(call.FunctionCall, cases[i].FunctionCall);
    EXPECT_EQ(call.Parent(), built.Block);
  }
  EXPECT_EQ(built.Statement(0)->ToString(), "CALL db.p()");
}

}  // namespace

// The tree builder: procedural statements.
#include "sql/zbSQLParse.h"
#include "sql/zbSQLParseInternal.h"

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::ProceduralStatement(int32_t aCode, TzbSqlNode* aParent) {
  return StandIn(aCode, aParent);
}

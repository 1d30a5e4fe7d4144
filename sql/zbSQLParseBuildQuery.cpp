// The tree builder: queries and data change.
#include "sql/zbSQLParse.h"
#include "sql/zbSQLParseInternal.h"

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::QueryOrDataChangeStatement(int32_t aCode, TzbSqlNode* aParent) {
  return StandIn(aCode, aParent);
}

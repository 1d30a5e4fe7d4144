// The tree builder: definition statements and data types.
#include "sql/zbSQLParse.h"
#include "sql/zbSQLParseInternal.h"

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::DefinitionStatement(int32_t aCode, TzbSqlNode* aParent) {
  return StandIn(aCode, aParent);
}

#include "sql/expr/zbsqlScriptEngine.h"

#include <utility>

#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlMakerSlot.h"

namespace {

// Made on first use: other units install theirs while the program starts.
TzbMakerSlot<TzbSqlScriptEngineMaker>& Maker() {
  static TzbMakerSlot<TzbSqlScriptEngineMaker> sMaker;
  return sMaker;
}

}  // namespace

TzbSqlScriptEngineMaker zbSetSqlScriptEngineMaker(TzbSqlScriptEngineMaker aMaker) {
  return Maker().Swap(std::move(aMaker));
}

std::unique_ptr<TzbSqlScriptEngineIntf> zbNewSqlScriptEngine() {
  const TzbSqlScriptEngineMaker maker = Maker().Get();
  std::unique_ptr<TzbSqlScriptEngineIntf> engine = maker ? maker() : nullptr;
  if (!engine) throw EzbInternalSQLException("No script engine is installed");
  return engine;
}

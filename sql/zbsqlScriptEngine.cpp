/*
 * Keeps one replaceable, process-wide maker of script engines behind a mutex and calls it for each
 * new engine, throwing when none results.
 */
#include "sql/zbsqlScriptEngine.h"

#include <mutex>

#include "sql/zbSQLParse.h"

namespace {

std::mutex gMakerLock;

// Made on first use: other units install theirs while the program starts.
TzbSqlScriptEngineMaker& Maker() {
  static TzbSqlScriptEngineMaker sMaker;
  return sMaker;
}

}  // namespace

TzbSqlScriptEngineMaker zbSetSqlScriptEngineMaker(TzbSqlScriptEngineMaker aMaker) {
  std::lock_guard guard(gMakerLock);
  // After the swap aMaker holds the previous maker, which goes back to the caller.
  std::swap(Maker(), aMaker);
  return aMaker;
}

std::unique_ptr<TzbSqlScriptEngineIntf> zbNewSqlScriptEngine() {
  TzbSqlScriptEngineMaker maker;
  {
    // The maker is copied out so that it runs without the lock held.
    std::lock_guard guard(gMakerLock);
    maker = Maker();
  }
  std::unique_ptr<TzbSqlScriptEngineIntf> engine = maker ? maker() : nullptr;
  if (!engine) throw EzbInternalSQLException("No script engine is installed");
  return engine;
}

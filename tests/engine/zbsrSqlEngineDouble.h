#pragma once
// A stand-in SQL engine: its statements are server statements that record
// every call and answer what the test scripted (a code, an exception, a
// result cursor), so the statement envelope and the database's direct
// execution can be watched without the real SQL engine.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerStatement.h"
#include "engine/zbsrSqlEngineBase.h"

// What the statements of one fake engine do, and what they saw.
struct TFakeSqlScript {
  // The answer of each operation by name ("Alloc", "Prepare", "SetParams",
  // "Exec", "GetParams"); missing names answer 0.
  std::map<std::string, uint32_t> Codes;
  // Operations that raise an EzbServerEngineException with their code (or
  // 15000 when none is scripted) instead of answering.
  std::map<std::string, bool> Raises;
  // The cursor Exec hands back (nil: none); called before Exec's code applies.
  std::function<TzbAbstractCursor*(TzbAbstractDatabase*)> MakeCursor;
  // Run at every call with the operation's name, before it answers.
  std::function<void(const std::string&)> OnCall;

  // Every call in order: "Alloc", "Prepare", "SetParams", "Exec", "GetParams".
  std::vector<std::string> Calls;
  std::u16string LastQueryText;
  TzbStatementType LastStatementType = stQuery;
  TzbOpenMode LastOpenMode = omReadOnly;
  // The statement's direct-execution flag and the engine's executing count
  // as Exec saw them.
  bool ExecSawExecDirect = false;
  int32_t ExecSawExecuting = -1;
  int StatementsAlive = 0;

  uint32_t Answer(const std::string& aName) {
    Calls.push_back(aName);
    if (OnCall) OnCall(aName);
    const auto code = Codes.find(aName);
    const uint32_t result = code == Codes.end() ? 0u : code->second;
    const auto raise = Raises.find(aName);
    if (raise != Raises.end() && raise->second) throw EzbServerEngineException(result ? result : 15000u);
    return result;
  }
};

class TFakeSqlStatement : public TzbServerStatement {
  ZB_CLASS(TFakeSqlStatement, TzbServerStatement)

 public:
  TFakeSqlStatement(TzbSqlAbstractDatabase* aDatabase, uint32_t aTimeout, TFakeSqlScript& aScript)
      : TzbServerStatement(aDatabase, aTimeout), fScript(aScript) {
    ++fScript.StatementsAlive;
  }
  ~TFakeSqlStatement() override { --fScript.StatementsAlive; }

  uint32_t ssPrepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream*) override {
    fScript.LastStatementType = aStatementType;
    fScript.LastQueryText = aQueryText;
    return fScript.Answer("Prepare");
  }
  uint32_t ssExec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream*) override {
    fScript.LastOpenMode = aOpenMode;
    fScript.ExecSawExecDirect = ExecDirect();
    if (auto* engine = dynamic_cast<TzbServerEngine*>(GetServerEngine()))
      fScript.ExecSawExecuting = engine->seExecutingStatements.load();
    if (fScript.MakeCursor) aCursor = fScript.MakeCursor(Database());
    return fScript.Answer("Exec");
  }
  uint32_t ssSetParams(const TzbSqlParamList&, TStream*) override { return fScript.Answer("SetParams"); }
  uint32_t ssGetParams(TzbSqlParamList&, TStream*) override { return fScript.Answer("GetParams"); }

 private:
  TFakeSqlScript& fScript;
};

class TFakeSqlEngine : public TzbBaseSqlEngine {
  ZB_CLASS(TFakeSqlEngine, TzbBaseSqlEngine)

 public:
  TFakeSqlEngine() : TzbBaseSqlEngine(nullptr) {}

  void PrepareShutdown() override { ++ShutdownCalls; }
  // A fake statement on aDatabase; with a scripted "Alloc" code it is still
  // made, so the caller has to free it.
  uint32_t StatementAlloc(TzbAbstractDatabase* aDatabase, TzbAbstractStatement*& aStatement,
                          uint32_t aTimeout) override {
    aStatement = zbCreateServerObject<TFakeSqlStatement>(static_cast<TzbSqlAbstractDatabase*>(aDatabase), aTimeout,
                                                         Script);
    return Script.Answer("Alloc");
  }

  TFakeSqlScript Script;
  int ShutdownCalls = 0;
};

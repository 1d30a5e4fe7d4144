#pragma once
// TzbSQLScriptHost: the script engine of scripted SQL functions (scripts see
// it as "TzbSQLScriptEngine"). It imports what the server script engine
// imports, then the engine types, the stored-module nodes, the scripted
// function classes and the dataset unit a second time (now that the engine
// types are known, that unit's lock, batch-read, parameter and class-list
// members take); it declares the script variable "RegisteredSQLFunctions".
//
// The unit installs the SQL engine's script engine maker when it starts:
// every scripted function node and resolver of sql/ gets one host of its
// own through TzbSqlScriptEngineIntf. A host is used by one thread at a
// time; the node that owns it serialises its calls, and the host adds no
// lock of its own.

#include <memory>

#include "sql/expr/zbsqlScriptEngine.h"
#include "bindings/zbsscrServerScriptingEngine.h"

class TzbSQLFunctionInfos;

class TzbSQLScriptHost : public TzbServerScriptEngine {
  ZB_CLASS(TzbSQLScriptHost, TzbServerScriptEngine)

 public:
  using TzbServerScriptEngine::TzbServerScriptEngine;

  // The list bound to "RegisteredSQLFunctions"; not owned, may be nil.
  TzbSQLFunctionInfos* Functions() const noexcept { return fFunctions; }
  void SetFunctions(TzbSQLFunctionInfos* aValue) noexcept { fFunctions = aValue; }

  void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) override;
  void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) override;
  void AddVariables(TzbScript& aScript) override;
  void InitVariables(TzbScript& aScript) override;

 private:
  TzbSQLFunctionInfos* fFunctions = nullptr;  // linked
};

// The units this host imports from: the server script engine's and its own.
TzbBindingCatalogue zbSQLScriptHostUnits() noexcept;

// A new host behind the SQL engine's script engine interface.
std::unique_ptr<TzbSqlScriptEngineIntf> zbNewSQLScriptHost();

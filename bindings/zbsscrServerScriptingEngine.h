#pragma once
// TzbServerScriptEngine: the script engine with the server's own bindings
// (those that exist of the server engine, the dataset components and the
// backup controller), the script variable "ServerEngine" and three events
// through which its owner adds variables of its own. FreeVariables, and so
// OnFreeVariable, runs after every execution, also one that raised.

#include <functional>

#include "bindings/zbscrBaseScriptingEngine.h"

class TzbServerEngine;

// Called with the script component being compiled or run.
using TzbScriptEngineVariableEvent = std::function<void(TzbScript& aPSScript)>;

class TzbServerScriptEngine : public TzbPascalScriptEngine {
  ZB_CLASS(TzbServerScriptEngine, TzbPascalScriptEngine)

 public:
  using TzbPascalScriptEngine::TzbPascalScriptEngine;

  // Not owned; may be nil.
  TzbServerEngine* ServerEngine() const noexcept { return fServerEngine; }
  void SetServerEngine(TzbServerEngine* aValue);
  const TzbScriptEngineVariableEvent& OnAddVariable() const noexcept { return fOnAddVariable; }
  void SetOnAddVariable(TzbScriptEngineVariableEvent aValue) { fOnAddVariable = std::move(aValue); }
  const TzbScriptEngineVariableEvent& OnInitVariable() const noexcept { return fOnInitVariable; }
  void SetOnInitVariable(TzbScriptEngineVariableEvent aValue) { fOnInitVariable = std::move(aValue); }
  const TzbScriptEngineVariableEvent& OnFreeVariable() const noexcept { return fOnFreeVariable; }
  void SetOnFreeVariable(TzbScriptEngineVariableEvent aValue) { fOnFreeVariable = std::move(aValue); }

  void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) override;
  void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) override;
  void AddVariables(TzbScript& aScript) override;
  void InitVariables(TzbScript& aScript) override;
  void FreeVariables(TzbScript& aScript) override;

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbServerEngine* fServerEngine = nullptr;  // linked
  TzbScriptEngineVariableEvent fOnAddVariable;
  TzbScriptEngineVariableEvent fOnInitVariable;
  TzbScriptEngineVariableEvent fOnFreeVariable;
};

/*
 * Extends the general script engine with the server's binding units, the script variable
 * ServerEngine and the owner's variable events. Every override runs the inherited step first; the
 * variable steps fire their event last, so in AddVariables and InitVariables a handler finds
 * ServerEngine already in place. The engine pointer is set by SetServerEngine, cleared by
 * zbcNotification and handed to the script by InitVariables.
 */
#include "bindings/zbsscrServerScriptingEngine.h"

#include "engine/zbsrServerEngine.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"

namespace {

// The server engine's imports beyond the general engine's, in its order.
template <class T>
std::span<const T> ScriptingEngineBeyond(std::span<const T> aAll, std::span<const T> aInherited) {
  return aAll.subspan(std::min(aInherited.size(), aAll.size()));
}

}  // namespace

void TzbServerScriptEngine::SetServerEngine(TzbServerEngine* aValue) {
  // Setting the same engine again leaves its link alone. Otherwise the old link is cut before the
  // new one is made, so at most one engine is linked through this field.
  if (aValue == fServerEngine) return;
  if (fServerEngine) zbcUnlinkComponent(fServerEngine);
  fServerEngine = aValue;
  if (fServerEngine) zbcLinkComponent(fServerEngine);
}

void TzbServerScriptEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbPascalScriptEngine::zbcNotification(aSender, aOp, aParam);
  // Without this a later InitVariables would bind a destroyed engine. The test for aSender keeps a
  // notification without a sender from matching a nil field.
  if (aOp == zbnoDestroying && aSender && aSender == fServerEngine) fServerEngine = nullptr;
}

void TzbServerScriptEngine::CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) {
  TzbPascalScriptEngine::CompImport(aSender, aCompiler);
  const TzbBindingHost own{kzbHostServerScriptEngine.Name,
                           ScriptingEngineBeyond(kzbHostServerScriptEngine.Compile, kzbHostPascalScriptEngine.Compile), {}};
  zbBindingCompImport(own, zbServerScriptEngineUnits(), aCompiler);
}

void TzbServerScriptEngine::ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
  TzbPascalScriptEngine::ExecImport(aSender, aExec, aImporter);
  const TzbBindingHost own{kzbHostServerScriptEngine.Name, {},
                           ScriptingEngineBeyond(kzbHostServerScriptEngine.Run, kzbHostPascalScriptEngine.Run)};
  zbBindingExecImport(own, zbServerScriptEngineUnits(), aExec, aImporter);
}

void TzbServerScriptEngine::AddVariables(TzbScript& aScript) {
  TzbPascalScriptEngine::AddVariables(aScript);
  aScript.AddRegisteredVariable("ServerEngine", "TzbServerEngine");
  if (fOnAddVariable) fOnAddVariable(aScript);
}

void TzbServerScriptEngine::InitVariables(TzbScript& aScript) {
  TzbPascalScriptEngine::InitVariables(aScript);
  aScript.SetVarToInstance("ServerEngine", fServerEngine);
  if (fOnInitVariable) fOnInitVariable(aScript);
}

void TzbServerScriptEngine::FreeVariables(TzbScript& aScript) {
  TzbPascalScriptEngine::FreeVariables(aScript);
  if (fOnFreeVariable) fOnFreeVariable(aScript);
}

/*
 * Puts a script host behind the SQL engine's script interface and adds this host's own imports and
 * script variable to those of the server script engine. The adapter class passes the loader's
 * calls to the TzbSQLScriptHost it owns and keeps the compiled flag and the last error text
 * between them: SetScript clears both, Compile sets them, and BindGlobal and Run raise unless a
 * compile succeeded. Each override of the host runs the inherited step first and then adds its own
 * part. A static object hands the factory to the SQL engine during static initialisation, before
 * any host exists.
 */
#include "bindings/zbsqlScriptHost.h"

#include <algorithm>
#include <vector>

#include "foundation/zbllException.h"
#include "platform/zbStringList.h"
#include "sql/expr/zbsqlFunctionsScript.h"
#include "bindings/uPSI_zbsdTypes.h"
#include "bindings/uPSI_zbsqlFunctionsScript.h"
#include "bindings/uPSI_zbsqlPSM.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"

namespace {

// The host's imports beyond the server script engine's, in its order.
template <class T>
std::span<const T> Beyond(std::span<const T> aAll, std::span<const T> aInherited) {
  // The cut goes by count, so aAll has to begin with the inherited entries: with 12 inherited of
  // 15 the last 3 remain. The min keeps the offset inside the span, as subspan requires, and gives
  // an empty span when the inherited list is the longer one.
  return aAll.subspan(std::min(aInherited.size(), aAll.size()));
}

// The compiler's messages on one line.
std::string OneLine(std::string aText) {
  std::replace(aText.begin(), aText.end(), '\r', ' ');
  std::replace(aText.begin(), aText.end(), '\n', ' ');
  const size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  aText.erase(0, first);
  aText.erase(aText.find_last_not_of(' ') + 1);
  std::string out;
  // A blank is skipped when the last character kept is a blank too, so a line break of two
  // characters, by now two blanks, leaves one.
  for (char c : aText)
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  return out;
}

// One host as the SQL engine's loader drives it.
class TzbSQLScriptHostEngine : public TzbSqlScriptEngineIntf {
 public:
  TzbSQLScriptHostEngine() : fHost(new TzbSQLScriptHost(nullptr)) {}
  ~TzbSQLScriptHostEngine() override { fHost->Free(); }

  void SetScript(const std::string& aText) override {
    TStringList lines;
    lines.SetText(aText);
    fHost->SetScript(lines);
    fCompiled = false;
    fError.clear();
  }
  bool Compile() override {
    fError.clear();
    try {
      fCompiled = fHost->Compile();
    } catch (const Exception& e) {
      fCompiled = false;
      fError = OneLine(e.Message());
    }
    // A compile can fail without raising, or raise a message that is all blanks. Either way the
    // loader gets a text, so a failed compile never reports an empty error.
    if (!fCompiled && fError.empty()) fError = "The script does not load";
    if (fCompiled) fHost->InitVariables(*fHost->PSEngine());
    return fCompiled;
  }
  std::string CompileError() const override { return fError; }
  void BindGlobal(const std::string& aName, const std::string& /*aClassName*/, TObject* aObject) override {
    // The list is also kept in the host, so that a later compile, which calls InitVariables, binds
    // the same list again. An object of another type is stored as nil by the cast.
    if (aName == zbRegisteredSQLFunctionsName) fHost->SetFunctions(dynamic_cast<TzbSQLFunctionInfos*>(aObject));
    if (!fCompiled || !fHost->PSEngine()->SetVarToInstance(aName, aObject))
      throw Exception("The script has no variable \"" + aName + "\"");
  }
  Variant Run(const std::string& aName, const std::vector<Variant>& aArgs) override {
    if (!fCompiled) throw Exception("The script is not compiled");
    return fHost->PSEngine()->CallFunction(aName, aArgs);
  }
  // Scripts of this system load no external libraries.
  void UnloadLibraries() override {}

 private:
  TzbSQLScriptHost* fHost;
  bool fCompiled = false;
  std::string fError;
};

struct TSQLScriptHostUnit {
  TSQLScriptHostUnit() { zbSetSqlScriptEngineMaker(&zbNewSQLScriptHost); }
};
const TSQLScriptHostUnit gSQLScriptHostUnit;

}  // namespace

void TzbSQLScriptHost::CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) {
  TzbServerScriptEngine::CompImport(aSender, aCompiler);
  const TzbBindingHost own{kzbHostSQLScriptEngine.Name,
                           Beyond(kzbHostSQLScriptEngine.Compile, kzbHostServerScriptEngine.Compile), {}};
  zbBindingCompImport(own, zbSQLScriptHostUnits(), aCompiler);
}

void TzbSQLScriptHost::ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
  TzbServerScriptEngine::ExecImport(aSender, aExec, aImporter);
  const TzbBindingHost own{kzbHostSQLScriptEngine.Name, {},
                           Beyond(kzbHostSQLScriptEngine.Run, kzbHostServerScriptEngine.Run)};
  zbBindingExecImport(own, zbSQLScriptHostUnits(), aExec, aImporter);
}

void TzbSQLScriptHost::AddVariables(TzbScript& aScript) {
  TzbServerScriptEngine::AddVariables(aScript);
  aScript.AddRegisteredVariable(zbRegisteredSQLFunctionsName, "TzbSQLFunctionInfos");
}

void TzbSQLScriptHost::InitVariables(TzbScript& aScript) {
  TzbServerScriptEngine::InitVariables(aScript);
  aScript.SetVarToInstance(zbRegisteredSQLFunctionsName, fFunctions);
}

TzbBindingCatalogue zbSQLScriptHostUnits() noexcept {
  // Built once, on the first call. The returned catalogue views this vector, so it has to be
  // static and must not change afterwards.
  static const std::vector<const TzbBindingUnit*> kUnits = [] {
    TzbBindingCatalogue base = zbServerScriptEngineUnits();
    std::vector<const TzbBindingUnit*> all(base.begin(), base.end());
    all.push_back(&kuPSI_zbsdTypesUnit);
    all.push_back(&kuPSI_zbsqlPSMUnit);
    all.push_back(&kuPSI_zbsqlFunctionsScriptUnit);
    // The dataset unit, which the host imports a second time (its import
    // list names it), joins here unless the server engine's units hold it.
    return all;
  }();
  return kUnits;
}

std::unique_ptr<TzbSqlScriptEngineIntf> zbNewSQLScriptHost() { return std::make_unique<TzbSQLScriptHostEngine>(); }

#pragma once
// TzbScript: the script component a host drives. It holds the program text,
// a compiler, a run-time class importer and an executor:
//
//   SetScript ──> Compile ──> Execute / CallFunction ...
//                 │ clears the compiler, makes a fresh importer, clears the executor
//                 │ OnExecImport(executor, importer)   run-time registrations
//                 │ OnCompImport(compiler)             declarations
//                 │ OnCompile                          AddRegisteredVariable, AddFunction
//                 │ compile (OnUnknownUnit for "uses" no import supplies)
//                 └ load: a member or routine declared but never registered fails it
//
// Nothing carries over from one compile to the next. The standard binding
// of TObject and Exception (zbScriptDeclareBaseClasses) comes first, so
// that "on E: Exception do E.Message" works in every host.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/zbscrBridge.h"
#include "script/zbscrCompiler.h"
#include "script/zbscrExec.h"

class TzbScript {
 public:
  using TzbCompImportEvent = std::function<void(TzbScript& aSender, TzbScriptCompiler& aCompiler)>;
  using TzbExecImportEvent =
      std::function<void(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter)>;
  using TzbScriptEvent = std::function<void(TzbScript& aSender)>;

  TzbScript();
  ~TzbScript();
  TzbScript(const TzbScript&) = delete;
  TzbScript& operator=(const TzbScript&) = delete;

  const std::string& Script() const noexcept { return fScript; }
  void SetScript(std::string aText) { fScript = std::move(aText); }

  const TzbCompImportEvent& OnCompImport() const noexcept { return fOnCompImport; }
  const TzbExecImportEvent& OnExecImport() const noexcept { return fOnExecImport; }
  const TzbScriptEvent& OnCompile() const noexcept { return fOnCompile; }
  const TzbScriptEvent& OnAfterExecute() const noexcept { return fOnAfterExecute; }
  const TzbScriptCompiler::TzbUnitHandler& OnUnknownUnit() const noexcept { return fOnUnknownUnit; }
  void SetOnCompImport(TzbCompImportEvent aEvent) { fOnCompImport = std::move(aEvent); }
  void SetOnExecImport(TzbExecImportEvent aEvent) { fOnExecImport = std::move(aEvent); }
  void SetOnCompile(TzbScriptEvent aEvent) { fOnCompile = std::move(aEvent); }
  void SetOnAfterExecute(TzbScriptEvent aEvent) { fOnAfterExecute = std::move(aEvent); }
  void SetOnUnknownUnit(TzbScriptCompiler::TzbUnitHandler aHandler) { fOnUnknownUnit = std::move(aHandler); }

  // False when the text does not compile (compiler messages) or does not
  // load (the executor's error).
  bool Compile();
  // Runs the compiled program; false with the executor's error set.
  bool Execute();
  // Runs a function or procedure of the compiled program; its result
  // (Unassigned for a procedure). A script error raises, with its text.
  Variant CallFunction(const std::string& aName, const std::vector<Variant>& aArgs);

  size_t CompilerMessageCount() const { return fCompiler->Messages().size(); }
  std::string CompilerErrorToStr(size_t aIndex) const;
  uint32_t CompilerMessageRow(size_t aIndex) const;
  uint32_t CompilerMessageCol(size_t aIndex) const;

  const std::string& ExecErrorToString() const noexcept { return fExec->ErrorText(); }
  uint32_t ExecErrorRow() const noexcept { return fExec->ErrorRow(); }
  uint32_t ExecErrorCol() const noexcept { return fExec->ErrorCol(); }

  // From OnCompile: a host variable of a type the compiler knows.
  bool AddRegisteredVariable(const std::string& aName, const std::string& aTypeName);
  // From OnCompile: a native routine under its declaration text (the
  // routine is anything zbScriptRoutine takes).
  template <class F>
  bool AddFunction(F aRoutine, const std::string& aDeclaration) {
    return AddEntry(zbScriptRoutine(std::move(aRoutine)), aDeclaration);
  }
  bool AddEntry(TzbScriptEntry aEntry, const std::string& aDeclaration);
  // After Compile: binds a host variable of a class type to an object.
  bool SetVarToInstance(const std::string& aName, TObject* aObject);

  TzbScriptCompiler& Compiler() noexcept { return *fCompiler; }
  TzbScriptExec& Exec() noexcept { return *fExec; }

 private:
  std::string fScript;
  std::unique_ptr<TzbScriptCompiler> fCompiler;
  std::unique_ptr<TzbScriptClassImporter> fImporter;
  std::unique_ptr<TzbScriptExec> fExec;
  TzbCompImportEvent fOnCompImport;
  TzbExecImportEvent fOnExecImport;
  TzbScriptEvent fOnCompile;
  TzbScriptEvent fOnAfterExecute;
  TzbScriptCompiler::TzbUnitHandler fOnUnknownUnit;
};

#include "script/zbscrScript.h"

TzbScript::TzbScript()
    : fCompiler(std::make_unique<TzbScriptCompiler>()),
      fImporter(std::make_unique<TzbScriptClassImporter>()),
      fExec(std::make_unique<TzbScriptExec>()) {}

// The executor goes first: events still held by native objects then find
// nothing to run.
TzbScript::~TzbScript() { fExec.reset(); }

bool TzbScript::Compile() {
  fExec->Clear();
  fCompiler->Clear();
  fImporter = std::make_unique<TzbScriptClassImporter>();
  zbScriptRegisterBaseClasses(*fImporter);
  if (fOnExecImport) fOnExecImport(*this, *fExec, *fImporter);
  zbScriptDeclareBaseClasses(*fCompiler);
  fCompiler->SetOnUnknownUnit(fOnUnknownUnit);
  if (fOnCompImport) fOnCompImport(*this, *fCompiler);
  if (fOnCompile) fOnCompile(*this);
  if (!fCompiler->Compile(fScript)) return false;
  return fExec->LoadProgram(*fCompiler->Program(), *fImporter, fCompiler->HostVariables());
}

bool TzbScript::Execute() {
  bool ok = fExec->Run();
  if (fOnAfterExecute) fOnAfterExecute(*this);
  return ok;
}

Variant TzbScript::CallFunction(const std::string& aName, const std::vector<Variant>& aArgs) {
  return fExec->CallRoutine(aName, aArgs);
}

std::string TzbScript::CompilerErrorToStr(size_t aIndex) const {
  const auto& m = fCompiler->Messages();
  return aIndex < m.size() ? m[aIndex].Text : std::string();
}

uint32_t TzbScript::CompilerMessageRow(size_t aIndex) const {
  const auto& m = fCompiler->Messages();
  return aIndex < m.size() ? m[aIndex].Row : 0;
}

uint32_t TzbScript::CompilerMessageCol(size_t aIndex) const {
  const auto& m = fCompiler->Messages();
  return aIndex < m.size() ? m[aIndex].Col : 0;
}

bool TzbScript::AddRegisteredVariable(const std::string& aName, const std::string& aTypeName) {
  return fCompiler->AddRegisteredVariable(aName, aTypeName) != nullptr;
}

bool TzbScript::AddEntry(TzbScriptEntry aEntry, const std::string& aDeclaration) {
  TzbScriptRoutine* r = fCompiler->AddDelphiFunction(aDeclaration);
  if (!r) return false;
  fExec->RegisterDelphiFunction(std::move(aEntry), r->Name);
  return true;
}

bool TzbScript::SetVarToInstance(const std::string& aName, TObject* aObject) {
  return fExec->SetVarToInstance(aName, aObject);
}

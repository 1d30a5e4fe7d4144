#pragma once
// TzbPascalScriptEngine: compiles and runs one script program with the
// component framework's bindings, command parameters ("CmdParams"), an
// optional output cache ("Output") and the routines GetTickCount,
// ServerDecode and Raise.
//
//   Script, Params, Output ──> Process ──> DoProcess: DoCompile, InitVariables,
//                                          execute, FreeVariables; the output
//                                          cache is flushed once at the end
//   or Compile once, then PSEngine()->CallFunction(...) many times
//
// Errors: with an output cache, compile and run errors become lines in the
// cache (the message, the program line trimmed, a caret under the column)
// and Process answers false; without one they are raised as plain
// exceptions, which Process keeps in ErrorMessage and logs.
//
// "uses Name" for a unit no import supplies loads "scripts/Name.zbscript"
// under the current directory; only identifier names reach the file system,
// and the file must resolve to a place inside that folder (a link leading
// out of it is refused). A byte-order mark selects the file's encoding,
// otherwise it is read in the ANSI code page.
//
// Not for concurrent use: each user owns its engine. Engines share nothing.

#include <memory>
#include <string>

#include "foundation/zbllComponent.h"
#include "script/zbscrBinding.h"
#include "script/zbscrScript.h"

class TStringList;
class TzbSimpleOutputCache;

class TzbPascalScriptEngine : public TzbLoggableComponent {
  ZB_CLASS(TzbPascalScriptEngine, TzbLoggableComponent)

 public:
  explicit TzbPascalScriptEngine(TComponent* aOwner);
  ~TzbPascalScriptEngine() override;

  const std::string& ErrorMessage() const noexcept { return fErrorMessage; }
  void SetErrorMessage(const std::string& aValue) { fErrorMessage = aValue; }
  TStringList& Params() const noexcept { return *fParams; }
  void SetParams(const TStringList& aValue);
  TStringList& Script() const noexcept { return *fScript; }
  void SetScript(const TStringList& aValue);
  // Not owned; may be nil.
  TzbSimpleOutputCache* Output() const noexcept { return fOutput; }
  void SetOutput(TzbSimpleOutputCache* aValue);
  TzbScript* PSEngine() const noexcept { return fPSEngine.get(); }

  // DoCompile's answer; exceptions pass.
  bool Compile();
  // Clears ErrorMessage and runs DoProcess. An exception of the common base
  // becomes ErrorMessage and an error entry of the event log, and false.
  bool Process();

  virtual bool DoProcess();
  virtual bool DoCompile();
  // The declaration steps of the imported units.
  virtual void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler);
  // Their class and routine registration steps.
  virtual void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter);
  // Declares the script variables and routines (from the compile).
  virtual void AddVariables(TzbScript& aScript);
  // Binds the declared variables before a run.
  virtual void InitVariables(TzbScript& aScript);
  // Releases what InitVariables bound, after every run; nothing here.
  virtual void FreeVariables(TzbScript& aScript);

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  // The unit-file finder.
  static bool LoadUnitFile(const std::string& aUnitName, std::string& aText);
  // The trimmed program line of aRow (from 1) and the caret line of aCol.
  void WriteSourcePosition(uint32_t aRow, uint32_t aCol);
  std::string SourcePosition(uint32_t aRow, uint32_t aCol) const;

  std::unique_ptr<TzbScript> fPSEngine;
  std::unique_ptr<TStringList> fScript;
  std::unique_ptr<TStringList> fParams;
  TzbSimpleOutputCache* fOutput = nullptr;  // linked
  std::string fErrorMessage;
};

// The engine's own declaration of the output cache (Write, WriteLn, Clear,
// Flush, SaveToFile).
extern const TzbBindingUnit kzbEngineOutputCacheUnit;

// The units the script engines import from: the standard units, the
// engine's output cache, the engine types and the component framework.
TzbBindingCatalogue zbScriptEngineUnits() noexcept;

// URL-decoding as scripts get it: "+" is a blank, "%%" one "%", "%" and two
// hexadecimal digits (a blank first counts as "0") the character of that
// code, "%" and one last character that one digit, a "%" at the very end
// itself. Other hexadecimal text raises EConvertError. No UTF-8 decoding.
std::u16string zbServerDecode(const std::u16string& aText);

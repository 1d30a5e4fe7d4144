#pragma once
// The server's script engine as script functions (sql/zbsqlFunctionsScript)
// reach it. The engine itself lives above sql/; it installs a maker here when
// its unit starts. Until one is installed, loading a script assembly fails
// with "No script engine is installed".
//
// An engine object is not reentrant: its user calls it from one thread at a
// time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbVariant.h"

class TObject;

class TzbSqlScriptEngineIntf {
 public:
  virtual ~TzbSqlScriptEngineIntf() = default;

  // The script text to compile; forgets what was compiled before.
  virtual void SetScript(const std::string& aText) = 0;
  // False when the text does not compile; CompileError then says why.
  virtual bool Compile() = 0;
  virtual std::string CompileError() const = 0;
  // Declares the script's global aName of class aClassName and binds it to
  // aObject (not owned; it outlives the engine's use of it).
  virtual void BindGlobal(const std::string& aName, const std::string& aClassName, TObject* aObject) = 0;
  // Runs the compiled script's function or routine aName with aArgs; its
  // result (Unassigned for a routine). Script errors raise.
  virtual Variant Run(const std::string& aName, const std::vector<Variant>& aArgs) = 0;
  // Unloads the external libraries the script loaded.
  virtual void UnloadLibraries() = 0;
};

using TzbSqlScriptEngineMaker = std::function<std::unique_ptr<TzbSqlScriptEngineIntf>()>;

// Installs the maker (empty: none); returns the one it replaces.
TzbSqlScriptEngineMaker zbSetSqlScriptEngineMaker(TzbSqlScriptEngineMaker aMaker);
// A new engine; raises EzbInternalSQLException when none is installed.
std::unique_ptr<TzbSqlScriptEngineIntf> zbNewSqlScriptEngine();

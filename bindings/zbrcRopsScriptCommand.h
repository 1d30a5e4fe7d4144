#pragma once
// "cmdExecScript": runs a script program as a server task through the
// server script engine, its output going to the task's progress table.
//
// The script is the file that the command (or the command line's "/Script"
// line) names in the script folder, or, with neither, the text of the
// "/Direct" line. A name must be a plain file name, and the file's real
// path must lie inside the real script folder; anything else ends with
// -4 "Script Error: Script name not allowed" and opens nothing. The folder
// is the "ScriptDir" option (absolute when it begins with "/", else below
// the program's folder; "scripts" when empty).
//
// A cancelled task ends the script at its next instruction check with -4
// "Script Error: Cancelled".

#include <functional>
#include <memory>
#include <string>

#include "remoting/zbrcBaseCommand.h"

class TzbServerEngine;
class TzbServerScriptEngine;

class TzbrcExecScriptCommand : public TzbrcBaseCommand {
  ZB_CLASS(TzbrcExecScriptCommand, TzbrcBaseCommand)

 public:
  TzbrcExecScriptCommand();
  ~TzbrcExecScriptCommand() override;

  bool HasScriptDir() const noexcept override { return true; }
  void SetScriptDir(const std::string& aValue) override { escScriptDir = aValue; }
  const std::string& ScriptDir() const noexcept { return escScriptDir; }
  // The engine scripts see as "ServerEngine"; the data module's when none
  // was given.
  void SetServerEngine(TzbBaseServerEngine* aValue) override;
  TzbServerScriptEngine& ScriptEngine() const noexcept { return *escScriptEngine; }

  void Execute(const std::string& aCommand, const std::string& aParams, int32_t& aErrorCode,
               std::string& aErrorMessage) override;

 private:
  std::string escScriptDir;
  std::unique_ptr<TzbServerScriptEngine> escScriptEngine;
  bool escEngineGiven = false;
};

// Reads a script file: false when it cannot be read. Replaceable, so that
// tests see every path the command opens; nil restores the plain reader.
using TzbrcScriptFileReader = std::function<bool(const std::string& aPath, std::string& aText)>;
void zbrcSetScriptFileReader(TzbrcScriptFileReader aReader);

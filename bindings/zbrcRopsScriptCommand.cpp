#include "bindings/zbrcRopsScriptCommand.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllOutputCache.h"
#include "host/zbsrServerDataModule.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "script/zbscrExec.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

struct TRopsScriptCommandUnit {
  TRopsScriptCommandUnit() { TzbrcBaseCommand::Register<TzbrcExecScriptCommand>("cmdExecScript", false, true); }
  ~TRopsScriptCommandUnit() { TzbrcBaseCommand::Unregister("cmdExecScript"); }
} gRopsScriptCommandUnit;

bool ReadPlainFile(const std::string& aPath, std::string& aText) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) return false;
  aText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::mutex gReaderLock;
TzbrcScriptFileReader gReader;

bool ReadScriptFile(const std::string& aPath, std::string& aText) {
  TzbrcScriptFileReader reader;
  {
    std::lock_guard guard(gReaderLock);
    reader = gReader;
  }
  return reader ? reader(aPath, aText) : ReadPlainFile(aPath, aText);
}

// The script folder of a "ScriptDir" option.
std::filesystem::path ScriptFolder(const std::string& aScriptDir) {
  const std::string folder = aScriptDir.empty() ? std::string("scripts") : aScriptDir;
  if (!folder.empty() && folder[0] == '/') return folder;
  return std::filesystem::path(zbProgramFolder()) / folder;
}

// The file of aName in aFolder, or empty when aName may not name one: not a
// plain name, or a file whose real path (links followed) leaves the real
// folder.
std::string ResolveScript(const std::filesystem::path& aFolder, const std::string& aName) {
  if (!zbrcIsPlainScriptName(aName)) return std::string();
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(aFolder, error);
  if (error) return std::string();
  const std::filesystem::path file = std::filesystem::weakly_canonical(folder / aName, error);
  if (error || file.parent_path() != folder) return std::string();
  return file.string();
}

}  // namespace

void zbrcSetScriptFileReader(TzbrcScriptFileReader aReader) {
  std::lock_guard guard(gReaderLock);
  gReader = std::move(aReader);
}

TzbrcExecScriptCommand::TzbrcExecScriptCommand() : escScriptEngine(std::make_unique<TzbServerScriptEngine>(nullptr)) {}

TzbrcExecScriptCommand::~TzbrcExecScriptCommand() = default;

void TzbrcExecScriptCommand::SetServerEngine(TzbBaseServerEngine* aValue) {
  escScriptEngine->SetServerEngine(dynamic_cast<TzbServerEngine*>(aValue));
  escEngineGiven = true;
}

void TzbrcExecScriptCommand::Execute(const std::string& aCommand, const std::string& aParams, int32_t& aErrorCode,
                                     std::string& aErrorMessage) {
  aErrorMessage.clear();
  TzbServerScriptEngine& engine = *escScriptEngine;
  auto fail = [&](const std::string& aText) {
    aErrorCode = -4;
    aErrorMessage = "Script Error: " + aText;
    Output().WriteLn(aErrorMessage);
  };
  try {
    if (!escEngineGiven) engine.SetServerEngine(zbGetServerDataModule()->ServerEngine);
    engine.SetOutput(&Output());
    TStringList params;
    params.SetText(aParams);
    engine.SetParams(params);
    const std::string name = zbrcScriptName(aCommand, aParams);
    TStringList script;
    if (name.empty()) {
      script.Add(params.Values("/Direct"));
    } else {
      const std::string path = ResolveScript(ScriptFolder(Options().Values("ScriptDir")), name);
      if (path.empty()) {
        fail("Script name not allowed");
        return;
      }
      std::string text;
      if (!ReadScriptFile(path, text)) {
        fail("Cannot open file \"" + name + "\"");
        return;
      }
      script.SetText(text);
    }
    engine.SetScript(script);
    bool cancelled = false;
    const std::function<void()> check = OnCheck();
    engine.PSEngine()->Exec().SetCheck([&cancelled, check] {
      if (!check) return;
      try {
        check();
      } catch (...) {
        cancelled = true;
        throw;
      }
    });
    aErrorCode = 0;
    if (!engine.Process()) {
      // With an output cache the engine writes its errors there and keeps
      // no message; the status still tells what ended the script.
      std::string message = engine.ErrorMessage();
      if (cancelled)
        message = "Cancelled";
      else if (message.empty() && engine.PSEngine()->CompilerMessageCount() > 0)
        message = engine.PSEngine()->CompilerErrorToStr(0);
      else if (message.empty())
        message = engine.PSEngine()->ExecErrorToString();
      fail(message);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

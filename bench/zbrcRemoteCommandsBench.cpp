// The remote commands plugin over loopback TCP.
//
// The server: the command handler over the real engine behind a listening
// Winsock transport on 127.0.0.1, with the remote commands plugin's command
// handler plugged into it and both script settings on (the bench's session
// has no security extender). The client: one logged-on session of a raw
// sending transport.
//
// "cmdEcho" with a and b (2560), against 501 of a session option on the
// same session whose request and reply are exactly as long as 2560's (the
// bench checks both): "vs_option" is the echo's rate over the option read's.
//
// A 10-line script sent as "/Direct" (2560, then 1281 until the task is
// finished, then 1535), against Process of the same text in-process through
// the server script engine on the same engine (compile, bind, run, flush
// into an output cache): "vs_in_process" is the task's time over the
// in-process run's. A command line's value is one line, so the ten lines are
// joined with spaces for both.
//
// Every run checks its result; the task's progress table is read back once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "remoting/zbrcRemoteCommandsPluginCommandHandler.h"
#include "remoting/zbrcRemoteCommandsPluginMessages.h"
#include "remoting/zbrcRemoteCommandsPluginServer.h"
#include "bindings/zbrcRopsScriptCommand.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

using zbBench::Fail;

constexpr uint32_t kTimeout = 10000;

const char* const kScriptLines[] = {
    "var i, s: Integer;",
    "var t: string;",
    "begin",
    "  s := 0;",
    "  for i := 1 to 100 do",
    "    s := s + i;",
    "  t := IntToStr(s);",
    "  Output.Write('sum ');",
    "  Output.Write(t);",
    "end.",
};
const std::string kScriptOutput = "sum 5050";

std::string ScriptText() {
  std::string text;
  for (const char* line : kScriptLines) text += (text.empty() ? "" : " ") + std::string(line);
  return text;
}

// --- The server -------------------------------------------------------------------

class TServer {
 public:
  TServer() : fDir(zbBench::TempDir("zbrcRemoteCommandsBench")), fPort(zbBench::FreePort()) {
    fEngine = zbBench::StartEngine(fDir, 64);
    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fPlugin.SetName("RemoteCommands");
    fPlugin.SetDisplayName("Remote Commands Plugin");
    fPlugin.SetScriptDir(fDir);
    fPlugin.SetAllowUnsecuredScripts(true);
    fPlugin.SetAllowDirectScripts(true);
    fPluginHandler.SetCommandHandler(fHandler.get());
    fPluginHandler.SetPluginEngine(&fPlugin);
    fPluginHandler.SetActive(true);
    if (fPluginHandler.State() != zbsStarted) Fail("plugin start");
    fTransport = zbBench::Listen("TCPIPv4Transport", "Bench", fPort, *fHandler);
  }

  uint16_t Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }
  TzbServerEngine& Engine() { return *fEngine; }

  // The records of task aTask's progress table, read in-process.
  std::vector<std::string> Records(uint32_t aTask) {
    TzbServerSession* session =
        zbCreateServerObject<TzbServerSession>(fEngine.get(), 0, std::string(), std::string(), std::string(), kTimeout);
    std::vector<std::string> lines;
    TzbAbstractDatabase* database = nullptr;
    TzbAbstractCursor* cursor = nullptr;
    const std::string table = "ServerRemoteCommand_" + std::to_string(aTask);
    if (session->DatabaseOpen(database, "Name", "ServerRemoteCommand", nullptr, omReadWrite, smShared, 0) != 0 ||
        database->CursorOpen(cursor, table, std::string(), omReadOnly, smShared, 0, false) != 0 || !cursor)
      Fail("progress table");
    {
      std::unique_ptr<TzbsdCursorWrapper> wrapper(zbNew<TzbsdCursorWrapper>(cursor, table, true));
      for (; !wrapper->Eof(); wrapper->_Next()) lines.push_back(wrapper->GetBlob("Lines"));
    }
    TzbAbstractServerObject::FreeObject(database);
    TzbAbstractServerObject::FreeObject(session);
    return lines;
  }

 private:
  std::string fDir;
  uint16_t fPort;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  TzbServerRemoteCommandsPlugin fPlugin{nullptr};
  TzbRemoteCommandsPluginCommandHandler fPluginHandler{nullptr};
  std::unique_ptr<TzbWinsockTransport> fTransport;
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// --- The client -------------------------------------------------------------------

zbBench::TTcpClient& Client() {
  // Lives to the program's end, with the server.
  static auto* sClient = new zbBench::TTcpClient("BenchClient", "Bench", Server().Port(), "bench", "bench", kTimeout);
  return *sClient;
}

struct TOutcome {
  int32_t ErrorCode = 0;
  std::string ErrorString;
  uint32_t Task = 0;
};

TOutcome Exec(const std::vector<uint8_t>& aBody, size_t* aReplySize = nullptr) {
  const zbBench::TReply reply = Client().Request(nmExecRemoteCommand, aBody);
  if (reply.Error != 0) Fail("2560");
  if (aReplySize) *aReplySize = reply.Data.size();
  TzbStaticMemoryStream stream(const_cast<uint8_t*>(reply.Data.data()), static_cast<int32_t>(reply.Data.size()));
  TzbReader reader(stream);
  TOutcome outcome;
  outcome.ErrorCode = reader.ReadInteger();
  outcome.ErrorString = reader.ReadString();
  outcome.Task = static_cast<uint32_t>(reader.ReadInteger());
  return outcome;
}

std::vector<uint8_t> TaskID(uint32_t aTask) {
  std::vector<uint8_t> body(sizeof(aTask));
  std::memcpy(body.data(), &aTask, sizeof(aTask));
  return body;
}

// Polls 1281 until task aTask is finished: its error code.
uint32_t WaitFinished(uint32_t aTask) {
  const std::vector<uint8_t> body = TaskID(aTask);
  for (;;) {
    const zbBench::TReply reply = Client().Request(zbsdRequest::TaskGetStatus, body);
    if (reply.Error != 0 || reply.Data.size() != 26) Fail("1281");
    if (reply.Data[25] != 0) {
      uint32_t code = 0;
      std::memcpy(&code, reply.Data.data() + 20, sizeof(code));
      return code;
    }
  }
}

void CloseTask(uint32_t aTask) {
  if (Client().Request(zbsdRequest::TaskClose, TaskID(aTask)).Error != 0) Fail("1535");
}

// A string of aChars characters whose stream is aSize bytes long.
std::string Sized(size_t aSize, char aChar) {
  for (size_t chars = 0; chars <= aSize; ++chars) {
    const std::string text(chars, aChar);
    if (zbBench::TValues().String(text).Get().size() == aSize) return text;
  }
  Fail("no string of that size");
}

// --- "cmdEcho" and the option read --------------------------------------------------

double gOptionRate = 0;

// The option, named and valued so that 501 is as long both ways as the echo.
struct TOption {
  std::string Name;
  std::string Value;
};

const TOption& Option() {
  static const TOption sOption = [] {
    const std::vector<uint8_t> echo = zbBench::TValues().String("cmdEcho").String("a").String("b").Get();
    size_t replySize = 0;
    const TOutcome outcome = Exec(echo, &replySize);
    if (outcome.ErrorCode != 0 || outcome.ErrorString != "a, b") Fail("cmdEcho");
    TOption option{Sized(echo.size(), 'n'), Sized(replySize, 'v')};
    const std::vector<uint8_t> set = zbBench::TValues().String(option.Name).String(option.Value).Get();
    if (Client().Request(zbsdRequest::SessionOptionSet, set).Error != 0) Fail("500");
    return option;
  }();
  return sOption;
}

void BM_SessionOptionGet(benchmark::State& aState) {
  const TOption& option = Option();
  const std::vector<uint8_t> body = zbBench::TValues().String(option.Name).Get();
  zbBench::TReply reply;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    reply = Client().Request(zbsdRequest::SessionOptionGet, body);
    if (reply.Error != 0) Fail("501");
  }
  const double seconds = zbBench::Since(started);
  if (reply.Data != zbBench::TValues().String(option.Value).Get()) Fail("option value");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  gOptionRate = seconds > 0 ? static_cast<double>(aState.iterations()) / seconds : 0;
}
BENCHMARK(BM_SessionOptionGet)->UseRealTime()->MinTime(2.0);

void BM_EchoCommand(benchmark::State& aState) {
  Option();
  const std::vector<uint8_t> body = zbBench::TValues().String("cmdEcho").String("a").String("b").Get();
  TOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) outcome = Exec(body);
  const double seconds = zbBench::Since(started);
  if (outcome.ErrorCode != 0 || outcome.ErrorString != "a, b" || outcome.Task != 0) Fail("cmdEcho");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (seconds > 0 && gOptionRate > 0)
    aState.counters["vs_option"] = static_cast<double>(aState.iterations()) / seconds / gOptionRate;
}
BENCHMARK(BM_EchoCommand)->UseRealTime()->MinTime(2.0);

// --- The direct script task and the in-process run ------------------------------------

// The in-process run's mean seconds per script, for the task's ratio.
double gInProcessSeconds = 0;

void BM_ScriptInProcess(benchmark::State& aState) {
  TzbComponent* owner = new TzbComponent(nullptr);
  auto* engine = new TzbServerScriptEngine(owner);
  auto* cache = new TzbSimpleOutputCache(owner);
  std::string out;
  cache->SetOnFlush([&out](TObject*, const std::string& aText) { out += aText; });
  engine->SetServerEngine(&Server().Engine());
  engine->SetOutput(cache);
  TStringList script;
  script.Add(ScriptText());
  engine->SetScript(script);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    out.clear();
    if (!engine->Process()) Fail((out + engine->ErrorMessage()).c_str());
    if (out != kScriptOutput) Fail(out.c_str());
  }
  const double seconds = zbBench::Since(started);
  owner->Free();
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (aState.iterations() > 0) gInProcessSeconds = seconds / static_cast<double>(aState.iterations());
}
BENCHMARK(BM_ScriptInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DirectScriptTask(benchmark::State& aState) {
  const std::vector<uint8_t> body =
      zbBench::TValues().String("cmdExecScript").String("").String("/Direct=" + ScriptText()).Get();
  {
    // Once, untimed: the task's table holds the script's output and an
    // empty record.
    const TOutcome outcome = Exec(body);
    if (outcome.ErrorCode != 0 || outcome.Task == 0) Fail(("cmdExecScript: " + outcome.ErrorString).c_str());
    if (WaitFinished(outcome.Task) != 0) Fail("the task's code");
    if (Server().Records(outcome.Task) != std::vector<std::string>{kScriptOutput, ""}) Fail("the task's records");
    CloseTask(outcome.Task);
  }
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    const TOutcome outcome = Exec(body);
    if (outcome.ErrorCode != 0 || outcome.Task == 0) Fail("cmdExecScript");
    if (WaitFinished(outcome.Task) != 0) Fail("the task's code");
    CloseTask(outcome.Task);
  }
  const double seconds = zbBench::Since(started);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (aState.iterations() > 0 && gInProcessSeconds > 0)
    aState.counters["vs_in_process"] = seconds / static_cast<double>(aState.iterations()) / gInProcessSeconds;
}
BENCHMARK(BM_DirectScriptTask)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gServerDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gServerDir, ignored);
  }
  return 0;
}

// The script engines: what their bindings of the component framework show
// scripts and how they behave on a component tree, compile and run reports
// with and without an output cache, the engines' variables and routines,
// unit files, and engines on two threads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllOutputCache.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"
#include "script/zbscrBinding.h"
#include "script/zbscrBridge.h"
#include "tests/script/zbscrBindingHarness.h"
#include "bindings/zbscrBaseScriptingEngine.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

// ---------------------------------------------------------------- fixture

struct TzbLogEntry {
  std::string Msg;
  uint32_t Number;
  TzbLogPriority Priority;
  std::string Category;
  TDateTime When;
  int32_t Bias;
};

class TzbRecordingLog : public TzbBaseLog {
  ZB_CLASS(TzbRecordingLog, TzbBaseLog)

 public:
  using TzbBaseLog::TzbBaseLog;
  std::vector<TzbLogEntry> Entries;

  void WriteBlock(const std::string& S, const void*, int32_t, uint32_t aMsgNumber, TzbLogPriority aPriority,
                  const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(S, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias});
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                    const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    for (const std::string& m : aMsgs) WriteString(m, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
};

// A component whose start fails with its own exception class.
class TzbRefusingComponent : public TzbStateComponent {
  ZB_CLASS(TzbRefusingComponent, TzbStateComponent)

 public:
  using TzbStateComponent::TzbStateComponent;

 protected:
  void scStarting() override { zbcRaiseError("cannot start"); }
};

// What the state machine tells a listener, one line a change.
void Journal(TzbStateComponent* aComponent, std::vector<std::string>& aLines) {
  aComponent->SetOnStateChanged([aComponent, &aLines](TObject*) {
    aLines.push_back(zbMapStateToString(aComponent->State()));
  });
}

// The test tree: an inactive state component "Comp" with a journal, one that
// refuses to start, a nameless plain component, an event log, the settings
// list, and the engine with its output cache.
struct TzbEngineFixture {
  TzbComponent* Root = new TzbComponent(nullptr);
  TzbStateComponent* Comp = new TzbStateComponent(Root);
  TzbRefusingComponent* Refusing = new TzbRefusingComponent(Root);
  TzbComponent* Plain = new TzbComponent(Root);
  TzbRecordingLog* Log = new TzbRecordingLog(Root);
  TzbSimpleOutputCache* Cache = new TzbSimpleOutputCache(Root);
  TzbServerScriptEngine* Engine = new TzbServerScriptEngine(Root);
  TzbSettings Settings;
  std::vector<std::string> Flushes;

  TzbEngineFixture() {
    Comp->SetName("Comp");
    Log->SetName("Log");
    Log->SetEnabled(true);
    Engine->SetEventLog(Log);
    Engine->SetEventLogEnabled(true);
    Cache->SetOnFlush([this](TObject*, const std::string& aText) { Flushes.push_back(aText); });
    Engine->SetOutput(Cache);
    Engine->SetOnAddVariable([](TzbScript& s) {
      s.AddRegisteredVariable("Comp", "TzbStateComponent");
      s.AddRegisteredVariable("Refusing", "TzbStateComponent");
      s.AddRegisteredVariable("Plain", "TzbComponent");
      s.AddRegisteredVariable("Log", "TzbBaseLog");
      s.AddRegisteredVariable("Settings", "TzbBaseSettings");
    });
    Engine->SetOnInitVariable([this](TzbScript& s) {
      s.SetVarToInstance("Comp", Comp);
      s.SetVarToInstance("Refusing", Refusing);
      s.SetVarToInstance("Plain", Plain);
      s.SetVarToInstance("Log", Log);
      s.SetVarToInstance("Settings", &Settings);
    });
  }
  ~TzbEngineFixture() { Root->Free(); }

  bool Run(const std::string& aText) {
    TStringList lines;
    lines.SetText(aText);
    Engine->SetScript(lines);
    Flushes.clear();
    return Engine->Process();
  }
  // What the one flush of the last run passed on.
  std::string Out() const { return Flushes.size() == 1 ? Flushes[0] : "<" + std::to_string(Flushes.size()) + " flushes>"; }
};

// ---------------------------------------------------------------- bindings

TEST(ScriptEngineBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  for (const TzbBindingHost* host : {&kzbHostPascalScriptEngine, &kzbHostServerScriptEngine, &kzbHostScriptProcessor})
    zbCheckBindingConformance(*host, zbScriptEngineUnits());
}

TEST(ScriptEngineBindings, ConstantsTypesAndInterfacesReadAsDeclared) {
  TzbEngineFixture f;
  ASSERT_TRUE(f.Run(
      "var i: IzbInterface; u: IUnknown; p: TzbStateChangeParam; b: TzbBlockSizes; o: TzbNotifyOp;\n"
      "begin\n"
      "  Output.WriteLn(IntToStr(zbn_Destroy) + ' ' + IntToStr(zbn_Release) + ' ' + IntToStr(BIAS_UNSPECIFIED));\n"
      "  Output.WriteLn(csDefault);\n"
      "  i := u; p.OldState := zbsStopped; p.NewState := zbsStarted; b := [zbbs4k, zbbs64k];\n"
      "  o := zbn_StateChanged; Output.WriteLn(IntToStr(Ord(p.NewState)) + ' ' + IntToStr(o));\n"
      "  Output.WriteLn(IntToStr(Ord(lpError)) + ' ' + IntToStr(Ord(zbstInvalid)) + ' ' + IntToStr(Ord(soEnd)));\n"
      "end."))
      << f.Out();
  EXPECT_EQ(f.Out(), "1 7 268435455\r\ndefault\r\n3 5\r\n3 5 2\r\n");
}

TEST(ScriptEngineBindings, SettingStateWalksEveryStepAsTheNativeCallDoes) {
  // The native call's journal on a twin component.
  std::vector<std::string> native;
  {
    TzbEngineFixture twin;
    Journal(twin.Comp, native);
    twin.Comp->SetState(zbsStarted);
    twin.Comp->SetState(zbsInactive);
  }
  ASSERT_EQ(native, (std::vector<std::string>{"Stopped", "Started", "Stopped", "Inactive"}));

  TzbEngineFixture f;
  ASSERT_TRUE(f.Run(
      "procedure Changed(Sender: TObject);\n"
      "begin Output.Write(zbMapStateToString(TzbStateComponent(Sender).State) + ';'); end;\n"
      "begin\n"
      "  Comp.OnStateChanged := @Changed;\n"
      "  Comp.State := zbsStarted; Output.Write('|');\n"
      "  Comp.State := zbsInactive;\n"
      "  Comp.OnStateChanged := nil;\n"
      "end."))
      << f.Out();
  EXPECT_EQ(f.Out(), "Stopped;Started;|Stopped;Inactive;");
  EXPECT_EQ(f.Comp->State(), zbsInactive);
}

struct TzbScriptCase {
  const char* Script;
  const char* Out;
};

TEST(ScriptEngineBindings, PropertiesAndRoutinesForwardToTheNativeMembers) {
  const TzbScriptCase cases[] = {
      // Connected and Active are one property.
      {"Comp.Connected := True; Output.Write(Comp.Active); Output.Write(Comp.State = zbsStarted);"
       "Comp.Active := False; Output.Write(Comp.Connected); Comp.Open; Output.Write(Comp.Connected);"
       "Comp.Close; Output.Write(Comp.Active)",
       "TrueTrueFalseTrueFalse"},
      // Writing Version changes nothing.
      {"s := Comp.Version; Comp.Version := 'other'; Output.Write(Comp.Version = s); Output.Write(s <> 'other')",
       "TrueTrue"},
      // DisplayName: the display name, else the name, else the class name.
      {"Output.Write(Plain.DisplayName + ',' + Comp.DisplayName + ',');"
       "Comp.DisplayName := 'Shown'; Output.Write(Comp.DisplayName + ',' + Comp.Name)",
       "TzbComponent,Comp,Shown,Comp"},
      {"Comp.DisplayCategory := 'Engines'; Output.Write(Comp.DisplayCategory)", "Engines"},
      {"Output.Write(zbMapStateToString(TzbState(7)) + '|' + zbMapStateToString(zbsStopped) + '|' +"
       "zbMapStateTransitionToString(zbstStopping) + '|' + zbMapStateTransitionToString(TzbStateTransition(6)))",
       "|Stopped|Stopping|"},
      {"Output.Write(zbIntToStr(1234567) + ' ' + zbIntToStr(-1000))", "1,234,567 -1,000"},
      {"Output.Write('[' + GetClassName(nil) + '] ' + GetClassName(Comp) + ' ' + GetClassName(Log))",
       "[] TzbStateComponent TzbRecordingLog"},
      // The settings list and its default indexed property.
      {"Comp.GetConfigSettings(Settings); Output.Write(IntToStr(Settings.Count) + ' ' + Settings[0].Name + ' ' +"
       "Settings.Setting[1].Name + ' ' + Settings[1].DefaultValue + ' ' + IntToStr(Ord(Settings[1].SettingType)));"
       "Settings[0].Hint := 'h'; Output.Write(' ' + Settings[0].Hint)",
       "2 Active EventLogEnabled false 2 h"},
      {"Comp.EventLog := Log; Comp.EventLogEnabled := True; Output.Write(Comp.EventLog.Name);"
       "Output.Write(Comp.EventLogEnabled); Log.Enabled := False; Output.Write(Log.Enabled); Log.Enabled := True",
       "LogTrueFalse"},
      // A disabled component refuses, with the native error.
      {"Comp.Enabled := False; try Comp.Active := True; except on E: Exception do Output.Write(Pos('disabled',"
       "E.Message) > 0) end; Output.Write(Comp.Active); Comp.Enabled := True;"
       "Comp.SavedActive := 1; Comp.SwitchToSavedActive; Output.Write(Comp.Active);"
       "Output.Write(IntToStr(Comp.SavedActive)); Comp.Close",
       "TrueFalseTrue0"},
      {"l := TStringList.Create; Comp.GetStatsCaptions(l); Output.Write(IntToStr(l.Count)); l.Free;"
       "Output.Write(Comp.Supported); Output.Write(Comp.UIStateVisible)",
       "0TrueTrue"},
      // The forward-declared exception classes catch the native ones.
      {"try Refusing.Active := True; except on E: EzbStateComponentException do Output.Write('refused') end;"
       "Output.Write(Refusing.State = zbsInactive)",
       "refusedTrue"},
  };
  for (const TzbScriptCase& c : cases) {
    SCOPED_TRACE(c.Script);
    TzbEngineFixture f;
    ASSERT_TRUE(f.Run(std::string("var s: string; l: TStringList;\nbegin\n") + c.Script + ";\nend."))
        << f.Out() << f.Engine->ErrorMessage();
    EXPECT_EQ(f.Out(), c.Out);
  }
}

TEST(ScriptEngineBindings, TheMessageFormOfTheComponentExceptionIsMade) {
  TzbEngineFixture f;
  ASSERT_TRUE(f.Run("var e: EzbComponentException;\n"
                    "begin e := EzbComponentException.zbcCreate(Comp, 'bad %s', ['thing']); "
                    "Output.Write(e <> nil); TObject(e).Free; end."))
      << f.Out();
  EXPECT_EQ(f.Out(), "True");
  // The same message as the native form with a text.
  EXPECT_NE(EzbComponentException(f.Comp, std::string("bad thing")).Message().find("Comp: bad thing"),
            std::string::npos);
}

TEST(ScriptEngineBindings, DeclaredOnlyMembersCompileButDoNotLoad) {
  for (const char* use : {"Comp.LoadConfig(nil)", "Settings.AddSetting(nil)"}) {
    SCOPED_TRACE(use);
    TzbEngineFixture f;
    EXPECT_FALSE(f.Run(std::string("begin if False then ") + use + "; end."));
    // It compiled; the load failed with the executor's error, which is all
    // the output holds.
    EXPECT_EQ(f.Engine->PSEngine()->CompilerMessageCount(), 0u);
    const std::string error = f.Engine->PSEngine()->ExecErrorToString();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(f.Out(), error + "\r\n");
  }
}

// ---------------------------------------------------------------- engines

TEST(ScriptEngineReports, CompileErrorsWithAndWithoutAnOutputCache) {
  // With a cache: the first message, the line trimmed and the caret, but no
  // source for an error on the last line.
  {
    TzbEngineFixture f;
    EXPECT_FALSE(f.Run("begin\n    x := 1;\nend."));
    const std::string msg = f.Engine->PSEngine()->CompilerErrorToStr(0);
    const uint32_t col = f.Engine->PSEngine()->CompilerMessageCol(0);
    ASSERT_EQ(f.Engine->PSEngine()->CompilerMessageRow(0), 2u);
    EXPECT_EQ(f.Out(), msg + "\r\nx := 1;\r\n" + std::string(col - 1, '-') + "^\r\n");
    EXPECT_EQ(f.Engine->ErrorMessage(), "");
    EXPECT_TRUE(f.Log->Entries.empty());
  }
  {
    TzbEngineFixture f;
    EXPECT_FALSE(f.Run("begin\nx := 1; end."));
    ASSERT_EQ(f.Engine->PSEngine()->CompilerMessageRow(0), 2u);
    EXPECT_EQ(f.Out(), f.Engine->PSEngine()->CompilerErrorToStr(0) + "\r\n");
  }
  // Without one: Process keeps "\r\n" and every message in ErrorMessage and
  // logs it once as a script error.
  {
    TzbEngineFixture f;
    f.Engine->SetOutput(nullptr);
    EXPECT_FALSE(f.Run("begin\n  x := 1;\nend."));
    EXPECT_EQ(f.Engine->ErrorMessage(), "\r\n" + f.Engine->PSEngine()->CompilerErrorToStr(0) + "\r\n");
    ASSERT_EQ(f.Log->Entries.size(), 1u);
    const TzbLogEntry& e = f.Log->Entries[0];
    EXPECT_EQ(e.Msg, f.Engine->ErrorMessage());
    EXPECT_EQ(e.Number, 0u);
    EXPECT_EQ(e.Priority, lpError);
    EXPECT_EQ(e.Category, "script error");
    EXPECT_EQ(e.When, 0);
    EXPECT_EQ(e.Bias, 0x0FFFFFFF);
    EXPECT_TRUE(f.Flushes.empty());
    // Compile lets the exception pass.
    EXPECT_THROW(f.Engine->Compile(), Exception);
    // Output is declared only while a cache is set.
    EXPECT_FALSE(f.Run("begin Output.WriteLn('x'); end."));
    EXPECT_NE(f.Engine->ErrorMessage().find("Output"), std::string::npos) << f.Engine->ErrorMessage();
  }
}

TEST(ScriptEngineReports, RunErrorsCarryTheLineAndCaret) {
  const std::string text = "begin\n  CmdParams.Add('a');\n    Raise(7, 'bad');\nend.";
  TzbEngineFixture f;
  EXPECT_FALSE(f.Run(text));
  TzbScript& ps = *f.Engine->PSEngine();
  const std::string error = ps.ExecErrorToString();
  EXPECT_NE(error.find("Error 7: bad"), std::string::npos) << error;
  ASSERT_EQ(ps.ExecErrorRow(), 3u);
  const std::string caret = std::string(ps.ExecErrorCol() - 1, '-') + "^";
  EXPECT_EQ(f.Out(), error + "\r\nRaise(7, 'bad');\r\n" + caret + "\r\n");

  f.Engine->SetOutput(nullptr);
  EXPECT_FALSE(f.Run(text));
  EXPECT_EQ(f.Engine->ErrorMessage(), error + "\r\nRaise(7, 'bad');\r\n" + caret);
  // On the last line the source is still shown.
  EXPECT_FALSE(f.Run("begin Raise(1, 'x'); end."));
  EXPECT_EQ(f.Engine->ErrorMessage().substr(f.Engine->ErrorMessage().find("\r\n")),
            "\r\nbegin Raise(1, 'x'); end.\r\n" + std::string(f.Engine->PSEngine()->ExecErrorCol() - 1, '-') + "^");
}

TEST(ScriptEngineReports, AScriptHandlesRaiseAndServerDecodeErrors) {
  TzbEngineFixture f;
  ASSERT_TRUE(f.Run("begin\n"
                    "  try Raise(7, 'bad'); except on E: Exception do Output.Write(E.Message + '|'); end;\n"
                    "  try ServerDecode('a%zz'); except on E: Exception do Output.Write(IntToStr(Pos('$zz', E.Message)) + '|'); end;\n"
                    "  Output.Write(ServerDecode('a+b%41%%%20c% 9d%4'));\n"
                    "end."))
      << f.Out();
  EXPECT_EQ(f.Out(), "Error 7: bad|2|a bA% c\td\x04");
}

TEST(ScriptEngineReports, ServerDecodeTable) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"+", u" "},        {u"%41", u"A"},     {u"%%", u"%"},      {u"%20", u" "},
      {u"% 9", u"\t"},     {u"%4", u"\x04"},   {u"a%", u"a%"},     {u"%", u"%"},
      {u"%e9", u"\u00e9"}, {u"%C3%A9", u"\u00c3\u00a9"},           {u"\u00e9+x", u"\u00e9 x"},
      {u"", u""},          {u"%%41", u"%41"},  {u"% ", std::u16string(1, u'\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(zbServerDecode(in), out) << zbUtf16ToUtf8(in);
  for (const char16_t* bad : {u"%zz", u"%4g", u"%g", u"%-1"}) EXPECT_THROW(zbServerDecode(bad), EConvertError);
}

TEST(ScriptEngineReports, VariablesRoutinesAndTheFlushAtTheEnd) {
  TzbEngineFixture f;
  TStringList params;
  params.Add("first");
  params.Add("second");
  f.Engine->SetParams(params);
  const uint32_t before = static_cast<uint32_t>(zbGetTickCount64());
  ASSERT_TRUE(f.Run("var t: Cardinal;\nbegin\n  Output.Write(IntToStr(CmdParams.Count) + CmdParams[1]);\n"
                    "  t := GetTickCount; Output.Flush; Output.Write(IntToStr(t)); end."))
      << f.Out();
  const uint32_t after = static_cast<uint32_t>(zbGetTickCount64());
  // The script's own flush, then the one at the end of Process.
  ASSERT_EQ(f.Flushes.size(), 2u);
  EXPECT_EQ(f.Flushes[0], "2second");
  const uint32_t t = static_cast<uint32_t>(std::stoul(f.Flushes[1]));
  EXPECT_LE(t - before, after - before);  // within [before, after], modulo 2^32
}

TEST(ScriptEngineReports, BadInputEndsInFalseWithOneFlush) {
  // A run that loops until the host's check ends it.
  TzbEngineFixture f;
  f.Engine->SetOnInitVariable([](TzbScript& s) { s.Exec().SetCheck([] { throw Exception("instruction limit"); }); });
  EXPECT_FALSE(f.Run("begin Output.Write('x'); while True do ; end."));
  EXPECT_EQ(f.Out(), "xinstruction limit\r\nbegin Output.Write('x'); while True do ; end.\r\n" +
                         std::string(f.Engine->PSEngine()->ExecErrorCol() - 1, '-') + "^\r\n");
  // An exception outside the common base passes through Process, after the
  // cache was flushed.
  f.Engine->SetOnInitVariable([](TzbScript&) { throw std::runtime_error("not ours"); });
  EXPECT_THROW(f.Run("begin Output.Write('y'); end."), std::runtime_error);
  EXPECT_EQ(f.Out(), "");
}

TEST(ScriptEngineReports, FreeVariablesRunsAfterEveryExecutionAndNothingStaysBound) {
  TzbEngineFixture f;
  std::vector<std::string> journal;
  f.Engine->SetOnAddVariable([&](TzbScript& s) {
    journal.push_back("add");
    s.AddRegisteredVariable("Comp", "TzbStateComponent");
  });
  f.Engine->SetOnInitVariable([&](TzbScript& s) {
    journal.push_back("init");
    s.SetVarToInstance("Comp", f.Comp);
  });
  f.Engine->SetOnFreeVariable([&](TzbScript&) { journal.push_back("free"); });
  EXPECT_FALSE(f.Run("begin Output.Write(Comp.Name); Raise(1, 'midway'); Output.Write('never'); end."));
  EXPECT_EQ(journal, (std::vector<std::string>{"add", "init", "free"}));
  EXPECT_EQ(f.Out().substr(0, 4), "Comp");
  // The next run binds nothing of the last one: a variable the events no
  // longer bind is nil.
  f.Engine->SetOnInitVariable(nullptr);
  ASSERT_TRUE(f.Run("begin Output.Write(Comp = nil); end.")) << f.Out();
  EXPECT_EQ(f.Out(), "True");
  // A raising FreeVariables still ends the run after the flush.
  f.Engine->SetOnFreeVariable([](TzbScript&) { throw Exception("free failed"); });
  EXPECT_FALSE(f.Run("begin Output.Write('z'); end."));
  EXPECT_EQ(f.Out(), "z");
  EXPECT_EQ(f.Engine->ErrorMessage(), "free failed");
}

// A stand-in for the server engine's binding unit, which the server script
// engine imports once it exists.
constexpr TzbBindingRow kServerEngineRows[] = {
    zbbClass("TzbServerEngine", "TzbStateComponent",
             +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TzbServerEngine>("TzbServerEngine"); }),
};
constexpr TzbBindingUnit kServerEngineUnit{"zbscrTestServerEngine", kServerEngineRows};

class TzbEngineWithServerUnit : public TzbServerScriptEngine {
 public:
  using TzbServerScriptEngine::TzbServerScriptEngine;
  void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) override {
    TzbServerScriptEngine::CompImport(aSender, aCompiler);
    zbBindingDeclare(kServerEngineUnit, aCompiler);
  }
  void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) override {
    TzbServerScriptEngine::ExecImport(aSender, aExec, aImporter);
    zbBindingRegisterClasses(kServerEngineUnit, aImporter);
  }
};

TEST(ScriptEngineReports, ServerEngineIsGivenToScriptsOnceItsClassIsDeclared) {
  TzbComponent* root = new TzbComponent(nullptr);
  auto* server = new TzbServerEngine(root);
  server->SetName("Server1");
  auto* engine = new TzbEngineWithServerUnit(root);
  auto* cache = new TzbSimpleOutputCache(root);
  std::string out;
  cache->SetOnFlush([&](TObject*, const std::string& aText) { out += aText; });
  engine->SetOutput(cache);
  TStringList text;
  text.SetText("begin Output.Write(ServerEngine = nil); end.");
  engine->SetScript(text);
  EXPECT_TRUE(engine->Process()) << out;
  engine->SetServerEngine(server);
  text.SetText("begin Output.Write(ServerEngine.Name + ' ' + ServerEngine.ClassName); end.");
  engine->SetScript(text);
  EXPECT_TRUE(engine->Process()) << out;
  EXPECT_EQ(out, "True" "Server1 TzbServerEngine");
  // The server engine's own units declare the class, so a plain server
  // script engine gives the variable too (nil without an engine).
  auto* plain = new TzbServerScriptEngine(root);
  text.SetText("begin if ServerEngine <> nil then Raise(1, 'engine'); end.");
  plain->SetScript(text);
  EXPECT_TRUE(plain->Process()) << plain->ErrorMessage();
  root->Free();
}

TEST(ScriptEngineReports, CompiledOnceARoutineIsCalledManyTimes) {
  TzbEngineFixture f;
  TStringList text;
  text.SetText("function Add(a, b: Integer): Integer;\nbegin Result := a + b + CmdParams.Count; end;\nbegin end.");
  f.Engine->SetScript(text);
  f.Engine->Params().Add("one");
  ASSERT_TRUE(f.Engine->Compile());
  f.Engine->InitVariables(*f.Engine->PSEngine());
  int64_t sum = 0;
  for (int i = 0; i < 2000; ++i) sum += f.Engine->PSEngine()->CallFunction("Add", {Variant(i), Variant(1)}).AsInt64();
  EXPECT_EQ(sum, 2000LL * 1999 / 2 + 2000 * 2);
  EXPECT_TRUE(f.Flushes.empty());  // Compile does not flush
}

// ---------------------------------------------------------------- unit files

class ScriptEngineUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    fOld = std::filesystem::current_path();
    fDir = std::filesystem::temp_directory_path() / ("zbscrunits." + std::to_string(getpid()));
    std::filesystem::remove_all(fDir);
    std::filesystem::create_directories(fDir / "scripts");
    std::filesystem::current_path(fDir);
  }
  void TearDown() override {
    std::filesystem::current_path(fOld);
    std::filesystem::remove_all(fDir);
  }
  void Write(const std::filesystem::path& aPath, const std::string& aBytes) {
    std::ofstream(aPath, std::ios::binary) << aBytes;
  }
  std::filesystem::path fOld, fDir;
};

TEST_F(ScriptEngineUnits, UsesLoadsTheUnitFileOfTheScriptsFolder) {
  Write(fDir / "scripts" / "lib.zbscript",
        "unit lib; function Twice(i: Integer): Integer; begin Result := 2 * i; end; end.");
  // UTF-16 with its mark; the text is read as such.
  std::string wide = "\xFF\xFE";
  for (char c : std::string("unit wlib; function Name: string; begin Result := 'w'; end; end.")) {
    wide += c;
    wide += '\0';
  }
  Write(fDir / "scripts" / "wlib.zbscript", wide);
  // The ANSI code page without a mark: 0xE9 is e acute.
  Write(fDir / "scripts" / "alib.zbscript", "unit alib; function Name2: string; begin Result := '\xE9'; end; end.");
  TzbEngineFixture f;
  ASSERT_TRUE(f.Run("uses lib, wlib, alib; begin Output.Write(IntToStr(Twice(21)) + Name + Name2); end."))
      << f.Out();
  EXPECT_EQ(f.Out(), "42w\xC3\xA9");
}

TEST_F(ScriptEngineUnits, AMissingOrOutsideFileIsAnUnknownUnit) {
  Write(fDir / "outside.zbscript", "unit evil; end.");
  std::filesystem::create_symlink(fDir / "outside.zbscript", fDir / "scripts" / "evil.zbscript");
  for (const char* name : {"missing", "evil"}) {
    SCOPED_TRACE(name);
    TzbEngineFixture f;
    EXPECT_FALSE(f.Run(std::string("uses ") + name + "; begin end."));
    TzbScriptCompiler c;
    c.Compile(std::string("uses ") + name + "; begin end.");
    ASSERT_FALSE(c.Messages().empty());
    EXPECT_EQ(f.Engine->PSEngine()->CompilerErrorToStr(0), c.Messages()[0].Text);
  }
}

// ---------------------------------------------------------------- threads

TEST(ScriptEngineThreads, TwoEnginesOnTwoThreadsShareNothing) {
  std::string results[2];
  auto run = [&](int aIndex) {
    TzbEngineFixture f;
    const std::string me = std::to_string(aIndex);
    TStringList params;
    params.Add(me);
    f.Engine->SetParams(params);
    std::string all;
    for (int round = 0; round < 20; ++round) {
      if (!f.Run("var i, s: Integer; begin s := 0; for i := 1 to 100 do s := s + i; Comp.Active := True;"
                 "Output.Write(CmdParams[0] + IntToStr(s)); Comp.Active := False; end."))
        all += "failed;";
      all += f.Out() + ";";
    }
    results[aIndex] = all;
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  std::string expect0, expect1;
  for (int round = 0; round < 20; ++round) {
    expect0 += "05050;";
    expect1 += "15050;";
  }
  EXPECT_EQ(results[0], expect0);
  EXPECT_EQ(results[1], expect1);
}

}  // namespace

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
#include "web/zbscrBaseScriptingEngine.h"
#include "web/zbsscrServerScriptingEngine.h"

namespace {

// ---------------------------------------------------------------- fixture

struct TzbLogEntry {
  // The member order is part of the contract: WriteString builds an entry by brace initialisation,
  // so a member moved or inserted here must be moved there too.
  std::string Msg;
  uint32_t Number;
  TzbLogPriority Priority;
  std::string Category;
  TDateTime When;
  int32_t Bias;
};

// An event log that keeps its entries in memory. The other write forms all end in the WriteString
// without format arguments, so that one alone decides what an entry holds.
class TzbRecordingLog : public TzbBaseLog {
  ZB_CLASS(TzbRecordingLog, TzbBaseLog)

 public:
  using TzbBaseLog::TzbBaseLog;
  std::vector<TzbLogEntry> Entries;

  // Only the text S is recorded; the data block and its size are dropped.
  void WriteBlock(const std::string& S, const void*, int32_t, uint32_t aMsgNumber, TzbLogPriority aPriority,
                  const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(S, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias});
  }
  // The format arguments are ignored, so the entry holds the message with its placeholders
  // unexpanded.
  void WriteString(const std::string& aMsg, TzbFormatArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  // Gives one entry for each string, all with the same number, priority, category and time; an
  // empty list records nothing.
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
  // The exception leaves through the write to Active or State that began the start. The component
  // then still reads zbsInactive, which the 'refused' case below checks.
  void scStarting() override { zbcRaiseError("cannot start"); }
};

// What the state machine tells a listener, one line a change.
void Journal(TzbStateComponent* aComponent, std::vector<std::string>& aLines) {
  // The handler keeps a reference to aLines, so the vector must outlive every state change of the
  // component. It asks the component for its state instead of being told it, so a line shows what
  // State() returns at the moment of the call.
  aComponent->SetOnStateChanged([aComponent, &aLines](TObject*) {
    aLines.push_back(zbMapStateToString(aComponent->State()));
  });
}

// The test tree: an inactive state component "Comp" with a journal, one that
// refuses to start, a nameless plain component, an event log, the settings
// list, and the engine with its output cache.
struct TzbEngineFixture {
  // Must stay the first member: the initialisers below pass Root to their constructors, and
  // members are initialised in the order of declaration. The destructor frees Root alone, not the
  // other pointers.
  TzbComponent* Root = new TzbComponent(nullptr);
  TzbStateComponent* Comp = new TzbStateComponent(Root);
  TzbRefusingComponent* Refusing = new TzbRefusingComponent(Root);
  TzbComponent* Plain = new TzbComponent(Root);
  TzbRecordingLog* Log = new TzbRecordingLog(Root);
  TzbSimpleOutputCache* Cache = new TzbSimpleOutputCache(Root);
  TzbServerScriptEngine* Engine = new TzbServerScriptEngine(Root);
  // Held by value and lent to scripts by address, so a script may use it but must not free it.
  TzbSettings Settings;
  // One element for each flush of the output cache. Out() returns the text only if there is
  // exactly one; with none it gives "<0 flushes>", so a comparison fails and shows the count.
  std::vector<std::string> Flushes;

  TzbEngineFixture() {
    Comp->SetName("Comp");
    Log->SetName("Log");
    Log->SetEnabled(true);
    Engine->SetEventLog(Log);
    Engine->SetEventLogEnabled(true);
    // The handler captures this, as the one for OnInitVariable does, so a fixture has to stay
    // where it was built; a copy would also free Root twice.
    Cache->SetOnFlush([this](TObject*, const std::string& aText) { Flushes.push_back(aText); });
    Engine->SetOutput(Cache);
    // Declares names and types for the compiler; the instances follow in the next handler.
    // Refusing and Log are declared by a base class, so scripts compile against the base members,
    // though GetClassName(Log) still answers with the real class, TzbRecordingLog.
    Engine->SetOnAddVariable([](TzbScript& s) {
      s.AddRegisteredVariable("Comp", "TzbStateComponent");
      s.AddRegisteredVariable("Refusing", "TzbStateComponent");
      s.AddRegisteredVariable("Plain", "TzbComponent");
      s.AddRegisteredVariable("Log", "TzbBaseLog");
      s.AddRegisteredVariable("Settings", "TzbBaseSettings");
    });
    // Each name set here has to be registered above with a type that its instance really has.
    Engine->SetOnInitVariable([this](TzbScript& s) {
      s.SetVarToInstance("Comp", Comp);
      s.SetVarToInstance("Refusing", Refusing);
      s.SetVarToInstance("Plain", Plain);
      s.SetVarToInstance("Log", Log);
      s.SetVarToInstance("Settings", &Settings);
    });
  }
  // Runs before the members are destroyed, so Settings and Flushes still exist while the component
  // tree is taken down.
  ~TzbEngineFixture() { Root->Free(); }

  bool Run(const std::string& aText) {
    TStringList lines;
    lines.SetText(aText);
    Engine->SetScript(lines);
    // Clearing just before Process keeps output of an earlier run out of Out(). The result of
    // Process is false when the script does not load, even if it compiled.
    Flushes.clear();
    return Engine->Process();
  }
  // What the one flush of the last run passed on.
  std::string Out() const { return Flushes.size() == 1 ? Flushes[0] : "<" + std::to_string(Flushes.size()) + " flushes>"; }
};

// ---------------------------------------------------------------- bindings

TEST(ScriptEngineBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  // The same unit list is checked in each of the three hosts, so a unit added to
  // zbScriptEngineUnits() has to conform in all of them.
  for (const TzbBindingHost* host : {&kzbHostPascalScriptEngine, &kzbHostServerScriptEngine, &kzbHostScriptProcessor})
    zbCheckBindingConformance(*host, zbScriptEngineUnits());
}

TEST(ScriptEngineBindings, ConstantsTypesAndInterfacesReadAsDeclared) {
  TzbEngineFixture f;
  // Several checks lie in the compilation itself: i := u needs IUnknown to be assignable to
  // IzbInterface, and IntToStr(o) without Ord needs TzbNotifyOp to be an integer type, not an
  // enumeration.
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
  // The second number of a pair tells the types apart: zbsStarted has ordinal 3 and
  // zbn_StateChanged is 5. The last line holds the ordinals of lpError, zbstInvalid and soEnd.
  // WriteLn ends each line with CR LF.
  EXPECT_EQ(f.Out(), "1 7 268435455\r\ndefault\r\n3 5\r\n3 5 2\r\n");
}

TEST(ScriptEngineBindings, SettingStateWalksEveryStepAsTheNativeCallDoes) {
  // The native call's journal on a twin component.
  std::vector<std::string> native;
  {
    // The twin lives in its own block while native is declared outside it, so the journal outlasts
    // the component that writes to it.
    TzbEngineFixture twin;
    Journal(twin.Comp, native);
    twin.Comp->SetState(zbsStarted);
    twin.Comp->SetState(zbsInactive);
  }
  // One assignment passes through the state between: Inactive to Started reports Stopped first,
  // and so does the way back. Without this check the script could be compared with a wrong model.
  ASSERT_EQ(native, (std::vector<std::string>{"Stopped", "Started", "Stopped", "Inactive"}));

  TzbEngineFixture f;
  // The bar written between the two assignments shows which of them caused which changes. Comp
  // outlives the run, so the script takes its own routine off the event before it ends.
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
  // The native journal again, each state followed by a semicolon: two changes before the bar and
  // two after it.
  EXPECT_EQ(f.Out(), "Stopped;Started;|Stopped;Inactive;");
  EXPECT_EQ(f.Comp->State(), zbsInactive);
}

// Script is a list of statements without the final semicolon, which the test adds with the frame
// around it; it may use the variables s and l. Out is the exact text expected, with no line end
// unless the script writes one.
struct TzbScriptCase {
  const char* Script;
  const char* Out;
};

TEST(ScriptEngineBindings, PropertiesAndRoutinesForwardToTheNativeMembers) {
  // Two cases need a closer look. Ordinals 7 and 6 have no state name and map to empty text, so
  // that output starts and ends with a bar. In the disabled case the output is True for the
  // message found, False for Active, True after SwitchToSavedActive, then 0, because the switch
  // also resets SavedActive from 1.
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
    // A new fixture for each case, so a changed name, setting or state cannot reach the next one.
    TzbEngineFixture f;
    // A script that fails to run ends the whole test, leaving later cases untried, whereas wrong
    // output below only marks a failure and the loop goes on.
    ASSERT_TRUE(f.Run(std::string("var s: string; l: TStringList;\nbegin\n") + c.Script + ";\nend."))
        << f.Out() << f.Engine->ErrorMessage();
    EXPECT_EQ(f.Out(), c.Out);
  }
}

TEST(ScriptEngineBindings, TheMessageFormOfTheComponentExceptionIsMade) {
  TzbEngineFixture f;
  // The exception object is created but never raised, so nothing else releases it and the script
  // frees it itself.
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
  // Both calls stand behind "if False", so they could never execute; a failure must therefore come
  // from compiling or loading, not from the call.
  for (const char* use : {"Comp.LoadConfig(nil)", "Settings.AddSetting(nil)"}) {
    SCOPED_TRACE(use);
    TzbEngineFixture f;
    EXPECT_FALSE(f.Run(std::string("begin if False then ") + use + "; end."));
    // It compiled; the load failed with the executor's error, which is all
    // the output holds.
    EXPECT_EQ(f.Engine->PSEngine()->CompilerMessageCount(), 0u);
    const std::string error = f.Engine->PSEngine()->ExecErrorToString();
    EXPECT_FALSE(error.empty());
    // Out() also demands a single flush, so this proves that the cache is flushed once when
    // loading fails, with the error as its only line.
    EXPECT_EQ(f.Out(), error + "\r\n");
  }
}

}  // namespace

/*
 * Drives a component's state machine, from Inactive over Stopped to Started and back, plus the
 * dead end Unsupported. The test component writes its step work, reached states and received
 * notifications into a journal whose order is then compared. For a step, linked components are
 * asked first and may veto, then the work runs, then they are told, then the component reports its
 * new state. Later tests cover failing steps, components that depend on each other, and activation
 * that is saved or loaded and applied afterwards. Some hooks are global, so a test that sets one
 * clears it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllExceptionData.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbIniFile.h"
#include "platform/zbStringList.h"

namespace {

// Entries: "<name>:<step>" for step work, "<name>=<state>" for a state
// reached, "<name><<code> <from>><to> (<sender's transition>)" for a
// notification received.
using TJournal = std::vector<std::string>;

// Picks entries by their marker: ':' gives step work, '=' states reached. Order is kept, and
// entries that a hook writes as "hook:" count as step work too.
TJournal Only(const TJournal& aJournal, char aKind) {
  TJournal result;
  for (const std::string& e : aJournal)
    if (e.find(aKind) != std::string::npos) result.push_back(e);
  return result;
}

class TTestState : public TzbStateComponent {
  ZB_CLASS(TTestState, TzbStateComponent)

 public:
  TTestState(const std::string& aName, TJournal& aJournal) : TzbStateComponent(nullptr), fJournal(aJournal) {
    SetName(aName);
  }

  std::string FailStep;               // the step work that raises
  TzbStateComponent* Needs = nullptr;  // what scDependsOn names
  bool Vetoes = false;                 // vetoes every step it is told of
  bool ShowUpTime = false;
  bool JournalNotifications = false;

  void SetStartTime(TDateTime aValue) { scStartTime = aValue; }

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override {
    // Thrown before anything is journaled, so a vetoed step leaves no entry from the vetoer. The
    // exception is how a notified component says no; the code that asked for the change doesn't
    // see it.
    if (aOp == zbnoStateChanging && Vetoes) throw EzbAbortStateChange();
    if (JournalNotifications && (aOp == zbnoStateChanging || aOp == zbnoStateChanged)) {
      const auto* change = static_cast<const TzbStateChange*>(aParam);
      const auto* sender = static_cast<TzbStateComponent*>(aSender);
      fJournal.push_back(Name() + "<" + std::to_string(aOp) + " " + zbStateNames[change->From] + ">" +
                         zbStateNames[change->To] + " (" + zbStateTransitionNames[sender->StateTransition()] + ")");
    }
    TzbStateComponent::zbcNotification(aSender, aOp, aParam);
  }

 protected:
  void scInitializing() override { Step("init"); }
  void scDeactivating() override { Step("deact"); }
  void scStarting() override { Step("start"); }
  void scStopping() override { Step("stop"); }
  bool scDependsOn(TzbStateComponent* aOther) override { return aOther == Needs; }
  bool scShowUpTime() override { return ShowUpTime; }
  // Called once the step's work is done and linked components are told, so an "=" entry marks the
  // end of a step.
  void scStateChanged(TzbState aOld, TzbState aNew) override {
    TzbStateComponent::scStateChanged(aOld, aNew);
    fJournal.push_back(Name() + "=" + zbStateNames[aNew]);
  }

 private:
  // Journals first, so a step that raises still appears in the expected lists.
  void Step(const std::string& aStep) {
    fJournal.push_back(Name() + ":" + aStep);
    if (aStep == FailStep) throw EzbBaseException(15498, "step failed");
  }

  // A component still runs its steps while being destroyed, so the journal must outlive it: tests
  // declare the journal first.
  TJournal& fJournal;
};

using TStatePtr = std::unique_ptr<TTestState>;

TStatePtr NewState(const std::string& aName, TJournal& aJournal) {
  return TStatePtr(new TTestState(aName, aJournal));
}

struct TLogEntry {
  std::string Msg;
  uint32_t Number;
  TzbLogPriority Priority;
  std::string Category;
  int32_t WhenBias;
};

// Keeps text messages in memory. Blocks and string lists are dropped, and so is the time of an
// entry.
class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  using TzbBaseLog::TzbBaseLog;

  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&,
                  TDateTime, int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime, int32_t aWhenBias) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory, aWhenBias});
  }
  // Formats and hands on to the plain overload, so both kinds end up in Entries as finished text.
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>&, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {}

  std::vector<TLogEntry> Entries;
};

// --- The tables --------------------------------------------------------------

TEST(StateMachine, MovesOneStepAtATimeThroughTheTables) {
  // Start and Target may lie several steps apart: Started to Inactive passes Stopped and so runs
  // "stop" and then "deact". Unsupported is entered from Inactive without work of its own, and
  // nothing leads out of it, so the cases that start there also end there.
  struct TCase {
    TzbState Start;
    TzbState Target;
    TJournal Steps;
    TzbState Final;
  } cases[] = {
      {zbsInactive, zbsStarted, {"C:init", "C:start"}, zbsStarted},
      {zbsInactive, zbsStopped, {"C:init"}, zbsStopped},
      {zbsStopped, zbsStarted, {"C:start"}, zbsStarted},
      {zbsStopped, zbsInactive, {"C:deact"}, zbsInactive},
      {zbsStarted, zbsStopped, {"C:stop"}, zbsStopped},
      {zbsStarted, zbsInactive, {"C:stop", "C:deact"}, zbsInactive},
      {zbsInactive, zbsUnsupported, {}, zbsUnsupported},
      {zbsStarted, zbsUnsupported, {"C:stop", "C:deact"}, zbsUnsupported},
      {zbsUnsupported, zbsStarted, {}, zbsUnsupported},
      {zbsUnsupported, zbsInactive, {}, zbsUnsupported},
      {zbsStarted, zbsStarted, {}, zbsStarted},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(zbStateNames[t.Start]) + " -> " + zbStateNames[t.Target]);
    TJournal journal;
    auto c = NewState("C", journal);
    c->SetState(t.Start);
    // The way to the start state journals steps too; clearing leaves just those of the move under
    // test.
    journal.clear();
    c->SetState(t.Target);
    EXPECT_EQ(Only(journal, ':'), t.Steps);
    EXPECT_EQ(c->State(), t.Final);
    EXPECT_EQ(c->StateTransition(), zbstNone);
    EXPECT_EQ(c->Active(), t.Final == zbsStopped || t.Final == zbsStarted);
  }
}

TEST(StateMachine, UnsupportedIgnoresActivationSilently) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetState(zbsUnsupported);
  EXPECT_NO_THROW(c->SetActive(true));
  c->Close();
  EXPECT_EQ(c->State(), zbsUnsupported);
}

TEST(StateMachine, LinkedComponentsAreAskedAndToldAroundEachStep) {
  TJournal journal;
  auto c = NewState("C", journal);
  auto observer = NewState("Obs", journal);
  // Only the observer records notifications; c's own step entries go to the same journal and give
  // the order between the two.
  observer->JournalNotifications = true;
  c->zbcLinkComponent(observer.get());
  std::vector<std::string> transitions;
  int stateChanges = 0;
  c->SetOnStateChanged([&](TObject* aSender) {
    EXPECT_EQ(aSender, c.get());
    ++stateChanges;
  });
  c->SetOnStateTransChanged([&](TObject*) { transitions.push_back(zbStateTransitionNames[c->StateTransition()]); });

  c->SetActive(true);
  // In the observer's entries 4 is the question before the work and 5 the news after it. Both
  // carry the same from and to, and the transition is still Initializing or Starting when 5
  // arrives.
  EXPECT_EQ(journal, (TJournal{"Obs<4 Inactive>Stopped (Initializing)", "C:init",
                               "Obs<5 Inactive>Stopped (Initializing)", "C=Stopped",
                               "Obs<4 Stopped>Started (Starting)", "C:start", "Obs<5 Stopped>Started (Starting)",
                               "C=Started"}));
  EXPECT_EQ(stateChanges, 2);
  // Each step raises this event twice, once on entering its transition and once on the return to
  // None.
  EXPECT_EQ(transitions, (std::vector<std::string>{"Initializing", "None", "Starting", "None"}));
  EXPECT_NE(c->StartTime(), 0);

  c->SetActive(false);
  EXPECT_EQ(Only(journal, ':'), (TJournal{"C:init", "C:start", "C:stop", "C:deact"}));
  EXPECT_EQ(c->StartTime(), 0);
}

TEST(StateMachine, TheHostHookHearsOfEveryStep) {
  TJournal journal;
  auto c = NewState("C", journal);
  int calls = 0;
  zbSetStateChangeHook([&] { ++calls; });
  c->SetActive(true);
  c->SetState(zbsStopped);
  // The hook is global and its lambda refers to a local counter, so it must go before the test
  // ends.
  zbSetStateChangeHook(nullptr);
  EXPECT_EQ(calls, 3);
}

TEST(StateMachine, TheProgressHookIsCalledBeforeTheWorkOfEveryStep) {
  EXPECT_FALSE(zbStateChangeProgressHook.IsSet());
  zbStateChangeProgressHook();  // empty: nothing happens
  TJournal journal;
  auto c = NewState("C", journal);
  TTestState* component = c.get();
  zbStateChangeProgressHook.Set(
      [&] { journal.push_back(std::string("hook:") + zbStateTransitionNames[component->StateTransition()]); });
  EXPECT_TRUE(zbStateChangeProgressHook.IsSet());
  c->SetActive(true);
  c->FailStep = "stop";  // a failing step going down still reports each step
  c->SetActive(false);
  zbStateChangeProgressHook.Clear();
  EXPECT_FALSE(zbStateChangeProgressHook.IsSet());
  c->SetActive(true);
  // "stop" raises on the way down, yet Deactivating follows with its own hook entry. The way up
  // after Clear() gives the last two entries, without a hook.
  EXPECT_EQ(Only(journal, ':'),
            (TJournal{"hook:Initializing", "C:init", "hook:Starting", "C:start", "hook:Stopping", "C:stop",
                      "hook:Deactivating", "C:deact", "C:init", "C:start"}));
}

// --- Failures --------------------------------------------------------------------

TEST(StateMachine, AFailingStepRunsItsCounterStepLogsOnceClosesAndRaisesAgain) {
  // A failing step is followed by the work of its opposite, then the component goes on down. With
  // "start" failing, "stop" runs as the counter step and "deact" closes; with "init" failing,
  // "deact" is the counter step and nothing is left to close.
  struct TCase {
    const char* FailStep;
    TJournal Steps;
    const char* From;
    const char* To;
  } cases[] = {
      {"start", {"C:init", "C:start", "C:stop", "C:deact"}, "Stopped", "Started"},
      {"init", {"C:init", "C:deact"}, "Inactive", "Stopped"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.FailStep);
    TJournal journal;
    auto c = NewState("C", journal);
    std::unique_ptr<TRecordingLog> log(new TRecordingLog(nullptr));
    c->SetEventLog(log.get());
    c->SetEventLogEnabled(true);
    c->FailStep = t.FailStep;
    try {
      c->SetActive(true);
      FAIL() << "no error";
    } catch (const EzbBaseException& e) {
      EXPECT_STREQ(e.ClassName(), "EzbBaseException");
      // The code appears in hexadecimal and decimal: 15498 is 0x3C8A.
      EXPECT_EQ(e.Message(), "ZorbeDB: step failed [$3C8A/15498]");
    }
    EXPECT_EQ(Only(journal, ':'), t.Steps);
    EXPECT_EQ(c->State(), zbsInactive);
    EXPECT_EQ(c->StateTransition(), zbstNone);
    ASSERT_EQ(log->Entries.size(), 1u);
    // Names the step that failed, not the whole move: with "start" it says Stopped -> Started
    // although the component set out from Inactive.
    EXPECT_EQ(log->Entries[0].Msg, std::string("Error while changing state (") + t.From + " -> " + t.To +
                                       "): EzbBaseException: ZorbeDB: step failed [$3C8A/15498]");
    EXPECT_EQ(log->Entries[0].Number, 15498u);
    EXPECT_EQ(log->Entries[0].Priority, lpError);
    EXPECT_EQ(log->Entries[0].Category, "default");
    EXPECT_EQ(log->Entries[0].WhenBias, zbUnknownTimeBias);
  }
}

TEST(StateMachine, GoingDownArrivesDespiteFailingSteps) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetActive(true);
  // Going up, a failure raises; going down it is swallowed, so Close still ends at Inactive and
  // the start time is cleared.
  c->FailStep = "stop";
  EXPECT_NO_THROW(c->Close());
  EXPECT_EQ(c->State(), zbsInactive);
  EXPECT_EQ(c->StartTime(), 0);
}

TEST(StateMachine, ADisabledComponentRefusesToComeUpAndDisablingClosesIt) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetActive(true);
  c->SetEnabled(false);
  EXPECT_EQ(c->State(), zbsInactive);
  try {
    c->SetActive(true);
    FAIL() << "no error";
  } catch (const EzbStateComponentException& e) {
    EXPECT_EQ(e.Message(), "ZorbeDB: C: The Component is disabled. [no error code]");
  }
  EXPECT_EQ(c->State(), zbsInactive);
}

// --- Vetoes --------------------------------------------------------------------

TEST(StateMachine, AVetoEndsTheChangeQuietly) {
  TJournal journal;
  auto c = NewState("C", journal);
  auto vetoer = NewState("V", journal);
  c->zbcLinkComponent(vetoer.get());
  // Stopped has a step on either side, so the veto is tried going up and going down.
  c->SetState(zbsStopped);
  vetoer->Vetoes = true;
  journal.clear();
  EXPECT_NO_THROW(c->SetActive(true));
  EXPECT_NO_THROW(c->Close());
  EXPECT_EQ(c->State(), zbsStopped);
  EXPECT_EQ(c->StateTransition(), zbstNone);
  // No step work began either: the question comes before it.
  EXPECT_TRUE(journal.empty());
}

TEST(StateMachine, DestructionClosesTheComponentDespiteAVeto) {
  TJournal journal;
  // Declared before c, so it is still there to be asked, and to have its links counted, when c
  // goes.
  auto vetoer = NewState("V", journal);
  auto c = NewState("C", journal);
  c->zbcLinkComponent(vetoer.get());
  c->SetActive(true);
  vetoer->Vetoes = true;
  journal.clear();
  c.reset();
  EXPECT_EQ(Only(journal, ':'), (TJournal{"C:stop", "C:deact"}));
  // c dropped the link on its way out, so the survivor doesn't keep a dependent that is gone.
  EXPECT_EQ(vetoer->zbcDependentCount(), 0);
}

// --- Dependencies ----------------------------------------------------------------

TEST(StateMachine, ATransportPullsItsCommandHandlerUpStepByStep) {
  TJournal journal;
  auto handler = NewState("CH", journal);
  auto transport = NewState("T", journal);
  // Needs makes scDependsOn say yes; the link lets the two hear of each other's changes.
  transport->Needs = handler.get();
  transport->zbcLinkComponent(handler.get());

  transport->SetActive(true);
  // The handler reaches each state just before the transport does, rather than going all the way
  // up first.
  EXPECT_EQ(Only(journal, '='), (TJournal{"CH=Stopped", "T=Stopped", "CH=Started", "T=Started"}));

  journal.clear();
  handler->SetActive(false);
  // Going down, the order turns round: the transport leaves each state before the handler it
  // needs.
  EXPECT_EQ(Only(journal, '='), (TJournal{"T=Stopped", "CH=Stopped", "T=Inactive", "CH=Inactive"}));
}

TEST(StateMachine, APulledComponentsFailureSurfacesInThePuller) {
  TJournal journal;
  auto handler = NewState("CH", journal);
  auto transport = NewState("T", journal);
  transport->Needs = handler.get();
  transport->zbcLinkComponent(handler.get());
  handler->FailStep = "start";

  try {
    transport->SetActive(true);
    FAIL() << "no error";
  } catch (const EzbBaseException& e) {
    // The handler's error comes out of the transport's SetActive with its message unchanged, and
    // both components fall back to Inactive.
    EXPECT_EQ(e.Message(), "ZorbeDB: step failed [$3C8A/15498]");
  }
  EXPECT_EQ(handler->State(), zbsInactive);
  EXPECT_EQ(transport->State(), zbsInactive);
}

TEST(StateMachine, MutualDependenciesDoNotLoop) {
  TJournal journal;
  auto a = NewState("A", journal);
  auto b = NewState("B", journal);
  // Each now needs the other, so pulls would answer pulls without end if a component already on
  // its way were pulled again.
  a->Needs = b.get();
  b->Needs = a.get();
  a->zbcLinkComponent(b.get());
  a->SetActive(true);
  EXPECT_EQ(a->State(), zbsStarted);
  EXPECT_EQ(b->State(), zbsStarted);
  b->Close();
  EXPECT_EQ(a->State(), zbsInactive);
  EXPECT_EQ(b->State(), zbsInactive);
}

// --- Activation paths ------------------------------------------------------------

TEST(StateMachine, SwitchToSavedActiveAppliesAndClearsTheSavedValue) {
  // 1 brings the component up and is then used up; 0 leaves it Inactive.
  for (uint8_t saved : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(int(saved));
    TJournal journal;
    auto c = NewState("C", journal);
    c->SetSavedActive(saved);
    c->SwitchToSavedActive();
    EXPECT_EQ(c->State(), saved ? zbsStarted : zbsInactive);
    EXPECT_EQ(c->SavedActive(), 0);
  }
  // A switch that fails keeps the activation pending (the window shows it).
  TJournal journal;
  auto c = NewState("C", journal);
  c->FailStep = "start";
  c->SetSavedActive(1);
  EXPECT_THROW(c->SwitchToSavedActive(), EzbBaseException);
  EXPECT_EQ(c->State(), zbsInactive);
  EXPECT_EQ(c->SavedActive(), 1);
}

TEST(StateMachine, RuntimeActivationSettingKeepsWhatWasReached) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetEnabled(false);
  // The value is what the component reached, not what was asked for: the refused activation leaves
  // it false.
  EXPECT_THROW(c->SetActiveRuntime(true), EzbStateComponentException);
  EXPECT_FALSE(c->ActiveRuntime());

  c->SetEnabled(true);
  c->SetActiveRuntime(true);
  EXPECT_EQ(c->State(), zbsStarted);
  EXPECT_TRUE(c->ActiveRuntime());
}

TEST(StateMachine, LoadedAppliesTheStreamedActivation) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->BeginLoading();
  // While loading, the request is only kept; Loaded() acts on it.
  c->SetActiveRuntime(true);
  EXPECT_EQ(c->State(), zbsInactive);
  c->Loaded();
  EXPECT_EQ(c->State(), zbsStarted);
}

// Settings files are edited by hand: a value that is not a number or a
// Boolean gives a coded error naming its key, and nothing is taken from it.
TEST(StateMachine, AHandEditedSettingThatIsNoNumberNamesItsKey) {
  struct TCase {
    const char* Text;
    const char* Key;  // nullptr: the file loads
  };
  // An empty or half-written number such as "1.5e" fails like plain text. The default is parsed
  // too when no value is stored, so "maybe" is refused. In the last case TRUE is read regardless
  // of case and 7 counts as on, giving SavedActive 1.
  const TCase cases[] = {
      {"[C]\nActive_Value=x\n", "Active"},
      {"[C]\nActive_Value=\n", "Active"},
      {"[C]\nActive_Value=1.5e\n", "Active"},
      {"[C]\nEventLogEnabled_Value=x\n", "EventLogEnabled"},
      {"[C]\nEventLogEnabled_Default=maybe\n", "EventLogEnabled"},
      {"[C]\nEventLogEnabled_Value=TRUE\nActive_Value=7\n", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TJournal journal;
    auto component = NewState("C", journal);
    TzbINIServerConfiguration store("");
    store.IniFile().SetText(c.Text);
    const auto config = store.GetComponentConfiguration("C");
    if (!c.Key) {
      component->LoadConfig(*config);
      EXPECT_TRUE(component->GetEventLogEnabled());
      EXPECT_EQ(component->SavedActive(), 1);
      continue;
    }
    try {
      component->LoadConfig(*config);
      ADD_FAILURE() << "loaded";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::InvalidParameter);
      EXPECT_NE(e.Message().find(std::string("\"") + c.Key + "\""), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(component->GetEventLogEnabled());
    EXPECT_EQ(component->SavedActive(), 0);
  }
}

TObject* gShownSender = nullptr;

TEST(StateMachine, LoadedInADesignerShowsTheErrorAndGoesOn) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetDesigning(true);
  c->BeginLoading();
  c->SetActiveDesigntime(true);
  // The activation fails inside Loaded(); in a designing component the error goes to the hook,
  // with the component as sender, instead of to the caller.
  c->FailStep = "init";
  gShownSender = nullptr;
  zbHandleExceptionHook = [](TObject* aSender) { gShownSender = aSender; };
  EXPECT_NO_THROW(c->Loaded());
  zbHandleExceptionHook = nullptr;
  EXPECT_EQ(gShownSender, c.get());
  EXPECT_EQ(c->State(), zbsInactive);
}

TEST(StateMachine, RequirementChecksBringTheStateWhileDesigningAndRaiseOtherwise) {
  // Mode decides between the two outcomes: in the rows with csDesigning or csUpdating the check
  // moves the component to a state it accepts, with csNone it raises and leaves the state.
  // Unsupported passes as inactive but cannot be started, so scCheckStarted raises there even
  // while designing.
  struct TCase {
    const char* Check;
    void (TzbStateComponent::*Run)();
    TzbState Start;
    TComponentState Mode;
    TzbState Final;
    std::string Error;
  } cases[] = {
      {"inactive", &TzbStateComponent::scCheckInactive, zbsStarted, csNone, zbsStarted,
       "This component must be inactive when performing this operation."},
      {"inactive", &TzbStateComponent::scCheckInactive, zbsStarted, csDesigning, zbsInactive, ""},
      {"inactive", &TzbStateComponent::scCheckInactive, zbsUnsupported, csNone, zbsUnsupported, ""},
      {"inactive or stopped", &TzbStateComponent::scCheckInactiveOrStopped, zbsStarted, csNone, zbsStarted,
       "This component must be inactive or stopped when performing this operation."},
      {"inactive or stopped", &TzbStateComponent::scCheckInactiveOrStopped, zbsStarted, csUpdating, zbsStopped,
       ""},
      {"inactive or stopped", &TzbStateComponent::scCheckInactiveOrStopped, zbsStopped, csNone, zbsStopped, ""},
      {"started", &TzbStateComponent::scCheckStarted, zbsInactive, csNone, zbsInactive,
       "This component must be started when performing this operation."},
      {"started", &TzbStateComponent::scCheckStarted, zbsInactive, csDesigning, zbsStarted, ""},
      {"started", &TzbStateComponent::scCheckStarted, zbsUnsupported, csDesigning, zbsUnsupported,
       "This component must be started when performing this operation."},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Check) + " from " + zbStateNames[t.Start] + " mode " + std::to_string(t.Mode));
    TJournal journal;
    auto c = NewState("C", journal);
    c->SetState(t.Start);
    if (t.Mode & csDesigning) c->SetDesigning(true);
    if (t.Mode & csUpdating) c->Updating();
    std::string error;
    try {
      ((*c).*t.Run)();
    } catch (const EzbStateComponentException& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, t.Error.empty() ? "" : "ZorbeDB: C: " + t.Error + " [no error code]");
    EXPECT_EQ(c->State(), t.Final);
  }
}

// --- Statistics, description, information ------------------------------------------

// The clock stands still at this time while the uptime is read.
TDateTime FixedNow() { return EncodeDate(2024, 6, 15) + EncodeTime(12, 0, 0, 0); }

TEST(StateMachine, UptimeReadsDaysThenHoursMinutesSeconds) {
  const TzbNowSource previous = zbSetNowSource(&FixedNow);
  // Puts the previous clock back on leaving the test, also when something raises, since the source
  // is global.
  struct TRestore {
    TzbNowSource Source;
    ~TRestore() { zbSetNowSource(Source); }
  } restore{previous};
  TJournal journal;
  auto c = NewState("C", journal);
  c->ShowUpTime = true;
  TStringList captions;
  TStringList values;
  c->GetStatsCaptions(captions);
  c->GetStatsValues(values);
  EXPECT_EQ(captions.ToVector(), (std::vector<std::string>{"Uptime"}));
  // Not started: the value is empty, but it is still there, so captions and values keep matching
  // by index.
  EXPECT_EQ(values.ToVector(), (std::vector<std::string>{""}));

  c->SetActive(true);
  // Times are counted in days, so one day, 2 hours, 3 minutes and 4 seconds are 1 + 2/24 + 3/1440
  // + 4/86400, which reads 1.02:03:04.
  c->SetStartTime(zbNow() - (1 + 2 / 24.0 + 3 / 1440.0 + 4 / 86400.0));
  values.Clear();
  c->GetStatsValues(values);
  EXPECT_EQ(values.ToVector(), (std::vector<std::string>{"1.02:03:04"}));

  EXPECT_EQ(zbFormatUptime(0), "0.00:00:00");
  // Half a day is 12 hours, so 12.5 days and 59 seconds read 12.12:00:59. A negative span, as
  // below, is shown as zero.
  EXPECT_EQ(zbFormatUptime(12.5 + 59 / 86400.0), "12.12:00:59");
  EXPECT_EQ(zbFormatUptime(-1), "0.00:00:00");
}

TEST(StateMachine, DescribesItsStateAndAnswersRemoteQueries) {
  TJournal journal;
  auto c = NewState("C", journal);
  c->SetActive(true);

  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
  c->FillExceptionData(data.Get(), 0);
  std::vector<std::string> lines;
  // Only text values are compared; entries of other kinds are passed over.
  for (int32_t i = 0; i < data->GetCount(); ++i)
    if (data->GetValue(i)->GetKind() == zbedkString)
      lines.push_back(data->GetValue(i)->GetName() + "=" + data->GetValue(i)->AsString());
  EXPECT_EQ(lines, (std::vector<std::string>{"ClassName=TTestState", "State=Started", "StateTransition=None"}));

  TzbIntf<IzbStateComponentInfo31000> info = c->GetComponentInfo().Query<IzbStateComponentInfo31000>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetState(), zbsStarted);
  EXPECT_TRUE(c->GetComponentInfo().Query<IzbLoggableComponentInfo31000>());
  // The reference in info keeps the info object alive beyond the component; it then answers
  // Inactive rather than reaching into a freed object.
  c.reset();
  EXPECT_EQ(info->GetState(), zbsInactive);
}

}  // namespace

// The page framework: finding a page by class, the changed flag, the state
// switches and the lock of the settings panel, the statistics list.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllStateComponent.h"
#include "host/zbuiBaseSettingsForm.h"
#include "host/zbuiBaseStatisticsForm.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiStateComponentSettings.h"
#include "platform/zbStringList.h"

namespace {

// A state component with one setting of its own and statistics that a test
// can change.
class TUiWidget : public TzbStateComponent {
  ZB_CLASS(TUiWidget, TzbStateComponent)

 public:
  TUiWidget() : TzbStateComponent(nullptr) { SetName("Widget"); }
  std::string Color = "red";
  bool FailLogSwitch = false;
  std::vector<std::string> Captions;
  std::vector<std::string> Values;
  bool FlipCaptions = false;  // every other call reports one caption more

  void SetEventLogEnabled(bool aValue) override {
    if (FailLogSwitch) throw Exception("the log is gone");
    TzbStateComponent::SetEventLogEnabled(aValue);
  }
  void GetStatsCaptions(TStringList& aList) override {
    for (const std::string& c : Captions) aList.Add(c);
    if (FlipCaptions && (fCaptionCalls++ % 2) == 1) aList.Add("Extra");
  }
  void GetStatsValues(TStringList& aList) override {
    for (const std::string& v : Values) aList.Add(v);
  }

 private:
  int fCaptionCalls = 0;
};

class TUiWidgetChild : public TUiWidget {
  ZB_CLASS(TUiWidgetChild, TUiWidget)
};

class TUiPlainState : public TzbStateComponent {
  ZB_CLASS(TUiPlainState, TzbStateComponent)

 public:
  TUiPlainState() : TzbStateComponent(nullptr) {}
};

class TUiPlainComponent : public TzbComponent {
  ZB_CLASS(TUiPlainComponent, TzbComponent)

 public:
  TUiPlainComponent() : TzbComponent(nullptr) {}
};

// The page of TUiWidget: one edit in the settings panel.
class TUiWidgetSettings : public TzbStateComponentSettings {
  ZB_CLASS(TUiWidgetSettings, TzbStateComponentSettings)

 public:
  TUiWidgetSettings() : TzbStateComponentSettings("TUiWidgetSettings") {
    edColor.OnChange = [this] { ControlChanged(); };
  }
  TzbUiControl edColor{this, TzbUiControlKind::Edit, "edColor", &plSettings};

  void Apply() override {
    static_cast<TUiWidget*>(zbObject())->Color = edColor.Text();
    TzbStateComponentSettings::Apply();
  }

 protected:
  void RefreshControls() override {
    TzbStateComponentSettings::RefreshControls();
    edColor.SetText(static_cast<TUiWidget*>(zbObject())->Color);
  }
};

const TzbUiPageRegistration<TUiWidgetSettings> sWidgetPage;

class PageFramework : public ::testing::Test {
 protected:
  void SetUp() override { fPrevious = zbSetDialogService(fDialogs); }
  void TearDown() override {
    zbSetDialogService(fPrevious);
    EXPECT_TRUE(fDialogs->Unexpected().empty()) << fDialogs->Unexpected().front();
    EXPECT_TRUE(fDialogs->ScriptDone());
  }

  template <class TPage = TzbUiPage>
  std::unique_ptr<TPage> PageFor(TzbComponent& aComponent, const std::string& aSuffix) {
    std::unique_ptr<TzbUiPage> page = zbCreateComponentPage(aComponent, aSuffix);
    if (!page) return nullptr;
    page->SetzbObject(&aComponent);
    TPage* typed = dynamic_cast<TPage*>(page.get());
    if (!typed) return nullptr;
    page.release();
    return std::unique_ptr<TPage>(typed);
  }

  std::shared_ptr<TzbScriptedDialogService> fDialogs = std::make_shared<TzbScriptedDialogService>();
  std::shared_ptr<TzbDialogService> fPrevious;
};

TEST_F(PageFramework, PageIsThatOfTheClassOrItsNearestAncestor) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  std::unique_ptr<TUiWidgetChild> child(new TUiWidgetChild);
  std::unique_ptr<TUiPlainState> plainState(new TUiPlainState);
  std::unique_ptr<TUiPlainComponent> plain(new TUiPlainComponent);
  struct TCase {
    TzbComponent* Component;
    const char* Suffix;
    const char* PageClass;  // nil: no page
  };
  const TCase cases[] = {
      {widget.get(), "Settings", "TUiWidgetSettings"},
      {child.get(), "Settings", "TUiWidgetSettings"},
      {plainState.get(), "Settings", "TzbStateComponentSettings"},
      {plain.get(), "Settings", nullptr},
      {plain.get(), "Statistics", "TzbComponentStatistics"},
      {widget.get(), "Statistics", "TzbComponentStatistics"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Component->ClassType()->ClassName()) + " " + c.Suffix);
    std::unique_ptr<TzbUiPage> page = zbCreateComponentPage(*c.Component, c.Suffix);
    if (!c.PageClass) {
      EXPECT_EQ(page, nullptr);
      continue;
    }
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->ClassType()->ClassName(), c.PageClass);
    EXPECT_EQ(page->FormClassName(), c.PageClass);
  }
}

TEST_F(PageFramework, StatePageWithoutOwnPageShowsNameVersionSwitchesAndState) {
  std::unique_ptr<TUiPlainState> component(new TUiPlainState);
  component->SetDisplayName("Plain Module");
  auto page = PageFor<TzbStateComponentSettings>(*component, "Settings");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->lblCaption.Caption(), "Plain Module");
  EXPECT_EQ(page->lblVersion.Caption(), "Version: " + component->Version());
  EXPECT_EQ(page->clStates.Items(), (std::vector<std::string>{"Active", "Logging"}));
  EXPECT_EQ(page->clStates.ItemChecks(), (std::vector<bool>{false, false}));
  EXPECT_EQ(page->lblCurrentStateCaption.Caption(), "Current state: ");
  EXPECT_EQ(page->lblCurrentState.Caption(), "Inactive");
  EXPECT_FALSE(page->lblReadOnly.Visible());
  EXPECT_EQ(page->btnApply.Caption(), "A&pply");
  EXPECT_FALSE(page->btnApply.Enabled());
}

TEST_F(PageFramework, LoadingNeverEnablesApplyTheFirstEditDoes) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  int changedEvents = 0;
  page->SetOnChanged([&](TObject* aSender) {
    EXPECT_EQ(aSender, static_cast<TObject*>(page.get()));
    ++changedEvents;
  });
  page->SetzbObject(widget.get());
  page->Refresh();
  EXPECT_EQ(page->edColor.Text(), "red");
  EXPECT_FALSE(page->Changed());
  EXPECT_FALSE(page->btnApply.Enabled());

  ASSERT_TRUE(page->edColor.EditText("blue"));
  EXPECT_TRUE(page->Changed());
  EXPECT_TRUE(page->btnApply.Enabled());
  EXPECT_EQ(widget->Color, "red");

  ASSERT_TRUE(page->btnApply.Click());
  EXPECT_EQ(widget->Color, "blue");
  EXPECT_FALSE(page->Changed());
  EXPECT_FALSE(page->btnApply.Enabled());
  EXPECT_EQ(changedEvents, 1);
}

TEST_F(PageFramework, AnEditUndoneLeavesThePageUnchangedAndNothingIsAsked) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  struct TCase {
    std::vector<std::string> Edits;
    bool Changed;
  };
  const TCase cases[] = {
      {{"blue", "red"}, false},  // typed and taken back
      {{"re", "red"}, false},    // a letter removed and typed again
      {{"red"}, false},          // the same value again
      {{"blue"}, true},
      {{"blue", "green"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Edits.back());
    page->Refresh();
    for (const std::string& text : c.Edits) ASSERT_TRUE(page->edColor.EditText(text));
    EXPECT_EQ(page->Changed(), c.Changed);
    EXPECT_EQ(page->btnApply.Enabled(), c.Changed);
  }
  // Switching the component with the edit taken back asks nothing.
  page->Refresh();
  ASSERT_TRUE(page->edColor.EditText("blue"));
  ASSERT_TRUE(page->edColor.EditText("red"));
  ASSERT_TRUE(page->clStates.ToggleItemCheck(0));
  EXPECT_EQ(widget->State(), zbsStarted);
  EXPECT_TRUE(fDialogs->Questions().empty());
}

TEST_F(PageFramework, DeactivatingWithUnappliedEditsAsksFirst) {
  const std::string question =
      "You have changed some settings. Activating the module without applying them, will cancel the "
      "changes. Do you want to apply them now?";
  struct TCase {
    int32_t Answer;  // 0 Yes, 1 No
    const char* ColorAfter;
  };
  for (const TCase c : {TCase{1, "red"}, TCase{0, "blue"}}) {
    SCOPED_TRACE(c.Answer);
    std::unique_ptr<TUiWidget> widget(new TUiWidget);
    widget->SetActive(true);
    auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
    ASSERT_NE(page, nullptr);
    // Started: the panel is locked; stop it to edit.
    widget->SetState(zbsStopped);
    ASSERT_TRUE(page->edColor.EditText("blue"));
    fDialogs->AnswerMessage(c.Answer, question);
    ASSERT_TRUE(page->clStates.ToggleItemCheck(0));
    ASSERT_EQ(fDialogs->Questions().size(), 1u);
    EXPECT_EQ(fDialogs->Questions()[0].Type, mtConfirmation);
    EXPECT_EQ(fDialogs->Questions()[0].Buttons, uint32_t{mbYes | mbNo});
    fDialogs = std::make_shared<TzbScriptedDialogService>();
    zbSetDialogService(fDialogs);
    EXPECT_EQ(widget->State(), zbsInactive);
    EXPECT_EQ(widget->Color, c.ColorAfter);
    EXPECT_EQ(page->edColor.Text(), c.ColorAfter);
    EXPECT_FALSE(page->Changed());
    EXPECT_FALSE(page->btnApply.Enabled());
  }
}

TEST_F(PageFramework, SwitchingWithoutEditsAsksNothing) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  int changedEvents = 0;
  page->SetOnChanged([&](TObject*) { ++changedEvents; });
  ASSERT_TRUE(page->clStates.ToggleItemCheck(0));
  EXPECT_EQ(widget->State(), zbsStarted);
  ASSERT_TRUE(page->clStates.ToggleItemCheck(1));
  EXPECT_TRUE(widget->GetEventLogEnabled());
  EXPECT_EQ(page->clStates.ItemChecks(), (std::vector<bool>{true, true}));
  EXPECT_EQ(changedEvents, 2);
  EXPECT_TRUE(fDialogs->Questions().empty());
}

TEST_F(PageFramework, SettingsPanelIsLockedWhileTheComponentRuns) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  struct TCase {
    TzbState State;
    bool Editable;
    const char* StateText;
  };
  // Unsupported is final: last.
  const TCase cases[] = {{zbsStopped, true, "Stopped"},
                         {zbsStarted, false, "Started"},
                         {zbsStopped, true, "Stopped"},
                         {zbsInactive, true, "Inactive"},
                         {zbsUnsupported, false, "Unsupported"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.StateText);
    widget->SetState(c.State);
    ASSERT_EQ(widget->State(), c.State);
    EXPECT_EQ(page->plSettings.Enabled(), c.Editable);
    EXPECT_EQ(page->edColor.IsEnabled(), c.Editable);
    EXPECT_EQ(page->lblReadOnly.Visible(), !c.Editable);
    EXPECT_EQ(page->lblCurrentState.Caption(), c.StateText);
    EXPECT_EQ(page->edColor.EditText("green"), c.Editable);
  }
  EXPECT_EQ(page->lblReadOnly.Caption(), "  Component currently active. Please stop it to change settings.");
}

TEST_F(PageFramework, StateHandlersAreChainedAndGivenBack) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  std::unique_ptr<TUiWidget> other(new TUiWidget);
  std::vector<std::string> calls;
  widget->SetOnStateChanged([&](TObject*) { calls.push_back("state"); });
  widget->SetOnStateTransChanged([&](TObject*) { calls.push_back("transition"); });
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);

  widget->SetState(zbsStopped);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "state"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "transition"), calls.end());
  EXPECT_EQ(page->lblCurrentState.Caption(), "Stopped");
  EXPECT_TRUE(page->clStates.ItemChecks()[0]);

  // Another component: the first gets its own handlers back.
  page->SetzbObject(other.get());
  calls.clear();
  widget->SetState(zbsInactive);
  EXPECT_FALSE(calls.empty());
  EXPECT_EQ(page->lblCurrentState.Caption(), "Inactive");
  other->SetState(zbsStopped);
  EXPECT_EQ(page->lblCurrentState.Caption(), "Stopped");

  // Freed: the page leaves nothing behind on the component.
  page.reset();
  EXPECT_FALSE(other->OnStateChanged());
  EXPECT_FALSE(other->OnStateTransChanged());
  other->SetState(zbsInactive);
}

TEST_F(PageFramework, PageFreedAfterItsComponentTouchesNothing) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  widget.reset();
  page.reset();  // the sanitizer build reports a touch of the freed component
}

TEST_F(PageFramework, FailingLogSwitchShowsItsMessage) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  auto page = PageFor<TUiWidgetSettings>(*widget, "Settings");
  ASSERT_NE(page, nullptr);
  widget->FailLogSwitch = true;
  fDialogs->AnswerMessage(0, "the log is gone");
  ASSERT_TRUE(page->clStates.ToggleItemCheck(1));
  ASSERT_EQ(fDialogs->Questions().size(), 1u);
  EXPECT_EQ(fDialogs->Questions()[0].Type, mtError);
  EXPECT_EQ(fDialogs->Questions()[0].Buttons, uint32_t{mbOK});
  EXPECT_FALSE(page->clStates.ItemChecks()[1]);
}

TEST_F(PageFramework, StatisticsRebuildOnlyWhenTheCaptionCountChanges) {
  std::unique_ptr<TUiWidget> widget(new TUiWidget);
  widget->Captions = {"Reads", "Writes"};
  auto page = PageFor<TzbComponentStatistics>(*widget, "Statistics");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->lvStatistics.Items(), (std::vector<std::string>{"Reads", "Writes"}));
  EXPECT_EQ(page->lvStatistics.SubItems(), (std::vector<std::vector<std::string>>{{"0"}, {"0"}}));

  // Same count: only the values are rewritten, the names stay.
  widget->Captions = {"Renamed", "Writes"};
  widget->Values = {"12", "3"};
  page->Refresh();
  EXPECT_EQ(page->lvStatistics.Items(), (std::vector<std::string>{"Reads", "Writes"}));
  EXPECT_EQ(page->lvStatistics.SubItems(), (std::vector<std::vector<std::string>>{{"12"}, {"3"}}));

  // Another count: rebuilt from the captions, then filled.
  widget->Captions = {"Uptime", "Reads", "Writes"};
  widget->Values = {"0.00:00:01", "13", "4"};
  page->Refresh();
  EXPECT_EQ(page->lvStatistics.Items(), (std::vector<std::string>{"Uptime", "Reads", "Writes"}));
  EXPECT_EQ(page->lvStatistics.SubItems(),
            (std::vector<std::vector<std::string>>{{"0.00:00:01"}, {"13"}, {"4"}}));

  // Fewer values than captions leave the rest alone.
  widget->Values = {"1"};
  page->Refresh();
  EXPECT_EQ(page->lvStatistics.SubItems(), (std::vector<std::vector<std::string>>{{"1"}, {"13"}, {"4"}}));

  // A count that changes on every call: each refresh rebuilds once, from
  // the captions it read, and ends.
  widget->FlipCaptions = true;
  widget->Values = {"7", "8", "9", "10"};
  page->SetzbObject(widget.get());
  EXPECT_EQ(page->lvStatistics.Items(), (std::vector<std::string>{"Uptime", "Reads", "Writes", "Extra"}));
  page->Refresh();
  EXPECT_EQ(page->lvStatistics.Items(), (std::vector<std::string>{"Uptime", "Reads", "Writes"}));
  EXPECT_EQ(page->lvStatistics.SubItems(), (std::vector<std::vector<std::string>>{{"7"}, {"8"}, {"9"}}));
}

TEST_F(PageFramework, StandardStatsAsText) {
  TzbComponentStatistics page;
  page.AddStandardStat("s", std::string("text"));
  page.AddStandardStat("i", int32_t{-42});
  page.AddStandardStat("e", 2.345L);
  page.AddStandardStat("l", int64_t{1} << 40);
  EXPECT_EQ(page.lvStatistics.Items(), (std::vector<std::string>{"s", "i", "e", "l"}));
  EXPECT_EQ(page.lvStatistics.SubItems(),
            (std::vector<std::vector<std::string>>{{"text"}, {"-42"}, {"2.35"}, {"1099511627776"}}));
}

}  // namespace

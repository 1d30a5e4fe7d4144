#include "host/zbsrServiceTrayIconFrm.h"

#include <gtest/gtest.h>

#include "foundation/zbllUtils.h"
#include "platform/zbRtl.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

constexpr const char* kInstallQuestion = "The service is not installed. Do you want to install the service now?";

// The front end over the service manager's double, a fake clock and a
// runner that records the commands; the command line names the service.
class ServiceTrayIcon : public zbpvTest::ScriptedDialogs {
 protected:
  void SetUp() override {
    ScriptedDialogs::SetUp();
    zbSetServiceManager(&Services);
    Services.SetLocalSystem(true);
    zbSetCommandLineParams({"/SERVICENAME:my-db", "/DISPLAYNAME:My DB"});
  }
  void TearDown() override {
    zbSetCommandLineParams({});
    zbSetServiceManager(nullptr);
    ScriptedDialogs::TearDown();
  }

  std::unique_ptr<TfrmServiceTrayIcon> NewFrontEnd() {
    auto form = std::make_unique<TfrmServiceTrayIcon>(Loop, [this](const TzbProgramRun& aRun) {
      Runs.push_back(aRun.Argv);
      if (OnRun) OnRun(aRun);
      return TzbProgramResult{0, "", ""};
    });
    form->ProgramPath = "/opt/k/zbserver";
    return form;
  }

  // Moves the clock in steps of the poll timer.
  void Wait(uint64_t aMs) {
    for (uint64_t t = 0; t < aMs; t += 500) {
      Clock->Advance(500);
      Loop.ProcessPending();
    }
  }

  TzbServiceManagerDouble Services;
  std::shared_ptr<TzbUiFakeClock> Clock = std::make_shared<TzbUiFakeClock>();
  TzbUiMainLoop Loop{Clock};
  std::vector<std::vector<std::string>> Runs;
  std::function<void(const TzbProgramRun&)> OnRun;
};

using TArgv = std::vector<std::string>;

TEST_F(ServiceTrayIcon, ItemsFollowTheServiceStatus) {
  struct TCase {
    TzbServiceStatus Status;
    TServiceStatus Shown;
    const char* Panel;
    TzbStatusColour Colour;
    bool Install, Uninstall, StartShown, StartEnabled, StopShown, StopEnabled;
  };
  const TCase cases[] = {
      {TzbServiceStatus::NotInstalled, ssNone, "Service not installed", TzbStatusColour::Red, true, false, false,
       false, false, false},
      {TzbServiceStatus::Stopped, ssStopped, "Stopped", TzbStatusColour::Yellow, false, true, true, true, true,
       false},
      {TzbServiceStatus::StartPending, ssStopped, "Stopped", TzbStatusColour::Yellow, false, true, true, true,
       true, false},
      {TzbServiceStatus::Running, ssStarted, "Started", TzbStatusColour::Green, false, false, true, false, true,
       true},
  };
  auto form = NewFrontEnd();
  EXPECT_EQ(form->ServiceName, "my-db");
  EXPECT_EQ(form->Caption(), "ZorbeDB Standard edition 4.1201");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Panel);
    Services.SetStatus("my_db", c.Status);
    Wait(500);
    EXPECT_EQ(form->ServiceStatus, c.Shown);
    EXPECT_EQ(form->pnlStatus.Caption(), c.Panel);
    EXPECT_EQ(form->StatusColour, c.Colour);
    EXPECT_EQ(form->mniInstall.IsVisible() && form->mniInstall.IsEnabled(), c.Install);
    EXPECT_EQ(form->mniUninstall.IsVisible() && form->mniUninstall.IsEnabled(), c.Uninstall);
    EXPECT_EQ(form->mniStart.IsVisible(), c.StartShown);
    EXPECT_EQ(form->mniStart.IsEnabled(), c.StartEnabled);
    for (const TzbUiControl* stop : {&form->mniStop, &form->mniStopServiceAndExit}) {
      EXPECT_EQ(stop->IsVisible(), c.StopShown);
      EXPECT_EQ(stop->IsEnabled(), c.StopEnabled);
    }
  }
  Services.SetDisplayName("my_db", "Kelvarin Server V4");
  Services.SetStatus("my_db", TzbServiceStatus::Stopped);
  Wait(500);
  EXPECT_EQ(form->mniServerName.Caption(), "Kelvarin Server V4");
}

TEST_F(ServiceTrayIcon, WithNothingInstalledItAsksOnceAfterThreeSeconds) {
  auto form = NewFrontEnd();
  Wait(3000);
  EXPECT_TRUE(Dialogs->Questions().empty());  // 3 s, not more
  Dialogs->AnswerMessage(1, kInstallQuestion);  // No
  Wait(500);
  ASSERT_EQ(Dialogs->Questions().size(), 1u);
  EXPECT_EQ(Dialogs->Questions()[0].Type, mtConfirmation);
  EXPECT_EQ(Dialogs->Questions()[0].Buttons, static_cast<uint32_t>(mbYes | mbNo));
  Wait(10000);
  EXPECT_EQ(Dialogs->Questions().size(), 1u);
  EXPECT_TRUE(Runs.empty());
}

TEST_F(ServiceTrayIcon, AnInstalledServiceAtTheStartIsNeverOfferedForInstallation) {
  Services.SetStatus("my_db", TzbServiceStatus::Stopped);
  auto form = NewFrontEnd();
  Services.SetStatus("my_db", TzbServiceStatus::NotInstalled);  // removed later: no question either
  Wait(10000);
  EXPECT_EQ(form->pnlStatus.Caption(), "Service not installed");
  EXPECT_TRUE(Dialogs->Questions().empty());
}

TEST_F(ServiceTrayIcon, YesInstallsByRunningTheProgramWithEachSwitchAsOneArgument) {
  auto form = NewFrontEnd();
  OnRun = [&](const TzbProgramRun& aRun) {
    EXPECT_FALSE(aRun.Capture);  // the command shares the terminal
    EXPECT_FALSE(form->tmrUpdate->Enabled());
    EXPECT_FALSE(form->mniInstall.IsEnabled());
    Services.SetStatus("my_db", TzbServiceStatus::Stopped);
  };
  Dialogs->AnswerMessage(0, kInstallQuestion);  // Yes
  Wait(3500);
  EXPECT_EQ(Runs, (std::vector<TArgv>{{"/opt/k/zbserver", "/SERVICENAME:my-db", "/INSTALL", "/DISPLAYNAME:My DB"}}));
  // Polled at once after the command.
  EXPECT_EQ(form->pnlStatus.Caption(), "Stopped");
  EXPECT_TRUE(form->tmrUpdate->Enabled());
  EXPECT_TRUE(form->mniStart.IsEnabled());
}

TEST_F(ServiceTrayIcon, WithoutRootInstallingPrintsAHintAndRunsNothing) {
  Services.SetLocalSystem(false);
  auto form = NewFrontEnd();
  EXPECT_TRUE(form->mniInstall.Click());
  EXPECT_TRUE(Runs.empty());
  ASSERT_EQ(Dialogs->Notes().size(), 1u);
  EXPECT_NE(Dialogs->Notes()[0].find("root"), std::string::npos);
  EXPECT_TRUE(form->tmrUpdate->Enabled());
}

TEST_F(ServiceTrayIcon, CommandsRunBusyAndTheItemsComeBackAfterwardsAlsoOnFailure) {
  Services.SetStatus("my_db", TzbServiceStatus::Stopped);
  auto form = NewFrontEnd();
  std::vector<bool> busy;
  OnRun = [&](const TzbProgramRun& aRun) {
    busy.push_back(!form->tmrUpdate->Enabled() && !form->mniStart.IsEnabled() && !form->mniUninstall.IsEnabled() &&
                   !form->mniStop.IsEnabled());
    if (aRun.Argv[2] == "/START") Services.SetStatus("my_db", TzbServiceStatus::Running);
    if (aRun.Argv[2] == "/STOP") Services.SetStatus("my_db", TzbServiceStatus::Stopped);
    if (aRun.Argv[2] == "/UNINSTALL") throw EOSError("Cannot start \"/opt/k/zbserver\": No such file", 2);
  };
  EXPECT_TRUE(form->mniStart.Click());
  EXPECT_EQ(form->pnlStatus.Caption(), "Started");
  EXPECT_TRUE(form->mniStop.Click());
  EXPECT_EQ(form->pnlStatus.Caption(), "Stopped");
  Dialogs->AnswerMessage(2, "Cannot start \"/opt/k/zbserver\": No such file");  // OK
  EXPECT_TRUE(form->mniUninstall.Click());
  EXPECT_EQ(Runs, (std::vector<TArgv>{{"/opt/k/zbserver", "/SERVICENAME:my-db", "/START"},
                                     {"/opt/k/zbserver", "/SERVICENAME:my-db", "/STOP"},
                                     {"/opt/k/zbserver", "/SERVICENAME:my-db", "/UNINSTALL"}}));
  EXPECT_EQ(busy, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(form->tmrUpdate->Enabled());
  EXPECT_TRUE(form->mniStart.IsEnabled());
  EXPECT_TRUE(form->mniUninstall.IsEnabled());
  EXPECT_FALSE(Loop.Terminated());
}

TEST_F(ServiceTrayIcon, StopServiceAndExitStopsFirstThenEndsTheLoop) {
  Services.SetStatus("my_db", TzbServiceStatus::Running);
  auto form = NewFrontEnd();
  OnRun = [&](const TzbProgramRun&) { EXPECT_FALSE(Loop.Terminated()); };
  EXPECT_TRUE(form->mniStopServiceAndExit.Click());
  EXPECT_EQ(Runs, (std::vector<TArgv>{{"/opt/k/zbserver", "/SERVICENAME:my-db", "/STOP"}}));
  EXPECT_TRUE(Loop.Terminated());
}

TEST(ServiceTrayIconDefaults, TheDefaultServiceNameAndThisProgram) {
  TzbServiceManagerDouble services;
  zbSetServiceManager(&services);
  zbSetCommandLineParams({});
  TzbUiMainLoop loop(std::make_shared<TzbUiFakeClock>());
  {
    TfrmServiceTrayIcon form(loop);
    EXPECT_EQ(form.ServiceName, "kServer");
    EXPECT_FALSE(form.ProgramPath.empty());
    EXPECT_EQ(form.ProgramPath[0], '/');
  }
  zbSetServiceManager(nullptr);
}

}  // namespace

/*
 * Runs the server as a daemon: Run installs the stop signals and headless dialogs, builds the main
 * form through ServiceStart, loops in ServiceExecute until a stop is asked for, and tears the form
 * down in ServiceStop. Signal handlers only set a flag, which the loop polls through
 * StopRequested. Start and stop each open a THandlerScope, which lets the shared reporter ask the
 * service manager for more time while they work. ServiceStart must come first, since it creates
 * the loop and form the other steps use.
 */
#include "host/zbService.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <iostream>

#include "foundation/zbllComponent.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllThread.h"
#include "foundation/zbllUtils.h"
#include "host/zbuiControls.h"
#include "host/zbuiDialogService.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbuiMainLoop.h"
#include "host/zbuiServerForm.h"
#include "platform/zbServiceNotify.h"

namespace {

// A signal handler may safely write little more than this type, so the handler sets the flag and
// the execute loop does the real work.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int) { gStopSignal = 1; }

// SIGTERM (systemd's stop) and SIGINT end the execute loop while Run runs.
class TStopSignals {
 public:
  TStopSignals() {
    // Cleared before the handlers go in, so a stop from an earlier run does not end this one at
    // once.
    gStopSignal = 0;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &fOldTerm);
    sigaction(SIGINT, &action, &fOldInt);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A blocked signal would stay pending and its handler would not run; the old mask is kept for
    // the destructor.
    pthread_sigmask(SIG_UNBLOCK, &set, &fOldMask);
  }
  ~TStopSignals() {
    pthread_sigmask(SIG_SETMASK, &fOldMask, nullptr);
    sigaction(SIGTERM, &fOldTerm, nullptr);
    sigaction(SIGINT, &fOldInt, nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  struct sigaction fOldTerm {};
  struct sigaction fOldInt {};
  sigset_t fOldMask{};
};

}  // namespace

class TzbService::THandlerScope {
 public:
  explicit THandlerScope(TzbService& aService) : fReporter(*aService.fReporter) {
    // The thread and the start time are stored before InHandler turns true, so a Report that sees
    // the flag also sees this scope's values.
    fReporter.HandlerThread.store(std::this_thread::get_id());
    fReporter.LastReport.store(fReporter.Clock->NowMs());
    fReporter.InHandler.store(true);
  }
  ~THandlerScope() { fReporter.InHandler.store(false); }
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  TReporter& fReporter;
};

TzbService::TzbService(TzbServiceApp& aServiceApp, std::shared_ptr<TzbUiClock> aClock)
    : ServiceApp(&aServiceApp),
      fClock(aClock ? std::move(aClock) : std::make_shared<TzbUiSystemClock>()),
      fReporter(std::make_shared<TReporter>()) {
  fReporter->Clock = fClock;
  // The hook holds its own reference to the reporter, not to the service, so the lambda never
  // touches a destroyed service.
  zbStateChangeProgressHook.Set([reporter = fReporter] { reporter->Report(); });
}

TzbService::~TzbService() {
  zbStateChangeProgressHook.Clear();
  // The form was created with a reference to the loop, so it has to go first.
  fMainForm.reset();
  fLoop.reset();
}

bool TzbService::StopRequested() const noexcept { return fStopRequested.load() || gStopSignal != 0; }

void TzbService::ReportProgress() { fReporter->Report(); }

// Only the thread inside the start or stop handler reports, at most once in
// ReportIntervalMs, so that the manager keeps waiting for a long start.
void TzbService::TReporter::Report() {
  if (!InHandler.load() || HandlerThread.load() != std::this_thread::get_id()) return;
  const uint64_t now = Clock->NowMs();
  // Exactly ReportIntervalMs since the last report is still too soon; only a longer gap reports.
  if (now - LastReport.load() <= ReportIntervalMs) return;
  LastReport.store(now);
  zbServiceNotifyExtendTimeout(WaitHintMs * 1000);
}

void TzbService::ServiceStart() {
  THandlerScope handler(*this);
  zbServiceLog("Start service");
  if (zbFindSwitch("DEBUG")) std::this_thread::sleep_for(std::chrono::milliseconds(15000));
  // ServiceStop frees the form but keeps the loop, so a second start reuses it.
  if (!fLoop) fLoop = std::make_unique<TzbUiMainLoop>(fClock);
  if (MainFormClass.Create) fMainForm = MainFormClass.Create(*fLoop);
  if (fMainForm && !Hidden) fMainForm->FormShow();
  zbServiceLog("started");
  if (ServiceApp && ServiceApp->OnAfterStartup) ServiceApp->OnAfterStartup(*ServiceApp);
}

void TzbService::ServiceExecute() {
  try {
    // Without a main form the loop ends at once.
    while (fMainForm && !StopRequested() && !fLoop->Terminated()) {
      fLoop->ProcessPending();
      // Serves the calls handed to this thread while it waits.
      zbCheckSynchronize(10);
    }
  } catch (const std::exception& e) {
    zbServiceLog(e.what());
    std::cerr << e.what() << std::endl;
  }
}

void TzbService::ServiceStop() {
  THandlerScope handler(*this);
  zbServiceLog("Unhook");
  zbServiceLog("zbFreeAndNil");
  // Its destruction saves the settings and stops and frees the server.
  std::unique_ptr<TzbUiForm> form = std::move(fMainForm);
  // The member is already null while the form is destroyed, and a repeated stop finds nothing left
  // to free.
  form.reset();
  zbServiceLog("Stopped");
}

std::string TzbService::FailedListeners() const {
  auto* form = dynamic_cast<TzbuiServerForm*>(fMainForm.get());
  TdmServer* module = form ? form->DataModule() : nullptr;
  TzbBaseServer* server = module ? module->Server : nullptr;
  // Names come back only when all intended listeners failed: with two meant and one failed, 1 < 2
  // gives an empty string and the server runs on; with both failed, the names are joined by ", ".
  if (!server || server->ListenersMeant() == 0 ||
      server->ListenersFailed().size() < static_cast<size_t>(server->ListenersMeant()))
    return {};
  std::string names;
  for (const std::string& name : server->ListenersFailed()) names += (names.empty() ? "" : ", ") + name;
  return names;
}

void TzbService::ServiceShutdown() {
  zbServiceLog("ServiceShutDown");
  ServiceStop();
}

int TzbService::Run() {
  TStopSignals signals;
  // Nobody answers a daemon: what would be asked goes to the journal
  // (standard error) and is answered with its default.
  std::shared_ptr<TzbDialogService> previousDialogs =
      zbSetDialogService(std::make_shared<TzbHeadlessDialogService>());
  struct TRestore {
    std::shared_ptr<TzbDialogService>& Previous;
    ~TRestore() { zbSetDialogService(std::move(Previous)); }
  } restore{previousDialogs};
  try {
    ServiceStart();
  } catch (const std::exception& e) {
    zbServiceLog(e.what());
    std::cerr << e.what() << std::endl;
    // The start may have thrown after the form was created, so it is torn down here while the
    // headless dialogs are still in place.
    ServiceStop();
    return 1;
  }
  // A server none of whose database listeners started serves nobody: the
  // manager is told it failed (and restarts it after a while with
  // Restart=on-failure) rather than that it is ready.
  if (const std::string failed = FailedListeners(); !failed.empty()) {
    const std::string text = "The server did not start: every database listener failed (" + failed + ")";
    zbServiceLog(text);
    auto* form = dynamic_cast<TzbuiServerForm*>(fMainForm.get());
    zbOperatorLog(form && form->DataModule() ? form->DataModule()->EventLog : nullptr, text, lpError);
    zbServiceNotify("STATUS=" + text);
    std::cerr << text << std::endl;
    ServiceStop();
    return 1;
  }
  // Sent only after the listener check, so a start that failed there is never announced as ready.
  zbServiceNotify("READY=1");
  ServiceExecute();
  zbServiceNotify("STOPPING=1");
  ServiceStop();
  return 0;
}

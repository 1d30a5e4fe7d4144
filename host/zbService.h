#pragma once
// The daemon: what the server does when systemd started it as the installed
// unit. Its start handler creates the administration window hidden (which
// creates and starts the server), its execute loop serves the calls handed
// to the main thread every 10 ms, and SIGTERM runs its stop handler, which
// frees the window (saving the settings when the server saves
// automatically, and deactivating every module).
//
// The service manager hears of it through sd_notify: "READY=1" once the
// server started, "EXTEND_TIMEOUT_USEC" about every 2 s while a start or
// stop takes long (the status reporter, called at each step of a state
// change), "STOPPING=1" when the stop begins.
//
//   created --Run--> starting --form made--> running --SIGTERM--> stopping --> stopped
//
// Not here: desktop interaction and the session's logoff hook (a daemon has
// neither).
//
// Threads: Run, the handlers and the form all run on the thread that calls
// Run (the program's main thread); the status reporter may be called on any
// thread and reports only from that thread while a handler runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/zbServiceApp.h"

class TzbUiClock;
class TzbUiMainLoop;
class TzbUiForm;

class TzbService {
 public:
  // Time the manager is asked to wait for, at each report.
  static constexpr uint64_t WaitHintMs = 30000;
  // At most one report in this time.
  static constexpr uint64_t ReportIntervalMs = 2000;

  // Installs the status reporter as the state machine's progress hook;
  // aClock: nil for the system clock.
  explicit TzbService(TzbServiceApp& aServiceApp, std::shared_ptr<TzbUiClock> aClock = nullptr);
  // Removes the hook.
  ~TzbService();
  TzbService(const TzbService&) = delete;
  TzbService& operator=(const TzbService&) = delete;

  TzbServiceApp* ServiceApp;
  TzbFormClass MainFormClass;
  bool Hidden = true;
  std::string DisplayName;
  std::string Name;

  TzbUiForm* TheMainForm() const noexcept { return fMainForm.get(); }
  TzbUiMainLoop& Loop() noexcept { return *fLoop; }

  // Runs the daemon: start handler, READY=1, execute loop until SIGTERM or
  // SIGINT (or until the window ends the loop), STOPPING=1, stop handler.
  // Answers the exit code (1 when the start failed).
  int Run();

  // The handlers, for Run and tests.
  void ServiceStart();
  // Serves the loop every 10 ms while the window exists and no stop was
  // asked for.
  void ServiceExecute();
  void ServiceStop();
  void ServiceShutdown();
  // The status reporter.
  void ReportProgress();

  // Asks the execute loop to end (what SIGTERM does); any thread.
  void RequestStop() noexcept { fStopRequested.store(true); }
  bool StopRequested() const noexcept;

 private:
  // The names of the database listeners that were to start, when every one
  // of them failed; empty otherwise (or when none was to start).
  std::string FailedListeners() const;
  // Marks a handler running on this thread for its lifetime.
  class THandlerScope;

  // What the reporter reads; shared with the hook, which a step under way
  // on another thread may still call after the hook was removed.
  struct TReporter {
    std::shared_ptr<TzbUiClock> Clock;
    std::atomic<bool> InHandler{false};
    std::atomic<std::thread::id> HandlerThread{};
    std::atomic<uint64_t> LastReport{0};
    void Report();
  };

  std::shared_ptr<TzbUiClock> fClock;
  std::shared_ptr<TReporter> fReporter;
  std::unique_ptr<TzbUiMainLoop> fLoop;
  std::unique_ptr<TzbUiForm> fMainForm;
  std::atomic<bool> fStopRequested{false};
};

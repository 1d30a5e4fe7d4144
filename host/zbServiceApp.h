#pragma once
// The service application: the process-wide object that carries out the
// command line's service-control and account switches, or runs the process
// as the installed daemon, or declines so that the main routine goes on to
// the interactive server or the front end. The daemon is a systemd unit
// behind the process-wide IServiceManager; accounts go through the
// process-wide IAccountManager, so tests run every switch over the doubles.
//
// What the command line may ask and this program never does: it does not
// start an elevated copy of itself (a hint to run as root is printed), and
// a password reaches neither the unit, the /LOGFILE: log nor a command line
// the program starts. "/PASSWORD:-" reads the password from standard input.
//
// Threads: the main thread only, before any window exists.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class TzbService;
class TzbUiForm;
class TzbUiMainLoop;

// A form class: its name and how to make one on a loop's thread.
struct TzbFormClass {
  std::string ClassName;
  std::function<std::unique_ptr<TzbUiForm>(TzbUiMainLoop&)> Create;
};

inline constexpr const char* zbServiceNotExistText = "The service doesn't exist.";
inline constexpr const char* zbServiceRunningQuestion = "The service is running. Do you want to stop it now?";
inline constexpr const char* zbStartServiceQuestion = "Do you want to start the service now?";
inline constexpr const char* zbServiceStartedText = "The service has been started.";
inline constexpr const char* zbServiceStoppedText = "The service has been stopped.";
inline constexpr const char* zbErrorRunningServiceText = "Error running service:";
inline constexpr const char* zbServiceAccountCaption = "User account for Service";
inline constexpr const char* zbRootHintText =
    "The operation was refused for lack of rights: run the command again as root (for example with sudo).";
inline constexpr const char* zbServiceNoAccountText =
    "The service needs an account to run as: give /USERNAME:<local user> or /LOCALSYSTEMACCOUNT (root)";

// The help text of the switches (KnownParams), lines ending in CR LF.
std::string zbKnownParamsText();

// The process as the main routine asks about it: started by the service
// manager as the installed unit, and running as root (the system account).
// Both ask the process-wide service manager, so tests answer them.
bool zbIsServiceProcess();
bool zbIsLocalSystem();

// Raises the service application's error for a non-zero system error code:
// the thread's last error becomes aCode and an OS error is raised with the
// action "zbServiceApp / " + aStep. 0 does nothing.
void zbCheckServiceAppError(uint32_t aCode, const std::string& aStep);

// The /LOGFILE: log: when a log file was named, appends aLine (and a line
// end) to it, creating the file when missing. Never given a password.
void zbServiceLog(const std::string& aLine);

class TzbServiceApp {
 public:
  TzbServiceApp();
  ~TzbServiceApp();
  TzbServiceApp(const TzbServiceApp&) = delete;
  TzbServiceApp& operator=(const TzbServiceApp&) = delete;

  // True when the process must end: a command was carried out, the daemon
  // ran and stopped, or the process declined to run as root; false: go on
  // in interactive or front-end mode.
  bool CheckService(const std::string& aName, const std::string& aTitle, const TzbFormClass& aFormClass, bool aHidden,
                    bool aAllowSystem);

  const std::string& KnownParams() const noexcept { return fKnownParams; }
  // What a notification would show: an information box, or with /SILENT
  // nothing. Nothing here pops up on a desktop: the text is printed.
  void DoNotification(const std::string& aText);

  // Service control by name.
  bool ServiceExists(const std::string& aName);
  bool ServiceRunning(const std::string& aName);
  // Raises with the system's text on failure; false when it does not exist.
  bool ServiceStart(const std::string& aName);
  bool ServiceStop(const std::string& aName);
  std::string ServiceDisplayName(const std::string& aName);

  // Set by the install step.
  bool WasInstalled = false;
  // Called at the end of the daemon's start when set.
  std::function<void(TzbServiceApp&)> OnAfterStartup;
  // The daemon while CheckService runs it (nil otherwise).
  TzbService* Service() const noexcept { return fService.get(); }
  // Runs the daemon until it stops; answers its exit code. Tests replace
  // it; the default runs TzbService::Run.
  std::function<int(TzbService&)> RunService;
  // Reads one line of standard input for "/PASSWORD:-" (tests replace it).
  std::function<std::string()> ReadPassword;
  // Whether a command failed; the main routine's exit code.
  bool Failed() const noexcept { return fFailed; }

 private:
  void CarryOutAccountSwitches(bool& aCarriedOut);
  // False when the install was cancelled.
  bool Install(const std::string& aServiceName, const std::string& aDisplayName);
  void Uninstall(const std::string& aServiceName);
  void ReportFailure(const std::exception& aError);

  std::string fKnownParams;
  std::unique_ptr<TzbService> fService;
  std::string fUser;
  std::string fPassword;
  bool fFailed = false;
};

// The program's service application (created on first use unless one was
// installed).
TzbServiceApp& zbServiceApp();
// Installs aApp as the program's (nil: back to the default one); answers the
// one installed before. Tests put it back.
TzbServiceApp* zbSetServiceApp(TzbServiceApp* aApp);

// The help printout: caption, the two labels and the text given.
class TzbCommandlineHelp {
 public:
  static constexpr const char* Caption = "Commandline Options";
  static constexpr const char* Label = "The following command line options are valid with this application:";
  static constexpr const char* Note =
      "Please note that the daemon and account switches (/INSTALL, /UNINSTALL, /START, /STOP, /ADDUSER and the "
      "like) need root on the local machine!";

  explicit TzbCommandlineHelp(std::string aText);
  std::string Printout() const;
  // Prints it to aOut (the memo's text as given, CR LF included).
  void ShowModal(std::ostream& aOut) const;

 private:
  std::string fText;
};

// With /HELP or /?: prints KnownParams with the /NOICON entry and answers
// true; otherwise false.
bool zbShowCommandLineHelp(std::ostream& aOut);

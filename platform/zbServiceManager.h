#pragma once
// The installed server as a systemd unit: the unit file, its enabling and
// the service manager's view of it, behind IServiceManager so that the host
// can be tested over TzbServiceManagerDouble. Also the runner of external
// programs that this layer and the account layer use: always an argument
// vector, never a shell, so no text of ours or of the user's can change what
// is run.
//
// Errors: operations that fail raise EOSError (platform/zbRtl.h) with the
// errno value and the system's text, and, for a program that ended with an
// error, what it wrote to standard error.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Running programs

struct TzbProgramRun {
  // Argv[0] is the program: a name without "/" is looked up in the system
  // folders (/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin, /sbin,
  // /bin), not in $PATH, so a root process cannot be led to another binary.
  std::vector<std::string> Argv;
  // Written to standard input, which is then closed (passwords go here,
  // never on a command line).
  std::string Input;
  // True: standard output and error are collected. False: the program
  // shares the terminal (standard input too; Input is then ignored).
  bool Capture = true;
};

struct TzbProgramResult {
  int ExitCode = -1;  // the exit status; 128 + the signal when killed
  std::string Output;
  std::string ErrorOutput;
};

// Runs the program and waits for it. Raises EOSError when it cannot be
// started (ENOENT when it is not there).
using TzbProgramRunner = std::function<TzbProgramResult(const TzbProgramRun& aRun)>;
TzbProgramResult zbRunProgram(const TzbProgramRun& aRun);

// ---------------------------------------------------------------------------
// Service names

// The unit name of a service name: cut to 128 characters, every character
// other than A-Z, a-z and 0-9 replaced by "_" (one "_" for each character,
// also one of several UTF-8 bytes).
std::string zbServiceUnitName(const std::string& aServiceName);

enum class TzbServiceStatus : uint8_t {
  NotInstalled = 0,
  Stopped = 1,
  Running = 2,
  StartPending = 3,
  StopPending = 4,
};

// What an installation writes into the unit file.
struct TzbServiceInstallation {
  std::string UnitName;     // as zbServiceUnitName gives it
  std::string DisplayName;  // kept in the unit as X-DisplayName
  std::string Description;  // Description=; the display name when empty
  // The local account the service runs as: a user name, ".\" + a user name,
  // or "LOCALSYSTEM" (any case) for root.
  std::string Account;
  std::string Program;  // absolute path of the program
  std::vector<std::string> Arguments;
  // The absolute folder the server keeps its settings and data in; the
  // unit hides the users' homes (ProtectHome=) unless it or the program
  // lies in one.
  std::string DataFolder;
  // A folder name below /var/lib that the manager makes at every start and
  // gives to the account (StateDirectory=); empty: none.
  std::string StateDirectory;
};

// The open-file limit a unit gives the server (LimitNOFILE=).
inline constexpr int zbServiceOpenFileLimit = 65536;

// The service manager as the host sees it. Unit names are bare
// ("my_db", without ".service") and as zbServiceUnitName gives them; the
// real manager refuses any other with EINVAL. Called from the main thread of a command
// run or of the front end; implementations need not be thread-safe beyond
// what the double offers.
class IServiceManager {
 public:
  virtual ~IServiceManager() = default;

  // True when the unit file of ours is installed.
  virtual bool Exists(const std::string& aUnit) = 0;
  virtual TzbServiceStatus Status(const std::string& aUnit) = 0;
  // Writes the unit file, reloads the manager and enables the unit (when
  // that fails, the file is removed again). An
  // installed unit of that name is refused (EEXIST), and so are texts that
  // would change the unit's meaning (EINVAL: control characters, an account
  // that is not a plain local user name, a program path that is not
  // absolute).
  virtual void Install(const TzbServiceInstallation& aInstallation) = 0;
  // Disables the unit, removes its file and reloads the manager; ENOENT when
  // it is not installed. A running unit is not stopped here.
  virtual void Uninstall(const std::string& aUnit) = 0;
  // False when the unit is not installed; raises when the manager refuses.
  // A start returns once the server said it is ready.
  virtual bool Start(const std::string& aUnit) = 0;
  virtual bool Stop(const std::string& aUnit) = 0;
  // The display name of an installed unit, else aUnit.
  virtual std::string DisplayName(const std::string& aUnit) = 0;

  // This process was started by the service manager as a unit: it has an
  // $INVOCATION_ID and its parent is the manager (pid 1, or the user's
  // "systemd" manager), so a shell started from a unit does not count.
  virtual bool IsServiceProcess() = 0;
  // The process runs as root.
  virtual bool IsLocalSystem() = 0;
};

// The process-wide service manager: the one set, else the real one on "/".
// Setting nullptr restores the real one; the caller keeps ownership of what
// it sets and must keep it alive while set.
IServiceManager& zbGetServiceManager();
void zbSetServiceManager(IServiceManager* aManager) noexcept;

// The real one, over systemctl. Root "" means "/"; tests give a temporary
// root and a runner that records instead of running systemctl.
class TzbSystemdServiceManager : public IServiceManager {
 public:
  explicit TzbSystemdServiceManager(std::string aRoot = {}, TzbProgramRunner aRunner = {});

  bool Exists(const std::string& aUnit) override;
  TzbServiceStatus Status(const std::string& aUnit) override;
  void Install(const TzbServiceInstallation& aInstallation) override;
  void Uninstall(const std::string& aUnit) override;
  bool Start(const std::string& aUnit) override;
  bool Stop(const std::string& aUnit) override;
  std::string DisplayName(const std::string& aUnit) override;
  bool IsServiceProcess() override;
  bool IsLocalSystem() override;

  // "<root>/etc/systemd/system/<unit>.service".
  std::string UnitFilePath(const std::string& aUnit) const;
  // The unit file's text for an installation; raises EINVAL as Install does.
  static std::string UnitFileText(const TzbServiceInstallation& aInstallation);
  // One ExecStart word: bare when it can be, else in double quotes; "%" and
  // "$" doubled either way, so that the manager expands nothing.
  static std::string ExecStartWord(const std::string& aWord);

 private:
  TzbProgramResult Systemctl(std::vector<std::string> aArgs, bool aCheck);
  void CheckUnit(const std::string& aUnit) const;

  std::string fRoot;
  TzbProgramRunner fRunner;
};

// ---------------------------------------------------------------------------
// Test double

// Keeps installed units in memory and records every call in order, as
// "<operation> <unit>" ("IsServiceProcess" and "IsLocalSystem" bare).
// Thread-safe.
class TzbServiceManagerDouble : public IServiceManager {
 public:
  bool Exists(const std::string& aUnit) override;
  TzbServiceStatus Status(const std::string& aUnit) override;
  // Adds the unit as Stopped and keeps the installation.
  void Install(const TzbServiceInstallation& aInstallation) override;
  void Uninstall(const std::string& aUnit) override;
  // Running, resp. Stopped; false when not installed.
  bool Start(const std::string& aUnit) override;
  bool Stop(const std::string& aUnit) override;
  std::string DisplayName(const std::string& aUnit) override;
  bool IsServiceProcess() override;
  bool IsLocalSystem() override;

  // Set-up.
  // Installs (or, with NotInstalled, removes) the unit without a call.
  void SetStatus(const std::string& aUnit, TzbServiceStatus aStatus);
  // What DisplayName answers while the unit is installed.
  void SetDisplayName(const std::string& aUnit, std::string aName);
  // The next calls of the operation ("Install", "Start", ...) raise
  // EOSError with the code and text; 0 clears.
  void SetFailure(const std::string& aOperation, uint32_t aErrorCode, std::string aText = {});
  void SetServiceProcess(bool aValue) noexcept { fServiceProcess = aValue; }
  void SetLocalSystem(bool aValue) noexcept { fLocalSystem = aValue; }

  // Observation.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // The last installation of the unit (empty UnitName when none).
  TzbServiceInstallation Installation(const std::string& aUnit) const;

 private:
  struct TFailure {
    uint32_t Code = 0;
    std::string Text;
  };
  void Record(const std::string& aOperation, const std::string& aUnit);  // and raise when set to fail

  mutable std::mutex fLock;
  std::map<std::string, TzbServiceStatus> fUnits;  // the installed ones
  std::map<std::string, std::string> fDisplayNames;
  std::map<std::string, TzbServiceInstallation> fInstallations;
  std::map<std::string, TFailure> fFailures;
  std::vector<std::string> fCalls;
  std::atomic<bool> fServiceProcess{false};
  std::atomic<bool> fLocalSystem{false};
};

#include "platform/zbServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/zbRtl.h"

extern char** environ;

namespace {

[[noreturn]] void RaiseOSError(int aError, const std::string& aWhat) {
  throw EOSError(aWhat + ": " + zbSysErrorMessage(static_cast<uint32_t>(aError)),
                 static_cast<uint32_t>(aError));
}

constexpr const char* kSystemFolders[] = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/",
                                          "/usr/bin/",       "/sbin/",           "/bin/"};

std::string ResolveProgram(const std::string& aName) {
  if (aName.empty()) RaiseOSError(EINVAL, "No program to run");
  if (aName.find('/') != std::string::npos) return aName;
  for (const char* folder : kSystemFolders) {
    const std::string path = folder + aName;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  RaiseOSError(ENOENT, "Cannot find the program \"" + aName + "\"");
}

// Closes the descriptors it holds when it goes.
// A socket pair stands for the input pipe, so that writing to a child that
// quit early answers EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
struct TPipe {
  int Fd[2] = {-1, -1};
  explicit TPipe(bool aSocket = false) {
    const int rc = aSocket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd) : ::pipe2(Fd, O_CLOEXEC);
    if (rc != 0) RaiseOSError(errno, "Cannot create a pipe");
  }
  ~TPipe() {
    Close(0);
    Close(1);
  }
  void Close(int aEnd) {
    if (Fd[aEnd] >= 0) ::close(Fd[aEnd]);
    Fd[aEnd] = -1;
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
};

struct TFileActions {
  posix_spawn_file_actions_t Actions;
  TFileActions() { posix_spawn_file_actions_init(&Actions); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&Actions); }
};

struct TSpawnAttributes {
  posix_spawnattr_t Attributes;
  TSpawnAttributes() {
    posix_spawnattr_init(&Attributes);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
      sigaddset(&reset, signal);
    posix_spawnattr_setsigmask(&Attributes, &none);
    posix_spawnattr_setsigdefault(&Attributes, &reset);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&Attributes); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
};

int WaitForChild(pid_t aPid) {
  int status = 0;
  while (::waitpid(aPid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Feeds the input and drains both outputs together, so that a child that
// writes much before reading all its input cannot block the two of us; the
// input is sent without waiting for the same reason.
void Exchange(TPipe& aIn, TPipe& aOut, TPipe& aErr, const std::string& aInput, TzbProgramResult& aResult) {
  size_t written = 0;
  if (aInput.empty()) aIn.Close(1);
  char buffer[4096];
  while (aIn.Fd[1] >= 0 || aOut.Fd[0] >= 0 || aErr.Fd[0] >= 0) {
    pollfd fds[3] = {{aIn.Fd[1], POLLOUT, 0}, {aOut.Fd[0], POLLIN, 0}, {aErr.Fd[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(errno, "Cannot wait for a program");
    }
    if (fds[0].revents & POLLOUT) {
      const ssize_t n =
          ::send(aIn.Fd[1], aInput.data() + written, aInput.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<size_t>(n);
      // Done, or the child closed its end.
      if (written == aInput.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) aIn.Close(1);
    } else if (fds[0].revents != 0) {
      aIn.Close(1);  // the child closed its end without reading it all
    }
    for (int i = 1; i <= 2; ++i) {
      if (fds[i].revents == 0) continue;
      TPipe& pipe = i == 1 ? aOut : aErr;
      const ssize_t n = ::read(pipe.Fd[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe.Close(0);
        continue;
      }
      (i == 1 ? aResult.Output : aResult.ErrorOutput).append(buffer, static_cast<size_t>(n));
    }
  }
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool HasControlCharacter(const std::string& aText) {
  for (const unsigned char c : aText)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckText(const std::string& aText, const char* aWhat) {
  if (HasControlCharacter(aText))
    RaiseOSError(EINVAL, std::string("The service's ") + aWhat + " must not hold control characters");
}

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

// "LOCALSYSTEM" is root; ".\name" is the local user name.
std::string UnitUser(const std::string& aAccount) {
  if (SameText(aAccount, "LOCALSYSTEM")) return "root";
  std::string user = aAccount.rfind(".\\", 0) == 0 ? aAccount.substr(2) : aAccount;
  bool valid = !user.empty() && user.size() <= 256 && user[0] != '-';
  for (size_t i = 0; valid && i < user.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(user[i]);
    valid = IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.' || (c == '$' && i + 1 == user.size());
  }
  if (!valid) RaiseOSError(EINVAL, "The service's account \"" + aAccount + "\" is not a local user name");
  return user;
}

// Description= and X-DisplayName= expand "%" specifiers.
std::string UnitValue(const std::string& aText) {
  std::string out;
  for (const char c : aText) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string ReadFile(const std::string& aPath, bool& aFound) {
  std::ifstream in(aPath, std::ios::binary);
  aFound = static_cast<bool>(in);
  std::ostringstream text;
  if (aFound) text << in.rdbuf();
  return text.str();
}

std::string Trim(std::string aText) {
  while (!aText.empty() && (aText.back() == '\n' || aText.back() == '\r' || aText.back() == ' '))
    aText.pop_back();
  return aText;
}

std::atomic<IServiceManager*> gServiceManager{nullptr};

// Whether aPath lies where ProtectHome= hides it (an empty path does not).
bool ServiceManagerInHomes(const std::string& aPath) {
  for (const char* home : {"/home", "/root", "/run/user"}) {
    const size_t length = std::strlen(home);
    if (aPath.compare(0, length, home) == 0 && (aPath.size() == length || aPath[length] == '/')) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Running programs

TzbProgramResult zbRunProgram(const TzbProgramRun& aRun) {
  if (aRun.Argv.empty()) RaiseOSError(EINVAL, "No program to run");
  const std::string program = ResolveProgram(aRun.Argv[0]);
  std::vector<char*> argv;
  for (const std::string& arg : aRun.Argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child starts with no signal blocked and the usual actions for the
  // signals a server tends to block or ignore (a stopped pipe, terminate).
  TSpawnAttributes attributes;
  TzbProgramResult result;
  pid_t pid = 0;
  // Nothing of ours but the standard streams reaches the child: a lock file
  // or a socket it inherited would outlive us in it.
  TFileActions actions;
  if (!aRun.Capture) {
    posix_spawn_file_actions_addclosefrom_np(&actions.Actions, 3);
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions.Actions, &attributes.Attributes, argv.data(), environ);
    if (rc != 0) RaiseOSError(rc, "Cannot start \"" + program + "\"");
    result.ExitCode = WaitForChild(pid);
    return result;
  }
  TPipe in(true), out, err;
  posix_spawn_file_actions_adddup2(&actions.Actions, in.Fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions.Actions, out.Fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions.Actions, err.Fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions.Actions, 3);
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &actions.Actions, &attributes.Attributes, argv.data(), environ);
  if (rc != 0) RaiseOSError(rc, "Cannot start \"" + program + "\"");
  in.Close(0);
  out.Close(1);
  err.Close(1);
  try {
    Exchange(in, out, err, aRun.Input, result);
  } catch (...) {
    in.Close(1);
    out.Close(0);
    err.Close(0);
    WaitForChild(pid);
    throw;
  }
  result.ExitCode = WaitForChild(pid);
  return result;
}

// ---------------------------------------------------------------------------
// Service names

std::string zbServiceUnitName(const std::string& aServiceName) {
  std::string unit;
  size_t characters = 0;
  for (const char ch : aServiceName) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    if (++characters > 128) break;
    unit += IsAsciiAlnum(c) ? static_cast<char>(c) : '_';
  }
  return unit;
}

// ---------------------------------------------------------------------------
// The process-wide manager

IServiceManager& zbGetServiceManager() {
  if (IServiceManager* set = gServiceManager.load()) return *set;
  static TzbSystemdServiceManager real;
  return real;
}

void zbSetServiceManager(IServiceManager* aManager) noexcept { gServiceManager = aManager; }

// ---------------------------------------------------------------------------
// TzbSystemdServiceManager

TzbSystemdServiceManager::TzbSystemdServiceManager(std::string aRoot, TzbProgramRunner aRunner)
    : fRoot(std::move(aRoot)), fRunner(aRunner ? std::move(aRunner) : TzbProgramRunner(&zbRunProgram)) {
  while (!fRoot.empty() && fRoot.back() == '/') fRoot.pop_back();
}

std::string TzbSystemdServiceManager::UnitFilePath(const std::string& aUnit) const {
  return fRoot + "/etc/systemd/system/" + aUnit + ".service";
}

void TzbSystemdServiceManager::CheckUnit(const std::string& aUnit) const {
  // Our units are named by zbServiceUnitName; anything else could name a
  // path or another unit.
  if (aUnit.empty() || zbServiceUnitName(aUnit) != aUnit)
    RaiseOSError(EINVAL, "\"" + aUnit + "\" is not a unit name of this server");
}

std::string TzbSystemdServiceManager::ExecStartWord(const std::string& aWord) {
  bool quote = aWord.empty();
  std::string body;
  for (const char c : aWord) {
    switch (c) {
      case '%':
        body += "%%";
        break;
      case '$':
        body += "$$";
        break;
      case '\\':
      case '"':
        body += '\\';
        body += c;
        quote = true;
        break;
      case ' ':
      case '\t':
      case '\'':
      case ';':
        body += c;
        quote = true;
        break;
      default:
        body += c;
    }
  }
  return quote ? "\"" + body + "\"" : body;
}

std::string TzbSystemdServiceManager::UnitFileText(const TzbServiceInstallation& aInstallation) {
  if (aInstallation.UnitName.empty() || zbServiceUnitName(aInstallation.UnitName) != aInstallation.UnitName)
    RaiseOSError(EINVAL, "\"" + aInstallation.UnitName + "\" is not a unit name of this server");
  CheckText(aInstallation.DisplayName, "display name");
  CheckText(aInstallation.Description, "description");
  CheckText(aInstallation.Program, "program");
  for (const std::string& arg : aInstallation.Arguments) CheckText(arg, "arguments");
  CheckText(aInstallation.DataFolder, "data folder");
  if (!aInstallation.StateDirectory.empty() &&
      zbServiceUnitName(aInstallation.StateDirectory) != aInstallation.StateDirectory)
    RaiseOSError(EINVAL, "The service's state folder \"" + aInstallation.StateDirectory + "\" is not a plain name");
  if (aInstallation.Program.empty() || aInstallation.Program[0] != '/')
    RaiseOSError(EINVAL, "The service's program \"" + aInstallation.Program + "\" is not an absolute path");
  const std::string user = UnitUser(aInstallation.Account);
  const std::string& description =
      aInstallation.Description.empty() ? aInstallation.DisplayName : aInstallation.Description;

  std::string execStart = ExecStartWord(aInstallation.Program);
  for (const std::string& arg : aInstallation.Arguments) execStart += " " + ExecStartWord(arg);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + UnitValue(description) + "\n";
  text += "X-DisplayName=" + UnitValue(aInstallation.DisplayName) + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "User=" + user + "\n";
  text += "ExecStart=" + execStart + "\n";
  // A crash or a failed start is tried again; a clean stop is not.
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  text += "LimitNOFILE=" + std::to_string(zbServiceOpenFileLimit) + "\n";
  if (!aInstallation.StateDirectory.empty()) {
    text += "StateDirectory=" + aInstallation.StateDirectory + "\n";
    text += "StateDirectoryMode=0700\n";
  }
  // The sandbox the server runs in: it writes only below its data folder,
  // /var, /run and its own /tmp, and never gains rights.
  text += "NoNewPrivileges=yes\n";
  text += "PrivateTmp=yes\n";
  text += "ProtectSystem=full\n";
  if (!ServiceManagerInHomes(aInstallation.DataFolder) && !ServiceManagerInHomes(aInstallation.Program))
    text += "ProtectHome=yes\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

TzbProgramResult TzbSystemdServiceManager::Systemctl(std::vector<std::string> aArgs, bool aCheck) {
  TzbProgramRun run;
  run.Argv.push_back("systemctl");
  for (std::string& arg : aArgs) run.Argv.push_back(std::move(arg));
  TzbProgramResult result = fRunner(run);
  if (aCheck && result.ExitCode != 0) {
    std::string command;
    for (size_t i = 1; i < run.Argv.size(); ++i) command += (i > 1 ? " " : "") + run.Argv[i];
    const std::string reason = Trim(result.ErrorOutput);
    throw EOSError("systemctl " + command + " failed (exit code " + std::to_string(result.ExitCode) + ")" +
                       (reason.empty() ? std::string() : ": " + reason),
                   EIO);
  }
  return result;
}

bool TzbSystemdServiceManager::Exists(const std::string& aUnit) {
  CheckUnit(aUnit);
  struct stat info {};
  return ::stat(UnitFilePath(aUnit).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TzbServiceStatus TzbSystemdServiceManager::Status(const std::string& aUnit) {
  if (!Exists(aUnit)) return TzbServiceStatus::NotInstalled;
  const TzbProgramResult result =
      Systemctl({"show", "--property=ActiveState", "--value", aUnit + ".service"}, true);
  const std::string state = Trim(result.Output);
  if (state == "active" || state == "reloading") return TzbServiceStatus::Running;
  if (state == "activating") return TzbServiceStatus::StartPending;
  if (state == "deactivating") return TzbServiceStatus::StopPending;
  return TzbServiceStatus::Stopped;
}

void TzbSystemdServiceManager::Install(const TzbServiceInstallation& aInstallation) {
  const std::string text = UnitFileText(aInstallation);
  const std::string path = UnitFilePath(aInstallation.UnitName);
  if (Exists(aInstallation.UnitName))
    RaiseOSError(EEXIST, "The service \"" + aInstallation.UnitName + "\" is already installed");
  // Written beside and renamed, so the manager never reads half a file.
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) RaiseOSError(errno, "Cannot write \"" + temporary + "\"");
  ::fchmod(fd, 0644);  // readable by the manager's tools whatever our umask
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      RaiseOSError(error, "Cannot write \"" + temporary + "\"");
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseOSError(error, "Cannot write \"" + temporary + "\"");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseOSError(error, "Cannot write \"" + path + "\"");
  }
  try {
    Systemctl({"daemon-reload"}, true);
    Systemctl({"enable", aInstallation.UnitName + ".service"}, true);
  } catch (...) {
    // Not left half installed: a unit that is not enabled would not start
    // with the machine, yet would block the next installation.
    ::unlink(path.c_str());
    try {
      Systemctl({"daemon-reload"}, false);
    } catch (...) {
    }
    throw;
  }
}

void TzbSystemdServiceManager::Uninstall(const std::string& aUnit) {
  if (!Exists(aUnit)) RaiseOSError(ENOENT, "The service \"" + aUnit + "\" is not installed");
  Systemctl({"disable", aUnit + ".service"}, true);
  if (::unlink(UnitFilePath(aUnit).c_str()) != 0) RaiseOSError(errno, "Cannot remove \"" + UnitFilePath(aUnit) + "\"");
  Systemctl({"daemon-reload"}, true);
}

bool TzbSystemdServiceManager::Start(const std::string& aUnit) {
  if (!Exists(aUnit)) return false;
  Systemctl({"start", aUnit + ".service"}, true);
  return true;
}

bool TzbSystemdServiceManager::Stop(const std::string& aUnit) {
  if (!Exists(aUnit)) return false;
  Systemctl({"stop", aUnit + ".service"}, true);
  return true;
}

std::string TzbSystemdServiceManager::DisplayName(const std::string& aUnit) {
  bool found = false;
  const std::string text = Exists(aUnit) ? ReadFile(UnitFilePath(aUnit), found) : std::string();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X-DisplayName=", 0) != 0) continue;
    std::string name;
    const std::string value = line.substr(14);
    for (size_t i = 0; i < value.size(); ++i) {
      name += value[i];
      if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    }
    if (!name.empty()) return name;
  }
  return aUnit;
}

bool TzbSystemdServiceManager::IsServiceProcess() {
  const char* invocation = std::getenv("INVOCATION_ID");
  if (!invocation || !*invocation) return false;
  const pid_t parent = ::getppid();
  if (parent == 1) return true;
  // A user's manager is "systemd --user", a process named "systemd".
  bool found = false;
  const std::string name = Trim(ReadFile("/proc/" + std::to_string(parent) + "/comm", found));
  return found && name == "systemd";
}

bool TzbSystemdServiceManager::IsLocalSystem() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------
// TzbServiceManagerDouble

void TzbServiceManagerDouble::Record(const std::string& aOperation, const std::string& aUnit) {
  fCalls.push_back(aUnit.empty() ? aOperation : aOperation + " " + aUnit);
  const auto failure = fFailures.find(aOperation);
  if (failure != fFailures.end() && failure->second.Code != 0)
    throw EOSError(failure->second.Text.empty() ? zbSysErrorMessage(failure->second.Code) : failure->second.Text,
                   failure->second.Code);
}

bool TzbServiceManagerDouble::Exists(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("Exists", aUnit);
  return fUnits.count(aUnit) != 0;
}

TzbServiceStatus TzbServiceManagerDouble::Status(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("Status", aUnit);
  const auto unit = fUnits.find(aUnit);
  return unit == fUnits.end() ? TzbServiceStatus::NotInstalled : unit->second;
}

void TzbServiceManagerDouble::Install(const TzbServiceInstallation& aInstallation) {
  std::lock_guard guard(fLock);
  Record("Install", aInstallation.UnitName);
  if (fUnits.count(aInstallation.UnitName) != 0)
    throw EOSError("The service \"" + aInstallation.UnitName + "\" is already installed", EEXIST);
  fUnits[aInstallation.UnitName] = TzbServiceStatus::Stopped;
  fDisplayNames[aInstallation.UnitName] = aInstallation.DisplayName;
  fInstallations[aInstallation.UnitName] = aInstallation;
}

void TzbServiceManagerDouble::Uninstall(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("Uninstall", aUnit);
  if (fUnits.erase(aUnit) == 0) throw EOSError("The service \"" + aUnit + "\" is not installed", ENOENT);
}

bool TzbServiceManagerDouble::Start(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("Start", aUnit);
  const auto unit = fUnits.find(aUnit);
  if (unit == fUnits.end()) return false;
  unit->second = TzbServiceStatus::Running;
  return true;
}

bool TzbServiceManagerDouble::Stop(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("Stop", aUnit);
  const auto unit = fUnits.find(aUnit);
  if (unit == fUnits.end()) return false;
  unit->second = TzbServiceStatus::Stopped;
  return true;
}

std::string TzbServiceManagerDouble::DisplayName(const std::string& aUnit) {
  std::lock_guard guard(fLock);
  Record("DisplayName", aUnit);
  const auto name = fDisplayNames.find(aUnit);
  if (fUnits.count(aUnit) == 0 || name == fDisplayNames.end() || name->second.empty()) return aUnit;
  return name->second;
}

bool TzbServiceManagerDouble::IsServiceProcess() {
  std::lock_guard guard(fLock);
  Record("IsServiceProcess", {});
  return fServiceProcess;
}

bool TzbServiceManagerDouble::IsLocalSystem() {
  std::lock_guard guard(fLock);
  Record("IsLocalSystem", {});
  return fLocalSystem;
}

void TzbServiceManagerDouble::SetStatus(const std::string& aUnit, TzbServiceStatus aStatus) {
  std::lock_guard guard(fLock);
  if (aStatus == TzbServiceStatus::NotInstalled)
    fUnits.erase(aUnit);
  else
    fUnits[aUnit] = aStatus;
}

void TzbServiceManagerDouble::SetDisplayName(const std::string& aUnit, std::string aName) {
  std::lock_guard guard(fLock);
  fDisplayNames[aUnit] = std::move(aName);
}

void TzbServiceManagerDouble::SetFailure(const std::string& aOperation, uint32_t aErrorCode, std::string aText) {
  std::lock_guard guard(fLock);
  if (aErrorCode == 0)
    fFailures.erase(aOperation);
  else
    fFailures[aOperation] = TFailure{aErrorCode, std::move(aText)};
}

std::vector<std::string> TzbServiceManagerDouble::Calls() const {
  std::lock_guard guard(fLock);
  return fCalls;
}

void TzbServiceManagerDouble::ClearCalls() {
  std::lock_guard guard(fLock);
  fCalls.clear();
}

TzbServiceInstallation TzbServiceManagerDouble::Installation(const std::string& aUnit) const {
  std::lock_guard guard(fLock);
  const auto found = fInstallations.find(aUnit);
  return found == fInstallations.end() ? TzbServiceInstallation{} : found->second;
}

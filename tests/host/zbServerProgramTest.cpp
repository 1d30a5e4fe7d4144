// The server program's main routine, its command line and the daemon, over
// the service and account doubles (and a systemd manager on a temporary
// root); the daemon's signals in a child process; the built program itself
// in one smoke test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllStateComponent.h"
#include "foundation/zbllSysLog.h"
#include "foundation/zbllUtils.h"
#include "host/zbServerLocks.h"
#include "host/zbServerMain.h"
#include "host/zbService.h"
#include "host/zbServiceApp.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServiceInstallFrm.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrSystemStorage.h"
#include "host/zbuiConsoleDialogService.h"
#include "host/zbuiControls.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiMainLoop.h"
#include "platform/zbAccountManager.h"
#include "platform/zbLocalSocket.h"
#include "platform/zbServiceManager.h"
#include "platform/zbSystem.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbsrHostTestChild.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "tests/host/zbServerProgramSupport.h"

namespace {

using zbHostTest::Listens;
using zbHostTest::Running;
using zbHostTest::SpawnProgram;
using zbHostTest::WaitForExit;
using zbHostTest::WriteSettings;

// A file that cannot be opened reads as "", so a check that some text is absent needs another
// check that the file was read at all. Binary mode keeps "\r\n" as it was written.
std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

// Keeps a copy of each record in order of arrival. Tests make it as a local variable, so the
// previous sink has to be set again before the variable goes out of scope.
class TRecordingSysLog : public IzbSysLogSink {
 public:
  void Report(const TzbSysLogRecord& aRecord) override { Records.push_back(aRecord); }
  std::vector<TzbSysLogRecord> Records;
};

// A datagram socket standing in for the service manager's notify socket.
class TNotifySocket {
 public:
  // The bind creates the socket file, so the folder of aPath must exist already. Datagrams wait in
  // the socket's queue until they are read, which lets a test collect them after the sender has
  // finished or even exited.
  explicit TNotifySocket(std::string aPath) : fPath(std::move(aPath)) {
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed above and the copy leaves out the last byte, so the path stays
    // terminated whatever its length.
    fPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~TNotifySocket() {
    ::close(fFd);
    ::unlink(fPath.c_str());
  }
  const std::string& Path() const noexcept { return fPath; }
  // The next datagram, or "" after aTimeoutMs.
  std::string Receive(int aTimeoutMs) {
    // An expired wait, a failed poll, a failed receive and an empty datagram all give "". One
    // receive takes exactly one datagram, and anything beyond 4096 bytes of it is cut off.
    pollfd waiting{fFd, POLLIN, 0};
    if (::poll(&waiting, 1, aTimeoutMs) <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::recv(fFd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Datagrams until aWanted arrives (or nothing more comes): all received.
  std::vector<std::string> ReceiveUntil(const std::string& aWanted, int aTimeoutMs) {
    // The timeout starts again with each datagram, so it limits the silence between two messages
    // and not the whole wait. The caller learns whether aWanted came by comparing the last
    // element; an empty result means that nothing came at all.
    std::vector<std::string> received;
    while (true) {
      std::string message = Receive(aTimeoutMs);
      if (message.empty()) return received;
      received.push_back(message);
      if (message == aWanted) return received;
    }
  }

 private:
  std::string fPath;
  int fFd = -1;
};

// The main routine over the doubles: folders in a temporary folder, the
// home directory given with /CONFIG:, the window runners and the daemon's
// run recorded instead of run.
class ServerProgramTest : public ::testing::Test {
 protected:
  // What is replaced here is state of the whole process, shared with the other tests of the
  // binary, so each setting has its counterpart in TearDown. A setting added here needs one there
  // too.
  void SetUp() override {
    fHome = fTemp.Path() + "/home";
    zbSetAppDataFolder(fTemp.Path() + "/data/");
    zbSetRuntimeFolder(fTemp.Path() + "/run/");
    zbSetServiceManager(&fServices);
    zbSetAccountManager(&fAccounts);
    fApp = std::make_unique<TzbServiceApp>();
    fPreviousApp = zbSetServiceApp(fApp.get());
    // The recorded name is the one the main routine settled on, not the one typed:
    // /SERVICENAME:my-db is recorded as "service my_db".
    fApp->RunService = [this](TzbService& aService) {
      fRan.push_back("service " + aService.Name);
      return 0;
    };
    // Stands in for reading the first line of standard input, as /PASSWORD:- asks for. The entry
    // in fRan proves that the password was really fetched this way.
    fApp->ReadPassword = [this] {
      fRan.push_back("read password");
      return fStandardInput;
    };
    fPreviousRunners = zbProgramRunners();
    zbProgramRunners().Interactive = [this](bool aShown) {
      fRan.push_back(aShown ? "interactive shown" : "interactive hidden");
      return 0;
    };
    // The class name is read when the front end is run, so the record shows which main form was
    // chosen by then.
    zbProgramRunners().FrontEnd = [this] {
      fRan.push_back("front end " + zbMainFormClass.ClassName);
      return 0;
    };
    fPreviousDialogs = zbSetDialogService(fDialogs);
    zbServiceMode = false;
  }
  // The previous application object is put back before fApp is destroyed, so the global pointer
  // does not refer to a dead object. The service and account managers are members of the fixture
  // and are unhooked here for the same reason.
  void TearDown() override {
    zbSetDialogService(fPreviousDialogs);
    zbProgramRunners() = fPreviousRunners;
    zbSetServiceApp(fPreviousApp);
    fApp.reset();
    zbSetServiceManager(nullptr);
    zbSetAccountManager(nullptr);
    // The locks belong to the process and not to the fixture, so a lock taken by a test would
    // otherwise still be held when the next one starts.
    zbReleaseProgramLocks();
    zbSetCommandLineParams({});
    zbServiceMode = false;
    zbSetAppDataFolder("");
    zbSetRuntimeFolder("");
  }

  // The main routine with aArgs and, unless aConfig is false, /CONFIG: on
  // the home directory.
  int Run(std::vector<std::string> aArgs, bool aConfig = true) {
    // The output streams and fRan start empty with each run, so checks see the last run only. The
    // scripted dialogs are not reset: their questions add up over several runs in one test, which
    // then has to count the difference or install a new dialog service.
    if (aConfig) aArgs.push_back("/CONFIG:" + fHome);
    zbSetCommandLineParams(aArgs);
    fOut.str("");
    fErr.str("");
    fRan.clear();
    const int code = zbRunMainRoutine(fOut, fErr);
    // A run as the daemon leaves the flag set, and without this the next run in the same test
    // would start in service mode.
    zbServiceMode = false;
    return code;
  }
  // What the dialogs said, in order.
  std::vector<std::string> Said() const {
    std::vector<std::string> texts;
    for (const TzbDialogQuestion& question : fDialogs->Questions()) texts.push_back(question.Text);
    return texts;
  }
  // The blank after the operation keeps "Stop" from matching a longer operation name. It also
  // means that calls recorded without an argument, such as "IsLocalSystem", are not found this
  // way.
  std::vector<std::string> ServiceCalls(const std::string& aOperation) const {
    std::vector<std::string> calls;
    for (const std::string& call : fServices.Calls())
      if (call.rfind(aOperation + " ", 0) == 0) calls.push_back(call);
    return calls;
  }

  // Declared first and therefore destroyed last, so the folder outlives the other members that
  // work inside it.
  TTempFolder fTemp{"zbServerProgram"};
  std::string fHome;
  TzbServiceManagerDouble fServices;
  TzbAccountManagerDouble fAccounts;
  std::unique_ptr<TzbServiceApp> fApp;
  TzbServiceApp* fPreviousApp = nullptr;
  TzbProgramRunners fPreviousRunners;
  // Shared, because a test may swap in a fresh scripted service between two runs. fPreviousDialogs
  // still holds what was set before SetUp, so TearDown restores the right one however often that
  // happens.
  std::shared_ptr<TzbScriptedDialogService> fDialogs = std::make_shared<TzbScriptedDialogService>();
  std::shared_ptr<TzbDialogService> fPreviousDialogs;
  std::ostringstream fOut;
  std::ostringstream fErr;
  std::vector<std::string> fRan;
  std::string fStandardInput;
};

// ServiceProcess and Root are what the service double answers when asked about this process.
// ServerLock tells whether the server's lock file exists after the run, which shows whether the
// run claimed the home directory.
TEST_F(ServerProgramTest, ModeFollowsCommandLineAndServiceProcess) {
  struct TCase {
    std::vector<std::string> Args;
    bool ServiceProcess;
    bool Root;
    std::vector<std::string> Ran;
    int ExitCode;
    bool ServerLock;
  };
  // The front end takes no server lock, while the interactive server and the daemon do. A /STOP
  // takes it in a unit's process but not from a shell; both end with 1 and send no Stop to the
  // service manager. Switches are accepted with a dash and in lower case too, as "-interactive"
  // shows.
  const TCase cases[] = {
      {{}, false, false, {"front end TfrmServiceTrayIcon"}, 0, false},
      {{"/INTERACTIVE"}, false, false, {"interactive shown"}, 0, true},
      // Every service switch is ignored beside /INTERACTIVE.
      {{"/INTERACTIVE", "/INSTALL"}, false, false, {"interactive shown"}, 0, true},
      {{"-interactive", "/STOP"}, false, false, {"interactive hidden"}, 0, true},
      {{"/INTERACTIVE", "/NOICON"}, false, false, {"interactive hidden"}, 0, true},
      {{}, true, false, {"service kServer"}, 0, true},
      // The main routine lets the daemon run as root.
      {{}, true, true, {"service kServer"}, 0, true},
      {{"/SERVICENAME:my-db"}, true, false, {"service my_db"}, 0, true},
      // A command in a unit's process is a command run, not the daemon.
      {{"/STOP", "/SILENT"}, true, false, {}, 1, true},
      {{"/STOP", "/SILENT"}, false, false, {}, 1, false},
      {{"/HELP"}, false, false, {}, 0, false},
      {{"/INTERACTIVE", "/?"}, false, false, {}, 0, true},
  };
  for (const TCase& c : cases) {
    std::string name;
    for (const std::string& arg : c.Args) name += arg + " ";
    SCOPED_TRACE(name + (c.ServiceProcess ? "(service process)" : ""));
    fServices.SetServiceProcess(c.ServiceProcess);
    fServices.SetLocalSystem(c.Root);
    fServices.ClearCalls();
    // Each case uses the same home directory, so the lock file looked for below has the same name
    // in each of them.
    EXPECT_EQ(Run(c.Args), c.ExitCode);
    EXPECT_EQ(fRan, c.Ran);
    EXPECT_EQ(std::filesystem::exists(zbServerLockFileName()), c.ServerLock);
    EXPECT_TRUE(ServiceCalls("Install").empty());
    EXPECT_TRUE(ServiceCalls("Stop").empty());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fDialogs->Questions().empty()) << Said().front();
    // Both steps are needed between cases: a held lock would refuse the next run, and a file left
    // behind would be taken for a lock of the next case. Removing a file that is not there is no
    // error, so the cases without a lock need no exception.
    zbReleaseProgramLocks();
    std::filesystem::remove(zbServerLockFileName());
  }
}

TEST_F(ServerProgramTest, HelpPrintsSwitchListWithNoIconEntry) {
  ASSERT_EQ(Run({"/HELP"}), 0);
  const std::string printed = fOut.str();
  // The introduction ends its lines with "\n" and the switch list with "\r\n". The comparison is
  // exact, so a change of line ends fails the test as well.
  const std::string head =
      "Commandline Options\n"
      "The following command line options are valid with this application:\n"
      "Please note that the daemon and account switches (/INSTALL, /UNINSTALL, /START, /STOP, /ADDUSER and the "
      "like) need root on the local machine!\n\n"
      "/HELP, /?\r\n    shows parameter help\r\n"
      "/INTERACTIVE\r\n    runs the server in the foreground: the terminal UI on a terminal, headless otherwise. "
      "\r\n    Ctrl-C (or SIGTERM) ends it after saving its settings.\r\n"
      "/CONFIG:folder\r\n";
  EXPECT_EQ(printed.substr(0, head.size()), head);
  // Compared with the very end of the output, so any text printed after the /NOICON entry fails
  // the test, even a final line break.
  const std::string tail =
      "/WRITECONFIG:pathandfilename\r\n"
      "    Instructs the server to write its configuration to the named file. The format is \r\n"
      "    the same as the zbdbworksettings file. \r\n"
      "    Note: only works in /INTERACTIVE mode. In this mode, /STOP can be used to shut server down \r\n"
      "    after writing the file to disk. \r\n"
      "\r\n/NOICON\r\n  with /INTERACTIVE: no terminal UI, the server runs headless";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  // Every switch in the order of the list, with its placeholder.
  size_t at = 0;
  for (const char* line :
       {"/INSTALL\r\n", "/LOCALSYSTEMACCOUNT\r\n", "/UNINSTALL\r\n", "/START\r\n", "/STOP\r\n", "/NOSTART\r\n",
        "/SILENT\r\n", "/SERVICENAME:name\r\n", "/DISPLAYNAME:name\r\n", "/DESCRIPTION:description\r\n",
        "/USERNAME:user\r\n", "/PASSWORD:pwd\r\n",
        "/LOGFILE:filename\r\n", "/DEBUG\r\n", "/ALLOWSYSTEM\r\n", "/ADDUSER\r\n", "/REMOVEUSER\r\n",
        "/ADDGROUP:group\r\n", "/REMOVEGROUP:group\r\n", "/SETPRIVILEGES:privileges\r\n", "/REMOVEPRIVILEGES:\r\n",
        "/SETFULLACCESS:paths\r\n", "/RESET\r\n", "/WRITECONFIG:pathandfilename\r\n"}) {
    // The search begins with a line break so that a switch counts only at the start of a line.
    // Otherwise "/INSTALL" would also be found inside the introduction or another switch's
    // description.
    const size_t found = printed.find(std::string("\r\n") + line, at);
    // This has to end the test: with npos the next position would wrap around to 0 and the search
    // would start again from the top.
    ASSERT_NE(found, std::string::npos) << line;
    // One character on, not past the whole match. The match ends with the "\r\n" that may also
    // begin the next one, as when two switches stand on lines that follow each other directly.
    at = found + 1;
  }
  // The password's way around the command line is told.
  EXPECT_TRUE(Contains(printed, "readable by every local user"));
  EXPECT_TRUE(Contains(printed, "/PASSWORD:- reads it from the first line of standard input"));
  // It speaks of this system: no other system's accounts, program files or tray.
  std::string lower = printed;
  // The cast matters because tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "local system" is written with a blank, so the switch /LOCALSYSTEMACCOUNT in the list does not
  // match it.
  for (const char* foreign : {"windows", ".exe", "tray", "domain\\", "local system"})
    EXPECT_FALSE(Contains(lower, foreign)) << foreign;
  EXPECT_TRUE(Contains(printed, "systemd unit"));
}

TEST_F(ServerProgramTest, SecondInstanceIsRefusedOnStandardErrorAndInSysLog) {
  struct TCase {
    std::vector<std::string> Args;
    void (*Hold)();
    const char* Text;
  };
  // The lock is held by the very process that then runs the main routine, so it has to refuse a
  // second taking within one process and not just between two. The last case gets past the server
  // lock and fails at the window lock.
  const TCase cases[] = {
      {{"/INTERACTIVE"}, &zbCreateServerMutex, zbServerRunningText},
      // A front end beside an interactive server (which holds both locks).
      {{}, &zbCreateTrayMutex, zbTrayRunningText},
      {{"/INTERACTIVE"}, &zbCreateTrayMutex, zbTrayRunningText},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TRecordingSysLog sink;
    IzbSysLogSink* previous = zbSetSysLogSink(&sink);
    // The lock names are derived from the home directory, so the command line must be set before
    // the lock is taken. Otherwise the lock would be held for another home and the run would not
    // meet it.
    zbSetCommandLineParams({"/CONFIG:" + fHome});
    c.Hold();
    EXPECT_EQ(Run(c.Args), 1);
    // Put back right after the run, ahead of the ASSERT that can leave the test early while the
    // sink is a local variable.
    zbSetSysLogSink(previous);
    EXPECT_TRUE(fRan.empty());
    EXPECT_EQ(fErr.str(), std::string("Error: ") + c.Text + "\n");
    ASSERT_EQ(sink.Records.size(), 1u);
    EXPECT_EQ(sink.Records[0].Source, "System");
    EXPECT_EQ(sink.Records[0].EventType, zbetError);
    EXPECT_TRUE(Contains(sink.Records[0].Text, c.Text)) << sink.Records[0].Text;
    zbReleaseProgramLocks();
  }
}

TEST_F(ServerProgramTest, LockNamesFollowTheHomeDirectory) {
  zbSetCommandLineParams({"/CONFIG:" + fHome});
  // The name is the home path with its final slash and each slash turned into "_": "/tmp/x/home/"
  // becomes "_tmp_x_home_". The server's lock file lies inside the home directory and needs no
  // such name, but window locks of several homes share the runtime folder, so there it is
  // "Tray___tmp_x_home_.lock".
  std::string expected = fHome + "/";
  for (char& c : expected)
    if (c == '/') c = '_';
  EXPECT_EQ(zbServerMutexName(), expected);
  EXPECT_EQ(zbServerLockFileName(), fHome + "/.server.lock");
  EXPECT_EQ(zbTrayLockFileName(), zbRuntimeFolder() + "Tray__" + expected + ".lock");
  // A second home directory has locks of its own.
  zbCreateServerMutex();
  zbCreateTrayMutex();
  EXPECT_THROW(zbCreateServerMutex(), Exception);
  zbSetCommandLineParams({"/CONFIG:" + fHome + "2"});
  zbReleaseProgramLocks();
  zbCreateServerMutex();
}

TEST_F(ServerProgramTest, ACleanEndRemovesTheWindowLockAndTheRuntimeFolderItMade) {
  zbSetCommandLineParams({"/CONFIG:" + fHome});
  // The folder does not exist yet, so taking the window lock has to create it. That makes it the
  // program's to remove again.
  const std::string runtime = fTemp.Path() + "/runtime-made/";
  zbSetRuntimeFolder(runtime);
  zbCreateServerMutex();
  zbCreateTrayMutex();
  const std::string lock = zbTrayLockFileName();
  ASSERT_TRUE(std::filesystem::exists(lock));
  zbRemoveProgramLocks();
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_FALSE(std::filesystem::exists(runtime));
  // The locks are free again.
  EXPECT_NO_THROW(zbCreateServerMutex());
  // A folder that holds another's file stays, and so does one it did not make.
  zbCreateTrayMutex();
  // Another program's file in the folder. The program's own lock file must still go, but the
  // folder has to stay with the other file in it.
  std::ofstream(runtime + "other.lock") << "";
  zbRemoveProgramLocks();
  EXPECT_TRUE(std::filesystem::exists(runtime + "other.lock"));
  EXPECT_FALSE(std::filesystem::exists(zbTrayLockFileName()));
  std::filesystem::remove(runtime + "other.lock");
  // This time the folder is there before the lock is taken. It is left standing afterwards
  // although nothing but the program's own lock was in it.
  zbCreateTrayMutex();
  zbRemoveProgramLocks();
  EXPECT_TRUE(std::filesystem::is_directory(runtime));
}

// What a local user who is not the server's sees of its runtime folder: in
// a child that has dropped to uid/gid 65534, whether it connects to the pipe
// socket aSocket and whether it may open aLockFile for writing. Bit 1: the
// connect failed; bit 2: the lock file was opened.
int LocalUserView(const std::string& aSocket, const std::string& aLockFile) {
  // The result is 0 to 3 for the two bits, 100 when the child could not change its identity and -1
  // when it could not be started or did not exit normally. A comparison with 0 therefore also
  // catches a failed setup.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: the group and the supplementary groups have to go first, because a
    // process that has given up uid 0 may no longer change them. Root's supplementary groups would
    // otherwise still open files to the child. It leaves with _exit so that it does not run the
    // exit handlers or flush the buffers inherited from the test.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    int result = 0;
    // The type must be that of the listening socket, since a connect between Unix sockets of
    // different types fails whatever the permissions are.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    aSocket.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) result |= 1;
    // Opened for reading and writing, so the bit is set only for a user who has both rights. A
    // lock file that can merely be read passes.
    if (::open(aLockFile.c_str(), O_RDWR | O_CLOEXEC) >= 0) result |= 2;
    ::_exit(result);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ServerProgramTest, PipeSocketsOfARootServerReachOtherLocalUsersAndItsLocksStayItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the child as another user";
  // The folders on the way to the runtime folder are every user's to search.
  const std::string open = fTemp.MakeDir("open");
  // Walks from the folder up towards the root and gives other users the search bit where it is
  // missing: mode 0700 becomes 0701, enough to pass through but not to list. Without it the child
  // would fail to connect because of the temporary folder and not because of the code under test.
  for (std::filesystem::path at = open; at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(at.c_str(), &info), 0);
    if ((info.st_mode & 0001) == 0) ASSERT_EQ(::chmod(at.c_str(), info.st_mode | 0001), 0) << at;
  }
  const std::string runtime = open + "/run/";
  zbSetRuntimeFolder(runtime);
  zbSetCommandLineParams({"/CONFIG:" + fHome});
  // Whatever the umask of the process that makes the folders.
  const mode_t umask = ::umask(077);
  // Under the umask 077 a folder created with 0755 would end up as 0700 and a socket meant to have
  // 0666 as 0600. The modes checked below therefore come out right only if the code sets them
  // itself.
  zbCreateTrayMutex();
  int listener = -1;
  const std::string socket = runtime + "pipe/zbtest";
  const int bound = zbLocalBind(socket, SOCK_SEQPACKET, 0666, 4, listener);
  ::umask(umask);
  // Checked after the umask has been restored, so a failure here does not leave the strict umask
  // to the tests that follow.
  ASSERT_EQ(bound, 0);
  struct stat info {};
  ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
  // Other users may enter and list the folder but not create or remove anything in it.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The listener does not accept the connection. For a listening Unix socket the connect succeeds
  // as soon as it is queued.
  EXPECT_EQ(LocalUserView(socket, zbTrayLockFileName()), 0) << "1: no connect, 2: the lock was writable";
  ::close(listener);
  zbLocalUnlink(socket);
  zbReleaseProgramLocks();
  zbSetRuntimeFolder("");
}

// --- Installation into a temporary root ----------------------------------------

class ServerInstallTest : public ServerProgramTest {
 protected:
  void SetUp() override {
    ServerProgramTest::SetUp();
    fRoot = fTemp.MakeDir("root");
    std::filesystem::create_directories(fRoot + "/etc/systemd/system");
    // The real systemd manager, with unit files written below fRoot and each command line recorded
    // as one string instead of run. Every command gets 0 and the current fActiveState as its
    // answer, so a test can change the service's state between runs by assigning that member.
    fSystemd = std::make_unique<TzbSystemdServiceManager>(fRoot, [this](const TzbProgramRun& aRun) {
      std::string call;
      for (const std::string& arg : aRun.Argv) call += (call.empty() ? "" : " ") + arg;
      fSystemctl.push_back(call);
      return TzbProgramResult{0, fActiveState, {}};
    });
    // Takes the place of the double set by the base class, so fServices hears nothing of the runs
    // in these tests.
    zbSetServiceManager(fSystemd.get());
  }
  std::string Unit(const std::string& aName) { return ReadFile(fSystemd->UnitFilePath(aName)); }
  // Gives the whole line with its "ExecStart=", or "" when the unit file is missing or has no such
  // line. Callers check the length before cutting off the end, which turns that case into a plain
  // failure.
  std::string ExecStart(const std::string& aName) {
    std::istringstream lines(Unit(aName));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("ExecStart=", 0) == 0) return line;
    return {};
  }

  std::string fRoot;
  std::unique_ptr<TzbSystemdServiceManager> fSystemd;
  std::vector<std::string> fSystemctl;
  std::string fActiveState = "inactive\n";
};

TEST_F(ServerInstallTest, InstallWritesUnitWithServiceNameConfigAndRootPermission) {
  struct TCase {
    std::vector<std::string> Args;
    const char* User;
    std::vector<std::string> ExecStartEnds;
  };
  const std::string config = "/CONFIG:" + fHome;
  // The name "my-db" becomes "my_db" both in the unit's file name and in the switch passed to the
  // daemon. Only /LOCALSYSTEMACCOUNT adds /ALLOWSYSTEM to the command line.
  const TCase cases[] = {
      {{"/INSTALL", "/ServiceName:my-db", "/USERNAME:alice", "/NOSTART"}, "User=alice",
       {" /ServiceName:my_db " + config}},
      {{"/INSTALL", "/ServiceName:my-db", "/LOCALSYSTEMACCOUNT", "/NOSTART"}, "User=root",
       {" /ServiceName:my_db " + config + " /ALLOWSYSTEM"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    // Cleared at the start of each case, so the calls left after the loop are those of the last
    // case, the one with root. The closing check depends on this order of the table.
    fAccounts.ClearCalls();
    EXPECT_EQ(Run(c.Args), 0) << fErr.str();
    const std::string unit = Unit("my_db");
    EXPECT_TRUE(Contains(unit, std::string("\n") + c.User + "\n")) << unit;
    EXPECT_TRUE(Contains(unit, "Type=notify\n"));
    for (const std::string& end : c.ExecStartEnds) {
      const std::string line = ExecStart("my_db");
      ASSERT_GE(line.size(), end.size());
      // Only the end is compared, because what stands before it contains the path of the program
      // that runs the test.
      EXPECT_EQ(line.substr(line.size() - end.size()), end);
    }
    EXPECT_TRUE(fDialogs->Questions().empty());
    EXPECT_TRUE(fRan.empty());
    std::filesystem::remove(fSystemd->UnitFilePath("my_db"));
  }
  // Root is given no access to the home directory: it has it.
  for (const std::string& call : fAccounts.Calls()) EXPECT_EQ(call.rfind("SetFullAccess", 0), std::string::npos);
}

TEST_F(ServerInstallTest, InstallGrantsAccountAndOffersStart) {
  // The answers are button indices: 0 is Yes and 1 is No. /START and /NOSTART settle the matter
  // without a question, and /SILENT without either leaves the service stopped.
  struct TCase {
    std::vector<std::string> Extra;
    int Answer;  // -1: no question
    bool Started;
  };
  const TCase cases[] = {
      {{"/START"}, -1, true},
      {{"/NOSTART"}, -1, false},
      {{}, 0, true},
      {{}, 1, false},
      {{"/SILENT"}, -1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extra.empty() ? "asked" : c.Extra[0]);
    fSystemctl.clear();
    fAccounts.ClearCalls();
    if (c.Answer >= 0) fDialogs->AnswerMessage(c.Answer, zbStartServiceQuestion);
    std::vector<std::string> args{"/INSTALL", "/USERNAME:alice"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    EXPECT_EQ(Run(args), 0) << fErr.str();
    EXPECT_TRUE(fDialogs->ScriptDone());
    EXPECT_TRUE(fDialogs->Unexpected().empty());
    bool started = false;
    bool enabled = false;
    for (const std::string& call : fSystemctl) {
      // Starting and enabling are looked for separately: the unit is enabled in each case, also
      // when the service is not started now.
      started = started || call == "systemctl start kServer.service";
      enabled = enabled || call == "systemctl enable kServer.service";
    }
    EXPECT_EQ(started, c.Started);
    EXPECT_TRUE(enabled);
    // The exact list, in order: first the right to log on as a service, then access to the home
    // directory, written with its final slash. Anything further given to the account fails the
    // test.
    const std::vector<std::string> granted{"AddRight alice SeServiceLogonRight",
                                           "SetFullAccess " + fHome + "/ alice"};
    EXPECT_EQ(fAccounts.Calls(), granted);
    std::filesystem::remove(fSystemd->UnitFilePath("kServer"));
  }
}

TEST_F(ServerInstallTest, InstallWithoutAccountAsksForTheAccountOnly) {
  struct TCase {
    const char* Name;
    void (*Answer)(TfrmServiceInstall& aDialog);
    const char* User;  // nil: nothing installed
  };
  const TCase cases[] = {
      {"cancel", [](TfrmServiceInstall& aDialog) { aDialog.btnCancel.Click(); }, nullptr},
      {"user",
       [](TfrmServiceInstall& aDialog) {
         aDialog.SetUserName("bob");
         aDialog.btnOK.Click();
       },
       "User=bob"},
      {"root",
       [](TfrmServiceInstall& aDialog) {
         // The check box takes the place of a user name: no name is entered, and the unit gets
         // User=root.
         aDialog.cxLocalHost.SetChecked(true);
         aDialog.btnOK.Click();
       },
       "User=root"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The callback plays the user while the dialog is being shown, within the Run below, so the
    // reference to the case is still valid. The cast to a reference throws if some other form
    // turns up.
    fDialogs->AnswerForm([&c](TzbUiForm& aForm) {
      auto& dialog = dynamic_cast<TfrmServiceInstall&>(aForm);
      EXPECT_EQ(dialog.Caption(), zbServiceAccountCaption);
      EXPECT_TRUE(Contains(dialog.laDescription.Caption(), "\"Logon as Service\" rights"));
      // systemd needs no password for the unit's account.
      EXPECT_FALSE(dialog.edPassword.IsVisible());
      c.Answer(dialog);
    });
    // A cancelled question installs nothing, which the exit code says.
    EXPECT_EQ(Run({"/INSTALL", "/NOSTART"}), c.User ? 0 : 1) << fErr.str();
    EXPECT_TRUE(fDialogs->ScriptDone());
    EXPECT_EQ(std::filesystem::exists(fSystemd->UnitFilePath("kServer")), c.User != nullptr);
    if (c.User) {
      EXPECT_TRUE(Contains(Unit("kServer"), std::string("\n") + c.User + "\n"));
    }
    std::filesystem::remove(fSystemd->UnitFilePath("kServer"));
  }
}

TEST_F(ServerInstallTest, AnEmptyAccountIsRefusedWithAnErrorAndAFailedExit) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Asked;        // the account question is answered with an empty name
    bool Told;         // the refusal is shown (not under /SILENT)
  };
  // An empty /USERNAME: counts as no account at all, so the account is asked for just as without
  // the switch. Under /SILENT nobody can be asked, and the run fails without a message.
  const TCase cases[] = {
      {"silent", {"/INSTALL", "/SILENT", "/NOSTART"}, false, false},
      {"empty switch, silent", {"/INSTALL", "/USERNAME:", "/SILENT", "/NOSTART"}, false, false},
      {"empty answer", {"/INSTALL", "/USERNAME:", "/NOSTART"}, true, true},
      {"blank answer", {"/INSTALL", "/NOSTART"}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The dialog service is the same for all cases and keeps its questions, so each case counts
    // from here.
    const size_t asked = fDialogs->Questions().size();
    if (c.Told) fDialogs->AnswerMessage(0, zbServiceNoAccountText);
    if (c.Asked)
      fDialogs->AnswerForm([](TzbUiForm& aForm) {
        auto& dialog = dynamic_cast<TfrmServiceInstall&>(aForm);
        // Blanks alone do not make a name. The dialog can be closed with OK, yet the installation
        // is refused afterwards.
        dialog.SetUserName("  ");
        dialog.btnOK.Click();
      });
    EXPECT_EQ(Run(c.Args), 1) << fErr.str();
    EXPECT_TRUE(fDialogs->ScriptDone());
    EXPECT_FALSE(std::filesystem::exists(fSystemd->UnitFilePath("kServer")));
    EXPECT_TRUE(fSystemctl.empty());
    // Questions() holds messages and not forms: a case that shows both the account form and the
    // refusal counts 1.
    EXPECT_EQ(fDialogs->Questions().size() - asked, c.Told ? 1u : 0u);
    EXPECT_TRUE(fDialogs->Unexpected().empty());
    fSystemctl.clear();
  }
}

TEST_F(ServerInstallTest, AnAccountWithoutConfigGetsAStateFolderOfItsOwnAndRootKeepsItsHome) {
  struct TCase {
    std::vector<std::string> Args;
    const char* User;
    const char* ExecStartEnd;
    bool StateFolder;
  };
  // Without /CONFIG: an ordinary account gets /var/lib/ plus the service name, while root gets no
  // /CONFIG: at all. In ".\kdb" the leading ".\" is dropped, so the unit says User=kdb. Naming
  // root with /USERNAME: does not add /ALLOWSYSTEM, as /LOCALSYSTEMACCOUNT does.
  const TCase cases[] = {
      {{"/INSTALL", "/USERNAME:kdb", "/NOSTART"}, "User=kdb", " /ServiceName:kServer /CONFIG:/var/lib/kServer", true},
      {{"/INSTALL", "/ServiceName:my-db", "/USERNAME:.\\kdb", "/NOSTART"}, "User=kdb",
       " /ServiceName:my_db /CONFIG:/var/lib/my_db", true},
      {{"/INSTALL", "/LOCALSYSTEMACCOUNT", "/NOSTART"}, "User=root", " /ServiceName:kServer /ALLOWSYSTEM", false},
      {{"/INSTALL", "/USERNAME:root", "/NOSTART"}, "User=root", " /ServiceName:kServer", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    fAccounts.ClearCalls();
    EXPECT_EQ(Run(c.Args, false), 0) << fErr.str();
    // Looks at the second argument only, so a case with its own service name must give that switch
    // in this place and with this value.
    const std::string name = c.Args[1] == "/ServiceName:my-db" ? "my_db" : "kServer";
    const std::string unit = Unit(name);
    EXPECT_TRUE(Contains(unit, std::string("\n") + c.User + "\n")) << unit;
    const std::string line = ExecStart(name);
    const std::string end = c.ExecStartEnd;
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
    // systemd creates /var/lib/ plus this name for the unit's user, so the name has to match the
    // folder in /CONFIG:. With StateFolder false the same line checks that root's units do not
    // have the entry.
    EXPECT_EQ(Contains(unit, "\nStateDirectory=" + name + "\nStateDirectoryMode=0700\n"), c.StateFolder) << unit;
    // Every such data folder lies outside the users' homes.
    EXPECT_TRUE(Contains(unit, "\nProtectHome=yes\n")) << unit;
    // The installer's own home is none of the service's business.
    for (const std::string& call : fAccounts.Calls()) EXPECT_EQ(call.rfind("SetFullAccess", 0), std::string::npos);
    std::filesystem::remove(fSystemd->UnitFilePath(name));
  }
}

TEST_F(ServerInstallTest, ServiceControlAsksAndReports) {
  struct TCase {
    std::vector<std::string> Args;
    bool Installed;
    const char* State;
    std::vector<std::pair<int, std::string>> Answers;
    std::vector<std::string> Systemctl;
    int ExitCode;
  };
  // Answer 0 to the running question stops the service before it is removed, and answer 1 removes
  // the unit without stopping it. /SILENT stops it without asking. Index 2 is the OK of a plain
  // message. Starting or stopping a missing service runs no systemctl and ends with 1.
  const TCase cases[] = {
      {{"/UNINSTALL"}, true, "active\n", {{0, zbServiceRunningQuestion}},
       {"show", "stop", "disable", "daemon-reload"}, 0},
      {{"/UNINSTALL"}, true, "active\n", {{1, zbServiceRunningQuestion}}, {"show", "disable", "daemon-reload"}, 0},
      {{"/UNINSTALL", "/SILENT"}, true, "active\n", {}, {"show", "stop", "disable", "daemon-reload"}, 0},
      {{"/UNINSTALL"}, true, "inactive\n", {}, {"show", "disable", "daemon-reload"}, 0},
      {{"/START"}, false, "", {{2, zbServiceNotExistText}}, {}, 1},
      {{"/START"}, true, "", {{2, zbServiceStartedText}}, {"start"}, 0},
      {{"/STOP"}, true, "", {{2, zbServiceStoppedText}}, {"stop"}, 0},
      {{"/STOP"}, false, "", {{2, zbServiceNotExistText}}, {}, 1},
      {{"/STOP", "/SILENT"}, false, "", {}, {}, 1},
  };
  for (const TCase& c : cases) {
    std::string name;
    for (const std::string& arg : c.Args) name += arg + " ";
    SCOPED_TRACE(name + (c.Installed ? "installed" : "missing"));
    if (c.Installed) {
      TzbServiceInstallation installation;
      installation.UnitName = "kServer";
      installation.Account = "alice";
      installation.Program = "/usr/bin/zbserver";
      fSystemd->Install(installation);
    }
    // Installing through the manager records commands of its own. They are dropped here so that
    // only those of the run are compared.
    fSystemctl.clear();
    fActiveState = c.State;
    for (const auto& [index, text] : c.Answers) fDialogs->AnswerMessage(index, text);
    EXPECT_EQ(Run(c.Args), c.ExitCode);
    EXPECT_TRUE(fDialogs->ScriptDone());
    EXPECT_TRUE(fDialogs->Unexpected().empty());
    std::vector<std::string> verbs;
    // "systemctl " is 10 characters long, so "systemctl stop kServer.service" gives "stop". In
    // "systemctl daemon-reload" no second blank is found, and the huge length that results takes
    // everything to the end of the string.
    for (const std::string& call : fSystemctl) verbs.push_back(call.substr(10, call.find(' ', 10) - 10));
    EXPECT_EQ(verbs, c.Systemctl);
    // What the user is told goes through the dialog service, so the run itself prints nothing.
    EXPECT_EQ(fOut.str() + fErr.str(), "");
    std::filesystem::remove(fSystemd->UnitFilePath("kServer"));
  }
}

// --- Account switches --------------------------------------------------------------

TEST_F(ServerProgramTest, AccountSwitchesRunInOrderAndStopAtFirstFailure) {
  // Given in a deliberately different order from the one they are carried out in. The lists have a
  // blank after the comma, which must not become part of a path or a right, and one right is named
  // twice.
  const std::vector<std::string> args{"/SETFULLACCESS:/srv/a, /srv/b",
                                      "/ADDGROUP:staff",
                                      "/SETPRIVILEGES:SeServiceLogonRight, SeServiceLogonRight",
                                      "/REMOVEGROUP:staff",
                                      "/ADDUSER",
                                      "/USERNAME:bob",
                                      "/PASSWORD:secret"};
  // The order is fixed by the program: create the user, join groups, leave groups, grant rights,
  // give access to folders. The repeated right is passed on twice and not merged.
  const std::vector<std::string> all{"AddUser bob",
                                     "AddToGroup bob staff",
                                     "RemoveFromGroup bob staff",
                                     "AddRight bob SeServiceLogonRight",
                                     "AddRight bob SeServiceLogonRight",
                                     "SetFullAccess /srv/a bob",
                                     "SetFullAccess /srv/b bob"};
  struct TCase {
    const char* FailingOperation;
    const char* Step;
    size_t CallsMade;
  };
  // CallsMade includes the failing call itself. With AddRight it is 4: the three calls before it
  // and the first AddRight, while the second one and both SetFullAccess are no longer made.
  const TCase cases[] = {
      {"", "", all.size()},
      {"AddUser", "AddUserAccount", 1},
      {"AddToGroup", "AddToLocalGroup", 2},
      {"AddRight", "AddPrivilege", 4},
      {"SetFullAccess", "SetAccessRights", 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FailingOperation);
    // A double of its own for each case, so that a failure set for one case does not reach the
    // next.
    TzbAccountManagerDouble accounts;
    zbSetAccountManager(&accounts);
    if (*c.FailingOperation) {
      accounts.SetResult(c.FailingOperation, EPERM);
      // Scripted without a text, because the message is made up of several parts. They are checked
      // one by one after the run.
      fDialogs->AnswerMessage(2);
    }
    fServices.ClearCalls();
    EXPECT_EQ(Run(args), *c.FailingOperation ? 1 : 0);
    EXPECT_EQ(accounts.Calls(), std::vector<std::string>(all.begin(), all.begin() + c.CallsMade));
    // The service is left alone.
    for (const std::string& call : fServices.Calls())
      EXPECT_TRUE(call == "IsServiceProcess" || call == "IsLocalSystem") << call;
    EXPECT_TRUE(fRan.empty());
    if (*c.FailingOperation) {
      ASSERT_EQ(fDialogs->Questions().size(), 1u);
      const std::string said = fDialogs->Questions()[0].Text;
      EXPECT_TRUE(Contains(said, std::string("zbServiceApp / ") + c.Step)) << said;
      // No elevated copy: a hint to run as root instead.
      EXPECT_TRUE(Contains(said, zbRootHintText)) << said;
      EXPECT_EQ(fDialogs->Questions()[0].Type, mtError);
    }
    EXPECT_TRUE(fDialogs->ScriptDone());
    zbSetAccountManager(&fAccounts);
    // A fresh service makes the list of questions start at zero again, which the check for exactly
    // one question relies on.
    fDialogs = std::make_shared<TzbScriptedDialogService>();
    zbSetDialogService(fDialogs);
  }
}

TEST_F(ServerProgramTest, AddUserChecksTheExistingUsersPassword) {
  struct TCase {
    std::vector<std::string> Password;
    std::string StandardInput;
    int ExitCode;
  };
  // For a user who already exists, the right password makes /ADDUSER succeed and a wrong one makes
  // it fail. Both ways of handing over the password have to behave alike.
  const TCase cases[] = {
      {{"/PASSWORD:right"}, "", 0},
      {{"/PASSWORD:wrong"}, "", 1},
      // From standard input: never on the command line.
      {{"/PASSWORD:-"}, "right", 0},
      {{"/PASSWORD:-"}, "wrong", 1},
  };
  const std::string logFile = fTemp.Path() + "/service.log";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Password[0] + " " + c.StandardInput);
    fAccounts.AddExistingUser("carol", "right");
    fStandardInput = c.StandardInput;
    if (c.ExitCode != 0) fDialogs->AnswerMessage(2);
    std::vector<std::string> args{"/ADDUSER", "/USERNAME:carol", "/LOGFILE:" + logFile};
    args.insert(args.end(), c.Password.begin(), c.Password.end());
    EXPECT_EQ(Run(args), c.ExitCode);
    // The only thing that may be recorded here is the reading of the password, so fRan is empty
    // exactly when the case gives no standard input.
    EXPECT_EQ(fRan.empty(), c.StandardInput.empty());
    if (c.ExitCode != 0) {
      ASSERT_EQ(fDialogs->Questions().size(), 1u);
      EXPECT_TRUE(Contains(fDialogs->Questions()[0].Text, "zbServiceApp / AddUserAccount"));
    }
    fDialogs = std::make_shared<TzbScriptedDialogService>();
    zbSetDialogService(fDialogs);
  }
  // The log tells the steps, never a password.
  const std::string log = ReadFile(logFile);
  // These checks come first for a reason: an empty or missing log would pass the two checks for
  // absent passwords below.
  EXPECT_TRUE(Contains(log, "CheckService\n")) << log;
  EXPECT_TRUE(Contains(log, "Add user\n"));
  EXPECT_FALSE(Contains(log, "right"));
  EXPECT_FALSE(Contains(log, "wrong"));
}

// --- Questions of a command run ----------------------------------------------------

TEST(ConsoleDialogService, AnswersFromStandardInput) {
  struct TCase {
    std::string Input;
    uint32_t Buttons;
    int32_t Answer;
  };
  // Case and a trailing "\r" do not matter in an answer. Anything that is not a yes counts as No,
  // and so does the end of the input, so a run without a terminal does not agree to anything by
  // accident. A message with just OK gives 2 without needing a line.
  const TCase cases[] = {
      {"y\n", mbYes | mbNo, 0},  {"YES\r\n", mbYes | mbNo, 0}, {"n\n", mbYes | mbNo, 1},
      {"maybe\n", mbYes | mbNo, 1}, {"", mbYes | mbNo, 1},        {"", mbOK, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    std::istringstream in(c.Input);
    std::ostringstream out;
    std::ostringstream err;
    TzbConsoleDialogService console(in, out, err);
    EXPECT_EQ(console.MessageDialog("Go on?", mtConfirmation, c.Buttons), c.Answer);
    EXPECT_EQ(out.str().substr(0, 6), "Go on?");
  }
  // Errors go to standard error.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  TzbConsoleDialogService console(in, out, err);
  console.MessageDialog("Broken", mtError, mbOK);
  EXPECT_EQ(err.str(), "Broken\n");
  EXPECT_EQ(out.str(), "");
}

// A dialog as the console fills it: one line per visible edit and check box,
// then its OK button.
class TAccountDialog : public TzbUiForm {
 public:
  TAccountDialog() : TzbUiForm("TAccountDialog") {
    SetCaption("Account");
    laUser.SetCaption("&User name: ");
    // The hidden pair sits between the two questions on purpose. If the console asked for it, the
    // second line of the input would go into edHidden and the check box would get none.
    laHidden.SetVisible(false);
    edHidden.SetVisible(false);
    cxRoot.SetCaption("As root");
    // Closes the dialog only when a name was entered or the box is checked. Otherwise the modal
    // result is left as it was, which is how a real dialog refuses OK.
    btnOK.OnClick = [this] {
      if (!edUser.Text().empty() || cxRoot.Checked()) SetModalResult(TzbModalResult::OK);
    };
  }
  TzbUiControl laUser{this, TzbUiControlKind::Label, "laUser"};
  TzbUiControl edUser{this, TzbUiControlKind::Edit, "edUser"};
  TzbUiControl laHidden{this, TzbUiControlKind::Label, "laHidden"};
  TzbUiControl edHidden{this, TzbUiControlKind::Edit, "edHidden"};
  TzbUiControl cxRoot{this, TzbUiControlKind::CheckBox, "cxRoot"};
  TzbUiControl btnOK{this, TzbUiControlKind::Button, "btnOK"};
};

TEST(ConsoleDialogService, FillsAFormAndPressesOK) {
  struct TCase {
    std::string Input;
    TzbModalResult Result;
    std::string User;
    bool Root;
  };
  // An empty line leaves the name empty, and "y" or "n" sets the check box. In the last case the
  // input ends before the check box is answered: the dialog is cancelled, but the name entered by
  // then stays in its edit.
  const TCase cases[] = {
      {"alice\nn\n", TzbModalResult::OK, "alice", false},
      {"\ny\n", TzbModalResult::OK, "", true},
      // The button refuses: nothing closed the dialog.
      {"\nn\n", TzbModalResult::Cancel, "", false},
      // The end of the input cancels.
      {"alice\n", TzbModalResult::Cancel, "alice", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    std::istringstream in(c.Input);
    std::ostringstream out;
    std::ostringstream err;
    TzbConsoleDialogService console(in, out, err);
    TAccountDialog dialog;
    EXPECT_EQ(console.ShowModal(dialog), c.Result);
    EXPECT_EQ(dialog.edUser.Text(), c.User);
    EXPECT_EQ(dialog.cxRoot.Checked(), c.Root);
    // "Account\n" has 8 characters and "User name:" has 10, which makes 18. The "&" of the label's
    // caption must not be printed.
    EXPECT_EQ(out.str().substr(0, 18), "Account\nUser name:");
  }
}

// --- The daemon -------------------------------------------------------------------

// A window whose creation is a slow start: state changes while the fake
// clock moves 700 ms each.
class TSlowStartForm : public TzbUiForm {
 public:
  // The work is done in the constructor, because the service creates its main form while it is
  // starting. With aSteps at 0 the form neither moves the clock nor calls the hook.
  TSlowStartForm(TzbUiFakeClock& aClock, int aSteps) : TzbUiForm("TSlowStartForm") {
    for (int i = 0; i < aSteps; ++i) {
      aClock.Advance(700);
      zbStateChangeProgressHook();
    }
  }
};

TEST_F(ServerProgramTest, DaemonExtendsTimeoutAboutEveryTwoSecondsOfASlowStart) {
  TNotifySocket manager(fTemp.Path() + "/notify");
  ASSERT_EQ(setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1), 0);
  auto clock = std::make_shared<TzbUiFakeClock>();
  {
    TzbService service(*fApp, clock);
    // Replaces the real window, so ServiceStart spends its time in the slow form and on the fake
    // clock alone. The lambda holds a share of the clock and can be called at any time during the
    // service's life.
    service.MainFormClass = {"TSlowStartForm", [clock](TzbUiMainLoop&) -> std::unique_ptr<TzbUiForm> {
                               return std::make_unique<TSlowStartForm>(*clock, 10);
                             }};
    service.ServiceStart();
    // Outside the handlers nothing is reported.
    clock->Advance(5000);
    zbStateChangeProgressHook();
    // Asked for before ServiceExecute, so that the execution ends by itself instead of waiting for
    // a stop.
    service.RequestStop();
    service.ServiceExecute();
    service.ServiceStop();
  }
  unsetenv("NOTIFY_SOCKET");
  // 7 s of start: a report after each 2.1 s.
  std::vector<std::string> received;
  // The messages were sent from this same process and are queued already, so a short silence is
  // enough to know that there are no more.
  for (std::string message = manager.Receive(100); !message.empty(); message = manager.Receive(100))
    received.push_back(message);
  // Ten steps of 700 ms make 7 s. Reports fall due at steps 3, 6 and 9, that is at 2.1, 4.2 and
  // 6.3 s; step 10 comes only 0.7 s after the last one. The value is in microseconds, so each
  // report asks for 30 s more.
  EXPECT_EQ(received, std::vector<std::string>(3, "EXTEND_TIMEOUT_USEC=30000000"));
  EXPECT_FALSE(zbStateChangeProgressHook.IsSet());
}

// Steps of other threads (a transport's worker) do not report.
using ServiceReporterThreads = ServerProgramTest;

TEST_F(ServiceReporterThreads, ReportsOnlyFromTheHandlersThread) {
  TNotifySocket manager(fTemp.Path() + "/notify");
  ASSERT_EQ(setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1), 0);
  auto clock = std::make_shared<TzbUiFakeClock>();
  {
    TzbService service(*fApp, clock);
    service.MainFormClass = {"TSlowStartForm", [clock](TzbUiMainLoop&) -> std::unique_ptr<TzbUiForm> {
                               // A step of another thread during the start.
                               clock->Advance(3000);
                               // After 3 s a report would be due, as the other test shows, so
                               // silence can only come from the call being made on another thread.
                               // The join ends that thread before the start goes on, and the form
                               // with 0 steps adds no call from the handler's own thread.
                               std::thread([] { zbStateChangeProgressHook(); }).join();
                               return std::make_unique<TSlowStartForm>(*clock, 0);
                             }};
    service.ServiceStart();
    service.ServiceStop();
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(manager.Receive(100), "");
}


// --- The daemon in a process of its own ----------------------------------------------

const char* const kDaemonRoot = "ZB_TEST_DAEMON_ROOT";

// The child's side: the main routine in a unit's process (over the service
// double) with the real window and server, until SIGTERM.
TEST(ServiceDaemonProcess, ChildRunsDaemon) {
  // The variable is set only by the parent test, so in an ordinary run of the binary this test
  // skips itself. The parent has to pass the port along with it.
  const char* root = std::getenv(kDaemonRoot);
  if (!root) GTEST_SKIP() << "runs in the child of ReadyStopsOnSigtermAndSavesSettings";
  const std::string home = std::string(root) + "/home";
  std::filesystem::create_directories(std::string(root) + "/prog");
  zbSetAppDataFolder(std::string(root) + "/data/");
  zbSetRuntimeFolder(std::string(root) + "/run/");
  zbSetProgramFolder(std::string(root) + "/prog/");
  zbSetCommandLineParams({"/CONFIG:" + home});
  // The name of the settings file follows from the home directory and the program's name, so the
  // folders and the command line must be set before this point.
  WriteSettings(zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".zbdbworksettings"),
                root, static_cast<uint16_t>(std::atoi(std::getenv("ZB_TEST_DAEMON_PORT"))));
  TzbServiceManagerDouble services;
  services.SetServiceProcess(true);
  zbSetServiceManager(&services);
  TzbServiceApp app;
  TzbServiceApp* previous = zbSetServiceApp(&app);
  TzbPlatformImplementationUnit platform;
  std::ostringstream out;
  std::ostringstream err;
  // Blocks until the parent sends SIGTERM. The result 0 therefore covers the start, the run and
  // the stop together.
  EXPECT_EQ(zbRunMainRoutine(out, err), 0) << err.str();
  EXPECT_TRUE(zbServiceMode);
  zbSetServiceApp(previous);
  zbSetServiceManager(nullptr);
  // The stop saved the settings into the table (the file was read once).
  zbCloseSystemStorage();
  // Opens the database again from its folder after the storage was closed, so what is found there
  // was really written to disk and is not left over in memory.
  ASSERT_TRUE(zbSetSystemDatabaseFolder(home + "/$SYSTEM"));
  TdmServer* module = zbGetServerDataModule();
  EXPECT_TRUE(module->Server->HasSettings(""));
  zbFreeServerDataModule();
}

TEST(ServiceDaemonProcess, ReadyStopsOnSigtermAndSavesSettings) {
  TTempFolder root("zbServiceDaemon");
  TNotifySocket manager(root.Path() + "/notify");
  const uint16_t port = FreeTcpPort();
  // Runs one test of this same binary in a new process. The variables tell it where the notify
  // socket is, which folder to use and which port to listen on.
  const pid_t child = zbHostTest::SpawnTestInChild("ServiceDaemonProcess.ChildRunsDaemon",
                                {"NOTIFY_SOCKET=" + manager.Path(), std::string(kDaemonRoot) + "=" + root.Path(),
                                 "ZB_TEST_DAEMON_PORT=" + std::to_string(port)});
  ASSERT_GT(child, 0);
  // Requests for more time may come before the wanted message, so the whole list is taken and its
  // last entry compared. If READY=1 does not come, the list ends with something else or is empty.
  const std::vector<std::string> started = manager.ReceiveUntil("READY=1", 60000);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), "READY=1");
  // Ready means started: the transport listens.
  EXPECT_TRUE(Listens(port));
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  const std::vector<std::string> stopping = manager.ReceiveUntil("STOPPING=1", 60000);
  ASSERT_FALSE(stopping.empty());
  EXPECT_EQ(stopping.back(), "STOPPING=1");
  // The child is a test run, so its exit code 0 also says that the checks made inside it held.
  EXPECT_EQ(WaitForExit(child, 60000), 0);
}

// The child's side of the next test: as ChildRunsDaemon, but the port is
// another process's; the run must fail and say why.
TEST(ServiceDaemonProcess, ChildRunsDaemonWhosePortIsTaken) {
  const char* root = std::getenv(kDaemonRoot);
  if (!root || !std::getenv("ZB_TEST_DAEMON_TAKEN"))
    GTEST_SKIP() << "runs in the child of EveryListenerFailingIsAFailedStart";
  const std::string home = std::string(root) + "/home";
  const uint16_t port = static_cast<uint16_t>(std::atoi(std::getenv("ZB_TEST_DAEMON_PORT")));
  std::filesystem::create_directories(std::string(root) + "/prog");
  zbSetAppDataFolder(std::string(root) + "/data/");
  zbSetRuntimeFolder(std::string(root) + "/run/");
  zbSetProgramFolder(std::string(root) + "/prog/");
  zbSetCommandLineParams({"/CONFIG:" + home});
  WriteSettings(zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".zbdbworksettings"),
                root, port);
  TzbServiceManagerDouble services;
  services.SetServiceProcess(true);
  zbSetServiceManager(&services);
  TzbServiceApp app;
  TzbServiceApp* previous = zbSetServiceApp(&app);
  TzbPlatformImplementationUnit platform;
  TRecordingSysLog sink;
  IzbSysLogSink* previousSink = zbSetSysLogSink(&sink);
  std::ostringstream out;
  std::ostringstream err;
  // No signal is needed here: the main routine has to return by itself with 1 because the start
  // fails.
  EXPECT_EQ(zbRunMainRoutine(out, err), 1);
  zbSetSysLogSink(previousSink);
  zbSetServiceApp(previous);
  zbSetServiceManager(nullptr);
  // Two separate errors have to reach the system log: one from the listener with its address, and
  // one for the start as a whole. Either alone would leave out the cause or the consequence.
  bool cannotListen = false, failedStart = false;
  for (const TzbSysLogRecord& record : sink.Records) {
    cannotListen |= record.EventType == zbetError &&
                    Contains(record.Text, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": ");
    failedStart |= record.EventType == zbetError && Contains(record.Text, "every database listener failed");
  }
  EXPECT_TRUE(cannotListen);
  EXPECT_TRUE(failedStart);
}

TEST(ServiceDaemonProcess, EveryListenerFailingIsAFailedStart) {
  TTempFolder root("zbServiceDaemonTaken");
  TNotifySocket manager(root.Path() + "/notify");
  // Keeps the port occupied for as long as the object lives, so it has to outlast the child.
  TPortHolder taken;
  ASSERT_GT(taken.Port(), 0);
  const pid_t child = zbHostTest::SpawnTestInChild(
      "ServiceDaemonProcess.ChildRunsDaemonWhosePortIsTaken",
      {"NOTIFY_SOCKET=" + manager.Path(), std::string(kDaemonRoot) + "=" + root.Path(), "ZB_TEST_DAEMON_TAKEN=1",
       "ZB_TEST_DAEMON_PORT=" + std::to_string(taken.Port())});
  ASSERT_GT(child, 0);
  // The child's own checks held (its exit status), and the manager heard no
  // READY=1 but the reason.
  EXPECT_EQ(WaitForExit(child, 60000), 0);
  std::vector<std::string> told;
  for (std::string message = manager.Receive(100); !message.empty(); message = manager.Receive(100))
    told.push_back(message);
  EXPECT_EQ(std::count(told.begin(), told.end(), "READY=1"), 0);
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& aMessage) {
    // Compared from the start of the message and only up to the transport's name, since the
    // address and the system's reason follow.
    return aMessage.rfind("STATUS=The server did not start: every database listener failed (TCPIPv4Transport", 0) == 0;
  }));
}

// --- The program ------------------------------------------------------------------------

// The soft and hard "Max open files" of a process, from /proc/<pid>/limits.
std::pair<std::string, std::string> OpenFileLimits(pid_t aPid) {
  // A line such as "Max open files  1024  524288  files" gives {"1024", "524288"}. The values stay
  // text because a limit can also read "unlimited". Two empty strings mean that the process is
  // gone or the line was not found.
  std::istringstream lines(ReadFile("/proc/" + std::to_string(aPid) + "/limits"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::strlen("Max open files")));
      std::string soft, hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  return {};
}

TEST(ServerProgramSmoke, InteractiveHeadlessListensAndEndsOnSigterm) {
  TTempFolder root("zbServerSmoke");
  const std::string home = root.Path() + "/home";
  std::filesystem::create_directories(home);
  const uint16_t port = FreeTcpPort();
  WriteSettings(home + "/zbserver.zbdbworksettings", root.Path(), port);
  // Started with a low soft limit of open files, as a login shell gives.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // At most 512, or the hard limit where that is lower. Only the soft limit is lowered, so the
  // test can raise it again without being root. The program inherits the limits when it is
  // spawned, and the test gets its own back right after that.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const pid_t pid = SpawnProgram(root.Path(), {"/INTERACTIVE", "/CONFIG:" + home});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_GT(pid, 0);
  // Waits for the start (a process has no other sign of it here).
  EXPECT_TRUE(zbHostTest::WaitUntilListening(pid, port));
  // The server raised its soft limit to the hard one.
  const auto [soft, hard] = OpenFileLimits(pid);
  // Without this check two empty strings, from a process that has already ended, would pass as
  // equal limits.
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid, 60000), 0);
  // Its lock went with it.
  zbSetCommandLineParams({"/CONFIG:" + home});
  EXPECT_NO_THROW(zbCreateServerMutex());
  zbReleaseProgramLocks();
  zbSetCommandLineParams({});
}

// A headless server's terminal is its standard error: a listener that
// cannot start is told there too, with its address and the reason.
TEST(ServerProgramSmoke, AHeadlessServerTellsOnStandardErrorWhyAListenerDidNotStart) {
  TTempFolder root("zbServerSmoke");
  const std::string home = root.Path() + "/home";
  std::filesystem::create_directories(home);
  TPortHolder taken;
  ASSERT_GT(taken.Port(), 0);
  WriteSettings(home + "/zbserver.zbdbworksettings", root.Path(), taken.Port());
  const std::string errors = root.Path() + "/stderr.txt";
  const pid_t pid = SpawnProgram(root.Path(), {"/INTERACTIVE", "/STOP", "/CONFIG:" + home}, errors);
  ASSERT_GT(pid, 0);
  // With /STOP the server quits after its start, so no signal is needed. Unlike the daemon, it
  // ends with 0 although its listener could not start, and the error text is the only sign.
  EXPECT_EQ(WaitForExit(pid, 60000), 0);
  const std::string told = ReadFile(errors);
  const std::string line = "Error: TCP transport \"TCPIPv4Transport\" cannot listen on 127.0.0.1:" +
                           std::to_string(taken.Port()) + ": ";
  const size_t at = told.find(line);
  ASSERT_NE(at, std::string::npos) << told;
  // Cuts out the single line that begins with the address, so the reason must stand in that line
  // and not just somewhere in the output.
  EXPECT_NE(told.substr(at, told.find('\n', at) - at).find(std::strerror(EADDRINUSE)), std::string::npos) << told;
}

TEST(ServerProgramSmoke, InteractiveStopLoadsExportsAndQuits) {
  TTempFolder root("zbServerSmoke");
  const std::string home = root.Path() + "/home";
  std::filesystem::create_directories(home);
  const uint16_t port = FreeTcpPort();
  WriteSettings(home + "/zbserver.zbdbworksettings", root.Path(), port);
  const std::string exported = root.Path() + "/export.ini";
  const pid_t pid =
      SpawnProgram(root.Path(), {"/INTERACTIVE", "/STOP", "/WRITECONFIG:" + exported, "/CONFIG:" + home});
  ASSERT_GT(pid, 0);
  // Once the process has ended, the file is complete and the port must be free again, so both can
  // be checked without waiting any further.
  EXPECT_EQ(WaitForExit(pid, 60000), 0);
  const std::string settings = ReadFile(exported);
  EXPECT_TRUE(Contains(settings, "[TCPIPv4Transport]")) << settings.substr(0, 200);
  EXPECT_TRUE(Contains(settings, "Port_Value=" + std::to_string(port)));
  EXPECT_FALSE(Listens(port));
}

TEST(ServerProgramSmoke, FrontEndPrintsStatusAndRunsTypedCommand) {
  TTempFolder root("zbServerSmoke");
  int input[2];
  int output[2];
  // With the close-on-exec flag the program inherits just the two ends duplicated onto its
  // standard input and output. If it also held the write end of its own input, it would not see
  // the input end.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  // The environment is built from nothing, so that the caller's home and runtime folders are not
  // touched. Only the sanitizers' options are passed on when they are set.
  std::vector<std::string> env{"HOME=" + root.Path(), "XDG_RUNTIME_DIR=" + root.Path() + "/run", "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not be changed from here until the program
  // has been spawned.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZB_SERVER_PROGRAM;
  // A service name of this test's own, so that no installed unit answers.
  std::string name = "/SERVICENAME:zbtest" + std::to_string(::getpid());
  std::string config = "/CONFIG:" + root.Path() + "/home";
  char* argv[] = {program.data(), name.data(), config.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawn returns an error number and not -1, hence the comparison with 0.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // "start" is not offered for a missing service and does nothing.
  const std::string typed = "start\nexit\n";
  // The few bytes fit into the pipe's buffer, so the write does not wait for the program to read.
  // Closing the end afterwards lets the program see the end of its input.
  EXPECT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(input[1]);
  // Waiting before reading works because the output is one short line. An output larger than the
  // pipe's buffer would block the program and this wait with it.
  EXPECT_EQ(WaitForExit(pid, 60000), 0);
  std::string printed;
  char buffer[1024];
  // Reads until the end of the pipe. That end comes only because the test has closed its own copy
  // of the write end.
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof(buffer))) > 0;) printed.append(buffer, static_cast<size_t>(n));
  ::close(output[0]);
  // The whole output is compared: the status is printed once, and the "start" typed for a service
  // that is not installed adds nothing. The number in the name is this test's process id, not the
  // program's.
  EXPECT_EQ(printed, "zbtest" + std::to_string(::getpid()) + ": Service not installed (install, exit)\n");
}

}  // namespace

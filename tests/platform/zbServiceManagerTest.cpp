/*
 * Tests the systemd service manager, the runner for external programs and the recording double for
 * the manager. The fixture's managers write real unit files below a temporary root, but their
 * commands go to a lambda that records them and returns a prepared answer, so systemctl is not
 * started. Errors arrive as EOSError, which OSErrorOf turns into a number to compare. The
 * RunProgram tests do start real programs, and some of them change signals, environment or
 * descriptors of the test process for the length of the run.
 */
#include "platform/zbServiceManager.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/zbRtl.h"

namespace {

// A temporary root with its unit folder, and a runner that records the
// argument vectors instead of running systemctl.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "zbsvcXXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fRoot = templ;
    std::filesystem::create_directories(fRoot + "/etc/systemd/system");
  }
  void TearDown() override { std::filesystem::remove_all(fRoot); }

  // The runner holds the fixture's this pointer and reads Answer at each call. A test can
  // therefore change Answer after the manager was made, but the manager must not outlive the
  // fixture.
  TzbSystemdServiceManager Manager() {
    return TzbSystemdServiceManager(fRoot, [this](const TzbProgramRun& aRun) {
      std::string call;
      for (const std::string& arg : aRun.Argv) call += (call.empty() ? "" : " ") + arg;
      Runs.push_back(call);
      // The output has to be captured, since Status reads the state from it and a refused
      // command's error text goes into the exception.
      EXPECT_TRUE(aRun.Capture);
      return Answer;
    });
  }

  // Read in binary so that line ends compare byte for byte. A missing unit gives an empty string.
  std::string UnitFile(const std::string& aUnit) {
    std::ifstream in(fRoot + "/etc/systemd/system/" + aUnit + ".service", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A valid installation from which tests change single fields. It has a percent sign in the name,
  // blanks in the program path and in one argument, and an account in the ".\name" form, so
  // quoting and conversion are exercised in the plain case too.
  static TzbServiceInstallation Installation() {
    TzbServiceInstallation i;
    i.UnitName = "my_db";
    i.DisplayName = "Kelvarin Server V4 (100% mine)";
    i.Account = ".\\alice";
    i.Program = "/opt/k server/zbserver";
    i.Arguments = {"/ServiceName:my_db", "/CONFIG:/srv/k data", "/ALLOWSYSTEM"};
    return i;
  }

  std::string fRoot;
  std::vector<std::string> Runs;
  // The default is a command that succeeds and prints nothing.
  TzbProgramResult Answer{0, "", ""};
};

template <class F>
uint32_t OSErrorOf(F&& aCall) {
  // A call that raises nothing gives 0, which no caller here expects, so a missing exception shows
  // up as a mismatch. Exceptions of other types pass through and fail the test.
  try {
    aCall();
  } catch (const EOSError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(ServiceUnitName, KeepsLettersAndDigitsAndCutsAt128Characters) {
  struct TCase {
    std::string Name, Unit;
  };
  // The limit counts characters and not bytes. In the last case 127 letters and two two-byte
  // characters make 129 characters, and the cut at 128 leaves the letters and one "_". In the
  // fourth, the accented letter and the blank give one "_" each.
  const TCase cases[] = {
      {"kServer", "kServer"},
      {"my-db", "my_db"},
      {"a b.c/d", "a_b_c_d"},
      {"caf\xC3\xA9 1", "caf__1"},  // one "_" for the two-byte character
      {std::string(130, 'x'), std::string(128, 'x')},
      {std::string(127, 'x') + "\xC3\xA9\xC3\xA9", std::string(127, 'x') + "_"},
  };
  for (const TCase& c : cases) EXPECT_EQ(zbServiceUnitName(c.Name), c.Unit) << c.Name;
}

TEST(ServiceExecStart, QuotesOnlyWhatNeedsItAndLetsTheManagerExpandNothing) {
  struct TCase {
    std::string Word, Written;
  };
  // systemd expands "%" and "$" itself, so both are doubled, which alone calls for no quotes: 50%
  // becomes 50%%. A blank, a quote, a backslash or a semicolon brings quotes, and inside them the
  // double quote and the backslash get a backslash in front. An empty word must be written as a
  // pair of quotes, or it would vanish from the command line.
  const TCase cases[] = {
      {"/ServiceName:my_db", "/ServiceName:my_db"},
      {"/CONFIG:/srv/k data", "\"/CONFIG:/srv/k data\""},
      {"50%", "50%%"},
      {"$HOME", "$$HOME"},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x;y", "\"x;y\""},
      {"it's", "\"it's\""},
      {"", "\"\""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TzbSystemdServiceManager::ExecStartWord(c.Word), c.Written) << c.Word;
}

TEST_F(ServiceManagerTest, InstallWritesTheUnitReloadsAndEnablesIt) {
  auto manager = Manager();
  EXPECT_FALSE(manager.Exists("my_db"));
  manager.Install(Installation());
  // Installation() sets no description, so the display name fills that line as well. The percent
  // sign is doubled in both lines, and DisplayName() below has to return it single again. systemd
  // ignores keys that begin with "X-". The account ".\alice" is written as plain alice.
  EXPECT_EQ(UnitFile("my_db"),
            "[Unit]\n"
            "Description=Kelvarin Server V4 (100%% mine)\n"
            "X-DisplayName=Kelvarin Server V4 (100%% mine)\n"
            "After=network.target\n"
            "\n[Service]\n"
            "Type=notify\n"
            "User=alice\n"
            "ExecStart=\"/opt/k server/zbserver\" /ServiceName:my_db \"/CONFIG:/srv/k data\" /ALLOWSYSTEM\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "LimitNOFILE=65536\n"
            "NoNewPrivileges=yes\n"
            "PrivateTmp=yes\n"
            "ProtectSystem=full\n"
            "ProtectHome=yes\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  // The reload makes systemd read the new file. The comparison fixes the order of the two commands
  // as well as their text.
  EXPECT_EQ(Runs, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable my_db.service"}));
  EXPECT_TRUE(manager.Exists("my_db"));
  EXPECT_EQ(manager.DisplayName("my_db"), "Kelvarin Server V4 (100% mine)");
  // A unit that is not installed is shown under its own name.
  EXPECT_EQ(manager.DisplayName("other"), "other");
  struct stat info {};
  ASSERT_EQ(stat((fRoot + "/etc/systemd/system/my_db.service").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  Runs.clear();
  // A second install of the same unit ends with EEXIST and runs no command at all.
  EXPECT_EQ(OSErrorOf([&] { manager.Install(Installation()); }), static_cast<uint32_t>(EEXIST));
  EXPECT_TRUE(Runs.empty());
}

TEST_F(ServiceManagerTest, AUnitThatCannotBeEnabledIsNotLeftBehind) {
  auto manager = TzbSystemdServiceManager(fRoot, [this](const TzbProgramRun& aRun) {
    // Argv[0] is systemctl, so the verb is in Argv[1]. Only "enable" fails here, which lets the
    // file be written and the first reload pass.
    Runs.push_back(aRun.Argv[1]);
    return TzbProgramResult{aRun.Argv[1] == "enable" ? 1 : 0, "", "Failed to enable unit.\n"};
  });
  EXPECT_EQ(OSErrorOf([&] { manager.Install(Installation()); }), static_cast<uint32_t>(EIO));
  // The second reload belongs to the rollback: the unit file is taken away again and systemd has
  // to forget it.
  EXPECT_EQ(Runs, (std::vector<std::string>{"daemon-reload", "enable", "daemon-reload"}));
  EXPECT_FALSE(manager.Exists("my_db"));
}

TEST_F(ServiceManagerTest, LocalSystemRunsAsRootAndADescriptionIsKeptApartFromTheDisplayName) {
  auto manager = Manager();
  TzbServiceInstallation i = Installation();
  i.Account = "LocalSystem";
  i.Description = "Our database";
  i.Arguments.clear();
  const std::string text = TzbSystemdServiceManager::UnitFileText(i);
  EXPECT_NE(text.find("\nUser=root\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDescription=Our database\n"), std::string::npos) << text;
  // Without arguments the line ends right after the quoted program. The line break in the searched
  // text rules out a trailing blank.
  EXPECT_NE(text.find("\nExecStart=\"/opt/k server/zbserver\"\n"), std::string::npos) << text;
}

// The unit's lines of its [Service] section, one a line.
std::vector<std::string> ServiceLines(const std::string& aUnit) {
  std::vector<std::string> lines;
  std::istringstream in(aUnit);
  bool inService = false;
  for (std::string line; std::getline(in, line);) {
    // Each section header sets the flag anew, so the lines of a following [Install] section are
    // left out.
    if (!line.empty() && line[0] == '[') inService = line == "[Service]";
    else if (inService && !line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST_F(ServiceManagerTest, TheUnitRestartsAfterAFailureRaisesTheFileLimitAndSandboxesTheServer) {
  struct TCase {
    const char* What;
    const char* DataFolder;
    const char* Program;
    const char* StateDirectory;
    bool ProtectHome;
  };
  // ProtectHome makes /home and /root unreachable for the service, so the option must be missing
  // as soon as the data folder or the program lies in one of them. /homework/k merely begins with
  // the same letters and keeps the option, so the test for a home has to go by whole folder names.
  const TCase cases[] = {
      {"data below /var/lib", "/var/lib/my_db", "/opt/k server/zbserver", "my_db", true},
      {"data below /srv", "/srv/k data", "/opt/k server/zbserver", "", true},
      {"data in a home", "/home/alice/kdata", "/opt/k server/zbserver", "", false},
      {"data in root's home", "/root/.local/share/ZorbeDB4", "/usr/bin/zbserver", "", false},
      {"program in a home", "/srv/k data", "/home/alice/k/zbserver", "", false},
      {"a folder named like a home", "/homework/k", "/opt/k server/zbserver", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzbServiceInstallation i = Installation();
    i.DataFolder = c.DataFolder;
    i.Program = c.Program;
    i.StateDirectory = c.StateDirectory;
    const std::vector<std::string> lines = ServiceLines(TzbSystemdServiceManager::UnitFileText(i));
    auto has = [&](const std::string& aLine) { return std::find(lines.begin(), lines.end(), aLine) != lines.end(); };
    for (const char* line : {"Type=notify", "Restart=on-failure", "NoNewPrivileges=yes", "PrivateTmp=yes",
                             "ProtectSystem=full"})
      EXPECT_TRUE(has(line)) << line;
    EXPECT_TRUE(has("LimitNOFILE=" + std::to_string(zbServiceOpenFileLimit)));
    EXPECT_EQ(has("ProtectHome=yes"), c.ProtectHome);
    // For an empty name both sides are false: the option must not be written with an empty value
    // either.
    EXPECT_EQ(has(std::string("StateDirectory=") + c.StateDirectory), *c.StateDirectory != 0);
    // Every option stands once.
    std::set<std::string> keys;
    // The key is the text before the equals sign. insert reports false in second when the set has
    // that key already.
    for (const std::string& line : lines) EXPECT_TRUE(keys.insert(line.substr(0, line.find('='))).second) << line;
  }
  // A state folder that is not a plain name could reach outside /var/lib.
  TzbServiceInstallation i = Installation();
  i.StateDirectory = "../etc";
  // UnitFileText makes this check itself, so it holds for a caller that only wants the text.
  EXPECT_EQ(OSErrorOf([&] { TzbSystemdServiceManager::UnitFileText(i); }), static_cast<uint32_t>(EINVAL));
}

TEST_F(ServiceManagerTest, TextsThatWouldChangeTheUnitAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    const char* What;
    // Changes one field of an otherwise valid installation, so an EINVAL can be put down to that
    // field. The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*Spoil)(TzbServiceInstallation&);
  };
  // A unit file is read line by line, so a line break inside a value would start an option or a
  // section of its own. The account cases accept neither a foreign domain, a leading dash, a blank
  // nor an empty name, while ".\alice" from Installation() passes.
  const TCase cases[] = {
      {"description with a line break",
       [](TzbServiceInstallation& i) { i.Description = "x\nExecStartPre=/bin/rm -rf /"; }},
      {"display name with a line break", [](TzbServiceInstallation& i) { i.DisplayName = "x\r\n[Service]"; }},
      {"argument with a line break", [](TzbServiceInstallation& i) { i.Arguments.push_back("a\nUser=root"); }},
      {"account of another domain", [](TzbServiceInstallation& i) { i.Account = "CORP\\bob"; }},
      {"account like an option", [](TzbServiceInstallation& i) { i.Account = "-root"; }},
      {"account with a blank", [](TzbServiceInstallation& i) { i.Account = "bob root"; }},
      {"empty account", [](TzbServiceInstallation& i) { i.Account = ""; }},
      {"relative program", [](TzbServiceInstallation& i) { i.Program = "zbserver"; }},
      {"unit name with a path", [](TzbServiceInstallation& i) { i.UnitName = "../../x"; }},
  };
  auto manager = Manager();
  for (const TCase& c : cases) {
    TzbServiceInstallation i = Installation();
    c.Spoil(i);
    EXPECT_EQ(OSErrorOf([&] { manager.Install(i); }), static_cast<uint32_t>(EINVAL)) << c.What;
  }
  // All cases share one root and one list of runs, so these two checks at the end cover every
  // refused installation.
  EXPECT_TRUE(Runs.empty());
  EXPECT_TRUE(std::filesystem::is_empty(fRoot + "/etc/systemd/system"));
}

TEST_F(ServiceManagerTest, StatusReadsTheManagersActiveState) {
  auto manager = Manager();
  EXPECT_EQ(manager.Status("my_db"), TzbServiceStatus::NotInstalled);
  EXPECT_TRUE(Runs.empty());  // nothing to ask about a unit we do not have
  manager.Install(Installation());
  struct TCase {
    const char* State;
    TzbServiceStatus Status;
  };
  // The states carry the line break that systemctl prints, and the manager has to cope with it. A
  // reloading service still counts as running, and a failed one as stopped.
  const TCase cases[] = {
      {"active\n", TzbServiceStatus::Running},          {"reloading\n", TzbServiceStatus::Running},
      {"activating\n", TzbServiceStatus::StartPending}, {"deactivating\n", TzbServiceStatus::StopPending},
      {"inactive\n", TzbServiceStatus::Stopped},        {"failed\n", TzbServiceStatus::Stopped},
  };
  for (const TCase& c : cases) {
    Runs.clear();
    Answer.Output = c.State;
    EXPECT_EQ(manager.Status("my_db"), c.Status) << c.State;
    EXPECT_EQ(Runs, (std::vector<std::string>{"systemctl show --property=ActiveState --value my_db.service"}));
  }
}

TEST_F(ServiceManagerTest, StartStopAndUninstallRunSystemctlAndReportItsRefusal) {
  auto manager = Manager();
  // For a unit that is not installed, Start and Stop return false while Uninstall raises ENOENT.
  // None of them runs systemctl.
  EXPECT_FALSE(manager.Start("my_db"));
  EXPECT_FALSE(manager.Stop("my_db"));
  EXPECT_EQ(OSErrorOf([&] { manager.Uninstall("my_db"); }), static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(Runs.empty());

  manager.Install(Installation());
  Runs.clear();
  EXPECT_TRUE(manager.Start("my_db"));
  EXPECT_TRUE(manager.Stop("my_db"));
  EXPECT_EQ(Runs, (std::vector<std::string>{"systemctl start my_db.service", "systemctl stop my_db.service"}));

  // From here on each command is refused. Start then raises with systemctl's own error text, in
  // contrast to the plain false for a missing unit.
  Answer = {1, "", "Job for my_db.service failed.\n"};
  try {
    manager.Start("my_db");
    ADD_FAILURE() << "a refused start must raise";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("Job for my_db.service failed."), std::string::npos) << e.what();
  }

  // Commands succeed again, which the uninstall below relies on.
  Answer = {0, "", ""};
  Runs.clear();
  manager.Uninstall("my_db");
  // The unit is disabled while systemd still knows it, and the reload at the end makes systemd
  // drop it.
  EXPECT_EQ(Runs, (std::vector<std::string>{"systemctl disable my_db.service", "systemctl daemon-reload"}));
  EXPECT_FALSE(manager.Exists("my_db"));
}

TEST(ServiceProcess, NeedsAnInvocationIdAndTheManagerAsParent) {
  // The root need not exist, since the questions asked here concern the running process and not
  // unit files.
  TzbSystemdServiceManager manager("/nonexistent-root");
  const char* saved = std::getenv("INVOCATION_ID");
  // Copied before unsetenv, because the pointer from getenv may not outlast a change of the
  // environment.
  const std::string savedValue = saved ? saved : "";
  unsetenv("INVOCATION_ID");
  EXPECT_FALSE(manager.IsServiceProcess());
  // With the variable but started by a test runner, as a shell in a unit
  // would be: not the service.
  setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
  // Compared with getppid() instead of a fixed false, because a test run in a container can itself
  // have process 1 as its parent.
  EXPECT_EQ(manager.IsServiceProcess(), getppid() == 1);
  if (saved)
    setenv("INVOCATION_ID", savedValue.c_str(), 1);
  else
    unsetenv("INVOCATION_ID");
  EXPECT_EQ(manager.IsLocalSystem(), geteuid() == 0);
}

TEST(RunProgram, FeedsInputCollectsBothOutputsAndTheExitCode) {
  // More than a pipe holds in both directions: neither side may block.
  const std::string input(1 << 20, 'k');
  // cat writes while it reads, so sending all the input before reading any output would hang: cat
  // stops reading once its own output pipe is full.
  const TzbProgramResult echoed = zbRunProgram({{"cat"}, input, true});
  EXPECT_EQ(echoed.ExitCode, 0);
  EXPECT_EQ(echoed.Output.size(), input.size());
  EXPECT_EQ(echoed.Output, input);
  // A child that quits without reading its input ends the run, not us.
  EXPECT_EQ(zbRunProgram({{"true"}, input, true}).ExitCode, 0);

  const TzbProgramResult failed = zbRunProgram({{"ls", "/nonexistent-zb-path"}, {}, true});
  EXPECT_NE(failed.ExitCode, 0);
  EXPECT_NE(failed.ErrorOutput.find("nonexistent-zb-path"), std::string::npos) << failed.ErrorOutput;

  EXPECT_EQ(zbRunProgram({{"false"}, {}, true}).ExitCode, 1);
  // A program that cannot be started raises an error, while one that ran and failed, like "false"
  // above, returns its exit code. An empty argument vector is refused with EINVAL.
  EXPECT_EQ(OSErrorOf([] { zbRunProgram({{"zb-no-such-program"}, {}, true}); }), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(OSErrorOf([] { zbRunProgram({{}, {}, true}); }), static_cast<uint32_t>(EINVAL));
}

TEST(RunProgram, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  // printf repeats its format for each remaining argument, so every one is printed as it arrived
  // with a "|" behind it. A shell would have replaced $(id) and * and removed the single quotes.
  const TzbProgramResult r = zbRunProgram({{"printf", "%s|", "a b", "$(id)", "*", "'q'"}, {}, true});
  EXPECT_EQ(r.Output, "a b|$(id)|*|'q'|");
}

TEST(RunProgram, TheChildDoesNotInheritBlockedOrIgnoredSignals) {
  // A daemon blocks SIGTERM to take it on a thread of its own and may
  // ignore SIGPIPE; the programs it runs must still end on either.
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A child inherits the blocked signals of the thread that starts it, and ignored signals stay
  // ignored across exec, so the runner has to reset both.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
  struct sigaction ignore {}, savedPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipe);
  // $$ is the shell's own process id. "alive" is printed only if the signal did not end the shell.
  const TzbProgramResult terminated = zbRunProgram({{"sh", "-c", "kill -TERM $$; echo alive"}, {}, true});
  const TzbProgramResult piped = zbRunProgram({{"sh", "-c", "kill -PIPE $$; echo alive"}, {}, true});
  sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // An end by signal is reported the way shells do it, as 128 plus the number: SIGTERM is 15 and
  // gives 143.
  EXPECT_EQ(terminated.ExitCode, 128 + SIGTERM);
  EXPECT_EQ(terminated.Output, "");
  EXPECT_EQ(piped.ExitCode, 128 + SIGPIPE);
}

TEST(RunProgram, TheChildGetsNoDescriptorButTheStandardStreams) {
  const int inherited = dup2(STDIN_FILENO, 50);  // without close-on-exec
  ASSERT_EQ(inherited, 50);
  // "test -e" exits with 1 when the entry is missing, so 1 is the wanted result. Runs with and
  // without captured output are both checked.
  for (const bool capture : {true, false})
    EXPECT_EQ(zbRunProgram({{"sh", "-c", "test -e /proc/self/fd/50"}, {}, capture}).ExitCode, 1) << capture;
  close(inherited);
}

TEST(RunProgram, LooksNamesUpInTheSystemFoldersOnly) {
  const char* saved = std::getenv("PATH");
  const std::string savedValue = saved ? saved : "";
  setenv("PATH", "/nonexistent-zb-path", 1);
  // PATH points to a folder that does not exist, so finding "true" shows that the lookup does not
  // depend on it.
  const TzbProgramResult r = zbRunProgram({{"true"}, {}, true});
  setenv("PATH", savedValue.c_str(), 1);
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(ServiceManagerDouble, RecordsCallsInOrderAndFailsWhereToldTo) {
  TzbServiceManagerDouble manager;
  // The address is kept and not a copy, as the next check shows. The double is a local object, so
  // it has to be taken out again before the test ends.
  zbSetServiceManager(&manager);
  EXPECT_EQ(&zbGetServiceManager(), &manager);
  TzbServiceInstallation i;
  i.UnitName = "my_db";
  i.DisplayName = "Mine";
  zbGetServiceManager().Install(i);
  EXPECT_TRUE(manager.Start("my_db"));
  EXPECT_EQ(manager.Status("my_db"), TzbServiceStatus::Running);
  EXPECT_EQ(manager.DisplayName("my_db"), "Mine");
  // The failure is set by method name, and the value is the error code that Stop then raises.
  manager.SetFailure("Stop", EACCES);
  EXPECT_EQ(OSErrorOf([&] { manager.Stop("my_db"); }), static_cast<uint32_t>(EACCES));
  manager.SetServiceProcess(true);
  EXPECT_TRUE(manager.IsServiceProcess());
  EXPECT_FALSE(manager.IsLocalSystem());
  // The failed Stop is recorded as well. The questions about the process stand without a unit
  // name, and the calls that set up the double do not appear.
  EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"Install my_db", "Start my_db", "Status my_db",
                                                       "DisplayName my_db", "Stop my_db", "IsServiceProcess",
                                                       "IsLocalSystem"}));
  EXPECT_EQ(manager.Installation("my_db").DisplayName, "Mine");
  // A null pointer puts the real systemd manager back in place.
  zbSetServiceManager(nullptr);
  EXPECT_NE(dynamic_cast<TzbSystemdServiceManager*>(&zbGetServiceManager()), nullptr);
}

}  // namespace

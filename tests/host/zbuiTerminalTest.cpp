// The terminal UI as a program: drawn in a pseudo-terminal (a tmux server
// of the test's own) and run without a terminal, where it runs headless.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/zbuiTerminalScreen.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

constexpr const char* kProgram = ZB_UI_TERMINAL_SMOKE;
constexpr auto kPatience = std::chrono::seconds(40);

std::string Quote(const std::string& aText) {
  std::string quoted = "'";
  for (char c : aText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// aCommand's standard output; its exit status in aStatus.
std::string Capture(const std::string& aCommand, int* aStatus = nullptr) {
  std::string output;
  FILE* pipe = ::popen(aCommand.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (aStatus) *aStatus = status;
  return output;
}

bool WaitFor(const std::function<bool()>& aDone) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tmux server on a socket in the test's folder, so that no other tmux is
// touched; it goes with the test.
class TTmux {
 public:
  // A socket path must fit a Unix socket address (about 100 bytes).
  explicit TTmux(const std::string& aFolder)
      : fSocket(aFolder.size() < 90 ? aFolder + "/tmux.sock" : "/tmp/zbuiTerminal" + std::to_string(::getpid()) + ".sock") {}
  ~TTmux() { Capture(Tmux("kill-server") + " 2>/dev/null"); }
  TTmux(const TTmux&) = delete;
  TTmux& operator=(const TTmux&) = delete;

  std::string Tmux(const std::string& aArguments) const { return "tmux -S " + Quote(fSocket) + " " + aArguments; }
  bool Start(const std::string& aShellCommand) const {
    int status = 0;
    Capture(Tmux("new-session -d -s ui -x 120 -y 40 " + Quote(aShellCommand)) + " 2>&1", &status);
    return status == 0;
  }
  std::string Screen() const { return Capture(Tmux("capture-pane -p -t ui") + " 2>/dev/null"); }
  void Keys(const std::string& aKeys) const { Capture(Tmux("send-keys -t ui " + aKeys)); }

 private:
  std::string fSocket;
};

bool HasTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TEST(UiTerminal, TheWindowIsDrawnInAPseudoTerminalAndExitsOnItsCommand) {
  if (!HasTmux()) GTEST_SKIP() << "tmux is not installed";
  TTempFolder folder("zbuiTerminal");
  const std::string root = folder.Path();
  const std::string rcFile = root + "/rc";
  TTmux tmux(root);
  ASSERT_TRUE(tmux.Start("TERM=xterm-256color " + Quote(kProgram) + " " + Quote(root) + " 2>" + Quote(root + "/err") +
                         "; echo $? > " + Quote(rcFile)));

  std::string screen;
  const bool drawn = WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("Database Settings") != std::string::npos && screen.find("Statistics") != std::string::npos &&
           screen.find("Server Engine") != std::string::npos;
  });
  ASSERT_TRUE(drawn) << screen << ReadFile(root + "/err");
  EXPECT_NE(screen.find("ZorbeDB Database Server 4.12 [ZorbeDB / Active] Standard Edition"), std::string::npos)
      << screen;

  // A dialog is drawn over the window and any key closes the about box.
  tmux.Keys("F4");
  tmux.Keys("Enter");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("64-bit Server: Version 4.1201") != std::string::npos;
  })) << screen;
  tmux.Keys("x");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("64-bit Server") == std::string::npos && screen.find("Server Engine") != std::string::npos;
  })) << screen;

  // Exit asks while the engine runs; Yes ends the program.
  EXPECT_NE(screen.find("F10 Exit"), std::string::npos) << screen;
  tmux.Keys("F10");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("Are you sure you want to close the server") != std::string::npos;
  })) << screen;
  tmux.Keys("y");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(rcFile).empty(); })) << tmux.Screen();
  EXPECT_EQ(ReadFile(rcFile), "0\n") << ReadFile(root + "/err");
}

// Starts the program in aTmux on a first start of a secured engine (the
// seed holds aMoreSeed too), waits until the window is locked, asks to log
// on and waits for the log-on dialog; what the screen shows last.
std::string StartSecuredUpToTheLogOn(TTmux& aTmux, const std::string& aRoot, const std::string& aMoreSeed = "") {
  std::filesystem::create_directories(aRoot + "/prog");
  std::ofstream(aRoot + "/prog/" + std::filesystem::path(kProgram).filename().string() + ".init")
      << "[ServerEngine]\nActive_Value=1\nOptionsCount_Value=1\nOptions1_Value=seoIsSecure\n"
      << "[SecurityMonitor]\nActive_Value=1\n" << aMoreSeed;
  EXPECT_TRUE(aTmux.Start("TERM=xterm-256color " + Quote(kProgram) + " " + Quote(aRoot) + " 2>" +
                          Quote(aRoot + "/err") + "; echo $? > " + Quote(aRoot + "/rc")));
  std::string screen;
  EXPECT_TRUE(WaitFor([&] {
    screen = aTmux.Screen();
    return screen.find("The window is locked") != std::string::npos;
  })) << screen << ReadFile(aRoot + "/err");
  EXPECT_EQ(screen.find("Database Settings"), std::string::npos) << "no page or tree while locked";
  aTmux.Keys("x");
  EXPECT_TRUE(WaitFor([&] {
    screen = aTmux.Screen();
    return screen.find("ZorbeDB Server Log On") != std::string::npos;
  })) << screen;
  return screen;
}

TEST(UiTerminal, ASecuredServerStartsLockedUntilTheAdministratorLogsOn) {
  if (!HasTmux()) GTEST_SKIP() << "tmux is not installed";
  TTempFolder folder("zbuiTerminal");
  const std::string root = folder.Path();
  const std::string rcFile = root + "/rc";
  TTmux tmux(root);
  std::string screen = StartSecuredUpToTheLogOn(tmux, root);
  if (HasFailure()) return;
  tmux.Keys("-l Administrator");
  tmux.Keys("Down");
  tmux.Keys("-l Vorlind");  // the first start's administrator password
  tmux.Keys("Down Enter");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("Database Settings") != std::string::npos;
  })) << screen;

  // SIGINT (Ctrl-C) ends the window without asking.
  tmux.Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(rcFile).empty(); })) << tmux.Screen();
  EXPECT_EQ(ReadFile(rcFile), "0\n") << ReadFile(root + "/err");
}

TEST(UiTerminal, EnterInAFieldOfTheLogOnDialogSubmitsIt) {
  if (!HasTmux()) GTEST_SKIP() << "tmux is not installed";
  TTempFolder folder("zbuiTerminal");
  const std::string root = folder.Path();
  const std::string rcFile = root + "/rc";
  TTmux tmux(root);
  std::string screen =
      StartSecuredUpToTheLogOn(tmux, root, "[ServerEngine_ServerSettings]\nCloseServerFromTrayOnly_Value=1\n");
  if (HasFailure()) return;
  // Enter in the user name with no password yet: the password is asked for.
  tmux.Keys("-l Administrator");
  tmux.Keys("Enter");
  tmux.Keys("-l Vorlind");
  tmux.Keys("Enter");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("Database Settings") != std::string::npos;
  })) << screen;
  EXPECT_EQ(screen.find("Could not logon"), std::string::npos) << screen;

  // Closing only from the tray: F10 locks the window and says so.
  EXPECT_NE(screen.find("F10 Lock"), std::string::npos) << screen;
  tmux.Keys("F10");
  ASSERT_TRUE(WaitFor([&] {
    screen = tmux.Screen();
    return screen.find("The window is locked") != std::string::npos;
  })) << screen;
  tmux.Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(rcFile).empty(); })) << tmux.Screen();
  EXPECT_EQ(ReadFile(rcFile), "0\n") << ReadFile(root + "/err");
}

TEST(UiTerminal, WithoutATerminalTheWindowRunsHeadlessAndEndsOnSigterm) {
  TTempFolder folder("zbuiTerminal");
  const std::string root = folder.Path();
  // The signal waits, blocked, until the program has its handlers: it is
  // sent at once and must end the program cleanly, not kill it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = root + "/out";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_APPEND, 0600);
  std::string program = kProgram;
  std::string argument = root;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::kill(pid, SIGTERM);

  int status = 0;
  const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << ReadFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << ReadFile(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out);
  // The server ran and saved its settings into its system folder.
  bool saved = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/data"))
    if (entry.path().filename() == "$SYSTEM") saved = true;
  EXPECT_TRUE(saved) << ReadFile(out);
}

TEST(UiTerminal, CaptionsLoseTheirAcceleratorsAndTextWrapsAtBreaksAndBlanks) {
  EXPECT_EQ(zbStripAccelerator("Sto&p started modules"), "Stop started modules");
  EXPECT_EQ(zbStripAccelerator("Load && save"), "Load & save");
  EXPECT_EQ(zbAcceleratorKey("Se&ttings"), 't');
  EXPECT_EQ(zbAcceleratorKey("Load && save"), 0);
  EXPECT_EQ(zbWrapText("Module Users\rfailed", 40), (std::vector<std::string>{"Module Users", "failed"}));
  EXPECT_EQ(zbWrapText("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(zbWrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

}  // namespace

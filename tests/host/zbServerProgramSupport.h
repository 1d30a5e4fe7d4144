#pragma once
// The built server program in a process of its own: started with its folders
// below a scratch root, waited for, and told apart from a program that ended.
// A unit that includes this defines ZB_SERVER_PROGRAM (the program's path).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zbHostTest {

// The exit status of aPid, or -1 (and the process killed) after aTimeoutMs.
inline int WaitForExit(pid_t aPid, int aTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(aPid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(aPid, SIGKILL);
      ::waitpid(aPid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ended == aPid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether aPid has not ended yet (it is not reaped here).
inline bool Running(pid_t aPid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(aPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

inline bool Listens(uint16_t aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// A work-settings file that starts the engine and the TCP transport only,
// on 127.0.0.1 and aPort.
inline void WriteSettings(const std::string& aFileName, const std::string& aTempFolder, uint16_t aPort) {
  std::ofstream out(aFileName, std::ios::binary);
  out << "[ServerEngine]\nActive_Value=1\nMaxRAM_Value=16\nTempStoreSize_Value=0\nTempStorePath_Value="
      << aTempFolder << "\n"
      << "[ServerCommandHandler]\nActive_Value=1\n"
      << "[TCPIPv4Transport]\nActive_Value=1\nListenAddresses_Value=127.0.0.1\nPort_Value=" << aPort << "\n";
}

// The built program with aArgs, its input /dev/null (so headless), its
// folders below aRoot; its standard error into the file aErrorFile unless
// that is empty.
inline pid_t SpawnProgram(const std::string& aRoot, std::vector<std::string> aArgs,
                          const std::string& aErrorFile = "") {
  std::vector<std::string> env{"HOME=" + aRoot, "XDG_DATA_HOME=" + aRoot + "/data", "XDG_RUNTIME_DIR=" + aRoot + "/run",
                               "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZB_SERVER_PROGRAM;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : aArgs) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!aErrorFile.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, aErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}


// Waits up to 60 s for aPid to listen on aPort; false when it ended first.
inline bool WaitUntilListening(pid_t aPid, uint16_t aPort) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && Running(aPid)) {
    if (Listens(aPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zbHostTest

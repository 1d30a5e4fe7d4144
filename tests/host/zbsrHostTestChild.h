#pragma once
// Runs one test of this test program in a new process, with extra
// environment variables that tell it what to do.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zbHostTest {

// aTest ("Suite.Name") started in a new process of this program, whose
// environment is ours plus aEnvironment ("NAME=value" each); its pid, or -1.
inline pid_t SpawnTestInChild(const std::string& aTest, const std::vector<std::string>& aEnvironment) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), aEnvironment.begin(), aEnvironment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + aTest;
  std::string brief = "--gtest_brief=1";
  char* argv[] = {self.data(), filter.data(), brief.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// The same, waited for: its exit status, or -1.
inline int RunTestInChild(const std::string& aTest, const std::vector<std::string>& aEnvironment) {
  const pid_t pid = SpawnTestInChild(aTest, aEnvironment);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zbHostTest

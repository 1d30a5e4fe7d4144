#include "platform/zbSystem.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex gFoldersLock;
std::string gProgramFolder;  // override, empty when not set
std::string gAppDataFolder;  // override, empty when not set

std::string WithTrailingSlash(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath;
}

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "./";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string UserHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

std::string DefaultAppDataFolder() {
  if (geteuid() == 0) return "/var/lib/";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return WithTrailingSlash(xdg);
  return WithTrailingSlash(UserHome()) + ".local/share/";
}

// Values of /proc files in "Name:   1234 kB" lines, in bytes.
bool ReadKbValue(const std::string& aFile, const std::string& aName, uint64_t& aBytes) {
  std::ifstream in(aFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, aName.size(), aName) != 0 || line.size() <= aName.size() ||
        line[aName.size()] != ':')
      continue;
    std::istringstream fields(line.substr(aName.size() + 1));
    uint64_t kb = 0;
    if (!(fields >> kb)) return false;
    aBytes = kb * 1024;
    return true;
  }
  return false;
}

}  // namespace

std::string zbProgramFolder() {
  {
    std::lock_guard guard(gFoldersLock);
    if (!gProgramFolder.empty()) return gProgramFolder;
  }
  return ExecutableFolder();
}

void zbSetProgramFolder(const std::string& aFolder) {
  std::lock_guard guard(gFoldersLock);
  gProgramFolder = aFolder.empty() ? std::string() : WithTrailingSlash(aFolder);
}

std::string zbAppDataFolder() {
  {
    std::lock_guard guard(gFoldersLock);
    if (!gAppDataFolder.empty()) return gAppDataFolder;
  }
  return DefaultAppDataFolder();
}

void zbSetAppDataFolder(const std::string& aFolder) {
  std::lock_guard guard(gFoldersLock);
  gAppDataFolder = aFolder.empty() ? std::string() : WithTrailingSlash(aFolder);
}

void zbQueryMemoryStatus(TzbMemoryStatusEx& aStatus) {
  aStatus = TzbMemoryStatusEx{};
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  ReadKbValue("/proc/meminfo", "MemTotal", total);
  if (!ReadKbValue("/proc/meminfo", "MemAvailable", avail))
    ReadKbValue("/proc/meminfo", "MemFree", avail);
  ReadKbValue("/proc/meminfo", "SwapTotal", swapTotal);
  ReadKbValue("/proc/meminfo", "SwapFree", swapFree);
  if (avail > total) avail = total;
  aStatus.ullTotalPhys = total;
  aStatus.ullAvailPhys = avail;
  aStatus.ullTotalPageFile = total + swapTotal;
  aStatus.ullAvailPageFile = avail + swapFree;
  aStatus.dwMemoryLoad = total == 0 ? 0 : static_cast<uint32_t>((total - avail) * 100 / total);

  // x86-64 user space: 128 TiB, unless the process is limited further.
  uint64_t addressSpace = uint64_t{1} << 47;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < addressSpace)
    addressSpace = limit.rlim_cur;
  uint64_t used = 0;
  ReadKbValue("/proc/self/status", "VmSize", used);
  aStatus.ullTotalVirtual = addressSpace;
  aStatus.ullAvailVirtual = used < addressSpace ? addressSpace - used : 0;
}

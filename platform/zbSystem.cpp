/*
 * Answers questions about the system: tick counts, standard folders, the open-file limit and
 * memory status. The folder getters share three override strings under one lock and work out a
 * default on every call while no override is set. The memory query starts from the machine's
 * figures in /proc and tightens them to the process's control group, trying the v2 hierarchy first
 * and v1 next. The small number readers leave their output alone when a value is absent, so the
 * caller's starting value serves as the fallback.
 */
#include "platform/zbSystem.h"

#include <pwd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex gFoldersLock;
std::string gProgramFolder;  // override, empty when not set
std::string gAppDataFolder;  // override, empty when not set
std::string gRuntimeFolder;  // override, empty when not set

std::string WithTrailingSlash(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath;
}

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink cuts a long path short without an error and adds no closing zero. A result that
    // fills the buffer may have been cut, so the buffer is doubled and the call repeated; the text
    // is built from the returned length.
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
  // A user without an entry gives a zero return with found left null, so both are tested. pw_dir
  // points into buf, and returning a std::string copies it before buf goes away.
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

std::string DefaultRuntimeFolder() {
  if (geteuid() == 0) return "/run/zorbedb/";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
    return WithTrailingSlash(xdg) + "zorbedb/";
  return "/tmp/zorbedb-" + std::to_string(geteuid()) + "/";
}

// Values of /proc files in "Name:   1234 kB" lines, in bytes.
bool ReadKbValue(const std::string& aFile, const std::string& aName, uint64_t& aBytes) {
  std::ifstream in(aFile);
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so a longer name that starts the same way does not
    // match.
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

// A whole number at the start of aText, without sign; false when there is
// none or it does not fit.
bool ParseCount(const std::string& aText, uint64_t& aValue) {
  size_t i = aText.find_first_not_of(" \t");
  // The digit test refuses signs and words, so "max" in a v2 limit file returns false and leaves
  // aValue as it was.
  if (i == std::string::npos || aText[i] < '0' || aText[i] > '9') return false;
  uint64_t value = 0;
  for (; i < aText.size() && aText[i] >= '0' && aText[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(aText[i] - '0');
    // Tested before multiplying, since the product could wrap. UINT64_MAX ends in 5, so the value
    // 1844674407370955161 still takes a digit 5 but not a 6.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  aValue = value;
  return true;
}

// The first line of a control-group file holding one number.
bool ReadCountFile(const std::string& aFile, uint64_t& aValue) {
  std::ifstream in(aFile);
  std::string line;
  return std::getline(in, line) && ParseCount(line, aValue);
}

// A "name value" line of a control group's memory.stat.
bool ReadStatValue(const std::string& aFile, const std::string& aName, uint64_t& aValue) {
  std::ifstream in(aFile);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > aName.size() && line.compare(0, aName.size(), aName) == 0 && line[aName.size()] == ' ')
      return ParseCount(line.substr(aName.size() + 1), aValue);
  return false;
}

// Mount points are written with octal escapes for blanks and backslashes.
std::string UnescapeMountPath(const std::string& aPath) {
  std::string result;
  for (size_t i = 0; i < aPath.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte. "\040" gives 0 * 64 + 4 * 8 + 0 =
    // 32, a blank; a backslash without three such digits after it is kept as it stands.
    if (aPath[i] == '\\' && i + 3 < aPath.size() && aPath[i + 1] >= '0' && aPath[i + 1] <= '3' &&
        aPath[i + 2] >= '0' && aPath[i + 2] <= '7' && aPath[i + 3] >= '0' && aPath[i + 3] <= '7') {
      result += static_cast<char>((aPath[i + 1] - '0') * 64 + (aPath[i + 2] - '0') * 8 + (aPath[i + 3] - '0'));
      i += 3;
    } else {
      result += aPath[i];
    }
  }
  return result;
}

std::vector<std::string> SplitOn(const std::string& aText, char aDelimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = aText.find(aDelimiter, start);
    parts.push_back(aText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

struct TCgroupMount {
  std::string Root;   // the hierarchy's folder that is mounted
  std::string Point;  // where it is mounted
};

// The v2 mount (aV2) or the v1 mount carrying the memory controller.
bool FindCgroupMount(const std::string& aMountInfo, bool aV2, TCgroupMount& aMount) {
  std::ifstream in(aMountInfo);
  std::string line;
  while (std::getline(in, line)) {
    // The number of optional fields before " - " varies from line to line, so each side is read on
    // its own: root and mount point are fourth and fifth on the left, and the type comes first on
    // the right.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream before(line.substr(0, dash));
    std::istringstream after(line.substr(dash + 3));
    std::string id, parent, device, root, point, fsType, source, options;
    if (!(before >> id >> parent >> device >> root >> point) || !(after >> fsType >> source)) continue;
    after >> options;
    if (aV2 ? fsType != "cgroup2" : fsType != "cgroup") continue;
    if (!aV2) {
      // The v1 controllers can be mounted separately with the same type, so the options have to
      // name "memory" as a whole word.
      const std::vector<std::string> opts = SplitOn(options, ',');
      if (std::find(opts.begin(), opts.end(), "memory") == opts.end()) continue;
    }
    aMount.Root = UnescapeMountPath(root);
    aMount.Point = UnescapeMountPath(point);
    return true;
  }
  return false;
}

// The process's group in the v2 hierarchy (aV2) or the v1 memory hierarchy.
bool FindCgroupPath(const std::string& aCgroupFile, bool aV2, std::string& aPath) {
  std::ifstream in(aCgroupFile);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(':');
    // Lines read "id:controllers:path", such as "0::/a/b" for v2 and "5:memory:/a" for v1. The
    // first two colons split, so a path holding a colon stays whole.
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match = aV2 ? line.compare(0, first, "0") == 0 && controllers.empty() : [&] {
      const std::vector<std::string> names = SplitOn(controllers, ',');
      return std::find(names.begin(), names.end(), "memory") != names.end();
    }();
    if (!match) continue;
    aPath = line.substr(second + 1);
    return true;
  }
  return false;
}

// The group's folder under the mount. A group outside the mounted root (a
// container's own namespace) is the mount's root itself.
std::string CgroupFolder(const TCgroupMount& aMount, const std::string& aPath) {
  std::string relative;
  // The root "/" has its own case because it already ends in the slash that the boundary test
  // looks for. With root "/a", the path "/a/b" leaves "/b", while "/ab" fails the test and gives
  // the mount point.
  if (aMount.Root == "/")
    relative = aPath;
  else if (aPath.compare(0, aMount.Root.size(), aMount.Root) == 0 &&
           (aPath.size() == aMount.Root.size() || aPath[aMount.Root.size()] == '/'))
    relative = aPath.substr(aMount.Root.size());
  std::string folder = aMount.Point;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (const std::string& part : SplitOn(relative, '/')) {
    // The path comes from the kernel, but a ".." must never leave the mount.
    if (part.empty() || part == "." || part == "..") continue;
    folder += '/' + part;
  }
  return folder;
}

// v1 writes "no limit" as the largest page-aligned counter value.
constexpr uint64_t kNoCgroupLimit = uint64_t{1} << 62;

bool CgroupV2Memory(const std::string& aCgroupFile, const std::string& aMountInfo, TzbCgroupMemory& aMemory) {
  TCgroupMount mount;
  std::string path;
  if (!FindCgroupMount(aMountInfo, true, mount) || !FindCgroupPath(aCgroupFile, true, path)) return false;
  const std::string folder = CgroupFolder(mount, path);
  std::string point = mount.Point;
  while (!point.empty() && point.back() == '/') point.pop_back();
  bool found = false;
  uint64_t limit = UINT64_MAX;
  // From the group up to the mount: any of them may hold the tighter limit.
  for (std::string dir = folder;;) {
    // A "max" line counts as found but leaves limit alone. With "max" in the group and 512 MiB in
    // its parent, the result is 512 MiB.
    std::ifstream in(dir + "/memory.max");
    std::string line;
    if (std::getline(in, line)) {
      found = true;
      uint64_t value = 0;
      if (ParseCount(line, value) && value < limit) limit = value;
    }
    // folder begins with point, so the walk drops one part at a time and stops once the mount
    // point itself has been read.
    if (dir.size() <= point.size()) break;
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash < point.size()) break;
    dir.resize(slash);
  }
  if (!found) return false;  // a v2 hierarchy without the memory controller
  aMemory.Limit = limit == UINT64_MAX ? 0 : limit;
  uint64_t current = 0, inactive = 0;
  ReadCountFile(folder + "/memory.current", current);
  ReadStatValue(folder + "/memory.stat", "inactive_file", inactive);
  // Inactive file cache can be reclaimed, so it is not counted as used. The two figures are read
  // at different moments; the min keeps the unsigned subtraction from wrapping when inactive comes
  // out larger.
  aMemory.Usage = current - std::min(current, inactive);
  return true;
}

bool CgroupV1Memory(const std::string& aCgroupFile, const std::string& aMountInfo, TzbCgroupMemory& aMemory) {
  TCgroupMount mount;
  std::string path;
  if (!FindCgroupMount(aMountInfo, false, mount) || !FindCgroupPath(aCgroupFile, false, path)) return false;
  const std::string folder = CgroupFolder(mount, path);
  uint64_t limit = 0;
  // The hierarchical limit already is the lowest along the path.
  if (!ReadStatValue(folder + "/memory.stat", "hierarchical_memory_limit", limit) &&
      !ReadCountFile(folder + "/memory.limit_in_bytes", limit))
    return false;
  // Compared with 2^62 and not with the exact marker, which depends on the page size: with 4 KiB
  // pages it is 2^63 - 4096.
  aMemory.Limit = limit >= kNoCgroupLimit ? 0 : limit;
  uint64_t usage = 0, inactive = 0;
  ReadCountFile(folder + "/memory.usage_in_bytes", usage);
  ReadStatValue(folder + "/memory.stat", "total_inactive_file", inactive);
  aMemory.Usage = usage - std::min(usage, inactive);
  return true;
}

}  // namespace

uint64_t zbGetTickCount64() noexcept {
  timespec ts{};
  // This clock does not jump when the wall clock is set, so differences measure elapsed time; the
  // value itself is not a date.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t zbGetCoarseTickCount64() noexcept {
  timespec ts{};
  // The coarse clock is cheaper to read but advances with the kernel's tick and can lag the
  // precise one. Take both ends of an interval from the same function: a coarse reading minus a
  // slightly earlier precise one can wrap.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

TzbCgroupMemory zbCgroupMemory(const std::string& aCgroupFile, const std::string& aMountInfo) {
  TzbCgroupMemory memory;
  // Where both hierarchies are mounted, the memory controller may belong to v1; the v2 attempt
  // then returns false and v1 is tried. Zbquery callers read a Limit of 0 as no limit.
  if (CgroupV2Memory(aCgroupFile, aMountInfo, memory)) return memory;
  memory = TzbCgroupMemory{};
  if (CgroupV1Memory(aCgroupFile, aMountInfo, memory)) return memory;
  return TzbCgroupMemory{};
}

std::string zbProgramFolder() {
  {
    // The lock covers just the override, which is copied out while it is held, and is released
    // before ExecutableFolder turns to the file system.
    std::lock_guard guard(gFoldersLock);
    if (!gProgramFolder.empty()) return gProgramFolder;
  }
  return ExecutableFolder();
}

void zbSetProgramFolder(const std::string& aFolder) {
  std::lock_guard guard(gFoldersLock);
  // An empty folder removes the override, so the getter goes back to the default;
  // WithTrailingSlash alone would turn it into "/".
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

std::string zbRuntimeFolder() {
  {
    std::lock_guard guard(gFoldersLock);
    if (!gRuntimeFolder.empty()) return gRuntimeFolder;
  }
  return DefaultRuntimeFolder();
}

void zbSetRuntimeFolder(const std::string& aFolder) {
  std::lock_guard guard(gFoldersLock);
  gRuntimeFolder = aFolder.empty() ? std::string() : WithTrailingSlash(aFolder);
}

bool zbRuntimeFolderIsDefault() {
  std::lock_guard guard(gFoldersLock);
  return gRuntimeFolder.empty();
}

uint64_t zbOpenFileLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t zbRaiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit still stops at what the kernel allows a file
    // table (fs.nr_open).
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
      std::ifstream in("/proc/sys/fs/nr_open");
      uint64_t most = 0;
      if (in >> most && most > limit.rlim_cur) {
        raised.rlim_cur = static_cast<rlim_t>(most);
        (void)setrlimit(RLIMIT_NOFILE, &raised);
      }
    }
  }
  // Read back from the system, so the caller gets the limit in force even when raising it was
  // refused.
  return zbOpenFileLimit();
}

void zbQueryMemoryStatus(TzbMemoryStatusEx& aStatus) {
  aStatus = TzbMemoryStatusEx{};
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  ReadKbValue("/proc/meminfo", "MemTotal", total);
  if (!ReadKbValue("/proc/meminfo", "MemAvailable", avail))
    ReadKbValue("/proc/meminfo", "MemFree", avail);
  ReadKbValue("/proc/meminfo", "SwapTotal", swapTotal);
  ReadKbValue("/proc/meminfo", "SwapFree", swapFree);
  // Keeps total - avail from wrapping in the load below.
  if (avail > total) avail = total;
  const TzbCgroupMemory group = zbCgroupMemory();
  // A limit at or above the machine's memory changes nothing. With 16 GiB in total, 10 available
  // and a group using 1 of its 4 GiB, left is 3 GiB, so the result is 4 in total, 3 available and
  // a load of 25.
  if (group.Limit != 0 && (total == 0 || group.Limit < total)) {
    const uint64_t left = group.Limit - std::min(group.Limit, group.Usage);
    avail = total == 0 ? left : std::min(avail, left);
    total = group.Limit;
  }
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
  // The limit can be set below what is already mapped, so the subtraction is guarded and gives 0
  // then.
  aStatus.ullAvailVirtual = used < addressSpace ? addressSpace - used : 0;
}

#pragma once
// Facts about the machine and the process that the foundation asks the
// operating system for: where the program lies, where shared application data
// goes, and how much memory there is. The folders are settings with Linux
// defaults, so that a host (or a test) can point them elsewhere.

#include <cstdint>
#include <string>

// Milliseconds of the system's monotonic clock (CLOCK_MONOTONIC): never goes
// back, does not wrap, and is the one tick of the program.
uint64_t zbGetTickCount64() noexcept;
// The same clock as kept at the last timer interrupt (CLOCK_MONOTONIC_COARSE):
// behind zbGetTickCount64 by at most a few milliseconds, never ahead of it,
// and much cheaper to read, for checks made at every step of a loop.
uint64_t zbGetCoarseTickCount64() noexcept;

// The folder of the running executable, with a trailing "/". Unless set, the
// folder of /proc/self/exe.
std::string zbProgramFolder();
// Overrides the program folder; an empty text restores the executable's.
void zbSetProgramFolder(const std::string& aFolder);

// The folder in which the server keeps data shared by all its users, with a
// trailing "/". Unless set: "/var/lib/" for root (a system service); for
// anyone else $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share/ (the user's home from the password database when HOME
// is unset). The folder is not created here.
std::string zbAppDataFolder();
// Overrides the application-data folder; an empty text restores the default.
void zbSetAppDataFolder(const std::string& aFolder);

// The folder in which the server puts its local sockets (pipes and
// mailslots), with a trailing "/". Unless set: "/run/zorbedb/" for root; for
// anyone else $XDG_RUNTIME_DIR/zorbedb/ when that is an absolute path, else
// /tmp/zorbedb-<uid>/. The folder is not created here.
std::string zbRuntimeFolder();
// Overrides the runtime folder; an empty text restores the default.
void zbSetRuntimeFolder(const std::string& aFolder);
// True while the runtime folder has not been overridden.
bool zbRuntimeFolderIsDefault();

// The process's soft limit of open files (RLIMIT_NOFILE); UINT64_MAX when
// it has none.
uint64_t zbOpenFileLimit() noexcept;
// Raises the soft limit of open files to the hard one (what an
// unprivileged process may) and answers the soft limit then in force.
uint64_t zbRaiseOpenFileLimit() noexcept;

// The system's memory figures in the layout callers of the extended memory
// status expect. Page file: physical memory plus swap (the commit ceiling);
// virtual: the process's address space (its RLIMIT_AS when that is lower).
struct TzbMemoryStatusEx {
  uint32_t dwMemoryLoad = 0;  // percent of physical memory in use
  uint64_t ullTotalPhys = 0;
  uint64_t ullAvailPhys = 0;
  uint64_t ullTotalPageFile = 0;
  uint64_t ullAvailPageFile = 0;
  uint64_t ullTotalVirtual = 0;
  uint64_t ullAvailVirtual = 0;
  uint64_t ullAvailExtendedVirtual = 0;  // always 0
};
// Physical memory is the machine's (/proc/meminfo) unless the process's
// control group allows less: then the group's limit is the total and what
// the group has left bounds the available memory.
void zbQueryMemoryStatus(TzbMemoryStatusEx& aStatus);

// The memory limit of the process's control group and the group's usage, in
// bytes; Limit 0: no limit. The limit is the lowest along the group's path to
// its hierarchy's root; the usage leaves out the file cache the kernel can
// take back. The v2 hierarchy is asked first, then the v1 memory hierarchy.
struct TzbCgroupMemory {
  uint64_t Limit = 0;
  uint64_t Usage = 0;
};
// aCgroupFile and aMountInfo are in the formats of /proc/self/cgroup and
// /proc/self/mountinfo.
TzbCgroupMemory zbCgroupMemory(const std::string& aCgroupFile = "/proc/self/cgroup",
                               const std::string& aMountInfo = "/proc/self/mountinfo");

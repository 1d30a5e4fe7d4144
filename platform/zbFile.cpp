#include "platform/zbFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/zbRtl.h"

namespace {

[[noreturn]] void RaiseOS(const std::string& aAction, int aError) {
  throw EOSError(aAction + ": " + zbSysErrorMessage(static_cast<uint32_t>(aError)) + " (error " +
                     std::to_string(aError) + ")",
                 static_cast<uint32_t>(aError));
}

std::string FolderOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return aPath.substr(0, slash);
}

// Share modes over OFD locks: four bytes far beyond any real data. Every open
// holds a shared lock on the byte of each access it has and of each access it
// denies others; a new open conflicts when someone denies what it asks for,
// or already has what it denies. Only shared locks are set, so a read
// descriptor suffices, and closing the descriptor drops them all.
constexpr off_t kLockBase = INT64_MAX - 16;
enum : int { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3, kLockBytes = 4 };

// Neighbouring bytes of one kind, set or tested with one call: an exclusive
// open reads, writes and denies both, and holds all four bytes in one range.
struct ByteRun {
  int first;
  int count;
};

std::vector<ByteRun> RunsOf(std::vector<int> aBytes) {
  std::sort(aBytes.begin(), aBytes.end());
  std::vector<ByteRun> runs;
  for (int byte : aBytes) {
    if (!runs.empty() && runs.back().first + runs.back().count == byte)
      ++runs.back().count;
    else
      runs.push_back({byte, 1});
  }
  return runs;
}

bool SetLock(int aFd, const ByteRun& aRun, short aType) {
  struct flock fl{};
  fl.l_type = aType;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + aRun.first;
  fl.l_len = aRun.count;
  while (fcntl(aFd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when another open file description holds a lock on a byte of the run.
bool LockedByOthers(int aFd, const ByteRun& aRun) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + aRun.first;
  fl.l_len = aRun.count;
  while (fcntl(aFd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) RaiseOS("fcntl(F_OFD_GETLK)", errno);
  }
  return fl.l_type != F_UNLCK;
}

struct ShareRuns {
  std::vector<ByteRun> mine;       // bytes this open holds
  std::vector<ByteRun> conflicts;  // bytes no other open may hold
};

ShareRuns ShareRunsFor(TzbFileAccess aAccess, TzbFileShare aShare) {
  const bool read = aAccess != TzbFileAccess::Write;
  const bool write = aAccess != TzbFileAccess::Read;
  const bool denyRead = aShare == TzbFileShare::Exclusive;
  const bool denyWrite = aShare != TzbFileShare::Shared;
  std::vector<int> mine;
  std::vector<int> conflicts;
  if (read) mine.push_back(kHasRead), conflicts.push_back(kDeniesRead);
  if (write) mine.push_back(kHasWrite), conflicts.push_back(kDeniesWrite);
  if (denyRead) mine.push_back(kDeniesRead), conflicts.push_back(kHasRead);
  if (denyWrite) mine.push_back(kDeniesWrite), conflicts.push_back(kHasWrite);
  return {RunsOf(std::move(mine)), RunsOf(std::move(conflicts))};
}

bool AnyConflict(int aFd, const std::vector<ByteRun>& aConflicts) {
  for (const ByteRun& run : aConflicts)
    if (LockedByOthers(aFd, run)) return true;
  return false;
}

// Publish first, then look: of two conflicting opens racing each other at
// least one sees the other, so both are never admitted. When the conflict
// goes away once we withdraw, it was another open that withdrew as well, and
// we try again.
void TakeShareMode(int aFd, TzbFileAccess aAccess, TzbFileShare aShare) {
  const ShareRuns runs = ShareRunsFor(aAccess, aShare);
  for (int attempt = 0; attempt < 16; ++attempt) {
    for (const ByteRun& run : runs.mine)
      if (!SetLock(aFd, run, F_RDLCK)) RaiseOS("fcntl(F_OFD_SETLK)", errno);
    if (!AnyConflict(aFd, runs.conflicts)) return;
    SetLock(aFd, {0, kLockBytes}, F_UNLCK);
    if (AnyConflict(aFd, runs.conflicts)) break;
    sched_yield();
  }
  RaiseOS("open (file in use)", zbFileInUseError);
}

bool SameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != 0 && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

std::vector<std::string> SplitPath(const std::string& aPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= aPath.size()) {
    size_t end = aPath.find('/', start);
    if (end == std::string::npos) end = aPath.size();
    if (end > start) parts.push_back(aPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

static_assert(zbFileInUseError == EBUSY);

int zbOpenUnnamedTempFile(const std::string& aFolder) {
  const std::string folder = aFolder.empty() ? std::string(".") : aFolder;
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    RaiseOS("open(O_TMPFILE, \"" + folder + "\")", errno);
  std::string templ = folder + (folder.back() == '/' ? "" : "/") + "zbtmpXXXXXX";
  fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) RaiseOS("mkstemp(\"" + templ + "\")", errno);
  if (fchmod(fd, 0600) != 0 || unlink(templ.c_str()) != 0) {
    const int err = errno;
    unlink(templ.c_str());
    close(fd);
    RaiseOS("unlink(\"" + templ + "\")", err);
  }
  return fd;
}

static size_t SystemReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset) {
  if (aOffset < 0) RaiseOS("pread", EINVAL);
  size_t done = 0;
  while (done < aCount) {
    const ssize_t n = pread(aFd, static_cast<char*>(aBuf) + done, aCount - done,
                            static_cast<off_t>(aOffset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOS("pread", errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

static void SystemWriteAt(int aFd, const void* aBuf, size_t aCount, int64_t aOffset) {
  if (aOffset < 0) RaiseOS("pwrite", EINVAL);
  size_t done = 0;
  while (done < aCount) {
    const ssize_t n = pwrite(aFd, static_cast<const char*>(aBuf) + done, aCount - done,
                             static_cast<off_t>(aOffset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOS("pwrite", errno);
    }
    if (n == 0) RaiseOS("pwrite", ENOSPC);
    done += static_cast<size_t>(n);
  }
}

static void SystemPunchHole(int aFd, int64_t aOffset, int64_t aLength) {
  if (aLength <= 0) return;
  if (fallocate(aFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, aOffset, aLength) == 0) return;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return;
  RaiseOS("fallocate(FALLOC_FL_PUNCH_HOLE)", errno);
}

static void SystemTruncateFile(int aFd, int64_t aSize) {
  while (ftruncate(aFd, static_cast<off_t>(aSize)) != 0) {
    if (errno != EINTR) RaiseOS("ftruncate", errno);
  }
}

int64_t zbFileSizeOf(int aFd) {
  struct stat st{};
  if (fstat(aFd, &st) != 0) RaiseOS("fstat", errno);
  return static_cast<int64_t>(st.st_size);
}

void zbCloseFd(int aFd) noexcept {
  // Linux frees the descriptor even when close reports EINTR: never retry.
  if (aFd >= 0) close(aFd);
}

void zbCloseFdChecked(int aFd) {
  if (close(aFd) != 0 && errno != EINTR) RaiseOS("close", errno);
}

static int SystemOpenFile(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare,
                          bool aWriteThru, bool aCreate) {
  const bool write = aAccess != TzbFileAccess::Read;
  // Write-only opens read too: the share locks need a readable descriptor.
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (aWriteThru && write) flags |= O_DSYNC;
  auto openWith = [&](int aFlags) {
    int fd;
    do {
      fd = open(aName.c_str(), aFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  // A file this open makes itself is empty and no directory: it needs
  // neither the check nor the truncate of one that was there already.
  int fd = aCreate ? openWith(flags | O_CREAT | O_EXCL) : -1;
  const bool made = fd >= 0;
  if (!made && aCreate && errno != EEXIST) RaiseOS("open(\"" + aName + "\")", errno);
  if (!made) fd = openWith(flags | (aCreate ? O_CREAT : 0));
  if (fd < 0) RaiseOS("open(\"" + aName + "\")", errno);
  try {
    if (!made) {
      struct stat st{};
      if (fstat(fd, &st) != 0) RaiseOS("fstat(\"" + aName + "\")", errno);
      if (S_ISDIR(st.st_mode)) RaiseOS("open(\"" + aName + "\")", EISDIR);
    }
    TakeShareMode(fd, aAccess, aShare);
    // Emptied only now, so an open that is refused never harms the file.
    if (aCreate && !made) zbTruncateFile(fd, 0);
    if (aCreate) zbSyncFolderOf(aName);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

int zbOpenFileBeneath(const std::string& aRoot, const std::string& aRelativeName) {
  if (aRelativeName.empty() || aRelativeName.find('\0') != std::string::npos)
    RaiseOS("openat2(\"" + aRelativeName + "\")", ENOENT);
  const int root = open(aRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) RaiseOS("open(\"" + aRoot + "\")", errno);
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename raced the lookup; a few tries, not an endless loop.
  long fd;
  int tries = 0;
  do {
    fd = syscall(SYS_openat2, root, aRelativeName.c_str(), &how, sizeof(how));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 16);
  const int err = errno;
  close(root);
  if (fd < 0) RaiseOS("openat2(\"" + aRoot + "\", \"" + aRelativeName + "\")", err);
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
    close(static_cast<int>(fd));
    RaiseOS("openat2(\"" + aRoot + "\", \"" + aRelativeName + "\")", EINVAL);
  }
  return static_cast<int>(fd);
}

static void SystemSyncFile(int aFd) {
  if (fdatasync(aFd) != 0) RaiseOS("fdatasync", errno);
}

static void SystemSyncFolderOf(const std::string& aPath) {
  const std::string folder = FolderOf(aPath);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseOS("open(\"" + folder + "\")", errno);
  if (fsync(fd) != 0 && errno != EINVAL) {  // EINVAL: the folder cannot be synced
    const int err = errno;
    close(fd);
    RaiseOS("fsync(\"" + folder + "\")", err);
  }
  close(fd);
}

static void SystemGrowFile(int aFd, int64_t aSize) {
  const int64_t current = zbFileSizeOf(aFd);
  if (aSize <= current) return;
  int rc;
  do {
    rc = fallocate(aFd, 0, static_cast<off_t>(current), static_cast<off_t>(aSize - current));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS) RaiseOS("fallocate", errno);
  zbTruncateFile(aFd, aSize);
}

std::string zbExpandFileName(const std::string& aName) {
  std::string full = aName;
  if (full.empty() || full[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) RaiseOS("getcwd", errno);
    cwd.resize(strlen(cwd.c_str()));
    full = cwd + "/" + full;
  }
  std::vector<std::string> kept;
  for (std::string& part : SplitPath(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : kept) result += "/" + part;
  return result.empty() ? "/" : result;
}

// Several entries of aFolder differ from the asked component only in case,
// none matches exactly: any choice could pick another folder's tables.
[[noreturn]] static void RaiseAmbiguous(const std::string& aName, const std::string& aFolder,
                                        std::vector<std::string> aMatches) {
  std::sort(aMatches.begin(), aMatches.end());
  std::string candidates;
  for (const std::string& match : aMatches)
    candidates += (candidates.empty() ? "\"" : ", \"") + aFolder + "/" + match + "\"";
  throw EOSError("The name \"" + aName + "\" is ambiguous: it matches " + candidates +
                     ", which differ only in case",
                 static_cast<uint32_t>(zbFileNameAmbiguousError));
}

std::string zbResolveFileNameCase(const std::string& aName) {
  const std::vector<std::string> parts = SplitPath(zbExpandFileName(aName));
  std::string path;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string exact = path + "/" + parts[i];
    struct stat st{};
    if (lstat(exact.c_str(), &st) == 0) {
      path = exact;
      continue;
    }
    DIR* dir = opendir(path.empty() ? "/" : path.c_str());
    if (dir == nullptr) break;
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
      if (SameIgnoringCase(entry->d_name, parts[i])) matches.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (matches.empty()) break;
    if (matches.size() > 1) RaiseAmbiguous(aName, path, std::move(matches));
    path += "/" + matches.front();
  }
  for (; i < parts.size(); ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

bool zbFileExists(const std::string& aName) {
  struct stat st{};
  return stat(aName.c_str(), &st) == 0;
}

bool zbFileIsReadOnly(const std::string& aName) {
  struct stat st{};
  if (stat(aName.c_str(), &st) != 0) return false;
  // No write bit at all marks the file read-only for everyone, root included.
  if ((st.st_mode & 0222) == 0) return true;
  return access(aName.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

bool zbFileIsSymLink(const std::string& aName) {
  struct stat st{};
  return lstat(aName.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

static void SystemRemoveFile(const std::string& aName) {
  if (unlink(aName.c_str()) != 0) RaiseOS("unlink(\"" + aName + "\")", errno);
  zbSyncFolderOf(aName);
}

static void SystemRenameFile(const std::string& aOld, const std::string& aNew) {
  if (renameat2(AT_FDCWD, aOld.c_str(), AT_FDCWD, aNew.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      RaiseOS("rename(\"" + aOld + "\", \"" + aNew + "\")", errno);
    // The file system cannot refuse the replacement itself.
    struct stat st{};
    if (lstat(aNew.c_str(), &st) == 0) RaiseOS("rename(\"" + aOld + "\", \"" + aNew + "\")", EEXIST);
    if (rename(aOld.c_str(), aNew.c_str()) != 0)
      RaiseOS("rename(\"" + aOld + "\", \"" + aNew + "\")", errno);
  }
  zbSyncFolderOf(aNew);
  if (FolderOf(zbExpandFileName(aOld)) != FolderOf(zbExpandFileName(aNew))) zbSyncFolderOf(aOld);
}

int64_t zbMaxFileSizeOfFileSystem(uint64_t aFsType, long aFileSizeBits) {
  switch (aFsType) {
    case 0x4d44:      // FAT
      return 4294967294LL;
    case 0x5346544e:  // NTFS
    case 0x7366746e:  // NTFS (ntfs3)
      return INT64_MAX;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
    case 0x2011BAB0:  // exFAT
      return 0;
    default:
      break;
  }
  if (aFileSizeBits <= 1) return 0;
  if (aFileSizeBits >= 64) return INT64_MAX;
  return (int64_t{1} << (aFileSizeBits - 1)) - 1;
}

int64_t zbVolumeMaxFileSize(const std::string& aPath) {
  struct statfs sf{};
  if (statfs(aPath.c_str(), &sf) != 0) return 0;
  errno = 0;
  const long bits = pathconf(aPath.c_str(), _PC_FILESIZEBITS);
  return zbMaxFileSizeOfFileSystem(static_cast<uint64_t>(sf.f_type), bits);
}

// --- The routines record ----------------------------------------------------

static constexpr TzbFileRoutines SystemRoutines() {
  return {&SystemOpenFile,  &SystemReadAt,   &SystemWriteAt,      &SystemTruncateFile, &SystemGrowFile,
          &SystemPunchHole, &SystemSyncFile, &SystemSyncFolderOf, &SystemRemoveFile,   &SystemRenameFile};
}

// Constant-initialised, so that the routines work before any static initialiser runs.
constinit const TzbFileRoutines zbSystemFileRoutines = SystemRoutines();
constinit TzbFileRoutines zbFileRoutines = SystemRoutines();

int zbOpenFile(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare, bool aWriteThru,
               bool aCreate) {
  return zbFileRoutines.OpenFile(aName, aAccess, aShare, aWriteThru, aCreate);
}
size_t zbReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset) {
  return zbFileRoutines.ReadAt(aFd, aBuf, aCount, aOffset);
}
void zbWriteAt(int aFd, const void* aBuf, size_t aCount, int64_t aOffset) {
  zbFileRoutines.WriteAt(aFd, aBuf, aCount, aOffset);
}
void zbTruncateFile(int aFd, int64_t aSize) { zbFileRoutines.TruncateFile(aFd, aSize); }
void zbGrowFile(int aFd, int64_t aSize) { zbFileRoutines.GrowFile(aFd, aSize); }
void zbPunchHole(int aFd, int64_t aOffset, int64_t aLength) { zbFileRoutines.PunchHole(aFd, aOffset, aLength); }
void zbSyncFile(int aFd) { zbFileRoutines.SyncFile(aFd); }
void zbRemoveFile(const std::string& aName) { zbFileRoutines.RemoveFile(aName); }
void zbRenameFile(const std::string& aOld, const std::string& aNew) { zbFileRoutines.RenameFile(aOld, aNew); }

namespace {

// Syncs of one folder share rounds: a sync that starts after a change of a
// name covers it, so a caller that comes while a round runs joins the next
// round, which one of its members runs for all once the running one ends.
// Commits of different tables of one folder would otherwise queue one by
// one on the folder in the file system.
struct TFolderSyncRound {
  bool Done = false;
  std::exception_ptr Error;  // the round's failure, each member's
};

struct TFolderSyncs {
  bool Running = false;
  std::shared_ptr<TFolderSyncRound> Next;  // not started yet: who joins it is covered
  int Users = 0;
  std::condition_variable Ended;
};

std::mutex gFolderSyncLock;
std::map<std::string, TFolderSyncs> gFolderSyncs;

}  // namespace

void zbSyncFolderOf(const std::string& aPath) {
  std::unique_lock lock(gFolderSyncLock);
  const auto entry = gFolderSyncs.try_emplace(FolderOf(aPath)).first;
  TFolderSyncs& syncs = entry->second;
  ++syncs.Users;
  if (!syncs.Next) syncs.Next = std::make_shared<TFolderSyncRound>();
  const std::shared_ptr<TFolderSyncRound> round = syncs.Next;
  while (!round->Done) {
    if (syncs.Running) {
      syncs.Ended.wait(lock);
      continue;
    }
    // Not started and none running: ours is the next round, and it starts now.
    syncs.Running = true;
    syncs.Next.reset();
    lock.unlock();
    try {
      zbFileRoutines.SyncFolderOf(aPath);
    } catch (...) {
      round->Error = std::current_exception();
    }
    lock.lock();
    round->Done = true;
    syncs.Running = false;
    syncs.Ended.notify_all();
  }
  if (--syncs.Users == 0) gFolderSyncs.erase(entry);
  lock.unlock();
  if (round->Error) std::rethrow_exception(round->Error);
}

// --- Folder search ------------------------------------------------------------

std::vector<TzbFolderEntry> zbListFolder(const std::string& aFolder) {
  DIR* dir = opendir(aFolder.c_str());
  if (dir == nullptr) RaiseOS("opendir(\"" + aFolder + "\")", errno);
  std::vector<TzbFolderEntry> entries;
  try {
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat st{};
      if (fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
      TzbFolderEntry& item = entries.emplace_back();
      item.Name = entry->d_name;
      item.IsFolder = S_ISDIR(st.st_mode);
      item.Size = static_cast<int64_t>(st.st_size);
      item.ModifiedTime = static_cast<int64_t>(st.st_mtime);
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
  return entries;
}

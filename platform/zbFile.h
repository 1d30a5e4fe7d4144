#pragma once
// Positional file I/O over file descriptors. The storage layer reads and
// writes at explicit offsets from several threads, so nothing here uses the
// shared file position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// All raise EOSError (platform/zbRtl.h) with the action, errno and strerror on failure.
//
// The routines that open, read, write, size, sync, remove and rename go
// through one record, zbFileRoutines, which tests swap to count, fail or
// record them (a simulated power loss keeps only what was synced). Routines
// here that use others (a create syncs its folder, a remove syncs its
// folder) call them through the record as well.

// An unnamed scratch file in aFolder (O_TMPFILE, else mkstemp and unlink), mode 0600.
int zbOpenUnnamedTempFile(const std::string& aFolder);
// Loops on EINTR and partial reads; returns fewer than aCount bytes only at end of file.
size_t zbReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset);
// Writes all of aBuf or raises.
void zbWriteAt(int aFd, const void* aBuf, size_t aCount, int64_t aOffset);
// Gives the range back to the file system; ignored where holes are not supported.
void zbPunchHole(int aFd, int64_t aOffset, int64_t aLength);
void zbTruncateFile(int aFd, int64_t aSize);
int64_t zbFileSizeOf(int aFd);
void zbCloseFd(int aFd) noexcept;
// Closes and reports a failure the file system gave at close (a deferred
// write error); the descriptor is gone either way.
void zbCloseFdChecked(int aFd);

// --- Opening with access and share modes -----------------------------------

enum class TzbFileAccess { Read, Write, ReadWrite };
// What the opener lets other opens of the same file do meanwhile.
enum class TzbFileShare { Exclusive, ShareRead, Shared };

// The errno reported when an open is refused because another open's access
// or share mode conflicts ("file in use").
constexpr int zbFileInUseError = 16;  // EBUSY

// Opens aName (aCreate: creates it, or empties an existing one once the
// share check has passed). Share modes are kept by OFD locks, so they hold
// between processes and between two opens in one process; closing the
// descriptor ends them. aWriteThru opens with O_DSYNC when writing. A create
// syncs the folder so the new name survives a crash. A conflicting open
// raises EOSError with zbFileInUseError.
int zbOpenFile(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare,
               bool aWriteThru, bool aCreate);

// Opens aRelativeName read-only below the folder aRoot, resolved by the
// kernel on the opened file itself (openat2 with RESOLVE_BENEATH): "..",
// absolute names and symbolic links that lead outside aRoot are refused
// (EXDEV), so a link swapped in after any check cannot escape. Opens without
// blocking and refuses anything but a regular file (EINVAL), so a FIFO or a
// device cannot hang or feed the reader. Raises EOSError.
int zbOpenFileBeneath(const std::string& aRoot, const std::string& aRelativeName);

// Flushes the file's data (and the metadata needed to read it) to the disk.
void zbSyncFile(int aFd);
// Syncs the folder that holds aPath, so a created, renamed or deleted name is
// durable. Callers of one folder at once share syncs: each returns after a
// sync that began after its call did, with that sync's error if it failed.
void zbSyncFolderOf(const std::string& aPath);
// Grows the file to aSize bytes with allocated space (fallocate; ftruncate
// where that is not supported), so a full disk fails here and not at a later
// write. Never shrinks.
void zbGrowFile(int aFd, int64_t aSize);

// --- Names ------------------------------------------------------------------

// The absolute form of aName, "." and ".." removed lexically.
std::string zbExpandFileName(const std::string& aName);
// The errno of a name that zbResolveFileNameCase refuses as ambiguous.
constexpr int zbFileNameAmbiguousError = 76;  // ENOTUNIQ

// aName made absolute, each component replaced by the name the folder
// records when it matches without regard to case (an exact match wins). The
// first component that cannot be found ends the walk; the rest is kept as
// given. A component without an exact match that matches several entries
// differing only in case is never resolved at random: EOSError with
// zbFileNameAmbiguousError, its message naming the spelling and every
// candidate as a full path.
std::string zbResolveFileNameCase(const std::string& aName);
bool zbFileExists(const std::string& aName);
// True when the file exists and has no write permission bit, or the process
// may not write it.
bool zbFileIsReadOnly(const std::string& aName);
bool zbFileIsSymLink(const std::string& aName);

// Unlinks aName and syncs its folder.
void zbRemoveFile(const std::string& aName);
// Renames aOld to aNew, refusing to replace an existing aNew (EEXIST); syncs
// both folders.
void zbRenameFile(const std::string& aOld, const std::string& aNew);

// --- The routines record ----------------------------------------------------

struct TzbFileRoutines {
  int (*OpenFile)(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare, bool aWriteThru,
                  bool aCreate);
  size_t (*ReadAt)(int aFd, void* aBuf, size_t aCount, int64_t aOffset);
  void (*WriteAt)(int aFd, const void* aBuf, size_t aCount, int64_t aOffset);
  void (*TruncateFile)(int aFd, int64_t aSize);
  void (*GrowFile)(int aFd, int64_t aSize);
  void (*PunchHole)(int aFd, int64_t aOffset, int64_t aLength);
  void (*SyncFile)(int aFd);
  void (*SyncFolderOf)(const std::string& aPath);
  void (*RemoveFile)(const std::string& aName);
  void (*RenameFile)(const std::string& aOld, const std::string& aNew);
};

// The routines in use; a test sets them and restores zbSystemFileRoutines.
extern TzbFileRoutines zbFileRoutines;
extern const TzbFileRoutines zbSystemFileRoutines;

// --- Volume -----------------------------------------------------------------

// The largest file size, in bytes, the volume holding aPath allows; 0 when
// it cannot be determined.
int64_t zbVolumeMaxFileSize(const std::string& aPath);
// The rule behind zbVolumeMaxFileSize: aFsType is statfs's f_type, aFileSizeBits
// pathconf's _PC_FILESIZEBITS (-1 when unknown).
int64_t zbMaxFileSizeOfFileSystem(uint64_t aFsType, long aFileSizeBits);

// --- Folder search ------------------------------------------------------------

// One entry of a folder as a directory search reports it; symbolic links are
// followed (a dangling one is left out).
struct TzbFolderEntry {
  std::string Name;
  bool IsFolder = false;
  int64_t Size = 0;
  int64_t ModifiedTime = 0;  // st_mtime, seconds since 1970-01-01 UTC
};

// The entries of aFolder except "." and ".."; an entry that vanishes during
// the search is left out. Raises EOSError when the folder cannot be read.
std::vector<TzbFolderEntry> zbListFolder(const std::string& aFolder);

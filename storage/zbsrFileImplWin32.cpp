/*
 * Reads, writes, grows and flushes database files through operating system descriptors,
 * enciphering and deciphering blocks when the file has an engine. WriteBlock merely queues a
 * block; PrepareFlushFile then sorts the queue and grows the file, and FlushFile writes the queue
 * out and syncs on request, so the calls belong in that order. The base class also offers
 * sequential access through a shared file position. The table-file class works by explicit offset
 * instead, so that several threads can use one file. Both share a cached file size, where -1 means
 * unknown. Temporary files live in memory and have no descriptor.
 */
#include "storage/zbsrFileImplWin32.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/zbFile.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrFileHandling.h"

namespace {

// The placeholders of these messages must match the arguments in number and order.
// RaiseOSFileError passes name, error number and error text; the seek and exact-read messages take
// other arguments and are thrown directly.
constexpr const char* kOpenMsg = "INTERNAL: File could not be opened [%s, error %d, %s]";
constexpr const char* kCloseMsg = "INTERNAL: File could not be closed [%s, error %d, %s]";
constexpr const char* kSeekMsg =
    "INTERNAL: Error when seeking to position in file [%s, offset %d, error %d, %s]";
constexpr const char* kReadMsg = "INTERNAL: Error when reading from file [%s, error %d, %s]";
constexpr const char* kReadExactMsg =
    "INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]";
constexpr const char* kWriteMsg = "INTERNAL: Error when writing to file [%s, error %d, %s]";
constexpr const char* kFlushMsg = "INTERNAL: Error when flushing file [%s, error %d, %s]";
constexpr const char* kEndOfFileMsg = "INTERNAL: Error when setting end-of-file [%s, error %d, %s]";

[[noreturn]] void AssertionFailure(int aLine) { zbAssertionFailure("zbsrFileImplWin32", aLine); }

// Replication logs are not part of this build yet: a file must never pass
// them by silently.
[[noreturn]] void NotAvailable(const char* aWhat) {
  throw EAssertionFailed(Format("Assertion failure (%s not available in zbsrFileImplWin32)", {aWhat}));
}

// E lets both file classes share the helpers while each raises its own exception type. aCode is
// the engine's error code and aError the operating system's.
template <class E>
[[noreturn]] void RaiseOSFileError(uint32_t aCode, const char* aFormat, const std::string& aName,
                                   uint32_t aError) {
  throw E(aCode, aFormat, {aName, aError, zbSysErrorMessage(aError)});
}

// Returns the number of bytes read. A count below aToRead is no error at this level; the
// exact-read methods turn it into one.
template <class E>
uint32_t ReadAt(const std::string& aName, int aFd, int64_t aOffset, uint32_t aToRead, void* aBuffer) {
  try {
    return static_cast<uint32_t>(zbReadAt(aFd, aBuffer, aToRead, aOffset));
  } catch (const EOSError& e) {
    RaiseOSFileError<E>(zbErr::ReadFailure, kReadMsg, aName, e.ErrorCode);
  }
}

template <class E>
void WriteAt(const std::string& aName, int aFd, int64_t aOffset, uint32_t aToWrite,
             const void* aBuffer) {
  try {
    zbWriteAt(aFd, aBuffer, aToWrite, aOffset);
  } catch (const EOSError& e) {
    RaiseOSFileError<E>(zbErr::WriteFailure, kWriteMsg, aName, e.ErrorCode);
  }
}

// A size that cannot be determined is reported as a failed seek at offset 0.
template <class E>
int64_t SizeOf(const std::string& aName, int aFd) {
  try {
    return zbFileSizeOf(aFd);
  } catch (const EOSError& e) {
    throw E(zbErr::ReadFailure, kSeekMsg, {aName, 0, e.ErrorCode, zbSysErrorMessage(e.ErrorCode)});
  }
}

// Offset 0 passes. A negative offset is refused here, before it reaches the operating system, with
// EINVAL as the error.
template <class E>
void CheckSeek(const std::string& aName, int64_t aOffset) {
  if (aOffset < 0) throw E(zbErr::ReadFailure, kSeekMsg, {aName, aOffset, EINVAL, zbSysErrorMessage(EINVAL)});
}

// A block's image held for writing it, given back at scope end.
class TImageHold {
 public:
  explicit TImageHold(TzbReadOnlyBlock& aBlock) : fImage(aBlock.boBufferManager->HoldForWrite(aBlock, fRelease)) {}
  ~TImageHold() { fRelease(fImage); }
  // A copy would release the same image a second time.
  TImageHold(const TImageHold&) = delete;
  TImageHold& operator=(const TImageHold&) = delete;
  PzbBlock Image() const noexcept { return fImage; }

 private:
  // Must stay declared before fImage: members are initialised in declaration order, and
  // HoldForWrite fills fRelease while fImage is being initialised.
  TzbReleaseMethod fRelease;
  PzbBlock fImage;
};

TzbFileAccess AccessOf(TzbOpenMode aOpenMode) {
  switch (aOpenMode) {
    case omReadOnly:
      return TzbFileAccess::Read;
    case omWriteOnly:
      return TzbFileAccess::Write;
    default:
      return TzbFileAccess::ReadWrite;
  }
}

TzbFileShare ShareOf(TzbShareMode aShareMode) {
  switch (aShareMode) {
    case smExclusive:
      return TzbFileShare::Exclusive;
    case smShareRead:
      return TzbFileShare::ShareRead;
    default:
      return TzbFileShare::Shared;
  }
}

TzbBaseFile* NewBaseWin32File() { return zbNew<TzbBaseWin32File>(); }
TzbBaseFile* NewOverlappedWin32File() { return zbNew<TzbOverlappedWin32File>(); }

// Offers the two classes when the unit starts, each only when no other unit
// set one; takes them back at the end only while they are still ours.
struct TFileClassRegistration {
  TFileClassRegistration() {
    TzbBaseFile::TzbFileClass none = nullptr;
    TzbBaseFile::DefaultFileInfoClass.compare_exchange_strong(none, &NewBaseWin32File);
    // A failed exchange writes the value it found into its first argument, so this must be null
    // again before the second attempt.
    none = nullptr;
    TzbBaseFile::TableFileInfoClass.compare_exchange_strong(none, &NewOverlappedWin32File);
  }
  ~TFileClassRegistration() {
    TzbBaseFile::TzbFileClass mine = &NewBaseWin32File;
    TzbBaseFile::DefaultFileInfoClass.compare_exchange_strong(mine, nullptr);
    mine = &NewOverlappedWin32File;
    TzbBaseFile::TableFileInfoClass.compare_exchange_strong(mine, nullptr);
  }
} gFileClassRegistration;

}  // namespace

const int zbsrFileImplWin32Unit = 0;

// Ranks a block for the flush order: 0 for blocks beyond the current end, 1 for existing blocks
// from 3 up, 2 for blocks 1 and 2, and 3 for block 0. With 10 blocks on disk, a queue of 0, 1, 5
// and 12 is written as 12, 5, 1, 0, so the header follows the blocks it heads. In an empty file
// all blocks rank 0 and go by number.
int zbFlushClassOf(TzbBlockNumber aBlockNumber, uint64_t aCurrentBlocks) noexcept {
  if (aBlockNumber >= aCurrentBlocks) return 0;
  if (aBlockNumber >= 3) return 1;
  return aBlockNumber == 0 ? 3 : 2;
}

// Returns the new length in blocks, or 0 when the file is long enough. With 10 blocks, highest new
// block 12, initial size 4 and grow size 8, the result is (12 / 8 + 1) * 8 = 16.
uint64_t zbGrownBlockCount(uint64_t aCurrentBlocks, uint32_t aHighestNew, int32_t aInitialSize,
                           int32_t aGrowSize) noexcept {
  const uint64_t initial = static_cast<uint64_t>(std::max<int32_t>(aInitialSize, 1));
  // Block 3 counts as needed even when nothing that high is queued, so a growing file gets at
  // least 4 blocks. A file shorter than its initial size is also brought up to it here.
  const uint64_t highest = std::max<uint64_t>({initial, 3, aHighestNew});
  if (highest < aCurrentBlocks) return 0;
  // A tenth of the highest block is the least step, so large files grow in larger pieces: for
  // block 1000 and a grow size of 1 the step is 100 and the result 1100.
  const uint64_t grow = std::max<uint64_t>(static_cast<uint64_t>(std::max<int32_t>(aGrowSize, 1)),
                                           highest / 10);
  // Adding 1 before multiplying keeps the result above the highest block, even when that is itself
  // a multiple of the step. Up to the initial size no rounding takes place: an initial size of 50
  // gives 51 blocks.
  if (grow > 1 && highest > initial) return (highest / grow + 1) * grow;
  return highest + 1;
}

// --- TzbBaseWin32File -------------------------------------------------------

TzbBaseWin32File::TzbBaseWin32File() { dfiWriteRequest.reserve(512); }

// The handle of a temporary file is an object address and must not be passed to close. Blocks
// still queued are not written here.
TzbBaseWin32File::~TzbBaseWin32File() {
  if (!IsTemporary() && dfiHandle != zbInvalidHandle) zbCloseFd(static_cast<int>(dfiHandle));
}

// A file whose opening failed reports that stored error again; one that was never opened, or is
// already closed, reports invalid file data.
void TzbBaseWin32File::CheckOpen() {
  if (!fiName.empty() && dfiHandle != zbInvalidHandle) return;
  if (dfiOpenError != 0)
    RaiseOSFileError<EzbBaseWin32FileException>(zbErr::CannotAccessFile, kOpenMsg, fiName, dfiOpenError);
  throw EzbBaseWin32FileException(zbErr::InvalidFileData);
}

// Guards the cast: a temporary file's handle is a pointer, which cut down to an int could match
// some other file's descriptor.
int TzbBaseWin32File::Fd() {
  if (IsTemporary()) throw EzbBaseWin32FileException(zbErr::InvalidFileData);
  return static_cast<int>(dfiHandle);
}

bool TzbBaseWin32File::FileIsOpen() { return dfiHandle != zbInvalidHandle; }

void TzbBaseWin32File::OpenFile(TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aWriteThru,
                                bool aCreateFile) {
  // The file must have a name and be closed; a second open would lose the first descriptor.
  if (fiName.empty() || dfiHandle != zbInvalidHandle) throw EzbBaseWin32FileException(zbErr::InvalidFileData);
  dfiOpenError = 0;
  dfiKnownSize.store(-1);
  fiIsLink = false;
  TzbOpenMode mode = aOpenMode;
  if (IsTemporary()) {
    // Any value other than zbInvalidHandle marks the file as open, and the object's own address is
    // one.
    dfiHandle = reinterpret_cast<intptr_t>(this);
  } else {
    // Also when creating: a table created as "CUSTOMERS" replaces the
    // "Customers" file on disk instead of adding a second one beside it.
    std::string resolved;
    try {
      if (!fiNameAsRecorded) resolved = zbResolveFileNameCase(fiName);
    } catch (const EOSError& e) {
      dfiOpenError = e.ErrorCode;
      // Several files or folders differ from the name only in case: the
      // table is not opened at random, and the message names them all.
      if (e.ErrorCode == static_cast<uint32_t>(zbFileNameAmbiguousError))
        throw EzbBaseWin32FileException(zbErr::NameNotUnique, "%s %s",
                                        {zbErrorCodeToText(zbErr::NameNotUnique), e.Message()});
      RaiseOSFileError<EzbBaseWin32FileException>(zbErr::CannotAccessFile, kOpenMsg, fiName, dfiOpenError);
    }
    if (!resolved.empty()) {
      fiName = resolved;
      // Keeps the trailing slash. For a name without a slash, npos + 1 wraps to 0 and the path
      // becomes empty.
      fiPath = fiName.substr(0, fiName.find_last_of('/') + 1);
    }
    if (!aCreateFile) {
      // An existing read-only file is opened for reading whatever mode was asked for. fiOpenMode
      // later records this mode, so callers can see what they got.
      if (zbFileIsReadOnly(fiName)) mode = omReadOnly;
      fiIsLink = zbFileIsSymLink(fiName);
    }
    dfiHandle = OpenFilePrim(fiName, mode, aShareMode, aWriteThru, aCreateFile, 0);
  }
  // Reached only after a successful open, so a failed one leaves position, modes and write-through
  // flag as they were.
  dfiPosition = 0;
  fiOpenMode = mode;
  fiShareMode = aShareMode;
  fiWriteThru = aWriteThru;
}

intptr_t TzbBaseWin32File::OpenFilePrim(const std::string& aName, TzbOpenMode aOpenMode,
                                        TzbShareMode aShareMode, bool aWriteThru, bool aCreateFile,
                                        uint32_t /*aFlags*/) {
  try {
    return zbOpenFile(aName, AccessOf(aOpenMode), ShareOf(aShareMode), aWriteThru, aCreateFile);
  } catch (const EOSError& e) {
    // Recorded before raising, because CheckOpen and CloseFile tell a failed open from a closed
    // file by it.
    dfiOpenError = e.ErrorCode;
    RaiseOSFileError<EzbBaseWin32FileException>(zbErr::CannotAccessFile, kOpenMsg, aName, dfiOpenError);
  }
}

void TzbBaseWin32File::CloseFile() {
  // After a failed open there is no descriptor to close. The first CloseFile just clears the
  // error; another one would raise through CheckOpen.
  if (dfiOpenError != 0) {
    dfiOpenError = 0;
    return;
  }
  CheckOpen();
  // Queued blocks must be flushed or rolled back before closing, since their changes have not
  // reached the file.
  if (!dfiWriteRequest.empty()) AssertionFailure(__LINE__);
  const intptr_t handle = dfiHandle;
  dfiHandle = zbInvalidHandle;  // the descriptor is gone even when close reports an error
  dfiKnownSize.store(-1);
  if (IsTemporary()) return;
  try {
    zbCloseFdChecked(static_cast<int>(handle));
  } catch (const EOSError& e) {
    RaiseOSFileError<EzbBaseWin32FileException>(zbErr::CannotCloseFile, kCloseMsg, fiName, e.ErrorCode);
  }
}

// Queues the address without taking ownership; the disk is not touched. The unwritten mark keeps
// the block in memory until the flush or rollback. A block may be queued more than once.
void TzbBaseWin32File::WriteBlock(TzbReadOnlyBlock& aBlock) {
  aBlock.SetUnwritten(true);
  dfiWriteRequest.push_back(&aBlock);
}

// Has each queued block undo its unwritten state, then empties the queue, so a later CloseFile
// passes its check.
void TzbBaseWin32File::RollbackUnwritten() {
  for (TzbReadOnlyBlock* block : dfiWriteRequest) block->RollbackUnwritten();
  dfiWriteRequest.clear();
}

void TzbBaseWin32File::PrepareFlushFile() {
  CheckOpen();
  if (IsTemporary() || dfiWriteRequest.empty()) return;
  const uint8_t shift = zbBlockSizeShift[fiBlockSize];
  // Counts whole blocks: 10000 bytes at 4096 per block give 2, so a partly present block counts as
  // new.
  const uint64_t current = static_cast<uint64_t>(KnownSize()) >> shift;
  uint32_t highestNew = 0;
  for (const TzbReadOnlyBlock* block : dfiWriteRequest) {
    const TzbBlockNumber n = block->robBlockNum;
    // Blocks 0 to 2 can be left out, as zbGrownBlockCount makes room for them in any case.
    if (n >= 3 && n >= current) highestNew = std::max(highestNew, n);
  }
  // Besides setting the write order, sorting puts entries with the same block number side by side.
  // DoFlushFile relies on that, as it compares an entry with the previous one and no further back.
  std::sort(dfiWriteRequest.begin(), dfiWriteRequest.end(),
            [current](const TzbReadOnlyBlock* a, const TzbReadOnlyBlock* b) {
              const int ca = zbFlushClassOf(a->robBlockNum, current);
              const int cb = zbFlushClassOf(b->robBlockNum, current);
              return ca != cb ? ca < cb : a->robBlockNum < b->robBlockNum;
            });
  const uint64_t newBlocks = zbGrownBlockCount(current, highestNew, fiInitialSize, fiGrowSize);
  if (newBlocks == 0) return;
  try {
    // The file grows before any queued block is written. If that fails, the whole queue is still
    // pending and can be rolled back.
    zbGrowFile(Fd(), static_cast<int64_t>(newBlocks << shift));
  } catch (const EOSError& e) {
    // How far the file got is unknown after a failure, so the next KnownSize asks the operating
    // system again.
    dfiKnownSize.store(-1);
    RaiseOSFileError<EzbBaseWin32FileException>(zbErr::WriteFailure, kEndOfFileMsg, fiName, e.ErrorCode);
  }
  NoteWriteEnd(static_cast<int64_t>(newBlocks << shift));
}

// Saves a system call per flush by trusting the cached size. A negative value means it must be
// fetched anew.
int64_t TzbBaseWin32File::KnownSize() {
  const int64_t known = dfiKnownSize.load();
  if (known >= 0) return known;
  const int64_t size = SizeOf<EzbBaseWin32FileException>(fiName, Fd());
  dfiKnownSize.store(size);
  return size;
}

void TzbBaseWin32File::NoteWriteEnd(int64_t aEnd) noexcept {
  if (aEnd < 0) {
    dfiKnownSize.store(-1);
    return;
  }
  // Writes of the table-file class run in parallel: the size only grows here.
  int64_t known = dfiKnownSize.load();
  // A failed exchange reloads known, so the loop ends once another thread has stored a larger size
  // or -1. With 8192 known, writes ending at 12288 and 16384 leave 16384 in either order. An
  // unknown size stays unknown, because the end of one write need not be the end of the file.
  while (known >= 0 && known < aEnd && !dfiKnownSize.compare_exchange_weak(known, aEnd)) {
  }
}

// Writes the queue in the order it finds, which is why PrepareFlushFile must have run after the
// last WriteBlock. E is the exception type of the calling class.
template <class E>
void TzbBaseWin32File::DoFlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) {
  CheckOpen();
  if (IsTemporary()) {
    // Memory is the only copy of these blocks: nothing to write, but they
    // must not stay pending, or the list grows with every commit and the
    // blocks are pinned in memory as unwritten.
    for (TzbReadOnlyBlock* block : dfiWriteRequest) block->SetUnwritten(false);
    dfiWriteRequest.clear();
    return;
  }
  const int fd = Fd();
  if (!dfiWriteRequest.empty()) {
    if (aReplicationLog != nullptr && (fiAttributes & zbfaReplicationLog) != 0)
      NotAvailable("replication log");
    // Blocks other than block 0 of an enciphered file are written from here.
    std::unique_ptr<uint8_t[]> enciphered;
    // One buffer serves the whole queue. Enciphering into it leaves the cached image in plain form
    // for readers.
    if (fiEncryptionEngine != nullptr) enciphered = std::make_unique<uint8_t[]>(fiBlockSizeBytes);
    const uint8_t shift = zbBlockSizeShift[fiBlockSize];
    // Matches no block number, so the first entry is never taken for a repeat.
    int64_t previous = -2;
    const TzbReadOnlyBlock* previousBlock = nullptr;
    for (TzbReadOnlyBlock* block : dfiWriteRequest) {
      // A block listed twice in a row is written once. Once written and no
      // longer held, a trim on another thread may free it: the second entry
      // is recognised by its address, never read.
      if (block == previousBlock) continue;
      const TzbBlockNumber n = block->robBlockNum;
      if (static_cast<int64_t>(n) == previous) continue;
      // Held, the image can neither move between tiers nor leave memory.
      TImageHold hold(*block);
      ++block->boBufferManager->bmBlocksWritten;
      // Checks the plain image, ahead of any enciphering.
      if (fiHeaderAccessFactory != nullptr) fiHeaderAccessFactory->ValidateBlock(hold.Image(), n);
      const void* bytes = hold.Image();
      if (fiEncryptionEngine != nullptr && n != 0) {
        // The engine may update the block's cookie and fiChecksum here. Block 0 stores fiChecksum,
        // so in an existing file it has to come after the other blocks, as the sort arranges.
        fiEncryptionEngine->CodeBlockEx(hold.Image(), enciphered.get(), fiBlockSizeBytes, n,
                                        block->robEncryptionCookie, fiChecksum);
        bytes = enciphered.get();
      } else if (fiEncryptionEngine != nullptr) {
        TzbCacheBlock* cache = block->CacheBlock();
        const bool wasProtected = cache->WriteProtected();
        // Block 0 is stamped in place in the cache, so its write protection is lifted for the two
        // updates and restored on both the normal and the exception path.
        cache->SetWriteProtected(false);
        try {
          // The table checksum goes in first, so that the header checksum is computed on the block
          // as it will be written.
          if (!fiChecksum.empty()) fiUpdateTableChecksum(hold.Image());
          fiEncryptionEngine->UpdateHeaderChecksum(hold.Image(), fiBlockSizeBytes);
        } catch (...) {
          cache->SetWriteProtected(wasProtected);
          throw;
        }
        cache->SetWriteProtected(wasProtected);
      }
      // Widened before the shift: block 2000000 at 4096 bytes starts at 8192000000, beyond 32
      // bits.
      const int64_t offset = static_cast<int64_t>(n) << shift;
      try {
        WriteAt<E>(fiName, fd, offset, fiBlockSizeBytes, bytes);
      } catch (...) {
        // A failed write may have extended the file by part of a block, so the cached size is
        // dropped.
        NoteWriteEnd(-1);
        throw;
      }
      NoteWriteEnd(offset + fiBlockSizeBytes);
      previous = n;
      previousBlock = block;
      // Cleared only after the write succeeded. From here on the block may leave memory once the
      // hold ends, so the next round compares its saved number and address alone.
      block->SetUnwritten(false);
    }
    dfiWriteRequest.clear();
  }
  // Syncs even with nothing queued, so that earlier flushes made without aFailSafe reach the disk
  // too.
  if (aFailSafe) {
    TzbBufferManager::CheckCanSync();
    try {
      zbSyncFile(fd);
    } catch (const EOSError& e) {
      RaiseOSFileError<E>(zbErr::WriteFailure, kFlushMsg, fiName, e.ErrorCode);
    }
  }
}

void TzbBaseWin32File::FlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) {
  DoFlushFile<EzbBaseWin32FileException>(aFailSafe, aReplicationLog);
}

// The caller must already have given the block mapped cache memory, as the bytes are read and
// deciphered right there. The block keeps the engine's cookie, and the read counter rises only on
// success.
void TzbBaseWin32File::ReadBlock(TzbReadOnlyBlock& aBlock) {
  TzbCacheBlock* cache = aBlock.CacheBlock();
  if (cache == nullptr || cache->cbState != cbsMapped || cache->cbBlock == nullptr)
    AssertionFailure(__LINE__);
  aBlock.robEncryptionCookie.clear();
  ReadDecryptFileExactAt(static_cast<int64_t>(aBlock.robBlockNum) << zbBlockSizeShift[fiBlockSize],
                         fiBlockSizeBytes, cache->cbBlock, aBlock.robEncryptionCookie);
  ++aBlock.boBufferManager->bmBlocksRead;
}

void TzbBaseWin32File::ReadDecryptFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer,
                                              std::vector<uint8_t>& aCookie) {
  aCookie.clear();
  // Called without a class name, unlike the calls inside the sequential methods, so the table-file
  // class reads by its own version.
  ReadFileExactAt(aOffset, aToRead, aBuffer);
  if (fiEncryptionEngine == nullptr || aToRead == 0) return;
  // Block 0 is stored in plain form, so its header checksum is verified and nothing is deciphered.
  if (aOffset == 0) {
    fiEncryptionEngine->VerifyHeaderChecksum(aBuffer, aToRead);
    return;
  }
  // The block number is the engine's randomizer.
  fiEncryptionEngine->DecodeBlockEx(aBuffer, aToRead, static_cast<uint32_t>(aOffset / aToRead), aCookie);
}

// The counterpart of ReadDecryptFileExactAt for callers outside the queue. For block 0 of a file
// with an engine, the checksums are stamped into the caller's own buffer; other blocks are
// enciphered into a copy and the buffer stays plain.
void TzbBaseWin32File::WriteEncryptFileExactAt(int64_t aOffset, uint32_t aToWrite, void* aBuffer,
                                               std::vector<uint8_t>& aCookie) {
  CheckOpen();
  if (fiEncryptionEngine == nullptr || aToWrite == 0) {
    WriteFileExactAt(aOffset, aToWrite, aBuffer);
  } else if (aOffset == 0) {
    if (!fiChecksum.empty()) fiUpdateTableChecksum(static_cast<PzbBlock>(aBuffer));
    fiEncryptionEngine->UpdateHeaderChecksum(aBuffer, aToWrite);
    WriteFileExactAt(aOffset, aToWrite, aBuffer);
  } else {
    std::unique_ptr<uint8_t[]> enciphered = std::make_unique<uint8_t[]>(aToWrite);
    fiEncryptionEngine->CodeBlockEx(aBuffer, enciphered.get(), aToWrite, static_cast<uint32_t>(aOffset / aToWrite),
                                    aCookie, fiChecksum);
    WriteFileExactAt(aOffset, aToWrite, enciphered.get());
  }
}

// Moves the position to the end, so that a following WriteFileExact appends, and refreshes the
// cached size on the way.
int64_t TzbBaseWin32File::PositionFileEOF() {
  CheckOpen();
  dfiPosition = SizeOf<EzbBaseWin32FileException>(fiName, Fd());
  dfiKnownSize.store(dfiPosition);
  return dfiPosition;
}

// Not abstract here, unlike the table-file class's: C++ cannot make objects
// of a class with an abstract operation.
int64_t TzbBaseWin32File::FileSize() {
  if (IsTemporary()) return MemoryFileSize();
  const int64_t size = SizeOf<EzbBaseWin32FileException>(fiName, Fd());
  dfiKnownSize.store(size);
  return size;
}

uint32_t TzbBaseWin32File::ReadFile(uint32_t aToRead, void* aBuffer) {
  CheckOpen();
  const uint32_t done = ReadAt<EzbBaseWin32FileException>(fiName, Fd(), dfiPosition, aToRead, aBuffer);
  // Advances by what was read, not by what was asked, so a short read leaves the position at the
  // end of the data.
  dfiPosition += done;
  return done;
}

void TzbBaseWin32File::ReadFileExact(uint32_t aToRead, void* aBuffer) {
  // The class name prevents a virtual call, which on a table file would end in the override that
  // refuses sequential reads.
  if (TzbBaseWin32File::ReadFile(aToRead, aBuffer) < aToRead)
    throw EzbBaseWin32FileException(zbErr::ReadFailure, kReadExactMsg, {fiName, aToRead});
}

uint32_t TzbBaseWin32File::ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) {
  CheckOpen();
  CheckSeek<EzbBaseWin32FileException>(fiName, aOffset);
  // The offset methods of this class move the shared position too: a following ReadFile goes on
  // where this read ended. Two threads therefore must not use them on one object at once.
  dfiPosition = aOffset;
  return TzbBaseWin32File::ReadFile(aToRead, aBuffer);
}

void TzbBaseWin32File::ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) {
  if (TzbBaseWin32File::ReadFileAt(aOffset, aToRead, aBuffer) < aToRead)
    throw EzbBaseWin32FileException(zbErr::ReadFailure, kReadExactMsg, {fiName, aToRead});
}

void TzbBaseWin32File::WriteFileExact(uint32_t aToWrite, const void* aBuffer) {
  CheckOpen();
  try {
    WriteAt<EzbBaseWin32FileException>(fiName, Fd(), dfiPosition, aToWrite, aBuffer);
  } catch (...) {
    NoteWriteEnd(-1);
    throw;
  }
  // Moves on only after success; a failed write leaves the position at its start for a retry.
  dfiPosition += aToWrite;
  NoteWriteEnd(dfiPosition);
}

void TzbBaseWin32File::WriteFileExactAt(int64_t aOffset, uint32_t aToWrite, const void* aBuffer) {
  CheckOpen();
  CheckSeek<EzbBaseWin32FileException>(fiName, aOffset);
  dfiPosition = aOffset;
  TzbBaseWin32File::WriteFileExact(aToWrite, aBuffer);
}

int64_t TzbBaseWin32File::CalcMaxFileSize() { return zbCalcMaxFileSize(fiName); }

// --- TzbOverlappedWin32File -------------------------------------------------

void TzbOverlappedWin32File::FlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) {
  DoFlushFile<EzbOverlappedWin32FileException>(aFailSafe, aReplicationLog);
}

// Table files have no current position, so this and the three sequential methods below refuse with
// EOPNOTSUPP. Callers must use the methods that take an offset.
int64_t TzbOverlappedWin32File::PositionFileEOF() {
  RaiseOSFileError<EzbOverlappedWin32FileException>(zbErr::WriteFailure, kEndOfFileMsg, fiName, EOPNOTSUPP);
}

uint32_t TzbOverlappedWin32File::ReadFile(uint32_t, void*) {
  RaiseOSFileError<EzbOverlappedWin32FileException>(zbErr::ReadFailure, kReadMsg, fiName, EOPNOTSUPP);
}

void TzbOverlappedWin32File::ReadFileExact(uint32_t, void*) {
  RaiseOSFileError<EzbOverlappedWin32FileException>(zbErr::ReadFailure, kReadMsg, fiName, EOPNOTSUPP);
}

void TzbOverlappedWin32File::WriteFileExact(uint32_t, const void*) {
  RaiseOSFileError<EzbOverlappedWin32FileException>(zbErr::WriteFailure, kWriteMsg, fiName, EOPNOTSUPP);
}

int64_t TzbOverlappedWin32File::FileSize() {
  if (IsTemporary()) return MemoryFileSize();
  const int64_t size = SizeOf<EzbOverlappedWin32FileException>(fiName, Fd());
  dfiKnownSize.store(size);
  return size;
}

// Leaves dfiPosition alone and changes no other member, so parallel reads do not disturb each
// other.
uint32_t TzbOverlappedWin32File::ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) {
  return ReadAt<EzbOverlappedWin32FileException>(fiName, Fd(), aOffset, aToRead, aBuffer);
}

void TzbOverlappedWin32File::ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) {
  // A read that runs past the end of the file counts as a failure here, though the bytes found are
  // already in aBuffer.
  if (TzbOverlappedWin32File::ReadFileAt(aOffset, aToRead, aBuffer) < aToRead)
    throw EzbOverlappedWin32FileException(zbErr::ReadFailure, kReadExactMsg, {fiName, aToRead});
}

void TzbOverlappedWin32File::WriteFileExactAt(int64_t aOffset, uint32_t aToWrite, const void* aBuffer) {
  try {
    WriteAt<EzbOverlappedWin32FileException>(fiName, Fd(), aOffset, aToWrite, aBuffer);
  } catch (...) {
    NoteWriteEnd(-1);
    throw;
  }
  // The cached size is the one member changed after a write, through an atomic exchange, so
  // parallel writers can finish in any order.
  NoteWriteEnd(aOffset + aToWrite);
}

#pragma once
// The operating-system block files behind TzbBaseFile.
//
// TzbBaseWin32File is the default file class (journals, a folder's
// transaction file, anything one thread uses at a time): it has a file
// position of its own for its sequential operations. TzbOverlappedWin32File
// is the table-file class: every read and write carries its offset, so
// several threads read blocks of one file at once. Both keep the blocks the
// cache hands in for writing in a pending list and write them at a flush,
// sorted, after growing the file once.
//
// States:
//   Closed --OpenFile--> Open --CloseFile--> Closed
//   Closed --OpenFile fails--> Failed-open (dfiOpenError set) --CloseFile--> Closed
// A memory-only file (zbfaTemporary) is "open" without a descriptor and never
// reaches the operating system.
//
// No lock of its own: the buffer manager serializes WriteBlock,
// PrepareFlushFile, FlushFile, RollbackUnwritten and CloseFile; ReadBlock and
// the positional operations of the table-file class may run in parallel.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"

// The unit offers its two classes to TzbBaseFile::Alloc when it starts. Every
// unit that includes this header holds a reference to it, so that the linker
// keeps the unit (and its start-up) out of the static library.
extern const int zbsrFileImplWin32Unit;
[[maybe_unused]] __attribute__((used)) static const int* const zbsrFileImplWin32UnitLink =
    &zbsrFileImplWin32Unit;

ZB_DECLARE_EXCEPTION(EzbBaseWin32FileException, EzbBaseFileException);
ZB_DECLARE_EXCEPTION(EzbOverlappedWin32FileException, EzbBaseWin32FileException);

class TzbBaseWin32File : public TzbBaseFile {
  ZB_CLASS(TzbBaseWin32File, TzbBaseFile)

 public:
  static constexpr intptr_t zbInvalidHandle = -1;

  TzbBaseWin32File();
  // Closes a descriptor still open: its share locks would otherwise outlive the object.
  ~TzbBaseWin32File() override;

  void CloseFile() override;
  bool FileIsOpen() override;
  void PrepareFlushFile() override;
  void FlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) override;
  void OpenFile(TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aWriteThru,
                bool aCreateFile) override;
  int64_t PositionFileEOF() override;
  int64_t FileSize() override;
  uint32_t ReadFile(uint32_t aToRead, void* aBuffer) override;
  void ReadFileExact(uint32_t aToRead, void* aBuffer) override;
  uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override;
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override;
  void WriteFileExact(uint32_t aToWrite, const void* aBuffer) override;
  void WriteFileExactAt(int64_t aOffset, uint32_t aToWrite, const void* aBuffer) override;
  int64_t CalcMaxFileSize() override;
  void ReadDecryptFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer,
                              std::vector<uint8_t>& aCookie) override;
  void WriteEncryptFileExactAt(int64_t aOffset, uint32_t aToWrite, void* aBuffer,
                               std::vector<uint8_t>& aCookie) override;
  void ReadBlock(TzbReadOnlyBlock& aBlock) override;
  void WriteBlock(TzbReadOnlyBlock& aBlock) override;
  void RollbackUnwritten() override;

  // Opens aName; returns the descriptor. Records the errno in dfiOpenError
  // and raises 9221 on failure. aFlags is kept for subclasses; none is used here.
  virtual intptr_t OpenFilePrim(const std::string& aName, TzbOpenMode aOpenMode,
                                TzbShareMode aShareMode, bool aWriteThru, bool aCreateFile,
                                uint32_t aFlags);

  // Descriptor; the object's own address for an open memory-only file.
  intptr_t dfiHandle = zbInvalidHandle;
  // The blocks waiting for the next flush; not owned.
  std::vector<TzbReadOnlyBlock*> dfiWriteRequest;
  // errno of the last failed open; 0 after a successful open or a close.
  uint32_t dfiOpenError = 0;

 protected:
  // The size of the disk file as this object last saw or made it, asked of
  // the system only when not known: a commit's flush needs it every time.
  int64_t KnownSize();
  // After a write that ended at aEnd (-1: a write failed, the size is not known).
  void NoteWriteEnd(int64_t aEnd) noexcept;
  // -1 while not known. Only this object changes the file's size while it
  // has it open; every size asked of the system refreshes it. A size read
  // while a flush grows the file may be stored late and be too small: the
  // next flush then only grows the file less than it is already (a no-op)
  // and sorts its writes by the smaller size.
  std::atomic<int64_t> dfiKnownSize{-1};
  // Raises 9221 (after a failed open) or 15360 unless the file is open.
  void CheckOpen();
  // The descriptor of a disk file; a memory-only file raises 15360 instead of
  // letting a fake descriptor reach the operating system.
  int Fd();
  // The flush of both classes; E is the exception class of the calling class.
  template <class E>
  void DoFlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog);

 private:
  // Where the sequential operations read and write next.
  int64_t dfiPosition = 0;
};

class TzbOverlappedWin32File : public TzbBaseWin32File {
  ZB_CLASS(TzbOverlappedWin32File, TzbBaseWin32File)

 public:
  void FlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) override;
  // The sequential operations are refused: a table file shares no position.
  int64_t PositionFileEOF() override;
  int64_t FileSize() override;
  uint32_t ReadFile(uint32_t aToRead, void* aBuffer) override;
  void ReadFileExact(uint32_t aToRead, void* aBuffer) override;
  uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override;
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override;
  void WriteFileExact(uint32_t aToWrite, const void* aBuffer) override;
  void WriteFileExactAt(int64_t aOffset, uint32_t aToWrite, const void* aBuffer) override;
};

// The flush order: new space (at or beyond aCurrentBlocks) first, then the
// existing data blocks, then blocks 1 and 2, the header block 0 last; by
// block number within each class.
int zbFlushClassOf(TzbBlockNumber aBlockNumber, uint64_t aCurrentBlocks) noexcept;
// The size in blocks a flush grows the file to, or 0 when it does not grow:
// aCurrentBlocks whole blocks on disk, aHighest the highest new block pending
// (block numbers below 3 do not count).
uint64_t zbGrownBlockCount(uint64_t aCurrentBlocks, uint32_t aHighestNew, int32_t aInitialSize,
                           int32_t aGrowSize) noexcept;

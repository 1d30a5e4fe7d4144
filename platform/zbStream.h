#pragma once
// The runtime's abstract byte stream and a small file stream.
//
// Sizes and positions are signed 32-bit numbers: no stream of the system
// holds 2 GiB or more. A stream has one owner at a time and takes no lock.

#include <cstdint>
#include <string>

#include "platform/zbRtl.h"

ZB_DECLARE_EXCEPTION(EStreamError, Exception);
ZB_DECLARE_EXCEPTION(EReadError, EStreamError);
ZB_DECLARE_EXCEPTION(EWriteError, EStreamError);
ZB_DECLARE_EXCEPTION(EFCreateError, EStreamError);
ZB_DECLARE_EXCEPTION(EFOpenError, EStreamError);

// Seek origins.
enum : int32_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  ~TStream() override;

  // Copies up to aCount bytes; returns how many moved (0 at the end).
  virtual int32_t Read(void* aBuffer, int32_t aCount) = 0;
  // Returns how many bytes were taken.
  virtual int32_t Write(const void* aBuffer, int32_t aCount) = 0;
  // aOrigin is one of the so... values; returns the new position.
  virtual int32_t Seek(int32_t aOffset, int32_t aOrigin) = 0;
  // The default keeps the size: a stream without a settable size ignores it.
  virtual void SetSize(int32_t aNewSize);

  int32_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int32_t aPosition) { Seek(aPosition, soFromBeginning); }
  // Found through Seek (current, end, back), so every stream answers it.
  int32_t Size();

  // Move exactly aCount bytes or raise EReadError / EWriteError.
  void ReadBuffer(void* aBuffer, int32_t aCount);
  void WriteBuffer(const void* aBuffer, int32_t aCount);
  // Copies aCount bytes from aSource's position; aCount <= 0 copies the
  // whole of aSource from its start. Returns the number copied.
  int32_t CopyFrom(TStream& aSource, int32_t aCount);
};

// Open modes: one access mode, optionally or-ed with a share mode; fmCreate
// alone creates or truncates.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,
  fmCreate = 0xFF00,
};

// A file as a stream. Share modes are open-file-description locks on the
// whole file, so they hold between processes and between streams of one
// process: a stream opened with fmShareDenyWrite takes a read lock; fmCreate
// and the write modes take a write lock, which fails while another stream
// holds any lock. Readers without a share mode take no lock.
class TFileStream : public TStream {
 public:
  // Raises EFCreateError (fmCreate) or EFOpenError when the file cannot be
  // opened or the lock is refused. fmCreate truncates only once the lock is held.
  TFileStream(const std::string& aFileName, uint16_t aMode);
  ~TFileStream() override;

  // -1 when the system call fails.
  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  // -1 when the system refuses the position; a position past 2 GiB raises
  // EStreamError, since it cannot be reported.
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;
  // Raises EStreamError when the system refuses the size.
  void SetSize(int32_t aNewSize) override;

  const std::string& FileName() const noexcept { return fFileName; }
  int Handle() const noexcept { return fHandle; }

 private:
  std::string fFileName;
  int fHandle = -1;
};

#include "platform/zbStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

TStream::~TStream() = default;

void TStream::SetSize(int32_t) {}

int32_t TStream::Size() {
  const int32_t pos = Seek(0, soFromCurrent);
  const int32_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* aBuffer, int32_t aCount) {
  if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* aBuffer, int32_t aCount) {
  if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EWriteError("Stream write error");
}

int32_t TStream::CopyFrom(TStream& aSource, int32_t aCount) {
  if (aCount <= 0) {
    aSource.SetPosition(0);
    aCount = aSource.Size();
  }
  std::vector<char> chunk(static_cast<size_t>(std::clamp<int32_t>(aCount, 1, 64 * 1024)));
  const auto chunkSize = static_cast<int32_t>(chunk.size());
  int32_t left = aCount;
  while (left > 0) {
    const int32_t n = std::min(left, chunkSize);
    aSource.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return aCount;
}

// ---------------------------------------------------------------------------

namespace {

std::string OSErrorText() { return zbSysErrorMessage(zbGetLastOSError()); }

// Whole-file lock of the open file description: held until the descriptor closes.
bool LockWholeFile(int aHandle, short aType) {
  struct flock lock {};
  lock.l_type = aType;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(aHandle, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

TFileStream::TFileStream(const std::string& aFileName, uint16_t aMode) : fFileName(aFileName) {
  const bool create = aMode == fmCreate;
  int flags = O_CLOEXEC;
  short lockType = -1;
  if (create) {
    // No O_TRUNC: the file is cut only once our lock shows nobody else has it open.
    flags |= O_RDWR | O_CREAT;
    lockType = F_WRLCK;
  } else {
    switch (aMode & 0x0003) {
      case fmOpenWrite: flags |= O_WRONLY; lockType = F_WRLCK; break;
      case fmOpenReadWrite: flags |= O_RDWR; lockType = F_WRLCK; break;
      default: flags |= O_RDONLY; if (aMode & fmShareDenyWrite) lockType = F_RDLCK; break;
    }
  }
  auto fail = [&](int aError) {
    if (fHandle >= 0) ::close(fHandle);
    fHandle = -1;
    const std::string text = zbSysErrorMessage(static_cast<uint32_t>(aError));
    if (create) throw EFCreateError("Cannot create file \"" + aFileName + "\". " + text);
    throw EFOpenError("Cannot open file \"" + aFileName + "\". " + text);
  };
  fHandle = ::open(aFileName.c_str(), flags, 0666);
  if (fHandle < 0) fail(errno);
  if (lockType != -1 && !LockWholeFile(fHandle, lockType)) fail(errno);
  if (create && ::ftruncate(fHandle, 0) != 0) fail(errno);
}

TFileStream::~TFileStream() {
  if (fHandle >= 0) ::close(fHandle);
}

int32_t TFileStream::Read(void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return 0;
  auto* p = static_cast<char*>(aBuffer);
  int32_t done = 0;
  while (done < aCount) {
    const ssize_t n = ::read(fHandle, p + done, static_cast<size_t>(aCount - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return 0;
  auto* p = static_cast<const char*>(aBuffer);
  int32_t done = 0;
  while (done < aCount) {
    const ssize_t n = ::write(fHandle, p + done, static_cast<size_t>(aCount - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Seek(int32_t aOffset, int32_t aOrigin) {
  int whence;
  switch (aOrigin) {
    case soFromBeginning: whence = SEEK_SET; break;
    case soFromCurrent: whence = SEEK_CUR; break;
    case soFromEnd: whence = SEEK_END; break;
    default: return -1;
  }
  const off_t pos = ::lseek(fHandle, aOffset, whence);
  if (pos < 0) return -1;
  if (pos > INT32_MAX) throw EStreamError("File position beyond 2 GiB: " + fFileName);
  return static_cast<int32_t>(pos);
}

void TFileStream::SetSize(int32_t aNewSize) {
  if (aNewSize < 0 || ::ftruncate(fHandle, aNewSize) != 0) {
    if (aNewSize < 0) errno = EINVAL;
    throw EStreamError("Cannot set the size of \"" + fFileName + "\". " + OSErrorText());
  }
  Seek(aNewSize, soFromBeginning);
}

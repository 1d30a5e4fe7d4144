#pragma once
// Memory-backed streams: the growable stream in which requests, replies,
// dictionaries and settings are built, a stream over a caller's block, and
// streams over an owned 8-bit string or byte array.
//
// Sizes and positions are signed 32-bit: no stream here holds 2 GiB or more.
// A stream has one owner at a time and takes no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbStream.h"

// Common base of the two block streams. A Seek may leave the position before
// 0 or beyond the size; reading there returns nothing.
class TzbCustomMemoryStream : public TStream {
 public:
  int32_t Read(void* aBuffer, int32_t aCount) override;
  // No clamping; an origin other than 0, 1, 2 leaves the position.
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;

  // Writes all bytes with WriteBuffer (EWriteError when fewer move).
  void SaveToStream(TStream& aStream);
  // Creates or truncates the file.
  void SaveToFile(const std::string& aFileName);

  // Byte 0 of the data; valid until the stream next grows. Nil when empty
  // and nothing is held.
  void* Memory() const noexcept { return cmsMemory; }
  TzbCustomMemoryStream& TheStream() noexcept { return *this; }

 protected:
  void SetPointer(void* aMemory, int32_t aSize) noexcept {
    cmsMemory = static_cast<uint8_t*>(aMemory);
    cmsSize = aSize;
  }

  uint8_t* cmsMemory = nullptr;
  int32_t cmsSize = 0;
  int32_t cmsPosition = 0;
};

// The growable stream. A stream whose capacity stays within
// zbMemoryStreamHeapLimit lives in a block of the process heap, so that the
// requests and replies of a busy server map nothing; one that grows past it
// moves once into mapped address space, reserved ahead (PROT_NONE) and
// committed in 4 KB pages as writes need it. A full reservation is extended
// in place when the addresses after it are free, so growing there rarely
// copies. Capacity is counted alike in both: Commited() is the committed
// pages, Reserved() the reservation the stream holds or, on the heap, the
// one it will map first. Shrinking keeps the capacity; only Clear
// (capacity 0) returns it. Bytes that become part of the stream without
// being written (a write past the end, SetSize growing) read as zero.
// Bytes past the size are not the caller's (a move copies only the size,
// regrowth zeroes them): sanitizer builds poison them, so a read past the
// end is caught.
//
// Invariants: cmsMemory is nil exactly when msReserved is 0;
// cmsSize <= msCommited <= msReserved; msCommited is a multiple of 4096;
// on the heap msCommited <= msHeapBlock <= zbMemoryStreamHeapLimit.
inline constexpr int32_t zbMemoryStreamHeapLimit = 65536;

class TzbMemoryStream : public TzbCustomMemoryStream {
 public:
  // aInitial: -1 reserves 64 KB at first, below 65,536 (0 and other negatives
  // included) 512 KB, else aInitial rounded up to 64 KB. Nothing is reserved
  // before the first growth.
  explicit TzbMemoryStream(int32_t aInitial = -1);
  ~TzbMemoryStream() override;

  int32_t Write(const void* aBuffer, int32_t aCount) override;
  // A position beyond the new size moves to the new end. A negative size
  // raises ERangeError.
  void SetSize(int32_t aNewSize) override;

  // Releases all memory; size and position become 0.
  void Clear();
  // Commits at least aValue bytes (never less than is committed); 0 releases
  // everything, and the size becomes 0 with it.
  void SetCapacity(int32_t aValue);

  // Reads the whole of aStream from its start (EReadError when it delivers
  // less than its size). The own position stays, as SetSize leaves it.
  void LoadFromStream(TStream& aStream);
  // Opens the file for reading while denying writes to others.
  void LoadFromFile(const std::string& aFileName);

  int32_t ReserveInitial() const noexcept { return msReserveInitial; }
  int32_t Reserved() const noexcept { return msReserved; }
  int32_t Commited() const noexcept { return msCommited; }
  // Base of every reservation once the first was extended in place; nil
  // while there is one reservation (or none).
  const std::vector<void*>* ReservedBases() const noexcept { return msReservedBases.get(); }
  // Whether the memory is a heap block rather than mapped address space.
  bool OnHeap() const noexcept { return msHeapBlock != 0; }

  // The address-space calls (map, protect, unmap) all memory streams of the
  // process have made so far; a request path that builds only small
  // streams leaves it as it is.
  static uint64_t MappingCalls() noexcept;

 protected:
  // Rounds aNewCapacity up to whole pages and returns the (possibly moved)
  // memory; aNewCapacity receives what is committed afterwards. A refused
  // heap block, reservation or commit raises the last OS error (action: the
  // class name);
  // growth past the 32-bit range raises EOutOfMemory, the stream unchanged.
  // In sanitizer builds the pages it commits come back poisoned past the
  // size, and what it releases is unpoisoned first.
  virtual void* Realloc(int32_t& aNewCapacity);

 private:
  void ReleaseAll() noexcept;
  // Zeroes [aFrom, aTo) where earlier contents may linger.
  void ZeroStale(int32_t aFrom, int32_t aTo) noexcept;
  void NoteSize() noexcept {
    if (cmsSize > msHighWater) msHighWater = cmsSize;
  }
  void* ReallocOnHeap(int32_t aNewCapacity);

  int32_t msReserveInitial;
  int32_t msReserved = 0;
  std::unique_ptr<std::vector<void*>> msReservedBases;
  int32_t msCommited = 0;
  // Bytes from cmsMemory on that may hold earlier contents; beyond it the
  // committed pages are still as fresh (zero) as the system gave them.
  int32_t msHighWater = 0;
  // Bytes of the heap block that holds the memory; 0 when it is mapped (or
  // there is none).
  int32_t msHeapBlock = 0;
};

// A stream over a block the caller owns: never freed, grown or shrunk.
// Writes are cut at the end of the block.
class TzbStaticMemoryStream : public TzbCustomMemoryStream {
 public:
  TzbStaticMemoryStream(void* aMemory, int32_t aSize) { SetPointer(aMemory, aSize); }

  int32_t Write(const void* aBuffer, int32_t aCount) override;
};

// A stream over an 8-bit string it owns. Seek clamps the position to
// [0, length]; origin 2 counts back from the end (length - aOffset).
class TzbAnsiStringStream : public TStream {
 public:
  explicit TzbAnsiStringStream(std::string aString = {}) : assDataString(std::move(aString)) {}

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;
  void SetSize(int32_t aNewSize) override;

  std::string ReadString(int32_t aCount);
  void WriteString(const std::string& aString);
  const std::string& DataString() const noexcept { return assDataString; }

 private:
  std::string assDataString;
  int32_t assPosition = 0;
};

// A stream over a byte array it owns; behaves as TzbAnsiStringStream.
class TzbBytesStream : public TStream {
 public:
  TzbBytesStream() = default;
  explicit TzbBytesStream(std::vector<uint8_t> aBytes) : bsBytes(std::move(aBytes)) {}
  // A copy of aDataLen bytes; empty when aDataLen <= 0.
  TzbBytesStream(const void* aData, int32_t aDataLen);

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;
  void SetSize(int32_t aNewSize) override;

  std::vector<uint8_t> ReadBytes(int32_t aCount);
  void WriteBytes(const std::vector<uint8_t>& aBytes);
  const std::vector<uint8_t>& Bytes() const noexcept { return bsBytes; }

 private:
  std::vector<uint8_t> bsBytes;
  int32_t bsPosition = 0;
};

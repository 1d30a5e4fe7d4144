/*
 * Implements streams over memory, strings and byte vectors, with 32-bit positions and sizes.
 * TzbMemoryStream grows through SetCapacity, which calls Realloc: small contents sit in a heap
 * block, larger ones in reserved address space that is committed as needed. Growth first tries to
 * keep the address and copies only when it must. msCommited, msReserved, msHeapBlock and
 * msHighWater describe the current block and have to change together. The string and byte streams
 * share the templates below and keep their position inside the data.
 */
#include "foundation/zbllStreams.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/zbllException.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Capacities are rounded up to this, because access rights can only be changed for whole pages.
constexpr int64_t kPageSize = 4096;
constexpr int32_t kReserveGranularity = 65536;
constexpr int32_t kDefaultReserve = 65536;
constexpr int32_t kLargeReserve = 524288;

// Seeking past the 32-bit range stops at its edge instead of wrapping to the other sign.
int32_t Saturate(int64_t aValue) noexcept {
  return static_cast<int32_t>(std::clamp<int64_t>(aValue, INT32_MIN, INT32_MAX));
}

// Every call below counts, refused ones too: what MappingCalls reports.
std::atomic<uint64_t> gMappingCalls{0};

void* Map(void* aAddress, size_t aSize, int aFlags) noexcept {
  gMappingCalls.fetch_add(1, std::memory_order_relaxed);
  return mmap(aAddress, aSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | aFlags, -1, 0);
}

void Unmap(void* aAddress, size_t aSize) noexcept {
  gMappingCalls.fetch_add(1, std::memory_order_relaxed);
  munmap(aAddress, aSize);
}

// Address space without access and without swap accounting: commit is a
// separate step, as on the systems the format was designed on.
void* ReserveAnywhere(size_t aSize) noexcept {
  void* p = Map(nullptr, aSize, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The address must lie on a page boundary. It does, since callers pass a mapping's start or that
// plus msCommited, a multiple of kPageSize.
bool Commit(void* aAddress, size_t aSize) noexcept {
  gMappingCalls.fetch_add(1, std::memory_order_relaxed);
  return mprotect(aAddress, aSize, PROT_READ | PROT_WRITE) == 0;
}

// Sanitizer builds mark the committed bytes past a stream's size as poisoned,
// so that a read past its end is caught like one past a heap block.
void Poison([[maybe_unused]] const void* aAddress, [[maybe_unused]] int64_t aSize) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  if (aSize > 0) ASAN_POISON_MEMORY_REGION(aAddress, static_cast<size_t>(aSize));
#endif
}

void Unpoison([[maybe_unused]] const void* aAddress, [[maybe_unused]] int64_t aSize) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  if (aSize > 0) ASAN_UNPOISON_MEMORY_REGION(aAddress, static_cast<size_t>(aSize));
#endif
}

void Release(void* aAddress, size_t aSize) noexcept {
  const int savedErrno = errno;  // keep the error being reported
  Unmap(aAddress, aSize);
  errno = savedErrno;
}

// Position arithmetic of the string and byte-array streams: the result is
// clamped to [0, aLength].
int32_t ClampedSeek(int32_t aPosition, int64_t aLength, int32_t aOffset, int32_t aOrigin) noexcept {
  int64_t p = aPosition;
  switch (aOrigin) {
    case soFromBeginning: p = aOffset; break;
    case soFromCurrent: p = int64_t{aPosition} + aOffset; break;
    // A positive offset counts back from the end: length 10 and offset 3 give position 7.
    // TzbCustomMemoryStream::Seek adds the offset instead and needs -3 for the same place.
    case soFromEnd: p = aLength - aOffset; break;
    default: break;
  }
  return Saturate(std::clamp<int64_t>(p, 0, aLength));
}

template <class C>
int32_t ReadFrom(const C& aData, int32_t& aPosition, void* aBuffer, int32_t aCount) {
  // A negative count, or a position at the end, gives zero or less and reads nothing. Near the end
  // the read is short.
  const int64_t n = std::min<int64_t>(aCount, static_cast<int64_t>(aData.size()) - aPosition);
  if (n <= 0) return 0;
  std::memcpy(aBuffer, aData.data() + aPosition, static_cast<size_t>(n));
  aPosition += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

template <class C>
int32_t WriteTo(C& aData, int32_t& aPosition, const void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return 0;
  // Computed in 64 bits so that the sum cannot overflow before the check. With 10 bytes of data,
  // writing 5 at position 8 gives 13 and the container grows to 13. A write that ends inside the
  // data overwrites it and keeps the length.
  const int64_t end = int64_t{aPosition} + aCount;
  if (end > INT32_MAX) zbRaiseOutOfMemory();
  if (end > static_cast<int64_t>(aData.size())) aData.resize(static_cast<size_t>(end));
  std::memcpy(aData.data() + aPosition, aBuffer, static_cast<size_t>(aCount));
  aPosition = static_cast<int32_t>(end);
  return aCount;
}

template <class C>
void Resize(C& aData, int32_t& aPosition, int32_t aNewSize) {
  if (aNewSize < 0) throw ERangeError("Negative stream size");
  aData.resize(static_cast<size_t>(aNewSize));
  // Keeps the position within the data, which ReadFrom and WriteTo rely on when they add it to the
  // data pointer.
  if (aPosition > aNewSize) aPosition = aNewSize;
}

}  // namespace

// --- TzbCustomMemoryStream -----------------------------------------------

int32_t TzbCustomMemoryStream::Read(void* aBuffer, int32_t aCount) {
  // Seek does not clamp to the contents, so the position may be negative or past the end. Both
  // read as nothing.
  if (cmsPosition < 0 || aCount < 0 || cmsPosition >= cmsSize) return 0;
  const int32_t n = std::min(aCount, cmsSize - cmsPosition);
  std::memcpy(aBuffer, cmsMemory + cmsPosition, static_cast<size_t>(n));
  cmsPosition += n;
  return n;
}

// The position may go beyond the size without changing it. In TzbMemoryStream a later Write closes
// the gap.
int32_t TzbCustomMemoryStream::Seek(int32_t aOffset, int32_t aOrigin) {
  switch (aOrigin) {
    case soFromBeginning: cmsPosition = aOffset; break;
    case soFromCurrent: cmsPosition = Saturate(int64_t{cmsPosition} + aOffset); break;
    case soFromEnd: cmsPosition = Saturate(int64_t{cmsSize} + aOffset); break;
    default: break;
  }
  return cmsPosition;
}

// Writes the whole contents from the first byte, whatever the position is, and leaves the position
// alone.
void TzbCustomMemoryStream::SaveToStream(TStream& aStream) {
  if (cmsSize != 0) aStream.WriteBuffer(cmsMemory, cmsSize);
}

void TzbCustomMemoryStream::SaveToFile(const std::string& aFileName) {
  TFileStream file(aFileName, fmCreate);
  SaveToStream(file);
}

// --- TzbMemoryStream -----------------------------------------------------

TzbMemoryStream::TzbMemoryStream(int32_t aInitial) {
  // Only notes how much to reserve; no memory is taken yet. -1 gives 65536, anything else below
  // 65536 gives 524288, and larger values are rounded up, so 100000 becomes 131072.
  if (aInitial == -1) {
    msReserveInitial = kDefaultReserve;
  } else if (aInitial < kReserveGranularity) {
    msReserveInitial = kLargeReserve;
  } else {
    // The largest multiple of 64 KB in range stands for anything above it.
    const int64_t rounded =
        (int64_t{aInitial} + kReserveGranularity - 1) / kReserveGranularity * kReserveGranularity;
    msReserveInitial = static_cast<int32_t>(
        std::min<int64_t>(rounded, INT32_MAX / kReserveGranularity * kReserveGranularity));
  }
}

TzbMemoryStream::~TzbMemoryStream() { Clear(); }

// The counter is shared by all streams of the process, so it tells nothing about a single one.
uint64_t TzbMemoryStream::MappingCalls() noexcept { return gMappingCalls.load(std::memory_order_relaxed); }

void TzbMemoryStream::Clear() {
  SetCapacity(0);
  cmsSize = 0;
  cmsPosition = 0;
}

void TzbMemoryStream::SetCapacity(int32_t aValue) {
  // Realloc changes its argument to the capacity really provided, so 5000 can come back as 8192.
  // msCommited is set only afterwards, because Realloc and ReleaseAll still need the old value,
  // and an exception leaves it matching the old block.
  void* memory = Realloc(aValue);
  SetPointer(memory, memory ? cmsSize : 0);
  msCommited = aValue;
}

void TzbMemoryStream::SetSize(int32_t aNewSize) {
  if (aNewSize < 0) throw ERangeError("Negative stream size");
  const int32_t oldPosition = cmsPosition;
  if (msCommited < aNewSize) SetCapacity(aNewSize);
  // Only one direction has an effect: the count is negative when shrinking here, and negative when
  // growing in the Poison call below. The bytes must be unpoisoned before ZeroStale touches them.
  Unpoison(cmsMemory + cmsSize, int64_t{aNewSize} - cmsSize);
  // Growing must not bring back old contents. With msHighWater at 100, going from size 10 to 50
  // clears bytes 10 to 49.
  ZeroStale(cmsSize, aNewSize);
  Poison(cmsMemory + aNewSize, int64_t{cmsSize} - aNewSize);
  cmsSize = aNewSize;
  NoteSize();
  if (oldPosition > aNewSize) cmsPosition = aNewSize;
}

// Extends the stream when the end passes the current size, even for a count of 0 with the position
// past the end. The buffer must not lie inside this stream, as growing may free the block it
// points into.
int32_t TzbMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (cmsPosition < 0 || aCount < 0) return 0;
  const int64_t end = int64_t{cmsPosition} + aCount;
  if (end <= 0) return 0;
  if (end > INT32_MAX) zbRaiseOutOfMemory();
  const auto newEnd = static_cast<int32_t>(end);
  if (newEnd > cmsSize) {
    if (newEnd > msCommited) SetCapacity(newEnd);
    Unpoison(cmsMemory + cmsSize, newEnd - cmsSize);
    // Clears only the gap a Seek past the end left, because the copy below fills the rest. With
    // size 10 and position 20, writing 5 bytes clears up to byte 19 and makes the size 25.
    ZeroStale(cmsSize, cmsPosition);
    cmsSize = newEnd;
    NoteSize();
  }
  if (aCount > 0) std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<size_t>(aCount));
  cmsPosition = newEnd;
  return aCount;
}

// Takes the whole source from its start and replaces the contents. The size is set before the
// read, so a read that fails leaves the new size in place. The stream's own position is kept
// unless it lies past the new end.
void TzbMemoryStream::LoadFromStream(TStream& aStream) {
  aStream.SetPosition(0);
  const int32_t n = aStream.Size();
  if (n < 0) throw EReadError("Stream read error");
  SetSize(n);
  if (n != 0) aStream.ReadBuffer(cmsMemory, n);
}

void TzbMemoryStream::LoadFromFile(const std::string& aFileName) {
  TFileStream file(aFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TzbMemoryStream::ZeroStale(int32_t aFrom, int32_t aTo) noexcept {
  // Bytes from msHighWater on are still zero from the fresh mapping, and clearing them would only
  // touch pages for nothing. From 10 to 5000 with a mark of 100, just bytes 10 to 99 are cleared.
  const int32_t to = std::min(aTo, msHighWater);
  if (aFrom < to) std::memset(cmsMemory + aFrom, 0, static_cast<size_t>(to - aFrom));
}

// Leaves cmsMemory, cmsSize and msCommited as they are, so the caller must set the pointer and
// capacity anew. The heap case is tested first, because msReserved is also set for a heap block,
// where nothing is mapped.
void TzbMemoryStream::ReleaseAll() noexcept {
  // The reservations lie back to back, so one unmap releases them all. The
  // next mapping at these addresses must not inherit the poisoned tail, nor
  // the next heap block here.
  if (msHeapBlock != 0) {
    Unpoison(cmsMemory, msHeapBlock);
    std::free(cmsMemory);
  } else if (cmsMemory) {
    Unpoison(cmsMemory, msCommited);
    Unmap(cmsMemory, static_cast<size_t>(msReserved));
  }
  msReservedBases.reset();
  msReserved = 0;
  msHighWater = 0;
  msHeapBlock = 0;
}

void* TzbMemoryStream::ReallocOnHeap(int32_t aNewCapacity) {
  // Doubling may have left room, so the block can already be larger than msCommited.
  if (aNewCapacity <= msHeapBlock) return cmsMemory;
  // Doubling keeps a stream written piece by piece from copying at every
  // page.
  const int32_t block = std::max(aNewCapacity, std::min(msHeapBlock * 2, zbMemoryStreamHeapLimit));
  auto* memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block)));
  if (!memory) {
    // The C standard does not require malloc to set errno, and the raise below reports that value.
    errno = ENOMEM;
    zbRaiseLastOSError(ClassName(), 0);
  }
  if (cmsMemory) {
    // Only the contents are opened for the copy; the rest follows just before the block is freed.
    Unpoison(cmsMemory, cmsSize);
    std::memcpy(memory, cmsMemory, static_cast<size_t>(cmsSize));
    Unpoison(cmsMemory, msHeapBlock);
    std::free(cmsMemory);
  } else {
    // Nothing is reserved yet. This is the size Realloc starts from when the contents outgrow the
    // heap.
    msReserved = msReserveInitial;
  }
  Poison(memory + cmsSize, block - cmsSize);
  msHeapBlock = block;
  // A heap block holds whatever it held before.
  msHighWater = block;
  return memory;
}

// Tries the cheapest way first: keep the block, use the heap, commit more of the reservation,
// extend it in place, and last move to a new one. Zero or less releases everything.
void* TzbMemoryStream::Realloc(int32_t& aNewCapacity) {
  if (aNewCapacity <= 0) {
    ReleaseAll();
    aNewCapacity = 0;
    return nullptr;
  }
  // Worked out in 64 bits, since rounding a value close to INT32_MAX up to a page can pass the
  // 32-bit range.
  const int64_t capacity = (int64_t{aNewCapacity} + kPageSize - 1) / kPageSize * kPageSize;
  if (capacity > INT32_MAX) zbRaiseOutOfMemory();
  aNewCapacity = static_cast<int32_t>(capacity);
  if (aNewCapacity <= msCommited) {
    // Committed memory is never given back short of releasing it all.
    aNewCapacity = msCommited;
    return cmsMemory;
  }

  // A stream that has moved to a mapping stays there until it is released, even for sizes the heap
  // would take.
  const bool mapped = cmsMemory && msHeapBlock == 0;
  if (!mapped && aNewCapacity <= zbMemoryStreamHeapLimit) return ReallocOnHeap(aNewCapacity);

  if (mapped && aNewCapacity <= msReserved) {
    // Commits only the pages added since the last growth, and the contents keep their address.
    if (!Commit(cmsMemory + msCommited, static_cast<size_t>(aNewCapacity - msCommited)))
      zbRaiseLastOSError(ClassName(), 0);
    Poison(cmsMemory + msCommited, aNewCapacity - msCommited);
    return cmsMemory;
  }

  // A heap block moves into the reservation it stands for, doubled as far
  // as needed.
  int64_t reserve = msReserved != 0 ? msReserved : msReserveInitial;
  // A capacity of 200704 turns a reservation of 65536 into 262144. Doubling 1073741824 would pass
  // INT32_MAX, so that raises instead.
  while (reserve < aNewCapacity) {
    reserve *= 2;
    if (reserve > INT32_MAX) zbRaiseOutOfMemory();
  }
  const auto newReserved = static_cast<int32_t>(reserve);

  if (mapped) {
    uint8_t* end = cmsMemory + msReserved;
    const auto missing = static_cast<size_t>(newReserved - msReserved);
    // Asks for the addresses right behind the reservation, so that nothing has to be copied. The
    // flag makes the call fail when something is already mapped there, instead of replacing it.
    void* p = Map(end, missing, MAP_FIXED_NOREPLACE);
    if (p == end) {
      if (!Commit(cmsMemory + msCommited, static_cast<size_t>(aNewCapacity - msCommited))) {
        Release(p, missing);
        zbRaiseLastOSError(ClassName(), 0);
      }
      Poison(cmsMemory + msCommited, aNewCapacity - msCommited);
      // The list is made at the first extension and then begins with the original base.
      if (!msReservedBases) msReservedBases = std::make_unique<std::vector<void*>>(1, cmsMemory);
      msReservedBases->push_back(p);
      msReserved = newReserved;
      return cmsMemory;
    }
    // Kernels without MAP_FIXED_NOREPLACE take the address as a mere hint.
    if (p != MAP_FAILED) Unmap(p, missing);
  }

  // The old block is let go only after the new one is reserved, committed and filled, so a failure
  // up to then leaves the contents untouched.
  void* memory = ReserveAnywhere(static_cast<size_t>(newReserved));
  if (!memory) zbRaiseLastOSError(ClassName(), 0);
  if (!Commit(memory, static_cast<size_t>(aNewCapacity))) {
    Release(memory, static_cast<size_t>(newReserved));
    zbRaiseLastOSError(ClassName(), 0);
  }
  int32_t highWater = 0;
  if (cmsMemory) {
    Unpoison(cmsMemory, cmsSize);
    std::memcpy(memory, cmsMemory, static_cast<size_t>(cmsSize));
    // The copied bytes are the only ones written in the new mapping; all after them are still
    // zero.
    highWater = cmsSize;
    ReleaseAll();
  }
  Poison(static_cast<uint8_t*>(memory) + highWater, aNewCapacity - highWater);
  // Must follow ReleaseAll, which resets these fields to 0.
  msReserved = newReserved;
  msHighWater = highWater;
  return memory;
}

// --- TzbStaticMemoryStream -----------------------------------------------

int32_t TzbStaticMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (cmsPosition < 0 || aCount < 0 || int64_t{cmsPosition} + aCount <= 0) return 0;
  // At or past the end of the block nothing fits; the position stays.
  if (cmsPosition >= cmsSize) return 0;
  // The block never grows, so a write may be cut short: 5 bytes at position 8 of a 10-byte block
  // store 2 and return 2. Callers have to look at the result.
  const int32_t n = std::min(aCount, cmsSize - cmsPosition);
  std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<size_t>(n));
  cmsPosition += n;
  return n;
}

// --- TzbAnsiStringStream -------------------------------------------------

int32_t TzbAnsiStringStream::Read(void* aBuffer, int32_t aCount) {
  return ReadFrom(assDataString, assPosition, aBuffer, aCount);
}

int32_t TzbAnsiStringStream::Write(const void* aBuffer, int32_t aCount) {
  return WriteTo(assDataString, assPosition, aBuffer, aCount);
}

int32_t TzbAnsiStringStream::Seek(int32_t aOffset, int32_t aOrigin) {
  assPosition =
      ClampedSeek(assPosition, static_cast<int64_t>(assDataString.size()), aOffset, aOrigin);
  return assPosition;
}

void TzbAnsiStringStream::SetSize(int32_t aNewSize) {
  Resize(assDataString, assPosition, aNewSize);
}

std::string TzbAnsiStringStream::ReadString(int32_t aCount) {
  // Returns what is left when fewer bytes remain than asked for, and an empty string at the end or
  // for a negative count.
  const int64_t n =
      std::min<int64_t>(aCount, static_cast<int64_t>(assDataString.size()) - assPosition);
  if (n <= 0) return {};
  std::string result = assDataString.substr(static_cast<size_t>(assPosition), static_cast<size_t>(n));
  assPosition += static_cast<int32_t>(n);
  return result;
}

void TzbAnsiStringStream::WriteString(const std::string& aString) {
  // Checked before the cast, which could otherwise turn a long string's length into a wrong or
  // negative count.
  if (aString.size() > INT32_MAX) zbRaiseOutOfMemory();
  Write(aString.data(), static_cast<int32_t>(aString.size()));
}

// --- TzbBytesStream ------------------------------------------------------

TzbBytesStream::TzbBytesStream(const void* aData, int32_t aDataLen) {
  // Copies the data, so the caller keeps its buffer. With a length of zero or less the pointer is
  // not used and the stream starts empty.
  if (aDataLen > 0) {
    const auto* p = static_cast<const uint8_t*>(aData);
    bsBytes.assign(p, p + aDataLen);
  }
}

int32_t TzbBytesStream::Read(void* aBuffer, int32_t aCount) {
  return ReadFrom(bsBytes, bsPosition, aBuffer, aCount);
}

int32_t TzbBytesStream::Write(const void* aBuffer, int32_t aCount) {
  return WriteTo(bsBytes, bsPosition, aBuffer, aCount);
}

int32_t TzbBytesStream::Seek(int32_t aOffset, int32_t aOrigin) {
  bsPosition = ClampedSeek(bsPosition, static_cast<int64_t>(bsBytes.size()), aOffset, aOrigin);
  return bsPosition;
}

void TzbBytesStream::SetSize(int32_t aNewSize) { Resize(bsBytes, bsPosition, aNewSize); }

std::vector<uint8_t> TzbBytesStream::ReadBytes(int32_t aCount) {
  // Follows the rule of ReadFrom: at most the remaining bytes, and the position moves by the
  // number returned.
  const int64_t n = std::min<int64_t>(aCount, static_cast<int64_t>(bsBytes.size()) - bsPosition);
  if (n <= 0) return {};
  std::vector<uint8_t> result(bsBytes.begin() + bsPosition, bsBytes.begin() + bsPosition + n);
  bsPosition += static_cast<int32_t>(n);
  return result;
}

void TzbBytesStream::WriteBytes(const std::vector<uint8_t>& aBytes) {
  if (aBytes.empty()) return;
  if (aBytes.size() > INT32_MAX) zbRaiseOutOfMemory();
  Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
}

#include "storage/zbseTemporaryStorageChunked.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"

struct TzbChunkInfo {
  TzbBlockSizeAll ciBlockSize;
  uint16_t ciUsedCount;
  // Slot offsets in 4 KB units; the entries from ciUsedCount to slots - 1 are
  // free, the one at ciUsedCount is handed out next.
  uint16_t ciFreeSlots[1024];
  // Bit i set while the slot starting at 4 KB unit i is held.
  uint32_t ciBitmap[1024 / 32];
  TzbChunkIndex ciPrev;
  TzbChunkIndex ciNext;
};

namespace {
constexpr int32_t kInfosPerBlock = 29;
}  // namespace

struct TzbChunkInfoBlock {
  int32_t cibUsedCount;
  TzbChunkInfo cibChunkInfos[kInfosPerBlock];
};
static_assert(sizeof(TzbChunkInfoBlock) <= 65536, "one info block is one 64 KB pool block");

namespace {

constexpr int64_t kChunkBytes = 4194304;
constexpr uint32_t kUnitShift = 12;  // a block number counts 4 KB units
// Chunk numbers above this would not fit in a 32-bit block number.
constexpr int32_t kMaxChunks = 1 << 22;
constexpr uint16_t kSlotUnits[zbBlockSizeClassCount] = {1, 2, 4, 8, 16, 1024};
constexpr const char* kAction = "Temporary Storage Manager";

constexpr uint16_t SlotsPerChunk(TzbBlockSizeAll aBlockSize) noexcept {
  return static_cast<uint16_t>(1024 / kSlotUnits[aBlockSize]);
}

bool IsSizeClass(TzbBlockSizeAll aBlockSize) noexcept { return aBlockSize <= zbbs4M; }

TzbPoolHandle InfoPool() noexcept { return zbAllocatorEntryTable.CommittedBlockPools[zbbs64k]; }

[[noreturn]] void RaiseOSError(uint32_t aOSError) {
  zbSetLastOSError(aOSError);
  throw EzbBaseException::CreateOSError<EzbChunkedTempStorageException>(0, kAction);
}

// The file layer names its own call; callers of the store see the store's action.
template <class TCall>
auto OSCall(TCall&& aCall) -> decltype(aCall()) {
  try {
    return aCall();
  } catch (const EOSError& e) {
    RaiseOSError(e.ErrorCode);
  }
}

[[noreturn]] void AssertionFailure(int aLine) { zbAssertionFailure("zbseTemporaryStorageChunked", aLine); }

std::string KByte(int64_t aBytes) { return zbFormatCount(aBytes / 1024) + " kbyte"; }

}  // namespace

TzbChunkedTempStorage::TzbChunkedTempStorage(const std::string& aDir, int64_t aLimit)
    : tsMaxChunks(aLimit > 0 ? static_cast<TzbChunkIndex>(std::min<int64_t>(aLimit / kChunkBytes, kMaxChunks))
                             : kMaxChunks) {
  tsFile = OSCall([&] { return zbOpenUnnamedTempFile(aDir); });
  // Holes are punched wherever the file system takes them; elsewhere the
  // call is a no-op.
  tsSparse = true;
}

TzbChunkedTempStorage::~TzbChunkedTempStorage() {
  zbCloseFd(tsFile);
  for (TzbChunkInfoBlock*& block : tsChunkBlocks)
    zbBlockPoolCommittedDisposeAndNil(InfoPool(), block);
}

TzbTempStorageClass TzbChunkedTempStorage::StorageClass() noexcept {
  static const TzbTempStorageClassRec sClass{
      &TzbChunkedTempStorage::StaticClass,
      [](const std::string& aDir, int64_t aLimit) -> std::unique_ptr<TzbBaseTempStorage> {
        return std::unique_ptr<TzbBaseTempStorage>(zbNew<TzbChunkedTempStorage>(aDir, aLimit));
      },
      &TzbChunkedTempStorage::GetStatsCaptions, &TzbChunkedTempStorage::GetStatsValuesStatic};
  return &sClass;
}

int32_t TzbChunkedTempStorage::ChunkCount() const noexcept {
  if (tsChunkBlocks.empty()) return 0;
  return kInfosPerBlock * static_cast<int32_t>(tsChunkBlocks.size() - 1) +
         tsChunkBlocks.back()->cibUsedCount;
}

TzbChunkInfo& TzbChunkedTempStorage::Chunk(TzbChunkIndex aChunk) const noexcept {
  return tsChunkBlocks[static_cast<size_t>(aChunk / kInfosPerBlock)]
      ->cibChunkInfos[aChunk % kInfosPerBlock];
}

int64_t TzbChunkedTempStorage::Size() const { return ChunkCount() * kChunkBytes; }

bool TzbChunkedTempStorage::HasSpaceFor(TzbBlockSizeAll aBlockSize) {
  // The store grows up to its limit, as long as the disk allows.
  if (!IsSizeClass(aBlockSize)) return false;
  return tsPartialChunkHeads[aBlockSize] >= 0 || tsEmptyChunkHead >= 0 || ChunkCount() < tsMaxChunks;
}

// ---------------------------------------------------------------------------
// Lists

void TzbChunkedTempStorage::ListAdd(TzbChunkIndex& aHead, TzbChunkIndex aChunk) noexcept {
  TzbChunkInfo& info = Chunk(aChunk);
  info.ciPrev = -1;
  info.ciNext = aHead;
  if (aHead >= 0) Chunk(aHead).ciPrev = aChunk;
  aHead = aChunk;
}

void TzbChunkedTempStorage::ListRemove(TzbChunkIndex& aHead, TzbChunkIndex aChunk) noexcept {
  TzbChunkInfo& info = Chunk(aChunk);
  if (info.ciPrev >= 0) Chunk(info.ciPrev).ciNext = info.ciNext;
  if (info.ciNext >= 0) Chunk(info.ciNext).ciPrev = info.ciPrev;
  if (aHead == aChunk) aHead = info.ciNext;
  info.ciPrev = -1;
  info.ciNext = -1;
}

// ---------------------------------------------------------------------------
// Chunks

void TzbChunkedTempStorage::SetFileSize() {
  const int64_t size = Size();
  OSCall([&] { zbTruncateFile(tsFile, size); });
}

TzbChunkIndex TzbChunkedTempStorage::GrowOneChunk() {
  const TzbChunkIndex chunk = ChunkCount();
  if (chunk >= kMaxChunks) RaiseOSError(EFBIG);
  if (chunk >= tsMaxChunks) throw EzbChunkedTempStorageException(zbErr::TempStorageFull);
  if (tsChunkBlocks.empty() || tsChunkBlocks.back()->cibUsedCount == kInfosPerBlock) {
    tsChunkBlocks.reserve(tsChunkBlocks.size() + 1);  // so push_back cannot fail below
    auto* block = static_cast<TzbChunkInfoBlock*>(zbBlockPoolCommittedAlloc(InfoPool(), false));
    std::memset(block, 0, sizeof(TzbChunkInfoBlock));
    block->cibUsedCount = 1;
    tsChunkBlocks.push_back(block);
  } else {
    ++tsChunkBlocks.back()->cibUsedCount;
  }
  try {
    SetFileSize();
  } catch (...) {
    TzbChunkInfoBlock*& last = tsChunkBlocks.back();
    if (--last->cibUsedCount == 0) {
      zbBlockPoolCommittedDisposeAndNil(InfoPool(), last);
      tsChunkBlocks.pop_back();
    }
    throw;
  }
  return chunk;
}

void TzbChunkedTempStorage::DropLastChunk() {
  const TzbChunkIndex chunk = ChunkCount() - 1;
  ListRemove(tsEmptyChunkHead, chunk);
  TzbChunkInfoBlock*& last = tsChunkBlocks.back();
  if (--last->cibUsedCount == 0) {
    zbBlockPoolCommittedDisposeAndNil(InfoPool(), last);
    tsChunkBlocks.pop_back();
  } else {
    std::memset(&last->cibChunkInfos[chunk % kInfosPerBlock], 0, sizeof(TzbChunkInfo));
  }
}

TzbChunkIndex TzbChunkedTempStorage::ChunkFor(TzbBlockSizeAll aBlockSize) {
  TzbChunkIndex chunk = tsPartialChunkHeads[aBlockSize];
  if (chunk >= 0) {
    if (chunk >= ChunkCount()) AssertionFailure(__LINE__);
    return chunk;
  }
  if (tsEmptyChunkHead >= 0) {
    chunk = tsEmptyChunkHead;
    ListRemove(tsEmptyChunkHead, chunk);
  } else {
    chunk = GrowOneChunk();
  }
  TzbChunkInfo& info = Chunk(chunk);
  info.ciBlockSize = aBlockSize;
  info.ciUsedCount = 0;
  const uint16_t step = kSlotUnits[aBlockSize];
  const uint16_t slots = SlotsPerChunk(aBlockSize);
  for (uint16_t i = 0; i < slots; ++i) info.ciFreeSlots[i] = static_cast<uint16_t>(i * step);
  std::memset(info.ciBitmap, 0, sizeof(info.ciBitmap));
  ListAdd(tsPartialChunkHeads[aBlockSize], chunk);
  return chunk;
}

// The chunk's last block is gone: it joins the empty list, trailing empty
// chunks leave the file, and a chunk in the middle gives its disk space back.
void TzbChunkedTempStorage::ChunkEmptied(TzbChunkIndex aChunk) {
  ListRemove(tsPartialChunkHeads[Chunk(aChunk).ciBlockSize], aChunk);
  ListAdd(tsEmptyChunkHead, aChunk);
  bool dropped = false;
  while (ChunkCount() > 0 && Chunk(ChunkCount() - 1).ciUsedCount == 0) {
    DropLastChunk();
    dropped = true;
  }
  if (dropped) SetFileSize();
  if (tsSparse && aChunk < ChunkCount()) {
    // Only disk space is at stake: a refused hole leaves the data as it was.
    try {
      zbPunchHole(tsFile, aChunk * kChunkBytes, kChunkBytes);
    } catch (const EOSError&) {
    }
  }
}

// ---------------------------------------------------------------------------
// Blocks

TzbBlockTmpNum TzbChunkedTempStorage::WriteBlock(const void* aBlock, TzbBlockSizeAll aBlockSize) {
  if (!IsSizeClass(aBlockSize)) throw EzbChunkedTempStorageException(zbErr::InvalidParameter);
  const TzbChunkIndex chunk = ChunkFor(aBlockSize);
  TzbChunkInfo& info = Chunk(chunk);
  const uint16_t offset = info.ciFreeSlots[info.ciUsedCount];
  if (zbTestBit(info.ciBitmap, offset)) AssertionFailure(__LINE__);
  const TzbBlockTmpNum number = static_cast<TzbBlockTmpNum>(chunk) << 10 | offset;
  const uint32_t bytes = zbBlockSizeBytes[aBlockSize];
  try {
    OSCall([&] { zbWriteAt(tsFile, aBlock, bytes, static_cast<int64_t>(number) << kUnitShift); });
  } catch (...) {
    // A chunk taken for this write alone goes back, so the file never ends
    // in an empty chunk.
    if (info.ciUsedCount == 0) {
      try {
        ChunkEmptied(chunk);
      } catch (...) {  // the write's own error is the one to report
      }
    }
    throw;
  }
  zbSetBit(info.ciBitmap, offset);
  if (++info.ciUsedCount == SlotsPerChunk(aBlockSize)) {
    ListRemove(tsPartialChunkHeads[aBlockSize], chunk);
    if (tsPartialChunkHeads[aBlockSize] == chunk) AssertionFailure(__LINE__);
  }
  tsInUse += bytes;
  tsTotalWrite += bytes;
  return number;
}

TzbChunkInfo& TzbChunkedTempStorage::CheckNumber(TzbBlockTmpNum aBlockNum,
                                                 TzbBlockSizeAll aBlockSize) const {
  const auto chunk = static_cast<TzbChunkIndex>(aBlockNum >> 10);
  const uint32_t offset = aBlockNum & 0x3FF;
  if (chunk < ChunkCount()) {
    TzbChunkInfo& info = Chunk(chunk);
    if (info.ciBlockSize == aBlockSize && zbTestBit(info.ciBitmap, offset)) return info;
  }
  throw EzbChunkedTempStorageException(zbErr::TempStorageInvalidBlock);
}

void TzbChunkedTempStorage::ReadInto(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize,
                                     void* aBlock) {
  CheckNumber(aBlockNum, aBlockSize);
  const uint32_t bytes = zbBlockSizeBytes[aBlockSize];
  const size_t got = OSCall([&] {
    return zbReadAt(tsFile, aBlock, bytes, static_cast<int64_t>(aBlockNum) << kUnitShift);
  });
  // A short read would hand the cache a partly stale block.
  if (got != bytes) RaiseOSError(EIO);
  tsTotalRead += bytes;
}

void TzbChunkedTempStorage::ReadBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize,
                                      void* aBlock) {
  ReadInto(aBlockNum, aBlockSize, aBlock);
  ReleaseSlot(aBlockNum);
}

void TzbChunkedTempStorage::PeekBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize,
                                      void* aBlock) {
  ReadInto(aBlockNum, aBlockSize, aBlock);
}

void TzbChunkedTempStorage::ReleaseBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize) {
  CheckNumber(aBlockNum, aBlockSize);
  ReleaseSlot(aBlockNum);
}

void TzbChunkedTempStorage::ReleaseSlot(TzbBlockTmpNum aBlockNum) {
  const auto chunk = static_cast<TzbChunkIndex>(aBlockNum >> 10);
  const auto offset = static_cast<uint16_t>(aBlockNum & 0x3FF);
  TzbChunkInfo& info = Chunk(chunk);
  const TzbBlockSizeAll size = info.ciBlockSize;
  tsInUse -= zbBlockSizeBytes[size];
  zbClearBit(info.ciBitmap, offset);
  if (--info.ciUsedCount == 0) {
    ChunkEmptied(chunk);
    return;
  }
  info.ciFreeSlots[info.ciUsedCount] = offset;
  if (info.ciUsedCount == SlotsPerChunk(size) - 1) ListAdd(tsPartialChunkHeads[size], chunk);
}

// ---------------------------------------------------------------------------
// Statistics

void TzbChunkedTempStorage::GetStatsCaptions(TStringList& aList) {
  TzbBaseTempStorage::GetStatsCaptions(aList);
  aList.Add("Temporary Storage Total Written");
  aList.Add("Temporary Storage Total Read");
}

void TzbChunkedTempStorage::GetStatsValues(TStringList& aList) const {
  TzbBaseTempStorage::GetStatsValues(aList);
  aList.Add(KByte(tsTotalWrite));
  aList.Add(KByte(tsTotalRead));
}

void TzbChunkedTempStorage::GetStatsValuesStatic(TStringList& aList) {
  for (int i = 0; i < 4; ++i) aList.Add("0 kbyte");
}

// ---------------------------------------------------------------------------

namespace {

// Unit start and end: the process's store class, unless another unit set one.
struct TChunkedTempStorageUnit {
  TChunkedTempStorageUnit() {
    if (TempStorageClass == nullptr) TempStorageClass = TzbChunkedTempStorage::StorageClass();
  }
  ~TChunkedTempStorageUnit() {
    if (TempStorageClass == TzbChunkedTempStorage::StorageClass()) TempStorageClass = nullptr;
  }
} sChunkedTempStorageUnit;

}  // namespace

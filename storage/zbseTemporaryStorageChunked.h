#pragma once
// The temporary store the server uses: one unnamed scratch file per store,
// carved into 4 MB chunks, each chunk holding blocks of one size class. A
// block's number is its file offset in 4 KB units (chunk shl 10 or the slot's
// 4 KB offset within the chunk).
//
// Chunks with a free slot are found through one list per size class, empty
// chunks are reused before the file grows, trailing empty chunks are cut off
// the file at once, and an empty chunk in the middle has its disk space
// punched out.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/zbsrTemporaryStorageBase.h"

ZB_DECLARE_EXCEPTION(EzbChunkedTempStorageException, EzbBaseTempStorageException);

using TzbChunkIndex = int32_t;  // chunk c lies at file bytes c * 4 MB up to (c + 1) * 4 MB

// Bookkeeping of 29 chunks in one 64 KB pool block (defined with the store).
struct TzbChunkInfo;
struct TzbChunkInfoBlock;

using TzbChunkInfoBlocks = std::vector<TzbChunkInfoBlock*>;
using TzbBlockSizeChunkHeads = TzbChunkIndex[zbBlockSizeClassCount];

class TzbChunkedTempStorage : public TzbBaseTempStorage {
  ZB_CLASS(TzbChunkedTempStorage, TzbBaseTempStorage)

 public:
  // Raises the operating-system error with "Temporary Storage Manager" when
  // the scratch file cannot be made in aDir. The file grows to at most
  // aLimit bytes, in whole chunks (0: as far as the disk allows).
  explicit TzbChunkedTempStorage(const std::string& aDir, int64_t aLimit = 0);
  ~TzbChunkedTempStorage() override;

  static TzbTempStorageClass StorageClass() noexcept;

  int64_t Size() const override;
  int64_t InUse() const override { return tsInUse; }
  bool HasSpaceFor(TzbBlockSizeAll aBlockSize) override;
  void ReadBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) override;
  void PeekBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) override;
  void ReleaseBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize) override;
  TzbBlockTmpNum WriteBlock(const void* aBlock, TzbBlockSizeAll aBlockSize) override;

  // The base captions, then "Temporary Storage Total Written" and
  // "Temporary Storage Total Read".
  static void GetStatsCaptions(TStringList& aList);
  void GetStatsValues(TStringList& aList) const override;
  static void GetStatsValuesStatic(TStringList& aList);

 private:
  int32_t ChunkCount() const noexcept;
  TzbChunkInfo& Chunk(TzbChunkIndex aChunk) const noexcept;
  TzbChunkIndex ChunkFor(TzbBlockSizeAll aBlockSize);
  TzbChunkIndex GrowOneChunk();
  void DropLastChunk();
  void SetFileSize();
  TzbChunkInfo& CheckNumber(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize) const;
  void ReadInto(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock);
  void ReleaseSlot(TzbBlockTmpNum aBlockNum);
  void ChunkEmptied(TzbChunkIndex aChunk);
  void ListAdd(TzbChunkIndex& aHead, TzbChunkIndex aChunk) noexcept;
  void ListRemove(TzbChunkIndex& aHead, TzbChunkIndex aChunk) noexcept;

  int tsFile = -1;
  TzbChunkIndex tsMaxChunks;
  bool tsSparse = false;
  int64_t tsInUse = 0;
  int64_t tsTotalWrite = 0;
  int64_t tsTotalRead = 0;
  TzbChunkInfoBlocks tsChunkBlocks;
  TzbChunkIndex tsEmptyChunkHead = -1;
  TzbBlockSizeChunkHeads tsPartialChunkHeads = {-1, -1, -1, -1, -1, -1};
};

#pragma once
// Temporary storage: where the block cache puts blocks it moves out of
// memory. A store keeps copies of blocks under 32-bit numbers it hands out;
// it knows nothing of tables or transactions. The caller passes, for every
// operation on a number, the size class it wrote the block with.
//
// A store has no lock: the buffer manager calls it under its own lock.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "foundation/zbllTypes.h"
#include "storage/zbsrServerServices.h"

class TStringList;

ZB_DECLARE_EXCEPTION(EzbBaseTempStorageException, EzbServerException);

// Number of a block in a store.
using TzbBlockTmpNum = uint32_t;

class TzbBaseTempStorage;

// The class reference of a store class: what the buffer manager asks of a
// class without an instance. One constant record per class (StorageClass()).
struct TzbTempStorageClassRec {
  const TMetaClass* (*ClassType)() noexcept;
  // A new empty store whose files lie in aDir and that grows to at most
  // aLimit bytes (0: as far as the disk allows).
  std::unique_ptr<TzbBaseTempStorage> (*Create)(const std::string& aDir, int64_t aLimit);
  void (*GetStatsCaptions)(TStringList& aList);
  void (*GetStatsValuesStatic)(TStringList& aList);
};
using TzbTempStorageClass = const TzbTempStorageClassRec*;

// The process-wide store class the buffer manager creates its store from;
// nil when none is registered. A unit sets it at start only when it is nil
// and clears it at the end only while it still holds its own class.
extern TzbTempStorageClass TempStorageClass;

class TzbBaseTempStorage : public TzbObject {
  ZB_CLASS(TzbBaseTempStorage, TzbObject)

 public:
  // Bytes the store occupies.
  virtual int64_t Size() const = 0;
  // Bytes of the blocks it holds.
  virtual int64_t InUse() const = 0;
  // May a block of this size be written now.
  virtual bool HasSpaceFor(TzbBlockSizeAll aBlockSize) = 0;
  // Copies the block into aBlock and forgets it.
  virtual void ReadBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) = 0;
  // Copies the block into aBlock; the block stays in the store.
  virtual void PeekBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) = 0;
  // Forgets the block.
  virtual void ReleaseBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize) = 0;
  // Stores a copy of the block and returns its number.
  virtual TzbBlockTmpNum WriteBlock(const void* aBlock, TzbBlockSizeAll aBlockSize) = 0;

  // "Temporary Storage Total Size", "Temporary Storage Used Size".
  static void GetStatsCaptions(TStringList& aList);
  // Size and InUse in kbyte.
  virtual void GetStatsValues(TStringList& aList) const;
  // The values shown while the engine is not running.
  static void GetStatsValuesStatic(TStringList& aList);

 protected:
  TzbBaseTempStorage() noexcept = default;
};

// The store that keeps nothing: no room, and every block operation raises
// 12289.
class TzbNullTempStorage : public TzbBaseTempStorage {
  ZB_CLASS(TzbNullTempStorage, TzbBaseTempStorage)

 public:
  TzbNullTempStorage() noexcept = default;
  explicit TzbNullTempStorage(const std::string& aDir) noexcept;

  static TzbTempStorageClass StorageClass() noexcept;

  int64_t Size() const override { return 0; }
  int64_t InUse() const override { return 0; }
  bool HasSpaceFor(TzbBlockSizeAll aBlockSize) override;
  void ReadBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) override;
  void PeekBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) override;
  void ReleaseBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize) override;
  TzbBlockTmpNum WriteBlock(const void* aBlock, TzbBlockSizeAll aBlockSize) override;
};

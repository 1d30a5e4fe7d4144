#pragma once
// The block cache of all open table files, the files as the cache sees them,
// the block access through which sub-engines reach blocks, and the base
// classes of the file-header formats.
//
// One lock, the buffer manager's padlock, guards every piece of cache state
// below: the block directories, the lists, the counts and the LSN counter.
// It is let go only around a physical block read and while a thread waits
// for another thread's read of the same block.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllTypes.h"
#include "storage/zbsrServerServices.h"

class TzbBaseTempStorage;
class TzbBaseTransaction;
class TzbBaseEncryptionEngine;
class TzbBaseReplicationLog;
class TzbDataDictionary;
class TzbBufferManager;
class TzbBaseFile;
class TzbBlockObject;
class TzbReadOnlyBlock;
class TzbBlockAccess;
class TzbBaseFileHeaderAccess;
class TzbBaseFileHeaderAccessFactory;

ZB_DECLARE_EXCEPTION(EzbFileHeaderAccessException, EzbServerException);
ZB_DECLARE_EXCEPTION(EzbBaseJournalEngineException, EzbServerException);
ZB_DECLARE_EXCEPTION(EzbBaseFileException, EzbServerOSException);

using TzbBlockNumber = uint32_t;
using TzbLSN = int64_t;
using TzbBlockTmpNum = uint32_t;
using TzbBlockSignature = std::array<char, 4>;
// The image of one block; sub-engines lay their own records over it.
using PzbBlock = uint8_t*;

// Opens every block of a table file.
struct TzbBlockCommonHeader {
  char bchSignature[4];
  TzbBlockNumber bchThisBlock;
  TzbLSN bchLSN;
};
static_assert(sizeof(TzbBlockCommonHeader) == 16);

// Gives back a block pointer that the cache handed out: sets the pointer to
// nil. Whoever gets a block gets its release method and calls it exactly once.
struct TzbReleaseMethod {
  using TCode = void (*)(void* aData, PzbBlock& aBlock) noexcept;
  TCode Code = nullptr;
  void* Data = nullptr;

  void operator()(PzbBlock& aBlock) const noexcept { Code(Data, aBlock); }
  explicit operator bool() const noexcept { return Code != nullptr; }
};

enum TzbOpenMode : uint8_t { omReadOnly, omWriteOnly, omReadWrite };
enum TzbShareMode : uint8_t { smExclusive, smShared, smShareRead };

enum TzbFileAttribute : uint8_t {
  zbfaTemporary = 1,  // memory only: no disk file, nothing written or flushed
  zbfaMemTable = 2,
  zbfaTransWriteThrough = 4,  // changed blocks may be committed early to free memory
  zbfaReplicationLog = 8,
};
using TzbFileAttributes = uint8_t;

// Memory tiers, lowest first; also the tier a block object is listed in.
enum TzbCacheBlockState : uint8_t { cbsStored, cbsAllocated, cbsMapped };
inline constexpr int zbCacheTierCount = 3;

enum TzbEvictResult : uint8_t { erNone, erThis, erMany };
enum TzbWasBulkLoaded : uint8_t { wblNo, wblYes, wblYesTrigger };

// Block sizes in 4 KB pages and as the shift from block number to file offset.
inline constexpr int32_t zbBlockSizePages[6] = {1, 2, 4, 8, 16, 1024};
inline constexpr uint8_t zbBlockSizeShift[6] = {12, 13, 14, 15, 16, 22};

inline constexpr TzbBlockTmpNum zbNoTempNum = 0xFFFFFFFF;

// The memory of one block image, owned by exactly one block object.
class TzbCacheBlock : public TzbObject {
 public:
  // A new image: allocated, then mapped. Its content is undefined.
  TzbCacheBlock(TzbBaseTempStorage* aTempStore, TzbBlockSizeAll aSize);
  // A mapped copy of aSource's image; aSource does not move between tiers.
  TzbCacheBlock(TzbCacheBlock& aSource, TzbBlockObject* aOwner);
  ~TzbCacheBlock() override;

  TzbCacheBlockState State() const noexcept { return cbState; }
  void SetState(TzbCacheBlockState aState);
  // Maps the image, then gives its address.
  PzbBlock Block();
  bool WriteProtected() const noexcept { return cbWriteProtected; }
  void SetWriteProtected(bool aValue) noexcept { cbWriteProtected = aValue; }
  TzbBlockSizeAll Size() const noexcept { return cbSize; }
  // Moves the image one tier down when it can; false when it stays.
  bool Evict(bool aUseAllocated, bool aForce);

  TzbBaseTempStorage* cbTempStore;  // never nil
  TzbBlockSizeAll cbSize;
  TzbBlockObject* cbValidate = nullptr;  // whose boValidate checks the image
  TzbCacheBlockState cbState = cbsStored;
  TzbMapableBlockHandle cbHandle = 0;
  TzbBlockTmpNum cbTempNum = zbNoTempNum;
  bool cbWriteProtected = false;
  PzbBlock cbBlock = nullptr;
};

// Every cached object: its memory and its places in the cache lists.
class TzbBlockObject : public TzbObject {
 public:
  explicit TzbBlockObject(TzbBufferManager* aBufferManager) noexcept : boBufferManager(aBufferManager) {}
  ~TzbBlockObject() override;

  virtual void boValidate(PzbBlock aBlock);
  virtual TzbEvictResult CheckedEvict(bool aForce) = 0;
  virtual void CacheBlockNeeded() {}

  TzbCacheBlock* CacheBlock() const noexcept { return boCacheBlock; }
  // Frees the previous cache block and re-places the object.
  void SetCacheBlock(TzbCacheBlock* aCacheBlock);
  // Hands the cache block to the caller and re-places the object.
  TzbCacheBlock* ReleaseCacheBlock(bool aCountIt);
  void CopyFrom(TzbBlockObject& aBlockObject);
  void MoveFrom(TzbBlockObject& aBlockObject);
  bool Evict(bool aForce);
  void UpdateBlockList(bool aCountIt);
  void StopTracking(TzbCacheBlockState aState);

  TzbBufferManager* boBufferManager;
  TzbCacheBlock* boCacheBlock = nullptr;
  TzbBlockObject* boBlockNext[zbCacheTierCount] = {};
  TzbBlockObject* boBlockPrev[zbCacheTierCount] = {};
  uint8_t boBlockTracked = 0;  // bit t: in the tracked list of tier t
  uint8_t boTrackedPool = 0;   // bit t: that tracked list is of the frequently used pool
  TzbCacheBlockState boBlockState = cbsStored;
  bool boBlockFreqUse = false;
  TzbWasBulkLoaded boWasBulkLoaded = wblNo;
  TzbBlockSizeAll boBlockSize = zbbs4k;
  uint32_t boBlockCacheHit[zbCacheTierCount] = {};
  uint32_t boBlockCacheEvict[zbCacheTierCount] = {};
};

// The committed image of one block of one file.
class TzbReadOnlyBlock : public TzbBlockObject {
 public:
  TzbReadOnlyBlock(TzbBufferManager* aBufferManager, TzbBaseFile* aFile, TzbBlockNumber aBlockNum,
                   bool aNew) noexcept;

  void boValidate(PzbBlock aBlock) override;
  TzbEvictResult CheckedEvict(bool aForce) override;
  // Loads the image from the file; called under the cache lock, which it
  // lets go for the read itself.
  void CacheBlockNeeded() override;

  // Under the cache lock: the image for aTrans, with one reference taken.
  PzbBlock Block(TzbBaseTransaction* aTrans, bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  // Takes no lock.
  static void Release(void* aData, PzbBlock& aBlock) noexcept;
  // A commit that failed before the file wrote this block: the next reader
  // reads the file again.
  void RollbackUnwritten();

  TzbBlockNumber BlockNumber() const noexcept { return robBlockNum; }

  TzbBaseFile* robFile;
  TzbReadOnlyBlock* robFileNext = nullptr;
  TzbReadOnlyBlock* robFilePrev = nullptr;
  TzbBlockNumber robBlockNum;
  TzbLSN robLastLSN = 0;
  std::atomic<int32_t> robRefCount{0};
  bool robNew;
  bool robUnwritten = false;
  TzbIntf<IzbManualEvent> robLoading;
  // Threads waiting for the read (a count: several may wait for one read).
  int32_t robWaiting = 0;
  // What the last read raised, for the threads that waited for it.
  std::exception_ptr robLoadError;
  uint32_t robLoadCount = 0;
  TzbReadOnlyBlock* robInUseNext = nullptr;
  TzbReadOnlyBlock* robInUsePrev = nullptr;
  std::vector<uint8_t> robEncryptionCookie;
  TzbBaseTransaction* robTrans = nullptr;  // the writing transaction
};

// Block memory lent to other subsystems.
class TzbScratchBlock : public TzbBlockObject {
 public:
  TzbScratchBlock(TzbBufferManager* aBufferManager, uint32_t aID) noexcept
      : TzbBlockObject(aBufferManager), sbID(aID) {}
  ~TzbScratchBlock() override;

  TzbEvictResult CheckedEvict(bool aForce) override;

  uint32_t sbID;
  int32_t sbRefCount = 0;
};

struct TzbScratchBlockHandle {
  TzbScratchBlock* sbhScratchBlock = nullptr;
  uint32_t sbhID = 0;
};

// One level of a file's block directory.
struct TzbBlockContainer {
  TzbBlockContainer* bcNext;
  TzbBlockContainer* bcPrev;
  void* bcBlocks[256];
  uint16_t bcCount;
};
using TzbBlockArray = TzbBlockContainer* [256];

// One open table file (or memory-only table) as the cache sees it. The
// operating-system side is the subclasses'.
class TzbBaseFile : public TzbObject {
  ZB_CLASS(TzbBaseFile, TzbObject)

 public:
  TzbBaseFile();
  ~TzbBaseFile() override;

  using TzbFileClass = TzbBaseFile* (*)();
  // The process-wide file classes: each file layer sets its class only when
  // none is set, and clears it only when it still holds its own.
  static std::atomic<TzbFileClass> DefaultFileInfoClass;
  static std::atomic<TzbFileClass> TableFileInfoClass;
  // A file of the table-file class (aForTable) or the default class, named aName.
  static TzbBaseFile* Alloc(bool aForTable, const std::string& aName, TzbBufferManager* aBufMgr);

  virtual std::string ExpandRelativeFileName(const std::string& aFileName);
  virtual void CloseFile() = 0;
  virtual bool FileIsOpen() = 0;
  virtual void PrepareFlushFile() = 0;
  virtual void FlushFile(bool aFailSafe, TzbBaseReplicationLog* aReplicationLog) = 0;
  virtual void OpenFile(TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aWriteThru,
                        bool aCreateFile) = 0;
  virtual int64_t PositionFileEOF() = 0;
  virtual int64_t FileSize() = 0;
  virtual uint32_t ReadFile(uint32_t aToRead, void* aBuffer) = 0;
  virtual void ReadFileExact(uint32_t aToRead, void* aBuffer) = 0;
  virtual uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) = 0;
  virtual void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) = 0;
  virtual void WriteFileExact(uint32_t aToWrite, const void* aBuffer) = 0;
  virtual void WriteFileExactAt(int64_t aOffset, uint32_t aToWrite, const void* aBuffer) = 0;
  virtual int64_t CalcMaxFileSize() = 0;
  virtual void ReadDecryptFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer,
                                      std::vector<uint8_t>& aCookie) = 0;
  virtual void WriteEncryptFileExactAt(int64_t aOffset, uint32_t aToWrite, void* aBuffer,
                                       std::vector<uint8_t>& aCookie) = 0;
  // Loads aBlock's mapped cache block from the file.
  virtual void ReadBlock(TzbReadOnlyBlock& aBlock) = 0;
  // Queues aBlock for the next flush.
  virtual void WriteBlock(TzbReadOnlyBlock& aBlock) = 0;
  virtual void RollbackUnwritten() = 0;

  // "(memory)" for a memory-only file, else the folder and the name's file part.
  std::string FileName() const;
  // Reads the header of an opened file: 0, or an error code whose message is
  // left for the calling thread. Called by the cache's AddFile under its lock.
  uint32_t ReadHeader(const TzbUnicodeStrings& aPasswords, bool& aIsReadOnly);
  // Lays out the header of a new file through the cache.
  uint32_t AddHeader(TzbBaseTransaction* aTrans, const TzbUnicodeStrings& aPasswords,
                     const TzbBlockSignature& aSignature);
  // Blocks in the file. A memory-only file has its cached blocks and block 0.
  uint32_t PhysicalBlockCount();
  // Cached blocks other than block 0.
  uint32_t fiCachedBlockCount() const noexcept;
  // The size a memory-only file reports: its physical blocks times the block size.
  int64_t MemoryFileSize() const noexcept;

  TzbBlockSize BlockSize() const noexcept { return fiBlockSize; }
  // Also sets fiBlockSizeBytes; header formats call it when they read or lay out a header.
  void SetBlockSize(TzbBlockSize aBlockSize) noexcept;
  TzbBaseFileHeaderAccessFactory* HeaderAccessFactory() const noexcept { return fiHeaderAccessFactory; }
  bool IsTemporary() const noexcept { return (fiAttributes & zbfaTemporary) != 0; }

  // Transaction membership, kept for the transaction layer.
  TzbBaseTransaction* fiTrans = nullptr;
  int32_t fiTransLevel = 0;
  TzbBaseFile* fiTransNext = nullptr;
  TzbBaseFile* fiTransPrev = nullptr;

  std::string fiName;
  std::string fiPath;  // absolute, with a trailing delimiter
  TzbOpenMode fiOpenMode = omReadOnly;
  TzbShareMode fiShareMode = smExclusive;
  bool fiWriteThru = false;
  bool fiIsLink = false;
  TzbBlockSignature fiHeaderSignature = {};
  std::string fiEncryptionEngineName;
  std::string fiStreamEngineName;
  int32_t fiZorbeVersion = 0;
  uint32_t fiCheckSumSize = 0;
  std::vector<uint8_t> fiChecksum;
  bool fiCheckSumVerified = false;
  TzbFileAttributes fiAttributes = 0;
  bool fiForServer = false;
  TzbBaseEncryptionEngine* fiEncryptionEngine = nullptr;  // none until block encryption is built
  TzbBaseTempStorage* fiTempStore = nullptr;              // not owned
  TzbBufferManager* fiBufMgr = nullptr;
  TzbBaseFileHeaderAccessFactory* fiHeaderAccessFactory = nullptr;  // owned
  TzbBlockSize fiBlockSize = zbbs4k;
  uint32_t fiBlockSizeBytes = 4096;
  uint32_t fiMaxBlocks = 0;
  uint32_t fiUsedBlocks = 0;
  uint32_t fiTransUsedBlocks = 0;
  int32_t fiInitialSize = 1;
  int32_t fiGrowSize = 1;
  TzbReadOnlyBlock* fiBlockListHead = nullptr;
  TzbReadOnlyBlock* fiBlockListTail = nullptr;
  TzbReadOnlyBlock* fiBlockZero = nullptr;
  TzbBlockContainer* fiBlockContainerList = nullptr;
  TzbBlockArray fiBlocks = {};
  int32_t* fiSnapshotBlockCount = nullptr;
  int32_t fiMaxID = 2147483647;
  std::string fiLogAlias;
  std::string fiLogTable;
  std::string fiLogFile;

 private:
  void FreeFactory() noexcept;
};

// The handle through which a sub-engine reaches the blocks of one file.
class TzbBlockAccess : public TzbObject {
 public:
  TzbBlockAccess(TzbBaseFile* aFile, TzbBlockAccess* aMain, const std::string& aBaseName,
                 int32_t aID) noexcept;

  // The block, checked to belong to aID; on a failed check the block is
  // given back and the exception passes on.
  PzbBlock GetBlock(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, int32_t aID,
                    bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  void DirtyBlock(TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans, PzbBlock& aModifiableBlock);
  bool ValidBlock(TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans);
  bool ValidBlock(TzbBlockNumber aBlockNumber, TzbBaseFileHeaderAccess* aHeaderAccess);
  // The caller frees it.
  TzbBaseFileHeaderAccess* HeaderAccess(TzbBaseTransaction* aTrans, bool aMarkDirty);
  TzbLSN baGetCurrentLSN(TzbBaseTransaction* aTrans);
  void ChangePassword(TzbBaseTransaction* aTrans, const std::string& aNewPassword);

  TzbBaseFile* _File() const noexcept { return baFile; }
  TzbBlockNumber HeaderBlock() const noexcept { return baHeaderBlock; }
  void SetHeaderBlock(TzbBlockNumber aValue) noexcept { baHeaderBlock = aValue; }
  int32_t ID() const noexcept { return baID; }
  TzbBlockAccess* Main() const noexcept { return baMain; }
  const std::string& BaseName() const noexcept { return baBaseName; }
  const std::string& fiName() const noexcept;
  uint32_t fiBlockSizeBytes() const noexcept;

 private:
  TzbBaseFile* baFile;
  TzbBlockNumber baHeaderBlock = 0;
  int32_t baID;
  TzbBlockAccess* baMain;
  std::string baBaseName;
};

// Access to one header block for one transaction; a header format derives
// its own.
class TzbBaseFileHeaderAccess : public TzbObject {
  ZB_CLASS(TzbBaseFileHeaderAccess, TzbObject)

 public:
  // Construct, then call Init: it fetches the header through virtual calls.
  TzbBaseFileHeaderAccess() noexcept = default;
  ~TzbBaseFileHeaderAccess() override;

  virtual uint32_t UsedBlocks() = 0;
  virtual uint32_t AvailableBlocks() = 0;
  virtual void Init(TzbBaseTransaction* aTrans, TzbBlockAccess* aBlockAccess, bool aMarkDirty);
  virtual void LoadHeaderBlock(TzbBaseTransaction* aTrans);
  virtual PzbBlock GetNewBlock(TzbBaseTransaction* aTrans, int32_t aID, TzbReleaseMethod& aReleaseMethod) = 0;
  virtual void DeleteBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock) = 0;
  virtual uint16_t RegisterHeaderSection(const std::string& aName, uint8_t aSize, bool aCreate,
                                         bool aOverwrite) = 0;
  virtual void ChangePassword(const std::string& aNewPassword);

  void MarkDirty(TzbBaseTransaction* aTrans);
  bool IsDirty() const noexcept { return bfhaIsDirty; }
  TzbBlockAccess* BlockAccess() const noexcept { return bfhaBlockAccess; }
  TzbLSN CurrentLSN() const noexcept;

  TzbBaseFile* bfhaHeaderFile = nullptr;
  bool bfhaIsDirty = false;
  TzbReleaseMethod bfhaRelease;
  TzbBlockAccess* bfhaBlockAccess = nullptr;
  TzbBaseFileHeaderAccess* bfhaMainHeader = nullptr;  // owned
  PzbBlock Header = nullptr;

 protected:
  // A new object of this class, for the main block access's header.
  virtual TzbBaseFileHeaderAccess* NewSameClass() const = 0;
};

// One per open file, for its header format. Formats register a creator under
// their 4-character signature.
class TzbBaseFileHeaderAccessFactory : public TzbObject {
 public:
  // Makes the factory of a format; aSignature all zero: read the header.
  using TzbCreateProc = TzbBaseFileHeaderAccessFactory* (*)(const TzbBlockSignature& aSignature,
                                                             PzbBlock aHeader, TzbBaseFile* aFile);
  // Format-wide operations that need no factory object.
  struct TzbFactoryClass {
    TzbCreateProc Create;
    void (*CheckDictionary)(TzbDataDictionary& aDataDictionary, bool aForBuild);  // may be nil
    int32_t AdditionalReservedSpace;
  };

  explicit TzbBaseFileHeaderAccessFactory(TzbBaseFile* aFile) noexcept : bfhafFile(aFile) {}

  // A duplicate signature raises.
  static void Register(const TzbBlockSignature& aSignature, const TzbFactoryClass& aClass);
  // Removes every entry registered with aClass.Create.
  static void UnRegister(TzbCreateProc aCreate);
  static TzbBaseFileHeaderAccessFactory* CreateFactory(const TzbBlockSignature& aSignature,
                                                       PzbBlock aHeader, TzbBaseFile* aFile);
  static void CheckValid(TzbDataDictionary& aDataDictionary, bool aForBuild);
  static int32_t GetAdditionalReservedSpace(const TzbBlockSignature& aSignature);

  // A new header access of this format (the caller frees it).
  virtual TzbBaseFileHeaderAccess* NewHeaderAccess() const = 0;
  virtual void LoadTableChecksum(PzbBlock aHeader, bool aCreating);
  TzbBaseFileHeaderAccess* CreateFileHeaderAccess(TzbBaseTransaction* aTrans, bool aMarkDirty,
                                                  TzbBlockAccess* aBlockAccess);
  virtual void VerifyID(PzbBlock aBlock, TzbBlockNumber aBlockNum, int32_t aID);
  virtual void ValidateBlock(PzbBlock aBlock, TzbBlockNumber aBlockNum);
  virtual int32_t GetID(PzbBlock aBlock);
  virtual uint32_t GetUsedBlocks(PzbBlock aHeader) = 0;
  virtual PzbByteArray GetEncryptionEngineHeader(PzbBlock aHeader);
  virtual PzbByteArray GetTableChecksum(PzbBlock aHeader);

  TzbBaseFile* bfhafFile;
};

// The engine's single block cache.
class TzbBufferManager : public TzbObject {
 public:
  explicit TzbBufferManager(const std::string& aTempDir);
  ~TzbBufferManager() override;

  int32_t MaxRAM() const noexcept { return bmMaxRAM; }
  void SetMaxRAM(int32_t aValue);
  int64_t AvailableRAM();
  int32_t TempStoreSize();
  void SetTempStoreSize(int32_t aValue);
  TzbBaseTempStorage* TempStore() const noexcept { return bmTempStore; }

  TzbLSN NextLSN();
  // Raises the counter to aValue; never lowers it.
  void SetNextLSN(TzbLSN aValue);
  TzbLSN CurrentLSN();

  void Lock() noexcept { bmPadlock.Lock(); }
  void Unlock() noexcept { bmPadlock.Unlock(); }

  PzbBlock GetBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                    bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  PzbBlock AddBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                    TzbReleaseMethod& aReleaseMethod);
  void DirtyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans,
                  PzbBlock& aModifiableBlock);
  uint32_t AddFile(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, const TzbUnicodeStrings& aPasswords,
                   bool aMarkHeaderDirty, TzbReleaseMethod& aReleaseMethod, PzbBlock& aBlock,
                   bool& aIsReadOnly);
  void RemoveFile(TzbBaseFile* aFile);

  TzbScratchBlockHandle CreateScratchBlock(TzbBlockSizeAll aSize);
  void* LockScratchBlock(const TzbScratchBlockHandle& aHandle);
  void UnlockScratchBlock(const TzbScratchBlockHandle& aHandle, void* aPointer);
  void FreeScratchBlock(const TzbScratchBlockHandle& aHandle);

  // Trims the cache back to its budget.
  void bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated);

  // Cache internals shared with the block objects and the file layer.
  TzbReadOnlyBlock* FindBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) const noexcept;
  void UnlinkAndFree(TzbReadOnlyBlock* aBlock) noexcept;
  bool Pressure() const noexcept;
  void Trim();
  void WaitForLoad(TzbReadOnlyBlock& aBlock);
  void MakeDirty(TzbReadOnlyBlock& aBlock, TzbBaseTransaction* aTrans);

  TzbPadlock bmPadlock{true};
  int32_t bmMaxRAM = 0;
  std::string bmTempDir;
  TzbBaseTempStorage* bmTempStore = nullptr;  // owned
  TzbReadOnlyBlock* bmInUseListHead = nullptr;
  TzbReadOnlyBlock* bmInUseListTail = nullptr;
  TzbCacheBlockState bmCacheIsColdCheckState = cbsAllocated;
  bool bmCacheIsCold = true;
  uint32_t bmChunkEmergency = 0;
  uint32_t bmPhysicalEmergency = 0;
  TzbBlockObject* bmBlockListHead[3][2][2] = {};
  TzbBlockObject* bmBlockListTail[3][2][2] = {};
  int32_t bmBlockListCount[3][2][2] = {};
  int64_t bmBlockCacheHit[3][2][2] = {};
  int64_t bmBlockCacheEvict[3][2][2] = {};
  int64_t bmBulkBlockLoad = 0;
  uint32_t bmLastCheckFailed[3] = {};
  int32_t bmMaxPages[3][2] = {};
  bool bmUseAllocated = false;
  TzbLSN bmCurrentLSN = 0;
  std::atomic<int64_t> bmBlocksRead{0};
  std::atomic<int64_t> bmBlocksWritten{0};

 private:
  TzbReadOnlyBlock* CreateReadOnlyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew);
  TzbReadOnlyBlock* FindOrCreate(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew);
  void DirectoryAdd(TzbReadOnlyBlock* aBlock);
  void DirectoryRemove(TzbReadOnlyBlock* aBlock) noexcept;
  void GiveTempStore(TzbBaseFile* aFile) noexcept;
  void RemoveExcessUsedBlocks(bool aForceMapped, bool aForce);
  void RemoveExcessTrackedBlocks() noexcept;
  void TrimTier(TzbCacheBlockState aTier, bool aForce);
  TzbScratchBlock* LookupScratch(const TzbScratchBlockHandle& aHandle) const;

  // Stores replaced by a new TempStoreSize: images still lie in them.
  std::vector<TzbBaseTempStorage*> bmRetiredTempStores;
  std::unordered_set<TzbScratchBlock*> bmScratchBlocks;
};

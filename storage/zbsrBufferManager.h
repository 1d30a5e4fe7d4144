#pragma once
// The block cache of all open table files, the files as the cache sees them,
// the block access through which sub-engines reach blocks, the base classes
// of the file-header formats, and the block transactions with their commit.
//
// One lock, the buffer manager's padlock, guards every piece of cache state
// below: the block directories, the lists, the counts and the transactions'
// versions and lists. The LSN counter is an atomic of its own, and the
// snapshot readers' slots have a lock of their own (bmSnapShotPadlock),
// taken after the cache lock where both are held. Two paths take no lock: a hit on a
// committed, mapped image that needs nothing changed (see
// TzbBlockObject::boFastImage), and a writer's read of its own newest
// version (see TzbReadOnlyBlock::robOwnImage). Each finds the block through
// the directory, takes a reference and counts the hit in atomics. The lock
// is let go only around a physical block read, while a thread waits for
// another thread's read of the same block, and for the flush that follows a
// commit. Each file also has a flush lock, taken before the padlock, that
// lets one commit at a time write it.
//
// The lock is re-entrant, and letting it go for a wait only undoes one level:
// a thread that held it twice would wait with the lock still taken, and the
// thread it waits for could never take it to finish. So every wait (for a
// read, for another thread's read, for a flush lock) is made only where the
// caller holds the lock exactly once (none for a flush lock), which each wait
// checks; paths that run with the lock held more than once (a trim, an early
// commit from inside one) leave out whatever would need a wait.
//
// No sync is made under the lock at all, held once or more (each sync checks
// it): a commit writes and syncs its journal and its table files while the
// cache serves everybody else, holding only its files' flush locks. Its
// blocks stay its own meanwhile: other writers are refused, and an early
// commit from a trim needs those flush locks.
//
// Fields that the lock guards are the buffer manager's own: other units see
// them through accessors and change them only through the cache's operations.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSync.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllTypes.h"
#include "storage/zbsrServerServices.h"

class TzbBaseTempStorage;
class TzbBaseTransaction;
class TzbBaseTransactionLevel;
class TzbModifiedBlock;
class TzbFlushList;
class TzbBaseJournalEngine;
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
class TzbFileSnapShotLink;
class TzbBlockSnapShot;
class TzbBlockSnapShotLink;
class TStringList;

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

// For its life, the calling thread's reads without the cache lock (the
// hits of TzbBufferManager::GetBlock) publish their start once, not once per
// block: an index search that visits many blocks makes one full fence
// instead of one per block. It only delays the freeing of what the lock
// holder unlinks meanwhile, so it is meant for short read-only operations.
// Scopes nest; a thread without a reader slot opens nothing.
class TzbLocklessReadScope {
 public:
  TzbLocklessReadScope() noexcept;
  ~TzbLocklessReadScope();
  TzbLocklessReadScope(const TzbLocklessReadScope&) = delete;
  TzbLocklessReadScope& operator=(const TzbLocklessReadScope&) = delete;

 private:
  void* fSlot = nullptr;
};

// Gives back a block pointer that the cache handed out: sets the pointer to
// nil. Whoever gets a block gets its release method and calls it exactly once.
struct TzbReleaseMethod {
  using TCode = void (*)(void* aData, PzbBlock& aBlock) noexcept;
  TCode Code = nullptr;
  void* Data = nullptr;

  void operator()(PzbBlock& aBlock) const noexcept { Code(Data, aBlock); }
  explicit operator bool() const noexcept { return Code != nullptr; }
};


// What a walk over the blocks of a file answers for each block.
enum TzbBlockIteratorResult : uint8_t { birContinue, birStop };
// Called with the walk's cookie, the block number and the block's image, nil
// when the block could not be read.
using TzbBlockIterator = TzbBlockIteratorResult (*)(void* aCookie, TzbBlockNumber aBlockNumber, PzbBlock aBlock);
// The same, with the block's encryption cookie (empty without an encryption engine).
using TzbBlockCookieIterator = TzbBlockIteratorResult (*)(void* aCookie, TzbBlockNumber aBlockNumber, PzbBlock aBlock,
                                                          const std::vector<uint8_t>& aBlockCookie);

enum TzbFileAttribute : uint8_t {
  zbfaTemporary = 1,  // memory only: no disk file, nothing written or flushed
  zbfaMemTable = 2,
  zbfaTransWriteThrough = 4,  // changed blocks may be committed early to free memory
  zbfaReplicationLog = 8,
  // Nobody else can open the file until it is closed and opened anew: a
  // commit keeps no replaced images for snapshot readers, which could only
  // ever read it through a new open.
  zbfaPrivate = 16,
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
  // The image into aDest from the temporary store; aKeep leaves it there.
  void LoadImage(void* aDest, bool aKeep);

  TzbBaseTempStorage* cbTempStore;  // never nil
  TzbBlockSizeAll cbSize;
  TzbBlockObject* cbValidate = nullptr;  // whose boValidate checks the image
  TzbCacheBlockState cbState = cbsStored;
  TzbMapableBlockHandle cbHandle = 0;
  TzbBlockTmpNum cbTempNum = zbNoTempNum;
  bool cbWriteProtected = false;
  // Images of enciphered tables go to the temporary store enciphered, never
  // in the clear; the owner sets it before each move down.
  bool cbStoreEnciphered = false;
  PzbBlock cbBlock = nullptr;
  // Next in the owning block's list of images taken from it while held.
  TzbCacheBlock* cbDetachedNext = nullptr;
  // A holder may have been given this image as a block's committed one
  // (set under the cache lock, never copied): one no holder was given is
  // freed when a commit replaces it, instead of waiting for the holders.
  bool cbGivenOut = false;

 private:
  TzbBlockTmpNum StoreImage();
};

// The images in memory (mapped or allocated) of the files that share one
// budget: a result table's files, whose blocks nobody needs for recovery
// (the table dies with its cursor). Past the budget the oldest images of
// the files go to the temporary store, versions of the filling transaction
// included, and read back on demand. Changed under the cache lock; the
// figures may be read without it. Outlives the files that name it.
class TzbMemoryCharge {
 public:
  explicit TzbMemoryCharge(int64_t aBudget) noexcept : mcBudget(aBudget) {}
  TzbMemoryCharge(const TzbMemoryCharge&) = delete;
  TzbMemoryCharge& operator=(const TzbMemoryCharge&) = delete;

  int64_t Budget() const noexcept { return mcBudget; }
  int64_t Held() const noexcept { return mcHeld.load(std::memory_order_relaxed); }
  int64_t Peak() const noexcept { return mcPeak.load(std::memory_order_relaxed); }

 private:
  friend class TzbBlockObject;
  friend class TzbBufferManager;
  int64_t mcBudget;  // bytes; 0: no budget
  std::atomic<int64_t> mcHeld{0};
  std::atomic<int64_t> mcPeak{0};
  // The charged objects, oldest charge first.
  TzbBlockObject* mcHead = nullptr;
  TzbBlockObject* mcTail = nullptr;
};

// Every cached object: its memory and its places in the cache lists.
class TzbBlockObject : public TzbObject {
 public:
  explicit TzbBlockObject(TzbBufferManager* aBufferManager) noexcept : boBufferManager(aBufferManager) {}
  ~TzbBlockObject() override;

  virtual void boValidate(PzbBlock aBlock);
  virtual TzbEvictResult CheckedEvict(bool aForce) = 0;
  virtual void CacheBlockNeeded() {}
  // The image belongs to an enciphered table file.
  virtual bool boEnciphered() const noexcept { return false; }
  // Under the cache lock, for a charge past its budget: the image goes to
  // the temporary store when nobody holds it; false when it stays.
  virtual bool boSpill() { return false; }

  TzbCacheBlock* CacheBlock() const noexcept { return boCacheBlock; }
  // Frees the previous cache block and re-places the object.
  void SetCacheBlock(TzbCacheBlock* aCacheBlock);
  // Hands the cache block to the caller and re-places the object.
  TzbCacheBlock* ReleaseCacheBlock(bool aCountIt);
  void CopyFrom(TzbBlockObject& aBlockObject);
  void MoveFrom(TzbBlockObject& aBlockObject);
  bool Evict(bool aForce);
  // Also takes in the hits counted without the lock since the last call.
  void UpdateBlockList(bool aCountIt);
  void StopTracking(TzbCacheBlockState aState);
  // Frees the image and leaves every cache list; the destructor does it too.
  void LeaveCache() noexcept;

  TzbBufferManager* boBufferManager;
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
  // Hits in the mapped tier made without the lock and not yet in
  // boBlockCacheHit or the block's place in the list; a trim that meets the
  // object with some gives it a second chance at the list's tail.
  std::atomic<uint32_t> boFastHits{0};
  // Only read-only blocks open it (see TzbReadOnlyBlock::OpenFastHits): the
  // committed image, with bit 0 the frequently-used pool its hits count in,
  // while a reader without a transaction version, snapshot or change may
  // take it without the lock: the image is mapped, nobody writes the block,
  // and the object stays in the same tier and pool. 0 otherwise. Set under
  // the lock after a hit; cleared under the lock before the image or its
  // place changes and before every decision on the references (HeldRefs).
  std::atomic<uintptr_t> boFastImage{0};
  // How many hits may be counted without the lock before the next one must
  // go through it (it changes the pool then).
  std::atomic<uint32_t> boFastLimit{0};
  // A block's and its versions': the block's robOwnImage, closed with this
  // object's hits. Nil for kept snapshot images.
  std::atomic<uintptr_t>* boOwnImage = nullptr;
  // A version's: the hits its writer made on it without the lock, counted
  // on its block (robOwnHits) and taken in as boFastHits are.
  std::atomic<uint32_t>* boOwnHits = nullptr;
  void CloseFastHits() noexcept {
    boFastImage.store(0);
    if (boOwnImage) boOwnImage->store(0);
  }
  // Asks for the used-list neighbours a re-placement is about to rewrite, so
  // that their fetch from memory overlaps what comes before it.
  // The budget the object's images count against (nil: none), and its
  // place in the charge's list while an image is in memory.
  TzbMemoryCharge* boCharge = nullptr;
  TzbBlockObject* boChargeNext = nullptr;
  TzbBlockObject* boChargePrev = nullptr;
  void PrefetchListNeighbours() const noexcept {
    const int s = boBlockState < cbsMapped ? boBlockState : cbsMapped;
    if (s == cbsStored) return;
    __builtin_prefetch(boBlockPrev[s], 1);
    __builtin_prefetch(boBlockNext[s], 1);
  }

 protected:
  friend class TzbBufferManager;
  friend class TzbModifiedBlock;
  friend class TzbBlockSnapShot;
  // Under the cache lock; SetCacheBlock and ReleaseCacheBlock keep the lists right.
  TzbCacheBlock* boCacheBlock = nullptr;
  // The image into the temporary store (boSpill's common part).
  bool SpillImage();

 private:
  // The image came into memory (aIn) or left it: the charge follows.
  void ChargeMemory(bool aIn) noexcept;
};

// The committed image of one block of one file.
class TzbReadOnlyBlock : public TzbBlockObject {
 public:
  TzbReadOnlyBlock(TzbBufferManager* aBufferManager, TzbBaseFile* aFile, TzbBlockNumber aBlockNum,
                   bool aNew) noexcept;
  ~TzbReadOnlyBlock() override;

  void boValidate(PzbBlock aBlock) override;
  TzbEvictResult CheckedEvict(bool aForce) override;
  bool boEnciphered() const noexcept override;
  bool boSpill() override;
  // Loads the image from the file; called under the cache lock, which it
  // lets go for the read itself.
  void CacheBlockNeeded() override;

  // Under the cache lock: the image for aTrans, with one reference taken.
  PzbBlock Block(TzbBaseTransaction* aTrans, bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  // Without the lock: the committed image with one reference taken, or nil
  // when the hit needs the lock (see boFastImage).
  PzbBlock TryFastHit(TzbReleaseMethod& aReleaseMethod) noexcept;
  // Without the lock: aTrans's newest version with one reference taken, or
  // nil when the read needs the lock (see robOwnImage). The version is at
  // aTrans's current level: the caller may change it in place.
  PzbBlock TryOwnHit(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod) noexcept;
  // Takes no lock. The last holder frees the images taken from the block
  // while it was held.
  static void Release(void* aData, PzbBlock& aBlock) noexcept;
  // Release of a hold of the writer's own version (robOwnHolds).
  static void ReleaseOwn(void* aData, PzbBlock& aBlock) noexcept;
  // A commit that failed before the file wrote this block: the next reader
  // reads the file again, while a holder keeps the image it holds until it
  // lets go of the block.
  void RollbackUnwritten();

  // Block versions of transactions; all under the cache lock.
  void MakeDirty(TzbBaseTransaction* aTrans);
  bool DirtiedForTrans(TzbBaseTransaction* aTrans) const noexcept;
  void MakeClean() noexcept { robTrans = nullptr; }
  // True when the block came out committed at level 0.
  bool Commit(bool aForce, bool aIsWTCommit);
  void Rollback();
  void RollbackTransLevel(TzbBaseTransactionLevel* aTransLevel);
  bool Dirty() const noexcept { return robBlockListTail != nullptr; }
  // The writing transaction's LSN, else the committed image's.
  TzbLSN LSN();

  TzbBlockNumber BlockNumber() const noexcept { return robBlockNum; }

  TzbBaseFile* robFile;
  TzbReadOnlyBlock* robFileNext = nullptr;
  TzbReadOnlyBlock* robFilePrev = nullptr;
  TzbBlockNumber robBlockNum;
  TzbLSN robLastLSN = 0;
  bool robNew;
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
  TzbReadOnlyBlock* robTransNext = nullptr;
  TzbReadOnlyBlock* robTransPrev = nullptr;
  TzbModifiedBlock* robBlockListTail = nullptr;  // the newest version; older ones through mbPrev
  // The image record of that version when it was last given out: asked for
  // together with the version, never read through (it may be stale).
  const void* robVersionImageHint = nullptr;
  // Snapshot readers: entry n is reader n's link to a kept image.
  std::vector<TzbBlockSnapShotLink*> robSnapShotLinks;
  TzbBlockSnapShotLink* robSnapShotLinkHead = nullptr;
  TzbBlockSnapShotLink* robSnapShotLinkTail = nullptr;
  uint32_t robSnapShotCounter = 0;  // the file's fiSnapShotCounter at the last commit
  TzbBlockSnapShot* robSnapShotBlockHead = nullptr;  // kept images, oldest first
  TzbBlockSnapShot* robSnapShotBlockTail = nullptr;
  // Images no reader is given any more that holders may still read; pushed
  // under the cache lock, freed once no reference is left.
  std::atomic<TzbCacheBlock*> robDetachedImages{nullptr};

  // Kept images or reader links hold the object in the cache.
  bool HasSnapShots() const noexcept { return robSnapShotBlockHead || robSnapShotLinkHead; }
  // At a top-level commit by the transaction of aLSN, before the new image
  // replaces the committed one.
  void KeepSnapShotImages(TzbLSN aLSN);
  // A commit failed before the file wrote the block: the image it replaced
  // comes back from the kept image. False when none was kept for it.
  bool RestoreSnapShotImage();
  // For snapshot reader aTrans: its kept image, or nil after freezing the
  // file for it when needed (the committed image serves then).
  PzbBlock SnapShotBlock(TzbBaseTransaction* aTrans);

  // Drops every version and leaves the transaction; a new block leaves the
  // cache too, unless it is in use. False when the block was freed.
  bool DropVersions();
  // Held, waited for or being read: the object must stay.
  bool InUse() noexcept { return HeldRefs() > 0 || robWaiting > 0 || robLoading; }
  // Under the cache lock, before deciding on the references: stops hits
  // without the lock, then counts the holders. A hit that was under way
  // either is counted here or sees the stop and lets go again.
  int32_t HeldRefs() noexcept;
  void LeaveTransBlockList() noexcept;

  // Holders of the image; read without the lock. References are taken only
  // by the cache's operations and given back through Release.
  int32_t RefCount() const noexcept;
  // Committed but not yet written by the file. The file sets it when it
  // queues the block (under the cache lock) and clears it once the block is
  // written, which a flush does outside the lock.
  bool Unwritten() const noexcept { return robUnwritten.load(); }
  void SetUnwritten(bool aValue) noexcept { robUnwritten.store(aValue); }
  // A commit of this block at level 0 would read its image first: the image
  // is being read, or snapshot readers need the image it replaces, which is
  // not in memory. Under the cache lock.
  bool CommitNeedsRead() const noexcept;

 private:
  friend class TzbBufferManager;
  friend class TzbModifiedBlock;
  friend class TzbBlockSnapShot;

  std::atomic<int32_t> robRefCount{0};
  std::atomic<bool> robUnwritten{false};
  // Hits without the lock may hold the block through reader entries since
  // it was last opened; under the lock.
  bool robFastHeld = false;
  // The newest version's image, with bit 0 the pool its hits count in, while
  // the reads of its transaction at the version's level (robOwnLevel) may
  // take it without the lock: the version is mapped and not discarded, and
  // only its writer changes it. 0 otherwise. Opened under the lock after a
  // read of the version; closed with the block's or any version's fast hits
  // (CloseFastHits), that is before the version, its image or its place
  // changes and before every decision on the references (HeldRefs).
  std::atomic<uintptr_t> robOwnImage{0};
  std::atomic<TzbBaseTransactionLevel*> robOwnLevel{nullptr};
  std::atomic<uint32_t> robOwnHits{0};
  std::atomic<uint32_t> robOwnLimit{0};  // as boFastLimit
  // Holds of a version by its writer, with or without the lock: the image
  // a commit makes the committed one was given to a holder only while this
  // is above 0 then.
  std::atomic<int32_t> robOwnHolds{0};
  void OpenOwnHits(TzbBaseTransaction* aTrans, PzbBlock aImage) noexcept;
  // Holds the block for a hit without the lock through a reader entry (or
  // the count when its entries are all taken), unless aOpen no longer holds
  // aImage once the hold is visible.
  bool HoldWhileOpen(const std::atomic<uintptr_t>& aOpen, uintptr_t aImage,
                     TzbReleaseMethod& aReleaseMethod) noexcept;
  // Freed blocks wait in the buffer manager's list until no lockless
  // reader can still see them.
  TzbReadOnlyBlock* robRetiredNext = nullptr;
  uint64_t robRetiredEpoch = 0;
  // The block's image hint in the directory while it is listed there.
  PzbBlock* robImageHint = nullptr;
  void SetImageHint(PzbBlock aImage) noexcept;

  // Under the lock, after a hit: lets the next hits go without it when
  // nothing but the hit counts would change.
  void OpenFastHits() noexcept;
  // Under the lock, closed: moves the holds of reader entries on this block
  // into its reference count.
  void TakeInFastHolders() noexcept;

  // Puts aSource's image into the committed image. A held image is never
  // written: it leaves for the detached list, where its holders keep it.
  void InstallImage(TzbCacheBlock* aSource, bool aKeepSource);
  // Under the cache lock: the image leaves the block for the detached list.
  void DetachImage();
  // Under the cache lock: frees the detached images when nobody holds the block.
  void FreeDetachedImages() noexcept;
};

// One version of one block for one transaction level.
class TzbModifiedBlock : public TzbBlockObject {
 public:
  // Becomes aReadOnlyBlock's newest version, with the content of the former
  // newest (or of the committed image).
  TzbModifiedBlock(TzbReadOnlyBlock* aReadOnlyBlock, TzbBaseTransactionLevel* aTransLevel);
  ~TzbModifiedBlock() override;

  void boValidate(PzbBlock aBlock) override;
  TzbEvictResult CheckedEvict(bool aForce) override;
  bool boEnciphered() const noexcept override;
  bool boSpill() override;

  PzbBlock mbGetBlock(bool aMarkDirty);
  void Discard();
  // Moves the version to the enclosing level.
  void DecreaseTransLevel();

  TzbModifiedBlock* mbTransLevelPrev = nullptr;
  TzbModifiedBlock* mbTransLevelNext = nullptr;
  TzbReadOnlyBlock* mbReadOnlyBlock;
  TzbModifiedBlock* mbPrev;
  TzbBaseTransactionLevel* mbTransLevel = nullptr;
  bool mbDiscarded = false;

 private:
  void LinkToLevel(TzbBaseTransactionLevel* aTransLevel) noexcept;
  void UnlinkFromLevel() noexcept;
};

// The image of a block that a commit replaced, kept for the snapshot readers
// that froze the file before.
class TzbBlockSnapShot : public TzbBlockObject {
 public:
  // Takes aBlock's committed image (a copy while somebody holds it), which
  // the commit of aLSN replaces. aBlock's image must be loaded.
  TzbBlockSnapShot(TzbReadOnlyBlock* aBlock, TzbLSN aLSN);
  ~TzbBlockSnapShot() override;
  // Unlinks and frees the image; no reader may link to it any more.
  void Dispose();

  void boValidate(PzbBlock aBlock) override;
  TzbEvictResult CheckedEvict(bool aForce) override;
  bool boEnciphered() const noexcept override;
  PzbBlock Block();

  int32_t bssLinkRefCount = 0;
  TzbReadOnlyBlock* bssReadOnlyBlock;
  TzbBlockSnapShot* bssBlockNext = nullptr;
  TzbBlockSnapShot* bssBlockPrev = nullptr;
  TzbLSN bssLSN;  // of the commit that replaced the image
};

// A snapshot reader's freeze of one file.
class TzbFileSnapShotLink : public TzbObject {
 public:
  TzbFileSnapShotLink(TzbBaseFile* aFile, TzbBaseTransaction* aTrans);
  ~TzbFileSnapShotLink() override;
  // Unlinks the freeze from its file and reader and frees it.
  void Dispose();

  TzbBaseFile* fsslFile;
  TzbFileSnapShotLink* fsslFilePrev = nullptr;
  TzbFileSnapShotLink* fsslFileNext = nullptr;
  uint32_t fsslFileCounter = 0;
  uint32_t fsslUsedBlocks = 0;
  TzbBaseTransaction* fsslTrans;
  TzbFileSnapShotLink* fsslTransPrev = nullptr;
  TzbFileSnapShotLink* fsslTransNext = nullptr;
};

// A snapshot reader's link to a kept image.
class TzbBlockSnapShotLink : public TzbObject {
 public:
  TzbBlockSnapShotLink(TzbBlockSnapShot* aBlockSnapShot, TzbBaseTransaction* aSnapShotTrans);
  ~TzbBlockSnapShotLink() override;
  // Unlinks and frees the link, and the kept image with its last link.
  void Dispose();

  TzbBlockSnapShot* bsslBlockSnapShot;
  TzbReadOnlyBlock* bsslBlock;
  TzbBlockSnapShotLink* bsslBlockPrev = nullptr;
  TzbBlockSnapShotLink* bsslBlockNext = nullptr;
  TzbBaseTransaction* bsslTrans;
  TzbBlockSnapShotLink* bsslTransPrev = nullptr;
  TzbBlockSnapShotLink* bsslTransNext = nullptr;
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
  // Lowest level: the image each block last gave out under the lock. Only
  // a hint for fetching the image from memory while the block object is
  // fetched; it may be stale and is never read through.
  PzbBlock bcImageHints[256];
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
  // Reads the header of an opened file and makes its encryption engine
  // (aPasswords are tried on the engine area): 0, or an error code whose
  // message is left for the calling thread. Called by the cache's AddFile
  // under its lock.
  uint32_t ReadHeader(const TzbUnicodeStrings& aPasswords, bool& aIsReadOnly);
  // Lays out the header of a new file through the cache, with the engine
  // area of the file's encryption engine: 0, or the engine's error code.
  uint32_t AddHeader(TzbBaseTransaction* aTrans, const TzbUnicodeStrings& aPasswords,
                     const TzbBlockSignature& aSignature);
  // Blocks in the file. A memory-only file has its cached blocks and block 0.
  uint32_t PhysicalBlockCount();
  // Cached blocks other than block 0.
  uint32_t fiCachedBlockCount() const noexcept;
  // Copies fiChecksum into the table checksum area of aHeader; only for a
  // file with an encryption engine.
  void fiUpdateTableChecksum(PzbBlock aHeader);

  // Every block of the file in turn, from block 0 to PhysicalBlockCount - 1,
  // read from the file into one buffer past the cache and without a lock, so
  // never while the cache writes the file (table recovery and checksum
  // verification). A block that cannot be read reaches the iterator as nil;
  // birStop ends the walk. The result is the iterator's last answer
  // (birContinue for an empty file).
  TzbBlockIteratorResult IterateBlocks(void* aCookie, TzbBlockIterator aIterator);
  // As IterateBlocks, with each block's encryption cookie.
  TzbBlockIteratorResult IterateBlockCookies(void* aCookie, TzbBlockCookieIterator aIterator);
  // As IterateBlocks, with the bytes as stored (not decrypted).
  TzbBlockIteratorResult IterateBlocksRaw(void* aCookie, TzbBlockIterator aIterator);
  // The size a memory-only file reports: its physical blocks times the block size.
  int64_t MemoryFileSize() const noexcept;

  TzbBlockSize BlockSize() const noexcept { return fiBlockSize; }
  // Also sets fiBlockSizeBytes; header formats call it when they read or lay out a header.
  void SetBlockSize(TzbBlockSize aBlockSize) noexcept;
  TzbBaseFileHeaderAccessFactory* HeaderAccessFactory() const noexcept { return fiHeaderAccessFactory; }
  bool IsTemporary() const noexcept { return (fiAttributes & zbfaTemporary) != 0; }

  // Transaction membership; under the cache lock.
  void fiMakeDirty(TzbBaseTransaction* aTrans);
  void fiReleaseTrans() noexcept;

  // Changed under the cache lock; read without it through std::atomic_ref.
  TzbBaseTransaction* fiTrans = nullptr;
  TzbBaseTransactionLevel* fiTransLevel = nullptr;
  TzbBaseFile* fiTransNext = nullptr;
  TzbBaseFile* fiTransPrev = nullptr;
  // One commit at a time writes the file: a commit replaces committed images
  // and fills the pending list that the previous commit may still be
  // writing outside the cache lock. Taken before the cache lock.
  std::recursive_mutex fiFlushLock;
  // Moves by one before a commit makes its images of this file the
  // committed ones and by one after, under the cache lock: odd while some
  // are and some are not. A read without a snapshot takes each block's
  // committed image on its own, so one that takes several (an index
  // search) reads it before and after (CommitSeqBegin, CommitSeqUnchanged)
  // to know whether they all belong to one committed state.
  std::atomic<uint64_t> fiCommitSeq{0};
  uint64_t CommitSeqBegin() const noexcept { return fiCommitSeq.load(std::memory_order_acquire); }
  // No commit made images of the file visible since aBegin was read, and
  // none was doing so then.
  bool CommitSeqUnchanged(uint64_t aBegin) const noexcept {
    // The reads of images come before the second load of the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    return (aBegin & 1) == 0 && fiCommitSeq.load(std::memory_order_relaxed) == aBegin;
  }
  // Snapshot readers that froze the file: bit n and entry n for reader n.
  std::vector<uint8_t> fiSnapShotFlags;
  std::vector<TzbFileSnapShotLink*> fiSnapShotLinks;
  TzbFileSnapShotLink* fiSnapShotLinkHead = nullptr;  // oldest first
  TzbFileSnapShotLink* fiSnapShotLinkTail = nullptr;
  uint32_t fiSnapShotCounter = 0;  // moves whenever a freeze is made or removed

  std::string fiName;
  std::string fiPath;  // absolute, with a trailing delimiter
  TzbOpenMode fiOpenMode = omReadOnly;
  TzbShareMode fiShareMode = smExclusive;
  bool fiWriteThru = false;
  bool fiIsLink = false;
  // Set by an opener whose name is spelled as the folder records it (one it
  // made itself in a folder whose files carry that path): the open takes it
  // as it is, without looking up its letter case.
  bool fiNameAsRecorded = false;
  TzbBlockSignature fiHeaderSignature = {};
  std::string fiEncryptionEngineName;
  std::string fiStreamEngineName;
  int32_t fiZorbeVersion = 0;
  uint32_t fiCheckSumSize = 0;
  std::vector<uint8_t> fiChecksum;
  bool fiCheckSumVerified = false;
  TzbFileAttributes fiAttributes = 0;
  bool fiForServer = false;
  TzbBaseEncryptionEngine* fiEncryptionEngine = nullptr;  // owned; nil for a file without encryption
  TzbBaseTempStorage* fiTempStore = nullptr;              // not owned
  // The budget the file's block images count against; not owned, nil for
  // none. Set (TzbBufferManager::SetMemoryCharge) before the file has blocks.
  TzbMemoryCharge* fiMemoryCharge = nullptr;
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
  int32_t* fiSnapshotBlockCount = nullptr;  // counts kept images; changed atomically
  int32_t fiMaxID = 2147483647;
  std::string fiLogAlias;
  std::string fiLogTable;
  std::string fiLogFile;

 private:
  void FreeFactory() noexcept;
  // The engine of fiEncryptionEngineName (none for an empty name) over the
  // engine area of aHeader, then the table checksum; the engine's code.
  uint32_t CreateEncryptionEngine(const TzbUnicodeStrings& aPasswords, PzbBlock aHeader, bool aCreating);
  void FreeEncryptionEngine() noexcept;
};

// The handle through which a sub-engine reaches the blocks of one file.
class TzbBlockAccess : public TzbObject {
 public:
  TzbBlockAccess(TzbBaseFile* aFile, TzbBlockAccess* aMain, const std::string& aBaseName,
                 int32_t aID) noexcept;

  // The block, checked to belong to aID; on a failed check the block is
  // given back and the exception passes on.
  // aWritable as for TzbBufferManager::GetBlock.
  PzbBlock GetBlock(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, int32_t aID,
                    bool aMarkDirty, TzbReleaseMethod& aReleaseMethod, bool* aWritable = nullptr);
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
  // Gives the header block (and the main header's) back; Init may then make
  // the object serve again, so that a caller can keep one instead of making
  // one per operation.
  void Reset() noexcept;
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
  // The store's current size in MB.
  int32_t TempStoreSize();
  // A new store of at most aValue MB (0: none, blocks stay in memory).
  void SetTempStoreSize(int32_t aValue);
  TzbBaseTempStorage* TempStore() const noexcept { return bmTempStore; }

  TzbLSN NextLSN();
  // Raises the counter to aValue; never lowers it.
  void SetNextLSN(TzbLSN aValue);
  TzbLSN CurrentLSN();

  // The cache lock; re-entrant.
  void Lock() noexcept;
  void Unlock() noexcept;
  // How many times the calling thread holds the cache lock (0: not at all).
  int32_t LockDepth() const noexcept;
  // Before a sync: the calling thread holds no cache lock, of any cache.
  static void CheckCanSync();
  // Before any wait that lets the cache lock go: the caller must hold it
  // exactly once, or the thread it waits for could never take it.
  void CheckCanWait() const;
  // The block's image to write it to its file, with one reference taken
  // (given back through aReleaseMethod); maps the image when it is not.
  PzbBlock HoldForWrite(TzbReadOnlyBlock& aBlock, TzbReleaseMethod& aReleaseMethod);

  // With aWritable: whether the image given is the one a fetch for change
  // by aTrans would give now (its version of the innermost level), so that
  // the caller may change it without fetching it again. Never so for a hit
  // without the lock: such a block has no version.
  PzbBlock GetBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                    bool aMarkDirty, TzbReleaseMethod& aReleaseMethod, bool* aWritable = nullptr);
  // Whether aTrans has a version of the block: a fetch for change by it
  // would leave what its commit stores as it is.
  bool InTransaction(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans) noexcept;
  PzbBlock AddBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                    TzbReleaseMethod& aReleaseMethod);
  void DirtyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans,
                  PzbBlock& aModifiableBlock);
  uint32_t AddFile(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, const TzbUnicodeStrings& aPasswords,
                   bool aMarkHeaderDirty, TzbReleaseMethod& aReleaseMethod, PzbBlock& aBlock,
                   bool& aIsReadOnly);
  void RemoveFile(TzbBaseFile* aFile);
  // A cached block's content no longer matters to aTrans.
  void DiscardBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans);

  // Commits the innermost level of aTrans. With aFlushList the caller flushes
  // it after this returns, outside the cache lock; without one the files are
  // flushed here. Takes the flush locks of the transaction's files, so the
  // caller must not hold the cache lock.
  void CommitTransaction(TzbBaseTransaction* aTrans, TzbFlushList* aFlushList, bool aIsWTCommit);
  void RollbackTransaction(TzbBaseTransaction* aTrans);
  // aTransLevel must be level 0 or a level whose inner levels hold no
  // versions any more.
  void RollbackTransactionLevel(TzbBaseTransactionLevel* aTransLevel);

  TzbScratchBlockHandle CreateScratchBlock(TzbBlockSizeAll aSize);
  void* LockScratchBlock(const TzbScratchBlockHandle& aHandle);
  void UnlockScratchBlock(const TzbScratchBlockHandle& aHandle, void* aPointer);
  void FreeScratchBlock(const TzbScratchBlockHandle& aHandle);

  // Trims the cache back to its budget.
  void bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated);
  // Makes the blocks of memory-only aFile made from now on count against
  // aCharge, which outlives the file (nil: no budget).
  void SetMemoryCharge(TzbBaseFile* aFile, TzbMemoryCharge* aCharge);
  // Bytes of images held under budgets now, over all charges.
  int64_t ChargedMemory() const noexcept { return bmChargedMemory.load(std::memory_order_relaxed); }
  std::atomic<int64_t> bmChargedMemory{0};
  // From inside a trim: commits aTrans early and flushes it at once. False,
  // with nothing done, when a file of aTrans is being flushed or a block the
  // commit would replace is being read; a failed commit marks aTrans failed
  // and is not passed on.
  bool WriteThroughCommit(TzbBaseTransaction* aTrans);

  // Cache internals shared with the block objects and the file layer.
  TzbReadOnlyBlock* FindBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) const noexcept;
  // The hits of tier/pool/bulk, those counted without the lock included.
  int64_t BlockCacheHits(int aTier, int aPool, int aBulk) const noexcept;
  // Images replaced while their blocks were held that wait for the holders
  // to let go (TzbReadOnlyBlock::robDetachedImages), in all blocks.
  int64_t DetachedImages() const noexcept { return bmDetachedImages.load(std::memory_order_relaxed); }
  std::atomic<int64_t> bmDetachedImages{0};
  // Without the lock: hits made without it, by pool, in stripes by thread.
  void CountFastHit(int aPool) noexcept;
  void UnlinkAndFree(TzbReadOnlyBlock* aBlock) noexcept;
  bool Pressure() const noexcept;
  void Trim();
  // What a trim decides by: the tiers' page counts and budgets.
  struct TTrimState {
    int32_t Count[3][2][2];
    int32_t Max[3][2];
  };
  void ReadTrimState(TTrimState& aState) const noexcept;
  // Raises the read's error only with aRaiseLoadError: a waiter that
  // replaces the image does not need the read to have succeeded.
  void WaitForLoad(TzbReadOnlyBlock& aBlock, bool aRaiseLoadError = true);
  // A change without a transaction goes into the cached image itself; only
  // memory-only files allow it, as memory is their only copy.
  void MakeDirtyInPlace(TzbReadOnlyBlock& aBlock);
  // Under the cache lock, held once: block 0 of aFile carries aTrans's LSN
  // or a later one, committed.
  void StampHeader(TzbBaseFile* aFile, TzbBaseTransaction* aTrans);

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
  // Read and changed only through std::atomic_ref (NextLSN and its kin).
  alignas(std::atomic_ref<TzbLSN>::required_alignment) TzbLSN bmCurrentLSN = 0;
  std::atomic<int64_t> bmBlocksRead{0};
  std::atomic<int64_t> bmBlocksWritten{0};
  int64_t bmTransCommitCount = 0;
  int64_t bmTransRollbackCount = 0;
  int64_t bmTransNestedCommitCount = 0;
  int64_t bmTransNestedRollbackCount = 0;
  int64_t bmTransDeadlockCount = 0;
  int64_t bmTransCorruptedCount = 0;
  std::unique_ptr<TzbBaseReplicationLog> bmReplicationLog;  // none unless attached
  // Snapshot readers by slot: bit n set while slot n is taken. Guarded by
  // bmSnapShotPadlock alone, so that a reader's start and end need no cache
  // lock; the count is also read without it (std::atomic_ref): a reader
  // that starts meanwhile froze no file yet, and a commit's freeze skips it.
  std::vector<uint8_t> bmSnapShotFlags;
  std::vector<TzbBaseTransaction*> bmSnapShotTrans;
  alignas(std::atomic_ref<int32_t>::required_alignment) int32_t bmActiveSnapShotCount = 0;
  TzbPadlock bmSnapShotPadlock{true};
  int32_t ActiveSnapShots() const noexcept {
    return std::atomic_ref(const_cast<int32_t&>(bmActiveSnapShotCount)).load(std::memory_order_relaxed);
  }

  // A slot for a new snapshot reader, lowest free first.
  int32_t bmAddSnapShot(TzbBaseTransaction* aTrans);
  void bmRemoveSnapShot(TzbBaseTransaction* aTrans);
  // Freezes every file of aTrans for each other reader that froze any file,
  // so that what a reader sees after its first read stays one state: none
  // of a later commit, across all files. Temporary files without kept
  // images and files made in this commit are read as they are now.
  void bmFreezeCommitFiles(TzbBaseTransaction* aTrans);

  // Statistics lines: captions and the values shown while no cache runs
  // need no cache object.
  static void GetStatsCaptions(TStringList& aList);
  virtual void GetStatsValues(TStringList& aList);
  static void GetStatsValuesStatic(TStringList& aList);
  // Tests fix the tick the statistics read the emergency stamps against
  // (nil: the steady clock). Returns the source it replaces.
  using TStatsTickSource = uint32_t (*)();
  static TStatsTickSource SetStatsTickSource(TStatsTickSource aSource) noexcept;

 private:
  // Every image of aTrans is checked before the journal or the files see any.
  void ValidateVersions(TzbBaseTransaction* aTrans);
  // The blocks the flush writes into aJournal, which is prepared; makes each
  // file's header the transaction's first.
  void JournalBlocks(TzbBaseTransaction* aTrans, TzbBaseJournalEngine* aJournal);
  // The blocks committed and the flush list prepared; a journal attached is
  // complete by then.
  void CommitLevel0(TzbBaseTransaction* aTrans, TzbFlushList* aFlushList, bool aIsWTCommit);
  // Reads in or waits for each image the commit of aTrans would read: those
  // of its blocks (CommitNeedsRead) and its disk files' headers. True when
  // it let the cache lock go for any.
  bool ReadForCommit(TzbBaseTransaction* aTrans);
  // Brings back the header of aFile, a write-through file of aTrans, when a
  // trim took it before the file joined the transaction: an early commit
  // stamps it and cannot read it in. Waits only with the lock held once; a
  // failed read is left to the transaction's own commit.
  void HeaderForEarlyCommit(TzbBaseFile* aFile, TzbBaseTransaction* aTrans) noexcept;
  void RollbackAll(TzbBaseTransaction* aTrans);

  TzbReadOnlyBlock* CreateReadOnlyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew);
  // The block's image for aTrans, the block made first when it is not cached.
  PzbBlock BlockOf(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, bool aNew,
                   bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  TzbReadOnlyBlock* FindOrCreate(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew);
  // FindBlock for a fetch: asks for the block's image as soon as the
  // directory names it, together with the block object.
  TzbReadOnlyBlock* FindBlockToFetch(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) const noexcept;
  // GetBlock's hit without the lock: with aOwn the transaction's own
  // newest version (aWasOwn set), with aCommitted the committed image; nil
  // when the lock is needed.
  PzbBlock TryFastGetBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, bool aOwn,
                           bool aCommitted, TzbReleaseMethod& aReleaseMethod, bool& aWasOwn) noexcept;
  void DirectoryAdd(TzbReadOnlyBlock* aBlock);
  void DirectoryRemove(TzbReadOnlyBlock* aBlock) noexcept;
  // Blocks and directory containers unlinked under the lock are freed once
  // no reader without the lock can still hold their address.
  void Retire(TzbReadOnlyBlock* aBlock) noexcept;
  void RetireContainer(TzbBlockContainer* aContainer) noexcept;
  void Reclaim(bool aAll) noexcept;
  void GiveTempStore(TzbBaseFile* aFile) noexcept;
  // Under the cache lock: past its budget, the charge's oldest images that
  // nobody holds go to the temporary store until it is a quarter below.
  void SpillCharge(TzbMemoryCharge& aCharge) noexcept;
  // Before a fetch of aFile (which has a charge) makes an image past the
  // charge's budget: spills, and raises 15542 when the temporary store
  // cannot take the images the budget leaves no room for.
  void ReserveCharge(TzbBaseFile& aFile, const TzbReadOnlyBlock* aBlock, TzbBaseTransaction* aTrans, bool aNew,
                     bool aMarkDirty);
  void RemoveExcessUsedBlocks(bool aForceMapped, bool aForce);
  void RemoveExcessTrackedBlocks() noexcept;
  void TrimTier(TzbCacheBlockState aTier, bool aForce);
  TzbScratchBlock* LookupScratch(const TzbScratchBlockHandle& aHandle) const;

  TzbPadlock bmPadlock{true};
  // The thread holding bmPadlock (0: none) and how often; the depth is
  // changed by its holder only.
  std::atomic<uint32_t> bmLockOwner{0};
  int32_t bmLockDepth = 0;
  // Cache locks the thread holds, over all caches.
  static thread_local int32_t bmThreadLocks;
  // Stores replaced by a new TempStoreSize: images still lie in them.
  std::vector<TzbBaseTempStorage*> bmRetiredTempStores;
  TzbReadOnlyBlock* bmRetiredBlocks = nullptr;
  TzbBlockContainer* bmRetiredContainers = nullptr;
  int32_t bmRetiredCount = 0;
  // The count at which a retire walks the retired lists (see Reclaim).
  static constexpr int32_t kReclaimBatch = 64;
  int32_t bmReclaimAt = kReclaimBatch;
  // Hits without the lock by stripe and pool: one stripe per reader slot,
  // written only by the thread holding the slot, so that a hit adds without
  // a locked instruction. 128 bytes apart, so that no two stripes share a
  // cache line.
  struct alignas(128) TFastHitStripe {
    std::atomic<int64_t> Hits[2] = {};
  };
  static constexpr int kFastHitStripes = 256;  // the reader slots
  std::unique_ptr<TFastHitStripe[]> bmFastHits{new TFastHitStripe[kFastHitStripes]};
  std::unordered_set<TzbScratchBlock*> bmScratchBlocks;
};

// Receives the blocks of a commit before any of them is written. Destroying
// it deletes the journal file unless bjeKeepFile is set.
class TzbBaseJournalEngine : public TzbObject {
 public:
  explicit TzbBaseJournalEngine(const std::string& aFileName) : bjeFileName(aFileName) {}

  virtual void PrepareJournal() = 0;
  // aBlock still has its committed image and the transaction's newest version.
  virtual void AddBlock(TzbBaseTransaction* aTrans, TzbReadOnlyBlock* aBlock) = 0;
  // The journal is complete and durable when this returns.
  virtual void FinalizeJournal() = 0;
  // Every file of the commit is flushed: the journal goes, durably, before
  // the commit is acknowledged. Raises when it stays.
  virtual void RemoveJournal() {}

  std::string bjeFileName;
  // Set when the commit was not flushed completely: recovery needs the file.
  bool bjeKeepFile = false;
};

// Receives the blocks of every flushed commit; no implementation is built in.
class TzbBaseReplicationLog : public TzbObject {
 public:
  virtual void BeginTrans(TzbLSN aLSN) = 0;
  virtual void EndTrans() = 0;
  virtual void BeginFile(const std::string& aAlias, const std::string& aTable, const std::string& aFile,
                         TzbBlockSize aBlockSize) = 0;
  virtual void EndFile() = 0;
  virtual void WriteBlock(TzbBlockNumber aBlockNumber, TzbLSN aOldLSN, PzbBlock aBlock) = 0;
};

enum TzbTransactionState : uint8_t { tsFailsafe = 1, tsSnapshot = 2 };
using TzbTransactionStates = uint8_t;
enum TzbTransactionLevelState : uint8_t { tlsCorrupted = 1, tlsDeadlocked = 2, tlsNoMoreNested = 4 };
using TzbTransactionLevelStates = uint8_t;

// One nesting level of a transaction and the block versions made in it.
class TzbBaseTransactionLevel : public TzbObject {
 public:
  explicit TzbBaseTransactionLevel(TzbBaseTransaction* aTrans) noexcept;
  // Unlinks the level; CheckedFree checks first that it may end.
  ~TzbBaseTransactionLevel() override;

  // Ends the innermost level: it must hold no versions and no locks.
  void CheckedFree();
  // False when only an absorbed nested start ends.
  bool StopNested() noexcept;
  int32_t Level() const noexcept { return tlLevel + tlNestingCount; }
  int32_t BlockCount() const noexcept { return tlBlockCount; }
  int32_t LockCount() const noexcept { return tlLockCount; }
  TzbTransactionLevelStates State() const noexcept { return tlState; }

  TzbBaseTransactionLevel* tlPrev;
  int32_t tlLevel;
  TzbBaseTransaction* tlTransaction;
  TzbModifiedBlock* tlModifiedBlocksHead = nullptr;
  TzbModifiedBlock* tlModifiedBlocksTail = nullptr;
  int32_t tlBlockCount = 0;
  int32_t tlLockCount = 0;
  TzbTransactionLevelStates tlState = 0;
  int32_t tlNestingCount = 0;
};

// The class of the levels a transaction opens: makes one on top of aTrans's
// innermost level.
using TzbTransactionLevelClass = TzbBaseTransactionLevel* (*)(TzbBaseTransaction* aTrans);

// The block side of a session's transaction; the server engine derives its own.
class TzbBaseTransaction : public TzbObject {
 public:
  TzbBaseTransaction(TzbBufferManager* aBufferManager, TObject* aOwningSession, bool aIsSnapshot,
                     bool aFailSafe);
  // Rolls back whatever the transaction still holds, so that no block or
  // file keeps a pointer to it.
  ~TzbBaseTransaction() override;

  virtual void Failed() noexcept { btFailed = true; }
  virtual void StartNested(bool aForce);
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  bool Nested() const noexcept;
  bool IsLocked() const noexcept;
  void Lock() noexcept;
  void Unlock();
  void MarkCorrupted();
  void MarkDeadlock();
  void MarkNoMoreNested() noexcept;
  // 15443 for a failed transaction, then 10255 for a deadlocked innermost
  // level before 15443 for a corrupted one; else 0.
  uint32_t CheckState() const noexcept;

  TzbBufferManager* TransBufferManager() const noexcept { return btBufferManager; }
  TObject* OwningSession() const noexcept { return btOwningSession; }
  TzbTransactionStates State() const noexcept { return btState; }
  TzbLSN LSN() const noexcept { return btLSN; }
  void SetLSN(TzbLSN aValue) noexcept { btLSN = aValue; }
  TzbBaseJournalEngine* Journal() const noexcept { return btJournal.get(); }
  void SetJournal(std::unique_ptr<TzbBaseJournalEngine> aJournal) noexcept { btJournal = std::move(aJournal); }
  TzbBaseTransactionLevel* TransLevel() const noexcept { return btTransLevelsTail; }
  uint32_t BlockCount() const noexcept { return btBlockCount; }
  TzbTransactionLevelClass TransactionLevelClass() const noexcept { return btTransactionLevelClass; }

  TzbBufferManager* btBufferManager;
  TObject* btOwningSession;  // the session object, when any
  bool btFailed = false;
  TzbTransactionStates btState = 0;
  TzbLSN btLSN = 0;
  std::unique_ptr<TzbBaseJournalEngine> btJournal;
  int32_t btSnapshotID = -1;
  TzbBlockSnapShotLink* btBlockSnapShotLinksHead = nullptr;
  TzbBlockSnapShotLink* btBlockSnapShotLinksTail = nullptr;
  // Changed under the cache lock with std::atomic_ref stores: its reader
  // asks without the lock whether it froze any file (see ValidBlock).
  TzbFileSnapShotLink* btFileSnapShotLinksHead = nullptr;
  TzbFileSnapShotLink* btFileSnapShotLinksTail = nullptr;
  TzbBaseTransactionLevel* btTransLevelsTail = nullptr;
  TzbReadOnlyBlock* btTransBlockListHead = nullptr;
  TzbReadOnlyBlock* btTransBlockListTail = nullptr;
  TzbBaseFile* btTransFileListHead = nullptr;
  TzbBaseFile* btTransFileListTail = nullptr;
  uint32_t btBlockCount = 0;
  bool btWriteThroughCommit = false;
  // The thread that last changed or fetched a version of this transaction
  // under the cache lock (zbGetCurrentThreadId): only it holds versions, and
  // only it reads them without the lock (see TzbReadOnlyBlock::TryOwnHit).
  std::atomic<uint32_t> btWriterThread{0};
  // Fetches of a file this transaction writes that found neither its own
  // version nor a committed image without the lock, in a row: past a few,
  // its fetches look only for its own versions there (see GetBlock).
  std::atomic<uint8_t> btFastMisses{0};

 protected:
  // For a derived transaction with levels of its own: level 0 is made in
  // here, before a virtual call could reach the derived class.
  TzbBaseTransaction(TzbBufferManager* aBufferManager, TObject* aOwningSession, bool aIsSnapshot, bool aFailSafe,
                     TzbTransactionLevelClass aLevelClass);

 private:
  TzbTransactionLevelClass btTransactionLevelClass;
};

// One per database folder; the server engine derives it and makes the journals.
class TzbBaseTransactionMgr : public TzbObject {
 public:
  explicit TzbBaseTransactionMgr(TzbBufferManager* aBufferManager) noexcept : btmBufferManager(aBufferManager) {}

  virtual std::unique_ptr<TzbBaseJournalEngine> CreateJournal(int64_t aJournalNumber) = 0;

  TzbPadlock btmPadlock{false};
  TzbBufferManager* btmBufferManager;
  TzbBaseTransaction* btmSnapShotListHead = nullptr;
  TzbBaseTransaction* btmSnapShotListTail = nullptr;
};

// The files of one commit, flushed after the cache lock is let go. Holds the
// files' flush locks from the commit to the end of its flush.
class TzbFlushList : public TzbObject {
 public:
  TzbFlushList() { flList.reserve(32); }
  ~TzbFlushList() override;

  void Prepare(TzbBaseTransaction* aTrans, bool aIsWTCommit);
  // Fail-safe when aForceFailSafe or a journal is held. The journal is freed
  // only when every file was flushed.
  void Flush(bool aForceFailSafe);
  int32_t Count() const noexcept { return static_cast<int32_t>(flList.size()); }
  TzbBaseJournalEngine* Journal() const noexcept { return flJournal.get(); }

  TzbLSN flLSN = 0;
  std::vector<TzbBaseFile*> flList;
  std::unique_ptr<TzbBaseJournalEngine> flJournal;
  TzbBaseReplicationLog* flReplicationLog = nullptr;  // not owned
  std::vector<TzbBaseFile*> flLockedFiles;            // whose flush lock this list holds
  // Flush locks the calling thread holds through flush lists. The locks are
  // recursive, so only this tells a trim run from inside a flush that an
  // early commit must not write into the files being flushed.
  static thread_local int32_t flThreadFlushLocks;

 private:
  void ReleaseFlushLocks() noexcept;
};

// Many block references of one operation, given back together.
class TzbReleaseList : public TzbObject {
 public:
  ~TzbReleaseList() override { Release(); }
  void Add(PzbBlock aBlock, TzbReleaseMethod aMethod) { flItems.push_back({aBlock, aMethod}); }
  void Release() noexcept;
  int32_t Count() const noexcept { return static_cast<int32_t>(flItems.size()); }

 private:
  struct TItem {
    PzbBlock Block;
    TzbReleaseMethod Method;
  };
  std::vector<TItem> flItems;
};

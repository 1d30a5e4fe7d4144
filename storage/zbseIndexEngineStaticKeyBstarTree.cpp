/*
 * Keeps one index as a balanced tree of blocks whose leaves form a doubly linked chain, and
 * searches, walks, changes, estimates and bulk-builds it. An operation opens a TOp, which holds
 * the blocks it fetches; a descent follows separators from the root to a leaf, and StandOn records
 * the entry in the caller's path together with the leaf's identity counter and LSN. A later step
 * has Validate check that record first, so that a path survives changes made in between. Searches
 * and steps without a snapshot run inside ReadOneState, which repeats them when a commit
 * interfered. Inserts split full nodes upwards, deletes borrow from or merge with a sibling, and
 * the bulk builder sorts entries in memory and writes the tree from left to right.
 */
#include "storage/zbseIndexEngineStaticKeyBstarTree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <random>
#include <thread>
#include <typeinfo>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "foundation/zbllUtils.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrStoredWords.h"

// The condition is evaluated in every build, as nothing here compiles the check out. On failure
// the unit name and the line of the check are reported.
#define ZB_BSTAR_CHECK(aCondition) \
  ((aCondition) ? (void)0 : zbAssertionFailure("zbseIndexEngineStaticKeyBstarTree", __LINE__))

const int zbseIndexEngineStaticKeyBstarTreeUnit = 0;

namespace {

// Ends the leaf chain: the first leaf has it as its previous link, the last one as its next link.
// New nodes start with it on both sides.
constexpr uint32_t kNoLeaf = 0xFFFFFFFF;

// Byte offsets in a node's header: an 8-byte identity counter, two 32-bit leaf links, the 16-bit
// first slot and entry count, and one byte each for the node kind and the index number. Entries
// begin at 40, as the capacity arithmetic in TzbBstarTreeLayout::For shows.
constexpr uint32_t kOffIdent = 16;
constexpr uint32_t kOffPrev = 24;
constexpr uint32_t kOffNext = 28;
// Entries of a leaf need not begin at slot 0: the used slots are a window that can grow at either
// end, so an insert moves only the shorter side. Internal nodes keep 0 here, which CheckNode
// enforces.
constexpr uint32_t kOffFirst = 32;
constexpr uint32_t kOffCount = 34;
constexpr uint32_t kOffKind = 36;
constexpr uint32_t kOffIndex = 37;

const TzbSubEngineRegistration<TzbStaticKeyBstarTreeIndexEngine> sIndexEngineStaticKeyBstarTreeRegistration({"zb1xDefault"});

inline int32_t First(PzbBlock b) noexcept { return GetU16(b + kOffFirst); }
inline int32_t Count(PzbBlock b) noexcept { return GetU16(b + kOffCount); }
// The last used slot, not a count: first slot 4 with 3 entries gives 6. For an empty node it is
// one below First, which a search loop sees as an empty range.
inline int32_t Last(PzbBlock b) noexcept { return First(b) + Count(b) - 1; }
inline void SetFirst(PzbBlock b, int32_t v) noexcept { SetU16(b + kOffFirst, static_cast<uint16_t>(v)); }
inline void SetCount(PzbBlock b, int32_t v) noexcept { SetU16(b + kOffCount, static_cast<uint16_t>(v)); }
inline bool IsLeaf(PzbBlock b) noexcept { return b[kOffKind] == zbNodeKindLeaf; }
inline uint32_t PrevLeaf(PzbBlock b) noexcept { return GetU32(b + kOffPrev); }
inline uint32_t NextLeaf(PzbBlock b) noexcept { return GetU32(b + kOffNext); }
inline uint32_t NumberOf(PzbBlock b) noexcept { return reinterpret_cast<TzbBlockCommonHeader*>(b)->bchThisBlock; }
// The high 32 bits are fixed when the node is created and tell one use of a block from another;
// the low 32 bits start at zero and grow as the node changes. Validate compares the two halves
// separately.
inline int64_t Ident(PzbBlock b) noexcept {
  int64_t v;
  std::memcpy(&v, b + kOffIdent, 8);
  return v;
}
inline TzbLSN LSNOf(PzbBlock b) noexcept { return reinterpret_cast<TzbBlockCommonHeader*>(b)->bchLSN; }
// Copied with memcpy because a reference follows a key of arbitrary length and so may lie at an
// unaligned address.
inline int64_t GetI64(const uint8_t* p) noexcept {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void SetI64(uint8_t* p, int64_t v) noexcept { std::memcpy(p, &v, 8); }

// A filter that is absent and one that is switched off count the same, so callers can pass either.
bool FilterActive(TzbBaseFilterEngine* aFilter) { return aFilter && aFilter->GetActive(); }

// Supplies the top 16 bits of a new node's identity counter, so that a block freed and used again
// is unlikely to look like the node a path remembers. The range stops at 65534, so 0xFFFF does not
// occur. Each thread has its own generator, which needs no lock.
uint16_t RandomHigh() {
  static thread_local std::mt19937 sGen{std::random_device{}()};
  return static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(0, 65534)(sGen));
}

// How many leaves a chain walk may visit: every block of the file once. A
// transaction may grow the file meanwhile: the counts are read atomically.
uint32_t ChainLimit(TzbBlockAccess& aAccess) noexcept {
  // The larger of the two counts covers a file that the running transaction has grown as well as
  // one it has not. A walk that takes more steps than this must have met a block twice, which is
  // how a circular chain is noticed instead of looping forever.
  TzbBaseFile& file = *aAccess._File();
  return std::max(std::atomic_ref(file.fiUsedBlocks).load(std::memory_order_relaxed),
                  std::atomic_ref(file.fiTransUsedBlocks).load(std::memory_order_relaxed)) +
         1;
}

// Reads without a snapshot take each node's newest committed image on its
// own: a commit that splits or joins nodes between two of them could show
// a search a new parent with an old child or the reverse, and the search
// would miss keys committed long before it began. So such a read runs
// within one state of the file's commit sequence (TzbBaseFile::fiCommitSeq)
// and runs again when a commit made images visible meanwhile.
bool ReadsCommittedImages(TzbBaseTransaction* aTrans) noexcept {
  // True without a transaction, and for a transaction that lacks the snapshot flag. Callers use it
  // to decide whether a read has to be checked against the commit sequence at all.
  return !aTrans || !(aTrans->State() & tsSnapshot);
}

// Retries before a read holds the file's commits off.
constexpr int kFreeReadAttempts = 4;

// Holds off the commits of a disk file for a read that ran into one too
// often: every commit that makes images of the file visible holds its flush
// lock meanwhile. Only where waiting for it cannot deadlock: the thread
// holds no cache lock and no flush lock, as a commit takes flush locks
// before the cache lock. Counted as a flush lock of the thread, so that a
// trim it runs makes no early commit into the file either.
class TCommitsHeldOff {
 public:
  // May decline the lock, in which case fFile stays nil and the destructor does nothing.
  // ReadOneState then goes on retrying without it, and does not ask again during that read. The
  // thread's counter is raised only after the lock is held, so that the two stay in step.
  explicit TCommitsHeldOff(TzbBaseFile& aFile) {
    if (aFile.IsTemporary() || aFile.fiBufMgr->LockDepth() != 0 || TzbFlushList::flThreadFlushLocks != 0) return;
    aFile.fiFlushLock.lock();
    fFile = &aFile;
    ++TzbFlushList::flThreadFlushLocks;
  }
  // Undoes the constructor in reverse order: the thread's count goes down before the lock is let
  // go.
  ~TCommitsHeldOff() {
    if (!fFile) return;
    --TzbFlushList::flThreadFlushLocks;
    fFile->fiFlushLock.unlock();
  }
  TCommitsHeldOff(const TCommitsHeldOff&) = delete;
  TCommitsHeldOff& operator=(const TCommitsHeldOff&) = delete;

 private:
  TzbBaseFile* fFile = nullptr;
};

// What a read changes of a path, put back before it runs again.
class TSavedPath {
 public:
  // Copies the position fields and the key bytes, since a failed run may have moved the path and
  // overwritten its key buffer. Keys of up to 128 bytes stay in fInline and longer ones go to the
  // heap. A path without a key buffer saves a length of 0, and Restore then leaves the key alone.
  TSavedPath(TzbStaticKeyBstarTreeIndexPath& aPath, uint32_t aKeyLength)
      : fPath(aPath),
        fRefNr(aPath.RefNr),
        fKeyValid(aPath.KeyValid),
        fPosition(aPath.Position),
        fDeleted(aPath.Deleted),
        fPage(aPath.bpipPage),
        fItem(aPath.bpipItem),
        fIdent(aPath.bpipIdentCounter),
        fLSN(aPath.bpipLSN),
        fKeyLength(aPath.Key ? aKeyLength : 0) {
    if (fKeyLength > sizeof fInline) fHeap.reset(new uint8_t[fKeyLength]);
    if (fKeyLength) std::memcpy(KeyCopy(), aPath.Key, fKeyLength);
  }
  // Writes the key back into the path's own buffer, so that buffer must still exist and have at
  // least the saved length. It can be called before each of several runs, as the saved copy is not
  // used up.
  void Restore() noexcept {
    fPath.RefNr = fRefNr;
    fPath.KeyValid = fKeyValid;
    fPath.Position = fPosition;
    fPath.Deleted = fDeleted;
    fPath.bpipPage = fPage;
    fPath.bpipItem = fItem;
    fPath.bpipIdentCounter = fIdent;
    fPath.bpipLSN = fLSN;
    if (fKeyLength) std::memcpy(fPath.Key, KeyCopy(), fKeyLength);
  }

 private:
  uint8_t* KeyCopy() noexcept { return fHeap ? fHeap.get() : fInline; }
  TzbStaticKeyBstarTreeIndexPath& fPath;
  int64_t fRefNr;
  bool fKeyValid;
  TzbIndexPathPosition fPosition;
  bool fDeleted;
  uint32_t fPage;
  int32_t fItem;
  int64_t fIdent;
  TzbLSN fLSN;
  uint32_t fKeyLength;
  uint8_t fInline[128];
  std::unique_ptr<uint8_t[]> fHeap;
};

// Runs aRead, a read-only operation on aFile that leaves its answer in
// aPath (when given) and its result, until no commit made images of the
// file visible while it ran; aPath is put back before each new run. A run
// that met a commit may also have raised (a node freed meanwhile, a chain
// that no longer links up): it runs again too. After a few runs it holds
// the file's commits off, where it can.
template <class TRead>
auto ReadOneState(TzbBaseFile& aFile, TzbBaseTransaction* aTrans, TzbStaticKeyBstarTreeIndexPath* aPath,
                  uint32_t aKeyLength, TRead&& aRead) -> decltype(aRead()) {
  // A snapshot does not see later commits, so one run is enough and its exceptions go straight to
  // the caller. In the other case aRead may run many times: whatever it changes besides aPath it
  // must set up anew at its own start.
  if (!ReadsCommittedImages(aTrans)) return aRead();
  std::optional<TSavedPath> saved;
  if (aPath) saved.emplace(*aPath, aKeyLength);
  // Declared outside the loop so that, once taken, the lock lasts until the read returns or
  // throws.
  std::optional<TCommitsHeldOff> heldOff;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1 && saved) saved->Restore();
    // The first four attempts run freely and the fifth asks for the lock. Rounds that only found a
    // commit under way count as attempts too.
    if (attempt > kFreeReadAttempts && !heldOff) heldOff.emplace(aFile);
    // The sequence is even between commits and odd while one publishes its images. It is read
    // before aRead fetches anything; read later, it would miss a commit that fell between the
    // first fetch and the reading.
    const uint64_t begin = aFile.CommitSeqBegin();
    if (begin & 1) {
      // A commit is making its images visible right now, under the cache lock.
      std::this_thread::yield();
      continue;
    }
    try {
      auto result = aRead();
      // The result counts only if no commit came in since begin. Otherwise it is dropped and the
      // loop starts over.
      if (aFile.CommitSeqUnchanged(begin)) return result;
    } catch (...) {
      // With an unchanged sequence the error is genuine and goes on to the caller. With a changed
      // one it may come from mixed images, so it is swallowed and the next run decides.
      if (aFile.CommitSeqUnchanged(begin)) throw;
    }
  }
}

}  // namespace

// --- operation context --------------------------------------------------------

// The header access of one operation and every node it fetched, released
// together at its end. A node fetched for change replaces the read-only
// copy the operation held, and has its identity counter raised once.
class TzbStaticKeyBstarTreeIndexEngine::TOp {
 public:
  TOp(TzbStaticKeyBstarTreeIndexEngine& aEngine, TzbBaseTransaction* aTrans, bool aChange, uint32_t aFieldCount = 0,
      uint32_t aPartialLen = 0)
      : E(aEngine), Trans(aTrans), Change(aChange), fFieldCount(aFieldCount), fPartialLen(aPartialLen) {
    // A search's block hits publish their lockless start once for all of
    // them; a change, which may wait and write, publishes per block.
    if (!aChange) fReadScope.emplace();
    // fSeqFile stays nil for a change or a snapshot read, and OneState then answers true without
    // looking. fCommitted is narrower: the writing transaction itself and reads of a temporary
    // file still note a sequence, but must not share the cached root.
    if (!aChange && ReadsCommittedImages(aTrans)) {
      fSeqFile = aEngine.IndexFile()->_File();
      fSeqBegin = fSeqFile->CommitSeqBegin();
      // The file's writer reads its own versions, and a temporary file takes
      // changes without a transaction in place: no commit sequence tells them.
      fCommitted = !fSeqFile->IsTemporary() &&
                   (!aTrans || aTrans != std::atomic_ref(fSeqFile->fiTrans).load(std::memory_order_relaxed));
    }
    // The first 16 entries fit the arena inside the object, so a usual descent allocates nothing.
    // Beyond that the vector grows through the arena into ordinary heap memory.
    fHeld.reserve(kInlineHeld);
  }
  // Nodes go first and the header access after them. An access placed in fHSpace was not allocated
  // and needs its destructor called by hand; one in fHOwned is destroyed by its unique_ptr.
  ~TOp() {
    ReleaseAll();
    if (fH && !fHOwned) std::destroy_at(fH);
  }

  // The header access, made at its first use: a search that finds its root
  // without it (Root) needs none.
  TzbBaseIndexHeaderAccess* H() {
    // The engine first tries to build the access in the 128 bytes of fHSpace. Where that yields
    // nil, a heap object is made instead. Change is handed on, so an operation that alters the
    // tree gets a header it may write.
    if (fH) return fH;
    fH = E.IndicesEngine()->PlaceHeaderAccess(fHSpace, sizeof fHSpace, Trans, &E, Change, Change, fFieldCount,
                                              fPartialLen);
    if (!fH) {
      fHOwned = E.CreateHeaderAccess(Trans, Change, Change, fFieldCount, fPartialLen);
      fH = fHOwned.get();
    }
    return fH;
  }
  // The compare limits of the operation's searches (see the header access).
  uint32_t FieldCount() const noexcept { return fFieldCount; }
  uint32_t PartialLen() const noexcept { return fPartialLen; }
  // Lets one operation search with different limits in turn, as the two ends of a range may
  // compare different numbers of fields. An access that already exists is updated too; one made
  // later receives the new values in H.
  void SetCompareDate(uint32_t aFieldCount, uint32_t aPartialLen) {
    fFieldCount = aFieldCount;
    fPartialLen = aPartialLen;
    if (fH) fH->SetCompareDate(aFieldCount, aPartialLen);
  }
  TOp(const TOp&) = delete;
  TOp& operator=(const TOp&) = delete;

  // Pointers obtained from this operation must not be used after it. Entries whose block Drop
  // already released are passed over.
  void ReleaseAll() noexcept {
    for (THeld& h : fHeld)
      if (h.Block) h.Release(h.Block);
    fHeld.clear();
  }

  // Looks from the newest fetch back and returns a live copy already held, so repeated reads in
  // one operation see one image, its own changes included. Copies that were replaced or freed are
  // not live and are skipped.
  PzbBlock Read(uint32_t aBlock) {
    for (auto it = fHeld.rbegin(); it != fHeld.rend(); ++it)
      if (it->Number == aBlock && it->Live) return it->Block;
    return Fetch(aBlock, false);
  }
  // Callers must go on with the pointer returned here. When the node was held read-only, that
  // older copy may be a different image: it stays held until the end of the operation, but changes
  // written to it would be lost.
  PzbBlock Write(uint32_t aBlock) {
    for (auto it = fHeld.rbegin(); it != fHeld.rend(); ++it)
      if (it->Number == aBlock && it->Live) {
        if (it->Dirty) return it->Block;
        // Read as this transaction's own version, with nothing fetched since
        // that could have committed it early: a fetch for change would give
        // the same image.
        if (it->Writable && it->Seq == fFetches) {
          zbIndexBlockChanged(it->Block);
          it->Dirty = true;
          return it->Block;
        }
        it->Live = false;
        break;
      }
    return Fetch(aBlock, true);
  }
  // Returns a node that is already fetched for change, linked to nothing and counted in the
  // index's pages. It has no entries yet, which CheckNode would refuse, so the caller has to fill
  // it within the same operation. The random part, 16 bits of the LSN and a zero change counter
  // make up its identity.
  PzbBlock NewNode(bool aLeaf) {
    THeld h;
    h.Block = H()->FileHeader()->GetNewBlock(Trans, E.bseID, h.Release);
    h.Seq = ++fFetches;
    h.Number = NumberOf(h.Block);
    h.Dirty = true;
    PzbBlock b = h.Block;
    // Entered in the list before the node is filled, so that the destructor releases the block if
    // a later step throws.
    fHeld.push_back(h);
    std::memcpy(b, "ZBIH", 4);
    const uint64_t lsn = Trans ? static_cast<uint64_t>(Trans->LSN()) & 0xFFFF : 0;
    const uint64_t ident = (uint64_t{RandomHigh()} << 48) | (lsn << 32);
    std::memcpy(b + kOffIdent, &ident, 8);
    SetU32(b + kOffPrev, kNoLeaf);
    SetU32(b + kOffNext, kNoLeaf);
    SetFirst(b, 0);
    SetCount(b, 0);
    b[kOffKind] = aLeaf ? zbNodeKindLeaf : zbNodeKindInternal;
    b[kOffIndex] = static_cast<uint8_t>(E.bieIndexNumber);
    H()->SetIndexPageCount(H()->IndexPageCount() + 1);
    return b;
  }
  // A walk moving to another leaf: a read-only operation lets go of what it held.
  PzbBlock Move(uint32_t aBlock) {
    // A read-only move frees all nodes, so a caller must take what it still needs from the old
    // leaf first. Step and the record number walks save the old block number for that reason.
    // During a change the nodes stay held, since they may be altered.
    if (CheckDeadline) zbCheckDeadline();
    if (!Change) {
      ReleaseAll();
      // A long walk does not keep what the cache unlinks meanwhile.
      fReadScope.reset();
      fReadScope.emplace();
    }
    return Read(aBlock);
  }
  // Lets go of a node the operation no longer needs.
  void Drop(uint32_t aBlock) noexcept {
    // The bulk builder calls this for each finished node. Without it, the list of held blocks
    // would grow with the whole tree and Read and Write, which scan it, would get slower with each
    // node.
    for (THeld& h : fHeld)
      if (h.Number == aBlock && h.Block) {
        h.Release(h.Block);
        h.Block = nullptr;
        h.Live = false;
      }
    std::erase_if(fHeld, [](const THeld& h) { return h.Block == nullptr; });
  }
  // Gives a node (fetched for change) back to the file's free blocks.
  void FreeNode(uint32_t aBlock) {
    // Marks the node as not live before deleting it, so that a later Read of that number in this
    // operation cannot return the freed image. The block itself is released with the others. The
    // page count is left alone: callers adjust it.
    PzbBlock b = Write(aBlock);
    for (THeld& h : fHeld)
      if (h.Number == aBlock) h.Live = false;
    H()->FileHeader()->DeleteBlock(Trans, b);
    // Counted like a fetch, so that Write no longer takes an earlier read-only copy for current by
    // comparing fetch counts.
    ++fFetches;
  }

  // Every node this operation read so far, header included, belongs to one
  // committed state (see ReadOneState); always so for a snapshot or a change.
  bool OneState() const noexcept { return !fSeqFile || fSeqFile->CommitSeqUnchanged(fSeqBegin); }

  // The index root. A read of committed images takes the one a read of the
  // same committed state found before, and leaves its own for the next.
  uint32_t Root() {
    // An odd sequence is a commit under way: no state to keep or take.
    if (!fCommitted || (fSeqBegin & 1) != 0) return H()->IndexRoot();
    // The cached root is guarded by a version number that is odd while a reader fills the cell in.
    // The values are usable only if the version was even, is the same after reading them, and the
    // stored sequence equals this operation's own. Any mismatch leads to the header instead.
    TCommittedRoot& c = E.ieCommittedRoot;
    const uint64_t v = c.Version.load(std::memory_order_acquire);
    if ((v & 1) == 0) {
      const uint64_t seq = c.Seq.load(std::memory_order_relaxed);
      const uint32_t root = c.Root.load(std::memory_order_relaxed);
      // Keeps the second look at the version from moving ahead of the two relaxed reads. Without
      // it a half-replaced pair of sequence and root could pass the check.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (c.Version.load(std::memory_order_relaxed) == v && seq == fSeqBegin) return root;
    }
    const uint32_t root = H()->IndexRoot();
    // A commit since the operation began means the root belongs to no single known state. It is
    // returned, as the surrounding ReadOneState will repeat the run, but it is not stored for
    // others.
    if (!OneState()) return root;
    uint64_t free = c.Version.load(std::memory_order_relaxed);
    // Another reader filling it in meanwhile keeps its own.
    if ((free & 1) == 0 && c.Version.compare_exchange_strong(free, free + 1, std::memory_order_acquire)) {
      // Orders the odd version before the new values, and the release store of free + 2 orders the
      // values before the even version. A reader that sees new values therefore also sees that the
      // version has moved.
      std::atomic_thread_fence(std::memory_order_release);
      c.Seq.store(fSeqBegin, std::memory_order_relaxed);
      c.Root.store(root, std::memory_order_relaxed);
      c.Version.store(free + 2, std::memory_order_release);
    }
    return root;
  }

  TzbStaticKeyBstarTreeIndexEngine& E;
  TzbBaseTransaction* Trans;
  bool Change;
  bool CheckDeadline = false;  // range walks: at every move to another leaf
  // A walk that hands out entries as it goes cannot run again: each move to
  // another leaf checks OneState, and a step that finds a commit ran
  // meanwhile sets Torn and answers false with the path where it was.
  bool CheckMoves = false;
  // Tells a false from Step that means "a commit came between" from one that means "end of the
  // chain". Only with Torn set does the path still stand on its old entry.
  bool Torn = false;

 private:
  uint32_t fFieldCount;
  uint32_t fPartialLen;
  TzbBaseIndexHeaderAccess* fH = nullptr;  // in fHSpace, or fHOwned where it does not fit
  alignas(std::max_align_t) std::byte fHSpace[128];
  std::unique_ptr<TzbBaseIndexHeaderAccess> fHOwned;

  // One fetched block with the way to release it. Block becomes nil once it is dropped; Live
  // becomes false when a newer copy replaces it or the node is freed, while the block stays held.
  struct THeld {
    PzbBlock Block = nullptr;
    TzbReleaseMethod Release;
    uint32_t Number = 0;
    uint32_t Seq = 0;  // the operation's fetch count after this fetch
    bool Dirty = false;
    bool Writable = false;  // read as the transaction's own version
    bool Live = true;
  };

  uint32_t fFetches = 0;
  // Used by OneState to compare the sequence at the end of a read with fSeqBegin.
  TzbBaseFile* fSeqFile = nullptr;  // nil: the reads need no check
  uint64_t fSeqBegin = 0;
  bool fCommitted = false;  // reads only committed images, by the commit sequence

  // A descent and its neighbours fit without a heap allocation.
  static constexpr size_t kInlineHeld = 16;

  PzbBlock Fetch(uint32_t aBlock, bool aDirty) {
    // The block enters the list before CheckNode looks at it, so a damaged node that raises is
    // still released by the destructor. Whether it is the transaction's own version is asked only
    // for plain reads inside a change, where Write can use the answer.
    THeld h;
    h.Block = zbReadIndexBlock(Trans, E.bieIndexFile, E.bseID, aDirty, aBlock, h.Release,
                               Change && !aDirty ? &h.Writable : nullptr);
    h.Seq = ++fFetches;
    h.Number = aBlock;
    h.Dirty = aDirty;
    fHeld.push_back(h);
    E.CheckNode(h.Block);
    return h.Block;
  }

  // Order of declaration matters here: the buffer must come before the arena and the arena before
  // the vector, because members are destroyed in reverse and the vector hands its memory back to
  // the arena.
  alignas(THeld) std::byte fHeldSpace[kInlineHeld * sizeof(THeld)];
  std::pmr::monotonic_buffer_resource fHeldArena{fHeldSpace, sizeof fHeldSpace};
  std::pmr::vector<THeld> fHeld{&fHeldArena};
  std::optional<TzbLocklessReadScope> fReadScope;  // ended after every node is let go
};

// One level of a root-to-leaf descent.
struct TzbStaticKeyBstarTreeIndexEngine::TLevel {
  // Block, window and chosen slot of one node. In a leaf the slot names an entry, in an internal
  // node the child pointer taken, which may be one beyond the last key.
  uint32_t Block = 0;
  int32_t First = 0;
  int32_t Count = 0;
  int32_t Slot = 0;
};

// --- layout -------------------------------------------------------------------

TzbBstarTreeLayout TzbBstarTreeLayout::For(uint32_t aKeyLength, bool aDupsWithRefs, bool aKeysAreRefs,
                                           uint32_t aUsable) noexcept {
  // A key of 10 bytes whose duplicates are told apart by reference gives an 18-byte separator, an
  // 18-byte leaf entry and a 22-byte internal entry. With 4056 usable bytes that makes (4056 - 44)
  // / 22 = 182 internal keys and (4056 - 40) / 18 = 223 leaf entries. Internal nodes lose 4 bytes
  // more because they have one child pointer more than keys.
  TzbBstarTreeLayout l;
  // Only keys longer than 32 bytes are padded to a multiple of 4: 33 becomes 36, while 10 stays
  // 10. CheckDescriptor repeats this rule and has to stay in line with it.
  const uint32_t desc = aKeyLength > 32 ? (aKeyLength + 3) & ~3u : aKeyLength;
  l.AddKeyRefsToKeys = aDupsWithRefs && !aKeysAreRefs;
  l.DescKeyLength = static_cast<uint16_t>(desc);
  l.NodeKeyLength = static_cast<uint16_t>(desc + (l.AddKeyRefsToKeys ? 8 : 0));
  // When the key is itself the reference, a leaf entry does not store it a second time; otherwise
  // 8 bytes follow the key.
  l.SizeOfLeafNodeKeyPair = static_cast<uint16_t>(aKeysAreRefs ? desc : desc + 8);
  l.SizeOfInternalNodeKeyPair = static_cast<uint16_t>(l.NodeKeyLength + 4);
  // Too small a block leaves both capacities at their defaults, and the subtraction cannot wrap
  // around. The limit of 0xFFFF keeps the counts within the 16-bit header fields.
  if (aUsable > 44) {
    l.MaxInternalNodeKeyCount = static_cast<uint16_t>(std::min<uint32_t>((aUsable - 44) / l.SizeOfInternalNodeKeyPair, 0xFFFF));
    l.MaxLeafNodeKeyCount = static_cast<uint16_t>(std::min<uint32_t>((aUsable - 40) / l.SizeOfLeafNodeKeyPair, 0xFFFF));
  }
  return l;
}

namespace {

// Decides from the descriptor alone whether entries need the reference to be unique. Reference
// keys are unique already, and an index that allows duplicates only for nulls has none when its
// key cannot contain a null.
bool DupsWithRefs(TzbIndexDescriptor* aIndexDescriptor) {
  TzbBaseKeyDescriptor* key = aIndexDescriptor->KeyDescriptor();
  const bool refs = dynamic_cast<TzbRefKeyDescriptor*>(key) != nullptr;
  if (aIndexDescriptor->Dups() == idNone || refs) return false;
  return !(aIndexDescriptor->Dups() == idNull && !key->CanContainNulls());
}

}  // namespace

TzbStaticKeyBstarTreeIndexEngine::TzbStaticKeyBstarTreeIndexEngine(TzbBaseIndicesEngine* aIndicesEngine,
                                                                   std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                                                                   TzbIndexDescriptor* aIndexDescriptor)
    : TzbBaseIndexEngine(aIndicesEngine, std::move(aKeyEngine), aIndexDescriptor),
      ieRecordEngine(aIndicesEngine->RecordEngine()),
      ieCompareKey(bieKeyEngine->WholeKeyComparer()) {
  // The layout depends on the real block size of the open file, so it is worked out here and not
  // in the descriptor. Fewer than 3 leaf entries or 4 internal keys would leave splits and merges
  // no room to work with, and the constructor throws.
  ieLayout = TzbBstarTreeLayout::For(bieKeyEngine->KeyLength(), bieDups, bieKeysAreRefs,
                                     zbUsableBlockSize(*bieIndexFile->_File()));
  if (ieLayout.MaxLeafNodeKeyCount < 3 || ieLayout.MaxInternalNodeKeyCount < 4)
    throw EzbStaticKeyBstarTreeIndexEngineException(zbErr::MaxKeySizeExceeded,
                                                    "Maximum key size has been exceeded. Index: #%d %s",
                                                    {bieIndexNumber, bieIndexName});
}

TzbStaticKeyBstarTreeIndexEngine::~TzbStaticKeyBstarTreeIndexEngine() = default;

// Enlarges the file's block size until a node can hold the minimum the constructor demands. A
// 10-byte key with references needs (18 + 4) * 4 + 44 = 132 bytes for an internal node and 18 * 3
// + 40 = 94 for a leaf, so 132 decides. The descriptor is changed in place, and a size that
// already suffices is kept.
void TzbStaticKeyBstarTreeIndexEngine::CheckDescriptor(TzbIndexDescriptor* aIndexDescriptor) {
  TzbBaseIndexEngine::CheckDescriptor(aIndexDescriptor);
  TzbBaseKeyDescriptor* key = aIndexDescriptor->KeyDescriptor();
  const bool refs = dynamic_cast<TzbRefKeyDescriptor*>(key) != nullptr;
  const bool dupsWithRefs = DupsWithRefs(aIndexDescriptor);
  uint64_t k = key->KeyLen();
  if (k > 32) k = (k + 3) & ~uint64_t{3};
  const uint64_t internalNeed = ((dupsWithRefs ? k + 8 : k) + 4) * 4 + 44;
  const uint64_t leafNeed = (refs ? k : k + 8) * 3 + 40;
  const uint64_t need = std::max(internalNeed, leafNeed);
  TzbFileDescriptor* file = aIndexDescriptor->GetIndexFile();
  // Without an index file there is no block size to adjust, and the check ends without a verdict
  // on the key size.
  if (!file) return;
  // Size codes are tried in ascending order from the current one up to 64K, so the smallest
  // sufficient size wins and a size is never reduced.
  for (int32_t code = file->BlockSize(); code <= zbbs64k; ++code) {
    if (file->BlockSize() != code) file->SetBlockSize(static_cast<TzbBlockSize>(code));
    if (file->GetUsableBlockSize() >= need) return;
  }
  throw EzbStaticKeyBstarTreeIndexEngineException(zbErr::MaxKeySizeExceeded,
                                                  "Maximum key size has been exceeded. Index: #%d %s",
                                                  {aIndexDescriptor->Number(), aIndexDescriptor->Name()});
}

std::unique_ptr<TzbBaseIndexPath> TzbStaticKeyBstarTreeIndexEngine::CreateIndexPath() {
  return std::make_unique<TzbStaticKeyBstarTreeIndexPath>(this);
}

TzbStaticKeyBstarTreeIndexPath& TzbStaticKeyBstarTreeIndexEngine::PathOf(TzbBaseIndexPath* aPath) const {
  // Every path this engine makes is of exactly this class: its type is
  // compared first, and only another one goes through the slower cast.
  TzbStaticKeyBstarTreeIndexPath* path = nullptr;
  if (aPath && typeid(*aPath) == typeid(TzbStaticKeyBstarTreeIndexPath))
    path = static_cast<TzbStaticKeyBstarTreeIndexPath*>(aPath);
  else
    path = dynamic_cast<TzbStaticKeyBstarTreeIndexPath*>(aPath);
  // A nil path, a path of another kind and one made by a different engine all end in this
  // assertion. Slots and block numbers mean something only in the tree they were taken from.
  ZB_BSTAR_CHECK(path && path->IndexEngine() == this);
  return *path;
}

// Runs on each block that Fetch brings in. Later code computes addresses from the first slot and
// the count without checking them again, so a leaf window past the capacity, an empty node or an
// internal node not starting at slot 0 has to be refused here.
void TzbStaticKeyBstarTreeIndexEngine::CheckNode(PzbBlock aNode) const {
  const uint8_t kind = aNode[kOffKind];
  const int32_t first = First(aNode);
  const int32_t count = Count(aNode);
  // The index number byte is not checked: removing an index renumbers the
  // following ones without rewriting their nodes.
  bool sound = count > 0;
  if (kind == zbNodeKindLeaf)
    sound = sound && first + count <= ieLayout.MaxLeafNodeKeyCount;
  else
    sound = sound && kind == zbNodeKindInternal && first == 0 && count <= ieLayout.MaxInternalNodeKeyCount;
  if (!sound)
    throw EAssertionFailed(Format("Damaged index node [%s, block %d]: kind %d, first slot %d, key count %d",
                                  {bieIndexFile->fiName(), NumberOf(aNode), kind, first, count}));
}

// --- index path ---------------------------------------------------------------

void TzbStaticKeyBstarTreeIndexPath::Assign(TPersistent* aSource) {
  // The base part is copied for any source. The place in the tree is taken over only from a path
  // of this class; otherwise the old page and slot stay as they were.
  TzbBaseIndexPath::Assign(aSource);
  if (auto* source = dynamic_cast<TzbStaticKeyBstarTreeIndexPath*>(aSource)) {
    bpipPage = source->bpipPage;
    bpipItem = source->bpipItem;
    bpipIdentCounter = source->bpipIdentCounter;
    bpipLSN = source->bpipLSN;
  }
}

void TzbStaticKeyBstarTreeIndexPath::Clear() {
  TzbBaseIndexPath::Clear();
  bpipPage = 0;
  bpipItem = 0;
  bpipIdentCounter = 0;
  bpipLSN = 0;
}

// --- node searches ------------------------------------------------------------

int64_t TzbStaticKeyBstarTreeIndexEngine::EntryRef(PzbBlock aNode, bool aLeaf, int32_t aSlot) const noexcept {
  // Finds the reference by layout: in the key itself for reference keys, behind the padded key in
  // leaves, and behind it in separators that carry one. Separators without a reference give 0.
  const uint8_t* key = EntryKey(aNode, aLeaf, aSlot);
  if (bieKeysAreRefs) return GetI64(key);
  if (aLeaf || ieLayout.AddKeyRefsToKeys) return GetI64(key + ieLayout.DescKeyLength);
  return 0;
}

int8_t TzbStaticKeyBstarTreeIndexEngine::CompareEntry(const uint8_t* aKey, int64_t aRefNr, PzbBlock aNode,
                                                      bool aLeaf, int32_t aSlot) const {
  // The reference breaks ties only where separators carry it. In a unique index equal keys compare
  // as equal whatever reference is given.
  const int8_t c = ieCompareKey(aKey, EntryKey(aNode, aLeaf, aSlot));
  if (c != 0 || !ieLayout.AddKeyRefsToKeys) return c;
  return zbCompareInt64(aRefNr, EntryRef(aNode, aLeaf, aSlot));
}

void TzbStaticKeyBstarTreeIndexEngine::PrefetchProbes(PzbBlock aNode, bool aLeaf, int32_t aLo,
                                                      int32_t aHi) const noexcept {
  // A node is searched mostly out of memory: the entries the first three
  // halvings probe are asked for together instead of one after another.
  // A run the search asks for whole at its first probe (TzbSearchBatch)
  // needs none of them.
  if (aHi - aLo < 16 || static_cast<size_t>(aHi - aLo + 1) * EntryStride(aLeaf) <= zbSearchBatchBytes) return;
  auto at = [&](int32_t aSlot) { __builtin_prefetch(EntryKey(aNode, aLeaf, aSlot)); };
  const int32_t m = (aLo + aHi) >> 1;
  const int32_t l = (aLo + m - 1) >> 1;
  const int32_t r = (m + 1 + aHi) >> 1;
  at(m);
  at(l);
  at(r);
  at((aLo + l - 1) >> 1);
  at((l + m) >> 1);
  at((m + r) >> 1);
  at((r + 1 + aHi) >> 1);
}

// Orders by key, then by reference, the full order of an index whose entries carry references.
// aSlot receives the match or, without one, the place where the entry belongs, possibly one past
// the last slot. In an internal node that same number is the child to descend into.
bool TzbStaticKeyBstarTreeIndexEngine::SearchNodeKeyRef(PzbBlock aNode, bool aLeaf, const uint8_t* aKey,
                                                        int64_t aRefNr, int32_t& aSlot) const {
  const int32_t lo = First(aNode);
  const int32_t hi = Last(aNode);
  PrefetchProbes(aNode, aLeaf, lo, hi);
  return zbHalvingSearch(
      lo, hi,
      [&](int32_t aProbe) {
        const int8_t c = ieCompareKey(aKey, EntryKey(aNode, aLeaf, aProbe));
        return c != 0 ? c : zbCompareInt64(aRefNr, EntryRef(aNode, aLeaf, aProbe));
      },
      aSlot, EntryKey(aNode, aLeaf, 0), EntryStride(aLeaf));
}

// Looks for the whole key without regard to references. A comparer that brings its own search
// routine is used directly; otherwise the generic halving search calls the comparison for each
// probe.
bool TzbStaticKeyBstarTreeIndexEngine::SearchNodeKey(PzbBlock aNode, bool aLeaf, const uint8_t* aKey,
                                                     int32_t& aSlot) const {
  const int32_t lo = First(aNode);
  const int32_t hi = Last(aNode);
  PrefetchProbes(aNode, aLeaf, lo, hi);
  if (ieCompareKey.Search)
    return ieCompareKey.Search(EntryKey(aNode, aLeaf, 0), EntryStride(aLeaf), lo, hi, aKey, aSlot);
  return zbHalvingSearch(
      lo, hi, [&](int32_t aProbe) { return ieCompareKey(aKey, EntryKey(aNode, aLeaf, aProbe)); }, aSlot,
      EntryKey(aNode, aLeaf, 0), EntryStride(aLeaf));
}

// Searches by leading fields or a partial key, where many entries may match. With keys 3, 5, 5, 5,
// 9 in slots 0 to 4 and 5 wanted, an action up to skaGreater ends on slot 1, one up to skaSmaller
// on slot 3, and the remaining ones stop at the first hit, slot 2. The comparisons rely on the
// order of the enumeration's values.
bool TzbStaticKeyBstarTreeIndexEngine::SearchNodeByAction(PzbBlock aNode, bool aLeaf, const uint8_t* aKey,
                                                          int32_t aFieldCount, int32_t aPartialLen,
                                                          TzbSearchKeyAction aAction, int32_t& aSlot) const {
  int32_t lo = First(aNode);
  int32_t hi = Last(aNode);
  PrefetchProbes(aNode, aLeaf, lo, hi);
  TzbSearchBatch batch(EntryKey(aNode, aLeaf, 0), EntryStride(aLeaf));
  bool found = false;
  int32_t remembered = 0;
  while (lo <= hi) {
    batch(lo, hi);
    const int32_t probe = (lo + hi) >> 1;
    const int8_t c = bieKeyEngine->CompareKey(aKey, EntryKey(aNode, aLeaf, probe), aFieldCount, aPartialLen);
    if (c == 0) {
      found = true;
      remembered = probe;
      if (aAction <= skaGreater)
        hi = probe - 1;
      else if (aAction <= skaSmaller)
        lo = probe + 1;
      else
        break;
    } else if (c < 0) {
      hi = probe - 1;
    } else {
      lo = probe + 1;
    }
  }
  // After a hit, lo and hi have moved on past it, so the slot is kept apart. Without a hit lo is
  // the first entry greater than the key, or one past the last.
  aSlot = found ? remembered : lo;
  return found;
}

// For indexes that allow duplicates only among keys with nulls. Equal keys without nulls count as
// a match even when their references differ, which is what lets an insert recognise a forbidden
// duplicate.
bool TzbStaticKeyBstarTreeIndexEngine::SearchNodeNullDups(PzbBlock aNode, const uint8_t* aKey, int64_t aRefNr,
                                                          int32_t& aSlot) const {
  const int32_t lo = First(aNode);
  const int32_t hi = Last(aNode);
  PrefetchProbes(aNode, true, lo, hi);
  return zbHalvingSearch(
      lo, hi,
      [&](int32_t aProbe) -> int8_t {
        const uint8_t* key = EntryKey(aNode, true, aProbe);
        const int8_t c = ieCompareKey(aKey, key);
        // Equal keys without nulls are one entry; with nulls the reference decides.
        if (c != 0 || !bieKeyEngine->KeyContainsNulls(key)) return c;
        return zbCompareInt64(aRefNr, EntryRef(aNode, true, aProbe));
      },
      aSlot, EntryKey(aNode, true, 0), EntryStride(true));
}

// --- search and navigation ------------------------------------------------------

namespace {

[[noreturn]] void RaiseTooDeep(TzbBlockAccess& aFile, uint32_t aBlock) {
  throw EAssertionFailed(Format("Index tree deeper than %d levels [%s, block %d]",
                                {static_cast<int32_t>(zbMaxTreeLevels), aFile.fiName(), aBlock}));
}

[[noreturn]] void RaiseNotALeaf(TzbBlockAccess& aFile, uint32_t aBlock) {
  throw EAssertionFailed(Format("Index leaf expected [%s, block %d]", {aFile.fiName(), aBlock}));
}

[[noreturn]] void RaiseChainLoop(TzbBlockAccess& aFile, uint32_t aBlock) {
  throw EAssertionFailed(Format("Index leaf chain is broken or runs in a circle [%s, block %d]", {aFile.fiName(), aBlock}));
}

}  // namespace

void TzbStaticKeyBstarTreeIndexEngine::StandOn(PzbBlock aLeaf, int32_t aSlot,
                                               TzbStaticKeyBstarTreeIndexPath& aPath) const {
  // Requires a valid slot of a leaf. Identity counter and LSN are taken from the same image as the
  // key, so Validate can later tell whether page and slot still describe this entry.
  aPath.bpipPage = NumberOf(aLeaf);
  aPath.bpipItem = aSlot;
  aPath.bpipIdentCounter = Ident(aLeaf);
  aPath.bpipLSN = LSNOf(aLeaf);
  aPath.RefNr = EntryRef(aLeaf, true, aSlot);
  bieKeyEngine->CopyKey(EntryKey(aLeaf, true, aSlot), aPath.Key);
  aPath.KeyValid = true;
  aPath.Deleted = false;
  aPath.Position = ippOnKey;
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::EdgeLeaf(TOp& aOp, bool aLast) {
  // The caller must have ruled out an empty index, as the root is read at once. A node with n keys
  // has n + 1 children, so the pointer at index Count leads to the rightmost one.
  uint32_t n = aOp.Root();
  PzbBlock b = aOp.Read(n);
  for (uint32_t level = 0; !IsLeaf(b); ++level) {
    if (level >= zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, n);
    n = GetU32(b + PointerOffset(aLast ? Count(b) : 0));
    b = aOp.Read(n);
  }
  return n;
}

bool TzbStaticKeyBstarTreeIndexEngine::LocateKey(TOp& aOp, const uint8_t* aKey, int64_t aRefNr,
                                                 TzbStaticKeyBstarTreeIndexPath& aPath, TzbSearchKeyAction aAction,
                                                 TzbBaseFilterEngine* aKeyFilter) {
  // Where an equal entry exists, the two open "any" modes end beyond the
  // run, as their strict forms do.
  if (aAction == skaAnyGreater) aAction = skaGreater;
  if (aAction == skaAnySmaller) aAction = skaSmaller;
  // Picks one of three comparisons. A full key with a reference, in a tree whose entries carry
  // references, names a single entry. Duplicates, partial keys or fewer fields than the index has
  // go by the action. What remains is a plain whole-key search.
  const auto fc = static_cast<int32_t>(aOp.FieldCount());
  const auto pl = static_cast<int32_t>(aOp.PartialLen());
  const bool exact = ieLayout.AddKeyRefsToKeys && aRefNr != 0 && fc == 0 && pl == 0;
  const bool byAction = !exact && (bieDups || pl != 0 || (fc != 0 && fc != static_cast<int32_t>(bieMaxFieldCount)));
  auto search = [&](PzbBlock aNode, bool aLeaf, int32_t& aSlot) {
    if (exact) return SearchNodeKeyRef(aNode, aLeaf, aKey, aRefNr, aSlot);
    if (byAction) return SearchNodeByAction(aNode, aLeaf, aKey, fc, pl, aAction, aSlot);
    // Left: no partial length and every field, the whole-key comparison.
    return SearchNodeKey(aNode, aLeaf, aKey, aSlot);
  };

  // The path is reset before the root is looked at, so an empty index leaves it cleared. A key or
  // reference that lives in the path has to be copied by the caller beforehand.
  aPath.Clear();
  uint32_t n = aOp.Root();
  if (n == zbEmptyIndexRoot) return false;
  PzbBlock b = aOp.Read(n);
  for (uint32_t level = 0; !IsLeaf(b); ++level) {
    if (level >= zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, n);
    int32_t slot = 0;
    // The return value does not matter on the way down. A separator is an upper bound for the
    // child to its left, so an equal separator and the next greater one both lead into the right
    // child.
    search(b, false, slot);
    n = GetU32(b + PointerOffset(slot));
    b = aOp.Read(n);
  }
  int32_t slot = 0;
  const bool found = search(b, true, slot);
  auto equal = [&] { return aPath.IsOnKey() && bieKeyEngine->CompareKey(aKey, aPath.Key, fc, pl) == 0; };

  if (found) {
    StandOn(b, slot, aPath);
    const bool anyMode = aAction == skaAnyEqual || aAction == skaAnyGreaterEqual || aAction == skaAnySmallerEqual;
    // A descent ends on one matching entry, but a run of equal entries can go on in neighbouring
    // leaves. Modes that promise an end of the run, or an entry beyond it, therefore have to walk,
    // while an exact match or an "any" mode is done.
    const bool walk =
        !anyMode && (aAction == skaGreater || aAction == skaSmaller || (bieDups && !exact) || fc != 0 || pl != 0);
    if (!walk) return true;
    // First-of-run modes go backwards until the key differs and then take one step forward;
    // last-of-run modes mirror that. With 3, 5, 5, 9 and skaGreaterEqual for 5, the walk goes back
    // to 3 and steps forward to the first 5. At the edge of the index the walk ends on Bof or Eof
    // and the step back works from there too.
    const bool backwards = aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaSmaller;
    bool stepped;
    do {
      stepped = backwards ? StepPrev(aOp, aPath, nullptr) : StepNext(aOp, aPath, nullptr);
    } while (stepped && equal());
    if (aAction == skaEqualFirst || aAction == skaGreaterEqual)
      StepNext(aOp, aPath, aKeyFilter);
    else if (aAction == skaEqualLast || aAction == skaSmallerEqual)
      StepPrev(aOp, aPath, aKeyFilter);
    return true;
  }

  // Without a match the path stands beside an entry: before the first greater one in this leaf, or
  // after the leaf's last. The greater and smaller modes then step off that crack onto a real
  // entry.
  if (slot <= Last(b)) {
    StandOn(b, slot, aPath);
    aPath.Position = ippOnCrackBefore;
  } else {
    StandOn(b, Last(b), aPath);
    aPath.Position = ippOnCrackAfter;
  }
  switch (aAction) {
    case skaGreaterEqual:
    case skaGreater:
    case skaAnyGreaterEqual:
      StepNext(aOp, aPath, aKeyFilter);
      break;
    case skaSmallerEqual:
    case skaSmaller:
    case skaAnySmallerEqual:
      StepPrev(aOp, aPath, aKeyFilter);
      break;
    default:
      break;
  }
  // True does not promise an entry. A step that ran off the index leaves the path at Bof or Eof,
  // which is not a crack either, so callers such as DoIterate test for those separately.
  return !aPath.IsOnCrack();
}

template <bool aBackward>
bool TzbStaticKeyBstarTreeIndexEngine::Step(TOp& aOp, TzbStaticKeyBstarTreeIndexPath& aPath,
                                            TzbBaseFilterEngine* aKeyFilter) {
  // Forward and backward mirror each other: "near" is the end of a leaf a
  // walk meets first, "far" the one it leaves it by, and "before" the order
  // of the walk. A direction is a template argument, so that each keeps the
  // code of its own.
  auto nearSlot = [](PzbBlock b) { return aBackward ? Last(b) : First(b); };
  auto farSlot = [](PzbBlock b) { return aBackward ? First(b) : Last(b); };
  auto before = [](int32_t aSlot, int32_t aOther) { return aBackward ? aSlot > aOther : aSlot < aOther; };
  // The crack that stands before the entry a step reaches next.
  const TzbIndexPathPosition crack = aBackward ? ippOnCrackAfter : ippOnCrackBefore;
  // At the far end there is nothing to step to. The opposite end is a valid start, and the first
  // entry there is reached through a crack before it.
  if (aPath.Position == (aBackward ? ippBof : ippEof)) return false;
  PzbBlock b;
  if (aPath.Position == (aBackward ? ippEof : ippBof)) {
    if (aOp.Root() == zbEmptyIndexRoot) return false;
    const uint32_t n = EdgeLeaf(aOp, aBackward);
    b = aOp.Read(n);
    aPath.bpipPage = n;
    aPath.bpipItem = nearSlot(b);
    aPath.Position = crack;
  } else {
    ZB_BSTAR_CHECK(aPath.IsOnCrack() || aPath.IsOnKey());
    b = aOp.Read(aPath.bpipPage);
    if (!IsLeaf(b)) RaiseNotALeaf(*bieIndexFile, aPath.bpipPage);
  }
  const bool filter = FilterActive(aKeyFilter);
  const uint32_t limit = ChainLimit(*bieIndexFile);
  uint32_t steps = 0;
  for (;;) {
    int32_t item = aPath.bpipItem;
    // A crack on the near side of an entry means the entry itself has not been visited, so the
    // step lands on it without moving. From the entry itself, or from the crack on its far side,
    // the step goes one slot further. Forward with item 5 that gives 5 in the first case and 6 in
    // the second.
    if (aPath.Position == crack && !before(farSlot(b), item)) {
      item = aBackward ? std::min(item, Last(b)) : std::max(item, First(b));
    } else if (before(item, farSlot(b))) {
      item = aBackward ? std::min(item - 1, Last(b)) : std::max(item + 1, First(b));
    } else {
      const uint32_t next = aBackward ? PrevLeaf(b) : NextLeaf(b);
      // The path is moved to the far end only when the chain is really used up.
      if (next == kNoLeaf) {
        if (aBackward)
          aPath.SetToBof();
        else
          aPath.SetToEof();
        return false;
      }
      if (++steps > limit) RaiseChainLoop(*bieIndexFile, next);
      // Taken before Move, which lets go of the old leaf in a read-only operation and makes b
      // unusable.
      const uint32_t from = NumberOf(b);
      b = aOp.Move(next);
      // Checked before StandOn touches the path, so that the caller can resume from the last entry
      // it handed out.
      if (aOp.CheckMoves && !aOp.OneState()) {
        aOp.Torn = true;
        return false;
      }
      if (!IsLeaf(b)) RaiseNotALeaf(*bieIndexFile, next);
      // The new leaf must point back to the one just left. A one-sided link means a damaged chain
      // or images from two different states; in the second case ReadOneState drops the error and
      // runs again.
      if ((aBackward ? NextLeaf(b) : PrevLeaf(b)) != from) RaiseChainLoop(*bieIndexFile, next);
      item = nearSlot(b);
    }
    StandOn(b, item, aPath);
    // Entries refused by the filter have still moved the path, so the loop continues from the
    // refused entry.
    if (!filter || aKeyFilter->MatchesBuffer(aPath.Key)) return true;
  }
}

namespace {

// Carries the key engine and the target buffer through the untyped cookie of the record callback,
// and the error code back out.
struct TKeyRebuild {
  const TzbBaseKeyEngine* Keys;
  uint8_t* Key;
  uint32_t Result = 0;
};

// Builds the key from the one record delivered and stops the iteration at once.
TzbRecordIteratorResult RebuildKey(void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
  auto& r = *static_cast<TKeyRebuild*>(aCookie);
  r.Result = r.Keys->BuildKey(aRecord, r.Key, aRefNr, true);
  return rirStop;
}

}  // namespace

void TzbStaticKeyBstarTreeIndexEngine::ValidateIndexPath(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath) {
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  ReadOneState(*bieIndexFile->_File(), aTrans, &path, bieKeyEngine->KeyLength(), [&] {
    Validate(nullptr, aTrans, path);
    // ReadOneState stores what its callable returns, so the callable needs a value although none
    // is of interest here.
    return true;
  });
}

void TzbStaticKeyBstarTreeIndexEngine::Validate(TOp* /*aOp*/, TzbBaseTransaction* aTrans,
                                                TzbStaticKeyBstarTreeIndexPath& aPath) {
  // Bof, Eof and an unknown position are not tied to an entry and cannot go stale.
  if (!aPath.IsOnCrack() && !aPath.IsOnKey()) return;
  ZB_BSTAR_CHECK(aPath.RefNr != 0);
  // A path that knows only its reference gets its key from the record first, since each way of
  // finding the entry again below searches by key.
  if (!aPath.KeyValid && ieRecordEngine) {
    TKeyRebuild rebuild{bieKeyEngine.get(), aPath.Key};
    PzbByteArray data = nullptr;
    ieRecordEngine->ReadRecordForIterate(aTrans, aPath.RefNr, &data, &RebuildKey, &rebuild, nullptr);
    if (rebuild.Result != 0) throw EzbStaticKeyBstarTreeIndexEngineException(rebuild.Result);
    aPath.KeyValid = true;
  }

  // The path's own leaf, when it is still one of this index.
  if (bieIndexFile->ValidBlock(aPath.bpipPage, aTrans)) {
    TzbHeldBlock held;
    held.Block = bieIndexFile->GetBlock(aTrans, aPath.bpipPage, 0, false, held.Release);
    PzbBlock b = held.Block;
    const bool leafOfIndex = std::memcmp(b, "ZBIH", 4) == 0 && NumberOf(b) == aPath.bpipPage && IsLeaf(b) &&
                             b[kOffIndex] == static_cast<uint8_t>(bieIndexNumber) && Count(b) > 0 &&
                             First(b) + Count(b) <= ieLayout.MaxLeafNodeKeyCount;
    if (leafOfIndex) {
      const int64_t ident = Ident(b);
      // The same identity counter and LSN mean the leaf has not changed since the path was set, so
      // the slot still holds the same entry and no search is needed.
      if (ident == aPath.bpipIdentCounter && LSNOf(b) == aPath.bpipLSN && aPath.bpipItem >= First(b) &&
          aPath.bpipItem <= Last(b))
        return;
      const auto now = static_cast<uint64_t>(ident);
      const auto then = static_cast<uint64_t>(aPath.bpipIdentCounter);
      // Equal high halves with a grown low half mean the same node, changed since. Its entry may
      // only have moved to another slot, so a search within the leaf is tried before a full
      // descent.
      if (aPath.KeyValid && (now >> 32) == (then >> 32) && static_cast<uint32_t>(now) > static_cast<uint32_t>(then)) {
        int32_t slot = 0;
        const bool found = ieLayout.AddKeyRefsToKeys ? SearchNodeKeyRef(b, true, aPath.Key, aPath.RefNr, slot)
                                                      : SearchNodeKey(b, true, aPath.Key, slot);
        // A missing key counts as deleted only when it would fall inside the leaf, with entries on
        // both sides. At an edge, a split or merge may have carried it to a neighbour, and the
        // search from the root has to settle that.
        if (found || (slot > First(b) && slot < Last(b))) {
          aPath.bpipItem = slot;
          aPath.bpipPage = NumberOf(b);
          aPath.bpipIdentCounter = ident;
          aPath.bpipLSN = LSNOf(b);
          if (found) {
            aPath.RefNr = EntryRef(b, true, slot);
            bieKeyEngine->CopyKey(EntryKey(b, true, slot), aPath.Key);
            aPath.KeyValid = true;
          } else {
            aPath.Deleted = true;
            // slot is the next greater entry. A crack after the lost entry therefore belongs
            // behind the one before it, at slot - 1, and a path that stood on the entry now stands
            // on the crack before its successor.
            if (aPath.Position == ippOnCrackAfter) aPath.bpipItem = slot - 1;
            if (aPath.Position == ippOnKey) aPath.Position = ippOnCrackBefore;
          }
          return;
        }
      }
    }
  }

  // Search the tree again from the path's entry.
  TOp op(*this, aTrans, false);
  if (op.Root() == zbEmptyIndexRoot) {
    aPath.SetToBof();
    return;
  }
  if (!aPath.KeyValid) {
    aPath.Clear();
    return;
  }
  const TzbIndexPathPosition keptPosition = aPath.Position;
  const bool keptDeleted = aPath.Deleted;
  const int64_t keptRefNr = aPath.RefNr;
  // LocateKey resets the path and overwrites its key buffer, so the key to search for has to be a
  // copy.
  std::vector<uint8_t> keptKey(aPath.Key, aPath.Key + bieKeyEngine->KeyLength());
  const bool found = LocateKey(op, keptKey.data(), keptRefNr, aPath, skaEqualFirst, nullptr);
  if (found) {
    // The descent always puts the path on the entry itself; the earlier crack beside it is set
    // again.
    aPath.Position = keptPosition;
  } else if (keptPosition == ippOnCrackBefore && (aPath.Position == ippOnCrackAfter || aPath.IsOnKey())) {
    StepNext(op, aPath, nullptr);
    if (aPath.IsOnKey()) aPath.Position = ippOnCrackBefore;
  } else if (keptPosition == ippOnCrackAfter && (aPath.Position == ippOnCrackBefore || aPath.IsOnKey())) {
    StepPrev(op, aPath, nullptr);
    if (aPath.IsOnKey()) aPath.Position = ippOnCrackAfter;
  }
  // A deleted entry keeps its own reference and key in the path although page and slot now name a
  // neighbour. A later validation can then search for the same gap again.
  if (keptDeleted || !found) {
    aPath.Deleted = true;
    aPath.RefNr = keptRefNr;
    std::memcpy(aPath.Key, keptKey.data(), keptKey.size());
    aPath.KeyValid = true;
  }
}

bool TzbStaticKeyBstarTreeIndexEngine::FindKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int32_t aFieldCount,
                                               int32_t aPartialLen, int64_t aRefNr, TzbBaseIndexPath* aPath,
                                               TzbSearchKeyAction aAction, TzbBaseFilterEngine* aKeyFilter) {
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  const bool towardsEnd = aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaAnyGreaterEqual ||
                          aAction == skaAnyGreater;
  const bool towardsStart = aAction == skaSmallerEqual || aAction == skaSmaller || aAction == skaAnySmallerEqual ||
                            aAction == skaAnySmaller;
  // Nothing of the path is saved for a rerun, because LocateKey resets it at its start. Only a key
  // that lies in the path's own buffer needs a copy, or the second run would search for whatever
  // the first one left there.
  try {
    // A run that meets a commit runs again: the key must outlive the path.
    std::vector<uint8_t> ownKey;
    if (aKey == path.Key && ReadsCommittedImages(aTrans)) {
      ownKey.assign(aKey, aKey + bieKeyEngine->KeyLength());
      aKey = ownKey.data();
    }
    bool rerun = false;
    return ReadOneState(*bieIndexFile->_File(), aTrans, nullptr, 0, [&] {
      TOp op(*this, aTrans, false, static_cast<uint32_t>(std::max(aFieldCount, 0)),
             static_cast<uint32_t>(std::max(aPartialLen, 0)));
      if (op.Root() == zbEmptyIndexRoot) {
        // A run before may have left the path somewhere.
        if (rerun) path.Clear();
        // An empty index still answers true for the open-ended modes, with the path at the end
        // they aim for. That matches LocateKey, which also answers true after stepping off the
        // index.
        if (towardsEnd) path.SetToEof();
        if (towardsStart) path.SetToBof();
        return towardsEnd || towardsStart;
      }
      rerun = true;
      return LocateKey(op, aKey, aRefNr, path, aAction, aKeyFilter);
    });
  } catch (...) {
    // After an error the path is left at a defined end and not on a half-finished position: the
    // end of the index for modes that look towards it, otherwise the beginning.
    if (towardsEnd || aAction == skaEqualLast)
      path.SetToEof();
    else
      path.SetToBof();
    throw;
  }
}

bool TzbStaticKeyBstarTreeIndexEngine::NextKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                               TzbBaseFilterEngine* aKeyFilter) {
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  // Repeated calls at the end stay there and read nothing. An unknown position counts as the
  // beginning, so the first call yields the first entry.
  if (path.IsEof()) return false;
  try {
    const bool unknown = path.Position == ippUnknown;
    if (unknown) path.SetToBof();
    const bool stepped = ReadOneState(*bieIndexFile->_File(), aTrans, &path, bieKeyEngine->KeyLength(), [&] {
      // Validation and step share one run of ReadOneState: the page and slot found by the first
      // have to hold for the second. A commit between them repeats both from the saved path.
      if (!unknown) Validate(nullptr, aTrans, path);
      TOp op(*this, aTrans, false);
      return StepNext(op, path, aKeyFilter);
    });
    if (stepped) return true;
  } catch (...) {
    // After an error or a step without a result the path stands at Eof, so a caller's loop ends
    // and does not resume from a doubtful place.
    path.SetToEof();
    throw;
  }
  path.SetToEof();
  return false;
}

bool TzbStaticKeyBstarTreeIndexEngine::PrevKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                               TzbBaseFilterEngine* aKeyFilter) {
  // Mirrors NextKey: an unknown position starts from the end of the index, and failure or
  // exhaustion leaves the path at Bof.
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  if (path.IsBof()) return false;
  try {
    const bool unknown = path.Position == ippUnknown;
    if (unknown) path.SetToEof();
    const bool stepped = ReadOneState(*bieIndexFile->_File(), aTrans, &path, bieKeyEngine->KeyLength(), [&] {
      if (!unknown) Validate(nullptr, aTrans, path);
      TOp op(*this, aTrans, false);
      return StepPrev(op, path, aKeyFilter);
    });
    if (stepped) return true;
  } catch (...) {
    path.SetToBof();
    throw;
  }
  path.SetToBof();
  return false;
}

void TzbStaticKeyBstarTreeIndexEngine::GetKeyCount(TzbBaseTransaction* aTrans, uint32_t& aCount) {
  // Takes the count stored in the index header and visits no nodes. Inserts, deletes and the bulk
  // builder each have to keep that number right.
  TOp op(*this, aTrans, false);
  aCount = op.H()->IndexKeyCount();
}

// --- insert and delete --------------------------------------------------------

bool TzbStaticKeyBstarTreeIndexEngine::InsertKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr,
                                                 TzbBaseIndexPath* aPath) {
  // A path of another index is ignored and not refused; the insert then simply leaves it
  // untouched.
  TzbStaticKeyBstarTreeIndexPath* path = aPath && aPath->IndexEngine() == this ? &PathOf(aPath) : nullptr;
  TOp op(*this, aTrans, true);
  if (op.Root() == zbEmptyIndexRoot) {
    PzbBlock leaf = op.NewNode(true);
    op.H()->SetIndexRoot(NumberOf(leaf));
    // The first entry goes into the middle of the leaf, so that later ones have free slots on both
    // sides. With a capacity of 10 it takes slot 5.
    const int32_t slot = ieLayout.MaxLeafNodeKeyCount >> 1;
    bieKeyEngine->CopyKey(aKey, leaf + LeafOffset(slot));
    if (!bieKeysAreRefs) SetI64(leaf + LeafOffset(slot) + ieLayout.DescKeyLength, aRefNr);
    SetFirst(leaf, slot);
    SetCount(leaf, 1);
    if (path) {
      path->Clear();
      StandOn(leaf, slot, *path);
    }
    op.H()->SetIndexKeyCount(1);
    return true;
  }
  // False means the entry is already there or is a forbidden duplicate. No node has been changed
  // by then, and the key count stays as it was.
  if (!InsertIntoTree(op, aKey, aRefNr, path)) return false;
  op.H()->SetIndexKeyCount(op.H()->IndexKeyCount() + 1);
  ZB_BSTAR_CHECK(!path || path->KeyValid);
  return true;
}

bool TzbStaticKeyBstarTreeIndexEngine::InsertIntoTree(TOp& aOp, const uint8_t* aKey, int64_t aRefNr,
                                                      TzbStaticKeyBstarTreeIndexPath* aPath) {
  if (aPath) aPath->Clear();
  // The descent, one (block, pointer index) per level above the leaf.
  std::pair<uint32_t, int32_t> stack[zbMaxTreeLevels];
  size_t depth = 0;
  uint32_t n = aOp.Root();
  PzbBlock b = aOp.Read(n);
  while (!IsLeaf(b)) {
    if (depth >= zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, n);
    int32_t slot = 0;
    if (ieLayout.AddKeyRefsToKeys)
      SearchNodeKeyRef(b, false, aKey, aRefNr, slot);
    else
      SearchNodeKey(b, false, aKey, slot);
    stack[depth++] = {n, slot};
    n = GetU32(b + PointerOffset(slot));
    b = aOp.Read(n);
  }

  int32_t slot = 0;
  if (ieLayout.AddKeyRefsToKeys && bieDupsNullOnly) {
    if (SearchNodeNullDups(b, aKey, aRefNr, slot)) return false;
    // Entries are ordered by key and reference, so an equal key with another reference may lie
    // just across a leaf border. With 7/10 as the last entry of one leaf, 7/20 belongs at the
    // start of the next, where nothing equal is found. The neighbour has to be asked before the
    // insert is allowed.
    if (!bieKeyEngine->KeyContainsNulls(aKey)) {
      uint32_t neighbour = kNoLeaf;
      if (slot == First(b))
        neighbour = PrevLeaf(b);
      else if (slot == First(b) + Count(b))
        neighbour = NextLeaf(b);
      int32_t ignored = 0;
      if (neighbour != kNoLeaf && SearchNodeNullDups(aOp.Read(neighbour), aKey, aRefNr, ignored)) return false;
    }
  } else if (ieLayout.AddKeyRefsToKeys) {
    if (SearchNodeKeyRef(b, true, aKey, aRefNr, slot)) return false;
  } else if (SearchNodeKey(b, true, aKey, slot)) {
    return false;
  }

  // The first write to a node comes after all duplicate checks. The leaf pointer is replaced, as
  // the copy read during the descent may not be the one to change.
  b = aOp.Write(n);
  const int32_t max = ieLayout.MaxLeafNodeKeyCount;
  if (Count(b) < max) {
    InsertIntoLeaf(b, aKey, aRefNr, slot, aPath);
    return true;
  }

  // Split the full leaf: the upper part moves to the middle of a new leaf.
  ZB_BSTAR_CHECK(First(b) == 0);
  PzbBlock nb = aOp.NewNode(true);
  const uint32_t pair = ieLayout.SizeOfLeafNodeKeyPair;
  // Both halves must reach the minimum once the new entry is in. With a capacity of 10, slot 7 and
  // c = 5, the upper five entries go to slots 2 to 6 of the new leaf and the new entry to 7 + 2 -
  // 5 = 4. An odd capacity of 11 gives 6 and 5 or 5 and 6, and the new entry goes to the smaller
  // half.
  int32_t c = max >> 1;
  if (slot > c && (max & 1)) ++c;
  std::memcpy(nb + LeafOffset(c >> 1), b + LeafOffset(c), static_cast<size_t>(max - c) * pair);
  SetFirst(nb, c >> 1);
  SetCount(nb, max - c);
  SetCount(b, c);
  // Hooks the new leaf in between the old one and its right neighbour. All four links have to be
  // set, because walks compare the back link of each leaf they enter.
  const uint32_t oldNext = NextLeaf(b);
  SetU32(nb + kOffNext, oldNext);
  SetU32(nb + kOffPrev, n);
  SetU32(b + kOffNext, NumberOf(nb));
  if (oldNext != kNoLeaf) SetU32(aOp.Write(oldNext) + kOffPrev, NumberOf(nb));
  PzbBlock target = b;
  int32_t s = slot;
  // A new entry exactly at the cut could go to either half; it joins the new leaf unless the old
  // one holds fewer entries.
  if (slot > c || (slot == c && Count(b) >= Count(nb))) {
    target = nb;
    s = slot + (c >> 1) - c;
  }
  InsertIntoLeaf(target, aKey, aRefNr, s, aPath);
  ZB_BSTAR_CHECK(Count(b) >= (max + 1) >> 1 && Count(nb) >= (max + 1) >> 1);

  // Carry the separator up, splitting full parents, up to a new root.
  const uint32_t keyLen = ieLayout.NodeKeyLength;
  const uint32_t ipair = ieLayout.SizeOfInternalNodeKeyPair;
  const int32_t imax = ieLayout.MaxInternalNodeKeyCount;
  // Copied after the insert, so that the separator is the largest entry of the left leaf even when
  // that is the new one. The reference directly follows the key in a leaf, so a separator with a
  // reference is one contiguous copy.
  std::vector<uint8_t> sep(b + LeafOffset(Last(b)), b + LeafOffset(Last(b)) + keyLen);
  uint32_t left = n;
  uint32_t right = NumberOf(nb);
  std::vector<uint8_t> scratch;
  for (;;) {
    // The split has reached the top: a new root with one separator and two children makes the tree
    // one level higher. This is the only place where an insert adds a level.
    if (depth == 0) {
      PzbBlock root = aOp.NewNode(false);
      aOp.H()->SetIndexRoot(NumberOf(root));
      SetU32(root + PointerOffset(0), left);
      std::memcpy(root + KeyOffset(0), sep.data(), keyLen);
      SetU32(root + PointerOffset(1), right);
      SetCount(root, 1);
      return true;
    }
    const auto [pn, idx] = stack[--depth];
    PzbBlock p = aOp.Write(pn);
    const int32_t cnt = Count(p);
    if (cnt < imax) {
      // The child at idx was split, so its new separator goes to key idx and the right half to
      // pointer idx + 1. The old key idx moves up by one and now bounds the right half. Each key
      // travels with the pointer behind it, which keeps pointer 0 in place.
      std::memmove(p + KeyOffset(idx + 1), p + KeyOffset(idx), static_cast<size_t>(cnt - idx) * ipair);
      std::memcpy(p + KeyOffset(idx), sep.data(), keyLen);
      SetU32(p + PointerOffset(idx + 1), right);
      SetCount(p, cnt + 1);
      return true;
    }
    // A full parent cannot take another key even for a moment, so the overfull node is put
    // together in scratch memory and then divided. The buffer is kept for further levels.
    if (scratch.empty()) scratch.resize(KeyOffset(imax + 2));
    uint8_t* s2 = scratch.data();
    std::memcpy(s2, p, KeyOffset(cnt));
    std::memmove(s2 + KeyOffset(idx + 1), s2 + KeyOffset(idx), static_cast<size_t>(cnt - idx) * ipair);
    std::memcpy(s2 + KeyOffset(idx), sep.data(), keyLen);
    SetU32(s2 + PointerOffset(idx + 1), right);
    PzbBlock q = aOp.NewNode(false);
    // The middle separator moves up and stays in neither half, unlike in a leaf split. With a
    // capacity of 4 there are 5 keys: 0 and 1 stay, 2 goes to the parent, 3 and 4 go to the new
    // node together with three child pointers.
    const int32_t h = imax >> 1;
    std::memcpy(p + zbNodeEntriesOffset, s2 + zbNodeEntriesOffset, KeyOffset(h) - zbNodeEntriesOffset);
    SetCount(p, h);
    std::memcpy(q + zbNodeEntriesOffset, s2 + PointerOffset(h + 1), KeyOffset(imax + 1) - PointerOffset(h + 1));
    SetCount(q, imax - h);
    sep.assign(s2 + KeyOffset(h), s2 + KeyOffset(h) + keyLen);
    left = pn;
    right = NumberOf(q);
  }
}

void TzbStaticKeyBstarTreeIndexEngine::InsertIntoLeaf(PzbBlock aLeaf, const uint8_t* aKey, int64_t aRefNr,
                                                      int32_t& aSlot, TzbStaticKeyBstarTreeIndexPath* aPath) const {
  // Needs at least one free slot in the leaf. aSlot is the place found by the search; it is
  // updated, because moving the window can change where the entry ends up.
  const int32_t max = ieLayout.MaxLeafNodeKeyCount;
  const size_t pair = ieLayout.SizeOfLeafNodeKeyPair;
  int32_t first = First(aLeaf);
  const int32_t cnt = Count(aLeaf);
  int32_t s = aSlot;
  uint8_t* e = aLeaf;
  if (s > (cnt >> 1) + first) {
    // The window touches the end of the block although there is room at its start, so the entries
    // are moved down with a gap left for the new one. With capacity 10, first slot 4, 6 entries
    // and s = 9, f becomes 1, entries 4 to 8 go to 1 to 5, and the new entry takes 9 + 1 - 4 = 6.
    if (first + cnt >= max) {
      const int32_t f = (max - cnt - 1) >> 1;
      ZB_BSTAR_CHECK(f < first);
      std::memmove(e + LeafOffset(f), e + LeafOffset(first), static_cast<size_t>(s - first) * pair);
      // When the window moves down by just one slot, the entries from s on already lie where they
      // belong, and the gap opens by moving the lower part alone.
      if (first != f + 1)
        std::memmove(e + LeafOffset(f + (s - first) + 1), e + LeafOffset(s), static_cast<size_t>(first + cnt - s) * pair);
      s = s + f - first;
      first = f;
    } else {
      std::memmove(e + LeafOffset(s + 1), e + LeafOffset(s), static_cast<size_t>(first + cnt - s) * pair);
    }
  } else if (first > 0) {
    ZB_BSTAR_CHECK(s >= first);
    // In the lower half only the entries below s move, one slot down. With first slot 2 and s = 3,
    // the entry in 2 goes to 1 and the new one takes 2.
    std::memmove(e + LeafOffset(first - 1), e + LeafOffset(first), static_cast<size_t>(s - first) * pair);
    --s;
    --first;
  } else {
    const int32_t f = (max - cnt - 1) >> 1;
    // No room at the start, so the window is moved to the middle. The upper part has to move
    // first, since the lower part's new place can overlap it. With capacity 10, 4 entries and s =
    // 1, slots 1 to 3 go to 4 to 6, slot 0 goes to 2, and the new entry takes 3.
    std::memmove(e + LeafOffset(s + f + 1), e + LeafOffset(s), static_cast<size_t>(cnt - s) * pair);
    std::memmove(e + LeafOffset(f), e + LeafOffset(0), static_cast<size_t>(s) * pair);
    s += f;
    first = f;
  }
  bieKeyEngine->CopyKey(aKey, e + LeafOffset(s));
  if (!bieKeysAreRefs) SetI64(e + LeafOffset(s) + ieLayout.DescKeyLength, aRefNr);
  SetFirst(aLeaf, first);
  SetCount(aLeaf, cnt + 1);
  ZB_BSTAR_CHECK(first + cnt + 1 <= max);
  aSlot = s;
  if (aPath) StandOn(aLeaf, s, *aPath);
}

bool TzbStaticKeyBstarTreeIndexEngine::DeleteKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr,
                                                 TzbBaseIndexPath* aPath) {
  TzbStaticKeyBstarTreeIndexPath* path = aPath && aPath->IndexEngine() == this ? &PathOf(aPath) : nullptr;
  TOp op(*this, aTrans, true);
  if (op.Root() == zbEmptyIndexRoot) return false;
  std::unique_ptr<TzbBaseIndexPath> temp;
  TzbStaticKeyBstarTreeIndexPath* p = path;
  bool exists;
  // A path that already stands on this very entry saves the descent, provided Validate still finds
  // it. Any other path is moved to the entry by a search, and without a path a temporary one is
  // used.
  if (path && path->IsOnKey() && path->KeyValid && path->RefNr == aRefNr &&
      bieKeyEngine->CompareKey(aKey, path->Key) == 0) {
    Validate(nullptr, aTrans, *path);
  } else {
    if (!p) {
      temp = CreateIndexPath();
      p = &PathOf(temp.get());
    }
    LocateKey(op, aKey, aRefNr, *p, skaEqualFirst, nullptr);
  }
  // Checked again after either way, because the search may have ended beside the entry or on an
  // equal key with another reference. Only an exact match of key and reference is deleted.
  exists = p->IsOnKey() && !p->Deleted && p->RefNr == aRefNr && bieKeyEngine->CompareKey(aKey, p->Key) == 0;
  if (!exists) return false;
  // Passes the caller's path and not the temporary one, so that the adjustments for moved entries
  // are made only where someone will use them.
  DeleteFromNode(op, p->bpipPage, p->bpipItem, path);
  const uint32_t keys = op.H()->IndexKeyCount();
  // A stored count of 0 stays 0 and does not wrap around.
  op.H()->SetIndexKeyCount(keys > 0 ? keys - 1 : 0);
  // Rebalancing may have changed the path's leaf after its state was noted. Taking identity and
  // LSN again lets the next validation recognise the leaf at once.
  if (path && path->IsOnCrack()) {
    PzbBlock leaf = op.Read(path->bpipPage);
    path->bpipIdentCounter = Ident(leaf);
    path->bpipLSN = LSNOf(leaf);
  }
  return true;
}

// Nodes have no link to their parent, so the way down is searched again with an entry that lies in
// the wanted node. The result lists block and child index from the root on, the parent last. Asked
// for the root itself it is empty, so callers handle that case before they use back().
std::vector<std::pair<uint32_t, int32_t>> TzbStaticKeyBstarTreeIndexEngine::FindParentNode(TOp& aOp,
                                                                                          uint32_t aBlockNumber,
                                                                                          const uint8_t* aEntry) {
  std::vector<std::pair<uint32_t, int32_t>> stack;
  uint32_t n = aOp.Root();
  PzbBlock b = aOp.Read(n);
  const int64_t ref = ieLayout.AddKeyRefsToKeys ? GetI64(aEntry + ieLayout.DescKeyLength) : 0;
  while (n != aBlockNumber && !IsLeaf(b)) {
    if (stack.size() >= zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, n);
    int32_t slot = 0;
    if (ieLayout.AddKeyRefsToKeys)
      SearchNodeKeyRef(b, false, aEntry, ref, slot);
    else
      SearchNodeKey(b, false, aEntry, slot);
    stack.emplace_back(n, slot);
    n = GetU32(b + PointerOffset(slot));
    b = aOp.Read(n);
  }
  // Arriving elsewhere means that the separators no longer lead to the node, and nothing may be
  // changed on that basis.
  ZB_BSTAR_CHECK(n == aBlockNumber);
  return stack;
}

// Removes one entry and restores the minimum fill. In a leaf aSlot names the entry; in an internal
// node it names a separator, and the child to its right goes with it. A merge calls this again for
// the parent, so the repair can climb to the root. aPath is passed for leaves only.
void TzbStaticKeyBstarTreeIndexEngine::DeleteFromNode(TOp& aOp, uint32_t aBlockNumber, int32_t aSlot,
                                                      TzbStaticKeyBstarTreeIndexPath* aPath) {
  PzbBlock b = aOp.Write(aBlockNumber);
  const bool leaf = IsLeaf(b);
  const uint32_t keyLen = ieLayout.NodeKeyLength;
  const size_t pair = ieLayout.SizeOfLeafNodeKeyPair;
  const size_t ipair = ieLayout.SizeOfInternalNodeKeyPair;
  int32_t first = First(b);
  int32_t cnt = Count(b);
  ZB_BSTAR_CHECK(aSlot >= first && aSlot < first + cnt);
  const bool wasLast = aSlot == first + cnt - 1;
  std::vector<uint8_t> removed;
  // Needed after the removal: the separators above still contain the old largest entry, so only
  // with it does the search for the parent reach this leaf.
  if (leaf) removed.assign(b + LeafOffset(aSlot), b + LeafOffset(aSlot) + keyLen);
  if (!wasLast) {
    if (!leaf) {
      std::memmove(b + KeyOffset(aSlot), b + KeyOffset(aSlot + 1), static_cast<size_t>(cnt - 1 - aSlot) * ipair);
    } else if (aSlot < (cnt >> 1) + first) {
      std::memmove(b + LeafOffset(first + 1), b + LeafOffset(first), static_cast<size_t>(aSlot - first) * pair);
      SetFirst(b, ++first);
      if (aPath) ++aPath->bpipItem;
    } else {
      std::memmove(b + LeafOffset(aSlot), b + LeafOffset(aSlot + 1), static_cast<size_t>(first + cnt - 1 - aSlot) * pair);
    }
  }
  SetCount(b, --cnt);
  const bool isRoot = aBlockNumber == aOp.Root();

  // The separator of a leaf whose largest entry went.
  if (leaf && !isRoot && wasLast && cnt > 0) {
    const auto stack = FindParentNode(aOp, aBlockNumber, removed.data());
    const uint8_t* newLast = b + LeafOffset(Last(b));
    const auto [pn, idx] = stack.back();
    PzbBlock p = aOp.Read(pn);
    // The separator for this leaf lies in the parent unless the leaf is its last child. Then it is
    // in the nearest ancestor where the descent did not take the last pointer, and on the right
    // edge of the tree there is none.
    if (idx < Count(p)) {
      std::memcpy(aOp.Write(pn) + KeyOffset(idx), newLast, keyLen);
    } else {
      size_t k = stack.size() - 1;
      while (k > 0 && stack[k].second == Count(aOp.Read(stack[k].first))) --k;
      PzbBlock a = aOp.Read(stack[k].first);
      const int32_t ai = stack[k].second;
      // Replaced only if it really equals the removed entry. A separator may also be just an upper
      // bound, and then it still fits.
      if (ai < Count(a) && std::memcmp(a + KeyOffset(ai), removed.data(), keyLen) == 0)
        std::memcpy(aOp.Write(stack[k].first) + KeyOffset(ai), newLast, keyLen);
    }
  }

  if (aPath && leaf && cnt > 0) {
    aPath->bpipPage = aBlockNumber;
    // The path now stands beside the gap: after the new last entry if the last one was removed,
    // otherwise before the successor. Deleted tells later calls that the entry itself is gone.
    if (aPath->bpipItem == first + cnt) {
      --aPath->bpipItem;
      aPath->Position = ippOnCrackAfter;
    } else {
      aPath->Position = ippOnCrackBefore;
    }
    aPath->Deleted = true;
    aPath->bpipIdentCounter = Ident(b);
    aPath->bpipLSN = LSNOf(b);
  }

  // Half the capacity, rounded up: 5 for a capacity of 10 and 6 for 11. A node at or above it is
  // left alone.
  const int32_t limit = ((leaf ? ieLayout.MaxLeafNodeKeyCount : ieLayout.MaxInternalNodeKeyCount) + 1) >> 1;
  if (cnt >= limit) return;
  // The root may fall below the limit. Only when it is empty does the tree change: an empty leaf
  // leaves no tree at all, and an internal root without separators has one child left, which
  // becomes the root.
  if (isRoot) {
    if (cnt > 0) return;
    if (leaf) {
      aOp.FreeNode(aBlockNumber);
      aOp.H()->SetIndexRoot(zbEmptyIndexRoot);
      ZB_BSTAR_CHECK(aOp.H()->IndexPageCount() == 1);
      aOp.H()->SetIndexPageCount(0);
      if (aPath) aPath->SetToBof();
    } else {
      // Read before the node is freed. The new root may be a leaf, and as the only one it must not
      // point to neighbours.
      const uint32_t newRoot = GetU32(b + PointerOffset(0));
      aOp.FreeNode(aBlockNumber);
      aOp.H()->SetIndexRoot(newRoot);
      aOp.H()->SetIndexPageCount(aOp.H()->IndexPageCount() - 1);
      PzbBlock r = aOp.Write(newRoot);
      SetU32(r + kOffPrev, kNoLeaf);
      SetU32(r + kOffNext, kNoLeaf);
    }
    return;
  }

  ZB_BSTAR_CHECK(cnt > 0);
  const uint8_t* lastEntry = leaf ? b + LeafOffset(Last(b)) : b + KeyOffset(cnt - 1);
  // A copy, because the parent is found by searching with it while nodes are fetched again. It is
  // taken from the node as it is now, after the separators were corrected.
  const std::vector<uint8_t> probe(lastEntry, lastEntry + keyLen);
  const auto stack = FindParentNode(aOp, aBlockNumber, probe.data());
  const auto [pn, idx] = stack.back();
  PzbBlock p = aOp.Write(pn);
  ZB_BSTAR_CHECK(GetU32(p + PointerOffset(idx)) == aBlockNumber);
  // The left neighbour under the same parent is preferred; only the first child has to use the one
  // on its right, at index 1.
  const bool leftSibling = idx > 0;
  const uint32_t sibling = GetU32(p + PointerOffset(leftSibling ? idx - 1 : 1));
  PzbBlock sb = aOp.Write(sibling);
  if (IsLeaf(sb) != leaf) RaiseNotALeaf(*bieIndexFile, sibling);
  const int32_t max = leaf ? ieLayout.MaxLeafNodeKeyCount : ieLayout.MaxInternalNodeKeyCount;

  // A sibling above the limit gives up enough entries to even the two out. With 8 entries there
  // and 4 here, m is 6 - 4 = 2 and both end with 6, so that the next few deletes need no repair.
  if (leaf && Count(sb) > limit) {
    const int32_t m = ((Count(sb) + cnt) >> 1) - cnt;
    ZB_BSTAR_CHECK(m >= 1 && m + cnt <= max);
    if (leftSibling) {
      // Entries from the left are placed below the window, so it has to start at m or higher. If
      // it does not, the entries move up first, and the path's slot with them.
      if (first < m) {
        std::memmove(b + LeafOffset(m), b + LeafOffset(first), static_cast<size_t>(cnt) * pair);
        if (aPath) aPath->bpipItem += m - first;
        first = m;
      }
      std::memcpy(b + LeafOffset(first - m), sb + LeafOffset(Last(sb) - m + 1), static_cast<size_t>(m) * pair);
      SetFirst(b, first - m);
      SetCount(b, cnt + m);
      SetCount(sb, Count(sb) - m);
      // The left leaf has lost its largest entries, so the separator between the two becomes its
      // new last one.
      std::memcpy(p + KeyOffset(idx - 1), sb + LeafOffset(Last(sb)), keyLen);
    } else {
      // The mirror case appends behind the window. If fewer than m slots are free there, the
      // window moves down so that the free slots left over are split between both ends.
      if (max - (first + cnt) < m) {
        const int32_t f = (max - cnt - m) >> 1;
        std::memmove(b + LeafOffset(f), b + LeafOffset(first), static_cast<size_t>(cnt) * pair);
        if (aPath) aPath->bpipItem += f - first;
        first = f;
        SetFirst(b, f);
      }
      std::memcpy(b + LeafOffset(first + cnt), sb + LeafOffset(First(sb)), static_cast<size_t>(m) * pair);
      SetCount(b, cnt + m);
      // Here the separator is the largest entry just taken over, the new last one of the left
      // leaf.
      std::memcpy(p + KeyOffset(idx), b + LeafOffset(Last(b)), keyLen);
      SetFirst(sb, First(sb) + m);
      SetCount(sb, Count(sb) - m);
    }
  } else if (!leaf && Count(sb) > limit) {
    ZB_BSTAR_CHECK(!aPath);
    const int32_t sc = Count(sb);
    if (leftSibling) {
      // Internal nodes borrow one child at a time, by way of the parent: its separator comes down
      // into this node and the sibling's outer key replaces it. Copying the sibling's key straight
      // across would break the order, because the borrowed child needs the old separator beside
      // it.
      std::memmove(b + PointerOffset(1), b + PointerOffset(0), KeyOffset(cnt) - PointerOffset(0));
      SetU32(b + PointerOffset(0), GetU32(sb + PointerOffset(sc)));
      std::memcpy(b + KeyOffset(0), p + KeyOffset(idx - 1), keyLen);
      std::memcpy(p + KeyOffset(idx - 1), sb + KeyOffset(sc - 1), keyLen);
    } else {
      SetU32(b + PointerOffset(cnt + 1), GetU32(sb + PointerOffset(0)));
      std::memcpy(b + KeyOffset(cnt), p + KeyOffset(idx), keyLen);
      std::memcpy(p + KeyOffset(idx), sb + KeyOffset(0), keyLen);
      std::memmove(sb + PointerOffset(0), sb + PointerOffset(1), KeyOffset(sc) - PointerOffset(1));
    }
    SetCount(b, cnt + 1);
    SetCount(sb, sc - 1);
  } else {
    // Merge the right node of the two into the left one.
    PzbBlock l = leftSibling ? sb : b;
    PzbBlock r = leftSibling ? b : sb;
    const uint32_t ln = leftSibling ? sibling : aBlockNumber;
    const uint32_t rn = leftSibling ? aBlockNumber : sibling;
    const int32_t ridx = leftSibling ? idx : idx + 1;
    const int32_t lc = Count(l);
    const int32_t rc = Count(r);
    if (leaf) {
      // Returning here, or at the matching test for internal nodes, leaves the node below the
      // limit but in order. With an internal capacity of 5 the limit is 3, and 2 + 3 keys plus the
      // separator from the parent make 6, which does not fit.
      if (lc + rc > max) return;
      // The path's entry moves into the left leaf behind that leaf's own entries, so page and slot
      // are translated. If the left leaf's window then moves as well, the slot is shifted once
      // more below.
      if (aPath && leftSibling) {
        aPath->bpipPage = ln;
        aPath->bpipItem = First(l) + lc + aPath->bpipItem - First(r);
      }
      int32_t lf = First(l);
      if (max - (lf + lc) < rc) {
        const int32_t f = (max - lc - rc) >> 1;
        std::memmove(l + LeafOffset(f), l + LeafOffset(lf), static_cast<size_t>(lc) * pair);
        if (aPath) aPath->bpipItem += f - lf;
        lf = f;
        SetFirst(l, f);
      }
      std::memcpy(l + LeafOffset(lf + lc), r + LeafOffset(First(r)), static_cast<size_t>(rc) * pair);
      SetCount(l, lc + rc);
      // Takes the right leaf out of the chain in both directions before it is freed.
      const uint32_t after = NextLeaf(r);
      SetU32(l + kOffNext, after);
      if (after != kNoLeaf) SetU32(aOp.Write(after) + kOffPrev, ln);
    } else {
      if (lc + rc + 1 > max) return;
      // The parent's separator comes down between the two halves, because the first child of the
      // right node has no key of its own on its left.
      std::memcpy(l + KeyOffset(lc), p + KeyOffset(ridx - 1), keyLen);
      std::memcpy(l + PointerOffset(lc + 1), r + PointerOffset(0), KeyOffset(rc) - PointerOffset(0));
      SetCount(l, lc + rc + 1);
    }
    // Removes the separator between the two and with it the pointer to the right node. This comes
    // before the node is freed and may shrink the tree by a level, which lowers the page count on
    // its own.
    DeleteFromNode(aOp, pn, ridx - 1, nullptr);
    aOp.FreeNode(rn);
    aOp.H()->SetIndexPageCount(aOp.H()->IndexPageCount() - 1);
  }
}

void TzbStaticKeyBstarTreeIndexEngine::FreeSubtree(TOp& aOp, uint32_t aBlockNumber, uint32_t aLevel) {
  // Visits children before it gives back the node itself. The level check also stops a damaged
  // tree whose pointers lead back up.
  if (aLevel >= zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, aBlockNumber);
  PzbBlock b = aOp.Write(aBlockNumber);
  if (!IsLeaf(b)) {
    // The child numbers are gathered first, so that the recursion does not depend on this block
    // while others are fetched and freed.
    std::vector<uint32_t> children;
    for (int32_t i = 0; i <= Count(b); ++i) children.push_back(GetU32(b + PointerOffset(i)));
    for (uint32_t child : children) FreeSubtree(aOp, child, aLevel + 1);
  }
  aOp.FreeNode(aBlockNumber);
}

void TzbStaticKeyBstarTreeIndexEngine::DeleteAllKeys(TzbBaseTransaction* aTrans) {
  TOp op(*this, aTrans, true);
  // The root is remembered before the header is reset, as it is the only way to the nodes. The
  // page count is set to 0 in one go, and FreeNode does not touch it.
  const uint32_t root = op.Root();
  op.H()->SetIndexRoot(zbEmptyIndexRoot);
  op.H()->SetIndexPageCount(0);
  op.H()->SetIndexKeyCount(0);
  if (root != zbEmptyIndexRoot) FreeSubtree(op, root, 0);
}

// --- ranges, record numbers and estimates ---------------------------------------

namespace {

// Holds the transaction locked for the length of an iteration.
class TTransLock {
 public:
  // Accepts nil, for reads without a transaction, and then does nothing at either end.
  explicit TTransLock(TzbBaseTransaction* aTrans) : fTrans(aTrans) {
    if (fTrans) fTrans->Lock();
  }
  ~TTransLock() {
    if (fTrans) fTrans->Unlock();
  }
  TTransLock(const TTransLock&) = delete;
  TTransLock& operator=(const TTransLock&) = delete;

 private:
  TzbBaseTransaction* fTrans;
};

// Used as record callback: only records that pass the filter reach it, so the counter behind the
// cookie counts matches.
TzbRecordIteratorResult CountUp(void* aCookie, int64_t, PzbByteArray) {
  ++*static_cast<uint32_t*>(aCookie);
  return rirContinue;
}

TzbRecordIteratorResult CountDown(void* aCookie, int64_t, PzbByteArray) {
  --*static_cast<uint32_t*>(aCookie);
  return rirContinue;
}

}  // namespace

// Finds the first or last entry inside a range. The start looks upwards and the end downwards, and
// an exclusive end skips the whole run of equal keys. The reference is passed as 0 so that
// LocateKey works on the run and not on one entry.
bool TzbStaticKeyBstarTreeIndexEngine::LocateEnd(TOp& aOp, const TzbRangeInfo& aEnd, bool aStart,
                                                 TzbStaticKeyBstarTreeIndexPath& aPath) {
  aOp.SetCompareDate(static_cast<uint32_t>(std::max(aEnd.riFieldCount, 0)),
                     static_cast<uint32_t>(std::max(aEnd.riPartitial, 0)));
  const TzbSearchKeyAction action = aStart ? (aEnd.riExclusive ? skaGreater : skaGreaterEqual)
                                           : (aEnd.riExclusive ? skaSmaller : skaSmallerEqual);
  return LocateKey(aOp, aEnd.riKey, 0, aPath, action, nullptr);
}

int8_t TzbStaticKeyBstarTreeIndexEngine::CompareToPath(const TzbRangeInfo& aEnd,
                                                       const TzbStaticKeyBstarTreeIndexPath& aPath) const {
  // The sign is that of the range end against the entry: negative when the entry lies beyond the
  // given key, positive when it lies before it. Only the fields and the partial length of that end
  // are compared.
  return bieKeyEngine->CompareKey(aEnd.riKey, aPath.Key, aEnd.riFieldCount, aEnd.riPartitial);
}

void TzbStaticKeyBstarTreeIndexEngine::Iterate(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                               PPzbByteArray aData, TzbKeyIterator aKeyIterator,
                                               TzbRecordIterator aRecIterator, void* aCookie,
                                               const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                                               TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter) {
  DoIterate(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter,
            aKeyFilter, false);
}

void TzbStaticKeyBstarTreeIndexEngine::IterateBackward(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                                       PPzbByteArray aData, TzbKeyIterator aKeyIterator,
                                                       TzbRecordIterator aRecIterator, void* aCookie,
                                                       const TzbRangeInfo& aRangeStart,
                                                       const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                                                       TzbBaseFilterEngine* aKeyFilter) {
  DoIterate(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter,
            aKeyFilter, true);
}

void TzbStaticKeyBstarTreeIndexEngine::DoIterate(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                                 PPzbByteArray aData, TzbKeyIterator aKeyIterator,
                                                 TzbRecordIterator aRecIterator, void* aCookie,
                                                 const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                                                 TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                                 bool aBackward) {
  if (!ieRecordEngine)
    throw EzbStaticKeyBstarTreeIndexEngineException(zbErr::NotSupported, "%s requires a RecordEngine", {"Iterate"});
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  PzbByteArray local = nullptr;
  // A buffer supplied by the caller receives each record as a copy of its own. Without one, the
  // records are passed on by the record engine through ReadRecordInRun.
  const bool intoBuffer = aData && *aData;
  PPzbByteArray data = aData ? aData : &local;
  TzbBaseFilterEngine* filter = FilterActive(aFilter) ? aFilter : nullptr;
  TzbBaseFilterEngine* keyFilter = FilterActive(aKeyFilter) ? aKeyFilter : nullptr;
  // Declared before the operation, so the transaction is unlocked only after the nodes have been
  // released.
  TTransLock lock(aTrans);
  TzbBaseFile& file = *bieIndexFile->_File();
  const uint32_t keyLength = bieKeyEngine->KeyLength();
  std::optional<TOp> op;
  // The old operation is destroyed first, so that its nodes are let go and the new one starts with
  // a fresh commit sequence.
  auto newOp = [&] {
    op.reset();
    op.emplace(*this, aTrans, false);
    op->CheckDeadline = true;
    op->CheckMoves = true;
  };
  // Forward: from the start of the range towards its end; backward mirrored.
  // An empty or used-up range leaves the path past its far end.
  auto toFar = [&] { aBackward ? path.SetToBof() : path.SetToEof(); };
  const TzbRangeInfo& nearEnd = aBackward ? aRangeEnd : aRangeStart;
  const TzbRangeInfo& farEnd = aBackward ? aRangeStart : aRangeEnd;
  // Forward stops on the far entry's place, backward on its reference.
  uint32_t farPage = 0;
  int32_t farItem = 0;
  int64_t farRef = 0;
  // Both ends have to come from one committed state, or the place of the far entry might not fit
  // the leaf the walk starts in. No callback runs in here, so a repeat is invisible to the caller.
  const bool any = ReadOneState(file, aTrans, &path, keyLength, [&] {
    newOp();
    if (op->Root() == zbEmptyIndexRoot) {
      toFar();
      return false;
    }
    if (farEnd.riValid) {
      if (!LocateEnd(*op, farEnd, aBackward, path) || (aBackward ? path.IsEof() : path.IsBof())) {
        toFar();
        return false;
      }
      farPage = path.bpipPage;
      farItem = path.bpipItem;
      farRef = path.RefNr;
    }
    if (nearEnd.riValid) {
      if (!LocateEnd(*op, nearEnd, !aBackward, path) || (aBackward ? path.IsBof() : path.IsEof())) {
        toFar();
        return false;
      }
      if (farEnd.riValid) {
        // Both ends can be found although nothing lies between them. With keys 3 and 9 and a range
        // from 5 to 7, the near entry is 9 and the far one 3; a walk from 9 would never meet 3.
        // Comparing the end 7 with 9 shows that the range is empty.
        const int8_t c = CompareToPath(farEnd, path);
        if ((aBackward ? c > 0 : c < 0) || (c == 0 && farEnd.riExclusive)) {
          toFar();
          return false;
        }
      }
      // A crack on the near side makes the first step of the loop deliver the near entry itself.
      aBackward ? path.SetToCrackAfter() : path.SetToCrackBefore();
    } else {
      aBackward ? path.SetToEof() : path.SetToBof();
    }
    return true;
  });
  if (!any) return;
  // Once found again after a commit, the far entry's place may have moved:
  // the walk ends by the range's far end instead.
  bool refound = false;
  // Consecutive entries often name records of one block.
  TzbRecordReadRun run;
  for (;;) {
    bool stepped = aBackward ? StepPrev(*op, path, nullptr) : StepNext(*op, path, nullptr);
    if (op->Torn) {
      // A commit ran since the leaf left was read: the path is still on the
      // last entry handed out, found again in one committed state.
      refound = true;
      stepped = ReadOneState(file, aTrans, &path, keyLength, [&] {
        newOp();
        // The lookup also covers an entry that was deleted meanwhile: Validate then leaves the
        // path at its gap, and the step goes on to the next entry without repeating or skipping
        // one.
        Validate(nullptr, aTrans, path);
        return aBackward ? StepPrev(*op, path, nullptr) : StepNext(*op, path, nullptr);
      });
    }
    if (!stepped) return;
    if (refound && farEnd.riValid) {
      // After a commit the remembered place may hold another entry, or the far entry may be gone,
      // so each entry is compared with the range itself before it is handed out.
      const int8_t c = CompareToPath(farEnd, path);
      if ((aBackward ? c > 0 : c < 0) || (c == 0 && farEnd.riExclusive)) {
        toFar();
        return;
      }
    }
    if (!keyFilter || keyFilter->MatchesBuffer(path.Key)) {
      bool skip = false;
      if (aKeyIterator) {
        const TzbKeyIteratorResult r = aKeyIterator(aCookie, path.RefNr, path.Key);
        // kirStop ends the walk with the path on the current entry. kirSkipKey only leaves out the
        // record and the walk goes on.
        if (r == kirStop) return;
        skip = r == kirSkipKey;
      }
      if (!skip && aRecIterator) {
        if (intoBuffer) {
          ieRecordEngine->ReadRecord(aTrans, path.RefNr, *data);
          if ((!filter || filter->MatchesBuffer(*data)) && aRecIterator(aCookie, path.RefNr, *data) == rirStop)
            return;
        } else if (ieRecordEngine->ReadRecordInRun(aTrans, path.RefNr, data, aRecIterator, aCookie, filter, run) ==
                   rirStop) {
          return;
        }
      }
    }
    // Tested after the callbacks, so the far entry itself is still delivered. The filters play no
    // part in it: an entry they refuse can also end the walk.
    const bool atFar = aBackward || refound ? farEnd.riValid && path.RefNr == farRef
                                            : path.bpipPage == farPage && path.bpipItem == farItem;
    if (atFar) {
      toFar();
      return;
    }
  }
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::RecNoGet(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath,
                                                    const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                                                    TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                                    uint32_t& aRecNo, bool aFlipOrder) {
  // Counting may have to start over after a commit. DoRecNoGet sets the result to 0 at its start,
  // so nothing from an aborted run is left in it.
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  return ReadOneState(*bieIndexFile->_File(), aTrans, &path, bieKeyEngine->KeyLength(), [&] {
    return DoRecNoGet(aTrans, path, aRangeStart, aRangeEnd, aFilter, aKeyFilter, aRecNo, aFlipOrder);
  });
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::DoRecNoGet(TzbBaseTransaction* aTrans,
                                                      TzbStaticKeyBstarTreeIndexPath& aPath,
                                                      const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                                                      TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                                      uint32_t& aRecNo, bool aBackward) {
  aRecNo = 0;
  TzbBaseFilterEngine* filter = FilterActive(aFilter) ? aFilter : nullptr;
  TzbBaseFilterEngine* keyFilter = FilterActive(aKeyFilter) ? aKeyFilter : nullptr;
  if (filter && !ieRecordEngine)
    throw EzbStaticKeyBstarTreeIndexEngineException(zbErr::NotSupported,
                                                    "%s requires a RecordEngine if a filter is active", {"RecNoGet"});
  // The path must stand on an existing entry inside the range. Otherwise the number stays 0 and
  // the code tells on which side of the range the path lies, or what else is wrong with it.
  Validate(nullptr, aTrans, aPath);
  uint32_t result = aPath.CheckCurrentState();
  if (result == 0 && !aPath.KeyValid) result = zbErr::NoCurrentRecord;
  if (result == 0 && aRangeStart.riValid) {
    const int8_t c = CompareToPath(aRangeStart, aPath);
    if (c > 0 || (c == 0 && aRangeStart.riExclusive)) result = zbErr::AtBeginningOfTable;
  }
  if (result == 0 && aRangeEnd.riValid) {
    const int8_t c = CompareToPath(aRangeEnd, aPath);
    if (c < 0 || (c == 0 && aRangeEnd.riExclusive)) result = zbErr::AtEndOfTable;
  }
  if (result != 0) return result;

  TOp op(*this, aTrans, false);
  op.CheckDeadline = true;
  // A second path does the walking, so the caller's own position is kept and serves as the goal.
  std::unique_ptr<TzbBaseIndexPath> walkerPath = CreateIndexPath();
  TzbStaticKeyBstarTreeIndexPath& w = PathOf(walkerPath.get());
  if (!aBackward) {
    w.SetToBof();
    if (aRangeStart.riValid) {
      if (!LocateEnd(op, aRangeStart, true, w) || w.IsEof()) return zbErr::AtEndOfTable;
      w.SetToCrackBefore();
    }
  } else {
    w.SetToEof();
    if (aRangeEnd.riValid) {
      if (!LocateEnd(op, aRangeEnd, false, w) || w.IsBof()) return zbErr::AtBeginningOfTable;
      w.SetToCrackAfter();
    }
  }

  // With a filter each entry has to be looked at, and for a record filter its record is read too.
  // The path's own entry is tested as well before the loop ends.
  if (filter || keyFilter) {
    TzbRecordReadRun run;
    for (;;) {
      if (!(aBackward ? StepPrev(op, w, nullptr) : StepNext(op, w, nullptr))) break;
      if (!keyFilter || keyFilter->MatchesBuffer(w.Key)) {
        if (filter) {
          PzbByteArray data = nullptr;
          if (ieRecordEngine->ReadRecordInRun(aTrans, w.RefNr, &data, &CountUp, &aRecNo, filter, run) == rirStop)
            break;
        } else {
          ++aRecNo;
        }
      }
      if (w.bpipPage == aPath.bpipPage && w.bpipItem == aPath.bpipItem) break;
    }
    return 0;
  }

  // Without filters whole leaves are counted.
  uint32_t page;
  int32_t slot;
  PzbBlock b;
  if (aBackward ? w.IsEof() : w.IsBof()) {
    page = EdgeLeaf(op, aBackward);
    b = op.Read(page);
    slot = aBackward ? Last(b) : First(b);
  } else {
    page = w.bpipPage;
    b = op.Read(page);
    slot = w.bpipItem;
  }
  const uint32_t limit = ChainLimit(*bieIndexFile);
  for (uint32_t steps = 0;; ++steps) {
    if (steps > limit) RaiseChainLoop(*bieIndexFile, page);
    if (!aBackward) {
      // Adds the rest of the leaf from the starting slot on, and in the path's leaf takes off what
      // lies behind the path. Slots 3 to 7 with the path on 5 give 5 - 8 + 5 + 1 = 3. The unsigned
      // arithmetic may wrap on the way, but the sum comes out right.
      aRecNo += static_cast<uint32_t>(std::max(First(b) + Count(b) - slot, 0));
      if (page == aPath.bpipPage) {
        aRecNo = aRecNo - static_cast<uint32_t>(First(b) + Count(b)) + static_cast<uint32_t>(aPath.bpipItem) + 1;
        break;
      }
    } else {
      // Counted from the upper end: slots 3 to 7 give 7 - 3 + 1 = 5, less the 5 - 3 = 2 entries
      // below the path, which makes 3, the path being the third from the top.
      aRecNo += static_cast<uint32_t>(std::max(slot - First(b) + 1, 0));
      if (page == aPath.bpipPage) {
        aRecNo -= static_cast<uint32_t>(aPath.bpipItem - First(b));
        break;
      }
    }
    const uint32_t next = aBackward ? PrevLeaf(b) : NextLeaf(b);
    if (next == kNoLeaf) break;
    page = next;
    const uint32_t from = NumberOf(b);
    b = op.Move(next);
    if (!IsLeaf(b)) RaiseNotALeaf(*bieIndexFile, next);
    if ((aBackward ? NextLeaf(b) : PrevLeaf(b)) != from) RaiseChainLoop(*bieIndexFile, next);
    slot = aBackward ? Last(b) : First(b);
  }
  return 0;
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo,
                                                    TzbBaseIndexPath* aPath, const TzbRangeInfo& aRangeStart,
                                                    const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                                                    TzbBaseFilterEngine* aKeyFilter, bool aFlipOrder) {
  // aRecNo is counted down while the entry is looked for. DoRecNoSet receives it by value, so a
  // repeated run begins with the full number again.
  TzbStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
  return ReadOneState(*bieIndexFile->_File(), aTrans, &path, bieKeyEngine->KeyLength(), [&] {
    return DoRecNoSet(aTrans, aRecNo, path, aRangeStart, aRangeEnd, aFilter, aKeyFilter, aFlipOrder);
  });
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::DoRecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo,
                                                      TzbStaticKeyBstarTreeIndexPath& aPath,
                                                      const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd,
                                                      TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                                      bool aBackward) {
  // Forward: from the start of the range towards its end; backward mirrored.
  auto toNear = [&] { aBackward ? aPath.SetToEof() : aPath.SetToBof(); };
  auto toFar = [&] { aBackward ? aPath.SetToBof() : aPath.SetToEof(); };
  const uint32_t nearCode = aBackward ? zbErr::AtEndOfTable : zbErr::AtBeginningOfTable;
  const uint32_t farCode = aBackward ? zbErr::AtBeginningOfTable : zbErr::AtEndOfTable;
  // Numbers begin at 1. For 0 the path goes to the near end, and the code says that it stands
  // before the first entry.
  if (aRecNo == 0) {
    toNear();
    return nearCode;
  }
  TzbBaseFilterEngine* filter = FilterActive(aFilter) ? aFilter : nullptr;
  TzbBaseFilterEngine* keyFilter = FilterActive(aKeyFilter) ? aKeyFilter : nullptr;
  if (filter && !ieRecordEngine)
    throw EzbStaticKeyBstarTreeIndexEngineException(zbErr::NotSupported,
                                                    "%s requires a RecordEngine if a filter is active", {"RecNoSet"});
  TOp op(*this, aTrans, false);
  op.CheckDeadline = true;
  if (op.Root() == zbEmptyIndexRoot) {
    toFar();
    return farCode;
  }
  const TzbRangeInfo& nearEnd = aBackward ? aRangeEnd : aRangeStart;
  const TzbRangeInfo& farEnd = aBackward ? aRangeStart : aRangeEnd;
  // Both stay 0 without a valid far end, so the comparisons below rely on no leaf having block
  // number 0.
  uint32_t farPage = 0;
  int32_t farItem = 0;
  toNear();
  if (farEnd.riValid) {
    if (!LocateEnd(op, farEnd, aBackward, aPath) || (aBackward ? aPath.IsEof() : aPath.IsBof())) {
      toFar();
      return farCode;
    }
    farPage = aPath.bpipPage;
    farItem = aPath.bpipItem;
    toNear();
  }
  if (nearEnd.riValid) {
    if (!LocateEnd(op, nearEnd, !aBackward, aPath) || (aBackward ? aPath.IsBof() : aPath.IsEof())) {
      toFar();
      return farCode;
    }
    aBackward ? aPath.SetToCrackAfter() : aPath.SetToCrackBefore();
  }

  if (filter || keyFilter) {
    TzbRecordReadRun run;
    // Entries that pass the filters count the number down, for records by way of CountDown, and
    // the path is left on the one that brings it to 0. A far entry reached with some still to
    // count means that the range is too short.
    while (aRecNo != 0) {
      if (!(aBackward ? StepPrev(op, aPath, nullptr) : StepNext(op, aPath, nullptr))) break;
      if (!keyFilter || keyFilter->MatchesBuffer(aPath.Key)) {
        if (filter) {
          PzbByteArray data = nullptr;
          ieRecordEngine->ReadRecordInRun(aTrans, aPath.RefNr, &data, &CountDown, &aRecNo, filter, run);
        } else {
          --aRecNo;
        }
      }
      if (aRecNo == 0) break;
      if (aPath.bpipPage == farPage && aPath.bpipItem == farItem) {
        toFar();
        break;
      }
    }
    return aPath.CheckCurrentState();
  }

  uint32_t page;
  int32_t slot;
  PzbBlock b;
  if (aBackward ? aPath.IsEof() : aPath.IsBof()) {
    page = EdgeLeaf(op, aBackward);
    b = op.Read(page);
    slot = aBackward ? Last(b) : First(b);
  } else {
    page = aPath.bpipPage;
    b = op.Read(page);
    slot = aBackward ? std::min(aPath.bpipItem, Last(b)) : std::max(aPath.bpipItem, First(b));
  }
  const uint32_t limit = ChainLimit(*bieIndexFile);
  for (uint32_t steps = 0;; ++steps) {
    if (steps > limit) RaiseChainLoop(*bieIndexFile, page);
    const int32_t avail = aBackward ? slot - First(b) + 1 : First(b) + Count(b) - slot;
    if (avail > 0) {
      // Takes as many entries from this leaf as it offers. From slot 2 with entries up to 6,
      // number 3 ends on slot 4. Number 8 uses up all 5, and the remaining 3 are taken from the
      // next leaf.
      const auto n = static_cast<int32_t>(std::min<uint32_t>(aRecNo, static_cast<uint32_t>(avail)));
      slot = aBackward ? slot - n + 1 : slot + n - 1;
      aRecNo -= static_cast<uint32_t>(n);
      // Has to come before the test for 0: the wanted entry may exist in this leaf and still lie
      // beyond the far end of the range.
      if (page == farPage && (aBackward ? slot < farItem : slot > farItem)) {
        toFar();
        break;
      }
      if (aRecNo == 0) {
        StandOn(b, slot, aPath);
        break;
      }
      // The range ends in this leaf and entries are still missing, so the following leaves are not
      // visited.
      if (page == farPage) {
        toFar();
        break;
      }
    }
    const uint32_t next = aBackward ? PrevLeaf(b) : NextLeaf(b);
    if (next == kNoLeaf) {
      toFar();
      break;
    }
    page = next;
    const uint32_t from = NumberOf(b);
    b = op.Move(next);
    if (!IsLeaf(b)) RaiseNotALeaf(*bieIndexFile, next);
    if ((aBackward ? NextLeaf(b) : PrevLeaf(b)) != from) RaiseChainLoop(*bieIndexFile, next);
    slot = aBackward ? Last(b) : First(b);
  }
  return aPath.CheckCurrentState();
}

void TzbStaticKeyBstarTreeIndexEngine::TraceDescent(TOp& aOp, const TzbStaticKeyBstarTreeIndexPath& aPath,
                                                    std::vector<TLevel>& aLevels) {
  // Repeats the descent to the path's entry and notes, for each level, which child was taken out
  // of how many. The path must have a valid key; nothing is written to it.
  aLevels.clear();
  uint32_t n = aOp.Root();
  for (;;) {
    if (aLevels.size() > zbMaxTreeLevels) RaiseTooDeep(*bieIndexFile, n);
    PzbBlock b = aOp.Read(n);
    const bool leaf = IsLeaf(b);
    TLevel level;
    level.Block = n;
    level.First = First(b);
    level.Count = Count(b);
    if (ieLayout.AddKeyRefsToKeys)
      SearchNodeKeyRef(b, leaf, aPath.Key, aPath.RefNr, level.Slot);
    else
      SearchNodeKey(b, leaf, aPath.Key, level.Slot);
    aLevels.push_back(level);
    if (leaf) return;
    n = GetU32(b + PointerOffset(level.Slot));
  }
}

double TzbStaticKeyBstarTreeIndexEngine::EstimateFillRatio(uint32_t aPages, uint32_t aKeys, uint32_t aDepth,
                                                           uint32_t aRootFanOut) const noexcept {
  // The average fill of a leaf, derived from the stored counters without visiting leaves. In a
  // tree of two levels all pages but the root are leaves: 21 pages, 1000 keys and a capacity of
  // 100 give 1000 / (20 * 100) = 0.5. With three levels the root's children are subtracted too.
  const double leafMax = ieLayout.MaxLeafNodeKeyCount;
  const double fanOut = ieLayout.MaxInternalNodeKeyCount + 1.0;
  const double pages = aPages;
  const double keys = aKeys;
  const double r = aRootFanOut;
  double fill;
  if (aDepth == 0) {
    fill = keys / leafMax;
  } else if (aDepth == 1) {
    fill = keys / ((pages - 1) * leafMax);
  } else if (aDepth == 2) {
    fill = keys / ((pages - r - 1) * leafMax);
  } else {
    // Counters that do not fit the tree may keep this from converging or
    // lead outside the real numbers: the iteration is bounded and the
    // result clamped below.
    double g = 0.5;
    fill = 1;
    for (int round = 0; round < 100; ++round) {
      double nodes = r + 1;
      double internal = r + 1;
      for (uint32_t i = 0; i + 2 < aDepth; ++i) {
        nodes = nodes * g * fanOut;
        internal += nodes;
      }
      const double base = (pages - internal) / r;
      const double next = base > 0 ? std::pow(base, 1.0 / (aDepth - 1)) / fanOut : 0;
      fill = keys / (leafMax * nodes * next * fanOut);
      if (!(next > 0) || std::fabs(g - next) < 0.0001) break;
      g = next;
    }
  }
  // Written so that a result that is not a number fails the first comparison and also becomes 1.
  if (!(fill > 0) || fill > 1) return 1;
  return fill;
}

uint32_t TzbStaticKeyBstarTreeIndexEngine::EstimateRecordCount(TzbBaseTransaction* aTrans,
                                                               const TzbRangeInfo& aRangeStart,
                                                               const TzbRangeInfo& aRangeEnd, uint32_t& aRecordCount,
                                                               bool aFlipOrder) {
  aRecordCount = 0;
  // Swapping the two ends turns the flipped range into a forward one, so the code below knows one
  // direction only.
  if (aFlipOrder) return EstimateRecordCount(aTrans, aRangeEnd, aRangeStart, aRecordCount, false);
  std::unique_ptr<TzbBaseIndexPath> path1 = CreateIndexPath();
  std::unique_ptr<TzbBaseIndexPath> path2 = CreateIndexPath();
  TzbStaticKeyBstarTreeIndexPath& p1 = PathOf(path1.get());
  TzbStaticKeyBstarTreeIndexPath& p2 = PathOf(path2.get());
  if (aRangeStart.riValid) {
    if (!FindKey(aTrans, aRangeStart.riKey, aRangeStart.riFieldCount, aRangeStart.riPartitial, 0, &p1,
                 aRangeStart.riExclusive ? skaGreater : skaGreaterEqual, nullptr))
      p1.SetToEof();
  } else {
    p1.SetToBof();
  }
  NextKey(aTrans, &p1, nullptr);
  if (!p1.IsOnKey()) return 0;
  if (aRangeEnd.riValid) {
    if (!FindKey(aTrans, aRangeEnd.riKey, aRangeEnd.riFieldCount, aRangeEnd.riPartitial, 0, &p2,
                 aRangeEnd.riExclusive ? skaSmaller : skaSmallerEqual, nullptr))
      p2.SetToBof();
  } else {
    p2.SetToEof();
  }
  PrevKey(aTrans, &p2, nullptr);
  if (!p2.IsOnKey()) return 0;
  // Both ends lie in one leaf, so the difference of the slots replaces the estimate.
  if (p1.bpipPage == p2.bpipPage) {
    if (p1.bpipItem <= p2.bpipItem) aRecordCount = static_cast<uint32_t>(p2.bpipItem - p1.bpipItem + 1);
    return 0;
  }
  // Ends that have crossed describe an empty range. The reference decides between equal keys,
  // following the order of the entries.
  const int8_t c = bieKeyEngine->CompareKey(p1.Key, p2.Key);
  if (c > 0 || (c == 0 && p1.RefNr > p2.RefNr)) return 0;

  TOp op(*this, aTrans, false);
  std::vector<TLevel> a;
  std::vector<TLevel> z;
  TraceDescent(op, p1, a);
  TraceDescent(op, p2, z);
  if (a.size() != z.size() || a.empty()) return 0;
  const uint32_t keys = op.H()->IndexKeyCount();
  const auto depth = static_cast<uint32_t>(a.size() - 1);
  const double fill = EstimateFillRatio(op.H()->IndexPageCount(), keys, depth, static_cast<uint32_t>(a[0].Count) + 1);
  double in = 2;
  double out = 0;
  // The estimated number of entries below one slot. It is 1 in a leaf, then capacity times fill,
  // and grows by the internal fan-out further up. A leaf capacity of 100, an internal capacity of
  // 50 and a fill of 0.5 give 1, 50 and 1250.
  double w = 1;
  for (int32_t level = static_cast<int32_t>(depth); level >= 0; --level) {
    const TLevel& l1 = a[static_cast<size_t>(level)];
    const TLevel& l2 = z[static_cast<size_t>(level)];
    // An internal node has one child more than it has keys, which this adds where children and not
    // entries are counted.
    const double x = static_cast<uint32_t>(level) < depth ? 1 : 0;
    if (l1.Block != l2.Block)
      in += (l1.First + l1.Count - l1.Slot) * w + (l2.Slot - l2.First + x) * w;
    else
      in += (l2.Slot - l1.Slot) * w;
    out += (l1.Slot - l1.First + x) * w + (l2.First + l2.Count - l2.Slot) * w;
    w = static_cast<uint32_t>(level) == depth ? ieLayout.MaxLeafNodeKeyCount * fill
                                               : w * ieLayout.MaxInternalNodeKeyCount * fill;
  }
  // Only the proportion is taken from the weights; the stored key count sets the scale. With 30
  // inside, 70 outside and 1000 keys the result is 300. It is kept between 0 and the key count.
  const double estimate = in + out > 0 ? in * keys / (in + out) : 0;
  aRecordCount = estimate >= keys ? keys : estimate > 0 ? static_cast<uint32_t>(estimate) : 0;
  return 0;
}

// --- bulk build ----------------------------------------------------------------

std::unique_ptr<TzbBaseBulkBuilder> TzbStaticKeyBstarTreeIndexEngine::CreateBulkBuilder(TzbBaseTransaction* aTrans) {
  return std::unique_ptr<TzbBaseBulkBuilder>(zbNew<TzbStaticKeyBstarTreeIndexBulkBuilder>(aTrans, this));
}

// Entries in memory: the key, then the reference in the last 8 bytes.
struct TzbStaticKeyBstarTreeIndexBulkBuilder::TContainer {
  // All entries have the same size, so an entry's place follows from its index. Closed is set once
  // they are sorted; before that Data is sized for a full container and Count tells how much of it
  // is in use.
  std::vector<uint8_t> Data;
  uint32_t Count = 0;
  bool Closed = false;
  const uint8_t* Entry(uint32_t aIndex, uint32_t aSize) const noexcept { return Data.data() + size_t{aIndex} * aSize; }
};

// Writes sorted entries into leaves left to right and builds the internal
// levels above them as the leaves close. Each level is planned up front: as
// many nodes as the fill target asks for, fewer where that would leave a
// non-root node below the delete threshold, and the items spread evenly, so
// a built tree already meets the invariants deletes rely on.
class TzbTreeBuilder {
 public:
  TzbTreeBuilder(TzbStaticKeyBstarTreeIndexEngine& aEngine, TzbBaseTransaction* aTrans, uint32_t aTotal,
                 uint16_t aLeafTarget)
      : E(aEngine), Op(aEngine, aTrans, true), fTotal(aTotal) {
    const int32_t mi = E.ieLayout.MaxInternalNodeKeyCount;
    const int32_t ml = E.ieLayout.MaxLeafNodeKeyCount;
    // About four fifths full leaves room for later inserts. For small nodes the target is pulled
    // between just over half and one below the capacity: a capacity of 4 gives 3.
    int32_t it = static_cast<int32_t>(mi * 0.8);
    if (it >= mi - 1) it = mi - 1;
    if (it <= (mi >> 1)) it = (mi >> 1) + 1;
    int32_t lt = aLeafTarget ? aLeafTarget : static_cast<int32_t>(ml * 0.8);
    if (lt >= ml) lt = ml - 1;
    if (lt < (ml >> 1)) lt = (ml >> 1) + 1;
    tbInternalNodeKeyCount = static_cast<uint16_t>(it);
    tbLeafNodeKeyCount = static_cast<uint16_t>(lt);
    // The plan can exceed the target. With a capacity of 100 and 90 entries, a target of 80 asks
    // for two leaves, but 45 each would be below the minimum of 50, so one leaf gets all 90 and
    // starts at slot 5.
    tbTotalLeafNodes = PlanNodes(aTotal, tbLeafNodeKeyCount, (ml + 1) >> 1);
    const uint32_t fullest = tbTotalLeafNodes ? EndOf(0, aTotal, tbTotalLeafNodes) : 0;
    ZB_BSTAR_CHECK(fullest <= uint32_t(ml));
    // Centred by the target, or by the fullest leaf when the plan exceeds it.
    tbLeafNodeFirstKey = static_cast<int16_t>((ml - std::max<int32_t>(lt, int32_t(fullest))) >> 1);
    // Plans each level from the number of nodes below it until one node is left, the root. A
    // single leaf needs no internal level, and the list stays empty. Targets grow by one because a
    // node has one child more than keys.
    for (uint32_t n = tbTotalLeafNodes; n > 1;) {
      TLevel level;
      level.TotalChildren = n;
      level.TotalNodes = PlanNodes(n, tbInternalNodeKeyCount + 1u, (mi + 1) >> 1);
      ZB_BSTAR_CHECK(level.TotalNodes < n && EndOf(0, n, level.TotalNodes) <= uint32_t(mi) + 1);
      tbCurrentInternal.push_back(level);
      n = level.TotalNodes;
    }
  }

  void InsertKey(const uint8_t* aEntry, uint32_t aEntrySize) {
    uint32_t closed = 0;
    PzbBlock closedLeaf = nullptr;
    // A full leaf is closed only when another entry arrives, so the last one never opens an empty
    // successor. Its block stays held until it is linked and its separator has been copied.
    if (fLeaf && tbCurrentLeafKeys == EndOf(tbCurrentLeafNodes - 1, fTotal, tbTotalLeafNodes)) {
      closedLeaf = fLeaf;
      closed = fLeafNo;
      fLeaf = nullptr;
    }
    if (!fLeaf) {
      ZB_BSTAR_CHECK(tbCurrentLeafNodes < tbTotalLeafNodes);
      fLeaf = Op.NewNode(true);
      fLeafNo = NumberOf(fLeaf);
      SetFirst(fLeaf, tbLeafNodeFirstKey);
      ++tbCurrentLeafNodes;
      if (closedLeaf) {
        SetU32(closedLeaf + kOffNext, fLeafNo);
        SetU32(fLeaf + kOffPrev, closed);
      }
    }
    const int32_t slot = First(fLeaf) + Count(fLeaf);
    uint8_t* at = fLeaf + E.LeafOffset(slot);
    E.bieKeyEngine->CopyKey(aEntry, at);
    // The reference sits at the end of the padded memory entry but directly behind the key in the
    // leaf, so the two parts are copied one by one.
    if (!E.bieKeysAreRefs) std::memcpy(at + E.ieLayout.DescKeyLength, aEntry + aEntrySize - 8, 8);
    SetCount(fLeaf, Count(fLeaf) + 1);
    ++tbCurrentLeafKeys;
    if (closedLeaf) {
      const std::vector<uint8_t> sep(closedLeaf + E.LeafOffset(Last(closedLeaf)),
                                     closedLeaf + E.LeafOffset(Last(closedLeaf)) + E.ieLayout.NodeKeyLength);
      // The separator is the closed leaf's last entry, by the same rule as in a split. Once it has
      // been passed up, the leaf is no longer needed and is released.
      AddSeparator(0, closed, sep.data(), fLeafNo);
      Op.Drop(closed);
    }
  }

  void Finalize() {
    // Fewer entries than announced would leave planned nodes unopened and others underfull; these
    // checks notice that before the tree is put into use.
    ZB_BSTAR_CHECK(tbCurrentLeafNodes == tbTotalLeafNodes && tbCurrentLeafKeys == fTotal);
    uint32_t root = fLeafNo;
    for (const TLevel& level : tbCurrentInternal) {
      ZB_BSTAR_CHECK(level.Nodes == level.TotalNodes && level.Children == level.TotalChildren);
      root = level.NodeNo;
    }
    Op.H()->SetIndexKeyCount(fTotal);
    // The root is set last, so the header does not lead to the new nodes before they are complete.
    // Nodes of an earlier tree are not freed, which means the index has to be empty at the start.
    Op.H()->SetIndexRoot(root);
  }

 private:
  // Progress of one internal level. Nodes and Children count over the whole level, not just the
  // open node, because EndOf gives borders as running totals.
  struct TLevel {
    PzbBlock Node = nullptr;
    uint32_t NodeNo = 0;
    uint32_t Prev = 0;
    uint32_t TotalNodes = 0;
    uint32_t TotalChildren = 0;
    uint32_t Nodes = 0;
    uint32_t Children = 0;
  };

  // Nodes for aItems items: by the target, but never so many that a node
  // would get fewer than aMin. Some count between the two always fits the
  // capacity, because aMin is at most half of it, rounded up.
  static uint32_t PlanNodes(uint32_t aItems, uint32_t aTarget, uint32_t aMin) noexcept {
    if (aItems == 0) return 0;
    // For 100 entries, a target of 80 and a minimum of 50, both terms give 2. For 90, the second
    // gives 1 and wins. At least one node results for any number of items above 0.
    const uint32_t byTarget = (aItems + aTarget - 1) / aTarget;
    return std::min(byTarget, std::max(1u, aItems / aMin));
  }
  // Items in nodes 0..aNode of an even spread of aItems over aNodes.
  static uint32_t EndOf(uint32_t aNode, uint32_t aItems, uint32_t aNodes) noexcept {
    // A running total, rounded up: 10 items in 3 nodes end at 4, 7 and 10, which makes nodes of 4,
    // 3 and 3. Sizes differ by at most one and the first node is among the fullest, so checking
    // that one against the capacity is enough. The product is 64 bits wide to avoid overflow.
    return static_cast<uint32_t>((uint64_t{aNode + 1} * aItems + aNodes - 1) / aNodes);
  }

  void OpenNode(TLevel& aLevel) {
    ZB_BSTAR_CHECK(aLevel.Nodes < aLevel.TotalNodes);
    aLevel.Node = Op.NewNode(false);
    aLevel.NodeNo = NumberOf(aLevel.Node);
    ++aLevel.Nodes;
  }

  void AddSeparator(size_t aLevel, uint32_t aLeft, const uint8_t* aSeparator, uint32_t aRight) {
    ZB_BSTAR_CHECK(aLevel < tbCurrentInternal.size());
    TLevel& l = tbCurrentInternal[aLevel];
    // The first separator of a level opens its first node, with the left child as pointer 0.
    if (!l.Node) {
      OpenNode(l);
      SetU32(l.Node + E.PointerOffset(0), aLeft);
      l.Children = 1;
    }
    // The left child must be the last one entered here. Anything else would mean that separators
    // arrive out of order.
    ZB_BSTAR_CHECK(GetU32(l.Node + E.PointerOffset(Count(l.Node))) == aLeft);
    if (l.Children == EndOf(l.Nodes - 1, l.TotalChildren, l.TotalNodes)) {
      // aLeft ends its node: aRight opens the next one, and the separator
      // goes to the level above.
      const uint32_t closedNo = l.NodeNo;
      l.Prev = closedNo;
      OpenNode(l);
      SetU32(l.Node + E.PointerOffset(0), aRight);
      ++l.Children;
      // The level above gets the same separator, now between the closed node and the newly opened
      // one. It can close a node there too, and so on upwards; the planned levels limit the depth.
      AddSeparator(aLevel + 1, closedNo, aSeparator, l.NodeNo);
      Op.Drop(closedNo);
    } else {
      PzbBlock n = l.Node;
      const int32_t c = Count(n);
      std::memcpy(n + E.KeyOffset(c), aSeparator, E.ieLayout.NodeKeyLength);
      SetU32(n + E.PointerOffset(c + 1), aRight);
      SetCount(n, c + 1);
      ++l.Children;
    }
  }

  TzbStaticKeyBstarTreeIndexEngine& E;

 public:
  TzbStaticKeyBstarTreeIndexEngine::TOp Op;

 private:
  uint32_t fTotal;
  uint16_t tbInternalNodeKeyCount = 0;
  uint16_t tbLeafNodeKeyCount = 0;
  int16_t tbLeafNodeFirstKey = 0;
  PzbBlock fLeaf = nullptr;
  uint32_t fLeafNo = 0;
  uint32_t tbTotalLeafNodes = 0;
  uint32_t tbCurrentLeafNodes = 0;
  uint32_t tbCurrentLeafKeys = 0;
  std::vector<TLevel> tbCurrentInternal;
};

TzbStaticKeyBstarTreeIndexBulkBuilder::TzbStaticKeyBstarTreeIndexBulkBuilder(TzbBaseTransaction* aTrans,
                                                                             TzbBaseIndexEngine* aIndexEngine)
    : TzbBaseIndexBulkBuilder(aTrans, aIndexEngine),
      bsibbIndexEngine(static_cast<TzbStaticKeyBstarTreeIndexEngine*>(aIndexEngine)),
      bsibbKeyLength((bibbKeyEngine->KeyLength() + 8u + 15u) & ~15u),
      bsibbKeysPerContainer(4194304u / bsibbKeyLength) {}

TzbStaticKeyBstarTreeIndexBulkBuilder::~TzbStaticKeyBstarTreeIndexBulkBuilder() = default;

int8_t TzbStaticKeyBstarTreeIndexBulkBuilder::CompareEntries(const uint8_t* aEntry1, const uint8_t* aEntry2) const {
  // The sort may compare an entry with itself, which this answers at once. Otherwise equal keys
  // are ordered by reference, the order the tree expects of its duplicates.
  if (aEntry1 == aEntry2) return 0;
  const int8_t c = bibbKeyEngine->CompareKey(aEntry1, aEntry2);
  if (c != 0) return c;
  return zbCompareInt64(GetI64(aEntry1 + bsibbKeyLength - 8), GetI64(aEntry2 + bsibbKeyLength - 8));
}

void TzbStaticKeyBstarTreeIndexBulkBuilder::CloseContainer() {
  // Does nothing when there is no open container, so it can be called before a new one is begun as
  // well as at the end. One left empty, because the key engine filtered out all its records, is
  // removed: Finalize reads the first entry of each.
  if (bsibbContainers.empty() || bsibbContainers.back()->Closed) return;
  TContainer& c = *bsibbContainers.back();
  if (c.Count == 0) {
    bsibbContainers.pop_back();
    return;
  }
  const uint32_t size = bsibbKeyLength;
  // Sorts pointers rather than the entries, which are moved just once, in the copy afterwards.
  // Input that arrives in order is noticed and not sorted. The copy also cuts the container down
  // to the entries in use.
  std::vector<const uint8_t*> order(c.Count);
  for (uint32_t i = 0; i < c.Count; ++i) order[i] = c.Entry(i, size);
  if (!std::is_sorted(order.begin(), order.end(),
                      [&](const uint8_t* a, const uint8_t* b) { return CompareEntries(a, b) < 0; }))
    std::sort(order.begin(), order.end(), [&](const uint8_t* a, const uint8_t* b) { return CompareEntries(a, b) < 0; });
  std::vector<uint8_t> sorted(size_t{c.Count} * size);
  for (uint32_t i = 0; i < c.Count; ++i) std::memcpy(sorted.data() + size_t{i} * size, order[i], size);
  c.Data = std::move(sorted);
  c.Closed = true;
}

// Builds the key directly in the next free place. A record that the key engine filters out, or one
// whose key fails, leaves the count unchanged, so the next call writes over that place.
uint32_t TzbStaticKeyBstarTreeIndexBulkBuilder::InsertKey(const int64_t* aRefNr, const uint8_t* aRecord,
                                                          TzbBaseTransaction* /*aTrans*/) {
  if (bsibbContainers.empty() || bsibbContainers.back()->Count >= bsibbKeysPerContainer) {
    CloseContainer();
    auto c = std::make_unique<TContainer>();
    c->Data.resize(size_t{bsibbKeysPerContainer} * bsibbKeyLength);
    bsibbContainers.push_back(std::move(c));
  }
  TContainer& c = *bsibbContainers.back();
  uint8_t* at = c.Data.data() + size_t{c.Count} * bsibbKeyLength;
  const uint32_t built = bibbKeyEngine->BuildKey(aRecord, at, *aRefNr, false);
  if (built == zbKeyFiltered) return 0;
  if (built != 0) return built;
  // Stored at the end of the entry, behind any padding, where CompareEntries, the merge and the
  // tree builder look for it.
  SetI64(at + bsibbKeyLength - 8, *aRefNr);
  ++c.Count;
  ++bsibbTotalKeyCount;
  return 0;
}

uint32_t TzbStaticKeyBstarTreeIndexBulkBuilder::Finalize(TzbBaseTransaction* aTrans) {
  CloseContainer();
  // Without entries the tree builder is not started, and the index header stays as it is.
  bsibbRunCount = 0;
  if (bsibbContainers.empty()) return 0;
  const uint32_t size = bsibbKeyLength;
  auto firstOf = [&](const TContainer* c) { return c->Entry(0, size); };
  auto lastOf = [&](const TContainer* c) { return c->Entry(c->Count - 1, size); };

  // Runs: containers whose entries, read one after the other, are sorted.
  std::vector<TContainer*> rest;
  for (auto& c : bsibbContainers) rest.push_back(c.get());
  std::sort(rest.begin(), rest.end(),
            [&](TContainer* a, TContainer* b) { return CompareEntries(firstOf(a), firstOf(b)) < 0; });
  std::vector<std::vector<TContainer*>> runs;
  // Containers that do not overlap are strung together, which keeps the merge small: input in key
  // order ends as a single run. Of containers holding 1 to 5, 3 to 9 and 6 to 8, the first and
  // third form one run and the second another. What is left over keeps its order by first entry,
  // as the next round requires.
  while (!rest.empty()) {
    std::vector<TContainer*> run{rest.front()};
    std::vector<TContainer*> left;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (CompareEntries(lastOf(run.back()), firstOf(rest[i])) <= 0)
        run.push_back(rest[i]);
      else
        left.push_back(rest[i]);
    }
    runs.push_back(std::move(run));
    rest = std::move(left);
  }
  bsibbRunCount = static_cast<uint32_t>(runs.size());

  // Merge the runs into the tree builder, refusing forbidden duplicates.
  struct TCursor {
    size_t Run;
    size_t Container;
    uint32_t Index;
  };
  auto entryOf = [&](const TCursor& c) { return runs[c.Run][c.Container]->Entry(c.Index, size); };
  // The standard heap puts the greatest element on top. With the comparison turned round, that is
  // the smallest entry of all runs.
  auto later = [&](const TCursor& a, const TCursor& b) { return CompareEntries(entryOf(a), entryOf(b)) > 0; };
  std::vector<TCursor> heap;
  for (size_t r = 0; r < runs.size(); ++r) heap.push_back({r, 0, 0});
  std::make_heap(heap.begin(), heap.end(), later);

  TzbTreeBuilder tree(*bsibbIndexEngine, aTrans, bsibbTotalKeyCount, bsibbLeafTarget);
  const TzbStaticKeyBstarTreeIndexEngine& engine = *bsibbIndexEngine;
  // Points into a container, not to a copy. That works because the containers are kept until the
  // tree is finished.
  const uint8_t* previous = nullptr;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    TCursor cursor = heap.back();
    heap.pop_back();
    const uint8_t* entry = entryOf(cursor);
    // Duplicates are neighbours in the merged order, so one look back finds them even when they
    // came from different runs. An equal key with an equal reference is refused in any index,
    // since two such entries could not be told apart.
    if (previous && bibbKeyEngine->CompareKey(previous, entry) == 0) {
      const bool forbidden = !engine.Dups() || (engine.DupsNullOnly() && !bibbKeyEngine->KeyContainsNulls(previous) &&
                                                !bibbKeyEngine->KeyContainsNulls(entry));
      if (forbidden || GetI64(previous + size - 8) == GetI64(entry + size - 8))
        throw EzbBaseBulkBuilder(engine.GetKeyError(etBulkCreate, entry, GetI64(entry + size - 8)));
    }
    tree.InsertKey(entry, size);
    previous = entry;
    // Moves the cursor on, from the end of one container to the start of the next in its run. A
    // run that is used up is not put back, and the merge ends when the heap is empty.
    if (++cursor.Index >= runs[cursor.Run][cursor.Container]->Count) {
      cursor.Index = 0;
      ++cursor.Container;
    }
    if (cursor.Container < runs[cursor.Run].size()) {
      heap.push_back(cursor);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  tree.Finalize();
  bsibbContainers.clear();
  return 0;
}

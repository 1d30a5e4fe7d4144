/*
 * Keeps records of one fixed length in numbered slots of data blocks, and finds them again by a
 * reference that holds the block number in its upper 32 bits and the slot in its lower 32. The
 * data blocks form a doubly linked chain that scans follow; blocks with free slots form a second
 * chain that adds take from and deletes push onto. The ends of both chains and the totals lie in a
 * section of the file header, so adds and deletes need the header and the block writable together,
 * while updates touch the block alone. Blocks and headers are held through scope objects that give
 * them back on every way out, exceptions included. The run variants keep them held between calls
 * to spare fetches.
 */
#include "storage/zbseRecordEngineStatic.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrStoredWords.h"

#define ZB_STATIC_RECORD_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseRecordEngineStatic", __LINE__))

const int zbseRecordEngineStaticUnit = 0;

namespace {

constexpr uint32_t kHeaderSize = sizeof(TzbStaticDataBlockHeader);
constexpr uint32_t kSectionSize = sizeof(TzbStaticRecordSection);
// A free slot carries the next free slot in its first 4 bytes.
constexpr uint16_t kMinSlotLength = 4;
// Counted in slots looked at, not in records found, so a long scan over sparsely filled blocks or
// with a strict filter still reaches the deadline check.
constexpr uint32_t kDeadlinePeriod = 1000;

const TzbSubEngineRegistration<TzbStaticRecordEngine> sRecordEngineStaticRegistration({"zb1xDefault", "Static"});

TzbStaticDataBlockHeader& DataHeader(PzbBlock aBlock) noexcept {
  return *reinterpret_cast<TzbStaticDataBlockHeader*>(aBlock);
}

// The block must carry the data block signature and also its own number, so a block whose content
// belongs to another place in the file is refused.
bool IsDataBlock(PzbBlock aBlock, TzbBlockNumber aBlockNumber) noexcept {
  const TzbBlockCommonHeader& common = DataHeader(aBlock).dbhCommon;
  return std::memcmp(common.bchSignature, zbBlockSignatures[bkStaticRecordData].data(), 4) == 0 &&
         common.bchThisBlock == aBlockNumber;
}

// Slots count from 1, bits from 0: slot 10 is bit 9, which is bit 1 of the second bitmap byte. The
// caller must have checked the slot range first; slot 0 would wrap to a huge bit number.
bool InUse(PzbBlock aBlock, uint32_t aSlot) noexcept {
  const uint32_t bit = aSlot - 1;
  return (aBlock[kHeaderSize + (bit >> 3)] >> (bit & 7)) & 1;
}

void SetInUse(PzbBlock aBlock, uint32_t aSlot, bool aValue) noexcept {
  const uint32_t bit = aSlot - 1;
  uint8_t& byte = aBlock[kHeaderSize + (bit >> 3)];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  byte = aValue ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// An inactive filter is treated like none, so the scans can set their pointer to nil once and take
// the short ways that need no filter test.
bool FilterActive(TzbBaseFilterEngine* aFilter) { return aFilter && aFilter->GetActive(); }

// The most blocks a chain of the file can have, as any transaction sees it.
uint32_t ChainLimit(const TzbBlockAccess& aAccess) noexcept {
  // Read while a transaction may grow the file: the counts change atomically.
  TzbBaseFile& file = *aAccess._File();
  // The larger count is taken so that a writer walking over blocks it has just added does not hit
  // the limit. A limit that is too high only delays the detection of a circle.
  return std::max(std::atomic_ref(file.fiUsedBlocks).load(std::memory_order_relaxed),
                  std::atomic_ref(file.fiTransUsedBlocks).load(std::memory_order_relaxed));
}

// How an iteration hands records over: nothing, a copy into the caller's
// buffer, or the slot's address in the caller's pointer. The mode is taken
// once: after the first record the caller's pointer is no longer nil, and
// must not be taken for a buffer to copy into. On leaving, a pointer into a
// released block is cleared.
class THandOver {
 public:
  THandOver(PPzbByteArray aData, uint16_t aLength) noexcept
      : fData(aData), fCopy(aData && *aData), fLength(aLength) {}
  // Only the pointer mode is undone; in copy mode the caller's pointer still names its own buffer
  // and stays as it was.
  ~THandOver() {
    if (fData && !fCopy) *fData = nullptr;
  }
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  // The result is the address the iterator gets: the slot itself, or the caller's buffer in copy
  // mode, which must have room for a whole record.
  PzbByteArray Give(PzbByteArray aSlot) noexcept {
    if (!fData) return aSlot;
    if (fCopy) {
      std::memcpy(*fData, aSlot, fLength);
      return *fData;
    }
    *fData = aSlot;
    return aSlot;
  }

 private:
  PPzbByteArray fData;
  bool fCopy;
  uint16_t fLength;
};

}  // namespace

// A block held for the length of a scope.
struct TzbStaticRecordEngine::THeld {
  // Release has a meaning only while Block is set. Setting Block to nil without calling Reset
  // hands the duty to release over to someone else, as ReadRecordInRun does.
  PzbBlock Block = nullptr;
  TzbReleaseMethod Release;

  THeld() = default;
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  ~THeld() { Reset(); }

  void Reset() noexcept {
    if (Block) Release(Block);
    Block = nullptr;
  }
  TzbStaticDataBlockHeader& Header() const noexcept { return DataHeader(Block); }
  TzbBlockNumber Number() const noexcept { return Header().dbhCommon.bchThisBlock; }
};

// A walk along the data block chain, one block held at a time. It cannot
// take more steps than the file has blocks, so a chain that runs in a
// circle ends with 8962.
class TzbStaticRecordEngine::TWalk {
 public:
  // The step limit is read once here, so blocks added to the file during the walk do not raise it.
  TWalk(const TzbStaticRecordEngine& aEngine, TzbBaseTransaction* aTrans, bool aBackward, bool aWritable)
      : fEngine(aEngine),
        fTrans(aTrans),
        fBackward(aBackward),
        fWritable(aWritable),
        fLimit(ChainLimit(*aEngine.breDataFile)) {}

  // Answers false for block 0, which is how an empty table shows itself; Held is then empty and
  // must not be read.
  bool Open(TzbBlockNumber aBlockNumber) { return Visit(aBlockNumber); }
  bool Next() {
    // The link has to be read before Reset, since it lies inside the block that is released there.
    // After a false result no block is held any more.
    const TzbBlockNumber next = fBackward ? Held.Header().dbhPrev : Held.Header().dbhNext;
    Held.Reset();
    if (next == 0) return false;
    zbCheckDeadline();
    return Visit(next);
  }

  THeld Held;

 private:
  bool Visit(TzbBlockNumber aBlockNumber) {
    if (aBlockNumber == 0) return false;
    // The step is counted before the fetch. In a file of 10 blocks the 11th visit raises, since an
    // honest chain can name each block at most once.
    if (++fSteps > fLimit) fEngine.RaiseCorrupt(aBlockNumber, "Data block chain runs in a circle");
    fEngine.GetDataBlock(fTrans, nullptr, aBlockNumber, fWritable, Held);
    return true;
  }

  const TzbStaticRecordEngine& fEngine;
  TzbBaseTransaction* fTrans;
  bool fBackward;
  bool fWritable;
  uint32_t fLimit;
  uint32_t fSteps = 0;
};

// Divides a block into header, in-use bitmap and slots. An answer with RecsPerBlock 0 means that
// not even one record fits, and the constructor turns that into an error. The result depends on
// nothing but the two arguments, so every opening of a table with the same sizes finds its slots
// at the same places.
TzbStaticRecordGeometry TzbStaticRecordEngine::CalcGeometry(uint32_t aUsable, uint16_t aRecordLength) noexcept {
  TzbStaticRecordGeometry g;
  const uint32_t length = std::max(aRecordLength, kMinSlotLength);
  if (aUsable > 0x10000 || aUsable < kHeaderSize + 1 + length) return g;
  // Each record costs its bytes plus one bitmap bit. With 4000 bytes behind the header and records
  // of 100 bytes that is 32000 / 801 = 39 records. The cap keeps the count within 16 bits.
  const uint32_t recs = std::min<uint32_t>(((aUsable - kHeaderSize) * 8) / (length * 8 + 1), 0xFFFF);
  if (recs == 0) return g;
  const uint32_t bitmap = (recs + 7) / 8;
  // Continuing the example, the bitmap takes 5 bytes and the slot may be 3995 / 39 = 102 bytes
  // long, 2 more than the record needs.
  uint32_t slot = (aUsable - bitmap - kHeaderSize) / recs;
  // Round the slot down to as few set bits as the record allows.
  for (uint32_t bit = 0; bit < 16; ++bit) {
    // Bits are cleared from the lowest up while the slot still holds the record: 102 loses bit 1
    // and becomes 100; clearing bit 2 would give 96, so the loop ends there.
    const uint32_t cleared = slot & ~(1u << bit);
    if (cleared < length) break;
    slot = cleared;
  }
  g.RecsPerBlock = static_cast<uint16_t>(recs);
  g.InUseArraySize = static_cast<uint16_t>(bitmap);
  g.RecordLength = static_cast<uint16_t>(slot);
  // The slots end exactly at the end of the usable block. Bytes left over lie between the bitmap
  // and the first slot: 95 of them in the example.
  g.FirstRecordOffset = static_cast<uint16_t>(aUsable - slot * recs);
  return g;
}

// Header-access objects of the data file that hold no block, for the next
// operation. The objects belong to the file's header format: a new factory
// empties the pool.
struct TzbStaticRecordEngine::THeaderPool {
  static constexpr size_t kMaxKept = 16;
  std::mutex Lock;
  const TzbBaseFileHeaderAccessFactory* Factory = nullptr;
  std::vector<std::unique_ptr<TzbBaseFileHeaderAccess>> Kept;

  // With the room reserved up front, putting an object back never allocates, which matters because
  // GiveBack is noexcept.
  THeaderPool() { Kept.reserve(kMaxKept); }
};

// The data file's header for one operation, taken from the pool (made only
// when the pool is empty) and given back at scope end.
class TzbStaticRecordEngine::THeaderAccess {
 public:
  THeaderAccess(const TzbStaticRecordEngine& aEngine, TzbBaseTransaction* aTrans, bool aWritable)
      : fPool(*aEngine.reHeaderPool) {
    TzbBlockAccess* file = aEngine.breDataFile;
    const TzbBaseFileHeaderAccessFactory* factory = file->_File()->HeaderAccessFactory();
    {
      std::lock_guard<std::mutex> lock(fPool.Lock);
      // Objects made by another factory do not fit the present header format, so they are dropped
      // before one can be handed out.
      if (fPool.Factory != factory) {
        fPool.Kept.clear();
        fPool.Factory = factory;
      }
      if (!fPool.Kept.empty()) {
        fAccess = std::move(fPool.Kept.back());
        fPool.Kept.pop_back();
      }
    }
    // A new object is made outside the lock, so other threads can use the pool while this one
    // fetches the header.
    if (!fAccess) {
      fAccess.reset(file->HeaderAccess(aTrans, aWritable));
      fFactory = factory;
      return;
    }
    fFactory = factory;
    // The destructor does not run when a constructor throws, so the object taken from the pool is
    // given back by hand here.
    try {
      fAccess->Init(aTrans, file, aWritable);
    } catch (...) {
      GiveBack();
      throw;
    }
  }
  ~THeaderAccess() { GiveBack(); }
  THeaderAccess(const THeaderAccess&) = delete;
  THeaderAccess& operator=(const THeaderAccess&) = delete;

  TzbBaseFileHeaderAccess& operator*() const noexcept { return *fAccess; }
  TzbBaseFileHeaderAccess* operator->() const noexcept { return fAccess.get(); }
  TzbBaseFileHeaderAccess* get() const noexcept { return fAccess.get(); }

 private:
  void GiveBack() noexcept {
    if (!fAccess) return;
    // The header is let go before the pool's lock is taken, so the lock covers the list work only
    // and a pooled object holds nothing.
    fAccess->Reset();
    std::lock_guard<std::mutex> lock(fPool.Lock);
    // An object goes back only if the pool still serves the factory it came from and has room;
    // otherwise the reset below destroys it.
    if (fPool.Factory == fFactory && fPool.Kept.size() < THeaderPool::kMaxKept) fPool.Kept.push_back(std::move(fAccess));
    fAccess.reset();
  }

  THeaderPool& fPool;
  const TzbBaseFileHeaderAccessFactory* fFactory = nullptr;
  std::unique_ptr<TzbBaseFileHeaderAccess> fAccess;
};

// A transaction means that the table is being created: the header section is registered and
// cleared. Without one, the section of an existing table is only looked up. The geometry is worked
// out again at each opening and not stored here, so a change to CalcGeometry would make existing
// blocks unreadable.
TzbStaticRecordEngine::TzbStaticRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                             TzbBaseTransaction* aTrans)
    : TzbBaseRecordEngine(aDescriptor, aFiles, aTrans), reHeaderPool(std::make_unique<THeaderPool>()) {
  TzbBaseFile& file = *breDataFile->_File();
  reFileIsV1 = file.fiHeaderSignature == zbBlockSignatures[bkHeader1x];
  const uint32_t usable = zbUsableBlockSize(file);
  const TzbStaticRecordGeometry g = CalcGeometry(usable, breRecordLength);
  if (g.RecsPerBlock == 0) throw EzbStaticRecordEngineException(zbErr::MaxRecordSizeExceeded);
  reRecsPerBlock = g.RecsPerBlock;
  reInUseArraySize = g.InUseArraySize;
  reRecordLength = g.RecordLength;
  reFirstRecordOffset = g.FirstRecordOffset;
  ZB_STATIC_RECORD_CHECK(reFirstRecordOffset >= reInUseArraySize + kHeaderSize);

  THeaderAccess header(*this, aTrans, aTrans != nullptr);
  reHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(), kSectionSize, aTrans != nullptr, false);
  // The section must lie behind the common file header and end within the usable block, because
  // Section later casts this offset to a structure without any further test.
  if (reHeaderSection < sizeof(TzbCommonFileHeader) || reHeaderSection + kSectionSize > usable)
    throw EzbStaticRecordEngineException(zbErr::CorruptHeader);
  // All zeros is the valid state of an empty table: no first or last block, no free head, no free
  // slots and no records, which also satisfies CheckInvariant.
  if (aTrans) std::memset(header->Header + reHeaderSection, 0, kSectionSize);
}

TzbStaticRecordEngine::~TzbStaticRecordEngine() = default;

// Raises the block size of the table's record file to the smallest one that can hold a record, and
// never lowers a larger setting. It raises an error when even the largest block is too small. A
// descriptor without a data dictionary above it is left alone.
void TzbStaticRecordEngine::CheckDescriptor(TzbBaseTableDescriptor& aTableDescriptor) {
  auto* dict = dynamic_cast<TzbDataDictionary*>(&aTableDescriptor);
  if (!dict) {
    TPersistent* parent = nullptr;
    if (aTableDescriptor.FindParentOfType(TzbDataDictionary::StaticClass(), parent))
      dict = static_cast<TzbDataDictionary*>(parent);
  }
  if (!dict) return;
  // A negative record length counts as 0, and the sum is made in 64 bits so that it cannot
  // overflow.
  const uint64_t needed = uint64_t(std::max<int32_t>(aTableDescriptor.FieldsDescriptor()->RecordLength(), 0)) + 33;
  int32_t code = 0;
  while (code <= zbbs64k && dict->UsableBlockSize(static_cast<TzbBlockSize>(code)) < needed) ++code;
  if (code > zbbs64k) throw EzbStaticRecordEngineException(zbErr::MaxRecordSizeExceeded);
  TzbBaseRecordDescriptor* records = aTableDescriptor.RecordDescriptor();
  TzbFilesDescriptor* files = dict->FilesDescriptor();
  // The size test above has already been made at this point; only the adjustment is skipped when
  // there is no file descriptor to adjust.
  if (!records || !files || records->FileNumber() < 0 || records->FileNumber() >= files->FileCount()) return;
  TzbFileDescriptor* fileDesc = files->FileDescriptor(records->FileNumber());
  if (fileDesc->BlockSize() < code) fileDesc->SetBlockSize(static_cast<TzbBlockSize>(code));
}

// --- helpers ----------------------------------------------------------------

TzbStaticRecordSection& TzbStaticRecordEngine::Section(TzbBaseFileHeaderAccess& aHeader) const noexcept {
  // The result points into the header block that aHeader holds, so it must not be used after
  // aHeader is given back.
  return *reinterpret_cast<TzbStaticRecordSection*>(aHeader.Header + reHeaderSection);
}

// Free slots are counted exactly when the free-slot chain has a head. Append and DeleteRecord test
// this before they change anything and again after they have moved both values.
void TzbStaticRecordEngine::CheckInvariant(const TzbStaticRecordSection& aSection) const {
  if ((aSection.rsFreeSlots == 0) != (aSection.rsFreeHead == 0))
    throw EzbStaticRecordEngineException(zbErr::CorruptHeader);
}

void TzbStaticRecordEngine::RaiseCorrupt(TzbBlockNumber aBlockNumber, const char* aWhat) const {
  throw EzbStaticRecordEngineException(zbErr::CorruptFile, "%s [%s, block %d]",
                                       {aWhat, breDataFile->fiName(), aBlockNumber});
}

// Every normal access to a data block passes through here. A caller that already holds the header
// hands it in, so the block number is judged by that header instead of by the transaction. When a
// check fails, aHeld is left empty.
void TzbStaticRecordEngine::GetDataBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeader,
                                         TzbBlockNumber aBlockNumber, bool aWritable, THeld& aHeld) const {
  const bool valid =
      aHeader ? breDataFile->ValidBlock(aBlockNumber, aHeader) : breDataFile->ValidBlock(aBlockNumber, aTrans);
  if (!valid)
    throw EzbStaticRecordEngineException(zbErr::BlockNumberOutOfRange,
                                         "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                         {breDataFile->fiName(), aBlockNumber});
  // A block still held from before must be released first, since GetBlock overwrites the release
  // method that belongs to it.
  aHeld.Reset();
  aHeld.Block = breDataFile->GetBlock(aTrans, aBlockNumber, bseID, aWritable, aHeld.Release);
  if (!IsDataBlock(aHeld.Block, aBlockNumber)) {
    aHeld.Reset();
    throw EzbStaticRecordEngineException(zbErr::NotADataBlock,
                                         "Block just read from file is not a valid data block [%s, block %d]",
                                         {breDataFile->fiName(), aBlockNumber});
  }
  const TzbStaticDataBlockHeader& h = aHeld.Header();
  // Later code uses both values as slot numbers or loop bounds, so they are limited once here. A
  // first free slot of 0 is valid and stands for a full block.
  if (h.dbhRecordCount > reRecsPerBlock || h.dbhFirstFree > reRecsPerBlock) {
    aHeld.Reset();
    RaiseCorrupt(aBlockNumber, "Data block has a bad record count or free slot");
  }
}

// Splits a reference and checks both halves without reading the block. Reference 21474836483 is 5
// * 2^32 + 3, so block 5, slot 3. Whether the slot still holds a record is for the caller to test.
void TzbStaticRecordEngine::SplitRefNr(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeader, int64_t aRefNr,
                                       TzbBlockNumber& aBlock, uint16_t& aSlot) const {
  const uint64_t ref = static_cast<uint64_t>(aRefNr);
  aBlock = static_cast<TzbBlockNumber>(ref >> 32);
  const bool valid = aHeader ? breDataFile->ValidBlock(aBlock, aHeader) : breDataFile->ValidBlock(aBlock, aTrans);
  if (!valid)
    throw EzbStaticRecordEngineException(zbErr::BlockNumberOutOfRange,
                                         "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                         {breDataFile->fiName(), aBlock});
  // The slot is compared at its full 32 bits before it is narrowed; otherwise 65537 would pass as
  // slot 1.
  const uint32_t slot = static_cast<uint32_t>(ref);
  if (slot == 0 || slot > reRecsPerBlock)
    throw EzbStaticRecordEngineException(zbErr::InvalidRecordReference,
                                         "Number is not a valid ZorbeDB record reference number [%s, ref %d]",
                                         {breDataFile->fiName(), aRefNr});
  aSlot = static_cast<uint16_t>(slot);
}

// On success the caller holds the block and the slot is known to be in use. When it raises because
// the record is deleted, the block has been released already.
void TzbStaticRecordEngine::GetRecordBlock(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aWritable, THeld& aHeld,
                                           uint16_t& aSlot) const {
  TzbBlockNumber block = 0;
  SplitRefNr(aTrans, nullptr, aRefNr, block, aSlot);
  GetDataBlock(aTrans, nullptr, block, aWritable, aHeld);
  if (!InUse(aHeld.Block, aSlot)) {
    aHeld.Reset();
    throw EzbStaticRecordEngineException(zbErr::RecordDeleted,
                                         "Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->fiName(), aRefNr});
  }
}

// Gives the block where a scan starts: the last one for backward scans, else the first. The result
// is 0 only for a table without blocks; a header that counts records but names no block is
// refused. The header is given back on return, before the walk fetches its first block.
TzbBlockNumber TzbStaticRecordEngine::EndBlock(TzbBaseTransaction* aTrans, bool aFromLast) const {
  THeaderAccess header(*this, aTrans, false);
  const TzbStaticRecordSection& s = Section(*header);
  const TzbBlockNumber block = aFromLast ? s.rsLastBlock : s.rsFirstBlock;
  if (block == 0 && s.rsRecordCount != 0) throw EzbStaticRecordEngineException(zbErr::CorruptHeader);
  return block;
}

// --- changes ----------------------------------------------------------------

void TzbStaticRecordEngine::NewDataBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess& aHeader, THeld& aHeld) {
  // The section is reached through the caller's header, which must be writable because the chain
  // ends and the free count change here.
  TzbStaticRecordSection& s = Section(aHeader);
  // A new block becomes the whole free-slot chain, so an existing head would be lost if this ran
  // while one was set.
  ZB_STATIC_RECORD_CHECK(s.rsFreeHead == 0);
  // The old last block is checked before anything changes.
  THeld last;
  if (s.rsLastBlock != 0) {
    GetDataBlock(aTrans, &aHeader, s.rsLastBlock, true, last);
    if (last.Header().dbhNext != 0) RaiseCorrupt(s.rsLastBlock, "Last data block has a successor");
  } else if (s.rsFirstBlock != 0) {
    throw EzbStaticRecordEngineException(zbErr::CorruptHeader);
  }

  aHeld.Reset();
  aHeld.Block = aHeader.GetNewBlock(aTrans, bseID, aHeld.Release);
  PzbBlock block = aHeld.Block;
  // The number comes from the common block header, which the clearing below leaves untouched.
  const TzbBlockNumber number = aHeld.Number();
  // A reused block must not show its former content.
  std::memset(block + sizeof(TzbBlockCommonHeader), 0, zbUsableBlockSize(*breDataFile->_File()) - sizeof(TzbBlockCommonHeader));
  // From here on the block passes IsDataBlock; without the signature the next GetDataBlock would
  // refuse it.
  std::memcpy(DataHeader(block).dbhCommon.bchSignature, zbBlockSignatures[bkStaticRecordData].data(), 4);
  TzbStaticDataBlockHeader& h = DataHeader(block);
  h.dbhPrev = s.rsLastBlock;
  h.dbhFirstFree = 1;
  // Threads all slots into one free list in rising order. With 4 slots the links read 2, 3, 4 and
  // 0, and the 0 written after the loop marks the end. Starting at dbhFirstFree = 1, new records
  // thus fill the block from the front.
  uint8_t* slot = block + reFirstRecordOffset;
  for (uint32_t i = 1; i < reRecsPerBlock; ++i, slot += reRecordLength) SetU32(slot, i + 1);
  SetU32(slot, 0);

  // The forward link is set only now that the new block is complete. In an empty table there is no
  // last block and the new one becomes the first as well.
  if (last.Block)
    last.Header().dbhNext = number;
  else
    s.rsFirstBlock = number;
  s.rsLastBlock = number;
  s.rsFreeHead = number;
  s.rsFreeSlots += reRecsPerBlock;
}

// The order of the two locals matters: the block is declared last and so released first, before
// the header.
void TzbStaticRecordEngine::AddRecord(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData) {
  THeaderAccess header(*this, aTrans, true);
  THeld held;
  Append(aTrans, *header, held, aRefNr, aRecData);
}

// The block is given back before the header, as AddRecord's scopes do.
struct TzbStaticRecordEngine::TAddRunState : TzbRecordAddRun::TState {
  // Takes the header writable once and keeps it, together with the block last used, for all adds
  // of the run. Both stay held until the run is dropped.
  TAddRunState(const TzbStaticRecordEngine& aEngine, TzbBaseTransaction* aTrans)
      : Engine(&aEngine), Trans(aTrans), Header(aEngine, aTrans, true) {}
  const TzbStaticRecordEngine* Engine;
  TzbBaseTransaction* Trans;
  THeaderAccess Header;
  THeld Held;
};

void TzbStaticRecordEngine::AddRecordInRun(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData,
                                           TzbRecordAddRun& aRun) {
  auto* state = dynamic_cast<TAddRunState*>(aRun.State.get());
  // Kept state fits only the engine and transaction that made it. The cast gives nil for an empty
  // run or for state of another type, and either leads to a fresh start.
  if (!state || state->Engine != this || state->Trans != aTrans) {
    // The old state must let go of its header and block before a new one takes the header again.
    aRun.Drop();
    aRun.State = std::make_unique<TAddRunState>(*this, aTrans);
    state = static_cast<TAddRunState*>(aRun.State.get());
  }
  try {
    Append(aTrans, *state->Header, state->Held, aRefNr, aRecData);
  } catch (...) {
    // After a failed add nothing stays held, and the next call starts with a newly fetched header
    // and block.
    aRun.Drop();
    throw;
  }
}

// Stores a record in the first free slot of the block at the head of the free-slot chain. aHeld
// may come in empty or with the block of the previous add, and goes out holding the block used. In
// a fresh block of 39 slots the first record gets slot 1, dbhFirstFree becomes 2 and the free
// count drops from 39 to 38.
void TzbStaticRecordEngine::Append(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess& aHeader, THeld& aHeld,
                                   int64_t& aRefNr, PzbByteArray aRecData) {
  TzbStaticRecordSection& s = Section(aHeader);
  CheckInvariant(s);
  THeld& held = aHeld;
  // The block from the previous add serves again only while it is still the head. It no longer is
  // once its last slot was taken or once a delete put another block in front.
  if (held.Block && (s.rsFreeHead == 0 || held.Number() != s.rsFreeHead)) held.Reset();
  if (held.Block) {
    // Still the head: the checks GetDataBlock makes of a fetched block.
    const TzbStaticDataBlockHeader& h = held.Header();
    if (h.dbhRecordCount > reRecsPerBlock || h.dbhFirstFree > reRecsPerBlock)
      RaiseCorrupt(held.Number(), "Data block has a bad record count or free slot");
  } else if (s.rsFreeHead == 0) {
    NewDataBlock(aTrans, aHeader, held);
  } else {
    GetDataBlock(aTrans, &aHeader, s.rsFreeHead, true, held);
  }
  PzbBlock block = held.Block;
  TzbStaticDataBlockHeader& h = held.Header();
  const TzbBlockNumber number = held.Number();
  const uint16_t slot = h.dbhFirstFree;
  // All checks come before the first change, so a damaged block raises with its counts and links
  // untouched.
  if (slot == 0 || InUse(block, slot) || h.dbhRecordCount >= reRecsPerBlock)
    RaiseCorrupt(number, "Block on the free-slot chain has no free slot");
  uint8_t* at = block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength};
  // The link must be read before the record is copied in, because it lies in the first 4 bytes of
  // the same slot.
  const uint16_t link = static_cast<uint16_t>(GetU32(at));
  if (link > reRecsPerBlock) RaiseCorrupt(number, "Free slot links outside the block");

  h.dbhFirstFree = link;
  // The last free slot is gone, so the block leaves the chain and its successor becomes the head.
  // The link is cleared because DeleteRecord takes a full block that still has one for damage.
  if (link == 0) {
    s.rsFreeHead = h.dbhNextFree;
    h.dbhNextFree = 0;
  }
  std::memcpy(at, aRecData, breRecordLength);
  SetInUse(block, slot, true);
  ++h.dbhRecordCount;
  ++s.rsRecordCount;
  // Goes together with the change of the head above: when the last free slot of the table is
  // taken, both reach 0 in the same call.
  --s.rsFreeSlots;
  CheckInvariant(s);
  aRefNr = MakeRefNr(number, slot);
}

// Frees the slot and links it into the block's free list; the block itself stays in the data block
// chain even when it holds no more records. The reference is checked before the writable header is
// taken, so a malformed one fails early.
void TzbStaticRecordEngine::DeleteRecord(TzbBaseTransaction* aTrans, int64_t aRefNr) {
  TzbBlockNumber number = 0;
  uint16_t slot = 0;
  SplitRefNr(aTrans, nullptr, aRefNr, number, slot);
  THeaderAccess header(*this, aTrans, true);
  TzbStaticRecordSection& s = Section(*header);
  CheckInvariant(s);
  THeld held;
  GetDataBlock(aTrans, header.get(), number, true, held);
  PzbBlock block = held.Block;
  TzbStaticDataBlockHeader& h = held.Header();
  if (!InUse(block, slot))
    throw EzbStaticRecordEngineException(zbErr::RecordDeleted,
                                         "Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->fiName(), aRefNr});
  if (h.dbhRecordCount == 0) RaiseCorrupt(number, "Data block counts no records");
  if (s.rsRecordCount == 0) throw EzbStaticRecordEngineException(zbErr::CorruptHeader);
  // dbhFirstFree is 0 only while every slot is taken, so this delete is the one that makes the
  // block available again and puts it at the head of the free-slot chain.
  if (h.dbhFirstFree == 0) {
    // A full block is off the free-slot chain; pushing it twice would close a circle.
    if (h.dbhNextFree != 0 || s.rsFreeHead == number) RaiseCorrupt(number, "Full data block is on the free-slot chain");
    h.dbhNextFree = s.rsFreeHead;
    s.rsFreeHead = number;
  }
  // The link overwrites the first 4 bytes of the old record. Freeing slot 7 and then slot 3 of a
  // full block leaves 3 -> 7 -> 0, so the next adds to this block take slot 3 first and then slot
  // 7.
  SetU32(block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength}, h.dbhFirstFree);
  h.dbhFirstFree = slot;
  --h.dbhRecordCount;
  SetInUse(block, slot, false);
  ++s.rsFreeSlots;
  --s.rsRecordCount;
  CheckInvariant(s);
}

// Overwrites the record where it lies. Its reference stays valid and no count changes, so the file
// header is not needed.
void TzbStaticRecordEngine::UpdateRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aNewRecord,
                                         PzbByteArray aOldRecord) {
  THeld held;
  uint16_t slot = 0;
  GetRecordBlock(aTrans, aRefNr, true, held, slot);
  uint8_t* at = held.Block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength};
  // The old content has to be saved before the next line replaces it. A nil aOldRecord means that
  // the caller does not want it.
  if (aOldRecord) std::memcpy(aOldRecord, at, breRecordLength);
  // The new record may be the slot itself, in which case there is nothing to copy, or overlap it,
  // which memmove allows and memcpy would not.
  if (aNewRecord != at) std::memmove(at, aNewRecord, breRecordLength);
}

// Hands each record's own slot to the callback, which changes it in place; that is why the walk
// asks for writable blocks. A result other than 0 ends the walk as an exception with that code,
// and records changed up to then are not restored here.
void TzbStaticRecordEngine::ReplaceAllRecords(TzbBaseTransaction* aTrans, const TzbGetRecordCallback& aCallback) {
  TWalk walk(*this, aTrans, false, true);
  if (!walk.Open(EndBlock(aTrans, false))) return;
  uint32_t scanned = 0;
  do {
    PzbBlock block = walk.Held.Block;
    const uint32_t count = walk.Held.Header().dbhRecordCount;
    uint32_t seen = 0;
    // The loop ends with the last counted record. With 2 records in slots 1 and 4 of a 39-slot
    // block it stops after slot 4.
    for (uint32_t slot = 1; slot <= reRecsPerBlock && seen < count; ++slot) {
      if (++scanned % kDeadlinePeriod == 0) zbCheckDeadline();
      if (!InUse(block, slot)) continue;
      ++seen;
      if (const uint32_t code = aCallback(block + reFirstRecordOffset + (slot - 1) * reRecordLength))
        throw EzbStaticRecordEngineException(code);
    }
  } while (walk.Next());
}

// --- reads ------------------------------------------------------------------

void TzbStaticRecordEngine::ReadRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aRecData) {
  THeld held;
  uint16_t slot = 0;
  GetRecordBlock(aTrans, aRefNr, false, held, slot);
  // With a nil buffer the call still serves as a test: it raises when the reference is invalid or
  // the record is deleted.
  if (aRecData)
    std::memcpy(aRecData, held.Block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength}, breRecordLength);
}

// The total is kept up to date by Append and DeleteRecord, so no block is read.
void TzbStaticRecordEngine::GetRecordCount(TzbBaseTransaction* aTrans, uint32_t& aCount) {
  THeaderAccess header(*this, aTrans, false);
  aCount = Section(*header).rsRecordCount;
}

// Finds the nearest record behind or before aFromRefNr, or the first or last one when that is 0.
// The starting slot need not be in use, so a scan can go on from a record deleted in the meantime.
// aRefNr stays 0 when there is no further record.
void TzbStaticRecordEngine::ScanNeighbour(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                          PzbByteArray aRecData, bool aBackward) {
  aRefNr = 0;
  TzbBlockNumber start = 0;
  int32_t slot = 0;
  if (aFromRefNr != 0) {
    uint16_t from = 0;
    SplitRefNr(aTrans, nullptr, aFromRefNr, start, from);
    // The slot is signed so that stepping back from slot 1 gives 0. The slot loop then does
    // nothing and the walk moves on to the neighbouring block.
    slot = aBackward ? from - 1 : from + 1;
  } else {
    start = EndBlock(aTrans, aBackward);
    slot = aBackward ? reRecsPerBlock : 1;
  }
  TWalk walk(*this, aTrans, aBackward, false);
  if (!walk.Open(start)) return;
  const int32_t step = aBackward ? -1 : 1;
  do {
    PzbBlock block = walk.Held.Block;
    if (walk.Held.Header().dbhRecordCount > 0) {
      for (; slot >= 1 && slot <= reRecsPerBlock; slot += step) {
        if (!InUse(block, static_cast<uint32_t>(slot))) continue;
        aRefNr = MakeRefNr(walk.Held.Number(), static_cast<uint32_t>(slot));
        if (aRecData)
          std::memcpy(aRecData, block + reFirstRecordOffset + (slot - 1) * reRecordLength, breRecordLength);
        return;
      }
    }
    // Only the first block is entered in the middle; each later one is searched from its near end.
    slot = aBackward ? reRecsPerBlock : 1;
  } while (walk.Next());
}

void TzbStaticRecordEngine::ReadNextRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                           PzbByteArray aRecData) {
  ScanNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TzbStaticRecordEngine::ReadPrevRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                           PzbByteArray aRecData) {
  ScanNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

// Calls the iterator for each matching record in chain order. When the iterator stops the scan,
// aRefNr names the record it stopped at; when the scan runs to the end it is 0.
void TzbStaticRecordEngine::DoIterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                      TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter,
                                      bool aBackward) {
  if (!FilterActive(aFilter)) aFilter = nullptr;
  aRefNr = 0;
  TWalk walk(*this, aTrans, aBackward, false);
  if (!walk.Open(EndBlock(aTrans, aBackward))) return;
  // Declared after the walk and therefore destroyed first, so the caller's pointer is cleared
  // before its block is released.
  THandOver handOver(aData, breRecordLength);
  const int32_t first = aBackward ? reRecsPerBlock : 1;
  const int32_t step = aBackward ? -1 : 1;
  uint32_t scanned = 0;
  do {
    PzbBlock block = walk.Held.Block;
    // The count is taken before the first iterator call and bounds this block's loop, so later
    // slots need not be read once all records have been seen.
    const uint32_t count = walk.Held.Header().dbhRecordCount;
    const TzbBlockNumber number = walk.Held.Number();
    uint32_t seen = 0;
    for (int32_t slot = first; seen < count && slot >= 1 && slot <= reRecsPerBlock; slot += step) {
      if (++scanned % kDeadlinePeriod == 0) zbCheckDeadline();
      if (!InUse(block, static_cast<uint32_t>(slot))) continue;
      ++seen;
      aRefNr = MakeRefNr(number, static_cast<uint32_t>(slot));
      PzbByteArray record = block + reFirstRecordOffset + (slot - 1) * reRecordLength;
      if (aFilter && !aFilter->MatchesBuffer(record)) continue;
      if (aIterator(aCookie, aRefNr, handOver.Give(record)) == rirStop) return;
    }
  } while (walk.Next());
  // aRefNr was set even for records the filter turned down, so it has to be cleared when the end
  // is reached.
  aRefNr = 0;
}

void TzbStaticRecordEngine::Iterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                    TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, false);
}

void TzbStaticRecordEngine::IterateBackward(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                            TzbRecordIterator aIterator, void* aCookie,
                                            TzbBaseFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, true);
}

// Gives the position of a record, counted from 1, among those that pass the filter. The result is
// 0 when found and NoCurrentRecord when the record is deleted or filtered out. AtEndOfTable means
// that no block of the chain has the wanted number, and aRecNo then holds the count of all passing
// records.
uint32_t TzbStaticRecordEngine::DoRecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                                           uint32_t& aRecNo, bool aBackward) {
  if (!FilterActive(aFilter)) aFilter = nullptr;
  aRecNo = 0;
  const TzbBlockNumber target = static_cast<TzbBlockNumber>(static_cast<uint64_t>(aRefNr) >> 32);
  const uint32_t targetSlot = static_cast<uint32_t>(aRefNr);
  TWalk walk(*this, aTrans, aBackward, false);
  if (!walk.Open(EndBlock(aTrans, aBackward))) return zbErr::AtEndOfTable;
  const int32_t first = aBackward ? reRecsPerBlock : 1;
  const int32_t step = aBackward ? -1 : 1;
  uint32_t scanned = 0;
  do {
    PzbBlock block = walk.Held.Block;
    const uint32_t count = walk.Held.Header().dbhRecordCount;
    const TzbBlockNumber number = walk.Held.Number();
    // Without a filter a foreign block adds its record count and no slot is read. If two blocks
    // with 39 and 10 records come before the target and it is the 4th record in its own, the
    // answer is 53. The continue still goes through walk.Next.
    if (number != target && (count == 0 || !aFilter)) {
      aRecNo += count;
      continue;
    }
    uint32_t seen = 0;
    for (int32_t slot = first; seen < count && slot >= 1 && slot <= reRecsPerBlock; slot += step) {
      if (++scanned % kDeadlinePeriod == 0) zbCheckDeadline();
      if (!InUse(block, static_cast<uint32_t>(slot))) continue;
      ++seen;
      const bool passes = !aFilter || aFilter->MatchesBuffer(block + reFirstRecordOffset + (slot - 1) * reRecordLength);
      if (passes) ++aRecNo;
      // The position has already been counted when the slot matches. A record that the filter
      // turns down has no position of its own, hence the error code.
      if (number == target && static_cast<uint32_t>(slot) == targetSlot) return passes ? 0 : zbErr::NoCurrentRecord;
    }
    // The right block was searched without a match, so the slot is not in use and the remaining
    // blocks need no visit.
    if (number == target) return zbErr::NoCurrentRecord;
  } while (walk.Next());
  return zbErr::AtEndOfTable;
}

uint32_t TzbStaticRecordEngine::RecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                                         uint32_t& aRecNo, bool aFlipOrder) {
  return DoRecNoGet(aTrans, aRefNr, aFilter, aRecNo, aFlipOrder);
}

// The reverse of DoRecNoGet: finds the reference of the record at position aRecNo, counted from 1
// in the chosen direction. A position past the last passing record gives AtEndOfTable and leaves
// aRefNr at 0.
uint32_t TzbStaticRecordEngine::DoRecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                                           TzbBaseFilterEngine* aFilter, bool aBackward) {
  if (!FilterActive(aFilter)) aFilter = nullptr;
  aRefNr = 0;
  // Must be caught here, since the countdown below would wrap from 0 to the largest value.
  if (aRecNo == 0) return zbErr::AtEndOfTable;
  TWalk walk(*this, aTrans, aBackward, false);
  if (!walk.Open(EndBlock(aTrans, aBackward))) return zbErr::AtEndOfTable;
  const int32_t first = aBackward ? reRecsPerBlock : 1;
  const int32_t step = aBackward ? -1 : 1;
  uint32_t scanned = 0;
  do {
    PzbBlock block = walk.Held.Block;
    const uint32_t count = walk.Held.Header().dbhRecordCount;
    if (count == 0) continue;
    // Skips whole blocks by their count. Position 53 with counts 39 and 10 becomes 14 and then 4,
    // so the 4th record of the third block is the one. A count equal to aRecNo is not skipped,
    // because the wanted record is then the last in this block.
    if (!aFilter && count < aRecNo) {
      aRecNo -= count;
      continue;
    }
    uint32_t seen = 0;
    for (int32_t slot = first; seen < count && slot >= 1 && slot <= reRecsPerBlock; slot += step) {
      if (++scanned % kDeadlinePeriod == 0) zbCheckDeadline();
      if (!InUse(block, static_cast<uint32_t>(slot))) continue;
      ++seen;
      if (aFilter && !aFilter->MatchesBuffer(block + reFirstRecordOffset + (slot - 1) * reRecordLength)) continue;
      if (--aRecNo == 0) {
        aRefNr = MakeRefNr(walk.Held.Number(), static_cast<uint32_t>(slot));
        return 0;
      }
    }
  } while (walk.Next());
  return zbErr::AtEndOfTable;
}

uint32_t TzbStaticRecordEngine::RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                                         TzbBaseFilterEngine* aFilter, bool aFlipOrder) {
  return DoRecNoSet(aTrans, aRecNo, aRefNr, aFilter, aFlipOrder);
}

// Files with the bkHeader1x signature report 0; all others report the identifier this engine also
// passes to GetBlock.
int32_t TzbStaticRecordEngine::GetRecoverID() { return reFileIsV1 ? 0 : bseID; }

// Works on one block handed in by the caller, without header, chain or transaction, so records can
// be read even when those are damaged. A block that is not a data block yields nothing and lets
// the caller continue. The iterator gets 0 as the reference number.
TzbRecordIteratorResult TzbStaticRecordEngine::RecoverIterate(PzbBlock aBlock, TzbBlockNumber aBlockNumber,
                                                              PPzbByteArray aData, TzbRecordIterator aIterator,
                                                              void* aCookie) {
  TzbRecordIteratorResult result = rirContinue;
  if (!aBlock || !IsDataBlock(aBlock, aBlockNumber)) return result;
  // A count that is too large is cut to the number of slots here, where GetDataBlock would raise,
  // so the records in use are still handed over.
  const uint32_t count = std::min<uint32_t>(DataHeader(aBlock).dbhRecordCount, reRecsPerBlock);
  THandOver handOver(aData, breRecordLength);
  uint32_t seen = 0;
  for (uint32_t slot = 1; slot <= reRecsPerBlock && seen < count; ++slot) {
    if (slot % kDeadlinePeriod == 0) zbCheckDeadline();
    if (!InUse(aBlock, slot)) continue;
    ++seen;
    result = aIterator(aCookie, 0, handOver.Give(aBlock + reFirstRecordOffset + (slot - 1) * reRecordLength));
    if (result == rirStop) break;
  }
  return result;
}

TzbRecordIteratorResult TzbStaticRecordEngine::ReadRecordForIterate(TzbBaseTransaction* aTrans, int64_t aRefNr,
                                                                    PPzbByteArray aData, TzbRecordIterator aIterator,
                                                                    void* aCookie, TzbBaseFilterEngine* aFilter) {
  // Unlike the iterations, this method does not sort out an inactive filter; the caller must pass
  // an active one or nil.
  ZB_STATIC_RECORD_CHECK(!aFilter || aFilter->GetActive());
  THeld held;
  uint16_t slot = 0;
  GetRecordBlock(aTrans, aRefNr, false, held, slot);
  return HandRecord(held.Block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength}, aRefNr, aData,
                    aIterator, aCookie, aFilter);
}

TzbRecordIteratorResult TzbStaticRecordEngine::HandRecord(PzbByteArray aRecord, int64_t aRefNr, PPzbByteArray aData,
                                                          TzbRecordIterator aIterator, void* aCookie,
                                                          TzbBaseFilterEngine* aFilter) {
  // A record that the filter turns down is skipped without calling the iterator, and the caller is
  // told to go on.
  if (aFilter && !aFilter->MatchesBuffer(aRecord)) return rirContinue;
  // With aData given, the iterator finds the slot's address there too. The content of a buffer is
  // never filled here, which differs from THandOver.
  if (!aData) return aIterator(aCookie, aRefNr, aRecord);
  // The block may be released on return: the pointer is good during the call only.
  *aData = aRecord;
  const TzbRecordIteratorResult result = aIterator(aCookie, aRefNr, aRecord);
  *aData = nullptr;
  return result;
}

// Tells whether a block read at sequence aSeq may be used again for this reader. When in doubt it
// answers false, which costs only a new fetch.
bool TzbStaticRecordEngine::StillCurrent(TzbBaseTransaction* aTrans, uint64_t aSeq) const noexcept {
  TzbBaseFile& file = *breDataFile->_File();
  // A temporary file takes changes without a transaction: no commit
  // sequence tells them.
  if (file.IsTemporary()) return false;
  // The file's writer reads versions of its own, made by its changes.
  TzbBaseTransaction* writer = std::atomic_ref(file.fiTrans).load(std::memory_order_relaxed);
  // The test for a writer comes first because a reader without a transaction has a nil aTrans, and
  // nil on both sides must not count as a match.
  if (writer && writer == aTrans) return false;
  return file.CommitSeqUnchanged(aSeq);
}

// Works like ReadRecordForIterate but keeps the block in aRun, so a series of references into the
// same block fetches it once. The kept block is used again only for the same block number and
// while StillCurrent holds; otherwise it is dropped and fetched anew.
TzbRecordIteratorResult TzbStaticRecordEngine::ReadRecordInRun(TzbBaseTransaction* aTrans, int64_t aRefNr,
                                                               PPzbByteArray aData, TzbRecordIterator aIterator,
                                                               void* aCookie, TzbBaseFilterEngine* aFilter,
                                                               TzbRecordReadRun& aRun) {
  ZB_STATIC_RECORD_CHECK(!aFilter || aFilter->GetActive());
  const uint64_t ref = static_cast<uint64_t>(aRefNr);
  const auto number = static_cast<TzbBlockNumber>(ref >> 32);
  const uint32_t slot = static_cast<uint32_t>(ref);
  if (!aRun.Block || aRun.Number != number || !StillCurrent(aTrans, aRun.CommitSeq)) {
    // The old block is released before the next one is fetched, so a run holds at most one block
    // at any time.
    aRun.Drop();
    // Taken before the fetch: a commit meanwhile shows at the next read.
    const uint64_t seq = breDataFile->_File()->CommitSeqBegin();
    THeld held;
    uint16_t checked = 0;
    GetRecordBlock(aTrans, aRefNr, false, held, checked);
    // The block must not be kept when the sequence cannot vouch for it, as with temporary files,
    // the file's own writer or a commit during the fetch. The record is then served from the local
    // hold, which ends on return.
    if (!StillCurrent(aTrans, seq))
      return HandRecord(held.Block + reFirstRecordOffset + (checked - 1) * uint32_t{reRecordLength}, aRefNr, aData,
                        aIterator, aCookie, aFilter);
    // The run takes over the block together with the release method and the sequence number it was
    // read at.
    aRun.Block = held.Block;
    aRun.ReleaseCode = held.Release.Code;
    aRun.ReleaseData = held.Release.Data;
    aRun.Number = number;
    aRun.CommitSeq = seq;
    // Ends the local ownership; otherwise the scope end would release a block that the run still
    // uses.
    held.Block = nullptr;
  } else if (slot == 0 || slot > reRecsPerBlock) {
    // On the reused block the checks of GetRecordBlock are bypassed, so the slot range and the
    // in-use bit are tested here with the same errors. The block number was checked when the block
    // was fetched.
    throw EzbStaticRecordEngineException(zbErr::InvalidRecordReference,
                                         "Number is not a valid ZorbeDB record reference number [%s, ref %d]",
                                         {breDataFile->fiName(), aRefNr});
  } else if (!InUse(aRun.Block, slot)) {
    throw EzbStaticRecordEngineException(zbErr::RecordDeleted,
                                         "Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->fiName(), aRefNr});
  }
  // The block stays held by the run after this call, while HandRecord still clears the caller's
  // pointer, so iterators see the same rules with and without a run.
  return HandRecord(aRun.Block + reFirstRecordOffset + (slot - 1) * uint32_t{reRecordLength}, aRefNr, aData,
                    aIterator, aCookie, aFilter);
}

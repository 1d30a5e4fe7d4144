#include "storage/zbseHeaderAccess.h"

#include <atomic>
#include <algorithm>
#include <cstring>

#include "platform/zbFormat.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrStoredWords.h"

#define ZB_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseHeaderAccess", __LINE__))

namespace {

// The header's own fields, the section directory start and the fixed
// "ZB!1" sections (the last one at 1536, up to 255 bytes) must fit in the
// usable part of block 0.
constexpr uint32_t kMinUsableBlockSize = 1536 + 256;

// A release refills the array to this many entries; a spill leaves this many.
constexpr uint32_t kRefillTarget = 15;
constexpr uint32_t kSpillKeep = 5;

const char* const kFixedSections[] = {"Encryption", "Stream", "AutoInc", "Record", "Blob", "Indices"};

const TzbBlockSignature& Sig(TzbBlockKind aKind) noexcept { return zbBlockSignatures[aKind]; }

bool HasSignature(const uint8_t* aBlock, TzbBlockKind aKind) noexcept {
  return std::memcmp(aBlock, Sig(aKind).data(), 4) == 0;
}

void SetSignature(PzbBlock aBlock, TzbBlockKind aKind) noexcept { std::memcpy(aBlock, Sig(aKind).data(), 4); }

std::string SignatureText(const uint8_t* aBlock) { return std::string(reinterpret_cast<const char*>(aBlock), 4); }

TzbBlockCommonHeader* Common(PzbBlock aBlock) noexcept { return reinterpret_cast<TzbBlockCommonHeader*>(aBlock); }

bool SameText(const uint8_t* aName, size_t aLength, const std::string& aOther) noexcept {
  if (aLength != aOther.size()) return false;
  for (size_t i = 0; i < aLength; ++i) {
    unsigned char a = aName[i], b = static_cast<unsigned char>(aOther[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

void SetShortString(uint8_t (&aField)[32], const std::string& aValue) noexcept {
  const size_t n = std::min<size_t>(aValue.size(), 31);
  std::memset(aField, 0, sizeof aField);
  aField[0] = static_cast<uint8_t>(n);
  std::memcpy(aField + 1, aValue.data(), n);
}

template <class E>
std::string GetShortString(const uint8_t (&aField)[32]) {
  if (aField[0] > 31) throw E(zbErr::CorruptHeader);
  return std::string(reinterpret_cast<const char*>(aField + 1), aField[0]);
}

template <class E>
void CheckDirty(const TzbBaseFileHeaderAccess& aAccess) {
  if (!aAccess.IsDirty()) throw E(zbErr::WriteFailure);
}

// A block that may be handed out or linked: not the header, inside the file.
template <class E>
void CheckBlockNumber(const TzbCommonFileHeader& aHeader, uint32_t aBlockNumber) {
  if (aBlockNumber == 0 || aBlockNumber >= aHeader.fhUsedBlocks) throw E(zbErr::BlockNumberOutOfRange);
}

// Appends block fhUsedBlocks; the header changes only once the block exists.
template <class E>
PzbBlock AppendBlock(TzbBaseTransaction* aTrans, TzbBaseFile* aFile, TzbCommonFileHeader& aHeader,
                     TzbReleaseMethod& aReleaseMethod) {
  const TzbBlockNumber n = aHeader.fhUsedBlocks;
  // A new file has no limit from its file layer yet; the number that marks
  // "no block" is never handed out.
  const uint32_t limit = aFile->fiMaxBlocks != 0 ? std::min(aFile->fiMaxBlocks, zbNoBlock) : zbNoBlock;
  if (n >= limit) throw E(zbErr::TableFull);
  PzbBlock block = aFile->fiBufMgr->AddBlock(aFile, aTrans, n, aReleaseMethod);
  aHeader.fhUsedBlocks = n + 1;
  std::atomic_ref(aFile->fiTransUsedBlocks).store(n + 1, std::memory_order_relaxed);
  return block;
}

// Gives a held block back on every path unless it is kept.
struct THeldBlock {
  PzbBlock Block = nullptr;
  TzbReleaseMethod Release;
  THeldBlock() = default;
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  ~THeldBlock() {
    if (Block) Release(Block);
  }
  PzbBlock Keep(TzbReleaseMethod& aReleaseMethod) noexcept {
    aReleaseMethod = Release;
    PzbBlock b = Block;
    Block = nullptr;
    return b;
  }
};

Tzb2xFileHeader* Header2x(PzbBlock aBlock) noexcept { return reinterpret_cast<Tzb2xFileHeader*>(aBlock); }
TzbFreeBlockMapHeader* MapHeader(PzbBlock aBlock) noexcept {
  return reinterpret_cast<TzbFreeBlockMapHeader*>(aBlock);
}
uint8_t* MapEntry(PzbBlock aBlock, uint32_t aIndex) noexcept {
  return aBlock + sizeof(TzbFreeBlockMapHeader) + size_t{aIndex} * 4;
}

uint32_t MapCapacity(uint32_t aUsable) noexcept { return (aUsable - sizeof(TzbFreeBlockMapHeader)) / 4; }

// A free block map read from the file must be one, and its count must fit.
void CheckMap(PzbBlock aMap, uint32_t aUsable) {
  const TzbFreeBlockMapHeader* m = MapHeader(aMap);
  if (!HasSignature(aMap, bkFreeBlockMap) || m->fbmCapacity > MapCapacity(aUsable) || m->fbmCount > m->fbmCapacity)
    throw Ezb2xFileHeaderAccessException(zbErr::CorruptFile);
}

// The top of a v2 section area, checked to leave room for the directory.
uint16_t SectionTop(PzbBlock aHeader, uint32_t aUsable) {
  const uint16_t top = Header2x(aHeader)->fhSectionTop;
  if (top <= zbSectionDirectoryOffset || top >= aUsable) throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
  return top;
}

// One step of the section directory walk at aPos: the entry's name length
// and section offset, checked to lie between the directory and aTop.
struct TSectionEntry {
  uint8_t Length;
  uint16_t Offset;
};
TSectionEntry ReadSectionEntry(PzbBlock aHeader, uint32_t aPos, uint32_t aTop) {
  const uint8_t length = aHeader[aPos];
  const uint32_t end = aPos + 1 + length + 2;  // first byte after the entry
  if (end >= aTop) throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
  const uint16_t offset = GetU16(aHeader + aPos + 1 + length);
  if (offset <= end || offset > aTop) throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
  return {length, offset};
}

}  // namespace

const int zbseHeaderAccessUnit = 0;

uint32_t zbUsableBlockSize(const TzbBaseFile& aFile) {
  const auto* factory = dynamic_cast<const TzbCommonFileHeaderAccessFactory*>(aFile.HeaderAccessFactory());
  ZB_CHECK(factory != nullptr);
  return factory->UsableBlockSize();
}

// --- TzbCommonFileHeaderAccess ----------------------------------------------

TzbCommonFileHeader* TzbCommonFileHeaderAccess::MainFileHeader() const noexcept {
  return reinterpret_cast<TzbCommonFileHeader*>(bfhaMainHeader ? bfhaMainHeader->Header : Header);
}

uint32_t TzbCommonFileHeaderAccess::UsedBlocks() { return MainFileHeader()->fhUsedBlocks; }

uint32_t TzbCommonFileHeaderAccess::AvailableBlocks() { return MainFileHeader()->fhFreeCount; }

// --- Tzb1xFileHeaderAccess --------------------------------------------------

TzbBaseFileHeaderAccess* Tzb1xFileHeaderAccess::NewSameClass() const { return zbNew<Tzb1xFileHeaderAccess>(); }

PzbBlock Tzb1xFileHeaderAccess::GetNewBlock(TzbBaseTransaction* aTrans, int32_t, TzbReleaseMethod& aReleaseMethod) {
  using E = Ezb1xFileHeaderAccessException;
  CheckDirty<E>(*this);
  TzbCommonFileHeader& h = *MainFileHeader();
  THeldBlock held;
  TzbBlockNumber n;
  if (h.fhFreeCount > 0) {
    n = h.fhFreeHead;
    CheckBlockNumber<E>(h, n);
    held.Block = bfhaBlockAccess->GetBlock(aTrans, n, zbFreeBlockMapOwnerID, true, held.Release);
    // Handing out a live block would overwrite its data.
    if (!HasSignature(held.Block, bkFreed)) throw E(zbErr::CorruptFile);
    h.fhFreeHead = GetU32(held.Block + 16);
    --h.fhFreeCount;
  } else {
    held.Block = AppendBlock<E>(aTrans, bfhaHeaderFile, h, held.Release);
    n = h.fhUsedBlocks - 1;
  }
  Common(held.Block)->bchThisBlock = n;
  return held.Keep(aReleaseMethod);
}

void Tzb1xFileHeaderAccess::DeleteBlock(TzbBaseTransaction*, PzbBlock aBlock) {
  using E = Ezb1xFileHeaderAccessException;
  CheckDirty<E>(*this);
  TzbCommonFileHeader& h = *MainFileHeader();
  const TzbBlockNumber n = Common(aBlock)->bchThisBlock;
  CheckBlockNumber<E>(h, n);
  SetSignature(aBlock, bkFreed);
  SetU32(aBlock + 16, h.fhFreeHead);
  h.fhFreeHead = n;
  ++h.fhFreeCount;
}

uint16_t Tzb1xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint8_t, bool aCreate, bool) {
  using E = Ezb1xFileHeaderAccessException;
  if (aCreate) CheckDirty<E>(*this);
  for (int i = 0; i < 6; ++i)
    if (SameText(reinterpret_cast<const uint8_t*>(kFixedSections[i]), std::strlen(kFixedSections[i]), aName))
      return static_cast<uint16_t>(256 * (i + 1));
  throw E(zbErr::NotSupported, "Custom HeaderSections are not supported in a v1 header");
}

// --- Tzb2xFileHeaderAccess --------------------------------------------------

TzbBaseFileHeaderAccess* Tzb2xFileHeaderAccess::NewSameClass() const { return zbNew<Tzb2xFileHeaderAccess>(); }

PzbBlock Tzb2xFileHeaderAccess::GetNewBlock(TzbBaseTransaction* aTrans, int32_t aID,
                                            TzbReleaseMethod& aReleaseMethod) {
  using E = Ezb2xFileHeaderAccessException;
  if (bfhaMainHeader) return bfhaMainHeader->GetNewBlock(aTrans, aID, aReleaseMethod);
  CheckDirty<E>(*this);
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  Tzb2xFileHeader& h = *Header2x(Header);
  THeldBlock held;
  if (h.fhFreeCount == 0) held.Block = Refill(aTrans, held.Release);
  if (!held.Block) {
    TzbBlockNumber n;
    if (h.fhFreeCount > 0) {
      n = h.fhFreeBlocks[h.fhFreeCount - 1];
      CheckBlockNumber<E>(h, n);
      // A freed block is not read back: its content no longer counts.
      held.Block = bfhaHeaderFile->fiBufMgr->AddBlock(bfhaHeaderFile, aTrans, n, held.Release);
      --h.fhFreeCount;
    } else {
      held.Block = AppendBlock<E>(aTrans, bfhaHeaderFile, h, held.Release);
      n = h.fhUsedBlocks - 1;
    }
    Common(held.Block)->bchThisBlock = n;
  }
  SetU32(held.Block + usable, static_cast<uint32_t>(aID));
  return held.Keep(aReleaseMethod);
}

PzbBlock Tzb2xFileHeaderAccess::Refill(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod) {
  using E = Ezb2xFileHeaderAccessException;
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  Tzb2xFileHeader& h = *Header2x(Header);
  while (h.fhFreeCount < kRefillTarget && h.fhFreeHead != zbNoBlock) {
    CheckBlockNumber<E>(h, h.fhFreeHead);
    THeldBlock map;
    map.Block = bfhaBlockAccess->GetBlock(aTrans, h.fhFreeHead, zbFreeBlockMapOwnerID, true, map.Release);
    CheckMap(map.Block, usable);
    TzbFreeBlockMapHeader& m = *MapHeader(map.Block);
    const uint32_t k = std::min(kRefillTarget - h.fhFreeCount, m.fbmCount);
    const uint32_t from = m.fbmCount - k;
    for (uint32_t i = 0; i < k; ++i) CheckBlockNumber<E>(h, GetU32(MapEntry(map.Block, from + i)));
    std::memcpy(&h.fhFreeBlocks[h.fhFreeCount], MapEntry(map.Block, from), size_t{k} * 4);
    m.fbmCount -= k;
    h.fhFreeCount += k;
    if (m.fbmCount == 0) {
      h.fhFreeHead = m.fbmNext;
      return map.Keep(aReleaseMethod);
    }
  }
  return nullptr;
}

void Tzb2xFileHeaderAccess::DeleteBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock) {
  using E = Ezb2xFileHeaderAccessException;
  if (bfhaMainHeader) return bfhaMainHeader->DeleteBlock(aTrans, aBlock);
  CheckDirty<E>(*this);
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  Tzb2xFileHeader& h = *Header2x(Header);
  const TzbBlockNumber n = Common(aBlock)->bchThisBlock;
  CheckBlockNumber<E>(h, n);
  SetU32(aBlock + usable, zbFreeBlockOwnerID);
  if (h.fhFreeCount >= zbFreeBlockSlots && Spill(aTrans, aBlock)) return;
  SetSignature(aBlock, bkFreed);
  h.fhFreeBlocks[h.fhFreeCount] = n;
  bfhaHeaderFile->fiBufMgr->DiscardBlock(bfhaHeaderFile, n, aTrans);
  ++h.fhFreeCount;
}

bool Tzb2xFileHeaderAccess::Spill(TzbBaseTransaction* aTrans, PzbBlock aBlock) {
  using E = Ezb2xFileHeaderAccessException;
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  Tzb2xFileHeader& h = *Header2x(Header);
  bool firstPass = true;
  bool usedBlock = false;
  while (h.fhFreeCount > kSpillKeep) {
    THeldBlock read;
    PzbBlock map;
    if (!firstPass || h.fhFreeHead == zbNoBlock) {
      ZB_CHECK(!usedBlock);
      map = aBlock;
      SetSignature(map, bkFreeBlockMap);
      TzbFreeBlockMapHeader& m = *MapHeader(map);
      m.fbmNext = h.fhFreeHead;
      h.fhFreeHead = m.fbmCommon.bchThisBlock;
      m.fbmCapacity = MapCapacity(usable);
      m.fbmCount = 0;
      usedBlock = true;
    } else {
      CheckBlockNumber<E>(h, h.fhFreeHead);
      read.Block = bfhaBlockAccess->GetBlock(aTrans, h.fhFreeHead, zbFreeBlockMapOwnerID, true, read.Release);
      CheckMap(read.Block, usable);
      map = read.Block;
    }
    firstPass = false;
    SetU32(map + usable, static_cast<uint32_t>(zbFreeBlockMapOwnerID));
    TzbFreeBlockMapHeader& m = *MapHeader(map);
    const uint32_t k = std::min(h.fhFreeCount - kSpillKeep, m.fbmCapacity - m.fbmCount);
    std::memcpy(MapEntry(map, m.fbmCount), &h.fhFreeBlocks[h.fhFreeCount - k], size_t{k} * 4);
    m.fbmCount += k;
    h.fhFreeCount -= k;
  }
  return usedBlock;
}

uint16_t Tzb2xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint8_t aSize, bool aCreate,
                                                      bool aOverwrite) {
  using E = Ezb2xFileHeaderAccessException;
  if (!aCreate) return FindHeaderSection(aName, aSize);
  CheckDirty<E>(*this);
  const std::string name = aName.substr(0, 255);
  uint32_t top = SectionTop(Header, zbUsableBlockSize(*bfhaHeaderFile));
  uint32_t p = zbSectionDirectoryOffset;
  while (Header[p] != 0) {
    const TSectionEntry entry = ReadSectionEntry(Header, p, top);
    if (SameText(Header + p + 1, entry.Length, name)) {
      if (aOverwrite) return FindHeaderSection(name, aSize);
      throw E(zbErr::NameNotUnique);
    }
    top = entry.Offset;
    p += 1 + entry.Length + 2;
  }
  if (top - p < name.size() + aSize + 4) throw E(zbErr::NoMemory, "File header is full");
  const auto offset = static_cast<uint16_t>(top - aSize);
  Header[p] = static_cast<uint8_t>(name.size());
  std::memcpy(Header + p + 1, name.data(), name.size());
  SetU16(Header + p + 1 + name.size(), offset);
  Header[p + 1 + name.size() + 2] = 0;
  return offset;
}

uint16_t Tzb2xFileHeaderAccess::FindHeaderSection(const std::string& aName, uint8_t aSize) {
  const uint16_t offset = LocateHeaderSection(aName, aSize);
  if (offset == 0) throw Ezb2xFileHeaderAccessException(zbErr::ObjectNotFound);
  return offset;
}

uint16_t Tzb2xFileHeaderAccess::LocateHeaderSection(const std::string& aName, uint8_t aSize) {
  using E = Ezb2xFileHeaderAccessException;
  const std::string name = aName.substr(0, 255);
  uint32_t top = SectionTop(Header, zbUsableBlockSize(*bfhaHeaderFile));
  uint32_t p = zbSectionDirectoryOffset;
  while (Header[p] != 0) {
    const TSectionEntry entry = ReadSectionEntry(Header, p, top);
    if (SameText(Header + p + 1, entry.Length, name)) {
      if (top - entry.Offset != aSize) throw E(zbErr::CorruptHeader);
      return entry.Offset;
    }
    top = entry.Offset;
    p += 1 + entry.Length + 2;
  }
  return 0;
}

void Tzb2xFileHeaderAccess::ChangePassword(const std::string& aNewPassword) {
  TzbBaseFile& file = *bfhaHeaderFile;
  if (!file.fiEncryptionEngine)
    throw Ezb2xFileHeaderAccessException(zbErr::NotSupported,
                                         "ChangePassword is only supported for tables with an encryption engine");
  // Only the engine area of block 0 changes; the blocks keep their data key.
  file.fiEncryptionEngine->ChangePassword(file.HeaderAccessFactory()->GetEncryptionEngineHeader(Header), aNewPassword);
}

// --- child headers of nested tables ------------------------------------------

namespace {

constexpr const char* kSubHeaders = "SubHeaders";

TzbSubHeadersSection* SubHeaders(PzbBlock aHeader, uint16_t aSection) noexcept {
  return reinterpret_cast<TzbSubHeadersSection*>(aHeader + aSection);
}
TzbChildHeaderOverflowHeader* Overflow(PzbBlock aBlock) noexcept {
  return reinterpret_cast<TzbChildHeaderOverflowHeader*>(aBlock);
}
TzbChildHeaderEntry* OverflowEntries(PzbBlock aBlock) noexcept {
  return reinterpret_cast<TzbChildHeaderEntry*>(aBlock + sizeof(TzbChildHeaderOverflowHeader));
}
uint32_t OverflowCapacity(uint32_t aUsable) noexcept {
  return (aUsable - sizeof(TzbChildHeaderOverflowHeader)) / sizeof(TzbChildHeaderEntry);
}

// Bisection over ids in ascending order; when absent, aPos is where aID belongs.
bool Bisect(const TzbChildHeaderEntry* aEntries, uint32_t aCount, int32_t aID, uint32_t& aPos) noexcept {
  int64_t low = 0, high = int64_t{aCount} - 1;
  while (low <= high) {
    const int64_t mid = (low + high) / 2;
    const int32_t id = aEntries[mid].cheID;
    if (aID < id) {
      high = mid - 1;
    } else if (aID == id) {
      aPos = static_cast<uint32_t>(mid);
      return true;
    } else {
      low = mid + 1;
    }
  }
  aPos = static_cast<uint32_t>(low);
  return false;
}

// Puts aPending at its sorted place; a full array first gives up its last
// entry, which comes back in aPending. False when nothing is left pending.
bool InsertEntry(TzbChildHeaderEntry* aEntries, uint32_t aCapacity, uint32_t& aCount, TzbChildHeaderEntry& aPending) {
  bool evicted = false;
  TzbChildHeaderEntry last{};
  if (aCount == aCapacity) {
    last = aEntries[--aCount];
    evicted = true;
  }
  uint32_t pos;
  ZB_CHECK(!Bisect(aEntries, aCount, aPending.cheID, pos));
  std::memmove(&aEntries[pos + 1], &aEntries[pos], size_t{aCount - pos} * sizeof(TzbChildHeaderEntry));
  aEntries[pos] = aPending;
  ++aCount;
  if (evicted) aPending = last;
  return evicted;
}

// Bisection and insertion rely on strictly rising ids.
bool Ascending(const TzbChildHeaderEntry* aEntries, uint32_t aCount) noexcept {
  for (uint32_t i = 1; i < aCount; ++i)
    if (aEntries[i - 1].cheID >= aEntries[i].cheID) return false;
  return true;
}

// A directory read from block 0: a count that fits, ids in order, and an
// overflow chain only behind a full section.
void CheckSubHeaders(const TzbSubHeadersSection& aSection) {
  if (aSection.shCount > zbSubHeadersSlots || !Ascending(aSection.shEntries, aSection.shCount) ||
      (aSection.shOverflow != 0 && aSection.shCount < zbSubHeadersSlots))
    throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
}

}  // namespace

void Tzb2xFileHeaderAccess::LoadHeaderBlock(TzbBaseTransaction* aTrans) {
  const int32_t id = bfhaBlockAccess->ID();
  if (id == 0 || !bfhaMainHeader) return TzbCommonFileHeaderAccess::LoadHeaderBlock(aTrans);
  // Writing a nested table's header allocates through block 0, so block 0
  // must be writable too, also when this object became dirty later.
  if (bfhaIsDirty) bfhaMainHeader->MarkDirty(aTrans);
  TzbBlockNumber n = bfhaBlockAccess->HeaderBlock();
  if (n == 0) {
    auto* main = dynamic_cast<Tzb2xFileHeaderAccess*>(bfhaMainHeader);
    ZB_CHECK(main != nullptr);
    n = main->GetHeaderBlockForID(aTrans, id);
    // The block access outlives the transaction: keep only a number that a
    // rollback cannot take back, one this transaction did not write.
    if (!aTrans || std::atomic_ref(bfhaHeaderFile->fiTrans).load(std::memory_order_relaxed) != aTrans)
      bfhaBlockAccess->SetHeaderBlock(n);
  }
  Header = bfhaBlockAccess->GetBlock(aTrans, n, id, bfhaIsDirty, bfhaRelease);
  if (!HasSignature(Header, bkHeader2x)) throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
}

TzbBlockNumber Tzb2xFileHeaderAccess::GetHeaderBlockForID(TzbBaseTransaction* aTrans, int32_t aID) {
  using E = Ezb2xFileHeaderAccessException;
  ZB_CHECK(bfhaMainHeader == nullptr);
  // Owner ids above the nested tables' are reserved for the format's own blocks.
  ZB_CHECK(aID > 0 && aID < zbChildHeaderOverflowOwnerID);
  TzbBlockNumber n;
  // Most calls find the entry: only a new one makes block 0 part of the transaction.
  if (!IsDirty() || !aTrans) {
    const uint16_t section = LocateHeaderSection(kSubHeaders, sizeof(TzbSubHeadersSection));
    if (section == 0 && !aTrans) throw E(zbErr::ObjectNotFound);
    if (section != 0 && LookupChildHeader(aTrans, section, aID, n)) return n;
    if (!aTrans) throw E(zbErr::CorruptHeader);
    MarkDirty(aTrans);
  }
  const uint16_t section = RegisterHeaderSection(kSubHeaders, sizeof(TzbSubHeadersSection), true, true);
  if (LookupChildHeader(aTrans, section, aID, n)) return n;
  n = NewChildHeader(aTrans, aID);
  InsertChildHeader(aTrans, section, {aID, n});
  return n;
}

bool Tzb2xFileHeaderAccess::LookupChildHeader(TzbBaseTransaction* aTrans, uint16_t aSection, int32_t aID,
                                              TzbBlockNumber& aBlock) {
  const TzbSubHeadersSection& s = *SubHeaders(Header, aSection);
  CheckSubHeaders(s);
  if (s.shCount == 0) return false;
  const auto found = [this, &aBlock](const TzbChildHeaderEntry& aEntry) {
    CheckBlockNumber<Ezb2xFileHeaderAccessException>(*MainFileHeader(), aEntry.cheBlock);
    aBlock = aEntry.cheBlock;
    return true;
  };
  uint32_t pos;
  int32_t lastSeen = s.shEntries[s.shCount - 1].cheID;
  if (aID <= lastSeen) return Bisect(s.shEntries, s.shCount, aID, pos) && found(s.shEntries[pos]);
  uint32_t link = s.shOverflow;
  while (link != 0 && lastSeen <= aID) {
    THeldBlock block;
    block.Block = GetOverflowBlock(aTrans, link, lastSeen, false, block.Release);
    const TzbChildHeaderOverflowHeader& o = *Overflow(block.Block);
    const TzbChildHeaderEntry* entries = OverflowEntries(block.Block);
    const int32_t blockLast = entries[o.chofCount - 1].cheID;
    if (aID > lastSeen && aID <= blockLast) return Bisect(entries, o.chofCount, aID, pos) && found(entries[pos]);
    lastSeen = blockLast;
    link = o.chofNext;
  }
  return false;
}

void Tzb2xFileHeaderAccess::InsertChildHeader(TzbBaseTransaction* aTrans, uint16_t aSection,
                                              TzbChildHeaderEntry aPending) {
  TzbSubHeadersSection& s = *SubHeaders(Header, aSection);
  uint32_t count = s.shCount;
  bool pending = true;
  if (count == 0 || aPending.cheID < s.shEntries[count - 1].cheID || count < zbSubHeadersSlots) {
    pending = InsertEntry(s.shEntries, zbSubHeadersSlots, count, aPending);
    s.shCount = static_cast<uint8_t>(count);
  }
  if (!pending) return;
  if (s.shOverflow == 0) {
    s.shOverflow = NewOverflowBlock(aTrans, aPending);
    return;
  }
  int32_t lastSeen = s.shEntries[count - 1].cheID;
  uint32_t link = s.shOverflow;
  for (;;) {
    THeldBlock block;
    block.Block = GetOverflowBlock(aTrans, link, lastSeen, true, block.Release);
    TzbChildHeaderOverflowHeader& o = *Overflow(block.Block);
    TzbChildHeaderEntry* entries = OverflowEntries(block.Block);
    uint32_t blockCount = o.chofCount;
    if (aPending.cheID > lastSeen && (aPending.cheID <= entries[blockCount - 1].cheID || blockCount < o.chofCapacity)) {
      pending = InsertEntry(entries, o.chofCapacity, blockCount, aPending);
      o.chofCount = static_cast<uint16_t>(blockCount);
    }
    lastSeen = entries[blockCount - 1].cheID;
    if (!pending) return;
    if (o.chofNext == 0) {
      o.chofNext = NewOverflowBlock(aTrans, aPending);
      return;
    }
    link = o.chofNext;
  }
}

PzbBlock Tzb2xFileHeaderAccess::GetOverflowBlock(TzbBaseTransaction* aTrans, uint32_t aBlock, int32_t aLastSeen,
                                                 bool aWritable, TzbReleaseMethod& aReleaseMethod) {
  using E = Ezb2xFileHeaderAccessException;
  CheckBlockNumber<E>(*MainFileHeader(), aBlock);
  THeldBlock block;
  block.Block = bfhaBlockAccess->GetBlock(aTrans, aBlock, zbChildHeaderOverflowOwnerID, aWritable, block.Release);
  const TzbChildHeaderOverflowHeader& o = *Overflow(block.Block);
  // Ids rising from block to block also end a chain that runs in a circle.
  if (!HasSignature(block.Block, bkChildHeaderOverflow) ||
      o.chofCapacity > OverflowCapacity(zbUsableBlockSize(*bfhaHeaderFile)) || o.chofCount == 0 ||
      o.chofCount > o.chofCapacity || OverflowEntries(block.Block)[0].cheID <= aLastSeen ||
      !Ascending(OverflowEntries(block.Block), o.chofCount))
    throw E(zbErr::CorruptFile);
  return block.Keep(aReleaseMethod);
}

TzbBlockNumber Tzb2xFileHeaderAccess::NewOverflowBlock(TzbBaseTransaction* aTrans, TzbChildHeaderEntry aEntry) {
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  THeldBlock block;
  block.Block = GetNewBlock(aTrans, zbChildHeaderOverflowOwnerID, block.Release);
  std::memset(block.Block + sizeof(TzbBlockCommonHeader), 0, usable - sizeof(TzbBlockCommonHeader));
  SetSignature(block.Block, bkChildHeaderOverflow);
  TzbChildHeaderOverflowHeader& o = *Overflow(block.Block);
  o.chofNext = 0;
  o.chofCapacity = static_cast<uint16_t>(OverflowCapacity(usable));
  o.chofCount = 1;
  OverflowEntries(block.Block)[0] = aEntry;
  return o.chofCommon.bchThisBlock;
}

TzbBlockNumber Tzb2xFileHeaderAccess::NewChildHeader(TzbBaseTransaction* aTrans, int32_t aID) {
  const uint32_t usable = zbUsableBlockSize(*bfhaHeaderFile);
  THeldBlock block;
  block.Block = GetNewBlock(aTrans, aID, block.Release);
  std::memset(block.Block + sizeof(TzbBlockCommonHeader), 0, usable - sizeof(TzbBlockCommonHeader));
  SetSignature(block.Block, bkHeader2x);
  Tzb2xFileHeader& h = *Header2x(block.Block);
  h.fhSectionTop = static_cast<uint16_t>(usable - 1);
  h.fhSectionDirectory[0] = 0;
  return h.fhCommon.bchThisBlock;
}

// --- factories --------------------------------------------------------------

uint32_t TzbCommonFileHeaderAccessFactory::GetUsedBlocks(PzbBlock aHeader) {
  return reinterpret_cast<TzbCommonFileHeader*>(aHeader)->fhUsedBlocks;
}

uint32_t TzbCommonFileHeaderAccessFactory::FormatHeader(const TzbBlockSignature& aSignature, PzbBlock aHeader,
                                                        TzbBaseFile* aFile, int32_t aAdditionalReservedSpace) {
  std::memset(aHeader, 0, aFile->fiBlockSizeBytes);
  auto& h = *reinterpret_cast<TzbCommonFileHeader*>(aHeader);
  std::memcpy(h.fhCommon.bchSignature, aSignature.data(), 4);
  h.fhBlockSize = static_cast<uint8_t>(aFile->fiBlockSize);
  // The encryption engine's per-block reserve is looked up among the engines
  // for clients, as the dictionaries that size records do.
  const uint32_t reserve = aFile->fiEncryptionEngineName.empty()
                               ? 0
                               : TzbBaseEncryptionEngine::ReservedSpacePerBlock(aFile->fiEncryptionEngineName, false,
                                                                                aFile->fiBlockSize);
  const uint32_t usable = aFile->fiBlockSizeBytes - reserve - static_cast<uint32_t>(aAdditionalReservedSpace);
  h.fhUsableBlockSize = usable;
  SetShortString(h.fhEncryptionEngine, aFile->fiEncryptionEngineName);
  SetShortString(h.fhStreamEngine, aFile->fiStreamEngineName);
  h.fhUsedBlocks = 1;
  std::atomic_ref(aFile->fiUsedBlocks).store(1, std::memory_order_relaxed);
  std::atomic_ref(aFile->fiTransUsedBlocks).store(1, std::memory_order_relaxed);
  h.fhFreeCount = 0;
  h.fhFreeHead = zbNoBlock;
  // A new file is made by this engine.
  aFile->fiZorbeVersion = zbVersionNumber;
  h.fhEngineVersion = zbVersionNumber;
  return usable;
}

uint32_t TzbCommonFileHeaderAccessFactory::CheckCounts(const uint8_t* aHeader, int32_t aAdditionalReservedSpace,
                                                       uint32_t aMaxFreeCount) noexcept {
  const bool v2 = aAdditionalReservedSpace != 0;
  const auto& h = *reinterpret_cast<const TzbCommonFileHeader*>(aHeader);
  if (h.fhBlockSize > zbbsLastPage) return zbErr::CorruptHeader;
  const uint32_t blockBytes = zbBlockSizeBytes[h.fhBlockSize];
  const uint32_t usable = h.fhUsableBlockSize;
  if (usable < kMinUsableBlockSize || usable > blockBytes - static_cast<uint32_t>(aAdditionalReservedSpace))
    return zbErr::CorruptHeader;
  if (h.fhUsedBlocks == 0 || h.fhUsedBlocks == zbNoBlock) return zbErr::CorruptHeader;
  // Every listed free block is a distinct block other than block 0.
  if (h.fhFreeCount > aMaxFreeCount || h.fhFreeCount >= h.fhUsedBlocks) return zbErr::CorruptHeader;
  const bool chainUsed = v2 ? h.fhFreeHead != zbNoBlock : h.fhFreeCount > 0;
  if (chainUsed && (h.fhFreeHead == 0 || h.fhFreeHead >= h.fhUsedBlocks)) return zbErr::BlockNumberOutOfRange;
  if (h.fhEncryptionEngine[0] > 31 || h.fhStreamEngine[0] > 31) return zbErr::CorruptHeader;
  return 0;
}

bool zbFileHeaderCountsSound(const uint8_t* aHeader) noexcept {
  const auto& h = *reinterpret_cast<const TzbCommonFileHeader*>(aHeader);
  if (std::memcmp(h.fhCommon.bchSignature, zbBlockSignatures[bkHeader2x].data(), 4) == 0)
    return TzbCommonFileHeaderAccessFactory::CheckCounts(aHeader, Tzb2xFileHeaderAccessFactory::AdditionalReservedSpace,
                                                         zbFreeBlockSlots) == 0;
  if (std::memcmp(h.fhCommon.bchSignature, zbBlockSignatures[bkHeader1x].data(), 4) == 0)
    return TzbCommonFileHeaderAccessFactory::CheckCounts(aHeader, 0, 0xFFFFFFFF) == 0;
  return false;
}

uint32_t TzbCommonFileHeaderAccessFactory::ReadSettings(PzbBlock aHeader, TzbBaseFile* aFile,
                                                        int32_t aAdditionalReservedSpace, uint32_t aMaxFreeCount) {
  const bool v2 = aAdditionalReservedSpace != 0;
  auto fail = [v2](uint32_t aCode) {
    if (v2) throw Ezb2xFileHeaderAccessException(aCode);
    throw Ezb1xFileHeaderAccessException(aCode);
  };
  const auto& h = *reinterpret_cast<const TzbCommonFileHeader*>(aHeader);
  if (const uint32_t code = CheckCounts(aHeader, aAdditionalReservedSpace, aMaxFreeCount)) fail(code);
  const uint32_t usable = h.fhUsableBlockSize;
  std::string encryption = v2 ? GetShortString<Ezb2xFileHeaderAccessException>(h.fhEncryptionEngine)
                              : GetShortString<Ezb1xFileHeaderAccessException>(h.fhEncryptionEngine);
  std::string stream = v2 ? GetShortString<Ezb2xFileHeaderAccessException>(h.fhStreamEngine)
                          : GetShortString<Ezb1xFileHeaderAccessException>(h.fhStreamEngine);
  aFile->SetBlockSize(static_cast<TzbBlockSize>(h.fhBlockSize));
  std::atomic_ref(aFile->fiUsedBlocks).store(h.fhUsedBlocks, std::memory_order_relaxed);
  std::atomic_ref(aFile->fiTransUsedBlocks).store(h.fhUsedBlocks, std::memory_order_relaxed);
  aFile->fiEncryptionEngineName = std::move(encryption);
  aFile->fiStreamEngineName = std::move(stream);
  aFile->fiZorbeVersion = h.fhEngineVersion;
  return usable;
}

// "ZB!1"

TzbBaseFileHeaderAccessFactory* Tzb1xFileHeaderAccessFactory::Create(const TzbBlockSignature& aSignature,
                                                                     PzbBlock aHeader, TzbBaseFile* aFile) {
  if (aSignature != TzbBlockSignature{})
    throw Ezb1xFileHeaderAccessException(zbErr::NotSupported, "Can't create new files with v1 header");
  const uint32_t usable = ReadSettings(aHeader, aFile, 0, 0xFFFFFFFF);
  return zbNew<Tzb1xFileHeaderAccessFactory>(aFile, usable);
}

void Tzb1xFileHeaderAccessFactory::CheckDictionary(TzbDataDictionary&, bool aForBuild) {
  if (aForBuild) throw Ezb1xFileHeaderAccessException(zbErr::NotSupported, "Can't create new files with v1 header");
}

TzbBaseFileHeaderAccess* Tzb1xFileHeaderAccessFactory::NewHeaderAccess() const {
  return zbNew<Tzb1xFileHeaderAccess>();
}

// "ZB!2"

TzbBaseFileHeaderAccessFactory* Tzb2xFileHeaderAccessFactory::Create(const TzbBlockSignature& aSignature,
                                                                     PzbBlock aHeader, TzbBaseFile* aFile) {
  Tzb2xFileHeader& h = *Header2x(aHeader);
  uint32_t usable;
  if (aSignature != TzbBlockSignature{}) {
    usable = FormatHeader(aSignature, aHeader, aFile, AdditionalReservedSpace);
    h.fhEncryptionHeaderSize =
        static_cast<uint16_t>(TzbBaseEncryptionEngine::ReservedHeaderSpace(aFile->fiEncryptionEngineName, aFile->fiForServer));
    h.fhSectionTop = static_cast<uint16_t>(usable - h.fhEncryptionHeaderSize - 1);
    h.fhSectionDirectory[0] = 0;
  } else {
    usable = ReadSettings(aHeader, aFile, AdditionalReservedSpace, zbFreeBlockSlots);
    // The encryption header and the section area share block 0 above the directory.
    if (h.fhEncryptionHeaderSize >= usable - zbSectionDirectoryOffset - 1 ||
        h.fhSectionTop <= zbSectionDirectoryOffset || h.fhSectionTop > usable - h.fhEncryptionHeaderSize - 1)
      throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
  }
  return zbNew<Tzb2xFileHeaderAccessFactory>(aFile, usable);
}

TzbBaseFileHeaderAccess* Tzb2xFileHeaderAccessFactory::NewHeaderAccess() const {
  return zbNew<Tzb2xFileHeaderAccess>();
}

void Tzb2xFileHeaderAccessFactory::LoadTableChecksum(PzbBlock aHeader, bool aCreating) {
  if (!bfhafFile->fiEncryptionEngine) {
    bfhafFile->fiCheckSumSize = 0;
    return;
  }
  // The encryption layer has set fiCheckSumSize to its engine's checksum size.
  PzbByteArray area = GetTableChecksum(aHeader);
  if (!area) return;
  if (aCreating)
    std::memset(area, 0, bfhafFile->fiCheckSumSize);
  else
    bfhafFile->fiChecksum.assign(area, area + bfhafFile->fiCheckSumSize);
}

PzbByteArray Tzb2xFileHeaderAccessFactory::GetEncryptionEngineHeader(PzbBlock aHeader) {
  const Tzb2xFileHeader& h = *Header2x(aHeader);
  // The engine writes the last bytes of every block and reads its whole
  // area: both must fit where this header says. An unknown engine is the
  // caller's to report.
  const TzbBaseFile& file = *bfhafFile;
  if (TzbEncryptionEngineClass cls =
          TzbBaseEncryptionEngine::FindEngineClass(file.fiEncryptionEngineName, file.fiForServer)) {
    const uint32_t reserve = cls->beeReservedSpacePerBlock(file.fiBlockSize);
    if (uint64_t{h.fhUsableBlockSize} + AdditionalReservedSpace + reserve > file.fiBlockSizeBytes ||
        (h.fhEncryptionHeaderSize != 0 &&
         h.fhEncryptionHeaderSize < cls->beeReservedHeaderSpace() + cls->beeChecksumSize()))
      throw Ezb2xFileHeaderAccessException(zbErr::CorruptHeader);
  }
  if (h.fhEncryptionHeaderSize == 0) return nullptr;
  return aHeader + h.fhUsableBlockSize - h.fhEncryptionHeaderSize - 1;
}

PzbByteArray Tzb2xFileHeaderAccessFactory::GetTableChecksum(PzbBlock aHeader) {
  const uint32_t size = bfhafFile->fiCheckSumSize;
  if (size == 0) return nullptr;
  const Tzb2xFileHeader& h = *Header2x(aHeader);
  ZB_CHECK(size <= h.fhEncryptionHeaderSize);
  return aHeader + h.fhUsableBlockSize - size - 1;
}

int32_t Tzb2xFileHeaderAccessFactory::GetID(PzbBlock aBlock) {
  return static_cast<int32_t>(GetU32(aBlock + UsableBlockSize()));
}

void Tzb2xFileHeaderAccessFactory::VerifyID(PzbBlock aBlock, TzbBlockNumber aBlockNum, int32_t aID) {
  // The owner sits at the block's end, a memory fetch apart from the header.
  if (aID != 0) __builtin_prefetch(aBlock + UsableBlockSize());
  TzbBaseFileHeaderAccessFactory::VerifyID(aBlock, aBlockNum, aID);
  if (aID == 0) return;
  const int32_t found = GetID(aBlock);
  if (found != aID)
    throw Ezb2xFileHeaderAccessException(zbErr::CorruptFile,
                                         "Expected BlockOwnerID %d but found %d in file \"%s\" for block %d",
                                         {aID, found, bfhafFile->fiName, aBlockNum});
}

void Tzb2xFileHeaderAccessFactory::ValidateBlock(PzbBlock aBlock, TzbBlockNumber aBlockNum) {
  using E = Ezb2xFileHeaderAccessException;
  TzbBaseFileHeaderAccessFactory::ValidateBlock(aBlock, aBlockNum);
  if (aBlockNum == 0) {
    if (!HasSignature(aBlock, bkHeader2x)) throw E(zbErr::CorruptFile, "Block 0 has not the correct signature");
    return;
  }
  const int32_t id = GetID(aBlock);
  const std::string& file = bfhafFile->fiName;
  if (id == zbChildHeaderOverflowOwnerID) {
    if (!HasSignature(aBlock, bkChildHeaderOverflow))
      throw E(zbErr::CorruptFile,
              "Block %d in file \"%s\" has the BlockOwnerID of a child header overflow block but has a signature of "
              "\"%s\"",
              {aBlockNum, file, SignatureText(aBlock)});
  } else if (id == zbFreeBlockMapOwnerID) {
    if (!HasSignature(aBlock, bkFreeBlockMap))
      throw E(zbErr::CorruptFile,
              "Block %d in file \"%s\" has the BlockOwnerID of the free block map but has a signature of \"%s\"",
              {aBlockNum, file, SignatureText(aBlock)});
  } else if (const int32_t maxID = std::atomic_ref(bfhafFile->fiMaxID).load(std::memory_order_relaxed);
             id < 0 || id > maxID) {
    throw E(zbErr::CorruptFile,
            "Expected BlockOwnerID smaller or equal to %d but found %d in file \"%s\" for block %d. The header "
            "signature is \"%s\"",
            {maxID, id, file, aBlockNum, SignatureText(aBlock)});
  }
}

// --- registration -----------------------------------------------------------

namespace {

struct TFormatRegistration {
  TFormatRegistration() {
    TzbBaseFileHeaderAccessFactory::Register(
        zbBlockSignatures[bkHeader1x], {&Tzb1xFileHeaderAccessFactory::Create, &Tzb1xFileHeaderAccessFactory::CheckDictionary, 0});
    TzbBaseFileHeaderAccessFactory::Register(
        zbBlockSignatures[bkHeader2x],
        {&Tzb2xFileHeaderAccessFactory::Create, nullptr, Tzb2xFileHeaderAccessFactory::AdditionalReservedSpace});
  }
  ~TFormatRegistration() {
    TzbBaseFileHeaderAccessFactory::UnRegister(&Tzb1xFileHeaderAccessFactory::Create);
    TzbBaseFileHeaderAccessFactory::UnRegister(&Tzb2xFileHeaderAccessFactory::Create);
  }
} gFormatRegistration;

}  // namespace

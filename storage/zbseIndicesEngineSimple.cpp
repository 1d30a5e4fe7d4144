#include "storage/zbseIndicesEngineSimple.h"

#include <cstring>
#include <new>

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

const int zbseIndicesEngineSimpleUnit = 0;

namespace {

constexpr uint8_t kSectionSize = 4;
constexpr uint8_t kHeaderKind = 0;
constexpr uint32_t kKindOffset = 36;

const TzbSubEngineRegistration<TzbSimpleIndicesEngine> sIndicesEngineSimpleRegistration({"zb1xDefault"});

uint32_t SectionValue(TzbBaseFileHeaderAccess& aHeader, uint16_t aSection) { return GetU32(aHeader.Header + aSection); }

}  // namespace

TzbSimpleIndicesEngine::TzbSimpleIndicesEngine(TzbBaseIndicesDescriptor* aDescriptor,
                                               const TzbBlockAccessList& aFiles, TzbBaseRecordEngine* aRecordEngine,
                                               TzbBaseTransaction* aTrans, bool aAddToExisting)
    : TzbBaseIndicesEngine(aDescriptor, aFiles, aRecordEngine, aTrans, aAddToExisting) {
  ineHeaderSection.assign(static_cast<size_t>(aDescriptor->IndexCount()), 0);
  if (aTrans) {
    for (TzbBlockAccess* file : biseFiles) {
      if (!file) continue;
      std::unique_ptr<TzbBaseFileHeaderAccess> header(file->HeaderAccess(aTrans, true));
      const uint16_t section = RegisterSection(*header, true, aAddToExisting);
      SetU32(header->Header + section, zbNoBlock);
    }
    for (int32_t i = 0; i < IndexCount(); ++i) DoAddIndex(aTrans, i);
  } else {
    for (int32_t i = 0; i < IndexCount(); ++i) CheckIndexSlot(i);
  }
}

uint16_t TzbSimpleIndicesEngine::RegisterSection(TzbBaseFileHeaderAccess& aHeader, bool aCreate,
                                                 bool aOverwrite) const {
  const uint16_t section =
      aHeader.RegisterHeaderSection(biseDescriptor->HeaderSection(), kSectionSize, aCreate, aOverwrite);
  if (section < sizeof(TzbCommonFileHeader) ||
      static_cast<uint32_t>(section + kSectionSize) > aHeader.BlockAccess()->_File()->fiBlockSizeBytes)
    throw EzbSimpleIndicesEngineException(zbErr::CorruptHeader);
  return section;
}

std::unique_ptr<TzbBaseIndexHeaderAccess> TzbSimpleIndicesEngine::CreateHeaderAccess(
    TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty, bool aIndexMarkDirty,
    uint32_t aFieldCount, uint32_t aPartialLen) {
  return std::unique_ptr<TzbBaseIndexHeaderAccess>(zbNew<TzbSimpleIndicesHeaderAccess>(
      aTrans, aIndexEngine, aFileMarkDirty, aIndexMarkDirty, aFieldCount, aPartialLen));
}

TzbBaseIndexHeaderAccess* TzbSimpleIndicesEngine::PlaceHeaderAccess(void* aSpace, size_t aSize,
                                                                     TzbBaseTransaction* aTrans,
                                                                     TzbBaseIndexEngine* aIndexEngine,
                                                                     bool aFileMarkDirty, bool aIndexMarkDirty,
                                                                     uint32_t aFieldCount, uint32_t aPartialLen) {
  // The access has no construction or destruction hooks (see
  // TzbObject::AfterConstruction), so that it may live outside the heap.
  if (aSize < sizeof(TzbSimpleIndicesHeaderAccess)) return nullptr;
  return ::new (aSpace) TzbSimpleIndicesHeaderAccess(aTrans, aIndexEngine, aFileMarkDirty, aIndexMarkDirty,
                                                     aFieldCount, aPartialLen);
}

void TzbSimpleIndicesEngine::CheckIndexSlot(int32_t aIndex) {
  TzbBaseIndexEngine& index = *Index(aIndex);
  std::unique_ptr<TzbBaseFileHeaderAccess> header(index.IndexFile()->HeaderAccess(nullptr, false));
  const uint16_t section = RegisterSection(*header, false, false);
  ineHeaderSection[static_cast<size_t>(aIndex)] = section;
  const uint32_t block = SectionValue(*header, section);
  if (block == zbNoBlock) throw EzbSimpleIndicesEngineException(zbErr::CorruptHeader);
  TzbHeldBlock held;
  held.Block = zbReadIndexBlock(nullptr, header.get(), bseID, false, block, held.Release);
  if (held.Block[kKindOffset] != kHeaderKind ||
      GetU16(held.Block + zbIndicesKeyLenOffset + 2 * static_cast<uint32_t>(aIndex)) !=
          index.KeyEngine()->KeyLength())
    throw EzbSimpleIndicesEngineException(zbErr::CorruptHeader);
}

void TzbSimpleIndicesEngine::CreateIndicesBlock(int32_t aIndex, TzbBaseTransaction* aTrans) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(Index(aIndex)->IndexFile()->HeaderAccess(aTrans, true));
  const uint16_t section = ineHeaderSection[static_cast<size_t>(aIndex)];
  if (SectionValue(*header, section) != zbNoBlock) return;
  TzbHeldBlock held;
  held.Block = header->GetNewBlock(aTrans, bseID, held.Release);
  PzbBlock b = held.Block;
  std::memcpy(b, "ZBIH", 4);
  b[kKindOffset] = kHeaderKind;
  std::memset(b + zbIndicesHeaderOffset, 0, zbIndicesHeaderSize);
  std::memset(b + zbIndicesRootOffset, 0xFF, 4 * zbIndicesHeaderSlots);
  SetU32(header->Header + section, reinterpret_cast<TzbBlockCommonHeader*>(b)->bchThisBlock);
}

void TzbSimpleIndicesEngine::DoAddIndex(TzbBaseTransaction* aTrans, int32_t aIndex) {
  TzbBaseIndexEngine& index = *Index(aIndex);
  std::unique_ptr<TzbBaseFileHeaderAccess> header(index.IndexFile()->HeaderAccess(aTrans, true));
  if (ineHeaderSection.size() < static_cast<size_t>(aIndex) + 1) ineHeaderSection.resize(static_cast<size_t>(aIndex) + 1);
  const uint16_t section = RegisterSection(*header, false, false);
  ineHeaderSection[static_cast<size_t>(aIndex)] = section;
  if (SectionValue(*header, section) == zbNoBlock) CreateIndicesBlock(aIndex, aTrans);
  TzbHeldBlock held;
  held.Block = zbReadIndexBlock(aTrans, header.get(), bseID, true, SectionValue(*header, section), held.Release);
  const auto n = static_cast<uint32_t>(aIndex);
  SetU16(held.Block + zbIndicesKeyLenOffset + 2 * n, index.KeyEngine()->KeyLength());
  SetU32(held.Block + zbIndicesRootOffset + 4 * n, zbEmptyIndexRoot);
}

void TzbSimpleIndicesEngine::DoRemoveIndex(TzbBaseTransaction* aTrans, int32_t aIndex) {
  const auto n = static_cast<uint32_t>(aIndex);
  for (TzbBlockAccess* file : biseFiles) {
    if (!file) continue;
    std::unique_ptr<TzbBaseFileHeaderAccess> header(file->HeaderAccess(aTrans, true));
    const uint16_t section = RegisterSection(*header, false, false);
    const uint32_t block = SectionValue(*header, section);
    if (block == zbNoBlock) continue;
    TzbHeldBlock held;
    held.Block = zbReadIndexBlock(aTrans, header.get(), bseID, true, block, held.Release);
    const uint32_t widths[4] = {2, 4, 4, 4};
    const uint32_t offsets[4] = {zbIndicesKeyLenOffset, zbIndicesKeyCountOffset, zbIndicesRootOffset,
                                 zbIndicesPageCountOffset};
    for (int a = 0; a < 4; ++a) {
      uint8_t* base = held.Block + offsets[a];
      if (n < zbIndicesHeaderSlots - 1)
        std::memmove(base + n * widths[a], base + (n + 1) * widths[a], (zbIndicesHeaderSlots - 1 - n) * widths[a]);
      std::memset(base + (zbIndicesHeaderSlots - 1) * widths[a], a == 2 ? 0xFF : 0, widths[a]);
    }
  }
  if (static_cast<size_t>(aIndex) < ineHeaderSection.size()) ineHeaderSection.erase(ineHeaderSection.begin() + aIndex);
}

// --- header access ----------------------------------------------------------

TzbSimpleIndicesHeaderAccess::TzbSimpleIndicesHeaderAccess(TzbBaseTransaction* aTrans,
                                                           TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty,
                                                           bool aIndexMarkDirty, uint32_t aFieldCount,
                                                           uint32_t aPartialLen)
    : TzbBaseIndexHeaderAccess(aTrans, aIndexEngine, aFileMarkDirty, aIndexMarkDirty, aFieldCount, aPartialLen),
      haHeaderSection(static_cast<TzbSimpleIndicesEngine*>(aIndexEngine->IndicesEngine())
                          ->HeaderSection(aIndexEngine->IndexNumber())) {}

TzbSimpleIndicesHeaderAccess::~TzbSimpleIndicesHeaderAccess() {
  if (haInxBlock) haInxRelease(haInxBlock);
}

PzbBlock TzbSimpleIndicesHeaderAccess::InxBlock() {
  if (!haInxBlock && !bhaIndexMarkDirty && !bhaFileMarkDirty) haInxBlock = HintedInxBlock(nullptr);
  if (!haInxBlock && bhaIndexMarkDirty && bhaFileMarkDirty) haInxBlock = HintedOwnInxBlock();
  if (!haInxBlock) {
    TzbBaseFileHeaderAccess* header = FileHeader();
    const uint32_t block = GetU32(header->Header + haHeaderSection);
    haInxBlock = zbReadIndexBlock(bhaTrans, header, bhaID, bhaIndexMarkDirty, block, haInxRelease);
    if (haInxBlock[kKindOffset] != kHeaderKind) {
      haInxRelease(haInxBlock);
      haInxBlock = nullptr;
      throw EzbSimpleIndicesEngineException(zbErr::CorruptHeader);
    }
    bhaIndex->SetHeaderBlockHint(block);
  }
  return haInxBlock;
}

PzbBlock TzbSimpleIndicesHeaderAccess::HintedOwnInxBlock() noexcept {
  // A writer's later changes in one transaction: the hinted block is already
  // its own version, and the file header, which a change fetches for the LSN
  // its commit stores, is already part of the transaction. Fetching both for
  // change again would store nothing else. A nested table's header would
  // make block 0 part of it too: that goes the long way.
  // The file header is asked first, so that the first change of a
  // transaction goes the long way without reading the hinted block for
  // nothing. An early commit of the transaction (by the read's trim) takes
  // both blocks out of it, and the hinted block is not writable then.
  TzbBlockAccess* access = bhaIndex->IndexFile();
  if (!bhaTrans || access->Main()) return nullptr;
  TzbBaseFile* file = access->_File();
  if (!file->fiBufMgr->InTransaction(file, access->HeaderBlock(), bhaTrans)) return nullptr;
  bool writable = false;
  PzbBlock b = HintedInxBlock(&writable);
  if (!b) return nullptr;
  if (!writable) {
    haInxRelease(b);
    haInxRelease = {};
    return nullptr;
  }
  zbIndexBlockChanged(b);
  return b;
}

PzbBlock TzbSimpleIndicesHeaderAccess::HintedInxBlock(bool* aWritable) noexcept {
  // Every reader would otherwise fetch the file header first, and all of
  // them the same block. The block the hint names serves only while it is
  // still an indices header of this engine in this file (one per file); a
  // rolled-back creation or a stale hint falls back to the file header.
  const uint32_t block = bhaIndex->HeaderBlockHint();
  if (block == zbNoBlock) return nullptr;
  TzbBlockAccess* access = bhaIndex->IndexFile();
  TzbReleaseMethod release;
  PzbBlock b = nullptr;
  try {
    if (!access->ValidBlock(block, bhaTrans)) return nullptr;
    b = access->GetBlock(bhaTrans, block, bhaID, false, release, aWritable);
  } catch (...) {
    return nullptr;
  }
  const auto* common = reinterpret_cast<const TzbBlockCommonHeader*>(b);
  if (std::memcmp(common->bchSignature, "ZBIH", 4) != 0 || common->bchThisBlock != block ||
      b[kKindOffset] != kHeaderKind) {
    release(b);
    return nullptr;
  }
  haInxRelease = release;
  return b;
}

uint8_t* TzbSimpleIndicesHeaderAccess::Slot(uint32_t aArrayOffset, uint32_t aWidth) {
  return InxBlock() + aArrayOffset + aWidth * static_cast<uint32_t>(bhaIndex->IndexNumber());
}

uint32_t TzbSimpleIndicesHeaderAccess::GetIndexRoot() { return GetU32(Slot(zbIndicesRootOffset, 4)); }
void TzbSimpleIndicesHeaderAccess::DoSetIndexRoot(uint32_t aValue) { SetU32(Slot(zbIndicesRootOffset, 4), aValue); }
uint32_t TzbSimpleIndicesHeaderAccess::GetIndexPageCount() { return GetU32(Slot(zbIndicesPageCountOffset, 4)); }
void TzbSimpleIndicesHeaderAccess::DoSetIndexPageCount(uint32_t aValue) {
  SetU32(Slot(zbIndicesPageCountOffset, 4), aValue);
}
uint32_t TzbSimpleIndicesHeaderAccess::GetIndexKeyCount() { return GetU32(Slot(zbIndicesKeyCountOffset, 4)); }
void TzbSimpleIndicesHeaderAccess::DoSetIndexKeyCount(uint32_t aValue) {
  SetU32(Slot(zbIndicesKeyCountOffset, 4), aValue);
}
TzbLSN TzbSimpleIndicesHeaderAccess::GetIndexLSN() {
  return reinterpret_cast<const TzbBlockCommonHeader*>(InxBlock())->bchLSN;
}

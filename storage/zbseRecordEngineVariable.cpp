#include "storage/zbseRecordEngineVariable.h"

#include <algorithm>
#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

#define ZB_VARIABLE_RECORD_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseRecordEngineVariable", __LINE__))

namespace {

constexpr uint32_t kRecordEngineVariableSectionSize = 24;
constexpr uint32_t kCountAt = 0;
constexpr uint32_t kFirstAt = 4;
constexpr uint32_t kLastAt = 8;
constexpr uint32_t kMapAt = 12;
constexpr uint32_t kNextAt = 16;  // in a data block
constexpr uint32_t kPrevAt = 20;

constexpr uint8_t kTarget = 1;
constexpr uint8_t kRaw = 2;
constexpr uint8_t kForward = 4;
constexpr uint8_t kPadded = 8;
constexpr uint32_t kMinPayload = 9;
constexpr uint32_t kForwardSize = 9;
constexpr uint32_t kRecordEngineVariableDeadlinePeriod = 1000;
constexpr uint32_t kLastSegment = 0xFFFFFFFF;

const TzbSubEngineRegistration<TzbVariableRecordEngine> sRecordEngineVariableRegistration({"Variable"});

TzbBlockNumber ThisBlock(PzbBlock aBlock) noexcept {
  return reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchThisBlock;
}
TzbBlockNumber BlockOf(int64_t aRefNr) noexcept {
  return static_cast<TzbBlockNumber>(static_cast<uint64_t>(aRefNr) >> 32);
}
int64_t MakeRef(TzbBlockNumber aBlock, uint32_t aSegment) noexcept {
  return static_cast<int64_t>((uint64_t{aBlock} << 32) | aSegment);
}
int64_t GetI64(const uint8_t* aAt) noexcept {
  int64_t v;
  std::memcpy(&v, aAt, 8);
  return v;
}

bool RecordEngineVariableFilterActive(TzbBaseFilterEngine* aFilter) { return aFilter && aFilter->GetActive(); }

// The most blocks a chain of the file can have, as any transaction sees it.
uint32_t RecordEngineVariableChainLimit(const TzbBlockAccess& aAccess) noexcept {
  const TzbBaseFile& file = *aAccess._File();
  return std::max(file.fiUsedBlocks, file.fiTransUsedBlocks);
}

TzbDataDictionary* OwningDictionary(TzbBaseTableDescriptor& aTable) {
  if (auto* dict = dynamic_cast<TzbDataDictionary*>(&aTable)) return dict;
  TPersistent* parent = nullptr;
  if (aTable.FindParentOfType(TzbDataDictionary::StaticClass(), parent)) return static_cast<TzbDataDictionary*>(parent);
  return nullptr;
}

}  // namespace

// A buffer of the engine's pool, given back when the scope ends.
class TzbVariableRecordEngine::TPoolBuffer {
 public:
  explicit TPoolBuffer(const TzbMemoryPool& aPool) : fPool(aPool) {}
  ~TPoolBuffer() { fPool.Dispose(fBuffer); }
  TPoolBuffer(const TPoolBuffer&) = delete;
  TPoolBuffer& operator=(const TPoolBuffer&) = delete;

  uint8_t* Take() {
    if (!fBuffer) fBuffer = static_cast<uint8_t*>(fPool.Alloc());
    return fBuffer;
  }

 private:
  const TzbMemoryPool& fPool;
  uint8_t* fBuffer = nullptr;
};

// A segment held with its block for the length of a scope.
struct TzbVariableRecordEngine::TSegment {
  TzbHeldBlock Held;
  uint8_t* P = nullptr;
  uint16_t Size = 0;
  int64_t Ref = 0;

  uint8_t Flags() const noexcept { return P[0]; }
  uint32_t Number() const noexcept { return static_cast<uint32_t>(Ref); }
};

// The pieces of one stored record: the flag byte, the payload, the padding.
struct TzbVariableRecordEngine::TEncoded {
  uint8_t Flags = 0;
  uint32_t Payload = 0;  // bytes after the flag byte
  TzbHeapPointers Pointers;
  TzbHeapSizes Sizes;
};

// A walk along the data block chain, one block held at a time, and through
// the live segments of each block in scan order. It takes no more steps than
// the file has blocks, and each block must link back to the one it was
// reached from, so a damaged chain ends with 8962 rather than a loop.
class TzbVariableRecordEngine::TWalk {
 public:
  TWalk(const TzbVariableRecordEngine& aEngine, TzbBaseTransaction* aTrans, bool aBackward)
      : fEngine(aEngine), fTrans(aTrans), fBackward(aBackward), fLimit(RecordEngineVariableChainLimit(*aEngine.breDataFile)) {}

  // Holds aBlockNumber with the segment position before aSegment's
  // neighbour in scan order (0 / kLastSegment: the block's start).
  bool Open(TzbBlockNumber aBlockNumber, uint32_t aSegment) {
    if (aBlockNumber == 0) return false;
    Visit(aBlockNumber);
    Segment = aSegment;
    return true;
  }
  // The next live segment of the held block in scan order; false at its end.
  bool NextSegment() {
    TzbBaseBlockHeapEngine& heap = *fEngine.reHeapEngine->BlockHeapEngine();
    P = fBackward ? heap.GetPrevSegment(Held.Block, Segment, Size) : heap.GetNextSegment(Held.Block, Segment, Size);
    if (!P) return false;
    fEngine.CheckShape(P, Size, Ref());
    return true;
  }
  // Moves to the neighbouring block; false at the end of the chain.
  bool NextBlock() {
    const TzbBlockNumber from = ThisBlock(Held.Block);
    const TzbBlockNumber next = GetU32(Held.Block + (fBackward ? kPrevAt : kNextAt));
    Held.Reset();
    if (next == 0) return false;
    zbCheckDeadline();
    Visit(next);
    if (GetU32(Held.Block + (fBackward ? kNextAt : kPrevAt)) != from)
      fEngine.RaiseCorruptBlock(next, "Data block does not link back to its neighbour");
    Segment = fBackward ? kLastSegment : 0;
    return true;
  }
  int64_t Ref() const noexcept { return MakeRef(ThisBlock(Held.Block), Segment); }

  TzbHeldBlock Held;
  uint32_t Segment = 0;
  uint8_t* P = nullptr;
  uint16_t Size = 0;

 private:
  void Visit(TzbBlockNumber aBlockNumber) {
    if (++fSteps > fLimit) fEngine.RaiseCorruptBlock(aBlockNumber, "Data block chain runs in a circle");
    Held.Reset();
    Held.Block = fEngine.reHeapEngine->ReadBlockHeap(fTrans, aBlockNumber, false, Held.Release);
  }

  const TzbVariableRecordEngine& fEngine;
  TzbBaseTransaction* fTrans;
  bool fBackward;
  uint32_t fLimit;
  uint32_t fSteps = 0;
};

// --- header handler ---------------------------------------------------------

TzbVariableRecordHeapHeaderHandler::TzbVariableRecordHeapHeaderHandler(TzbVariableRecordEngine* aEngine)
    : rhhhHeaderSection(aEngine->HeaderSection()), rhhhEngine(aEngine) {}

uint32_t TzbVariableRecordHeapHeaderHandler::GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) {
  return GetU32(aHeaderAccess->Header + rhhhHeaderSection + kMapAt);
}

void TzbVariableRecordHeapHeaderHandler::SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess,
                                                                uint32_t aBlockNumber) {
  SetU32(aHeaderAccess->Header + rhhhHeaderSection + kMapAt, aBlockNumber);
}

void TzbVariableRecordHeapHeaderHandler::RaiseBrokenChain(TzbBlockNumber aBlockNumber) const {
  rhhhEngine->RaiseCorruptBlock(aBlockNumber, "Data block chain is broken");
}

void TzbVariableRecordHeapHeaderHandler::DataBlockCreated(TzbBaseTransaction* aTrans,
                                                          TzbBaseFileHeaderAccess* aHeaderAccess, PzbBlock aBlock) {
  uint8_t* section = aHeaderAccess->Header + rhhhHeaderSection;
  const TzbBlockNumber number = ThisBlock(aBlock);
  const TzbBlockNumber last = GetU32(section + kLastAt);
  // Everything is checked before anything changes.
  TzbHeldBlock old;
  if (last == 0) {
    if (GetU32(section + kFirstAt) != 0) throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  } else {
    if (last == number) RaiseBrokenChain(last);
    old.Block = hhhEngine->ReadBlockHeap(aTrans, last, true, old.Release);
    if (GetU32(old.Block + kNextAt) != 0) RaiseBrokenChain(last);
  }
  SetU32(aBlock + kNextAt, 0);
  SetU32(aBlock + kPrevAt, last);
  if (old)
    SetU32(old.Block + kNextAt, number);
  else
    SetU32(section + kFirstAt, number);
  SetU32(section + kLastAt, number);
}

void TzbVariableRecordHeapHeaderHandler::DataBlockDeleting(TzbBaseTransaction* aTrans,
                                                           TzbBaseFileHeaderAccess* aHeaderAccess, PzbBlock aBlock) {
  uint8_t* section = aHeaderAccess->Header + rhhhHeaderSection;
  const TzbBlockNumber number = ThisBlock(aBlock);
  const TzbBlockNumber prev = GetU32(aBlock + kPrevAt);
  const TzbBlockNumber next = GetU32(aBlock + kNextAt);
  if (prev == number || next == number || (prev != 0 && prev == next)) RaiseBrokenChain(number);
  TzbHeldBlock before;
  TzbHeldBlock after;
  if (prev == 0) {
    if (GetU32(section + kFirstAt) != number) throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  } else {
    before.Block = hhhEngine->ReadBlockHeap(aTrans, prev, true, before.Release);
    if (GetU32(before.Block + kNextAt) != number) RaiseBrokenChain(prev);
  }
  if (next == 0) {
    if (GetU32(section + kLastAt) != number) throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  } else {
    after.Block = hhhEngine->ReadBlockHeap(aTrans, next, true, after.Release);
    if (GetU32(after.Block + kPrevAt) != number) RaiseBrokenChain(next);
  }
  if (before)
    SetU32(before.Block + kNextAt, next);
  else
    SetU32(section + kFirstAt, next);
  if (after)
    SetU32(after.Block + kPrevAt, prev);
  else
    SetU32(section + kLastAt, prev);
}

// --- life -------------------------------------------------------------------

TzbVariableRecordEngine::TzbVariableRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                                 TzbBaseTransaction* aTrans)
    : TzbBaseRecordEngine(aDescriptor, aFiles, aTrans),
      reRecordAllocator(zbGetMemoryPool(std::max<int32_t>(breRecordLength + 8, kMinPayload))) {
  auto* descriptor = dynamic_cast<TzbHeapRecordDescriptor*>(aDescriptor);
  if (!descriptor)
    throw EzbVariableRecordEngineException(zbErr::InvalidDescriptor, "TzbHeapRecordDescriptor is required");
  if (!descriptor->HeapDescriptor())
    throw EzbVariableRecordEngineException(zbErr::InvalidDescriptor, "A HeapDescriptor is required");
  reRecordBuffer = static_cast<uint8_t*>(reRecordAllocator.Alloc());
  if (breRecordLength < kMinPayload) {
    reRawPadding = static_cast<uint8_t*>(reRecordAllocator.Alloc());
    std::memset(reRawPadding, 0, kMinPayload);
    reRawPaddingSize = static_cast<uint16_t>(kMinPayload - breRecordLength);
  }
  try {
    {
      std::unique_ptr<TzbBaseFileHeaderAccess> header(NewHeaderAccess(aTrans, aTrans != nullptr));
      reHeaderSection =
          header->RegisterHeaderSection(descriptor->HeaderSection(), kRecordEngineVariableSectionSize, aTrans != nullptr, false);
      if (reHeaderSection < sizeof(TzbCommonFileHeader) ||
          reHeaderSection + kRecordEngineVariableSectionSize > zbUsableBlockSize(*breDataFile->_File()))
        throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
      if (aTrans) std::memset(header->Header + reHeaderSection, 0, kRecordEngineVariableSectionSize);
    }
    reHeapEngine = TzbBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), breDataFile, CreateHeaderHandler());
    reCompressionEngine =
        TzbBaseRecordCompressionEngine::CreateEngine(descriptor->RecordCompressionDescriptor(), bseTableVersion);
  } catch (...) {
    reRecordAllocator.Dispose(reRawPadding);
    reRecordAllocator.Dispose(reRecordBuffer);
    throw;
  }
}

TzbVariableRecordEngine::~TzbVariableRecordEngine() {
  reRecordAllocator.Dispose(reRawPadding);
  reRecordAllocator.Dispose(reRecordBuffer);
  reCompressionEngine.reset();
  reHeapEngine.reset();
}

TzbVariableRecordEngine::TzbHeaderHandlerClass TzbVariableRecordEngine::HeaderHandlerClass() {
  return [](TzbVariableRecordEngine* aEngine) -> std::unique_ptr<TzbHeapHeaderHandler> {
    return std::make_unique<TzbVariableRecordHeapHeaderHandler>(aEngine);
  };
}

std::unique_ptr<TzbHeapHeaderHandler> TzbVariableRecordEngine::CreateHeaderHandler() {
  return HeaderHandlerClass()(this);
}

void TzbVariableRecordEngine::CheckDescriptor(TzbBaseTableDescriptor& aTableDescriptor) {
  auto* records = dynamic_cast<TzbHeapRecordDescriptor*>(aTableDescriptor.RecordDescriptor());
  if (!records)
    throw EzbVariableRecordEngineException(zbErr::InvalidDescriptor,
                                           "Record descriptor must be a TzbHeapRecordDescriptor is required");
  if (!records->HeapDescriptor())
    throw EzbVariableRecordEngineException(zbErr::InvalidDescriptor, "A HeapDescriptor is required");
  TzbBaseHeapEngine::CheckValidBaseFromDescriptor(records->HeapDescriptor());
  TzbBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(records->RecordCompressionDescriptor());

  TzbDataDictionary* dict = OwningDictionary(aTableDescriptor);
  if (!dict) return;
  const uint64_t needed = uint64_t(std::max<int32_t>(aTableDescriptor.FieldsDescriptor()->RecordLength(), 0)) + 25;
  int32_t code = 0;
  while (code <= zbbs64k && dict->UsableBlockSize(static_cast<TzbBlockSize>(code)) < needed) ++code;
  if (code > zbbs64k) throw EzbVariableRecordEngineException(zbErr::MaxRecordSizeExceeded);
  TzbFilesDescriptor* files = dict->FilesDescriptor();
  if (!files || records->FileNumber() < 0 || records->FileNumber() >= files->FileCount()) return;
  TzbFileDescriptor* fileDesc = files->FileDescriptor(records->FileNumber());
  if (fileDesc->BlockSize() < code) fileDesc->SetBlockSize(static_cast<TzbBlockSize>(code));
}

// --- helpers ----------------------------------------------------------------

void TzbVariableRecordEngine::RaiseCorrupt(int64_t aRefNr, const char* aWhat) const {
  throw EzbVariableRecordEngineException(zbErr::CorruptFile, "%s [%s, ref %d]", {aWhat, breDataFile->fiName(), aRefNr});
}

void TzbVariableRecordEngine::RaiseCorruptBlock(TzbBlockNumber aBlockNumber, const char* aWhat) const {
  throw EzbVariableRecordEngineException(zbErr::CorruptFile, "%s [%s, block %d]",
                                         {aWhat, breDataFile->fiName(), aBlockNumber});
}

TzbBaseFileHeaderAccess* TzbVariableRecordEngine::NewHeaderAccess(TzbBaseTransaction* aTrans, bool aWritable) const {
  return breDataFile->HeaderAccess(aTrans, aWritable);
}

void TzbVariableRecordEngine::GetSegment(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aWritable,
                                         TSegment& aSegment) const {
  aSegment.Held.Reset();
  aSegment.Ref = aRefNr;
  aSegment.P =
      reHeapEngine->GetSegment(aTrans, aRefNr, aWritable, aSegment.Size, aSegment.Held.Block, aSegment.Held.Release);
  CheckShape(aSegment.P, aSegment.Size, aRefNr);
}

void TzbVariableRecordEngine::CheckShape(const uint8_t* aSegment, uint16_t aSize, int64_t aRefNr) const {
  if (aSize == 0) RaiseCorrupt(aRefNr, "Record segment is empty");
  const uint8_t flags = aSegment[0];
  if (flags & ~(kTarget | kRaw | kForward | kPadded)) RaiseCorrupt(aRefNr, "Record segment has unknown flags");
  if ((flags & kForward) && (flags != kForward || aSize != kForwardSize))
    RaiseCorrupt(aRefNr, "Forward reference is not 9 bytes");
}

void TzbVariableRecordEngine::GetTarget(TzbBaseTransaction* aTrans, const TSegment& aHome, TSegment& aTarget) const {
  const int64_t target = GetI64(aHome.P + 1);
  if (target == 0 || target == aHome.Ref) RaiseCorrupt(aHome.Ref, "Forward reference names no record");
  GetSegment(aTrans, target, false, aTarget);
  // Records are forwarded one level only, and every target says it is one.
  if ((aTarget.Flags() & kForward) || !(aTarget.Flags() & kTarget))
    RaiseCorrupt(aHome.Ref, "Forward reference does not name a forward target");
}

void TzbVariableRecordEngine::Decode(const uint8_t* aSegment, uint16_t aSize, PzbByteArray aRecord, int64_t aRefNr) {
  CheckShape(aSegment, aSize, aRefNr);
  const uint8_t flags = aSegment[0];
  uint32_t payload = aSize - 1u;
  if (flags & kForward) RaiseCorrupt(aRefNr, "Forward reference where a record was expected");
  if (flags & kRaw) {
    if (payload < breRecordLength) RaiseCorrupt(aRefNr, "Record segment is shorter than the record");
    std::memcpy(aRecord, aSegment + 1, breRecordLength);
    return;
  }
  if (flags & kPadded) {
    const uint8_t pad = aSegment[aSize - 1];
    if (pad == 0 || pad >= payload) RaiseCorrupt(aRefNr, "Record segment has a bad pad count");
    payload -= pad;
  }
  if (payload == 0) RaiseCorrupt(aRefNr, "Record segment holds no record");
  try {
    reCompressionEngine->DecompressRecord(aSegment + 1, static_cast<uint16_t>(payload), aRecord);
  } catch (const EzbBaseException& e) {
    if (e.GetErrorCode() != zbErr::CorruptFile) throw;
    RaiseCorrupt(aRefNr, e.Message().c_str());
  }
}

void TzbVariableRecordEngine::DecodeHome(TzbBaseTransaction* aTrans, const uint8_t* aSegment, uint16_t aSize,
                                         int64_t aRefNr, PzbByteArray aRecord) {
  if (!(aSegment[0] & kForward)) {
    Decode(aSegment, aSize, aRecord, aRefNr);
    return;
  }
  if (aSize != kForwardSize || aSegment[0] != kForward) RaiseCorrupt(aRefNr, "Forward reference is not 9 bytes");
  TSegment home;
  home.P = const_cast<uint8_t*>(aSegment);
  home.Size = aSize;
  home.Ref = aRefNr;
  TSegment target;
  GetTarget(aTrans, home, target);
  Decode(target.P, target.Size, aRecord, target.Ref);
}

void TzbVariableRecordEngine::Encode(const uint8_t* aRecord, bool aCopyRaw, TEncoded& aEncoded) {
  aEncoded.Pointers.clear();
  aEncoded.Sizes.clear();
  uint32_t n = reCompressionEngine->CompressRecord(aRecord, reRecordBuffer);
  if (n != 0) {
    aEncoded.Flags = 0;
    if (n < kMinPayload) {
      // The pad bytes carry no meaning; zeroes keep the stored bytes stable.
      std::memset(reRecordBuffer + n, 0, kMinPayload - 1 - n);
      reRecordBuffer[kMinPayload - 1] = static_cast<uint8_t>(kMinPayload - n);
      aEncoded.Flags = kPadded;
      n = kMinPayload;
    }
    aEncoded.Pointers = {&aEncoded.Flags, reRecordBuffer};
    aEncoded.Sizes = {1, n};
    aEncoded.Payload = n;
  } else {
    aEncoded.Flags = reRawPadding ? kRaw | kPadded : kRaw;
    const uint8_t* record = aRecord;
    if (aCopyRaw) {
      std::memcpy(reRecordBuffer, aRecord, breRecordLength);
      record = reRecordBuffer;
    }
    aEncoded.Pointers = {&aEncoded.Flags, record, reRawPadding};
    aEncoded.Sizes = {1, breRecordLength, reRawPaddingSize};
    aEncoded.Payload = uint32_t{breRecordLength} + reRawPaddingSize;
  }
  // A segment that no block can hold would come back as reference 0.
  if (aEncoded.Payload + 1 > reHeapEngine->BlockHeapEngine()->MaxSegmentSize())
    throw EzbVariableRecordEngineException(zbErr::MaxRecordSizeExceeded,
                                           "Maximum record size has been exceeded [%s, %d bytes]",
                                           {breDataFile->fiName(), aEncoded.Payload + 1});
}

void TzbVariableRecordEngine::ChangeRecordCount(TzbBaseTransaction* aTrans, int32_t aDelta) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(NewHeaderAccess(aTrans, true));
  uint8_t* at = header->Header + reHeaderSection + kCountAt;
  const uint32_t count = GetU32(at);
  if (aDelta < 0 && count == 0) throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  SetU32(at, count + static_cast<uint32_t>(aDelta));
}

TzbBlockNumber TzbVariableRecordEngine::EndBlock(TzbBaseTransaction* aTrans, bool aFromLast) const {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(NewHeaderAccess(aTrans, false));
  const uint8_t* section = header->Header + reHeaderSection;
  const TzbBlockNumber first = GetU32(section + kFirstAt);
  const TzbBlockNumber last = GetU32(section + kLastAt);
  // No chain means no records, and a chain has both ends.
  if ((first == 0) != (last == 0) || (first == 0 && GetU32(section + kCountAt) != 0))
    throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  return aFromLast ? last : first;
}

// --- changes ----------------------------------------------------------------

void TzbVariableRecordEngine::AddRecord(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData) {
  TEncoded encoded;
  Encode(aRecData, false, encoded);
  const int64_t ref = reHeapEngine->AllocSegment(aTrans, encoded.Pointers, encoded.Sizes);
  ZB_VARIABLE_RECORD_CHECK(ref != 0);
  ChangeRecordCount(aTrans, 1);
  aRefNr = ref;
}

void TzbVariableRecordEngine::DeleteRecordSegments(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aIsTarget) {
  TSegment segment;
  GetSegment(aTrans, aRefNr, true, segment);
  const uint8_t flags = segment.Flags();
  // A forward target is deleted only with its home segment, which would
  // otherwise point at a freed segment.
  if (!aIsTarget && (flags & kTarget))
    throw EzbVariableRecordEngineException(zbErr::InvalidRecordReference,
                                           "Record reference number is invalid [%s, ref %d]",
                                           {breDataFile->fiName(), aRefNr});
  if (aIsTarget && ((flags & kForward) || !(flags & kTarget)))
    RaiseCorrupt(aRefNr, "Forward reference does not name a forward target");
  if (flags & kForward) {
    const int64_t target = GetI64(segment.P + 1);
    if (target == 0 || target == aRefNr) RaiseCorrupt(aRefNr, "Forward reference names no record");
    DeleteRecordSegments(aTrans, target, true);
  }
  reHeapEngine->BlockHeapEngine()->FreeSegment(segment.Held.Block, segment.Number());
}

void TzbVariableRecordEngine::DeleteRecord(TzbBaseTransaction* aTrans, int64_t aRefNr) {
  {
    std::unique_ptr<TzbBaseFileHeaderAccess> header(NewHeaderAccess(aTrans, false));
    if (GetU32(header->Header + reHeaderSection + kCountAt) == 0)
      throw EzbVariableRecordEngineException(zbErr::CorruptHeader);
  }
  DeleteRecordSegments(aTrans, aRefNr, false);
  ChangeRecordCount(aTrans, -1);
}

void TzbVariableRecordEngine::UpdateRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aNewRecord,
                                           PzbByteArray aOldRecord) {
  TSegment home;
  GetSegment(aTrans, aRefNr, true, home);
  if (home.Flags() & kTarget)
    throw EzbVariableRecordEngineException(zbErr::InvalidRecordReference,
                                           "Record reference number is invalid [%s, ref %d]",
                                           {breDataFile->fiName(), aRefNr});
  // Encoded first, so that a record too large changes nothing; copied,
  // since aOldRecord may be aNewRecord.
  TEncoded encoded;
  Encode(aNewRecord, true, encoded);
  TzbBaseBlockHeapEngine& blockHeap = *reHeapEngine->BlockHeapEngine();
  if (home.Flags() & kForward) {
    const int64_t target = GetI64(home.P + 1);
    if (aOldRecord) {
      TSegment old;
      GetTarget(aTrans, home, old);
      Decode(old.P, old.Size, aOldRecord, old.Ref);
    }
    if (target == 0 || target == aRefNr) RaiseCorrupt(aRefNr, "Forward reference names no record");
    DeleteRecordSegments(aTrans, target, true);
  } else if (aOldRecord) {
    Decode(home.P, home.Size, aOldRecord, aRefNr);
  }

  uint8_t* p = blockHeap.ReAllocSegment(home.Held.Block, static_cast<uint16_t>(encoded.Payload + 1), home.Number());
  if (p) {
    uint32_t at = 0;
    for (size_t i = 0; i < encoded.Sizes.size(); ++i) {
      if (encoded.Sizes[i] == 0) continue;
      std::memcpy(p + at, encoded.Pointers[i], encoded.Sizes[i]);
      at += encoded.Sizes[i];
    }
    return;
  }
  // No room at home: the record moves and home keeps the way to it.
  encoded.Flags |= kTarget;
  const int64_t target = reHeapEngine->AllocSegment(aTrans, encoded.Pointers, encoded.Sizes);
  ZB_VARIABLE_RECORD_CHECK(target != 0);
  p = blockHeap.ReAllocSegment(home.Held.Block, kForwardSize, home.Number());
  ZB_VARIABLE_RECORD_CHECK(p != nullptr);
  p[0] = kForward;
  std::memcpy(p + 1, &target, 8);
}

void TzbVariableRecordEngine::ReplaceAllRecords(TzbBaseTransaction* /*aTrans*/,
                                                const TzbGetRecordCallback& /*aCallback*/) {
  throw EzbVariableRecordEngineException(zbErr::NotSupported,
                                         "ReplaceAllRecords is not supported by TzbVariableRecordEngine");
}

void TzbVariableRecordEngine::Rollback(TzbBaseTransaction* aTrans) { reHeapEngine->Rollback(aTrans); }

// --- reads ------------------------------------------------------------------

void TzbVariableRecordEngine::ReadRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aRecData) {
  TSegment segment;
  GetSegment(aTrans, aRefNr, false, segment);
  if (segment.Flags() & kForward) {
    TSegment target;
    GetTarget(aTrans, segment, target);
    segment.Held.Reset();
    if (aRecData) Decode(target.P, target.Size, aRecData, target.Ref);
    return;
  }
  if (aRecData) Decode(segment.P, segment.Size, aRecData, aRefNr);
}

void TzbVariableRecordEngine::GetRecordCount(TzbBaseTransaction* aTrans, uint32_t& aCount) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(NewHeaderAccess(aTrans, false));
  aCount = GetU32(header->Header + reHeaderSection + kCountAt);
}

void TzbVariableRecordEngine::ScanNeighbour(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                            PzbByteArray aRecData, bool aBackward) {
  aRefNr = 0;
  TWalk walk(*this, aTrans, aBackward);
  const bool open = aFromRefNr != 0 ? walk.Open(BlockOf(aFromRefNr), static_cast<uint32_t>(aFromRefNr))
                                    : walk.Open(EndBlock(aTrans, aBackward), aBackward ? kLastSegment : 0);
  if (!open) return;
  do {
    while (walk.NextSegment()) {
      if (walk.P[0] & kTarget) continue;
      aRefNr = walk.Ref();
      if (aRecData) DecodeHome(aTrans, walk.P, walk.Size, aRefNr, aRecData);
      return;
    }
  } while (walk.NextBlock());
}

void TzbVariableRecordEngine::ReadNextRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                             PzbByteArray aRecData) {
  ScanNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TzbVariableRecordEngine::ReadPrevRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                                             PzbByteArray aRecData) {
  ScanNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

void TzbVariableRecordEngine::DoIterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                        TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter,
                                        bool aBackward) {
  if (!RecordEngineVariableFilterActive(aFilter)) aFilter = nullptr;
  aRefNr = 0;
  TPoolBuffer pooled(reRecordAllocator);
  PzbByteArray buffer = nullptr;
  bool lent = false;
  if (aData && *aData) {
    buffer = *aData;
  } else if (aData || aFilter) {
    buffer = pooled.Take();
    if (aData) {
      *aData = buffer;
      lent = true;
    }
  }
  // The caller's pointer must not outlive the pool buffer.
  struct TTakeBack {
    PPzbByteArray Data;
    bool Lent;
    ~TTakeBack() {
      if (Lent) *Data = nullptr;
    }
  } takeBack{aData, lent};

  TWalk walk(*this, aTrans, aBackward);
  if (!walk.Open(EndBlock(aTrans, aBackward), aBackward ? kLastSegment : 0)) return;
  uint32_t visited = 0;
  do {
    while (walk.NextSegment()) {
      if (++visited % kRecordEngineVariableDeadlinePeriod == 2) zbCheckDeadline();
      if (walk.P[0] & kTarget) continue;
      aRefNr = walk.Ref();
      if (buffer) DecodeHome(aTrans, walk.P, walk.Size, aRefNr, buffer);
      if (aFilter && !aFilter->MatchesBuffer(buffer)) continue;
      if (aIterator(aCookie, aRefNr, buffer) == rirStop) return;
    }
  } while (walk.NextBlock());
  aRefNr = 0;
}

void TzbVariableRecordEngine::Iterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                      TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, false);
}

void TzbVariableRecordEngine::IterateBackward(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                                              TzbRecordIterator aIterator, void* aCookie,
                                              TzbBaseFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, true);
}

uint32_t TzbVariableRecordEngine::DoRecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                                             uint32_t& aRecNo, bool aBackward) {
  if (!RecordEngineVariableFilterActive(aFilter)) aFilter = nullptr;
  aRecNo = 0;
  TPoolBuffer pooled(reRecordAllocator);
  PzbByteArray buffer = aFilter ? pooled.Take() : nullptr;
  TWalk walk(*this, aTrans, aBackward);
  if (!walk.Open(EndBlock(aTrans, aBackward), aBackward ? kLastSegment : 0)) return zbErr::AtEndOfTable;
  uint32_t visited = 0;
  do {
    while (walk.NextSegment()) {
      if (++visited % kRecordEngineVariableDeadlinePeriod == 2) zbCheckDeadline();
      if (walk.P[0] & kTarget) continue;
      const int64_t ref = walk.Ref();
      bool passes = true;
      if (aFilter) {
        DecodeHome(aTrans, walk.P, walk.Size, ref, buffer);
        passes = aFilter->MatchesBuffer(buffer);
      }
      if (passes) ++aRecNo;
      if (ref == aRefNr) return passes ? 0 : zbErr::NoCurrentRecord;
    }
  } while (walk.NextBlock());
  return zbErr::AtEndOfTable;
}

uint32_t TzbVariableRecordEngine::RecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                                           uint32_t& aRecNo, bool aFlipOrder) {
  return DoRecNoGet(aTrans, aRefNr, aFilter, aRecNo, aFlipOrder);
}

uint32_t TzbVariableRecordEngine::DoRecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                                             TzbBaseFilterEngine* aFilter, bool aBackward) {
  if (!RecordEngineVariableFilterActive(aFilter)) aFilter = nullptr;
  aRefNr = 0;
  if (aRecNo == 0) return zbErr::AtEndOfTable;
  TPoolBuffer pooled(reRecordAllocator);
  PzbByteArray buffer = aFilter ? pooled.Take() : nullptr;
  TWalk walk(*this, aTrans, aBackward);
  if (!walk.Open(EndBlock(aTrans, aBackward), aBackward ? kLastSegment : 0)) return zbErr::AtEndOfTable;
  uint32_t visited = 0;
  uint32_t count = 0;
  do {
    while (walk.NextSegment()) {
      if (++visited % kRecordEngineVariableDeadlinePeriod == 2) zbCheckDeadline();
      if (walk.P[0] & kTarget) continue;
      const int64_t ref = walk.Ref();
      if (aFilter) {
        DecodeHome(aTrans, walk.P, walk.Size, ref, buffer);
        if (!aFilter->MatchesBuffer(buffer)) continue;
      }
      if (++count == aRecNo) {
        aRefNr = ref;
        return 0;
      }
    }
  } while (walk.NextBlock());
  return zbErr::AtEndOfTable;
}

uint32_t TzbVariableRecordEngine::RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                                           TzbBaseFilterEngine* aFilter, bool aFlipOrder) {
  return DoRecNoSet(aTrans, aRecNo, aRefNr, aFilter, aFlipOrder);
}

int32_t TzbVariableRecordEngine::GetRecoverID() { return reHeapEngine->ID(); }

TzbRecordIteratorResult TzbVariableRecordEngine::RecoverIterate(PzbBlock aBlock, TzbBlockNumber aBlockNumber,
                                                                PPzbByteArray aData, TzbRecordIterator aIterator,
                                                                void* aCookie) {
  TzbRecordIteratorResult result = rirContinue;
  if (!aBlock || std::memcmp(aBlock, reHeapEngine->SigDataBlock().data(), 4) != 0 || ThisBlock(aBlock) != aBlockNumber)
    return result;
  TPoolBuffer pooled(reRecordAllocator);
  PzbByteArray buffer = nullptr;
  bool lent = false;
  if (aData && *aData) {
    buffer = *aData;
  } else if (aData) {
    buffer = pooled.Take();
    *aData = buffer;
    lent = true;
  }
  TzbBaseBlockHeapEngine& blockHeap = *reHeapEngine->BlockHeapEngine();
  uint32_t segment = 0;
  uint16_t counter = 0;
  for (;;) {
    uint16_t size = 0;
    const uint8_t* p = nullptr;
    try {
      p = blockHeap.GetNextSegment(aBlock, segment, size);
    } catch (const EzbBaseException&) {
      break;  // a damaged block yields what was read before the damage
    }
    if (!p || size < 2) break;
    if (++counter % kRecordEngineVariableDeadlinePeriod == 2) zbCheckDeadline();
    if (p[0] & kForward) continue;
    if (buffer) {
      try {
        Decode(p, size, buffer, MakeRef(aBlockNumber, segment));
      } catch (const EzbBaseException& e) {
        if (e.GetErrorCode() != zbErr::CorruptFile) throw;
        continue;
      }
    }
    result = aIterator(aCookie, 0, buffer);
    if (result == rirStop) break;
  }
  if (lent) *aData = nullptr;
  return result;
}

TzbRecordIteratorResult TzbVariableRecordEngine::ReadRecordForIterate(TzbBaseTransaction* aTrans, int64_t aRefNr,
                                                                      PPzbByteArray aData, TzbRecordIterator aIterator,
                                                                      void* aCookie, TzbBaseFilterEngine* aFilter) {
  ZB_VARIABLE_RECORD_CHECK(!aFilter || aFilter->GetActive());
  if (!aData && !aFilter) {
    {
      TSegment segment;
      GetSegment(aTrans, aRefNr, false, segment);
    }
    return aIterator(aCookie, aRefNr, nullptr);
  }
  TPoolBuffer pooled(reRecordAllocator);
  PzbByteArray buffer = pooled.Take();
  if (aData) *aData = buffer;
  struct TTakeBack {
    PPzbByteArray Data;
    ~TTakeBack() {
      if (Data) *Data = nullptr;
    }
  } takeBack{aData};
  ReadRecord(aTrans, aRefNr, buffer);
  if (aFilter && !aFilter->MatchesBuffer(buffer)) return rirContinue;
  return aIterator(aCookie, aRefNr, buffer);
}

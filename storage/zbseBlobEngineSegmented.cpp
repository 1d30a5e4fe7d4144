/*
 * Keeps each BLOB as a tree of heap segments; the reference of the root is the BLOB number. Small
 * contents lie in the root itself, larger ones turn it into a directory whose entries pair a
 * segment reference with the BLOB offset where that segment's range ends. Read, Write and Truncate
 * open the root with GetSegment, check it with RootLength and recurse down the entries. Children
 * may change their reference, so parents write entries back; the root may not. A heap change can
 * move segments within a block, so pointers are refreshed before their next use.
 */
#include "storage/zbseBlobEngineSegmented.h"

#include <algorithm>
#include <cstring>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

namespace {

// The first byte of a segment, kept in the file, so the values are fixed. File and link roots come
// with 8-bit or 16-bit names. kInline has its byte count in byte 12, kData has nothing but BLOB
// bytes behind the tag, and kDirectory has link items there. DeleteBlob relies on kLink16 being
// the highest.
constexpr uint8_t kEmpty = 0, kFile8 = 1, kLink8 = 2, kInline = 3, kData = 4, kDirectory = 5, kFile16 = 6,
                  kLink16 = 7;
constexpr uint32_t kItem = sizeof(TzbBlobSegmentLinkItem);
// The tag plus 12 bytes, exactly a directory of one entry. Truncate brings a root back to this
// size when little or nothing is left in it.
constexpr uint32_t kSmallRoot = 13;
// The 13 bytes of a small root less the tag and the count in its last byte: 13 - 1 - 1 = 11.
constexpr uint32_t kMaxInline = 11;
// Tables below this version store names in the ANSI code page, the others in UTF-16.
constexpr int32_t kUnicodeNames = 30000;
// Each level multiplies the entries by at least two; no BLOB of 4 GB needs
// more levels than this, so a deeper tree is damaged (or runs in a circle).
constexpr int kMaxDepth = 40;

const TzbSubEngineRegistration<TzbSegmentedBlobEngine> sBlobEngineSegmentedRegistration({"zb1xDefault"});

// Entries start right behind the one-byte tag, at offsets 1, 13, 25, and so are not aligned; hence
// memcpy and not a cast. The index is not checked here: callers keep it below Items().
TzbBlobSegmentLinkItem ItemAt(const uint8_t* aSegment, uint32_t aIndex) noexcept {
  TzbBlobSegmentLinkItem item;
  std::memcpy(&item, aSegment + 1 + kItem * aIndex, kItem);
  return item;
}
void SetItemAt(uint8_t* aSegment, uint32_t aIndex, const TzbBlobSegmentLinkItem& aItem) noexcept {
  std::memcpy(aSegment + 1 + kItem * aIndex, &aItem, kItem);
}

// The first entry whose end lies beyond aOffset; aCount when none does.
uint32_t FindLinkItem(const uint8_t* aSegment, uint32_t aCount, uint32_t aOffset) noexcept {
  // A binary search that relies on strictly rising ends, which RootLength checks. With ends 100,
  // 200 and 300, offset 99 gives 0, while offset 100 gives 1, since byte 100 is the first one of
  // the second segment. Offset 300 gives 3, one past the last entry; the writers turn that back
  // into the last entry to append. The bounds are signed because high can drop to -1.
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(aCount) - 1;
  while (low <= high) {
    const int64_t middle = (low + high) / 2;
    const uint32_t end = ItemAt(aSegment, static_cast<uint32_t>(middle)).bsliSegmentSize;
    if (end < aOffset)
      low = middle + 1;
    else if (end > aOffset)
      high = middle - 1;
    else
      return static_cast<uint32_t>(middle + 1);
  }
  return static_cast<uint32_t>(low);
}

// Byte counts into end offsets from aStart.
void CountsToEnds(std::vector<TzbBlobSegmentLinkItem>& aItems, uint32_t aStart) noexcept {
  // Counts 100 and 50 with a start of 200 become the ends 300 and 350.
  uint32_t at = aStart;
  for (auto& item : aItems) {
    at += item.bsliSegmentSize;
    item.bsliSegmentSize = at;
  }
}

std::string Decode8(const uint8_t* aBytes, uint32_t aLength, bool aToZero) {
  uint32_t n = aLength;
  // File names may carry zero padding and are cut at the first zero; link names have none and use
  // the full length.
  if (aToZero) n = static_cast<uint32_t>(std::find(aBytes, aBytes + aLength, 0) - aBytes);
  std::u16string text;
  zbCodePageToUtf16(zbGetAnsiCodePage(), std::string_view(reinterpret_cast<const char*>(aBytes), n), text);
  return zbUtf16ToUtf8(text);
}

std::string Decode16(const uint8_t* aBytes, uint32_t aUnits, bool aToZero) {
  std::u16string text(aUnits, u'\0');
  std::memcpy(text.data(), aBytes, 2 * size_t{aUnits});
  // Without a zero, find yields npos and min keeps the whole text.
  if (aToZero) text.resize(std::min(text.find(u'\0'), text.size()));
  return zbUtf16ToUtf8(text);
}

}  // namespace

// A segment held for the length of a scope, with its place in its block.
struct TzbSegmentedBlobEngine::TSegment {
  // P points into this block and must not be used once Held is reset.
  TzbHeldBlock Held;
  uint8_t* P = nullptr;
  uint16_t Size = 0;
  uint32_t Number = 0;
  int64_t Ref = 0;
  TzbBaseBlockHeapEngine* Heap = nullptr;

  uint8_t Tag() const noexcept { return P[0]; }
  // Meaningful for a directory only: 37 bytes are (37 - 1) / 12 = 3 entries.
  uint32_t Items() const noexcept { return (Size - 1u) / kItem; }
  // After any change that may have moved segments of the block.
  void Refresh() { P = Heap->GetSegment(Held.Block, Number, Size); }
  bool Resize(uint32_t aSize) {
    // Segment sizes are 16-bit, so a larger one is refused before the cast below could cut it.
    // Resizing stays within the block, which keeps the reference; False means no room, and callers
    // then go on with the segment at its old size.
    if (aSize > 0xFFFF) return false;
    uint8_t* p = Heap->ReAllocSegment(Held.Block, static_cast<uint16_t>(aSize), Number);
    if (!p) return false;
    Refresh();
    return true;
  }
  // Does not count the segment's own bytes, so callers compare a wanted size with Size + Room().
  uint16_t Room() { return Heap->GetFreespace(Held.Block); }
  void Free() {
    Heap->FreeSegment(Held.Block, Number);
    P = nullptr;
  }
};

TzbSegmentedBlobHeapHeaderHandler::TzbSegmentedBlobHeapHeaderHandler(TzbSegmentedBlobEngine* aEngine)
    : bhhhHeaderSection(aEngine->HeaderSection()) {}

uint32_t TzbSegmentedBlobHeapHeaderHandler::GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) {
  return GetU32(aHeaderAccess->Header + bhhhHeaderSection);
}

void TzbSegmentedBlobHeapHeaderHandler::SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess,
                                                               uint32_t aBlockNumber) {
  SetU32(aHeaderAccess->Header + bhhhHeaderSection, aBlockNumber);
}

TzbSegmentedBlobEngine::TzbSegmentedBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                               TzbBaseTransaction* aTrans)
    : TzbBaseBlobEngine(aDescriptor, aFiles, aTrans) {
  auto* descriptor = dynamic_cast<TzbHeapBlobDescriptor*>(aDescriptor);
  if (!descriptor) throw EzbSegmentedBlobEngineException(zbErr::InvalidDescriptor, "TzbHeapBlobDescriptor is required");
  if (!descriptor->HeapDescriptor())
    throw EzbSegmentedBlobEngineException(zbErr::InvalidDescriptor, "A HeapDescriptor is required");
  {
    // The header access ends with this scope, before the heap engine is created over the same
    // file.
    std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, aTrans != nullptr));
    beHeaderSection = header->RegisterHeaderSection(descriptor->HeaderSection(), 4, aTrans != nullptr, false);
    // The section must lie within the bytes the header block carries.
    if (beHeaderSection < sizeof(TzbCommonFileHeader) || beHeaderSection + 4u > zbUsableBlockSize(*bbeBlobFile->_File()))
      throw EzbSegmentedBlobEngineException(zbErr::CorruptHeader);
    // This is the word the header handler reads and writes as the first management block; a new
    // file starts it at 0.
    if (aTrans) SetU32(header->Header + beHeaderSection, 0);
  }
  // Has to come after the section is registered: the handler copies the section's offset when it
  // is built and does not ask again.
  beHeapEngine = TzbBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), bbeBlobFile, CreateHeapHeaderHandler());
}

TzbSegmentedBlobEngine::~TzbSegmentedBlobEngine() = default;

TzbSegmentedBlobEngine::TzbHeapHeaderHandlerClass TzbSegmentedBlobEngine::GetHeapHeaderHandlerClass() {
  return [](TzbSegmentedBlobEngine* aEngine) -> std::unique_ptr<TzbHeapHeaderHandler> {
    return std::make_unique<TzbSegmentedBlobHeapHeaderHandler>(aEngine);
  };
}

std::unique_ptr<TzbHeapHeaderHandler> TzbSegmentedBlobEngine::CreateHeapHeaderHandler() {
  return GetHeapHeaderHandlerClass()(this);
}

// Makes the same descriptor checks as the constructor but needs no file, then has the heap
// descriptor checked in turn.
void TzbSegmentedBlobEngine::CheckValidBaseFromDescriptor(TzbBaseBlobDescriptor* aDescriptor) {
  auto* descriptor = dynamic_cast<TzbHeapBlobDescriptor*>(aDescriptor);
  if (!descriptor)
    throw EzbSegmentedBlobEngineException(zbErr::InvalidDescriptor,
                                          "Blob descriptor must be a TzbHeapBlobDescriptor is required");
  if (!descriptor->HeapDescriptor())
    throw EzbSegmentedBlobEngineException(zbErr::InvalidDescriptor, "A HeapDescriptor is required");
  TzbBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor->HeapDescriptor());
}

void TzbSegmentedBlobEngine::RaiseBadData(int64_t aRef) const {
  throw EzbSegmentedBlobEngineException(
      zbErr::GeneralBlobError, "BLOB segment is not what the engine expects [%s, (%d)]", {bbeBlobFile->fiName(), aRef});
}

// Opens one segment and fills a TSegment that holds its block. aRoot marks a reference that came
// in as a BLOB number and not out of a directory: only then is a deleted segment or a freed block
// reported as an invalid number. Below the root the heap's own error goes on, because a directory
// entry must lead to a segment.
TzbSegmentedBlobEngine::TSegment TzbSegmentedBlobEngine::GetSegment(TzbBaseTransaction* aTrans, int64_t aRef,
                                                                    bool aMarkDirty, bool aRoot) {
  TSegment s;
  s.Ref = aRef;
  // The low 32 bits of a reference are the segment number, the high 32 bits the block number:
  // 0x0000000500000002 is segment 2 of block 5.
  s.Number = static_cast<uint32_t>(aRef);
  s.Heap = beHeapEngine->BlockHeapEngine();
  try {
    s.P = beHeapEngine->GetSegment(aTrans, aRef, aMarkDirty, s.Size, s.Held.Block, s.Held.Release);
  } catch (const EzbBaseException& e) {
    // A BLOB number a client kept may name a root deleted since, or a block
    // freed with it: no damage of the file.
    if (aRoot && (e.GetErrorCode() == zbErr::SegmentDeleted || RootBlockIsFree(aTrans, aRef)))
      throw EzbSegmentedBlobEngineException(zbErr::InvalidBlobHandle, "No BLOB has this number [%s, (%d)]",
                                            {beHeapEngine->DataFile()->fiName(), aRef});
    throw;
  }
  // Tag() reads the first byte unchecked, so an empty segment has to stop here.
  if (s.Size == 0) RaiseBadData(aRef);
  return s;
}

// Runs while GetSegment is handling an error. A second failure while reading the block is
// therefore swallowed and answered with False, and the first error is the one the caller sees.
bool TzbSegmentedBlobEngine::RootBlockIsFree(TzbBaseTransaction* aTrans, int64_t aRef) {
  TzbBlockAccess* file = beHeapEngine->DataFile();
  const auto n = static_cast<TzbBlockNumber>(static_cast<uint64_t>(aRef) >> 32);
  // Block 0 is the header block and holds no segments.
  if (n == 0 || !file->ValidBlock(n, aTrans)) return false;
  TzbHeldBlock held;
  try {
    held.Block = file->GetBlock(aTrans, n, 0, false, held.Release);
  } catch (const EzbBaseException&) {
    return false;
  }
  return BlockReadsFree(held.Block);
}

namespace {

// The length of an ordinary root; checks the form the tag promises.
bool RootLength(const uint8_t* aP, uint32_t aSize, uint32_t& aLength) {
  switch (aP[0]) {
    case kEmpty:
      aLength = 0;
      return aSize == kSmallRoot;
    case kInline:
      aLength = aP[12];
      return aSize == kSmallRoot && aLength >= 1 && aLength <= kMaxInline;
    case kData:
      aLength = aSize - 1;
      // At least 12 bytes of content, since 11 or fewer are kept inline.
      return aSize >= kSmallRoot;
    case kDirectory: {
      if (aSize < kSmallRoot || (aSize - 1) % kItem != 0) return false;
      uint32_t previous = 0;
      // Strictly rising ends rule out empty children and are what FindLinkItem needs. A reference
      // with a zero high half would name block 0 and is refused. The last end is the length: ends
      // 100 and 250 mean a BLOB of 250 bytes.
      for (uint32_t i = 0; i < (aSize - 1) / kItem; ++i) {
        const TzbBlobSegmentLinkItem item = ItemAt(aP, i);
        if (item.bsliSegmentSize <= previous || (static_cast<uint64_t>(item.bsliSegmentRef) >> 32) == 0) return false;
        previous = item.bsliSegmentSize;
      }
      aLength = previous;
      return true;
    }
    default:
      return false;
  }
}

// A child directory's entries must cover exactly [aStart, aEnd).
bool DirectoryFits(const uint8_t* aP, uint32_t aSize, uint32_t aStart, uint32_t aEnd) {
  uint32_t length;
  if (aP[0] != kDirectory || !RootLength(aP, aSize, length)) return false;
  // Ends are offsets in the whole BLOB, also in a child. For the range [100, 250) a first end of
  // 100 would mean an empty child, and a last end other than 250 would contradict the parent's
  // entry.
  return ItemAt(aP, 0).bsliSegmentSize > aStart && length == aEnd;
}

}  // namespace

// --- creating --------------------------------------------------------------

int64_t TzbSegmentedBlobEngine::AllocRoot(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                                          const TzbHeapSizes& aSizes, const std::string& aName) {
  // Added up in 64 bits so that the sum cannot wrap and slip under the size limit. A total over
  // the limit is not even offered to the heap; it gets the same 0 as a failed allocation.
  uint64_t total = 0;
  for (uint32_t size : aSizes) total += size;
  const int64_t ref = total > beHeapEngine->BlockHeapEngine()->MaxSegmentSize()
                          ? 0
                          : beHeapEngine->AllocSegment(aTrans, aPointers, aSizes);
  if (ref == 0)
    throw EzbSegmentedBlobEngineException(zbErr::BlobTooLarge, "Name is too long for a BLOB [%s, \"%s\"]",
                                          {bbeBlobFile->fiName(), aName});
  return ref;
}

void TzbSegmentedBlobEngine::AddBlob(TzbBaseTransaction* aTrans, int64_t& aBlobNr) {
  const uint8_t tag = kEmpty;
  // The 12 bytes behind the tag have no source and are only reserved. They make the root large
  // enough to become an inline root or a directory of one entry later without growing.
  aBlobNr = AllocRoot(aTrans, {&tag, nullptr}, {1, 12}, "");
}

void TzbSegmentedBlobEngine::AddFileBlob(TzbBaseTransaction* aTrans, const std::string& aFileName,
                                         int64_t& aBlobNr) {
  CheckFileBlobAllowed(aFileName);
  std::u16string name16 = zbUtf8ToUtf16(aFileName);
  if (bseTableVersion < kUnicodeNames) {
    std::string name;
    if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), name16, name))
      throw EzbSegmentedBlobEngineException(zbErr::GeneralBlobError, "Name cannot be stored [%s, \"%s\"]",
                                            {bbeBlobFile->fiName(), aFileName});
    // Padding to 12 bytes brings the root to 13; IsFileBlob drops the zeros again.
    if (name.size() < 12) name.resize(12, '\0');
    const uint8_t tag = kFile8;
    aBlobNr = AllocRoot(aTrans, {&tag, name.data()}, {1, static_cast<uint32_t>(name.size())}, aFileName);
  } else {
    // The same for 16-bit names, with more zeros than the minimum: a name of 3 units becomes 3 +
    // 12 - 1 = 14 units, or 28 bytes.
    if (name16.size() < 6) name16.resize(name16.size() + 12 - name16.size() / 2, u'\0');
    const uint8_t tag = kFile16;
    aBlobNr = AllocRoot(aTrans, {&tag, name16.data()}, {1, static_cast<uint32_t>(2 * name16.size())}, aFileName);
  }
}

void TzbSegmentedBlobEngine::AddBlobLink(TzbBaseTransaction* aTrans, const std::string& aTableName,
                                         int64_t aTableBlobNr, int64_t& aBlobNr) {
  const std::u16string name16 = zbUtf8ToUtf16(aTableName);
  if (bseTableVersion < kUnicodeNames) {
    std::string name;
    if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), name16, name))
      throw EzbSegmentedBlobEngineException(zbErr::GeneralBlobError, "Name cannot be stored [%s, \"%s\"]",
                                            {bbeBlobFile->fiName(), aTableName});
    const uint8_t tag = kLink8;
    // Tag, 8 bytes of the source BLOB number, then the name up to the end of the segment. The name
    // has no terminator: the segment size alone tells its length.
    aBlobNr = AllocRoot(aTrans, {&tag, &aTableBlobNr, name.data()}, {1, 8, static_cast<uint32_t>(name.size())},
                        aTableName);
  } else {
    const uint8_t tag = kLink16;
    aBlobNr = AllocRoot(aTrans, {&tag, &aTableBlobNr, name16.data()},
                        {1, 8, static_cast<uint32_t>(2 * name16.size())}, aTableName);
  }
}

// --- kinds -----------------------------------------------------------------

bool TzbSegmentedBlobEngine::IsFileBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aFileName) {
  aFileName.clear();
  TSegment root = GetSegment(aTrans, aBlobNr, false, true);
  if (root.Tag() == kFile8) {
    aFileName = Decode8(root.P + 1, root.Size - 1u, true);
    return true;
  }
  if (root.Tag() == kFile16) {
    aFileName = Decode16(root.P + 1, (root.Size - 1u) / 2, true);
    return true;
  }
  return false;
}

bool TzbSegmentedBlobEngine::IsBlobLink(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aSrcTableName,
                                        int64_t& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  TSegment root = GetSegment(aTrans, aBlobNr, false, true);
  // Tag and number take 9 bytes. A shorter root counts as no link, and callers that have already
  // seen a link tag then answer GeneralBlobError.
  if ((root.Tag() != kLink8 && root.Tag() != kLink16) || root.Size < 9) return false;
  std::memcpy(&aSrcTableBlobNr, root.P + 1, 8);
  aSrcTableName = root.Tag() == kLink8 ? Decode8(root.P + 9, root.Size - 9u, false)
                                       : Decode16(root.P + 9, (root.Size - 9u) / 2, false);
  return true;
}

uint32_t TzbSegmentedBlobEngine::GetBlobLength(TzbBaseTransaction* aTrans, int64_t aBlobNr,
                                               const TzbBlobLinkGetLength& aLengthMethod, uint32_t& aLength) {
  aLength = 0;
  TSegment root = GetSegment(aTrans, aBlobNr, false, true);
  const uint8_t tag = root.Tag();
  if (tag == kFile8 || tag == kFile16) {
    std::string name;
    // The root is let go before IsFileBlob opens it again and the work moves on to the named file.
    // root.P is dead from here on, which is why the tag was copied out first.
    root.Held.Reset();
    IsFileBlob(aTrans, aBlobNr, name);
    return GetFileBlobLength(name, aLength);
  }
  if (tag == kLink8 || tag == kLink16) {
    std::string name;
    int64_t source;
    root.Held.Reset();
    // A damaged link or a missing method comes back as an error code and not as an exception; 0
    // means success.
    if (!IsBlobLink(aTrans, aBlobNr, name, source) || !aLengthMethod) return zbErr::GeneralBlobError;
    return aLengthMethod(name, source, aLength);
  }
  if (!RootLength(root.P, root.Size, aLength)) {
    aLength = 0;
    return zbErr::GeneralBlobError;
  }
  return 0;
}

// --- reading ---------------------------------------------------------------

void TzbSegmentedBlobEngine::ReadSegment(TzbBaseTransaction* aTrans, int64_t aRef, uint32_t aStart, uint32_t aEnd,
                                         uint32_t& aPosition, uint32_t& aWanted, TStream& aStream, int aDepth) {
  // Copies the wanted part of the child's range [aStart, aEnd) to the stream. aPosition is an
  // offset in the whole BLOB, and it and aWanted carry on from child to child. With children [0,
  // 100) and [100, 200), a read of 80 bytes at 50 takes 50 from the first and leaves position 100
  // and 30 wanted bytes for the second.
  if (aDepth > kMaxDepth) RaiseBadData(aRef);
  TSegment child = GetSegment(aTrans, aRef, false);
  if (child.Tag() == kData) {
    // A data segment holds exactly its range of the BLOB.
    if (child.Size - 1u != aEnd - aStart || aPosition < aStart || aPosition >= aEnd) RaiseBadData(aRef);
    const uint32_t n = std::min(aWanted, aEnd - aPosition);
    aStream.WriteBuffer(child.P + 1 + (aPosition - aStart), static_cast<int32_t>(n));
    aPosition += n;
    aWanted -= n;
    return;
  }
  if (!DirectoryFits(child.P, child.Size, aStart, aEnd)) RaiseBadData(aRef);
  const uint32_t k = child.Items();
  uint32_t i = FindLinkItem(child.P, k, aPosition);
  while (aWanted > 0 && i < k) {
    const TzbBlobSegmentLinkItem item = ItemAt(child.P, i);
    // An entry stores only its end; its start is the end of the entry before it or, for the first
    // one, the start of the directory.
    const uint32_t start = i == 0 ? aStart : ItemAt(child.P, i - 1).bsliSegmentSize;
    ReadSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, aPosition, aWanted, aStream, aDepth + 1);
    ++i;
  }
}

uint32_t TzbSegmentedBlobEngine::Read(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                      const TzbBlobLinkRead& aReadMethod, TStream& aStream) {
  TSegment root = GetSegment(aTrans, aBlobNr, false, true);
  const uint8_t tag = root.Tag();
  if (tag == kFile8 || tag == kFile16) {
    std::string name;
    root.Held.Reset();
    IsFileBlob(aTrans, aBlobNr, name);
    return ReadFileBlob(name, aOffset, aLen, aStream);
  }
  if (tag == kLink8 || tag == kLink16) {
    std::string name;
    int64_t source;
    root.Held.Reset();
    if (!IsBlobLink(aTrans, aBlobNr, name, source) || !aReadMethod) return zbErr::GeneralBlobError;
    return aReadMethod(name, source, aOffset, aLen, aStream);
  }
  uint32_t length;
  if (!RootLength(root.P, root.Size, length)) return zbErr::GeneralBlobError;
  if (tag == kInline || tag == kData) {
    // Both kinds keep their bytes right behind the tag. An offset at or past the end reads nothing
    // and still returns 0, and min shortens a read that would run over the end.
    if (aOffset < length)
      aStream.WriteBuffer(root.P + 1 + aOffset, static_cast<int32_t>(std::min(length - aOffset, aLen)));
  } else if (tag == kDirectory) {
    const uint32_t n = root.Items();
    uint32_t i = FindLinkItem(root.P, n, aOffset);
    uint32_t position = aOffset;
    uint32_t wanted = aLen;
    while (wanted > 0 && i < n) {
      const TzbBlobSegmentLinkItem item = ItemAt(root.P, i);
      const uint32_t start = i == 0 ? 0 : ItemAt(root.P, i - 1).bsliSegmentSize;
      ReadSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, position, wanted, aStream, 1);
      ++i;
    }
  }
  return 0;
}

// --- writing ---------------------------------------------------------------

void TzbSegmentedBlobEngine::AllocDataSegments(TzbBaseTransaction* aTrans, const uint8_t* aFirst,
                                               uint32_t aFirstLength, const uint8_t* aSecond, uint32_t aSecondLength,
                                               TLinkItems& aItems) {
  // Stores two buffers, the second following the first, as a run of data segments. The heap takes
  // as much as it can each time and reports it in size, and the loop goes on with the rest. The
  // entries added carry byte counts; callers have to turn them into ends with CountsToEnds.
  const uint8_t tag = kData;
  while (aFirstLength + aSecondLength > 0) {
    uint32_t size = 0;
    const int64_t ref = beHeapEngine->AllocSegmentEx(aTrans, {&tag, aFirst, aSecond}, {1, aFirstLength, aSecondLength},
                                                     2, size, 0, 1, false);
    // Below 2 bytes there would be a tag and no data, and the loop would make no progress.
    if (ref == 0 || size < 2) RaiseBadData(0);
    uint32_t data = size - 1;
    aItems.push_back({ref, data});
    // One segment may span both buffers. With 40 and 100 bytes and a segment of 61, the 60 data
    // bytes are 40 from the first buffer and 20 from the second, leaving 80.
    const uint32_t fromFirst = std::min(data, aFirstLength);
    aFirst += fromFirst;
    aFirstLength -= fromFirst;
    data -= fromFirst;
    aSecond += data;
    aSecondLength -= data;
  }
}

// Puts one directory level over aItems and replaces them with an entry for each new directory,
// whose end is that of its last item. Given 5 entries and a first segment of 37 bytes, (37 - 1) /
// 12 = 3 go there; if the next one takes the other 2, two entries remain. The order is kept, so
// the ends still rise.
void TzbSegmentedBlobEngine::GroupLinkItems(TzbBaseTransaction* aTrans, TLinkItems& aItems) {
  TLinkItems grouped;
  const uint8_t tag = kDirectory;
  size_t a = 0;
  while (a < aItems.size()) {
    uint32_t size = 0;
    const int64_t ref =
        beHeapEngine->AllocSegmentEx(aTrans, {&tag, &aItems[a]}, {1, static_cast<uint32_t>(kItem * (aItems.size() - a))},
                                     1 + kItem, size, 1, kItem, true);
    // Each round must take at least one whole entry, or the loop would not end.
    if (ref == 0 || size < 1 + kItem || (size - 1) % kItem != 0) RaiseBadData(0);
    a += (size - 1) / kItem;
    grouped.push_back({ref, aItems[a - 1].bsliSegmentSize});
  }
  aItems = std::move(grouped);
}

// Writes the items into the root and, while they do not fit, moves them one level down and tries
// again with the entries of the new directories. The root is only resized within its block, since
// its reference is the BLOB number that clients keep.
void TzbSegmentedBlobEngine::StoreRootDirectory(TSegment& aRoot, TzbBaseTransaction* aTrans, TLinkItems& aItems) {
  for (;;) {
    // GroupLinkItems may have allocated in the root's own block and shifted the root.
    aRoot.Refresh();
    const uint32_t needed = 1 + kItem * static_cast<uint32_t>(aItems.size());
    if (needed <= uint32_t{aRoot.Size} + aRoot.Room() && aRoot.Resize(needed)) break;
    // One entry always fits: a root is never smaller than 13 bytes.
    if (aItems.size() == 1) RaiseBadData(aRoot.Ref);
    GroupLinkItems(aTrans, aItems);
  }
  aRoot.P[0] = kDirectory;
  for (uint32_t i = 0; i < aItems.size(); ++i) SetItemAt(aRoot.P, i, aItems[i]);
}

// Overwrites bytes from aPosition on within the child's range [aStart, aEnd); only with aIsLast,
// on the right edge of the tree, may the BLOB grow here. aRef and aEnd come back changed when the
// child moved or grew, and the caller must store them in its entry. Segments the child has no room
// for come back in aNewItems as entries for the caller's level. aPosition, aSource and aRemaining
// advance together.
void TzbSegmentedBlobEngine::WriteSegment(TzbBaseTransaction* aTrans, int64_t& aRef, uint32_t aStart,
                                          uint32_t& aEnd, uint32_t& aPosition, const uint8_t*& aSource,
                                          uint32_t& aRemaining, bool aIsLast, TLinkItems& aNewItems, int aDepth) {
  if (aDepth > kMaxDepth) RaiseBadData(aRef);
  TSegment child = GetSegment(aTrans, aRef, true);
  if (child.Tag() == kData) {
    const uint32_t d = child.Size - 1u;
    // Unlike in ReadSegment, aPosition may equal aEnd: that is an append.
    if (d != aEnd - aStart || aPosition < aStart || aPosition > aEnd) RaiseBadData(aRef);
    const uint32_t start = aPosition - aStart;
    // The bytes fit, or another child follows: overwrite in place and leave what is beyond this
    // child in aRemaining for the caller's next entry.
    if (!aIsLast || aRemaining <= d - start) {
      const uint32_t n = std::min(aRemaining, d - start);
      std::memcpy(child.P + 1 + start, aSource, n);
      aPosition += n;
      aSource += n;
      aRemaining -= n;
      return;
    }
    // The last child, and the write passes its end: grow it as far as its
    // block allows, then add data segments.
    uint32_t size = 0;
    // The null part stands for bytes kept from the old segment, the tag and the data before the
    // write. Take range [100, 200), position 180 and 50 bytes: start is 80 and 131 bytes are asked
    // for. If the heap grants 121, then 40 bytes are taken, aEnd becomes 220 and the last 10 go to
    // a new segment that ends at 230.
    const int64_t ref =
        beHeapEngine->ReAllocSegmentEx(aTrans, child.Held.Block, child.Number, {nullptr, aSource},
                                       {start + 1, aRemaining}, child.Size, size, 0, 1, false);
    // The segment may now lie in another block under another reference, so the old pointer and
    // hold are dropped before anything else is done.
    child.P = nullptr;
    child.Held.Reset();
    if (ref == 0 || size < child.Size) RaiseBadData(aRef);
    aRef = ref;
    const uint32_t taken = size - 1 - start;
    aEnd = aStart + size - 1;
    aPosition += taken;
    aSource += taken;
    aRemaining -= taken;
    TLinkItems items;
    AllocDataSegments(aTrans, nullptr, 0, aSource, aRemaining, items);
    // AllocDataSegments worked on copies of the pointer and length, so the caller's ones are moved
    // on here.
    aSource += aRemaining;
    aPosition += aRemaining;
    aRemaining = 0;
    CountsToEnds(items, aEnd);
    aNewItems.insert(aNewItems.end(), items.begin(), items.end());
    return;
  }
  if (!DirectoryFits(child.P, child.Size, aStart, aEnd)) RaiseBadData(aRef);
  const uint32_t k = child.Items();
  uint32_t i = FindLinkItem(child.P, k, aPosition);
  TLinkItems levelItems;
  uint32_t lastEnd = aEnd;
  for (;;) {
    if (aRemaining == 0) break;
    // FindLinkItem answers k for a position at the very end; the append then belongs to the last
    // entry.
    if (i >= k) i = k - 1;
    TzbBlobSegmentLinkItem item = ItemAt(child.P, i);
    const uint32_t start = i == 0 ? aStart : ItemAt(child.P, i - 1).bsliSegmentSize;
    const uint32_t oldEnd = item.bsliSegmentSize;
    WriteSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, aPosition, aSource, aRemaining,
                 aIsLast && i == k - 1, levelItems, aDepth + 1);
    // The recursion may have allocated or resized in this block; without this the entry would be
    // written to a stale address.
    child.Refresh();
    SetItemAt(child.P, i, item);
    // Ends differ, so this holds for the last entry only: when that child grows, this directory's
    // range grows with it.
    if (aEnd == oldEnd) aEnd = item.bsliSegmentSize;
    lastEnd = item.bsliSegmentSize;
    ++i;
    if (!aIsLast && i >= k) break;
  }
  if (levelItems.empty()) {
    if (aEnd < lastEnd) aEnd = lastEnd;
    return;
  }
  uint32_t size = 0;
  const uint32_t oldSize = child.Size;
  // Appends as many whole entries as the heap has room for behind the existing ones. With 3 old
  // entries (37 bytes), 4 new ones and a result of 61 bytes, j is 2, aEnd is the end of the second
  // new entry, and two are left over.
  const int64_t ref = beHeapEngine->ReAllocSegmentEx(
      aTrans, child.Held.Block, child.Number, {nullptr, levelItems.data()},
      {oldSize, static_cast<uint32_t>(kItem * levelItems.size())}, oldSize, size, 1, kItem, true);
  child.P = nullptr;
  child.Held.Reset();
  if (ref == 0 || size < oldSize || (size - oldSize) % kItem != 0) RaiseBadData(aRef);
  aRef = ref;
  const size_t j = (size - oldSize) / kItem;
  if (j > 0) aEnd = levelItems[j - 1].bsliSegmentSize;
  TLinkItems rest(levelItems.begin() + static_cast<std::ptrdiff_t>(j), levelItems.end());
  if (!rest.empty()) {
    // The leftovers go into sibling directories whose entries are handed up. Passing them up bare
    // would mix entries of a lower level into the parent.
    GroupLinkItems(aTrans, rest);
    aNewItems.insert(aNewItems.end(), rest.begin(), rest.end());
  }
}

// Overwrites or extends a BLOB, choosing the smallest form that holds the result: inline, data
// root, or directory. An offset equal to the length appends and a larger one is refused, so a BLOB
// has no gaps. File and link roots only name contents kept elsewhere and cannot be written.
void TzbSegmentedBlobEngine::Write(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                   const void* aBlob) {
  TSegment root = GetSegment(aTrans, aBlobNr, true, true);
  const uint8_t tag = root.Tag();
  if (tag == kFile8 || tag == kFile16 || tag == kLink8 || tag == kLink16)
    throw EzbSegmentedBlobEngineException(zbErr::ReadOnlyField);
  uint32_t length;
  if (!RootLength(root.P, root.Size, length)) throw EzbSegmentedBlobEngineException(zbErr::GeneralBlobError);
  if (aOffset > length)
    throw EzbSegmentedBlobEngineException(
        zbErr::InvalidBlobOffset,
        "Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->fiName(), aBlobNr, aOffset, length});
  if (aLen == 0) return;
  // Tested in 64 bits; from here on aOffset + aLen is known to fit in 32 bits.
  if (uint64_t{aOffset} + aLen > 0xFFFFFFFFu)
    throw EzbSegmentedBlobEngineException(zbErr::BlobTooLarge,
                                          "BLOB size exceeds maximum size [%s, (%d), offset %d, length %d]",
                                          {bbeBlobFile->fiName(), aBlobNr, aOffset, aLen});
  const auto* source = static_cast<const uint8_t*>(aBlob);
  const uint32_t newLength = std::max(aOffset + aLen, length);
  if (tag != kDirectory) {
    // Only an empty or inline root can get here, as a data root already has 12 bytes or more. aLen
    // is not 0, so the stored count lies between 1 and 11.
    if (newLength <= kMaxInline) {
      std::memcpy(root.P + 1 + aOffset, source, aLen);
      root.P[12] = static_cast<uint8_t>(newLength);
      root.P[0] = kInline;
      return;
    }
    // A pure overwrite needs no resizing. Otherwise the root grows within its block while the old
    // bytes keep their place: 5 inline bytes with 10 more written at offset 5 become a kData root
    // of 16 bytes.
    if (newLength == length ||
        (uint64_t{newLength} + 1 <= uint64_t{root.Size} + root.Room() && root.Resize(newLength + 1))) {
      std::memcpy(root.P + 1 + aOffset, source, aLen);
      root.P[0] = kData;
      return;
    }
    // The root becomes a directory over data segments holding the old
    // bytes before the write, then the new bytes.
    const std::vector<uint8_t> prefix(root.P + 1, root.P + 1 + aOffset);
    // The prefix had to be copied, since allocating may shift the root and the directory will
    // overwrite it. Old bytes from aOffset on need no saving: the write runs past the old end
    // here.
    TLinkItems items;
    AllocDataSegments(aTrans, prefix.data(), aOffset, source, aLen, items);
    CountsToEnds(items, 0);
    if (items.back().bsliSegmentSize != newLength) RaiseBadData(aBlobNr);
    StoreRootDirectory(root, aTrans, items);
    return;
  }
  const uint32_t n = root.Items();
  uint32_t i = FindLinkItem(root.P, n, aOffset);
  uint32_t position = aOffset;
  uint32_t remaining = aLen;
  TLinkItems newItems;
  while (remaining > 0) {
    // An append at the very end goes to the last entry, the only one allowed to grow.
    if (i >= n) i = n - 1;
    TzbBlobSegmentLinkItem item = ItemAt(root.P, i);
    const uint32_t start = i == 0 ? 0 : ItemAt(root.P, i - 1).bsliSegmentSize;
    WriteSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, position, source, remaining, i == n - 1,
                 newItems, 1);
    root.Refresh();
    SetItemAt(root.P, i, item);
    ++i;
  }
  if (newItems.empty()) return;
  // The ends must close exactly at the new length before the entries are hung into the root.
  if (newItems.back().bsliSegmentSize != newLength) RaiseBadData(aBlobNr);
  const uint32_t needed = 1 + kItem * (n + static_cast<uint32_t>(newItems.size()));
  // The old entries stay where they are and the new ones follow them, which keeps the ends rising.
  if (needed <= uint32_t{root.Size} + root.Room() && root.Resize(needed)) {
    for (uint32_t m = 0; m < newItems.size(); ++m) SetItemAt(root.P, n + m, newItems[m]);
    return;
  }
  TLinkItems all;
  for (uint32_t m = 0; m < n; ++m) all.push_back(ItemAt(root.P, m));
  all.insert(all.end(), newItems.begin(), newItems.end());
  // The root's block has no room: old and new entries move together into directories below, and
  // the root keeps just the entries for those. The tree becomes at least one level deeper.
  GroupLinkItems(aTrans, all);
  StoreRootDirectory(root, aTrans, all);
}

// --- truncating and deleting -----------------------------------------------

void TzbSegmentedBlobEngine::TruncateSegment(TzbBaseTransaction* aTrans, int64_t& aRef, uint32_t aStart,
                                             uint32_t& aEnd, uint32_t aNewLength, int aDepth) {
  // Cuts the child's range [aStart, aEnd) back to aNewLength, which is an offset in the whole BLOB
  // and must lie below aEnd. aEnd comes back as the new end. An aRef of 0 tells the caller that
  // nothing was left and the segment is freed, so its entry has to go.
  if (aDepth > kMaxDepth) RaiseBadData(aRef);
  TSegment child = GetSegment(aTrans, aRef, true);
  if (child.Tag() == kData) {
    const uint32_t d = child.Size - 1u;
    if (d != aEnd - aStart || aNewLength >= aEnd) RaiseBadData(aRef);
    // For range [100, 200) a new length of 150 gives a cut of 50, and the segment shrinks from 101
    // bytes to 51. A new length of 100 or less cuts at least all 100 bytes, so the segment is
    // freed.
    const uint32_t cut = aEnd - aNewLength;
    if (cut < d) {
      if (!child.Resize(child.Size - cut)) RaiseBadData(aRef);
      aEnd = aNewLength;
    } else {
      child.Free();
      aRef = 0;
      aEnd = 0;
    }
    return;
  }
  if (!DirectoryFits(child.P, child.Size, aStart, aEnd)) RaiseBadData(aRef);
  uint32_t k = child.Items();
  // Works backwards from the last entry. Children starting at or past the new length vanish, the
  // one it falls into is shortened and ends the loop, and those before it are not touched.
  while (k > 0 && ItemAt(child.P, k - 1).bsliSegmentSize > aNewLength) {
    TzbBlobSegmentLinkItem item = ItemAt(child.P, k - 1);
    const uint32_t start = k == 1 ? aStart : ItemAt(child.P, k - 2).bsliSegmentSize;
    TruncateSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, aNewLength, aDepth + 1);
    child.Refresh();
    if (item.bsliSegmentRef == 0) {
      --k;
    } else {
      SetItemAt(child.P, k - 1, item);
      break;
    }
  }
  if (k == 0) {
    child.Free();
    aRef = 0;
    aEnd = 0;
    return;
  }
  // The directory is shrunk once, after the loop has settled how many entries survive.
  if (child.Size != 1 + kItem * k && !child.Resize(1 + kItem * k)) RaiseBadData(aRef);
  aEnd = ItemAt(child.P, k - 1).bsliSegmentSize;
}

// Shortens a BLOB and then simplifies its tree: contents that fit go back into the root, and
// failing that, directory levels with a single entry are removed where possible. A length above
// the present one is refused; truncating does not extend.
void TzbSegmentedBlobEngine::Truncate(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aLen) {
  TSegment root = GetSegment(aTrans, aBlobNr, true, true);
  const uint8_t tag = root.Tag();
  uint32_t length;
  if (tag == kFile8 || tag == kFile16 || tag == kLink8 || tag == kLink16) {
    // A file or link root can only be emptied, which drops the name and turns it into an ordinary
    // empty root. The length set below just has to differ from 0, so that the early return is not
    // taken.
    if (aLen != 0) throw EzbSegmentedBlobEngineException(zbErr::ReadOnlyField);
    length = root.Size - 1u;
  } else if (!RootLength(root.P, root.Size, length)) {
    throw EzbSegmentedBlobEngineException(zbErr::GeneralBlobError);
  }
  if (aLen > length)
    throw EzbSegmentedBlobEngineException(
        zbErr::InvalidBlobLength, "Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->fiName(), aBlobNr, aLen, length});
  if (aLen == length) return;
  if (tag != kDirectory) {
    if (aLen <= kMaxInline) {
      // Inline and data roots keep their bytes at the same place, so nothing is copied: a data
      // root of 50 bytes cut to 8 becomes 13 bytes long with 8 in byte 12.
      if (!root.Resize(kSmallRoot)) RaiseBadData(aBlobNr);
      if (aLen == 0) {
        root.P[0] = kEmpty;
      } else {
        root.P[12] = static_cast<uint8_t>(aLen);
        root.P[0] = kInline;
      }
    } else if (!root.Resize(aLen + 1)) {
      RaiseBadData(aBlobNr);
    }
    return;
  }
  // The same backward walk as in TruncateSegment, except that a root left without entries becomes
  // kEmpty and is not freed, as its number stays in use.
  uint32_t n = root.Items();
  while (n > 0 && ItemAt(root.P, n - 1).bsliSegmentSize > aLen) {
    TzbBlobSegmentLinkItem item = ItemAt(root.P, n - 1);
    const uint32_t start = n == 1 ? 0 : ItemAt(root.P, n - 2).bsliSegmentSize;
    TruncateSegment(aTrans, item.bsliSegmentRef, start, item.bsliSegmentSize, aLen, 1);
    root.Refresh();
    if (item.bsliSegmentRef == 0) {
      --n;
    } else {
      SetItemAt(root.P, n - 1, item);
      break;
    }
  }
  if (n >= 2) {
    if (root.Size != 1 + kItem * n && !root.Resize(1 + kItem * n)) RaiseBadData(aBlobNr);
    return;
  }
  if (n == 0) {
    if (!root.Resize(kSmallRoot)) RaiseBadData(aBlobNr);
    root.P[0] = kEmpty;
    return;
  }
  // One child left: take its bytes into the root when the root's block has room.
  const TzbBlobSegmentLinkItem only = ItemAt(root.P, 0);
  // The entry was copied out above because resizing and filling the root destroy it. If the resize
  // fails, the root is still a directory and the loop further down takes over.
  if (aLen + 1 <= beHeapEngine->BlockHeapEngine()->MaxSegmentSize() &&
      root.Resize(aLen <= kMaxInline ? kSmallRoot : aLen + 1)) {
    // ReadSegment writes straight into the root. Reading moves no segments, so root.P holds until
    // the subtree is freed.
    TzbStaticMemoryStream stream(root.P + 1, static_cast<int32_t>(root.Size - 1u));
    uint32_t position = 0;
    uint32_t wanted = aLen;
    ReadSegment(aTrans, only.bsliSegmentRef, 0, only.bsliSegmentSize, position, wanted, stream, 1);
    // Has to be checked before the next step frees the source of these bytes.
    if (position != aLen) RaiseBadData(aBlobNr);
    int64_t ref = only.bsliSegmentRef;
    uint32_t end = only.bsliSegmentSize;
    // A new length of 0 frees the whole subtree. ref and end are scratch copies, as there is no
    // entry left to write back to.
    TruncateSegment(aTrans, ref, 0, end, 0, 1);
    // Freeing may have shifted the root; the count and the tag go through the fresh pointer.
    root.Refresh();
    if (aLen <= kMaxInline) {
      root.P[12] = static_cast<uint8_t>(aLen);
      root.P[0] = kInline;
    } else {
      root.P[0] = kData;
    }
    return;
  }
  // Otherwise drop directory levels that hold a single entry.
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) RaiseBadData(aBlobNr);
    // A sole child starts at offset 0, so its entries are valid in the root as they stand.
    const TzbBlobSegmentLinkItem item = ItemAt(root.P, 0);
    TSegment child = GetSegment(aTrans, item.bsliSegmentRef, true);
    if (child.Tag() != kDirectory || !DirectoryFits(child.P, child.Size, 0, item.bsliSegmentSize)) {
      if (child.Tag() != kData) RaiseBadData(item.bsliSegmentRef);
      child.Held.Reset();
      // A data segment lies directly below, so there is no level to drop; the root stays a
      // directory of one entry, 1 + 12 bytes.
      if (!root.Resize(kSmallRoot)) RaiseBadData(aBlobNr);
      return;
    }
    // In a shared block the root might find room only once the child is gone. The child's bytes
    // are therefore copied out and the child freed before the root takes its size.
    if (child.Held.Block == root.Held.Block) {
      const std::vector<uint8_t> bytes(child.P, child.P + child.Size);
      child.Free();
      child.Held.Reset();
      root.Refresh();
      if (!root.Resize(static_cast<uint32_t>(bytes.size()))) RaiseBadData(aBlobNr);
      std::memcpy(root.P, bytes.data(), bytes.size());
    } else if (root.Resize(child.Size)) {
      std::memcpy(root.P, child.P, child.Size);
      child.Free();
    } else {
      // No room in the root's block: the extra level stays, and reading and writing walk through
      // it like any other.
      child.Held.Reset();
      if (!root.Resize(kSmallRoot)) RaiseBadData(aBlobNr);
      return;
    }
    // With several entries the directory is needed; with one, the next round looks at the level
    // below.
    if (root.Items() != 1) return;
  }
}

// A directory is first truncated to 0, which frees the segments below it and leaves an empty root
// to free. Freeing just the root would leave its children allocated with nothing referring to
// them. The inner scope lets go of the root before Truncate opens it again.
void TzbSegmentedBlobEngine::DeleteBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) {
  {
    TSegment root = GetSegment(aTrans, aBlobNr, true, true);
    const uint8_t tag = root.Tag();
    // A segment with an unknown tag is left as it is.
    if (tag > kLink16) return;
    if (tag != kDirectory) {
      root.Free();
      return;
    }
  }
  Truncate(aTrans, aBlobNr, 0);
  TSegment root = GetSegment(aTrans, aBlobNr, true, true);
  root.Free();
}

// Frees a root only while it is empty. False means that nothing was freed: there was no
// transaction, or the root holds contents, a file name or a link.
bool TzbSegmentedBlobEngine::FreeBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) {
  if (!aTrans) return false;
  TSegment root = GetSegment(aTrans, aBlobNr, true, true);
  if (root.Tag() != kEmpty) return false;
  root.Free();
  return true;
}

void TzbSegmentedBlobEngine::Rollback(TzbBaseTransaction* aTrans) { beHeapEngine->Rollback(aTrans); }

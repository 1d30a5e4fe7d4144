/*
 * Keeps streams of bytes in the data file as chains of blocks, each stream known by the number of
 * its first block. The header section holds two such numbers, 0 meaning none: one for the
 * dictionary stream and one for a map, itself a stream, that leads from the other names to their
 * first blocks. The stream operations open a TAccess on the header and pass it down to
 * DoReadStream, DoWriteStream and FreeStream, which walk the chains. Operations by name look in
 * the map or at the dictionary link first, and store it again after a change.
 */
#include "storage/zbseStreamEngineSimple.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

namespace {

constexpr uint32_t kDataOffset = sizeof(TzbStreamBlockHeader);
// Two 32-bit block numbers, at offsets 0 and 4, fill the section.
constexpr uint32_t kSectionSize = 8;
constexpr uint32_t kDictLinkOffset = 0;
constexpr uint32_t kMapLinkOffset = 4;

// DoWriteStream stamps one of these on each block of a chain. GetStreamBlock checks the general
// block signature, not these.
constexpr TzbBlockSignature kDictSig{'D', 'I', 'C', 'T'};
constexpr TzbBlockSignature kMapSig{'S', 'M', 'A', 'P'};
constexpr TzbBlockSignature kUserSig{'U', 'S', 'E', 'R'};
constexpr const char* kDictName = "DICT";

const TzbSubEngineRegistration<TzbSimpleStreamEngine> sRegistration({"zb1xDefault"});

TzbStreamBlockHeader* StreamHeader(PzbBlock aBlock) noexcept {
  return reinterpret_cast<TzbStreamBlockHeader*>(aBlock);
}

// Folds ASCII letters only, so the result does not depend on the locale. A name such as "dict" or
// "Dict" goes to the header link and not to the map.
bool IsDictName(const std::string& aName) noexcept {
  if (aName.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = aName[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kDictName[i]) return false;
  }
  return true;
}

// The result is a block number in the form of a pointer and must not be followed; AsBlock turns it
// back.
TObject* AsObject(uint32_t aBlock) noexcept {
  return reinterpret_cast<TObject*>(static_cast<uintptr_t>(aBlock));
}

uint32_t AsBlock(TObject* aObject) noexcept {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aObject));
}

void NewMap(TStringList& aMap) {
  aMap.Clear();
  // Without case, "Log" and "LOG" are one name. The settings are made while the list is empty, so
  // they hold for every entry added.
  aMap.SetCaseSensitive(false);
  aMap.SetSorted(true);
  aMap.SetDuplicates(dupError);
}

// The name as the map stores it; a name the map cannot carry, or that would
// come back as another name after a reopen, is refused.
std::string MapName(const std::string& aName) {
  std::string ansi;
  std::u16string back;
  const bool ok = zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aName), ansi) &&
                  zbCodePageToUtf16(zbGetAnsiCodePage(), ansi, back) && zbUtf16ToUtf8(back) == aName;
  if (!ok) throw EzbseStreamEngineExcpetion(zbErr::InvalidName, "Stream name cannot be stored: \"%s\"", {aName});
  // The map stores the length in a single byte, and it counts code page bytes, not UTF-8 bytes.
  if (ansi.size() > 255)
    throw EzbseStreamEngineExcpetion(zbErr::InvalidName, "Stream name is longer than 255 bytes: \"%s\"", {aName});
  return ansi;
}

}  // namespace

// The header access of one operation, with the engine's section in it.
struct TzbSimpleStreamEngine::TAccess {
  // Section points into the header that Header holds, so it is good only while this object lives.
  // Header must stay declared before Section, because members are initialised in that order.
  TAccess(TzbBlockAccess* aDataFile, TzbBaseTransaction* aTrans, bool aWritable, uint16_t aSection)
      : Trans(aTrans),
        Header(aDataFile->HeaderAccess(aTrans, aWritable)),
        Usable(zbUsableBlockSize(*aDataFile->_File())),
        Section(Header->Header + aSection) {}

  uint32_t DataSize() const noexcept { return Usable - kDataOffset; }
  uint32_t DictLink() const noexcept { return GetU32(Section + kDictLinkOffset); }
  uint32_t MapLink() const noexcept { return GetU32(Section + kMapLinkOffset); }
  void SetDictLink(uint32_t aValue) noexcept { SetU32(Section + kDictLinkOffset, aValue); }
  void SetMapLink(uint32_t aValue) noexcept { SetU32(Section + kMapLinkOffset, aValue); }

  TzbBaseTransaction* Trans;
  std::unique_ptr<TzbBaseFileHeaderAccess> Header;
  uint32_t Usable;
  uint8_t* Section;
};

TzbSimpleStreamEngine::TzbSimpleStreamEngine(TzbBaseStreamDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                                             TzbBaseTransaction* aTrans)
    : TzbBaseStreamEngine(aDescriptor, aDataFile, aTrans) {
  const std::string name = aDescriptor ? aDescriptor->HeaderSection() : std::string("Stream");
  // With a transaction the header is opened for writing and the section starts out cleared;
  // without one it is opened for reading and the links keep their values.
  std::unique_ptr<TzbBaseFileHeaderAccess> header(aDataFile->HeaderAccess(aTrans, aTrans != nullptr));
  seHeaderSection = header->RegisterHeaderSection(name, kSectionSize, aTrans != nullptr, false);
  // The section must lie within the bytes the header block carries.
  if (seHeaderSection < sizeof(TzbCommonFileHeader) ||
      seHeaderSection + kSectionSize > zbUsableBlockSize(*aDataFile->_File()))
    throw EzbseStreamEngineExcpetion(zbErr::CorruptHeader);
  // Both links at 0 mean no dictionary stream and no map. The bounds check must come first, as
  // this writes 8 bytes at the registered offset.
  if (aTrans) std::memset(header->Header + seHeaderSection, 0, kSectionSize);
}

TzbSimpleStreamEngine::~TzbSimpleStreamEngine() = default;

PzbBlock TzbSimpleStreamEngine::GetStreamBlock(TAccess& aAccess, TzbBlockNumber aBlockNumber, bool aWritable,
                                               TzbReleaseMethod& aReleaseMethod) {
  // The number may come from the file itself, out of a chain link or the map, so it is checked
  // before the block is fetched.
  if (!bseDataFile->ValidBlock(aBlockNumber, aAccess.Header.get()))
    throw EzbseStreamEngineExcpetion(zbErr::BlockNumberOutOfRange,
                                     "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                     {bseDataFile->fiName(), aBlockNumber});
  PzbBlock block = bseDataFile->GetBlock(aAccess.Trans, aBlockNumber, bseID, aWritable, aReleaseMethod);
  const TzbBlockCommonHeader& common = StreamHeader(block)->sbhCommon;
  if (std::memcmp(common.bchSignature, zbBlockSignatures[bkStream].data(), 4) != 0 ||
      common.bchThisBlock != aBlockNumber) {
    // The caller's TzbHeldBlock has not received the block yet and could not release it, so it is
    // released here before the throw.
    aReleaseMethod(block);
    throw EzbseStreamEngineExcpetion(zbErr::NotAStreamBlock,
                                     "Block just read from file is not a valid stream block [%s, block %d]",
                                     {bseDataFile->fiName(), aBlockNumber});
  }
  return block;
}

PzbBlock TzbSimpleStreamEngine::NewStreamBlock(TAccess& aAccess, PzbBlock aPrevious,
                                               TzbReleaseMethod& aReleaseMethod) {
  PzbBlock block = aAccess.Header->GetNewBlock(aAccess.Trans, bseID, aReleaseMethod);
  // Clears the data area so that bytes from an earlier use of the block do not stay behind the
  // stream's end.
  std::memset(block + kDataOffset, 0, aAccess.DataSize());
  TzbStreamBlockHeader& h = *StreamHeader(block);
  std::memcpy(h.sbhCommon.bchSignature, zbBlockSignatures[bkStream].data(), 4);
  h.sbhCommon.bchLSN = 0;
  h.sbhNext = zbLastStreamBlock;
  std::memset(h.sbhStreamSig, 0, 4);
  h.sbhLength = 0;
  h.sbhStreamNr = 0;
  // The previous block must still be held for writing, since this link is what makes the new one
  // reachable. The block's own number is taken as GetNewBlock left it.
  if (aPrevious) StreamHeader(aPrevious)->sbhNext = h.sbhCommon.bchThisBlock;
  return block;
}

void TzbSimpleStreamEngine::FreeStream(TAccess& aAccess, TzbBlockNumber aFirstBlock, bool aKeepFirst) {
  // A chain that runs in a circle would never end: no stream has more
  // blocks than the file.
  const uint32_t limit = aAccess.Header->UsedBlocks();
  // The first block is counted already: with 10 used blocks a chain of 10 passes and the step to
  // an 11th throws.
  uint32_t visited = 1;
  TzbHeldBlock held;
  held.Block = GetStreamBlock(aAccess, aFirstBlock, true, held.Release);
  // The link is read before the block is deleted and released, as the loop goes on from it. With
  // aKeepFirst the first block still carries this link afterwards, and the caller has to reset it,
  // as DoWriteStream does.
  uint32_t next = StreamHeader(held.Block)->sbhNext;
  if (!aKeepFirst) aAccess.Header->DeleteBlock(aAccess.Trans, held.Block);
  held.Reset();
  while (next != zbLastStreamBlock) {
    if (++visited > limit)
      throw EzbseStreamEngineExcpetion(zbErr::CorruptFile, "Stream block chain runs in a circle [%s, block %d]",
                                       {bseDataFile->fiName(), aFirstBlock});
    held.Block = GetStreamBlock(aAccess, next, true, held.Release);
    next = StreamHeader(held.Block)->sbhNext;
    aAccess.Header->DeleteBlock(aAccess.Trans, held.Block);
    held.Reset();
  }
}

void TzbSimpleStreamEngine::DoReadStream(TAccess& aAccess, uint32_t aStreamNr, TStream& aStream) {
  // What the caller's stream held is given up at once, even if the read then fails.
  aStream.SetSize(0);
  aStream.SetPosition(0);
  TzbHeldBlock held;
  held.Block = GetStreamBlock(aAccess, aStreamNr, false, held.Release);
  uint32_t remaining = StreamHeader(held.Block)->sbhLength;
  // A length the file's blocks cannot hold is corrupt; checked before any
  // byte is copied, so a bad length cannot make the caller's stream grow
  // past what the file holds.
  const uint32_t dataSize = aAccess.DataSize();
  // Rounds up, in 64 bits so that the sum cannot overflow: with 4000 data bytes a block, 10000
  // bytes need 13999 / 4000 = 3 blocks. Needing as many blocks as are used is already too many,
  // since the header takes one.
  const uint64_t blocksNeeded = (uint64_t{remaining} + dataSize - 1) / dataSize;
  if (remaining > 0x7FFFFFFF || blocksNeeded >= aAccess.Header->UsedBlocks())
    throw EzbseStreamEngineExcpetion(zbErr::CorruptFile, "Stream length %u is beyond the file [%s, block %d]",
                                     {remaining, bseDataFile->fiName(), aStreamNr});
  while (remaining > 0) {
    const uint32_t n = std::min(dataSize, remaining);
    aStream.WriteBuffer(held.Block + kDataOffset, static_cast<int32_t>(n));
    remaining -= n;
    // The length alone ends the read: a link is followed only while bytes are still missing, so
    // even a circular chain cannot keep the loop going.
    if (remaining > 0) {
      const uint32_t next = StreamHeader(held.Block)->sbhNext;
      held.Reset();
      held.Block = GetStreamBlock(aAccess, next, false, held.Release);
    }
  }
  held.Reset();
  aStream.SetPosition(0);
}

void TzbSimpleStreamEngine::DoWriteStream(TAccess& aAccess, uint32_t& aStreamNr, TStream& aStream, bool aCreateNew,
                                          const TzbBlockSignature& aStreamSig) {
  const uint32_t dataSize = aAccess.DataSize();
  TzbHeldBlock current;
  if (aCreateNew) {
    current.Block = NewStreamBlock(aAccess, nullptr, current.Release);
    aStreamNr = StreamHeader(current.Block)->sbhCommon.bchThisBlock;
    StreamHeader(current.Block)->sbhStreamNr = aStreamNr;
  } else {
    // The first block is kept, so the stream's number does not change and the map entry or link
    // that holds it stays right. The rest of the old chain is freed, and new blocks are taken as
    // needed.
    FreeStream(aAccess, aStreamNr, true);
    current.Block = GetStreamBlock(aAccess, aStreamNr, true, current.Release);
    StreamHeader(current.Block)->sbhNext = zbLastStreamBlock;
  }
  const int32_t size = aStream.Size();
  std::memcpy(StreamHeader(current.Block)->sbhStreamSig, aStreamSig.data(), 4);
  // The first block carries the length of the whole stream; the later ones keep the 0 from
  // NewStreamBlock. An empty stream still has this one block, and so a number.
  StreamHeader(current.Block)->sbhLength = static_cast<uint32_t>(size);
  aStream.SetPosition(0);
  uint32_t remaining = static_cast<uint32_t>(size);
  uint32_t n = std::min(dataSize, remaining);
  aStream.ReadBuffer(current.Block + kDataOffset, static_cast<int32_t>(n));
  remaining -= n;
  while (remaining > 0) {
    // Both blocks are held while the new one is linked to the old. The swap then hands the old
    // block to next, whose Reset releases it. At 4000 bytes a block, 10000 bytes go out as 4000,
    // 4000 and 2000.
    TzbHeldBlock next;
    next.Block = NewStreamBlock(aAccess, current.Block, next.Release);
    std::swap(current.Block, next.Block);
    std::swap(current.Release, next.Release);
    next.Reset();
    StreamHeader(current.Block)->sbhStreamNr = aStreamNr;
    std::memcpy(StreamHeader(current.Block)->sbhStreamSig, aStreamSig.data(), 4);
    n = std::min(dataSize, remaining);
    aStream.ReadBuffer(current.Block + kDataOffset, static_cast<int32_t>(n));
    remaining -= n;
  }
}

void TzbSimpleStreamEngine::ReadMap(TAccess& aAccess, TStringList& aMap) {
  NewMap(aMap);
  const uint32_t link = aAccess.MapLink();
  if (link == 0) return;
  TzbMemoryStream stream;
  DoReadStream(aAccess, link, stream);
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  const uint32_t size = static_cast<uint32_t>(stream.Size());
  auto corrupt = [&]() {
    return EzbseStreamEngineExcpetion(zbErr::CorruptFile, "Stream map is corrupt [%s, block %d]",
                                      {bseDataFile->fiName(), link});
  };
  if (size < 4) throw corrupt();
  const int32_t count = static_cast<int32_t>(GetU32(p));
  // Each entry takes at least its length byte and its first block.
  if (count < 0 || static_cast<uint32_t>(count) > (size - 4) / 5) throw corrupt();
  uint32_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    // An entry is a length byte, the name and a 4-byte block number, so "LOG" takes 1 + 3 + 4 = 8
    // bytes. The two checks also keep pos from passing size, where the unsigned size - pos would
    // wrap round.
    if (size - pos < 1 + 4) throw corrupt();
    const uint32_t length = p[pos];
    if (size - pos < 1 + length + 4) throw corrupt();
    std::u16string name16;
    if (!zbCodePageToUtf16(zbGetAnsiCodePage(), std::string_view(reinterpret_cast<const char*>(p + pos + 1), length),
                           name16))
      throw corrupt();
    const uint32_t block = GetU32(p + pos + 1 + length);
    pos += 1 + length + 4;
    // 0 is the mark for no stream, so ReadNamedStream would report such an entry as not found.
    if (block == 0)
      throw EzbseStreamEngineExcpetion(zbErr::BlockNumberOutOfRange,
                                       "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                       {bseDataFile->fiName(), block});
    const std::string name = zbUtf16ToUtf8(name16);
    int index;
    // The search ignores case, so two stored names that differ only in case make the map corrupt
    // too.
    if (aMap.Find(name, index)) throw corrupt();
    aMap.AddObject(name, AsObject(block));
  }
}

void TzbSimpleStreamEngine::WriteMap(TAccess& aAccess, const TStringList& aMap) {
  uint32_t link = aAccess.MapLink();
  // An empty map is kept as no stream at all: its blocks are freed and the link goes back to 0,
  // which ReadMap takes as an empty list.
  if (aMap.Count() == 0) {
    if (link != 0) {
      FreeStream(aAccess, link, false);
      aAccess.SetMapLink(0);
    }
    return;
  }
  TzbMemoryStream stream;
  const int32_t count = aMap.Count();
  stream.WriteBuffer(&count, 4);
  for (int32_t i = 0; i < count; ++i) {
    // The whole map is built in memory first, so a name that MapName refuses throws before the
    // stored map is touched.
    const std::string ansi = MapName(aMap.Strings(i));
    const auto length = static_cast<uint8_t>(ansi.size());
    stream.WriteBuffer(&length, 1);
    stream.WriteBuffer(ansi.data(), length);
    const uint32_t block = AsBlock(aMap.Objects(i));
    stream.WriteBuffer(&block, 4);
  }
  // With link at 0 a new stream is made and link receives its number; otherwise the map is
  // rewritten under the number it has.
  DoWriteStream(aAccess, link, stream, link == 0, kMapSig);
  aAccess.SetMapLink(link);
}

void TzbSimpleStreamEngine::DeleteStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr) {
  TAccess access(bseDataFile, aTrans, true, seHeaderSection);
  // Frees the chain alone and leaves the map and both links as they are; DeleteNamedStream also
  // removes the name.
  FreeStream(access, aStreamNr, false);
}

void TzbSimpleStreamEngine::ReadStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr, TStream& aStream) {
  TAccess access(bseDataFile, aTrans, false, seHeaderSection);
  DoReadStream(access, aStreamNr, aStream);
}

void TzbSimpleStreamEngine::WriteStream(TzbBaseTransaction* aTrans, uint32_t& aStreamNr, TStream& aStream,
                                        bool aCreateNew, const TzbBlockSignature& aStreamSig) {
  TAccess access(bseDataFile, aTrans, true, seHeaderSection);
  DoWriteStream(access, aStreamNr, aStream, aCreateNew, aStreamSig);
}

uint32_t TzbSimpleStreamEngine::GetNamedStreamList(TzbBaseTransaction* aTrans, TStringList& aStreams) {
  TAccess access(bseDataFile, aTrans, false, seHeaderSection);
  TStringList map;
  ReadMap(access, map);
  aStreams.Clear();
  for (int32_t i = 0; i < map.Count(); ++i) aStreams.AddObject(map.Strings(i), map.Objects(i));
  // The dictionary stream has no map entry, so it is added from its link, after the sorted names.
  // The objects in the list are first block numbers.
  if (access.DictLink() != 0) aStreams.AddObject(kDictName, AsObject(access.DictLink()));
  return 0;
}

uint32_t TzbSimpleStreamEngine::GetNamedStreamCount(TzbBaseTransaction* aTrans, uint32_t& aCount) {
  TAccess access(bseDataFile, aTrans, false, seHeaderSection);
  TStringList map;
  ReadMap(access, map);
  // Counts map entries alone, without the dictionary stream that GetNamedStreamList adds.
  aCount = static_cast<uint32_t>(map.Count());
  return 0;
}

uint32_t TzbSimpleStreamEngine::DeleteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName) {
  TAccess access(bseDataFile, aTrans, true, seHeaderSection);
  if (IsDictName(aName)) {
    if (access.DictLink() == 0) return zbErr::ObjectNotFound;
    FreeStream(access, access.DictLink(), false);
    access.SetDictLink(0);
    return 0;
  }
  TStringList map;
  ReadMap(access, map);
  int index;
  if (!map.Find(aName, index)) return zbErr::ObjectNotFound;
  // The block number is taken from the entry before Delete removes it. When the last name goes,
  // WriteMap frees the map's own stream as well.
  FreeStream(access, AsBlock(map.Objects(index)), false);
  map.Delete(index);
  WriteMap(access, map);
  return 0;
}

uint32_t TzbSimpleStreamEngine::ReadNamedStream(TzbBaseTransaction* aTrans, const std::string& aName,
                                                TStream& aStream) {
  TAccess access(bseDataFile, aTrans, false, seHeaderSection);
  // Stays 0 when the dictionary link is unset or the map lacks the name, so one test below serves
  // both.
  uint32_t streamNr = 0;
  if (IsDictName(aName)) {
    streamNr = access.DictLink();
  } else {
    TStringList map;
    ReadMap(access, map);
    int index;
    if (map.Find(aName, index)) streamNr = AsBlock(map.Objects(index));
  }
  if (streamNr == 0) return zbErr::ObjectNotFound;
  DoReadStream(access, streamNr, aStream);
  return 0;
}

uint32_t TzbSimpleStreamEngine::WriteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName,
                                                 TStream& aStream) {
  TAccess access(bseDataFile, aTrans, true, seHeaderSection);
  if (IsDictName(aName)) {
    uint32_t link = access.DictLink();
    // A link of 0 asks for a new stream, and DoWriteStream puts its number into link, which is why
    // the link is stored afterwards.
    DoWriteStream(access, link, aStream, link == 0, kDictSig);
    access.SetDictLink(link);
    return 0;
  }
  MapName(aName);  // refused before anything changes
  TStringList map;
  ReadMap(access, map);
  int index;
  if (map.Find(aName, index)) {
    // An existing name keeps its stream number and its stored spelling; only the contents are
    // replaced.
    uint32_t streamNr = AsBlock(map.Objects(index));
    DoWriteStream(access, streamNr, aStream, false, kUserSig);
  } else {
    uint32_t streamNr = 0;
    DoWriteStream(access, streamNr, aStream, true, kUserSig);
    // The entry can be added only now, since DoWriteStream has just given streamNr its value.
    map.AddObject(aName, AsObject(streamNr));
  }
  WriteMap(access, map);
  return 0;
}

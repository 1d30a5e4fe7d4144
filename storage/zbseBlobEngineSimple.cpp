/*
 * Stores each BLOB as a singly linked chain of whole blocks, with the number of the first block,
 * the head, as the BLOB number. The head keeps the kind and total length, and each block keeps its
 * own used byte count and the number of the next block. File BLOBs and links fit in the head
 * alone: reads resolve them elsewhere, and writes refuse them. Blocks are fetched through
 * GetBlobBlock, which checks them, and KindOf must pass before a name is taken from a head. Since
 * the head stays first until the BLOB is deleted, writing and truncating never change the number.
 */
#include "storage/zbseBlobEngineSimple.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/zbCodePage.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

namespace {

// Byte offsets in a block, after the 16 bytes of common header: kind at 16, next block number at
// 17 to 20, length at 21 to 24, used count at 25 to 26, data from 27. Kind and length count only
// in the head. The fields are unaligned, hence the GetU16/GetU32 helpers.
constexpr uint32_t kKind = 16;
constexpr uint32_t kNext = 17;
constexpr uint32_t kLength = 21;
constexpr uint32_t kUsed = 25;
constexpr uint32_t kBlobEngineSimpleData = 27;
// Marks the end of a chain. It cannot clash with a real block, because GetBlobBlock refuses
// numbers above 0xFFFFFFFE.
constexpr uint32_t kLast = 0xFFFFFFFF;
constexpr uint32_t kMaxLength = 2147483647;
constexpr uint8_t kOrdinary = 0, kFile = 1, kLink = 2;

// An object at namespace scope, so the engine is registered under this name during static
// initialisation, without any call.
const TzbSubEngineRegistration<TzbSimpleBlobEngine> sBlobEngineSimpleRegistration({"zb1xSimple"});

// Callers must test aOk before using the result, and refuse to store a name that did not convert.
// The block does not record the code page, so From8 has to decode with the same one.
std::string To8(const std::string& aText, bool& aOk) {
  std::string out;
  aOk = zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aText), out);
  return out;
}

std::string From8(const uint8_t* aBytes, uint32_t aLength) {
  std::u16string text;
  zbCodePageToUtf16(zbGetAnsiCodePage(), std::string_view(reinterpret_cast<const char*>(aBytes), aLength), text);
  return zbUtf16ToUtf8(text);
}

// A chain is never longer than the file.
class TWalk {
 public:
  // The larger of the two block counts is the limit, fixed when the walk starts. With a limit of
  // 3, three Steps succeed and the fourth fails, which ends a walk over a circular chain. Blocks
  // that Write appends later are not stepped over and need no room in the limit.
  explicit TWalk(TzbBlockAccess* aFile) : fLimit(std::max(aFile->_File()->fiUsedBlocks, aFile->_File()->fiTransUsedBlocks)) {}
  bool Step() noexcept { return ++fSteps <= fLimit; }

 private:
  uint32_t fLimit;
  uint32_t fSteps = 0;
};

}  // namespace

TzbSimpleBlobEngine::TzbSimpleBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                         TzbBaseTransaction* aTrans)
    : TzbBaseBlobEngine(aDescriptor, aFiles, aTrans) {}

// Data bytes one block can hold. With a usable size of 4096 this is 4096 - 27 = 4069, the figure
// used in the examples below.
uint32_t TzbSimpleBlobEngine::DataSize() const { return zbUsableBlockSize(*bbeBlobFile->_File()) - kBlobEngineSimpleData; }

void TzbSimpleBlobEngine::RaiseDamaged(const char* aWhat, int64_t aBlobNr) const {
  throw EzbSimpleBlobEngineException(zbErr::CorruptFile, "BLOB chain is damaged: %s [%s, (%d)]",
                                     {aWhat, bbeBlobFile->fiName(), aBlobNr});
}

// Returns a checked block that the caller must release through aReleaseMethod. aHead says that the
// number came from a caller as a BLOB number, so a free block means "no such BLOB"; for a block
// reached through a chain, the same state falls through to the checks that report a bad file.
PzbBlock TzbSimpleBlobEngine::GetBlobBlock(TzbBaseTransaction* aTrans, bool aMarkDirty, int64_t aBlockNumber,
                                           TzbReleaseMethod& aReleaseMethod, bool aHead) {
  if (aBlockNumber == 0)
    throw EzbSimpleBlobEngineException(zbErr::InvalidBlobHandle, "Number is not a valid ZorbeDB BLOB number [%s, (%d)]",
                                       {bbeBlobFile->fiName(), aBlockNumber});
  // The range test comes first because the number is 64 bits wide and would be cut by the cast to
  // a block number.
  if (aBlockNumber < 0 || aBlockNumber > 0xFFFFFFFE ||
      !bbeBlobFile->ValidBlock(static_cast<TzbBlockNumber>(aBlockNumber), aTrans))
    throw EzbSimpleBlobEngineException(zbErr::BlockNumberOutOfRange,
                                       "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                       {bbeBlobFile->fiName(), aBlockNumber});
  const auto n = static_cast<TzbBlockNumber>(aBlockNumber);
  // Read without the owner check first: a BLOB number a client kept may
  // name a block freed since, which is no damage of the file.
  PzbBlock block = bbeBlobFile->GetBlock(aTrans, n, 0, aMarkDirty, aReleaseMethod);
  const auto* common = reinterpret_cast<const TzbBlockCommonHeader*>(block);
  if (aHead && BlockReadsFree(block)) {
    aReleaseMethod(block);
    throw EzbSimpleBlobEngineException(zbErr::InvalidBlobHandle, "No BLOB has this number [%s, (%d)]",
                                       {bbeBlobFile->fiName(), aBlockNumber});
  }
  // The caller's holder gets its Block only when this method returns, so each failure from here on
  // has to release the block itself before throwing.
  try {
    bbeBlobFile->_File()->HeaderAccessFactory()->VerifyID(block, n, bseID);
  } catch (...) {
    aReleaseMethod(block);
    throw;
  }
  if (std::memcmp(common->bchSignature, zbBlockSignatures[bkSimpleBlob].data(), 4) != 0 || common->bchThisBlock != n) {
    aReleaseMethod(block);
    throw EzbSimpleBlobEngineException(zbErr::GeneralBlobError,
                                       "Block just read from file is not a valid BLOB data block [%s, %d]",
                                       {bbeBlobFile->fiName(), aBlockNumber});
  }
  // Read, Write and Truncate use this count for positions inside the block without testing it
  // again, so a count past the data area must be stopped here.
  if (GetU16(block + kUsed) > DataSize()) {
    aReleaseMethod(block);
    RaiseDamaged("used count beyond the block", aBlockNumber);
  }
  return block;
}

// Needs a header access opened by the caller. The new block is a complete empty ordinary BLOB:
// clearing bytes 16 to 26 gives kind 0, length 0 and used 0, and the next number is then set to
// the end mark, as 0 would not end a chain.
PzbBlock TzbSimpleBlobEngine::NewBlobBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                           TzbReleaseMethod& aReleaseMethod) {
  PzbBlock block = aHeaderAccess->GetNewBlock(aTrans, bseID, aReleaseMethod);
  std::memcpy(block, zbBlockSignatures[bkSimpleBlob].data(), 4);
  reinterpret_cast<TzbBlockCommonHeader*>(block)->bchLSN = 0;
  std::memset(block + kKind, 0, kBlobEngineSimpleData - kKind);
  SetU32(block + kNext, kLast);
  return block;
}

// Besides naming the kind, this proves the stored lengths fit: a file name has 2 bytes of count
// before it, a table name 4 bytes of count before and 8 bytes of BLOB number after it. FileNameOf
// and IsBlobLink copy by those lengths unchecked, so call this first.
uint8_t TzbSimpleBlobEngine::KindOf(PzbBlock aHead, int64_t aBlobNr) const {
  const uint8_t kind = aHead[kKind];
  if (kind > kLink) RaiseDamaged("unknown kind", aBlobNr);
  if (kind == kFile && GetU16(aHead + kBlobEngineSimpleData) > DataSize() - 2) RaiseDamaged("file name length", aBlobNr);
  if (kind == kLink && GetU32(aHead + kBlobEngineSimpleData) > DataSize() - 12) RaiseDamaged("table name length", aBlobNr);
  if (kind == kOrdinary && GetU32(aHead + kLength) > kMaxLength) RaiseDamaged("length", aBlobNr);
  return kind;
}

std::string TzbSimpleBlobEngine::FileNameOf(PzbBlock aHead, int64_t /*aBlobNr*/) const {
  return From8(aHead + kBlobEngineSimpleData + 2, GetU16(aHead + kBlobEngineSimpleData));
}

void TzbSimpleBlobEngine::AddBlob(TzbBaseTransaction* aTrans, int64_t& aBlobNr) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzbHeldBlock block;
  block.Block = NewBlobBlock(aTrans, header.get(), block.Release);
  aBlobNr = reinterpret_cast<TzbBlockCommonHeader*>(block.Block)->bchThisBlock;
}

// The name is converted and measured before a block is taken, so a refused name allocates nothing.
// "a.txt" is stored as count 5 at offset 27 and the text at 29, with length 6. The extra 1 keeps
// the length above zero, so FreeBlob never takes a file BLOB for an empty one.
void TzbSimpleBlobEngine::AddFileBlob(TzbBaseTransaction* aTrans, const std::string& aFileName, int64_t& aBlobNr) {
  CheckFileBlobAllowed(aFileName);
  bool ok;
  const std::string name = To8(aFileName, ok);
  if (!ok)
    throw EzbSimpleBlobEngineException(zbErr::GeneralBlobError, "Name cannot be stored [%s, \"%s\"]",
                                       {bbeBlobFile->fiName(), aFileName});
  if (name.size() > DataSize() - 2)
    throw EzbSimpleBlobEngineException(zbErr::BlobTooLarge, "Name is too long for a BLOB [%s, \"%s\"]",
                                       {bbeBlobFile->fiName(), aFileName});
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzbHeldBlock block;
  block.Block = NewBlobBlock(aTrans, header.get(), block.Release);
  block.Block[kKind] = kFile;
  SetU32(block.Block + kLength, static_cast<uint32_t>(name.size() + 1));
  SetU16(block.Block + kBlobEngineSimpleData, static_cast<uint32_t>(name.size()));
  std::memcpy(block.Block + kBlobEngineSimpleData + 2, name.data(), name.size());
  aBlobNr = reinterpret_cast<TzbBlockCommonHeader*>(block.Block)->bchThisBlock;
}

// Layout in the data area: 4-byte name count, name, 8-byte source BLOB number. For "Customer" the
// count 8 is at 27, the text at 31 and the number at 39, with length 8 + 12 = 20.
void TzbSimpleBlobEngine::AddBlobLink(TzbBaseTransaction* aTrans, const std::string& aTableName, int64_t aTableBlobNr,
                                      int64_t& aBlobNr) {
  bool ok;
  const std::string name = To8(aTableName, ok);
  if (!ok)
    throw EzbSimpleBlobEngineException(zbErr::GeneralBlobError, "Name cannot be stored [%s, \"%s\"]",
                                       {bbeBlobFile->fiName(), aTableName});
  if (name.size() > DataSize() - 12)
    throw EzbSimpleBlobEngineException(zbErr::BlobTooLarge, "Name is too long for a BLOB [%s, \"%s\"]",
                                       {bbeBlobFile->fiName(), aTableName});
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzbHeldBlock block;
  block.Block = NewBlobBlock(aTrans, header.get(), block.Release);
  block.Block[kKind] = kLink;
  SetU32(block.Block + kLength, static_cast<uint32_t>(name.size() + 12));
  SetU32(block.Block + kBlobEngineSimpleData, static_cast<uint32_t>(name.size()));
  std::memcpy(block.Block + kBlobEngineSimpleData + 4, name.data(), name.size());
  std::memcpy(block.Block + kBlobEngineSimpleData + 4 + name.size(), &aTableBlobNr, 8);
  aBlobNr = reinterpret_cast<TzbBlockCommonHeader*>(block.Block)->bchThisBlock;
}

bool TzbSimpleBlobEngine::IsFileBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aFileName) {
  aFileName.clear();
  TzbHeldBlock head;
  head.Block = GetBlobBlock(aTrans, false, aBlobNr, head.Release, true);
  if (KindOf(head.Block, aBlobNr) != kFile) return false;
  aFileName = FileNameOf(head.Block, aBlobNr);
  return true;
}

bool TzbSimpleBlobEngine::IsBlobLink(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aSrcTableName,
                                     int64_t& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  TzbHeldBlock head;
  head.Block = GetBlobBlock(aTrans, false, aBlobNr, head.Release, true);
  if (KindOf(head.Block, aBlobNr) != kLink) return false;
  const uint32_t n = GetU32(head.Block + kBlobEngineSimpleData);
  aSrcTableName = From8(head.Block + kBlobEngineSimpleData + 4, n);
  // Copied bytewise because the number follows a name of any length and so may lie at an unaligned
  // address.
  std::memcpy(&aSrcTableBlobNr, head.Block + kBlobEngineSimpleData + 4 + n, 8);
  return true;
}

uint32_t TzbSimpleBlobEngine::GetBlobLength(TzbBaseTransaction* aTrans, int64_t aBlobNr,
                                            const TzbBlobLinkGetLength& aLengthMethod, uint32_t& aLength) {
  aLength = 0;
  TzbHeldBlock head;
  head.Block = GetBlobBlock(aTrans, false, aBlobNr, head.Release, true);
  const uint8_t kind = KindOf(head.Block, aBlobNr);
  if (kind == kFile) return GetFileBlobLength(FileNameOf(head.Block, aBlobNr), aLength);
  if (kind == kLink) {
    std::string name;
    int64_t source;
    // IsBlobLink fetches the same head again, so this hold is given up first.
    head.Reset();
    IsBlobLink(aTrans, aBlobNr, name, source);
    // The source BLOB belongs to another table, which only the caller's method can reach. Without
    // one the error is returned as a code, not thrown.
    return aLengthMethod ? aLengthMethod(name, source, aLength) : zbErr::GeneralBlobError;
  }
  aLength = GetU32(head.Block + kLength);
  return 0;
}

uint32_t TzbSimpleBlobEngine::Read(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                   const TzbBlobLinkRead& aReadMethod, TStream& aStream) {
  // Returns before the BLOB number is looked at, so a zero-length read succeeds even for an
  // invalid number.
  if (aLen == 0) return 0;
  TzbHeldBlock block;
  block.Block = GetBlobBlock(aTrans, false, aBlobNr, block.Release, true);
  const uint8_t kind = KindOf(block.Block, aBlobNr);
  if (kind == kFile) {
    const std::string name = FileNameOf(block.Block, aBlobNr);
    block.Reset();
    return ReadFileBlob(name, aOffset, aLen, aStream);
  }
  if (kind == kLink) {
    std::string name;
    int64_t source;
    block.Reset();
    IsBlobLink(aTrans, aBlobNr, name, source);
    return aReadMethod ? aReadMethod(name, source, aOffset, aLen, aStream) : zbErr::GeneralBlobError;
  }
  // Reading at or past the end writes nothing and returns 0; a read that runs over the end is cut
  // to the bytes that exist.
  const uint32_t length = GetU32(block.Block + kLength);
  if (aOffset >= length) return 0;
  uint32_t due = std::min(aLen, length - aOffset);
  TWalk walk(bbeBlobFile);
  walk.Step();
  // Sum of the used counts up to and including the current block, in 64 bits so that it cannot
  // wrap.
  uint64_t total = GetU16(block.Block + kUsed);
  while (total < aOffset) {
    const uint32_t next = GetU32(block.Block + kNext);
    if (next == kLast || !walk.Step()) RaiseDamaged("the chain ends before the length", aBlobNr);
    block.Reset();
    block.Block = GetBlobBlock(aTrans, false, next, block.Release);
    total += GetU16(block.Block + kUsed);
  }
  uint32_t used = GetU16(block.Block + kUsed);
  // With used counts 4069 and 4069 and aOffset 5000, the walk stops at total 8138, and the
  // position is 5000 - (8138 - 4069) = 931. If aOffset equals the total, the position is the used
  // count, so the first pass copies 0 bytes and moves on.
  uint32_t position = static_cast<uint32_t>(aOffset - (total - used));
  for (;;) {
    const uint32_t n = std::min(used - position, due);
    aStream.WriteBuffer(block.Block + kBlobEngineSimpleData + position, static_cast<int32_t>(n));
    due -= n;
    if (due == 0) break;
    const uint32_t next = GetU32(block.Block + kNext);
    if (next == kLast || !walk.Step()) RaiseDamaged("the chain ends before the length", aBlobNr);
    block.Reset();
    block.Block = GetBlobBlock(aTrans, false, next, block.Release);
    used = GetU16(block.Block + kUsed);
    position = 0;
  }
  return 0;
}

// Overwrites in place and appends blocks as needed. It relies on every block but the last being
// full, which holds because a block is appended only once the current one is full, and Truncate
// cuts everything after the block it shortens.
void TzbSimpleBlobEngine::Write(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                const void* aBlob) {
  TzbHeldBlock head;
  head.Block = GetBlobBlock(aTrans, true, aBlobNr, head.Release, true);
  // Added in 64 bits: 4294967290 + 10 would wrap to 4 in 32 bits and pass the test.
  if (uint64_t{aOffset} + aLen > kMaxLength) throw EzbSimpleBlobEngineException(zbErr::BlobTooLarge);
  const uint8_t kind = KindOf(head.Block, aBlobNr);
  if (kind == kFile)
    throw EzbSimpleBlobEngineException(zbErr::ReadOnlyField, "Cannot write to a file BLOB [%s, (%d)]",
                                       {bbeBlobFile->fiName(), aBlobNr});
  if (kind == kLink) throw EzbSimpleBlobEngineException(zbErr::ReadOnlyField);
  const uint32_t length = GetU32(head.Block + kLength);
  // An offset equal to the length appends. A larger one would leave a gap that no block accounts
  // for.
  if (aOffset > length)
    throw EzbSimpleBlobEngineException(
        zbErr::InvalidBlobOffset,
        "Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->fiName(), aBlobNr, aOffset, length});
  // Placed after the checks, so an empty write still reports a bad number, a read-only kind or a
  // bad offset.
  if (aLen == 0) return;
  const uint32_t newLength = std::max(aOffset + aLen, length);
  const uint32_t dataSize = DataSize();
  TWalk walk(bbeBlobFile);
  walk.Step();
  // Find the block that holds aOffset, passing the others unchanged.
  int64_t currentNr = aBlobNr;
  uint32_t before = 0;
  uint32_t position = 0;
  {
    TzbHeldBlock at;
    PzbBlock current = head.Block;
    while (before < aOffset) {
      const uint32_t used = GetU16(current + kUsed);
      // An offset at the very end of a block stays with that block. With aOffset 4069 the position
      // becomes 4069, and the copy loop then goes to the next block or appends one; in a partly
      // filled last block the bytes simply follow on.
      if (before + used >= aOffset) {
        position = aOffset - before;
        break;
      }
      before += used;
      const uint32_t next = GetU32(current + kNext);
      if (next == kLast || !walk.Step()) RaiseDamaged("the chain ends before the length", aBlobNr);
      at.Reset();
      at.Block = GetBlobBlock(aTrans, false, next, at.Release);
      current = at.Block;
      currentNr = next;
    }
  }
  std::unique_ptr<TzbBaseFileHeaderAccess> header;
  TzbHeldBlock current;
  // The search above fetched blocks without marking them dirty, so the one to be changed is
  // fetched again for writing.
  current.Block = GetBlobBlock(aTrans, true, currentNr, current.Release);
  const auto* source = static_cast<const uint8_t*>(aBlob);
  uint32_t remaining = aLen;
  while (remaining > 0) {
    if (position >= dataSize) {
      const uint32_t next = GetU32(current.Block + kNext);
      TzbHeldBlock following;
      if (next == kLast) {
        // Opened for the first appended block only and kept for the rest, so a write that stays
        // inside the chain does not open the header at all.
        if (!header) header.reset(bbeBlobFile->HeaderAccess(aTrans, true));
        following.Block = NewBlobBlock(aTrans, header.get(), following.Release);
        SetU32(current.Block + kNext, reinterpret_cast<TzbBlockCommonHeader*>(following.Block)->bchThisBlock);
      } else {
        if (!walk.Step()) RaiseDamaged("the chain runs in a circle", aBlobNr);
        following.Block = GetBlobBlock(aTrans, true, next, following.Release);
      }
      current = std::move(following);
      position = 0;
    }
    const uint32_t n = std::min(remaining, dataSize - position);
    std::memcpy(current.Block + kBlobEngineSimpleData + position, source, n);
    // The larger value keeps the bytes behind an overwrite: with 300 used, 50 bytes at 100 leave
    // 300, while 50 bytes at 280 give 330.
    SetU16(current.Block + kUsed, std::max<uint32_t>(GetU16(current.Block + kUsed), position + n));
    source += n;
    remaining -= n;
    position += n;
  }
  current.Reset();
  // Raised only after all bytes are stored; an overwrite inside the BLOB leaves the length as it
  // is.
  if (GetU32(head.Block + kLength) < newLength) SetU32(head.Block + kLength, newLength);
}

// Only shortens. The head is kept even for length 0, so the BLOB number stays valid. Unlike in the
// segmented engine, a file BLOB or link is refused here and is not turned into an empty BLOB.
void TzbSimpleBlobEngine::Truncate(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aLen) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzbHeldBlock head;
  head.Block = GetBlobBlock(aTrans, true, aBlobNr, head.Release, true);
  const uint32_t length = GetU32(head.Block + kLength);
  if (aLen == length) return;
  const uint8_t kind = KindOf(head.Block, aBlobNr);
  if (kind == kFile)
    throw EzbSimpleBlobEngineException(zbErr::ReadOnlyField, "Cannot write to a file BLOB [%s, (%d)]",
                                       {bbeBlobFile->fiName(), aBlobNr});
  if (kind == kLink) throw EzbSimpleBlobEngineException(zbErr::ReadOnlyField);
  if (aLen > length)
    throw EzbSimpleBlobEngineException(
        zbErr::InvalidBlobLength, "Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->fiName(), aBlobNr, aLen, length});
  SetU32(head.Block + kLength, aLen);
  TWalk walk(bbeBlobFile);
  walk.Step();
  int64_t lastNr = aBlobNr;
  if (aLen > 0) {
    uint32_t before = 0;
    TzbHeldBlock at;
    PzbBlock current = head.Block;
    // Looks for the block that holds the last byte to keep. With used counts 4069, 4069, 1862 and
    // aLen 5000, it stops at the second block, whose used count becomes 5000 - 4069 = 931; the
    // third is freed below. With aLen 4069 the head itself is the last block.
    while (before + GetU16(current + kUsed) < aLen) {
      before += GetU16(current + kUsed);
      const uint32_t next = GetU32(current + kNext);
      if (next == kLast || !walk.Step()) RaiseDamaged("the chain ends before the length", aBlobNr);
      at.Reset();
      at.Block = GetBlobBlock(aTrans, false, next, at.Release);
      current = at.Block;
      lastNr = next;
    }
    at.Reset();
    TzbHeldBlock last;
    last.Block = GetBlobBlock(aTrans, true, lastNr, last.Release);
    SetU16(last.Block + kUsed, aLen - before);
  }
  uint32_t next;
  {
    TzbHeldBlock last;
    last.Block = GetBlobBlock(aTrans, true, lastNr, last.Release);
    // The rest of the chain is reachable only through this number, so it is saved before the end
    // mark replaces it.
    next = GetU32(last.Block + kNext);
    SetU32(last.Block + kNext, kLast);
  }
  head.Reset();
  while (next != kLast) {
    if (!walk.Step()) RaiseDamaged("the chain runs in a circle", aBlobNr);
    TzbHeldBlock block;
    block.Block = GetBlobBlock(aTrans, true, next, block.Release);
    // Read before DeleteBlock, after which the block is no longer part of the chain and its
    // contents cannot be relied on.
    next = GetU32(block.Block + kNext);
    header->DeleteBlock(aTrans, block.Block);
  }
}

// Needs no test of the kind, since a file BLOB or link is a chain of one block. Only the first
// block is fetched as a head, so a freed number is reported as "no BLOB", while a bad block
// further on counts as a damaged chain.
void TzbSimpleBlobEngine::DeleteBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bbeBlobFile->HeaderAccess(aTrans, true));
  TWalk walk(bbeBlobFile);
  int64_t nr = aBlobNr;
  for (;;) {
    if (!walk.Step()) RaiseDamaged("the chain runs in a circle", aBlobNr);
    TzbHeldBlock block;
    block.Block = GetBlobBlock(aTrans, true, nr, block.Release, nr == aBlobNr);
    const uint32_t next = GetU32(block.Block + kNext);
    header->DeleteBlock(aTrans, block.Block);
    if (next == kLast) break;
    nr = next;
  }
}

// Deletes the BLOB only if its length is 0 and returns whether it did. File BLOBs store at least 1
// and links at least 12, so neither is freed here. The inner block releases the head before
// DeleteBlob fetches it for deletion.
bool TzbSimpleBlobEngine::FreeBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) {
  {
    TzbHeldBlock head;
    head.Block = GetBlobBlock(aTrans, false, aBlobNr, head.Release, true);
    if (GetU32(head.Block + kLength) != 0) return false;
  }
  DeleteBlob(aTrans, aBlobNr);
  return true;
}

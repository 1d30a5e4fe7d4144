// Walking every block of a table file past the cache, as table recovery and
// checksum verification do: used, free, damaged and unreadable blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

// Stores every byte but the common header turned (x ^ 0x5A), as a block
// cipher would; the decrypted reads undo it and hand out the block number as
// the block's cookie. Reads of the blocks in Unreadable fail.
class TScrambledFile : public TMemFile {
 public:
  std::set<TzbBlockNumber> Unreadable;

  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    if (Unreadable.count(static_cast<TzbBlockNumber>(aOffset / fiBlockSizeBytes)))
      throw EzbBaseFileException(9217, "INTERNAL: Error when reading from file [%s, error %d, %s]",
                                 {fiName, 5, "Input/output error"});
    TMemFile::ReadFileExactAt(aOffset, aToRead, aBuffer);
  }
  void ReadDecryptFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer,
                              std::vector<uint8_t>& aCookie) override {
    aCookie.clear();
    ReadFileExactAt(aOffset, aToRead, aBuffer);
    auto* bytes = static_cast<uint8_t*>(aBuffer);
    for (uint32_t i = sizeof(TzbBlockCommonHeader); i < aToRead; ++i) bytes[i] ^= 0x5A;
    aCookie.push_back(static_cast<uint8_t>(aOffset / fiBlockSizeBytes));
  }
  void Scramble() {
    for (size_t i = 0; i < Data.size(); ++i)
      if (i % fiBlockSizeBytes >= sizeof(TzbBlockCommonHeader)) Data[i] ^= 0x5A;
  }
};

// What the iterator saw of each block: its number, and the payload byte and
// cookie, or that it came as nil.
struct TSeen {
  TzbBlockNumber Block;
  bool Readable;
  uint8_t Payload;
  std::vector<uint8_t> Cookie;
  bool operator==(const TSeen&) const = default;
};

struct TWalk {
  std::vector<TSeen> Seen;
  TzbBlockNumber StopAt = 0xFFFFFFFF;

  TzbBlockIteratorResult Add(TzbBlockNumber aBlock, PzbBlock aImage, std::vector<uint8_t> aCookie = {}) {
    Seen.push_back({aBlock, aImage != nullptr, aImage ? aImage[kPayload] : uint8_t{0}, std::move(aCookie)});
    return aBlock == StopAt ? birStop : birContinue;
  }
  static TzbBlockIteratorResult Block(void* aCookie, TzbBlockNumber aBlock, PzbBlock aImage) {
    return static_cast<TWalk*>(aCookie)->Add(aBlock, aImage);
  }
  static TzbBlockIteratorResult BlockCookie(void* aCookie, TzbBlockNumber aBlock, PzbBlock aImage,
                                            const std::vector<uint8_t>& aBlockCookie) {
    return static_cast<TWalk*>(aCookie)->Add(aBlock, aImage, aBlockCookie);
  }
};

class BaseFileIterateTest : public ::testing::Test, public TCache {
 protected:
  void TearDown() override { CloseFiles(); }

  // A header, used blocks 1 and 2, free (never written) block 3 and block 4
  // damaged: it names another block and carries noise. Block 2 cannot be read.
  TScrambledFile* MixedFile() {
    fFiles.emplace_back(zbNew<TScrambledFile>());
    auto* file = static_cast<TScrambledFile*>(fFiles.back().get());
    file->fiName = "mixed.zb";
    file->fiBufMgr = fBufMgr.get();
    file->Format(4);
    std::memset(file->At(3), 0, kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) file->At(4)[i] = static_cast<uint8_t>(i * 7 + 3);
    file->At(4)[kPayload] = 44;
    Attach(file);
    file->Scramble();
    file->Unreadable = {2};
    return file;
  }
};

TEST_F(BaseFileIterateTest, DecryptedWalkPassesEveryBlockAndUnreadableOnesAsNil) {
  TScrambledFile* file = MixedFile();
  const int readsBefore = file->BlockReads.load();
  TWalk walk;
  EXPECT_EQ(birContinue, file->IterateBlocks(&walk, &TWalk::Block));
  ASSERT_EQ(5u, walk.Seen.size());
  for (TzbBlockNumber n = 0; n < 5; ++n) EXPECT_EQ(n, walk.Seen[n].Block);
  EXPECT_EQ((TSeen{1, true, 1, {}}), walk.Seen[1]);
  EXPECT_EQ((TSeen{2, false, 0, {}}), walk.Seen[2]);
  EXPECT_EQ((TSeen{3, true, 0, {}}), walk.Seen[3]);
  EXPECT_EQ((TSeen{4, true, 44, {}}), walk.Seen[4]);
  EXPECT_EQ(readsBefore, file->BlockReads.load());  // past the cache
}

TEST_F(BaseFileIterateTest, CookieWalkAddsEachBlocksCookie) {
  TScrambledFile* file = MixedFile();
  TWalk walk;
  EXPECT_EQ(birContinue, file->IterateBlockCookies(&walk, &TWalk::BlockCookie));
  ASSERT_EQ(5u, walk.Seen.size());
  EXPECT_EQ((TSeen{1, true, 1, {1}}), walk.Seen[1]);
  EXPECT_EQ((TSeen{2, false, 0, {}}), walk.Seen[2]);  // no read, no cookie
  EXPECT_EQ((TSeen{4, true, 44, {4}}), walk.Seen[4]);
}

TEST_F(BaseFileIterateTest, RawWalkPassesTheStoredBytes) {
  TScrambledFile* file = MixedFile();
  TWalk walk;
  EXPECT_EQ(birContinue, file->IterateBlocksRaw(&walk, &TWalk::Block));
  ASSERT_EQ(5u, walk.Seen.size());
  EXPECT_EQ((TSeen{1, true, 1 ^ 0x5A, {}}), walk.Seen[1]);
  EXPECT_EQ((TSeen{2, false, 0, {}}), walk.Seen[2]);
  EXPECT_EQ((TSeen{3, true, 0x5A, {}}), walk.Seen[3]);
}

TEST_F(BaseFileIterateTest, StopEndsTheWalkAndIsTheResult) {
  TScrambledFile* file = MixedFile();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    TWalk walk;
    walk.StopAt = 3;
    const TzbBlockIteratorResult result = kind == 0   ? file->IterateBlocks(&walk, &TWalk::Block)
                                          : kind == 1 ? file->IterateBlockCookies(&walk, &TWalk::BlockCookie)
                                                      : file->IterateBlocksRaw(&walk, &TWalk::Block);
    EXPECT_EQ(birStop, result);
    ASSERT_EQ(4u, walk.Seen.size());
    EXPECT_EQ(3u, walk.Seen.back().Block);
  }
}

TEST_F(BaseFileIterateTest, EmptyOrShortFileGivesNoCalls) {
  TMemFile* file = OpenFile(2);
  for (const size_t bytes : {size_t{0}, size_t{kBlock - 1}}) {
    SCOPED_TRACE(bytes);
    file->Data.resize(bytes);
    TWalk walk;
    EXPECT_EQ(birContinue, file->IterateBlocks(&walk, &TWalk::Block));
    EXPECT_EQ(birContinue, file->IterateBlockCookies(&walk, &TWalk::BlockCookie));
    EXPECT_EQ(birContinue, file->IterateBlocksRaw(&walk, &TWalk::Block));
    EXPECT_TRUE(walk.Seen.empty());
  }
}

// A tail shorter than a block is no block; the whole blocks before it are walked.
TEST_F(BaseFileIterateTest, PartialTailIsNotABlock) {
  TMemFile* file = OpenFile(2);
  file->Data.resize(file->Data.size() + 100);
  TWalk walk;
  file->IterateBlocks(&walk, &TWalk::Block);
  ASSERT_EQ(3u, walk.Seen.size());
  EXPECT_EQ((TSeen{2, true, 2, {}}), walk.Seen[2]);
}

}  // namespace

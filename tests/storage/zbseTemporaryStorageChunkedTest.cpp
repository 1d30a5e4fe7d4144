#include "storage/zbseTemporaryStorageChunked.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "tests/zbTestSupport.h"

namespace {

constexpr int64_t kMB4 = 4194304;

std::vector<uint8_t> Pattern(TzbBlockSizeAll aSize, uint8_t aSeed) {
  // The seed throughout, and each 4 KB unit marked with its index: a block
  // read from a wrong or shifted place differs.
  std::vector<uint8_t> data(zbBlockSizeBytes[aSize], aSeed);
  for (size_t unit = 0; unit * 4096 < data.size(); ++unit) {
    data[unit * 4096] = static_cast<uint8_t>(unit);
    data[unit * 4096 + 1] = static_cast<uint8_t>(unit >> 8);
  }
  return data;
}

// A store in a folder of its own; the folder must be empty again when the
// store is gone (the scratch file has no name).
class ChunkedTempStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zbTempStoreTestXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fDir = templ;
    fStore.reset(zbNew<TzbChunkedTempStorage>(fDir));
  }
  void TearDown() override {
    fStore.reset();
    EXPECT_EQ(rmdir(fDir.c_str()), 0) << "scratch file left behind in " << fDir;
  }

  // The store's descriptor: the open file whose path lies in our folder.
  int StoreFd() const {
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string(target).rfind(fDir + "/", 0) == 0) found = atoi(entry->d_name);
    }
    closedir(dir);
    return found;
  }
  struct stat FileStat() const {
    struct stat st {};
    EXPECT_EQ(fstat(StoreFd(), &st), 0);
    return st;
  }

  TzbBlockTmpNum Write(TzbBlockSizeAll aSize, uint8_t aSeed) {
    return fStore->WriteBlock(Pattern(aSize, aSeed).data(), aSize);
  }
  void ExpectBlock(TzbBlockTmpNum aNum, TzbBlockSizeAll aSize, uint8_t aSeed, bool aRelease) {
    std::vector<uint8_t> got(zbBlockSizeBytes[aSize]);
    if (aRelease)
      fStore->ReadBlock(aNum, aSize, got.data());
    else
      fStore->PeekBlock(aNum, aSize, got.data());
    EXPECT_TRUE(got == Pattern(aSize, aSeed)) << "block " << aNum;
  }

  std::string fDir;
  std::unique_ptr<TzbChunkedTempStorage> fStore;
};

TEST_F(ChunkedTempStorage, NumbersAreFileOffsetsAndFreedSlotsComeFirst) {
  EXPECT_EQ(fStore->Size(), 0);
  EXPECT_EQ(FileStat().st_size, 0);
  EXPECT_EQ(Write(zbbs4k, 1), 0u);
  EXPECT_EQ(fStore->Size(), kMB4);
  EXPECT_EQ(FileStat().st_size, kMB4);
  EXPECT_EQ(Write(zbbs4k, 2), 1u);
  EXPECT_EQ(Write(zbbs8k, 3), 1024u);
  EXPECT_EQ(fStore->Size(), 2 * kMB4);
  EXPECT_EQ(FileStat().st_size, 2 * kMB4);
  EXPECT_EQ(Write(zbbs8k, 4), 1026u);
  EXPECT_EQ(fStore->InUse(), 2 * 4096 + 2 * 8192);

  fStore->ReleaseBlock(1, zbbs4k);
  EXPECT_EQ(fStore->InUse(), 4096 + 2 * 8192);
  EXPECT_EQ(Write(zbbs4k, 5), 1u);
  fStore->ReleaseBlock(1024, zbbs8k);
  EXPECT_EQ(Write(zbbs8k, 6), 1024u);

  ExpectBlock(0, zbbs4k, 1, true);
  ExpectBlock(1, zbbs4k, 5, true);
  ExpectBlock(1024, zbbs8k, 6, true);
  ExpectBlock(1026, zbbs8k, 4, true);
  EXPECT_EQ(fStore->InUse(), 0);
  EXPECT_EQ(fStore->Size(), 0);
  EXPECT_EQ(FileStat().st_size, 0);
}

TEST_F(ChunkedTempStorage, EverySizeClassKeepsItsContent) {
  std::vector<std::pair<TzbBlockTmpNum, TzbBlockSizeAll>> held;
  uint8_t seed = 0;
  for (TzbBlockSizeAll size : {zbbs4k, zbbs8k, zbbs16k, zbbs32k, zbbs64k, zbbs4M})
    for (int i = 0; i < 3; ++i) held.emplace_back(Write(size, ++seed), size);
  // One chunk per class below 4 MB, one per 4 MB block.
  EXPECT_EQ(fStore->Size(), (5 + 3) * kMB4);
  seed = 0;
  for (const auto& [num, size] : held) ExpectBlock(num, size, ++seed, false);
  seed = 0;
  for (const auto& [num, size] : held) ExpectBlock(num, size, ++seed, true);
  EXPECT_EQ(fStore->InUse(), 0);
  EXPECT_EQ(fStore->Size(), 0);
}

TEST_F(ChunkedTempStorage, FullChunkOpensTheNextAndRegainsItsPlace) {
  // 64 KB blocks: 64 slots per chunk.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(Write(zbbs64k, static_cast<uint8_t>(i)), i * 16);
  EXPECT_EQ(fStore->Size(), kMB4);
  EXPECT_EQ(Write(zbbs64k, 99), 1024u);
  EXPECT_EQ(fStore->Size(), 2 * kMB4);
  // A slot freed in the full chunk puts it back on the partial list, first.
  fStore->ReleaseBlock(5 * 16, zbbs64k);
  EXPECT_EQ(Write(zbbs64k, 100), 5u * 16);
  EXPECT_EQ(Write(zbbs64k, 101), 1024u + 16);
  ExpectBlock(5 * 16, zbbs64k, 100, false);
  ExpectBlock(63 * 16, zbbs64k, 63, false);
}

TEST_F(ChunkedTempStorage, InvalidNumbersRaise15496) {
  const TzbBlockTmpNum small = Write(zbbs4k, 1);
  const TzbBlockTmpNum medium = Write(zbbs8k, 2);
  const TzbBlockTmpNum peeked = Write(zbbs8k, 3);
  std::vector<uint8_t> buffer(65536);

  ExpectBlock(peeked, zbbs8k, 3, false);
  ExpectBlock(peeked, zbbs8k, 3, true);  // a peek leaves the block held
  const int64_t size = fStore->Size();
  const int64_t inUse = fStore->InUse();

  const struct {
    const char* what;
    TzbBlockTmpNum num;
    TzbBlockSizeAll size;
  } cases[] = {
      {"read twice", peeked, zbbs8k},
      {"other size class", small, zbbs8k},
      {"other size class of a larger block", medium, zbbs4k},
      {"slot not held", 5, zbbs4k},
      {"not a slot start of its class", medium + 1, zbbs8k},
      {"chunk beyond the file", 7u << 10, zbbs4k},
      {"highest number", 0xFFFFFFFFu, zbbs4M},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zbErrorCodeOf([&] { fStore->ReadBlock(c.num, c.size, buffer.data()); }), 15496u);
    EXPECT_EQ(zbErrorCodeOf([&] { fStore->PeekBlock(c.num, c.size, buffer.data()); }), 15496u);
    EXPECT_EQ(zbErrorCodeOf([&] { fStore->ReleaseBlock(c.num, c.size); }), 15496u);
  }
  try {
    fStore->ReleaseBlock(peeked, zbbs8k);
    ADD_FAILURE() << "no exception";
  } catch (const EzbChunkedTempStorageException& e) {
    EXPECT_TRUE(zbContains(e.Message(), "Temporary Storage: Invalid block number")) << e.Message();
  }
  EXPECT_EQ(fStore->Size(), size);
  EXPECT_EQ(fStore->InUse(), inUse);
  ExpectBlock(small, zbbs4k, 1, true);
  ExpectBlock(medium, zbbs8k, 2, true);
}

TEST_F(ChunkedTempStorage, EmptyChunksShrinkTheFileOrGiveBackTheirSpace) {
  const TzbBlockTmpNum first = Write(zbbs4M, 1);
  const TzbBlockTmpNum middle = Write(zbbs4M, 2);
  const TzbBlockTmpNum last = Write(zbbs4M, 3);
  const struct stat before = FileStat();
  EXPECT_EQ(before.st_size, 3 * kMB4);

  fStore->ReleaseBlock(middle, zbbs4M);
  const struct stat punched = FileStat();
  EXPECT_EQ(fStore->Size(), 3 * kMB4);
  EXPECT_EQ(punched.st_size, 3 * kMB4);
  EXPECT_LE(punched.st_blocks * 512, before.st_blocks * 512 - kMB4);

  // The empty middle chunk is reused, for another size class, before the file grows.
  EXPECT_EQ(Write(zbbs16k, 4), 1024u);
  EXPECT_EQ(fStore->Size(), 3 * kMB4);

  fStore->ReleaseBlock(1024, zbbs16k);
  EXPECT_EQ(fStore->Size(), 3 * kMB4);
  // Trailing empty chunks go at once, however many.
  fStore->ReleaseBlock(last, zbbs4M);
  EXPECT_EQ(fStore->Size(), kMB4);
  EXPECT_EQ(FileStat().st_size, kMB4);
  ExpectBlock(first, zbbs4M, 1, true);
  EXPECT_EQ(FileStat().st_size, 0);
}

TEST_F(ChunkedTempStorage, ThirtyChunksSpanTwoInfoBlocks) {
  std::vector<TzbBlockTmpNum> nums;
  for (int i = 0; i < 30; ++i) nums.push_back(Write(zbbs4M, static_cast<uint8_t>(i)));
  for (int i = 0; i < 30; ++i) EXPECT_EQ(nums[i], static_cast<TzbBlockTmpNum>(i) << 10);
  EXPECT_EQ(fStore->Size(), 30 * kMB4);

  fStore->ReleaseBlock(nums[29], zbbs4M);
  EXPECT_EQ(fStore->Size(), 29 * kMB4);
  fStore->ReleaseBlock(nums[28], zbbs4M);
  EXPECT_EQ(fStore->Size(), 28 * kMB4);
  EXPECT_EQ(Write(zbbs4M, 128), 28u << 10);
  EXPECT_EQ(Write(zbbs4M, 129), 29u << 10);
  ExpectBlock(27u << 10, zbbs4M, 27, false);
  ExpectBlock(28u << 10, zbbs4M, 128, false);
  ExpectBlock(29u << 10, zbbs4M, 129, false);
  EXPECT_EQ(zbErrorCodeOf([&] { fStore->ReleaseBlock(30u << 10, zbbs4M); }), 15496u);
}

TEST_F(ChunkedTempStorage, ShortReadIsAnOperatingSystemError) {
  const TzbBlockTmpNum num = Write(zbbs8k, 1);
  Write(zbbs8k, 2);
  ASSERT_EQ(ftruncate(StoreFd(), 4096), 0);  // someone cut the scratch file
  std::vector<uint8_t> buffer(8192);
  try {
    fStore->PeekBlock(num, zbbs8k, buffer.data());
    ADD_FAILURE() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_TRUE(zbContains(e.Message(), "Temporary Storage Manager")) << e.Message();
    EXPECT_NE(e.GetOSError(), 0u);
  }
  // The block stays held, so the caller may still release it.
  EXPECT_EQ(zbErrorCodeOf([&] { fStore->ReadBlock(num, zbbs8k, buffer.data()); }), 11047u);
  fStore->ReleaseBlock(num, zbbs8k);
}

// The scratch file's descriptor swapped for a read-only one of the same file:
// writes and size changes fail, reads still work.
class ReadOnlyScratchFile {
 public:
  explicit ReadOnlyScratchFile(int aFd) : fFd(aFd), fSaved(dup(aFd)) {
    const int ro = open(("/proc/self/fd/" + std::to_string(aFd)).c_str(), O_RDONLY);
    EXPECT_GE(ro, 0);
    EXPECT_EQ(dup2(ro, aFd), aFd);
    close(ro);
  }
  ~ReadOnlyScratchFile() {
    dup2(fSaved, fFd);
    close(fSaved);
  }

 private:
  int fFd;
  int fSaved;
};

TEST_F(ChunkedTempStorage, FailedWriteOrGrowthChangesNothing) {
  std::vector<uint8_t> block = Pattern(zbbs4k, 9);
  const int fd = StoreFd();
  {
    ReadOnlyScratchFile readOnly(fd);
    try {
      fStore->WriteBlock(block.data(), zbbs4k);  // must grow the file
      ADD_FAILURE() << "no exception";
    } catch (const EzbChunkedTempStorageException& e) {
      EXPECT_TRUE(zbContains(e.Message(), "Temporary Storage Manager")) << e.Message();
    }
    EXPECT_EQ(fStore->Size(), 0);
  }
  EXPECT_EQ(Write(zbbs4k, 1), 0u);
  EXPECT_EQ(Write(zbbs8k, 2), 1024u);
  EXPECT_EQ(Write(zbbs16k, 3), 2048u);
  fStore->ReleaseBlock(1024, zbbs8k);  // chunk 1 is empty now
  {
    ReadOnlyScratchFile readOnly(fd);
    // In a chunk in use, and in the reused empty chunk 1.
    EXPECT_NE(zbErrorCodeOf([&] { fStore->WriteBlock(block.data(), zbbs4k); }), 0u);
    EXPECT_NE(zbErrorCodeOf([&] { fStore->WriteBlock(block.data(), zbbs32k); }), 0u);
    EXPECT_EQ(fStore->InUse(), 4096 + 16384);
    ExpectBlock(0, zbbs4k, 1, false);
  }
  EXPECT_EQ(fStore->Size(), 3 * kMB4);
  EXPECT_EQ(Write(zbbs4k, 4), 1u);
  // Chunk 1 went back to the empty list, so another class gets it.
  EXPECT_EQ(Write(zbbs8k, 5), 1024u);
  EXPECT_EQ(fStore->Size(), 3 * kMB4);
  ExpectBlock(1, zbbs4k, 4, true);
  ExpectBlock(1024, zbbs8k, 5, true);
  ExpectBlock(2048, zbbs16k, 3, true);
}

TEST_F(ChunkedTempStorage, AStoreGrowsInWholeChunksUpToItsLimit) {
  // The limit in bytes, and the chunks it allows.
  const std::pair<int64_t, int32_t> cases[] = {{2 * kMB4, 2}, {2 * kMB4 + kMB4 / 2, 2}, {kMB4 - 1, 0}};
  for (const auto& [limit, chunks] : cases) {
    SCOPED_TRACE(limit);
    TzbChunkedTempStorage store(fDir, limit);
    // 64 KB blocks: 64 to a chunk.
    std::vector<TzbBlockTmpNum> numbers;
    const std::vector<uint8_t> block = Pattern(zbbs64k, 7);
    while (store.HasSpaceFor(zbbs64k)) numbers.push_back(store.WriteBlock(block.data(), zbbs64k));
    EXPECT_EQ(numbers.size(), static_cast<size_t>(chunks) * 64);
    EXPECT_EQ(store.Size(), chunks * kMB4);
    // A write past the limit is refused and changes nothing.
    EXPECT_EQ(zbErrorCodeOf([&] { store.WriteBlock(block.data(), zbbs64k); }),
              15497u);
    EXPECT_EQ(store.Size(), chunks * kMB4);
    EXPECT_EQ(store.InUse(), static_cast<int64_t>(numbers.size()) * 65536);
    if (numbers.empty()) continue;
    // A slot given back makes room again, within the chunks held.
    store.ReleaseBlock(numbers.back(), zbbs64k);
    EXPECT_TRUE(store.HasSpaceFor(zbbs64k));
    EXPECT_EQ(store.WriteBlock(block.data(), zbbs64k), numbers.back());
    EXPECT_FALSE(store.HasSpaceFor(zbbs4k)) << "another size class would need a new chunk";
  }
}

TEST_F(ChunkedTempStorage, Statistics) {
  Write(zbbs4k, 1);
  const TzbBlockTmpNum num = Write(zbbs64k, 2);
  std::vector<uint8_t> buffer(65536);
  fStore->PeekBlock(num, zbbs64k, buffer.data());
  fStore->ReadBlock(num, zbbs64k, buffer.data());

  TStringList captions, values, staticValues;
  TzbChunkedTempStorage::StorageClass()->GetStatsCaptions(captions);
  fStore->GetStatsValues(values);
  TzbChunkedTempStorage::StorageClass()->GetStatsValuesStatic(staticValues);
  const std::vector<std::string> expected[3] = {
      {"Temporary Storage Total Size", "Temporary Storage Used Size",
       "Temporary Storage Total Written", "Temporary Storage Total Read"},
      {"4,096 kbyte", "4 kbyte", "68 kbyte", "128 kbyte"},
      {"0 kbyte", "0 kbyte", "0 kbyte", "0 kbyte"}};
  const TStringList* lists[3] = {&captions, &values, &staticValues};
  for (int l = 0; l < 3; ++l) {
    ASSERT_EQ(lists[l]->Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lists[l]->Strings(i), expected[l][i]);
  }
}

TEST(ChunkedTempStorageClass, IsTheProcessStoreClassAndCreatesStores) {
  ASSERT_EQ(TempStorageClass, TzbChunkedTempStorage::StorageClass());
  EXPECT_EQ(TempStorageClass->ClassType(), TzbChunkedTempStorage::StaticClass());

  char templ[] = "/tmp/zbTempStoreTestXXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  {
    std::unique_ptr<TzbBaseTempStorage> store = TempStorageClass->Create(templ, 0);
    EXPECT_TRUE(store->HasSpaceFor(zbbs4M));
    std::vector<uint8_t> block = Pattern(zbbs32k, 1);
    EXPECT_EQ(store->WriteBlock(block.data(), zbbs32k), 0u);
  }
  EXPECT_EQ(rmdir(templ), 0);

  try {
    TempStorageClass->Create(std::string(templ) + "/missing", 0);
    ADD_FAILURE() << "no exception";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(zbContains(e.Message(), "Temporary Storage Manager")) << e.Message();
  }
}

}  // namespace

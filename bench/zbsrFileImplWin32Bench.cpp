// The table file's flush (pending blocks sorted by class and number, written
// with pwrite, each once) against a plain loop of pwrite over the same blocks
// in the order the commit produced them. Both write 256 blocks of 4 KB per
// iteration to a file grown beforehand; each run checks what reached the file.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "platform/zbFile.h"
#include "storage/zbsrFileImplWin32.h"

namespace {

constexpr uint32_t kFileImplWin32Block = 4096;
constexpr uint32_t kPending = 256;
constexpr uint32_t kFileBlocks = 1024;

using zbBench::Fail;

// The block numbers a commit hands in, in its own (random) order.
std::vector<TzbBlockNumber> CommitOrder() {
  std::vector<TzbBlockNumber> numbers(kFileBlocks);
  for (uint32_t i = 0; i < kFileBlocks; ++i) numbers[i] = i;
  std::mt19937 random(29);
  std::shuffle(numbers.begin(), numbers.end(), random);
  numbers.resize(kPending);
  return numbers;
}

uint8_t FillOf(TzbBlockNumber aNumber) { return static_cast<uint8_t>(aNumber * 7 + 1); }

class TFileImplWin32Fixture {
 public:
  TFileImplWin32Fixture() {
    std::string templ = (std::filesystem::temp_directory_path() / "zbsrFileBenchXXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) Fail("mkdtemp");
    fDir = templ;
    fBufMgr = std::make_unique<TzbBufferManager>(fDir);
    fFile.reset(static_cast<TzbBaseWin32File*>(TzbBaseFile::Alloc(true, fDir + "/t.zb1", fBufMgr.get())));
    fFile->OpenFile(omReadWrite, smExclusive, false, true);
    zbGrowFile(static_cast<int>(fFile->dfiHandle), int64_t{kFileBlocks} * kFileImplWin32Block);
    for (TzbBlockNumber n : CommitOrder()) {
      auto* block = zbNew<TzbReadOnlyBlock>(fBufMgr.get(), fFile.get(), n, false);
      block->SetCacheBlock(zbNew<TzbCacheBlock>(fBufMgr->TempStore(), zbbs4k));
      std::fill_n(block->CacheBlock()->Block(), kFileImplWin32Block, FillOf(n));
      fBlocks.emplace_back(block);
    }
  }
  ~TFileImplWin32Fixture() {
    fFile->CloseFile();
    fFile.reset();
    fBlocks.clear();
    fBufMgr.reset();
    std::filesystem::remove_all(fDir);
  }

  // Every pending block reached its place in the file.
  void Check() const {
    std::vector<uint8_t> image(kFileImplWin32Block);
    for (const auto& block : fBlocks) {
      const int64_t offset = int64_t{block->robBlockNum} * kFileImplWin32Block;
      if (zbReadAt(static_cast<int>(fFile->dfiHandle), image.data(), kFileImplWin32Block, offset) != kFileImplWin32Block ||
          image.front() != FillOf(block->robBlockNum) || image.back() != FillOf(block->robBlockNum))
        Fail("block image");
    }
    if (fFile->FileSize() != int64_t{kFileBlocks} * kFileImplWin32Block) Fail("file size");
  }

  std::string fDir;
  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::unique_ptr<TzbBaseWin32File> fFile;
  std::vector<std::unique_ptr<TzbReadOnlyBlock>> fBlocks;
};

void BM_SortedFlush(benchmark::State& state) {
  TFileImplWin32Fixture fixture;
  const int64_t writtenBefore = fixture.fBufMgr->bmBlocksWritten;
  for (auto _ : state) {
    for (const auto& block : fixture.fBlocks) fixture.fFile->WriteBlock(*block);
    fixture.fFile->PrepareFlushFile();
    fixture.fFile->FlushFile(false, nullptr);
  }
  if (fixture.fBufMgr->bmBlocksWritten - writtenBefore != state.iterations() * kPending)
    Fail("blocks written");
  fixture.Check();
  state.SetBytesProcessed(state.iterations() * int64_t{kPending} * kFileImplWin32Block);
}
BENCHMARK(BM_SortedFlush);

void BM_PwriteLoop(benchmark::State& state) {
  TFileImplWin32Fixture fixture;
  const int fd = static_cast<int>(fixture.fFile->dfiHandle);
  for (auto _ : state) {
    for (const auto& block : fixture.fBlocks)
      zbWriteAt(fd, block->CacheBlock()->cbBlock, kFileImplWin32Block, int64_t{block->robBlockNum} * kFileImplWin32Block);
  }
  fixture.Check();
  state.SetBytesProcessed(state.iterations() * int64_t{kPending} * kFileImplWin32Block);
}
BENCHMARK(BM_PwriteLoop);

}  // namespace


// needs sqlite3
//
// Durable commits per second: a commit of 1 or 10 changed 4 KB blocks of a
// 100-block table file through each journal kind (the journal written and
// synced, the completion flag synced, the table written and synced, the
// journal removed and its folder synced), against an SQLite transaction
// that rewrites as many 4 KB rows with synchronous=FULL, in rollback-journal
// (DELETE) and WAL mode. Every run checks what reached the file or the
// database.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchBlockFile.h"
#include "bench/zbBenchSupport.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileImplWin32.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;
using zbBench::Fail;

constexpr uint32_t kDataBlocks = 100;

std::string JournalEngineTempDir() { return zbBench::TempDir("zbseJournalBench"); }

// A table file of a header and kDataBlocks blocks, created by one commit.
class TJournalEngineTable {
 public:
  TJournalEngineTable() : fDir(JournalEngineTempDir()) {
    RegisterFormat();
    fBufMgr.reset(zbNew<TzbBufferManager>(fDir));
    fBufMgr->SetMaxRAM(64);
    fFile = std::make_unique<zbBench::TBlockFile>(fDir, fBufMgr.get(), kDataBlocks);
  }
  ~TJournalEngineTable() {
    fFile.reset();
    fBufMgr.reset();
    std::filesystem::remove_all(fDir);
  }

  void Change(TzbBaseTransaction& aTrans, int aBlocks, uint8_t aValue) { fFile->Change(aTrans, aBlocks, aValue); }
  // Through a journal of aClass; none: flushed and synced without one.
  void Commit(TzbBaseTransaction& aTrans, TzbJournalEngineClass aClass) {
    if (aClass) aTrans.SetJournal(aClass->Create(zbJournalFileName(fDir, ++fJournalNumber)));
    fFile->Commit(aTrans, true);
  }
  uint8_t OnDisk(TzbBlockNumber aBlock) const { return fFile->OnDisk(aBlock); }
  bool JournalLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(fDir))
      if (entry.path().extension() == ".n$2") return true;
    return false;
  }

  TzbBufferManager* BufMgr() const { return fBufMgr.get(); }

 private:
  std::string fDir;
  int64_t fJournalNumber = 0;
  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::unique_ptr<zbBench::TBlockFile> fFile;
};

const TzbJournalEngineClass kClasses[] = {Tzb1xJournalEngine::JournalClass(),
                                          Tzb1xCommitJournalEngine::JournalClass(),
                                          Tzb1xRollbackJournalEngine::JournalClass()};

void BM_JournalledCommit(benchmark::State& aState) {
  const TzbJournalEngineClass cls = kClasses[aState.range(0)];
  const int blocks = static_cast<int>(aState.range(1));
  aState.SetLabel(cls->Name);
  TJournalEngineTable table;
  uint8_t value = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    auto trans = std::make_unique<TTrans>(table.BufMgr());
    table.Change(*trans, blocks, ++value);
    aState.ResumeTiming();
    table.Commit(*trans, cls);
    aState.PauseTiming();
    trans.reset();
    aState.ResumeTiming();
  }
  if (table.OnDisk(static_cast<TzbBlockNumber>(blocks)) != value) Fail("commit");
  if (table.JournalLeft()) Fail("journal left behind");
  aState.counters["commits/s"] = benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_SQLiteCommit(benchmark::State& aState) {
  const bool wal = aState.range(0) != 0;
  const int blocks = static_cast<int>(aState.range(1));
  aState.SetLabel(wal ? "WAL, synchronous=FULL" : "rollback journal, synchronous=FULL");
  zbBench::TSqliteBlocks db("zbseJournalBench", wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE",
                            "PRAGMA synchronous=FULL", kDataBlocks, kBlock);
  uint8_t value = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    std::memset(db.Image().data(), ++value, kBlock);
    aState.ResumeTiming();
    db.Commit(blocks);
  }
  if (db.LastByte(blocks) != value) Fail("sqlite commit");
  aState.counters["commits/s"] = benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void JournalArgs(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"kind", "blocks"});
  for (int blocks : {1, 10})
    for (int kind : {0, 1, 2}) aBench->Args({kind, blocks});
}

void SQLiteArgs(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"wal", "blocks"});
  for (int blocks : {1, 10})
    for (int wal : {0, 1}) aBench->Args({wal, blocks});
}

}  // namespace

BENCHMARK(BM_JournalledCommit)->Apply(JournalArgs)->UseRealTime();
BENCHMARK(BM_SQLiteCommit)->Apply(SQLiteArgs)->UseRealTime();

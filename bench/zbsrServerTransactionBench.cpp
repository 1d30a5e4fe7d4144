// needs sqlite3
//
// A server transaction started and committed: empty, and with one changed
// record (one changed data block, under an exclusive table lock), durable
// (fail-safe: the commit journal written and synced, the table file synced,
// the journal removed) or not (the blocks written without journal or sync),
// against SQLite BEGIN/COMMIT (empty, and one row of the same size updated)
// with synchronous=FULL and synchronous=OFF, in its rollback-journal mode
// (a journal file per commit, like ours) and in WAL mode. items_per_second
// counts commits (median of three runs); every run checks what was
// committed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

using zbBench::Fail;

constexpr uint32_t kRecordBuffer = 512;
constexpr uint32_t kServerTransactionRows = 100;
constexpr uint32_t kRowSize = 100;  // as the records of the engine's table

// A started engine on a folder of its own, a session, and one table of
// kServerTransactionRows records of static length.
class TServerTransactionWorld {
 public:
  TServerTransactionWorld() : fDir(zbBench::TempDir("zbsrServerTransactionBench")), fSavedClass(JournalEngineClass) {
    JournalEngineClass = Tzb1xCommitJournalEngine::JournalClass();
    fEngine = std::make_unique<TzbServerEngine>(nullptr);
    fEngine->SetMaxRAM(64);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fDir);
    fEngine->SetActive(true);
    if (fEngine->SessionOpen(fSession, "bench", "bench", "127.0.0.1", 10000) != 0) Fail("session");
    if (fSession->DatabaseOpen(fDatabase, "Path", fDir, nullptr, omReadWrite, smShared, 10000) != 0)
      Fail("database");
    TzbServerFolder* folder = fEngine->seFolders.at(fDir + "/");
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
    {
      TzbTablesPadlockHold hold(folder->sfTablesPadlock);
      fTable = zbCreateServerObject<TzbServerRootTable>(folder, "Bench", omReadWrite, smExclusive, tsPersistent);
    }
    auto* trans = NewTrans(false);
    if (fTable->srtCreateFiles(trans, {}, false, &dict, 0, nullptr, {}) != 0) Fail("create");
    trans->Commit();
    trans = NewTrans(false);
    Lock(trans);
    for (uint32_t i = 0; i < kServerTransactionRows; ++i) fTable->RecordEngine()->AddRecord(trans, fRef, fRecord.data());
    trans->Commit();
  }
  ~TServerTransactionWorld() {
    {
      TzbTablesPadlockHold hold(fTable->Folder()->sfTablesPadlock);
      TzbAbstractServerObject::FreeObject(fTable);
    }
    TzbAbstractServerObject::FreeObject(fDatabase);
    fEngine->SetActive(false);
    fEngine.reset();
    JournalEngineClass = fSavedClass;
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  TzbServerTransaction* NewTrans(bool aDurable) {
    return new TzbServerTransaction(fEngine->BufferManager(), fSession, false, aDurable, false);
  }
  // The exclusive table lock a table cursor takes before it writes.
  void Lock(TzbServerTransaction* aTrans) {
    TzbServerTransactionLevelTableLink* link;
    {
      TzbPadlockHold hold(fTable->srtTransLinksPadlock);
      link = zbNew<TzbServerTransactionLevelTableLink>(aTrans->InnermostLevel(), fTable, true, nullptr, nullptr);
    }
    if (link->WaitFor() != 0) Fail("table lock");
  }
  // The last record rewritten with aValue.
  void Change(TzbServerTransaction* aTrans, uint8_t aValue) {
    std::vector<uint8_t> old = fRecord;
    std::memset(fRecord.data() + 5, aValue, 80);
    fTable->RecordEngine()->UpdateRecord(aTrans, fRef, fRecord.data(), old.data());
  }
  uint8_t Committed() {
    std::vector<uint8_t> record(kRecordBuffer);
    fTable->RecordEngine()->ReadRecord(nullptr, fRef, record.data());
    return record[5];
  }

 private:
  std::string fDir;
  TzbJournalEngineClass fSavedClass;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbAbstractSession* fSession = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
  TzbServerRootTable* fTable = nullptr;
  std::vector<uint8_t> fRecord = std::vector<uint8_t>(kRecordBuffer, 0);
  int64_t fRef = 0;
};

void BM_ServerTransaction(benchmark::State& aState) {
  const bool changed = aState.range(0) != 0;
  const bool durable = aState.range(1) != 0;
  TServerTransactionWorld world;
  uint8_t value = 0;
  for (auto _ : aState) {
    TzbServerTransaction* trans = world.NewTrans(durable);
    if (changed) {
      world.Lock(trans);
      world.Change(trans, ++value);
    }
    trans->Commit();
  }
  if (changed && world.Committed() != value) Fail("commit");
  aState.SetLabel(durable ? "fail-safe: journal + sync" : "no journal, no sync");
  aState.SetItemsProcessed(aState.iterations());
}

void BM_ServerTransactionSQLite(benchmark::State& aState) {
  const bool changed = aState.range(0) != 0;
  const bool durable = aState.range(1) != 0;
  const bool wal = aState.range(2) != 0;
  zbBench::TSqliteBlocks db("zbsrServerTransactionBench", wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE",
                            durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", kServerTransactionRows, kRowSize);
  uint8_t value = 0;
  for (auto _ : aState) {
    std::memset(db.Image().data(), ++value, kRowSize);
    db.Commit(changed ? 1 : 0);
  }
  if (changed && db.LastByte(1) != value) Fail("sqlite commit");
  aState.SetLabel(std::string(wal ? "WAL" : "rollback journal") +
                  (durable ? ", synchronous=FULL" : ", synchronous=OFF"));
  aState.SetItemsProcessed(aState.iterations());
}

void ServerTransactionArgs(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"changed", "durable"});
  for (int durable : {0, 1})
    for (int changed : {0, 1}) aBench->Args({changed, durable});
  aBench->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

void SqliteArgs(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"changed", "durable", "wal"});
  for (int wal : {0, 1})
    for (int durable : {0, 1})
      for (int changed : {0, 1}) aBench->Args({changed, durable, wal});
  aBench->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_ServerTransaction)->Apply(ServerTransactionArgs);
BENCHMARK(BM_ServerTransactionSQLite)->Apply(SqliteArgs);

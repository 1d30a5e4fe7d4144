#pragma once
// What the benchmarks share: the stop for a run whose result is wrong, a
// folder of its own for each table, the timing of a long run, a free
// loopback port, a one-field index, a "ZB!2" table file on disk for the
// engines, rows of padded ids and the ratio of two rates, an SQLite file as
// the peers open it, an in-memory SQLite table of padded ids, and an SQLite
// database of 4 KB rows rewritten in transactions.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchFail.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrBufferManager.h"

namespace zbBench {

// A name that spreads ids over 100,003 values, for text keys out of order.
// Worked in 64 bits: id * 7919 leaves int32 past id 271,189.
inline std::string SpreadName(int32_t aId) {
  return "name" + std::to_string(static_cast<int64_t>(aId) * 7919 % 100003);
}

// aId's digits padded with 'a' to aChars characters.
inline std::string PaddedId(int32_t aId, int32_t aChars) {
  std::string data(static_cast<size_t>(aChars), 'a');
  const std::string id = std::to_string(aId);
  data.replace(0, id.size(), id);
  return data;
}

// The counter aName: our rate aOurs over theirs, when theirs ran.
inline void Ratio(benchmark::State& aState, const char* aName, double aOurs, double aTheirs) {
  if (aTheirs > 0) aState.counters[aName] = aOurs / aTheirs;
}

// A new folder under the system's temporary one, named aPrefix and a unique tail.
inline std::string TempDir(const std::string& aPrefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (aPrefix + "XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) Fail("mkdtemp");
  return templ;
}

// The seconds since aStart by the steady clock.
inline double Since(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// For the benchmarks that time a long run themselves: aRun once per
// iteration of aState, and the mean seconds one took; aState counts aItems
// an iteration.
template <class F>
double MeanSeconds(benchmark::State& aState, int64_t aItems, F&& aRun) {
  double seconds = 0;
  for (auto _ : aState) {
    const auto start = std::chrono::steady_clock::now();
    aRun();
    seconds += Since(start);
  }
  aState.SetItemsProcessed(aState.iterations() * aItems);
  return seconds / static_cast<double>(aState.iterations());
}

// A loopback TCP port that nobody listens on at the moment.
inline uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// The index aName of aDict on the one field aField.
inline void AddFieldIndex(TzbDataDictionary& aDict, const std::string& aName, const std::string& aField,
                          TzbIndexDups aDups) {
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      aDict.EnsureIndicesDescriptor()
          ->AddIndex(aName, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add(aField);
}

// The benchmarks commit through the buffer manager themselves.
class TTrans : public TzbBaseTransaction {
 public:
  explicit TTrans(TzbBufferManager* aBufMgr) : TzbBaseTransaction(aBufMgr, nullptr, false, false) {}
  void Commit() override {}
  void Rollback() override {}
};

// "t.zb" in a folder of its own, opened through a buffer manager of its own
// and a block access; the deriving table lays the header (AddHeader) and its
// engines in one transaction. Engines the deriving table holds are gone
// before the file closes, as they are destroyed first.
class TEngineFile {
 public:
  // aDurable: whether a commit syncs the file.
  TEngineFile(const std::string& aPrefix, int aMaxRAM, bool aDurable) : fDir(TempDir(aPrefix)), fDurable(aDurable) {
    fBufMgr.reset(zbNew<TzbBufferManager>(fDir));
    fBufMgr->SetMaxRAM(aMaxRAM);
    fFile.reset(TzbBaseFile::Alloc(true, fDir + "/t.zb", fBufMgr.get()));
    fFile->OpenFile(omReadWrite, smExclusive, false, true);
    fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "t", 0));
    fFile->fiStreamEngineName = "zb1xDefault";
  }
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;
  virtual ~TEngineFile() {
    fAccess.reset();
    fBufMgr->RemoveFile(fFile.get());
    fFile->CloseFile();
    fFile.reset();
    fBufMgr.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  void AddHeader(TzbBaseTransaction& aTrans) {
    constexpr TzbBlockSignature kV2{'Z', 'B', '!', '2'};
    if (fFile->AddHeader(&aTrans, {}, kV2) != 0) Fail("header");
  }
  void Commit(TzbBaseTransaction& aTrans) {
    TzbFlushList list;
    fBufMgr->CommitTransaction(&aTrans, &list, false);
    list.Flush(fDurable);
  }

  TzbBufferManager* BufMgr() const { return fBufMgr.get(); }

 protected:
  std::string fDir;
  bool fDurable;
  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::unique_ptr<TzbBaseFile> fFile;
  std::unique_ptr<TzbBlockAccess> fAccess;
};

inline void SqlExec(sqlite3* aDb, const char* aSql) {
  if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(aDb));
}

// An in-memory SQLite database with table t(id INTEGER PRIMARY KEY, data
// TEXT) of rows 1 .. aRows, each data PaddedId(id, aChars), in one
// transaction; the caller closes it.
inline sqlite3* SqlitePadded(int32_t aRows, int32_t aChars) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  SqlExec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data TEXT)");
  SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (int32_t i = 1; i <= aRows; ++i) {
    const std::string data = PaddedId(i, aChars);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqlExec(db, "COMMIT");
  return db;
}

// The SQLite file aPath in WAL mode with a 256 MB cache, synchronous=FULL
// with aFullSync (else SQLite's default for WAL); the caller closes it.
inline sqlite3* OpenSqliteFile(const std::string& aPath, bool aFullSync) {
  sqlite3* db = nullptr;
  if (sqlite3_open(aPath.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  SqlExec(db, "PRAGMA journal_mode=WAL");
  if (aFullSync) SqlExec(db, "PRAGMA synchronous=FULL");
  SqlExec(db, "PRAGMA cache_size=-262144");
  return db;
}

// "bench.db" in a folder of its own: a table b of aRows rows of aSize bytes
// (ids 1 .. aRows), which Commit rewrites from Image() in one transaction.
class TSqliteBlocks {
 public:
  TSqliteBlocks(const std::string& aPrefix, const char* aJournalMode, const char* aSynchronous, uint32_t aRows,
                uint32_t aSize)
      : fDir(TempDir(aPrefix)), fImage(aSize) {
    if (sqlite3_open((fDir + "/bench.db").c_str(), &fDb) != SQLITE_OK) Fail("sqlite open");
    SqlExec(fDb, aJournalMode);
    SqlExec(fDb, aSynchronous);
    SqlExec(fDb, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(fDb, "INSERT INTO b VALUES(?, ?)", -1, &insert, nullptr);
    SqlExec(fDb, "BEGIN");
    for (uint32_t n = 1; n <= aRows; ++n) {
      sqlite3_bind_int(insert, 1, static_cast<int>(n));
      sqlite3_bind_blob(insert, 2, fImage.data(), Size(), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    SqlExec(fDb, "COMMIT");
    sqlite3_finalize(insert);
    if (sqlite3_prepare_v2(fDb, "UPDATE b SET data = ? WHERE id = ?", -1, &fUpdate, nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
  }
  TSqliteBlocks(const TSqliteBlocks&) = delete;
  TSqliteBlocks& operator=(const TSqliteBlocks&) = delete;
  ~TSqliteBlocks() {
    sqlite3_finalize(fUpdate);
    sqlite3_close(fDb);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  std::vector<uint8_t>& Image() { return fImage; }
  // Rows 1 .. aRows rewritten with Image().
  void Commit(int aRows) {
    SqlExec(fDb, "BEGIN");
    for (int i = 1; i <= aRows; ++i) {
      sqlite3_bind_blob(fUpdate, 1, fImage.data(), Size(), SQLITE_STATIC);
      sqlite3_bind_int(fUpdate, 2, i);
      if (sqlite3_step(fUpdate) != SQLITE_DONE) Fail("sqlite update");
      sqlite3_reset(fUpdate);
    }
    SqlExec(fDb, "COMMIT");
  }
  // The last byte row aRow holds in the database.
  uint8_t LastByte(int aRow) {
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(fDb, "SELECT data FROM b WHERE id = ?", -1, &check, nullptr);
    sqlite3_bind_int(check, 1, aRow);
    if (sqlite3_step(check) != SQLITE_ROW) Fail("sqlite commit");
    const uint8_t last = static_cast<const uint8_t*>(sqlite3_column_blob(check, 0))[fImage.size() - 1];
    sqlite3_finalize(check);
    return last;
  }

 private:
  int Size() const { return static_cast<int>(fImage.size()); }

  std::string fDir;
  std::vector<uint8_t> fImage;
  sqlite3* fDb = nullptr;
  sqlite3_stmt* fUpdate = nullptr;
};

}  // namespace zbBench

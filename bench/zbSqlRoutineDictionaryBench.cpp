// Storing and loading 10,000 stored procedures through the routine
// dictionary of a database (its $SQL$PROCEDURES table: a name check, one
// insert and post per routine, all in one fail-safe transaction; one lookup
// on the name index and one read of the code record per load), against the
// same rows in an SQLite table whose name is its case-insensitive primary
// key (one INSERT per routine inside one BEGIN ... COMMIT, one SELECT by
// name per load; WAL, synchronous NORMAL). The stores share one commit on
// both sides: a commit per routine measures the disk's sync, not the
// dictionary. Each routine has a code record of 256 bytes, a description
// and a source of about 60 characters. One run each; every load checks the
// bytes it read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRoutines = 10000;

std::string SqlRoutineDictionaryNameOf(int32_t aIndex) {
  char name[32];
  std::snprintf(name, sizeof name, "Routine%05d", aIndex);
  return name;
}

std::string CodeOf(int32_t aIndex) {
  std::string code(256, '\0');
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>((aIndex * 31 + static_cast<int32_t>(i)) & 0xff);
  return code;
}

std::string SourceOf(int32_t aIndex) {
  return "CREATE PROCEDURE " + SqlRoutineDictionaryNameOf(aIndex) + " () BEGIN SELECT a, b FROM t; END";
}

// A database whose routine dictionary is open.
class TRoutineWorld : public zbBench::TEngineWorld {
 public:
  TRoutineWorld() : TEngineWorld("zbRoutineBench", 10000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  }
  ~TRoutineWorld() override { delete fProxy; }

  TzbSqlPSMDictionary& Dictionary() { return *fProxy->PsmDictionary(); }

  void StoreAll() {
    TzbSqlPSMDictionary& d = Dictionary();
    TzbSqlPSMDictionaryHold hold(d);
    if (fDb->TransactionStart(true, false) != 0) Fail("start");
    for (int32_t i = 0; i < kRoutines; ++i) {
      const std::string name = SqlRoutineDictionaryNameOf(i);
      const std::string code = CodeOf(i);
      std::unique_ptr<TStream> stream = d.ProcedureAddBegin(name);
      stream->WriteBuffer(code.data(), static_cast<int32_t>(code.size()));
      d.ProcedureAddEnd(name, "A routine of the benchmark", zbUtf8ToUtf16(SourceOf(i)), *stream);
    }
    if (fDb->TransactionCommit() != 0) Fail("commit");
  }

  void LoadAll() {
    TzbSqlPSMDictionary& d = Dictionary();
    TzbSqlPSMDictionaryHold hold(d);
    std::string bytes;
    for (int32_t i = 0; i < kRoutines; ++i) {
      std::unique_ptr<TStream> stream = d.ProcedureLoadBegin(SqlRoutineDictionaryNameOf(i));
      bytes.resize(static_cast<size_t>(stream->Size()));
      if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      if (bytes != CodeOf(i)) Fail("a routine loaded other bytes");
    }
  }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
};

class TSqliteRoutines {
 public:
  TSqliteRoutines() : fDir(zbBench::TempDir("zbRoutineSqlite")) {
    fDb = zbBench::OpenSqliteFile(fDir + "/routines.db", false);
    zbBench::SqlExec(fDb,
                     "CREATE TABLE procedures (Name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, Description TEXT, "
                     "Code BLOB, Source TEXT, Filler BLOB)");
  }
  ~TSqliteRoutines() {
    sqlite3_close(fDb);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  void StoreAll() {
    sqlite3_stmt* insert = Prepare("INSERT INTO procedures (Name, Description, Code, Source) VALUES (?, ?, ?, ?)");
    zbBench::SqlExec(fDb, "BEGIN");
    for (int32_t i = 0; i < kRoutines; ++i) {
      const std::string name = SqlRoutineDictionaryNameOf(i);
      const std::string code = CodeOf(i);
      const std::string source = SourceOf(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, "A routine of the benchmark", -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, source.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(fDb));
      sqlite3_reset(insert);
    }
    zbBench::SqlExec(fDb, "COMMIT");
    sqlite3_finalize(insert);
  }

  void LoadAll() {
    sqlite3_stmt* select = Prepare("SELECT Code FROM procedures WHERE Name = ?");
    for (int32_t i = 0; i < kRoutines; ++i) {
      const std::string name = SqlRoutineDictionaryNameOf(i);
      sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(select) != SQLITE_ROW) Fail("a routine was not found");
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 0));
      const std::string bytes(data, static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      if (bytes != CodeOf(i)) Fail("a routine loaded other bytes");
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
  }

 private:
  sqlite3_stmt* Prepare(const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fDb, aSql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(fDb));
    return statement;
  }

  std::string fDir;
  sqlite3* fDb = nullptr;
};

void BM_RoutineDictionary_Store(benchmark::State& aState) {
  TRoutineWorld world;
  zbBench::MeanSeconds(aState, kRoutines, [&] { world.StoreAll(); });
}

void BM_RoutineDictionary_Load(benchmark::State& aState) {
  TRoutineWorld world;
  world.StoreAll();
  zbBench::MeanSeconds(aState, kRoutines, [&] { world.LoadAll(); });
}

void BM_Sqlite_Store(benchmark::State& aState) {
  TSqliteRoutines sqlite;
  zbBench::MeanSeconds(aState, kRoutines, [&] { sqlite.StoreAll(); });
}

void BM_Sqlite_Load(benchmark::State& aState) {
  TSqliteRoutines sqlite;
  sqlite.StoreAll();
  zbBench::MeanSeconds(aState, kRoutines, [&] { sqlite.LoadAll(); });
}

}  // namespace

// One run each: a second store would meet the names of the first.
BENCHMARK(BM_RoutineDictionary_Store)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_Store)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoutineDictionary_Load)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_Load)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tables made and changed by definition, and ASSERT TABLE, against SQLite on
// the same rows: 100 CREATE TABLEs each with a primary key, a unique
// constraint and a foreign key to one 1000-row table (whose dictionary takes
// the master side of every key, by restructure), ADD COLUMN with a default on
// a 1M-row table (rewritten by restructure here; SQLite changes only its
// schema), and ASSERT TABLE over two equal 1M-row tables against an SQLite
// EXCEPT query over the same rows. Each benchmark runs once; "vs_sqlite" is
// its time over the SQLite run of the same work (which runs first).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

// Six benchmarks share one world, built on the first call to SqlTableDefinitionWorld, which holds
// the same four tables in the engine and in an SQLite file. The benchmarks run in SQLite/engine
// pairs: the SQLite half leaves its seconds in a global, and the engine half divides its own by
// them through Ratio. The first two pairs change the shared tables for good, so the order of
// registration and the single iteration are part of the design. Results are checked after the
// timed lambda, so that the checks cost neither side any time.
constexpr int32_t kSqlTableDefinitionBig = 1000000;
constexpr int32_t kParent = 1000;
constexpr int32_t kCreates = 100;

// Names repeat every 1000 ids: 1 and 1001 both give "name1", and 1000 gives "name0".
std::string SqlTableDefinitionNameOf(int32_t aId) { return "name" + std::to_string(aId % 1000); }

class TSqlTableDefinitionWorld : public zbBench::TEngineWorld {
 public:
  TSqlTableDefinitionWorld() : TEngineWorld("zbSqlTableDefinitionBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/definition.db", false);
    // SQLite enforces foreign keys only on connections that ask for it; without this the
    // REFERENCES clause would be parsed but not enforced.
    zbBench::SqlExec(fSqlite, "PRAGMA foreign_keys=ON");
    // Only parent gets a primary key, because the foreign keys made by Create and CreateSqlite
    // refer to it. It must exist before either runs.
    Fill("parent", kParent, true);
    for (const char* name : {"big", "a1", "a2"}) Fill(name, kSqlTableDefinitionBig, false);
  }
  ~TSqlTableDefinitionWorld() override {
    // The proxy was made over fDb, so it goes here, before the base class destructor runs.
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // CREATE TABLE c<aNumber>(id primary key, code unique, pid references parent).
  void Create(int32_t aNumber) {
    TzbSqlFieldDefList fields;
    // The order of the names sets the column numbers, counted from 0: pid is column 2, which
    // key.AddColumn below relies on.
    for (const char* name : {"id", "code", "pid"})
      fields.AddField(name, "", zbtInt32, 0, 0, 1, 1, false, dtNull, Variant(), false, nullptr, nullptr);
    TzbSqlForeignKeyConstraint key;
    key.FTableName = "parent";
    // Must match the index name and the column that Fill gives parent.
    key.FIndexName = "pk";
    key.AddColumn(2, zbtInt32);
    key.AddForeignColumnName("Id");
    key.FUpdateAction = raRestrict;
    key.FDeleteAction = raRestrict;
    TStringList none;
    TzbDataDictionary defaults;
    // The dictionary serves only for its default file sizes. The descriptor is reached through it,
    // so it has to live until the call is done.
    TzbFileDescriptor* file = defaults.FilesDescriptor()->FileDescriptor(0);
    fProxy->CreateTable(nullptr, "c" + std::to_string(aNumber), &fields, {2, 1, 0, 0, 0, -1, 2, 0, 1, 1, 0, -1},
                        zbbs4k, file->InitialSize(), file->GrowSize(), "", "", "", "", {&key}, 0, 0, "", none, none,
                        tsPersistent, false, false, false, false, false);
  }
  void CreateSqlite(int32_t aNumber) {
    // An INTEGER PRIMARY KEY is SQLite's own row id and needs no further index, so each of these
    // tables gets one index, for the UNIQUE column.
    zbBench::SqlExec(fSqlite, ("CREATE TABLE c" + std::to_string(aNumber) +
                               "(id INTEGER PRIMARY KEY, code INTEGER UNIQUE, pid INTEGER REFERENCES parent(id))")
                                  .c_str());
  }
  int64_t TableCount() {
    int64_t count = 0;
    for (int32_t i = 0; i < kCreates; ++i) count += fProxy->TableExists("c" + std::to_string(i)) ? 1 : 0;
    return count;
  }
  // sqlite_master lists indexes too, but the one behind a UNIQUE column is named
  // sqlite_autoindex_..., so the pattern counts the tables alone. No table made by Fill starts
  // with "c".
  int64_t SqliteTableCount() { return SqliteValue("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'c%'"); }

  void AddColumn() {
    // The proxy is released when the method ends, so the timed call covers opening, changing and
    // letting go of the table.
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "big", "", somWriteExclusive, true));
    if (table->AddField("extra", zbtInt32, 0, 0, 1, 1, "", 0, 0, dtLiteral, Variant(7), false, false, false, false,
                        false, false) != 0)
      Fail("add field");
  }
  // The rows of big and the sum of the new column.
  std::pair<int64_t, int64_t> ExtraSum() {
    // Opened anew after AddColumn, so the new column is looked up in the changed definition.
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "big", "", somReadOnly, true));
    TzbSqlFieldProxy* extra = table->FieldByName("extra");
    int64_t rows = 0, sum = 0;
    for (bool more = table->First(); more; more = table->Next()) {
      ++rows;
      sum += extra->GetValue(false).AsInteger();
    }
    return {rows, sum};
  }

  // The assertion's result code; a difference raises.
  uint32_t Assert() {
    bool live = false;
    return zbBench::RunStatement(fProxy, u"ASSERT TABLE a1 = TABLE a2", live, [](TzbAbstractCursor*) {});
  }

  // Returns the first column of the first row. The callers ask for aggregates without GROUP BY,
  // which give exactly one row. A NULL reads as 0, so a SUM over a column without values fails its
  // caller's comparison.
  int64_t SqliteValue(const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, aSql, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
    if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite step");
    const int64_t value = sqlite3_column_int64(statement, 0);
    // sqlite3_close refuses a connection that still has open statements.
    sqlite3_finalize(statement);
    return value;
  }
  void SqliteExec(const char* aSql) { zbBench::SqlExec(fSqlite, aSql); }

 private:
  void Fill(const std::string& aName, int32_t aRows, bool aKey) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    // The key names a field, so it follows AddIdNameQty. The cast is valid because AddIndex is
    // told to make this very key class.
    if (aKey)
      static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("pk", 0, idNull, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor())
          ->Add("Id");
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("table build");
    zbBench::SqlExec(fSqlite, ("CREATE TABLE " + aName + "(id INTEGER" + (aKey ? " PRIMARY KEY" : "") +
                               ", name TEXT, qty INTEGER)")
                                  .c_str());
    // Both sides get their rows from the same two functions: id 1234 has the name "name234" and
    // the quantity 234.
    zbBench::FillIdNameQty(fProxy, fSqlite, aName, 1, aRows, SqlTableDefinitionNameOf, [](int32_t aId) { return aId % 1000; });
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlTableDefinitionWorld& SqlTableDefinitionWorld() {
  static TSqlTableDefinitionWorld world;
  return world;
}

// Seconds of the SQLite runs; 0 until that run is done.
double gCreateSqlite = 0, gAddColumnSqlite = 0, gAssertSqlite = 0;

void Ratio(benchmark::State& aState, double aSeconds, double aSqlite) {
  // Below 1 the engine is faster: 0.5 s against 2 s gives 0.25. If the SQLite half was filtered
  // out there is no counter, rather than a division by zero.
  if (aSqlite > 0) aState.counters["vs_sqlite"] = aSeconds / aSqlite;
}

void SqliteCreateTable(benchmark::State& aState) {
  // Builds the world before the clock starts; otherwise the first benchmark would pay for filling
  // the million-row tables.
  SqlTableDefinitionWorld();
  gCreateSqlite = zbBench::MeanSeconds(aState, kCreates, [] {
    for (int32_t i = 0; i < kCreates; ++i) SqlTableDefinitionWorld().CreateSqlite(i);
  });
  if (SqlTableDefinitionWorld().SqliteTableCount() != kCreates) Fail("sqlite tables");
}

void OursCreateTable(benchmark::State& aState) {
  SqlTableDefinitionWorld();
  const double seconds = zbBench::MeanSeconds(aState, kCreates, [] {
    for (int32_t i = 0; i < kCreates; ++i) SqlTableDefinitionWorld().Create(i);
  });
  if (SqlTableDefinitionWorld().TableCount() != kCreates) Fail("tables");
  Ratio(aState, seconds, gCreateSqlite);
}

void SqliteAddColumn(benchmark::State& aState) {
  SqlTableDefinitionWorld();
  gAddColumnSqlite = zbBench::MeanSeconds(
      aState, kSqlTableDefinitionBig, [] { SqlTableDefinitionWorld().SqliteExec("ALTER TABLE big ADD COLUMN extra INTEGER DEFAULT 7"); });
  // SQLite supplies the default while it reads the old rows, and this sum makes it do so for each
  // of them, outside the measured time.
  if (SqlTableDefinitionWorld().SqliteValue("SELECT SUM(extra) FROM big") != 7LL * kSqlTableDefinitionBig) Fail("sqlite column");
}

void OursAddColumn(benchmark::State& aState) {
  SqlTableDefinitionWorld();
  const double seconds = zbBench::MeanSeconds(aState, kSqlTableDefinitionBig, [] { SqlTableDefinitionWorld().AddColumn(); });
  if (SqlTableDefinitionWorld().ExtraSum() != std::pair<int64_t, int64_t>{kSqlTableDefinitionBig, 7LL * kSqlTableDefinitionBig}) Fail("column");
  Ratio(aState, seconds, gAddColumnSqlite);
}

void SqliteAssertTable(benchmark::State& aState) {
  SqlTableDefinitionWorld();
  // No count can be -1, so the check below passes only if the query ran.
  int64_t differing = -1;
  gAssertSqlite = zbBench::MeanSeconds(aState, 2LL * kSqlTableDefinitionBig, [&] {
    differing = SqlTableDefinitionWorld().SqliteValue("SELECT COUNT(*) FROM (SELECT * FROM a1 EXCEPT SELECT * FROM a2)");
  });
  if (differing != 0) Fail("sqlite except");
}

void OursAssertTable(benchmark::State& aState) {
  SqlTableDefinitionWorld();
  // Starts as a failure, so that 0 can only come from the statement.
  uint32_t code = 1;
  const double seconds = zbBench::MeanSeconds(aState, 2LL * kSqlTableDefinitionBig, [&] { code = SqlTableDefinitionWorld().Assert(); });
  if (code != 0) Fail("assert");
  Ratio(aState, seconds, gAssertSqlite);
}

// A second iteration would meet the tables c0 to c99 and the column extra that the first one left
// behind.
#define ZB_DEFINITION_BENCH(aFunction) \
  BENCHMARK(aFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Benchmarks run in the order of registration, so each SQLite half has to stand before its
// partner.
ZB_DEFINITION_BENCH(SqliteCreateTable)
ZB_DEFINITION_BENCH(OursCreateTable)
ZB_DEFINITION_BENCH(SqliteAddColumn)
ZB_DEFINITION_BENCH(OursAddColumn)
ZB_DEFINITION_BENCH(SqliteAssertTable)
ZB_DEFINITION_BENCH(OursAssertTable)

}  // namespace

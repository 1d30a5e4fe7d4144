// Copying rows of ten mixed columns (integers of four widths, a float, a
// Boolean, a date, a date-time and two texts) between tables through the
// record copier, against SQLite's INSERT INTO t2 SELECT * FROM t1 and
// against memcpy of the records.
//
// - SqliteInsertSelect: 1M rows from one table into another without
//   indices in one transaction (WAL, default synchronous).
// - CopierFieldByField / CopierBlock: the same 1M rows read from a stored
//   table, copied and posted (batch post mode, one transaction) into a
//   second stored table; field by field where the target has one column
//   more, whole records where the layouts are equal.
// - MemcpyRecords: 1M record buffers copied with memcpy from one array into
//   another; CopierRecords: the field copiers alone over the same records.
// Each benchmark runs once; "vs_sqlite" and "vs_memcpy" are its time over
// that run's (which run first).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTables.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"

namespace {

using zbBench::Fail;

// The fill, every copy and all count checks share this number. CopyTable and Records fail when a
// table holds fewer rows.
constexpr int32_t kRecordCopierRows = 1000000;

struct TRecordCopierColumn {
  const char* Name;
  TzbFieldType Type;
  int32_t Size;
};

// The order is a contract: Fill addresses these columns by position 0 to 9, and the SQLite tables
// list their columns in the same order. Size matters for the two texts; the other types pass 0.
const TRecordCopierColumn kColumns[] = {
    {"Id", zbtInt32, 0},     {"Name", zbtShortString, 20}, {"Qty", zbtInt32, 0},      {"Price", zbtDouble, 0},
    {"Flag", zbtBoolean, 0}, {"Small", zbtInt16, 0},       {"Big", zbtInt64, 0},      {"Day", zbtDate, 0},
    {"Stamp", zbtDateTime, 0}, {"Code", zbtNullString, 12},
};

constexpr auto* RecordCopierNameOf = &zbBench::SpreadName;
// Yields at most five characters, well within the column's 12, and repeats every 9973 rows: row
// 9972 gives "c9972", row 9973 gives "c0".
std::string RecordCopierCodeOf(int32_t aId) { return "c" + std::to_string(aId % 9973); }

// Holds the three stored tables. Only t1 is filled here; t2 (same layout) and t3 (one column more)
// stay empty until CopyTable writes to them.
class TRecordCopierWorld : public zbBench::TEngineWorld {
 public:
  TRecordCopierWorld() : TEngineWorld("zbsqlRecordCopierBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    Build("t1", false);
    Build("t2", false);
    Build("t3", true);
    Fill();
  }
  ~TRecordCopierWorld() override { delete fProxy; }

  // The caller owns the returned table and must delete it; the callers here wrap it in a
  // unique_ptr.
  TzbSqlTableProxy* Open(const char* aName) {
    TzbSqlTableProxy* table = fProxy->TableByName(nullptr, "", aName, "", somWriteShared, true);
    if (!table) Fail("open");
    return table;
  }
  TzbSqlDatabaseProxy* Proxy() const { return fProxy; }
  const std::string& Dir() const { return fDir; }

 private:
  // The extra column goes last, so that fields 0 to 9 keep the same numbers in all three tables.
  // The copiers pair fields by number and rely on this.
  void Build(const char* aName, bool aExtraColumn) {
    TzbDataDictionary dict;
    for (const TRecordCopierColumn& c : kColumns) dict.FieldsDescriptor()->AddField(c.Name, "", c.Type, c.Size, 0, false);
    if (aExtraColumn) dict.FieldsDescriptor()->AddField("Extra", "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("build");
  }
  void Fill() {
    std::unique_ptr<TzbSqlTableProxy> table(Open("t1"));
    fProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    for (int32_t i = 1; i <= kRecordCopierRows; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(i), false, false);
      table->FieldNC(1)->SetValue(Variant(RecordCopierNameOf(i)), false, false);
      table->FieldNC(2)->SetValue(Variant(i % 1000), false, false);
      table->FieldNC(3)->SetValue(Variant(i * 0.25), false, false);
      table->FieldNC(4)->SetValue(Variant(i % 2 == 0), false, false);
      // Every seventh row leaves Small null.
      if (i % 7 != 0) table->FieldNC(5)->SetValue(Variant(int32_t(i % 30000)), false, false);
      // Widened before multiplying, since the product leaves the 32-bit range from row 2148 on;
      // the last row gives 1000003000000.
      table->FieldNC(6)->SetValue(Variant(int64_t(i) * 1000003), false, false);
      table->FieldNC(7)->SetValue(Variant::FromDate(40000.0 + i % 3000), false, false);
      table->FieldNC(8)->SetValue(Variant::FromDate(40000.5 + i % 3000), false, false);
      table->FieldNC(9)->SetValue(Variant(RecordCopierCodeOf(i)), false, false);
      table->Post();
    }
    // The batch has to end inside the transaction, before the commit; the row count is checked
    // only after both.
    table->EndBatchPostMode(false);
    fProxy->Commit();
    if (table->GetRecordCount() != static_cast<uint32_t>(kRecordCopierRows)) Fail("row count");
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
};

// The first call builds the tables and fills t1, which takes a while. In a full run the SQLite
// benchmark makes that call before its timed part, so the copy timings don't include it.
TRecordCopierWorld& RecordCopierWorld() {
  static TRecordCopierWorld world;
  return world;
}

// Zero means "not measured yet". A ratio is reported only once its baseline has run.
double gRecordCopierSqlite = 0;
double gMemcpy = 0;

// A ratio above 1 means slower than the baseline: 3 s against 1.5 s gives 2.0.
template <class F>
void RecordCopierMeasure(benchmark::State& aState, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kRecordCopierRows, aRun);
  if (gRecordCopierSqlite > 0) aState.counters["vs_sqlite"] = seconds / gRecordCopierSqlite;
  if (gMemcpy > 0) aState.counters["vs_memcpy"] = seconds / gMemcpy;
}

// Filling t1 has its own transaction, committed before the clock starts, so the timed part is the
// copy alone. The row values follow the same formulas as the world's Fill.
void BM_SqliteInsertSelect(benchmark::State& aState) {
  sqlite3* db = zbBench::OpenSqliteFile(RecordCopierWorld().Dir() + "/copy.db", false);
  zbBench::SqlExec(db,
                   "CREATE TABLE t1(id INTEGER, name TEXT, qty INTEGER, price REAL, flag INTEGER, small INTEGER, "
                   "big INTEGER, day INTEGER, stamp REAL, code TEXT)");
  zbBench::SqlExec(db,
                   "CREATE TABLE t2(id INTEGER, name TEXT, qty INTEGER, price REAL, flag INTEGER, small INTEGER, "
                   "big INTEGER, day INTEGER, stamp REAL, code TEXT)");
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t1 VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK)
    Fail("prepare");
  for (int32_t i = 1; i <= kRecordCopierRows; ++i) {
    const std::string name = RecordCopierNameOf(i), code = RecordCopierCodeOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, i % 1000);
    sqlite3_bind_double(insert, 4, i * 0.25);
    sqlite3_bind_int(insert, 5, i % 2 == 0);
    // The null must be bound explicitly, because sqlite3_reset keeps earlier bindings: without it
    // row 7 would store the 6 left over from row 6.
    if (i % 7 != 0) sqlite3_bind_int(insert, 6, i % 30000);
    else sqlite3_bind_null(insert, 6);
    sqlite3_bind_int64(insert, 7, int64_t(i) * 1000003);
    sqlite3_bind_int(insert, 8, 40000 + i % 3000);
    sqlite3_bind_double(insert, 9, 40000.5 + i % 3000);
    sqlite3_bind_text(insert, 10, code.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
    // A stepped statement must be reset before new values can be bound for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  gRecordCopierSqlite = zbBench::MeanSeconds(aState, kRecordCopierRows, [&] {
    zbBench::SqlExec(db, "BEGIN");
    zbBench::SqlExec(db, "INSERT INTO t2 SELECT * FROM t1");
    zbBench::SqlExec(db, "COMMIT");
  });
  sqlite3_close(db);
}

// aBlock doesn't choose the way of copying; it states which way the copier is expected to take for
// this target. The target must be empty on entry: a second copy into the same table would bring it
// to 2000000 rows and fail the count check.
void CopyTable(const char* aTarget, bool aBlock) {
  std::unique_ptr<TzbSqlTableProxy> source(RecordCopierWorld().Open("t1"));
  std::unique_ptr<TzbSqlTableProxy> target(RecordCopierWorld().Open(aTarget));
  TzbSqlRecordCopier copier(false, false);
  // The loop runs over the source's fields, so t3's Extra is never paired with anything.
  for (int32_t i = 0; i < source->FieldCount(); ++i) copier.Add(source->FieldNC(i), target->FieldNC(i));
  TzbSqlDatabaseProxy* proxy = RecordCopierWorld().Proxy();
  proxy->StartTransaction({}, false, false, false, true);
  target->BeginBatchPostMode();
  for (bool more = source->First(); more; more = source->Next()) {
    // The order matters: Insert opens the new target record, Execute fills it from the source's
    // current row, and Post stores it.
    target->Insert();
    copier.Execute();
    target->Post();
  }
  target->EndBatchPostMode(false);
  proxy->Commit();
  // Without this check a change in the layouts could make both copier benchmarks measure the same
  // path unnoticed.
  if (copier.BlockCopy() != aBlock) Fail("copy kind");
  if (target->GetRecordCount() != static_cast<uint32_t>(kRecordCopierRows)) Fail("row count");
}

void BM_CopierFieldByField(benchmark::State& aState) {
  RecordCopierMeasure(aState, [] { CopyTable("t3", false); });
}

void BM_CopierBlock(benchmark::State& aState) {
  RecordCopierMeasure(aState, [] { CopyTable("t2", true); });
}

// 1M records of t1's layout in memory, read back from the table.
struct TRecords {
  // Size of one record in bytes. Record n, counted from 0, starts at n * Length in Bytes.
  int32_t Length = 0;
  std::vector<uint8_t> Bytes;
};

// Read from t1 once and shared by the two in-memory benchmarks, which both call this before their
// timed part.
const TRecords& Records() {
  static TRecords records = [] {
    TRecords r;
    std::unique_ptr<TzbSqlTableProxy> source(RecordCopierWorld().Open("t1"));
    r.Length = source->RecordLen();
    // Multiplied as size_t, because a 32-bit product would overflow for records longer than 2147
    // bytes.
    r.Bytes.resize(static_cast<size_t>(r.Length) * kRecordCopierRows);
    size_t at = 0;
    // The bound on the position keeps the memcpy inside the array should the table hold more rows
    // than expected; too few rows are caught after the loop.
    for (bool more = source->First(); more && at < r.Bytes.size(); more = source->Next()) {
      std::memcpy(r.Bytes.data() + at, source->RecordBuffer(), static_cast<size_t>(r.Length));
      at += static_cast<size_t>(r.Length);
    }
    if (at != r.Bytes.size()) Fail("records");
    return r;
  }();
  return records;
}

void BM_MemcpyRecords(benchmark::State& aState) {
  const TRecords& records = Records();
  // The vector zeroes its memory here, so the target's pages are already touched when the timing
  // starts.
  std::vector<uint8_t> target(records.Bytes.size());
  gMemcpy = zbBench::MeanSeconds(aState, kRecordCopierRows, [&] {
    const size_t length = static_cast<size_t>(records.Length);
    for (size_t at = 0; at < records.Bytes.size(); at += length)
      std::memcpy(target.data() + at, records.Bytes.data() + at, length);
    // Keeps the compiler from dropping the copies as unused.
    benchmark::DoNotOptimize(target.data());
  });
  if (std::memcmp(target.data(), records.Bytes.data(), target.size()) != 0) Fail("memcpy");
}

// Measures the copier without reading or posting: the source's record buffer is pointed at each
// stored record in turn, and every Execute overwrites the same target record. The target is t3,
// whose differing layout calls for copying field by field.
void BM_CopierRecords(benchmark::State& aState) {
  const TRecords& records = Records();
  std::unique_ptr<TzbSqlTableProxy> source(RecordCopierWorld().Open("t1"));
  std::unique_ptr<TzbSqlTableProxy> target(RecordCopierWorld().Open("t3"));
  TzbSqlRecordCopier copier(false, false);
  for (int32_t i = 0; i < source->FieldCount(); ++i) copier.Add(source->FieldNC(i), target->FieldNC(i));
  auto* bytes = const_cast<uint8_t*>(records.Bytes.data());
  // Kept so that the source can get its own buffer back at the end.
  uint8_t* own = source->RecordBuffer();
  RecordCopierMeasure(aState, [&] {
    const size_t length = static_cast<size_t>(records.Length);
    for (size_t at = 0; at < records.Bytes.size(); at += length) {
      source->SwapRecordBuffer(bytes + at);
      copier.Execute();
      benchmark::DoNotOptimize(target->RecordBuffer());
    }
  });
  // Until this call the source still points at the last record in the shared array, so its buffer
  // must be restored before the table is destroyed.
  source->SwapRecordBuffer(own);
}

// Benchmarks run in the order they are registered, so both baselines must stay ahead of the copier
// runs. The single iteration is also a requirement: the copies append to t2 and t3, which nothing
// empties in between.
BENCHMARK(BM_SqliteInsertSelect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyRecords)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopierFieldByField)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopierBlock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopierRecords)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

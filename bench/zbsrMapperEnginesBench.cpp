// Record mapping, the per-record path of a restructure: MapRecord of the
// record mapper engine for a 20-field table (integers of several widths
// widened, strings in one code page, a memo BLOB copied) against a plain copy
// of the record buffer, and against SQLite's INSERT ... SELECT with the same
// casts. Each benchmark runs once; "ns_per_record" is its time per record,
// and MapRecord reports "vs_copy" and "vs_sqlite" (the copy and SQLite run
// first). Every run checks what it wrote.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdMapperEngineBase.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "platform/zbVariant.h"

namespace {

using zbBench::Fail;

// Besides the fill, this is the divisor of ns_per_record and the count the row checks compare
// with, so all three workloads have to handle exactly this many records in one pass.
constexpr int32_t kMapperEnginesRows = 20000;
constexpr uint16_t kCodePage = 1252;

// One entry drives both engines: Build takes the Source or the Target half, and SqlType also
// decides whether a field gets a code page and whether the fills write text or a number.
struct TMapperEnginesColumn {
  const char* Name;
  TzbFieldType Source;
  int32_t SourceUnits;
  TzbFieldType Target;
  int32_t TargetUnits;
  const char* SqlType;  // the cast SQLite makes
};

// Twenty fields: integers widened, strings kept in their code page, a memo.
const TMapperEnginesColumn kMapperEnginesColumns[] = {
    {"Id", zbtInt32, 0, zbtInt32, 0, "INTEGER"},         {"B8", zbtByte, 0, zbtInt32, 0, "INTEGER"},
    {"I8", zbtInt8, 0, zbtInt16, 0, "INTEGER"},          {"I16", zbtInt16, 0, zbtInt32, 0, "INTEGER"},
    {"I32", zbtInt32, 0, zbtInt64, 0, "INTEGER"},        {"I64", zbtInt64, 0, zbtInt64, 0, "INTEGER"},
    {"W16", zbtWord16, 0, zbtInt32, 0, "INTEGER"},       {"W32", zbtWord32, 0, zbtInt64, 0, "INTEGER"},
    {"I16b", zbtInt16, 0, zbtInt32, 0, "INTEGER"},       {"I32b", zbtInt32, 0, zbtInt64, 0, "INTEGER"},
    {"S1", zbtNullString, 20, zbtNullString, 30, "TEXT"}, {"S2", zbtNullString, 20, zbtNullString, 30, "TEXT"},
    {"S3", zbtShortString, 20, zbtNullString, 30, "TEXT"}, {"S4", zbtShortString, 20, zbtShortString, 30, "TEXT"},
    {"S5", zbtNullString, 40, zbtNullString, 40, "TEXT"}, {"I8b", zbtInt8, 0, zbtInt32, 0, "INTEGER"},
    {"I64b", zbtInt64, 0, zbtInt64, 0, "INTEGER"},       {"W16b", zbtWord16, 0, zbtInt32, 0, "INTEGER"},
    {"I32c", zbtInt32, 0, zbtInt64, 0, "INTEGER"},       {"Memo", zbtBlobMemo, 0, zbtBlobMemo, 0, "TEXT"},
};
constexpr int32_t kColumnCount = static_cast<int32_t>(std::size(kMapperEnginesColumns));
// The memo has to stay the last column: Fill sets fields 0 to kMemo - 1 as plain values and
// handles the BLOB by itself, so a column placed after it would never be filled.
constexpr int32_t kMemo = kColumnCount - 1;

// Text is computed from row and column, so a check can rebuild what was stored. Row 2, column 11
// gives 2 * 31 + 11 = 73 and, the column being odd, "v73 café"; column 12 gives plain "v74".
std::string TextOf(int32_t aRow, int32_t aColumn) {
  return "v" + std::to_string(aRow * 31 + aColumn) + (aColumn % 2 ? " caf\xC3\xA9" : "");
}
// The length grows with the digits of the row, from 15 + 1 + 40 = 56 bytes for row 0 to 60 for row
// 19999; BM_MapRecord compares that length.
std::string MemoOf(int32_t aRow) { return "memo of record " + std::to_string(aRow) + std::string(40, '.'); }
// Values stay within 0 to 99, so they fit the narrowest source type, a signed 8-bit integer. Row
// 15, column 4 gives 109 % 100 = 9.
int64_t NumberOf(int32_t aRow, int32_t aColumn) { return (aRow * 7 + aColumn) % 100; }

// A started engine with the source table "Src" of kMapperEnginesRows records and the
// empty target "Dst", and the same source rows in SQLite.
class TMapperEnginesWorld : public zbBench::TEngineWorld {
 public:
  // Tables must be built before their cursors open, and Fill writes through fSource. Both fills
  // compute their values with the same functions, which gives the engine and SQLite equal rows.
  TMapperEnginesWorld() : TEngineWorld("zbsrMapperEnginesBench", 60000) {
    Build("Src", true);
    Build("Dst", false);
    fSource = Open("Src");
    fTarget = Open("Dst");
    Fill();
    FillSqlite();
  }
  // This body runs before the base class destructor, so the cursors are released while the base's
  // engine and database still exist.
  ~TMapperEnginesWorld() override {
    TzbAbstractServerObject::FreeObject(fSource);
    TzbAbstractServerObject::FreeObject(fTarget);
    sqlite3_close(fSqlite);
  }

  TzbServerTableCursor* Source() const { return fSource; }
  TzbServerTableCursor* Target() const { return fTarget; }
  TzbServerTransContext* Context() const { return static_cast<TzbServerTransContext*>(fDb->TransContext()); }
  sqlite3* Sqlite() const { return fSqlite; }
  // The source records as the cursor reads them.
  const std::vector<std::vector<uint8_t>>& Records() const { return fRecords; }

 private:
  void Build(const char* aName, bool aSource) {
    TzbDataDictionary dict;
    for (const TMapperEnginesColumn& c : kMapperEnginesColumns) {
      TzbFieldDescriptor* f = dict.FieldsDescriptor()->AddField(c.Name, "", aSource ? c.Source : c.Target,
                                                                aSource ? c.SourceUnits : c.TargetUnits, 0, false);
      // SqlType is a char pointer, so it is wrapped in a string to compare the text and not the
      // address. The memo is "TEXT" too and gets the code page as well.
      if (std::string(c.SqlType) == "TEXT") f->AddLocaleDescriptor()->SetOverrideStorageCodepage(kCodePage);
    }
    dict.AddBlobDescriptor();
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("build");
  }
  // The caller owns the cursor; the destructor frees both.
  TzbServerTableCursor* Open(const char* aName) {
    TzbAbstractCursor* cursor = nullptr;
    if (fDb->CursorOpen(cursor, aName, "", omReadWrite, smShared, 60000, false) != 0) Fail("open");
    return static_cast<TzbServerTableCursor*>(cursor);
  }
  // Inserts all rows in one transaction, then reads them back through the same cursor, so that
  // fRecords holds record images as the engine delivers them, BLOB numbers included.
  void Fill() {
    TzbFieldsDescriptor* fields = fSource->Table()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
    if (Context()->stcTransactionStart(false, false, false, false, false) != 0) Fail("start");
    for (int32_t row = 0; row < kMapperEnginesRows; ++row) {
      fields->InitRecord(record.data());
      for (int32_t c = 0; c < kMemo; ++c) {
        // Column 0 takes the row number itself, not NumberOf, which repeats; BM_MapRecord later
        // reads it to learn which row a mapped record came from.
        if (std::string(kMapperEnginesColumns[c].SqlType) == "TEXT")
          fields->fsdSetFieldByIndexAsVariant(record.data(), c, Variant(TextOf(row, c)));
        else
          fields->fsdSetFieldByIndexAsVariant(record.data(), c, Variant(c == 0 ? row : NumberOf(row, c)));
      }
      // The memo's bytes go into the BLOB first; the record itself carries just the BLOB's number,
      // which therefore has to be set before the insert.
      int64_t blobNr = 0;
      const std::string memo = MemoOf(row);
      if (fSource->BlobCreate(kMemo, blobNr) != 0 ||
          fSource->BlobWrite(kMemo, blobNr, 0, static_cast<uint32_t>(memo.size()), memo.data()) != 0)
        Fail("memo");
      fields->SetRecordField(kMemo, record.data(), &blobNr);
      if (fSource->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    }
    if (Context()->stcTransactionCommit() != 0) Fail("commit");
    if (fSource->SetToBegin() != 0) Fail("begin");
    while (fSource->RecordGetNext(zbltNoLock, record.data()) == 0) fRecords.push_back(record);
    // The read loop ends on any nonzero result, an error as well as the end of the table, so the
    // count is what tells a full read from a broken one.
    if (static_cast<int32_t>(fRecords.size()) != kMapperEnginesRows) Fail("source rows");
  }
  // Creates src and dst from the same column list, in the same order, which lets the later INSERT
  // ... SELECT do without column names.
  void FillSqlite() {
    fSqlite = zbBench::OpenSqliteFile(fDir + "/bench.db", false);
    std::string columns, marks;
    for (const TMapperEnginesColumn& c : kMapperEnginesColumns) {
      columns += std::string(columns.empty() ? "" : ", ") + c.Name + " " + c.SqlType;
      marks += marks.empty() ? "?" : ", ?";
    }
    zbBench::SqlExec(fSqlite, ("CREATE TABLE src(" + columns + ")").c_str());
    zbBench::SqlExec(fSqlite, ("CREATE TABLE dst(" + columns + ")").c_str());
    zbBench::SqlExec(fSqlite, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(fSqlite, ("INSERT INTO src VALUES(" + marks + ")").c_str(), -1, &insert, nullptr);
    for (int32_t row = 0; row < kMapperEnginesRows; ++row) {
      for (int32_t c = 0; c < kColumnCount; ++c) {
        if (c == kMemo) {
          const std::string memo = MemoOf(row);
          // SQLite numbers parameters from 1, hence c + 1. SQLITE_TRANSIENT makes it copy the
          // text, which is needed because the string is gone before sqlite3_step runs.
          sqlite3_bind_text(insert, c + 1, memo.c_str(), static_cast<int>(memo.size()), SQLITE_TRANSIENT);
        } else if (std::string(kMapperEnginesColumns[c].SqlType) == "TEXT") {
          const std::string text = TextOf(row, c);
          sqlite3_bind_text(insert, c + 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(insert, c + 1, c == 0 ? row : NumberOf(row, c));
        }
      }
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      // A stepped statement must be reset before it takes new bindings; every column is bound
      // again for the next row, so no old value remains.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zbBench::SqlExec(fSqlite, "COMMIT");
  }

  TzbServerTableCursor* fSource = nullptr;
  TzbServerTableCursor* fTarget = nullptr;
  std::vector<std::vector<uint8_t>> fRecords;
  sqlite3* fSqlite = nullptr;
};

// Built on first use and shared by all three benchmarks. Each of them calls it before its measured
// part, so the costly setup stays out of the times.
TMapperEnginesWorld& MapperEnginesWorld() {
  static TMapperEnginesWorld world;
  return world;
}

// Seconds of a whole pass, left for BM_MapRecord to form its ratios; zero means that benchmark has
// not run, for instance because a filter left it out.
double gCopySeconds = 0;
double gMapperEnginesSqliteSeconds = 0;

template <class F>
double MapperEnginesMeasure(benchmark::State& aState, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kMapperEnginesRows, aRun);
  // The mean covers one pass over all rows: 0.01 s would be 0.01 * 1e9 / 20000 = 500 ns per
  // record.
  aState.counters["ns_per_record"] = seconds * 1e9 / kMapperEnginesRows;
  return seconds;
}

void BM_PlainCopy(benchmark::State& aState) {
  const auto& records = MapperEnginesWorld().Records();
  // One target serves all records, since they are copies of one buffer and equal in size. Fill's
  // row count check guarantees that records[0] exists.
  std::vector<uint8_t> target(records[0].size());
  int64_t sum = 0;
  gCopySeconds = MapperEnginesMeasure(aState, [&] {
    for (const auto& record : records) {
      std::memcpy(target.data(), record.data(), record.size());
      // Without this and the sum, the compiler could drop copies whose result nobody reads.
      benchmark::DoNotOptimize(target.data());
      sum += target[0];
    }
  });
  benchmark::DoNotOptimize(sum);
}

void BM_MapperEnginesSqliteInsertSelect(benchmark::State& aState) {
  sqlite3* db = MapperEnginesWorld().Sqlite();
  // Builds "CAST(Id AS INTEGER), CAST(B8 AS INTEGER), ..." as the counterpart of the field
  // conversions in MapRecord.
  std::string select;
  for (const TMapperEnginesColumn& c : kMapperEnginesColumns)
    select += std::string(select.empty() ? "" : ", ") + "CAST(" + c.Name + " AS " + c.SqlType + ")";
  const std::string sql = "INSERT INTO dst SELECT " + select + " FROM src";
  gMapperEnginesSqliteSeconds = MapperEnginesMeasure(aState, [&] {
    zbBench::SqlExec(db, "BEGIN");
    zbBench::SqlExec(db, sql.c_str());
    zbBench::SqlExec(db, "COMMIT");
  });
  // sqlite3_changes reports the latest INSERT, and COMMIT leaves that number alone, so it can be
  // read after the measured part.
  if (sqlite3_changes(db) != kMapperEnginesRows) Fail("sqlite rows");
}

// Maps into memory buffers and never inserts the records into the target table; the memo's BLOB is
// reached through the target cursor, which is why a transaction surrounds the mapping and its
// checks.
void BM_MapRecord(benchmark::State& aState) {
  TMapperEnginesWorld& world = MapperEnginesWorld();
  TzbServerTableCursor* target = world.Target();
  TzbFieldsDescriptor* fields = target->Table()->FieldsDescriptor();
  TzbRecordMapperDescriptor mapping;
  // Both tables are built from one column list, so every source field finds a target field of the
  // same name.
  mapping.MapAllFieldsByName(*world.Source()->Table()->FieldsDescriptor(), *fields, dlaFail);
  auto engine = TzbBaseRecordMapperEngine::CreateFor(&mapping, world.Source(), target);
  // Allocated ahead of the measured part, one buffer per record, so that results survive for the
  // checks below.
  std::vector<std::vector<uint8_t>> mapped(kMapperEnginesRows, std::vector<uint8_t>(static_cast<size_t>(fields->RecordLength())));
  if (world.Context()->stcTransactionStart(false, false, false, false, false) != 0) Fail("start");
  engine->BeforeFirstRecord();
  const double seconds = MapperEnginesMeasure(aState, [&] {
    for (int32_t row = 0; row < kMapperEnginesRows; ++row) {
      fields->InitRecord(mapped[row].data());
      if (engine->MapRecord(world.Records()[row].data(), mapped[row].data()) != 0) Fail("map");
    }
  });
  // What was written: numbers widened, text and memo carried over.
  for (int32_t row = 0; row < kMapperEnginesRows; row += 997) {
    // The sample takes 21 rows, 0 to 19940. Expected values come from the id in the mapped record,
    // so the check does not depend on the order of reading. Id 997 should give (6979 + 4) % 100 =
    // 83 in field 4 and "v30919" in field 12.
    const int32_t id = fields->fsdGetFieldByIndexAsVariant(mapped[row].data(), 0).AsInteger();
    if (fields->fsdGetFieldByIndexAsVariant(mapped[row].data(), 4).AsInt64() != NumberOf(id, 4)) Fail("number");
    if (fields->fsdGetFieldByIndexAsVariant(mapped[row].data(), 12).AsString() != TextOf(id, 12)) Fail("text");
    bool isNull = true;
    int64_t blobNr = 0;
    fields->GetRecordField(kMemo, mapped[row].data(), isNull, &blobNr);
    uint32_t length = 0;
    // The null test comes first, so the BLOB number is used only if the field has one.
    if (isNull || target->BlobGetLength(kMemo, blobNr, length, false) != 0 || length != MemoOf(id).size())
      Fail("memo");
  }
  // Has to follow the checks, which still read the BLOBs written in this transaction; it then
  // discards them.
  world.Context()->stcTransactionRollback();
  // A ratio below 1 means mapping was faster. The test for zero avoids a division by zero when the
  // other benchmark did not run.
  if (gCopySeconds > 0) aState.counters["vs_copy"] = seconds / gCopySeconds;
  if (gMapperEnginesSqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / gMapperEnginesSqliteSeconds;
}

// Benchmarks run in the order of registration, so BM_MapRecord must stay last to find both times.
// A single iteration also keeps dst from growing by another 20000 rows per pass.
BENCHMARK(BM_PlainCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapperEnginesSqliteInsertSelect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapRecord)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Reading a dataset: Next plus three field reads (an integer, a float and a
// text) over 1M records of an in-memory cursor, with BlockReadSize 0 (the
// record window) and 1000 (block reads), against sqlite3_step plus three
// column reads over the same rows of an in-memory SQLite table. One run
// each; every run checks the count of records and the sum of the keys.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "client/zbDB.h"

namespace {

// Keys run from 0 to 999999, so the longest text, "name999999", takes 11 bytes with its terminator
// and fits TRow::Name.
constexpr int32_t kRows = 1000000;

using zbBench::Fail;

// Id must stay the first member: the cursor reads the first four bytes of a record buffer as the
// row's position, which works because Id equals the row's index.
struct TRow {
  int32_t Id;
  double Price;
  char Name[16];
};

// Built once, at the first call, and then shared by the benchmarks, so the dataset and SQLite read
// identical rows.
const std::vector<TRow>& TheRows() {
  static const std::vector<TRow> rows = [] {
    std::vector<TRow> r(kRows);
    for (int32_t i = 0; i < kRows; ++i) {
      r[static_cast<size_t>(i)].Id = i;
      r[static_cast<size_t>(i)].Price = i * 0.25;
      std::snprintf(r[static_cast<size_t>(i)].Name, sizeof r[0].Name, "name%d", i);
    }
    return r;
  }();
  return rows;
}

// The sum of 0 to kRows - 1, here 499999500000. The cast comes before the multiplication because
// the product does not fit in 32 bits.
constexpr int64_t ExpectedSum() { return static_cast<int64_t>(kRows) * (kRows - 1) / 2; }

// A forward and backward cursor over TheRows; a record buffer is the row
// followed by the bookmark flag.
class TMemoryCursorDataSet : public TDataSet {
  ZB_CLASS(TMemoryCursorDataSet, TDataSet)

 public:
  TMemoryCursorDataSet() : TDataSet(nullptr) {}

  // Returns false when there is no active record. A null aBuffer asks just whether there is a
  // value, so nothing is copied. FieldNo follows the order of the definitions added in
  // InternalOpen, and Name is copied whole, 16 bytes with its terminator.
  bool GetFieldData(TField* aField, void* aBuffer) override {
    const uint8_t* b = ActiveBuffer();
    if (!b) return false;
    const TRow* row = reinterpret_cast<const TRow*>(b);
    if (aBuffer) {
      if (aField->FieldNo == 1) std::memcpy(aBuffer, &row->Id, 4);
      else if (aField->FieldNo == 2) std::memcpy(aBuffer, &row->Price, 8);
      else std::memcpy(aBuffer, row->Name, 16);
    }
    return true;
  }
  void SetFieldData(TField*, const void*) override { DatabaseError(SDataSetReadOnly, this); }

 protected:
  // The extra byte, at offset sizeof(TRow), holds the bookmark flag; GetRecordSize leaves it out.
  static constexpr size_t kBufferSize = sizeof(TRow) + 1;
  uint8_t* AllocRecordBuffer() override { return new uint8_t[kBufferSize](); }
  void FreeRecordBuffer(uint8_t*& aBuffer) override {
    delete[] aBuffer;
    aBuffer = nullptr;
  }
  int32_t GetRecordSize() override { return static_cast<int32_t>(sizeof(TRow)); }
  bool IsCursorOpen() override { return fOpen; }
  void InternalOpen() override {
    fOpen = true;
    // A bookmark is an int32_t row position, hence the four bytes copied by the bookmark methods
    // below.
    SetBookmarkSize(4);
    // Cleared first, so that opening again does not add the three definitions twice.
    FieldDefs().Clear();
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("Price", ftFloat);
    FieldDefs().Add("Name", ftString, 15);
    if (FieldCount() == 0) CreateFields();
    BindFields(true);
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    fOpen = false;
  }
  // Parks the cursor one before the first row, so that the next gmNext delivers row 0;
  // InternalLast mirrors this for gmPrior.
  void InternalFirst() override { fPos = -1; }
  void InternalLast() override { fPos = kRows; }
  // fPos ranges from -1 to kRows, and both ends are positions without a row. At 999999, gmNext
  // moves to 1000000 and returns grEOF; a gmPrior after that steps back to 999999 and delivers the
  // last row. Any other mode rereads the row at fPos, or returns grError at either end.
  TGetResult GetRecord(uint8_t* aBuffer, TGetMode aMode, bool) override {
    if (aMode == gmNext) {
      if (fPos >= kRows - 1) {
        fPos = kRows;
        return grEOF;
      }
      ++fPos;
    } else if (aMode == gmPrior) {
      if (fPos <= 0) {
        fPos = -1;
        return grBOF;
      }
      --fPos;
    } else if (fPos < 0 || fPos >= kRows) {
      return grError;
    }
    std::memcpy(aBuffer, &TheRows()[static_cast<size_t>(fPos)], sizeof(TRow));
    aBuffer[sizeof(TRow)] = bfCurrent;
    return grOK;
  }
  void InternalInitRecord(uint8_t* aBuffer) override { std::memset(aBuffer, 0, kBufferSize); }
  void InternalGotoBookmark(const uint8_t* aBookmark) override { std::memcpy(&fPos, aBookmark, 4); }
  // The buffer's first four bytes are the row's Id, which is also its position, so no separate
  // position is stored.
  void InternalSetToRecord(uint8_t* aBuffer) override { std::memcpy(&fPos, aBuffer, 4); }
  void GetBookmarkData(const uint8_t* aBuffer, uint8_t* aData) override { std::memcpy(aData, aBuffer, 4); }
  // Writes over the Id bytes of the buffer, since key and bookmark share them.
  void SetBookmarkData(uint8_t* aBuffer, const uint8_t* aData) override { std::memcpy(aBuffer, aData, 4); }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* aBuffer) override {
    return static_cast<TBookmarkFlag>(aBuffer[sizeof(TRow)]);
  }
  void SetBookmarkFlag(uint8_t* aBuffer, TBookmarkFlag aValue) override { aBuffer[sizeof(TRow)] = aValue; }
  bool GetCanModify() override { return false; }

 private:
  int32_t fPos = -1;
  bool fOpen = false;
};

void RunDataSet(benchmark::State& aState, int32_t aBlockReadSize) {
  // Builds the rows before the timed loop, so that their construction is not measured.
  TheRows();
  auto ds = std::make_unique<TMemoryCursorDataSet>();
  ds->Open();
  ds->SetBlockReadSize(aBlockReadSize);
  // Fields are looked up once here, which keeps the search by name out of the loop.
  TField* id = ds->FieldByName("ID");
  TField* price = ds->FieldByName("Price");
  TField* name = ds->FieldByName("Name");
  for (auto _ : aState) {
    ds->First();
    int64_t count = 0, sum = 0;
    double prices = 0;
    size_t chars = 0;
    while (!ds->Eof()) {
      sum += id->AsInteger();
      prices += price->AsFloat();
      chars += name->AsString().size();
      ++count;
      ds->Next();
    }
    // A skipped or repeated record changes the count or the sum, so a wrong traversal fails
    // instead of reporting a rate.
    if (count != kRows || sum != ExpectedSum()) Fail("dataset rows");
    // Keeps the compiler from dropping the price and text reads, whose results are not used
    // otherwise.
    benchmark::DoNotOptimize(prices);
    benchmark::DoNotOptimize(chars);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
  ds->Close();
}

void BM_DataSet_Next_Window(benchmark::State& aState) { RunDataSet(aState, 0); }
void BM_DataSet_Next_BlockRead1000(benchmark::State& aState) { RunDataSet(aState, 1000); }

void BM_DataSet_Next_Sqlite(benchmark::State& aState) {
  const std::vector<TRow>& rows = TheRows();
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  // One transaction spans all the inserts, which spares a commit for each row.
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, price REAL, name TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (const TRow& r : rows) {
    sqlite3_bind_int(insert, 1, r.Id);
    sqlite3_bind_double(insert, 2, r.Price);
    // SQLITE_STATIC makes SQLite use the text in place without a copy; this holds because the
    // static rows outlive the statement.
    sqlite3_bind_text(insert, 3, r.Name, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, price, name FROM t", -1, &select, nullptr);
  for (auto _ : aState) {
    int64_t count = 0, sum = 0;
    double prices = 0;
    size_t chars = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      prices += sqlite3_column_double(select, 1);
      chars += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
      ++count;
    }
    // Rewinds the query so that another iteration would start at the first row.
    sqlite3_reset(select);
    if (count != kRows || sum != ExpectedSum()) Fail("sqlite rows");
    benchmark::DoNotOptimize(prices);
    benchmark::DoNotOptimize(chars);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
  // Finalized before the close, because sqlite3_close refuses with SQLITE_BUSY while a statement
  // remains.
  sqlite3_finalize(select);
  sqlite3_close(db);
}

}  // namespace

// The iteration count is fixed at one, since a single pass already covers a million rows.
BENCHMARK(BM_DataSet_Next_Window)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSet_Next_BlockRead1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSet_Next_Sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

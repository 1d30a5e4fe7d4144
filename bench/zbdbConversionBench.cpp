// The dataset's field conversion: 1M rows of ten mixed fields (integers, a
// double, a currency, a Boolean, a date, a date-time, a text, a fixed text
// and a BCD) mapped from engine records to dataset buffers and back, one
// bound routine per value, against a memcpy of the same rows. Every run
// checks what it wrote: the rows read back equal the rows it started from.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "client/zbdbConversion.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"

namespace {

// Times the mapping of one million rows from the engine layout to the dataset layout and back,
// with a plain copy as baseline. One TRows, shared by the three benchmarks, gets two routines per
// field from the mapper class and fills its rows with values derived from the row number. ToVcl
// reads stored and writes vcl; ToZorbe reads vcl and writes back, which is then compared with
// stored. ToVcl therefore has to run before ToZorbe.
constexpr size_t kConversionRows = 1'000'000;

using zbBench::Fail;

// Both offsets count from the start of a row, one for each layout. The mapper is kept as long as
// the two routines obtained with it; owning it makes a column movable but not copyable.
struct TColumn {
  TzbFieldDescriptor* Field;
  std::unique_ptr<TzbBaseVclFieldMapper> Mapper;
  TzbVclMapperMethod ToVcl, ToZorbe;
  size_t StoredOffset, VclOffset;
};

// Room for one value in a dataset row. A string takes one byte more than its size, so size 20
// needs 21. Unlisted types get 8 bytes; a wider one needs its own case, or its writes would reach
// the next column.
size_t VclBytes(TFieldType aType, int32_t aSize) {
  switch (aType) {
    case ftString: return static_cast<size_t>(aSize) + 1;
    case ftBoolean: return 2;
    case ftInteger: case ftDate: return 4;
    case ftBCD: return sizeof(TzbBcd);
    default: return 8;
  }
}

struct TRows {
  TzbDataDictionary dict;
  std::vector<TColumn> columns;
  size_t storedWidth = 0, vclWidth = 0;
  std::vector<uint8_t> stored, vcl, back;

  TRows() {
    struct TShape { const char* Name; TzbFieldType Type; int32_t Units, DecPl; };
    const TShape shapes[] = {
        {"Id", zbtInt32, 0, 0},        {"Big", zbtInt64, 0, 0},          {"Rate", zbtDouble, 0, 0},
        {"Price", zbtCurrency, 0, 0},  {"Flag", zbtBoolean, 0, 0},       {"Day", zbtDate, 0, 0},
        {"Stamp", zbtDateTime, 0, 0},  {"Name", zbtNullString, 20, 0},   {"Code", zbtShortString, 10, 10},
        {"Amount", zbtBCD, 10, 2},
    };
    for (const TShape& s : shapes) {
      TColumn c;
      c.Field = dict.FieldsDescriptor()->AddField(s.Name, "", s.Type, s.Units, s.DecPl, false);
      c.Mapper = TzbBaseVclFieldMapper::GetMapperForDescriptor(c.Field, c.ToVcl, c.ToZorbe);
      if (!c.ToVcl.Assigned()) Fail("no mapper");
      TFieldType type;
      int32_t size;
      TFieldAttributes attributes;
      TzbBaseVclFieldMapper::MapZorbeDescriptorToVcl(c.Field, type, size, attributes);
      c.StoredOffset = storedWidth;
      c.VclOffset = vclWidth;
      storedWidth += static_cast<size_t>(c.Field->Length());
      vclWidth += VclBytes(type, size);
      columns.push_back(std::move(c));
    }
    // The zeros matter behind short texts, since the check after the trip back compares those
    // bytes too.
    stored.assign(kConversionRows * storedWidth, 0);
    vcl.assign(kConversionRows * vclWidth, 0);
    back.assign(kConversionRows * storedWidth, 0);
    for (size_t r = 0; r < kConversionRows; ++r) {
      uint8_t* row = stored.data() + r * storedWidth;
      // Columns are packed without padding, so a value may start unaligned, which memcpy allows.
      // The index is the position in shapes; reordering shapes means renumbering these calls.
      const auto put = [&](int i, const void* v, size_t n) { std::memcpy(row + columns[i].StoredOffset, v, n); };
      const int32_t id = static_cast<int32_t>(r);
      // The last row gives 999999 * 7919 = 7918992081, more than 32 bits hold.
      const int64_t big = static_cast<int64_t>(r) * 7919;
      const double rate = static_cast<double>(r) / 8.0;
      const int64_t price = static_cast<int64_t>(r % 100000) * 100;
      const uint8_t flag = (r & 1) != 0 ? 0xFF : 0;
      const int32_t day = 700000 + static_cast<int32_t>(r % 3650);
      const double stamp = 45000.5 + static_cast<double>(r % 1000);
      const std::string name = "name " + std::to_string(r);
      const std::string code = std::to_string(r % 1000);
      const int64_t amount = static_cast<int64_t>(r % 1000) * 100;  // two places
      put(0, &id, 4);
      put(1, &big, 8);
      put(2, &rate, 8);
      put(3, &price, 8);
      put(4, &flag, 1);
      put(5, &day, 4);
      put(6, &stamp, 8);
      put(7, name.c_str(), name.size() + 1);
      // The length byte comes first and no terminator is written: row 1042 stores 2, then "42".
      row[columns[8].StoredOffset] = static_cast<uint8_t>(code.size());
      std::memcpy(row + columns[8].StoredOffset + 1, code.data(), code.size());
      put(9, &amount, 8);
    }
  }

  void ToVcl() {
    for (size_t r = 0; r < kConversionRows; ++r) {
      const uint8_t* from = stored.data() + r * storedWidth;
      uint8_t* to = vcl.data() + r * vclWidth;
      for (const TColumn& c : columns) c.ToVcl(from + c.StoredOffset, to + c.VclOffset);
    }
  }
  void ToZorbe() {
    for (size_t r = 0; r < kConversionRows; ++r) {
      const uint8_t* from = vcl.data() + r * vclWidth;
      uint8_t* to = back.data() + r * storedWidth;
      for (const TColumn& c : columns) c.ToZorbe(from + c.VclOffset, to + c.StoredOffset);
    }
  }
};

TRows& Rows() {
  // Built on the first call, which each benchmark makes before its timed loop, so setup is not
  // measured.
  static TRows sRows;
  return sRows;
}

void BM_MapRowsToDataset(benchmark::State& aState) {
  TRows& rows = Rows();
  for (auto _ : aState) {
    rows.ToVcl();
    benchmark::DoNotOptimize(rows.vcl.data());
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kConversionRows));
}

void BM_MapRowsToEngine(benchmark::State& aState) {
  TRows& rows = Rows();
  // Fills vcl untimed, so this benchmark also works when run alone; the comparison below thus
  // covers both directions.
  rows.ToVcl();
  for (auto _ : aState) {
    rows.ToZorbe();
    benchmark::DoNotOptimize(rows.back.data());
  }
  // Compares every byte, padding included. The index splits into row and offset: with a width of
  // 100, byte 250 is row 2, byte 50.
  for (size_t i = 0; i < rows.back.size(); ++i)
    if (rows.back[i] != rows.stored[i]) {
      std::fprintf(stderr, "row %zu byte %zu: %d != %d\n", i / rows.storedWidth, i % rows.storedWidth, rows.back[i], rows.stored[i]);
      Fail("rows read back differ");
    }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kConversionRows));
}

// The floor: the same rows copied whole.
void BM_MemcpyRows(benchmark::State& aState) {
  TRows& rows = Rows();
  // One copy per row rather than one for the whole buffer, so the loop steps through rows as the
  // mapping does.
  for (auto _ : aState) {
    for (size_t r = 0; r < kConversionRows; ++r)
      std::memcpy(rows.back.data() + r * rows.storedWidth, rows.stored.data() + r * rows.storedWidth, rows.storedWidth);
    benchmark::DoNotOptimize(rows.back.data());
  }
  if (rows.back != rows.stored) Fail("copied rows differ");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kConversionRows));
}

BENCHMARK(BM_MapRowsToDataset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRowsToEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRows)->Unit(benchmark::kMillisecond);

}  // namespace

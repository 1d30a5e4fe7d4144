// Throughput of the remoting variant filer against memcpy of the same bytes:
// a 1 MiB flat array of 32-bit integers (one block each way) and an array of
// 10,000 variants (element by element), each written and read back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/zbllStreams.h"
#include "remoting/zbrbTypes.h"
#include "remoting/zbrbVariantFiler.h"

namespace {

void VariantFilerCheck(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "benchmark result wrong: %s\n", aWhat);
    std::abort();
  }
}

Variant FlatArray() {
  const TzbVarArrayBound bounds[] = {{0, (1 << 20) / 4 - 1}};
  Variant array = VarArrayCreateBounds(bounds, varInteger);
  for (size_t i = 0; i < array.ArrayData().size(); ++i) array.ArrayData()[i] = static_cast<uint8_t>(i * 7);
  return array;
}

Variant VariantArray() {
  const TzbVarArrayBound bounds[] = {{0, 9999}};
  Variant array = VarArrayCreateBounds(bounds, varVariant);
  std::vector<Variant>& items = *array.ArrayElements();
  for (size_t i = 0; i < items.size(); ++i)
    items[i] = i % 2 ? Variant(static_cast<int32_t>(i)) : Variant(static_cast<double>(i) / 3);
  return array;
}

// Writes aValue and reads it back; the bytes on the wire per round.
void RoundTrip(benchmark::State& aState, const Variant& aValue) {
  TzbMemoryStream stream(-1);
  int64_t wire = 0;
  for (auto _ : aState) {
    stream.SetPosition(0);
    stream.SetSize(0);
    {
      TzbIntf<TzbTaggedWriter> writer(zbNew<TzbTaggedWriter>(stream));
      VariantFilerCheck(zbWriteVariant(aValue, *writer.Get()) == S_OK, "write failed");
      writer->FlushBuffer();
    }
    wire = stream.Size();
    stream.SetPosition(0);
    TzbIntf<TzbTaggedReader> reader(zbNew<TzbTaggedReader>(stream));
    Variant back;
    uint8_t flags = 0;
    VariantFilerCheck(zbReadVariant(flags, back, *reader.Get()) == S_OK, "read failed");
    benchmark::DoNotOptimize(back);
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * wire);
}

// The same number of bytes copied twice (out and back), the ratio's base.
void Memcpy(benchmark::State& aState, size_t aBytes) {
  std::vector<uint8_t> source(aBytes, 1), wire(aBytes), back(aBytes);
  for (auto _ : aState) {
    std::memcpy(wire.data(), source.data(), aBytes);
    std::memcpy(back.data(), wire.data(), aBytes);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(aBytes));
}

void BM_FlatArrayRoundTrip(benchmark::State& aState) { RoundTrip(aState, FlatArray()); }
BENCHMARK(BM_FlatArrayRoundTrip);

void BM_FlatArrayMemcpy(benchmark::State& aState) { Memcpy(aState, 1 << 20); }
BENCHMARK(BM_FlatArrayMemcpy);

void BM_VariantArrayRoundTrip(benchmark::State& aState) { RoundTrip(aState, VariantArray()); }
BENCHMARK(BM_VariantArrayRoundTrip);

// 10,000 variants of 16 bytes each in memory.
void BM_VariantArrayMemcpy(benchmark::State& aState) { Memcpy(aState, 10000 * 16); }
BENCHMARK(BM_VariantArrayMemcpy);

}  // namespace

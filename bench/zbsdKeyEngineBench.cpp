// Key comparison, the hottest path of the storage engine: a composite key
// engine's CompareKey by code and by locale against memcmp on the same key
// bytes, and sorting a million keys with the engine against std::sort on the
// raw bytes. Every run checks its result against the raw-byte order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbVariant.h"

namespace {

constexpr int kTextChars = 16;

using zbBench::Fail;

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A table with one NullString field and an index over it; aLocale 0 compares
// by code. Keys of random lower-case texts, all laid out back to back.
struct TKeySet {
  explicit TKeySet(uint32_t aLocale, size_t aCount) {
    TzbFieldDescriptor* f = dict.FieldsDescriptor()->AddField("Name", "", zbtNullString, kTextChars, 0, false);
    if (aLocale) f->AddLocaleDescriptor()->SetLocale(aLocale);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ByName", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("Name");
    engine = TzbBaseKeyEngine::CreateFor(key);
    length = engine->KeyLength();
    keys.resize(aCount * length);
    std::vector<uint8_t> record(static_cast<size_t>(dict.FieldsDescriptor()->RecordLength()));
    std::mt19937 rng(42);
    for (size_t i = 0; i < aCount; ++i) {
      dict.FieldsDescriptor()->InitRecord(record.data());
      std::string text(1 + rng() % kTextChars, ' ');
      // A small alphabet, so that neighbours share prefixes as index keys do.
      for (char& c : text) c = static_cast<char>('a' + rng() % 4);
      dict.FieldsDescriptor()->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(text));
      if (engine->BuildKey(record.data(), Key(i), 0, false) != 0) Fail("key not built");
    }
  }
  uint8_t* Key(size_t i) { return keys.data() + i * length; }
  size_t Count() const { return keys.size() / length; }

  TzbDataDictionary dict;
  std::unique_ptr<TzbBaseKeyEngine> engine;
  size_t length = 0;
  std::vector<uint8_t> keys;
};

// Neighbouring pairs of 4096 keys, compared in turn.
constexpr size_t kPairs = 4096;

// The sum of memcmp's signs over the neighbouring pairs; the engine must
// reach the same sum (lower-case ASCII orders alike by code and by locale).
int64_t KeyEngineExpectedSum(TKeySet& aSet) {
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < aSet.Count(); ++i) sum += Sign(std::memcmp(aSet.Key(i), aSet.Key(i + 1), aSet.length));
  return sum;
}

void CompareKeyLoop(benchmark::State& aState, uint32_t aLocale) {
  TKeySet set(aLocale, kPairs + 1);
  const int64_t expected = KeyEngineExpectedSum(set);
  int64_t sum = 0;
  for (auto _ : aState) {
    sum = 0;
    for (size_t i = 0; i < kPairs; ++i) sum += set.engine->CompareKey(set.Key(i), set.Key(i + 1));
    benchmark::DoNotOptimize(sum);
  }
  if (sum != expected) Fail("CompareKey disagrees with the raw order");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kPairs));
}

void BM_CompareKeyByCode(benchmark::State& aState) { CompareKeyLoop(aState, 0); }
void BM_CompareKeyByLocale(benchmark::State& aState) { CompareKeyLoop(aState, 1033); }

void BM_CompareMemcmp(benchmark::State& aState) {
  TKeySet set(0, kPairs + 1);
  const int64_t expected = KeyEngineExpectedSum(set);
  int64_t sum = 0;
  for (auto _ : aState) {
    sum = 0;
    for (size_t i = 0; i < kPairs; ++i) sum += Sign(std::memcmp(set.Key(i), set.Key(i + 1), set.length));
    benchmark::DoNotOptimize(sum);
  }
  if (sum != expected) Fail("memcmp sum");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kPairs));
}

constexpr size_t kSortKeys = 1000000;

template <class Less>
void SortLoop(benchmark::State& aState, TKeySet& aSet, Less aLess) {
  std::vector<const uint8_t*> unsorted(aSet.Count());
  for (size_t i = 0; i < unsorted.size(); ++i) unsorted[i] = aSet.Key(i);
  std::vector<const uint8_t*> order;
  for (auto _ : aState) {
    aState.PauseTiming();
    order = unsorted;
    aState.ResumeTiming();
    std::sort(order.begin(), order.end(), aLess);
    benchmark::DoNotOptimize(order.data());
  }
  for (size_t i = 0; i + 1 < order.size(); ++i)
    if (std::memcmp(order[i], order[i + 1], aSet.length) > 0) Fail("keys not in order");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * order.size()));
}

void BM_SortKeyEngine(benchmark::State& aState) {
  TKeySet set(0, kSortKeys);
  const TzbBaseKeyEngine& engine = *set.engine;
  SortLoop(aState, set, [&engine](const uint8_t* a, const uint8_t* b) { return engine.CompareKey(a, b) < 0; });
}

void BM_SortRawBytes(benchmark::State& aState) {
  TKeySet set(0, kSortKeys);
  const size_t length = set.length;
  SortLoop(aState, set, [length](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, length) < 0; });
}

}  // namespace

BENCHMARK(BM_CompareKeyByCode);
BENCHMARK(BM_CompareKeyByLocale);
BENCHMARK(BM_CompareMemcmp);
BENCHMARK(BM_SortKeyEngine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortRawBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

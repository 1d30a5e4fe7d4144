// The record-reference sets of a full-text search: an ordered std::set
// against the search's hash-chain set of 16381 chains whose entries come
// from pages of 1024 (TzbSqlRefNrSet, which must sort its result to hand
// rows out in ascending reference order). Each run builds the sets of two words from
// their index entries (word A on every second record, word B on every
// third, in index order), forms A AND NOT B and A OR B and visits the result
// in ascending order; the result's size is checked.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "sql/access/zbsqlRefNrSet.h"

namespace {

using zbBench::Fail;

struct TRefs {
  std::vector<int64_t> A, B;
};

const TRefs& Refs(int64_t aRecords) {
  static std::unique_ptr<TRefs> refs;
  static int64_t made = -1;
  if (made != aRecords) {
    refs = std::make_unique<TRefs>();
    for (int64_t r = 1; r <= aRecords; ++r) {
      if (r % 2 == 0) refs->A.push_back(r);
      if (r % 3 == 0) refs->B.push_back(r);
    }
    made = aRecords;
  }
  return *refs;
}

// The expected sizes: A AND NOT B is every second record not a third one.
int64_t AndNot(int64_t aRecords) { return aRecords / 2 - aRecords / 6; }
int64_t Or(int64_t aRecords) { return aRecords / 2 + aRecords / 3 - aRecords / 6; }

using TStdSet = std::set<int64_t>;

void BM_SqlRefSet_StdSet(benchmark::State& aState) {
  const int64_t records = aState.range(0);
  const TRefs& refs = Refs(records);
  for (auto _ : aState) {
    TStdSet a, b;
    for (int64_t r : refs.A) a.insert(r);
    for (int64_t r : refs.B) b.insert(r);
    TStdSet andNot, either;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(andNot, andNot.end()));
    either = a;
    either.insert(b.begin(), b.end());
    int64_t visited = 0, last = 0;
    for (int64_t r : andNot) visited += r > last ? (last = r, 1) : 0;
    for (int64_t r : either) visited += r > 0 ? 1 : 0;
    if (visited != AndNot(records) + Or(records)) Fail("std::set: wrong result size");
    benchmark::DoNotOptimize(visited);
  }
  aState.SetItemsProcessed(aState.iterations() * int64_t(refs.A.size() + refs.B.size()));
}

void BM_SqlRefSet_HashChains(benchmark::State& aState) {
  const int64_t records = aState.range(0);
  const TRefs& refs = Refs(records);
  for (auto _ : aState) {
    auto a = std::make_unique<TzbSqlRefNrSet>(), b = std::make_unique<TzbSqlRefNrSet>();
    for (int64_t r : refs.A) a->Add(r);
    for (int64_t r : refs.B) b->Add(r);
    auto either = std::make_unique<TzbSqlRefNrSet>();
    either->Add(*a);
    either->Add(*b);
    a->Intersect(*b, true);
    int64_t visited = 0;
    for (TzbSqlRefNrSet* set : {a.get(), either.get()}) {
      std::vector<int64_t> ordered;
      set->Iterate([](int64_t aRef, void* aOrdered) { static_cast<std::vector<int64_t>*>(aOrdered)->push_back(aRef); },
                   &ordered);
      std::sort(ordered.begin(), ordered.end());
      visited += int64_t(ordered.size());
    }
    if (visited != AndNot(records) + Or(records)) Fail("hash set: wrong result size");
    benchmark::DoNotOptimize(visited);
  }
  aState.SetItemsProcessed(aState.iterations() * int64_t(refs.A.size() + refs.B.size()));
}

BENCHMARK(BM_SqlRefSet_StdSet)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlRefSet_HashChains)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace



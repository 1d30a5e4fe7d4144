// 200,000 records of a key and a text of 0 to 91 characters (a 104-byte
// record buffer), through the variable record engine (Smart compression)
// against the static record engine, which stores every record at full size:
//   Insert - all records in one transaction, commit included (no sync);
//   Read   - every record once by its reference, random order;
//   Update - every record once with a text of another length, random order
//            (the variable engine moves records that outgrow their block);
//   Scan   - every record in storage order.
// Tables for Read, Update and Scan are built once, outside the timed loops;
// every run checks the keys it saw, and the file sizes are reported as
// counters (blocks).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "bench/zbBenchSupport.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbseRecordEngineVariable.h"

namespace {

// One table class serves both engines; a flag in its constructor decides which one the dictionary
// asks for, and the benchmark argument (0 or 1) supplies that flag. Insert builds a new table per
// iteration, while the other runs share two static fixtures with their references, read order and
// update round. Updates change those shared tables but never the keys, so the key sum still holds
// for a scan that follows. Record contents follow from key and round alone, so both engines store
// the same data.
constexpr uint32_t kRecordEngineVariableRecords = 200000;
constexpr uint32_t kRecordEngineVariableLength = 104;
constexpr uint32_t kTextAt = 4;
constexpr uint32_t kMaxText = 91;
// 19,999,900,000, which no longer fits into 32 bits; hence the widened first factor.
constexpr uint64_t kRecordEngineVariableKeySum = uint64_t{kRecordEngineVariableRecords} * (kRecordEngineVariableRecords - 1) / 2;

using zbBench::Fail;
using zbBench::TTrans;

// Key aKey and a text whose length follows from aKey and aRound.
void RecordEngineVariableFillRecord(uint8_t* aRecord, uint32_t aKey, uint32_t aRound) {
  // Clearing the whole record first also ends the text: at most 91 characters from offset 4 reach
  // byte 94, so byte 95 stays zero as the terminator.
  std::memset(aRecord, 0, kRecordEngineVariableLength);
  std::memcpy(aRecord, &aKey, 4);
  // Unsigned arithmetic wraps, and the remainder gives 0 to 91. Key 1 gets 57 characters in round
  // 0 and 80 in round 1; key 0 gets 0, then 23. From one round to the next the length always
  // changes, by 23 or, when the sum wraps, by 11 modulo 92.
  const uint32_t text = (aKey * 2654435761u + aRound * 40503u) % (kMaxText + 1);
  std::memset(aRecord + kTextAt, 'a' + static_cast<int>(aKey % 26), text);
}

uint32_t RecordEngineVariableKeyOf(const uint8_t* aRecord) {
  uint32_t key;
  std::memcpy(&key, aRecord, 4);
  return key;
}

std::vector<uint32_t> RecordEngineVariableShuffled() {
  std::vector<uint32_t> order(kRecordEngineVariableRecords);
  for (uint32_t i = 0; i < kRecordEngineVariableRecords; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

class TRecordEngineVariableTable : public zbBench::TEngineFile {
 public:
  explicit TRecordEngineVariableTable(bool aVariable) : TEngineFile("zbseVariableBench", 1024, false) {
    fDict.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
    // One byte more than the longest text, for the terminating zero.
    fDict.FieldsDescriptor()->AddField("Text", "", zbtNullString, kMaxText + 1, 0, false);
    if (fDict.FieldsDescriptor()->RecordLength() != int32_t{kRecordEngineVariableLength}) Fail("record length");
    // Without this branch the dictionary names no record engine and CreateEngine takes its
    // default. The descriptors must be in place before that call, which reads the engine from the
    // dictionary.
    if (aVariable) {
      auto* records = static_cast<TzbHeapRecordDescriptor*>(
          fDict.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
      records->SetRecordEngine("Variable");
      records->AddHeapDescriptor()->AddBlockHeapDescriptor();
      records->AddRecordCompressionDescriptor()->SetRecordCompressionEngine("Smart");
    }
    TTrans trans(fBufMgr.get());
    AddHeader(trans);
    fEngine = TzbBaseRecordEngine::CreateEngine(fDict, {fAccess.get()}, &trans);
    Commit(trans);
  }
  void Fill(std::vector<int64_t>& aRefs) {
    aRefs.resize(kRecordEngineVariableRecords);
    TTrans trans(fBufMgr.get());
    uint8_t record[kRecordEngineVariableLength];
    for (uint32_t key = 0; key < kRecordEngineVariableRecords; ++key) {
      // Round 0 is the state of a new table; updates count on from 1, so the first one already
      // changes every text length.
      RecordEngineVariableFillRecord(record, key, 0);
      fEngine->AddRecord(&trans, aRefs[key], record);
    }
    Commit(trans);
  }
  uint32_t Count() {
    TTrans trans(fBufMgr.get());
    uint32_t count = 0;
    fEngine->GetRecordCount(&trans, count);
    return count;
  }
  uint32_t Blocks() const { return fFile->fiUsedBlocks; }

  TzbBaseRecordEngine& Engine() const { return *fEngine; }

 private:
  TzbDataDictionary fDict;
  std::unique_ptr<TzbBaseRecordEngine> fEngine;
};

struct TFixture {
  TRecordEngineVariableTable Table;
  std::vector<int64_t> Refs;
  std::vector<uint32_t> Order = RecordEngineVariableShuffled();
  // Kept in the fixture and not in the benchmark function, so that a repeated update run goes on
  // with new lengths instead of writing the stored texts again.
  uint32_t Round = 0;
  explicit TFixture(bool aVariable) : Table(aVariable) { Table.Fill(Refs); }
};
// The first call builds both tables, whichever is asked for, because control passes both
// declarations. Callers do this ahead of their timed loop.
TFixture& Fixture(bool aVariable) {
  static TFixture sStatic(false);
  static TFixture sVariable(true);
  return aVariable ? sVariable : sStatic;
}

// aState.range(0): 1 for the variable engine, 0 for the static one.
bool IsVariable(const benchmark::State& aState) { return aState.range(0) != 0; }

void BM_Records_Insert(benchmark::State& aState) {
  uint32_t blocks = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TRecordEngineVariableTable>(IsVariable(aState));
    std::vector<int64_t> refs;
    aState.ResumeTiming();
    table->Fill(refs);
    aState.PauseTiming();
    if (table->Count() != kRecordEngineVariableRecords) Fail("insert count");
    // Read before the table is destroyed; the counter shows the value of the last iteration.
    blocks = table->Blocks();
    table.reset();
    aState.ResumeTiming();
  }
  aState.counters["blocks"] = blocks;
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineVariableRecords);
}

void BM_Records_ReadRandom(benchmark::State& aState) {
  TFixture& f = Fixture(IsVariable(aState));
  uint8_t record[kRecordEngineVariableLength];
  // One iteration is a pass over all 200,000 records in a transaction of its own, so the time
  // reported is per pass, not per record.
  for (auto _ : aState) {
    TTrans trans(f.Table.BufMgr());
    uint64_t sum = 0;
    for (uint32_t key : f.Order) {
      f.Table.Engine().ReadRecord(&trans, f.Refs[key], record);
      if (RecordEngineVariableKeyOf(record) != key) Fail("read");
      sum += key;
    }
    if (sum != kRecordEngineVariableKeySum) Fail("read sum");
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineVariableRecords);
}

void BM_Records_UpdateRandom(benchmark::State& aState) {
  TFixture& f = Fixture(IsVariable(aState));
  uint8_t record[kRecordEngineVariableLength];
  uint8_t old[kRecordEngineVariableLength];
  for (auto _ : aState) {
    // A new round per pass; with the old number the records would be rewritten unchanged and none
    // would grow.
    ++f.Round;
    TTrans trans(f.Table.BufMgr());
    for (uint32_t key : f.Order) {
      RecordEngineVariableFillRecord(record, key, f.Round);
      f.Table.Engine().UpdateRecord(&trans, f.Refs[key], record, old);
      // UpdateRecord hands back the previous contents, and their key shows that the reference
      // still led to the right record, even after earlier passes changed its length.
      if (RecordEngineVariableKeyOf(old) != key) Fail("update");
    }
    f.Table.Commit(trans);
  }
  // Updates must neither lose nor duplicate records. Counting after the loop keeps this check out
  // of the measured time.
  if (f.Table.Count() != kRecordEngineVariableRecords) Fail("update count");
  aState.counters["blocks"] = f.Table.Blocks();
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineVariableRecords);
}

struct TRecordEngineVariableScanSum {
  uint64_t Sum = 0;
  uint32_t Count = 0;
};

TzbRecordIteratorResult RecordEngineVariableAddKey(void* aCookie, int64_t, PzbByteArray aRecord) {
  auto& s = *static_cast<TRecordEngineVariableScanSum*>(aCookie);
  s.Sum += RecordEngineVariableKeyOf(aRecord);
  ++s.Count;
  return rirContinue;
}

void BM_Records_Scan(benchmark::State& aState) {
  TFixture& f = Fixture(IsVariable(aState));
  // Has to hold a full record of 104 bytes, whatever the length of its text.
  uint8_t buffer[kRecordEngineVariableLength];
  for (auto _ : aState) {
    TTrans trans(f.Table.BufMgr());
    TRecordEngineVariableScanSum s;
    int64_t ref = 0;
    PzbByteArray data = buffer;  // both engines copy into the caller's buffer
    f.Table.Engine().Iterate(&trans, ref, &data, &RecordEngineVariableAddKey, &s, nullptr);
    if (s.Count != kRecordEngineVariableRecords || s.Sum != kRecordEngineVariableKeySum) Fail("scan");
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineVariableRecords);
}

// Registers each benchmark twice, shown as variable:0 and variable:1 in the report.
void Engines(benchmark::internal::Benchmark* aBench) { aBench->ArgName("variable")->Arg(0)->Arg(1); }

BENCHMARK(BM_Records_Insert)->Apply(Engines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Records_ReadRandom)->Apply(Engines)->Unit(benchmark::kMillisecond);
// The count is fixed because each iteration changes the shared tables: a number chosen by run time
// could differ between the engines and leave them in different rounds.
BENCHMARK(BM_Records_UpdateRandom)->Apply(Engines)->Unit(benchmark::kMillisecond)->Iterations(3);
// Benchmarks run in the order of registration, so in a full run the scan sees the tables as the
// updates left them, while the random read before them sees the freshly filled ones. Moving these
// lines changes what is measured.
BENCHMARK(BM_Records_Scan)->Apply(Engines)->Unit(benchmark::kMillisecond);

}  // namespace

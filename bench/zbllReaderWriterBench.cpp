// Throughput of the tagged writer and reader on a typical request body:
// small and large integers, short identifiers and strings, a few binary blocks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"

namespace {

// Times writing and reading one body of generated records through a memory stream. MakeRecords
// gives the same data on every call, WriteBody lays it out as one tagged list, and ReadBody takes
// it back field by field in the same order. Each benchmark first makes an untimed reference, the
// bytes for the writer and a checksum for the reader, and aborts after its loop if the last timed
// result differs.
constexpr int kRecords = 1000;

struct Record {
  int32_t id;
  int64_t reference;
  std::string name;
  std::string text;  // not plain ASCII every fourth record
  std::vector<uint8_t> blob;
  bool flag;
};

std::vector<Record> MakeRecords() {
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) {
    Record r;
    // Runs from -5000 to 31963, so negative and positive values both occur.
    r.id = i * 37 - 5000;
    // The cast comes before the product: from i = 1 on, the result is beyond 32 bits.
    r.reference = int64_t{i} * 4000000007;
    r.name = "Field" + std::to_string(i % 50);
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the e would be one.
    r.text = (i % 4 == 0) ? "Stra\xC3\x9F" "e " + std::to_string(i) : "Customer " + std::to_string(i);
    // Never empty, since ReadBody looks at the first byte of each block.
    r.blob.assign(static_cast<size_t>(i % 10 == 0 ? 512 : 16), static_cast<uint8_t>(i));
    r.flag = i % 3 == 0;
    records.push_back(std::move(r));
  }
  return records;
}

void WriteBody(TzbWriter& aWriter, const std::vector<Record>& aRecords) {
  aWriter.WriteListBegin();
  for (const Record& r : aRecords) {
    aWriter.WriteInteger(r.id);
    aWriter.WriteInteger(r.reference);
    aWriter.WriteIdent(r.name);
    aWriter.WriteString(r.text);
    aWriter.WriteBytes(r.blob);
    aWriter.WriteBoolean(r.flag);
  }
  aWriter.WriteListEnd();
}

// Sum over everything read, so the reader's work cannot be skipped.
int64_t ReadBody(TzbReader& aReader) {
  int64_t sum = 0;
  aReader.ReadListBegin();
  // The body carries no record count; the list's end mark alone stops the loop.
  while (!aReader.EndOfList()) {
    sum += aReader.ReadInteger();
    sum += aReader.ReadInt64();
    sum += static_cast<int64_t>(aReader.ReadIdent().size());
    sum += static_cast<int64_t>(aReader.ReadString().size());
    const std::vector<uint8_t> blob = aReader.ReadBytes();
    sum += static_cast<int64_t>(blob.size()) + blob[0];
    sum += aReader.ReadBoolean() ? 1 : 0;
  }
  aReader.ReadListEnd();
  return sum;
}

void ReaderWriterCheck(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "benchmark result wrong: %s\n", aWhat);
    std::abort();
  }
}

void BM_WriterRequestBody(benchmark::State& aState) {
  const std::vector<Record> records = MakeRecords();
  TzbMemoryStream reference(-1);
  {
    TzbWriter w(reference);
    WriteBody(w, records);
  }
  // Read only after the writer's scope has closed, as nothing in that block flushes explicitly.
  const int32_t bodySize = reference.Size();

  TzbMemoryStream stream(-1);
  for (auto _ : aState) {
    stream.SetPosition(0);
    stream.SetSize(0);  // keeps the committed pages, as a reused request stream does
    TzbWriter w(stream);
    WriteBody(w, records);
    w.FlushBuffer();
  }
  ReaderWriterCheck(stream.Size() == bodySize &&
            std::memcmp(stream.Memory(), reference.Memory(), static_cast<size_t>(bodySize)) == 0,
        "written body differs");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * bodySize);
}
BENCHMARK(BM_WriterRequestBody);

void BM_ReaderRequestBody(benchmark::State& aState) {
  const std::vector<Record> records = MakeRecords();
  TzbMemoryStream stream(-1);
  {
    TzbWriter w(stream);
    WriteBody(w, records);
  }
  const int32_t bodySize = stream.Size();
  int64_t expected = 0;
  {
    stream.SetPosition(0);
    TzbReader r(stream);
    expected = ReadBody(r);
  }

  int64_t sum = 0;
  for (auto _ : aState) {
    stream.SetPosition(0);
    TzbReader r(stream);
    sum = ReadBody(r);
    benchmark::DoNotOptimize(sum);
  }
  // The test against zero rejects a reader that yields nothing in both the reference pass and the
  // timed passes.
  ReaderWriterCheck(sum == expected && expected != 0, "read checksum differs");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * bodySize);
}
BENCHMARK(BM_ReaderRequestBody);

}  // namespace

// The node stream and Clone on a tree of 10,001 nodes (a list of 2,500
// function calls with three arguments each): writing the tree's record and
// reading it back, against a memcpy of the same bytes (the floor of any
// format), and cloning the tree. Every run checks the tree it got back.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "foundation/zbllStreams.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

constexpr int kCalls = 2500;

using zbBench::Fail;

std::unique_ptr<TzbSqlNodeList> Tree(TzbSqlNode* aParent) {
  auto list = std::make_unique<TzbSqlNodeList>(aParent);
  for (int i = 0; i < kCalls; ++i) {
    auto call = std::make_unique<TzbSqlFieldRef>(list.get());
    call->SetFieldNameStr("FUNC" + std::to_string(i % 17));
    auto ref = std::make_unique<TzbSqlFieldRef>(call.get());
    ref->TableName.SetStr("Orders");
    ref->SetFieldNameStr("Amount" + std::to_string(i));
    call->AddArg(std::move(ref));
    auto column = std::make_unique<TzbSqlColumn>(call.get());
    column->ColumnName.SetStr("Quantity");
    call->AddArg(std::move(column));
    auto item = std::make_unique<TzbSqlInsertItem>(call.get());
    item->ColumnName.SetStr("Price");
    call->AddArg(std::move(item));
    list->Add(std::move(call));
  }
  return list;
}

std::vector<uint8_t> BaseBytes(const TzbSqlNode& aNode) {
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(aNode);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(data, data + stream.Size());
}

void BM_SqlNodeStream_WriteAndRead_10kNodes(benchmark::State& aState) {
  TzbSqlBlock batch(nullptr);
  const std::unique_ptr<TzbSqlNodeList> tree = Tree(&batch);
  const size_t size = BaseBytes(*tree).size();
  std::unique_ptr<TzbSqlNode> read;
  // One stream, its memory committed once: the format is measured, not the
  // stream's growth.
  TzbMemoryStream stream;
  stream.SetCapacity(static_cast<int32_t>(size));
  for (auto _ : aState) {
    stream.SetPosition(0);
    TzbSqlPSMWriter writer(stream);
    writer.WriteNode(*tree);
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    read = reader.ReadNode(&batch);
    benchmark::DoNotOptimize(read.get());
  }
  if (!read || !read->Equals(tree.get())) Fail("the tree read back differs");
  aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(size));
  aState.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SqlNodeStream_WriteAndRead_10kNodes);

// The floor: the same bytes copied out and back.
void BM_Memcpy_SameBytesTwice(benchmark::State& aState) {
  TzbSqlBlock batch(nullptr);
  const std::vector<uint8_t> bytes = BaseBytes(*Tree(&batch));
  std::vector<uint8_t> out(bytes.size()), back(bytes.size());
  for (auto _ : aState) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    std::memcpy(back.data(), out.data(), out.size());
    benchmark::ClobberMemory();
  }
  if (back != bytes) Fail("copy differs");
  aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Memcpy_SameBytesTwice);

void BM_SqlNodeTree_Clone_10kNodes(benchmark::State& aState) {
  TzbSqlBlock batch(nullptr);
  const std::unique_ptr<TzbSqlNodeList> tree = Tree(&batch);
  std::unique_ptr<TzbSqlNode> copy;
  for (auto _ : aState) {
    copy = tree->Clone(&batch);
    benchmark::DoNotOptimize(copy.get());
  }
  if (!copy || !copy->Equals(tree.get())) Fail("the clone differs");
  aState.SetItemsProcessed(aState.iterations() * (kCalls * 4 + 1));
}
BENCHMARK(BM_SqlNodeTree_Clone_10kNodes);

}  // namespace

// Record reads over TCP against PostgreSQL's select-only pgbench.
//
// Ours: the command handler over the real engine behind a listening
// Winsock transport on 127.0.0.1; each benchmark thread is a client of its
// own (a sending Winsock transport, a session, a cursor on the shared table
// of 100-byte records) that reads the next record with 802 (back to the
// first with 769 at the end), at 1, 8 and 64 clients. The smallest request
// the handler answers from a reply stream, 503 (the session's options, none
// set: an empty list), at as many clients, against the raw echo server with
// the same 32-byte framing and no body: what the handler, the transports
// and the reply stream cost over the bare loopback round trip. The record
// reads have their floor too: the raw echo of a message as long as their
// reply (a header and one record).
//
// Theirs: a PostgreSQL cluster this program makes in a scratch folder
// (initdb, as the "postgres" user when run as root) and starts on a free
// loopback port, pgbench -i at scale 1, then pgbench -S (one primary-key
// select per transaction) for kPgSeconds with as many clients, over TCP to
// 127.0.0.1. The cluster stops, and its folder goes, when the program ends.
// "vs_ours" is pgbench's transactions per second over our reads per second
// at the same client count. Without PostgreSQL (make bench installs it) the
// pgbench runs are skipped.
//
// The server may run in a process of its own, so that what it costs per
// request can be counted apart from the clients (perf stat -p, strace -p):
// ZB_BENCH_SERVE=<file> makes this program only serve, until its standard
// input ends, after writing the server's port, folder and record size to
// <file>; ZB_BENCH_SERVER=<file> makes the clients log on to the server
// that file names instead of one of their own.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "platform/zbVariant.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;
using zbBench::OnReply;
using zbBench::TPostgres;
using zbBench::TReply;

constexpr int32_t kRows = 10000;
constexpr int32_t kRecordLength = 100;
constexpr int kMaxClients = 64;
constexpr int kPgSeconds = 5;

// Keeps our rate for the ratio: items per second over all threads.
zbBench::TRateReporter& Reporter() {
  static zbBench::TRateReporter sReporter("BM_Command802GetNext", kMaxClients);
  return sReporter;
}

// --- Ours ---------------------------------------------------------------------------

// A started engine with table "T" (Id, Payload; index "ById") of kRows
// records of kRecordLength bytes, served over TCP by the command handler.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbtwWinsockCommandBench") {
    Start(256);
    TzbServerDatabase* db = zbBench::OpenDatabase(*fEngine, fDir, 60000);
    BuildTable(db);
    Fill(db);
    Serve();
  }
  uint16_t RecordSize() const { return fRecordSize; }

 private:
  // The payload's length makes the record kRecordLength bytes long.
  void BuildTable(TzbServerDatabase* aDb) {
    for (int32_t payload = 1; payload < kRecordLength; ++payload) {
      TzbDataDictionary dict;
      TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
      fields->AddField("Id", "", zbtInt32, 0, 0, false);
      fields->AddField("Payload", "", zbtShortString, payload, 0, false);
      if (fields->RecordLength() < kRecordLength) continue;
      if (fields->RecordLength() != kRecordLength) Fail("no payload length gives 100-byte records");
      zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
      if (aDb->Folder()->sfTableBuild(false, "T", "", false, &dict, tsPersistent) != 0) Fail("build");
      fRecordSize = static_cast<uint16_t>(kRecordLength);
      return;
    }
    Fail("no payload length gives 100-byte records");
  }
  void Fill(TzbServerDatabase* aDb) {
    TzbAbstractCursor* opened = nullptr;
    if (aDb->CursorOpen(opened, "T", "", omReadWrite, smShared, 60000, false) != 0) Fail("open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    TzbServerBaseTable* table = cursor->Table();
    TzbFieldsDescriptor* fields = table->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()));
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    for (int32_t id = 1; id <= kRows; ++id) {
      fields->InitRecord(record.data());
      fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
      fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant("payload of record " + std::to_string(id)));
      int64_t ref = 0;
      table->RecordEngine()->AddRecord(trans, ref, record.data());
      if (table->IndicesEngine()->InsertKeys(trans, ref, record.data(), nullptr) != 0) Fail("keys");
    }
    trans->Commit();
    TzbAbstractServerObject::FreeObject(cursor);
  }

  uint16_t fRecordSize = 0;
};

// The server's folder, removed when the program ends (the server itself
// lives as long as the program, for the clients kept between runs).
std::string gServerDir;

TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// Where the clients find their server.
struct TServerAddress {
  uint16_t Port = 0;
  std::string Dir;
  uint16_t RecordSize = 0;
};

const TServerAddress& Target() {
  static const TServerAddress sAddress = [] {
    TServerAddress address;
    if (const char* file = std::getenv("ZB_BENCH_SERVER")) {
      std::ifstream in(file);
      if (!(in >> address.Port >> address.Dir >> address.RecordSize)) Fail("ZB_BENCH_SERVER names no server");
      return address;
    }
    TServer& server = Server();
    address.Port = server.Port();
    address.Dir = server.Dir();
    address.RecordSize = server.RecordSize();
    return address;
  }();
  return sAddress;
}

// ZB_BENCH_SERVE: serves until standard input ends.
int ServeOnly(const char* aFile) {
  TServer& server = Server();
  {
    std::ofstream out(aFile);
    out << server.Port() << ' ' << server.Dir() << ' ' << server.RecordSize() << '\n';
  }
  std::cout << "serving on port " << server.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(gServerDir, ignored);
  std::quick_exit(0);
}

// One client: a sending transport of its own, logged on, with a cursor on
// "T".
class TClient {
 public:
  explicit TClient(int aIndex)
      : fClient("BenchClient" + std::to_string(aIndex), "Bench", Target().Port, "bench" + std::to_string(aIndex),
                "bench", 10000) {
    const TServerAddress& server = Target();
    const int32_t database = fClient.OpenDatabase(server.Dir, 10000);
    fCursor = static_cast<uint32_t>(fClient.OpenCursor(database, "T", omReadOnly, 10000));
    // 802: cursor, lock, record size, no bookmark.
    fNext.resize(9);
    const uint16_t recordSize = server.RecordSize;
    std::memcpy(fNext.data(), &fCursor, 4);
    fNext[4] = zbltNoLock;
    std::memcpy(fNext.data() + 5, &recordSize, 2);
    std::memset(fNext.data() + 7, 0, 2);
  }

  // The next record; at the end the first one again.
  void Next(TReply& aReply) {
    TzbWinsockTransport& transport = fClient.Transport();
    const TzbSessionID session = fClient.Session();
    transport.Request(0, session, 0, 802, 0, fNext.data(), static_cast<int32_t>(fNext.size()), OnReply, &aReply);
    if (aReply.Error == zbErr::AtEndOfTable) {
      uint8_t first[4];
      std::memcpy(first, &fCursor, 4);
      transport.Request(0, session, 0, 769, 0, first, 4, OnReply, &aReply);
      if (aReply.Error != 0) Fail("first");
      transport.Request(0, session, 0, 802, 0, fNext.data(), static_cast<int32_t>(fNext.size()), OnReply, &aReply);
    }
    if (aReply.Error != 0 || aReply.Data.size() != static_cast<size_t>(kRecordLength)) Fail("next");
  }

  // 503: the session's options, an empty list.
  void OptionList(TReply& aReply) {
    fClient.Transport().Request(0, fClient.Session(), 0, 503, 0, nullptr, 0, OnReply, &aReply);
    if (aReply.Error != 0) Fail("503");
  }

 private:
  zbBench::TTcpClient fClient;
  uint32_t fCursor = 0;
  std::vector<uint8_t> fNext;
};

// The clients by benchmark thread, made once and kept for every run (a
// thread makes its own).
TClient& ClientOf(int aThread) {
  static std::array<TClient*, kMaxClients> sClients{};
  static std::mutex sLock;
  std::lock_guard guard(sLock);
  if (!sClients[aThread]) sClients[aThread] = new TClient(aThread);
  return *sClients[aThread];
}

void BM_Command802GetNext(benchmark::State& aState) {
  TClient& client = ClientOf(aState.thread_index());
  TReply reply;
  for (auto _ : aState) client.Next(reply);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  aState.counters["record_bytes"] = benchmark::Counter(static_cast<double>(reply.Data.size()),
                                                      benchmark::Counter::kAvgThreads);
}

void BM_Command503OptionList(benchmark::State& aState) {
  TClient& client = ClientOf(aState.thread_index());
  TReply reply;
  for (auto _ : aState) client.OptionList(reply);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  aState.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(reply.Data.size()),
                                                     benchmark::Counter::kAvgThreads);
}
// The two requests take turns at each client count, so both meet the server
// as the same number of clients left it: after 64 clients it keeps their
// connections and a worker pool grown for them, and 8 clients served
// by that pool switch and migrate about half again as often per request
// as on a fresh server.
BENCHMARK(BM_Command802GetNext)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Command503OptionList)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Command802GetNext)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Command503OptionList)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Command802GetNext)->Threads(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Command503OptionList)->Threads(64)->UseRealTime()->MinTime(2.0);

// A message of aLength bytes framed and echoed by a blocking thread per
// client.
void RawEcho(benchmark::State& aState, uint32_t aLength) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(aLength);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer != request) Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

// The floor of 503: a header-only message.
void BM_RawEchoEmptyRequest(benchmark::State& aState) { RawEcho(aState, zbHeaderSize); }
BENCHMARK(BM_RawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);

// The floor of 802: a message as long as its reply (the header and one
// record), both ways.
void BM_RawEchoRecordRead(benchmark::State& aState) { RawEcho(aState, zbHeaderSize + kRecordLength); }
BENCHMARK(BM_RawEchoRecordRead)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);

// --- Theirs ---------------------------------------------------------------------------

TPostgres& Postgres() {
  static TPostgres sPostgres("zbtwWinsockCommandBenchPg", kMaxClients);  // stops with the program
  return sPostgres;
}

void BM_PgbenchSelectOnly(benchmark::State& aState) {
  const double tps = zbBench::MeasurePgbenchSelectOnly(aState, Postgres(), kPgSeconds, false, Reporter());
  if (tps > 0) aState.counters["us_per_txn_per_client"] = 1e6 * static_cast<double>(aState.range(0)) / tps;
}
BENCHMARK(BM_PgbenchSelectOnly)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("ZB_BENCH_SERVE")) return ServeOnly(file);
  return zbBench::RunBenchmarks(argc, argv, Reporter(), gServerDir);
}

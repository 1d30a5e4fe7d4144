// Record reads over TCP against PostgreSQL's select-only pgbench.
//
// Ours: the command handler over the real engine behind a listening
// Winsock transport on 127.0.0.1; each benchmark thread is a client of its
// own (a sending Winsock transport, a session, a cursor on the shared table
// of 100-byte records) that reads the next record with 802 (back to the
// first with 769 at the end), at 1, 8 and 64 clients.
//
// Theirs: a PostgreSQL cluster this program makes in a scratch folder
// (initdb, as the "postgres" user when run as root) and starts on a free
// loopback port, pgbench -i at scale 1, then pgbench -S (one primary-key
// select per transaction) for kPgSeconds with as many clients, over TCP to
// 127.0.0.1. The cluster stops, and its folder goes, when the program ends.
// "vs_ours" is pgbench's transactions per second over our reads per second
// at the same client count. Without PostgreSQL (make bench installs it) the
// pgbench runs are skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;
using zbBench::FreePort;
using zbBench::TPostgres;

constexpr int32_t kRows = 10000;
constexpr int32_t kRecordLength = 100;
constexpr int kMaxClients = 64;
constexpr int kPgSeconds = 5;
constexpr uint32_t kAtEnd = 8706;

// Our reads per second by client count, for the pgbench runs' ratio.
std::array<std::atomic<double>, kMaxClients + 1> gOurRate{};

// --- Ours ---------------------------------------------------------------------------

// A started engine with table "T" (Id, Payload; index "ById") of kRows
// records of kRecordLength bytes, served over TCP by the command handler.
class TServer {
 public:
  TServer() : fDir(zbBench::TempDir("zbtwWinsockCommandBench")), fPort(FreePort()) {
    fEngine = zbBench::StartEngine(fDir, 256);
    TzbServerDatabase* db = zbBench::OpenDatabase(*fEngine, fDir, 60000);
    BuildTable(db);
    Fill(db);

    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fTransport = std::make_unique<TzbWinsockTransport>(nullptr);
    fTransport->SetName("TCPIPv4Transport");
    fTransport->SetMode(zbtmListen);
    fTransport->SetServerName("Bench");
    fTransport->SetPort(fPort);
    fTransport->SetRespondToBroadcasts(false);
    fTransport->SetCommandHandler(fHandler.get());
    TStringList addresses;
    addresses.Add("127.0.0.1");
    fTransport->SetListenAddresses(addresses);
    fTransport->SetActive(true);
  }
  uint16_t Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }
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
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("ById", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      key->Add("Id");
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

  std::string fDir;
  uint16_t fPort;
  uint16_t fRecordSize = 0;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
};

// The server's folder, removed when the program ends (the server itself
// lives as long as the program, for the clients kept between runs).
std::string gServerDir;

TServer& Server() {
  static TServer* sServer = [] {
    auto* server = new TServer();
    gServerDir = server->Dir();
    return server;
  }();
  return *sServer;
}

struct TReply {
  TzbMsgID MsgID = 0;
  uint32_t Error = 0;
  std::vector<uint8_t> Data;
};

void OnReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TReply*>(aCookie);
  reply->MsgID = aMsgID;
  reply->Error = aErrorCode;
  const auto* bytes = static_cast<const uint8_t*>(aData);
  reply->Data.assign(bytes, bytes + (aData && aLength > 0 ? aLength : 0));
}

// A value stream as the client's requests carry it.
class TValues {
 public:
  TValues() : fWriter(new TzbWriter(fStream)) {}
  TValues& Integer(int32_t aValue) { return fWriter->WriteInteger(aValue), *this; }
  TValues& String(const std::string& aValue) { return fWriter->WriteString(aValue), *this; }
  TValues& WideString(const std::u16string& aValue) { return fWriter->WriteWideString(aValue), *this; }
  std::vector<uint8_t> Get() {
    fWriter->FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(fStream.Memory());
    return std::vector<uint8_t>(bytes, bytes + fStream.Size());
  }

 private:
  TzbMemoryStream fStream;
  std::unique_ptr<TzbWriter> fWriter;
};

// One client: a sending transport of its own, logged on, with a cursor on
// "T".
class TClient {
 public:
  explicit TClient(int aIndex) : fHandler(std::to_string(aIndex)) {
    TServer& server = Server();
    fTransport = std::make_unique<TzbWinsockTransport>(nullptr);
    fTransport->SetName("BenchClient" + std::to_string(aIndex));
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(server.Port());
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCommandHandler(&fHandler);
    fTransport->SetActive(true);
    int32_t serverVersion = 0;
    if (fTransport->EstablishConnection(0, "bench" + std::to_string(aIndex), "bench", 10000, zbVersionNumber,
                                        serverVersion, fSession) != 0)
      Fail("logon");
    TReply reply = Request(290, TValues().String("Path").String(server.Dir()).Integer(0).Integer(omReadWrite)
                                    .Integer(smShared).Integer(10000).Get());
    if (reply.Error != 0) Fail("open database");
    {
      TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
      TzbReader reader(stream);
      if (!reader.ReadBoolean()) Fail("open database");
      reader.ReadInteger();  // its own transaction context
      fDatabase = static_cast<uint32_t>(reader.ReadInteger());
    }
    reply = Request(562, TValues().Integer(static_cast<int32_t>(fDatabase)).String("T").WideString(u"")
                             .Integer(omReadOnly).Integer(smShared).Integer(10000).Get());
    if (reply.Error != 0) Fail("open cursor");
    TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
    fCursor = static_cast<uint32_t>(TzbReader(stream).ReadInteger());
    // 802: cursor, lock, record size, no bookmark.
    fNext.resize(9);
    const uint16_t recordSize = server.RecordSize();
    std::memcpy(fNext.data(), &fCursor, 4);
    fNext[4] = zbltNoLock;
    std::memcpy(fNext.data() + 5, &recordSize, 2);
    std::memset(fNext.data() + 7, 0, 2);
  }

  TReply Request(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    TReply reply;
    fTransport->Request(0, fSession, 0, aMsgID, 0, aBody.empty() ? nullptr : aBody.data(),
                        static_cast<int32_t>(aBody.size()), OnReply, &reply);
    return reply;
  }
  // The next record; at the end the first one again.
  void Next(TReply& aReply) {
    fTransport->Request(0, fSession, 0, 802, 0, fNext.data(), static_cast<int32_t>(fNext.size()), OnReply, &aReply);
    if (aReply.Error == kAtEnd) {
      uint8_t first[4];
      std::memcpy(first, &fCursor, 4);
      fTransport->Request(0, fSession, 0, 769, 0, first, 4, OnReply, &aReply);
      if (aReply.Error != 0) Fail("first");
      fTransport->Request(0, fSession, 0, 802, 0, fNext.data(), static_cast<int32_t>(fNext.size()), OnReply,
                          &aReply);
    }
    if (aReply.Error != 0 || aReply.Data.size() != static_cast<size_t>(kRecordLength)) Fail("next");
  }

 private:
  // Answers the server's calls, which this benchmark never makes.
  class THandler : public TzbBaseCommandHandler {
   public:
    explicit THandler(const std::string& aIndex) : TzbBaseCommandHandler(nullptr) {
      SetName("BenchClientHandler" + aIndex);
    }
    TGUID bchGetServerGuid() override { return TGUID("{5D0C2B7E-41A9-4E3F-8B62-9A1F0C7D3E54}"); }
    std::string bchGetServerName() override { return "BenchClient"; }
    uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                           int32_t, TzbSessionID&, int32_t&) override {
      return zbErr::NotSupported;
    }
    uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
    void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override {}
    void bchProcess(TzbDataMessage& aMsg) override {
      TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::NotSupported, nullptr, 0);
    }
  };

  THandler fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbSessionID fSession = 0;
  uint32_t fDatabase = 0;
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
BENCHMARK(BM_Command802GetNext)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(2.0);

// Keeps our rate for the ratio: items per second over all threads.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  TRateReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.run_name.function_name != "BM_Command802GetNext") continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && run.threads <= kMaxClients) gOurRate[run.threads] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
};

// --- Theirs ---------------------------------------------------------------------------

TPostgres& Postgres() {
  static TPostgres sPostgres("zbtwWinsockCommandBenchPg", kMaxClients);  // stops with the program
  return sPostgres;
}

void BM_PgbenchSelectOnly(benchmark::State& aState) {
  TPostgres& postgres = Postgres();
  if (!postgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const int clients = static_cast<int>(aState.range(0));
  double tps = 0;
  for (auto _ : aState) {
    tps = postgres.SelectOnly(clients, kPgSeconds);
    if (tps <= 0) {
      aState.SkipWithError("pgbench failed");
      return;
    }
    aState.SetIterationTime(kPgSeconds);
  }
  aState.counters["tps"] = tps;
  aState.counters["us_per_txn_per_client"] = 1e6 * clients / tps;
  const double ours = gOurRate[clients].load();
  if (ours > 0) aState.counters["vs_ours"] = tps / ours;
}
BENCHMARK(BM_PgbenchSelectOnly)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!gServerDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gServerDir, ignored);
  }
  return 0;
}

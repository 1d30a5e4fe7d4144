// The bank-transfer workload: 8 sessions, each in a thread of its own, make
// 500 transfers each between the 10 accounts of one table, every transfer
// one transaction of two UPDATE statements sent as text (each compiled and
// bound inside the transaction, as a client's request is). A transfer whose
// statement fails is rolled back and counted as an abort, by its code. The
// counters give the aborts over all transfers ("abort_rate") and those the
// deadlock code 10255 ended ("deadlocks"); the balances must keep their
// total. Runs once.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbUnicode.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/parse/zbSQLParse.h"

namespace {

using zbBench::Fail;

constexpr int32_t kTransferClients = 8;
constexpr int32_t kTransfersEach = 500;
constexpr int32_t kTransferAccounts = 10;
constexpr int32_t kTransferOpening = 1000;
// A lock wait lasts at most this long, as a session's time-out would.
constexpr uint32_t kTransferWaitMs = 10000;

// The code a statement of text ends with, raised or returned; a result is
// dropped.
uint32_t TransferRun(TzbSqlDatabaseProxy* aProxy, TzbSqlContext& aContext, const std::string& aText) {
  try {
    const std::u16string text = zbUtf8ToUtf16(aText);
    TzbSqlParseResult parsed = zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
    TzbSqlBlock* block = parsed.Parser->Compile();
    block->SetDatabase(aProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const uint32_t code = block->Statement(0)->Execute(&aContext, live, cursor, read, affected);
    delete cursor;
    return code;
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode() != 0 ? e.GetErrorCode() : zbErr::NoErrorCode;
  }
}

class TTransferWorld : public zbBench::TEngineWorld {
 public:
  TTransferWorld() : TEngineWorld("zbSqlTransferBench", kTransferWaitMs) {
    // A proxy goes with delete, which lets its database know.
    std::unique_ptr<TzbSqlDatabaseProxy> proxy(zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0));
    TzbSqlContext context(proxy.get(), 0, nullptr);
    if (TransferRun(proxy.get(), context, "CREATE TABLE acc (id INT PRIMARY KEY, bal INT)") != 0) Fail("create");
    for (int32_t id = 1; id <= kTransferAccounts; ++id)
      if (TransferRun(proxy.get(), context,
                      "INSERT INTO acc VALUES (" + std::to_string(id) + ", " + std::to_string(kTransferOpening) + ")") !=
          0)
        Fail("insert");
  }

  // One run of the workload: aborts by code.
  std::map<uint32_t, int32_t> Run() {
    std::map<uint32_t, int32_t> aborts;
    std::mutex aborted;
    std::vector<TzbServerDatabase*> databases;
    for (int32_t c = 0; c < kTransferClients; ++c)
      databases.push_back(zbBench::OpenDatabase(*fEngine, fDir, kTransferWaitMs, nullptr,
                                                ("client" + std::to_string(c)).c_str()));
    std::vector<std::thread> clients;
    for (int32_t c = 0; c < kTransferClients; ++c)
      clients.emplace_back([&, c] {
        std::unique_ptr<TzbSqlDatabaseProxy> owned(
            zbNew<TzbSqlDatabaseProxy>("", nullptr, databases[static_cast<size_t>(c)], 0));
        TzbSqlDatabaseProxy& proxy = *owned;
        TzbSqlContext context(&proxy, 0, nullptr);
        uint32_t seed = 2654435761u * static_cast<uint32_t>(c + 1);
        for (int32_t i = 0; i < kTransfersEach; ++i) {
          seed = seed * 1103515245u + 12345u;
          const int32_t from = static_cast<int32_t>((seed >> 8) % kTransferAccounts) + 1;
          const int32_t to = from % kTransferAccounts + 1;
          const int32_t amount = static_cast<int32_t>((seed >> 20) % 50) + 1;
          zbSetDeadline(kTransferWaitMs, true);
          uint32_t code = TransferRun(&proxy, context, "START TRANSACTION");
          if (code == 0)
            code = TransferRun(&proxy, context, "UPDATE acc SET bal = bal - " + std::to_string(amount) +
                                                    " WHERE id = " + std::to_string(from));
          if (code == 0)
            code = TransferRun(&proxy, context, "UPDATE acc SET bal = bal + " + std::to_string(amount) +
                                                    " WHERE id = " + std::to_string(to));
          if (code == 0) code = TransferRun(&proxy, context, "COMMIT");
          if (code != 0) {
            if (proxy.ExplicitTransInProgress()) TransferRun(&proxy, context, "ROLLBACK");
            std::lock_guard hold(aborted);
            ++aborts[code];
          }
          zbSetDeadline(0, true);
        }
      });
    for (std::thread& client : clients) client.join();
    for (TzbServerDatabase* database : databases) TzbAbstractServerObject::FreeObject(database);
    return aborts;
  }

  int64_t Total() {
    std::unique_ptr<TzbSqlDatabaseProxy> proxy(zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0));
    std::unique_ptr<TzbSqlTableProxy> table(proxy->TableByName(nullptr, "", "acc", "", somReadOnly, true));
    int64_t total = 0;
    for (bool more = table->First(); more; more = table->Next()) total += table->FieldC(1)->GetValue(false).AsInteger();
    return total;
  }
};

void TransferAbortRate(benchmark::State& aState) {
  TTransferWorld world;
  std::map<uint32_t, int32_t> aborts;
  for (auto _ : aState) aborts = world.Run();
  if (world.Total() != int64_t{kTransferAccounts} * kTransferOpening) Fail("the balances lost their total");
  int32_t all = 0;
  for (const auto& [code, count] : aborts) all += count;
  const double transfers = double{kTransferClients} * kTransfersEach;
  aState.counters["transfers"] = transfers;
  aState.counters["aborts"] = all;
  aState.counters["abort_rate"] = all / transfers;
  aState.counters["deadlocks"] = aborts.count(zbErr::Deadlock) ? aborts[zbErr::Deadlock] : 0;
  aState.counters["timeouts"] = aborts.count(zbErr::LockTimeOut) ? aborts[zbErr::LockTimeOut] : 0;
}

BENCHMARK(TransferAbortRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

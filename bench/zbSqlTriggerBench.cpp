// 100,000 single-row inserts through a table cursor (no SQL statement per
// row), in one transaction as the other side's DO block is: into a table without a trigger, into one
// whose BEFORE INSERT trigger sets a column, and into one whose AFTER
// INSERT trigger writes an audit row; against the same inserts in
// PostgreSQL with equivalent PL/pgSQL row triggers, 100,000 INSERTs inside
// a DO block on a cluster this program makes (zbBenchPostgres.h), timed by
// psql around that one statement. Each side runs once; "vs_postgres" is our
// time over theirs for the same kind of trigger. The cluster's side is
// skipped without PostgreSQL (deps.sh bench installs it). A last pair opens
// and closes 10,000 cursors on the table without a trigger, with the trigger
// monitor stopped and started: what every cursor now pays to learn that its
// table has no trigger; and as many result sets, which pay nothing for it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchSqlEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "foundation/zbllStreams.h"
#include "sql/engine/zbSqlTriggerExtender.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlTriggerRows = 100000;

enum TKind { kNone, kBefore, kAfter };
const char* const kSqlTriggerTables[] = {"Plain", "Stamped", "Audited"};

class TTriggerWorld : public zbBench::TSqlEngineWorld {
 public:
  TTriggerWorld() : TSqlEngineWorld("zbSqlTriggerBench") {
    Run(u"CREATE TABLE Plain (a INT, c INT)");
    Run(u"CREATE TABLE Stamped (a INT, c INT)");
    Run(u"CREATE TABLE Audited (a INT, c INT)");
    Run(u"CREATE TABLE AuditLog (a INT)");
    Run(u"CREATE TRIGGER stamp BEFORE INSERT ON Stamped BEGIN SET NEW.c = NEW.a * 2; END");
    Run(u"CREATE TRIGGER audit AFTER INSERT ON Audited BEGIN INSERT INTO AuditLog VALUES (NEW.a); END");
    fMonitor = std::make_unique<TzbSqlTriggerMonitor>(nullptr);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetSqlEngine(&fTriggerSql);
    fMonitor->SetActive(true);
    if (fMonitor->State() != zbsStarted) Fail("trigger monitor");
  }
  ~TTriggerWorld() override {
    fMonitor->SetActive(false);
    fMonitor.reset();
  }
  void SetMonitorActive(bool aValue) {
    fMonitor->SetActive(aValue);
    if (fMonitor->Active() != aValue) Fail("trigger monitor state");
  }
  void Run(const std::u16string& aText) {
    TzbAbstractStatement* statement = zbBench::PreparedStatement(Db(), stQuery, aText);
    TzbMemoryStream reply;
    zbBench::ExecStatement(statement, reply);
    TzbAbstractServerObject::FreeObject(statement);
  }

 private:
  TzbSqlEngine fTriggerSql;
  std::unique_ptr<TzbSqlTriggerMonitor> fMonitor;
};

TTriggerWorld& SqlTriggerWorld() {
  static TTriggerWorld world;
  return world;
}

const std::string& SqlTriggerTheirScript(TKind aKind) {
  static const std::string head =
      "CREATE TABLE IF NOT EXISTS plain (a integer, c integer);\n"
      "CREATE TABLE IF NOT EXISTS stamped (a integer, c integer);\n"
      "CREATE TABLE IF NOT EXISTS audited (a integer, c integer);\n"
      "CREATE TABLE IF NOT EXISTS auditlog (a integer);\n"
      "CREATE OR REPLACE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.c := NEW.a * 2; RETURN NEW; END $$;\n"
      "CREATE OR REPLACE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO auditlog VALUES (NEW.a); "
      "RETURN NULL; END $$;\n"
      "CREATE OR REPLACE TRIGGER stamp BEFORE INSERT ON stamped FOR EACH ROW EXECUTE FUNCTION stamp();\n"
      "CREATE OR REPLACE TRIGGER audit AFTER INSERT ON audited FOR EACH ROW EXECUTE FUNCTION audit();\n"
      "\\timing on\n";
  static const std::string scripts[] = {
      head + "DO $$ BEGIN FOR i IN 1.." + std::to_string(kSqlTriggerRows) + " LOOP INSERT INTO plain (a) VALUES (i); END LOOP; END $$;\n",
      head + "DO $$ BEGIN FOR i IN 1.." + std::to_string(kSqlTriggerRows) + " LOOP INSERT INTO stamped (a) VALUES (i); END LOOP; END $$;\n",
      head + "DO $$ BEGIN FOR i IN 1.." + std::to_string(kSqlTriggerRows) + " LOOP INSERT INTO audited (a) VALUES (i); END LOOP; END $$;\n",
  };
  return scripts[aKind];
}

double gSqlTriggerPostgres[3] = {0, 0, 0};

void BM_PostgresInsert(benchmark::State& aState) {
  const auto kind = static_cast<TKind>(aState.range(0));
  static zbBench::TPostgres sPostgres("zbSqlTriggerBenchPg", 2);  // stops with the program
  const double seconds = zbBench::TimedPsqlScript(aState, sPostgres,
                                                  std::string("zbSqlTriggerBenchScript") + kSqlTriggerTables[kind],
                                                  SqlTriggerTheirScript(kind));
  if (seconds <= 0) return;
  gSqlTriggerPostgres[kind] = seconds;
  aState.counters["ns_per_row"] = seconds * 1e9 / kSqlTriggerRows;
}

void BM_EngineCursorInsert(benchmark::State& aState) {
  const auto kind = static_cast<TKind>(aState.range(0));
  TzbServerDatabase* database = SqlTriggerWorld().Db();
  TzbAbstractCursor* cursor = nullptr;
  if (database->CursorOpen(cursor, kSqlTriggerTables[kind], "", omReadWrite, smShared, 600000, false) != 0) Fail("cursor");
  TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8, 0);
  const double seconds = zbBench::MeanSeconds(aState, kSqlTriggerRows, [&] {
    if (database->TransactionStart(false, false) != 0) Fail("transaction");
    for (int32_t i = 1; i <= kSqlTriggerRows; ++i) {
      fields->InitRecord(record.data());
      fields->SetRecordField(0, record.data(), &i);
      if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    }
    if (database->TransactionCommit() != 0) Fail("commit");
  });
  // The trigger's change is in the last record written.
  if (kind == kBefore) {
    int32_t c = 0;
    bool isNull = true;
    fields->GetRecordField(1, record.data(), isNull, &c);
    if (isNull || c != kSqlTriggerRows * 2) Fail("the BEFORE trigger did not set c");
  }
  TzbAbstractServerObject::FreeObject(cursor);
  aState.counters["ns_per_row"] = seconds * 1e9 / kSqlTriggerRows;
  if (gSqlTriggerPostgres[kind] > 0) aState.counters["vs_postgres"] = seconds / gSqlTriggerPostgres[kind];
}

constexpr int32_t kOpens = 10000;

void BM_EngineCursorOpen(benchmark::State& aState) {
  const bool watched = aState.range(0) != 0;
  SqlTriggerWorld().SetMonitorActive(watched);
  TzbServerDatabase* database = SqlTriggerWorld().Db();
  const double seconds = zbBench::MeanSeconds(aState, kOpens, [&] {
    for (int32_t i = 0; i < kOpens; ++i) {
      TzbAbstractCursor* cursor = nullptr;
      if (database->CursorOpen(cursor, kSqlTriggerTables[kNone], "", omReadWrite, smShared, 600000, false) != 0) Fail("cursor");
      TzbAbstractServerObject::FreeObject(cursor);
    }
  });
  SqlTriggerWorld().SetMonitorActive(true);
  aState.counters["ns_per_open"] = seconds * 1e9 / kOpens;
}

// The same for result sets, the unnamed tables a query answers with.
void BM_EngineResultSetOpen(benchmark::State& aState) {
  const bool watched = aState.range(0) != 0;
  SqlTriggerWorld().SetMonitorActive(watched);
  TzbServerDatabase* database = SqlTriggerWorld().Db();
  TzbDataDictionary dictionary;
  if (database->TableGetDictionary(kSqlTriggerTables[kNone], "", &dictionary) != 0) Fail("dictionary");
  const double seconds = zbBench::MeanSeconds(aState, kOpens, [&] {
    for (int32_t i = 0; i < kOpens; ++i) {
      TzbServerTableCursor* cursor = TzbServerTableCursor::CreateResultSet(database, &dictionary, 600000);
      if (!cursor) Fail("result set");
      TzbAbstractServerObject::FreeObject(cursor);
    }
  });
  SqlTriggerWorld().SetMonitorActive(true);
  aState.counters["ns_per_open"] = seconds * 1e9 / kOpens;
}

BENCHMARK(BM_PostgresInsert)->Arg(kNone)->Arg(kBefore)->Arg(kAfter)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_EngineCursorInsert)->Arg(kNone)->Arg(kBefore)->Arg(kAfter)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// 0: the trigger monitor stopped, 1: started.
BENCHMARK(BM_EngineCursorOpen)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineResultSetOpen)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

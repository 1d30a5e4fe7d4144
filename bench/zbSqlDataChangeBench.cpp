// INSERT, UPDATE and DELETE from text over stored, unindexed tables, against
// SQLite on the same rows: one INSERT of 10k VALUES rows, INSERT ... SELECT
// of a 1M-row table, 100k single-row INSERTs of one prepared statement with
// parameters inside one explicit transaction, and UPDATE and DELETE of every
// row of a 100k-row table. Each benchmark runs once; "vs_sqlite" is its time
// over the SQLite run of the same work (which runs first).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

// The row counts serve twice, as the amount of work and as the number each run must report as
// changed. kSource sizes src and so also the INSERT ... SELECT out of it; kChanged sizes chg for
// both UPDATE and DELETE.
constexpr int32_t kSource = 1000000;
constexpr int32_t kValues = 10000;
constexpr int32_t kSingles = 100000;
constexpr int32_t kChanged = 100000;

// Repeats every 1,000 ids: 7 gives "name7", 1234 gives "name234" and 1000 gives "name0".
std::string NameOf(int32_t aId) { return "name" + std::to_string(aId % 1000); }
// For the positive ids used here the result is 0 to 996, never negative, so the DELETE's qty >= 0
// matches every row.
int32_t QtyOf(int32_t aId) { return aId % 997; }

// One statement of text, compiled once and run as often as asked.
class TStatement {
 public:
  // The initialisers run in the order the members are declared, and each needs the one before: the
  // text is converted, then parsed, then compiled to a block. Reordering the members would break
  // this.
  TStatement(TzbSqlDatabaseProxy* aProxy, const std::string& aText)
      : fText(zbUtf8ToUtf16(aText)),
        fParsed(zbSqlParseText(fText, TzbSqlParseCaller::StatementPreparation)),
        fBlock(fParsed.Parser->Compile()),
        fContext(aProxy, 0, nullptr) {
    fBlock->SetDatabase(aProxy);
  }
  // aIndex counts from 0, unlike SQLite's bind calls, which count from 1. The value stays with the
  // compiled block, so Run can follow without parsing again.
  void SetParameter(int32_t aIndex, const Variant& aValue, TzbFieldType aType) {
    fBlock->SetParameter(aIndex, aValue, nullptr, aType);
  }
  // The rows the statement changed.
  int32_t Run() {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    if (fBlock->Statement(0)->Execute(&fContext, live, cursor, read, affected) != 0) Fail("execute");
    // The cursor starts as null and deleting null does nothing, so a statement that hands back no
    // cursor needs no special case.
    delete cursor;
    return affected;
  }

 private:
  std::u16string fText;  // the statement's tokens point into it
  TzbSqlParseResult fParsed;
  TzbSqlBlock* fBlock;
  TzbSqlContext fContext;
};

class TSqlDataChangeWorld : public zbBench::TEngineWorld {
 public:
  // Only src and chg get rows; many, copy and singles start empty, each the target of one INSERT
  // benchmark. Both systems get the same tables and rows.
  TSqlDataChangeWorld() : TEngineWorld("zbSqlDataChangeBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/datachange.db", false);
    Build("src");
    Fill("src", kSource);
    for (const char* name : {"many", "copy", "singles", "chg"}) Build(name);
    Fill("chg", kChanged);
  }
  ~TSqlDataChangeWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // The statement is a temporary, so its parsing and compiling count in the time of whoever calls
  // this, as they do for SQLite in SqliteRun.
  int32_t Run(const std::string& aText) { return TStatement(fProxy, aText).Run(); }
  TzbSqlDatabaseProxy* Proxy() { return fProxy; }
  sqlite3* Sqlite() { return fSqlite; }
  int32_t SqliteRun(const std::string& aText) {
    zbBench::SqlExec(fSqlite, aText.c_str());
    // Reports the rows of the latest INSERT, UPDATE or DELETE on this connection, so it must be
    // read before another statement changes rows.
    return sqlite3_changes(fSqlite);
  }

 private:
  void Build(const std::string& aName) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("table build");
    zbBench::SqlExec(fSqlite, ("CREATE TABLE " + aName + "(id INTEGER, name TEXT, qty INTEGER)").c_str());
  }
  void Fill(const std::string& aName, int32_t aRows) {
    zbBench::FillIdNameQty(fProxy, fSqlite, aName, 1, aRows, NameOf, QtyOf);
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

// The work functions below are plain function pointers that can carry no state, so they reach the
// tables through this one shared object.
TSqlDataChangeWorld& SqlDataChangeWorld() {
  static TSqlDataChangeWorld world;
  return world;
}

std::string ValuesText() {
  std::string text = "INSERT INTO many VALUES ";
  // Builds "(1, 'name1', 1), (2, 'name2', 2)" and so on; the comma goes before each row but the
  // first. Row 1000 reads (1000, 'name0', 3).
  for (int32_t id = 1; id <= kValues; ++id)
    text += (id > 1 ? ", (" : "(") + std::to_string(id) + ", '" + NameOf(id) + "', " + std::to_string(QtyOf(id)) + ")";
  return text;
}

// One kind of work done once by each side; the rows it changed are checked.
struct TWork {
  int32_t Rows;
  int32_t (*Sqlite)();
  int32_t (*Ours)();
  // Written by Sqlite and read by Ours; 0 means that the SQLite side has not run.
  double SqliteSeconds = 0;
};

TWork gValues{kValues, [] { return SqlDataChangeWorld().SqliteRun(ValuesText()); }, [] { return SqlDataChangeWorld().Run(ValuesText()); }};

TWork gInsertSelect{kSource, [] { return SqlDataChangeWorld().SqliteRun("INSERT INTO copy SELECT id, name, qty FROM src"); },
                    [] { return SqlDataChangeWorld().Run("INSERT INTO copy SELECT id, name, qty FROM src"); }};

TWork gSingles{kSingles,
               [] {
                 sqlite3* db = SqlDataChangeWorld().Sqlite();
                 sqlite3_stmt* insert = nullptr;
                 if (sqlite3_prepare_v2(db, "INSERT INTO singles VALUES(?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
                   Fail("sqlite prepare");
                 // Without an explicit transaction SQLite would commit each INSERT by itself, and
                 // the two sides would no longer do the same work.
                 zbBench::SqlExec(db, "BEGIN");
                 int32_t rows = 0;
                 for (int32_t id = 1; id <= kSingles; ++id) {
                   const std::string name = NameOf(id);
                   sqlite3_bind_int(insert, 1, id);
                   // SQLITE_TRANSIENT makes SQLite copy the text, since name lives only for this
                   // pass of the loop.
                   sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                   sqlite3_bind_int(insert, 3, QtyOf(id));
                   if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
                   rows += sqlite3_changes(db);
                   // The statement must be reset before the next pass can bind new values to it.
                   sqlite3_reset(insert);
                 }
                 zbBench::SqlExec(db, "COMMIT");
                 sqlite3_finalize(insert);
                 return rows;
               },
               [] {
                 // This runs as a statement of its own with its own context; what it shares with
                 // the INSERT and the COMMIT is the proxy.
                 SqlDataChangeWorld().Run("START TRANSACTION");
                 // Compiled once, outside the loop, so each pass only sets three parameters and
                 // executes.
                 TStatement insert(SqlDataChangeWorld().Proxy(), "INSERT INTO singles VALUES (?, ?, ?)");
                 int32_t rows = 0;
                 for (int32_t id = 1; id <= kSingles; ++id) {
                   insert.SetParameter(0, Variant(id), zbtInt32);
                   insert.SetParameter(1, Variant(NameOf(id)), zbtShortString);
                   insert.SetParameter(2, Variant(QtyOf(id)), zbtInt32);
                   rows += insert.Run();
                 }
                 SqlDataChangeWorld().Run("COMMIT");
                 return rows;
               }};

TWork gUpdate{kChanged, [] { return SqlDataChangeWorld().SqliteRun("UPDATE chg SET qty = qty + 1, name = 'changed'"); },
              [] { return SqlDataChangeWorld().Run("UPDATE chg SET qty = qty + 1, name = 'changed'"); }};

// Works on the rows the UPDATE left, whose qty is then 1 to 997, so all still match. The rows are
// gone afterwards: a second DELETE, or an UPDATE run later, would change 0 rows and fail the count
// check.
TWork gDelete{kChanged, [] { return SqlDataChangeWorld().SqliteRun("DELETE FROM chg WHERE qty >= 0"); },
              [] { return SqlDataChangeWorld().Run("DELETE FROM chg WHERE qty >= 0"); }};

void Sqlite(benchmark::State& aState, TWork* aWork) {
  int32_t rows = 0;
  aWork->SqliteSeconds = zbBench::MeanSeconds(aState, aWork->Rows, [&] { rows = aWork->Sqlite(); });
  // Checked after the timing, so the comparison costs the measurement nothing.
  if (rows != aWork->Rows) Fail("sqlite row count");
}

void Ours(benchmark::State& aState, TWork* aWork) {
  int32_t rows = 0;
  const double seconds = zbBench::MeanSeconds(aState, aWork->Rows, [&] { rows = aWork->Ours(); });
  if (rows != aWork->Rows) Fail("row count");
  // With a benchmark filter that leaves out the SQLite run there is no time to divide by, and the
  // counter is omitted.
  if (aWork->SqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / aWork->SqliteSeconds;
}

// Registers SQLite first so that its time is there when Ours divides by it; both get the same
// TWork by address. One iteration is required, because the UPDATE and DELETE work cannot be
// repeated on the same rows with the same result once they are deleted.
#define ZB_DATACHANGE_PAIR(aName, aWork)                                                                          \
  BENCHMARK_CAPTURE(Sqlite, aName, &aWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();        \
  BENCHMARK_CAPTURE(Ours, aName, &aWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The order of these lines is the order of the runs: Update100k has to come before Delete100k,
// which empties the table they share.
ZB_DATACHANGE_PAIR(Values10k, gValues)
ZB_DATACHANGE_PAIR(InsertSelect1M, gInsertSelect)
ZB_DATACHANGE_PAIR(SingleInserts100kInOneTransaction, gSingles)
ZB_DATACHANGE_PAIR(Update100k, gUpdate)
ZB_DATACHANGE_PAIR(Delete100k, gDelete)

}  // namespace

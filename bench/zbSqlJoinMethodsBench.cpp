// Joins from text over stored tables, against SQLite on the same rows and
// indices: the planning of a six-table join over small indexed tables (the
// statement is prepared and run, its one row read, many times over), a
// 1M x 100k equijoin on an unindexed key (the hash join), a join of two 1M
// tables indexed on their key (the merge join, the hash join switched off;
// an inner join at the top of FROM is read as a WHERE of its own SELECT, so
// the join stands as the left operand of an outer join to a ten-row table,
// where it stays a join of its own), and a star join of a 100k-row fact table with three indexed
// dimensions, and star joins of 4 to 17 unindexed ten-row tables on one
// column of the first (the planning and the order of many tables). Each
// query's plan log must name the method it is there to time. Each benchmark runs once; "vs_sqlite" is its time over the SQLite
// run of the same query (which runs first).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "foundation/zbllList.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kBig = 1000000;
constexpr int32_t kSmall = 100000;
constexpr int32_t kPlanRows = 20;
constexpr int32_t kPlanRuns = 500;
constexpr int32_t kDimension = 1000;
constexpr int32_t kFact = 100000;
constexpr int32_t kStarTables = 17;
constexpr int32_t kStarRuns = 20;

std::string SqlJoinMethodsNameOf(int32_t aId) { return "name" + std::to_string(aId % 1000); }
int32_t SqlJoinMethodsQtyOf(int32_t aId) { return aId % 997; }

class TSqlJoinMethodsWorld : public zbBench::TEngineWorld {
 public:
  TSqlJoinMethodsWorld() : TEngineWorld("zbSqlJoinMethodsBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/joins.db", false);
    for (int32_t i = 1; i <= 6; ++i) Table("p" + std::to_string(i), 1, kPlanRows, true);
    Table("h1", 1, kBig, false);
    Table("h2", 1, kSmall, false);
    Table("m1", 1, kBig, true);
    Table("m2", kBig / 2 + 1, kBig, true);
    Table("z", 1, 10, true);
    for (int32_t i = 1; i <= 3; ++i) Table("d" + std::to_string(i), 0, kDimension, true);
    for (int32_t i = 1; i <= kStarTables; ++i) Table("s" + std::to_string(i), 1, 10, false);
    Fact();
  }
  ~TSqlJoinMethodsWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  sqlite3* Sqlite() const { return fSqlite; }

  // Runs the statement with its plan log on, reads its result to the end
  // and fails unless the log has aPlanLine: the row count.
  int64_t Run(const std::string& aText, bool aNoHashJoin, const std::string& aPlanLine) {
    const std::u16string text = zbUtf8ToUtf16(aText);
    TzbSqlParseResult parsed = zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
    TzbSqlBlock* block = parsed.Parser->Compile();
    block->SetDatabase(fProxy);
    block->SetLogging(true);
    TzbSqlContext context(fProxy, 0, nullptr);
    if (aNoHashJoin) {
      if (context.LookUpLocalIndex("$SQL$NO_HASH_JOIN") < 0) context.DefineLocals(TzbFastStringListIC());
      context.SetValue("$SQL$NO_HASH_JOIN", Variant(true), nullptr);
    }
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    if (block->Statement(0)->Execute(&context, live, cursor, read, affected) != 0) Fail("execute");
    auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!result) Fail("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, result, "result", "", somReadOnly, false));
    int64_t rows = 0;
    for (bool more = reader->First(); more; more = reader->Next()) ++rows;
    bool planned = aPlanLine.empty();
    TzbSqlLogList* log = block->LogList();
    for (int32_t i = 0; !planned && log && i < log->Count(); ++i)
      planned = log->Strings(i).find(aPlanLine) != std::string::npos;
    if (!planned) Fail(("no \"" + aPlanLine + "\" in the plan of " + aText).c_str());
    return rows;
  }

 private:
  // Rows aFirst .. aFirst + aRows - 1 of (id, name, qty), with an index on
  // Id on both sides when asked.
  void Table(const std::string& aName, int32_t aFirst, int32_t aRows, bool aIndexed) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    if (aIndexed) Index(dict, aName + "_id", "Id");
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("table build");
    zbBench::SqlExec(fSqlite, ("CREATE TABLE " + aName + "(id INTEGER, name TEXT, qty INTEGER)").c_str());
    zbBench::FillIdNameQty(fProxy, fSqlite, aName, aFirst, aRows, SqlJoinMethodsNameOf, SqlJoinMethodsQtyOf);
    if (aIndexed) zbBench::SqlExec(fSqlite, ("CREATE INDEX " + aName + "_id ON " + aName + "(id)").c_str());
  }

  static void Index(TzbDataDictionary& aDict, const std::string& aName, const std::string& aField) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        aDict.EnsureIndicesDescriptor()
            ->AddIndex(aName, 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add(aField);
  }

  // The fact table f(id, a, b, c): a, b and c each name a dimension row.
  void Fact() {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    for (const char* name : {"Id", "A", "B", "C"}) fields->AddField(name, "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    if (fDb->Folder()->sfTableBuild(false, "f", "", false, &dict, tsPersistent) != 0) Fail("table build");
    auto value = [](int32_t aId, int32_t aColumn) {
      return aColumn == 0 ? aId : (aId * (2 * aColumn + 1) + aColumn) % kDimension;
    };
    {
      std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "f", "", somWriteShared, true));
      fProxy->StartTransaction({}, false, false, false, true);
      table->BeginBatchPostMode();
      for (int32_t id = 1; id <= kFact; ++id) {
        table->Insert();
        for (int32_t c = 0; c < 4; ++c) table->FieldNC(c)->SetValue(Variant(value(id, c)), false, false);
        table->Post();
      }
      table->EndBatchPostMode(false);
      fProxy->Commit();
    }
    zbBench::SqlExec(fSqlite, "CREATE TABLE f(id INTEGER, a INTEGER, b INTEGER, c INTEGER)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(fSqlite, "INSERT INTO f VALUES(?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
    zbBench::SqlExec(fSqlite, "BEGIN");
    for (int32_t id = 1; id <= kFact; ++id) {
      for (int32_t c = 0; c < 4; ++c) sqlite3_bind_int(insert, c + 1, value(id, c));
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    zbBench::SqlExec(fSqlite, "COMMIT");
    sqlite3_finalize(insert);
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlJoinMethodsWorld& SqlJoinMethodsWorld() {
  static TSqlJoinMethodsWorld world;
  return world;
}

struct TQuery {
  const char* Text;
  int32_t Runs;        // the query is run this many times in one timing
  int64_t Items;       // rows read from the tables, over all runs
  int64_t Rows;        // rows of one result
  bool NoHashJoin;     // the hash join switched off
  const char* Plan;    // a line the plan log must have
  double SqliteSeconds = 0;
};

TQuery gPlan6{"SELECT p1.id, p6.name FROM p1, p2, p3, p4, p5, p6 WHERE p1.id = p2.id AND p2.id = p3.id AND "
              "p3.id = p4.id AND p4.id = p5.id AND p5.id = p6.id AND p1.id = 7",
              kPlanRuns, kPlanRuns, 1, false, ""};
TQuery gHash{"SELECT h1.id, h1.qty, h2.name FROM h1 JOIN h2 ON h1.id = h2.id", 1, kBig + kSmall, kSmall, false,
             "Hash join. Driving (outer) table:"};
TQuery gMerge{"SELECT m1.id, m1.qty, m2.name, z.name FROM m1 JOIN m2 ON m1.id = m2.id LEFT OUTER JOIN z ON "
              "z.id = m1.qty",
              1, 2 * kBig, kBig / 2, true, "Prep-time:"};
TQuery gStar{"SELECT f.id, d1.name, d2.name, d3.qty FROM f, d1, d2, d3 WHERE f.a = d1.id AND f.b = d2.id AND "
             "f.c = d3.id",
             1, kFact, kFact, false, ""};

// SELECT over s1 .. sN WHERE s2.id = s1.id AND ... AND sN.id = s1.id.
const char* SqlJoinMethodsStarText(int32_t aTables) {
  static std::string texts[kStarTables + 1];
  std::string& text = texts[aTables];
  text = "SELECT s1.id, s" + std::to_string(aTables) + ".name FROM s1";
  for (int32_t i = 2; i <= aTables; ++i) text += ", s" + std::to_string(i);
  for (int32_t i = 2; i <= aTables; ++i) text += (i == 2 ? " WHERE s" : " AND s") + std::to_string(i) + ".id = s1.id";
  return text.c_str();
}

TQuery gStar4{SqlJoinMethodsStarText(4), kStarRuns, kStarRuns * 4 * 10, 10, false, ""};
TQuery gStar8{SqlJoinMethodsStarText(8), kStarRuns, kStarRuns * 8 * 10, 10, false, ""};
TQuery gStar12{SqlJoinMethodsStarText(12), kStarRuns, kStarRuns * 12 * 10, 10, false, ""};
TQuery gStar17{SqlJoinMethodsStarText(17), kStarRuns, kStarRuns * 17 * 10, 10, false, ""};

int64_t SqliteRows(const char* aText) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(SqlJoinMethodsWorld().Sqlite(), aText, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
  sqlite3_finalize(statement);
  return rows;
}

void SqlJoinMethodsSqlite(benchmark::State& aState, TQuery* aQuery) {
  SqlJoinMethodsWorld();  // the tables are filled outside the timing
  int64_t rows = 0;
  aQuery->SqliteSeconds = zbBench::MeanSeconds(aState, aQuery->Items, [&] {
    for (int32_t i = 0; i < aQuery->Runs; ++i) rows = SqliteRows(aQuery->Text);
  });
  if (rows != aQuery->Rows) Fail("sqlite row count");
}

void SqlJoinMethodsOurs(benchmark::State& aState, TQuery* aQuery) {
  int64_t rows = 0;
  const double seconds = zbBench::MeanSeconds(aState, aQuery->Items, [&] {
    for (int32_t i = 0; i < aQuery->Runs; ++i) rows = SqlJoinMethodsWorld().Run(aQuery->Text, aQuery->NoHashJoin, aQuery->Plan);
  });
  if (rows != aQuery->Rows) Fail("row count");
  if (aQuery->SqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / aQuery->SqliteSeconds;
}

#define ZB_JOIN_PAIR(aName, aQuery)                                                                        \
  BENCHMARK_CAPTURE(SqlJoinMethodsSqlite, aName, &aQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(SqlJoinMethodsOurs, aName, &aQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

ZB_JOIN_PAIR(Plan6Tables, gPlan6)
ZB_JOIN_PAIR(HashJoin1Mx100k, gHash)
ZB_JOIN_PAIR(MergeJoin1Mx1M, gMerge)
ZB_JOIN_PAIR(StarJoin100kx3, gStar)
ZB_JOIN_PAIR(StarJoin4Tables10Rows, gStar4)
ZB_JOIN_PAIR(StarJoin8Tables10Rows, gStar8)
ZB_JOIN_PAIR(StarJoin12Tables10Rows, gStar12)
ZB_JOIN_PAIR(StarJoin17Tables10Rows, gStar17)

}  // namespace

// needs sqlite3, lmdb
//
// One million random 32-bit keys through the B*-tree index engine (a unique
// index of one Int32 field, 5-byte keys, in a "ZB!2" table file on disk),
// against std::map, an SQLite WITHOUT ROWID table keyed by the integer and
// an LMDB database of 4-byte keys:
//   Insert  - every key once, random order, one transaction, commit included;
//             and into an index that allows duplicates, 1, 10 and 1000
//             entries per key value;
//   Find    - every key once by point search, random order, on 1 and 8
//             threads (each thread searches its share of the keys), as
//             many rounds as fill two seconds, so that a short round on
//             eight threads is not mostly thread start-up;
//   Scan    - every key in order by NextKey, then back by PrevKey (the
//             B*-tree only: the leaf-chain steps of range walks);
//   Delete  - every key once, random order, one transaction.
// The same for keys of 16 random bytes, as a GUID primary key of a user table
// has them (a unique index of one Guid field: the null flag and 16 bytes),
// against LMDB on the same 16 bytes: Insert and Find on 1 and 8 threads.
// The 16-byte Insert and Find again with the B*-tree and LMDB in turns of a
// few thousand keys, each store timed on its own, for a ratio that a loaded
// machine disturbs less.
// Bulk: ten million random keys into an empty index through the bulk builder,
// against std::sort of the keys and SQLite CREATE INDEX over a table of them.
// Tables for Find are built once outside the timed loops; every run checks
// what it found or counted.

#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "platform/zbVariant.h"
#include "bench/zbBenchSupport.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbseIndexEngineStaticKeyBstarTree.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

constexpr uint32_t kIndexEngineStaticKeyBstarTreeKeys = 1000000;
constexpr uint32_t kBulkKeys = 10000000;

using zbBench::Fail;
using zbBench::TTrans;

std::string BstarTreeTempDir() { return zbBench::TempDir("zbseBstarBench"); }

using TGuid = std::array<uint8_t, 16>;

const std::vector<TGuid>& Guids() {
  static const std::vector<TGuid> sGuids = [] {
    std::vector<TGuid> guids(kIndexEngineStaticKeyBstarTreeKeys);
    std::mt19937_64 gen(42);
    for (TGuid& g : guids)
      for (size_t i = 0; i < g.size(); i += 8) {
        const uint64_t x = gen();
        std::memcpy(&g[i], &x, 8);
      }
    return guids;
  }();
  return sGuids;
}

const std::vector<int32_t>& Keys(uint32_t aCount) {
  static std::map<uint32_t, std::vector<int32_t>> sKeys;
  std::vector<int32_t>& keys = sKeys[aCount];
  if (keys.empty()) {
    keys.resize(aCount);
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  }
  return keys;
}

// --- the B*-tree -------------------------------------------------------------

class TTreeTable : public zbBench::TEngineFile {
 public:
  explicit TTreeTable(TzbIndexDups aDups = idNone, TzbFieldType aType = zbtInt32)
      : TEngineFile("zbseBstarBench", 2048, false) {
    fField = fDict.FieldsDescriptor()->AddField("K", "", aType, 0, 0, true);
    zbBench::AddFieldIndex(fDict, "ByK", "K", aDups);
    TTrans trans(fBufMgr.get());
    AddHeader(trans);
    fRecords = TzbBaseRecordEngine::CreateEngine(fDict, {fAccess.get()}, &trans);
    fIndices = TzbBaseIndicesEngine::CreateEngine(fDict.IndicesDescriptor(), {fAccess.get()}, fRecords.get(), &trans,
                                                  false);
    Commit(trans);
    fRecord.resize(static_cast<size_t>(fDict.FieldsDescriptor()->RecordLength()));
  }
  ~TTreeTable() override {
    fIndices.reset();
    fRecords.reset();
  }

  TzbBaseIndexEngine& Tree() const { return *fIndices->Index(1); }
  // The 5-byte key of aValue: the field as the key engine lays it out.
  std::vector<uint8_t> KeyOf(int32_t aValue) {
    fDict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(fRecord.data(), "K", Variant(aValue));
    std::vector<uint8_t> key(Tree().KeyEngine()->KeyLength());
    Tree().KeyEngine()->BuildKey(fRecord.data(), key.data(), 0, true);
    return key;
  }
  // The key of a Guid field holding aValue.
  std::vector<uint8_t> KeyOf(const TGuid& aValue) {
    std::memcpy(fRecord.data() + fField->Offset(), aValue.data(), aValue.size());
    fDict.FieldsDescriptor()->SetRecordFieldNull(0, fRecord.data(), false);
    std::vector<uint8_t> key(Tree().KeyEngine()->KeyLength());
    Tree().KeyEngine()->BuildKey(fRecord.data(), key.data(), 0, true);
    return key;
  }
  std::vector<uint8_t> RecordOf(int32_t aValue) {
    fDict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(fRecord.data(), "K", Variant(aValue));
    return fRecord;
  }
  uint32_t KeyCount() {
    uint32_t n = 0;
    Tree().GetKeyCount(nullptr, n);
    return n;
  }

 private:
  TzbDataDictionary fDict;
  TzbFieldDescriptor* fField = nullptr;
  std::unique_ptr<TzbBaseRecordEngine> fRecords;
  std::unique_ptr<TzbBaseIndicesEngine> fIndices;
  std::vector<uint8_t> fRecord;
};

std::vector<std::vector<uint8_t>> TreeKeys(TTreeTable& aTable) {
  std::vector<std::vector<uint8_t>> keys;
  keys.reserve(kIndexEngineStaticKeyBstarTreeKeys);
  for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) keys.push_back(aTable.KeyOf(k));
  return keys;
}

std::vector<std::vector<uint8_t>> GuidKeys(TTreeTable& aTable) {
  std::vector<std::vector<uint8_t>> keys;
  keys.reserve(kIndexEngineStaticKeyBstarTreeKeys);
  for (const TGuid& g : Guids()) keys.push_back(aTable.KeyOf(g));
  return keys;
}

void Insert(TTreeTable& aTable, const std::vector<std::vector<uint8_t>>& aKeys) {
  TTrans trans(aTable.BufMgr());
  for (size_t i = 0; i < aKeys.size(); ++i)
    if (!aTable.Tree().InsertKey(&trans, aKeys[i].data(), static_cast<int64_t>(i + 1), nullptr)) Fail("insert");
  aTable.Commit(trans);
}

// A fresh table per iteration whose index allows aDups, filled with the
// keys aKeysOf makes for it in one transaction; only the fill is timed.
template <class K>
void RunTreeInsert(benchmark::State& aState, TzbIndexDups aDups, K&& aKeysOf, TzbFieldType aType = zbtInt32) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TTreeTable>(aDups, aType);
    const std::vector<std::vector<uint8_t>> keys = aKeysOf(*table);
    aState.ResumeTiming();
    Insert(*table, keys);
    aState.PauseTiming();
    if (table->KeyCount() != kIndexEngineStaticKeyBstarTreeKeys) Fail("tree key count");
    table.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Tree_Insert(benchmark::State& aState) { RunTreeInsert(aState, idNone, TreeKeys); }
void BM_Tree16_Insert(benchmark::State& aState) { RunTreeInsert(aState, idNone, GuidKeys, zbtGuid); }

// An index that allows duplicates filled as a table fills it: references
// ascend in insertion order, and each key value comes range(0) times, in
// random order (1: every key distinct).
void BM_Tree_InsertDups(benchmark::State& aState) {
  const uint32_t distinct = kIndexEngineStaticKeyBstarTreeKeys / static_cast<uint32_t>(aState.range(0));
  RunTreeInsert(aState, idAll, [&](TTreeTable& aTable) {
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(kIndexEngineStaticKeyBstarTreeKeys);
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) keys.push_back(aTable.KeyOf(static_cast<int32_t>(static_cast<uint32_t>(k) % distinct)));
    return keys;
  });
}

struct TTreeFindFixture {
  TTreeTable Table;
  std::vector<std::vector<uint8_t>> Keys;
  // The keys side by side, so that a search loop reads them one after the
  // other, as the other stores' loops do.
  std::vector<uint8_t> Flat;
  size_t KeyLength = 0;
  TTreeFindFixture() : Keys(TreeKeys(Table)) { Fill(); }
  explicit TTreeFindFixture(TzbFieldType aType) : Table(idNone, aType), Keys(GuidKeys(Table)) { Fill(); }

 private:
  void Fill() {
    Insert(Table, Keys);
    KeyLength = Keys.front().size();
    Flat.resize(Keys.size() * KeyLength);
    for (size_t i = 0; i < Keys.size(); ++i) std::memcpy(&Flat[i * KeyLength], Keys[i].data(), KeyLength);
  }
};

TTreeFindFixture& TreeFind() {
  static TTreeFindFixture* sFixture = new TTreeFindFixture();
  return *sFixture;
}

TTreeFindFixture& TreeFind16() {
  static TTreeFindFixture* sFixture = new TTreeFindFixture(zbtGuid);
  return *sFixture;
}

void RunTreeFind(benchmark::State& aState, TTreeFindFixture& f) {
  auto path = f.Table.Tree().CreateIndexPath();
  const size_t share = f.Keys.size() / static_cast<size_t>(aState.threads());
  const size_t from = share * static_cast<size_t>(aState.thread_index());
  for (auto _ : aState) {
    int64_t sum = 0;
    for (size_t i = from; i < from + share; ++i) {
      if (!f.Table.Tree().FindKey(nullptr, &f.Flat[i * f.KeyLength], 0, 0, 0, path.get(), skaEqualFirst, nullptr))
        Fail("find");
      sum += path->RefNr;
    }
    const int64_t expected = static_cast<int64_t>((from + 1 + from + share) * share / 2);
    if (sum != expected) Fail("find references");
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(share));
}

void BM_Tree_Find(benchmark::State& aState) { RunTreeFind(aState, TreeFind()); }
void BM_Tree16_Find(benchmark::State& aState) { RunTreeFind(aState, TreeFind16()); }

// Every entry of the Find table in key order, then again backwards: the
// steps along the leaf chain.
void BM_Tree_Scan(benchmark::State& aState) {
  TTreeFindFixture& f = TreeFind();
  auto path = f.Table.Tree().CreateIndexPath();
  for (auto _ : aState) {
    uint32_t n = 0;
    path->SetToBof();
    while (f.Table.Tree().NextKey(nullptr, path.get(), nullptr)) ++n;
    path->SetToEof();
    while (f.Table.Tree().PrevKey(nullptr, path.get(), nullptr)) ++n;
    if (n != 2 * kIndexEngineStaticKeyBstarTreeKeys) Fail("scan count");
  }
  aState.SetItemsProcessed(aState.iterations() * 2 * int64_t{kIndexEngineStaticKeyBstarTreeKeys});
}

void BM_Tree_Delete(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TTreeTable>();
    const auto keys = TreeKeys(*table);
    Insert(*table, keys);
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // The keys side by side in the order of deletion, so that the timed loop
    // reads them one after the other, as the other stores' loops do, and
    // does not wait for memory on keys scattered over the heap.
    const size_t len = keys.front().size();
    std::vector<uint8_t> flat(order.size() * len);
    for (size_t j = 0; j < order.size(); ++j) std::memcpy(&flat[j * len], keys[order[j]].data(), len);
    aState.ResumeTiming();
    TTrans trans(table->BufMgr());
    for (size_t j = 0; j < order.size(); ++j)
      if (!table->Tree().DeleteKey(&trans, &flat[j * len], static_cast<int64_t>(order[j] + 1), nullptr))
        Fail("delete");
    table->Commit(trans);
    aState.PauseTiming();
    if (table->KeyCount() != 0) Fail("tree emptied");
    table.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Tree_BulkBuild(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TTreeTable>();
    std::vector<std::vector<uint8_t>> records;
    records.reserve(kBulkKeys);
    for (int32_t k : Keys(kBulkKeys)) records.push_back(table->RecordOf(k));
    aState.ResumeTiming();
    TTrans trans(table->BufMgr());
    auto builder = table->Tree().CreateBulkBuilder(&trans);
    for (size_t i = 0; i < records.size(); ++i) {
      const int64_t ref = static_cast<int64_t>(i + 1);
      if (builder->InsertKey(&ref, records[i].data(), &trans) != 0) Fail("bulk key");
    }
    if (builder->Finalize(&trans) != 0) Fail("bulk finalize");
    table->Commit(trans);
    aState.PauseTiming();
    if (table->KeyCount() != kBulkKeys) Fail("bulk key count");
    builder.reset();
    records.clear();
    table.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kBulkKeys);
}

// --- std::map and std::sort ---------------------------------------------------

void BM_Map_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    std::map<int32_t, int64_t> m;
    int64_t ref = 0;
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) m.emplace(k, ++ref);
    if (m.size() != kIndexEngineStaticKeyBstarTreeKeys) Fail("map size");
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

const std::map<int32_t, int64_t>& FindMap() {
  static const auto* sMap = [] {
    auto* m = new std::map<int32_t, int64_t>();
    int64_t ref = 0;
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) m->emplace(k, ++ref);
    return m;
  }();
  return *sMap;
}

void BM_Map_Find(benchmark::State& aState) {
  const auto& m = FindMap();
  const auto& keys = Keys(kIndexEngineStaticKeyBstarTreeKeys);
  const size_t share = keys.size() / static_cast<size_t>(aState.threads());
  const size_t from = share * static_cast<size_t>(aState.thread_index());
  for (auto _ : aState) {
    int64_t sum = 0;
    for (size_t i = from; i < from + share; ++i) sum += m.find(keys[i])->second;
    if (sum != static_cast<int64_t>((from + 1 + from + share) * share / 2)) Fail("map references");
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(share));
}

void BM_Map_Delete(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    std::map<int32_t, int64_t> m = FindMap();
    aState.ResumeTiming();
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) m.erase(k);
    if (!m.empty()) Fail("map emptied");
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Sort_BulkKeys(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    std::vector<int32_t> keys = Keys(kBulkKeys);
    aState.ResumeTiming();
    std::sort(keys.begin(), keys.end());
    if (keys.front() != 1) Fail("sorted");
  }
  aState.SetItemsProcessed(aState.iterations() * kBulkKeys);
}

// --- SQLite ----------------------------------------------------------------------

class TSqlite {
 public:
  TSqlite() : fDir(BstarTreeTempDir()) {
    if (sqlite3_open_v2((fDir + "/t.db").c_str(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      Fail("sqlite open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-1000000;");
  }
  ~TSqlite() {
    sqlite3_close(fDb);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  void Exec(const char* aSql) {
    if (sqlite3_exec(fDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(aSql);
  }
  sqlite3_stmt* Prepare(const char* aSql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(fDb, aSql, -1, &s, nullptr) != SQLITE_OK) Fail(aSql);
    return s;
  }
  void InsertAll(const std::vector<int32_t>& aKeys, const char* aSql) {
    Exec("BEGIN");
    sqlite3_stmt* s = Prepare(aSql);
    int64_t ref = 0;
    for (int32_t k : aKeys) {
      sqlite3_bind_int(s, 1, k);
      sqlite3_bind_int64(s, 2, ++ref);
      if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  sqlite3* fDb = nullptr;

 private:
  std::string fDir;
};

void BM_Sqlite_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TSqlite>();
    db->Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    aState.ResumeTiming();
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys), "INSERT INTO t VALUES(?, ?)");
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Sqlite_Find(benchmark::State& aState) {
  static TSqlite* sDb = [] {
    auto* db = new TSqlite();
    db->Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys), "INSERT INTO t VALUES(?, ?)");
    return db;
  }();
  sqlite3_stmt* s = sDb->Prepare("SELECT r FROM t WHERE k = ?");
  const auto& keys = Keys(kIndexEngineStaticKeyBstarTreeKeys);
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t k : keys) {
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) != SQLITE_ROW) Fail("sqlite find");
      sum += sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    }
    if (sum != int64_t{kIndexEngineStaticKeyBstarTreeKeys} * (kIndexEngineStaticKeyBstarTreeKeys + 1) / 2) Fail("sqlite references");
  }
  sqlite3_finalize(s);
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Sqlite_Delete(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TSqlite>();
    db->Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys), "INSERT INTO t VALUES(?, ?)");
    aState.ResumeTiming();
    db->Exec("BEGIN");
    sqlite3_stmt* s = db->Prepare("DELETE FROM t WHERE k = ?");
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) {
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite delete");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    db->Exec("COMMIT");
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Sqlite_CreateIndex(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TSqlite>();
    db->Exec("CREATE TABLE t(k INTEGER, r INTEGER)");
    db->InsertAll(Keys(kBulkKeys), "INSERT INTO t VALUES(?, ?)");
    aState.ResumeTiming();
    db->Exec("CREATE UNIQUE INDEX tk ON t(k)");
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kBulkKeys);
}

// --- LMDB ------------------------------------------------------------------------

class TLmdb {
 public:
  // aIntegerKeys: 4-byte integer keys; otherwise byte strings in memcmp order.
  explicit TLmdb(bool aIntegerKeys = true) : fDir(BstarTreeTempDir()) {
    if (mdb_env_create(&fEnv) != 0) Fail("mdb env");
    mdb_env_set_mapsize(fEnv, size_t{1} << 32);
    mdb_env_set_maxreaders(fEnv, 64);
    if (mdb_env_open(fEnv, fDir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS, 0644) != 0) Fail("mdb open");
    MDB_txn* txn = nullptr;
    mdb_txn_begin(fEnv, nullptr, 0, &txn);
    if (mdb_dbi_open(txn, nullptr, aIntegerKeys ? MDB_INTEGERKEY : 0, &fDbi) != 0) Fail("mdb dbi");
    mdb_txn_commit(txn);
  }
  ~TLmdb() {
    mdb_env_close(fEnv);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  template <class K>
  void InsertAll(const std::vector<K>& aKeys) {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(fEnv, nullptr, 0, &txn);
    int64_t ref = 0;
    for (const K& k : aKeys) {
      ++ref;
      MDB_val key{sizeof k, const_cast<K*>(&k)};
      MDB_val val{sizeof ref, &ref};
      if (mdb_put(txn, fDbi, &key, &val, MDB_NOOVERWRITE) != 0) Fail("mdb put");
    }
    if (mdb_txn_commit(txn) != 0) Fail("mdb commit");
  }
  MDB_env* fEnv = nullptr;
  MDB_dbi fDbi = 0;

 private:
  std::string fDir;
};

void BM_Lmdb_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TLmdb>();
    aState.ResumeTiming();
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys));
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

void BM_Lmdb16_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TLmdb>(false);
    aState.ResumeTiming();
    db->InsertAll(Guids());
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

template <class K>
void RunLmdbFind(benchmark::State& aState, TLmdb* aDb, const std::vector<K>& aKeys) {
  const size_t share = aKeys.size() / static_cast<size_t>(aState.threads());
  const size_t from = share * static_cast<size_t>(aState.thread_index());
  for (auto _ : aState) {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(aDb->fEnv, nullptr, MDB_RDONLY, &txn) != 0) Fail("mdb read txn");
    int64_t sum = 0;
    for (size_t i = from; i < from + share; ++i) {
      K k = aKeys[i];
      MDB_val key{sizeof k, &k};
      MDB_val val;
      if (mdb_get(txn, aDb->fDbi, &key, &val) != 0) Fail("mdb get");
      int64_t ref;
      std::memcpy(&ref, val.mv_data, 8);
      sum += ref;
    }
    mdb_txn_abort(txn);
    if (sum != static_cast<int64_t>((from + 1 + from + share) * share / 2)) Fail("mdb references");
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(share));
}

void BM_Lmdb_Find(benchmark::State& aState) {
  static TLmdb* sDb = [] {
    auto* db = new TLmdb();
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys));
    return db;
  }();
  RunLmdbFind(aState, sDb, Keys(kIndexEngineStaticKeyBstarTreeKeys));
}

TLmdb* Lmdb16Find() {
  static TLmdb* sDb = [] {
    auto* db = new TLmdb(false);
    db->InsertAll(Guids());
    return db;
  }();
  return sDb;
}

void BM_Lmdb16_Find(benchmark::State& aState) { RunLmdbFind(aState, Lmdb16Find(), Guids()); }

// --- the B*-tree and LMDB in turns -------------------------------------------------

// Turns of this many keys, first through the B*-tree, then through LMDB,
// each timed on its own: load that comes and goes meets both stores alike.
constexpr size_t kTurnKeys = 16384;

void SetTurnCounters(benchmark::State& aState, double aKeys, double aTreeSeconds, double aLmdbSeconds) {
  aState.counters["tree_per_s"] = aKeys / aTreeSeconds;
  aState.counters["lmdb_per_s"] = aKeys / aLmdbSeconds;
  aState.counters["tree_to_lmdb"] = benchmark::Counter(aLmdbSeconds / aTreeSeconds, benchmark::Counter::kAvgThreads);
}

// Every thread searches its share of the 16-byte keys in both stores, turn
// by turn; the counters give each store's rate over all threads and the
// ratio of the B*-tree's rate to LMDB's.
void BM_Turns16_Find(benchmark::State& aState) {
  TTreeFindFixture& f = TreeFind16();
  TLmdb* db = Lmdb16Find();
  const std::vector<TGuid>& guids = Guids();
  auto path = f.Table.Tree().CreateIndexPath();
  const size_t share = f.Keys.size() / static_cast<size_t>(aState.threads());
  const size_t from = share * static_cast<size_t>(aState.thread_index());
  double tree = 0, lmdb = 0, keys = 0;
  for (auto _ : aState) {
    int64_t treeSum = 0, lmdbSum = 0;
    for (size_t at = from; at < from + share; at += kTurnKeys) {
      const size_t to = std::min(at + kTurnKeys, from + share);
      auto start = std::chrono::steady_clock::now();
      for (size_t i = at; i < to; ++i) {
        if (!f.Table.Tree().FindKey(nullptr, &f.Flat[i * f.KeyLength], 0, 0, 0, path.get(), skaEqualFirst, nullptr))
          Fail("find");
        treeSum += path->RefNr;
      }
      tree += zbBench::Since(start);
      start = std::chrono::steady_clock::now();
      MDB_txn* txn = nullptr;
      if (mdb_txn_begin(db->fEnv, nullptr, MDB_RDONLY, &txn) != 0) Fail("mdb read txn");
      for (size_t i = at; i < to; ++i) {
        TGuid k = guids[i];
        MDB_val key{sizeof k, &k};
        MDB_val val;
        if (mdb_get(txn, db->fDbi, &key, &val) != 0) Fail("mdb get");
        int64_t ref;
        std::memcpy(&ref, val.mv_data, 8);
        lmdbSum += ref;
      }
      mdb_txn_abort(txn);
      lmdb += zbBench::Since(start);
    }
    const int64_t expected = static_cast<int64_t>((from + 1 + from + share) * share / 2);
    if (treeSum != expected || lmdbSum != expected) Fail("turn references");
    keys += static_cast<double>(share);
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(share) * 2);
  SetTurnCounters(aState, keys, tree, lmdb);
}

// Every 16-byte key once, random order, into a fresh B*-tree and a fresh
// LMDB database, each in one transaction, turn by turn; each commit counts
// to its store.
void BM_Turns16_Insert(benchmark::State& aState) {
  double tree = 0, lmdb = 0, keys = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TTreeTable>(idNone, zbtGuid);
    auto db = std::make_unique<TLmdb>(false);
    const std::vector<std::vector<uint8_t>> treeKeys = GuidKeys(*table);
    const std::vector<TGuid>& guids = Guids();
    aState.ResumeTiming();
    TTrans trans(table->BufMgr());
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(db->fEnv, nullptr, 0, &txn) != 0) Fail("mdb txn");
    for (size_t at = 0; at < guids.size(); at += kTurnKeys) {
      const size_t to = std::min(at + kTurnKeys, guids.size());
      auto start = std::chrono::steady_clock::now();
      for (size_t i = at; i < to; ++i)
        if (!table->Tree().InsertKey(&trans, treeKeys[i].data(), static_cast<int64_t>(i + 1), nullptr)) Fail("insert");
      tree += zbBench::Since(start);
      start = std::chrono::steady_clock::now();
      for (size_t i = at; i < to; ++i) {
        auto ref = static_cast<int64_t>(i + 1);
        MDB_val key{sizeof(TGuid), const_cast<uint8_t*>(guids[i].data())};
        MDB_val val{sizeof ref, &ref};
        if (mdb_put(txn, db->fDbi, &key, &val, MDB_NOOVERWRITE) != 0) Fail("mdb put");
      }
      lmdb += zbBench::Since(start);
    }
    auto start = std::chrono::steady_clock::now();
    table->Commit(trans);
    tree += zbBench::Since(start);
    start = std::chrono::steady_clock::now();
    if (mdb_txn_commit(txn) != 0) Fail("mdb commit");
    lmdb += zbBench::Since(start);
    keys += static_cast<double>(guids.size());
    aState.PauseTiming();
    if (table->KeyCount() != kIndexEngineStaticKeyBstarTreeKeys) Fail("tree key count");
    table.reset();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys * 2);
  SetTurnCounters(aState, keys, tree, lmdb);
}

void BM_Lmdb_Delete(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto db = std::make_unique<TLmdb>();
    db->InsertAll(Keys(kIndexEngineStaticKeyBstarTreeKeys));
    aState.ResumeTiming();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(db->fEnv, nullptr, 0, &txn);
    for (int32_t k : Keys(kIndexEngineStaticKeyBstarTreeKeys)) {
      MDB_val key{sizeof k, &k};
      if (mdb_del(txn, db->fDbi, &key, nullptr) != 0) Fail("mdb del");
    }
    if (mdb_txn_commit(txn) != 0) Fail("mdb commit");
    aState.PauseTiming();
    db.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kIndexEngineStaticKeyBstarTreeKeys);
}

}  // namespace

BENCHMARK(BM_Tree_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tree_InsertDups)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_Map_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lmdb_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tree_Find)->Unit(benchmark::kMillisecond)->MinTime(2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Map_Find)->Unit(benchmark::kMillisecond)->MinTime(2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Sqlite_Find)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Lmdb_Find)->Unit(benchmark::kMillisecond)->MinTime(2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Tree16_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lmdb16_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tree16_Find)->Unit(benchmark::kMillisecond)->MinTime(2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Lmdb16_Find)->Unit(benchmark::kMillisecond)->MinTime(2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Turns16_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Turns16_Find)->Unit(benchmark::kMillisecond)->MinTime(4)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Tree_Scan)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Tree_Delete)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Map_Delete)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Delete)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lmdb_Delete)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tree_BulkBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sort_BulkKeys)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_CreateIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

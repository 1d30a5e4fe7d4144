// needs sqlite3
//
// Full-text indexing of 100,000 short documents (eight words each from a
// vocabulary of 5,000), then changing a tenth of them (four of their words
// replaced), in one transaction each:
//   kServer - the full-text cursor engine over a "ZB!2" table file: one
//             full-text index over the text field, split at blanks, with a
//             main-index token index (token and location, a B*-tree of the
//             table's main indices) and a bit-array token index per location
//             (B*-tree entries to bit-array BLOBs);
//   SQLite  - an FTS5 table of the same texts, INSERT and UPDATE by rowid.
// One run each; the counters give documents per second. Both runs check the
// number of documents that hold one word afterwards.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "platform/zbVariant.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

// Documents builds the texts once, and both benchmarks index exactly these. Each run inserts all
// documents in one transaction, changes every tenth in a second one, and then compares its count
// for Word(7) with a plain search of the texts. Document i, counted from 0, is stored under the
// number i + 1 on both sides, and Changed[c] is the new text of document 10 * c. TFulltextTable
// owns the dictionary and the chain of engines, and Change is its one way in for new and changed
// records.
constexpr int kDocuments = 100000;
constexpr int kFulltextChanged = kDocuments / 10;
constexpr int kWords = 8;
constexpr int kVocabulary = 5000;

using zbBench::Fail;
using zbBench::TTrans;

// Writes the number in base 26 with the lowest digit first, so different numbers give different
// words. 7 gives "h", 26 gives "ab" and 4999, the highest in use, gives "hkh". The loop tests at
// its end so that 0 still gives "a".
std::string Word(uint32_t aNumber) {
  std::string w;
  do {
    w += static_cast<char>('a' + aNumber % 26);
    aNumber /= 26;
  } while (aNumber);
  return w;
}

// The documents and, for the changed tenth, their new texts.
struct TDocuments {
  std::vector<std::string> Texts, Changed;
  TDocuments() {
    // The fixed seed gives the same texts in every run, so results can be compared between runs.
    std::mt19937 random(120);
    auto text = [&](int aWords) {
      std::string t;
      // The blank after every word, the last included, is what Holding needs to recognise a word
      // at the end of a text.
      for (int i = 0; i < aWords; ++i) t += Word(random() % kVocabulary) + " ";
      return t;
    };
    for (int i = 0; i < kDocuments; ++i) Texts.push_back(text(kWords));
    for (int i = 0; i < kFulltextChanged; ++i) {
      const std::string& old = Texts[static_cast<size_t>(i) * 10];
      // The old text is cut by characters, not by words, so the kept half can begin inside a word.
      // From "hkh ab cd ", 10 characters long, "b cd " remains, and "b" then counts as a word.
      // Holding searches the finished text and so takes this into account.
      Changed.push_back(text(kWords / 2) + old.substr(old.size() / 2));
    }
  }
  // How many documents hold aWord after the changes.
  int Holding(const std::string& aWord) const {
    int n = 0;
    for (int i = 0; i < kDocuments; ++i) {
      const std::string& t = i % 10 == 0 ? Changed[static_cast<size_t>(i / 10)] : Texts[static_cast<size_t>(i)];
      // The blanks on both sides make it a whole-word match, so "h" is not found in "hkh". A
      // document counts once, however often it holds the word. With 8 words from 5000, roughly 160
      // of 100000 documents hold a given word before the changes.
      if ((" " + t).find(" " + aWord + " ") != std::string::npos) ++n;
    }
    return n;
  }
};

const TDocuments& Documents() {
  // Built on the first call, which both benchmarks make ahead of their timed loop, and kept until
  // the process ends.
  static const TDocuments sDocuments;
  return sDocuments;
}

class TFulltextTable : public zbBench::TEngineFile {
 public:
  TFulltextTable() : TEngineFile("zbseFulltextBench", 256 * 1024 * 1024, false) {
    TzbFieldsDescriptor* fields = fDict.FieldsDescriptor();
    fields->AddField("Id", "", zbtAutoInc, 0, 0, false);
    fields->AddField("Body", "", zbtNullString, 200, 0, false);
    using TzbKeyClass = TzbMainIndicesDescriptor::TzbKeyClass;
    zbBench::AddFieldIndex(fDict, "ById", "Id", idNone);
    // "Tokens" is an index of the table itself, which the full-text index gets to use through
    // SetMainIndexNumber below. It and "ById" must exist before that, because both are looked up
    // by name.
    auto* tokensKey = static_cast<TzbMainIndexTokenKeyDescriptor*>(
        fDict.EnsureIndicesDescriptor()
            ->AddIndex("Tokens", 0, idAll, "", TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>())
            ->KeyDescriptor());
    tokensKey->SetIncludeLocation(true);
    auto* fulltext = static_cast<TzbFulltextDescriptor*>(fDict.CustomDescsDescriptor()->AddCustom(
        "Fulltext", TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>()));
    TzbFulltextIndexDescriptor* docs =
        fulltext->AddFulltextIndex("Docs", nullptr, fDict.IndicesDescriptor()->GetIndexFromName("ById"));
    // Fields are counted from 0, so 1 is "Body", the same position that Record fills with the
    // text.
    docs->AddFieldTokenExtractor(1);
    docs->AddTokenFilter("Blanks");
    auto* words = static_cast<TzbBitArrayTokenIndexDescriptor*>(docs->AddTokenIndex("Words"));
    words->SetPerLocationIndex(true);
    words->AddIndex(0);
    auto* main = static_cast<TzbMainIndexTokenIndexDescriptor*>(docs->AddTokenIndex(
        "Main", TzbTokenIndexHubDescriptor::TzbTokenIndexClass::For<TzbMainIndexTokenIndexDescriptor>()));
    main->SetMainIndexNumber(fDict.IndicesDescriptor()->GetIndexFromName("Tokens"));
    fDict.CheckValid(false);
    static_cast<TzbHeapBlobDescriptor*>(fulltext->BlobDescriptor())->AddHeapDescriptor()->AddBlockHeapDescriptor();

    TTrans trans(fBufMgr.get());
    AddHeader(trans);
    const TzbBlockAccessList files{fAccess.get()};
    // Each engine is handed a plain pointer to the one before: the table engine to fMain, the
    // cursor engine to fTable. The earlier ones must therefore outlive the later ones.
    fMain = TzbBaseIndicesEngine::CreateEngine(fDict.IndicesDescriptor(), files, nullptr, &trans, false);
    fTable = TzbBaseFulltextTableEngine::CreateFor(fDict, files, fMain.get(), &trans);
    fCursor = TzbBaseFulltextCursorEngine::CreateFor(fTable.get(), nullptr);
    Commit(trans);
  }
  ~TFulltextTable() override {
    // Released in the reverse of the order they were created in, so no engine is left pointing at
    // one that is gone.
    fCursor.reset();
    fTable.reset();
    fMain.reset();
  }

  std::vector<uint8_t> Record(int32_t aId, const std::string& aText) {
    TzbFieldsDescriptor* fields = fDict.FieldsDescriptor();
    std::vector<uint8_t> r(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(r.data());
    fields->fsdSetFieldByIndexAsVariant(r.data(), 0, Variant(aId));
    fields->fsdSetFieldByIndexAsVariant(r.data(), 1, Variant(aText));
    return r;
  }
  // A null aOld means a new record, and the old reference is then passed as 0. For a change, aRef
  // serves as both old and new reference, and aOld must hold the record as it was indexed before.
  // This is why the benchmark keeps all its first records.
  void Change(TzbBaseTransaction& aTrans, int64_t aRef, const std::vector<uint8_t>* aOld,
              const std::vector<uint8_t>& aNew) {
    if (fCursor->UpdateIndex(&aTrans, aOld ? aOld->data() : nullptr, aOld ? aRef : 0, aNew.data(), aRef) != 0)
      Fail("update");
  }
  // Entries of the main token index for aWord.
  int Holding(TzbBaseTransaction& aTrans, const std::string& aWord) {
    TzbBaseIndexEngine* index = fMain->Index(fDict.IndicesDescriptor()->GetIndexFromName("Tokens"));
    auto path = index->CreateIndexPath();
    // Walks the whole index from its beginning instead of seeking the word. The result is compared
    // with a number of documents, so it relies on one entry per word and document.
    path->SetToBof();
    int n = 0;
    const std::u16string word(aWord.begin(), aWord.end());
    while (index->NextKey(&aTrans, path.get(), nullptr)) {
      uint16_t length;
      // The key starts with a two-byte length in characters, followed by the token in UTF-16, so
      // "h" has length 1 and 2 bytes to compare. Testing the length first keeps longer tokens with
      // the same beginning out of the count.
      std::memcpy(&length, path->Key, 2);
      if (length == word.size() && std::memcmp(path->Key + 2, word.data(), 2 * length) == 0) ++n;
    }
    return n;
  }

 private:
  TzbDataDictionary fDict;
  std::unique_ptr<TzbBaseIndicesEngine> fMain;
  std::unique_ptr<TzbBaseFulltextTableEngine> fTable;
  std::unique_ptr<TzbBaseFulltextCursorEngine> fCursor;
};

void BM_kServer(benchmark::State& aState) {
  const TDocuments& docs = Documents();
  for (auto _ : aState) {
    TFulltextTable table;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(kDocuments);
    {
      TTrans trans(table.BufMgr());
      for (int i = 0; i < kDocuments; ++i) {
        // References start at 1, which keeps them apart from the 0 that Change passes when there
        // is no old record.
        records.push_back(table.Record(i + 1, docs.Texts[static_cast<size_t>(i)]));
        table.Change(trans, i + 1, nullptr, records.back());
      }
      table.Commit(trans);
    }
    TTrans trans(table.BufMgr());
    for (int i = 0; i < kFulltextChanged; ++i) {
      // For i = 3 this is document 30, stored under 31, with its old record in records[30].
      const int n = i * 10;
      const std::vector<uint8_t> changed = table.Record(n + 1, docs.Changed[static_cast<size_t>(i)]);
      table.Change(trans, n + 1, &records[static_cast<size_t>(n)], changed);
    }
    table.Commit(trans);
    if (table.Holding(trans, Word(7)) != docs.Holding(Word(7))) Fail("kServer count");
  }
  // The benchmark library multiplies the 110000 documents by the iterations and divides by the
  // elapsed time: 11 seconds would show as 10000 per second. Creating the table and the final
  // count fall within that time too.
  aState.counters["docs/s"] =
      benchmark::Counter(kDocuments + kFulltextChanged, benchmark::Counter::kIsRate | benchmark::Counter::kIsIterationInvariant);
}

void BM_SQLiteFTS5(benchmark::State& aState) {
  const TDocuments& docs = Documents();
  for (auto _ : aState) {
    const std::string dir = zbBench::TempDir("zbseFulltextBenchSqlite");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK) Fail("open");
    zbBench::SqlExec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
    zbBench::SqlExec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "UPDATE docs SET body = ? WHERE rowid = ?", -1, &update, nullptr);
    zbBench::SqlExec(db, "BEGIN");
    for (int i = 0; i < kDocuments; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      // SQLITE_STATIC lets SQLite use the text without copying it, which holds because the
      // documents outlive the statement.
      sqlite3_bind_text(insert, 2, docs.Texts[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      // A statement that has been stepped must be reset before it takes new bindings and runs
      // again.
      sqlite3_reset(insert);
    }
    zbBench::SqlExec(db, "COMMIT");
    zbBench::SqlExec(db, "BEGIN");
    for (int i = 0; i < kFulltextChanged; ++i) {
      sqlite3_bind_text(update, 1, docs.Changed[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(update, 2, i * 10 + 1);
      if (sqlite3_step(update) != SQLITE_DONE) Fail("update");
      sqlite3_reset(update);
    }
    zbBench::SqlExec(db, "COMMIT");
    // The statements are finalized before sqlite3_close, which refuses to close a connection that
    // still has some.
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_stmt* count = nullptr;
    // MATCH finds rows by whole tokens, so count(*) gives documents, the same measure as Holding.
    // The word consists of lower-case letters only and needs no quoting inside the query.
    const std::string query = "SELECT count(*) FROM docs WHERE docs MATCH '" + Word(7) + "'";
    sqlite3_prepare_v2(db, query.c_str(), -1, &count, nullptr);
    if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != docs.Holding(Word(7)))
      Fail("SQLite count");
    sqlite3_finalize(count);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  aState.counters["docs/s"] =
      benchmark::Counter(kDocuments + kFulltextChanged, benchmark::Counter::kIsRate | benchmark::Counter::kIsIterationInvariant);
}

// One iteration already builds and changes the whole index, so the count is fixed instead of left
// to the library.
BENCHMARK(BM_kServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteFTS5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

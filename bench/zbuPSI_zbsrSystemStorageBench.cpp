// A ".zbscript" page walking the 10,000 rows of a system table through the
// cursor wrapper (GetTable, First, Next, FieldByName of both fields), run by
// the page processor (load, convert, compile with the page imports, open the
// page's system database, run, write the result file), against the same walk
// made in C++ over a wrapper of the same table. Every run checks its result.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "host/zbsrSystemStorage.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

constexpr int kSystemStorageRows = 10000;
constexpr const char* kSystemStorageTable = "BENCHROWS";

// A system database folder whose table holds kSystemStorageRows rows (ID, Name "row<ID>"),
// and the page that walks it.
struct TzbBenchSystemTable {
  std::string Dir = zbBench::TempDir("zbsrSystemStorageBench");
  std::string Page = Dir + "/walk.zbscript";
  std::string Result = Dir + "/walk.out";

  TzbBenchSystemTable() {
    zbCloseSystemStorage();
    if (!zbSetSystemDatabaseFolder(Dir + "/system")) zbBench::Fail("system folder");
    std::unique_ptr<TzbSystemDatabase> db;
    if (!zbOpenSystemDatabase(db)) zbBench::Fail("system database");
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, true);
    dict.FieldsDescriptor()->AddField("Name", "", zbtWideString, 20, 0, false);
    db->EnsureTable(kSystemStorageTable, dict);
    TzbIntf<TzbsdCursorWrapper> t = db->GetTable(kSystemStorageTable);
    // One transaction for the rows: a commit each would time the disk.
    if (db->Database()->TransactionStart(false, false) != 0) zbBench::Fail("transaction");
    for (int i = 1; i <= kSystemStorageRows; ++i) {
      t->_Insert();
      t->_SetFieldByName("ID", Variant(i));
      t->_SetFieldByName("Name", Variant("row" + std::to_string(i)));
      t->_Post();
    }
    if (db->Database()->TransactionCommit() != 0) zbBench::Fail("commit");
    std::ofstream(Page) << "<%\nvar W: TzbsdCursorWrapper; Rows, Sum, Chars: Integer;\nbegin\n"
                           "  Rows := 0; Sum := 0; Chars := 0;\n"
                           "  W := SystemDB.GetTable('" << kSystemStorageTable << "');\n"
                           "  W.First;\n"
                           "  while not W.Eof do begin\n"
                           "    Sum := Sum + W.FieldByName['ID'];\n"
                           "    Chars := Chars + Length(W.FieldByName['Name']);\n"
                           "    Rows := Rows + 1;\n"
                           "    W.Next;\n"
                           "  end;\n"
                           "  Output.Write(IntToStr(Rows) + ' ' + IntToStr(Sum) + ' ' + IntToStr(Chars));\n"
                           "end.\n%>";
  }
  ~TzbBenchSystemTable() {
    zbCloseSystemStorage();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TzbBenchSystemTable(const TzbBenchSystemTable&) = delete;
  TzbBenchSystemTable& operator=(const TzbBenchSystemTable&) = delete;
};

// What both walks report: the rows, the sum of the IDs, the characters of
// the names.
std::string SystemStorageExpected() {
  int64_t chars = 0;
  for (int i = 1; i <= kSystemStorageRows; ++i) chars += 3 + static_cast<int64_t>(std::to_string(i).size());
  return std::to_string(kSystemStorageRows) + " " + std::to_string(int64_t{kSystemStorageRows} * (kSystemStorageRows + 1) / 2) + " " + std::to_string(chars);
}

std::string ReadResult(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void BM_PageWalk(benchmark::State& aState) {
  TzbBenchSystemTable table;
  const std::string expected = SystemStorageExpected();
  for (auto _ : aState) {
    TzbScriptProcessor processor(nullptr);
    processor.SetBaseDir(table.Dir);
    processor.ProcessFile(table.Page, "", table.Result, nullptr);
    const std::string out = ReadResult(table.Result);
    if (out != expected) zbBench::Fail(out.c_str());
  }
  aState.SetItemsProcessed(aState.iterations() * kSystemStorageRows);
}
BENCHMARK(BM_PageWalk)->Unit(benchmark::kMillisecond);

void BM_NativeWalk(benchmark::State& aState) {
  TzbBenchSystemTable table;
  const std::string expected = SystemStorageExpected();
  std::unique_ptr<TzbSystemDatabase> db;
  if (!zbOpenSystemDatabase(db)) zbBench::Fail("system database");
  for (auto _ : aState) {
    int64_t rows = 0, sum = 0, chars = 0;
    TzbIntf<TzbsdCursorWrapper> w = db->GetTable(kSystemStorageTable);
    w->_First();
    while (!w->_Eof()) {
      sum += w->_GetFieldByName("ID").AsInteger();
      chars += static_cast<int64_t>(w->_GetFieldByName("Name").AsString().size());
      ++rows;
      w->_Next();
    }
    const std::string out = std::to_string(rows) + " " + std::to_string(sum) + " " + std::to_string(chars);
    if (out != expected) zbBench::Fail(out.c_str());
  }
  aState.SetItemsProcessed(aState.iterations() * kSystemStorageRows);
}
BENCHMARK(BM_NativeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

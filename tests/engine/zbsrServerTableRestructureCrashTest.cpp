// Restructuring a table (a field added, as ALTER TABLE ADD COLUMN does) in a
// child process that ends at a chosen file event, by SIGKILL or by a power
// loss that keeps only what was synced (also with the last unsynced write
// of each file kept): the folder, opened again, holds the table under its
// own name with its old structure or its new one and every record, lists
// no other table and keeps no work table, backup or marker.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/storage/zbJournalTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using zbJournalTest::TFileLayer;

constexpr int kRestructureCrashRows = 30;

// The table's two files and its fields; aNew adds "Extra".
void RestructureCrashDescribe(TzbDataDictionary& aDict, bool aNew) {
  aDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  aDict.FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
  if (aNew) aDict.FieldsDescriptor()->AddField("Extra", "", zbtInt32, 0, 0, false);
  aDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
}

std::string RestructureCrashLastText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

// A folder with the table Orders and an engine to open it with.
class TRestructureCrashFolder {
 protected:
  // A started engine with a database over the folder, aBody with it, then
  // stopped.
  void RunEngine(const std::function<void(TzbServerDatabase*)>& aBody) {
    zbRunEngineOver(fDir.Path(), [&](TzbServerEngine&, TzbServerDatabase* aDb) { aBody(aDb); });
  }

  std::map<std::string, std::vector<uint8_t>> FilesOnDisk() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
      if (entry.path().filename().string() != zbTransConfigFile)
        files[entry.path().filename().string()] = zbJournalTest::ReadWholeFile(entry.path().string());
    return files;
  }
  void RestoreFiles(const std::map<std::string, std::vector<uint8_t>>& aFiles) const {
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path())) std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : aFiles) zbJournalTest::WriteWholeFile(fDir.Path() + "/" + name, bytes);
  }

  // The records of Orders as "name=qty", in the order read.
  static std::vector<std::string> Rows(TzbServerDatabase* aDb) {
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDb->CursorOpen(cursor, "Orders", "", omReadOnly, smShared, 10000, false), 0u)
        << RestructureCrashLastText();
    if (!cursor) return {};
    TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8, 0);
    std::vector<std::string> rows;
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    while (cursor->RecordGetNext(zbltNoLock, record.data()) == 0)
      rows.push_back(fields->fsdGetFieldByNameAsVariant(record.data(), "Name").AsString() + "=" +
                     fields->fsdGetFieldByNameAsVariant(record.data(), "Qty").AsString());
    TzbAbstractServerObject::FreeObject(cursor);
    return rows;
  }
  static std::vector<std::string> ExpectedRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < kRestructureCrashRows; ++i) rows.push_back("r" + std::to_string(i) + "=" + std::to_string(i * 7));
    return rows;
  }

  // The table Orders with its records, as the folder holds it before each
  // run.
  void BuildTable() {
    RunEngine([&](TzbServerDatabase* aDb) {
      TzbDataDictionary dict;
      RestructureCrashDescribe(dict, false);
      ASSERT_EQ(aDb->Folder()->sfTableBuild(false, "Orders", "", false, &dict, tsPersistent), 0u)
          << RestructureCrashLastText();
      TzbAbstractCursor* cursor = nullptr;
      ASSERT_EQ(aDb->CursorOpen(cursor, "Orders", "", omReadWrite, smShared, 10000, false), 0u);
      TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
      std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8, 0);
      for (int i = 0; i < kRestructureCrashRows; ++i) {
        fields->InitRecord(record.data());
        fields->fsdSetFieldByNameAsVariant(record.data(), "Name", Variant("r" + std::to_string(i)));
        fields->fsdSetFieldByNameAsVariant(record.data(), "Qty", Variant(i * 7));
        EXPECT_EQ(cursor->RecordInsert(zbltNoLock, record.data()), 0u) << RestructureCrashLastText();
      }
      TzbAbstractServerObject::FreeObject(cursor);
    });
  }

  TTempFolder fDir{"zbsrRestructureCrash"};
};

class ServerTableRestructureCrashTest : public ::testing::TestWithParam<TFileLayer::TCrash>,
                                        protected TRestructureCrashFolder {
 protected:
  struct TRun {
    bool Acknowledged = false;
    int Events = 0;
    int SwapAt = 0;  // the events before the swap began
  };
  // The restructure in a child ending at event aCrashAt (0: none).
  TRun RunChild(int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          RunEngine([&](TzbServerDatabase* aDb) {
            TzbDataDictionary old;
            if (aDb->TableGetDictionary("Orders", "", &old) != 0) {
              code = 6;
              return;
            }
            TzbDataDictionary wider;
            RestructureCrashDescribe(wider, true);
            TzbTableMapperDescriptor mapper;
            mapper.MapAllTablesAndFieldsByName(old, wider, dlaFail);
            TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : TFileLayer::crNone, aCrashAt);
            // The new table's main file cannot take the old name: the swap
            // is undone.
            if (fRefuseSwap)
              layer.OnEvent = [](const std::string& aEvent) {
                if (aEvent == "rename:_REST.zb1") throw EOSError("rename refused by the test", EIO);
              };
            static TFileLayer* sLayer = nullptr;
            static int sSwapAt = 0;
            sLayer = &layer;
            zbRestructureSwapHook = [](int32_t aStep, const std::string&) {
              if (aStep == 1) sSwapAt = sLayer->Events();
            };
            TzbAbstractTaskInfo* task = nullptr;
            if (aDb->TableRestructure("Orders", "", &wider, &mapper, false, task) != 0 || !task) {
              code = 5;
              return;
            }
            bool completed = false;
            TzbTaskStatus taskStatus;
            for (int i = 0; i < 60000 && !(completed && !static_cast<TzbServerTaskInfo*>(task)->Executing()); ++i) {
              task->GetStatus(completed, taskStatus);
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            TzbAbstractServerObject::FreeObject(task);
            zbRestructureSwapHook = nullptr;
            if (!completed || (taskStatus.tsErrorCode != 0) != fRefuseSwap) {
              code = 7;
              return;
            }
            if (!zbWriteAll(aOut, "A" + std::to_string(layer.Events()) + "," + std::to_string(sSwapAt) + "."))
              code = 4;
          });
          return code;
        },
        status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    TRun run;
    if (!out.empty() && out[0] == 'A' && out.back() == '.') {
      run.Acknowledged = true;
      run.Events = std::atoi(out.c_str() + 1);
      run.SwapAt = std::atoi(out.c_str() + out.find(',') + 1);
    }
    return run;
  }

  // The folder opened again: Orders alone, old or new, with every record.
  void CheckFolder(const TRun& aRun, const std::string& aWhere) {
    SCOPED_TRACE(aWhere);
    ASSERT_NO_THROW(RunEngine([&](TzbServerDatabase* aDb) {
      std::vector<std::string> names;
      for (const auto& [name, bytes] : FilesOnDisk()) names.push_back(name);
      EXPECT_EQ(names, (std::vector<std::string>{"Orders.zb1", "Orders.zbb"}));
      TStringList list;
      ASSERT_EQ(aDb->TableGetList(list), 0u);
      EXPECT_EQ(list.Text(), "Orders\r\n");
      TzbDataDictionary stored;
      ASSERT_EQ(aDb->TableGetDictionary("Orders", "", &stored), 0u) << RestructureCrashLastText();
      const int32_t fields = stored.FieldsDescriptor()->FieldCount();
      EXPECT_TRUE(fields == 2 || fields == 3) << fields;
      if (aRun.Acknowledged) {
        EXPECT_EQ(fields, fRefuseSwap ? 2 : 3) << "the answer the restructure gave does not hold";
      }
      EXPECT_EQ(Rows(aDb), ExpectedRows());
    }));
  }

  // Every crash point of the restructure, its figures recorded.
  void CrashAtEveryEvent() {
    BuildTable();
    const std::map<std::string, std::vector<uint8_t>> before = FilesOnDisk();
    const TRun dry = RunChild(0);
    ASSERT_TRUE(dry.Acknowledged);
    ASSERT_GT(dry.Events, dry.SwapAt);
    ASSERT_GT(dry.SwapAt, 0);
    CheckFolder(dry, "no crash");
    int tried = 0;
    for (int at = 1; at <= dry.Events; ++at) {
      RestoreFiles(before);
      const TRun run = RunChild(at);
      ++tried;
      ASSERT_FALSE(run.Acknowledged) << "no crash at event " << at;
      CheckFolder(run, "crash at event " + std::to_string(at) + " of " + std::to_string(dry.Events) +
                           " (the swap begins after " + std::to_string(dry.SwapAt) + ")");
      if (HasFatalFailure()) return;
    }
    RecordProperty("FileEvents", dry.Events);
    RecordProperty("SwapBeginsAfter", dry.SwapAt);
    RecordProperty("Crashes", tried);
  }

  // The folder's start in a child ending at event aCrashAt (0: none): its
  // events, when it lived through them.
  int RecoverInChild(int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : TFileLayer::crNone, aCrashAt);
          RunEngine([](TzbServerDatabase*) {});
          return zbWriteAll(aOut, "A" + std::to_string(layer.Events()) + ".") ? 0 : 4;
        },
        status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "recovery child failed at crash point " << aCrashAt;
    }
    return !out.empty() && out[0] == 'A' && out.back() == '.' ? std::atoi(out.c_str() + 1) : -1;
  }

  // Every crash point of the swap, and of the start that recovers from it:
  // the start after that holds the old table or the new one.
  void CrashTheRecoveryAtEveryEvent() {
    BuildTable();
    const std::map<std::string, std::vector<uint8_t>> before = FilesOnDisk();
    const TRun dry = RunChild(0);
    ASSERT_TRUE(dry.Acknowledged);
    int states = 0, crashes = 0;
    for (int at = dry.SwapAt + 1; at <= dry.Events; ++at) {
      RestoreFiles(before);
      ASSERT_FALSE(RunChild(at).Acknowledged);
      const std::map<std::string, std::vector<uint8_t>> crashed = FilesOnDisk();
      ++states;
      const int events = RecoverInChild(0);
      ASSERT_GE(events, 0);
      for (int r = 1; r <= events; ++r) {
        RestoreFiles(crashed);
        ++crashes;
        ASSERT_LT(RecoverInChild(r), 0) << "no crash at event " << r << " of the start";
        CheckFolder(TRun{}, "swap ended at event " + std::to_string(at) + ", its recovery at event " +
                                std::to_string(r) + " of " + std::to_string(events));
        if (HasFatalFailure()) return;
      }
    }
    RecordProperty("SwapStates", states);
    RecordProperty("RecoveryCrashes", crashes);
  }

  bool fRefuseSwap = false;
};

TEST_P(ServerTableRestructureCrashTest, ARestructureEndedAtAnyFileEventLeavesTheOldTableOrTheNewOne) {
  CrashAtEveryEvent();
}

// A crash in the middle of the start that completes or undoes a swap: the
// next start finishes the work.
TEST_P(ServerTableRestructureCrashTest, ARecoveryEndedAtAnyFileEventLeavesTheOldTableOrTheNewOne) {
  CrashTheRecoveryAtEveryEvent();
}

// The new table's main file cannot be renamed into place: the swap puts the
// old table back, also when a crash cuts that short.
TEST_P(ServerTableRestructureCrashTest, AnUndoneSwapEndedAtAnyFileEventLeavesTheOldTableOrTheNewOne) {
  fRefuseSwap = true;
  CrashAtEveryEvent();
}

class ServerRestructureMarkerTest : public ::testing::Test, protected TRestructureCrashFolder {};

// Markers that no restructure wrote whole, read at the folder's start: one
// of bytes that are no marker, one whose swap marker is too long to be one,
// and a swap marker whose first marker is gone. Nothing of the table
// changes, and they go.
TEST_F(ServerRestructureMarkerTest, DamagedMarkersLeaveTheTablesAsTheyAre) {
  BuildTable();
  const std::map<std::string, std::vector<uint8_t>> before = FilesOnDisk();
  const std::string path = fDir.Path() + "/";
  std::vector<uint8_t> noise(3000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  zbJournalTest::WriteWholeFile(path + "_REST1" + zbRestructureMarkerSuffix, noise);
  const std::string first = "zbrestructure 1\nsource=Orders\ntarget=_REST2\nbackup=\nold=\nnew=zb1,zbb\nend\n";
  zbJournalTest::WriteWholeFile(path + "_REST2" + zbRestructureMarkerSuffix, std::vector<uint8_t>(first.begin(), first.end()));
  zbJournalTest::WriteWholeFile(path + "_REST2" + zbRestructureSwapSuffix, std::vector<uint8_t>(100000, 'x'));
  const std::string orphan =
      "zbrestructure 1\nsource=Orders\ntarget=_REST3\nbackup=Orders_Backup\nold=zb1,zbb\nnew=zb1,zbb\nend\n";
  zbJournalTest::WriteWholeFile(path + "_REST3" + zbRestructureSwapSuffix, std::vector<uint8_t>(orphan.begin(), orphan.end()));
  RunEngine([&](TzbServerDatabase* aDb) {
    TStringList list;
    ASSERT_EQ(aDb->TableGetList(list), 0u);
    EXPECT_EQ(list.Text(), "Orders\r\n");
    EXPECT_EQ(Rows(aDb), ExpectedRows());
  });
  EXPECT_TRUE(FilesOnDisk() == before);
}

// A marker a restructure left while the folder stays open (its backup would
// not go) keeps its name from the next restructure, whose markers would
// meet the old ones at the next start.
TEST_F(ServerRestructureMarkerTest, ANameAMarkerHoldsIsNoNewTablesName) {
  BuildTable();
  RunEngine([&](TzbServerDatabase* aDb) {
    const std::string path = fDir.Path() + "/";
    std::string name;
    for (const char* suffix : {zbRestructureMarkerSuffix, zbRestructureSwapSuffix, zbRestructureUndoSuffix}) {
      SCOPED_TRACE(suffix);
      zbJournalTest::WriteWholeFile(path + "_REST" + suffix, std::vector<uint8_t>{'x'});
      ASSERT_EQ(aDb->Folder()->sfTableMakeUniqueName("_REST", name), 0u);
      EXPECT_EQ(name, "_REST1");
      std::filesystem::remove(path + "_REST" + suffix);
    }
    ASSERT_EQ(aDb->Folder()->sfTableMakeUniqueName("_REST", name), 0u);
    EXPECT_EQ(name, "_REST");
  });
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerTableRestructureCrashTest,
                         ::testing::Values(TFileLayer::crKill, TFileLayer::crPowerLoss,
                                           TFileLayer::crPowerLossReordered),
                         [](const auto& aInfo) {
                           return std::string(aInfo.param == TFileLayer::crKill        ? "Kill"
                                              : aInfo.param == TFileLayer::crPowerLoss ? "PowerLoss"
                                                                                      : "PowerLossReordered");
                         });

}  // namespace

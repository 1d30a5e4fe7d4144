// Building a table in a child process that ends at a chosen file event, by
// SIGKILL or by a power loss that keeps only what was synced: the folder,
// opened again, holds either no table or the whole table, which opens. A
// build's files never show under their final names before they are whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllException.h"
#include "platform/zbStringList.h"
#include "storage/zbsrRecordEngineBase.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/storage/zbJournalTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using zbJournalTest::TFileLayer;

// Two files: the table file and a second one the dictionary names.
void Describe(TzbDataDictionary& aDict) {
  // CheckFolder expects two fields and two files when it reads the dictionary back, so a change
  // here needs the same change there.
  aDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  aDict.FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
  aDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
}

std::string LastText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

class ServerTableBuildCrashTest : public ::testing::TestWithParam<TFileLayer::TCrash> {
 protected:
  // A started engine over the folder, aBody with the folder, then stopped.
  void RunEngine(const std::function<void(TzbServerFolder*)>& aBody) {
    // The folder is looked up by its key; at() throws if the engine does not know it, which
    // CheckFolder reports as a failure.
    zbRunEngineOver(fDir.Path(),
                    [&](TzbServerEngine& aEngine, TzbServerDatabase*) { aBody(aEngine.seFolders.at(fDir.Key())); });
  }

  // The configuration file is left out because it is not part of a table. Directory order is
  // unspecified, so the names are sorted before they are compared.
  std::vector<std::string> FilesOnDisk() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
      if (entry.path().filename().string() != zbTransConfigFile) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Acknowledged means that the child's whole message arrived after a successful build; Events is
  // the count it reported and stays 0 otherwise.
  struct TRun {
    bool Acknowledged = false;
    int Events = 0;
  };
  // The build in a child ending at event aCrashAt (0: none).
  TRun RunChild(int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          RunEngine([&](TzbServerFolder* aFolder) {
            TzbDataDictionary dict;
            Describe(dict);
            // Created after the engine has started and the dictionary is filled, so event 1
            // belongs to the build and not to the start.
            TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : TFileLayer::crNone, aCrashAt);
            if (aFolder->sfTableBuild(false, "Built", "", false, &dict, tsPersistent) != 0) {
              code = 5;
              return;
            }
            // Written only after the build has returned success. A build with 12 events sends
            // "A12.".
            if (!zbWriteAll(aOut, "A" + std::to_string(layer.Events()) + ".")) code = 4;
          });
          return code;
        },
        status);
    // A child ended by a signal has no exit status, so this checks only normal exits, where 4 or 5
    // tells which step failed.
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    TRun run;
    // The closing dot guards against a message cut short: "A1" of "A12." would otherwise read as 1
    // event. atoi stops at the dot.
    if (!out.empty() && out[0] == 'A' && out.back() == '.') {
      run.Acknowledged = true;
      run.Events = std::atoi(out.c_str() + 1);
    }
    return run;
  }

  // The folder opened again: no table, or the whole one; either way a new
  // build then answers as it should.
  void CheckFolder(const TRun& aRun, const std::string& aWhere) {
    SCOPED_TRACE(aWhere);
    ASSERT_NO_THROW(RunEngine([&](TzbServerFolder* aFolder) {
      // Listed once the engine is running, so only what remains after the folder was opened counts
      // as left over.
      for (const std::string& name : FilesOnDisk())
        EXPECT_TRUE(name == "Built.zb1" || name == "Built.zbb") << "left over: " << name;
      TStringList list;
      ASSERT_EQ(aFolder->sfTableGetList(list), 0u);
      const bool exists = aFolder->sfTableExists("Built") == 0;
      EXPECT_EQ(list.Text(), exists ? "Built\r\n" : "");
      // Checked in one direction only: a table may exist without an acknowledgement, if the child
      // ended after the build was complete but before it could report.
      if (aRun.Acknowledged) {
        EXPECT_TRUE(exists) << "an acknowledged build was lost";
      }
      TzbDataDictionary dict;
      Describe(dict);
      if (exists) {
        TzbDataDictionary read;
        ASSERT_EQ(aFolder->sfTableGetDictionary("Built", {}, false, &read), 0u) << LastText();
        EXPECT_EQ(read.FieldsDescriptor()->FieldCount(), 2);
        EXPECT_EQ(read.FilesDescriptor()->FileCount(), 2);
        // The hold lasts to the end of this branch, so it covers opening and freeing the table as
        // well as the refused build below.
        TzbTablesPadlockHold hold(aFolder->sfTablesPadlock);
        auto* table =
            zbCreateServerObject<TzbServerRootTable>(aFolder, "Built", omReadWrite, smShared, tsPersistent);
        bool readOnly = false;
        EXPECT_EQ(table->srtOpen(nullptr, {}, false, 0, readOnly), 0u) << LastText();
        // Starts at 1, so a missing record engine or a count that is never written fails the check
        // for 0.
        uint32_t count = 1;
        if (table->RecordEngine()) table->RecordEngine()->GetRecordCount(nullptr, count);
        EXPECT_EQ(count, 0u);
        TzbAbstractServerObject::FreeObject(table);
        // Plants an older error text, so the checks below pass only if the refused build stored
        // its own message with the table's name.
        EzbBaseException::SetLastConvertedException(9217, "a text of an earlier error");
        EXPECT_EQ(aFolder->sfTableBuild(false, "Built", "", false, &dict, tsPersistent), 13060u);
        EXPECT_TRUE(zbContains(LastText(), "already exists")) << LastText();
        EXPECT_TRUE(zbContains(LastText(), "Built")) << LastText();
      } else {
        // With no table present the name must be free again: the build succeeds and leaves exactly
        // its two files.
        EXPECT_EQ(aFolder->sfTableBuild(false, "Built", "", false, &dict, tsPersistent), 0u) << LastText();
        EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Built.zb1", "Built.zbb"}));
      }
    }));
  }

  TTempFolder fDir{"zbsrBuildCrash"};
};

// The dry run counts the file events, and the loop then repeats the build once per event. With 12
// events there are 12 more children, ending at events 1 to 12.
TEST_P(ServerTableBuildCrashTest, ABuildEndedAtAnyFileEventLeavesNoTableOrAWholeOne) {
  const TRun dry = RunChild(0);
  ASSERT_TRUE(dry.Acknowledged);
  ASSERT_GT(dry.Events, 0);
  CheckFolder(dry, "no crash");
  for (int at = 1; at <= dry.Events; ++at) {
    // Each run starts from an empty folder, so a table of the previous run cannot pass for one of
    // this run.
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path())) std::filesystem::remove(entry.path());
    const TRun run = RunChild(at);
    // The event number lies within the dry run's count, so the child has to end before it can
    // report; an acknowledgement means that the event was never reached.
    ASSERT_FALSE(run.Acknowledged) << "no crash at event " << at;
    CheckFolder(run, "crash at event " + std::to_string(at));
    // A fatal failure inside CheckFolder leaves only that function or its lambda, so the loop has
    // to stop itself.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerTableBuildCrashTest,
                         ::testing::Values(TFileLayer::crKill, TFileLayer::crPowerLoss),
                         [](const auto& aInfo) {
                           return std::string(aInfo.param == TFileLayer::crKill ? "Kill" : "PowerLoss");
                         });

}  // namespace

// Commits really interrupted: a child process runs the commits and ends at a
// chosen write, sync, create or removal, killed (SIGKILL: the written data
// stays) or by a simulated power loss (only what was synced stays). The
// parent then checks the folder's journals and opens the table: it must show
// the state before or after each commit, never a mix, never lose a commit
// that was acknowledged, and take the next insert.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/storage/zbJournalTestSupport.h"

namespace {

using namespace zbJournalTest;

struct TCommit {
  uint32_t FirstKey;
  uint32_t Count;
};

constexpr uint32_t kBaseRecords = 40;  // exactly one full data block

struct TRun {
  bool Ended = false;  // the child came to its end (no crash point reached)
  int Events = 0;
  int Acknowledged = 0;  // commits that returned before the end
};

class JournalCrashTest : public ::testing::TestWithParam<TzbJournalEngineClass> {
 protected:
  void SetUp() override {
    fTable.Open(true);
    fTable.AddCommitted(1, kBaseRecords, nullptr);
    fTable.Close();
    fPristine = ReadWholeFile(TablePath());
  }

  std::string TablePath() const { return fTable.fDir + "/table.zb"; }
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(fTable.fDir)) std::filesystem::remove(entry.path());
    WriteWholeFile(TablePath(), fPristine);
  }

  // The commits in a child that ends at event aCrashAt (0: none).
  TRun RunChild(const std::vector<TCommit>& aCommits, TFileLayer::TCrash aCrash, int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          TFileLayer layer(fTable.fDir, aCrash, aCrashAt);
          fTable.Open(false);
          for (const TCommit& c : aCommits) {
            fTable.AddCommitted(c.FirstKey, c.Count, GetParam());
            if (!zbWriteAll(aOut, "A")) code = 4;
          }
          fTable.Close();
          if (!zbWriteAll(aOut, "E" + std::to_string(layer.Events()))) code = 4;
          return code;
        },
        status);
    TRun run;
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    for (char c : out)
      if (c == 'A') ++run.Acknowledged;
    const size_t e = out.find('E');
    if (e != std::string::npos) {
      run.Ended = true;
      run.Events = std::stoi(out.substr(e + 1));
    }
    return run;
  }

  // Recovers the folder and checks the table against the commits.
  void CheckRecovered(const std::vector<TCommit>& aCommits, const TRun& aRun, const std::string& aWhere) {
    SCOPED_TRACE(aWhere);
    ASSERT_NO_THROW(GetParam()->Check("alias", fTable.fDir));
    for (const auto& entry : std::filesystem::directory_iterator(fTable.fDir))
      EXPECT_NE(".n$2", entry.path().extension().string()) << "journal left after the check";
    fTable.Open(false);
    const std::vector<uint32_t> keys = fTable.Keys();
    // The states the table may be in: before any commit, after each.
    std::vector<std::vector<uint32_t>> states{KeyRange(1, kBaseRecords)};
    for (const TCommit& c : aCommits) {
      std::vector<uint32_t> next = states.back();
      for (uint32_t k = c.FirstKey; k < c.FirstKey + c.Count; ++k) next.push_back(k);
      states.push_back(next);
    }
    size_t reached = states.size();
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i] == keys) reached = i;
    ASSERT_LT(reached, states.size()) << "torn state: " << keys.size() << " records";
    EXPECT_GE(reached, static_cast<size_t>(aRun.Acknowledged)) << "an acknowledged commit was lost";
    // The table takes the next insert, and keeps it.
    ASSERT_NO_THROW(fTable.AddCommitted(1000, 1, GetParam()));
    fTable.Close();
    fTable.Open(false);
    std::vector<uint32_t> expected = states[reached];
    expected.push_back(1000);
    EXPECT_EQ(expected, fTable.Keys());
    fTable.Close();
  }

  // Every crash point of the commits in turn.
  void CrashAtEachEvent(const std::vector<TCommit>& aCommits, TFileLayer::TCrash aCrash) {
    const TRun dry = RunChild(aCommits, TFileLayer::crNone, 0);
    ASSERT_TRUE(dry.Ended);
    ASSERT_EQ(static_cast<int>(aCommits.size()), dry.Acknowledged);
    CheckRecovered(aCommits, dry, "no crash");
    for (int at = 1; at <= dry.Events; ++at) {
      Restore();
      const TRun run = RunChild(aCommits, aCrash, at);
      ASSERT_FALSE(run.Ended) << "no crash at event " << at;
      CheckRecovered(aCommits, run, "crash at event " + std::to_string(at));
      if (HasFatalFailure()) return;
    }
  }

  TJournalTable fTable;
  std::vector<uint8_t> fPristine;
};

// The insert needs a second data block: the first block's link, the new
// block and the header are written by one commit.
TEST_P(JournalCrashTest, OneRecordInsertKilledAtEachWrite) {
  CrashAtEachEvent({{41, 1}}, TFileLayer::crKill);
}

TEST_P(JournalCrashTest, TwoCommitsPowerLossAtEachEvent) {
  CrashAtEachEvent({{41, 1}, {42, 45}}, TFileLayer::crPowerLoss);
}

TEST_P(JournalCrashTest, TwoCommitsPowerLossWithReorderedWritesAtEachEvent) {
  CrashAtEachEvent({{41, 1}, {42, 45}}, TFileLayer::crPowerLossReordered);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JournalCrashTest,
                         ::testing::Values(Tzb1xRollbackJournalEngine::JournalClass(),
                                           Tzb1xCommitJournalEngine::JournalClass(),
                                           Tzb1xJournalEngine::JournalClass()),
                         [](const auto& aInfo) { return std::string(aInfo.param->Name); });

}  // namespace

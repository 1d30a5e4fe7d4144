#include "engine/zbsrServerTaskRecover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTasks.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFile.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

// The damaged table's main file and the offset whose read fails (-1: none).
std::string gFailingFile;
std::atomic<int64_t> gFailingOffset{-1};

size_t FailingReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset) {
  if (aOffset == gFailingOffset.load()) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(aFd);
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == gFailingFile)
      throw EOSError("pread", 5);
  }
  return zbSystemFileRoutines.ReadAt(aFd, aBuf, aCount, aOffset);
}

class RecoverTaskTest : public TTableCursorTest {
 protected:
  static constexpr int kRows = 1500;

  // The damaged table's record engine; empty for the dictionary's default.
  virtual std::string RecordEngine() const { return {}; }

  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TzbDataDictionary dict;
      TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
      fields->AddField("S", "", zbtNullString, 200, 0, false);
      fields->AddField("A", "", zbtInt32, 0, 0, false);
      fields->AddField("B", "", zbtInt32, 0, 0, false);
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("ByA", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      key->Add("A");
      if (!RecordEngine().empty())
        dict.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>())
            ->SetRecordEngine(RecordEngine());
      ASSERT_EQ(fDb->TableBuild(false, "Damaged", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
    }
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "Damaged"), 0u);
    std::vector<TRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"row" + std::to_string(i), i, i % 7});
    Fill(cursor->Table(), rows);
    TzbMemoryStream notes;
    notes.Write("kept", 4);
    notes.SetPosition(0);
    ASSERT_EQ(cursor->sbcTableStreamWrite("Notes", &notes, true), 0u) << LastConvertedText();
    TzbBaseFile* file = cursor->Table()->Root()->MainFile();
    fBlockBytes = file->fiBlockSizeBytes;
    FreeCursor(cursor);
    // Everything on disk: the recovery reads the files past the cache.
    ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      if (entry.path().filename().string().rfind("Damaged.", 0) == 0) fMainFile = entry.path().string();
    ASSERT_FALSE(fMainFile.empty());
    fBlockCount = static_cast<uint32_t>(std::filesystem::file_size(fMainFile) / fBlockBytes);
    // The blocks that hold records, as the header tells their owner.
    ASSERT_EQ(OpenCursor(cursor, "Damaged", omReadOnly), 0u);
    const int32_t id = cursor->Table()->RecordEngine()->GetRecoverID();
    TzbBaseFileHeaderAccessFactory* factory = cursor->Table()->Root()->MainFile()->HeaderAccessFactory();
    for (uint32_t block = 1; block < fBlockCount; ++block) {
      std::vector<uint8_t> bytes = BlockBytes(block);
      if (factory->GetID(bytes.data()) == id) fRecordBlocks.push_back(block);
    }
    FreeCursor(cursor);
    ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    ASSERT_GT(fRecordBlocks.size(), 4u);
  }
  void TearDown() override {
    zbFileRoutines = zbSystemFileRoutines;
    gFailingOffset.store(-1);
    TTableCursorTest::TearDown();
  }

  // Runs the recovery of "Damaged" to its end (aCancel: cancelled at once).
  TzbTaskStatus Recover(bool aCancel = false, const std::string& aName = "Damaged") {
    TzbAbstractTaskInfo* started = nullptr;
    EXPECT_EQ(fDb->TableRecover(aName, "", started), 0u) << LastConvertedText();
    TzbTaskStatus status;
    if (!started) return status;
    auto* task = static_cast<TzbServerTaskInfo*>(started);
    if (aCancel) {
      EXPECT_EQ(task->Cancel(), 0u);
    }
    bool completed = false;
    for (int i = 0; i < 12000; ++i) {
      EXPECT_EQ(task->GetStatus(completed, status), 0u);
      if (completed && !task->Executing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(completed && !task->Executing()) << "the recovery did not end";
    TzbAbstractServerObject::FreeObject(task);
    return status;
  }
  // The rows stored in aName, nil-safe.
  std::vector<TRow> RowsOf(const std::string& aName) {
    TzbServerTableCursor* cursor = nullptr;
    if (OpenCursor(cursor, aName, omReadOnly) != 0) return {};
    std::vector<TRow> rows = StoredRows(cursor->Table());
    FreeCursor(cursor);
    return rows;
  }
  void Damage(uint32_t aBlock, const std::vector<uint8_t>& aBytes) {
    std::fstream file(fMainFile, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(aBlock) * fBlockBytes);
    file.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  }
  std::vector<uint8_t> BlockBytes(uint32_t aBlock) {
    std::ifstream file(fMainFile, std::ios::binary);
    std::vector<uint8_t> bytes(fBlockBytes);
    file.seekg(static_cast<std::streamoff>(aBlock) * fBlockBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  std::string fMainFile;
  uint32_t fBlockBytes = 0;
  uint32_t fBlockCount = 0;
  std::vector<uint32_t> fRecordBlocks;

  void DamageEveryRecordBlock();
};

TEST_F(RecoverTaskTest, AnUndamagedTableComesBackWhole) {
  const TzbTaskStatus status = Recover();
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_TRUE(status.tsFinished);
  EXPECT_EQ(status.tsRecsRead, fBlockCount);
  EXPECT_EQ(status.tsRecsWritten, fBlockCount);
  EXPECT_EQ(status.tsPercentDone, 100);
  EXPECT_EQ(RowsOf("Damaged_Recovered").size(), static_cast<size_t>(kRows));
  EXPECT_TRUE(RowsOf("Damaged_Failed").empty());
  // The named streams come along, the table's own ones stay its own.
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Damaged_Recovered", omReadOnly), 0u);
  TzbMemoryStream notes;
  EXPECT_EQ(cursor->sbcTableStreamRead("Notes", &notes, true), 0u) << LastConvertedText();
  EXPECT_EQ(notes.Size(), 4);
  FreeCursor(cursor);
  // The damaged table is left as it was.
  EXPECT_EQ(RowsOf("Damaged").size(), static_cast<size_t>(kRows));
}

TEST_F(RecoverTaskTest, AnUnreadableBlockLosesOnlyItsRecords) {
  gFailingFile = fMainFile;
  gFailingOffset.store(static_cast<int64_t>(fRecordBlocks[fRecordBlocks.size() / 2]) * fBlockBytes);
  zbFileRoutines.ReadAt = FailingReadAt;
  const TzbTaskStatus status = Recover();
  zbFileRoutines = zbSystemFileRoutines;
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsRead, fBlockCount);
  EXPECT_EQ(status.tsRecsWritten, fBlockCount - 1);
  const size_t recovered = RowsOf("Damaged_Recovered").size();
  EXPECT_LT(recovered, static_cast<size_t>(kRows));
  EXPECT_GT(recovered, static_cast<size_t>(kRows) * 3 / 4);
}

TEST_F(RecoverTaskTest, ACancelKeepsWhatWasFound) {
  const TzbTaskStatus status = Recover(true);
  EXPECT_EQ(status.tsErrorCode, 13062u);
  EXPECT_TRUE(status.tsFinished);
  EXPECT_LE(RowsOf("Damaged_Recovered").size(), static_cast<size_t>(kRows));
}

TEST_F(RecoverTaskTest, TheAutoIncrementValueIsCarriedOver) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("ID", "", zbtAutoInc, 0, 0, false);
  dict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  dict.AddAutoIncDescriptor();
  ASSERT_EQ(fDb->TableBuild(false, "Counted", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Counted"), 0u);
  ASSERT_EQ(cursor->AutoIncSet(41), 0u) << LastConvertedText();
  FreeCursor(cursor);
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
  const TzbTaskStatus status = Recover(false, "Counted");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  uint32_t value = 0;
  EXPECT_EQ(fDb->TableAutoIncGet("Counted_Recovered", "", value), 0u) << LastConvertedText();
  EXPECT_EQ(value, 41u);
  // The failed table has the fields only, without a counter of its own.
  EXPECT_EQ(fDb->TableAutoIncGet("Counted_Failed", "", value), 0u) << LastConvertedText();
}

TEST_F(RecoverTaskTest, NestedTablesAreRecoveredWithTheirRoot) {
  TzbDataDictionary dict;
  auto describe = [](TzbBaseTableDescriptor& aTable) {
    aTable.FieldsDescriptor()->AddField("S", "", zbtNullString, 40, 0, false);
    aTable.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    aTable.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  };
  describe(dict);
  TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
  lines->AddRecordDescriptor();
  describe(*lines);
  ASSERT_EQ(fDb->TableBuild(false, "Tree", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
  TzbServerTableCursor* root = nullptr;
  ASSERT_EQ(OpenCursor(root, "Tree"), 0u) << LastConvertedText();
  TzbServerTableCursor* nested = nullptr;
  ASSERT_EQ(OpenCursor(nested, "Tree:Lines"), 0u) << LastConvertedText();
  std::vector<TRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({"line" + std::to_string(i), i, 1});
  Fill(nested->Table(), rows);
  Fill(root->Table(), {{"order", 1, 2}, {"other", 3, 4}});
  FreeCursor(nested);
  FreeCursor(root);
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);

  const TzbTaskStatus status = Recover(false, "Tree");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(RowsOf("Tree_Recovered").size(), 2u);
  EXPECT_EQ(RowsOf("Tree_Recovered:Lines").size(), 300u);
  EXPECT_TRUE(RowsOf("Tree_Failed:Lines").empty());
}

// Whatever the blocks hold, the recovery ends and the server stays up.
void RecoverTaskTest::DamageEveryRecordBlock() {
  std::mt19937 random(4711);
  const std::vector<uint8_t> original = BlockBytes(fRecordBlocks[fRecordBlocks.size() / 2]);
  struct TCase {
    const char* What;
    std::function<std::vector<uint8_t>()> Bytes;
  };
  const TCase cases[] = {
      {"zeros", [&] { return std::vector<uint8_t>(fBlockBytes, 0); }},
      {"ones", [&] { return std::vector<uint8_t>(fBlockBytes, 0xFF); }},
      {"noise",
       [&] {
         std::vector<uint8_t> bytes(fBlockBytes);
         for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
         return bytes;
       }},
      {"header kept, body noise",
       [&] {
         std::vector<uint8_t> bytes = original;
         for (size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
         return bytes;
       }},
      {"header noise, body kept",
       [&] {
         std::vector<uint8_t> bytes = original;
         for (size_t i = 4; i < 32; ++i) bytes[i] = static_cast<uint8_t>(random());
         return bytes;
       }},
      {"counts at their largest",
       [&] {
         std::vector<uint8_t> bytes = original;
         for (size_t i = 4; i < 32; ++i) bytes[i] = 0xFF;
         return bytes;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (uint32_t block : fRecordBlocks) Damage(block, c.Bytes());
    const TzbTaskStatus status = Recover();
    EXPECT_TRUE(status.tsFinished);
    EXPECT_EQ(status.tsRecsRead, fBlockCount);
    RowsOf("Damaged_Recovered");
    RowsOf("Damaged_Failed");
  }
}

TEST_F(RecoverTaskTest, DamagedBlocksNeverCrashTheTask) { DamageEveryRecordBlock(); }

// The same damage to the variable-length record engine's blocks.
class VariableRecoverTaskTest : public RecoverTaskTest {
 protected:
  std::string RecordEngine() const override { return "Variable"; }
};

TEST_F(VariableRecoverTaskTest, AnUndamagedTableComesBackWhole) {
  const TzbTaskStatus status = Recover();
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(RowsOf("Damaged_Recovered").size(), static_cast<size_t>(kRows));
}

TEST_F(VariableRecoverTaskTest, DamagedBlocksNeverCrashTheTask) { DamageEveryRecordBlock(); }

}  // namespace

/*
 * Runs TableRecover on tables of known content and checks what arrives in the tables whose names
 * end in _Recovered and _Failed. SetUp builds, fills and closes the table Damaged, then notes its
 * main file, block size and record blocks. Tests spoil blocks straight in that file, or replace
 * zbFileRoutines.ReadAt with a hook that fails or holds one read. Recover starts the task, polls
 * it to its end and hands back the last status. The hooks find their target in globals, so these
 * are set before a hook goes in, and TearDown restores the system routines.
 */
#include "engine/zbsrServerTaskRecover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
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
// Atomic because the test thread stores it while reads on the task's thread load it. gFailingFile
// is a plain string and has to be set before a hook is installed.
std::atomic<int64_t> gFailingOffset{-1};

// Stands in for zbFileRoutines.ReadAt and simulates an I/O error for one block. The offset is
// compared first, so the costlier path lookup runs only on a match; the path check then spares
// other files read at the same offset, such as those of the output tables.
size_t FailingReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset) {
  if (aOffset == gFailingOffset.load()) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(aFd);
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failed lookup gives -1 and counts as no match.
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == gFailingFile)
      throw EOSError("pread", 5);
  }
  // Goes to zbSystemFileRoutines, since zbFileRoutines.ReadAt is this very hook while it is
  // installed and would call itself without end.
  return zbSystemFileRoutines.ReadAt(aFd, aBuf, aCount, aOffset);
}

// Holds the first read of gFailingFile at gFailingOffset made on another
// thread than the test's until the test opens the gate.
struct TReadGate {
  std::mutex Lock;
  // Serves both directions: the reader announces Reached on it and the test announces Open. Each
  // waiter therefore checks its own flag in a predicate.
  std::condition_variable Changed;
  // Compared without Lock in GatedReadAt, so it is set before the hook is installed and left alone
  // while the task runs.
  std::thread::id TestThread;
  // Good for one read: the reader that stops at the gate clears it, so a later read of the same
  // block passes straight through.
  bool Armed = false;
  bool Reached = false;
  bool Open = false;
};
TReadGate gReadGate;

bool IsFailingFile(int aFd) {
  char target[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(aFd);
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  return length > 0 && std::string(target, static_cast<size_t>(length)) == gFailingFile;
}

// The test thread is let through because it is the one that opens the gate; stopping it here would
// leave it waiting for itself.
size_t GatedReadAt(int aFd, void* aBuf, size_t aCount, int64_t aOffset) {
  if (aOffset == gFailingOffset.load() && std::this_thread::get_id() != gReadGate.TestThread && IsFailingFile(aFd)) {
    std::unique_lock hold(gReadGate.Lock);
    if (gReadGate.Armed) {
      gReadGate.Armed = false;
      gReadGate.Reached = true;
      gReadGate.Changed.notify_all();
      // The wait gives up Lock, which lets the test see Reached and set Open. The 60 second limit
      // keeps a failed test from hanging the run. The block itself is read only after the wait,
      // hence after whatever the test did meanwhile.
      gReadGate.Changed.wait_for(hold, std::chrono::seconds(60), [] { return gReadGate.Open; });
    }
  }
  return zbSystemFileRoutines.ReadAt(aFd, aBuf, aCount, aOffset);
}

// A is unique in the rows that SetUp stores, so sorting by it gives one definite order and two row
// lists can be compared whole.
bool ByA(const TRow& aLeft, const TRow& aRight) { return aLeft.A < aRight.A; }

// Each test starts from a freshly built table Damaged that is closed, with all its blocks in the
// file. Code that touches the file directly relies on this: after opening the table, a test closes
// it again through FreeCursor and sfCloseInactiveTables.
class RecoverTaskTest : public TTableCursorTest {
 protected:
  static constexpr int kRows = 1500;

  // The damaged table's record engine; empty for the dictionary's default.
  virtual std::string RecordEngine() const { return {}; }

  void SetUp() override {
    TTableCursorTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so the failure has
    // to be asked for here before fDb is used.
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
      // SetUp runs after construction, so the override of a derived fixture is the one called. An
      // empty name adds no record descriptor here and leaves the choice to the dictionary.
      if (!RecordEngine().empty())
        dict.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>())
            ->SetRecordEngine(RecordEngine());
      ASSERT_EQ(fDb->TableBuild(false, "Damaged", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
    }
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "Damaged"), 0u);
    std::vector<TRow> rows;
    // Row 10, for example, is {"row10", 10, 3}. AllRows repeats this formula, so the two have to
    // change together.
    for (int i = 0; i < kRows; ++i) rows.push_back({"row" + std::to_string(i), i, i % 7});
    Fill(cursor->Table(), rows);
    TzbMemoryStream notes;
    notes.Write("kept", 4);
    notes.SetPosition(0);
    ASSERT_EQ(cursor->sbcTableStreamWrite("Notes", &notes, true), 0u) << LastConvertedText();
    TzbBaseFile* file = cursor->Table()->Root()->MainFile();
    // Kept for later, when the table is closed and the helpers work out block positions in the
    // file on their own.
    fBlockBytes = file->fiBlockSizeBytes;
    FreeCursor(cursor);
    // Everything on disk: the recovery reads the files past the cache.
    ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    // The dot in the prefix matters: it keeps out files of tables whose names merely begin with
    // Damaged, such as Damaged_Recovered.
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      if (entry.path().filename().string().rfind("Damaged.", 0) == 0) fMainFile = entry.path().string();
    ASSERT_FALSE(fMainFile.empty());
    fBlockCount = static_cast<uint32_t>(std::filesystem::file_size(fMainFile) / fBlockBytes);
    // The blocks that hold records, as the header tells their owner.
    ASSERT_EQ(OpenCursor(cursor, "Damaged", omReadOnly), 0u);
    // The open table supplies just the record engine's id and the means to read a block header;
    // the bytes examined come from the file through BlockBytes.
    const int32_t id = cursor->Table()->RecordEngine()->GetRecoverID();
    TzbBaseFileHeaderAccessFactory* factory = cursor->Table()->Root()->MainFile()->HeaderAccessFactory();
    for (uint32_t block = 1; block < fBlockCount; ++block) {
      std::vector<uint8_t> bytes = BlockBytes(block);
      if (factory->GetID(bytes.data()) == id) fRecordBlocks.push_back(block);
    }
    FreeCursor(cursor);
    ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    // The tests pick the middle record block and need others on both sides. It also backs the
    // three-quarters bound after a lost block: with five evenly filled blocks, 1200 of 1500 rows
    // remain, above the bound of 1125.
    ASSERT_GT(fRecordBlocks.size(), 4u);
  }
  void TearDown() override {
    // Comes first so that the base class closes its tables through the real routines, even when a
    // test stopped before restoring them itself.
    zbFileRoutines = zbSystemFileRoutines;
    gFailingOffset.store(-1);
    {
      std::lock_guard hold(gReadGate.Lock);
      gReadGate.Armed = false;
      gReadGate.Reached = false;
      // Left open and unarmed, so a reader still held at the gate is released before the base
      // class tears down, and the next test finds no stale request.
      gReadGate.Open = true;
    }
    gReadGate.Changed.notify_all();
    TTableCursorTest::TearDown();
  }

  // Runs the recovery of aName to its end; aMeanwhile is called once the
  // task has started.
  TzbTaskStatus Recover(const std::string& aName = "Damaged",
                        const std::function<void(TzbServerTaskInfo&)>& aMeanwhile = nullptr) {
    TzbAbstractTaskInfo* started = nullptr;
    EXPECT_EQ(fDb->TableRecover(aName, "", started), 0u) << LastConvertedText();
    TzbTaskStatus status;
    // A recovery that could not start yields a default status; the failed expectation above has
    // already reported why.
    if (!started) return status;
    auto* task = static_cast<TzbServerTaskInfo*>(started);
    if (aMeanwhile) aMeanwhile(*task);
    bool completed = false;
    // Allows 12000 polls of 10 ms, about two minutes, which outlasts the 60 seconds a read can be
    // held at the gate. Completed alone is not enough to stop: the task object is freed below, so
    // its execution has to be over too.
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
    // A table that cannot be opened gives the same empty list as one without rows.
    if (OpenCursor(cursor, aName, omReadOnly) != 0) return {};
    std::vector<TRow> rows = StoredRows(cursor->Table());
    FreeCursor(cursor);
    return rows;
  }
  // Overwrites the block in place; opening for both input and output keeps the rest of the file.
  // The table should be closed, because the server's cache knows nothing of this write.
  void Damage(uint32_t aBlock, const std::vector<uint8_t>& aBytes) {
    std::fstream file(fMainFile, std::ios::in | std::ios::out | std::ios::binary);
    // Widened before multiplying, so the position is not limited to 32 bits. With blocks of 4096
    // bytes, block 3 starts at 12288.
    file.seekp(static_cast<std::streamoff>(aBlock) * fBlockBytes);
    file.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  }
  // The buffer starts zeroed, so a block cut short by the end of the file comes back padded with
  // zeros.
  std::vector<uint8_t> BlockBytes(uint32_t aBlock) {
    std::ifstream file(fMainFile, std::ios::binary);
    std::vector<uint8_t> bytes(fBlockBytes);
    file.seekg(static_cast<std::streamoff>(aBlock) * fBlockBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  // The rows that the record blocks aBlocks hold, as the table's record
  // engine reads them from the file.
  std::vector<TRow> RowsInBlocks(const std::vector<uint32_t>& aBlocks) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, "Damaged", omReadOnly), 0u);
    if (!cursor) return {};
    // The callback is a plain function without captures, so the table and the growing row list
    // reach it through this cookie.
    struct TCookie {
      TzbServerBaseTable* Table;
      std::vector<TRow> Rows;
    } cookie{cursor->Table(), {}};
    for (uint32_t block : aBlocks) {
      std::vector<uint8_t> bytes = BlockBytes(block);
      PzbByteArray data = nullptr;
      cursor->Table()->RecordEngine()->RecoverIterate(
          bytes.data(), block, &data,
          [](void* aCookie, int64_t, PzbByteArray aRecord) {
            auto& c = *static_cast<TCookie*>(aCookie);
            if (aRecord) c.Rows.push_back(RowOf(c.Table, aRecord));
            // Asks for the next record each time, so the iteration is not ended early from here; a
            // null record is skipped above.
            return rirContinue;
          },
          &cookie);
    }
    FreeCursor(cursor);
    // Closes the table again, so that the recovery run afterwards meets the same state that SetUp
    // left.
    EXPECT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    return cookie.Rows;
  }
  std::vector<TRow> AllRows() const {
    std::vector<TRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"row" + std::to_string(i), i, i % 7});
    return rows;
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
  // For a recovery these two counters count blocks of the main file, not rows, and block 0 is
  // included.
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
  // The system routines return before the results are opened, so the checks below read without the
  // simulated error.
  zbFileRoutines = zbSystemFileRoutines;
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsRead, fBlockCount);
  // The unreadable block still counts as read, but not as written.
  EXPECT_EQ(status.tsRecsWritten, fBlockCount - 1);
  const size_t recovered = RowsOf("Damaged_Recovered").size();
  EXPECT_LT(recovered, static_cast<size_t>(kRows));
  EXPECT_GT(recovered, static_cast<size_t>(kRows) * 3 / 4);
}

// The walk is held at a record block half-way through while the cancel is
// made: the records of the blocks read until then stay, committed.
TEST_F(RecoverTaskTest, ACancelKeepsWhatWasFound) {
  // With 10 record blocks, for example, held is 5 and the expected rows come from blocks 0 to 5 of
  // the list, six in all; hence held + 1 below.
  const size_t held = fRecordBlocks.size() / 2;
  // The held block is read after the cancel, and its records are copied
  // before the walk next looks at the status.
  std::vector<TRow> expected =
      RowsInBlocks(std::vector<uint32_t>(fRecordBlocks.begin(), fRecordBlocks.begin() + held + 1));
  ASSERT_FALSE(expected.empty());
  // Had the blocks up to the gate held every row, a cancel without effect would pass unnoticed.
  ASSERT_LT(expected.size(), static_cast<size_t>(kRows));
  std::sort(expected.begin(), expected.end(), ByA);
  gFailingFile = fMainFile;
  gFailingOffset.store(static_cast<int64_t>(fRecordBlocks[held]) * fBlockBytes);
  {
    std::lock_guard hold(gReadGate.Lock);
    // The gate is set up in full before the hook goes in, so the task cannot meet it half
    // prepared.
    gReadGate.TestThread = std::this_thread::get_id();
    gReadGate.Armed = true;
    gReadGate.Reached = false;
    gReadGate.Open = false;
  }
  zbFileRoutines.ReadAt = GatedReadAt;
  const TzbTaskStatus status = Recover("Damaged", [](TzbServerTaskInfo& aTask) {
    {
      std::unique_lock hold(gReadGate.Lock);
      EXPECT_TRUE(gReadGate.Changed.wait_for(hold, std::chrono::seconds(60), [] { return gReadGate.Reached; }))
          << "the walk never reached the held block";
    }
    // Called with Lock released and the reader still waiting, so the cancel is certain to come
    // before the held block is read.
    EXPECT_EQ(aTask.Cancel(), 0u);
    {
      std::lock_guard hold(gReadGate.Lock);
      gReadGate.Open = true;
    }
    gReadGate.Changed.notify_all();
  });
  zbFileRoutines = zbSystemFileRoutines;
  EXPECT_EQ(status.tsErrorCode, 13062u);
  // A cancelled recovery reports itself finished as well; the error code alone tells it from a
  // complete one.
  EXPECT_TRUE(status.tsFinished);
  // Read through a new cursor after the task is gone.
  std::vector<TRow> recovered = RowsOf("Damaged_Recovered");
  std::sort(recovered.begin(), recovered.end(), ByA);
  EXPECT_EQ(recovered, expected);
  EXPECT_TRUE(RowsOf("Damaged_Failed").empty());
}

// A named stream whose block is destroyed cannot be copied; the records and
// the streams after it still are.
TEST_F(RecoverTaskTest, ABrokenNamedStreamDoesNotStopTheRecovery) {
  const std::string marker = "annex-stream-payload";
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Damaged"), 0u);
  TzbMemoryStream annex;
  for (int i = 0; i < 4; ++i) annex.Write(marker.data(), static_cast<int32_t>(marker.size()));
  annex.SetPosition(0);
  // Before "Notes" in the list, so a stop there would lose "Notes" too.
  ASSERT_EQ(cursor->sbcTableStreamWrite("Annex", &annex, true), 0u) << LastConvertedText();
  FreeCursor(cursor);
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
  // Counted afresh, since writing the stream may have made the file longer than the fBlockCount
  // noted by SetUp.
  const uint32_t blocks = static_cast<uint32_t>(std::filesystem::file_size(fMainFile) / fBlockBytes);
  uint32_t annexBlock = 0;
  for (uint32_t block = 1; block < blocks && annexBlock == 0; ++block) {
    const std::vector<uint8_t> bytes = BlockBytes(block);
    // The block is found by its content: the payload repeats the marker, and the search ends at
    // the first block that contains it.
    if (std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end()) annexBlock = block;
  }
  ASSERT_NE(annexBlock, 0u);
  // Wipes the whole block, header included. The table was closed above, so the next open has to
  // take the damaged bytes from the file.
  Damage(annexBlock, std::vector<uint8_t>(fBlockBytes, 0xFF));
  // The stream is broken indeed.
  ASSERT_EQ(OpenCursor(cursor, "Damaged", omReadOnly), 0u) << LastConvertedText();
  TzbMemoryStream read;
  EXPECT_NE(cursor->sbcTableStreamRead("Annex", &read, true), 0u);
  FreeCursor(cursor);
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);

  const TzbTaskStatus status = Recover();
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_TRUE(status.tsFinished);
  std::vector<TRow> recovered = RowsOf("Damaged_Recovered");
  std::sort(recovered.begin(), recovered.end(), ByA);
  EXPECT_EQ(recovered, AllRows());
  ASSERT_EQ(OpenCursor(cursor, "Damaged_Recovered", omReadOnly), 0u);
  TzbMemoryStream notes;
  EXPECT_EQ(cursor->sbcTableStreamRead("Notes", &notes, true), 0u) << LastConvertedText();
  EXPECT_EQ(notes.Size(), 4);
  FreeCursor(cursor);
}

TEST_F(RecoverTaskTest, TheAutoIncrementValueIsCarriedOver) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("ID", "", zbtAutoInc, 0, 0, false);
  dict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  dict.AddAutoIncDescriptor();
  ASSERT_EQ(fDb->TableBuild(false, "Counted", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Counted"), 0u);
  // The table gets no rows, so the 41 expected below can only come from the counter itself and not
  // from the highest ID stored.
  ASSERT_EQ(cursor->AutoIncSet(41), 0u) << LastConvertedText();
  FreeCursor(cursor);
  ASSERT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
  const TzbTaskStatus status = Recover("Counted");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  uint32_t value = 0;
  EXPECT_EQ(fDb->TableAutoIncGet("Counted_Recovered", "", value), 0u) << LastConvertedText();
  EXPECT_EQ(value, 41u);
  // The failed table has the fields only, without a counter of its own.
  EXPECT_EQ(fDb->TableAutoIncGet("Counted_Failed", "", value), 0u) << LastConvertedText();
}

TEST_F(RecoverTaskTest, NestedTablesAreRecoveredWithTheirRoot) {
  TzbDataDictionary dict;
  // Takes the base descriptor, so the same three fields that TRow needs go into both the root
  // table and the nested one.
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

  const TzbTaskStatus status = Recover("Tree");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(RowsOf("Tree_Recovered").size(), 2u);
  // The suffix goes on the root's name, and the nested table keeps its own after the colon.
  EXPECT_EQ(RowsOf("Tree_Recovered:Lines").size(), 300u);
  EXPECT_TRUE(RowsOf("Tree_Failed:Lines").empty());
}

// Whatever the blocks hold, the recovery ends and the server stays up.
void RecoverTaskTest::DamageEveryRecordBlock() {
  // A fixed seed repeats the same noise on every run, so a failure can be reproduced. The cases
  // share the generator, and its sequence runs on from one to the next.
  std::mt19937 random(4711);
  // Read before any damage is done. The cases built on it write this one block over every record
  // block, so all of them then hold copies of the same records under different block numbers.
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
         // Starts at 4, so the first four bytes stay as they were and only the rest of the header
         // is spoiled; the case with the largest counts does the same.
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
    // Bytes is called anew for each block, so the noise differs between blocks. Whole blocks are
    // replaced, so nothing of the previous case remains in them.
    for (uint32_t block : fRecordBlocks) Damage(block, c.Bytes());
    // Nothing here removes the output tables between cases, so from the second case on the
    // recovery is expected to start although tables of those names were made before.
    const TzbTaskStatus status = Recover();
    EXPECT_TRUE(status.tsFinished);
    // Every block has to be visited whatever the earlier ones held. The error code and the number
    // of rows are left open, as they depend on the damage.
    EXPECT_EQ(status.tsRecsRead, fBlockCount);
    // The rows are discarded; the point is that whatever was salvaged can be opened and read
    // through without a crash.
    RowsOf("Damaged_Recovered");
    RowsOf("Damaged_Failed");
  }
}

TEST_F(RecoverTaskTest, DamagedBlocksNeverCrashTheTask) { DamageEveryRecordBlock(); }

// The same damage to the variable-length record engine's blocks.
class VariableRecoverTaskTest : public RecoverTaskTest {
 protected:
  // SetUp passes this name to SetRecordEngine, so the inherited helpers and the damage cases run
  // unchanged on the other block layout.
  std::string RecordEngine() const override { return "Variable"; }
};

TEST_F(VariableRecoverTaskTest, AnUndamagedTableComesBackWhole) {
  const TzbTaskStatus status = Recover();
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(RowsOf("Damaged_Recovered").size(), static_cast<size_t>(kRows));
}

TEST_F(VariableRecoverTaskTest, DamagedBlocksNeverCrashTheTask) { DamageEveryRecordBlock(); }

}  // namespace

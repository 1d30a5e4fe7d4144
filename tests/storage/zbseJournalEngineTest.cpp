#include "storage/zbseJournalEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/zbllLogWriter.h"
#include "foundation/zbllPlatformInterface.h"
#include "tests/storage/zbJournalTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbJournalTest;

constexpr uint32_t kBlock = 4096;

void PutU32(std::vector<uint8_t>& aOut, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aOut.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
}
uint32_t U32At(const std::vector<uint8_t>& aBytes, size_t aAt) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | aBytes[aAt + i];
  return v;
}

// A journal file written the way the format says, independently of the engine.
struct TJournalBytes {
  std::vector<uint8_t> Bytes;

  TJournalBytes(uint32_t aFlag, int32_t aKind) {
    Bytes = {'Z', 'B', 'J', 'H'};
    PutU32(Bytes, aFlag);
    PutU32(Bytes, static_cast<uint32_t>(aKind));
  }
  // A record whose image is aFill throughout, of the block size aSizeCode.
  TJournalBytes& Record(uint32_t aBlock, bool aOld, const std::string& aName, uint8_t aFill,
                        uint8_t aSizeCode = zbbs4k) {
    const size_t at = Bytes.size();
    Bytes.insert(Bytes.end(), {'Z', 'B', 'J', 'R'});
    PutU32(Bytes, aBlock);
    Bytes.insert(Bytes.end(),
                 {aSizeCode, static_cast<uint8_t>(aOld ? 0xFF : 0), 0, 0, static_cast<uint8_t>(aName.size())});
    Bytes.insert(Bytes.end(), aName.begin(), aName.end());
    Bytes.resize(at + zbJournalRecordHeadSize, 0);
    Bytes.resize(Bytes.size() + zbBlockSizeBytes[aSizeCode], aFill);
    return *this;
  }
};

struct TPromptCall {
  TzbJournalState State;
  std::string Name;
  std::string Message;
};
std::vector<TPromptCall> gPromptCalls;
bool gPromptAnswer = true;
int gTerminateCalls = 0;

bool RecordPrompt(TzbJournalState aState, const std::string&, const std::string&, const std::string& aName,
                  const std::string& aMessage) {
  gPromptCalls.push_back({aState, aName, aMessage});
  return gPromptAnswer;
}
void RecordTerminate() { ++gTerminateCalls; }

class TLog : public IzbLogWriter {
 public:
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                   int32_t) override {
    Lines.push_back(aMsg);
  }
  std::vector<std::string> Lines;
};

// A folder with a table file "t.zb" of 12 blocks, block n filled with n.
class JournalCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zbseJournalCheckXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    fDir = templ;
    std::vector<uint8_t> table;
    for (uint32_t n = 0; n < 12; ++n) table.resize(table.size() + kBlock, static_cast<uint8_t>(n));
    WriteWholeFile(Table(), table);
    gPromptCalls.clear();
    gPromptAnswer = true;
    gTerminateCalls = 0;
    zbTerminateHook = &RecordTerminate;
    zbSetJournalLog(&fLog);
  }
  void TearDown() override {
    zbJournalPrompt = nullptr;
    zbTerminateHook = nullptr;
    zbSetJournalLog(nullptr);
    zbSetJournalAnswer(jaCommit);
    std::filesystem::remove_all(fDir);
  }

  std::string Table() const { return fDir + "/t.zb"; }
  std::string Put(const std::string& aName, const TJournalBytes& aJournal) {
    WriteWholeFile(fDir + "/" + aName, aJournal.Bytes);
    return fDir + "/" + aName;
  }
  // The fill byte of each block of the table.
  std::vector<uint8_t> Blocks() const {
    const std::vector<uint8_t> bytes = ReadWholeFile(Table());
    std::vector<uint8_t> fills;
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const bool uniform = std::all_of(bytes.begin() + at, bytes.begin() + at + kBlock,
                                       [&](uint8_t b) { return b == bytes[at]; });
      fills.push_back(uniform ? bytes[at] : 0xEE);
    }
    return fills;
  }
  static std::vector<uint8_t> Untouched() {
    std::vector<uint8_t> fills;
    for (uint8_t n = 0; n < 12; ++n) fills.push_back(n);
    return fills;
  }
  void Check(TzbJournalEngineClass aClass = Tzb1xJournalEngine::JournalClass()) { aClass->Check("db", fDir); }

  std::string fDir;
  TLog fLog;
};

TEST_F(JournalCheckTest, FolderWithoutJournalsIsLeftAlone) {
  zbJournalPrompt = &RecordPrompt;
  EXPECT_NO_THROW(Check());
  EXPECT_EQ(Untouched(), Blocks());
  EXPECT_TRUE(gPromptCalls.empty());
}

TEST_F(JournalCheckTest, MissingFolderRaises10018) {
  EXPECT_EQ(10018u, zbErrorCodeOf([&] { Tzb1xJournalEngine::JournalClass()->Check("db", fDir + "/missing"); }));
}

TEST_F(JournalCheckTest, IncompleteJournalIsDiscardedUntouched) {
  zbJournalPrompt = &RecordPrompt;
  const std::string journal = Put("1.n$2", TJournalBytes(0, 2).Record(3, true, "t.zb", 0x77));
  const std::string blank = fDir + "/2.n$2";
  WriteWholeFile(blank, std::vector<uint8_t>(7, 0));  // the header never reached the disk
  Check();
  EXPECT_EQ(Untouched(), Blocks());
  EXPECT_FALSE(zbFileExists(journal));
  EXPECT_FALSE(zbFileExists(blank));
  ASSERT_EQ(2u, gPromptCalls.size());
  EXPECT_EQ(jsIncomplete, gPromptCalls[0].State);
  EXPECT_EQ("1.n$2", gPromptCalls[0].Name);
}

// The direction of each journal kind under each checking class.
TEST_F(JournalCheckTest, CompleteJournalsReplayTheirDirection) {
  struct TCase {
    int32_t Kind;
    TzbJournalEngineClass Class;
    bool Prompt;
    bool Answer;
    TzbJournalAnswer Setting;
    bool New;  // the new images are written
  };
  const TzbJournalEngineClass base = Tzb1xJournalEngine::JournalClass();
  const TzbJournalEngineClass commit = Tzb1xCommitJournalEngine::JournalClass();
  const TzbJournalEngineClass rollback = Tzb1xRollbackJournalEngine::JournalClass();
  const TCase cases[] = {
      {2, base, false, true, jaCommit, false},     {1, base, true, false, jaRollback, true},
      {0, commit, true, false, jaCommit, true},    {0, rollback, true, true, jaCommit, false},
      {0, base, true, false, jaCommit, false},     {0, base, true, true, jaRollback, true},
      {0, base, false, true, jaCommit, true},      {0, base, false, true, jaRollback, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.Kind) + " by " + c.Class->Name + (c.Prompt ? " asked" : " unasked"));
    std::filesystem::remove_all(fDir);  // the fixture's folder: each case makes its own
    SetUp();
    zbJournalPrompt = c.Prompt ? &RecordPrompt : nullptr;
    gPromptAnswer = c.Answer;
    zbSetJournalAnswer(c.Setting);
    // Blocks 0 and 5 changed, block 9 added: no old image for it.
    TJournalBytes journal(0xFFFFFFFF, c.Kind);
    journal.Record(0, true, "t.zb", 0x10).Record(0, false, "t.zb", 0x20);
    journal.Record(5, true, "t.zb", 0x15).Record(5, false, "t.zb", 0x25).Record(9, false, "t.zb", 0x29);
    const std::string name = Put("7.n$2", journal);
    Check(c.Class);
    std::vector<uint8_t> expected = Untouched();
    expected[0] = c.New ? 0x20 : 0x10;
    expected[5] = c.New ? 0x25 : 0x15;
    if (c.New) expected[9] = 0x29;
    EXPECT_EQ(expected, Blocks());
    EXPECT_FALSE(zbFileExists(name));
    const bool asked = c.Kind == 0 && c.Class == base && c.Prompt;
    ASSERT_EQ(asked ? 1u : 0u, gPromptCalls.size());
    if (asked) {
      EXPECT_EQ(jsComplete, gPromptCalls[0].State);
    }
    ASSERT_FALSE(fLog.Lines.empty());
    EXPECT_NE(std::string::npos, fLog.Lines.back().find(c.New ? "was committed" : "was rolled back"));
    zbJournalPrompt = nullptr;
    std::filesystem::remove_all(fDir);
  }
}

TEST_F(JournalCheckTest, SeveralJournalsReplayInCommitOrder) {
  Put("10.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(1, false, "t.zb", 0xB1));
  Put("9.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(1, false, "t.zb", 0xA1).Record(2, false, "t.zb", 0xA2));
  Put("11.n$2", TJournalBytes(0, 1).Record(2, false, "t.zb", 0xC2));
  Check();
  std::vector<uint8_t> expected = Untouched();
  expected[1] = 0xB1;
  expected[2] = 0xA2;
  EXPECT_EQ(expected, Blocks());
  for (const auto& entry : std::filesystem::directory_iterator(fDir)) EXPECT_EQ("t.zb", entry.path().filename());
}

TEST_F(JournalCheckTest, ForeignFileIsSkippedAndLeft) {
  zbJournalPrompt = &RecordPrompt;
  const std::string foreign = fDir + "/5.n$2";
  WriteWholeFile(foreign, std::vector<uint8_t>(100, 'x'));
  EXPECT_NO_THROW(Check());
  EXPECT_TRUE(zbFileExists(foreign));
  ASSERT_EQ(1u, gPromptCalls.size());
  EXPECT_EQ(jsSkipping, gPromptCalls[0].State);
  EXPECT_NE(std::string::npos, gPromptCalls[0].Message.find("is not a ZorbeDB formatted file"));
}

// A complete journal in doubt: nothing is written, not even its sound
// records, the journal stays, the later journals are not replayed, and the
// check raises so that the folder stays closed for writing.
TEST_F(JournalCheckTest, JournalInDoubtWritesNothingAndKeepsTheFolderClosed) {
  struct TCase {
    const char* What;
    size_t At;  // byte of the second record's head to change (-1: cut the image)
    uint8_t Value;
    uint32_t Code;
  };
  const size_t second = zbJournalHeaderSize + zbJournalRecordHeadSize + kBlock;
  const TCase cases[] = {
      {"record signature", 0, 'X', 9992}, {"size code", 8, 7, 9992},   {"image kind", 9, 5, 9992},
      {"reserved byte", 10, 1, 9992},     {"name length", 12, 0, 9992}, {"bytes after the name", 30, 1, 9992},
      {"parent folder", 13, '.', 9992},   {"cut image", SIZE_MAX, 0, 9217},
  };
  for (const TCase& c : cases) {
    for (const bool prompt : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (prompt ? " asked" : " unasked"));
      std::filesystem::remove_all(fDir);  // the fixture's folder: each case makes its own
      SetUp();
      zbJournalPrompt = prompt ? &RecordPrompt : nullptr;
      TJournalBytes journal(0xFFFFFFFF, 1);
      journal.Record(1, false, "t.zb", 0x51).Record(2, false, c.At == 13 ? "../t.zb" : "t.zb", 0x52);
      if (c.At == SIZE_MAX)
        journal.Bytes.resize(journal.Bytes.size() - 100);
      else if (c.At != 13)
        journal.Bytes[second + c.At] = c.Value;
      const std::string name = Put("3.n$2", journal);
      const std::string later = Put("4.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(3, false, "t.zb", 0x53));
      if (prompt) {
        EXPECT_THROW(Check(), EAbort);
        ASSERT_EQ(1u, gPromptCalls.size());
        EXPECT_EQ(jsTrash, gPromptCalls[0].State);
        EXPECT_EQ("3.n$2", gPromptCalls[0].Name);
      } else {
        EXPECT_EQ(c.Code, zbErrorCodeOf([&] { Check(); }));
      }
      EXPECT_EQ(1, gTerminateCalls);
      EXPECT_EQ(Untouched(), Blocks());
      EXPECT_TRUE(zbFileExists(name));
      EXPECT_TRUE(zbFileExists(later));
      zbJournalPrompt = nullptr;
      std::filesystem::remove_all(fDir);
    }
  }
}

TEST_F(JournalCheckTest, UnknownKindOrMissingTableIsInDoubt) {
  Put("1.n$2", TJournalBytes(0xFFFFFFFF, 7).Record(1, false, "t.zb", 0x61));
  EXPECT_NE(0u, zbErrorCodeOf([&] { Check(); }));
  EXPECT_EQ(Untouched(), Blocks());
  std::filesystem::remove(fDir + "/1.n$2");
  Put("1.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(1, false, "t.zb", 0x61).Record(1, false, "gone.zb", 0x62));
  EXPECT_THROW(Check(), Exception);
  EXPECT_EQ(Untouched(), Blocks());
  EXPECT_TRUE(zbFileExists(fDir + "/1.n$2"));
}

TEST_F(JournalCheckTest, JournalThatCannotBeDeletedKeepsTheFolderClosed) {
  Put("1.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(1, false, "t.zb", 0x71));
  {
    TFileLayer layer(fDir);
    zbFileRoutines.RemoveFile = [](const std::string& aName) {
      throw EOSError("unlink(\"" + aName + "\"): Permission denied", 13);
    };
    EXPECT_EQ(15393u, zbErrorCodeOf([&] { Check(); }));
  }
  EXPECT_EQ(1, gTerminateCalls);
  EXPECT_TRUE(zbFileExists(fDir + "/1.n$2"));
  // Replayed once more at the next check, to the same result.
  Check();
  std::vector<uint8_t> expected = Untouched();
  expected[1] = 0x71;
  EXPECT_EQ(expected, Blocks());
  EXPECT_FALSE(zbFileExists(fDir + "/1.n$2"));
}

TEST_F(JournalCheckTest, BlockBeyondFourGigabytesLandsAtItsOffset) {
  const uint32_t block = (uint32_t{5} << 30) / kBlock + 3;
  const int fd = open(Table().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (int64_t{block} + 1) * kBlock));  // sparse
  Put("1.n$2", TJournalBytes(0xFFFFFFFF, 1).Record(block, false, "t.zb", 0x81));
  Check();
  std::vector<uint8_t> back(kBlock);
  ASSERT_EQ(static_cast<ssize_t>(kBlock), pread(fd, back.data(), kBlock, int64_t{block} * kBlock));
  close(fd);
  EXPECT_EQ(std::vector<uint8_t>(kBlock, 0x81), back);
}

// --- The engines in the commit ----------------------------------------------------

// Keeps a copy of the journal as it was complete, just before it goes.
template <class TBase>
class TCopyingJournal : public TBase {
 public:
  using TBase::TBase;
  void RemoveJournal() override {
    sCopy = ReadWholeFile(this->bjeFileName);
    TBase::RemoveJournal();
  }
  static inline std::vector<uint8_t> sCopy;
};

class JournalCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fTable.Open(true);
    fTable.AddCommitted(1, 40, nullptr);  // one full data block
  }
  std::vector<uint8_t> TableBytes() { return ReadWholeFile(fTable.fDir + "/table.zb"); }

  TJournalTable fTable;
};

// The journal of a one-record insert, byte by byte: the header, then for
// each block the commit writes its old image (as the file held it before)
// and its new one (as the file holds it after), as the kind records them.
TEST_F(JournalCommitTest, JournalBytesOfEachKind) {
  struct TKind {
    int32_t Kind;
    std::unique_ptr<TzbBaseJournalEngine> (*Make)(const std::string&);
  };
  const TKind kinds[] = {
      {0, [](const std::string& n) -> std::unique_ptr<TzbBaseJournalEngine> {
         return std::make_unique<TCopyingJournal<Tzb1xJournalEngine>>(n);
       }},
      {1, [](const std::string& n) -> std::unique_ptr<TzbBaseJournalEngine> {
         return std::make_unique<TCopyingJournal<Tzb1xCommitJournalEngine>>(n);
       }},
      {2, [](const std::string& n) -> std::unique_ptr<TzbBaseJournalEngine> {
         return std::make_unique<TCopyingJournal<Tzb1xRollbackJournalEngine>>(n);
       }},
  };
  uint32_t key = 41;
  for (const TKind& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.Kind));
    const std::vector<uint8_t> before = TableBytes();
    TTrans trans(fTable.fBufMgr.get());
    fTable.Add(trans, key++);
    trans.SetJournal(k.Make(zbJournalFileName(fTable.fDir, 100 + k.Kind)));
    TzbFlushList list;
    fTable.fBufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(false);
    const std::vector<uint8_t> after = TableBytes();
    const std::vector<uint8_t>& j = TCopyingJournal<Tzb1xJournalEngine>::sCopy;
    const std::vector<uint8_t>& journal =
        k.Kind == 0 ? j
                    : (k.Kind == 1 ? TCopyingJournal<Tzb1xCommitJournalEngine>::sCopy
                                   : TCopyingJournal<Tzb1xRollbackJournalEngine>::sCopy);
    ASSERT_GE(journal.size(), zbJournalHeaderSize);
    EXPECT_EQ((std::vector<uint8_t>{'Z', 'B', 'J', 'H', 0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(k.Kind), 0, 0, 0}),
              std::vector<uint8_t>(journal.begin(), journal.begin() + 12));
    // The blocks the commit changed: every one is journaled, the header too.
    std::set<uint32_t> changed;
    for (uint32_t b = 0; b * kBlock < after.size(); ++b) {
      const bool existed = (b + 1) * kBlock <= before.size();
      if (!existed || !std::equal(after.begin() + b * kBlock, after.begin() + (b + 1) * kBlock,
                                  before.begin() + b * kBlock))
        changed.insert(b);
    }
    ASSERT_TRUE(changed.count(0));
    std::multiset<std::pair<uint32_t, bool>> seen;
    for (size_t at = zbJournalHeaderSize; at < journal.size(); at += zbJournalRecordHeadSize + kBlock) {
      ASSERT_LE(at + zbJournalRecordHeadSize + kBlock, journal.size());
      EXPECT_EQ(0, std::memcmp(journal.data() + at, "ZBJR", 4));
      const uint32_t block = U32At(journal, at + 4);
      EXPECT_EQ(0, journal[at + 8]);  // 4 KB
      const bool old = journal[at + 9] == 0xFF;
      EXPECT_TRUE(old || journal[at + 9] == 0);
      EXPECT_EQ(0, journal[at + 10]);
      EXPECT_EQ(0, journal[at + 11]);
      EXPECT_EQ(8, journal[at + 12]);
      EXPECT_EQ("table.zb", std::string(journal.begin() + at + 13, journal.begin() + at + 21));
      EXPECT_TRUE(std::all_of(journal.begin() + at + 21, journal.begin() + at + zbJournalRecordHeadSize,
                              [](uint8_t b) { return b == 0; }));
      const std::vector<uint8_t>& source = old ? before : after;
      ASSERT_LE((block + 1) * kBlock, source.size());
      EXPECT_TRUE(std::equal(journal.begin() + at + zbJournalRecordHeadSize,
                             journal.begin() + at + zbJournalRecordHeadSize + kBlock, source.begin() + block * kBlock))
          << "image of block " << block << (old ? " (old)" : " (new)");
      seen.insert({block, old});
    }
    std::multiset<std::pair<uint32_t, bool>> expected;
    for (uint32_t b : changed) {
      // Space the file grew ahead by holds no block yet: a block new in the
      // transaction has no old image.
      const bool existed = (b + 1) * kBlock <= before.size() &&
                           std::any_of(before.begin() + b * kBlock, before.begin() + (b + 1) * kBlock,
                                       [](uint8_t x) { return x != 0; });
      if (k.Kind != 1 && existed) expected.insert({b, true});
      if (k.Kind != 2) expected.insert({b, false});
    }
    EXPECT_EQ(expected, seen);
    EXPECT_FALSE(zbFileExists(zbJournalFileName(fTable.fDir, 100 + k.Kind)));
  }
}

// A complete journal whose records do not fit the table they name, found
// beside a fresh table of 4 KB blocks: refused whole before anything is
// written, with the code and text of a damaged journal naming it, and kept.
TEST_F(JournalCommitTest, JournalThatDoesNotFitItsTableIsRefusedWhole) {
  struct TRecord {
    uint32_t Block;
    uint8_t SizeCode;
    uint8_t Fill;
  };
  struct TCase {
    const char* Name;
    std::vector<TRecord> Records;
    const char* What;  // in the text, with the offset of the record refused
    size_t At;
  };
  fTable.Close();
  const uint32_t blocks = static_cast<uint32_t>(TableBytes().size() / kBlock);
  const size_t second = zbJournalHeaderSize + zbJournalRecordHeadSize + kBlock;
  const TCase cases[] = {
      {"block far past the end", {{0xFFFFFFFE, zbbs4k, 'A'}}, "block number", zbJournalHeaderSize},
      {"size code of 8 KB blocks", {{2, zbbs8k, 'B'}}, "block size code", zbJournalHeaderSize},
      {"sound record, then one past any end", {{3, zbbs4k, 'D'}, {0xFFFFFFFF, zbbs4k, 'E'}}, "block number", second},
      // One new block may follow the file's end for each block the journal
      // holds, and no further.
      {"beyond the journal's own growth", {{blocks + 1, zbbs4k, 'F'}}, "block number", zbJournalHeaderSize},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> before = TableBytes();
    TJournalBytes journal(0xFFFFFFFF, 1);
    for (const TRecord& r : c.Records) journal.Record(r.Block, false, "table.zb", r.Fill, r.SizeCode);
    const std::string name = zbJournalFileName(fTable.fDir, 1);
    WriteWholeFile(name, journal.Bytes);
    uint32_t code = 0;
    std::string text;
    try {
      Tzb1xJournalEngine::JournalClass()->Check("db", fTable.fDir);
    } catch (const EzbBaseException& e) {
      code = e.GetErrorCode();
      text = e.Message();
    }
    EXPECT_EQ(9992u, code);
    EXPECT_NE(std::string::npos,
              text.find("\"" + name + "\" is a damaged journal: " + c.What + " at offset " + std::to_string(c.At)))
        << text;
    // The size first: a grown table is sparse and may be far too large to read.
    ASSERT_EQ(before.size(), std::filesystem::file_size(fTable.fDir + "/table.zb"));
    EXPECT_TRUE(before == TableBytes()) << "the table was written";
    EXPECT_TRUE(zbFileExists(name));
    std::filesystem::remove(name);
  }
  // The sound growth replays: the block right after the file's end.
  WriteWholeFile(zbJournalFileName(fTable.fDir, 1),
                 TJournalBytes(0xFFFFFFFF, 1).Record(blocks, false, "table.zb", 'G').Bytes);
  Tzb1xJournalEngine::JournalClass()->Check("db", fTable.fDir);
  const std::vector<uint8_t> after = TableBytes();
  ASSERT_EQ(size_t{blocks + 1} * kBlock, after.size());
  EXPECT_TRUE(std::all_of(after.end() - kBlock, after.end(), [](uint8_t b) { return b == 'G'; }));
}

// A journal found after a crash, kept byte for byte in the test's data
// folder: journal 1 of a folder whose table "t.zb" has 11 blocks. It holds a
// file header image whose counts are overwritten with text (its used-block
// count reads 1,148,727,650), then images of blocks 12, 13 and 1038. The
// header image is no header a table could have, and block 1038 lies far past
// what the table and the journal's growth allow: the journal is refused
// before anything is written, and kept.
TEST_F(JournalCommitTest, AJournalWithADamagedHeaderImageWritesNothingPastItsTable) {
  const std::vector<uint8_t> journal =
      ReadWholeFile((std::filesystem::path(__FILE__).parent_path() / "data" / "journal-blocks-beyond-table-end").string());
  ASSERT_EQ(journal.size(), 17468u);
  for (uint32_t key = 41; TableBytes().size() < 11 * kBlock; key += 40) fTable.AddCommitted(key, 40, nullptr);
  fTable.Close();
  ASSERT_EQ(TableBytes().size(), 11 * kBlock);
  // The same file under the name the journal gives it.
  const std::string table = fTable.fDir + "/t.zb";
  WriteWholeFile(table, TableBytes());
  const std::vector<uint8_t> before = ReadWholeFile(table);
  const std::string name = zbJournalFileName(fTable.fDir, 1);
  WriteWholeFile(name, journal);
  uint32_t code = 0;
  std::string text;
  try {
    Tzb1xJournalEngine::JournalClass()->Check("db", fTable.fDir);
  } catch (const EzbBaseException& e) {
    code = e.GetErrorCode();
    text = e.Message();
  }
  EXPECT_EQ(9992u, code);
  EXPECT_NE(std::string::npos, text.find("\"" + name + "\" is a damaged journal: file header image at offset 12"))
      << text;
  ASSERT_EQ(std::filesystem::file_size(table), 45056u) << "the table grew";
  EXPECT_TRUE(before == ReadWholeFile(table)) << "the table was written";
  EXPECT_TRUE(zbFileExists(name));
}

// Written, synced and made durable in the one order that survives a crash at
// any point.
TEST_F(JournalCommitTest, CommitWritesAndSyncsInTheFailSafeOrder) {
  fTable.Close();
  TFileLayer layer(fTable.fDir);
  fTable.Open(false);
  fTable.AddCommitted(41, 1, Tzb1xRollbackJournalEngine::JournalClass());
  std::vector<std::string> log;
  for (const std::string& e : layer.Log())
    if (e.rfind("truncate:", 0) != 0 && (log.empty() || log.back() != e)) log.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"create:1.n$2", "dirsync:1.n$2", "write:1.n$2", "sync:1.n$2", "write:1.n$2",
                                      "sync:1.n$2", "write:table.zb", "sync:table.zb", "remove:1.n$2",
                                      "dirsync:1.n$2"}),
            log);
}

TEST_F(JournalCommitTest, EngineDestroyedBeforeTheFlushDeletesItsFileUnlessKept) {
  for (const bool keep : {false, true}) {
    const std::string name = zbJournalFileName(fTable.fDir, keep ? 2 : 1);
    {
      Tzb1xRollbackJournalEngine engine(name);
      engine.PrepareJournal();
      engine.FinalizeJournal();
      EXPECT_TRUE(zbFileExists(name));
      engine.bjeKeepFile = keep;
    }
    EXPECT_EQ(keep, zbFileExists(name));
  }
}

TEST(JournalEngineClass, SettingAndNames) {
  EXPECT_EQ(Tzb1xRollbackJournalEngine::JournalClass(), JournalEngineClass);
  EXPECT_EQ(Tzb1xCommitJournalEngine::JournalClass(), zbFindJournalEngineClass("tzb1xcommitjournalengine"));
  EXPECT_EQ(Tzb1xJournalEngine::JournalClass(), zbFindJournalEngineClass("Tzb1xJournalEngine"));
  EXPECT_EQ(nullptr, zbFindJournalEngineClass("TzbOtherJournal"));
  EXPECT_EQ(std::string("Tzb1xRollbackJournalEngine,Tzb1xJournalEngine,Tzb1xCommitJournalEngine"),
            zbJournalEngineClassNames);
  EXPECT_EQ(0, Tzb1xJournalEngine("x").JournalKind());
  EXPECT_EQ(1, Tzb1xCommitJournalEngine("x").JournalKind());
  EXPECT_EQ(2, Tzb1xRollbackJournalEngine("x").JournalKind());
  EXPECT_EQ("/db/12.n$2", zbJournalFileName("/db", 12));
}

}  // namespace

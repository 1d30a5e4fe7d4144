/*
 * Checks the auto-increment engine against real table files: the values it hands out, the bytes it
 * stores, and what it does at the maximum, after a rollback and for a nested table. A test
 * describes the counter in the dictionary first, then opens the file, since the engine is built
 * from that descriptor. Opening for creation commits the header and the new counter in a
 * transaction of its own and leaves a fresh one for the test. Reopening goes through a commit and
 * a full close, so that later reads come from disk rather than from the cache.
 */
#include "storage/zbseAutoIncEngineSimple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr uint32_t kUsable = 4096 - 4;
constexpr uint32_t kMax = 4294967295u;

// A table file on disk holding the counter of the root table and, when
// asked, of nested table 9 in its child header.
class AutoIncEngineTest : public ::testing::Test, protected TDiskTable {
 protected:
  AutoIncEngineTest() : TDiskTable("zbseAutoIncTest") {}

  void TearDown() override { Close(); }

  // A plain descriptor when aStep is 0.
  void Describe(uint32_t aInitial, uint32_t aStep) {
    if (aStep == 0) {
      fDict->AddAutoIncDescriptor();
      return;
    }
    auto* adv = static_cast<TzbAdvAutoIncDescriptor*>(
        fDict->AddAutoIncDescriptor(TzbBaseTableDescriptor::TzbAutoIncClass::For<TzbAdvAutoIncDescriptor>()));
    adv->SetInitialValue(aInitial);
    adv->SetStep(aStep);
  }

  // Order matters: the block accesses take the file pointer, so the file is opened first, and the
  // header must exist or be read before an engine looks for its section. With a transaction
  // CreateEngine lays the section out; with null, on reopening, it expects to find one.
  void Open(bool aCreate, bool aNested = false) {
    OpenTable(aCreate);
    fRoot.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "table", 0));
    fNested.reset(zbNew<TzbBlockAccess>(fFile.get(), fRoot.get(), "table:nested", 9));
    std::unique_ptr<TTrans> trans;
    if (aCreate) {
      trans = std::make_unique<TTrans>(fBufMgr.get());
      ASSERT_EQ(0u, fFile->AddHeader(trans.get(), {}, kV2));
    } else {
      ReadHeader();
    }
    fEngine = TzbBaseAutoIncEngine::CreateEngine(*fDict, {fRoot.get()}, trans.get());
    if (aNested) fNestedEngine = TzbBaseAutoIncEngine::CreateEngine(*fDict, {fNested.get()}, trans.get());
    if (trans) Commit(*trans);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
  }

  // Takes things down against the order in which Open builds them: the nested access goes before
  // the root access it was given, and CloseTable comes last because it destroys the file and the
  // buffer manager the others point to. Harmless when nothing is open, so a test may call it ahead
  // of its first Open.
  void Close() {
    fTrans.reset();
    fEngine.reset();
    fNestedEngine.reset();
    fNested.reset();
    fRoot.reset();
    CloseTable();
  }

  void CommitAndReopen(bool aNested = false) {
    Commit(*fTrans);
    Close();
    Open(false, aNested);
  }

  // Reads past the buffer manager, so only what a flush has written shows up here; changes still
  // pending in fTrans do not.
  std::vector<uint8_t> FileBytes() const {
    std::ifstream in(fDir + "/table.zb", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBlockAccess> fRoot;
  std::unique_ptr<TzbBlockAccess> fNested;
  std::unique_ptr<TzbBaseAutoIncEngine> fEngine;
  std::unique_ptr<TzbBaseAutoIncEngine> fNestedEngine;
  std::unique_ptr<TTrans> fTrans;
};

TEST_F(AutoIncEngineTest, StepsAndSeedsGiveTheirValues) {
  struct TCase {
    uint32_t Initial, Step;  // Step 0: plain descriptor
    uint32_t Counter;        // after creation
    std::vector<uint32_t> Values;
  };
  // The stored counter is the last value used, so creation stores Initial - Step modulo 2^32. For
  // 1 and 10 that is kMax - 8, and adding 10 wraps round to 1; for 5 and kMax it is 6, and 6 +
  // kMax wraps to 5.
  const TCase cases[] = {
      {0, 0, 0, {1, 2}},
      {100, 10, 90, {100, 110, 120}},
      {1, 10, kMax - 8, {1, 11}},           // the start wraps below zero
      {kMax, 1, kMax - 1, {kMax}},          // the last value there is
      {5, kMax, 6, {5}},                    // the widest step
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Initial);
    Close();
    Describe(c.Initial, c.Step);
    Open(true);
    EXPECT_EQ("zb1xDefault", fDict->AutoIncDescriptor()->AutoIncEngine());
    EXPECT_EQ(c.Counter, fEngine->ReadAutoIncValue(fTrans.get()));
    for (uint32_t v : c.Values) EXPECT_EQ(v, fEngine->NextAutoIncValue(fTrans.get()));
    EXPECT_EQ(c.Values.back(), fEngine->ReadAutoIncValue(fTrans.get()));
  }
  // Both last cases are at the top now.
  EXPECT_EQ(9731u, zbErrorCodeOf([&] { fEngine->NextAutoIncValue(fTrans.get()); }));
}

TEST_F(AutoIncEngineTest, TheSectionMatchesTheGoldenImageAndSurvivesReopening) {
  Describe(100, 10);
  Open(true);
  std::vector<uint8_t> bytes = FileBytes();
  ASSERT_LE(4096u, bytes.size());
  // Covers bytes 256 to 4095 of block 0, everything not written below being zero, so a stray byte
  // fails too.
  std::vector<uint8_t> golden(4096 - 256, 0);
  // The section is placed from the end of the block: top is 4091 and the four counter bytes start
  // at 4087.
  const uint16_t top = kUsable - 1, at = top - 4;
  std::memcpy(&golden[0], &top, 2);
  // The name is preceded by its length, 7; its section offset follows directly at byte 10.
  const uint8_t dir[] = {7, 'A', 'u', 't', 'o', 'I', 'n', 'c'};
  std::memcpy(&golden[2], dir, sizeof dir);
  std::memcpy(&golden[10], &at, 2);
  const uint32_t counter = 90;
  std::memcpy(&golden[at - 256], &counter, 4);
  EXPECT_EQ(golden, std::vector<uint8_t>(bytes.begin() + 256, bytes.begin() + 4096));

  EXPECT_EQ(100u, fEngine->NextAutoIncValue(fTrans.get()));
  CommitAndReopen();
  EXPECT_EQ(100u, fEngine->ReadAutoIncValue(nullptr));
  EXPECT_EQ(100u, U32(FileBytes().data() + at));
  EXPECT_EQ(110u, fEngine->NextAutoIncValue(fTrans.get()));
}

TEST_F(AutoIncEngineTest, ASetValueIsWhereCountingGoesOn) {
  Describe(100, 10);
  Open(true);
  // A set value counts as already used: the next is 500 + 10, not 500 itself.
  fEngine->SetAutoIncValue(fTrans.get(), 500);
  EXPECT_EQ(500u, fEngine->ReadAutoIncValue(fTrans.get()));
  EXPECT_EQ(510u, fEngine->NextAutoIncValue(fTrans.get()));
}

TEST_F(AutoIncEngineTest, AtTheMaximumTheCounterStays) {
  struct TCase {
    uint32_t Step, Counter;
  };
  // Each next value would pass kMax: by 1 for step 1, by 5 for step 10 and by 1 for step 3. The
  // counter must be left as it was, not moved up to the maximum.
  for (const TCase c : {TCase{1, kMax}, TCase{10, kMax - 5}, TCase{3, kMax - 2}}) {
    SCOPED_TRACE(c.Step);
    Close();
    Describe(1, c.Step);
    Open(true);
    fEngine->SetAutoIncValue(fTrans.get(), c.Counter);
    std::string message;
    try {
      fEngine->NextAutoIncValue(fTrans.get());
      ADD_FAILURE() << "no error";
    } catch (const EzbseAutoIncEngineException& e) {
      EXPECT_EQ(9731u, e.GetErrorCode());
      message = e.GetErrorString();
    }
    EXPECT_EQ("Maximum AutoInc value has been reached", message);
    EXPECT_EQ(c.Counter, fEngine->ReadAutoIncValue(fTrans.get()));
  }
}

TEST_F(AutoIncEngineTest, ValuesOfARolledBackTransactionComeAgain) {
  Describe(0, 0);
  Open(true);
  EXPECT_EQ(1u, fEngine->NextAutoIncValue(fTrans.get()));
  EXPECT_EQ(2u, fEngine->NextAutoIncValue(fTrans.get()));
  fBufMgr->RollbackTransaction(fTrans.get());
  fTrans = std::make_unique<TTrans>(fBufMgr.get());
  // Without a transaction the read gives the committed value, here still the one from creation.
  EXPECT_EQ(0u, fEngine->ReadAutoIncValue(nullptr));
  EXPECT_EQ(1u, fEngine->NextAutoIncValue(fTrans.get()));
}

TEST_F(AutoIncEngineTest, ANestedTableCountsInItsChildHeader) {
  Describe(0, 0);
  Open(true, true);
  EXPECT_EQ(1u, fEngine->NextAutoIncValue(fTrans.get()));
  EXPECT_EQ(2u, fEngine->NextAutoIncValue(fTrans.get()));
  EXPECT_EQ(1u, fNestedEngine->NextAutoIncValue(fTrans.get()));
  CommitAndReopen(true);
  EXPECT_EQ(2u, fEngine->ReadAutoIncValue(nullptr));
  EXPECT_EQ(1u, fNestedEngine->ReadAutoIncValue(nullptr));
  EXPECT_EQ(2u, fNestedEngine->NextAutoIncValue(fTrans.get()));
  // Same section name, two header blocks: block 0 and the child header.
  auto* simple = dynamic_cast<TzbSimpleAutoIncEngine*>(fNestedEngine.get());
  ASSERT_NE(nullptr, simple);
  // Offset 4087 again, as in the root table's header: equal names and offsets do not clash because
  // each header block has its own sections.
  EXPECT_EQ(kUsable - 1 - 4, simple->HeaderSection());
  EXPECT_NE(0u, fNested->HeaderBlock());
}

TEST_F(AutoIncEngineTest, AFileWithoutTheSectionIsRefused) {
  fDict->RemoveAutoIncDescriptor();
  Open(true, true);
  EXPECT_EQ(nullptr, fEngine);
  Describe(0, 0);
  // With no transaction the missing section cannot be created, so the call raises. Below, the
  // first call adds the section and the second fails on the duplicate.
  EXPECT_EQ(8712u, zbErrorCodeOf([&] { TzbBaseAutoIncEngine::CreateEngine(*fDict, {fRoot.get()}, nullptr); }));
  EXPECT_EQ(10009u, zbErrorCodeOf([&] {
              TzbBaseAutoIncEngine::CreateEngine(*fDict, {fRoot.get()}, fTrans.get());
              TzbBaseAutoIncEngine::CreateEngine(*fDict, {fRoot.get()}, fTrans.get());
            }));
}

}  // namespace

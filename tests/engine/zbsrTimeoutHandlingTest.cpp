#include "engine/zbsrTimeoutHandling.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllThread.h"
#include "platform/zbThread.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "storage/zbseRecordEngineStatic.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

// Each test runs on a fresh thread, so no deadline state leaks between tests.
template <class F>
void OnFreshThread(F&& aBody) {
  std::thread(std::forward<F>(aBody)).join();
}

// The test's clock: ticks move only when the test moves them.
std::atomic<uint64_t> gTestTicks{0};
uint64_t TestTicks() { return gTestTicks.load(); }

// Runs aBody on a fresh thread whose deadlines count the test's clock.
template <class F>
void OnTestClock(F&& aBody) {
  OnFreshThread([&] {
    gTestTicks = 5000000;
    zbSetDeadlineTickSource(&TestTicks);
    aBody();
    zbSetDeadlineTickSource(nullptr);
  });
}

TEST(Deadlines, RaiseWithinTenMillisecondsOfTheDeadline) {
  OnTestClock([] {
    EXPECT_EQ(zbGetDeadline(), 0xFFFFFFFFu);
    zbSetDeadline(9);
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 15461u);
    EXPECT_EQ(zbMessageOf([] { zbCheckDeadline(); }),
              "ZorbeDB: The operation could not be completed in the allotted time. [$3C65/15461]");
    zbSetDeadline(11);
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 0u);
    EXPECT_EQ(zbGetRemainingTime(), 11u);
    gTestTicks += 1;  // 10 ms left: still enough
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 0u);
    gTestTicks += 1;  // 9 ms left: too few to go on
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 15461u);
    EXPECT_EQ(zbGetRemainingTime(), 9u);
    zbSetDeadline(0);
    EXPECT_EQ(zbGetRemainingTime(), 0u);
    EXPECT_EQ(zbGetDeadline(), 0xFFFFFFFFu);
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 0u);
    zbSetDeadline(1);
    gTestTicks += 3;
    EXPECT_EQ(zbGetRemainingTime(), 1u);
  });
}

TEST(Deadlines, AHeldDeadlineChangesOnlyWhenForced) {
  OnFreshThread([] {
    zbSetDeadline(100000);
    const uint32_t held = zbGetDeadline();
    zbHoldDeadline();
    zbHoldDeadline();
    zbSetDeadline(1);
    EXPECT_EQ(zbGetDeadline(), held);
    zbReleaseDeadline();
    zbSetDeadline(0);
    EXPECT_EQ(zbGetDeadline(), held);  // holds nest
    zbSetDeadline(0, true);
    EXPECT_EQ(zbGetDeadline(), 0xFFFFFFFFu);
    zbReleaseDeadline();
    zbReleaseDeadline();  // never below 0
    zbSetDeadline(5);
    EXPECT_NE(zbGetDeadline(), 0xFFFFFFFFu);
  });
}

TEST(Deadlines, TheCancelFlagRaisesWithoutADeadline) {
  OnFreshThread([] {
    zbThreadCancelFlag()->store(1);
    EXPECT_EQ(zbGetRemainingTime(), 1u);
    EXPECT_EQ(zbMessageOf([] { zbCheckDeadline(); }), "ZorbeDB: Processing cancelled [$3C65/15461]");
    zbThreadCancelFlag()->store(0);
    EXPECT_EQ(zbErrorCodeOf([] { zbCheckDeadline(); }), 0u);
  });
}

int CurrentNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(Deadlines, PrioritySectionsActAtTheOutermostLevelAndRestore) {
  OnTestClock([] {
    const int original = CurrentNice();
    zbEnterPrioritySection(0, zbThreadPriorityLowest);
    gTestTicks += 5000;
    zbCheckDeadline();
    EXPECT_EQ(CurrentNice(), original);  // delay 0: no change
    zbLeavePrioritySection();

    zbEnterPrioritySection(50, zbThreadPriorityLowest);
    zbEnterPrioritySection(1, zbThreadPriorityIdle);  // inner: no effect
    gTestTicks += 49;
    zbCheckDeadline();
    EXPECT_EQ(CurrentNice(), original);
    gTestTicks += 11;
    zbCheckDeadline();
    // Lowered only where the thread may raise itself back.
    const int lowered = CurrentNice();
    EXPECT_TRUE(lowered == original || lowered == zbThreadPriorityToNice(zbThreadPriorityLowest)) << lowered;
    zbLeavePrioritySection();
    EXPECT_EQ(CurrentNice(), lowered);  // the outer section is still open
    zbLeavePrioritySection();
    EXPECT_EQ(CurrentNice(), original);
  });
}

// A table file with 100-byte records and the static record engine.
class DeadlineInStorageScan : public ::testing::Test, protected zbStorageTest::TDiskTable {
 protected:
  DeadlineInStorageScan() : TDiskTable("zbsrDeadlineTest") {}
};

TzbRecordIteratorResult CountRecord(void* aCookie, int64_t, PzbByteArray) {
  ++*static_cast<int*>(aCookie);
  return rirContinue;
}

TEST_F(DeadlineInStorageScan, AStaticRecordScanStopsWhenTheDeadlineFires) {
  using namespace zbStorageTest;
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
  OpenTable(true);
  std::unique_ptr<TzbBlockAccess> access(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "table", 0));
  fFile->fiStreamEngineName = "zb1xDefault";
  std::unique_ptr<TzbBaseRecordEngine> engine;
  {
    TTrans trans(fBufMgr.get());
    ASSERT_EQ(0u, fFile->AddHeader(&trans, {}, kV2));
    engine = TzbBaseRecordEngine::CreateEngine(dict, {access.get()}, &trans);
    Commit(trans);
  }
  {
    TTrans trans(fBufMgr.get());
    std::vector<uint8_t> record(100, 0);
    for (uint32_t i = 0; i < 200; ++i) {  // several blocks
      std::memcpy(record.data(), &i, 4);
      int64_t ref = 0;
      engine->AddRecord(&trans, ref, record.data());
    }
    int seen = 0;
    int64_t ref = -1;
    OnFreshThread([&] {
      engine->Iterate(&trans, ref, nullptr, &CountRecord, &seen, nullptr);
      EXPECT_EQ(seen, 200);
      seen = 0;
      ref = -1;
      zbThreadCancelFlag()->store(1);
      EXPECT_EQ(zbErrorCodeOf([&] { engine->Iterate(&trans, ref, nullptr, &CountRecord, &seen, nullptr); }), 15461u);
      EXPECT_LT(seen, 200);
    });
  }
  engine.reset();
  access.reset();
  CloseTable();
}

// --- name rules -----------------------------------------------------------------

struct TNameCase {
  const char* What;
  uint32_t (*Check)(const std::string&);
  std::string Name;
  uint32_t Code;
  const char* Detail;  // nil: no detail checked
};

uint32_t Root(const std::string& a) { return zbCheckValidRootTableName(a, false, false); }
uint32_t RootSys(const std::string& a) { return zbCheckValidRootTableName(a, false, true); }
uint32_t RootEmpty(const std::string& a) { return zbCheckValidRootTableName(a, true, false); }
uint32_t Table(const std::string& a) { return zbCheckValidTableName(a, false, false); }
uint32_t TableEmpty(const std::string& a) { return zbCheckValidTableName(a, true, false); }
uint32_t Alias(const std::string& a) { return zbCheckValidAliasName(a, false); }
uint32_t AliasEmpty(const std::string& a) { return zbCheckValidAliasName(a, true); }
uint32_t Proc(const std::string& a) { return zbCheckValidStoredProcName(a, false); }
uint32_t ProcEmpty(const std::string& a) { return zbCheckValidStoredProcName(a, true); }

TEST(NameRules, EachRuleGivesItsCodeAndDetail) {
  const TNameCase cases[] = {
      {"128 characters", Root, std::string(128, 'a'), 0, nullptr},
      {"129 characters", Root, std::string(129, 'a'), 10039, " Maximum length of 128 characters has been exceeded."},
      {"leading space", Root, " Name", 10039, " Leading/trailing spaces are not allowed."},
      {"trailing space", Root, "Name ", 10039, " Leading/trailing spaces are not allowed."},
      {"asterisk", Root, "Na*me", 10039, " \"*\" is not a valid character."},
      {"diaeresis", Root, "K\xC3\xA4se", 10039, " \"\xC3\xA4\" is not a valid character."},
      {"reserved", Root, "$SQL$PROCEDURES", 10039, " Reserved Identifier not allowed."},
      {"reserved allowed", RootSys, "$SQL$PROCEDURES", 0, nullptr},
      {"child part", Root, "Parent:Child", 10039, " Child name separators \":\" are not allowed."},
      {"child part as table", Table, "Parent:Child", 0, nullptr},
      {"parent path", Table, "Parent:..:Child", 0, nullptr},
      {"lone colon as table", Table, "Parent:", 0, nullptr},
      {"lone colon as root", Root, "Parent:", 10039, " \":\" is not a valid character."},
      {"brackets", Root, "<Global>", 0, nullptr},
      {"brackets alone", Root, "<>", 10039, " \"<\" is not a valid character."},
      {"empty root", Root, "", 10039, " Empty string is not allowed."},
      {"empty root unknown", RootEmpty, "", 10024, nullptr},
      {"empty table", Table, "", 10039, " Empty string is not allowed."},
      {"empty table unknown", TableEmpty, "", 10024, nullptr},
      {"alias", Alias, "My Data", 0, nullptr},
      {"bad alias", Alias, "My/Data", 10067, " \"/\" is not a valid character."},
      {"empty alias", Alias, "", 10067, " Empty string is not allowed."},
      {"empty alias unknown", AliasEmpty, "", 10014, nullptr},
      {"procedure", Proc, "$Reserved", 0, nullptr},
      {"empty procedure", Proc, "", 10068, " Empty string is not allowed."},
      {"empty procedure unknown", ProcEmpty, "", 8712, nullptr},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.What);
    const uint32_t code = c.Check(c.Name);
    EXPECT_EQ(code, c.Code);
    if (c.Detail) {
      // The client sees the code's standard text followed by the detail.
      const std::string message = EzbBaseException(code).Message();
      EXPECT_TRUE(zbContains(message, std::string(c.Detail) + " [$")) << message;
      EXPECT_FALSE(zbContains(message, "<[!Org!]>")) << message;
    }
  }
}

TEST(NameRules, TemporaryScopesFollowTheLeadingHashes) {
  struct TScope {
    const char* Name;
    bool Statement, Database, Global;
  };
  const TScope cases[] = {
      {"#T", true, false, false},   {"##T", false, true, false}, {"###T", false, false, true},
      {"####T", false, false, false}, {"#", false, false, false}, {"<T>", false, false, true},
      {"<>", false, false, false},  {"T", false, false, false},
  };
  for (const TScope& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(zbTableNameIsTempStatement(c.Name), c.Statement);
    EXPECT_EQ(zbTableNameIsTempDatabase(c.Name), c.Database);
    EXPECT_EQ(zbTableNameIsTempGlobal(c.Name), c.Global);
  }
}

}  // namespace

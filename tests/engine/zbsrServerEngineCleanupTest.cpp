// The engine's cleanup pass and close-inactive operations, on an engine whose
// clock the tests set.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

constexpr TDateTime kHour = 1.0 / 24;
constexpr TDateTime kSecond = 1.0 / 86400;

// Holds a padlock on a thread of its own until released (or destroyed).
class TForeignHold {
 public:
  template <class TLock>
  explicit TForeignHold(TLock& aLock) {
    fThread = std::thread([&aLock, this] {
      aLock.Lock();
      fHeld.set_value();
      fRelease.get_future().wait();
      aLock.Unlock();
    });
    fHeld.get_future().wait();
  }
  ~TForeignHold() { Release(); }
  void Release() {
    if (!fThread.joinable()) return;
    fRelease.set_value();
    fThread.join();
  }

 private:
  std::promise<void> fHeld;
  std::promise<void> fRelease;
  std::thread fThread;
};

class ServerEngineCleanupTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    fEngine->SetClock([this] { return fNow.load(); });
  }

  // An in-memory folder that entered the inactive list at the current time.
  TzbServerFolder* InactiveFolder(const std::string& aKey) {
    TzbPadlockHold hold(fEngine->seFoldersPadlock);
    TzbServerFolder* folder = zbCreateServerObject<TzbServerFolder>(fEngine.get(), aKey);
    folder->sfAddToInactive();
    return folder;
  }
  void Advance(TDateTime aBy) { fNow = fNow.load() + aBy; }
  bool HasFolder(const std::string& aKey) { return FolderOf(aKey) != nullptr; }
  static std::string Key(int aIndex) { return "#F" + std::to_string(100 + aIndex); }

  std::atomic<TDateTime> fNow{46000.5};
};

TEST_F(ServerEngineCleanupTest, SixteenYoungInactiveFoldersAreKeptAndASeventeenthFreesTheOldest) {
  for (int i = 0; i < 16; ++i) {
    InactiveFolder(Key(i));
    Advance(60 * kSecond);
  }
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->seInactiveFoldersCount.load(), 16);
  EXPECT_EQ(fEngine->FolderCount(), 16);

  InactiveFolder(Key(16));
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->seInactiveFoldersCount.load(), 16);
  EXPECT_FALSE(HasFolder(Key(0)));
  EXPECT_TRUE(HasFolder(Key(1)));
  EXPECT_EQ(fEngine->seInactiveFoldersHead, FolderOf(Key(1)));
}

TEST_F(ServerEngineCleanupTest, FoldersInactiveLongerThanSixteenHoursAreFreedOldestFirst) {
  InactiveFolder(Key(0));
  Advance(kHour);
  InactiveFolder(Key(1));
  Advance(15 * kHour);  // Key(0) exactly 16 hours: kept
  fEngine->seCleanupPass();
  EXPECT_TRUE(HasFolder(Key(0)));

  Advance(kSecond);
  fEngine->seCleanupPass();
  EXPECT_FALSE(HasFolder(Key(0)));
  EXPECT_TRUE(HasFolder(Key(1)));
  EXPECT_EQ(fEngine->seInactiveFoldersCount.load(), 1);

  Advance(kHour);
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->FolderCount(), 0);
  EXPECT_EQ(fEngine->seInactiveFoldersHead, nullptr);
}

TEST_F(ServerEngineCleanupTest, AHeadFolderInUseIsOnlyTakenOffTheList) {
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TzbServerFolder* used = FolderOf(fTemp.Key());
  ASSERT_NE(used, nullptr);
  EXPECT_FALSE(used->sfInServerEngineInactiveFolders);
  {
    // As if listed just before its database opened.
    TzbPadlockHold hold(used->sfDatabasesPadlock);
    used->sfAddToInactive();
  }
  Advance(17 * kHour);
  fEngine->seCleanupPass();
  EXPECT_EQ(FolderOf(fTemp.Key()), used);
  EXPECT_FALSE(used->sfInServerEngineInactiveFolders);
  EXPECT_EQ(fEngine->seInactiveFoldersCount.load(), 0);
}

TEST_F(ServerEngineCleanupTest, APassNeverWaitsForTheFoldersPadlock) {
  for (int i = 0; i < 17; ++i) InactiveFolder(Key(i));
  Advance(17 * kHour);
  {
    TForeignHold hold(fEngine->seFoldersPadlock);
    const auto start = std::chrono::steady_clock::now();
    fEngine->seCleanupPass();
    // A pass that waited would never return while the hold lasts; the bound
    // only keeps such a fault from hanging the run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(fEngine->FolderCount(), 17);
  }
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->FolderCount(), 0);
}

TEST_F(ServerEngineCleanupTest, CloseInactiveFoldersFreesEveryFolderWithoutDatabases) {
  for (int i = 0; i < 3; ++i) InactiveFolder(Key(i));
  {
    TzbPadlockHold hold(fEngine->seFoldersPadlock);
    zbCreateServerObject<TzbServerFolder>(fEngine.get(), std::string("#Unlisted"));
  }
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  EXPECT_EQ(fEngine->seCloseInactiveFolders(), 0u);
  EXPECT_EQ(fEngine->FolderCount(), 1);
  EXPECT_NE(FolderOf(fTemp.Key()), nullptr);
  EXPECT_EQ(fEngine->seInactiveFoldersCount.load(), 0);
}

TEST_F(ServerEngineCleanupTest, CloseInactiveTablesGivesUpQuietlyWhileTheFoldersAreBusy) {
  InactiveFolder(Key(0));
  TForeignHold hold(fEngine->seFoldersPadlock);
  std::thread releaser([&hold] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    hold.Release();
  });
  EXPECT_EQ(fEngine->seCloseInactiveTables(), 0u);
  releaser.join();
}


// --- Tables -------------------------------------------------------------------

// A table that only joins and leaves its table's cursor list.
class TCursorDouble : public TzbServerTableCursor {
  ZB_CLASS(TCursorDouble, TzbServerTableCursor)

 public:
  explicit TCursorDouble(TzbServerBaseTable* aTable) : TzbServerTableCursor(nullptr, 1000) { stcLinkToTable(aTable); }
};

// Root-table objects of a folder kept open by a database; the cleanup needs
// no files to decide and free.
class ServerEngineTableCleanupTest : public ServerEngineCleanupTest {
 protected:
  void SetUp() override {
    ServerEngineCleanupTest::SetUp();
    ASSERT_EQ(OpenPath(fDatabase, fTemp.Path()), 0u);
    fFolder = FolderOf(fTemp.Key());
    ASSERT_NE(fFolder, nullptr);
  }
  void TearDown() override {
    TzbAbstractServerObject::FreeObject(fDatabase);
    ServerEngineCleanupTest::TearDown();
  }

  // A persistent table that entered the inactive list at the current time.
  TzbServerRootTable* InactiveTable(const std::string& aName) {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    TzbServerRootTable* table =
        zbCreateServerObject<TzbServerRootTable>(fFolder, aName, omReadWrite, smShared, tsPersistent);
    table->srtAddToInactive();
    return table;
  }
  bool HasTable(const std::string& aName) {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    return fFolder->sfTables.count(aName) != 0;
  }
  static std::string Name(int aIndex) { return "T" + std::to_string(1000 + aIndex); }

  TzbServerDatabase* fDatabase = nullptr;
  TzbServerFolder* fFolder = nullptr;
};

TEST_F(ServerEngineTableCleanupTest, TwoHundredFiftySixYoungInactiveTablesAreKeptAndOneMoreFreesTheOldest) {
  for (int i = 0; i < 256; ++i) {
    InactiveTable(Name(i));
    Advance(kSecond);
  }
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 256);
  EXPECT_TRUE(HasTable(Name(0)));

  InactiveTable(Name(256));
  fEngine->seCleanupPass();
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 256);
  EXPECT_FALSE(HasTable(Name(0)));
  EXPECT_TRUE(HasTable(Name(1)));
}

TEST_F(ServerEngineTableCleanupTest, TablesInactiveLongerThanTwentyHoursAreFreed) {
  InactiveTable(Name(0));
  Advance(kHour);
  InactiveTable(Name(1));
  Advance(19 * kHour);  // Name(0) exactly 20 hours: kept
  fEngine->seCleanupPass();
  EXPECT_TRUE(HasTable(Name(0)));
  Advance(kSecond);
  fEngine->seCleanupPass();
  EXPECT_FALSE(HasTable(Name(0)));
  EXPECT_TRUE(HasTable(Name(1)));
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 1);
}

// Whatever still uses a table keeps it: the pass only takes it off the list.
TEST_F(ServerEngineTableCleanupTest, ATableInUseIsNeverFreed) {
  struct Case {
    const char* Name;
    std::function<std::function<void()>(TzbServerRootTable&)> Use;  // returns the undo
  } cases[] = {
      {"a cursor",
       [](TzbServerRootTable& aTable) {
         auto* cursor = new TCursorDouble(&aTable);
         aTable.srtAddToInactive();  // as if listed before the cursor came
         return std::function<void()>([cursor] { delete cursor; });
       }},
      {"a transaction link",
       [](TzbServerRootTable& aTable) {
         static char link;
         aTable.srtTransLinksGrantedHead = reinterpret_cast<TzbServerTransactionLevelTableLink*>(&link);
         return std::function<void()>([&aTable] { aTable.srtTransLinksGrantedHead = nullptr; });
       }},
      {"snapshot blocks",
       [](TzbServerRootTable& aTable) {
         aTable.srtSnapshotBlockCount = 1;
         return std::function<void()>([&aTable] { aTable.srtSnapshotBlockCount = 0; });
       }},
      {"a commit under way",
       [](TzbServerRootTable& aTable) {
         auto hold = std::make_shared<TForeignHold>(aTable.srtCommitPadlock);
         return std::function<void()>([hold] { hold->Release(); });
       }},
      {"another holder",
       [](TzbServerRootTable& aTable) {
         aTable.sbtLockIsInactive.fetch_add(1);
         return std::function<void()>([&aTable] { aTable.sbtLockIsInactive.fetch_sub(1); });
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = Name(index++);
    TzbServerRootTable* table = InactiveTable(name);
    const std::function<void()> undo = c.Use(*table);
    Advance(21 * kHour);
    fEngine->seCleanupPass();
    EXPECT_TRUE(HasTable(name));
    EXPECT_FALSE(table->srtInServerEngineInactiveTables);
    EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 0);
    // Neither may a close request free it.
    EXPECT_EQ(fEngine->seCloseInactiveTables(), 0u);
    EXPECT_TRUE(HasTable(name));
    undo();
    EXPECT_EQ(fEngine->seCloseInactiveTables(), 0u);
    EXPECT_FALSE(HasTable(name));
  }
}

TEST_F(ServerEngineTableCleanupTest, APassNeverWaitsForAFoldersTablePadlock) {
  InactiveTable(Name(0));
  Advance(21 * kHour);
  {
    TForeignHold hold(fFolder->sfTablesPadlock);
    fEngine->seCleanupPass();
    EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 1);
    EXPECT_EQ(fFolder->sfCloseInactiveTables(), 10241u);
  }
  EXPECT_TRUE(HasTable(Name(0)));
  fEngine->seCleanupPass();
  EXPECT_FALSE(HasTable(Name(0)));
}

TEST_F(ServerEngineTableCleanupTest, CloseInactiveTablesKeepsTemporaryTablesOfTheFolder) {
  InactiveTable(Name(0));
  {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    zbCreateServerObject<TzbServerRootTable>(fFolder, std::string("###Global"), omReadWrite, smShared, tsTempGlobal);
  }
  EXPECT_EQ(fEngine->seCloseInactiveTables(), 0u);
  EXPECT_FALSE(HasTable(Name(0)));
  EXPECT_TRUE(HasTable("###Global"));
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 0);
}

}  // namespace

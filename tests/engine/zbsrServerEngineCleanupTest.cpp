// The engine's cleanup pass and close-inactive operations, on an engine whose
// clock the tests set.

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTables.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

constexpr TDateTime kHour = 1.0 / 24;
constexpr TDateTime kSecond = 1.0 / 86400;

// Holds a padlock on a thread of its own until released (or destroyed).
class TForeignHold {
 public:
  explicit TForeignHold(TzbPadlock& aLock) {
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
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

}  // namespace

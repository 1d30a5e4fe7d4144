#pragma once
// A fixture for tests over the system storage: each test gets a fresh
// system folder in a temporary directory, and the process-wide storage
// (engine, lock file, folder) is ended before and after it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/zbsrSystemStorage.h"
#include "tests/engine/zbsrEngineTestSupport.h"

class TSystemStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(SystemFolder()));
  }
  void TearDown() override { zbCloseSystemStorage(); }

  // The system folder: "$SYSTEM" in the test's temporary directory.
  std::string SystemFolder() const { return fTemp.Path() + "/$SYSTEM"; }

  // A new, opened system database (fails the test when none is given).
  std::unique_ptr<TzbSystemDatabase> OpenSystem() {
    std::unique_ptr<TzbSystemDatabase> database;
    EXPECT_TRUE(zbOpenSystemDatabase(database));
    return database;
  }

  TTempFolder fTemp{"zbsrSystem"};
};

#pragma once
// What the tests of the administration window's dialogs share: a scripted
// dialog service installed for one test (the one before it put back), and a
// wait on the main thread that serves the calls other threads hand to it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/zbllThread.h"
#include "host/zbuiDialogService.h"

namespace zbpvTest {

class ScriptedDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    Dialogs = std::make_shared<TzbScriptedDialogService>();
    fPrevious = zbSetDialogService(Dialogs);
  }
  void TearDown() override {
    zbSetDialogService(fPrevious);
    EXPECT_TRUE(Dialogs->Unexpected().empty()) << Dialogs->Unexpected().front();
    EXPECT_TRUE(Dialogs->ScriptDone());
  }

  std::shared_ptr<TzbScriptedDialogService> Dialogs;

 private:
  std::shared_ptr<TzbDialogService> fPrevious;
};

// Serves main-thread calls until aDone holds; false after 20 s.
inline bool ServeMainThreadUntil(const std::function<bool()>& aDone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    zbCheckSynchronize(5);
  }
  return true;
}

}  // namespace zbpvTest

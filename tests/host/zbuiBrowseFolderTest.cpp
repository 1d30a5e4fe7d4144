#include "host/zbuiBrowseFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbSystem.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class BrowseFolder : public zbpvTest::ScriptedDialogs {};

// Records where each prompt started.
class TStartRecordingDialogs : public TzbScriptedDialogService {
 public:
  bool PromptPath(const std::string& aTitle, std::string& aPath) override {
    Starts.push_back(aPath);
    return TzbScriptedDialogService::PromptPath(aTitle, aPath);
  }
  std::vector<std::string> Starts;
};

TEST(BrowseFolderStart, EachPromptStartsWhereTheLastEnded) {
  TzbBrowseFolderUnit unit;
  auto dialogs = std::make_shared<TStartRecordingDialogs>();
  auto previous = zbSetDialogService(dialogs);
  dialogs->AnswerPath(true, "/srv/a");
  dialogs->AnswerPath(false);
  TzbBrowseFolderDialog first;
  first.Execute();
  TzbBrowseFolderDialog second;
  second.Execute();
  zbSetDialogService(previous);
  EXPECT_EQ(dialogs->Starts, (std::vector<std::string>{zbProgramFolder(), "/srv/a"}));
}

TEST_F(BrowseFolder, StartsFromTheRememberedFolder) {
  TzbBrowseFolderUnit unit;
  EXPECT_EQ(zbBrowseFolderRemembered(), zbProgramFolder());

  TzbBrowseFolderDialog dialog;
  dialog.Title = "Please select the path.";
  Dialogs->AnswerPath(true, "/data/sales");
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.DirName, "/data/sales");
  EXPECT_EQ(zbBrowseFolderRemembered(), "/data/sales");

  // Cancelled: DirName stays, and is what is remembered.
  dialog.DirName = "/data/other";
  Dialogs->AnswerPath(false);
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.DirName, "/data/other");
  EXPECT_EQ(zbBrowseFolderRemembered(), "/data/other");

  // A new dialog cancelled leaves nothing remembered for the next one.
  TzbBrowseFolderDialog fresh;
  Dialogs->AnswerPath(false);
  EXPECT_FALSE(fresh.Execute());
  EXPECT_EQ(zbBrowseFolderRemembered(), "");

  Dialogs->AnswerPath(true, "");  // no folder typed: no choice
  EXPECT_FALSE(fresh.Execute());
}

TEST(BrowseFolderInstall, CountedAndForgottenAtTheEnd) {
  {
    TzbBrowseFolderUnit outer;
    {
      TzbBrowseFolderUnit inner;
    }
    EXPECT_EQ(zbBrowseFolderRemembered(), zbProgramFolder());
  }
  EXPECT_EQ(zbBrowseFolderRemembered(), "");
}

}  // namespace

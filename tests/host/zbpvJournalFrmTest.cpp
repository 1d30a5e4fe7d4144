/*
 * Checks the journal recovery prompt on the form itself, through its hook with scripted answers,
 * and with a headless service in place. Fixture tests queue an answer with AnswerForm before the
 * call that shows a form, because the fixture's TearDown fails on an unexpected dialog or an
 * unfinished script. The queued callback runs while the prompt call is still waiting, so it
 * presses buttons and inspects the form there. Tests that need the hook filled hold a
 * TzbJournalFrmUnit, whose end empties it again.
 */
#include "host/zbpvJournalFrm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbuiDialogService.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class JournalFrm : public zbpvTest::ScriptedDialogs {};
class JournalFrmThreads : public zbpvTest::ScriptedDialogs {};

TEST(JournalFrmSetup, FourStates) {
  struct TCase {
    TzbJournalState State;
    const char* OkCaption;
    bool Rollback;
    const char* Completeness;
    const char* Action;
    TzbRgbColor Color;
    bool Exception;
  };
  const TCase cases[] = {
      {jsComplete, "&Commit", true, "Complete journal file found!", "Recovery is possible!", {0, 128, 0}, false},
      {jsIncomplete, "&OK", false, "Incomplete journal file found!", "Recovery is impossible!", {255, 0, 0}, false},
      {jsTrash, "&OK", false, "Error processing journal file!", "Cannot recover!", {255, 0, 0}, true},
      {jsSkipping, "&OK", false, "Error processing file! Skipped the file", "Cannot recover!", {255, 0, 0}, true},
  };
  // One dialog set up again and again: nothing of a state stays behind.
  TfrmJournal dialog;
  // The order of the cases matters on a reused dialog: Rollback is visible for jsComplete and must
  // disappear at jsIncomplete, and the exception label must turn from hidden to visible at
  // jsTrash.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Completeness);
    dialog.Setup(c.State, "Sales", "/data/sales", "journal.zbj", "bad block");
    EXPECT_EQ(dialog.OKBtn.Caption(), c.OkCaption);
    EXPECT_EQ(dialog.RollbackBtn.Visible(), c.Rollback);
    EXPECT_EQ(dialog.RollbackBtn.Caption(), "&Rollback");
    EXPECT_EQ(dialog.CompletenessLabel.Caption(), c.Completeness);
    EXPECT_EQ(dialog.ActionLabel.Caption(), c.Action);
    EXPECT_EQ(dialog.StateColor(), c.Color);
    EXPECT_EQ(dialog.ExceptionLabel.Visible(), c.Exception);
    // Every state is given "bad block", so the caption is compared just where the label shows; for
    // the first two states being hidden is enough.
    if (c.Exception) {
      EXPECT_EQ(dialog.ExceptionLabel.Caption(), "bad block");
    }
    EXPECT_EQ(dialog.AliasLabel.Caption(), "Sales");
    EXPECT_EQ(dialog.PathLabel.Caption(), "/data/sales");
    EXPECT_EQ(dialog.FilenameLabel.Caption(), "journal.zbj");
  }
  EXPECT_EQ(dialog.Caption(), "ZorbeDB Journal Recovery");
}

TEST_F(JournalFrm, TheHookAnswersTrueOnlyForOK) {
  TzbJournalFrmUnit unit;
  ASSERT_EQ(zbJournalPrompt, &zbJournalPromptDialog);
  Dialogs->AnswerForm([](TzbUiForm& aForm) { aForm.FindControl("OKBtn")->Click(); });
  EXPECT_TRUE(zbJournalPrompt(jsComplete, "A", "/p", "f", ""));
  Dialogs->AnswerForm([](TzbUiForm& aForm) { aForm.FindControl("RollbackBtn")->Click(); });
  EXPECT_FALSE(zbJournalPrompt(jsComplete, "A", "/p", "f", ""));
  Dialogs->AnswerForm([](TzbUiForm& aForm) { aForm.KeyPress(27); });
  EXPECT_FALSE(zbJournalPrompt(jsComplete, "A", "/p", "f", ""));
  // Informing only: Escape has no cancel button to reach, closing is False.
  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    aForm.KeyPress(27);
    // Still None after Escape, so the false answer comes from a form that ended without a result,
    // not from the key.
    EXPECT_EQ(aForm.ModalResult(), TzbModalResult::None);
  });
  EXPECT_FALSE(zbJournalPrompt(jsTrash, "A", "/p", "f", "broken"));
  // Four forms for four calls: none of the false answers was given without asking.
  EXPECT_EQ(Dialogs->Forms().size(), 4u);
}

// Nobody to ask: the default button (Commit) answers at once, and the log
// tells what was asked.
TEST(JournalFrmHeadless, AnswersTheDefaultAndLogsTheQuestion) {
  std::vector<std::string> log;
  auto previous = zbSetDialogService(
      std::make_shared<TzbHeadlessDialogService>([&log](const std::string& aLine) { log.push_back(aLine); }));
  EXPECT_TRUE(zbJournalPromptDialog(jsComplete, "Sales", "/data/sales", "journal.zbj", ""));
  // Put back before the assertions, since a failing ASSERT returns at once and would leave the
  // headless service, whose callback refers to the local log, installed for later tests.
  zbSetDialogService(previous);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("ZorbeDB Journal Recovery"), std::string::npos);
  EXPECT_NE(log[0].find("Complete journal file found!"), std::string::npos);
  EXPECT_NE(log[0].find("/data/sales"), std::string::npos);
}

TEST(JournalFrmInstall, CountedAndClearedForTheService) {
  ASSERT_EQ(zbJournalPrompt, nullptr);
  {
    TzbJournalFrmUnit outer;
    {
      TzbJournalFrmUnit inner;
    }
    // The inner unit's end is not the last one, so the hook must survive it.
    EXPECT_EQ(zbJournalPrompt, &zbJournalPromptDialog);
    // Empties the hook while outer still lives; outer's end then meets an empty hook and must
    // leave it so.
    zbClearJournalPromptForService();
    EXPECT_EQ(zbJournalPrompt, nullptr);
  }
  EXPECT_EQ(zbJournalPrompt, nullptr);
}

// A folder opened on a client's thread asks on the main thread.
TEST_F(JournalFrmThreads, AQuestionFromAThreadIsAskedOnTheMainThread) {
  std::atomic<bool> shownOnMain{false};
  Dialogs->AnswerForm([&shownOnMain](TzbUiForm& aForm) {
    shownOnMain = zbIsMainThread();
    aForm.FindControl("OKBtn")->Click();
  });
  std::atomic<bool> done{false};
  std::atomic<bool> answer{false};
  std::thread opener([&] {
    answer = zbJournalPromptDialog(jsComplete, "A", "/p", "f", "");
    done = true;
  });
  // The opener waits inside its prompt until the main thread serves the call, so joining first
  // would hang. EXPECT rather than ASSERT lets a failure still reach join; destroying a joinable
  // std::thread would end the process.
  EXPECT_TRUE(zbpvTest::ServeMainThreadUntil([&done] { return done.load(); }));
  opener.join();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(shownOnMain);
}

}  // namespace

/*
 * Checks the server choice with scripted and headless answers: the first name is preselected, OK
 * returns the selected one, and a form closed without a result returns false and an empty name.
 */
#include "host/zbpvPickServerFrm.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zbllPlatformInterface.h"
#include "platform/zbStringList.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class PickServerFrm : public zbpvTest::ScriptedDialogs {};

TStringList Servers() {
  TStringList servers;
  servers.Add("alpha");
  servers.Add("beta");
  servers.Add("gamma");
  return servers;
}

TEST_F(PickServerFrm, OffersTheNamesWithTheFirstChosen) {
  TzbPickServerFrmUnit unit;
  ASSERT_EQ(zbPickServerPrompt, &zbChooseServerPrompt);
  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    auto& pick = static_cast<TfrmPickServer&>(aForm);
    EXPECT_EQ(pick.CBNames.Items(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(pick.CBNames.Text(), "alpha");
    // Positions count from zero, so 1 selects "beta"; a choice other than the preselected "alpha"
    // shows that the selection is what comes back.
    pick.CBNames.Select(1);
    pick.OKBtn.Click();
  });
  std::string chosen = "stale";
  EXPECT_TRUE(zbPickServerPrompt(Servers(), chosen));
  EXPECT_EQ(chosen, "beta");
}

// There is no cancel button and Escape does nothing; closed by other means
// it answers false with no name.
TEST_F(PickServerFrm, CannotBeCancelled) {
  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    EXPECT_EQ(aForm.FindControl("btnCancel"), nullptr);
    aForm.KeyPress(27);
    EXPECT_EQ(aForm.ModalResult(), TzbModalResult::None);
  });
  // Starts filled so that the empty string checked below must have been written by the prompt,
  // even though it answers false.
  std::string chosen = "stale";
  EXPECT_FALSE(zbChooseServerPrompt(Servers(), chosen));
  EXPECT_EQ(chosen, "");
}

TEST(PickServerFrmHeadless, TheFirstServerAnswers) {
  auto previous = zbSetDialogService(std::make_shared<TzbHeadlessDialogService>([](const std::string&) {}));
  std::string chosen;
  EXPECT_TRUE(zbChooseServerPrompt(Servers(), chosen));
  EXPECT_EQ(chosen, "alpha");
  // Not restored by a fixture here, so the test puts the earlier service back itself.
  zbSetDialogService(previous);
}

}  // namespace

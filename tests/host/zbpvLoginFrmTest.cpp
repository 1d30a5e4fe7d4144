/*
 * Checks the login form's own rules first, then the prompt around it with a scripted service, a
 * headless one and a call from another thread. User name and password go in and come out through
 * the same strings, so the tests look at them after a refusal as well as after OK.
 */
#include "host/zbpvLoginFrm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/zbllPlatformInterface.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class LoginFrm : public zbpvTest::ScriptedDialogs {};
class LoginFrmThreads : public zbpvTest::ScriptedDialogs {};

TEST(LoginFrmOK, RefusesAnEmptyFieldBeepingAndFocusingIt) {
  struct TCase {
    const char* User;
    const char* Password;
    const char* Focus;  // nullptr: closes with OK
  };
  const TCase cases[] = {
      {"", "", "edUserName"},
      {"", "secret", "edUserName"},
      {"admin", "", "edPassword"},
      {"admin", "secret", nullptr},
  };
  // With both fields empty the focus goes to edUserName, so the user name is checked before the
  // password.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + "/" + c.Password);
    TfrmLogin dialog;
    dialog.edUserName.EditText(c.User);
    dialog.edPassword.EditText(c.Password);
    dialog.btnOK.Click();
    if (c.Focus) {
      EXPECT_EQ(dialog.ModalResult(), TzbModalResult::None);
      EXPECT_EQ(dialog.Beeps(), 1u);
      ASSERT_NE(dialog.ActiveControl, nullptr);
      EXPECT_EQ(dialog.ActiveControl->Name(), c.Focus);
    } else {
      EXPECT_EQ(dialog.ModalResult(), TzbModalResult::OK);
      EXPECT_EQ(dialog.Beeps(), 0u);
    }
  }
}

TEST(LoginFrmShow, DescriptionPanelAndFocus) {
  TfrmLogin dialog;
  EXPECT_TRUE(dialog.edPassword.Masked());
  dialog.FormShow();
  EXPECT_FALSE(dialog.paTop.Visible());
  EXPECT_EQ(dialog.ActiveControl, &dialog.edUserName);
  dialog.laDescription.SetCaption("The server is secured.");
  dialog.SetUserName("admin");
  // Shown a second time on the same form: the description now opens the panel, and the known user
  // name moves the focus on to the password.
  dialog.FormShow();
  EXPECT_TRUE(dialog.paTop.Visible());
  EXPECT_EQ(dialog.ActiveControl, &dialog.edPassword);
}

TEST_F(LoginFrm, ThePromptCopiesBackOnlyOnOK) {
  TzbLoginFrmUnit unit;
  ASSERT_EQ(zbLoginPrompt, &zbLoginPromptDialog);
  std::string user = "admin";
  std::string password;
  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    auto& login = static_cast<TfrmLogin&>(aForm);
    EXPECT_EQ(login.UserName(), "admin");
    // A refused click leaves the form open with no result, so the same callback can fill in the
    // password and press OK again.
    login.btnOK.Click();  // refused: no password yet
    login.edPassword.EditText("secret");
    login.btnOK.Click();
  });
  EXPECT_TRUE(zbLoginPrompt(user, password));
  EXPECT_EQ(password, "secret");

  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    auto& login = static_cast<TfrmLogin&>(aForm);
    login.edUserName.EditText("other");
    login.KeyPress(27);
  });
  EXPECT_FALSE(zbLoginPrompt(user, password));
  // The typed "other" is dropped, and both strings keep what the confirmed prompt left in them.
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, "secret");

  // Nobody to type: not confirmed.
  auto scripted = zbSetDialogService(std::make_shared<TzbHeadlessDialogService>([](const std::string&) {}));
  // Both strings are filled here, so the refusal cannot come from an empty field.
  EXPECT_FALSE(zbLoginPrompt(user, password));
  zbSetDialogService(scripted);
}

TEST_F(LoginFrmThreads, NotConfirmedOffTheMainThread) {
  bool confirmed = true;
  // Joined without serving main-thread calls: the prompt has to refuse by itself, as one that
  // waited for the main thread would hang here.
  std::thread([&confirmed] {
    std::string user = "u";
    std::string password = "p";
    confirmed = zbLoginPromptDialog(user, password);
  }).join();
  EXPECT_FALSE(confirmed);
  EXPECT_TRUE(Dialogs->Forms().empty());
}

}  // namespace

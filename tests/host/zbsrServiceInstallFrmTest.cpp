#include "host/zbsrServiceInstallFrm.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbpvLoginFrm.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class ServiceInstallFrm : public zbpvTest::ScriptedDialogs {};

TEST(ServiceInstallFrmOK, TheRootChoiceClosesAtOnceOtherwiseBothFieldsAreNeeded) {
  struct TCase {
    const char* User;
    const char* Password;
    bool LocalSystem;
    const char* Focus;  // nullptr: closes with OK
  };
  const TCase cases[] = {
      {"", "", true, nullptr},         {"", "", false, "edUserName"},  {"", "pw", false, "edUserName"},
      {"alice", "", false, "edPassword"}, {"alice", "pw", false, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + "/" + c.Password + (c.LocalSystem ? "/root" : ""));
    TfrmServiceInstall dialog;
    dialog.edUserName.EditText(c.User);
    dialog.edPassword.EditText(c.Password);
    if (c.LocalSystem) dialog.cxLocalHost.ToggleCheck();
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

TEST_F(ServiceInstallFrm, ShowsItsTextsMasksThePasswordAndTellsTheHelpAddressOnlyWhenSet) {
  TfrmServiceInstall dialog;
  EXPECT_EQ(dialog.Caption(), "ZorbeDB Server Log On");
  EXPECT_EQ(dialog.cxLocalHost.Caption(), "Install with LOCALSYSTEM account");
  EXPECT_TRUE(dialog.edPassword.Masked());
  dialog.SetPassword("secret");
  EXPECT_EQ(dialog.edPassword.DisplayText().find("secret"), std::string::npos);
  dialog.FormShow();
  EXPECT_FALSE(dialog.paTop.Visible());
  EXPECT_FALSE(dialog.Button1.Visible());
  EXPECT_EQ(dialog.ActiveControl, &dialog.edUserName);

  zbSetServiceInstallHelpAddress("https://install.example/");
  dialog.laDescription.SetCaption("The account has to be in the form \"Domain\\UserAccount\".");
  dialog.SetUserName(".\\alice");
  dialog.FormShow();
  EXPECT_TRUE(dialog.paTop.Visible());
  EXPECT_EQ(dialog.ActiveControl, &dialog.edPassword);
  EXPECT_TRUE(dialog.Button1.Click());
  zbSetServiceInstallHelpAddress("");
  EXPECT_EQ(Dialogs->Notes(), (std::vector<std::string>{"https://install.example/"}));
}

TEST_F(ServiceInstallFrm, AsTheSessionLoginItAsksForUserAndPasswordAndOutranksTheClientDialog) {
  {
    TzbLoginFrmUnit login;  // installed first at program start
    TzbServiceInstallFrmUnit unit;
    ASSERT_EQ(zbLoginPrompt, &zbServiceLogonPrompt);
    std::string user = "alice";
    std::string password;
    Dialogs->AnswerForm([](TzbUiForm& aForm) {
      auto& dialog = static_cast<TfrmServiceInstall&>(aForm);
      EXPECT_EQ(dialog.UserName(), "alice");
      EXPECT_FALSE(dialog.cxLocalHost.IsVisible());
      EXPECT_FALSE(dialog.cxLocalHost.ToggleCheck());  // out of reach: no way round the fields
      dialog.btnOK.Click();
      EXPECT_EQ(dialog.ModalResult(), TzbModalResult::None);
      dialog.edPassword.EditText("secret");
      dialog.btnOK.Click();
    });
    EXPECT_TRUE(zbLoginPrompt(user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "secret");

    Dialogs->AnswerForm([](TzbUiForm& aForm) {
      auto& dialog = static_cast<TfrmServiceInstall&>(aForm);
      dialog.edUserName.EditText("other");
      dialog.KeyPress(27);
    });
    EXPECT_FALSE(zbLoginPrompt(user, password));
    EXPECT_EQ(user, "alice");
    {
      TzbServiceInstallFrmUnit again;  // counted: the inner end leaves it in force
    }
    EXPECT_EQ(zbLoginPrompt, &zbServiceLogonPrompt);
  }
  EXPECT_EQ(zbLoginPrompt, nullptr);
  EXPECT_EQ(Dialogs->Forms(), (std::vector<std::string>{"TfrmServiceInstall", "TfrmServiceInstall"}));
}

TEST_F(ServiceInstallFrm, TheEndPutsTheClientDialogBack) {
  TzbLoginFrmUnit login;
  {
    TzbServiceInstallFrmUnit unit;
    EXPECT_EQ(zbLoginPrompt, &zbServiceLogonPrompt);
  }
  EXPECT_EQ(zbLoginPrompt, &zbLoginPromptDialog);
}

}  // namespace

/*
 * Drives the user and session settings page of a security monitor and checks the effects on the
 * monitor itself, mostly by testing names and passwords against it. The fixture starts the
 * monitor, stores the administrator's credentials in the server and adds "bob" before the page is
 * made, so the page can list the users without asking for a login. User changes take effect at the
 * click of their button, while session settings wait for Apply and need a stopped monitor.
 */
#include "host/zbuiSecurityMonitorSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrSecurityMonitor.h"
#include "tests/host/zbpvDialogTestSupport.h"
#include "tests/host/zbsrDataModuleTestSupport.h"

namespace {

using TNames = std::vector<std::string>;

// The page over the data module's started security monitor, with the
// Administrator's credentials kept in the server as the window keeps them.
class UserPage : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    // A failed assertion in the base class only returns from that function, so without this check
    // the set-up would go on with a module that may not exist. TearDown runs even then, which is
    // why it tests fModule and Dialogs.
    if (HasFatalFailure()) return;
    Dialogs = std::make_shared<TzbScriptedDialogService>();
    fPreviousDialogs = zbSetDialogService(Dialogs);
    Monitor().SetActive(true);
    ASSERT_EQ(Monitor().State(), zbsStarted);
    fAdminPassword = Monitor().InitialAdministratorPassword();
    Server().SetUsername(zbAdministratorUserName);
    Server().SetPassword(fAdminPassword);
    // The handler counts the request and leaves both strings untouched, so a login asked for here
    // gets no credentials.
    Server().SetOnShowLogin([this](TzbBaseServer*, std::string&, std::string&) { ++LoginsShown; });
    // The three flags are admin, read and write, so bob starts with read alone and is listed as
    // "R".
    Admin()->AddUser("bob", "bob's secret", false, true, false);
    fPage = std::make_unique<TzbSecurityMonitorSettings>();
    fPage->SetzbObject(&Monitor());
  }
  void TearDown() override {
    // The page follows the monitor's state, so it is gone before the monitor stops.
    fPage.reset();
    if (fModule) Monitor().SetActive(false);
    zbSetDialogService(fPreviousDialogs);
    if (Dialogs) {
      EXPECT_TRUE(Dialogs->Unexpected().empty()) << Dialogs->Unexpected().front();
      // An answer left in the queue means that an expected message never came, which fails the
      // test.
      EXPECT_TRUE(Dialogs->ScriptDone());
    }
    TDataModuleTest::TearDown();
  }

  TzbSecurityMonitor& Monitor() const { return *fModule->SecurityMonitor; }
  // Logs in anew at each call, so it needs a running monitor and the administrator's first
  // password still in force.
  TzbIntf<IzbLoggedInAdministrator31000> Admin() {
    return Monitor().LogIn(zbAdministratorUserName, fAdminPassword).Query<IzbLoggedInAdministrator31000>();
  }
  // The fallback text keeps a user who is missing from the list apart from one who is listed
  // without tokens.
  std::string TokensShown(const std::string& aName) const {
    const auto& items = fPage->lvUsers.Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == aName) return fPage->lvUsers.SubItems()[i].at(0);
    return "(none)";
  }
  // Sets the boxes in the order of the letters in "ARW". Nothing reaches the monitor until Add or
  // Update is clicked.
  void Tokens(bool aAdmin, bool aRead, bool aWrite) {
    fPage->clbTokens.ItemChecks() = {aAdmin, aRead, aWrite};
  }
  int32_t RowOf(const std::string& aName) const {
    const auto& items = fPage->lvUsers.Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == aName) return static_cast<int32_t>(i);
    return -1;
  }

  std::shared_ptr<TzbScriptedDialogService> Dialogs;
  std::unique_ptr<TzbSecurityMonitorSettings> fPage;
  std::string fAdminPassword;
  int LoginsShown = 0;

 private:
  std::shared_ptr<TzbDialogService> fPreviousDialogs;
};

TEST_F(UserPage, ListsTheUsersWithTheirTokens) {
  std::unique_ptr<TzbUiPage> found = zbCreateComponentPage(Monitor(), "Settings");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FormClassName(), "TzbSecurityMonitorSettings");

  EXPECT_EQ(fPage->lvUsers.Items(), (TNames{zbAdministratorUserName, "bob"}));
  EXPECT_EQ(TokensShown(zbAdministratorUserName), "ARW");
  EXPECT_EQ(TokensShown("bob"), "R");
  EXPECT_EQ(LoginsShown, 0);
  EXPECT_FALSE(fPage->Changed());
  // The users stay usable while the monitor runs; the session settings not.
  EXPECT_TRUE(fPage->btnDelete.IsVisible());
  EXPECT_FALSE(fPage->edMaxSessions.IsEnabled());
  EXPECT_TRUE(fPage->lblReadOnly.Visible());

  fPage->lvUsers.Select(RowOf("bob"));
  EXPECT_EQ(fPage->edUserName.Text(), "bob");
  // A stored password is not shown. The empty box also has a meaning of its own: Update then
  // leaves the password as it is.
  EXPECT_EQ(fPage->edPassword.Text(), "");
  EXPECT_EQ(fPage->clbTokens.ItemChecks(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(fPage->btnUpdate.IsEnabled());
  EXPECT_TRUE(fPage->btnDelete.IsEnabled());
  EXPECT_FALSE(fPage->btnAdd.IsEnabled());  // no password
  fPage->edPassword.EditText("x");
  EXPECT_TRUE(fPage->btnAdd.IsEnabled());
}

// Without administrator credentials the server asks once; given nothing,
// the page stays as it was.
TEST_F(UserPage, UnknownCredentialsAskOnceAndLeaveThePageUnrefreshed) {
  Server().SetUsername("");
  Server().SetPassword("");
  // A second page is needed, since the fixture's own was filled while the credentials were still
  // there.
  TzbSecurityMonitorSettings page;
  page.SetzbObject(&Monitor());
  EXPECT_EQ(LoginsShown, 1);
  EXPECT_TRUE(page.lvUsers.Items().empty());
  EXPECT_EQ(page.lblCaption.Caption(), "");
  EXPECT_FALSE(page.clbTokens.ItemChecks()[0]);
}

TEST_F(UserPage, AddsAUserAndMarksThePageChanged) {
  Dialogs->AnswerMessage(2, "User name and password must not be empty");
  fPage->edUserName.EditText("carol");
  fPage->edPassword.EditText("  ");
  // Calls the handler itself, so the check is reached whatever the button's state. Two blanks
  // count as an empty password.
  fPage->btnAddClick();
  EXPECT_FALSE(Admin()->UserExists("carol"));

  fPage->edPassword.EditText("carol's secret");
  Tokens(false, true, true);
  fPage->btnAdd.Click();
  EXPECT_TRUE(Monitor().IsUser("carol", "carol's secret"));
  EXPECT_EQ(TokensShown("carol"), "RW");
  // The user already exists in the monitor, yet the page still counts as changed and offers Apply.
  EXPECT_TRUE(fPage->Changed());
  EXPECT_TRUE(fPage->btnApply.IsEnabled());
  EXPECT_EQ(fPage->edUserName.Text(), "");

  // A name that is taken offers the change instead.
  fPage->edUserName.EditText("carol");
  fPage->edPassword.EditText("other");
  // The answer is No, so the typed password "other" is dropped and carol's first one still works.
  Dialogs->AnswerMessage(1, "There's already a user with that name. Do you want to change it?");
  fPage->btnAdd.Click();
  EXPECT_TRUE(Monitor().IsUser("carol", "carol's secret"));
}

TEST_F(UserPage, UpdateActsOnTheTypedNameAndAnEmptyPasswordKeepsIt) {
  fPage->lvUsers.Select(RowOf(zbAdministratorUserName));
  fPage->edUserName.EditText("bob");  // typed over the selected row
  // Selecting the row emptied the password box, so this update changes bob's tokens and must keep
  // his password.
  Tokens(true, true, true);
  fPage->btnUpdate.Click();
  EXPECT_TRUE(Monitor().IsAdmin("bob", "bob's secret"));
  EXPECT_EQ(TokensShown("bob"), "ARW");

  fPage->lvUsers.Select(RowOf("bob"));
  Tokens(false, true, false);
  fPage->edPassword.EditText("new secret");
  fPage->btnUpdate.Click();
  EXPECT_TRUE(Monitor().IsUser("bob", "new secret"));
  // The same password was just accepted by IsUser, so this refusal comes from the lost admin token
  // and not from a wrong password.
  EXPECT_FALSE(Monitor().IsAdmin("bob", "new secret"));

  // A name that does not exist offers to add it.
  fPage->lvUsers.Select(RowOf("bob"));
  fPage->edUserName.EditText("dave");
  fPage->edPassword.EditText("dave's secret");
  Dialogs->AnswerMessage(0, "There's no user with that name. Do you want to add a new user?");
  fPage->btnUpdate.Click();
  EXPECT_TRUE(Monitor().IsUser("dave", "dave's secret"));
}

TEST_F(UserPage, ARefusedDeleteStillRefreshesAndMarksChanged) {
  fPage->lvUsers.Select(RowOf("bob"));
  fPage->edUserName.EditText("typed");
  // The question names the selected row, not the text "typed": Delete goes by the selection, where
  // Update goes by the name box.
  Dialogs->AnswerMessage(1, "Are you sure you want to delete the user \"bob\"?");
  fPage->btnDelete.Click();
  EXPECT_TRUE(Admin()->UserExists("bob"));
  EXPECT_TRUE(fPage->Changed());
  EXPECT_EQ(fPage->edUserName.Text(), "");  // refreshed
  EXPECT_EQ(fPage->lvUsers.ItemIndex(), -1);

  // The refresh cleared the selection, so the row has to be chosen again.
  fPage->lvUsers.Select(RowOf("bob"));
  Dialogs->AnswerMessage(0, "Are you sure you want to delete the user \"bob\"?");
  fPage->btnDelete.Click();
  EXPECT_FALSE(Admin()->UserExists("bob"));
  EXPECT_EQ(fPage->lvUsers.Items(), TNames{zbAdministratorUserName});
}

// The administrator interface's refusal is shown, and the page stays.
TEST_F(UserPage, ARefusalIsShownAndThePageStays) {
  TzbPlatformImplementationUnit hooks;
  fPage->lvUsers.Select(RowOf(zbAdministratorUserName));
  // Clears the admin token of the Administrator, which is the change that gets refused.
  Tokens(false, true, true);
  Dialogs->AnswerMessage(2);
  fPage->btnUpdate.Click();
  ASSERT_EQ(Dialogs->Questions().size(), 1u);
  EXPECT_EQ(Dialogs->Questions()[0].Type, mtError);
  EXPECT_NE(Dialogs->Questions()[0].Text.find("AdminKey can not be revoked from User \"Administrator\""),
            std::string::npos);
  EXPECT_TRUE(Monitor().IsAdmin(zbAdministratorUserName, fAdminPassword));
  // After a successful change the boxes are emptied; here the name remains, so the user can
  // correct the entry.
  EXPECT_EQ(fPage->edUserName.Text(), zbAdministratorUserName);
  EXPECT_FALSE(fPage->Changed());
}

// Locked while the monitor runs; stopping it (the page follows) unlocks them.
TEST_F(UserPage, ApplyWritesTheSessionSettingsOfAStoppedMonitor) {
  // A disabled box reports false and takes no text.
  EXPECT_FALSE(fPage->edMaxSessions.EditText("5"));
  Monitor().SetActive(false);
  EXPECT_TRUE(fPage->plSettings.Enabled());
  EXPECT_FALSE(fPage->lblReadOnly.Visible());
  EXPECT_FALSE(fPage->clStates.ItemChecks()[0]);
  EXPECT_TRUE(fPage->lvUsers.Items().empty());
  EXPECT_EQ(fPage->edMaxSessions.Text(), std::to_string(Monitor().MaxSessionCount()));

  fPage->edMaxSessions.EditText("25");
  EXPECT_TRUE(fPage->Changed());
  fPage->cbAlwaysLoginAdmins.Click();
  // The expected value is read after the click, so the test holds whichever way the setting stood
  // at first.
  const bool always = fPage->cbAlwaysLoginAdmins.Checked();
  fPage->btnApply.Click();
  EXPECT_EQ(Monitor().MaxSessionCount(), 25);
  EXPECT_EQ(Monitor().AlwaysLoginAdmins(), always);
  EXPECT_FALSE(fPage->Changed());

  // Values above the limit are cut when applied: 25 was stored as it is, 99999 becomes 10000.
  fPage->edMaxSessions.EditText("99999");
  fPage->btnApply.Click();
  EXPECT_EQ(Monitor().MaxSessionCount(), 10000);
}

TEST_F(UserPage, AStoppedMonitorShowsNoUsersAndItsButtonsDoNothing) {
  Monitor().SetActive(false);
  TzbSecurityMonitorSettings page;
  page.SetzbObject(&Monitor());
  EXPECT_TRUE(page.lvUsers.Items().empty());
  page.edUserName.EditText("erin");
  page.edPassword.EditText("erin's secret");
  page.btnAdd.Click();
  page.btnUpdate.Click();
  // The monitor has to run again before the administrator can log in and look for erin.
  Monitor().SetActive(true);
  EXPECT_FALSE(Admin()->UserExists("erin"));
  EXPECT_EQ(LoginsShown, 0);
}

}  // namespace

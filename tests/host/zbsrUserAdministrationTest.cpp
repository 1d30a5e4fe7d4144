#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "host/zbsrSecurityMonitor.h"
#include "tests/host/zbsrSystemStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using TNames = std::vector<std::string>;

constexpr char kAdminPassword[] = "first admin secret";
constexpr char kBobPassword[] = "bob's secret";

TzbLoggedInUser& Object(const TzbIntf<IzbLoggedInUser31000>& aLogin) {
  return *dynamic_cast<TzbLoggedInUser*>(aLogin.Get());
}

// A started monitor over a fresh system folder, whose Administrator has
// added "bob" (read access only).
class UserAdministration : public TSystemStorageTest {
 protected:
  void SetUp() override {
    TSystemStorageTest::SetUp();
    if (HasFatalFailure()) return;
    fMonitor = std::make_unique<TzbSecurityMonitor>();
    fMonitor->SetInitialAdministratorPassword(kAdminPassword);
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    fAdminLogin = LogIn("Administrator", kAdminPassword);
    fAdmin = fAdminLogin.Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(fAdmin);
    fAdmin->AddUser("bob", kBobPassword, false, true, false);
  }
  void TearDown() override {
    fAdmin.Reset();
    fAdminLogin.Reset();
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    TSystemStorageTest::TearDown();
  }

  TzbIntf<IzbLoggedInUser31000> LogIn(const std::string& aUserName, const std::string& aPassword) {
    return fMonitor->LogIn(aUserName, aPassword);
  }
  bool LogsIn(const std::string& aUserName, const std::string& aPassword) {
    return LogIn(aUserName, aPassword)->GetIsUser();
  }
  static TNames TablePasswords(const TzbIntf<IzbLoggedInUser31000>& aLogin, const std::string& aAlias,
                               const std::string& aTable) {
    TNames passwords;
    EXPECT_EQ(aLogin.Query<IzbLoggedInUserInternal>()->GetTablePasswords(aAlias, aTable, passwords), 0u);
    return passwords;
  }

  std::unique_ptr<TzbSecurityMonitor> fMonitor;
  TzbIntf<IzbLoggedInUser31000> fAdminLogin;
  TzbIntf<IzbLoggedInAdministrator31000> fAdmin;
};

// The code and message of the engine error aCall raised.
struct TFailure {
  uint32_t Code = 0;
  std::string Message;
  bool Raised = false;
};
TFailure FailureOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return {e.GetErrorCode(), e.Message(), true};
  }
  return {};
}

TEST_F(UserAdministration, RefusedOperationsRaiseTheirErrorAndChangeNothing) {
  TzbLoggedInUser& admin = Object(fAdminLogin);
  const TzbIntf<IzbLoggedInUser31000> bobLogin = LogIn("bob", kBobPassword);
  TzbLoggedInUser& bob = Object(bobLogin);  // not an administrator: only the object offers these
  const TzbIntf<IzbLoggedInUser31000> stranger = LogIn("bob", "wrong");
  const TzbIntf<IzbModifyUser31000> bobHandle = fAdmin->ModifyUser("bob");
  const TzbIntf<IzbModifyUser31000> adminHandle = fAdmin->ModifyUser("Administrator");
  const std::string adminRequired = "AdminKey required";
  const std::string emptyPassword = "Password can not be empty";
  const std::string notFound = "Could not find object.";
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    uint32_t Code;
    std::string Text;
  };
  const TCase cases[] = {
      {"non-admin UserList", [&] { bob.UserList(); }, 0, adminRequired},
      {"non-admin AdminList", [&] { bob.AdminList(); }, 0, adminRequired},
      {"non-admin AddUser", [&] { bob.AddUser("carol", "pw", true, true, true); }, 0, adminRequired},
      {"non-admin RemoveUser", [&] { bob.RemoveUser("bob"); }, 0, adminRequired},
      {"non-admin ModifyUser", [&] { bob.ModifyUser("bob"); }, 0, adminRequired},
      {"non-admin GrantAdminKey", [&] { bob.GrantAdminKey("bob"); }, 0, adminRequired},
      {"non-admin RevokeAdminKey", [&] { bob.RevokeAdminKey("Administrator"); }, 0, adminRequired},
      {"non-admin SetUserDisabled", [&] { bob.SetUserDisabled("Administrator", true); }, 0, adminRequired},
      {"non-admin SetUserPassword", [&] { bob.SetUserPassword("Administrator", "mine"); }, 0, adminRequired},
      {"own login raises its rights", [&] { bob.SetHasWriteAccess(true); }, 0, adminRequired},
      {"own login drops table passwords", [&] { bob.RemoveAllTablePasswords(); }, 0, adminRequired},
      {"ChangePassword without login", [&] { stranger->ChangePassword("x"); }, 10036,
       "Must be logged in to change password"},
      {"ChangePassword to empty", [&] { bobLogin->ChangePassword(""); }, 9986, "New password can not be empty"},
      {"AddUser with empty password", [&] { fAdmin->AddUser("carol", "", false, true, true); }, 9986,
       emptyPassword},
      {"SetUserPassword to empty", [&] { fAdmin->SetUserPassword("bob", ""); }, 9986, emptyPassword},
      {"AddTablePassword empty", [&] { bobHandle->AddTablePassword("Sales", "Orders", ""); }, 9986, emptyPassword},
      {"AddTablePassword bad alias", [&] { bobHandle->AddTablePassword("Sa*les", "Orders", "tp"); }, 9986,
       "\"*\" is not a valid character."},
      {"RemoveTablePassword bad table", [&] { bobHandle->RemoveTablePassword("Sales", " Orders", "tp"); }, 9986,
       "Leading/trailing spaces are not allowed."},
      {"AddUser Administrator", [&] { fAdmin->AddUser("ADMINISTRATOR", "pw", true, true, true); }, 10068,
       "User \"Administrator\" can not be added"},
      {"RemoveUser Administrator", [&] { fAdmin->RemoveUser("administrator"); }, 10068,
       "User \"Administrator\" can not be removed"},
      {"RemoveUser look-alike of Administrator", [&] { fAdmin->RemoveUser("Administ\u200Brator"); }, 10068,
       "User \"Administrator\" can not be removed"},
      {"RevokeAdminKey Administrator", [&] { fAdmin->RevokeAdminKey("Administrator"); }, 10068,
       "AdminKey can not be revoked from User \"Administrator\""},
      {"read access of Administrator", [&] { adminHandle->SetHasReadAccess(false); }, 10068,
       "Read access can not be removed from User \"Administrator\""},
      {"write access of Administrator", [&] { adminHandle->SetHasWriteAccess(false); }, 10068,
       "Write access can not be removed from User \"Administrator\""},
      {"enable Administrator", [&] { fAdmin->SetUserDisabled("Administrator", false); }, 10068,
       "User \"Administrator\" can not be disabled"},
      {"ModifyUser unknown", [&] { fAdmin->ModifyUser("nobody"); }, 10036, "Invalid username"},
      {"SetUserPassword unknown", [&] { fAdmin->SetUserPassword("nobody", "pw"); }, 8712, notFound},
      {"GrantAdminKey unknown", [&] { fAdmin->GrantAdminKey("nobody"); }, 8712, notFound},
      {"SetUserDisabled unknown", [&] { fAdmin->SetUserDisabled("nobody", true); }, 8712, notFound},
      {"RemoveUser unknown", [&] { fAdmin->RemoveUser("nobody"); }, 8712, notFound},
      {"AddUser name in other case", [&] { fAdmin->AddUser("BOB", "pw", true, true, true); }, 10009,
       "Name not unique in this context."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFailure failure = FailureOf(c.Call);
    ASSERT_TRUE(failure.Raised);
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_TRUE(zbContains(failure.Message, c.Text)) << failure.Message;
  }
  EXPECT_EQ(admin.UserList(), (TNames{"Administrator", "bob"}));
  EXPECT_EQ(admin.AdminList(), TNames{"Administrator"});
  EXPECT_TRUE(LogsIn("bob", kBobPassword));
  EXPECT_FALSE(LogIn("bob", kBobPassword)->GetIsAdmin());
  EXPECT_TRUE(fMonitor->IsAdmin("Administrator", kAdminPassword));
  const TzbIntf<IzbLoggedInUser31000> adminAgain = LogIn("Administrator", kAdminPassword);
  EXPECT_TRUE(adminAgain->GetHasReadAccess() && adminAgain->GetHasWriteAccess());
  EXPECT_FALSE(LogIn("bob", kBobPassword)->GetHasWriteAccess());
  EXPECT_EQ(TablePasswords(LogIn("bob", kBobPassword), "Sales", "Orders"), TNames{});
}

TEST_F(UserAdministration, NewPasswordsKeepTheUserKeySoTablePasswordsStillUnwrap) {
  fAdmin->ModifyUser("bob")->AddTablePassword("Sales", "Orders", "orders key");

  fAdmin->SetUserPassword("BOB", "second");
  EXPECT_FALSE(LogsIn("bob", kBobPassword));
  const TzbIntf<IzbLoggedInUser31000> bob = LogIn("bob", "second");
  ASSERT_TRUE(bob->GetIsUser());
  EXPECT_EQ(TablePasswords(bob, "Sales", "Orders"), TNames{"orders key"});

  bob->ChangePassword("third");
  bob->ChangePassword("fourth");  // the login knows its new password
  EXPECT_FALSE(LogsIn("bob", "second"));
  EXPECT_FALSE(LogsIn("bob", "third"));
  EXPECT_EQ(TablePasswords(LogIn("bob", "fourth"), "Sales", "Orders"), TNames{"orders key"});

  // The Administrator's own change keeps its copy of the admin key usable.
  fAdminLogin->ChangePassword("new admin secret");
  EXPECT_FALSE(LogsIn("Administrator", kAdminPassword));
  EXPECT_TRUE(fMonitor->IsAdmin("administrator", "new admin secret"));
  EXPECT_EQ(fAdmin->AdminList(), TNames{"Administrator"});
}

TEST_F(UserAdministration, AdminListFollowsGrantAndRevoke) {
  EXPECT_EQ(fAdmin->AdminList(), TNames{"Administrator"});

  fAdmin->GrantAdminKey("BOB");
  EXPECT_EQ(fAdmin->AdminList(), (TNames{"Administrator", "bob"}));
  const TzbIntf<IzbLoggedInAdministrator31000> bobAdmin =
      LogIn("bob", kBobPassword).Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(bobAdmin);
  bobAdmin->AddUser("carol", "carol pw", true, true, true);
  EXPECT_TRUE(fMonitor->IsAdmin("carol", "carol pw"));
  EXPECT_EQ(bobAdmin->AdminList(), (TNames{"Administrator", "bob", "carol"}));

  fAdmin->RevokeAdminKey("bob");
  fAdmin->RevokeAdminKey("carol");
  fAdmin->GrantAdminKey("Administrator");  // does nothing
  EXPECT_EQ(fAdmin->AdminList(), TNames{"Administrator"});
  EXPECT_FALSE(fMonitor->IsAdmin("bob", kBobPassword));
  EXPECT_TRUE(fMonitor->IsUser("carol", "carol pw"));
  EXPECT_FALSE(LogIn("carol", "carol pw").Query<IzbLoggedInAdministrator31000>());
}

TEST_F(UserAdministration, TablePasswordsComeMostSpecificFirstAndWildcardsApplyEverywhere) {
  const TzbIntf<IzbModifyUser31000> bob = fAdmin->ModifyUser("bob");
  bob->AddTablePassword("", "", "any table");
  bob->AddTablePassword("Sales", "", "any sales table");
  bob->AddTablePassword("", "Orders", "any orders table");
  bob->AddTablePassword("Sales", "Orders", "sales orders");
  bob->AddTablePassword("Stock", "Items", "stock items");
  fAdmin->ModifyUser("Administrator")->AddTablePassword("Sales", "Orders", "not bob's");

  const TzbIntf<IzbLoggedInUser31000> login = LogIn("bob", kBobPassword);
  EXPECT_EQ(TablePasswords(login, "Sales", "Orders"),
            (TNames{"sales orders", "any sales table", "any orders table", "any table"}));
  EXPECT_EQ(TablePasswords(login, "sales", "ORDERS"),
            (TNames{"sales orders", "any sales table", "any orders table", "any table"}));
  EXPECT_EQ(TablePasswords(login, "Hr", "People"), TNames{"any table"});
  TNames untouched{"kept"};
  EXPECT_EQ(login.Query<IzbLoggedInUserInternal>()->GetTablePasswords("Sa/les", "Orders", untouched), 9986u);
  EXPECT_EQ(untouched, TNames{"kept"});
}

TEST_F(UserAdministration, RemovingTablePasswordsMatchesThePasswordExactlyOrTakesAll) {
  const TzbIntf<IzbModifyUser31000> bob = fAdmin->ModifyUser("bob");
  for (const char* password : {"one", "One", "two"}) bob->AddTablePassword("Sales", "Orders", password);
  bob->AddTablePassword("Stock", "Items", "stock");
  const TzbIntf<IzbLoggedInUser31000> login = LogIn("bob", kBobPassword);

  bob->RemoveTablePassword("sales", "orders", "one");
  EXPECT_EQ(TablePasswords(login, "Sales", "Orders"), (TNames{"One", "two"}));
  bob->RemoveTablePassword("Sales", "Orders", "");
  EXPECT_EQ(TablePasswords(login, "Sales", "Orders"), TNames{});
  EXPECT_EQ(TablePasswords(login, "Stock", "Items"), TNames{"stock"});

  bob->AddTablePassword("", "", "everywhere");
  bob->RemoveAllTablePasswords();
  EXPECT_EQ(TablePasswords(login, "Stock", "Items"), TNames{});
}

TEST_F(UserAdministration, LoginsAnswerOnlyTheInterfacesTheirKeysAllow) {
  struct TCase {
    const char* Name;
    TzbIntf<IzbLoggedInUser31000> Login;
    bool Admin, Modify;
  };
  const TCase cases[] = {
      {"Administrator", fAdminLogin, true, false},
      {"user", LogIn("bob", kBobPassword), false, false},
      {"failed login", LogIn("bob", "wrong"), false, false},
      {"handle on a user", fAdmin->ModifyUser("bob").Query<IzbLoggedInUser31000>(), false, true},
      {"handle on an administrator", fAdmin->ModifyUser("Administrator").Query<IzbLoggedInUser31000>(), true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Login);
    EXPECT_EQ(static_cast<bool>(c.Login.Query<IzbLoggedInAdministrator31000>()), c.Admin);
    EXPECT_EQ(static_cast<bool>(c.Login.Query<IzbModifyUser31000>()), c.Modify);
    EXPECT_TRUE(c.Login.Query<IzbLoggedInUserInternal>());
    EXPECT_EQ(c.Login->GetIsAdmin(), c.Admin);
  }
}

TEST_F(UserAdministration, DisabledUsersAreReachedOnlyThroughAnAdministrator) {
  fAdmin->SetUserDisabled("bob", true);
  EXPECT_FALSE(LogsIn("bob", kBobPassword));
  EXPECT_TRUE(fAdmin->UserExists("Bob"));
  const TzbIntf<IzbModifyUser31000> bob = fAdmin->ModifyUser("bob");
  bob->SetHasWriteAccess(true);

  fAdmin->SetUserDisabled("bob", false);
  const TzbIntf<IzbLoggedInUser31000> login = LogIn("bob", kBobPassword);
  ASSERT_TRUE(login->GetIsUser());
  EXPECT_TRUE(login->GetHasWriteAccess());
}

TEST_F(UserAdministration, RightsChangeTheRecordAndTheHandleButNotEarlierLogins) {
  const TzbIntf<IzbLoggedInUser31000> before = LogIn("bob", kBobPassword);
  const TzbIntf<IzbModifyUser31000> bob = fAdmin->ModifyUser("bob");
  bob->SetHasWriteAccess(true);
  bob->SetHasReadAccess(false);
  EXPECT_TRUE(bob->GetHasWriteAccess());
  EXPECT_FALSE(bob->GetHasReadAccess());
  EXPECT_TRUE(before->GetHasReadAccess());
  EXPECT_FALSE(before->GetHasWriteAccess());
  const TzbIntf<IzbLoggedInUser31000> after = LogIn("bob", kBobPassword);
  EXPECT_FALSE(after->GetHasReadAccess());
  EXPECT_TRUE(after->GetHasWriteAccess());
}

TEST_F(UserAdministration, ARemovedUserLeavesNothingAReturningNameCanUse) {
  fAdmin->ModifyUser("bob")->AddTablePassword("Sales", "Orders", "old secret");
  fAdmin->RemoveUser("BOB");
  EXPECT_FALSE(fAdmin->UserExists("bob"));
  EXPECT_FALSE(LogsIn("bob", kBobPassword));
  EXPECT_EQ(FailureOf([&] { fAdmin->ModifyUser("bob"); }).Code, 10036u);

  fAdmin->AddUser("bob", kBobPassword, false, true, true);
  EXPECT_EQ(TablePasswords(LogIn("bob", kBobPassword), "Sales", "Orders"), TNames{});
  EXPECT_EQ(fAdmin->UserList(), (TNames{"Administrator", "bob"}));
}

// Two administrators work on separate sessions of the private engine; the
// engine's transactions and record locks keep their changes apart.
using UserAdministrationThreads = UserAdministration;

TEST_F(UserAdministrationThreads, TwoAdministratorsAddUsersAtOnce) {
  constexpr int kPerThread = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const char* prefix : {"left", "right"}) {
    threads.emplace_back([&, prefix] {
      const TzbIntf<IzbLoggedInAdministrator31000> admin =
          LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
      for (int i = 0; i < kPerThread; ++i) {
        if (FailureOf([&] { admin->AddUser(prefix + std::to_string(i), "pw", false, true, true); }).Raised)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fAdmin->UserList().size(), 2u + 2 * kPerThread);
  EXPECT_TRUE(LogsIn("left7", "pw") && LogsIn("right0", "pw"));
}

TEST_F(UserAdministrationThreads, PasswordsSetAtOnceLeaveOneOfThemAndTheUserKey) {
  fAdmin->ModifyUser("bob")->AddTablePassword("Sales", "Orders", "orders key");
  const std::string passwords[2] = {"from left", "from right"};
  bool succeeded[2] = {false, false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const TzbIntf<IzbLoggedInAdministrator31000> admin =
          LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
      succeeded[t] = !FailureOf([&] { admin->SetUserPassword("bob", passwords[t]); }).Raised;
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(succeeded[0] || succeeded[1]);
  int loggingIn = 0;
  for (int t = 0; t < 2; ++t) {
    const TzbIntf<IzbLoggedInUser31000> login = LogIn("bob", passwords[t]);
    if (!login->GetIsUser()) continue;
    ++loggingIn;
    EXPECT_TRUE(succeeded[t]);
    EXPECT_EQ(TablePasswords(login, "Sales", "Orders"), TNames{"orders key"});
  }
  EXPECT_EQ(loggingIn, 1);
}

}  // namespace

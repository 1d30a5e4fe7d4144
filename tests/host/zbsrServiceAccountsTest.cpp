#include "host/zbsrServiceAccounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/zbAccountManager.h"

namespace {

// The account operations over the double, installed for one test.
class ServiceAccounts : public ::testing::Test {
 protected:
  void SetUp() override { zbSetAccountManager(&Accounts); }
  void TearDown() override { zbSetAccountManager(nullptr); }
  TzbAccountManagerDouble Accounts;
};

TEST_F(ServiceAccounts, AddingAnExistingUserSucceedsOnlyWithItsPassword) {
  Accounts.AddExistingUser("alice", "right");
  struct TCase {
    const char* Password;
    uint32_t Code;
  };
  const TCase cases[] = {{"right", 0}, {"wrong", zbAccountUserExists}, {"", zbAccountUserExists}};
  for (const TCase& c : cases) EXPECT_EQ(zbAddUserAccount("alice", c.Password, "."), c.Code) << c.Password;
  // A check this system cannot make is reported as such, not as a verdict.
  Accounts.SetResult("CheckPassword", zbAccountNotSupported);
  EXPECT_EQ(zbAddUserAccount("alice", "right", "."), zbAccountNotSupported);
  Accounts.SetResult("CheckPassword", 0);

  EXPECT_EQ(zbAddUserAccount("bob", "pw", "."), 0u);
  EXPECT_TRUE(Accounts.HasUser("bob"));
  EXPECT_EQ(Accounts.Calls(),
            (std::vector<std::string>{"AddUser alice", "CheckPassword alice", "AddUser alice", "CheckPassword alice",
                                      "AddUser alice", "CheckPassword alice", "AddUser alice", "CheckPassword alice",
                                      "AddUser bob"}));
}

TEST_F(ServiceAccounts, LocalDomainsReachTheLocalUserAndOthersAreNotSupported) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  struct TCase {
    std::string User, Domain;
    uint32_t Code;
  };
  const TCase cases[] = {
      {"alice", ".", 0},          {"alice", "", 0},           {".\\alice", ".", 0},
      {std::string(host) + "\\alice", ".", 0},                {"alice", host, 0},
      {"CORP\\alice", ".", zbAccountNotSupported},            {"alice", "CORP", zbAccountNotSupported},
  };
  for (const TCase& c : cases) {
    Accounts.AddExistingUser("alice", "pw");
    Accounts.ClearCalls();
    EXPECT_EQ(zbDeleteUserAccount(c.User, c.Domain), c.Code) << c.User << " / " << c.Domain;
    EXPECT_EQ(Accounts.Calls(), c.Code == 0 ? std::vector<std::string>{"DeleteUser alice"}
                                            : std::vector<std::string>{})
        << c.User << " / " << c.Domain;
  }
}

TEST_F(ServiceAccounts, GroupsRightsAndAccessReachTheManagerWithThePlainUserName) {
  Accounts.AddExistingUser("alice", "pw");
  EXPECT_EQ(zbAddToLocalGroup(".\\alice", "staff", "ignored"), 0u);
  EXPECT_EQ(zbAddToLocalGroup("alice", "staff", "."), 0u);  // a member already
  EXPECT_TRUE(Accounts.IsMember("alice", "staff"));
  EXPECT_EQ(zbRemoveFromLocalGroup("alice", "staff", "."), 0u);
  EXPECT_EQ(zbAddPrivilege(".\\alice", "SeServiceLogonRight"), 0u);
  EXPECT_EQ(zbAddPrivilege("alice", "SeBackupPrivilege"), zbAccountNotSupported);
  EXPECT_EQ(zbRemovePrivilege("alice", "SeServiceLogonRight"), zbAccountNotSupported);
  // The name after the first "\" is granted, whatever the domain.
  EXPECT_EQ(zbSetAccessRights("/srv/k", "DOMAIN\\bob", zbGenericAllAccess), 0u);
  EXPECT_EQ(zbSetAccessRights("/srv/k", "alice", 0x1F01FF), zbAccountNotSupported);
  EXPECT_EQ(Accounts.FullAccess("bob"), (std::vector<std::string>{"/srv/k"}));
  EXPECT_EQ(Accounts.Calls(),
            (std::vector<std::string>{"AddToGroup alice staff", "AddToGroup alice staff",
                                      "RemoveFromGroup alice staff", "AddRight alice SeServiceLogonRight",
                                      "AddRight alice SeBackupPrivilege", "RemoveRight alice SeServiceLogonRight",
                                      "SetFullAccess /srv/k bob"}));
  Accounts.SetResult("AddToGroup", EPERM);
  EXPECT_EQ(zbAddToLocalGroup("alice", "wheel", "."), static_cast<uint32_t>(EPERM));
}

}  // namespace

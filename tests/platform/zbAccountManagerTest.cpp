/*
 * Checks the Linux account manager from two sides. Most tests give it a runner that records each
 * tool's argument vector and standard input and answers a chosen exit code, so no account on the
 * machine changes. The folder tests run the real ACL code on a temporary folder and judge it
 * through libacl or through a child process running as another user. One test drives the in-memory
 * double and the global accessor that code asks for its manager. Tests that make several calls
 * clear the recorded runs in between, because they look runs up by position.
 */
#include "platform/zbAccountManager.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/zbRtl.h"

namespace {

struct TRecordedRun {
  std::vector<std::string> Argv;
  std::string Input;
};

// The real manager over a runner that records what would run and answers
// the exit code given for the tool.
class AccountManagerTest : public ::testing::Test {
 protected:
  // The runner keeps a pointer to the fixture and looks at ExitCodes when a tool is run, so a test
  // may change the codes after creating the manager. The manager must not outlive the fixture.
  TzbLinuxAccountManager Manager() {
    return TzbLinuxAccountManager([this](const TzbProgramRun& aRun) {
      Runs.push_back({aRun.Argv, aRun.Input});
      // A tool without an entry succeeds with exit code 0, so a test names just the tool that
      // should fail.
      const auto exit = ExitCodes.find(aRun.Argv[0]);
      return TzbProgramResult{exit == ExitCodes.end() ? 0 : exit->second, "", ""};
    });
  }

  std::vector<TRecordedRun> Runs;
  // Keyed by the tool's name, Argv[0]: each run of that tool gets the same code until the entry is
  // changed.
  std::map<std::string, int> ExitCodes;
};

using TArgv = std::vector<std::string>;

TEST_F(AccountManagerTest, AddUserCreatesTheUserAndPassesThePasswordOnStandardInput) {
  auto manager = Manager();
  EXPECT_EQ(manager.AddUser("alice", "s3cret pw:x"), 0u);
  // ASSERT rather than EXPECT, because the lines below index into Runs.
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(Runs[0].Argv, (TArgv{"useradd", "--create-home", "--", "alice"}));
  EXPECT_EQ(Runs[0].Input, "");
  EXPECT_EQ(Runs[1].Argv, (TArgv{"chpasswd"}));
  // chpasswd splits its record at the first colon, so the space and the second colon belong to the
  // password. It travels on standard input because an argument vector can be seen in process
  // listings.
  EXPECT_EQ(Runs[1].Input, "alice:s3cret pw:x\n");

  // A password that cannot be set takes the new user away again.
  Runs.clear();
  ExitCodes["chpasswd"] = 1;
  EXPECT_EQ(manager.AddUser("alice", "pw"), static_cast<uint32_t>(EACCES));
  ASSERT_EQ(Runs.size(), 3u);
  // The rollback removes the home folder too, since --create-home had just made it. A plain
  // DeleteUser, in the test below, leaves that option out.
  EXPECT_EQ(Runs[2].Argv, (TArgv{"userdel", "--remove", "--", "alice"}));
  ExitCodes.erase("chpasswd");

  // A taken name stops before the password is touched.
  Runs.clear();
  // useradd exits with 9 when the name is already in use.
  ExitCodes["useradd"] = 9;
  EXPECT_EQ(manager.AddUser("alice", "pw"), zbAccountUserExists);
  // A single run also means no userdel: a rollback here would delete an account that existed
  // before the call.
  EXPECT_EQ(Runs.size(), 1u);
}

TEST_F(AccountManagerTest, ToolsGetArgumentVectorsAndTheirExitCodesBecomeSystemErrors) {
  // Exit is what the tool answers and Code what the manager must make of it. Call is a plain
  // function pointer, so the lambdas capture nothing and the names are written out in each.
  struct TCase {
    const char* What;
    uint32_t (*Call)(TzbLinuxAccountManager&);
    TArgv Argv;
    int Exit;
    uint32_t Code;
  };
  // Exit codes are read per tool: an unknown user is 6 from userdel, an unknown group 3 from
  // gpasswd, and both become ENOENT. Likewise 1 means EPERM from gpasswd but gave EACCES from
  // chpasswd above. A number without a mapping, such as 77, becomes EIO.
  const TCase cases[] = {
      {"delete", [](TzbLinuxAccountManager& m) { return m.DeleteUser("alice"); }, {"userdel", "--", "alice"}, 0, 0},
      {"delete unknown", [](TzbLinuxAccountManager& m) { return m.DeleteUser("alice"); },
       {"userdel", "--", "alice"}, 6, ENOENT},
      {"add to group", [](TzbLinuxAccountManager& m) { return m.AddToGroup("alice", "staff"); },
       {"gpasswd", "-a", "alice", "--", "staff"}, 0, 0},
      {"add to unknown group", [](TzbLinuxAccountManager& m) { return m.AddToGroup("alice", "staff"); },
       {"gpasswd", "-a", "alice", "--", "staff"}, 3, ENOENT},
      {"remove from group", [](TzbLinuxAccountManager& m) { return m.RemoveFromGroup("alice", "staff"); },
       {"gpasswd", "-d", "alice", "--", "staff"}, 0, 0},
      {"not permitted", [](TzbLinuxAccountManager& m) { return m.RemoveFromGroup("alice", "staff"); },
       {"gpasswd", "-d", "alice", "--", "staff"}, 1, EPERM},
      {"unknown exit code", [](TzbLinuxAccountManager& m) { return m.DeleteUser("alice"); },
       {"userdel", "--", "alice"}, 77, EIO},
  };
  for (const TCase& c : cases) {
    Runs.clear();
    ExitCodes.clear();
    ExitCodes[c.Argv[0]] = c.Exit;
    auto manager = Manager();
    EXPECT_EQ(c.Call(manager), c.Code) << c.What;
    ASSERT_EQ(Runs.size(), 1u) << c.What;
    EXPECT_EQ(Runs[0].Argv, c.Argv) << c.What;
  }
}

TEST_F(AccountManagerTest, NamesAToolWouldMisreadAreRefusedBeforeAnythingRuns) {
  using TCall = uint32_t (*)(TzbLinuxAccountManager&);
  // A leading dash would be taken for an option, a line break would start another chpasswd record,
  // and a comma separates names in a group's member list. Both the user and the group argument are
  // tried, and for AddUser the password as well.
  const TCall cases[] = {
      [](TzbLinuxAccountManager& m) { return m.AddUser("-o", "pw"); },
      [](TzbLinuxAccountManager& m) { return m.AddUser("a:b", "pw"); },  // would split chpasswd's record
      [](TzbLinuxAccountManager& m) { return m.AddUser("a\nroot", "pw"); },
      [](TzbLinuxAccountManager& m) { return m.AddUser("", "pw"); },
      [](TzbLinuxAccountManager& m) { return m.AddUser("alice", "pw\nroot:x"); },  // a second record
      [](TzbLinuxAccountManager& m) { return m.AddUser("alice", "pw\r"); },
      [](TzbLinuxAccountManager& m) { return m.DeleteUser("--remove"); },
      [](TzbLinuxAccountManager& m) { return m.AddToGroup("alice", "-r"); },
      [](TzbLinuxAccountManager& m) { return m.AddToGroup("alice", "a,b"); },
      [](TzbLinuxAccountManager& m) { return m.RemoveFromGroup("-d", "staff"); },
      [](TzbLinuxAccountManager& m) { return m.CheckPassword("a b", "pw"); },
  };
  auto manager = Manager();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i](manager), static_cast<uint32_t>(EINVAL)) << "case " << i;
  // Runs is not cleared inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(Runs.empty());
}

TEST_F(AccountManagerTest, OnlyTheServiceLogonRightIsGranted) {
  auto manager = Manager();
  // Rights go by name without regard to case. The user is looked up as well, which is why this
  // uses root, an account that exists, and below a name that should not.
  EXPECT_EQ(manager.AddRight("root", "SeServiceLogonRight"), 0u);
  EXPECT_EQ(manager.AddRight("root", "seservicelogonright"), 0u);
  EXPECT_EQ(manager.AddRight("zb-no-such-user", "SeServiceLogonRight"), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(manager.AddRight("root", "SeBackupPrivilege"), zbAccountNotSupported);
  // Even the right that can be granted cannot be taken away again.
  EXPECT_EQ(manager.RemoveRight("root", "SeServiceLogonRight"), zbAccountNotSupported);
  EXPECT_TRUE(Runs.empty());
}

TEST_F(AccountManagerTest, PasswordOfAnUnknownUserIsNeverRight) {
  auto manager = Manager();
  // Any nonzero code passes; which one is left open.
  EXPECT_NE(manager.CheckPassword("zb-no-such-user", "pw"), 0u);
}

// The permissions of aUid's named entry in the list, -1 when it has none.
int UserPermissions(const std::string& aPath, acl_type_t aType, uid_t aUid) {
  // The list is the caller's to release, hence the acl_free at the end.
  acl_t list = acl_get_file(aPath.c_str(), aType);
  if (!list) return -1;
  int found = -1;
  acl_entry_t entry;
  // acl_get_entry answers 1 for an entry, 0 at the end and -1 on error, so the loop stops on both
  // of the latter.
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_get_tag_type(entry, &tag);
    // ACL_USER marks entries for a named user. The file owner's own entry has another tag, so an
    // owner without a named entry yields -1.
    if (tag != ACL_USER) continue;
    auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(entry));
    if (qualifier && *qualifier == aUid) {
      acl_permset_t permissions;
      acl_get_permset(entry, &permissions);
      // Same weights as a mode digit: read and write without execute is 4 + 2 = 6, all three 7.
      // These are the bits stored in the entry; the list's mask is not applied to them.
      found = (acl_get_perm(permissions, ACL_READ) ? 4 : 0) | (acl_get_perm(permissions, ACL_WRITE) ? 2 : 0) |
              (acl_get_perm(permissions, ACL_EXECUTE) ? 1 : 0);
    }
    acl_free(qualifier);
  }
  acl_free(list);
  return found;
}

TEST_F(AccountManagerTest, FullAccessOnAFolderIsInheritedAndKeepsTheEntriesThere) {
  std::string templ = ::testing::TempDir() + "zbaclXXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // buffer.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::string folder = templ;
  passwd* me = getpwuid(geteuid());
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(me, nullptr);
  ASSERT_NE(nobody, nullptr);
  const std::string meName = me->pw_name;
  const uid_t meUid = me->pw_uid;
  const uid_t nobodyUid = nobody->pw_uid;

  auto manager = Manager();
  const uint32_t first = manager.SetFullAccess(folder, "nobody");
  if (first == EOPNOTSUPP) {
    // GTEST_SKIP returns from the test, so the folder has to go first.
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  }
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(manager.SetFullAccess(folder, meName), 0u);
  ASSERT_EQ(manager.SetFullAccess(folder, meName), 0u);  // again: one entry, no error
  // The access list governs the folder itself, the default list is the pattern for what is created
  // in it. Finding nobody in both after the later grants shows that a grant adds to the list
  // instead of replacing it.
  for (const acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
    EXPECT_EQ(UserPermissions(folder, type, nobodyUid), 7);
    EXPECT_EQ(UserPermissions(folder, type, meUid), 7);
  }
  // Created later below it: inherited.
  std::filesystem::create_directory(folder + "/sub");
  std::ofstream(folder + "/sub/file") << "x";
  // A new subfolder takes the parent's default list as its access list and as its own default
  // list, which carries the grant further down. A file has an access list only.
  EXPECT_EQ(UserPermissions(folder + "/sub", ACL_TYPE_ACCESS, nobodyUid), 7);
  EXPECT_EQ(UserPermissions(folder + "/sub", ACL_TYPE_DEFAULT, nobodyUid), 7);
  EXPECT_GE(UserPermissions(folder + "/sub/file", ACL_TYPE_ACCESS, nobodyUid), 6);  // files get no x from mode 0666

  EXPECT_EQ(manager.SetFullAccess(folder + "/missing", "nobody"), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(manager.SetFullAccess(folder, "zb-no-such-user"), static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(Runs.empty());
  std::filesystem::remove_all(folder);
}

TEST(AccountManagerDouble, KeepsUsersAndRecordsCallsWithoutPasswords) {
  TzbAccountManagerDouble accounts;
  // The accessor now hands out this local object, so it must be unset before the test returns.
  zbSetAccountManager(&accounts);
  EXPECT_EQ(&zbGetAccountManager(), &accounts);
  EXPECT_EQ(accounts.AddUser("alice", "pw"), 0u);
  EXPECT_EQ(accounts.AddUser("alice", "other"), zbAccountUserExists);
  // The refused second AddUser left the first password in place.
  EXPECT_EQ(accounts.CheckPassword("alice", "pw"), 0u);
  EXPECT_NE(accounts.CheckPassword("alice", "other"), 0u);
  EXPECT_EQ(accounts.AddToGroup("alice", "staff"), 0u);
  EXPECT_EQ(accounts.AddToGroup("alice", "staff"), 0u);
  EXPECT_TRUE(accounts.IsMember("alice", "staff"));
  // Forces the code that the named method returns from now on.
  accounts.SetResult("RemoveFromGroup", EPERM);
  EXPECT_EQ(accounts.RemoveFromGroup("alice", "staff"), static_cast<uint32_t>(EPERM));
  // Refused and forced calls are recorded too, in order. Passwords are left out, and IsMember and
  // SetResult leave no entry.
  EXPECT_EQ(accounts.Calls(), (std::vector<std::string>{"AddUser alice", "AddUser alice", "CheckPassword alice",
                                                        "CheckPassword alice", "AddToGroup alice staff",
                                                        "AddToGroup alice staff", "RemoveFromGroup alice staff"}));
  // A null pointer brings back the default Linux manager.
  zbSetAccountManager(nullptr);
  EXPECT_NE(dynamic_cast<TzbLinuxAccountManager*>(&zbGetAccountManager()), nullptr);
}

}  // namespace

namespace {

// In a child that has dropped to aUid: 0 when it reads aRead and creates
// aCreate, else 1 (read) | 2 (create); 100 when it could not drop.
int RunAs(uid_t aUid, gid_t aGid, const std::string& aRead, const std::string& aCreate) {
  // Dropping the ids cannot be undone and holds for the whole process, so it happens in a child
  // while the parent stays root and can clean up.
  const pid_t child = ::fork();
  if (child == 0) {
    // The groups go first, because after setresuid the process may no longer change them. Emptying
    // the supplementary groups keeps root's memberships from granting access, and setting all
    // three ids leaves no way back to root.
    if (::setresgid(aGid, aGid, aGid) != 0 || ::setgroups(0, nullptr) != 0 || ::setresuid(aUid, aUid, aUid) != 0)
      ::_exit(100);
    int result = 0;
    const int in = ::open(aRead.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    // Reading a byte proves more than opening does, but it needs a file that is not empty.
    if (in < 0 || ::read(in, &byte, 1) != 1) result |= 1;
    // O_EXCL makes an existing file count as a failure, so success means the folder really let the
    // child create one.
    if (::open(aCreate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) < 0) result |= 2;
    ::_exit(result);
  }
  int status = 0;
  // -1 covers a failed fork or wait and a child ended by a signal, and matches none of the results
  // the tests expect.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

TEST_F(AccountManagerTest, FullAccessReachesWhatTheFolderAlreadyHoldsButNoLinkOutOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the child as the service's account";
  std::string templ = ::testing::TempDir() + "zbaclXXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::string scratch = templ;
  // The child needs search permission on each folder above its files, and mkdtemp creates with
  // mode 0700. Without this step it would fail on the way down, whatever the ACLs say.
  for (std::filesystem::path at = scratch; at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(at.c_str(), &info), 0);
    if ((info.st_mode & 0001) == 0) ASSERT_EQ(::chmod(at.c_str(), info.st_mode | 0001), 0) << at;
  }
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // A configuration folder used before: its system folder and files are the
  // server's own, as a start as root leaves them.
  const std::string config = scratch + "/config";
  const std::string system = config + "/$SYSTEM";
  std::filesystem::create_directories(system + "/deep");
  std::ofstream(system + "/settings.dat") << "s";
  std::ofstream(system + "/deep/table.dat") << "t";
  const std::string outside = scratch + "/outside.dat";
  std::ofstream(outside) << "o";
  // With modes 0600 and 0700 others have no access at all, so whatever the child manages later
  // comes from the grant.
  for (const std::string& file : {system + "/settings.dat", system + "/deep/table.dat", outside})
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(system.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((system + "/deep").c_str(), 0700), 0);
  std::filesystem::create_symlink(outside, system + "/link.dat");
  // This link points to a folder that contains the configuration folder itself, so following it
  // would reach outside.dat and also run in a circle.
  std::filesystem::create_directory_symlink(scratch, system + "/up");

  auto manager = Manager();
  const uint32_t granted = manager.SetFullAccess(config, "nobody");
  if (granted == EOPNOTSUPP) {
    std::filesystem::remove_all(scratch);
    GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  }
  ASSERT_EQ(granted, 0u);
  struct TCase {
    std::string Read;
    std::string Create;
  };
  // One file directly in the system folder and one a level deeper, so the grant has to go down the
  // whole tree.
  const TCase cases[] = {
      {system + "/settings.dat", system + "/new.dat"},
      {system + "/deep/table.dat", system + "/deep/new.dat"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Read);
    EXPECT_EQ(RunAs(nobody->pw_uid, nobody->pw_gid, c.Read, c.Create), 0) << "1: no read, 2: no create";
  }
  // Links are not followed out of the folder.
  EXPECT_EQ(UserPermissions(outside, ACL_TYPE_ACCESS, nobody->pw_uid), -1);
  EXPECT_EQ(UserPermissions(scratch, ACL_TYPE_ACCESS, nobody->pw_uid), -1);
  // 3 is 1 | 2: the child can neither read the linked file nor create one in the scratch folder,
  // which it may only pass through.
  EXPECT_EQ(RunAs(nobody->pw_uid, nobody->pw_gid, outside, scratch + "/new.dat"), 3);
  std::filesystem::remove_all(scratch);
}

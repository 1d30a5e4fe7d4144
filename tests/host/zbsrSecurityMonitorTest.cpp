/*
 * Tests the security monitor against a real users table in a temporary system folder. A fixture
 * starts and replaces monitors over that one folder, while its helpers read or change the table
 * through a system database of their own, so each test can compare what the monitor answers with
 * what is stored. The tests cover the creation of the Administrator, failed starts, settings,
 * logins, the warning about the built-in password, and logins from several threads. Two ways in
 * from older installations are tested as well: users in an old settings file and a users table
 * with an older layout.
 */
#include "host/zbsrSecurityMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "foundation/zbllCipher.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "host/zbllCipherUtils.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/host/zbsrSystemStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using zbCommandFake::TRecordingLog;

constexpr const char* kAdmin = "Administrator";

// A user of an old configuration in its stream form.
struct TOldUser {
  std::string Name;
  std::string Password;
  // Names of rights such as "stAdmin" or "stRead"; a name the import does not know is passed over.
  std::vector<std::string> Tokens;
  // Version 1 is what the import reads; one test sets 2 to have the entry refused.
  int32_t Version = 1;
};

// Writes the fields in the order TzbSecurityTokenContainer reads them, so the two have to be
// changed together. The tokens stand between list marks, with no count before them.
void WriteOldUser(TStream& aStream, const TOldUser& aUser) {
  TzbWriter writer(aStream);
  writer.WriteInteger(aUser.Version);
  // Shared by all old users written here; the import takes several users with this one value.
  const TGUID sid("{11112222-3333-4444-5555-666677778888}");
  writer.Write(&sid, static_cast<int32_t>(sizeof(sid)));
  writer.WriteWideString(zbUtf8ToUtf16(aUser.Name));
  writer.WriteWideString(zbUtf8ToUtf16(aUser.Password));
  writer.WriteListBegin();
  for (const std::string& token : aUser.Tokens) writer.WriteString(token);
  writer.WriteListEnd();
}

// Opened as binary, so that two results can be compared byte for byte.
std::string FileBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SecurityMonitorTest : public TSystemStorageTest {
 protected:
  void TearDown() override {
    // The monitor goes first, while the system storage beneath it is still there.
    fMonitor.reset();
    TSystemStorageTest::TearDown();
  }

  // A new monitor (the old one freed) that logs into fLog.
  TzbSecurityMonitor& NewMonitor(const std::string& aInitialPassword = "Vorlind") {
    // The old monitor is freed before the new one exists, so the two never share the system
    // database.
    fMonitor.reset();
    fMonitor = std::make_unique<TzbSecurityMonitor>(nullptr);
    fMonitor->SetName("Security");
    fMonitor->SetEventLog(fLog.get());
    fMonitor->SetEventLogEnabled(true);
    // Has to be set before the start, since that is when an Administrator may be created with it.
    fMonitor->SetInitialAdministratorPassword(aInitialPassword);
    return *fMonitor;
  }
  TzbSecurityMonitor& Start(const std::string& aInitialPassword = "Vorlind") {
    NewMonitor(aInitialPassword).SetActive(true);
    return *fMonitor;
  }

  // The users table's names, read through a system database of its own.
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    // Returning false keeps the walk going to the last record.
    ForEachUser([&](TzbAbstractCursor*, TzbSecurityRecord& aRecord) {
      names.push_back(aRecord.GetString(ufUserName));
      return false;
    });
    return names;
  }
  // Runs aVisit on each record of the users table until it returns true.
  template <class F>
  void ForEachUser(F&& aVisit) {
    // Opened apart from the monitor's own, so this works whether the monitor is running, stopped
    // or gone.
    std::unique_ptr<TzbSystemDatabase> system = OpenSystem();
    TzbAbstractCursor* users = nullptr;
    // A failed ASSERT leaves only this function. The caller goes on with what it has, for example
    // an empty list of names.
    ASSERT_EQ(system->Database()->CursorOpen(users, zbUsersTableName, "", omReadWrite, smShared, 10000, true), 0u);
    {
      // The record is built on the cursor, so its block ends before the cursor is closed.
      TzbSecurityRecord record(users);
      ASSERT_EQ(users->SetToBegin(), 0u);
      // Records are read without a lock, so a visitor that wants to modify one must first read it
      // again with a write lock. The loop ends at the first result other than 0, whether that is
      // the end of the table or an error.
      while (users->RecordGetNext(zbltNoLock, record.Data()) == 0)
        if (aVisit(users, record)) break;
    }
    users->Close();
  }
  bool StoredDictionaryIsCurrent() {
    // Stays false for an empty table, because the comparison is made while visiting the first
    // record.
    bool current = false;
    ForEachUser([&](TzbAbstractCursor* aUsers, TzbSecurityRecord&) {
      current = aUsers->_Dictionary()->IsEqual(&zbSecurityUsersDictionary());
      return true;
    });
    return current;
  }
  std::vector<std::string> LogEntries() { return fLog->Get(); }
  bool Logged(const std::string& aPart) {
    for (const std::string& entry : LogEntries())
      if (zbContains(entry, aPart)) return true;
    return false;
  }

  // Declared before the monitor, so that it is destroyed after it.
  std::unique_ptr<TRecordingLog> fLog = std::make_unique<TRecordingLog>();
  std::unique_ptr<TzbSecurityMonitor> fMonitor;
};

constexpr const char* kBuiltInWarning = "still logs in with the built-in password";

TEST_F(SecurityMonitorTest, TheFirstStartCreatesOnlyTheAdministratorWithTheInitialPassword) {
  TzbSecurityMonitor& monitor = Start("Initial 1");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{kAdmin});
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "Initial 1"));
  // The user's name is matched without regard to case, the password with it, as the next check
  // shows.
  EXPECT_TRUE(monitor.IsAdmin("aDMINISTRATOR", "Initial 1"));
  EXPECT_FALSE(monitor.IsUser(kAdmin, "initial 1"));
  EXPECT_FALSE(monitor.IsUser(kAdmin, ""));
  EXPECT_FALSE(monitor.IsUser("Nobody", "Initial 1"));
  // False even though this very start created the Administrator.
  EXPECT_FALSE(monitor.NewAdminCreated());
  ASSERT_NE(monitor.CipherClass(), nullptr);
  EXPECT_EQ(monitor.CipherClass()->KeyWrapName(), "BlowfishRC4");

  const TzbIntf<IzbLoggedInUser31000> login = monitor.LogIn("administrator", "Initial 1");
  // The login gives the name as it was typed, not as it is stored.
  EXPECT_EQ(login->GetUserName(), "administrator");
  EXPECT_TRUE(login->GetIsUser() && login->GetIsAdmin());
  // The Administrator's record leaves the rights null; it has them all.
  EXPECT_TRUE(login->GetHasReadAccess() && login->GetHasWriteAccess());
  // What a login may do is asked for by interface. An administrator's login offers these two, but
  // not the one for modifying a user, which comes from ModifyUser.
  EXPECT_TRUE(login.Query<IzbLoggedInAdministrator31000>());
  EXPECT_TRUE(login.Query<IzbLoggedInUserInternal>());
  EXPECT_FALSE(login.Query<IzbModifyUser31000>());

  // The stored key wraps the user key under the password, nothing in clear.
  ForEachUser([&](TzbAbstractCursor*, TzbSecurityRecord& aRecord) {
    const std::vector<uint8_t> wrapped = aRecord.GetBlob(ufUserUserKey).AsBytes();
    EXPECT_EQ(std::string(wrapped.begin(), wrapped.end()).find("Initial 1"), std::string::npos);
    // The right password opens the wrapped key and gives a user key of full length.
    EXPECT_EQ(zbUnwrapWithPassword(u"Initial 1", aRecord.GetBlob(ufUserUserKey)).size(), zbUserKeyLength);
    EXPECT_TRUE(aRecord.IsNull(ufDisabled) && aRecord.IsNull(ufReadAccess) && aRecord.IsNull(ufWriteAccess));
    EXPECT_FALSE(aRecord.IsNull(ufUserID));
    return true;
  });
}

// The second monitor is given another initial password. It finds the Administrator in the table
// and ignores the setting, so the first password still logs in.
TEST_F(SecurityMonitorTest, ALaterStartKeepsTheAdministratorAndTheTableAsTheyAre) {
  Start("First");
  fMonitor->SetActive(false);
  // The setting counts only when the Administrator is created.
  TzbSecurityMonitor& monitor = Start("Second");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{kAdmin});
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "First"));
  EXPECT_FALSE(monitor.IsUser(kAdmin, "Second"));
  ASSERT_NE(monitor.CipherClass(), nullptr);
  EXPECT_EQ(monitor.CipherClass()->KeyWrapName(), "BlowfishRC4");
  // The table was built from the current dictionary: no restructure is due.
  EXPECT_TRUE(StoredDictionaryIsCurrent());
}

TEST_F(SecurityMonitorTest, AStartWithoutTheAdministratorsRecordFailsWith8712) {
  TzbSecurityMonitor& monitor = Start("Secret");
  {
    // The login is released at the end of this block, before the monitor is stopped.
    const TzbIntf<IzbLoggedInAdministrator31000> admin =
        monitor.LogIn(kAdmin, "Secret").Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(admin);
    // Bob is made an administrator as well, so the failure below is about the missing record named
    // Administrator and not about a table without administrators.
    admin->AddUser("bob", "Bob's", true, true, true);
  }
  monitor.SetActive(false);
  ForEachUser([&](TzbAbstractCursor* aUsers, TzbSecurityRecord& aRecord) {
    if (aRecord.GetString(ufUserName) != kAdmin) return false;
    // Returning true right after the delete ends the walk, so the cursor does not step on from a
    // deleted record.
    EXPECT_EQ(aUsers->RecordDelete(nullptr), 0u);
    return true;
  });
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"bob"});

  NewMonitor("Secret");
  // The start is tried twice, once for the message and once for the code; a failed start leaves
  // the monitor inactive and able to try again.
  const std::string message = zbMessageOf([&] { fMonitor->SetActive(true); });
  EXPECT_TRUE(zbContains(message, "Users table is invalid. Could not find Administrator user.")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { fMonitor->SetActive(true); }), 8712u);
  EXPECT_FALSE(fMonitor->Active());
  // Nobody is made Administrator behind the operator's back.
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"bob"});
}

// A start that cannot create the Administrator leaves the table empty, and
// the next start creates it.
TEST_F(SecurityMonitorTest, AFailedCreationOfTheAdministratorIsTriedAgainAtTheNextStart) {
  const TzbCipherClass* cipher = TzbBaseCipher::PreferredKeyWrapClass();
  ASSERT_NE(cipher, nullptr);
  // Without a key wrap class no keys can be made, which is how the creation is brought to fail.
  // The registry belongs to the whole process, so the class is put back before anything is
  // checked.
  TzbBaseCipher::KeyWrapUnregister(*cipher);
  NewMonitor("Secret");
  // The exception is caught in here, so the line that registers the class again is reached.
  const std::string message = zbMessageOf([&] { fMonitor->SetActive(true); });
  TzbBaseCipher::KeyWrapRegister(*cipher);
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(fMonitor->Active());
  // A table with no records differs from one that has users but no Administrator: here the next
  // start creates him, there it fails with 8712.
  EXPECT_TRUE(StoredNames().empty());
  fMonitor->SetActive(true);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{kAdmin});
  EXPECT_TRUE(fMonitor->IsAdmin(kAdmin, "Secret"));
}

TEST_F(SecurityMonitorTest, AStartFailsWhenTheAdminKeysAlgorithmIsNotRegistered) {
  Start("Secret").SetActive(false);
  // A stored key begins with the name of its algorithm. The name alone is enough, since the start
  // fails when it looks the name up.
  TzbBytesStream wrapped;
  {
    TzbWriter writer(wrapped);
    writer.WriteAnsiString("NoSuchWrap");
  }
  ForEachUser([&](TzbAbstractCursor* aUsers, TzbSecurityRecord& aRecord) {
    // The walk read the record without a lock, so it is read again under a write lock before it is
    // changed.
    EXPECT_EQ(aUsers->RecordGet(zbltWriteLock, aRecord.Data()), 0u);
    aRecord.SetBlob(ufUserAdminKey, wrapped.Bytes());
    EXPECT_EQ(aUsers->RecordModify(aRecord.Data(), true), 0u);
    return true;
  });
  NewMonitor("Secret");
  const std::string message = zbMessageOf([&] { fMonitor->SetActive(true); });
  EXPECT_TRUE(zbContains(message, "Unable to find key wrap class with algorithm name \"NoSuchWrap\"")) << message;
  EXPECT_FALSE(fMonitor->Active());
}

// The monitor's own settings go through a store and back; the old users are
// never written.
TEST_F(SecurityMonitorTest, TheSettingsGoThroughAStoreAndBack) {
  TzbSecurityMonitor& monitor = NewMonitor("Not the default");
  // Each value differs from its default, so that the check on the new monitor below cannot pass
  // without the file.
  monitor.SetMaxSessionCount(5);
  monitor.SetAlwaysLoginAdmins(false);
  TzbSettings settings;
  monitor.GetConfigSettings(settings);
  std::vector<std::string> names;
  for (int i = 0; i < settings.Count(); ++i) names.push_back(settings.Setting(i).Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Active", "EventLogEnabled", "MaxSessionCount", "AlwaysLoginAdmins",
                                             "Users", "InitialAdministratorPassword"}));
  // Index 5 is the initial password, the last name in the list above. It is declared as a
  // password, and its default is the built-in one whatever the monitor holds now.
  EXPECT_EQ(settings.Setting(5).SettingType(), zbstPasswordString);
  EXPECT_EQ(settings.Setting(5).DefaultValue().AsString(), "Vorlind");
  const std::string file = fTemp.Path() + "/settings.ini";
  {
    TzbINIServerConfiguration config(file);
    // Declares the settings in the file's configuration first, so that the section exists when the
    // monitor saves into it.
    config.EnsureComponentConfiguration("Security", settings);
    monitor.SaveConfig(*config.GetComponentConfiguration("Security"));
    config.Save();
  }
  EXPECT_FALSE(zbContains(FileBytes(file), "User_"));
  TzbSecurityMonitor fresh(nullptr);
  // The new monitor shows the defaults here, which proves that the values further down were
  // loaded.
  EXPECT_EQ(fresh.MaxSessionCount(), -1);
  EXPECT_TRUE(fresh.AlwaysLoginAdmins());
  EXPECT_EQ(fresh.InitialAdministratorPassword(), "Vorlind");
  TzbINIServerConfiguration config(file);
  fresh.DoLoadConfig(*config.GetComponentConfiguration("Security"));
  EXPECT_EQ(fresh.MaxSessionCount(), 5);
  EXPECT_FALSE(fresh.AlwaysLoginAdmins());
  EXPECT_EQ(fresh.InitialAdministratorPassword(), "Not the default");
}

TEST_F(SecurityMonitorTest, ADisabledUsersRightPasswordDoesNotLogIn) {
  TzbSecurityMonitor& monitor = Start("Secret");
  const TzbIntf<IzbLoggedInAdministrator31000> admin =
      monitor.LogIn(kAdmin, "Secret").Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(admin);
  // The three flags are administrator, read and write, so this user may only read.
  admin->AddUser("Reader", "r-pass", false, true, false);
  {
    const TzbIntf<IzbLoggedInUser31000> login = monitor.LogIn("READER", "r-pass");
    EXPECT_TRUE(login->GetIsUser());
    EXPECT_FALSE(login->GetIsAdmin());
    EXPECT_TRUE(login->GetHasReadAccess());
    EXPECT_FALSE(login->GetHasWriteAccess());
    EXPECT_FALSE(login.Query<IzbLoggedInAdministrator31000>());
  }
  admin->SetUserDisabled("Reader", true);
  // A disabled user's login does not throw. It comes back with no rights, just as one with a wrong
  // password does.
  const TzbIntf<IzbLoggedInUser31000> disabled = monitor.LogIn("Reader", "r-pass");
  EXPECT_FALSE(disabled->GetIsUser());
  EXPECT_FALSE(disabled->GetHasReadAccess());
  // An administrator still reaches the user by the admin key.
  EXPECT_TRUE(admin->ModifyUser("Reader"));
  admin->SetUserDisabled("Reader", false);
  // The old password works again, so disabling left the user's keys as they were.
  EXPECT_TRUE(monitor.IsUser("Reader", "r-pass"));
}

// A monitor that is not started throws at a login instead of answering no, both before its first
// start and after it was stopped.
TEST_F(SecurityMonitorTest, LoginsNeedAStartedMonitorAndASystemFolder) {
  TzbSecurityMonitor& monitor = NewMonitor();
  const char* notStarted = "This component must be started when performing this operation.";
  EXPECT_TRUE(zbContains(zbMessageOf([&] { monitor.LogIn(kAdmin, "Vorlind"); }), notStarted));
  monitor.SetActive(true);
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "Vorlind"));
  monitor.SetActive(false);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { monitor.IsUser(kAdmin, "Vorlind"); }), notStarted));

  fMonitor.reset();
  // With the storage closed there is no system folder to open, and the two starts below differ
  // only in design mode.
  zbCloseSystemStorage();
  // A monitor being designed touches no table.
  NewMonitor().SetDesignMode(true);
  fMonitor->SetActive(true);
  EXPECT_TRUE(fMonitor->Active());
  // Start makes a new monitor that is not in design mode, so this one does try to open the
  // database.
  const std::string message = zbMessageOf([&] { Start(); });
  EXPECT_TRUE(zbContains(message, "Could not open system database. Please make sure zbSetSystemDatabaseFolder has "
                                  "been called"))
      << message;
}

// While the Administrator logs in with the literal built-in password or with
// the value the setting has at that start (which the settings keep), every
// start warns; the monitor's logging switch does not matter.
TEST_F(SecurityMonitorTest, EveryStartWarnsWhileTheAdministratorHasTheBuiltInPassword) {
  struct TCase {
    const char* What;
    const char* Created;  // the setting when the Administrator is made
    const char* Later;    // the setting at the second start
    const char* SetTo;    // the password given after the first start, "" none
    // For the first start and for the second.
    bool Warned[2];
  };
  // A start warns if the password equals the built-in one or the setting's current value. With
  // "Own" at creation and the built-in value set later, the first start warns because password and
  // setting agree; at the second, "Own" equals neither, so it is silent.
  const TCase cases[] = {
      {"the default", "Vorlind", "Vorlind", "", {true, true}},
      {"the setting changed after creation", "Vorlind", "Other", "", {true, true}},
      {"the setting set back to the default", "Own", "Vorlind", "", {true, false}},
      {"the password changed away", "Vorlind", "Vorlind", "Changed", {true, false}},
      {"the built-in password given back", "Own", "Other", "Vorlind", {true, true}},
      {"the setting's value changed away", "Own", "Own", "Changed", {true, false}},
      {"the setting's value given", "Own", "Later", "Later", {true, true}},
      {"another password than the setting", "Own", "Later", "Changed", {true, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case begins with an empty system folder. The monitor is freed and the storage closed
    // before the folder is removed, and then the folder is set anew.
    fMonitor.reset();
    zbCloseSystemStorage();
    std::filesystem::remove_all(SystemFolder());
    ASSERT_TRUE(zbSetSystemDatabaseFolder(SystemFolder()));
    fLog->Clear();
    Start(c.Created);
    EXPECT_EQ(Logged(kBuiltInWarning), c.Warned[0]);
    for (const std::string& entry : LogEntries()) EXPECT_FALSE(zbContains(entry, c.Created)) << entry;
    // An empty text means that the password stays as it is.
    if (*c.SetTo) {
      // The login needs the password given at creation, and is released before the monitor stops.
      const TzbIntf<IzbLoggedInUser31000> login = fMonitor->LogIn(kAdmin, c.Created);
      login->ChangePassword(c.SetTo);
    }
    fMonitor->SetActive(false);
    // Otherwise the first start's warning would be taken for one of the second.
    fLog->Clear();
    // Logging is switched off for this start, and the warning is expected all the same.
    NewMonitor(c.Later).SetEventLogEnabled(false);
    fMonitor->SetActive(true);
    EXPECT_EQ(Logged(kBuiltInWarning), c.Warned[1]);
    // The warning gives no password away.
    for (const std::string& entry : LogEntries()) EXPECT_FALSE(zbContains(entry, "Vorlind")) << entry;
  }
}

// Adds an old settings file to the fixture. Loading it only reads the users into the monitor; they
// reach the table when the monitor is started.
class LegacyUsersTest : public SecurityMonitorTest {
 protected:
  // An old settings file with the users; the monitor loads its settings.
  void LoadOldConfiguration(const std::vector<TOldUser>& aUsers) {
    {
      TzbINIServerConfiguration config(OldFile());
      std::unique_ptr<TzbBaseComponentConfiguration> section = config.GetComponentConfiguration("Security");
      // The count is stored beside the entries, which are numbered from 1: two users give User_1
      // and User_2.
      section->SetValue("User_Count", Variant(static_cast<int32_t>(aUsers.size())));
      for (size_t i = 0; i < aUsers.size(); ++i) {
        TzbMemoryStream stream;
        WriteOldUser(stream, aUsers[i]);
        // Writing leaves the position at the end, so it is set back for the stream to be read from
        // its start.
        stream.SetPosition(0);
        section->SetValueStream("User_" + std::to_string(i + 1), stream);
      }
      // The users are written to disk here and read back by LoadInto through a configuration of
      // its own.
      config.Save();
    }
    LoadInto(NewMonitor("Vorlind"));
  }
  void LoadInto(TzbSecurityMonitor& aMonitor) {
    TzbINIServerConfiguration config(OldFile());
    std::unique_ptr<TzbBaseComponentConfiguration> section = config.GetComponentConfiguration("Security");
    aMonitor.DoLoadConfig(*section);
  }
  std::string OldFile() const { return fTemp.Path() + "/old-settings.ini"; }
};

TEST_F(LegacyUsersTest, TheFirstStartImportsTheOldUsersAndWarnsThatTheFileHoldsTheirPasswords) {
  // dave's empty password is refused; the others come in all the same.
  LoadOldConfiguration({{"administrator", "Adm1n", {"stAdmin", "stRead", "stWrite"}},
                        {"dave", "", {"stRead"}},
                        {"alice", "a-pass", {"stRead", "stUnknown"}},
                        {"Carol", "c-pass", {"stAdmin"}}});
  const std::string fileBefore = FileBytes(OldFile());
  fMonitor->SetActive(true);
  TzbSecurityMonitor& monitor = *fMonitor;

  // The old file's administrator becomes the Administrator with his old password, and the initial
  // password is not used.
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "Adm1n"));
  EXPECT_FALSE(monitor.IsUser(kAdmin, "Vorlind"));
  // Her unknown token is passed over and costs her nothing; the read right is there.
  const TzbIntf<IzbLoggedInUser31000> alice = monitor.LogIn("alice", "a-pass");
  EXPECT_TRUE(alice->GetIsUser());
  EXPECT_FALSE(alice->GetIsAdmin());
  EXPECT_TRUE(alice->GetHasReadAccess());
  EXPECT_FALSE(alice->GetHasWriteAccess());
  const TzbIntf<IzbLoggedInUser31000> carol = monitor.LogIn("carol", "c-pass");
  EXPECT_TRUE(carol->GetIsAdmin());
  // Carol is an administrator without the read right, since her entry names stAdmin alone. The
  // Administrator whose record leaves the rights null has them all.
  EXPECT_FALSE(carol->GetHasReadAccess());
  // The first name is stored in its fixed spelling, although the old file writes it in lower case;
  // dave is missing.
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{kAdmin, "alice", "Carol"}));

  // The file is named, its passwords are not repeated, and it is left alone.
  bool warned = false;
  for (const std::string& entry : LogEntries()) {
    EXPECT_FALSE(zbContains(entry, "a-pass") || zbContains(entry, "Adm1n")) << entry;
    warned = warned || (zbContains(entry, OldFile()) && zbContains(entry, "passwords in clear"));
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(Logged("\"dave\" of the old settings file"));
  EXPECT_EQ(FileBytes(OldFile()), fileBefore);
  // The imported password is neither the built-in one nor the setting's value.
  EXPECT_FALSE(Logged(kBuiltInWarning));

  // Saving the settings does not write the old users back.
  {
    TzbINIServerConfiguration config(fTemp.Path() + "/new-settings.ini");
    TzbSettings settings;
    monitor.GetConfigSettings(settings);
    config.EnsureComponentConfiguration("Security", settings);
    monitor.SaveConfig(*config.GetComponentConfiguration("Security"));
    config.Save();
  }
  EXPECT_FALSE(zbContains(FileBytes(fTemp.Path() + "/new-settings.ini"), "User_"));

  // A later start with the same configuration imports nothing.
  {
    const TzbIntf<IzbLoggedInAdministrator31000> admin =
        monitor.LogIn(kAdmin, "Adm1n").Query<IzbLoggedInAdministrator31000>();
    // Alice is removed so that an import at the next start would show by bringing her back.
    admin->RemoveUser("alice");
  }
  monitor.SetActive(false);
  // The old users are loaded into the monitor once more, but the table already has users and so
  // nothing is imported.
  LoadInto(monitor);
  monitor.SetActive(true);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{kAdmin, "Carol"}));
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "Adm1n"));
}

// Entries are checked while the settings load, so the error comes before any start. Names count as
// the same without regard to case, which makes "ALICE" a second "alice".
TEST_F(LegacyUsersTest, AnEntryThatDoesNotReadAsAnOldUserIsRefusedWith15498) {
  struct TCase {
    const char* What;
    std::vector<TOldUser> Users;
  };
  const TCase cases[] = {
      {"another version", {{"alice", "a", {}, 2}}},
      {"the same name twice", {{"alice", "a", {}}, {"ALICE", "b", {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(zbErrorCodeOf([&] { LoadOldConfiguration(c.Users); }), 15498u);
  }
  // A stream cut short, and one that is no stream of this kind at all.
  for (size_t cut : {1u, 5u, 20u, 30u}) {
    SCOPED_TRACE(cut);
    TzbMemoryStream full;
    WriteOldUser(full, {"alice", "a-pass", {"stRead"}});
    TzbMemoryStream part;
    // Copies only the first bytes of a complete entry; the minimum keeps the length within the
    // stream.
    part.Write(full.Memory(), static_cast<int32_t>(std::min<int64_t>(cut, full.Size())));
    part.SetPosition(0);
    TzbReader reader(part);
    // Free is reached only if the reading wrongly succeeds.
    EXPECT_EQ(zbErrorCodeOf([&] { zbNew<TzbSecurityTokenContainer>(reader)->Free(); }), 15498u);
  }
}

// A users table of an older layout: UserName shorter, no WriteAccess and no
// table passwords.
void DescribeOldUsers(TzbDataDictionary& aDict) {
  // The fields keep the order of the current layout up to ReadAccess, because the test fills this
  // table through the same uf constants.
  TzbFieldsDescriptor& fields = *aDict.FieldsDescriptor();
  fields.AddField("RecRev", "", zbtRecRev, 0, 0, false);
  // The test inserts its records without a UserID and leaves it to this default.
  fields.AddField("UserID", "", zbtGuid, 0, 0, true)
      ->AddDefaultValue(TzbFieldDescriptor::TzbDefaultValueClass::For<TzbAutoGuidDefaultValueDescriptor>());
  fields.AddField("UserName", "", zbtWideString, 64, 0, true);
  fields.AddField("UserUserKey", "", zbtBlob, 0, 0, false);
  fields.AddField("AdminUserKey", "", zbtBlob, 0, 0, false);
  fields.AddField("UserAdminKey", "", zbtBlob, 0, 0, false);
  fields.AddField("Disabled", "", zbtBoolean, 0, 0, false);
  fields.AddField("ReadAccess", "", zbtBoolean, 0, 0, false);
  aDict.AddBlobDescriptor();
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      aDict.EnsureIndicesDescriptor()
          ->AddIndex("byUserName", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  // The key ignores case, as the logins do when they look a user up by name.
  static_cast<TzbTextKeyFieldDescriptor*>(
      key->Add(ufUserName, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()))
      ->SetIgnoreCase(true);
}

// Builds a table in the older layout with keys made by hand, then lets a start restructure it.
// Logging in and administering afterwards shows that the wrapped keys came through unharmed.
TEST_F(SecurityMonitorTest, AnOlderUsersTableIsRestructuredAndKeepsItsUsers) {
  const TzbCipherClass& cipher = *TzbBaseCipher::PreferredKeyWrapClass();
  {
    std::unique_ptr<TzbSystemDatabase> system = OpenSystem();
    TzbDataDictionary old;
    DescribeOldUsers(old);
    ASSERT_EQ(system->Database()->TableBuild(false, zbUsersTableName, "", &old, tsPersistent, true), 0u);
    TzbAbstractCursor* users = nullptr;
    ASSERT_EQ(system->Database()->CursorOpen(users, zbUsersTableName, "", omReadWrite, smShared, 10000, true), 0u);
    {
      // The key hierarchy as the monitor keeps it: the Administrator and one
      // plain user with read access.
      TzbSecurityRecord record(users);
      // Makes a new wrapped key of 64 bytes and opens it at once, since the raw key is needed for
      // the wraps below.
      const TzbKeyBytes adminUserKey = zbUnwrapWithPassword(u"Old", Variant(zbNewKeyWithPassword(cipher, u"Old", 64)));
      // Parentheses, not braces: 64 bytes of one value.
      TzbKeyBytes adminKey(64, 0x5A);
      record.Set(ufUserName, Variant(u"Administrator"));
      // The password opens the user key, the user key opens the admin key, and the admin key opens
      // each user's key. That is how an administrator reaches users without knowing their
      // passwords.
      record.SetBlob(ufUserUserKey, zbWrapBytesWithPassword(cipher, u"Old", adminUserKey));
      record.SetBlob(ufUserAdminKey, zbWrapBytesWithKey(cipher, adminUserKey, adminKey));
      record.SetBlob(ufAdminUserKey, zbWrapBytesWithKey(cipher, adminKey, adminUserKey));
      ASSERT_EQ(users->RecordInsert(zbltNoLock, record.Data()), 0u);
      TzbSecurityRecord bob(users);
      const TzbKeyBytes bobKey(64, 0x42);
      bob.Set(ufUserName, Variant(u"bob"));
      bob.SetBlob(ufUserUserKey, zbWrapBytesWithPassword(cipher, u"Bob's", bobKey));
      // Bob's key is wrapped under his password and under the admin key. He gets no admin key of
      // his own, which makes him a plain user.
      bob.SetBlob(ufAdminUserKey, zbWrapBytesWithKey(cipher, adminKey, bobKey));
      bob.Set(ufReadAccess, Variant(true));
      ASSERT_EQ(users->RecordInsert(zbltNoLock, bob.Data()), 0u);
    }
    users->Close();
  }

  // The table has an Administrator already, so this initial password is not used and "Old" still
  // logs in.
  TzbSecurityMonitor& monitor = Start("Initial");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{kAdmin, "bob"}));
  EXPECT_TRUE(monitor.IsAdmin(kAdmin, "Old"));
  const TzbIntf<IzbLoggedInUser31000> bob = monitor.LogIn("BOB", "Bob's");
  EXPECT_TRUE(bob->GetIsUser());
  EXPECT_TRUE(bob->GetHasReadAccess());
  // The old table had no WriteAccess field, so after the restructure nobody has been given that
  // right by it.
  EXPECT_FALSE(bob->GetHasWriteAccess());
  EXPECT_TRUE(StoredDictionaryIsCurrent());
  // The administrator's key of the old table still administers.
  const TzbIntf<IzbLoggedInAdministrator31000> admin =
      monitor.LogIn(kAdmin, "Old").Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(admin);
  // Works only if the admin key from the old table still opens bob's key.
  admin->ModifyUser("bob")->AddTablePassword("", "", "table secret");
  TzbUnicodeStrings passwords;
  // Bob logged in before the table password was added, and his login finds it.
  EXPECT_EQ(bob.Query<IzbLoggedInUserInternal>()->GetTablePasswords("Any", "Table", passwords), 0u);
  EXPECT_EQ(passwords, TzbUnicodeStrings{"table secret"});
}

// Logins on several threads at once each hold a container of the pool.
TEST_F(SecurityMonitorTest, LoginsOnManyThreadsAtOnceEachGetTheirOwnAnswer) {
  TzbSecurityMonitor& monitor = Start("Secret");
  {
    const TzbIntf<IzbLoggedInAdministrator31000> admin =
        monitor.LogIn(kAdmin, "Secret").Query<IzbLoggedInAdministrator31000>();
    // The users with odd numbers, user1 and user3, also get write access.
    for (int i = 0; i < 4; ++i) admin->AddUser("user" + std::to_string(i), "pass" + std::to_string(i), false, true, i % 2);
  }
  // The threads count wrong answers here, and the one check is made after they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      const std::string name = "user" + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        const TzbIntf<IzbLoggedInUser31000> right = monitor.LogIn(name, "pass" + std::to_string(t));
        // The next user's password, for user3 that of user0. It is right for somebody else, so an
        // answer mixed up between threads would show.
        const TzbIntf<IzbLoggedInUser31000> other = monitor.LogIn(name, "pass" + std::to_string((t + 1) % 4));
        // Wrong if the user's own password fails, the other one succeeds, or the write right does
        // not fit the odd or even number.
        if (!right->GetIsUser() || other->GetIsUser() || right->GetHasWriteAccess() != (t % 2 == 1)) ++wrong;
      }
    });
  }
  // Joined before the count is read and before the monitor they use is freed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// The security monitor on a real server engine: what each kind of user may
// do through its session, the session limit with threads opening at once,
// stored table passwords, the extenders' interface object, and a secured
// engine over TCP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/zbdb.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerTasks.h"
#include "foundation/zbllErrorCodes.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/zbTestWaits.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr char kAdminPassword[] = "first admin secret";
constexpr char kUserPassword[] = "user secret";

// The users every test has; "stranger" gives a wrong password.
enum TUser { uReader, uWriter, uBlind, uBoss, uStranger, uUserCount };
constexpr const char* kUserNames[uUserCount] = {"reader", "writer", "blind", "boss", "writer"};

// One user's session with a database on the fixture's folder and a cursor
// on table "T".
struct TUserSession {
  TzbServerSession* Session = nullptr;
  TzbServerDatabase* Database = nullptr;
  TzbServerTableCursor* Cursor = nullptr;
  std::string Scratch;  // the user's own table for maintenance
};

// The fixture's engine with a started security monitor over a system folder
// beside the data, users of each kind, and table "T" of four records.
class SecurityRights : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(fTemp.Path() + "/$SYSTEM"));
    fMonitor = std::make_unique<TzbSecurityMonitor>();
    fMonitor->SetInitialAdministratorPassword(kAdminPassword);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    fAdminLogin = fMonitor->LogIn("Administrator", kAdminPassword);
    fAdmin = fAdminLogin.Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(fAdmin);
    fAdmin->AddUser("reader", kUserPassword, false, true, false);
    fAdmin->AddUser("writer", kUserPassword, false, true, true);
    fAdmin->AddUser("blind", kUserPassword, false, false, true);
    fAdmin->AddUser("boss", kUserPassword, true, true, true);
    // The fixture's own session came before the monitor: it has no extender.
    ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u);
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "T"), 0u);
    fLayout = cursor->Table();
    Fill(fLayout, {{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}, {"z", 100, 100}});
    fKeep.push_back(cursor);
  }
  // The engine stopped and made secure; the fixture's session and cursors
  // go with the stop.
  void StopAndMakeSecure() {
    fKeep.clear();
    fEngine->SetActive(false);
    fSession = nullptr;
    fDb = nullptr;
    fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
  }
  // The same, started again with the Administrator logged on.
  void RestartSecureAsAdministrator() {
    StopAndMakeSecure();
    fEngine->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    fAdmin = fMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(fAdmin);
  }
  void TearDown() override {
    fAdmin.Reset();
    fAdminLogin.Reset();
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    zbCloseSystemStorage();
    TCommandEngineTest::TearDown();
  }

  uint32_t OpenUserSession(TzbServerSession*& aSession, const std::string& aUser,
                           const std::string& aPassword = kUserPassword) {
    return OpenSession(aSession, aUser, aPassword);
  }
  // aUser's session, database and cursor on "T"; fails the test when any
  // does not open.
  TUserSession Enter(TUser aUser) {
    TUserSession s;
    const std::string password = aUser == uStranger ? "wrong" : kUserPassword;
    EXPECT_EQ(OpenUserSession(s.Session, kUserNames[aUser], password), 0u);
    if (!s.Session) return s;
    EXPECT_EQ(OpenPath(s.Database, fTemp.Path(), omReadWrite, smShared, s.Session), 0u);
    if (s.Database) {
      EXPECT_EQ(OpenCursor(s.Cursor, "T", omReadWrite, smShared, s.Database), 0u);
    }
    return s;
  }
  static void Leave(TUserSession& aSession) {
    if (aSession.Session) TzbAbstractServerObject::FreeObject(aSession.Session);
    aSession = {};
  }

  std::unique_ptr<TzbSecurityMonitor> fMonitor;
  TzbIntf<IzbLoggedInUser31000> fAdminLogin;
  TzbIntf<IzbLoggedInAdministrator31000> fAdmin;
  TzbServerBaseTable* fLayout = nullptr;
};

// Waits for aTask's end and frees it; its error code.
uint32_t RunOut(TzbAbstractTaskInfo* aTask) {
  if (!aTask) return 0;
  auto* task = static_cast<TzbServerTaskInfo*>(aTask);
  TzbTaskStatus status;
  bool completed = false;
  for (int i = 0; i < 12000; ++i) {
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    if (completed && !task->Executing()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(completed) << "the task did not end";
  TzbAbstractServerObject::FreeObject(task);
  return status.tsErrorCode;
}

TEST_F(SecurityRights, EachUserMayDoWhatItsRightsAllow) {
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("T", "", &dictionary), 0u);
  using TAction = std::function<uint32_t(TUserSession&)>;
  struct TCase {
    const char* What;
    TAction Call;
    // reader, writer, blind (write only), boss (administrator), stranger
    // (wrong password on an engine that is not secure: nothing checked).
    uint32_t Expected[uUserCount];
  };
  auto first = [this](TUserSession& s) {
    std::vector<uint8_t> buffer = Buffer(fLayout);
    uint32_t result = s.Cursor->SetToBegin();
    if (result == 0) result = s.Cursor->RecordGetNext(zbltNoLock, buffer.data());
    return result;
  };
  // A write-only cursor reads nothing: the engine answers as at the end or
  // off a record, before any read is reported.
  const TCase cases[] = {
      {"read", first, {0, 0, 8706, 0, 0}},
      {"read by key",
       [this](TUserSession& s) {
         std::vector<uint8_t> buffer = Buffer(fLayout);
         // The others change and delete the lowest values, not this one.
         std::vector<uint8_t> key = Record(fLayout, {std::nullopt, 100, std::nullopt});
         if (const uint32_t result = s.Cursor->SwitchToIndex("ByA", 0, false)) return result;
         return s.Cursor->RecordGetForKey(1, 0, false, key.data(), buffer.data(), true, true);
       },
       {0, 0, 8710, 0, 0}},
      {"insert",
       [this](TUserSession& s) {
         std::vector<uint8_t> record = Record(fLayout, {"new", 10, 10});
         return s.Cursor->RecordInsert(zbltNoLock, record.data());
       },
       {zbErr::InsufficientRights, 0, 0, 0, 0}},
      {"modify",
       [&](TUserSession& s) {
         first(s);
         std::vector<uint8_t> record = Record(fLayout, {"changed", 20, 20});
         return s.Cursor->RecordModify(record.data(), true);
       },
       {zbErr::InsufficientRights, 0, 8709, 0, 0}},
      {"delete",
       [&](TUserSession& s) {
         std::vector<uint8_t> buffer = Buffer(fLayout);
         first(s);
         return s.Cursor->RecordDelete(buffer.data());
       },
       {zbErr::InsufficientRights, 0, 8709, 0, 0}},
      {"start",
       [](TUserSession& s) {
         const uint32_t result = s.Database->TransactionStart(false, false);
         if (result == 0) s.Database->TransactionRollback();
         return result;
       },
       {zbErr::InsufficientRights, 0, 0, 0, 0}},
      {"snapshot start and commit",
       [](TUserSession& s) {
         const uint32_t start = s.Database->TransactionStart(false, true);
         if (start != 0) return start + 1000000;  // the start must work for everyone
         const uint32_t result = s.Database->TransactionCommit();
         if (result != 0) s.Database->TransactionRollback();
         return result;
       },
       {zbErr::InsufficientRights, 0, 0, 0, 0}},
      {"build",
       [&](TUserSession& s) {
         return s.Database->TableBuild(false, s.Scratch + "New", "", &dictionary, tsPersistent, false);
       },
       {zbErr::InsufficientRights, zbErr::InsufficientRights, zbErr::InsufficientRights, 0, 0}},
      {"empty", [](TUserSession& s) { return s.Database->TableEmpty(s.Scratch, ""); },
       {zbErr::InsufficientRights, zbErr::InsufficientRights, zbErr::InsufficientRights, 0, 0}},
      {"rename",
       [](TUserSession& s) {
         const uint32_t result = s.Database->TableRename(s.Scratch, s.Scratch + "R", "");
         if (result == 0) s.Scratch += "R";
         return result;
       },
       {zbErr::InsufficientRights, zbErr::InsufficientRights, zbErr::InsufficientRights, 0, 0}},
      {"delete table", [](TUserSession& s) { return s.Database->TableDelete(s.Scratch, ""); },
       {zbErr::InsufficientRights, zbErr::InsufficientRights, zbErr::InsufficientRights, 0, 0}},
      {"recover",
       [](TUserSession& s) {
         TzbAbstractTaskInfo* task = nullptr;
         const uint32_t result = s.Database->TableRecover("Missing", "", task);
         return result != 0 ? result : RunOut(task);
       },
       {zbErr::InsufficientRights, zbErr::InsufficientRights, zbErr::InsufficientRights, 10024, 10024}},
      {"backup",
       [&](TUserSession& s) {
         TTempFolder backupFolder("zbsrRightsBackup");
         TzbServerDatabase* target = nullptr;
         uint32_t result = OpenPath(target, backupFolder.Path(), omReadWrite, smShared, s.Session);
         TzbAbstractTaskInfo* task = nullptr;
         if (result == 0) result = s.Database->TableBackup("T", "", target, task);
         if (result == 0) result = RunOut(task);
         if (target) TzbAbstractServerObject::FreeObject(target);
         return result;
       },
       // The copy is written in a transaction, which needs write access.
       {zbErr::InsufficientRights, 0, 0, 0, 0}},
      // The engine's own answer (the table is open here) shows that the
      // request got past the rights.
      {"verify",
       [](TUserSession& s) {
         TzbAbstractTaskInfo* task = nullptr;
         const uint32_t result = s.Database->TableVerifyChecksum("T", "", false, false, task);
         return result != 0 ? result : RunOut(task);
       },
       {10253, 10253, 10253, 10253, 10253}},
  };
  for (int user = 0; user < uUserCount; ++user) {
    SCOPED_TRACE(std::string(kUserNames[user]) + (user == uStranger ? " (wrong password)" : ""));
    TUserSession s = Enter(static_cast<TUser>(user));
    ASSERT_NE(s.Cursor, nullptr);
    EXPECT_EQ(s.Session->Authenticated(), user != uStranger);
    s.Scratch = "M" + std::to_string(user);
    ASSERT_EQ(BuildTable(s.Scratch, {}), 0u);
    for (const TCase& c : cases) EXPECT_EQ(c.Call(s), c.Expected[user]) << c.What;
    Leave(s);
  }
}

// The engine reports some maintenance only in later builds, and reads only
// after they happened; the rules for them, asked of the extenders directly.
TEST_F(SecurityRights, TheRulesOfActionsAskedOfTheExtender) {
  const TzbEngineAction adminOnly[] = {eaAliasAdd,         eaAliasDelete,       eaAliasModify,    eaTablePack,
                                       eaTableRebuildIndex, eaTableRestructure, eaTableAddIndex,  eaTableDropIndex};
  const TzbEngineAction unchecked[] = {eaTableBackup, eaTableVerifyChecksum, eaTableExists, eaTableGetList,
                                  eaOpenFile,    eaStatementExec,       eaTransactionRollback};
  for (int user = 0; user < uUserCount; ++user) {
    SCOPED_TRACE(kUserNames[user]);
    TUserSession s = Enter(static_cast<TUser>(user));
    ASSERT_NE(s.Cursor, nullptr);
    auto* extender = static_cast<TzbSecurityExtenderBase*>(
        s.Database->GetExtenderOfType(TzbSecurityExtenderBase::StaticClass()));
    ASSERT_NE(extender, nullptr);
    const bool checked = user != uBoss && user != uStranger;
    for (TzbEngineAction action : adminOnly) {
      EXPECT_EQ(extender->Notify(action, true, {}), checked ? zbErr::InsufficientRights : 0u) << int(action);
      EXPECT_EQ(extender->Notify(action, false, {}), 0u) << int(action);
    }
    for (TzbEngineAction action : unchecked) EXPECT_EQ(extender->Notify(action, true, {}), 0u) << int(action);
    EXPECT_EQ(extender->Notify(eaRecordGet, true, {}), user == uBlind ? zbErr::InsufficientRights : 0u);
    // Inside an ignore-security section nothing is refused.
    s.Session->BeginIgnoreSecurity();
    EXPECT_EQ(extender->Notify(eaTablePack, true, {}), 0u);
    s.Session->EndIgnoreSecurity();
    Leave(s);
  }
}

TEST_F(SecurityRights, UnnamedCursorsAreNeverChecked) {
  // Without read access a named cursor reads nothing; a result set of the
  // same session gives back what was put in.
  TUserSession s = Enter(uBlind);
  ASSERT_NE(s.Cursor, nullptr);
  EXPECT_NE(s.Cursor->GetExtenderOfType(TzbSecurityExtenderBase::StaticClass()), nullptr);
  TzbDataDictionary dictionary;
  ASSERT_EQ(s.Database->TableGetDictionary("T", "", &dictionary), 0u);
  TzbServerTableCursor* resultSet = TzbServerTableCursor::CreateResultSet(s.Database, &dictionary, 10000);
  ASSERT_NE(resultSet, nullptr);
  EXPECT_EQ(resultSet->GetExtenderOfType(TzbSecurityExtenderBase::StaticClass()), nullptr);
  std::vector<uint8_t> record = Record(fLayout, {"set", 7, 7});
  EXPECT_EQ(resultSet->RecordInsert(zbltNoLock, record.data()), 0u);
  std::vector<uint8_t> buffer = Buffer(fLayout);
  EXPECT_EQ(resultSet->SetToBegin(), 0u);
  ASSERT_EQ(resultSet->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(fLayout, buffer.data()), (zbCursorTest::TRow{"set", 7, 7}));
  FreeCursor(resultSet);
  Leave(s);
}

TEST_F(SecurityRights, AStoredPasswordForAllTablesOpensAnEncryptedTable) {
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("T", "", &dictionary), 0u);
  ASSERT_EQ(fDb->TableBuild(false, "Secret", "open sesame", &dictionary, tsPersistent, false), 0u);
  TUserSession s = Enter(uReader);
  ASSERT_NE(s.Database, nullptr);
  TzbServerTableCursor* cursor = nullptr;
  EXPECT_NE(OpenCursor(cursor, "Secret", omReadWrite, smShared, s.Database), 0u);
  EXPECT_EQ(cursor, nullptr);
  fAdmin->ModifyUser("reader")->AddTablePassword(zbAllTablesName, zbAllTablesName, "open sesame");
  ASSERT_EQ(OpenCursor(cursor, "Secret", omReadWrite, smShared, s.Database), 0u);
  std::vector<uint8_t> buffer = Buffer(fLayout);
  EXPECT_EQ(cursor->SetToBegin(), 0u);
  EXPECT_EQ(cursor->RecordGetNext(zbltNoLock, buffer.data()), 8706u);  // empty, but open
  FreeCursor(cursor);
  // Another user has no such password.
  TUserSession other = Enter(uWriter);
  ASSERT_NE(other.Database, nullptr);
  EXPECT_NE(OpenCursor(cursor, "Secret", omReadWrite, smShared, other.Database), 0u);
  Leave(other);
  Leave(s);
}

TEST_F(SecurityRights, AnyObjectOfASessionHandsOutItsLogin) {
  TUserSession s = Enter(uReader);
  ASSERT_NE(s.Cursor, nullptr);
  auto extenderOf = [](TzbExtendableServerObject* aObject, const TGUID& aClassID) {
    void* found = nullptr;
    const HRESULT result =
        aObject->CreateInstanceFor("<EXTENDERS>", aClassID, nullptr, IzbSecurityExtender31000::IID, &found);
    EXPECT_EQ(result == S_OK, found != nullptr);
    return TzbIntf<IzbSecurityExtender31000>::Attach(static_cast<IzbSecurityExtender31000*>(found));
  };
  EXPECT_FALSE(extenderOf(s.Session, zbComponentInfoClassID));
  const TzbIntf<IzbSecurityExtender31000> fromSession = extenderOf(s.Session, zbSecurityExtenderClassID);
  const TzbIntf<IzbSecurityExtender31000> fromCursor = extenderOf(s.Cursor, zbSecurityExtenderClassID);
  ASSERT_TRUE(fromSession);
  ASSERT_TRUE(fromCursor);
  // One login per session, shared by the extenders below it.
  EXPECT_TRUE(fromSession->GetLoggedInUser() == fromCursor->GetLoggedInUser());
  EXPECT_EQ(fromSession->GetLoggedInUser()->GetUserName(), "reader");
  EXPECT_FALSE(fromSession->GetLoggedInUser()->GetIsAdmin());
  ASSERT_TRUE(fromSession->GetSecurityMonitor());
  EXPECT_TRUE(fromSession->GetSecurityMonitor()->LogIn("boss", kUserPassword)->GetIsAdmin());
  // Its extender gone, the object still answers.
  Leave(s);
  EXPECT_EQ(fromCursor->GetLoggedInUser()->GetUserName(), "reader");
  EXPECT_TRUE(fromCursor.Query<IzbSecurityExtenderInternal>());
}

TEST_F(SecurityRights, AClientSessionNamesItsLoginAndWhetherItIsAnAdministrator) {
  // Without seoIsSecure a wrong password logs on too, as a login that is no
  // user and has no rights.
  struct Case {
    const char* User;
    const char* Password;
    bool IsUser;
    bool Admin;
  };
  const std::vector<Case> cases = {
      {"Administrator", kAdminPassword, true, true},
      {"boss", kUserPassword, true, true},
      {"reader", kUserPassword, true, false},
      {"reader", "wrong", false, false},
  };
  const int before = fEngine->SessionCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.User) + "/" + c.Password);
    TzbSession session;
    session.SetName("S1");
    session.SetServerEngine(fEngine.get());
    session.SetUserName(c.User);
    session.SetPassword(c.Password);
    session.Open();
    const TzbIntf<IzbLoggedInUser31000> user = session.LoggedInUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetUserName(), c.User);
    EXPECT_EQ(user->GetIsUser(), c.IsUser);
    EXPECT_EQ(user->GetIsAdmin(), c.Admin);
    const TzbIntf<IzbLoggedInAdministrator31000> admin = session.LoggedInAdministrator();
    EXPECT_EQ(static_cast<bool>(admin), c.Admin);
    // The administrator interface works: it sees the users the fixture made.
    if (admin) {
      EXPECT_TRUE(admin->UserExists("reader"));
    }
    session.Close();
    EXPECT_EQ(fEngine->SessionCount(), before);
  }
}

TEST_F(SecurityRights, TenThreadsOpeningAtOnceGetExactlyTheSessionLimit) {
  // Only the sessions of this test count.
  fKeep.clear();
  TzbAbstractServerObject::FreeObject(fSession);
  fSession = nullptr;
  fDb = nullptr;
  ASSERT_EQ(fEngine->SessionCount(), 0);
  fMonitor->SetMaxSessionCount(2);
  fMonitor->SetAlwaysLoginAdmins(true);
  constexpr int kThreads = 10;
  std::vector<uint32_t> results(kThreads, 1);
  std::vector<TzbServerSession*> sessions(kThreads, nullptr);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = OpenUserSession(sessions[i], i % 2 ? "writer" : "reader");
    });
  for (std::thread& thread : threads) thread.join();
  int opened = 0;
  int refused = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (results[i] == 0) ++opened;
    if (results[i] == 9486) ++refused;
    EXPECT_EQ(results[i] == 0, sessions[i] != nullptr);
  }
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(refused, 8);
  EXPECT_EQ(fEngine->SessionCount(), 2);

  // Administrators pass the limit only while AlwaysLoginAdmins holds.
  TzbServerSession* admin = nullptr;
  ASSERT_EQ(OpenUserSession(admin, "Administrator", kAdminPassword), 0u);
  TzbServerSession* boss = nullptr;
  ASSERT_EQ(OpenUserSession(boss, "boss"), 0u);
  TzbServerSession* another = nullptr;
  EXPECT_EQ(OpenUserSession(another, "writer"), 9486u);
  // The refusal is a bare code: a client shows its standard text.
  EXPECT_EQ(zbErrorCodeToText(9486), "Too many clients.");
  fMonitor->SetAlwaysLoginAdmins(false);
  EXPECT_EQ(OpenUserSession(another, "boss"), 9486u);
  EXPECT_EQ(another, nullptr);
  // A session let go makes room again, for a non-administrator too.
  TzbAbstractServerObject::FreeObject(admin);
  TzbAbstractServerObject::FreeObject(boss);
  for (TzbServerSession*& session : sessions)
    if (session) {
      TzbAbstractServerObject::FreeObject(session);
      session = nullptr;
      break;
    }
  EXPECT_EQ(OpenUserSession(another, "writer"), 0u);
  EXPECT_EQ(OpenUserSession(admin, "boss"), 9486u);
  fMonitor->SetMaxSessionCount(0);
  EXPECT_EQ(OpenUserSession(admin, "reader"), 0u);
}

// A name no user can have (wider than the users table keeps) is an unknown
// user like any other: the same answer, whatever the name's width.
TEST_F(SecurityRights, AUserNameWiderThanTheUsersTableIsAnUnknownUser) {
  ASSERT_NO_FATAL_FAILURE(RestartSecureAsAdministrator());
  const std::string widest(128, 'w');
  fAdmin->AddUser(widest, kUserPassword, false, true, true);
  std::string wideCharacters;
  for (int i = 0; i < 129; ++i) wideCharacters += "\xC3\xA9";  // U+00E9, one UTF-16 unit, two bytes
  const struct {
    const char* What;
    std::string Name;
  } unknown[] = {
      {"an unknown name", "nobody"},
      {"one character too wide", std::string(129, 'w')},
      {"the widest name and more", widest + "x"},
      {"wide in characters that take two bytes", wideCharacters},
      {"far too wide", std::string(100000, 'w')},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.What);
    TzbServerSession* session = nullptr;
    EXPECT_EQ(OpenUserSession(session, c.Name), 10036u);
    EXPECT_EQ(session, nullptr);
    EXPECT_FALSE(fMonitor->IsUser(c.Name, kUserPassword));
  }
  // The widest name the table holds still logs on.
  TzbServerSession* session = nullptr;
  EXPECT_EQ(OpenUserSession(session, widest), 0u);
  if (session) TzbAbstractServerObject::FreeObject(session);
}

// A TCP port free on 127.0.0.1.
uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// On a secured server a user with read and write access may change the
// records of every table, but creating a table is an administrator's: the
// user needs the administrator right, which the operator grants on the
// window's Users page (or an administrator's client through
// GrantAdminKey). A failed logon is an event-log line whatever the
// monitor's logging switch says.
TEST_F(SecurityRights, OnASecuredServerAReadWriteUserNeedsTheAdministratorRightToCreateATable) {
  TzbSqlEngine sql;
  StopAndMakeSecure();
  fEngine->SetSqlEngine(&sql);
  struct TDetach {
    TzbServerEngine* Engine;
    ~TDetach() { Engine->SetSqlEngine(nullptr); }
  } detach{fEngine.get()};
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  fAdmin = fMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(fAdmin);
  THostTestLog log;
  fMonitor->SetEventLog(&log);
  ASSERT_FALSE(fMonitor->GetEventLogEnabled());
  auto run = [&](const std::string& aUser, const std::u16string& aText) {
    TzbServerSession* session = nullptr;
    uint32_t result = OpenUserSession(session, aUser);
    TzbServerDatabase* database = nullptr;
    if (result == 0) result = OpenPath(database, fTemp.Path(), omReadWrite, smShared, session);
    TzbAbstractStatement* statement = nullptr;
    if (result == 0) result = database->StatementAlloc(statement, 10000);
    TzbMemoryStream reply;
    if (result == 0) result = statement->Prepare(stQuery, aText, &reply);
    TzbAbstractCursor* cursor = nullptr;
    if (result == 0) result = statement->Exec(cursor, omReadOnly, &reply);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    if (statement) TzbAbstractServerObject::FreeObject(statement);
    if (session) TzbAbstractServerObject::FreeObject(session);
    return result;
  };
  EXPECT_EQ(run("writer", u"INSERT INTO T (S, A, B) VALUES ('w', 9, 9)"), 0u);
  EXPECT_EQ(run("writer", u"CREATE TABLE Orders (ID INT, Item VARCHAR(20))"), zbErr::InsufficientRights);
  EXPECT_EQ(run("boss", u"CREATE TABLE Orders (ID INT, Item VARCHAR(20))"), 0u);
  EXPECT_EQ(run("writer", u"DROP TABLE Orders"), zbErr::InsufficientRights);
  // Granted the right, the same user creates one.
  fAdmin->GrantAdminKey("writer");
  EXPECT_EQ(run("writer", u"CREATE TABLE Refunds (ID INT)"), 0u);
  // A wrong password is refused, and the event log says so.
  TzbServerSession* refused = nullptr;
  EXPECT_EQ(OpenUserSession(refused, "reader", "x9-not-it"), zbErr::UnknownUserOrPassword);
  if (refused) TzbAbstractServerObject::FreeObject(refused);
  const std::vector<std::string> told = log.Texts(lpInfo);
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& aLine) {
    return aLine.find("A logon failed: user \"reader\"") != std::string::npos;
  })) << told.size();
  for (const THostTestLog::TEntry& entry : log.Entries()) EXPECT_EQ(entry.Text.find("x9-not-it"), std::string::npos);
  fMonitor->SetEventLog(nullptr);
}

TEST_F(SecurityRights, ASecuredEngineRefusesAWrongPasswordOverTheWire) {
  // Options change only while the engine is down; the monitor follows it
  // down and, through its dependency, up again.
  fKeep.clear();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  EXPECT_NE(fMonitor->State(), zbsStarted);
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  ASSERT_EQ(fEngine->State(), zbsStarted);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  // The client sends the password "secret".
  fAdmin = fMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(fAdmin);
  fAdmin->AddUser("wire", "secret", false, true, true);

  const uint16_t port = FreePort();
  ASSERT_NO_FATAL_FAILURE(ListenOnTcp("Secured", port));
  auto client = [port](const std::string& aName) {
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName(aName);
    transport->SetMode(zbtmSend);
    transport->SetServerName("Secured@127.0.0.1");
    transport->SetPort(port);
    return std::make_unique<zbCommandEngine::TEngineClient>(std::move(transport), aName);
  };
  auto stranger = client("Stranger");
  EXPECT_EQ(stranger->LogOn("writer"), 10036u);
  EXPECT_EQ(stranger->LogOn("nobody"), 10036u);
  // A name wider than the users table's field is no user either.
  EXPECT_EQ(stranger->LogOn(std::string(129, 'n')), 10036u);
  auto wire = client("Wire");
  ASSERT_EQ(wire->LogOn("wire"), 0u);
  EXPECT_NE(wire->OpenCursor(wire->OpenDatabase(fTemp.Path()), "T"), 0u);
  EXPECT_EQ(fEngine->SessionCount(), 1);
  wire.reset();
  stranger.reset();
}

// Every failed logon over the wire is warned of, once a minute per user and
// address with the count; as failures from an address repeat, its logons
// wait their turn, on the transport's throttle rather than a worker: a
// client already logged on is served meanwhile. The right password still
// logs on once its turn comes, and the setting switches the waits off.
TEST_F(SecurityRights, FailedLogonsOverTheWireAreWarnedOfAndWaitTheirTurn) {
  ASSERT_NO_FATAL_FAILURE(RestartSecureAsAdministrator());
  fAdmin->AddUser("wire", "secret", false, true, true);  // the clients send "secret"
  const uint16_t port = FreePort();
  ASSERT_NO_FATAL_FAILURE(ListenOnTcp("Secured", port));
  THostTestLog log;
  fServer->SetEventLog(&log);
  // The monitor writes no second line for a logon the transport warns of.
  fMonitor->SetEventLog(&log);
  std::atomic<uint64_t> now{5000000};
  fServer->LogonThrottle().SetClock([&now] { return now.load(); });
  auto client = [port](const std::string& aName) {
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName(aName);
    transport->SetMode(zbtmSend);
    transport->SetServerName("Secured@127.0.0.1");
    transport->SetPort(port);
    return std::make_unique<zbCommandEngine::TEngineClient>(std::move(transport), aName);
  };
  auto honest = client("Honest");
  ASSERT_EQ(honest->LogOn("wire"), 0u);
  auto warnings = [&log] {
    std::vector<std::string> lines;
    for (const std::string& line : log.Texts(lpWarn))
      if (line.find("Failed logon") != std::string::npos) lines.push_back(line);
    return lines;
  };
  for (int i = 0; i < TzbLogonThrottle::kFreeFailures + 1; ++i) {
    auto stranger = client("Stranger" + std::to_string(i));
    EXPECT_EQ(stranger->LogOn("writer"), 10036u);
  }
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("Failed logon of user \"writer\" from 127.0.0.1 (1 failure"), std::string::npos)
      << warnings()[0];
  // The next logon from this address waits for the clock.
  auto late = client("Late");
  std::atomic<uint32_t> lateResult{1};
  std::thread logon([&] { lateResult = late->LogOn("writer"); });
  ASSERT_TRUE(zbEventually([&] { return fServer->LogonThrottle().Pending() == 1; }));
  EXPECT_NE(honest->OpenDatabase(fTemp.Path()), 0u);
  EXPECT_EQ(lateResult.load(), 1u);
  now += TzbLogonThrottle::kFirstDelay;
  fServer->LogonThrottle().Wake();
  logon.join();
  EXPECT_EQ(lateResult.load(), 10036u);
  // An honest logon from the same address waits its turn too, then works.
  auto rightful = client("Rightful");
  std::atomic<uint32_t> rightResult{1};
  std::thread right([&] { rightResult = rightful->LogOn("wire"); });
  ASSERT_TRUE(zbEventually([&] { return fServer->LogonThrottle().Pending() == 1; }));
  now += 2 * TzbLogonThrottle::kFirstDelay;
  fServer->LogonThrottle().Wake();
  right.join();
  EXPECT_EQ(rightResult.load(), 0u);
  // Switched off, failures are answered at once and still warned of, a
  // minute after the last line with the count since.
  fServer->SetFailedLogonDelay(false);
  now += TzbLogonThrottle::kWarningInterval;
  EXPECT_EQ(client("Again")->LogOn("writer"), 10036u);
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_NE(warnings()[1].find("(6 failures since the last warning"), std::string::npos) << warnings()[1];
  for (const std::string& line : log.Texts(lpWarn)) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  for (const THostTestLog::TEntry& entry : log.Entries())
    EXPECT_EQ(entry.Text.find("A logon failed"), std::string::npos) << entry.Text;
  fMonitor->SetEventLog(nullptr);
  fServer->SetEventLog(nullptr);
}

// On a server without the secure option a failed login still opens a
// session, one whose rights go unchecked: it is a failed logon all the same.
TEST_F(SecurityRights, AnOpenServersFailedLoginOverTheWireIsWarnedOfToo) {
  fAdmin->AddUser("wire", "secret", false, true, true);  // the clients send "secret"
  const uint16_t port = FreePort();
  ASSERT_NO_FATAL_FAILURE(ListenOnTcp("Open", port));
  THostTestLog log;
  fServer->SetEventLog(&log);
  auto logOn = [port](const std::string& aName, const std::string& aUser) {
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName(aName);
    transport->SetMode(zbtmSend);
    transport->SetServerName("Open@127.0.0.1");
    transport->SetPort(port);
    return zbCommandEngine::TEngineClient(std::move(transport), aName).LogOn(aUser);
  };
  EXPECT_EQ(logOn("Wire", "wire"), 0u);
  EXPECT_EQ(logOn("Stranger", "writer"), 0u);
  std::vector<std::string> warnings;
  for (const std::string& line : log.Texts(lpWarn))
    if (line.find("Failed logon") != std::string::npos) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"writer\" from 127.0.0.1"), std::string::npos) << warnings[0];
  fServer->SetEventLog(nullptr);
}

}  // namespace

// On a server that checks no rights for a failed login, an alias is no way
// around the database roots: such a login may add or move an alias only to
// a folder it could open by path, while an administrator's alias may point
// anywhere.
TEST_F(SecurityRights, AnUncheckedLoginsAliasStaysWithinTheDatabaseRoots) {
  TTempFolder outside("zbsrAliasOutside");
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fKeep.clear();
  fEngine->SetDatabaseRoots(fTemp.Path());
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  TzbServerSession* stranger = nullptr;
  ASSERT_EQ(OpenUserSession(stranger, kUserNames[uStranger], "wrong"), 0u);
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(stranger->AliasAdd("Out", outside.Path(), false), zbErr::InsufficientRights);
  EXPECT_EQ(stranger->AliasAdd("In", fTemp.Path(), false), 0u) << zbCursorTest::LastConvertedText();
  EXPECT_EQ(stranger->AliasModify("In", "In", outside.Path(), false), zbErr::InsufficientRights);
  EXPECT_EQ(stranger->AliasModify("In", "In2", "", false), 0u) << zbCursorTest::LastConvertedText();
  TzbServerSession* boss = nullptr;
  ASSERT_EQ(OpenUserSession(boss, kUserNames[uBoss]), 0u);
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(boss->AliasAdd("Anywhere", outside.Path(), false), 0u) << zbCursorTest::LastConvertedText();
  TzbAbstractServerObject::FreeObject(boss);
  TzbAbstractServerObject::FreeObject(stranger);
}

// On a secured server the statement log opens its own session with the
// internal login: whoever runs the first logged statement, even a user who
// may not build tables, the log table is built and every statement gets its
// row, under the name of the user who ran it.
TEST_F(SecurityRights, TheStatementLogWritesForAUserWithoutRights) {
  ASSERT_NO_FATAL_FAILURE(RestartSecureAsAdministrator());
  TzbSqlEngine sql;
  sql.SetStmtLogging(true);
  sql.SetStmtLogPathName(fTemp.Path());
  fEngine->SetSqlEngine(&sql);
  for (const TUser user : {uWriter, uBlind}) {
    TUserSession s = Enter(user);
    ASSERT_NE(s.Database, nullptr);
    TzbAbstractStatement* statement = nullptr;
    ASSERT_EQ(s.Database->StatementAlloc(statement, 10000), 0u);
    TzbMemoryStream reply;
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO T (S, A, B) VALUES ('n', 7, 7)", &reply), 0u);
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), 0u);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
    Leave(s);
  }
  // No client can log in with the internal login's empty name.
  TzbServerSession* nobody = nullptr;
  EXPECT_NE(OpenSession(nobody, "", ""), 0u);
  EXPECT_EQ(nobody, nullptr);
  // In process, the first session inside a scope gets it, and only that one.
  {
    const TzbInternalLoginScope internal;
    TzbServerSession* own = nullptr;
    EXPECT_EQ(OpenSession(own, "", ""), 0u);
    TzbServerSession* next = nullptr;
    EXPECT_NE(OpenSession(next, "", ""), 0u);
    EXPECT_EQ(next, nullptr);
    if (own) TzbAbstractServerObject::FreeObject(own);
  }
  sql.PrepareShutdown();

  TUserSession boss = Enter(uBoss);
  ASSERT_NE(boss.Database, nullptr);
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(boss.Database->CursorOpen(cursor, "QueryLog", "", omReadOnly, smShared, 10000, true), 0u);
  {
    TzbIntf<TzbsdCursorWrapper> log(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    std::vector<std::string> rows;
    for (; !log->_Eof(); log->_Next())
      rows.push_back(VarToStr(log->_GetFieldByName("UserName")) + "|" + VarToStr(log->_GetFieldByName("Finished")) +
                     "|" + VarToStr(log->_GetFieldByName("ErrorCode")) + "|" + log->GetBlob("Query"));
    EXPECT_EQ(rows, (std::vector<std::string>{"writer|True|0|INSERT INTO T (S, A, B) VALUES ('n', 7, 7)",
                                              "blind|True|0|INSERT INTO T (S, A, B) VALUES ('n', 7, 7)"}));
  }
  Leave(boss);
  fEngine->SetSqlEngine(nullptr);
}

// A user who may read but not write runs a SELECT through the SQL engine:
// the transaction the query reads in changed nothing, so its end needs no
// write right, and a sort by a column without an index builds its index on
// a result of the server's own, which no right guards; the user's INSERT
// is still refused.
TEST_F(SecurityRights, AReaderSelectsButMayNotInsertThroughSql) {
  TzbSqlEngine sql;
  fEngine->SetSqlEngine(&sql);
  struct TDetach {
    TzbServerEngine* Engine;
    ~TDetach() { Engine->SetSqlEngine(nullptr); }
  } detach{fEngine.get()};
  struct TCase {
    TUser User;
    std::u16string Text;
    uint32_t Result;
  };
  const TCase cases[] = {
      {uReader, u"SELECT S, A FROM T WHERE A < 3 ORDER BY A", 0},
      {uReader, u"SELECT S, A FROM T WHERE A < 3 ORDER BY S", 0},
      {uReader, u"SELECT COUNT(*) FROM T", 0},
      {uReader, u"INSERT INTO T (S, A, B) VALUES ('r', 8, 8)", zbErr::InsufficientRights},
      {uWriter, u"SELECT S, A FROM T WHERE A < 3 ORDER BY A", 0},
      {uWriter, u"INSERT INTO T (S, A, B) VALUES ('w', 9, 9)", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zbUtf16ToUtf8(c.Text));
    TUserSession s = Enter(c.User);
    ASSERT_NE(s.Database, nullptr);
    TzbAbstractStatement* statement = nullptr;
    ASSERT_EQ(s.Database->StatementAlloc(statement, 10000), 0u);
    TzbMemoryStream reply;
    ASSERT_EQ(statement->Prepare(stQuery, c.Text, &reply), 0u);
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), c.Result);
    if (c.Result == 0 && c.Text.starts_with(u"SELECT S")) {
      ASSERT_NE(cursor, nullptr);
      TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
      std::vector<std::string> seen;
      for (; !rows->_Eof(); rows->_Next())
        seen.push_back(VarToStr(rows->_GetFieldByName("S")) + VarToStr(rows->_GetFieldByName("A")));
      EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2"}));
      cursor = nullptr;
    }
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
    Leave(s);
  }
  // The refused insert left nothing; the writer's row is there.
  TUserSession boss = Enter(uBoss);
  ASSERT_NE(boss.Database, nullptr);
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(boss.Database->CursorOpen(cursor, "T", "", omReadOnly, smShared, 10000, false), 0u);
  {
    TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
    std::vector<std::string> seen;
    for (; !rows->_Eof(); rows->_Next()) seen.push_back(VarToStr(rows->_GetFieldByName("S")));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "w", "z"}));
  }
  Leave(boss);
  fEngine->SetSqlEngine(nullptr);
}

// The definition statements that reach beyond one table are an
// administrator's: the alias statements through the session's extenders,
// ALTER SYSTEMPASSWORD and the assembly statements by the login they ask.
TEST_F(SecurityRights, OnlyAnAdministratorChangesAliasesTheSystemPasswordOrAssemblies) {
  TzbSqlEngine sql;
  fEngine->SetSqlEngine(&sql);
  struct TDetach {
    TzbServerEngine* Engine;
    ~TDetach() { Engine->SetSqlEngine(nullptr); }
  } detach{fEngine.get()};
  const std::u16string texts[] = {
      u"CREATE ALIAS sqlmade FROM '#sqlmade'",
      u"ALTER ALIAS sqlmade SET PATH TO '#elsewhere'",
      u"DROP ALIAS IF EXISTS sqlmade",
      u"DROP ASSEMBLY IF EXISTS nothing",
      u"ALTER SYSTEMPASSWORD TO 'boss-chosen-key'",
  };
  for (const TUser user : {uWriter, uBoss}) {
    TUserSession s = Enter(user);
    ASSERT_NE(s.Database, nullptr);
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(zbUtf16ToUtf8(text) + " as " + kUserNames[user]);
      TzbAbstractStatement* statement = nullptr;
      ASSERT_EQ(s.Database->StatementAlloc(statement, 10000), 0u);
      TzbMemoryStream reply;
      ASSERT_EQ(statement->Prepare(stQuery, text, &reply), 0u);
      TzbAbstractCursor* cursor = nullptr;
      EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), user == uBoss ? 0u : zbErr::InsufficientRights);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
      TzbAbstractServerObject::FreeObject(statement);
    }
    Leave(s);
  }
}

// The database option that opens the system tables to a session also keeps
// the trigger monitor away from that database's cursors, so only an
// administrator sets or clears it, through the engine object as through a
// client's option request; anyone reads it. A user who may not set it still
// fires the table's triggers.
TEST_F(SecurityRights, OnlyAnAdministratorSwitchesTriggersOffWithTheSystemTableOption) {
  StopAndMakeSecure();
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  TzbSqlEngine sql;
  fEngine->SetSqlEngine(&sql);
  TzbSqlTriggerMonitor triggers(nullptr);
  triggers.SetServerEngine(fEngine.get());
  triggers.SetSqlEngine(&sql);
  triggers.SetActive(true);
  ASSERT_EQ(triggers.State(), zbsStarted);
  struct TDetach {
    TzbServerEngine* Engine;
    TzbSqlTriggerMonitor& Triggers;
    ~TDetach() {
      Triggers.SetActive(false);
      Engine->SetSqlEngine(nullptr);
    }
  } detach{fEngine.get(), triggers};

  // A session and database of aUser without a cursor, so that the
  // administrator's CREATE TRIGGER gets the table exclusively.
  auto connect = [this](TUser aUser) {
    TUserSession s;
    EXPECT_EQ(OpenUserSession(s.Session, kUserNames[aUser]), 0u);
    if (s.Session) {
      EXPECT_EQ(OpenPath(s.Database, fTemp.Path(), omReadWrite, smShared, s.Session), 0u);
    }
    return s;
  };
  auto run = [](TUserSession& s, const std::u16string& aText) {
    TzbAbstractStatement* statement = nullptr;
    uint32_t result = s.Database->StatementAlloc(statement, 10000);
    TzbMemoryStream reply;
    if (result == 0) result = statement->Prepare(stQuery, aText, &reply);
    TzbAbstractCursor* cursor = nullptr;
    if (result == 0) result = statement->Exec(cursor, omReadOnly, &reply);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    if (statement) TzbAbstractServerObject::FreeObject(statement);
    return result;
  };
  {
    TUserSession boss = connect(uBoss);
    ASSERT_NE(boss.Database, nullptr);
    ASSERT_EQ(run(boss, u"CREATE TRIGGER stamp BEFORE INSERT ON T BEGIN SET NEW.B = 99; END"), 0u);
    Leave(boss);
  }

  struct TCase {
    const char* Row;
    TUser User;
    bool SetsOption;
    uint32_t OptionResult;
    int32_t StoredB;
  };
  const TCase cases[] = {
      {"plain", uWriter, false, 0, 99},
      {"refused", uWriter, true, zbErr::InsufficientRights, 99},
      // An administrator's choice: his changes skip the triggers.
      {"optioned", uBoss, true, 0, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    TUserSession writer = connect(c.User);
    ASSERT_NE(writer.Database, nullptr);
    if (c.SetsOption) {
      EXPECT_EQ(writer.Database->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), c.OptionResult);
      EXPECT_EQ(writer.Database->ExplicitAllowSystem(), c.OptionResult == 0);
      std::string value;
      EXPECT_EQ(writer.Database->OptionGet("allowSystemTableAccess", value), c.OptionResult == 0 ? 0u : 8712u);
      // Clearing it is as guarded as setting it, on any object; any case of
      // the name.
      if (c.OptionResult != 0) {
        EXPECT_EQ(writer.Session->OptionClear("AllowSystemTableAccess"), zbErr::InsufficientRights);
      }
    }
    EXPECT_EQ(run(writer, u"INSERT INTO T (S, A, B) VALUES ('" + zbUtf8ToUtf16(c.Row) + u"', 9, 9)"), 0u);
    Leave(writer);

    TUserSession boss = connect(uBoss);
    ASSERT_NE(boss.Database, nullptr);
    TzbAbstractCursor* cursor = nullptr;
    ASSERT_EQ(boss.Database->CursorOpen(cursor, "T", "", omReadOnly, smShared, 10000, false), 0u);
    {
      TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
      std::vector<std::string> seen;
      for (; !rows->_Eof(); rows->_Next())
        if (VarToStr(rows->_GetFieldByName("S")) == c.Row) seen.push_back(VarToStr(rows->_GetFieldByName("B")));
      EXPECT_EQ(seen, std::vector<std::string>{std::to_string(c.StoredB)});
    }
    Leave(boss);
  }
}

namespace {

// The fixture's engine with a SQL engine and the trigger monitor; its own
// cursor on "T" is let go, so that a user's statement may take the table
// exclusively. Each statement runs in a session of its own.
class SecurityRightsSql : public SecurityRights {
 protected:
  void SetUp() override {
    SecurityRights::SetUp();
    if (HasFatalFailure()) return;
    // An administrator who may not read: his cursors are write-only.
    fAdmin->AddUser("blindboss", kUserPassword, true, false, true);
    for (TzbServerTableCursor*& cursor : fKeep) FreeCursor(cursor);
    fKeep.clear();
    fLayout = nullptr;
    Attach();
  }
  void TearDown() override {
    Detach();
    SecurityRights::TearDown();
  }
  void Attach() {
    fEngine->SetSqlEngine(&fSql);
    fTriggers = std::make_unique<TzbSqlTriggerMonitor>(nullptr);
    fTriggers->SetServerEngine(fEngine.get());
    fTriggers->SetSqlEngine(&fSql);
    fTriggers->SetActive(true);
    ASSERT_EQ(fTriggers->State(), zbsStarted);
  }
  void Detach() {
    if (fTriggers) fTriggers->SetActive(false);
    fTriggers.reset();
    fEngine->SetSqlEngine(nullptr);
  }
  // Restarts the engine with the secure option: a wrong password no longer
  // opens a session.
  void Secure() {
    Detach();
    fEngine->SetActive(false);
    fSession = nullptr;
    fDb = nullptr;
    fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
    fEngine->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    fAdminLogin = fMonitor->LogIn("Administrator", kAdminPassword);
    fAdmin = fAdminLogin.Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(fAdmin);
    Attach();
  }

  struct TResult {
    uint32_t Code = 0;
    std::string Text;               // of an error reply
    std::vector<std::string> Rows;  // a result's rows, columns joined by "|"
  };
  // aText prepared and run by aUser in a session and database of its own.
  TResult Run(const std::string& aUser, const std::string& aPassword, const std::u16string& aText) {
    TResult r;
    TzbServerSession* session = nullptr;
    r.Code = OpenUserSession(session, aUser, aPassword);
    if (r.Code != 0) return r;
    struct TFree {
      TzbServerSession* Session;
      ~TFree() { TzbAbstractServerObject::FreeObject(Session); }
    } free{session};
    TzbServerDatabase* database = nullptr;
    r.Code = OpenPath(database, fTemp.Path(), omReadWrite, smShared, session);
    TzbAbstractStatement* statement = nullptr;
    if (r.Code == 0) r.Code = database->StatementAlloc(statement, 10000);
    if (r.Code != 0) return r;
    TzbMemoryStream prepared;
    r.Code = statement->Prepare(stQuery, aText, &prepared);
    TzbMemoryStream executed;
    TzbAbstractCursor* cursor = nullptr;
    if (r.Code == 0) r.Code = statement->Exec(cursor, omReadOnly, &executed);
    if (r.Code != 0) {
      TzbMemoryStream& reply = executed.Size() > 0 ? executed : prepared;
      int32_t length = 0;
      reply.SetPosition(0);
      if (reply.Size() >= 4) reply.ReadBuffer(&length, 4);
      if (length > 0 && length <= reply.Size() - 4) {
        r.Text.resize(static_cast<size_t>(length));
        reply.ReadBuffer(r.Text.data(), length);
      }
    } else if (cursor) {
      TzbIntf<TzbsdCursorWrapper> rows(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
      cursor = nullptr;
      for (; !rows->_Eof(); rows->_Next()) {
        std::string row;
        for (int32_t i = 0; i < rows->FieldCount(); ++i)
          row += (i ? "|" : "") + (rows->_GetFieldByIndex(i).IsNull() ? std::string("<null>")
                                                                      : VarToStr(rows->_GetFieldByIndex(i)));
        r.Rows.push_back(row);
      }
    }
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
    return r;
  }
  TResult Run(TUser aUser, const std::u16string& aText) {
    return Run(kUserNames[aUser], aUser == uStranger ? "wrong" : kUserPassword, aText);
  }
  TResult Admin(const std::u16string& aText) { return Run("Administrator", kAdminPassword, aText); }
  // A record ("x", aA, aA) inserted into "T" through a cursor of aUser's,
  // outside any transaction: the trigger's body may run DDL.
  uint32_t CursorInsert(const std::string& aUser, const std::string& aPassword, int32_t aA) {
    TzbServerSession* session = nullptr;
    uint32_t result = OpenUserSession(session, aUser, aPassword);
    if (result != 0) return result;
    TzbServerDatabase* database = nullptr;
    result = OpenPath(database, fTemp.Path(), omReadWrite, smShared, session);
    TzbServerTableCursor* cursor = nullptr;
    if (result == 0) result = OpenCursor(cursor, "T", omReadWrite, smShared, database);
    if (result == 0) {
      uint8_t* record = cursor->RecordBufferAlloc();
      cursor->SetFieldAsVariant(record, 0, Variant(std::string("x")));
      cursor->SetFieldAsVariant(record, 1, Variant(aA));
      cursor->SetFieldAsVariant(record, 2, Variant(aA));
      result = cursor->RecordInsert(zbltNoLock, record);
      cursor->RecordBufferFree(record);
    }
    TzbAbstractServerObject::FreeObject(session);
    return result;
  }
  uint32_t AdminInsert(int32_t aA) { return CursorInsert("Administrator", kAdminPassword, aA); }
  bool TableExists(const std::string& aName) {
    bool exists = false;
    TzbServerSession* session = nullptr;
    EXPECT_EQ(OpenUserSession(session, "Administrator", kAdminPassword), 0u);
    TzbServerDatabase* database = nullptr;
    if (session) {
      EXPECT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
    }
    if (database) {
      EXPECT_EQ(database->TableExists(aName, "", exists, true), 0u);
    }
    if (session) TzbAbstractServerObject::FreeObject(session);
    return exists;
  }

  TzbSqlEngine fSql;
  std::unique_ptr<TzbSqlTriggerMonitor> fTriggers;
};

// CREATE INDEX, CREATE UNIQUE INDEX and DROP INDEX take the rights of the
// engine's index requests: a user who is no administrator is refused, and
// the table keeps its indices.
TEST_F(SecurityRightsSql, IndexStatementsTakeTheRightsOfTheEngineIndexRequests) {
  const std::u16string texts[] = {u"CREATE INDEX ByS ON T (S)", u"CREATE UNIQUE INDEX UqB ON T (B)",
                                  u"DROP INDEX T.ByA"};
  for (const TUser user : {uReader, uWriter, uBlind}) {
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(zbUtf16ToUtf8(text) + " as " + kUserNames[user]);
      EXPECT_EQ(Run(user, text).Code, zbErr::InsufficientRights);
    }
  }
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("T", "", &dictionary), 0u);
  EXPECT_GE(dictionary.GetIndexFromName("ByA"), 0);
  EXPECT_LT(dictionary.GetIndexFromName("ByS"), 0);
  EXPECT_LT(dictionary.GetIndexFromName("UqB"), 0);
  for (const std::u16string& text : texts) EXPECT_EQ(Run(uBoss, text).Code, 0u) << zbUtf16ToUtf8(text);
}

// An index holds every row of its table, whoever builds it: an
// administrator who may not read builds it through write-only cursors, and
// the Administrator's queries over the index still find every row, and its
// unique index still refuses a duplicate.
TEST_F(SecurityRightsSql, AnIndexHoldsEveryRowWhoeverBuildsIt) {
  ASSERT_EQ(Run("blindboss", kUserPassword, u"CREATE INDEX ByS ON T (S)").Code, 0u);
  ASSERT_EQ(Run("blindboss", kUserPassword, u"CREATE UNIQUE INDEX UqB ON T (B)").Code, 0u);
  EXPECT_EQ(Admin(u"SELECT S FROM T ORDER BY S").Rows, (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ(Admin(u"SELECT S FROM T WHERE S = 'b'").Rows, std::vector<std::string>{"b"});
  EXPECT_EQ(Admin(u"INSERT INTO T (S, A, B) VALUES ('dup', 50, 2)").Code, 9729u);
  EXPECT_EQ(Admin(u"SELECT COUNT(*) FROM T").Rows, std::vector<std::string>{"4"});
  // The engine's rebuild request reads every row the same way.
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenUserSession(session, "blindboss"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(database->TableRebuildIndex("T", "", "ByA", -1, task), 0u) << zbCursorTest::LastConvertedText();
  EXPECT_EQ(RunOut(task), 0u);
  TzbAbstractServerObject::FreeObject(session);
  EXPECT_EQ(Admin(u"SELECT S FROM T WHERE A = 3").Rows, std::vector<std::string>{"c"});
}

// Stored code never runs a statement its creator could not run, and the
// caller's own rights apply as well. On a secured server a writer's trigger
// or procedure that holds an administrator's statement is refused when it
// is created, naming the statement; one that builds the statement at run
// time (EXECUTE IMMEDIATE) fails when the Administrator fires or calls it,
// and nothing is created: no table, no alias, no folder.
TEST_F(SecurityRightsSql, StoredCodeRunsWithAtMostItsCreatorsRights) {
  ASSERT_NO_FATAL_FAILURE(Secure());
  TTempFolder outside("zbsrStoredCodeOutside");
  const std::string made = outside.Path() + "/made";
  const std::u16string alias = zbUtf8ToUtf16("CREATE ALIAS escaped FROM '" + made + "' ENFORCE");
  const struct {
    TUser User;
    std::u16string Text;
    const char* Named;  // in the refusal
  } refused[] = {
      {uWriter, u"CREATE TRIGGER esc BEFORE INSERT ON T BEGIN CREATE TABLE Escalated (a INTEGER); END",
       "CREATE TABLE"},
      {uWriter, u"CREATE TRIGGER esc BEFORE INSERT ON T BEGIN SELECT S INTO Escalated FROM T; END", "INTO"},
      {uWriter, u"CREATE PROCEDURE p () BEGIN " + alias + u"; END", "CREATE ALIAS"},
      {uWriter, u"CREATE PROCEDURE p () BEGIN DROP TABLE T; END", "DROP TABLE"},
      {uWriter, u"CREATE FUNCTION f () RETURNS INTEGER BEGIN CREATE INDEX ByB ON T (B); RETURN 1; END",
       "CREATE INDEX"},
      // A trigger takes part in every write of its table.
      {uReader, u"CREATE TRIGGER stamp BEFORE INSERT ON T BEGIN SET NEW.B = 1; END", "TRIGGER"},
      {uReader, u"CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN INSERT INTO T (S, A, B) VALUES ('r', 1, 1); END",
       "INSERT"},
      {uBlind, u"CREATE VIEW v AS SELECT S FROM T", "SELECT"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(zbUtf16ToUtf8(c.Text) + " as " + kUserNames[c.User]);
    const TResult result = Run(c.User, c.Text);
    EXPECT_EQ(result.Code, zbErr::InsufficientRights) << result.Text;
    EXPECT_NE(result.Text.find(c.Named), std::string::npos) << result.Text;
  }
  EXPECT_EQ(Admin(u"SELECT TRIGGER_NAME FROM \"#TRIGGERS\"").Rows, std::vector<std::string>{});

  // Built at run time, the statements meet the creator's rights when they run.
  const std::u16string dynamicTable = u"EXECUTE IMMEDIATE 'CREATE TABLE Escalated (a INTEGER)'";
  const std::u16string dynamicAlias =
      u"EXECUTE IMMEDIATE '" + zbUtf8ToUtf16("CREATE ALIAS escaped FROM ''" + made + "'' ENFORCE") + u"'";
  ASSERT_EQ(Run(uWriter, u"CREATE PROCEDURE mk () BEGIN " + dynamicTable + u"; END").Code, 0u);
  ASSERT_EQ(Run(uWriter, u"CREATE PROCEDURE al () BEGIN " + dynamicAlias + u"; END").Code, 0u);
  EXPECT_EQ(Admin(u"CALL mk()").Code, zbErr::InsufficientRights);
  EXPECT_EQ(Admin(u"CALL al()").Code, zbErr::InsufficientRights);
  // A trigger runs inside the change's transaction, where only SELECT INTO
  // makes a table.
  ASSERT_EQ(Run(uWriter, u"CREATE TRIGGER esc BEFORE INSERT ON T BEGIN "
                         u"EXECUTE IMMEDIATE 'SELECT S INTO Escalated FROM T'; END")
                .Code,
            0u);
  EXPECT_EQ(AdminInsert(7), zbErr::InsufficientRights);
  EXPECT_FALSE(TableExists("Escalated"));
  EXPECT_FALSE(std::filesystem::exists(made));
  std::string path;
  TzbServerSession* boss = nullptr;
  ASSERT_EQ(OpenUserSession(boss, kUserNames[uBoss]), 0u);
  EXPECT_NE(boss->AliasGetPath("escaped", path), 0u);
  TzbAbstractServerObject::FreeObject(boss);
  EXPECT_EQ(Admin(u"SELECT COUNT(*) FROM T").Rows, std::vector<std::string>{"4"});
  EXPECT_EQ(Run(uWriter, u"DROP TRIGGER esc").Code, 0u);

  // The caller's own rights apply to an administrator's code.
  ASSERT_EQ(Run(uBoss, u"CREATE PROCEDURE bossmade () BEGIN CREATE TABLE MadeByBoss (a INTEGER); END").Code, 0u);
  EXPECT_EQ(Run(uWriter, u"CALL bossmade()").Code, zbErr::InsufficientRights);
  EXPECT_FALSE(TableExists("MadeByBoss"));
  EXPECT_EQ(Run(uBoss, u"CALL bossmade()").Code, 0u);
  EXPECT_TRUE(TableExists("MadeByBoss"));
}

// A user who is no administrator drops and so replaces only his own stored
// code; an administrator drops anyone's.
TEST_F(SecurityRightsSql, OnlyTheCreatorOrAnAdministratorDropsStoredCode) {
  ASSERT_NO_FATAL_FAILURE(Secure());
  ASSERT_EQ(Run(uBoss, u"CREATE TRIGGER bt BEFORE INSERT ON T BEGIN SET NEW.B = 99; END").Code, 0u);
  ASSERT_EQ(Run(uBoss, u"CREATE VIEW bv AS SELECT S FROM T").Code, 0u);
  ASSERT_EQ(Run(uBoss, u"CREATE PROCEDURE bp () BEGIN DECLARE i INTEGER; END").Code, 0u);
  ASSERT_EQ(Run(uBoss, u"CREATE FUNCTION bf () RETURNS INTEGER BEGIN RETURN 1; END").Code, 0u);
  ASSERT_EQ(Run(uWriter, u"CREATE TRIGGER wt AFTER INSERT ON T BEGIN DECLARE i INTEGER; END").Code, 0u);
  ASSERT_EQ(Run(uWriter, u"CREATE VIEW wv AS SELECT S FROM T").Code, 0u);
  for (const std::u16string text : {u"DROP TRIGGER bt", u"DROP VIEW bv", u"DROP PROCEDURE bp", u"DROP FUNCTION bf"}) {
    SCOPED_TRACE(zbUtf16ToUtf8(text));
    EXPECT_EQ(Run(uWriter, text).Code, zbErr::InsufficientRights);
    EXPECT_EQ(Run(uReader, text).Code, zbErr::InsufficientRights);
  }
  // Still there: the writer's insert is stamped by the boss's trigger.
  EXPECT_EQ(Run(uWriter, u"INSERT INTO T (S, A, B) VALUES ('w', 5, 5)").Code, 0u);
  EXPECT_EQ(Admin(u"SELECT B FROM T WHERE S = 'w'").Rows, std::vector<std::string>{"99"});
  EXPECT_EQ(Admin(u"SELECT COUNT(*) FROM bv").Rows, std::vector<std::string>{"5"});
  EXPECT_EQ(Run(uReader, u"DROP VIEW wv").Code, zbErr::InsufficientRights);
  EXPECT_EQ(Run(uWriter, u"DROP VIEW wv").Code, 0u);
  EXPECT_EQ(Run(uWriter, u"DROP TRIGGER wt").Code, 0u);
  for (const std::u16string text : {u"DROP TRIGGER bt", u"DROP VIEW bv", u"DROP PROCEDURE bp", u"DROP FUNCTION bf"})
    EXPECT_EQ(Admin(text).Code, 0u) << zbUtf16ToUtf8(text);
}

// On the default server a failed login's rights go unchecked, but its
// stored code keeps the one rule such a login has: an alias stays inside
// the database roots, also when an administrator fires the code.
TEST_F(SecurityRightsSql, AnUncheckedLoginsStoredCodeKeepsItsAliasesWithinTheRoots) {
  TTempFolder outside("zbsrStoredCodeOutside");
  const std::string made = outside.Path() + "/made";
  Detach();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fEngine->SetDatabaseRoots(fTemp.Path());
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  ASSERT_NO_FATAL_FAILURE(Attach());
  const TResult created = Run(
      uStranger, zbUtf8ToUtf16("CREATE PROCEDURE al () BEGIN CREATE ALIAS escaped FROM '" + made + "' ENFORCE; END"));
  EXPECT_EQ(created.Code, zbErr::InsufficientRights) << created.Text;
  ASSERT_EQ(Run(uStranger, zbUtf8ToUtf16("CREATE PROCEDURE al () BEGIN EXECUTE IMMEDIATE 'CREATE ALIAS escaped "
                                         "FROM ''" + made + "'' ENFORCE'; END"))
                .Code,
            0u);
  EXPECT_EQ(Admin(u"CALL al()").Code, zbErr::InsufficientRights);
  EXPECT_FALSE(std::filesystem::exists(made));
  // What such a login may do itself, its code does for the Administrator.
  ASSERT_EQ(Run(uStranger, u"CREATE TRIGGER mk BEFORE INSERT ON T BEGIN "
                           u"EXECUTE IMMEDIATE 'SELECT S INTO ByStranger FROM T'; END")
                .Code,
            0u);
  EXPECT_EQ(AdminInsert(7), 0u) << zbCursorTest::LastConvertedText();
  EXPECT_TRUE(TableExists("ByStranger"));
}

// The catalogue shows the paths of folders outside a user's databases and
// the server's settings to administrators only: others, also a login whose
// rights go unchecked, get the same rows with those values Null.
TEST_F(SecurityRightsSql, TheCatalogueShowsServerPathsAndSettingsToAdministratorsOnly) {
  TTempFolder outside("zbsrCatalogueOutside");
  TzbServerSession* boss = nullptr;
  ASSERT_EQ(OpenUserSession(boss, kUserNames[uBoss]), 0u);
  ASSERT_EQ(boss->AliasAdd("elsewhere", outside.Path(), false), 0u);
  ASSERT_EQ(boss->AliasAdd("here", fTemp.Path(), false), 0u);
  TzbAbstractServerObject::FreeObject(boss);
  const std::u16string schemas =
      u"SELECT SCHEMA_NAME, SCHEMA_PATH FROM \"#SCHEMAS\" WHERE SCHEMA_NAME = 'elsewhere' OR SCHEMA_NAME = 'here' "
      u"ORDER BY SCHEMA_NAME";
  const std::u16string settings = u"SELECT COUNT(*), COUNT(Value) FROM \"#SERVER_SETTINGS\"";
  for (const TUser user : {uReader, uBlind, uStranger, uBoss}) {
    SCOPED_TRACE(kUserNames[user]);
    const bool administrator = user == uBoss;
    const TResult paths = Run(user, schemas);
    ASSERT_EQ(paths.Code, 0u) << paths.Text;
    EXPECT_EQ(paths.Rows, (std::vector<std::string>{
                              "elsewhere|" + (administrator ? outside.Path() : std::string("<null>")),
                              "here|" + fTemp.Path()}));
    const TResult values = Run(user, settings);
    ASSERT_EQ(values.Code, 0u) << values.Text;
    ASSERT_EQ(values.Rows.size(), 1u);
    const std::string counts = values.Rows[0];
    const std::string rows = counts.substr(0, counts.find('|'));
    EXPECT_NE(rows, "0");
    EXPECT_EQ(counts == rows + "|0", !administrator) << counts;
  }
}

}  // namespace

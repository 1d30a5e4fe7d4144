// The security monitor on a real server engine: what each kind of user may
// do through its session, the session limit with threads opening at once,
// stored table passwords, the extenders' interface object, and a secured
// engine over TCP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  fKeep.clear();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  fAdmin = fMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(fAdmin);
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
  fKeep.clear();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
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
  fKeep.clear();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  ASSERT_EQ(fMonitor->State(), zbsStarted);
  fAdmin = fMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
  ASSERT_TRUE(fAdmin);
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
// write right, while the user's INSERT is still refused.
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
// the trigger monitor away from that database's cursors. Nothing guards the
// option: on a secured engine a user without administrator rights sets it
// on his own database, and his inserts then skip the table's triggers. The
// cases record that behaviour as it stands.
TEST_F(SecurityRights, ANonAdministratorSwitchesTriggersOffWithTheSystemTableOption) {
  fKeep.clear();
  fEngine->SetActive(false);
  fSession = nullptr;
  fDb = nullptr;
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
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
    if (s.Session) EXPECT_EQ(OpenPath(s.Database, fTemp.Path(), omReadWrite, smShared, s.Session), 0u);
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
    bool SetsOption;
    uint32_t OptionResult;
    int32_t StoredB;
  };
  const TCase cases[] = {
      {"plain", false, 0, 99},
      // Taken without a right, and the trigger no longer fires.
      {"optioned", true, 0, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    TUserSession writer = connect(uWriter);
    ASSERT_NE(writer.Database, nullptr);
    if (c.SetsOption) {
      EXPECT_EQ(writer.Database->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), c.OptionResult);
      EXPECT_EQ(writer.Database->ExplicitAllowSystem(), c.OptionResult == 0);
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

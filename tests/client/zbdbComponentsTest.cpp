// The client components over the in-process engine: errors, log-on,
// default sessions, databases and transaction contexts.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "client/zbdb.h"
#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllPlugin.h"
#include "foundation/zbllUtils.h"
#include "tests/client/zbDBTestSupport.h"
#include "foundation/zbllPlatformInterface.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

// An engine that refuses every password but "right" and counts log-ons.
class TCountingEngine : public TzbServerEngine {
 public:
  TCountingEngine() : TzbServerEngine(nullptr) {}
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override {
    // Counted before either refusal, so a failed attempt counts like a good one. The retry tests
    // read this number to learn how many log-ons the client really tried.
    ++Opens;
    // A nonzero code wins over the password check, so a test can force an error that has nothing
    // to do with the password. Zero turns it off and leaves the password to decide.
    if (RefuseWith != 0) return RefuseWith;
    if (aPassword != "right") return 10036;
    return TzbServerEngine::SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
  }
  // Atomic because the thread test logs eight sessions on to one engine at the same time.
  std::atomic<int> Opens{0};
  uint32_t RefuseWith = 0;
};

// Fixture with one engine and one temporary folder per test. The engine is set up but left
// stopped, so a test either starts it itself or checks that opening a client component does so.
class TClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine = std::make_unique<TCountingEngine>();
    fEngine->SetMaxRAM(16);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fTemp.Path());
  }
  // Runs after the locals of the test body are gone, so sessions and databases made there have
  // already been destroyed. A session still counted by the engine after the stop fails the test.
  void TearDown() override {
    fEngine->SetActive(false);
    EXPECT_EQ(fEngine->SessionCount(), 0);
  }
  // Returns a closed session that would log on successfully as it stands; tests that need a
  // refusal overwrite the password. The engine is passed as a raw pointer and stays owned by the
  // fixture. The default name S1 shows up in the expected message texts.
  std::unique_ptr<TzbSession> NewSession(const std::string& aName = "S1") {
    auto session = std::make_unique<TzbSession>();
    session->SetName(aName);
    session->SetServerEngine(fEngine.get());
    session->SetUserName("alice");
    session->SetPassword("right");
    return session;
  }
  // The database gets a plain pointer to the session, so callers declare the session first and the
  // database is destroyed before it. The result is closed, and works on a path rather than an
  // alias.
  std::unique_ptr<TzbDatabase> NewDatabase(TzbSession& aSession, const std::string& aPath, const std::string& aName) {
    auto database = std::make_unique<TzbDatabase>();
    database->SetName(aName);
    database->SetSession(&aSession);
    database->SetAliasPath(aPath);
    return database;
  }
  // Runs the call and hands back a copy of the error it raised, so code, message and text can be
  // checked after the catch block. Other exception types pass through. When nothing is raised, a
  // failure is recorded and a placeholder error returned, which lets the rest of the test go on.
  template <class F>
  static EzbDatabaseError Caught(F&& aCall) {
    try {
      aCall();
    } catch (const EzbDatabaseError& e) {
      return e;
    }
    ADD_FAILURE() << "no EzbDatabaseError";
    return EzbDatabaseError::zbCreate("none");
  }

  // Declared before the engine so that it is destroyed after it: the engine's temporary store path
  // points into this folder.
  TTempFolder fTemp{"zbdbClient"};
  std::unique_ptr<TCountingEngine> fEngine;
};

// A table dataset as the cursor component sees it: a base dataset holding a
// server cursor on one table of its database.
class TStandInTable : public TFakeDataSet, public IzbCursorDataSet {
 public:
  // The name is set first because error messages use it: a table T1 reports itself as Table_T1.
  TStandInTable(TzbDatabase* aDatabase, std::string aTableName) : TableName(std::move(aTableName)), Cursor(this) {
    SetName("Table_" + TableName);
    Cursor.SetDatabase(aDatabase);
  }
  // The body runs before the members are destroyed, so the server cursor is freed while the cursor
  // component still exists.
  ~TStandInTable() override { CloseServerCursor(); }

  // Opens in two steps. The component goes first, as that starts the database and makes its
  // server-side object available; the server cursor is then opened on that object.
  void OpenTable() {
    Cursor.Open();
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = Cursor.Database()->AbstractDatabase()->CursorOpen(cursor, TableName, "", omReadWrite,
                                                                              smShared, 10000, false);
    if (result != 0) {
      // Undoes the first step, so that a failed open does not leave the component active without a
      // server cursor behind it. The engine's code then travels on in the exception.
      Cursor.Close();
      throw EzbDatabaseError::zbcCreate(this, result);
    }
    ServerCursor = cursor;
  }
  // Needs an open table. Writes the value to field 0, the one column BuildTable creates, and
  // returns the engine's code instead of raising it. The buffer is freed before the return, so a
  // refused insert leaks nothing.
  uint32_t Insert(int32_t aValue) {
    uint8_t* buffer = ServerCursor->RecordBufferAlloc();
    ServerCursor->SetFieldAsVariant(buffer, 0, Variant(aValue));
    const uint32_t result = ServerCursor->RecordInsert(zbltNoLock, buffer);
    ServerCursor->RecordBufferFree(buffer);
    return result;
  }
  // A failing count is recorded as a test failure, and the call still returns so the caller can go
  // on.
  uint32_t Count() {
    uint32_t count = 0;
    EXPECT_EQ(ServerCursor->GetRecordCount(count, false), 0u);
    return count;
  }

  TComponent* CursorDataSetComponent() override { return this; }
  TzbCursorDataSetKind CursorDataSetKind() override { return TzbCursorDataSetKind::Table; }
  // Called when the cursor component closes. It has to free the server cursor here, because the
  // database it belongs to is about to close as well; the counter lets tests check that each stop
  // arrives once.
  void CursorStopping() override {
    ++Stops;
    CloseServerCursor();
  }
  bool CursorIsOpen() override { return ServerCursor != nullptr; }
  std::string CursorTableName() override { return TableName; }
  TzbAbstractCursor* CursorServerCursor() override { return ServerCursor; }

  std::string TableName;
  TzbCursor Cursor;
  // Owned by this object and null while the table is closed; CursorIsOpen relies on that.
  TzbAbstractCursor* ServerCursor = nullptr;
  int Stops = 0;

 private:
  // Resetting the pointer makes a second call harmless, as happens when the destructor runs after
  // CursorStopping.
  void CloseServerCursor() {
    if (ServerCursor) TzbAbstractServerObject::FreeObject(ServerCursor);
    ServerCursor = nullptr;
  }
};

// The statement counterpart: it has no server cursor and merely counts the calls it receives. Its
// kind makes the database list it among the queries and not among the tables.
class TStandInQuery : public TFakeDataSet, public IzbCursorDataSet {
 public:
  explicit TStandInQuery(TzbDatabase* aDatabase) : Cursor(this) { Cursor.SetDatabase(aDatabase); }
  TComponent* CursorDataSetComponent() override { return this; }
  TzbCursorDataSetKind CursorDataSetKind() override { return TzbCursorDataSetKind::Statement; }
  void CursorStopping() override { ++Stops; }
  void UnprepareStatement() override { ++Unprepares; }
  TzbCursor Cursor;
  int Stops = 0;
  int Unprepares = 0;
};

// Creates a table with a single 32-bit integer field named A. Callers open the database first. The
// dictionary is a local and ends with this call.
void BuildTable(TzbDatabase& aDatabase, const std::string& aName) {
  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  aDatabase.CreateTable(false, aName, "", &dictionary, tsPersistent);
}

// Both variables start with values that differ from the expected ones, so the check also proves
// that the call writes them when no converted exception is pending.
void ExpectSlotEmpty() {
  uint32_t code = 1;
  std::string text = "x";
  EzbBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text, "");
}

}  // namespace

TEST(zbdbErrorTest, MessagesAndPendingText) {
  TComponent named(nullptr);
  named.SetName("S1");
  // The bracket shows the same code twice, in hexadecimal and in decimal: $2734 is 10036.
  EXPECT_EQ(EzbDatabaseError::zbcCreate(&named, 10036).Message(),
            "ZorbeDB: S1: Unknown user name or password. [$2734/10036]");
  EXPECT_EQ(EzbDatabaseError::zbcCreate(&named, std::string("Oops")).Message(), "ZorbeDB: S1: Oops [no error code]");
  EXPECT_EQ(EzbDatabaseError::zbCreate(std::string("Oops %d"), {7}).Message(), "ZorbeDB: Oops 7 [no error code]");
  TComponent unnamed(nullptr);
  // Without a name the class name stands in, and a null pointer is accepted too, so building a
  // message cannot fail for lack of a component.
  EXPECT_EQ(EzbDatabaseError::GetComponentText(&unnamed), "<unnamed TComponent instance>");
  EXPECT_EQ(EzbDatabaseError::GetComponentText(nullptr), "<nil pointer>");

  // A code-only error takes the pending text of the same code only.
  EzbBaseException::SetLastConvertedException(10024, "Server says no");
  const EzbDatabaseError same = EzbDatabaseError::zbcCreate(&named, 10024);
  EXPECT_EQ(same.ErrorString(), "Server says no");
  EXPECT_TRUE(same.ExtendedMsg());
  ExpectSlotEmpty();
  // The pending text belongs to 10025 while the new error has 10024, so the standard text is used.
  // The slot is emptied all the same; otherwise the stale text could turn up in a later error.
  EzbBaseException::SetLastConvertedException(10025, "Other text");
  const EzbDatabaseError other = EzbDatabaseError::zbcCreate(&named, 10024);
  EXPECT_EQ(other.ProcessedErrorString(), "Table does not exist.");
  EXPECT_FALSE(other.ExtendedMsg());
  ExpectSlotEmpty();
}

TEST(zbdbErrorTest, EmbeddedDataAndStandardText) {
  struct Case {
    uint32_t Code;
    std::string Text;
    std::string Shown;
    std::string Table;
    uint32_t OSError;
  };
  // Blocks between the marks are cut from the shown text and their name=value pairs kept: the
  // first row shows "Cannot read" and yields table T1 and OS error 5. A block without an end runs
  // to the end of the text, while an end mark without a start stays as plain text. The Org mark is
  // replaced by the standard text of the code, which also stands in for an empty text.
  const std::vector<Case> cases = {
      {10024, "Cannot read<[--!OSError=5!--]> <[--!\xC3\xBETable=T1\xC3\xBE!--]>", "Cannot read", "T1", 5},
      {10024, "Text<[--!Table=T2", "Text", "T2", 0},
      {10024, "A!--]>B<[--!Table=T3!--]>", "A!--]>B", "T3", 0},
      {10024, "X<[--!NoEquals!--]>Y<[--!=v!--]><[--!n=!--]>", "XY", "", 0},
      {10024, "<[!Org!]>", "Table does not exist.", "", 0},
      {15507, "<[!Org!]>", zbErrorCodeToText(15507) + ".", "", 0},
      {10024, "Pre <[!Org!]> post", "Pre Table does not exist. post", "", 0},
      {10024, "", "Table does not exist.", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EzbDatabaseError e = EzbDatabaseError::zbCreate(c.Code, c.Text);
    EXPECT_EQ(e.ProcessedErrorString(), c.Shown);
    // A name that was not in the text reads as an empty string, which is what the rows without a
    // table expect.
    EXPECT_EQ(e.CustomInfos().Value("Table"), c.Table);
    EXPECT_EQ(e.OSError(), c.OSError);
    EXPECT_EQ(e.Message().find("<[--!"), std::string::npos);
  }
}

TEST(zbdbErrorTest, FuzzedServerTextsNeverCrash) {
  // A fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 random(90);
  const std::vector<std::string> pieces = {"<[--!", "!--]>", "\xC3\xBE", "<[!Org!]>", "<[!\xC3\xBEOrg\xC3\xBE!>",
                                           "=",     "OSError", "$ExceptionData$", "x", " ", "\n"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Gives 0 to 11 pieces, so empty texts occur as well as marks that are nested, cut off or out
    // of order.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    // Goes through the pending slot rather than passing the text directly, so each round also
    // tests that the error takes the text and clears the slot.
    EzbBaseException::SetLastConvertedException(10024, text);
    EzbDatabaseError e = EzbDatabaseError::zbcCreate(nullptr, 10024);
    EXPECT_EQ(e.Message().find("<[--!"), std::string::npos) << text;
  }
  ExpectSlotEmpty();
}

// An empty text clears a field that holds no text, and is stored in one that
// does; a native (Unicode) string always goes to the field as it is.
TEST(zbdbFieldValues, EmptyTextsClearOnlyFieldsThatHoldNoText) {
  enum TKind { kInteger, kString, kWide };
  struct TCase {
    const char* Name;
    TKind Kind;
    Variant Value;
    bool Null;    // the field is Null afterwards
    bool Raises;  // the field refuses the value
  };
  // The three empty rows on the integer field show the difference: the 8-bit and the OLE text
  // clear it, while the native one is passed on as text and refused, since an integer field cannot
  // hold "".
  const TCase cases[] = {
      {"8-bit empty on an integer", kInteger, Variant::FromAnsiString(""), true, false},
      {"OLE empty on an integer", kInteger, Variant(std::u16string()), true, false},
      {"native empty on an integer", kInteger, Variant(std::string()), false, true},
      {"8-bit number on an integer", kInteger, Variant::FromAnsiString("7"), false, false},
      {"8-bit empty on a string", kString, Variant::FromAnsiString(""), false, false},
      {"OLE empty on a wide string", kWide, Variant(std::u16string()), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fields below are created with the dataset as their owner and are not deleted here.
    auto owned = std::make_unique<TFakeDataSet>();
    TFakeDataSet& ds = *owned;
    TField* field = nullptr;
    if (c.Kind == kInteger) field = new TIntegerField(&ds);
    if (c.Kind == kString) field = new TStringField(&ds);
    if (c.Kind == kWide) field = new TWideStringField(&ds);
    field->FieldName = "Value";
    field->FieldKind = fkCalculated;
    if (c.Kind != kInteger) field->SetSize(10);
    field->SetDataSet(&ds);
    auto* id = new TIntegerField(&ds);
    id->FieldName = "ID";
    id->SetDataSet(&ds);
    // One record, so that Edit has something to work on.
    ds.Rows = {{1, "n0"}};
    ds.Open();
    ds.Edit();
    // Starts from a value, 5 or "abc", so that a Null found afterwards was caused by the call and
    // was not there from the beginning.
    field->SetAsVariant(c.Kind == kInteger ? Variant(5) : Variant(std::string("abc")));
    if (c.Raises) {
      EXPECT_ANY_THROW(zbSetFieldFromVariant(field, c.Value));
    } else {
      zbSetFieldFromVariant(field, c.Value);
      EXPECT_EQ(field->IsNull(), c.Null);
      if (!c.Null) {
        // Compared as text, which fits both kinds of field: the integer row stores 7 and reads
        // back "7", and the string rows read back an empty text that is not Null.
        EXPECT_EQ(field->AsVariant().AsString(), c.Value.AsString());
      }
    }
    ds.Cancel();
    ds.Close();
  }
}

TEST_F(TClientTest, LogOnRetriesThroughThePrompt) {
  fEngine->SetActive(true);
  auto session = NewSession();
  session->SetPassword("wrong");
  int prompts = 0;
  // Answers with another wrong password and a true result, which means try again; this keeps the
  // client going until its retries are used up.
  session->SetOnLogin([&](TzbBaseSession*, std::string&, std::string& aPassword, bool& aResult) {
    ++prompts;
    aPassword = "still wrong";
    aResult = true;
  });
  const EzbDatabaseError refused = Caught([&] { session->Open(); });
  EXPECT_EQ(refused.Message(), "ZorbeDB: S1: Unknown user name or password. [$2734/10036]");
  // One attempt with the stored password, then one after each of the three prompts: 1 + 3 = 4.
  EXPECT_EQ(fEngine->Opens.load(), 4);
  EXPECT_EQ(prompts, 3);
  EXPECT_FALSE(session->Active());

  fEngine->Opens = 0;
  session->SetPasswordRetries(0);
  EXPECT_EQ(Caught([&] { session->Open(); }).ErrorCode(), 10036u);
  // With no retries the stored password is tried once and the handler is not asked.
  EXPECT_EQ(fEngine->Opens.load(), 1);

  // Another code is not retried; a prompt that answers right logs on.
  fEngine->Opens = 0;
  session->SetPasswordRetries(3);
  fEngine->RefuseWith = 9486;
  EXPECT_EQ(Caught([&] { session->Open(); }).ErrorCode(), 9486u);
  EXPECT_EQ(fEngine->Opens.load(), 1);
  fEngine->RefuseWith = 0;
  session->SetOnLogin([](TzbBaseSession*, std::string&, std::string& aPassword, bool& aResult) {
    aPassword = "right";
    aResult = true;
  });
  session->Open();
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(session->CurrentUserName(), "alice");
  // The password typed at the prompt serves this log-on and does not replace the stored one.
  EXPECT_EQ(session->Password(), "wrong");
  // The refused attempts above left no session behind in the engine.
  EXPECT_EQ(fEngine->SessionCount(), 1);
}

TEST_F(TClientTest, LogOnHookOnlyOnTheMainThreadWithoutOnLogin) {
  fEngine->SetActive(true);
  static int sHookCalls = 0;
  // The static keeps its value when the test is repeated in one process, so it is reset here.
  sHookCalls = 0;
  // This hook is global and would affect later tests; it is set back to null near the end.
  zbLoginPrompt = [](std::string&, std::string& aPassword) {
    ++sHookCalls;
    aPassword = "right";
    return true;
  };
  auto session = NewSession();
  session->SetPassword("wrong");
  // Joined at once, so the counter is read after the thread has finished. Off the main thread the
  // hook is skipped and the wrong password is simply refused.
  std::thread([&] { EXPECT_EQ(Caught([&] { session->Open(); }).ErrorCode(), 10036u); }).join();
  EXPECT_EQ(sHookCalls, 0);
  // The hook is tied to the main thread, so this half is left out should the test itself run on
  // another one.
  if (zbIsMainThread()) {
    session->Open();
    EXPECT_EQ(sHookCalls, 1);
    session->Close();
  }
  zbLoginPrompt = nullptr;
  EXPECT_EQ(Caught([&] { session->Open(); }).ErrorCode(), 10036u);
}

TEST_F(TClientTest, DefaultSessionPerThread) {
  auto first = NewSession("A");
  auto second = NewSession("B");
  first->SetDefault(true);
  EXPECT_EQ(TzbBaseSession::DefaultSession(), first.get());
  // Making the second session the default takes the role away from the first; a thread has one
  // default at a time.
  second->SetDefault(true);
  EXPECT_FALSE(first->Default());
  EXPECT_TRUE(second->Default());
  std::thread([&] {
    // The new thread starts without a default session. Asking the main thread's default session
    // about its role from here raises an error instead of answering false.
    EXPECT_EQ(TzbBaseSession::DefaultSession(), nullptr);
    const EzbDatabaseError e = Caught([&] { second->Default(); });
    EXPECT_EQ(e.ErrorCode(), 8455u);
    EXPECT_NE(e.Message().find("Default session has been used in another thread"), std::string::npos);
  }).join();
  // A component made now takes the default session.
  TzbDatabase database;
  EXPECT_EQ(database.Session(), second.get());
  // Destroying the session clears the thread's default as well as the database's link to it, so
  // neither keeps a dangling pointer. Opening the database then fails with a message rather than a
  // crash.
  second.reset();
  EXPECT_EQ(TzbBaseSession::DefaultSession(), nullptr);
  EXPECT_EQ(database.Session(), nullptr);
  EXPECT_EQ(Caught([&] { database.SetAliasPath(fTemp.Path()); database.Open(); }).Message(),
            "ZorbeDB: <unnamed TzbDatabase instance>: No owning session [no error code]");
}

TEST_F(TClientTest, SessionPropertiesAndImplicitDatabases) {
  auto session = NewSession();
  session->Open();  // starts the engine first
  EXPECT_EQ(fEngine->State(), zbsStarted);
  EXPECT_EQ(Caught([&] { session->SetUserName("bob"); }).Message(),
            "ZorbeDB: S1: This component must be inactive when performing this operation. [no error code]");
  // Unlike the user name, the timeout may change while the session is open, and it is passed on to
  // the server session at once.
  session->SetTimeout(500);
  EXPECT_EQ(session->AbstractSession()->Timeout(), 500u);

  session->AddAlias("Data", fTemp.Path(), false);
  TzbDatabase* database = session->OpenDatabase("Data");
  // Database names are matched without regard to case, so "data" finds the component made for
  // "Data" and no second one is created.
  EXPECT_EQ(session->OpenDatabase("data"), database);
  EXPECT_TRUE(database->Implicit());
  EXPECT_TRUE(database->Active());
  EXPECT_EQ(session->FindDatabase("Other"), nullptr);
  // A control character makes the alias name invalid. Opening and adding raise the error, while
  // the plain question IsAlias just answers false.
  EXPECT_EQ(Caught([&] { session->OpenDatabase("bad\x01name"); }).ErrorCode(), 10067u);
  EXPECT_EQ(Caught([&] { session->AddAlias("bad\x01name", fTemp.Path(), false); }).ErrorCode(), 10067u);
  EXPECT_FALSE(session->IsAlias("bad\x01name"));
  EXPECT_EQ(Caught([&] { database->SetAliasName("Other"); }).Message(),
            "ZorbeDB: <unnamed TzbDatabase instance>: AliasName can't be changed for an implicit database "
            "[no error code]");
  TStringList names;
  session->GetAliasNames(&names);
  EXPECT_GE(names.IndexOf("Data"), 0);
  session->Close();
  // The pointer is still valid here: closing the session closes the implicit database but does not
  // destroy the component.
  EXPECT_FALSE(database->Active());
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
}

TEST_F(TClientTest, AliasPathRules) {
  auto session = NewSession();
  // A trailing slash is dropped, except when it is the whole path, and blanks around the path go
  // too: " /Data/Sub/ " becomes "/Data/Sub".
  auto database = NewDatabase(*session, fTemp.Path() + "/", "D1");
  EXPECT_EQ(database->AliasPath(), fTemp.Path());
  database->SetAliasPath("/");
  EXPECT_EQ(database->AliasPath(), "/");
  database->SetAliasPath(" /Data/Sub/ ");
  EXPECT_EQ(database->AliasPath(), "/Data/Sub");
  // Alias name and path exclude each other, so setting a name empties the path.
  database->SetAliasName("Alias");
  EXPECT_EQ(database->AliasPath(), "");
  database->SetAliasName("ALIAS");
  EXPECT_EQ(database->AliasName(), "ALIAS");
  database->SetAliasPath(fTemp.Path());
  database->Open();
  database->SetAliasName("");  // stays on the path: an empty name clears nothing
  // A case-only change of a path is another folder here.
  std::string upper = fTemp.Path();
  // The cast matters: toupper is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(Caught([&] { database->SetAliasPath(upper); }).Message().find("must be inactive"), std::string::npos);
  EXPECT_EQ(database->AliasPath(), fTemp.Path());
  EXPECT_TRUE(database->Exists());
  database->Close();
  database->SetAliasPath(fTemp.Path() + "/missing");
  // Exists answers for a missing folder without raising and without opening the database.
  EXPECT_FALSE(database->Exists());
  EXPECT_FALSE(database->Active());
}

TEST_F(TClientTest, TimeoutsOverAllComponents) {
  auto session = NewSession();
  auto database = NewDatabase(*session, fTemp.Path(), "D1");
  TzbTransContext context;
  context.SetSession(session.get());
  TzbDatabase orphan;
  struct Case {
    int32_t Session;
    int32_t Own;
    uint32_t Effective;
  };
  // -1 means not set and falls back to the next level: own value, then session, then 10000. Zero
  // is a real value, so {-1, 0} gives 0 and not 10000; {200, -1} gives 200 and {200, 50} gives 50.
  for (const Case& c : std::vector<Case>{{-1, -1, 10000}, {-1, 0, 0}, {200, -1, 200}, {200, 50, 50}}) {
    session->SetTimeout(c.Session);
    database->SetTimeout(c.Own);
    context.SetTimeout(c.Own);
    EXPECT_EQ(database->GetEffectiveTimeout(), c.Effective);
    EXPECT_EQ(context.GetEffectiveTimeout(), c.Effective);
  }
  EXPECT_EQ(orphan.GetEffectiveTimeout(), 10000u);
  // Back to inheriting, so the session's later change to 700 reaches the open database. The
  // context keeps its own 50 from the last row and is not touched by that change.
  database->SetTimeout(-1);
  database->Open();
  context.Open();
  session->SetTimeout(700);
  EXPECT_EQ(database->AbstractDatabase()->Timeout(), 700u);
  database->SetTimeout(300);
  EXPECT_EQ(database->AbstractDatabase()->Timeout(), 300u);
  EXPECT_EQ(context.AbstractTransContext()->Timeout(), 50u);
}

TEST_F(TClientTest, TransactionsOnDatabaseAndContext) {
  auto session = NewSession();
  const std::string second = fTemp.MakeDir("second");
  TzbTransContext context;
  context.SetSession(session.get());
  // Must come before the databases are made: they pick up the session's default context when they
  // are attached to the session.
  context.SetDefault(true);
  auto one = NewDatabase(*session, fTemp.Path(), "D1");
  auto two = NewDatabase(*session, second, "D2");
  EXPECT_EQ(one->TransContext(), &context);
  EXPECT_EQ(context.DatabaseCount(), 2);
  one->Open();  // starts the context first
  two->Open();
  EXPECT_TRUE(context.Active());
  EXPECT_FALSE(context.InTransaction());
  // One transaction covers both databases of the context, so a second start through either of them
  // is refused; the Try form reports that with false.
  context.StartTransaction();
  EXPECT_TRUE(one->InTransaction());
  EXPECT_TRUE(two->InTransaction());
  EXPECT_FALSE(one->TryStartTransaction());
  context.Commit();
  EXPECT_FALSE(two->InTransaction());
  EXPECT_TRUE(context.TryStartTransaction());
  context.Rollback();
  EXPECT_FALSE(one->InTransaction());
  // Without a running transaction a commit is an error, not a silent success.
  EXPECT_EQ(Caught([&] { context.Commit(); }).ErrorCode(), 10257u);

  TzbTransContext other;
  other.SetSession(session.get());
  other.SetDefault(true);
  EXPECT_FALSE(context.Default());
  EXPECT_EQ(session->DefaultTransContext(), &other);
}

TEST_F(TClientTest, TableMaintenanceAndBadInput) {
  auto session = NewSession();
  auto one = NewDatabase(*session, fTemp.Path(), "D1");
  // A second component on the same folder. Backing up a table onto itself has to be refused here
  // too, although the two database objects differ.
  auto same = NewDatabase(*session, fTemp.Path(), "D2");
  one->Open();
  same->Open();
  // Deleting a table that does not exist is accepted quietly; an exception here would end the
  // test.
  one->DeleteTable("Missing");
  EXPECT_FALSE(one->TableExists("Missing"));
  EXPECT_EQ(Caught([&] { one->BackupTable("T", "", one.get()); }).ErrorCode(), 15508u);
  EXPECT_EQ(Caught([&] { one->BackupTable("T", "", same.get()); }).ErrorCode(), 15508u);
  auto otherSession = NewSession("S2");
  auto foreign = NewDatabase(*otherSession, fTemp.MakeDir("b"), "D3");
  // Source and target must belong to the same session. The check comes before any opening, so the
  // other session is still closed below.
  EXPECT_EQ(Caught([&] { one->BackupTable("T", "", foreign.get()); }).ErrorCode(), 10760u);
  EXPECT_EQ(Caught([&] { one->EmptyTable(""); }).ErrorCode(), 10039u);
  EXPECT_EQ(Caught([&] { one->EmptyTable("Missing"); }).ErrorCode(), 10024u);
  EXPECT_FALSE(otherSession->Active());

  auto nowhere = NewDatabase(*session, fTemp.Path() + "/missing", "D4");
  const EzbDatabaseError e = Caught([&] { nowhere->Open(); });
  EXPECT_NE(e.Message().find("ZorbeDB: D4: "), std::string::npos) << e.Message();
  EXPECT_FALSE(nowhere->Active());
  TzbDatabase unnamed;
  unnamed.SetSession(session.get());
  EXPECT_NE(Caught([&] { unnamed.Open(); }).Message().find("AliasName or AliasPath must be specified"),
            std::string::npos);
}

TEST(zbdbErrorTest, FieldsAreNamedByTheirDataSet) {
  TFakeDataSet dataSet;
  dataSet.SetName("Orders");
  TIntegerField field(nullptr);
  field.FieldName = "Qty";
  field.SetDataSet(&dataSet);
  // A field is described by its dataset's name and its field name, which tells the user more than
  // the component name would.
  EXPECT_EQ(EzbDatabaseError::zbcCreate(&field, std::string("Bad")).Message(),
            "ZorbeDB: Orders (FieldName: Qty): Bad [no error code]");
  field.SetDataSet(nullptr);
}

TEST_F(TClientTest, CursorComponentsCloseWithTheirDatabase) {
  auto session = NewSession();
  auto database = NewDatabase(*session, fTemp.Path(), "D1");
  database->Open();
  BuildTable(*database, "T1");
  // Closed again so that opening the table further down has to start everything itself.
  database->Close();
  TStandInTable table(database.get(), "T1");
  TStandInQuery query(database.get());
  // The database sorts its datasets by the kind they report: two in all, one table and one
  // statement.
  EXPECT_EQ(database->DataSetCount(), 2);
  EXPECT_EQ(database->TableCount(), 1);
  EXPECT_EQ(database->QueryCount(), 1);
  EXPECT_EQ(database->Tables(0), &table);
  table.OpenTable();  // starts database, session and engine first
  query.Cursor.Open();
  EXPECT_TRUE(database->Active());
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(Caught([&] { table.Cursor.SetDatabase(nullptr); }).Message().find("must be inactive") != std::string::npos,
            true);
  database->Close();
  EXPECT_FALSE(table.Cursor.Active());
  EXPECT_FALSE(query.Cursor.Active());
  EXPECT_EQ(table.Stops, 1);
  EXPECT_EQ(query.Stops, 1);
  // Closing the database also makes the statement give up its preparation, in addition to the stop
  // that both kinds receive.
  EXPECT_EQ(query.Unprepares, 1);
  EXPECT_EQ(table.ServerCursor, nullptr);

  // A session that stops takes the datasets of its databases down too.
  table.OpenTable();
  session->Close();
  // The counter runs on from the first close, so 2 means exactly one more stop.
  EXPECT_EQ(table.Stops, 2);
  EXPECT_EQ(table.ServerCursor, nullptr);

  // The database goes: the cursor component forgets it.
  database.reset();
  EXPECT_EQ(table.Cursor.Database(), nullptr);
  EXPECT_EQ(Caught([&] { table.Cursor.Open(); }).Message(),
            "ZorbeDB: Table_T1: DataSet cannot open its database [no error code]");
}

TEST_F(TClientTest, SessionRequestsPluginsAndNotifications) {
  auto session = NewSession();
  session->Open();
  char data[] = "x";
  void* reply = nullptr;
  uint32_t replyLen = 0;
  // Nothing is registered for this message number, so both forms return an error code and leave
  // the reply pointer null. A post has no result to check; it must merely not raise.
  EXPECT_EQ(session->ProcessRequest(nullptr, 0, 4711, 0, data, 1, &reply, &replyLen, nmdByteArray), 11278u);
  EXPECT_EQ(session->ProcessRequestWithoutSender(0, 4711, 0, data, 1, &reply, &replyLen, nmdByteArray), 11278u);
  session->ProcessPost(nullptr, 0, 4711, 0, data, 1);
  EXPECT_EQ(reply, nullptr);

  class TClientPlugin : public TzbBasePluginEngine {
   public:
    TClientPlugin() : TzbBasePluginEngine(nullptr) {}
    bool bpeIsClientPlugin() override { return true; }
  } plugin;
  plugin.SetSession(session.get());
  plugin.Open();
  EXPECT_TRUE(plugin.Active());
  plugin.Close();
  // Detached while the session still exists, so the plugin holds no link to it afterwards.
  plugin.SetSession(nullptr);

  // A notifier on the session hears when it logs off.
  struct TNotifier : IzbSessionNotifier {
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
      if (zbQueryInterfaces<IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
      *aObj = nullptr;
      return E_NOINTERFACE;
    }
    // The notifier lives on the stack, so references are not counted and a release cannot delete
    // it.
    int32_t _AddRef() override { return -1; }
    int32_t _Release() override { return -1; }
    void SessionDisconnected() override { ++Calls; }
    int Calls = 0;
  } notifier;
  session->SessionNotifications()->Add(&notifier);
  EXPECT_EQ(session->SessionNotifications().Get(), session->SessionNotifications().Get());
  session->Close();
  EXPECT_EQ(notifier.Calls, 1);
  session->Open();
  session->Close();
  // The registration ends with the log-off: the second open and close do not reach the notifier,
  // so it would have to be added again for a new session.
  EXPECT_EQ(notifier.Calls, 1);
}

TEST_F(TClientTest, ClientLocaleReachesTheServerSession) {
  // The locale belongs to the thread, which later tests share, so it is saved here and restored at
  // the end.
  const uint32_t saved = zbGetThreadLocale();
  zbSetThreadLocale(1031);
  auto session = NewSession();
  // Has to be set before Open, because the server session receives the locale at log-on; once the
  // session is open the property is locked.
  session->SetClientLocaleAsDefault(true);
  session->Open();
  std::string value;
  EXPECT_EQ(session->AbstractSession()->OptionGet("SQL_DEFAULT_LOCALE", value), 0u);
  EXPECT_EQ(value, "1031");
  EXPECT_NE(Caught([&] { session->SetClientLocaleAsDefault(false); }).Message().find("must be inactive"),
            std::string::npos);
  session->Close();
  zbSetThreadLocale(saved);
}

TEST_F(TClientTest, ImplicitDatabasesCloseWhenNoDataSetIsOpen) {
  auto session = NewSession();
  session->Open();
  session->AddAlias("Data", fTemp.Path(), false);
  session->AddAlias("Busy", fTemp.MakeDir("busy"), false);
  TzbDatabase* idle = session->OpenDatabase("Data");
  TzbDatabase* busy = session->OpenDatabase("Busy");
  BuildTable(*busy, "T1");
  TStandInTable table(busy, "T1");
  table.OpenTable();
  // Both databases are implicit and open. The one without an open dataset is closed, while the
  // table's open cursor keeps the other one going.
  session->CloseInactiveLocalDatabases();
  EXPECT_FALSE(idle->Active());
  EXPECT_TRUE(busy->Active());
  EXPECT_TRUE(table.Cursor.Active());
}

TEST_F(TClientTest, MaintenanceFormsCheckTheirInput) {
  auto session = NewSession();
  auto database = NewDatabase(*session, fTemp.Path(), "D1");
  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  // Stays null throughout the bad calls, which shows that rejected input starts no background
  // task.
  TzbAbstractTaskInfo* task = nullptr;
  int64_t space = 0;
  struct Case {
    const char* What;
    std::function<uint32_t()> Call;
    uint32_t Code;
  };
  // The checks run before anything is opened, so the database stays closed after every row. The
  // code for a missing name is not uniform: recover and verify give 10024, the others 10039.
  const std::vector<Case> badInput = {
      {"create without dictionary", [&] { return database->CreateTableEx(false, "T", "", nullptr, tsPersistent); },
       9986},
      {"create without name", [&] { return database->CreateTableEx(false, "", "", &dictionary, tsPersistent); },
       10039},
      {"pack without name", [&] { return database->PackTableEx("", "", task); }, 10039},
      {"recover without name", [&] { return database->RecoverTableEx("", "", task); }, 10024},
      {"reindex without name", [&] { return database->ReIndexTableEx("", "", "ByA", task); }, 10039},
      {"reindex by number without name", [&] { return database->ReIndexTableEx("", "", 1, task); }, 10039},
      {"restructure without name", [&] { return database->RestructureTableEx("", "", &dictionary, nullptr, task); },
       10039},
      {"restructure without dictionary", [&] { return database->RestructureTableEx("T", "", nullptr, nullptr, task); },
       9986},
      {"verify without name", [&] { return database->VerifyChecksumTableEx("", "", false, false, task); }, 10024},
      {"dictionary without name", [&] { return database->GetDataDictionaryEx("", "", &dictionary); }, 10039},
      {"dictionary without target", [&] { return database->GetDataDictionaryEx("T", "", nullptr); }, 9986},
  };
  for (const Case& c : badInput) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Call(), c.Code);
    EXPECT_EQ(task, nullptr);
    EXPECT_FALSE(database->Active());
  }
  // This form raises even though it returns a code otherwise, because the question makes no sense
  // for a closed database.
  EXPECT_NE(Caught([&] { database->GetFreeDiskSpaceEx(space); }).Message().find("must be started"),
            std::string::npos);

  database->Open();
  database->CreateTable(false, "T1", "", &dictionary, tsPersistent);
  EXPECT_TRUE(database->TableExists("T1"));
  EXPECT_EQ(database->CreateTableEx(false, "T1", "", &dictionary, tsPersistent) != 0, true);
  TzbDataDictionary read;
  // The name may carry the file extension; it still finds T1.
  database->GetDataDictionary("T1.zbd", "", &read);
  EXPECT_EQ(read.FieldsDescriptor()->FieldCount(), 1);
  EXPECT_EQ(database->GetAutoIncValue("T1", ""), 0u);
  EXPECT_GT(database->GetFreeDiskSpace(), 0);
  for (auto start : std::vector<std::function<TzbAbstractTaskInfo*()>>{
           [&] { return database->PackTable("T1", ""); }, [&] { return database->RecoverTable("T1", ""); }}) {
    // The caller owns the returned task object and frees it. The pack task is released before the
    // recovery is started.
    TzbAbstractTaskInfo* started = start();
    if (started) TzbAbstractServerObject::FreeObject(started);
  }
  // A table without an encryption engine: the engine's code.
  EXPECT_EQ(Caught([&] { database->VerifyChecksumTable("T1", "", false, true); }).ErrorCode(), 12289u);
  EXPECT_EQ(Caught([&] { database->ChangePassword("T1", "", "new"); }).ErrorCode(), 12289u);
  EXPECT_EQ(Caught([&] { database->PackTable("Missing", ""); }).ErrorCode(), 10024u);
  EXPECT_EQ(Caught([&] { database->GetAutoIncValue("Missing", ""); }).ErrorCode(), 10024u);
  EXPECT_NE(Caught([&] { database->GetAutoIncValue("Missing", ""); }).Message().find("ZorbeDB: D1: "),
            std::string::npos);
}

TEST_F(TClientTest, ExtensionInterfacesOfSessionAndDatabase) {
  auto session = NewSession();
  auto database = NewDatabase(*session, fTemp.Path(), "D1");
  TStringList list;
  // Neither asks an engine before it is started.
  for (const auto& call : std::vector<std::function<void()>>{[&] { (void)session->LoggedInUser(); },
                                                              [&] { (void)session->LoggedInAdministrator(); },
                                                              [&] { database->GetTablesNeedingPack(&list); }}) {
    EXPECT_NE(Caught(call).Message().find("must be started"), std::string::npos);
  }
  // The null list is reported before the closed database is, since this call gets 9986 and not the
  // "must be started" error seen above.
  EXPECT_EQ(Caught([&] { database->GetTablesNeedingPack(nullptr); }).ErrorCode(), 9986u);
  EXPECT_FALSE(session->Active());
  EXPECT_FALSE(database->Active());

  // An engine without a security monitor has no login to hand out.
  session->Open();
  EXPECT_FALSE(session->LoggedInUser());
  EXPECT_FALSE(session->LoggedInAdministrator());

  // The list is replaced, also when nothing needs a pack; the interface goes
  // with the database and a reopened database obtains it again.
  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    database->Open();
    if (round == 0) database->CreateTable(false, "T1", "", &dictionary, tsPersistent);
    // Left in the list on purpose, so an empty result proves that the old content was removed.
    list.Add("stale");
    database->GetTablesNeedingPack(&list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(database->AbstractDatabase31000());
    database->Close();
  }
}

TEST_F(TClientTest, TablesOpenInAnotherSessionStayWhole) {
  auto owner = NewSession("S1");
  auto ownerDb = NewDatabase(*owner, fTemp.Path(), "D1");
  ownerDb->Open();
  BuildTable(*ownerDb, "T1");
  TStandInTable table(ownerDb.get(), "T1");
  // The open cursor is what has to keep the other session from emptying or deleting the table.
  table.OpenTable();
  ASSERT_EQ(table.Insert(7), 0u);

  auto other = NewSession("S2");
  auto otherDb = NewDatabase(*other, fTemp.Path(), "D2");
  otherDb->Open();
  const EzbDatabaseError emptied = Caught([&] { otherDb->EmptyTable("T1"); });
  const EzbDatabaseError deleted = Caught([&] { otherDb->DeleteTable("T1"); });
  // Checked for failure alone, not for one particular code; what matters is that the table and its
  // one row survive.
  EXPECT_NE(emptied.ErrorCode(), 0u);
  EXPECT_NE(deleted.ErrorCode(), 0u);
  EXPECT_NE(emptied.Message().find("ZorbeDB: D2: "), std::string::npos) << emptied.Message();
  EXPECT_TRUE(otherDb->TableExists("T1"));
  EXPECT_EQ(table.Count(), 1u);
}

TEST_F(TClientTest, StartTransactionWithALockedTableLeavesNothing) {
  auto first = NewSession("S1");
  auto firstDb = NewDatabase(*first, fTemp.Path(), "D1");
  firstDb->Open();
  BuildTable(*firstDb, "T1");
  TStandInTable held(firstDb.get(), "T1");
  held.OpenTable();

  auto second = NewSession("S2");
  auto secondDb = NewDatabase(*second, fTemp.Path(), "D2");
  // Kept short so that the refused lock further down does not wait out the default of 10000.
  secondDb->SetTimeout(50);
  TStandInTable wanted(secondDb.get(), "T1");
  // The table is named by its position in the list and its table name. The check comes before the
  // start, so no transaction is left open.
  EXPECT_EQ(Caught([&] { secondDb->Open(); secondDb->StartTransactionWith({&wanted}); }).Message(),
            "ZorbeDB: D2: Table 0 (T1) must be active [no error code]");
  wanted.OpenTable();

  // Starting with a list of tables locks them at once, so the second session's start on the same
  // table must fail until this transaction ends.
  firstDb->StartTransactionWith({&held});
  ASSERT_EQ(held.Insert(1), 0u);
  const EzbDatabaseError refused = Caught([&] { secondDb->StartTransactionWith({&wanted}); });
  EXPECT_NE(refused.ErrorCode(), 0u);
  EXPECT_NE(refused.Message().find("ZorbeDB: D2: "), std::string::npos) << refused.Message();
  // The failed start is rolled back completely: the second database is not left in a transaction
  // without its lock.
  EXPECT_FALSE(secondDb->InTransaction());
  firstDb->Rollback();
  // The refused start left no lock behind: the first session locks again.
  firstDb->StartTransactionWith({&held});
  firstDb->Commit();
  secondDb->StartTransactionWith({&wanted});
  EXPECT_TRUE(secondDb->InTransaction());
  secondDb->Rollback();
}

// Run under ThreadSanitizer too.
class ClientSessionThreads : public TClientTest {};

TEST_F(ClientSessionThreads, EightSessionsLogOnOpenAndLogOff) {
  // Started before the threads, so that they compete over log-ons and not over starting the
  // engine.
  fEngine->SetActive(true);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing it. The other captures are
    // references to locals that live until the joins below.
    threads.emplace_back([&, t] {
      // An exception that leaves a thread function ends the whole process, so it is turned into a
      // recorded failure here.
      try {
        for (int round = 0; round < 5; ++round) {
          auto session = NewSession("T" + std::to_string(t));
          // The default applies per thread, so eight sessions can hold it at once and the database
          // created next attaches to the session of its own thread.
          session->SetDefault(true);
          TzbDatabase database;
          database.SetAliasPath(fTemp.Path());
          database.Open();
          if (!session->Active()) ++failures;
          database.StartTransaction();
          database.Rollback();
          database.Close();
          session->Close();
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  // Joined before the counters are read, so that each thread has finished its last log-off.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fEngine->SessionCount(), 0);
}

/*
 * Tests the wrappers through which a hosted application reaches the engine: the engine wrapper
 * hands out sessions, a session hands out databases, and a database hands out cursors. Calls with
 * a result parameter report on two levels, the HRESULT for the call itself and the result for the
 * engine's code, while the text waits in the wrapper's last error. Ownership follows the same
 * chain: releasing a wrapper closes what it opened, and a wrapper left behind by its session,
 * database or cursor must still let go cleanly. A fake SQL engine and a small cursor source supply
 * the rows.
 */
#include "engine/zbsdInterOpInterfaceImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbUnicode.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/engine/zbsrSqlEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

// A result cursor of aRows records; record n holds n in its first byte.
class TRowsCursor : public TzbAbstractCursor {
  ZB_CLASS(TRowsCursor, TzbAbstractCursor)

 public:
  TRowsCursor(TzbAbstractDatabase* aDatabase, int aRows, std::atomic<bool>* aClosed)
      : TzbAbstractCursor(aDatabase, 1000), fRows(aRows), fClosed(aClosed) {}
  // The flag is how a test sees the cursor being destroyed. It may be null; otherwise it must
  // outlive the cursor.
  ~TRowsCursor() override {
    if (fClosed) *fClosed = true;
  }
  uint32_t SetToBegin() override {
    fNext = 0;
    return 0;
  }
  // fNext counts the records delivered so far. With two rows the calls give 1, then 2, then
  // AtEndOfTable from there on, leaving aData untouched; with no rows the first call is already at
  // the end.
  uint32_t RecordGetNext(TzbLockType, uint8_t* aData) override {
    if (fNext >= fRows) return zbErr::AtEndOfTable;
    aData[0] = static_cast<uint8_t>(++fNext);
    return 0;
  }

 private:
  int fRows;
  int fNext = 0;
  std::atomic<bool>* fClosed;
};

// Offers one table, "Remote", of two records.
class TRemoteSource : public TzbInterfacedObject, public IzbDatabaseCursorSource {
 public:
  explicit TRemoteSource(std::atomic<bool>* aClosed) : fClosed(aClosed) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbDatabaseCursorSource>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Reference counting is sent to the one counter in TzbInterfacedObject, whichever base the
  // object is reached through.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  // The name must match exactly, case included; for another name the source answers nullptr. Each
  // cursor opened reports its end through the same flag.
  TzbAbstractCursor* OpenCursor(TzbAbstractDatabase* aDatabase, const std::string& aTableName) override {
    if (aTableName != "Remote") return nullptr;
    return zbCreateServerObject<TRowsCursor>(aDatabase, 2, fClosed);
  }

 private:
  std::atomic<bool>* fClosed;
};

// The host of hosted applications: an engine, with the fake SQL engine,
// handed over as the engine wrapper and the debug sink.
class InterOp : public TEngineTest {
 protected:
  // The base fixture runs first because it provides fEngine. The engine gets only a raw pointer to
  // the fake, which stays owned by this fixture.
  void SetUp() override {
    TEngineTest::SetUp();
    fEngine->SetSqlEngine(fSql.get());
    fWrapper = TzbIntf<IzbServerEngine>(zbNew<TzbServerEngineWrapper>(fEngine.get()));
    fDebug = TzbIntf<IzbInterOpDebug>(zbNew<TzbDummyDebug>());
  }
  void TearDown() override {
    // The wrapper was built on a raw pointer to the engine, so it is let go before the base
    // fixture tears down.
    fWrapper = nullptr;
    fDebug = nullptr;
    TEngineTest::TearDown();
  }
  // The wrapper's last error (which asking clears), as UTF-8.
  template <class T>
  static std::string LastErrorOf(const TzbIntf<T>& aIntf) {
    // Needs a non-null interface whose object derives from TzbBasewrapper; for another object the
    // cast gives null.
    return zbUtf16ToUtf8(dynamic_cast<TzbBasewrapper*>(aIntf.Get())->LastError());
  }
  TzbIntf<IzbSession> Session() {
    TzbIntf<IzbSession> session;
    // Starts at -1, so a call that leaves the result untouched does not pass for success.
    int32_t result = -1;
    EXPECT_EQ(fWrapper->GetSession(u"bob", u"pw", 5000, session, result), S_OK);
    EXPECT_EQ(result, 0);
    return session;
  }
  // An alias "Data" on a fresh directory.
  void AddAlias(const std::string& aAlias = "Data") {
    // This is the base fixture's own session, separate from those made through the wrapper, so it
    // also counts in SessionCount.
    ASSERT_EQ(fSession->AliasAdd(aAlias, fTemp.MakeDir(aAlias), true), 0u);
  }
  TzbIntf<IzbDatabase> Database(IzbSession* aSession, const std::u16string& aAlias = u"Data") {
    TzbIntf<IzbDatabase> database;
    int32_t result = -1;
    EXPECT_EQ(aSession->DatabaseByName(aAlias, 0, 0, 5000, database, result), S_OK);
    EXPECT_EQ(result, 0);
    return database;
  }

  std::unique_ptr<TFakeSqlEngine> fSql = std::make_unique<TFakeSqlEngine>();
  TzbIntf<IzbServerEngine> fWrapper;
  TzbIntf<IzbInterOpDebug> fDebug;
};

TEST(InterOpInterfaces, IdentifiersAreTheHostedSidesOwn) {
  // The identifiers are written out as literals so that a changed declaration shows here: a caller
  // asking with the old value would no longer get the interface.
  EXPECT_EQ(IzbInterOpDebug::IID.ToString(), "{78C7A30E-BB23-46F0-A534-9244418D3611}");
  EXPECT_EQ(IzbServerEngine::IID.ToString(), "{090A8646-79F1-4B8B-8F93-6114F3EEEAD8}");
  EXPECT_EQ(IzbSession::IID.ToString(), "{7AC870A6-31E3-4C00-8157-D3E8DA9C60F4}");
  EXPECT_EQ(IzbDatabase::IID.ToString(), "{22C2D1D8-4A67-4084-876B-D409CD585044}");
}

TEST_F(InterOp, TheHostHandsOverAnEngineAndADebugSinkThatAnswerTheirInterfaces) {
  EXPECT_TRUE(fWrapper.Query<IzbServerEngine>());
  EXPECT_FALSE(fWrapper.Query<IzbSession>());
  EXPECT_TRUE(fDebug.Query<IzbInterOpDebug>());
  EXPECT_EQ(fDebug->AddDebug(u"anything"), S_OK);
  TzbIntf<IInterface> ado;
  int32_t result = -1;
  // With no provider set, as the last check confirms, the call still succeeds and hands back a
  // null interface with result 0.
  EXPECT_EQ(fWrapper->GetADOInterface(ado, result), S_OK);
  EXPECT_EQ(ado, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zbADOProvider, nullptr);
}

TEST_F(InterOp, AWrongLoginOnASecuredServerGivesTheLoginCodeAndTextAndNoSession) {
  // Stopping the engine frees its sessions, the fixture's own included. That is why the count at
  // the end is 0 and not 1.
  fEngine->SetActive(false);
  fEngine->SetOptions(zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  TzbIntf<IzbSession> session;
  int32_t result = 0;
  // A refused login is not a failed call: the HRESULT stays S_OK and the code comes back in
  // result, which starts at 0 so that the refusal must set it.
  EXPECT_EQ(fWrapper->GetSession(u"alice", u"wrong", 5000, session, result), S_OK);
  EXPECT_EQ(result, static_cast<int32_t>(zbErr::UnknownUserOrPassword));
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(LastErrorOf(fWrapper), zbErrorCodeToText(zbErr::UnknownUserOrPassword));
  EXPECT_EQ(LastErrorOf(fWrapper), "");  // asking cleared it
  EXPECT_EQ(fEngine->SessionCount(), 0);
}

TEST_F(InterOp, ReleasingASessionOrDatabaseWrapperClosesWhatItOwns) {
  AddAlias();
  // The fixture's session is already counted, so the checks compare against this number.
  const int32_t sessionsBefore = fEngine->SessionCount();
  TzbIntf<IzbSession> session = Session();
  ASSERT_TRUE(session);
  EXPECT_EQ(fEngine->SessionCount(), sessionsBefore + 1);
  TzbIntf<IzbDatabase> first = Database(session.Get());
  TzbIntf<IzbDatabase> second = Database(session.Get());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(fEngine->DatabaseCount(), 2);  // one database per wrapper
  std::u16string name;
  EXPECT_EQ(second->DatabaseName(name), S_OK);
  EXPECT_EQ(name, u"Data");
  EXPECT_EQ(first->Open(), S_OK);
  EXPECT_EQ(first->Close(), S_OK);
  // Open and Close on a wrapper leave its database object in place; only releasing the wrapper
  // removes it.
  EXPECT_EQ(fEngine->DatabaseCount(), 2);
  first = nullptr;
  EXPECT_EQ(fEngine->DatabaseCount(), 1);
  // The session goes first: its database goes with it, and the database
  // wrapper left behind lets go without it.
  session = nullptr;
  EXPECT_EQ(fEngine->SessionCount(), sessionsBefore);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  int32_t count = -1;
  // The wrapper is still alive though its database is gone, so the call fails with a text instead
  // of reaching for the freed object.
  EXPECT_EQ(second->TableCount(count), zbInterOpFailed);
  EXPECT_FALSE(LastErrorOf(second).empty());
  second = nullptr;
}

TEST_F(InterOp, AnUnknownAliasGivesItsCodeAndNoDatabase) {
  TzbIntf<IzbSession> session = Session();
  TzbIntf<IzbDatabase> database;
  int32_t result = 0;
  EXPECT_EQ(session->DatabaseByName(u"Nowhere", 1, 1, 5000, database, result), S_OK);
  EXPECT_EQ(result, static_cast<int32_t>(zbErr::UnknownDatabase));
  EXPECT_EQ(database, nullptr);
  EXPECT_EQ(LastErrorOf(session), zbErrorCodeToText(zbErr::UnknownDatabase));
}

TEST_F(InterOp, AliasesAreCountedAndNamedAndAnIndexPastTheEndGivesMinusOne) {
  AddAlias("Alpha");
  AddAlias("Beta");
  TzbIntf<IzbSession> session = Session();
  int32_t count = 0, result = -1;
  EXPECT_EQ(session->AliasCount(count, result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(count, 2);
  std::u16string names[2];
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(session->AliasName(i, names[i], result), S_OK);
    EXPECT_EQ(result, 0);
  }
  // Either order is accepted, so the test does not depend on how the engine sorts aliases.
  EXPECT_TRUE((names[0] == u"Alpha" && names[1] == u"Beta") || (names[0] == u"Beta" && names[1] == u"Alpha"));
  // Starts non-empty, so the check shows that the failed call clears it.
  std::u16string name = u"x";
  // Valid indexes are 0 and 1, so count, which is 2, is the first one past the end.
  EXPECT_EQ(session->AliasName(count, name, result), S_OK);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(name, u"");
  EXPECT_FALSE(LastErrorOf(session).empty());
}

TEST_F(InterOp, AQueryWithoutResultGivesNoCursorAndOneWithAResultGivesItPositionedFirst) {
  AddAlias();
  TzbIntf<IzbSession> session = Session();
  TzbIntf<IzbDatabase> database = Database(session.Get());
  ASSERT_TRUE(database);

  TzbIntf<IInterface> cursor;
  int32_t result = -1;
  EXPECT_EQ(database->ExecuteQuery(u"UPDATE T SET A = 1", 5000, cursor, result), S_OK);
  EXPECT_EQ(result, 0);
  // The null cursor, together with result 0, is how a caller recognises a statement that ran but
  // produced no rows.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(fSql->Script.LastQueryText, u"UPDATE T SET A = 1");
  EXPECT_EQ(fSql->Script.LastStatementType, stQuery);
  EXPECT_EQ(fSql->Script.LastOpenMode, omReadWrite);

  struct Case {
    const char* Name;
    int Rows;
    bool Eof;
  };
  // One cursor with records and one without: the wrapper must know which it has as soon as it is
  // handed over, before the caller moves.
  for (const Case& c : {Case{"rows", 3, false}, Case{"empty", 0, true}}) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> closed{false};
    // Captures this turn's case and flag by reference, so it is valid only until the turn ends;
    // the next turn installs its own.
    fSql->Script.MakeCursor = [&](TzbAbstractDatabase* aDatabase) {
      return zbCreateServerObject<TRowsCursor>(aDatabase, c.Rows, &closed);
    };
    EXPECT_EQ(database->ExecuteQuery(u"SELECT * FROM T", 5000, cursor, result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(cursor);
    // The cursor is handed out as a plain IInterface, so the test casts to the wrapper class to
    // see its position and buffer.
    auto* wrapper = dynamic_cast<TzbsdCursorWrapper*>(cursor.Get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Eof(), c.Eof);
    if (!c.Eof) {
      // Record 1 holds 1 in its first byte, so the first record has already been read. The empty
      // case skips this, as no record was delivered.
      EXPECT_EQ(wrapper->RecordBuffer()[0], 1);
    }
    EXPECT_FALSE(closed);
    cursor = nullptr;  // releasing the wrapper closes its cursor
    EXPECT_TRUE(closed);
  }
}

TEST_F(InterOp, ATableComesPositionedFirstAndReleasingItsWrapperClosesTheCursor) {
  AddAlias();
  TzbIntf<IzbSession> session = Session();
  TzbIntf<IzbDatabase> database = Database(session.Get());
  ASSERT_TRUE(database);
  std::atomic<bool> closed{false};
  TzbIntf<TRemoteSource> source(zbNew<TRemoteSource>(&closed));
  TzbIntf<IzbDatabaseCursorSourceControl> control;
  // The source is registered with the engine's database behind this wrapper, so the GetTable calls
  // below must go through the same wrapper.
  ASSERT_EQ(dynamic_cast<TzbInterfacedDatabase*>(database.Get())->Database()->RegisterCursorSource(source.Get(), control),
            0u);

  TzbIntf<IInterface> cursor;
  int32_t result = -1;
  EXPECT_EQ(database->GetTable(u"Remote", u"", 1, 0, 5000, cursor, result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(cursor);
  auto* wrapper = dynamic_cast<TzbsdCursorWrapper*>(cursor.Get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->TableName(), "Remote");
  EXPECT_FALSE(wrapper->Eof());
  EXPECT_EQ(wrapper->RecordBuffer()[0], 1);
  EXPECT_FALSE(closed);
  cursor = nullptr;
  EXPECT_TRUE(closed);

  // A cursor whose database went first: the wrapper lets go without it.
  closed = false;
  EXPECT_EQ(database->GetTable(u"Remote", u"", 1, 0, 5000, cursor, result), S_OK);
  ASSERT_TRUE(cursor);
  // The registration is let go before the database it was made on.
  control = nullptr;
  database = nullptr;
  // Releasing the database wrapper destroys the cursor even though a cursor wrapper is still held.
  EXPECT_TRUE(closed);
  // The surviving wrapper no longer points to the destroyed cursor, so releasing it next does not
  // destroy it a second time.
  EXPECT_EQ(dynamic_cast<TzbsdCursorWrapper*>(cursor.Get())->Cursor(), nullptr);
  cursor = nullptr;
}

TEST_F(InterOp, EngineFailuresOfQueriesAndTablesComeBackWithTheirStandardText) {
  AddAlias();
  TzbIntf<IzbSession> session = Session();
  TzbIntf<IzbDatabase> database = Database(session.Get());
  ASSERT_TRUE(database);
  TzbIntf<IInterface> cursor;
  int32_t result = 0;

  // A code that the fake answers from Prepare is passed on as the result of a call that itself
  // succeeds.
  fSql->Script.Codes["Prepare"] = 10039;
  EXPECT_EQ(database->ExecuteQuery(u"SELEKT", 5000, cursor, result), S_OK);
  EXPECT_EQ(result, 10039);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(LastErrorOf(database), zbErrorCodeToText(10039));

  // An exception inside is a failing call with its message.
  fSql->Script.Codes["Prepare"] = 10241;
  fSql->Script.Raises["Prepare"] = true;
  EXPECT_EQ(database->ExecuteQuery(u"SELECT", 5000, cursor, result), zbInterOpFailed);
  // Looks for the standard text inside the message, because an exception's message may carry more
  // around it.
  EXPECT_TRUE(zbContains(LastErrorOf(database), zbErrorCodeToText(10241)));
  EXPECT_FALSE(fSession->SimpleLock()->IsHeld());

  fEngine->SetSqlEngine(nullptr);
  // Prepare is still scripted to raise, so S_OK here also shows that the fake is no longer asked.
  EXPECT_EQ(database->ExecuteQuery(u"SELECT", 5000, cursor, result), S_OK);
  EXPECT_EQ(result, static_cast<int32_t>(zbErr::NotSupported));
  EXPECT_EQ(LastErrorOf(database), zbErrorCodeToText(zbErr::NotSupported));

  // A table the database cannot open gives its code and no cursor.
  EXPECT_EQ(database->GetTable(u"Missing", u"", 1, 0, 5000, cursor, result), S_OK);
  // The exact code is left open; what matters is that the last error carries the text belonging to
  // it.
  EXPECT_NE(result, 0);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(LastErrorOf(database), zbErrorCodeToText(static_cast<uint32_t>(result)));
}

TEST_F(InterOp, ASessionWrapperOutlivingTheEnginesStopLetsGoWithoutItsSession) {
  TzbIntf<IzbSession> session = Session();
  fEngine->SetActive(false);  // frees every session
  int32_t count = 0, result = 0;
  // Unlike TableCount on a database wrapper left behind, this call answers S_OK and reports the
  // lost session through result -1 and the last error.
  EXPECT_EQ(session->AliasCount(count, result), S_OK);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(LastErrorOf(session).empty());
  // Released while the engine is still stopped, so the wrapper has to let go with no session left
  // to close.
  session = nullptr;
  fEngine->SetActive(true);
}

}  // namespace

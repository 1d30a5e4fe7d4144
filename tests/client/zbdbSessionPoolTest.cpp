// The session pool over the in-process engine: handing sessions out and
// back, the owner checks, taking idle sessions out of the pool, and the
// worker threads that hold a pooled session, database and table.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client/zbDataset.h"
#include "client/zbdbSessionPool.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

// Counts log-ons; refuses every password but "right".
class TCountingEngine : public TzbServerEngine {
 public:
  TCountingEngine() : TzbServerEngine(nullptr) {}
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override {
    ++Opens;
    if (aPassword != "right") return 10036;
    return TzbServerEngine::SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
  }
  std::atomic<int> Opens{0};
};

// A table component that tells when it is freed.
class TPoolTable : public TzbTable {
 public:
  TPoolTable(const std::string& aTableName, std::atomic<int>& aFreed) : fFreed(aFreed) { SetTableName(aTableName); }
  ~TPoolTable() override {
    Close();
    ++fFreed;
  }

 private:
  std::atomic<int>& fFreed;
};

// A worker thread whose body runs aBody on the thread.
template <class TBase>
class TWorker : public TBase {
 public:
  template <class... TArgs>
  explicit TWorker(std::function<void(TWorker&)> aBody, TArgs&&... aArgs)
      : TBase(zbThreadPriorityNormal, std::forward<TArgs>(aArgs)...), fBody(std::move(aBody)) {}

 protected:
  void InnerExecute() override {
    if (fBody) fBody(*this);
  }

 private:
  std::function<void(TWorker&)> fBody;
};

class TTableWorker : public TzbThreadWithTable {
 public:
  // aOwnTable false leaves the table to the thread's default.
  TTableWorker(TzbBaseSessionPool* aPool, const std::string& aTable, std::atomic<int>& aFreed,
               std::function<void(TTableWorker&)> aBody, bool aOwnTable = true)
      : TzbThreadWithTable(zbThreadPriorityNormal, aPool, "Data", aTable, "", ""),
        fFreed(aFreed),
        fBody(std::move(aBody)),
        fOwnTable(aOwnTable) {}

 protected:
  std::unique_ptr<TzbTable> CreateTable() override {
    if (!fOwnTable) return TzbThreadWithTable::CreateTable();
    return std::make_unique<TPoolTable>(TableName(), fFreed);
  }
  void InnerExecute() override {
    if (fBody) fBody(*this);
  }

 private:
  std::atomic<int>& fFreed;
  std::function<void(TTableWorker&)> fBody;
  bool fOwnTable;
};

class SessionPoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine = std::make_unique<TCountingEngine>();
    fEngine->SetMaxRAM(16);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fTemp.Path());
    fPool = std::make_unique<TzbSessionPool>();
    fPool->SetName("Pool");
    fPool->SetServerEngine(fEngine.get());
    fPool->SetUserName("alice");
    fPool->SetPassword("right");
    fPool->Open();
  }
  void TearDown() override {
    fPool.reset();
    fEngine->SetActive(false);
    EXPECT_EQ(fEngine->SessionCount(), 0);
  }
  // An alias "Data" and a table T (ID) in it, made through a session of the
  // pool that goes back at once.
  void MakeTable() {
    TzbPooledSession* session = fPool->AcquireSession();
    session->AddAlias("Data", fTemp.Path(), false);
    TzbDatabase* database = session->OpenDatabase("Data");
    TzbDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, false);
    database->CreateTable(false, "T", "", &dictionary, tsPersistent);
    session->Release();
  }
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
  // Runs aCall on a thread of its own and waits for it.
  static void OnOtherThread(const std::function<void()>& aCall) { std::thread(aCall).join(); }

  TTempFolder fTemp{"zbdbSessionPool"};
  std::unique_ptr<TCountingEngine> fEngine;
  std::unique_ptr<TzbSessionPool> fPool;
};

using SessionPool = SessionPoolFixture;
using SessionPoolThreads = SessionPoolFixture;

TEST_F(SessionPool, AReleasedSessionComesBackLoggedOnWithItsDefaultsRestored) {
  fPool->Close();
  fPool->SetTimeout(2500);
  fPool->Open();
  TzbPooledSession* first = fPool->AcquireSession();
  EXPECT_EQ(first->OwningThread(), zbGetCurrentThreadId());
  EXPECT_EQ(first->GetEffectiveTimeout(), 2500u);
  first->SetTimeout(500);
  EXPECT_EQ(first->GetEffectiveTimeout(), 500u);
  first->SetDefault(true);
  EXPECT_EQ(fPool->OutstandingSessions(), 1);
  first->Release();
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_TRUE(first->InPool());
  EXPECT_EQ(first->OwningThread(), 0u);
  EXPECT_EQ(TzbBaseSession::DefaultSession(), nullptr);

  TzbPooledSession* again = fPool->AcquireSession();
  EXPECT_EQ(again, first);
  EXPECT_FALSE(again->InPool());
  EXPECT_EQ(fEngine->Opens, 1);
  EXPECT_EQ(again->Timeout(), -1);
  EXPECT_EQ(again->GetEffectiveTimeout(), 2500u);
  EXPECT_TRUE(again->Active());
  again->Release();
}

TEST_F(SessionPool, AddRefKeepsTheSessionOutUntilTheLastRelease) {
  TzbPooledSession* session = fPool->AcquireSession();
  session->AddRef();
  session->Release();
  EXPECT_EQ(fPool->OutstandingSessions(), 1);
  EXPECT_EQ(session->RefCount(), 1);
  EXPECT_FALSE(session->InPool());
  EXPECT_EQ(session->OwningThread(), zbGetCurrentThreadId());
  session->Release();
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_TRUE(session->InPool());
}

TEST_F(SessionPool, TheDatabasesOfAReleasedSessionClose) {
  MakeTable();
  TzbPooledSession* session = fPool->AcquireSession();
  TzbDatabase* database = session->OpenDatabase("Data");
  EXPECT_TRUE(database->Active());
  session->Release();
  EXPECT_FALSE(database->Active());
  TzbPooledSession* again = fPool->AcquireSession();
  ASSERT_EQ(again, session);
  EXPECT_EQ(again->FindDatabase("Data"), database);
  EXPECT_TRUE(again->Active());
  again->Release();
}

TEST_F(SessionPool, AcquireNeedsAStartedPoolAndALogOn) {
  fPool->Close();
  EXPECT_EQ(Caught([&] { fPool->AcquireSession(); }).ErrorString(),
            "This component must be started when performing this operation.");
  fPool->SetPassword("wrong");
  fPool->Open();
  EXPECT_EQ(Caught([&] { fPool->AcquireSession(); }).ErrorCode(), 10036u);
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_EQ(fEngine->SessionCount(), 0);

  TzbSessionPool bare;
  EXPECT_EQ(Caught([&] { bare.Open(); }).ErrorCode(), 15465u);
}

// Every misuse is refused with 8455 and leaves the one handed-out session
// as it was: out, owned by this thread, its pool started.
TEST_F(SessionPoolThreads, MisusesOfAHandedOutSessionAreRefusedAndChangeNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TzbSessionPool&, TzbPooledSession*)> Misuse;
  };
  const std::vector<TCase> cases = {
      {"Release from another thread",
       [](TzbSessionPool&, TzbPooledSession* s) {
         OnOtherThread([&] { EXPECT_EQ(Caught([&] { s->Release(); }).ErrorCode(), zbErr::IllegalReentry); });
       }},
      {"AddRef from another thread",
       [](TzbSessionPool&, TzbPooledSession* s) {
         OnOtherThread([&] { EXPECT_EQ(Caught([&] { s->AddRef(); }).ErrorCode(), zbErr::IllegalReentry); });
       }},
      {"stopping the pool",
       [](TzbSessionPool& aPool, TzbPooledSession*) {
         EXPECT_EQ(Caught([&] { aPool.Close(); }).ErrorCode(), zbErr::IllegalReentry);
       }},
      {"closing the session",
       [](TzbSessionPool&, TzbPooledSession* s) {
         const EzbDatabaseError e = Caught([&] { s->Close(); });
         EXPECT_EQ(e.ErrorCode(), zbErr::IllegalReentry);
         EXPECT_EQ(e.ErrorString(), "Pooled Session is still being referenced");
       }},
      {"taking it back while referenced",
       [](TzbSessionPool& aPool, TzbPooledSession* s) {
         EXPECT_EQ(Caught([&] { aPool.ReleaseSession(s); }).ErrorCode(), zbErr::IllegalReentry);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbPooledSession* session = fPool->AcquireSession();
    c.Misuse(*fPool, session);
    EXPECT_TRUE(fPool->Active());
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(fPool->OutstandingSessions(), 1);
    EXPECT_EQ(session->RefCount(), 1);
    EXPECT_EQ(session->OwningThread(), zbGetCurrentThreadId());
    session->Release();
    EXPECT_EQ(fPool->OutstandingSessions(), 0);
  }
  EXPECT_EQ(fEngine->Opens, 1);
  // Once everything is back the pool stops and logs its idle sessions off.
  fPool->Close();
  EXPECT_EQ(fEngine->SessionCount(), 0);
}

// A freed idle session leaves the idle stack wherever it lay; the others
// stay and no acquire ever sees the freed one.
TEST_F(SessionPool, AFreedIdleSessionLeavesThePoolFromAnyPlace) {
  for (int victim = 0; victim < 3; ++victim) {
    SCOPED_TRACE(victim);
    std::vector<TzbPooledSession*> sessions;
    for (int i = 0; i < 3; ++i) sessions.push_back(fPool->AcquireSession());
    for (TzbPooledSession* s : sessions) s->Release();
    const int opens = fEngine->Opens;
    delete sessions[static_cast<size_t>(victim)];
    std::set<TzbPooledSession*> kept(sessions.begin(), sessions.end());
    kept.erase(sessions[static_cast<size_t>(victim)]);

    std::set<TzbPooledSession*> got;
    for (int i = 0; i < 2; ++i) got.insert(fPool->AcquireSession());
    EXPECT_EQ(got, kept);
    EXPECT_EQ(fEngine->Opens, opens);
    TzbPooledSession* fresh = fPool->AcquireSession();
    EXPECT_EQ(fEngine->Opens, opens + 1);
    got.insert(fresh);
    for (TzbPooledSession* s : got) s->Release();
    fPool->Close();
    EXPECT_EQ(fEngine->SessionCount(), 0);
    fPool->Open();
  }
}

TEST_F(SessionPoolThreads, TwoThreadsHoldingAtOnceGetTwoSessions) {
  std::latch bothHold(2);
  std::latch checked(1);
  TzbPooledSession* held[2] = {nullptr, nullptr};
  auto worker = [&](int aIndex) {
    held[aIndex] = fPool->AcquireSession();
    bothHold.count_down();
    checked.wait();
    held[aIndex]->Release();
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  bothHold.wait();
  EXPECT_NE(held[0], held[1]);
  EXPECT_EQ(fPool->OutstandingSessions(), 2);
  checked.count_down();
  a.join();
  b.join();
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_EQ(fEngine->Opens, 2);
}

TEST_F(SessionPoolThreads, AWorkerThreadHoldsItsSessionAsDefaultForItsLife) {
  MakeTable();
  TzbPooledSession* seen = nullptr;
  TzbDatabase* database = nullptr;
  {
    std::unique_ptr<TWorker<TzbThreadWithDatabase>> thread(zbNew<TWorker<TzbThreadWithDatabase>>(
        [&](TWorker<TzbThreadWithDatabase>& t) {
          seen = t.Session();
          database = t.Database();
          EXPECT_EQ(TzbBaseSession::DefaultSession(), seen);
          EXPECT_EQ(seen->OwningThread(), zbGetCurrentThreadId());
          EXPECT_TRUE(database->Active());
          EXPECT_EQ(seen->DefaultDatabase(), database);
          EXPECT_EQ(fPool->OutstandingSessions(), 1);
        },
        fPool.get(), std::string("Data")));
    thread->WaitFor();
  }
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_TRUE(seen->InPool());
  EXPECT_FALSE(database->Active());
  TzbPooledSession* again = fPool->AcquireSession();
  EXPECT_EQ(again, seen);
  again->Release();
  EXPECT_EQ(fEngine->Opens, 1);
}

// Both the thread's own table component and the default one open on the
// thread's session and database, and a missing table gives everything back.
TEST_F(SessionPoolThreads, ATableThreadOpensItsTableOrGivesEverythingBack) {
  MakeTable();
  for (bool ownTable : {true, false}) {
    SCOPED_TRACE(ownTable ? "own table" : "default table");
    std::atomic<int> freed{0};
    bool opened = false;
    {
      std::unique_ptr<TTableWorker> thread(zbNew<TTableWorker>(
          fPool.get(), "T", freed,
          [&](TTableWorker& t) {
            TzbTable* table = t.Table();
            opened = table->Active() && table->Database() == t.Database() && table->TableName() == "T" &&
                     table->CanModify();
          },
          ownTable));
      thread->WaitFor();
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(freed, ownTable ? 1 : 0);

    EXPECT_EQ(Caught([&] { zbNew<TTableWorker>(fPool.get(), "Missing", freed, nullptr, ownTable); }).ErrorCode(),
              10024u);
    EXPECT_EQ(freed, ownTable ? 2 : 0);
    EXPECT_EQ(fPool->OutstandingSessions(), 0);
    TzbPooledSession* again = fPool->AcquireSession();
    EXPECT_TRUE(again->InPool() == false && again->Active());
    again->Release();
    EXPECT_EQ(fEngine->Opens, 1);
  }
}

// Eight threads take, nest and give back sessions as fast as they can; no
// session is ever held by two threads, and every one goes back.
TEST_F(SessionPoolThreads, EightThreadsNeverShareASession) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::mutex lock;
  std::set<TzbPooledSession*> held;
  std::set<TzbPooledSession*> everSeen;
  std::atomic<int> shared{0};
  auto take = [&](TzbPooledSession* aSession) {
    std::lock_guard guard(lock);
    if (!held.insert(aSession).second) ++shared;
    everSeen.insert(aSession);
  };
  auto give = [&](TzbPooledSession* aSession) {
    std::lock_guard guard(lock);
    held.erase(aSession);
  };
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        TzbPooledSession* session = fPool->AcquireSession();
        take(session);
        if (session->OwningThread() != zbGetCurrentThreadId()) ++shared;
        if ((i + t) % 3 == 0) {
          session->AddRef();
          session->Release();
        }
        if ((i + t) % 7 == 0) {
          // A second session on the same thread is another one.
          TzbPooledSession* second = fPool->AcquireSession();
          take(second);
          if (second == session) ++shared;
          give(second);
          second->Release();
        }
        session->ServerVersion();
        give(session);
        session->Release();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(fPool->OutstandingSessions(), 0);
  EXPECT_EQ(fEngine->Opens, static_cast<int>(everSeen.size()));
  EXPECT_LE(everSeen.size(), static_cast<size_t>(2 * kThreads));
  fPool->Close();
  EXPECT_EQ(fEngine->SessionCount(), 0);
}

}  // namespace

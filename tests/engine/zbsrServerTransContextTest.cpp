#include "engine/zbsrServerTransContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/zbsdSimpleMonitor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbVariant.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestConfiguration.h"

namespace {

constexpr uint32_t kContextTimeout = 3000;

// A table cursor whose content lock answers what the test sets, noting how
// it was asked and how much of the thread's deadline was left.
class TStandInTableCursor : public TzbServerTableCursor {
  ZB_CLASS(TStandInTableCursor, TzbServerTableCursor)

 public:
  explicit TStandInTableCursor(TzbAbstractDatabase* aDatabase) : TzbServerTableCursor(aDatabase) {}

  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override {
    // Counted before the raise, so a call that throws is counted as well.
    ++Calls;
    Exclusive = aExclusive;
    Conditional = aConditional;
    // Has to be read inside the call, as what matters is the deadline in force while the lock is
    // being asked for.
    RemainingAtCall = zbGetRemainingTime();
    if (Raise) throw EzbServerException(zbErr::LockTimeOut, "raised by the stand-in");
    return Answer;
  }

  uint32_t Answer = 0;
  bool Raise = false;
  int Calls = 0;
  // This and the next field start as the opposite of what a normal start asks for, so a lock that
  // was never requested cannot pass the checks by chance.
  bool Exclusive = false;
  bool Conditional = true;
  uint32_t RemainingAtCall = 0;
};

// A cursor of this engine that is not a table cursor.
class TStandInOtherCursor : public TzbAbstractCursor {
  // Derives from the abstract cursor directly, so it belongs to the database like the others but
  // has no content lock to offer.
  ZB_CLASS(TStandInOtherCursor, TzbAbstractCursor)

 public:
  explicit TStandInOtherCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase) {}
};

class TransContext : public TEngineTest {
 protected:
  void TearDown() override {
    // The contexts go first, while session, engine and monitor are still there. The engine is then
    // made inactive before the monitor it reports to is destroyed.
    for (TzbAbstractTransContext* c : fContexts) TzbAbstractServerObject::FreeObject(c);
    fContexts.clear();
    if (fMonitor) {
      fEngine->SetActive(false);
      fMonitor.reset();
    }
    TEngineTest::TearDown();
  }

  // The fixture keeps the context and frees it in TearDown. A test whose context is freed earlier
  // must clear fContexts, or it would be freed twice.
  TzbServerTransContext* NewContext(uint32_t aTimeout = kContextTimeout) {
    TzbAbstractTransContext* context = nullptr;
    EXPECT_EQ(fSession->TransContextCreate(context, aTimeout), 0u);
    fContexts.push_back(context);
    return dynamic_cast<TzbServerTransContext*>(context);
  }
  // -1 without a transaction.
  static int32_t LevelOf(TzbServerTransContext* aContext) {
    // A value that is neither a level nor the -1 returned below, so the check can tell that a
    // refused call left it alone.
    int32_t level = -7;
    const uint32_t result = aContext->TransactionGetLevel(level);
    if (result == zbErr::NoTransactionInProgress) {
      EXPECT_EQ(level, -7);  // untouched
      return -1;
    }
    EXPECT_EQ(result, 0u);
    return level;
  }
  // A monitor whose handler sees every transaction report of the contexts
  // created from now on; a handler that raises vetoes.
  void Monitor(TzbExtenderAction aHandler) {
    fMonitor = std::make_unique<TzbSimpleMonitor>();
    fMonitor->SetAttachTo(natTransContext);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetActive(true);
    fMonitor->OnAction = std::move(aHandler);
  }
  // A database of its own context, opened on the temporary folder.
  TzbServerDatabase* OpenDatabase() {
    // The fixture does not note the database, so the tests close it themselves.
    TzbServerDatabase* db = nullptr;
    EXPECT_EQ(OpenPath(db, fTemp.Path()), 0u);
    return db;
  }
  static TzbServerTransContext* ContextOf(TzbAbstractDatabase* aDatabase) {
    return dynamic_cast<TzbServerTransContext*>(aDatabase->TransContext());
  }

  std::vector<TzbAbstractTransContext*> fContexts;
  std::unique_ptr<TzbSimpleMonitor> fMonitor;
};

// ---------------------------------------------------------------------------
// Creation and defaults

TEST_F(TransContext, SessionCreatesServerContextsAndDatabasesGetTheirOwn) {
  // Differs from the fixture's default, which shows that the value passed is the one kept.
  TzbServerTransContext* context = NewContext(1234);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->Session(), fSession);
  EXPECT_EQ(context->Timeout(), 1234u);
  EXPECT_EQ(context->Transaction(), nullptr);
  EXPECT_FALSE(context->stcForceFailSafe);
  TzbServerDatabase* db = OpenDatabase();
  ASSERT_NE(db, nullptr);
  ASSERT_NE(ContextOf(db), nullptr);
  EXPECT_EQ(db->OwnedTransContext(), db->TransContext());
  EXPECT_EQ(db->TransactionStart(false, false), 0u);
  EXPECT_NE(ContextOf(db)->Transaction(), nullptr);
  // Closing the database frees its context, which rolls the transaction back.
  EXPECT_EQ(db->Close(), 0u);
}

// Works without the fixture, on engines of its own that are only configured.
TEST(TransContextDefaults, NewServerForcesFailSafeUntilSavedSettingsSayOtherwise) {
  TzbServerEngine engine(nullptr);
  EXPECT_TRUE(engine.HasOption(seoForceFailSafe));
  EXPECT_EQ(engine.Options(), zbEngineOption(seoForceFailSafe));

  // The setting's own default stays empty, so stored settings read the same.
  TzbSettings settings;
  engine.GetConfigSettings(settings);
  bool seen = false;
  for (int i = 0; i < settings.Count(); ++i)
    if (settings.Setting(i).Name() == "Options") {
      seen = true;
      // The setting declares an empty default although the engine starts with an option set, so
      // the two must not be taken for the same thing.
      EXPECT_EQ(VarToStr(settings.Setting(i).DefaultValue()), "");
    }
  EXPECT_TRUE(seen);

  TMapConfiguration none;  // a first start: nothing saved yet
  // An empty value therefore counts as nothing saved, and the engine keeps the option it started
  // with.
  none.Values["Options"] = "";  // a declared setting shows its (empty) default
  engine.LoadConfig(none);
  EXPECT_EQ(engine.Options(), zbEngineOption(seoForceFailSafe));

  TMapConfiguration off;  // saved by an engine with the option turned off
  // Replaces the whole set, so fail-safe is off when the engine is saved. The reloaded engine
  // starts with it on and must end with exactly the saved option.
  engine.SetOptions(zbEngineOption(seoIsSecure));
  engine.SaveConfig(off);
  TzbServerEngine reloaded(nullptr);
  reloaded.LoadConfig(off);
  EXPECT_EQ(reloaded.Options(), zbEngineOption(seoIsSecure));

  TMapConfiguration old;  // the numbered form without the new logic
  old.Values = {{"OptionsCount", "0"}};
  // Set first, so that the 0 expected below can only come from loading a count of 0, which does
  // count as saved.
  reloaded.SetOptions(zbEngineDefaultOptions);
  reloaded.LoadConfig(old);
  EXPECT_EQ(reloaded.Options(), 0);
}

TEST_F(TransContext, FoldersOfANewServerCarryForceFailSafe) {
  TzbServerDatabase* db = OpenDatabase();
  ASSERT_NE(db, nullptr);
  TzbServerFolder* folder = FolderOf(fTemp.Key());
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->sfForceFailSafe);
  EXPECT_EQ(db->Close(), 0u);
}

// ---------------------------------------------------------------------------
// The operations

TEST_F(TransContext, LevelsCountNestedAndPendingStarts) {
  TzbServerTransContext* c = NewContext();
  EXPECT_EQ(LevelOf(c), -1);
  EXPECT_EQ(c->TransactionStart(false, false), 0u);
  EXPECT_EQ(LevelOf(c), 0);
  EXPECT_EQ(c->TransactionStart(false, false), 0u);
  EXPECT_EQ(LevelOf(c), 1);

  // An internal start that asks for no more nesting: later starts are only
  // counted on that level, yet the level reported goes up.
  TzbServerTransContext* d = NewContext();
  // The fourth argument stops further nesting, and the fifth, used below, forces a new level. The
  // ordinary start that follows leaves the level object as it is, and level 0 with one pending
  // start is reported as 1. The forced start opens the real level 1, which has no pending starts,
  // and so the report is 1 again.
  EXPECT_EQ(d->stcTransactionStart(false, false, false, true, false), 0u);
  TzbBaseTransactionLevel* level = d->Transaction()->TransLevel();
  EXPECT_EQ(d->TransactionStart(false, false), 0u);
  EXPECT_EQ(d->Transaction()->TransLevel(), level);  // no new level
  EXPECT_EQ(LevelOf(d), 1);
  // A forced nested start opens a real level all the same.
  EXPECT_EQ(d->stcTransactionStart(false, false, false, false, true), 0u);
  EXPECT_NE(d->Transaction()->TransLevel(), level);
  EXPECT_EQ(LevelOf(d), 1);  // its own number: the outer level's pending start is not its own
}

TEST_F(TransContext, OperationsWithoutATransaction) {
  TzbServerTransContext* c = NewContext();
  struct TCase {
    const char* Name;
    std::function<uint32_t()> Call;
  };
  // The internal calls give the same code as the public ones, and none of them brings a
  // transaction into being: the level is still -1 at the end.
  const TCase cases[] = {
      {"commit", [&] { return c->TransactionCommit(); }},
      {"rollback", [&] { return c->TransactionRollback(); }},
      {"corrupted", [&] { return c->TransactionCorrupted(); }},
      {"internal commit", [&] { return c->stcTransactionCommit(); }},
      {"internal rollback", [&] { return c->stcTransactionRollback(); }},
      {"internal corrupted", [&] { return c->stcTransactionMarkCorrupted(); }},
  };
  for (const TCase& t : cases) EXPECT_EQ(t.Call(), zbErr::NoTransactionInProgress) << t.Name;
  EXPECT_EQ(LevelOf(c), -1);
}

TEST_F(TransContext, StateOfTheTransactionStopsStartAndCommit) {
  struct TCase {
    const char* Name;
    void (*Spoil)(TzbServerTransContext*);
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"marked corrupted", [](TzbServerTransContext* c) { EXPECT_EQ(c->TransactionCorrupted(), 0u); },
       zbErr::TransactionCorrupt},
      {"deadlocked", [](TzbServerTransContext* c) { c->Transaction()->MarkDeadlock(); }, zbErr::Deadlock},
      {"failed as a whole", [](TzbServerTransContext* c) { c->Transaction()->Failed(); }, zbErr::TransactionCorrupt},
  };
  for (const TCase& t : cases) {
    // A new context for each case, since nothing here takes the spoiled state back.
    TzbServerTransContext* c = NewContext();
    ASSERT_EQ(c->TransactionStart(false, false), 0u) << t.Name;
    t.Spoil(c);
    // The level object is compared by address: the same pointer after the refused start and commit
    // shows that neither opened nor ended a level. The spoiled transaction stays and goes with its
    // context in TearDown.
    TzbBaseTransactionLevel* level = c->Transaction()->TransLevel();
    EXPECT_EQ(c->TransactionStart(false, false), t.Expected) << t.Name;
    EXPECT_EQ(c->Transaction()->TransLevel(), level) << t.Name;  // nothing nested
    EXPECT_EQ(c->TransactionCommit(), t.Expected) << t.Name;
    EXPECT_EQ(c->Transaction()->TransLevel(), level) << t.Name;  // nothing committed
  }
}

TEST_F(TransContext, ALevelInUseCannotEnd) {
  TzbServerTransContext* c = NewContext();
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  // Marks the level as in use, for which both ways of ending it are refused with the same code and
  // text.
  c->Transaction()->Lock();
  for (const bool commit : {true, false}) {
    EXPECT_EQ(commit ? c->TransactionCommit() : c->TransactionRollback(), zbErr::IllegalReentry);
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(code, zbErr::IllegalReentry);
    EXPECT_EQ(text, "The current transaction level is in use. Can't commit or rollback");
  }
  // Released before the context is freed, and the level is still 0, so the two refusals changed
  // nothing.
  c->Transaction()->Unlock();
  EXPECT_EQ(LevelOf(c), 0);
}

TEST_F(TransContext, ExtendersSeeEveryStepAndMayVetoStartAndCommitOnly) {
  std::vector<std::string> seen;
  std::map<TzbEngineAction, bool> veto;
  std::vector<bool> transactionArgSet;
  Monitor([&](TzbBaseEngineExtender*, TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
    // Passes on only start, commit and rollback, which are numbered 13 to 15, as the expected list
    // shows. Reports of other kinds would upset that list.
    if (aAction < eaTransactionStart || aAction > eaTransactionRollback) return;
    seen.push_back(std::to_string(aAction) + (aBefore ? "b" : "a"));
    if (aAction == eaTransactionStart) {
      ASSERT_EQ(aArgs.size(), 4u);
      // The third argument is the transaction, which does not exist yet in the report before an
      // outermost start.
      transactionArgSet.push_back(aArgs.begin()[2].O != nullptr);
    }
    // An action not yet in the map is added as false, so nothing is vetoed unless a test asks for
    // it.
    if (aBefore && veto[aAction]) throw EzbServerException(zbErr::FileLocked, "vetoed");
  });
  TzbServerTransContext* c = NewContext();
  veto[eaTransactionStart] = true;
  // The code raised by the handler is what the caller gets, and no transaction is left behind.
  EXPECT_EQ(c->TransactionStart(false, false), zbErr::FileLocked);
  EXPECT_EQ(c->Transaction(), nullptr);
  veto[eaTransactionStart] = false;
  ASSERT_EQ(c->TransactionStart(true, true), 0u);
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  // In order: before the vetoed start, before and after the outer start, before and after the
  // nested one. Only the first two come without a transaction.
  EXPECT_EQ((std::vector<bool>{false, false, true, true, true}), transactionArgSet);

  veto[eaTransactionCommit] = true;
  EXPECT_EQ(c->TransactionCommit(), zbErr::FileLocked);
  EXPECT_EQ(LevelOf(c), 1);  // unchanged
  veto[eaTransactionRollback] = true;
  EXPECT_EQ(c->TransactionRollback(), 0u);  // not vetoed
  EXPECT_EQ(LevelOf(c), 0);
  // The b stands for before and the a for after. A vetoed step has no second report, hence the
  // lone first 13b and the lone 14b. The rollback has both, although its handler raised.
  const std::vector<std::string> expected = {"13b", "13b", "13a", "13b", "13a", "14b", "15b", "15a"};
  EXPECT_EQ(seen, expected);
}

TEST_F(TransContext, CommitAndRollbackEndTheInnermostLevel) {
  TzbServerTransContext* c = NewContext();
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  EXPECT_EQ(c->TransactionCommit(), 0u);
  EXPECT_EQ(LevelOf(c), 0);
  // Ending the outermost level ends the transaction, so the pointer is null and a third commit
  // finds nothing.
  EXPECT_EQ(c->TransactionCommit(), 0u);
  EXPECT_EQ(c->Transaction(), nullptr);
  EXPECT_EQ(c->TransactionCommit(), zbErr::NoTransactionInProgress);

  ASSERT_EQ(c->TransactionStart(false, true), 0u);
  EXPECT_EQ(c->TransactionRollback(), 0u);
  EXPECT_EQ(c->TransactionRollback(), zbErr::NoTransactionInProgress);  // once started, rolled back once
}

TEST_F(TransContext, AFailedContextHasNoTransactionAndStartsNone) {
  TzbServerTransContext* c = NewContext();
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  // Takes both levels away at once. Commit and rollback then find no transaction, while a start is
  // refused as corrupt, since the context stays failed for good.
  c->Failed();  // as the session's failed clean-up does
  EXPECT_TRUE(c->IsFailed());
  EXPECT_EQ(c->Transaction(), nullptr);
  EXPECT_EQ(c->TransactionCommit(), zbErr::NoTransactionInProgress);
  EXPECT_EQ(c->TransactionRollback(), zbErr::NoTransactionInProgress);
  EXPECT_EQ(c->TransactionStart(false, false), zbErr::TransactionCorrupt);
  // Not even an internal start with its flags set gets past the failed state.
  EXPECT_EQ(c->stcTransactionStart(false, false, true, true, true), zbErr::TransactionCorrupt);
  EXPECT_EQ(c->Transaction(), nullptr);
}

TEST_F(TransContext, AKickedSessionRollsBackItsContexts) {
  TzbServerTransContext* c = NewContext();
  std::atomic<bool> gone{false};
  // The context cannot be asked once it is freed, so the flag outside it tells what happened.
  c->SetDestroyFlag(&gone);
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  fSession->Kick();
  EXPECT_TRUE(gone.load());  // freed by the clean-up, its transaction with it
  // The kick has freed the context already, so TearDown must not free it again.
  fContexts.clear();
}

// ---------------------------------------------------------------------------
// Starting with cursors

TEST_F(TransContext, StartWithLocksEveryTableUpFront) {
  TzbServerDatabase* db = OpenDatabase();
  TzbServerTransContext* c = ContextOf(db);
  ASSERT_NE(c, nullptr);
  c->SetTimeout(kContextTimeout);
  auto* a = zbCreateServerObject<TStandInTableCursor>(db);
  auto* b = zbCreateServerObject<TStandInTableCursor>(db);
  ASSERT_EQ(c->TransactionStartWith(false, false, {a, b}), 0u);
  EXPECT_EQ(LevelOf(c), 0);
  for (TStandInTableCursor* t : {a, b}) {
    EXPECT_EQ(t->Calls, 1);
    EXPECT_TRUE(t->Exclusive);
    // The lock has to be waited for, not merely tried.
    EXPECT_FALSE(t->Conditional);
    // The wait is bounded by the context's timeout.
    EXPECT_GT(t->RemainingAtCall, 1u);
    EXPECT_LE(t->RemainingAtCall, kContextTimeout);
  }
  ASSERT_EQ(c->TransactionRollback(), 0u);

  // A snapshot asks for shared locks only.
  ASSERT_EQ(c->TransactionStartWith(false, true, {a}), 0u);
  EXPECT_FALSE(a->Exclusive);
  EXPECT_EQ(c->TransactionRollback(), 0u);
  EXPECT_EQ(db->Close(), 0u);
}

TEST_F(TransContext, StartWithRefusesCursorsOfOtherContextsBeforeStarting) {
  TzbServerDatabase* mine = OpenDatabase();
  TzbServerDatabase* theirs = OpenDatabase();
  auto* own = zbCreateServerObject<TStandInTableCursor>(mine);
  auto* foreign = zbCreateServerObject<TStandInTableCursor>(theirs);
  TzbServerTransContext* c = ContextOf(mine);
  // The cursor of this context comes first in the list, yet its count of calls stays 0: the whole
  // list is checked before a transaction starts or a lock is asked for.
  EXPECT_EQ(c->TransactionStartWith(false, false, {own, foreign}), zbErr::InvalidHandle);
  EXPECT_EQ(c->TransactionStartWith(false, false, {own, nullptr}), zbErr::InvalidHandle);
  EXPECT_EQ(LevelOf(c), -1);
  EXPECT_EQ(own->Calls, 0);
  EXPECT_EQ(mine->Close(), 0u);
  EXPECT_EQ(theirs->Close(), 0u);
}

TEST_F(TransContext, AFailedTableLockRollsBackWhatTheStartOpened) {
  TzbServerDatabase* db = OpenDatabase();
  TzbServerTransContext* c = ContextOf(db);
  auto* granted = zbCreateServerObject<TStandInTableCursor>(db);
  auto* held = zbCreateServerObject<TStandInTableCursor>(db);
  auto* after = zbCreateServerObject<TStandInTableCursor>(db);
  auto* other = zbCreateServerObject<TStandInOtherCursor>(db);
  // Set once for all cases. In the first two, the cursor before it gets its lock and the one after
  // it must never be asked.
  held->Answer = zbErr::LockTimeOut;
  struct TCase {
    const char* Name;
    bool Nested;
    std::function<void()> Arrange;
    std::vector<TzbAbstractCursor*> Cursors;
    uint32_t Expected;
  };
  // The timeout is tested both as an answer and as an exception, and both must reach the caller as
  // the same code. The last case passes the check of contexts and fails only when the cursor is to
  // be locked.
  const TCase cases[] = {
      {"new transaction, lock times out", false, [] {}, {granted, held, after}, zbErr::LockTimeOut},
      {"nested level, lock times out", true, [] {}, {granted, held, after}, zbErr::LockTimeOut},
      {"lock raises", true, [&] { granted->Raise = true; }, {granted, after}, zbErr::LockTimeOut},
      {"not a table cursor", false, [] {}, {granted, other}, zbErr::InvalidHandle},
  };
  for (const TCase& t : cases) {
    // The third case turns this on, and it would otherwise spoil the case that follows.
    granted->Raise = false;
    t.Arrange();
    if (t.Nested) {
      ASSERT_EQ(c->TransactionStart(false, false), 0u) << t.Name;
    }
    EXPECT_EQ(c->TransactionStartWith(false, false, t.Cursors), t.Expected) << t.Name;
    EXPECT_EQ(after->Calls, 0) << t.Name;  // the first error stops the loop
    // Only the level opened by the failed start is undone: an outer transaction stays at level 0,
    // and without one nothing is left.
    EXPECT_EQ(LevelOf(c), t.Nested ? 0 : -1) << t.Name;
    if (t.Nested) {
      EXPECT_EQ(c->TransactionRollback(), 0u) << t.Name;
    }
  }
  EXPECT_EQ(db->Close(), 0u);
}

TEST_F(TransContext, StartWithMarksNoMoreNestedOnlyAfterSuccess) {
  TzbServerDatabase* db = OpenDatabase();
  TzbServerTransContext* c = ContextOf(db);
  auto* cursor = zbCreateServerObject<TStandInTableCursor>(db);
  // The flag that stops further nesting comes second after the cursors. The start that follows is
  // only counted, so the level object stays the same while the reported level goes from 0 to 1.
  ASSERT_EQ(c->stcTransactionStartWith(false, false, {cursor}, false, true, false), 0u);
  TzbBaseTransactionLevel* level = c->Transaction()->TransLevel();
  ASSERT_EQ(c->TransactionStart(false, false), 0u);
  EXPECT_EQ(c->Transaction()->TransLevel(), level);  // counted only
  EXPECT_EQ(LevelOf(c), 1);
  EXPECT_EQ(db->Close(), 0u);
}

// ---------------------------------------------------------------------------
// Threads

// Another thread fails the context or forces its rollback while this one
// starts and commits: every answer is one the operations give, and the
// context ends without a transaction.
TEST_F(TransContext, FailedFromAnotherThreadMeetsACommit) {
  for (const bool fail : {false, true}) {
    TzbServerTransContext* c = NewContext();
    std::atomic<bool> stop{false};
    // The other thread can act between any two calls, so a commit may find nothing to commit. A
    // start never gives that answer: it opens a transaction or is refused as corrupt.
    std::thread worker([&] {
      while (!stop.load()) {
        const uint32_t start = c->TransactionStart(false, false);
        EXPECT_TRUE(start == 0 || start == zbErr::TransactionCorrupt) << start;
        const uint32_t nested = c->TransactionStart(false, false);
        EXPECT_TRUE(nested == 0 || nested == zbErr::TransactionCorrupt) << nested;
        const uint32_t commit = c->TransactionCommit();
        EXPECT_TRUE(commit == 0 || commit == zbErr::NoTransactionInProgress || commit == zbErr::TransactionCorrupt)
            << commit;
        const uint32_t end = c->TransactionCommit();
        EXPECT_TRUE(end == 0 || end == zbErr::NoTransactionInProgress || end == zbErr::TransactionCorrupt) << end;
      }
    });
    for (int i = 0; i < 200; ++i) {
      // In the second round, 150 forced rollbacks come before the failure and 49 after it, so a
      // failed context is also asked to roll back.
      if (fail && i == 150) {
        c->Failed();
      } else {
        c->atcForceRollback();
      }
      std::this_thread::yield();
    }
    stop.store(true);
    worker.join();
    // With the worker gone nobody else can start anything, so the check that follows is certain
    // whatever state the worker left.
    c->atcForceRollback();
    EXPECT_EQ(c->Transaction(), nullptr);
    if (fail) {
      EXPECT_EQ(c->TransactionStart(false, false), zbErr::TransactionCorrupt);
    }
  }
}

}  // namespace

/*
 * Checks how a monitor follows the engine's objects. An object of a wanted kind gets an extender
 * when it is created, and the actions it reports pass through that extender to the monitor's
 * handlers. A handler that raises is turned into a code, which can stop the action or undo a
 * creation. The fixture gives the monitor its engine first, then starts the engine and then the
 * monitor, so objects made by a test are seen from the start. The last tests stop and restart the
 * monitor, first on one thread and then while others create and free objects.
 */
#include "engine/zbsdSimpleMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

class Monitors : public ::testing::Test {
 protected:
  void SetUp() override {
    fMonitor->SetServerEngine(fEngine.get());
    fEngine->SetActive(true);
    fMonitor->SetActive(true);
  }
  void TearDown() override {
    // The engine stops while the monitor still exists, so objects freed now can still report. The
    // monitor goes next, before the engine, because it was given only a bare pointer to it.
    fEngine->SetActive(false);
    fMonitor.reset();
    fEngine.reset();
  }

  std::unique_ptr<TTestEngine> fEngine = std::make_unique<TTestEngine>();
  std::unique_ptr<TzbSimpleMonitor> fMonitor = std::make_unique<TzbSimpleMonitor>();
};

TEST_F(Monitors, AttachesByKindInOrderAndReportsCreationAfterAndDestructionBefore) {
  // Kinds combine as bits. Databases and contexts are not watched themselves here, yet they still
  // appear as children of the watched session.
  fMonitor->SetAttachTo(natCursor | natSession);
  std::vector<std::string> seen;
  fMonitor->OnAction = [&](TzbBaseEngineExtender* aExtender, TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
    seen.push_back(aExtender->ExtendableObject()->ClassName() + ":" + std::to_string(aAction) + ":" +
                   (aBefore ? "before" : "after"));
  };
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  EXPECT_EQ(fMonitor->ExtenderCount(), 2);  // the database and its context get none
  EXPECT_EQ(db->GetExtenderOfType(TzbBaseEngineExtender::StaticClass()), nullptr);
  EXPECT_NE(cursor->GetExtenderOfType(TzbSimpleMonitorExtender::StaticClass()), nullptr);
  delete cursor;
  delete db;
  delete s;
  // The context is made while its database is being created, so it is reported first; at the end
  // the database is reported before the context it owns. The cursor brings no child report,
  // because its parent, the database, is not watched.
  const std::vector<std::string> expected = {
      "TTestSession:0:after",      // eaCreate
      "TTestSession:2:after",      // eaChildCreate (context)
      "TTestSession:2:after",      // eaChildCreate (database)
      "TTestCursor:0:after",       // eaCreate
      "TTestCursor:1:before",      // eaDestroy
      "TTestSession:3:before",     // eaChildDestroy (database)
      "TTestSession:3:before",     // eaChildDestroy (owned context)
      "TTestSession:1:before",     // eaDestroy
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
}

TEST_F(Monitors, ABeforeReportOtherThanZeroVetoesAndARaisingHandlerBecomesItsCode) {
  fMonitor->SetAttachTo(natDatabase);
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  std::string deleted;
  fMonitor->OnTableDelete = [&](TzbSimpleMonitorExtender*, bool aBefore, const std::string& aName) {
    // Raised before the assignment below, so a vetoed name never reaches deleted.
    if (aBefore && aName == "Keep") throw EzbBaseException(10245);
    deleted = aName;
  };
  // The exception does not leave NotifyExtenders; its code comes back as the result instead.
  EXPECT_EQ(db->NotifyExtenders(eaTableDelete, true, {TzbActionArg::Str("Keep")}), 10245u);
  EXPECT_EQ(deleted, "");
  EXPECT_EQ(db->NotifyExtenders(eaTableDelete, true, {TzbActionArg::Str("Go")}), 0u);
  EXPECT_EQ(deleted, "Go");
  // Actions without an event reach only OnAction.
  EXPECT_EQ(db->NotifyExtenders(eaOpenFiles, true, {}), 0u);
  delete s;
}

TEST_F(Monitors, AVetoedCreationUndoesTheConstruction) {
  fMonitor->SetAttachTo(natCursor);
  // Creation is reported after the object is built, but raising here still undoes it.
  fMonitor->OnCreate = [](TzbSimpleMonitorExtender*, bool) { throw EzbBaseException(10245); };
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  // The handler raises the base class. The caller sees the same code, 10245, and the next check
  // shows that the class has become the engine's own.
  EXPECT_EQ(zbErrorCodeOf([&] { zbCreateServerObject<TTestCursor>(db); }), 10245u);
  // Raised with the engine's own exception class.
  EXPECT_THROW(zbCreateServerObject<TTestCursor>(db), EzbServerEngineException);
  // The failed cursor must be gone from its parent's list as well as from the engine's count,
  // after two attempts.
  EXPECT_EQ(db->CursorCount(), 0);
  EXPECT_EQ(fEngine->CursorCount(), 0);
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
  delete s;
}

// An extender that asks only for record reads.
class TRecordGetExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TRecordGetExtender, TzbBaseEngineExtender)

 public:
  // The action set goes to the base class, which filters by it. Notify therefore needs no test of
  // its own and records whatever arrives.
  TRecordGetExtender(TzbBaseEngineMonitor* aMonitor, TzbExtendableServerObject* aObject)
      : TzbBaseEngineExtender(aMonitor, aObject, zbEngineActionBit(eaRecordGet)) {}
  uint32_t Notify(TzbEngineAction aAction, bool, TzbActionArgs) override {
    Seen.push_back(aAction);
    return 0;
  }
  std::vector<TzbEngineAction> Seen;
};

TEST_F(Monitors, APresetActionSetIsHonoured) {
  fMonitor->SetAttachTo(natDatabase);
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  // Made without a monitor, so nothing attaches it automatically and Attach has to be called by
  // hand.
  auto* narrow = new TRecordGetExtender(nullptr, db);
  narrow->Attach();
  int all = 0;
  fMonitor->OnAction = [&](TzbBaseEngineExtender*, TzbEngineAction, bool, TzbActionArgs) { ++all; };
  db->NotifyExtenders(eaRecordInsert, true, {TzbActionArg::Int(0), TzbActionArg::Ptr(nullptr)});
  db->NotifyExtenders(eaRecordGet, true, {TzbActionArg::Int(0), TzbActionArg::Ptr(nullptr)});
  // The monitor's own extender on the same database hears both actions, while the narrow one hears
  // only the read.
  EXPECT_EQ(all, 2);
  EXPECT_EQ(narrow->Seen, std::vector<TzbEngineAction>{eaRecordGet});
  delete s;  // frees the extender with the database
}

TEST_F(Monitors, AStoppedMonitorDetachesAndHearsNothingMore) {
  fMonitor->SetAttachTo(natSession | natDatabase);
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  int reports = 0;
  fMonitor->OnAction = [&](TzbBaseEngineExtender*, TzbEngineAction, bool, TzbActionArgs) { ++reports; };
  // Stopping removes the extenders from objects that are still alive, so the next notification
  // finds no listener and gives 0.
  fMonitor->SetActive(false);
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
  EXPECT_EQ(db->NotifyExtenders(eaTableDelete, true, {TzbActionArg::Str("T")}), 0u);
  // A restart does not go back over existing objects, so db stays without an extender.
  fMonitor->SetActive(true);
  EXPECT_EQ(db->NotifyExtenders(eaTableDelete, true, {TzbActionArg::Str("T")}), 0u);
  EXPECT_EQ(reports, 0);  // objects made while it was stopped stay unwatched
  delete s;
}

// Objects come and go on other threads while the monitor stops and starts:
// every extender is freed once and nothing deadlocks.
TEST_F(Monitors, StoppingWhileObjectsComeAndGoFreesEachExtenderOnce) {
  fMonitor->SetAttachTo(natSession | natDatabase | natCursor | natTransContext);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        TTestSession* s = fEngine->Open();
        auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
        auto* c = zbCreateServerObject<TTestCursor>(db);
        // May fall at any moment of a stop or start, so the extender can be leaving while it is
        // being notified.
        c->NotifyExtenders(eaRecordGet, true, {});
        delete c;
        // Takes the database and its owned context along, so each turn ends with every watched
        // kind freed.
        delete s;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    fMonitor->SetActive(false);
    fMonitor->SetActive(true);
  }
  stop.store(true);
  for (std::thread& w : workers) w.join();
  // The monitor is running again at this point, so zero means the extenders went with their
  // objects, not that a final stop swept them up.
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
}

}  // namespace

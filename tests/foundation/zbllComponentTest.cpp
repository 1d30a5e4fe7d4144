/*
 * Tests the component base classes through small graphs of test components, which are linked,
 * notified, walked and destroyed in a chosen order. A test component passes what it is told to a
 * callback, and recording sinks for the event log and the system log gather entries in vectors, so
 * a test acts first and then compares what was collected. Components are mostly held by unique_ptr
 * without an owner, which lets a test end a lifetime with reset() and look at the survivors. The
 * class registries and the system log sink belong to the whole process, so tests that change them
 * put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllSysLog.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

// A component whose behaviour a test sets from outside: a callback sees its notifications, two
// vectors supply its statistics, and the partner reference stands for a property that points at
// another component.
class TTestComponent : public TzbComponent {
  ZB_CLASS(TTestComponent, TzbComponent)

 public:
  using TNotifyHandler = std::function<void(TTestComponent& aSelf, TzbComponent* aSender, TzbNotifyOp aOp)>;

  explicit TTestComponent(TComponent* aOwner, const std::string& aName = std::string()) : TzbComponent(aOwner) {
    SetName(aName);
  }

  // A linked reference, as component properties keep them.
  void SetPartner(TzbComponent* aValue) {
    // Setting the same partner again must not unlink and relink. This also covers setting null
    // when there is no partner.
    if (aValue == fPartner) return;
    // The old link goes before the new one is made, so the component does not stay a dependent of
    // a partner it no longer refers to. On the first call fPartner is still null, so this relies
    // on zbcUnlinkComponent accepting null.
    zbcUnlinkComponent(fPartner);
    fPartner = aValue;
    zbcLinkComponent(aValue);
  }
  TzbComponent* Partner() const noexcept { return fPartner; }

  // The order matters: the base class handles the notification, then the reference is cleared, and
  // the test's callback runs last. A callback that throws therefore leaves fPartner already
  // cleared, which the destruction test checks for the receiver that raises.
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override {
    TzbComponent::zbcNotification(aSender, aOp, aParam);
    // The sender is being destroyed, so its pointer is just compared here and not followed.
    if (aOp == zbnoDestroying && aSender == fPartner) fPartner = nullptr;
    if (OnNotify) OnNotify(*this, aSender, aOp);
  }

  // Captions and values come from separate vectors and may differ in length. Having a caption is
  // also what turns UIStatsVisible() from false to true in the tests.
  void GetStatsCaptions(TStringList& aList) override {
    for (const std::string& c : Captions) aList.Add(c);
  }
  void GetStatsValues(TStringList& aList) override {
    for (const std::string& v : Values) aList.Add(v);
  }

  // Called for whatever operation arrives, including zbnoDestroying during teardown, so handlers
  // compare aOp before they do anything else. Left empty, it is skipped.
  TNotifyHandler OnNotify;
  std::vector<std::string> Captions;
  std::vector<std::string> Values;

 private:
  // Not owned. The link made in SetPartner brings the zbnoDestroying notification that resets this
  // pointer; without the link it would dangle once the partner is gone.
  TzbComponent* fPartner = nullptr;
};

// Behaves like its parent and differs just in class name, so that a test can single out one
// component of a graph by class.
class TOtherComponent : public TTestComponent {
  ZB_CLASS(TOtherComponent, TTestComponent)

 public:
  using TTestComponent::TTestComponent;
};

using TComponentPtr = std::unique_ptr<TTestComponent>;

// Without an owner, the returned unique_ptr is the one place that deletes the component.
TComponentPtr NewComponent(const std::string& aName = std::string()) {
  return TComponentPtr(new TTestComponent(nullptr, aName));
}

// One call enters both components in each other's list of dependents, so the order of the
// arguments does not change the relation.
void Link(TzbComponent& a, TzbComponent& b) { a.zbcLinkComponent(&b); }

// Reads display names, so an unnamed component appears under its class name. Callers may pass a
// dereferenced temporary list, because it lives until the end of the calling expression and the
// strings are copied out.
std::vector<std::string> Names(const TzbIterationList& aList) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aList.Count(); ++i) names.push_back(aList.Items(i)->DisplayName());
  return names;
}

// Entries are pushed with positional braces, so the order of the members has to match the order
// used in TRecordingLog.
struct TLogEntry {
  std::string Msg;
  uint32_t Number;
  TzbLogPriority Priority;
  std::string Category;
};

// An event log that keeps entries in memory. The overloads for formatted text and for several
// strings end in the plain WriteString, so text has one place where it is stored. Times are
// dropped because a test could not predict them.
class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  using TzbBaseLog::TzbBaseLog;

  // Records the length of the block instead of its contents: "block" with 5 bytes becomes "block
  // (5 bytes)".
  void WriteBlock(const std::string& S, const void*, int32_t aBufLen, uint32_t aMsgNumber,
                  TzbLogPriority aPriority, const std::string& aCategory, TDateTime, int32_t) override {
    Entries.push_back({S + " (" + std::to_string(aBufLen) + " bytes)", aMsgNumber, aPriority, aCategory});
  }
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime, int32_t) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory});
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    // Formats first and hands on finished text, so "%d two" with the argument 2 is stored as "2
    // two" and is not formatted again.
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                    const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    // Gives one entry per string, all with the same number, priority and category.
    for (const std::string& m : aMsgs) WriteString(m, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }

  std::vector<TLogEntry> Entries;
};

class TTestLoggable : public TzbLoggableComponent {
  ZB_CLASS(TTestLoggable, TzbLoggableComponent)

 public:
  using TzbLoggableComponent::TzbLoggableComponent;
};

// Runs aRaise and returns the message of the component exception it throws, or "no error" if it
// returns normally. An exception outside that family passes through to the test framework.
template <class F>
std::string MessageOf(F aRaise) {
  try {
    aRaise();
  } catch (const EzbComponentException& e) {
    return e.Message();
  }
  return "no error";
}

// --- Identity ----------------------------------------------------------------

TEST(ComponentIdentity, DisplayNameFallsBackToTheNameThenTheClassName) {
  // One component goes through the three stages in turn: no name gives the class name, a name
  // replaces that, and an explicit display name wins over both.
  auto c = NewComponent();
  EXPECT_EQ(c->DisplayName(), "TTestComponent");
  c->SetName("Engine1");
  EXPECT_EQ(c->DisplayName(), "Engine1");
  c->SetDisplayName("Server Engine");
  EXPECT_EQ(c->DisplayName(), "Server Engine");
}

TEST(ComponentIdentity, DisplayNameIsStoredOnlyWhenItDiffersFromNameAndClassName) {
  // The comparison ignores case: "ENGINE1" equals the name Engine1 and "ttestcomponent" equals the
  // class name, so neither counts as stored. An empty display name does not count either.
  struct TCase {
    const char* Name;
    const char* DisplayName;
    bool Stored;
  } cases[] = {
      {"Engine1", "", false},           {"Engine1", "ENGINE1", false},         {"Engine1", "ttestcomponent", false},
      {"", "", false},                  {"Engine1", "Server Engine", true},    {"", "Server Engine", true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Name) + "/" + t.DisplayName);
    auto c = NewComponent(t.Name);
    c->SetDisplayName(t.DisplayName);
    EXPECT_EQ(c->DisplayNameStored(), t.Stored);
  }
}

TEST(ComponentIdentity, VersionAndCountTexts) {
  EXPECT_EQ(NewComponent()->Version(), "4.1201 Release Server Edition 64-bit");
  EXPECT_EQ(zbFormatCount(1234567), "1,234,567");
  EXPECT_EQ(zbFormatCount(-1234), "-1,234");
  EXPECT_EQ(zbFormatCount(0), "0");
  EXPECT_EQ(zbFormatCount(INT64_MAX), "9,223,372,036,854,775,807");
  // The magnitude of INT64_MIN does not fit in int64_t, so code that negates the number before
  // formatting it would overflow here.
  EXPECT_EQ(zbFormatCount(INT64_MIN), "-9,223,372,036,854,775,808");
  // Checks the grouping against Format. The L suffix matters: a double has 53 bits of precision
  // and would round eighteen nines up to 10 to the 18th.
  EXPECT_EQ(zbFormatCount(999999999999999999), Format("%.0n", {999999999999999999.0L}));
}

TEST(ComponentIdentity, BaseAnswersOfTheVirtualQueries) {
  auto c = NewComponent();
  EXPECT_EQ(c->GetDisplayOnlyValue("Anything"), "(not implemented)");
  EXPECT_TRUE(c->Supported());
  EXPECT_TRUE(c->UISettingsVisible());
  EXPECT_FALSE(c->UIStatsVisible());
  // A single caption is enough to make the statistics visible; no value is set here.
  c->Captions = {"Requests"};
  EXPECT_TRUE(c->UIStatsVisible());
}

// --- Links -------------------------------------------------------------------

TEST(ComponentLinks, DestroyingALinkedComponentBreaksBothSidesAndClearsTheReference) {
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  a->SetPartner(b.get());
  EXPECT_TRUE(a->zbcHasDependent(b.get()));
  EXPECT_TRUE(b->zbcHasDependent(a.get()));

  // Destroying b has to notify a, which clears its partner, and has to remove b from the
  // dependents of a.
  b.reset();
  EXPECT_EQ(a->Partner(), nullptr);
  EXPECT_EQ(a->zbcDependentCount(), 0);
}

TEST(ComponentLinks, ReplacingAReferenceUnlinksTheOldComponent) {
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  auto c = NewComponent("C");
  // The second call replaces b by c, so b must end with no dependents although nobody unlinked it
  // directly.
  a->SetPartner(b.get());
  a->SetPartner(c.get());
  EXPECT_EQ(b->zbcDependentCount(), 0);
  EXPECT_FALSE(a->zbcHasDependent(b.get()));
  EXPECT_TRUE(c->zbcHasDependent(a.get()));
}

TEST(ComponentLinks, LinkingToItselfOrToNilOrTwiceKeepsOneEntry) {
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  // Linking to itself or to null is accepted quietly and adds no entry.
  a->zbcLinkComponent(a.get());
  a->zbcLinkComponent(nullptr);
  EXPECT_EQ(a->zbcDependentCount(), 0);
  Link(*a, *b);
  // The same pair linked from the other side is a duplicate, so both counts stay at 1.
  Link(*b, *a);
  EXPECT_EQ(a->zbcDependentCount(), 1);
  EXPECT_EQ(b->zbcDependentCount(), 1);
}

// --- Notifications -------------------------------------------------------------

constexpr auto kCustomOp = static_cast<TzbNotifyOp>(77);

TEST(ComponentNotifications, ReachEveryDependentWhileAllOfThemUnlink) {
  auto sender = NewComponent("Sender");
  std::vector<TComponentPtr> dependents;
  int reached = 0;
  // Each receiver unlinks itself while the sender is still going through its dependents. A plain
  // forward index over the shrinking list would skip neighbours: it would reach D0, D2 and D4 and
  // stop, giving 3 instead of 6.
  for (int i = 0; i < 6; ++i) {
    dependents.push_back(NewComponent(Format("D%d", {i})));
    Link(*sender, *dependents.back());
    dependents.back()->OnNotify = [&](TTestComponent& self, TzbComponent* aSender, TzbNotifyOp aOp) {
      if (aOp != kCustomOp) return;
      ++reached;
      // Changes the sender's list from inside the sender's own loop, which is the point of the
      // test.
      self.zbcUnlinkComponent(aSender);
    };
  }
  sender->zbcNotifyDependents(kCustomOp, nullptr, nullptr);
  EXPECT_EQ(reached, 6);
  EXPECT_EQ(sender->zbcDependentCount(), 0);
}

TEST(ComponentNotifications, SkipTheExcludedAndThoseDestroyedMeanwhile) {
  auto sender = NewComponent("Sender");
  auto excluded = NewComponent("Excluded");
  // The excluded component is a normal dependent; it is left out just for the one call that names
  // it.
  Link(*sender, *excluded);
  std::vector<TComponentPtr> dependents;
  for (int i = 0; i < 5; ++i) {
    dependents.push_back(NewComponent(Format("D%d", {i})));
    Link(*sender, *dependents.back());
  }
  // The first one reached destroys all the others.
  std::vector<std::string> reached;
  // The handlers are the same for all five, as the test does not depend on which dependent is
  // reached first.
  for (auto& d : dependents) {
    d->OnNotify = [&](TTestComponent& self, TzbComponent*, TzbNotifyOp aOp) {
      if (aOp != kCustomOp) return;
      reached.push_back(self.Name());
      // Resetting the pointers empties the elements but does not resize the vector, so this loop
      // stays valid. The component whose handler is running is spared, since it must outlive its
      // own call.
      for (auto& other : dependents)
        if (other.get() != &self) other.reset();
    };
  }
  // If the exclusion failed, this would add a second name and the size check below would fail.
  excluded->OnNotify = [&](TTestComponent&, TzbComponent*, TzbNotifyOp aOp) {
    if (aOp == kCustomOp) reached.push_back("Excluded");
  };
  sender->zbcNotifyDependents(kCustomOp, nullptr, excluded.get());
  EXPECT_EQ(reached.size(), 1u);
  // The two left are the dependent that was reached and the excluded one; the four destroyed
  // dependents have unlinked themselves.
  EXPECT_EQ(sender->zbcDependentCount(), 2);
}

TEST(ComponentNotifications, ARaisingReceiverEndsTheLoopAndReleasesTheLock) {
  auto sender = NewComponent("Sender");
  std::vector<TComponentPtr> dependents;
  for (int i = 0; i < 3; ++i) {
    dependents.push_back(NewComponent(Format("D%d", {i})));
    Link(*sender, *dependents.back());
  }
  // The middle one of three raises, so the loop is under way when the exception leaves it.
  dependents[1]->OnNotify = [](TTestComponent&, TzbComponent*, TzbNotifyOp aOp) {
    if (aOp == kCustomOp) throw EzbBaseException("receiver failed");
  };
  EXPECT_THROW(sender->zbcNotifyDependents(kCustomOp, nullptr, nullptr), EzbBaseException);

  // Another thread must get the sender's lock now.
  auto late = NewComponent("Late");
  // The link is made on a second thread on purpose: a lock that its holder may take again would
  // hide from this thread that it was not released. If it were still held, the join would hang.
  std::thread([&] { Link(*sender, *late); }).join();
  // Three original dependents plus the late one. The exception has not unlinked anyone.
  EXPECT_EQ(sender->zbcDependentCount(), 4);
}

TEST(ComponentNotifications, DestructionIsAnnouncedOnceAndReachesEveryonePastAnError) {
  // A raw pointer, because Free() below ends the object; a unique_ptr would delete it a second
  // time.
  auto* sender = new TTestComponent(nullptr, "Sender");
  std::vector<TComponentPtr> dependents;
  std::vector<int> announcements(3, 0);
  for (int i = 0; i < 3; ++i) {
    dependents.push_back(NewComponent(Format("D%d", {i})));
    dependents.back()->SetPartner(sender);
    // The index is captured by value because the loop variable is gone when the handler runs. The
    // counters are shared by reference.
    dependents.back()->OnNotify = [&announcements, i](TTestComponent&, TzbComponent*, TzbNotifyOp aOp) {
      if (aOp != zbnoDestroying) return;
      ++announcements[i];
      if (i == 1) throw EzbBaseException("receiver failed");
    };
  }
  // The error of D1 reaches the caller, but only after D2 has been told as well, as the counts
  // below show.
  EXPECT_THROW(sender->Free(), EzbBaseException);
  // A 2 would mean that destruction was announced twice, a 0 that the error cut the loop short.
  EXPECT_EQ(announcements, (std::vector<int>{1, 1, 1}));
  for (auto& d : dependents) {
    // This holds for D1 too, because its reference was cleared before its handler raised.
    EXPECT_EQ(d->Partner(), nullptr);
    EXPECT_EQ(d->zbcDependentCount(), 0);
  }
}

// --- Walks and broadcasts ------------------------------------------------------

TEST(ComponentWalks, ARingListsEachComponentOnceFromAnyStart) {
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  auto c = NewComponent("C");
  Link(*a, *b);
  Link(*b, *c);
  Link(*c, *a);
  // The ring leads back to its start, so a walk that did not remember where it had been would not
  // end. The names come in the same order from each start.
  for (TTestComponent* start : {a.get(), b.get(), c.get()})
    EXPECT_EQ(Names(*start->IterateDependents()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ComponentWalks, IgnoredClassesStopTheWalk) {
  struct TCase {
    const char* Shape;
    bool Ring;
    std::vector<std::string> Expected;
  } cases[] = {{"ring", true, {"A", "C"}}, {"chain", false, {"A"}}};
  // B is the component to be ignored. In the chain A-B-C it is the only way to C, so just A is
  // listed. In the ring C is also linked to A directly and is still found.
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Shape);
    auto a = NewComponent("A");
    std::unique_ptr<TOtherComponent> b(new TOtherComponent(nullptr, "B"));
    auto c = NewComponent("C");
    Link(*a, *b);
    Link(*b, *c);
    if (t.Ring) Link(*c, *a);
    // The class name is given in lower case, so the match has to ignore case. Ignoring
    // TOtherComponent leaves its parent class TTestComponent listed.
    EXPECT_EQ(Names(*a->IterateDependentsEx({"tothercomponent"})), t.Expected);
  }
}

TEST(ComponentWalks, ComponentsWithTheSameDisplayNameCountAsOne) {
  auto root = NewComponent("Root");
  // Neither of the two has a name, so both show the class name and the list takes one of them.
  std::unique_ptr<TOtherComponent> first(new TOtherComponent(nullptr));
  std::unique_ptr<TOtherComponent> second(new TOtherComponent(nullptr));
  Link(*root, *first);
  Link(*root, *second);
  EXPECT_EQ(Names(*root->IterateDependents()), (std::vector<std::string>{"Root", "TOtherComponent"}));
}

// Lists only components whose name does not begin with "B".
class TNoBList : public TzbIterationList {
 public:
  // rfind with position 0 looks just at the first character, which makes this a test for a leading
  // "B". An empty name gives npos and is accepted.
  bool AcceptItem(TzbComponent* aComponent) override { return aComponent->Name().rfind('B', 0) != 0; }
};

TEST(ComponentWalks, TheListClassDecidesWhatJoins) {
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  auto c = NewComponent("C");
  Link(*a, *b);
  Link(*b, *c);
  // Refusing B also stops the walk there, so C, which is reachable just through B, is missing as
  // well.
  std::unique_ptr<TNoBList> list = a->IterateDependents<TNoBList>();
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"A"}));
}

TEST(ComponentBroadcasts, ReachTheFarthestFirstAndTheSenderLast) {
  constexpr auto kOp = static_cast<TzbNotifyOp>(42);
  auto a = NewComponent("A");
  auto b = NewComponent("B");
  auto c = NewComponent("C");
  Link(*a, *b);
  Link(*b, *c);
  std::vector<std::string> order;
  for (TTestComponent* x : {a.get(), b.get(), c.get()}) {
    x->OnNotify = [&](TTestComponent& self, TzbComponent* aSender, TzbNotifyOp aOp) {
      // Records receiver and sender as "C<A". The comparison comes first for a reason: order is
      // destroyed before the components, and while those go, the survivors still receive
      // zbnoDestroying and must not touch it.
      if (aOp == kOp) order.push_back(self.Name() + "<" + aSender->Name());
    };
  }
  a->zbcBroadcast(kOp, nullptr);
  // A is the sender throughout, also for C, which is linked just to B. The starting component gets
  // its own broadcast, after the others.
  EXPECT_EQ(order, (std::vector<std::string>{"C<A", "B<A", "A<A"}));

  order.clear();
  // All three have the ignored class, and this covers the starting component too, so nobody is
  // reached.
  a->zbcBroadcast(kOp, nullptr, {"TTestComponent"});
  EXPECT_TRUE(order.empty());
}

// --- Walks on several threads ------------------------------------------------------

// Runs each job on its own thread. A deadlock would hang the run forever, so
// threads that are not all done within 20 s end the process instead.
void RunBounded(const std::vector<std::function<void()>>& aJobs) {
  std::mutex lock;
  std::condition_variable changed;
  size_t done = 0;
  std::vector<std::thread> threads;
  for (const auto& job : aJobs)
    threads.emplace_back([&, job] {
      // The job is copied into the thread, while the counter and its lock are shared by reference.
      // That works because the function does not return before the threads are joined. An
      // exception that leaves a job ends the process.
      job();
      std::lock_guard guard(lock);
      ++done;
      changed.notify_all();
    });
  {
    std::unique_lock guard(lock);
    // The predicate covers jobs that finish before the wait begins and wake-ups without cause.
    if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return done == aJobs.size(); })) {
      std::fprintf(stderr, "graph walks on several threads did not finish: deadlock\n");
      // Returning is not possible here: joining would hang on the stuck threads, and destroying
      // threads that can still be joined ends the process without the message.
      std::abort();
    }
  }
  for (std::thread& t : threads) t.join();
}

// A row of components C0, C1 and so on, each linked to the one before, with the list of names that
// a full walk from either end should give.
struct TChain {
  std::vector<TComponentPtr> Links;
  std::vector<std::string> AllNames;

  explicit TChain(int aLength) {
    for (int i = 0; i < aLength; ++i) {
      Links.push_back(NewComponent("C" + std::to_string(i)));
      AllNames.push_back("C" + std::to_string(i));
      if (i > 0) Link(*Links[i - 1], *Links[i]);
    }
  }
  TTestComponent& Front() { return *Links.front(); }
  TTestComponent& Back() { return *Links.back(); }
};

TEST(ComponentGraphThreads, WalksAndBroadcastsFromOppositeEndsOfAChainFinishAndListEveryLink) {
  constexpr auto kOp = static_cast<TzbNotifyOp>(42);
  // Many rounds, since a wrong lock order shows just when the threads meet at an unlucky moment.
  constexpr int kRounds = 300;
  TChain chain(6);
  // Atomic, because the jobs count on several threads. The checks themselves wait until those
  // threads are joined.
  std::atomic<int> wrongLists{0};
  std::atomic<int> reached{0};
  auto walkFrom = [&](TTestComponent& aStart) {
    if (Names(*aStart.IterateDependents()) != chain.AllNames) ++wrongLists;
  };
  // As the server saves its settings when the alias list broadcasts from the
  // other end: the far receiver walks the graph again from inside the
  // broadcast.
  chain.Back().OnNotify = [&](TTestComponent& aSelf, TzbComponent*, TzbNotifyOp aOp) {
    // The walks send nothing with this operation, so the handler acts for broadcasts alone.
    if (aOp != kOp) return;
    ++reached;
    walkFrom(aSelf);
  };
  // The two walks and the broadcast start from different ends and so meet the components in
  // opposite order. The handler was set before the threads start, so they just read it.
  RunBounded({
      [&] {
        for (int i = 0; i < kRounds; ++i) walkFrom(chain.Front());
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) walkFrom(chain.Back());
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) chain.Front().zbcBroadcast(kOp, nullptr);
      },
  });
  EXPECT_EQ(wrongLists.load(), 0);
  // A single job broadcasts, and the far end must be reached once per round, which gives 300.
  EXPECT_EQ(reached.load(), kRounds);
}

// --- Raising ---------------------------------------------------------------------

TEST(ComponentRaise, MessagesNameTheComponent) {
  // The standard text is looked up instead of written out, so the test checks how the message is
  // put together and not the wording.
  const std::string text15498 = zbErrorCodeToText(15498);
  struct TCase {
    const char* Name;
    std::function<void(const TzbComponent&)> Raise;
    std::string Expected;
  } cases[] = {
      {"Engine1", [](const TzbComponent& c) { c.zbcRaiseError(15498); },
       "ZorbeDB: Engine1: " + text15498 + " [$3C8A/15498]"},
      {"", [](const TzbComponent& c) { c.zbcRaiseError(15498); },
       "ZorbeDB: <unnamed TTestComponent instance>: " + text15498 + " [$3C8A/15498]"},
      {"Engine1", [](const TzbComponent& c) { c.zbcRaiseError("plain text"); },
       "ZorbeDB: Engine1: plain text [no error code]"},
      {"Engine1", [](const TzbComponent& c) { c.zbcRaiseError("%d items", {3}); },
       "ZorbeDB: Engine1: 3 items [no error code]"},
      {"Engine1", [](const TzbComponent& c) { c.zbcRaiseErrorRes(15498, "bad %s", {"block"}); },
       "ZorbeDB: Engine1: bad block [$3C8A/15498]"},
      {"Engine1", [](const TzbComponent& c) { c.zbcRaiseError(0); },
       "ZorbeDB: Engine1: " + zbErrorCodeToText(0) + " [$0/0]"},
  };
  // A message holds the component, the text and the code in hexadecimal and decimal: 15498 is
  // $3C8A. Text without a code ends in "[no error code]", whereas code 0 is a code like others: it
  // raises and shows "[$0/0]".
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Expected);
    auto c = NewComponent(t.Name);
    EXPECT_EQ(MessageOf([&] { t.Raise(*c); }), t.Expected);
  }
}

TEST(ComponentRaise, ACodeAloneTakesTheThreadsPendingText) {
  auto c = NewComponent("Engine1");
  // Leaves a text for this code on the current thread. The raise below gives the code alone and
  // must pick up this text in place of the standard one.
  EzbBaseException::zbSetMessage(15498, "the stream ends early");
  try {
    c->zbcRaiseError(15498);
    FAIL() << "no error";
  } catch (const EzbComponentException& e) {
    EXPECT_EQ(e.Message(), "ZorbeDB: Engine1: the stream ends early [$3C8A/15498]");
    EXPECT_EQ(e.GetErrorCode(), 15498u);
    EXPECT_TRUE(e.GetExtendedMsg());
  }
}

TEST(ComponentRaise, RaisesTheExceptionClassOfTheComponentsLevel) {
  auto plain = NewComponent("Plain");
  std::unique_ptr<TTestLoggable> loggable(new TTestLoggable(nullptr));
  std::unique_ptr<TRecordingLog> log(new TRecordingLog(nullptr));
  // The calls go through base class pointers, so the exception class has to follow from the object
  // and not from the type of the pointer.
  const std::vector<std::pair<TzbComponent*, std::string>> cases = {
      {plain.get(), "EzbComponentException"},
      {loggable.get(), "EzbLoggableComponentException"},
      {log.get(), "EzbBaseLogException"},
  };
  for (const auto& [component, expected] : cases) {
    try {
      component->zbcRaiseError("x");
      FAIL() << "no error";
    } catch (const EzbComponentException& e) {
      // The handler above also catches derived classes, so just the comparison of names proves the
      // exact class.
      EXPECT_EQ(e.ClassName(), expected);
    }
  }
  EXPECT_THROW(loggable->zbcRaiseError(1), EzbLoggableComponentException);
  EXPECT_THROW(log->zbcRaiseError(1), EzbRegisterableComponentException);
  // Code 0 means success for zbcRaiseIfError, unlike zbcRaiseError, which raises for 0 too.
  EXPECT_NO_THROW(plain->zbcRaiseIfError(0));
  EXPECT_THROW(plain->zbcRaiseIfError(15498), EzbComponentException);
}

// --- Registry of component classes ------------------------------------------------

class TRegComp : public TzbRegisterableComponent {
  ZB_CLASS(TRegComp, TzbRegisterableComponent)

 public:
  using TzbRegisterableComponent::TzbRegisterableComponent;
};

// A second class on a deeper branch, so that a listing limited to loggable classes has something
// to leave out.
class TRegLoggable : public TzbLoggableComponent {
  ZB_CLASS(TRegLoggable, TzbLoggableComponent)

 public:
  using TzbLoggableComponent::TzbLoggableComponent;
};

TEST(ComponentRegistry, RegistersFindsCreatesAndRefusesDuplicates) {
  TzbRegisterableComponent::zbcRegister<TRegComp>();
  TzbRegisterableComponent::zbcRegister<TRegLoggable>();
  // Unregisters in a destructor, so that the registry is restored even when a failed ASSERT leaves
  // the test early. TRegComp is also unregistered at the end of the test, so its second removal
  // has to be accepted.
  struct TCleanUp {
    ~TCleanUp() {
      TzbRegisterableComponent::zbcUnregister<TRegComp>();
      TzbRegisterableComponent::zbcUnregister<TRegLoggable>();
    }
  } cleanUp;

  try {
    // There is no instance to raise from: the exception class comes from the class being
    // registered, and the message names "<nil pointer>" as the component.
    TzbRegisterableComponent::zbcRegister<TRegLoggable>();
    FAIL() << "no error";
  } catch (const EzbLoggableComponentException& e) {
    EXPECT_EQ(e.Message(), "ZorbeDB: <nil pointer>: The class \"TRegLoggable\" is already registered [no error code]");
  }

  // Registered as TRegComp and looked up in lower case: the lookup ignores case.
  const TzbRegisterableComponentClass* found = TzbRegisterableComponent::FindRegisteredClass("tregcomp");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->MetaClass(), TRegComp::StaticClass());
  std::unique_ptr<TComponent> owner(new TComponent(nullptr));
  // The new component belongs to owner, so a plain pointer holds it here.
  TzbRegisterableComponent* made = found->Create(owner.get());
  EXPECT_NE(dynamic_cast<TRegComp*>(made), nullptr);
  EXPECT_EQ(made->Owner(), owner.get());
  EXPECT_EQ(TzbRegisterableComponent::FindRegisteredClass("TNotThere"), nullptr);

  TStringList all;
  // This entry must disappear, which shows that the list is emptied before it is filled.
  all.Add("stale");
  // Units of the library register their own classes too (the logs among
  // them): look only at this test's classes.
  const auto ownClasses = [](const TStringList& aList) {
    std::vector<std::string> own;
    for (const std::string& name : aList.ToVector())
      if (name.starts_with("TReg")) own.push_back(name);
    return own;
  };
  TzbRegisterableComponent::GetRegisteredClasses(all);
  EXPECT_EQ(all.IndexOf("stale"), -1);
  EXPECT_EQ(ownClasses(all), (std::vector<std::string>{"TRegComp", "TRegLoggable"}));
  TStringList loggables;
  TzbRegisterableComponent::GetRegisteredClasses(loggables, TzbLoggableComponent::StaticClass());
  // Asserted, because the index looked up next is valid only if the class is in the list.
  ASSERT_EQ(ownClasses(loggables), (std::vector<std::string>{"TRegLoggable"}));
  const int loggableIndex = loggables.IndexOf("TRegLoggable");
  // The list carries the class object beside each name, so a caller can create a component from
  // the entry without another lookup.
  EXPECT_EQ(loggables.Objects(loggableIndex),
            static_cast<const TObject*>(zbRegisterableComponentClassOf<TRegLoggable>()));

  TzbRegisterableComponent::zbcUnregister<TRegComp>();
  EXPECT_EQ(TzbRegisterableComponent::FindRegisteredClass("TRegComp"), nullptr);
  EXPECT_NE(TzbRegisterableComponent::FindRegisteredClass("TRegLoggable"), nullptr);
}

TEST(ComponentClassLookup, FindClassRecursiveTriesTheClassThenItsAncestors) {
  static const TMetaClass kBasePage("TzbComponentPage", nullptr);
  static const TMetaClass kOwnPage("TTestComponentPage", nullptr);
  // For "Page" the lookup goes from TOtherComponentPage to TTestComponentPage to TzbComponentPage.
  // The first is not registered here, so the answer comes from an ancestor.
  std::unique_ptr<TOtherComponent> c(new TOtherComponent(nullptr));
  EXPECT_EQ(c->FindClassRecursive("Page"), nullptr);
  RegisterClass(&kBasePage);
  EXPECT_EQ(c->FindClassRecursive("Page"), &kBasePage);
  RegisterClass(&kOwnPage);
  // With both pages registered, the nearer ancestor wins.
  EXPECT_EQ(c->FindClassRecursive("Page"), &kOwnPage);
  UnRegisterClass(&kOwnPage);
  UnRegisterClass(&kBasePage);
}

// --- Identifiers, information objects, lifetime ---------------------------------

TEST(ComponentIdentifiers, LookUpLiveComponentsOnly) {
  auto c = NewComponent("C");
  const TzbBaseID id = c->GetComponentID();
  EXPECT_EQ(c->GetComponentID(), id);
  EXPECT_EQ(TzbComponent::LookupByComponentID(id), c.get());

  c.reset();
  // An id of a destroyed component, 0 and an arbitrary number must all raise instead of being
  // followed as a pointer.
  EXPECT_THROW(TzbComponent::LookupByComponentID(id), EInvalidCast);
  EXPECT_THROW(TzbComponent::LookupByComponentID(0), EInvalidCast);
  EXPECT_THROW(TzbComponent::LookupByComponentID(0x12345678), EInvalidCast);

  // A live object that holds no component.
  std::unique_ptr<TzbLowObject> stranger(zbNew<TzbLowObject>());
  // The address serves as the id here. Being alive is not enough: the lookup also has to find out
  // that the object is no component.
  zbRegisterLiveObject(stranger.get());
  EXPECT_THROW(TzbComponent::LookupByComponentID(static_cast<TzbBaseID>(reinterpret_cast<uintptr_t>(stranger.get()))),
               EInvalidCast);
  // Has to happen before the unique_ptr frees the object, or the register would keep a dead
  // address.
  zbUnregisterLiveObject(stranger.get());
}

TEST(ComponentInfo, AnswersForTheComponentAndEmptilyOnceItIsGone) {
  auto c = NewComponent("Engine1");
  c->SetDisplayName("Server Engine");
  c->SetDisplayCategory("Engines");
  c->Captions = {"Sessions"};
  c->Values = {"3"};
  TzbIntf<IzbComponentInfo31000> info = c->GetComponentInfo();
  // Asking again gives the same object, not a new one.
  EXPECT_EQ(c->GetComponentInfo(), info);
  EXPECT_EQ(info->GetClassName(), "TTestComponent");
  EXPECT_EQ(info->GetName(), "Engine1");
  EXPECT_EQ(info->GetDisplayName(), "Server Engine");
  EXPECT_EQ(info->GetDisplayCategory(), "Engines");
  EXPECT_EQ(info->GetStatsCaptions(), (std::vector<std::string>{"Sessions"}));
  EXPECT_EQ(info->GetStatsValues(), (std::vector<std::string>{"3"}));

  // The reference held by the test keeps the information object alive beyond its component. From
  // here on it answers with empty values.
  c.reset();
  EXPECT_EQ(info->GetName(), "");
  EXPECT_EQ(info->GetClassName(), "");
  EXPECT_TRUE(info->GetStatsValues().empty());
}

TEST(ComponentInfo, CreateInstanceHandsOutOnlyTheInformationObject) {
  auto c = NewComponent("Engine1");
  // Starts as a non-null value so that the check after the failed call can see it being cleared.
  void* out = &c;
  // An interface id in place of the class id is refused.
  EXPECT_EQ(c->zbcCreateInstance(nullptr, IzbComponentInfo31000::IID, nullptr, IzbComponentInfo31000::IID, &out),
            E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  out = &c;
  // The class id is right this time, but a non-null third argument is refused as well.
  EXPECT_EQ(c->zbcCreateInstance(nullptr, zbComponentInfoClassID, c->GetComponentInfo().Get(),
                                 IzbComponentInfo31000::IID, &out),
            E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(c->zbcCreateInstance(nullptr, zbComponentInfoClassID, nullptr, IzbComponentInfo31000::IID, &out),
            S_OK);
  // Under COM rules the pointer comes with a reference already counted, hence Attach.
  auto info = TzbIntf<IzbComponentInfo31000>::Attach(static_cast<IzbComponentInfo31000*>(out));
  EXPECT_EQ(info, c->GetComponentInfo());
}

TEST(LoggableComponentInfo, ReportsLoggingAndTheEventLogsInformation) {
  std::unique_ptr<TTestLoggable> c(new TTestLoggable(nullptr));
  // Taken before a log is set. The same object must later report the new state, so it reads the
  // component on each call instead of keeping a copy.
  TzbIntf<IzbLoggableComponentInfo31000> info = c->GetComponentInfo().Query<IzbLoggableComponentInfo31000>();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->GetLogEnabled());
  EXPECT_FALSE(info->GetEventLogInfo());

  std::unique_ptr<TRecordingLog> log(new TRecordingLog(nullptr));
  log->SetName("Log");
  c->SetEventLog(log.get());
  c->SetEventLogEnabled(true);
  EXPECT_TRUE(info->GetLogEnabled());
  ASSERT_TRUE(info->GetEventLogInfo());
  EXPECT_EQ(info->GetEventLogInfo()->GetName(), "Log");
}

TEST(ComponentLifetime, TheMonitorTellsWhenTheComponentDied) {
  auto c = NewComponent();
  // The monitor has its own lifetime: the reference stays valid after the component is gone and
  // then answers false.
  TzbIntf<IzbLifetimeMonitorRef> monitor = c->GetLifetimeMontior();
  EXPECT_EQ(c->GetLifetimeMontior(), monitor);
  EXPECT_TRUE(monitor->IsAlive());
  c.reset();
  EXPECT_FALSE(monitor->IsAlive());
}

// --- Exception data ----------------------------------------------------------------

std::vector<std::string> ValueLines(IzbExceptionDataContainer& aContainer) {
  // Flattens the container into lines that can be compared, going into nested containers by
  // recursion.
  std::vector<std::string> lines;
  for (int32_t i = 0; i < aContainer.GetCount(); ++i) {
    TzbIntf<IzbExceptionDataValue> v = aContainer.GetValue(i);
    if (v->GetName() == "SelfPtr") {
      // The value is an address that differs from run to run, so just its presence is noted.
      lines.push_back("SelfPtr");
    } else if (v->GetKind() == zbedkContainer) {
      TzbIntf<IzbExceptionDataContainer> inner = v->AsContainer();
      // The name of the container becomes a prefix: Sessions=3 inside Stats gives
      // "Stats.Sessions=3".
      for (const std::string& line : ValueLines(*inner.Get())) lines.push_back(v->GetName() + "." + line);
      // Without a line of its own, an empty container would look the same as a missing one.
      if (inner->GetCount() == 0) lines.push_back(v->GetName() + " (empty)");
    } else {
      lines.push_back(v->GetName() + "=" + v->AsString());
    }
  }
  return lines;
}

TEST(ComponentExceptionData, DescribesTheComponent) {
  auto c = NewComponent("Engine1");
  // Two captions but one value: "Cursors" has no partner and is left out of the expected lines.
  c->Captions = {"Sessions", "Cursors"};
  c->Values = {"3"};
  TzbIntf<IzbExceptionDataContainer> plain = zbCreateExceptionDataContainer("ExceptionData");
  c->FillExceptionData(plain.Get(), 0);
  EXPECT_EQ(ValueLines(*plain.Get()), (std::vector<std::string>{"SelfPtr", "ClassName=TTestComponent", "Stats.Sessions=3"}));

  c->SetDisplayName("Server Engine");
  c->SetDisplayCategory("Engines");
  // The value "3" remains but no longer has a caption, so Stats is still written, without
  // contents.
  c->Captions.clear();
  TzbIntf<IzbExceptionDataContainer> full = zbCreateExceptionDataContainer("ExceptionData");
  c->FillExceptionData(full.Get(), 0);
  EXPECT_EQ(ValueLines(*full.Get()), (std::vector<std::string>{"SelfPtr", "ClassName=TTestComponent",
                                                         "DisplayName=Server Engine", "DisplayCategory=Engines",
                                                         "Stats (empty)"}));
}

// --- Event-log link ------------------------------------------------------------------

TEST(LoggableComponent, ForwardsToItsLogOnlyWhileEnabledAndLinked) {
  std::unique_ptr<TTestLoggable> c(new TTestLoggable(nullptr));
  std::unique_ptr<TRecordingLog> log(new TRecordingLog(nullptr));
  // Uses the four ways of logging. One round gives five entries when it gets through, since lcLogs
  // writes two.
  auto logAll = [&] {
    c->lcLog("one", 7, lpWarn, "cat");
    c->lcLog("%d two", {2}, 8, lpError);
    const char block[5] = {};
    c->lcLog("block", block, 5);
    c->lcLogs({"three", "four"});
  };
  c->SetEventLogEnabled(true);
  logAll();  // no log linked
  c->SetEventLog(log.get());
  c->SetEventLogEnabled(false);
  logAll();
  // Neither the switch without a log nor the log without the switch is enough.
  EXPECT_TRUE(log->Entries.empty());

  c->SetEventLogEnabled(true);
  logAll();
  ASSERT_EQ(log->Entries.size(), 5u);
  EXPECT_EQ(log->Entries[0].Msg, "one");
  EXPECT_EQ(log->Entries[0].Number, 7u);
  EXPECT_EQ(log->Entries[0].Priority, lpWarn);
  EXPECT_EQ(log->Entries[0].Category, "cat");
  EXPECT_EQ(log->Entries[1].Msg, "2 two");
  // The call gave no category, so "default" is filled in.
  EXPECT_EQ(log->Entries[1].Category, "default");
  EXPECT_EQ(log->Entries[2].Msg, "block (5 bytes)");
  EXPECT_EQ(log->Entries[4].Msg, "four");

  // Destroying the log clears the reference and the link. The last logAll() then has to run
  // without touching the freed log, although logging is still enabled.
  log.reset();
  EXPECT_EQ(c->EventLog(), nullptr);
  EXPECT_EQ(c->zbcDependentCount(), 0);
  logAll();
}

// Catches system log records for as long as it lives. It is installed on construction and puts the
// previous sink back on destruction, so nested ones have to end in reverse order.
class TRecordingSysLog : public IzbSysLogSink {
 public:
  TRecordingSysLog() : fPrevious(zbSetSysLogSink(this)) {}
  ~TRecordingSysLog() { zbSetSysLogSink(fPrevious); }
  void Report(const TzbSysLogRecord& aRecord) override { Records.push_back(aRecord); }
  std::vector<TzbSysLogRecord> Records;

 private:
  IzbSysLogSink* fPrevious;
};

// An operator must learn of a weakness in security with the default
// settings, where a component's logging is off.
TEST(LoggableComponent, SecurityWarningsReachTheEventLogAndTheSystemLogWhateverTheSwitch) {
  struct TCase {
    const char* What;
    bool Linked;
    bool Enabled;
  };
  const TCase cases[] = {
      {"logging off", true, false},
      {"logging on", true, true},
      {"no event log", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<TTestLoggable> component(new TTestLoggable(nullptr));
    std::unique_ptr<TRecordingLog> log(new TRecordingLog(nullptr));
    if (c.Linked) component->SetEventLog(log.get());
    component->SetEventLogEnabled(c.Enabled);
    // Created anew for each case, so the count of records starts at 0 and the former sink returns
    // at the end of the round.
    TRecordingSysLog sysLog;
    component->lcSecurityWarning("the %s is the built-in one", {std::string("key")});
    if (c.Linked) {
      ASSERT_EQ(log->Entries.size(), 1u);
      EXPECT_EQ(log->Entries[0].Msg, "the key is the built-in one");
      EXPECT_EQ(log->Entries[0].Priority, lpWarn);
      EXPECT_EQ(log->Entries[0].Category, "Security");
    } else {
      EXPECT_TRUE(log->Entries.empty());
    }
    ASSERT_EQ(sysLog.Records.size(), 1u);
    EXPECT_EQ(sysLog.Records[0].EventType, zbetWarning);
    EXPECT_EQ(zbSysLogCategoryName(sysLog.Records[0].Category), "Security");
    // Looks for the warning inside the text, which may hold more than the warning itself.
    EXPECT_NE(sysLog.Records[0].Text.find("the key is the built-in one"), std::string::npos)
        << sysLog.Records[0].Text;
    // Ordinary lines still follow the switch.
    component->lcLog("ordinary", 0, lpWarn);
    // With a log linked, the warning is entry 1 and the ordinary line adds a second just when
    // logging is enabled. Without a log there are none.
    EXPECT_EQ(log->Entries.size(), c.Linked && c.Enabled ? 2u : (c.Linked ? 1u : 0u));
    // Still 1: an ordinary line, even with priority lpWarn, does not go to the system log.
    EXPECT_EQ(sysLog.Records.size(), 1u);
  }
}

// --- Persistent objects --------------------------------------------------------------

TEST(Persistent, AnswersInterfacesWithoutCountingAndDescribesItself) {
  std::unique_ptr<TzbPersistent> p(new TzbPersistent);
  // The result -1 stands for no counting. The unique_ptr decides the lifetime, and releasing an
  // interface does not delete the object.
  EXPECT_EQ(p->_AddRef(), -1);
  EXPECT_EQ(p->_Release(), -1);
  void* out = nullptr;
  ASSERT_EQ(p->QueryInterface(zbObjectIdentityIID, &out), S_OK);
  // Asking for the identity gives the address of the object itself, which leads from an interface
  // back to the object.
  EXPECT_EQ(out, p.get());
  EXPECT_EQ(p->QueryInterface(IInterface::IID, &out), S_OK);
  EXPECT_EQ(p->QueryInterface(IzbComponentInfo31000::IID, &out), E_NOINTERFACE);
  // out still held a pointer from the query before, so this shows that a refused query clears it.
  EXPECT_EQ(out, nullptr);

  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
  // The object is stored as a nested container that it fills itself, so its class name can be read
  // back.
  data->AddObject("Engine", p.get(), 0);
  TzbIntf<IzbExceptionDataContainer> engine = data->GetValue(0)->AsContainer();
  EXPECT_EQ(ValueLines(*engine.Get()), (std::vector<std::string>{"SelfPtr", "ClassName=TzbPersistent"}));
}

TEST(Persistent, TrackedObjectsTellTheirObserversThatTheyDied) {
  std::unique_ptr<TzbLifetimeTrackedPersistent> p(new TzbLifetimeTrackedPersistent);
  TzbIntf<IzbLifetimeMonitorRef> monitor = p->GetLifetimeMontior();
  EXPECT_EQ(p->GetLifetimeMontior(), monitor);
  EXPECT_TRUE(monitor->IsAlive());
  // The monitor is held separately and therefore can still be asked after the object has gone.
  p.reset();
  EXPECT_FALSE(monitor->IsAlive());
}

}  // namespace

#include "remoting/zbllSessionNotifierIsolator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace {

// The channel end: counts what it hears; hearing after its Detach returned
// is the fault the isolator exists to prevent.
class TOwner : public TzbInterfacedObject, public IzbSessionNotifier {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  void SessionDisconnected() override {
    if (Detached.load()) ++Late;
    ++Told;
  }
  std::atomic<int> Told{0};
  std::atomic<int> Late{0};
  std::atomic<bool> Detached{false};
};

struct TSession {
  TSession() : List(zbNew<TzbSessionNotifications>(nullptr)) {}
  TzbSessionNotifications& Notifications() { return *static_cast<TzbSessionNotifications*>(List.Get()); }
  TzbIntf<IzbSessionNotifications> List;
};

struct TChannelEnd {
  explicit TChannelEnd(TSession& aSession)
      : Owner(zbNew<TOwner>()),
        Isolator(zbNew<TzbSessionNotifierIsolator>(static_cast<TOwner*>(Owner.Get()), aSession.List.Get())) {}
  TOwner& Own() { return *static_cast<TOwner*>(Owner.Get()); }
  int32_t IsolatorCount() { return static_cast<TzbSessionNotifierIsolator*>(Isolator.Get())->RefCount(); }
  void Detach() {
    Isolator->Detach();
    Own().Detached = true;
  }
  TzbIntf<IzbSessionNotifier> Owner;
  TzbIntf<IzbSessionNotifierIsolator> Isolator;
};

TEST(NotifierIsolator, AnOwnerThatDetachesFirstIsNeverTold) {
  TSession session;
  TChannelEnd end(session);
  EXPECT_EQ(end.IsolatorCount(), 2);  // ours and the session's
  end.Detach();
  EXPECT_EQ(end.IsolatorCount(), 1);  // the session forgot the registration
  session.Notifications().Disconnected();
  EXPECT_EQ(end.Own().Told.load(), 0);
  end.Detach();  // again: nothing
}

TEST(NotifierIsolator, AfterTheSessionEndedDetachDoesNothing) {
  TSession session;
  TChannelEnd end(session);
  session.Notifications().Disconnected();
  EXPECT_EQ(end.Own().Told.load(), 1);
  EXPECT_EQ(end.IsolatorCount(), 1);
  end.Detach();
  session.Notifications().Disconnected();
  EXPECT_EQ(end.Own().Told.load(), 1);
}

TEST(NotifierIsolator, TheSessionKeepsTheIsolatorNotTheOwner) {
  TSession session;
  TChannelEnd end(session);
  const int32_t ownerCount = static_cast<TOwner*>(end.Owner.Get())->RefCount();
  end.Isolator.Reset();  // the session still holds it
  EXPECT_EQ(static_cast<TOwner*>(end.Owner.Get())->RefCount(), ownerCount);
  session.Notifications().Disconnected();
  EXPECT_EQ(end.Own().Told.load(), 1);
}

TEST(NotifierIsolatorThreads, ASessionEndingWhileTheOwnerDetachesTellsAtMostOnce) {
  constexpr int kRounds = 2000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int told = 0;
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    TSession session;
    TChannelEnd end(session);
    std::latch start(2);
    std::thread ending([&] {
      start.arrive_and_wait();
      session.Notifications().Disconnected();
    });
    std::thread closing([&] {
      start.arrive_and_wait();
      end.Detach();
    });
    ending.join();
    closing.join();
    ASSERT_LE(end.Own().Told.load(), 1) << "round " << round;
    ASSERT_EQ(end.Own().Late.load(), 0) << "round " << round;
    told += end.Own().Told.load();
  }
  (void)told;
}

}  // namespace

/*
 * Checks that the peer version is kept per thread, that zbGetPeerVersion caps it at the engine's
 * own 41201, and that setting 0 or leaving a TzbPeerVersionScope brings that default back.
 */
#include "foundation/zbllTypes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

class PeerVersion : public ::testing::Test {
 protected:
  // The version outlives a test on the same thread, so it is cleared even when an assertion ended
  // the test early.
  void TearDown() override { zbSetThreadPeerVersion(0); }
};

TEST_F(PeerVersion, UnsetSetCappedAndCleared) {
  EXPECT_EQ(zbGetThreadPeerVersion(), 41201);
  EXPECT_EQ(zbGetPeerVersion(), 41201);

  zbSetThreadPeerVersion(30900);
  EXPECT_EQ(zbGetThreadPeerVersion(), 30900);
  EXPECT_EQ(zbGetPeerVersion(), 30900);

  // A newer peer is served in this engine's newest form.
  zbSetThreadPeerVersion(50000);
  EXPECT_EQ(zbGetThreadPeerVersion(), 50000);
  EXPECT_EQ(zbGetPeerVersion(), 41201);

  zbSetThreadPeerVersion(0);
  EXPECT_EQ(zbGetThreadPeerVersion(), 41201);
  EXPECT_EQ(zbGetPeerVersion(), 41201);
}

TEST_F(PeerVersion, IsNotSeenByAnotherThread) {
  zbSetThreadPeerVersion(30000);
  int32_t otherBefore = 0;
  int32_t otherAfter = 0;
  std::thread other([&] {
    // The new thread starts at 41201 and not at its creator's 30000.
    otherBefore = zbGetPeerVersion();
    zbSetThreadPeerVersion(20000);
    otherAfter = zbGetPeerVersion();
  });
  other.join();
  EXPECT_EQ(otherBefore, 41201);
  EXPECT_EQ(otherAfter, 20000);
  EXPECT_EQ(zbGetPeerVersion(), 30000);
}

TEST_F(PeerVersion, ScopeClearsAlsoOnException) {
  try {
    TzbPeerVersionScope scope(30900);
    EXPECT_EQ(zbGetPeerVersion(), 30900);
    throw std::runtime_error("request failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(zbGetThreadPeerVersion(), 41201);
}

}  // namespace

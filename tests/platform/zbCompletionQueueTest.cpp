#include "platform/zbCompletionQueue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Generous: only bounds a wait that fails the test when it runs out.
constexpr uint32_t cLongWait = 20000;

// Yields until aDone holds, for at most 15 s, well inside the waiters' own
// cLongWait: a loaded machine may take long to start or wake a thread.
template <class F>
void SpinUntil(F aDone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!aDone() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

struct SocketPair {
  int Fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd), 0); }
  ~SocketPair() { CloseBoth(); }
  void CloseBoth() {
    for (int& fd : Fd)
      if (fd >= 0) close(fd), fd = -1;
  }
  void Send(const void* aData, size_t aLength) const {
    ASSERT_EQ(send(Fd[1], aData, aLength, MSG_NOSIGNAL), static_cast<ssize_t>(aLength));
  }
};

TEST(CompletionQueue, EntriesComeOutInOrderWithKeyCountAndError) {
  TzbCompletionQueue queue;
  queue.Post(7, 100, 0);
  queue.Post(8, 0xDEADBEEFu, 32);
  queue.Post(9, 0, 0);
  TzbCompletion c;
  const TzbCompletion expected[] = {{7, 100, 0}, {8, 0xDEADBEEFu, 32}, {9, 0, 0}};
  for (const TzbCompletion& e : expected) {
    ASSERT_TRUE(queue.Wait(c, 0));
    EXPECT_EQ(c.Key, e.Key);
    EXPECT_EQ(c.Count, e.Count);
    EXPECT_EQ(c.Error, e.Error);
  }
  EXPECT_FALSE(queue.Wait(c, 10));
  EXPECT_EQ(queue.Waiting(), 0);
}

// The pool rule "one more worker when the last waiting one takes an entry"
// depends on Waiting() dropping in the same step as the entry is taken.
TEST(CompletionQueue, WaitingCountIsExactWhileThreadsSleepAndTake) {
  TzbCompletionQueue queue;
  constexpr int kThreads = 4;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      TzbCompletion c;
      if (queue.Wait(c, cLongWait)) taken.fetch_add(1);
    });
  SpinUntil([&] { return queue.Waiting() == kThreads; });
  ASSERT_EQ(queue.Waiting(), kThreads);
  for (int i = 1; i <= kThreads; ++i) {
    queue.Post(i, 0);
    SpinUntil([&] { return taken.load() == i; });
    ASSERT_EQ(taken.load(), i);
    EXPECT_EQ(queue.Waiting(), kThreads - i);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(queue.Pending(), 0u);
}

TEST(EpollReactor, ReceiveCompletesOnceAllBytesArrivedInPieces) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  char buffer[10] = {};
  ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 42));
  EXPECT_FALSE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 42)) << "one receive at a time";
  pair.Send("abcd", 4);
  TzbCompletion c;
  EXPECT_FALSE(queue.Wait(c, 50)) << "4 of 10 bytes must not complete the receive";
  pair.Send("efghij", 6);
  ASSERT_TRUE(queue.Wait(c, cLongWait));
  EXPECT_EQ(c.Key, 42u);
  EXPECT_EQ(c.Count, 10u);
  EXPECT_EQ(c.Error, 0u);
  EXPECT_EQ(std::memcmp(buffer, "abcdefghij", 10), 0);
  // Bytes already there complete a new receive at once.
  pair.Send("xyz", 3);
  ASSERT_TRUE(reactor.Receive(reg, buffer, 3, queue, 43));
  ASSERT_TRUE(queue.Wait(c, cLongWait));
  EXPECT_EQ(c.Key, 43u);
  EXPECT_EQ(c.Count, 3u);
  EXPECT_FALSE(reactor.Remove(reg));
}

// ReceiveNow hands a receive the bytes already there complete back to its
// caller and posts nothing; one it must wait for is posted as by Receive.
TEST(EpollReactor, ReceiveNowHandsBackWhatIsThereAndPostsOnlyWhatItWaitedFor) {
  using TReceive = TzbEpollReactor::TReceive;
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  char buffer[6] = {};
  TzbCompletion done;
  TzbCompletion c;

  pair.Send("abcdef", 6);
  ASSERT_EQ(reactor.ReceiveNow(reg, buffer, 4, queue, 5, done), TReceive::Completed);
  EXPECT_EQ(done.Key, 5u);
  EXPECT_EQ(done.Count, 4u);
  EXPECT_EQ(done.Error, 0u);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  EXPECT_EQ(queue.Pending(), 0u);

  // Two bytes there, four wanted: armed, completed by the reactor.
  done = TzbCompletion{};
  ASSERT_EQ(reactor.ReceiveNow(reg, buffer, 6, queue, 6, done), TReceive::Armed);
  EXPECT_EQ(done.Key, 0u) << "an armed receive hands nothing back";
  EXPECT_EQ(reactor.ReceiveNow(reg, buffer, 6, queue, 6, done), TReceive::Gone) << "one receive at a time";
  pair.Send("ghij", 4);
  ASSERT_TRUE(queue.Wait(c, cLongWait));
  EXPECT_EQ(c.Key, 6u);
  EXPECT_EQ(c.Count, 6u);
  EXPECT_EQ(std::memcmp(buffer, "efghij", 6), 0);

  // The end of the stream completes at once, short.
  close(pair.Fd[1]);
  pair.Fd[1] = -1;
  ASSERT_EQ(reactor.ReceiveNow(reg, buffer, 6, queue, 7, done), TReceive::Completed);
  EXPECT_EQ(done.Count, 0u);
  EXPECT_EQ(done.Error, 0u);
  EXPECT_FALSE(reactor.Remove(reg));
  EXPECT_EQ(reactor.ReceiveNow(reg, buffer, 6, queue, 8, done), TReceive::Gone);
  EXPECT_EQ(queue.Pending(), 0u);
}

// ReceiveAwaiting waits on the socket itself: bytes or the end of the stream
// that come while it waits are handed back at once; a wait that ends with
// nothing there leaves the receive armed, completed through the queue.
TEST(EpollReactor, ReceiveAwaitingTakesWhatComesWhileItWaitsAndArmsOtherwise) {
  using TReceive = TzbEpollReactor::TReceive;
  constexpr int kLongAwaitUs = 20000000;  // ends as soon as the socket is readable
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  char buffer[6] = {};
  TzbCompletion done;

  std::thread sender([&] { pair.Send("abcdefgh", 8); });
  ASSERT_EQ(reactor.ReceiveAwaiting(reg, buffer, 4, queue, 1, done, kLongAwaitUs), TReceive::Completed);
  sender.join();
  EXPECT_EQ(done.Key, 1u);
  EXPECT_EQ(done.Count, 4u);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  // What was read ahead completes without waiting.
  ASSERT_EQ(reactor.ReceiveAwaiting(reg, buffer, 4, queue, 2, done, kLongAwaitUs), TReceive::Completed);
  EXPECT_EQ(std::memcmp(buffer, "efgh", 4), 0);

  // Nothing comes within the wait: armed, and the reactor completes it.
  ASSERT_EQ(reactor.ReceiveAwaiting(reg, buffer, 6, queue, 3, done, 1000), TReceive::Armed);
  EXPECT_EQ(reactor.ReceiveAwaiting(reg, buffer, 6, queue, 3, done, 1000), TReceive::Gone) << "one receive at a time";
  pair.Send("ijklmn", 6);
  TzbCompletion c;
  ASSERT_TRUE(queue.Wait(c, cLongWait));
  EXPECT_EQ(c.Key, 3u);
  EXPECT_EQ(c.Count, 6u);
  EXPECT_EQ(std::memcmp(buffer, "ijklmn", 6), 0);

  // The peer closes while the receive waits: it completes short at once.
  std::thread closer([&] {
    close(pair.Fd[1]);
    pair.Fd[1] = -1;
  });
  ASSERT_EQ(reactor.ReceiveAwaiting(reg, buffer, 6, queue, 4, done, kLongAwaitUs), TReceive::Completed);
  closer.join();
  EXPECT_EQ(done.Count, 0u);
  EXPECT_EQ(done.Error, 0u);
  EXPECT_FALSE(reactor.Remove(reg));
  EXPECT_EQ(reactor.ReceiveAwaiting(reg, buffer, 6, queue, 5, done, 1000), TReceive::Gone);
  EXPECT_EQ(queue.Pending(), 0u);
}

// A reader that goes on reading the socket itself (a connection turned to
// server-to-client calls) first takes what the last receive read ahead:
// no byte is lost or repeated, and the order holds.
TEST(EpollReactor, BytesReadAheadGoToAReaderThatReadsTheSocketItself) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  pair.Send("headbodynext-message", 20);
  char buffer[8] = {};
  TzbCompletion done;
  ASSERT_EQ(reactor.ReceiveNow(reg, buffer, 4, queue, 1, done), TzbEpollReactor::TReceive::Completed);
  EXPECT_EQ(std::memcmp(buffer, "head", 4), 0);
  ASSERT_EQ(reactor.ReceiveNow(reg, buffer, 4, queue, 2, done), TzbEpollReactor::TReceive::Completed);
  EXPECT_EQ(std::memcmp(buffer, "body", 4), 0);

  char direct[12] = {};
  const size_t taken = reactor.TakeAhead(reg, direct, 5);
  EXPECT_EQ(taken, 5u) << "the read-ahead held the rest";
  EXPECT_EQ(std::memcmp(direct, "next-", 5), 0);
  const size_t rest = reactor.TakeAhead(reg, direct + taken, sizeof direct - taken);
  ASSERT_EQ(taken + rest, 12u);
  EXPECT_EQ(std::memcmp(direct, "next-message", 12), 0);
  EXPECT_EQ(reactor.TakeAhead(reg, direct, sizeof direct), 0u);
  // Nothing was left for the socket either, and later bytes come through it.
  pair.Send("z", 1);
  char last = 0;
  EXPECT_EQ(recv(pair.Fd[0], &last, 1, 0), 1);
  EXPECT_EQ(last, 'z');
  EXPECT_EQ(reactor.TakeAhead(reg + 1000, direct, sizeof direct), 0u) << "an unknown registration";
  reactor.Remove(reg);
}

// Registrations live in shards by number: many at once, receiving from
// several threads while others come and go, each read goes to its own
// registration and nothing is left behind.
TEST(EpollReactor, ManyRegistrationsReceiveFromSeveralThreadsWhileOthersComeAndGo) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  constexpr int kPairs = 150;  // more than the shards: some share one
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<uint64_t> regs;
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    regs.push_back(reactor.Add(pairs.back()->Fd[0]));
  }
  std::vector<uint32_t> values(kPairs, 0);
  std::atomic<int> wrong{0}, armed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      using TReceive = TzbEpollReactor::TReceive;
      for (int i = t; i < kPairs; i += kThreads) {
        const auto at = static_cast<size_t>(i);
        const auto value = static_cast<uint32_t>(i * 7919);
        // Every other value is there before the receive, the rest follows it.
        const bool before = i % 2 == 0;
        if (before) pairs[at]->Send(&value, sizeof value);
        TzbCompletion done;
        const TReceive r =
            reactor.ReceiveNow(regs[at], &values[at], sizeof value, queue, static_cast<uintptr_t>(i + 1), done);
        if (r != (before ? TReceive::Completed : TReceive::Armed)) wrong.fetch_add(1);
        if (before && done.Key != static_cast<uintptr_t>(i + 1)) wrong.fetch_add(1);
        if (!before) {
          armed.fetch_add(1);
          pairs[at]->Send(&value, sizeof value);
        }
        // A neighbour comes and goes meanwhile.
        SocketPair passing;
        reactor.Remove(reactor.Add(passing.Fd[0]));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each receive that had to wait is posted once, under its own key.
  std::vector<int> posted(kPairs + 1, 0);
  TzbCompletion c;
  for (int k = 0; k < armed.load(); ++k) {
    ASSERT_TRUE(queue.Wait(c, cLongWait));
    ASSERT_LE(c.Key, static_cast<uintptr_t>(kPairs));
    EXPECT_EQ(c.Count, sizeof(uint32_t));
    ++posted[c.Key];
  }
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(posted[static_cast<size_t>(i + 1)], i % 2) << i;
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], static_cast<uint32_t>(i * 7919)) << i;
  EXPECT_EQ(reactor.Registrations(), static_cast<size_t>(kPairs));
  for (uint64_t reg : regs) EXPECT_FALSE(reactor.Remove(reg));
  EXPECT_EQ(reactor.Registrations(), 0u);
}

TEST(EpollReactor, EndOfStreamAndShutdownPostShortCompletions) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  {
    SocketPair pair;
    const uint64_t reg = reactor.Add(pair.Fd[0]);
    char buffer[8];
    ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 1));
    pair.Send("ab", 2);
    close(pair.Fd[1]);
    pair.Fd[1] = -1;
    TzbCompletion c;
    ASSERT_TRUE(queue.Wait(c, cLongWait));
    EXPECT_EQ(c.Count, 2u);
    EXPECT_EQ(c.Error, 0u);
    reactor.Remove(reg);
  }
  {
    // A forced disconnect: shutdown on the reading side ends its own
    // pending receive, with the descriptor still open.
    SocketPair pair;
    const uint64_t reg = reactor.Add(pair.Fd[0]);
    char buffer[8];
    ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 2));
    ASSERT_EQ(shutdown(pair.Fd[0], SHUT_RDWR), 0);
    TzbCompletion c;
    ASSERT_TRUE(queue.Wait(c, cLongWait));
    EXPECT_EQ(c.Key, 2u);
    EXPECT_EQ(c.Count, 0u);
    reactor.Remove(reg);
  }
}

// After Remove the descriptor may be closed and its number handed to a new
// connection: the reactor must never read the new connection's bytes.
TEST(EpollReactor, RemovedRegistrationNeverReadsAReusedDescriptor) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  for (int round = 0; round < 200; ++round) {
    auto first = std::make_unique<SocketPair>();
    const int number = first->Fd[0];
    const uint64_t reg = reactor.Add(number);
    char buffer[4];
    ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 1));
    first->Send("ab", 2);  // readiness that may race the removal
    const bool dropped = reactor.Remove(reg);
    first.reset();
    SocketPair second;
    if (dropped) {
      // The armed receive went with the registration: nothing was posted.
      TzbCompletion c;
      EXPECT_FALSE(queue.Wait(c, 0));
    } else {
      TzbCompletion c;
      ASSERT_TRUE(queue.Wait(c, cLongWait));
    }
    second.Send("wxyz", 4);
    char check[4];
    ASSERT_EQ(recv(second.Fd[0], check, 4, MSG_WAITALL), 4) << "round " << round << ", descriptor " << number;
    EXPECT_EQ(std::memcmp(check, "wxyz", 4), 0);
  }
  EXPECT_EQ(reactor.Registrations(), 0u);
}

TEST(EpollReactor, StoppingWithArmedReceivesNeverHangs) {
  TzbCompletionQueue queue;
  SocketPair a, b;
  {
    TzbEpollReactor reactor;
    char buffer[2][16];
    ASSERT_TRUE(reactor.Receive(reactor.Add(a.Fd[0]), buffer[0], 16, queue, 1));
    ASSERT_TRUE(reactor.Receive(reactor.Add(b.Fd[0]), buffer[1], 16, queue, 2));
  }
  EXPECT_EQ(queue.Pending(), 0u);
  // The descriptors stay their owners'.
  a.Send("z", 1);
  char c;
  EXPECT_EQ(recv(a.Fd[0], &c, 1, 0), 1);
}

}  // namespace

namespace {

// A queue tied to its reactor: while one waiter sleeps, a second waits on
// the epoll set and takes a finished read itself; an entry posted while the
// only waiter polls reaches it at once; untying returns while it polls.
TEST(CompletionQueueTiedToReactor, APollingWaiterTakesReadsAndPostsAndUntyingEndsItsPoll) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  queue.SetReactor(&reactor);
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  char buffer[4] = {};
  ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), queue, 42));

  std::vector<TzbCompletion> got(2);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] { EXPECT_TRUE(queue.Wait(got[i], cLongWait)); });
    SpinUntil([&] { return queue.Waiting() == i + 1; });
  }
  ASSERT_EQ(queue.Waiting(), 2);
  pair.Send("abcd", 4);
  queue.Post(7, 1, 0);
  for (auto& t : waiters) t.join();
  // Each entry went to exactly one waiter, whichever path it took.
  std::vector<uintptr_t> keys{got[0].Key, got[1].Key};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<uintptr_t>{7, 42}));
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);

  // A lone waiter never polls (none sleeps beside it), so a post reaches it;
  // with a sleeper beside it, one polls and the post still gets taken.
  std::atomic<int> taken{0};
  for (int i = 0; i < 2; ++i)
    waiters[static_cast<size_t>(i)] = std::thread([&] {
      TzbCompletion c;
      if (queue.Wait(c, cLongWait)) taken.fetch_add(1);
    });
  SpinUntil([&] { return queue.Waiting() == 2; });
  queue.Post(8, 0, 0);
  SpinUntil([&] { return taken.load() == 1; });
  ASSERT_EQ(taken.load(), 1);
  // The one left may be polling: untying returns, and a post still reaches it.
  queue.SetReactor(nullptr);
  queue.Post(9, 0, 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(queue.Pending(), 0u);
  EXPECT_FALSE(reactor.Remove(reg));
}

// While a waiter of a tied queue polls, the reactor thread steps aside:
// reads meant for another queue are still completed (by the poller), and
// once the waiters have left the reactor thread completes them again.
TEST(CompletionQueueTiedToReactor, ReadsForAnotherQueueCompleteWhileWaitersPollAndAfterTheyLeft) {
  TzbCompletionQueue tied, other;
  TzbEpollReactor reactor;
  tied.SetReactor(&reactor);
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  char buffer[2] = {};
  auto readOnce = [&](uintptr_t aKey) {
    ASSERT_TRUE(reactor.Receive(reg, buffer, sizeof(buffer), other, aKey));
    pair.Send("ab", 2);
    TzbCompletion c;
    ASSERT_TRUE(other.Wait(c, cLongWait)) << aKey;
    EXPECT_EQ(c.Key, aKey);
    EXPECT_EQ(c.Count, 2u);
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      TzbCompletion c;
      EXPECT_TRUE(tied.Wait(c, cLongWait));
    });
    SpinUntil([&] { return tied.Waiting() == i + 1; });
  }
  ASSERT_EQ(tied.Waiting(), 2);
  for (uintptr_t key = 1; key <= 3; ++key) readOnce(key);
  tied.Post(0, 0, 0);
  tied.Post(0, 0, 0);
  for (auto& t : waiters) t.join();
  tied.SetReactor(nullptr);
  for (uintptr_t key = 4; key <= 6; ++key) readOnce(key);
  EXPECT_EQ(tied.Pending(), 0u);
  EXPECT_FALSE(reactor.Remove(reg));
}

// Many waiters, a stream of reads and posts: every entry is taken once, and
// no waiter is left behind while entries wait.
TEST(CompletionQueueTiedToReactor, ReadsAndPostsFromManyThreadsAreEachTakenOnce) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  queue.SetReactor(&reactor);
  constexpr int kPairs = 4;
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<uint64_t> regs;
  std::vector<char> buffers(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    regs.push_back(reactor.Add(pairs.back()->Fd[0]));
  }
  std::atomic<int> reads{0}, posts{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      TzbCompletion c;
      while (queue.Wait(c, cLongWait)) {
        if (c.Key == 0) return;
        if (c.Key >= 100) {
          posts.fetch_add(1);
          continue;
        }
        reads.fetch_add(1);
        // The next read of this pair is armed by whoever served the last.
        const size_t i = c.Key - 1;
        reactor.Receive(regs[i], &buffers[i], 1, queue, c.Key);
      }
    });
  for (int i = 0; i < kPairs; ++i)
    ASSERT_TRUE(reactor.Receive(regs[static_cast<size_t>(i)], &buffers[static_cast<size_t>(i)], 1, queue,
                                static_cast<uintptr_t>(i + 1)));
  for (int r = 0; r < kRounds; ++r) {
    for (auto& pair : pairs) pair->Send("x", 1);
    queue.Post(100 + static_cast<uintptr_t>(r), 0, 0);
    SpinUntil([&] { return reads.load() >= (r + 1) * kPairs; });
  }
  SpinUntil([&] { return posts.load() >= kRounds; });
  EXPECT_EQ(reads.load(), kRounds * kPairs);
  EXPECT_EQ(posts.load(), kRounds);
  for (int w = 0; w < 3; ++w) queue.Post(0, 0, 0);
  for (auto& t : workers) t.join();
  queue.SetReactor(nullptr);
  for (uint64_t reg : regs) reactor.Remove(reg);
}

}  // namespace

namespace {

// Framed messages (a 4-byte length, then a body of a pattern by sequence
// number) sent in chunks that split headers and bodies or carry several
// messages at once, bodies short and longer than a read-ahead, while the
// workers of a tied queue read each header and then its body as a pooled
// transport does: every message arrives whole and in order, and none waits
// for readiness that already came.
TEST(EpollReactor, FramedMessagesInAnyChunkingArriveWholeAndInOrderThroughTiedWaiters) {
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  queue.SetReactor(&reactor);
  SocketPair pair;
  const uint64_t reg = reactor.Add(pair.Fd[0]);
  constexpr uint32_t kMessages = 600;
  auto bodyLength = [](uint32_t aSeq) -> uint32_t { return aSeq % 7 == 0 ? 5000 + aSeq : (aSeq * 37) % 300; };
  auto bodyByte = [](uint32_t aSeq, uint32_t aAt) { return static_cast<uint8_t>(aSeq * 31 + aAt); };

  // The connection's reading state: one receive at a time, so whichever
  // worker serves a completion owns it until it starts the next receive.
  struct TReader {
    uint32_t Length = 0;
    bool InBody = false;
    uint32_t Seq = 0;
    std::vector<uint8_t> Body;
    bool Bad = false;
  } reader;
  std::atomic<uint32_t> served{0};
  auto startNext = [&] {
    void* into = reader.InBody ? static_cast<void*>(reader.Body.data()) : static_cast<void*>(&reader.Length);
    const size_t length = reader.InBody ? reader.Body.size() : sizeof(reader.Length);
    ASSERT_TRUE(reactor.Receive(reg, into, length, queue, 1));
  };
  auto serve = [&](const TzbCompletion& aDone) {
    if (!reader.InBody) {
      if (aDone.Count != sizeof(reader.Length) || reader.Length != bodyLength(reader.Seq)) reader.Bad = true;
      reader.Body.assign(reader.Length, 0);
      reader.InBody = reader.Length > 0;
      if (reader.InBody) return startNext();
    } else if (aDone.Count != reader.Body.size()) {
      reader.Bad = true;
    }
    for (uint32_t i = 0; i < reader.Body.size(); ++i)
      if (reader.Body[i] != bodyByte(reader.Seq, i)) reader.Bad = true;
    reader.InBody = false;
    ++reader.Seq;
    served.fetch_add(1);
    if (reader.Seq < kMessages && !reader.Bad) startNext();
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      TzbCompletion c;
      while (queue.Wait(c, cLongWait) && c.Key != 0) serve(c);
    });
  startNext();

  std::vector<uint8_t> stream;
  for (uint32_t seq = 0; seq < kMessages; ++seq) {
    const uint32_t length = bodyLength(seq);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&length);
    stream.insert(stream.end(), bytes, bytes + sizeof(length));
    for (uint32_t i = 0; i < length; ++i) stream.push_back(bodyByte(seq, i));
  }
  // Chunks of 1 to about 3 messages' worth, with pauses now and then so
  // that receives also wait for readiness.
  size_t at = 0;
  for (uint32_t step = 0; at < stream.size(); ++step) {
    const size_t chunk = std::min(stream.size() - at, static_cast<size_t>(step % 5 == 0 ? 1 : (step * 97) % 700 + 1));
    pair.Send(stream.data() + at, chunk);
    at += chunk;
    if (step % 16 == 0) SpinUntil([&] { return queue.Pending() == 0; });
  }
  SpinUntil([&] { return served.load() == kMessages || reader.Bad; });
  EXPECT_FALSE(reader.Bad) << "message " << reader.Seq;
  EXPECT_EQ(served.load(), kMessages);
  for (int w = 0; w < 3; ++w) queue.Post(0, 0, 0);
  for (auto& t : workers) t.join();
  queue.SetReactor(nullptr);
  EXPECT_FALSE(reactor.Remove(reg));
}

}  // namespace

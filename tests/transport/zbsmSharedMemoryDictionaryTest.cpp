// The shared-memory server dictionary: the entry's bytes, adding and
// removing entries, the drop of servers that no longer listen (also one
// killed in another process), a full list, names that do not fit, hostile
// list contents, and the broadcast thread's passes and pauses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbStringList.h"
#include "tests/transport/zbsmSharedMemoryTestSupport.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbsmSharedMemoryDictionary.h"

using namespace zbsmTest;

namespace {

// Dictionary tests that need no real server go through TFakeDictionary, which answers whether a
// name still listens from a set the test edits, so a server can "die" in one call. The later ones
// put real TzbSharedMemoryServer sections behind the real probe, one of them in a forked child.
// Objects built with the same prefix and port work on one shared list, so what one adds or drops
// shows in the other. Calls that add, list or broadcast also drop dead entries, so a test sets its
// live names before it calls them.
const TGUID kFirst("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
const TGUID kSecond("{11111111-2222-3333-4455-66778899AABB}");

// A dictionary whose listeners are a set of names the test keeps.
class TFakeDictionary : public TzbSharedMemoryDictionary {
 public:
  TFakeDictionary(const std::string& aPrefix, uint16_t aPort)
      : TzbSharedMemoryDictionary([aPrefix] { return aPrefix; }, aPort) {}

  void SetAlive(const std::string& aName, bool aAlive) {
    std::lock_guard guard(fLock);
    if (aAlive)
      fAlive.insert(aName);
    else
      fAlive.erase(aName);
  }
  // Not a plain read: GetServerNames drops the entries whose name is not in fAlive. Duplicates are
  // kept, so two servers of one name give two strings.
  std::vector<std::string> Names() {
    TStringList list;
    GetServerNames(list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
  }
  // Counts straight from the list under its lock and never asks ListenerAlive, so it shows what
  // earlier calls left behind without dropping anything itself.
  int UsedEntries() {
    Lock();
    int used = 0;
    for (const auto& entry : *List()) used += zbsmEntryUsed(entry) ? 1 : 0;
    Unlock();
    return used;
  }

 protected:
  // Stands in for the real probe. The comparison is exact, so a name in other letter case counts
  // as dead here.
  bool ListenerAlive(const std::string& aName) override {
    std::lock_guard guard(fLock);
    return fAlive.count(aName) > 0;
  }

 private:
  std::mutex fLock;
  std::set<std::string> fAlive;
};

class SharedMemoryDictionaryTest : public TSharedMemoryTest {};

TEST_F(SharedMemoryDictionaryTest, EntryBytesMatchTheStoredLayout) {
  TzbSharedMemoryDictionaryEntry entry;
  // The fill makes any byte that zbsmWriteEntry leaves alone show up as 0xCC; the unused rest of
  // the name must come out as zeros.
  std::memset(&entry, 0xCC, sizeof entry);
  zbsmWriteEntry(entry, "Srv", kFirst, zbVersionNumber);
  std::vector<uint8_t> golden(280, 0);
  const uint8_t used[] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(golden.data(), used, 4);
  const uint8_t name[] = {3, 'S', 'r', 'v'};
  std::memcpy(golden.data() + 4, name, 4);
  // The first three GUID fields are stored low byte first (0F1E2D3C becomes 3C 2D 1E 0F), the last
  // eight bytes in reading order. The ID follows 4 bytes of used word and 256 of name, hence
  // offset 260.
  const uint8_t id[] = {0x3C, 0x2D, 0x1E, 0x0F, 0x5A, 0x4B, 0x78, 0x69,
                        0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  std::memcpy(golden.data() + 260, id, 16);
  const uint8_t version[] = {0xF1, 0xA0, 0x00, 0x00};  // 41201
  std::memcpy(golden.data() + 276, version, 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 280), golden);

  EXPECT_TRUE(zbsmEntryUsed(entry));
  EXPECT_EQ(zbsmEntryName(entry), "Srv");
  EXPECT_TRUE(zbsmEntryID(entry) == kFirst);
  EXPECT_EQ(zbsmEntryVersion(entry), zbVersionNumber);
  zbsmClearEntry(entry);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 280), std::vector<uint8_t>(280, 0));
}

TEST_F(SharedMemoryDictionaryTest, AnyNonZeroUsedWordCountsAsUsed) {
  TzbSharedMemoryDictionaryEntry entry{};
  // Writing an entry stores 0xFFFFFFFF, but readers must not compare with that value.
  entry.smdeUsed = 1;
  EXPECT_TRUE(zbsmEntryUsed(entry));
  entry.smdeUsed = 0;
  EXPECT_FALSE(zbsmEntryUsed(entry));
}

TEST_F(SharedMemoryDictionaryTest, TwoGuidsOfOneNameGetTwoEntriesAndRemoveKeepsTheOther) {
  TFakeDictionary dictionary(Prefix(), Port());
  dictionary.SetAlive("Server", true);
  dictionary.Add("Server", kFirst, zbVersionNumber);
  dictionary.Add("Server", kSecond, zbVersionNumber);
  EXPECT_EQ(dictionary.Names(), (std::vector<std::string>{"Server", "Server"}));
  // A restarted server replaces its own entry.
  dictionary.Add("SERVER", kFirst, 7);
  // Still two, because names match without regard to case and the GUID decides which entry is
  // replaced. Names() would not do here: the fake knows only "Server" as alive.
  EXPECT_EQ(dictionary.UsedEntries(), 2);

  dictionary.Remove("server", kFirst);
  EXPECT_EQ(dictionary.UsedEntries(), 1);
  dictionary.Lock();
  bool secondLeft = false;
  // Each used entry overwrites the result, which is sound only because exactly one was counted
  // just before.
  for (const auto& entry : *dictionary.List())
    if (zbsmEntryUsed(entry)) secondLeft = zbsmEntryID(entry) == kSecond;
  dictionary.Unlock();
  EXPECT_TRUE(secondLeft);
  // Nothing found is no error.
  dictionary.Remove("Other", kFirst);
  EXPECT_EQ(dictionary.UsedEntries(), 1);
}

TEST_F(SharedMemoryDictionaryTest, EveryProcessObjectSeesTheSameList) {
  TFakeDictionary first(Prefix(), Port());
  TFakeDictionary second(Prefix(), Port());
  // Each object has its own set of live names. Without this line the second one would take the
  // entry for dead and drop it from the list both share.
  second.SetAlive("Shared", true);
  first.SetAlive("Shared", true);
  first.Add("Shared", kFirst, 1);
  EXPECT_EQ(second.Names(), std::vector<std::string>{"Shared"});
  // Another port is another dictionary.
  TFakeDictionary other(Prefix(), static_cast<uint16_t>(Port() + 1));
  EXPECT_TRUE(other.Names().empty());
}

TEST_F(SharedMemoryDictionaryTest, ServersThatNoLongerListenAreDroppedByAddListAndBroadcast) {
  TFakeDictionary dictionary(Prefix(), Port());
  for (const char* name : {"A", "B", "C"}) dictionary.SetAlive(name, true);
  dictionary.Add("A", kFirst, 1);
  dictionary.Add("B", kFirst, 1);

  dictionary.SetAlive("A", false);
  dictionary.Add("C", kFirst, 1);  // Add drops it
  // A and B were in, A went and C came: two. Had Add kept the dead A, this would be three.
  EXPECT_EQ(dictionary.UsedEntries(), 2);

  dictionary.SetAlive("B", false);
  EXPECT_EQ(dictionary.Names(), std::vector<std::string>{"C"});  // so does the list

  dictionary.SetAlive("A", true);
  // The list now holds C and A again; once A is dead, the pass must report C alone and also free
  // A's entry, not merely skip it.
  dictionary.Add("A", kSecond, 1);
  dictionary.SetAlive("A", false);
  TzbIntf<TReplyCollector> collector(zbNew<TReplyCollector>());
  dictionary.CallBroadcastHandler(collector.Get());  // and a broadcast pass
  EXPECT_EQ(collector->Names(), std::vector<std::string>{"C"});
  EXPECT_EQ(dictionary.UsedEntries(), 1);
}

TEST_F(SharedMemoryDictionaryTest, TheTwoHundredFiftySeventhLiveServerFindsItFull) {
  TFakeDictionary dictionary(Prefix(), Port());
  // All 257 names are alive, the extra one included, so Add finds no dead entry to reuse and must
  // fail.
  for (int i = 0; i < 257; ++i) dictionary.SetAlive("S" + std::to_string(i), true);
  for (int i = 0; i < 256; ++i) dictionary.Add("S" + std::to_string(i), kFirst, i);
  const std::string message = zbMessageOf([&] { dictionary.Add("S256", kFirst, 256); });
  EXPECT_TRUE(zbContains(message, "SharedMemoryDictionary is full")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { dictionary.Add("S256", kFirst, 256); }), 0u);
  // A dead one makes room.
  dictionary.SetAlive("S17", false);
  dictionary.Add("S256", kFirst, 256);
  // 256 entries, less the dropped S17, plus S256.
  EXPECT_EQ(dictionary.UsedEntries(), 256);
}

TEST_F(SharedMemoryDictionaryTest, LongNamesAreCutAndForeignCharactersComeBackAltered) {
  TFakeDictionary dictionary(Prefix(), Port());
  const std::string longName(300, 'n');
  // The length byte allows 255 characters. Only the cut name is set alive, so the entry survives
  // the listing only if the probe asks for the name as stored, not as given.
  dictionary.SetAlive(longName.substr(0, 255), true);
  dictionary.Add(longName, kFirst, 1);
  EXPECT_EQ(dictionary.Names(), std::vector<std::string>{longName.substr(0, 255)});

  TzbSharedMemoryDictionaryEntry entry{};
  zbsmWriteEntry(entry, "Caf\xC3\xA9 \xE6\x9D\xB1", kFirst, 1);  // é is in code page 1252, 東 is not
  const std::string back = zbsmEntryName(entry);
  // Six bytes: three for "Caf", two for é in UTF-8 and one for the space. What stands in for the
  // last character is left open; it only must differ.
  EXPECT_EQ(back.substr(0, 6), "Caf\xC3\xA9 ");
  EXPECT_NE(back, "Caf\xC3\xA9 \xE6\x9D\xB1");
}

TEST_F(SharedMemoryDictionaryTest, HostileListContentsNeverLeaveTheirEntry) {
  TFakeDictionary dictionary(Prefix(), Port());
  // Names with path characters, dots, no terminator, every length byte.
  dictionary.Lock();
  // A fixed non-zero seed gives the same bytes on each run, and a xorshift state that starts
  // non-zero never becomes zero.
  uint32_t state = 0x9E3779B9;
  for (auto& entry : *dictionary.List()) {
    auto* bytes = reinterpret_cast<uint8_t*>(&entry);
    for (size_t i = 0; i < sizeof entry; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      bytes[i] = static_cast<uint8_t>(state);
    }
  }
  auto& list = *dictionary.List();
  const char* nasty[] = {"../../etc/passwd", "/", "..", "a/b", "", "\\"};
  for (size_t i = 0; i < std::size(nasty); ++i) {
    // The first six entries get a chosen name over the random bytes. No terminator is written, so
    // only the length byte says where the name ends; for "" it is 0.
    list[i].smdeUsed = 0xFFFFFFFF;
    list[i].smdeName[0] = static_cast<uint8_t>(std::strlen(nasty[i]));
    std::memcpy(list[i].smdeName + 1, nasty[i], std::strlen(nasty[i]));
  }
  dictionary.Unlock();
  // The real probe: every name goes through the object layer's escaping.
  TzbSharedMemoryDictionary real([prefix = Prefix()] { return prefix; }, Port());
  TStringList names;
  real.GetServerNames(names);
  EXPECT_EQ(names.Count(), 0);
  // The real object did the dropping and the fake sees the result, as both use one prefix and
  // port. No name here has a listener, so nothing may remain.
  EXPECT_EQ(dictionary.UsedEntries(), 0);
}

// --- With real listeners ---------------------------------------------------------

TEST_F(SharedMemoryDictionaryTest, AListenerSectionKeepsItsEntryUntilItDisconnects) {
  TzbSharedMemoryDictionary dictionary([prefix = Prefix()] { return prefix; }, Port());
  // The section name is built from the same prefix, port and server name as the entry added below;
  // that is how the probe finds this listener.
  auto listener = std::make_unique<TzbSharedMemoryServer>([prefix = Prefix()] { return prefix; }, nullptr,
                                                          Owner(), zbsmListenerBaseName(Prefix(), Port(), "Live"));
  dictionary.Add("Live", kFirst, zbVersionNumber);
  dictionary.Add("Gone", kSecond, zbVersionNumber);  // no listener at all
  TStringList names;
  dictionary.GetServerNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "Live");

  // A stopping listener has set its disconnected event: dropped although
  // its objects may still be there.
  listener->Disconnect();
  // Emptied first, so that the count below can only come from the second call.
  names.Clear();
  dictionary.GetServerNames(names);
  EXPECT_EQ(names.Count(), 0);
}

TEST_F(SharedMemoryDictionaryTest, AKilledServersEntryIsDroppedByTheNextList) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer lets no forked child start threads";
#endif
  const std::string prefix = Prefix();
  const uint16_t port = Port();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: a listener section and its entry, then it waits to die.
    ::close(ready[0]);
    // No exception may leave the child's branch, or the child would go on running the parent's
    // test code. _exit ends it without the exit handlers copied from the parent.
    try {
      InstallWindowHooks();
      // The child needs a mutex owner of its own: fork copies only the calling thread, so an
      // owner's thread in the parent does not exist here.
      std::unique_ptr<TzbSharedMemoryMutexOwner> owner(zbNew<TzbSharedMemoryMutexOwner>(nullptr));
      TzbSharedMemoryServer listener([prefix] { return prefix; }, nullptr, owner.get(),
                                     zbsmListenerBaseName(prefix, port, "Doomed"));
      TzbSharedMemoryDictionary dictionary([prefix] { return prefix; }, port);
      dictionary.Add("Doomed", kFirst, zbVersionNumber);
      const char ok = 1;
      (void)!::write(ready[1], &ok, 1);
      // Leaving this block would run the destructors and take the listener down in good order; the
      // kill has to find everything still in place. The loop is there because pause returns after
      // a handled signal.
      for (;;) ::pause();
    } catch (...) {
      ::_exit(2);
    }
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent has closed its own write end, so if the child dies early this read returns 0 and
  // the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);

  TzbSharedMemoryDictionary dictionary([prefix] { return prefix; }, port);
  TStringList names;
  dictionary.GetServerNames(names);
  EXPECT_EQ(names.Count(), 1);

  ::kill(child, SIGKILL);
  // Waiting for the child ensures that it has really ended before the list is read again.
  int status = 0;
  ::waitpid(child, &status, 0);
  names.Clear();
  dictionary.GetServerNames(names);
  EXPECT_EQ(names.Count(), 0);
}

// --- Broadcast thread -------------------------------------------------------------

TEST_F(SharedMemoryDictionaryTest, ABroadcastReportsEveryLiveEntryAtItsInterval) {
  TzbSharedMemoryDictionary dictionary([prefix = Prefix()] { return prefix; }, Port());
  auto listener = std::make_unique<TzbSharedMemoryServer>([prefix = Prefix()] { return prefix; }, nullptr,
                                                          Owner(), zbsmListenerBaseName(Prefix(), Port(), "Heard"));
  dictionary.Add("Heard", kFirst, 4711);
  TzbIntf<TReplyCollector> collector(zbNew<TReplyCollector>());
  TzbSharedMemoryBroadcastListenThread* thread = nullptr;
  {
    TzbIntf<IzbActiveBroadcast> broadcast(
        zbNew<TzbSharedMemoryActiveBroadcast>(nullptr, [prefix = Prefix()] { return prefix; }, Port(),
                                              collector.Get(), 5));
    thread = static_cast<TzbSharedMemoryActiveBroadcast*>(broadcast.Get())->Thread();
    // One live entry gives one reply per pass, so three passes account for the three replies
    // expected below.
    ASSERT_TRUE(WaitUntil([&] { return thread->Passes() >= 3; }));
    broadcast->Stop();
    broadcast->Suspend();  // nothing left to pause
  }
  const auto replies = collector->Replies();
  ASSERT_GE(replies.size(), 3u);
  EXPECT_EQ(replies[0].Name, "Heard");
  EXPECT_TRUE(replies[0].ID == kFirst);
  EXPECT_EQ(replies[0].Version, 4711);
}

TEST_F(SharedMemoryDictionaryTest, TwoPausesNeedTwoResumes) {
  TzbIntf<TReplyCollector> collector(zbNew<TReplyCollector>());
  TzbIntf<IzbActiveBroadcast> broadcast(zbNew<TzbSharedMemoryActiveBroadcast>(
      nullptr, [prefix = Prefix()] { return prefix; }, Port(), collector.Get(), 1));
  auto* thread = static_cast<TzbSharedMemoryActiveBroadcast*>(broadcast.Get())->Thread();
  ASSERT_TRUE(WaitUntil([&] { return thread->Passes() >= 1; }));
  broadcast->Suspend();
  broadcast->Suspend();
  // The pass under way still finishes; then the thread waits, without a
  // limit, for the resumption (its interval wait has one).
  ASSERT_TRUE(zbWaitUntilAsleepInFutex(static_cast<pid_t>(thread->ThreadID()), nullptr, 30000, true));
  // Read only once the thread sleeps; before that, the pass under way could still raise the count
  // and spoil the comparison.
  const uint32_t settled = thread->Passes();
  broadcast->Resume();
  // Gives a thread wrongly released by the first Resume time to make a pass and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(thread->Passes(), settled);
  broadcast->Resume();
  // Asks for at least three new passes (from 4 to 7, say), so the thread must be back in its
  // regular loop and not just let through once.
  EXPECT_TRUE(WaitUntil([&] { return thread->Passes() > settled + 2; }));
  broadcast->Stop();
}

}  // namespace

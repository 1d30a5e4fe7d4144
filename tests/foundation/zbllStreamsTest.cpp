/*
 * Exercises the in-memory streams through their public calls: one that owns growing memory, one
 * laid over a caller's block, and two that own a string or a byte vector. Pattern supplies
 * recognisable bytes, the tests write, seek, resize or load, and Contents reads the result back
 * for comparison. For the growing stream the checks also follow where the bytes live: on the heap
 * up to a limit, then in mapped address space, where the reserved and committed amounts are
 * counted apart. Several tests place mappings of their own beside a stream to decide whether it
 * can grow in place, so there the order of mapping, writing and unmapping matters.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"

namespace {

// Bytes step by 31 modulo 256, so with seed 1 they start 1, 32, 63. As 31 is odd, all 256 values
// occur before the sequence repeats.
std::vector<uint8_t> Pattern(size_t aSize, uint8_t aSeed = 1) {
  std::vector<uint8_t> v(aSize);
  for (size_t i = 0; i < aSize; ++i) v[i] = static_cast<uint8_t>(i * 31 + aSeed);
  return v;
}

// Copies Size() bytes straight from Memory() and so neither uses nor moves the position. On an
// empty stream the pointer may be null, which is fine with a length of zero.
std::vector<uint8_t> Contents(TzbCustomMemoryStream& aStream) {
  const auto* p = static_cast<const uint8_t*>(aStream.Memory());
  return std::vector<uint8_t>(p, p + aStream.Size());
}

}  // namespace

TEST(MemoryStream, FirstReservationFollowsTheInitialSize) {
  struct Case {
    int32_t initial;
    int32_t reserve;
  };
  // -1 selects 64 KB, while 0, other negatives and sizes below 64 KB get 512 KB. From 65536 on the
  // size is rounded up to a multiple of 64 KB: 1000000 needs 16 blocks, 1048576 bytes. INT32_MAX
  // ends at 0x7FFF0000, the largest such multiple that a signed 32-bit value holds.
  const Case cases[] = {{-1, 65536},     {0, 524288},      {-5, 524288},
                        {65535, 524288}, {65536, 65536},   {65537, 131072},
                        {1000000, 1048576}, {INT32_MAX, 0x7FFF0000}};
  for (const Case& c : cases) {
    TzbMemoryStream s(c.initial);
    EXPECT_EQ(s.ReserveInitial(), c.reserve) << c.initial;
    EXPECT_EQ(s.Reserved(), 0) << "nothing is reserved before the first write";
    EXPECT_EQ(s.Memory(), nullptr);
  }
}

TEST(MemoryStream, ReservesAheadAndCommitsPages) {
  TzbMemoryStream s(-1);
  const uint8_t one = 7;
  EXPECT_EQ(s.Write(&one, 1), 1);
  EXPECT_EQ(s.Reserved(), 65536);
  // Commitment goes by whole 4096-byte pages, so a single byte costs one page out of the 64 KB
  // reserved.
  EXPECT_EQ(s.Commited(), 4096);
  EXPECT_EQ(s.Size(), 1);

  TzbMemoryStream big(-1);
  const auto data = Pattern(100000);
  big.WriteBuffer(data.data(), 100000);
  EXPECT_EQ(big.Reserved(), 131072);
  // 100000 bytes touch 25 pages, and 25 * 4096 is 102400. The reservation is counted separately
  // and stands at 131072.
  EXPECT_EQ(big.Commited(), 102400);
  EXPECT_EQ(Contents(big), data);
}

TEST(MemoryStream, GrowsInPlaceWhenTheNextAddressesAreFree) {
  // The system places a new mapping at the top of the highest gap that fits.
  // Fill the gaps with 128 KB mappings until one lands right below a
  // blocker, then give that spot to the stream (its first reservation, past
  // the heap) and release the blocker above it.
  const auto data = Pattern(200000);
  // This is what a fresh stream reserves for the first write of 70000 bytes below: 64 KB is too
  // small, so it takes 128 KB. The fillers need the same size to land where that reservation
  // would.
  constexpr size_t k128K = 131072;
  constexpr size_t kBlocker = 3 * k128K;
  auto map = [](size_t aSize) {
    return static_cast<uint8_t*>(
        mmap(nullptr, aSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  };
  // The blocker is the top of a larger mapping whose lower part is released,
  // so there is free room right below it.
  uint8_t* region = map(4 * k128K + kBlocker);
  ASSERT_NE(region, MAP_FAILED);
  uint8_t* blocker = region + 4 * k128K;
  munmap(region, 4 * k128K);
  std::vector<uint8_t*> fillers;
  uint8_t* spot = nullptr;
  // The bound ends the search if no filler ever touches the blocker; the check on spot then fails
  // the test.
  while (fillers.size() < 100000) {
    uint8_t* f = map(k128K);
    ASSERT_NE(f, MAP_FAILED);
    if (f + k128K == blocker) {
      spot = f;
      // The hole just opened must still be free when the stream makes its reservation, so no other
      // mapping may be made between here and the first write.
      munmap(f, k128K);
      break;
    }
    fillers.push_back(f);
  }
  ASSERT_NE(spot, nullptr);
  TzbMemoryStream s(-1);
  // 70000 bytes exceed the heap limit of 65536, so the very first write maps memory and takes the
  // prepared hole.
  s.WriteBuffer(data.data(), 70000);
  auto* base = static_cast<uint8_t*>(s.Memory());
  // The blocker may go only after the stream has mapped. Released earlier, it would merge with the
  // hole into a larger gap, and the reservation could land higher up.
  munmap(blocker, kBlocker);
  for (uint8_t* f : fillers) munmap(f, k128K);
  // Checked after the fillers are unmapped, so a failure here does not leave them behind. Without
  // this placement the growth checks below would prove nothing.
  ASSERT_EQ(base, spot);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(s.Reserved(), 131072);

  s.WriteBuffer(data.data() + 70000, 130000);
  EXPECT_EQ(s.Memory(), base);
  ASSERT_NE(s.ReservedBases(), nullptr);
  // Growth in place adds a second 128 KB reservation directly behind the first instead of
  // replacing it. The data keep their address, and both bases are listed.
  EXPECT_EQ(*s.ReservedBases(), (std::vector<void*>{base, base + k128K}));
  EXPECT_EQ(s.Reserved(), 262144);
  // 200000 bytes need 49 pages, and 49 * 4096 is 200704, which reaches into the second
  // reservation.
  EXPECT_EQ(s.Commited(), 200704);
  EXPECT_EQ(Contents(s), data);
  s.Clear();
  EXPECT_EQ(s.ReservedBases(), nullptr);
}

TEST(MemoryStream, MovesWhenTheNextAddressesAreTaken) {
  // From the heap into the first reservation, and from a reservation whose
  // next addresses are taken into a larger one.
  struct Case {
    int32_t first, total, reserved;
  };
  // Capacity doubles until the total fits. The first case goes from 65536 to 131072; the second
  // starts at 131072 and passes 262144, too small for 300000, to reach 524288.
  const Case cases[] = {{5000, 100000, 131072}, {70000, 300000, 524288}};
  const auto data = Pattern(300000);
  for (const Case& c : cases) {
    TzbMemoryStream s(-1);
    s.WriteBuffer(data.data(), c.first);
    auto* base = static_cast<uint8_t*>(s.Memory());
    const int32_t before = s.Reserved();
    // MAP_FIXED_NOREPLACE refuses to overwrite a mapping that is already there. Kernels that don't
    // know the flag treat the address as a hint and may return another one, so a stray result is
    // unmapped below.
    void* blocker = mmap(base + before, 4096, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (blocker != base + before) {
      if (blocker != MAP_FAILED) munmap(blocker, 4096);
      // Something else lies there already, which blocks just as well.
    }
    s.WriteBuffer(data.data() + c.first, c.total - c.first);
    EXPECT_NE(s.Memory(), base) << c.first;
    EXPECT_FALSE(s.OnHeap()) << c.first;
    // After a move all data lie in one new reservation, so there is no list of several bases.
    EXPECT_EQ(s.ReservedBases(), nullptr) << c.first;
    EXPECT_EQ(s.Reserved(), c.reserved) << c.first;
    EXPECT_EQ(Contents(s), std::vector<uint8_t>(data.begin(), data.begin() + c.total)) << c.first;
    // Only a mapping this test made at that exact address may be unmapped; anything else there
    // belongs to someone else.
    if (blocker == base + before) munmap(blocker, 4096);
  }
}

TEST(MemoryStream, SmallStreamsLiveOnTheHeapAndMapNothing) {
  // Capacity is counted as for a mapped stream; nothing is mapped, not even
  // by the destructor.
  const auto data = Pattern(70000);
  struct Case {
    const char* name;
    int32_t initial;
    void (*steps)(TzbMemoryStream&, const std::vector<uint8_t>&);
    int32_t size, reserved, committed;
  };
  // The reserved and committed figures are bookkeeping here, since the bytes sit in a heap block.
  // A 64 MiB first reservation is reported in full although only 10 bytes were written, and a size
  // of 60000 counts as 15 pages, 61440 bytes.
  const Case cases[] = {
      {"one byte", -1, [](TzbMemoryStream& s, const auto& d) { s.WriteBuffer(d.data(), 1); }, 1, 65536, 4096},
      {"up to the limit piece by piece", -1,
       [](TzbMemoryStream& s, const auto& d) {
         // 65 pieces of 1000 bytes and a last one of 536 end exactly at the limit, which still
         // belongs to the heap.
         for (int32_t at = 0; at < zbMemoryStreamHeapLimit; at += 1000)
           s.WriteBuffer(d.data() + at, std::min(1000, zbMemoryStreamHeapLimit - at));
       },
       65536, 65536, 65536},
      {"a large first reservation", 0, [](TzbMemoryStream& s, const auto& d) { s.WriteBuffer(d.data(), 10); },
       10, 524288, 4096},
      {"a huge first reservation", 0x4000000,
       [](TzbMemoryStream& s, const auto& d) { s.WriteBuffer(d.data(), 10); }, 10, 0x4000000, 4096},
      {"size set", -1, [](TzbMemoryStream& s, const auto&) { s.SetSize(60000); }, 60000, 65536, 61440},
      {"capacity set", -1, [](TzbMemoryStream& s, const auto&) { s.SetCapacity(65536); }, 0, 65536, 65536},
      {"shrunk and refilled", -1,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 10000);
         // Shrinking gives no pages back: the 10000 bytes took three, and 12288 stays committed
         // even though only 100 bytes follow.
         s.SetSize(0);
         s.WriteBuffer(d.data(), 100);
       },
       100, 65536, 12288},
      {"cleared and rewritten", -1,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 10000);
         // Unlike a size of zero, Clear drops the pages, so the next byte starts again at 4096.
         s.Clear();
         s.WriteBuffer(d.data(), 1);
       },
       1, 65536, 4096},
      {"loaded", -1,
       [](TzbMemoryStream& s, const auto& d) {
         // The static stream takes a writable pointer, hence the cast; loading only reads from it.
         TzbStaticMemoryStream source(const_cast<uint8_t*>(d.data()), 5000);
         s.LoadFromStream(source);
       },
       5000, 65536, 8192},
  };
  for (const Case& c : cases) {
    // The counter is shared by all streams of the process, so only its change over the test means
    // anything.
    const uint64_t before = TzbMemoryStream::MappingCalls();
    {
      TzbMemoryStream s(c.initial);
      c.steps(s, data);
      EXPECT_TRUE(s.OnHeap()) << c.name;
      EXPECT_EQ(s.Size(), c.size) << c.name;
      EXPECT_EQ(s.Reserved(), c.reserved) << c.name;
      EXPECT_EQ(s.Commited(), c.committed) << c.name;
      EXPECT_EQ(s.ReservedBases(), nullptr) << c.name;
    }
    // Compared after the inner block has closed, so that a release made by the destructor would be
    // counted too.
    EXPECT_EQ(TzbMemoryStream::MappingCalls(), before) << c.name;
  }
}

TEST(MemoryStream, GrowsFromTheHeapIntoTheReservationItStandsFor) {
  const auto data = Pattern(200000);
  struct Case {
    int32_t initial, total, reserved;
  };
  const Case cases[] = {{-1, 65537, 131072}, {-1, 200000, 262144}, {0, 100000, 524288}};
  for (const Case& c : cases) {
    const uint64_t before = TzbMemoryStream::MappingCalls();
    {
      TzbMemoryStream s(c.initial);
      s.WriteBuffer(data.data(), 1000);
      // The second write starts inside the existing 1000 bytes, so it overwrites 500 of them and
      // extends the stream in one call. This shows that the old bytes survive the move and that
      // the write lands at the right offset.
      s.SetPosition(500);
      s.WriteBuffer(data.data() + 500, c.total - 500);
      EXPECT_FALSE(s.OnHeap()) << c.total;
      EXPECT_EQ(s.Reserved(), c.reserved) << c.total;
      // Rounds up to whole pages: for 65537 the sum is 69632, exactly 17 pages.
      EXPECT_EQ(s.Commited(), (c.total + 4095) / 4096 * 4096) << c.total;
      EXPECT_EQ(Contents(s), std::vector<uint8_t>(data.begin(), data.begin() + c.total)) << c.total;
      EXPECT_EQ(TzbMemoryStream::MappingCalls(), before + 2) << "one reservation, one commit";
      // Ten bytes would fit on the heap again, but shrinking does not move the data back.
      s.SetSize(10);
      EXPECT_FALSE(s.OnHeap()) << "a mapped stream stays mapped until cleared";
    }
    EXPECT_EQ(TzbMemoryStream::MappingCalls(), before + 3) << "one release";
  }
}

TEST(MemoryStream, HeapBytesNeverWrittenReadAsZero) {
  // Heap blocks come back with what they held before: leave such blocks
  // behind, of every size the streams below take.
  for (int32_t size = 4096; size <= zbMemoryStreamHeapLimit; size *= 2) {
    // The allocator may hand these blocks out again with their 0xFF bytes, which would make a heap
    // stream that forgets to clear its memory show them.
    void* stale = std::malloc(static_cast<size_t>(size));
    ASSERT_NE(stale, nullptr);
    std::memset(stale, 0xFF, static_cast<size_t>(size));
    std::free(stale);
  }
  struct Case {
    const char* name;
    void (*steps)(TzbMemoryStream&);
    int32_t zeroFrom, size;
  };
  const Case cases[] = {
      {"size set", [](TzbMemoryStream& s) { s.SetSize(60000); }, 0, 60000},
      {"written past the end",
       [](TzbMemoryStream& s) {
         const uint8_t x = 1;
         s.WriteBuffer(&x, 1);
         // The gap from 1 to 29999 must read as zero. The byte at 30000 is the one written, so the
         // real size is 30001 and the check on the size asks only for at least 30000.
         s.SetPosition(30000);
         s.WriteBuffer(&x, 1);
       },
       1, 30000},
      {"grown after a small write",
       [](TzbMemoryStream& s) {
         const std::vector<uint8_t> ones(3000, 1);
         s.WriteBuffer(ones.data(), 3000);
         s.SetSize(40000);
       },
       3000, 40000},
      {"capacity set, then size", [](TzbMemoryStream& s) {
         s.SetCapacity(65536);
         s.SetSize(65536);
       },
       0, 65536},
  };
  for (const Case& c : cases) {
    TzbMemoryStream s(-1);
    c.steps(s);
    ASSERT_GE(s.Size(), c.size) << c.name;
    const auto got = Contents(s);
    EXPECT_EQ(std::count(got.begin() + c.zeroFrom, got.begin() + c.size, 0), c.size - c.zeroFrom) << c.name;
  }
}

TEST(MemoryStream, ShrinkKeepsPagesAndRegrowthShowsZeros) {
  TzbMemoryStream s(-1);
  const std::vector<uint8_t> ones(10000, 0xFF);
  s.WriteBuffer(ones.data(), 10000);
  s.SetSize(100);
  EXPECT_EQ(s.Commited(), 12288);
  EXPECT_EQ(s.Position(), 100) << "a position beyond the new size moves to the end";

  // A write past the end: the gap reads as zero, not as the old bytes.
  s.SetPosition(5000);
  const uint8_t x = 1;
  s.WriteBuffer(&x, 1);
  auto c = Contents(s);
  ASSERT_EQ(c.size(), 5001u);
  EXPECT_EQ(std::count(c.begin() + 100, c.begin() + 5000, 0), 4900);
  EXPECT_EQ(c[5000], 1);

  // SetSize growing after a shrink.
  s.SetSize(10);
  // The regrown range covers the byte written at 5000 as well as old 0xFF bytes; all 8990 from 10
  // on must be zero. 9000 bytes fit the three pages already committed.
  s.SetSize(9000);
  c = Contents(s);
  EXPECT_EQ(std::count(c.begin() + 10, c.end(), 0), 8990);
  EXPECT_EQ(c[9], 0xFF);
  EXPECT_EQ(s.Commited(), 12288);

  s.Clear();
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Commited(), 0);
  EXPECT_EQ(s.Reserved(), 0);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, SeekDoesNotClampAndEdgesReadNothing) {
  TzbMemoryStream s(-1);
  const auto data = Pattern(100);
  s.WriteBuffer(data.data(), 100);
  // A positive offset from the end adds to the size here, 100 + 10, and the position may lie
  // outside the data. A later move of -200 gives -90, where reads and writes transfer nothing.
  EXPECT_EQ(s.Seek(10, soFromEnd), 110);
  uint8_t buf[8];
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Seek(-200, soFromCurrent), -90);
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Write(buf, 8), 0);
  EXPECT_EQ(s.Seek(5, 7), -90) << "an unknown origin leaves the position";
  s.SetPosition(96);
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_EQ(s.Read(buf, -1), 0);

  TzbMemoryStream empty(-1);
  // A write of no bytes does not trigger the first reservation.
  EXPECT_EQ(empty.Write(buf, 0), 0);
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.Reserved(), 0);
}

TEST(MemoryStream, ThirtyTwoBitLimitsLeaveTheStreamUnchanged) {
  TzbMemoryStream s(-1);
  const uint8_t x = 9;
  s.WriteBuffer(&x, 1);
  void* memory = s.Memory();
  // Rounding INT32_MAX up to a page would give 2^31, one more than a signed 32-bit size holds.
  EXPECT_THROW(s.SetSize(INT32_MAX), EOutOfMemory);
  // Position and count are each valid, but their sum passes INT32_MAX, so the end must be checked
  // without letting it wrap.
  s.SetPosition(INT32_MAX - 4);
  EXPECT_THROW(s.Write(&x, 8), EOutOfMemory);
  EXPECT_EQ(s.Memory(), memory);
  EXPECT_EQ(s.Size(), 1);
  EXPECT_EQ(s.Commited(), 4096);
  EXPECT_THROW(s.SetSize(-1), ERangeError);

  // A reservation of 1 GiB cannot double within the 32-bit range, but a
  // stream that starts there still takes what fits in it.
  TzbMemoryStream large(0x40000000);
  large.WriteBuffer(&x, 1);
  EXPECT_EQ(large.Reserved(), 0x40000000);
  EXPECT_EQ(large.Commited(), 4096);
  // This is one byte more than the reservation holds, and doubling it would give 0x80000000, just
  // out of range. The failed call leaves size, reservation and the byte as they were.
  EXPECT_THROW(large.SetSize(0x40000001), EOutOfMemory);
  EXPECT_EQ(large.Size(), 1);
  EXPECT_EQ(large.Reserved(), 0x40000000);
  EXPECT_EQ(*static_cast<uint8_t*>(large.Memory()), 9);
}

namespace {

// Runs in a child: with the address-space limit at what is mapped now, the
// next reservation is refused. Exit code 0 when the error and the stream are
// as expected.
void WriteUnderAddressSpaceLimit() {
  TzbMemoryStream s(0x4000000);  // 64 MiB, more than the slack below
  // Built before the limit is set, so the vector's own memory is already part of the measured
  // total.
  const std::vector<uint8_t> data(zbMemoryStreamHeapLimit + 1, 1);  // past the heap: mapped
  std::ifstream status("/proc/self/status");
  std::string line;
  long vmKb = 0;
  // VmSize is given in kilobytes. The prefix test finds its line, and the conversion starts after
  // the seven characters of the label, skipping blanks.
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) vmKb = std::atol(line.c_str() + 7);
  // 16 MiB of slack leaves room for raising and examining the exception but not for the 64 MiB
  // reservation. With VmSize at 20000 the limit is (20000 + 16384) * 1024 bytes.
  const rlim_t limit = static_cast<rlim_t>(vmKb + 16 * 1024) * 1024;
  const rlimit rl = {limit, limit};
  // The exit codes tell the failures apart: 3 when the limit cannot be set, 1 when the write
  // succeeds, 2 when the error or the stream's state differs.
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
  try {
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    _exit(1);
  } catch (EzbBaseException& e) {
    const bool ok = e.GetErrorCode() == zbErr::UnknownOSError && e.GetOSError() == ENOMEM &&
                    e.GetCustomInfos().Value("Action") == "TzbMemoryStream" &&
                    s.Memory() == nullptr && s.Reserved() == 0;
    _exit(ok ? 0 : 2);
  }
}

}  // namespace

TEST(MemoryStream, RefusedReservationRaisesTheOSError) {
  // The limit is set in the child process only, so the remaining tests keep their address space.
  EXPECT_EXIT(WriteUnderAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

namespace {

// Reads a byte the compiler may not drop.
int ReadByte(const void* aP) { return *static_cast<const volatile uint8_t*>(aP); }

// Makes the next 64 KB of addresses after the stream's reservation taken, so
// that its next growth past the reservation moves the data. Returns the
// blocker to unmap, or nil when something else lies there already.
void* BlockAfterReservation(TzbMemoryStream& aStream) {
  auto* next = static_cast<uint8_t*>(aStream.Memory()) + aStream.Reserved();
  void* p = mmap(next, 65536, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == next) return p;
  if (p != MAP_FAILED) munmap(p, 65536);
  return nullptr;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The committed pages past the size are the stream's own: the address
// checker sees a read past the end however the stream got its size.
TEST(MemoryStreamDeathTest, AReadPastTheDataIsCaught) {
  // This style starts the test program afresh for each death check instead of only forking, so the
  // child runs the test again up to that point.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto data = Pattern(100000);
  struct Case {
    const char* name;
    int32_t size;  // expected size after the steps
    void (*steps)(TzbMemoryStream&, const std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"written", 10, [](TzbMemoryStream& s, const auto& d) { s.WriteBuffer(d.data(), 10); }},
      {"written past the end", 5001,
       [](TzbMemoryStream& s, const auto& d) {
         s.SetPosition(5000);
         s.WriteBuffer(d.data(), 1);
       }},
      {"shrunk", 3,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 5000);
         s.SetSize(3);
       }},
      {"regrown", 6000,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 5000);
         s.SetSize(3);
         s.SetSize(6000);
       }},
      {"capacity set", 7,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 7);
         s.SetCapacity(40000);
       }},
      {"moved", 100000,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 5000);
         void* blocker = BlockAfterReservation(s);
         s.WriteBuffer(d.data() + 5000, 95000);
         if (blocker) munmap(blocker, 65536);
       }},
      {"cleared and rewritten", 1,
       [](TzbMemoryStream& s, const auto& d) {
         s.WriteBuffer(d.data(), 5000);
         s.Clear();
         s.WriteBuffer(d.data(), 1);
       }},
  };
  for (const Case& c : cases) {
    TzbMemoryStream s(-1);
    c.steps(s, data);
    ASSERT_EQ(s.Size(), c.size) << c.name;
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    // The first and last valid bytes must be readable; otherwise marks laid over the data itself
    // could pass for a correct boundary.
    ReadByte(p);
    ReadByte(p + c.size - 1);
    // The next byte must lie in a committed page, or the read could die from a plain memory fault
    // instead of the address checker's mark. Even the largest case leaves room: 100000 of 102400.
    EXPECT_LT(c.size, s.Commited()) << c.name << ": the byte past the end is committed";
    EXPECT_DEATH(ReadByte(p + c.size), "use-after-poison") << c.name;
  }
}

#endif

TEST(MemoryStream, ReleasedAddressesCarryNoMarks) {
  // The next mapping at a released stream's addresses is ordinary memory.
  const auto data = Pattern(10000);
  void* base = nullptr;
  size_t committed = 0;
  {
    TzbMemoryStream s(-1);
    s.WriteBuffer(data.data(), 10);
    s.SetCapacity(100000);  // past the heap: mapped
    base = s.Memory();
    committed = static_cast<size_t>(s.Commited());
  }
  // The same addresses are mapped again right after the destructor released them, over the part
  // that had been committed and could carry marks.
  void* again = mmap(base, committed, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(again, MAP_FAILED);
  if (again != base) {
    munmap(again, committed);
    GTEST_SKIP() << "the addresses were taken again before the test could map them";
  }
  int sum = 0;
  // Each byte is read because a mark left behind anywhere would stop the program under the address
  // checker. New anonymous memory is zero-filled, so the sum must be 0.
  for (size_t i = 0; i < committed; ++i) sum += ReadByte(static_cast<uint8_t*>(again) + i);
  EXPECT_EQ(sum, 0);
  munmap(again, committed);
}

TEST(MemoryStream, LoadsAndSavesStreamsAndFiles) {
  const auto data = Pattern(5000, 3);
  TzbStaticMemoryStream source(const_cast<uint8_t*>(data.data()), 5000);
  // Loading copies the whole source, not just the 1000 bytes after this position, and replaces the
  // ten bytes the target held.
  source.SetPosition(4000);
  TzbMemoryStream s(-1);
  s.SetSize(10);
  s.SetPosition(7);
  s.LoadFromStream(source);
  EXPECT_EQ(Contents(s), data);
  EXPECT_EQ(s.Position(), 7) << "its own position stays";

  TzbStaticMemoryStream empty(nullptr, 0);
  TzbMemoryStream fromEmpty(-1);
  fromEmpty.LoadFromStream(empty);
  EXPECT_EQ(fromEmpty.Size(), 0);
  EXPECT_EQ(fromEmpty.Reserved(), 0);

  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/zbllStreamsTest.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/s.bin";
  s.SaveToFile(file);
  TzbMemoryStream back(-1);
  back.LoadFromFile(file);
  EXPECT_EQ(Contents(back), data);
  EXPECT_THROW(back.LoadFromFile(std::string(tmpl) + "/missing"), EFOpenError);
  std::filesystem::remove_all(tmpl);
}

TEST(StaticMemoryStream, ReadsTheCallersBlockAndCutsWritesAtItsEnd) {
  std::vector<uint8_t> block(100, 0);
  TzbStaticMemoryStream s(block.data(), 100);
  EXPECT_EQ(s.Memory(), block.data());
  EXPECT_EQ(s.Size(), 100);
  const auto data = Pattern(10);
  s.SetPosition(95);
  // Only 5 bytes lie between position 95 and the end of the block, so the write is cut short and
  // reports 5. The block cannot grow.
  EXPECT_EQ(s.Write(data.data(), 10), 5);
  EXPECT_EQ(s.Position(), 100);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 95, block.end()),
            std::vector<uint8_t>(data.begin(), data.begin() + 5));
  EXPECT_EQ(s.Seek(10, soFromEnd), 110);
  // Past the end there is no room at all; the write returns 0 and leaves the position at 110.
  EXPECT_EQ(s.Write(data.data(), 10), 0);
  EXPECT_EQ(s.Position(), 110);
  EXPECT_EQ(s.Size(), 100);
  s.SetSize(5);  // the platform default: nothing changes
  EXPECT_EQ(s.Size(), 100);
}

TEST(OwnedBufferStreams, SeekClampsAndCountsBackFromTheEnd) {
  TzbAnsiStringStream str(std::string(100, 'a'));
  TzbBytesStream bytes(std::vector<uint8_t>(100, 1));
  for (TStream* s : {static_cast<TStream*>(&str), static_cast<TStream*>(&bytes)}) {
    // Here an offset from the end is subtracted: 100 - 10 gives 90, and -10 would give 110, which
    // is cut to 100. The growing memory stream adds the offset and does not clamp.
    EXPECT_EQ(s->Seek(10, soFromEnd), 90);
    EXPECT_EQ(s->Seek(-10, soFromEnd), 100);
    EXPECT_EQ(s->Seek(-5, soFromBeginning), 0);
    EXPECT_EQ(s->Seek(500, soFromCurrent), 100);
    EXPECT_EQ(s->Size(), 100);
  }
}

TEST(OwnedBufferStreams, WritesGrowAndSizeCuts) {
  TzbAnsiStringStream s("hello");
  s.SetPosition(3);
  // Four characters written at 3 replace "lo" and extend the text from 5 to 7.
  s.WriteString("p me");
  EXPECT_EQ(s.DataString(), "help me");
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(4), "help");
  // Asking for more than is left returns the remaining three characters, and the next read gives
  // an empty string.
  EXPECT_EQ(s.ReadString(100), " me");
  EXPECT_EQ(s.ReadString(1), "");
  // The cut also pulls the position back from 7 to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.DataString(), "he");
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Write("x", -1), 0);

  const uint8_t raw[] = {1, 2, 3};
  TzbBytesStream b(raw, 3);
  EXPECT_EQ(TzbBytesStream(raw, 0).Bytes().size(), 0u);
  // Offset 0 from the end puts the position at 3, so the next write appends.
  b.Seek(0, soFromEnd);
  b.WriteBytes({4, 5});
  EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  b.SetPosition(1);
  EXPECT_EQ(b.ReadBytes(2), (std::vector<uint8_t>{2, 3}));
  // The previous read stopped at 3, so only two of the ten bytes asked for are left.
  EXPECT_EQ(b.ReadBytes(10), (std::vector<uint8_t>{4, 5}));
  EXPECT_TRUE(b.ReadBytes(1).empty());
}

// The global operator new and delete served by the engine allocator; only
// in builds with the process-allocator option.

#if defined(ZB_PROCESS_ALLOCATOR)

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "foundation/memory/zbmmItemManager.h"

namespace {

uintptr_t Addr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

TEST(ProcessAllocator, EveryFormOfNewIsServedByTheEngine) {
  auto* one = new int(5);
  EXPECT_NE(zbItemPoolOf(one), nullptr);
  delete one;
  auto* many = new char[100];
  EXPECT_NE(zbItemPoolOf(many), nullptr);
  delete[] many;
  void* quiet = ::operator new(50, std::nothrow);
  EXPECT_NE(zbItemPoolOf(quiet), nullptr);
  ::operator delete(quiet, std::nothrow);
  void* sized = ::operator new(70);
  EXPECT_NE(zbItemPoolOf(sized), nullptr);
  ::operator delete(sized, 70);

  const std::string big(100000, 'x');
  TzbLargeBlockInfo info{};
  EXPECT_TRUE(zbItemLargeBlockInfo(big.data(), info));

  void* empty1 = ::operator new(0);
  void* empty2 = ::operator new(0);
  EXPECT_NE(empty1, empty2);  // each empty request has an address of its own
  ::operator delete(empty1);
  ::operator delete(empty2);
}

TEST(ProcessAllocator, AlignmentsAboveTheItemsGoToThePlatform) {
  struct alignas(64) TLine {
    char Bytes[10];
  };
  auto* line = new TLine;
  EXPECT_EQ(Addr(line) % 64, 0u);
  EXPECT_EQ(zbItemPoolOf(line), nullptr);
  delete line;

  void* small16 = ::operator new(8, std::align_val_t(16));  // not from the 8-byte pool
  EXPECT_EQ(Addr(small16) % 16, 0u);
  EXPECT_NE(zbItemPoolOf(small16), nullptr);
  ::operator delete(small16, std::align_val_t(16));
}

TEST(ProcessAllocator, HopelessRequestsThrowOrGiveNil) {
  volatile std::size_t huge = std::size_t(1) << 62;
  EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(huge, std::align_val_t(64), std::nothrow), nullptr);
}

TEST(ProcessAllocator, DeletingWhatTheEngineDidNotHandOutEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* volatile foreign = std::malloc(32);
  EXPECT_DEATH(::operator delete(foreign), "");
  std::free(foreign);
}

}  // namespace

#endif  // ZB_PROCESS_ALLOCATOR

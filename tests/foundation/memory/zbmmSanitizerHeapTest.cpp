// Sanitizer builds serve engine memory from the platform heap: the address
// checker sees a read past any block the engine allocator hands out.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllTypes.h"  // the enumerators of the size classes only

namespace {

#if defined(ZB_SANITIZER_HEAP) && defined(ZB_ADDRESS_SANITIZER)

class TSmall : public TzbObject {
 public:
  char Payload[24];
};

// Reads a byte the compiler may not drop.
int ReadByte(const void* aP) { return *static_cast<const volatile unsigned char*>(aP); }

const char* kCaught = "heap-buffer-overflow|use-after-poison";

TEST(SanitizerHeapDeathTest, AReadPastAnEngineBlockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the cleanup thread runs
  std::unique_ptr<TSmall> obj(zbNew<TSmall>());
  const auto* bytes = reinterpret_cast<const char*>(obj.get());
  EXPECT_EQ(ReadByte(bytes + sizeof(TSmall) - 1), 0);
  EXPECT_DEATH(ReadByte(bytes + sizeof(TSmall)), kCaught);

  void* item = zbGetMemPtr(100);
  void* low = zbGetMemLow(100);
  void* block = zbAllocBlock(zbbs4k);
  void* pooled = zbBlockPoolCommittedAlloc(zbAllocatorEntryTable.CommittedBlockPools[zbbs64k], false);
  const TzbMemoryPool pool = zbGetMemoryPool(40);
  void* poolItem = pool.Alloc();
  EXPECT_DEATH(ReadByte(static_cast<char*>(item) + 100), kCaught);
  EXPECT_DEATH(ReadByte(static_cast<char*>(low) + 100), kCaught);
  EXPECT_DEATH(ReadByte(static_cast<char*>(block) + 4096), kCaught);
  EXPECT_DEATH(ReadByte(static_cast<char*>(pooled) + 65536), kCaught);
  EXPECT_DEATH(ReadByte(static_cast<char*>(poolItem) + 40), kCaught);
  pool.DisposeDirect(poolItem);
  zbBlockPoolCommittedDisposeAndNil(zbAllocatorEntryTable.CommittedBlockPools[zbbs64k], pooled);
  zbFreeBlock(block);
  zbFreeMem(low);
  zbFreeMem(item);
}

TEST(SanitizerHeapDeathTest, AReadOfAFreedEngineBlockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* item = zbGetMemPtr(100);
  zbFreeMem(item);
  EXPECT_DEATH(ReadByte(item), "heap-use-after-free");
}

#endif

}  // namespace

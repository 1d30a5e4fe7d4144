#include "storage/zbseBlockHeapEngineNonfragmenting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "tests/zbTestSupport.h"

namespace {

constexpr uint32_t kB = 4096;

uint16_t W(const uint8_t* aBlock, uint32_t aOffset) {
  uint16_t v;
  std::memcpy(&v, aBlock + aOffset, 2);
  return v;
}
void SetW(uint8_t* aBlock, uint32_t aOffset, uint16_t aValue) { std::memcpy(aBlock + aOffset, &aValue, 2); }

class BlockHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(kB, 16); }

  void Make(uint32_t aBlockSize, uint16_t aHeader) {
    fEngine = TzbBaseBlockHeapEngine::CreateEngine(&fDescriptor, aBlockSize, aHeader, 30000);
    fHeap = static_cast<TzbNonfragmentingBlockHeapEngine*>(fEngine.get());
    fBlock.assign(aBlockSize, 0xCC);
    fHeap->InitBlock(fBlock.data());
    fHeap->SetOnChanged([this](PzbBlock aBlock, uint16_t aLive, uint16_t aFree, uint16_t aRecoverable) {
      ++fNotified;
      EXPECT_EQ(fHeap->GetFreespace(aBlock), aFree + aRecoverable);
      fLastLive = aLive;
    });
  }

  uint32_t Alloc(const std::string& aBytes) {
    uint32_t n = 0;
    uint8_t* p = fHeap->AllocSegment(B(), static_cast<uint16_t>(aBytes.size()), n);
    if (p) std::memcpy(p, aBytes.data(), aBytes.size());
    return p ? n : 0;
  }
  std::string Get(uint32_t aSegment) {
    uint16_t size = 0;
    uint8_t* p = fHeap->GetSegment(B(), aSegment, size);
    return std::string(reinterpret_cast<char*>(p), size);
  }
  uint8_t* B() { return fBlock.data(); }

  TzbBaseBlockHeapDescriptor fDescriptor{nullptr};
  std::unique_ptr<TzbBaseBlockHeapEngine> fEngine;
  TzbNonfragmentingBlockHeapEngine* fHeap = nullptr;
  std::vector<uint8_t> fBlock;
  int fNotified = 0;
  uint16_t fLastLive = 0;
};

TEST_F(BlockHeapTest, AFreshBlockAndItsFirstSegmentAreLaidOutAsTheFormatSays) {
  EXPECT_EQ(20, fHeap->HeapStart());
  EXPECT_EQ(4064u, fHeap->MaxSegmentSize());
  EXPECT_EQ(4064, fHeap->GetFreespace(B()));
  EXPECT_EQ(20, W(B(), kB - 8));
  EXPECT_EQ(4064, W(B(), 20));
  EXPECT_EQ(0, fNotified);

  EXPECT_EQ(1u, Alloc("x"));
  EXPECT_EQ(1, W(B(), kB - 2));      // Count
  EXPECT_EQ(20, W(B(), kB - 8));     // entry 1
  EXPECT_EQ(24, W(B(), kB - 10));    // free area offset
  EXPECT_EQ(4058, W(B(), 24));       // free length
  EXPECT_EQ(1, W(B(), 16));          // live segments
  EXPECT_EQ(1, fNotified);
  EXPECT_EQ(1, fLastLive);

  Make(kB, 24);
  EXPECT_EQ(4056u, fHeap->MaxSegmentSize());
  Make(65532, 16);
  EXPECT_EQ(65532u - 20 - 12, fHeap->MaxSegmentSize());
}

TEST_F(BlockHeapTest, BadAndDeletedSegmentNumbersRaiseWithTheirTexts) {
  ASSERT_EQ(1u, Alloc("abc"));
  fHeap->FreeSegment(B(), 1);
  EXPECT_EQ(0, fLastLive);
  struct TCase {
    std::function<void()> Call;
    uint32_t Code;
    const char* Text;
  };
  uint16_t size;
  const TCase cases[] = {
      {[&] { fHeap->GetSegment(B(), 1, size); }, 15493, "segment deleted (1)"},
      {[&] { fHeap->FreeSegment(B(), 1); }, 15493, "segment already deleted (1)"},
      {[&] { fHeap->ReAllocSegment(B(), 9, 1); }, 15493, "segment deleted (1)"},
      {[&] { fHeap->GetSegment(B(), 0, size); }, 15492, "invalid segment number (0)"},
      {[&] { fHeap->FreeSegment(B(), 2); }, 15492, "invalid segment number (2)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Code, zbErrorCodeOf(c.Call)) << c.Text;
    EXPECT_TRUE(zbContains(zbMessageOf(c.Call), c.Text)) << c.Text;
  }
}

TEST_F(BlockHeapTest, CompactionKeepsNumbersAndRecyclesTheLowestFreeNumbersFirst) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(static_cast<uint32_t>(i), Alloc(std::string(10 * i, static_cast<char>('a' + i))));
  fHeap->FreeSegment(B(), 2);
  fHeap->FreeSegment(B(), 3);
  fHeap->CompactBlock(B(), 0, 0);
  fHeap->VerifyBlock(B(), false);
  EXPECT_EQ(std::string(10, 'b'), Get(1));
  EXPECT_EQ(std::string(50, 'f'), Get(5));
  EXPECT_EQ(2u, Alloc("new2"));
  EXPECT_EQ(3u, Alloc("new3"));
  EXPECT_EQ(6u, Alloc("new6"));

  // Trailing dead entries go; an empty block starts afresh.
  for (uint32_t n : {6u, 5u, 4u}) fHeap->FreeSegment(B(), n);
  fHeap->CompactBlock(B(), 0, 0);
  EXPECT_EQ(3, W(B(), kB - 2));
  for (uint32_t n : {1u, 2u, 3u}) fHeap->FreeSegment(B(), n);
  fHeap->CompactBlock(B(), 0, 0);
  EXPECT_EQ(0, W(B(), kB - 2));
  EXPECT_EQ(4064, fHeap->GetFreespace(B()));
}

TEST_F(BlockHeapTest, FreeSpaceHoldsBackUpToEightRecoverableBytes) {
  SetW(B(), kB - 6, 6);
  EXPECT_EQ(4064, fHeap->GetFreespace(B()));
  SetW(B(), kB - 6, 20);
  EXPECT_EQ(4064 + 12, fHeap->GetFreespace(B()));
}

TEST_F(BlockHeapTest, ResizingGrowsInPlaceIntoTheFreeAreaOrMovesOrCompacts) {
  const uint32_t a = Alloc("12345");
  const uint32_t offsetA = W(B(), kB - 8);
  // Within the padded extent only the length word changes.
  ASSERT_NE(nullptr, fHeap->ReAllocSegment(B(), 6, a));
  EXPECT_EQ(offsetA, W(B(), kB - 8));
  // Shrinking 10 -> 1 credits 8 bytes.
  const uint32_t b = Alloc("0123456789");
  fHeap->ReAllocSegment(B(), 1, b);
  EXPECT_EQ(8, W(B(), kB - 6));
  // The segment before the free area grows without moving.
  const uint32_t c = Alloc("c");
  const uint32_t offsetC = W(B(), kB - 6 - 2 * c);
  fHeap->ReAllocSegment(B(), 100, c);
  EXPECT_EQ(offsetC, W(B(), kB - 6 - 2 * c));
  // One elsewhere moves into the free area.
  fHeap->ReAllocSegment(B(), 40, a);
  EXPECT_NE(offsetA, W(B(), kB - 8));
  EXPECT_EQ(std::string("12345"), Get(a).substr(0, 5));
  fHeap->VerifyBlock(B(), false);
  // Too big for free plus recoverable: nil and unchanged.
  const std::vector<uint8_t> before = fBlock;
  EXPECT_EQ(nullptr, fHeap->ReAllocSegment(B(), 4064, b));
  EXPECT_EQ(before, fBlock);
}

// A random run checked against a model after every step.
TEST_F(BlockHeapTest, ARandomRunNeverLosesOrOverlapsSpace) {
  for (uint32_t blockSize : {4096u, 8192u}) {
    Make(blockSize, 16);
    std::mt19937 rng(blockSize);
    std::map<uint32_t, std::string> model;
    for (int step = 0; step < 4000; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 5 || model.empty()) {
        const uint32_t length = rng() % 3 == 0 ? rng() % 600 : rng() % 40;
        std::string bytes(length, '\0');
        for (auto& ch : bytes) ch = static_cast<char>(rng());
        const uint16_t freeBefore = fHeap->GetFreespace(B());
        const uint32_t n = Alloc(bytes);
        if (n == 0) {
          EXPECT_LT(freeBefore, length + 4) << step;
        } else {
          ASSERT_EQ(0u, model.count(n)) << step;
          model[n] = bytes;
        }
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        if (op < 8) {
          fHeap->FreeSegment(B(), it->first);
          model.erase(it);
        } else {
          const uint32_t length = rng() % 300;
          uint8_t* p = fHeap->ReAllocSegment(B(), static_cast<uint16_t>(length), it->first);
          if (p) {
            std::string& bytes = it->second;
            const size_t kept = std::min<size_t>(bytes.size(), length);
            EXPECT_EQ(0, std::memcmp(p, bytes.data(), kept)) << step;
            bytes.resize(length);
            for (size_t i = kept; i < length; ++i) bytes[i] = static_cast<char>(rng());
            std::memcpy(p, bytes.data(), length);
          }
        }
      }
      ASSERT_NO_THROW(fHeap->VerifyBlock(B(), false)) << step;
      ASSERT_EQ(model.size(), W(B(), 16)) << step;
      for (const auto& [n, bytes] : model) ASSERT_EQ(bytes, Get(n)) << step;
    }
    // Forward and backward walks see the same live segments.
    std::vector<uint32_t> forward, backward;
    uint16_t size;
    for (uint32_t n = 0; fHeap->GetNextSegment(B(), n, size);) forward.push_back(n);
    for (uint32_t n = 0xFFFFFFFF; fHeap->GetPrevSegment(B(), n, size);) backward.insert(backward.begin(), n);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(model.size(), forward.size());
  }
}

TEST_F(BlockHeapTest, DamagedBlockWordsRaiseInsteadOfReachingOutside) {
  const uint32_t n = Alloc("hello");
  const std::vector<uint8_t> good = fBlock;
  struct TCase {
    const char* Name;
    uint32_t Offset;
    uint16_t Value;
  };
  const TCase cases[] = {
      {"count beyond the block", kB - 2, 0xFFFF},
      {"first free slot beyond the count", kB - 4, 7},
      {"recoverable beyond the area", kB - 6, 0xFFF0},
      {"segment offset beyond the directory", kB - 8, 0xFFF0},
      {"segment length beyond the directory", 20, 0xFFF0},
      {"free area offset not aligned", kB - 10, 22},
      {"free area length beyond the directory", 28, 0x7000},
  };
  for (const TCase& c : cases) {
    fBlock = good;
    SetW(B(), c.Offset, c.Value);
    uint16_t size;
    uint32_t seg;
    const uint32_t code = zbErrorCodeOf([&] {
      fHeap->GetSegment(B(), n, size);
      fHeap->AllocSegment(B(), 100, seg);
      fHeap->CompactBlock(B(), 0, 0);
    });
    EXPECT_EQ(8962u, code) << c.Name;
  }
}

TEST_F(BlockHeapTest, AnUnknownEngineNameIsRefused) {
  TzbBaseBlockHeapDescriptor descriptor(nullptr);
  descriptor.SetBlockHeapEngine("Nope");
  const std::string message = zbMessageOf([&] { TzbBaseBlockHeapEngine::CreateEngine(&descriptor, kB, 16, 1); });
  EXPECT_TRUE(zbContains(message, "Unknown BlockHeap engine: \"Nope\"")) << message;
  EXPECT_EQ(15503u, zbErrorCodeOf([&] { TzbBaseBlockHeapEngine::CheckValidBaseFromDescriptor(&descriptor); }));
  EXPECT_EQ(nullptr, TzbBaseBlockHeapEngine::CreateEngine(nullptr, kB, 16, 1));
}

}  // namespace

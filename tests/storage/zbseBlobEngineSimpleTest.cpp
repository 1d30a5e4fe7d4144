#include "storage/zbseBlobEngineSimple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "tests/storage/zbBlobTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

void PutU32(uint8_t* aAt, uint32_t aValue) { std::memcpy(aAt, &aValue, 4); }
void PutU16(uint8_t* aAt, uint16_t aValue) { std::memcpy(aAt, &aValue, 2); }

class SimpleBlobTest : public TBlobTableTest {
 protected:
  SimpleBlobTest() : TBlobTableTest("zb1xSimple") {}

  uint32_t Data() { return Usable() - 27; }
  uint32_t NextOf(uint32_t aBlock) {
    uint32_t next = 0;
    Patch(aBlock, [&](PzbBlock p) { std::memcpy(&next, p + 17, 4); });
    return next;
  }
  uint16_t UsedOf(uint32_t aBlock) {
    uint16_t used = 0;
    Patch(aBlock, [&](PzbBlock p) { std::memcpy(&used, p + 25, 2); });
    return used;
  }
};

TEST_F(SimpleBlobTest, ChainsGrowBlockByBlockAndShrinkByCutting) {
  const int64_t nr = Add();
  EXPECT_EQ(0u, Length(nr));
  const std::string full = BlobPattern(Data(), 1);
  Write(nr, 0, full);
  EXPECT_EQ(0xFFFFFFFFu, NextOf(static_cast<uint32_t>(nr)));
  Write(nr, Data(), "more");
  const uint32_t second = NextOf(static_cast<uint32_t>(nr));
  EXPECT_NE(0xFFFFFFFFu, second);
  EXPECT_EQ(4, UsedOf(second));
  Write(nr, Data() + 4, BlobPattern(Data(), 2));
  EXPECT_EQ(full + "more" + BlobPattern(Data(), 2), Read(nr));
  // Overwriting inside a full block stays in it.
  Write(nr, 10, "0123456789");
  Write(nr, Data() - 2, "xy");
  std::string expected = full + "more" + BlobPattern(Data(), 2);
  expected.replace(10, 10, "0123456789");
  expected.replace(Data() - 2, 2, "xy");
  EXPECT_EQ(expected, Read(nr));
  EXPECT_EQ(expected.substr(Data() - 5, 20), Read(nr, Data() - 5, 20));
  EXPECT_EQ(9998u, zbErrorCodeOf([&] { Write(nr, static_cast<uint32_t>(expected.size()) + 1, "x"); }));
  EXPECT_EQ(10029u, zbErrorCodeOf([&] { fEngine->Truncate(fTrans.get(), nr, 1 << 20); }));
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->Write(fTrans.get(), nr, 10, 0x7FFFFFFF, "x"); }));

  const uint32_t used = UsedBlocks();
  fEngine->Truncate(fTrans.get(), nr, 5);
  EXPECT_EQ(0xFFFFFFFFu, NextOf(static_cast<uint32_t>(nr)));
  EXPECT_EQ(5, UsedOf(static_cast<uint32_t>(nr)));
  EXPECT_EQ(expected.substr(0, 5), Read(nr));
  EXPECT_EQ("", Read(nr, 5));
  const int64_t reuse = Add();
  EXPECT_EQ(used, UsedBlocks()) << "a cut block serves the next BLOB";
  EXPECT_FALSE(fEngine->FreeBlob(fTrans.get(), nr));
  EXPECT_TRUE(fEngine->FreeBlob(fTrans.get(), reuse));
  fEngine->DeleteBlob(fTrans.get(), nr);
  EXPECT_NE(0u, zbErrorCodeOf([&] { Read(nr); })) << "the number is no BLOB any more";
  EXPECT_EQ(10030u, zbErrorCodeOf([&] { Read(0); }));
  EXPECT_EQ(0u, zbErrorCodeOf([&] { Read(0, 0, 0); })) << "nothing to read touches no block";
  EXPECT_EQ(15409u, zbErrorCodeOf([&] { Read(int64_t{UsedBlocks()} + 10); }));
}

TEST_F(SimpleBlobTest, RandomWritesTruncationsAndReadsMatchAModel) {
  std::mt19937 rng(5);
  std::map<int64_t, std::string> model;
  for (int i = 0; i < 3; ++i) model[Add()] = "";
  for (int step = 0; step < 500; ++step) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    std::string& bytes = it->second;
    const int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      const uint32_t offset = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
      const std::string data = BlobPattern(rng() % 4 == 0 ? rng() % 40000 : rng() % 3000, static_cast<uint32_t>(step));
      Write(it->first, offset, data);
      if (offset + data.size() > bytes.size()) bytes.resize(offset + data.size());
      bytes.replace(offset, data.size(), data);
    } else if (op < 8) {
      const uint32_t length = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
      fEngine->Truncate(fTrans.get(), it->first, length);
      bytes.resize(length);
    } else {
      const uint32_t offset = rng() % (bytes.size() + 2);
      const uint32_t length = rng() % 20000;
      ASSERT_EQ(offset < bytes.size() ? bytes.substr(offset, length) : "", Read(it->first, offset, length)) << step;
    }
    ASSERT_EQ(bytes.size(), Length(it->first)) << step;
  }
  Reopen();
  for (const auto& [nr, content] : model) ASSERT_EQ(content, Read(nr));
}

TEST_F(SimpleBlobTest, FileBlobsAndLinksTakeOneBlockAndAreReadOnly) {
  zbSetFileBlobsEnabled(true);
  int64_t file = 0, link = 0;
  fEngine->AddFileBlob(fTrans.get(), "x.bin", file);
  fEngine->AddBlobLink(fTrans.get(), "Src", 42, link);
  std::string name;
  int64_t source;
  EXPECT_TRUE(fEngine->IsFileBlob(fTrans.get(), file, name));
  EXPECT_EQ("x.bin", name);
  EXPECT_FALSE(fEngine->IsBlobLink(fTrans.get(), file, name, source));
  EXPECT_TRUE(fEngine->IsBlobLink(fTrans.get(), link, name, source));
  EXPECT_EQ("Src", name);
  EXPECT_EQ(42, source);
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { Write(file, 0, "x"); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Write(file, 0, "x"); }), "Cannot write to a file BLOB"));
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { Write(link, 0, "x"); }));
  EXPECT_NO_THROW(fEngine->Truncate(fTrans.get(), file, 6)) << "the stored length: nothing to do";
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { fEngine->Truncate(fTrans.get(), file, 0); }));
  EXPECT_FALSE(fEngine->FreeBlob(fTrans.get(), file));
  EXPECT_FALSE(fEngine->FreeBlob(fTrans.get(), link));
  uint32_t result = 0;
  EXPECT_EQ(15440u, (Length(file, &result), result));
  const std::string longName(Data(), 'n');
  int64_t nr = 0;
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->AddBlobLink(fTrans.get(), longName, 1, nr); }));
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->AddFileBlob(fTrans.get(), longName, nr); }));
  EXPECT_EQ(0, nr);
}

TEST_F(SimpleBlobTest, DamagedChainsGiveErrorsNotCrashesOrHangs) {
  const std::string bytes = BlobPattern(3 * Data() + 10, 7);
  struct TCase {
    const char* Name;
    std::function<void(PzbBlock)> Damage;
    bool InSecond;
    uint32_t Code;
  };
  const TCase cases[] = {
      {"used count beyond the block", [](PzbBlock p) { PutU16(p + 25, 0xFFFF); }, false, 8962},
      {"length beyond 2 GB", [](PzbBlock p) { PutU32(p + 21, 0xFFFFFFF0); }, false, 8962},
      {"unknown kind", [](PzbBlock p) { p[16] = 7; }, false, 8962},
      {"link name beyond the block", [](PzbBlock p) { p[16] = 2; PutU32(p + 27, 0xFFFFFF); }, false, 8962},
      {"next leaves the file", [](PzbBlock p) { PutU32(p + 17, 0x7FFFFFF0); }, false, 15409},
      {"chain ends early", [](PzbBlock p) { PutU32(p + 17, 0xFFFFFFFF); }, true, 8962},
      {"chain runs in a circle", [](PzbBlock p) { PutU32(p + 17, reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock); }, true, 8962},
      {"not a BLOB block", [](PzbBlock p) { p[0] = 'X'; }, true, 11896},
  };
  for (const TCase& c : cases) {
    const int64_t nr = Add();
    Write(nr, 0, bytes);
    const uint32_t block = c.InSecond ? NextOf(static_cast<uint32_t>(nr)) : static_cast<uint32_t>(nr);
    Patch(block, c.Damage);
    // A circle shorter than the BLOB may still be read to its length,
    // never further; the walks to the chain's end see it.
    if (std::string(c.Name) != "chain runs in a circle") {
      EXPECT_EQ(c.Code, zbErrorCodeOf([&] { Read(nr); })) << c.Name;
    }
    const uint32_t code = zbErrorCodeOf([&] {
                Write(nr, static_cast<uint32_t>(bytes.size()), "x");
                fEngine->Truncate(fTrans.get(), nr, 1);
                fEngine->DeleteBlob(fTrans.get(), nr);
              });
    if (std::string(c.Name) == "chain runs in a circle")
      EXPECT_NE(0u, code) << c.Name;
    else
      EXPECT_EQ(c.Code, code) << c.Name;
    fTrans->Rollback();
  }
}

}  // namespace

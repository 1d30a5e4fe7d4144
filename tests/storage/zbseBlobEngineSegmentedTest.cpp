#include "storage/zbseBlobEngineSegmented.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "storage/zbseHeapEngineCached.h"
#include "storage/zbsrHeldBlock.h"
#include "tests/storage/zbBlobTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

class SegmentedBlobTest : public TBlobTableTest {
 protected:
  SegmentedBlobTest() : TBlobTableTest("zb1xDefault") {}


 public:
  TzbSegmentedBlobEngine* Engine() { return static_cast<TzbSegmentedBlobEngine*>(fEngine.get()); }
  // The root segment's bytes.
  std::string Root(int64_t aNr) {
    uint16_t size = 0;
    TzbHeldBlock held;
    uint8_t* p = Engine()->HeapEngine()->GetSegment(fTrans.get(), aNr, false, size, held.Block, held.Release);
    return std::string(reinterpret_cast<char*>(p), size);
  }
  template <class F>
  void PatchSegment(int64_t aRef, F&& aChange) {
    uint16_t size = 0;
    TzbHeldBlock held;
    uint8_t* p = Engine()->HeapEngine()->GetSegment(fTrans.get(), aRef, true, size, held.Block, held.Release);
    aChange(p, size);
  }
  int64_t FirstChild(int64_t aNr) {
    int64_t ref;
    std::memcpy(&ref, Root(aNr).data() + 1, 8);
    return ref;
  }
  uint32_t FirstMapBlock() { return U32(Header()->Header + Engine()->HeaderSection()); }
  // Recreates the engine as a table of engine version aVersion sees it.
  void UseVersion(int32_t aVersion) {
    fFile->fiZorbeVersion = aVersion;
    fEngine = TzbBaseBlobEngine::CreateEngine(*fDict, {fAccess.get()}, nullptr);
  }
};

TEST_F(SegmentedBlobTest, ABlobMovesThroughItsFormsAsItGrowsAndShrinks) {
  const int64_t nr = Add();
  EXPECT_NE(0, nr);
  EXPECT_EQ(13u, Root(nr).size());
  EXPECT_EQ(0, Root(nr)[0]);
  EXPECT_EQ(0u, Length(nr));

  Write(nr, 0, "hello");
  EXPECT_EQ(3, Root(nr)[0]);
  EXPECT_EQ(5, Root(nr)[12]);
  Write(nr, 5, " world!");
  EXPECT_EQ(4, Root(nr)[0]);
  EXPECT_EQ(std::string("\x04hello world!", 13), Root(nr));
  EXPECT_EQ("hello world!", Read(nr));

  const std::string big = BlobPattern(20000, 1);
  Write(nr, 12, big);
  EXPECT_EQ(5, Root(nr)[0]);
  EXPECT_EQ("hello world!" + big, Read(nr));
  EXPECT_EQ(20012u, Length(nr));

  fEngine->Truncate(fTrans.get(), nr, 20);
  EXPECT_EQ(4, Root(nr)[0]);
  EXPECT_EQ(21u, Root(nr).size());
  EXPECT_EQ(("hello world!" + big).substr(0, 20), Read(nr));
  fEngine->Truncate(fTrans.get(), nr, 5);
  EXPECT_EQ(3, Root(nr)[0]);
  EXPECT_EQ("hello", Read(nr));
  fEngine->Truncate(fTrans.get(), nr, 0);
  EXPECT_EQ(0, Root(nr)[0]);
  EXPECT_TRUE(fEngine->FreeBlob(fTrans.get(), nr));
  EXPECT_NE(0u, zbErrorCodeOf([&] { Read(nr); }));
}

TEST_F(SegmentedBlobTest, OffsetsLengthsAndReadOnlyKindsAreChecked) {
  const int64_t nr = Add();
  Write(nr, 0, "abc");
  const std::string message = zbMessageOf([&] { Write(nr, 4, "x"); });
  EXPECT_EQ(9998u, zbErrorCodeOf([&] { Write(nr, 4, "x"); }));
  EXPECT_TRUE(zbContains(message, "Offset value is greater than the length of the BLOB")) << message;
  EXPECT_TRUE(zbContains(message, "offset 4, length 3")) << message;
  EXPECT_EQ(10029u, zbErrorCodeOf([&] { fEngine->Truncate(fTrans.get(), nr, 4); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { fEngine->Truncate(fTrans.get(), nr, 4); }),
                         "Truncate length is greater than length of BLOB"));
  Write(nr, 3, "");  // nothing to write at a valid offset
  EXPECT_EQ("abc", Read(nr));
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->Write(fTrans.get(), nr, 3, 0xFFFFFFFE, "x"); }));
  EXPECT_EQ("", Read(nr, 3));
  EXPECT_EQ("", Read(nr, 30));
  EXPECT_FALSE(fEngine->FreeBlob(fTrans.get(), nr));

  int64_t link = 0;
  fEngine->AddBlobLink(fTrans.get(), "Other", 77, link);
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { Write(link, 0, "x"); }));
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { fEngine->Truncate(fTrans.get(), link, 1); }));
  std::string name;
  int64_t source = 0;
  EXPECT_TRUE(fEngine->IsBlobLink(fTrans.get(), link, name, source));
  EXPECT_EQ("Other", name);
  EXPECT_EQ(77, source);
  fLinkLength = [](const std::string& aName, int64_t aNr, uint32_t& aLength) {
    aLength = static_cast<uint32_t>(aName.size() + aNr);
    return 0u;
  };
  fLinkRead = [](const std::string& aName, int64_t, uint32_t aOffset, uint32_t, TStream& aStream) {
    aStream.WriteBuffer(aName.data() + aOffset, static_cast<int32_t>(aName.size() - aOffset));
    return 0u;
  };
  EXPECT_EQ(82u, Length(link));
  EXPECT_EQ("her", Read(link, 2));
  // Truncated to 0 a link becomes an empty ordinary BLOB.
  fEngine->Truncate(fTrans.get(), link, 0);
  EXPECT_FALSE(fEngine->IsBlobLink(fTrans.get(), link, name, source));
  Write(link, 0, "now mine");
  EXPECT_EQ("now mine", Read(link));
}

TEST_F(SegmentedBlobTest, NamesAreStoredInTheFormOfTheTablesVersion) {
  zbSetFileBlobsEnabled(true);
  UseVersion(29999);
  int64_t file = 0, link = 0;
  fEngine->AddFileBlob(fTrans.get(), "abc", file);
  EXPECT_EQ(std::string("\x01" "abc\0\0\0\0\0\0\0\0\0", 13), Root(file));
  fEngine->AddBlobLink(fTrans.get(), "T1", 5, link);
  EXPECT_EQ(std::string("\x02\x05\0\0\0\0\0\0\0T1", 11), Root(link));

  UseVersion(30000);
  int64_t file16 = 0, link16 = 0;
  fEngine->AddFileBlob(fTrans.get(), "abc", file16);
  std::string expected("\x06", 1);
  for (char c : std::string("abc")) expected += std::string{c, '\0'};
  expected += std::string(22, '\0');
  EXPECT_EQ(expected, Root(file16));
  EXPECT_EQ(29u, Root(file16).size());
  fEngine->AddBlobLink(fTrans.get(), "T1", 5, link16);
  EXPECT_EQ(std::string("\x07\x05\0\0\0\0\0\0\0T\0" "1\0", 13), Root(link16));

  // Every form reads back as the name alone, at every version.
  UseVersion(29999);
  for (int64_t nr : {file, file16}) {
    std::string name;
    EXPECT_TRUE(fEngine->IsFileBlob(fTrans.get(), nr, name));
    EXPECT_EQ("abc", name);
  }
  for (int64_t nr : {link, link16}) {
    std::string name;
    int64_t source = 0;
    EXPECT_TRUE(fEngine->IsBlobLink(fTrans.get(), nr, name, source));
    EXPECT_EQ("T1", name);
    EXPECT_EQ(5, source);
  }

  // A name no segment can hold is refused with a code, not numbered 0.
  const std::string longName(Usable(), 'n');
  int64_t nr = 0;
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->AddBlobLink(fTrans.get(), longName, 1, nr); }));
  EXPECT_EQ(15490u, zbErrorCodeOf([&] { fEngine->AddFileBlob(fTrans.get(), longName, nr); }));
  EXPECT_EQ(0, nr);
}

// Random writes, truncations and reads over several megabytes against a model.
TEST_F(SegmentedBlobTest, RandomWritesTruncationsAndReadsMatchAModel) {
  std::mt19937 rng(11);
  std::map<int64_t, std::string> model;
  for (int i = 0; i < 3; ++i) model[Add()] = "";
  uint64_t written = 0;
  for (int step = 0; step < 1200; ++step) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    std::string& bytes = it->second;
    const int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      const uint32_t offset = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
      const uint32_t length = rng() % 4 == 0 ? rng() % 60000 : rng() % 3000;
      const std::string data = BlobPattern(length, static_cast<uint32_t>(step));
      Write(it->first, offset, data);
      if (offset + data.size() > bytes.size()) bytes.resize(offset + data.size());
      bytes.replace(offset, data.size(), data);
      written += length;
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
    if (step % 50 == 0) {
      for (const auto& [nr, content] : model) ASSERT_EQ(content, Read(nr)) << step;
    }
  }
  EXPECT_GT(written, 2u << 20);
  Reopen();
  for (const auto& [nr, content] : model) ASSERT_EQ(content, Read(nr));
  // Deleting frees the whole tree: no heap block is left.
  for (const auto& entry : model) fEngine->DeleteBlob(fTrans.get(), entry.first);
  EXPECT_EQ(0u, FirstMapBlock());
  // The freed blocks serve a BLOB as large as all of them again.
  const uint32_t used = UsedBlocks();
  uint64_t total = 0;
  for (const auto& entry : model) total += entry.second.size();
  const int64_t again = Add();
  Write(again, 0, BlobPattern(static_cast<uint32_t>(total), 9));
  EXPECT_EQ(used, UsedBlocks());
}

TEST_F(SegmentedBlobTest, ARollbackRestoresTheContent) {
  const int64_t nr = Add();
  const std::string before = BlobPattern(30000, 3);
  Write(nr, 0, before);
  Commit(*fTrans);
  Write(nr, 100, BlobPattern(50000, 4));
  fEngine->Truncate(fTrans.get(), nr, 40000);
  const int64_t other = Add();
  Write(other, 0, "other");
  fTrans->Rollback();
  fEngine->Rollback(fTrans.get());
  EXPECT_EQ(before, Read(nr));
  const int64_t again = Add();
  Write(again, 0, BlobPattern(9000, 5));
  EXPECT_EQ(BlobPattern(9000, 5), Read(again));
  EXPECT_EQ(before, Read(nr));
}

TEST_F(SegmentedBlobTest, DamagedSegmentsGiveErrorsNotCrashes) {
  const std::string bytes = BlobPattern(40000, 6);
  struct TCase {
    const char* Name;
    std::function<void(SegmentedBlobTest&, int64_t)> Damage;
    uint32_t Code;
  };
  const TCase cases[] = {
      {"unknown root tag", [](SegmentedBlobTest& t, int64_t nr) { t.PatchSegment(nr, [](uint8_t* p, uint16_t) { p[0] = 9; }); },
       11896},
      {"child past the file",
       [](SegmentedBlobTest& t, int64_t nr) {
         t.PatchSegment(nr, [](uint8_t* p, uint16_t) {
           const int64_t ref = int64_t{0x7FFFFF00} << 32 | 1;
           std::memcpy(p + 1, &ref, 8);
         });
       },
       15409},
      {"child is its own parent",
       [](SegmentedBlobTest& t, int64_t nr) { t.PatchSegment(nr, [nr](uint8_t* p, uint16_t) { std::memcpy(p + 1, &nr, 8); }); },
       11896},
      {"ends that do not rise",
       [](SegmentedBlobTest& t, int64_t nr) {
         t.PatchSegment(nr, [](uint8_t* p, uint16_t) { std::memset(p + 9, 0, 4); });
       },
       11896},
      {"child of the wrong size",
       [](SegmentedBlobTest& t, int64_t nr) {
         t.PatchSegment(t.FirstChild(nr), [](uint8_t* p, uint16_t) { p[0] = 3; });
       },
       11896},
  };
  for (const TCase& c : cases) {
    const int64_t nr = Add();
    Write(nr, 0, bytes);
    ASSERT_EQ(5, Root(nr)[0]);
    c.Damage(*this, nr);
    uint32_t result = 0;
    const uint32_t raised = zbErrorCodeOf([&] { Read(nr, 0, 0xFFFFFFFF, &result); });
    EXPECT_EQ(c.Code, raised ? raised : result) << c.Name;
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] {
                Write(nr, 0, "x");
                Write(nr, 39990, BlobPattern(9000, 1));
                fEngine->Truncate(fTrans.get(), nr, 100);
              }))
        << c.Name;
    fTrans->Rollback();
    fEngine->Rollback(fTrans.get());
  }
}

TEST_F(SegmentedBlobTest, DescriptorsAreChecked) {
  TzbDataDictionary dict;
  dict.AddBlobDescriptor(TzbDataDictionary::TzbBlobClass::For<TzbBaseBlobDescriptor>());
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseBlobEngine::CheckValidDictionary(dict); }),
                         "Blob descriptor must be a TzbHeapBlobDescriptor is required"));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseBlobEngine::CreateEngine(dict, {fAccess.get()}, nullptr); }),
                         "TzbHeapBlobDescriptor is required"));
  dict.AddBlobDescriptor();
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseBlobEngine::CheckValidDictionary(dict); }),
                         "A HeapDescriptor is required"));
  dict.BlobDescriptor()->SetBlobEngine("Nope");
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseBlobEngine::CheckValidDictionary(dict); }),
                         "Unknown BLOB engine: \"Nope\""));
  EXPECT_EQ(15503u, zbErrorCodeOf([&] { TzbBaseBlobEngine::CreateEngine(dict, {fAccess.get()}, nullptr); }));
  TzbDataDictionary none;
  EXPECT_NO_THROW(TzbBaseBlobEngine::CheckValidDictionary(none));
  EXPECT_EQ(nullptr, TzbBaseBlobEngine::CreateEngine(none, {fAccess.get()}, nullptr));
  EXPECT_NO_THROW(TzbBaseBlobEngine::CheckValidDictionary(*fDict));
}

}  // namespace

namespace {

TEST_F(SegmentedBlobTest, ALargeBlobGrowsDirectoryLevelsAndLosesThemWhenCut) {
  const int64_t nr = Add();
  const std::string big = BlobPattern(3 << 20, 8);
  // Appended in pieces, so only the right-most path grows.
  for (uint32_t at = 0; at < big.size(); at += 100000)
    Write(nr, at, big.substr(at, 100000));
  EXPECT_EQ(5, Root(nr)[0]);
  EXPECT_EQ(5, Root(FirstChild(nr))[0]) << "a level of sub-directories";
  EXPECT_EQ(big, Read(nr));
  EXPECT_EQ(big.substr(1234567, 70000), Read(nr, 1234567, 70000));
  // Overwriting inside changes no entry.
  const std::string root = Root(nr);
  Write(nr, 2000000, "patched");
  EXPECT_EQ(root, Root(nr));
  std::string expected = big;
  expected.replace(2000000, 7, "patched");
  EXPECT_EQ(expected, Read(nr));

  fEngine->Truncate(fTrans.get(), nr, 500000);
  EXPECT_EQ(expected.substr(0, 500000), Read(nr));
  fEngine->Truncate(fTrans.get(), nr, 3000);
  EXPECT_EQ(expected.substr(0, 3000), Read(nr));
  EXPECT_NE(5, Root(nr)[0]);
  fEngine->DeleteBlob(fTrans.get(), nr);
  EXPECT_EQ(0u, FirstMapBlock());
}

}  // namespace

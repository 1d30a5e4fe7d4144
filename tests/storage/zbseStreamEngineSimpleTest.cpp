#include "storage/zbseStreamEngineSimple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "storage/zbseHeaderAccess.h"
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr uint32_t kUsable = 4096 - 4;
constexpr uint32_t kData = kUsable - 32;  // stream bytes per block

std::string Pattern(uint32_t aLength, uint8_t aSeed) {
  std::string s(aLength, '\0');
  for (uint32_t i = 0; i < aLength; ++i) s[i] = static_cast<char>(aSeed + i * 7 + i / 251);
  return s;
}

std::unique_ptr<TzbMemoryStream> StreamOf(const std::string& aBytes) {
  auto stream = std::make_unique<TzbMemoryStream>();
  if (!aBytes.empty()) stream->WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  return stream;
}

std::string BytesOf(TzbMemoryStream& aStream) {
  return std::string(static_cast<const char*>(aStream.Memory()), static_cast<size_t>(aStream.Size()));
}

void PutU32(uint8_t* aAt, uint32_t aValue) { std::memcpy(aAt, &aValue, 4); }

// A table file on disk with the default stream engine, created in SetUp;
// each test works in one open transaction.
class StreamEngineTest : public ::testing::Test, protected TEngineTable {
 protected:
  StreamEngineTest() : TEngineTable("zbseStreamTest") {}

  void SetUp() override {
    fDict->StreamDescriptor()->SetStreamEngine("zb1xDefault");
    Open(true);
  }
  void TearDown() override { Close(); }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fEngine = TzbBaseStreamEngine::CreateEngine(*fDict, fAccess.get(), aTrans);
  }
  void DropEngines() override { fEngine.reset(); }

  void Open(bool aCreate) {
    OpenEngines(aCreate);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
  }

  void Close() {
    fTrans.reset();
    CloseEngines();
  }

  uint32_t Write(const std::string& aBytes) {
    uint32_t nr = 0;
    fEngine->WriteStream(fTrans.get(), nr, *StreamOf(aBytes), true, {'T', 'E', 'S', 'T'});
    return nr;
  }
  void Rewrite(uint32_t aNr, const std::string& aBytes) {
    fEngine->WriteStream(fTrans.get(), aNr, *StreamOf(aBytes), false, {'T', 'E', 'S', 'T'});
  }
  std::string Read(uint32_t aNr) {
    TzbMemoryStream stream;
    fEngine->ReadStream(fTrans.get(), aNr, stream);
    EXPECT_EQ(0, stream.Position());
    return BytesOf(stream);
  }
  uint32_t WriteNamed(const std::string& aName, const std::string& aBytes) {
    return fEngine->WriteNamedStream(fTrans.get(), aName, *StreamOf(aBytes));
  }
  uint32_t ReadNamed(const std::string& aName, std::string& aBytes) {
    TzbMemoryStream stream;
    const uint32_t result = fEngine->ReadNamedStream(fTrans.get(), aName, stream);
    aBytes = BytesOf(stream);
    return result;
  }
  std::vector<std::pair<std::string, uint32_t>> NamedList() {
    TStringList list;
    EXPECT_EQ(0u, fEngine->GetNamedStreamList(fTrans.get(), list));
    std::vector<std::pair<std::string, uint32_t>> result;
    for (int i = 0; i < list.Count(); ++i)
      result.emplace_back(list.Strings(i), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list.Objects(i))));
    return result;
  }
  uint32_t NamedCount() {
    uint32_t count = 99;
    EXPECT_EQ(0u, fEngine->GetNamedStreamCount(fTrans.get(), count));
    return count;
  }

  std::unique_ptr<TzbBaseFileHeaderAccess> Header(bool aDirty = false) {
    return std::unique_ptr<TzbBaseFileHeaderAccess>(fAccess->HeaderAccess(fTrans.get(), aDirty));
  }
  uint32_t UsedBlocks() { return Header()->UsedBlocks(); }
  uint32_t FreeBlocks() { return Header()->AvailableBlocks(); }
  uint32_t MapLink() {
    auto* engine = static_cast<TzbSimpleStreamEngine*>(fEngine.get());
    return U32(Header()->Header + engine->HeaderSection() + 4);
  }

  // Changes block aBlock of the transaction's image.
  template <class F>
  void Patch(TzbBlockNumber aBlock, F&& aChange) {
    TzbReleaseMethod release;
    PzbBlock p = fAccess->GetBlock(fTrans.get(), aBlock, 0, true, release);
    aChange(p);
    release(p);
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBaseStreamEngine> fEngine;
  std::unique_ptr<TTrans> fTrans;
};

TEST_F(StreamEngineTest, NamedStreamsSurviveCloseAndReopen) {
  const std::string dict = Pattern(kData + 100, 1);
  const std::string name = "Customers";
  ASSERT_EQ(0u, WriteNamed("DICT", dict));
  ASSERT_EQ(0u, WriteNamed("$TableName", name));
  Commit(*fTrans);
  Close();

  Open(false);
  EXPECT_EQ(TzbSimpleStreamEngine::StaticClass(), fEngine->ClassType());
  EXPECT_EQ(fDict->StreamDescriptor()->ID(), fEngine->ID());
  std::string got;
  EXPECT_EQ(0u, ReadNamed("DICT", got));
  EXPECT_EQ(dict, got);
  EXPECT_EQ(0u, ReadNamed("$TableName", got));
  EXPECT_EQ(name, got);
  const auto list = NamedList();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("$TableName", list[0].first);
  EXPECT_EQ("DICT", list[1].first);
  EXPECT_EQ(1u, NamedCount());
}

TEST_F(StreamEngineTest, TheFileHeaderChoosesTheEngineNotTheDictionary) {
  Close();
  fDict->StreamDescriptor()->SetStreamEngine("SomeOtherEngine");
  Open(false);
  EXPECT_EQ(TzbSimpleStreamEngine::StaticClass(), fEngine->ClassType());

  Close();
  fDict->StreamDescriptor()->SetStreamEngine("zb1xDefault");
  fBufMgr.reset(zbNew<TzbBufferManager>(fDir));
  fFile.reset(TzbBaseFile::Alloc(true, fDir + "/table.zb", fBufMgr.get()));
  fFile->fiStreamEngineName = "SomeOtherEngine";
  fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "table", 0));
  std::string message =
      zbMessageOf([&] { TzbBaseStreamEngine::CreateEngine(*fDict, fAccess.get(), nullptr); });
  EXPECT_TRUE(zbContains(message, "Unknown stream engine: \"SomeOtherEngine\"")) << message;
  fFile.reset();
}

TEST_F(StreamEngineTest, AStreamTakesOneBlockPerDataAreaAndOneMoreForAByteMore) {
  struct TCase {
    uint32_t Length;
    uint32_t Blocks;
  };
  for (const TCase& c : {TCase{0, 1}, TCase{1, 1}, TCase{kData, 1}, TCase{kData + 1, 2}, TCase{2 * kData, 2},
                         TCase{3 * kData + 5, 4}}) {
    const uint32_t before = UsedBlocks();
    const std::string bytes = Pattern(c.Length, static_cast<uint8_t>(c.Length));
    const uint32_t nr = Write(bytes);
    EXPECT_EQ(before, nr) << c.Length;
    EXPECT_EQ(before + c.Blocks, UsedBlocks()) << c.Length;
    EXPECT_EQ(bytes, Read(nr)) << c.Length;
  }
}

TEST_F(StreamEngineTest, ARewriteKeepsTheNumberAndFreesOrTakesBlocksAsTheLengthNeeds) {
  ASSERT_EQ(0u, WriteNamed("Report", Pattern(3 * kData, 3)));
  const uint32_t nr = NamedList()[0].second;
  const uint32_t used = UsedBlocks();
  const uint32_t free = FreeBlocks();

  const std::string shorter = Pattern(10, 4);
  ASSERT_EQ(0u, WriteNamed("REPORT", shorter));
  EXPECT_EQ(nr, NamedList()[0].second);
  EXPECT_EQ(free + 2, FreeBlocks());
  std::string got;
  EXPECT_EQ(0u, ReadNamed("report", got));
  EXPECT_EQ(shorter, got);

  // Numbered streams the same way; the freed blocks come back first.
  const std::string longer = Pattern(2 * kData + 1, 5);
  Rewrite(nr, longer);
  EXPECT_EQ(longer, Read(nr));
  EXPECT_EQ(free, FreeBlocks());
  EXPECT_EQ(used, UsedBlocks());
}

TEST_F(StreamEngineTest, NamesIgnoreCaseAndAnyCaseOfDictIsTheDictionary) {
  ASSERT_EQ(0u, WriteNamed("dict", "dictionary"));
  ASSERT_EQ(0u, WriteNamed("Alpha", "a"));
  ASSERT_EQ(0u, WriteNamed("ALPHA", "A2"));
  ASSERT_EQ(0u, WriteNamed("beta", "b"));
  std::string got;
  EXPECT_EQ(0u, ReadNamed("Dict", got));
  EXPECT_EQ("dictionary", got);
  EXPECT_EQ(0u, ReadNamed("alpha", got));
  EXPECT_EQ("A2", got);
  const auto list = NamedList();
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("Alpha", list[0].first);
  EXPECT_EQ("beta", list[1].first);
  EXPECT_EQ("DICT", list[2].first);
  EXPECT_EQ(2u, NamedCount());
}

TEST_F(StreamEngineTest, DeletingTheLastNamedStreamFreesTheMap) {
  ASSERT_EQ(0u, WriteNamed("One", "1"));
  ASSERT_EQ(0u, WriteNamed("Two", "2"));
  EXPECT_NE(0u, MapLink());
  EXPECT_EQ(0u, fEngine->DeleteNamedStream(fTrans.get(), "one"));
  EXPECT_NE(0u, MapLink());
  const uint32_t free = FreeBlocks();
  EXPECT_EQ(0u, fEngine->DeleteNamedStream(fTrans.get(), "Two"));
  EXPECT_EQ(0u, MapLink());
  EXPECT_EQ(free + 2, FreeBlocks());  // the stream and the map
  EXPECT_EQ(0u, NamedCount());

  TzbMemoryStream untouched;
  untouched.WriteBuffer("keep", 4);
  EXPECT_EQ(zbErr::ObjectNotFound, fEngine->ReadNamedStream(fTrans.get(), "Two", untouched));
  EXPECT_EQ("keep", BytesOf(untouched));
  EXPECT_EQ(zbErr::ObjectNotFound, fEngine->DeleteNamedStream(fTrans.get(), "Two"));
  EXPECT_EQ(zbErr::ObjectNotFound, fEngine->ReadNamedStream(fTrans.get(), "DICT", untouched));
  EXPECT_EQ(zbErr::ObjectNotFound, fEngine->DeleteNamedStream(fTrans.get(), "DICT"));
  ASSERT_EQ(0u, WriteNamed("DICT", "d"));
  EXPECT_EQ(0u, fEngine->DeleteNamedStream(fTrans.get(), "dict"));
  EXPECT_EQ(zbErr::ObjectNotFound, fEngine->ReadNamedStream(fTrans.get(), "DICT", untouched));
}

TEST_F(StreamEngineTest, NumbersThatAreNoStreamBlockAreRefused) {
  const uint32_t nr = Write(Pattern(kData + 1, 6));
  TzbReleaseMethod release;
  PzbBlock other = Header(true)->GetNewBlock(fTrans.get(), fEngine->ID(), release);
  const TzbBlockNumber otherNr = reinterpret_cast<TzbBlockCommonHeader*>(other)->bchThisBlock;
  std::memcpy(other, "ZBDH", 4);
  release(other);

  struct TCase {
    TzbBlockNumber Block;
    uint32_t Code;
  };
  for (const TCase& c : {TCase{0, 15409}, TCase{UsedBlocks(), 15409}, TCase{0xFFFFFFFF, 15409},
                         TCase{otherNr, 15421}}) {
    std::string message;
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] {
                try {
                  Read(c.Block);
                } catch (const EzbseStreamEngineExcpetion& e) {
                  message = e.Message();
                  throw;
                }
              }))
        << c.Block;
    EXPECT_TRUE(zbContains(message, "[" + fFile->fiName + ", block " + std::to_string(c.Block) + "]")) << message;
  }
  // A next link that leads out of the file.
  Patch(nr, [](PzbBlock p) { PutU32(p + 16, 0); });
  EXPECT_EQ(15409u, zbErrorCodeOf([&] { Read(nr); }));
}

TEST_F(StreamEngineTest, LengthsAndCountsBeyondTheFileAreCorrupt) {
  const uint32_t nr = Write("abc");
  Patch(nr, [](PzbBlock p) { PutU32(p + 24, 0x7FFFFFF0); });
  EXPECT_EQ(8962u, zbErrorCodeOf([&] { Read(nr); }));
  Patch(nr, [](PzbBlock p) { PutU32(p + 24, 0xFFFFFFFF); });
  EXPECT_EQ(8962u, zbErrorCodeOf([&] { Read(nr); }));

  ASSERT_EQ(0u, WriteNamed("Entry", "x"));
  const uint32_t map = MapLink();
  struct TCase {
    uint32_t Offset;
    uint32_t Value;
    uint32_t Code;
  };
  // Map content at 32: count, then length byte 5, "Entry", first block.
  for (const TCase& c : {TCase{32, 1000, 8962}, TCase{32, 0xFFFFFFFF, 8962}, TCase{33 + 1 + 5, 0, 15409},
                         TCase{33, 0x00000040, 8962}, TCase{32, 2, 8962}}) {
    uint8_t saved[8];
    Patch(map, [&](PzbBlock p) {
      std::memcpy(saved, p + c.Offset, 4);
      PutU32(p + c.Offset, c.Value);
    });
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { NamedCount(); })) << c.Offset;
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { WriteNamed("Other", "y"); })) << c.Offset;
    Patch(map, [&](PzbBlock p) { std::memcpy(p + c.Offset, saved, 4); });
  }
  EXPECT_EQ(1u, NamedCount());
}

TEST_F(StreamEngineTest, DeletingAChainThatRunsInACircleEnds) {
  const uint32_t nr = Write(Pattern(3 * kData, 7));
  uint32_t last = nr;
  for (int i = 0; i < 2; ++i) {
    TzbReleaseMethod release;
    PzbBlock p = fAccess->GetBlock(fTrans.get(), last, 0, false, release);
    last = U32(p + 16);
    release(p);
  }
  Patch(last, [&](PzbBlock p) { PutU32(p + 16, nr); });
  const uint32_t code = zbErrorCodeOf([&] { fEngine->DeleteStream(fTrans.get(), nr); });
  EXPECT_TRUE(code == 15421 || code == 8962) << code;
}

TEST_F(StreamEngineTest, NamesTheMapCannotCarryAreRefusedBeforeAnythingChanges) {
  const uint32_t used = UsedBlocks();
  EXPECT_EQ(10068u, zbErrorCodeOf([&] { WriteNamed(std::string(256, 'n'), "x"); }));
  EXPECT_EQ(used, UsedBlocks());
  EXPECT_EQ(0u, NamedCount());
  EXPECT_EQ(0u, WriteNamed(std::string(255, 'n'), "x"));
}

TEST_F(StreamEngineTest, AttachingFindsTheSectionAndCreatingTwiceIsRefused) {
  auto* engine = static_cast<TzbSimpleStreamEngine*>(fEngine.get());
  auto attached = std::make_unique<TzbSimpleStreamEngine>(fDict->StreamDescriptor(), fAccess.get(), nullptr);
  EXPECT_EQ(engine->HeaderSection(), attached->HeaderSection());
  EXPECT_EQ(10009u, zbErrorCodeOf([&] {
              std::make_unique<TzbSimpleStreamEngine>(fDict->StreamDescriptor(), fAccess.get(), fTrans.get());
            }));
  // Without a descriptor the section is "Stream", which this file also has.
  auto plain = std::make_unique<TzbSimpleStreamEngine>(nullptr, fAccess.get(), nullptr);
  EXPECT_EQ(engine->HeaderSection(), plain->HeaderSection());
  EXPECT_EQ(0, plain->ID());
}

}  // namespace

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/zbllOutputCache.h"
#include "platform/zbVariant.h"

namespace {

struct TFlushCall {
  TObject* Sender;
  std::string Text;
};

class zbllOutputCacheTest : public testing::Test {
 protected:
  void SetUp() override { fCache.reset(new TzbSimpleOutputCache(nullptr)); }

  void RecordFlushes() {
    fCache->SetOnFlush([this](TObject* aSender, const std::string& aText) {
      fCalls.push_back({aSender, aText});
    });
  }

  std::unique_ptr<TzbSimpleOutputCache> fCache;
  std::vector<TFlushCall> fCalls;
};

TEST_F(zbllOutputCacheTest, FlushHandsOnEverythingInOneCall) {
  RecordFlushes();
  fCache->WriteLn("first");
  fCache->Write(42);
  fCache->Write(Variant(true));
  fCache->WriteLn(u"zweite Zeile \u00e4");
  fCache->Flush();
  ASSERT_EQ(fCalls.size(), 1u);
  EXPECT_EQ(fCalls[0].Sender, fCache.get());
  EXPECT_EQ(fCalls[0].Text, "first\r\n42True" "zweite Zeile \xC3\xA4\r\n");
  EXPECT_EQ(fCache->Text(), "");

  fCache->Write("next");
  fCache->Flush();
  ASSERT_EQ(fCalls.size(), 2u);
  EXPECT_EQ(fCalls[1].Text, "next");
}

TEST_F(zbllOutputCacheTest, FlushWithoutHandlerAndClearDiscard) {
  fCache->WriteLn("lost");
  fCache->Flush();
  EXPECT_EQ(fCache->Text(), "");
  RecordFlushes();
  fCache->Write("cleared");
  fCache->Clear();
  fCache->Write("kept");
  fCache->Flush();
  ASSERT_EQ(fCalls.size(), 1u);
  EXPECT_EQ(fCalls[0].Text, "kept");
}

TEST_F(zbllOutputCacheTest, NothingIsLostAroundTheHandler) {
  // What the handler writes waits for the next flush.
  fCache->SetOnFlush([this](TObject*, const std::string& aText) {
    fCalls.push_back({nullptr, aText});
    if (fCalls.size() == 1) fCache->Write("from handler");
  });
  fCache->Write("a");
  fCache->Flush();
  EXPECT_EQ(fCache->Text(), "from handler");

  // A handler that fails keeps the text for the next try.
  fCache->SetOnFlush([](TObject*, const std::string&) { throw std::runtime_error("client gone"); });
  fCache->Write(" b");
  EXPECT_THROW(fCache->Flush(), std::runtime_error);
  EXPECT_EQ(fCache->Text(), "from handler b");
}

class zbllOutputCacheFileTest : public zbllOutputCacheTest {
 protected:
  void SetUp() override {
    zbllOutputCacheTest::SetUp();
    char pattern[] = "/tmp/zbOutputCacheXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fDir = pattern;
    fFile = fDir + "/output.txt";
  }
  void TearDown() override {
    unlink(fFile.c_str());
    rmdir(fDir.c_str());
  }
  std::string ReadFile() const {
    std::ifstream in(fFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string fDir;
  std::string fFile;
};

TEST_F(zbllOutputCacheFileTest, SavesLinesWithSignature) {
  struct TCase {
    std::string Text;
    std::string File;
  };
  const TCase cases[] = {
      {"", "\xEF\xBB\xBF"},
      {"one", "\xEF\xBB\xBFone\r\n"},
      {"a\nb\r\nc\rd\r\n", "\xEF\xBB\xBF" "a\r\nb\r\nc\r\nd\r\n"},
      {"\xC3\xA4\r\n\r\nx", "\xEF\xBB\xBF\xC3\xA4\r\n\r\nx\r\n"},
  };
  // Shorter files follow longer ones: each save replaces the file.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    SCOPED_TRACE(it->Text);
    fCache->Clear();
    fCache->Write(it->Text);
    fCache->SaveToFile(fFile);
    EXPECT_EQ(ReadFile(), it->File);
    EXPECT_EQ(fCache->Text(), it->Text);
  }
}

}  // namespace

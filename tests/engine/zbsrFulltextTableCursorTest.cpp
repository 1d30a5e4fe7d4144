// Full-text indices through a real table and its cursors: the cursor's
// record changes keep a main-index token index in step, memo BLOBs are read
// through the cursor, and a search ranges over the token index by key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "storage/zbsrIndexEngineBase.h"
#include "tests/engine/zbsrTableCursorChangesTestSupport.h"

namespace zbCursorTest {
namespace {

constexpr int32_t kMemo = 4;  // after S, A, B, ID

class FulltextTableCursorTest : public TTableChangesTest {
 protected:
  void SetUp() override {
    TTableChangesTest::SetUp();
    if (HasFatalFailure()) return;
    BuildDocs("F", idAll);
  }

  // Table aName, used from now on; aDups is the token index's duplicates
  // policy.
  void BuildDocs(const std::string& aName, TzbIndexDups aDups) {
    ASSERT_EQ(BuildChangesTable(aName, false, false,
                                [aDups](TzbDataDictionary& aDict) {
                                  aDict.FieldsDescriptor()->AddField("Memo", "", zbtBlobWideMemo, 0, 0, false);
                                  if (!aDict.BlobDescriptor()) aDict.AddBlobDescriptor();
                                  auto* byId = static_cast<TzbCompKeyDescriptor*>(
                                      aDict.EnsureIndicesDescriptor()
                                          ->AddIndex("ById", 0, idNone, "",
                                                     TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
                                          ->KeyDescriptor());
                                  byId->Add("ID");
                                  aDict.EnsureIndicesDescriptor()->AddIndex(
                                      "Tokens", 0, aDups, "",
                                      TzbMainIndicesDescriptor::TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>());
                                  auto* fulltext = static_cast<TzbFulltextDescriptor*>(
                                      aDict.CustomDescsDescriptor()->AddCustom(
                                          "Fulltext",
                                          TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>()));
                                  fulltext->RemoveBlobDescriptor();
                                  TzbFulltextIndexDescriptor* docs = fulltext->AddFulltextIndex(
                                      "Docs", nullptr, aDict.IndicesDescriptor()->GetIndexFromName("ById"));
                                  docs->AddFieldTokenExtractor(0);
                                  docs->AddFieldTokenExtractor(kMemo);
                                  docs->AddTokenFilter("Blanks");
                                  auto* main = static_cast<TzbMainIndexTokenIndexDescriptor*>(docs->AddTokenIndex(
                                      "Main", TzbTokenIndexHubDescriptor::TzbTokenIndexClass::For<
                                                  TzbMainIndexTokenIndexDescriptor>()));
                                  main->SetMainIndexNumber(aDict.IndicesDescriptor()->GetIndexFromName("Tokens"));
                                }),
              0u)
        << LastConvertedText();
    UseTable(aName);
    fTokens = fTable->TableDescriptor()->IndicesDescriptor()->GetIndexFromName("Tokens");
  }

  // A record with S and, when given, a memo BLOB of exactly aMemo's bytes.
  std::vector<uint8_t> DocRecord(const std::string& aS, const std::string* aMemo = nullptr) {
    std::vector<uint8_t> r = Rec({aS, ++fNextA, 1});
    if (aMemo) {
      int64_t blobNr = 0;
      EXPECT_EQ(fCursor->BlobCreate(kMemo, blobNr), 0u) << LastConvertedText();
      EXPECT_EQ(fCursor->BlobWrite(kMemo, blobNr, 0, static_cast<uint32_t>(aMemo->size()), aMemo->data()), 0u);
      TzbFieldsDescriptor* fields = fTable->FieldsDescriptor();
      std::memcpy(r.data() + fields->FieldDescriptor(kMemo)->Offset(), &blobNr, sizeof(blobNr));
      fields->SetRecordFieldNull(kMemo, r.data(), false);
    }
    return r;
  }

  // How many entries the token index has for aToken.
  int Hits(const std::u16string& aToken) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, fName), 0u);
    Switch(cursor, fTokens);
    auto* keys = dynamic_cast<TzbMainIndexTokenKeyEngine*>(fTable->IndicesEngine()->Index(fTokens)->KeyEngine());
    std::vector<uint8_t> key(keys->KeyLength(), 0);
    keys->InternalBuildKey(aToken, 0, key.data());
    EXPECT_EQ(cursor->sbcRangeSet(1, 0, true, key.data(), true, 1, 0, true, key.data(), true), 0u)
        << LastConvertedText();
    std::vector<uint8_t> buffer = Buffer(fTable);
    int hits = 0;
    while (cursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) ++hits;
    FreeCursor(cursor);
    return hits;
  }
  int Entries() { return static_cast<int>(RowsBy(fTokens).size()); }
  int Records() { return static_cast<int>(RowsBy(-1).size()); }

  int32_t fTokens = -1;
  int32_t fNextA = 0;
};

TEST_F(FulltextTableCursorTest, RecordChangesKeepTheTokenIndexInStep) {
  ASSERT_NE(fCursor->stcFulltextEngine, nullptr);
  EXPECT_TRUE(fCursor->stcFulltextEngine->InheritsFrom(TzbFulltextCursorEngine::StaticClass()));
  // An odd-length wide memo loses its last byte.
  const std::string memo("h\0i\0x", 5);
  std::vector<uint8_t> r = DocRecord("ab ab cd", &memo);
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  std::vector<uint8_t> r2 = DocRecord("cd");
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, r2.data()), 0u) << LastConvertedText();
  EXPECT_EQ(Entries(), 4);
  EXPECT_EQ(Hits(u"ab"), 1);
  EXPECT_EQ(Hits(u"cd"), 2);
  EXPECT_EQ(Hits(u"hi"), 1);

  // Modify the second record's text; delete the first.
  Switch(fCursor, kByA);
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  std::vector<uint8_t> buffer = Buffer(fTable);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  ASSERT_EQ(fCursor->RecordDelete(nullptr), 0u) << LastConvertedText();
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(buffer.data(), "S", Variant(std::string("ef cd")));
  ASSERT_EQ(fCursor->RecordModify(buffer.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Hits(u"ab"), 0);
  EXPECT_EQ(Hits(u"hi"), 0);
  EXPECT_EQ(Hits(u"cd"), 1);
  EXPECT_EQ(Hits(u"ef"), 1);
  EXPECT_EQ(Entries(), 2);
}

TEST_F(FulltextTableCursorTest, AMemoWithoutTextGivesNoToken) {
  struct TCase {
    const char* Name;
    bool CreateBlob;  // else BLOB number 0
  };
  const TCase cases[] = {
      {"BLOB number 0, not null", false},
      {"BLOB of length 0", true},
  };
  int entries = 0;
  for (const TCase& c : cases) {
    const std::string s = "s" + std::to_string(entries);
    std::vector<uint8_t> r = DocRecord(s);
    int64_t blobNr = 0;
    if (c.CreateBlob) {
      ASSERT_EQ(fCursor->BlobCreate(kMemo, blobNr), 0u) << LastConvertedText();
      ASSERT_NE(blobNr, 0);
    }
    TzbFieldsDescriptor* fields = fTable->FieldsDescriptor();
    std::memcpy(r.data() + fields->FieldDescriptor(kMemo)->Offset(), &blobNr, sizeof(blobNr));
    fields->SetRecordFieldNull(kMemo, r.data(), false);
    ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, r.data()), 0u) << c.Name << ": " << LastConvertedText();
    // Only S's token.
    EXPECT_EQ(Entries(), ++entries) << c.Name;
    EXPECT_EQ(Hits(std::u16string(s.begin(), s.end())), 1) << c.Name;
  }
}

TEST_F(FulltextTableCursorTest, AFailingTokenIndexRollsTheRecordChangeBack) {
  // A token index that refuses a token twice.
  BuildDocs("G", idNone);
  std::vector<uint8_t> r = DocRecord("zz");
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, r.data()), 0u) << LastConvertedText();
  // "ab" goes in before "zz" clashes: the rollback takes it out again.
  std::vector<uint8_t> r2 = DocRecord("ab zz");
  EXPECT_EQ(fCursor->RecordInsert(zbltNoLock, r2.data()), 9729u);
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(Entries(), 1);
  EXPECT_EQ(Hits(u"ab"), 0);
  EXPECT_EQ(Hits(u"zz"), 1);
}

}  // namespace
}  // namespace zbCursorTest

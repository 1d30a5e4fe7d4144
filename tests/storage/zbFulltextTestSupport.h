#pragma once
// The full-text test table on disk (tests/dictionary/zbsdFullTextTestTable.h:
// Id, Title, Body, Num; location index ById) with its main indices engine and
// full-text table engine. Start builds full-text index Docs over Title and
// Body, split at blanks, with a bit-array token index Words (forward and
// reverse, in the full-text indices) and a main-index token index Main over
// the main index Tokens; aAdjust may change the descriptors before the
// check.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "platform/zbVariant.h"
#include "storage/zbseFulltextEngineTable.h"
#include "storage/zbsrIndexEngineBase.h"
#include "tests/dictionary/zbsdFullTextTestTable.h"
#include "tests/storage/zbBlobTestSupport.h"

namespace zbStorageTest {

using TzbTokenIndexClass = TzbTokenIndexHubDescriptor::TzbTokenIndexClass;
using TzbTokenFilterClass = TzbTokenFilterHubDescriptor::TzbTokenFilterClass;

// The full-text test table's dictionary on disk: index Docs over Title and
// Body with a separator, a bit-array token index Words (forward and
// reverse, in the full-text indices) and a main-index token index Main.
class FulltextTableEngineTest : public TEngineTableTest {
 protected:
  FulltextTableEngineTest() : TEngineTableTest("zbFulltextTable") {}

  void SetUp() override {}
  void TearDown() override {
    if (fStarted) Close();
  }

  void Start(bool aWithFulltextStorage = true, const std::function<void()>& aAdjust = {}) {
    docs->AddFieldTokenExtractor(1);
    docs->AddFieldTokenExtractor(2)->AddTokenFilter("Split");
    docs->AddTokenFilter("Words");
    if (aWithFulltextStorage) {
      auto* words = static_cast<TzbBitArrayTokenIndexDescriptor*>(docs->AddTokenIndex("Words"));
      words->AddIndex(0);
      words->AddReverseIndex(0);
    } else {
      fulltext->RemoveBlobDescriptor();
    }
    table.dict->EnsureIndicesDescriptor()->AddIndex(
        "Tokens", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>());
    auto* main = static_cast<TzbMainIndexTokenIndexDescriptor*>(
        docs->AddTokenIndex("Main", TzbTokenIndexClass::For<TzbMainIndexTokenIndexDescriptor>()));
    main->SetMainIndexNumber(table.dict->IndicesDescriptor()->GetIndexFromName("Tokens"));
    if (aAdjust) aAdjust();
    table.dict->CheckValid(false);
    if (auto* blob = dynamic_cast<TzbHeapBlobDescriptor*>(fulltext->BlobDescriptor()))
      blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
    Open(true);
    fStarted = true;
  }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fMain = TzbBaseIndicesEngine::CreateEngine(table.dict->IndicesDescriptor(), {fAccess.get()}, nullptr, aTrans,
                                               false);
    fEngine = TzbBaseFulltextTableEngine::CreateFor(*table.dict, {fAccess.get()}, fMain.get(), aTrans);
  }
  void DropEngines() override {
    fEngine.reset();
    fMain.reset();
  }

  TzbFulltextTableEngine* Engine() const { return static_cast<TzbFulltextTableEngine*>(fEngine.get()); }
  TzbBaseTokenIndexTableEngine* TokenIndex(int32_t aInx) const {
    return Engine()->FulltextIndex(0)->TokenIndexHub()->tihteGetTokenIndex(aInx);
  }
  TzbBaseBitArrayStorageHandlerTableEngine* Bits() const {
    return static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0))->BitArrayStorageHandlerTableEngine();
  }
  std::string Read(int64_t aNr) {
    TzbMemoryStream stream;
    EXPECT_EQ(0u, Engine()->BlobEngine()->Read(fTrans.get(), aNr, 0, 0xFFFFFFFF, {}, stream));
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  }
  uint32_t Length(int64_t aNr) {
    uint32_t length = 0;
    EXPECT_EQ(0u, Engine()->BlobEngine()->GetBlobLength(fTrans.get(), aNr, {}, length));
    return length;
  }

  TzbBitArrayTokenIndexDescriptor* Words() const {
    return static_cast<TzbBitArrayTokenIndexDescriptor*>(docs->fidGetTokenIndex(0));
  }
  TzbMainIndexTokenIndexDescriptor* Main() const {
    return static_cast<TzbMainIndexTokenIndexDescriptor*>(docs->fidGetTokenIndex(docs->TokenIndexCount() - 1));
  }

  // A record of the table; a missing text is null.
  std::vector<uint8_t> Record(int32_t aId, std::optional<std::string> aTitle, std::optional<std::string> aBody = std::nullopt) {
    TzbFieldsDescriptor* fields = table.dict->FieldsDescriptor();
    std::vector<uint8_t> r(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(r.data());
    fields->fsdSetFieldByNameAsVariant(r.data(), "Id", Variant(aId));
    if (aTitle) fields->fsdSetFieldByNameAsVariant(r.data(), "Title", Variant(*aTitle));
    if (aBody) fields->fsdSetFieldByNameAsVariant(r.data(), "Body", Variant(*aBody));
    return r;
  }

  // Record aRef becomes aTitle (nullopt deletes it), at location aLocation:
  // in the main indices, and through aCursor in the full-text indices.
  // fRecords holds the records the table has.
  void ChangeRecord(TzbBaseFulltextCursorEngine& aCursor, int64_t aRef, int32_t aLocation,
                    std::optional<std::string> aTitle) {
    auto it = fRecords.find(aRef);
    const uint8_t* old = it == fRecords.end() ? nullptr : it->second.data();
    std::vector<uint8_t> record;
    if (aTitle) record = Record(aLocation, *aTitle);
    const uint8_t* now = aTitle ? record.data() : nullptr;
    auto path = fMain->Index(0)->CreateIndexPath();
    if (old) ASSERT_EQ(0u, fMain->DeleteKeys(fTrans.get(), aRef, old, path.get()));
    if (now) ASSERT_EQ(0u, fMain->InsertKeys(fTrans.get(), aRef, now, path.get()));
    ASSERT_EQ(0u, aCursor.UpdateIndex(fTrans.get(), old, old ? aRef : 0, now, now ? aRef : 0));
    if (aTitle)
      fRecords[aRef] = std::move(record);
    else
      fRecords.erase(aRef);
  }

  zbFulltextTest::TTable table;
  TzbFulltextDescriptor* fulltext = table.fulltext;
  TzbFulltextIndexDescriptor* docs = fulltext->AddFulltextIndex("Docs");
  std::unique_ptr<TzbBaseIndicesEngine> fMain;
  std::unique_ptr<TzbBaseFulltextTableEngine> fEngine;
  std::map<int64_t, std::vector<uint8_t>> fRecords;
  bool fStarted = false;
};

}  // namespace zbStorageTest

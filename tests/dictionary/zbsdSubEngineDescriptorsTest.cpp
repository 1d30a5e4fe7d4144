#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::Concat;

using Bytes = std::vector<uint8_t>;

// Stands in for the table descriptor: holds and answers for the files
// descriptor.
class TTestDictionary : public TzbDataDictionary {
  ZB_CLASS(TTestDictionary, TzbDataDictionary)

 public:
  TTestDictionary() : Files(std::make_unique<TzbFilesDescriptor>(this)) {
    Files->AddFile("", zbbs4k, "");
    Files->AddFile("blb", zbbs4k, "");
    Files->AddFile("aux", zbbs4k, "");
  }
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    if (TzbFilesDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Files.get();
      return true;
    }
    return TzbDataDictionary::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  std::unique_ptr<TzbFilesDescriptor> Files;
};


// The tagged values the writer gives, for building expected sections.
Bytes Values(const std::function<void(TzbWriter&)>& aWrite) {
  TzbBytesStream s;
  {
    TzbWriter w(s);
    aWrite(w);
  }
  return s.Bytes();
}

Bytes Header(TzbDictionaryItem& aItem, int32_t aClientVersion) {
  return Values([&](TzbWriter& w) { aItem.TzbDictionaryItem::SaveToWriter(w, aClientVersion); });
}


class SubEngineDescriptorsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TTestDictionary> dict = std::make_unique<TTestDictionary>();
  TzbFilesDescriptor* files = dict->Files.get();
};

// ---------------------------------------------------------------------------
// Stream form

TEST_F(SubEngineDescriptorsTest, NewHeapRecordIsWrittenWithoutOwnedDescriptorsUntilChecked) {
  TzbHeapRecordDescriptor rec(dict.get(), "Record");
  EXPECT_EQ(rec.HeaderSection(), "Record");
  EXPECT_EQ(SaveItem(rec, 20000), Concat({Header(rec, 20000), Values([](TzbWriter& w) {
                                        w.WriteInteger(2);
                                        w.WriteString("zb1xDefault");
                                        w.WriteInteger(0);
                                        w.WriteInteger(3);
                                        w.WriteBoolean(false);
                                        w.WriteBoolean(false);
                                      })}));

  rec.CheckValid(true);
  ASSERT_NE(rec.HeapDescriptor(), nullptr);
  TzbBaseHeapDescriptor& heap = *rec.HeapDescriptor();
  ASSERT_NE(heap.BlockHeapDescriptor(), nullptr);
  TzbBaseBlockHeapDescriptor& blockHeap = *heap.BlockHeapDescriptor();
  EXPECT_EQ(SaveItem(rec, 20000),
            Concat({Header(rec, 20000), Values([](TzbWriter& w) {
                      w.WriteInteger(2);
                      w.WriteString("zb1xDefault");
                      w.WriteInteger(0);
                      w.WriteInteger(3);
                      w.WriteBoolean(true);
                      w.WriteString("TzbBaseHeapDescriptor");
                    }),
                    Header(heap, 20000), Values([](TzbWriter& w) {
                      w.WriteInteger(2);
                      w.WriteString("zb1xDefault");
                      w.WriteBoolean(true);
                      w.WriteString("TzbBaseBlockHeapDescriptor");
                    }),
                    Header(blockHeap, 20000), Values([](TzbWriter& w) {
                      w.WriteInteger(1);
                      w.WriteString("zb1xDefault");
                      w.WriteBoolean(false);  // no record compression
                    })}));
}

TEST_F(SubEngineDescriptorsTest, OldPeersGetTheLowerVersions) {
  TzbHeapBlobDescriptor blob(dict.get(), "Blob");
  blob.CheckValid(true);
  TzbBaseHeapDescriptor& heap = *blob.HeapDescriptor();
  EXPECT_EQ(SaveItem(blob, 19999), Concat({Header(blob, 19999), Values([](TzbWriter& w) {
                                         w.WriteInteger(1);
                                         w.WriteString("zb1xDefault");
                                         w.WriteInteger(1);
                                         w.WriteBoolean(true);
                                         w.WriteString("TzbBaseHeapDescriptor");
                                       }),
                                       Header(heap, 19999), Values([](TzbWriter& w) {
                                         w.WriteInteger(1);
                                         w.WriteString("zb1xDefault");
                                         w.WriteBoolean(true);
                                         w.WriteString("TzbBaseBlockHeapDescriptor");
                                       }),
                                       Header(*heap.BlockHeapDescriptor(), 19999),
                                       Values([](TzbWriter& w) {
                                         w.WriteInteger(1);
                                         w.WriteString("zb1xDefault");
                                       })}));

  TzbBaseAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  autoInc.SetFileNumber(2);
  EXPECT_EQ(SaveItem(autoInc, 19999), Concat({Header(autoInc, 19999), Values([](TzbWriter& w) {
                                            w.WriteInteger(1);
                                            w.WriteString("zb1xDefault");
                                            w.WriteInteger(2);
                                          })}));
}

// What an old peer cannot be told is refused (12039) before anything is
// written, instead of being dropped.
TEST_F(SubEngineDescriptorsTest, OldPeersAreRefusedWhatTheirFormCannotCarry) {
  TzbHeapRecordDescriptor rec(dict.get(), "Record");
  rec.AddRecordCompressionDescriptor();
  TzbAdvAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  for (TzbDictionaryItem* item : std::initializer_list<TzbDictionaryItem*>{&rec, &autoInc}) {
    TzbBytesStream s;
    {
      TzbWriter w(s);
      EXPECT_EQ(zbErrorCodeOf([&] { item->SaveToWriter(w, 19999); }), 12039u) << item->ClassName();
    }
    EXPECT_EQ(s.Size(), 0) << item->ClassName();
    EXPECT_NO_THROW(SaveItem(*item, 20000));
  }
}

// Every class written for a current peer reads back equal in a fresh item,
// keeping that item's own header section.
TEST_F(SubEngineDescriptorsTest, EachDescriptorReadsBackWhatItWrote) {
  TzbHeapRecordDescriptor rec(dict.get(), "Record");
  rec.SetFileNumber(2);
  rec.SetRecordEngine("RecEngine");
  rec.AddHeapDescriptor()->SetHeapEngine("HeapEngine");
  rec.HeapDescriptor()->AddBlockHeapDescriptor()->SetBlockHeapEngine("BlockEngine");
  rec.AddRecordCompressionDescriptor()->SetRecordCompressionEngine("Zip");
  TzbHeapBlobDescriptor blob(dict.get(), "Blob");
  blob.SetFileNumber(1);
  blob.SetBlobEngine("BlobEngine");
  blob.AddHeapDescriptor();
  TzbAdvAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  autoInc.SetFileNumber(2);
  autoInc.SetInitialValue(4000000000u);
  autoInc.SetStep(7);
  TzbBaseStreamDescriptor stream(dict.get(), "Stream");
  stream.SetStreamEngine("StreamEngine");

  TzbHeapRecordDescriptor rec2(dict.get(), "Other");
  TzbHeapBlobDescriptor blob2(dict.get(), "Other");
  TzbAdvAutoIncDescriptor autoInc2(dict.get(), "Other");
  TzbBaseStreamDescriptor stream2(dict.get(), "Other");
  const std::vector<std::pair<TzbDictionaryItem*, TzbDictionaryItem*>> pairs = {
      {&rec, &rec2}, {&blob, &blob2}, {&autoInc, &autoInc2}, {&stream, &stream2}};
  for (auto [source, target] : pairs) {
    EXPECT_FALSE(target->IsEqual(source)) << source->ClassName();
    LoadItem(*target, SaveItem(*source, 20000));
    EXPECT_TRUE(target->IsEqual(source)) << source->ClassName();
    EXPECT_TRUE(source->IsEqual(target)) << source->ClassName();
  }
  EXPECT_EQ(autoInc2.InitialValue(), 4000000000u);
  EXPECT_EQ(rec2.RecordCompressionDescriptor()->RecordCompressionEngine(), "Zip");
  EXPECT_EQ(rec2.HeaderSection(), "Other");
}

// A section of version 1 without its heap gets the default one; a file
// number the section cannot carry is 0.
TEST_F(SubEngineDescriptorsTest, OldSectionsReadWithTheirDefaults) {
  TzbHeapRecordDescriptor source(dict.get(), "Record");
  source.SetRecordEngine("RecEngine");
  TzbHeapRecordDescriptor target(dict.get(), "Record");
  target.SetFileNumber(2);
  target.AddRecordCompressionDescriptor();
  LoadItem(target, SaveItem(source, 19999));
  EXPECT_EQ(target.RecordEngine(), "RecEngine");
  EXPECT_EQ(target.FileNumber(), 0);
  ASSERT_NE(target.HeapDescriptor(), nullptr);
  EXPECT_EQ(target.HeapDescriptor()->BlockHeapDescriptor(), nullptr);
  EXPECT_EQ(target.RecordCompressionDescriptor(), nullptr);

  TzbBaseHeapDescriptor heapSource(nullptr);
  TzbBaseHeapDescriptor heapTarget(nullptr);
  LoadItem(heapTarget, SaveItem(heapSource, 19999));
  EXPECT_NE(heapTarget.BlockHeapDescriptor(), nullptr);
  LoadItem(heapTarget, SaveItem(heapSource, 20000));
  EXPECT_EQ(heapTarget.BlockHeapDescriptor(), nullptr);
}

TEST_F(SubEngineDescriptorsTest, AdvancedAutoIncVersionOneAddsTheStepToTheFirstValue) {
  TzbAdvAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  auto section = [&](int32_t aVersion, int64_t a, int64_t b) {
    return Concat({Header(autoInc, 20000), Values([&](TzbWriter& w) {
                     w.WriteInteger(1);
                     w.WriteString("zb1xDefault");
                     w.WriteInteger(0);
                     w.WriteInteger(aVersion);
                     w.WriteInteger(a);
                     w.WriteInteger(b);
                   })});
  };
  LoadItem(autoInc, section(1, 9, 3));
  EXPECT_EQ(autoInc.InitialValue(), 12u);
  EXPECT_EQ(autoInc.Step(), 3u);
  LoadItem(autoInc, section(2, 9, 3));
  EXPECT_EQ(autoInc.InitialValue(), 9u);

  struct TCase {
    int32_t Version;
    int64_t A, B;
  };
  for (const TCase& c : std::vector<TCase>{{2, 0, 1},
                                           {2, 5, 0},
                                           {2, 5, -1},
                                           {2, 4294967296, 1},
                                           {1, 4294967295, 1},
                                           {1, -3, 3},
                                           {1, INT64_MAX, 5},
                                           {3, 1, 1}}) {
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(autoInc, section(c.Version, c.A, c.B)); }), 15498u)
        << c.Version << " " << c.A << " " << c.B;
    EXPECT_EQ(autoInc.InitialValue(), 9u);
    EXPECT_EQ(autoInc.Step(), 3u);
  }
  EXPECT_EQ(zbErrorCodeOf([&] { autoInc.SetStep(0); }), 10004u);
  EXPECT_EQ(zbErrorCodeOf([&] { autoInc.SetInitialValue(0); }), 10004u);
}

TEST_F(SubEngineDescriptorsTest, UnknownSectionVersionsAreRefused) {
  TzbBaseBlobDescriptor blob(dict.get(), "Blob");
  TzbBaseAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  auto section = [](TzbDictionaryItem& aItem, std::initializer_list<int32_t> aInts) {
    return Concat({Header(aItem, 20000), Values([&](TzbWriter& w) {
                     auto it = aInts.begin();
                     w.WriteInteger(*it++);
                     w.WriteString("X");
                     for (; it != aInts.end(); ++it) w.WriteInteger(*it);
                   })});
  };
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(blob, section(blob, {3, 0})); }), 15498u);
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(autoInc, section(autoInc, {2, 0})); }), 15498u);
  // A negative file number is no file.
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(blob, section(blob, {2, -1})); }), 9999u);
  EXPECT_EQ(blob.BlobEngine(), "zb1xDefault");
}

// An unknown owned class, or a stream that ends early, leaves the values and
// the owned descriptors as they were.
TEST_F(SubEngineDescriptorsTest, AFailedReadTakesNoValues) {
  TzbHeapRecordDescriptor rec(dict.get(), "Record");
  rec.SetRecordEngine("Kept");
  TzbBaseHeapDescriptor* heap = rec.AddHeapDescriptor();
  auto badClass = Concat({Header(rec, 20000), Values([](TzbWriter& w) {
                            w.WriteInteger(2);
                            w.WriteString("Lost");
                            w.WriteInteger(1);
                            w.WriteInteger(3);
                            w.WriteBoolean(true);
                            w.WriteString("TzbNoSuchHeap");
                          })});
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(rec, badClass); }), 15499u);
  EXPECT_TRUE(
      zbContains(zbMessageOf([&] { LoadItem(rec, badClass); }), "HeapDescriptor class is not supported: TzbNoSuchHeap"));

  TzbHeapRecordDescriptor other(dict.get(), "Record");
  other.SetRecordEngine("Lost");
  other.AddRecordCompressionDescriptor();
  Bytes truncated = SaveItem(other, 20000);
  truncated.pop_back();
  EXPECT_ANY_THROW(LoadItem(rec, truncated));

  EXPECT_EQ(rec.RecordEngine(), "Kept");
  EXPECT_EQ(rec.FileNumber(), 0);
  EXPECT_EQ(rec.HeapDescriptor(), heap);
  EXPECT_EQ(rec.RecordCompressionDescriptor(), nullptr);
}

TEST(SubEngineDescriptorRegistry, FamiliesKnowTheirClasses) {
  EXPECT_NE(TzbBaseBlockHeapDescriptor::FindDescriptorClass("TzbBaseBlockHeapDescriptor"), nullptr);
  EXPECT_NE(TzbBaseHeapDescriptor::FindDescriptorClass("TzbBaseHeapDescriptor"), nullptr);
  EXPECT_NE(TzbBaseRecordDescriptor::FindDescriptorClass("TzbHeapRecordDescriptor"), nullptr);
  EXPECT_NE(TzbBaseRecordCompressionDescriptor::FindDescriptorClass(
                "TzbBaseRecordCompressionDescriptor"),
            nullptr);
  EXPECT_NE(TzbBaseBlobDescriptor::FindDescriptorClass("TzbHeapBlobDescriptor"), nullptr);
  EXPECT_NE(TzbBaseAutoIncDescriptor::FindDescriptorClass("TzbAdvAutoIncDescriptor"), nullptr);
  EXPECT_NE(TzbBaseStreamDescriptor::FindDescriptorClass("TzbBaseStreamDescriptor"), nullptr);
  // Families are apart.
  EXPECT_EQ(TzbBaseRecordDescriptor::FindDescriptorClass("TzbHeapBlobDescriptor"), nullptr);
}

// ---------------------------------------------------------------------------
// File numbers

TEST_F(SubEngineDescriptorsTest, FileNumbersFollowTheFilesAndPinTheirFile) {
  TzbBaseRecordDescriptor rec(dict.get(), "Record");
  TzbHeapBlobDescriptor blob(dict.get(), "Blob");
  TzbAdvAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  struct TCase {
    TzbDictionaryItem* Item;
    std::function<void(int32_t)> Set;
    std::function<int32_t()> Get;
    const char* Engine;
  };
  const std::vector<TCase> cases = {
      {&rec, [&](int32_t n) { rec.SetFileNumber(n); }, [&] { return rec.FileNumber(); }, "a record"},
      {&blob, [&](int32_t n) { blob.SetFileNumber(n); }, [&] { return blob.FileNumber(); }, "a blob"},
      {&autoInc, [&](int32_t n) { autoInc.SetFileNumber(n); }, [&] { return autoInc.FileNumber(); },
       "an autoinc"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Engine);
    EXPECT_EQ(zbErrorCodeOf([&] { c.Set(3); }), 9999u);
    EXPECT_TRUE(zbContains(zbMessageOf([&] { c.Set(3); }), "Invalid file number: 3"));
    EXPECT_EQ(zbErrorCodeOf([&] { c.Set(-1); }), 9999u);
    c.Set(1);

    EXPECT_EQ(zbErrorCodeOf([&] { files->RemoveFile(1); }), 15502u);
    EXPECT_TRUE(zbContains(zbMessageOf([&] { files->RemoveFile(1); }),
                         std::string("Cannot remove file 1 because it is still referenced by ") +
                             c.Engine + " engine"));
    EXPECT_EQ(files->FileCount(), 3);

    c.Set(2);
    files->RemoveFile(1);
    EXPECT_EQ(c.Get(), 1);
    files->InsertFileAt(1, "ins", zbbs4k, "");
    EXPECT_EQ(c.Get(), 2);
    files->MoveFile(2, 1);
    EXPECT_EQ(c.Get(), 1);
    files->MoveFile(1, 2);
    c.Set(0);
  }
}

TEST_F(SubEngineDescriptorsTest, CheckValidRefusesAFileTheTableLacks) {
  TzbBaseBlobDescriptor blob(dict.get(), "Blob");
  blob.SetFileNumber(2);
  blob.CheckValid(true);
  files->RemoveFile(1);  // blob follows to 1
  EXPECT_EQ(blob.FileNumber(), 1);
  // Out of step only through a stream read before the files changed.
  TzbBaseBlobDescriptor loose(nullptr, "Blob");
  loose.SetFileNumber(7);  // nothing to check against
  LoadItem(blob, SaveItem(loose, 20000));
  EXPECT_EQ(zbErrorCodeOf([&] { blob.CheckValid(true); }), 9999u);
}

// A freed descriptor no longer listens: the files change freely after it.
TEST_F(SubEngineDescriptorsTest, DestructionStopsListening) {
  auto blob = std::make_unique<TzbHeapBlobDescriptor>(dict.get(), "Blob");
  auto rec = std::make_unique<TzbHeapRecordDescriptor>(dict.get(), "Record");
  blob->SetFileNumber(1);
  rec->SetFileNumber(2);
  blob.reset();
  rec.reset();
  files->RemoveFile(2);
  files->RemoveFile(1);
  EXPECT_EQ(files->FileCount(), 1);
}

// ---------------------------------------------------------------------------
// Frozen dictionaries and comparison

TEST_F(SubEngineDescriptorsTest, AFrozenDictionaryRefusesEveryChange) {
  TzbHeapRecordDescriptor rec(dict.get(), "Record");
  rec.CheckValid(true);
  rec.AddRecordCompressionDescriptor();
  TzbHeapBlobDescriptor blob(dict.get(), "Blob");
  blob.CheckValid(true);
  TzbAdvAutoIncDescriptor autoInc(dict.get(), "AutoInc");
  TzbBaseStreamDescriptor stream(dict.get(), "Stream");
  const Bytes recBytes = SaveItem(rec, 20000);
  dict->MakeReadOnly();
  TzbBaseHeapDescriptor& heap = *rec.HeapDescriptor();
  const std::vector<std::function<void()>> changes = {
      [&] { rec.SetFileNumber(1); },
      [&] { rec.SetRecordEngine("x"); },
      [&] { rec.AddHeapDescriptor(); },
      [&] { rec.RemoveHeapDescriptor(); },
      [&] { rec.AddRecordCompressionDescriptor(); },
      [&] { rec.RemoveRecordCompressionDescriptor(); },
      [&] { rec.RecordCompressionDescriptor()->SetRecordCompressionEngine("x"); },
      [&] { heap.SetHeapEngine("x"); },
      [&] { heap.AddBlockHeapDescriptor(); },
      [&] { heap.RemoveBlockHeapDescriptor(); },
      [&] { heap.BlockHeapDescriptor()->SetBlockHeapEngine("x"); },
      [&] { blob.SetFileNumber(1); },
      [&] { blob.SetBlobEngine("x"); },
      [&] { blob.AddHeapDescriptor(); },
      [&] { blob.RemoveHeapDescriptor(); },
      [&] { autoInc.SetFileNumber(1); },
      [&] { autoInc.SetAutoIncEngine("x"); },
      [&] { autoInc.SetInitialValue(5); },
      [&] { autoInc.SetStep(5); },
      [&] { stream.SetStreamEngine("x"); },
      [&] { LoadItem(rec, recBytes); },
  };
  for (size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(zbErrorCodeOf(changes[i]), 15500u) << "change " << i;
  // Reading goes on; setting a value it already has is no change.
  EXPECT_NO_THROW(rec.SetRecordEngine("zb1xDefault"));
  EXPECT_NO_THROW(rec.CheckValid(true));
  EXPECT_EQ(rec.HeapDescriptor(), &heap);
}

TEST_F(SubEngineDescriptorsTest, EqualityIgnoresCaseOfEngineNamesAndHeaderSections) {
  TzbHeapRecordDescriptor a(dict.get(), "Record");
  TzbHeapRecordDescriptor b(dict.get(), "Fulltext$Blob");
  a.SetRecordEngine("ZB1XDEFAULT");
  EXPECT_TRUE(a.IsEqual(&b));
  a.AddHeapDescriptor();
  EXPECT_FALSE(a.IsEqual(&b));
  b.AddHeapDescriptor()->SetHeapEngine("ZB1XdEfAuLt");
  EXPECT_TRUE(a.IsEqual(&b));
  b.HeapDescriptor()->AddBlockHeapDescriptor();
  EXPECT_FALSE(a.IsEqual(&b));
  a.HeapDescriptor()->AddBlockHeapDescriptor()->SetBlockHeapEngine("Other");
  EXPECT_FALSE(a.IsEqual(&b));
  a.HeapDescriptor()->BlockHeapDescriptor()->SetBlockHeapEngine("ZB1xDEFAULT");
  EXPECT_TRUE(a.IsEqual(&b));
  b.SetFileNumber(1);
  EXPECT_FALSE(a.IsEqual(&b));

  TzbBaseRecordDescriptor plain(dict.get(), "Record");
  TzbHeapRecordDescriptor heapRec(dict.get(), "Record");
  EXPECT_FALSE(plain.IsEqual(&heapRec));
  EXPECT_FALSE(heapRec.IsEqual(&plain));

  TzbAdvAutoIncDescriptor x(dict.get(), "AutoInc");
  TzbAdvAutoIncDescriptor y(dict.get(), "AutoInc");
  y.SetStep(2);
  EXPECT_FALSE(x.IsEqual(&y));
}

}  // namespace

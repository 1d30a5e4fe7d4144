/*
 * Checks the two kinds of token index a fulltext index can hold, and the key descriptors they use.
 * A bit-array token index makes its own indices under the fulltext descriptor, and CheckValid
 * brings their keys in step and adds missing storage. A main-index token index points by number at
 * an index of the dictionary, follows that index when it moves and keeps it from being removed.
 * The second fixture builds on the first and adds such a main index. Key and stream tests work on
 * single descriptors without a dictionary, feeding them hand-written sections to find the accepted
 * limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenIndex.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "tests/dictionary/zbsdFullTextTestTable.h"
#include "tests/zbTestSupport.h"

using namespace zbFulltextTest;

namespace {

using TzbKeyClass = TzbBaseKeyDescriptor::TzbFamilyClass;
using TzbTokenIndexClass = TzbTokenIndexHubDescriptor::TzbTokenIndexClass;

class TokenIndexTest : public ::testing::Test {
 protected:
  // No class is passed, so the index makes its default kind, the bit-array token index, which the
  // cast relies on.
  TzbBitArrayTokenIndexDescriptor* AddWords(TzbFulltextIndexDescriptor* aIndex) {
    return static_cast<TzbBitArrayTokenIndexDescriptor*>(aIndex->AddTokenIndex("Words"));
  }
  static TzbBitArrayTokenKeyDescriptor* KeyOf(TzbIndexDescriptor* aIndex) {
    return static_cast<TzbBitArrayTokenKeyDescriptor*>(aIndex->KeyDescriptor());
  }

  TTable table;
  TzbDataDictionary& dict = *table.dict;
  TzbFulltextDescriptor* fulltext = table.fulltext;
  TzbFulltextIndexDescriptor* docs = fulltext->AddFulltextIndex("Docs");
};

// ---------------------------------------------------------------------------
// Bit-array token index

TEST_F(TokenIndexTest, BitArrayIndicesAreNamedAfterTheirTokenIndex) {
  TzbBitArrayTokenIndexDescriptor* words = AddWords(docs);
  EXPECT_EQ(words->ClassType(), TzbBitArrayTokenIndexDescriptor::StaticClass());
  EXPECT_EQ(words->IndexDescriptor(), nullptr);
  words->SetPerFieldIndex(true);
  TzbIndexDescriptor* index = words->AddIndex(0);
  TzbIndexDescriptor* reverse = words->AddReverseIndex(0);
  ASSERT_NE(fulltext->IndicesDescriptor(), nullptr);
  EXPECT_EQ(fulltext->IndicesDescriptor()->HeaderSection(), "Fulltext$Indices");
  EXPECT_EQ(index->Name(), "Docs$Words");
  EXPECT_EQ(reverse->Name(), "Docs$Words$Reverse");
  EXPECT_EQ(words->IndexDescriptor(), index);
  EXPECT_EQ(words->ReverseIndexDescriptor(), reverse);
  EXPECT_EQ(index->Dups(), idNone);
  EXPECT_FALSE(KeyOf(index)->Reverse());
  EXPECT_TRUE(KeyOf(reverse)->Reverse());
  EXPECT_TRUE(KeyOf(reverse)->PerFieldIndex());
  EXPECT_EQ(KeyOf(reverse)->MaxTokenSize(), 20);
  // Adding again replaces.
  EXPECT_NE(words->AddIndex(0), nullptr);
  // The second AddIndex took the place of the first index, so there are still two, the plain and
  // the reverse one. The variable index must not be used from here on.
  EXPECT_EQ(fulltext->IndicesDescriptor()->IndexCount(), 2);

  // Removing the token index takes both indices and the emptied token
  // indices descriptor, which could not pass the check.
  docs->RemoveTokenIndex("words");
  EXPECT_EQ(fulltext->IndicesDescriptor(), nullptr);
  EXPECT_NO_THROW(dict.CheckValid(false));
}

TEST_F(TokenIndexTest, AnIndexWithAForeignKeyIsRefused) {
  TzbBitArrayTokenIndexDescriptor* words = AddWords(docs);
  EXPECT_THROW(words->AddIndex(0, TzbKeyClass::For<TzbCompKeyDescriptor>()), EInvalidCast);
  EXPECT_EQ(words->IndexDescriptor(), nullptr);
  EXPECT_THROW(words->AddReverseIndex(0, TzbKeyClass::For<TzbRefKeyDescriptor>()), EInvalidCast);
  EXPECT_EQ(words->ReverseIndexDescriptor(), nullptr);
  // Such an index made by other means fails the check.
  fulltext->ForceIndicesDescriptor()->AddIndex("Docs$Words", 0, idNone, "",
                                               TzbKeyClass::For<TzbRefKeyDescriptor>());
  // The index carries the name the token index uses for its own, which is enough to tie the two
  // together; its key of another class then fails the check.
  EXPECT_EQ(zbErrorCodeOf([&] { words->CheckValid(false); }), 10004u);
}

TEST_F(TokenIndexTest, TheCheckBringsKeysInStepAndAddsStorage) {
  dict.AddLocaleDescriptor()->SetLocale(1033);
  dict.LocaleDescriptor()->SetIgnoreNonSpace(true);
  TzbBitArrayTokenIndexDescriptor* words = AddWords(docs);
  // The setter clamps to the range 1 to 1024: 0 becomes 1, and 5000 becomes 1024.
  words->SetMaxTokenSize(0);
  EXPECT_EQ(words->MaxTokenSize(), 1);
  words->SetMaxTokenSize(5000);
  EXPECT_EQ(words->MaxTokenSize(), 1024);
  TzbBitArrayTokenKeyDescriptor* key = KeyOf(words->AddIndex(0));
  TzbBitArrayTokenKeyDescriptor* reverseKey = KeyOf(words->AddReverseIndex(0));
  EXPECT_EQ(key->Locale(), 1033u);
  EXPECT_EQ(key->Flags(), NORM_IGNORENONSPACE);
  // From here the keys are put out of step on purpose: size and per-field flag change on the token
  // index after the keys exist, and direction and locale are changed on the keys themselves. The
  // blob descriptor goes too, so that the one found after the check was made by it.
  words->SetMaxTokenSize(30);
  words->SetPerFieldIndex(true);
  reverseKey->SetReverse(false);
  key->SetLocale(0);
  EXPECT_EQ(words->BitArrayStorageHandler(), nullptr);
  fulltext->RemoveBlobDescriptor();

  // The check does more than look: it copies size, per-field flag, locale and flags to both keys,
  // sets their direction again, and adds a simple bit-array handler and a heap blob where none
  // exist. Code that needs these has to run after it.
  dict.CheckValid(false);
  for (TzbBitArrayTokenKeyDescriptor* k : {key, reverseKey}) {
    EXPECT_EQ(k->MaxTokenSize(), 30);
    EXPECT_TRUE(k->PerFieldIndex());
    EXPECT_EQ(k->Locale(), 1033u);
    EXPECT_EQ(k->Flags(), NORM_IGNORENONSPACE);
  }
  EXPECT_FALSE(key->Reverse());
  EXPECT_TRUE(reverseKey->Reverse());
  ASSERT_NE(words->BitArrayStorageHandler(), nullptr);
  EXPECT_EQ(words->BitArrayStorageHandler()->ClassType(),
            TzbSimpleBitArrayStorageHandlerDescriptor::StaticClass());
  ASSERT_NE(fulltext->BlobDescriptor(), nullptr);
  EXPECT_EQ(fulltext->BlobDescriptor()->ClassType(), TzbHeapBlobDescriptor::StaticClass());
}

TEST_F(TokenIndexTest, TheStreamHoldsNoStorageHandler) {
  TzbBitArrayTokenIndexDescriptor* words = AddWords(docs);
  words->SetMaxTokenSize(33);
  words->SetPerFieldIndex(true);
  words->SetPerLocationIndex(false);
  words->SetSegmentIndex(true);
  words->AddIndex(0);
  // The handler is present while writing, so its absence after reading is due to the stream.
  words->AddBitArrayStorageHandler();
  const Bytes bytes = WriteDictionary(dict);

  // Read without the check that reading a dictionary ends with.
  auto read = std::make_unique<TzbDataDictionary>();
  ReadFrom(bytes, [&](TzbReader& aReader) { read->ReadFromReader(aReader); });
  TzbFulltextDescriptor* readFulltext = FulltextOf(*read);
  ASSERT_NE(readFulltext, nullptr);
  auto* readWords = dynamic_cast<TzbBitArrayTokenIndexDescriptor*>(
      readFulltext->FulltextIndex(0)->fidGetTokenIndex(0));
  ASSERT_NE(readWords, nullptr);
  EXPECT_EQ(readWords->MaxTokenSize(), 33);
  EXPECT_TRUE(readWords->PerFieldIndex());
  EXPECT_FALSE(readWords->PerLocationIndex());
  EXPECT_TRUE(readWords->SegmentIndex());
  EXPECT_NE(readWords->IndexDescriptor(), nullptr);
  EXPECT_EQ(readWords->BitArrayStorageHandler(), nullptr);
  // Equal but for the handler.
  EXPECT_FALSE(readWords->IsEqual(words));
  words->RemoveBitArrayStorageHandler();
  EXPECT_TRUE(readWords->IsEqual(words));

  // With the blob descriptor gone and no handler read, the check has to make both, which is how a
  // loaded dictionary gets its storage.
  readFulltext->RemoveBlobDescriptor();
  read->CheckValid(false);
  EXPECT_NE(readWords->BitArrayStorageHandler(), nullptr);
  EXPECT_NE(readFulltext->BlobDescriptor(), nullptr);
}

TEST_F(TokenIndexTest, AFrozenDictionaryRefusesChanges) {
  TzbBitArrayTokenIndexDescriptor* words = AddWords(docs);
  // The key is reached through its index, and it refuses changes as well: a part deep in the tree
  // is frozen along with the dictionary.
  TzbBitArrayTokenKeyDescriptor* key = KeyOf(words->AddIndex(0));
  dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { words->SetMaxTokenSize(3); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { words->AddReverseIndex(0); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { words->AddBitArrayStorageHandler(); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { key->SetReverse(true); }), 15500u);
}

// ---------------------------------------------------------------------------
// Main-index token index

class MainIndexTokenIndexTest : public TokenIndexTest {
 protected:
  // Adds a main index Tokens with the token key class beside the table's own ById, whose key is of
  // another kind. Positions are looked up by name, so the tests do not depend on where the table
  // puts its indices. The base fixture is complete before this body runs, so dict and docs can be
  // used.
  MainIndexTokenIndexTest() {
    tokensKey = static_cast<TzbMainIndexTokenKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("Tokens", 0, idAll, "", TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>())
            ->KeyDescriptor());
    tokensNumber = dict.EnsureIndicesDescriptor()->GetIndexFromName("Tokens");
    byIdNumber = dict.EnsureIndicesDescriptor()->GetIndexFromName("ById");
    main = static_cast<TzbMainIndexTokenIndexDescriptor*>(
        docs->AddTokenIndex("Main", TzbTokenIndexClass::For<TzbMainIndexTokenIndexDescriptor>()));
  }

  TzbMainIndexTokenKeyDescriptor* tokensKey = nullptr;
  int32_t tokensNumber = -1;
  int32_t byIdNumber = -1;
  TzbMainIndexTokenIndexDescriptor* main = nullptr;
};

TEST_F(MainIndexTokenIndexTest, TheMainIndexMustHoldTokenKeys) {
  // Here -1 means that no main index is set, and asking for the index then raises an error instead
  // of giving null.
  EXPECT_EQ(main->MainIndexNumber(), -1);
  EXPECT_TRUE(main->IgnoreCase());
  EXPECT_EQ(zbErrorCodeOf([&] { main->MainIndex(); }), 9997u);
  EXPECT_EQ(zbErrorCodeOf([&] { main->SetMainIndexNumber(99); }), 9997u);
  const std::string message = zbMessageOf([&] { main->SetMainIndexNumber(byIdNumber); });
  EXPECT_TRUE(zbContains(message, "Index must use a TzbMainIndexTokenIndexKeyDescriptor"))
      << message;
  main->SetMainIndexNumber(tokensNumber);
  EXPECT_EQ(main->MainIndex()->Name(), "Tokens");
  main->SetMainIndexNumber(-5);  // unchecked
  EXPECT_EQ(main->MainIndexNumber(), -5);
}

TEST_F(MainIndexTokenIndexTest, TheMainIndexIsFollowedAndCannotBeDropped) {
  main->SetMainIndexNumber(tokensNumber);
  TzbMainIndicesDescriptor* indices = dict.EnsureIndicesDescriptor();
  // The new first index moves Tokens up by one, and the stored number has to follow, or it would
  // name the wrong index. Removing it below moves both back.
  indices->InsertIndexAt(0, "First", 0, true, "");
  EXPECT_EQ(main->MainIndexNumber(), tokensNumber + 1);
  const std::string message = zbMessageOf([&] { indices->RemoveIndex("Tokens"); });
  EXPECT_TRUE(zbContains(
      message, "Cannot remove index Tokens because it is still referenced by a fulltext index"))
      << message;
  indices->RemoveIndex("First");
  EXPECT_EQ(main->MainIndexNumber(), tokensNumber);
}

TEST_F(MainIndexTokenIndexTest, TheKeyTakesTheLocaleAndCaseFlags) {
  dict.AddLocaleDescriptor()->SetLocale(1033);
  dict.LocaleDescriptor()->SetIgnoreNonSpace(true);
  main->SetMainIndexNumber(tokensNumber);
  main->SetIgnoreCase(false);
  // The key is brought up to date by the check, so it is run again after the case flag changes.
  // With ignoring case off, the flags are NORM_IGNORENONSPACE alone, taken from the dictionary's
  // locale descriptor; with it on, NORM_IGNORECASE is added.
  main->CheckValid(false);
  EXPECT_EQ(tokensKey->Locale(), 1033u);
  EXPECT_EQ(tokensKey->Flags(), NORM_IGNORENONSPACE);
  main->SetIgnoreCase(true);
  main->CheckValid(false);
  EXPECT_EQ(tokensKey->Flags(), NORM_IGNORENONSPACE | NORM_IGNORECASE);
}

TEST_F(MainIndexTokenIndexTest, RoundTripAndEquality) {
  main->SetMainIndexNumber(tokensNumber);
  main->SetIgnoreCase(false);
  tokensKey->SetIncludeLocation(true);
  tokensKey->SetMaxTokenSize(12);
  std::unique_ptr<TzbDataDictionary> read = ReadDictionary(WriteDictionary(dict));
  auto* readMain = dynamic_cast<TzbMainIndexTokenIndexDescriptor*>(
      FulltextOf(*read)->FulltextIndex(0)->fidGetTokenIndex(0));
  ASSERT_NE(readMain, nullptr);
  EXPECT_EQ(readMain->MainIndexNumber(), tokensNumber);
  EXPECT_FALSE(readMain->IgnoreCase());
  // MainIndex resolves the stored number in the dictionary that was read, so this key is the copy
  // and not tokensKey.
  auto* readKey =
      static_cast<TzbMainIndexTokenKeyDescriptor*>(readMain->MainIndex()->KeyDescriptor());
  EXPECT_TRUE(readKey->IncludeLocation());
  EXPECT_EQ(readKey->MaxTokenSize(), 12);
  // IgnoreCase is not compared.
  readMain->SetIgnoreCase(true);
  EXPECT_TRUE(readMain->IsEqual(main));
}

// ---------------------------------------------------------------------------
// Token key descriptors

TEST(TokenKeyDescriptor, KeyLengths) {
  struct Case {
    bool mainIndex;
    int32_t size;
    bool option;  // IncludeLocation or PerFieldIndex
    uint32_t length;
  };
  // A key takes 2 bytes per unit of size plus a fixed part: 2 for the main-index key, 4 for the
  // bit-array key, so 20 gives 42 and 44. The location adds 4 and the per-field flag 2, which
  // brings both to 46. The sum is capped, not wrapped: 0x7FFFFFFF with the flag would be
  // 4294967300 and gives 0xFFFFFFFF. A negative size counts as 0, leaving the 4.
  const Case cases[] = {{true, 20, false, 42},        {true, 20, true, 46},
                        {false, 20, false, 44},       {false, 20, true, 46},
                        {false, 32765, false, 65534}, {false, 0x7FFFFFFF, true, 0xFFFFFFFF},
                        {false, -4, false, 4}};
  for (const Case& c : cases) {
    std::unique_ptr<TzbBaseKeyDescriptor> key;
    if (c.mainIndex) {
      auto k = std::make_unique<TzbMainIndexTokenKeyDescriptor>(nullptr);
      k->SetMaxTokenSize(c.size);
      k->SetIncludeLocation(c.option);
      key = std::move(k);
    } else {
      auto k = std::make_unique<TzbBitArrayTokenKeyDescriptor>(nullptr);
      k->SetMaxTokenSize(c.size);
      k->SetPerFieldIndex(c.option);
      key = std::move(k);
    }
    EXPECT_EQ(key->KeyLen(), c.length) << c.size;
    EXPECT_FALSE(key->CanContainNulls());
  }
}

// A bit-array token key section with the given values.
Bytes BitArrayKeySection(int32_t aVersion, int32_t aSize, bool aPerField, int64_t aLocale = 0) {
  auto baseOwner = std::make_unique<TzbBitArrayTokenKeyDescriptor>(nullptr);
  auto& base = *baseOwner;
  return Written([&](TzbWriter& aWriter) {
    // The qualified call writes the base class part alone. The values of the derived class follow
    // by hand, in stream order, so that a section can carry a bad version, size or locale.
    base.TzbBaseKeyDescriptor::SaveToWriter(aWriter, zbVersionNumber);
    aWriter.WriteInteger(aVersion);
    aWriter.WriteInteger(aSize);
    aWriter.WriteBoolean(aPerField);
    aWriter.WriteBoolean(true);
    aWriter.WriteInteger(aLocale);
    aWriter.WriteInteger(int32_t{7});
  });
}

TEST(TokenKeyDescriptor, StoredSizesAreBounded) {
  struct Case {
    int32_t version;
    int32_t size;
    bool perField;
    int64_t locale;
    uint32_t code;
  };
  // The largest size depends on the key length, which is accepted at 65534 and refused at 65536.
  // Without the per-field flag 32765 gives 2 * 32765 + 4 = 65534; with the flag, or at 32766, it
  // is 65536. Sizes below 1, version 2 and a negative locale are refused too.
  const Case cases[] = {
      {1, 20, false, 1033, 0},   {1, 5000, false, 0, 0},  // above the token index's clamp, still a
                                                          // legal key
      {1, 32765, false, 0, 0},   {1, 32765, true, 0, 15498}, {1, 32766, false, 0, 15498},
      {1, 0, false, 0, 15498},   {1, -1, false, 0, 15498},   {2, 20, false, 0, 15498},
      {1, 20, false, -1, 15498},
  };
  for (const Case& c : cases) {
    auto keyOwner = std::make_unique<TzbBitArrayTokenKeyDescriptor>(nullptr);
    auto& key = *keyOwner;
    const uint32_t code = zbErrorCodeOf([&] {
      ReadFrom(BitArrayKeySection(c.version, c.size, c.perField, c.locale),
               [&](TzbReader& aReader) { key.LoadFromReader(aReader); });
    });
    EXPECT_EQ(code, c.code) << c.size;
    if (code == 0) {
      EXPECT_EQ(key.MaxTokenSize(), c.size);
      EXPECT_TRUE(key.Reverse());
      EXPECT_EQ(key.Locale(), static_cast<uint32_t>(c.locale));
      EXPECT_EQ(key.Flags(), 7u);
    } else {
      // A refused section leaves the size at the initial 20, so the stored size is not taken over
      // before it is checked.
      EXPECT_EQ(key.MaxTokenSize(), 20);
    }
  }
}

TEST(TokenKeyDescriptor, MainIndexKeyVersions) {
  auto keyOwner = std::make_unique<TzbMainIndexTokenKeyDescriptor>(nullptr);
  auto& key = *keyOwner;
  key.SetMaxTokenSize(9);
  key.SetLocale(1033);
  // Written before the location is switched on, as a section for version 20600 cannot hold that
  // flag: the same call further down fails once it is set.
  const Bytes plain = Written([&](TzbWriter& aWriter) { key.SaveToWriter(aWriter, 20600); });
  key.SetIncludeLocation(true);
  const Bytes withLocation =
      Written([&](TzbWriter& aWriter) { key.SaveToWriter(aWriter, zbVersionNumber); });
  EXPECT_EQ(zbErrorCodeOf(
                [&] { Written([&](TzbWriter& aWriter) { key.SaveToWriter(aWriter, 20600); }); }),
            12039u);
  for (const auto& [bytes, location] : {std::pair{plain, false}, std::pair{withLocation, true}}) {
    auto readOwner = std::make_unique<TzbMainIndexTokenKeyDescriptor>(nullptr);
    auto& read = *readOwner;
    ReadFrom(bytes, [&](TzbReader& aReader) { read.LoadFromReader(aReader); });
    EXPECT_EQ(read.IncludeLocation(), location);
    EXPECT_EQ(read.MaxTokenSize(), 9);
    EXPECT_EQ(read.Locale(), 1033u);
  }
  auto baseOwner = std::make_unique<TzbMainIndexTokenKeyDescriptor>(nullptr);
  auto& base = *baseOwner;
  // A base part followed by section version 3, which the reader does not accept.
  const Bytes version3 = Written([&](TzbWriter& aWriter) {
    base.TzbBaseKeyDescriptor::SaveToWriter(aWriter, zbVersionNumber);
    aWriter.WriteInteger(3);
  });
  EXPECT_EQ(zbErrorCodeOf([&] {
              ReadFrom(version3, [&](TzbReader& aReader) { base.LoadFromReader(aReader); });
            }),
            15498u);
}

TEST(TokenIndexStream, StoredTokenSizesAreBounded) {
  // The reader allows more than the setter's 1024, so 5000 loads. The bound is the key length
  // again: 32764 with the per-field flag needs 2 * 32764 + 6 = 65534 and passes, while 32765 needs
  // 65536 and fails.
  for (const auto& [size, perField, code] :
       {std::tuple{5000, false, 0u}, std::tuple{32764, true, 0u}, std::tuple{32765, true, 15498u},
        std::tuple{0, false, 15498u}}) {
    auto sourceOwner = std::make_unique<TzbBitArrayTokenIndexDescriptor>(nullptr);
    auto& source = *sourceOwner;
    const Bytes bytes = Written([&](TzbWriter& aWriter) {
      source.TzbBaseTokenIndexDescriptor::SaveToWriter(aWriter, zbVersionNumber);
      aWriter.WriteInteger(1);
      aWriter.WriteInteger(size);
      aWriter.WriteBoolean(perField);
      aWriter.WriteBoolean(true);
      aWriter.WriteBoolean(false);
    });
    auto readOwner = std::make_unique<TzbBitArrayTokenIndexDescriptor>(nullptr);
    auto& read = *readOwner;
    EXPECT_EQ(zbErrorCodeOf([&] {
                ReadFrom(bytes, [&](TzbReader& aReader) { read.LoadFromReader(aReader); });
              }),
              code)
        << size;
    EXPECT_EQ(read.MaxTokenSize(), code == 0 ? size : 20);
  }
}

}  // namespace

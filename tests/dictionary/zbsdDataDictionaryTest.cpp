/*
 * Exercises the data dictionary from two sides: the registries of constraint names that its tables
 * keep, and the dictionary as a whole, with its defaults, validity checks, stream layouts and
 * copies. Helper functions turn exceptions into error codes and build well-filled dictionaries,
 * which the tests write for a peer of a given version, read back and compare. Several tests patch
 * single bytes of a written stream to reach states the writer does not produce, so they depend on
 * the exact stream layout. Expected error codes, IDs and byte offsets are literal values and must
 * change together with the dictionary code.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

// Adds nothing to the base class beyond a constructor that takes the parent, so the naming and
// read-only tests run on the behaviour of the base class alone.
class TNamedItem : public TzbDictionaryItem {
  ZB_CLASS(TNamedItem, TzbDictionaryItem)

 public:
  explicit TNamedItem(TPersistent* aParent) : TzbDictionaryItem(aParent) {}
};

// Catches only exceptions of type E; another type passes through and fails the calling test. When
// nothing is thrown it records a failure and returns 0, so a comparison with a real code fails
// too, and aMessage keeps its old content.
template <class E>
uint32_t CodeOf(const std::function<void()>& aAction, std::string* aMessage = nullptr) {
  try {
    aAction();
  } catch (const E& e) {
    if (aMessage) *aMessage = e.Message();
    return e.GetErrorCode();
  }
  ADD_FAILURE() << "no exception";
  return 0;
}

// Returns the names and their items in the order the table delivers them, so the comparisons in
// the tests check the order as well. The list starts with a "stale" entry: if GetConstraints
// appended instead of replacing the content, that entry would show up in the result and no
// expected list would match.
std::vector<std::pair<std::string, TObject*>> Registered(const TzbBaseTableDescriptor& aTable) {
  TStringList list;
  list.Add("stale");
  aTable.GetConstraints(list);
  std::vector<std::pair<std::string, TObject*>> result;
  for (int i = 0; i < list.Count(); ++i) result.emplace_back(list.Strings(i), list.Objects(i));
  return result;
}

// A dictionary with a nested table; items a and b in the root table, c in
// the nested one.
class ConstraintNames : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so c, b, holder and a go before the
  // dictionary they are attached to. Keep dict first, since nested and the items are built from
  // it.
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  TzbBaseTableDescriptor* nested = dict->TablesDescriptor()->AddTable("Nested");
  std::unique_ptr<TNamedItem> a = std::make_unique<TNamedItem>(dict.get());
  std::unique_ptr<TNamedItem> holder = std::make_unique<TNamedItem>(dict.get());
  // The parent is another item and not the table, so registering this name has to find the table
  // through more than one step.
  std::unique_ptr<TNamedItem> b = std::make_unique<TNamedItem>(holder.get());
  std::unique_ptr<TNamedItem> c = std::make_unique<TNamedItem>(nested);
};

TEST_F(ConstraintNames, AreUniquePerTable) {
  a->SetConstraintName("PK");
  b->SetConstraintName("B1");
  std::string message;
  // "pk" clashes with "PK" because names are compared without regard to case. The refused call
  // must leave both the item's old name and the registry as they were, which the next checks
  // confirm.
  EXPECT_EQ(CodeOf<EzbBaseTableDescriptorException>([&] { b->SetConstraintName("pk"); }, &message),
            10009u);
  EXPECT_NE(message.find("Constraint name already in use: \"pk\""), std::string::npos);
  EXPECT_EQ(b->ConstraintName(), "B1");
  // B1 comes first although PK was registered first, so the list does not follow the order of
  // registration.
  EXPECT_EQ(Registered(*dict), (std::vector<std::pair<std::string, TObject*>>{{"B1", b.get()},
                                                                              {"PK", a.get()}}));

  // A nested table keeps a registry of its own.
  c->SetConstraintName("PK");
  EXPECT_EQ(nested->GetConstraintByName("pk"), c.get());
  EXPECT_EQ(dict->GetConstraintByName("pk"), a.get());
}

TEST_F(ConstraintNames, RenamingAndClearing) {
  // Setting the name an item already has must not be taken for a clash with itself. The third call
  // goes one step further: "Pk" matches the registered "PK" without regard to case, yet it is
  // accepted and replaces the stored spelling.
  a->SetConstraintName("PK");
  a->SetConstraintName("PK");
  a->SetConstraintName("Pk");  // only the case changes
  EXPECT_EQ(a->ConstraintName(), "Pk");
  EXPECT_EQ(Registered(*dict), (std::vector<std::pair<std::string, TObject*>>{{"Pk", a.get()}}));

  a->SetConstraintName("KEY");
  EXPECT_EQ(dict->GetConstraintByName("PK"), nullptr);
  b->SetConstraintName("PK");  // the old name is free again
  EXPECT_EQ(dict->GetConstraintByName("pk"), b.get());

  // An empty name takes the item out of the registry and is not registered as a name itself.
  b->SetConstraintName("");
  EXPECT_EQ(dict->GetConstraintByName("PK"), nullptr);
  a.reset();  // freeing an item frees its name
  EXPECT_TRUE(Registered(*dict).empty());
}

TEST_F(ConstraintNames, InvalidNamesAreRefused) {
  a->SetConstraintName("OLD");
  // One name for each rule: a leading space, a trailing space, a character that is not allowed,
  // and a length of 129, one over the limit.
  for (const std::string& name : std::vector<std::string>{" lead", "trail ", "a*b", std::string(129, 'x')})
    EXPECT_EQ(CodeOf<EzbDictionaryItemException>([&] { a->SetConstraintName(name); }), 10068u) << name;
  EXPECT_EQ(a->ConstraintName(), "OLD");
  // "$reserved " has 10 characters, which with 118 more gives exactly the longest permitted
  // length. The space inside the name is accepted, unlike one at either end.
  a->SetConstraintName("$reserved " + std::string(118, 'y'));  // 128 characters, "$" allowed
  EXPECT_EQ(dict->GetConstraintByName("OLD"), nullptr);
}

// The item hangs below a nested table while only the root is frozen, so its check must find the
// state of the dictionary at the top. A name set after that has to be refused before it reaches
// the registry of the nested table.
TEST(DataDictionary, MakeReadOnlyFreezesTheTree) {
  auto dict = std::make_unique<TzbDataDictionary>();
  TzbBaseTableDescriptor* nested = dict->TablesDescriptor()->AddTable("Nested");
  auto item = std::make_unique<TNamedItem>(nested);
  EXPECT_NO_THROW(item->CheckReadOnly());
  dict->MakeReadOnly();
  std::string message;
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { item->CheckReadOnly(); }, &message), 15500u);
  EXPECT_NE(message.find("The data dictionary is read only"), std::string::npos);
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { dict->CheckReadOnly(); }), 15500u);
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { item->SetConstraintName("N"); }), 15500u);
  EXPECT_EQ(nested->GetConstraintByName("N"), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// The whole dictionary

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::WriteDictionary;

// Holds the switch on for the length of a block, also when a failed ASSERT leaves the test early.
// The destructor sets it to false and does not restore an earlier value, so two of these scopes
// must not be nested.
class TSwitchScope {
 public:
  TSwitchScope() { zbSetDisable30900LocaleFixes(true); }
  ~TSwitchScope() { zbSetDisable30900LocaleFixes(false); }
};

// The base name is handed in by the caller, which is why dictionaries read back in these tests are
// called "T" whatever the written one was called.
void Read(TzbDataDictionary& aDict, const Bytes& aBytes, const std::string& aBaseName = "T") {
  TzbBytesStream stream(aBytes);
  aDict.ReadFromStream(stream, aBaseName);
}

std::unique_ptr<TzbDataDictionary> ReadBack(const Bytes& aBytes) {
  return zbDictionaryTest::ReadDictionary(aBytes, "T");
}

// True when aDict is the default dictionary.
bool IsDefault(TzbDataDictionary& aDict) {
  // Version and header signature are compared on their own, in addition to IsEqual. The fresh
  // dictionary is made at the time of the call, so it follows the setting of the switch at that
  // moment.
  TzbDataDictionary fresh;
  return aDict.IsEqual(&fresh) && aDict.Version() == 3 && aDict.HeaderSignature == "ZB!2";
}

// Several files, fields of every type the layout can hold, composite keys,
// several indices and custom descriptors; with aCurrent also a locale, the
// types only the sectioned layout names, an auto-increment descriptor and
// a nested table.
std::unique_ptr<TzbDataDictionary> Rich(bool aCurrent) {
  auto dict = std::make_unique<TzbDataDictionary>();
  dict->_BaseName("Orders");
  // A new dictionary already has file 0, so "blb" becomes file 1 and "idx" file 2. The BLOB
  // descriptor below and several tests rely on these numbers.
  dict->FilesDescriptor()->AddFile("blb", zbbs8k, "BLOBs");
  dict->FilesDescriptor()->AddFile("idx", zbbs16k, "Indices");
  if (aCurrent) dict->AddLocaleDescriptor()->SetLocale(1031);
  TzbFieldsDescriptor* fields = dict->FieldsDescriptor();
  // Each field is named after the number of its type, so a test can find the field of a type with
  // "F" plus that number. Skipped types leave gaps in the names, so a field's position need not
  // equal its type number.
  for (int t = 0; t < zbFieldTypeCount; ++t) {
    const auto type = static_cast<TzbFieldType>(t);
    if (type == zbtInterval) continue;  // not storable
    if (!aCurrent && (type == zbtGuid || type == zbtBCD || type == zbtFmtBCD)) continue;
    // These types get a length of 10 and the others 0; only zbtFmtBCD also gets 2 as its second
    // size value.
    const bool sized = type == zbtByteArray || type == zbtShortString || type == zbtNullString ||
                       type == zbtWideString || type == zbtFmtBCD;
    fields->AddField("F" + std::to_string(t), "field " + std::to_string(t), type, sized ? 10 : 0,
                     type == zbtFmtBCD ? 2 : 0, t % 3 == 0);
  }
  if (aCurrent) fields->FieldDescriptor(fields->GetFieldFromName("F" + std::to_string(zbtShortString)))->AddLocaleDescriptor()->SetLocale(1036);
  dict->AddBlobDescriptor()->SetFileNumber(1);
  TzbMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // The cast is valid only because AddIndex is given TzbCompKeyDescriptor as the key class; the
  // two must be changed together.
  auto* byName = static_cast<TzbCompKeyDescriptor*>(
      indices->AddIndex("ByName", 2, idNone, "by name",
                        TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  byName->Add("F" + std::to_string(zbtShortString));
  byName->Add("F" + std::to_string(zbtInt32));
  auto* byDate = static_cast<TzbCompKeyDescriptor*>(
      indices->AddIndex("ByDate", 2, idAll, "by date",
                        TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  byDate->Add("F" + std::to_string(zbtDate));
  // Index 0 is the sequential access index that every new dictionary has, so 1 is "ByName". Being
  // different from the first index, it lets the round trips show that the default index is really
  // stored.
  indices->SetDefaultIndex(1);
  dict->CustomDescsDescriptor()->AddCustom("Note");
  if (aCurrent) {
    dict->AddAutoIncDescriptor();
    TzbNestedTableDescriptor* lines = dict->TablesDescriptor()->AddTable("Lines");
    lines->FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, true);
    lines->AddRecordDescriptor();
  }
  // The build check raises the version from 3 to 4, so callers receive a dictionary that is
  // already current and fails here if a part is missing.
  dict->CheckValid(true);
  return dict;
}

}  // namespace

TEST(DataDictionary, TheDefaultDictionary) {
  auto dict = std::make_unique<TzbDataDictionary>();
  EXPECT_EQ(dict->Version(), 3);
  EXPECT_EQ(dict->HeaderSignature, "ZB!2");
  EXPECT_EQ(dict->EncryptionEngine, "");
  EXPECT_TRUE(dict->UseByteOrderForWideString());
  ASSERT_NE(dict->StreamDescriptor(), nullptr);
  EXPECT_EQ(dict->StreamDescriptor()->HeaderSection(), "Stream");
  ASSERT_NE(dict->RecordDescriptor(), nullptr);
  EXPECT_EQ(dict->RecordDescriptor()->ClassType(), TzbBaseRecordDescriptor::StaticClass());
  EXPECT_EQ(dict->RecordDescriptor()->HeaderSection(), "Record");
  ASSERT_EQ(dict->FilesDescriptor()->FileCount(), 1);
  TzbFileDescriptor* file = dict->FilesDescriptor()->FileDescriptor(0);
  EXPECT_EQ(file->Desc(), "Data/DataDict File");
  EXPECT_EQ(file->BlockSize(), zbbs4k);
  EXPECT_EQ(file->InitialSize(), 4);
  EXPECT_EQ(file->GrowSize(), 1);
  ASSERT_NE(dict->IndicesDescriptor(), nullptr);
  EXPECT_EQ(dict->IndicesDescriptor()->HeaderSection(), "Indices");
  ASSERT_EQ(dict->IndicesDescriptor()->IndexCount(), 1);
  TzbIndexDescriptor* index = dict->IndicesDescriptor()->IndexDescriptor(0);
  EXPECT_EQ(index->Name(), "Sequential Access Index");
  EXPECT_EQ(index->Desc(), "Sequential Access Index");
  EXPECT_EQ(index->KeyDescriptor()->ClassType(), TzbRefKeyDescriptor::StaticClass());
  EXPECT_EQ(dict->FieldsDescriptor()->FieldCount(), 0);
  EXPECT_EQ(dict->LocaleDescriptor(), nullptr);
  EXPECT_EQ(dict->BlobDescriptor(), nullptr);
  EXPECT_EQ(dict->AutoIncDescriptor(), nullptr);
  // The size of a bookmark is a fixed 24 bytes plus the key length of the index. With one index
  // only 0 is valid, so both 1 and -1 are out of bounds.
  EXPECT_EQ(dict->BookmarkSize(0), 24 + dict->KeyLen(0));
  EXPECT_EQ(zbErrorCodeOf([&] { dict->KeyLen(1); }), 9999u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { dict->BookmarkSize(-1); }), "Index out of bounds: -1"));

  // The children take their IDs from the dictionary in the order made;
  // Clear keeps counting.
  EXPECT_EQ(dict->ID(), 0);
  EXPECT_EQ(dict->FieldsDescriptor()->ID(), 1);
  EXPECT_EQ(dict->FilesDescriptor()->ID(), 4);
  EXPECT_EQ(dict->CurrentID(), 10);
  dict->Clear();
  // The highest ID given out before Clear was 10, so an ID above it shows that the new children
  // did not reuse old numbers.
  EXPECT_GT(dict->IndicesDescriptor()->ID(), 10);
  dict->RemoveIndicesDescriptor();
  // Without an indices descriptor there is no key to add and the index number is not checked: 5
  // gives 24 instead of an out-of-bounds error.
  EXPECT_EQ(dict->BookmarkSize(5), 24);
}

TEST(DataDictionary, CheckValidBringsTheVersionUp) {
  // The items of the older kind are needed here because the dictionary is written for peer 19999,
  // which refuses locales and the newer field types.
  auto dict = Rich(false);
  EXPECT_EQ(dict->Version(), 4);
  EXPECT_TRUE(dict->UseByteOrderForWideString());

  // A version-1 dictionary (legacy stream) must be packed; the check for a
  // build brings it to the current version with the aligned length.
  Bytes legacy = WriteDictionary(*dict, 19999);
  // The identifier takes bytes 0 to 8: a marker, the length 7 and seven letters. Byte 9 marks the
  // number that follows and byte 10 is its value, so overwriting byte 10 changes the version and
  // leaves the stream's length alone.
  ASSERT_EQ(legacy[10], 2);  // the version after the "ZorbeDB" identifier
  legacy[10] = 1;
  const int32_t logRecLen = dict->FieldsDescriptor()->LogRecLen();
  // Version 1 stores one length: drop the aligned one (the last integer
  // before the "CustomDescriptor" identifier).
  TzbBytesStream tail;
  {
    // The search pattern contains the identifier after the two lengths, because two integers alone
    // might also match elsewhere in the stream. The inner block ends the writer's life before the
    // bytes are used.
    TzbWriter w(tail);
    w.WriteInteger(logRecLen);
    w.WriteInteger(dict->FieldsDescriptor()->LogicalRecordLength());
    w.WriteIdent("CustomDescriptor");
  }
  const Bytes& pair = tail.Bytes();
  auto at = std::search(legacy.begin(), legacy.end(), pair.begin(), pair.end());
  ASSERT_NE(at, legacy.end());
  TzbBytesStream single;
  {
    TzbWriter w(single);
    w.WriteInteger(logRecLen);
    w.WriteIdent("CustomDescriptor");
  }
  legacy.erase(at, at + static_cast<std::ptrdiff_t>(pair.size()));
  legacy.insert(at, single.Bytes().begin(), single.Bytes().end());
  auto old = ReadBack(legacy);
  EXPECT_EQ(old->Version(), 1);
  EXPECT_TRUE(old->RequiresPack());
  EXPECT_EQ(old->FieldsDescriptor()->LogicalRecordLength(), logRecLen);
  // Version 1 rounds the field area up for the record's length only; its
  // flags follow the fields unrounded.
  const int32_t flagBytes = 4 * ((old->FieldsDescriptor()->FieldCount() + 31) / 32);
  // Adding 3 and clearing the two lowest bits rounds up to a multiple of 4: 41 becomes 44, and 44
  // stays 44.
  EXPECT_EQ(old->FieldsDescriptor()->RecordLength(), ((logRecLen + 3) & ~3) + flagBytes);
  // The build check changes the old dictionary in place: afterwards the logical length is the
  // rounded one and a pack is no longer needed.
  old->CheckValid(true);
  EXPECT_EQ(old->Version(), 4);
  EXPECT_FALSE(old->RequiresPack());
  EXPECT_EQ(old->FieldsDescriptor()->LogicalRecordLength(), (logRecLen + 3) & ~3);

  // The legacy header signature moves only for a build.
  old->HeaderSignature = "ZB!1";
  // With false the call only checks and leaves the signature alone; with true it prepares the
  // dictionary for a build and may change it.
  old->CheckValid(false);
  EXPECT_EQ(old->HeaderSignature, "ZB!1");
  old->CheckValid(true);
  EXPECT_EQ(old->HeaderSignature, "ZB!2");

  // The switch keeps or brings dictionaries at version 3.
  {
    // While the switch is on, the build check also goes downwards, taking this dictionary from
    // version 4 back to 3 and turning its byte-order flag off. Once the block ends, the same call
    // brings it up to 4 again.
    TSwitchScope disabled;
    dict->CheckValid(true);
    EXPECT_EQ(dict->Version(), 3);
    EXPECT_FALSE(dict->UseByteOrderForWideString());
    TzbDataDictionary fresh;
    EXPECT_FALSE(fresh.UseByteOrderForWideString());
  }
  dict->CheckValid(true);
  EXPECT_EQ(dict->Version(), 4);

  // A frozen dictionary cannot be brought up.
  TzbDataDictionary frozen;
  // Without a field the check would stop at error 10003 and never reach the version change, which
  // is what a frozen dictionary has to refuse.
  frozen.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  frozen.MakeReadOnly();
  EXPECT_NO_THROW(frozen.CheckValid(false));
  EXPECT_EQ(zbErrorCodeOf([&] { frozen.CheckValid(true); }), 15500u);
}

// Each step breaks one rule and repairs it before the next, because a check reports one problem by
// throwing and would otherwise hide the one under test.
TEST(DataDictionary, CheckValidNeedsFieldsAndSubEngines) {
  TzbDataDictionary dict;
  EXPECT_EQ(zbErrorCodeOf([&] { dict.CheckValid(false); }), 10003u);
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict.CheckValid(false);
  dict.RemoveRecordDescriptor();
  EXPECT_TRUE(zbContains(zbMessageOf([&] { dict.CheckValid(false); }), "A record descriptor is required"));
  dict.AddRecordDescriptor();
  dict.RemoveStreamDescriptor();
  EXPECT_TRUE(zbContains(zbMessageOf([&] { dict.CheckValid(false); }), "A stream descriptor is required"));
  EXPECT_EQ(zbErrorCodeOf([&] { dict.CheckValid(false); }), 10004u);

  // A nested table is checked as a whole table.
  dict.AddStreamDescriptor();
  TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
  lines->FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { dict.CheckValid(false); }), "A record descriptor is required"));
  // Unlike a new dictionary, a new nested table starts without a record descriptor. It passes with
  // one added, although it was given no stream descriptor.
  lines->AddRecordDescriptor();
  dict.CheckValid(true);
}

TEST(DataDictionary, TheCurrentStreamIsByteExact) {
  TzbDataDictionary dict;
  EXPECT_EQ(WriteDictionary(dict, zbVersionNumber)[10], 3);  // version 3 until a build check
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict.CheckValid(true);
  const Bytes bytes = WriteDictionary(dict, zbVersionNumber);
  // Read in order: the identifier, version 4, the four characters of the header signature, five
  // bytes for the empty encryption engine, the byte-order flag at index 20, and then the first
  // descriptor's identifier with its length of 16.
  const Bytes head = {7, 7, 'Z', 'o', 'r', 'b', 'e', 'D', 'B', 2, 4, 'Z', 'B', '!', '2', 18, 0, 0, 0, 0, 9,
                      7, 16, 'S', 't', 'r', 'e', 'a', 'm', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r'};
  const Bytes tail = {7, 7, 'Z', 'o', 'r', 'b', 'e', 'D', 'B'};
  ASSERT_GT(bytes.size(), head.size() + tail.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);

  // Just before the end: the current ID.
  TzbBytesStream idTail;
  {
    TzbWriter w(idTail);
    w.WriteIdent("CurrentID");
    w.WriteInteger(dict.CurrentID());
    w.WriteIdent("ZorbeDB");
  }
  EXPECT_TRUE(std::equal(idTail.Bytes().begin(), idTail.Bytes().end(),
                         bytes.end() - static_cast<std::ptrdiff_t>(idTail.Bytes().size())));

  // A peer before 30900 reads version 3, without the byte-order flag.
  const Bytes older = WriteDictionary(dict, 30899);
  EXPECT_EQ(older[10], 3);
  EXPECT_EQ(older[20], 7);  // straight on to the stream descriptor's identifier
  EXPECT_EQ(dict.Version(), 4);  // writing never changes the dictionary
}

TEST(DataDictionary, ARichDictionaryRoundTripsForCurrentPeers) {
  auto dict = Rich(true);
  // Both sides of the 30900 limit are tried. The dictionaries must compare equal even for the
  // older peer, although version and byte-order flag differ there, so IsEqual does not take these
  // two into account and they are checked separately.
  for (int32_t version : {zbVersionNumber, 30899}) {
    SCOPED_TRACE(version);
    auto copy = ReadBack(WriteDictionary(*dict, version));
    EXPECT_TRUE(copy->IsEqual(dict.get()));
    EXPECT_TRUE(dict->IsEqual(copy.get()));
    EXPECT_EQ(copy->CurrentID(), dict->CurrentID());
    EXPECT_EQ(copy->BaseName(), "T");
    EXPECT_EQ(copy->Version(), version >= 30900 ? 4 : 3);
    EXPECT_EQ(copy->UseByteOrderForWideString(), version >= 30900);
    EXPECT_EQ(copy->IndicesDescriptor()->DefaultIndex(), 1);
    EXPECT_EQ(copy->GetChild("Lines")->btdFullName(), "T:Lines");
    // A second pass writes the same bytes.
    EXPECT_EQ(WriteDictionary(*copy, version), WriteDictionary(*dict, version));
  }
  // A change is seen.
  auto copy = ReadBack(WriteDictionary(*dict, zbVersionNumber));
  // File 2 is the "idx" file; changing nothing but its description must be enough to make the
  // comparison fail.
  copy->FilesDescriptor()->FileDescriptor(2)->SetDesc("other");
  EXPECT_FALSE(copy->IsEqual(dict.get()));
}

TEST(DataDictionary, TheLegacyLayoutForOldPeers) {
  auto dict = Rich(false);
  const Bytes legacy = WriteDictionary(*dict, 19999);
  // The writer puts version 2 into the stream although the dictionary itself is at version 4.
  EXPECT_EQ(legacy[10], 2);
  auto copy = ReadBack(legacy);
  EXPECT_EQ(copy->Version(), 2);
  // Reading the legacy layout adds its auto-increment descriptor.
  ASSERT_NE(copy->AutoIncDescriptor(), nullptr);
  EXPECT_FALSE(copy->IsEqual(dict.get()));
  // Adding the same descriptor to the source removes the only difference, which proves that
  // everything else came through the legacy layout unchanged.
  dict->AddAutoIncDescriptor();
  EXPECT_TRUE(copy->IsEqual(dict.get()));
  EXPECT_EQ(copy->BlobDescriptor()->FileNumber(), 1);
  EXPECT_EQ(copy->IndicesDescriptor()->DefaultIndex(), 1);

  // Without a BLOB descriptor the reader adds a heap one; nested tables are
  // dropped for such a peer.
  TzbDataDictionary plain;
  plain.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  plain.TablesDescriptor()->AddTable("Lines");
  auto back = ReadBack(WriteDictionary(plain, 19999));
  ASSERT_NE(back->BlobDescriptor(), nullptr);
  EXPECT_EQ(back->BlobDescriptor()->ClassType(), TzbHeapBlobDescriptor::StaticClass());
  EXPECT_EQ(back->TablesDescriptor()->TableCount(), 0);

  // What the legacy layout cannot hold is refused.
  plain.AddLocaleDescriptor()->SetLocale(1031);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { WriteDictionary(plain, 19999); }), "Higher dictionary version required"));
  plain.RemoveLocaleDescriptor();
  for (TzbFieldType type : {zbtGuid, zbtBCD, zbtFmtBCD}) {
    SCOPED_TRACE(static_cast<int>(type));
    TzbDataDictionary typed;
    typed.FieldsDescriptor()->AddField("X", "", type, type == zbtFmtBCD ? 10 : 0, 0, false);
    EXPECT_EQ(zbErrorCodeOf([&] { WriteDictionary(typed, 19999); }), 15498u);
    TzbBytesStream untouched;
    // Writing straight to a stream that the test holds makes it possible to see that a refusal
    // leaves no partial output behind.
    EXPECT_THROW(typed.WriteToStream(untouched, 19999), Exception);
    EXPECT_EQ(untouched.Size(), 0);  // refused before anything is written
    EXPECT_TRUE(zbContains(zbMessageOf([&] { WriteDictionary(typed, 19999); }), "Higher dictionary version required"));
  }
  // An item section too new for the peer.
  TzbDataDictionary localized;
  localized.FieldsDescriptor()->AddField("A", "", zbtShortString, 10, 0, false)->AddLocaleDescriptor();
  // A locale on a field is refused with a code of its own, 12039, and not with the 15498 used for
  // the field types.
  EXPECT_EQ(zbErrorCodeOf([&] { WriteDictionary(localized, 19999); }), 12039u);
  TzbBytesStream untouched;
  EXPECT_THROW(localized.WriteToStream(untouched, 19999), Exception);
  EXPECT_EQ(untouched.Size(), 0);
}

TEST(DataDictionary, ALegacyBlobFileIsTheFileOfKindTwo) {
  TzbDataDictionary dict;
  dict.FilesDescriptor()->AddFile("blb", zbbs4k, "");
  dict.FieldsDescriptor()->AddField("A", "", zbtBlob, 0, 0, false);
  dict.AddBlobDescriptor()->SetFileNumber(1);
  const Bytes legacy = WriteDictionary(dict, 19999);
  EXPECT_EQ(ReadBack(legacy)->BlobDescriptor()->FileNumber(), 1);

  // Two files of kind 2 name two BLOB files.
  dict.FilesDescriptor()->AddFile("bl2", zbbs4k, "");
  // Adding the file does not make it a BLOB file: "bl2" is written as kind 1, and the test has to
  // patch the stream to get a second file of kind 2.
  Bytes twice = WriteDictionary(dict, 19999);
  TzbBytesStream kinds;
  {
    TzbWriter w(kinds);
    w.WriteString("bl2");
    w.WriteInteger(1);
  }
  // The pattern is the file's extension followed by the kind. The kind's value is the last byte of
  // the match, so start plus length minus 1 is the byte to overwrite.
  auto at = std::search(twice.begin(), twice.end(), kinds.Bytes().begin(), kinds.Bytes().end());
  ASSERT_NE(at, twice.end());
  *(at + static_cast<std::ptrdiff_t>(kinds.Bytes().size()) - 1) = 2;
  TzbDataDictionary other;
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Read(other, twice); }), "A BLOB file has already been defined"));
  EXPECT_TRUE(IsDefault(other));
}

TEST(DataDictionary, ABadStreamLeavesTheDefaultDictionary) {
  auto dict = Rich(true);
  const Bytes good = WriteDictionary(*dict, zbVersionNumber);
  // The closing identifier is 9 bytes long, a marker, a length and seven letters, so this stream
  // ends exactly where it should begin.
  Bytes noEnd(good.begin(), good.end() - 9);
  Bytes wrongEnd = good;
  wrongEnd.back() = 'b';
  // One above version 4, the highest version written in these tests.
  Bytes version5 = good;
  version5[10] = 5;
  // The BLOB descriptor's class name, unregistered.
  Bytes unknownBlob = good;
  const std::string blobClass = "TzbHeapBlobDescriptor";
  // The fourth letter of the class name is replaced, giving "TzbXeapBlobDescriptor". The length
  // stays the same, so the stream remains readable up to the point where the class is looked up.
  auto at = std::search(unknownBlob.begin(), unknownBlob.end(), blobClass.begin(), blobClass.end());
  ASSERT_NE(at, unknownBlob.end());
  *(at + 3) = 'X';
  // A code of 0 means that any Exception will do, and a null text that the message is not checked.
  const std::vector<std::tuple<const char*, Bytes, uint32_t, const char*>> cases = {
      {"no closing identifier", noEnd, 0, nullptr},
      {"wrong closing identifier", wrongEnd, 15498, nullptr},
      {"version", version5, 15498, nullptr},
      {"BLOB class", unknownBlob, 15499, "BlobDescriptor class is not supported: TzbXeapBlobDescriptor"},
  };
  for (const auto& [what, bytes, code, text] : cases) {
    SCOPED_TRACE(what);
    auto target = Rich(true);
    target->MakeReadOnly();  // reading resets a frozen dictionary too
    TzbBytesStream stream(bytes);
    try {
      target->ReadFromStream(stream, "T");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      if (code) {
        // The bare throw passes the exception being handled on to the helper, which reads its
        // code. This works only inside the catch block.
        EXPECT_EQ(zbErrorCodeOf([&] { throw; }), code);
      }
      if (text) {
        EXPECT_TRUE(zbContains(e.Message(), text)) << e.Message();
      }
    }
    EXPECT_TRUE(IsDefault(*target));
    // A failed read also lifts the read-only state set above, so the target is left usable and not
    // as a frozen default.
    EXPECT_FALSE(target->ReadOnly());
  }
}

// A dictionary made for reading holds, once read, what a default one read
// from the same stream holds: the same stream back, IDs and current ID
// included; and a failed read leaves it the default dictionary too.
TEST(DataDictionary, OneMadeForReadingReadsAsTheDefaultOneDoes) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"rich", WriteDictionary(*Rich(true))},
      {"rich, older items", WriteDictionary(*Rich(false))},
      {"legacy layout", WriteDictionary(*Rich(false), 19999)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TzbDataDictionary fromDefault;
    Read(fromDefault, bytes);
    // The tag argument selects the constructor meant for a dictionary that is about to be read
    // into.
    TzbDataDictionary forReading{TzbDataDictionary::TzbForReading{}};
    Read(forReading, bytes);
    EXPECT_TRUE(forReading.IsEqual(&fromDefault));
    EXPECT_EQ(forReading.CurrentID(), fromDefault.CurrentID());
    EXPECT_EQ(forReading.BaseName(), fromDefault.BaseName());
    EXPECT_EQ(WriteDictionary(forReading), WriteDictionary(fromDefault));
  }
  Bytes cut = WriteDictionary(*Rich(true));
  // Half of the stream is cut off, so the read fails after it has already taken in part of the
  // content.
  cut.resize(cut.size() / 2);
  TzbDataDictionary forReading{TzbDataDictionary::TzbForReading{}};
  EXPECT_THROW(Read(forReading, cut), Exception);
  EXPECT_TRUE(IsDefault(forReading));
}

TEST(DataDictionary, CopyingAndNavigation) {
  auto dict = Rich(true);
  TzbDataDictionary copy;
  copy.Assign(dict.get());
  EXPECT_TRUE(copy.IsEqual(dict.get()));
  EXPECT_EQ(copy.CurrentID(), dict->CurrentID());
  // Assign brings the source's base name along, whereas reading from a stream takes the name the
  // caller gives.
  EXPECT_EQ(copy.BaseName(), "Orders");

  // Only the fields, locales and nested tables; a variable record compressed
  // with "Smart"; no indices.
  TzbDataDictionary fieldsOnly;
  fieldsOnly.AssignOnlyFields(dict.get());
  EXPECT_EQ(fieldsOnly.FieldsDescriptor()->FieldCount(), dict->FieldsDescriptor()->FieldCount());
  EXPECT_FALSE(fieldsOnly.FieldsDescriptor()->FieldDescriptor(0)->Required());
  EXPECT_NE(fieldsOnly.LocaleDescriptor(), nullptr);
  EXPECT_NE(fieldsOnly.FieldsDescriptor()->FieldDescriptor(fieldsOnly.GetFieldFromName("F" + std::to_string(zbtShortString)))->LocaleDescriptor(), nullptr);
  EXPECT_EQ(fieldsOnly.IndicesDescriptor(), nullptr);
  EXPECT_EQ(fieldsOnly.BlobDescriptor(), nullptr);
  EXPECT_EQ(fieldsOnly.CustomDescsDescriptor()->CustomCount(), 0);
  auto* record = static_cast<TzbHeapRecordDescriptor*>(fieldsOnly.RecordDescriptor());
  // This has to be an ASSERT, since the calls below exist only for a heap record descriptor and
  // must not run on another class.
  ASSERT_EQ(record->ClassType(), TzbHeapRecordDescriptor::StaticClass());
  EXPECT_EQ(record->RecordEngine(), "Variable");
  EXPECT_EQ(record->RecordCompressionDescriptor()->RecordCompressionEngine(), "Smart");
  TzbBaseTableDescriptor* lines = fieldsOnly.GetChild("Lines");
  EXPECT_EQ(lines->FieldsDescriptor()->FieldCount(), 1);
  EXPECT_EQ(lines->IndicesDescriptor(), nullptr);

  // Paths.
  TzbBaseTableDescriptor* inner = dict->GetChild("Lines")->TablesDescriptor()->AddTable("Parts");
  // A colon separates the steps of a path; an empty path or "." stays at the table and ".." goes
  // up to its parent. From "Parts", "..:.." therefore passes "Lines" and ends at the dictionary.
  EXPECT_EQ(dict->GetChild(""), dict.get());
  EXPECT_EQ(dict->GetChild("Lines:Parts"), inner);
  EXPECT_EQ(dict->GetChild(".:Lines:.:Parts"), inner);
  EXPECT_EQ(inner->GetChild("..:.."), dict.get());
  EXPECT_EQ(inner->GetChild(".."), dict->GetChild("Lines"));
  EXPECT_EQ(inner->btdFullName(), "Orders:Lines:Parts");
  // Going up from the root gives the same error as a name that does not exist.
  EXPECT_EQ(zbErrorCodeOf([&] { dict->GetChild(".."); }), 10024u);
  EXPECT_EQ(zbErrorCodeOf([&] { dict->GetChild("Lines:Nope"); }), 10024u);

  // The items of a nested table find their own table's descriptors and the
  // dictionary's files.
  TzbDictionaryItem* found = nullptr;
  ASSERT_TRUE(inner->FieldsDescriptor()->FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), found));
  EXPECT_EQ(found, inner->FieldsDescriptor());
  ASSERT_TRUE(inner->FieldsDescriptor()->FindRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass(), found));
  EXPECT_EQ(found, dict->FilesDescriptor());
  // The result tells only whether a place for such a descriptor was found. Callers must test the
  // pointer as well, since it can be null when the result is true.
  ASSERT_TRUE(inner->FindRelatedDescriptorOfType(TzbBaseBlobDescriptor::StaticClass(), found));
  EXPECT_EQ(found, nullptr);  // the holder is there, the descriptor is not
  ASSERT_TRUE(inner->FindRelatedDescriptorOfType(TzbBaseStreamDescriptor::StaticClass(), found));
  EXPECT_EQ(found, dict->StreamDescriptor());
}

namespace {

// A dictionary that keeps 16 bytes of every block, as a server's may.
class TReservingDictionary : public TzbDataDictionary {
  ZB_CLASS(TReservingDictionary, TzbDataDictionary)

 public:
  uint32_t UsableBlockSize(TzbBlockSize aBlockSize) override {
    return TzbDataDictionary::UsableBlockSize(aBlockSize) - 16;
  }
};

}  // namespace

TEST(DataDictionary, ACopyForABuildIsTheStreamedCopyByteForByteOfferedItemsIncluded) {
  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "current items" : "older items");
    auto dict = Rich(current);
    TzbDataDictionary checked, unchecked;
    checked.Assign(dict.get());
    unchecked.AssignUnchecked(dict.get());
    EXPECT_EQ(WriteDictionary(unchecked), WriteDictionary(checked));
    EXPECT_EQ(WriteDictionary(unchecked), WriteDictionary(*dict));
    EXPECT_EQ(unchecked.BaseName(), "Orders");
  }
  // Offered items change hands as they are, and the source keeps what the
  // copy held: IDs, names, locales, constraints and the nested table's way
  // up to its new root all stay.
  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "offered, current items" : "offered, older items");
    auto dict = Rich(current);
    TzbFieldDescriptor* first = dict->FieldsDescriptor()->FieldDescriptor(0);
    first->SetConstraintName("FirstField");
    // The bytes must be taken before the items are offered, because the copy empties the source
    // and leaves it a default dictionary.
    const Bytes streamed = WriteDictionary(*dict);
    TzbDataDictionary taken;
    dict->OfferItems();
    taken.AssignUnchecked(dict.get());
    EXPECT_EQ(WriteDictionary(taken), streamed);
    EXPECT_TRUE(IsDefault(*dict));
    // The registry returns the very pointer obtained from the source, so the field was moved and
    // not rebuilt. It now belongs to the new dictionary and must no longer be reached through the
    // old one.
    EXPECT_EQ(taken.GetConstraintByName("FirstField"), first);
    EXPECT_EQ(dict->GetConstraintByName("FirstField"), nullptr);
    if (current) {
      EXPECT_EQ(taken.GetChild("Lines")->btdFullName(), "Orders:Lines");
    }
    taken.CheckValid(true);
    taken.MakeReadOnly();
    EXPECT_EQ(taken.FieldsDescriptor()->FieldDescriptor(taken.GetFieldFromName("F" + std::to_string(zbtInt32)))->Name(),
              "F" + std::to_string(zbtInt32));
    // Offered once: the next copy streams.
    TzbDataDictionary again;
    // The source is frozen and has not offered its items, so it must stay intact. Its bytes still
    // match because the build check above found it at version 4 already and had nothing to change.
    again.AssignUnchecked(&taken);
    EXPECT_EQ(WriteDictionary(again), streamed);
  }

  // What the reading's check would refuse is copied as it is, for the
  // caller's build check to refuse.
  TzbDataDictionary noFields, copy;
  copy.AssignUnchecked(&noFields);
  EXPECT_EQ(zbErrorCodeOf([&] { copy.CheckValid(true); }), 10003u);
  // Assign does check, so the same source fails here during the copy itself, and the target ends
  // as a default dictionary.
  EXPECT_EQ(zbErrorCodeOf([&] { copy.Assign(&noFields); }), 10003u);
  EXPECT_TRUE(IsDefault(copy));
}

TEST(DataDictionary, FilesAskTheDictionaryForTheUsableBlockSize) {
  TzbDataDictionary plain;
  EXPECT_EQ(plain.FilesDescriptor()->FileDescriptor(0)->GetUsableBlockSize(), 4096u);
  TReservingDictionary reserving;
  reserving.FilesDescriptor()->AddFile("x", zbbs64k, "");
  // File 0 comes with the dictionary, so the added one is file 1. Its 65536 bytes less the 16 held
  // back leave 65520, which appears only if the overridden method is asked.
  EXPECT_EQ(reserving.FilesDescriptor()->FileDescriptor(1)->GetUsableBlockSize(), 65536u - 16);
}

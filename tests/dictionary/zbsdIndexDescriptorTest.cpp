/*
 * Maintains a table's list of main indices through inserts, moves, removals and copies, and checks
 * numbering, default index, error codes and stream forms. A minimal table class answers lookups
 * for files and fields, and a listener holds an index number so that the effect of renumbering can
 * be observed. Changes go through the list, which notifies its listeners and adjusts its default
 * index. The stream tests compare written bytes, load them into other descriptors, and require
 * that bad input leaves the target list as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::SaveItem;

// Turns the outcome of a call into a number: the code of an EzbBaseException, or 0 if nothing is
// thrown. Other exception types pass through and fail the test.
template <class F>
int64_t CodeOf(F&& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// A table that answers for its files and fields descriptors, as the full
// table descriptor does.
class TIndexTestTable : public TzbBaseTableDescriptor {
  ZB_CLASS(TIndexTestTable, TzbBaseTableDescriptor)

 public:
  using TzbBaseTableDescriptor::TzbBaseTableDescriptor;

  std::string btdFullName() override { return {}; }

  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    // The question is whether the files class descends from aType, so a request for one of its
    // base classes is answered as well. Files are tried before fields, which decides the answer
    // for a base class common to both. True is returned even while the pointer is still null.
    if (TzbFilesDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Files;
      return true;
    }
    if (TzbFieldsDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Fields;
      return true;
    }
    return TzbBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  // Both are borrowed. They can be set only after construction, because the two descriptors need
  // this table as their parent.
  TzbFilesDescriptor* Files = nullptr;
  TzbFieldsDescriptor* Fields = nullptr;
};

// Keeps an index number as the full-text index descriptors do.
class TIndexListener : public TzbDictionaryItem {
  ZB_CLASS(TIndexListener, TzbDictionaryItem)

 public:
  TIndexListener(TPersistent* aParent, int32_t aNumber) : TzbDictionaryItem(aParent), Number(aNumber) {
    RegisterIndexChangeNotify();
  }
  // Withdraws the registration made in the constructor; otherwise the list would go on notifying a
  // destroyed object.
  ~TIndexListener() override { UnregisterIndexChangeNotify(); }
  void IndexNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override {
    // Counted before the call below, which may raise to refuse the removal of the index whose
    // number is held.
    ++Notices;
    FollowNumberChange(aBefore, aOldNumber, aNewNumber, Number, "in use");
  }

  int32_t Number;
  int Notices = 0;
};

class IndexDescriptorTest : public ::testing::Test {
 protected:
  IndexDescriptorTest() {
    table = std::make_unique<TIndexTestTable>(dict.get());
    files = std::make_unique<TzbFilesDescriptor>(table.get());
    fields = std::make_unique<TzbFieldsDescriptor>(table.get());
    table->Files = files.get();
    table->Fields = fields.get();
    // The order matters, since the tests refer to these by number: the unnamed file is 0, IX is 1
    // and field A is 0.
    files->AddFile("", zbbs4k, "");
    files->AddFile("IX", zbbs4k, "");
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    indices = std::make_unique<TzbMainIndicesDescriptor>(table.get());
  }
  ~IndexDescriptorTest() override {
    // Listeners unregister in their destructors, so they have to go while the index list still
    // exists. The list in turn goes before the files and fields that its indices refer to.
    listeners.clear();
    indices.reset();
  }

  void AddNamed(std::initializer_list<const char*> aNames) {
    for (const char* name : aNames) indices->AddIndex(name, 0, idNone, "");
  }
  // Joins the names in list order, so that one string such as ANBCD shows the whole arrangement.
  // On the way it checks that each stored number equals the position.
  std::string Names() const {
    std::string result;
    for (int32_t i = 0; i < indices->IndexCount(); ++i) {
      EXPECT_EQ(indices->IndexDescriptor(i)->Number(), i);
      result += indices->IndexDescriptor(i)->Name();
    }
    return result;
  }
  TIndexListener* Listener(int32_t aNumber) {
    listeners.push_back(std::make_unique<TIndexListener>(indices.get(), aNumber));
    // The pointer is borrowed and becomes invalid when listeners is cleared.
    return listeners.back().get();
  }
  // Members are destroyed in reverse order, so the dictionary, as the root of the parent chain,
  // must be declared first to go last.
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TIndexTestTable> table;
  std::unique_ptr<TzbFilesDescriptor> files;
  std::unique_ptr<TzbFieldsDescriptor> fields;
  std::unique_ptr<TzbMainIndicesDescriptor> indices;
  std::vector<std::unique_ptr<TIndexListener>> listeners;
};

TEST_F(IndexDescriptorTest, RenumberingMovesListenersAndDefaultIndex) {
  struct Case {
    const char* what;
    int32_t defaultIndex;
    std::function<void(TzbMainIndicesDescriptor&)> change;
    const char* names;
    int32_t newDefault;
    int32_t listenerAt1;  // where a listener holding 1 ends up
  };
  // Moving 0 to 2 takes A past B and C: default 0 becomes 2, and a held 1 becomes 0. Removing "a"
  // deletes index 0, so default 2 becomes 1 and a held 1 becomes 0. A listenerAt1 of -1 marks the
  // case in which the listener refuses.
  const Case cases[] = {
      {"insert at 1", 1, [](auto& l) { l.InsertIndexAt(1, "N", 0, idNone, ""); }, "ANBCD", 2, 2},
      {"remove 1 (default 3)", 3, [](auto& l) { l.RemoveIndex(0 + 1); }, "ACD", 2, -1},
      {"move 0 to 2", 0, [](auto& l) { l.MoveIndex(0, 2); }, "BCAD", 2, 0},
      {"remove by name", 2, [](auto& l) { l.RemoveIndex("a"); }, "BCD", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listeners.clear();
    indices->Clear(false);
    AddNamed({"A", "B", "C", "D"});
    indices->SetDefaultIndex(c.defaultIndex);
    TIndexListener* holds1 = Listener(1);
    if (c.listenerAt1 < 0) {  // the listener refuses the removal of its index
      EXPECT_EQ(CodeOf([&] { c.change(*indices); }), 15502);
      // The refusal has to come before anything is moved, so the list is still complete.
      EXPECT_EQ(Names(), "ABCD");
      // With the listener gone the same change succeeds. holds1 dangles from here on and is not
      // used again in this branch.
      listeners.clear();
      c.change(*indices);
    } else {
      c.change(*indices);
      EXPECT_EQ(holds1->Number, c.listenerAt1);
    }
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(indices->DefaultIndex(), c.newDefault);
  }
  // Removing the default index makes index 0 the default.
  indices->SetDefaultIndex(1);
  indices->RemoveIndex(1);
  EXPECT_EQ(indices->DefaultIndex(), 0);
}

TEST_F(IndexDescriptorTest, OutOfRangeRequests) {
  AddNamed({"A", "B", "C"});
  TIndexListener* listener = Listener(0);
  // Removing something that does not exist is ignored and sends no notice, whereas moving or
  // inserting out of range raises.
  indices->RemoveIndex(7);
  indices->RemoveIndex("nothing");
  EXPECT_EQ(listener->Notices, 0);
  EXPECT_EQ(CodeOf([&] { indices->MoveIndex(0, 3); }), 9999);
  EXPECT_EQ(CodeOf([&] { indices->InsertIndexAt(4, "X", 0, idNone, ""); }), 9999);
  EXPECT_EQ(CodeOf([&] { indices->AddIndex("X", 2, idNone, ""); }), 9999);  // no file 2
  // "b" collides with "B" because names are compared without regard to case. The leading space in
  // the next name is a fault of its own with another code.
  EXPECT_EQ(CodeOf([&] { indices->AddIndex("b", 0, idNone, ""); }), 10027);
  EXPECT_EQ(CodeOf([&] { indices->AddIndex(" A", 0, idNone, ""); }), 10022);
  EXPECT_EQ(Names(), "ABC");
  EXPECT_EQ(indices->GetIndexFromName("b"), 1);
  EXPECT_EQ(indices->GetDescriptorFromName("C"), indices->IndexDescriptor(2));

  listeners.clear();
  // With entries present a negative default becomes 0, while a number past the end raises.
  indices->SetDefaultIndex(-5);
  EXPECT_EQ(indices->DefaultIndex(), 0);
  EXPECT_EQ(CodeOf([&] { indices->SetDefaultIndex(3); }), 9999);
  indices->Clear(true);
  EXPECT_EQ(indices->DefaultIndex(), -1);
  // An empty list has no default, shown as -1, and a request for one is ignored instead of raising
  // as it did with three entries.
  indices->SetDefaultIndex(2);
  EXPECT_EQ(indices->DefaultIndex(), -1);
}

TEST_F(IndexDescriptorTest, CheckValidLimitsAndNames) {
  EXPECT_EQ(CodeOf([&] { indices->CheckValid(false); }), 10005);
  for (int i = 0; i < 256; ++i) indices->AddIndex("I" + std::to_string(i), 0, idNone, "", TzbBaseKeyDescriptor::TzbFamilyClass::For<TzbRefKeyDescriptor>());
  EXPECT_EQ(CodeOf([&] { indices->CheckValid(false); }), 0);
  // Adding does not enforce the limit: the 257th index is accepted here, and CheckValid is what
  // refuses it. An empty list fails that check too, with a code of its own.
  indices->AddIndex("I256", 0, idNone, "", TzbBaseKeyDescriptor::TzbFamilyClass::For<TzbRefKeyDescriptor>());
  EXPECT_EQ(CodeOf([&] { indices->CheckValid(false); }), 9487);
}

TEST_F(IndexDescriptorTest, FileRenumberingReachesTheIndex) {
  TzbIndexDescriptor* index = indices->AddIndex("A", 1, idNone, "");
  EXPECT_EQ(index->GetIndexFile(), files->FileDescriptor(1));
  EXPECT_EQ(CodeOf([&] { files->RemoveFile(1); }), 15502);
  // The index refers to file IX by number. The insertion moves IX from 1 to 2, and the index has
  // to follow; the move below brings both back to 1 and leaves NEW at 2.
  files->InsertFileAt(1, "NEW", zbbs4k, "");
  EXPECT_EQ(index->FileNumber(), 2);
  files->MoveFile(2, 1);
  EXPECT_EQ(index->FileNumber(), 1);
  indices->RemoveIndex(0);
  files->RemoveFile(2);  // no longer listens
}

TEST_F(IndexDescriptorTest, FrozenDictionaryRefusesChanges) {
  TzbIndexDescriptor* index = indices->AddIndex("A", 0, idNone, "");
  // The freeze is set on the dictionary alone, yet the index and the list below it both have to
  // refuse.
  dict->MakeReadOnly();
  const std::function<void()> changes[] = {
      [&] { index->SetDesc("x"); },       [&] { index->SetIndexEngine("x"); },
      [&] { index->SetDups(idAll); },     [&] { index->SetFileNumber(1); },
      [&] { indices->SetIndicesEngine("x"); }, [&] { indices->AddIndex("B", 0, idNone, ""); },
      [&] { indices->RemoveIndex(0); },   [&] { indices->SetDefaultIndex(0); },
  };
  for (const auto& change : changes) EXPECT_EQ(CodeOf(change), 15500);
  EXPECT_EQ(indices->IndexCount(), 1);
}

// ---------------------------------------------------------------------------
// Stream forms

TEST_F(IndexDescriptorTest, IndexSectionIsByteExact) {
  for (TzbIndexDups dups : {idAll, idNull}) {
    SCOPED_TRACE(int(dups));
    indices->Clear(false);
    TzbIndexDescriptor* index = indices->AddIndex("A", 0, dups, "desc");
    TzbBytesStream expected;
    TzbWriter writer(expected);
    writer.WriteInteger(3);
    writer.WriteListBegin();
    writer.WriteListEnd();
    writer.WriteInteger(index->ID());
    writer.WriteString("");
    // idNull does not fit the boolean of version 1, so version 2 stores the dups as an integer.
    // idAll still uses version 1, where true stands for duplicates allowed.
    writer.WriteInteger(dups == idNull ? 2 : 1);
    writer.WriteString("zb1xDefault");
    writer.WriteString("desc");
    if (dups == idNull)
      writer.WriteInteger(1);
    else
      writer.WriteBoolean(true);
    index->KeyDescriptor()->SaveToWriter(writer, zbVersionNumber);
    writer.FlushBuffer();
    const Bytes bytes = SaveItem(*index, zbVersionNumber);
    EXPECT_EQ(bytes, expected.Bytes());

    // The second index starts with other dups and an empty description, so matching values can
    // only come from the loaded bytes.
    TzbIndexDescriptor* other = indices->AddIndex("B", 0, idNone, "");
    LoadItem(*other, bytes);
    EXPECT_EQ(other->Dups(), dups);
    EXPECT_EQ(other->Desc(), "desc");
  }
  // idNull needs a peer of 20400; nothing is written for an older one.
  TzbBytesStream stream;
  TzbWriter writer(stream);
  // The last pass of the loop left an idNull index at position 0, which is what makes the older
  // version fail.
  EXPECT_EQ(CodeOf([&] { indices->IndexDescriptor(0)->SaveToWriter(writer, 20399); }), 12039);
  EXPECT_EQ(CodeOf([&] { indices->SaveToWriter(writer, 20399); }), 12039);
  EXPECT_EQ(CodeOf([&] { indices->SaveToWriter(writer, 19999); }), 12039);
  // Flushing first matters: bytes still held in the writer's buffer would otherwise go unnoticed.
  writer.FlushBuffer();
  EXPECT_TRUE(stream.Bytes().empty());
}

TEST_F(IndexDescriptorTest, ListRoundTripsAndBadStreamsTakeNothing) {
  auto* key = static_cast<TzbCompKeyDescriptor*>(indices->AddIndex("A", 1, idAll, "")->KeyDescriptor());
  key->Add(0);
  indices->AddIndex("B", 0, idNull, "", TzbBaseKeyDescriptor::TzbFamilyClass::For<TzbRefKeyDescriptor>());
  indices->SetDefaultIndex(1);
  const Bytes bytes = SaveItem(*indices, zbVersionNumber);

  // The copy uses the same table as parent, so the file and field numbers in the stream mean the
  // same things.
  TzbMainIndicesDescriptor copy(table.get());
  LoadItem(copy, bytes);
  EXPECT_TRUE(copy.IsEqual(indices.get()));
  EXPECT_EQ(copy.DefaultIndex(), 1);
  EXPECT_EQ(copy.IndexDescriptor(1)->Number(), 1);

  // Cut short, or with an impossible count or default: nothing is taken.
  TzbMainIndicesDescriptor target(table.get());
  target.AddIndex("KEEP", 0, idNone, "");
  // With just the last byte missing almost everything has been read, so the list must be replaced
  // only after the stream has been read in full.
  for (size_t cut : {bytes.size() / 2, bytes.size() - 1})
    EXPECT_THROW(LoadItem(target, Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut))),
                 Exception);
  TzbBytesStream bad;
  {
    TzbWriter writer(bad);
    writer.WriteInteger(3);
    writer.WriteListBegin();
    writer.WriteListEnd();
    writer.WriteInteger(0);
    writer.WriteString("");
    writer.WriteInteger(1);
    writer.WriteString("zb1xDefault");
    // The largest signed 32-bit value, with nothing after it in the stream, must lead to an
    // exception.
    writer.WriteInteger(0x7FFFFFFF);
    writer.FlushBuffer();
  }
  EXPECT_THROW(LoadItem(target, bad.Bytes()), Exception);
  ASSERT_EQ(target.IndexCount(), 1);
  EXPECT_EQ(target.IndexDescriptor(0)->Name(), "KEEP");
}

TEST_F(IndexDescriptorTest, StandaloneFormRoundTrips) {
  TzbIndexDescriptor* index = indices->AddIndex("A", 1, idNull, "d");
  static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
  indices->AddIndex("B", 0, idNone, "");
  // A now stands at 1, so a standalone form that dropped the number would not pass for correct by
  // returning 0.
  indices->MoveIndex(0, 1);
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    index->SaveStandalone(writer, zbVersionNumber);
    writer.FlushBuffer();
  }
  // Writing left the stream at its end, so it has to be rewound before reading.
  stream.Seek(0, 0);
  TzbReader reader(stream);
  std::unique_ptr<TzbIndexDescriptor> loaded = TzbIndexDescriptor::CreateStandaloneFromReader(reader);
  EXPECT_EQ(loaded->Number(), 1);
  EXPECT_EQ(loaded->Name(), "A");
  EXPECT_EQ(loaded->FileNumber(), 1);
  EXPECT_EQ(loaded->Dups(), idNull);
  EXPECT_EQ(static_cast<TzbCompKeyDescriptor*>(loaded->KeyDescriptor())->KeyFieldCount(), 1);
}

TEST_F(IndexDescriptorTest, CopyLeavesTheFrozenSourceAlone) {
  // The source lives in another, frozen dictionary.
  auto otherDict = std::make_unique<TzbDataDictionary>();
  auto otherTable = std::make_unique<TIndexTestTable>(otherDict.get());
  auto otherIndices = std::make_unique<TzbMainIndicesDescriptor>(otherTable.get());
  TzbIndexDescriptor* source = otherIndices->AddIndex("SRC", 0, idAll, "copied");
  // Has to happen before the freeze. It also gives the copy an engine name that differs from the
  // default.
  source->SetIndexEngine("Other");
  const int32_t sourceID = source->ID();
  otherDict->MakeReadOnly();

  indices->AddIndex("A", 0, idNone, "");
  TzbIndexDescriptor* copy = indices->AddIndex(source);
  // The copy needs an ID of its own, and giving it one must not alter the frozen source.
  EXPECT_EQ(source->ID(), sourceID);
  EXPECT_NE(copy->ID(), sourceID);
  EXPECT_EQ(copy->Number(), 1);
  EXPECT_EQ(copy->IndexEngine(), "Other");
  EXPECT_EQ(copy->Desc(), "copied");
  EXPECT_EQ(copy->Dups(), idAll);

  // A copy that cannot be made leaves nothing behind.
  EXPECT_EQ(CodeOf([&] { indices->AddIndex(source); }), 10027);
  // The second copy failed because the name SRC is already taken, so only A and the first copy
  // remain.
  EXPECT_EQ(indices->IndexCount(), 2);
  otherIndices.reset();
  otherTable.reset();
}

}  // namespace

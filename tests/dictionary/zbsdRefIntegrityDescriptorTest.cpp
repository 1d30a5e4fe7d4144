#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbClasses.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;

using TRefClass = TzbRefIntegrityDescriptor::TzbReferenceClass;
using TTargetClass = TzbRefIntegrityDescriptor::TzbTargetCursorClass;
using TSourceClass = TzbReferenceDescriptor::TzbSourceClass;
using TActionClass = TzbReferenceDescriptor::TzbActionClass;

template <class T>
const TTargetClass* Target() {
  return TTargetClass::For<T>();
}
template <class T>
const TActionClass* Action() {
  return TActionClass::For<T>();
}

Bytes Write(TzbDataDictionary& aDict, int32_t aClientVersion, bool aOmitSecrets = false) {
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    writer.SetOmitSecrets(aOmitSecrets);
    aDict.WriteToWriter(writer, aClientVersion);
    writer.FlushBuffer();
  }
  return stream.Bytes();
}

std::unique_ptr<TzbDataDictionary> ReadBack(const Bytes& aBytes) {
  return zbDictionaryTest::ReadDictionary(aBytes, "Orders");
}

bool Contains(const Bytes& aBytes, const std::u16string& aText) {
  const auto* p = reinterpret_cast<const uint8_t*>(aText.data());
  const Bytes needle(p, p + aText.size() * 2);
  return std::search(aBytes.begin(), aBytes.end(), needle.begin(), needle.end()) != aBytes.end();
}

TzbTableTargetCursorDescriptor* TableTarget(TzbReferenceDescriptor* aReference) {
  return static_cast<TzbTableTargetCursorDescriptor*>(aReference->TargetCursor());
}

// A table "Orders" with fields A, B, C and, on request, an index "ByA" and
// a nested table "Lines" with its own fields.
class RefIntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dict._BaseName("Orders");
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    for (const char* name : {"A", "B", "C"}) fields->AddField(name, "", zbtInt32, 0, 0, false);
  }

  TzbIndexDescriptor* AddIndexByA() {
    TzbIndexDescriptor* index = dict.EnsureIndicesDescriptor()->AddIndex(
        "ByA", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
    static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add("A");
    return index;
  }

  TzbNestedTableDescriptor* AddLines() {
    TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
    lines->FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
    lines->AddRecordDescriptor();
    return lines;
  }

  // A reference to table "Items" (password "s3cr3t") with sources A and C
  // and every action; with aModern also SkipOnNull on a source and an
  // action. Then a clone and a relative reference.
  TzbRefIntegrityDescriptor* AddReferences(bool aModern, const std::string& aRelativeName) {
    TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
    TzbReferenceDescriptor* toItems = ri->AddReference();
    TableTarget(toItems)->SetTableName("Items");
    if (aModern) TableTarget(toItems)->SetPassword("s3cr3t");
    toItems->SetTargetIndex("ByOrder");
    static_cast<TzbFieldSourceDescriptor*>(toItems->AddSource())->SetFieldNumber(0);
    static_cast<TzbFieldSourceDescriptor*>(toItems->AddSource())->SetFieldNumber(2);
    if (aModern) toItems->Source(1)->SetSkipOnNull(true);
    for (const TActionClass* action :
         {Action<TzbCascadeDeleteActionDescriptor>(), Action<TzbClearDeleteActionDescriptor>(),
          Action<TzbSetDefaultDeleteActionDescriptor>(), Action<TzbBlockDeleteActionDescriptor>(),
          Action<TzbCascadeModifyActionDescriptor>(), Action<TzbClearModifyActionDescriptor>(),
          Action<TzbSetDefaultModifyActionDescriptor>(), Action<TzbBlockModifyActionDescriptor>(),
          Action<TzbTargetRequiredActionDescriptor>()})
      toItems->AddAction(action);
    if (aModern) toItems->Action(8)->SetSkipOnNull(true);

    TzbReferenceDescriptor* self = ri->AddReference(nullptr, Target<TzbCloneTargetCursorDescriptor>());
    self->SetTargetIndex("ByA");
    static_cast<TzbFieldSourceDescriptor*>(self->AddSource())->SetFieldNumber(1);
    self->AddAction();

    TzbReferenceDescriptor* relative = ri->AddReference(nullptr, Target<TzbRelativeTargetCursorDescriptor>());
    static_cast<TzbRelativeTargetCursorDescriptor*>(relative->TargetCursor())->SetTableName(aRelativeName);
    relative->SetTargetIndex("ByQty");
    return ri;
  }

  TzbDataDictionary dict;
};

// ---------------------------------------------------------------------------
// The dictionary stream

TEST_F(RefIntegrityTest, RoundTripsInEveryPeerForm) {
  struct Case {
    int32_t version;
    bool modern;  // the peer reads passwords, SkipOnNull and nested tables
  };
  for (const Case& c : {Case{41201, true}, Case{30899, true}, Case{20000, true}, Case{19999, false}}) {
    SCOPED_TRACE(c.version);
    dict.Clear();
    SetUp();
    if (c.modern) AddLines();
    TzbRefIntegrityDescriptor* written = AddReferences(c.modern, c.modern ? "Lines" : ".");
    dict.CheckValid(true);

    auto back = ReadBack(Write(dict, c.version));
    TzbRefIntegrityDescriptor* ri = zbFindRefIntegrityDescriptor(back.get());
    ASSERT_NE(ri, nullptr);
    EXPECT_TRUE(ri->IsEqual(written));
    ASSERT_EQ(ri->ReferenceCount(), 3);
    TzbReferenceDescriptor* toItems = ri->Reference(0);
    EXPECT_EQ(TableTarget(toItems)->TableName(), "Items");
    EXPECT_EQ(toItems->TargetIndex(), "ByOrder");
    ASSERT_EQ(toItems->SourceCount(), 2);
    EXPECT_EQ(static_cast<TzbFieldSourceDescriptor*>(toItems->Source(1))->FieldNumber(), 2);
    ASSERT_EQ(toItems->ActionCount(), 9);
    EXPECT_EQ(toItems->Action(8)->ClassType(), TzbTargetRequiredActionDescriptor::StaticClass());
    // Not part of the comparison, so checked one by one.
    EXPECT_EQ(TableTarget(toItems)->Password(), c.modern ? "s3cr3t" : "");
    EXPECT_EQ(toItems->Source(1)->SkipOnNull(), c.modern);
    EXPECT_FALSE(toItems->Source(0)->SkipOnNull());
    EXPECT_EQ(toItems->Action(8)->SkipOnNull(), c.modern);
    EXPECT_EQ(ri->Reference(1)->TargetCursor()->ReferencedTableName(), "Orders");
    EXPECT_EQ(ri->Reference(2)->TargetCursor()->ReferencedTableName(), c.modern ? "Orders:Lines" : "Orders");
  }
}

TEST_F(RefIntegrityTest, OldPeerRefusesWhatItCannotCarry) {
  struct Case {
    const char* what;
    std::function<void(TzbReferenceDescriptor*)> set;
  };
  const Case cases[] = {
      {"password", [](TzbReferenceDescriptor* r) { TableTarget(r)->SetPassword("pw"); }},
      {"source SkipOnNull", [](TzbReferenceDescriptor* r) { r->AddSource()->SetSkipOnNull(true); }},
      {"action SkipOnNull", [](TzbReferenceDescriptor* r) { r->AddAction()->SetSkipOnNull(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dict.Clear();
    TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dict)->AddReference();
    TableTarget(reference)->SetTableName("Items");
    c.set(reference);
    EXPECT_EQ(zbErrorCodeOf([&] { Write(dict, 19999); }), 12039u);
    EXPECT_EQ(zbErrorCodeOf([&] { Write(dict, 20000); }), 0u);
  }
}

TEST_F(RefIntegrityTest, ClientStreamsLeaveThePasswordOutInTheSameFormat) {
  AddLines();
  AddReferences(true, "Lines");
  const std::u16string password = u"s3cr3t";
  EXPECT_TRUE(Contains(Write(dict, 41201), password));

  const Bytes forClient = Write(dict, 41201, true);
  EXPECT_FALSE(Contains(forClient, password));
  auto back = ReadBack(forClient);
  EXPECT_TRUE(zbFindRefIntegrityDescriptor(back.get())->IsEqual(zbFindRefIntegrityDescriptor(&dict)));
  EXPECT_EQ(TableTarget(zbFindRefIntegrityDescriptor(back.get())->Reference(0))->Password(), "");

  // Nothing to lose for an old client that is sent no password anyway.
  zbFindRefIntegrityDescriptor(&dict)->Reference(0)->Source(1)->SetSkipOnNull(false);
  zbFindRefIntegrityDescriptor(&dict)->Reference(0)->Action(8)->SetSkipOnNull(false);
  dict.TablesDescriptor()->RemoveTable("Lines");
  static_cast<TzbRelativeTargetCursorDescriptor*>(zbFindRefIntegrityDescriptor(&dict)->Reference(2)->TargetCursor())
      ->SetTableName(".");
  EXPECT_EQ(zbErrorCodeOf([&] { Write(dict, 19999, true); }), 0u);
  EXPECT_EQ(zbErrorCodeOf([&] { Write(dict, 19999); }), 12039u);
}

TEST_F(RefIntegrityTest, ServerKeepsStoredPasswordsWhenAClientSendsThemEmpty) {
  TzbNestedTableDescriptor* lines = AddLines();
  AddReferences(true, "Lines");
  TzbReferenceDescriptor* nestedRef = zbEnsureRefIntegrityDescriptor(lines)->AddReference();
  TableTarget(nestedRef)->SetTableName("Stock");
  TableTarget(nestedRef)->SetPassword("nested-pw");

  auto incoming = ReadBack(Write(dict, 41201, true));
  TzbRefIntegrityDescriptor* ri = zbFindRefIntegrityDescriptor(incoming.get());
  // The client added a reference to a table the stored dictionary does not
  // know, and one with a password of its own.
  TableTarget(ri->AddReference())->SetTableName("Other");
  TzbReferenceDescriptor* own = ri->AddReference();
  TableTarget(own)->SetTableName("ITEMS");
  TableTarget(own)->SetPassword("new-pw");

  zbKeepStoredSecrets(*incoming, dict);
  EXPECT_EQ(TableTarget(ri->Reference(0))->Password(), "s3cr3t");
  EXPECT_EQ(TableTarget(ri->Reference(3))->Password(), "");
  EXPECT_EQ(TableTarget(ri->Reference(4))->Password(), "new-pw");
  TzbBaseTableDescriptor* incomingLines = incoming->GetChild("Lines");
  EXPECT_EQ(TableTarget(zbFindRefIntegrityDescriptor(incomingLines)->Reference(0))->Password(), "nested-pw");
}

TEST_F(RefIntegrityTest, EmptyDescriptorStreamsAsVersionListBeginListEnd) {
  TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    ri->SaveToWriter(writer, 41201);
  }
  const Bytes bytes = stream.Bytes();
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{vaInt8, 1, vaList, vaNull}));

  auto back = ReadBack(Write(dict, 41201));
  TzbRefIntegrityDescriptor* read = zbFindRefIntegrityDescriptor(back.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ReferenceCount(), 0);
  TzbDataDictionary other;
  EXPECT_TRUE(read->IsEqual(zbEnsureRefIntegrityDescriptor(&other)));
}

// Streams written by hand into a fresh descriptor.
class RefIntegrityStreamTest : public RefIntegrityTest {
 protected:
  static void Header(TzbWriter& w) {
    w.WriteInteger(int32_t{3});
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(int32_t{0});
    w.WriteString("");
  }

  // One reference to a table target with one source and one action, the
  // parts given by the arguments.
  static Bytes Stream(const std::string& aRefClass, const std::string& aTargetClass, const std::string& aSourceClass,
                      int32_t aSourceVersion, const std::string& aActionClass, int32_t aActionVersion,
                      int32_t aTargetVersion = 2) {
    TzbBytesStream stream;
    {
      TzbWriter w(stream);
      Header(w);
      w.WriteInteger(int32_t{1});
      w.WriteListBegin();
      w.WriteString(aRefClass);
      w.WriteString(aTargetClass);
      Header(w);
      w.WriteInteger(int32_t{1});
      Header(w);  // the target cursor
      w.WriteInteger(int32_t{1});
      w.WriteInteger(aTargetVersion);
      w.WriteString("Items");
      if (aTargetVersion == 2) w.WriteWideString(u"pw");
      w.WriteString("ByOrder");
      w.WriteListBegin();
      w.WriteString(aSourceClass);
      Header(w);
      w.WriteInteger(aSourceVersion);
      if (aSourceVersion == 2) w.WriteBoolean(true);
      w.WriteInteger(int32_t{1});
      w.WriteInteger(int32_t{1});
      w.WriteListEnd();
      w.WriteListBegin();
      w.WriteString(aActionClass);
      Header(w);
      w.WriteInteger(aActionVersion);
      if (aActionVersion == 2) w.WriteBoolean(true);
      w.WriteInteger(int32_t{1});
      w.WriteListEnd();
      w.WriteListEnd();
    }
    return stream.Bytes();
  }

  void Load(const Bytes& aBytes) {
    zbDictionaryTest::LoadItem(*zbEnsureRefIntegrityDescriptor(&dict), aBytes);
  }
};

TEST_F(RefIntegrityStreamTest, ReadsBothSectionVersions) {
  Load(Stream("TzbReferenceDescriptor", "TzbTableTargetCursorDescriptor", "TzbFieldSourceDescriptor", 2,
              "TzbCascadeDeleteActionDescriptor", 2));
  TzbReferenceDescriptor* r = zbFindRefIntegrityDescriptor(&dict)->Reference(0);
  EXPECT_EQ(TableTarget(r)->Password(), "pw");
  EXPECT_TRUE(r->Source(0)->SkipOnNull());
  EXPECT_TRUE(r->Action(0)->SkipOnNull());

  Load(Stream("TzbReferenceDescriptor", "TzbTableTargetCursorDescriptor", "TzbFieldSourceDescriptor", 1,
              "TzbCascadeDeleteActionDescriptor", 1, 1));
  TzbRefIntegrityDescriptor* ri = zbFindRefIntegrityDescriptor(&dict);
  ASSERT_EQ(ri->ReferenceCount(), 1);  // replaced, not appended
  r = ri->Reference(0);
  EXPECT_EQ(TableTarget(r)->Password(), "");
  EXPECT_FALSE(r->Source(0)->SkipOnNull());
  EXPECT_FALSE(r->Action(0)->SkipOnNull());
  EXPECT_EQ(static_cast<TzbFieldSourceDescriptor*>(r->Source(0))->FieldNumber(), 1);
}

TEST_F(RefIntegrityStreamTest, RefusesUnknownVersionsAndClasses) {
  const std::string ref = "TzbReferenceDescriptor", target = "TzbTableTargetCursorDescriptor",
                    source = "TzbFieldSourceDescriptor", action = "TzbBlockDeleteActionDescriptor";
  struct Case {
    Bytes stream;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {Stream(ref, target, source, 3, action, 2), 15498, ""},
      {Stream(ref, target, source, 2, action, 3), 15498, ""},
      {Stream(ref, target, source, 2, action, 2, 3), 15498, ""},
      {Stream("TzbBogus", target, source, 2, action, 2), 15499, "ReferenceDescriptor class is not supported: TzbBogus"},
      {Stream(ref, "TzbBogus", source, 2, action, 2), 15499, "TargetCursorDescriptor class is not supported: TzbBogus"},
      {Stream(ref, target, "TzbBogus", 2, action, 2), 15499, "SourceDescriptor class is not supported: TzbBogus"},
      {Stream(ref, target, source, 2, "TzbBogus", 2), 15499, "ActionDescriptor class is not supported: TzbBogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zbErrorCodeOf([&] { Load(c.stream); }), c.code);
    EXPECT_TRUE(zbContains(zbMessageOf([&] { Load(c.stream); }), c.text));
  }
}

// ---------------------------------------------------------------------------
// Field renumbering

TEST_F(RefIntegrityTest, FieldSourceFollowsRenumbering) {
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dict)->AddReference();
  auto* source = static_cast<TzbFieldSourceDescriptor*>(reference->AddSource());
  TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
  struct Case {
    const char* what;
    std::function<void()> change;
    int32_t expected;
  };
  const Case cases[] = {
      {"insert in front", [&] { fields->InsertFieldAt(0, "X", "", zbtInt32, 0, 0, false); }, 2},
      {"insert at it", [&] { fields->InsertFieldAt(1, "X", "", zbtInt32, 0, 0, false); }, 2},
      {"insert behind", [&] { fields->InsertFieldAt(2, "X", "", zbtInt32, 0, 0, false); }, 1},
      {"remove in front", [&] { fields->RemoveField(0); }, 0},
      {"remove behind", [&] { fields->RemoveField(2); }, 1},
      {"move it", [&] { fields->MoveField(1, 2); }, 2},
      {"move one from behind in front", [&] { fields->MoveField(2, 0); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source->SetFieldNumber(-1);
    while (fields->FieldCount() > 0) fields->RemoveField(0);
    for (const char* name : {"A", "B", "C"}) fields->AddField(name, "", zbtInt32, 0, 0, false);
    source->SetFieldNumber(1);
    c.change();
    EXPECT_EQ(source->FieldNumber(), c.expected);
  }
}

TEST_F(RefIntegrityTest, RemovingTheSourceFieldIsRefusedBeforeAnythingChanges) {
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dict)->AddReference();
  static_cast<TzbFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(1);
  EXPECT_EQ(zbErrorCodeOf([&] { dict.FieldsDescriptor()->RemoveField(1); }), 15502u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { dict.FieldsDescriptor()->RemoveField(1); }),
                         "Cannot remove field B because it is still referenced by an index"));
  EXPECT_EQ(dict.FieldsDescriptor()->FieldCount(), 3);

  // Once the source is gone the field may go.
  reference->RemoveSource(0);
  EXPECT_EQ(zbErrorCodeOf([&] { dict.FieldsDescriptor()->RemoveField(1); }), 0u);
}

TEST_F(RefIntegrityTest, UnassignedFieldSourceTakesTheFirstFieldInserted) {
  auto* source = static_cast<TzbFieldSourceDescriptor*>(
      zbEnsureRefIntegrityDescriptor(&dict)->AddReference()->AddSource());
  EXPECT_EQ(source->FieldNumber(), -1);
  EXPECT_EQ(source->Field(), nullptr);
  dict.FieldsDescriptor()->RemoveField(2);
  EXPECT_EQ(source->FieldNumber(), -1);
  dict.FieldsDescriptor()->InsertFieldAt(1, "X", "", zbtInt32, 0, 0, false);
  EXPECT_EQ(source->FieldNumber(), 1);
  EXPECT_EQ(source->Field()->Name(), "X");
}

// ---------------------------------------------------------------------------
// Validity, equality, dependencies

TEST_F(RefIntegrityTest, ChecksTargetsAndSources) {
  TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
  TzbNestedTableDescriptor* lines = AddLines();
  lines->TablesDescriptor()->AddTable("Parts")->AddRecordDescriptor();
  TzbReferenceDescriptor* reference = ri->AddReference();
  auto* table = TableTarget(reference);
  EXPECT_EQ(zbErrorCodeOf([&] { ri->CheckValid(false); }), 10024u);  // no table named yet
  EXPECT_EQ(zbErrorCodeOf([&] { table->SetTableName("<a:b>"); }), 10039u);
  EXPECT_EQ(zbErrorCodeOf([&] { table->SetTableName(""); }), 10024u);
  table->SetTableName("Items");
  EXPECT_EQ(zbErrorCodeOf([&] { ri->CheckValid(false); }), 0u);

  auto* source = static_cast<TzbFieldSourceDescriptor*>(reference->AddSource());
  for (int32_t bad : {-1, 3}) {
    source->SetFieldNumber(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { ri->CheckValid(false); }), 10004u);
    EXPECT_TRUE(zbContains(zbMessageOf([&] { ri->CheckValid(false); }),
                           "Invalid field number: " + std::to_string(bad)));
  }
  reference->RemoveSource(source);

  // Relative names from a reference of the nested table "Lines".
  TzbReferenceDescriptor* fromLines =
      zbEnsureRefIntegrityDescriptor(lines)->AddReference(nullptr, Target<TzbRelativeTargetCursorDescriptor>());
  auto* relative = static_cast<TzbRelativeTargetCursorDescriptor*>(fromLines->TargetCursor());
  EXPECT_EQ(zbErrorCodeOf([&] { relative->SetTableName("a:b?"); }), 10039u);
  struct Case {
    const char* name;
    const char* resolved;  // nil: no such table
  };
  for (const Case& c : {Case{"..", "Orders"}, Case{".", "Orders:Lines"}, Case{".:Parts", "Orders:Lines:Parts"},
                        Case{"Lines", "Orders:Lines"}, Case{"Parts", nullptr}, Case{"..:..", nullptr}}) {
    SCOPED_TRACE(c.name);
    relative->SetTableName(c.name);
    if (c.resolved) {
      EXPECT_EQ(relative->ReferencedTableName(), c.resolved);
      EXPECT_EQ(zbErrorCodeOf([&] { fromLines->CheckValid(false); }), 0u);
    } else {
      EXPECT_EQ(zbErrorCodeOf([&] { fromLines->CheckValid(false); }), 10024u);
    }
  }
}

TEST_F(RefIntegrityTest, EqualityIgnoresPasswordSkipOnNullAndCase) {
  TzbDataDictionary other;
  TzbReferenceDescriptor* a = zbEnsureRefIntegrityDescriptor(&dict)->AddReference();
  TzbReferenceDescriptor* b = zbEnsureRefIntegrityDescriptor(&other)->AddReference();
  for (TzbReferenceDescriptor* r : {a, b}) {
    r->AddSource();
    r->AddAction();
  }
  TableTarget(a)->SetTableName("Items");
  TableTarget(b)->SetTableName("ITEMS");
  TableTarget(a)->SetPassword("one");
  a->SetTargetIndex("ByOrder");
  b->SetTargetIndex("byorder");
  a->Source(0)->SetSkipOnNull(true);
  b->Action(0)->SetSkipOnNull(true);
  EXPECT_TRUE(a->IsEqual(b));

  static_cast<TzbFieldSourceDescriptor*>(b->Source(0))->SetFieldNumber(0);
  EXPECT_FALSE(a->IsEqual(b));
  static_cast<TzbFieldSourceDescriptor*>(b->Source(0))->SetFieldNumber(-1);
  b->RemoveAction(0);
  b->AddAction(Action<TzbCascadeDeleteActionDescriptor>());
  EXPECT_FALSE(a->IsEqual(b));
}

TEST_F(RefIntegrityTest, ReferencesTheTargetTableAndIndex) {
  TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
  TzbReferenceDescriptor* self = ri->AddReference(nullptr, Target<TzbCloneTargetCursorDescriptor>());
  self->SetTargetIndex("bya");
  TzbIndexDescriptor* byA = AddIndexByA();
  EXPECT_TRUE(self->References(byA));
  EXPECT_TRUE(self->TargetCursor()->References(&dict));

  TzbDataDictionary items;
  items._BaseName("ITEMS");
  TzbReferenceDescriptor* toItems = ri->AddReference();
  TableTarget(toItems)->SetTableName("Items");
  toItems->SetTargetIndex("ByA");
  EXPECT_TRUE(toItems->TargetCursor()->References(&items));
  EXPECT_FALSE(toItems->TargetCursor()->References(&dict));
  EXPECT_FALSE(toItems->References(byA));  // an index of another table

  std::vector<TzbDictionaryItem*> found;
  dict.IterateReferencing(
      [&](TzbDictionaryItem* aItem, void*) {
        found.push_back(aItem);
        return irContinue;
      },
      nullptr, byA, true);
  EXPECT_EQ(found, (std::vector<TzbDictionaryItem*>{self}));
}

// ---------------------------------------------------------------------------
// Finding the descriptor, read-only dictionaries

TEST_F(RefIntegrityTest, FindAndEnsure) {
  EXPECT_EQ(zbFindRefIntegrityDescriptor(&dict), nullptr);
  TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
  EXPECT_EQ(ri->Name(), "RefIntegrity");
  EXPECT_EQ(zbEnsureRefIntegrityDescriptor(&dict), ri);
  EXPECT_EQ(zbFindRefIntegrityDescriptor(&dict), ri);

  TzbDataDictionary other;
  other.CustomDescsDescriptor()->AddCustom("REFINTEGRITY");
  EXPECT_THROW(zbFindRefIntegrityDescriptor(&other), EInvalidCast);
  EXPECT_THROW(zbEnsureRefIntegrityDescriptor(&other), EInvalidCast);
}

TEST_F(RefIntegrityTest, PropertyWritersRefuseAReadOnlyDictionary) {
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dict)->AddReference();
  TableTarget(reference)->SetTableName("Items");
  TzbBaseSourceDescriptor* source = reference->AddSource();
  TzbBaseActionDescriptor* action = reference->AddAction();
  dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { TableTarget(reference)->SetTableName("Other"); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { TableTarget(reference)->SetPassword("pw"); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { source->SetSkipOnNull(true); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { action->SetSkipOnNull(true); }), 15500u);
  EXPECT_EQ(TableTarget(reference)->TableName(), "Items");
  EXPECT_EQ(TableTarget(reference)->Password(), "");
}

// Frozen dictionaries are read by many threads without locks: no list or
// property of theirs may change.
TEST_F(RefIntegrityTest, ListsRefuseAReadOnlyDictionary) {
  TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&dict);
  TzbReferenceDescriptor* reference = ri->AddReference();
  reference->SetTargetIndex("ByA");
  auto* source = static_cast<TzbFieldSourceDescriptor*>(reference->AddSource());
  source->SetFieldNumber(0);
  TzbBaseActionDescriptor* action = reference->AddAction();
  dict.MakeReadOnly();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"AddReference", [&] { ri->AddReference(); }},
      {"RemoveReference by index", [&] { ri->RemoveReference(0); }},
      {"RemoveReference by descriptor", [&] { ri->RemoveReference(reference); }},
      {"RemoveReference out of range", [&] { ri->RemoveReference(5); }},
      {"SetTargetIndex", [&] { reference->SetTargetIndex("Other"); }},
      {"AddSource", [&] { reference->AddSource(); }},
      {"RemoveSource by index", [&] { reference->RemoveSource(0); }},
      {"RemoveSource by descriptor", [&] { reference->RemoveSource(source); }},
      {"AddAction", [&] { reference->AddAction(); }},
      {"RemoveAction by index", [&] { reference->RemoveAction(0); }},
      {"RemoveAction by descriptor", [&] { reference->RemoveAction(action); }},
      {"SetFieldNumber", [&] { source->SetFieldNumber(2); }},
  };
  for (const auto& [what, change] : changes) EXPECT_EQ(zbErrorCodeOf(change), 15500u) << what;
  EXPECT_EQ(ri->ReferenceCount(), 1);
  EXPECT_EQ(reference->TargetIndex(), "ByA");
  EXPECT_EQ(reference->SourceCount(), 1);
  EXPECT_EQ(reference->ActionCount(), 1);
  EXPECT_EQ(source->FieldNumber(), 0);
}

}  // namespace

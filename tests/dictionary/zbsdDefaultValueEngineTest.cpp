#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::ReadDictionary;
using zbDictionaryTest::WriteDictionary;
using TzbDefaultValueClass = TzbFieldDescriptor::TzbDefaultValueClass;

template <class T>
const TzbDefaultValueClass* ClassOf() {
  return TzbDefaultValueClass::For<T>();
}

class TSession : public TzbAbstractSession {
  ZB_CLASS(TSession, TzbAbstractSession)

 public:
  explicit TSession(std::string aUser) : TzbAbstractSession(std::move(aUser)) {}
};

class TDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TDatabase, TzbAbstractDatabase)

 public:
  explicit TDatabase(TzbAbstractSession* aSession) : TzbAbstractDatabase(aSession) {}
};

class TCursor : public TzbAbstractCursor {
  ZB_CLASS(TCursor, TzbAbstractCursor)

 public:
  explicit TCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase) {}
};

// A descriptor class registered without an engine.
class TOrphanDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TOrphanDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)

 public:
  using TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor;
};

// A table of an Int32 "N", a short string "S" (units 10) and whatever the test adds.
class DefaultValues : public ::testing::Test {
 protected:
  DefaultValues() {
    Fields = Dict.FieldsDescriptor();
    N = Fields->AddField("N", "", zbtInt32, 0, 0, false);
    S = Fields->AddField("S", "", zbtShortString, 10, 0, false);
  }

  Bytes NewRecord() const {
    Bytes record(static_cast<size_t>(Fields->RecordLength()));
    Fields->InitRecord(record.data());
    return record;
  }

  Variant Get(const Bytes& aRecord, int32_t aField) {
    return Fields->fsdGetFieldByIndexAsVariant(aRecord.data(), aField);
  }

  TzbConstDefaultValueDescriptor* Const(TzbFieldDescriptor* aField, const Variant& aValue) {
    auto* d = static_cast<TzbConstDefaultValueDescriptor*>(aField->AddDefaultValue());
    d->SetAsVariant(aValue);
    return d;
  }

  TzbDataDictionary Dict;
  TzbFieldsDescriptor* Fields;
  TzbFieldDescriptor* N;
  TzbFieldDescriptor* S;
};

TEST_F(DefaultValues, NoDefaultGivesNoHandler) {
  EXPECT_EQ(TzbDefaultValueHandler::CreateFor(Fields, aaServer, nullptr), nullptr);
}

TEST_F(DefaultValues, SidesInsertModifyAndOverwrite) {
  TzbConstDefaultValueDescriptor* n = Const(N, 7);
  n->SetApplyAt({aaClient});
  Const(S, "abc")->SetOverwriteNonNull(true);
  EXPECT_NE(TzbDefaultValueHandler::CreateFor(Fields, aaClient, nullptr), nullptr);

  auto server = TzbDefaultValueHandler::CreateFor(Fields, aaServer, nullptr);
  ASSERT_NE(server, nullptr);
  Bytes record = NewRecord();
  Fields->fsdSetFieldByIndexAsVariant(record.data(), 1, "client");
  server->SetDefaultValuesInsert(record.data());
  EXPECT_TRUE(Get(record, 0).IsNull());         // client side only
  EXPECT_EQ(Get(record, 1).AsString(), "abc");  // overwrites what the client sent

  // Insert off, modify on: inserting leaves the field, modifying fills a null.
  n->SetApplyAt(zbcApplyAtBoth);
  n->SetApplyOnInsert(false);
  n->SetApplyOnModify(true);
  S->RemoveDefaultValue();
  auto handler = TzbDefaultValueHandler::CreateFor(Fields, aaServer, nullptr);
  record = NewRecord();
  handler->SetDefaultValuesInsert(record.data());
  EXPECT_TRUE(Get(record, 0).IsNull());
  handler->SetDefaultValuesModify(record.data());
  EXPECT_EQ(Get(record, 0).AsInteger(), 7);
  Fields->fsdSetFieldByIndexAsVariant(record.data(), 0, 9);
  handler->SetDefaultValuesModify(record.data());
  EXPECT_EQ(Get(record, 0).AsInteger(), 9);  // filling only: a value stays
  // One field on request, whatever its settings say; none for a field without default.
  EXPECT_TRUE(handler->SetDefaultValue(record.data(), 0));
  EXPECT_EQ(Get(record, 0).AsInteger(), 7);
  EXPECT_FALSE(handler->SetDefaultValue(record.data(), 1));
  EXPECT_EQ(zbErrorCodeOf([&] { handler->SetDefaultValue(record.data(), 2); }), 9999u);
}

TEST_F(DefaultValues, EngineKinds) {
  TzbFieldDescriptor* g = Fields->AddField("G", "", zbtGuid, 0, 0, false);
  TzbFieldDescriptor* t = Fields->AddField("T", "", zbtTime, 0, 0, false);
  TzbFieldDescriptor* z = Fields->AddField("Z", "", zbtNullString, 5, 0, false);
  g->AddDefaultValue(ClassOf<TzbAutoGuidDefaultValueDescriptor>());
  t->AddDefaultValue(ClassOf<TzbCurrentDateTimeDefaultValueDescriptor>());
  z->AddDefaultValue(ClassOf<TzbEmptyDefaultValueDescriptor>());
  S->AddDefaultValue(ClassOf<TzbCurrentUserDefaultValueDescriptor>());
  TSession session("alice");
  TDatabase database(&session);
  TCursor cursor(&database);
  auto handler = TzbDefaultValueHandler::CreateFor(Fields, aaServer, &cursor);

  std::set<std::vector<uint8_t>> guids;
  for (int i = 0; i < 3; ++i) {
    Bytes record = NewRecord();
    handler->SetDefaultValuesInsert(record.data());
    const uint8_t* guid = record.data() + g->Offset();
    EXPECT_EQ(guid[7] >> 4, 4);       // version 4
    EXPECT_EQ(guid[8] & 0xC0, 0x80);  // RFC variant
    guids.insert(std::vector<uint8_t>(guid, guid + 16));
    // The time of day, in milliseconds since midnight.
    const double time = Get(record, 3).AsDouble();
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, 1.0);
    EXPECT_FALSE(Fields->IsRecordFieldNull(4, record.data()));  // empty: a value of zero bytes
    EXPECT_EQ(Get(record, 4).AsString(), "");
    EXPECT_EQ(Get(record, 1).AsString(), "alice");
  }
  EXPECT_EQ(guids.size(), 3u);
}

TEST_F(DefaultValues, UnsupportedFieldTypes) {
  struct Case {
    TzbFieldType Type;
    const TzbDefaultValueClass* Class;
    uint32_t Code;
  };
  const Case cases[] = {
      {zbtDate, ClassOf<TzbEmptyDefaultValueDescriptor>(), 10001},
      {zbtInt32, ClassOf<TzbCurrentDateTimeDefaultValueDescriptor>(), 10001},
      {zbtInt32, ClassOf<TzbAutoGuidDefaultValueDescriptor>(), 10001},
      {zbtInt32, ClassOf<TzbCurrentUserDefaultValueDescriptor>(), 10001},
      {zbtWideString, ClassOf<TzbCurrentUserDefaultValueDescriptor>(), 0},
      {zbtDateTime, ClassOf<TzbCurrentDateTimeDefaultValueDescriptor>(), 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    TzbFieldDescriptor* field = Fields->AddField("F" + std::to_string(i++), "", c.Type, 5, 0, false);
    field->AddDefaultValue(c.Class);
    EXPECT_EQ(zbErrorCodeOf([&] { field->CheckValid(true); }), c.Code) << c.Class->Name();
  }
  // A BLOB field takes no default at all.
  TzbFieldDescriptor* blob = Fields->AddField("B", "", zbtBlob, 0, 0, false);
  const std::string message =
      zbMessageOf([&] { blob->AddDefaultValue(ClassOf<TzbEmptyDefaultValueDescriptor>()); });
  EXPECT_TRUE(
      zbContains(message, "\"TzbEmptyDefaultValueDescriptor\" is not supported for field type \"zbtBlob\""))
      << message;
  EXPECT_EQ(blob->DefaultValue(), nullptr);
}

TEST_F(DefaultValues, DescriptorWithoutEngineFailsTheHandler) {
  const TzbRegistration<TOrphanDefaultValueDescriptor> registration;
  N->AddDefaultValue(ClassOf<TOrphanDefaultValueDescriptor>());
  const std::string message =
      zbMessageOf([&] { TzbDefaultValueHandler::CreateFor(Fields, aaServer, nullptr); });
  EXPECT_TRUE(zbContains(message, "Unknown DefaultValue engine: \"TOrphanDefaultValueEngine\"")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { TzbDefaultValueHandler::CreateFor(Fields, aaServer, nullptr); }), 15503u);
}

TEST_F(DefaultValues, StreamRoundTripForEachPeer) {
  TzbConstDefaultValueDescriptor* n = Const(N, 42);
  n->SetApplyOnModify(true);
  n->SetApplyAt({aaServer});
  S->AddDefaultValue(ClassOf<TzbEmptyDefaultValueDescriptor>());

  auto back = ReadDictionary(WriteDictionary(Dict, zbVersionNumber));
  EXPECT_TRUE(back->FieldsDescriptor()->IsEqual(Fields));
  auto* n2 = static_cast<TzbConstDefaultValueDescriptor*>(
      back->FieldsDescriptor()->FieldDescriptor(0)->DefaultValue());
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n2->AsVariant().AsInteger(), 42);
  EXPECT_TRUE(n2->ApplyOnModify());
  EXPECT_EQ(n2->ApplyAt(), TzbApplyAtSet{aaServer});
  // Writing again gives the same bytes.
  EXPECT_EQ(WriteDictionary(*back, zbVersionNumber), WriteDictionary(Dict, zbVersionNumber));

  // An old peer cannot be told of settings other than the defaults; nothing is written.
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    EXPECT_EQ(zbErrorCodeOf([&] { Fields->SaveLegacyToWriter(writer, 19999); }), 12039u);
  }
  EXPECT_TRUE(stream.Bytes().empty());
  // With the default settings an old peer gets no settings and reads the defaults.
  n->SetApplyOnModify(false);
  n->SetApplyAt(zbcApplyAtBoth);
  auto old = ReadDictionary(WriteDictionary(Dict, 19999));
  auto* n3 = static_cast<TzbConstDefaultValueDescriptor*>(
      old->FieldsDescriptor()->FieldDescriptor(0)->DefaultValue());
  ASSERT_NE(n3, nullptr);
  EXPECT_EQ(n3->AsVariant().AsInteger(), 42);
  EXPECT_TRUE(n3->ApplyOnInsert());
  EXPECT_FALSE(n3->OverwriteNonNull());
  EXPECT_EQ(n3->ApplyAt(), zbcApplyAtBoth);
}

TEST_F(DefaultValues, SectionIdentifierAndVersionAreChecked) {
  const struct {
    const char* Ident;
    int32_t Version;
    uint32_t Code;
  } cases[] = {{"BDVD", 1, 0}, {"BDVX", 1, 15498}, {"BDVD", 2, 15498}};
  for (const auto& c : cases) {
    TzbEmptyDefaultValueDescriptor d(N);
    TzbBytesStream stream;
    {
      TzbWriter writer(stream);
      static_cast<TzbDictionaryItem&>(d).TzbDictionaryItem::SaveToWriter(writer, zbVersionNumber);
      writer.WriteIdent(c.Ident);
      writer.WriteInteger(c.Version);
      for (int i = 0; i < 5; ++i) writer.WriteBoolean(false);
    }
    stream.SetPosition(0);
    TzbReader reader(stream);
    EXPECT_EQ(zbErrorCodeOf([&] { d.LoadFromReader(reader); }), c.Code) << c.Ident << c.Version;
  }
}

// The constant follows its field: stored under one code page, it is read
// and written in the field's current one.
TEST_F(DefaultValues, ConstantFollowsAChangedField) {
  TzbConstDefaultValueDescriptor* s = Const(S, u"Grüße");
  const Bytes before = s->DefaultValue();
  S->AddLocaleDescriptor()->SetOverrideStorageCodepage(850);
  EXPECT_EQ(s->AsVariant().AsWideString(), u"Grüße");
  const Bytes current = s->CurrentValue();
  ASSERT_EQ(current.size(), 11u);
  EXPECT_EQ(current[0], 5);
  EXPECT_EQ(current[3], 0x81);  // "ü" in code page 850
  EXPECT_NE(current, before);

  auto back = ReadDictionary(WriteDictionary(Dict, zbVersionNumber));
  auto* s2 = static_cast<TzbConstDefaultValueDescriptor*>(
      back->FieldsDescriptor()->FieldDescriptor(1)->DefaultValue());
  EXPECT_EQ(s2->DefaultValue(), current);
  EXPECT_EQ(s2->AsVariant().AsWideString(), u"Grüße");
}

TEST_F(DefaultValues, ReadOnlyDictionaryRefusesChanges) {
  TzbConstDefaultValueDescriptor* n = Const(N, 1);
  Dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { n->SetOverwriteNonNull(true); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { n->SetAsVariant(2); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { N->RemoveDefaultValue(); }), 15500u);
  EXPECT_EQ(n->AsVariant().AsInteger(), 1);
}

}  // namespace

/*
 * Tests composite keys, their no-null variant and the ref key: lengths, validity, null rules,
 * field renumbering, read-only refusal, comparison and stream forms. The fixture links a
 * dictionary, a table and a fields descriptor, and the tests hang keys under that table so that
 * key fields can find their field by number. Stream tests save a key for a chosen peer version,
 * then compare the bytes with a hand-built stream or load them into a fresh key. Version 19999
 * stands for an old peer, 20000 and zbVersionNumber for current ones. Where error code 0 is
 * expected, the call must succeed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllList.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStream.h"
#include "tests/zbTestSupport.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::SaveItem;

// A table that answers for its fields descriptor, as the full table
// descriptor does.
class TKeyTestTable : public TzbBaseTableDescriptor {
  ZB_CLASS(TKeyTestTable, TzbBaseTableDescriptor)

 public:
  using TzbBaseTableDescriptor::TzbBaseTableDescriptor;

  std::string btdFullName() override { return {}; }

  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    // The check runs from TzbFieldsDescriptor up to aType, so a request for that class or one of
    // its ancestors gets Fields. A request for anything else, including a class derived from it,
    // goes to the base method.
    if (TzbFieldsDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Fields;
      return true;
    }
    return TzbBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  // Not owned. The fixture sets it once both objects exist, because the fields descriptor needs
  // the table as its parent first.
  TzbFieldsDescriptor* Fields = nullptr;
};

// A streamable record filter: one payload byte.
class TKeyTestFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TKeyTestFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  explicit TKeyTestFilterDescriptor(uint8_t aValue) : Value(aValue) {}
  // Reads the value alone: the class name that WriteToStream puts in front has been consumed by
  // the time this runs.
  explicit TKeyTestFilterDescriptor(const TzbFilterDescriptorPayload& aPayload) {
    aPayload.Stream.ReadBuffer(&Value, 1);
  }
  // Produces a length byte, the class name and the value, here 1 + 24 + 1 = 26 bytes.
  // CurrentFormIsByteExact spells out this layout, so both must change together.
  uint32_t WriteToStream(TStream& aStream, int32_t) override {
    WriteClassName(aStream);
    aStream.WriteBuffer(&Value, 1);
    return 0;
  }

  uint8_t Value = 0;
};

// Loading has only a class name from the stream to go by, so the class must be registered before a
// test reads a filter back. A namespace-scope object does this ahead of the first test.
const TzbRegistration<TKeyTestFilterDescriptor> sFilterRegistration;

class KeyDescriptorTest : public ::testing::Test {
 protected:
  KeyDescriptorTest() {
    table = std::make_unique<TKeyTestTable>(dict.get());
    fields = std::make_unique<TzbFieldsDescriptor>(table.get());
    table->Fields = fields.get();
  }

  // Fields are numbered from 0 in the order they are added. Many tests use those literal numbers,
  // so adding a field earlier in a test shifts them.
  TzbFieldDescriptor* Field(const std::string& aName, TzbFieldType aType, int32_t aUnits = 0,
                            bool aRequired = false) {
    return fields->AddField(aName, "", aType, aUnits, 0, aRequired);
  }
  template <class K = TzbCompKeyDescriptor>
  K* Key() {
    // The vector owns the key and the caller gets a plain pointer. Growing the vector moves only
    // the unique_ptrs, so earlier pointers stay valid until keys.clear().
    keys.push_back(std::make_unique<K>(table.get()));
    return static_cast<K*>(keys.back().get());
  }
  // A key field over a field of aType alone.
  TzbKeyFieldDescriptor* KeyFieldOn(TzbFieldType aType, int32_t aUnits) {
    // The current field count makes the name unique within the test: F0, then F1, and so on.
    const std::string name = "F" + std::to_string(fields->FieldCount());
    return Key()->Add(Field(name, aType, aUnits)->Number());
  }
  // Members are destroyed in reverse order: keys, fields, table, dictionary. Each is built with a
  // raw pointer to an earlier one, so this order of declaration must stay.
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TKeyTestTable> table;
  std::unique_ptr<TzbFieldsDescriptor> fields;
  std::vector<std::unique_ptr<TzbBaseKeyDescriptor>> keys;  // freed before the fields
};

// Values as the tagged writer puts them, for hand-built streams.
struct TStreamBuilder {
  // Must be declared before Writer, whose initializer binds to it.
  TzbBytesStream Stream;
  TzbWriter Writer{Stream};

  // The item header of a peer before 20000 (no ID, no constraint name).
  TStreamBuilder& OldHeader() {
    Writer.WriteInteger(1);
    Writer.WriteListBegin();
    Writer.WriteListEnd();
    return *this;
  }
  TStreamBuilder& Int(int32_t aValue) {
    Writer.WriteInteger(aValue);
    return *this;
  }
  TStreamBuilder& Str(const std::string& aValue) {
    Writer.WriteString(aValue);
    return *this;
  }
  TStreamBuilder& Bool(bool aValue) {
    Writer.WriteBoolean(aValue);
    return *this;
  }
  // The writer buffers its output, so the stream is complete only after the flush. Call this last.
  Bytes Done() {
    Writer.FlushBuffer();
    return Stream.Bytes();
  }
};

// ---------------------------------------------------------------------------
// Key lengths

TEST_F(KeyDescriptorTest, KeyLenAddsNullFlagBytesButNotForNoNullKeys) {
  const int32_t a = Field("A", zbtInt32)->Number();
  const int32_t b = Field("B", zbtDouble)->Number();
  const int32_t c = Field("C", zbtShortString, 20)->Number();
  auto* comp = Key();
  TzbCompKeyDescriptor* noNull = Key<TzbNoNullCompKeyDescriptor>();
  // The fields take 4 + 8 + 21 bytes, the short string needing one byte beyond its 20 characters.
  // That makes 33, and the composite key adds one null-flag byte for its three key fields.
  for (TzbCompKeyDescriptor* key : {comp, noNull})
    for (int32_t n : {a, b, c}) key->Add(n);
  EXPECT_EQ(comp->KeyLen(), 34u);
  EXPECT_EQ(noNull->KeyLen(), 33u);
  EXPECT_EQ(Key<TzbRefKeyDescriptor>()->KeyLen(), 8u);

  // Nine key fields need two null-flag bytes.
  for (int i = 0; i < 6; ++i) comp->Add(a);
  // Eight key fields share one flag byte and the ninth opens a second: 33 + 24 + 2 = 59. Deleting
  // the ninth below takes away its 4 bytes and that flag byte, which leaves 54.
  EXPECT_EQ(comp->KeyLen(), 33u + 6 * 4 + 2);
  // Every change that can alter the length drops the cached one.
  comp->Delete(8);
  EXPECT_EQ(comp->KeyLen(), 33u + 5 * 4 + 1);
  // Limits field C to 4 characters, so its part falls from 21 to 5 bytes.
  comp->KeyFields(2)->SetOverrideLengthChars(4);
  EXPECT_EQ(comp->KeyLen(), 4u + 8 + 5 + 5 * 4 + 1);
  // The override of 4 characters remains set, but an Int32 field ignores it and counts its own 4
  // bytes.
  comp->KeyFields(2)->SetFieldNumber(a);
  EXPECT_EQ(comp->KeyLen(), 4u + 8 + 4 + 5 * 4 + 1);
  comp->Clear();
  // Without key fields there are no flag bytes either.
  EXPECT_EQ(comp->KeyLen(), 0u);
}

TEST_F(KeyDescriptorTest, OverrideLengthsShortenOrWidenStringAndByteKeyFields) {
  // A zbtNullString of 30 cut to 5 characters takes 5 + 1 = 6 bytes. A byte override of 12 widens
  // that to 12, but 20 is ignored where 31 are needed. A zbtWideString takes (5 + 1) * 2 = 12 and
  // is not widened by 40. A byte array can only be shortened: 4 gives 4, while 20 stays at 10.
  // Character overrides above the declared units, zero and negative values have no effect, and
  // zbtInt32 ignores both overrides.
  struct TCase {
    TzbFieldType Type;
    int32_t Units, Chars, Bytes, KeyChars, KeyLength;
  } cases[] = {
      {zbtNullString, 30, 5, 0, 5, 6},      {zbtNullString, 30, 5, 12, 5, 12},
      {zbtNullString, 30, 30, 0, 30, 31},   {zbtNullString, 30, 0, 0, 30, 31},
      {zbtNullString, 30, 0, 40, 30, 40},   {zbtNullString, 30, 0, 20, 30, 31},
      {zbtShortString, 30, 5, 0, 5, 6},     {zbtWideString, 30, 5, 40, 5, 12},
      {zbtWideString, 30, 31, 0, 30, 62},   {zbtByteArray, 10, 0, 4, 0, 4},
      {zbtByteArray, 10, 0, 10, 0, 10},     {zbtByteArray, 10, 0, 20, 0, 10},
      {zbtInt32, 0, 2, 2, 0, 4},            {zbtNullString, 30, -1, -1, 30, 31},
  };
  for (const TCase& c : cases) {
    // Each case gets its own field and key, so no override carries over from the case before.
    TzbKeyFieldDescriptor* keyField = KeyFieldOn(c.Type, c.Units);
    keyField->SetOverrideLengthChars(c.Chars);
    keyField->SetOverrideLengthBytes(c.Bytes);
    EXPECT_EQ(keyField->GetKeyChars(), c.KeyChars) << c.Type << " " << c.Chars << " " << c.Bytes;
    EXPECT_EQ(keyField->GetKeyLength(), c.KeyLength) << c.Type << " " << c.Chars << " " << c.Bytes;
  }
}

TEST_F(KeyDescriptorTest, CheckValidForBuildRefusesKeysBeyondSixteenBits) {
  auto* key = Key();
  // The override widens the field to 65535 bytes, and the null-flag byte brings the key to 65536,
  // one more than 16 bits can hold.
  key->Add(Field("A", zbtNullString, 1000)->Number())->SetOverrideLengthBytes(65535);
  EXPECT_EQ(key->KeyLen(), 65536u);
  // The size limit applies only when the argument is true; the plain check accepts the same key.
  EXPECT_EQ(zbErrorCodeOf([&] { key->CheckValid(false); }), 0u);
  const std::string message = zbMessageOf([&] { key->CheckValid(true); });
  EXPECT_TRUE(zbContains(message, "Maximum key size has been exceeded")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { key->CheckValid(true); }), 15494u);
  // 65534 + 1 = 65535 is the largest length that passes.
  key->KeyFields(0)->SetOverrideLengthBytes(65534);
  EXPECT_EQ(zbErrorCodeOf([&] { key->CheckValid(true); }), 0u);

  // Lengths that do not fit 32 bits saturate instead of wrapping.
  auto* huge = Key<TzbNoNullCompKeyDescriptor>();
  // Three times 0x7FFFFFFF is 6442450941, beyond even an unsigned 32-bit value. A wrapped sum
  // could look small enough to pass the size check.
  for (int i = 0; i < 3; ++i) huge->Add(0)->SetOverrideLengthBytes(0x7FFFFFFF);
  EXPECT_EQ(huge->KeyLen(), 0x7FFFFFFFu);
}

// ---------------------------------------------------------------------------
// Nulls, validity, fit

TEST_F(KeyDescriptorTest, CanContainNullsFollowsRequiredAndNullBehaviour) {
  const int32_t optional = Field("Opt", zbtInt32)->Number();
  const int32_t required = Field("Req", zbtInt32, 0, true)->Number();
  // A key field that filters nulls out cannot contain them even on an optional field, and a
  // required field rules them out whatever the behaviour. Field 99 does not exist, and the answer
  // then is the cautious one: nulls are possible.
  struct TCase {
    int32_t Field;
    TzbNullBehaviour Behaviour;
    bool Nulls;
  } cases[] = {{optional, nbTop, true},        {optional, nbFilterNull, false},
               {optional, nbFilterNonNull, true}, {required, nbBottom, false},
               {99, nbTop, true}};
  for (const TCase& c : cases) {
    auto* key = Key();
    key->Add(c.Field)->SetNullBehaviour(c.Behaviour);
    EXPECT_EQ(key->CanContainNulls(), c.Nulls) << c.Field << " " << int(c.Behaviour);
  }
  EXPECT_FALSE(Key()->CanContainNulls());
  // One nullable key field is enough to make the whole key nullable, even behind a required one.
  auto* mixed = Key();
  mixed->Add(required);
  mixed->Add(optional);
  EXPECT_TRUE(mixed->CanContainNulls());
  EXPECT_FALSE(Key<TzbRefKeyDescriptor>()->CanContainNulls());
}

TEST_F(KeyDescriptorTest, CheckValidAndIsValidForTable) {
  Field("A", zbtInt32, 0, true);
  Field("Opt", zbtInt32);
  auto* comp = Key();
  // A composite key without key fields is invalid.
  EXPECT_EQ(zbErrorCodeOf([&] { comp->CheckValid(false); }), 10004u);
  EXPECT_FALSE(comp->IsValidForTable(table.get()));
  // Names are matched without regard to case, so "a" finds field "A" with number 0.
  comp->Add("a");
  EXPECT_EQ(comp->KeyFields(0)->FieldNumber(), 0);
  EXPECT_TRUE(comp->IsValidForTable(table.get()));
  // An unknown name does not fail here. The key field is added with number -1, and only the later
  // checks reject it.
  comp->Add("Missing");
  EXPECT_EQ(comp->KeyFields(1)->FieldNumber(), -1);
  EXPECT_FALSE(comp->IsValidForTable(table.get()));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { comp->CheckValid(false); }), "Invalid field number: -1"));
  EXPECT_EQ(zbErrorCodeOf([&] { comp->CheckValid(false); }), 9999u);
  comp->KeyFields(1)->SetFieldNumber(1);
  EXPECT_EQ(zbErrorCodeOf([&] { comp->CheckValid(true); }), 0u);

  // The same two fields that pass in the composite key fail here, because field 1 is not required.
  // Deleting that key field makes the key valid again.
  auto* noNull = Key<TzbNoNullCompKeyDescriptor>();
  noNull->Add(0);
  noNull->Add(1);
  EXPECT_EQ(zbErrorCodeOf([&] { noNull->CheckValid(false); }), 10004u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { noNull->CheckValid(false); }), "Field \"Opt\" is not marked as required"));
  noNull->Delete(1);
  EXPECT_EQ(zbErrorCodeOf([&] { noNull->CheckValid(false); }), 0u);

  // A key field for the field it hangs under finds it through its parent.
  TzbFieldDescriptor* field = fields->FieldDescriptor(1);
  auto own = std::make_unique<TzbKeyFieldDescriptor>(field, zbKeyFieldOwnField);
  EXPECT_EQ(own->GetField(), field);
  EXPECT_EQ(zbErrorCodeOf([&] { own->CheckValid(false); }), 0u);
  // It is valid in itself, yet not as part of a table's key, because it carries the own-field
  // marker instead of a field number.
  EXPECT_FALSE(own->IsValidForTable(table.get()));
  // The parent here is a table and not a field, so the marker leads nowhere and the check fails as
  // for an invalid field number.
  auto orphan = std::make_unique<TzbKeyFieldDescriptor>(table.get(), zbKeyFieldOwnField);
  EXPECT_EQ(zbErrorCodeOf([&] { orphan->CheckValid(false); }), 9999u);
}

TEST_F(KeyDescriptorTest, KeyFieldsListBoundsAndOrder) {
  for (const char* name : {"A", "B", "C"}) Field(name, zbtInt32);
  auto* key = Key();
  key->Add(0);
  key->Add(2, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>());
  key->Insert(1, "b");
  // Inserting at 1 pushed the text key field from index 1 to 2, and it kept its class.
  EXPECT_TRUE(key->KeyFields(2)->InheritsFrom(TzbTextKeyFieldDescriptor::StaticClass()));
  // Move takes the entry out and puts it at the target index: 0, 1, 2 becomes 1, 2, 0.
  key->Move(0, 2);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < key->KeyFieldCount(); ++i) numbers.push_back(key->KeyFields(i)->FieldNumber());
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 0}));
  // With three key fields, 4 lies beyond the end for an insert, and 3 is already out of range for
  // the other calls. Each failure must leave the list unchanged, as the final count shows.
  EXPECT_THROW(key->Insert(4, 0), EListError);
  EXPECT_THROW(key->Delete(3), EListError);
  EXPECT_THROW(key->Move(0, -1), EListError);
  EXPECT_THROW(key->KeyFields(3), EListError);
  EXPECT_EQ(key->KeyFieldCount(), 3);
}

// ---------------------------------------------------------------------------
// Renumbering and listening

TEST_F(KeyDescriptorTest, KeyFieldsFollowRenumberingAndRefuseRemovalOfTheirField) {
  for (int i = 0; i < 8; ++i) Field("F" + std::to_string(i), zbtInt32);
  TzbKeyFieldDescriptor* keyField = Key()->Add(5);
  // Removing a field below the watched one lowers its number from 5 to 4. Inserting at 4 pushes it
  // back to 5, and the move then takes it to 1.
  fields->RemoveField(2);
  EXPECT_EQ(keyField->FieldNumber(), 4);
  fields->InsertFieldAt(4, "N", "", zbtInt32, 0, 0, false);
  EXPECT_EQ(keyField->FieldNumber(), 5);
  fields->MoveField(5, 1);
  EXPECT_EQ(keyField->FieldNumber(), 1);
  EXPECT_EQ(keyField->GetField()->Name(), "F5");

  // The key field refuses the removal of the field it refers to, now at 1. The refusal must come
  // before anything changes: the count stays at 8, from 8 - 1 + 1, and the name still resolves.
  const std::string message = zbMessageOf([&] { fields->RemoveField(1); });
  EXPECT_TRUE(zbContains(message, "Cannot remove field F5 because it is still referenced by an index"))
      << message;
  EXPECT_EQ(zbErrorCodeOf([&] { fields->RemoveField(1); }), 15502u);
  EXPECT_EQ(fields->FieldCount(), 8);
  EXPECT_EQ(keyField->GetField()->Name(), "F5");
}

TEST_F(KeyDescriptorTest, ListeningFollowsTheFieldNumberAndEndsWithTheKeyField) {
  for (int i = 0; i < 3; ++i) Field("F" + std::to_string(i), zbtInt32);
  auto* key = Key();
  // Starting as the own field, it does not listen ...
  TzbKeyFieldDescriptor* late = key->Add(zbKeyFieldOwnField);
  fields->MoveField(2, 0);
  EXPECT_EQ(late->FieldNumber(), zbKeyFieldOwnField);
  // ... until it gets a real number.
  late->SetFieldNumber(2);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->RemoveField(2); }), 15502u);
  fields->MoveField(2, 0);
  EXPECT_EQ(late->FieldNumber(), 0);
  // Going back to the marker ends the listening, so the next move must leave the value alone.
  late->SetFieldNumber(zbKeyFieldOwnField);
  fields->MoveField(0, 1);
  EXPECT_EQ(late->FieldNumber(), zbKeyFieldOwnField);

  // Freed key fields are no listeners any more (the sanitizer sees any
  // call into them).
  key->Add(1);
  key->Add(2);
  // The key holds three entries by now, the own-field one first, so index 2 is the key field on
  // field 2. Were it still listening, the removal of that field would be refused.
  key->Delete(2);
  fields->RemoveField(2);
  key->Clear();
  fields->RemoveField(1);
  key->Add(0);
  keys.clear();
  fields->RemoveField(0);
  EXPECT_EQ(fields->FieldCount(), 0);
}

// ---------------------------------------------------------------------------
// Read-only, locale, comparison

TEST_F(KeyDescriptorTest, FrozenDictionaryRefusesEveryChangeButUnchangedValues) {
  Field("A", zbtNullString, 10);
  auto* key = Key();
  auto* keyField = static_cast<TzbTextKeyFieldDescriptor*>(
      key->Add(0, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
  keyField->SetOverrideLengthChars(4);
  auto* filtered = Key<TzbRefKeyDescriptor>();
  dict->MakeReadOnly();
  // Reading the length still works after freezing: 4 characters, 1 more byte for the string and 1
  // null-flag byte.
  EXPECT_EQ(key->KeyLen(), 6u);

  // Unchanged values pass without the check.
  keyField->SetOverrideLengthChars(4);
  keyField->SetOverrideLengthBytes(0);
  keyField->SetDesc("");
  keyField->SetAscend(true);
  keyField->SetIgnoreCase(false);
  // The list calls are refused even where nothing would change, as Move(0, 0) shows; only the
  // setters let equal values through. SetFieldNumber(1) names a field that does not exist and
  // still gets the read-only error.
  const std::vector<std::function<void()>> changes = {
      [&] { keyField->SetOverrideLengthChars(5); }, [&] { keyField->SetOverrideLengthBytes(9); },
      [&] { keyField->SetDesc("x"); },             [&] { keyField->SetKeyFieldEngine("E"); },
      [&] { keyField->SetAscend(false); },         [&] { keyField->SetNullBehaviour(nbBottom); },
      [&] { keyField->SetIgnoreCase(true); },      [&] { keyField->SetFieldNumber(1); },
      [&] { key->Add(0); },                        [&] { key->Insert(0, 0); },
      [&] { key->Delete(0); },                     [&] { key->Move(0, 0); },
      [&] { key->Clear(); },
      [&] { filtered->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(1)); },
  };
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(zbErrorCodeOf(changes[i]), 15500u) << i;
  EXPECT_EQ(key->KeyLen(), 6u);
  EXPECT_EQ(key->KeyFieldCount(), 1);
  // Freeing a frozen dictionary's keys raises nothing.
  keys.clear();
}

TEST_F(KeyDescriptorTest, KeyFieldUsesItsFieldsLocaleUnlessItHasItsOwn) {
  TzbFieldDescriptor* field = Field("A", zbtNullString, 10);
  TzbLocaleDescriptor* fieldLocale = field->AddLocaleDescriptor();
  TzbKeyFieldDescriptor* keyField = Key()->Add(0);
  // This must be checked before the key field gets its own locale, which then takes precedence.
  EXPECT_EQ(keyField->GetUsedLocaleDescriptor(), fieldLocale);
  TzbLocaleDescriptor* own = keyField->AddLocaleDescriptor();
  EXPECT_EQ(keyField->GetUsedLocaleDescriptor(), own);
}

TEST_F(KeyDescriptorTest, IsEqualComparesKeyFieldsButOnlyThePresenceOfFilters) {
  Field("A", zbtNullString, 10);
  // A filter value of 0 builds a key without a filter. Other values differ only in the payload,
  // which the comparison ignores; engine names compare without regard to case.
  auto build = [&](uint8_t aFilter, const std::string& aEngine) {
    auto* key = Key();
    if (aFilter) key->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(aFilter));
    key->Add(0)->SetKeyFieldEngine(aEngine);
    return key;
  };
  auto* a = build(1, "Engine");
  EXPECT_TRUE(a->IsEqual(build(2, "ENGINE")));
  EXPECT_FALSE(a->IsEqual(build(0, "Engine")));
  EXPECT_FALSE(a->IsEqual(build(1, "Other")));
  auto* b = build(1, "Engine");
  b->KeyFields(0)->SetNullBehaviour(nbAsAscend);
  EXPECT_FALSE(a->IsEqual(b));
  // Restores the default, so that the extra key field is the only difference left.
  b->KeyFields(0)->SetNullBehaviour(nbTop);
  b->Add(0);
  EXPECT_FALSE(a->IsEqual(b));
  EXPECT_FALSE(a->IsEqual(Key<TzbRefKeyDescriptor>()));
}

// ---------------------------------------------------------------------------
// Stream sections

TEST_F(KeyDescriptorTest, CurrentSectionsRoundTrip) {
  Field("A", zbtNullString, 10);
  Field("B", zbtWideString, 10);
  auto* key = Key<TzbNoNullCompKeyDescriptor>();
  key->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(42));
  // Nearly every property gets a value other than its default, so one that is dropped or swapped
  // in the stream shows up in the copy.
  TzbKeyFieldDescriptor* plain = key->Add(0);
  plain->SetDesc("first");
  plain->SetKeyFieldEngine("MyEngine");
  plain->SetAscend(false);
  plain->SetOverrideLengthChars(3);
  plain->SetOverrideLengthBytes(7);
  plain->SetNullBehaviour(nbFilterNonNull);
  auto* ext = static_cast<TzbExtTextKeyFieldDescriptor*>(
      key->Add(1, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()));
  ext->SetIgnoreCase(true);
  ext->AddLocaleDescriptor()->SetLocale(1031);
  ext->LocaleDescriptor()->SetIgnoreWidth(true);

  auto* copy = Key<TzbNoNullCompKeyDescriptor>();
  LoadItem(*copy, SaveItem(*key, zbVersionNumber));
  EXPECT_TRUE(copy->IsEqual(key));
  ASSERT_NE(copy->Filter(), nullptr);
  // IsEqual looks only at whether both keys have a filter, so the payload needs its own check.
  EXPECT_EQ(static_cast<TKeyTestFilterDescriptor*>(copy->Filter())->Value, 42);
  EXPECT_EQ(copy->KeyFields(0)->NullBehaviour(), nbFilterNonNull);
  EXPECT_EQ(copy->KeyFields(0)->OverrideLengthBytes(), 7);
  EXPECT_EQ(copy->KeyLen(), key->KeyLen());
  ASSERT_NE(copy->KeyFields(1)->LocaleDescriptor(), nullptr);
  EXPECT_EQ(copy->KeyFields(1)->LocaleDescriptor()->Locale(), 1031u);
  EXPECT_TRUE(copy->KeyFields(1)->LocaleDescriptor()->IgnoreWidth());

  auto* ref = Key<TzbRefKeyDescriptor>();
  auto* refCopy = Key<TzbRefKeyDescriptor>();
  LoadItem(*refCopy, SaveItem(*ref, zbVersionNumber));
  EXPECT_TRUE(refCopy->IsEqual(ref));
}

TEST_F(KeyDescriptorTest, CurrentFormIsByteExact) {
  Field("A", zbtInt32);
  auto* key = Key();
  TzbKeyFieldDescriptor* keyField = key->Add(0);
  keyField->SetOverrideLengthBytes(3);
  keyField->SetNullBehaviour(nbBottom);
  auto* ref = Key<TzbRefKeyDescriptor>();
  ref->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(7));

  // The current item header adds the ID and the constraint name to the old one. IDs come from the
  // items themselves, so the expected bytes must be built after them.
  auto header = [](TStreamBuilder& aStream, const TzbDictionaryItem* aItem) {
    aStream.Int(3);
    aStream.Writer.WriteListBegin();
    aStream.Writer.WriteListEnd();
    aStream.Int(aItem->ID()).Str("");
  };
  TStreamBuilder expected;
  header(expected, key);
  expected.Writer.WriteIdent("BKD");
  // In order: block version, no filter, composite version, one key field, its class name and its
  // field number. The key field's own header and section follow.
  expected.Int(1).Bool(false).Int(1).Int(1).Str("TzbKeyFieldDescriptor").Int(0);
  header(expected, keyField);
  expected.Int(2).Str("").Str("").Bool(true).Int(1).Bool(false).Int(3).Int(0).Str("nbBottom");
  EXPECT_EQ(SaveItem(*key, zbVersionNumber), expected.Done());

  TStreamBuilder withFilter;
  header(withFilter, ref);
  withFilter.Writer.WriteIdent("BKD");
  const std::string name = "TKeyTestFilterDescriptor";
  // The size counts the raw filter bytes that follow: length byte, 24 characters of name and one
  // value, 26 in all. They go in through Write, without the type tags the other values carry.
  withFilter.Int(1).Bool(true).Int(static_cast<int32_t>(name.size()) + 2);
  const uint8_t length = static_cast<uint8_t>(name.size()), value = 7;
  withFilter.Writer.Write(&length, 1);
  withFilter.Writer.Write(name.data(), length);
  withFilter.Writer.Write(&value, 1);
  // The ref key's own section is just its version.
  withFilter.Int(1);
  EXPECT_EQ(SaveItem(*ref, zbVersionNumber), withFilter.Done());
}

TEST_F(KeyDescriptorTest, OldPeerFormIsByteExactAndReadsBack) {
  Field("A", zbtNullString, 10);
  auto* key = Key<TzbNoNullCompKeyDescriptor>();
  TzbKeyFieldDescriptor* plain = key->Add(0);
  plain->SetDesc("d");
  plain->SetAscend(false);
  auto* ext = static_cast<TzbExtTextKeyFieldDescriptor*>(
      key->Add(0, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()));
  ext->SetIgnoreCase(true);
  auto* withLocale = static_cast<TzbExtTextKeyFieldDescriptor*>(
      key->Add(0, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()));
  withLocale->AddLocaleDescriptor()->SetLocale(1031);
  withLocale->LocaleDescriptor()->SetIgnoreSymbols(true);

  TStreamBuilder expected;
  // Old peers get no "BKD" block; the composite version and the count of three follow the header
  // directly.
  expected.OldHeader().Int(1).Int(3);
  expected.Str("TzbKeyFieldDescriptor").Int(0).OldHeader().Int(1).Str("d").Str("").Bool(false);
  expected.Str("TzbExtTextKeyFieldDescriptor").Int(0).OldHeader().Int(1).Str("").Str("").Bool(true);
  // Text version, ignore case, extended version and locale. A key field without a locale is
  // written as locale 0 with five false options.
  expected.Int(1).Bool(true).Int(1).Int(0);
  for (int i = 0; i < 5; ++i) expected.Bool(false);
  expected.Str("TzbExtTextKeyFieldDescriptor").Int(0).OldHeader().Int(1).Str("").Str("").Bool(true);
  expected.Int(1).Bool(false).Int(1).Int(1031);
  for (bool option : {false, false, true, false, false}) expected.Bool(option);
  // This closes the no-null key's own section, which a plain composite key does not have.
  expected.Int(1);
  const Bytes old = SaveItem(*key, 19999);
  EXPECT_EQ(old, expected.Done());

  auto* copy = Key<TzbNoNullCompKeyDescriptor>();
  LoadItem(*copy, old);
  EXPECT_TRUE(copy->IsEqual(key));
  EXPECT_EQ(copy->Filter(), nullptr);
  // Locale 0 must come back as no locale at all. An empty descriptor in its place would no longer
  // match the source.
  EXPECT_EQ(copy->KeyFields(1)->LocaleDescriptor(), nullptr);
  EXPECT_TRUE(copy->KeyFields(2)->LocaleDescriptor()->IgnoreSymbols());
}

TEST_F(KeyDescriptorTest, OldExtendedSectionWithLocaleZeroIsReadWithoutItsOptions) {
  Field("A", zbtNullString, 10);
  // Version 1 key-field sections (new key fields keep nbTop and no
  // overrides); the first extended one ends after its locale 0.
  TStreamBuilder stream;
  stream.OldHeader().Int(1).Int(2);
  stream.Str("TzbExtTextKeyFieldDescriptor").Int(0).OldHeader().Int(1).Str("").Str("").Bool(true);
  // Here the next class name comes right after locale 0, whereas the old form written above puts
  // five options there. The reader has to accept both; taking options for granted would swallow
  // the following key field.
  stream.Int(1).Bool(true).Int(1).Int(0);
  stream.Str("TzbExtTextKeyFieldDescriptor").Int(0).OldHeader().Int(1).Str("").Str("").Bool(true);
  // The second one ends the stream at its locale 0, so there is nothing left to read after it.
  stream.Int(1).Bool(false).Int(1).Int(0);
  const Bytes bytes = stream.Done();

  auto* key = Key();
  LoadItem(*key, bytes);
  ASSERT_EQ(key->KeyFieldCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TzbKeyFieldDescriptor* keyField = key->KeyFields(i);
    EXPECT_EQ(keyField->LocaleDescriptor(), nullptr);
    EXPECT_EQ(keyField->NullBehaviour(), nbTop);
    EXPECT_EQ(keyField->OverrideLengthChars(), 0);
  }
  EXPECT_TRUE(static_cast<TzbTextKeyFieldDescriptor*>(key->KeyFields(0))->IgnoreCase());
}

TEST_F(KeyDescriptorTest, OldPeersCannotTakeWhatTheyDoNotKnow) {
  Field("A", zbtNullString, 10);
  const auto* extClass = TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>();
  // The old form has no place for a filter, for either length override, for a locale on a plain
  // key field or for a storage code page. A locale on an extended text key field is no obstacle,
  // as the old-form test shows.
  const std::vector<std::function<TzbBaseKeyDescriptor*()>> builds = {
      [&] {
        auto* key = Key<TzbRefKeyDescriptor>();
        key->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(1));
        return key;
      },
      [&] {
        auto* key = Key();
        key->Add(0)->SetOverrideLengthBytes(1);
        return key;
      },
      [&] {
        auto* key = Key();
        key->Add(0)->SetOverrideLengthChars(1);
        return key;
      },
      [&] {
        auto* key = Key();
        key->Add(0)->AddLocaleDescriptor();
        return key;
      },
      [&] {
        auto* key = Key();
        key->Add(0, extClass)->AddLocaleDescriptor()->SetOverrideStorageCodepage(1252);
        return key;
      },
  };
  for (size_t i = 0; i < builds.size(); ++i) {
    TzbBaseKeyDescriptor* key = builds[i]();
    TzbBytesStream stream;
    TzbWriter writer(stream);
    // The refusal must come before the first byte is written. The flush makes sure that the size
    // of 0 is not just output waiting in the buffer.
    EXPECT_EQ(zbErrorCodeOf([&] { key->SaveToWriter(writer, 19999); }), 12039u) << i;
    writer.FlushBuffer();
    EXPECT_EQ(stream.Size(), 0) << i;
    EXPECT_EQ(zbErrorCodeOf([&] { SaveItem(*key, 20000); }), 0u) << i;
  }
}

TEST_F(KeyDescriptorTest, BadStreamsGiveEngineErrorsAndTakeNoKeyField) {
  Field("A", zbtInt32);
  auto* source = Key();
  source->SetFilter(std::make_unique<TKeyTestFilterDescriptor>(1));
  source->Add(0);
  const Bytes good = SaveItem(*source, zbVersionNumber);
  // Past the item header (ID and empty constraint name): the "BKD" ident.
  const size_t bkd = [&] {
    for (size_t i = 0; i + 3 < good.size(); ++i)
      if (good[i] == vaIdent && std::memcmp(&good[i + 2], "BKD", 3) == 0) return i;
    return good.size();
  }();
  ASSERT_LT(bkd, good.size());

  // Overwrites bytes of the good stream in place, so later positions stay valid. With aCut the
  // stream ends right after the patch.
  auto patched = [&](size_t aAt, std::initializer_list<uint8_t> aBytes, bool aCut = false) {
    Bytes bytes = good;
    std::copy(aBytes.begin(), aBytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(aAt));
    if (aCut) bytes.resize(aAt + aBytes.size());
    return bytes;
  };
  // The ident takes 5 bytes (tag, length, "BKD"), the version 2 and the filter flag 1, which puts
  // the filter size at 8. Offset + 1 is a value behind its tag, and count + 4 is the first letter
  // of the class name. The two assertions below catch a shift in this layout.
  const size_t bkdVersion = bkd + 5, filterSize = bkd + 8, after = filterSize + 2;
  const size_t filterLength = good[filterSize + 1];
  const size_t compVersion = after + filterLength, count = compVersion + 2;
  ASSERT_EQ(good[compVersion], vaInt8);
  ASSERT_EQ(good[compVersion + 1], 1);

  // The byte 0xFF in a vaInt8 value reads as -1. Cases are also picked by index further down,
  // where 5 is the unknown class, so new ones belong at the end.
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  } cases[] = {
      {"ident", patched(bkd + 4, {'X'}), 15498},
      {"block version", patched(bkdVersion + 1, {2}), 15498},
      {"negative filter size", patched(filterSize, {vaInt8, 0xFF}), 15498},
      {"composite version", patched(compVersion + 1, {2}), 15498},
      {"negative count", patched(count + 1, {0xFF}), 15498},
      {"unknown class", patched(count + 4, {'X'}), 15499},
  };
  for (const TCase& c : cases) {
    auto* key = Key();
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*key, c.Stream); }), c.Code) << c.What;
    // A failed load must not leave a half-read key field in the key.
    EXPECT_EQ(key->KeyFieldCount(), 0) << c.What;
  }
  EXPECT_TRUE(zbContains(zbMessageOf([&] { LoadItem(*Key(), cases[5].Stream); }),
                       "KeyFieldDescriptor class is not supported: "));

  // Sizes and counts beyond the stream end in the reader's error.
  for (const Bytes& stream : {patched(filterSize, {vaInt32, 0xFF, 0xFF, 0xFF, 0x7F}, true),
                              patched(count, {vaInt32, 0xFF, 0xFF, 0xFF, 0x7F}, true)}) {
    // The patched number is 0x7FFFFFFF, low byte first, and the stream ends straight after it.
    // Reading must run into the end of the stream and not trust the announced size.
    auto* key = Key();
    EXPECT_THROW(LoadItem(*key, stream), EReadError);
    EXPECT_EQ(key->KeyFieldCount(), 0);
  }
}

}  // namespace

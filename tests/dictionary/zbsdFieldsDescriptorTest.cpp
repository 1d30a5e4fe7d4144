/*
 * Tests the list of fields of a table: the record layout it computes, values and null flags in a
 * record buffer, names, renumbering, validity checks and the stream form. Fields lie one after
 * another in the order of their numbers with the null flags behind them, so inserting, moving or
 * removing one can shift offsets and numbers alike, and registered items are told of the new
 * numbers. The tests add their fields before they make a record, because its size follows from the
 * fields. The stream tests also load sections written by hand, to reach layouts that AddField does
 * not produce.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbBcd.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;

using Bytes = std::vector<uint8_t>;

// A table that answers for its fields descriptor, as the full table
// descriptor does.
class TTestTable : public TzbBaseTableDescriptor {
  ZB_CLASS(TTestTable, TzbBaseTableDescriptor)

 public:
  using TzbBaseTableDescriptor::TzbBaseTableDescriptor;

  std::string btdFullName() override { return {}; }

  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    // Asks whether the fields class is aType or derives from it, so a search for one of its base
    // classes is answered with the fields too. Other types go to the inherited search.
    if (TzbFieldsDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Fields;
      return true;
    }
    return TzbBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  // Not owned. The field list takes its table in the constructor, so this link back can be set
  // only after both exist.
  TzbFieldsDescriptor* Fields = nullptr;
};

// Old is -1 for an insertion and New is -1 for a removal. Before tells the notice ahead of a
// change from the one that follows it.
struct TNotice {
  bool Before;
  int32_t Old, New;
  friend bool operator==(const TNotice&, const TNotice&) = default;
};

// Stands in for the items that keep a field number (key fields and the like).
class TFieldUser : public TzbDictionaryItem {
  ZB_CLASS(TFieldUser, TzbDictionaryItem)

 public:
  TFieldUser(TPersistent* aParent, int32_t aNumber) : TzbDictionaryItem(aParent), Number(aNumber) {
    // Paired with the destructor, so a user that is gone gets no more notices and can no longer
    // object to a removal.
    RegisterFieldChangeNotify();
  }
  ~TFieldUser() override { UnregisterFieldChangeNotify(); }

  void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override {
    // Recorded before the number is followed, because FollowNumberChange raises when the field in
    // use is to be removed; the notice is kept in that case too.
    Notices.push_back({aBefore, aOldNumber, aNewNumber});
    FollowNumberChange(aBefore, aOldNumber, aNewNumber, Number, "Field is used by a key");
  }

  // The field this item uses, kept up to date by FollowNumberChange; -1 stands for no field.
  int32_t Number;
  std::vector<TNotice> Notices;
};

class FieldsDescriptorTest : public ::testing::Test {
 protected:
  FieldsDescriptorTest() {
    table = std::make_unique<TTestTable>(dict.get());
    fields = std::make_unique<TzbFieldsDescriptor>(table.get());
    table->Fields = fields.get();
  }

  TzbFieldDescriptor* Add(const std::string& aName, TzbFieldType aType, int32_t aUnits = 0,
                          int32_t aDecPl = 0) {
    return fields->AddField(aName, "", aType, aUnits, aDecPl, false);
  }
  // The fixture owns the user. The returned pointer stays valid while the vector grows, because
  // the vector holds pointers and not the objects.
  TFieldUser* User(int32_t aNumber) {
    users.push_back(std::make_unique<TFieldUser>(table.get(), aNumber));
    return users.back().get();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> result;
    for (int32_t i = 0; i < fields->FieldCount(); ++i) result.push_back(fields->FieldDescriptor(i)->Name());
    return result;
  }
  std::vector<int32_t> Offsets() const {
    std::vector<int32_t> result;
    for (int32_t i = 0; i < fields->FieldCount(); ++i)
      result.push_back(fields->FieldDescriptor(i)->Offset());
    return result;
  }
  Bytes NewRecord() const {
    // Filled with 0xCC and not with zeros, so that a byte InitRecord misses would show. The record
    // fits the fields present at this moment; one added later needs a new record.
    Bytes record(static_cast<size_t>(fields->RecordLength()), 0xCC);
    fields->InitRecord(record.data());
    return record;
  }

  // The order of these members matters. The users are destroyed first, while the table they were
  // created under still exists, then the fields, the table and the dictionary.
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TTestTable> table;
  std::unique_ptr<TzbFieldsDescriptor> fields;
  std::vector<std::unique_ptr<TFieldUser>> users;
};

// ---------------------------------------------------------------------------
// Layout

TEST_F(FieldsDescriptorTest, FieldsLieBackToBackAndTheNullFlagsAtTheAlignedEnd) {
  // 4 bytes for the integer, 1 + 10 for the short string with its length byte and 1 for the
  // boolean give the offsets 0, 4 and 15 and a length of 16. One 4-byte word of null flags makes
  // 20.
  Add("Id", zbtInt32);
  Add("Name", zbtShortString, 10);
  Add("Flag", zbtBoolean);
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4, 15}));
  EXPECT_EQ(fields->LogRecLen(), 16);
  EXPECT_EQ(fields->LogicalRecordLength(), 16);
  EXPECT_EQ(fields->RecordLength(), 20);

  // The fourth field ends at 18, which is rounded up to 20 before the flag word follows, hence 24.
  // Offsets themselves are not rounded: the boolean sits at 15.
  EXPECT_EQ(Add("Count", zbtWord16)->Offset(), 16);
  EXPECT_EQ(fields->LogRecLen(), 18);
  EXPECT_EQ(fields->LogicalRecordLength(), 20);
  EXPECT_EQ(fields->RecordLength(), 24);

  Bytes record = NewRecord();
  fields->SetRecordFieldNull(3, record.data(), false);
  EXPECT_EQ(record[20], 0xF7);  // bit 3 for field 3; the unused bits stay set
}

TEST_F(FieldsDescriptorTest, NullFlagsTakeWholeWords) {
  // 32 booleans take 32 bytes and exactly one flag word. The 33rd makes a field area of 33,
  // rounded up to 36, and opens a second word, so the record has 36 + 8 bytes.
  for (int i = 0; i < 33; ++i) {
    Add("F" + std::to_string(i), zbtBoolean);
    if (i == 31) {
      EXPECT_EQ(fields->RecordLength(), 32 + 4);
    }
  }
  EXPECT_EQ(fields->RecordLength(), 36 + 8);
}

TEST_F(FieldsDescriptorTest, InitRecordMakesEveryFieldNullAndZero) {
  // Ten 2-byte fields fill 20 bytes. Their ten flags need two bytes, which are set whole, while
  // the rest of the 4-byte word stays 0.
  for (int i = 0; i < 10; ++i) Add("F" + std::to_string(i), zbtInt16);
  const Bytes record = NewRecord();
  ASSERT_EQ(record.size(), 24u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 20), Bytes(20, 0));
  EXPECT_EQ(Bytes(record.begin() + 20, record.end()), (Bytes{0xFF, 0xFF, 0, 0}));
  for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(fields->IsRecordFieldNull(i, record.data()));
}

// ---------------------------------------------------------------------------
// Values in the buffer

TEST_F(FieldsDescriptorTest, EveryTypeRoundTripsThroughTheBuffer) {
  const TGUID guid("{7137B921-9BBE-4943-90D7-69FE38DF7994}");
  // Several integers are too large for a signed reading: 60000 taken as a signed 16-bit value
  // would come back as -5536. The fractions are exact in binary, so even zbtSingle returns 1.5
  // unchanged.
  const std::vector<std::tuple<TzbFieldType, int32_t, int32_t, Variant>> cases = {
      {zbtBoolean, 0, 0, Variant(true)},
      {zbtChar, 0, 0, Variant("x")},
      {zbtWideChar, 0, 0, Variant(u"\u00e9")},
      {zbtByte, 0, 0, Variant(uint8_t{200})},
      {zbtWord16, 0, 0, Variant(uint16_t{60000})},
      {zbtWord32, 0, 0, Variant(uint32_t{4000000000u})},
      {zbtInt8, 0, 0, Variant(int8_t{-100})},
      {zbtInt16, 0, 0, Variant(int16_t{-30000})},
      {zbtInt32, 0, 0, Variant(int32_t{-2000000000})},
      {zbtInt64, 0, 0, Variant(int64_t{-9000000000000})},
      {zbtAutoInc, 0, 0, Variant(uint32_t{17})},
      {zbtSingle, 0, 0, Variant(1.5)},
      {zbtDouble, 0, 0, Variant(-2.25)},
      {zbtExtended, 0, 0, Variant(3.125)},
      {zbtCurrency, 0, 0, Variant::FromCurrency(123456)},
      {zbtDate, 0, 0, Variant::FromDate(45000.0)},
      {zbtTime, 0, 0, Variant::FromDate(0.5)},
      {zbtDateTime, 0, 0, Variant::FromDate(45000.25)},
      {zbtByteArray, 4, 0, Variant(Bytes{1, 2, 3, 4})},
      {zbtShortString, 10, 0, Variant("short")},
      {zbtNullString, 12, 0, Variant("null ended")},
      {zbtWideString, 8, 0, Variant(u"wide\u00fc")},
      {zbtRecRev, 0, 0, Variant(uint32_t{9})},
      {zbtGuid, 0, 0, Variant(guid)},
      {zbtBCD, 0, 0, Variant::FromCurrency(-50000)},
      {zbtFmtBCD, 10, 2, Variant("12.34")},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    Add("F" + std::to_string(i), std::get<0>(cases[i]), std::get<1>(cases[i]), std::get<2>(cases[i]));

  // Made after the last field is added, since the offset of the flags moves with every new field.
  Bytes record = NewRecord();
  for (size_t i = 0; i < cases.size(); ++i)
    fields->fsdSetFieldByIndexAsVariant(record.data(), static_cast<int32_t>(i), std::get<3>(cases[i]));
  // All written first, so that a write past its field would show in a neighbour.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(zbFieldTypeMemberNames[std::get<0>(cases[i])]);
    const auto field = static_cast<int32_t>(i);
    EXPECT_FALSE(fields->IsRecordFieldNull(field, record.data()));
    const Variant back = fields->fsdGetFieldByIndexAsVariant(record.data(), field);
    // Byte arrays are compared by their bytes and all else by its text, so a value that comes back
    // in another numeric variant type still matches.
    if (std::get<0>(cases[i]) == zbtByteArray)
      EXPECT_EQ(back.AsBytes(), std::get<3>(cases[i]).AsBytes());
    else
      EXPECT_EQ(VarToStr(back), VarToStr(std::get<3>(cases[i])));
  }
  // Case 19 is the short string. The lower-case f shows that the lookup by name ignores case.
  EXPECT_EQ(VarToStr(fields->fsdGetFieldByNameAsVariant(record.data(), "f19")), "short");
}

TEST_F(FieldsDescriptorTest, NullStoresZerosAndOnlyTheRecordOperationsTouchTheFlag) {
  Add("A", zbtInt32);
  Add("B", zbtInt32);
  Bytes record = NewRecord();
  fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(int32_t{-1}));
  fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(int32_t{-1}));

  // Through the record, null does two things: it sets the flag and zeroes the four bytes, so no
  // old value remains for a reader of the raw bytes.
  fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant::Null());
  EXPECT_TRUE(fields->IsRecordFieldNull(0, record.data()));
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), Bytes(4, 0));
  EXPECT_TRUE(fields->fsdGetFieldByIndexAsVariant(record.data(), 0).IsNull());

  // The field alone: bytes zeroed, flag left as it was.
  fields->FieldDescriptor(1)->fdSetBufferAsVariant(record.data() + 4, Variant::Null());
  EXPECT_FALSE(fields->IsRecordFieldNull(1, record.data()));
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), Bytes(4, 0));
  EXPECT_TRUE(fields->FieldDescriptor(1)->fdGetBufferAsVariant(nullptr).IsNull());

  // A failed conversion leaves zeros, the flag cleared, and raises.
  fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(int32_t{7}));
  // Flag and first byte are set wrong on purpose, so the checks below pass only if the failing
  // call itself clears the flag and writes the zeros.
  fields->SetRecordFieldNull(0, record.data(), true);
  record[0] = 0x55;
  EXPECT_THROW(fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant("not a number")),
               Exception);
  EXPECT_FALSE(fields->IsRecordFieldNull(0, record.data()));
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), Bytes(4, 0));
}

// Both ways of leaving a formatted BCD field zero-filled but not null: it
// reads as zero, in the Variant and in the record's text.
TEST_F(FieldsDescriptorTest, AZeroFilledFormattedBcdThatIsNotNullReadsAsZero) {
  Add("Price", zbtFmtBCD, 10, 2);
  Bytes fresh = NewRecord();
  fields->SetRecordFieldNull(0, fresh.data(), false);

  Bytes failed = NewRecord();
  // 12.5 goes in first so that there are digits to wipe out. After 1e20 is refused, the record has
  // to equal one whose field was merely marked as not null.
  fields->fsdSetFieldByIndexAsVariant(failed.data(), 0, Variant(StrToBcd("12.5")));
  EXPECT_EQ(zbErrorCodeOf([&] { fields->fsdSetFieldByIndexAsVariant(failed.data(), 0, Variant("1e20")); }),
            9985u);
  EXPECT_EQ(failed, fresh);

  for (const Bytes* record : {&fresh, &failed}) {
    const Variant value = fields->fsdGetFieldByIndexAsVariant(record->data(), 0);
    EXPECT_FALSE(value.IsNull());
    EXPECT_EQ(BcdToStr(value.AsBcd()), "0");
    EXPECT_EQ(fields->RecordBufferToString(record->data()), "Price: 0\r\n");
  }
}

TEST_F(FieldsDescriptorTest, RawFieldAccessAndTheIndexCheck) {
  Add("A", zbtInt16);
  Add("B", zbtInt32);
  Bytes record = NewRecord();
  // Four different bytes, so reading from a wrong offset cannot give the same number. B starts at
  // 2, right behind the 2-byte A.
  const int32_t value = 0x01020304;
  fields->SetRecordField(1, record.data(), &value);
  int32_t out = 0;
  bool isNull = true;
  fields->GetRecordField(1, record.data(), isNull, &out);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(out, value);
  EXPECT_EQ(fields->GetRecordFieldForFilter(1, record.data()), record.data() + 2);
  // A is still null from InitRecord, and for a null field the filter gets no address.
  EXPECT_EQ(fields->GetRecordFieldForFilter(0, record.data()), nullptr);

  // A null value pointer stands for a null field: the flag is set and the field's bytes are
  // zeroed.
  fields->SetRecordField(1, record.data(), nullptr);
  fields->GetRecordField(1, record.data(), isNull, &out);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 6), Bytes(4, 0));
  EXPECT_TRUE(fields->IsRecordFieldNull(0, nullptr));

  // With two fields the valid numbers are 0 and 1, so these are the nearest misses on either side.
  for (int32_t bad : {-1, 2}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { fields->IsRecordFieldNull(bad, record.data()); }), 9999u);
    EXPECT_EQ(zbErrorCodeOf([&] { fields->SetRecordFieldNull(bad, record.data(), true); }), 9999u);
    EXPECT_EQ(zbErrorCodeOf([&] { fields->fsdGetFieldByIndexAsVariant(record.data(), bad); }), 9999u);
  }
  EXPECT_NE(zbMessageOf([&] { fields->IsRecordFieldNull(2, record.data()); }).find("Index out of bounds: 2"),
            std::string::npos);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->fsdGetFieldByNameAsVariant(record.data(), "Missing"); }), 9999u);
}

TEST_F(FieldsDescriptorTest, FilterAccessStaysInsideAShortString) {
  Add("N", zbtInt32);
  Add("S", zbtShortString, 10);
  Bytes record = NewRecord();
  fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant("abc"));

  // The outputs start with values the call has to replace: codePage must turn from 1 into 0 for a
  // field without a locale.
  uint16_t type = 0, size = 0, codePage = 1;
  bool isNull = true;
  const uint8_t* value = nullptr;
  ASSERT_TRUE(fields->GetFieldForFilter(1, "", record.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zbtShortString);
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(isNull);
  // N takes bytes 0 to 3 and byte 4 is the length byte of S, so the value starts at byte 5 and its
  // length is handed out separately.
  EXPECT_EQ(value, record.data() + 5);
  EXPECT_EQ(codePage, 0);

  // The size is capped at the field's 10 units. The record has 20 bytes, so a size of 200 from
  // byte 5 would lead a filter far beyond its end.
  record[4] = 200;  // a length byte beyond the field
  ASSERT_TRUE(fields->GetFieldForFilter(1, "", record.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(size, 10);

  // Without a record the call still succeeds and describes the field, with isNull set and no
  // value.
  ASSERT_TRUE(fields->GetFieldForFilter(1, "", nullptr, type, size, isNull, value, codePage));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(size, 10);  // the units

  // The calls for filters answer a bad field number with false, where the plain access methods
  // raise 9999.
  EXPECT_FALSE(fields->GetFieldForFilter(2, "", record.data(), type, size, isNull, value, codePage));
  TzbFieldType fieldType = zbtBoolean;
  EXPECT_FALSE(fields->GetRecordFieldForFilter(-1, record.data(), fieldType, size, value));
  EXPECT_FALSE(fields->GetRecordFieldForFilter(0, record.data(), fieldType, size, value));  // null
  // Type and size are filled in although the null field made the call return false, so they may be
  // used in that case as well.
  EXPECT_EQ(fieldType, zbtInt32);
  EXPECT_EQ(size, 4);
}

TEST_F(FieldsDescriptorTest, AnswersAsAFieldsSource) {
  Add("Id", zbtInt32);
  Add("Price", zbtFmtBCD, 10, 2);
  TzbIntf<IzbFieldsSource> source;
  ASSERT_TRUE(Supports(fields.get(), source));
  EXPECT_EQ(source->GetFieldCount(), 2);
  EXPECT_EQ(source->GetFieldFromName("PRICE"), 1);
  // The empty name gives -1 without raising, while a field number out of range, further down,
  // raises 9999.
  EXPECT_EQ(source->GetFieldFromName(""), -1);
  EXPECT_FALSE(source->BlobsSupported());
  EXPECT_EQ(source->GetCursor(), nullptr);
  EXPECT_EQ(source->GetFieldsOffset(), 0);
  const TzbIntf<IzbFieldDescriptor> price = source->GetFieldDescriptor(1);
  EXPECT_EQ(price->GetFieldName(), "Price");
  EXPECT_EQ(price->GetFieldType(), zbtFmtBCD);
  EXPECT_EQ(price->GetFieldUnits(), 10);
  EXPECT_EQ(price->GetFieldDecPl(), 2);
  EXPECT_EQ(zbErrorCodeOf([&] { source->GetFieldDescriptor(2); }), 9999u);

  Bytes record = NewRecord();
  fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(int32_t{5}));
  EXPECT_EQ(source->GetFieldAsVariant(record.data(), 0).AsInteger(), 5);
  // Price was not set and is still null from InitRecord, which prints as <?>; a stored zero would
  // print as 0.
  EXPECT_EQ(fields->RecordBufferToString(record.data()), "Id: 5\r\nPrice: <?>\r\n");
  EXPECT_EQ(fields->FieldDescriptor(1)->ToString(), "[1] Price - FmtBCD(10,2)");
  EXPECT_EQ(fields->FieldDescriptor(0)->ToString(), "[0] Id - Int32");
}

// ---------------------------------------------------------------------------
// Names

TEST_F(FieldsDescriptorTest, NamesAreUniqueIgnoringCaseAndValid) {
  Add("Name", zbtInt32);
  Add("$Hidden", zbtInt32);
  EXPECT_EQ(zbErrorCodeOf([&] { Add("NAME", zbtInt32); }), 10009u);
  EXPECT_NE(zbMessageOf([&] { Add("nAmE", zbtInt32); }).find("Duplicated field name: nAmE"), std::string::npos);
  // Refused are the empty name, a leading blank and a colon. The count of 2 after the loop shows
  // that a failed add leaves no field behind.
  for (const char* bad : {"", " Lead", "Bad:Name"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { Add(bad, zbtInt32); }), 10038u);
  }
  EXPECT_EQ(fields->FieldCount(), 2);

  TzbFieldDescriptor* field = fields->FieldDescriptor(0);
  // The duplicate check does not except the field itself, so a rename that changes nothing but the
  // case is refused too.
  EXPECT_EQ(zbErrorCodeOf([&] { field->ChangeName("NAME"); }), 10009u);  // its own name again
  EXPECT_EQ(zbErrorCodeOf([&] { field->ChangeName("$hidden"); }), 10009u);
  EXPECT_EQ(zbErrorCodeOf([&] { field->ChangeName("a b:"); }), 10038u);
  field->ChangeName("Title");
  EXPECT_EQ(fields->GetFieldFromName("TITLE"), 0);
  EXPECT_EQ(fields->GetFieldFromName("Name"), -1);
}

TEST_F(FieldsDescriptorTest, AFrozenDictionaryLooksNamesUpByHashAndRefusesChanges) {
  for (int i = 0; i < 50; ++i) Add("Field" + std::to_string(i), zbtInt16);
  // Taken before the freeze, to show that the frozen dictionary reports the same length.
  const int32_t length = fields->RecordLength();
  dict->MakeReadOnly();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(fields->GetFieldFromName("FIELD" + std::to_string(i)), i);
  EXPECT_EQ(fields->GetFieldFromName("Field50"), -1);
  EXPECT_EQ(fields->RecordLength(), length);
  // Adding, removing, moving and renaming are refused with one code, and the unchanged count at
  // the end shows that neither the add nor the removal got through.
  EXPECT_EQ(zbErrorCodeOf([&] { Add("More", zbtInt32); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->RemoveField(0); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->MoveField(0, 1); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->FieldDescriptor(0)->ChangeName("Other"); }), 15500u);
  EXPECT_EQ(fields->FieldCount(), 50);
}

TEST(FieldsDescriptorStandalone, LayoutNeedsADataDictionary) {
  // Without a parent there is no dictionary to lay the record out for. The failed add must not
  // leave a field without a layout in the list, hence the count of 0.
  TzbFieldsDescriptor fields(nullptr);
  EXPECT_EQ(zbErrorCodeOf([&] { fields.AddField("A", "", zbtInt32, 0, 0, false); }), 8712u);
  EXPECT_EQ(fields.FieldCount(), 0);
  EXPECT_EQ(zbErrorCodeOf([&] { fields.RecordLength(); }), 8712u);
}

// ---------------------------------------------------------------------------
// Renumbering

TEST_F(FieldsDescriptorTest, InsertingMovesTheNumbersThatFollow) {
  Add("A", zbtInt32);
  Add("B", zbtBoolean);
  TFieldUser* onA = User(0);
  TFieldUser* onB = User(1);
  // X takes number 1, so B goes from number 1 to 2, and the 2 bytes of X push B from offset 4 to
  // 6. The user of A is below the insertion and keeps its number.
  fields->InsertFieldAt(1, "X", "", zbtInt16, 0, 0, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "X", "B"}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4, 6}));
  EXPECT_EQ(onA->Number, 0);
  EXPECT_EQ(onB->Number, 2);
  EXPECT_EQ(onB->Notices, (std::vector<TNotice>{{true, -1, 1}, {false, -1, 1}}));

  // At the end: told before, and nothing moves after.
  onB->Notices.clear();
  fields->InsertFieldAt(3, "Y", "", zbtInt16, 0, 0, false);
  EXPECT_EQ(onB->Notices, (std::vector<TNotice>{{true, -1, 3}}));
  EXPECT_EQ(onB->Number, 2);

  // A duplicate is refused after the before-notice; nothing changes.
  EXPECT_EQ(zbErrorCodeOf([&] { fields->InsertFieldAt(0, "a", "", zbtInt16, 0, 0, false); }), 10009u);
  // Four fields are present, so 0 to 4 are valid places for an insertion, the last one meaning the
  // end; 5 is the first invalid place.
  for (int32_t bad : {-1, 5})
    EXPECT_EQ(zbErrorCodeOf([&] { fields->InsertFieldAt(bad, "Z", "", zbtInt16, 0, 0, false); }), 9999u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "X", "B", "Y"}));
  EXPECT_EQ(onA->Number, 0);
  EXPECT_EQ(onB->Number, 2);
}

TEST_F(FieldsDescriptorTest, MovingRenumbersAndLaysOutAgain) {
  Add("A", zbtInt32);
  Add("B", zbtBoolean);
  Add("C", zbtInt16);
  TFieldUser* onA = User(0);
  TFieldUser* onC = User(2);
  // A move to the same place is no change, so no notice is sent.
  fields->MoveField(2, 2);
  EXPECT_TRUE(onA->Notices.empty());

  // A goes to the end and the fields it passes close up, so C turns from number 2 into 1. Offsets
  // are computed anew: B takes 1 byte and C 2, so A starts at 3.
  fields->MoveField(0, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(fields->FieldDescriptor(2)->Number(), 2);
  EXPECT_EQ(onA->Number, 2);
  EXPECT_EQ(onC->Number, 1);

  // The opposite direction: the fields passed over go up by one, and numbers and offsets return to
  // where they began.
  fields->MoveField(2, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4, 5}));
  EXPECT_EQ(onA->Number, 0);
  EXPECT_EQ(onC->Number, 2);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->MoveField(3, 0); }), 9999u);
  EXPECT_EQ(zbErrorCodeOf([&] { fields->MoveField(0, -1); }), 9999u);
}

TEST_F(FieldsDescriptorTest, RemovingAFieldInUseIsRefusedAndChangesNothing) {
  Add("A", zbtInt32);
  Add("B", zbtShortString, 3);
  Add("C", zbtBoolean);
  TFieldUser* onA = User(0);
  TFieldUser* onB = User(1);
  TFieldUser* onC = User(2);
  // The user of B objects and the whole removal is dropped. The length stays 4 + (1 + 3) + 1 = 9,
  // and the users of A and C keep their numbers.
  EXPECT_EQ(zbErrorCodeOf([&] { fields->RemoveField(1); }), 15502u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4, 8}));
  EXPECT_EQ(fields->LogRecLen(), 9);
  EXPECT_EQ(std::make_tuple(onA->Number, onB->Number, onC->Number), std::make_tuple(0, 1, 2));

  fields->RemoveField(3);  // out of range: nothing
  // onB must not be used from here on. onA and onC remain valid, because erasing shifts the owning
  // pointers and not the users.
  users.erase(users.begin() + 1);  // the user of B goes, and stops listening
  fields->RemoveField(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(fields->LogicalRecordLength(), 8);
  EXPECT_EQ(onA->Number, 0);
  EXPECT_EQ(onC->Number, 1);
  // The notice names the removed number, 1, and not the user's own. C had number 2 and closes the
  // gap, and with 4 + 1 = 5 bytes the field area is rounded up to 8.
  EXPECT_EQ(onC->Notices.back(), (TNotice{false, 1, -1}));
}

TEST_F(FieldsDescriptorTest, ClearTellsOfEveryRemovalLastFirst) {
  Add("A", zbtInt32);
  Add("B", zbtInt32);
  TFieldUser* listener = User(-1);  // keeps no number: ignores the notices
  // All the before-notices come ahead of the first after-notice, and both runs go from the highest
  // number down, so no remaining field would need a new number on the way.
  fields->Clear(true);
  EXPECT_EQ(listener->Notices,
            (std::vector<TNotice>{{true, 1, -1}, {true, 0, -1}, {false, 1, -1}, {false, 0, -1}}));
  EXPECT_EQ(fields->FieldCount(), 0);
  EXPECT_EQ(fields->RecordLength(), 0);
}

// ---------------------------------------------------------------------------
// Checks and questions

TEST_F(FieldsDescriptorTest, CheckValid) {
  // A table without fields is not valid when checked with true.
  EXPECT_EQ(zbErrorCodeOf([&] { fields->CheckValid(true); }), 10003u);
  // A valid base that already holds one zbtAutoInc and one zbtRecRev field, so that adding a
  // second of either must be reported.
  Add("Id", zbtAutoInc);
  Add("Rev", zbtRecRev);
  Add("Text", zbtShortString, 20);
  fields->CheckValid(true);

  struct TCase {
    const char* Name;
    TzbFieldType Type;
    int32_t Units;
    uint32_t Code;
  };
  // Besides the two second fields, a short string with no units and a zbtInterval field are
  // refused. Each bad field is appended and then removed again, so every case starts from the
  // valid base and its code cannot come from an earlier one.
  for (const TCase& c : {TCase{"Id2", zbtAutoInc, 0, 15501}, TCase{"Rev2", zbtRecRev, 0, 15506},
                         TCase{"Empty", zbtShortString, 0, 10001}, TCase{"Span", zbtInterval, 0, 10001}}) {
    SCOPED_TRACE(c.Name);
    Add(c.Name, c.Type, c.Units);
    EXPECT_EQ(zbErrorCodeOf([&] { fields->CheckValid(true); }), c.Code);
    fields->RemoveField(fields->FieldCount() - 1);
  }
  fields->CheckValid(false);
}

TEST_F(FieldsDescriptorTest, TypeQuestions) {
  Add("A", zbtInt32);
  Add("Memo", zbtBlobMemo);
  Add("Auto", zbtAutoInc);
  Add("Pic", zbtBlobGraphic);
  int32_t field = -1;
  EXPECT_TRUE(fields->HasAutoIncField(field));
  EXPECT_EQ(field, 2);
  EXPECT_FALSE(fields->HasRecRevField(field));
  // The 99 has to disappear, which shows that the list is emptied before it is filled.
  std::vector<int32_t> blobs{99};
  EXPECT_TRUE(fields->HasBlobFields(&blobs));
  EXPECT_EQ(blobs, (std::vector<int32_t>{1, 3}));

  TzbDataDictionary otherDict;
  TzbFieldsDescriptor other(&otherDict);
  // The other list is still empty here, so the two differ already in their number of fields.
  EXPECT_FALSE(fields->HasSameFields(other, &blobs));
  other.AddField("X", "", zbtInt32, 0, 0, false);
  other.AddField("Y", "", zbtBlob, 0, 0, false);
  other.AddField("Z", "", zbtWord32, 0, 0, false);  // same stored type as an autoinc
  // This is the first pair that differs, zbtBlobGraphic against zbtInt64. The pair at 1,
  // zbtBlobMemo against zbtBlob, counts as the same.
  other.AddField("W", "", zbtInt64, 0, 0, false);
  EXPECT_FALSE(fields->HasSameFields(other, &blobs));
  EXPECT_EQ(blobs, (std::vector<int32_t>{1}));  // met before the difference at 3

  TStringList names;
  fields->GetFields(names);
  ASSERT_EQ(names.Count(), 4);
  EXPECT_EQ(names.Strings(1), "Memo");
  // The object stored with the name is the descriptor itself and not a copy, so the names list
  // must not be used after the fields are gone.
  EXPECT_EQ(names.Objects(1), fields->FieldDescriptor(1));
}

// ---------------------------------------------------------------------------
// Stream form


struct TFieldSpec {
  // Holds what the stream shall say and not what is right, so Offset and Length may contradict
  // Type and Units.
  std::string Name;
  std::string Type;
  int32_t Units;
  int32_t Offset;
  int32_t Length;
  int32_t Version = 3;
  std::string Class = "TzbFieldDescriptor";
  bool DefaultValue = false;
};

// Written ahead of the fields section and again inside each field. It has to keep the form the
// loader expects, or the cases below would fail here and not at the fault they are about.
void WriteHeader(TzbWriter& aWriter) {
  aWriter.WriteInteger(int32_t{3});
  aWriter.WriteListBegin();
  aWriter.WriteListEnd();
  aWriter.WriteInteger(int32_t{0});
  aWriter.WriteString("");
}

// A fields section as a peer could send it.
Bytes FieldsSection(const std::vector<TFieldSpec>& aFields, int32_t aLogRecLen, int32_t aAlign,
                    int32_t aVersion = 2, int32_t aCount = -2) {
  TzbBytesStream s;
  {
    // The inner block ends the writer before the bytes are taken from the stream.
    TzbWriter w(s);
    WriteHeader(w);
    w.WriteInteger(aVersion);
    // -2 stands for the true number of fields, which leaves -1 and other wrong counts free to be
    // written as they are.
    w.WriteInteger(aCount == -2 ? static_cast<int32_t>(aFields.size()) : aCount);
    for (const TFieldSpec& f : aFields) {
      w.WriteString(f.Class);
      w.WriteString(f.Name);
      w.WriteString("");
      w.WriteString(f.Type);
      w.WriteInteger(f.Units);
      w.WriteInteger(int32_t{0});
      w.WriteBoolean(false);
      WriteHeader(w);
      w.WriteInteger(f.Version);
      w.WriteInteger(f.Offset);
      w.WriteInteger(f.Length);
      w.WriteBoolean(f.DefaultValue);
      // The loader does not know this class and stops at its name, so no body of a default value
      // has to be written.
      if (f.DefaultValue) w.WriteString("TzbNoSuchDefaultValueDescriptor");
      w.WriteBoolean(false);
      // A field section of version 1 ends here; version 2 adds two values and version 3 one more.
      // A reader that ignored the version would take the next field's class name for one of them.
      if (f.Version >= 2) {
        w.WriteInteger(int32_t{1});
        w.WriteBoolean(false);
      }
      if (f.Version >= 3) w.WriteBoolean(false);
    }
    w.WriteInteger(aLogRecLen);
    // Both lengths come from the caller, so a section can claim a layout without rounding, or a
    // wrong one.
    w.WriteInteger(aAlign);
    if (aVersion >= 2) w.WriteBoolean(false);
  }
  return s.Bytes();
}

TEST_F(FieldsDescriptorTest, StreamRoundTrip) {
  Add("Id", zbtInt32);
  Add("Name", zbtShortString, 10);
  fields->AddField("Price", "the price", zbtFmtBCD, 10, 2, true);
  const Bytes bytes = SaveItem(*fields, zbVersionNumber);

  TzbDataDictionary otherDict;
  TzbFieldsDescriptor copy(&otherDict);
  LoadItem(copy, bytes);
  EXPECT_TRUE(copy.IsEqual(fields.get()));
  EXPECT_EQ(copy.FieldDescriptor(2)->Desc(), "the price");
  EXPECT_EQ(copy.RecordLength(), fields->RecordLength());
  // Compares the sizes only; the content is covered by IsEqual above.
  EXPECT_EQ(SaveItem(copy, zbVersionNumber).size(), bytes.size());
  EXPECT_EQ(copy.GetFieldFromName("price"), 2);

  // Shows that IsEqual takes the names into account, so the equality found above also covers them.
  copy.FieldDescriptor(0)->ChangeName("Other");
  EXPECT_FALSE(copy.IsEqual(fields.get()));

  EXPECT_EQ(zbErrorCodeOf([&] { SaveItem(*fields, 19999); }), 12039u);
  // For 20000 the field sections are of version 3: a current-form header
  // (11 bytes) and then the tag and value of the section version.
  const Bytes field = SaveItem(*fields->FieldDescriptor(0), 20000);
  ASSERT_GT(field.size(), 13u);
  EXPECT_EQ(field[11], vaInt8);
  EXPECT_EQ(field[12], 3);
}

TEST_F(FieldsDescriptorTest, AnUnalignedStoredLayoutPutsTheFlagsRightAfterTheFields) {
  // An unaligned layout in a version-3 dictionary: from version 2 on the
  // record is the stored field area and whole words of flags, no rounding.
  ASSERT_EQ(dict->Version(), 3);
  // Field area and aligned length are both 5, so the flags start at byte 5 and the record has 5 +
  // 4 = 9 bytes. The second type name is in capitals, as type names are read without regard to
  // case.
  LoadItem(*fields, FieldsSection({{"A", "zbtInt32", 0, 0, 4, 1}, {"B", "ZBTBOOLEAN", 0, 4, 1, 1}}, 5, 5));
  EXPECT_EQ(fields->LogRecLen(), 5);
  EXPECT_EQ(fields->LogicalRecordLength(), 5);
  EXPECT_EQ(fields->RecordLength(), 9);
  Bytes record = NewRecord();
  // Two flags need one byte, which is set whole. Clearing the flag of field 1 below takes out bit
  // 1 and leaves 0xFD.
  EXPECT_EQ(record, (Bytes{0, 0, 0, 0, 0, 0xFF, 0, 0, 0}));
  fields->SetRecordFieldNull(1, record.data(), false);
  EXPECT_EQ(record[5], 0xFD);
  // The length has to be the same with cached values as without. The cache is switched off again
  // before the next section replaces the fields.
  fields->ActivateCachedValues();
  EXPECT_EQ(fields->RecordLength(), 9);
  fields->DeactivateCachedValues();

  // The same fields with an aligned length of 8: three bytes of padding follow the field area, the
  // flags start at 8, and the record has 8 + 4 = 12 bytes.
  LoadItem(*fields, FieldsSection({{"A", "zbtInt32", 0, 0, 4, 2}, {"B", "zbtBoolean", 0, 4, 1, 2}}, 5, 8));
  EXPECT_EQ(fields->LogicalRecordLength(), 8);
  EXPECT_EQ(fields->RecordLength(), 12);
}

TEST_F(FieldsDescriptorTest, ABadFieldsSectionIsRefusedAndLeavesNoFields) {
  const std::vector<TFieldSpec> good = {{"A", "zbtInt32", 0, 0, 4}, {"S", "zbtShortString", 10, 4, 11}};
  // A ends at 4 and S at 4 + 11 = 15, rounded up to 16. This is loaded first so that the first bad
  // section meets fields it has to clear away.
  LoadItem(*fields, FieldsSection(good, 15, 16));
  ASSERT_EQ(fields->FieldCount(), 2);

  // Works on a copy of the good specs, so the damage done for one case does not reach the next.
  auto with = [&](auto aChange) {
    std::vector<TFieldSpec> specs = good;
    aChange(specs);
    return specs;
  };
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  };
  // A stored layout that disagrees with the one that follows from the fields gives 10003: 15 must
  // round up to 16, so an aligned length of 20 is refused as well as 12. A negative count and
  // versions above the known ones give 15498, unknown classes 15499.
  const std::vector<TCase> cases = {
      {"offset", FieldsSection(with([](auto& s) { s[1].Offset = 0; }), 15, 16), 10003},
      {"length", FieldsSection(with([](auto& s) { s[1].Length = 200; }), 15, 16), 10003},
      {"negative length",
       FieldsSection(with([](auto& s) { s[0].Length = -4; s[1].Offset = -4; }), -4, -4), 10003},
      {"record length", FieldsSection(good, 300, 300), 10003},
      {"aligned length", FieldsSection(good, 15, 20), 10003},
      {"aligned below", FieldsSection(good, 15, 12), 10003},
      {"negative count", FieldsSection(good, 15, 16, 2, -1), 15498},
      {"section version", FieldsSection(good, 15, 16, 3), 15498},
      {"field version", FieldsSection(with([](auto& s) { s[0].Version = 4; }), 15, 16), 15498},
      {"class", FieldsSection(with([](auto& s) { s[1].Class = "TzbNoSuchField"; }), 15, 16), 15499},
      {"type", FieldsSection(with([](auto& s) { s[1].Type = "zbtText"; }), 15, 16), 10000},
      {"name", FieldsSection(with([](auto& s) { s[1].Name = "a:b"; }), 15, 16), 10038},
      {"default value", FieldsSection(with([](auto& s) { s[0].DefaultValue = true; }), 15, 16), 15499},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*fields, c.Stream); }), c.Code);
    // The list ends up empty: neither the old fields nor those read ahead of the fault may remain,
    // since the record length would then describe half a table.
    EXPECT_EQ(fields->FieldCount(), 0);
    EXPECT_EQ(fields->RecordLength(), 0);
  }
  // Index 9 is the class case. A case inserted ahead of it means that this number has to change
  // too.
  EXPECT_NE(zbMessageOf([&] { LoadItem(*fields, cases[9].Stream); })
                .find("FieldDescriptor class is not supported: TzbNoSuchField"),
            std::string::npos);

  // A count far beyond what the stream holds ends in the reader, not in memory.
  EXPECT_THROW(LoadItem(*fields, FieldsSection(good, 15, 16, 2, 1000000000)), Exception);
  EXPECT_EQ(fields->FieldCount(), 0);

  // Version 2 field sections are read (locale, no validations).
  LoadItem(*fields, FieldsSection(with([](auto& s) { s[0].Version = 2; s[1].Version = 1; }), 15, 16));
  EXPECT_EQ(fields->FieldCount(), 2);
}

TEST_F(FieldsDescriptorTest, AFieldCopyCannotTakeAnotherPlace) {
  Add("A", zbtInt32);
  Add("B", zbtInt32);
  // The stream form of B carries offset 4; A keeps its place at 0.
  EXPECT_EQ(zbErrorCodeOf([&] { fields->FieldDescriptor(0)->Assign(fields->FieldDescriptor(1)); }), 10003u);
  // Both fields stay where they were. With B's offset, A would lie on the same four bytes as B.
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 4}));
}

}  // namespace

// The field copiers one by one over temporary tables: values and nulls for
// every kind, where the null flags land in the record buffer, conversions
// that store Null or fail, the copy a blit makes of each stored type, and
// which kind the record copier takes; the field list's look-up by name and
// the foreign-key definition's columns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllList.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

// Describes one column for Temp. Size stays 0 for types whose width needs no length; strings and
// byte arrays pass theirs, such as 10 for the NullString column S.
struct TColumn {
  std::string Name;
  TzbFieldType Type;
  int32_t Size = 0;
};

// Each value stands for one copier class. The narrow ones are given field numbers below 256 only,
// on both the source and the target side.
enum class TKind { Map, NarrowMap, Blit, NarrowBlit };

const char* KindName(TKind aKind) {
  switch (aKind) {
    case TKind::Map: return "map";
    case TKind::NarrowMap: return "narrow map";
    case TKind::Blit: return "blit";
    default: return "narrow blit";
  }
}

// The copier's constructor runs here, so a pair of fields it refuses raises from this call, before
// there is anything to execute. The default branch covers NarrowBlit.
std::unique_ptr<TzbSqlAbstractFieldCopier> MakeCopier(TKind aKind, TzbSqlFieldProxy* aSource,
                                                      TzbSqlFieldProxy* aTarget) {
  switch (aKind) {
    case TKind::Map: return std::make_unique<TzbSqlMapFieldCopier>(aSource, aTarget);
    case TKind::NarrowMap: return std::make_unique<TzbSqlNarrowMapFieldCopier>(aSource, aTarget);
    case TKind::Blit: return std::make_unique<TzbSqlBlitFieldCopier>(aSource, aTarget);
    default: return std::make_unique<TzbSqlNarrowBlitFieldCopier>(aSource, aTarget);
  }
}

// Bit n mod 64 of 64-bit word n div 64 of the null area after the logical
// record length, read from a zero-padded copy of the area.
bool NullBitOf(TzbSqlTableProxy& aTable, int32_t aField) {
  TzbFieldsDescriptor* fields = aTable.Cursor()->TableDescriptor()->FieldsDescriptor();
  // The null area is whatever lies between the logical and the full record length, so its size
  // comes from the descriptor and not from the number of fields.
  const int32_t start = fields->LogicalRecordLength();
  const int32_t length = fields->RecordLength() - start;
  // One word more than length / 8 leaves room for a tail that does not fill a word. A 38-byte area
  // gives 5 words, or 40 bytes, and the last 2 stay zero; without the extra word the copy below
  // would run past the vector.
  std::vector<uint64_t> words(static_cast<size_t>(length / 8 + 1), 0);
  std::memcpy(words.data(), aTable.RecordBuffer() + start, static_cast<size_t>(length));
  // Field 299 is bit 43 of word 4, and field 256 is bit 0 of that same word. A set bit means Null.
  return (words[static_cast<size_t>(aField / 64)] >> (aField % 64)) & 1u;
}

// Builds temporary tables through the proxy of the base fixture. A table belongs to the test that
// asked for it and goes away with its pointer.
class SqlFieldCopierTest : public TProxyTest {
 protected:
  // Gives a null pointer when the table cannot be created, which is why callers assert the result
  // before using it. The Insert opens a record, so fields can be set and the record buffer read
  // without further preparation.
  std::unique_ptr<TzbSqlTableProxy> Temp(const std::vector<TColumn>& aColumns) {
    TzbSqlFieldDefList defs;
    for (const TColumn& c : aColumns)
      defs.AddField(c.Name, "", c.Type, c.Size, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs));
    if (table) table->Insert();
    return table;
  }
  // aCount Int32 columns C0, C1, ...
  std::unique_ptr<TzbSqlTableProxy> Wide(int32_t aCount) {
    std::vector<TColumn> columns;
    for (int32_t i = 0; i < aCount; ++i) columns.push_back({"C" + std::to_string(i), zbtInt32});
    return Temp(columns);
  }
};

// Runs each copier twice on the same pair of fields, first with a value and then with Null, so
// that the null flag has to change in both directions.
TEST_F(SqlFieldCopierTest, EveryCopierCarriesValuesAndNullsAndPlacesTheNullBit) {
  // 300 columns: the field numbers below reach the first, an inner and the
  // last bit of a 64-bit word, and both sides of 256.
  std::unique_ptr<TzbSqlTableProxy> source = Wide(300);
  std::unique_ptr<TzbSqlTableProxy> target = Wide(300);
  ASSERT_TRUE(source && target);
  // The narrow kinds stay below 256 on both sides, with 255 as their highest field; the wide ones
  // also cross that limit in either direction.
  struct TCase {
    TKind Kind;
    int32_t SourceField, TargetField;
  } const cases[] = {
      {TKind::Map, 0, 63},         {TKind::Map, 256, 299},       {TKind::Map, 64, 256},
      {TKind::NarrowMap, 63, 64},  {TKind::NarrowMap, 255, 127}, {TKind::Blit, 1, 256},
      {TKind::Blit, 299, 0},       {TKind::NarrowBlit, 0, 255},  {TKind::NarrowBlit, 200, 65},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.Kind)) + " " + std::to_string(c.SourceField) + " to " +
                 std::to_string(c.TargetField));
    TzbSqlFieldProxy* from = source->FieldNC(c.SourceField);
    TzbSqlFieldProxy* to = target->FieldNC(c.TargetField);
    std::unique_ptr<TzbSqlAbstractFieldCopier> copier = MakeCopier(c.Kind, from, to);

    from->SetValue(Variant(int32_t(1234567)), false, false);
    // The target starts as Null, so a copier that moves the bytes but forgets to clear the flag
    // fails the checks below.
    to->SetFieldToNull();
    copier->Execute();
    EXPECT_FALSE(to->IsNull());
    EXPECT_FALSE(NullBitOf(*target, c.TargetField));
    EXPECT_EQ(to->GetValue(false).AsInteger(), 1234567);

    // A null source gives a null target whose bytes are cleared, and its
    // neighbours' bits stay as they were.
    target->FieldNC(c.TargetField ^ 1)->SetValue(Variant(int32_t(5)), false, false);
    from->SetFieldToNull();
    copier->Execute();
    EXPECT_TRUE(to->IsNull());
    EXPECT_TRUE(NullBitOf(*target, c.TargetField));
    // Flipping the lowest bit of the field number gives a neighbour in the same 64-bit word, such
    // as 62 for 63 or 257 for 256. It was given a value just before, so its bit was clear and must
    // not be touched when the word is written.
    EXPECT_FALSE(NullBitOf(*target, c.TargetField ^ 1));
    // Starts at -1 so that the zero expected below can only come from the field's buffer.
    int32_t bytes = -1;
    std::memcpy(&bytes, to->GetFieldBuffer(), sizeof(bytes));
    EXPECT_EQ(bytes, 0);
  }
}

// A mapper that answers only for Int32 sources named NullMe or FailMe, so
// that every other pair keeps the registered mappers: NullMe's conversion
// reports Null, FailMe's reports code 10002.
class TAnsweringMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TAnsweringMapper, TzbBaseFieldMapper)

 public:
  // The answer travels in aMapper.Code, and the returned mapper object is null in every case. For
  // other names Code stays empty, which leaves the pair to the other mappers.
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper) {
    aMapper = {};
    const std::string& name = aRequest.SourceField->Name();
    if (name == "NullMe") aMapper.Code = [](const void*, const void*, void*) { return zbMapStoreNull; };
    if (name == "FailMe")
      aMapper.Code = [](const void*, const void*, void*) { return zbErr::InvalidFieldTransformation; };
    return nullptr;
  }
};

// Runs during static initialisation and stays in force for the whole test program, which is why
// the mapper must answer by field name alone. The standard registrations are made first, so this
// one is added after them.
const bool sAnsweringMapperRegistered = [] {
  zbEnsureFieldMapperRegistrations();
  zbRegisterFieldMapper(zbFieldMapperClassOf<TAnsweringMapper>(), zbtInt32, zbtInt32);
  return true;
}();

TEST_F(SqlFieldCopierTest, AMapCopierConvertsStoresNullOrRaisesAsTheMapperSays) {
  ASSERT_TRUE(sAnsweringMapperRegistered);
  std::unique_ptr<TzbSqlTableProxy> source =
      Temp({{"I", zbtInt32}, {"S", zbtNullString, 10}, {"NullMe", zbtInt32}, {"FailMe", zbtInt32}});
  std::unique_ptr<TzbSqlTableProxy> target = Temp({{"D", zbtDouble}, {"N", zbtInt32}, {"M", zbtInt32}});
  ASSERT_TRUE(source && target);
  source->FieldNC(0)->SetValue(Variant(int32_t(42)), false, false);
  source->FieldNC(1)->SetValue(Variant(std::string("77")), false, false);
  source->FieldNC(2)->SetValue(Variant(int32_t(5)), false, false);
  source->FieldNC(3)->SetValue(Variant(int32_t(6)), false, false);
  // Fields M and Int32 serve three of the cases: one stores Null, one raises, and the last shows
  // that an ordinary Int32 pair is still converted while the answering mapper is registered.
  struct TCase {
    const char* What;
    int32_t From, To;
    std::string Expected;  // "<null>" for Null, "<raise>" for the exception
  } const cases[] = {
      {"an integer widened to a float", 0, 0, "42"},
      {"text with digits to an integer", 1, 1, "77"},
      {"a conversion that reports Null", 2, 2, "<null>"},
      {"a conversion that fails", 3, 2, "<raise>"},
      {"the same pair of types, no answering name", 0, 2, "42"},
  };
  for (TKind kind : {TKind::Map, TKind::NarrowMap}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + ": " + c.What);
      TzbSqlFieldProxy* to = target->FieldNC(c.To);
      // Puts a known value in the target, since cases share target columns. Without it a Null or a
      // 42 left by an earlier case could pass for the result of this one.
      to->SetValue(Variant(int32_t(1)), false, false);
      std::unique_ptr<TzbSqlAbstractFieldCopier> copier = MakeCopier(kind, source->FieldNC(c.From), to);
      // A failing conversion must raise the copier's own exception type carrying the mapper's
      // code. What the target holds afterwards is not checked, so the loop moves on.
      if (c.Expected == "<raise>") {
        try {
          copier->Execute();
          ADD_FAILURE() << "no exception";
        } catch (const EzbSqlMapFieldCopierException& e) {
          EXPECT_EQ(e.GetErrorCode(), zbErr::InvalidFieldTransformation);
        }
        continue;
      }
      copier->Execute();
      // Comparing as text lets one table serve float and integer targets: the double 42 reads as
      // "42".
      EXPECT_EQ(to->IsNull() ? std::string("<null>") : to->GetValue(false).AsString(), c.Expected);
      EXPECT_EQ(NullBitOf(*target, c.To), c.Expected == "<null>");
    }
  }
}

TEST_F(SqlFieldCopierTest, ABlitCopiesTheStoredBytesOfEachTypeByItsCopyType) {
  // CopyType is the way of copying that the blit copier picks from the field type. Width alone
  // does not decide it: Int64 is expected with 5, together with the strings, byte arrays, Guid and
  // BCD, while Double has 3.
  struct TCase {
    TzbFieldType Type;
    int32_t Size;
    int32_t CopyType;
  } const cases[] = {
      {zbtBoolean, 0, 0},  {zbtByte, 0, 0},      {zbtInt8, 0, 0},       {zbtWideChar, 0, 1},
      {zbtInt16, 0, 1},    {zbtWord16, 0, 1},    {zbtInt32, 0, 2},      {zbtWord32, 0, 2},
      {zbtSingle, 0, 2},   {zbtDate, 0, 2},      {zbtTime, 0, 2},       {zbtDouble, 0, 3},
      {zbtCurrency, 0, 3}, {zbtDateTime, 0, 3},  {zbtExtended, 0, 4},   {zbtInt64, 0, 5},
      {zbtGuid, 0, 5},     {zbtNullString, 30, 5}, {zbtWideString, 12, 5}, {zbtByteArray, 16, 5},
      {zbtBCD, 0, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zbFieldTypeMemberNames[static_cast<size_t>(c.Type)]);
    for (TKind kind : {TKind::Blit, TKind::NarrowBlit}) {
      // The Pad column makes the value field 1 in the source and field 0 in the target, so a
      // copier that used one side's position or null bit for both would be caught.
      std::unique_ptr<TzbSqlTableProxy> source = Temp({{"Pad", zbtInt8}, {"V", c.Type, c.Size}});
      std::unique_ptr<TzbSqlTableProxy> target = Temp({{"V", c.Type, c.Size}});
      ASSERT_TRUE(source && target);
      TzbSqlFieldProxy* from = source->FieldNC(1);
      TzbSqlFieldProxy* to = target->FieldNC(0);
      // A recognisable pattern over the whole stored value.
      std::vector<uint8_t> pattern(static_cast<size_t>(from->FieldBufferLength()));
      // The bytes run 0x11, 0x18, 0x1F and so on, wrapping at 256: byte 35 is 17 + 245 = 262,
      // stored as 6. Neighbouring bytes always differ, so a copy that is shifted or cut short
      // shows.
      for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x11 + 7 * i);
      // Writes the raw bytes into the record without any conversion from a Variant, so the pattern
      // need not be a meaningful value of the type.
      source->Cursor()->TableDescriptor()->FieldsDescriptor()->SetRecordField(1, source->RecordBuffer(),
                                                                              pattern.data());
      to->SetFieldToNull();
      auto copier = MakeCopier(kind, from, to);
      // Only the plain blit copier is asked for its copy type; the cast is valid because
      // MakeCopier builds that class for this kind.
      if (kind == TKind::Blit)
        EXPECT_EQ(static_cast<TzbSqlBlitFieldCopier*>(copier.get())->CopyType(), c.CopyType);
      copier->Execute();
      ASSERT_FALSE(to->IsNull());
      EXPECT_EQ(std::memcmp(to->GetFieldBuffer(), pattern.data(), pattern.size()), 0) << KindName(kind);
    }
  }
}

// Int32 and Word32 share copy type 2 in the test above, yet the pair is refused: the types
// themselves must be equal, not just the way their bytes are copied.
TEST_F(SqlFieldCopierTest, ABlitOfTwoTypesIsRefusedWhenItIsMade) {
  std::unique_ptr<TzbSqlTableProxy> source = Temp({{"I", zbtInt32}});
  std::unique_ptr<TzbSqlTableProxy> target = Temp({{"W", zbtWord32}});
  ASSERT_TRUE(source && target);
  for (TKind kind : {TKind::Blit, TKind::NarrowBlit}) {
    SCOPED_TRACE(KindName(kind));
    EXPECT_THROW(MakeCopier(kind, source->FieldNC(0), target->FieldNC(0)), EAssertionFailed);
  }
}

TEST_F(SqlFieldCopierTest, TheRecordCopierTakesTheNarrowKindExactlyBelowField256) {
  std::unique_ptr<TzbSqlTableProxy> source = Wide(258);
  std::unique_ptr<TzbSqlTableProxy> target = Wide(258);
  ASSERT_TRUE(source && target);
  // One field number of 256 or more, on either side, is enough to rule out the narrow kind.
  struct TCase {
    int32_t From, To;
    bool Narrow;
  } const cases[] = {{0, 0, true}, {255, 255, true}, {255, 256, false}, {256, 255, false}, {256, 257, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To));
    TzbSqlRecordCopier copier(false, false);
    copier.Add(source->FieldNC(c.From), target->FieldNC(c.To));
    TzbSqlAbstractFieldCopier* chosen = copier.Copier(0);
    // The narrow map copier also passes the cast to the plain map copier below, so this check is
    // the one that tells them apart. With both options false a map copier is chosen even though
    // the two types are equal.
    EXPECT_EQ(dynamic_cast<TzbSqlNarrowMapFieldCopier*>(chosen) != nullptr, c.Narrow);
    EXPECT_NE(dynamic_cast<TzbSqlMapFieldCopier*>(chosen), nullptr);
    // The value depends on the source field, for example 766 for field 255, so reading from a
    // wrong field gives a wrong number.
    source->FieldNC(c.From)->SetValue(Variant(int32_t(c.From * 3 + 1)), false, false);
    copier.Execute();
    EXPECT_EQ(target->FieldNC(c.To)->GetValue(false).AsInteger(), c.From * 3 + 1);
  }
}

TEST_F(SqlFieldCopierTest, FieldByNameIgnoresCaseAndGivesNilForAnUnknownName) {
  std::unique_ptr<TzbSqlTableProxy> table = Temp({{"Alpha", zbtInt32}, {"beta_2", zbtInt32}});
  ASSERT_TRUE(table);
  struct TCase {
    const char* Name;
    int32_t Field;  // -1: nil
  } const cases[] = {{"Alpha", 0}, {"ALPHA", 0}, {"alpha", 0}, {"BETA_2", 1}, {"Beta_2", 1},
                     {"gamma", -1}, {"", -1}, {"Alph", -1}, {"Alphaa", -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares pointers: the look-up must return the table's own proxy, the same one FieldNC
    // gives. Neither a prefix of a name nor a longer name matches.
    EXPECT_EQ(table->FieldByName(c.Name), c.Field < 0 ? nullptr : table->FieldNC(c.Field));
  }
}

// Records the fields it is asked for; the proxies are the default ones.
std::vector<std::string> sFactoryCalls;
// Delegates to the default factory after noting the call, so the table built with it behaves as
// usual. The log is a namespace-level variable because the hook takes a plain function.
TzbSqlFieldProxy* RecordingFactory(TzbSqlTableProxy* aOwner, int32_t aIndex, TzbFieldDescriptor* aField) {
  sFactoryCalls.push_back(std::to_string(aIndex) + ":" + (aField ? aField->Name() : std::string("<nil>")));
  return zbDefaultSqlFieldProxyFactory(aOwner, aIndex, aField);
}

TEST_F(SqlFieldCopierTest, ATableProxyMakesItsFieldProxiesThroughTheFactoryInFieldOrder) {
  sFactoryCalls.clear();
  // The factory hook is global. It is replaced just for the creation of this table and put back
  // before the first assertion, since a failed ASSERT leaves the test at once and later tests
  // would go on recording.
  SqlFieldProxyFactory = &RecordingFactory;
  std::unique_ptr<TzbSqlTableProxy> table = Temp({{"Alpha", zbtInt32}, {"Beta", zbtNullString, 5}, {"Gamma", zbtDouble}});
  SqlFieldProxyFactory = &zbDefaultSqlFieldProxyFactory;
  ASSERT_TRUE(table);
  EXPECT_EQ(sFactoryCalls, (std::vector<std::string>{"0:Alpha", "1:Beta", "2:Gamma"}));
  ASSERT_EQ(table->FieldCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table->FieldNC(i)->Index(), i);
    EXPECT_EQ(table->FieldNC(i)->OwnerTable(), table.get());
  }
}

// Column numbers are added as 3 then 1, so a list that sorted them would fail. Each number keeps
// its type at the same index, and the foreign names form a separate list.
TEST(SqlForeignKeyDefinition, ColumnsAndTypesComeBackInTheOrderAdded) {
  TzbSqlForeignKeyConstraint key;
  key.FName = "fk";
  key.FTableName = "Master";
  key.AddColumn(3, zbtInt32);
  key.AddColumn(1, zbtNullString);
  key.AddForeignColumnName("Id");
  key.AddForeignColumnName("Part");
  ASSERT_EQ(key.ColumnCount(), 2);
  EXPECT_EQ(key.GetColumn(0), 3);
  EXPECT_EQ(key.GetColumnType(0), zbtInt32);
  EXPECT_EQ(key.GetColumn(1), 1);
  EXPECT_EQ(key.GetColumnType(1), zbtNullString);
  // Index 2 equals the count and is the first one past the end; together with -1 it covers both
  // sides of the valid range.
  EXPECT_THROW(key.GetColumn(2), ERangeError);
  EXPECT_THROW(key.GetColumnType(-1), ERangeError);
  ASSERT_EQ(key.ForeignColumns().Count(), 2);
  EXPECT_EQ(key.ForeignColumns().Strings(0), "Id");
  EXPECT_EQ(key.ForeignColumns().Strings(1), "Part");

  // A copy has lists of its own.
  TzbSqlForeignKeyConstraint copy = key;
  // Adding to the copy must leave the original at two columns and two names, while the copy grows
  // to three columns and keeps the constraint and table names.
  copy.AddColumn(7, zbtInt16);
  copy.AddForeignColumnName("More");
  EXPECT_EQ(key.ColumnCount(), 2);
  EXPECT_EQ(key.ForeignColumns().Count(), 2);
  EXPECT_EQ(copy.ColumnCount(), 3);
  EXPECT_EQ(copy.Name(), "fk");
  EXPECT_EQ(copy.TableName(), "Master");
}

}  // namespace

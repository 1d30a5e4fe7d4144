/*
 * Checks how a pair of source and target field types leads to a mapping routine: which classes sit
 * in the cells of the registry, in what order they are asked, and what the routine's result means
 * to its caller. The real mappers are compared with a table written out here, while the order of
 * asking is tried with two small classes in a cell of their own. Nothing here takes that
 * registration back, so the table test has to leave the cell out. Bare session, database and
 * cursor classes supply what the lookup by field name needs.
 */
#include "dictionary/zbsdFieldMapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"
#include "tests/zbTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

// Gives names rather than class pointers, so that a failed comparison prints which classes the
// cell holds, in the cell's own order.
std::vector<std::string> CellNames(TzbFieldType aSource, TzbFieldType aTarget) {
  std::vector<std::string> names;
  for (const TzbBaseFieldMapperClass* cls : zbFieldMapperRegistryCell(aSource, aTarget)) names.push_back(cls->Name);
  return names;
}

// The 21 target types shared by the number, boolean and character rows of the table. Rows that
// reach the date and time types, zbtGuid or zbtFmtBCD name those themselves.
constexpr TzbFieldType kSetA[] = {zbtBoolean, zbtChar,     zbtWideChar, zbtByte,        zbtWord16,      zbtWord32,
                                  zbtInt8,    zbtInt16,    zbtInt32,    zbtInt64,       zbtAutoInc,     zbtSingle,
                                  zbtDouble,  zbtExtended, zbtCurrency, zbtByteArray,   zbtShortString, zbtNullString,
                                  zbtWideString, zbtRecRev, zbtBCD};

// Test classes live in a cell no real mapper uses.
constexpr TzbFieldType kTestSource = zbtInterval;
// The table test skips exactly this pair, so a real mapper registered for it would go unnoticed
// there.
constexpr TzbFieldType kTestTarget = zbtGuid;

// A global because TryCreateMapper is static and has no instance to count in. The test sets it to
// 0 before it binds.
int gDeclinerAsked = 0;

// Declines every request. The empty method is what sends the registry on to the next class of the
// cell; the null return alone would not, since TAnswerer returns null as well and is accepted.
class TDecliner : public TzbBaseFieldMapper {
  ZB_CLASS(TDecliner, TzbBaseFieldMapper)

 public:
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest&, TzbMappingMethod& aMapper) {
    aMapper = {};
    ++gDeclinerAsked;
    return nullptr;
  }
};

// Binds a routine without creating a mapper object, so success has to be read from the method and
// not from the returned pointer.
class TAnswerer : public TzbBaseFieldMapper {
  ZB_CLASS(TAnswerer, TzbBaseFieldMapper)

 public:
  // Reads none of its arguments, which lets the test call it with null pointers and know by the 77
  // that this routine was bound.
  static uint32_t Routine(const void*, const void*, void*) { return 77; }
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest&, TzbMappingMethod& aMapper) {
    aMapper = {Routine, nullptr};
    return nullptr;
  }
};

class TMapperSession : public TzbAbstractSession {
  ZB_CLASS(TMapperSession, TzbAbstractSession)

 public:
  TMapperSession() : TzbAbstractSession("u") {}
};

class TMapperDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TMapperDatabase, TzbAbstractDatabase)

 public:
  explicit TMapperDatabase(TzbAbstractSession* aSession) : TzbAbstractDatabase(aSession) {}
};

// Holds a bare pointer to its table and does not own it, so the table has to outlive the cursor.
// The table may be null, which the lookup test uses to provoke the refusal of such a cursor.
class TMapperCursor : public TzbAbstractCursor {
  ZB_CLASS(TMapperCursor, TzbAbstractCursor)

 public:
  TMapperCursor(TzbAbstractDatabase* aDatabase, TzbBaseTableDescriptor* aTable) : TzbAbstractCursor(aDatabase), fTable(aTable) {}
  TzbBaseTableDescriptor* TableDescriptor() const override { return fTable; }

 private:
  TzbBaseTableDescriptor* fTable;
};

// What the server's field mapper engine does with a routine's result: the
// rules callers of the registry apply.
uint32_t MapFieldLikeTheEngine(const TzbFieldsDescriptor& aTargetFields, int32_t aTargetField,
                               const TzbMappingMethod& aMethod, TzbDataLossAction aAction, const void* aSource,
                               uint8_t* aTargetRecord) {
  // The routine gets the address of the field, not of the record. The null flag lies elsewhere in
  // the record and is set here from the result.
  uint8_t* target = aTargetRecord + aTargetFields.FieldDescriptor(aTargetField)->Offset();
  const uint32_t result = aMethod(aSource, target);
  if (result == 0) {
    aTargetFields.SetRecordFieldNull(aTargetField, aTargetRecord, false);
    return 0;
  }
  // With dlaNull any nonzero result turns into a null field and counts as success; zbMapStoreNull
  // asks for the same under the other actions. What is left is an error code, returned with the
  // null flag untouched.
  if (aAction == dlaNull || result == zbMapStoreNull) {
    aTargetFields.SetRecordFieldNull(aTargetField, aTargetRecord, true);
    return 0;
  }
  return result;
}

}  // namespace

TEST(FieldMapperRegistry, HoldsTheWholeTableOfMappers) {
  const std::vector<TzbFieldType> setA(std::begin(kSetA), std::end(kSetA));
  std::vector<TzbFieldType> setB;
  // String to string pairs belong to classes of their own, so the three string types are taken
  // out; otherwise those cells would hold two classes. With the four types added below this makes
  // 21 - 3 + 4 = 22.
  for (TzbFieldType t : kSetA)
    if (t != zbtShortString && t != zbtNullString && t != zbtWideString) setB.push_back(t);
  setB.insert(setB.end(), {zbtDate, zbtTime, zbtDateTime, zbtGuid});
  std::vector<TzbFieldType> setAAndDateTime = setA;
  setAAndDateTime.push_back(zbtDateTime);
  const std::vector<TzbFieldType> seven = {zbtDateTime,   zbtDate,        zbtTime,      zbtByteArray,
                                           zbtNullString, zbtShortString, zbtWideString};
  std::vector<TzbFieldType> sevenAndDouble = seven;
  sevenAndDouble.push_back(zbtDouble);
  // The table's rows, in its order: class, source types (each), target types.
  const struct {
    const char* Class;
    std::vector<TzbFieldType> Sources;
    std::vector<TzbFieldType> Targets;
  } rows[] = {
      {"TzbBooleanMapper", {zbtBoolean}, setA},
      {"TzbInt8Mapper", {zbtInt8}, setA},
      {"TzbInt16Mapper", {zbtInt16}, setA},
      {"TzbInt32Mapper", {zbtInt32}, setA},
      {"TzbInt64Mapper", {zbtInt64}, setA},
      {"TzbByte8Mapper", {zbtByte}, setA},
      {"TzbWord16Mapper", {zbtWord16}, setA},
      {"TzbWord32Mapper", {zbtWord32, zbtAutoInc, zbtRecRev}, setA},
      {"TzbSingleMapper", {zbtSingle}, setA},
      {"TzbDoubleMapper", {zbtDouble}, setAAndDateTime},
      {"TzbExtendedMapper", {zbtExtended}, setA},
      {"TzbCurrencyMapper", {zbtCurrency, zbtBCD}, setA},
      {"TzbFmtBCDMapper", {zbtFmtBCD}, {zbtFmtBCD}},
      {"TzbTimeMapper", {zbtTime}, seven},
      {"TzbDateMapper", {zbtDate}, seven},
      {"TzbDateTimeMapper", {zbtDateTime}, sevenAndDouble},
      {"TzbGuidMapper", {zbtGuid}, {zbtGuid, zbtByteArray, zbtNullString, zbtShortString, zbtWideString}},
      {"TzbShortStringToShortStringMapper", {zbtShortString}, {zbtShortString}},
      {"TzbShortStringToNullStringMapper", {zbtShortString}, {zbtNullString}},
      {"TzbNullStringToNullStringMapper", {zbtNullString}, {zbtNullString}},
      {"TzbNullStringToShortStringMapper", {zbtNullString}, {zbtShortString}},
      {"TzbWideStringToAnsiStringMapper", {zbtWideString}, {zbtNullString, zbtShortString}},
      {"TzbAnsiStringToWideStringMapper", {zbtShortString, zbtNullString}, {zbtWideString}},
      {"TzbWideStringToWideStringMapper", {zbtWideString}, {zbtWideString}},
      {"TzbCharMapper", {zbtChar}, setA},
      {"TzbWideCharMapper", {zbtWideChar}, setA},
      {"TzbShortStringMapper", {zbtShortString}, setB},
      {"TzbNullStringMapper", {zbtNullString}, setB},
      {"TzbWideStringMapper", {zbtWideString}, setB},
      {"TzbByteArrayMapper",
       {zbtByteArray},
       {zbtByteArray, zbtGuid, zbtNullString, zbtShortString, zbtWideString}},
  };
  std::set<std::pair<int, int>> expected;
  for (const auto& row : rows)
    for (TzbFieldType source : row.Sources)
      for (TzbFieldType target : row.Targets) {
        EXPECT_EQ(CellNames(source, target), std::vector<std::string>{row.Class})
            << row.Class << " " << int(source) << "," << int(target);
        EXPECT_TRUE(expected.insert({source, target}).second) << "one class per cell";
      }
  // For example, the zbtWord32 row gives 3 x 21 = 63 cells and the zbtShortString row with setB
  // gives 22. A new mapper needs both a row above and a new total here.
  EXPECT_EQ(expected.size(), 466u);
  // Every other cell is empty: no mapper reaches zbtInterval, the BLOB types
  // get theirs from the server engine.
  for (int s = 0; s < zbFieldTypeCount; ++s)
    for (int t = 0; t < zbFieldTypeCount; ++t)
      if (!expected.count({s, t}) && !(s == kTestSource && t == kTestTarget)) {
        EXPECT_TRUE(zbFieldMapperRegistryCell(TzbFieldType(s), TzbFieldType(t)).empty()) << s << "," << t;
      }
}

TEST(FieldMapperRegistry, CreateMapperFindsTheClassOrNothing) {
  TMapping autoInc({zbtAutoInc}, {zbtInt64});
  ASSERT_TRUE(autoInc.Create(dlaFail));
  // The value is above the largest int32, so a mapper that read the source as signed would deliver
  // -294967296.
  EXPECT_EQ(autoInc.MapValue<uint32_t>(4000000000u), 0u);
  EXPECT_EQ(autoInc.Result<int64_t>(), 4000000000);
  // Neither cell holds a class: zbtInterval is in no row of the table, and zbtFmtBCD is reached
  // from zbtFmtBCD alone.
  for (auto [source, target] : {std::pair{zbtInterval, zbtInt32}, std::pair{zbtInt32, zbtFmtBCD}}) {
    TMapping none({source}, {target});
    EXPECT_FALSE(none.Create(dlaBestFit));
    EXPECT_EQ(none.Instance, nullptr);
  }
  // A nil descriptor is dlaFail.
  TMapping m({zbtInt16}, {zbtByte});
  // Calls CreateMapper directly, because Create builds a descriptor each time. 300 does not fit
  // into a byte, so an error instead of a clamped 255 tells which action was applied.
  m.Instance = TzbBaseFieldMapper::CreateMapper(m.Source, nullptr, m.Target, nullptr, nullptr, m.Method);
  EXPECT_EQ(m.MapValue<int16_t>(300), zbErr::InvalidFieldTransformation);
}

TEST(FieldMapperRegistry, NewestRegistrationIsAskedFirstWithFallback) {
  TMapping m({kTestSource}, {kTestTarget});
  zbRegisterFieldMapper(zbFieldMapperClassOf<TAnswerer>(), kTestSource, kTestTarget);
  // Registered last and therefore asked first: the decliner is called once, then the older
  // TAnswerer supplies the 77.
  zbRegisterFieldMapper(zbFieldMapperClassOf<TDecliner>(), kTestSource, kTestTarget);
  gDeclinerAsked = 0;
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(gDeclinerAsked, 1);
  EXPECT_EQ(m.Method(nullptr, nullptr), 77u);
}

TEST(FieldMapperRegistry, ByNameLooksFieldsUpInTheCursorsTables) {
  // Tables, session, database and cursors are declared in the order in which they depend on each
  // other, so destruction in reverse order leaves no pointer dangling.
  TzbDataDictionary oldTable, newTable;
  oldTable.FieldsDescriptor()->AddField("Amount", "", zbtInt16, 0, 0, false);
  newTable.FieldsDescriptor()->AddField("AMOUNT", "", zbtByte, 0, 0, false);
  TMapperSession session;
  TMapperDatabase database(&session);
  TMapperCursor source(&database, &oldTable), target(&database, &newTable);
  TzbFieldMapperDescriptor desc("amount", "Amount", dlaBestFit);
  TzbMappingMethod method;
  auto instance = TzbBaseFieldMapper::CreateMapper(&source, &target, &desc, method);
  ASSERT_TRUE(method.Assigned());
  int16_t v = -5;
  uint8_t out = 0xCC;
  // -5 lies below the byte range and dlaBestFit takes the nearest value, 0. The start value 0xCC
  // proves that the 0 was really written.
  EXPECT_EQ(method(&v, &out), 0u);
  EXPECT_EQ(out, 0);
  TzbFieldMapperDescriptor misspelt("Amount", "Amont", dlaBestFit);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseFieldMapper::CreateMapper(&source, &target, &misspelt, method); }), 10038u);
  TMapperCursor bare(&database, nullptr);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseFieldMapper::CreateMapper(&bare, &target, &desc, method); }), 9986u);
}

TEST(FieldMapperRegistry, ResultCodesDriveTheDataLossActions) {
  TMapping m({zbtInt16}, {zbtByte});
  TzbFieldsDescriptor& fields = *m.TargetDict.FieldsDescriptor();
  Bytes record(static_cast<size_t>(fields.RecordLength()));
  const int16_t big = 300;
  struct {
    TzbDataLossAction Action;
    uint32_t Result;
    bool Null;
    uint8_t Value;
  } cases[] = {
      {dlaBestFit, 0, false, 255}, {dlaFail, zbErr::InvalidFieldTransformation, false, 0}, {dlaNull, 0, true, 0}};
  for (const auto& c : cases) {
    fields.InitRecord(record.data());
    // InitRecord leaves the field null, so the flag is cleared first; otherwise the null expected
    // for dlaNull would be there before the mapping ran.
    fields.SetRecordFieldNull(0, record.data(), false);
    ASSERT_TRUE(m.Create(c.Action));
    EXPECT_EQ(MapFieldLikeTheEngine(fields, 0, m.Method, c.Action, &big, record.data()), c.Result) << int(c.Action);
    EXPECT_EQ(fields.IsRecordFieldNull(0, record.data()), c.Null) << int(c.Action);
    // The byte is compared only where a value was stored: 300 under dlaBestFit becomes 255, the
    // top of the byte range. The field is the first one, so it starts at byte 0.
    if (c.Result == 0 && !c.Null) {
      EXPECT_EQ(record[0], c.Value);
    }
  }
}

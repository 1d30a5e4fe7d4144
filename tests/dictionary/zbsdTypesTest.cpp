#include "dictionary/zbsdTypes.h"

#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <climits>
#include <functional>
#include <string>
#include <utility>

#include "foundation/zbllException.h"

namespace {


// ---------------------------------------------------------------------------
// Normalisation and stored lengths

struct TSetupCase {
  TzbFieldType type;
  int32_t units, decPl;
  bool required;
  int32_t wantUnits, wantDecPl;
  bool wantRequired;
  int32_t wantLength;
};

TEST(FieldTypeSetup, NormalisesUnitsDecimalsRequiredAndGivesTheStoredLength) {
  const TSetupCase cases[] = {
      {zbtBoolean, 5, 5, true, 0, 0, true, 1},
      {zbtChar, 9, 2, false, 1, 0, false, 1},
      {zbtWideChar, 9, 2, false, 1, 0, false, 2},
      {zbtByte, 2, 1, false, 2, 0, false, 1},
      {zbtByte, 4, 0, false, 3, 0, false, 1},
      {zbtWord16, 0, 0, false, 5, 0, false, 2},
      {zbtWord32, 11, 0, false, 10, 0, false, 4},
      {zbtInt8, -1, 0, false, 3, 0, false, 1},
      {zbtInt16, 5, 0, false, 5, 0, false, 2},
      {zbtInt32, 10, 3, false, 10, 0, false, 4},
      {zbtInt64, 0, 0, false, 20, 0, false, 8},
      {zbtInt64, 25, 0, false, 20, 0, false, 8},
      {zbtInt64, 7, 0, false, 7, 0, false, 8},
      {zbtAutoInc, 3, 1, true, 10, 0, false, 4},
      {zbtRecRev, 3, 1, true, 10, 0, false, 4},
      {zbtSingle, -7, 99, true, -7, 99, true, 4},
      {zbtDouble, 12, -3, false, 12, -3, false, 8},
      {zbtExtended, 0, 0, false, 0, 0, false, 10},
      {zbtCurrency, 3, 6, false, 5, 4, false, 8},
      {zbtCurrency, 0, 2, false, 18, 2, false, 8},
      {zbtCurrency, 30, 2, false, 18, 2, false, 8},
      {zbtCurrency, 2, -1, false, 5, 4, false, 8},
      {zbtBCD, 10, 2, true, 10, 2, true, 8},
      {zbtBCD, 2, 2, false, 3, 2, false, 8},
      {zbtDate, 4, 4, false, 0, 0, false, 4},
      {zbtTime, 4, 4, false, 0, 0, false, 4},
      {zbtDateTime, 4, 4, false, 0, 0, false, 8},
      {zbtInterval, 4, 4, false, 0, 0, false, 8},
      {zbtBlob, 4, 4, false, 0, 0, false, 8},
      {zbtBlobMemo, 4, 4, false, 0, 0, false, 8},
      {zbtBlobGraphic, 4, 4, false, 0, 0, false, 8},
      {zbtBlobWideMemo, 4, 4, false, 0, 0, false, 8},
      {zbtGuid, 4, 4, false, 0, 0, false, 16},
      {zbtByteArray, 12, 3, false, 12, 0, false, 12},
      {zbtShortString, 300, 0, false, 255, 0, false, 256},
      {zbtShortString, 300, 1, false, 255, 255, false, 256},
      {zbtShortString, 10, -2, false, 10, -2, false, 11},
      {zbtNullString, 20, 0, false, 20, 0, false, 21},
      {zbtNullString, 20, 3, false, 20, 20, false, 21},
      {zbtWideString, 20, 0, false, 20, 0, false, 42},
      {zbtFmtBCD, 10, 2, false, 10, 2, false, 7},
      {zbtFmtBCD, 100, 70, false, 64, 63, false, 34},
      {zbtFmtBCD, 3, 5, false, 6, 5, false, 5},
      {zbtFmtBCD, 5, -1, false, 5, 0, false, 5},
  };
  for (const TSetupCase& c : cases) {
    int32_t units = c.units, decPl = c.decPl, length = -99;
    bool required = c.required;
    zbSetupFieldType(c.type, units, decPl, required, length);
    const std::string name = zbFieldTypeMemberNames[c.type];
    EXPECT_EQ(units, c.wantUnits) << name << " units " << c.units;
    EXPECT_EQ(decPl, c.wantDecPl) << name << " decimals " << c.decPl;
    EXPECT_EQ(required, c.wantRequired) << name;
    EXPECT_EQ(length, c.wantLength) << name << " units " << c.units;
  }
}

TEST(FieldTypeSetup, UnitsThatMakeNoSoundLengthAreKeptForTheCheckOrRefused) {
  // Negative units stay for the field check to refuse; the layout never
  // sees a negative length.
  for (TzbFieldType type : {zbtByteArray, zbtShortString, zbtNullString, zbtWideString}) {
    int32_t units = -5, decPl = 0, length = -99;
    bool required = false;
    zbSetupFieldType(type, units, decPl, required, length);
    EXPECT_EQ(units, -5) << zbFieldTypeMemberNames[type];
    EXPECT_GE(length, 0) << zbFieldTypeMemberNames[type];
  }
  // A length beyond 32 bits cannot lie in a record.
  for (TzbFieldType type : {zbtNullString, zbtWideString}) {
    EXPECT_EQ(zbErrorCodeOf([type] {
                int32_t units = INT32_MAX, decPl = 0, length = 0;
                bool required = false;
                zbSetupFieldType(type, units, decPl, required, length);
              }),
              10001u)
        << zbFieldTypeMemberNames[type];
  }
  int32_t units = INT32_MAX / 2 - 1, decPl = 0, length = 0;
  bool required = false;
  zbSetupFieldType(zbtWideString, units, decPl, required, length);
  EXPECT_EQ(length, INT32_MAX - 1);
  EXPECT_EQ(zbErrorCodeOf([] {
              int32_t u = 0, d = 0, l = 0;
              bool r = false;
              zbSetupFieldType(static_cast<TzbFieldType>(31), u, d, r, l);
            }),
            10000u);
}

// ---------------------------------------------------------------------------
// Names

TEST(FieldTypeNames, SqlNamesResolveIgnoringCaseWithTheFirstOrdinalWinning) {
  const std::pair<const char*, TzbFieldType> cases[] = {
      {"DECIMAL", zbtBCD},
      {"decimal", zbtBCD},
      {"DeCiMaL", zbtBCD},
      {"character varying", zbtNullString},
      {"CHARACTER", zbtNullString},
      {"national character", zbtWideString},
      {"National Character Varying", zbtWideString},
      {"double precision", zbtDouble},
      {"BINARY LARGE OBJECT", zbtBlob},
      {"NATIONAL CHARACTER LARGE OBJECT", zbtBlobWideMemo},
      {"timestamp", zbtDateTime},
      {"GUID", zbtGuid},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(zbSqlTypeNameToFieldType(name), type) << name;
  for (int i = 0; i < zbFieldTypeCount; ++i) {
    const char* sql = zbFieldTypeSqlNames[i].SqlName;
    if (*sql == '\0' || i == zbtFmtBCD) continue;
    EXPECT_EQ(zbSqlTypeNameToFieldType(sql), i) << sql;
  }
}

TEST(FieldTypeNames, UnknownSqlNamesAreRefusedWith8712) {
  // The interval type carries no name, so the empty text names nothing.
  for (const char* name : {"NUMERIC", "", "DOUBLE", "DECIMAL ", "zbtInt32"})
    EXPECT_EQ(zbErrorCodeOf([name] { zbSqlTypeNameToFieldType(name); }), 8712u) << name;
}

TEST(FieldTypeNames, MemberAndIdentifierNamesFindTheirType) {
  for (int i = 0; i < zbFieldTypeCount; ++i) {
    TzbFieldType type = zbtBoolean;
    ASSERT_TRUE(zbTryFieldTypeFromMemberName(zbFieldTypeMemberNames[i], type)) << i;
    EXPECT_EQ(type, i);
    // The five identifier spellings differ only in letter case.
    ASSERT_TRUE(zbTryFieldTypeFromMemberName(zbFieldTypeSqlNames[i].Identifier, type)) << i;
    EXPECT_EQ(type, i);
  }
  TzbFieldType type = zbtGuid;
  EXPECT_FALSE(zbTryFieldTypeFromMemberName("zbtNumeric", type));
  EXPECT_FALSE(zbTryFieldTypeFromMemberName("", type));
  EXPECT_EQ(type, zbtGuid);
}

TEST(FieldTypeNames, ParamDirections) {
  const std::pair<const char*, TzbParamType> cases[] = {
      {"IN", zbptInput},         {"out", zbptOutput},    {"inout", zbptInputOutput},
      {"Result", zbptResult},    {"IN OUT", zbptUnknown}, {"", zbptUnknown},
      {"INPUT", zbptUnknown},
  };
  for (const auto& [name, direction] : cases)
    EXPECT_EQ(zbParamTypeFromName(name), direction) << '"' << name << '"';
}

// ---------------------------------------------------------------------------
// Relation tables and sets

TEST(AsciiText, OnlyAToZFoldTogether) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
  } cases[] = {
      {"Token", "tOKEN", true},  {"", "", true},         {"Token", "Tokens", false},
      {"@[`{", "@[`{", true},    {"[", "{", false},      {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zbSameTextAscii(c.A, c.B), c.Same) << c.A << " " << c.B;
}

TEST(EngineClassNames, EveryDescriptorIgnoringCaseBecomesEngine) {
  const std::pair<const char*, const char*> cases[] = {
      {"TzbConstDefaultValueDescriptor", "TzbConstDefaultValueEngine"},
      {"TzbSimpleExpressionFilterDESCRIPTOR", "TzbSimpleExpressionFilterEngine"},
      {"descriptorOfDescriptor", "EngineOfEngine"},
      {"TzbDescripto", "TzbDescripto"},
      {"", ""},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(zbEngineClassNameFor(from), to) << from;
}

TEST(FieldTypeRelations, EquivalenceIsSymmetricAndGroupsStoredTypes) {
  for (int a = 0; a < zbFieldTypeCount; ++a) {
    EXPECT_TRUE(zbFieldTypesEquivalent[a][a]);
    for (int b = 0; b < zbFieldTypeCount; ++b)
      EXPECT_EQ(zbFieldTypesEquivalent[a][b], zbFieldTypesEquivalent[b][a]) << a << "," << b;
  }
  EXPECT_TRUE(zbFieldTypesEquivalent[zbtAutoInc][zbtRecRev]);
  EXPECT_TRUE(zbFieldTypesEquivalent[zbtFmtBCD][zbtCurrency]);
  EXPECT_TRUE(zbFieldTypesEquivalent[zbtInterval][zbtDateTime]);
  EXPECT_TRUE(zbFieldTypesEquivalent[zbtBlobWideMemo][zbtBlobGraphic]);
  EXPECT_FALSE(zbFieldTypesEquivalent[zbtInt32][zbtWord32]);
  EXPECT_FALSE(zbFieldTypesEquivalent[zbtNullString][zbtShortString]);
}

TEST(FieldTypeRelations, CompatibilityIsOneSidedWhereTheTableSaysSo) {
  EXPECT_TRUE(zbFieldTypesCompatible[zbtNullString][zbtWideChar]);
  EXPECT_FALSE(zbFieldTypesCompatible[zbtWideChar][zbtNullString]);
  EXPECT_TRUE(zbFieldTypesCompatible[zbtInterval][zbtDateTime]);
  EXPECT_FALSE(zbFieldTypesCompatible[zbtDateTime][zbtInterval]);
  EXPECT_TRUE(zbFieldTypesCompatible[zbtFmtBCD][zbtByte]);
  EXPECT_FALSE(zbFieldTypesCompatible[zbtInt32][zbtBoolean]);
  EXPECT_FALSE(zbFieldTypesCompatible[zbtBlob][zbtBlobMemo]);
  EXPECT_FALSE(zbFieldTypesCompatible[zbtDate][zbtDateTime]);
}

TEST(FieldTypeRelations, CombinedTypes) {
  struct TCase {
    TzbFieldType row, column, result;
  };
  const TCase cases[] = {
      {zbtInt32, zbtWord32, zbtInt64},       {zbtBCD, zbtDouble, zbtDouble},
      {zbtByte, zbtInt8, zbtInt16},          {zbtWideChar, zbtBlobGraphic, zbtBlobMemo},
      {zbtInterval, zbtGuid, zbtGuid},       {zbtInterval, zbtBlobWideMemo, zbtInterval},
      {zbtBlobMemo, zbtBlobWideMemo, zbtBlobWideMemo}, {zbtBlobMemo, zbtGuid, zbtBlobMemo},
      {zbtDate, zbtTime, zbtDateTime},       {zbtSingle, zbtFmtBCD, zbtDouble},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(zbFieldTypeCombined[c.row][c.column], c.result)
        << zbFieldTypeMemberNames[c.row] << " x " << zbFieldTypeMemberNames[c.column];
}

TEST(FieldTypeSets, BitNStandsForOrdinalN) {
  EXPECT_EQ(zbcBlobTypes.Bits(), (1u << 19) | (1u << 20) | (1u << 21) | (1u << 29));
  EXPECT_EQ(zbcStringTypes.Bits(), (1u << 22) | (1u << 23) | (1u << 24) | (1u << 25));
  TzbFieldTypes set{zbtFmtBCD};
  set.Include(zbtBoolean).Exclude(zbtFmtBCD);
  EXPECT_EQ(set.Bits(), 1u);
  EXPECT_TRUE((zbcBlobTypes | zbcStringTypes).Contains(zbtBlobWideMemo));
  EXPECT_TRUE((zbcBlobTypes & zbcStringTypes).IsEmpty());
  EXPECT_EQ(TzbInsertOptions({ioSetDefault, ioValidate}).Bits(), 0b101);
}

}  // namespace

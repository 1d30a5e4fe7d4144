#include "dictionary/zbsdTypes.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"

namespace {

constexpr int N = zbFieldTypeCount;

char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

struct TLessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
  }
};

constexpr void Relate(TzbFieldTypeTable<bool>& aTable, TzbFieldTypes aRows,
                      TzbFieldTypes aColumns) {
  for (int row = 0; row < N; ++row)
    for (int column = 0; column < N; ++column)
      if (aRows.Contains(TzbFieldType(row)) && aColumns.Contains(TzbFieldType(column)))
        aTable[row][column] = true;
}

constexpr TzbFieldTypeTable<bool> MakeEquivalent() {
  TzbFieldTypeTable<bool> t{};
  for (int i = 0; i < N; ++i) t[i][i] = true;
  for (TzbFieldTypes group : {TzbFieldTypes{zbtWord32, zbtAutoInc, zbtRecRev},
                              TzbFieldTypes{zbtCurrency, zbtBCD, zbtFmtBCD},
                              TzbFieldTypes{zbtDateTime, zbtInterval}, zbcBlobTypes})
    Relate(t, group, group);
  return t;
}

constexpr TzbFieldTypeTable<bool> MakeCompatible() {
  constexpr TzbFieldTypes kText{zbtChar,       zbtBlobMemo,   zbtShortString,
                                zbtNullString, zbtWideString, zbtBlobWideMemo};
  constexpr TzbFieldTypes kNumeric{zbtByte,     zbtWord16,   zbtWord32, zbtInt8,   zbtInt16,
                                   zbtInt32,    zbtInt64,    zbtAutoInc, zbtSingle, zbtDouble,
                                   zbtExtended, zbtCurrency, zbtRecRev, zbtBCD,    zbtFmtBCD};
  TzbFieldTypeTable<bool> t{};
  Relate(t, {zbtBoolean}, {zbtBoolean});
  Relate(t, kText, kText | TzbFieldTypes{zbtWideChar});
  Relate(t, {zbtWideChar}, {zbtWideChar});
  Relate(t, kNumeric, kNumeric);
  Relate(t, {zbtDate}, {zbtDate});
  Relate(t, {zbtTime}, {zbtTime});
  Relate(t, {zbtDateTime}, {zbtDateTime});
  Relate(t, {zbtInterval}, {zbtDateTime, zbtInterval});
  Relate(t, {zbtBlob, zbtBlobGraphic}, {zbtBlob, zbtBlobGraphic});
  Relate(t, {zbtByteArray}, {zbtByteArray});
  Relate(t, {zbtGuid}, {zbtGuid});
  return t;
}

using TRow = std::array<uint8_t, N>;

constexpr TRow Fill(uint8_t aValue) {
  TRow r{};
  r.fill(aValue);
  return r;
}

constexpr TRow Except(uint8_t aValue, std::initializer_list<std::pair<int, uint8_t>> aExceptions) {
  TRow r = Fill(aValue);
  for (auto [column, value] : aExceptions) r[column] = value;
  return r;
}

constexpr std::array<TRow, N> kCombined = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {2, 2, 2, 4, 5, 9, 9, 9, 9, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {3, 3, 2, 4, 4, 5, 7, 7, 8, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {4, 4, 2, 4, 4, 5, 8, 8, 8, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {8, 8, 8, 8, 8, 9, 6, 7, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {8, 8, 8, 8, 8, 9, 7, 7, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {8, 8, 8, 8, 8, 9, 8, 8, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 5, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 12, 29, 12},
    {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 12, 29, 12},
    {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 13, 29, 13},
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 12, 13, 14, 15, 17, 17, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 12, 13, 14, 17, 16, 17, 16, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 12, 13, 14, 17, 17, 17, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    Except(18, {{27, 27}, {28, 28}, {30, 30}}),
    {19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20, 21, 22, 19, 19, 19, 19, 19, 19, 29, 19},
    Except(20, {{29, 29}}),
    Fill(21),
    Fill(22),
    {23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 19, 20, 21, 22, 23, 24, 25, 23, 23, 23, 29, 23},
    {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 20, 20, 21, 24, 24, 25, 24, 24, 24, 29, 24},
    {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 29, 29, 21, 22, 25, 25, 25, 25, 25, 29, 25},
    {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    Fill(27),
    {28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 12, 12, 13, 28, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    Fill(29),
    {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 29, 30},
}};

constexpr TzbFieldTypeTable<TzbFieldType> MakeCombined() {
  TzbFieldTypeTable<TzbFieldType> t{};
  for (int row = 0; row < N; ++row)
    for (int column = 0; column < N; ++column)
      t[row][column] = static_cast<TzbFieldType>(kCombined[row][column]);
  return t;
}

constexpr bool AllOrdinalsValid() {
  for (const TRow& row : kCombined)
    for (uint8_t v : row)
      if (v >= N) return false;
  return true;
}
static_assert(AllOrdinalsValid());

// Rule C (currency and BCD): up to 4 decimals, units above them and at most
// 16 integer digits.
void NormaliseCurrency(int32_t& aUnits, int32_t& aDecPl) noexcept {
  if (aDecPl < 0 || aDecPl > 4) aDecPl = 4;
  const int32_t maxUnits = aDecPl + 16;
  if (aUnits <= 0 || aUnits > maxUnits) aUnits = maxUnits;
  if (aUnits <= aDecPl) aUnits = aDecPl + 1;
}

// Rule F (formatted BCD): the packed record holds 64 digits, 63 after the point.
void NormaliseFmtBcd(int32_t& aUnits, int32_t& aDecPl) noexcept {
  aDecPl = std::clamp(aDecPl, 0, 63);
  if (aUnits <= aDecPl)
    aUnits = aDecPl + 1;
  else if (aUnits > 64)
    aUnits = 64;
}

// Rule S: a positive decimals value marks fixed-length text of units characters.
void NormaliseText(int32_t aUnits, int32_t& aDecPl) noexcept {
  if (aDecPl > 0) aDecPl = aUnits;
}

// Units 1..aMax are kept, anything else becomes aMax.
void NormaliseDigits(int32_t& aUnits, int32_t& aDecPl, int32_t aMax) noexcept {
  if (aUnits < 1 || aUnits > aMax) aUnits = aMax;
  aDecPl = 0;
}

void Fixed(int32_t& aUnits, int32_t& aDecPl, int32_t aUnitsValue) noexcept {
  aUnits = aUnitsValue;
  aDecPl = 0;
}

}  // namespace

const std::array<const char*, zbFieldTypeCount> zbFieldTypeMemberNames = {
    "zbtBoolean",     "zbtChar",       "zbtWideChar",   "zbtByte",        "zbtWord16",
    "zbtWord32",      "zbtInt8",       "zbtInt16",      "zbtInt32",       "zbtInt64",
    "zbtAutoInc",     "zbtSingle",     "zbtDouble",     "zbtExtended",    "zbtCurrency",
    "zbtDate",        "zbtTime",       "zbtDateTime",   "zbtInterval",    "zbtBlob",
    "zbtBlobMemo",    "zbtBlobGraphic", "zbtByteArray", "zbtShortString", "zbtNullString",
    "zbtWideString",  "zbtRecRev",     "zbtGuid",       "zbtBCD",         "zbtBlobWideMemo",
    "zbtFmtBCD",
};

const std::array<const char*, zbFieldTypeCount> zbFieldTypeDisplayNames = {
    "Boolean",     "Char",         "Wide Char",    "Byte",       "Word16",     "Word32",
    "Int8",        "Int16",        "Int32",        "Int64",      "AutoInc",    "Single",
    "Double",      "Extended",     "Currency",     "Date",       "Time",       "DateTime",
    "Interval",    "BLOB",         "BLOB Memo",    "BLOB Graphic", "Byte Array", "ShortString",
    "NullString",  "WideString",   "RecRev",       "GUID",       "BCD",        "BLOB Wide Memo",
    "Formatted BCD",
};

const std::array<TzbFieldTypeSqlName, zbFieldTypeCount> zbFieldTypeSqlNames = {{
    {"zbtBoolean", "BOOLEAN", "BOOLEAN"},
    {"zbtChar", "SINGLECHAR", "SINGLECHAR"},
    {"zbtWideChar", "NSINGLECHAR", "NSINGLECHAR"},
    {"zbtByte", "BYTE", "BYTE"},
    {"zbtWord16", "WORD", "WORD"},
    {"zbtWord32", "DWORD", "DWORD"},
    {"zbtInt8", "SHORTINT", "SHORTINT"},
    {"zbtInt16", "SMALLINT", "SMALLINT"},
    {"zbtInt32", "INTEGER", "INTEGER"},
    {"zbtInt64", "BIGINT", "BIGINT"},
    {"zbtAutoInc", "AUTOINC", "AUTOINC"},
    {"zbtSingle", "FLOAT", "FLOAT"},
    {"zbtDouble", "DOUBLE PRECISION", "DOUBLE PRECISION"},
    {"zbtExtended", "EXTENDED", "EXTENDED"},
    {"zbtCurrency", "MONEY", "MONEY"},
    {"zbtDate", "DATE", "DATE"},
    {"zbtTime", "TIME", "TIME"},
    {"zbtDateTime", "TIMESTAMP", "TIMESTAMP"},
    {"zbtInterval", "", ""},
    {"zbtBLOB", "BINARY LARGE OBJECT", "BINARY LARGE OBJECT"},
    {"zbtBLOBMemo", "CHARACTER LARGE OBJECT", "CHARACTER LARGE OBJECT"},
    {"zbtBLOBGraphic", "IMAGE", "IMAGE"},
    {"zbtByteArray", "BYTEARRAY", "BYTEARRAY"},
    {"zbtShortString", "SHORTSTRING", "SHORTSTRING"},
    {"zbtNullString", "CHARACTER", "CHARACTER VARYING"},
    {"zbtWideString", "NATIONAL CHARACTER", "NATIONAL CHARACTER VARYING"},
    {"zbtRecRev", "RECREV", "RECREV"},
    {"zbtGUID", "GUID", "GUID"},
    {"zbtBCD", "DECIMAL", "DECIMAL"},
    {"zbtBLOBWideMemo", "NATIONAL CHARACTER LARGE OBJECT", "NATIONAL CHARACTER LARGE OBJECT"},
    {"zbtFmtBCD", "DECIMAL", "DECIMAL"},
}};

constinit const TzbFieldTypeTable<bool> zbFieldTypesEquivalent = MakeEquivalent();
constinit const TzbFieldTypeTable<bool> zbFieldTypesCompatible = MakeCompatible();
constinit const TzbFieldTypeTable<TzbFieldType> zbFieldTypeCombined = MakeCombined();

void zbSetupFieldType(TzbFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                      int32_t& aLength) {
  // Lengths that follow from the units are computed wide so that no units
  // value can wrap them; negative units count as none.
  int64_t length = 0;
  const int64_t units = std::max(aUnits, 0);
  switch (aType) {
    case zbtBoolean: Fixed(aUnits, aDecPl, 0); length = 1; break;
    case zbtChar: Fixed(aUnits, aDecPl, 1); length = 1; break;
    case zbtWideChar: Fixed(aUnits, aDecPl, 1); length = 2; break;
    case zbtByte: NormaliseDigits(aUnits, aDecPl, 3); length = 1; break;
    case zbtWord16: NormaliseDigits(aUnits, aDecPl, 5); length = 2; break;
    case zbtWord32: NormaliseDigits(aUnits, aDecPl, 10); length = 4; break;
    case zbtInt8: NormaliseDigits(aUnits, aDecPl, 3); length = 1; break;
    case zbtInt16: NormaliseDigits(aUnits, aDecPl, 5); length = 2; break;
    case zbtInt32: NormaliseDigits(aUnits, aDecPl, 10); length = 4; break;
    case zbtInt64: NormaliseDigits(aUnits, aDecPl, 20); length = 8; break;
    case zbtAutoInc:
    case zbtRecRev:
      Fixed(aUnits, aDecPl, 10);
      aRequired = false;  // the engine fills these in
      length = 4;
      break;
    case zbtSingle: length = 4; break;
    case zbtDouble: length = 8; break;
    case zbtExtended: length = 10; break;
    case zbtCurrency:
    case zbtBCD:
      NormaliseCurrency(aUnits, aDecPl);
      length = 8;
      break;
    case zbtDate:
    case zbtTime: Fixed(aUnits, aDecPl, 0); length = 4; break;
    case zbtDateTime:
    case zbtInterval:
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtBlobWideMemo:
      Fixed(aUnits, aDecPl, 0);
      length = 8;
      break;
    case zbtGuid: Fixed(aUnits, aDecPl, 0); length = 16; break;
    case zbtByteArray:
      aDecPl = 0;
      length = units;
      break;
    case zbtShortString:
      if (aUnits > 255) aUnits = 255;
      NormaliseText(aUnits, aDecPl);
      length = std::max(aUnits, 0) + 1;
      break;
    case zbtNullString:
      NormaliseText(aUnits, aDecPl);
      length = units + 1;
      break;
    case zbtWideString:
      NormaliseText(aUnits, aDecPl);
      length = (units + 1) * 2;
      break;
    case zbtFmtBCD:
      NormaliseFmtBcd(aUnits, aDecPl);
      length = 2 + (aUnits + 1) / 2;
      break;
    default:
      throw EzbBaseException(zbErr::InvalidFieldType, "Unknown field type: %d", {static_cast<int>(aType)});
  }
  if (length > INT32_MAX)
    throw EzbBaseException(zbErr::InvalidFieldDescriptor, "Units out of range for field type %s: %d",
                           {zbFieldTypeMemberNames[aType], aUnits});
  aLength = static_cast<int32_t>(length);
}

TzbFieldType zbSqlTypeNameToFieldType(std::string_view aName) {
  // Built on first use and only read afterwards; the first ordinal keeps a
  // name that two types carry.
  static const std::map<std::string, TzbFieldType, TLessIgnoreCase> sNames = [] {
    std::map<std::string, TzbFieldType, TLessIgnoreCase> names;
    for (int i = 0; i < N; ++i) {
      const auto type = static_cast<TzbFieldType>(i);
      for (const char* name : {zbFieldTypeSqlNames[i].SqlName, zbFieldTypeSqlNames[i].AltSqlName})
        if (*name != '\0') names.emplace(name, type);
    }
    return names;
  }();
  const auto it = sNames.find(aName);
  if (it == sNames.end()) throw EzbBaseException(zbErr::ObjectNotFound);
  return it->second;
}

bool zbTryFieldTypeFromMemberName(std::string_view aName, TzbFieldType& aType) noexcept {
  for (int i = 0; i < N; ++i)
    if (zbSameTextAscii(aName, zbFieldTypeMemberNames[i])) {
      aType = static_cast<TzbFieldType>(i);
      return true;
    }
  return false;
}

bool zbSameTextAscii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string zbEngineClassNameFor(std::string_view aDescriptorClassName) {
  static constexpr std::string_view kFrom = "Descriptor";
  std::string result;
  size_t i = 0;
  while (i < aDescriptorClassName.size()) {
    if (zbSameTextAscii(aDescriptorClassName.substr(i, kFrom.size()), kFrom)) {
      result += "Engine";
      i += kFrom.size();
    } else {
      result += aDescriptorClassName[i++];
    }
  }
  return result;
}

const std::array<const char*, 5> zbParamTypeNames = {"", "IN", "OUT", "INOUT", "RESULT"};

TzbParamType zbParamTypeFromName(std::string_view aName) {
  for (int i = zbptInput; i <= zbptResult; ++i)
    if (zbSameTextAscii(aName, zbParamTypeNames[i])) return static_cast<TzbParamType>(i);
  return zbptUnknown;
}

const std::array<const char*, 5> zbLockConflictNames = {"unknown", "record lock", "read lock",
                                                        "write lock", "transaction"};
const std::array<uint8_t, 9> zbLockResultConflictIndex = {0, 0, 0, 3, 2, 2, 1, 1, 4};
const std::array<const char*, 3> zbLockRequestTypeNames = {"record lock", "read lock",
                                                           "write lock"};

// Catalogue tables of table structure: #TABLES, #FIELDS, #INDICES and
// #INDEXES, #INDEXFIELDS and #FILES, walking the database's table list.
#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// Cuts the text to the column's width, counted in chars of the std::string. The default of 128
// suits most name columns; a wider column must pass its own limit, as PHYSICAL_FILE_NAME does with
// 270.
Variant Text(const std::string& aText, size_t aMax = 128) { return Variant(aText.substr(0, aMax)); }
// Widens every number to 64 bits, so counts, sizes and offsets all reach the reader as the same
// kind of variant.
Variant Number(int64_t aValue) { return Variant(aValue); }

// Shown as the engine when a table has no descriptor of that kind. #TABLES replaces it with
// "Static" in the RECORD_ENGINE column.
const char* kDefaultEngine = "zb1xDefault";

// The locale columns of a table, field or key field: the id, its name,
// the storage code page, its name and the five options; aNone is what a
// missing locale shows in the first four.
enum TzbLocaleColumn { lcId, lcName, lcCodePage, lcCodePageName, lcKana, lcNonSpace, lcSymbols, lcWidth, lcStringSort };

// Without a locale, aNullWithout makes all columns Null. Otherwise the two ids read 0, the two
// names "<Default>" and the options Null.
Variant LocaleValue(TzbLocaleDescriptor* aLocale, TzbLocaleColumn aColumn, bool aNullWithout) {
  if (!aLocale) {
    // The comparison depends on the order of the enum: lcKana must stay the first option, with the
    // other options after it. Callers also compute columns as lcKana plus an offset.
    if (aNullWithout || aColumn >= lcKana) return Variant::Null();
    return aColumn == lcId || aColumn == lcCodePage ? Variant(int64_t(0)) : Variant("<Default>");
  }
  switch (aColumn) {
    case lcId: return Variant(static_cast<int64_t>(aLocale->Locale()));
    case lcName: return Variant(zbLocaleNameFromId(aLocale->Locale()).substr(0, 128));
    case lcCodePage: return Variant(static_cast<int64_t>(aLocale->GetStorageCodepage()));
    case lcCodePageName: return Variant(zbCodePageNameFromId(aLocale->GetStorageCodepage()).substr(0, 128));
    case lcKana: return Variant(aLocale->IgnoreKanaType());
    case lcNonSpace: return Variant(aLocale->IgnoreNonSpace());
    case lcSymbols: return Variant(aLocale->IgnoreSymbols());
    case lcWidth: return Variant(aLocale->IgnoreWidth());
    default: return Variant(aLocale->UseStringSort());
  }
}

std::string SqlTypeName(TzbFieldType aType, int32_t aDecimals) {
  // Indexed by the number of the field type, so the name table must have its entries in the order
  // of the type enumeration.
  const TzbFieldTypeSqlName& names = zbFieldTypeSqlNames[static_cast<size_t>(aType)];
  // Only these three string types switch names, and only with zero decimals: zbtWideString with 0
  // gives AltSqlName and with 2 gives SqlName.
  const bool alt = aDecimals == 0 && (aType == zbtShortString || aType == zbtNullString || aType == zbtWideString);
  return alt ? names.AltSqlName : names.SqlName;
}

// The default value as SQL text: constants by their type, the special
// kinds by their keyword.
Variant DefaultText(TzbFieldDescriptor& aField) {
  TzbBaseDefaultValueDescriptor* descriptor = aField.DefaultValue();
  if (!descriptor) return Variant::Null();
  if (dynamic_cast<TzbAutoGuidDefaultValueDescriptor*>(descriptor)) return Variant("NEWGUID");
  if (dynamic_cast<TzbEmptyDefaultValueDescriptor*>(descriptor)) return Variant("EMPTY");
  if (dynamic_cast<TzbCurrentUserDefaultValueDescriptor*>(descriptor)) return Variant("CURRENT_USER");
  if (dynamic_cast<TzbCurrentDateTimeDefaultValueDescriptor*>(descriptor)) {
    // One descriptor kind serves date, time and timestamp fields, so the field's type picks the
    // keyword. For any other type there is no keyword and the result is Null.
    switch (aField.FieldType()) {
      case zbtDate: return Variant("CURRENT_DATE");
      case zbtTime: return Variant("CURRENT_TIME");
      case zbtDateTime: return Variant("CURRENT_TIMESTAMP");
      default: return Variant::Null();
    }
  }
  auto* constant = dynamic_cast<TzbConstDefaultValueDescriptor*>(descriptor);
  // A default of a kind not handled here is still reported, as a marker rather than as Null, which
  // would read as having no default.
  if (!constant) return Variant("<Unknown>");
  const Variant value = constant->AsVariant();
  // Must come before the conversions below, which need an actual value.
  if (value.IsNull() || value.IsEmpty()) return Variant::Null();
  switch (aField.FieldType()) {
    case zbtBoolean: return Variant(value.AsBoolean() ? "TRUE" : "FALSE");
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString: {
      std::string quoted = "'";
      // Quotes inside the text are doubled so that the literal stays well formed: O'Neil becomes
      // 'O''Neil'.
      for (char c : value.AsString()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      return Variant(quoted + "'");
    }
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtAutoInc:
    case zbtRecRev:
    case zbtInt64: return Variant(std::to_string(value.AsInt64()));
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
    case zbtBCD:
    case zbtFmtBCD: {
      TzbFormatSettings settings = zbDefaultFormatSettings();
      // Changes only the local copy. The point is fixed so that the SQL text does not depend on
      // the separator in the default format settings.
      settings.DecimalSeparator = '.';
      // Writes the number in exponent form with 15 significant digits. A text of
      // 1.50000000000000E+3 is then shortened to 1.5E3, and 2.00000000000000E+3 to 2E3.
      std::string text = FloatToStrF(value.AsDouble(), ffExponent, 15, 0, settings);
      // Trailing zeros of the mantissa, the exponent's plus and a bare point go.
      size_t e = text.find('E');
      // Text without an exponent is returned as it is, because the split below needs the position
      // of the E.
      if (e == std::string::npos) return Variant(text);
      std::string mantissa = text.substr(0, e);
      std::string exponent = text.substr(e + 1);
      if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
      while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
      // Runs after the zeros are gone, since only then can the point be the last character.
      if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
      return Variant(mantissa + "E" + exponent);
    }
    // Dates, times, timestamps and GUIDs are written as a type keyword followed by quoted text, so
    // the literal carries its own type.
    case zbtDate: return Variant("DATE'" + FormatDateTime("yyyy-mm-dd", value.AsDate()) + "'");
    case zbtTime: return Variant("TIME'" + FormatDateTime("hh:nn:ss.zzz", value.AsDate()) + "'");
    case zbtDateTime: return Variant("TIMESTAMP'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", value.AsDate()) + "'");
    case zbtGuid: return Variant("GUID'" + value.AsString() + "'");
    default: return Variant(value.AsString());
  }
}

// --- #TABLES ------------------------------------------------------------------

class TzbSqlDicTableTables : public TzbSqlDicTable {
  ZB_CLASS(TzbSqlDicTableTables, TzbSqlDicTable)

 public:
  TzbSqlDicTableTables(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicTable(aOwner, aDataBase) {
    // The TABLE_NAME column is as wide as the longest name in the list, so names are not cut here
    // as they are in the other tables. The minimum of 1 keeps the width valid for an empty list.
    int32_t longest = 1;
    for (const TTableEntry& entry : dtFullTableList) longest = std::max(longest, static_cast<int32_t>(entry.Name.size()));
    // The position in this list is the selector that ColumnValue switches on, so TABLE_INDEX is 0
    // and HEADER_SIGNATURE is 40. A column inserted in the middle shifts the case numbers of all
    // that follow.
    AddColumns({
        {"TABLE_INDEX", zbtWord32, 4},       {"TABLE_NAME", zbtWideString, longest},
        {"RECORD_LENGTH", zbtWord32, 4},     {"FILES", zbtWord32, 4},
        {"COLUMNS", zbtWord32, 4},           {"INDICES", zbtWord32, 4},
        {"ENCRYPTION_ENGINE", zbtWideString, 128}, {"STREAM_ENGINE", zbtWideString, 128},
        {"AUTOINC_ENGINE", zbtWideString, 128},    {"RECORD_ENGINE", zbtWideString, 128},
        {"INDEX_ENGINE", zbtWideString, 128},      {"TABLE_DESCRIPTION", zbtWideString, 128},
        {"TABLE_SCHEMA", zbtWideString, 128},      {"TABLE_TYPE", zbtWideString, 20},
        {"IS_INSERTABLE_INTO", zbtWideString, 5},  {"COMMIT_ACTION", zbtWideString, 10},
        {"BLOCK_SIZE", zbtWord32, 4},        {"INITIAL_SIZE", zbtWord32, 4},
        {"GROW_SIZE", zbtWord32, 4},         {"DEFAULT_LOCALE", zbtWord32, 4},
        {"DEFAULT_COLLATION", zbtWideString, 128}, {"DEFAULT_CODEPAGE", zbtWord32, 4},
        {"DEFAULT_CHARACTERSET", zbtWideString, 128}, {"AUTOINC_STARTING_VALUE", zbtWord32, 4},
        {"AUTOINC_INCREMENT_VALUE", zbtWord32, 4}, {"IGNORE_KANA_TYPE", zbtBoolean, 1},
        {"IGNORE_NONSPACE", zbtBoolean, 1},  {"IGNORE_SYMBOLS", zbtBoolean, 1},
        {"IGNORE_WIDTH", zbtBoolean, 1},     {"USE_STRING_SORT", zbtBoolean, 1},
        {"RECORD_COUNT", zbtWord32, 4},      {"USED_BLOCKS", zbtWord32, 4},
        {"AVAILABLE_BLOCKS", zbtWord32, 4},  {"PHYSICAL_FILE_NAME", zbtWideString, 270},
        {"FILE_SIZE", zbtInt64, 4},          {"OPEN_CURSORS", zbtWord32, 4},
        {"OPEN_BY_DATABASES_COUNT", zbtWord32, 4}, {"OPEN_BY_SESSIONS_COUNT", zbtWord32, 4},
        {"NAMED_STREAM_COUNT", zbtWord32, 4}, {"FILE_VERSION", zbtWord32, 4},
        {"HEADER_SIGNATURE", zbtWideString, 4},
    });
  }

  bool First() override {
    RecID = 0;
    dtTableIndex = 0;
    Nulled = false;
    // Loads the figures for table 0. With an empty list LoadRow only resets them, so it may be
    // called before the count is tested.
    LoadRow();
    return dtTableIndex < TableCount();
  }
  bool Next() override {
    Nulled = false;
    // After the last table the index is set to TableCount(), which makes ColumnValue answer Null
    // and keeps further calls returning false. The figures of the last row are not reloaded, as
    // they can no longer be read.
    if (dtTableIndex + 1 >= TableCount()) {
      dtTableIndex = TableCount();
      return false;
    }
    ++dtTableIndex;
    ++RecID;
    // Must follow the change of the index, because LoadRow works on the current table. Each move
    // therefore opens a table, whether or not the statement reads a statistics column.
    LoadRow();
    return true;
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (dtTableIndex >= TableCount()) return Variant::Null();
    const std::string& name = CurrentTableName();
    // Index and name are answered before the dictionary is asked for, so a table whose dictionary
    // cannot be read still has a row that identifies it, with Null in the other columns.
    if (aSelector == 0) return Number(GetTableIndex());
    if (aSelector == 1) return Variant(name);
    TzbDataDictionary* dictionary = CurrentDictionary();
    if (!dictionary) return Variant::Null();
    TzbFieldsDescriptor* fields = dictionary->FieldsDescriptor();
    // File 0 supplies the description, block size and growth columns. They are Null when the
    // dictionary has no files.
    TzbFileDescriptor* file0 = dictionary->FilesDescriptor() && dictionary->FilesDescriptor()->FileCount() > 0
                                   ? dictionary->FilesDescriptor()->FileDescriptor(0)
                                   : nullptr;
    const bool hash = !name.empty() && name[0] == '#';
    switch (aSelector) {
      case 2: return Number(fields->RecordLength());
      case 3: return Number(dictionary->FilesDescriptor() ? dictionary->FilesDescriptor()->FileCount() : 0);
      case 4: return Number(fields->FieldCount());
      case 5: return Number(dictionary->IndicesDescriptor() ? dictionary->IndicesDescriptor()->IndexCount() : 0);
      case 6: return Text(dictionary->EncryptionEngine);
      case 7: return Text(dictionary->StreamDescriptor() ? dictionary->StreamDescriptor()->StreamEngine() : kDefaultEngine);
      case 8:
        return dictionary->AutoIncDescriptor() ? Text(dictionary->AutoIncDescriptor()->AutoIncEngine()) : Variant::Null();
      case 9: {
        const std::string engine =
            dictionary->RecordDescriptor() ? dictionary->RecordDescriptor()->RecordEngine() : kDefaultEngine;
        // The default engine name is replaced by "Static", also when the table has no record
        // descriptor.
        return Text(engine == kDefaultEngine ? std::string("Static") : engine);
      }
      case 10:
        return Text(dictionary->IndicesDescriptor() ? dictionary->IndicesDescriptor()->IndicesEngine() : kDefaultEngine);
      case 11: return file0 ? Text(file0->Desc()) : Variant::Null();
      case 12: return Text(DatabaseAlias());
      case 13:
        if (!hash) return Variant("BASE TABLE");
        // The name needs at least one character after "###" to count as global: "###x" is global,
        // while "#x", "##x" and a bare "###" are local.
        return Variant(name.size() >= 4 && name.compare(0, 3, "###") == 0 ? "GLOBAL TEMPORARY" : "LOCAL TEMPORARY");
      case 14: return Variant("YES");
      case 15: return hash ? Variant("PRESERVE") : Variant::Null();
      case 16: return file0 ? Number(file0->GetBlockSizeBytes()) : Variant::Null();
      // The sizes are kept in blocks and shown in bytes. Widening before the multiplication avoids
      // 32-bit overflow: 65536 blocks of 65536 bytes make 4294967296, one more than 32 bits can
      // hold.
      case 17: return file0 ? Number(int64_t(file0->InitialSize()) * file0->GetBlockSizeBytes()) : Variant::Null();
      case 18: return file0 ? Number(int64_t(file0->GrowSize()) * file0->GetBlockSizeBytes()) : Variant::Null();
      case 19: return LocaleValue(dictionary->LocaleDescriptor(), lcId, false);
      case 20: return LocaleValue(dictionary->LocaleDescriptor(), lcName, false);
      case 21: return LocaleValue(dictionary->LocaleDescriptor(), lcCodePage, false);
      case 22: return LocaleValue(dictionary->LocaleDescriptor(), lcCodePageName, false);
      case 23:
      case 24: {
        TzbBaseAutoIncDescriptor* autoInc = dictionary->AutoIncDescriptor();
        if (!autoInc) return Variant::Null();
        auto* advanced = dynamic_cast<TzbAdvAutoIncDescriptor*>(autoInc);
        // A table whose auto-increment descriptor is not the advanced kind shows 1 both as start
        // and as step. Without any descriptor both columns are Null.
        if (!advanced) return Number(1);
        return Number(aSelector == 23 ? advanced->InitialValue() : advanced->Step());
      }
      case 25:
      case 26:
      case 27:
      case 28:
      case 29:
        // Maps selectors 25 to 29 onto the five options in enum order: 27 gives lcKana + 2, which
        // is lcSymbols. The columns must keep that order.
        return LocaleValue(dictionary->LocaleDescriptor(), static_cast<TzbLocaleColumn>(lcKana + aSelector - 25), false);
      case 30: return Number(fRecordCount);
      case 31: return Number(fStats.stsUsedBlocks);
      case 32: return Number(fStats.stsAvailableBlocks);
      case 33: return Text(fStats.stsMainFileName, 270);
      case 34: return Number(fStats.stsMainFileSize);
      case 35: return Number(fStats.stsOpenCursors);
      case 36: return Number(fStats.stsOpenByDatabases);
      case 37: return Number(fStats.stsOpenBySessions);
      case 38: return Number(fStats.stsNamedStreamCount);
      case 39: return Number(fStats.stsFileVersion);
      case 40: {
        std::string signature;
        // Takes the signature apart from its lowest byte up, so 0x34333231 reads "1234".
        for (int i = 0; i < 4; ++i) signature += static_cast<char>((fStats.stsHeaderSignature >> (8 * i)) & 0xFF);
        // A signature of zero, as left when the table could not be opened, falls back to the one
        // in the dictionary.
        return fStats.stsHeaderSignature ? Variant(signature) : Variant(dictionary->HeaderSignature);
      }
      default: return Variant::Null();
    }
  }

 private:
  // Statistics and the exact record count of the current table; zero when
  // it cannot be opened.
  void LoadRow() {
    // Reset first, so that a table that cannot be opened does not show the figures of the row
    // before it.
    fStats = TzbServerTableStats();
    fRecordCount = 0;
    if (dtTableIndex >= TableCount()) return;
    TzbSqlAbstractDatabase* database = DicDatabase()->SqlDatabase();
    TzbAbstractCursor* cursor = nullptr;
    // Opens the table read-only and shared under its stored name. An error code or a missing
    // cursor is not reported: the row stays in the result with zero figures.
    if (!database || database->CursorOpen(cursor, CurrentStoredName(), "", omReadOnly, smShared, 0, false) != 0 ||
        !cursor)
      return;
    // Only a server table cursor has statistics. Another kind of cursor still gives its record
    // count below.
    if (auto* table = dynamic_cast<TzbServerTableCursor*>(cursor)) fStats = table->sbcGetStats();
    // Counted into a local variable, so that a failed call leaves fRecordCount at 0.
    uint32_t count = 0;
    if (cursor->GetRecordCount(count, false) == 0) fRecordCount = count;
    // The cursor was opened for this row alone and has to be released here, or each row of the
    // scan would leave a table open.
    TzbAbstractServerObject::FreeObject(cursor);
  }

  TzbServerTableStats fStats;
  uint32_t fRecordCount = 0;
};

// The tables that list items per table: Next tries the current table's
// next item, then the following tables with a readable dictionary and at
// least one item.
class TzbSqlDicItemTable : public TzbSqlDicTable {
 public:
  using TzbSqlDicTable::TzbSqlDicTable;
  // Goes to the first table that has items, skipping empty ones. Returns false when no table has
  // any.
  bool First() override {
    RecID = 0;
    Nulled = false;
    dtTableIndex = 0;
    fItem = 0;
    while (dtTableIndex < TableCount() && ItemCount() == 0) ++dtTableIndex;
    return dtTableIndex < TableCount();
  }
  bool Next() override {
    Nulled = false;
    if (dtTableIndex >= TableCount()) return false;
    // With tables of 2, 0 and 3 items the scan gives table 0 items 0 and 1, then table 2 items 0
    // to 2, with RecID running from 0 to 4 across the tables.
    if (fItem + 1 < ItemCount()) {
      ++fItem;
      ++RecID;
      return true;
    }
    // The index must move at least once, as the current table is used up. The bound is tested
    // before ItemCount, which reads the current table and must not be called past the end.
    do ++dtTableIndex;
    while (dtTableIndex < TableCount() && ItemCount() == 0);
    fItem = 0;
    // Tested before RecID is raised, so that the number counts only rows that exist.
    if (dtTableIndex >= TableCount()) return false;
    ++RecID;
    return true;
  }

 protected:
  // Items of the current table; 0 without a readable dictionary.
  virtual int32_t ItemCount() = 0;
  // The index is tested first, so the dictionary is not requested after the end of the list.
  // Subclasses call this before they use CurrentDictionary() without a check.
  bool OnRow() { return dtTableIndex < TableCount() && CurrentDictionary(); }
  int32_t fItem = 0;
};

// --- #FIELDS ------------------------------------------------------------------

class TzbSqlDicTableFields : public TzbSqlDicItemTable {
  ZB_CLASS(TzbSqlDicTableFields, TzbSqlDicTable)

 public:
  TzbSqlDicTableFields(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicItemTable(aOwner, aDataBase) {
    // The order fixes the selectors used in ColumnValue, from TABLE_INDEX as 0 to
    // LOCALE_DEFINED_AT as 24.
    AddColumns({
        {"TABLE_INDEX", zbtWord32, 4},         {"TABLE_NAME", zbtWideString, 128},
        {"FIELD_INDEX", zbtWord32, 4},         {"FIELD_NAME", zbtWideString, 128},
        {"FIELD_TYPE_SQL", zbtWideString, 64}, {"FIELD_TYPE_ZORBE", zbtWideString, 64},
        {"FIELD_LENGTH", zbtWord32, 4},        {"FIELD_UNITS", zbtWord32, 4},
        {"FIELD_DECIMALS", zbtWord32, 4},      {"FIELD_OFFSET", zbtWord32, 4},
        {"FIELD_REQUIRED", zbtBoolean, 1},     {"FIELD_DESC", zbtWideString, 128},
        {"FIELD_HASDEFAULT", zbtBoolean, 1},   {"FIELD_LOCALE", zbtWord32, 4},
        {"FIELD_COLLATION", zbtWideString, 128}, {"FIELD_CODEPAGE", zbtWord32, 4},
        {"FIELD_CHARACTERSET", zbtWideString, 128}, {"FIELD_DATABASEALIAS", zbtWideString, 128},
        {"FIELD_DEFAULTVALUE", zbtWideString, 128}, {"IGNORE_KANA_TYPE", zbtBoolean, 1},
        {"IGNORE_NONSPACE", zbtBoolean, 1},    {"IGNORE_SYMBOLS", zbtBoolean, 1},
        {"IGNORE_WIDTH", zbtBoolean, 1},       {"USE_STRING_SORT", zbtBoolean, 1},
        {"LOCALE_DEFINED_AT", zbtWideString, 6},
    });
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    TzbFieldsDescriptor* fields = CurrentDictionary()->FieldsDescriptor();
    if (fItem >= fields->FieldCount()) return Variant::Null();
    TzbFieldDescriptor& field = *fields->FieldDescriptor(fItem);
    switch (aSelector) {
      case 0: return Number(GetTableIndex());
      case 1: return Text(CurrentTableName());
      // The item number is the field's position in the dictionary, and it starts again at 0 for
      // each table.
      case 2: return Number(fItem);
      case 3: return Text(field.Name());
      case 4: return Variant(SqlTypeName(field.FieldType(), field.DecPl()));
      case 5: return Variant(std::string(zbFieldTypeSqlNames[static_cast<size_t>(field.FieldType())].Identifier));
      case 6: return Number(field.Length());
      case 7: return Number(field.Units());
      case 8: return Number(field.DecPl());
      case 9: return Number(field.Offset());
      case 10: return Variant(field.Required());
      case 11: return Text(field.Desc());
      // Tells whether a default descriptor exists. It can be true while FIELD_DEFAULTVALUE is
      // Null, for example for a constant whose value is Null.
      case 12: return Variant(field.DefaultValue() != nullptr);
      case 13:
      case 14:
      case 15:
      case 16:
        // Selectors 13 to 16 map onto lcId to lcCodePageName, which are 0 to 3 in the enum. The
        // locale is the one in effect for the field, not only one set on the field itself.
        return LocaleValue(field.GetUsedLocaleDescriptor(), static_cast<TzbLocaleColumn>(aSelector - 13), false);
      case 17: return Text(DatabaseAlias());
      case 18: return DefaultText(field);
      case 19:
      case 20:
      case 21:
      case 22:
      case 23:
        // Selectors 19 to 23 map onto the options in the same way: 19 gives lcKana and 23 gives
        // lcStringSort.
        return LocaleValue(field.GetUsedLocaleDescriptor(), static_cast<TzbLocaleColumn>(lcKana + aSelector - 19), false);
      // "COLUMN" means that the field has a locale descriptor of its own. Any other field reads
      // "TABLE", even when no locale is defined at all.
      case 24: return Variant(field.LocaleDescriptor() ? "COLUMN" : "TABLE");
      default: return Variant::Null();
    }
  }

 protected:
  int32_t ItemCount() override {
    TzbDataDictionary* dictionary = CurrentDictionary();
    // Returning 0 for an unreadable dictionary makes the scan skip the table, so here it has no
    // row, unlike in #TABLES.
    return dictionary ? dictionary->FieldsDescriptor()->FieldCount() : 0;
  }
};

// --- #INDICES and #INDEXES ---------------------------------------------------

class TzbSqlDicTableIndices : public TzbSqlDicItemTable {
  ZB_CLASS(TzbSqlDicTableIndices, TzbSqlDicTable)

 public:
  TzbSqlDicTableIndices(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicItemTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "TABLE_INDEX");
    AddColumn(1, zbtWideString, 128, "TABLE_NAME");
    AddColumn(2, zbtWord32, 4, "INDEX_INDEX");
    AddColumn(3, zbtWideString, 128, "INDEX_NAME");
    AddColumn(4, zbtWideString, 20, "INDEX_ALLOWSDUPS");
    AddColumn(5, zbtWord32, 4, "INDEX_FILENUMBER");
    AddColumn(6, zbtWideString, 128, "INDEX_ENGINE");
    AddColumn(7, zbtWideString, 128, "INDEX_KEYDESCRIPTOR");
    AddColumn(8, zbtWideString, 128, "INDEX_DATABASEALIAS");
    AddColumn(9, zbtBoolean, 1, "INDEX_ISDEFAULT");
    AddColumn(10, zbtWideString, 128, "CONSTRAINT_NAME");
  }

  Variant ColumnValue(int32_t aSelector) override {
    // OnRow proves that the dictionary exists, and an item below ItemCount() proves that it has an
    // indices descriptor. The lines below rely on both.
    if (!OnRow() || fItem >= ItemCount()) return Variant::Null();
    TzbMainIndicesDescriptor* indices = CurrentDictionary()->IndicesDescriptor();
    TzbIndexDescriptor& index = *indices->IndexDescriptor(fItem);
    switch (aSelector) {
      case 0: return Number(GetTableIndex());
      case 1: return Text(CurrentTableName());
      case 2: return Number(fItem);
      case 3: return Text(index.Name());
      case 4: return Variant(index.Dups() == idNone ? "NO" : index.Dups() == idNull ? "NO (NULLS IGNORED)" : "YES");
      // idNone forbids duplicates, idNull forbids them except among nulls, and any other setting
      // allows them.
      case 5: return Number(index.FileNumber());
      case 6: return Text(index.IndexEngine());
      // The kind of key is shown as the class name of its descriptor, or Null when the index has
      // no key descriptor.
      case 7: return index.KeyDescriptor() ? Text(index.KeyDescriptor()->ClassName()) : Variant::Null();
      case 8: return Text(DatabaseAlias());
      // The default index is stored as a position, so at most one row of a table is true.
      case 9: return Variant(indices->DefaultIndex() == fItem);
      case 10: return Text(index.ConstraintName());
      default: return Variant::Null();
    }
  }

 protected:
  int32_t ItemCount() override {
    TzbDataDictionary* dictionary = CurrentDictionary();
    return dictionary && dictionary->IndicesDescriptor() ? dictionary->IndicesDescriptor()->IndexCount() : 0;
  }
};

// --- #INDEXFIELDS --------------------------------------------------------------

// One row per key field of a composite-key index; other indices (a
// reference key, a full-text key) have none.
class TzbSqlDicTableIndexFields : public TzbSqlDicTable {
  ZB_CLASS(TzbSqlDicTableIndexFields, TzbSqlDicTable)

 public:
  TzbSqlDicTableIndexFields(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicTable(aOwner, aDataBase) {
    AddColumns({
        {"TABLE_INDEX", zbtWord32, 4},         {"TABLE_NAME", zbtWideString, 128},
        {"INDEX_INDEX", zbtWord32, 4},         {"INDEX_NAME", zbtWideString, 128},
        {"SEGMENT_INDEX", zbtWord32, 4},       {"SEGMENT_FIELD", zbtWideString, 128},
        {"SEGMENT_ASCENDING", zbtBoolean, 1},  {"SEGMENT_NULLBEHAVIOR", zbtWideString, 24},
        {"SEGMENT_IGNORECASE", zbtBoolean, 1}, {"LOCALE", zbtWord32, 4},
        {"COLLATION", zbtWideString, 128},     {"IGNORE_KANA_TYPE", zbtBoolean, 1},
        {"IGNORE_NONSPACE", zbtBoolean, 1},    {"IGNORE_SYMBOLS", zbtBoolean, 1},
        {"IGNORE_WIDTH", zbtBoolean, 1},       {"USE_STRING_SORT", zbtBoolean, 1},
        {"LOCALE_DEFINED_AT", zbtWideString, 12},
    });
  }

  // The start position need not be a row, for instance when index 0 has a full-text key. The loop
  // then steps on until OnRow holds, and RecID stays 0 for the first row found.
  bool First() override {
    RecID = 0;
    Nulled = false;
    dtTableIndex = 0;
    fIndex = 0;
    fSegment = 0;
    while (!OnRow())
      if (!Step()) return false;
    return true;
  }
  bool Next() override {
    Nulled = false;
    // Steps at least once to leave the current row, then passes over positions that are no rows.
    // RecID is raised only after a row has been found.
    do
      if (!Step()) return false;
    while (!OnRow());
    ++RecID;
    return true;
  }

  Variant ColumnValue(int32_t aSelector) override {
    // This check also proves that the index and its composite key exist, so both are used below
    // without a further test.
    if (!OnRow()) return Variant::Null();
    TzbIndexDescriptor& index = *CurrentDictionary()->IndicesDescriptor()->IndexDescriptor(fIndex);
    TzbKeyFieldDescriptor& key = *CompositeKey()->KeyFields(fSegment);
    // Null for a key field that is not a text one. Such a field shows false for
    // SEGMENT_IGNORECASE.
    auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(&key);
    TzbLocaleDescriptor* locale = key.GetUsedLocaleDescriptor();
    switch (aSelector) {
      case 0: return Number(GetTableIndex());
      case 1: return Text(CurrentTableName());
      case 2: return Number(fIndex);
      case 3: return Text(index.Name());
      case 4: return Number(fSegment);
      case 5: {
        TzbFieldDescriptor* field = key.GetField();
        // A key field that cannot be tied to a table field keeps its row and shows Null as its
        // name.
        return field ? Text(field->Name()) : Variant::Null();
      }
      case 6: return Variant(key.Ascend());
      case 7: {
        static const char* const kNames[] = {"NULLS AT TOP", "NULLS AT BOTTOM", "NULLS AS ASCEND", "FILTER NULLS",
                                             "FILTER NON-NULLS"};
        const auto behaviour = static_cast<size_t>(key.NullBehaviour());
        // The enum value indexes the names, so their order must follow the enum. A value beyond
        // the list gives Null instead of a read past its end.
        return behaviour < std::size(kNames) ? Variant(kNames[behaviour]) : Variant::Null();
      }
      case 8: return Variant(text ? text->IgnoreCase() : false);
      // Passing true makes a segment without a locale show Null, where #TABLES and #FIELDS show 0
      // or "<Default>".
      case 9: return LocaleValue(locale, lcId, true);
      case 10: return LocaleValue(locale, lcName, true);
      case 11:
      case 12:
      case 13:
      case 14:
      case 15: return LocaleValue(locale, static_cast<TzbLocaleColumn>(lcKana + aSelector - 11), true);
      case 16:
        if (!locale) return Variant::Null();
        // "INDEXSEGMENT" needs a text key field whose own descriptor is the one in use. A locale
        // that comes from elsewhere reads "OTHER".
        return Variant(text && key.LocaleDescriptor() == locale ? "INDEXSEGMENT" : "OTHER");
      default: return Variant::Null();
    }
  }

 private:
  int32_t IndexCount() {
    TzbDataDictionary* dictionary = CurrentDictionary();
    return dictionary && dictionary->IndicesDescriptor() ? dictionary->IndicesDescriptor()->IndexCount() : 0;
  }
  // The current index's composite key; nil for any other key.
  TzbCompKeyDescriptor* CompositeKey() {
    // An index below IndexCount() implies a dictionary with an indices descriptor, so the next
    // line can use both without a test.
    if (dtTableIndex >= TableCount() || fIndex >= IndexCount()) return nullptr;
    TzbIndexDescriptor* index = CurrentDictionary()->IndicesDescriptor()->IndexDescriptor(fIndex);
    // The cast also yields null when the index has no key descriptor, so that case counts as an
    // index without rows.
    return index ? dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor()) : nullptr;
  }
  bool OnRow() {
    TzbCompKeyDescriptor* key = CompositeKey();
    // A composite key without fields gives no row either, as segment 0 is then already out of
    // range.
    return key && fSegment < key->KeyFieldCount();
  }
  // The next segment, else the next index, else index 0 of the next table
  // that has an index.
  bool Step() {
    // Step only moves the position and may land on an index that has no row, so First and Next
    // test OnRow after it. False means that the tables are used up.
    if (dtTableIndex >= TableCount()) return false;
    // For a table with a full-text index 0 and a composite index 1 of two fields, the positions
    // (index, segment) are (0,0), (1,0) and (1,1), of which the last two are rows.
    if (TzbCompKeyDescriptor* key = CompositeKey(); key && fSegment + 1 < key->KeyFieldCount()) {
      ++fSegment;
      return true;
    }
    // Reset before the index changes, because a segment number has no meaning for another key.
    fSegment = 0;
    if (fIndex + 1 < IndexCount()) {
      ++fIndex;
      return true;
    }
    fIndex = 0;
    // The bound is tested before IndexCount, which reads the current table. Tables without indices
    // are passed over here, so the callers' loops do not see them.
    do ++dtTableIndex;
    while (dtTableIndex < TableCount() && IndexCount() == 0);
    return dtTableIndex < TableCount();
  }

  // Together with dtTableIndex these two form the scan position, which First resets as a whole.
  int32_t fIndex = 0;
  int32_t fSegment = 0;
};

// --- #FILES ------------------------------------------------------------------

class TzbSqlDicTableFiles : public TzbSqlDicItemTable {
  ZB_CLASS(TzbSqlDicTableFiles, TzbSqlDicTable)

 public:
  TzbSqlDicTableFiles(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicItemTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "TABLE_INDEX");
    AddColumn(1, zbtWideString, 128, "TABLE_NAME");
    AddColumn(2, zbtWord32, 4, "FILE_INDEX");
    AddColumn(3, zbtWideString, 3, "FILE_EXTENSION");
    AddColumn(4, zbtWord32, 4, "FILE_BLOCKSIZE");
  }

  Variant ColumnValue(int32_t aSelector) override {
    // As in the other item tables, this covers both the end of the scan and a table without the
    // descriptor used below.
    if (!OnRow() || fItem >= ItemCount()) return Variant::Null();
    TzbFileDescriptor& file = *CurrentDictionary()->FilesDescriptor()->FileDescriptor(fItem);
    switch (aSelector) {
      case 0: return Number(GetTableIndex());
      case 1: return Text(CurrentTableName());
      case 2: return Number(fItem);
      // The first file of a table shows the fixed extension "zb1" whatever its descriptor holds.
      // Further files show their own.
      case 3: return Variant(fItem == 0 ? std::string("zb1") : file.Extension());
      case 4: return Number(file.GetBlockSizeBytes());
      default: return Variant::Null();
    }
  }

 protected:
  int32_t ItemCount() override {
    TzbDataDictionary* dictionary = CurrentDictionary();
    // A dictionary without a files descriptor counts as having no files, and the scan then passes
    // over the table.
    return dictionary && dictionary->FilesDescriptor() ? dictionary->FilesDescriptor()->FileCount() : 0;
  }
};

}  // namespace

// Each of these functions returns its table as the base class, so callers work only through First,
// Next and ColumnValue and never name the concrete type.
TzbSqlDicTable* zbNewSqlDicTableTables(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableTables>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableFields(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableFields>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableIndices(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableIndices>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableIndexFields(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableIndexFields>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableFiles(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableFiles>(aOwner, aDataBase);
}

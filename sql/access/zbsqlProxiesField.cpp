// The field proxy: a column's value in its table proxy's current record,
// converted between the stored form and a Variant, and its BLOB through the
// table's server cursor.
#include <algorithm>
#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"
#include "sql/access/zbsqlProxies.h"

namespace {

[[noreturn]] void ProxiesFieldAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// Includes the memo BLOBs and the fixed-length types, unlike IsVariableText below. SetValue uses
// it to choose the decimals for the conversion.
bool IsCharType(TzbFieldType aType) {
  switch (aType) {
    case zbtChar: case zbtWideChar: case zbtBlobMemo: case zbtShortString: case zbtNullString:
    case zbtWideString: case zbtBlobWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsVariableText(TzbFieldType aType) {
  return aType == zbtShortString || aType == zbtNullString || aType == zbtWideString;
}

// The fixed text forms of the SQL layer without a database proxy.
const TzbFormatSettings& IsoFormatSettings() {
  // Built once, on the first call, and then shared by all field proxies without a database. It has
  // static lifetime, so they may keep its address.
  static const TzbFormatSettings settings = [] {
    TzbFormatSettings s = zbGetFormatSettings(0);
    s.DateSeparator = "-";
    s.ShortDateFormat = "yyyy-mm-dd";
    s.DecimalSeparator = ".";
    s.ThousandSeparator = ",";
    return s;
  }();
  return settings;
}

}  // namespace

// --- Creation -----------------------------------------------------------------

TzbSqlFieldProxy::TzbSqlFieldProxy(TzbSqlTableProxy* aOwnerTable, int32_t aIndex)
    : FIndex(aIndex), FOwnerTable(aOwnerTable), sfpType(zbtBoolean), FRealType(zbtBoolean) {
  // The table proxy must already have its cursor. The zbtBoolean types set above are placeholders
  // until AttachCursor reads the real ones.
  if (!aOwnerTable || !aOwnerTable->Cursor()) ProxiesFieldAssertionFailure(__LINE__);
  AttachCursor(aOwnerTable->Cursor());
  TzbSqlDatabaseProxy* database = aOwnerTable->Database();
  // Only the address is kept, so the database's settings must outlive this proxy.
  FFormatSettings = database ? &database->FormatSettings() : &IsoFormatSettings();
}

// Binds the proxy to a cursor and caches the column's layout from its table descriptor. The index
// stays the same, so the column must sit at the same position in the new table. The check precedes
// the assignments, so a failure leaves the old binding whole. The cached values are not refreshed
// elsewhere here; a changed layout needs a new call.
void TzbSqlFieldProxy::AttachCursor(TzbSqlAbstractCursor* aCursor) {
  TzbBaseTableDescriptor* table = aCursor ? aCursor->TableDescriptor() : nullptr;
  if (!table || FIndex < 0 || FIndex >= table->FieldsDescriptor()->FieldCount()) ProxiesFieldAssertionFailure(__LINE__);
  FCursor = aCursor;
  FFieldsDescriptor = table->FieldsDescriptor();
  FDescriptor = FFieldsDescriptor->FieldDescriptor(FIndex);
  FRealType = FDescriptor->FieldType();
  // Auto-increment and record revision columns are read and written as plain zbtWord32. FRealType
  // keeps the declared type for those who need the difference.
  sfpType = FRealType == zbtAutoInc || FRealType == zbtRecRev ? zbtWord32 : FRealType;
  FIsBlob = zbcBlobTypes.Contains(sfpType);
  fFieldBufferOffset = FDescriptor->Offset();
  fFieldBufferLength = FDescriptor->Length();
  sfpUnits = FDescriptor->Units();
  sfpDecPl = FDescriptor->DecPl();
  TzbLocaleDescriptor* locale = FDescriptor->GetUsedLocaleDescriptor();
  // Code page 0 stands for a column without a locale in use.
  sfpCodepage = locale ? locale->GetStorageCodepage() : 0;
}

// --- Plain questions ----------------------------------------------------------

std::string TzbSqlFieldProxy::Name() { return FDescriptor ? FDescriptor->Name() : std::string(); }

std::string TzbSqlFieldProxy::Description() { return FDescriptor ? FDescriptor->Desc() : std::string(); }

// Without an owner table the result still has the dot, as in ".Name".
std::string TzbSqlFieldProxy::QualName() {
  return (FOwnerTable ? FOwnerTable->Name() : std::string()) + "." + Name();
}

int32_t TzbSqlFieldProxy::GetSize() { return FDescriptor ? FDescriptor->Units() : GetFieldLength(); }

int32_t TzbSqlFieldProxy::GetDecimals() { return FDescriptor ? FDescriptor->DecPl() : 0; }

// A GUID has a fixed 320. Variable text and memos take 8 times the physical size, the rest 4
// times: for a physical size of 10 that is 80 or 40.
int32_t TzbSqlFieldProxy::GetHashBufferSize() {
  if (sfpType == zbtGuid) return 320;
  switch (sfpType) {
    case zbtBlobMemo: case zbtShortString: case zbtNullString: case zbtWideString: case zbtBlobWideMemo:
      return 8 * GetPhysicalSize();
    default:
      return 4 * GetPhysicalSize();
  }
}

// The result can be null, which IsNull reads as a null field. The setters and GetFieldBuffer need
// a current record.
uint8_t* TzbSqlFieldProxy::RecordBuffer() const {
  if (!FOwnerTable) ProxiesFieldAssertionFailure(__LINE__);
  return FOwnerTable->RecordBuffer();
}

bool TzbSqlFieldProxy::IsNull() {
  uint8_t* record = RecordBuffer();
  return !record || FFieldsDescriptor->IsRecordFieldNullFast(FIndex, record);
}

void TzbSqlFieldProxy::SetFieldToNull() { FFieldsDescriptor->SetRecordFieldNull(FIndex, RecordBuffer(), true); }

void TzbSqlFieldProxy::SetDefault() { FCursor->sacSetDefault(RecordBuffer(), FIndex); }

// Points into the live record, so the bytes change when the record does. They are returned for a
// null field too; ask IsNull first.
const uint8_t* TzbSqlFieldProxy::GetFieldBuffer() { return RecordBuffer() + fFieldBufferOffset; }

bool TzbSqlFieldProxy::IsHidden() { return FDescriptor && FDescriptor->NoClientAccess(); }

TzbLocaleDescriptor* TzbSqlFieldProxy::GetLocaleDesc() {
  return FDescriptor ? FDescriptor->GetUsedLocaleDescriptor() : nullptr;
}

uint32_t TzbSqlFieldProxy::GetLocale() {
  TzbLocaleDescriptor* locale = GetLocaleDesc();
  return locale ? locale->Locale() : 0;
}

// Asks for the column's own descriptor, while GetLocale and sfpCodepage use the one in effect. It
// can therefore give 0 where those report a locale.
uint16_t TzbSqlFieldProxy::GetCodepage() {
  TzbLocaleDescriptor* own = FDescriptor ? FDescriptor->LocaleDescriptor() : nullptr;
  return own ? own->GetStorageCodepage() : 0;
}

uint32_t TzbSqlFieldProxy::GetLocaleFlags() {
  TzbLocaleDescriptor* own = FDescriptor ? FDescriptor->LocaleDescriptor() : nullptr;
  return own ? own->GetFlags() : 0;
}

TzbIntf<IzbLifetimeMonitorRef> TzbSqlFieldProxy::TableLifetimeMonitor() {
  return FOwnerTable ? FOwnerTable->GetLifetimeMontior() : nullptr;
}

// Only the first field of a key counts: an index on (A, B) makes this true for A but not for B.
// Indexes whose key is not a TzbCompKeyDescriptor are passed over.
bool TzbSqlFieldProxy::IsIndexed() {
  if (!FOwnerTable || !FCursor) return false;
  TzbBaseTableDescriptor* table = FCursor->TableDescriptor();
  TzbMainIndicesDescriptor* indices = table ? table->IndicesDescriptor() : nullptr;
  if (!indices) return false;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    auto* key = dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(i)->KeyDescriptor());
    if (key && key->GetKeyFieldCount() > 0 && key->KeyFields(0)->FieldNumber() == FIndex) return true;
  }
  return false;
}

bool TzbSqlFieldProxy::InMetaTable() { return FOwnerTable && FOwnerTable->IsMetaTable(); }

// Tells whether the stored bytes can be copied without conversion. It compares the mapped type, so
// an auto-increment column matches a zbtWord32 column of equal length. Calculated fields are
// excluded on either side.
bool TzbSqlFieldProxy::CanBlitTo(TzbSqlFieldProxy* aOther) {
  return aOther && sfpType == aOther->sfpType && fFieldBufferLength == aOther->fFieldBufferLength &&
         !FCalculatedField && !aOther->FCalculatedField;
}

// --- Values -------------------------------------------------------------------

Variant TzbSqlFieldProxy::GetValue(bool aPadded) { return GetValue(nullptr, false, sfpType, aPadded); }

// The order of the cases matters: group key first, then null, then BLOB, and only then the
// conversion of the record's bytes.
Variant TzbSqlFieldProxy::GetValue(TzbSqlContext* aContext, bool aCast, TzbFieldType aAsType, bool aPad) {
  if (!FOwnerTable) ProxiesFieldAssertionFailure(__LINE__);
  // During a group key iteration the value comes from the key, not the record, so this must
  // precede IsNull, which looks at the record.
  if (aContext && aContext->IteratorData) return GetGroupKeyValue(*aContext, aCast, aAsType);
  if (IsNull()) return Variant::Null();
  if (FIsBlob) return GetBLOBValue();
  // Padding needs the caller's wish and, where there is a context, its consent.
  const bool pad = aPad && (!aContext || aContext->PadValues);
  // Unpadded variable text is converted with decimals 0. A zbtShortString with sfpDecPl 5 passes 0
  // unpadded and 5 padded; other types pass sfpDecPl either way.
  const int32_t decimals = !pad && IsVariableText(sfpType) ? 0 : sfpDecPl;
  return zbNativeToVariant(aCast ? aAsType : sfpType, sfpCodepage, sfpUnits, decimals,
                           RecordBuffer() + fFieldBufferOffset, fFieldBufferLength);
}

// Reads the column from the current group's key. Fields are matched by name, since the position in
// the key differs from the position in the table. A column outside the grouping list throws.
Variant TzbSqlFieldProxy::GetGroupKeyValue(TzbSqlContext& aContext, bool aCast, TzbFieldType aAsType) {
  const auto* group = static_cast<const TzbSqlGroupKeyIteration*>(aContext.IteratorData);
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(group->KeyDescriptor);
  if (!key || !group->KeyValues) ProxiesFieldAssertionFailure(__LINE__);
  const std::string name = Name();
  int32_t match = -1;
  TzbFieldDescriptor* keyField = nullptr;
  // The loop ends as soon as match is set, so keyField still points to the matching field
  // afterwards.
  for (int32_t i = 0; i < key->GetKeyFieldCount() && match < 0; ++i) {
    keyField = key->KeyFields(i)->GetField();
    if (zbCompareTextAscii(keyField ? keyField->Name() : std::string(), name) == 0) match = i;
  }
  if (match < 0)
    throw EzbInternalSQLException(std::string("Referenced field \"%s\" must be in the grouping list."), {name});
  const uint8_t* bytes = group->KeyValues;
  // The key starts with a null bitmap, one bit per key field, and a set bit means null. Field 10
  // is in byte 10 >> 3 = 1, at bit 10 & 7 = 2.
  if ((bytes[match >> 3] >> (match & 7)) & 1) return Variant::Null();
  // Field offsets count from KeyFieldsOffset, not from the start of the key: with 2 and a field
  // offset of 8 the value begins at byte 10.
  return zbNativeToVariant(aCast ? aAsType : sfpType, sfpCodepage, sfpUnits, sfpDecPl,
                           bytes + group->KeyFieldsOffset + keyField->Offset(), fFieldBufferLength);
}

// Returns false when the field was set to null and true when a value was handed on.
bool TzbSqlFieldProxy::SetValue(const Variant& aValue, bool aTruncate, bool aTrimBlanks) {
  if (!FOwnerTable) ProxiesFieldAssertionFailure(__LINE__);
  // All three conditions must hold to refuse the write. A read-only table still takes values while
  // a range is being set, or when it works on a record buffer that is not its own.
  if (FOwnerTable->IsReadOnly() && !FOwnerTable->InSetRange() && FOwnerTable->UsesOwnRecordBuffer())
    throw EzbInternalSQLException(std::string("The value of column %s.%s cannot be modified in this context"),
                                  {FOwnerTable->Name(), Name()});
  const int32_t decimals = IsCharType(sfpType) && !aTrimBlanks ? 0 : sfpDecPl;
  if (aValue.IsEmpty() || aValue.IsNull()) {
    // The BLOB goes first: once the field is null, GetBLOBNo returns 0 and the BLOB could no
    // longer be found.
    if (FIsBlob) DeleteBLOB();
    SetFieldToNull();
    return false;
  }
  if (FIsBlob) {
    SetBLOBValue(aValue);
    return true;
  }
  // Converted aside first: a value the column cannot hold leaves the record
  // as it was.
  // Most fields fit the stack; only wide ones take the heap.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* bytes = small;
  if (fFieldBufferLength > static_cast<int32_t>(sizeof(small))) {
    large.resize(static_cast<size_t>(fFieldBufferLength));
    bytes = large.data();
  }
  // Clears what the conversion may leave untouched, so no leftover stack bytes reach the record
  // behind a short value.
  std::memset(bytes, 0, static_cast<size_t>(fFieldBufferLength));
  try {
    zbVariantToNativeEx(*FFormatSettings, sfpType, sfpCodepage, sfpUnits, decimals, aValue, bytes,
                        fFieldBufferLength, aTruncate);
  } catch (const EzbBaseException& e) {
    // Adds the column name to the message. The record has not been touched at this point.
    throw EzbInternalSQLException(e.GetProcessedErrorString() + " [Field: " + Name() + "]");
  }
  FFieldsDescriptor->SetRecordField(FIndex, RecordBuffer(), bytes);
  return true;
}

// --- BLOBs --------------------------------------------------------------------

void TzbSqlFieldProxy::BlobFailure(uint32_t aCode) { throw EzbSqlFieldProxyException(static_cast<int64_t>(aCode)); }

// The record holds only the BLOB's number; 0 means there is none. The copy by memcpy avoids a
// misaligned read, as the field may start at any offset.
int64_t TzbSqlFieldProxy::GetBLOBNo() {
  if (IsNull()) return 0;
  int64_t number = 0;
  std::memcpy(&number, RecordBuffer() + fFieldBufferOffset, sizeof(number));
  return number;
}

// Stores 0 as null, so that GetBLOBNo gives 0 back and the two stay in step.
void TzbSqlFieldProxy::SetBLOBNo(int64_t aValue) {
  if (aValue == 0) {
    SetFieldToNull();
    return;
  }
  uint8_t bytes[8] = {};
  std::memcpy(bytes, &aValue, sizeof(aValue));
  FFieldsDescriptor->SetRecordField(FIndex, RecordBuffer(), bytes);
}

// A BLOB of length 0 reads as Null, just as a missing one does. Text BLOBs come back as wide
// strings, others as a byte array.
Variant TzbSqlFieldProxy::GetBLOBValue() {
  const int64_t number = GetBLOBNo();
  if (number == 0) return Variant::Null();
  // Passed to both calls below, so that length and content belong to the same version of the BLOB.
  const bool readOrg = FOwnerTable->IsOld();
  uint32_t length = 0;
  if (const uint32_t code = FCursor->BlobGetLength(FIndex, number, length, readOrg)) BlobFailure(code);
  if (length == 0) return Variant::Null();
  // The size hint is capped at 1u << 30 to fit the signed parameter; the read still asks for the
  // full length.
  TzbMemoryStream stream(static_cast<int32_t>(std::min<uint32_t>(length, 1u << 30)));
  if (const uint32_t code = FCursor->BlobRead(FIndex, number, 0, length, &stream, readOrg)) BlobFailure(code);
  // A read that delivers other than the length it announced is a failure
  // too: the value would be cut or padded silently.
  if (static_cast<uint32_t>(stream.Size()) != length) BlobFailure(zbErr::InvalidParameter);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  if (sfpType == zbtBlobWideMemo) {
    // Counts whole UTF-16 units, so an odd last byte is left out: 7 bytes give 3 characters.
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    return Variant(std::move(text));
  }
  if (sfpType == zbtBlobMemo) {
    TzbLocaleDescriptor* locale = FDescriptor->GetUsedLocaleDescriptor();
    return Variant(Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(data), length),
                                           locale ? locale->GetStorageCodepage() : 0)
                       .AsWideString());
  }
  return Variant(std::vector<uint8_t>(data, data + length));
}

// Turns the value into bytes first, then overwrites, removes or creates the BLOB, depending on
// whether one exists and whether there is anything to store.
void TzbSqlFieldProxy::SetBLOBValue(const Variant& aValue) {
  // Both buffers live to the end of the method because data points into one of them until the
  // write.
  std::vector<uint8_t> bytes;
  std::string ansi;
  const void* data = nullptr;
  uint32_t length = 0;
  if (aValue.IsArray()) {
    bytes = aValue.AsBytes();
    data = bytes.data();
    length = static_cast<uint32_t>(bytes.size());
  } else {
    // A wide string is stored as UTF-16 except in a zbtBlobMemo; other values become UTF-16 only
    // in a zbtBlobWideMemo. All else is written in the column's code page.
    const bool wide = aValue.OleStr() ? sfpType != zbtBlobMemo : sfpType == zbtBlobWideMemo;
    if (wide) {
      const std::u16string text = aValue.AsWideString();
      bytes.resize(text.size() * 2);
      if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
      data = bytes.data();
      length = static_cast<uint32_t>(bytes.size());
    } else {
      ansi = aValue.AsAnsiString(sfpCodepage);
      data = ansi.data();
      length = static_cast<uint32_t>(ansi.size());
    }
  }
  const int64_t number = GetBLOBNo();
  // An existing BLOB is changed in place and keeps its number, so the record needs no update
  // unless the new value is empty.
  if (number != 0) {
    if (length == 0) {
      DeleteBLOB();
      SetFieldToNull();
      return;
    }
    uint32_t current = 0;
    if (const uint32_t code = FCursor->BlobGetLength(FIndex, number, current, false)) BlobFailure(code);
    // The write replaces only the first length bytes. Without the truncation, 40 bytes written
    // over 100 would leave 60 old ones at the end.
    if (length < current)
      if (const uint32_t code = FCursor->BlobTruncate(FIndex, number, length)) BlobFailure(code);
    if (const uint32_t code = FCursor->BlobWrite(FIndex, number, 0, length, data)) BlobFailure(code);
    return;
  }
  if (length == 0) {
    SetFieldToNull();
    return;
  }
  int64_t created = 0;
  if (const uint32_t code = FCursor->BlobCreate(FIndex, created)) BlobFailure(code);
  if (const uint32_t code = FCursor->BlobWrite(FIndex, created, 0, length, data)) {
    // A BLOB created but not written is no one's: dropped again.
    FCursor->BlobDelete(FIndex, created);
    BlobFailure(code);
  }
  // The number enters the record only after the write has succeeded, so a failure leaves the field
  // null.
  SetBLOBNo(created);
}

// Removes the BLOB but leaves its number in the record. The caller has to change the field
// afterwards, as SetValue and SetBLOBValue do with SetFieldToNull.
void TzbSqlFieldProxy::DeleteBLOB() {
  const int64_t number = GetBLOBNo();
  if (number == 0) return;
  if (const uint32_t code = FCursor->BlobDelete(FIndex, number)) BlobFailure(code);
}

// Only the answer is used; the table name and source number are filled because the cursor call
// requires them.
bool TzbSqlFieldProxy::GetIsBlobRef() {
  if (IsNull()) return false;
  std::string table;
  int64_t sourceNumber = 0;
  return FCursor->sbcBlobIsLink(FIndex, GetBLOBNo(), table, sourceNumber);
}

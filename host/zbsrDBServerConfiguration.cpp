/*
 * Keeps component settings as rows of one system database table, one value to a row. A
 * TzbDBComponentConfiguration turns a setting name into a row name by adding "_Value" or
 * "_Default" and passes it to the store, which finds rows through one shared cursor. Reads and
 * writes take the padlock and then call EnsureStorage, which opens the database on first use;
 * StoreRow relies on both having been done. Failures to open are raised, while failures to write
 * end in LogFailure.
 */
#include "host/zbsrDBServerConfiguration.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"

namespace {

constexpr int32_t kComponentField = 0;
constexpr int32_t kNameField = 1;
constexpr const char* kValueField = "Value";
constexpr const char* kIndexName = "defaultindex";

constexpr const char* kNoSystemDatabaseText =
    "The server's settings cannot be read or stored: no system database folder is set";

// The order of the AddField calls fixes the field numbers: Component is 0 and Name 1, as
// kComponentField and kNameField repeat. A field added ahead of them would make both constants
// point at the wrong column.
void BuildSettingsDictionary(TzbDataDictionary& aDict) {
  auto* record = static_cast<TzbHeapRecordDescriptor*>(
      aDict.AddRecordDescriptor(TzbBaseTableDescriptor::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  record->SetRecordEngine("Variable");
  aDict.AddBlobDescriptor();
  TzbFieldsDescriptor& fields = *aDict.FieldsDescriptor();
  fields.AddField("Component", "", zbtWideString, zbSystemSettingsKeyLength, 0, true);
  fields.AddField("Name", "", zbtWideString, zbSystemSettingsKeyLength, 0, true);
  // A wide memo keeps any text: an 8-bit memo would lose what its code page
  // cannot hold, and the write would fail.
  fields.AddField(kValueField, "", zbtBlobWideMemo, 0, 0, false);
  TzbMainIndicesDescriptor& indices = *aDict.EnsureIndicesDescriptor();
  indices.RemoveIndex("Sequential Access Index");
  TzbIndexDescriptor* index =
      indices.AddIndex(kIndexName, 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  for (const int32_t field : {kComponentField, kNameField}) {
    auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
        key->Add(field, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
    text->SetIgnoreCase(true);
  }
  indices.SetDefaultIndex(aDict.GetIndexFromName(kIndexName));
  aDict.CheckValid(true);
}

// A key the fields cannot hold names no row: cut short, it would name
// another one.
bool KeyFits(const std::string& aComponent, const std::string& aRow) {
  // Length is counted after conversion because the fields hold UTF-16 units, not bytes: 200
  // letters "é" are 400 bytes of UTF-8 but 200 units, and fit. The six units of "_Value" count
  // too, so a setting name may have at most 194.
  return zbUtf8ToUtf16(aComponent).size() <= zbSystemSettingsKeyLength &&
         zbUtf8ToUtf16(aRow).size() <= zbSystemSettingsKeyLength;
}

// What a failed write's log line says of the error: its code or class, as
// an error text might quote the value.
std::string FailureOf(std::exception_ptr aError) {
  try {
    std::rethrow_exception(aError);
  } catch (const EzbBaseException& e) {
    return "error " + std::to_string(e.GetErrorCode());
  } catch (const Exception& e) {
    return e.ClassName();
  } catch (...) {
  }
  return "an unknown error";
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbDBServerConfiguration

TzbDBServerConfiguration::TzbDBServerConfiguration(std::string aFileName, TzbLoggableComponent* aLogOwner,
                                                   std::string aTableName)
    : TzbBaseServerConfiguration(std::move(aFileName)), fLogOwner(aLogOwner), fTableName(std::move(aTableName)) {}

TzbDBServerConfiguration::~TzbDBServerConfiguration() {
  // The cursor goes before its database.
  fTable.Reset();
  fDatabase.reset();
}

bool TzbDBServerConfiguration::CreateTable() {
  std::unique_ptr<TzbSystemDatabase> database;
  if (!zbOpenSystemDatabase(database)) throw EzbBaseException(kNoSystemDatabaseText);
  TzbDataDictionary dict;
  BuildSettingsDictionary(dict);
  return database->EnsureTable(fTableName, dict);
}

void TzbDBServerConfiguration::OpenTable() {
  std::unique_ptr<TzbSystemDatabase> database;
  if (!zbOpenSystemDatabase(database)) throw EzbBaseException(kNoSystemDatabaseText);
  if (!database->TableExists(fTableName))
    throw EzbBaseException(zbErr::ObjectNotFound, "The settings table \"%s\" is missing", {fTableName});
  TzbIntf<TzbsdCursorWrapper> table = database->GetTable(fTableName);
  // The members are set only after GetTable has succeeded. EnsureStorage takes a non-null
  // fDatabase to mean the store is open, so setting it earlier would leave a store that looks open
  // but has no cursor when GetTable raises.
  fDatabase = std::move(database);
  fTable = std::move(table);
}

bool TzbDBServerConfiguration::EnsureStorage() {
  // ReadRow and the other operations already hold this padlock when they call here, so it has to
  // be one that the same thread can take again.
  TzbPadlockHold hold(fPadlock);
  if (fDatabase) return false;
  if (zbSystemDatabaseFolder().empty()) throw EzbBaseException(kNoSystemDatabaseText);
  try {
    const bool created = CreateTable();
    OpenTable();
    return created;
  } catch (const EzbBaseException& e) {
    throw EzbBaseException(e.GetErrorCode(), "The settings table \"%s\" could not be opened: %s",
                           {fTableName, std::string(e.what())});
  } catch (const Exception& e) {
    throw EzbBaseException("The settings table \"" + fTableName + "\" could not be opened: " + e.what());
  }
}

void TzbDBServerConfiguration::EnsureComponentConfiguration(const std::string&, const TzbBaseSettings&) {}

std::unique_ptr<TzbBaseComponentConfiguration> TzbDBServerConfiguration::GetComponentConfiguration(
    const std::string& aComponent) {
  // The returned object keeps a bare pointer to this store and must not outlive it. Nothing is
  // opened until a value is read or written.
  return std::make_unique<TzbDBComponentConfiguration>(this, aComponent);
}

void TzbDBServerConfiguration::Save() {}

std::string TzbDBServerConfiguration::ReadRow(const std::string& aComponent, const std::string& aRow,
                                              const std::string& aDefault) {
  // The padlock covers the whole read, since the seek, the null test and the BLOB read all depend
  // on where the one shared cursor stands; a seek by another thread in between would swap the row.
  TzbPadlockHold hold(fPadlock);
  EnsureStorage();
  if (!KeyFits(aComponent, aRow)) return aDefault;
  TzbsdCursorWrapper& table = *fTable.Get();
  if (!table.FindKey(kIndexName, {Variant(zbUtf8ToUtf16(aComponent)), Variant(zbUtf8ToUtf16(aRow))}))
    return aDefault;
  // The seek read-locks the row; a read needs no lock.
  table.Cursor()->RecordLockRelease(true);
  // A null field may still carry the number of its last BLOB.
  const int32_t value = table.FieldsDescriptor()->GetFieldFromName(kValueField);
  // A row that exists with a null value gives an empty text, not aDefault, which is for a missing
  // row or a key that does not fit.
  if (table.FieldsDescriptor()->IsRecordFieldNull(value, table.RecordBuffer())) return {};
  return table.GetBlob(kValueField);
}

void TzbDBServerConfiguration::WriteRow(const std::string& aComponent, const std::string& aRow,
                                        const std::string& aValue) {
  TzbPadlockHold hold(fPadlock);
  EnsureStorage();
  StoreRow(aComponent, aRow, aValue);
}

void TzbDBServerConfiguration::WriteRows(const std::vector<TzbSettingRow>& aRows) {
  TzbPadlockHold hold(fPadlock);
  EnsureStorage();
  auto& database = *fDatabase->Database();
  // The outer transaction of the batch. If it cannot start, no row is tried: StoreRow would
  // otherwise commit each row by itself, and a batch cut off half way would leave part of the
  // rows.
  if (const uint32_t started = database.TransactionStart(false, false); started != 0) {
    LogFailure("The settings", "", std::make_exception_ptr(EzbBaseException(static_cast<int64_t>(started))));
    return;
  }
  try {
    // StoreRow handles its own failure, so a bad row does not stop the loop: of three rows with
    // too long a key in the second, the first and third still go to the commit below.
    for (const TzbSettingRow& row : aRows) StoreRow(row.Component, row.Name, row.Value);
    const uint32_t result = database.TransactionCommit();
    if (result != 0) throw EzbBaseException(static_cast<int64_t>(result));
  } catch (...) {
    LogFailure("The settings", "", std::current_exception());
    database.TransactionRollback();
  }
}

bool TzbDBServerConfiguration::IsEmpty() {
  TzbPadlockHold hold(fPadlock);
  EnsureStorage();
  return fTable->_RecordCount() == 0;
}

// Each failure is kept in a variable and logged once at the end, after any rollback. A key that
// does not fit or a transaction that did not start leaves nothing to undo, so only the third
// branch rolls back.
void TzbDBServerConfiguration::StoreRow(const std::string& aComponent, const std::string& aRow,
                                        const std::string& aValue) {
  std::exception_ptr failure;
  if (!KeyFits(aComponent, aRow)) {
    failure = std::make_exception_ptr(EzbBaseException(zbErr::InvalidParameter));
  } else if (const uint32_t started = fDatabase->Database()->TransactionStart(false, false); started != 0) {
    failure = std::make_exception_ptr(EzbBaseException(static_cast<int64_t>(started)));
  } else {
    TzbsdCursorWrapper& table = *fTable.Get();
    try {
      if (table.FindKey(kIndexName, {Variant(zbUtf8ToUtf16(aComponent)), Variant(zbUtf8ToUtf16(aRow))}))
        table._Edit();
      else
        table._Insert();
      // The key fields are set on an edit too: the seek ignores case, so the row found for "PORT"
      // may be spelled "Port" and takes the new spelling.
      table._SetFieldByIndex(kComponentField, Variant(zbUtf8ToUtf16(aComponent)));
      table._SetFieldByIndex(kNameField, Variant(zbUtf8ToUtf16(aRow)));
      table.SetBlobValue(kValueField, aValue);
      table._Post();
      const uint32_t result = fDatabase->Database()->TransactionCommit();
      if (result != 0) throw EzbBaseException(static_cast<int64_t>(result));
    } catch (...) {
      failure = std::current_exception();
      try {
        // A failure before _Post completes can leave the shared cursor editing or inserting, and
        // the next operation would inherit that state. An error from _Cancel is dropped so that
        // the rollback still runs.
        if (table.State() != zbdsBrowse) table._Cancel();
      } catch (...) {
      }
      fDatabase->Database()->TransactionRollback();
    }
  }
  if (failure) LogFailure("The setting \"" + aRow + "\"", aComponent, failure);
}

void TzbDBServerConfiguration::LogFailure(const std::string& aWhat, const std::string& aComponent,
                                          std::exception_ptr aFailure) noexcept {
  try {
    // For "Port" of "Web" and code 12 the line reads: The setting "Port" of "Web" could not be
    // stored (error 12). WriteRows passes an empty component, which drops the middle part.
    const std::string of = aComponent.empty() ? std::string() : " of \"" + aComponent + "\"";
    const std::string text = aWhat + of + " could not be stored (" + FailureOf(aFailure) + ")";
    // Who must know that a value did not reach the store (a key drawn
    // once) asks Errors.
    Errors().Add(text);
    if (fLogOwner) fLogOwner->lcLog(text, 0, lpError);
  } catch (...) {
    // The caller is not told of a failed write; nor of a failed log line.
  }
}

// ---------------------------------------------------------------------------
// TzbDBComponentConfiguration

TzbDBComponentConfiguration::TzbDBComponentConfiguration(TzbDBServerConfiguration* aServerConfiguration,
                                                         std::string aComponent)
    : TzbBaseComponentConfiguration(aServerConfiguration),
      fServerConfiguration(aServerConfiguration),
      fComponent(std::move(aComponent)) {}

Variant TzbDBComponentConfiguration::GetValue(const std::string& aName, const Variant& aDefault) {
  if (fComponent.empty()) return aDefault;
  // The stored default is read first because it serves as the fallback text of the second read,
  // where it comes back when there is no "_Value" row.
  const std::string d = zbStoredSettingDefault(fServerConfiguration->ReadRow(fComponent, aName + "_Default", ""));
  return zbStoredSettingValue(fServerConfiguration->ReadRow(fComponent, aName + "_Value", d), aDefault);
}

void TzbDBComponentConfiguration::SetValue(const std::string& aName, const Variant& aValue) {
  // GetValue cannot read rows without a component key, so none is written.
  if (fComponent.empty()) return;
  fServerConfiguration->WriteRow(fComponent, aName + "_Value", VarToStr(aValue));
}

void TzbDBComponentConfiguration::SetValueStream(const std::string& aName, TStream& aStream) {
  SetValue(aName, Variant(zbSettingStreamToHex(aStream)));
}

void TzbDBComponentConfiguration::GetValueStream(const std::string& aName, TStream& aStream) {
  // The rewriting of "TRUE" and "FALSE" in GetValue cannot damage a stored stream, as neither word
  // can be spelled in hexadecimal digits.
  zbSettingHexToStream(VarToStr(GetValue(aName, Variant(std::string()))), aStream, aName, fComponent);
}

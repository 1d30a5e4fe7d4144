/*
 * Copies the rows of a source dataset into a temporary table, opens that table as its own, and can
 * pass later changes on to SQL statements run in the source's database. Opening creates and fills
 * the table, then registers an update handler with the database's extender under the lower-cased
 * table name. From then on the extender attaches a cursor extender to each new cursor on that
 * table, and its insert, modify and delete events run the handler's statements. Closing goes in
 * the order cursor, handler, table, since the cursor extender holds a plain pointer to the
 * handler.
 */
#include "client/zbCachedDataSet.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/zbQuery.h"
#include "client/zbStatementDataSet.h"
#include "client/zbdbConversion.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"

namespace {

// The UTF-8 code page, in which string parameters are converted.
constexpr uint16_t kParamCodePage = 65001;

std::string Lower(std::string aText) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would otherwise be.
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

std::string Quoted(const std::string& aName) { return "\"" + aName + "\""; }

// The table name of a cursor's full name: no folder, no extension.
std::string BareTableName(const std::string& aFullName) {
  // "temp/Cache:2" becomes "cache". The folder goes first, so a drive's colon is not taken for the
  // separator. A dot suffix stays, and HandlerFor drops it in its second lookup.
  std::string name = aFullName;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t colon = name.find(':');
  if (colon != std::string::npos) name.erase(colon);
  return Lower(name);
}

std::string WithoutExtension(const std::string& aName) {
  // Cuts at the last dot: "a.b.dat" gives "a.b".
  const size_t dot = aName.find_last_of('.');
  return dot == std::string::npos ? aName : aName.substr(0, dot);
}

bool IsBlobType(TzbFieldType aType) noexcept {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

[[noreturn]] void RaiseClientError(const TComponent* aComponent, const std::string& aMessage) {
  throw EzbDatabaseError::zbcCreate(aComponent, zbErr::InvalidParameter, aMessage);
}

// A failing statement call raised with aFormat and the server's text.
void CheckStatement(const TComponent* aComponent, uint32_t aResult, const char* aFormat, TStream& aStream) {
  if (aResult == 0) return;
  // The server's text, when there is one, goes into aFormat; otherwise the code alone makes the
  // message.
  const std::string text = zbReadErrorReply(aStream);
  if (text.empty()) throw EzbDatabaseError::zbcCreate(aComponent, aResult);
  throw EzbDatabaseError::zbcCreate(aComponent, aResult, aFormat, {std::string("\r\n"), text});
}

// A parameter's value as a statement parameter entry, as the query sends it.
void ParamToEntry(const TParam& aParam, TzbSqlParamDesc& aEntry) {
  // The mapper needs a size that fits the type. A wide string takes it from the value itself, 0
  // for null, and the two fixed-size types get their byte counts here.
  int32_t size = aParam.Size;
  switch (aParam.DataType) {
    case ftWideString: size = aParam.IsNull() ? 0 : static_cast<int32_t>(aParam.Value().AsString().size()); break;
    case ftLargeint: size = 8; break;
    case ftGuid: size = 16; break;
    default: break;
  }
  TzbFieldType type = aEntry.piDataType;
  int32_t zbSize = 0;
  TzbBaseVclFieldMapper::MapParamTypeAndSizeToZorbe(aParam.DataType, size, type, zbSize);
  aEntry.piDataType = type;
  aEntry.piData.clear();
  // A null leaves with its type set and its data empty.
  if (aParam.IsNull()) return;
  if (type == zbtBlob || type == zbtBlobGraphic)
    aEntry.piData = aParam.Value().AsBytes();
  else if (type == zbtBCD)
    zbVariantToBytes(type, kParamCodePage, 16, 4, aParam.Value(), aEntry.piData);
  else
    zbVariantToBytes(type, kParamCodePage, 0, 0, aParam.Value(), aEntry.piData);
}

}  // namespace

// ---------------------------------------------------------------------------
// Update objects and handlers

std::unique_ptr<TzbBaseUpdateHandler> TzbSqlUpdateObject::CreateUpdateHandler(TzbCachedDataSet* aDataSet) {
  auto handler = std::make_unique<TzbSqlUpdateHandler>(this, aDataSet);
  // Starting is a separate step after construction. If it raises, the handler is destroyed here,
  // so a handler that is returned has its statements ready.
  handler->Start();
  return handler;
}

// The database comes from the source dataset's cursor, so the statements run where the source's
// data lives and not in the cache's database.
TzbBaseUpdateHandler::TzbBaseUpdateHandler(TzbBaseUpdateObject* aUpdateObject, TzbCachedDataSet* aCachedDataSet)
    : buhUpdateObject(aUpdateObject),
      buhCachedDataSet(aCachedDataSet),
      buhDatabase(aCachedDataSet->SourceDataSet()->Cursor().Database()) {}

TzbSqlUpdateHandler::TzbSqlUpdateHandler(TzbSqlUpdateObject* aUpdateObject, TzbCachedDataSet* aCachedDataSet)
    : TzbBaseUpdateHandler(aUpdateObject, aCachedDataSet) {
  // All three texts are parsed before Start allocates a statement, so an unknown name raises
  // without anything to free.
  for (const TUpdateKind kind : {ukModify, ukInsert, ukDelete}) ParseKind(kind, aUpdateObject->suoGetSql(kind));
}

TzbSqlUpdateHandler::~TzbSqlUpdateHandler() {
  try {
    Stop();
  } catch (...) {
  }
}

// Turns one SQL text into a parameter list and a parallel list of field slots that ExecuteUpdate
// fills for each record. Names are resolved against the dataset's fields descriptor, so that must
// be set before a handler is created.
void TzbSqlUpdateHandler::ParseKind(TUpdateKind aKind, const std::string& aSql) {
  TzbCachedDataSet* dataSet = buhCachedDataSet;
  TzbDataset* source = dataSet->SourceDataSet();
  TzbFieldsDescriptor* fields = dataSet->FieldsDescriptor();
  auto* sqlObject = static_cast<TzbSqlUpdateObject*>(buhUpdateObject);
  TParams names;
  suhSqlText[aKind] = TzbQuery::ParseSqlParams(aSql, &names);
  TzbSqlParamList& list = suhSqlParams[aKind];
  // One slot for each parameter: 0 is a fixed value, a positive n is field n-1 of the new record,
  // a negative n is field -n-1 of the old record.
  std::vector<int32_t>& map = suhSqlParamFields[aKind];
  // Value parameters are converted once and shared by name and prefix.
  std::map<std::string, TzbSqlParamDesc> values;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names.Items(i)->Name;
    TzbSqlParamDesc entry;
    entry.piParamName = name;
    entry.piParamType = zbptInput;
    // Split at the first dollar sign: "Old$Price" gives the prefix "old" and the rest "Price". A
    // name without one has an empty prefix.
    const size_t dollar = name.find('$');
    const std::string prefix = dollar == std::string::npos ? std::string() : Lower(name.substr(0, dollar));
    const std::string rest = dollar == std::string::npos ? name : name.substr(dollar + 1);
    if (prefix == "sourceparam" || prefix == "param") {
      // The prefix is part of the key, as a source parameter and a parameter of the update object
      // may have the same name.
      const std::string key = prefix + "$" + Lower(rest);
      auto found = values.find(key);
      if (found == values.end()) {
        const TParam* param = nullptr;
        if (prefix == "sourceparam") {
          auto* statement = dynamic_cast<TzbStatementDataSet*>(source);
          if (!statement)
            RaiseClientError(dataSet, "SourceParams are only available if the SourceDataSet is a TzbStatementDataSet");
          param = statement->Params().FindParam(rest);
          if (!param) RaiseClientError(dataSet, "Unknown SourceParam " + Quoted(rest));
        } else {
          param = sqlObject->Params().FindParam(rest);
          if (!param) RaiseClientError(dataSet, "Unknown Param " + Quoted(rest));
        }
        TzbSqlParamDesc value;
        // The value is taken once, while the dataset opens. A parameter changed later does not
        // reach this handler.
        ParamToEntry(*param, value);
        found = values.emplace(key, std::move(value)).first;
      }
      entry.piDataType = found->second.piDataType;
      entry.piData = found->second.piData;
      list.push_back(std::move(entry));
      map.push_back(0);
      continue;
    }
    bool useOld;
    std::string fieldName;
    if (prefix == "old" || prefix == "new") {
      useOld = prefix == "old";
      fieldName = rest;
    } else {
      // A name without a known prefix is a field name as a whole. It means the old value in a
      // delete and the new value in an insert or modify.
      useOld = aKind == ukDelete;
      fieldName = name;
    }
    if (aKind == ukInsert && useOld)
      RaiseClientError(dataSet, "No old field values available in insert statement (" + name + ")");
    if (aKind == ukDelete && !useOld)
      RaiseClientError(dataSet, "No new field values available in delete statement (" + name + ")");
    int32_t field = -1;
    // The comparison ignores case. Without a fields descriptor the loop does not run, and the name
    // is reported as unknown.
    for (int32_t f = 0; fields && f < fields->FieldCount() && field < 0; ++f)
      if (fields->FieldDescriptor(f)->NameLowerCase() == Lower(fieldName)) field = f;
    if (field < 0) RaiseClientError(dataSet, "Unknown Field " + Quoted(fieldName));
    entry.piDataType = fields->FieldDescriptor(field)->FieldType();
    list.push_back(std::move(entry));
    // Field numbers are moved up by one so that field 0 can carry a sign: it becomes 1 for the new
    // and -1 for the old record, while 0 stays free for fixed values.
    map.push_back(useOld ? -(field + 1) : field + 1);
  }
}

void TzbSqlUpdateHandler::Start() {
  TzbAbstractDatabase* database = buhDatabase->AbstractDatabase();
  const uint32_t timeout = buhCachedDataSet->GetEffectiveTimeout();
  try {
    for (const TUpdateKind kind : {ukModify, ukInsert, ukDelete}) {
      TzbAbstractStatement* statement = nullptr;
      const uint32_t result = database->StatementAlloc(statement, timeout);
      if (result != 0) throw EzbDatabaseError::zbcCreate(buhCachedDataSet, result);
      // Stored before Prepare, so Stop in the catch below also frees the statement whose text
      // fails to prepare.
      suhStatements[kind] = statement;
      // A kind without text has its statement and never runs it.
      if (suhSqlText[kind].empty()) continue;
      TzbMemoryStream stream;
      CheckStatement(buhCachedDataSet, statement->Prepare(stQuery, zbUtf8ToUtf16(suhSqlText[kind]), &stream),
                     SzbQueryPrepareFailed, stream);
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void TzbSqlUpdateHandler::Stop() {
  for (TzbAbstractStatement*& statement : suhStatements) {
    if (!statement) continue;
    TzbAbstractStatement* s = statement;
    // Cleared before the free, so a second Stop, such as the destructor's after a failed Start,
    // does not free it again.
    statement = nullptr;
    TzbAbstractServerObject::FreeObject(s);
  }
}

// Fills a copy of the parsed parameters from the given records, sets them on the prepared
// statement and executes it. Does nothing for a kind without SQL text. Failures raise, and the
// cursor extender turns them into a result code.
void TzbSqlUpdateHandler::ExecuteUpdate(TUpdateKind aKind, TzbAbstractCursor* aCursor, const uint8_t* aOldData,
                                        const uint8_t* aNewData) {
  TzbAbstractStatement* statement = suhStatements[aKind];
  if (!statement || suhSqlText[aKind].empty()) return;
  // A copy, as the loop replaces types and data while the parsed list must serve the next record
  // unchanged.
  TzbSqlParamList params = suhSqlParams[aKind];
  TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
  for (size_t i = 0; i < params.size(); ++i) {
    const int32_t slot = suhSqlParamFields[aKind][i];
    if (slot == 0) continue;
    const uint8_t* record = slot < 0 ? aOldData : aNewData;
    // A modify passes both records, an insert the new one and a delete the old one. A slot for a
    // record that is not there raises here instead of reading through null.
    if (!record) throw EzbDatabaseError::zbcCreate(buhCachedDataSet, zbErr::InvalidParameter, "Invalid parameter.");
    const int32_t field = (slot < 0 ? -slot : slot) - 1;
    TzbFieldDescriptor* fd = fields->FieldDescriptor(field);
    TzbSqlParamDesc& entry = params[i];
    entry.piData.clear();
    // At least 8 bytes, so that a BLOB number fits whatever length the field reports.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(fd->Length(), 8)), 0);
    bool isNull = true;
    fields->GetRecordField(field, record, isNull, bytes.data());
    // The data was cleared above, so a null field goes out as an entry without data.
    if (isNull) continue;
    const TzbFieldType type = fd->FieldType();
    if (type == zbtChar || type == zbtShortString || type == zbtNullString || type == zbtWideString) {
      const Variant value = aCursor->GetFieldAsVariant(record, field);
      // Narrow string types are all sent as null-terminated strings, so the entry's type changes
      // along with the data. Wide strings keep their type.
      const TzbFieldType sent = type == zbtWideString ? zbtWideString : zbtNullString;
      entry.piDataType = sent;
      zbVariantToBytes(sent, kParamCodePage, 0, 0, value, entry.piData);
    } else if (IsBlobType(type)) {
      // The field holds only a BLOB number of the cache table, which means nothing to the source's
      // database, so the content itself is read and sent. A negative slot reads the BLOB as it was
      // before the edit.
      int64_t blobNr = 0;
      std::memcpy(&blobNr, bytes.data(), sizeof(blobNr));
      uint32_t length = 0;
      CheckStatement(buhCachedDataSet, aCursor->BlobGetLength(field, blobNr, length, slot < 0), "%s%s",
                     *std::make_unique<TzbMemoryStream>());
      // An empty BLOB goes out like a null, as an entry without data.
      if (length == 0) continue;
      TzbMemoryStream stream;
      const uint32_t read = aCursor->BlobRead(field, blobNr, 0, length, &stream, slot < 0);
      if (read != 0) throw EzbDatabaseError::zbcCreate(buhCachedDataSet, read);
      const auto* data = static_cast<const uint8_t*>(stream.Memory());
      entry.piData.assign(data, data + stream.Size());
      // Memo text gets a terminator: one zero byte for narrow text, two for wide.
      if (type == zbtBlobMemo) entry.piData.push_back(0);
      if (type == zbtBlobWideMemo) entry.piData.insert(entry.piData.end(), {0, 0});
    } else {
      // Takes the padding off again: a 4-byte field read into the 8-byte buffer is sent as 4
      // bytes.
      bytes.resize(static_cast<size_t>(fd->Length()));
      entry.piData = std::move(bytes);
    }
  }
  TzbMemoryStream paramsStream;
  if (!params.empty())
    CheckStatement(buhCachedDataSet, statement->SetParams(params, &paramsStream), SzbQuerySetParamsFailed,
                   paramsStream);
  TzbMemoryStream execStream;
  TzbAbstractCursor* result = nullptr;
  const uint32_t code = statement->Exec(result, omReadOnly, &execStream);
  // The cursor is freed first in either case, so neither raise below leaks it. A result set from a
  // successful statement is an error, since an update has no use for rows.
  if (result) {
    TzbAbstractServerObject::FreeObject(result);
    if (code == 0) RaiseClientError(buhCachedDataSet, "Statement returned a result set");
  }
  CheckStatement(buhCachedDataSet, code, SzbQueryExecFailed, execStream);
}

// ---------------------------------------------------------------------------
// Extenders

TzbCachedDataSetDatabaseExtender::TzbCachedDataSetDatabaseExtender(TzbAbstractDatabase* aDatabase)
    : TzbBaseEngineExtender(nullptr, aDatabase, zbEngineActionBit(eaDestroy) | zbEngineActionBit(eaChildCreate)) {}

TzbCachedDataSetDatabaseExtender::~TzbCachedDataSetDatabaseExtender() {
  // Freed from the last, as the database goes.
  while (!cdsdeDataSets.empty()) cdsdeDataSets.erase(std::prev(cdsdeDataSets.end()));
}

TzbCachedDataSetDatabaseExtender* TzbCachedDataSetDatabaseExtender::For(TzbAbstractDatabase* aDatabase) {
  // One extender serves a database: it is created on the first call and found again by its class
  // afterwards.
  if (auto* found = static_cast<TzbCachedDataSetDatabaseExtender*>(
          aDatabase->GetExtenderOfType(TzbCachedDataSetDatabaseExtender::StaticClass())))
    return found;
  auto* extender = new TzbCachedDataSetDatabaseExtender(aDatabase);
  extender->Attach();
  return extender;
}

void TzbCachedDataSetDatabaseExtender::AddDataSet(TzbCachedDataSet* aDataSet) {
  // Without an update object nothing is registered, and changes stay in the cache table.
  if (!aDataSet->UpdateObject()) return;
  const std::string key = Lower(aDataSet->UsedTableName());
  {
    TzbPadlockHold guard(cdsdeLock);
    // The key is lower-cased, so "Cache" and "cache" collide in one database.
    if (cdsdeDataSets.count(key)) throw EzbDatabaseError::zbcCreate(aDataSet, "Duplicate cache table " + key);
  }
  // Runs without the lock, since it allocates and prepares statements through the engine.
  std::unique_ptr<TzbBaseUpdateHandler> handler = aDataSet->UpdateObject()->CreateUpdateHandler(aDataSet);
  // A plain pointer: the map owns the handler, and whoever erases the entry clears this pointer.
  aDataSet->cdsUpdateHandler = handler.get();
  TzbPadlockHold guard(cdsdeLock);
  cdsdeDataSets.emplace(key, std::move(handler));
}

void TzbCachedDataSetDatabaseExtender::RemoveDataSet(TzbCachedDataSet* aDataSet) {
  // Declared outside the locked block, so the handler is destroyed at the end of the method, after
  // the lock is released and the dataset's pointer is cleared.
  std::unique_ptr<TzbBaseUpdateHandler> handler;
  {
    TzbPadlockHold guard(cdsdeLock);
    auto found = cdsdeDataSets.find(Lower(aDataSet->UsedTableName()));
    if (found == cdsdeDataSets.end()) return;
    handler = std::move(found->second);
    cdsdeDataSets.erase(found);
  }
  aDataSet->cdsUpdateHandler = nullptr;
}

TzbBaseUpdateHandler* TzbCachedDataSetDatabaseExtender::HandlerFor(const std::string& aTableName) {
  TzbPadlockHold guard(cdsdeLock);
  auto found = cdsdeDataSets.find(aTableName);
  // The cursor's name may carry an extension that the dataset's does not: "cache.dat" is then
  // looked up as "cache".
  if (found == cdsdeDataSets.end()) found = cdsdeDataSets.find(WithoutExtension(aTableName));
  return found == cdsdeDataSets.end() ? nullptr : found->second.get();
}

// Handles two events: when the database goes, it drops all handlers; after a child was created, it
// ties a cursor on a registered table to that table's handler.
uint32_t TzbCachedDataSetDatabaseExtender::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  if (aAction == eaDestroy) {
    TzbPadlockHold guard(cdsdeLock);
    while (!cdsdeDataSets.empty()) {
      auto last = std::prev(cdsdeDataSets.end());
      try {
        // The dataset may outlive the database, so its pointer is cleared before the handler is
        // destroyed.
        last->second->CachedDataSet()->cdsUpdateHandler = nullptr;
      } catch (...) {
      }
      cdsdeDataSets.erase(last);
    }
    return 0;
  }
  // Acts only after the creation. The first argument is the new object, which need not be a
  // cursor.
  if (aAction != eaChildCreate || aBefore || aArgs.size() == 0) return 0;
  auto* cursor = dynamic_cast<TzbAbstractCursor*>(aArgs.begin()->O);
  if (!cursor) return 0;
  if (TzbBaseUpdateHandler* handler = HandlerFor(BareTableName(cursor->FullName()))) {
    auto* extender = new TzbCachedDataSetCursorExtender(cursor, handler);
    extender->Attach();
  }
  return 0;
}

TzbCachedDataSetCursorExtender::TzbCachedDataSetCursorExtender(TzbAbstractCursor* aCursor,
                                                               TzbBaseUpdateHandler* aUpdateHandler)
    : TzbBaseEngineExtender(nullptr, aCursor,
                            zbEngineActionBit(eaRecordInsert) | zbEngineActionBit(eaRecordModify) |
                                zbEngineActionBit(eaRecordDelete)),
      cdsceCursor(aCursor),
      cdsceUpdateHandler(aUpdateHandler) {}

// Acts after the cache table has taken the change. Insert has the new record as its second
// argument, modify the old and the new one, delete the old one as its first.
uint32_t TzbCachedDataSetCursorExtender::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  if (aBefore) return 0;
  std::vector<const TzbActionArg*> args;
  for (const TzbActionArg& arg : aArgs) args.push_back(&arg);
  try {
    switch (aAction) {
      case eaRecordInsert:
        if (args.size() >= 2) cdsceUpdateHandler->RecordInserted(cdsceCursor, static_cast<uint8_t*>(args[1]->P));
        break;
      case eaRecordModify:
        if (args.size() >= 2)
          cdsceUpdateHandler->RecordModified(cdsceCursor, static_cast<uint8_t*>(args[0]->P),
                                             static_cast<uint8_t*>(args[1]->P));
        break;
      case eaRecordDelete:
        if (args.size() >= 1) cdsceUpdateHandler->RecordDeleted(cdsceCursor, static_cast<uint8_t*>(args[0]->P));
        break;
      default: break;
    }
  } catch (...) {
    // The engine expects a result code from a notification, so exceptions do not pass this point.
    return cdsceCursor->asoConvertException(std::current_exception());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The cached dataset

TzbCachedDataSet::TzbCachedDataSet(TComponent* aOwner) : TzbTable(aOwner) {}

// Closed here, while this class's overrides still apply; from a base destructor its
// FreeServerCursor would no longer be reached and the cache table would remain.
TzbCachedDataSet::~TzbCachedDataSet() { Close(); }

void TzbCachedDataSet::SetSourceDataSet(TzbDataset* aValue) {
  if (aValue == this) RaiseError("TzbCachedDataSet cant reference itself");
  CheckInactive();
  cdsSourceDataSet = aValue;
}

void TzbCachedDataSet::SetTableName(const std::string& aValue) {
  CheckInactive();
  // Kept apart from the inherited table name, which FillCache sets. An empty name makes it
  // generate one.
  cdsTableName = aValue;
}

void TzbCachedDataSet::SetUpdateObject(TzbBaseUpdateObject* aValue) {
  CheckInactive();
  cdsUpdateObject = aValue;
}

bool TzbCachedDataSet::GetCanModify() {
  return Active() && !ReadOnly() && Cursor().Database() && !Cursor().Database()->ReadOnly();
}

TzbCachedDataSetDatabaseExtender* TzbCachedDataSet::DatabaseExtender() {
  return TzbCachedDataSetDatabaseExtender::For(Cursor().Database()->AbstractDatabase());
}

void TzbCachedDataSet::OpenServerCursor() {
  // The cache table is built anew at each open, so definitions from an earlier one must not
  // remain.
  FieldDefs().Clear();
  IndexDefs().Clear();
  IndexDefs().SetUpdated(false);
  if (!cdsSourceDataSet) RaiseError(zbErr::InvalidParameter, "SourceDataSet is not assigned");
  TzbDataset& source = *cdsSourceDataSet;
  // Both states are remembered so that the source can be left as it was found.
  const bool wasOpen = source.Active();
  const bool writeOnly = source.WriteOnlyFlag();
  if (!wasOpen) {
    // Opened only to be read through its cursor: it reads no records itself.
    source.SetWriteOnly(true);
    try {
      source.Open();
    } catch (...) {
      source.SetWriteOnly(writeOnly);
      throw;
    }
  }
  // A source that was already open is left open. A failing Close is swallowed, so it cannot hide
  // the error that FillCache raised.
  auto restoreSource = [&] {
    if (wasOpen) return;
    try {
      source.Close();
    } catch (...) {
    }
    source.SetWriteOnly(writeOnly);
  };
  try {
    FillCache(source, wasOpen);
  } catch (...) {
    restoreSource();
    throw;
  }
  // Runs after success too: the rows are copied by then, and the cache does not need the source's
  // cursor.
  restoreSource();
}

void TzbCachedDataSet::FillCache(TzbDataset& aSource, bool aWasOpen) {
  // The object's address makes the generated name differ between datasets that exist at the same
  // time in this process.
  const std::string name =
      !cdsTableName.empty() ? cdsTableName : "CachedDataSet_" + std::to_string(reinterpret_cast<uintptr_t>(this));
  // The base's method, called by its qualified name, sets the table to open and leaves
  // cdsTableName as the user gave it.
  TzbTable::SetTableName(name);
  TzbDatabase& database = *Cursor().Database();

  // The cache table: the source's fields, numbers kept as plain numbers,
  // then the added fields and indices.
  {
    auto dictionary = std::make_unique<TzbDataDictionary>();
    dictionary->AssignOnlyFields(aSource.TableDescriptor());
    TzbFieldsDescriptor* fields = dictionary->FieldsDescriptor();
    bool retyped = false;
    for (int32_t i = 0; i < fields->FieldCount(); ++i) {
      TzbFieldDescriptor* fd = fields->FieldDescriptor(i);
      // Such fields would get numbers of their own in the cache. As plain 32-bit fields they keep
      // the source's values.
      if (fd->FieldType() == zbtAutoInc || fd->FieldType() == zbtRecRev) {
        fd->SetTypeAndSize(zbtWord32, 0, 0, false);
        retyped = true;
      }
    }
    // Done once after the loop, as a changed type can move the fields behind it.
    if (retyped) fields->UpdateSetupAndOffsets();
    if (cdsOptions.Contains(cdsoCopyIndices))
      if (auto* indexed = dynamic_cast<TzbIndexDataSet*>(&aSource)) {
        indexed->UpdateIndexDefs();
        if (indexed->IndexDefs().Count() > 0)
          AddIndexDefsToDictionary(indexed->IndexDefs(), fields, dictionary->EnsureIndicesDescriptor());
      }
    // Added fields come after the copied ones, so a source field and its copy share an index. The
    // record loop below relies on that.
    for (int i = 0; i < cdsAddFieldDefs.Count(); ++i) {
      const TFieldDef& def = *cdsAddFieldDefs.Items(i);
      if (!TzbBaseVclFieldMapper::AddDescriptorForFieldDef(fields, def))
        RaiseError(zbErr::InvalidFieldType, "Field type \"ft" + FieldTypeName(def.DataType) +
                                                "\" specified for field \"" + def.Name + "\" is not supported");
    }
    if (cdsAddIndexDefs.Count() > 0)
      AddIndexDefsToDictionary(cdsAddIndexDefs, fields, dictionary->EnsureIndicesDescriptor());
    bool hasBlob = false;
    for (int32_t i = 0; i < fields->FieldCount(); ++i) hasBlob = hasBlob || IsBlobType(fields->FieldDescriptor(i)->FieldType());
    // Checked after the additions, since the one BLOB field may be an added one.
    if (hasBlob && !dictionary->BlobDescriptor()) dictionary->AddBlobDescriptor();
    // Called last, so the event sees the complete dictionary and can still change it before the
    // table is made.
    if (OnCreateTable) OnCreateTable(this, dictionary.get());
    database.CreateTable(false, name, "", dictionary.get(), tsTempDatabase);
  }
  // Set once the table exists. FreeServerCursor takes a non-empty name as a table to delete.
  cdsUsedTableName = name;

  TzbAbstractDatabase* abstractDatabase = database.AbstractDatabase();
  TzbAbstractCursor* fill = nullptr;
  bool registered = false;
  try {
    CheckError(abstractDatabase->CursorOpen(fill, name, "", omReadWrite, smShared, GetEffectiveTimeout(), false));
    // The rows are to arrive as the source has them, without defaults, new numbers or validation.
    for (const char* option : {"INSERT_OPTIONS_SETDEFAULT", "INSERT_OPTIONS_SETAUTOINC", "INSERT_OPTIONS_VALIDATE"})
      CheckError(fill->OptionSet(option, "FALSE"));
    TzbFieldsDescriptor* cacheFields = fill->TableDescriptor()->FieldsDescriptor();
    TzbAbstractCursor* from = aSource.AbstractCursor();
    TzbFieldsDescriptor* sourceFields = from->TableDescriptor()->FieldsDescriptor();
    // With equal field counts a batch goes into the cache as received. Added fields make the
    // records longer, so each one is then rebuilt.
    const bool sameShape = cacheFields->FieldCount() == sourceFields->FieldCount();
    std::vector<int32_t> sourceBlobs;
    sourceFields->HasBlobFields(&sourceBlobs);
    const int32_t sourceLength = sourceFields->RecordLength();

    TzbMemoryStream batch;
    batch.SetCapacity(std::max(cdsBatchSize, 64));
    // The source's own open may have read ahead: the copy starts at its
    // beginning either way.
    (void)aWasOpen;
    CheckError(from->SetToBegin());
    // The server's cut-off counts the batch header: below it no record
    // would fit, so at least one goes into each batch.
    const int32_t cutOff = std::max(cdsBatchSize, 9);
    std::vector<uint8_t> record(static_cast<size_t>(cacheFields->RecordLength()) + 8);
    std::vector<uint8_t> value(64);
    for (bool last = false; !last;) {
      batch.SetSize(0);
      uint32_t result;
      do {
        // After a filter timeout the same call is made again until the source says to cancel; the
        // timeout code is then raised.
        result = from->RecordGetBatch(cutOff, TzbRecordGetBatchExOptions{gboBlobs}, &batch, 0, true);
      } while (result == zbErr::FilterTimedOut && !aSource.CancelOnFilterTimeout());
      CheckError(result);
      // A batch starts with 8 bytes: a 4-byte status and a 4-byte record count.
      if (batch.Size() < 8) RaiseError(zbErr::InvalidParameter, "Damaged record batch");
      auto* bytes = static_cast<uint8_t*>(batch.Memory());
      uint32_t status;
      std::memcpy(&status, bytes, 4);
      int32_t records;
      std::memcpy(&records, bytes + 4, 4);
      // An empty batch without status cannot move on: it ends the copy.
      if (status == zbErr::AtEndOfTable || (status == 0 && records == 0)) last = true;
      else if (status != 0) CheckError(status);
      // The status told how the read ended and is cleared before the batch is used for inserting.
      // A batch that reports the end of the table can still hold records, so it is processed like
      // the others.
      std::memset(bytes, 0, 4);
      if (sameShape) {
        CheckError(fill->RecordInsertBatch(&batch));
        continue;
      }
      int32_t count;
      std::memcpy(&count, bytes + 4, 4);
      // The records follow the header, each with a 4-byte length in front.
      size_t at = 8;
      const size_t size = static_cast<size_t>(batch.Size());
      for (int32_t n = 0; n < count; ++n) {
        uint32_t length;
        if (at + 4 > size) RaiseError(zbErr::InvalidParameter, "Damaged record batch");
        std::memcpy(&length, bytes + at, 4);
        const uint8_t* entry = bytes + at + 4;
        // Checked before the record is read: with the length field at 8, a length of 100 needs a
        // batch of at least 112 bytes.
        if (length < static_cast<uint32_t>(sourceLength) || at + 4 + length > size)
          RaiseError(zbErr::InvalidParameter, "Damaged record batch");
        // Starts each record afresh, so null and added fields keep nothing from the record before.
        cacheFields->InitRecord(record.data());
        for (int32_t f = 0; f < sourceFields->FieldCount(); ++f) {
          const int32_t fieldLength = sourceFields->FieldDescriptor(f)->Length();
          if (value.size() < static_cast<size_t>(fieldLength)) value.resize(static_cast<size_t>(fieldLength));
          bool isNull = true;
          sourceFields->GetRecordField(f, entry, isNull, value.data());
          if (isNull) continue;
          // In a batch a BLOB field holds an offset from the batch's start, where a 4-byte length
          // and the bytes follow. Both are checked against the batch size before use.
          if (std::find(sourceBlobs.begin(), sourceBlobs.end(), f) != sourceBlobs.end()) {
            int64_t offset = 0;
            std::memcpy(&offset, value.data(), sizeof(offset));
            uint32_t blobLength = 0;
            if (offset < 0 || static_cast<size_t>(offset) + 4 > size)
              RaiseError(zbErr::InvalidParameter, "Damaged record batch");
            std::memcpy(&blobLength, bytes + offset, 4);
            if (static_cast<size_t>(offset) + 4 + blobLength > size)
              RaiseError(zbErr::InvalidParameter, "Damaged record batch");
            // An empty BLOB is not created, and the field stays as InitRecord left it.
            if (blobLength == 0) continue;
            int64_t blobNr = 0;
            CheckError(fill->BlobCreate(f, blobNr));
            const uint32_t written = fill->BlobWrite(f, blobNr, 0, blobLength, bytes + offset + 4);
            if (written != 0) {
              // No record refers to the new BLOB yet, so it is deleted before the error is raised.
              fill->BlobDelete(f, blobNr);
              CheckError(written);
            }
            cacheFields->SetRecordField(f, record.data(), &blobNr);
            continue;
          }
          cacheFields->SetRecordField(f, record.data(), value.data());
        }
        CheckError(fill->RecordInsert(zbltNoLock, record.data()));
        // Moves past the length field and the record: from 8 with a length of 100 to 112.
        at += 4 + length;
      }
    }

    // The handler resolves its field names against the cache's fields.
    dsFieldsDescriptor = cacheFields;
    registered = true;
    // Comes after the copy on purpose: the fill cursor was opened before the handler was
    // registered, so copying runs no update statements. The cursor opened below is created after
    // it and gets its extender.
    DatabaseExtender()->AddDataSet(this);
    // The descriptor was borrowed from the fill cursor and must not be kept once that cursor is
    // freed.
    dsFieldsDescriptor = nullptr;
    TzbAbstractServerObject::FreeObject(fill);
    fill = nullptr;
    TzbTable::OpenServerCursor();
    CheckError(AbstractCursor()->SetToBegin());
  } catch (...) {
    // Each step has its own try, so one failure does not stop the next and the first error is the
    // one raised. The cursors are freed before the table is deleted.
    try {
      if (registered) DatabaseExtender()->RemoveDataSet(this);
    } catch (...) {
    }
    try {
      TzbDataset::FreeServerCursor();
      if (fill) TzbAbstractServerObject::FreeObject(fill);
    } catch (...) {
    }
    try {
      abstractDatabase->TableDelete(name, "");
    } catch (...) {
    }
    // Tells a later FreeServerCursor that no table is left to delete.
    cdsUsedTableName.clear();
    throw;
  }
}

void TzbCachedDataSet::FreeServerCursor() {
  // The cursor goes first, because its extender still points to the handler that is removed below.
  TzbTable::FreeServerCursor();
  if (cdsUsedTableName.empty()) return;
  const std::string name = cdsUsedTableName;
  if (TzbDatabase* database = Cursor().Database()) {
    try {
      // Must run while cdsUsedTableName is set, as the handler is looked up by that name.
      DatabaseExtender()->RemoveDataSet(this);
    } catch (...) {
    }
    // Cleared before the deletion, so a failure there does not make a second close try again. The
    // copy in name serves the call.
    cdsUsedTableName.clear();
    database->DeleteTable(name);
  }
  cdsUsedTableName.clear();
}

void TzbCachedDataSet::CreateFields() {
  TzbTable::CreateFields();
  if (!cdsSourceDataSet || !cdsOptions.Contains(cdsoSetVisibleFields)) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    const TField* from = cdsSourceDataSet->FindField(field->FieldName);
    // A field unknown to the source, such as an added one, is hidden.
    field->Visible = from ? from->Visible : false;
  }
}

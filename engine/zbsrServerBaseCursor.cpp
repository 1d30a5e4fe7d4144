/*
 * Public cursor calls here are mainly thin envelopes: they set the thread's deadline, take the
 * cursor's lock and hand the work to a primitive whose name starts with sbc. Derived cursors
 * supply the primitives; many of those defined here just refuse until overridden. sbcConverting
 * runs the work through RunLocked, while sbcPassing locks by itself and lets exceptions go on to
 * the caller. Primitives call one another without an envelope, so they count on the lock being
 * held already. The filter slots, the default handlers and the read-only state are shared by the
 * calls on one cursor.
 */
#include "engine/zbsrServerBaseCursor.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"

#include <algorithm>
#include <climits>
#include <cstring>

TzbServerBaseCursor::TzbServerBaseCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, TzbOpenMode aOpenMode)
    : TzbSqlAbstractCursor(aDatabase, aTimeout) {
  // Stand-ins of the tests may sit in a database with another kind of
  // context: they work without a transaction.
  sbcTransContext = aDatabase ? dynamic_cast<TzbServerTransContext*>(aDatabase->TransContext()) : nullptr;
  // Points at a member of the context, so it is valid just as long as the context is. Without a
  // context it keeps its initial value.
  if (sbcTransContext) sbcTrans = &sbcTransContext->stcTransaction;
  sbcIsReadOnly = aOpenMode == omReadOnly;
  sbcOpenMode = aOpenMode;
}

TzbServerBaseCursor::~TzbServerBaseCursor() = default;

// For primitives whose return type has no room for a result code: the refusal that the others
// return is raised as an exception.
void TzbServerBaseCursor::sbcRaiseNotSupported(const char* aOperation) {
  throw EzbServerEngineException(asoNotSupported(aOperation));
}

// --- Primitives

TzbServerTableStats TzbServerBaseCursor::sbcGetStats() { return {}; }

// The primitives from here on are the answers of a cursor whose class does not override them. They
// change no cursor state, and several give their out parameters a neutral value before refusing.
uint32_t TzbServerBaseCursor::sbcRenameField(int32_t, const std::string&) {
  return asoNotSupported("sbcRenameField");
}

uint32_t TzbServerBaseCursor::sbcBeginContentLock(bool, bool) { return asoNotSupported("sbcBeginContentLock"); }

// Having no active transaction counts as a good state, so a cursor without a transaction context
// passes this check.
uint32_t TzbServerBaseCursor::sbcCheckTransactionState() {
  TzbServerTransaction* trans = ActiveTrans();
  return trans ? trans->CheckState() : 0;
}

uint32_t TzbServerBaseCursor::sbcSetToCursor(TzbAbstractCursor*) { return asoNotSupported("sbcSetToCursor"); }

uint32_t TzbServerBaseCursor::sbcSetToFilter(TzbBaseFilterEngine*, TzbBaseFilterEngine*, bool) {
  return asoNotSupported("sbcSetToFilter");
}

// aSize has to be set even though the call refuses: sbcRecordGetBatch ignores the result and goes
// on with the size it finds here.
uint32_t TzbServerBaseCursor::sbcGetBookmarkSize(uint32_t& aSize) {
  aSize = 0;
  return asoNotSupported("sbcGetBookmarkSize");
}

uint32_t TzbServerBaseCursor::sbcGetBookmark(void*, uint32_t) { return asoNotSupported("sbcGetBookmark"); }

uint32_t TzbServerBaseCursor::sbcCompareBookmarks(const void*, const void*, uint32_t, int32_t& aCompResult) {
  aCompResult = 0;
  return asoNotSupported("sbcCompareBookmarks");
}

uint32_t TzbServerBaseCursor::sbcSetToBookmark(const void*, uint32_t) { return asoNotSupported("sbcSetToBookmark"); }

uint32_t TzbServerBaseCursor::sbcBookmarkAsVariant(const void*, uint32_t, Variant&) {
  return asoNotSupported("sbcBookmarkAsVariant");
}

uint32_t TzbServerBaseCursor::sbcRecNoGet(uint32_t& aRecNo, bool) {
  aRecNo = 0;
  return asoNotSupported("sbcRecNoGet");
}

uint32_t TzbServerBaseCursor::sbcRecNoSet(uint32_t, bool) { return asoNotSupported("sbcRecNoSet"); }

uint32_t TzbServerBaseCursor::sbcRecordIsLocked(TzbLockType, TzbLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  return asoNotSupported("sbcRecordIsLocked");
}

uint32_t TzbServerBaseCursor::sbcRecordLockRelease(bool) { return asoNotSupported("sbcRecordLockRelease"); }

uint32_t TzbServerBaseCursor::sbcAutoIncSet(uint32_t) { return asoNotSupported("sbcAutoIncSet"); }

// The auto-increment mapper engine calls this directly on its target cursor, with no envelope, so
// a target that does not override it fails with an exception as early as BeforeFirstRecord.
void TzbServerBaseCursor::sbcAutoIncSetDirect(uint32_t) { sbcRaiseNotSupported("sbcAutoIncSetDirect"); }

TzbIntf<IzbFieldsSource> TzbServerBaseCursor::sbcGetKeyFieldsSource() {
  sbcRaiseNotSupported("sbcGetKeyFieldsSource");
}

// The engine is built against the fields of the key, not those of the record, because it is
// matched against key buffers. aKeyFilterID stays 0 when building the engine raises.
uint32_t TzbServerBaseCursor::sbcKeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  const TzbIntf<IzbFieldsSource> keyFields = sbcGetKeyFieldsSource();
  return sbcKeyFilterAddCustomEngine(TzbBaseFilterEngine::CreateFor(aKeyFilter, keyFields.Get()), aKeyFilterID);
}

uint32_t TzbServerBaseCursor::sbcSetToKey(TzbSearchKeyAction, int32_t, int32_t, bool, const void*) {
  return asoNotSupported("sbcSetToKey");
}

uint32_t TzbServerBaseCursor::sbcRecordGetForKey(int32_t, int32_t, bool, const void*, uint8_t*, bool, bool) {
  return asoNotSupported("sbcRecordGetForKey");
}

uint32_t TzbServerBaseCursor::sbcCompareKeys(int32_t, int32_t, bool, const void*, bool, const void*,
                                             int32_t& aResult) {
  aResult = 0;
  return asoNotSupported("sbcCompareKeys");
}

uint32_t TzbServerBaseCursor::sbcBlobCreate(int32_t, int64_t& aBlobNr) {
  aBlobNr = 0;
  return asoNotSupported("sbcBlobCreate");
}

uint32_t TzbServerBaseCursor::sbcBlobCreateFile(int32_t, const std::string&, int64_t& aBlobNr) {
  aBlobNr = 0;
  return asoNotSupported("sbcBlobCreateFile");
}

uint32_t TzbServerBaseCursor::sbcBlobFree(int32_t, int64_t) { return asoNotSupported("sbcBlobFree"); }

uint32_t TzbServerBaseCursor::sbcBlobModified(int32_t, int64_t, bool& aModified) {
  aModified = false;
  return asoNotSupported("sbcBlobModified");
}

uint32_t TzbServerBaseCursor::sbcBlobCopyPrim(TzbServerBaseCursor*, int32_t, int64_t, int32_t, int64_t& aDestBlobNr,
                                              uint32_t) {
  aDestBlobNr = 0;
  return asoNotSupported("sbcBlobCopyPrim");
}

uint32_t TzbServerBaseCursor::sbcBlobCopyContentPrim(TzbServerBaseCursor*, int32_t, int64_t, int32_t, int64_t,
                                                     uint32_t) {
  return asoNotSupported("sbcBlobCopyContentPrim");
}

uint32_t TzbServerBaseCursor::sbcTableStreamGetList(TStringList&, bool) {
  return asoNotSupported("sbcTableStreamGetList");
}

uint32_t TzbServerBaseCursor::sbcTableStreamWrite(const std::string&, TStream*, bool) {
  return asoNotSupported("sbcTableStreamWrite");
}

uint32_t TzbServerBaseCursor::sbcTableStreamRead(const std::string&, TStream*, bool) {
  return asoNotSupported("sbcTableStreamRead");
}

uint32_t TzbServerBaseCursor::sbcTableStreamDelete(const std::string&, bool) {
  return asoNotSupported("sbcTableStreamDelete");
}

TzbLockPresent TzbServerBaseCursor::sbcTableIsLocked(TzbLockType) { sbcRaiseNotSupported("sbcTableIsLocked"); }

uint32_t TzbServerBaseCursor::sbcTableLockAcquire(TzbLockType) { return asoNotSupported("sbcTableLockAcquire"); }

uint32_t TzbServerBaseCursor::sbcTableLockRelease(TzbLockType, bool) {
  return asoNotSupported("sbcTableLockRelease");
}

std::string TzbServerBaseCursor::sbcExtractPassword() { sbcRaiseNotSupported("sbcExtractPassword"); }

// Unlike its neighbours this default reports no refusal: the caller simply gets no cache handle.
TzbBaseResultSetCacheHandle* TzbServerBaseCursor::sbcRegisterInResultSetCache(const std::vector<TzbServerBaseCursor*>&,
                                                                              TzbCacheHandleNotify) {
  return nullptr;
}

// ---------------------------------------------------------------------------
// The envelope

template <class TWork>
uint32_t TzbServerBaseCursor::sbcConverting(TWork&& aWork) {
  zbSetDeadline(Timeout());
  // One reference in the function object: it stays within its small buffer.
  return RunLocked([&aWork]() -> uint32_t { return aWork(); });
}

template <class TWork>
uint32_t TzbServerBaseCursor::sbcPassing(TWork&& aWork) {
  // The deadline is set first, so that time spent waiting for the lock counts against the call as
  // well. sbcConverting keeps the same order.
  zbSetDeadline(Timeout());
  const TzbIntf<IzbSimpleLock> lock = atoLock;  // outlives the object
  // A cursor without a lock object runs the work unlocked.
  if (lock) lock->Lock();
  uint32_t result = 0;
  try {
    result = aWork();
  } catch (...) {
    // The exception is the outcome the caller sees, so the result variable given to Unlock is a
    // throwaway.
    uint32_t ignored = 0;
    if (lock) lock->Unlock(ignored);
    throw;
  }
  // Unlock gets the result variable itself, and what it holds afterwards is returned.
  if (lock) lock->Unlock(result);
  return result;
}

template <class TWork>
uint32_t TzbServerBaseCursor::sbcWithContentLock(TWork&& aWork) {
  // If the content lock is refused the work is skipped and no end is called, so a successful begin
  // is matched by exactly one end, also when the work raises. The base sbcBeginContentLock
  // refuses, and with it RecNoGet, RecNoSet, AutoIncGet and RecordGetBatch on a cursor that does
  // not override it.
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  try {
    result = aWork();
  } catch (...) {
    sbcEndContentLock();
    throw;
  }
  sbcEndContentLock();
  return result;
}

// ---------------------------------------------------------------------------
// Lifecycle

void TzbServerBaseCursor::AfterConstruction() {
  // The table descriptor is known only once the derived cursor is built.
  if (!zbThreadOpensTableForRecovery()) {
    // While a table is opened for recovery no handlers are made, and sacSetDefault and
    // sacSetDefaultsInsert then do nothing. These are the handlers for the server side; the one
    // for the client side is made on demand in RecordBufferClear.
    TzbBaseTableDescriptor* table = TableDescriptor();
    if (TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr) {
      sbcDefaultValueHandler = TzbDefaultValueHandler::CreateFor(fields, aaServer, this);
      sbcValidationsHandler = TzbValidationsHandler::CreateFor(fields, aaServer, this);
    }
  }
  TzbSqlAbstractCursor::AfterConstruction();
  TzbDataDictionary* dictionary = GetDictionary();
  // A table with a dictionary version below 2 can still be read: the cursor turns read-only, and
  // the code and text given here come back from sbcReadOnlyError when a write is refused.
  if (!sbcIsReadOnly && dictionary && dictionary->Version() < 2)
    sbcSetReadOnly(zbErr::HigherTableLevelRequired,
                   "Table format outdated. Table must be packed to enable write access");
  // Comes last, once the handlers and the read-only state are settled: a new cursor starts at the
  // beginning.
  sbcSetToBegin();
}

void TzbServerBaseCursor::PrepareDestroy() {
  // An error while freeing the task is swallowed so that the rest of the teardown still runs, and
  // the pointer is cleared in either case.
  if (TzbAbstractTaskInfo* taskInfo = sbcTaskInfo) {
    try {
      TzbAbstractServerObject::FreeObject(taskInfo);
    } catch (...) {
    }
    sbcTaskInfo = nullptr;
  }
  // Record filter engines and the handlers were created with this cursor as an argument, so they
  // are released before the base class takes the cursor apart.
  sbcFilter.reset();
  sbcKeyFilter.reset();
  sbcDefaultValueHandler.reset();
  sbcValidationsHandler.reset();
  TzbSqlAbstractCursor::PrepareDestroy();
}

// Cursors opened for recovery stay out of monitoring, by the same thread flag that keeps
// AfterConstruction from making their handlers.
bool TzbServerBaseCursor::esoIsMonitored() { return !zbThreadOpensTableForRecovery(); }

void TzbServerBaseCursor::esoOptionChanged(const std::string& aName, const std::string& aValue) {
  TzbSqlAbstractCursor::esoOptionChanged(aName, aValue);
  // Names and values are compared without regard to ASCII case. A value other than True switches
  // the option off, so "1" does so too. RecordInsert hands the resulting set to its primitive.
  static constexpr struct {
    const char* Name;
    TzbInsertOption Option;
  } kInsertOptions[] = {{"INSERT_OPTIONS_SETDEFAULT", ioSetDefault},
                        {"INSERT_OPTIONS_SETAUTOINC", ioSetAutoInc},
                        {"INSERT_OPTIONS_VALIDATE", ioValidate}};
  for (const auto& entry : kInsertOptions) {
    if (!zbSameTextAscii(aName, entry.Name)) continue;
    if (zbSameTextAscii(aValue, "True")) sbcInsertOptions.Include(entry.Option);
    else sbcInsertOptions.Exclude(entry.Option);
  }
}

void TzbServerBaseCursor::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbSqlAbstractCursor::AddExceptionData(aContainer, aIncludeChildren);
  // Indexed by the value of sbcOpenMode, so the order has to follow TzbOpenMode. A value past
  // omReadWrite gives an empty text instead of a read beyond the array.
  static const char* const kOpenModeNames[] = {"omReadOnly", "omWriteOnly", "omReadWrite"};
  aContainer->AddString("OpenMode", sbcOpenMode <= omReadWrite ? kOpenModeNames[sbcOpenMode] : "");
  aContainer->AddBoolean("IsReadOnly", sbcIsReadOnly);
  aContainer->AddBoolean("IsWriteOnly", sbcIsWriteOnly);
  aContainer->AddBoolean("IsResultSet", IsResultSet);
  aContainer->AddBoolean("UseNestedTransaction", UseNestedTransaction());
  aContainer->AddObject("Filter", sbcFilter.get(), 0);
  aContainer->AddObject("KeyFilter", sbcKeyFilter.get(), 0);
}

// The code and text are kept for sbcReadOnlyError, so that a later refused write can give the
// reason. sbcMarkReadonly sets the flag alone and leaves a reason stored earlier as it is.
void TzbServerBaseCursor::sbcSetReadOnly(uint32_t aResult, const std::string& aMessage) {
  sbcIsReadOnly = true;
  sbcReadOnlyResult = aResult;
  sbcReadOnlyResultMessage = aMessage;
}

uint32_t TzbServerBaseCursor::sbcMarkReadonly() {
  sbcIsReadOnly = true;
  return 0;
}

uint32_t TzbServerBaseCursor::RequestNestedTransactions() {
  SetUseNestedTransaction(true);
  return 0;
}

// ---------------------------------------------------------------------------
// Defaults and field access

void TzbServerBaseCursor::RecordBufferClear(uint8_t* aBuffer) {
  TzbSqlAbstractCursor::RecordBufferClear(aBuffer);
  // The flag records the attempt, not its success: if no handler results, the lookup is not
  // repeated at each clear. It is set before the attempt, so one that raises is not repeated
  // either.
  if (!sbcDefaultValueHandlerClientCreated) {
    sbcDefaultValueHandlerClientCreated = true;
    TzbBaseTableDescriptor* table = TableDescriptor();
    if (TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr)
      sbcDefaultValueHandlerClient = TzbDefaultValueHandler::CreateFor(fields, aaClient, this);
  }
  // Has to come after the base class has cleared the buffer, or the defaults would be wiped again.
  if (sbcDefaultValueHandlerClient) sbcDefaultValueHandlerClient->SetDefaultValuesInsert(aBuffer);
}

void TzbServerBaseCursor::sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) {
  if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValue(aRecordBuffer, aIndex);
}

void TzbServerBaseCursor::sacSetDefaultsInsert(uint8_t* aRecordBuffer) {
  if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValuesInsert(aRecordBuffer);
}

Variant TzbServerBaseCursor::GetFieldAsVariant(const uint8_t* aData, int32_t aField) {
  TzbFieldDescriptor* field = nullptr;
  TzbFieldsDescriptor* fields = FieldsOf(aField, field);
  // The record holds a number for a BLOB field, not its content, so these fields go through the
  // BLOB primitives. They are called directly: neither the lock nor a deadline is set here.
  if (!zbcBlobTypes.Contains(field->FieldType())) return fields->fsdGetFieldByIndexAsVariant(aData, aField);
  bool isNull = true;
  int64_t blobNr = 0;
  fields->GetRecordField(aField, aData, isNull, &blobNr);
  if (isNull) return Variant::Null();
  uint32_t length = 0;
  // The outcomes differ: a length that cannot be found gives a default-constructed Variant, a null
  // field or an empty BLOB gives Null, and a failed read of the content raises.
  if (sbcBlobGetLength(aField, blobNr, length, false) != 0) return Variant();
  if (length == 0) return Variant::Null();
  TzbMemoryStream stream;
  const uint32_t result = sbcBlobRead(aField, blobNr, 0, length, &stream, false);
  if (result != 0) throw EzbServerEngineException(result);
  return BlobContentAsVariant(field, static_cast<const uint8_t*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// ---------------------------------------------------------------------------
// Positioning

uint32_t TzbServerBaseCursor::SetToBegin() {
  // sbcSetToBegin returns nothing, so the work supplies the 0 that the envelope passes on.
  return sbcConverting([&] {
    sbcSetToBegin();
    return 0u;
  });
}

uint32_t TzbServerBaseCursor::SetToCursor(TzbAbstractCursor* aCursor) {
  // Setting a cursor to itself changes nothing, so it succeeds without lock or deadline.
  if (aCursor == this) return 0;
  return sbcConverting([&] { return sbcSetToCursor(aCursor); });
}

uint32_t TzbServerBaseCursor::SetToEnd() {
  return sbcConverting([&] { return sbcSetToEnd(); });
}

uint32_t TzbServerBaseCursor::SetToFilter(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter,
                                          bool aForward) {
  return sbcPassing([&] {
    // These engines live for this one call and are not entered in sbcFilter or sbcKeyFilter.
    // sbcSetToFilter gets plain pointers, which are dead once the call is over. A null pointer
    // means that there is no condition of that kind, and the two iterator callbacks below treat it
    // so.
    std::unique_ptr<TzbBaseFilterEngine> recordEngine, keyEngine;
    if (aFilter) {
      recordEngine = TzbBaseFilterEngine::CreateFor(aFilter, this);
      recordEngine->ActivateFilter(0);
    }
    if (aKeyFilter) {
      // The engine keeps its own reference to the key fields source.
      const TzbIntf<IzbFieldsSource> keyFields = sbcGetKeyFieldsSource();
      keyEngine = TzbBaseFilterEngine::CreateFor(aKeyFilter, keyFields.Get());
      keyEngine->ActivateFilter(0);
    }
    return sbcSetToFilter(recordEngine.get(), keyEngine.get(), aForward);
  });
}

uint32_t TzbServerBaseCursor::GetBookmark(void* aBookmark, uint32_t aSize) {
  return sbcConverting([&] { return sbcGetBookmark(aBookmark, aSize); });
}

uint32_t TzbServerBaseCursor::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                               int32_t& aCompResult) {
  return sbcConverting([&] { return sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult); });
}

uint32_t TzbServerBaseCursor::SetToBookmark(const void* aBookmark, uint32_t aSize) {
  return sbcConverting([&] { return sbcSetToBookmark(aBookmark, aSize); });
}

uint32_t TzbServerBaseCursor::BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) {
  // Cleared before the envelope starts, so that the caller finds an empty value if the primitive
  // refuses.
  aVariant = Variant();
  return sbcConverting([&] { return sbcBookmarkAsVariant(aBookmark, aSize, aVariant); });
}

uint32_t TzbServerBaseCursor::RecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  // The cursor's lock is taken first and the content lock inside it, and they are released in
  // reverse. RecNoSet, AutoIncGet and RecordGetBatch nest them in the same order.
  return sbcConverting([&] { return sbcWithContentLock([&] { return sbcRecNoGet(aRecNo, aFlipOrder); }); });
}

uint32_t TzbServerBaseCursor::RecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  return sbcConverting([&] { return sbcWithContentLock([&] { return sbcRecNoSet(aRecNo, aFlipOrder); }); });
}

// ---------------------------------------------------------------------------
// Records

uint32_t TzbServerBaseCursor::RecordGet(TzbLockType aLockType, uint8_t* aData) {
  // The record calls down to RecordDelete use sbcPassing, so an exception from the primitive
  // reaches the caller as an exception and not as a code.
  return sbcPassing([&] { return sbcRecordGet(aLockType, aData); });
}

uint32_t TzbServerBaseCursor::RecordGetNext(TzbLockType aLockType, uint8_t* aData) {
  return sbcPassing([&] { return sbcRecordGetNext(aLockType, aData); });
}

uint32_t TzbServerBaseCursor::RecordGetPrior(TzbLockType aLockType, uint8_t* aData) {
  return sbcPassing([&] { return sbcRecordGetPrior(aLockType, aData); });
}

uint32_t TzbServerBaseCursor::RecordInsert(TzbLockType aLockType, uint8_t* aData) {
  // The caller has no parameter for the insert options; the set kept in sbcInsertOptions goes
  // along with each insert.
  return sbcPassing([&] { return sbcRecordInsert(aLockType, sbcInsertOptions, aData); });
}

uint32_t TzbServerBaseCursor::RecordModify(uint8_t* aData, bool aReleaseLock) {
  return sbcPassing([&] { return sbcRecordModify(aData, aReleaseLock); });
}

uint32_t TzbServerBaseCursor::RecordDelete(uint8_t* aData) {
  return sbcPassing([&] { return sbcRecordDelete(aData); });
}

uint32_t TzbServerBaseCursor::RecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  return sbcConverting([&] { return sbcRecordIsLocked(aLockType, aLockPresent); });
}

uint32_t TzbServerBaseCursor::RecordLockRelease(bool aAllLocks) {
  return sbcConverting([&] { return sbcRecordLockRelease(aAllLocks); });
}

uint32_t TzbServerBaseCursor::AutoIncGet(uint32_t& aValue) {
  return sbcConverting([&] {
    // sbcAutoIncGet returns the counter itself and not a code. aValue is written inside both locks
    // and stays untouched if the content lock is refused.
    return sbcWithContentLock([&] {
      aValue = sbcAutoIncGet();
      return 0u;
    });
  });
}

uint32_t TzbServerBaseCursor::AutoIncSet(uint32_t aValue) {
  // A read-only cursor is refused before deadline and lock, so the caller does not wait for a call
  // that cannot succeed. The BLOB and table stream calls below that write open with the same test.
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcAutoIncSet(aValue); });
}

// ---------------------------------------------------------------------------
// Filters

uint32_t TzbServerBaseCursor::sbcFilterAdd(std::unique_ptr<TzbBaseFilterEngine>& aField,
                                           std::unique_ptr<TzbBaseFilterEngine> aFilter, uint32_t& aFilterID) {
  aFilterID = 0;
  if (!aFilter) return zbErr::InvalidFilterHandle;
  // Read before the engine is moved away. The caller receives it only once the engine is in place,
  // so an exception on the way leaves aFilterID at 0.
  const uint32_t id = aFilter->FilterID();
  // The slot grows in stages: the first engine is stored alone, the second is joined with it in a
  // new hub, and a third is added to that hub. The other filter methods therefore deal with a
  // single engine, however many filters there are.
  if (!aField) {
    aField = std::move(aFilter);
  } else if (auto* hub = dynamic_cast<TzbFilterEngineHub*>(aField.get())) {
    hub->AddFilter(std::move(aFilter));
  } else {
    // The hub takes the existing engine only once it is built.
    auto newHub = std::make_unique<TzbFilterEngineHub>(std::move(aField), std::move(aFilter));
    aField = std::move(newHub);
  }
  aFilterID = id;
  return 0;
}

uint32_t TzbServerBaseCursor::sbcFilterAddCustom(std::unique_ptr<TzbBaseFilterEngine> aFilter, TzbFilterID& aFilterID) {
  return sbcFilterAdd(sbcFilter, std::move(aFilter), aFilterID);
}

uint32_t TzbServerBaseCursor::sbcKeyFilterAddCustomEngine(std::unique_ptr<TzbBaseFilterEngine> aKeyFilter,
                                                          TzbKeyFilterID& aKeyFilterID) {
  return sbcFilterAdd(sbcKeyFilter, std::move(aKeyFilter), aKeyFilterID);
}

uint32_t TzbServerBaseCursor::sbcFilterSwitch(std::unique_ptr<TzbBaseFilterEngine>& aFilter, uint32_t aFilterID,
                                              bool aActivate) {
  // With an empty slot no ID can be known, so the call fails whichever way the filter was to be
  // switched.
  if (!aFilter) return EzbBaseException::zbSetMessage(zbErr::InvalidFilterHandle, "");
  return aActivate ? aFilter->ActivateFilter(aFilterID) : aFilter->DeactivateFilter(aFilterID);
}

uint32_t TzbServerBaseCursor::sbcFilterRemove(std::unique_ptr<TzbBaseFilterEngine>& aFilter, uint32_t aFilterID) {
  // ID 0 clears the whole slot and succeeds even if it is empty already; for another ID an empty
  // slot is an error.
  if (aFilterID == 0) {
    aFilter.reset();
    return 0;
  }
  if (!aFilter) return EzbBaseException::zbSetMessage(zbErr::InvalidFilterHandle, "");
  // The owning pointer goes along, so the call can replace or release the very engine it runs on.
  // Nothing may rely on the old engine afterwards.
  return aFilter->RemoveFilter(aFilterID, aFilter);
}

uint32_t TzbServerBaseCursor::sbcKeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) {
  return sbcFilterSwitch(sbcKeyFilter, aKeyFilterID, false);
}

uint32_t TzbServerBaseCursor::FilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbFilterID& aFilterID) {
  aFilterID = 0;
  // The engine is built inside the envelope, with this cursor as the source of its fields, so an
  // exception from building it is handled like one from adding it.
  return sbcConverting([&] { return sbcFilterAddCustom(TzbBaseFilterEngine::CreateFor(aFilter, this), aFilterID); });
}

uint32_t TzbServerBaseCursor::FilterSetTimeout(uint32_t aTimeout) {
  // Goes through RunLocked directly and so sets no deadline for the thread. The new value counts
  // from the next sbcFilterBeginTimeout on; a limit already worked out stays as it is.
  return RunLocked([&] {
    sbcFilterTimeout = aTimeout;
    return 0u;
  });
}

uint32_t TzbServerBaseCursor::FilterActivate(TzbFilterID aFilterID) {
  return sbcConverting([&] { return sbcFilterSwitch(sbcFilter, aFilterID, true); });
}

uint32_t TzbServerBaseCursor::FilterDeactivate(TzbFilterID aFilterID) {
  return sbcConverting([&] { return sbcFilterSwitch(sbcFilter, aFilterID, false); });
}

uint32_t TzbServerBaseCursor::FilterRemove(TzbFilterID aFilterID) {
  return sbcConverting([&] { return sbcFilterRemove(sbcFilter, aFilterID); });
}

uint32_t TzbServerBaseCursor::KeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  return sbcConverting([&] { return sbcKeyFilterAddCustom(aKeyFilter, aKeyFilterID); });
}

uint32_t TzbServerBaseCursor::KeyFilterActivate(TzbKeyFilterID aKeyFilterID) {
  return sbcConverting([&] { return sbcFilterSwitch(sbcKeyFilter, aKeyFilterID, true); });
}

uint32_t TzbServerBaseCursor::KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) {
  return sbcConverting([&] { return sbcFilterSwitch(sbcKeyFilter, aKeyFilterID, false); });
}

uint32_t TzbServerBaseCursor::KeyFilterRemove(TzbKeyFilterID aKeyFilterID) {
  return sbcConverting([&] { return sbcFilterRemove(sbcKeyFilter, aKeyFilterID); });
}

void TzbServerBaseCursor::sbcFilterBeginTimeout() noexcept {
  // A timeout of 0 switches the filter's own limit off. The deadline of the call is still tested
  // in sbcFilterCheckTimeout.
  if (sbcFilterTimeout == 0) {
    sbcFilterUntil = 0;
    return;
  }
  const int64_t now = static_cast<int64_t>(zbGetTickCount64());
  sbcFilterUntil = now + sbcFilterTimeout;
  // 0: no deadline, 1: already passed, else the milliseconds left.
  const uint32_t left = zbGetRemainingTime();
  // The earlier of the two limits counts. Example: at tick 10000 a filter timeout of 5000 gives
  // 15000, but if the call has 2000 ms left the limit becomes 12000.
  if (left != 0 && now + left < sbcFilterUntil) sbcFilterUntil = now + left;
}

bool TzbServerBaseCursor::sbcFilterCheckTimeout(uint32_t& aResult) noexcept {
  const int64_t now = static_cast<int64_t>(zbGetTickCount64());
  // The filter's limit is tested first, so its code wins when both limits have passed. A positive
  // sbcFilterTimeoutLock suspends this test but not the one below. The comparison is strict: at
  // the very tick of the limit the filter still goes on. aResult is written only when the method
  // returns true.
  if (sbcFilterTimeoutLock <= 0 && sbcFilterUntil != 0 && sbcFilterUntil < now) {
    aResult = zbErr::FilterTimedOut;
    return true;
  }
  if (zbGetRemainingTime() == 1) {
    aResult = zbErr::TimedOut;
    return true;
  }
  return false;
}

TzbKeyIteratorResult TzbServerBaseCursor::sbcSetToFilterKeyIterator(void* aCookie, int64_t, const uint8_t* aKey) {
  const auto* cookie = static_cast<const TzbSetToFilterCookie*>(aCookie);
  // Without a key engine each key passes. The const_cast is there because MatchesBuffer is called
  // with a writable pointer, while the iterator delivers the key as const.
  if (cookie->KeyEngine && !cookie->KeyEngine->MatchesBuffer(const_cast<uint8_t*>(aKey))) return kirSkipKey;
  return kirContinue;
}

TzbRecordIteratorResult TzbServerBaseCursor::sbcSetToFilterRecIterator(void* aCookie, int64_t, PzbByteArray aRecord) {
  const auto* cookie = static_cast<const TzbSetToFilterCookie*>(aCookie);
  // Stopping means found: the first matching record ends the walk. Without a record engine that is
  // the first record the iterator delivers.
  if (!cookie->RecordEngine || cookie->RecordEngine->MatchesBuffer(aRecord)) return rirStop;
  return rirContinue;
}

// ---------------------------------------------------------------------------
// Index, keys and ranges

uint32_t TzbServerBaseCursor::SwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) {
  return sbcPassing([&] { return sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec); });
}

uint32_t TzbServerBaseCursor::GetIndexID(int32_t& aIndexID) {
  return sbcConverting([&] { return sbcGetIndexID(aIndexID); });
}

uint32_t TzbServerBaseCursor::SetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                                       bool aDirectKey, const void* aKeyData) {
  return sbcConverting([&] { return sbcSetToKey(aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData); });
}

uint32_t TzbServerBaseCursor::RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                              const void* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall) {
  // A write-only cursor finds no record for any key and says so without taking the lock.
  if (sbcIsWriteOnly) return zbErr::NotFound;
  return sbcConverting([&] {
    return sbcRecordGetForKey(aFieldCount, aPartialLen, aDirectKey, aKeyData, aData, aMatchFirst, aFirstCall);
  });
}

uint32_t TzbServerBaseCursor::RangeReset() {
  return sbcConverting([&] {
    sbcRangeReset();
    return 0u;
  });
}

uint32_t TzbServerBaseCursor::RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                       const void* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                                       int32_t aPartialLen2, bool aDirectKey2, const void* aKeyData2, bool aKeyIncl2) {
  return sbcConverting([&] {
    uint32_t result = 0;
    try {
      result = sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2, aPartialLen2,
                           aDirectKey2, aKeyData2, aKeyIncl2);
    } catch (...) {
      // No half-set range may stay, whatever went wrong.
      sbcRangeReset();
      throw;
    }
    // A refusal by code is treated like the exception above. In both cases a range that was in
    // force before the call is gone too, so a failed RangeSet leaves the cursor with no range at
    // all.
    if (result != 0) sbcRangeReset();
    return result;
  });
}

uint32_t TzbServerBaseCursor::CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                          const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                          int32_t& aResult) {
  return sbcConverting([&] {
    return sbcCompareKeys(aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2, aKeyData2, aResult);
  });
}

// ---------------------------------------------------------------------------
// Bulk operations and counts

uint32_t TzbServerBaseCursor::RecordInsertBatch(TzbMemoryStream* aStream) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcPassing([&] { return sbcRecordInsertBatch(aStream); });
}

uint32_t TzbServerBaseCursor::CopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                          int32_t aMaxTransSize) {
  // The same work as CopyRecordsEx with aCheckValFields set to true.
  return sbcConverting([&] { return sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, true); });
}

uint32_t TzbServerBaseCursor::CopyRecordsEx(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                            int32_t aMaxTransSize, bool aCheckValFields) {
  return sbcConverting([&] { return sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, aCheckValFields); });
}

uint32_t TzbServerBaseCursor::DeleteRecords() {
  return sbcConverting([&] { return sbcDeleteRecords(); });
}

uint32_t TzbServerBaseCursor::GetRecordCount(uint32_t& aRecCount, bool aEstimate) {
  // The short forms, this one and GetRecordCountAsync, fix the option to
  // rcoClientFilteredKeyCount; the Ex forms let the caller choose.
  return sbcConverting([&] { return sbcGetRecordCount(rcoClientFilteredKeyCount, aRecCount, aEstimate); });
}

uint32_t TzbServerBaseCursor::GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) {
  return GetRecordCountExAsync(rcoClientFilteredKeyCount, aTaskInfo);
}

uint32_t TzbServerBaseCursor::GetRecordCountEx(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  return sbcConverting([&] { return sbcGetRecordCount(aOption, aRecCount, aEstimate); });
}

uint32_t TzbServerBaseCursor::Duplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor) {
  // Cleared first, so that a failure does not leave an old pointer in the caller's variable.
  aNewCursor = nullptr;
  return sbcPassing([&] { return sbcDuplicate(aOpenMode, aNewCursor, false); });
}

uint32_t TzbServerBaseCursor::ChangePassword(const std::string& aNewPassword) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcPassing([&] { return sbcChangePassword(aNewPassword); });
}

// ---------------------------------------------------------------------------
// BLOBs and named streams

uint32_t TzbServerBaseCursor::BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobCreate(aFieldNo, aBlobNr); });
}

uint32_t TzbServerBaseCursor::BlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobCreateFile(aFieldNo, aFileName, aBlobNr); });
}

uint32_t TzbServerBaseCursor::BlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobDelete(aFieldNo, aBlobNr); });
}

uint32_t TzbServerBaseCursor::BlobFree(int32_t aFieldNo, int64_t aBlobNr) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobFree(aFieldNo, aBlobNr); });
}

uint32_t TzbServerBaseCursor::BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                        const void* aBlob) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aBlob); });
}

uint32_t TzbServerBaseCursor::BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcConverting([&] { return sbcBlobTruncate(aFieldNo, aBlobNr, aBlobLength); });
}

uint32_t TzbServerBaseCursor::BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                       TStream* aStream, bool aReadOrg) {
  // Reading needs no test for read-only. Exceptions pass through to the caller here, whereas the
  // BLOB calls above that write go through sbcConverting.
  return sbcPassing([&] { return sbcBlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg); });
}

uint32_t TzbServerBaseCursor::BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) {
  return sbcPassing([&] { return sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg); });
}

uint32_t TzbServerBaseCursor::BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
  return sbcPassing([&] { return sbcBlobModified(aFieldNo, aBlobNr, aModified); });
}

uint32_t TzbServerBaseCursor::TableStreamGetList(TStringList& aStreams) {
  return sbcPassing([&] { return sbcTableStreamGetList(aStreams, false); });
}

uint32_t TzbServerBaseCursor::TableStreamRead(const std::string& aName, TStream* aStream) {
  return sbcPassing([&] { return sbcTableStreamRead(aName, aStream, false); });
}

uint32_t TzbServerBaseCursor::TableStreamWrite(const std::string& aName, TStream* aStream) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcPassing([&] { return sbcTableStreamWrite(aName, aStream, false); });
}

uint32_t TzbServerBaseCursor::TableStreamDelete(const std::string& aName) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  return sbcPassing([&] { return sbcTableStreamDelete(aName, false); });
}

uint32_t TzbServerBaseCursor::TableIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) {
  // The primitive returns the lock state itself, so it can report a failure only by raising.
  // aLockPresent then keeps lpNotAtAll, which means something only together with a result of 0.
  aLockPresent = lpNotAtAll;
  return sbcConverting([&] {
    aLockPresent = sbcTableIsLocked(aLockType);
    return 0u;
  });
}

uint32_t TzbServerBaseCursor::TableLockAcquire(TzbLockType aLockType) {
  return sbcPassing([&] { return sbcTableLockAcquire(aLockType); });
}

uint32_t TzbServerBaseCursor::TableLockRelease(TzbLockType aLockType, bool aAllLocks) {
  return sbcPassing([&] { return sbcTableLockRelease(aLockType, aAllLocks); });
}

// ---------------------------------------------------------------------------
// Results of refused writes and locks; close requests

uint32_t TzbServerBaseCursor::sbcReadOnlyError() {
  // With a reason on record, its text is stored together with the code; without one the bare code
  // goes back.
  if (!sbcReadOnlyResultMessage.empty())
    return EzbBaseException::zbSetMessage(sbcReadOnlyResult, sbcReadOnlyResultMessage);
  return sbcReadOnlyResult;
}

uint32_t TzbServerBaseCursor::sbcLockFailureResult(uint32_t aResult) {
  std::string message;
  // Reasons collected for the failed lock become the message, and if SameSession is set the
  // caller's code gives way to ConflictingLockInSession. Both are read before Clear, which keeps
  // these reasons out of the message of the next failure.
  if (sbcLockFailureReason.Count() > 0) {
    if (sbcLockFailureReason.SameSession) aResult = zbErr::ConflictingLockInSession;
    message = zbOriginalMessageMarker() + "\r\r" + sbcLockFailureReason.Text();
    sbcLockFailureReason.Clear();
  }
  return EzbBaseException::zbSetMessage(aResult, message);
}

void TzbServerBaseCursor::sbcRequestClose() {
  if (Destroying()) return;
  // The handler holds itself while it runs; the cursor may be gone after
  // the call, so nothing of it is touched then.
  if (const TzbIntf<IzbRequestCloseHandler> handler = OnRequestClose()) handler->RequestClose(this);
}

// ---------------------------------------------------------------------------
// Batched reads
//
// Reply stream, little-endian: a 4-byte status (0, or the code that ended
// the batch: 8706 at the end of the table, 15444 when the filter ran out of
// time, any read error), a 4-byte count of the entries that follow, then
// each entry: its 4-byte size N and N bytes: the record buffer, the bookmark
// when asked for, and for every BLOB field carried its 4-byte length L and
// L bytes. After the last entry, when the status is not 0, the size field
// of the entry that failed. A carried BLOB field holds, instead of its BLOB
// number, the offset of its length field from the start of the stream;
// BLOBs of length 0 or that could not be read are null.

uint32_t TzbServerBaseCursor::RecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions,
                                             TzbMemoryStream* aStream, int32_t aMaxRecords, bool aForward) {
  if (!aStream) return zbErr::InvalidParameter;
  // A limit below 1 means no limit; with INT32_MAX in its place the loop needs no special case.
  if (aMaxRecords < 1) aMaxRecords = INT32_MAX;
  return sbcConverting([&] {
    // One content lock spans the whole batch; it is not taken anew for each record.
    return sbcWithContentLock([&] { return sbcRecordGetBatch(aCutoffSize, aOptions, *aStream, aMaxRecords, aForward); });
  });
}

uint32_t TzbServerBaseCursor::sbcRecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions,
                                                TzbMemoryStream& aStream, int32_t aMaxRecords, bool aForward) {
  // Emptied, keeping the memory a reused stream already has: fresh pages
  // cost a fault each. Otherwise memory is taken as records arrive, doubling
  // up to what the cut-off can need: a client's cut-off (up to 2 GB) is no
  // reason to take that much up front, and a batch of a few records stays a
  // heap block that maps nothing.
  aStream.SetSize(0);
  aStream.SetPosition(0);
  TzbBaseTableDescriptor* table = TableDescriptor();
  TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
  // The stream has been emptied by now, so a refusal leaves no older reply in it.
  if (!fields) return asoNotSupported("RecordGetBatch");
  const int32_t recordLength = fields->RecordLength();
  uint32_t bookmarkSize = 0;
  // The result is ignored: a cursor that refuses reports a size of 0, and the entries then reserve
  // no room for a bookmark.
  sbcGetBookmarkSize(bookmarkSize);
  const bool bookmarks = aOptions.Contains(gboBookmarks);
  std::vector<int32_t> blobFields;
  // Without gboBlobs the list stays empty, the BLOB loop below does nothing and the records keep
  // their BLOB numbers.
  if (aOptions.Contains(gboBlobs)) fields->HasBlobFields(&blobFields);
  const int64_t baseEntrySize = recordLength + (bookmarks ? int64_t{bookmarkSize} : 0);
  // Leaves room within the stream's 32-bit size for one entry, the 8-byte header and the 4-byte
  // size field ahead of the entry.
  if (baseEntrySize > INT32_MAX - 16) return zbErr::InvalidParameter;

  // The most a batch holds short of its BLOBs: it ends at the first entry
  // that reaches the cut-off. BLOBs past it grow the stream by doubling.
  const int64_t batchBound = 8 + std::max<int64_t>(aCutoffSize, 0) + 4 + baseEntrySize;
  // Example: a cut-off of 1000 and entries of 120 bytes give a bound of 8 + 1000 + 4 + 120 = 1132.
  // With 512 bytes committed, a need of 600 grows the stream to 1024, and a need of 1100 then to
  // 1132. A BLOB that needs 5000 gets 5000, as doubling 1132 is not enough. Needs past INT32_MAX
  // are not served here; the code that writes tests for them first.
  auto reserve = [&aStream, batchBound](int64_t aNeeded) {
    const int64_t committed = aStream.Commited();
    if (aNeeded <= committed || aNeeded > INT32_MAX) return;
    const int64_t doubled = aNeeded > batchBound ? committed * 2 : std::min(committed * 2, batchBound);
    const int64_t grown = std::max(aNeeded, doubled);
    aStream.SetCapacity(static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX)));
  };

  uint32_t status = 0;
  int32_t count = 0;
  // Zeros hold the place of status and count, which are filled in after the loop, once both are
  // known.
  const uint32_t header[2] = {0, 0};
  reserve(sizeof(header));
  aStream.WriteBuffer(header, sizeof(header));
  // The address is worked out at each use because a growing stream may move its memory. A pointer
  // kept across a write or a SetSize could be left dangling.
  auto at = [&aStream](int32_t aOffset) { return static_cast<uint8_t*>(aStream.Memory()) + aOffset; };
  // The cut-off is tested before an entry is begun, so the entry that crosses it is kept whole.
  // The header counts too: with a cut-off of 8 or less the reply has no entries and status 0.
  while (status == 0 && aStream.Size() < aCutoffSize && count < aMaxRecords) {
    // An entry beyond the stream's 2 GB ends the batch as the cut-off would.
    if (aStream.Size() + 4 + baseEntrySize > INT32_MAX) break;
    uint32_t entrySize = static_cast<uint32_t>(baseEntrySize);
    reserve(aStream.Size() + 4 + baseEntrySize);
    aStream.SetPosition(aStream.Size());
    aStream.WriteBuffer(&entrySize, 4);
    // p is where the record starts, right behind its size field at p - 4. Room for record and
    // bookmark is made before the read, so that the cursor writes straight into the stream without
    // a copy.
    const int32_t p = aStream.Size();
    aStream.SetSize(p + static_cast<int32_t>(entrySize));
    status = aForward ? sbcRecordGetNext(zbltNoLock, at(p)) : sbcRecordGetPrior(zbltNoLock, at(p));
    // Has to follow the read directly, while the cursor still stands on that record.
    if (status == 0 && bookmarks) status = sbcGetBookmark(at(p + recordLength), bookmarkSize);
    if (status == 0) {
      for (const int32_t field : blobFields) {
        bool isNull = true;
        int64_t blobNr = 0;
        fields->GetRecordField(field, at(p), isNull, &blobNr);
        if (isNull) continue;
        uint32_t length = 0;
        // A BLOB whose length cannot be found is treated like an empty one: the field goes null
        // and the batch goes on.
        if (sbcBlobGetLength(field, blobNr, length, false) != 0) length = 0;
        const int32_t lengthPos = aStream.Size();
        // The sum is formed in 64 bits, so a large length cannot wrap round. A BLOB that would
        // take the stream past INT32_MAX is not carried.
        bool carried = length != 0 && lengthPos + int64_t{4} + length <= INT32_MAX;
        if (carried) {
          reserve(lengthPos + int64_t{4} + length);
          aStream.SetPosition(lengthPos);
          aStream.WriteBuffer(&length, 4);
          uint32_t read = 0;
          try {
            read = sbcBlobRead(field, blobNr, 0, length, &aStream, false);
          } catch (...) {
            // Of this code only whether it is 0 matters: it decides if the BLOB is carried. It
            // does not reach status, so a BLOB that raises does not end the batch.
            read = sbcTransContext ? sbcTransContext->asoConvertException(std::current_exception())
                                   : asoConvertException(std::current_exception());
          }
          // A short or long read is a read failure (9217): the field goes null.
          carried = read == 0 && aStream.Size() - lengthPos - 4 == int64_t{length};
        }
        if (!carried) {
          // Takes back the length field and any partial content, so that the next BLOB starts at
          // the same place. Example: at position 200 a BLOB of 10 bytes must bring the size to
          // 214; if it ends at 209, the stream goes back to 200.
          if (aStream.Size() > lengthPos) aStream.SetSize(lengthPos);
          fields->SetRecordFieldNull(field, at(p), true);
          continue;
        }
        const int64_t offset = lengthPos;
        fields->SetRecordField(field, at(p), &offset);
        entrySize += 4 + length;
      }
      // The size field was written before the BLOBs were known. Example: a base entry of 120 bytes
      // with one carried BLOB of 10 bytes is corrected to 120 + 4 + 10 = 134.
      if (entrySize != baseEntrySize) std::memcpy(at(p - 4), &entrySize, 4);
    }
    if (status == 0) ++count;
    else aStream.SetSize(p);
  }
  // An error inside the batch is reported in status while the call returns 0, so the entries read
  // before it still count. A filter timeout before the first record is the one status that is
  // returned as the result too.
  const uint32_t result = status == zbErr::FilterTimedOut && count == 0 ? zbErr::FilterTimedOut : 0;
  std::memcpy(at(0), &status, 4);
  std::memcpy(at(4), &count, 4);
  // The last steps wrote through memory and not through the stream, so the position is set to the
  // end explicitly.
  aStream.SetPosition(aStream.Size());
  return result;
}

// The table proxy: a server cursor with the current record, its field
// proxies, the current index and range, and record writing with batches.
#include <algorithm>
#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdTokenIndex.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerCursorMapping.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "sql/access/zbsqlFullTextIndex.h"
#include "sql/access/zbsqlProxies.h"
#include "storage/zbseFulltextEngineTable.h"
#include "storage/zbsrServerServices.h"

namespace {

// Never returns, so the code after a failed check can rely on the checked condition.
[[noreturn]] void ProxiesTableAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// Changes only the bytes a to z; all other bytes, those of multi-byte characters included, pass
// unchanged.
std::string Upper(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return aText;
}

// Copies byte by byte, so aAt need not be aligned for an int32_t; the value is stored in the
// machine's own byte order.
void WriteInt32(uint8_t* aAt, int32_t aValue) { std::memcpy(aAt, &aValue, sizeof(aValue)); }

// Runs while a proxy is being destroyed, so nothing may escape: a failure in the conversion or in
// the logging itself is swallowed by the outer catch.
void LogCloseFailure(TzbBaseServerEngine* aEngine, const std::exception_ptr& aError) noexcept {
  try {
    const uint32_t code = zbConvertException(aError);
    std::string message;
    try {
      // Rethrowing is the only way to reach the message inside an exception_ptr. An exception of
      // some other type leaves the message empty, and the entry is then logged with its code
      // alone.
      std::rethrow_exception(aError);
    } catch (const Exception& e) {
      message = e.Message();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    if (aEngine) aEngine->lcLog("Exception when closing TzbSqlTableProxy: %s", {message}, code, lpError, "default");
  } catch (...) {
  }
}

}  // namespace

// --- The field list -----------------------------------------------------------

int32_t TzbSQLFieldList::AddField(TzbSqlFieldProxy* aField) {
  try {
    // The list owns aField from the moment of the call, even if adding it fails. Names and fields
    // are parallel vectors, so position i must mean the same column in both.
    fNormalList.push_back(aField->Name());
    fFields.push_back(aField);
  } catch (...) {
    // The name is taken back only if it got in and the field did not. When storing the name itself
    // failed, the sizes are still equal and there is nothing to undo.
    if (fNormalList.size() > fFields.size()) fNormalList.pop_back();
    delete aField;
    throw;
  }
  return static_cast<int32_t>(fFields.size()) - 1;
}

// Searches in field order, so the first of several columns with the same name wins. An unknown
// name gives nullptr, not an exception.
TzbSqlFieldProxy* TzbSQLFieldList::FieldByName(const std::string& aName) const {
  for (size_t i = 0; i < fNormalList.size(); ++i)
    if (zbCompareTextAscii(fNormalList[i], aName) == 0) return fFields[i];
  return nullptr;
}

// Deletes the field proxies as well, so pointers obtained from the list are invalid afterwards.
void TzbSQLFieldList::Clear() noexcept {
  for (TzbSqlFieldProxy* field : fFields) delete field;
  fFields.clear();
  fNormalList.clear();
}

// --- Life ---------------------------------------------------------------------

TzbSqlFieldProxy* zbDefaultSqlFieldProxyFactory(TzbSqlTableProxy* aOwnerTable, int32_t aIndex,
                                                TzbFieldDescriptor*) {
  return new TzbSqlFieldProxy(aOwnerTable, aIndex);
}

// The constructor calls this pointer once for each column, so it must be replaced before a table
// proxy is created for the replacement to take effect. The function must return a new object,
// which the field list will delete; nullptr is an assertion failure.
TzbSqlFieldProxyFactory SqlFieldProxyFactory = &zbDefaultSqlFieldProxyFactory;

// The proxy takes the cursor over only if construction succeeds; when it throws, the caller must
// still free the cursor. The cursor must be non-null and have a table descriptor.
TzbSqlTableProxy::TzbSqlTableProxy(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, TzbSqlAbstractCursor* aCursor,
                                   const std::string& aName, const std::string& aAlias, TzbSqlOpenmode aOpenMode,
                                   bool aOwnDatabase)
    : FDataBase(aDataBase), FOwner(aOwner), fOwnDatabase(aOwnDatabase), stpOpenMode(aOpenMode) {
  if (!aCursor || !aCursor->TableDescriptor()) ProxiesTableAssertionFailure(__LINE__);
  const std::string root = aCursor->sbcGetRootName();
  // A name that differs from the cursor's root name only in ASCII case takes the root's spelling:
  // "ORDERS" for a root "Orders" becomes "Orders". A different name is kept as given.
  FName = Upper(aName) == Upper(root) ? root : aName;
  FAlias = aAlias;
  stpCursor = aCursor;
  // The monitor is what tells later whether the cursor still exists, since it may be destroyed by
  // others while the proxy holds the bare pointer.
  stpCursorMonitor = aCursor->GetLifetimeMontior();
  TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
  try {
    FRecordLen = fields->RecordLength();
    const auto size = static_cast<size_t>(FRecordLen) + 8;
    // FRecordBufferOrg remembers the proxy's own allocation, because FRecordBuffer can be pointed
    // elsewhere by SwapRecordBuffer or during Iterate. The parentheses zero the memory.
    FRecordBufferOrg = new uint8_t[size]();
    FRecordBuffer = FRecordBufferOrg;
    KeyBuffer1 = new uint8_t[size]();
    KeyBuffer2 = new uint8_t[size]();
    FieldList.reserve(static_cast<size_t>(fields->FieldCount()));
    // Proxies are added in dictionary order, so a field number from a descriptor is also the
    // position in FieldList. FillKey and IterateExternal index by it.
    for (int32_t i = 0; i < fields->FieldCount(); ++i) {
      TzbSqlFieldProxy* field = SqlFieldProxyFactory(this, i, fields->FieldDescriptor(i));
      if (!field) ProxiesTableAssertionFailure(__LINE__);
      FieldList.AddField(field);
    }
    fields->InitRecord(FRecordBuffer);
  } catch (...) {
    // The cursor stays the caller's when the proxy cannot be made.
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
    // No destructor runs for an object whose constructor throws, so the buffers and the field
    // proxies made so far are freed here.
    FreeBuffers();
    throw;
  }
  FIsReadOnly = aCursor->sacGetOpenMode() == omReadOnly;
}

void TzbSqlTableProxy::FreeBuffers() noexcept {
  FieldList.Clear();
  // A buffer that was swapped in and is still in place is deleted along with the original one, so
  // it must come from new uint8_t[].
  if (FRecordBuffer != FRecordBufferOrg) delete[] FRecordBuffer;
  delete[] FRecordBufferOrg;
  delete[] KeyBuffer1;
  delete[] KeyBuffer2;
  // The pointers are cleared so that a second call finds nothing to free.
  FRecordBuffer = FRecordBufferOrg = KeyBuffer1 = KeyBuffer2 = nullptr;
  delete BatchPostStream;
  BatchPostStream = nullptr;
  delete FFullTextSide;
  FFullTextSide = nullptr;
  FFullTextCurrent = false;
}

// Tears down in a fixed order: the destroy notifications run while fields and buffers still exist,
// then the buffers go, then the cursor, and the database last because closing the cursor may still
// need it.
void TzbSqlTableProxy::BeforeDestruction() {
  // Observers see the proxy gone from the start.
  TzbLifetimeTrackedObject::BeforeDestruction();
  // A cursor that has already gone is forgotten first, so that no later step touches it.
  if (!CursorAlive()) {
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
  }
  if (!FieldList.empty() || stpCursor) {
    try {
      // The close handler is taken off before the teardown, so that the cursor cannot call back
      // into an owner during it.
      SetCloseNotification(nullptr);
    } catch (...) {
    }
  }
  std::vector<TDestroyEntry> notifications;
  // The list is moved out before the loop, so a callback that adds or removes notifications
  // changes the empty member and not the vector being walked.
  notifications.swap(fDestroyNotification);
  for (TDestroyEntry& entry : notifications) entry.Notification(this);
  FreeBuffers();
  if (stpCursor) {
    // The database proxy must not keep a pointer to a cursor that is about to be closed. When it
    // is itself being torn down, its list is left alone.
    if (FDataBase && !FDataBase->DestroyPrepared()) FDataBase->ForgetTempCursor(stpCursor);
    // With FLeaveOpen set, the cursor stays open and the proxy merely drops its pointer below.
    if (!FLeaveOpen) {
      // The engine is fetched before Close, which clears stpCursor; the failure log needs it
      // afterwards.
      TzbBaseServerEngine* engine = stpCursor->GetServerEngine();
      try {
        Close();
      } catch (...) {
        // A cursor that cannot be closed cleanly is given up all the same,
        // and the operator is told.
        const std::exception_ptr error = std::current_exception();
        LogCloseFailure(engine, error);
      }
    }
  }
  stpCursor = nullptr;
  stpCursorMonitor = nullptr;
  if (fOwnDatabase && FDataBase) {
    TzbSqlDatabaseProxy* database = FDataBase;
    // The member is cleared before the release, so nothing reached from the release finds the
    // database through this proxy.
    FDataBase = nullptr;
    zbReleaseSqlDatabaseProxy(database);
  }
}

// The work is done in BeforeDestruction, so nothing is left to do here.
TzbSqlTableProxy::~TzbSqlTableProxy() = default;

// Gives nullptr when there is no owner or when the owner is not a TzbSqlNode.
TzbSqlNode* TzbSqlTableProxy::Owner() { return dynamic_cast<TzbSqlNode*>(FOwner); }

bool TzbSqlTableProxy::CursorAlive() { return stpCursor && stpCursorMonitor && stpCursorMonitor->IsAlive(); }

// The way to reach the cursor: once the monitor reports it gone, both members are cleared and the
// caller gets nullptr instead of a dangling pointer.
TzbSqlAbstractCursor* TzbSqlTableProxy::Cursor() {
  if (stpCursor && !CursorAlive()) {
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
  }
  return stpCursor;
}

// Frees the cursor, or the mapping cursor in its place. The members are cleared before anything is
// freed, so a call that comes back into the proxy during the free finds no cursor to close again.
void TzbSqlTableProxy::Close() {
  if (FMappingCursor) {
    // The mapping cursor owns the base cursor and takes it along.
    TzbServerMappingCursor* mapping = FMappingCursor;
    // Liveness has to be read before the monitor is dropped two lines below.
    const bool alive = fMappingCursorMonitor && fMappingCursorMonitor->IsAlive();
    FMappingCursor = nullptr;
    fMappingCursorMonitor = nullptr;
    LiveCursorMappingHandler = nullptr;
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
    // A mapping cursor that is gone or already being destroyed is not freed a second time.
    if (alive && !mapping->Destroying()) {
      mapping->sbcSetOnRequestClose(nullptr);
      TzbAbstractServerObject::FreeObject(mapping);
    }
    return;
  }
  if (!CursorAlive()) {
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
    return;
  }
  TzbSqlAbstractCursor* cursor = stpCursor;
  stpCursor = nullptr;
  stpCursorMonitor = nullptr;
  // A cursor already being destroyed is finished by whoever destroys it.
  if (cursor->Destroying()) return;
  // Without this, freeing the cursor could send a close request to the handler for a close that
  // the proxy itself started.
  cursor->sbcSetOnRequestClose(nullptr);
  TzbAbstractServerObject::FreeObject(cursor);
}

// Lets go of the cursor without closing it; whoever calls this becomes responsible for freeing it.
void TzbSqlTableProxy::ReleaseCursor() {
  stpCursor = nullptr;
  stpCursorMonitor = nullptr;
}

// Makes a second proxy over a duplicate of the cursor, in the same open mode. The result is marked
// temporary and belongs to the caller.
TzbSqlTableProxy* TzbSqlTableProxy::Duplicate(TObject* aOwner) {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesTableAssertionFailure(__LINE__);
  TzbAbstractCursor* copy = nullptr;
  if (const uint32_t code = cursor->sbcDuplicate(cursor->sacGetOpenMode(), copy, true))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  auto* sqlCopy = dynamic_cast<TzbSqlAbstractCursor*>(copy);
  if (!sqlCopy) ProxiesTableAssertionFailure(__LINE__);
  TzbSqlTableProxy* result = nullptr;
  try {
    result = NewSameClass(aOwner, sqlCopy);
  } catch (...) {
    // A proxy that could not be built has not taken its cursor, so the duplicate would leak if it
    // were not freed here.
    TzbAbstractServerObject::FreeObject(copy);
    throw;
  }
  result->FIsTemp = true;
  return result;
}

TzbSqlTableProxy* TzbSqlTableProxy::NewSameClass(TObject* aOwner, TzbSqlAbstractCursor* aCursor) {
  // The last argument keeps the copy from owning the database, which would otherwise be released
  // twice when both proxies are destroyed.
  return zbNew<TzbSqlTableProxy>(aOwner, FDataBase, aCursor, FName, FAlias, stpOpenMode, false);
}

// Replaces this proxy's cursor by that of aSourceTable and deletes aSourceTable, so the caller
// must not use that pointer afterwards. The field proxies here stay the same objects, and pointers
// to them remain valid.
void TzbSqlTableProxy::TransplantCursorFrom(TzbSqlTableProxy* aSourceTable) {
  if (!aSourceTable || aSourceTable == this) ProxiesTableAssertionFailure(__LINE__);
  TzbSqlAbstractCursor* old = Cursor();
  // The monitor travels with its cursor; a cursor paired with the other one's monitor would be
  // judged alive or dead wrongly.
  TzbIntf<IzbLifetimeMonitorRef> oldMonitor = stpCursorMonitor;
  if (old) old->sbcSetOnRequestClose(nullptr);
  TzbSqlAbstractCursor* taken = aSourceTable->Cursor();
  if (!taken) ProxiesTableAssertionFailure(__LINE__);
  stpCursor = taken;
  stpCursorMonitor = aSourceTable->stpCursorMonitor;
  taken->sbcSetOnRequestClose(nullptr);
  // Copied now, because the source is deleted before the index is chosen.
  const std::string sourceIndex = aSourceTable->CurIndex;
  // The source gets the old cursor in exchange, so that deleting the source disposes of that
  // cursor by the usual path. With no old cursor it gets null and has nothing to close.
  aSourceTable->stpCursor = old;
  aSourceTable->stpCursorMonitor = old ? oldMonitor : nullptr;
  aSourceTable->FOwner = nullptr;
  delete aSourceTable;
  // The field proxies still point to the old cursor, which has just gone with the source.
  for (TzbSqlFieldProxy* field : FieldList) field->AttachCursor(taken);
  // The full-text side read the old cursor's table.
  delete FFullTextSide;
  FFullTextSide = nullptr;
  FFullTextCurrent = false;
  // A name that no index has defeats the shortcut in SetIndex, which would skip the switch if the
  // old and the new index had equal names.
  CurIndex = "MustMatchNoIndex";
  SetIndex(sourceIndex != UnknownIndex ? sourceIndex : std::string());
}

void TzbSqlTableProxy::SetCloseNotification(const TzbIntf<IzbRequestCloseHandler>& aHandler) {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) return;
  // While the database proxy is being torn down any handler is replaced by null, so closing
  // cursors cannot call into objects that may be going too.
  cursor->sbcSetOnRequestClose(FDataBase && FDataBase->DestroyPrepared() ? nullptr : aHandler);
}

// aKey only identifies the subscriber for removal. The same key may be added several times, and
// each entry is then called once, in the order of adding.
void TzbSqlTableProxy::AddDestroyNotifification(void* aKey, TzbSqlDestroyNotification aNotification) {
  fDestroyNotification.push_back({aKey, std::move(aNotification)});
}

// Removes all entries with this key; an unknown key is ignored.
void TzbSqlTableProxy::RemoveDestroyNotifification(void* aKey) {
  std::erase_if(fDestroyNotification, [&](const TDestroyEntry& aEntry) { return aEntry.Key == aKey; });
}

// Returns the buffer used until now so that the caller can put it back. The original allocation
// stays known in FRecordBufferOrg, and a foreign buffer left in place is deleted by FreeBuffers.
uint8_t* TzbSqlTableProxy::SwapRecordBuffer(uint8_t* aNewBuffer) {
  uint8_t* previous = FRecordBuffer;
  FRecordBuffer = aNewBuffer;
  return previous;
}

// --- Fields -------------------------------------------------------------------

int32_t TzbSqlTableProxy::VisibleFieldCount() {
  return static_cast<int32_t>(
      std::count_if(FieldList.begin(), FieldList.end(), [](TzbSqlFieldProxy* aField) { return !aField->IsHidden(); }));
}

// The checked access, for positions that come from outside; FieldNC below does not check and is
// for numbers known to be valid, such as those from descriptors.
TzbSqlFieldProxy* TzbSqlTableProxy::FieldC(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= FieldCount())
    throw ERangeError("Field Index out of range (" + std::to_string(aIndex) + ")");
  return FieldList[static_cast<size_t>(aIndex)];
}

TzbSqlFieldProxy* TzbSqlTableProxy::FieldNC(int32_t aFieldNo) { return FieldList[static_cast<size_t>(aFieldNo)]; }

TzbSqlFieldProxy* TzbSqlTableProxy::FieldByName(const std::string& aName) { return FieldList.FieldByName(aName); }

TzbSqlFieldProxy* TzbSqlTableProxy::FirstVisibleField() {
  for (TzbSqlFieldProxy* field : FieldList)
    if (!field->IsHidden()) return field;
  throw EzbInternalSQLException(std::string("No visible fields in table"));
}

// --- Navigation ---------------------------------------------------------------

bool TzbSqlTableProxy::First() {
  // The begin position lies before the first record, so the record itself is read by Next. Last
  // does the same from the other end with Prior.
  Cursor()->sbcSetToBegin();
  return Next();
}

bool TzbSqlTableProxy::Last() {
  Cursor()->sbcSetToEnd();
  return Prior();
}

bool TzbSqlTableProxy::Next() {
  // Any non-zero code counts as no record, so the end of the range and a read error look alike to
  // the caller.
  NoRecord = Cursor()->sbcRecordGetNext(zbltNoLock, FRecordBuffer) != 0;
  return !NoRecord;
}

bool TzbSqlTableProxy::Prior() {
  NoRecord = Cursor()->sbcRecordGetPrior(zbltNoLock, FRecordBuffer) != 0;
  return !NoRecord;
}

bool TzbSqlTableProxy::Eof() { return Cursor()->sbcGetPosition() == ippEof; }

// With NoRecord set, GetCurrentRecordID answers 0 outside an external index walk, so the row of
// Nulls is not taken for the record under the cursor.
void TzbSqlTableProxy::NullRecord() {
  for (TzbSqlFieldProxy* field : FieldList) field->SetFieldToNull();
  NoRecord = true;
}

namespace {

struct TIterateCookie {
  TzbSqlTableIterator Iterator;
  void* Cookie;
};

// The buffer argument is ignored because the record is already visible through the proxy's
// FRecordBuffer, whose address was given to the cursor. False from the iterator ends the walk.
TzbIteratorResult IterateRecord(void* aCookie, uint8_t*) {
  auto* cookie = static_cast<TIterateCookie*>(aCookie);
  return cookie->Iterator(cookie->Cookie) ? irContinue : irStop;
}

}  // namespace

// Calls aIterator for each record of the current range until it returns false. With aCopyData
// false the record is only valid during the call. Afterwards there is no current record, even if
// the walk was stopped early.
void TzbSqlTableProxy::Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward, bool aCopyData) {
  if (ExternalIndexTable) {
    IterateExternal(aIterator, aCookie, aBackward);
    return;
  }
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor) ProxiesTableAssertionFailure(__LINE__);
  // Set before the walk so that GetCurrentRecordID answers for the record being visited.
  NoRecord = false;
  TIterateCookie cookie{aIterator, aCookie};
  uint8_t* own = FRecordBuffer;
  // Without a copy the cursor hands each record over in a buffer of its own
  // through the record-buffer pointer; the proxy's buffer comes back after.
  if (!aCopyData) FRecordBuffer = nullptr;
  uint32_t result = 0;
  try {
    result = cursor->sbcIterate(&FRecordBuffer, nullptr, &IterateRecord, aBackward, &cookie);
  } catch (...) {
    // FRecordBuffer may point into the cursor's memory at this point; without the restore,
    // FreeBuffers would later delete a buffer that is not the proxy's.
    FRecordBuffer = own;
    NoRecord = true;
    throw;
  }
  FRecordBuffer = own;
  NoRecord = true;
  if (result != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(result));
}

void TzbSqlTableProxy::IterateExternal(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward) {
  // The index table's rows in its index order; the last column of each is
  // the reference of the base row, which is read into this proxy's buffer
  // and is the current record ID while the caller's iterator runs.
  struct TWalk {
    TzbSqlTableProxy* Base;
    TzbSqlFieldProxy* Reference;
    TzbSqlTableIterator Iterator;
    void* Cookie;
  } walk{this, ExternalIndexTable->FieldNC(ExternalIndexTable->FieldCount() - 1), aIterator, aCookie};
  // Resets the ID when the caller's iterator throws, since the reset after the call is then
  // skipped. A stale ID would hide the real record in GetCurrentRecordID.
  struct TVisiting {
    int64_t& ID;
    ~TVisiting() { ID = 0; }
  } visiting{ExternalIndexIterationID};
  NoRecord = false;
  TzbSqlTableIterator visit{[](void* aObject, void*) {
                              auto* w = static_cast<TWalk*>(aObject);
                              const int64_t ref = w->Reference->GetValue(false).AsInt64();
                              w->Base->GetRecordByIDDirect(ref);
                              w->Base->ExternalIndexIterationID = ref;
                              const bool more = w->Iterator(w->Cookie);
                              w->Base->ExternalIndexIterationID = 0;
                              return more;
                            },
                            &walk};
  try {
    // Walks without copying, because only the reference column of each index row is read.
    ExternalIndexTable->Iterate(visit, nullptr, aBackward, false);
  } catch (...) {
    NoRecord = true;
    throw;
  }
  NoRecord = true;
}

// Positions the cursor on the reference and reads with the wanted lock; the outcome is returned as
// a code and not thrown.
uint32_t TzbSqlTableProxy::GetRecordByID(int64_t aID, TzbLockType aLockType) {
  TzbSqlAbstractCursor* cursor = Cursor();
  cursor->sacSetRefNr(aID);
  return cursor->sbcRecordGet(aLockType, FRecordBuffer);
}

uint32_t TzbSqlTableProxy::GetRecordByIDDirect(int64_t aID) {
  try {
    Cursor()->sacGetRecordByID(aID, FRecordBuffer);
  } catch (const EzbBaseException& e) {
    // An engine exception without a code becomes InvalidParameter, because returning its 0 would
    // report success. Exceptions of other types pass through.
    return e.GetErrorCode() ? e.GetErrorCode() : zbErr::InvalidParameter;
  }
  return 0;
}

int64_t TzbSqlTableProxy::GetCurrentRecordID() {
  // During an external index walk the reference taken from the index row is the answer, so it goes
  // before both NoRecord and the cursor's own position.
  if (ExternalIndexIterationID != 0) return ExternalIndexIterationID;
  return NoRecord ? 0 : Cursor()->sacGetRefNr();
}

uint32_t TzbSqlTableProxy::GetRecordCount() {
  uint32_t count = 0;
  // A count that cannot be made is no count of 0: the caller would take an
  // empty table for granted.
  if (const uint32_t code = Cursor()->sbcGetRecordCount(rcoClientFilteredKeyCount, count, false))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  return count;
}

// Tests by stepping to the next record from the present position, so it belongs right after the
// range is set. It moves the cursor, and any non-zero code counts as empty.
bool TzbSqlTableProxy::RangeIsEmpty() {
  const bool empty = Cursor()->sbcRecordGetNext(zbltNoLock, nullptr) != 0;
  // The step read no data into the buffer, so the buffer does not hold the record the cursor now
  // stands on.
  NoRecord = true;
  return empty;
}

// --- Indices ------------------------------------------------------------------

namespace {

// Null for a missing cursor, table descriptor or index list, so callers need only one check.
TzbMainIndicesDescriptor* IndicesOf(TzbSqlAbstractCursor* aCursor) {
  TzbBaseTableDescriptor* table = aCursor ? aCursor->TableDescriptor() : nullptr;
  return table ? table->IndicesDescriptor() : nullptr;
}

}  // namespace

TzbSqlTableProxy* TzbSqlTableProxy::ExternalIndexNamed(const std::string& aName) const {
  for (const auto& [name, table] : ExternalIndices)
    if (zbSameTextAscii(name, aName)) return table;
  return nullptr;
}

int32_t TzbSqlTableProxy::IndexCount() {
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  return (indices ? indices->IndexCount() : 0) + static_cast<int32_t>(ExternalIndices.size());
}

std::string TzbSqlTableProxy::IndexName(int32_t aIndex) {
  // The table's indices first, then the external ones in the order they
  // were built.
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  const int32_t own = indices ? indices->IndexCount() : 0;
  if (aIndex >= 0 && aIndex < own) return indices->IndexDescriptor(aIndex)->Name();
  // With 3 indices of its own and 2 external ones, position 4 is external entry 1 and position 5
  // is refused. The subtraction is done in 64 bits so that it cannot overflow.
  const int64_t external = static_cast<int64_t>(aIndex) - own;
  if (aIndex < 0 || external >= static_cast<int64_t>(ExternalIndices.size()))
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return ExternalIndices[static_cast<size_t>(external)].first;
}

bool TzbSqlTableProxy::IndexExists(const std::string& aIndexName) {
  return ExternalIndexNamed(aIndexName) || GetIndexIndex(aIndexName) >= 0;
}

// Knows only the table's own indices: an external index gives -1 here, although IndexExists says
// it exists.
int32_t TzbSqlTableProxy::GetIndexIndex(const std::string& aIndexName) {
  TzbSqlAbstractCursor* cursor = Cursor();
  if (!cursor || !cursor->TableDescriptor()) ProxiesTableAssertionFailure(__LINE__);
  TzbMainIndicesDescriptor* indices = IndicesOf(cursor);
  return indices ? indices->GetIndexFromName(aIndexName) : -1;
}

int32_t TzbSqlTableProxy::GetCurrentIndexIndex() {
  int32_t index = 0;
  if (const uint32_t code = Cursor()->sbcGetIndexID(index)) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  return index;
}

// The number of key fields in the current index, which SetRange uses to cap the counts it is
// given. It is 0 for an unknown index and for one whose key is not made of key fields.
int32_t TzbSqlTableProxy::GetSegments() {
  if (ExternalIndexTable) return ExternalIndexTable->GetSegments();
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  const int32_t index = indices ? indices->GetIndexFromName(CurIndex) : -1;
  if (index < 0) return 0;
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(index)->KeyDescriptor());
  return key ? key->GetKeyFieldCount() : 0;
}

bool TzbSqlTableProxy::IsSqlKey(int32_t aIndex) { return IndexName(aIndex).starts_with("$SQL$"); }

// There are two kinds: an index of the separate full-text engine, marked by FFullTextCurrent, and
// a token index among the table's ordinary ones, recognised by its key descriptor.
bool TzbSqlTableProxy::CurrentIndexIsFulltext() {
  if (FFullTextCurrent) return true;
  TzbMainIndicesDescriptor* indices = IndicesOf(Cursor());
  const int32_t index = indices ? indices->GetIndexFromName(CurIndex) : -1;
  return index >= 0 &&
         dynamic_cast<TzbMainIndexTokenKeyDescriptor*>(indices->IndexDescriptor(index)->KeyDescriptor()) != nullptr;
}

void TzbSqlTableProxy::GetIndexProperties(const std::string& aIndexName, bool& aDups, bool& aFiltered,
                                          int32_t& aIndexFieldCount,
                                          std::vector<TzbSqlIndexSegmentInfo>& aSegmentInfo,
                                          std::string& aConstraintName) {
  if (TzbSqlTableProxy* external = ExternalIndexNamed(aIndexName)) {
    // The index table answers; its field numbers become those of the
    // columns of the same names here.
    external->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, aSegmentInfo, aConstraintName);
    for (int32_t i = 0; i < aIndexFieldCount; ++i) {
      TzbSqlIndexSegmentInfo& info = aSegmentInfo[static_cast<size_t>(i)];
      // If "City" is field 0 in the index table and field 4 here, the segment's FieldNo changes
      // from 0 to 4. Every index column must exist here by name.
      TzbSqlFieldProxy* own = FieldByName(external->FieldNC(info.FieldNo)->Name());
      if (!own) ProxiesTableAssertionFailure(__LINE__);
      info.FieldNo = own->Index();
    }
    return;
  }
  const int32_t number = GetIndexIndex(aIndexName);
  // Callers pass names the table answers; any other is refused as the
  // cursor refuses it.
  if (number < 0) throw EzbSqlTableProxyException(static_cast<int64_t>(zbErr::IndexDoesNotExist));
  TzbIndexDescriptor* index = IndicesOf(Cursor())->IndexDescriptor(number);
  aConstraintName = index->ConstraintName();
  aDups = index->Dups() != idNone;
  aFiltered = index->KeyDescriptor() && index->KeyDescriptor()->Filter() != nullptr;
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  // A key not made of key fields reports no segments; aSegmentInfo is left as the caller passed
  // it, so go by aIndexFieldCount.
  if (!key) {
    aIndexFieldCount = 0;
    return;
  }
  aIndexFieldCount = key->GetKeyFieldCount();
  // Resets each entry to its defaults, so a vector reused from an earlier call cannot carry over
  // its text flags.
  aSegmentInfo.assign(static_cast<size_t>(aIndexFieldCount), TzbSqlIndexSegmentInfo{});
  for (int32_t i = 0; i < aIndexFieldCount; ++i) {
    TzbKeyFieldDescriptor* field = key->KeyFields(i);
    TzbSqlIndexSegmentInfo& info = aSegmentInfo[static_cast<size_t>(i)];
    info.FieldNo = field->FieldNumber();
    info.Ascending = field->Ascend();
    info.NullBehaviour = field->NullBehaviour();
    info.siLocale = field->GetUsedLocaleDescriptor();
    if (auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(field)) {
      info.IsTextKey = true;
      info.IgnoreCase = text->IgnoreCase();
    }
  }
}

// Gives nullptr when the cursor is not a server table cursor or its table has no full-text engine,
// which callers read as "no full-text indices".
TzbFulltextTableEngine* TzbSqlTableProxy::FulltextEngine() {
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(Cursor());
  TzbServerBaseTable* table = cursor ? cursor->Table() : nullptr;
  return table ? dynamic_cast<TzbFulltextTableEngine*>(table->FulltextEngine()) : nullptr;
}

// Looks for the name among the external indices first, then in the full-text engine, then in the
// cursor. CurIndex, ExternalIndexTable and FFullTextCurrent together decide where ranges and walks
// go, so they must change together.
void TzbSqlTableProxy::SetIndex(const std::string& aIndexName) {
  if (TzbSqlTableProxy* external = ExternalIndexNamed(aIndexName)) {
    // Ranges and walks go to the index table; the cursor keeps its index.
    if (FFullTextCurrent) FFullTextCurrent = false;
    ExternalIndexTable = external;
    CurIndex = aIndexName;
    return;
  }
  if (TzbFulltextTableEngine* fulltext = FulltextEngine();
      fulltext && TzbSqlFullTextIndexTable::HasFulltextIndex(fulltext, aIndexName)) {
    // Created on first use and kept for later full-text indices. The static_cast holds because
    // FulltextEngine answers only for a TzbServerTableCursor.
    if (!FFullTextSide)
      FFullTextSide = new TzbSqlFullTextIndexTable(
          nullptr, static_cast<TzbServerTableCursor*>(Cursor())->Table()->IndicesEngine(), fulltext);
    FFullTextSide->SetIndex(aIndexName);
    FFullTextCurrent = true;
    CurIndex = aIndexName;
    ExternalIndexTable = nullptr;
    return;
  }
  if (FFullTextCurrent) {
    FFullTextCurrent = false;
    // The cursor itself still has the index chosen before the full-text one.
    CurIndex = "MustMatchNoIndex";
  }
  // Switching is skipped when the cursor already has this index.
  if (aIndexName == CurIndex) return;
  if (const uint32_t code = Cursor()->sbcSwitchToIndex(aIndexName, -1, false))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code),
                                       "Unable to set active index to \"" + aIndexName + "\" on table \"" + FName +
                                           "\". Reason: " + zbOriginalMessageMarker());
  // Recorded only after the switch succeeded, so CurIndex does not name an index the cursor
  // refused.
  CurIndex = aIndexName;
  ExternalIndexTable = nullptr;
}

// Builds a key in record format for the current index from the first aCount values. It works in
// FRecordBuffer, so the current record's contents are lost. aHasKey stays false when no value
// remains, and the caller then treats that limit as open.
void TzbSqlTableProxy::FillKey(const TzbSqlVariantArray& aValues, int32_t aCount, uint8_t* aKey, bool& aHasKey) {
  aHasKey = false;
  // Values the caller did not give count as open.
  int32_t n = std::min(aCount, static_cast<int32_t>(aValues.size()));
  if (n <= 0) return;
  TzbSqlAbstractCursor* cursor = Cursor();
  TzbMainIndicesDescriptor* indices = IndicesOf(cursor);
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(
      indices->IndexDescriptor(indices->GetIndexFromName(CurIndex))->KeyDescriptor());
  if (!key || key->GetKeyFieldCount() < n) ProxiesTableAssertionFailure(__LINE__);
  // Fields outside the key then hold their initial values and not leftovers of the last record
  // read.
  cursor->TableDescriptor()->FieldsDescriptor()->InitRecord(FRecordBuffer);
  // Runs from the last value to the first so that open values at the end drop off one by one. {5,
  // open, open} shrinks n from 3 to 2 to 1 and leaves a key on 5; {open, 7} keeps n at 2, as its
  // open value is not at the end.
  for (int32_t k = n - 1; k >= 0; --k) {
    const Variant& value = aValues[static_cast<size_t>(k)];
    TzbSqlFieldProxy* field = FieldNC(key->KeyFields(k)->FieldNumber());
    const bool stored = field->SetValue(value, true, false);
    // An open value at the end shortens the key; a lone Null stays a key
    // that holds Null.
    if (!stored && k == n - 1 && !(value.IsNull() && n == 1)) --n;
  }
  if (n > 0) {
    std::memcpy(aKey, FRecordBuffer, static_cast<size_t>(FRecordLen));
    aHasKey = true;
  }
}

void TzbSqlTableProxy::SetRange(const TzbSqlVariantArray& aStartValues, const TzbSqlVariantArray& aEndValues,
                                int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                                int32_t aPartialLength) {
  if (ExternalIndexTable) {
    const bool was = FInSetRange;
    // The flag is raised on this proxy too, because the index table raises only its own. The
    // former value is put back on both ways out.
    FInSetRange = true;
    try {
      ExternalIndexTable->SetRange(aStartValues, aEndValues, aLowCount, aHighCount, aIncludeLowLimit,
                                   aIncludeHighLimit, aPartialLength);
    } catch (...) {
      FInSetRange = was;
      throw;
    }
    FInSetRange = was;
    return;
  }
  if (FFullTextCurrent) {
    FFullTextSide->SetRange(aStartValues, aEndValues, aLowCount, aHighCount, aIncludeLowLimit, aIncludeHighLimit,
                            aPartialLength);
    return;
  }
  // Clears the flag at the end of the block even when FillKey throws on a value that cannot be
  // stored.
  struct TInRange {
    bool& Flag;
    explicit TInRange(bool& aFlag) : Flag(aFlag) { Flag = true; }
    ~TInRange() { Flag = false; }
  };
  bool hasLow = false;
  bool hasHigh = false;
  const int32_t segments = GetSegments();
  // Counts beyond the index's segments are cut: 3 values on an index with 2 fields set a limit on
  // 2.
  const int32_t lowFields = std::min(segments, aLowCount);
  const int32_t highFields = std::min(segments, aHighCount);
  {
    TInRange inRange(FInSetRange);
    // A partial length applies to one more value after the whole fields. With aLowCount 1 and
    // aPartialLength 3, FillKey takes two values, while the cursor is told of 1 whole field and a
    // partial length of 3.
    const int32_t extra = aPartialLength > 0 ? 1 : 0;
    FillKey(aStartValues, lowFields > 0 || extra ? lowFields + extra : 0, KeyBuffer1, hasLow);
    FillKey(aEndValues, highFields > 0 || extra ? highFields + extra : 0, KeyBuffer2, hasHigh);
  }
  // A limit without a key is passed as null. KeyBuffer1 and KeyBuffer2 are separate because
  // FillKey uses the one record buffer for both limits in turn.
  if (const uint32_t code = Cursor()->sbcRangeSet(lowFields, aPartialLength, false, hasLow ? KeyBuffer1 : nullptr,
                                                  aIncludeLowLimit, highFields, aPartialLength, false,
                                                  hasHigh ? KeyBuffer2 : nullptr, aIncludeHighLimit))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
}

// The same value as both included limits selects the records whose first index field equals it.
void TzbSqlTableProxy::SetRange1(const Variant& aValue) {
  const TzbSqlVariantArray values{aValue};
  SetRange(values, values, 1, 1, true, true, 0);
}

// Follows the same routing as SetRange, so it clears the range where SetRange would have set it; a
// range left on another index is not touched.
void TzbSqlTableProxy::ClearRange() {
  if (ExternalIndexTable) {
    ExternalIndexTable->ClearRange();
    return;
  }
  if (FFullTextCurrent) {
    FFullTextSide->ClearRange();
    return;
  }
  if (const uint32_t code = Cursor()->sbcRangeReset()) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
}

void TzbSqlTableProxy::IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) {
  if (FFullTextCurrent) {
    // The references are read under the table's shared lock in the
    // cursor's transaction and visited after it, so that the visitor may
    // read the records through the cursor.
    auto* cursor = static_cast<TzbServerTableCursor*>(Cursor());
    std::vector<int64_t> refs;
    std::exception_ptr failure;
    const uint32_t code = cursor->stcSharedRead([&](TzbBaseTransaction* aTrans) -> uint32_t {
      // An exception is kept until the shared read has returned and is rethrown after it, so it
      // does not travel through the cursor's locking code.
      try {
        FFullTextSide->SetTransaction(aTrans);
        FFullTextSide->IterateIndex([&](int64_t aRef) {
          refs.push_back(aRef);
          return true;
        });
      } catch (...) {
        failure = std::current_exception();
      }
      // Reached on success and failure alike; the transaction must not stay with the side table
      // after the shared read is over.
      FFullTextSide->SetTransaction(nullptr);
      return 0;
    });
    if (failure) std::rethrow_exception(failure);
    if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
    // All references were collected beforehand, so stopping early saves the visits but not the
    // index walk.
    for (int64_t ref : refs)
      if (!aVisit(ref)) return;
    return;
  }
  struct TVisit {
    TzbSqlTableProxy* Table;
    const std::function<bool(int64_t)>* Visit;
  } visit{this, &aVisit};
  TzbSqlTableIterator iterator{[](void* aObject, void*) {
                                 auto* v = static_cast<TVisit*>(aObject);
                                 return (*v->Visit)(v->Table->Cursor()->sacGetRefNr());
                               },
                               &visit};
  // Only references are wanted, so the records are not copied into the proxy's buffer.
  Iterate(iterator, nullptr, false, false);
}

// --- Writing ------------------------------------------------------------------

void TzbSqlTableProxy::Insert() { Cursor()->TableDescriptor()->FieldsDescriptor()->InitRecord(FRecordBuffer); }

void TzbSqlTableProxy::SetDefaults() { Cursor()->sacSetDefaultsInsert(FRecordBuffer); }

// Inserts the record in FRecordBuffer, or adds it to the batch. aResultChecked means the caller
// looks at the returned code; otherwise a failure is thrown. A failed batch send is thrown in
// either case.
uint32_t TzbSqlTableProxy::Post(bool aResultChecked) {
  // The hook goes first and can refuse the record: any non-zero code ends the call before anything
  // is written or batched.
  if (PostHook)
    if (const uint32_t code = PostHook(*this)) {
      if (!aResultChecked) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
      return code;
    }
  if (BatchPostMode && BatchPostStream) {
    // A full batch is sent only when the next record arrives. With BatchSize 100, the 101st Post
    // sends the first 100, and the last records wait for EndBatchPostMode.
    if (BatchPostCount >= BatchSize) {
      SendBatch();
      zbCheckDeadline();
    }
    // Each record in the stream is its length as 4 bytes followed by its data.
    const int32_t length = FRecordLen;
    BatchPostStream->WriteBuffer(&length, sizeof(length));
    BatchPostStream->WriteBuffer(FRecordBuffer, FRecordLen);
    ++BatchPostCount;
    return 0;
  }
  TzbSqlAbstractCursor* cursor = Cursor();
  // Comparing the counter before and after shows whether this insert used the auto-increment; if
  // not, the last value reported to the database stays as it was.
  const uint32_t before = cursor->sbcAutoIncGet();
  TzbInsertOptions options;
  options.Include(ioSetDefault);
  options.Include(ioSetAutoInc);
  options.Include(ioValidate);
  const uint32_t code = cursor->sbcRecordInsert(zbltNoLock, options, FRecordBuffer);
  if (code != 0 && !aResultChecked) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  NoRecord = false;
  const uint32_t after = cursor->sbcAutoIncGet();
  if (before != after) {
    if (FDataBase) FDataBase->SetLastAutoInc(after);
    if (auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(cursor->Database())) database->SetLastAutoInc(after);
  }
  return code;
}

// As Post, but without ioSetDefault, so the cursor is not asked to fill in column defaults. It
// does not use the batch and returns the code of a failed insert instead of throwing.
uint32_t TzbSqlTableProxy::PostNoDefaults() {
  if (PostHook)
    if (const uint32_t code = PostHook(*this)) return code;
  TzbSqlAbstractCursor* cursor = Cursor();
  const uint32_t before = cursor->sbcAutoIncGet();
  TzbInsertOptions options;
  options.Include(ioSetAutoInc);
  options.Include(ioValidate);
  const uint32_t code = cursor->sbcRecordInsert(zbltNoLock, options, FRecordBuffer);
  NoRecord = false;
  const uint32_t after = cursor->sbcAutoIncGet();
  if (before != after) {
    if (FDataBase) FDataBase->SetLastAutoInc(after);
    if (auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(cursor->Database())) database->SetLastAutoInc(after);
  }
  return code;
}

// Like Delete, lets the hook refuse first and returns the cursor's code, which the caller has to
// check.
uint32_t TzbSqlTableProxy::Update() {
  if (PostHook)
    if (const uint32_t code = PostHook(*this)) return code;
  return Cursor()->sbcRecordModify(FRecordBuffer, true);
}

uint32_t TzbSqlTableProxy::Delete() {
  if (PostHook)
    if (const uint32_t code = PostHook(*this)) return code;
  return Cursor()->sbcRecordDelete(FRecordBuffer);
}

// Pairs with EndBatchPostMode and cannot be nested. A table with a blob column gets the mode but
// no stream, so Post goes on inserting its records one at a time.
void TzbSqlTableProxy::BeginBatchPostMode() {
  if (BatchPostMode) ProxiesTableAssertionFailure(__LINE__);
  const bool hasBlob =
      std::any_of(FieldList.begin(), FieldList.end(), [](TzbSqlFieldProxy* aField) { return aField->IsBlob(); });
  if (!hasBlob) {
    BatchPostStream = new TzbMemoryStream(FRecordLen * BatchSize + 2056);
    // Reserves 8 bytes at the front of the stream; SendBatch writes the record count into the
    // second number when it is known.
    const int32_t header[2] = {0, 0};
    BatchPostStream->WriteBuffer(header, sizeof(header));
    BatchPostCount = 0;
  }
  BatchPostMode = true;
}

void TzbSqlTableProxy::SendBatch() {
  WriteInt32(static_cast<uint8_t*>(BatchPostStream->Memory()) + 4, BatchPostCount);
  // The cursor reads the records the count names; a stream longer from an
  // earlier, larger batch is cut so that it checks whole.
  BatchPostStream->SetSize(BatchPostStream->Position());
  if (const uint32_t code = Cursor()->sbcRecordInsertBatch(BatchPostStream))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  BatchPostCount = 0;
  // The next batch starts behind the header and overwrites the old records, so the memory is
  // reused.
  BatchPostStream->SetPosition(8);
}

void TzbSqlTableProxy::EndBatchPostMode(bool aCancel) {
  // A batch whose last send failed has ended already: the clean-up's cancel
  // finds nothing left, and the send's error goes on.
  if (!BatchPostMode && aCancel) return;
  if (!BatchPostMode) ProxiesTableAssertionFailure(__LINE__);
  // Switched off before the send, so that a cancel following a failed send returns at the top
  // instead of failing the check.
  BatchPostMode = false;
  if (!BatchPostStream) return;
  // Frees the stream even when the send throws.
  struct TFree {
    TzbMemoryStream*& Stream;
    ~TFree() {
      delete Stream;
      Stream = nullptr;
    }
  } free{BatchPostStream};
  // Cancelling drops only the records still waiting; batches already sent are not taken back here.
  if (!aCancel) SendBatch();
  BatchPostCount = 0;
}

// --- Other questions ----------------------------------------------------------

bool TzbSqlTableProxy::IsWrapper() { return Cursor()->sacIsWrapper(); }

bool TzbSqlTableProxy::IsForceNested() {
  TzbSqlAbstractCursor* cursor = Cursor();
  return cursor && cursor->UseNestedTransaction();
}

bool TzbSqlTableProxy::GetUseNonStrictAssignment() {
  // Only a positive answer is remembered; until then the option is looked up again on each call.
  if (fUseNonstrict.empty() && zbSqlOptionSet(FDataBase, "NONSTRICTASSIGNMENT")) fUseNonstrict = "1";
  return fUseNonstrict == "1";
}

// Asks whether this table depends on aTableName, first through foreign keys in the dictionary and
// then through its check constraints.
bool TzbSqlTableProxy::RefersTo(const std::string& aTableName) {
  TzbSqlAbstractCursor* cursor = Cursor();
  auto* database = cursor ? dynamic_cast<TzbAbstractDatabase*>(cursor->Database()) : nullptr;
  if (cursor && database && cursor->TableDescriptor()) {
    TzbDataDictionary target;
    bool foreignKey = false;
    // If the other table's dictionary cannot be read, the foreign key search is skipped and the
    // check constraints alone decide.
    if (database->TableGetDictionary(aTableName, "", &target) == 0)
      cursor->TableDescriptor()->IterateReferencing(
          [&](TzbDictionaryItem* aItem, void*) {
            // The item reported may lie deep inside a reference, so the owners are climbed to the
            // nearest reference descriptor. It counts as a foreign key only if one of its actions
            // requires the target.
            for (TPersistent* item = aItem; item; item = item->GetOwner()) {
              auto* reference = dynamic_cast<TzbReferenceDescriptor*>(item);
              if (!reference) continue;
              for (int32_t i = 0; i < reference->ActionCount(); ++i)
                if (dynamic_cast<TzbTargetRequiredActionDescriptor*>(reference->Action(i))) foreignKey = true;
              break;
            }
            return foreignKey ? irStop : irContinue;
          },
          nullptr, &target, true);
    if (foreignKey) return true;
  }
  return RefersTo(aTableName, std::string());
}

// Looks only at SQL check constraints. An empty aColumnName asks about the table as a whole,
// otherwise about that column of it.
bool TzbSqlTableProxy::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  TzbSqlAbstractCursor* cursor = Cursor();
  TzbBaseTableDescriptor* table = cursor ? cursor->TableDescriptor() : nullptr;
  TzbFieldValidationsDescriptor* validations = table ? table->FieldsDescriptor()->Validations() : nullptr;
  if (!validations) return false;
  for (int32_t i = 0; i < validations->ValidationCount(); ++i) {
    auto* check = dynamic_cast<TzbSqlCheckValidationDescriptor*>(validations->ValidationDescriptor(i));
    if (!check) continue;
    // The constraint is stored as text and is compiled anew on each call, so the cost grows with
    // the number of checks until one refers to the table.
    TzbSqlCompiledCondition compiled = zbCompileConditionText(check->Constraint());
    const bool refers = aColumnName.empty() ? compiled.RootNode->RefersTo(aTableName)
                                            : compiled.RootNode->RefersTo2(aTableName, aColumnName);
    if (refers) return true;
  }
  return false;
}

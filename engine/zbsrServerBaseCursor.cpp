#include "engine/zbsrServerBaseCursor.h"

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"

TzbServerBaseCursor::TzbServerBaseCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, TzbOpenMode aOpenMode)
    : TzbSqlAbstractCursor(aDatabase, aTimeout) {
  // Stand-ins of the tests may sit in a database with another kind of
  // context: they work without a transaction.
  sbcTransContext = aDatabase ? dynamic_cast<TzbServerTransContext*>(aDatabase->TransContext()) : nullptr;
  if (sbcTransContext) sbcTrans = &sbcTransContext->stcTransaction;
  sbcIsReadOnly = aOpenMode == omReadOnly;
  sbcOpenMode = aOpenMode;
}

TzbServerBaseCursor::~TzbServerBaseCursor() = default;

void TzbServerBaseCursor::sbcRaiseNotSupported(const char* aOperation) {
  throw EzbServerEngineException(asoNotSupported(aOperation));
}

// --- Primitives

TzbServerTableStats TzbServerBaseCursor::sbcGetStats() { return {}; }

uint32_t TzbServerBaseCursor::sbcRenameField(int32_t, const std::string&) {
  return asoNotSupported("sbcRenameField");
}

uint32_t TzbServerBaseCursor::sbcBeginContentLock(bool, bool) { return asoNotSupported("sbcBeginContentLock"); }

uint32_t TzbServerBaseCursor::sbcCheckTransactionState() { return 0; }

uint32_t TzbServerBaseCursor::sbcSetToCursor(TzbAbstractCursor*) { return asoNotSupported("sbcSetToCursor"); }

uint32_t TzbServerBaseCursor::sbcSetToFilter(TzbBaseFilterEngine*, TzbBaseFilterEngine*, bool) {
  return asoNotSupported("sbcSetToFilter");
}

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

void TzbServerBaseCursor::sbcAutoIncSetDirect(uint32_t) { sbcRaiseNotSupported("sbcAutoIncSetDirect"); }

TzbIntf<IzbFieldsSource> TzbServerBaseCursor::sbcGetKeyFieldsSource() {
  sbcRaiseNotSupported("sbcGetKeyFieldsSource");
}

uint32_t TzbServerBaseCursor::sbcKeyFilterAddCustom(TzbBaseFilterDescriptor*, TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  return asoNotSupported("sbcKeyFilterAddCustom");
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

TzbBaseResultSetCacheHandle* TzbServerBaseCursor::sbcRegisterInResultSetCache(const std::vector<TzbServerBaseCursor*>&,
                                                                              TzbCacheHandleNotify) {
  return nullptr;
}

// --- Shared helpers (bodies follow with the envelope)

uint32_t TzbServerBaseCursor::sbcFilterAddCustom(std::unique_ptr<TzbBaseFilterEngine>, TzbFilterID& aFilterID) {
  aFilterID = 0;
  return asoNotSupported("sbcFilterAddCustom");
}

uint32_t TzbServerBaseCursor::sbcKeyFilterAddCustomEngine(std::unique_ptr<TzbBaseFilterEngine>,
                                                          TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  return asoNotSupported("sbcKeyFilterAddCustomEngine");
}

uint32_t TzbServerBaseCursor::sbcKeyFilterDeactivate(TzbKeyFilterID) { return asoNotSupported("sbcKeyFilterDeactivate"); }

void TzbServerBaseCursor::sbcFilterBeginTimeout() noexcept { sbcFilterUntil = 0; }

bool TzbServerBaseCursor::sbcFilterCheckTimeout(uint32_t&) noexcept { return false; }

TzbKeyIteratorResult TzbServerBaseCursor::sbcSetToFilterKeyIterator(void*, int64_t, const uint8_t*) {
  return kirContinue;
}

TzbRecordIteratorResult TzbServerBaseCursor::sbcSetToFilterRecIterator(void*, int64_t, PzbByteArray) {
  return rirStop;
}

void TzbServerBaseCursor::sbcRequestClose() {}

uint32_t TzbServerBaseCursor::sbcReadOnlyError() { return sbcReadOnlyResult; }

uint32_t TzbServerBaseCursor::sbcLockFailureResult(uint32_t aResult) { return aResult; }

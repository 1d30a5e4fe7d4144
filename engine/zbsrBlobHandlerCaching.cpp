#include "engine/zbsrBlobHandlerCaching.h"

#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSync.h"
#include "platform/zbFormat.h"
#include "storage/zbsrBufferManager.h"

namespace {

constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();

// The cache table's fields.
enum : int32_t { cfBlobNr = 0, cfBlobStateInfo = 1, cfCachedBlob = 2, cfFieldNo = 3 };

std::atomic<TzbDataDictionary*> gCacheDictionary{nullptr};
std::atomic<TzbPadlock*> gCacheDictionaryPadlock{nullptr};

TzbPadlock& CacheDictionaryPadlock() {
  TzbPadlock* lock = gCacheDictionaryPadlock.load();
  if (!lock) {
    auto* created = new TzbPadlock();
    if (gCacheDictionaryPadlock.compare_exchange_strong(lock, created))
      lock = created;
    else
      delete created;
  }
  return *lock;
}

// Frees the dictionary and the padlock with the process.
struct TCacheDictionaryFinalizer {
  ~TCacheDictionaryFinalizer() {
    delete gCacheDictionary.exchange(nullptr);
    delete gCacheDictionaryPadlock.exchange(nullptr);
  }
} gCacheDictionaryFinalizer;

// The calling thread's deadline stays the client call's while the handler
// works on its own cache cursor.
class TDeadlineHold {
 public:
  TDeadlineHold() noexcept { zbHoldDeadline(); }
  ~TDeadlineHold() { zbReleaseDeadline(); }
  TDeadlineHold(const TDeadlineHold&) = delete;
  TDeadlineHold& operator=(const TDeadlineHold&) = delete;
};

// A record's BLOB field: 0 for null or 0 alike.
int64_t BlobOf(TzbFieldsDescriptor* aFields, int32_t aField, const uint8_t* aRecord) {
  bool isNull = true;
  int64_t blobNr = 0;
  aFields->GetRecordField(aField, aRecord, isNull, &blobNr);
  return isNull ? 0 : blobNr;
}

}  // namespace

TzbDataDictionary* zbBuildBlobCacheDictionary() {
  if (TzbDataDictionary* dict = gCacheDictionary.load()) return dict;
  TzbPadlockHold hold(CacheDictionaryPadlock());
  if (TzbDataDictionary* dict = gCacheDictionary.load()) return dict;
  // A failed build leaves nothing set, so the next caller tries again.
  auto dict = std::make_unique<TzbDataDictionary>();
  dict->RemoveIndicesDescriptor();
  TzbFieldsDescriptor* fields = dict->FieldsDescriptor();
  fields->AddField("BlobNr", "", zbtInt64, 0, 0, true);
  fields->AddField("BlobStateInfo", "", zbtByte, 0, 0, true);
  fields->AddField("CachedBlob", "", zbtBlob, 0, 0, false);
  fields->AddField("FieldNo", "", zbtInt32, 0, 0, true);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dict->AddIndicesDescriptor()
          ->AddIndex("Default", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("BlobNr");
  dict->AddBlobDescriptor();
  gCacheDictionary.store(dict.get());
  return dict.release();
}

TzbCachingBlobHandler::TzbCachingBlobHandler(TzbServerBaseCursor* aOwner, TzbBaseBlobEngine* aBlobEngine,
                                             TzbBaseBlobLinkHandler* aBlobLinkHandler,
                                             TzbFieldsDescriptor* aFieldsDescriptor)
    : TzbBaseBlobHandler(aOwner),
      cbhOwner(aOwner),
      cbhBlobEngine(aBlobEngine),
      cbhBlobLinkHandler(aBlobLinkHandler),
      cbhFieldsDescriptor(aFieldsDescriptor) {
  zbBuildBlobCacheDictionary();
  aFieldsDescriptor->HasBlobFields(&cbhBlobFields);
}

TzbCachingBlobHandler::~TzbCachingBlobHandler() {
  if (!cbhCache) return;
  if (cbhCacheRecord) cbhCache->Table()->sbtFreeRecord(cbhCacheRecord);
  cbhCacheRecord = nullptr;
  try {
    TzbAbstractServerObject::FreeObject(cbhCache);
  } catch (...) {
  }
  cbhCache = nullptr;
}

// --- The cache -----------------------------------------------------------------

void TzbCachingBlobHandler::cbhEnsureCache() {
  if (cbhCache) return;
  auto* database = static_cast<TzbServerDatabase*>(cbhOwner->Database());
  // The shared dictionary stays read-only: a result set sets up the files
  // of the dictionary it is given, so it gets a copy.
  TzbDataDictionary dictionary;
  dictionary.Assign(zbBuildBlobCacheDictionary());
  TzbServerTableCursor* cache = TzbServerTableCursor::CreateResultSet(database, &dictionary, cbhOwner->Timeout());
  try {
    const uint32_t result = cache->sbcSwitchToIndex(std::string(), 0, false);
    if (result != 0) zbServerExceptionClassOf<EzbServerEngineException>()->Raise(result, {});
    cbhCacheRecord = cache->Table()->sbtAllocRecord();
  } catch (...) {
    TzbAbstractServerObject::FreeObject(cache);
    throw;
  }
  cbhCache = cache;
}

bool TzbCachingBlobHandler::cbhCacheFind(int32_t aFieldNo, int64_t aBlobNr, uint8_t& aState, int64_t& aCopy) {
  aState = 0;
  aCopy = 0;
  if (!cbhCache) return false;
  TzbFieldsDescriptor* fields = cbhCache->Table()->FieldsDescriptor();
  fields->InitRecord(cbhCacheRecord);
  fields->SetRecordField(cfBlobNr, cbhCacheRecord, &aBlobNr);
  if (cbhCache->sbcRecordGetForKey(1, 0, false, cbhCacheRecord, cbhCacheRecord, true, true) != 0) return false;
  bool isNull = true;
  fields->GetRecordField(cfBlobStateInfo, cbhCacheRecord, isNull, &aState);
  fields->GetRecordField(cfCachedBlob, cbhCacheRecord, isNull, &aCopy);
  if (isNull) aCopy = 0;
  int32_t fieldNo = -1;
  fields->GetRecordField(cfFieldNo, cbhCacheRecord, isNull, &fieldNo);
  // The field comes from the client (or from the record it posts): a BLOB
  // the edit noted for another field is refused in every build.
  if (aFieldNo != -1 && fieldNo != -1 && aFieldNo != fieldNo)
    zbServerExceptionClassOf<EzbServerEngineException>()->Raise(
        zbErr::InvalidDescriptorNumber,
        zbStandardTextMarker() +
            Format(" BLOB %d belongs to field %d, not to field %d.", {aBlobNr, fieldNo, aFieldNo}));
  return true;
}

void TzbCachingBlobHandler::cbhCacheAdd(int32_t aFieldNo, int64_t aBlobNr, uint8_t aState, int64_t aCopy) {
  cbhEnsureCache();
  TzbFieldsDescriptor* fields = cbhCache->Table()->FieldsDescriptor();
  fields->InitRecord(cbhCacheRecord);
  fields->SetRecordField(cfBlobNr, cbhCacheRecord, &aBlobNr);
  fields->SetRecordField(cfBlobStateInfo, cbhCacheRecord, &aState);
  fields->SetRecordField(cfCachedBlob, cbhCacheRecord, aCopy != 0 ? &aCopy : nullptr);
  fields->SetRecordField(cfFieldNo, cbhCacheRecord, &aFieldNo);
  const uint32_t result = cbhCache->sbcRecordInsert(zbltNoLock, TzbInsertOptions{}, cbhCacheRecord);
  if (result != 0) zbServerExceptionClassOf<EzbServerEngineException>()->Raise(result, {});
}

bool TzbCachingBlobHandler::cbhCacheDelete() { return cbhCache->sbcRecordDelete(cbhCacheRecord) == 0; }

void TzbCachingBlobHandler::cbhCacheAddCreated(int32_t aFieldNo, int64_t aBlobNr) {
  // The table hands out a freed number again: a mark this edit left on the
  // BLOB that had it (deleted, or a copy) belongs to no BLOB any more, and
  // would shadow the new one.
  uint8_t state = 0;
  int64_t copy = 0;
  while (cbhCacheFind(-1, aBlobNr, state, copy))
    if (!cbhCacheDelete())
      zbServerExceptionClassOf<EzbServerEngineException>()->Raise(
          zbErr::GeneralBlobError,
          zbStandardTextMarker() + Format(" The stale entry of BLOB %d cannot be dropped.", {aBlobNr}));
  cbhCacheAdd(aFieldNo, aBlobNr, bsCreated, 0);
}

uint32_t TzbCachingBlobHandler::cbhCopyStored(int32_t aFieldNo, int64_t aBlobNr, uint32_t aMaxLength,
                                              int64_t& aCopy) {
  cbhEnsureCache();
  // The copy is a change of the cache table in the owner's transaction.
  uint32_t result = cbhCache->sbcBeginContentLock(true, false);
  if (result != 0) return result;
  try {
    result = cbhCache->sbcBlobCopyPrim(cbhOwner, aFieldNo, aBlobNr, cfCachedBlob, aCopy, aMaxLength);
  } catch (...) {
    cbhCache->sbcEndContentLock();
    throw;
  }
  cbhCache->sbcEndContentLock();
  if (result == 0) cbhCacheAdd(aFieldNo, aBlobNr, bsCopied, aCopy);
  return result;
}

// --- Operations ----------------------------------------------------------------

uint32_t TzbCachingBlobHandler::BlobCreate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t& aBlobNr) {
  TDeadlineHold hold;
  cbhBlobEngine->AddBlob(aTrans, aBlobNr);
  cbhCacheAddCreated(aFieldNo, aBlobNr);
  return 0;
}

uint32_t TzbCachingBlobHandler::BlobCreateFile(TzbBaseTransaction* aTrans, int32_t aFieldNo,
                                               const std::string& aFileName, int64_t& aBlobNr) {
  TDeadlineHold hold;
  cbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  cbhCacheAddCreated(aFieldNo, aBlobNr);
  return 0;
}

uint32_t TzbCachingBlobHandler::BlobCreateLink(TzbBaseTransaction* aTrans, int32_t aFieldNo,
                                               const std::string& aTableName, int64_t aTableBlobNr,
                                               int64_t& aBlobNr) {
  TDeadlineHold hold;
  cbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  cbhCacheAddCreated(aFieldNo, aBlobNr);
  return 0;
}

uint32_t TzbCachingBlobHandler::BlobDelete(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!cbhCacheFind(aFieldNo, aBlobNr, state, copy)) {
    // Only a BLOB that exists can be marked: another cursor may have freed
    // it, and its number may be handed out again. Reading its head raises
    // the engine's error for a BLOB that is gone.
    std::string source;
    int64_t sourceNr = 0;
    cbhBlobEngine->IsBlobLink(aTrans, aBlobNr, source, sourceNr);
    // The stored BLOB goes only when the record is posted.
    cbhCacheAdd(aFieldNo, aBlobNr, bsDeleted, 0);
    return 0;
  }
  switch (state) {
    case bsCreated:
      cbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
      return cbhCacheDelete() ? 0 : zbErr::GeneralBlobError;
    case bsCopied:
      if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
      cbhCacheAdd(aFieldNo, aBlobNr, bsDeleted, 0);
      return 0;
    default:
      return zbErr::GeneralBlobError;
  }
}

uint32_t TzbCachingBlobHandler::BlobFree(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                                         bool& aBlobDeleted) {
  TDeadlineHold hold;
  aBlobDeleted = false;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!cbhCacheFind(aFieldNo, aBlobNr, state, copy)) return 0;
  // A BLOB the edit created goes only when empty, as in the engine's own
  // free: a record may still point to its data. The entry goes in every
  // state, so a dropped copy or deletion mark never reaches the table.
  if (state == bsCreated) aBlobDeleted = cbhBlobEngine->FreeBlob(aTrans, aBlobNr);
  return cbhCacheDelete() ? 0 : zbErr::GeneralBlobError;
}

uint32_t TzbCachingBlobHandler::BlobTruncate(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                                             uint32_t aBlobLength) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!cbhCacheFind(aFieldNo, aBlobNr, state, copy)) return cbhCopyStored(aFieldNo, aBlobNr, aBlobLength, copy);
  switch (state) {
    case bsCreated:
      cbhBlobEngine->Truncate(aTrans, aBlobNr, aBlobLength);
      return 0;
    case bsCopied:
      return cbhCache->sbcBlobTruncate(cfCachedBlob, copy, aBlobLength);
    default:
      return zbErr::GeneralBlobError;
  }
}

uint32_t TzbCachingBlobHandler::BlobWrite(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                                          uint32_t aOffset, uint32_t aLen, const void* aBlob) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!cbhCacheFind(aFieldNo, aBlobNr, state, copy)) {
    const uint32_t result = cbhCopyStored(aFieldNo, aBlobNr, kNoLimit, copy);
    if (result != 0) return result;
    return cbhCache->sbcBlobWrite(cfCachedBlob, copy, aOffset, aLen, aBlob);
  }
  switch (state) {
    case bsCreated:
      cbhBlobEngine->Write(aTrans, aBlobNr, aOffset, aLen, aBlob);
      return 0;
    case bsCopied:
      return cbhCache->sbcBlobWrite(cfCachedBlob, copy, aOffset, aLen, aBlob);
    default:
      return zbErr::GeneralBlobError;
  }
}

uint32_t TzbCachingBlobHandler::BlobGetLength(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld,
                                              int64_t aBlobNr, uint32_t& aLength) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!aReadOld && cbhCacheFind(aFieldNo, aBlobNr, state, copy)) {
    switch (state) {
      case bsCreated:
        break;
      case bsCopied:
        return cbhCache->sbcBlobGetLength(cfCachedBlob, copy, aLength, false);
      default:
        return zbErr::GeneralBlobError;
    }
  }
  return cbhBlobEngine->GetBlobLength(aTrans, aBlobNr, TzbBaseBlobLinkHandler::LengthMethod(cbhBlobLinkHandler),
                                      aLength);
}

uint32_t TzbCachingBlobHandler::BlobRead(TzbBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld,
                                         int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  if (!aReadOld && cbhCacheFind(aFieldNo, aBlobNr, state, copy)) {
    switch (state) {
      case bsCreated:
        break;
      case bsCopied:
        return cbhCache->sbcBlobRead(cfCachedBlob, copy, aOffset, aLen, &aStream, false);
      default:
        return zbErr::GeneralBlobError;
    }
  }
  return cbhBlobEngine->Read(aTrans, aBlobNr, aOffset, aLen, TzbBaseBlobLinkHandler::ReadMethod(cbhBlobLinkHandler),
                             aStream);
}

bool TzbCachingBlobHandler::BlobIsLink(TzbBaseTransaction* aTrans, int32_t aFieldNo, int64_t aBlobNr,
                                       std::string& aSrcTableName, int64_t& aSrcTableBlobNr) {
  TDeadlineHold hold;
  aSrcTableName.clear();
  uint8_t state = 0;
  int64_t copy = 0;
  if (!cbhCacheFind(aFieldNo, aBlobNr, state, copy) || state == bsCreated)
    return cbhBlobEngine->IsBlobLink(aTrans, aBlobNr, aSrcTableName, aSrcTableBlobNr);
  if (state == bsCopied) return cbhCache->sbcBlobIsLink(cfCachedBlob, copy, aSrcTableName, aSrcTableBlobNr);
  return false;
}

uint32_t TzbCachingBlobHandler::BlobModified(TzbBaseTransaction*, int32_t aFieldNo, int64_t aBlobNr,
                                             bool& aChanged) {
  TDeadlineHold hold;
  uint8_t state = 0;
  int64_t copy = 0;
  aChanged = cbhCacheFind(aFieldNo, aBlobNr, state, copy);
  return 0;
}

bool TzbCachingBlobHandler::NeedNested() {
  TDeadlineHold hold;
  if (!cbhCache) return false;
  // Whether the count is 0 needs no count: one entry read is enough.
  if (cbhCache->sbcSetToBegin() != 0) return false;
  return cbhCache->sbcRecordGetNext(zbltNoLock, cbhCacheRecord) == 0;
}

// --- Record notifications ----------------------------------------------------

template <class TStep>
uint32_t TzbCachingBlobHandler::cbhEachBlobField(TzbBaseTransaction* aTrans, TStep&& aStep) {
  uint32_t result = 0;
  try {
    for (const int32_t field : cbhBlobFields) {
      result = aStep(field);
      if (result != 0) break;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // The record change cannot be committed after a half-done walk.
  if (result != 0 && aTrans) aTrans->MarkCorrupted();
  return result;
}

uint32_t TzbCachingBlobHandler::BeforeInsert(TzbBaseTransaction* aTrans, uint8_t* aRecord) {
  TDeadlineHold hold;
  if (!NeedNested()) return 0;
  return cbhEachBlobField(aTrans, [&](int32_t aField) -> uint32_t {
    bool isNull = true;
    int64_t blobNr = 0;
    cbhFieldsDescriptor->GetRecordField(aField, aRecord, isNull, &blobNr);
    if (isNull) return 0;
    if (blobNr == 0) {
      cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
      return 0;
    }
    uint8_t state = 0;
    int64_t copy = 0;
    bool released = false;
    if (cbhCacheFind(aField, blobNr, state, copy)) {
      if (state != bsCreated) return zbErr::GeneralBlobError;
      released = cbhBlobEngine->FreeBlob(aTrans, blobNr);
      if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
    } else {
      released = cbhBlobEngine->FreeBlob(aTrans, blobNr);
    }
    if (released) cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
    return 0;
  });
}

uint32_t TzbCachingBlobHandler::BeforeModify(TzbBaseTransaction* aTrans, uint8_t* aRecord) {
  TDeadlineHold hold;
  if (!NeedNested()) return 0;
  return cbhEachBlobField(aTrans, [&](int32_t aField) -> uint32_t {
    bool isNull = true;
    int64_t blobNr = 0;
    cbhFieldsDescriptor->GetRecordField(aField, aRecord, isNull, &blobNr);
    if (isNull) return 0;
    if (blobNr == 0) {
      cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
      return 0;
    }
    uint8_t state = 0;
    int64_t copy = 0;
    if (!cbhCacheFind(aField, blobNr, state, copy)) {
      if (cbhBlobEngine->FreeBlob(aTrans, blobNr)) cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
      return 0;
    }
    switch (state) {
      case bsCopied: {
        // A copy cut to nothing deletes the stored BLOB at the post.
        uint32_t length = 0;
        const uint32_t result = cbhCache->sbcBlobGetLength(cfCachedBlob, copy, length, false);
        if (result != 0) return result;
        if (length != 0) return 0;
        if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
        cbhCacheAdd(aField, blobNr, bsDeleted, 0);
        cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
        return 0;
      }
      case bsCreated:
        if (cbhBlobEngine->FreeBlob(aTrans, blobNr)) {
          if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
          cbhFieldsDescriptor->SetRecordFieldNull(aField, aRecord, true);
        }
        return 0;
      default:
        return zbErr::GeneralBlobError;
    }
  });
}

uint32_t TzbCachingBlobHandler::AfterModify(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                            const uint8_t* aNewRecord) {
  TDeadlineHold hold;
  if (!NeedNested()) return 0;
  return cbhEachBlobField(aTrans, [&](int32_t aField) -> uint32_t {
    const int64_t oldNr = BlobOf(cbhFieldsDescriptor, aField, aOldRecord);
    const int64_t newNr = BlobOf(cbhFieldsDescriptor, aField, aNewRecord);
    uint8_t state = 0;
    int64_t copy = 0;
    if (oldNr == newNr) {
      if (newNr == 0 || !cbhCacheFind(aField, newNr, state, copy)) return 0;
      if (state != bsCopied) return zbErr::GeneralBlobError;
      // The private copy becomes the stored BLOB.
      const uint32_t result = cbhOwner->sbcBlobCopyContentPrim(cbhCache, cfCachedBlob, copy, aField, newNr, kNoLimit);
      if (result != 0) return result;
      return cbhCacheDelete() ? 0 : zbErr::GeneralBlobError;
    }
    if (oldNr != 0) {
      const bool found = cbhCacheFind(aField, oldNr, state, copy);
      if (found && state == bsDeleted) {
        cbhBlobEngine->DeleteBlob(aTrans, oldNr);
        if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
      } else if (found || newNr != 0) {
        // A replaced BLOB must have been deleted in the edit.
        return zbErr::GeneralBlobError;
      }
    }
    if (newNr != 0) {
      if (!cbhCacheFind(aField, newNr, state, copy) || state != bsCreated) return zbErr::GeneralBlobError;
      if (!cbhCacheDelete()) return zbErr::GeneralBlobError;
    }
    return 0;
  });
}

uint32_t TzbCachingBlobHandler::AfterDelete(TzbBaseTransaction* aTrans, const uint8_t* aRecord) {
  TDeadlineHold hold;
  return cbhEachBlobField(aTrans, [&](int32_t aField) -> uint32_t {
    const int64_t blobNr = BlobOf(cbhFieldsDescriptor, aField, aRecord);
    if (blobNr == 0) return 0;
    uint8_t state = 0;
    int64_t copy = 0;
    if (cbhCacheFind(aField, blobNr, state, copy) && !cbhCacheDelete()) return zbErr::GeneralBlobError;
    cbhBlobEngine->DeleteBlob(aTrans, blobNr);
    return 0;
  });
}

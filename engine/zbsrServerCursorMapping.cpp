/*
 * Presents an inner cursor's table in a second record layout: calls arrive in the outer layout,
 * field numbers and records are translated through the mapping handler, and the inner cursor does
 * the storage work. Reads go from the inner cursor into a shared inner buffer and are mapped out.
 * Inserts and modifies are mapped in over a prepared inner record. The constructor has a fixed
 * order: find an inner index, rebuild the outer index from it, size the buffers, then hook a
 * filter engine into the inner cursor so that outer filters see mapped records. Bookmarks differ
 * between the two sides only in their index stamp, and operations that would need more translation
 * are refused.
 */
#include "engine/zbsrServerCursorMapping.h"

#include <cstring>
#include <exception>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdValidationEngine.h"
#include "platform/zbVariant.h"

namespace {

// BLOB reads between construction and destruction return the values from
// before the current transaction's changes.
class TReadOrgSection {
 public:
  // Begin and end are virtual calls on the given cursor, so a section opened on a mapping cursor
  // switches its inner cursor as well. Tying the end to the destructor keeps the calls paired when
  // a read in between throws.
  explicit TReadOrgSection(TzbServerBaseCursor& aCursor) : fCursor(aCursor) { fCursor.sbcBeginReadOrgOverride(); }
  ~TReadOrgSection() { fCursor.sbcEndReadOrgOverride(); }
  TReadOrgSection(const TReadOrgSection&) = delete;
  TReadOrgSection& operator=(const TReadOrgSection&) = delete;

 private:
  TzbServerBaseCursor& fCursor;
};

// What the iterators of sbcIterate hand on to the caller's.
struct TIterateCookie {
  TzbBaseMappingHandler* Mapper;
  // Receives each mapped record and is the pointer the caller's record iterator gets. It is
  // overwritten for every record, so an iterator that wants to keep one has to copy it.
  uint8_t* Outer;
  TzbSqlAbstractCursor::TzbKeyIterator KeyIterator;
  TzbSqlAbstractCursor::TzbRecIterator RecIterator;
  void* Cookie;
  // An iterator can only say continue or stop, so a mapping error is parked here and sbcIterate
  // returns it after the inner iteration has ended.
  uint32_t MapResult;
};

// Only the cookie is exchanged. The key bytes are the inner index's and reach the caller as they
// are, which works because the outer key has the same length and differs only in its field
// numbers.
TzbIteratorResult IterateKey(void* aCookie, const uint8_t* aKey) {
  auto* c = static_cast<TIterateCookie*>(aCookie);
  return c->KeyIterator(c->Cookie, aKey);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseMappingHandler

TzbBaseMappingHandler::TzbBaseMappingHandler() = default;

TzbBaseMappingHandler::~TzbBaseMappingHandler() = default;

// The constructor of TzbServerMappingCursor calls this as its last step, so the handler gets a
// cursor whose index, buffers and filter engine are already set up.
void TzbBaseMappingHandler::Initialize(TzbServerMappingCursor* aMappingCursor) { bmhMappingCursor = aMappingCursor; }

// Takes ownership of the dictionary, but only borrows aTableDescriptor, which has to live as long
// as the handler does. Null selects the dictionary itself as the outer table.
void TzbBaseMappingHandler::SetDictionary(std::unique_ptr<TzbDataDictionary> aDictionary,
                                          TzbBaseTableDescriptor* aTableDescriptor) {
  bmhDictionary = std::move(aDictionary);
  // Has to follow the move: it reads the member, because the parameter is empty by now.
  bmhTableDescriptor = aTableDescriptor ? aTableDescriptor : bmhDictionary.get();
}

// ---------------------------------------------------------------------------
// TzbMappingFilterEngine

namespace {
// The records the engine sees are the inner cursor's: so are its fields.
IzbFieldsSource* InnerFieldsOf(TzbServerMappingCursor* aMappingCursor) {
  return static_cast<IzbFieldsSource*>(aMappingCursor->InnerCursor());
}
}  // namespace

// Keeps the address of the slot and not the filter in it, so filters set, replaced or cleared on
// the mapping cursor later on take effect without registering this engine again. The slot has to
// outlive the engine or be detached from it.
TzbMappingFilterEngine::TzbMappingFilterEngine(TzbServerMappingCursor* aMappingCursor,
                                               const std::unique_ptr<TzbBaseFilterEngine>& aFilterSlot)
    : TzbBaseFilterEngine(nullptr, InnerFieldsOf(aMappingCursor)),
      mfMappingCursor(aMappingCursor),
      mfFilterSlot(&aFilterSlot) {
  // The mapping cursor needs its handler and outer descriptor by now: the temporary record is
  // sized and initialised from the outer fields.
  TzbFieldsDescriptor* outer = aMappingCursor->TableDescriptor()->FieldsDescriptor();
  mfTempRecord.assign(static_cast<size_t>(outer->RecordLength()) + 8, 0);
  outer->InitRecord(mfTempRecord.data());
}

// Wraps one given filter instead of the cursor's slot. sbcSetToFilter uses it for the length of a
// single call, and the filter stays the caller's.
TzbMappingFilterEngine::TzbMappingFilterEngine(TzbServerMappingCursor* aMappingCursor, TzbBaseFilterEngine* aFilter)
    : TzbBaseFilterEngine(nullptr, InnerFieldsOf(aMappingCursor)), mfMappingCursor(aMappingCursor), mfFilter(aFilter) {
  TzbFieldsDescriptor* outer = aMappingCursor->TableDescriptor()->FieldsDescriptor();
  mfTempRecord.assign(static_cast<size_t>(outer->RecordLength()) + 8, 0);
  outer->InitRecord(mfTempRecord.data());
}

TzbMappingFilterEngine::~TzbMappingFilterEngine() = default;

// The filter is looked up again on each call, since the slot may have been filled or emptied since
// the last one.
bool TzbMappingFilterEngine::GetActive() const {
  const TzbBaseFilterEngine* filter = OuterFilter();
  return filter && filter->GetActive();
}

// Yields no copy: the engine is bound to one mapping cursor and its filter. Callers have to expect
// null.
std::unique_ptr<TzbBaseFilterEngine> TzbMappingFilterEngine::Duplicate(IzbFieldsSource*) const { return nullptr; }

std::unique_ptr<TzbBaseFilterDescriptor> TzbMappingFilterEngine::CreateDescriptor() const {
  throw EzbMappingFilterEngine(zbErr::NotSupported, "%s is not supported by %s", {"CreateDescriptor", ClassName()});
}

// Translates the inner record to the outer layout first, because the outer filter's field numbers
// and offsets mean nothing in the inner one. Without an active filter the record passes and the
// cost of mapping is saved.
bool TzbMappingFilterEngine::MatchesBuffer(PzbByteArray aBuffer) {
  TzbBaseFilterEngine* filter = OuterFilter();
  if (!filter || !filter->GetActive()) return true;
  const uint32_t result = mfMappingCursor->MappingHandler()->MapRecordOut(aBuffer, mfTempRecord.data());
  // The result is a plain yes or no, so a failed mapping can only leave as an exception. Returning
  // false instead would quietly drop the record from the result set.
  if (result != 0) throw EzbMappingFilterEngine(result);
  return filter->MatchesBuffer(mfTempRecord.data());
}

// Without an outer filter both this and IsEvalRemote answer false: there is nothing to evaluate on
// either side.
bool TzbMappingFilterEngine::IsEvalLocal() const {
  const TzbBaseFilterEngine* filter = OuterFilter();
  return filter && filter->IsEvalLocal();
}

bool TzbMappingFilterEngine::IsEvalRemote() const {
  const TzbBaseFilterEngine* filter = OuterFilter();
  return filter && filter->IsEvalRemote();
}

// ---------------------------------------------------------------------------
// TzbServerMappingCursor: creation and destruction

TzbServerMappingCursor::TzbServerMappingCursor(TzbServerBaseCursor* aCursor,
                                               std::unique_ptr<TzbBaseMappingHandler> aMapper)
    : TzbServerBaseCursor(aCursor->Database(), aCursor->Timeout(), aCursor->sacGetOpenMode()),
      smcCursor(aCursor),
      smcMappingHandler(std::move(aMapper)) {
  // The inner cursor may go with its database before this cursor does.
  smcCursor->SetDestroyFlag(&smcCursorGone);
  // The destructor does not run for an object whose constructor throws, so the handler below has
  // to release the inner cursor itself. The destroy flag was set beforehand, which lets
  // smcFreeInnerCursor tell whether that cursor still exists.
  try {
    TzbBaseTableDescriptor* outer = smcMappingHandler ? smcMappingHandler->TableDescriptor() : nullptr;
    TzbBaseTableDescriptor* inner = smcCursor->TableDescriptor();
    if (!outer || !outer->FieldsDescriptor() || !inner || !inner->FieldsDescriptor())
      throw EzbServerEngineException(zbErr::InvalidParameter, "A mapping needs the fields of both layouts");
    // Set before the index is chosen, because smcIndexFits checks key fields against it.
    smcInnerFields = inner->FieldsDescriptor();
    smcChooseInnerIndex();
    // Holds for the case without an index, where both IDs are negative. With an index,
    // smcAdjustOuterDescriptor changes the outer ID to 0.
    smcOuterIndexID = smcInnerIndexID;
    smcAdjustOuterDescriptor();
    TzbFieldsDescriptor* outerFields = outer->FieldsDescriptor();
    smcRecordBufferInner.assign(static_cast<size_t>(smcInnerFields->RecordLength()) + 8, 0);
    smcRecordBufferOuter.assign(static_cast<size_t>(outerFields->RecordLength()) + 8, 0);
    smcIterateBuffer.assign(smcRecordBufferOuter.size(), 0);
    outerFields->InitRecord(smcIterateBuffer.data());
    // The base class works on this cursor's own buffer, whose address must stay put: resizing
    // smcIterateBuffer later would leave sbcRecordBuffer dangling.
    sbcRecordBuffer = smcIterateBuffer.data();
    // The inner cursor asks the outer filters of this cursor on each of
    // its records.
    const uint32_t result =
        smcCursor->sbcFilterAddCustom(std::make_unique<TzbMappingFilterEngine>(this, sbcFilter), smcFilterEngineID);
    if (result != 0) throw EzbServerEngineException(result);
    // Comes last, so the handler is never told of a cursor whose construction goes on to fail in
    // one of the steps above.
    smcMappingHandler->Initialize(this);
  } catch (...) {
    smcFreeInnerCursor();
    throw;
  }
}

// The order follows who points at whom. The inner cursor goes first, as its filter engine refers
// back to this object. The bookmark handler then goes before the key engine it holds, and the key
// engine before the mapping handler whose outer descriptor supplied its key.
TzbServerMappingCursor::~TzbServerMappingCursor() {
  smcFreeInnerCursor();
  smcBookmarkHandler.reset();
  smcKeyEngine.reset();
  smcMappingHandler.reset();
  // It points into smcIterateBuffer, a member that is gone by the time the base destructor runs.
  sbcRecordBuffer = nullptr;
}

void TzbServerMappingCursor::smcFreeInnerCursor() noexcept {
  // The exchange makes this a one-time step. The flag is already true when the inner cursor was
  // destroyed first or when this method has run before, and in both cases smcCursor must not be
  // touched.
  if (smcCursorGone.exchange(true)) return;
  // The flag is a member of this object. A kept cursor would otherwise write to it after this
  // object has been destroyed.
  smcCursor->SetDestroyFlag(nullptr);
  if (smcKeepCursor) {
    // The mapping filter engine stays in the kept cursor's filters: it
    // passes every record from now on.
    if (auto* engine = dynamic_cast<TzbMappingFilterEngine*>(smcFindFilterEngine())) engine->Detach();
    return;
  }
  // The method is noexcept and runs in a destructor, so an exception from freeing the cursor would
  // end the program if it got out.
  try {
    TzbAbstractServerObject::FreeObject(smcCursor);
  } catch (...) {
    // Its database frees it then.
  }
}

// Keeps the index that is already active on the inner cursor. Otherwise it gathers up to three
// candidates in order of preference: the first unfiltered reference key, the default index if it
// fits, then the first index that fits. With a reference key at 0, default index 2 and first fit
// 1, they are tried as 0, 2, 1. If none can be activated the ID stays -1 and the mapping runs
// without an index.
void TzbServerMappingCursor::smcChooseInnerIndex() {
  int32_t id = -1;
  if (smcCursor->sbcGetIndexID(id) != 0) id = -1;
  smcInnerIndexID = id;
  if (id >= 0) return;
  TzbMainIndicesDescriptor* indices = smcCursor->TableDescriptor()->IndicesDescriptor();
  if (!indices || indices->IndexCount() == 0) return;
  std::vector<int32_t> candidates;
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    TzbBaseKeyDescriptor* key = indices->IndexDescriptor(i)->KeyDescriptor();
    // A reference key has no key fields to translate, so it is taken without the test in
    // smcIndexFits.
    if (dynamic_cast<TzbRefKeyDescriptor*>(key) && !key->Filter()) {
      candidates.push_back(i);
      break;
    }
  }
  const int32_t defaultIndex = indices->DefaultIndex();
  if (defaultIndex >= 0 && defaultIndex < indices->IndexCount() && smcIndexFits(defaultIndex))
    candidates.push_back(defaultIndex);
  for (int32_t i = 0; i < indices->IndexCount(); ++i) {
    if (smcIndexFits(i)) {
      candidates.push_back(i);
      break;
    }
  }
  for (const int32_t candidate : candidates) {
    // Whether the switch worked is judged by the ID read back on the next line. A candidate that
    // was not accepted leaves it negative and the next one is tried; a repeated candidate costs
    // one more attempt and nothing else.
    smcCursor->sbcSwitchToIndex("", candidate, false);
    if (smcCursor->sbcGetIndexID(id) != 0) id = -1;
    if (id >= 0) {
      smcInnerIndexID = id;
      return;
    }
  }
}

// An index fits when it has a composite key without a filter and every one of its fields has a
// counterpart in the outer layout. One missing field is enough to refuse it, since
// smcAdjustOuterDescriptor has to renumber them all.
bool TzbServerMappingCursor::smcIndexFits(int32_t aIndex) {
  TzbMainIndicesDescriptor* indices = smcCursor->TableDescriptor()->IndicesDescriptor();
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(aIndex)->KeyDescriptor());
  if (!key || key->Filter() || key->KeyFieldCount() < 1) return false;
  for (int32_t i = 0; i < key->KeyFieldCount(); ++i) {
    const int32_t field = key->KeyFields(i)->FieldNumber();
    if (field < 0 || field >= smcInnerFields->FieldCount() || smcMappingHandler->MapFieldNoOut(field) < 0)
      return false;
  }
  return true;
}

// Rebuilds the outer table's indices as a copy of the one inner index in use, with its key fields
// renumbered to the outer layout. The key engine and bookmark handler made from that copy can then
// work on inner keys.
void TzbServerMappingCursor::smcAdjustOuterDescriptor() {
  TzbBaseTableDescriptor* outer = smcMappingHandler->TableDescriptor();
  // The mapping keeps nothing of its own: its storage is the inner table's.
  if (TzbBaseRecordDescriptor* records = outer->RecordDescriptor()) records->SetFileNumber(0);
  if (TzbBaseAutoIncDescriptor* autoInc = outer->AutoIncDescriptor()) autoInc->SetFileNumber(0);
  if (TzbBaseBlobDescriptor* blobs = outer->BlobDescriptor()) blobs->SetFileNumber(0);
  // Indices declared by the outer layout itself are dropped, because no keys are stored for them.
  // Without an inner index the outer table is left with none.
  outer->RemoveIndicesDescriptor();
  if (smcInnerIndexID < 0) return;

  TzbMainIndicesDescriptor* innerIndices = smcCursor->TableDescriptor()->IndicesDescriptor();
  if (!innerIndices || smcInnerIndexID >= innerIndices->IndexCount())
    zbAssertionFailure("zbsrServerCursorMapping", __LINE__);
  // Created with the class of the inner descriptor, so that Assign copies between equal types.
  TzbMainIndicesDescriptor* indices =
      outer->AddIndicesDescriptor(TzbMainIndicesDescriptor::FindDescriptorClass(innerIndices->ClassName()));
  indices->Assign(innerIndices);
  // Runs from the highest index down, so a removal does not shift the ones still to be visited.
  // With four indices and inner index 2, it removes 3, 1 and 0, and the remaining one moves from
  // position 2 to 0.
  for (int32_t i = indices->IndexCount() - 1; i >= 0; --i)
    if (i != smcInnerIndexID) indices->RemoveIndex(i);
  indices->SetDefaultIndex(0);
  TzbIndexDescriptor* index = indices->IndexDescriptor(0);
  if (auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())) {
    // The copied key still carries inner field numbers. If inner field 3 appears as outer field 1,
    // the key field is changed from 3 to 1. A reference key fails the cast above and stays as
    // copied.
    for (int32_t i = 0; i < key->KeyFieldCount(); ++i) {
      TzbKeyFieldDescriptor* keyField = key->KeyFields(i);
      const int32_t field = keyField->FieldNumber();
      const int32_t outerField =
          field >= 0 && field < smcInnerFields->FieldCount() ? smcMappingHandler->MapFieldNoOut(field) : -1;
      // The outer layout cannot rebuild the inner keys.
      if (outerField < 0) zbAssertionFailure("zbsrServerCursorMapping", __LINE__);
      keyField->SetFieldNumber(outerField);
    }
  }
  // Keys and bookmarks are exchanged with the inner cursor byte for byte, so renumbering the
  // fields must not change the key length. A field mapped to one of another size shows up here.
  if (index->KeyDescriptor()->KeyLen() != innerIndices->IndexDescriptor(smcInnerIndexID)->KeyDescriptor()->KeyLen())
    zbAssertionFailure("zbsrServerCursorMapping", __LINE__);
  index->SetFileNumber(0);
  // Built only after the renumbering, since it works from the finished key descriptor. The
  // bookmark handler below keeps a plain pointer to it.
  smcKeyEngine = TzbBaseKeyEngine::CreateFor(index->KeyDescriptor());
  smcBookmarkHandler = std::make_unique<TzbBookmarkHandler>(0, smcKeyEngine.get());
  smcBookmarkBuffer.assign(smcBookmarkHandler->BookmarkSize(), 0);
  // The single index left sits at position 0, whatever its number in the inner table. From here on
  // the two IDs may differ, and bookmarks are restamped between them.
  smcOuterIndexID = 0;
}

// The inner cursor may hold the engine directly as its filter or inside a hub next to others, so
// both forms are searched by the ID handed out at registration. Null means it is no longer there.
TzbBaseFilterEngine* TzbServerMappingCursor::smcFindFilterEngine() const noexcept {
  TzbBaseFilterEngine* filter = smcCursor->Filter();
  if (!filter || filter->FilterID() == smcFilterEngineID) return filter;
  if (auto* hub = dynamic_cast<TzbFilterEngineHub*>(filter)) {
    for (int32_t i = 0; i < hub->FilterCount(); ++i)
      if (hub->Filters(i)->FilterID() == smcFilterEngineID) return hub->Filters(i);
  }
  return nullptr;
}

TzbDataDictionary* TzbServerMappingCursor::GetDictionary() {
  return smcMappingHandler ? smcMappingHandler->Dictionary() : nullptr;
}

TzbBaseTableDescriptor* TzbServerMappingCursor::TableDescriptor() const {
  return smcMappingHandler ? smcMappingHandler->TableDescriptor() : nullptr;
}

std::string TzbServerMappingCursor::acGetFullName() { return smcCursor->acGetFullName(); }

void TzbServerMappingCursor::sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) {
  TzbPadlockHold guard(smcPadLock);
  TzbServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

// Turns an outer field number into the inner one or returns an error code, leaving aInnerFieldNo
// alone in that case. With five outer fields, 0 to 4 are accepted and 5 is refused. The BLOB
// methods below go through this check before they reach the inner cursor.
uint32_t TzbServerMappingCursor::smcFieldIn(int32_t aFieldNo, int32_t& aInnerFieldNo) {
  // Field numbers come from clients: the handler is asked only about its own.
  if (aFieldNo < 0 || aFieldNo >= TableDescriptor()->FieldsDescriptor()->FieldCount())
    return EzbBaseException::zbSetMessage(zbErr::InvalidDescriptorNumber, "Invalid descriptor number.");
  aInnerFieldNo = smcMappingHandler->MapFieldNoIn(aFieldNo);
  return 0;
}

// ---------------------------------------------------------------------------
// Passed on unchanged

uint32_t TzbServerMappingCursor::sbcAutoIncGet() { return smcCursor->sbcAutoIncGet(); }

uint32_t TzbServerMappingCursor::sbcAutoIncSet(uint32_t aAutoInc) { return smcCursor->sbcAutoIncSet(aAutoInc); }

void TzbServerMappingCursor::sbcAutoIncSetDirect(uint32_t aAutoInc) { smcCursor->sbcAutoIncSetDirect(aAutoInc); }

uint32_t TzbServerMappingCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
  return smcCursor->sbcBeginContentLock(aExclusive, aConditional);
}

void TzbServerMappingCursor::sbcEndContentLock() { smcCursor->sbcEndContentLock(); }

uint32_t TzbServerMappingCursor::sbcChangePassword(const std::string& aNewPassword) {
  return smcCursor->sbcChangePassword(aNewPassword);
}

uint32_t TzbServerMappingCursor::sbcCheckTransactionState() { return smcCursor->sbcCheckTransactionState(); }

uint32_t TzbServerMappingCursor::sbcDeleteRecords() { return smcCursor->sbcDeleteRecords(); }

std::string TzbServerMappingCursor::sbcExtractPassword() { return smcCursor->sbcExtractPassword(); }

// The inner size also holds for outer bookmarks: restamping changes a bookmark in place, and the
// key lengths were checked to be equal.
uint32_t TzbServerMappingCursor::sbcGetBookmarkSize(uint32_t& aSize) { return smcCursor->sbcGetBookmarkSize(aSize); }

TzbIndexPathPosition TzbServerMappingCursor::sbcGetPosition() { return smcCursor->sbcGetPosition(); }

uint32_t TzbServerMappingCursor::sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  return smcCursor->sbcGetRecordCount(aOption, aRecCount, aEstimate);
}

std::string TzbServerMappingCursor::sbcGetRootName() { return smcCursor->sbcGetRootName(); }

// The keys in use are the inner index's, so they have to be read through the inner cursor's
// fields.
TzbIntf<IzbFieldsSource> TzbServerMappingCursor::sbcGetKeyFieldsSource() { return smcCursor->sbcGetKeyFieldsSource(); }

uint32_t TzbServerMappingCursor::sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  return smcCursor->sbcRecNoGet(aRecNo, aFlipOrder);
}

uint32_t TzbServerMappingCursor::sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  return smcCursor->sbcRecNoSet(aRecNo, aFlipOrder);
}

uint32_t TzbServerMappingCursor::sbcRecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) {
  return smcCursor->sbcRecordIsLocked(aLockType, aLockPresent);
}

uint32_t TzbServerMappingCursor::sbcRecordLockRelease(bool aAllLocks) {
  return smcCursor->sbcRecordLockRelease(aAllLocks);
}

uint32_t TzbServerMappingCursor::sbcSetToBegin() { return smcCursor->sbcSetToBegin(); }

uint32_t TzbServerMappingCursor::sbcSetToEnd() { return smcCursor->sbcSetToEnd(); }

uint32_t TzbServerMappingCursor::sbcSetToCursor(TzbAbstractCursor* aCursor) {
  return smcCursor->sbcSetToCursor(aCursor);
}

TzbLockPresent TzbServerMappingCursor::sbcTableIsLocked(TzbLockType aLockType) {
  return smcCursor->sbcTableIsLocked(aLockType);
}

uint32_t TzbServerMappingCursor::sbcTableLockAcquire(TzbLockType aLockType) {
  return smcCursor->sbcTableLockAcquire(aLockType);
}

uint32_t TzbServerMappingCursor::sbcTableLockRelease(TzbLockType aLockType, bool aAllLocks) {
  return smcCursor->sbcTableLockRelease(aLockType, aAllLocks);
}

uint32_t TzbServerMappingCursor::sbcTableStreamGetList(TStringList& aStreams, bool aInternal) {
  return smcCursor->sbcTableStreamGetList(aStreams, aInternal);
}

uint32_t TzbServerMappingCursor::sbcTableStreamRead(const std::string& aName, TStream* aStream, bool aInternal) {
  return smcCursor->sbcTableStreamRead(aName, aStream, aInternal);
}

uint32_t TzbServerMappingCursor::sbcTableStreamWrite(const std::string& aName, TStream* aStream, bool aInternal) {
  return smcCursor->sbcTableStreamWrite(aName, aStream, aInternal);
}

uint32_t TzbServerMappingCursor::sbcTableStreamDelete(const std::string& aName, bool aInternal) {
  return smcCursor->sbcTableStreamDelete(aName, aInternal);
}

// Both cursors have to be switched: reads are carried out by the inner one, while the base class
// keeps its own state for this one. sbcEndReadOrgOverride undoes the two in reverse order.
void TzbServerMappingCursor::sbcBeginReadOrgOverride() {
  TzbServerBaseCursor::sbcBeginReadOrgOverride();
  smcCursor->sbcBeginReadOrgOverride();
}

void TzbServerMappingCursor::sbcEndReadOrgOverride() {
  smcCursor->sbcEndReadOrgOverride();
  TzbServerBaseCursor::sbcEndReadOrgOverride();
}

// ---------------------------------------------------------------------------
// BLOBs

uint32_t TzbServerMappingCursor::sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
  // Cleared before the field check, so a refused call does not hand back a stale number. BLOB
  // numbers belong to the inner table and pass through untranslated; only the field number is
  // mapped.
  aBlobNr = 0;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobCreate(field, aBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) {
  aBlobNr = 0;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobCreateFile(field, aFileName, aBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName,
                                                   int64_t aTableBlobNr, int64_t& aBlobNr) {
  aBlobNr = 0;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobCreateLink(field, aTableName, aTableBlobNr, aBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobDelete(field, aBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobFree(field, aBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                                                  bool aReadOrg) {
  aLength = 0;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobGetLength(field, aBlobNr, aLength, aReadOrg);
}

bool TzbServerMappingCursor::sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                                           int64_t& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  int32_t field = 0;
  // There is no error code to return here, so an invalid field number counts as not being a link,
  // with both outputs empty.
  if (smcFieldIn(aFieldNo, field) != 0) return false;
  return smcCursor->sbcBlobIsLink(field, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TzbServerMappingCursor::sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
  aModified = false;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobModified(field, aBlobNr, aModified);
}

uint32_t TzbServerMappingCursor::sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                             TStream* aStream, bool aReadOrg) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobRead(field, aBlobNr, aOffset, aLen, aStream, aReadOrg);
}

uint32_t TzbServerMappingCursor::sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobTruncate(field, aBlobNr, aBlobLength);
}

uint32_t TzbServerMappingCursor::sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                              const void* aBlob) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aFieldNo, field)) return result;
  return smcCursor->sbcBlobWrite(field, aBlobNr, aOffset, aLen, aBlob);
}

// Only the destination field is mapped. aSrcFieldNo belongs to the source cursor, which has its
// own layout.
uint32_t TzbServerMappingCursor::sbcBlobCopyPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo, int64_t aBlobNr,
                                                 int32_t aDestFieldNo, int64_t& aDestBlobNr, uint32_t aMaxLength) {
  aDestBlobNr = 0;
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aDestFieldNo, field)) return result;
  // When the source is the inner cursor itself, the BLOB already lies in the destination table.
  // Its number is handed on and nothing is copied: source BLOB 7 gives destination BLOB 7, and
  // aMaxLength plays no part. Any other source goes through a real copy.
  if (aSrcCursor == smcCursor) {
    aDestBlobNr = aBlobNr;
    return 0;
  }
  return smcCursor->sbcBlobCopyPrim(aSrcCursor, aSrcFieldNo, aBlobNr, field, aDestBlobNr, aMaxLength);
}

// Fills a destination BLOB that already has a number, so unlike sbcBlobCopyPrim it cannot answer
// by handing on the source's number, and the inner cursor is asked in each case.
uint32_t TzbServerMappingCursor::sbcBlobCopyContentPrim(TzbServerBaseCursor* aSrcCursor, int32_t aSrcFieldNo,
                                                        int64_t aBlobNr, int32_t aDestFieldNo, int64_t aDestBlobNr,
                                                        uint32_t aMaxLength) {
  int32_t field = 0;
  if (const uint32_t result = smcFieldIn(aDestFieldNo, field)) return result;
  return smcCursor->sbcBlobCopyContentPrim(aSrcCursor, aSrcFieldNo, aBlobNr, field, aDestBlobNr, aMaxLength);
}

// ---------------------------------------------------------------------------
// Records

template <class TRead>
uint32_t TzbServerMappingCursor::smcReadMapped(uint8_t* aData, TRead&& aRead) {
  // Common path of the reading methods: aRead fills the shared inner buffer, and the record is
  // then mapped into the caller's. Exceptions from either step become error codes, as callers of
  // these methods expect.
  try {
    // A null aData means the caller wants only the side effect, such as a lock or a move. The
    // inner cursor gets null too, and no mapping takes place.
    uint8_t* inner = aData ? smcRecordBufferInner.data() : nullptr;
    const uint32_t result = aRead(inner);
    // On an error aData is left as it was, since the inner buffer may not hold a complete record.
    if (result != 0 || !aData) return result;
    return smcMappingHandler->MapRecordOut(inner, aData);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerMappingCursor::sbcRecordGet(TzbLockType aLockType, uint8_t* aData) {
  return smcReadMapped(aData, [&](uint8_t* aInner) { return smcCursor->sbcRecordGet(aLockType, aInner); });
}

uint32_t TzbServerMappingCursor::sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) {
  return smcReadMapped(aData, [&](uint8_t* aInner) { return smcCursor->sbcRecordGetNext(aLockType, aInner); });
}

uint32_t TzbServerMappingCursor::sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) {
  return smcReadMapped(aData, [&](uint8_t* aInner) { return smcCursor->sbcRecordGetPrior(aLockType, aInner); });
}

uint32_t TzbServerMappingCursor::sbcRecordDelete(uint8_t* aData) {
  // A read-only mapping (an outdated outer layout, or marked so) changes
  // nothing, whatever the inner cursor allows.
  if (sbcIsReadOnly) return sbcReadOnlyError();
  // The inner delete leaves its buffer alone: the record to hand back is
  // read first.
  return smcReadMapped(aData, [&](uint8_t* aInner) {
    if (aInner) {
      // Read without a lock, because only the content is wanted. If this read fails, nothing is
      // deleted.
      if (const uint32_t result = smcCursor->sbcRecordGet(zbltNoLock, aInner)) return result;
    }
    return smcCursor->sbcRecordDelete(aInner);
  });
}

uint32_t TzbServerMappingCursor::sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions,
                                                 uint8_t* aData) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  try {
    // Defaults are written into the caller's own record, and before the validation, so that a
    // required field with a default is already filled when it is checked.
    if (aInsertOptions.Contains(ioSetDefault) && sbcDefaultValueHandler)
      sbcDefaultValueHandler->SetDefaultValuesInsert(aData);
    if (aInsertOptions.Contains(ioValidate) && sbcValidationsHandler)
      sbcValidationsHandler->ValidateRecord(nullptr, aData);
    uint8_t* inner = smcRecordBufferInner.data();
    // The inner buffer is shared with the reading methods and may still hold another record.
    // Initialising it gives the fields that the mapping does not set a defined start instead of
    // leftovers.
    smcInnerFields->InitRecord(inner);
    if (const uint32_t result = smcMappingHandler->MapRecordIn(aData, inner)) return result;
    // The inner table's own defaults and validations apply as well.
    return smcCursor->sbcRecordInsert(aLockType, aInsertOptions, inner);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Works in three stages: defaults on the new record, validation against the old one, then mapping
// over the stored inner record. Each stage ends the call on an error, so the inner table is
// changed only by the last line.
uint32_t TzbServerMappingCursor::sbcRecordModify(uint8_t* aData, bool aReleaseLock) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  try {
    if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValuesModify(aData);
    if (sbcValidationsHandler) {
      uint32_t result = 0;
      {
        TReadOrgSection readOrg(*this);
        // Fetches the old record in the outer layout for the validation to compare with. This goes
        // through smcReadMapped and so overwrites the inner buffer, which is why it has to come
        // before that buffer is filled for the update.
        result = sbcRecordGet(zbltNoLock, smcRecordBufferOuter.data());
      }
      if (result != 0) return result;
      sbcValidationsHandler->ValidateRecord(smcRecordBufferOuter.data(), aData);
    }
    // The inner record as stored, so that the fields the mapping does not
    // show keep their values.
    uint8_t* inner = smcRecordBufferInner.data();
    // Needed even if the validation has just read the record: that read ran under the override,
    // while this one gets the current state.
    if (const uint32_t result = smcCursor->sbcRecordGet(zbltNoLock, inner)) return result;
    if (const uint32_t result = smcMappingHandler->MapRecordIn(aData, inner)) return result;
    return smcCursor->sbcRecordModify(inner, aReleaseLock);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Runs once for each record the inner cursor visits: maps it into the outer buffer, then lets the
// caller's iterator decide whether to go on.
TzbIteratorResult TzbServerMappingCursor::smcIterateRecIterator(void* aCookie, uint8_t* aRecord) {
  auto* c = static_cast<TIterateCookie*>(aCookie);
  // Without a record iterator the walk serves the key iterator alone, and no record needs mapping.
  if (!c->RecIterator) return irContinue;
  c->MapResult = c->Mapper->MapRecordOut(aRecord, c->Outer);
  if (c->MapResult != 0) return irStop;
  return c->RecIterator(c->Cookie, c->Outer);
}

// aData works both ways. A buffer given by the caller receives the mapped records; a null one is
// replaced by this cursor's iterate buffer, whose address is handed back and whose content changes
// with each record.
uint32_t TzbServerMappingCursor::sbcIterate(uint8_t** aData, TzbKeyIterator aKeyIterator, TzbRecIterator aRecIterator,
                                            bool aBackward, void* aCookie) {
  uint8_t* outer = aData && *aData ? *aData : smcIterateBuffer.data();
  if (aData && !*aData) *aData = outer;
  TIterateCookie cookie{smcMappingHandler.get(), outer, aKeyIterator, aRecIterator, aCookie, 0};
  // The inner cursor fills this with the buffer it reads into.
  uint8_t* innerData = nullptr;
  // A key callback is passed only if the caller has one, because IterateKey calls the stored
  // pointer without testing it. The record callback is always passed and does its own test.
  const uint32_t result = smcCursor->sbcIterate(&innerData, aKeyIterator ? &IterateKey : nullptr,
                                                &smcIterateRecIterator, aBackward, &cookie);
  // An error of the inner cursor comes first. Otherwise a mapping failure is reported, which would
  // look like a normal stop without this.
  return result != 0 ? result : cookie.MapResult;
}

// ---------------------------------------------------------------------------
// Bookmarks

uint32_t TzbServerMappingCursor::sbcGetBookmark(void* aBookmark, uint32_t aSize) {
  // The inner cursor stamps the bookmark with its own index ID, and the ID is then replaced by the
  // outer one. With inner index 2 and outer index 0, the caller gets a bookmark marked 0, and
  // sbcSetToBookmark puts the 2 back.
  const uint32_t result = smcCursor->sbcGetBookmark(aBookmark, aSize);
  if (result != 0 || !smcBookmarkHandler) return result;
  return TzbBookmarkHandler::RestampBookmark(aBookmark, aSize, smcOuterIndexID);
}

uint32_t TzbServerMappingCursor::sbcSetToBookmark(const void* aBookmark, uint32_t aSize) {
  if (smcBookmarkHandler && smcBookmarkHandler->CheckBookmark(aBookmark, aSize) == 0) {
    const uint32_t size = static_cast<uint32_t>(smcBookmarkBuffer.size());
    // The caller's bookmark is const and stays valid for later calls, so the inner ID is stamped
    // on a copy. Its length is the handler's bookmark size, which is what the buffer was allocated
    // with.
    std::memcpy(smcBookmarkBuffer.data(), aBookmark, size);
    if (const uint32_t result = TzbBookmarkHandler::RestampBookmark(smcBookmarkBuffer.data(), size, smcInnerIndexID))
      return result;
    return smcCursor->sbcSetToBookmark(smcBookmarkBuffer.data(), size);
  }
  // The inner cursor takes it only as one of its own.
  return smcCursor->sbcSetToBookmark(aBookmark, aSize);
}

uint32_t TzbServerMappingCursor::sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                                     int32_t& aCompResult) {
  // There is a bookmark handler only when an index was found. Without one, bookmarks were never
  // restamped and the inner cursor can compare them itself.
  if (!smcBookmarkHandler) return smcCursor->sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
  int8_t comp = 0;
  // Compared here and not by the inner cursor, since the bookmarks carry the outer index ID. The
  // handler's key engine can order them because the key bytes are the same.
  const uint32_t result = smcBookmarkHandler->CompareBookmarks(aBookmark1, aBookmark2, aSize, comp);
  aCompResult = comp;
  return result;
}

uint32_t TzbServerMappingCursor::sbcBookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) {
  if (!smcBookmarkHandler) return smcCursor->sbcBookmarkAsVariant(aBookmark, aSize, aVariant);
  aVariant = Variant();
  return smcBookmarkHandler->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

// ---------------------------------------------------------------------------
// Index, keys and filters

uint32_t TzbServerMappingCursor::sbcGetIndexID(int32_t& aIndexID) {
  // A mapping without an index also answers with success; callers recognise it by the negative ID.
  aIndexID = smcOuterIndexID;
  return 0;
}

uint32_t TzbServerMappingCursor::sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool) {
  if (aIndexName.empty() || aIndexID == -1) return 0;
  return asoNotSupported("sbcSwitchToIndex");
}

uint32_t TzbServerMappingCursor::sbcKeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter,
                                                       TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  // Without an index there are no keys to filter: a filter kept anyway
  // would restrict nothing.
  if (smcInnerIndexID < 0) return EzbBaseException::zbSetMessage(zbErr::NoAssociatedIndex, "No associated index.");
  return smcCursor->sbcKeyFilterAddCustom(aKeyFilter, aKeyFilterID);
}

// Key filter IDs are the inner cursor's own, as returned by sbcKeyFilterAddCustom, so activating,
// deactivating and removing need no translation.
uint32_t TzbServerMappingCursor::KeyFilterActivate(TzbKeyFilterID aKeyFilterID) {
  return smcCursor->KeyFilterActivate(aKeyFilterID);
}

uint32_t TzbServerMappingCursor::KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) {
  return smcCursor->KeyFilterDeactivate(aKeyFilterID);
}

uint32_t TzbServerMappingCursor::KeyFilterRemove(TzbKeyFilterID aKeyFilterID) {
  return smcCursor->KeyFilterRemove(aKeyFilterID);
}

// The record filter expects outer records and is wrapped, while the key filter sees inner keys and
// goes through as it is. The wrapper lives only until this call returns, so the inner cursor must
// not hold on to it.
uint32_t TzbServerMappingCursor::sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                                bool aForward) {
  std::unique_ptr<TzbMappingFilterEngine> filter;
  if (aFilter) filter = std::make_unique<TzbMappingFilterEngine>(this, aFilter);
  return smcCursor->sbcSetToFilter(filter.get(), aKeyFilter, aForward);
}

// Renames the field in the outer layout only; the inner table keeps its name. The mapping cursor
// addresses fields by number, so its calls are not affected.
uint32_t TzbServerMappingCursor::sbcRenameField(int32_t aFieldNo, const std::string& aNewName) {
  TzbFieldsDescriptor* fields = TableDescriptor()->FieldsDescriptor();
  if (aFieldNo < 0 || aFieldNo >= fields->FieldCount())
    return EzbBaseException::zbSetMessage(zbErr::InvalidDescriptorNumber, "Invalid descriptor number.");
  try {
    // Any match refuses the name, even when the field found is aFieldNo itself.
    if (fields->GetFieldFromName(aNewName) >= 0)
      return EzbBaseException::zbSetMessage(zbErr::NameNotUnique, "Name not unique in this context.");
    fields->FieldDescriptor(aFieldNo)->ChangeName(aNewName);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Refused

uint32_t TzbServerMappingCursor::sbcCompareKeys(int32_t, int32_t, bool, const void*, bool, const void*,
                                                int32_t& aResult) {
  // Set before refusing, so a caller that ignores the error code still reads a defined value.
  // sbcDuplicate clears its cursor pointer for the same reason.
  aResult = 0;
  return asoNotSupported("sbcCompareKeys");
}

uint32_t TzbServerMappingCursor::sbcCopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool) {
  return asoNotSupported("sbcCopyRecords");
}

uint32_t TzbServerMappingCursor::sbcDuplicate(TzbOpenMode, TzbAbstractCursor*& aNewCursor, bool) {
  aNewCursor = nullptr;
  return asoNotSupported("sbcDuplicate");
}

uint32_t TzbServerMappingCursor::sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool,
                                             const void*, bool) {
  return asoNotSupported("sbcRangeSet");
}

uint32_t TzbServerMappingCursor::sbcRecordGetForKey(int32_t, int32_t, bool, const void*, uint8_t*, bool, bool) {
  return asoNotSupported("sbcRecordGetForKey");
}

uint32_t TzbServerMappingCursor::sbcRecordInsertBatch(TzbMemoryStream*) {
  return asoNotSupported("sbcRecordInsertBatch");
}

uint32_t TzbServerMappingCursor::sbcSetToKey(TzbSearchKeyAction, int32_t, int32_t, bool, const void*) {
  return asoNotSupported("sbcSetToKey");
}

// The sac methods have no error code to return, so they refuse by exception. The missing return
// statement relies on sbcRaiseNotSupported never coming back.
bool TzbServerMappingCursor::sacHasKey(int32_t, const Variant&) { sbcRaiseNotSupported("sacHasKey"); }

int64_t TzbServerMappingCursor::sacGetRefNr() { sbcRaiseNotSupported("sacGetRefNr"); }

void TzbServerMappingCursor::sacSetRefNr(int64_t) { sbcRaiseNotSupported("sacSetRefNr"); }

void TzbServerMappingCursor::sacGetRecordByID(int64_t, uint8_t*) { sbcRaiseNotSupported("sacGetRecordByID"); }

/*
 * Turns one change to a record into the matching changes in all of its table's indices, and holds
 * the shared parts of the index engines, their paths and their bulk builders. A descriptor names
 * an engine class; the indices engine is created from it and builds a key engine and an index
 * engine for each index descriptor. Record operations then build keys into buffers kept per index
 * and pass them to the virtual InsertKey and DeleteKey of each index in turn, undoing or marking
 * the transaction corrupted when one refuses. Position in the engine list, index number, key
 * buffer slot and bookmark index number must agree, so adding and removing an index follow a fixed
 * order. Paths store a position and key that can be saved to a bookmark and restored.
 */
#include "storage/zbsrIndexEngineBase.h"

#include <cstring>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "foundation/zbllUtils.h"

// An expression rather than a statement, so it can stand wherever a call can; __LINE__ expands at
// the place of use and so names the check that failed.
#define ZB_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbsrIndexEngineBase", __LINE__))

// The extern declaration in the header gives this constant external linkage. Each unit that
// includes the header holds a pointer to it, so a static library's linker must take in this
// object, and the registration below with it.
const int zbsrIndexEngineBaseUnit = 0;

namespace {

// Runs during static initialisation, before any table can be opened from main, and hands over the
// dictionary check together with the kind.
const TzbSubEngineKindRegistration sIndicesKind(
    {TzbBaseIndicesEngine::StaticClass(), skrIndices, &TzbBaseIndicesEngine::CheckValidDictionary});

// Indexed by TzbKeyErrorType, so the order must follow that enum: etModifyInsert is 3 and gives
// "Modify/Insert".
const char* const kOperationNames[] = {"Insert", "Delete", "Modify/Delete", "Modify/Insert", "BulkCreate"};
// Indexed by the path position; a new position needs its name here at the same place.
const char* const kPositionNames[] = {"ippUnknown",     "ippBof",   "ippOnCrackBefore",
                                      "ippOnCrackAfter", "ippOnKey", "ippEof"};

// Raises rather than returning null, so callers use the result without a test.
const TzbBaseIndicesEngine::TzbKindClass* FindIndicesClass(const std::string& aName) {
  const auto* cls = TzbBaseIndicesEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseIndicesEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"indices", aName});
  return cls;
}

const TzbBaseIndexEngine::TzbKindClass* FindIndexClass(const std::string& aName) {
  const auto* cls = TzbBaseIndexEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseIndexEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"index", aName});
  return cls;
}

[[noreturn]] void RaiseIndexOutOfRange(int32_t aIndex) {
  throw EzbBaseIndicesEngineException(zbErr::IndexNumberOutOfRange,
                                      "Index number passed to routine is out of range [%d]", {aIndex});
}

}  // namespace

// --- header access ----------------------------------------------------------

TzbBaseIndexHeaderAccess::TzbBaseIndexHeaderAccess(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine,
                                                   bool aFileMarkDirty, bool aIndexMarkDirty, uint32_t aFieldCount,
                                                   uint32_t aPartialLen)
    : bhaTrans(aTrans),
      bhaFileMarkDirty(aFileMarkDirty),
      bhaIndexMarkDirty(aIndexMarkDirty),
      bhaID(aIndexEngine->IndicesEngine()->ID()),
      bhaIndex(aIndexEngine),
      bhaFieldCount(aFieldCount),
      bhaPartialLen(aPartialLen) {}

TzbBaseIndexHeaderAccess::~TzbBaseIndexHeaderAccess() = default;

TzbBaseFileHeaderAccess* TzbBaseIndexHeaderAccess::FileHeader() {
  // An operation that never asks for the file header never has it fetched here. Later calls return
  // the same object, so the dirty flag given at construction holds for the whole life of this
  // access.
  if (!bhaFileHeader) bhaFileHeader.reset(bhaIndex->IndexFile()->HeaderAccess(bhaTrans, bhaFileMarkDirty));
  return bhaFileHeader.get();
}

// --- bulk builders ----------------------------------------------------------

TzbBulkBuilderHub::TzbBulkBuilderHub(TzbBaseTransaction* aTrans,
                                     const std::vector<TzbBaseIndexEngine*>& aIndexEngines) {
  // Each engine chooses its own builder through the virtual call. With the default builder an
  // index that is not empty raises here, before any record has been entered.
  for (TzbBaseIndexEngine* engine : aIndexEngines) bbhBulkBuilders.push_back(engine->CreateBulkBuilder(aTrans));
}

uint32_t TzbBulkBuilderHub::InsertKey(const int64_t* aRefNr, const uint8_t* aRecord, TzbBaseTransaction* aTrans) {
  // An error from the second of three builders returns at once, so the third does not see that
  // record.
  for (auto& builder : bbhBulkBuilders)
    if (const uint32_t code = builder->InsertKey(aRefNr, aRecord, aTrans)) return code;
  return 0;
}

uint32_t TzbBulkBuilderHub::Finalize(TzbBaseTransaction* aTrans) {
  for (auto& builder : bbhBulkBuilders)
    if (const uint32_t code = builder->Finalize(aTrans)) return code;
  return 0;
}

TzbBaseIndexBulkBuilder::TzbBaseIndexBulkBuilder(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine)
    : bibbIndexEngine(aIndexEngine), bibbKeyEngine(aIndexEngine->KeyEngine()) {
  // Root, page count and key count must all describe an empty index; one that does not is enough
  // to raise. The access is local and ends with the constructor, so none is held while records are
  // entered.
  auto header = aIndexEngine->CreateHeaderAccess(aTrans, false, true, 0, 0);
  if (header->IndexRoot() != zbEmptyIndexRoot || header->IndexPageCount() != 0 || header->IndexKeyCount() != 0)
    throw EzbBaseIndexBulkBuilder(zbErr::IndexNotEmpty, "Index is not empty.");
}

// One key buffer serves all records. The base constructor runs first, so when it raises for a
// filled index no buffer has been allocated yet.
TzbDefaultIndexBulkBuilder::TzbDefaultIndexBulkBuilder(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine)
    : TzbBaseIndexBulkBuilder(aTrans, aIndexEngine), dibbKey(bibbKeyEngine->AllocKey()) {}

// The buffer goes back to the key engine that made it, so the index engine must outlive its
// builder.
TzbDefaultIndexBulkBuilder::~TzbDefaultIndexBulkBuilder() { bibbKeyEngine->FreeKey(dibbKey); }

uint32_t TzbDefaultIndexBulkBuilder::InsertKey(const int64_t* aRefNr, const uint8_t* aRecord,
                                               TzbBaseTransaction* aTrans) {
  const uint32_t built = bibbKeyEngine->BuildKey(aRecord, dibbKey, *aRefNr, false);
  // A filtered record has no entry in this index, which counts as success.
  if (built == zbKeyFiltered) return 0;
  if (built != 0) return built;
  // No cursor takes part in a bulk build, so there is no path to keep current.
  if (bibbIndexEngine->InsertKey(aTrans, dibbKey, *aRefNr, nullptr)) return 0;
  const uint32_t code = bibbIndexEngine->GetKeyError(etInsert, dibbKey, *aRefNr);
  // There is no undo here: the record may already have entries in indices served by earlier
  // builders, so a refused key makes the whole transaction unfit to commit.
  if (aTrans) aTrans->MarkCorrupted();
  return code;
}

// --- indices engine ---------------------------------------------------------

TzbBaseIndicesEngine::TzbBaseIndicesEngine(TzbBaseIndicesDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                           TzbBaseRecordEngine* aRecordEngine, TzbBaseTransaction* /*aTrans*/,
                                           bool /*aAddToExisting*/)
    : TzbBaseSubEngine(aDescriptor->ID(), VersionOf(aFiles)),
      biseDescriptor(aDescriptor),
      biseFiles(aFiles),
      biseRecordEngine(aRecordEngine) {
  // Engines first, buffers second: AllocateKeyBuffers takes its slot count and its key engines
  // from the finished list.
  for (int32_t i = 0; i < aDescriptor->IndexCount(); ++i) AddIndexEngine(aDescriptor->IndexDescriptor(i));
  AllocateKeyBuffers();
}

// Must happen in the destructor body, while biseIndices still exists: each buffer is freed by the
// key engine that its index engine owns.
TzbBaseIndicesEngine::~TzbBaseIndicesEngine() { FreeKeyBuffers(); }

std::unique_ptr<TzbBaseIndicesEngine> TzbBaseIndicesEngine::CreateEngine(TzbBaseIndicesDescriptor* aDescriptor,
                                                                         const TzbBlockAccessList& aFiles,
                                                                         TzbBaseRecordEngine* aRecordEngine,
                                                                         TzbBaseTransaction* aTrans,
                                                                         bool aAddToExisting) {
  if (!aDescriptor) return nullptr;
  return FindIndicesClass(aDescriptor->IndicesEngine())
      ->Create(aDescriptor, aFiles, aRecordEngine, aTrans, aAddToExisting);
}

void TzbBaseIndicesEngine::CheckDescriptor(TzbBaseIndicesDescriptor* aDescriptor) {
  for (int32_t i = 0; i < aDescriptor->IndexCount(); ++i)
    TzbBaseIndexEngine::CheckValidBaseFromDescriptor(aDescriptor->IndexDescriptor(i));
}

// Checks descend the same levels as creation, without building an engine: the indices class checks
// its indices, each index class checks its key descriptor, and the key engine checks the key.
void TzbBaseIndicesEngine::CheckValidBaseFromDescriptor(TzbBaseIndicesDescriptor* aDescriptor) {
  FindIndicesClass(aDescriptor->IndicesEngine())->CheckDescriptor(aDescriptor);
}

void TzbBaseIndicesEngine::CheckValidDictionary(TzbBaseTableDescriptor& aTable) {
  // A table without an indices descriptor has nothing to check and passes.
  if (TzbBaseIndicesDescriptor* indices = aTable.IndicesDescriptor()) CheckValidBaseFromDescriptor(indices);
}

void TzbBaseIndicesEngine::AddIndexEngine(TzbIndexDescriptor* aIndexDescriptor) {
  // The descriptor's number must be the next free slot, because engines and key buffers are found
  // by position. With two engines present the number has to be 2.
  ZB_CHECK(aIndexDescriptor->Number() == IndexCount());
  std::unique_ptr<TzbBaseKeyEngine> keyEngine = TzbBaseKeyEngine::CreateFor(aIndexDescriptor->KeyDescriptor());
  std::unique_ptr<TzbBaseIndexEngine> engine =
      TzbBaseIndexEngine::CreateEngine(this, std::move(keyEngine), aIndexDescriptor);
  // One index with the property is enough to set the flag for the whole table.
  if (engine->GetNLSVersionChanged()) biseNLSVersionChanged = true;
  if (engine->GetContainsExtended()) biseContainsExtended = true;
  // Appended last, so a failure while creating either engine leaves the list as it was.
  biseIndices.push_back(std::move(engine));
}

void TzbBaseIndicesEngine::AllocateKeyBuffers() {
  // Buffers of an earlier allocation go first, as the assignments below would overwrite their
  // pointers.
  FreeKeyBuffers();
  const size_t n = biseIndices.size();
  biseNewKeys.assign(n, nullptr);
  biseOldKeys.assign(n, nullptr);
  biseNewKeysValid.assign(n, false);
  biseOldKeysValid.assign(n, false);
  biseComp.assign(n, 0);
  // Set before the loop, with all slots already null: if an AllocKey raises halfway, a later
  // FreeKeyBuffers still releases the buffers made so far and skips the rest.
  biseKeysAllocated = true;
  for (size_t i = 0; i < n; ++i) {
    biseNewKeys[i] = biseIndices[i]->KeyEngine()->AllocKey();
    biseOldKeys[i] = biseIndices[i]->KeyEngine()->AllocKey();
  }
}

// Call this before biseIndices changes, since slot i must be freed by the key engine of the index
// that allocated it. The flag makes a second call do nothing.
void TzbBaseIndicesEngine::FreeKeyBuffers() noexcept {
  if (!biseKeysAllocated) return;
  for (size_t i = 0; i < biseNewKeys.size() && i < biseIndices.size(); ++i) {
    if (biseNewKeys[i]) biseIndices[i]->KeyEngine()->FreeKey(biseNewKeys[i]);
    if (biseOldKeys[i]) biseIndices[i]->KeyEngine()->FreeKey(biseOldKeys[i]);
  }
  biseNewKeys.clear();
  biseOldKeys.clear();
  biseNewKeysValid.clear();
  biseOldKeysValid.clear();
  biseComp.clear();
  biseKeysAllocated = false;
}

// All or nothing for one record: either each index that does not filter it gets an entry, or the
// entries already made are taken out again and the first error is returned.
uint32_t TzbBaseIndicesEngine::InsertKeys(TzbBaseTransaction* aTrans, int64_t aRefNr, const uint8_t* aRecord,
                                          TzbBaseIndexPath* aPath) {
  const int32_t count = IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    TzbBaseIndexEngine& index = *biseIndices[static_cast<size_t>(i)];
    uint8_t* key = biseNewKeys[static_cast<size_t>(i)];
    uint32_t result = index.KeyEngine()->BuildKey(aRecord, key, aRefNr, false);
    // Cleared before any exit from this pass, because the undo loop deletes exactly the entries
    // whose flag is set; a flag left from the previous record would make it delete an entry never
    // inserted.
    biseNewKeysValid[static_cast<size_t>(i)] = false;
    if (result == zbKeyFiltered) continue;
    if (result == 0) {
      if (index.InsertKey(aTrans, key, aRefNr, aPath))
        biseNewKeysValid[static_cast<size_t>(i)] = true;
      else
        result = index.GetKeyError(etInsert, key, aRefNr);
    }
    if (result == 0) continue;
    // Take the entries of the indices before this one out again.
    for (int32_t j = i - 1; j >= 0; --j) {
      // Example: index 0 took the entry, index 1 filtered the record and index 2 refused it. The
      // loop skips 1, deletes from 0 and returns the error of 2.
      if (!biseNewKeysValid[static_cast<size_t>(j)]) continue;
      if (!biseIndices[static_cast<size_t>(j)]->DeleteKey(aTrans, biseNewKeys[static_cast<size_t>(j)], aRefNr,
                                                          aPath)) {
        // The undo failed, so an index now holds an entry for a record that was not stored. The
        // caller still gets the original key error, not one about the undo.
        if (aTrans) aTrans->MarkCorrupted();
        break;
      }
    }
    return result;
  }
  return 0;
}

// Unlike InsertKeys this has no undo: the keys are rebuilt from the record, and a missing entry
// means that the index had already parted from the records, so the transaction is marked
// corrupted.
uint32_t TzbBaseIndicesEngine::DeleteKeys(TzbBaseTransaction* aTrans, int64_t aRefNr, const uint8_t* aRecord,
                                          TzbBaseIndexPath* aPath) {
  const int32_t count = IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    TzbBaseIndexEngine& index = *biseIndices[static_cast<size_t>(i)];
    uint8_t* key = biseOldKeys[static_cast<size_t>(i)];
    uint32_t result = index.KeyEngine()->BuildKey(aRecord, key, aRefNr, false);
    // The record never had an entry in an index that filters it, so there is nothing to delete.
    if (result == zbKeyFiltered) continue;
    if (result == 0 && !index.DeleteKey(aTrans, key, aRefNr, aPath)) result = index.GetKeyError(etDelete, key, aRefNr);
    if (result != 0) {
      if (aTrans) aTrans->MarkCorrupted();
      return result;
    }
  }
  return 0;
}

// Works index by index: build the old and new key, skip the index if its entry stays the same,
// otherwise delete the old entry and insert the new one. The key buffers, flags and biseComp of
// the indices already passed are the record from which a refused insert is undone.
uint32_t TzbBaseIndicesEngine::UpdateKeys(TzbBaseTransaction* aTrans, int64_t aOldRefNr, const uint8_t* aOldRecord,
                                          int64_t aNewRefNr, const uint8_t* aNewRecord, TzbBaseIndexPath* aPath) {
  const int32_t count = IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    const auto u = static_cast<size_t>(i);
    TzbBaseIndexEngine& index = *biseIndices[u];
    const TzbBaseKeyEngine& keys = *index.KeyEngine();
    // Nonzero will mean that this index was changed; the undo loop relies on it.
    biseComp[u] = 0;
    uint32_t result = keys.BuildKey(aOldRecord, biseOldKeys[u], aOldRefNr, false);
    biseOldKeysValid[u] = result != zbKeyFiltered;
    if (result == zbKeyFiltered) result = 0;
    if (result == 0) {
      result = keys.BuildKey(aNewRecord, biseNewKeys[u], aNewRefNr, false);
      biseNewKeysValid[u] = result != zbKeyFiltered;
      if (result == zbKeyFiltered) result = 0;
    }
    if (result != 0) return result;

    // When just one of the two records is filtered, the entry appears or vanishes and there are no
    // two keys to compare, so the index counts as changed.
    if (biseOldKeysValid[u] != biseNewKeysValid[u])
      biseComp[u] = 1;
    else if (biseOldKeysValid[u])
      biseComp[u] = keys.CompareKey(biseOldKeys[u], biseNewKeys[u], 0, 0);
    // An entry holds the reference as well as the key, so an equal key still needs rewriting when
    // the record moved, say from reference 5 to 9. If both records are filtered this also gives
    // nonzero, but the validity flags then keep delete, insert and undo from doing anything.
    if (biseComp[u] == 0) biseComp[u] = zbCompareInt64(aOldRefNr, aNewRefNr);
    if (biseComp[u] == 0) continue;

    // The old entry must leave before the new one enters: in an index without duplicates, key A
    // with reference 9 would otherwise collide with the record's own entry for A with reference 5.
    if (biseOldKeysValid[u] && !index.DeleteKey(aTrans, biseOldKeys[u], aOldRefNr, aPath)) {
      result = index.GetKeyError(etModifyDelete, biseOldKeys[u], aOldRefNr);
      if (aTrans) aTrans->MarkCorrupted();
      return result;
    }
    // Done with this index if the new record has no entry here or its entry was accepted.
    if (!biseNewKeysValid[u] || index.InsertKey(aTrans, biseNewKeys[u], aNewRefNr, aPath)) continue;

    // Made before the undo, while the refused key is still at hand; the undo steps report no key
    // error of their own.
    result = index.GetKeyError(etModifyInsert, biseNewKeys[u], aNewRefNr);
    // Undo from this index down: here only the old entry comes back.
    bool undone = !biseOldKeysValid[u] || index.InsertKey(aTrans, biseOldKeys[u], aOldRefNr, aPath);
    // Example: index 2 refuses. Its old entry is back already; then index 1 and index 0 each lose
    // the new entry and regain the old one, except where biseComp is 0. The first failing step
    // ends the loop.
    for (int32_t j = i - 1; j >= 0 && undone; --j) {
      const auto v = static_cast<size_t>(j);
      if (biseComp[v] == 0) continue;
      TzbBaseIndexEngine& earlier = *biseIndices[v];
      if (biseNewKeysValid[v] && !earlier.DeleteKey(aTrans, biseNewKeys[v], aNewRefNr, aPath)) undone = false;
      // Again delete before insert, for the same reason as on the way forward: the new entry could
      // block the return of the old one.
      if (undone && biseOldKeysValid[v] && !earlier.InsertKey(aTrans, biseOldKeys[v], aOldRefNr, aPath))
        undone = false;
    }
    if (!undone && aTrans) aTrans->MarkCorrupted();
    return result;
  }
  return 0;
}

// The descriptor must be exactly one index ahead of this engine. With three engines it holds four
// indices, and aIndex can only be 3.
void TzbBaseIndicesEngine::AddIndex(TzbBaseTransaction* aTrans, int32_t aIndex) {
  if (aIndex != biseDescriptor->IndexCount() - 1 || IndexCount() + 1 != biseDescriptor->IndexCount())
    RaiseIndexOutOfRange(aIndex);
  // The old buffers go before the list grows, then the new engine is appended so that DoAddIndex
  // can reach it by number, and the buffers are made last for the new count.
  FreeKeyBuffers();
  AddIndexEngine(biseDescriptor->IndexDescriptor(aIndex));
  DoAddIndex(aTrans, aIndex);
  AllocateKeyBuffers();
}

void TzbBaseIndicesEngine::RemoveIndex(TzbBaseTransaction* aTrans, int32_t aIndex) {
  // Here the descriptor must be one index behind: with four engines it holds three, and aIndex may
  // be 0 to 3.
  if (aIndex < 0 || aIndex > IndexCount() - 1 || IndexCount() != biseDescriptor->IndexCount() + 1)
    RaiseIndexOutOfRange(aIndex);
  // Emptied while the engine still stands in the list under its old number, which DeleteAllKeys
  // and DoRemoveIndex may need to find its header data.
  biseIndices[static_cast<size_t>(aIndex)]->DeleteAllKeys(aTrans);
  DoRemoveIndex(aTrans, aIndex);
  // Must come before the erase, which destroys a key engine and shifts the others away from their
  // buffer slots.
  FreeKeyBuffers();
  biseIndices.erase(biseIndices.begin() + aIndex);
  // Example: removing index 1 of four turns the former 2 and 3 into 1 and 2. The bookmark handler
  // keeps its own copy of the number, so both are lowered together and compared.
  for (int32_t i = IndexCount() - 1; i >= aIndex; --i) {
    TzbBaseIndexEngine& engine = *biseIndices[static_cast<size_t>(i)];
    --engine.bieIndexNumber;
    engine.bieBookmarkHandler->SetIndexID(engine.bieBookmarkHandler->IndexID() - 1);
    ZB_CHECK(engine.bieIndexNumber == engine.bieBookmarkHandler->IndexID());
  }
  AllocateKeyBuffers();
}

std::unique_ptr<TzbBaseBulkBuilder> TzbBaseIndicesEngine::CreateBulkBuilder(TzbBaseTransaction* aTrans) {
  if (biseIndices.empty()) return nullptr;
  if (biseIndices.size() == 1) return biseIndices[0]->CreateBulkBuilder(aTrans);
  std::vector<TzbBaseIndexEngine*> engines;
  // The builders keep these plain pointers, so a bulk builder must be gone before an index is
  // removed or this engine is destroyed.
  for (auto& engine : biseIndices) engines.push_back(engine.get());
  return std::unique_ptr<TzbBaseBulkBuilder>(zbNew<TzbBulkBuilderHub>(aTrans, engines));
}

// --- index engine -----------------------------------------------------------

TzbBaseIndexEngine::TzbBaseIndexEngine(TzbBaseIndicesEngine* aIndicesEngine,
                                       std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                                       TzbIndexDescriptor* aIndexDescriptor)
    : TzbBaseSubEngine(aIndexDescriptor->ID(), aIndicesEngine->TableVersion()),
      bieIndicesEngine(aIndicesEngine),
      bieKeyEngine(std::move(aKeyEngine)),
      bieIndexFile(aIndicesEngine->File(aIndexDescriptor->FileNumber())),
      bieIndexNumber(aIndexDescriptor->Number()),
      bieIndexName(aIndexDescriptor->Name()) {
  // The file pointer was looked up by the descriptor's file number in the initialiser list; a null
  // one stops here, before any method can use it.
  if (!bieIndexFile) throw EzbBaseIndexEngineException(zbErr::InvalidDescriptorNumber);
  // The handler borrows the key engine. It is declared after it in the class, so it is destroyed
  // first.
  bieBookmarkHandler = std::make_unique<TzbBookmarkHandler>(bieIndexNumber, bieKeyEngine.get());
  TzbBaseKeyDescriptor* key = aIndexDescriptor->KeyDescriptor();
  bieKeysAreRefs = dynamic_cast<TzbRefKeyDescriptor*>(key) != nullptr;
  const TzbIndexDups dups = aIndexDescriptor->Dups();
  // Without duplicates both flags are false, with idNull both are true, and with any other setting
  // only bieDups is.
  bieDups = dups != idNone;
  bieDupsNullOnly = dups == idNull;
  // Duplicates allowed for null keys alone mean nothing for a key that can hold no null, so such
  // an index is treated as one without duplicates.
  if (dups == idNull && !key->CanContainNulls()) bieDups = bieDupsNullOnly = false;
  // Bit-array token keys address no fields (asking raises); they are
  // compared whole.
  if (!dynamic_cast<TzbBitArrayTokenKeyEngine*>(bieKeyEngine.get()))
    bieMaxFieldCount = static_cast<uint32_t>(bieKeyEngine->GetFieldCount());
}

// Defined here, where the key engine and bookmark handler are complete types; the unique_ptr
// members need that to delete them.
TzbBaseIndexEngine::~TzbBaseIndexEngine() = default;

std::unique_ptr<TzbBaseIndexEngine> TzbBaseIndexEngine::CreateEngine(TzbBaseIndicesEngine* aIndicesEngine,
                                                                     std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                                                                     TzbIndexDescriptor* aIndexDescriptor) {
  // An unknown engine name raises before anything is moved, so the caller then still owns the key
  // engine.
  return FindIndexClass(aIndexDescriptor->IndexEngine())
      ->Create(aIndicesEngine, std::move(aKeyEngine), aIndexDescriptor);
}

void TzbBaseIndexEngine::CheckDescriptor(TzbIndexDescriptor* aIndexDescriptor) {
  TzbBaseKeyEngine::CheckValidBaseFromDescriptor(aIndexDescriptor->KeyDescriptor());
}

void TzbBaseIndexEngine::CheckValidBaseFromDescriptor(TzbIndexDescriptor* aIndexDescriptor) {
  FindIndexClass(aIndexDescriptor->IndexEngine())->CheckDescriptor(aIndexDescriptor);
}

bool TzbBaseIndexEngine::GetNLSVersionChanged() const noexcept { return bieKeyEngine->NLSVersionChanged(); }
bool TzbBaseIndexEngine::GetContainsExtended() const noexcept { return bieKeyEngine->ContainsExtended(); }

std::unique_ptr<TzbBaseIndexHeaderAccess> TzbBaseIndexEngine::CreateHeaderAccess(TzbBaseTransaction* aTrans,
                                                                                 bool aFileMarkDirty,
                                                                                 bool aIndexMarkDirty,
                                                                                 uint32_t aFieldCount,
                                                                                 uint32_t aPartialLen) {
  return bieIndicesEngine->CreateHeaderAccess(aTrans, this, aFileMarkDirty, aIndexMarkDirty, aFieldCount,
                                              aPartialLen);
}

std::unique_ptr<TzbBaseIndexPath> TzbBaseIndexEngine::CreateIndexPath() {
  return std::make_unique<TzbBaseIndexPath>(this);
}

std::unique_ptr<TzbBaseBulkBuilder> TzbBaseIndexEngine::CreateBulkBuilder(TzbBaseTransaction* aTrans) {
  return std::unique_ptr<TzbBaseBulkBuilder>(zbNew<TzbDefaultIndexBulkBuilder>(aTrans, this));
}

// Does not raise: it leaves the message for the thread and returns the code, so callers can go on
// to undo their work. The key is rendered by this index's key engine and must therefore come from
// it.
uint32_t TzbBaseIndexEngine::GetKeyError(TzbKeyErrorType aErrorType, const uint8_t* aKey, int64_t aRefNr) const {
  const std::string message = zbStandardTextMarker() + "\r\nOperation: " + kOperationNames[aErrorType] +
                              "\r\nFile: \"" + bieIndexFile->fiName() + "\"\r\nIndex: \"" + bieIndexName +
                              "\"\r\nKey: " + bieKeyEngine->KeyAsString(aKey) +
                              "\r\nRefNr: " + std::to_string(aRefNr);
  return EzbBaseException::zbSetMessage(zbErr::KeyViolation, message);
}

void TzbBaseIndexEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseSubEngine::AddExceptionData(aContainer);
  aContainer->AddInteger("IndexNumber", bieIndexNumber);
  aContainer->AddString("IndexName", bieIndexName);
  aContainer->AddBoolean("Dups", bieDups);
  aContainer->AddBoolean("DupsNullOnly", bieDupsNullOnly);
  aContainer->AddBoolean("KeysAreRefs", bieKeysAreRefs);
  aContainer->AddObject("KeyEngine", bieKeyEngine.get(), 0);
}

// --- index path -------------------------------------------------------------

TzbBaseIndexPath::TzbBaseIndexPath(TzbBaseIndexEngine* aIndexEngine)
    : bipIndexEngine(aIndexEngine),
      bipBookmarkHandler(aIndexEngine ? aIndexEngine->BookmarkHandler() : &zbSequentialBookmarkHandler()) {
  // A standalone path keeps Key null and uses the sequential handler. Everywhere else, a key that
  // is not null implies an index engine.
  if (aIndexEngine) Key = aIndexEngine->KeyEngine()->AllocKey();
}

TzbBaseIndexPath::~TzbBaseIndexPath() {
  if (Key) bipIndexEngine->KeyEngine()->FreeKey(Key);
}

std::unique_ptr<TzbBaseIndexPath> TzbBaseIndexPath::CreateStandalone() {
  return std::make_unique<TzbBaseIndexPath>(nullptr);
}

// Asks the engine for the new path, so that an index with its own path class gets a copy of that
// class. The const_cast is needed for the signature of Assign; this class's Assign reads from its
// source without changing it.
std::unique_ptr<TzbBaseIndexPath> TzbBaseIndexPath::Duplicate() const {
  std::unique_ptr<TzbBaseIndexPath> copy =
      bipIndexEngine ? bipIndexEngine->CreateIndexPath() : CreateStandalone();
  copy->Assign(const_cast<TzbBaseIndexPath*>(this));
  return copy;
}

uint32_t TzbBaseIndexPath::BookmarkSize() const noexcept { return bipBookmarkHandler->BookmarkSize(); }

void TzbBaseIndexPath::Assign(TPersistent* aSource) {
  auto* source = dynamic_cast<TzbBaseIndexPath*>(aSource);
  // Two standalone paths both have a null engine and so match; they copy everything but the key.
  if (!source || source->bipIndexEngine != bipIndexEngine) {
    TzbPersistent::Assign(aSource);
    return;
  }
  RefNr = source->RefNr;
  Position = source->Position;
  KeyValid = source->KeyValid;
  // An invalid key is not copied. The target may keep old bytes in its buffer, which KeyValid
  // false marks as meaningless.
  if (KeyValid && Key) bipIndexEngine->KeyEngine()->CopyKey(source->Key, Key);
  Deleted = source->Deleted;
}

void TzbBaseIndexPath::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbPersistent::AddExceptionData(aContainer);
  aContainer->AddObject("IndexEngine", bipIndexEngine, 0);
  aContainer->AddInteger("RefNr", RefNr);
  aContainer->AddBoolean("KeyValid", KeyValid);
  if (KeyValid && bipIndexEngine) {
    const TzbIntf<IzbExceptionDataContainer> key = aContainer->AddContainer("Key");
    bipIndexEngine->KeyEngine()->KeyAsExceptionData(Key, key.Get());
  }
  // Position can come from a byte of a bookmark, so a value past the table is shown as ippUnknown
  // instead of reading beyond it.
  aContainer->AddString("Position", kPositionNames[Position <= ippEof ? Position : ippUnknown]);
  aContainer->AddBoolean("Deleted", Deleted);
}

// The key buffer stays allocated for the next use; only its validity is dropped.
void TzbBaseIndexPath::Clear() {
  RefNr = 0;
  KeyValid = false;
  Position = ippUnknown;
  Deleted = false;
}

void TzbBaseIndexPath::SetToEof() {
  Clear();
  Position = ippEof;
}

void TzbBaseIndexPath::SetToBof() {
  Clear();
  Position = ippBof;
}

// Applies to a path that is on an entry or a crack; BOF, EOF and an unknown position stay as they
// are. RefNr and Key are kept, since they tell where the crack lies.
void TzbBaseIndexPath::SetToCrackBefore() noexcept {
  if (Position != ippOnCrackBefore && Position != ippOnCrackAfter && Position != ippOnKey) return;
  Position = ippOnCrackBefore;
  Deleted = false;
}

void TzbBaseIndexPath::SetToCrackAfter() noexcept {
  if (Position != ippOnCrackBefore && Position != ippOnCrackAfter && Position != ippOnKey) return;
  Position = ippOnCrackAfter;
  Deleted = false;
}

void TzbBaseIndexPath::SetToDeleted() noexcept {
  if (Position != ippOnKey) return;
  // The entry is gone, so the path stands on the crack where it was, still knowing its key and
  // reference. Deleted sets this apart from an ordinary crack.
  Position = ippOnCrackBefore;
  Deleted = true;
}

uint32_t TzbBaseIndexPath::SetToRecord(const uint8_t* aRecord, int64_t aRefNr) {
  Clear();
  uint32_t result = 0;
  if (bipIndexEngine) {
    result = bipIndexEngine->KeyEngine()->BuildKey(aRecord, Key, aRefNr, true);
    // With InvalidParameter the path still ends up on the record with its reference, but without a
    // valid key. Any other error returns below and leaves the path cleared.
    KeyValid = result == 0;
    if (result == zbErr::InvalidParameter) result = 0;
  }
  if (result != 0) return result;
  RefNr = aRefNr;
  Position = ippOnKey;
  return 0;
}

uint32_t TzbBaseIndexPath::CheckCurrentState() const noexcept {
  // Tested first, because SetToDeleted puts the path on a crack, which the switch would report as
  // NoCurrentRecord.
  if (Deleted) return zbErr::RecordDeleted;
  switch (Position) {
    case ippBof:
      return zbErr::AtBeginningOfTable;
    case ippOnKey:
      return 0;
    case ippEof:
      return zbErr::AtEndOfTable;
    default:
      return zbErr::NoCurrentRecord;
  }
}

uint32_t TzbBaseIndexPath::GetBookmark(void* aBookmark, uint32_t aSize) const {
  if (!aBookmark || aSize < BookmarkSize()) return zbErr::InvalidParameter;
  // Clears leftovers of the caller's buffer from the head before the handler fills it.
  std::memset(aBookmark, 0, zbBookmarkHeaderSize);
  // The flag and the key pointer handed on agree: a standalone path passes false and null.
  const bool keyValid = KeyValid && Key != nullptr;
  return bipBookmarkHandler->MakeBookmark(aBookmark, aSize, Position, keyValid, Deleted, RefNr,
                                          keyValid ? Key : nullptr);
}

uint32_t TzbBaseIndexPath::CheckBookmark(const void* aBookmark, uint32_t aSize) const {
  return bipBookmarkHandler->CheckBookmark(aBookmark, aSize);
}

uint32_t TzbBaseIndexPath::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                            int8_t& aCompResult) const {
  return bipBookmarkHandler->CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
}

uint32_t TzbBaseIndexPath::SetToBookmark(const void* aBookmark, uint32_t aSize) {
  // Checked before Clear, so a refused bookmark leaves the path where it was.
  if (const uint32_t code = CheckBookmark(aBookmark, aSize)) return code;
  const auto* b = static_cast<const uint8_t*>(aBookmark);
  Clear();
  Position = static_cast<TzbIndexPathPosition>(b[8]);
  KeyValid = b[9] != 0;
  Deleted = b[10] != 0;
  // Bytes 8, 9 and 10 hold position, key flag and deleted flag, and 12 to 19 the reference. It is
  // copied bytewise because the caller's buffer need not be aligned.
  std::memcpy(&RefNr, b + 12, 8);
  if (Key) {
    if (KeyValid)
      bipIndexEngine->KeyEngine()->CopyKey(b + zbBookmarkHeaderSize, Key);
    else
      bipIndexEngine->KeyEngine()->ClearKey(Key);
  } else {
    // The path has no buffer to take a key, so a set flag in the bookmark must not survive.
    KeyValid = false;
  }
  return 0;
}

uint32_t TzbBaseIndexPath::BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) const {
  return bipBookmarkHandler->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

// --- index blocks -----------------------------------------------------------

PzbBlock zbReadIndexBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aFileHeader, int32_t aID,
                          bool aMarkDirty, uint32_t aBlockNumber, TzbReleaseMethod& aReleaseMethod) {
  return zbReadIndexBlock(aTrans, aFileHeader->BlockAccess(), aID, aMarkDirty, aBlockNumber, aReleaseMethod);
}

void zbIndexBlockChanged(PzbBlock aBlock) noexcept {
  uint64_t counter;
  // The counter is the eight bytes at offset 16, copied out and back so that the block pointer
  // needs no alignment. It is unsigned and wraps to 0 after its largest value.
  std::memcpy(&counter, aBlock + 16, 8);
  ++counter;
  std::memcpy(aBlock + 16, &counter, 8);
}

PzbBlock zbReadIndexBlock(TzbBaseTransaction* aTrans, TzbBlockAccess* aAccess, int32_t aID, bool aMarkDirty,
                          uint32_t aBlockNumber, TzbReleaseMethod& aReleaseMethod, bool* aWritable) {
  if (!aAccess->ValidBlock(aBlockNumber, aTrans))
    throw EzbBaseIndexEngineException(zbErr::BlockNumberOutOfRange,
                                      "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                      {aAccess->fiName(), aBlockNumber});
  PzbBlock block = aAccess->GetBlock(aTrans, aBlockNumber, aID, aMarkDirty, aReleaseMethod, aWritable);
  const auto* common = reinterpret_cast<const TzbBlockCommonHeader*>(block);
  // The block's own number must match as well as the signature: an index block that calls itself 7
  // is refused when 9 was asked for.
  if (std::memcmp(common->bchSignature, "ZBIH", 4) != 0 || common->bchThisBlock != aBlockNumber) {
    // The caller never receives the block when this raises, so it must be released here or it
    // would stay held.
    aReleaseMethod(block);
    throw EzbBaseIndexEngineException(zbErr::NotAnIndexBlock,
                                      "Block just read from file is not a valid index block [%s, block %d]",
                                      {aAccess->fiName(), aBlockNumber});
  }
  // Raised after the checks, so a block that turns out not to be an index block is not altered
  // here.
  if (aMarkDirty) zbIndexBlockChanged(block);
  return block;
}

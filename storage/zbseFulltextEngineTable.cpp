/*
 * Builds the tree of engines that mirrors a table's full-text descriptors, and keeps the bit
 * arrays in which token indices record locations. The table engine opens its index and BLOB
 * engines first and then creates one engine per full-text index, which in turn creates hubs for
 * extractors, filters and token indices; hubs create their members, nested hubs included, in their
 * constructors. Engine classes are looked up from the descriptor's class name. Children hold plain
 * pointers to parents and to shared index and BLOB engines, so these must exist before the
 * children and outlive them.
 */
#include "storage/zbseFulltextEngineTable.h"

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "platform/zbRtl.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

// A bit array is a BLOB with a 4-byte count of set bits followed by the bits, lowest bit of each
// byte first. Bit 19 is in byte 4 + 19 / 8 = 6 under the mask 1 << 3 = 8.
constexpr uint32_t kBitCountSize = 4;

// Nothing reads these constants: constructing them during static initialisation is their whole
// effect.
const TzbRegistration<TzbFulltextTableEngine> sTableRegistration;
const TzbRegistration<TzbFulltextIndexTableEngine> sFulltextEngineTableIndexRegistration;
const TzbRegistration<TzbTokenExtractorHubTableEngine> sFulltextEngineTableExtractorHubRegistration;
const TzbRegistration<TzbFieldTokenExtractorTableEngine> sFulltextEngineTableFieldExtractorRegistration;
const TzbRegistration<TzbTokenFilterHubTableEngine> sFulltextEngineTableFilterHubRegistration;
const TzbRegistration<TzbWideCharSeparatorTokenFilterTableEngine> sFulltextEngineTableWideCharSeparatorRegistration;
const TzbRegistration<TzbCategorySeparatorTokenFilterTableEngine> sFulltextEngineTableCategorySeparatorRegistration;
const TzbRegistration<TzbLowercaseLocaleMappingTokenFilterTableEngine> sFulltextEngineTableLowercaseRegistration;
const TzbRegistration<TzbUppercaseLocaleMappingTokenFilterTableEngine> sFulltextEngineTableUppercaseRegistration;
const TzbRegistration<TzbCustomLocaleMappingTokenFilterTableEngine> sFulltextEngineTableCustomMappingRegistration;
const TzbRegistration<TzbPreComposeFoldStringTokenFilterTableEngine> sFulltextEngineTablePreComposeRegistration;
const TzbRegistration<TzbDecomposeFoldStringTokenFilterTableEngine> sFulltextEngineTableDecomposeRegistration;
const TzbRegistration<TzbCustomFoldStringTokenFilterTableEngine> sFulltextEngineTableCustomFoldRegistration;
const TzbRegistration<TzbStringReplaceTokenFilterTableEngine> sFulltextEngineTableStringReplaceRegistration;
const TzbRegistration<TzbTokenIndexHubTableEngine> sFulltextEngineTableIndexHubRegistration;
const TzbRegistration<TzbBitArrayTokenIndexTableEngine> sFulltextEngineTableBitArrayIndexRegistration;
const TzbRegistration<TzbMainIndexTokenIndexTableEngine> sFulltextEngineTableMainIndexRegistration;
const TzbRegistration<TzbSimpleBitArrayStorageHandlerTableEngine> sSimpleStorageRegistration;

// The table-side engine of aDescriptor's class in Root's family.
template <class Exception, class Root, class Parent, class Descriptor>
std::unique_ptr<Root> CreateTableEngine(const char* aFamily, Parent* aParent, Descriptor* aDescriptor,
                                        TzbBaseTransaction* aTrans) {
  // The lookup gets the descriptor's class name and the two endings to exchange, so class names
  // matter here: TzbTokenFilterHubDescriptor goes with TzbTokenFilterHubTableEngine. Renaming one
  // class of such a pair breaks the match.
  return zbCreateFulltextEngine<Exception, Root, Parent*, Descriptor*, TzbBaseTransaction*>(
      aDescriptor->ClassName(), "Descriptor", "TableEngine", aFamily, aParent, aDescriptor, aTrans);
}

// The hub class's lookup: the class found must be a hub.
template <class Hub, class Exception, class Root, class Descriptor>
std::unique_ptr<Hub> CreateHub(const char* aFamily, TzbFulltextIndexTableEngine* aParent, Descriptor* aDescriptor,
                               TzbBaseTransaction* aTrans) {
  // Called through Root on purpose: the hub class's own CreateFor leads back to this function and
  // would recurse without end.
  std::unique_ptr<Root> engine = Root::CreateFor(aParent, aDescriptor, aTrans);
  // The lookup promises only a Root, so the class is checked before the cast below. On a mismatch
  // the exception leaves while the unique_ptr still owns the engine, which is then freed.
  if (!engine->InheritsFrom(Hub::StaticClass()))
    throw Exception(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                    {std::string(aFamily), std::string(engine->ClassName())});
  // Ownership passes from the Root pointer to the Hub pointer only after the check.
  return std::unique_ptr<Hub>(static_cast<Hub*>(engine.release()));
}

// The single error of the bit-array code below, used both for a BLOB that cannot be read and for a
// bit that is not in the expected state.
[[noreturn]] void RaiseKeyViolation() {
  throw EzbSimpleBitArrayStorageHandlerTableEngineException(zbErr::KeyViolation);
}

}  // namespace

// --- TzbFulltextTableEngine -------------------------------------------------

TzbFulltextTableEngine::TzbFulltextTableEngine(TzbFulltextDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                               TzbBaseIndicesEngine* aMainIndicesEngine, TzbBaseTransaction* aTrans)
    : TzbBaseFulltextTableEngine(aDescriptor, aFiles, aMainIndicesEngine, aTrans),
      ftteFulltextDescriptor(aDescriptor),
      ftteFiles(aFiles),
      ftteMainIndicesEngine(aMainIndicesEngine) {
  // The order matters: CreateIndexEngines comes last because the token indices built there fetch
  // the index engine and the BLOB engine from this object in their constructors. The main indices
  // engine is handed in by the caller and is not released here.
  ftteIndicesEngine =
      TzbBaseIndicesEngine::CreateEngine(aDescriptor->IndicesDescriptor(), ftteFiles, nullptr, aTrans, false);
  ftteBlobEngine = TzbBaseBlobEngine::CreateEngine(aDescriptor->BlobDescriptor(), ftteFiles, aTrans);
  CreateIndexEngines(aTrans);
}

// Takes things down in the reverse order of construction. The full-text indices hold plain
// pointers into the index and BLOB engines, so they go first, the last one created leading.
TzbFulltextTableEngine::~TzbFulltextTableEngine() {
  while (!ftteFulltextIndices.empty()) ftteFulltextIndices.pop_back();
  ftteIndicesEngine.reset();
  ftteBlobEngine.reset();
}

// Keeps descriptor order, so a full-text index has the same number here as in the descriptor.
// Starting from an empty list means a repeated call replaces the engines instead of adding to
// them.
void TzbFulltextTableEngine::CreateIndexEngines(TzbBaseTransaction* aTrans) {
  ftteFulltextIndices.clear();
  for (int32_t i = 0; i < ftteFulltextDescriptor->FulltextIndexCount(); ++i)
    ftteFulltextIndices.push_back(
        TzbFulltextIndexTableEngine::CreateFor(this, ftteFulltextDescriptor->FulltextIndex(i), aTrans));
}

// --- TzbFulltextIndexTableEngine --------------------------------------------

TzbFulltextIndexTableEngine::TzbFulltextIndexTableEngine(TzbFulltextTableEngine* aParent,
                                                         TzbFulltextIndexDescriptor* aDescriptor,
                                                         TzbBaseTransaction* aTrans)
    : fiteParentFulltextTableEngine(aParent), fiteFulltextIndexDescriptor(aDescriptor) {
  // The parent pointer is already set by the initialiser list, and it has to be: while the token
  // index hub is being built, its members go through this object to reach the table's engines.
  fiteTokenExtractorHub = TzbTokenExtractorHubTableEngine::CreateFor(this, aDescriptor->TokenExtractorHub(), aTrans);
  fiteTokenFilterHub = TzbTokenFilterHubTableEngine::CreateFor(this, aDescriptor->TokenFilterHub(), aTrans);
  fiteTokenIndexHub = TzbTokenIndexHubTableEngine::CreateFor(this, aDescriptor->TokenIndexHub(), aTrans);
}

// Releases the three hubs explicitly, the token indices last, so the order does not depend on how
// the members are declared.
TzbFulltextIndexTableEngine::~TzbFulltextIndexTableEngine() {
  fiteTokenExtractorHub.reset();
  fiteTokenFilterHub.reset();
  fiteTokenIndexHub.reset();
}

// The engine class follows the descriptor's class, with this family's exception type for a lookup
// that fails.
std::unique_ptr<TzbFulltextIndexTableEngine> TzbFulltextIndexTableEngine::CreateFor(
    TzbFulltextTableEngine* aParent, TzbFulltextIndexDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateTableEngine<EzbFulltextIndexTableEngineException, TzbFulltextIndexTableEngine>(
      "FulltextIndex", aParent, aDescriptor, aTrans);
}

// This and the next two counts use their hubs without a null check, since the constructor creates
// all three or throws. Extractors and token indices differ: their own filter hub may be null.
int32_t TzbFulltextIndexTableEngine::TokenExtractorCount() const noexcept {
  return fiteTokenExtractorHub->TokenExtractorCount();
}
int32_t TzbFulltextIndexTableEngine::TokenFilterCount() const noexcept {
  return fiteTokenFilterHub->TokenFilterCount();
}
int32_t TzbFulltextIndexTableEngine::TokenIndexCount() const noexcept { return fiteTokenIndexHub->TokenIndexCount(); }

// --- filters ----------------------------------------------------------------

TzbBaseTokenFilterTableEngine::TzbBaseTokenFilterTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                             TzbBaseTokenFilterDescriptor* aDescriptor,
                                                             TzbBaseTransaction* /*aTrans*/)
    : TzbBaseTokenSourceTableEngine(aParent), btfteTokenFilterDescriptor(aDescriptor) {}

// Creates a filter that belongs directly to a full-text index, with no parent hub set. The
// overload for hub members builds on this one.
std::unique_ptr<TzbBaseTokenFilterTableEngine> TzbBaseTokenFilterTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbBaseTokenFilterDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateTableEngine<EzbBaseTokenFilterTableEngineException, TzbBaseTokenFilterTableEngine>(
      "TokenFilter", aParent, aDescriptor, aTrans);
}

// The member is constructed with the full-text index as its parent and linked to the hub
// afterwards. A filter's constructor therefore cannot use the hub pointer yet.
std::unique_ptr<TzbBaseTokenFilterTableEngine> TzbBaseTokenFilterTableEngine::CreateFor(
    TzbTokenFilterHubTableEngine* aParent, TzbBaseTokenFilterDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  auto engine = CreateFor(aParent->ParentFulltextIndexTableEngine(), aDescriptor, aTrans);
  engine->btfteParentTokenFilterHubTableEngine = aParent;
  return engine;
}

TzbTokenFilterHubTableEngine::TzbTokenFilterHubTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                           TzbBaseTokenFilterDescriptor* aDescriptor,
                                                           TzbBaseTransaction* aTrans)
    : TzbBaseTokenFilterTableEngine(aParent, aDescriptor, aTrans),
      tfhteTokenFilterHubDescriptor(static_cast<TzbTokenFilterHubDescriptor*>(aDescriptor)) {
  // Members are created during the hub's own construction. A member that is itself a hub does the
  // same, so building the top hub builds the whole tree below it.
  CreateTokenFilters(aTrans);
}

// Releases the members from first to last, in an order fixed here and not left to the vector.
TzbTokenFilterHubTableEngine::~TzbTokenFilterHubTableEngine() {
  for (auto& filter : tfhteTokenFilters) filter.reset();
}

// Narrows the general filter lookup to hubs: a descriptor whose engine is some other filter raises
// UnsupportedSubEngine.
std::unique_ptr<TzbTokenFilterHubTableEngine> TzbTokenFilterHubTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbTokenFilterHubDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateHub<TzbTokenFilterHubTableEngine, EzbBaseTokenFilterTableEngineException,
                   TzbBaseTokenFilterTableEngine>("TokenFilter", aParent, aDescriptor, aTrans);
}

// The index -1 stands for the hub itself. Other values are range-checked by at(), and a negative
// one such as -2 turns into a huge size_t, so it raises std::out_of_range as well.
TzbBaseTokenFilterTableEngine* TzbTokenFilterHubTableEngine::tfhteGetTokenFilter(int32_t aInx) const {
  // The cast is needed because a const method hands out a pointer through which the hub can be
  // changed.
  if (aInx == -1) return const_cast<TzbTokenFilterHubTableEngine*>(this);
  return tfhteTokenFilters.at(static_cast<size_t>(aInx)).get();
}

// Members keep the order of their descriptors, so position i means the same filter on both sides.
void TzbTokenFilterHubTableEngine::CreateTokenFilters(TzbBaseTransaction* aTrans) {
  tfhteTokenFilters.clear();
  for (int32_t i = 0; i < tfhteTokenFilterHubDescriptor->TokenFilterCount(); ++i)
    tfhteTokenFilters.push_back(
        TzbBaseTokenFilterTableEngine::CreateFor(this, tfhteTokenFilterHubDescriptor->tfhdGetTokenFilter(i), aTrans));
}

// --- extractors -------------------------------------------------------------

TzbBaseTokenExtractorTableEngine::TzbBaseTokenExtractorTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                                   TzbBaseTokenExtractorDescriptor* aDescriptor,
                                                                   TzbBaseTransaction* aTrans)
    : TzbBaseTokenSourceTableEngine(aParent), bteteTokenExtractorDescriptor(aDescriptor) {
  // A hub is made only when there is at least one filter. A null bteteTokenFilterHub therefore
  // means no filters, and code using it has to allow for null.
  TzbTokenFilterHubDescriptor* filters = aDescriptor->TokenFilterHub();
  if (filters && filters->TokenFilterCount() > 0)
    bteteTokenFilterHub = TzbTokenFilterHubTableEngine::CreateFor(aParent, filters, aTrans);
}

TzbBaseTokenExtractorTableEngine::~TzbBaseTokenExtractorTableEngine() = default;

// Creates an extractor directly under a full-text index, leaving the parent hub unset.
std::unique_ptr<TzbBaseTokenExtractorTableEngine> TzbBaseTokenExtractorTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbBaseTokenExtractorDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateTableEngine<EzbBaseTokenExtractorTableEngineException, TzbBaseTokenExtractorTableEngine>(
      "TokenExtractor", aParent, aDescriptor, aTrans);
}

// As with filters, the hub link is set only after the extractor's constructor has finished.
std::unique_ptr<TzbBaseTokenExtractorTableEngine> TzbBaseTokenExtractorTableEngine::CreateFor(
    TzbTokenExtractorHubTableEngine* aParent, TzbBaseTokenExtractorDescriptor* aDescriptor,
    TzbBaseTransaction* aTrans) {
  auto engine = CreateFor(aParent->ParentFulltextIndexTableEngine(), aDescriptor, aTrans);
  engine->bteteParentTokenExtractorHubTableEngine = aParent;
  return engine;
}

// A missing hub counts as zero filters, so a loop up to this count never meets the null case.
int32_t TzbBaseTokenExtractorTableEngine::TokenFilterCount() const noexcept {
  return bteteTokenFilterHub ? bteteTokenFilterHub->TokenFilterCount() : 0;
}

// Without a hub the answer is null for any index, even -1. With one, -1 yields the hub and a
// number out of range raises, as in tfhteGetTokenFilter.
TzbBaseTokenFilterTableEngine* TzbBaseTokenExtractorTableEngine::bteteGetTokenFilter(int32_t aInx) const {
  return bteteTokenFilterHub ? bteteTokenFilterHub->tfhteGetTokenFilter(aInx) : nullptr;
}

TzbTokenExtractorHubTableEngine::TzbTokenExtractorHubTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                                 TzbBaseTokenExtractorDescriptor* aDescriptor,
                                                                 TzbBaseTransaction* aTrans)
    : TzbBaseTokenExtractorTableEngine(aParent, aDescriptor, aTrans),
      tehteTokenExtractorHubDescriptor(static_cast<TzbTokenExtractorHubDescriptor*>(aDescriptor)) {
  // The members receive this hub while it is still under construction. That works because creating
  // them asks it only for the parent full-text index, which the base constructor has already
  // stored.
  CreateTokenExtractors(aTrans);
}

// Drops the extractors in the order they were created.
TzbTokenExtractorHubTableEngine::~TzbTokenExtractorHubTableEngine() {
  for (auto& extractor : tehteTokenExtractors) extractor.reset();
}

// The full-text index needs a hub at this place, so an engine of another extractor class is
// refused instead of being wrapped.
std::unique_ptr<TzbTokenExtractorHubTableEngine> TzbTokenExtractorHubTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbTokenExtractorHubDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateHub<TzbTokenExtractorHubTableEngine, EzbBaseTokenExtractorTableEngineException,
                   TzbBaseTokenExtractorTableEngine>("TokenExtractor", aParent, aDescriptor, aTrans);
}

// Here too -1 means the hub itself, and other numbers outside the list raise std::out_of_range.
TzbBaseTokenExtractorTableEngine* TzbTokenExtractorHubTableEngine::tehteGetTokenExtractor(int32_t aInx) const {
  if (aInx == -1) return const_cast<TzbTokenExtractorHubTableEngine*>(this);
  return tehteTokenExtractors.at(static_cast<size_t>(aInx)).get();
}

// Each extractor may bring its own filter hub, which its base constructor creates along with it.
void TzbTokenExtractorHubTableEngine::CreateTokenExtractors(TzbBaseTransaction* aTrans) {
  tehteTokenExtractors.clear();
  for (int32_t i = 0; i < tehteTokenExtractorHubDescriptor->TokenExtractorCount(); ++i)
    tehteTokenExtractors.push_back(TzbBaseTokenExtractorTableEngine::CreateFor(
        this, tehteTokenExtractorHubDescriptor->tehdGetTokenExtractor(i), aTrans));
}

TzbFieldTokenExtractorTableEngine::TzbFieldTokenExtractorTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                                     TzbBaseTokenExtractorDescriptor* aDescriptor,
                                                                     TzbBaseTransaction* aTrans)
    : TzbBaseTokenExtractorTableEngine(aParent, aDescriptor, aTrans),
      fteteFieldTokenExtractorDescriptor(static_cast<TzbFieldTokenExtractorDescriptor*>(aDescriptor)) {}

// --- token indices ----------------------------------------------------------

TzbBaseTokenIndexTableEngine::TzbBaseTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                           TzbBaseTokenIndexDescriptor* aDescriptor,
                                                           TzbBaseTransaction* aTrans)
    : btiteParentFulltextIndexTableEngine(aParent), btiteTokenIndexDescriptor(aDescriptor) {
  // The same rule as for extractors: no filters, no hub. The full-text reader tests this hub for
  // null when it collects the filters on the way to a token index.
  TzbTokenFilterHubDescriptor* filters = aDescriptor->TokenFilterHub();
  if (filters && filters->TokenFilterCount() > 0)
    btiteTokenFilterHub = TzbTokenFilterHubTableEngine::CreateFor(aParent, filters, aTrans);
}

TzbBaseTokenIndexTableEngine::~TzbBaseTokenIndexTableEngine() = default;

// Creates a token index without a parent hub; the hub overload adds that link afterwards.
std::unique_ptr<TzbBaseTokenIndexTableEngine> TzbBaseTokenIndexTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateTableEngine<EzbBaseTokenIndexTableEngineException, TzbBaseTokenIndexTableEngine>(
      "TokenIndex", aParent, aDescriptor, aTrans);
}

// The constructor runs before the hub link exists, so it has to reach the table's engines through
// the full-text index, which it is given.
std::unique_ptr<TzbBaseTokenIndexTableEngine> TzbBaseTokenIndexTableEngine::CreateFor(
    TzbTokenIndexHubTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  auto engine = CreateFor(aParent->ParentFulltextIndexTableEngine(), aDescriptor, aTrans);
  engine->btiteParentTokenIndexHubTableEngine = aParent;
  return engine;
}

// Counts only this token index's own filters, not those of the hubs around it.
int32_t TzbBaseTokenIndexTableEngine::TokenFilterCount() const noexcept {
  return btiteTokenFilterHub ? btiteTokenFilterHub->TokenFilterCount() : 0;
}

// Null when this token index has no filters of its own, whatever the index asked for.
TzbBaseTokenFilterTableEngine* TzbBaseTokenIndexTableEngine::btiteGetTokenFilter(int32_t aInx) const {
  return btiteTokenFilterHub ? btiteTokenFilterHub->tfhteGetTokenFilter(aInx) : nullptr;
}

TzbTokenIndexHubTableEngine::TzbTokenIndexHubTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                         TzbBaseTokenIndexDescriptor* aDescriptor,
                                                         TzbBaseTransaction* aTrans)
    : TzbBaseTokenIndexTableEngine(aParent, aDescriptor, aTrans),
      tihteTokenIndexHubDescriptor(static_cast<TzbTokenIndexHubDescriptor*>(aDescriptor)) {
  // Every member, nested hubs included, looks up its index engines while this call runs, so the
  // table's index and BLOB engines must be open by now.
  CreateTokenIndexes(aTrans);
}

// The members hold plain pointers to index engines owned elsewhere, so releasing them closes no
// index.
TzbTokenIndexHubTableEngine::~TzbTokenIndexHubTableEngine() {
  for (auto& index : tihteTokenIndexs) index.reset();
}

// Used for the top hub of a full-text index. Nested hubs are created as ordinary members through
// the general lookup and get their parent link there.
std::unique_ptr<TzbTokenIndexHubTableEngine> TzbTokenIndexHubTableEngine::CreateFor(
    TzbFulltextIndexTableEngine* aParent, TzbTokenIndexHubDescriptor* aDescriptor, TzbBaseTransaction* aTrans) {
  return CreateHub<TzbTokenIndexHubTableEngine, EzbBaseTokenIndexTableEngineException, TzbBaseTokenIndexTableEngine>(
      "TokenIndex", aParent, aDescriptor, aTrans);
}

// Returns the hub itself for -1 and otherwise a member that the hub goes on owning. Callers that
// walk a tree count from 0, or they would meet the same hub again.
TzbBaseTokenIndexTableEngine* TzbTokenIndexHubTableEngine::tihteGetTokenIndex(int32_t aInx) const {
  if (aInx == -1) return const_cast<TzbTokenIndexHubTableEngine*>(this);
  return tihteTokenIndexs.at(static_cast<size_t>(aInx)).get();
}

// The order of the descriptors decides which of several usable token indices a search from the
// front finds first.
void TzbTokenIndexHubTableEngine::CreateTokenIndexes(TzbBaseTransaction* aTrans) {
  tihteTokenIndexs.clear();
  for (int32_t i = 0; i < tihteTokenIndexHubDescriptor->TokenIndexCount(); ++i)
    tihteTokenIndexs.push_back(
        TzbBaseTokenIndexTableEngine::CreateFor(this, tihteTokenIndexHubDescriptor->tihdGetTokenIndex(i), aTrans));
}

namespace {

// The engine of aIndex in aEngine; nil without either.
TzbBaseIndexEngine* IndexEngineOf(TzbBaseIndicesEngine* aEngine, TzbIndexDescriptor* aIndex) {
  // Either may be missing: a table can lack the engine and a token index can lack the descriptor.
  if (!aEngine || !aIndex) return nullptr;
  const int32_t number = aIndex->Number();
  // A number outside the engine's range gives null instead of an error, so the caller has to
  // check. With three indices, 0 to 2 are valid and 3 gives null. The engine returned stays the
  // property of aEngine.
  return number >= 0 && number < aEngine->IndexCount() ? aEngine->Index(number) : nullptr;
}

}  // namespace

TzbBitArrayTokenIndexTableEngine::TzbBitArrayTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                                   TzbBaseTokenIndexDescriptor* aDescriptor,
                                                                   TzbBaseTransaction* aTrans)
    : TzbBaseTokenIndexTableEngine(aParent, aDescriptor, aTrans),
      batiteBitArrayTokenIndexDescriptor(static_cast<TzbBitArrayTokenIndexDescriptor*>(aDescriptor)) {
  // The handler gets this object while it is still being built and follows its parent pointers up
  // to the BLOB engine. The base constructor has set those pointers by then. Without a handler
  // descriptor the result is null.
  batiteBitArrayStorageHandlerTableEngine = TzbBaseBitArrayStorageHandlerTableEngine::CreateFor(
      this, batiteBitArrayTokenIndexDescriptor->BitArrayStorageHandler(), aTrans);
  // These are the full-text part's own indices, not the main indices of the table that
  // TzbMainIndexTokenIndexTableEngine uses.
  TzbBaseIndicesEngine* indices = aParent->ParentFulltextTableEngine()->IndicesEngine();
  batiteIndexEngine = IndexEngineOf(indices, batiteBitArrayTokenIndexDescriptor->IndexDescriptor());
  // Looked up independently of the forward index, so either one can be null while the other is
  // set.
  batiteReverseIndexEngine = IndexEngineOf(indices, batiteBitArrayTokenIndexDescriptor->ReverseIndexDescriptor());
}

TzbBitArrayTokenIndexTableEngine::~TzbBitArrayTokenIndexTableEngine() = default;

TzbMainIndexTokenIndexTableEngine::TzbMainIndexTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent,
                                                                     TzbBaseTokenIndexDescriptor* aDescriptor,
                                                                     TzbBaseTransaction* aTrans)
    : TzbBaseTokenIndexTableEngine(aParent, aDescriptor, aTrans),
      mititeMainIndexTokenIndexDescriptor(static_cast<TzbMainIndexTokenIndexDescriptor*>(aDescriptor)) {
  // Here the words are in an index of the main table, so the engine comes from the main indices,
  // which may be absent.
  TzbBaseIndicesEngine* main = aParent->ParentFulltextTableEngine()->MainIndicesEngine();
  const int32_t number = mititeMainIndexTokenIndexDescriptor->MainIndexNumber();
  // The engine is taken only if the number exists. Construction succeeds without it, and the
  // reader checks MainIndexEngine() before choosing this token index.
  if (main && number >= 0 && number < main->IndexCount()) mititeMainIndexEngine = main->Index(number);
}

// --- bit arrays -------------------------------------------------------------

std::unique_ptr<TzbBaseBitArrayStorageHandlerTableEngine> TzbBaseBitArrayStorageHandlerTableEngine::CreateFor(
    TzbBitArrayTokenIndexTableEngine* aParent, TzbBaseBitArrayStorageHandlerDescriptor* aDescriptor,
    TzbBaseTransaction* aTrans) {
  // A token index without a storage handler descriptor is accepted and simply gets no handler.
  if (!aDescriptor) return nullptr;
  return CreateTableEngine<EzbBaseBitArrayStorageHandlerTableEngineException,
                           TzbBaseBitArrayStorageHandlerTableEngine>("BitArrayStorageHandler", aParent, aDescriptor,
                                                                     aTrans);
}

TzbSimpleBitArrayStorageHandlerTableEngine::TzbSimpleBitArrayStorageHandlerTableEngine(
    TzbBitArrayTokenIndexTableEngine* aParent, TzbBaseBitArrayStorageHandlerDescriptor* aDescriptor,
    TzbBaseTransaction* aTrans)
    : TzbBaseBitArrayStorageHandlerTableEngine(aParent, aDescriptor, aTrans),
      sbashBlobEngine(aParent->ParentFulltextIndexTableEngine()->ParentFulltextTableEngine()->BlobEngine()) {
  // The dictionary check gives every storage handler its BLOB; one without
  // it could only fail later, in the middle of a record change.
  if (!sbashBlobEngine)
    throw EzbSimpleBitArrayStorageHandlerTableEngineException(zbErr::InvalidDescriptorNumber,
                                                              "The full-text BLOB is missing");
}

// Lets the BLOB engine write the first four bytes into a one-value stream. Checking csWritten as
// well as the error code catches a read that reports success but delivers nothing, which would
// leave no valid count to return.
int32_t TzbSimpleBitArrayStorageHandlerTableEngine::ReadCount(TzbBaseTransaction* aTrans, int64_t aRefNr) {
  TzbCountStream stream;
  if (sbashBlobEngine->Read(aTrans, aRefNr, 0, kBitCountSize, {}, stream) != 0 || !stream.csWritten)
    RaiseKeyViolation();
  return stream.csCount;
}

// aOffset counts from the start of the BLOB, so it includes the four count bytes; callers add
// kBitCountSize themselves.
uint8_t TzbSimpleBitArrayStorageHandlerTableEngine::ReadByte(TzbBaseTransaction* aTrans, int64_t aRefNr,
                                                             uint32_t aOffset) {
  TzbCurrentByteStream stream;
  if (sbashBlobEngine->Read(aTrans, aRefNr, aOffset, 1, {}, stream) != 0 || !stream.cbsWritten) RaiseKeyViolation();
  return stream.cbsCurrentByte;
}

// Starts a bit array with one bit set and returns its BLOB number. For bit 19 it writes the count
// 1 at offset 0, two zero bytes at 4 and the mask 8 at 6, seven bytes in all. There is no array
// without a set bit: the first bit creates it and the last one removes it.
int64_t TzbSimpleBitArrayStorageHandlerTableEngine::CreateNew(TzbBaseTransaction* aTrans, uint32_t aBit) {
  int64_t number = 0;
  sbashBlobEngine->AddBlob(aTrans, number);
  // If a write throws, the half-written BLOB is deleted before the exception goes on, since its
  // number would never reach the caller.
  try {
    const int32_t count = 1;
    sbashBlobEngine->Write(aTrans, number, 0, kBitCountSize, &count);
    const uint32_t p = aBit / 8;
    // Bits 0 to 7 lie in the first byte after the count, so there is no gap to fill for them.
    if (p > 0) {
      const std::vector<uint8_t> zeros(p, 0);
      sbashBlobEngine->Write(aTrans, number, kBitCountSize, p, zeros.data());
    }
    const uint8_t mask = static_cast<uint8_t>(1u << (aBit % 8));
    sbashBlobEngine->Write(aTrans, number, kBitCountSize + p, 1, &mask);
  } catch (...) {
    sbashBlobEngine->DeleteBlob(aTrans, number);
    throw;
  }
  return number;
}

// Adds a bit to an existing array, which grows when the bit lies beyond its end. The count must
// stay equal to the number of set bits, because the full-text reader compares the two and reports
// damage if they differ.
void TzbSimpleBitArrayStorageHandlerTableEngine::SetBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) {
  const uint32_t p = kBitCountSize + aBit / 8;
  const uint8_t mask = static_cast<uint8_t>(1u << (aBit % 8));
  uint32_t length = 0;
  // An array too short for its own count cannot be extended sensibly, so it is refused before
  // anything is written.
  if (sbashBlobEngine->GetBlobLength(aTrans, aRefNr, {}, length) != 0 || length < kBitCountSize) RaiseKeyViolation();
  uint8_t current = 0;
  // There are three cases. A byte inside the array is read first to keep its other bits; a byte
  // right at the end is simply appended; for one further out the gap is filled with zeros. With 5
  // bytes stored, bit 19 needs byte 6, so one zero goes to offset 5.
  if (p < length) {
    current = ReadByte(aTrans, aRefNr, p);
  } else if (p > length) {
    const std::vector<uint8_t> zeros(p - length, 0);
    sbashBlobEngine->Write(aTrans, aRefNr, length, p - length, zeros.data());
  }
  // A bit that is already set means the location was recorded before. This can only happen for a
  // byte that was read, so nothing has been written when it raises.
  if (current & mask) RaiseKeyViolation();
  current |= mask;
  sbashBlobEngine->Write(aTrans, aRefNr, p, 1, &current);
  // The count goes up only after the check above, so a refused duplicate leaves it as it was.
  const int32_t count = ReadCount(aTrans, aRefNr) + 1;
  sbashBlobEngine->Write(aTrans, aRefNr, 0, kBitCountSize, &count);
}

// Removes a bit and returns true if it was the last one and the BLOB is gone. The caller must then
// stop using aRefNr. On false the array lives on under the same number.
bool TzbSimpleBitArrayStorageHandlerTableEngine::ClearBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) {
  const uint32_t p = kBitCountSize + aBit / 8;
  const uint8_t mask = static_cast<uint8_t>(1u << (aBit % 8));
  uint32_t length = 0;
  // A byte beyond the end holds no set bit, so clearing there is an error just as for a clear bit
  // inside the array.
  if (sbashBlobEngine->GetBlobLength(aTrans, aRefNr, {}, length) != 0 || p >= length) RaiseKeyViolation();
  // The bit is checked before the count: clearing a clear bit of a one-bit
  // array must fail rather than delete the array.
  uint8_t current = ReadByte(aTrans, aRefNr, p);
  if (!(current & mask)) RaiseKeyViolation();
  const int32_t count = ReadCount(aTrans, aRefNr) - 1;
  // With the last bit the whole BLOB goes, which keeps empty arrays out of storage; the full-text
  // reader treats a count below 1 as damage.
  if (count <= 0) {
    sbashBlobEngine->DeleteBlob(aTrans, aRefNr);
    return true;
  }
  sbashBlobEngine->Write(aTrans, aRefNr, 0, kBitCountSize, &count);
  // Only this byte is rewritten and the array never shrinks, so zero bytes can remain at its end.
  // They add nothing to the count.
  current = static_cast<uint8_t>(current & ~mask);
  sbashBlobEngine->Write(aTrans, aRefNr, p, 1, &current);
  return false;
}

// --- one-value streams ------------------------------------------------------

int32_t TzbCountStream::Read(void* /*aBuffer*/, int32_t /*aCount*/) { zbAssertionFailure(__FILE__, __LINE__); }
// There is only one value and no position to move, so seeking does nothing and reports 0.
int32_t TzbCountStream::Seek(int32_t /*aOffset*/, int32_t /*aOrigin*/) { return 0; }
// Accepts exactly one write of four bytes. A second write or another size fails the assertion, so
// a value delivered in pieces is not mistaken for a count.
int32_t TzbCountStream::Write(const void* aBuffer, int32_t aCount) {
  if (aCount != static_cast<int32_t>(sizeof(csCount)) || csWritten) zbAssertionFailure(__FILE__, __LINE__);
  // Copied bytewise because aBuffer need not be aligned for a 32-bit integer.
  std::memcpy(&csCount, aBuffer, sizeof(csCount));
  csWritten = true;
  return aCount;
}

// The stream only receives data from the BLOB engine; reading from it is a programming error.
int32_t TzbCurrentByteStream::Read(void* /*aBuffer*/, int32_t /*aCount*/) { zbAssertionFailure(__FILE__, __LINE__); }
int32_t TzbCurrentByteStream::Seek(int32_t /*aOffset*/, int32_t /*aOrigin*/) { return 0; }
// The one-byte counterpart of TzbCountStream: a single write of one byte, after which cbsWritten
// tells ReadByte that the value is real.
int32_t TzbCurrentByteStream::Write(const void* aBuffer, int32_t aCount) {
  if (aCount != 1 || cbsWritten) zbAssertionFailure(__FILE__, __LINE__);
  cbsCurrentByte = *static_cast<const uint8_t*>(aBuffer);
  cbsWritten = true;
  return aCount;
}

/*
 * Keeps the full-text indices of a table in step with its records. UpdateIndex hands the old and
 * the new record to the engine of each index, which loads them into two parallel chains of
 * extractors and filters. The token indices at the end pull tokens through those chains with
 * NextToken until it returns null, gather the distinct ones and write only what changed. The
 * cursor engines mirror a tree of table engines and hold plain pointers to the engine they read
 * from, so a source must outlive its reader. Within an update, a chain is first given its record,
 * then reset, then read.
 */
#include "storage/zbseFulltextEngineCursor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "foundation/zbllWideStringList.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

// The segment number set aside for the segment index. Under it, bit n in a token's array says that
// the token has an entry in segment n.
constexpr uint16_t kSegmentIndexSegment = 65535;

// These objects register, at static initialization, the classes that CreateCursorEngine looks up
// by name.
const TzbRegistration<TzbFulltextCursorEngine> sCursorRegistration;
const TzbRegistration<TzbFulltextIndexCursorEngine> sIndexRegistration;
const TzbRegistration<TzbTokenExtractorHubCursorEngine> sExtractorHubRegistration;
const TzbRegistration<TzbFieldTokenExtractorCursorEngine> sFieldExtractorRegistration;
const TzbRegistration<TzbTokenFilterHubCursorEngine> sFilterHubRegistration;
const TzbRegistration<TzbWideCharSeparatorTokenFilterCursorEngine> sWideCharSeparatorRegistration;
const TzbRegistration<TzbCategorySeparatorTokenFilterCursorEngine> sCategorySeparatorRegistration;
const TzbRegistration<TzbLowercaseLocaleMappingTokenFilterCursorEngine> sLowercaseRegistration;
const TzbRegistration<TzbUppercaseLocaleMappingTokenFilterCursorEngine> sUppercaseRegistration;
const TzbRegistration<TzbCustomLocaleMappingTokenFilterCursorEngine> sCustomMappingRegistration;
const TzbRegistration<TzbPreComposeFoldStringTokenFilterCursorEngine> sPreComposeRegistration;
const TzbRegistration<TzbDecomposeFoldStringTokenFilterCursorEngine> sDecomposeRegistration;
const TzbRegistration<TzbCustomFoldStringTokenFilterCursorEngine> sCustomFoldRegistration;
const TzbRegistration<TzbStringReplaceTokenFilterCursorEngine> sStringReplaceRegistration;
const TzbRegistration<TzbTokenIndexHubCursorEngine> sIndexHubRegistration;
const TzbRegistration<TzbBitArrayTokenIndexCursorEngine> sBitArrayIndexRegistration;
const TzbRegistration<TzbMainIndexTokenIndexCursorEngine> sMainIndexRegistration;

// The cursor-side twin of aTableEngine in Root's family.
template <class Exception, class Root, class... Args>
std::unique_ptr<Root> CreateCursorEngine(const TObject* aTableEngine, const char* aFamily, Args... aArgs) {
  // The class is found by swapping the ending of the name: TzbFieldTokenExtractorTableEngine leads
  // to TzbFieldTokenExtractorCursorEngine. The two names must therefore stay in step.
  return zbCreateFulltextEngine<Exception, Root, Args...>(aTableEngine->ClassName(), "TableEngine", "CursorEngine",
                                                          aFamily, aArgs...);
}

template <class Hub, class Exception, class Root>
std::unique_ptr<Hub> AsHub(std::unique_ptr<Root> aEngine, const char* aFamily) {
  // The class is tested before the static cast. When the test raises, aEngine still owns the
  // object and frees it; ownership moves only afterwards.
  if (!aEngine->InheritsFrom(Hub::StaticClass()))
    throw Exception(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                    {std::string(aFamily), std::string(aEngine->ClassName())});
  return std::unique_ptr<Hub>(static_cast<Hub*>(aEngine.release()));
}

// Holds the calling thread's operation deadline while a BLOB is read.
class TDeadlineHold {
 public:
  // Tied to a scope so that each early return of ReadBlob releases the deadline again.
  TDeadlineHold() { zbsdHoldDeadline(); }
  ~TDeadlineHold() { zbsdReleaseDeadline(); }
  TDeadlineHold(const TDeadlineHold&) = delete;
  TDeadlineHold& operator=(const TDeadlineHold&) = delete;
};

}  // namespace

// Returns null for a null item or one without a related fields descriptor, so callers must test
// the result.
TzbFieldsDescriptor* zbFulltextFieldsOf(TzbDictionaryItem* aItem) {
  TzbDictionaryItem* fields = nullptr;
  if (!aItem || !aItem->FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields, nullptr))
    return nullptr;
  return static_cast<TzbFieldsDescriptor*>(fields);
}

// --- filters ----------------------------------------------------------------

std::unique_ptr<TzbBaseTokenFilterCursorEngine> TzbBaseTokenFilterCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenFilterTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSource) {
  return CreateCursorEngine<EzbBaseTokenFilterCursorEngineException, TzbBaseTokenFilterCursorEngine,
                            TzbFulltextIndexCursorEngine*, TzbBaseTokenFilterTableEngine*,
                            TzbBaseTokenSourceCursorEngine*>(aTableEngine, "TokenFilter", aParent, aTableEngine,
                                                             aTokenSource);
}

std::unique_ptr<TzbBaseTokenFilterCursorEngine> TzbBaseTokenFilterCursorEngine::CreateFor(
    TzbTokenFilterHubCursorEngine* aParent, TzbBaseTokenFilterTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSource) {
  // The filter's parent is the index engine, and the hub is recorded afterwards. A filter's
  // constructor therefore cannot use its hub pointer yet.
  auto engine = CreateFor(aParent->ParentFulltextIndexCursorEngine(), aTableEngine, aTokenSource);
  engine->btfceParentTokenFilterHubCursorEngine = aParent;
  return engine;
}

TzbTokenFilterHubCursorEngine::TzbTokenFilterHubCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                             TzbBaseTokenFilterTableEngine* aTableEngine,
                                                             TzbBaseTokenSourceCursorEngine* aTokenSource)
    : TzbBaseTokenFilterCursorEngine(aParent, aTableEngine, aTokenSource),
      tfhceTokenFilterHubTableEngine(static_cast<TzbTokenFilterHubTableEngine*>(aTableEngine)),
      tfhceTokenSource(aTokenSource) {
  // Called from the body because the base class must already hold the source the first filter
  // reads from.
  CreateTokenFilters();
}

TzbTokenFilterHubCursorEngine::~TzbTokenFilterHubCursorEngine() {
  for (auto& filter : tfhceTokenFilters) filter.reset();
}

std::unique_ptr<TzbTokenFilterHubCursorEngine> TzbTokenFilterHubCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbTokenFilterHubTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSource) {
  return AsHub<TzbTokenFilterHubCursorEngine, EzbBaseTokenFilterCursorEngineException>(
      TzbBaseTokenFilterCursorEngine::CreateFor(aParent, aTableEngine, aTokenSource), "TokenFilter");
}

// Index -1 stands for the hub itself, hence the const_cast; any other index outside the list
// raises std::out_of_range.
TzbBaseTokenFilterCursorEngine* TzbTokenFilterHubCursorEngine::tfhceGetTokenFilter(int32_t aInx) const {
  if (aInx == -1) return const_cast<TzbTokenFilterHubCursorEngine*>(this);
  return tfhceTokenFilters.at(static_cast<size_t>(aInx)).get();
}

// Links the filters into a chain. With filters A and B over a source S, A reads S, B reads A, and
// tfhceTokenSource ends up as B. Without filters it is the incoming source. The order of the table
// engine's filters is thus the order in which they work.
void TzbTokenFilterHubCursorEngine::CreateTokenFilters() {
  tfhceTokenFilters.clear();
  TzbBaseTokenSourceCursorEngine* source = TokenSource();
  for (int32_t i = 0; i < tfhceTokenFilterHubTableEngine->TokenFilterCount(); ++i) {
    tfhceTokenFilters.push_back(TzbBaseTokenFilterCursorEngine::CreateFor(
        this, tfhceTokenFilterHubTableEngine->tfhteGetTokenFilter(i), source));
    source = tfhceTokenFilters.back().get();
  }
  tfhceTokenSource = source;
}

// Pending tokens come from the record read before, so they are dropped along with the reset;
// otherwise they would turn up among the next record's tokens.
void TzbDescriptorTokenFilterCursorEngine::Reset() {
  dtfcePending.clear();
  TzbBaseTokenFilterCursorEngine::Reset();
}

// One input token may give none, one or several output tokens. An empty result keeps the loop
// going to the next input, so null is returned only when the source has ended.
IzbToken TzbDescriptorTokenFilterCursorEngine::NextToken() {
  while (dtfcePending.empty()) {
    IzbToken input = TokenSource()->NextToken();
    if (!input) return nullptr;
    const TzbFulltextTokens output =
        TokenFilterTableEngine()->TokenFilterDescriptor()->FilterTokens({{input->GetToken(), input->GetDistance()}});
    // An unchanged token is passed on as it is, which saves making a copy.
    if (output.size() == 1 && output[0].Text == input->GetToken() && output[0].Distance == input->GetDistance())
      return input;
    // Stored back to front because tokens are taken from the end: an output of "a", "b" is kept as
    // b, a and leaves as a, b. Each output token takes over the field number of its input.
    for (auto it = output.rbegin(); it != output.rend(); ++it)
      dtfcePending.push_back(std::make_shared<const TzbToken>(it->Text, it->Distance, input->GetField()));
  }
  IzbToken token = std::move(dtfcePending.back());
  dtfcePending.pop_back();
  return token;
}

// Picks the transformer from the kind of descriptor. For a descriptor of neither kind it stays
// unset, and NextToken passes tokens through unchanged.
TzbTransformerTokenFilterCursorEngine::TzbTransformerTokenFilterCursorEngine(
    TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenFilterTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSource)
    : TzbBaseTokenFilterCursorEngine(aParent, aTableEngine, aTokenSource) {
  TzbBaseTokenFilterDescriptor* descriptor = aTableEngine->TokenFilterDescriptor();
  if (auto* mapping = dynamic_cast<TzbBaseLocaleMappingTokenFilterDescriptor*>(descriptor)) {
    const TzbLocaleDescriptor* locale = mapping->GetUsedLocaleDescriptor();
    // Without a locale descriptor the mapping runs with locale 0.
    ttfceTransformer = TzbIntf<IzbWideStringTransformer>(
        zbNew<TzbWideStringLocaleMappingTransformer>(locale ? locale->Locale() : 0u, mapping->Flags()));
  } else if (auto* fold = dynamic_cast<TzbBaseFoldStringTokenFilterDescriptor*>(descriptor)) {
    ttfceTransformer = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringFoldStringTransformer>(fold->Flags()));
  }
}

TzbTransformerTokenFilterCursorEngine::~TzbTransformerTokenFilterCursorEngine() = default;

IzbToken TzbTransformerTokenFilterCursorEngine::NextToken() {
  IzbToken token = TokenSource()->NextToken();
  if (!token || !ttfceTransformer) return token;
  // Tokens are shared and const, so a changed text needs a new token; distance and field number
  // are carried over.
  return std::make_shared<const TzbToken>(ttfceTransformer->Transform(token->GetToken()), token->GetDistance(),
                                          token->GetField());
}

// --- extractors -------------------------------------------------------------

TzbTokenExtractorSourceRedirectorCursorEngine::TzbTokenExtractorSourceRedirectorCursorEngine(
    TzbBaseTokenExtractorCursorEngine* aParent)
    : TzbBaseTokenSourceCursorEngine(aParent->ParentFulltextIndexCursorEngine()), tesrceParent(aParent) {}

// Connects an extractor to its own filter hub. The hub needs a source, but the extractor's public
// Reset and NextToken go to the hub, so reading from those would recurse without end. This object
// calls the internal versions instead.
void TzbTokenExtractorSourceRedirectorCursorEngine::Reset() { tesrceParent->ResetInternal(); }
IzbToken TzbTokenExtractorSourceRedirectorCursorEngine::NextToken() { return tesrceParent->NextTokenInternal(); }

TzbBaseTokenExtractorCursorEngine::TzbBaseTokenExtractorCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                                     TzbBaseTokenExtractorTableEngine* aTableEngine)
    : TzbBaseTokenSourceCursorEngine(aParent), bteceTokenExtractorTableEngine(aTableEngine) {
  // The hub exists only when the table engine has filters for this extractor. The redirector is
  // made first because the hub is given a pointer to it.
  if (aTableEngine->TokenFilterHub()) {
    bteceTokenFilterHubSource = std::make_unique<TzbTokenExtractorSourceRedirectorCursorEngine>(this);
    bteceTokenFilterHub =
        TzbTokenFilterHubCursorEngine::CreateFor(aParent, aTableEngine->TokenFilterHub(), bteceTokenFilterHubSource.get());
  }
}

TzbBaseTokenExtractorCursorEngine::~TzbBaseTokenExtractorCursorEngine() {
  // The hub points to the redirector, so it goes first.
  bteceTokenFilterHub.reset();
  bteceTokenFilterHubSource.reset();
}

std::unique_ptr<TzbBaseTokenExtractorCursorEngine> TzbBaseTokenExtractorCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenExtractorTableEngine* aTableEngine) {
  return CreateCursorEngine<EzbBaseTokenExtractorCursorEngineException, TzbBaseTokenExtractorCursorEngine,
                            TzbFulltextIndexCursorEngine*, TzbBaseTokenExtractorTableEngine*>(
      aTableEngine, "TokenExtractor", aParent, aTableEngine);
}

std::unique_ptr<TzbBaseTokenExtractorCursorEngine> TzbBaseTokenExtractorCursorEngine::CreateFor(
    TzbTokenExtractorHubCursorEngine* aParent, TzbBaseTokenExtractorTableEngine* aTableEngine) {
  // As with the filters, the hub pointer is set after construction and cannot be used in an
  // extractor's constructor.
  auto engine = CreateFor(aParent->ParentFulltextIndexCursorEngine(), aTableEngine);
  engine->bteceParentTokenExtractorHubCursorEngine = aParent;
  return engine;
}

int32_t TzbBaseTokenExtractorCursorEngine::TokenFilterCount() const noexcept {
  return bteceTokenFilterHub ? bteceTokenFilterHub->TokenFilterCount() : 0;
}

// Gives null for every index, -1 included, when the extractor has no filters.
TzbBaseTokenFilterCursorEngine* TzbBaseTokenExtractorCursorEngine::bteceGetTokenFilter(int32_t aInx) const {
  return bteceTokenFilterHub ? bteceTokenFilterHub->tfhceGetTokenFilter(aInx) : nullptr;
}

// With filters the call goes to the hub, and the redirector brings it to ResetInternal. Resetting
// the extractor alone would leave tokens pending in its filters.
void TzbBaseTokenExtractorCursorEngine::Reset() {
  if (bteceTokenFilterHub)
    bteceTokenFilterHub->Reset();
  else
    ResetInternal();
}

// Takes the same route as Reset, so callers get filtered tokens without knowing whether there are
// filters.
IzbToken TzbBaseTokenExtractorCursorEngine::NextToken() {
  return bteceTokenFilterHub ? bteceTokenFilterHub->NextToken() : NextTokenInternal();
}

TzbTokenExtractorHubCursorEngine::TzbTokenExtractorHubCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                                   TzbBaseTokenExtractorTableEngine* aTableEngine)
    : TzbBaseTokenExtractorCursorEngine(aParent, aTableEngine),
      tehceTokenExtractorHubTableEngine(static_cast<TzbTokenExtractorHubTableEngine*>(aTableEngine)) {
  CreateTokenExtractors();
}

TzbTokenExtractorHubCursorEngine::~TzbTokenExtractorHubCursorEngine() {
  for (auto& extractor : tehceTokenExtractors) extractor.reset();
}

std::unique_ptr<TzbTokenExtractorHubCursorEngine> TzbTokenExtractorHubCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbTokenExtractorHubTableEngine* aTableEngine) {
  return AsHub<TzbTokenExtractorHubCursorEngine, EzbBaseTokenExtractorCursorEngineException>(
      TzbBaseTokenExtractorCursorEngine::CreateFor(aParent, aTableEngine), "TokenExtractor");
}

TzbBaseTokenExtractorCursorEngine* TzbTokenExtractorHubCursorEngine::tehceGetTokenExtractor(int32_t aInx) const {
  if (aInx == -1) return const_cast<TzbTokenExtractorHubCursorEngine*>(this);
  return tehceTokenExtractors.at(static_cast<size_t>(aInx)).get();
}

// The position of an extractor in this list becomes the field number of its tokens, so the order
// must be that of the table engine.
void TzbTokenExtractorHubCursorEngine::CreateTokenExtractors() {
  tehceTokenExtractors.clear();
  for (int32_t i = 0; i < tehceTokenExtractorHubTableEngine->TokenExtractorCount(); ++i)
    tehceTokenExtractors.push_back(TzbBaseTokenExtractorCursorEngine::CreateFor(
        this, tehceTokenExtractorHubTableEngine->tehteGetTokenExtractor(i)));
}

// Only passes the record on. The chain must still be reset before reading, which the token
// container does.
void TzbTokenExtractorHubCursorEngine::Initialize(const uint8_t* aRecord, int64_t aRefNr, bool aReadOrg) {
  for (auto& extractor : tehceTokenExtractors) extractor->Initialize(aRecord, aRefNr, aReadOrg);
}

// Resets every extractor, not just the first, since an earlier read may have gone through all of
// them.
void TzbTokenExtractorHubCursorEngine::ResetInternal() {
  for (auto& extractor : tehceTokenExtractors) extractor->Reset();
  tehceCurrentExtractor = 0;
}

// Strings the extractors' tokens together, one extractor after the other. One that returned null
// is not asked again until ResetInternal sets the counter back to 0.
IzbToken TzbTokenExtractorHubCursorEngine::NextTokenInternal() {
  while (tehceCurrentExtractor < TokenExtractorCount()) {
    IzbToken token = tehceTokenExtractors[static_cast<size_t>(tehceCurrentExtractor)]->NextToken();
    if (!token) {
      ++tehceCurrentExtractor;
      continue;
    }
    // The field number is that of the extractor in this hub, whatever the extractor itself wrote:
    // a token from extractor 2 marked 0 leaves marked 2. A token already marked right is passed on
    // without a copy.
    if (token->GetField() != tehceCurrentExtractor)
      token = std::make_shared<const TzbToken>(token->GetToken(), token->GetDistance(),
                                               static_cast<int16_t>(tehceCurrentExtractor));
    return token;
  }
  return nullptr;
}

void TzbFieldTokenExtractorCursorEngine::Initialize(const uint8_t* aRecord, int64_t /*aRefNr*/, bool aReadOrg) {
  // Only the pointer is kept, so the record buffer must stay valid and unchanged until the update
  // has read its tokens.
  fteceRecord = aRecord;
  fteceReadOrg = aReadOrg;
}

// Gives the whole text of the field as a single token and then null; splitting it into words is
// left to the filters. A null record yields no token.
IzbToken TzbFieldTokenExtractorCursorEngine::NextTokenInternal() {
  if (fteceUsed || !fteceRecord) return nullptr;
  // Set before the text is read, so a field without text is not tried a second time.
  fteceUsed = true;
  auto* descriptor = static_cast<TzbFieldTokenExtractorDescriptor*>(TokenExtractorTableEngine()->TokenExtractorDescriptor());
  TzbWideString text;
  // The descriptor calls back to ReadBlob for text kept outside the record. When it reports no
  // text, the extractor yields no token at all.
  if (!descriptor->FieldText(
          fteceRecord,
          [this](int32_t aField, int64_t aBlobNr, std::string& aBytes) { return ReadBlob(aField, aBlobNr, aBytes); },
          text))
    return nullptr;
  return std::make_shared<const TzbToken>(std::move(text), fteceDistance, fteceFieldNumber);
}

// Returns false alike for a cursor of another kind, a failed call and a length of 0; aBytes is
// written only on success.
bool TzbFieldTokenExtractorCursorEngine::ReadBlob(int32_t aField, int64_t aBlobNr, std::string& aBytes) {
  auto* cursor = dynamic_cast<TzbSqlAbstractCursor*>(ParentFulltextIndexCursorEngine()->ParentFulltextCursorEngine()->FulltextCursor());
  if (!cursor) return false;
  // Taken once the cursor is known to be usable, and held over both the length call and the read.
  TDeadlineHold hold;
  uint32_t length = 0;
  if (cursor->sbcBlobGetLength(aField, aBlobNr, length, fteceReadOrg) != 0 || length == 0) return false;
  TzbMemoryStream stream;
  if (cursor->sbcBlobRead(aField, aBlobNr, 0, length, &stream, fteceReadOrg) != 0) return false;
  // Takes the size the stream really has rather than the length asked for.
  aBytes.assign(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  return true;
}

// --- token indices ----------------------------------------------------------

TzbBaseTokenIndexCursorEngine::TzbBaseTokenIndexCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                             TzbBaseTokenIndexTableEngine* aTableEngine,
                                                             TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                             TzbBaseTokenSourceCursorEngine* aTokenSourceNew)
    : bticeParentFulltextIndexCursorEngine(aParent),
      bticeTokenIndexTableEngine(aTableEngine),
      bticeTokenSourceOld(aTokenSourceOld),
      bticeTokenSourceNew(aTokenSourceNew) {
  // Filters of the token index itself go behind both chains, made from the same table engine. Old
  // and new tokens must pass through equal filters, or comparing them would report changes that
  // are none.
  if (TzbTokenFilterHubTableEngine* filters = aTableEngine->TokenFilterHub()) {
    bticeTokenFilterHubOld = TzbTokenFilterHubCursorEngine::CreateFor(aParent, filters, aTokenSourceOld);
    bticeTokenSourceOld = bticeTokenFilterHubOld.get();
    bticeTokenFilterHubNew = TzbTokenFilterHubCursorEngine::CreateFor(aParent, filters, aTokenSourceNew);
    bticeTokenSourceNew = bticeTokenFilterHubNew.get();
  }
}

TzbBaseTokenIndexCursorEngine::~TzbBaseTokenIndexCursorEngine() {
  bticeTokenFilterHubOld.reset();
  bticeTokenFilterHubNew.reset();
}

std::unique_ptr<TzbBaseTokenIndexCursorEngine> TzbBaseTokenIndexCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSourceOld, TzbBaseTokenSourceCursorEngine* aTokenSourceNew) {
  return CreateCursorEngine<EzbBaseTokenIndexCursorEngineException, TzbBaseTokenIndexCursorEngine,
                            TzbFulltextIndexCursorEngine*, TzbBaseTokenIndexTableEngine*,
                            TzbBaseTokenSourceCursorEngine*, TzbBaseTokenSourceCursorEngine*>(
      aTableEngine, "TokenIndex", aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew);
}

std::unique_ptr<TzbBaseTokenIndexCursorEngine> TzbBaseTokenIndexCursorEngine::CreateFor(
    TzbTokenIndexHubCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSourceOld, TzbBaseTokenSourceCursorEngine* aTokenSourceNew) {
  auto engine = CreateFor(aParent->ParentFulltextIndexCursorEngine(), aTableEngine, aTokenSourceOld, aTokenSourceNew);
  engine->bticeParentTokenIndexHubCursorEngine = aParent;
  return engine;
}

// The default for index classes that do not support updates. The nonzero code makes the hub stop,
// so such an index fails the whole update.
uint32_t TzbBaseTokenIndexCursorEngine::bticeUpdateIndex(TzbBaseTransaction* /*aTrans*/,
                                                         const uint8_t* /*aOldRecord*/, int64_t /*aOldRefNr*/,
                                                         const uint8_t* /*aNewRecord*/, int64_t /*aNewRefNr*/) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "bticeUpdateIndex is not supported by %s",
                                        {std::string(ClassName())});
}

TzbTokenIndexHubCursorEngine::TzbTokenIndexHubCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                           TzbBaseTokenIndexTableEngine* aTableEngine,
                                                           TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                           TzbBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TzbBaseTokenIndexCursorEngine(aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew) {
  CreateTokenIndexes();
}

TzbTokenIndexHubCursorEngine::~TzbTokenIndexHubCursorEngine() {
  for (auto& index : tihceTokenIndexs) index.reset();
}

std::unique_ptr<TzbTokenIndexHubCursorEngine> TzbTokenIndexHubCursorEngine::CreateFor(
    TzbFulltextIndexCursorEngine* aParent, TzbTokenIndexHubTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSourceOld, TzbBaseTokenSourceCursorEngine* aTokenSourceNew) {
  return AsHub<TzbTokenIndexHubCursorEngine, EzbBaseTokenIndexCursorEngineException>(
      TzbBaseTokenIndexCursorEngine::CreateFor(aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      "TokenIndex");
}

// Follows the other hubs: -1 is the hub itself and a bad index raises.
TzbBaseTokenIndexCursorEngine* TzbTokenIndexHubCursorEngine::tihceGetTokenIndex(int32_t aInx) const {
  if (aInx == -1) return const_cast<TzbTokenIndexHubCursorEngine*>(this);
  return tihceTokenIndexs.at(static_cast<size_t>(aInx)).get();
}

void TzbTokenIndexHubCursorEngine::CreateTokenIndexes() {
  tihceTokenIndexs.clear();
  auto* hub = static_cast<TzbTokenIndexHubTableEngine*>(TokenIndexTableEngine());
  // All child indices share the same two sources. That works because they run one after the other
  // and each resets a source before reading it to the end.
  for (int32_t i = 0; i < hub->TokenIndexCount(); ++i)
    tihceTokenIndexs.push_back(TzbBaseTokenIndexCursorEngine::CreateFor(this, hub->tihteGetTokenIndex(i),
                                                                        TokenSourceOld(), TokenSourceNew()));
}

// Stops at the first error. Changes made by the indices before it are not taken back here, so the
// caller has to deal with them through its transaction.
uint32_t TzbTokenIndexHubCursorEngine::bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                                        int64_t aOldRefNr, const uint8_t* aNewRecord,
                                                        int64_t aNewRefNr) {
  for (auto& index : tihceTokenIndexs) {
    const uint32_t result = index->bticeUpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr);
    if (result != 0) return result;
  }
  return 0;
}

// --- processing -------------------------------------------------------------

TzbUniqueTokenContainer::TzbUniqueTokenContainer(TzbBaseTokenSourceCursorEngine* aTokenSource,
                                                 TzbIntf<IzbWideStringComparer> aComparer,
                                                 TzbIntf<IzbWideStringTransformer> aTransformer, bool aCombined,
                                                 bool aPerField)
    : utcComparer(std::move(aComparer)), utcTransformer(std::move(aTransformer)) {
  // The lists are plain pointers, and a destructor does not run when its constructor raises, so
  // they must be freed by hand in the handler.
  try {
    if (aCombined) utcCombined = NewList();
    aTokenSource->Reset();
    while (IzbToken token = aTokenSource->NextToken()) {
      // With both kinds wanted, tokens first go to the field lists only and the combined list is
      // filled from those afterwards. With neither, the source is read and its tokens are dropped.
      if (aPerField) {
        // A token with a negative field number is counted under field 0, as it cannot serve as an
        // index.
        const int16_t field = std::max<int16_t>(token->GetField(), 0);
        // Grows on demand and may leave gaps: a first token of field 3 makes four entries, three
        // of them null. Users of the lists must take null as no tokens.
        if (utcPerField.size() <= static_cast<size_t>(field)) utcPerField.resize(static_cast<size_t>(field) + 1);
        if (!utcPerField[static_cast<size_t>(field)]) utcPerField[static_cast<size_t>(field)] = NewList();
        utcPerField[static_cast<size_t>(field)]->Add(token->GetToken());
      } else if (utcCombined) {
        utcCombined->Add(token->GetToken());
      }
    }
    if (aCombined && aPerField)
      for (TzbWideStringList* list : utcPerField)
        if (list)
          for (int32_t i = 0; i < list->GetCount(); ++i) utcCombined->Add(list->wsGetString(i));
  } catch (...) {
    Free();
    throw;
  }
}

TzbUniqueTokenContainer::~TzbUniqueTokenContainer() { Free(); }

// Leaves null pointers and an empty vector, so calling it again does nothing.
void TzbUniqueTokenContainer::Free() noexcept {
  delete utcCombined;
  utcCombined = nullptr;
  for (TzbWideStringList*& list : utcPerField) {
    delete list;
    list = nullptr;
  }
  utcPerField.clear();
}

// Sorted lists that ignore duplicates under utcComparer: when case does not count, "Word" and
// "word" share an entry. The sort order is a precondition of CompareLists, so both settings are
// needed.
TzbWideStringList* TzbUniqueTokenContainer::NewList() {
  auto* list = new TzbWideStringList(utcComparer, utcTransformer);
  list->SetDuplicates(zbdupIgnore);
  list->SetSorted(true);
  return list;
}

TzbBaseProcessingTokenIndexCursorEngine::~TzbBaseProcessingTokenIndexCursorEngine() = default;

// Must be called from the derived class's constructor after its key engine is set. It calls
// virtual functions that read that engine, and from the base constructor they would not reach the
// derived class.
void TzbBaseProcessingTokenIndexCursorEngine::SetupComparison() {
  TzbLocaleDescriptor* locale = TokenIndexTableEngine()->TokenIndexDescriptor()->GetUsedLocaleDescriptor();
  // Cuts tokens to the length the key has room for.
  auto truncate = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringTruncateTransformer>(GetMaxTokenSize()));
  if (locale) {
    bpticeComparer = TzbIntf<IzbWideStringComparer>(
        zbNew<TzbWideStringCompareStringWComparer>(locale->Locale(), locale->GetFlags() | GetCompareFlags()));
    // With a locale the comparer works by its rules and flags, so the text needs no further
    // preparation.
    bpticeTransformer = truncate;
  } else {
    bpticeComparer = TzbIntf<IzbWideStringComparer>(zbNew<TzbWideStringByteComparer>());
    // A byte comparison sees an accented letter and the same letter followed by a combining accent
    // as different, so the text is composed first. Truncation comes second, as composing can
    // shorten the text.
    bpticeTransformer = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringTransformerHub>(
        std::vector<TzbIntf<IzbWideStringTransformer>>{
            TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringPreComposeTransformer>()), truncate}));
  }
  TzbFulltextIndexDescriptor* index =
      ParentFulltextIndexCursorEngine()->FulltextIndexTableEngine()->FulltextIndexDescriptor();
  bpticeFields = zbFulltextFieldsOf(index);
  // The location is the first field of the location index's key. Without such an index or a key of
  // that kind no field is set, and LocationOf then finds no location.
  if (TzbIndexDescriptor* location = index->LocationIndex())
    if (auto* key = dynamic_cast<TzbCompKeyDescriptor*>(location->KeyDescriptor()))
      if (key->KeyFieldCount() > 0) bpticeLocationField = key->KeyFields(0)->FieldNumber();
}

// Reads aSource to its end. Both sides of an update go through the same comparer and transformer,
// so their lists can be compared.
std::unique_ptr<TzbUniqueTokenContainer> TzbBaseProcessingTokenIndexCursorEngine::Collect(
    TzbBaseTokenSourceCursorEngine* aSource, bool aCombined, bool aPerField) {
  return std::make_unique<TzbUniqueTokenContainer>(aSource, bpticeComparer, bpticeTransformer, aCombined, aPerField);
}

// Returns false, with aLocation 0, for a null record, an unknown or out-of-range location field
// and a null value. Callers may thus use aLocation even when they ignore the result.
bool TzbBaseProcessingTokenIndexCursorEngine::LocationOf(const uint8_t* aRecord, int32_t& aLocation) const {
  aLocation = 0;
  if (!aRecord || !bpticeFields || bpticeLocationField < 0 || bpticeLocationField >= bpticeFields->FieldCount() ||
      bpticeFields->IsRecordFieldNull(bpticeLocationField, aRecord))
    return false;
  // Reads the field as a 32-bit integer; memcpy is used because its offset in the record need not
  // be aligned.
  std::memcpy(&aLocation, aRecord + bpticeFields->FieldDescriptor(bpticeLocationField)->Offset(), sizeof(aLocation));
  return true;
}

void TzbBaseProcessingTokenIndexCursorEngine::ApplyList(TzbBaseTransaction* aTrans, TzbWideStringList* aList,
                                                        int16_t aField, const TzbTokenLocation& aLocation,
                                                        bool aAdd) {
  // A null list is one for which no token turned up.
  if (!aList) return;
  for (int32_t i = 0; i < aList->GetCount(); ++i) UpdateToken(aTrans, aList->wsGetString(i), aField, aLocation, aAdd);
}

// Writes the difference of two token lists for one location. Both must be sorted by
// bpticeComparer, since the walk decides from a single comparison which side lacks a token.
void TzbBaseProcessingTokenIndexCursorEngine::CompareLists(TzbBaseTransaction* aTrans, TzbWideStringList* aOld,
                                                           TzbWideStringList* aNew, int16_t aField,
                                                           const TzbTokenLocation& aLocation) {
  // With one side missing there is nothing to compare: all of the old tokens go, or all of the new
  // ones are added.
  if (!aOld || !aNew) {
    ApplyList(aTrans, aOld, aField, aLocation, false);
    ApplyList(aTrans, aNew, aField, aLocation, true);
    return;
  }
  // Old "apple", "cat" against new "apple", "bird": the equal pair moves both counters on, "cat"
  // sorts after "bird", so "bird" is added, and the new list is at its end. The loop for the old
  // rest then removes "cat".
  int32_t i = 0, j = 0;
  while (i < aOld->GetCount() && j < aNew->GetCount()) {
    const TzbWideString a = aOld->wsGetString(i), b = aNew->wsGetString(j);
    const int8_t c = bpticeComparer->Compare(a, b);
    if (c < 0) {
      UpdateToken(aTrans, a, aField, aLocation, false);
      ++i;
    } else if (c > 0) {
      UpdateToken(aTrans, b, aField, aLocation, true);
      ++j;
    } else {
      // A token on both sides already has its entry, so the index is not touched. This saves most
      // of the work when little text changed.
      ++i;
      ++j;
    }
  }
  // At most one of these two loops has anything left, since the walk ends when one list does.
  for (; i < aOld->GetCount(); ++i) UpdateToken(aTrans, aOld->wsGetString(i), aField, aLocation, false);
  for (; j < aNew->GetCount(); ++j) UpdateToken(aTrans, aNew->wsGetString(j), aField, aLocation, true);
}

// Compares the combined lists under field -1 and then field by field. It is for an unchanged
// location only, because removals and additions are written under the same aLocation.
void TzbBaseProcessingTokenIndexCursorEngine::Difference(TzbBaseTransaction* aTrans, TzbUniqueTokenContainer& aOld,
                                                         TzbUniqueTokenContainer& aNew,
                                                         const TzbTokenLocation& aLocation) {
  CompareLists(aTrans, aOld.utcCombined, aNew.utcCombined, -1, aLocation);
  // The vectors may differ in length, as each ends at the highest field that had a token. With 3
  // old and 2 new entries, fields 0 and 1 are compared and all tokens of field 2 are removed.
  const size_t common = std::min(aOld.utcPerField.size(), aNew.utcPerField.size());
  for (size_t f = 0; f < common; ++f)
    CompareLists(aTrans, aOld.utcPerField[f], aNew.utcPerField[f], static_cast<int16_t>(f), aLocation);
  for (size_t f = common; f < aOld.utcPerField.size(); ++f)
    ApplyList(aTrans, aOld.utcPerField[f], static_cast<int16_t>(f), aLocation, false);
  for (size_t f = common; f < aNew.utcPerField.size(); ++f)
    ApplyList(aTrans, aNew.utcPerField[f], static_cast<int16_t>(f), aLocation, true);
}

// Adds or removes every token of one record, for when there is no counterpart at the same location
// to compare with.
void TzbBaseProcessingTokenIndexCursorEngine::Apply(TzbBaseTransaction* aTrans, TzbUniqueTokenContainer& aContainer,
                                                    const TzbTokenLocation& aLocation, bool aAdd) {
  ApplyList(aTrans, aContainer.utcCombined, -1, aLocation, aAdd);
  for (size_t f = 0; f < aContainer.utcPerField.size(); ++f)
    ApplyList(aTrans, aContainer.utcPerField[f], static_cast<int16_t>(f), aLocation, aAdd);
}

// --- bit-array token index --------------------------------------------------

TzbBitArrayTokenIndexCursorEngine::TzbBitArrayTokenIndexCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                                                     TzbBaseTokenIndexTableEngine* aTableEngine,
                                                                     TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                     TzbBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TzbBaseProcessingTokenIndexCursorEngine(aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      baticeBitArrayTokenIndexTableEngine(static_cast<TzbBitArrayTokenIndexTableEngine*>(aTableEngine)) {
  TzbBitArrayTokenIndexDescriptor* descriptor = baticeBitArrayTokenIndexTableEngine->BitArrayTokenIndexDescriptor();
  baticePerFieldIndex = descriptor->PerFieldIndex();
  baticePerLocationIndex = descriptor->PerLocationIndex();
  baticeSegmentIndex = descriptor->SegmentIndex();
  // With neither kind of index in use, no index engine is fetched, and the missing storage handler
  // then makes bticeUpdateIndex return at once.
  if (baticePerFieldIndex || baticePerLocationIndex) {
    baticeIndexEngine = baticeBitArrayTokenIndexTableEngine->IndexEngine();
    baticeReverseIndexEngine = baticeBitArrayTokenIndexTableEngine->ReverseIndexEngine();
  }
  if (baticeIndexEngine) {
    baticeKeyEngine = dynamic_cast<TzbBitArrayTokenKeyEngine*>(baticeIndexEngine->KeyEngine());
    // Key buffer and path are members used again for every token, so one cursor engine can carry
    // out only one update at a time.
    baticeKeyBuffer.resize(baticeIndexEngine->KeyEngine()->KeyLength());
    baticeIndexPath = baticeIndexEngine->CreateIndexPath();
  }
  if (baticeReverseIndexEngine) {
    baticeReverseKeyEngine = dynamic_cast<TzbBitArrayTokenKeyEngine*>(baticeReverseIndexEngine->KeyEngine());
    baticeReverseKeyBuffer.resize(baticeReverseIndexEngine->KeyEngine()->KeyLength());
    baticeReverseIndexPath = baticeReverseIndexEngine->CreateIndexPath();
  }
  // The casts above give null for any other kind of key engine. Caught here, since UpdateToken
  // uses the key engines without a test.
  if ((baticeIndexEngine && !baticeKeyEngine) || (baticeReverseIndexEngine && !baticeReverseKeyEngine))
    throw EzbBitArrayTokenIndexCursorEngineException(zbErr::InvalidDescriptor,
                                                     "A bit-array token index needs bit-array token keys");
  if (baticeIndexEngine || baticeReverseIndexEngine)
    baticeBitArrayStorageHandlerTableEngine = baticeBitArrayTokenIndexTableEngine->BitArrayStorageHandlerTableEngine();
  // Comes last because GetMaxTokenSize reads the key engines set above.
  SetupComparison();
}

TzbBitArrayTokenIndexCursorEngine::~TzbBitArrayTokenIndexCursorEngine() = default;

// The forward index decides when there are two. The 0 occurs only without an index, when no token
// is ever written.
int32_t TzbBitArrayTokenIndexCursorEngine::GetMaxTokenSize() {
  if (baticeKeyEngine) return baticeKeyEngine->MaxTokenSize();
  if (baticeReverseKeyEngine) return baticeReverseKeyEngine->MaxTokenSize();
  return 0;
}

// Works by location, not by record number: a record without a location has no bit to set and takes
// part on neither side. An insertion thus has only new tokens and a deletion only old ones.
uint32_t TzbBitArrayTokenIndexCursorEngine::bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                                             int64_t aOldRefNr, const uint8_t* aNewRecord,
                                                             int64_t aNewRefNr) {
  if (!baticeBitArrayStorageHandlerTableEngine) return 0;
  TzbTokenLocation oldLocation{aOldRefNr, 0}, newLocation{aNewRefNr, 0};
  const bool hasOld = LocationOf(aOldRecord, oldLocation.Location);
  const bool hasNew = LocationOf(aNewRecord, newLocation.Location);
  std::unique_ptr<TzbUniqueTokenContainer> oldTokens, newTokens;
  // The index kinds choose the lists: the per-location index uses the combined one, the per-field
  // index one list for each field.
  if (hasOld) oldTokens = Collect(TokenSourceOld(), baticePerLocationIndex, baticePerFieldIndex);
  if (hasNew) newTokens = Collect(TokenSourceNew(), baticePerLocationIndex, baticePerFieldIndex);
  // At the same location only the difference is written. When the location moves from 7 to 9, even
  // a token found on both sides must change: its bit for 7 is cleared and its bit for 9 set.
  if (hasOld && hasNew && oldLocation.Location == newLocation.Location) {
    Difference(aTrans, *oldTokens, *newTokens, newLocation);
  } else {
    if (hasOld) Apply(aTrans, *oldTokens, oldLocation, false);
    if (hasNew) Apply(aTrans, *newTokens, newLocation, true);
  }
  return 0;
}

// Adds or removes one token for one location. The key made of segment, token and field leads to
// the number of a bit array, and the location's bit in that array is what changes. Keys are
// inserted or deleted only along with the array's first or last bit.
void TzbBitArrayTokenIndexCursorEngine::UpdateToken(TzbBaseTransaction* aTrans, const TzbWideString& aToken,
                                                    int16_t aField, const TzbTokenLocation& aLocation, bool aAdd) {
  const TzbBitLocation split = zbBitLocationOf(aLocation.Location);
  uint16_t segment = split.Segment;
  uint32_t bit = split.Bit;
  // The forward index leads when it exists, otherwise the reverse index takes its place. Thus
  // withReverse is true only when both exist and the reverse one must be kept in step.
  const bool forward = baticeIndexEngine != nullptr;
  TzbBaseIndexEngine* primary = forward ? baticeIndexEngine : baticeReverseIndexEngine;
  TzbBitArrayTokenKeyEngine* keys = forward ? baticeKeyEngine : baticeReverseKeyEngine;
  uint8_t* key = forward ? baticeKeyBuffer.data() : baticeReverseKeyBuffer.data();
  TzbBaseIndexPath* path = forward ? baticeIndexPath.get() : baticeReverseIndexPath.get();
  const bool withReverse = forward && baticeReverseIndexEngine;
  // Captures segment by reference, so in the second pass it builds the key for the segment index.
  auto buildReverse = [&] {
    baticeReverseKeyEngine->ClearKey(baticeReverseKeyBuffer.data());
    baticeReverseKeyEngine->InternalBuildKey(segment, aToken, aField, baticeReverseKeyBuffer.data());
  };
  // A failed insertion, deletion or lookup here means that the indices do not match the bit
  // arrays, so the update is broken off by an exception.
  auto check = [](bool aDone) {
    if (!aDone) throw EzbBitArrayTokenIndexCursorEngineException(zbErr::KeyViolation);
  };
  TzbBaseBitArrayStorageHandlerTableEngine* bits = baticeBitArrayStorageHandlerTableEngine;
  // Runs at most twice: first for the segment of the location, then, if the token entered or left
  // that segment, for the segment index.
  for (;;) {
    // The buffer still holds the key of the token before, so it is cleared ahead of each build.
    keys->ClearKey(key);
    keys->InternalBuildKey(segment, aToken, aField, key);
    // Also leaves its position in path, which the insertion and the deletion below use, and the
    // number of the bit array in path->RefNr.
    const bool found = primary->FindKey(aTrans, key, 0, 0, 0, path, skaEqualFirst, nullptr);
    bool next = false;
    if (!found) {
      // A token to remove that has no entry is let pass: files written by
      // an engine that skipped such tokens stay usable.
      if (!aAdd) return;
      // Creates the array with its first bit already set. The same number goes into both indices,
      // so the two keys share one array.
      const int64_t number = bits->CreateNew(aTrans, bit);
      check(primary->InsertKey(aTrans, key, number, path));
      if (withReverse) {
        buildReverse();
        check(baticeReverseIndexEngine->InsertKey(aTrans, baticeReverseKeyBuffer.data(), number,
                                                  baticeReverseIndexPath.get()));
      }
      // The token is new to this segment, so the segment index has to learn of it. Further bits in
      // an existing array change nothing there.
      next = baticeSegmentIndex;
    } else if (!aAdd) {
      const int64_t number = path->RefNr;
      // A result of true is taken as the array having lost its last bit, so the keys leading to it
      // go as well.
      if (bits->ClearBit(aTrans, number, bit)) {
        check(primary->DeleteKey(aTrans, key, number, path));
        if (withReverse) {
          buildReverse();
          // The reverse index has its own path, which must be placed on the entry before the
          // deletion; the array number is read from there.
          check(baticeReverseIndexEngine->FindKey(aTrans, baticeReverseKeyBuffer.data(), 0, 0, 0,
                                                  baticeReverseIndexPath.get(), skaEqualFirst, nullptr));
          check(baticeReverseIndexEngine->DeleteKey(aTrans, baticeReverseKeyBuffer.data(),
                                                    baticeReverseIndexPath->RefNr, baticeReverseIndexPath.get()));
        }
        // The token has left the segment, so its bit in the segment index is to be cleared in the
        // second pass.
        next = baticeSegmentIndex;
      }
    } else {
      // The entry exists, so only the bit is set; next stays false and the loop ends after this
      // pass.
      bits->SetBit(aTrans, path->RefNr, bit);
    }
    // The second test ends the second pass, where next may be true again.
    if (!next || segment == kSegmentIndexSegment) return;
    // The segment number becomes the bit. For segment 3 and bit 40, the first pass sets bit 40 in
    // the array of segment 3 and the second sets bit 3 in the array of segment 65535.
    bit = segment;
    segment = kSegmentIndexSegment;
  }
}

// --- main-index token index -------------------------------------------------

TzbMainIndexTokenIndexCursorEngine::TzbMainIndexTokenIndexCursorEngine(
    TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
    TzbBaseTokenSourceCursorEngine* aTokenSourceOld, TzbBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TzbBaseProcessingTokenIndexCursorEngine(aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      miticeMainIndexTokenIndexTableEngine(static_cast<TzbMainIndexTokenIndexTableEngine*>(aTableEngine)) {
  miticeIndexEngine = miticeMainIndexTokenIndexTableEngine->MainIndexEngine();
  if (miticeIndexEngine) miticeKeyEngine = dynamic_cast<TzbMainIndexTokenKeyEngine*>(miticeIndexEngine->KeyEngine());
  // Catches both a missing main index and one with another kind of key.
  if (!miticeKeyEngine)
    throw EzbMainIndexTokenIndexCursorEngineException(zbErr::InvalidDescriptor,
                                                      "Index must use a TzbMainIndexTokenIndexKeyDescriptor");
  // As in the bit-array engine, buffer and path are shared by all tokens, so updates must not
  // overlap.
  miticeKeyBuffer.resize(miticeKeyEngine->KeyLength());
  miticeIndexPath = miticeIndexEngine->CreateIndexPath();
  miticeHasLocation = miticeKeyEngine->IncludeLocation();
  // Needs miticeKeyEngine, which GetMaxTokenSize uses without a test.
  SetupComparison();
}

TzbMainIndexTokenIndexCursorEngine::~TzbMainIndexTokenIndexCursorEngine() = default;

// SetupComparison combines this with the flags of the locale, so tokens that differ only in case
// count as duplicates there.
uint32_t TzbMainIndexTokenIndexCursorEngine::GetCompareFlags() {
  return miticeMainIndexTokenIndexTableEngine->MainIndexTokenIndexDescriptor()->IgnoreCase() ? NORM_IGNORECASE : 0;
}

int32_t TzbMainIndexTokenIndexCursorEngine::GetMaxTokenSize() {
  return static_cast<int32_t>(miticeKeyEngine->MaxTokenSize());
}

// Unlike the bit arrays, this index stores one key for each token and record, so the record number
// matters as well as the location.
uint32_t TzbMainIndexTokenIndexCursorEngine::bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                                              int64_t aOldRefNr, const uint8_t* aNewRecord,
                                                              int64_t aNewRefNr) {
  // A side without a record number or buffer does not take part.
  bool hasOld = aOldRefNr != 0 && aOldRecord;
  bool hasNew = aNewRefNr != 0 && aNewRecord;
  if (TzbBaseFilterEngine* filter = miticeKeyEngine->Filter()) {
    // A record outside the index's filter counts as absent. An update that makes a record fail the
    // filter therefore removes all its tokens, and one that makes it pass adds them all.
    if (hasOld && !filter->MatchesBuffer(const_cast<uint8_t*>(aOldRecord))) hasOld = false;
    if (hasNew && !filter->MatchesBuffer(const_cast<uint8_t*>(aNewRecord))) hasNew = false;
  }
  TzbTokenLocation oldLocation{aOldRefNr, 0}, newLocation{aNewRefNr, 0};
  // The location is read only when it is part of the key. A record without one is still indexed,
  // under location 0, so the result of LocationOf is not needed.
  if (miticeHasLocation) {
    if (hasOld) LocationOf(aOldRecord, oldLocation.Location);
    if (hasNew) LocationOf(aNewRecord, newLocation.Location);
  }
  std::unique_ptr<TzbUniqueTokenContainer> oldTokens, newTokens;
  // Only the combined list is built, as the key has no field; UpdateToken is therefore always
  // called with field -1 and ignores it.
  if (hasOld) oldTokens = Collect(TokenSourceOld(), true, false);
  if (hasNew) newTokens = Collect(TokenSourceNew(), true, false);
  // Tokens may be compared only if number and location are both unchanged, since the entries hold
  // both. Otherwise an entry kept for an equal token would still point to the old number or
  // location.
  if (hasOld && hasNew && aOldRefNr == aNewRefNr && oldLocation.Location == newLocation.Location) {
    Difference(aTrans, *oldTokens, *newTokens, oldLocation);
  } else {
    if (hasOld) Apply(aTrans, *oldTokens, oldLocation, false);
    if (hasNew) Apply(aTrans, *newTokens, newLocation, true);
  }
  return 0;
}

void TzbMainIndexTokenIndexCursorEngine::UpdateToken(TzbBaseTransaction* aTrans, const TzbWideString& aToken,
                                                     int16_t /*aField*/, const TzbTokenLocation& aLocation,
                                                     bool aAdd) {
  uint8_t* key = miticeKeyBuffer.data();
  miticeKeyEngine->ClearKey(key);
  // Equal tokens of different records share a key when the location is left out; the record number
  // passed along tells them apart.
  miticeKeyEngine->InternalBuildKey(aToken, static_cast<uint32_t>(aLocation.Location), key);
  if (aAdd) {
    // A refused insertion raises, so the rest of the tokens is not written.
    if (!miticeIndexEngine->InsertKey(aTrans, key, aLocation.RefNr, miticeIndexPath.get()))
      throw EzbMainIndexTokenIndexCursorEngineException(zbErr::KeyViolation);
  } else {
    // A missing entry is let pass, as for the bit arrays.
    miticeIndexEngine->DeleteKey(aTrans, key, aLocation.RefNr, miticeIndexPath.get());
  }
}

// --- full-text indices ------------------------------------------------------

TzbFulltextIndexCursorEngine::TzbFulltextIndexCursorEngine(TzbFulltextCursorEngine* aParent,
                                                           TzbFulltextIndexTableEngine* aTableEngine)
    : ficeParentFulltextCursorEngine(aParent), ficeFulltextIndexTableEngine(aTableEngine) {
  // Two complete chains, because one update reads the old and the new record and each chain keeps
  // its own place and pending tokens. They are built from the source onwards, as each stage takes
  // a pointer to the one before.
  ficeTokenExtractorHubOld = TzbTokenExtractorHubCursorEngine::CreateFor(this, aTableEngine->TokenExtractorHub());
  ficeTokenExtractorHubNew = TzbTokenExtractorHubCursorEngine::CreateFor(this, aTableEngine->TokenExtractorHub());
  ficeTokenFilterHubOld =
      TzbTokenFilterHubCursorEngine::CreateFor(this, aTableEngine->TokenFilterHub(), ficeTokenExtractorHubOld.get());
  ficeTokenFilterHubNew =
      TzbTokenFilterHubCursorEngine::CreateFor(this, aTableEngine->TokenFilterHub(), ficeTokenExtractorHubNew.get());
  ficeTokenIndexHub = TzbTokenIndexHubCursorEngine::CreateFor(this, aTableEngine->TokenIndexHub(),
                                                              ficeTokenFilterHubOld.get(), ficeTokenFilterHubNew.get());
}

TzbFulltextIndexCursorEngine::~TzbFulltextIndexCursorEngine() {
  // The token indices read the chains: they go first.
  ficeTokenIndexHub.reset();
  // Within the chains the filters go before the extractors they read from.
  ficeTokenFilterHubOld.reset();
  ficeTokenFilterHubNew.reset();
  ficeTokenExtractorHubOld.reset();
  ficeTokenExtractorHubNew.reset();
}

std::unique_ptr<TzbFulltextIndexCursorEngine> TzbFulltextIndexCursorEngine::CreateFor(
    TzbFulltextCursorEngine* aParent, TzbFulltextIndexTableEngine* aTableEngine) {
  return CreateCursorEngine<EzbFulltextIndexCursorEngineException, TzbFulltextIndexCursorEngine,
                            TzbFulltextCursorEngine*, TzbFulltextIndexTableEngine*>(aTableEngine, "FulltextIndex",
                                                                                    aParent, aTableEngine);
}

// Loads both chains and only then starts the token indices, which pull the tokens when they need
// them. Both record buffers must stay valid until this returns.
uint32_t TzbFulltextIndexCursorEngine::ficeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                                       int64_t aOldRefNr, const uint8_t* aNewRecord,
                                                       int64_t aNewRefNr) {
  // The flag reaches the BLOB calls: true for the old record and false for the new one, so each
  // chain reads the BLOB text that belongs to its record.
  ficeTokenExtractorHubOld->Initialize(aOldRecord, aOldRefNr, true);
  ficeTokenExtractorHubNew->Initialize(aNewRecord, aNewRefNr, false);
  return ficeTokenIndexHub->bticeUpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr);
}

TzbFulltextCursorEngine::TzbFulltextCursorEngine(TzbBaseFulltextTableEngine* aTableEngine, TzbAbstractCursor* aCursor)
    : TzbBaseFulltextCursorEngine(aTableEngine, aCursor),
      ftceFulltextTableEngine(static_cast<TzbFulltextTableEngine*>(aTableEngine)),
      ftceFulltextCursor(aCursor) {
  CreateIndexEngines();
}

TzbFulltextCursorEngine::~TzbFulltextCursorEngine() {
  // The helpers go before the index engines.
  FreeUpdateHelpers();
  while (!ftceFulltextIndices.empty()) ftceFulltextIndices.pop_back();
}

void TzbFulltextCursorEngine::CreateIndexEngines() {
  ftceFulltextIndices.clear();
  for (int32_t i = 0; i < ftceFulltextTableEngine->FulltextIndexCount(); ++i)
    ftceFulltextIndices.push_back(
        TzbFulltextIndexCursorEngine::CreateFor(this, ftceFulltextTableEngine->FulltextIndex(i)));
}

// Updates the indices from last to first and stops at the first error code, which is returned
// unchanged. The helpers live for one update only, so every way out, exceptions included, frees
// them.
uint32_t TzbFulltextCursorEngine::UpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                              int64_t aOldRefNr, const uint8_t* aNewRecord, int64_t aNewRefNr) {
  try {
    for (auto it = ftceFulltextIndices.rbegin(); it != ftceFulltextIndices.rend(); ++it) {
      const uint32_t result = (*it)->ficeUpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr);
      if (result != 0) {
        FreeUpdateHelpers();
        return result;
      }
    }
  } catch (...) {
    FreeUpdateHelpers();
    throw;
  }
  FreeUpdateHelpers();
  return 0;
}

// The pointer is only lent: it is valid until the helper is replaced or removed, and at most until
// the current UpdateIndex ends.
TObject* TzbFulltextCursorEngine::ftceGetTempUpdateHelper(const std::string& aName) const {
  if (!ftceUpdateHelpers) return nullptr;
  auto it = ftceUpdateHelpers->find(aName);
  return it == ftceUpdateHelpers->end() ? nullptr : it->second.get();
}

// Takes ownership of aObject. A null object removes the helper of that name, and the map is made
// only when there is something to keep.
void TzbFulltextCursorEngine::ftceSetTempUpdateHelper(const std::string& aName, std::unique_ptr<TObject> aObject) {
  if (!ftceUpdateHelpers) {
    if (!aObject) return;
    ftceUpdateHelpers = std::make_unique<std::map<std::string, std::unique_ptr<TObject>>>();
  }
  auto it = ftceUpdateHelpers->find(aName);
  if (it != ftceUpdateHelpers->end()) {
    // The old helper is destroyed before the new one takes its place, so a pointer got earlier
    // under this name is no longer valid.
    it->second.reset();
    if (aObject)
      it->second = std::move(aObject);
    else
      ftceUpdateHelpers->erase(it);
  } else if (aObject) {
    ftceUpdateHelpers->emplace(aName, std::move(aObject));
  }
}

void TzbFulltextCursorEngine::FreeUpdateHelpers() noexcept {
  if (!ftceUpdateHelpers) return;
  // Frees the helpers while the map still stands, and the map itself afterwards; the next helper
  // set makes a new one.
  for (auto& entry : *ftceUpdateHelpers) entry.second.reset();
  ftceUpdateHelpers.reset();
}

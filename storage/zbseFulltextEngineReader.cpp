/*
 * Looks up a word in a stored full-text index and returns the matching record references as an
 * ordered set. The constructor picks one token index and builds the filter chain that a search
 * word passes through before it is compared with stored keys. A lookup then takes one of two
 * paths: a walk over main index entries, which name records directly, or a walk over bit arrays,
 * whose set bits are locations that a further index turns into records. The filter chain is shared
 * state that every word lookup reloads, so one reader serves one word lookup at a time.
 */
#include "storage/zbseFulltextEngineReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "foundation/zbllWideStringList.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

// ReadBitArrays passes over entries under this segment number and reads the others as bit arrays.
constexpr uint16_t kFulltextEngineReaderSegmentIndexSegment = 65535;
// A bit array holds at most 524288 bits after its count.
constexpr uint32_t kMaxBitArrayLength = 4 + 65536;

// Does not return, so a caller can test a value and go straight on to use it.
[[noreturn]] void Damaged(const std::string& aWhat) {
  throw EzbFulltextIndexReaderException(zbErr::CorruptFile, "Full-text index is damaged: %s", {aWhat});
}

// Copies the two bytes instead of casting the pointer, since a field inside a key need not be
// aligned. The value is taken in the machine's own byte order.
uint16_t LoadWord(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Copies aUnits * 2 bytes without a check of its own, so aUnits must have passed StoredLength
// first. Three units take six bytes.
TzbWideString LoadUnits(const uint8_t* p, size_t aUnits) {
  TzbWideString text(aUnits, u'\0');
  std::memcpy(text.data(), p, aUnits * 2);
  return text;
}

// The first readable token index under aHub, with the filter hubs of the
// hubs on the way to it (outermost first): a main-index token index before
// any bit-array one.
struct TFound {
  // Belongs to the hub it was found in, not to this struct; null until a search succeeds.
  TzbBaseTokenIndexTableEngine* Index = nullptr;
  std::vector<TzbTokenFilterHubTableEngine*> Filters;
};

// Searches depth first and leaves aFound untouched if nothing fits. One call looks for one kind
// only, so a main-index token index deep in a nested hub still wins over a bit-array one further
// up. The filters of the outermost hub are not added here: the caller has to put them into aPath.
void FindTokenIndex(TzbTokenIndexHubTableEngine* aHub, std::vector<TzbTokenFilterHubTableEngine*> aPath,
                    bool aWantMain, TFound& aFound) {
  for (int32_t i = 0; i < aHub->TokenIndexCount() && !aFound.Index; ++i) {
    TzbBaseTokenIndexTableEngine* index = aHub->tihteGetTokenIndex(i);
    // A fresh copy for each member, so that the filters of one branch do not leak into the next.
    std::vector<TzbTokenFilterHubTableEngine*> path = aPath;
    if (index->TokenFilterHub()) path.push_back(index->TokenFilterHub());
    if (auto* hub = dynamic_cast<TzbTokenIndexHubTableEngine*>(index)) {
      FindTokenIndex(hub, path, aWantMain, aFound);
    } else if (auto* main = dynamic_cast<TzbMainIndexTokenIndexTableEngine*>(index)) {
      // The engine is null when the descriptor's index number does not exist in the main table;
      // such a token index is passed over.
      if (aWantMain && main->MainIndexEngine()) aFound = {main, std::move(path)};
    } else if (auto* bits = dynamic_cast<TzbBitArrayTokenIndexTableEngine*>(index)) {
      // A token index lacking its forward index or its storage handler is passed over, and the
      // search goes on with the next member.
      if (!aWantMain && bits->IndexEngine() && bits->BitArrayStorageHandlerTableEngine()) aFound = {bits, std::move(path)};
    }
  }
}

}  // namespace

// Hands the filter chain one word at a time.
class TzbFulltextIndexReader::TWordSource : public TzbBaseTokenSourceCursorEngine {
 public:
  using TzbBaseTokenSourceCursorEngine::TzbBaseTokenSourceCursorEngine;
  void Set(const TzbWideString& aWord) {
    wsWord = aWord;
    wsUsed = false;
  }
  void Reset() override { wsUsed = false; }
  // Yields the word once and then null, which is what ends the loop in StoredForms. Reset makes
  // the same word available again.
  IzbToken NextToken() override {
    if (wsUsed) return nullptr;
    wsUsed = true;
    return std::make_shared<const TzbToken>(wsWord, 0, static_cast<int16_t>(-1));
  }

 private:
  TzbWideString wsWord;
  // Starts as used, so a source that was never given a word yields nothing.
  bool wsUsed = true;
};

TzbFulltextIndexReader::TzbFulltextIndexReader(TzbFulltextTableEngine* aTableEngine, int32_t aIndex)
    : firTableEngine(aTableEngine), firIndex(aTableEngine->FulltextIndex(aIndex)) {
  // The hub of token indices filters for all its members.
  std::vector<TzbTokenFilterHubTableEngine*> top;
  if (firIndex->TokenIndexHub()->TokenFilterHub()) top.push_back(firIndex->TokenIndexHub()->TokenFilterHub());
  TFound found;
  FindTokenIndex(firIndex->TokenIndexHub(), top, true, found);
  // The second pass accepts bit arrays and runs only when the whole tree held no usable main-index
  // token index.
  if (!found.Index) FindTokenIndex(firIndex->TokenIndexHub(), top, false, found);
  if (!found.Index)
    throw EzbFulltextIndexReaderException(zbErr::InvalidDescriptor,
                                          "The full-text index \"%s\" has no token index to read",
                                          {firIndex->FulltextIndexDescriptor()->Name()});
  // FindTokenIndex stores only these two kinds, so exactly one of the two pointers is set. Read
  // chooses its path by firMain.
  firMain = dynamic_cast<TzbMainIndexTokenIndexTableEngine*>(found.Index);
  firBitArrays = dynamic_cast<TzbBitArrayTokenIndexTableEngine*>(found.Index);

  // The cursor engine is made only for its filter engines; it never sees a
  // record.
  firCursorEngine = std::make_unique<TzbFulltextCursorEngine>(aTableEngine, nullptr);
  TzbFulltextIndexCursorEngine* parent = firCursorEngine->FulltextIndex(aIndex);
  // The chain runs from the word source through the index-wide filters to found.Filters, outermost
  // hub first. Each link is built on the one before it, and firLast ends up as the link from which
  // tokens are pulled.
  firSource = std::make_unique<TWordSource>(parent);
  firLast = firSource.get();
  firIndexFilters = TzbTokenFilterHubCursorEngine::CreateFor(parent, firIndex->TokenFilterHub(), firLast);
  firLast = firIndexFilters.get();
  // Nested hubs keep their own filter chains: each link stays alive here.
  std::vector<std::unique_ptr<TzbBaseTokenSourceCursorEngine>> chain;
  for (TzbTokenFilterHubTableEngine* hub : found.Filters) {
    chain.push_back(TzbTokenFilterHubCursorEngine::CreateFor(parent, hub, firLast));
    firLast = chain.back().get();
  }
  // Moving the vector moves the pointers and not the filters, so firLast still points to a live
  // link.
  firChain = std::move(chain);

  // The cursor engine has refused other key engines already; asked again
  // so that this reader never relies on it.
  auto* mainKeys = firMain ? dynamic_cast<TzbMainIndexTokenKeyEngine*>(firMain->MainIndexEngine()->KeyEngine()) : nullptr;
  auto* bitKeys =
      firBitArrays ? dynamic_cast<TzbBitArrayTokenKeyEngine*>(firBitArrays->IndexEngine()->KeyEngine()) : nullptr;
  // ReadMain and ReadBitArrays use static_cast on the key engine; this check is what makes those
  // casts valid.
  if (!mainKeys && !bitKeys)
    throw EzbFulltextIndexReaderException(zbErr::InvalidDescriptor, "The full-text index \"%s\" has no token keys",
                                          {firIndex->FulltextIndexDescriptor()->Name()});
  const int32_t maxTokenSize = mainKeys ? static_cast<int32_t>(mainKeys->MaxTokenSize()) : bitKeys->MaxTokenSize();
  // Kept as the upper limit for lengths found in stored keys, while the same number cuts the
  // search words below.
  firMaxTokenSize = static_cast<uint32_t>(maxTokenSize);
  auto truncate = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringTruncateTransformer>(maxTokenSize));
  if (found.Index->TokenIndexDescriptor()->GetUsedLocaleDescriptor()) {
    firTransformer = truncate;
  } else {
    // Without a locale descriptor the word is also composed, and that is listed before the cut: a
    // letter and its combining accent can become one code unit, which changes how much of the word
    // fits.
    firTransformer = TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringTransformerHub>(
        std::vector<TzbIntf<IzbWideStringTransformer>>{
            TzbIntf<IzbWideStringTransformer>(zbNew<TzbWideStringPreComposeTransformer>()), truncate}));
  }
}

TzbFulltextIndexReader::~TzbFulltextIndexReader() {
  // Each filter reads the one before it: the last goes first.
  while (!firChain.empty()) firChain.pop_back();
  firIndexFilters.reset();
  firSource.reset();
  // Goes last because the source and the filters were built on a parent taken from this engine.
  firCursorEngine.reset();
}

// Loads the source first, then resets the chain from its last link and pulls until null. Forms
// keep the order of the tokens without repeats: a split into foo, bar, foo gives foo and bar.
// Comparing after the transformation also merges tokens that differ only beyond the cut.
std::vector<TzbWideString> TzbFulltextIndexReader::StoredForms(const TzbWideString& aWord) {
  firSource->Set(aWord);
  firLast->Reset();
  std::vector<TzbWideString> forms;
  while (IzbToken token = firLast->NextToken()) {
    TzbWideString form = firTransformer->Transform(token->GetToken());
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  return forms;
}

// Intersects the records of all stored forms. If the filters give foo and bar and aPrefix is set,
// foo is read exactly and bar as a prefix; {1, 2, 5} and {2, 5, 9} then leave {2, 5}. Without any
// form the loop does not run and the result is empty.
std::set<int64_t> TzbFulltextIndexReader::Find(TzbBaseTransaction* aTrans, const TzbWideString& aWord, bool aPrefix) {
  const std::vector<TzbWideString> forms = StoredForms(aWord);
  std::set<int64_t> result;
  for (size_t i = 0; i < forms.size(); ++i) {
    // Only the last word of a split one can be the start of a longer word.
    const bool prefix = aPrefix && i + 1 == forms.size();
    std::set<int64_t> refs = Read(aTrans, forms[i], prefix ? TMatch::Prefix : TMatch::Exact);
    if (i == 0) {
      result = std::move(refs);
    } else {
      std::set<int64_t> both;
      std::set_intersection(result.begin(), result.end(), refs.begin(), refs.end(), std::inserter(both, both.end()));
      result = std::move(both);
    }
    // An empty intersection cannot grow again, so the remaining forms need not be read.
    if (result.empty()) break;
  }
  return result;
}

std::set<int64_t> TzbFulltextIndexReader::All(TzbBaseTransaction* aTrans) { return Read(aTrans, {}, TMatch::All); }

std::set<int64_t> TzbFulltextIndexReader::Read(TzbBaseTransaction* aTrans, const TzbWideString& aStored,
                                               TMatch aMatch) {
  // An empty prefix begins every word.
  if (aMatch == TMatch::Prefix && aStored.empty()) aMatch = TMatch::All;
  return firMain ? ReadMain(aTrans, aStored, aMatch) : ReadBitArrays(aTrans, aStored, aMatch);
}

// A length equal to aRoom passes and one above it raises: with room for 50 units, 50 is accepted
// and 51 refused.
uint16_t TzbFulltextIndexReader::StoredLength(const uint8_t* aLengthField, uint32_t aRoom) const {
  const uint16_t length = LoadWord(aLengthField);
  if (length > aRoom)
    Damaged("a key holds " + std::to_string(length) + " code units, more than its " + std::to_string(aRoom));
  return length;
}

// Moves to the first matching entry and walks on while entries match, which relies on equal keys
// lying side by side. The entries carry the record references themselves.
std::set<int64_t> TzbFulltextIndexReader::ReadMain(TzbBaseTransaction* aTrans, const TzbWideString& aStored,
                                                   TMatch aMatch) {
  TzbBaseIndexEngine* index = firMain->MainIndexEngine();
  auto* keys = static_cast<TzbMainIndexTokenKeyEngine*>(index->KeyEngine());
  std::vector<uint8_t> key(keys->KeyLength(), 0);
  keys->ClearKey(key.data());
  keys->InternalBuildKey(aStored, 0, key.data());
  // The partial length counts the units the key kept.
  const int32_t partial = aMatch == TMatch::Prefix ? std::max<int32_t>(LoadWord(key.data()), 1) : 0;
  auto path = index->CreateIndexPath();
  std::set<int64_t> refs;
  bool on;
  if (aMatch == TMatch::All) {
    // Stands before the first entry, so the first NextKey lands on it.
    path->SetToBof();
    on = index->NextKey(aTrans, path.get(), nullptr);
  } else {
    on = index->FindKey(aTrans, key.data(), 1, partial, 0, path.get(), skaEqualFirst, nullptr);
  }
  for (; on; on = index->NextKey(aTrans, path.get(), nullptr)) {
    StoredLength(path->Key, firMaxTokenSize);
    // The first key that no longer compares equal ends the run of matches.
    if (aMatch != TMatch::All && keys->CompareKey(key.data(), path->Key, 1, partial) != 0) break;
    refs.insert(path->RefNr);
  }
  return refs;
}

// Walks the index from start to end whatever the word is, and gathers all locations before turning
// them into records. A key holds the segment in bytes 0 and 1, the token length in bytes 2 and 3,
// and the token from byte 4.
std::set<int64_t> TzbFulltextIndexReader::ReadBitArrays(TzbBaseTransaction* aTrans, const TzbWideString& aStored,
                                                        TMatch aMatch) {
  TzbBaseIndexEngine* index = firBitArrays->IndexEngine();
  auto* keys = static_cast<TzbBitArrayTokenKeyEngine*>(index->KeyEngine());
  const size_t length = keys->KeyLength();
  std::vector<uint8_t> probe(length, 0), entry(length, 0);
  // The keys order by segment before the token: every segment is walked,
  // and each entry's token (cut to the prefix) compared with the word under
  // the key's own collation.
  const size_t prefixUnits = aStored.size();
  std::set<uint32_t> locations;
  auto path = index->CreateIndexPath();
  path->SetToBof();
  while (index->NextKey(aTrans, path.get(), nullptr)) {
    const uint16_t segment = LoadWord(path->Key);
    const uint16_t units = StoredLength(path->Key + 2, firMaxTokenSize);
    if (segment == kFulltextEngineReaderSegmentIndexSegment) continue;
    if (aMatch != TMatch::All) {
      TzbWideString token = LoadUnits(path->Key + 4, units);
      // Turned round before the cut, so that the cut keeps the beginning of the word and not its
      // end.
      if (keys->Reverse()) std::reverse(token.begin(), token.end());
      // With the prefix ab, the token abcd is cut to ab and compares equal. A token shorter than
      // the prefix stays whole.
      if (aMatch == TMatch::Prefix && token.size() > prefixUnits) token.resize(prefixUnits);
      keys->ClearKey(probe.data());
      keys->InternalBuildKey(segment, aStored, -1, probe.data());
      keys->ClearKey(entry.data());
      // Both keys get the same segment, so only the words can make them differ.
      keys->InternalBuildKey(segment, token, -1, entry.data());
      if (keys->CompareKey(probe.data(), entry.data()) != 0) continue;
    }
    ReadBits(aTrans, path->RefNr, segment, locations);
  }
  std::set<int64_t> refs;
  // The set has merged locations met in several entries, so each one is looked up once.
  for (uint32_t location : locations) AddRecordsAt(aTrans, location, refs);
  return refs;
}

// Loads the whole bit array and checks its size and its count before adding any location, so a
// damaged array contributes nothing.
void TzbFulltextIndexReader::ReadBits(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint16_t aSegment,
                                      std::set<uint32_t>& aLocations) {
  TzbBaseBlobEngine* blobs = firTableEngine->BlobEngine();
  if (!blobs) Damaged("a bit array without the full-text BLOB storage");
  uint32_t length = 0;
  if (const uint32_t error = blobs->GetBlobLength(aTrans, aBlobNr, {}, length); error != 0)
    throw EzbFulltextIndexReaderException(error);
  // The smallest array has four bytes of count and one byte of bits.
  if (length < 5 || length > kMaxBitArrayLength)
    Damaged("a bit array of " + std::to_string(length) + " bytes");
  TzbMemoryStream stream;
  if (const uint32_t error = blobs->Read(aTrans, aBlobNr, 0, length, {}, stream); error != 0)
    throw EzbFulltextIndexReaderException(error);
  if (stream.Size() != static_cast<int32_t>(length)) Damaged("a bit array shorter than its length");
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  int32_t count = 0;
  std::memcpy(&count, bytes, 4);
  int32_t set = 0;
  for (uint32_t i = 4; i < length; ++i) set += std::popcount(bytes[i]);
  // An array goes with its last bit: a stored one holds at least one.
  if (count < 1 || count != set)
    Damaged("a bit array counts " + std::to_string(count) + " bits and holds " + std::to_string(set));
  // The segment forms the high part of a location and the bit position its low 19 bits. For
  // segment 2, byte 5 and bit 3, the position is 1 * 8 + 3 = 11 and the location 2 * 524288 + 11 =
  // 1048587.
  for (uint32_t i = 4; i < length; ++i)
    for (uint32_t b = 0; b < 8; ++b)
      if (bytes[i] & (1u << b)) aLocations.insert((static_cast<uint32_t>(aSegment) << 19) | ((i - 4) * 8 + b));
}

// Goes through a scratch record: the location is put into the first key field, a key is built from
// that record, and the references of all entries comparing equal to it are collected. One location
// can thus add several references, or none.
void TzbFulltextIndexReader::AddRecordsAt(TzbBaseTransaction* aTrans, uint32_t aLocation, std::set<int64_t>& aRefs) {
  TzbFulltextIndexDescriptor* descriptor = firIndex->FulltextIndexDescriptor();
  TzbBaseIndicesEngine* main = firTableEngine->MainIndicesEngine();
  TzbFieldsDescriptor* fields = zbFulltextFieldsOf(descriptor);
  TzbIndexDescriptor* location = descriptor->LocationIndex();
  const int32_t number = descriptor->LocationIndexNumber();
  auto* key = location ? dynamic_cast<TzbCompKeyDescriptor*>(location->KeyDescriptor()) : nullptr;
  if (!main || !fields || !key || key->KeyFieldCount() < 1 || number < 0 || number >= main->IndexCount())
    throw EzbFulltextIndexReaderException(zbErr::InvalidDescriptor, "The full-text index \"%s\" has no location index",
                                          {descriptor->Name()});
  TzbBaseIndexEngine* index = main->Index(number);
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()), 0);
  fields->InitRecord(record.data());
  fields->fsdSetFieldByIndexAsVariant(record.data(), key->KeyFields(0)->FieldNumber(),
                                      Variant(static_cast<int32_t>(aLocation)));
  std::vector<uint8_t> probe(index->KeyEngine()->KeyLength(), 0);
  index->KeyEngine()->ClearKey(probe.data());
  // A location for which no key can be built adds no reference.
  if (const uint32_t error = index->KeyEngine()->BuildKey(record.data(), probe.data(), 0, true); error != 0) return;
  auto path = index->CreateIndexPath();
  for (bool on = index->FindKey(aTrans, probe.data(), 1, 0, 0, path.get(), skaEqualFirst, nullptr); on;
       on = index->NextKey(aTrans, path.get(), nullptr)) {
    if (index->KeyEngine()->CompareKey(probe.data(), path->Key, 1, 0) != 0) break;
    aRefs.insert(path->RefNr);
  }
}

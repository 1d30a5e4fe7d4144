/*
 * Turns the old and new record of a change into two streams of tokens and passes their difference
 * to the token indices. TzbFulltextCursorEngine::UpdateIndex works through its full-text indices;
 * each of them owns an extractor hub and a filter hub for either record and one index hub that
 * reads both sides. A source is bound to a record with Initialize, rewound with Reset and then
 * read with NextToken until it answers nil. The stages are linked by raw pointers to their
 * sources, while the hubs and index engines own the objects, so a source has to outlive whatever
 * reads from it.
 */
#pragma once
// The cursor's half of full-text indexing: every table cursor on a table
// with full-text indices builds, from the table engine's tree, chains of
// token sources (extractors, then filters) for the old and for the new
// record of a change, and token index engines that apply the difference
// between the two records' tokens to their indices.
//
// Tokens are pulled one at a time: every stage answers Reset (back to the
// first token of the bound record) and NextToken (nil when there are no
// more). The tokens themselves are decided by the dictionary's extractors
// and filters (FieldText, FilterTokens); the stages here only drive them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllTypes.h"
#include "platform/zbInterface.h"
#include "storage/zbseFulltextEngineTable.h"

class IzbWideStringComparer;
class IzbWideStringTransformer;
class TzbDictionaryItem;
class TzbWideStringList;
class TzbFieldsDescriptor;
class TzbBaseIndexPath;
class TzbBitArrayTokenKeyEngine;
class TzbMainIndexTokenKeyEngine;

// The fields descriptor aItem's dictionary relates it to, or nil.
TzbFieldsDescriptor* zbFulltextFieldsOf(TzbDictionaryItem* aItem);

// The last two derive from the token index exception, so a handler for that one catches them too.
// The other four are siblings and have to be caught one by one or through their common base.
ZB_DECLARE_EXCEPTION(EzbFulltextIndexCursorEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenExtractorCursorEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenFilterCursorEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenIndexCursorEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBitArrayTokenIndexCursorEngineException, EzbBaseTokenIndexCursorEngineException);
ZB_DECLARE_EXCEPTION(EzbMainIndexTokenIndexCursorEngineException, EzbBaseTokenIndexCursorEngineException);

// A token: its text, its distance to the token before as the separators
// judged it, and the position of the extractor that made it. Never changed:
// a stage that changes any of the three makes a new token.
class TzbToken {
 public:
  TzbToken(TzbWideString aToken, int32_t aDistance, int16_t aField)
      : tknToken(std::move(aToken)), tknDistance(aDistance), tknField(aField) {}

  const TzbWideString& GetToken() const noexcept { return tknToken; }
  int32_t GetDistance() const noexcept { return tknDistance; }
  // The extractor hub counts its members in an int32_t, but a token carries the position as
  // int16_t, so positions have to stay at or below 32767.
  int16_t GetField() const noexcept { return tknField; }

 private:
  TzbWideString tknToken;
  int32_t tknDistance;
  int16_t tknField;
};
using IzbToken = std::shared_ptr<const TzbToken>;

// Filters and extractors point back to hubs and to the index engine, which are defined further
// down and in turn hold filters and extractors. The names have to be known first to break that
// circle.
class TzbFulltextCursorEngine;
class TzbFulltextIndexCursorEngine;
class TzbTokenExtractorHubCursorEngine;
class TzbTokenFilterHubCursorEngine;
class TzbTokenIndexHubCursorEngine;

// One link of a token chain. Extractors and filters both derive from it, so a filter can read from
// either without knowing which it has.
class TzbBaseTokenSourceCursorEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseTokenSourceCursorEngine, TzbBaseRegisterableEngine)

 public:
  explicit TzbBaseTokenSourceCursorEngine(TzbFulltextIndexCursorEngine* aParent) noexcept
      : btsceParentFulltextIndexCursorEngine(aParent) {}

  TzbFulltextIndexCursorEngine* ParentFulltextIndexCursorEngine() const noexcept {
    return btsceParentFulltextIndexCursorEngine;
  }

  // The defaults describe an empty source: nothing to rewind and nil at the first pull. A stage
  // that keeps anything between two NextToken calls has to override Reset as well, or leftovers
  // from one record would turn up among the tokens of the next.
  virtual void Reset() {}
  virtual IzbToken NextToken() { return nullptr; }

 private:
  // A back pointer, not owned; the index engine owns the hubs that lead to this stage.
  TzbFulltextIndexCursorEngine* btsceParentFulltextIndexCursorEngine;
};

// --- filters ----------------------------------------------------------------

class TzbBaseTokenFilterCursorEngine : public TzbBaseTokenSourceCursorEngine {
  ZB_CLASS(TzbBaseTokenFilterCursorEngine, TzbBaseTokenSourceCursorEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenFilterCursorEngine, TzbFulltextIndexCursorEngine*,
                                TzbBaseTokenFilterTableEngine*, TzbBaseTokenSourceCursorEngine*)

 public:
  // Only stores the pointers. The source is borrowed, and it may itself be a filter: giving one
  // filter as the source of the next is how a chain is built.
  TzbBaseTokenFilterCursorEngine(TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenFilterTableEngine* aTableEngine,
                                 TzbBaseTokenSourceCursorEngine* aTokenSource) noexcept
      : TzbBaseTokenSourceCursorEngine(aParent), btfceTokenFilterTableEngine(aTableEngine),
        btfceTokenSource(aTokenSource) {}

  static std::unique_ptr<TzbBaseTokenFilterCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                   TzbBaseTokenFilterTableEngine* aTableEngine,
                                                                   TzbBaseTokenSourceCursorEngine* aTokenSource);
  // For a filter that is a member of a hub. The constructor has no parameter for the hub, so the
  // link can be set only once the object exists, and a derived constructor still sees nil in
  // ParentTokenFilterHubCursorEngine().
  static std::unique_ptr<TzbBaseTokenFilterCursorEngine> CreateFor(TzbTokenFilterHubCursorEngine* aParent,
                                                                   TzbBaseTokenFilterTableEngine* aTableEngine,
                                                                   TzbBaseTokenSourceCursorEngine* aTokenSource);

  TzbTokenFilterHubCursorEngine* ParentTokenFilterHubCursorEngine() const noexcept {
    return btfceParentTokenFilterHubCursorEngine;
  }
  TzbBaseTokenFilterTableEngine* TokenFilterTableEngine() const noexcept { return btfceTokenFilterTableEngine; }
  TzbBaseTokenSourceCursorEngine* TokenSource() const noexcept { return btfceTokenSource; }

  // Rewinds the whole chain, since each filter hands the call on to its source. The source must
  // not be nil. NextToken is not overridden in this class, so a derived filter without its own
  // version ends the chain at once with nil.
  void Reset() override { btfceTokenSource->Reset(); }

 private:
  TzbTokenFilterHubCursorEngine* btfceParentTokenFilterHubCursorEngine = nullptr;
  TzbBaseTokenFilterTableEngine* btfceTokenFilterTableEngine;
  TzbBaseTokenSourceCursorEngine* btfceTokenSource;
};

// A group of filters that looks like one filter from outside. Readers talk to the hub alone and
// need not know how many members it has.
class TzbTokenFilterHubCursorEngine : public TzbBaseTokenFilterCursorEngine {
  ZB_CLASS(TzbTokenFilterHubCursorEngine, TzbBaseTokenFilterCursorEngine)

 public:
  TzbTokenFilterHubCursorEngine(TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenFilterTableEngine* aTableEngine,
                                TzbBaseTokenSourceCursorEngine* aTokenSource);
  ~TzbTokenFilterHubCursorEngine() override;

  // The base lookup; 15503 also when the class found is no hub.
  static std::unique_ptr<TzbTokenFilterHubCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                  TzbTokenFilterHubTableEngine* aTableEngine,
                                                                  TzbBaseTokenSourceCursorEngine* aTokenSource);

  int32_t TokenFilterCount() const noexcept { return static_cast<int32_t>(tfhceTokenFilters.size()); }
  // -1 is the hub itself.
  TzbBaseTokenFilterCursorEngine* tfhceGetTokenFilter(int32_t aInx) const;

  // Replaces the base version, which would rewind only the hub's input. A member that still holds
  // pending tokens would then keep them and hand them out for the next record.
  void Reset() override { tfhceTokenSource->Reset(); }
  IzbToken NextToken() override { return tfhceTokenSource->NextToken(); }

 protected:
  // Virtual, but while a constructor of this class runs, a call reaches this version and not an
  // override in a derived class.
  virtual void CreateTokenFilters();

 private:
  TzbTokenFilterHubTableEngine* tfhceTokenFilterHubTableEngine;
  // Owns the members. Links between filters are raw pointers, so an entry cannot be replaced or
  // removed alone once another filter reads from it.
  std::vector<std::unique_ptr<TzbBaseTokenFilterCursorEngine>> tfhceTokenFilters;
  // Where the hub's tokens are pulled from; not owned. It is kept apart from the base's
  // TokenSource(), the hub's input, so that it can point to the last member of the chain instead.
  TzbBaseTokenSourceCursorEngine* tfhceTokenSource;
};

// A filter whose descriptor makes the tokens of one input token (its
// FilterTokens); they are handed out one by one. An input the filter leaves
// as it was passes on as the very token pulled.
class TzbDescriptorTokenFilterCursorEngine : public TzbBaseTokenFilterCursorEngine {
  ZB_CLASS(TzbDescriptorTokenFilterCursorEngine, TzbBaseTokenFilterCursorEngine)

 public:
  using TzbBaseTokenFilterCursorEngine::TzbBaseTokenFilterCursorEngine;

  // Needed on top of the base version because of dtfcePending: after a rewind in the middle of an
  // input, the tokens still waiting there belong to the old pass and must not be handed out.
  void Reset() override;
  // Serves dtfcePending first and pulls a new input only when it is empty. Nil means the end of
  // the stream to every reader, so an input for which the filter makes no tokens must lead to the
  // next pull and not to a nil answer.
  IzbToken NextToken() override;

 private:
  // The reversed order lets the next token be taken off the back without moving the others. An
  // input split into a, b, c is held as c, b, a and leaves as a, b, c.
  std::vector<IzbToken> dtfcePending;  // the rest of the current input's tokens, last first
};

// The generated classes add no behaviour of their own. What sets them apart is the descriptor's
// FilterTokens; the separate class only gives each kind of filter its own identity for the engine
// lookup.
#define ZB_TOKEN_FILTER_CURSOR_ENGINE(Name)                                    \
  class Name : public TzbDescriptorTokenFilterCursorEngine {                   \
    ZB_CLASS(Name, TzbDescriptorTokenFilterCursorEngine)                       \
   public:                                                                     \
    using TzbDescriptorTokenFilterCursorEngine::TzbDescriptorTokenFilterCursorEngine; \
  };
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbWideCharSeparatorTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbCategorySeparatorTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbStringReplaceTokenFilterCursorEngine)
#undef ZB_TOKEN_FILTER_CURSOR_ENGINE

// Filters that map each token's text through a transformer made once, when
// the filter is created (so flags it cannot honour fail then, with 12289).
class TzbTransformerTokenFilterCursorEngine : public TzbBaseTokenFilterCursorEngine {
  ZB_CLASS(TzbTransformerTokenFilterCursorEngine, TzbBaseTokenFilterCursorEngine)

 public:
  // A failure to make the transformer is raised from here, so a filter of this kind never exists
  // without having passed that step, and no token has been pulled yet.
  TzbTransformerTokenFilterCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                        TzbBaseTokenFilterTableEngine* aTableEngine,
                                        TzbBaseTokenSourceCursorEngine* aTokenSource);
  ~TzbTransformerTokenFilterCursorEngine() override;

  // One token in, one token out. Nothing is kept from one call to the next, so the inherited
  // Reset, which just rewinds the source, is enough. Tokens are immutable, so a changed text needs
  // a new token.
  IzbToken NextToken() override;

 private:
  TzbIntf<IzbWideStringTransformer> ttfceTransformer;
};

// The macro name is used a second time, now with the transformer filter as the base class. The
// #undef after the first group is what allows the different definition.
#define ZB_TOKEN_FILTER_CURSOR_ENGINE(Name)                                      \
  class Name : public TzbTransformerTokenFilterCursorEngine {                    \
    ZB_CLASS(Name, TzbTransformerTokenFilterCursorEngine)                        \
   public:                                                                       \
    using TzbTransformerTokenFilterCursorEngine::TzbTransformerTokenFilterCursorEngine; \
  };
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbLowercaseLocaleMappingTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbUppercaseLocaleMappingTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbCustomLocaleMappingTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbPreComposeFoldStringTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbDecomposeFoldStringTokenFilterCursorEngine)
ZB_TOKEN_FILTER_CURSOR_ENGINE(TzbCustomFoldStringTokenFilterCursorEngine)
#undef ZB_TOKEN_FILTER_CURSOR_ENGINE

// --- extractors -------------------------------------------------------------

class TzbBaseTokenExtractorCursorEngine;

// The source of an extractor's own filter hub: the extractor's raw tokens.
class TzbTokenExtractorSourceRedirectorCursorEngine : public TzbBaseTokenSourceCursorEngine {
  ZB_CLASS(TzbTokenExtractorSourceRedirectorCursorEngine, TzbBaseTokenSourceCursorEngine)

 public:
  // The extractor is kept in a pointer of its own, because the inherited parent is the index
  // engine and not the extractor.
  explicit TzbTokenExtractorSourceRedirectorCursorEngine(TzbBaseTokenExtractorCursorEngine* aParent);

  // Has to go to the extractor's ResetInternal. The extractor's public Reset runs through the
  // filter hub, whose source is this object, so calling that one would recurse without end.
  void Reset() override;
  // Has to use NextTokenInternal for the same reason: the public NextToken would come back here
  // through the hub.
  IzbToken NextToken() override;

 private:
  TzbBaseTokenExtractorCursorEngine* tesrceParent;
};

// Splits extraction into two layers. The internal methods make the raw tokens; the public ones add
// the extractor's own filters, if there are any. Derived extractors supply the internal layer and
// readers use the public one.
class TzbBaseTokenExtractorCursorEngine : public TzbBaseTokenSourceCursorEngine {
  ZB_CLASS(TzbBaseTokenExtractorCursorEngine, TzbBaseTokenSourceCursorEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenExtractorCursorEngine, TzbFulltextIndexCursorEngine*,
                                TzbBaseTokenExtractorTableEngine*)

 public:
  TzbBaseTokenExtractorCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                    TzbBaseTokenExtractorTableEngine* aTableEngine);
  ~TzbBaseTokenExtractorCursorEngine() override;

  static std::unique_ptr<TzbBaseTokenExtractorCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                      TzbBaseTokenExtractorTableEngine* aTableEngine);
  // For a member of an extractor hub. As with filters, the hub is not a constructor parameter, so
  // the link is nil during construction and is set afterwards.
  static std::unique_ptr<TzbBaseTokenExtractorCursorEngine> CreateFor(TzbTokenExtractorHubCursorEngine* aParent,
                                                                      TzbBaseTokenExtractorTableEngine* aTableEngine);

  TzbTokenExtractorHubCursorEngine* ParentTokenExtractorHubCursorEngine() const noexcept {
    return bteceParentTokenExtractorHubCursorEngine;
  }
  TzbBaseTokenExtractorTableEngine* TokenExtractorTableEngine() const noexcept {
    return bteceTokenExtractorTableEngine;
  }
  TzbTokenFilterHubCursorEngine* TokenFilterHub() const noexcept { return bteceTokenFilterHub.get(); }
  int32_t TokenFilterCount() const noexcept;
  // Nil without a hub; -1 the hub.
  TzbBaseTokenFilterCursorEngine* bteceGetTokenFilter(int32_t aInx) const;

  // Through the extractor's own filters when it has any.
  void Reset() override;
  // With own filters a pull goes from here to bteceTokenFilterHub, through its filters to
  // bteceTokenFilterHubSource, and from there to NextTokenInternal. Without a hub it goes straight
  // to NextTokenInternal.
  IzbToken NextToken() override;

  // Binds the record buffer; aReadOrg reads BLOBs as they were before the
  // change under way.
  virtual void Initialize(const uint8_t* /*aRecord*/, int64_t /*aRefNr*/, bool /*aReadOrg*/) {}
  // The raw stream, empty by default. An extractor that overrode Reset and NextToken instead of
  // this pair would bypass its own filters.
  virtual void ResetInternal() {}
  virtual IzbToken NextTokenInternal() { return nullptr; }

 private:
  TzbTokenExtractorHubCursorEngine* bteceParentTokenExtractorHubCursorEngine = nullptr;
  TzbBaseTokenExtractorTableEngine* bteceTokenExtractorTableEngine;
  // Declared before the hub that reads from it. Members are destroyed in reverse order, so the hub
  // goes first and never holds a pointer to a redirector already freed.
  std::unique_ptr<TzbTokenExtractorSourceRedirectorCursorEngine> bteceTokenFilterHubSource;
  std::unique_ptr<TzbTokenFilterHubCursorEngine> bteceTokenFilterHub;
};

// An extractor made of extractors: it joins the streams of its members into one. Because it is an
// extractor itself, filters can follow it as they follow a single one.
class TzbTokenExtractorHubCursorEngine : public TzbBaseTokenExtractorCursorEngine {
  ZB_CLASS(TzbTokenExtractorHubCursorEngine, TzbBaseTokenExtractorCursorEngine)

 public:
  TzbTokenExtractorHubCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                   TzbBaseTokenExtractorTableEngine* aTableEngine);
  ~TzbTokenExtractorHubCursorEngine() override;

  static std::unique_ptr<TzbTokenExtractorHubCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                     TzbTokenExtractorHubTableEngine* aTableEngine);

  int32_t TokenExtractorCount() const noexcept { return static_cast<int32_t>(tehceTokenExtractors.size()); }
  TzbBaseTokenExtractorCursorEngine* tehceGetTokenExtractor(int32_t aInx) const;

  // The base version does nothing, so without this override the members would never learn which
  // record to read.
  void Initialize(const uint8_t* aRecord, int64_t aRefNr, bool aReadOrg) override;
  // A rewind has to cover both the members and tehceCurrentExtractor. If the position stayed past
  // the last member, a second pass over the same record would yield no tokens at all.
  void ResetInternal() override;
  // Each member's tokens in turn, stamped with the member's position.
  IzbToken NextTokenInternal() override;

 protected:
  virtual void CreateTokenExtractors();

 private:
  TzbTokenExtractorHubTableEngine* tehceTokenExtractorHubTableEngine;
  std::vector<std::unique_ptr<TzbBaseTokenExtractorCursorEngine>> tehceTokenExtractors;
  // Zero-based position of the member being read. If member 0 yields a and b and member 1 yields
  // c, then a and b leave with field 0; the nil of member 0 moves the position to 1, c leaves with
  // field 1, and the nil after it ends the stream.
  int32_t tehceCurrentExtractor = 0;
};

// A field's whole text as the record's one token of this extractor.
class TzbFieldTokenExtractorCursorEngine : public TzbBaseTokenExtractorCursorEngine {
  ZB_CLASS(TzbFieldTokenExtractorCursorEngine, TzbBaseTokenExtractorCursorEngine)

 public:
  using TzbBaseTokenExtractorCursorEngine::TzbBaseTokenExtractorCursorEngine;

  // Only the pointer to the record is kept, so the buffer has to stay valid and unchanged until
  // the last token has been pulled.
  void Initialize(const uint8_t* aRecord, int64_t aRefNr, bool aReadOrg) override;
  // Makes the token of the bound record available again; the binding itself stays, so a second
  // pass needs no new Initialize.
  void ResetInternal() override { fteceUsed = false; }
  // fteceUsed marks the token as handed out. The first call after a reset can yield it, the next
  // one answers nil.
  IzbToken NextTokenInternal() override;

 private:
  // The content comes back in aBytes as plain bytes, not as a TzbWideString, so it still has to be
  // turned into text before it can become a token.
  bool ReadBlob(int32_t aField, int64_t aBlobNr, std::string& aBytes);

  int32_t fteceDistance = 0;
  // The number of a field in the table's record. This is not the field of a token, which is the
  // extractor's position: an extractor at position 0 may well read field 5.
  int16_t fteceFieldNumber = 0;
  const uint8_t* fteceRecord = nullptr;
  // Needed because a BLOB is read by its number and not out of the record buffer, so the buffer
  // alone does not say whether the old or the new content is wanted.
  bool fteceReadOrg = false;
  bool fteceUsed = false;
};

// --- token indices ----------------------------------------------------------

class TzbBaseTokenIndexCursorEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseTokenIndexCursorEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenIndexCursorEngine, TzbFulltextIndexCursorEngine*,
                                TzbBaseTokenIndexTableEngine*, TzbBaseTokenSourceCursorEngine*,
                                TzbBaseTokenSourceCursorEngine*)

 public:
  // Takes both sources, already linked to their extractors. Several indices may be given the same
  // pair, so an index has to call Reset before it reads; an earlier one may have left the sources
  // at their end.
  TzbBaseTokenIndexCursorEngine(TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
                                TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                TzbBaseTokenSourceCursorEngine* aTokenSourceNew);
  ~TzbBaseTokenIndexCursorEngine() override;

  static std::unique_ptr<TzbBaseTokenIndexCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                  TzbBaseTokenIndexTableEngine* aTableEngine,
                                                                  TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                  TzbBaseTokenSourceCursorEngine* aTokenSourceNew);
  // For a member of an index hub. The hub is not passed to the constructor, so the parent hub is
  // still nil while the member is being built.
  static std::unique_ptr<TzbBaseTokenIndexCursorEngine> CreateFor(TzbTokenIndexHubCursorEngine* aParent,
                                                                  TzbBaseTokenIndexTableEngine* aTableEngine,
                                                                  TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                  TzbBaseTokenSourceCursorEngine* aTokenSourceNew);

  TzbFulltextIndexCursorEngine* ParentFulltextIndexCursorEngine() const noexcept {
    return bticeParentFulltextIndexCursorEngine;
  }
  TzbBaseTokenIndexTableEngine* TokenIndexTableEngine() const noexcept { return bticeTokenIndexTableEngine; }
  TzbBaseTokenSourceCursorEngine* TokenSourceOld() const noexcept { return bticeTokenSourceOld; }
  TzbBaseTokenSourceCursorEngine* TokenSourceNew() const noexcept { return bticeTokenSourceNew; }

  // 0 or an error code; failures are raised. 12289 here.
  virtual uint32_t bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                                    const uint8_t* aNewRecord, int64_t aNewRefNr);

 private:
  TzbFulltextIndexCursorEngine* bticeParentFulltextIndexCursorEngine;
  TzbTokenIndexHubCursorEngine* bticeParentTokenIndexHubCursorEngine = nullptr;
  TzbBaseTokenIndexTableEngine* bticeTokenIndexTableEngine;
  // Filters that belong to this index alone. Old and new need a hub each, because filters can hold
  // tokens of the stream they are reading and two streams through one filter would mix.
  std::unique_ptr<TzbTokenFilterHubCursorEngine> bticeTokenFilterHubOld;
  std::unique_ptr<TzbTokenFilterHubCursorEngine> bticeTokenFilterHubNew;
  // Not owned through these pointers. They are what the update reads, and they can point to the
  // index's own filter hubs as well as to the sources passed in.
  TzbBaseTokenSourceCursorEngine* bticeTokenSourceOld;
  TzbBaseTokenSourceCursorEngine* bticeTokenSourceNew;
};

// Lets a full-text index drive any number of token indices through a single bticeUpdateIndex call.
class TzbTokenIndexHubCursorEngine : public TzbBaseTokenIndexCursorEngine {
  ZB_CLASS(TzbTokenIndexHubCursorEngine, TzbBaseTokenIndexCursorEngine)

 public:
  TzbTokenIndexHubCursorEngine(TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
                               TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                               TzbBaseTokenSourceCursorEngine* aTokenSourceNew);
  ~TzbTokenIndexHubCursorEngine() override;

  static std::unique_ptr<TzbTokenIndexHubCursorEngine> CreateFor(TzbFulltextIndexCursorEngine* aParent,
                                                                 TzbTokenIndexHubTableEngine* aTableEngine,
                                                                 TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                 TzbBaseTokenSourceCursorEngine* aTokenSourceNew);

  int32_t TokenIndexCount() const noexcept { return static_cast<int32_t>(tihceTokenIndexs.size()); }
  TzbBaseTokenIndexCursorEngine* tihceGetTokenIndex(int32_t aInx) const;

  // Each member in order; the first non-zero result stops.
  uint32_t bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                            const uint8_t* aNewRecord, int64_t aNewRefNr) override;

 protected:
  virtual void CreateTokenIndexes();

 private:
  // The order is the order of updating. If the second of three members answers non-zero, the first
  // has already changed its index, the third is not called, and the caller gets the code.
  std::vector<std::unique_ptr<TzbBaseTokenIndexCursorEngine>> tihceTokenIndexs;
};

// The distinct tokens of one record: all together and/or per field, each
// list sorted by the comparer and holding each transformed text once.
class TzbUniqueTokenContainer {
 public:
  // Reads the source to its end, so the source needs a Reset before it can be used again.
  // aCombined and aPerField are independent and may both be set; one pass over the source then has
  // to fill both kinds of list.
  TzbUniqueTokenContainer(TzbBaseTokenSourceCursorEngine* aTokenSource, TzbIntf<IzbWideStringComparer> aComparer,
                          TzbIntf<IzbWideStringTransformer> aTransformer, bool aCombined, bool aPerField);
  // The lists are held by raw owning pointers. Pass the container by reference or keep it behind a
  // pointer: a copy would share the lists and they would be freed twice.
  ~TzbUniqueTokenContainer();

  TzbWideStringList* utcCombined = nullptr;        // owned
  // Indexed by the token's field. Tokens from positions 0 and 2 alone give a list, nil and a list,
  // so test an entry before using it.
  std::vector<TzbWideStringList*> utcPerField;     // owned, nil for fields without tokens

 private:
  // The lists of a container have to share one comparer, since the old and new lists are later
  // compared by their sort order.
  TzbWideStringList* NewList();
  // Separate from the destructor because C++ does not run the destructor of an object whose
  // constructor throws. Lists made before a failing pull can be released only by calling this.
  void Free() noexcept;

  TzbIntf<IzbWideStringComparer> utcComparer;
  TzbIntf<IzbWideStringTransformer> utcTransformer;
};

// The difference algorithm shared by the token indices: only the tokens that
// differ between the old and the new record are added or removed.
class TzbBaseProcessingTokenIndexCursorEngine : public TzbBaseTokenIndexCursorEngine {
  ZB_CLASS(TzbBaseProcessingTokenIndexCursorEngine, TzbBaseTokenIndexCursorEngine)

 public:
  using TzbBaseTokenIndexCursorEngine::TzbBaseTokenIndexCursorEngine;
  ~TzbBaseProcessingTokenIndexCursorEngine() override;

  // The flags have to agree with how the index compares its keys. If the index took Tree and tree
  // as equal and the comparer did not, one record would bring two adds for a single key.
  virtual uint32_t GetCompareFlags() { return 0; }
  // Answered by the derived class, as the limit depends on its key engine. It is pure here and
  // cannot be called while this base is under construction, so the comparison is set up in a later
  // step.
  virtual int32_t GetMaxTokenSize() = 0;

 protected:
  // Where a token goes: the record's reference and location.
  struct TzbTokenLocation {
    int64_t RefNr = 0;
    int32_t Location = 0;
  };

  // Sets up the comparer and transformer; called once the key engines are
  // known.
  void SetupComparison();
  // The caller owns the result. SetupComparison has to come first, because the container gets its
  // comparer and transformer from this engine.
  std::unique_ptr<TzbUniqueTokenContainer> Collect(TzbBaseTokenSourceCursorEngine* aSource, bool aCombined,
                                                   bool aPerField);
  // Takes one location for both sides, so it fits a change that leaves the reference and the
  // location as they were. If either moves, even the tokens common to both records have entries in
  // the wrong place, and the work is two Apply calls: remove with the old location, then add with
  // the new one.
  void Difference(TzbBaseTransaction* aTrans, TzbUniqueTokenContainer& aOld, TzbUniqueTokenContainer& aNew,
                  const TzbTokenLocation& aLocation);
  // Treats all tokens of one container alike, without comparing. This suits a change with only one
  // side, such as an insert or a delete.
  void Apply(TzbBaseTransaction* aTrans, TzbUniqueTokenContainer& aContainer, const TzbTokenLocation& aLocation,
             bool aAdd);
  // Adds or removes the entry of a single token. There is no result, so a failure can be reported
  // only by raising it.
  virtual void UpdateToken(TzbBaseTransaction* aTrans, const TzbWideString& aToken, int16_t aField,
                           const TzbTokenLocation& aLocation, bool aAdd) = 0;

  // False when aRecord is nil or its location is null.
  bool LocationOf(const uint8_t* aRecord, int32_t& aLocation) const;

 private:
  // Both lists are sorted by the same comparer, so one pass in step finds the difference. With a,
  // c as old and b, c as new: a is smaller than b and is removed, b is smaller than c and is
  // added, and c equals c and is left alone. Either list can be nil when a field has no tokens on
  // that side.
  void CompareLists(TzbBaseTransaction* aTrans, TzbWideStringList* aOld, TzbWideStringList* aNew, int16_t aField,
                    const TzbTokenLocation& aLocation);
  void ApplyList(TzbBaseTransaction* aTrans, TzbWideStringList* aList, int16_t aField,
                 const TzbTokenLocation& aLocation, bool aAdd);

  TzbIntf<IzbWideStringComparer> bpticeComparer;
  TzbIntf<IzbWideStringTransformer> bpticeTransformer;
  // Describes the layout of the record buffer, without which the location could not be read from
  // the raw bytes.
  TzbFieldsDescriptor* bpticeFields = nullptr;
  int32_t bpticeLocationField = -1;  // the first key field of the full-text index's location index
};

// Maintains a forward and a reverse index over the tokens. Each has its own key engine, key buffer
// and path, so work on one does not disturb the state of the other.
class TzbBitArrayTokenIndexCursorEngine : public TzbBaseProcessingTokenIndexCursorEngine {
  ZB_CLASS(TzbBitArrayTokenIndexCursorEngine, TzbBaseProcessingTokenIndexCursorEngine)

 public:
  TzbBitArrayTokenIndexCursorEngine(TzbFulltextIndexCursorEngine* aParent, TzbBaseTokenIndexTableEngine* aTableEngine,
                                    TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                    TzbBaseTokenSourceCursorEngine* aTokenSourceNew);
  // Defined out of line because TzbBaseIndexPath is only declared in this header, and a unique_ptr
  // needs the complete type to delete its object. The main index engine below has the same need.
  ~TzbBitArrayTokenIndexCursorEngine() override;

  TzbBitArrayTokenIndexTableEngine* BitArrayTokenIndexTableEngine() const noexcept {
    return baticeBitArrayTokenIndexTableEngine;
  }
  int32_t GetMaxTokenSize() override;
  uint32_t bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                            const uint8_t* aNewRecord, int64_t aNewRefNr) override;

 protected:
  void UpdateToken(TzbBaseTransaction* aTrans, const TzbWideString& aToken, int16_t aField,
                   const TzbTokenLocation& aLocation, bool aAdd) override;

 private:
  TzbBitArrayTokenIndexTableEngine* baticeBitArrayTokenIndexTableEngine;
  TzbBaseBitArrayStorageHandlerTableEngine* baticeBitArrayStorageHandlerTableEngine = nullptr;
  TzbBaseIndexEngine* baticeIndexEngine = nullptr;
  TzbBaseIndexEngine* baticeReverseIndexEngine = nullptr;
  TzbBitArrayTokenKeyEngine* baticeKeyEngine = nullptr;
  TzbBitArrayTokenKeyEngine* baticeReverseKeyEngine = nullptr;
  // Kept as members so that UpdateToken, which runs once for every changed token, need not ask the
  // table engine each time.
  bool baticePerFieldIndex = false;
  bool baticePerLocationIndex = false;
  bool baticeSegmentIndex = false;
  // Scratch space reused from token to token. A key in it is valid only until the next one is
  // built, so a pointer into the buffer must not be kept across UpdateToken calls.
  std::vector<uint8_t> baticeKeyBuffer;
  std::vector<uint8_t> baticeReverseKeyBuffer;
  std::unique_ptr<TzbBaseIndexPath> baticeIndexPath;
  std::unique_ptr<TzbBaseIndexPath> baticeReverseIndexPath;
};

// Maintains a single index, with one key engine, buffer and path. It shares the difference
// algorithm with the bit array engine and differs in its limits, its compare flags and what it
// does with one token.
class TzbMainIndexTokenIndexCursorEngine : public TzbBaseProcessingTokenIndexCursorEngine {
  ZB_CLASS(TzbMainIndexTokenIndexCursorEngine, TzbBaseProcessingTokenIndexCursorEngine)

 public:
  TzbMainIndexTokenIndexCursorEngine(TzbFulltextIndexCursorEngine* aParent,
                                     TzbBaseTokenIndexTableEngine* aTableEngine,
                                     TzbBaseTokenSourceCursorEngine* aTokenSourceOld,
                                     TzbBaseTokenSourceCursorEngine* aTokenSourceNew);
  ~TzbMainIndexTokenIndexCursorEngine() override;

  TzbMainIndexTokenIndexTableEngine* MainIndexTokenIndexTableEngine() const noexcept {
    return miticeMainIndexTokenIndexTableEngine;
  }
  // Overridden here while the bit array engine stays with the default of 0, so the two kinds of
  // index can judge the same two tokens differently.
  uint32_t GetCompareFlags() override;
  int32_t GetMaxTokenSize() override;
  uint32_t bticeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                            const uint8_t* aNewRecord, int64_t aNewRefNr) override;

 protected:
  void UpdateToken(TzbBaseTransaction* aTrans, const TzbWideString& aToken, int16_t aField,
                   const TzbTokenLocation& aLocation, bool aAdd) override;

 private:
  TzbMainIndexTokenIndexTableEngine* miticeMainIndexTokenIndexTableEngine;
  TzbBaseIndexEngine* miticeIndexEngine = nullptr;
  TzbMainIndexTokenKeyEngine* miticeKeyEngine = nullptr;
  std::vector<uint8_t> miticeKeyBuffer;
  std::unique_ptr<TzbBaseIndexPath> miticeIndexPath;
  bool miticeHasLocation = false;
};

// --- full-text indices ------------------------------------------------------

class TzbFulltextIndexCursorEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbFulltextIndexCursorEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbFulltextIndexCursorEngine, TzbFulltextCursorEngine*,
                                TzbFulltextIndexTableEngine*)

 public:
  // The parts depend on each other in one direction: the filter hubs need the extractor hubs as
  // their sources, and the index hub needs the sources of both sides. They can be built only in
  // that order.
  TzbFulltextIndexCursorEngine(TzbFulltextCursorEngine* aParent, TzbFulltextIndexTableEngine* aTableEngine);
  ~TzbFulltextIndexCursorEngine() override;

  static std::unique_ptr<TzbFulltextIndexCursorEngine> CreateFor(TzbFulltextCursorEngine* aParent,
                                                                 TzbFulltextIndexTableEngine* aTableEngine);

  TzbFulltextCursorEngine* ParentFulltextCursorEngine() const noexcept { return ficeParentFulltextCursorEngine; }
  TzbFulltextIndexTableEngine* FulltextIndexTableEngine() const noexcept { return ficeFulltextIndexTableEngine; }
  TzbTokenExtractorHubCursorEngine* TokenExtractorHubOld() const noexcept { return ficeTokenExtractorHubOld.get(); }
  TzbTokenExtractorHubCursorEngine* TokenExtractorHubNew() const noexcept { return ficeTokenExtractorHubNew.get(); }
  TzbTokenFilterHubCursorEngine* TokenFilterHubOld() const noexcept { return ficeTokenFilterHubOld.get(); }
  TzbTokenFilterHubCursorEngine* TokenFilterHubNew() const noexcept { return ficeTokenFilterHubNew.get(); }
  TzbTokenIndexHubCursorEngine* TokenIndexHub() const noexcept { return ficeTokenIndexHub.get(); }

  // Each extractor hub has to be bound to its record before the index hub pulls tokens. Both
  // records are read in the same call, which is why the whole chain exists twice. A record can be
  // nil, as when a change has only one side.
  virtual uint32_t ficeUpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                                   const uint8_t* aNewRecord, int64_t aNewRefNr);

 private:
  TzbFulltextCursorEngine* ficeParentFulltextCursorEngine;
  TzbFulltextIndexTableEngine* ficeFulltextIndexTableEngine;
  // The declaration order matters. Members are destroyed from the last to the first, so the index
  // hub goes before the filter hubs it reads, and those go before the extractor hubs. Moving a
  // member up or down could leave a reader alive after its source.
  std::unique_ptr<TzbTokenExtractorHubCursorEngine> ficeTokenExtractorHubOld;
  std::unique_ptr<TzbTokenExtractorHubCursorEngine> ficeTokenExtractorHubNew;
  std::unique_ptr<TzbTokenFilterHubCursorEngine> ficeTokenFilterHubOld;
  std::unique_ptr<TzbTokenFilterHubCursorEngine> ficeTokenFilterHubNew;
  std::unique_ptr<TzbTokenIndexHubCursorEngine> ficeTokenIndexHub;
};

// The entry point for the table cursor: it owns one engine for each full-text index and the
// scratch objects these share during an update.
class TzbFulltextCursorEngine : public TzbBaseFulltextCursorEngine {
  ZB_CLASS(TzbFulltextCursorEngine, TzbBaseFulltextCursorEngine)

 public:
  TzbFulltextCursorEngine(TzbBaseFulltextTableEngine* aTableEngine, TzbAbstractCursor* aCursor);
  ~TzbFulltextCursorEngine() override;

  TzbFulltextTableEngine* FulltextTableEngine() const noexcept { return ftceFulltextTableEngine; }
  TzbAbstractCursor* FulltextCursor() const noexcept { return ftceFulltextCursor; }
  int32_t FulltextIndexCount() const noexcept { return static_cast<int32_t>(ftceFulltextIndices.size()); }
  // There is no range check: aInx has to lie between 0 and FulltextIndexCount() - 1. A negative
  // value turns into a huge position through the cast.
  TzbFulltextIndexCursorEngine* FulltextIndex(int32_t aInx) const noexcept {
    return ftceFulltextIndices[static_cast<size_t>(aInx)].get();
  }

  // The full-text indices from the last to the first; the update helpers
  // are gone when it returns, also by an exception.
  uint32_t UpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                       const uint8_t* aNewRecord, int64_t aNewRefNr) override;

  // Scratch objects kept for one UpdateIndex call: storing replaces (and
  // frees) the object under aName; nil removes it.
  TObject* ftceGetTempUpdateHelper(const std::string& aName) const;
  // Takes ownership. A pointer obtained earlier for the same name is dead after this call, so
  // fetch it again rather than keep it.
  void ftceSetTempUpdateHelper(const std::string& aName, std::unique_ptr<TObject> aObject);

 protected:
  virtual void CreateIndexEngines();

 private:
  // Has to be noexcept because it also runs while an exception leaves UpdateIndex; a second one
  // escaping at that moment would end the program.
  void FreeUpdateHelpers() noexcept;

  TzbFulltextTableEngine* ftceFulltextTableEngine;
  TzbAbstractCursor* ftceFulltextCursor;
  std::vector<std::unique_ptr<TzbFulltextIndexCursorEngine>> ftceFulltextIndices;
  // The map itself is optional and starts as nil, so an update without helpers costs no map. A
  // lookup has to allow for the missing map as well as for a missing name.
  std::unique_ptr<std::map<std::string, std::unique_ptr<TObject>>> ftceUpdateHelpers;
};

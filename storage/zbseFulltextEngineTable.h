/*
 * Declares the objects that hold a table's full-text indexing setup and the interface through
 * which bits in stored bit arrays are set and cleared. Ownership runs downwards through
 * unique_ptr, from the table engine to its index engines, their three hubs, and the hubs' members.
 * The links back up, and those to the descriptors, are plain pointers. Construction follows the
 * same path under the caller's transaction, with the CreateFor functions choosing the class to
 * build at each step. For storage, a record location is split into a segment and a bit, and a
 * storage handler then works on an array by its reference number. The handlers and the token
 * indices share the BLOB and indices engines that the table engine owns.
 */
#pragma once
// The table-wide half of full-text indexing: a tree of engines that mirrors
// the table's "Fulltext" descriptor (one engine per full-text index, each
// with hubs of token extractors, token filters and token indices), the
// storage the token indices write to, and the bit arrays of the bit-array
// token indices. Each cursor builds its working twins from this tree.
//
// Every engine is found from its descriptor's class name, "Descriptor"
// becoming "TableEngine", in the registry of its family.
//
// A bit array is one BLOB of the full-text BLOB engine: a 32-bit count of
// the bits set, then the bit bytes (bit b is 1 shl (b mod 8) of byte
// 4 + b div 8). It is only as long as its highest byte written and goes
// when its count falls to 0.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zbStream.h"
#include "storage/zbsrFulltextEngineBase.h"

// Forward declarations are enough for the pointers and unique_ptr members here, but not for
// deleting through them. Code that destroys a unique_ptr to one of these types needs the full
// class.
class TzbBaseBlobEngine;
class TzbBaseIndexEngine;
class TzbFulltextIndexDescriptor;
class TzbBaseTokenExtractorDescriptor;
class TzbTokenExtractorHubDescriptor;
class TzbFieldTokenExtractorDescriptor;
class TzbBaseTokenFilterDescriptor;
class TzbTokenFilterHubDescriptor;
class TzbBaseTokenIndexDescriptor;
class TzbTokenIndexHubDescriptor;
class TzbBitArrayTokenIndexDescriptor;
class TzbMainIndexTokenIndexDescriptor;
class TzbBaseBitArrayStorageHandlerDescriptor;

ZB_DECLARE_EXCEPTION(EzbFulltextTableEngineException, EzbBaseFulltextTableEngineException);
ZB_DECLARE_EXCEPTION(EzbFulltextIndexTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenExtractorTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenFilterTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTokenIndexTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseBitArrayStorageHandlerTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbSimpleBitArrayStorageHandlerTableEngineException,
                     EzbBaseBitArrayStorageHandlerTableEngineException);

// Declared ahead because the references run in both directions: a base filter names its hub as
// parent, while the hub derives from the base filter and owns a list of such filters. The same
// holds for extractors and token indices.
class TzbFulltextIndexTableEngine;
class TzbTokenExtractorHubTableEngine;
class TzbTokenFilterHubTableEngine;
class TzbTokenIndexHubTableEngine;
class TzbBitArrayTokenIndexTableEngine;

// A record's location split for the bit-array token indices: the location
// taken as unsigned, segment = location shr 19, bit = location and $7FFFF.
struct TzbBitLocation {
  // 32 - 19 = 13 bits are left for the segment, so it is 0 .. 8191 and the cast to 16 bits loses
  // nothing.
  uint16_t Segment;
  // 0 .. 524287, which is exactly the range the storage handlers take as aBit.
  uint32_t Bit;
};
// Reversible: (Segment shl 19) or Bit gives the unsigned location back, so two different locations
// cannot share both segment and bit.
inline TzbBitLocation zbBitLocationOf(int32_t aLocation) noexcept {
  // The cast comes before the shift so that a negative location is not sign-extended. Location -1
  // becomes 4294967295 and gives segment 8191, bit 524287; shifting the signed value would have
  // given segment 65535.
  const uint32_t location = static_cast<uint32_t>(aLocation);
  // Location 1000000, for example, gives segment 1 and bit 1000000 - 524288 = 475712.
  return {static_cast<uint16_t>(location >> 19), location & 0x7FFFFu};
}

// Root of the tree. It owns the BLOB engine and the full-text indices engine for the engines below
// it, and only refers to the indices engine of the table itself, which has to live at least as
// long.
class TzbFulltextTableEngine : public TzbBaseFulltextTableEngine {
  ZB_CLASS(TzbFulltextTableEngine, TzbBaseFulltextTableEngine)

 public:
  TzbFulltextTableEngine(TzbFulltextDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                         TzbBaseIndicesEngine* aMainIndicesEngine, TzbBaseTransaction* aTrans);
  // Defined out of line because the BLOB engine and the index engines are incomplete types at this
  // point, and their unique_ptr members could not be destroyed here.
  ~TzbFulltextTableEngine() override;

  TzbFulltextDescriptor* FulltextDescriptor() const noexcept { return ftteFulltextDescriptor; }
  const TzbBlockAccessList& Files() const noexcept { return ftteFiles; }
  // The table's ordinary indices, not owned here. Not to be confused with IndicesEngine(), which
  // holds the indices that belong to full-text indexing.
  TzbBaseIndicesEngine* MainIndicesEngine() const noexcept { return ftteMainIndicesEngine; }
  int32_t FulltextIndexCount() const noexcept { return static_cast<int32_t>(ftteFulltextIndices.size()); }
  // aInx must be 0 .. FulltextIndexCount() - 1, as the vector access makes no range check. -1 has
  // no special meaning here, unlike in the getters of the hubs.
  TzbFulltextIndexTableEngine* FulltextIndex(int32_t aInx) const noexcept {
    return ftteFulltextIndices[static_cast<size_t>(aInx)].get();
  }
  // Nil without a token indices descriptor.
  TzbBaseIndicesEngine* IndicesEngine() const noexcept { return ftteIndicesEngine.get(); }
  // Nil without a BLOB descriptor.
  TzbBaseBlobEngine* BlobEngine() const noexcept { return ftteBlobEngine.get(); }

 protected:
  // Virtual, so a derived engine can build its index engines differently. As with any virtual
  // method, a call made while this class's constructor runs reaches this version and not an
  // override further down.
  virtual void CreateIndexEngines(TzbBaseTransaction* aTrans);

 private:
  TzbFulltextDescriptor* ftteFulltextDescriptor;
  TzbBlockAccessList ftteFiles;
  TzbBaseIndicesEngine* ftteMainIndicesEngine;
  // The order of these three members matters. Members are destroyed in reverse, so the index
  // engines go first, while the indices engine and BLOB engine that their token indices point to
  // still exist.
  std::unique_ptr<TzbBaseBlobEngine> ftteBlobEngine;
  std::unique_ptr<TzbBaseIndicesEngine> ftteIndicesEngine;
  std::vector<std::unique_ptr<TzbFulltextIndexTableEngine>> ftteFulltextIndices;
};

// One full-text index.
class TzbFulltextIndexTableEngine : public TzbBaseRegisterableEngine {
  // The family macro lists the same three argument types, in the same order, as the constructor
  // and CreateFor below. A change to one of these lists has to be made in all of them and in the
  // derived classes.
  ZB_CLASS(TzbFulltextIndexTableEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbFulltextIndexTableEngine, TzbFulltextTableEngine*, TzbFulltextIndexDescriptor*,
                                TzbBaseTransaction*)

 public:
  // aParent and aDescriptor are kept as plain pointers, so both must outlive this engine. The
  // parent does so by owning it.
  TzbFulltextIndexTableEngine(TzbFulltextTableEngine* aParent, TzbFulltextIndexDescriptor* aDescriptor,
                              TzbBaseTransaction* aTrans);
  // Out of line because the three hub classes are only declared so far, not defined.
  ~TzbFulltextIndexTableEngine() override;

  // Returns the base type, while the object itself may be of a derived class, since the class is
  // chosen from the descriptor at run time.
  static std::unique_ptr<TzbFulltextIndexTableEngine> CreateFor(TzbFulltextTableEngine* aParent,
                                                                TzbFulltextIndexDescriptor* aDescriptor,
                                                                TzbBaseTransaction* aTrans);

  TzbFulltextTableEngine* ParentFulltextTableEngine() const noexcept { return fiteParentFulltextTableEngine; }
  TzbFulltextIndexDescriptor* FulltextIndexDescriptor() const noexcept { return fiteFulltextIndexDescriptor; }
  TzbTokenExtractorHubTableEngine* TokenExtractorHub() const noexcept { return fiteTokenExtractorHub.get(); }
  TzbTokenFilterHubTableEngine* TokenFilterHub() const noexcept { return fiteTokenFilterHub.get(); }
  TzbTokenIndexHubTableEngine* TokenIndexHub() const noexcept { return fiteTokenIndexHub.get(); }
  // The three counts cannot be inline like the getters above, since they need the hub classes,
  // which are defined further down.
  int32_t TokenExtractorCount() const noexcept;
  int32_t TokenFilterCount() const noexcept;
  int32_t TokenIndexCount() const noexcept;

 private:
  TzbFulltextTableEngine* fiteParentFulltextTableEngine;
  TzbFulltextIndexDescriptor* fiteFulltextIndexDescriptor;
  std::unique_ptr<TzbTokenExtractorHubTableEngine> fiteTokenExtractorHub;
  // Applies at the level of the whole index. Extractors and token indices can have filter hubs of
  // their own besides this one.
  std::unique_ptr<TzbTokenFilterHubTableEngine> fiteTokenFilterHub;
  std::unique_ptr<TzbTokenIndexHubTableEngine> fiteTokenIndexHub;
};

// Shared base of the filter and extractor engines, holding the link to the index engine they
// belong to. Token index engines do not derive from it and keep a link of their own.
class TzbBaseTokenSourceTableEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseTokenSourceTableEngine, TzbBaseRegisterableEngine)

 public:
  // Stores the pointer only and passes no ownership. The index engine owns the hubs, and through
  // them their members, so it outlives this object.
  explicit TzbBaseTokenSourceTableEngine(TzbFulltextIndexTableEngine* aParent) noexcept
      : btsteParentFulltextIndexTableEngine(aParent) {}

  TzbFulltextIndexTableEngine* ParentFulltextIndexTableEngine() const noexcept {
    return btsteParentFulltextIndexTableEngine;
  }

 private:
  TzbFulltextIndexTableEngine* btsteParentFulltextIndexTableEngine;
};

// --- filters ----------------------------------------------------------------

class TzbBaseTokenFilterTableEngine : public TzbBaseTokenSourceTableEngine {
  // A family's signature names the index engine as parent and has no place for a hub. That is why
  // membership in a hub is recorded separately, in btfteParentTokenFilterHubTableEngine.
  ZB_CLASS(TzbBaseTokenFilterTableEngine, TzbBaseTokenSourceTableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenFilterTableEngine, TzbFulltextIndexTableEngine*,
                                TzbBaseTokenFilterDescriptor*, TzbBaseTransaction*)

 public:
  // There is no hub parameter, so the parent hub is still nil while a constructor runs, in derived
  // classes too. Constructor code must not rely on ParentTokenFilterHubTableEngine().
  TzbBaseTokenFilterTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenFilterDescriptor* aDescriptor,
                                TzbBaseTransaction* aTrans);

  // At the top of a full-text index, or as a member of aParent.
  static std::unique_ptr<TzbBaseTokenFilterTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                  TzbBaseTokenFilterDescriptor* aDescriptor,
                                                                  TzbBaseTransaction* aTrans);
  // The overload for members of a hub. The constructor takes an index engine, which can be had
  // from the hub through ParentFulltextIndexTableEngine(), so a member and its hub share one index
  // engine.
  static std::unique_ptr<TzbBaseTokenFilterTableEngine> CreateFor(TzbTokenFilterHubTableEngine* aParent,
                                                                  TzbBaseTokenFilterDescriptor* aDescriptor,
                                                                  TzbBaseTransaction* aTrans);

  // Nil for a filter at the top of an index, which is how a top-level hub can be told from a
  // nested one.
  TzbTokenFilterHubTableEngine* ParentTokenFilterHubTableEngine() const noexcept {
    return btfteParentTokenFilterHubTableEngine;
  }
  TzbBaseTokenFilterDescriptor* TokenFilterDescriptor() const noexcept { return btfteTokenFilterDescriptor; }

 private:
  // Private and without a setter, so it can be filled only by this class's own functions. It is
  // not owning: the hub owns the member, not the reverse.
  TzbTokenFilterHubTableEngine* btfteParentTokenFilterHubTableEngine = nullptr;
  TzbBaseTokenFilterDescriptor* btfteTokenFilterDescriptor;
};

// A hub is itself a filter, so it can stand wherever a single filter can, including as a member of
// another hub. Code that walks the tree must therefore expect nested hubs.
class TzbTokenFilterHubTableEngine : public TzbBaseTokenFilterTableEngine {
  ZB_CLASS(TzbTokenFilterHubTableEngine, TzbBaseTokenFilterTableEngine)

 public:
  // Takes the base descriptor type because the constructor has to fit the signature of the filter
  // family. The narrower hub descriptor is kept in a field of its own.
  TzbTokenFilterHubTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenFilterDescriptor* aDescriptor,
                               TzbBaseTransaction* aTrans);
  ~TzbTokenFilterHubTableEngine() override;

  // The base lookup; 15503 also when the class found is no hub.
  static std::unique_ptr<TzbTokenFilterHubTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                 TzbTokenFilterHubDescriptor* aDescriptor,
                                                                 TzbBaseTransaction* aTrans);

  TzbTokenFilterHubDescriptor* TokenFilterHubDescriptor() const noexcept { return tfhteTokenFilterHubDescriptor; }
  // The hub itself is not counted, so with 3 members the valid indices for the getter below are -1
  // .. 2.
  int32_t TokenFilterCount() const noexcept { return static_cast<int32_t>(tfhteTokenFilters.size()); }
  // -1 is the hub itself.
  TzbBaseTokenFilterTableEngine* tfhteGetTokenFilter(int32_t aInx) const;

 protected:
  // Hook for filling tfhteTokenFilters. Members have to be added in the order of the descriptor's
  // filters if an index is to mean the same filter on both sides.
  virtual void CreateTokenFilters(TzbBaseTransaction* aTrans);

 private:
  // Refers to the same descriptor as the base class's field, under its narrower type, which spares
  // callers a cast.
  TzbTokenFilterHubDescriptor* tfhteTokenFilterHubDescriptor;
  std::vector<std::unique_ptr<TzbBaseTokenFilterTableEngine>> tfhteTokenFilters;
};

// The concrete filters hold nothing beyond their descriptor.
#define ZB_TOKEN_FILTER_TABLE_ENGINE(Name)                          \
  class Name : public TzbBaseTokenFilterTableEngine {               \
    ZB_CLASS(Name, TzbBaseTokenFilterTableEngine)                   \
   public:                                                          \
    using TzbBaseTokenFilterTableEngine::TzbBaseTokenFilterTableEngine; \
  };
// The inherited constructor keeps the family's signature, so what each line adds is a distinct
// class with a name of its own. The name has to match the descriptor:
// TzbWideCharSeparatorTokenFilterDescriptor leads to this first class, and renaming either one
// breaks the lookup.
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbWideCharSeparatorTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbCategorySeparatorTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbLowercaseLocaleMappingTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbUppercaseLocaleMappingTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbCustomLocaleMappingTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbPreComposeFoldStringTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbDecomposeFoldStringTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbCustomFoldStringTokenFilterTableEngine)
ZB_TOKEN_FILTER_TABLE_ENGINE(TzbStringReplaceTokenFilterTableEngine)
#undef ZB_TOKEN_FILTER_TABLE_ENGINE

// --- extractors -------------------------------------------------------------

class TzbBaseTokenExtractorTableEngine : public TzbBaseTokenSourceTableEngine {
  // Uses the same scheme as the filters: the family signature knows the index engine only, and the
  // link to a parent hub stays outside it.
  ZB_CLASS(TzbBaseTokenExtractorTableEngine, TzbBaseTokenSourceTableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenExtractorTableEngine, TzbFulltextIndexTableEngine*,
                                TzbBaseTokenExtractorDescriptor*, TzbBaseTransaction*)

 public:
  // Builds the extractor's own filter hub when its descriptor has filters.
  TzbBaseTokenExtractorTableEngine(TzbFulltextIndexTableEngine* aParent,
                                   TzbBaseTokenExtractorDescriptor* aDescriptor, TzbBaseTransaction* aTrans);
  // Virtual through the base, so deleting an extractor by its base pointer, as the hub's vector
  // does, also releases the filter hub of the derived object.
  ~TzbBaseTokenExtractorTableEngine() override;

  static std::unique_ptr<TzbBaseTokenExtractorTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                     TzbBaseTokenExtractorDescriptor* aDescriptor,
                                                                     TzbBaseTransaction* aTrans);
  // For members of an extractor hub. Only an extractor made this way has a parent hub to report;
  // the overload above receives none.
  static std::unique_ptr<TzbBaseTokenExtractorTableEngine> CreateFor(TzbTokenExtractorHubTableEngine* aParent,
                                                                     TzbBaseTokenExtractorDescriptor* aDescriptor,
                                                                     TzbBaseTransaction* aTrans);

  // Nil at the top of an index, and also for as long as the constructor is running, as that is not
  // given the hub.
  TzbTokenExtractorHubTableEngine* ParentTokenExtractorHubTableEngine() const noexcept {
    return bteteParentTokenExtractorHubTableEngine;
  }
  TzbBaseTokenExtractorDescriptor* TokenExtractorDescriptor() const noexcept {
    return bteteTokenExtractorDescriptor;
  }
  // Nil when the extractor has no filters of its own.
  TzbTokenFilterHubTableEngine* TokenFilterHub() const noexcept { return bteteTokenFilterHub.get(); }
  int32_t TokenFilterCount() const noexcept;
  // Nil without a hub; -1 the hub; otherwise its member.
  TzbBaseTokenFilterTableEngine* bteteGetTokenFilter(int32_t aInx) const;

 private:
  TzbTokenExtractorHubTableEngine* bteteParentTokenExtractorHubTableEngine = nullptr;
  TzbBaseTokenExtractorDescriptor* bteteTokenExtractorDescriptor;
  // Owned by this extractor and separate from the index engine's filter hub, so a change here does
  // not touch the filters of other extractors.
  std::unique_ptr<TzbTokenFilterHubTableEngine> bteteTokenFilterHub;
};

// Being an extractor as well, a hub can carry its own filter hub. The filters around one extractor
// can thus sit at several levels: its own, those of the hubs above it, and those of the index.
class TzbTokenExtractorHubTableEngine : public TzbBaseTokenExtractorTableEngine {
  ZB_CLASS(TzbTokenExtractorHubTableEngine, TzbBaseTokenExtractorTableEngine)

 public:
  // The parameter has the base descriptor type to suit the family, although a hub needs a hub
  // descriptor. The static CreateFor of this class asks for the narrower type.
  TzbTokenExtractorHubTableEngine(TzbFulltextIndexTableEngine* aParent,
                                  TzbBaseTokenExtractorDescriptor* aDescriptor, TzbBaseTransaction* aTrans);
  ~TzbTokenExtractorHubTableEngine() override;

  // Returns the hub type rather than the family's base, so the index engine can keep the result as
  // a hub without casting it.
  static std::unique_ptr<TzbTokenExtractorHubTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                    TzbTokenExtractorHubDescriptor* aDescriptor,
                                                                    TzbBaseTransaction* aTrans);

  TzbTokenExtractorHubDescriptor* TokenExtractorHubDescriptor() const noexcept {
    return tehteTokenExtractorHubDescriptor;
  }
  int32_t TokenExtractorCount() const noexcept { return static_cast<int32_t>(tehteTokenExtractors.size()); }
  // -1 is the hub itself.
  TzbBaseTokenExtractorTableEngine* tehteGetTokenExtractor(int32_t aInx) const;

 protected:
  // Separate from the constructor's signature work so that a derived hub can choose its members.
  // Nested hubs are created in the same way as plain extractors, since both share the base class.
  virtual void CreateTokenExtractors(TzbBaseTransaction* aTrans);

 private:
  TzbTokenExtractorHubDescriptor* tehteTokenExtractorHubDescriptor;
  // Owns the members by their base class. Pointers handed out by the getter are valid only as long
  // as the hub is.
  std::vector<std::unique_ptr<TzbBaseTokenExtractorTableEngine>> tehteTokenExtractors;
};

// A leaf of the tree: it adds no members to own, just typed access to its descriptor.
class TzbFieldTokenExtractorTableEngine : public TzbBaseTokenExtractorTableEngine {
  ZB_CLASS(TzbFieldTokenExtractorTableEngine, TzbBaseTokenExtractorTableEngine)

 public:
  TzbFieldTokenExtractorTableEngine(TzbFulltextIndexTableEngine* aParent,
                                    TzbBaseTokenExtractorDescriptor* aDescriptor, TzbBaseTransaction* aTrans);

  TzbFieldTokenExtractorDescriptor* FieldTokenExtractorDescriptor() const noexcept {
    return fteteFieldTokenExtractorDescriptor;
  }

 private:
  // Not owned, and the same object that TokenExtractorDescriptor() returns under its base type.
  TzbFieldTokenExtractorDescriptor* fteteFieldTokenExtractorDescriptor;
};

// --- token indices ----------------------------------------------------------

class TzbBaseTokenIndexTableEngine : public TzbBaseRegisterableEngine {
  // Not a token source, hence the parent link to the index engine is declared again in this class
  // instead of being inherited.
  ZB_CLASS(TzbBaseTokenIndexTableEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTokenIndexTableEngine, TzbFulltextIndexTableEngine*,
                                TzbBaseTokenIndexDescriptor*, TzbBaseTransaction*)

 public:
  // Receives the index engine but no hub, so ParentTokenIndexHubTableEngine() is nil until
  // construction has ended.
  TzbBaseTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor,
                               TzbBaseTransaction* aTrans);
  ~TzbBaseTokenIndexTableEngine() override;

  // For a token index directly under the index engine; the overload below is for one inside a hub.
  // The pointer type of aParent alone decides between them, so a bare nullptr would be ambiguous.
  static std::unique_ptr<TzbBaseTokenIndexTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                 TzbBaseTokenIndexDescriptor* aDescriptor,
                                                                 TzbBaseTransaction* aTrans);
  static std::unique_ptr<TzbBaseTokenIndexTableEngine> CreateFor(TzbTokenIndexHubTableEngine* aParent,
                                                                 TzbBaseTokenIndexDescriptor* aDescriptor,
                                                                 TzbBaseTransaction* aTrans);

  TzbFulltextIndexTableEngine* ParentFulltextIndexTableEngine() const noexcept {
    return btiteParentFulltextIndexTableEngine;
  }
  // Nil for the hub at the top of the index; a member made through a hub can reach its siblings by
  // this link.
  TzbTokenIndexHubTableEngine* ParentTokenIndexHubTableEngine() const noexcept {
    return btiteParentTokenIndexHubTableEngine;
  }
  TzbBaseTokenIndexDescriptor* TokenIndexDescriptor() const noexcept { return btiteTokenIndexDescriptor; }
  TzbTokenFilterHubTableEngine* TokenFilterHub() const noexcept { return btiteTokenFilterHub.get(); }
  int32_t TokenFilterCount() const noexcept;
  // Nil without a hub; -1 the hub; otherwise its member.
  TzbBaseTokenFilterTableEngine* btiteGetTokenFilter(int32_t aInx) const;

 private:
  TzbFulltextIndexTableEngine* btiteParentFulltextIndexTableEngine;
  TzbTokenIndexHubTableEngine* btiteParentTokenIndexHubTableEngine = nullptr;
  TzbBaseTokenIndexDescriptor* btiteTokenIndexDescriptor;
  // Filters that belong to this token index alone. Two token indices of one full-text index can
  // therefore be given differently filtered tokens.
  std::unique_ptr<TzbTokenFilterHubTableEngine> btiteTokenFilterHub;
};

// Groups token indices and is one itself, so hubs can be nested and a hub can have filters of its
// own.
class TzbTokenIndexHubTableEngine : public TzbBaseTokenIndexTableEngine {
  ZB_CLASS(TzbTokenIndexHubTableEngine, TzbBaseTokenIndexTableEngine)

 public:
  // The base descriptor type is dictated by the token index family; the field below keeps the same
  // descriptor as a hub descriptor.
  TzbTokenIndexHubTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor,
                              TzbBaseTransaction* aTrans);
  ~TzbTokenIndexHubTableEngine() override;

  static std::unique_ptr<TzbTokenIndexHubTableEngine> CreateFor(TzbFulltextIndexTableEngine* aParent,
                                                                TzbTokenIndexHubDescriptor* aDescriptor,
                                                                TzbBaseTransaction* aTrans);

  TzbTokenIndexHubDescriptor* TokenIndexHubDescriptor() const noexcept { return tihteTokenIndexHubDescriptor; }
  // Counts direct members only. A nested hub counts as one, whatever it contains.
  int32_t TokenIndexCount() const noexcept { return static_cast<int32_t>(tihteTokenIndexs.size()); }
  // -1 is the hub itself.
  TzbBaseTokenIndexTableEngine* tihteGetTokenIndex(int32_t aInx) const;

 protected:
  // Hook for building tihteTokenIndexs, through the CreateFor overload that takes a hub when the
  // members are to know their parent.
  virtual void CreateTokenIndexes(TzbBaseTransaction* aTrans);

 private:
  TzbTokenIndexHubDescriptor* tihteTokenIndexHubDescriptor;
  std::vector<std::unique_ptr<TzbBaseTokenIndexTableEngine>> tihteTokenIndexs;
};

// Needed because the token index below owns a handler while the handler's own family signature
// names the token index.
class TzbBaseBitArrayStorageHandlerTableEngine;

// Connects a token index with its two index engines and the handler that keeps the bit arrays. The
// handler is owned; the index engines are only referred to.
class TzbBitArrayTokenIndexTableEngine : public TzbBaseTokenIndexTableEngine {
  ZB_CLASS(TzbBitArrayTokenIndexTableEngine, TzbBaseTokenIndexTableEngine)

 public:
  TzbBitArrayTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor,
                                   TzbBaseTransaction* aTrans);
  // Out of line because the storage handler class is still incomplete here and the unique_ptr has
  // to delete it.
  ~TzbBitArrayTokenIndexTableEngine() override;

  TzbBitArrayTokenIndexDescriptor* BitArrayTokenIndexDescriptor() const noexcept {
    return batiteBitArrayTokenIndexDescriptor;
  }
  // Nil when the descriptor names none.
  TzbBaseBitArrayStorageHandlerTableEngine* BitArrayStorageHandlerTableEngine() const noexcept {
    return batiteBitArrayStorageHandlerTableEngine.get();
  }
  // In the full-text indices engine; nil without the index.
  TzbBaseIndexEngine* IndexEngine() const noexcept { return batiteIndexEngine; }
  // The index engine is attached from outside and may be set again later. Ownership does not pass,
  // so the pointer has to be replaced or set to nil before the engine it names is destroyed.
  void SetIndexEngine(TzbBaseIndexEngine* aValue) noexcept { batiteIndexEngine = aValue; }
  TzbBaseIndexEngine* ReverseIndexEngine() const noexcept { return batiteReverseIndexEngine; }
  // Set independently of the main one, so having IndexEngine() does not imply having this one.
  // Each needs its own check for nil.
  void SetReverseIndexEngine(TzbBaseIndexEngine* aValue) noexcept { batiteReverseIndexEngine = aValue; }

 private:
  TzbBitArrayTokenIndexDescriptor* batiteBitArrayTokenIndexDescriptor;
  std::unique_ptr<TzbBaseBitArrayStorageHandlerTableEngine> batiteBitArrayStorageHandlerTableEngine;
  TzbBaseIndexEngine* batiteIndexEngine = nullptr;
  TzbBaseIndexEngine* batiteReverseIndexEngine = nullptr;
};

// Keeps its tokens in an index of the table itself, which is why it has neither a storage handler
// nor index engines of its own.
class TzbMainIndexTokenIndexTableEngine : public TzbBaseTokenIndexTableEngine {
  ZB_CLASS(TzbMainIndexTokenIndexTableEngine, TzbBaseTokenIndexTableEngine)

 public:
  // The way to the table's indices leads through the parents: index engine, then table engine,
  // then its MainIndicesEngine().
  TzbMainIndexTokenIndexTableEngine(TzbFulltextIndexTableEngine* aParent, TzbBaseTokenIndexDescriptor* aDescriptor,
                                    TzbBaseTransaction* aTrans);

  TzbMainIndexTokenIndexDescriptor* MainIndexTokenIndexDescriptor() const noexcept {
    return mititeMainIndexTokenIndexDescriptor;
  }
  // The table's main index the tokens are kept in; nil when the table has
  // no such index.
  TzbBaseIndexEngine* MainIndexEngine() const noexcept { return mititeMainIndexEngine; }

 private:
  TzbMainIndexTokenIndexDescriptor* mititeMainIndexTokenIndexDescriptor;
  // There is no setter, unlike for the bit-array token index, so outside code cannot attach an
  // index later. Not owned: it is part of the table's indices.
  TzbBaseIndexEngine* mititeMainIndexEngine = nullptr;
};

// --- bit arrays -------------------------------------------------------------

class TzbBaseBitArrayStorageHandlerTableEngine : public TzbBaseRegisterableEngine {
  // The first argument type is the bit-array token index and not the index engine as in the other
  // families, because a handler serves exactly one token index.
  ZB_CLASS(TzbBaseBitArrayStorageHandlerTableEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseBitArrayStorageHandlerTableEngine, TzbBitArrayTokenIndexTableEngine*,
                                TzbBaseBitArrayStorageHandlerDescriptor*, TzbBaseTransaction*)

 public:
  // Only stores two pointers, hence noexcept. The transaction is unused here but stays in the list
  // because the family's signature requires it.
  TzbBaseBitArrayStorageHandlerTableEngine(TzbBitArrayTokenIndexTableEngine* aParent,
                                           TzbBaseBitArrayStorageHandlerDescriptor* aDescriptor,
                                           TzbBaseTransaction* /*aTrans*/) noexcept
      : bbashBitArrayStorageHandlerDescriptor(aDescriptor), bbashParentBitArrayTokenIndexTableEngine(aParent) {}

  // Nil for a nil descriptor.
  static std::unique_ptr<TzbBaseBitArrayStorageHandlerTableEngine> CreateFor(
      TzbBitArrayTokenIndexTableEngine* aParent, TzbBaseBitArrayStorageHandlerDescriptor* aDescriptor,
      TzbBaseTransaction* aTrans);

  TzbBaseBitArrayStorageHandlerDescriptor* BitArrayStorageHandlerDescriptor() const noexcept {
    return bbashBitArrayStorageHandlerDescriptor;
  }
  TzbBitArrayTokenIndexTableEngine* ParentBitArrayTokenIndexTableEngine() const noexcept {
    return bbashParentBitArrayTokenIndexTableEngine;
  }

  // aBit is 0 .. 524287. SetBit and ClearBit raise 9729 "Key violation."
  // for a bit already set or not set; ClearBit answers whether the array
  // went with its last bit. CreateNew makes an array with aBit set.
  virtual void SetBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) = 0;
  // After an answer of true, aRefNr no longer names an array, and the caller must drop the
  // reference it keeps. With false the array still has at least one bit set and the reference
  // stays good.
  virtual bool ClearBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) = 0;
  // The result is the aRefNr for later SetBit and ClearBit calls. An array starts with one bit and
  // goes with its last, so an empty array is never kept: the first bit of a segment needs
  // CreateNew, not SetBit.
  virtual int64_t CreateNew(TzbBaseTransaction* aTrans, uint32_t aBit) = 0;

 private:
  TzbBaseBitArrayStorageHandlerDescriptor* bbashBitArrayStorageHandlerDescriptor;
  TzbBitArrayTokenIndexTableEngine* bbashParentBitArrayTokenIndexTableEngine;
};

// The bit arrays as BLOBs of the full-text BLOB engine. A change touches the
// bit's byte and the count only.
class TzbSimpleBitArrayStorageHandlerTableEngine : public TzbBaseBitArrayStorageHandlerTableEngine {
  // For bit 10 the byte is 4 + 10 div 8 = 5 and the mask 1 shl 2 = 4, so a new array with just
  // this bit is 6 bytes long: the count 1, a zero byte and a byte of 4. The highest bit, 524287,
  // lies in byte 65539 with mask 128, so an array is at most 65540 bytes.
  ZB_CLASS(TzbSimpleBitArrayStorageHandlerTableEngine, TzbBaseBitArrayStorageHandlerTableEngine)

 public:
  // 9999 when the full-text table engine has no BLOB engine.
  TzbSimpleBitArrayStorageHandlerTableEngine(TzbBitArrayTokenIndexTableEngine* aParent,
                                             TzbBaseBitArrayStorageHandlerDescriptor* aDescriptor,
                                             TzbBaseTransaction* aTrans);

  TzbBaseBlobEngine* BlobEngine() const noexcept { return sbashBlobEngine; }

  // The byte and the count change together, under the one transaction passed in. If only one were
  // stored, the count would no longer tell when the last bit has gone.
  void SetBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) override;
  // A bit beyond the end of the array counts as not set, since the array is only as long as its
  // highest byte written. Clearing one therefore raises 9729 as well.
  bool ClearBit(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aBit) override;
  int64_t CreateNew(TzbBaseTransaction* aTrans, uint32_t aBit) override;

 private:
  // The count can be read without looking at the bit bytes, so finding out whether a bit is the
  // last one costs the same for a long array as for a short one.
  int32_t ReadCount(TzbBaseTransaction* aTrans, int64_t aRefNr);
  // Fetches one byte, so that testing or changing a bit does not load an array that may be over 64
  // KB long.
  uint8_t ReadByte(TzbBaseTransaction* aTrans, int64_t aRefNr, uint32_t aOffset);

  // Borrowed from the full-text table engine, which owns it and destroys its index engines, and
  // with them this handler, before it.
  TzbBaseBlobEngine* sbashBlobEngine;
};

// Catch one value a BLOB read writes, so that no buffer of the BLOB's size
// is needed. Any other write size is an internal error.
class TzbCountStream : public TStream {
 public:
  int32_t Read(void* aBuffer, int32_t aCount) override;
  // Expects the whole 32-bit count in a single call. A read that delivered it in pieces, say 2 + 2
  // bytes, would not be accepted.
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;

  int32_t csCount = 0;
  // Tells a stored count of 0 from no count received at all, as csCount is 0 in both cases. It
  // starts false, so a fresh stream is needed for each read, or the field must be reset.
  bool csWritten = false;
};

// The counterpart for a single bit byte: the accepted write size is 1 where the stream above takes
// 4.
class TzbCurrentByteStream : public TStream {
 public:
  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;

  // Starts as 0, which equals eight clear bits, the meaning of a byte that lies beyond the end of
  // an array.
  uint8_t cbsCurrentByte = 0;
  // Separates a stored byte of 0 from a read that delivered nothing, for example at an offset past
  // the end.
  bool cbsWritten = false;
};

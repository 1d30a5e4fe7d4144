#pragma once
// Reading one full-text index back by word: the record references of an
// exact word, of every word beginning with a prefix, or of every entry.
//
// The search word goes through the same filters the index's token source
// applies when it writes (the full-text index's filters, then those of the
// token index hubs and of the token index itself) and the same truncation,
// so that it meets the stored form. An extractor's own filters belong to
// one field's text and are not applied to a word searched in all of them.
// A main-index token index is read when the full-text index has one, else
// its first bit-array token index with a forward index; the bits of a bit
// array are locations, which the full-text index's location index turns
// into record references.
//
// Lengths and counts read from the index blocks and bit arrays are checked
// before use: a damaged one raises 8962 "Full-text index is damaged: ...".

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/zbllWideString.h"
#include "foundation/zbllWideStringList.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "storage/zbseFulltextEngineTable.h"

ZB_DECLARE_EXCEPTION(EzbFulltextIndexReaderException, EzbFulltextTableEngineException);

class TzbBaseIndexEngine;

class TzbFulltextIndexReader {
 public:
  // aIndex of aTableEngine; 10004 when it has no token index that can be read.
  TzbFulltextIndexReader(TzbFulltextTableEngine* aTableEngine, int32_t aIndex);
  ~TzbFulltextIndexReader();
  TzbFulltextIndexReader(const TzbFulltextIndexReader&) = delete;
  TzbFulltextIndexReader& operator=(const TzbFulltextIndexReader&) = delete;

  TzbFulltextIndexTableEngine* FulltextIndex() const noexcept { return firIndex; }
  // Whether the index read is a bit-array token index.
  bool ReadsBitArrays() const noexcept { return firBitArrays != nullptr; }

  // aWord as the index stores it: filtered and truncated; several words
  // when a filter splits it, none when the filters drop it.
  std::vector<TzbWideString> StoredForms(const TzbWideString& aWord);

  // The references of the records holding aWord (with aPrefix every word
  // beginning with it). A word the filters split into several is the
  // records holding all of them; one they drop finds nothing.
  std::set<int64_t> Find(TzbBaseTransaction* aTrans, const TzbWideString& aWord, bool aPrefix);
  // The references of every entry.
  std::set<int64_t> All(TzbBaseTransaction* aTrans);

 private:
  enum class TMatch { All, Exact, Prefix };
  std::set<int64_t> Read(TzbBaseTransaction* aTrans, const TzbWideString& aStored, TMatch aMatch);
  std::set<int64_t> ReadMain(TzbBaseTransaction* aTrans, const TzbWideString& aStored, TMatch aMatch);
  std::set<int64_t> ReadBitArrays(TzbBaseTransaction* aTrans, const TzbWideString& aStored, TMatch aMatch);
  void ReadBits(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint16_t aSegment, std::set<uint32_t>& aLocations);
  void AddRecordsAt(TzbBaseTransaction* aTrans, uint32_t aLocation, std::set<int64_t>& aRefs);
  // The stored token length of an entry's key, checked against the key's room.
  uint16_t StoredLength(const uint8_t* aLengthField, uint32_t aRoom) const;

  TzbFulltextTableEngine* firTableEngine;
  TzbFulltextIndexTableEngine* firIndex;
  TzbMainIndexTokenIndexTableEngine* firMain = nullptr;
  TzbBitArrayTokenIndexTableEngine* firBitArrays = nullptr;
  // The cursor-side filter chains, fed one search word at a time.
  std::unique_ptr<TzbFulltextCursorEngine> firCursorEngine;
  class TWordSource;
  std::unique_ptr<TWordSource> firSource;
  std::unique_ptr<TzbBaseTokenSourceCursorEngine> firIndexFilters;
  std::vector<std::unique_ptr<TzbBaseTokenSourceCursorEngine>> firChain;
  TzbBaseTokenSourceCursorEngine* firLast = nullptr;
  uint32_t firMaxTokenSize = 0;
  TzbIntf<IzbWideStringTransformer> firTransformer;
};

/*
 * Resolves an index name to either a full-text index or an ordinary one and walks the record
 * references it yields. SetIndex drops the earlier choice and its range, tries the full-text
 * engine first, and then keeps either a reader or an index engine, never both. SetRange stores one
 * word, whole or as a prefix, and IterateIndex passes it to the reader. An ordinary index is
 * walked from its beginning without a range. The calls therefore go SetIndex, an optional
 * SetRange, then IterateIndex, with the transaction current at the time of the walk.
 */
#include "sql/access/zbsqlFullTextIndex.h"

#include <cctype>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "platform/zbVariant.h"
#include "storage/zbseFulltextEngineReader.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

TzbSqlFullTextIndexTable::TzbSqlFullTextIndexTable(TzbBaseTransaction* aTrans, TzbBaseIndicesEngine* aMainIndices,
                                                   TzbFulltextTableEngine* aFulltext)
    : fiTrans(aTrans), fiMainIndices(aMainIndices), fiFulltext(aFulltext) {}

// Defined here because the header only forward-declares the reader, and unique_ptr needs the
// complete type to delete it.
TzbSqlFullTextIndexTable::~TzbSqlFullTextIndexTable() = default;

bool TzbSqlFullTextIndexTable::HasFulltextIndex(TzbFulltextTableEngine* aFulltext, const std::string& aIndexName) {
  if (!aFulltext || aIndexName.empty()) return false;
  TzbFulltextDescriptor* descriptor = aFulltext->FulltextDescriptor();
  for (int32_t i = 0; i < aFulltext->FulltextIndexCount(); ++i)
    if (SameTextAscii(descriptor->FulltextIndex(i)->Name(), aIndexName)) return true;
  return false;
}

void TzbSqlFullTextIndexTable::SetIndex(const std::string& aIndexName) {
  // The old selection goes before the lookup, so an unknown name leaves no index selected, and a
  // later IterateIndex raises NotSupported.
  ClearRange();
  fiReader.reset();
  fiFulltextIndex = -1;
  fiIndex = nullptr;
  if (aIndexName.empty()) return;
  if (fiFulltext) {
    TzbFulltextDescriptor* descriptor = fiFulltext->FulltextDescriptor();
    for (int32_t i = 0; i < fiFulltext->FulltextIndexCount(); ++i) {
      if (!SameTextAscii(descriptor->FulltextIndex(i)->Name(), aIndexName)) continue;
      fiReader = std::make_unique<TzbFulltextIndexReader>(fiFulltext, i);
      fiFulltextIndex = i;
      return;
    }
  }
  if (fiMainIndices)
    if (auto* indices = dynamic_cast<TzbBaseIndicesDescriptor*>(fiMainIndices->Descriptor())) {
      const int32_t number = indices->GetIndexFromName(aIndexName);
      if (number >= 0 && number < fiMainIndices->IndexCount()) {
        fiIndex = fiMainIndices->Index(number);
        return;
      }
    }
  throw EzbSqlFullTextIndexException(zbErr::IndexDoesNotExist);
}

void TzbSqlFullTextIndexTable::SetRange(const std::vector<Variant>& aStartValues,
                                        const std::vector<Variant>& aEndValues, int32_t aLowCount,
                                        int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                                        int32_t aPartialLength) {
  // The earlier range goes even when the new one is refused, so a walk after a refusal covers the
  // whole index.
  ClearRange();
  // A word's entries are all a full-text index can range over.
  if (fiFulltextIndex < 0 || aLowCount != 1 || aHighCount != 1 || aStartValues.empty() || aEndValues.empty() ||
      !aIncludeLowLimit || !aIncludeHighLimit || aPartialLength < 0)
    throw EzbSqlFullTextIndexException(zbErr::NotSupported);
  // For the word "house", a partial length of 3 stores "hou" as a prefix and 5 stores "house" as a
  // prefix, while 0 or 9 stores "house" as an exact word.
  std::u16string word = aStartValues[0].AsWideString();
  if (word != aEndValues[0].AsWideString()) throw EzbSqlFullTextIndexException(zbErr::NotSupported);
  // As the key compares: the first aPartialLength characters of both sides,
  // so a partial length beyond the word's leaves only the word itself.
  const bool prefix = aPartialLength > 0 && static_cast<size_t>(aPartialLength) <= word.size();
  if (prefix) word.resize(static_cast<size_t>(aPartialLength));
  fiWord = std::move(word);
  fiPrefix = prefix;
  fiHasRange = true;
}

void TzbSqlFullTextIndexTable::ClearRange() {
  fiHasRange = false;
  fiWord.clear();
  fiPrefix = false;
}

void TzbSqlFullTextIndexTable::IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) {
  if (fiReader) {
    // The references are gathered into a set before the first visit, so a record found under
    // several words is visited once.
    const std::set<int64_t> refs =
        fiHasRange ? fiReader->Find(fiTrans, fiWord, fiPrefix) : fiReader->All(fiTrans);
    for (int64_t ref : refs)
      if (!aVisit(ref)) return;
    return;
  }
  if (!fiIndex) throw EzbSqlFullTextIndexException(zbErr::NotSupported);
  // The path holds the walk's position: SetToBof puts it before the first entry, and each NextKey
  // moves it on and leaves the record reference in RefNr.
  auto path = fiIndex->CreateIndexPath();
  path->SetToBof();
  while (fiIndex->NextKey(fiTrans, path.get(), nullptr))
    if (!aVisit(path->RefNr)) return;
}

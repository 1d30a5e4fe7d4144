#pragma once
// The full-text search's view of a stored table: its full-text indices
// (read back through the full-text engine) and its ordinary indices, chosen
// by name. This is what the table proxy hands the full-text search.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/zbllException.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlFullTextTable.h"

class TzbBaseIndexEngine;
class TzbBaseIndicesEngine;
class TzbBaseTransaction;
class TzbFulltextIndexReader;
class TzbFulltextTableEngine;

ZB_DECLARE_SQL_EXCEPTION(EzbSqlFullTextIndexException);

class TzbSqlFullTextIndexTable : public TzbSqlFullTextTable {
 public:
  // aFulltext is nil for a table without full-text indices; aMainIndices
  // nil for one without indices. The engines and aTrans outlive this.
  TzbSqlFullTextIndexTable(TzbBaseTransaction* aTrans, TzbBaseIndicesEngine* aMainIndices,
                           TzbFulltextTableEngine* aFulltext);
  ~TzbSqlFullTextIndexTable() override;
  // The transaction the next walks read in (a table proxy's cursor hands
  // over its active one for each walk).
  void SetTransaction(TzbBaseTransaction* aTrans) noexcept { fiTrans = aTrans; }
  // Whether aIndexName (ignoring ASCII case) is a full-text index of the
  // engine.
  static bool HasFulltextIndex(TzbFulltextTableEngine* aFulltext, const std::string& aIndexName);

  // A full-text index's name before an ordinary index's, both ignoring
  // ASCII case; 9997 "Index does not exist." for neither. Clears the range.
  void SetIndex(const std::string& aIndexName) override;
  bool CurrentIndexIsFulltext() override { return fiFulltextIndex >= 0; }
  // On a full-text index: one word, both ends the same and inclusive; a
  // partial length makes it the prefix of that many characters of the
  // word. Anything else is refused with 12289.
  void SetRange(const std::vector<Variant>& aStartValues, const std::vector<Variant>& aEndValues,
                int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                int32_t aPartialLength) override;
  void ClearRange() override;
  // A full-text index visits each record reference once, ascending; an
  // ordinary index its entries in key order; the natural order has no
  // entries to visit (12289).
  void IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) override;

 private:
  TzbBaseTransaction* fiTrans;
  TzbBaseIndicesEngine* fiMainIndices;
  TzbFulltextTableEngine* fiFulltext;
  int32_t fiFulltextIndex = -1;
  TzbBaseIndexEngine* fiIndex = nullptr;
  std::unique_ptr<TzbFulltextIndexReader> fiReader;
  bool fiHasRange = false;
  std::u16string fiWord;
  bool fiPrefix = false;
};

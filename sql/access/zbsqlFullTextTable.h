#pragma once
// What the full-text search reads of a table.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zbVariant.h"

// What the full-text search reads of a table: the table proxy's index
// selection and the word ranges of a full-text index. A range of one word
// with a partial length of the word's length is a prefix range; without a
// range the index yields every entry. Used by one thread at a time.
class TzbSqlFullTextTable {
 public:
  virtual ~TzbSqlFullTextTable() = default;

  // Selects the index by name; the empty name selects the natural order.
  virtual void SetIndex(const std::string& aIndexName) = 0;
  virtual bool CurrentIndexIsFulltext() = 0;
  // Limits the current index to the keys between the first aLowCount start
  // values and the first aHighCount end values; aPartialLength > 0 compares
  // only that many leading characters of the last key field given.
  virtual void SetRange(const std::vector<Variant>& aStartValues, const std::vector<Variant>& aEndValues,
                        int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit,
                        bool aIncludeHighLimit, int32_t aPartialLength) = 0;
  virtual void ClearRange() = 0;
  // Calls aVisit with the record reference of every entry of the current
  // index and range until it answers False.
  virtual void IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) = 0;
};

#pragma once
// What row ranges and the nested-loop join ask of an open table: its
// indices and their key fields, choosing an index and a key range on it,
// iterating the records of that range, and the all-Null record of an outer
// join. The SQL engine's table proxy implements it over a server cursor;
// until it exists, tests stand in with in-memory tables.
//
// A proxy belongs to one statement and is used by the thread that runs it;
// the field proxies it hands out read its current record.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbVariant.h"

class TzbLocaleDescriptor;
class TzbSqlFieldProxy;
class TzbSqlNode;

using TzbSqlVariantArray = std::vector<Variant>;

// One key field of an index, in key order.
struct TzbSqlIndexSegmentInfo {
  int32_t FieldNo = 0;
  bool IgnoreCase = false;
  bool Ascending = true;
  bool IsTextKey = false;
  uint8_t NullBehaviour = 0;
  TzbLocaleDescriptor* siLocale = nullptr;  // not owned
};

// Called for each record of an iteration with that record current; False
// ends the iteration. aObject is the iterating object, aCookie its datum.
struct TzbSqlTableIterator {
  bool (*Code)(void* aObject, void* aCookie) = nullptr;
  void* Object = nullptr;
  bool operator()(void* aCookie) const { return Code(Object, aCookie); }
};

class TzbSqlTableProxy : public TzbObject {
  ZB_CLASS(TzbSqlTableProxy, TzbObject)

 public:
  ~TzbSqlTableProxy() override = default;

  // The node that opened the table (a join table expression, a SELECT...);
  // nil when none is known.
  virtual TzbSqlNode* Owner() { return nullptr; }

  // Indices, external ones included, by position and by name.
  virtual int32_t IndexCount() = 0;
  virtual std::string IndexName(int32_t aIndex) = 0;
  virtual bool IndexExists(const std::string& aIndexName) = 0;
  // aSegmentInfo gets one entry per key field in key order; aFiltered is
  // True for an index with a filter.
  virtual void GetIndexProperties(const std::string& aIndexName, bool& aDups, bool& aFiltered,
                                  int32_t& aIndexFieldCount,
                                  std::vector<TzbSqlIndexSegmentInfo>& aSegmentInfo,
                                  std::string& aConstraintName) = 0;

  // Selects the index for ranges and iteration; the empty name selects the
  // natural record order.
  virtual void SetIndex(const std::string& aIndexName) = 0;
  // Limits the current index to the keys from the start key (the first
  // aLowCount values) to the end key (the first aHighCount values), in
  // index order; a count of 0 leaves that end open, and a key shorter than
  // the index matches every value of the fields it leaves out. With
  // aPartialLength > 0 only that many leading characters of the last given
  // field compare. The values must be storable in their key fields.
  virtual void SetRange(const TzbSqlVariantArray& aStartValues,
                        const TzbSqlVariantArray& aEndValues, int32_t aLowCount,
                        int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                        int32_t aPartialLength) = 0;
  virtual void ClearRange() = 0;
  // Calls aIterator for every record of the current index and range, in
  // index order or backwards, with the record current, until it answers
  // False or the records end.
  virtual void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward,
                       bool aCopyData) = 0;

  // Positioning in the current order and range; False when there is none.
  virtual bool First() = 0;
  virtual bool Next() = 0;
  // Makes the current record one whose fields are all Null.
  virtual void NullRecord() = 0;

  // The field with that number (the FieldNo of a key segment), and the
  // field at a position of the table's field list.
  virtual TzbSqlFieldProxy* FieldNC(int32_t aFieldNo) = 0;
  virtual TzbSqlFieldProxy* FieldC(int32_t aIndex) = 0;

 protected:
  TzbSqlTableProxy() noexcept = default;
};

// Grouping and aggregates of a SELECT. A grouped query hashes its groups
// as the rows come, each row made in the grouping table's record buffer
// as the sorted pass writes it and each group with its own accumulators,
// within the statement's memory budget; the groups are brought into the
// sort's order by the sort's keys and written from the record that shows
// each. Past the budget, over keys without such a hash, or when the sort
// would keep apart rows the hash holds to be one group, it writes one row
// per source row into the grouping table (the GROUP BY columns, then one
// column per aggregate argument), brings it into group order (an index of
// its own when one base table could be read in that order, else a sort)
// and feeds the aggregates in one pass, writing a result row at each
// change of group.
// An ungrouped query feeds its aggregates straight from the row builder,
// or through an aggregate table when a result column mixes an aggregate
// with other terms; COUNT(*) over one table alone takes the record count.
#include "sql/exec/zbsqlTableExpGroup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerTableCursor.h"
#include "foundation/zbllErrorCodes.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSorter.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "storage/zbsrServerServices.h"

bool zbSqlInsideStatement(const TzbSqlNode* aNode);

bool zbIsSortableFieldType(TzbFieldType aType);

// The aggregates a build feeds, in the order met; the nodes stay the
// tree's.
class TzbSqlAggregateList {
 public:
  static constexpr bool FOwnsItems = false;

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  TzbSqlAggregate* GetItem(int32_t aIndex) const { return fItems.at(static_cast<size_t>(aIndex)); }
  // Only counts of rows, or of the first grouping column, can be answered
  // from an index's keys without the records.
  bool NeedToReadRecords(TzbSqlContext* aContext, TzbSqlFieldProxy* aFirstGroupField) const {
    for (TzbSqlAggregate* aggregate : fItems) {
      if (aggregate->AgFunction() != agCount) return true;
      TzbSqlSimpleExpression* argument = aggregate->SimpleExpression();
      if (!argument) continue;
      TzbSqlFieldProxy* field = nullptr;
      if (!argument->IsField(aContext, field) || !field || !aFirstGroupField || field != aFirstGroupField ||
          field->Name() != aFirstGroupField->Name())
        return true;
    }
    return false;
  }

  void clear() noexcept { fItems.clear(); }
  void push_back(TzbSqlAggregate* aItem) { fItems.push_back(aItem); }
  size_t size() const noexcept { return fItems.size(); }
  bool empty() const noexcept { return fItems.empty(); }
  TzbSqlAggregate* operator[](size_t aIndex) const noexcept { return fItems[aIndex]; }
  auto begin() const noexcept { return fItems.begin(); }
  auto end() const noexcept { return fItems.end(); }
  const std::vector<TzbSqlAggregate*>& Items() const noexcept { return fItems; }

 private:
  std::vector<TzbSqlAggregate*> fItems;
};

namespace {

[[noreturn]] void TableExpGroupAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

constexpr int32_t kGroupCheckRows = 4096;
constexpr int32_t kTableCheckRows = 1024;
// A limit no fill reaches: the row builder keeps it only while the rows
// come in the order asked for, which is all it tells.
constexpr int64_t kOrderOnly = std::numeric_limits<int64_t>::max();

using TTableExpGroupTableGuard = std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)>;

void TableExpGroupFreeTable(TzbSqlTableProxy* aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

TTableExpGroupTableGuard Guard(TzbSqlTableProxy* aTable) { return TTableExpGroupTableGuard(aTable, &TableExpGroupFreeTable); }

TzbSqlSimpleExpression* ColumnExpression(TzbSqlSELECT& aSelect, int32_t aIndex) {
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aSelect.Columns().GetColumn(aIndex)->Info());
  if (!expression) TableExpGroupAssertionFailure(__LINE__);
  return expression;
}

// The column reference the expression begins with; nil when it begins with
// anything else, a function call included.
TzbSqlFieldRef* LeadingColumnRef(TzbSqlSimpleExpression* aExpression) {
  aExpression = zbSqlSelectedValue(aExpression);
  if (aExpression->TermCount() == 0) return nullptr;
  TzbSqlTerm* term = aExpression->GetTerm(0);
  if (term->FactorCount() == 0) return nullptr;
  auto* column = dynamic_cast<TzbSqlFacColumn*>(term->GetFactor(0));
  TzbSqlFieldRef* ref = column ? column->FieldRef() : nullptr;
  if (!ref || ref->HasArgs()) return nullptr;
  return ref;
}

// Whether the expression reads a column outside its aggregates (nested
// queries aside).
bool ReadsBareColumn(TzbSqlSimpleExpression* aExpression, TzbSqlContext* aContext) {
  bool found = false;
  aExpression->Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode);
        if (!found && ref && !ref->IsOwnedByAggregate() && ref->GetField(aContext, true)) found = true;
      },
      nullptr, false);
  return found;
}

[[noreturn]] void UngroupedColumnError(TzbSqlSimpleExpression* aExpression) {
  TzbSqlNode::SQLError("Column references must either be in aggregate functions or grouped on: \"" +
                       zbSqlTrimmed(zbSqlSelectedValue(aExpression)->ToString()) + "\"");
}

void CheckArgumentType(TzbSqlAggregate* aAggregate, TzbSqlContext* aContext) {
  TzbSqlSimpleExpression* argument = aAggregate->SimpleExpression();
  if (argument && !aAggregate->ValidType(argument->GetType(aContext)))
    throw EzbInternalSQLException(std::string("The ") + zbSqlAggFunctionNames[aAggregate->AgFunction()] +
                                  " aggregate function requires a numeric expression as its argument.");
}

bool IsIntegerType(TzbFieldType aType) {
  switch (aType) {
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
    case zbtRecRev:
      return true;
    default:
      return false;
  }
}

bool IsTextType(TzbFieldType aType) {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString || aType == zbtNullString ||
         aType == zbtWideString;
}

void AddPlainField(TzbSqlFieldDefList& aDefs, const std::string& aName, TzbFieldType aType, int32_t aSize,
                   int32_t aDecimals, bool aAggregate, TObject* aExpression) {
  aDefs.AddField(aName, "", aType, aSize, aDecimals, 1, 1, false, dtNull, Variant::Null(), false, nullptr,
                 aAggregate, aExpression);
}

// The intermediate column of an aggregate: an aggregate with an argument
// as its argument (so that an average of integers is the integer average,
// 0 over no rows, as when accumulated directly), COUNT(*) as a double.
void AddAggregateField(TzbSqlFieldDefList& aDefs, const std::string& aName, TzbSqlAggregate* aAggregate,
                       TzbSqlContext* aContext) {
  TzbSqlSimpleExpression* argument = aAggregate->SimpleExpression();
  if (argument) {
    const TzbFieldType type = argument->GetType(aContext);
    // A character expression reports its length as decimals too; a text
    // column has none.
    AddPlainField(aDefs, aName, type, argument->GetSize(aContext),
                  IsTextType(type) ? 0 : argument->GetDecimals(aContext), true, nullptr);
  }
  else
    AddPlainField(aDefs, aName, zbtDouble, 0, 0, true, nullptr);
}

// Column references of a grouped query pointed at the grouping table, and
// given their former fields back when the pass ends, also on failure.
class TRebinding {
 public:
  TRebinding() = default;
  TRebinding(const TRebinding&) = delete;
  TRebinding& operator=(const TRebinding&) = delete;
  ~TRebinding() { Restore(); }

  void Record(TzbSqlFieldRef* aRef, TzbSqlFieldProxy* aFormer) { fEntries.push_back({aRef, aFormer}); }
  void Restore() noexcept {
    for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it) it->Ref->SetField(it->Former);
    fEntries.clear();
  }

 private:
  struct TEntry {
    TzbSqlFieldRef* Ref;
    TzbSqlFieldProxy* Former;
  };
  std::vector<TEntry> fEntries;
};

// While a grouped pass writes its groups, the select list and HAVING read
// each group's own columns from the grouping table, and a nested query that
// binds its references again (a volatile one does at each evaluation) finds
// them too. Members go in reverse order: bindings back first, then the
// SELECT's list of grouped fields.
struct TTableExpGroupRebound {
  explicit TTableExpGroupRebound(TzbSqlSELECT& aSelect) : Back{aSelect} {}
  std::vector<std::pair<TzbSqlFieldProxy*, TzbSqlFieldProxy*>> Grouped;
  struct TBack {
    TzbSqlSELECT& Select;
    ~TBack() { Select.GroupedFields = nullptr; }
  } Back;
  TRebinding Rebinding;
};

// Every aggregate frees its accumulator when the pass ends.
class TCounters {
 public:
  explicit TCounters(const std::vector<TzbSqlAggregate*>& aList) : fList(aList) {}
  explicit TCounters(const TzbSqlAggregateList& aList) : fList(aList.Items()) {}
  TCounters(const TCounters&) = delete;
  TCounters& operator=(const TCounters&) = delete;
  ~TCounters() {
    for (TzbSqlAggregate* aggregate : fList) aggregate->DeleteCounter();
  }

 private:
  const std::vector<TzbSqlAggregate*>& fList;
};

// The aggregate factor an expression is made of alone; nil otherwise.
TzbSqlAggregate* SoleAggregate(TzbSqlSimpleExpression* aExpression) {
  aExpression = zbSqlSelectedValue(aExpression);
  if (aExpression->TermCount() != 1 || aExpression->GetTerm(0)->FactorCount() != 1) return nullptr;
  auto* factor = dynamic_cast<TzbSqlFacAgg*>(aExpression->GetTerm(0)->GetFactor(0));
  // -COUNT(*) is not the count itself.
  return factor && !factor->UnaryMinus() ? factor->Aggregate() : nullptr;
}

// Groups held in memory while the rows come. Each row is made in the
// grouping table's record buffer as the sorted pass writes it there, and
// its GROUP BY values, read back from it, find its group: two rows are one
// group when every value compares equal as the sorted pass compares them
// (under the column's locale, Nulls equal). Per group: its values as first
// read, the record the sorted pass shows the group by (the group's last in
// the sort's order) with that record's key when values that compare equal
// may differ, and one accumulator state per aggregate. Open addressing
// over group numbers.
class TTableExpGroupHash {
 public:
  static constexpr int32_t kMaxKeys = 64;
  // Group numbers stay well inside their type whatever the budget.
  static constexpr int32_t kMaxGroups = 1 << 30;

  TTableExpGroupHash(int32_t aKeys, int32_t aAggregates, size_t aRecLen, size_t aKeyLen)
      : fKeys(aKeys), fAggregates(aAggregates), fKeyLen(aKeyLen), fStride((aKeyLen + aRecLen + 7) & ~size_t{7}) {
    fSlots.assign(64, -1);
  }

  int32_t Groups() const noexcept { return fGroups; }
  const Variant* Values(int32_t aGroup) const noexcept {
    return fValues.data() + static_cast<size_t>(aGroup) * static_cast<size_t>(fKeys);
  }
  uint8_t* Key(int32_t aGroup) const noexcept {
    return fBlocks[static_cast<size_t>(aGroup) >> kBlockShift].get() +
           (static_cast<size_t>(aGroup) & kBlockMask) * fStride;
  }
  uint8_t* Record(int32_t aGroup) const noexcept { return Key(aGroup) + fKeyLen; }
  TzbSqlAggregateState& State(int32_t aGroup, int32_t aAggregate) {
    return fStates[static_cast<size_t>(aGroup) * static_cast<size_t>(fAggregates) + static_cast<size_t>(aAggregate)];
  }
  // Bytes a group costs besides what its values and states keep.
  int64_t GroupBytes() const noexcept {
    return fKeys * static_cast<int64_t>(sizeof(Variant)) + 3 * static_cast<int64_t>(sizeof(uint64_t)) +
           static_cast<int64_t>(fStride) + fAggregates * static_cast<int64_t>(sizeof(TzbSqlAggregateState));
  }

  // The group aSame accepts among those of aHash, -1 when there is none.
  template <class TSame>
  int32_t Find(uint64_t aHash, TSame&& aSame) const {
    const size_t mask = fSlots.size() - 1;
    for (size_t slot = static_cast<size_t>(aHash) & mask;; slot = (slot + 1) & mask) {
      const int32_t group = fSlots[slot];
      if (group < 0) return -1;
      if (fHashes[static_cast<size_t>(group)] == aHash && aSame(group)) return group;
    }
  }
  // A new group of aValues (not there yet), its states from aStates.
  int32_t Add(uint64_t aHash, const std::vector<Variant>& aValues, std::vector<TzbSqlAggregateState>& aStates) {
    if (static_cast<size_t>(fGroups + 1) * 2 > fSlots.size()) Grow();
    const int32_t group = fGroups++;
    if ((static_cast<size_t>(group) >> kBlockShift) == fBlocks.size())
      fBlocks.push_back(std::make_unique<uint8_t[]>(fStride << kBlockShift));
    fHashes.push_back(aHash);
    fValues.insert(fValues.end(), aValues.begin(), aValues.end());
    for (TzbSqlAggregateState& state : aStates) fStates.push_back(std::move(state));
    Place(group, aHash);
    return group;
  }

 private:
  static constexpr uint32_t kBlockShift = 10;
  static constexpr size_t kBlockMask = (size_t{1} << kBlockShift) - 1;

  void Place(int32_t aGroup, uint64_t aHash) {
    const size_t mask = fSlots.size() - 1;
    size_t slot = static_cast<size_t>(aHash) & mask;
    while (fSlots[slot] >= 0) slot = (slot + 1) & mask;
    fSlots[slot] = aGroup;
  }
  void Grow() {
    fSlots.assign(fSlots.size() * 2, -1);
    for (int32_t group = 0; group < fGroups; ++group) Place(group, fHashes[static_cast<size_t>(group)]);
  }

  int32_t fKeys;
  int32_t fAggregates;
  size_t fKeyLen;
  size_t fStride;
  int32_t fGroups = 0;
  std::vector<int32_t> fSlots;
  std::vector<uint64_t> fHashes;
  std::vector<Variant> fValues;
  std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
  std::vector<TzbSqlAggregateState> fStates;
};

// What the hash grouping has charged to the statement's budget, given back
// when it ends.
class TTableExpGroupCharge {
 public:
  explicit TTableExpGroupCharge(TzbSqlStatementMemory& aMemory) : fMemory(aMemory) {}
  TTableExpGroupCharge(const TTableExpGroupCharge&) = delete;
  TTableExpGroupCharge& operator=(const TTableExpGroupCharge&) = delete;
  ~TTableExpGroupCharge() { fMemory.Release(fCharged); }
  void ReleaseAll() noexcept {
    fMemory.Release(fCharged);
    fCharged = 0;
  }
  bool TryCharge(int64_t aBytes) noexcept {
    if (aBytes <= 0) return true;
    if (!fMemory.TryCharge(aBytes)) return false;
    fCharged += aBytes;
    return true;
  }

 private:
  TzbSqlStatementMemory& fMemory;
  int64_t fCharged = 0;
};

// An aggregate the direct road feeds itself: COUNT(*), or COUNT, SUM, AVG,
// MIN or MAX of a column copied into the grouping table's record, read there
// as the number the accumulator would take from its Variant.
struct TTableExpGroupDirectArg {
  enum TKind : uint8_t { dkRows, dkInteger, dkDouble };
  TKind Kind = dkRows;
  TzbSQLAggFunction Function = agCount;
  TzbFieldType Type = zbtInt64;
  TzbSqlFieldProxy* Field = nullptr;
};

// One group's accumulator on the direct road: the values fed, and their
// sum as a double (added in row order as the accumulator adds them) or
// their MIN or MAX.
struct TTableExpGroupDirectSum {
  int64_t Count = 0;
  double Sum = 0;
  int64_t Best = 0;
};

// The bytes of an integer column the direct road reads; 0 for other types.
size_t TableExpGroupIntegerLength(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtByte:
    case zbtInt8: return 1;
    case zbtWord16:
    case zbtInt16: return 2;
    case zbtWord32:
    case zbtInt32: return 4;
    case zbtInt64: return 8;
    default: return 0;
  }
}

// The value of an integer column's bytes (types TableExpGroupIntegerLength
// takes).
int64_t TableExpGroupReadInteger(TzbFieldType aType, const uint8_t* aBytes) noexcept {
  const auto read = [aBytes](auto aValue) {
    std::memcpy(&aValue, aBytes, sizeof(aValue));
    return static_cast<int64_t>(aValue);
  };
  switch (aType) {
    case zbtByte: return read(uint8_t{});
    case zbtWord16: return read(uint16_t{});
    case zbtWord32: return read(uint32_t{});
    case zbtInt8: return read(int8_t{});
    case zbtInt16: return read(int16_t{});
    case zbtInt32: return read(int32_t{});
    default: return read(int64_t{});
  }
}

[[noreturn]] void TableExpGroupPastBudget(const TzbSqlStatementMemory& aMemory) {
  throw EzbSqlException(zbErr::StatementMemoryExceeded, zbErrorCodeToText(zbErr::StatementMemoryExceeded) +
                                                            " (DISTINCT values of a group, " +
                                                            std::to_string(aMemory.Limit() >> 10) + " KB)");
}

// The charge of an ungrouped aggregation's value sets: on while it lives,
// and given back with it.
class TTableExpGroupRowCharge {
 public:
  TTableExpGroupRowCharge(TzbSqlContext* aContext, int64_t& aCharged, bool& aOn)
      : fContext(aContext), fCharged(aCharged), fOn(aOn) {
    fCharged = 0;
    fOn = aContext != nullptr;
  }
  TTableExpGroupRowCharge(const TTableExpGroupRowCharge&) = delete;
  TTableExpGroupRowCharge& operator=(const TTableExpGroupRowCharge&) = delete;
  ~TTableExpGroupRowCharge() {
    if (fContext) fContext->StatementMemory.Release(fCharged);
    fCharged = 0;
    fOn = false;
  }

 private:
  TzbSqlContext* fContext;
  int64_t& fCharged;
  bool& fOn;
};

// One hash grouping's reading: the row procedure's cookie.
struct TTableExpGroupHashRun {
  TzbSqlContext* Context = nullptr;
  TzbSqlRowBuilder* Builder = nullptr;
  TzbSqlTableProxy* Grouping = nullptr;
  // The GROUP BY columns copied into the grouping table's record.
  TzbSqlRecordCopier* Copier = nullptr;
  const std::vector<TzbSqlAggregate*>* Aggregates = nullptr;
  int32_t GroupCount = 0;
  // The grouping table's GROUP BY fields, with the locale each compares by.
  std::vector<TzbSqlFieldProxy*> KeyFields;
  std::vector<uint32_t> Locales;
  std::vector<uint32_t> Flags;
  // The sort's keys of the grouping table's records, and whether a row's
  // key is checked against its group's (false when values that compare
  // equal are the same bytes).
  TzbSqlRecordKeys* Keys = nullptr;
  bool CheckKeys = false;
  // A group whose rows the sort would keep apart: only the sorted pass
  // groups them as it does.
  bool Inexact = false;
  TTableExpGroupHash* Hash = nullptr;
  TTableExpGroupCharge* Charge = nullptr;
  int64_t StateBytes = 0;
  bool Refused = false;
  int32_t Rows = 0;
  std::vector<Variant> Values;
  std::vector<uint8_t> Scratch;
  std::vector<TzbSqlAggregateState> NewStates;
  // The direct road, for keys whose equal values are equal bytes: a row's
  // key is its GROUP BY fields' bytes (zero when Null) after a mask of its
  // Nulls, and the aggregates are fed from the record's bytes.
  bool Direct = false;
  size_t RawKeyLength = 0;
  std::vector<uint8_t> RawKey;
  std::vector<uint8_t> RawKeys;
  std::vector<TTableExpGroupDirectArg> Args;
  std::vector<TTableExpGroupDirectSum> Sums;
  // Per group and aggregate the MIN's or MAX's value as the column reads
  // it, when some aggregate is one.
  bool KeepBest = false;
  std::vector<Variant> Best;

  // The GROUP BY values of the grouping table's current record into
  // Values, and their hash.
  uint64_t ReadValues() {
    uint64_t hash = 0;
    for (size_t i = 0; i < KeyFields.size(); ++i) {
      Values[i] = KeyFields[i]->GetValue(true);
      zbSqlEqualityHash(Values[i], Locales[i], Flags[i], hash);
    }
    return hash;
  }
  // Values' group, -1 when there is none.
  int32_t FindGroup(uint64_t aHash) const {
    return Hash->Find(aHash, [&](int32_t aGroup) {
      const Variant* aFirst = Hash->Values(aGroup);
      for (size_t i = 0; i < KeyFields.size(); ++i)
        // 1 is equal; two Nulls are one group.
        if (zbSqlCompareVariantsNullEqual(Values[i], aFirst[i], Locales[i], Flags[i]) != 1) return false;
      return true;
    });
  }
  // The direct road's key of the grouping table's current record into
  // RawKey, and its hash.
  uint64_t ReadRawKey() {
    uint8_t* key = RawKey.data();
    uint64_t nulls = 0;
    size_t at = sizeof(uint64_t);
    for (size_t i = 0; i < KeyFields.size(); ++i) {
      TzbSqlFieldProxy* field = KeyFields[i];
      const size_t length = static_cast<size_t>(field->FieldBufferLength());
      if (field->IsNull()) {
        nulls |= uint64_t{1} << i;
        std::memset(key + at, 0, length);
      } else {
        std::memcpy(key + at, field->GetFieldBuffer(), length);
      }
      at += length;
    }
    std::memcpy(key, &nulls, sizeof(nulls));
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (size_t offset = 0; offset < RawKeyLength; offset += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, key + offset, std::min(sizeof(word), RawKeyLength - offset));
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
      hash ^= hash >> 29;
    }
    return hash ^ (hash >> 32);
  }
  int32_t FindRawGroup(uint64_t aHash) const {
    return Hash->Find(aHash, [&](int32_t aGroup) {
      return std::memcmp(RawKeys.data() + static_cast<size_t>(aGroup) * RawKeyLength, RawKey.data(), RawKeyLength) ==
             0;
    });
  }
  // The group of the grouping table's current record.
  int32_t GroupOfRecord() { return Direct ? FindRawGroup(ReadRawKey()) : FindGroup(ReadValues()); }
  // What a group costs the direct road besides the hash's own.
  int64_t DirectBytes() const {
    return static_cast<int64_t>(RawKeyLength) +
           static_cast<int64_t>(Args.size()) *
               static_cast<int64_t>(sizeof(TTableExpGroupDirectSum) + (KeepBest ? sizeof(Variant) : 0));
  }
  // The direct road's sums into the groups' states.
  void AssignStates() {
    for (int32_t group = 0; group < Hash->Groups(); ++group)
      for (size_t j = 0; j < Args.size(); ++j) {
        const size_t at = static_cast<size_t>(group) * Args.size() + j;
        const TTableExpGroupDirectSum& sum = Sums[at];
        TAggCounter* counter = Hash->State(group, static_cast<int32_t>(j)).Counter.get();
        if (!counter) TableExpGroupAssertionFailure(__LINE__);
        switch (Args[j].Function) {
          case agMin:
          case agMax: counter->Assign(sum.Count, sum.Count > 0 ? Best[at] : Variant::Null()); break;
          case agSum:
          case agAvg: counter->Assign(sum.Count, Variant(sum.Sum)); break;
          default: counter->Assign(sum.Count, Variant::Null()); break;
        }
      }
  }
  // What a group's values keep besides their Variants.
  int64_t ValueBytes() const {
    int64_t bytes = 0;
    for (const Variant& value : Values)
      if (const std::u16string* text = value.OleStr()) bytes += 2 * static_cast<int64_t>(text->size()) + 32;
    return bytes;
  }
};

// Makes the row in the grouping table's record buffer as the sorted pass's
// row builder does (the aggregates' arguments first, then the GROUP BY
// columns), finds or makes its group and feeds the group's states; past
// the budget it stops the reading and says so.
bool TableExpGroupHashRowProc(void* /*aObject*/, void* aCookie) {
  auto& run = *static_cast<TTableExpGroupHashRun*>(aCookie);
  const std::vector<TzbSqlAggregate*>& aggregates = *run.Aggregates;
  run.Grouping->Insert();
  for (size_t j = 0; j < aggregates.size(); ++j) {
    TzbSqlSimpleExpression* argument = aggregates[j]->SimpleExpression();
    const Variant value = argument ? argument->GetValue(run.Context) : Variant(int32_t(1));
    run.Grouping->FieldC(run.GroupCount + static_cast<int32_t>(j))->SetValue(value, false, true);
  }
  run.Copier->Execute();
  const uint8_t* record = run.Grouping->RecordBuffer();
  const size_t length = static_cast<size_t>(run.Grouping->RecordLen());
  const uint64_t hash = run.ReadValues();
  int32_t group = run.FindGroup(hash);
  if (group < 0) {
    if (run.Hash->Groups() >= TTableExpGroupHash::kMaxGroups ||
        !run.Charge->TryCharge(run.Hash->GroupBytes() + run.StateBytes + run.ValueBytes())) {
      run.Refused = true;
      run.Builder->StopReading();
      return true;
    }
    run.NewStates.clear();
    for (TzbSqlAggregate* aggregate : aggregates) run.NewStates.push_back(aggregate->NewState());
    group = run.Hash->Add(hash, run.Values, run.NewStates);
    std::memcpy(run.Hash->Record(group), record, length);
    run.Keys->Build(record, run.Hash->Key(group));
  } else if (run.CheckKeys) {
    // The sorted pass shows a group by its last row. Rows of one group
    // whose keys differ might have other groups' rows between them in the
    // sort's order, which the sorted pass would keep apart.
    run.Keys->Build(record, run.Scratch.data());
    uint8_t* key = run.Hash->Key(group);
    if (std::memcmp(run.Scratch.data(), key, run.Keys->KeyLength()) != 0) {
      if (run.Keys->Compare(run.Scratch.data(), key) != 0) {
        run.Inexact = true;
        run.Builder->StopReading();
        return true;
      }
      std::memcpy(key, run.Scratch.data(), run.Keys->KeyLength());
      std::memcpy(run.Hash->Record(group), record, length);
    }
  }
  for (size_t j = 0; j < aggregates.size(); ++j) {
    const int64_t held = aggregates[j]->UpdateState(run.Context, run.Hash->State(group, static_cast<int32_t>(j)));
    if (held > 0 && !run.Charge->TryCharge(held)) {
      run.Refused = true;
      run.Builder->StopReading();
      return true;
    }
  }
  if (++run.Rows % kGroupCheckRows == 0) zbCheckDeadline();
  return true;
}

// The direct road: the GROUP BY columns and the aggregates' columns copied
// into the grouping table's record, the group found by the key's bytes and
// fed from the record's; a new group takes the record as the one that
// shows it (all of a group's records share their key's bytes).
bool TableExpGroupDirectRowProc(void* /*aObject*/, void* aCookie) {
  auto& run = *static_cast<TTableExpGroupHashRun*>(aCookie);
  if (run.Rows == 0) run.Grouping->Insert();
  run.Copier->Execute();
  const uint64_t hash = run.ReadRawKey();
  int32_t group = run.FindRawGroup(hash);
  if (group < 0) {
    if (run.Hash->Groups() >= TTableExpGroupHash::kMaxGroups ||
        !run.Charge->TryCharge(run.Hash->GroupBytes() + run.StateBytes + run.DirectBytes())) {
      run.Refused = true;
      run.Builder->StopReading();
      return true;
    }
    for (size_t i = 0; i < run.KeyFields.size(); ++i) run.Values[i] = run.KeyFields[i]->GetValue(true);
    run.NewStates.clear();
    for (TzbSqlAggregate* aggregate : *run.Aggregates) run.NewStates.push_back(aggregate->NewState());
    group = run.Hash->Add(hash, run.Values, run.NewStates);
    run.RawKeys.insert(run.RawKeys.end(), run.RawKey.begin(), run.RawKey.end());
    run.Sums.resize(run.Sums.size() + run.Args.size());
    if (run.KeepBest) run.Best.resize(run.Best.size() + run.Args.size());
    const uint8_t* record = run.Grouping->RecordBuffer();
    std::memcpy(run.Hash->Record(group), record, static_cast<size_t>(run.Grouping->RecordLen()));
    run.Keys->Build(record, run.Hash->Key(group));
  }
  const size_t first = static_cast<size_t>(group) * run.Args.size();
  for (size_t j = 0; j < run.Args.size(); ++j) {
    const TTableExpGroupDirectArg& arg = run.Args[j];
    TTableExpGroupDirectSum& sum = run.Sums[first + j];
    if (arg.Kind == TTableExpGroupDirectArg::dkRows) {
      ++sum.Count;
      continue;
    }
    if (arg.Field->IsNull()) continue;
    const uint8_t* bytes = arg.Field->GetFieldBuffer();
    if (arg.Function == agMin || arg.Function == agMax) {
      // Integers alone: a double's order is left to its Variant.
      const int64_t value = TableExpGroupReadInteger(arg.Type, bytes);
      if (sum.Count == 0 || (arg.Function == agMin ? value < sum.Best : value > sum.Best)) {
        sum.Best = value;
        run.Best[first + j] = arg.Field->GetValue(true);
      }
    } else if (arg.Function != agCount) {
      double value = 0;
      if (arg.Kind == TTableExpGroupDirectArg::dkDouble)
        std::memcpy(&value, bytes, sizeof(value));
      else
        value = static_cast<double>(TableExpGroupReadInteger(arg.Type, bytes));
      sum.Sum = sum.Count == 0 ? value : sum.Sum + value;
    }
    ++sum.Count;
  }
  if (++run.Rows % kGroupCheckRows == 0) zbCheckDeadline();
  return true;
}

}  // namespace

// The builds of this unit, with the SELECT's inner state at hand.
class TzbSqlSelectBuild {
 public:
  TzbSqlSelectBuild(TzbSqlSELECT& aSelect, TzbSqlContext* aContext) : S(aSelect), Context(aContext) {}

  TzbSqlTableProxy* BuildGrouped(bool aNeedData, int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate);
  TzbSqlTableProxy* BuildAggregatesOnly(bool aNeedData, int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate);

 private:
  void LogLiveRefusal();
  void CollectAggregates();
  void EnsureRowBuilder();
  // Runs the row builder into aTarget (nil: the loop procedure decides)
  // inside a transaction of its own; with aOrder it reads in that order
  // where an index gives it, under the limit aOrderLimit, and answers
  // whether the rows came in that order.
  bool Fill(TzbSqlTableProxy* aTarget, TzbSqlRowBuilderCallback aLoopProc, void* aCookie, int32_t& aRecordsRead,
            std::unique_ptr<TzbIndexDescriptor> aOrder = nullptr, TzbSqlOrderByScope* aScope = nullptr,
            int64_t aOrderLimit = 1);
  // MIN or MAX alone over a plain column: the rows are asked in the
  // order that brings the answer first, and the column to watch.
  TzbSqlFieldProxy* MinMaxShortcut(std::unique_ptr<TzbIndexDescriptor>& aOrder, TzbSqlOrderByScope& aScope);
  void CheckGroupedSelection();
  void CheckUngroupedSelection();
  // With aGroupingTable the references of this SELECT outside aggregates
  // are pointed at its GROUP BY fields; without one any such reference
  // is refused.
  void RebindGroupedColumn(TzbSqlNode* aRoot, TzbSqlTableProxy* aGroupingTable, TRebinding& aRebinding);
  // Points the select list and HAVING at aGroupingTable's GROUP BY fields.
  void RebindToGroups(TzbSqlTableProxy* aGroupingTable, TTableExpGroupRebound& aBound);
  TzbSqlTableProxy* BuildGroupingTable();
  // The group order asked of the row builder when one base table with a
  // server cursor holds every GROUP BY column: key field i is GROUP BY
  // column i, named in aScope; text compares case-sensitively. Nil
  // otherwise.
  std::unique_ptr<TzbIndexDescriptor> BuildGroupByIndex(TzbSqlOrderByScope& aScope);
  // After a fill in group order the grouping table's own index over its
  // GROUP BY fields becomes current; False when it could not be built.
  bool IndexGroupingTable(TzbSqlTableProxy* aTable);
  // The index the grouping table is sorted by: its GROUP BY fields, text
  // compared case-sensitively when asked.
  TzbSqlTableProxy::TzbSqlIndexDescBuilder GroupByIndexBuilder(TzbSqlTableProxy* aTable);
  void SortByGroupByIndex(TzbSqlTableProxy* aTable);
  TzbSqlTableProxy* GroupRows(TzbSqlTableProxy* aGroupingTable);
  // The result of a grouped pass: with the select list and HAVING pointed at
  // aGroupingTable, inside a transaction of its own, aWrite is handed a
  // routine that writes the group whose record and states are current when
  // HAVING holds; the count of groups written goes to the log.
  template <class TWrite>
  TzbSqlTableProxy* WriteGroups(TzbSqlTableProxy* aGroupingTable, TWrite&& aWrite);
  // Whether the groups can be held by their keys' values: every GROUP BY
  // column of a type whose values hash as they compare.
  bool CanHashGroups();
  // The groups hashed as the rows come, within the statement's budget,
  // then written to the grouping table alone, sorted and emitted; nil,
  // with aRecordsRead as it was, when they do not fit.
  TzbSqlTableProxy* HashGroups(TzbSqlTableProxy* aGroupingTable, int32_t& aRecordsRead);
  // Whether every aggregate can be fed by the direct road, each from a
  // plain integer or double column of a source copied into its grouping
  // table column (COUNT(*) from none), its road into aArgs.
  bool DirectArguments(TzbSqlTableProxy* aGroupingTable, std::vector<TTableExpGroupDirectArg>& aArgs);
  // The key road of a grouped query whose aggregates are counts only: an
  // index of the one table whose leading key fields are the GROUP BY
  // columns, walked key by key without reading a record.
  struct TKeyRoad {
    TzbSqlTableProxy* Table = nullptr;
    TzbServerTableCursor* Cursor = nullptr;
    std::string Index;
    // Per result column: the GROUP BY column it shows, or -1 for a count.
    std::vector<int32_t> KeyColumn;
    // Per result column that counts: what it counts.
    enum TCount : uint8_t { ckRows, ckValues, ckDistinctValues };
    std::vector<TCount> Counts;
  };
  bool FindIterationIndex(TKeyRoad& aRoad);
  TzbSqlTableProxy* IterateKeys(TKeyRoad& aRoad);
  void EmitGroup(TzbSqlTableProxy* aResult);
  bool HavingHolds();
  TzbSqlTableProxy* BuildRowCountResult(TzbSqlTableProxy* aCandidate);
  TzbSqlTableProxy* AccumulateAggregates(bool aNeedData, int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate);
  TzbSqlTableProxy* ComputeAggregatesFromTable(bool aNeedData, int32_t& aRecordsRead);
  // ORDER BY (or all fields under IN and MATCH), then TOP and START AT.
  void Finish(TzbSqlTableProxy* aResult, bool aNeedData);
  TzbSqlTableProxy* Reuse(TzbSqlTableProxy* aResult, TzbSqlTableProxy* aCandidate);

  static bool AggregateRowProc(void* aObject, void* aCookie);
  // Feeds the current row to every aggregate and charges what their value
  // sets grew by; past the budget the statement fails, as nothing can spill.
  void UpdateAggregates();
  static std::unique_ptr<TzbIndexDescriptor> SingleColumnIndex(TzbSqlFieldProxy* aField, bool aDescending);

  TzbSqlSELECT& S;
  TzbSqlContext* Context;
  TzbSqlAggregateList Aggregates;
  std::vector<TzbSqlFieldProxy*> SourceFields;
  int32_t GroupCount = 0;
  // While the rows come in MIN's or MAX's order, the first non-null value
  // of this column is the answer and the reading stops there.
  TzbSqlFieldProxy* StopField = nullptr;
  // What the value sets of the ungrouped aggregates hold, charged as rows
  // are read while ChargeRows is set (TTableExpGroupRowCharge).
  int64_t RowCharged = 0;
  bool ChargeRows = false;
};

void TzbSqlSelectBuild::CollectAggregates() {
  Aggregates.clear();
  auto collect = [this](TzbSqlNode* aNode, TObject*) {
    if (auto* aggregate = dynamic_cast<TzbSqlAggregate*>(aNode)) Aggregates.push_back(aggregate);
  };
  for (int32_t i = 0; i < S.Columns().Count(); ++i) ColumnExpression(S, i)->Traverse(collect, nullptr, false);
  if (S.FCondExpHaving) S.FCondExpHaving->Traverse(collect, nullptr, false);
}

void TzbSqlSelectBuild::EnsureRowBuilder() {
  if (S.FRowBuilder) return;
  if (!S.TablesReferencedByOrder) TableExpGroupAssertionFailure(__LINE__);
  S.FRowBuilder = std::make_unique<TzbSqlRowBuilder>(Context, &S, nullptr, S.Database(), S.ParentBlock(),
                                                     S.FCondExpWhere.get(), S.CopyBlobs(), S.IsSelection());
  for (int32_t i = 0; i < S.TablesReferencedByOrder->Count(); ++i) {
    TzbInternalTableRef* entry = S.TablesReferencedByOrder->GetItem(i);
    if (!entry->Table()) {
      if (!entry->TableExp) TableExpGroupAssertionFailure(__LINE__);
      entry->SetTable(entry->TableExp->GetResultTable(Context, true), false);
    }
    if (!entry->Table()) TableExpGroupAssertionFailure(__LINE__);
    S.FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(entry->Table()));
  }
}

bool TzbSqlSelectBuild::Fill(TzbSqlTableProxy* aTarget, TzbSqlRowBuilderCallback aLoopProc, void* aCookie,
                             int32_t& aRecordsRead, std::unique_ptr<TzbIndexDescriptor> aOrder,
                             TzbSqlOrderByScope* aScope, int64_t aOrderLimit) {
  TzbSqlRowBuilder& builder = *S.FRowBuilder;
  builder.SetTargetTable(aTarget);
  builder.LimitStart = 0;
  // A limit the row builder keeps only while the rows follow the order
  // tells the loop procedure that they do; it never stops a loop itself.
  builder.Limit = aOrder ? aOrderLimit : -1;
  builder.LimitDependsOnMatchingSort = aOrder != nullptr;
  builder.OrderByScope = aOrder ? aScope : nullptr;
  // Groups need their rows together, and MIN and MAX skip nulls: where the
  // nulls come does not matter.
  builder.OrderNullsAnywhere = aOrder != nullptr;
  builder.SetOrderByDescriptor(std::move(aOrder));
  builder.SortedState = ssUnordered;
  struct TOrderBack {
    TzbSqlRowBuilder& Builder;
    ~TOrderBack() {
      Builder.Limit = -1;
      Builder.LimitDependsOnMatchingSort = false;
      Builder.OrderNullsAnywhere = false;
      Builder.OrderByScope = nullptr;
      Builder.SetOrderByDescriptor(nullptr);
    }
  } back{builder};
  builder.ContainsSearch = S.FCondExpWhere ? S.FCondExpWhere->GetContainsPrimary() : nullptr;
  if (builder.ContainsSearch && S.TablesReferencedByOrder->Count() > 1)
    throw EzbInternalSQLException(std::string("CONTAINS search on multi-table queries is not currently supported"));
  bool ordered = false;
  S.Database()->StartTransaction({}, false, true, false, false);
  try {
    if (aTarget) aTarget->BeginBatchPostMode();
    try {
      builder.Execute(Context, S.UseIndexes(), aLoopProc, jmNone, aCookie, aRecordsRead);
      ordered = builder.OrderByDescriptor() && builder.Limit >= 0;
      if (aTarget) aTarget->EndBatchPostMode(false);
    } catch (...) {
      if (aTarget) aTarget->EndBatchPostMode(true);
      throw;
    }
    S.Database()->Commit();
  } catch (...) {
    S.Database()->AbortTransaction();
    throw;
  }
  // The row builder's order is that of its sources, never the one asked for.
  builder.SortedState = ssUnordered;
  return ordered;
}

void TzbSqlSelectBuild::CheckGroupedSelection() {
  for (int32_t i = 0; i < S.Columns().Count(); ++i) {
    if (S.Columns().GetColumn(i)->Hidden()) continue;
    TzbSqlSimpleExpression* expression = ColumnExpression(S, i);
    expression->GetType(Context);
    if (expression->IsAggregateExpression(true)) continue;
    // A correlated sub-query reads the group's columns (rebound to the
    // grouping table); one that names a column outside the grouping list
    // is refused when it binds.
    if (ReadsBareColumn(expression, Context)) {
      TzbSqlFieldRef* ref = LeadingColumnRef(expression);
      if (ref && !S.FGroupColumnList->Contains(Context, ref->FieldNameStr())) UngroupedColumnError(expression);
    }
  }
}

void TzbSqlSelectBuild::CheckUngroupedSelection() {
  for (int32_t i = 0; i < S.Columns().Count(); ++i) {
    TzbSqlSimpleExpression* expression = ColumnExpression(S, i);
    expression->GetType(Context);
    if (!expression->IsAggregateExpression(true) && ReadsBareColumn(expression, Context))
      UngroupedColumnError(expression);
  }
}

void TzbSqlSelectBuild::RebindToGroups(TzbSqlTableProxy* aGroupingTable, TTableExpGroupRebound& aBound) {
  for (int32_t i = 0; i < GroupCount; ++i)
    aBound.Grouped.emplace_back(SourceFields[static_cast<size_t>(i)], aGroupingTable->FieldC(i));
  S.GroupedFields = &aBound.Grouped;
  for (int32_t i = 0; i < S.Columns().Count(); ++i)
    RebindGroupedColumn(ColumnExpression(S, i), aGroupingTable, aBound.Rebinding);
  if (S.FCondExpHaving) RebindGroupedColumn(S.FCondExpHaving.get(), aGroupingTable, aBound.Rebinding);
}

void TzbSqlSelectBuild::RebindGroupedColumn(TzbSqlNode* aRoot, TzbSqlTableProxy* aGroupingTable, TRebinding& aRebinding) {
  aRoot->Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* nested = dynamic_cast<TzbSqlSELECT*>(aNode)) {
          if (nested != &S && !nested->Bound) nested->Bind(false, Context);
          return;
        }
        auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode);
        if (!ref) return;
        TzbSqlFieldProxy* field = ref->GetField(Context, true);
        if (!field) return;
        const bool outer = ref->IsOuterReference(Context);
        if (ref->IsOwnedByAggregate() && !outer) return;
        if (aGroupingTable) {
          for (int32_t i = 0; i < GroupCount; ++i)
            if (SourceFields[static_cast<size_t>(i)] == field) {
              aRebinding.Record(ref, field);
              ref->SetField(aGroupingTable->FieldC(i));
              return;
            }
        }
        if (ref->OwnerSelect() == &S && !outer)
          throw EzbInternalSQLException("The column reference \"" + field->Name() +
                                        "\" must either appear in the grouping list or in an aggregate expression");
      },
      nullptr, true);
}

TzbSqlTableProxy* TzbSqlSelectBuild::BuildGroupingTable() {
  TzbSqlFieldDefList defs;
  std::vector<std::string> names;
  GroupCount = S.FGroupColumnList->Count();
  for (int32_t i = 0; i < GroupCount; ++i) {
    TzbSqlGroupColumn* column = S.FGroupColumnList->GetGroupColumn(i);
    const std::string table = column->TableNameStr();
    const std::string name = column->FieldNameStr();
    // A table inside a joined table is named by the join's entry.
    const auto insideJoin = [&] {
      TzbSqlTableRef* found = S.TablesReferencedByOrder->FindTableRef("", table, Context);
      const bool resolved = found != nullptr;
      if (found && found->IsStandalone) delete found;
      return resolved;
    };
    if (!table.empty() && S.TablesReferencedByOrder->IndexOf("", table) < 0 &&
        !(S.TableAliases && S.TableAliases->IndexOf(table) >= 0) && !insideJoin())
      throw EzbInternalSQLException("Grouping field \"" + zbSqlTrimmed(column->ToString()) +
                                    "\" references a table that is not valid in this context.");
    bool outer = false;
    TzbSqlFieldProxy* field = S.BindColumn(Context, false, "", table, name, column->FieldNameLoc(), nullptr,
                                           bsNormal, outer, true);
    if (!field) TzbSqlNode::SQLError("Invalid column reference:" + table + "." + name + column->FieldNameLoc());
    SourceFields.push_back(field);
    const std::string qualified = zbSqlSafeTableName(table.empty() ? name : table + "." + name);
    for (const std::string& seen : names)
      if (zbSqlSameName(seen, qualified))
        throw EzbInternalSQLException("Duplicate Group by item: " + qualified);
    names.push_back(qualified);
    if (!zbIsSortableFieldType(field->GetType()))
      throw EzbSqlException(std::string("Not all columns specified in GROUP BY clause are sortable"));
    AddPlainField(defs, qualified, field->GetType(), field->GetSize(), field->GetDecimals(), false, nullptr);
  }
  CollectAggregates();
  for (size_t j = 0; j < Aggregates.size(); ++j) {
    CheckArgumentType(Aggregates[j], Context);
    AddAggregateField(defs, zbSqlSafeTableName(Aggregates[j]->GetTitle(true) + "$" + std::to_string(j)),
                      Aggregates[j], Context);
  }
  CheckGroupedSelection();
  if (!S.Database()) throw EzbSqlDatabaseProxyException("Database is nil!!");
  TzbSqlTableProxy* table = S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs);
  table->DebugComment = "grouping table for \"" + S.ToString() + "\"";
  return table;
}

std::unique_ptr<TzbIndexDescriptor> TzbSqlSelectBuild::BuildGroupByIndex(TzbSqlOrderByScope& aScope) {
  aScope.Clear();
  if (!S.TablesReferencedByOrder || S.TablesReferencedByOrder->Count() != 1) return nullptr;
  TzbSqlTableProxy* table = S.TablesReferencedByOrder->GetItem(0)->Table();
  if (!table || !dynamic_cast<TzbServerTableCursor*>(table->Cursor())) return nullptr;
  for (TzbSqlFieldProxy* field : SourceFields)
    if (field->OwnerTable() != table || field->IsBlob()) return nullptr;
  auto index = TzbIndexDescriptor::CreateStandalone(0, "GroupByIndex", 0,
                                                    TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  index->SetDups(idAll);
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  if (!key) TableExpGroupAssertionFailure(__LINE__);
  for (int32_t i = 0; i < GroupCount; ++i) {
    TzbSqlFieldProxy* field = SourceFields[static_cast<size_t>(i)];
    aScope.AddColumn(S.OutputColumnName(table, field->Name()));
    // A case-insensitive index of the table then gives no group order.
    if (IsTextType(field->GetType()))
      static_cast<TzbTextKeyFieldDescriptor*>(
          key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()))
          ->SetIgnoreCase(false);
    else
      key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
  }
  return index;
}

bool TzbSqlSelectBuild::IndexGroupingTable(TzbSqlTableProxy* aTable) {
  static const std::string kName = "TempGroupByIndex";
  std::vector<std::string> columns;
  for (int32_t i = 0; i < GroupCount; ++i) columns.push_back(aTable->FieldC(i)->Name());
  aTable->AddIndex(kName, columns, idAll, false, false);
  if (aTable->GetIndexIndex(kName) < 0) return false;
  aTable->SetIndex(kName);
  S.LogVerbose("Grouping table ordered by index \"" + kName + "\"");
  return true;
}

TzbSqlTableProxy::TzbSqlIndexDescBuilder TzbSqlSelectBuild::GroupByIndexBuilder(TzbSqlTableProxy* aTable) {
  TzbSqlTableProxy* table = aTable;
  const int32_t groupCount = GroupCount;
  return [table, groupCount](TzbDataDictionary& aScratch, bool aCaseSensitive, bool) {
        TzbSqlAbstractCursor* cursor = table->Cursor();
        if (!cursor) TableExpGroupAssertionFailure(__LINE__);
        aScratch.AssignOnlyFields(cursor->TableDescriptor());
        aScratch.RemoveIndicesDescriptor();
        TzbIndexDescriptor* index = aScratch.EnsureIndicesDescriptor()->AddIndex(
            "GroupByIndex", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
        auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
        if (!key) TableExpGroupAssertionFailure(__LINE__);
        for (int32_t i = 0; i < groupCount; ++i) {
          const TzbFieldType type = aScratch.FieldsDescriptor()->FieldDescriptor(i)->FieldType();
          if (type == zbtChar || type == zbtWideChar || type == zbtShortString || type == zbtNullString ||
              type == zbtWideString) {
            auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
                key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
            text->SetIgnoreCase(!aCaseSensitive);
          } else {
            key->Add(i, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
          }
        }
        return index;
      };
}

void TzbSqlSelectBuild::SortByGroupByIndex(TzbSqlTableProxy* aTable) {
  TzbSqlTableProxy* table = aTable;
  const TzbSqlTableProxy::TzbSqlIndexDescBuilder builder = GroupByIndexBuilder(table);
  if (zbSqlSortRows(Context ? &Context->StatementMemory : nullptr, table, builder, true, -1)) return;
  const uint32_t code = table->Sort(builder, true, false);
  if (code == zbErr::NotSupported)
    throw EzbSqlException(std::string("Not all columns specified in GROUP BY clause are sortable"));
  if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
}

bool TzbSqlSelectBuild::HavingHolds() {
  return !S.FCondExpHaving || S.FCondExpHaving->AsBoolean(Context) == tsbTrue;
}

void TzbSqlSelectBuild::EmitGroup(TzbSqlTableProxy* aResult) {
  aResult->Insert();
  for (int32_t i = 0; i < S.Columns().Count(); ++i)
    aResult->FieldC(i)->SetValue(ColumnExpression(S, i)->GetValue(Context), false, false);
  aResult->Post();
}

template <class TWrite>
TzbSqlTableProxy* TzbSqlSelectBuild::WriteGroups(TzbSqlTableProxy* aGroupingTable, TWrite&& aWrite) {
  S.LogVerbose("Grouping result");
  TzbSqlFieldDefList defs;
  S.BuildResultFieldDefs(defs, Context);
  TTableExpGroupTableGuard result = Guard(S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs));
  TTableExpGroupRebound bound(S);
  RebindToGroups(aGroupingTable, bound);
  int64_t groups = 0;
  S.Database()->StartTransaction({}, false, true, false, false);
  try {
    aWrite([&] {
      if (!HavingHolds()) return;
      ++groups;
      EmitGroup(result.get());
    });
    bound.Rebinding.Restore();
    S.Database()->Commit();
  } catch (...) {
    S.Database()->AbortTransaction();
    throw;
  }
  S.LogNormal("Groups written:" + std::to_string(groups));
  return result.release();
}

TzbSqlTableProxy* TzbSqlSelectBuild::GroupRows(TzbSqlTableProxy* aGroupingTable) {
  TCounters counters(Aggregates);
  for (size_t j = 0; j < Aggregates.size(); ++j)
    Aggregates[j]->CreateCounter(aGroupingTable->FieldC(GroupCount + static_cast<int32_t>(j)));
  // A DISTINCT aggregate's values of the group at hand are held in memory
  // and charged to the statement, given back when the group is written;
  // past the budget the statement fails.
  std::unique_ptr<TTableExpGroupCharge> charge;
  if (Context) charge = std::make_unique<TTableExpGroupCharge>(Context->StatementMemory);

  // The previous row is kept aside so that a group is written from its own
  // last row once the next group's first row has been read.
  const size_t length = static_cast<size_t>(aGroupingTable->RecordLen()) + 8;
  std::vector<uint8_t> previous(length);
  // An integer key compares its bytes with the previous row's (of the same
  // group while it lasts, the rows being sorted); another compares its
  // value with the group's first.
  struct TKey {
    TzbSqlFieldProxy* Field;
    bool Bytes;
    bool LastNull;
    Variant LastValue;
  };
  std::vector<TKey> keys;
  for (int32_t i = 0; i < GroupCount; ++i) {
    TzbSqlFieldProxy* field = aGroupingTable->FieldC(i);
    const bool bytes = IsIntegerType(field->GetRealType()) && !field->IsBlob() && !field->CalculatedField() &&
                       field->FieldBufferLength() > 0 &&
                       field->FieldBufferOffset() + field->FieldBufferLength() <= aGroupingTable->RecordLen();
    keys.push_back({field, bytes, false, Variant()});
  }
  auto sameKey = [&](TKey& aKey) {
    if (!aKey.Bytes)
      // 1 is equal; two Nulls are one group.
      return zbSqlCompareVariantsNullEqual(aKey.Field->GetValue(true), aKey.LastValue, aKey.Field->GetLocale(),
                                           aKey.Field->GetLocaleFlags()) == 1;
    const bool null = aKey.Field->IsNull();
    if (null || aKey.LastNull) return null == aKey.LastNull;
    return std::memcmp(aKey.Field->GetFieldBuffer(), previous.data() + aKey.Field->FieldBufferOffset(),
                       static_cast<size_t>(aKey.Field->FieldBufferLength())) == 0;
  };
  auto withPrevious = [&](auto&& aStep) {
    uint8_t* current = aGroupingTable->SwapRecordBuffer(previous.data());
    try {
      aStep();
    } catch (...) {
      aGroupingTable->SwapRecordBuffer(current);
      throw;
    }
    aGroupingTable->SwapRecordBuffer(current);
  };

  return WriteGroups(aGroupingTable, [&](auto&& aEmitGroup) {
    const auto emit = [&] {
      aEmitGroup();
      for (TzbSqlAggregate* aggregate : Aggregates) aggregate->ResetCounters();
      if (charge) charge->ReleaseAll();
    };
    bool haveGroup = false;
    int32_t counter = 0;
    for (bool more = aGroupingTable->First(); more; more = aGroupingTable->Next()) {
      bool newGroup = !haveGroup;
      for (size_t i = 0; !newGroup && i < keys.size(); ++i) newGroup = !sameKey(keys[i]);
      if (newGroup) {
        if (haveGroup) withPrevious(emit);
        for (TKey& key : keys) {
          if (key.Bytes)
            key.LastNull = key.Field->IsNull();
          else
            key.LastValue = key.Field->GetValue(true);
        }
        haveGroup = true;
      }
      for (TzbSqlAggregate* aggregate : Aggregates) {
        const int64_t held = aggregate->Update(Context);
        if (held > 0 && charge && !charge->TryCharge(held)) TableExpGroupPastBudget(Context->StatementMemory);
      }
      std::memcpy(previous.data(), aGroupingTable->RecordBuffer(), length - 8);
      if (++counter % kGroupCheckRows == 0) zbCheckDeadline();
    }
    if (haveGroup) withPrevious(emit);
  });
}

bool TzbSqlSelectBuild::DirectArguments(TzbSqlTableProxy* aGroupingTable,
                                        std::vector<TTableExpGroupDirectArg>& aArgs) {
  aArgs.clear();
  for (int32_t i = 0; i < GroupCount; ++i) {
    TzbSqlFieldProxy* field = aGroupingTable->FieldC(i);
    if (field->CalculatedField() || field->FieldBufferLength() <= 0 ||
        field->FieldBufferOffset() + field->FieldBufferLength() > aGroupingTable->RecordLen())
      return false;
  }
  const auto fromSource = [&](TzbSqlFieldProxy* aField) {
    for (int32_t i = 0; aField && i < S.TablesReferencedByOrder->Count(); ++i)
      if (S.TablesReferencedByOrder->GetItem(i)->Table() == aField->OwnerTable()) return true;
    return false;
  };
  for (size_t j = 0; j < Aggregates.size(); ++j) {
    TzbSqlAggregate* aggregate = Aggregates[j];
    if (!aggregate->Assignable()) return false;
    TTableExpGroupDirectArg arg;
    arg.Function = aggregate->AgFunction();
    TzbSqlSimpleExpression* argument = aggregate->SimpleExpression();
    if (argument) {
      TzbSqlFieldProxy* source = nullptr;
      if (!argument->IsField(Context, source) || !fromSource(source) || source->IsBlob() ||
          source->GetType() != argument->GetType(Context))
        return false;
      arg.Field = aGroupingTable->FieldC(GroupCount + static_cast<int32_t>(j));
      arg.Type = arg.Field->GetRealType();
      const auto length = static_cast<size_t>(arg.Field->FieldBufferLength());
      if (arg.Field->CalculatedField() || arg.Field->IsBlob()) return false;
      if (length == TableExpGroupIntegerLength(arg.Type))
        arg.Kind = TTableExpGroupDirectArg::dkInteger;
      else if (arg.Type == zbtDouble && length == sizeof(double) && arg.Function != agMin && arg.Function != agMax)
        arg.Kind = TTableExpGroupDirectArg::dkDouble;
      else
        return false;
    }
    aArgs.push_back(arg);
  }
  return true;
}

bool TzbSqlSelectBuild::CanHashGroups() {
  if (!Context || GroupCount > TTableExpGroupHash::kMaxKeys) return false;
  for (TzbSqlFieldProxy* field : SourceFields)
    if (!zbSqlEqualityHashable(field->GetType()) || field->IsBlob()) return false;
  return true;
}

TzbSqlTableProxy* TzbSqlSelectBuild::HashGroups(TzbSqlTableProxy* aGroupingTable, int32_t& aRecordsRead) {
  // A BLOB's record holds a reference into the grouping table's storage,
  // which a row that is never posted must not take.
  for (int32_t i = 0; i < aGroupingTable->FieldCount(); ++i)
    if (aGroupingTable->FieldC(i)->IsBlob() || aGroupingTable->FieldC(i)->GetRealType() == zbtAutoInc) return nullptr;
  // Values that compare equal are the same bytes for integers alone; rows of
  // other keys keep the sort's key of the record that shows their group.
  bool bytesOnly = true;
  for (int32_t i = 0; i < GroupCount; ++i) {
    const TzbFieldType type = aGroupingTable->FieldC(i)->GetRealType();
    if (!IsIntegerType(type) && type != zbtBoolean) bytesOnly = false;
  }
  // The groups are brought into the sort's order by the sort's keys.
  std::unique_ptr<TzbSqlRecordKeys> keys =
      zbSqlNewRecordKeys(aGroupingTable, GroupByIndexBuilder(aGroupingTable), true);
  if (!keys) return nullptr;
  const int32_t recordsBefore = aRecordsRead;
  TTableExpGroupHash hash(GroupCount, static_cast<int32_t>(Aggregates.size()),
                          static_cast<size_t>(aGroupingTable->RecordLen()), keys->KeyLength());
  TTableExpGroupCharge charge(Context->StatementMemory);
  TCounters counters(Aggregates);
  for (size_t j = 0; j < Aggregates.size(); ++j)
    Aggregates[j]->CreateCounter(aGroupingTable->FieldC(GroupCount + static_cast<int32_t>(j)));
  TzbSqlRecordCopier copier(S.CopyBlobs(), false);
  for (int32_t i = 0; i < GroupCount; ++i)
    copier.Add(SourceFields[static_cast<size_t>(i)], aGroupingTable->FieldC(i), true);
  TTableExpGroupHashRun run;
  run.Direct = bytesOnly && DirectArguments(aGroupingTable, run.Args);
  for (size_t j = 0; run.Direct && j < Aggregates.size(); ++j) {
    TTableExpGroupDirectArg& arg = run.Args[j];
    run.KeepBest = run.KeepBest || arg.Function == agMin || arg.Function == agMax;
    if (arg.Kind == TTableExpGroupDirectArg::dkRows) continue;
    TzbSqlFieldProxy* source = nullptr;
    Aggregates[j]->SimpleExpression()->IsField(Context, source);
    copier.Add(source, arg.Field, true);
  }
  run.Context = Context;
  run.Builder = S.FRowBuilder.get();
  run.Grouping = aGroupingTable;
  run.Copier = &copier;
  run.Aggregates = &Aggregates.Items();
  run.GroupCount = GroupCount;
  for (int32_t i = 0; i < GroupCount; ++i) {
    TzbSqlFieldProxy* field = aGroupingTable->FieldC(i);
    run.KeyFields.push_back(field);
    run.Locales.push_back(field->GetLocale());
    run.Flags.push_back(field->GetLocaleFlags());
  }
  run.Keys = keys.get();
  run.CheckKeys = !bytesOnly;
  run.Hash = &hash;
  run.Charge = &charge;
  for (TzbSqlAggregate* aggregate : Aggregates) {
    run.StateBytes += aggregate->StateBytes();
    // A MIN or MAX of text keeps a text of the argument's size.
    const TzbFieldType type = aggregate->SimpleExpression() ? aggregate->SimpleExpression()->GetType(Context) : zbtInt64;
    if ((aggregate->AgFunction() == agMin || aggregate->AgFunction() == agMax) && IsTextType(type))
      run.StateBytes += 2 * static_cast<int64_t>(aggregate->SimpleExpression()->GetSize(Context)) + 32;
  }
  run.Values.resize(static_cast<size_t>(GroupCount));
  run.Scratch.resize(keys->KeyLength() + size_t{8});
  if (run.Direct) {
    run.RawKeyLength = sizeof(uint64_t);
    for (TzbSqlFieldProxy* field : run.KeyFields) run.RawKeyLength += static_cast<size_t>(field->FieldBufferLength());
    run.RawKey.resize(run.RawKeyLength);
  }
  S.FRowBuilder->ClearColumnList();
  // Asked in group order as the sorted road asks, the rows come in the
  // same order as there.
  TzbSqlOrderByScope scope;
  std::unique_ptr<TzbIndexDescriptor> order = BuildGroupByIndex(scope);
  const bool ordered = Fill(nullptr, {run.Direct ? &TableExpGroupDirectRowProc : &TableExpGroupHashRowProc, this},
                            &run, aRecordsRead, std::move(order), &scope, kOrderOnly);
  if (run.Refused) {
    S.LogVerbose("Groups past the statement's memory: grouping by a sort");
    aRecordsRead = recordsBefore;
    return nullptr;
  }
  if (run.Direct) run.AssignStates();
  // The groups in the sort's order; two with equal keys would meet in the
  // sorted pass in the order of their rows.
  std::vector<int32_t> groupOrder(static_cast<size_t>(hash.Groups()));
  if (!run.Inexact) {
    for (int32_t group = 0; group < hash.Groups(); ++group) groupOrder[static_cast<size_t>(group)] = group;
    uint32_t compares = 0;
    std::sort(groupOrder.begin(), groupOrder.end(), [&](int32_t aA, int32_t aB) {
      if (++compares % (1u << 16) == 0) zbCheckDeadline();
      const int8_t c = keys->Compare(hash.Key(aA), hash.Key(aB));
      return c < 0 || (c == 0 && aA < aB);
    });
    for (size_t i = 1; !run.Inexact && i < groupOrder.size(); ++i)
      run.Inexact = keys->Compare(hash.Key(groupOrder[i - 1]), hash.Key(groupOrder[i])) == 0;
  }
  if (run.Inexact) {
    S.LogVerbose("Groups the sort keeps apart: grouping by a sort");
    aRecordsRead = recordsBefore;
    return nullptr;
  }
  S.LogVerbose("Groups hashed:" + std::to_string(hash.Groups()));

  // Rows that came in group order made their groups in that order: they go
  // into the grouping table, each as the record that shows it, to be read
  // by the table's own index as the sorted pass reads its rows.
  bool indexed = false;
  if (ordered) {
    const size_t length = static_cast<size_t>(aGroupingTable->RecordLen());
    S.Database()->StartTransaction({}, false, true, false, false);
    try {
      aGroupingTable->BeginBatchPostMode();
      try {
        for (int32_t group = 0; group < hash.Groups(); ++group) {
          aGroupingTable->Insert();
          std::memcpy(aGroupingTable->RecordBuffer(), hash.Record(group), length);
          aGroupingTable->Post();
        }
        aGroupingTable->EndBatchPostMode(false);
      } catch (...) {
        aGroupingTable->EndBatchPostMode(true);
        throw;
      }
      S.Database()->Commit();
    } catch (...) {
      S.Database()->AbortTransaction();
      throw;
    }
    indexed = IndexGroupingTable(aGroupingTable);
    for (int32_t i = 0; i < GroupCount; ++i) run.KeyFields[static_cast<size_t>(i)] = aGroupingTable->FieldC(i);
  }

  // Each group is written from the record that shows it, with its own
  // states, as the sorted pass writes it from its last row.
  struct TGroupIn {
    const std::vector<TzbSqlAggregate*>& Aggregates;
    TTableExpGroupHash& Hash;
    TzbSqlTableProxy* Table;
    int32_t Group;
    uint8_t* Former;
    TGroupIn(const std::vector<TzbSqlAggregate*>& aAggregates, TTableExpGroupHash& aHash, TzbSqlTableProxy* aTable,
             int32_t aGroup)
        : Aggregates(aAggregates), Hash(aHash), Table(aTable), Group(aGroup),
          Former(aTable->SwapRecordBuffer(aHash.Record(aGroup))) {
      Swap();
    }
    void Swap() noexcept {
      for (size_t j = 0; j < Aggregates.size(); ++j)
        Aggregates[j]->SwapState(Hash.State(Group, static_cast<int32_t>(j)));
    }
    ~TGroupIn() {
      Swap();
      Table->SwapRecordBuffer(Former);
    }
  };
  return WriteGroups(aGroupingTable, [&](auto&& aEmitGroup) {
    int32_t counter = 0;
    const auto emit = [&](int32_t aGroup) {
      TGroupIn in(Aggregates.Items(), hash, aGroupingTable, aGroup);
      aEmitGroup();
      if (++counter % kGroupCheckRows == 0) zbCheckDeadline();
    };
    if (indexed) {
      for (bool more = aGroupingTable->First(); more; more = aGroupingTable->Next()) {
        const int32_t group = run.GroupOfRecord();
        if (group < 0) TableExpGroupAssertionFailure(__LINE__);
        emit(group);
      }
    } else {
      for (const int32_t group : groupOrder) emit(group);
    }
  });
}

bool TzbSqlSelectBuild::FindIterationIndex(TKeyRoad& aRoad) {
  if (!S.TablesReferencedByOrder || S.TablesReferencedByOrder->Count() != 1 || S.FCondExpWhere ||
      S.FCondExpHaving || S.InRoutineOrLoop())
    return false;
  if (Aggregates.NeedToReadRecords(Context, SourceFields.empty() ? nullptr : SourceFields[0])) return false;
  S.LogVerbose("Looking for index to iterate grouping");
  TzbInternalTableRef* entry = S.TablesReferencedByOrder->GetItem(0);
  TzbSqlTableProxy* table = entry->Table();
  if (!table) return false;
  for (TzbSqlFieldProxy* field : SourceFields)
    // A text key may hold a form of the value that reads back otherwise.
    if (field->OwnerTable() != table || IsTextType(field->GetType()) || field->IsBlob()) return false;
  aRoad.KeyColumn.clear();
  aRoad.Counts.clear();
  for (int32_t i = 0; i < S.Columns().Count(); ++i) {
    TzbSqlSimpleExpression* expression = ColumnExpression(S, i);
    if (TzbSqlAggregate* aggregate = SoleAggregate(expression)) {
      if (aggregate->AgFunction() != agCount) return false;
      aRoad.KeyColumn.push_back(-1);
      aRoad.Counts.push_back(!aggregate->SimpleExpression() ? TKeyRoad::ckRows
                             : aggregate->Distinct()        ? TKeyRoad::ckDistinctValues
                                                            : TKeyRoad::ckValues);
      continue;
    }
    TzbSqlSimpleExpression* value = zbSqlSelectedValue(expression);
    TzbSqlFieldRef* ref = LeadingColumnRef(expression);
    TzbSqlFieldProxy* field =
        ref && value->TermCount() == 1 && value->GetTerm(0)->FactorCount() == 1 ? ref->GetField(Context, true) : nullptr;
    int32_t key = -1;
    if (field)
      for (int32_t g = 0; g < GroupCount && key < 0; ++g)
        if (SourceFields[static_cast<size_t>(g)] == field) key = g;
    if (key < 0) return false;
    aRoad.KeyColumn.push_back(key);
  }
  TzbSqlTableProxy::TzbSqlStringArray refs;
  const std::string index = table->IndexOnFields(SourceFields, false, true, false, refs, true);
  if (index.empty()) {
    S.LogVerbose("No current index found");
    return false;
  }
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(table->Cursor());
  if (!cursor) return false;
  aRoad.Table = table;
  aRoad.Cursor = cursor;
  aRoad.Index = index;
  S.LogNormal("Using index \"" + index + "\" to iterate.");
  return true;
}

TzbSqlTableProxy* TzbSqlSelectBuild::IterateKeys(TKeyRoad& aRoad) {
  TzbSqlFieldDefList defs;
  S.BuildResultFieldDefs(defs, Context);
  TTableExpGroupTableGuard result = Guard(S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs));
  const std::string previousIndex = aRoad.Table->CurrentIndexName();
  aRoad.Table->SetIndex(aRoad.Index);
  struct TIndexBack {
    TzbSqlTableProxy* Table;
    const std::string& Name;
    ~TIndexBack() {
      try {
        Table->SetIndex(Name);
      } catch (...) {
        // The table's next user chooses its own index.
      }
    }
  } back{aRoad.Table, previousIndex};
  TzbBaseKeyEngine* engine = aRoad.Cursor->stcKeyEngine();
  if (!engine) TableExpGroupAssertionFailure(__LINE__);
  struct TWalk {
    TzbSqlSelectBuild* Build;
    TKeyRoad* Road;
    TzbBaseKeyEngine* Engine;
    TzbSqlTableProxy* Result;
    std::vector<uint8_t> Last;
    bool HaveKey = false;
    int64_t Keys = 0;
    int64_t Groups = 0;
    int32_t Counter = 0;
    std::exception_ptr Failure;

    // The group of the last key: its GROUP BY values read back from the
    // key, and its counts. The NULL group counts no values.
    void Emit() {
      Result->Insert();
      const bool firstNull = Engine->KeyAsVariant(Last.data(), 0).IsNull();
      size_t count = 0;
      for (size_t i = 0; i < Road->KeyColumn.size(); ++i) {
        Variant value;
        if (Road->KeyColumn[i] >= 0) {
          value = Engine->KeyAsVariant(Last.data(), Road->KeyColumn[i]);
        } else {
          switch (Road->Counts[count++]) {
            case TKeyRoad::ckRows: value = Variant(Keys); break;
            case TKeyRoad::ckValues: value = Variant(firstNull ? int64_t{0} : Keys); break;
            case TKeyRoad::ckDistinctValues: value = Variant(firstNull ? int64_t{0} : int64_t{1}); break;
          }
        }
        Result->FieldC(static_cast<int32_t>(i))->SetValue(value, false, false);
      }
      Result->Post();
      ++Groups;
    }
    TzbIteratorResult Step(const uint8_t* aKey) {
      try {
        if (HaveKey && Engine->CompareKey(Last.data(), aKey, Build->GroupCount, 0) != 0) {
          Emit();
          Keys = 0;
        }
        std::memcpy(Last.data(), aKey, Engine->KeyLength());
        HaveKey = true;
        ++Keys;
        if (++Counter % kGroupCheckRows == 0) zbCheckDeadline();
        return irContinue;
      } catch (...) {
        Failure = std::current_exception();
        return irStop;
      }
    }
  } walk{this, &aRoad, engine, result.get(), std::vector<uint8_t>(static_cast<size_t>(engine->KeyLength()) + 8),
         false, 0, 0, 0, {}};
  result->BeginBatchPostMode();
  try {
    const uint32_t code = aRoad.Cursor->sbcIterate(
        nullptr, [](void* aCookie, const uint8_t* aKey) { return static_cast<TWalk*>(aCookie)->Step(aKey); },
        nullptr, false, &walk);
    if (walk.Failure) std::rethrow_exception(walk.Failure);
    if (code != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
    if (walk.HaveKey) walk.Emit();
    result->EndBatchPostMode(false);
  } catch (...) {
    result->EndBatchPostMode(true);
    throw;
  }
  S.LogNormal("Groups written:" + std::to_string(walk.Groups));
  return result.release();
}

TzbSqlTableProxy* TzbSqlSelectBuild::Reuse(TzbSqlTableProxy* aResult, TzbSqlTableProxy* aCandidate) {
  if (!aCandidate) return aResult;
  aCandidate->TransplantCursorFrom(aResult);
  return aCandidate;
}

void TzbSqlSelectBuild::Finish(TzbSqlTableProxy* aResult, bool aNeedData) {
  if (!aNeedData) return;
  TzbSqlNode* parent = S.Parent();
  const bool searched =
      (dynamic_cast<TzbSqlInSub*>(parent) && !S.FSpecialInSubquery) || dynamic_cast<TzbSqlCPMatch*>(parent);
  // The limit cuts the groups in the asked order; a searched result is
  // sorted on all its columns after it.
  if (!searched || S.GetLimitInt() >= 0) {
    if (S.FRowBuilder) S.FRowBuilder->SortedState = ssUnordered;
    S.SortResultByOrderBy(Context, aResult);
  }
  if (S.FRowBuilder) S.FRowBuilder->Limit = -1;
  S.ApplyLimit(aResult);
  if (searched) S.SortOnAllFields(aResult);
}

// A grouped result is never live; a client that asked for one learns why
// from the log. The decision refuses before it duplicates anything.
void TzbSqlSelectBuild::LogLiveRefusal() {
  if (!S.RequestLive || zbSqlInsideStatement(&S)) return;
  TzbSqlTableProxy* live = nullptr;
  if (S.TryLiveResult(Context, live)) TableExpGroupAssertionFailure(__LINE__);
}

TzbSqlTableProxy* TzbSqlSelectBuild::BuildGrouped(bool aNeedData, int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate) {
  TTableExpGroupTableGuard candidate = Guard(aCandidate);
  S.LogNormal("Grouped query");
  LogLiveRefusal();
  S.RequestLive = false;
  if (!S.FGroupColumnList || S.FGroupColumnList->Count() == 0) TableExpGroupAssertionFailure(__LINE__);
  S.LogVerbose("Building sorted intermediate result");
  TTableExpGroupTableGuard grouping = Guard(BuildGroupingTable());
  if (TKeyRoad road; aNeedData && FindIterationIndex(road)) {
    S.LogVerbose("Aggregates can be built on the fly using an index.");
    grouping.reset();
    TTableExpGroupTableGuard result = Guard(IterateKeys(road));
    Finish(result.get(), aNeedData);
    return Reuse(result.release(), candidate.release());
  }
  const bool produce = !S.FCondExpWhere || !S.FCondExpWhere->HasStaticValue(Context) ||
                       S.FCondExpWhere->AsBoolean(Context) == tsbTrue;
  if (produce && aNeedData && CanHashGroups()) {
    EnsureRowBuilder();
    if (TTableExpGroupTableGuard result = Guard(HashGroups(grouping.get(), aRecordsRead))) {
      grouping.reset();
      Finish(result.get(), aNeedData);
      return Reuse(result.release(), candidate.release());
    }
  }
  bool inGroupOrder = false;
  if (produce) {
    EnsureRowBuilder();
    S.FRowBuilder->ClearColumnList();
    for (int32_t i = 0; i < GroupCount; ++i)
      S.FRowBuilder->AddColumnField(SourceFields[static_cast<size_t>(i)], grouping->FieldC(i), true);
    for (size_t j = 0; j < Aggregates.size(); ++j)
      S.FRowBuilder->AddColumnExpression(Aggregates[j]->SimpleExpression(),
                                         grouping->FieldC(GroupCount + static_cast<int32_t>(j)));
    if (aNeedData) {
      TzbSqlOrderByScope scope;
      std::unique_ptr<TzbIndexDescriptor> order = BuildGroupByIndex(scope);
      const bool ordered = Fill(grouping.get(), {}, nullptr, aRecordsRead, std::move(order), &scope, kOrderOnly);
      // The column list writes into a table that is about to go.
      S.FRowBuilder->ClearColumnList();
      S.FRowBuilder->SetTargetTable(nullptr);
      // Rows that came in group order are put in it by the grouping
      // table's own index; any others by the sort.
      inGroupOrder = ordered && IndexGroupingTable(grouping.get());
    }
  }
  if (!inGroupOrder) SortByGroupByIndex(grouping.get());
  TTableExpGroupTableGuard result = Guard(GroupRows(grouping.get()));
  grouping.reset();
  Finish(result.get(), aNeedData);
  return Reuse(result.release(), candidate.release());
}

TzbSqlTableProxy* TzbSqlSelectBuild::BuildRowCountResult(TzbSqlTableProxy* aCandidate) {
  TTableExpGroupTableGuard candidate = Guard(aCandidate);
  auto* selection = S.FSelectionList->GetSelection(0);
  const std::string name = selection->FColumn ? selection->FColumn->ColumnNameStr() : std::string("COUNT()");
  TzbInternalTableRef* entry = S.TablesReferencedByOrder->GetItem(0);
  entry->Refresh(Context);
  if (!entry->Table()) TableExpGroupAssertionFailure(__LINE__);
  const int64_t count = entry->Table()->GetRecordCount();
  TzbSqlFieldDefList defs;
  AddPlainField(defs, name, zbtInt64, 0, 0, true, nullptr);
  TTableExpGroupTableGuard result = Guard(S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs));
  result->Insert();
  result->FieldC(0)->SetValue(Variant(count), false, false);
  result->Post();
  return Reuse(result.release(), candidate.release());
}

void TzbSqlSelectBuild::UpdateAggregates() {
  for (TzbSqlAggregate* aggregate : Aggregates) {
    const int64_t held = aggregate->Update(Context);
    if (held <= 0 || !ChargeRows) continue;
    if (!Context->StatementMemory.TryCharge(held)) TableExpGroupPastBudget(Context->StatementMemory);
    RowCharged += held;
  }
}

bool TzbSqlSelectBuild::AggregateRowProc(void* aObject, void* /*aCookie*/) {
  auto* build = static_cast<TzbSqlSelectBuild*>(aObject);
  build->UpdateAggregates();
  TzbSqlRowBuilder& builder = *build->S.FRowBuilder;
  if (build->StopField && builder.Limit >= 0 && !build->StopField->IsNull()) builder.StopReading();
  return true;
}

// Key field 0 is the one column of the scope that goes with it.
std::unique_ptr<TzbIndexDescriptor> TzbSqlSelectBuild::SingleColumnIndex(TzbSqlFieldProxy* aField, bool aDescending) {
  auto index = TzbIndexDescriptor::CreateStandalone(0, "singlecolumnindex", 0,
                                                    TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  if (!key || !aField) TableExpGroupAssertionFailure(__LINE__);
  key->Add(0, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>())->SetAscend(!aDescending);
  return index;
}

TzbSqlFieldProxy* TzbSqlSelectBuild::MinMaxShortcut(std::unique_ptr<TzbIndexDescriptor>& aOrder,
                                                    TzbSqlOrderByScope& aScope) {
  if (Aggregates.size() != 1 || !S.TablesReferencedByOrder || S.TablesReferencedByOrder->Count() != 1) return nullptr;
  TzbSqlAggregate* aggregate = Aggregates[0];
  if (aggregate->AgFunction() != agMin && aggregate->AgFunction() != agMax) return nullptr;
  TzbSqlSimpleExpression* argument = aggregate->SimpleExpression();
  TzbSqlFieldProxy* field = nullptr;
  TzbSqlTableProxy* table = S.TablesReferencedByOrder->GetItem(0)->Table();
  if (!argument || !argument->IsField(Context, field) || !field || !table || field->OwnerTable() != table)
    return nullptr;
  // Text compares under rules an index may not share; it is read whole.
  const TzbFieldType type = field->GetType();
  if (!zbIsSortableFieldType(type) || field->IsBlob() || type == zbtChar || type == zbtWideChar ||
      type == zbtShortString || type == zbtNullString || type == zbtWideString)
    return nullptr;
  aOrder = SingleColumnIndex(field, aggregate->AgFunction() == agMax);
  aScope.Clear();
  aScope.AddColumn(S.OutputColumnName(table, field->Name()));
  return field;
}

TzbSqlTableProxy* TzbSqlSelectBuild::AccumulateAggregates(bool aNeedData, int32_t& aRecordsRead,
                                                          TzbSqlTableProxy* aCandidate) {
  TTableExpGroupTableGuard candidate = Guard(aCandidate);
  for (TzbSqlAggregate* aggregate : Aggregates) CheckArgumentType(aggregate, Context);
  TzbSqlFieldDefList defs;
  for (int32_t i = 0; i < S.Columns().Count(); ++i) {
    TzbSqlSimpleExpression* expression = ColumnExpression(S, i);
    const TzbFieldType type = expression->GetType(Context);
    const int32_t size = expression->GetSize(Context);
    const int32_t decimals = expression->GetDecimals(Context);
    const std::string name = S.Columns().GetColumn(i)->Name();
    if (type == zbtBCD || type == zbtFmtBCD) {
      AddPlainField(defs, name, type, 20 - decimals, decimals, true, expression);
    } else if (!IsIntegerType(type)) {
      AddPlainField(defs, name, type, size, decimals, true, expression);
    } else {
      // The column's own aggregate decides an integer column.
      TzbSqlAggregate* own = nullptr;
      expression->Traverse(
          [&](TzbSqlNode* aNode, TObject*) {
            if (!own) own = dynamic_cast<TzbSqlAggregate*>(aNode);
          },
          nullptr, false);
      const TzbSQLAggFunction function = own ? own->AgFunction() : agCount;
      if (function == agCount)
        AddPlainField(defs, name, zbtInt64, 0, 0, true, expression);
      else if (function == agMin || function == agMax)
        AddPlainField(defs, name, type, size, decimals, true, expression);
      else
        AddPlainField(defs, name, type, 8, decimals, true, expression);
    }
  }
  TTableExpGroupTableGuard result = Guard(S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs));
  if (S.FCondExpHaving) {
    TRebinding none;
    RebindGroupedColumn(S.FCondExpHaving.get(), nullptr, none);
  }
  S.FRowBuilder->ClearColumnList();
  if (aNeedData) {
    TCounters counters(Aggregates);
    for (TzbSqlAggregate* aggregate : Aggregates) aggregate->CreateCounter(aggregate->SimpleExpression(), Context);
    TTableExpGroupRowCharge rowCharge(Context, RowCharged, ChargeRows);
    const bool produce = !S.FCondExpWhere || !S.FCondExpWhere->HasStaticValue(Context) ||
                         S.FCondExpWhere->AsBoolean(Context) == tsbTrue;
    if (produce) {
      std::unique_ptr<TzbIndexDescriptor> order;
      TzbSqlOrderByScope scope;
      StopField = MinMaxShortcut(order, scope);
      try {
        Fill(nullptr, {&TzbSqlSelectBuild::AggregateRowProc, this}, nullptr, aRecordsRead, std::move(order), &scope);
      } catch (...) {
        StopField = nullptr;
        throw;
      }
      StopField = nullptr;
    }
    S.Database()->StartTransaction({}, false, true, false, false);
    try {
      if (HavingHolds()) EmitGroup(result.get());
      S.Database()->Commit();
    } catch (...) {
      S.Database()->AbortTransaction();
      throw;
    }
  }
  return Reuse(result.release(), candidate.release());
}

TzbSqlTableProxy* TzbSqlSelectBuild::ComputeAggregatesFromTable(bool aNeedData, int32_t& aRecordsRead) {
  TzbSqlFieldDefList aggregateDefs;
  for (size_t j = 0; j < Aggregates.size(); ++j) {
    CheckArgumentType(Aggregates[j], Context);
    AddAggregateField(aggregateDefs, Aggregates[j]->GetTitle(true) + "$" + std::to_string(j), Aggregates[j],
                      Context);
  }
  // Without aggregates (HAVING over literals) no row needs to be kept.
  TTableExpGroupTableGuard table =
      Guard(Aggregates.empty() ? nullptr : S.Database()->CreateTemporaryTableWithoutIndex(&S, &aggregateDefs));
  TzbSqlFieldDefList defs;
  for (int32_t i = 0; i < S.Columns().Count(); ++i) {
    TzbSqlSimpleExpression* expression = ColumnExpression(S, i);
    const TzbFieldType type = expression->GetType(Context);
    AddPlainField(defs, S.Columns().GetColumn(i)->Name(), IsIntegerType(type) ? zbtInt64 : type,
                  expression->GetSize(Context), expression->GetDecimals(Context), true, expression);
  }
  TTableExpGroupTableGuard result = Guard(S.Database()->CreateTemporaryTableWithoutIndex(&S, &defs));
  if (S.FCondExpHaving) {
    TRebinding none;
    RebindGroupedColumn(S.FCondExpHaving.get(), nullptr, none);
  }
  S.FRowBuilder->ClearColumnList();
  for (size_t j = 0; j < Aggregates.size(); ++j)
    S.FRowBuilder->AddColumnExpression(Aggregates[j]->SimpleExpression(), table->FieldC(static_cast<int32_t>(j)));
  if (!aNeedData) return result.release();
  const bool produce = !S.FCondExpWhere || !S.FCondExpWhere->HasStaticValue(Context) ||
                       S.FCondExpWhere->AsBoolean(Context) == tsbTrue;
  if (produce && table) Fill(table.get(), {}, nullptr, aRecordsRead);
  S.FRowBuilder->ClearColumnList();
  S.FRowBuilder->SetTargetTable(nullptr);

  TCounters counters(Aggregates);
  for (size_t j = 0; j < Aggregates.size(); ++j)
    Aggregates[j]->CreateCounter(table->FieldC(static_cast<int32_t>(j)));
  TTableExpGroupRowCharge rowCharge(Context, RowCharged, ChargeRows);
  S.Database()->StartTransaction({}, false, true, false, false);
  try {
    int32_t counter = 0;
    for (bool more = table && table->First(); more; more = table->Next()) {
      UpdateAggregates();
      if (++counter % kTableCheckRows == 0) zbCheckDeadline();
    }
    if (HavingHolds()) EmitGroup(result.get());
    S.Database()->Commit();
  } catch (...) {
    S.Database()->AbortTransaction();
    throw;
  }
  return result.release();
}

TzbSqlTableProxy* TzbSqlSelectBuild::BuildAggregatesOnly(bool aNeedData, int32_t& aRecordsRead,
                                                    TzbSqlTableProxy* aCandidate) {
  TTableExpGroupTableGuard candidate = Guard(aCandidate);
  if (S.FCondExpHaving) LogLiveRefusal();
  S.RequestLive = false;
  if (S.FGroupColumnList && S.FGroupColumnList->Count() > 0) TableExpGroupAssertionFailure(__LINE__);
  if (!S.FCondExpWhere && !S.FCondExpHaving && S.TablesReferencedByOrder &&
      S.TablesReferencedByOrder->Count() == 1 && S.FSelectionList && S.FSelectionList->Count() == 1 &&
      S.Columns().Count() == 1) {
    TzbSqlSimpleExpression* expression = zbSqlSelectedValue(ColumnExpression(S, 0));
    auto* factor = expression->TermCount() == 1 && expression->GetTerm(0)->FactorCount() == 1
                       ? dynamic_cast<TzbSqlFacAgg*>(expression->GetTerm(0)->GetFactor(0))
                       : nullptr;
    if (factor && !factor->UnaryMinus() && factor->Aggregate()->AgFunction() == agCount &&
        !factor->Aggregate()->SimpleExpression()) {
      TTableExpGroupTableGuard result = Guard(BuildRowCountResult(candidate.release()));
      Finish(result.get(), aNeedData);
      return result.release();
    }
  }
  CheckUngroupedSelection();
  CollectAggregates();
  EnsureRowBuilder();
  TTableExpGroupTableGuard result = Guard(nullptr);
  if (S.AllColumnsPureAggregates()) {
    result.reset(AccumulateAggregates(aNeedData, aRecordsRead, candidate.release()));
  } else {
    candidate.reset();
    result.reset(ComputeAggregatesFromTable(aNeedData, aRecordsRead));
  }
  Finish(result.get(), aNeedData);
  return result.release();
}

TzbSqlTableProxy* zbSqlBuildGrouping(TzbSqlSELECT& aSelect, TzbSqlContext* aContext, bool aNeedData,
                                     int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate, bool /*aExistsOnly*/) {
  TzbSqlNodeUse use(aSelect);
  TzbSqlSelectBuild build(aSelect, aContext);
  if (aSelect.FGroupColumnList && aSelect.FGroupColumnList->Count() > 0)
    return build.BuildGrouped(aNeedData, aRecordsRead, aCandidate);
  return build.BuildAggregatesOnly(aNeedData, aRecordsRead, aCandidate);
}

// The row builder's hash join: the smaller table's qualifying rows, each with
// a copy of its record, go into buckets held in committed pages; the other
// table is read once and each of its rows is probed. Any outer-join mode.
// The table is charged to the statement's memory budget; past it the join
// is left to the loop, which reads the tables without holding their rows.
#include <atomic>
#include <cstring>
#include <new>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlPoolManager.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrServerServices.h"
#include "sql/tree/zbsqlStatementMemory.h"

namespace {

// The cancel and time-out check costs a clock read: once per this many rows.
constexpr uint32_t kDeadlineEvery = 4096;

struct TUniqueJoinKeyEntry;
struct TDupRec {
  TDupRec* Next;
  // The driver's record image follows.
  uint8_t* Image() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};
struct TUniqueHashEntry {
  TUniqueHashEntry* Next;
  uint32_t Hash;
  TUniqueJoinKeyEntry* FirstRec;
};
// Followed by the join values and the driver's record image.
struct TUniqueJoinKeyEntry {
  TUniqueJoinKeyEntry* Next;
  TDupRec* Dup;
  bool Matched;
  Variant* Values() noexcept { return reinterpret_cast<Variant*>(this + 1); }
};
static_assert(sizeof(TUniqueJoinKeyEntry) % alignof(Variant) == 0);

using THashTable = std::vector<TUniqueHashEntry*>;
using TJoinFieldArray = std::vector<TzbSqlFieldProxy*>;
using TLocaleArray = std::vector<TzbLocaleDescriptor*>;
using TVariantArray = std::vector<Variant>;

// The bytes the block cache may still take on the server engine behind
// aTable's database; 0 when there is none to ask.
int64_t GetAvailableRAM(TzbSqlTableProxy* aTable) {
  TzbSqlDatabaseProxy* proxy = aTable->Database();
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  auto* engine = database ? dynamic_cast<TzbServerEngine*>(database->GetServerEngine()) : nullptr;
  TzbBufferManager* buffers = engine ? engine->BufferManager() : nullptr;
  return buffers ? buffers->AvailableRAM() : 0;
}

bool LocalesEqual(TzbLocaleDescriptor* aLeft, TzbLocaleDescriptor* aRight) {
  const bool left = aLeft && aLeft->Locale() != 0;
  const bool right = aRight && aRight->Locale() != 0;
  if (!left || !right) return left == right;
  return aLeft->Locale() == aRight->Locale() && aLeft->GetFlags() == aRight->GetFlags();
}

std::string Quoted(TzbSqlTableProxy* aTable) { return "\"" + zbSqlTableDisplayName(aTable) + "\""; }

std::string Count(double aValue) { return Format("%.0n", {aValue}); }

bool Passes(TzbSqlContext* aContext, const std::vector<TzbSqlCondFactor*>& aFilters) {
  for (TzbSqlCondFactor* filter : aFilters)
    if (filter->AsBoolean(aContext) != tsbTrue) return false;
  return true;
}

std::atomic<int64_t> sHashJoinStructureBuilds{0};

// Only what is kept counts: over a temporary table everything is worked out
// for one execution.
void HashJoinCountStructureBuild(const TzbSqlKeptJoin& aKept) noexcept {
  if (aKept.Keep) sHashJoinStructureBuilds.fetch_add(1, std::memory_order_relaxed);
}

// Whether a filter copy holds a query (whose kept result a later parameter
// value would not reach) or reads a variable of the context.
bool HashJoinCopiesPerExecution(TzbSqlContext* aContext,
                                const std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters) {
  bool found = false;
  for (const auto& filter : aFilters) {
    if (filter->RefersToContextVars(aContext)) return true;
    filter->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (dynamic_cast<TzbSqlRootNode*>(aNode)) found = true;
        },
        nullptr, true);
    if (found) return true;
  }
  return false;
}

}  // namespace

int64_t zbSqlJoinStructureBuilds() noexcept { return sHashJoinStructureBuilds.load(std::memory_order_relaxed); }

TzbSqlKeptJoin::TzbSqlKeptJoin() noexcept = default;
TzbSqlKeptJoin::~TzbSqlKeptJoin() = default;

TzbSqlKeptJoin& TzbSqlRowBuilder::KeptJoin(std::unique_ptr<TzbSqlKeptJoin>& aKept, TzbSqlTableProxy* aTable1,
                                           TzbSqlTableProxy* aTable2) {
  const int32_t generation = PlanGeneration();
  const bool temporary = aTable1->IsTemp() || aTable2->IsTemp() || aTable1->IsJoinResult || aTable2->IsJoinResult;
  if (!aKept || generation < 0 || aKept->Generation != generation || temporary) {
    aKept = std::make_unique<TzbSqlKeptJoin>();
    aKept->Generation = generation;
    aKept->Keep = generation >= 0 && !temporary;
  } else if (aKept->PerExecution) {
    for (TzbSqlKeptFilterRange& range : aKept->Ranges) range.Reset();
    aKept->Filters1.clear();
    aKept->Filters2.clear();
    aKept->Copied = false;
    aKept->PerExecution = false;
  }
  return *aKept;
}

bool TzbSqlRowBuilder::KeptSplit(TzbSqlKeptJoin& aKept, TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1,
                                 TzbSqlTableProxy* aTable2, TzbSqlOuterJoinMode aMode) {
  if (aKept.Split && aKept.Term == aTerm && aKept.SplitMode == int32_t(aMode)) return aKept.Suits;
  aKept.Joins.clear();
  aKept.TermFilters1.clear();
  aKept.TermFilters2.clear();
  aKept.Suits = SplitBinaryJoinTerm(aTerm, aTable1, aTable2, aMode, false, aKept.FailedFactor, aKept.Joins,
                                    aKept.TermFilters1, aKept.TermFilters2);
  aKept.Split = true;
  aKept.Term = aTerm;
  aKept.SplitMode = int32_t(aMode);
  // Copies made for another split go with it.
  for (TzbSqlKeptFilterRange& range : aKept.Ranges) range.Reset();
  aKept.Filters1.clear();
  aKept.Filters2.clear();
  aKept.Copied = false;
  HashJoinCountStructureBuild(aKept);
  return aKept.Suits;
}

void TzbSqlRowBuilder::KeptFilters(TzbSqlKeptJoin& aKept, TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                                   bool aWithContextVars) {
  if (aKept.Copied) return;
  for (TzbSqlCondFactor* filter : aKept.TermFilters1) aKept.Filters1.push_back(zbSqlCloneAs(filter, filter->Parent()));
  for (TzbSqlCondFactor* filter : aKept.TermFilters2) aKept.Filters2.push_back(zbSqlCloneAs(filter, filter->Parent()));
  CloneOuterWhereFilters(aTable1, aTable2, aKept.Joins, aWithContextVars, aKept.Filters1, aKept.Filters2);
  aKept.PerExecution = HashJoinCopiesPerExecution(FContext, aKept.Filters1) ||
                       HashJoinCopiesPerExecution(FContext, aKept.Filters2);
  aKept.Copied = true;
  HashJoinCountStructureBuild(aKept);
}

std::string TzbSqlRowBuilder::KeptJoinIndex(TzbSqlKeptJoin& aKept, int32_t aSide, TzbSqlTableProxy* aTable,
                                            const std::vector<TzbSqlFieldProxy*>& aFields, bool aStrict,
                                            bool aMakeCurrent, bool& aUnique) {
  TzbSqlKeptJoin::TJoinIndex& index = aKept.JoinIndices[aSide];
  if (!index.Known || (!index.Name.empty() && !aTable->IndexExists(index.Name))) {
    index.Name = FindJoinIndex(aTable, aFields, aStrict, false, index.Unique);
    index.Known = true;
    HashJoinCountStructureBuild(aKept);
  }
  if (aMakeCurrent && !index.Name.empty()) aTable->SetIndex(index.Name);
  aUnique = index.Unique;
  return index.Name;
}

// The build phase: the driver's qualifying rows in the hash table.
struct TFirstHashData {
  std::unique_ptr<TzbSqlPoolManager> HashEntryPool, KeyEntryPool, DupEntryPool;
  uint32_t UniqueJoinKeyEntrySize = 0;
  uint32_t LoopCounter = 0, FilterMatchCount = 0;
  std::vector<TzbSqlCondFactor*> FirstJoinFilters;
  uint32_t JoinAttrCount = 0;
  TJoinFieldArray FirstJoinFields;
  // A string attribute's collation, nil for the others: values are hashed
  // and compared under it, as the join condition compares them.
  TLocaleArray FirstJoinFieldLocaleDescriptors;
  TzbSqlTableProxy* FirstTable = nullptr;
  bool Success = true;
  // The inner table is then read only over the driver's lowest to highest
  // value of its join attribute JoinRangeFieldIndex.
  bool BuildRangeForSecond = false;
  int32_t JoinRangeFieldIndex = -1;
  bool NoRangeValueYet = true;
  Variant LowValue, HighValue;
};

// The probe phase: each qualifying inner row looked up.
struct TSecondHashData {
  uint32_t LoopCounter = 0, FilterMatchCount = 0, WriteCount = 0;
  std::vector<TzbSqlCondFactor*> SecondJoinFilters;
  TJoinFieldArray SecondJoinFields;
  TLocaleArray SecondJoinFieldLocaleDescriptors;
  TzbSqlTableProxy* SecondTable = nullptr;
  std::string JoinRangeIndex;
  void* UserData = nullptr;
  TVariantArray ValueEntry;
  bool SecondPreserved = false;
};

// One attempt; everything it holds goes when it ends, also by an error.
struct TzbSqlHashJoin {
  TzbSqlRowBuilder& RB;
  TFirstHashData First;
  TSecondHashData Second;
  bool DriverPreserved = false;
  // The row ranges and owned filter lists behind FirstJoinFilters and
  // SecondJoinFilters, for the filter ranges.
  TzbSqlRowRange* FirstRange = nullptr;
  TzbSqlRowRange* SecondRange = nullptr;
  std::vector<std::unique_ptr<TzbSqlCondFactor>>* FirstOwned = nullptr;
  std::vector<std::unique_ptr<TzbSqlCondFactor>>* SecondOwned = nullptr;
  // What the row builder keeps of this join between executions.
  TzbSqlKeptJoin* Kept = nullptr;
  int32_t FirstSide = 0;
  uint32_t HashSize = 0;
  THashTable HashTable;
  std::vector<TUniqueJoinKeyEntry*> Keys;  // every key entry, for its values' release
  int32_t RecordLen = 0;
  // The statement's budget and what the table holds of it, given back with
  // the table however the join ends.
  TzbSqlStatementMemory* Memory = nullptr;
  int64_t Charged = 0;

  explicit TzbSqlHashJoin(TzbSqlRowBuilder& aBuilder)
      : RB(aBuilder), Memory(aBuilder.FContext ? &aBuilder.FContext->StatementMemory : nullptr) {}
  ~TzbSqlHashJoin() {
    FreeHashTable();
    if (Memory) Memory->Release(Charged);
  }

  bool TryCharge(int64_t aBytes) {
    if (Memory && !Memory->TryCharge(aBytes)) return false;
    Charged += aBytes;
    return true;
  }

  uint32_t DupSize() const { return uint32_t(sizeof(TDupRec)) + uint32_t(RecordLen); }
  int64_t Rows() const { return int64_t(First.LoopCounter) + Second.LoopCounter; }

  // The current row's join values into ValueEntry and their hash; False
  // when one is Null.
  bool ReadKey(const TJoinFieldArray& aFields, const TLocaleArray& aLocales, uint32_t& aHash) {
    TVariantArray& values = Second.ValueEntry;
    values.resize(aFields.size());
    bool noNull = true;
    aHash = 0;
    for (size_t i = 0; i < aFields.size(); ++i) {
      values[i] = aFields[i]->GetValue(false);
      if (values[i].IsNull() || values[i].IsEmpty()) noNull = false;
      const uint32_t hash = zbSqlVariantHash(values[i], aLocales[i]);
      aHash = i == 0 ? hash : aHash ^ hash;
    }
    return noNull;
  }

  bool SameKey(TUniqueJoinKeyEntry* aKey) const {
    const TVariantArray& values = Second.ValueEntry;
    for (size_t i = 0; i < values.size(); ++i) {
      // Two text columns of one type and locale are equal, for the ON
      // predicate, only when their characters are; the hash under their
      // collation agrees with that, as equal texts have one sort key.
      if (IsText(aKey->Values()[i]) && IsText(values[i])) {
        if (aKey->Values()[i].AsWideString() != values[i].AsWideString()) return false;
        continue;
      }
      const TzbLocaleDescriptor* locale = First.FirstJoinFieldLocaleDescriptors[i];
      const uint32_t lcid = locale ? locale->Locale() : 0;
      const uint32_t flags = locale ? locale->GetFlags() : 0;
      if (zbSqlCompareVariants(aKey->Values()[i], values[i], lcid, flags) != 1) return false;
    }
    return true;
  }

  static bool IsText(const Variant& aValue) noexcept {
    const TzbVarType type = aValue.VarType() & varTypeMask;
    return !aValue.IsArray() && (type == varOleStr || type == varString || type == varUString);
  }

  TUniqueHashEntry* FindHash(uint32_t aHash) const {
    for (TUniqueHashEntry* entry = HashTable[aHash % HashSize]; entry; entry = entry->Next)
      if (entry->Hash == aHash) return entry;
    return nullptr;
  }

  // The key entry equal to the current inner row's join values, or nil.
  TUniqueJoinKeyEntry* FindHashEntry() {
    uint32_t hash = 0;
    if (!ReadKey(Second.SecondJoinFields, Second.SecondJoinFieldLocaleDescriptors, hash)) return nullptr;
    if (TUniqueHashEntry* entry = FindHash(hash))
      for (TUniqueJoinKeyEntry* key = entry->FirstRec; key; key = key->Next)
        if (SameKey(key)) return key;
    return nullptr;
  }

  void AddHashEntry() {
    uint32_t hash = 0;
    ReadKey(First.FirstJoinFields, First.FirstJoinFieldLocaleDescriptors, hash);
    const TVariantArray& values = Second.ValueEntry;
    if (First.BuildRangeForSecond) NoteRangeValue(values[static_cast<size_t>(First.JoinRangeFieldIndex)]);
    TzbSqlTableProxy* driver = First.FirstTable;
    TUniqueHashEntry* entry = FindHash(hash);
    if (entry)
      for (TUniqueJoinKeyEntry* key = entry->FirstRec; key; key = key->Next)
        if (SameKey(key)) {
          auto* dup = static_cast<TDupRec*>(First.DupEntryPool->Alloc());
          if (!dup) {
            First.Success = false;
            return;
          }
          std::memcpy(dup->Image(), driver->RecordBuffer(), static_cast<size_t>(RecordLen));
          dup->Next = key->Dup;
          key->Dup = dup;
          return;
        }
    // A key's texts are held beside the pools: past the budget the build
    // stops and the loop joins the tables.
    int64_t held = 0;
    for (const Variant& value : values) held += zbSqlVariantHeldBytes(value);
    if (held > 0 && !TryCharge(held)) {
      RB.LogNormal("Hash join past the statement's memory budget: left to the loop");
      First.Success = false;
      return;
    }
    auto* key = static_cast<TUniqueJoinKeyEntry*>(First.KeyEntryPool->Alloc());
    const bool fresh = entry == nullptr;
    if (fresh) entry = static_cast<TUniqueHashEntry*>(First.HashEntryPool->Alloc());
    if (!key || !entry) {
      First.Success = false;
      return;
    }
    key->Dup = nullptr;
    key->Matched = false;
    for (size_t i = 0; i < values.size(); ++i) new (&key->Values()[i]) Variant(values[i]);
    Keys.push_back(key);
    std::memcpy(KeyImage(key), driver->RecordBuffer(), static_cast<size_t>(RecordLen));
    if (fresh) {
      // A new hash entry goes to the front of its bucket.
      entry->Hash = hash;
      entry->FirstRec = nullptr;
      entry->Next = HashTable[hash % HashSize];
      HashTable[hash % HashSize] = entry;
    }
    key->Next = entry->FirstRec;
    entry->FirstRec = key;
  }

  // The lowest and highest non-null value of the join range's attribute,
  // ordered as the range index orders them.
  void NoteRangeValue(const Variant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) return;
    if (First.NoRangeValueYet) {
      First.LowValue = First.HighValue = aValue;
      First.NoRangeValueYet = false;
      return;
    }
    const TzbLocaleDescriptor* locale =
        First.FirstJoinFieldLocaleDescriptors[static_cast<size_t>(First.JoinRangeFieldIndex)];
    const uint32_t lcid = locale ? locale->Locale() : 0;
    const uint32_t flags = locale ? locale->GetFlags() : 0;
    if (zbSqlCompareVariants(aValue, First.HighValue, lcid, flags) == 2)
      First.HighValue = aValue;
    else if (zbSqlCompareVariants(aValue, First.LowValue, lcid, flags) == 0)
      First.LowValue = aValue;
  }

  // The filter range of a table from its owned filters, by the plan kept
  // for them; the raw list is refreshed, as a filter whose relation test
  // fails leaves the owned list.
  bool ApplyFilterRange(TzbSqlRowRange* aRange, std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOwned,
                        TzbSqlKeptFilterRange& aKept, std::vector<TzbSqlCondFactor*>& aFilters) {
    if (!aRange || !aOwned || aOwned->empty()) return false;
    bool planned = false;
    const bool set = aKept.Apply(RB.FContext, aRange->Table(), *aOwned, planned);
    if (planned) HashJoinCountStructureBuild(*Kept);
    aFilters.clear();
    for (const auto& filter : *aOwned) aFilters.push_back(filter.get());
    return set;
  }

  uint8_t* KeyImage(TUniqueJoinKeyEntry* aKey) const {
    return reinterpret_cast<uint8_t*>(aKey->Values() + First.JoinAttrCount);
  }

  void EmitWithImage(uint8_t* aImage) {
    uint8_t* previous = First.FirstTable->SwapRecordBuffer(aImage);
    struct TBack {
      TzbSqlTableProxy* Table;
      uint8_t* Buffer;
      ~TBack() { Table->SwapRecordBuffer(Buffer); }
    } back{First.FirstTable, previous};
    RB.InnerRowHandler(Second.UserData);
    ++Second.WriteCount;
  }

  // The key entry's row, then its duplicates, the most recently read first.
  void EmitMatches(TUniqueJoinKeyEntry* aKey) {
    EmitWithImage(KeyImage(aKey));
    for (TDupRec* dup = aKey->Dup; dup; dup = dup->Next) EmitWithImage(dup->Image());
  }

  void EmitNullDriverRow() {
    First.FirstTable->NullRecord();
    RB.InnerRowHandler(Second.UserData);
    ++Second.WriteCount;
  }

  void EmitUnmatchedDriverRows() {
    Second.SecondTable->NullRecord();
    for (TUniqueHashEntry* bucket : HashTable)
      for (TUniqueHashEntry* entry = bucket; entry; entry = entry->Next)
        for (TUniqueJoinKeyEntry* key = entry->FirstRec; key; key = key->Next)
          if (!key->Matched) EmitMatches(key);
  }

  // The key entries' values (their strings) and the bucket array; the
  // entries themselves go with their pools.
  void FreeHashTable() {
    for (TUniqueJoinKeyEntry* key : Keys)
      for (uint32_t i = 0; i < First.JoinAttrCount; ++i) key->Values()[i].~Variant();
    Keys.clear();
    THashTable().swap(HashTable);
  }

  static bool BuildRow(void* aObject, void* /*aCookie*/) {
    auto& self = *static_cast<TzbSqlHashJoin*>(aObject);
    if (++self.First.LoopCounter % kDeadlineEvery == 0) zbCheckDeadline();
    if (Passes(self.RB.FContext, self.First.FirstJoinFilters)) {
      self.AddHashEntry();
      ++self.First.FilterMatchCount;
    }
    return self.First.Success;
  }

  static bool ProbeRow(void* aObject, void* /*aCookie*/) {
    auto& self = *static_cast<TzbSqlHashJoin*>(aObject);
    if (++self.Second.LoopCounter % kDeadlineEvery == 0) zbCheckDeadline();
    if (Passes(self.RB.FContext, self.Second.SecondJoinFilters)) {
      TUniqueJoinKeyEntry* key = self.FindHashEntry();
      if (key) {
        key->Matched = true;
        self.EmitMatches(key);
      } else if (self.Second.SecondPreserved) {
        self.EmitNullDriverRow();
      }
      ++self.Second.FilterMatchCount;
    }
    return !self.RB.LimitReached;
  }

  // False when memory runs short; nothing has been written then.
  bool BuildHashTable(uint32_t aRows) {
    if (aRows > 0) {
      First.HashEntryPool = std::make_unique<TzbSqlPoolManager>(uint32_t(sizeof(TUniqueHashEntry)), aRows);
      First.KeyEntryPool = std::make_unique<TzbSqlPoolManager>(First.UniqueJoinKeyEntrySize, aRows);
      First.DupEntryPool = std::make_unique<TzbSqlPoolManager>(DupSize(), aRows);
      if (!First.HashEntryPool->Reserved() || !First.KeyEntryPool->Reserved() || !First.DupEntryPool->Reserved())
        return false;
    }
    First.FirstTable->Iterate({&BuildRow, this}, nullptr, false, true);
    First.FirstTable->ClearRange();
    if (!First.Success) return false;
    if (First.BuildRangeForSecond && First.NoRangeValueYet) First.LowValue = First.HighValue = Variant::Null();
    RB.LogNormal("Rows that are matching applied filter expression on (first) table " + Quoted(First.FirstTable) +
                 ": " + std::to_string(First.FilterMatchCount));
    return true;
  }

  void ProbeHashTable() {
    if (!Second.SecondJoinFilters.empty()) {
      RB.LogVerbose("Second join filter(s):");
      for (TzbSqlCondFactor* filter : Second.SecondJoinFilters) RB.LogVerbose(filter->ToString());
      RB.LogVerbose("======================");
    }
    Second.SecondTable->Iterate({&ProbeRow, this}, nullptr, false, true);
    RB.LogNormal("Rows that are matching applied filter expression on (second) table " +
                 Quoted(Second.SecondTable) + ": " + std::to_string(Second.FilterMatchCount));
    if (DriverPreserved) EmitUnmatchedDriverRows();
  }

  // False when memory runs short; nothing has been written then.
  bool ExecuteHashJoin() {
    TzbSqlTableProxy* driver = First.FirstTable;
    // The driver is read within its filter range, so the pools need room
    // for the rows in it only.
    ApplyFilterRange(FirstRange, FirstOwned, Kept->Ranges[FirstSide], First.FirstJoinFilters);
    const uint32_t n = driver->GetRecordCount();
    HashSize = zbSqlHashJoinBucketCount(n);
    RecordLen = driver->RecordLen();
    First.JoinAttrCount = uint32_t(First.FirstJoinFields.size());
    First.UniqueJoinKeyEntrySize =
        uint32_t(sizeof(TUniqueJoinKeyEntry) + First.JoinAttrCount * sizeof(Variant) + size_t(RecordLen));
    const int64_t rows = n;
    const int64_t buckets = int64_t(HashSize) * 8;
    const int64_t hashes = rows * int64_t(sizeof(TUniqueHashEntry));
    const int64_t keys = rows * int64_t(First.UniqueJoinKeyEntrySize);
    const int64_t dups = rows * int64_t(DupSize());
    const int64_t total = buckets + hashes + keys + dups;
    RB.LogVerbose("Calculating if enough memory is available for hash join");
    RB.LogVerbose("  Hash table memory requirement:" + Count(double(buckets)));
    RB.LogVerbose("  Hash table pool memory requirement:" + Count(double(hashes)));
    RB.LogVerbose("  Key entry pool memory requirement:" + Count(double(keys)));
    RB.LogVerbose("  Duplicate entry pool memory requirement:" + Count(double(dups)));
    RB.LogVerbose("  ----------------------");
    RB.LogVerbose("  Total memory requirement:" + Count(double(total)));
    int64_t available = GetAvailableRAM(driver);
    RB.LogVerbose("  Available scratch memory:" + Count(double(available)));
    if (zbSqlHashJoinAllowance(available) != available)
      RB.LogVerbose("Always allow Hash joins with less than 64 megs ram use");
    available = zbSqlHashJoinAllowance(available);
    if (available < total) {
      RB.LogVerbose("Not enough memory is available to perform hash join");
      return false;
    }
    // The pools commit their pages as they fill, but may fill to the
    // reservation: it is charged whole.
    if (!TryCharge(total)) {
      RB.LogNormal("Hash join past the statement's memory budget: left to the loop");
      return false;
    }
    RB.LogVerbose("Enough memory is available to perform hash join");
    RB.LogVerbose("");
    HashTable.assign(HashSize, nullptr);
    ChooseInnerRange();
    if (!BuildHashTable(n)) return false;
    if (First.BuildRangeForSecond)
      RB.ApplyJoinRange(Second.SecondTable, Second.JoinRangeIndex, First.LowValue, First.HighValue);
    if (n > 0 || Second.SecondPreserved) ProbeHashTable();
    return true;
  }

  // True when reading one table and looking its partners up through a join
  // index of the other is thought to beat hashing, by the two tables'
  // sizes. The counts are those within the filter ranges that the driver
  // choice left.
  bool LookupsBeatHashing(bool aSecondDrives, const TJoinFieldArray& aFields1, const TJoinFieldArray& aFields2,
                          const std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters1,
                          const std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters2) {
    TzbSqlTableProxy* driver = RB.FSources->GetItem(aSecondDrives ? 1 : 0)->Table();
    TzbSqlTableProxy* inner = RB.FSources->GetItem(aSecondDrives ? 0 : 1)->Table();
    const TJoinFieldArray& driverFields = aSecondDrives ? aFields2 : aFields1;
    const TJoinFieldArray& innerFields = aSecondDrives ? aFields1 : aFields2;
    const bool driverFiltered = !(aSecondDrives ? aFilters2 : aFilters1).empty();
    const bool innerFiltered = !(aSecondDrives ? aFilters1 : aFilters2).empty();
    const bool firstPreserved = RB.FOuterJoinMode == jmLeft || RB.FOuterJoinMode == jmFull;
    const bool secondPreserved = RB.FOuterJoinMode == jmRight || RB.FOuterJoinMode == jmFull;
    const bool driverPreserved = aSecondDrives ? secondPreserved : firstPreserved;
    const bool innerPreserved = aSecondDrives ? firstPreserved : secondPreserved;
    bool unique = false;
    const int32_t driverSide = aSecondDrives ? 1 : 0;
    if (!driverPreserved && !innerFiltered &&
        !RB.KeptJoinIndex(*Kept, driverSide, driver, driverFields, false, false, unique).empty() &&
        unique && uint64_t(driver->GetRecordCount()) > 2 * uint64_t(inner->GetRecordCount())) {
      RB.LogVerbose("Inner table has a unique join index and is more than twice the size of outer table");
      return true;
    }
    return !innerPreserved && !driverFiltered &&
           !RB.KeptJoinIndex(*Kept, 1 - driverSide, inner, innerFields, false, false, unique).empty() &&
           uint64_t(inner->GetRecordCount()) > 4 * uint64_t(driver->GetRecordCount());
  }

  // The inner table's filter range, or else, when none of its rows must
  // appear unmatched, a range over the driver's values of one join column.
  void ChooseInnerRange() {
    if (ApplyFilterRange(SecondRange, SecondOwned, Kept->Ranges[1 - FirstSide], Second.SecondJoinFilters) ||
        Second.SecondPreserved)
      return;
    // The inner table's join range index is looked up once, and again when
    // it is gone.
    TzbSqlKeptJoin::TJoinRangeIndex& kept = Kept->JoinRangeIndices[1 - FirstSide];
    if (!kept.Known || (kept.Found && !Second.SecondTable->IndexExists(kept.Name))) {
      kept.Name.clear();
      kept.Position = -1;
      kept.Found = RB.FindJoinRangeIndex(First.FirstJoinFields, Second.SecondTable, Second.SecondJoinFields,
                                         kept.Name, kept.Position);
      kept.Known = true;
      HashJoinCountStructureBuild(*Kept);
    }
    const int32_t position = kept.Position;
    const std::string& name = kept.Name;
    if (kept.Found && RangeComparable(position)) {
      RB.LogVerbose("Building range for second table");
      First.BuildRangeForSecond = true;
      First.JoinRangeFieldIndex = position;
      Second.JoinRangeIndex = name;
      RB.LogNormal("Slave (inner) table index: " + name);
    } else {
      RB.LogNormal("No slave (inner) table index available");
    }
  }

  // A text column without an explicit locale is ordered in its index
  // otherwise than its values compare here, so its lowest and highest
  // value could miss rows between them.
  bool RangeComparable(int32_t aPosition) const {
    TzbSqlFieldProxy* field = First.FirstJoinFields[static_cast<size_t>(aPosition)];
    return !zbSqlIsStringType(field->GetType()) ||
           First.FirstJoinFieldLocaleDescriptors[static_cast<size_t>(aPosition)] != nullptr;
  }
};

bool TzbSqlRowBuilder::SplitBinaryJoinTerm(TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1,
                                           TzbSqlTableProxy* aTable2, TzbSqlOuterJoinMode aMode,
                                           bool aUpperLowerAccepted, int32_t& aFailedFactor,
                                           std::vector<TzbSqlCondFactor*>& aJoinFactors,
                                           std::vector<TzbSqlCondFactor*>& aFilters1,
                                           std::vector<TzbSqlCondFactor*>& aFilters2) {
  const auto& factors = aTerm->CondFactorList();
  for (aFailedFactor = 0; aFailedFactor < static_cast<int32_t>(factors.size()); ++aFailedFactor) {
    TzbSqlCondFactor* factor = factors[static_cast<size_t>(aFailedFactor)];
    try {
      TzbSqlFieldProxy* column1 = nullptr;
      TzbSqlFieldProxy* column2 = nullptr;
      if (factor->IsSimpleRelationBetween(FContext, aTable1, aTable2, column1, column2, aUpperLowerAccepted))
        aJoinFactors.push_back(factor);
      else if (aMode != jmLeft && aMode != jmFull && factor->IsConstantFilterOn(FContext, aTable1))
        aFilters1.push_back(factor);
      else if (aMode != jmRight && aMode != jmFull && factor->IsConstantFilterOn(FContext, aTable2))
        aFilters2.push_back(factor);
      else
        return false;
    } catch (...) {
      return false;
    }
  }
  return !aJoinFactors.empty();
}

bool TzbSqlRowBuilder::TryHashJoin(bool aUseIndex, void* aUserData, int32_t& aRecordsRead) {
  LogVerbose("");
  LogVerbose("");
  LogVerbose("Considering hash join");
  const Variant off = FContext->TryGetValue("$SQL$NO_HASH_JOIN");
  if (!off.IsNull() && !off.IsEmpty() && off.AsBoolean()) {
    LogNormal("Hashjoin disabled: $SQL$NO_HASH_JOIN = true");
    return false;
  }
  const char* refusal = !aUseIndex                         ? "optimization disabled"
                        : !FJoinCondition                  ? "No join condition"
                        : FOwnerJoin && FOwnerJoin->FNatural ? "Natural join selected, can't use hash join"
                        : FSources->Count() != 2           ? "Not a binary join"
                                                           : nullptr;
  TzbSqlTableProxy* t1 = FSources->Count() > 0 ? FSources->GetItem(0)->Table() : nullptr;
  TzbSqlTableProxy* t2 = FSources->Count() > 1 ? FSources->GetItem(1)->Table() : nullptr;
  if (!refusal && (t1->IsMetaTable() || t2->IsMetaTable()))
    refusal = "One more table is a meta-table, cannot hash-join those";
  if (!refusal && FJoinCondition->CondTermCount() != 1) refusal = "More than one logical term in join condition";
  if (refusal) {
    LogVerbose(refusal);
    return false;
  }
  TzbSqlKeptJoin& kept = KeptJoin(fKeptHashJoin, t1, t2);
  TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  if (!KeptSplit(kept, term, t1, t2, FOuterJoinMode)) {
    const int32_t failed = kept.FailedFactor;
    if (failed < term->CondFactorCount())
      LogVerbose(term->GetCondFactor(failed)->ToString() + " is not a simple relation between " +
                 zbSqlTableDisplayName(t1) + " and " + zbSqlTableDisplayName(t2));
    return false;
  }
  if (!HashJoin(kept, aUserData, aRecordsRead)) {
    LogVerbose("Binary hash join execution failed or was deemed sub-optimal");
    return false;
  }
  return true;
}

bool TzbSqlRowBuilder::HashJoin(TzbSqlKeptJoin& aKept, void* aUserData, int32_t& aRecordsRead) {
  const std::vector<TzbSqlCondFactor*>& aJoins = aKept.Joins;
  if (FOwnerJoin && FOwnerJoin->UsingList() && FOwnerJoin->UsingList()->Count() > 0) {
    LogVerbose("UsingList is not empty -> hash join not possible!");
    return false;
  }
  TzbSqlTableProxy* t1 = FSources->GetItem(0)->Table();
  TzbSqlTableProxy* t2 = FSources->GetItem(1)->Table();
  // The exits before the driver is chosen have moved no table: the guard's
  // restore covers them; the later ones restore and report what fails.
  TzbSqlNaturalOrder natural(t1, t2);
  t1->ClearRange();
  t2->ClearRange();
  const uint32_t c1 = t1->GetRecordCount();
  const uint32_t c2 = t2->GetRecordCount();
  LogVerbose("Simple join between tables " + Quoted(t1) + " and " + Quoted(t2));
  LogVerbose("Table " + Quoted(t1) + " - Rows in table:" + Count(c1));
  LogVerbose("Table " + Quoted(t2) + " - Rows in table:" + Count(c2));

  TzbSqlHashJoin join(*this);
  join.Kept = &aKept;
  TJoinFieldArray fields1, fields2;
  TLocaleArray locales;
  LogVerbose("Join attributes:");
  for (TzbSqlCondFactor* factor : aJoins) {
    TzbSqlFieldProxy* f1 = nullptr;
    TzbSqlFieldProxy* f2 = nullptr;
    if (!factor->IsSimpleRelationBetween(FContext, t1, t2, f1, f2, false) || !f1 || !f2) return false;
    if (f1->GetType() != f2->GetType()) {
      LogVerbose("Join attribute types don't match - can't use hash join");
      return false;
    }
    // Two texts under different collations are left to the loop, whose
    // comparison decides what they mean together.
    TzbLocaleDescriptor* locale = nullptr;
    if (zbSqlIsStringType(f1->GetType())) {
      if (!LocalesEqual(f1->GetLocaleDesc(), f2->GetLocaleDesc())) {
        LogVerbose("Join attribute locales don't match - can't use hash join");
        return false;
      }
      if (f1->GetLocaleDesc() && f1->GetLocaleDesc()->Locale() != 0) locale = f1->GetLocaleDesc();
    }
    fields1.push_back(f1);
    fields2.push_back(f2);
    locales.push_back(locale);
    LogVerbose(" \"" + f1->Name() + "\" and \"" + f2->Name() + "\"");
  }
  LogVerbose("");

  const uint64_t start = zbSqlLogTick();
  // The join owns copies of its filters: the ON condition's and those of
  // the outer WHERE that may act before the join; they are kept for the
  // later executions.
  KeptFilters(aKept, t1, t2, true);
  std::vector<std::unique_ptr<TzbSqlCondFactor>>& owned1 = aKept.Filters1;
  std::vector<std::unique_ptr<TzbSqlCondFactor>>& owned2 = aKept.Filters2;
  const bool secondDrives =
      ChooseDriverTable(FSources->GetItem(0), FSources->GetItem(1), &owned1, &owned2, aKept.Ranges) == 1;
  const uint32_t e1 = FSources->GetItem(0)->EstimatedRangeCount();
  const uint32_t e2 = FSources->GetItem(1)->EstimatedRangeCount();
  if (join.LookupsBeatHashing(secondDrives, fields1, fields2, owned1, owned2)) {
    natural.Restore();
    return false;
  }
  for (TzbSqlTableProxy* table : {t1, t2}) {
    table->SetIndex("");
    table->ClearRange();
  }
  std::vector<TzbSqlCondFactor*> filters1, filters2;
  for (const auto& filter : owned1) filters1.push_back(filter.get());
  for (const auto& filter : owned2) filters2.push_back(filter.get());
  TFirstHashData& first = join.First;
  TSecondHashData& second = join.Second;
  first.FirstTable = secondDrives ? t2 : t1;
  second.SecondTable = secondDrives ? t1 : t2;
  first.FirstJoinFields = secondDrives ? fields2 : fields1;
  second.SecondJoinFields = secondDrives ? fields1 : fields2;
  first.FirstJoinFieldLocaleDescriptors = locales;
  second.SecondJoinFieldLocaleDescriptors = locales;
  first.FirstJoinFilters = secondDrives ? filters2 : filters1;
  second.SecondJoinFilters = secondDrives ? filters1 : filters2;
  join.FirstRange = FSources->GetItem(secondDrives ? 1 : 0);
  join.SecondRange = FSources->GetItem(secondDrives ? 0 : 1);
  join.FirstSide = secondDrives ? 1 : 0;
  join.FirstOwned = secondDrives ? &owned2 : &owned1;
  join.SecondOwned = secondDrives ? &owned1 : &owned2;
  const bool firstPreserved = FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull;
  const bool secondPreserved = FOuterJoinMode == jmRight || FOuterJoinMode == jmFull;
  join.DriverPreserved = secondDrives ? secondPreserved : firstPreserved;
  second.SecondPreserved = secondDrives ? firstPreserved : secondPreserved;
  second.UserData = aUserData;

  const std::string sizes = zbSqlHashJoinSizeRefusal(secondDrives ? e2 : e1, secondDrives ? e1 : e2);
  if (!sizes.empty()) {
    LogNormal(sizes);
    natural.Restore();
    return false;
  }
  LogNormal("");
  LogNormal("Hash join. Driving (outer) table: " + Quoted(first.FirstTable));
  const bool done = join.ExecuteHashJoin();
  first.FirstTable->ClearRange();
  second.SecondTable->ClearRange();
  if (!done) {
    LogNormal("!!! Hash join failed - most likely due to a low-memory condition");
    natural.Restore();
    return false;
  }
  const int64_t sum = static_cast<int64_t>(aRecordsRead) + join.Rows();
  aRecordsRead = sum > 2147483647 ? 2147483647 : static_cast<int32_t>(sum);
  LogNormal("Elapsed:" + std::to_string(zbSqlLogTick() - start));
  LogNormal("Records written:" + std::to_string(second.WriteCount));
  LogNormal("");
  natural.Restore();
  return true;
}

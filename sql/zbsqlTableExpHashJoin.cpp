// The row builder's hash join: the smaller table's qualifying rows, each with
// a copy of its record, go into buckets held in committed pages; the other
// table is read once and each of its rows is probed. Any outer-join mode.
#include <cstring>
#include <new>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "platform/zbFormat.h"
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlFieldProxy.h"
#include "sql/zbsqlPoolManager.h"
#include "sql/zbsqlTableExpInternal.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrServerServices.h"

namespace {

// The cancel and time-out check costs a clock read: once per this many rows.
constexpr uint32_t kDeadlineEvery = 4096;

struct TKeyEntry;
// A further driver row whose join values equal those of a key entry. Only its record image is
// kept, as the values already stand in the key entry.
struct TDupRec {
  TDupRec* Next;
  // The driver's record image follows.
  uint8_t* Image() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};
// One entry for each distinct hash value. Next links the entries of a bucket, and FirstRec starts
// the chain of different keys that share this hash.
struct THashEntry {
  THashEntry* Next;
  uint32_t Hash;
  TKeyEntry* FirstRec;
};
// Followed by the join values and the driver's record image.
struct TKeyEntry {
  TKeyEntry* Next;
  // Rows with the same join values, the latest added first.
  TDupRec* Dup;
  // Set once a probe row has met this key. It speaks for the rows in Dup as well, since they match
  // whenever the key does.
  bool Matched;
  Variant* Values() noexcept { return reinterpret_cast<Variant*>(this + 1); }
};
// The Variants are constructed directly behind the header, so its size must keep them aligned.
static_assert(sizeof(TKeyEntry) % alignof(Variant) == 0);

// Answers 0 when any step on the way from the table to the buffer manager gives nothing.
int64_t AvailableMemory(TzbSqlTableProxy* aTable) {
  TzbSqlDatabaseProxy* proxy = aTable->Database();
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  auto* engine = database ? dynamic_cast<TzbServerEngine*>(database->GetServerEngine()) : nullptr;
  TzbBufferManager* buffers = engine ? engine->BufferManager() : nullptr;
  return buffers ? buffers->AvailableRAM() : 0;
}

// A null descriptor and one whose Locale is 0 both count as no locale. Two such sides are equal,
// one against a real locale is not, and two real ones must agree in locale and flags.
bool LocalesEqual(TzbLocaleDescriptor* aLeft, TzbLocaleDescriptor* aRight) {
  const bool left = aLeft && aLeft->Locale() != 0;
  const bool right = aRight && aRight->Locale() != 0;
  if (!left || !right) return left == right;
  return aLeft->Locale() == aRight->Locale() && aLeft->GetFlags() == aRight->GetFlags();
}

std::string Quoted(TzbSqlTableProxy* aTable) { return "\"" + zbSqlTableDisplayName(aTable) + "\""; }

std::string Count(double aValue) { return Format("%.0n", {aValue}); }

}  // namespace

// One attempt; everything it holds goes when it ends, also by an error.
struct TzbSqlHashJoin {
  TzbSqlRowBuilder& RB;
  TzbSqlTableProxy* Driver = nullptr;
  TzbSqlTableProxy* Inner = nullptr;
  std::vector<TzbSqlFieldProxy*> DriverFields, InnerFields;
  std::vector<TzbSqlCondFactor*> DriverFilters, InnerFilters;
  // The join columns' collation: values are hashed and compared under it,
  // as the join condition compares them.
  TzbLocaleDescriptor* Locale = nullptr;
  uint32_t LCID = 0, Flags = 0;
  bool DriverPreserved = false, InnerPreserved = false;
  uint32_t HashSize = 0;
  std::vector<THashEntry*> Buckets;
  std::unique_ptr<TzbSqlPoolManager> HashPool, KeyPool, DupPool;
  std::vector<TKeyEntry*> Keys;  // every key entry, for its values' release
  int32_t RecordLen = 0;
  bool Success = true;
  int64_t Read = 0, Written = 0, DriverMatches = 0, InnerMatches = 0;
  void* UserData = nullptr;
  std::vector<Variant> Values;

  explicit TzbSqlHashJoin(TzbSqlRowBuilder& aBuilder) : RB(aBuilder) {}
  // The Variants were built by placement new in pool memory, so their destructors must be called
  // by hand. This body runs before the members are destroyed, while the pools still hold the
  // entries. DriverFields must keep its size from the build until here, as it gives the number of
  // values.
  ~TzbSqlHashJoin() {
    for (TKeyEntry* key : Keys)
      for (size_t i = 0; i < DriverFields.size(); ++i) key->Values()[i].~Variant();
  }

  size_t KeyEntrySize() const { return sizeof(TKeyEntry) + DriverFields.size() * sizeof(Variant) + RecordLen; }
  size_t DupSize() const { return sizeof(TDupRec) + RecordLen; }

  // An unknown result rejects the row just as False does; an empty list lets it pass.
  static bool Passes(TzbSqlContext* aContext, const std::vector<TzbSqlCondFactor*>& aFilters) {
    for (TzbSqlCondFactor* filter : aFilters)
      if (filter->AsBoolean(aContext) != tsbTrue) return false;
    return true;
  }

  // The current row's join values and their hash; False when one is Null.
  bool ReadKey(const std::vector<TzbSqlFieldProxy*>& aFields, uint32_t& aHash) {
    Values.resize(aFields.size());
    bool noNull = true;
    aHash = 0;
    for (size_t i = 0; i < aFields.size(); ++i) {
      Values[i] = aFields[i]->GetValue(false);
      if (Values[i].IsNull() || Values[i].IsEmpty()) noNull = false;
      const uint32_t hash = zbSqlVariantHash(Values[i], Locale);
      aHash = i == 0 ? hash : aHash ^ hash;
    }
    return noNull;
  }

  bool SameKey(TKeyEntry* aKey) const {
    for (size_t i = 0; i < Values.size(); ++i)
      if (zbSqlCompareVariants(aKey->Values()[i], Values[i], LCID, Flags) != 1) return false;
    return true;
  }

  // Different hashes can share a bucket, as 5 and 12 do when HashSize is 7, so the full hash is
  // compared along the chain.
  THashEntry* FindHash(uint32_t aHash) const {
    for (THashEntry* entry = Buckets[aHash % HashSize]; entry; entry = entry->Next)
      if (entry->Hash == aHash) return entry;
    return nullptr;
  }

  // Files the driver's current row. A row with known join values goes to that key's Dup list;
  // otherwise it gets a key entry, and a hash entry too if its hash is new. A failed allocation
  // clears Success, which makes BuildRow end the iteration.
  void AddHashEntry() {
    uint32_t hash = 0;
    // The answer about Nulls is ignored on purpose: a row with a Null join value is stored too, so
    // that a preserved driver can still emit it as unmatched.
    ReadKey(DriverFields, hash);
    THashEntry* entry = FindHash(hash);
    if (entry)
      for (TKeyEntry* key = entry->FirstRec; key; key = key->Next)
        if (SameKey(key)) {
          auto* dup = static_cast<TDupRec*>(DupPool->Alloc());
          if (!dup) {
            Success = false;
            return;
          }
          std::memcpy(dup->Image(), Driver->RecordBuffer(), static_cast<size_t>(RecordLen));
          dup->Next = key->Dup;
          key->Dup = dup;
          return;
        }
    auto* key = static_cast<TKeyEntry*>(KeyPool->Alloc());
    const bool fresh = entry == nullptr;
    if (fresh) entry = static_cast<THashEntry*>(HashPool->Alloc());
    if (!key || !entry) {
      Success = false;
      return;
    }
    key->Dup = nullptr;
    key->Matched = false;
    for (size_t i = 0; i < Values.size(); ++i) new (&key->Values()[i]) Variant(Values[i]);
    // Registered only after its values are constructed, because the destructor destroys the values
    // of each key in this list.
    Keys.push_back(key);
    // The record image starts right behind the last Variant, where KeyImage looks for it.
    std::memcpy(key->Values() + Values.size(), Driver->RecordBuffer(), static_cast<size_t>(RecordLen));
    if (fresh) {
      // A new hash entry goes to the front of its bucket.
      entry->Hash = hash;
      entry->FirstRec = nullptr;
      entry->Next = Buckets[hash % HashSize];
      Buckets[hash % HashSize] = entry;
    }
    key->Next = entry->FirstRec;
    entry->FirstRec = key;
  }

  uint8_t* KeyImage(TKeyEntry* aKey) const { return reinterpret_cast<uint8_t*>(aKey->Values() + DriverFields.size()); }

  // Makes the stored image the driver's current record while the row handler runs, so that the
  // handler sees the driver's fields as they were at the build.
  void EmitWithImage(uint8_t* aImage) {
    uint8_t* previous = Driver->SwapRecordBuffer(aImage);
    // Puts the driver's own buffer back even when the handler throws; otherwise the table would be
    // left pointing into pool memory.
    struct TBack {
      TzbSqlTableProxy* Table;
      uint8_t* Buffer;
      ~TBack() { Table->SwapRecordBuffer(Buffer); }
    } back{Driver, previous};
    RB.InnerRowHandler(UserData);
    ++Written;
  }

  void EmitKey(TKeyEntry* aKey) {
    EmitWithImage(KeyImage(aKey));
    for (TDupRec* dup = aKey->Dup; dup; dup = dup->Next) EmitWithImage(dup->Image());
  }

  static bool BuildRow(void* aObject, void* /*aCookie*/) {
    auto& self = *static_cast<TzbSqlHashJoin*>(aObject);
    // Read runs on through both passes, so the deadline is checked at rows 4096, 8192 and so on of
    // the two tables together.
    if (++self.Read % kDeadlineEvery == 0) zbCheckDeadline();
    if (Passes(self.RB.FContext, self.DriverFilters)) {
      self.AddHashEntry();
      ++self.DriverMatches;
    }
    // Returning false ends the iteration, here after a failed allocation.
    return self.Success;
  }

  static bool ProbeRow(void* aObject, void* /*aCookie*/) {
    auto& self = *static_cast<TzbSqlHashJoin*>(aObject);
    if (++self.Read % kDeadlineEvery == 0) zbCheckDeadline();
    if (Passes(self.RB.FContext, self.InnerFilters)) {
      bool found = false;
      uint32_t hash = 0;
      // A probe row with a Null join value is not looked up at all, since Null equals nothing; it
      // counts as not found.
      if (self.ReadKey(self.InnerFields, hash))
        if (THashEntry* entry = self.FindHash(hash))
          for (TKeyEntry* key = entry->FirstRec; key; key = key->Next)
            if (self.SameKey(key)) {
              found = true;
              // Marked before the rows are emitted. One matching key is enough, because the build
              // gathered rows with equal values under a single entry, and so the search stops
              // after it.
              key->Matched = true;
              self.EmitKey(key);
              break;
            }
      // A row of a preserved inner table without a partner is still written once, with the
      // driver's fields all Null.
      if (!found && self.InnerPreserved) {
        self.Driver->NullRecord();
        self.RB.InnerRowHandler(self.UserData);
        ++self.Written;
      }
      ++self.InnerMatches;
    }
    return !self.RB.LimitReached;
  }

  // False when memory runs short; nothing has been written then.
  bool Execute() {
    const uint32_t n = Driver->GetRecordCount();
    HashSize = zbSqlHashJoinBucketCount(n);
    RecordLen = Driver->RecordLen();
    const int64_t rows = n;
    // Counts the worst case for each pool at once: every row with its own hash and key, and every
    // row again as a duplicate. On a 64-bit build a 100-byte record takes 108 bytes in the
    // duplicate part, so 1,000 rows add 108,000 bytes there.
    const int64_t total = int64_t(HashSize) * 8 + rows * int64_t(sizeof(THashEntry)) +
                          rows * int64_t(KeyEntrySize()) + rows * int64_t(DupSize());
    RB.LogVerbose("Calculating if enough memory is available for hash join");
    RB.LogVerbose("  Total memory requirement:" + Count(double(total)));
    int64_t available = AvailableMemory(Driver);
    RB.LogVerbose("  Available scratch memory:" + Count(double(available)));
    if (zbSqlHashJoinAllowance(available) != available)
      RB.LogVerbose("Always allow Hash joins with less than 64 megs ram use");
    available = zbSqlHashJoinAllowance(available);
    if (available < total) {
      RB.LogVerbose("Not enough memory is available to perform hash join");
      return false;
    }
    RB.LogVerbose("Enough memory is available to perform hash join");
    RB.LogVerbose("");
    Buckets.assign(HashSize, nullptr);
    if (n > 0) {
      // Each pool has room for n entries. Distinct rows can use up the first two, while n equal
      // rows need n - 1 duplicates, so none runs out as long as the table yields no more than n
      // rows.
      HashPool = std::make_unique<TzbSqlPoolManager>(uint32_t(sizeof(THashEntry)), n);
      KeyPool = std::make_unique<TzbSqlPoolManager>(uint32_t(KeyEntrySize()), n);
      DupPool = std::make_unique<TzbSqlPoolManager>(uint32_t(DupSize()), n);
      if (!HashPool->Reserved() || !KeyPool->Reserved() || !DupPool->Reserved()) return false;
    }
    Driver->ClearRange();
    Driver->Iterate({&BuildRow, this}, nullptr, false, true);
    // Still before the first probe, so the caller has received no row from this attempt.
    if (!Success) return false;
    RB.LogNormal("Rows that are matching applied filter expression on (first) table " + Quoted(Driver) + ": " +
                 std::to_string(DriverMatches));
    // An empty driver can match nothing. The inner table is read all the same when it is
    // preserved, as each of its qualifying rows must then appear with Nulls.
    if (n == 0 && !InnerPreserved) return true;
    if (!InnerFilters.empty()) {
      RB.LogVerbose("Second join filter(s):");
      for (TzbSqlCondFactor* filter : InnerFilters) RB.LogVerbose(filter->ToString());
      RB.LogVerbose("======================");
    }
    Inner->ClearRange();
    Inner->Iterate({&ProbeRow, this}, nullptr, false, true);
    RB.LogNormal("Rows that are matching applied filter expression on (second) table " + Quoted(Inner) + ": " +
                 std::to_string(InnerMatches));
    // Only after the whole probe is it known which keys stayed unmatched. The inner record is set
    // to Null once, and each such key is emitted with its duplicates.
    if (DriverPreserved) {
      Inner->NullRecord();
      for (THashEntry* bucket : Buckets)
        for (THashEntry* entry = bucket; entry; entry = entry->Next)
          for (TKeyEntry* key = entry->FirstRec; key; key = key->Next)
            if (!key->Matched) EmitKey(key);
    }
    return true;
  }
};

// Sorts the ANDed factors of a join condition into equalities between the two tables and filters
// on one of them. It fails at the first factor that is neither, leaving its index in
// aFailedFactor, and also when no equality was found; then the index equals the number of factors.
bool TzbSqlRowBuilder::SplitBinaryJoinTerm(TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1,
                                           TzbSqlTableProxy* aTable2, TzbSqlOuterJoinMode aMode,
                                           bool aUpperLowerAccepted, int32_t& aFailedFactor,
                                           std::vector<TzbSqlCondFactor*>& aJoinFactors,
                                           std::vector<TzbSqlCondFactor*>& aFilters1,
                                           std::vector<TzbSqlCondFactor*>& aFilters2) {
  const auto& factors = aTerm->CondFactorList();
  for (aFailedFactor = 0; aFailedFactor < static_cast<int32_t>(factors.size()); ++aFailedFactor) {
    TzbSqlCondFactor* factor = factors[static_cast<size_t>(aFailedFactor)];
    // A factor whose examination throws counts as one that does not fit.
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

// Checks whether the sources suit a hash join, assigns the two roles and runs it. False means that
// no join took place: the reason is usually logged, and aRecordsRead is unchanged.
bool TzbSqlRowBuilder::TryHashJoin(bool aUseIndex, void* aUserData, int32_t& aRecordsRead) {
  LogVerbose("");
  LogVerbose("");
  LogVerbose("Considering hash join");
  const Variant off = FContext->TryGetValue("$SQL$NO_HASH_JOIN");
  // A variable that is Null or empty leaves the hash join enabled.
  if (!off.IsNull() && !off.IsEmpty() && off.AsBoolean()) {
    LogNormal("Hashjoin disabled: $SQL$NO_HASH_JOIN = true");
    return false;
  }
  // The first reason that applies is reported. Later steps rely on this chain, since it ensures a
  // join condition and exactly two sources before they are used.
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
  std::vector<TzbSqlCondFactor*> joins, filters1, filters2;
  int32_t failed = 0;
  TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  if (!SplitBinaryJoinTerm(term, t1, t2, FOuterJoinMode, false, failed, joins, filters1, filters2)) {
    // Without a failed factor the term simply held no equality, and there is no factor to name.
    if (failed < term->CondFactorCount())
      LogVerbose(term->GetCondFactor(failed)->ToString() + " is not a simple relation between " +
                 zbSqlTableDisplayName(t1) + " and " + zbSqlTableDisplayName(t2));
    return false;
  }
  if (FOwnerJoin && FOwnerJoin->UsingList() && FOwnerJoin->UsingList()->Count() > 0) {
    LogVerbose("UsingList is not empty -> hash join not possible!");
    return false;
  }
  // The join owns copies of its filters: the ON condition's and those of
  // the outer WHERE that may act before the join.
  std::vector<std::unique_ptr<TzbSqlCondFactor>> owned1, owned2;
  for (TzbSqlCondFactor* filter : filters1) owned1.push_back(zbSqlCloneAs(filter, filter->Parent()));
  for (TzbSqlCondFactor* filter : filters2) owned2.push_back(zbSqlCloneAs(filter, filter->Parent()));
  // Returns both tables to no index and no range on every way out, including the early refusals
  // below and exceptions.
  struct TNaturalOrder {
    TzbSqlTableProxy* Tables[2];
    ~TNaturalOrder() {
      for (TzbSqlTableProxy* table : Tables) {
        table->SetIndex("");
        table->ClearRange();
      }
    }
  } natural{{t1, t2}};
  t1->ClearRange();
  t2->ClearRange();
  const uint32_t c1 = t1->GetRecordCount();
  const uint32_t c2 = t2->GetRecordCount();
  LogVerbose("Simple join between tables " + Quoted(t1) + " and " + Quoted(t2));
  LogVerbose("Table " + Quoted(t1) + " - Rows in table:" + Count(c1));
  LogVerbose("Table " + Quoted(t2) + " - Rows in table:" + Count(c2));

  TzbSqlHashJoin join(*this);
  std::vector<TzbSqlFieldProxy*> fields1, fields2;
  LogVerbose("Join attributes:");
  for (TzbSqlCondFactor* factor : joins) {
    TzbSqlFieldProxy* f1 = nullptr;
    TzbSqlFieldProxy* f2 = nullptr;
    if (!factor->IsSimpleRelationBetween(FContext, t1, t2, f1, f2, false) || !f1 || !f2) return false;
    // A match is found only through equal hashes, so the two columns must have the same type for
    // equal values to meet.
    if (f1->GetType() != f2->GetType()) {
      LogVerbose("Join attribute types don't match - can't use hash join");
      return false;
    }
    // One collation for hashing and comparing, the one the join compares by.
    TzbLocaleDescriptor* locale = f1->GetLocaleDesc() ? f1->GetLocaleDesc() : f2->GetLocaleDesc();
    if (zbSqlIsStringType(f1->GetType())) {
      if (!LocalesEqual(f1->GetLocaleDesc(), f2->GetLocaleDesc()) ||
          (join.Locale && !LocalesEqual(join.Locale, locale))) {
        LogVerbose("Join attribute locales don't match - can't use hash join");
        return false;
      }
      if (locale && locale->Locale() != 0) join.Locale = locale;
    }
    fields1.push_back(f1);
    fields2.push_back(f2);
    LogVerbose(" \"" + f1->Name() + "\" and \"" + f2->Name() + "\"");
  }
  LogVerbose("");
  if (join.Locale) {
    join.LCID = join.Locale->Locale();
    join.Flags = join.Locale->GetFlags();
  }

  CloneOuterWhereFilters(t1, t2, joins, true, owned1, owned2);
  const bool secondDrives = ChooseDriverTable(FSources->GetItem(0), FSources->GetItem(1), &owned1, &owned2) == 1;
  // The estimates are read before the loop below resets indexes and ranges; they serve the size
  // check further down.
  const uint32_t e1 = FSources->GetItem(0)->EstimatedRangeCount();
  const uint32_t e2 = FSources->GetItem(1)->EstimatedRangeCount();
  for (TzbSqlTableProxy* table : {t1, t2}) {
    table->SetIndex("");
    table->ClearRange();
  }
  filters1.clear();
  filters2.clear();
  // The join gets bare pointers, so owned1 and owned2 must outlive its run and must not change
  // from here on.
  for (const auto& filter : owned1) filters1.push_back(filter.get());
  for (const auto& filter : owned2) filters2.push_back(filter.get());
  join.Driver = secondDrives ? t2 : t1;
  join.Inner = secondDrives ? t1 : t2;
  join.DriverFields = secondDrives ? fields2 : fields1;
  join.InnerFields = secondDrives ? fields1 : fields2;
  join.DriverFilters = secondDrives ? filters2 : filters1;
  join.InnerFilters = secondDrives ? filters1 : filters2;
  const bool firstPreserved = FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull;
  const bool secondPreserved = FOuterJoinMode == jmRight || FOuterJoinMode == jmFull;
  // Translates the join mode from first and second table to driver and inner. In a left join
  // driven by the second table, DriverPreserved is false and InnerPreserved is true.
  join.DriverPreserved = secondDrives ? secondPreserved : firstPreserved;
  join.InnerPreserved = secondDrives ? firstPreserved : secondPreserved;
  join.UserData = aUserData;

  // Takes the driver's estimate first, then the inner table's. An empty text means that the sizes
  // are accepted.
  const std::string sizes = zbSqlHashJoinSizeRefusal(secondDrives ? e2 : e1, secondDrives ? e1 : e2);
  if (!sizes.empty()) {
    LogNormal(sizes);
    return false;
  }
  LogNormal("");
  LogNormal("Hash join. Driving (outer) table: " + Quoted(join.Driver));
  const uint64_t start = zbSqlLogTick();
  const bool done = join.Execute();
  join.Driver->ClearRange();
  join.Inner->ClearRange();
  if (!done) {
    LogNormal("!!! Hash join failed - most likely due to a low-memory condition");
    return false;
  }
  const int64_t sum = static_cast<int64_t>(aRecordsRead) + join.Read;
  // The sum is formed in 64 bits and held at the largest int32_t: 2147483000 read before plus 1000
  // here gives 2147483647 and does not wrap to a negative count.
  aRecordsRead = sum > 2147483647 ? 2147483647 : static_cast<int32_t>(sum);
  LogNormal("Elapsed:" + std::to_string(zbSqlLogTick() - start));
  LogNormal("Records written:" + std::to_string(join.Written));
  LogNormal("");
  return true;
}

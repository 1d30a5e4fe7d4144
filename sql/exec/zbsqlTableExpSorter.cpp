#include "sql/exec/zbsqlTableExpSorter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdTypes.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "storage/zbsrServerServices.h"

namespace {

std::atomic<int64_t> sTableExpSorterRuns{0};
std::atomic<bool> sTableExpSorterOn{true};

// Runs merged at once; more are merged in passes, in consecutive groups, so
// that equal keys keep the order of the runs.
constexpr size_t kTableExpSorterFanIn = 64;
constexpr uint32_t kTableExpSorterCheckRows = 4096;
constexpr uint32_t kTableExpSorterCheckCompares = 1 << 16;

// What the sort charged, given back however it ends.
class TTableExpSorterCharge {
 public:
  explicit TTableExpSorterCharge(TzbSqlStatementMemory* aMemory) : fMemory(aMemory) {}
  ~TTableExpSorterCharge() { Release(); }
  TTableExpSorterCharge(const TTableExpSorterCharge&) = delete;
  TTableExpSorterCharge& operator=(const TTableExpSorterCharge&) = delete;
  bool TryCharge(int64_t aBytes) {
    if (fMemory && !fMemory->TryCharge(aBytes)) return false;
    fCharged += aBytes;
    return true;
  }
  void Charge(int64_t aBytes) {
    if (fMemory) fMemory->Charge(aBytes);
    fCharged += aBytes;
  }
  void Release() noexcept {
    if (fMemory && fCharged > 0) fMemory->Release(fCharged);
    fCharged = 0;
  }

 private:
  TzbSqlStatementMemory* fMemory;
  int64_t fCharged = 0;
};

struct TTableExpSorterTableFree {
  void operator()(TzbSqlTableProxy* aTable) const noexcept {
    if (!aTable) return;
    aTable->SetOwner(nullptr);
    delete aTable;
  }
};
using TTableExpSorterTable = std::unique_ptr<TzbSqlTableProxy, TTableExpSorterTableFree>;

class TTableExpSorter {
 public:
  TTableExpSorter(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable, TzbBaseKeyEngine* aKeys,
                  uint32_t aRecLen)
      : fMemory(aMemory),
        fCharge(aMemory),
        fTable(aTable),
        fKeys(aKeys),
        fRecLen(aRecLen),
        fKeyLen(aKeys->KeyLength()),
        fCompare(aKeys->WholeKeyComparer()) {
    // An entry: its sequence number, its key, its record.
    fStride = (8 + fKeyLen + fRecLen + 7) & ~size_t{7};
    const int64_t limit = aMemory ? aMemory->Limit() : zbSqlStatementMemoryLimit();
    fBlockSize = std::clamp<size_t>(static_cast<size_t>(limit / 16), size_t{16} << 10, size_t{256} << 10);
    fBlockSize = std::max(fBlockSize, fStride);
  }

  TzbSqlTableProxy* Sort(int64_t aKeep, int64_t aCount);

 private:
  uint8_t* Key(uint8_t* aEntry) const noexcept { return aEntry + 8; }
  uint8_t* Record(uint8_t* aEntry) const noexcept { return aEntry + 8 + fKeyLen; }
  static uint64_t Seq(const uint8_t* aEntry) noexcept {
    uint64_t seq;
    std::memcpy(&seq, aEntry, 8);
    return seq;
  }
  bool Less(const uint8_t* aA, const uint8_t* aB) {
    if (++fCompares % kTableExpSorterCheckCompares == 0) zbCheckDeadline();
    const int8_t c = fCompare(aA + 8, aB + 8);
    return c < 0 || (c == 0 && Seq(aA) < Seq(aB));
  }
  void BuildKey(const uint8_t* aRecord, uint8_t* aKey) const {
    if (const uint32_t code = fKeys->BuildKey(aRecord, aKey, 0, true); code != zbKeyBuilt)
      throw EzbSqlException(static_cast<int64_t>(code));
  }
  // A new entry slot; nil when the budget refuses the memory for it.
  uint8_t* NewEntry(bool aForce);
  void SortEntries() {
    std::sort(fEntries.begin(), fEntries.end(), [this](const uint8_t* aA, const uint8_t* aB) { return Less(aA, aB); });
  }
  TzbSqlTableProxy* NewTable(TObject* aOwner) {
    std::unique_ptr<TzbSqlFieldDefList> defs(fTable->ExtractFieldDef());
    return fTable->Database()->CreateTemporaryTableWithoutIndex(aOwner, defs.get());
  }
  static void Insert(TzbSqlTableProxy* aTarget, const uint8_t* aRecord) {
    if (const uint32_t code = aTarget->Cursor()->sbcRecordInsert(zbltNoLock, {}, const_cast<uint8_t*>(aRecord)))
      throw EzbSqlException(static_cast<int64_t>(code));
  }
  // The entries, sorted, as a new run; the slots are used again.
  void WriteRun();
  // Merges aRuns (in their order) into aTarget, then the entries held
  // (which follow every run), at most aKeep records (-1: all).
  void Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget, int64_t aKeep);

  TzbSqlStatementMemory* fMemory;
  TTableExpSorterCharge fCharge;
  TzbSqlTableProxy* fTable;
  TzbBaseKeyEngine* fKeys;
  uint32_t fRecLen;
  size_t fKeyLen;
  TzbBaseKeyEngine::TzbKeyComparer fCompare;
  size_t fStride = 0;
  size_t fBlockSize = 0;
  uint32_t fCompares = 0;
  std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
  size_t fBlockUsed = 0;  // bytes used of the last block
  size_t fBlockFill = 0;  // blocks filled (or being filled) since the last run
  std::vector<uint8_t*> fEntries;
  std::vector<TTableExpSorterTable> fRuns;
};

uint8_t* TTableExpSorter::NewEntry(bool aForce) {
  if (fEntries.size() == fEntries.capacity()) {
    const size_t grown = std::max<size_t>(1024, fEntries.capacity() + fEntries.capacity() / 2);
    const int64_t bytes = static_cast<int64_t>((grown - fEntries.capacity()) * sizeof(uint8_t*));
    if (!fCharge.TryCharge(bytes)) {
      if (!aForce) return nullptr;
      fCharge.Charge(bytes);
    }
    fEntries.reserve(grown);
  }
  if (fBlockFill == 0 || fBlockUsed + fStride > fBlockSize) {
    if (fBlockFill == fBlocks.size()) {
      if (!fCharge.TryCharge(static_cast<int64_t>(fBlockSize))) {
        if (!aForce) return nullptr;
        fCharge.Charge(static_cast<int64_t>(fBlockSize));
      }
      fBlocks.push_back(std::make_unique<uint8_t[]>(fBlockSize));
    }
    ++fBlockFill;
    fBlockUsed = 0;
  }
  uint8_t* entry = fBlocks[fBlockFill - 1].get() + fBlockUsed;
  fBlockUsed += fStride;
  fEntries.push_back(entry);
  return entry;
}

void TTableExpSorter::WriteRun() {
  SortEntries();
  TTableExpSorterTable run(NewTable(nullptr));
  for (size_t i = 0; i < fEntries.size(); ++i) {
    Insert(run.get(), Record(fEntries[i]));
    if ((i + 1) % kTableExpSorterCheckRows == 0) zbCheckDeadline();
  }
  fRuns.push_back(std::move(run));
  sTableExpSorterRuns.fetch_add(1, std::memory_order_relaxed);
  fEntries.clear();
  fBlockFill = 0;
  fBlockUsed = 0;
}

void TTableExpSorter::Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget,
                            int64_t aKeep) {
  // One place per run: its current record and key; the entries held form
  // the last place. The heap's top is the least key, the earlier place on
  // a tie.
  struct TPlace {
    TzbSqlAbstractCursor* Cursor = nullptr;
    std::unique_ptr<uint8_t[]> Entry;  // as an entry: place number, key, record
    size_t Next = 0;                   // the next entry held (last place)
  };
  std::vector<TPlace> places(aRuns.size() + (aWithEntries && !fEntries.empty() ? 1 : 0));
  fCharge.Charge(static_cast<int64_t>(places.size() * (fStride + 64)));
  std::vector<size_t> heap;
  const auto advance = [&](size_t aPlace) {
    TPlace& place = places[aPlace];
    if (place.Cursor) {
      const uint32_t code = place.Cursor->sbcRecordGetNext(zbltNoLock, Record(place.Entry.get()));
      if (code == zbErr::AtEndOfTable) return false;
      if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
      BuildKey(Record(place.Entry.get()), Key(place.Entry.get()));
      return true;
    }
    if (place.Next >= fEntries.size()) return false;
    std::memcpy(place.Entry.get() + 8, fEntries[place.Next++] + 8, fStride - 8);
    return true;
  };
  // std heaps keep the greatest on top.
  const auto after = [&](size_t aA, size_t aB) {
    const int8_t c = fCompare(Key(places[aA].Entry.get()), Key(places[aB].Entry.get()));
    return c > 0 || (c == 0 && aA > aB);
  };
  for (size_t p = 0; p < places.size(); ++p) {
    places[p].Entry = std::make_unique<uint8_t[]>(fStride);
    if (p < aRuns.size()) {
      places[p].Cursor = aRuns[p]->Cursor();
      if (const uint32_t code = places[p].Cursor->sbcSetToBegin()) throw EzbSqlException(static_cast<int64_t>(code));
    }
    if (advance(p)) heap.push_back(p);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  int64_t written = 0;
  while (!heap.empty() && (aKeep < 0 || written < aKeep)) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const size_t p = heap.back();
    Insert(aTarget, Record(places[p].Entry.get()));
    if (++written % kTableExpSorterCheckRows == 0) zbCheckDeadline();
    if (advance(p))
      std::push_heap(heap.begin(), heap.end(), after);
    else
      heap.pop_back();
  }
}

TzbSqlTableProxy* TTableExpSorter::Sort(int64_t aKeep, int64_t aCount) {
  TzbSqlAbstractCursor* source = fTable->Cursor();
  TTableExpSorterTable target(NewTable(fTable->OwnerObject()));
  std::unique_ptr<uint8_t[]> record = std::make_unique<uint8_t[]>(fStride);
  if (const uint32_t code = source->sbcSetToBegin()) throw EzbSqlException(static_cast<int64_t>(code));

  // Only the first rows wanted, and room for them: a heap of the least
  // rows seen, its greatest on top.
  const int64_t slots = aKeep >= 0 ? std::min(aKeep, aCount) : -1;
  const bool bounded =
      slots >= 0 && slots < aCount &&
      fCharge.TryCharge(slots * static_cast<int64_t>(fStride + sizeof(uint8_t*)) + static_cast<int64_t>(fStride));
  uint64_t seq = 0;
  if (bounded) {
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    const auto less = [this](const uint8_t* aA, const uint8_t* aB) { return Less(aA, aB); };
    for (;;) {
      uint8_t* entry = record.get();
      const uint32_t code = source->sbcRecordGetNext(zbltNoLock, Record(entry));
      if (code == zbErr::AtEndOfTable) break;
      if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
      std::memcpy(entry, &seq, 8);
      if (++seq % kTableExpSorterCheckRows == 0) zbCheckDeadline();
      if (slots == 0) continue;
      BuildKey(Record(entry), Key(entry));
      if (static_cast<int64_t>(fEntries.size()) < slots) {
        storage.push_back(std::make_unique<uint8_t[]>(fStride));
        std::memcpy(storage.back().get(), entry, fStride);
        fEntries.push_back(storage.back().get());
        std::push_heap(fEntries.begin(), fEntries.end(), less);
        continue;
      }
      // A later row goes before the greatest kept only by a smaller key.
      if (fCompare(Key(entry), Key(fEntries.front())) >= 0) continue;
      std::pop_heap(fEntries.begin(), fEntries.end(), less);
      std::memcpy(fEntries.back(), entry, fStride);
      std::push_heap(fEntries.begin(), fEntries.end(), less);
    }
    SortEntries();
    for (uint8_t* entry : fEntries) Insert(target.get(), Record(entry));
    fEntries.clear();
    return target.release();
  }

  for (;;) {
    uint32_t code = source->sbcRecordGetNext(zbltNoLock, Record(record.get()));
    if (code == zbErr::AtEndOfTable) break;
    if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
    uint8_t* entry = NewEntry(fEntries.empty());
    if (!entry) {
      WriteRun();
      entry = NewEntry(true);
    }
    std::memcpy(entry, &seq, 8);
    std::memcpy(Record(entry), Record(record.get()), fRecLen);
    BuildKey(Record(entry), Key(entry));
    if (++seq % kTableExpSorterCheckRows == 0) zbCheckDeadline();
  }
  if (fRuns.empty()) {
    SortEntries();
    int64_t written = 0;
    for (uint8_t* entry : fEntries) {
      if (aKeep >= 0 && written >= aKeep) break;
      Insert(target.get(), Record(entry));
      if (++written % kTableExpSorterCheckRows == 0) zbCheckDeadline();
    }
    return target.release();
  }
  SortEntries();
  // Passes over consecutive groups until one merge takes every run.
  while (fRuns.size() + 1 > kTableExpSorterFanIn) {
    std::vector<TTableExpSorterTable> merged;
    for (size_t from = 0; from < fRuns.size(); from += kTableExpSorterFanIn) {
      std::vector<TTableExpSorterTable> group;
      for (size_t k = from; k < std::min(fRuns.size(), from + kTableExpSorterFanIn); ++k)
        group.push_back(std::move(fRuns[k]));
      TTableExpSorterTable run(NewTable(nullptr));
      Merge(group, false, run.get(), -1);
      merged.push_back(std::move(run));
      sTableExpSorterRuns.fetch_add(1, std::memory_order_relaxed);
    }
    fRuns.swap(merged);
  }
  Merge(fRuns, true, target.get(), aKeep);
  return target.release();
}

}  // namespace

int64_t zbSqlSortRunsWritten() noexcept { return sTableExpSorterRuns.load(std::memory_order_relaxed); }

void zbSqlSetSortRowsInMemory(bool aOn) noexcept { sTableExpSorterOn.store(aOn, std::memory_order_relaxed); }

bool zbSqlSortRows(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                   const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder, bool aCaseSensitive, int64_t aKeep) {
  if (!sTableExpSorterOn.load(std::memory_order_relaxed) || !aTable || !aBuilder || !aTable->IsTemp() || !aTable->Database() || aTable->MappingCursor() ||
      aTable->GetIndexCount() != 0)
    return false;
  TzbSqlAbstractCursor* cursor = aTable->Cursor();
  auto* dict = cursor ? dynamic_cast<TzbDataDictionary*>(cursor->TableDescriptor()) : nullptr;
  if (!dict || !dict->FieldsDescriptor()) return false;
  // A BLOB's record holds a reference into its own table's storage.
  for (int32_t i = 0; i < aTable->FieldCount(); ++i)
    if (aTable->FieldC(i)->IsBlob()) return false;
  const int32_t recLen = dict->FieldsDescriptor()->RecordLength();
  if (recLen <= 0 || recLen != aTable->RecordLen()) return false;

  TzbDataDictionary scratch;
  TzbIndexDescriptor* index = aBuilder(scratch, aCaseSensitive, false);
  if (!index || !index->KeyDescriptor()) return false;
  if (!scratch.FieldsDescriptor() || scratch.FieldsDescriptor()->RecordLength() != recLen) return false;
  std::unique_ptr<TzbBaseKeyEngine> keys = TzbBaseKeyEngine::CreateFor(index->KeyDescriptor());
  if (!keys || keys->KeyLength() == 0) return false;

  const int64_t count = aTable->GetRecordCount();
  TzbSqlDatabaseProxy* database = aTable->Database();
  TTableExpSorterTable sorted;
  database->StartTransaction({}, false, true, false, false);
  try {
    TTableExpSorter sorter(aMemory, aTable, keys.get(), static_cast<uint32_t>(recLen));
    sorted.reset(sorter.Sort(aKeep, count));
    database->Commit();
  } catch (...) {
    database->AbortTransaction();
    throw;
  }
  aTable->TransplantCursorFrom(sorted.release());
  return true;
}

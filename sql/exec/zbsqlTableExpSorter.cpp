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
#include "foundation/zbllStreams.h"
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

// Sorted records go to a table in batches, not one insert each.
class TTableExpSorterWriter {
 public:
  TTableExpSorterWriter(TzbSqlTableProxy* aTarget, uint32_t aRecLen)
      : fTarget(aTarget), fRecLen(aRecLen), fStream(static_cast<int32_t>((4 + aRecLen) * kRows + 16)) {
    const int32_t header[2] = {0, 0};
    fStream.WriteBuffer(header, sizeof(header));
  }
  void Add(const uint8_t* aRecord) {
    const int32_t length = static_cast<int32_t>(fRecLen);
    fStream.WriteBuffer(&length, sizeof(length));
    fStream.WriteBuffer(aRecord, fRecLen);
    if (++fCount == kRows) Flush();
  }
  void Flush() {
    if (fCount == 0) return;
    std::memcpy(static_cast<uint8_t*>(fStream.Memory()) + 4, &fCount, 4);
    fStream.SetSize(static_cast<int32_t>(fStream.Position()));
    if (const uint32_t code = fTarget->Cursor()->sbcRecordInsertBatch(&fStream))
      throw EzbSqlException(static_cast<int64_t>(code));
    fCount = 0;
    fStream.SetPosition(8);
    zbCheckDeadline();
  }

 private:
  static constexpr int32_t kRows = 1024;
  TzbSqlTableProxy* fTarget;
  uint32_t fRecLen;
  TzbMemoryStream fStream;
  int32_t fCount = 0;
};

class TTableExpSorter {
 public:
  TTableExpSorter(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable, TzbBaseKeyEngine* aKeys,
                  uint32_t aRecLen)
      : fCharge(aMemory),
        fTable(aTable),
        fKeys(aKeys),
        fRecLen(aRecLen),
        fKeyLen(aKeys->KeyLength()),
        fCompare(aKeys->WholeKeyComparer()) {
    // An entry: its key, then its record, packed (2-byte steps), so that
    // narrow rows fit the budget; entries are known by their number, whose
    // order is the order the records came in.
    fStride = (fKeyLen + fRecLen + 1) & ~size_t{1};
  }

  TzbSqlTableProxy* Sort(int64_t aKeep, int64_t aCount);

 private:
  static constexpr uint32_t kBlockShift = 12;  // entries per block: 4096
  static constexpr uint32_t kBlockMask = (1u << kBlockShift) - 1;

  uint8_t* Entry(uint32_t aNr) const noexcept {
    return fBlocks[aNr >> kBlockShift].get() + static_cast<size_t>(aNr & kBlockMask) * fStride;
  }
  const uint8_t* Record(const uint8_t* aEntry) const noexcept { return aEntry + fKeyLen; }
  uint8_t* Record(uint8_t* aEntry) const noexcept { return aEntry + fKeyLen; }
  bool Less(uint32_t aA, uint32_t aB) {
    if (++fCompares % kTableExpSorterCheckCompares == 0) zbCheckDeadline();
    const int8_t c = fCompare(Entry(aA), Entry(aB));
    return c < 0 || (c == 0 && aA < aB);
  }
  void BuildKey(const uint8_t* aRecord, uint8_t* aKey) const {
    if (const uint32_t code = fKeys->BuildKey(aRecord, aKey, 0, true); code != zbKeyBuilt)
      throw EzbSqlException(static_cast<int64_t>(code));
  }
  // A new entry slot; nil when the budget refuses the memory for it.
  uint8_t* NewEntry(bool aForce, int64_t aLeft);
  void SortEntries() {
    std::sort(fOrder.begin(), fOrder.end(), [this](uint32_t aA, uint32_t aB) { return Less(aA, aB); });
  }
  TzbSqlTableProxy* NewTable(TObject* aOwner) {
    std::unique_ptr<TzbSqlFieldDefList> defs(fTable->ExtractFieldDef());
    return fTable->Database()->CreateTemporaryTableWithoutIndex(aOwner, defs.get());
  }
  // The entries, sorted, as a new run; the slots are used again.
  void WriteRun();
  // Merges aRuns (in their order) into aTarget, then the entries held
  // (which follow every run), at most aKeep records (-1: all).
  void Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget, int64_t aKeep);
  TzbSqlTableProxy* SortBounded(TTableExpSorterTable aTarget, int64_t aSlots);

  TTableExpSorterCharge fCharge;
  TzbSqlTableProxy* fTable;
  TzbBaseKeyEngine* fKeys;
  uint32_t fRecLen;
  size_t fKeyLen;
  TzbBaseKeyEngine::TzbKeyComparer fCompare;
  size_t fStride = 0;
  uint32_t fCompares = 0;
  std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
  uint32_t fHeld = 0;  // entries held since the last run
  std::vector<uint32_t> fOrder;
  std::vector<TTableExpSorterTable> fRuns;
};

uint8_t* TTableExpSorter::NewEntry(bool aForce, int64_t aLeft) {
  if (fHeld >= (uint32_t{1} << 31)) return nullptr;  // numbers stay far from wrapping
  if (fOrder.size() == fOrder.capacity()) {
    // The rows still to come are known: room for them all at once when the
    // budget has it, so no growth overshoots it.
    const size_t grown = std::max<size_t>(
        {size_t{1024}, fOrder.capacity() + fOrder.capacity() / 2,
         std::min<size_t>(static_cast<size_t>(std::max<int64_t>(aLeft, 0)) + fOrder.size(), size_t{1} << 30)});
    size_t want = grown;
    const auto bytes = [&](size_t aCapacity) {
      return static_cast<int64_t>((aCapacity - fOrder.capacity()) * sizeof(uint32_t));
    };
    if (!fCharge.TryCharge(bytes(want))) {
      want = std::max<size_t>(1024, fOrder.capacity() + fOrder.capacity() / 2);
      if (want >= grown || !fCharge.TryCharge(bytes(want))) {
        if (!aForce) return nullptr;
        fCharge.Charge(bytes(want));
      }
    }
    fOrder.reserve(want);
  }
  const uint32_t nr = fHeld;
  if ((nr & kBlockMask) == 0 && (nr >> kBlockShift) == fBlocks.size()) {
    const int64_t blockBytes = static_cast<int64_t>(fStride) << kBlockShift;
    if (!fCharge.TryCharge(blockBytes)) {
      if (!aForce) return nullptr;
      fCharge.Charge(blockBytes);
    }
    fBlocks.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(blockBytes)));
  }
  ++fHeld;
  fOrder.push_back(nr);
  return Entry(nr);
}

void TTableExpSorter::WriteRun() {
  SortEntries();
  TTableExpSorterTable run(NewTable(nullptr));
  {
    TTableExpSorterWriter writer(run.get(), fRecLen);
    for (const uint32_t nr : fOrder) writer.Add(Record(Entry(nr)));
    writer.Flush();
  }
  fRuns.push_back(std::move(run));
  sTableExpSorterRuns.fetch_add(1, std::memory_order_relaxed);
  fOrder.clear();
  fHeld = 0;
}

void TTableExpSorter::Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget,
                            int64_t aKeep) {
  // One place per run: its current key and record; the entries held form
  // the last place. The heap's top is the least key, the earlier place on
  // a tie.
  struct TPlace {
    TzbSqlAbstractCursor* Cursor = nullptr;
    std::unique_ptr<uint8_t[]> Entry;  // key, record
    const uint8_t* Held = nullptr;     // the entry held (last place)
    size_t Next = 0;                   // the next entry held (last place)
  };
  std::vector<TPlace> places(aRuns.size() + (aWithEntries && !fOrder.empty() ? 1 : 0));
  fCharge.Charge(static_cast<int64_t>(places.size() * (fStride + 64)));
  std::vector<size_t> heap;
  const auto key = [&](size_t aPlace) -> const uint8_t* {
    return places[aPlace].Cursor ? places[aPlace].Entry.get() : places[aPlace].Held;
  };
  const auto advance = [&](size_t aPlace) {
    TPlace& place = places[aPlace];
    if (place.Cursor) {
      const uint32_t code = place.Cursor->sbcRecordGetNext(zbltNoLock, Record(place.Entry.get()));
      if (code == zbErr::AtEndOfTable) return false;
      if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
      BuildKey(Record(place.Entry.get()), place.Entry.get());
      return true;
    }
    if (place.Next >= fOrder.size()) return false;
    place.Held = Entry(fOrder[place.Next++]);
    return true;
  };
  // std heaps keep the greatest on top.
  const auto after = [&](size_t aA, size_t aB) {
    const int8_t c = fCompare(key(aA), key(aB));
    return c > 0 || (c == 0 && aA > aB);
  };
  for (size_t p = 0; p < places.size(); ++p) {
    if (p < aRuns.size()) {
      places[p].Entry = std::make_unique<uint8_t[]>(fStride);
      places[p].Cursor = aRuns[p]->Cursor();
      if (const uint32_t code = places[p].Cursor->sbcSetToBegin()) throw EzbSqlException(static_cast<int64_t>(code));
    }
    if (advance(p)) heap.push_back(p);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  TTableExpSorterWriter writer(aTarget, fRecLen);
  int64_t written = 0;
  while (!heap.empty() && (aKeep < 0 || written < aKeep)) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const size_t p = heap.back();
    writer.Add(Record(key(p)));
    ++written;
    if (advance(p))
      std::push_heap(heap.begin(), heap.end(), after);
    else
      heap.pop_back();
  }
  writer.Flush();
}

TzbSqlTableProxy* TTableExpSorter::SortBounded(TTableExpSorterTable aTarget, int64_t aSlots) {
  // A heap of the least rows seen, its greatest on top; each slot: its
  // sequence number, then its entry.
  TzbSqlAbstractCursor* source = fTable->Cursor();
  const size_t slotSize = 8 + fStride;
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::vector<uint8_t*> heap;
  std::unique_ptr<uint8_t[]> incoming = std::make_unique<uint8_t[]>(slotSize);
  const auto seq = [](const uint8_t* aSlot) {
    uint64_t value;
    std::memcpy(&value, aSlot, 8);
    return value;
  };
  const auto less = [&](const uint8_t* aA, const uint8_t* aB) {
    if (++fCompares % kTableExpSorterCheckCompares == 0) zbCheckDeadline();
    const int8_t c = fCompare(aA + 8, aB + 8);
    return c < 0 || (c == 0 && seq(aA) < seq(aB));
  };
  uint64_t count = 0;
  for (;;) {
    uint8_t* slot = incoming.get();
    const uint32_t code = source->sbcRecordGetNext(zbltNoLock, slot + 8 + fKeyLen);
    if (code == zbErr::AtEndOfTable) break;
    if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
    std::memcpy(slot, &count, 8);
    if (++count % kTableExpSorterCheckRows == 0) zbCheckDeadline();
    if (aSlots == 0) continue;
    BuildKey(slot + 8 + fKeyLen, slot + 8);
    if (static_cast<int64_t>(heap.size()) < aSlots) {
      storage.push_back(std::make_unique<uint8_t[]>(slotSize));
      std::memcpy(storage.back().get(), slot, slotSize);
      heap.push_back(storage.back().get());
      std::push_heap(heap.begin(), heap.end(), less);
      continue;
    }
    // A later row goes before the greatest kept only by a smaller key.
    if (fCompare(slot + 8, heap.front() + 8) >= 0) continue;
    std::pop_heap(heap.begin(), heap.end(), less);
    std::memcpy(heap.back(), slot, slotSize);
    std::push_heap(heap.begin(), heap.end(), less);
  }
  std::sort(heap.begin(), heap.end(), less);
  TTableExpSorterWriter writer(aTarget.get(), fRecLen);
  for (const uint8_t* slot : heap) writer.Add(slot + 8 + fKeyLen);
  writer.Flush();
  return aTarget.release();
}

TzbSqlTableProxy* TTableExpSorter::Sort(int64_t aKeep, int64_t aCount) {
  TzbSqlAbstractCursor* source = fTable->Cursor();
  TTableExpSorterTable target(NewTable(fTable->OwnerObject()));
  if (const uint32_t code = source->sbcSetToBegin()) throw EzbSqlException(static_cast<int64_t>(code));

  // Only the first rows wanted, and room for them: a bounded heap.
  const int64_t slots = aKeep >= 0 ? std::min(aKeep, aCount) : -1;
  if (slots >= 0 && slots < aCount &&
      fCharge.TryCharge(slots * static_cast<int64_t>(8 + fStride + 2 * sizeof(uint8_t*)) +
                        static_cast<int64_t>(8 + fStride)))
    return SortBounded(std::move(target), slots);

  std::unique_ptr<uint8_t[]> record = std::make_unique<uint8_t[]>(fRecLen + 8);
  int64_t read = 0;
  for (;;) {
    uint32_t code = source->sbcRecordGetNext(zbltNoLock, record.get());
    if (code == zbErr::AtEndOfTable) break;
    if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
    ++read;
    uint8_t* entry = NewEntry(fOrder.empty(), aCount - read + 1);
    if (!entry) {
      WriteRun();
      entry = NewEntry(true, aCount - read + 1);
    }
    std::memcpy(Record(entry), record.get(), fRecLen);
    BuildKey(Record(entry), entry);
    if (read % kTableExpSorterCheckRows == 0) zbCheckDeadline();
  }
  if (fRuns.empty()) {
    SortEntries();
    TTableExpSorterWriter writer(target.get(), fRecLen);
    int64_t written = 0;
    for (const uint32_t nr : fOrder) {
      if (aKeep >= 0 && written >= aKeep) break;
      writer.Add(Record(Entry(nr)));
      ++written;
    }
    writer.Flush();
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
  // A BLOB's record holds a reference into its own table's storage; the
  // batches the rows are written in would number a zero counter afresh.
  for (int32_t i = 0; i < aTable->FieldCount(); ++i)
    if (aTable->FieldC(i)->IsBlob() || aTable->FieldC(i)->GetType() == zbtAutoInc) return false;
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

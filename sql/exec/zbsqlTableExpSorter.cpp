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
#include "foundation/zbllCollation.h"
#include "foundation/zbllStreams.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "platform/zbInterface.h"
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
  void Give(int64_t aBytes) noexcept {
    if (fMemory) fMemory->Release(aBytes);
    fCharged -= aBytes;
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

// An empty temporary table of aTable's fields.
TzbSqlTableProxy* TableExpSorterNewTable(TzbSqlTableProxy* aTable, TObject* aOwner) {
  std::unique_ptr<TzbSqlFieldDefList> defs(aTable->ExtractFieldDef());
  return aTable->Database()->CreateTemporaryTableWithoutIndex(aOwner, defs.get());
}

// Rows are handed in one at a time (Add) and written out in order at the
// end (Finish). When only the first rows are wanted and the budget has room
// for them, a bounded heap keeps just those; otherwise every row is held
// until the budget refuses more, and then goes to a sorted run.
class TTableExpSorter {
 public:
  // aExpected: the rows to come when known (-1 when not), so that the
  // holding grows at once; aKeep and aSkip as zbSqlNewRowSorter takes them.
  TTableExpSorter(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable, TzbBaseKeyEngine* aKeys,
                  uint32_t aRecLen, int64_t aKeep, int64_t aSkip, int64_t aExpected)
      : fCharge(aMemory),
        fTable(aTable),
        fKeys(aKeys),
        fRecLen(aRecLen),
        fKeyLen(aKeys->KeyLength()),
        fCompare(aKeys->WholeKeyComparer()),
        fKeep(aKeep),
        fSkip(std::max<int64_t>(aSkip, 0)),
        fExpected(aExpected) {
    // An entry: its key, then its record, packed (2-byte steps), so that
    // narrow rows fit the budget; entries are known by their number, whose
    // order is the order the records came in.
    fStride = (fKeyLen + fRecLen + 1) & ~size_t{1};
    // Only the first rows wanted, and room for them: a bounded heap. A heap
    // as large as all the rows known to come gains nothing over a sort.
    const int64_t slots = aKeep >= 0 ? aKeep + fSkip : -1;
    if (slots >= 0 && (aExpected < 0 || slots < aExpected) &&
        fCharge.TryCharge(slots * static_cast<int64_t>(8 + fStride + 2 * sizeof(uint8_t*)) +
                          static_cast<int64_t>(8 + fStride))) {
      fSlots = slots;
      fIncoming = std::make_unique<uint8_t[]>(8 + fStride);
    }
  }

  void Add(const uint8_t* aRecord);
  // The rows, in order, past the skipped ones and at most the kept ones.
  void Finish(TzbSqlTableProxy* aTarget);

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
    if (fKeyLen <= 8 ? SortCompact<8>() : fKeyLen <= 16 ? SortCompact<16>() : fKeyLen <= 28 && SortCompact<28>())
      return;
    std::sort(fOrder.begin(), fOrder.end(), [this](uint32_t aA, uint32_t aB) { return Less(aA, aB); });
  }
  // Short keys are sorted as copies side by side with their numbers: the
  // comparisons then read contiguous memory, not entries scattered over
  // the blocks. False when the budget has no room for the copies.
  template <size_t N>
  bool SortCompact() {
    struct TKeyed {
      uint8_t Key[N];
      uint32_t Nr;
    };
    const int64_t bytes = static_cast<int64_t>(fOrder.size() * sizeof(TKeyed));
    if (!fCharge.TryCharge(bytes)) return false;
    {
      std::vector<TKeyed> keyed(fOrder.size());
      for (size_t i = 0; i < fOrder.size(); ++i) {
        std::memcpy(keyed[i].Key, Entry(fOrder[i]), fKeyLen);
        keyed[i].Nr = fOrder[i];
      }
      std::sort(keyed.begin(), keyed.end(), [this](const TKeyed& aA, const TKeyed& aB) {
        if (++fCompares % kTableExpSorterCheckCompares == 0) zbCheckDeadline();
        const int8_t c = fCompare(aA.Key, aB.Key);
        return c < 0 || (c == 0 && aA.Nr < aB.Nr);
      });
      for (size_t i = 0; i < fOrder.size(); ++i) fOrder[i] = keyed[i].Nr;
    }
    fCharge.Give(bytes);
    return true;
  }
  TzbSqlTableProxy* NewTable(TObject* aOwner) { return TableExpSorterNewTable(fTable, aOwner); }
  // The held entries aFrom to aTo (exclusive) in sorted order. Their records
  // lie scattered over the blocks: each is fetched ahead of its turn.
  void WriteHeld(TTableExpSorterWriter& aWriter, size_t aFrom, size_t aTo) {
    constexpr size_t kAhead = 16;
    for (size_t i = aFrom; i < aTo; ++i) {
      if (i + kAhead < aTo) __builtin_prefetch(Entry(fOrder[i + kAhead]) + fKeyLen);
      aWriter.Add(Record(Entry(fOrder[i])));
    }
  }
  // The entries, sorted, as a new run; the slots are used again.
  void WriteRun();
  // Merges aRuns (in their order) into aTarget, then the entries held
  // (which follow every run), skipping aSkip records and writing at most
  // aKeep (-1: all).
  void Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget, int64_t aKeep,
             int64_t aSkip);
  void AddBounded(const uint8_t* aRecord);
  void FinishBounded(TzbSqlTableProxy* aTarget);

  TTableExpSorterCharge fCharge;
  TzbSqlTableProxy* fTable;
  TzbBaseKeyEngine* fKeys;
  uint32_t fRecLen;
  size_t fKeyLen;
  TzbBaseKeyEngine::TzbKeyComparer fCompare;
  int64_t fKeep;
  int64_t fSkip;
  int64_t fExpected;
  int64_t fRead = 0;
  size_t fStride = 0;
  uint32_t fCompares = 0;
  std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
  uint32_t fHeld = 0;  // entries held since the last run
  std::vector<uint32_t> fOrder;
  std::vector<TTableExpSorterTable> fRuns;
  // The bounded heap (fSlots >= 0): the least rows seen, its greatest on
  // top; each slot its sequence number, then its entry.
  int64_t fSlots = -1;
  std::vector<std::unique_ptr<uint8_t[]>> fStorage;
  std::vector<uint8_t*> fHeap;
  std::unique_ptr<uint8_t[]> fIncoming;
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
    WriteHeld(writer, 0, fOrder.size());
    writer.Flush();
  }
  fRuns.push_back(std::move(run));
  sTableExpSorterRuns.fetch_add(1, std::memory_order_relaxed);
  fOrder.clear();
  fHeld = 0;
}

void TTableExpSorter::Merge(std::vector<TTableExpSorterTable>& aRuns, bool aWithEntries, TzbSqlTableProxy* aTarget,
                            int64_t aKeep, int64_t aSkip) {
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
  int64_t passed = 0;
  const int64_t end = aKeep < 0 ? -1 : aKeep + aSkip;
  while (!heap.empty() && (end < 0 || passed < end)) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const size_t p = heap.back();
    if (passed++ >= aSkip) writer.Add(Record(key(p)));
    if (advance(p))
      std::push_heap(heap.begin(), heap.end(), after);
    else
      heap.pop_back();
  }
  writer.Flush();
}

void TTableExpSorter::AddBounded(const uint8_t* aRecord) {
  const size_t slotSize = 8 + fStride;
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
  const uint64_t count = static_cast<uint64_t>(fRead - 1);
  if (fSlots == 0) return;
  // The key first: most rows go no further than the comparison with the
  // greatest kept, and their record is not copied.
  uint8_t* slot = fIncoming.get();
  BuildKey(aRecord, slot + 8);
  if (static_cast<int64_t>(fHeap.size()) < fSlots) {
    fStorage.push_back(std::make_unique<uint8_t[]>(slotSize));
    uint8_t* kept = fStorage.back().get();
    std::memcpy(kept, &count, 8);
    std::memcpy(kept + 8, slot + 8, fKeyLen);
    std::memcpy(kept + 8 + fKeyLen, aRecord, fRecLen);
    fHeap.push_back(kept);
    std::push_heap(fHeap.begin(), fHeap.end(), less);
    return;
  }
  // A later row goes before the greatest kept only by a smaller key.
  if (fCompare(slot + 8, fHeap.front() + 8) >= 0) return;
  std::pop_heap(fHeap.begin(), fHeap.end(), less);
  uint8_t* kept = fHeap.back();
  std::memcpy(kept, &count, 8);
  std::memcpy(kept + 8, slot + 8, fKeyLen);
  std::memcpy(kept + 8 + fKeyLen, aRecord, fRecLen);
  std::push_heap(fHeap.begin(), fHeap.end(), less);
}

void TTableExpSorter::FinishBounded(TzbSqlTableProxy* aTarget) {
  const auto seq = [](const uint8_t* aSlot) {
    uint64_t value;
    std::memcpy(&value, aSlot, 8);
    return value;
  };
  std::sort(fHeap.begin(), fHeap.end(), [&](const uint8_t* aA, const uint8_t* aB) {
    const int8_t c = fCompare(aA + 8, aB + 8);
    return c < 0 || (c == 0 && seq(aA) < seq(aB));
  });
  TTableExpSorterWriter writer(aTarget, fRecLen);
  for (size_t i = static_cast<size_t>(std::min<int64_t>(fSkip, static_cast<int64_t>(fHeap.size())));
       i < fHeap.size(); ++i)
    writer.Add(fHeap[i] + 8 + fKeyLen);
  writer.Flush();
}

void TTableExpSorter::Add(const uint8_t* aRecord) {
  if (++fRead % kTableExpSorterCheckRows == 0) zbCheckDeadline();
  if (fSlots >= 0) {
    AddBounded(aRecord);
    return;
  }
  const int64_t left = fExpected >= 0 ? fExpected - fRead + 1 : 0;
  uint8_t* entry = NewEntry(fOrder.empty(), left);
  if (!entry) {
    WriteRun();
    entry = NewEntry(true, left);
  }
  std::memcpy(Record(entry), aRecord, fRecLen);
  BuildKey(Record(entry), entry);
}

void TTableExpSorter::Finish(TzbSqlTableProxy* aTarget) {
  if (fSlots >= 0) {
    FinishBounded(aTarget);
    return;
  }
  SortEntries();
  if (fRuns.empty()) {
    TTableExpSorterWriter writer(aTarget, fRecLen);
    const size_t from = static_cast<size_t>(std::min<int64_t>(fSkip, static_cast<int64_t>(fOrder.size())));
    const size_t to = fKeep < 0 ? fOrder.size()
                                : static_cast<size_t>(std::min<int64_t>(fSkip + fKeep,
                                                                        static_cast<int64_t>(fOrder.size())));
    WriteHeld(writer, from, to);
    writer.Flush();
    return;
  }
  // Passes over consecutive groups until one merge takes every run.
  while (fRuns.size() + 1 > kTableExpSorterFanIn) {
    std::vector<TTableExpSorterTable> merged;
    for (size_t from = 0; from < fRuns.size(); from += kTableExpSorterFanIn) {
      std::vector<TTableExpSorterTable> group;
      for (size_t k = from; k < std::min(fRuns.size(), from + kTableExpSorterFanIn); ++k)
        group.push_back(std::move(fRuns[k]));
      TTableExpSorterTable run(NewTable(nullptr));
      Merge(group, false, run.get(), -1, 0);
      merged.push_back(std::move(run));
      sTableExpSorterRuns.fetch_add(1, std::memory_order_relaxed);
    }
    fRuns.swap(merged);
  }
  Merge(fRuns, true, aTarget, fKeep, fSkip);
}

// The key engine of the index aBuilder describes over aTable's fields, with
// the dictionary it was described in; nil when the table cannot be sorted
// this way (not a temporary table, BLOB fields).
struct TTableExpSorterKeys {
  std::unique_ptr<TzbDataDictionary> Scratch;
  std::unique_ptr<TzbBaseKeyEngine> Keys;
  int32_t RecLen = 0;
};

bool TableExpSorterKeysFor(TzbSqlTableProxy* aTable, const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                           bool aCaseSensitive, TTableExpSorterKeys& aKeys) {
  if (!sTableExpSorterOn.load(std::memory_order_relaxed) || !aTable || !aBuilder || !aTable->IsTemp() ||
      !aTable->Database() || aTable->MappingCursor() || aTable->GetIndexCount() != 0)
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

  auto scratch = std::make_unique<TzbDataDictionary>();
  TzbIndexDescriptor* index = aBuilder(*scratch, aCaseSensitive, false);
  if (!index || !index->KeyDescriptor()) return false;
  if (!scratch->FieldsDescriptor() || scratch->FieldsDescriptor()->RecordLength() != recLen) return false;
  std::unique_ptr<TzbBaseKeyEngine> keys = TzbBaseKeyEngine::CreateFor(index->KeyDescriptor());
  if (!keys || keys->KeyLength() == 0) return false;
  aKeys.Scratch = std::move(scratch);
  aKeys.Keys = std::move(keys);
  aKeys.RecLen = recLen;
  return true;
}

class TTableExpRowSorter final : public TzbSqlRowSorter {
 public:
  TTableExpRowSorter(TTableExpSorterKeys aKeys, TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                     int64_t aKeep, int64_t aSkip)
      : fKeys(std::move(aKeys)),
        fSorter(aMemory, aTable, fKeys.Keys.get(), static_cast<uint32_t>(fKeys.RecLen), aKeep, aSkip, -1) {}
  void Add(const uint8_t* aRecord) override { fSorter.Add(aRecord); }
  void Finish(TzbSqlTableProxy* aTarget) override { fSorter.Finish(aTarget); }

 private:
  TTableExpSorterKeys fKeys;
  TTableExpSorter fSorter;
};

class TTableExpRecordKeys final : public TzbSqlRecordKeys {
 public:
  explicit TTableExpRecordKeys(TTableExpSorterKeys aKeys)
      : fKeys(std::move(aKeys)), fCompare(fKeys.Keys->WholeKeyComparer()) {}
  uint32_t KeyLength() const noexcept override { return fKeys.Keys->KeyLength(); }
  void Build(const uint8_t* aRecord, uint8_t* aKey) const override {
    if (const uint32_t code = fKeys.Keys->BuildKey(aRecord, aKey, 0, true); code != zbKeyBuilt)
      throw EzbSqlException(static_cast<int64_t>(code));
  }
  int8_t Compare(const uint8_t* aKey1, const uint8_t* aKey2) const override { return fCompare(aKey1, aKey2); }

 private:
  TTableExpSorterKeys fKeys;
  TzbBaseKeyEngine::TzbKeyComparer fCompare;
};

uint64_t TableExpSorterMix(uint64_t aHash, uint64_t aValue) noexcept {
  aHash = (aHash ^ aValue) * 0xFF51AFD7ED558CCDull;
  return aHash ^ (aHash >> 29);
}

uint64_t TableExpSorterHashBytes(const void* aBytes, size_t aLength) noexcept {
  const auto* p = static_cast<const uint8_t*>(aBytes);
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < aLength; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}

uint64_t TableExpSorterDoubleBits(double aValue) noexcept {
  // 0 and -0 compare equal.
  if (aValue == 0) aValue = 0;
  uint64_t bits;
  std::memcpy(&bits, &aValue, sizeof(bits));
  return bits;
}

// Two values of one column are the same row's as CopyUnique finds them.
bool TableExpSorterSameValue(const Variant& aA, const Variant& aB) {
  if (aA.IsNull() || aB.IsNull()) return aA.IsNull() && aB.IsNull();
  return zbSqlCompareVariants(aA, aB, 0, 0) == 1;
}

// The distinct rows held: per row its key (the sort's), then its record,
// as the sorter packs them; numbered in the order they were first met.
class TTableExpDistinctRows final : public TzbSqlDistinctRows {
 public:
  TTableExpDistinctRows(TTableExpSorterKeys aKeys, TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable)
      : fKeys(std::move(aKeys)),
        fCharge(aMemory),
        fTable(aTable),
        fRecLen(static_cast<size_t>(fKeys.RecLen)),
        fKeyLen(fKeys.Keys->KeyLength()),
        fCompare(fKeys.Keys->WholeKeyComparer()),
        fStride((fKeyLen + fRecLen + 7) & ~size_t{7}),
        fScratch(fKeyLen + 8) {
    for (int32_t i = 0; i < aTable->FieldCount(); ++i) fFields.push_back(aTable->FieldC(i));
    fValues.resize(fFields.size());
    fSlots.assign(64, -1);
  }

  bool Spilled() const noexcept override { return fSpilled; }
  bool Inexact() const noexcept override { return fInexact; }
  int64_t Rows() const noexcept override { return fCount; }
  void Add(const uint8_t* aRecord) override;
  void Finish(TzbSqlTableProxy* aTarget) override;

 private:
  static constexpr uint32_t kBlockShift = 12;
  static constexpr uint32_t kBlockMask = (1u << kBlockShift) - 1;

  uint8_t* Entry(int32_t aNr) const noexcept {
    return fBlocks[static_cast<size_t>(aNr) >> kBlockShift].get() +
           (static_cast<size_t>(aNr) & kBlockMask) * fStride;
  }
  // The values of the table's current record into fValues, and their hash.
  uint64_t ReadValues() {
    uint64_t hash = 0;
    for (size_t i = 0; i < fFields.size(); ++i) {
      fValues[i] = fFields[i]->GetValue(true);
      zbSqlEqualityHash(fValues[i], 0, 0, hash);
    }
    return hash;
  }
  // Whether held row aNr is the row whose values fValues holds.
  bool Same(int32_t aNr) {
    uint8_t* current = fTable->SwapRecordBuffer(Entry(aNr) + fKeyLen);
    bool same = true;
    try {
      for (size_t i = 0; same && i < fFields.size(); ++i) same = TableExpSorterSameValue(fFields[i]->GetValue(true), fValues[i]);
    } catch (...) {
      fTable->SwapRecordBuffer(current);
      throw;
    }
    fTable->SwapRecordBuffer(current);
    return same;
  }
  void Place(int32_t aNr) {
    const size_t mask = fSlots.size() - 1;
    size_t slot = static_cast<size_t>(fHashes[static_cast<size_t>(aNr)]) & mask;
    while (fSlots[slot] >= 0) slot = (slot + 1) & mask;
    fSlots[slot] = aNr;
  }
  // Room for one more row; false when the budget refuses it.
  bool Reserve();
  // The rows held, then aRecord and every later one, go to the table
  // itself.
  void Spill(const uint8_t* aRecord);
  void Release() noexcept {
    fBlocks.clear();
    fHashes.clear();
    fHashes.shrink_to_fit();
    fSlots.clear();
    fSlots.shrink_to_fit();
    fCharge.Release();
  }

  TTableExpSorterKeys fKeys;
  TTableExpSorterCharge fCharge;
  TzbSqlTableProxy* fTable;
  size_t fRecLen;
  size_t fKeyLen;
  TzbBaseKeyEngine::TzbKeyComparer fCompare;
  size_t fStride;
  std::vector<uint8_t> fScratch;
  std::vector<TzbSqlFieldProxy*> fFields;
  std::vector<Variant> fValues;
  std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
  std::vector<uint64_t> fHashes;
  std::vector<int32_t> fSlots;
  int32_t fCount = 0;
  int64_t fRead = 0;
  bool fSpilled = false;
  bool fInexact = false;
};

bool TTableExpDistinctRows::Reserve() {
  // Numbers stay well inside their type whatever the budget.
  if (fCount >= (1 << 30)) return false;
  if (static_cast<size_t>(fCount + 1) * 2 > fSlots.size()) {
    if (!fCharge.TryCharge(static_cast<int64_t>(fSlots.size() * 2 * sizeof(int32_t)))) return false;
    fSlots.assign(fSlots.size() * 2, -1);
    for (int32_t nr = 0; nr < fCount; ++nr) Place(nr);
  }
  if ((static_cast<uint32_t>(fCount) & kBlockMask) == 0 && (static_cast<size_t>(fCount) >> kBlockShift) == fBlocks.size()) {
    const int64_t bytes = static_cast<int64_t>(fStride) << kBlockShift;
    if (!fCharge.TryCharge(bytes + (int64_t{8} << kBlockShift))) return false;
    fBlocks.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(bytes)));
    fHashes.reserve(fHashes.size() + (size_t{1} << kBlockShift));
  }
  return true;
}

void TTableExpDistinctRows::Spill(const uint8_t* aRecord) {
  std::vector<uint8_t> current(aRecord, aRecord + fRecLen);
  for (int32_t nr = 0; nr < fCount; ++nr) {
    std::memcpy(fTable->RecordBuffer(), Entry(nr) + fKeyLen, fRecLen);
    fTable->Post(false);
  }
  std::memcpy(fTable->RecordBuffer(), current.data(), fRecLen);
  fTable->Post(false);
  fSpilled = true;
  fCount = 0;
  Release();
}

void TTableExpDistinctRows::Add(const uint8_t* aRecord) {
  if (++fRead % kTableExpSorterCheckRows == 0) zbCheckDeadline();
  // The row builder hands the table's own record; any other is read in it.
  if (aRecord != fTable->RecordBuffer()) std::memcpy(fTable->RecordBuffer(), aRecord, fRecLen);
  const uint8_t* record = fTable->RecordBuffer();
  if (fSpilled) {
    fTable->Post(false);
    return;
  }
  const uint64_t hash = ReadValues();
  const size_t mask = fSlots.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const int32_t nr = fSlots[slot];
    if (nr < 0) break;
    if (fHashes[static_cast<size_t>(nr)] != hash || !Same(nr)) continue;
    // The same row: the sorted pass keeps the first of its run, the earlier
    // one among equal keys. Equal rows whose keys differ might have other
    // rows between them in the sort's order, which only the sorted pass
    // treats as it does.
    uint8_t* entry = Entry(nr);
    if (const uint32_t code = fKeys.Keys->BuildKey(record, fScratch.data(), 0, true); code != zbKeyBuilt)
      throw EzbSqlException(static_cast<int64_t>(code));
    if (std::memcmp(fScratch.data(), entry, fKeyLen) != 0 && fCompare(fScratch.data(), entry) != 0) {
      fInexact = true;
      Spill(record);
    }
    return;
  }
  if (!Reserve()) {
    Spill(record);
    return;
  }
  const int32_t nr = fCount++;
  uint8_t* entry = Entry(nr);
  if (const uint32_t code = fKeys.Keys->BuildKey(record, entry, 0, true); code != zbKeyBuilt)
    throw EzbSqlException(static_cast<int64_t>(code));
  std::memcpy(entry + fKeyLen, record, fRecLen);
  fHashes.push_back(hash);
  Place(nr);
}

void TTableExpDistinctRows::Finish(TzbSqlTableProxy* aTarget) {
  if (fSpilled) return;
  std::vector<int32_t> order(static_cast<size_t>(fCount));
  fCharge.Charge(static_cast<int64_t>(order.size() * sizeof(int32_t)));
  for (int32_t nr = 0; nr < fCount; ++nr) order[static_cast<size_t>(nr)] = nr;
  uint32_t compares = 0;
  std::sort(order.begin(), order.end(), [&](int32_t aA, int32_t aB) {
    if (++compares % kTableExpSorterCheckCompares == 0) zbCheckDeadline();
    const int8_t c = fCompare(Entry(aA), Entry(aB));
    return c < 0 || (c == 0 && aA < aB);
  });
  // Rows that differ under equal keys would meet in the sorted pass in the
  // order they came: they go to it as they are.
  for (size_t i = 1; !fInexact && i < order.size(); ++i) fInexact = fCompare(Entry(order[i - 1]), Entry(order[i])) == 0;
  if (fInexact) {
    for (int32_t nr = 0; nr < fCount; ++nr) order[static_cast<size_t>(nr)] = nr;
    fSpilled = true;
  }
  TTableExpSorterWriter writer(aTarget, static_cast<uint32_t>(fRecLen));
  for (const int32_t nr : order) writer.Add(Entry(nr) + fKeyLen);
  writer.Flush();
  Release();
}

}  // namespace

bool zbSqlEqualityHashable(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtBoolean:
    case zbtChar:
    case zbtWideChar:
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
    case zbtBCD:
    case zbtDate:
    case zbtTime:
    case zbtDateTime:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtGuid:
      return true;
    default:
      return false;
  }
}

void zbSqlEqualityHash(const Variant& aValue, uint32_t aLCID, uint32_t aFlags, uint64_t& aHash) {
  const TzbVarType type = aValue.VarType();
  uint64_t value = 0;
  switch (type) {
    case varNull:
    case varEmpty:
      value = 0x6E756C6Cull;
      break;
    case varBoolean:
      value = aValue.AsBoolean() ? 1 : 0;
      break;
    case varSingle:
      value = TableExpSorterDoubleBits(static_cast<float>(aValue.AsDouble()));
      break;
    case varDouble:
    case varDate:
      value = TableExpSorterDoubleBits(aValue.AsDouble());
      break;
    case varCurrency:
      value = static_cast<uint64_t>(aValue.AsCurrency());
      break;
    case varGuid: {
      const TGUID guid = aValue.AsGuid();
      value = TableExpSorterHashBytes(&guid, sizeof(guid));
      break;
    }
    case varOleStr: {
      std::u16string_view text = *aValue.OleStr();
      if (aLCID == 0) {
        // Compared by their units up to the first zero.
        if (const size_t end = text.find(u'\0'); end != std::u16string_view::npos) text = text.substr(0, end);
        value = TableExpSorterHashBytes(text.data(), text.size() * sizeof(char16_t));
      } else {
        const std::string key = zbSharedCollation(aLCID, aFlags).SortKey(text);
        value = TableExpSorterHashBytes(key.data(), key.size());
      }
      break;
    }
    default:
      if (zbVarIsInt64Kind(type)) {
        value = static_cast<uint64_t>(aValue.AsInt64());
        break;
      }
      // No hash of its own: every such value hashes alike, and the
      // comparison alone tells them apart.
      value = 0x6F74686572ull;
      break;
  }
  aHash = TableExpSorterMix(aHash + 0x9E3779B97F4A7C15ull, value);
}

std::unique_ptr<TzbSqlRecordKeys> zbSqlNewRecordKeys(TzbSqlTableProxy* aTable,
                                                     const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                     bool aCaseSensitive) {
  TTableExpSorterKeys keys;
  if (!TableExpSorterKeysFor(aTable, aBuilder, aCaseSensitive, keys)) return nullptr;
  return std::make_unique<TTableExpRecordKeys>(std::move(keys));
}

std::unique_ptr<TzbSqlDistinctRows> zbSqlNewDistinctRows(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                                                         const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                         bool aCaseSensitive) {
  if (!aTable) return nullptr;
  for (int32_t i = 0; i < aTable->FieldCount(); ++i)
    if (!zbSqlEqualityHashable(aTable->FieldC(i)->GetType())) return nullptr;
  TTableExpSorterKeys keys;
  if (!TableExpSorterKeysFor(aTable, aBuilder, aCaseSensitive, keys)) return nullptr;
  return std::make_unique<TTableExpDistinctRows>(std::move(keys), aMemory, aTable);
}

int64_t zbSqlSortRunsWritten() noexcept { return sTableExpSorterRuns.load(std::memory_order_relaxed); }

void zbSqlSetSortRowsInMemory(bool aOn) noexcept { sTableExpSorterOn.store(aOn, std::memory_order_relaxed); }

bool zbSqlSortRows(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                   const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder, bool aCaseSensitive, int64_t aKeep) {
  TTableExpSorterKeys keys;
  if (!TableExpSorterKeysFor(aTable, aBuilder, aCaseSensitive, keys)) return false;

  const int64_t count = aTable->GetRecordCount();
  TzbSqlDatabaseProxy* database = aTable->Database();
  TTableExpSorterTable sorted;
  database->StartTransaction({}, false, true, false, false);
  try {
    TTableExpSorter sorter(aMemory, aTable, keys.Keys.get(), static_cast<uint32_t>(keys.RecLen), aKeep, 0, count);
    TzbSqlAbstractCursor* source = aTable->Cursor();
    if (const uint32_t code = source->sbcSetToBegin()) throw EzbSqlException(static_cast<int64_t>(code));
    std::unique_ptr<uint8_t[]> record = std::make_unique<uint8_t[]>(static_cast<size_t>(keys.RecLen) + 8);
    for (;;) {
      const uint32_t code = source->sbcRecordGetNext(zbltNoLock, record.get());
      if (code == zbErr::AtEndOfTable) break;
      if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
      sorter.Add(record.get());
    }
    TTableExpSorterTable target(TableExpSorterNewTable(aTable, aTable->OwnerObject()));
    sorter.Finish(target.get());
    sorted = std::move(target);
    database->Commit();
  } catch (...) {
    database->AbortTransaction();
    throw;
  }
  aTable->TransplantCursorFrom(sorted.release());
  return true;
}

std::unique_ptr<TzbSqlRowSorter> zbSqlNewRowSorter(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                                                   const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                   bool aCaseSensitive, int64_t aKeep, int64_t aSkip) {
  TTableExpSorterKeys keys;
  if (!TableExpSorterKeysFor(aTable, aBuilder, aCaseSensitive, keys)) return nullptr;
  return std::make_unique<TTableExpRowSorter>(std::move(keys), aMemory, aTable, aKeep, aSkip);
}

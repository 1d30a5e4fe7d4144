// The record-reference set of the full-text search and its entry pool.
#include "sql/access/zbsqlRefNrSet.h"

// --- TzbSqlRefNrPool --------------------------------------------------------------

TzbSqlRefNrPool::~TzbSqlRefNrPool() {
  while (TRefPoolPage* page = CurPage) {
    CurPage = page->Next;
    delete page;
  }
}

PRefPoolEntry TzbSqlRefNrPool::Alloc() {
  if (SlotPtr == kPageEntries) {
    auto* page = new TRefPoolPage;
    page->Next = FirstPage;
    FirstPage = CurPage = page;
    SlotPtr = 0;
  }
  return &CurPage->Entries[SlotPtr++];
}

int32_t TzbSqlRefNrPool::PageCount() const noexcept {
  int32_t count = 0;
  for (const TRefPoolPage* page = FirstPage; page; page = page->Next) ++count;
  return count;
}

// --- TzbSqlRefNrSet ---------------------------------------------------------------

TzbSqlRefNrSet::TzbSqlRefNrSet() : EntryPool(std::make_unique<TzbSqlRefNrPool>()) { EntryHash.fill(nullptr); }

TzbSqlRefNrSet::~TzbSqlRefNrSet() = default;

void TzbSqlRefNrSet::Add(int64_t aRefNr) {
  PRefPoolEntry& head = EntryHash[static_cast<uint64_t>(aRefNr) % kChains];
  for (PRefPoolEntry entry = head; entry; entry = entry->Next)
    if (entry->Ref == aRefNr) return;
  PRefPoolEntry entry = EntryPool->Alloc();
  entry->Ref = aRefNr;
  entry->Next = head;
  head = entry;
}

void TzbSqlRefNrSet::Add(const TzbSqlRefNrSet& aSource) {
  aSource.Iterate([](int64_t aRefNr, void* aUserData) { static_cast<TzbSqlRefNrSet*>(aUserData)->Add(aRefNr); },
                  this);
}

bool TzbSqlRefNrSet::Exists(int64_t aRefNr) const noexcept {
  for (PRefPoolEntry entry = EntryHash[static_cast<uint64_t>(aRefNr) % kChains]; entry; entry = entry->Next)
    if (entry->Ref == aRefNr) return true;
  return false;
}

void TzbSqlRefNrSet::Iterate(TzbSqlRefNrSetIterator aIterator, void* aUserData) const {
  for (PRefPoolEntry head : EntryHash)
    for (PRefPoolEntry entry = head; entry; entry = entry->Next) aIterator(entry->Ref, aUserData);
}

void TzbSqlRefNrSet::Intersect(const TzbSqlRefNrSet& aSource, bool aNegative) noexcept {
  // Unlinked entries stay in the pool until the set is cleared.
  for (PRefPoolEntry& head : EntryHash)
    for (PRefPoolEntry* link = &head; *link;)
      if (aSource.Exists((*link)->Ref) == aNegative)
        *link = (*link)->Next;
      else
        link = &(*link)->Next;
}

void TzbSqlRefNrSet::Clear() {
  EntryPool = std::make_unique<TzbSqlRefNrPool>();
  EntryHash.fill(nullptr);
}

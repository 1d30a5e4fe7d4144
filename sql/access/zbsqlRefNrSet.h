#pragma once
// The record-reference set of the full-text search: an unordered set of
// record references in 16381 hash chains whose entries come from pages of
// 1024 held by the set's pool. Union inserts, intersection unlinks in place,
// and no entry is allocated or freed on its own. One thread at a time.
#include <array>
#include <cstdint>
#include <memory>

struct TRefPoolEntry {
  int64_t Ref;
  TRefPoolEntry* Next;  // the next entry of the same chain
};
using PRefPoolEntry = TRefPoolEntry*;

class TzbSqlRefNrPool {
 public:
  static constexpr int32_t kPageEntries = 1024;

  TzbSqlRefNrPool() = default;
  ~TzbSqlRefNrPool();
  TzbSqlRefNrPool(const TzbSqlRefNrPool&) = delete;
  TzbSqlRefNrPool& operator=(const TzbSqlRefNrPool&) = delete;

  // The next free entry, taking a new page when the current one is full;
  // a page that cannot be had raises the out-of-memory error.
  PRefPoolEntry Alloc();
  int32_t PageCount() const noexcept;

 private:
  struct TRefPoolPage {
    TRefPoolPage* Next;  // the page allocated before it
    TRefPoolEntry Entries[kPageEntries];
  };
  TRefPoolPage* FirstPage = nullptr;
  TRefPoolPage* CurPage = nullptr;
  int32_t SlotPtr = kPageEntries;
};

using TzbSqlRefNrSetIterator = void (*)(int64_t aRefNr, void* aUserData);

class TzbSqlRefNrSet {
 public:
  static constexpr uint32_t kChains = 16381;

  TzbSqlRefNrSet();
  ~TzbSqlRefNrSet();
  TzbSqlRefNrSet(const TzbSqlRefNrSet&) = delete;
  TzbSqlRefNrSet& operator=(const TzbSqlRefNrSet&) = delete;

  void Add(int64_t aRefNr);
  // The union with aSource.
  void Add(const TzbSqlRefNrSet& aSource);
  bool Exists(int64_t aRefNr) const noexcept;
  // Chains 0 to 16380 in order, each from its most recently added entry.
  void Iterate(TzbSqlRefNrSetIterator aIterator, void* aUserData) const;
  // Keeps what aSource holds, or with aNegative what it does not hold.
  void Intersect(const TzbSqlRefNrSet& aSource, bool aNegative) noexcept;
  void Clear();

  const TzbSqlRefNrPool& Pool() const noexcept { return *EntryPool; }

 private:
  using TzbSqlRefNrHashTable = std::array<PRefPoolEntry, kChains>;
  TzbSqlRefNrHashTable EntryHash;
  std::unique_ptr<TzbSqlRefNrPool> EntryPool;
};

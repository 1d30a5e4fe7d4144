#pragma once
// The merge join's record lists and size rule (zbsqlTableExpMergeJoin.cpp).

#include <cstdint>

// A growable list of record references, for the merge join's key groups:
// it grows 512 entries at a time and keeps its buffer across Clear, so the
// groups of one join reuse one allocation.
class TzbSqlRecPosList {
 public:
  TzbSqlRecPosList() = default;
  ~TzbSqlRecPosList();
  TzbSqlRecPosList(const TzbSqlRecPosList&) = delete;
  TzbSqlRecPosList& operator=(const TzbSqlRecPosList&) = delete;

  void Add(int64_t aRecordRef);
  void Clear() noexcept { FCount = 0; }
  int64_t* Buffer() const noexcept { return FBuffer; }
  int32_t Count() const noexcept { return FCount; }

 private:
  int64_t* FBuffer = nullptr;
  int32_t FCount = 0;
  int32_t FBufferCount = 0;
};

// Whether two record counts suit a merge join: neither above 50 times the
// other.
bool zbSqlMergeSizesFit(uint32_t aCount1, uint32_t aCount2);

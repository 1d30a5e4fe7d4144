#pragma once
// Fixed-size items carved from one reserved address range that is committed
// as it fills, a page first and then runs of pages that double up to a
// megabyte, so that a large table costs few commit calls: the entries of the
// hash join's table. Items never move,
// never cross a page and are never given back singly; the whole range goes
// with the pool. All calls go through zbVirtualMemory, so a test can refuse a
// commit.
#include <cstdint>
#include <string>

class TzbSqlPoolManager {
 public:
  // No reservation for aMaxItemCount 0. The page is the smallest multiple
  // of 4096 not below aItemSize; items grow until they divide it exactly.
  TzbSqlPoolManager(uint32_t aItemSize, uint32_t aMaxItemCount);
  ~TzbSqlPoolManager();
  TzbSqlPoolManager(const TzbSqlPoolManager&) = delete;
  TzbSqlPoolManager& operator=(const TzbSqlPoolManager&) = delete;

  // The next item, or nil without a reservation, after aMaxItemCount items
  // and when the next page cannot be committed.
  void* Alloc() noexcept;
  bool Reserved() const noexcept { return Root != nullptr; }

  uint32_t InternalItemSize = 0;
  uint32_t PageSize = 0;

 private:
  uint8_t* Root = nullptr;
  uint8_t* NextPage = nullptr;
  uint8_t* Next = nullptr;
  uint8_t* Top = nullptr;
  size_t fReservedBytes = 0;
  size_t fCommitPages = 1;  // pages of the next commit
};

// The bucket count for a driver of aRows rows: the largest of 1021, 4093,
// 16381 and 65479 not above aRows, 1021 below that.
uint32_t zbSqlHashJoinBucketCount(uint32_t aRows) noexcept;
// The refusal of the estimated driver (aDriver) and inner (aInner) key
// counts, or "" when a hash join may run.
std::string zbSqlHashJoinSizeRefusal(uint32_t aDriver, uint32_t aInner);
// The bytes a hash join may use: aAvailable, but never below 64 MiB.
int64_t zbSqlHashJoinAllowance(int64_t aAvailable) noexcept;

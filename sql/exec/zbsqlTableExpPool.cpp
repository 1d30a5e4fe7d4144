// The hash join's item pools and its size rules.
#include <algorithm>

#include "foundation/memory/zbmmVirtualMemory.h"
#include "sql/access/zbsqlPoolManager.h"

namespace {

constexpr size_t kSqlPoolCommitMaxBytes = 1 << 20;

}  // namespace

// The page grows in 4096-byte steps until one item fits, then the item grows until it divides the
// page, so that no item crosses a page end: 24 bytes become 32, and 5000 bytes get an 8192-byte
// page and fill it.
TzbSqlPoolManager::TzbSqlPoolManager(uint32_t aItemSize, uint32_t aMaxItemCount) {
  if (aItemSize == 0) aItemSize = 1;
  PageSize = 4096;
  while (PageSize < aItemSize) PageSize += 4096;
  InternalItemSize = aItemSize;
  while (PageSize % InternalItemSize != 0) ++InternalItemSize;
  if (aMaxItemCount == 0) return;
  const uint64_t itemBytes = static_cast<uint64_t>(InternalItemSize) * aMaxItemCount;
  // Whole pages, so that committing the last one stays inside the range.
  const uint64_t bytes = (itemBytes + PageSize - 1) / PageSize * PageSize;
  if (bytes > SIZE_MAX / 2) return;
  void* root = zbVirtualMemory.ReserveAligned(static_cast<size_t>(bytes), zbPageBytes);
  if (!root) return;
  Root = static_cast<uint8_t*>(root);
  fReservedBytes = static_cast<size_t>(bytes);
  NextPage = Next = Root;
  // Top counts the requested items, not the rounded pages, so Alloc stops at aMaxItemCount
  // although the last page may have room left.
  Top = Root + itemBytes;
}

TzbSqlPoolManager::~TzbSqlPoolManager() {
  if (Root) zbVirtualMemory.Release(Root, fReservedBytes);
}

// Next below NextPage is test enough for a committed item, since a page holds whole items. At
// NextPage a further run of pages is committed and the loop tries again.
void* TzbSqlPoolManager::Alloc() noexcept {
  if (!Root) return nullptr;
  for (;;) {
    if (Next + InternalItemSize > Top) return nullptr;
    if (Next < NextPage) {
      void* item = Next;
      Next += InternalItemSize;
      return item;
    }
    const size_t left = static_cast<size_t>(Root + fReservedBytes - NextPage);
    if (left == 0) return nullptr;
    size_t bytes = std::min(left, fCommitPages * PageSize);
    // A refused run may still leave room for its first page.
    if (!zbVirtualMemory.Commit(NextPage, bytes)) {
      if (bytes == PageSize || !zbVirtualMemory.Commit(NextPage, PageSize)) return nullptr;
      bytes = PageSize;
    } else if (fCommitPages * PageSize < kSqlPoolCommitMaxBytes) {
      fCommitPages *= 2;
    }
    NextPage += bytes;
  }
}

// Takes the largest listed size that aRows reaches: 20000 rows give 16381 buckets, 4092 rows give
// 1021.
uint32_t zbSqlHashJoinBucketCount(uint32_t aRows) noexcept {
  for (uint32_t size : {65479u, 16381u, 4093u})
    if (aRows >= size) return size;
  return 1021;
}

std::string zbSqlHashJoinSizeRefusal(uint32_t aDriver, uint32_t aInner) {
  if (aDriver > 1000001) return "Driver table too small or too large for hash join";
  if (aInner > 2000001) return "Secondary table too small or too large for hash join";
  // The driver is tested for zero before the division. The quotient drops its fraction, so 10
  // driver rows admit 10009 inner rows and refuse 10010.
  if (aDriver == 0 || aInner / aDriver > 1000) return "Driver/secondary table ratio too high for hash join";
  return "";
}

int64_t zbSqlHashJoinAllowance(int64_t aAvailable) noexcept {
  constexpr int64_t kAlways = 64ll * 1024 * 1024;
  return aAvailable < kAlways ? kAlways : aAvailable;
}

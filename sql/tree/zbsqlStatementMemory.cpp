/*
 * Counts the bytes statements hold in memory against a limit. Each budget object keeps its own
 * limit and used figure, and its charges and releases are also applied to process-wide atomics for
 * the total held and its peak. Those atomics guard no other data, so relaxed ordering is enough.
 */
#include "sql/tree/zbsqlStatementMemory.h"

#include <algorithm>
#include <atomic>

#include "platform/zbVariant.h"

namespace {
std::atomic<int64_t> sStatementMemoryBytes{int64_t{zbSqlDefaultStatementMemoryMB} << 20};
std::atomic<int64_t> sStatementMemoryHeld{0};
std::atomic<int64_t> sStatementMemoryPeak{0};

void StatementMemoryAdd(int64_t aBytes) noexcept {
  const int64_t now = sStatementMemoryHeld.fetch_add(aBytes, std::memory_order_relaxed) + aBytes;
  int64_t peak = sStatementMemoryPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this figure is stored or another thread
  // has stored one at least as high.
  while (now > peak && !sStatementMemoryPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

int32_t zbSqlStatementMemoryMB() noexcept {
  // Rounds down to whole megabytes with a floor of 1: a limit of 1 byte would otherwise read as 0.
  return static_cast<int32_t>(std::max<int64_t>(zbSqlStatementMemoryLimit() >> 20, 1));
}

int64_t zbSqlStatementMemoryLimit() noexcept { return sStatementMemoryBytes.load(std::memory_order_relaxed); }

void zbSqlSetStatementMemoryMB(int32_t aMegabytes) noexcept {
  // Widened before the shift, as the ceiling of 2^20 megabytes is 2^40 bytes, too large for 32
  // bits.
  sStatementMemoryBytes.store(int64_t{std::clamp(aMegabytes, 1, zbSqlStatementMemoryCeilingMB)} << 20,
                              std::memory_order_relaxed);
}

void zbSqlSetStatementMemoryBytes(int64_t aBytes) noexcept {
  sStatementMemoryBytes.store(std::clamp<int64_t>(aBytes, 1, int64_t{zbSqlStatementMemoryCeilingMB} << 20),
                              std::memory_order_relaxed);
}

int64_t zbSqlStatementMemoryHeld() noexcept { return sStatementMemoryHeld.load(std::memory_order_relaxed); }

int64_t zbSqlStatementMemoryPeak() noexcept { return sStatementMemoryPeak.load(std::memory_order_relaxed); }

void zbSqlResetStatementMemoryPeak() noexcept {
  sStatementMemoryPeak.store(zbSqlStatementMemoryHeld(), std::memory_order_relaxed);
}

int64_t zbSqlVariantHeldBytes(const Variant& aValue) {
  if (const std::u16string* text = aValue.OleStr()) return static_cast<int64_t>(text->capacity() * sizeof(char16_t));
  if (const std::vector<Variant>* items = aValue.ArrayItems()) {
    // The item slots are counted here; the recursion adds only what each item holds outside its
    // slot.
    int64_t bytes = static_cast<int64_t>(items->capacity() * sizeof(Variant));
    for (const Variant& item : *items) bytes += zbSqlVariantHeldBytes(item);
    return bytes;
  }
  if (aValue.IsArray()) return static_cast<int64_t>(aValue.AsBytes().size());
  const TzbVarType type = aValue.VarType() & varTypeMask;
  if (type == varString || type == varUString) return static_cast<int64_t>(aValue.AsString().size());
  return 0;
}

// The limit is copied, so a later change of the setting reaches only budgets made after it.
TzbSqlStatementMemory::TzbSqlStatementMemory() noexcept : smLimit(zbSqlStatementMemoryLimit()) {}

TzbSqlStatementMemory::TzbSqlStatementMemory(int64_t aLimit) noexcept : smLimit(std::max<int64_t>(aLimit, 0)) {}

TzbSqlStatementMemory::~TzbSqlStatementMemory() {
  if (smUsed > 0) sStatementMemoryHeld.fetch_sub(smUsed, std::memory_order_relaxed);
}

bool TzbSqlStatementMemory::TryCharge(int64_t aBytes) noexcept {
  if (aBytes > Available()) return false;
  Charge(aBytes);
  return true;
}

void TzbSqlStatementMemory::Charge(int64_t aBytes) noexcept {
  if (aBytes <= 0) return;
  smUsed += aBytes;
  StatementMemoryAdd(aBytes);
}

void TzbSqlStatementMemory::Release(int64_t aBytes) noexcept {
  // Gives back no more than is charged: with 100 used, releasing 150 returns 100, and the shared
  // total keeps the other statements' bytes.
  aBytes = std::min(std::max<int64_t>(aBytes, 0), smUsed);
  smUsed -= aBytes;
  sStatementMemoryHeld.fetch_sub(aBytes, std::memory_order_relaxed);
}

#pragma once
// What one statement may hold in memory. An operator that keeps rows (the
// row sort of ORDER BY, grouping, DISTINCT and UNION, the hash join's table,
// EXCEPT and INTERSECT's row keys, an IN's sub-query values) charges its bytes
// to the budget of the statement that runs it and, when a charge is
// refused, spills to temporary storage instead of growing. The limit is the
// SQL engine's StatementMemoryMB setting.
//
// A budget is used by the one thread that runs its statement; the engine-wide
// figures (held now, high-water mark) are atomics any thread may read.

#include <cstdint>

inline constexpr const char* zbSqlStatementMemorySetting = "StatementMemoryMB";
inline constexpr int32_t zbSqlDefaultStatementMemoryMB = 64;
inline constexpr int32_t zbSqlStatementMemoryCeilingMB = 1 << 20;

// The limit in bytes, and its setting clamped to 1..zbSqlStatementMemoryCeilingMB.
int64_t zbSqlStatementMemoryLimit() noexcept;
int32_t zbSqlStatementMemoryMB() noexcept;
void zbSqlSetStatementMemoryMB(int32_t aMegabytes) noexcept;
// A limit of aBytes (at least 1), below a whole megabyte if need be, so that
// a test passes the budget with few rows; the setting then reads the whole
// megabytes of it, at least 1. Set it back with zbSqlSetStatementMemoryMB.
void zbSqlSetStatementMemoryBytes(int64_t aBytes) noexcept;

// Bytes all statements hold now, and the most they held at once since the
// start or the last reset.
int64_t zbSqlStatementMemoryHeld() noexcept;
int64_t zbSqlStatementMemoryPeak() noexcept;
void zbSqlResetStatementMemoryPeak() noexcept;

class Variant;

// The bytes a value holds outside itself (the characters of a text, the
// items of an array): what a copy kept in memory costs on top of its size.
int64_t zbSqlVariantHeldBytes(const Variant& aValue);

class TzbSqlStatementMemory {
 public:
  // The limit the setting holds now.
  TzbSqlStatementMemory() noexcept;
  explicit TzbSqlStatementMemory(int64_t aLimit) noexcept;
  // Gives back whatever is still charged.
  ~TzbSqlStatementMemory();
  TzbSqlStatementMemory(const TzbSqlStatementMemory&) = delete;
  TzbSqlStatementMemory& operator=(const TzbSqlStatementMemory&) = delete;

  // Charges aBytes unless that passes the limit; false charges nothing and
  // tells the caller to spill.
  bool TryCharge(int64_t aBytes) noexcept;
  // Charges aBytes whatever the limit (a row that must be kept to go on).
  void Charge(int64_t aBytes) noexcept;
  void Release(int64_t aBytes) noexcept;

  int64_t Used() const noexcept { return smUsed; }
  int64_t Limit() const noexcept { return smLimit; }
  int64_t Available() const noexcept { return smUsed < smLimit ? smLimit - smUsed : 0; }

 private:
  int64_t smLimit;
  int64_t smUsed = 0;
};

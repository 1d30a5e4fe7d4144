// The merge join's record-reference lists.
#include <cstdlib>
#include <new>

#include "sql/zbsqlTableExpInternal.h"

namespace {

constexpr int32_t kRecPosGrowth = 512;

}  // namespace

TzbSqlRecPosList::~TzbSqlRecPosList() { std::free(FBuffer); }

void TzbSqlRecPosList::Add(int64_t aRecordRef) {
  if (FCount == FBufferCount) {
    if (FBufferCount > INT32_MAX - kRecPosGrowth) throw std::bad_alloc();
    const int32_t capacity = FBufferCount + kRecPosGrowth;
    void* grown = std::realloc(FBuffer, static_cast<size_t>(capacity) * sizeof(int64_t));
    if (!grown) throw std::bad_alloc();
    FBuffer = static_cast<int64_t*>(grown);
    FBufferCount = capacity;
  }
  FBuffer[FCount++] = aRecordRef;
}

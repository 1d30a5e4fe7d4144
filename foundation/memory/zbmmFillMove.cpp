#include "foundation/memory/zbmmFillMove.h"

#include <cstring>

namespace {

void PlatformMove(const void* aSource, void* aDest, size_t aCount) { std::memmove(aDest, aSource, aCount); }

}  // namespace

// The platform's fill already aligns its stores and writes whole words.
void zbFillChar(void* aDest, size_t aCount, uint8_t aValue) noexcept { std::memset(aDest, aValue, aCount); }

constinit TzbMove zbMove = &PlatformMove;
constinit TzbFill zbFill = &zbFillChar;

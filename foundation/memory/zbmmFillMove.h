#pragma once
// The engine's memory move and fill, reached through procedure variables so
// that a faster routine can be put in one place.

#include <cstddef>
#include <cstdint>

using TzbMove = void (*)(const void* aSource, void* aDest, size_t aCount);
using TzbFill = void (*)(void* aDest, size_t aCount, uint8_t aValue);

// Stores aValue into aCount bytes.
void zbFillChar(void* aDest, size_t aCount, uint8_t aValue) noexcept;

// The platform's memory move (overlapping ranges allowed).
extern TzbMove zbMove;
// zbFillChar.
extern TzbFill zbFill;

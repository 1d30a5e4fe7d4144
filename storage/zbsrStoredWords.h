#pragma once
// Words stored in blocks at any byte offset, in the machine's byte order:
// read and written through memcpy, never through a cast pointer.

#include <cstdint>
#include <cstring>

inline uint32_t GetU32(const uint8_t* aAt) noexcept {
  uint32_t v;
  std::memcpy(&v, aAt, 4);
  return v;
}
inline void SetU32(uint8_t* aAt, uint32_t aValue) noexcept { std::memcpy(aAt, &aValue, 4); }
inline uint16_t GetU16(const uint8_t* aAt) noexcept {
  uint16_t v;
  std::memcpy(&v, aAt, 2);
  return v;
}
inline void SetU16(uint8_t* aAt, uint16_t aValue) noexcept { std::memcpy(aAt, &aValue, 2); }

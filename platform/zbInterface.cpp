/*
 * Formats GUIDs as braced text, raises the error for malformed text and makes random GUIDs.
 */
#include "platform/zbInterface.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>

#include "platform/zbRtl.h"

void zbRaiseInvalidGUIDText(std::string_view aText) {
  throw EConvertError("'" + std::string(aText) + "' is not a valid GUID value");
}

std::string TGUID::ToString() const {
  // 38 characters plus the terminating zero that snprintf writes.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return std::string(text, 38);
}

TGUID zbCreateGUID() noexcept {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    // Without GRND_NONBLOCK this could block early in boot; a partial fill is never used.
    if (n <= 0) return GUID_NULL;
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes version 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant, 10: 0xFF turns into 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.D4);
  return guid;
}

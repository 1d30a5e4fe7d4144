#include "platform/zbInterface.h"

#include <cstdio>

#include "platform/zbRtl.h"

void zbRaiseInvalidGUIDText(std::string_view aText) {
  throw EConvertError("'" + std::string(aText) + "' is not a valid GUID value");
}

std::string TGUID::ToString() const {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return std::string(text, 38);
}

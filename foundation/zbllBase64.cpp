/*
 * Converts byte strings to Base64 and back, three bytes against four characters, through a 24-bit
 * group in a uint32_t. The encoder indexes kAlphabet with 6-bit pieces; the decoder uses kDecode,
 * the inverse table built from it at compile time.
 */
#include "foundation/zbllBase64.h"

#include <array>
#include <cstdint>

#include "platform/zbRtl.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The same value as the character '9', so decoding cannot tell the two apart.
constexpr uint8_t kForeignValue = 61;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kForeignValue;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string zbStrToBase64(std::string_view aBytes) {
  std::string out;
  out.reserve((aBytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= aBytes.size(); i += 3) {
    // The casts to uint8_t keep a negative char from spreading its sign bits over the group.
    uint32_t v = uint32_t(uint8_t(aBytes[i])) << 16 | uint32_t(uint8_t(aBytes[i + 1])) << 8 |
                 uint8_t(aBytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = aBytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(aBytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(aBytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decodes padding like any character, then cuts it off. "TWE=" gives 19, 22, 4, 61, hence the
// bytes 4D 61 3D; one "=" drops the last, leaving "Ma".
std::string zbBase64ToStr(std::string_view aText) {
  if (aText.size() < 4 || aText.size() % 4 != 0)
    throw Exception("Base64ToStr: illegal input length!");
  std::string out;
  out.reserve(aText.size() / 4 * 3);
  for (size_t i = 0; i < aText.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | kDecode[uint8_t(aText[i + k])];
    out += char(v >> 16);
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
  }
  size_t padding = 0;
  while (padding < aText.size() && aText[aText.size() - 1 - padding] == '=') ++padding;
  // A text of nothing but "=" would remove more bytes than it decoded.
  out.resize(padding < out.size() ? out.size() - padding : 0);
  return out;
}

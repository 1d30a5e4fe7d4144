/*
 * Converts text between UTF-8 and UTF-16 in one pass, going through single code points. Each
 * decoder checks its input as it reads and hands a valid code point, or U+FFFD, to the append
 * helper of the other encoding. The helpers check nothing themselves.
 */
#include "platform/zbUnicode.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& aOut, char32_t aCode) {
  if (aCode < 0x80) {
    aOut.push_back(static_cast<char>(aCode));
  } else if (aCode < 0x800) {
    aOut.push_back(static_cast<char>(0xC0 | (aCode >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (aCode & 0x3F)));
  } else if (aCode < 0x10000) {
    aOut.push_back(static_cast<char>(0xE0 | (aCode >> 12)));
    aOut.push_back(static_cast<char>(0x80 | ((aCode >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCode & 0x3F)));
  } else {
    aOut.push_back(static_cast<char>(0xF0 | (aCode >> 18)));
    aOut.push_back(static_cast<char>(0x80 | ((aCode >> 12) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | ((aCode >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCode & 0x3F)));
  }
}

void AppendUtf16(std::u16string& aOut, char32_t aCode) {
  if (aCode < 0x10000) {
    aOut.push_back(static_cast<char16_t>(aCode));
  } else {
    // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, which
    // gives D83D DE00.
    aCode -= 0x10000;
    aOut.push_back(static_cast<char16_t>(0xD800 | (aCode >> 10)));
    aOut.push_back(static_cast<char16_t>(0xDC00 | (aCode & 0x3FF)));
  }
}

}  // namespace

// Each maximal ill-formed subpart becomes one U+FFFD, so the count of
// replacement characters does not depend on where a decoder resynchronises.
std::u16string zbUtf8ToUtf16(std::string_view aText) {
  std::u16string result;
  // Enough for any input, as no byte yields more than one UTF-16 unit; four bytes yield at most
  // two.
  result.reserve(aText.size());
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b0 = static_cast<uint8_t>(aText[i]);
    if (b0 < 0x80) {
      result.push_back(b0);
      ++i;
      continue;
    }
    int need;
    char32_t code;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall to the last branch together with
    // stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      code = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;        // overlong
      else if (b0 == 0xED) hi = 0x9F;   // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      code = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;        // overlong
      else if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
    } else {
      result.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const uint8_t b = static_cast<uint8_t>(aText[j]);
      // Only the second byte has the narrowed range; later ones take any continuation byte.
      const uint8_t from = k == 0 ? lo : 0x80;
      const uint8_t to = k == 0 ? hi : 0xBF;
      if (b < from || b > to) {
        ok = false;
        break;
      }
      code = (code << 6) | (b & 0x3F);
    }
    if (ok) {
      AppendUtf16(result, code);
    } else {
      result.push_back(kReplacement);
    }
    // On failure j stands on the byte that did not fit, which is then read afresh: E2 82 41 gives
    // one U+FFFD and then "A".
    i = j;
  }
  return result;
}

std::string zbUtf16ToUtf8(std::u16string_view aText) {
  std::string result;
  result.reserve(aText.size());
  const size_t n = aText.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = aText[i];
    if (c < 0xD800 || c > 0xDFFF) {
      AppendUtf8(result, c);
    } else if (c <= 0xDBFF && i + 1 < n && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(result, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(aText[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(result, kReplacement);
    }
  }
  return result;
}

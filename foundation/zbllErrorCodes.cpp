/*
 * Maps numeric error codes to texts through a constant table whose order is checked at compile
 * time, and composes message strings from a caller's text. Both composing functions trim that text
 * the same way, put a common prefix before it and a bracketed suffix after it. Neither consults
 * the table, so looking up a code's text is a separate step.
 */
#include "foundation/zbllErrorCodes.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/zbFormat.h"

namespace {

struct TzbErrorText {
  uint32_t Code;
  const char* Text;
};

// Sorted by code for the binary search below; a code without a text of its
// own carries nullptr.
constexpr TzbErrorText kErrorTexts[] = {
#define ZB_ERROR_CODE_TEXT(aName, aCode, aText) {aCode, aText},
    ZB_ERROR_CODES(ZB_ERROR_CODE_TEXT)
#undef ZB_ERROR_CODE_TEXT
};

constexpr bool IsSortedUnique() {
  for (size_t i = 1; i < std::size(kErrorTexts); ++i) {
    if (kErrorTexts[i - 1].Code >= kErrorTexts[i].Code) return false;
  }
  return true;
}
static_assert(IsSortedUnique(), "error table must be sorted by code without duplicates");

// The cast keeps bytes from 0x80 up from comparing as negative, and so as blank, where char is
// signed.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimRight(const std::string& aText) {
  size_t end = aText.size();
  while (end > 0 && IsBlankChar(aText[end - 1])) --end;
  return aText.substr(0, end);
}

bool IsBlankLine(const std::string& aLine) {
  return std::all_of(aLine.begin(), aLine.end(), IsBlankChar);
}

}  // namespace

// Takes bits 8 to 15 and drops the higher ones: 0x51234 gives 0x12.
uint8_t zbErrorCategory(uint32_t aErrorCode) noexcept {
  return static_cast<uint8_t>((aErrorCode >> 8) & 0xFF);
}

std::string zbErrorCodeToText(uint32_t aErrorCode) {
  const auto* it = std::lower_bound(
      std::begin(kErrorTexts), std::end(kErrorTexts), aErrorCode,
      [](const TzbErrorText& aEntry, uint32_t aCode) { return aEntry.Code < aCode; });
  // lower_bound may stop at the next higher code, hence the equality test; a null Text must not
  // reach the std::string constructor.
  if (it != std::end(kErrorTexts) && it->Code == aErrorCode && it->Text) return it->Text;
  return zbUnknownErrorText;
}

std::string zbTrimTrailingBlankLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      // CR LF is one break: "a\r\nb" gives two lines, "a\n\rb" three.
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  lines.push_back(std::move(current));

  while (!lines.empty() && IsBlankLine(lines.back())) lines.pop_back();

  if (lines.empty()) return std::string();
  // Only a lone line loses its own trailing blanks.
  if (lines.size() == 1) return TrimRight(lines.front());
  // Several lines: CR LF after each, plus one empty line, so that whatever
  // follows stands apart from the text.
  std::string result;
  for (const std::string& line : lines) {
    result += line;
    result += "\r\n";
  }
  result += "\r\n";
  return result;
}

std::string zbComposeMessage(const std::string& aText, uint32_t aErrorCode) {
  // After a multi-line text the bracket starts on a line of its own.
  return zbMessagePrefix + Format("%s [$%x/%d]", {zbTrimTrailingBlankLines(aText), aErrorCode,
                                                   static_cast<int32_t>(aErrorCode)});
}

std::string zbComposeMessageNoCode(const std::string& aText) {
  return zbMessagePrefix + Format("%s [no error code]", {zbTrimTrailingBlankLines(aText)});
}

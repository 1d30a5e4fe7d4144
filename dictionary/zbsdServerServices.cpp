#include "dictionary/zbsdServerServices.h"

#include "foundation/zbllUtils.h"

namespace {

constexpr uint32_t kInvalidTableName = 10039;
constexpr uint32_t kTableDoesNotExist = 10024;

// The part before the first ":", so it holds no child-name separator.
uint32_t CheckValidRootTableName(std::string_view aTableName, bool aAllowSystem) {
  std::string_view name = aTableName;
  // A server-wide temporary table: the brackets are no part of the name.
  if (name.size() >= 3 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
  return zbCheckValidIdentifier(name, kInvalidTableName, false, aAllowSystem);
}

}  // namespace

uint32_t zbCheckValidRelativeTableName(std::string_view aTableName) {
  std::string_view rest = aTableName;
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view segment = rest.substr(0, colon);
    if (segment != "." && segment != "..") {
      const uint32_t result = zbCheckValidIdentifier(segment, kInvalidTableName, false, true);
      if (result != 0) return result;
    }
    if (colon == std::string_view::npos) return 0;
    rest = rest.substr(colon + 1);
    if (rest.empty()) return 0;
  }
}

uint32_t zbCheckValidTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem) {
  const size_t colon = aTableName.find(':');
  uint32_t result = CheckValidRootTableName(aTableName.substr(0, colon), aAllowSystem);
  if (result == 0 && colon != std::string_view::npos && colon + 1 < aTableName.size())
    result = zbCheckValidRelativeTableName(aTableName.substr(colon + 1));
  if (result != 0 && aEmptyAsUnknown && aTableName.empty()) result = kTableDoesNotExist;
  return result;
}

// The texts of states and steps, and whole numbers with thousands
// separators, as scripts and statistics show them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"

namespace {

TEST(StateTexts, EveryStateAndStepHasItsNameAndOthersNone) {
  // The values 4, 7 and 255 carry no name. The cast still produces them, and the lookup answers
  // with an empty text.
  const std::pair<int, const char*> states[] = {
      {0, "Inactive"}, {1, "Unsupported"}, {2, "Stopped"}, {3, "Started"}, {4, ""}, {7, ""}, {255, ""}};
  for (const auto& [value, text] : states)
    EXPECT_EQ(zbMapStateToString(static_cast<TzbState>(value)), text) << value;
  // Names end at 5, so 6 is the first value past them and 200 lies far beyond; both give an empty
  // text.
  const std::pair<int, const char*> steps[] = {{0, "None"},     {1, "Initializing"}, {2, "Deactivating"},
                                               {3, "Starting"}, {4, "Stopping"},     {5, "Invalid"},
                                               {6, ""},         {200, ""}};
  for (const auto& [value, text] : steps)
    EXPECT_EQ(zbMapStateTransitionToString(static_cast<TzbStateTransition>(value)), text) << value;
}

TEST(StateTexts, WholeNumbersGroupTheirDigitsByThree) {
  // 999 and 1000 sit on either side of the first separator, and in -1,234 the sign takes no part
  // in the grouping. INT64_MIN has no positive counterpart in 64 bits, so a conversion that
  // negated it first would overflow.
  const std::pair<int64_t, const char*> cases[] = {
      {1234567, "1,234,567"}, {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234, "-1,234"},
      {INT64_MAX, "9,223,372,036,854,775,807"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(zbIntToStr(value), text) << value;
}

}  // namespace

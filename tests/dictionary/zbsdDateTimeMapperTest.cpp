#include "dictionary/zbsdDateTimeMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/zbInterface.h"
#include "platform/zbRtl.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

constexpr double kMsPerDay = 86400000;
// 2024-02-29 13:45:00
constexpr double kLeapDayAfternoon = 738945 * kMsPerDay + 49500000;

// The clock reads 2024-12-31 23:59:59 while a test runs.
TDateTime FixedNow() { return EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 0); }

class DateTimeMapper : public testing::Test {
 protected:
  void SetUp() override { mPrevious = zbSetNowSource(FixedNow); }
  void TearDown() override { zbSetNowSource(mPrevious); }

 private:
  TzbNowSource mPrevious = nullptr;
};

}  // namespace

TEST_F(DateTimeMapper, FixedClockAnswersNow) { EXPECT_EQ(zbNow(), FixedNow()); }

TEST_F(DateTimeMapper, DateTimeToDateTimeAndNumber) {
  TMapping date({zbtDateTime}, {zbtDate});
  ASSERT_TRUE(date.Create(dlaBestFit));
  ASSERT_EQ(date.MapValue(kLeapDayAfternoon), 0u);
  EXPECT_EQ(date.Result<int32_t>(), 738945);
  ASSERT_TRUE(date.Create(dlaFail));
  EXPECT_EQ(date.MapValue(kLeapDayAfternoon), zbErr::InvalidFieldTransformation);
  ASSERT_EQ(date.MapValue(738945 * kMsPerDay), 0u);
  EXPECT_EQ(date.Result<int32_t>(), 738945);

  TMapping time({zbtDateTime}, {zbtTime});
  ASSERT_TRUE(time.Create(dlaBestFit));
  ASSERT_EQ(time.MapValue(kLeapDayAfternoon), 0u);
  EXPECT_EQ(time.Result<int32_t>(), 49500000);
  ASSERT_TRUE(time.Create(dlaFail));
  EXPECT_EQ(time.MapValue(kLeapDayAfternoon), zbErr::InvalidFieldTransformation);
  ASSERT_EQ(time.MapValue(0.0), 0u);
  EXPECT_EQ(time.Result<int32_t>(), 0);

  TMapping number({zbtDateTime}, {zbtDouble});
  ASSERT_TRUE(number.Create(dlaFail));
  ASSERT_EQ(number.MapValue(693593 * kMsPerDay + 21600000), 0u);
  EXPECT_EQ(number.Result<double>(), -1.25);
  EXPECT_THROW(number.MapValue(0.0), EConvertError);
}

TEST_F(DateTimeMapper, CrossConversionsNeverWriteAnInvalidValue) {
  TMapping dateToDateTime({zbtDate}, {zbtDateTime});
  ASSERT_TRUE(dateToDateTime.Create(dlaFail));
  ASSERT_EQ(dateToDateTime.MapValue(int32_t{693594}), 0u);
  EXPECT_EQ(dateToDateTime.Result<double>(), 693594 * kMsPerDay);

  TMapping timeToDate({zbtTime}, {zbtDate});
  EXPECT_FALSE(timeToDate.Create(dlaFail));
  ASSERT_TRUE(timeToDate.Create(dlaBestFit));
  EXPECT_EQ(timeToDate.MapValue(int32_t{3600000}), zbMapStoreNull);

  TMapping timeToDateTime({zbtTime}, {zbtDateTime});
  EXPECT_FALSE(timeToDateTime.Create(dlaNull));
  ASSERT_TRUE(timeToDateTime.Create(dlaBestFit));
  ASSERT_EQ(timeToDateTime.MapValue(int32_t{3600000}), 0u);
  EXPECT_EQ(timeToDateTime.Result<double>(), 693594 * kMsPerDay + 3600000);

  TMapping dateToTime({zbtDate}, {zbtTime});
  EXPECT_FALSE(dateToTime.Create(dlaFail));
  ASSERT_TRUE(dateToTime.Create(dlaBestFit));
  ASSERT_EQ(dateToTime.MapValue(int32_t{738945}), 0u);
  EXPECT_EQ(dateToTime.Result<int32_t>(), 0);

  TMapping narrow({zbtDate}, {zbtByteArray, 7});
  EXPECT_FALSE(narrow.Create(dlaBestFit));
  EXPECT_FALSE(TMapping({zbtTime}, {zbtInterval}).Create(dlaBestFit));
}

TEST_F(DateTimeMapper, Text) {
  TMapping time({zbtTime}, {zbtNullString, 20});
  ASSERT_TRUE(time.Create(dlaFail));
  ASSERT_EQ(time.MapValue(int32_t{3600000}), 0u);
  EXPECT_EQ(time.NullResult(), "1:00:00 AM");
  try {
    time.MapValue(int32_t{-1});
    FAIL() << "a time before midnight is no timestamp";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'693594.-1' is not a valid timestamp");
  }

  TMapping date({zbtDate}, {zbtWideString, 12});
  ASSERT_TRUE(date.Create(dlaFail));
  ASSERT_EQ(date.MapValue(int32_t{738945}), 0u);
  EXPECT_EQ(date.WideResult(), u"2/29/2024");

  // The longest date-time text ("12/31/2024 12:59:59 PM", 22) does not fit 15
  // characters: the check refuses, best fit cuts, whatever the clock says.
  TMapping dateTime({zbtDateTime}, {zbtShortString, 15});
  ASSERT_TRUE(dateTime.Create(dlaFail));
  EXPECT_EQ(dateTime.MapValue(kLeapDayAfternoon), zbErr::InvalidFieldTransformation);
  ASSERT_EQ(dateTime.MapValue(738945 * kMsPerDay), 0u);
  EXPECT_EQ(dateTime.ShortResult(), "2/29/2024");
  ASSERT_TRUE(dateTime.Create(dlaBestFit));
  ASSERT_EQ(dateTime.MapValue(kLeapDayAfternoon), 0u);
  EXPECT_EQ(dateTime.ShortResult(), "2/29/2024 1:45:");
  TMapping roomy({zbtDateTime}, {zbtShortString, 22});
  ASSERT_TRUE(roomy.Create(dlaFail));
  ASSERT_EQ(roomy.MapValue(kLeapDayAfternoon), 0u);
  EXPECT_EQ(roomy.ShortResult(), "2/29/2024 1:45:00 PM");
}

TEST_F(DateTimeMapper, Guids) {
  const TGUID guid("{7137B921-9BBE-4943-90D7-69FE38DF7994}");
  TMapping wide({zbtGuid}, {zbtWideString, 38});
  ASSERT_TRUE(wide.Create(dlaFail));
  EXPECT_EQ(wide.Instance, nullptr);
  ASSERT_EQ(wide.MapValue(guid), 0u);
  EXPECT_EQ(wide.WideResult(), u"{7137B921-9BBE-4943-90D7-69FE38DF7994}");
  TMapping shortText({zbtGuid}, {zbtShortString, 38});
  ASSERT_TRUE(shortText.Create(dlaFail));
  ASSERT_EQ(shortText.MapValue(guid), 0u);
  EXPECT_EQ(shortText.ShortResult(), guid.ToString());
  EXPECT_FALSE(TMapping({zbtGuid}, {zbtNullString, 37}).Create(dlaBestFit));
  TMapping bytes({zbtGuid}, {zbtByteArray, 16});
  ASSERT_TRUE(bytes.Create(dlaFail));
  ASSERT_EQ(bytes.MapValue(guid), 0u);
  EXPECT_EQ(bytes.Result<TGUID>(), guid);
  EXPECT_FALSE(TMapping({zbtGuid}, {zbtByteArray, 15}).Create(dlaBestFit));
}

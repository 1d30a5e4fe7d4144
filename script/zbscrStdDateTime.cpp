#include "script/zbscrStdDateTime.h"

#include <cmath>

#include "platform/zbDateTime.h"
#include "script/zbscrBridge.h"

namespace {

#define ZBB_R(...) +[]() -> TzbScriptEntry { return zbScriptRoutine(__VA_ARGS__); }

constexpr TzbBindingRow kRows[] = {
    zbbType("TDateTime", "Double"),
    zbbRoutine("Now", "Function Now : TDateTime", ZBB_R([]() -> TDateTime { return zbNow(); })),
    zbbRoutine("Date", "Function Date : TDateTime", ZBB_R([]() -> TDateTime { return std::floor(zbNow()); })),
    zbbRoutine("Time", "Function Time : TDateTime", ZBB_R([]() -> TDateTime {
                 TDateTime now = zbNow();
                 return now - std::floor(now);
               })),
    zbbRoutine("EncodeDate", "Function EncodeDate( Year, Month, Day : Word) : TDateTime",
               ZBB_R([](uint16_t aYear, uint16_t aMonth, uint16_t aDay) -> TDateTime {
                 return EncodeDate(aYear, aMonth, aDay);
               })),
    zbbRoutine("DecodeDate", "Procedure DecodeDate( const DateTime : TDateTime; var Year, Month, Day : Word)",
               ZBB_R([](TDateTime aDate, uint16_t& aYear, uint16_t& aMonth, uint16_t& aDay) {
                 DecodeDate(aDate, aYear, aMonth, aDay);
               })),
    zbbRoutine("EncodeTime", "Function EncodeTime( Hour, Min, Sec, MSec : Word) : TDateTime",
               ZBB_R([](uint16_t aHour, uint16_t aMin, uint16_t aSec, uint16_t aMSec) -> TDateTime {
                 return EncodeTime(aHour, aMin, aSec, aMSec);
               })),
    zbbRoutine("DecodeTime",
               "Procedure DecodeTime( const DateTime : TDateTime; var Hour, Min, Sec, MSec : Word)",
               ZBB_R([](TDateTime aTime, uint16_t& aHour, uint16_t& aMin, uint16_t& aSec, uint16_t& aMSec) {
                 DecodeTime(aTime, aHour, aMin, aSec, aMSec);
               })),
    zbbRoutine("DateToStr", "Function DateToStr( D : TDateTime) : String",
               ZBB_R([](TDateTime aDate) { return DateToStr(aDate); })),
    zbbRoutine("TimeToStr", "Function TimeToStr( D : TDateTime) : String",
               ZBB_R([](TDateTime aTime) { return TimeToStr(aTime); })),
    zbbRoutine("DateTimeToStr", "Function DateTimeToStr( D : TDateTime) : String",
               ZBB_R([](TDateTime aDateTime) { return DateTimeToStr(aDateTime); })),
    zbbRoutine("StrToDateTime", "Function StrToDateTime( const S : String) : TDateTime",
               ZBB_R([](const std::string& aText) -> TDateTime { return StrToDateTime(aText); })),
    zbbRoutine("StrToDate", "Function StrToDate( const S : String) : TDateTime",
               ZBB_R([](const std::string& aText) -> TDateTime { return StrToDate(aText); })),
    zbbRoutine("DayOfWeek", "Function DayOfWeek( const DateTime : TDateTime) : Word",
               ZBB_R([](TDateTime aDate) { return static_cast<uint16_t>(DayOfWeek(aDate)); })),
    zbbRoutine("IncMonth", "Function IncMonth( const DateTime : TDateTime; NumberOfMonths : Integer = 1) : TDateTime",
               ZBB_R([](TDateTime aDate, int32_t aMonths) -> TDateTime { return IncMonth(aDate, aMonths); })),
    zbbRoutine("IsLeapYear", "Function IsLeapYear( Year : Word) : Boolean",
               ZBB_R([](uint16_t aYear) { return IsLeapYear(aYear); })),
    zbbRoutine("FormatDateTime", "Function FormatDateTime( const Fmt : String; D : TDateTime) : String",
               ZBB_R([](const std::string& aFormat, TDateTime aDateTime) {
                 return FormatDateTime(aFormat, aDateTime);
               })),
};

#undef ZBB_R

}  // namespace

const TzbBindingUnit kzbStdDateTimeUnit{kzbUnitStdDateTime, kRows};

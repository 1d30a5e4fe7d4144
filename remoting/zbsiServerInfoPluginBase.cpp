#include "remoting/zbsiServerInfoPluginBase.h"

#include <algorithm>
#include <cstring>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllWideString.h"
#include "platform/zbStringList.h"

namespace zbsi {

namespace {

void Put16(uint8_t* aOut, uint16_t aValue) noexcept {
  aOut[0] = static_cast<uint8_t>(aValue);
  aOut[1] = static_cast<uint8_t>(aValue >> 8);
}

uint16_t Get16(const uint8_t* aIn) noexcept { return static_cast<uint16_t>(aIn[0] | aIn[1] << 8); }

void Put32(uint8_t* aOut, uint32_t aValue) noexcept {
  for (int i = 0; i < 4; ++i) aOut[i] = static_cast<uint8_t>(aValue >> (8 * i));
}

uint32_t Get32(const uint8_t* aIn) noexcept {
  return static_cast<uint32_t>(aIn[0]) | static_cast<uint32_t>(aIn[1]) << 8 | static_cast<uint32_t>(aIn[2]) << 16 |
         static_cast<uint32_t>(aIn[3]) << 24;
}

}  // namespace

void TextToShortString(const std::string& aText, uint8_t* aBlock) {
  std::memset(aBlock, 0, ShortStringSize);
  const std::string bytes = zbWideStringToString(zbStringToWideStringArray(aText), 0);
  const size_t length = std::min<size_t>(bytes.size(), ShortStringSize - 1);
  aBlock[0] = static_cast<uint8_t>(length);
  std::memcpy(aBlock + 1, bytes.data(), length);
}

bool ShortStringToText(const uint8_t* aBlock, size_t aAvailable, std::string& aText) {
  if (!aBlock || aAvailable < 1 || aAvailable - 1 < aBlock[0]) return false;
  aText = zbWideStringArrayToString(zbBytesToWideString(aBlock + 1, aBlock[0], 0));
  return true;
}

void PutGuid(uint8_t* aOut, const TGUID& aGuid) noexcept {
  Put32(aOut, aGuid.D1);
  Put16(aOut + 4, aGuid.D2);
  Put16(aOut + 6, aGuid.D3);
  std::memcpy(aOut + 8, aGuid.D4, 8);
}

TGUID GetGuid(const uint8_t* aIn) noexcept {
  TGUID guid;
  guid.D1 = Get32(aIn);
  guid.D2 = Get16(aIn + 4);
  guid.D3 = Get16(aIn + 6);
  std::memcpy(guid.D4, aIn + 8, 8);
  return guid;
}

void PutSystemTime(uint8_t* aOut, const TzbSystemTime& aTime) noexcept {
  const uint16_t fields[8] = {aTime.wYear, aTime.wMonth,  aTime.wDayOfWeek, aTime.wDay,
                              aTime.wHour, aTime.wMinute, aTime.wSecond,    aTime.wMilliseconds};
  for (int i = 0; i < 8; ++i) Put16(aOut + 2 * i, fields[i]);
}

TzbSystemTime GetSystemTime(const uint8_t* aIn) noexcept {
  TzbSystemTime time;
  uint16_t* fields[8] = {&time.wYear, &time.wMonth,  &time.wDayOfWeek, &time.wDay,
                         &time.wHour, &time.wMinute, &time.wSecond,    &time.wMilliseconds};
  for (int i = 0; i < 8; ++i) *fields[i] = Get16(aIn + 2 * i);
  return time;
}

void WriteStringList(const TStringList& aList, TStream& aStream) {
  TzbWriter writer(aStream);
  writer.WriteStrings(aList);
  writer.FlushBuffer();
}

void ReadStringList(TStream& aStream, TStringList& aList) {
  TzbReader reader(aStream);
  reader.ReadListBegin();
  while (!reader.EndOfList()) aList.Add(reader.ReadString());
  reader.ReadListEnd();
}

}  // namespace zbsi

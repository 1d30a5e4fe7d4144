#pragma once
// The server information plugin's operations, which the server side answers
// from its own process and the client side by asking a server through a
// session, and the forms their values travel in:
//
//   GUID          16 bytes: D1, D2, D3 little-endian, then D4
//   SYSTEMTIME    eight little-endian uint16: year, month, day of week
//                 (0 = Sunday), day, hour, minute, second, milliseconds
//   short string  256 bytes: a length byte (0..255), then that many bytes of
//                 8-bit text in the default code page; the rest means nothing
//   string list   tagged: list begin, one string value per line, list end
//
// Every operation returns an error code, 0 for success.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zbllPlugin.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"

class TStream;
class TStringList;
class TzbMemoryStream;

struct TzbSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

class TzbBaseServerInfoPlugin : public TzbBasePluginEngine {
  ZB_CLASS(TzbBaseServerInfoPlugin, TzbBasePluginEngine)

 public:
  using TzbBasePluginEngine::TzbBasePluginEngine;

  virtual uint32_t GetServerDateTime(TDateTime& aDateTime) = 0;
  virtual uint32_t GetServerSystemTime(TzbSystemTime& aSystemTime) = 0;
  virtual uint32_t GetServerGUID(TGUID& aGUID) = 0;
  virtual uint32_t GetServerID(TGUID& aID) = 0;
  virtual uint32_t GetServerVersion(int32_t& aVersion) = 0;
  virtual uint32_t GetServerVersionString(std::string& aVersionString) = 0;
  virtual uint32_t GetServerStatsComponents(TStringList& aStatsComponents) = 0;
  virtual uint32_t GetServerStatsComponentCaptions(const std::string& aStatsComponent,
                                                   TStringList& aStatsComponentCaptions) = 0;
  virtual uint32_t GetServerStatsComponentValues(const std::string& aStatsComponent,
                                                 TStringList& aStatsComponentValues) = 0;
  virtual uint32_t GetServerStatsAll(TStringList& aStats) = 0;
};

namespace zbsi {

inline constexpr size_t ShortStringSize = 256;
inline constexpr size_t GuidSize = 16;
inline constexpr size_t SystemTimeSize = 16;

// aText (UTF-8) in the default code page, cut at 255 bytes.
void TextToShortString(const std::string& aText, uint8_t* aBlock);
// The text of a short string whose length byte and characters lie within
// aAvailable bytes; false (aText untouched) when they do not.
bool ShortStringToText(const uint8_t* aBlock, size_t aAvailable, std::string& aText);

void PutGuid(uint8_t* aOut, const TGUID& aGuid) noexcept;
TGUID GetGuid(const uint8_t* aIn) noexcept;
void PutSystemTime(uint8_t* aOut, const TzbSystemTime& aTime) noexcept;
TzbSystemTime GetSystemTime(const uint8_t* aIn) noexcept;

// The string list form, written with a 4096-byte writer buffer.
void WriteStringList(const TStringList& aList, TStream& aStream);
// Appends the lines of a string list form read from aStream's position;
// the reader's EReadError for anything else.
void ReadStringList(TStream& aStream, TStringList& aList);

}  // namespace zbsi

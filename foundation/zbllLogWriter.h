#pragma once
// The narrow face of a log that low layers write through. The event log
// component implements it; until then tests use a recording double.

#include <cstdint>
#include <string>

#include "platform/zbRtl.h"

enum TzbLogPriority : uint8_t { lpDebug = 0, lpInfo = 1, lpWarn = 2, lpError = 3, lpFatal = 4 };

// A time bias not yet known: the log fills in the current one.
inline constexpr int32_t zbUnknownTimeBias = 0x0FFFFFFF;

class IzbLogWriter {
 public:
  // aWhen 0 means now; aWhenBias zbUnknownTimeBias means the current bias.
  virtual void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                           const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) = 0;

 protected:
  ~IzbLogWriter() = default;
};

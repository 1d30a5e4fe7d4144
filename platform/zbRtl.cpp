#include "platform/zbRtl.h"

#include <cerrno>
#include <cstring>

Exception::~Exception() = default;

void zbRaiseOutOfMemory() { throw EOutOfMemory(); }
void zbRaiseInvalidPointer() { throw EInvalidPointer(); }
void zbRaiseAbort() { throw EAbort(); }

uint32_t zbGetLastOSError() noexcept { return static_cast<uint32_t>(errno); }
void zbSetLastOSError(uint32_t aError) noexcept { errno = static_cast<int>(aError); }

std::string zbSysErrorMessage(uint32_t aError) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(static_cast<int>(aError), buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

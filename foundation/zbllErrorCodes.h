#pragma once
// Error codes and their standard texts. A code is category * 256 + sub-code;
// the engine's own codes lie in category $3C.

#include <cstdint>
#include <string>

using TzbErrorCode = uint32_t;

// The text every exception message begins with.
inline constexpr const char* zbMessagePrefix = "ZorbeDB: ";
// Text of a code that has no entry in the table.
inline constexpr const char* zbUnknownErrorText =
    "Unknown (server exception object has unknown error code)";

uint8_t zbErrorCategory(uint32_t aErrorCode) noexcept;
// The standard text of the code, or the default text; never fails.
std::string zbErrorCodeToText(uint32_t aErrorCode);
// Splits at CR, LF and CR LF, drops trailing blank lines and rejoins: two or
// more lines end with CR LF CR LF, one line loses its trailing blanks.
std::string zbTrimTrailingBlankLines(const std::string& aText);
// prefix + "%s [$%x/%d]" or prefix + "%s [no error code]", the text first
// passed through zbTrimTrailingBlankLines.
std::string zbComposeMessage(const std::string& aText, uint32_t aErrorCode);
std::string zbComposeMessageNoCode(const std::string& aText);

// Named codes used across the system (the full table is in the source).
namespace zbErr {
inline constexpr uint32_t IllegalReentry = 8455;
inline constexpr uint32_t NotFound = 8710;
inline constexpr uint32_t ObjectNotFound = 8712;
inline constexpr uint32_t NoMemory = 9473;
inline constexpr uint32_t KeyViolation = 9729;
inline constexpr uint32_t InvalidParameter = 9986;
inline constexpr uint32_t InvalidName = 10068;
inline constexpr uint32_t LockTimeOut = 10249;
inline constexpr uint32_t NotApplicable = 10756;
inline constexpr uint32_t UnknownOSError = 11047;
inline constexpr uint32_t CannotConnect = 11278;
inline constexpr uint32_t IncompatibleVersion = 12039;
inline constexpr uint32_t NotSupported = 12289;
inline constexpr uint32_t TimedOut = 15461;
inline constexpr uint32_t IncompatibleStream = 15498;
inline constexpr uint32_t UnsupportedDescriptor = 15499;
inline constexpr uint32_t DictionaryReadOnly = 15500;
inline constexpr uint32_t ObjectInUse = 15502;
inline constexpr uint32_t Signal = 15507;
inline constexpr uint32_t NoErrorCode = 15520;
inline constexpr uint32_t UnexpectedException = 15521;
inline constexpr uint32_t MessageUnrecognized = 15522;
}  // namespace zbErr

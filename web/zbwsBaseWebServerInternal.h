#pragma once
// Text helpers the web server's units share.

#include <string>
#include <string_view>

namespace zbwsDetail {

// Without leading and trailing characters up to the blank (controls included).
std::string Trim(std::string_view aText);
// 8-bit bytes in the system's code page from UTF-8 text, and back.
std::string ToAnsi(const std::string& aText);
std::string FromAnsi(const std::string& aBytes);
// a to z as A to Z.
std::string UpperAscii(std::string_view aText);

}  // namespace zbwsDetail

#pragma once
// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks)
// over byte strings. Exception data travels in this form inside message
// texts, and the web server decodes basic-authentication values with it.

#include <string>
#include <string_view>

std::string zbStrToBase64(std::string_view aBytes);

// Lenient by design: any character outside the alphabet ("=" included)
// decodes as the value 61, and each trailing "=" drops one byte of the
// result. Only a length below 4 or not a multiple of 4 is refused, with the
// runtime Exception "Base64ToStr: illegal input length!".
std::string zbBase64ToStr(std::string_view aText);

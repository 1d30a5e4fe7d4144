#pragma once
// UTF-8 <-> UTF-16 without code pages. Text inside the system is UTF-8
// (std::string); UTF-16 (std::u16string) is used where a format or peer
// needs it. Ill-formed input is replaced by U+FFFD, never refused.

#include <string>
#include <string_view>

std::u16string zbUtf8ToUtf16(std::string_view aText);
std::string zbUtf16ToUtf8(std::u16string_view aText);

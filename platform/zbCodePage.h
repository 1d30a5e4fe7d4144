#pragma once
// Windows code pages on ICU. 8-bit text is bytes plus a code-page number;
// this unit is the one place that knows which ICU converter a number stands
// for, and it keeps the process's ANSI code page, the one code page 0 means.
//
// Conversions behave as the Windows routines do without flags:
//   - bytes a code page cannot decode become U+FFFD; they are never refused,
//     so a stray byte in a stored value cannot make a record unreadable;
//   - characters a code page lacks become its default character, one for
//     each, the default-ignorable ones (U+200B, U+FEFF and the like) too:
//     "?" (the UTF-8 and UTF-16 pages write U+FFFD for a lone surrogate, the
//     only thing they cannot encode);
//   - code page 932 is the system's table, also for the bytes 1A, 1C and 7F
//     and the single bytes 80, A0, FD, FE and FF (U+0080, U+F8F0 to U+F8F3);
//   - a conversion fails only when it cannot run at all: a code page this
//     unit does not know, bad arguments, or a destination that is too small.
//
// Converters are cached per thread (ICU converters must not be shared); the
// decoding tables of single-byte code pages are built once per process and
// read without locks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint16_t zbCP_ACP = 0;  // the process's ANSI code page
inline constexpr uint16_t zbCP_UTF8 = 65001;

struct TzbCodePageEntry {
  uint16_t CodePage;
  const char* Description;  // the system's form: the number, then the name in parentheses
  const char* IcuName;
};

// The code pages this unit knows, ascending by number.
std::span<const TzbCodePageEntry> zbCodePageTable() noexcept;
// The ICU converter name; empty for a number that is not in the table.
const char* zbCodePageIcuName(uint16_t aCodePage) noexcept;
// True when aCodePage is in the table and ICU has its converter (0 is not a
// code page here, only a stand-in).
bool zbIsValidCodePage(uint16_t aCodePage) noexcept;

// The ANSI code page: 1252 until set. Setting 0 restores 1252; a code page
// that is not valid is refused (false) and leaves the setting unchanged.
uint16_t zbGetAnsiCodePage() noexcept;
bool zbSetAnsiCodePage(uint16_t aCodePage) noexcept;

// Bounded conversions in the manner of MultiByteToWideChar and
// WideCharToMultiByte. With aDest nullptr and aDestCount 0 they return the
// length the result needs; otherwise they convert into aDest and return the
// length written. 0 means failure, with errno set: EINVAL for an unknown code
// page or bad arguments (a source length below 1 among them), ENOBUFS when
// aDestCount is too small, EOVERFLOW when the result would not fit 32 bits.
// 0 with errno 0 is an empty result, which only UTF-7 gives for a non-empty
// source (a shift into base64 that ends before a character).
int32_t zbMultiByteToWideChar(uint16_t aCodePage, const char* aSrc, int32_t aSrcLen,
                              char16_t* aDest, int32_t aDestCount) noexcept;
int32_t zbWideCharToMultiByte(uint16_t aCodePage, const char16_t* aSrc, int32_t aSrcLen,
                              char* aDest, int32_t aDestCount) noexcept;

// Whole-text conversions in one call; false with errno set as above when the
// conversion cannot run (aOut is then unspecified). Empty input gives empty
// output without looking at the code page.
bool zbCodePageToUtf16(uint16_t aCodePage, std::string_view aBytes, std::u16string& aOut);
bool zbUtf16ToCodePage(uint16_t aCodePage, std::u16string_view aText, std::string& aOut);

// The most bytes one character takes in the code page (0 = the ANSI code
// page), as the system's code-page information reports it: 1 for the
// single-byte pages. 0 with errno EINVAL for a code page that is not valid.
int32_t zbCodePageMaxCharSize(uint16_t aCodePage) noexcept;

// zbWideCharToMultiByte that also tells whether the code page's default
// character stood in for a character it lacks. aUsedDefaultChar may be nil;
// it is false after a failure.
int32_t zbWideCharToMultiByteEx(uint16_t aCodePage, const char16_t* aSrc, int32_t aSrcLen,
                                char* aDest, int32_t aDestCount, bool* aUsedDefaultChar) noexcept;

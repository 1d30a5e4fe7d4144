#pragma once
// Text between 8-bit code pages and UTF-16 (TzbWideString), and the locale
// mapping of UTF-16 text (case, width, kana, Chinese script).
//
// Every code-page conversion names its code page; 0 stands for
// zbDefaultCodePage. Bytes a code page cannot decode become U+FFFD and
// characters it lacks become its default character: stored values are
// decoded through these routines, so bad bytes must never make them fail.
// A conversion fails only when it cannot run at all (a code page the
// platform does not know): 11047 with the action text of the routine and
// pass, e.g. "zbStringToWideString/MultiByteToWideChar/1".
//
// All routines are reentrant; the only shared state is the default code page
// and the zbWideLCMapString routine variable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllTypes.h"

// ---------------------------------------------------------------------------
// Code-page conversions (an empty source or a negative length gives an empty
// result without consulting the code page)

TzbWideString zbStringToWideString(std::string_view aText, uint16_t aCodePage);
TzbWideString zbBytesToWideString(const void* aBuffer, int32_t aLength, uint16_t aCodePage);
std::string zbWideStringToString(std::u16string_view aText, uint16_t aCodePage);
std::vector<uint8_t> zbWideStringToBytes(std::u16string_view aText, uint16_t aCodePage);
std::vector<uint8_t> zbWideStringBufferToBytes(const char16_t* aBuffer, int32_t aCount,
                                               uint16_t aCodePage);
std::string zbWideStringBufferToString(const char16_t* aBuffer, int32_t aCount,
                                       uint16_t aCodePage);

// ---------------------------------------------------------------------------
// Copies without code page. Native strings are UTF-8, so the copies between
// them and UTF-16 convert the encoding; the others copy code units.

TzbWideString zbStringToWideStringArray(std::string_view aText);
TzbWideString zbUnicodeStringToWideStringArray(std::string_view aText);
inline TzbWideString zbWideStrToWideStringArray(std::u16string_view aText) {
  return TzbWideString(aText);
}
inline std::u16string zbWideStringArrayToWideStr(const TzbWideString& aText) { return aText; }
std::string zbWideStringArrayToString(const TzbWideString& aText);
inline TzbWideString zbWideStringConcat(const TzbWideString& a, const TzbWideString& b) {
  return a + b;
}
inline TzbWideString zbWideStringAppendChar(const TzbWideString& a, char16_t aChar) {
  return a + aChar;
}

// ---------------------------------------------------------------------------
// Other routines

// The ANSI code page of a locale (LCID), or zbDefaultCodePage when the locale
// names none (a locale written in Unicode only, or one that is not known).
uint16_t zbLocaleCodePage(uint32_t aLocaleID);

// aQuote, aText with every aQuote doubled, aQuote.
std::u16string zbQuotedWideStr(std::u16string_view aText, char16_t aQuote);

// Mapping flags of zbWideLCMapString: the values of the Windows LCMapString
// flags, which stored full-text filter descriptors carry.
inline constexpr uint32_t LCMAP_LOWERCASE = 0x00000100;
inline constexpr uint32_t LCMAP_UPPERCASE = 0x00000200;
inline constexpr uint32_t LCMAP_SORTKEY = 0x00000400;
inline constexpr uint32_t LCMAP_BYTEREV = 0x00000800;
inline constexpr uint32_t LCMAP_HIRAGANA = 0x00100000;
inline constexpr uint32_t LCMAP_KATAKANA = 0x00200000;
inline constexpr uint32_t LCMAP_HALFWIDTH = 0x00400000;
inline constexpr uint32_t LCMAP_FULLWIDTH = 0x00800000;
inline constexpr uint32_t LCMAP_LINGUISTIC_CASING = 0x01000000;
inline constexpr uint32_t LCMAP_SIMPLIFIED_CHINESE = 0x02000000;
inline constexpr uint32_t LCMAP_TRADITIONAL_CHINESE = 0x04000000;
inline constexpr uint32_t NORM_IGNORECASE = 0x00000001;
inline constexpr uint32_t NORM_IGNORENONSPACE = 0x00000002;
inline constexpr uint32_t NORM_IGNORESYMBOLS = 0x00000004;
inline constexpr uint32_t NORM_IGNOREKANATYPE = 0x00010000;
inline constexpr uint32_t NORM_IGNOREWIDTH = 0x00020000;

// Maps aText in the locale aLocale (an LCID; 0 and the user and system
// default identifiers stand for the thread's locale) by aFlags:
//   LCMAP_LOWERCASE, LCMAP_UPPERCASE   one code point to one, by the simple
//                                      case mapping; with
//                                      LCMAP_LINGUISTIC_CASING by the
//                                      locale's rules (Turkish dotted and
//                                      dotless i), where those map one code
//                                      point to one
//   LCMAP_HIRAGANA, LCMAP_KATAKANA     kana to the other kana
//   LCMAP_HALFWIDTH, LCMAP_FULLWIDTH   to narrow or wide forms
//   LCMAP_SIMPLIFIED_CHINESE,
//   LCMAP_TRADITIONAL_CHINESE          between the two Chinese scripts
//   NORM_IGNORENONSPACE                drops nonspacing marks (decomposing
//                                      first, recomposing after)
//   NORM_IGNORESYMBOLS                 drops punctuation, symbols and spaces
//   LCMAP_BYTEREV                      swaps the bytes of each code unit of
//                                      the result
// in the order Chinese script, kana, width, case (or the NORM_ flags), byte
// order. Flags it cannot honour are refused with 12289, never ignored: no
// flag at all, LCMAP_SORTKEY and the flags that only go with it, unknown
// bits, two opposite flags together, LCMAP_LINGUISTIC_CASING without a case
// flag, and the NORM_ flags with any mapping other than LCMAP_BYTEREV. An
// empty text (once the flags pass) maps to the empty text. A locale that is
// not known raises 11047 with the action "zbWideLCMapString".
using TzbWideLCMapStringProc = TzbWideString (*)(std::u16string_view aText, uint32_t aLocale,
                                                 uint32_t aFlags);
// Chosen when the program starts; the locale-mapping transformers call
// through it.
extern TzbWideLCMapStringProc zbWideLCMapString;

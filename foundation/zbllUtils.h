#pragma once
// Small routines the whole server shares: three-way comparisons, bit arrays,
// name checks, command-line switches, the application's home folder, locale
// and code-page lists with per-locale number formats, descriptor clean-up,
// the registry of live objects, and the hooks the host and the remoting layer
// install.
//
// Text is UTF-8 std::string unless a routine names UTF-16 (char16_t). Where a
// rule counts "characters" of a name, it counts UTF-16 code units, so that
// names are judged the same way on every peer.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllTypes.h"
#include "platform/zbCodePage.h"
#include "platform/zbRtl.h"

class TStringList;
class Variant;
class TzbFormatArg;
struct TzbFormatSettings;
struct TzbMemoryStatusEx;
struct TGUID;

// ---------------------------------------------------------------------------
// Process-wide values

// Kernel-object name prefixes for names seen by all sessions / this session.
// Linux has one namespace for shared-memory and socket names, so both are
// empty.
inline constexpr const char* zbGlobalObjectPrefix = "";
inline constexpr const char* zbLocalObjectPrefix = "";

// The code page 8-bit text is taken to be in when a caller names code page 0
// (or $FFFF where that stands for the default). A process setting, 1252 until
// set, kept by the code-page layer (platform/zbCodePage.h, which also names
// the ICU converter of each code page); setting a code page that is not in
// the code-page list raises 9986.
uint16_t zbDefaultCodePage() noexcept;
void zbSetDefaultCodePage(uint16_t aCodePage);

// The home sub-folder (a relative path of two folder names, "/"-separated)
// that the host sets at start and callers pass to zbGetAppHomeDirectory.
std::string zbAppHomeSubDir();
void zbSetAppHomeSubDir(const std::string& aSubDir);

// Told of every state-machine step while set (the host's service reports its
// status from it). Set to an empty function to remove it.
using TzbStateChangeHook = std::function<void()>;
void zbSetStateChangeHook(TzbStateChangeHook aHook);
void zbCallStateChangeHook();

// Installed by the remoting registries: disconnects the remote clients of an
// object that is going away and returns the stub's result code.
using TzbDisconnectObjectHook = uint32_t (*)(TObject* aObject);
void zbSetDisconnectObjectHook(TzbDisconnectObjectHook aHook) noexcept;
TzbDisconnectObjectHook zbGetDisconnectObjectHook() noexcept;
// The hook's result, or $80004001 (not implemented) while no hook is set.
uint32_t zbDisconnectObject(TObject* aObject);

// ---------------------------------------------------------------------------
// Comparisons: -1 less, 0 equal, 1 greater

inline int8_t zbCompareByte(uint8_t a, uint8_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareWord(uint16_t a, uint16_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareCardinal(uint32_t a, uint32_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareUInt64(uint64_t a, uint64_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbComparePointer(const void* a, const void* b) noexcept {
  return zbCompareUInt64(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}
inline int8_t zbCompareShortInt(int8_t a, int8_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareSmallInt(int16_t a, int16_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareInteger(int32_t a, int32_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareInt64(int64_t a, int64_t b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareInt64Ref(const int64_t& a, const int64_t& b) noexcept {
  return zbCompareInt64(a, b);
}
// Unordered values (NaN) compare equal.
inline int8_t zbCompareDouble(double a, double b) noexcept { return a < b ? -1 : a > b; }
inline int8_t zbCompareSingle(float a, float b) noexcept {
  return zbCompareDouble(static_cast<double>(a), static_cast<double>(b));
}

// aLen bytes as unsigned bytes; the first differing byte decides.
int8_t zbCompareMem(const void* a, const void* b, size_t aLen) noexcept;
// The common prefix, then the lengths: the shorter array is smaller.
int8_t zbCompareByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;
// Length-prefixed 8-bit strings (length byte first), each capped at aMaxLen
// characters: bytes first, then the capped lengths. The CI form folds only
// a-z to A-Z.
int8_t zbCompareShortString(const uint8_t* a, const uint8_t* b, uint32_t aMaxLen) noexcept;
int8_t zbCompareShortStringCI(const uint8_t* a, const uint8_t* b, uint32_t aMaxLen) noexcept;
// Locale-aware comparison in the system default locale (English, United
// States), with and without regard to case.
int8_t zbCompareStrLocale(std::string_view a, std::string_view b);
int8_t zbCompareTextLocale(std::string_view a, std::string_view b);
// At most aCount code units of two zero-terminated UTF-16 texts; the
// terminator ends the comparison. The Text form folds only a-z to A-Z.
int8_t zbCompareStrLW(const char16_t* a, const char16_t* b, size_t aCount) noexcept;
int8_t zbCompareTextLW(const char16_t* a, const char16_t* b, size_t aCount) noexcept;

// ---------------------------------------------------------------------------
// Equality and bounds

bool zbSameByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;
bool zbSameGuid(const TGUID& a, const TGUID& b) noexcept;
// Code-unit equality of the prefix; an empty prefix always matches.
bool zbStartsWith(std::string_view aText, std::string_view aPrefix) noexcept;

inline constexpr uint16_t zbMaxWord(uint16_t a, uint16_t b) noexcept { return a > b ? a : b; }
inline constexpr uint32_t zbMinCardinal(uint32_t a, uint32_t b) noexcept { return a < b ? a : b; }
inline constexpr uint32_t zbMaxCardinal(uint32_t a, uint32_t b) noexcept { return a > b ? a : b; }
inline constexpr int32_t zbMinInteger(int32_t a, int32_t b) noexcept { return a < b ? a : b; }
inline constexpr int32_t zbMaxInteger(int32_t a, int32_t b) noexcept { return a > b ? a : b; }
inline constexpr int64_t zbMinInt64(int64_t a, int64_t b) noexcept { return a < b ? a : b; }
inline constexpr int64_t zbMaxInt64(int64_t a, int64_t b) noexcept { return a > b ? a : b; }
inline constexpr int64_t zbMakeInt64(int32_t aHigh, uint32_t aLow) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(aHigh)) << 32 | aLow);
}

// ---------------------------------------------------------------------------
// Bit arrays: bit i is bit (i and 31) of the little-endian 32-bit word i shr 5,
// which is bit (i and 7) of byte i shr 3. The buffers need no alignment.

void zbClearAllBits(void* aBits, uint32_t aCount) noexcept;  // (aCount + 7) div 8 bytes
void zbSetAllBits(void* aBits, uint32_t aCount) noexcept;
void zbClearBit(void* aBits, uint32_t aIndex) noexcept;
void zbSetBit(void* aBits, uint32_t aIndex) noexcept;
bool zbTestBit(const void* aBits, uint32_t aIndex) noexcept;
// Scans whole words that begin below aCount (so the buffer holds
// (aCount + 31) div 32 words); the lowest clear bit of the first word that is
// not all ones, or -1 when there is none or it is not below aCount.
int32_t zbFindFirstClearBit(const void* aBits, uint32_t aCount) noexcept;
// ORs (aCount + 7) div 8 bytes of aSrc into aDest.
void zbOrBits(void* aDest, const void* aSrc, uint32_t aCount) noexcept;

// ---------------------------------------------------------------------------
// Text

// A set of 8-bit characters; code points above 255 never belong to one.
using TzbAnsiCharSet = std::bitset<256>;

// Lower-cases a zero-terminated UTF-16 text in place (simple case mapping,
// one code point at a time, never changing the length).
void zbCharLowerW(char16_t* aText) noexcept;
// The first occurrence of aSub in aText (both zero-terminated), nullptr when
// there is none or either text is empty.
const char16_t* zbStrPosW(const char16_t* aText, const char16_t* aSub) noexcept;
// 0 when aText contains aSub, -1 otherwise.
int32_t zbStrContainsW(const char16_t* aText, const char16_t* aSub) noexcept;
// Copies at most aMaxLen code units of aSource and a terminating 0 (so aDest
// holds aMaxLen + 1 units); does nothing when aDest is nullptr. Returns aDest.
char16_t* zbStrPLCopyW(std::u16string_view aSource, char16_t* aDest, size_t aMaxLen) noexcept;
// Splits at the first character of aText that lies in aChars: aBefore is the
// part before it, aAfter the part after it; without one aBefore = aText and
// aAfter is empty.
void zbSplitAtChar(std::string_view aText, const TzbAnsiCharSet& aChars, std::string& aBefore,
                   std::string& aAfter);
// Zero-extends aLen bytes into UTF-16 code units.
void zbWidenBytes(const uint8_t* aSrc, char16_t* aDst, size_t aLen) noexcept;
// Swaps the two bytes of aCount 16-bit values in place.
void zbSwapWordBytes(void* aBuf, size_t aCount) noexcept;
// A format-argument element as a string: the text of a text argument, empty
// for numbers and pointers.
std::string zbVarRecToStr(const TzbFormatArg& aArg);

// Number, date and GUID texts in UTF-16, and their 8-bit twins in the default
// code page. Dates use the process default format settings.
std::u16string zbIntToStrW(int32_t aValue);
// A whole number with the locale's thousands separators ("%.0n").
std::string zbIntToStr(int64_t aValue);
std::u16string zbInt64ToStrW(int64_t aValue);
std::u16string zbFloatToStrW(long double aValue, const TzbFormatSettings& aSettings);
std::u16string zbTimeToStrW(TDateTime aValue);      // long time format
std::u16string zbDateToStrW(TDateTime aValue);      // short date format
std::u16string zbDateTimeToStrW(TDateTime aValue);  // date, and time unless midnight
std::u16string zbGuidToStrW(const TGUID& aGuid);    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string zbIntToAnsiStr(int32_t aValue);
std::string zbInt64ToAnsiStr(int64_t aValue);
std::string zbFloatToAnsiStr(long double aValue, const TzbFormatSettings& aSettings);
std::string zbTimeToAnsiStr(TDateTime aValue);
std::string zbDateToAnsiStr(TDateTime aValue);
std::string zbDateTimeToAnsiStr(TDateTime aValue);
std::string zbGuidToAnsiStr(const TGUID& aGuid);
// An 8-bit text read as a 32-bit integer (decimal, or hexadecimal after "$"
// or "0x"); aDefault when it is not one.
int32_t zbAnsiStrToIntDef(std::string_view aText, int32_t aDefault);

// One element (no element for an empty string); append; remove the element
// at aIndex and return it (ERangeError for an index outside the array).
TzbUnicodeStrings zbUnicodeStringsFromString(const std::string& aText);
void zbUnicodeStringsAdd(TzbUnicodeStrings& aStrings, const std::string& aText);
std::string zbUnicodeStringsExtract(TzbUnicodeStrings& aStrings, size_t aIndex);

// Replaces the lines of aStrings by the elements of aArray (one update
// bracket); the lines of a list (empty for nullptr).
void zbStringsFromArray(const std::vector<std::string>& aArray, TStringList& aStrings);
std::vector<std::string> zbStringsToArray(const TStringList* aStrings);

// High bound minus low bound plus 1 of the first dimension of an array
// Variant.
int32_t zbVarArrayLength(const Variant& aVariantArray);

// ---------------------------------------------------------------------------
// Hashes. Their values are stored in files and indices: never change them.

// The ELF (PJW) hash.
uint32_t zbHashBytes(const void* aData, size_t aLen) noexcept;
// zbHashBytes over the text's UTF-16 code units, little-endian; 0 for "".
uint32_t zbHashString(std::u16string_view aText) noexcept;
uint32_t zbHashString(std::string_view aUtf8Text);

// ---------------------------------------------------------------------------
// Names

// The blank ! # $ % & ( ) + - . 0-9 @ A-Z [ ] ^ _ a-z { } ~
const TzbAnsiCharSet& zbIdentifierChars() noexcept;

// Not empty and free of " * . / : < > ? \ |
bool zbIsPlainName(std::string_view aName) noexcept;
// A table name without folder, extension or wildcard.
bool zbIsRootTableName(std::string_view aName) noexcept;
// Begins with "$SQL$" (case-sensitive).
bool zbIsSqlSystemName(std::string_view aName) noexcept;

// 0 when aName is a valid identifier; otherwise attaches the reason (after
// the standard-text marker, so the code's own text comes first) to
// aErrorCode with zbSetMessage and returns aErrorCode.
uint32_t zbCheckValidIdentifier(std::string_view aName, uint32_t aErrorCode, bool aAllowEmpty,
                                bool aAllowReserved);
// Cut to 128 characters; every leading and trailing blank and every
// character outside the set becomes "_".
std::string zbMakeValidIdentifier(std::string_view aName);
std::string zbMakeValidIdentifierEx(std::string_view aName, const TzbAnsiCharSet& aChars);

// ---------------------------------------------------------------------------
// Command line. The parameters are the program's arguments after its name;
// the host's main routine hands them over before anything reads a switch.

void zbSetCommandLine(int argc, const char* const* argv);
void zbSetCommandLineParams(std::vector<std::string> aParams);
std::vector<std::string> zbGetCommandLineParams();

// A parameter that is "-" or "/" followed by exactly aName, ignoring case.
bool zbFindSwitch(std::string_view aName);
// The first parameter (with a prefix from aPrefixes, when that is not empty)
// whose name part matches aName ends the search: true with the text after
// ":" when a ":" follows the name (ignoring case: and at least one character
// follows the ":"), false otherwise, whatever later parameters hold.
bool zbGetSwitchValueEx(std::string_view aName, std::string_view aPrefixes, bool aIgnoreCase,
                        std::string& aValue);
bool zbGetSwitchValue(std::string_view aName, std::string& aValue);

// ---------------------------------------------------------------------------
// Home folder

inline constexpr const char* zbDefaultServiceName = "ZBDBServerV4";

// The folder of the server's settings and data, ending in "/", created with
// its parents (the runtime Exception "Could not create App Home Directory: "
// + path when that fails):
// - "/CONFIG:<path>": that folder; relative paths start at the program's
//   folder;
// - otherwise the application-data folder + aSubDir + the program's folder
//   percent-encoded into one folder name, followed by the "/SERVICENAME:"
//   value as a sub-folder when it differs from the default service name.
std::string zbGetAppHomeDirectory(const std::string& aSubDir);
// The program's folder as one folder name: every code unit below $20 or from
// $20AC up, and each of blank # % * + / : < > [ \ ], becomes "%" and its
// upper-case hexadecimal value (at least two digits).
std::string zbEncodeFolderName(std::string_view aFolder);

// ---------------------------------------------------------------------------
// Locales and code pages. Locales are named by Windows locale identifiers
// (LCIDs, the sort in bits 16 to 19), as stored in table files; ICU supplies
// what the identifiers stand for.

struct TzbNamedId {
  std::string Name;
  uint32_t Id = 0;
};
// Sorted by name ignoring case; built on first use, then shared read-only.
const std::vector<TzbNamedId>& zbGetLocaleList();
const std::vector<TzbNamedId>& zbGetCodePageList();

// Name lookups ignore case. Unknown names give -1, unknown ids "<Unknown>".
int32_t zbLocaleIdFromName(std::string_view aName);
std::string zbLocaleNameFromId(uint32_t aId);
bool zbIsKnownLocale(uint32_t aId);
int32_t zbCodePageFromName(std::string_view aName);
std::string zbCodePageNameFromId(uint32_t aId);
bool zbIsKnownCodePage(uint32_t aId);

// The ICU locale (with its collation keyword for an alternate sort) that an
// LCID stands for; empty when ICU knows none.
std::string zbLocaleIcuName(uint32_t aLocaleID);
// The ANSI code page of a locale: 0 for a locale written only in Unicode, -1
// for an LCID ICU does not know.
int32_t zbLocaleAnsiCodePage(uint32_t aLocaleID);

// The locale's number and date formats, built once per LCID and kept until
// the process ends; the process defaults for an LCID ICU does not know.
const TzbFormatSettings& zbGetFormatSettings(uint32_t aLocaleID);

// The calling thread's locale: English (United States), 1033, until set.
uint32_t zbGetThreadLocale() noexcept;
void zbSetThreadLocale(uint32_t aLocaleID) noexcept;
// The ANSI code page of the thread's locale (cached per thread); -1 when the
// locale has none.
int32_t zbGetThreadCodePage();

// The version of a locale's sorting, laid out as the 32-byte record table
// files store: the collator's version and the Unicode collation version it
// builds on, each packed big-endian into 32 bits.
struct TzbNLSVersionInfo {
  uint32_t dwNLSVersionInfoSize = 0;
  uint32_t dwNLSVersion = 0;
  uint32_t dwDefinedVersion = 0;
  uint32_t dwEffectiveId = 0;
  uint8_t guidCustomVersion[16] = {};
};
static_assert(sizeof(TzbNLSVersionInfo) == 32);
// Fills aInfo for aLocaleID; true when the locale is in the locale list
// (otherwise the locale field is left 0).
bool zbGetNLSVersion(uint32_t aLocaleID, TzbNLSVersionInfo& aInfo);

// ---------------------------------------------------------------------------
// Descriptors and mappings. Each routine takes the value out of its variable
// with an atomic exchange first, so two threads clearing the same variable
// release it once; a failing system call raises the last operating-system
// error with the action "[unknown]". -1 is the invalid descriptor and 0
// "none", so descriptor 0 (standard input) is never closed through them.

void zbCloseHandleAndNil(int& aHandle);          // leaves 0
void zbCloseHandleAndInvalidate(int& aHandle);   // leaves -1
// For an eventfd: signals it (adds 1), then closes it; leaves 0.
void zbSetEventCloseAndNil(int& aEvent);
// munmap needs the length of the mapping, which the caller keeps.
void zbUnmapViewAndNil(void*& aView, size_t aLength);

// ---------------------------------------------------------------------------
// System

// Linux has no token privileges: always false.
bool zbEnablePrivilege(std::string_view aName, bool aEnable) noexcept;
// Linux takes the branches meant for current systems.
inline constexpr bool zbIsVistaOrLater() noexcept { return true; }
void zbGlobalMemoryStatusEx(TzbMemoryStatusEx& aStatus);

// Live objects. Objects that are handed out by number (identifiers that
// clients send back) join this registry while they may be named; a number is
// turned back into an object only when it is registered, so memory is never
// touched on a stranger's word. Thread-safe. Register and look up the same
// static type, since the address is the key. Registering twice has no further
// effect; one unregistration removes the object.
void zbRegisterLiveObject(TObject* aObject);
void zbUnregisterLiveObject(TObject* aObject) noexcept;
// True with aObject set when aPointer is a registered object; false with
// aObject nullptr otherwise. The caller must keep the object alive (by the
// lock that guards its owner) for as long as it uses the answer.
bool zbIsValidObject(const void* aPointer, TObject*& aObject) noexcept;

#pragma once
// Message formatting with the runtime's format syntax:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// types d u e f g n m p s x (upper or lower case), "%%" for a percent sign,
// "*" for a width or precision taken from the arguments, and index
// specifiers such as "%0:s" that re-read an argument. A format that does not
// fit its arguments raises EConvertError.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class TzbFormatArg {
 public:
  enum class Kind : uint8_t { Int, UInt, Float, String, Pointer };

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                          !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                                      int> = 0>
  TzbFormatArg(T v) : fKind(Kind::Int), fWide(sizeof(T) > 4), fInt(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                          !std::is_same_v<T, bool>,
                                      int> = 0>
  TzbFormatArg(T v) : fKind(Kind::UInt), fWide(sizeof(T) > 4), fUInt(v) {}
  TzbFormatArg(bool v) : fKind(Kind::Int), fInt(v ? 1 : 0) {}
  TzbFormatArg(char c) : fKind(Kind::String), fStr(1, c) {}
  TzbFormatArg(double v) : fKind(Kind::Float), fFloat(v) {}
  TzbFormatArg(long double v) : fKind(Kind::Float), fFloat(v) {}
  TzbFormatArg(float v) : fKind(Kind::Float), fFloat(v) {}
  TzbFormatArg(const char* s) : fKind(Kind::String), fStr(s ? s : "") {}
  TzbFormatArg(std::string s) : fKind(Kind::String), fStr(std::move(s)) {}
  TzbFormatArg(std::string_view s) : fKind(Kind::String), fStr(s) {}
  TzbFormatArg(const std::u16string& s);  // converted to UTF-8
  TzbFormatArg(const void* p) : fKind(Kind::Pointer), fWide(true), fUInt(reinterpret_cast<uintptr_t>(p)) {}

  Kind GetKind() const noexcept { return fKind; }
  int64_t AsInt() const noexcept { return fInt; }
  uint64_t AsUInt() const noexcept { return fUInt; }
  long double AsFloat() const noexcept { return fFloat; }
  const std::string& AsString() const noexcept { return fStr; }
  // Whether an integer came from a 64-bit type: %x and %u show a negative
  // value as the two's complement of its own width (FFFFFFFF for an int -1).
  bool IsWide() const noexcept { return fWide; }

 private:
  Kind fKind;
  bool fWide = false;
  union {
    int64_t fInt;
    uint64_t fUInt;
    long double fFloat;
  };
  std::string fStr;
};

using TzbFormatArgs = std::initializer_list<TzbFormatArg>;

// Formats aFormat with aArgs; raises EConvertError on a bad format.
std::string zbFormatArgs(std::string_view aFormat, std::span<const TzbFormatArg> aArgs);

inline std::string Format(std::string_view aFormat, TzbFormatArgs aArgs) {
  return zbFormatArgs(aFormat, std::span<const TzbFormatArg>(aArgs.begin(), aArgs.size()));
}

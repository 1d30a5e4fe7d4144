#pragma once
// Tokens of the script language, read on demand from UTF-8 text.
//
// Lexical rules:
//   identifier  letter-or-"_" { letter | digit | "_" }   ASCII only, at most
//               255 characters, matched without regard to case
//   integer     digit { digit } | "$" hexdigit { hexdigit }
//   real        digits "." digits [ exponent ] | digits exponent
//   string      { "'" { char | "''" } "'" | "#" integer }   (pieces joined)
//   comment     "{" ... "}" | "(*" ... "*)" | "//" ... end of line
// Reserved words are those of TzbScriptTok below; "raise", "with" and
// "inherited" are read as words where a statement begins ("raise" stays a
// routine's name where a host declares one and a call follows). A "{$I ...}" or "{$INCLUDE ...}" directive is
// refused; other "{$...}" directives are comments. Rows and columns count
// from 1; a column counts characters, not bytes.
//
// Bounds: the text at most kScriptMaxText bytes, a string literal at most
// kScriptMaxString characters, at most kScriptMaxTokens tokens; each breach
// is a compile error, never an allocation beyond them.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "script/zbscrMessages.h"

inline constexpr size_t kScriptMaxIdentifier = 255;
inline constexpr size_t kScriptMaxText = 16u << 20;
inline constexpr size_t kScriptMaxString = 16u << 20;
inline constexpr uint32_t kScriptMaxTokens = 1000000;
inline constexpr uint32_t kScriptMaxNesting = 256;
inline constexpr uint32_t kScriptMaxUnitDepth = 32;
// The values a record or static array type holds, nested ones counted.
inline constexpr uint64_t kScriptMaxStaticValues = 65536;

enum class TzbScriptTok : uint8_t {
  Eof, Ident, Integer, Real, String,
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Assign, Dot, DotDot, At, Caret,
  // Reserved words, in alphabetical order.
  kwAnd, kwArray, kwAs, kwBegin, kwCase, kwConst, kwDiv, kwDo, kwDownto, kwElse, kwEnd, kwExcept,
  kwFinally, kwFor, kwForward, kwFunction, kwIf, kwIn, kwIs, kwMod, kwNil, kwNot, kwOf, kwOn, kwOr,
  kwOut, kwProcedure, kwProgram, kwRecord, kwRepeat, kwSet, kwShl, kwShr, kwThen, kwTo, kwTry,
  kwType, kwUnit, kwUntil, kwUses, kwVar, kwWhile, kwXor
};

// The spelling used in messages: a symbol, or a reserved word in lower case.
const char* zbScriptTokSpelling(TzbScriptTok aKind) noexcept;

struct TzbScriptToken {
  TzbScriptTok Kind = TzbScriptTok::Eof;
  uint32_t Row = 1;
  uint32_t Col = 1;
  std::string Text;         // identifier or word as written; a number's digits
  uint64_t IntValue = 0;    // Integer
  double RealValue = 0;     // Real
  std::u16string StrValue;  // String, 16-bit characters
};

// A compile error at a place of the text; the compiler turns it into its
// message. Thrown by the lexer, the parser and the declaration readers.
struct TzbScriptError {
  TzbScriptMsg Kind;
  std::string Arg1;
  std::string Arg2;
  uint32_t Row = 0;
  uint32_t Col = 0;
  std::string Unit;  // the unit whose text holds the place; empty for the program
};

[[noreturn]] void zbScriptFail(TzbScriptMsg aKind, uint32_t aRow, uint32_t aCol,
                               std::string aArg1 = {}, std::string aArg2 = {});

// Upper-case ASCII form of a name: the key of every case-blind look-up.
std::string zbScriptKey(std::string_view aName);

// Reads tokens from one text; the text must outlive the lexer. One lexer per
// text and thread.
class TzbScriptLexer {
 public:
  explicit TzbScriptLexer(std::string_view aText);

  // The token i places ahead (0 = current).
  const TzbScriptToken& Peek(size_t aAhead = 0);
  // Gives the current token and moves on.
  TzbScriptToken Next();

 private:
  TzbScriptToken Scan();
  void SkipBlanks();
  char At(size_t aOffset) const { return fPos + aOffset < fText.size() ? fText[fPos + aOffset] : '\0'; }
  void Advance(size_t aBytes);
  void ScanString(TzbScriptToken& aToken);
  void ScanNumber(TzbScriptToken& aToken);
  uint64_t ScanCharCode();

  std::string_view fText;
  size_t fPos = 0;
  uint32_t fRow = 1;
  uint32_t fCol = 1;
  uint32_t fTokens = 0;
  std::deque<TzbScriptToken> fAhead;
};

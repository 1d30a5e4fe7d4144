/*
 * Turns SQL text into a list of tokens and maps words to keyword kinds and kinds to their names.
 * Tokenize notes where a token starts, picks a scanner by the first character and adds what the
 * scanner took; the scanners move the shared position forward and return a kind, or -1 where no
 * token fits, which ends the run with false. Scanners that may have to go back save the position
 * on a stack, and each of their exits has to take it off again. The keyword table is built on
 * first use and shared by all tokenizers.
 */
#include "sql/parse/zbSQLTok.h"

#include <array>
#include <new>

#include "platform/zbUnicode.h"

namespace {

// The place in this table is the kind: entry i has kind tkCOUNT + i, so "ALL" at index 1 is
// tkCOUNT + 1. A new word has to go where its enumerator stands.
constexpr const char* kKeywordTexts[] = {
    "COUNT", "ALL", "DISTINCT", "MIN", "MAX", "SUM", "AVG", "MED", "STD", "LIST", "ANY", "SOME",
    "ALTER", "SYSTEMPASSWORD", "TO", "IF", "EXISTS", "WITH", "BESTFIT", "IGNORE", "TABLE", "COLUMN",
    "SET", "DEFAULT", "DROP", "CONSTRAINT", "NOT", "NULL", "CAST", "AS", "ASSERT", "ORDER", "EMPTY",
    "PRIMARY", "UNIQUE", "CHECK", "REFERENCES", "ON", "UPDATE", "DELETE", "BETWEEN", "AND", "TRUE",
    "FALSE", "UNKNOWN", "LEAVE", "START", "COMMIT", "ROLLBACK", "ELSE", "END", "OR", "ITERATE",
    "CREATE", "MEMORY", "ALIAS", "FROM", "PATH", "SCRIPT", "NET", "ASSEMBLY", "AUTHORIZATION",
    "FUNCTION", "RETURNS", "RETURN", "EXTERNAL", "IN", "OUT", "INOUT", "LANGUAGE", "SQL",
    "DETERMINISTIC", "NO", "CONTAINS", "READS", "MODIFIES", "CALLED", "PROCEDURE", "INDEX",
    "GLOBAL", "LOCAL", "CHARACTER", "LOCALE", "LIKE", "TRIGGER", "INSERT", "OF", "REFERENCING",
    "ROW", "FOR", "EACH", "WHEN", "TEXT", "LARGE", "CHAR", "CLOB", "SHORTSTRING", "VARYING",
    "VARCHAR", "SINGLECHAR", "NULLSTRING", "NCHAR", "NVARCHAR", "NATIONAL", "NTEXT", "NCLOB",
    "NSINGLECHAR", "COLLATE", "BLOB", "BINARY", "IMAGE", "BYTEARRAY", "TINYINT", "BYTE", "WORD",
    "DWORD", "INT", "INTEGER", "SMALLINT", "SHORTINT", "LARGEINT", "BIGINT", "AUTOINC", "FLOAT",
    "REAL", "DOUBLE", "PRECISION", "EXTENDED", "MONEY", "NUMERIC", "DECIMAL", "DEC", "DATE", "TIME",
    "DATETIME", "TIMESTAMP", "BOOL", "BOOLEAN", "RECREV", "GUID", "DECLARE", "CURSOR", "FETCH",
    "INTO", "WHERE", "CALL", "ENABLE", "DISABLE", "EXECUTE", "IMMEDIATE", "STARTS", "THEN",
    "ELSEIF", "CASE", "VALUES", "INTERVAL", "IS", "CROSS", "JOIN", "NATURAL", "INNER", "LEFT",
    "RIGHT", "FULL", "USING", "ESCAPE", "MATCH", "INTERSECT", "REPEAT", "UNTIL", "CHARACTER_LENGTH",
    "CHAR_LENGTH", "OCTET_LENGTH", "COALESCE", "EXTRACT", "NULLIF", "POSITION", "SUBSTRING",
    "SYSTEM_ROW#", "TRIM", "LEADING", "TRAILING", "BOTH", "SELECT", "GROUP", "BY", "HAVING",
    "DEFAULT_ALIAS", "PASSWORDS", "BEGIN", "ATOMIC", "FOREIGN", "UNION", "EXCEPT", "SIGNAL", "TRY",
    "CATCH", "WHILE", "DO", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "#B", "#F", "#I",
    "#L", "#OPT", "#S", "#T", "#V", "ABSOLUTE", "ADD", "AFTER", "ASC", "BEFORE", "BLOCK",
    "BLOCKSIZE", "CASCADE", "CHARACTERS", "CLOSE", "CLR", "CODEPAGE", "COLLATION", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATA", "DESC",
    "DESCRIPTION", "ENCRYPT", "ENCRYPTION", "ENFORCE", "ENGINE", "FIRST", "GROW", "GROWSIZE",
    "INITIAL", "INITIALSIZE", "INPUT", "KANA", "KEY", "LAST", "LOCALTIME", "LOCALTIMESTAMP",
    "LOGMESSAGE", "N", "NAME", "NEW", "NEWGUID", "NEXT", "NONSPACE", "NORESTRICT", "NULLS",
    "OBJECT", "OCTETS", "OLD", "ONLY", "OPEN", "OUTER", "PARTIAL", "PERCENT", "PRIOR", "RELATIVE",
    "REMOVE", "RENAME", "RESTRICT", "ROUTINE", "SERIALIZABLE", "SESSION_USER", "SIMPLE", "SIZE",
    "SNAPSHOT", "SORT", "STORAGE", "STRING", "SYMBOLS", "TEMPORARY", "TOP", "TRANSACTION", "TYPE",
    "U", "UESCAPE", "USE", "USER", "VIEW", "WIDTH", "WORK", "X",
};
// Compares the counts only; two words swapped in the table would still compile and give each the
// other's kind.
static_assert(std::size(kKeywordTexts) == zbSqlTokenKindCount - tkCOUNT);

// Indexed by kind directly. With an entry too few the last one would be a null pointer, which must
// not be assigned to a std::string.
constexpr const char* kFixedNames[tkCOUNT] = {
    "<eof>", "<identifier>", "<float_literal>", "<unsigned_integer_literal>",
    "<character_string_literal>", "<quoted_temp_name>", "<quoted_name>",
    "<bracketed_binary_string_literal>", "<comment1>", "<comment2>", "<comment3>",
    "<white_space>", "%%", "::", "<=", ">=", "<>", "||", "%", "&", "/", ";", "?", ":", ".", "=",
    ")", "(", "*", "<", ">", ",", "+", "-"};

// The token-name table and the keyword tree, built once and read-only after.
struct TKeywords {
  std::array<std::string, zbSqlTokenKindCount> Names;
  TTernaryTree Tree;

  TKeywords() {
    for (int32_t kind = 0; kind < tkCOUNT; ++kind) Names[kind] = kFixedNames[kind];
    // Reserved words first, then the non-reserved ones, in kind order.
    for (int32_t kind = tkCOUNT; kind < zbSqlTokenKindCount; ++kind) {
      Names[kind] = kKeywordTexts[kind - tkCOUNT];
      const std::u16string key = zbUtf8ToUtf16(Names[kind]);
      // Keyword kinds start at tkCOUNT, above 0, so a search result of 0 can stand for "no
      // keyword".
      Tree.InsertStr(key.c_str(), kind);
    }
  }
};

const TKeywords& Keywords() {
  // Initialised once even when several threads arrive together; if the constructor throws, the
  // next call tries again.
  static const TKeywords keywords;
  return keywords;
}

bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

bool IsHexDigit(char16_t c) noexcept {
  return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Everything but blanks and controls, the double quote, "%" to "@" (the
// operators, the digits and the at sign), the square brackets and "|".
bool IsNameChar(char16_t c) noexcept {
  // Everything above "|" passes, so non-ASCII letters and both halves of a surrogate pair are name
  // characters, and so is the no-break space U+00A0.
  return c > u' ' && c != u'"' && !(c >= u'%' && c <= u'@') && c != u'[' && c != u']' &&
         c != u'|';
}

bool IsIdentifierChar(char16_t c) noexcept { return IsNameChar(c) || IsDigit(c) || c == u'@'; }

// A narrower set than for plain names: ASCII only. Leaving out "<" and ">" is what lets ScanQuoted
// see where a temporary name ends, and leaving out the double quote means it cannot be doubled
// inside a name.
bool IsQuotedNameChar(char16_t c) noexcept {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || IsDigit(c)) return true;
  switch (c) {
    case u' ': case u'!': case u'#': case u'$': case u'%': case u'&': case u'(': case u')':
    case u'+': case u'-': case u'.': case u':': case u'@': case u'[': case u'\\': case u']':
    case u'^': case u'_': case u'{': case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

bool IsWhiteSpace(char16_t c) noexcept {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

}  // namespace

const std::string& zbSqlTokenName(int32_t aKind) {
  // Returned by reference for a kind out of range, so it has to outlive the call.
  static const std::string empty;
  if (aKind < 0 || aKind >= zbSqlTokenKindCount) return empty;
  return Keywords().Names[static_cast<size_t>(aKind)];
}

int32_t zbSqlKeywordKind(std::u16string_view aWord) {
  return Keywords().Tree.SearchUC(aWord.data(), aWord.size());
}

bool zbSqlIsReservedWord(std::u16string_view aWord) {
  const int32_t kind = zbSqlKeywordKind(aWord);
  // Non-reserved words have a kind too, so the range has to be tested and not just whether a kind
  // was found.
  return kind >= zbSqlFirstReserved && kind <= zbSqlLastReserved;
}

bool TzbSQLTokenizer::Tokenize(const char16_t* aBuffer, int64_t aSize, bool /*aIncludeComments*/,
                               bool aIncludeWhitespace, std::unique_ptr<TTokenList>& aTokens) {
  // Made before the checks, so the caller has a list even when false is returned. It then holds
  // the tokens read up to the failure, without tkEof.
  aTokens = std::make_unique<TTokenList>();
  // Lines and positions are 32-bit counts.
  if (aSize < 0 || aSize > INT32_MAX || (aSize > 0 && !aBuffer)) return false;
  try {
    // Called inside the try, so running out of memory while the table is built also ends in false.
    Keywords();
    CurPtr = aBuffer;
    EndPtr = aBuffer + aSize;
    CurLine = 1;
    CurPos = 1;
    STP = 0;
    // Points into the text of an earlier run, where it would say nothing about this one.
    FNoBlockEndFrom = nullptr;
    while (CurPtr < EndPtr) {
      StartPtr = CurPtr;
      StartLine = CurLine;
      StartPos = CurPos;
      const char16_t c = *CurPtr;
      int32_t kind = -1;
      if (c == u'\0') {
        // A run of NULs to the end is a terminator; a NUL with text after it is not.
        if (!OnlyNulsFollow()) return false;
        // Leaves the loop with CurPtr on the first NUL, so tkEof is placed there and not at the
        // end of the buffer.
        break;
      } else if (IsWhiteSpace(c)) {
        while (!AtEnd() && IsWhiteSpace(*CurPtr)) NextChar();
        kind = tkWhiteSpace;
      } else if (c < u' ') {
        // Tab, LF and CR were taken as white space above; other control characters, such as a form
        // feed, end the run.
        return false;
      } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'#') {
        // Each word in the keyword table begins with a letter or "#", so names that begin
        // otherwise skip the lookup.
        kind = ScanIdentifier(true);
      } else if (IsNameChar(c) || c == u'@') {
        kind = ScanIdentifier(false);
      } else {
        switch (c) {
          case u'"': kind = ScanQuoted(); break;
          case u'\'': kind = ScanString(); break;
          case u'%':
            NextChar();
            kind = tkPercent;
            if (CurChar() == u'%') {
              NextChar();
              kind = tkPercentPercent;
            }
            break;
          case u'&': NextChar(); kind = tkAmpersand; break;
          case u'(': NextChar(); kind = tkLParen; break;
          case u')': NextChar(); kind = tkRParen; break;
          case u'*': NextChar(); kind = tkStar; break;
          case u'+': NextChar(); kind = tkPlus; break;
          case u',': NextChar(); kind = tkComma; break;
          case u';': NextChar(); kind = tkSemicolon; break;
          case u'=': NextChar(); kind = tkEqual; break;
          case u'?': NextChar(); kind = tkQuestion; break;
          case u'-':
            // Two minus signs begin a comment wherever they stand: 1--2 is the number 1 and a
            // comment.
            if (PeekChar(1) == u'-') {
              ScanLineComment();
              kind = tkComment2;
            } else {
              NextChar();
              kind = tkMinus;
            }
            break;
          case u'/': kind = ScanSlash(); break;
          case u'.': kind = ScanNumberOrDot(); break;
          case u':':
            NextChar();
            kind = tkColon;
            if (CurChar() == u':') {
              NextChar();
              kind = tkColonColon;
            }
            break;
          case u'<':
            // The longer operators are tried before "<" is settled; with a blank between, "< ="
            // stays two tokens.
            NextChar();
            kind = tkLess;
            if (CurChar() == u'=') {
              NextChar();
              kind = tkLessEqual;
            } else if (CurChar() == u'>') {
              NextChar();
              kind = tkNotEqual;
            }
            break;
          case u'>':
            NextChar();
            kind = tkGreater;
            if (CurChar() == u'=') {
              NextChar();
              kind = tkGreaterEqual;
            }
            break;
          case u'[': kind = ScanBinaryString(); break;
          case u'|':
            // A single "|" leaves kind at -1 and ends the run.
            if (PeekChar(1) == u'|') {
              NextChar();
              NextChar();
              kind = tkConcat;
            }
            break;
          default:
            if (IsDigit(c)) kind = ScanNumberOrDot();
            break;  // "]" and anything else: no token
        }
      }
      if (kind < 0) return false;
      // Comments count as white space here, so aIncludeWhitespace decides for both.
      const bool skipped =
          kind == tkWhiteSpace || kind == tkComment1 || kind == tkComment2 || kind == tkComment3;
      if (!skipped || aIncludeWhitespace)
        aTokens->AddToken(StartPtr, CurPtr, StartLine, CurLine, StartPos, CurPos, kind);
    }
    // An empty token at the end position; empty text gives a list of just this one.
    aTokens->AddToken(CurPtr, CurPtr, CurLine, CurLine, CurPos, CurPos, tkEof);
    return true;
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TzbSQLTokenizer::OnlyNulsFollow() const noexcept {
  for (const char16_t* p = CurPtr; p < EndPtr; ++p)
    if (*p != u'\0') return false;
  return true;
}

int32_t TzbSQLTokenizer::ScanIdentifier(bool aMayBeKeyword) {
  // The first character was checked by Tokenize. The rest is taken as far as it goes before the
  // lookup, so SELECT1 is one identifier, while N'abc' gives the keyword N and then a string.
  NextChar();
  while (!AtEnd() && IsIdentifierChar(*CurPtr)) NextChar();
  if (aMayBeKeyword) {
    const int32_t kind = zbSqlKeywordKind(std::u16string_view(StartPtr, CurPtr - StartPtr));
    if (kind != 0) return kind;
  }
  return tkIdentifier;
}

// A temporary name "<...>" first, then a plain quoted name.
int32_t TzbSQLTokenizer::ScanQuoted() {
  SavePosition();
  NextChar();
  if (CurChar() == u'<') {
    NextChar();
    while (!AtEnd() && IsQuotedNameChar(*CurPtr)) NextChar();
    if (CurChar() == u'>' && PeekChar(1) == u'"') {
      NextChar();
      NextChar();
      ReleasePosition(true);
      return tkQuotedTempName;
    }
  }
  // Back to the opening quote for the second form. Restoring takes the saved position off the
  // stack, so it is saved anew.
  RestorePosition();
  SavePosition();
  NextChar();
  while (!AtEnd() && IsQuotedNameChar(*CurPtr)) NextChar();
  // No character is required between the quotes, so "" is a quoted name as well.
  if (CurChar() == u'"' && !AtEnd()) {
    NextChar();
    ReleasePosition(true);
    return tkQuotedName;
  }
  RestorePosition();
  return -1;
}

// The token keeps its quotes and doubled quotes as written, and line breaks may stand inside it.
int32_t TzbSQLTokenizer::ScanString() {
  NextChar();
  for (;;) {
    if (AtEnd()) return -1;  // unclosed
    if (*CurPtr == u'\'') {
      NextChar();
      // A second quote right after the first is part of the text: in 'it''s' the test fails at the
      // doubled quote, the NextChar below passes it and the scan goes on to the last one.
      if (AtEnd() || *CurPtr != u'\'') return tkCharacterStringLiteral;
    }
    NextChar();
  }
}

bool TzbSQLTokenizer::ScanDigits() {
  if (AtEnd() || !IsDigit(*CurPtr)) return false;
  while (!AtEnd() && IsDigit(*CurPtr)) NextChar();
  return true;
}

// "E" or "e", an optional sign and one or more digits; nothing taken without digits.
bool TzbSQLTokenizer::ScanExponent() {
  if (CurChar() != u'E' && CurChar() != u'e') return false;
  SavePosition();
  NextChar();
  if (CurChar() == u'+' || CurChar() == u'-') NextChar();
  const bool ok = ScanDigits();
  // Without digits the position goes back to the "E": 1E+ gives the integer 1, the identifier E
  // and a plus.
  ReleasePosition(ok);
  return ok;
}

// The number forms in order: digits with a fraction or an exponent (float),
// a point with digits (float), digits alone (integer); else "." alone.
int32_t TzbSQLTokenizer::ScanNumberOrDot() {
  SavePosition();
  if (ScanDigits()) {
    if (CurChar() == u'.') {
      // No digit is needed after the point: 1. is a float, and 1..2 reads as 1. and .2.
      NextChar();
      while (!AtEnd() && IsDigit(*CurPtr)) NextChar();
      // The result does not matter, as the point alone already makes this a float.
      ScanExponent();
      ReleasePosition(true);
      return tkFloatLiteral;
    }
    if (ScanExponent()) {
      ReleasePosition(true);
      return tkFloatLiteral;
    }
    ReleasePosition(true);
    return tkUnsignedIntegerLiteral;
  }
  // A point: a fraction when digits follow.
  NextChar();
  if (ScanDigits()) {
    ScanExponent();
    ReleasePosition(true);
    return tkFloatLiteral;
  }
  // Takes the saved position off the stack; the point is then passed again as a token of its own.
  RestorePosition();
  NextChar();
  return tkDot;
}

// Up to the next LF or CR or the end; the break is left for the white space.
bool TzbSQLTokenizer::ScanLineComment() {
  // Passes both comment marks, which the callers have already seen.
  NextChar();
  NextChar();
  while (!AtEnd() && *CurPtr != u'\n' && *CurPtr != u'\r') NextChar();
  return true;
}

bool TzbSQLTokenizer::ScanBlockComment() {
  if (FNoBlockEndFrom && CurPtr >= FNoBlockEndFrom) return false;
  SavePosition();
  NextChar();
  NextChar();
  for (;;) {
    if (AtEnd()) {
      // The saved start of this comment, read before RestorePosition takes it off the stack.
      FNoBlockEndFrom = PtrStack[STP - 1];
      RestorePosition();
      return false;
    }
    if (*CurPtr == u'*' && PeekChar(1) == u'/') {
      NextChar();
      NextChar();
      ReleasePosition(true);
      return true;
    }
    NextChar();
  }
}

int32_t TzbSQLTokenizer::ScanSlash() {
  if (PeekChar(1) == u'/') {
    ScanLineComment();
    return tkComment1;
  }
  // When the comment is not closed, the slash becomes a token and the star is read as the next
  // one.
  if (PeekChar(1) == u'*' && ScanBlockComment()) return tkComment3;
  NextChar();
  return tkSlash;
}

// Whole bytes in hex with no blanks between: [0AFF] is two pairs, while [ABC] fails at the missing
// sixth digit's place, after one pair and a half.
int32_t TzbSQLTokenizer::ScanBinaryString() {
  NextChar();
  int32_t pairs = 0;
  while (IsHexDigit(CurChar())) {
    NextChar();
    if (!IsHexDigit(CurChar())) return -1;  // an odd digit
    NextChar();
    ++pairs;
  }
  // Empty brackets are refused, as is anything but "]" after the last pair.
  if (pairs == 0 || CurChar() != u']') return -1;
  NextChar();
  return tkBracketedBinaryStringLiteral;
}

#pragma once
// The grammar-independent bases of the SQL front end: the token store
// (TTokenList and its records), the keyword tree (TTernaryTree), the scanner
// base (TBaseTokenizer) and the backtracking recogniser base (TBaseParser)
// with its decision codes.
//
// Token store layout. A record is 14 bytes, fields back to back; a page is
// one 64 KB block of the engine allocator's committed 64 KB pool, aligned on
// its size, so the page of a record is its address with the low 16 bits
// cleared:
//
//   page offset | width | field
//   0           | 8     | Next page (nil for the last)
//   8           | 4     | TokenCount (records used)
//   12          | 4     | StartLineFirst (1-based line of the first record)
//   16          | 4     | StartPosFirst (1-based position of the first record)
//   20          | 14 x 4,679 | the records (65,526 bytes in all)
//
// Invariants: records never move until the list is destroyed; a record holds
// no line or position, both are recounted from the source text, which must
// outlive the list and every pointer into it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/zbRtl.h"

#pragma pack(push, 1)
struct TTokenRecord {
  const char16_t* BufferStart;  // first character inside the caller's text
  uint16_t TokenType2;          // token kind
  uint32_t Len2;                // length in characters
};
#pragma pack(pop)
static_assert(sizeof(TTokenRecord) == 14);
using PTokenRecord = const TTokenRecord*;

inline constexpr int32_t zbTokensPerPage = 4679;

#pragma pack(push, 1)
struct TTokenPage {
  TTokenPage* Next;
  int32_t TokenCount;
  int32_t StartLineFirst;
  int32_t StartPosFirst;
  TTokenRecord Tokens[zbTokensPerPage];
};
#pragma pack(pop)
static_assert(sizeof(TTokenPage) == 65526);
using PTokenPage = TTokenPage*;

// The tokens of one text. Built by one tokenizer, then read by one thread at
// a time (the one preparing or running the statement that owns it).
class TTokenList {
 public:
  TTokenList() = default;
  ~TTokenList();  // returns every page to the 64 KB pool
  TTokenList(const TTokenList&) = delete;
  TTokenList& operator=(const TTokenList&) = delete;

  // Only the start line and position of a page's first token are kept.
  void AddToken(const char16_t* aBufferStart, const char16_t* aBufferEnd, int32_t aStartLine,
                int32_t aEndLine, int32_t aStartPos, int32_t aEndPos, int32_t aTokenType);

  int32_t TokenCount() const noexcept { return FCount; }
  // Every index outside 0..TokenCount-1 raises "Invalid token index".
  int32_t GetTokenType(int32_t aIndex) {
    // The recogniser asks the kind of nearly every token it tries, mostly
    // within the page it asked last: that page is read without a call.
    if (LastPage && aIndex >= FirstInLastPage && aIndex <= LastInLastPage && aIndex < FCount)
      return LastPage->Tokens[aIndex - FirstInLastPage].TokenType2;
    return Record(aIndex).TokenType2;
  }
  const char16_t* GetTokenBufferStart(int32_t aIndex);
  const char16_t* GetTokenBufferEnd(int32_t aIndex);  // just after the last character
  int32_t GetTokenStartLine(int32_t aIndex);
  int32_t GetTokenStartPos(int32_t aIndex);
  int32_t GetTokenEndLine(int32_t aIndex);
  int32_t GetTokenEndPos(int32_t aIndex);
  std::string TokenStr(int32_t aIndex);
  // From the start of aFirst to the end of aLast, comments and breaks between included.
  std::string TokenStr(int32_t aFirst, int32_t aLast);
  // Digits accumulated without checks (wraps silently).
  int32_t TokenAsInt(int32_t aIndex);
  int64_t TokenAsInt64(int32_t aIndex);
  PTokenRecord TokenPtr(int32_t aIndex);
  // The token that covers (aLine, aPos), or -1.
  int32_t TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos);

 private:
  TTokenRecord& Record(int32_t aIndex);

  PTokenPage Root = nullptr;
  PTokenPage CurPage = nullptr;
  PTokenPage PrevPage = nullptr;
  int32_t FCount = 0;
  PTokenPage LastPage = nullptr;
  int32_t FirstInLastPage = 0;
  int32_t LastInLastPage = -1;
};

// Helpers on one record; a nil record gives the empty text.
std::string zbTokenText(PTokenRecord aToken);
// The text with one enclosing pair of equal quotes (single or double) removed.
std::string zbTokenName(PTokenRecord aToken);
// " at line %d, pos %d" of the record's start.
std::string zbTokenLocation(PTokenRecord aToken);
int32_t zbTokenAsInteger(PTokenRecord aToken);
bool zbTokenSameText(PTokenRecord aToken1, PTokenRecord aToken2);
int32_t zbTokenStartLine(PTokenRecord aToken);
int32_t zbTokenStartPos(PTokenRecord aToken);
int32_t zbTokenEndLine(PTokenRecord aToken);
int32_t zbTokenEndPos(PTokenRecord aToken);
int32_t zbTokenLength(PTokenRecord aToken);
// The page holding the record; an assertion failure when it does not.
PTokenPage zbTokenPage(PTokenRecord aToken);

// Keys of UTF-16 characters mapped to non-zero values. Written only while it
// is being built, then read by any number of threads without a lock.
struct TTernaryNode;
using PTernaryNode = TTernaryNode*;
struct TTernaryNode {
  PTernaryNode LoKid;
  PTernaryNode EqKid;
  PTernaryNode HiKid;
  int32_t Val;  // in the node whose SplitChar is NUL
  char16_t SplitChar;
};

class TTernaryTree {
 public:
  TTernaryTree() = default;
  ~TTernaryTree();
  TTernaryTree(const TTernaryTree&) = delete;
  TTernaryTree& operator=(const TTernaryTree&) = delete;

  // aKey is NUL-terminated; a key inserted again replaces its value.
  void InsertStr(const char16_t* aKey, int32_t aVal);
  int32_t Search(const char16_t* aKey) const;    // 0 when absent
  int32_t SearchUC(const char16_t* aKey) const;  // a..z folded to A..Z first
  // The same on a counted key (no terminator needed).
  int32_t SearchUC(const char16_t* aKey, size_t aLength) const;

 private:
  PTernaryNode Root = nullptr;
};

// The scanner base: the cursor over the text with its line and position, and
// a few saved positions for backing out of a sub-rule.
class TBaseTokenizer {
 public:
  virtual ~TBaseTokenizer();
  // Fills a new list handed out through aTokens whatever the result; false at
  // the first character that starts no token.
  virtual bool Tokenize(const char16_t* aBuffer, int64_t aSize, bool aIncludeComments,
                        bool aIncludeWhitespace, std::unique_ptr<TTokenList>& aTokens) = 0;

 protected:
  static constexpr int kSavedPositions = 5;

  // NUL at or past the end.
  char16_t CurChar() const noexcept { return CurPtr < EndPtr ? *CurPtr : u'\0'; }
  char16_t PeekChar(ptrdiff_t aAhead) const noexcept {
    return EndPtr - CurPtr > aAhead ? CurPtr[aAhead] : u'\0';
  }
  bool AtEnd() const noexcept { return CurPtr >= EndPtr; }
  // Steps over one character, counting lines at LF.
  void NextChar() noexcept {
    if (*CurPtr++ == u'\n') {
      ++CurLine;
      CurPos = 1;
    } else {
      ++CurPos;
    }
  }
  // Saves (CurPtr, CurLine, CurPos); more than four at once is an assertion failure.
  void SavePosition();
  void RestorePosition();
  // Drops the saved position, restoring it unless aOk.
  void ReleasePosition(bool aOk);

  const char16_t* StartPtr = nullptr;
  const char16_t* CurPtr = nullptr;
  const char16_t* EndPtr = nullptr;
  int32_t CurLine = 1;
  int32_t CurPos = 1;
  int32_t StartLine = 1;
  int32_t StartPos = 1;
  int32_t STP = 0;
  const char16_t* PtrStack[kSavedPositions] = {};
  int32_t LineStack[kSavedPositions] = {};
  int32_t PosStack[kSavedPositions] = {};
};

// The backtracking recogniser base. A grammar is a set of routines built from
// the combinators below; each records decision codes (the index of the
// alternative a choice took, 1/0 for options and repetitions, 1/2/0 for
// separated lists) so that a builder can replay the successful parse. One
// parser object serves one token list on one thread.
//
// Replay: between BeginReplay and EndReplay the same combinators read the
// recorded codes instead of trying alternatives, so running a grammar routine
// consumes exactly the codes and tokens its recognition recorded. Nothing is
// trusted: a code outside its construct, a token of another kind, codes that
// run out or nesting beyond the parse stack end in ReplayMismatch.
class TBaseParser {
 public:
  // The deepest the parse stack grows (its value in CocoaBaseW.cpp). Every
  // construct nested in another takes a few entries, and the recogniser's
  // and the replay's recursion a few stack frames for each: past it a parse
  // fails with NestedTooDeep.
  static const int32_t kStackLimit;
  static constexpr int32_t kExpectedSize = 312;

  explicit TBaseParser(TTokenList* aTokens) : FTokens(aTokens) {}
  virtual ~TBaseParser();
  TBaseParser(const TBaseParser&) = delete;
  TBaseParser& operator=(const TBaseParser&) = delete;

  virtual bool Parse() = 0;
  virtual std::string GetTokenName(int32_t aKind) const = 0;

  TTokenList* TokenList() const noexcept { return FTokens; }
  int32_t FailedTokenIndex() const noexcept { return FFailedTokenIndex; }
  int32_t ExpectedTokenCount() const noexcept { return FExpectedTokenCount; }
  // "Invalid failed token index" outside 0..ExpectedTokenCount-1.
  int32_t GetExpectedToken(int32_t aIndex) const;
  // The sorted expected names joined as "a, b or c"; empty when none.
  std::string ExpectedTokensString() const;
  std::string ExpectedTokensString(std::string& aActualToken, int32_t& aActualTokenIndex) const;
  const std::string& Source() const noexcept { return FSource; }
  void SetSource(std::string aSource) { FSource = std::move(aSource); }

  // The meaningful codes after a successful parse (those before CodePtr).
  std::vector<int32_t> Codes() const;
  void DumpCodes() const;  // to standard output, each code and a blank

  // Where the last successful parse ended: its code count and token position
  // (-1 after a failed parse). A complete replay ends at both.
  int32_t ParsedCodeCount() const noexcept { return FParsedCodeCount; }
  // The last parse failed because the text nests deeper than the parse
  // stack admits, not for its syntax.
  bool NestedTooDeep() const noexcept { return FNestedTooDeep; }
  int32_t ParsedTokenEnd() const noexcept { return FParsedTokenEnd; }
  int32_t CodePosition() const noexcept { return CodePtr; }
  int32_t TokenPosition() const noexcept { return TokenPtr; }
  // Replaces the codes a replay reads (a list kept elsewhere, or an altered
  // one); the parse end is then the end of aCodes and of the tokens.
  void SetCodes(std::vector<int32_t> aCodes);
  bool Replaying() const noexcept { return FReplay; }

  // Replay side (builder): the next code, and the token just consumed.
  int32_t NextCode();
  int32_t CurToken() const noexcept { return TokenPtr - 1; }
  PTokenRecord CurTokenPtr() const;
  int32_t CurTokenAsInt() const;
  int64_t CurTokenAsInt64() const;
  std::string SourceExtract(int32_t aFirstToken, int32_t aLastToken) const;

 protected:
  // Resets codes, stack, position and failure data before a parse.
  void BeginParse();
  // Notes where a parse ended (aOk) or that it failed.
  void EndParse(bool aOk) noexcept;
  // Replay mode with both positions at 0; EndReplay leaves it.
  void BeginReplay() noexcept;
  void EndReplay() noexcept;
  // The next code, a mismatch past the recorded ones.
  int32_t ReplayCode();
  // The next code as the alternative of a choice of aCount.
  int32_t ReplayChoice(int32_t aCount);
  // A code list that does not belong to the tokens; never returns.
  [[noreturn]] virtual void ReplayMismatch(const std::string& aWhat) const;
  // The replay nests deeper than the thread's stack leaves room for (see
  // StackLow); never returns.
  [[noreturn]] virtual void NestedTooDeepError() const;
  // Less than half of the thread's stack is left: what recognises or
  // replays deeper stops there, so that the walks over the tree that follow
  // have the rest.
  static bool StackLow() noexcept;
  // One construct's nesting during a replay, bounded like the parse stack.
  class TReplayLevel {
   public:
    explicit TReplayLevel(TBaseParser& aParser) : fParser(aParser) {
      if (++fParser.STP > kStackLimit) fParser.ReplayMismatch("nesting deeper than the parse");
      if (StackLow()) {
        --fParser.STP;
        fParser.NestedTooDeepError();
      }
    }
    ~TReplayLevel() { --fParser.STP; }
    TReplayLevel(const TReplayLevel&) = delete;
    TReplayLevel& operator=(const TReplayLevel&) = delete;

   private:
    TBaseParser& fParser;
  };
  // Runs aStart; a stack overflow (or the step limit) raised inside clears
  // the codes and gives false.
  template <class F>
  bool GuardedParse(F&& aStart) {
    try {
      return aStart();
    } catch (const Exception&) {
      FCodes.clear();
      FCodes.shrink_to_fit();
      return false;
    }
  }

  int32_t KindAt(int32_t aIndex) const;
  bool ExpectToken(int32_t aKind);
  bool MatchTokenRange(int32_t aLow, int32_t aHigh);
  void SavePosition();
  void RestorePosition();
  void ReleasePosition(bool aOk);
  void PushCode(int32_t aCode);
  void PopCode(int32_t aCode);
  void RetryCode(int32_t aCode);
  void RecordCode(int32_t aCode);
  void Commit() noexcept { --STP; }

  // Combinators. A part is a token kind (matched with ExpectToken) or a
  // callable returning bool. Each leaves TokenPtr and CodePtr unchanged when
  // it fails.
  template <class F>
  bool Run(F&& aPart) {
    if constexpr (std::is_invocable_v<F&>) {
      return aPart();
    } else {
      return ExpectToken(static_cast<int32_t>(aPart));
    }
  }
  template <class... F>
  bool Seq(F&&... aParts) {
    if (FReplay) {
      TReplayLevel level(*this);
      if (!(Run(aParts) && ...)) ReplayMismatch("a sequence that did not match");
      return true;
    }
    SavePosition();
    const bool ok = (Run(aParts) && ...);
    ReleasePosition(ok);
    return ok;
  }
  template <class... F>
  bool Choice(F&&... aAlternatives) {
    if (FReplay) {
      TReplayLevel level(*this);
      const int32_t code = ReplayChoice(static_cast<int32_t>(sizeof...(F)));
      int32_t index = 0;
      if (!((index++ == code && Run(aAlternatives)) || ...))
        ReplayMismatch("an alternative that did not match");
      return true;
    }
    PushCode(0);
    int32_t index = 0;
    const bool ok = (TryAlternative(index, aAlternatives) || ...);
    if (ok) {
      Commit();
    } else {
      RestorePosition();
    }
    return ok;
  }
  template <class F>
  bool Opt(F&& aPart) {
    if (FReplay) {
      TReplayLevel level(*this);
      const int32_t code = ReplayCode();
      if (code != 0 && (code != 1 || !Run(aPart))) ReplayMismatch("an option that did not match");
      return true;
    }
    PushCode(1);
    if (Run(aPart)) {
      Commit();
    } else {
      PopCode(0);
    }
    return true;
  }
  // Zero or more; aAtLeastOne makes it one or more.
  template <class F>
  bool Rep(F&& aPart, bool aAtLeastOne = false) {
    if (FReplay) {
      TReplayLevel level(*this);
      bool none = true;
      for (int32_t code = ReplayCode(); code != 0; code = ReplayCode()) {
        if (code != 1 || !Run(aPart)) ReplayMismatch("a repetition that did not match");
        none = false;
      }
      if (none && aAtLeastOne) ReplayMismatch("an empty repetition");
      return true;
    }
    PushCode(1);
    bool none = true;
    for (;;) {
      const int32_t before = TokenPtr;
      if (!Run(aPart)) break;
      none = false;
      Commit();
      PushCode(1);
      if (TokenPtr == before) break;  // an item that takes nothing would repeat forever
    }
    if (none && aAtLeastOne) {
      RestorePosition();
      return false;
    }
    PopCode(0);
    return true;
  }
  template <class F>
  bool Rep1(F&& aPart) {
    return Rep(aPart, true);
  }
  // { A / S }+ and, with aAllowEmpty, { A / S }.
  template <class A, class S>
  bool List(A&& aItem, S&& aSeparator, bool aAllowEmpty = false) {
    if (FReplay) {
      ReplayList(aItem, aSeparator, aAllowEmpty);
      return true;
    }
    PushCode(1);
    if (!Run(aItem)) {
      if (!aAllowEmpty) {
        RestorePosition();
        return false;
      }
      PopCode(0);
      return true;
    }
    for (;;) {
      Commit();
      PushCode(2);
      if (!Run(aSeparator)) break;
      RecordCode(1);
      if (!Run(aItem)) break;
    }
    PopCode(0);
    RecordCode(0);
    return true;
  }
  template <class A, class S>
  bool List0(A&& aItem, S&& aSeparator) {
    return List(aItem, aSeparator, true);
  }
  // 1 item, then 2 separator 1 item for each further one, then 0 0; an empty
  // list is one 0.
  template <class A, class S>
  void ReplayList(A& aItem, S& aSeparator, bool aAllowEmpty) {
    TReplayLevel level(*this);
    int32_t code = ReplayCode();
    if (code == 0 && aAllowEmpty) return;
    if (code != 1 || !Run(aItem)) ReplayMismatch("a list that did not match");
    while ((code = ReplayCode()) == 2) {
      if (!Run(aSeparator) || ReplayCode() != 1 || !Run(aItem))
        ReplayMismatch("a list separator that did not match");
    }
    if (code != 0 || ReplayCode() != 0) ReplayMismatch("a list end that did not match");
  }

  int32_t TokenPtr = 0;
  int32_t CodePtr = 0;
  int32_t STP = 0;
  TTokenList* FTokens;
  int32_t FFailedTokenIndex = -1;
  std::vector<int32_t> FCodes;
  std::string FSource;
  int32_t ExpectedTokenList[kExpectedSize] = {};
  int32_t ActualToken = 0;
  int32_t ActualTokenIndex = 0;
  int32_t FExpectedTokenCount = 0;
  struct TStackEntry {
    int32_t TokenIndex;
    int32_t CodeIndex;
  };
  // Grown as the parse nests (PushEntry), up to kStackLimit entries.
  std::vector<TStackEntry> Stack;
  bool FNestedTooDeep = false;
  // Work done by the current parse; bounded so that no text can make the
  // backtracking run for long (see GuardedParse).
  int64_t FSteps = 0;
  int64_t FStepLimit = 0;
  bool FReplay = false;
  int32_t FParsedCodeCount = -1;
  int32_t FParsedTokenEnd = -1;

 private:
  template <class F>
  bool TryAlternative(int32_t& aIndex, F& aAlternative) {
    if (aIndex > 0) RetryCode(aIndex);
    ++aIndex;
    return Run(aAlternative);
  }
  void NoteFailure(int32_t aKind);
  void CountStep();
  // Saves the position on the parse stack; past kStackLimit, or with the
  // thread's stack low, it raises (see GuardedParse) with NestedTooDeep set.
  void PushEntry();
  // PushEntry's checks of the limits, and the growth of the stack.
  void PushEntryChecked();
};

// The combinators' bookkeeping runs for nearly every token tried: inline.
inline void TBaseParser::PushEntry() {
  if (STP >= static_cast<int32_t>(Stack.size()) || (STP & 15) == 0) PushEntryChecked();
  Stack[static_cast<size_t>(STP++)] = {TokenPtr, CodePtr};
}

inline void TBaseParser::SavePosition() { PushEntry(); }

inline void TBaseParser::RestorePosition() {
  --STP;
  TokenPtr = Stack[static_cast<size_t>(STP)].TokenIndex;
  CodePtr = Stack[static_cast<size_t>(STP)].CodeIndex;
}

inline void TBaseParser::ReleasePosition(bool aOk) {
  --STP;
  if (!aOk) {
    TokenPtr = Stack[static_cast<size_t>(STP)].TokenIndex;
    CodePtr = Stack[static_cast<size_t>(STP)].CodeIndex;
  }
}

inline void TBaseParser::RecordCode(int32_t aCode) {
  if (CodePtr < static_cast<int32_t>(FCodes.size())) {
    FCodes[static_cast<size_t>(CodePtr)] = aCode;
  } else {
    FCodes.push_back(aCode);
  }
  ++CodePtr;
}

inline void TBaseParser::PushCode(int32_t aCode) {
  PushEntry();
  RecordCode(aCode);
}

inline void TBaseParser::PopCode(int32_t aCode) {
  RestorePosition();
  RecordCode(aCode);
}

inline void TBaseParser::RetryCode(int32_t aCode) {
  TokenPtr = Stack[static_cast<size_t>(STP - 1)].TokenIndex;
  CodePtr = Stack[static_cast<size_t>(STP - 1)].CodeIndex;
  RecordCode(aCode);
}

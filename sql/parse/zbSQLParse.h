#pragma once
// The SQL recogniser and the parse service. TzbSQLParser runs the grammar
// over a token list and records the decision codes that the tree builder
// replays; the parse service tokenizes and recognises a text and raises the
// texts clients see when either fails.
//
// Every statement, filter, check and stored routine enters here with text
// from clients: nothing in it may crash, hang or exhaust the stack.
// Parentheses (and with them sub-queries) nested deeper than
// TzbSQLParser::kMaxBracketNesting, any other nesting past the parse stack
// (TBaseParser::kStackLimit), and any walk that finds the thread's stack
// low, end in the coded "Statement too deeply nested" error; text built to make the backtracking re-read tokens
// endlessly ends in the step limit, a syntax error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllException.h"
#include "platform/zbStackGuard.h"
#include "sql/parse/CocoaBaseW.h"

// The SQL errors: the engine exception whose text never carries markers
// (see zbEscapeExceptionDataMarkers). The code alone still takes the thread's
// pending text, which comes from a conversion, not from a statement.
#define ZB_DECLARE_SQL_EXCEPTION(Name)                                                               \
  class Name : public EzbBaseException {                                                             \
   public:                                                                                           \
    explicit Name(int64_t aErrorCode) : EzbBaseException(aErrorCode) {}                              \
    Name(int64_t aErrorCode, const std::string& aAltMsg)                                             \
        : EzbBaseException(aErrorCode, zbEscapeExceptionDataMarkers(aAltMsg)) {}                     \
    Name(int64_t aErrorCode, const char* aAltMsg) : Name(aErrorCode, std::string(aAltMsg)) {}        \
    Name(int64_t aErrorCode, const std::string& aAltMsg, TzbFormatArgs aArgs)                        \
        : EzbBaseException(aErrorCode, zbEscapeExceptionDataMarkers(Format(aAltMsg, aArgs))) {}      \
    explicit Name(const std::string& aMsg) : EzbBaseException(zbEscapeExceptionDataMarkers(aMsg)) {} \
    Name(const std::string& aMsg, TzbFormatArgs aArgs)                                               \
        : EzbBaseException(zbEscapeExceptionDataMarkers(Format(aMsg, aArgs))) {}                     \
    explicit Name(const char* aMsg) : Name(std::string(aMsg)) {}                                     \
    const char* ClassName() const noexcept override { return #Name; }                                \
  }

// Parse, bind and evaluation errors of the SQL layer (message only).
ZB_DECLARE_SQL_EXCEPTION(EzbInternalSQLException);
// Coded SQL errors.
ZB_DECLARE_SQL_EXCEPTION(EzbSqlException);

// The check each recursive walk over a statement (building, binding,
// simplifying, evaluating, running a sub-query) makes once a level: with
// the thread's stack low it raises the coded "Statement too deeply nested",
// whatever stack the thread was given.
[[noreturn]] void zbSqlRaiseNestedTooDeep();
inline void zbSqlCheckStack() {
  if (zbStackLow()) zbSqlRaiseNestedTooDeep();
}

class TzbSqlGrammar;
class TzbSqlTreeBuilder;
class TzbSqlBlock;

// One parser per token list, used by one thread; the list is not owned.
class TzbSQLParser : public TBaseParser {
 public:
  // The joins that may nest in one another along one path of a statement
  // tree. Each join of a chain nests its operands one level deeper, and the
  // walks over a tree (printing, copying, comparing, streaming, binding,
  // freeing) recurse per level; past this the statement is refused as too
  // deeply nested before its tree grows deeper than those walks can go on a
  // worker's stack. The sanitizer build, whose frames are the largest, reads
  // such a tree back in about 3.5 KB of stack per join and prints it in
  // about 3 KB: at this limit that is under half of the runtime's default
  // 8 MiB thread stack.
  static constexpr int32_t kMaxJoinNesting = 1000;
  // The parentheses that may nest in one another, and the queries among
  // them, as deep as joins. Each level costs every walk over the statement
  // (recognising, building, binding, running) frames of its own, which the
  // threads that run clients' statements have room for
  // (kZbStatementThreadStackSize); on a smaller stack the walks stop where
  // the stack runs low (zbSqlCheckStack) with the same coded error.
  static constexpr int32_t kMaxBracketNesting = 1000;
  static constexpr int32_t kMaxQueryNesting = 1000;

  explicit TzbSQLParser(TTokenList* aTokens);
  ~TzbSQLParser() override;

  // The whole batch up to "<eof>".
  bool Parse() override;
  // A search condition alone up to "<eof>": the form in which filter and
  // check texts are checked before anything wraps them in a statement.
  bool ParseCondition();
  std::string GetTokenName(int32_t aKind) const override;

  // Replays the codes of the last successful Parse into a batch, kept as
  // RootNode until the caller takes it; a second Compile builds a new tree
  // and frees an untaken one. The nodes point into the token list, which
  // must outlive them. Codes that do not belong to the tokens raise
  // EzbInternalSQLException; whatever raises, every node built so far is
  // freed and RootNode is nil.
  TzbSqlBlock* Compile();
  // A text compiled for stored code that runs (EXECUTE IMMEDIATE inside a
  // routine or trigger) compiles as its body does: what a body may not
  // hold, it may not hold either.
  void SetInRoutineBody(bool aValue) noexcept { FInRoutineBody = aValue; }
  TzbSqlBlock* RootNode() const noexcept { return FRootNode.get(); }
  std::unique_ptr<TzbSqlBlock> TakeRootNode() noexcept;

 private:
  friend class TzbSqlGrammar;
  friend class TzbSqlTreeBuilder;
  friend class TzbSqlRoutineBodyScope;
  friend class TzbSqlJoinChainScope;

  [[noreturn]] void ReplayMismatch(const std::string& aWhat) const override;
  [[noreturn]] void NestedTooDeepError() const override;
  // A routine keeps its source, and the statement acts only while a batch
  // is prepared: inside a body it would only keep passwords in clear.
  void CheckSetPasswordsAllowed() const;

  std::unique_ptr<TzbSqlBlock> FRootNode;
  // Above 0 while the body of a stored procedure, function or trigger is
  // being replayed.
  int32_t FRoutineBodyDepth = 0;
  bool FInRoutineBody = false;
  // The joins of the chains being replayed around the current position, and
  // the deepest nesting of joins among the chains already built inside the
  // innermost of them (TzbSqlJoinChainScope).
  int32_t FOpenJoins = 0;
  int32_t FInnerJoins = 0;
  // The token positions at which a joined table was tried and failed in the
  // current recognition: a derived table in parentheses is tried as a join
  // operand first, and without this each level of nesting would be read
  // twice, its inner levels four times, and so on.
  std::vector<bool> FJoinedTableFailed;
  // Per token position, the position of the parenthesis that closes the
  // one opened there (-1 elsewhere, and for one left open): a joined table
  // whose first operand is in parentheses looks past them for a join
  // before it reads what they hold.
  std::vector<int32_t> FClosingParen;
  // Sets both lists above for a new recognition.
  void BeginRecognition();
};

// Who asks the parse service; it decides the syntax-error text.
enum class TzbSqlParseCaller {
  // "Syntax error at line %d pos %d: %s expected: %s", with
  // "<builtin_function>, <stored_function>, " in front of an expected text
  // that names SUBSTRING.
  StatementPreparation,
  // The same text without that prefix.
  FilterOrCheck,
  // The column calculator, the database proxy and EXECUTE IMMEDIATE:
  // "Syntax error at line %d pos %d: %s expected".
  Condition,
};

// A recognised text: its tokens and the parser holding the decision codes.
// The tokens point into the text, which must outlive the result.
struct TzbSqlParseResult {
  std::unique_ptr<TTokenList> Tokens;
  std::unique_ptr<TzbSQLParser> Parser;
};

// Tokenizes and recognises a batch; raises EzbInternalSQLException with
// "Invalid token: error at line %d pos %d" or the caller's syntax-error text.
TzbSqlParseResult zbSqlParseText(std::u16string_view aText, TzbSqlParseCaller aCaller);
// The same for a batch the caller tokenized already (aComplete: the
// tokenizer read the whole text); the tokens point into a text the caller keeps.
TzbSqlParseResult zbSqlParseTokens(std::unique_ptr<TTokenList> aTokens, bool aComplete, TzbSqlParseCaller aCaller);
// The same for a search condition standing alone (ParseCondition).
TzbSqlParseResult zbSqlParseCondition(std::u16string_view aText, TzbSqlParseCaller aCaller);

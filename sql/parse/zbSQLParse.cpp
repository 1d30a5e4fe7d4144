/*
 * Turns SQL text or a ready token list into a recognised result, or raises the error text the
 * client sees. The entry points at the end of the file funnel into one routine, which gets the
 * parser method to run as a member pointer, so batches and lone conditions share every check.
 * Control passes from tokenizer to nesting scan to recogniser, and each stage relies on the one
 * before having succeeded. The parser keeps a plain pointer to the token list, so the result
 * carries both together.
 */
#include "sql/parse/zbSQLParse.h"

#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"
#include "sql/parse/zbSQLParseGrammar.h"
#include "sql/parse/zbSQLTok.h"

TzbSQLParser::TzbSQLParser(TTokenList* aTokens) : TBaseParser(aTokens) {}

// Pairs parentheses with a stack of open positions. For the kinds ( ( ) at 0, 1 and 2, entry 1
// becomes 2 and entry 0 stays -1, being left open. A closing parenthesis with nothing open is
// skipped.
void TzbSQLParser::BeginRecognition() {
  const int32_t count = TokenList() ? TokenList()->TokenCount() : 0;
  // The extra entry keeps the position just past the last token a valid index, and gives one entry
  // even without a list.
  FJoinedTableFailed.assign(static_cast<size_t>(count) + 1, false);
  FClosingParen.assign(static_cast<size_t>(count) + 1, -1);
  std::vector<int32_t> open;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t kind = TokenList()->GetTokenType(i);
    if (kind == tkLParen) {
      open.push_back(i);
    } else if (kind == tkRParen && !open.empty()) {
      FClosingParen[static_cast<size_t>(open.back())] = i;
      open.pop_back();
    }
  }
}

bool TzbSQLParser::Parse() {
  BeginParse();
  BeginRecognition();
  // The grammar object lives only for this call; codes, positions and failure data stay in the
  // parser. An overflow raised inside comes back as false, so EndParse runs on that path too.
  const bool ok = GuardedParse([this] { return TzbSqlGrammar(*this).SqlBatch(); });
  EndParse(ok);
  return ok;
}

bool TzbSQLParser::ParseCondition() {
  BeginParse();
  BeginRecognition();
  const bool ok = GuardedParse([this] { return TzbSqlGrammar(*this).ConditionText(); });
  EndParse(ok);
  return ok;
}

void zbSqlRaiseNestedTooDeep() {
  throw EzbInternalSQLException(zbErr::NotSupported, "Statement too deeply nested");
}

std::string TzbSQLParser::GetTokenName(int32_t aKind) const { return zbSqlTokenName(aKind); }

namespace {

// Takes over the list, even when it then raises.
TzbSqlParseResult ParseTokensWith(std::unique_ptr<TTokenList> aTokens, bool aComplete, TzbSqlParseCaller aCaller,
                                  bool (TzbSQLParser::*aEntry)()) {
  TzbSqlParseResult result;
  result.Tokens = std::move(aTokens);
  if (!result.Tokens) throw EzbInternalSQLException("Invalid token: error at line 1 pos 1");
  if (!aComplete) {
    TTokenList& tokens = *result.Tokens;
    // An empty list has no last token to take a position from, so the error names the start of the
    // text.
    if (tokens.TokenCount() == 0) throw EzbInternalSQLException("Invalid token: error at line 1 pos 1");
    const int32_t last = tokens.TokenCount() - 1;
    throw EzbInternalSQLException(
        Format("Invalid token: error at line %d pos %d",
               {tokens.GetTokenEndLine(last), tokens.GetTokenEndPos(last)}));
  }
  TTokenList& tokens = *result.Tokens;
  // Parentheses, and the queries in them, nested past the limits are
  // refused before the recogniser, whose recursion follows them, goes that
  // deep.
  std::vector<bool> open;  // per open parenthesis: a query begins after it
  int32_t queries = 0;
  for (int32_t i = 0; i < tokens.TokenCount(); ++i) {
    const int32_t kind = tokens.GetTokenType(i);
    if (kind == tkRParen && !open.empty()) {
      if (open.back()) --queries;
      open.pop_back();
    }
    if (kind != tkLParen) continue;
    // Only a SELECT directly after the parenthesis counts: "((SELECT" adds two parentheses but one
    // query.
    const bool query = i + 1 < tokens.TokenCount() && tokens.GetTokenType(i + 1) == tkSELECT;
    open.push_back(query);
    if (query) ++queries;
    // Tested after the push, so 1000 open parentheses pass and the 1001st raises, located at that
    // parenthesis.
    if (static_cast<int32_t>(open.size()) > TzbSQLParser::kMaxBracketNesting)
      throw EzbInternalSQLException(
          zbErr::NotSupported, "Statement too deeply nested: more than %d parentheses nest in one another%s",
          {TzbSQLParser::kMaxBracketNesting, zbTokenLocation(tokens.TokenPtr(i))});
    if (queries > TzbSQLParser::kMaxQueryNesting)
      throw EzbInternalSQLException(
          zbErr::NotSupported, "Statement too deeply nested: more than %d queries nest in one another%s",
          {TzbSQLParser::kMaxQueryNesting, zbTokenLocation(tokens.TokenPtr(i + 1))});
  }
  result.Parser = std::make_unique<TzbSQLParser>(result.Tokens.get());
  if (!(result.Parser.get()->*aEntry)()) {
    TzbSQLParser& parser = *result.Parser;
    // With no failure noted (an overflow before any token match) the first token stands.
    const int32_t failed = std::max(parser.FailedTokenIndex(), 0);
    // Must come before the syntax texts: a parse stopped by depth also returns false, and its
    // expected tokens would mislead.
    if (parser.NestedTooDeep())
      throw EzbInternalSQLException(zbErr::NotSupported, "Statement too deeply nested%s",
                                    {zbTokenLocation(tokens.TokenPtr(failed))});
    std::string expected = parser.ExpectedTokensString();
    const int32_t line = tokens.GetTokenStartLine(failed);
    const int32_t pos = tokens.GetTokenStartPos(failed);
    if (aCaller == TzbSqlParseCaller::Condition)
      throw EzbInternalSQLException(
          Format("Syntax error at line %d pos %d: %s expected", {line, pos, expected}));
    if (aCaller == TzbSqlParseCaller::StatementPreparation &&
        expected.find("SUBSTRING") != std::string::npos)
      expected = "<builtin_function>, <stored_function>, " + expected;
    // The end of the text has no text of its own: its name stands for it.
    std::string found = tokens.TokenStr(failed);
    if (tokens.GetTokenType(failed) == tkEof) found = parser.GetTokenName(tkEof);
    throw EzbInternalSQLException(Format("Syntax error at line %d pos %d: %s expected: %s",
                                         {line, pos, expected, found}));
  }
  return result;
}

TzbSqlParseResult ParseWith(std::u16string_view aText, TzbSqlParseCaller aCaller,
                            bool (TzbSQLParser::*aEntry)()) {
  std::unique_ptr<TTokenList> tokens;
  TzbSQLTokenizer tokenizer;
  // Comments and whitespace are left out of the list, so the nesting scan finds a SELECT at the
  // very next index even when blanks precede it.
  const bool complete = tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false, tokens);
  return ParseTokensWith(std::move(tokens), complete, aCaller, aEntry);
}

}  // namespace

TzbSqlParseResult zbSqlParseTokens(std::unique_ptr<TTokenList> aTokens, bool aComplete, TzbSqlParseCaller aCaller) {
  return ParseTokensWith(std::move(aTokens), aComplete, aCaller, &TzbSQLParser::Parse);
}

TzbSqlParseResult zbSqlParseText(std::u16string_view aText, TzbSqlParseCaller aCaller) {
  return ParseWith(aText, aCaller, &TzbSQLParser::Parse);
}

TzbSqlParseResult zbSqlParseCondition(std::u16string_view aText, TzbSqlParseCaller aCaller) {
  return ParseWith(aText, aCaller, &TzbSQLParser::ParseCondition);
}


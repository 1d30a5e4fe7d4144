#include "sql/parse/zbSQLParse.h"

#include "platform/zbFormat.h"
#include "sql/parse/zbSQLParseGrammar.h"
#include "sql/parse/zbSQLTok.h"

TzbSQLParser::TzbSQLParser(TTokenList* aTokens) : TBaseParser(aTokens) {}

bool TzbSQLParser::Parse() {
  BeginParse();
  const bool ok = GuardedParse([this] { return TzbSqlGrammar(*this).SqlBatch(); });
  EndParse(ok);
  return ok;
}

bool TzbSQLParser::ParseCondition() {
  BeginParse();
  const bool ok = GuardedParse([this] { return TzbSqlGrammar(*this).ConditionText(); });
  EndParse(ok);
  return ok;
}

std::string TzbSQLParser::GetTokenName(int32_t aKind) const { return zbSqlTokenName(aKind); }

namespace {

TzbSqlParseResult ParseWith(std::u16string_view aText, TzbSqlParseCaller aCaller,
                            bool (TzbSQLParser::*aEntry)()) {
  TzbSqlParseResult result;
  TzbSQLTokenizer tokenizer;
  if (!tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, false,
                          result.Tokens)) {
    TTokenList& tokens = *result.Tokens;
    if (tokens.TokenCount() == 0) throw EzbInternalSQLException("Invalid token: error at line 1 pos 1");
    const int32_t last = tokens.TokenCount() - 1;
    throw EzbInternalSQLException(
        Format("Invalid token: error at line %d pos %d",
               {tokens.GetTokenEndLine(last), tokens.GetTokenEndPos(last)}));
  }
  result.Parser = std::make_unique<TzbSQLParser>(result.Tokens.get());
  if (!(result.Parser.get()->*aEntry)()) {
    TzbSQLParser& parser = *result.Parser;
    TTokenList& tokens = *result.Tokens;
    // With no failure noted (an overflow before any token match) the first token stands.
    const int32_t failed = std::max(parser.FailedTokenIndex(), 0);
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

}  // namespace

TzbSqlParseResult zbSqlParseText(std::u16string_view aText, TzbSqlParseCaller aCaller) {
  return ParseWith(aText, aCaller, &TzbSQLParser::Parse);
}

TzbSqlParseResult zbSqlParseCondition(std::u16string_view aText, TzbSqlParseCaller aCaller) {
  return ParseWith(aText, aCaller, &TzbSQLParser::ParseCondition);
}


#pragma once
// Helpers of the SQL front-end tests: parse a text and read its codes or
// the error the parse service raises, or compile it into a batch.

#include <string>
#include <vector>

#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"

// A text compiled into a batch; the text and its tokens outlive the tree.
struct TzbSqlCompiled {
  explicit TzbSqlCompiled(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)), Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {
    Block = Result.Parser->Compile();
  }
  TzbSqlRootNode& Statement() const { return *Block->Statement(0); }

  std::u16string Text;
  TzbSqlParseResult Result;
  TzbSqlBlock* Block = nullptr;
};

struct TzbSqlParseOutcome {
  bool Tokenized = false;
  bool Parsed = false;
  std::vector<int32_t> Codes;
};

// Tokenizes aText and runs the batch (or condition) entry on it.
inline TzbSqlParseOutcome zbSqlTryParse(const std::u16string& aText, bool aCondition = false) {
  TzbSqlParseOutcome outcome;
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  outcome.Tokenized = tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false,
                                         false, tokens);
  if (!outcome.Tokenized) return outcome;
  TzbSQLParser parser(tokens.get());
  outcome.Parsed = aCondition ? parser.ParseCondition() : parser.Parse();
  if (outcome.Parsed) outcome.Codes = parser.Codes();
  return outcome;
}

inline TzbSqlParseOutcome zbSqlTryParse(const std::string& aText, bool aCondition = false) {
  return zbSqlTryParse(zbUtf8ToUtf16(aText), aCondition);
}

// The text of the error the parse service raises for aText, empty when none.
inline std::string zbSqlParseError(const std::string& aText,
                                   TzbSqlParseCaller aCaller = TzbSqlParseCaller::StatementPreparation,
                                   bool aCondition = false) {
  const std::u16string text = zbUtf8ToUtf16(aText);
  try {
    if (aCondition) {
      zbSqlParseCondition(text, aCaller);
    } else {
      zbSqlParseText(text, aCaller);
    }
  } catch (const EzbInternalSQLException& e) {
    return e.GetErrorString();
  }
  return {};
}

#pragma once
// The secrets a statement text holds, found from its tokens: what logs and
// error texts must not show, and what a stored definition may not keep.
// Implemented with the statement's preparation (engine/zbsqlEngine.cpp).

#include <memory>
#include <string>
#include <vector>

class TTokenList;

// The secrets of a statement text: the passwords of SET PASSWORDS, the
// password of ALTER SYSTEMPASSWORD TO and the key of ENCRYPT WITH. Masked
// is the text with each of them as '***'; Mask does the same to any other
// text that may quote them (an error text, a log line). Where the text does
// not tokenize, every quoted run after the last token read counts as one.
struct TzbSqlSecrets {
  std::u16string Masked;
  std::vector<std::string> Values;  // longest first
  std::string Mask(const std::string& aText) const;
};
TzbSqlSecrets zbSqlSecretsOf(const std::u16string& aText);
// The same, handing over the tokens of aText (they point into it) and
// whether they cover all of it, for the parse.
TzbSqlSecrets zbSqlSecretsOf(const std::u16string& aText, std::unique_ptr<TTokenList>& aTokens, bool& aComplete);

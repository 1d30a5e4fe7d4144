#pragma once
// Helpers of the node-model tests: node records in memory, the texts of the
// errors nodes raise, and token lists to name nodes from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"
#include "tests/zbTestSupport.h"

// The text of the exception aCall raises (the engine's raw text for engine
// errors), empty when none.
template <class F>
std::string zbSqlErrorText(F&& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return e.GetErrorString();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

using TzbBytes = std::vector<uint8_t>;

inline TzbBytes zbSqlStreamBytes(TzbMemoryStream& aStream) {
  const auto* data = static_cast<const uint8_t*>(aStream.Memory());
  return TzbBytes(data, data + aStream.Size());
}

// One node record as bytes.
inline TzbBytes zbSqlNodeBytes(const TzbSqlNode& aNode) {
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(aNode);
  return zbSqlStreamBytes(stream);
}

// Reads one record from aBytes under aOwner.
inline std::unique_ptr<TzbSqlNode> zbSqlReadBytes(const TzbBytes& aBytes, TzbSqlNode* aOwner) {
  TzbMemoryStream stream;
  if (!aBytes.empty()) stream.WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  return reader.ReadNode(aOwner);
}

// Builders of expected bytes.
inline void zbPutInt(TzbBytes& aBytes, int32_t aValue) {
  for (int i = 0; i < 4; ++i) aBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i)));
}
inline void zbPutText(TzbBytes& aBytes, const std::string& aText) {
  aBytes.insert(aBytes.end(), aText.begin(), aText.end());
}
inline void zbPutLString(TzbBytes& aBytes, const std::string& aText) {
  zbPutInt(aBytes, static_cast<int32_t>(aText.size()));
  zbPutText(aBytes, aText);
}
inline void zbPutHeader(TzbBytes& aBytes, const std::string& aClassName, int32_t aVersion = 1) {
  aBytes.push_back(0xFF);
  zbPutInt(aBytes, aVersion);
  aBytes.push_back(static_cast<uint8_t>(aClassName.size()));
  zbPutText(aBytes, aClassName);
}

// The tokens of one SQL text; the text lives as long as the tokens.
struct TzbSqlTestTokens {
  explicit TzbSqlTestTokens(const std::string& aText) : Text(zbUtf8ToUtf16(aText)) {
    TzbSQLTokenizer tokenizer;
    tokenizer.Tokenize(Text.data(), static_cast<int64_t>(Text.size()), false, false, Tokens);
  }
  PTokenRecord operator[](int32_t aIndex) const { return Tokens->TokenPtr(aIndex); }

  std::u16string Text;
  std::unique_ptr<TTokenList> Tokens;
};

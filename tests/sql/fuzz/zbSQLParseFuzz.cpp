// Coverage-guided fuzzer of the tokenizer and the recogniser (libFuzzer,
// built only with clang). The input's bytes are read as UTF-16 code units,
// little-endian, so unpaired surrogates and NULs come easily; both the batch
// entry and the condition-only entry run on every input. Any exception
// other than the parse service's own error is a finding.
//
// Run: zb_fuzz_sql_parse CORPUS_DIR. With ZB_FUZZ_WRITE_SEEDS=CORPUS_DIR set,
// the grammar tables are first written there as seeds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"

namespace {

void WriteSeed(const std::string& aFolder, int aNumber, const char* aText) {
  const std::u16string text = zbUtf8ToUtf16(aText);
  const std::string path = aFolder + "/seed" + std::to_string(aNumber);
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    for (char16_t c : text) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(c & 0xFF),
                                      static_cast<unsigned char>(c >> 8)};
      std::fwrite(bytes, 1, 2, file);
    }
    std::fclose(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("ZB_FUZZ_WRITE_SEEDS")) {
    int number = 0;
    for (const char* text : kSqlAcceptedTexts) WriteSeed(folder, number++, text);
    for (const char* text : kSqlRefusedTexts) WriteSeed(folder, number++, text);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::u16string text(aSize / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(aData[2 * i] | (aData[2 * i + 1] << 8));
  for (bool condition : {false, true}) {
    try {
      if (condition) {
        zbSqlParseCondition(text, TzbSqlParseCaller::Condition);
      } else {
        zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
      }
    } catch (const EzbInternalSQLException&) {
      // the service's coded answer to bad text
    }
  }
  return 0;
}

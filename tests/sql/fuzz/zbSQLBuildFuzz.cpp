// Coverage-guided fuzzer of the tree builder's replay (libFuzzer, built only
// with clang). The first input byte picks one accepted text of the grammar
// tables; every further byte is one decision code (as a signed byte) of the
// list Compile replays over that text's tokens. A list that does not belong
// to the tokens must end in the builder's internal error or one of its
// checks; any other exception, a crash or a leak is a finding.
//
// Run: zb_fuzz_sql_build CORPUS_DIR. With ZB_FUZZ_WRITE_SEEDS=CORPUS_DIR set,
// the recorded code lists of the grammar tables are first written there as
// seeds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "sql/tree/zbsqlBase.h"
#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"

namespace {

constexpr size_t kTextCount = std::size(kSqlAcceptedTexts);

void WriteSeed(const std::string& aFolder, size_t aNumber) {
  const std::u16string text = zbUtf8ToUtf16(kSqlAcceptedTexts[aNumber]);
  TzbSqlParseResult parsed = zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
  const std::string path = aFolder + "/build-seed" + std::to_string(aNumber);
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fputc(static_cast<int>(aNumber), file);
    for (int32_t code : parsed.Parser->Codes()) std::fputc(static_cast<unsigned char>(code), file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("ZB_FUZZ_WRITE_SEEDS"))
    for (size_t i = 0; i < kTextCount; ++i) WriteSeed(folder, i);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const std::u16string text = zbUtf8ToUtf16(kSqlAcceptedTexts[aData[0] % kTextCount]);
  TzbSqlParseResult parsed = zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
  std::vector<int32_t> codes;
  for (size_t i = 1; i < aSize; ++i) codes.push_back(static_cast<int8_t>(aData[i]));
  parsed.Parser->SetCodes(std::move(codes));
  try {
    parsed.Parser->Compile();
  } catch (const EzbInternalSQLException&) {
    // the builder's answer to a list that does not fit
  } catch (const Exception&) {
    // the builder's own checks (invalid factor, NULL comparison, nested
    // aggregates) on a list that replays into such a construct
  }
  return 0;
}

// The fuzz entry over its seeds and fixed mutations of them: no crash, no
// hang, whatever the bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/script/fuzz/zbscrCompilerFuzzEntries.h"

namespace {

TEST(ScriptCompilerFuzz, SeedsAndTheirMutationsCompileOrFailCleanly) {
  std::mt19937 rng(20240601);  // fixed: the same mutations every run
  const char kBytes[] = "()[];:=.,'#${}*/+-<>@^ \n\x01\xC3\xA4\xFF" "beginendvarofasisinnot";
  for (const char* seed : zbScriptFuzz::kSeeds) {
    // The mode byte of the first seed is a NUL: measure from the text after it.
    std::string base(1, seed[0]);
    base += std::string(seed + 1);
    zbScriptFuzz::Compile(reinterpret_cast<const uint8_t*>(base.data()), base.size());
    for (int round = 0; round < 300; ++round) {
      std::string m = base;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && m.size() > 1; ++e) {
        size_t at = 1 + rng() % (m.size() - 1);
        switch (rng() % 3) {
          case 0: m[at] = kBytes[rng() % (sizeof(kBytes) - 1)]; break;
          case 1: m.erase(at, 1 + rng() % 8); break;
          default: m.insert(at, m.substr(1 + rng() % (m.size() - 1), 1 + rng() % 16)); break;
        }
      }
      zbScriptFuzz::Compile(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
  }
}

}  // namespace

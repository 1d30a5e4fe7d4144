// Two scripts on two threads, each with its own session and database
// components, append to one table of one engine.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/bindings/zbuPSI_zbdbTestSupport.h"

namespace {

// Each script inserts its own block of IDs through the shared engine, and once both threads have
// joined, the table is read back and compared with the full expected set.
class ScriptDatasetThreads : public zbScriptDatasetTesting::ScriptDatasetTest {};

TEST_F(ScriptDatasetThreads, TwoScriptsAppendToOneTableAndEveryRecordArrivesOnce) {
  constexpr int kRows = 40;
  std::vector<std::string> flushes[2];
  TzbServerScriptEngine* scripts[2] = {NewScripts(flushes[0]), NewScripts(flushes[1])};
  bool ok[2] = {false, false};
  auto body = [&](int aThread) {
    // Thread 1 inserts 1001 to 1040 and thread 2 inserts 2001 to 2040, so the blocks never
    // overlap.
    const std::string first = std::to_string(aThread * 1000);
    return WithDatabase(" i: Integer;", "    for i := 1 to " + std::to_string(kRows) +
                                            " do D.ExecQuery('INSERT INTO T (ID, Name) VALUES (:I, ''s'')', [" +
                                            first + " + i]);");
  };
  const std::string texts[2] = {body(1), body(2)};
  // Each thread uses only its own element of every array, so these need no lock; the results are
  // read after the joins.
  std::thread a([&] { ok[0] = Run(*scripts[0], flushes[0], texts[0]); });
  std::thread b([&] { ok[1] = Run(*scripts[1], flushes[1], texts[1]); });
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]) << scripts[0]->ErrorMessage();
  EXPECT_TRUE(ok[1]) << scripts[1]->ErrorMessage();
  const std::vector<std::string> ids = Column("SELECT ID FROM T");
  // A multiset keeps duplicates, so a record inserted twice fails as a lost one does, and it
  // ignores row order, which the query leaves open.
  std::multiset<std::string> seen(ids.begin(), ids.end());
  std::multiset<std::string> wanted;
  for (int t = 1; t <= 2; ++t)
    for (int i = 1; i <= kRows; ++i) wanted.insert(std::to_string(t * 1000 + i));
  EXPECT_EQ(seen, wanted);
}

}  // namespace

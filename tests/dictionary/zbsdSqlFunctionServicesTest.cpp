// The host's way to the process-wide function resolver hub when no SQL
// engine is linked (this program has none), and with a source installed.
#include <gtest/gtest.h>

#include "dictionary/zbsdSqlFunctionServices.h"

namespace {

// A hub that only counts the host's calls.
class TCountingHub : public TzbAbstractServerWideResolverHub {
 public:
  void LoadFromStorage() override { ++Loads; }
  void SaveToStorage() override { ++Saves; }
  TzbBaseServerEngine* ServerEngine() const override { return nullptr; }
  void SetServerEngine(TzbBaseServerEngine*) override {}
  void IterateFunctions(const TzbSqlFunctionIterator&) override {}
  void IterateResolvers(const TzbSqlResolverIterator&) override {}
  int Loads = 0, Saves = 0;
};

TCountingHub* gCurrent = nullptr;
int gAsked = 0;
TzbAbstractServerWideResolverHub* CurrentHub() {
  ++gAsked;
  return gCurrent;
}

TEST(SqlFunctionServices, HubIsNilWithoutAnSqlEngineAndAskedAnewOtherwise) {
  EXPECT_EQ(zbGetServerWideResolverHub(), nullptr);

  TCountingHub first, second;
  gCurrent = &first;
  zbSetServerWideResolverHubSource(&CurrentHub);
  zbGetServerWideResolverHub()->LoadFromStorage();
  // The source is asked on every call, so a hub made anew is the one seen.
  gCurrent = &second;
  zbGetServerWideResolverHub()->SaveToStorage();
  EXPECT_EQ(gAsked, 2);
  EXPECT_EQ(first.Loads, 1);
  EXPECT_EQ(second.Saves, 1);

  zbSetServerWideResolverHubSource(nullptr);
  EXPECT_EQ(zbGetServerWideResolverHub(), nullptr);
}

}  // namespace

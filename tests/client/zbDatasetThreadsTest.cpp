// Two threads, each with its own session and dataset on one table, post,
// edit and lock records at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "tests/client/zbDatasetTestSupport.h"

namespace {

using namespace zbDatasetTesting;

class DatasetThreadsTest : public DatasetTest {
 protected:
  void CreateKeyed() {
    TzbDataDictionary dictionary;
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, false);
    fields->AddField("Name", "", zbtNullString, 20, 0, false);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dictionary.EnsureIndicesDescriptor()
            ->AddIndex("ByID", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("ID");
    fDatabase->CreateTable(false, "K", "", &dictionary, tsPersistent);
  }
};

void Append(TTestTable& aTable, int32_t aId, const std::string& aName) {
  aTable.Append();
  aTable.FieldByName("ID")->SetAsInteger(aId);
  aTable.FieldByName("Name")->SetAsString(aName);
  aTable.Post();
}

TEST_F(DatasetThreadsTest, TwoSessionsPostAndLockAtOnce) {
  CreateKeyed();
  auto session2 = NewSession("S2");
  auto database2 = NewDatabase(*session2, "D2");
  database2->Open();
  TTestTable first(fDatabase.get(), "K");
  TTestTable second(database2.get(), "K");
  for (TTestTable* table : {&first, &second}) {
    table->IndexName = "ByID";
    table->Modifiable = true;
    // Posts wait for each other's short table locks.
    table->SetTimeout(30000);
    table->Open();
  }
  Append(first, 0, "shared");

  std::promise<void> locked, tried;
  std::future<void> lockedFuture = locked.get_future(), triedFuture = tried.get_future();
  uint32_t refused = 0;
  std::string firstError, secondError;
  // Each thread inserts and edits its own rows while the other does; in
  // the middle the first holds the shared row's lock and the second tries
  // to edit it.
  auto work = [](TTestTable& aTable, int32_t aBase, std::string& aError, const std::function<void()>& aMiddle) {
    try {
      for (int32_t i = 1; i <= 40; ++i) Append(aTable, aBase + i, "new");
      aMiddle();
      for (int32_t i = 1; i <= 40; i += 3) {
        GoTo(aTable, aBase + i);
        aTable.Edit();
        aTable.FieldByName("Name")->SetAsString("edited");
        aTable.Post();
      }
    } catch (const std::exception& e) {
      aError = e.what();
    }
  };
  // A side that fails before its part still lets the other go on.
  auto release = [](std::promise<void>& aPromise) {
    try {
      aPromise.set_value();
    } catch (const std::future_error&) {
    }
  };
  const std::function<void()> middleA = [&] {
    GoTo(first, 0);
    first.Edit();
    release(locked);
    EXPECT_EQ(triedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    first.FieldByName("Name")->SetAsString("first");
    first.Post();
  };
  const std::function<void()> middleB = [&] {
    EXPECT_EQ(lockedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    GoTo(second, 0);
    // The held record lock refuses at once.
    second.SetTimeout(0);
    refused = CodeOf([&] { second.Edit(); });
    second.SetTimeout(30000);
    release(tried);
  };
  std::thread a([&] {
    work(first, 100, firstError, middleA);
    release(locked);
  });
  std::thread b([&] {
    work(second, 200, secondError, middleB);
    release(tried);
  });
  b.join();
  a.join();
  EXPECT_EQ(firstError, "");
  EXPECT_EQ(secondError, "");
  EXPECT_EQ(refused >> 8, 0x28u) << refused;

  second.Refresh();
  std::map<int32_t, std::string> rows;
  for (second.First(); !second.Eof(); second.Next())
    rows[second.FieldByName("ID")->AsInteger()] = second.FieldByName("Name")->AsString();
  ASSERT_EQ(rows.size(), 81u);
  EXPECT_EQ(rows[0], "first");
  for (int32_t base : {100, 200})
    for (int32_t i = 1; i <= 40; ++i) EXPECT_EQ(rows[base + i], (i - 1) % 3 == 0 ? "edited" : "new") << base + i;
}

}  // namespace

// Two remote sessions of one engine on two threads over one TCP transport,
// while an in-process session writes to the table they use: each thread
// gets its own replies, none lost and none of the other's.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/zbreRemoteEndToEnd.h"

namespace {

using RemoteSessionThreads = zbreTest::TRemoteEndToEndTest;

TEST_F(RemoteSessionThreads, TwoSessionsOnTwoThreadsGetTheirOwnReplies) {
  TzbServerBaseTable* table = nullptr;
  uint16_t recordSize = 0, bmSize = 0;
  MakeTable("Shared", table, recordSize, bmSize);
  std::atomic<int> running{2};
  auto client = [&](const std::string aName, std::vector<std::string>* aFailures) {
    TzbAbstractSession* session = nullptr;
    if (fRemote->SessionOpen(session, aName, "secret", "", 10000) != 0) {
      aFailures->push_back("logon");
      running.fetch_sub(1);
      return;
    }
    TzbAbstractDatabase* database = nullptr;
    if (session->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000) != 0)
      aFailures->push_back("open");
    for (int i = 0; database && i < 100 && aFailures->empty(); ++i) {
      const std::string mine = aName + std::to_string(i);
      std::string value;
      if (session->OptionSet("Mine", mine) != 0 || session->OptionGet("Mine", value) != 0 || value != mine)
        aFailures->push_back("option " + mine + " read " + value);
      bool exists = false;
      if (database->TableExists("Shared", "", exists, false) != 0 || !exists) aFailures->push_back("exists");
      TzbDataDictionary dictionary;
      if (database->TableGetDictionary("Shared", "", &dictionary) != 0 ||
          dictionary.FieldsDescriptor()->FieldCount() != 3)
        aFailures->push_back("dictionary");
      int32_t level = 0;
      if (database->TransactionStart(false, false) != 0 || database->TransactionGetLevel(level) != 0 ||
          level != 0 || database->TransactionCommit() != 0)
        aFailures->push_back("transaction");
    }
    delete database;
    delete session;
    running.fetch_sub(1);
  };
  std::vector<std::string> firstFailures, secondFailures;
  std::thread first(client, "first", &firstFailures);
  std::thread second(client, "second", &secondFailures);
  // The in-process writer, until both clients are done (bounded all the same).
  for (int32_t i = 0; running.load() > 0 && i < 2000; ++i) Fill(table, {{"w", i, i}});
  first.join();
  second.join();
  EXPECT_TRUE(firstFailures.empty()) << firstFailures.front();
  EXPECT_TRUE(secondFailures.empty()) << secondFailures.front();
}

}  // namespace

// Caching BLOB handlers of several sessions at once: each makes its cache
// table from the one shared dictionary and posts its edits to one table.

#include <gtest/gtest.h>

#include <thread>

#include "tests/engine/zbsrBlobTestSupport.h"

namespace zbBlobTest {
namespace {

using BlobHandlerThreadTest = TBlobCursorTest;

// Four threads each write one stored BLOB through a cursor on their own session's database and
// post the record, and the main thread checks the outcome after joining them. Sessions, databases
// and records are set up before the first thread starts, so the threads meet in the table and the
// engine beneath it.
TEST_F(BlobHandlerThreadTest, SessionsEditStoredBlobsOnTheirOwnCopiesAtOnce) {
  constexpr int kThreads = 4;
  std::vector<int64_t> blobs;
  for (int i = 0; i < kThreads; ++i) blobs.push_back(StoredRecord(i + 1, "old"));
  std::vector<TzbServerDatabase*> databases(kThreads, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "user" + std::to_string(i)), 0u);
    ASSERT_EQ(OpenPath(databases[i], fTemp.Path(), omReadWrite, smShared, session), 0u);
  }
  // Starting at 1 makes a thread that returns early, without a cursor, count as failed. Each
  // thread writes its own element, so no lock is needed.
  std::vector<uint32_t> results(kThreads, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      TzbServerTableCursor* cursor = nullptr;
      if (OpenCursor(cursor, "Blobs", omReadWrite, smShared, databases[i]) != 0) return;
      // "new 0" has 5 bytes against the 3 of "old", so the write at offset 0 replaces the whole
      // content.
      const std::string content = "new " + std::to_string(i);
      uint32_t result = cursor->SwitchToIndex("ById", -1, false);
      std::vector<uint8_t> record = Rec(i + 1, 0);
      if (result == 0) result = cursor->RecordGetForKey(1, 0, false, record.data(), record.data(), true, true);
      if (result == 0)
        result = cursor->BlobWrite(kData, blobs[i], 0, static_cast<uint32_t>(content.size()), content.data());
      if (result == 0) result = cursor->RecordModify(record.data(), false);
      results[i] = result;
      FreeCursor(cursor);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0u) << i;
    EXPECT_EQ(Stored(blobs[i]), "new " + std::to_string(i));
    TzbAbstractServerObject::FreeObject(databases[i]);
  }
}

}  // namespace
}  // namespace zbBlobTest

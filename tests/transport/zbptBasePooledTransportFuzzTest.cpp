// A short, repeatable run of the pooled transport's dispatch fuzz entries:
// messages built from a seeded generator that favours the values the
// dispatch decides on (types, versions, flags, compressors, error blocks,
// lengths that lie), on unregistered and registered connections; and the
// inputs the coverage-guided fuzzer found, fed through the same entry.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/zbllCompressor.h"
#include "tests/transport/fuzz/zbptPooledTransportFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

void Append(std::vector<uint8_t>& aOut, const void* aData, size_t aLength) {
  const auto* bytes = static_cast<const uint8_t*>(aData);
  aOut.insert(aOut.end(), bytes, bytes + aLength);
}

// One message: header and body as they might come off the wire.
void AppendMessage(TGenerator& aGen, std::vector<uint8_t>& aOut) {
  static const uint8_t kTypes[] = {1, 1, 1, 3, 3, 2, 10, 11, 12, 20, 21, 22, 30, 31, 254, 255, 0, 99};
  static const uint8_t kVersions[] = {2, 2, 2, 1, 0, 3, 200};
  static const uint8_t kCompressors[] = {0, 0, 0, 1, 9, 10, 11, 255};
  TzbBaseHeader header;
  header.bhTransportID = aGen.Below(4) == 0 ? aGen.Next() : 0;
  header.bhSessionID = aGen.Below(4) == 0 ? aGen.Next() : 0;
  header.bhVersion = aGen.Pick(kVersions);
  header.bhThreadPriority = static_cast<int8_t>(aGen.Next());
  header.bhFlags = static_cast<uint8_t>(aGen.Below(4) == 0 ? aGen.Next() : aGen.Below(4));
  header.bhReserved3 = static_cast<uint8_t>(aGen.Below(4));
  header.bhMsgID = aGen.Below(3) == 0 ? aGen.Next() : 1 + aGen.Below(3);
  header.bhMsgType = aGen.Pick(kTypes);
  header.bhErrorCode = static_cast<uint16_t>(aGen.Below(3) == 0 ? aGen.Next() : 0);

  std::vector<uint8_t> body;
  if (header.bhFlags & mhfErrorMessage) {
    // An error block whose count fits, or lies.
    const uint32_t chars = aGen.Below(8);
    const uint32_t count = aGen.Below(4) == 0 ? aGen.Next() : chars;
    uint8_t countBytes[4];
    zbPutUInt32(countBytes, count);
    Append(body, countBytes, 4);
    for (uint32_t i = 0; i < chars * ((header.bhFlags & mhfErrorMessageIsUnicode) ? 2 : 1); ++i)
      body.push_back(static_cast<uint8_t>('a' + aGen.Below(26)));
  }
  const uint32_t plainLength = aGen.Below(5) == 0 ? aGen.Below(70000) : aGen.Below(600);
  std::vector<uint8_t> plain(plainLength);
  for (uint8_t& b : plain) b = static_cast<uint8_t>(aGen.Below(3) == 0 ? aGen.Next() : 'q');
  header.bhCompressType = aGen.Pick(kCompressors);
  if (header.bhCompressType != 0 && aGen.Below(3) != 0) {
    TzbMessageBuffer buffer;
    const TzbWireBody wire = zbCompressBody(header.bhCompressType, 0, plain.data(), plainLength, buffer);
    Append(body, wire.Data, wire.Length);
    header.bhUncompressedSize = wire.UncompressedSize;
    // Sometimes a size that does not match what the body restores to.
    if (aGen.Below(4) == 0) header.bhUncompressedSize = aGen.Below(2) ? aGen.Next() : plainLength + 1;
  } else {
    Append(body, plain.data(), plain.size());
    header.bhUncompressedSize = aGen.Below(6) == 0 ? aGen.Next() : 0;
  }
  header.bhLength = static_cast<uint32_t>(zbHeaderSize + body.size());
  if (aGen.Below(8) == 0) header.bhLength = aGen.Next();  // a length that lies
  const TzbHeaderBytes bytes = zbEncodeHeader(header);
  Append(aOut, bytes.data(), bytes.size());
  Append(aOut, body.data(), body.size());
}

TEST(PooledFuzzThreads, DispatchSurvivesGeneratedMessagesAndAnswersEachAtMostOnce) {
  zbPooledFuzz::TFuzzServer fuzz;
  TGenerator gen(0x5EED);
  for (int input = 0; input < 400; ++input) {
    std::vector<uint8_t> data;
    const int messages = 1 + static_cast<int>(gen.Below(5));
    for (int m = 0; m < messages; ++m) AppendMessage(gen, data);
    // Now and then a torn tail.
    if (gen.Below(4) == 0) data.resize(data.size() - gen.Below(static_cast<uint32_t>(data.size())));
    zbPooledFuzz::FeedMessages(*fuzz.Server, data.data(), data.size(), input % 2 == 1);
  }
  // Everything the inputs opened went again.
  EXPECT_EQ(fuzz.Server->ServerConnectionCount(), 0);
  // The registered inputs reached the command handler.
  EXPECT_GT(fuzz.Handler->Processed, 0);
}

// Runs aWork on its own thread and waits for it at most 30 s: a run that
// does not end is a failure, and its thread and aKeep are left behind so
// that the other tests still run.
template <class F>
bool EndsInTime(F aWork, std::shared_ptr<void> aKeep) {
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
  };
  auto state = std::make_shared<TState>();
  std::thread worker([state, aWork, aKeep] {
    aWork();
    std::lock_guard guard(state->Lock);
    state->Finished = true;
    state->Done.notify_all();
  });
  std::unique_lock lock(state->Lock);
  if (state->Done.wait_for(lock, std::chrono::seconds(30), [&] { return state->Finished; })) {
    lock.unlock();
    worker.join();
    return true;
  }
  worker.detach();
  // Never freed: the hung thread still uses it.
  static auto* sKept = new std::vector<std::shared_ptr<void>>();
  sKept->push_back(std::move(aKeep));
  return false;
}

// Inputs the fuzzer of registered connections found (its corpus keeps them
// too, under tests/transport/fuzz/corpus/pooled_registered).
struct TFoundInput {
  const char* Name;
  std::vector<uint8_t> Bytes;
};

const TFoundInput kRegisteredFindings[] = {
    // Two callback requests on one connection, each naming its own record;
    // the connection's last release then waited for its record forever.
    {"disconnect-hang",
     {0x3c, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x3c, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00,
      0x3c, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x3c, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a}},
};

TEST(PooledFuzzThreads, FoundInputsOfRegisteredConnectionsEndAndLeaveNothingBehind) {
  for (const TFoundInput& input : kRegisteredFindings) {
    SCOPED_TRACE(input.Name);
    auto fuzz = std::make_shared<zbPooledFuzz::TFuzzServer>();
    TzbBasePooledTransport& server = *fuzz->Server;
    const std::vector<uint8_t>& bytes = input.Bytes;
    // What the fuzzer's Registered entry does, on a server of this test.
    ASSERT_TRUE(EndsInTime(
        [&server, &bytes] { zbPooledFuzz::FeedMessages(server, bytes.data(), bytes.size(), true); }, fuzz))
        << "the input did not end within 30 s";
    EXPECT_EQ(server.ServerConnectionCount(), 0);
    EXPECT_EQ(server.RemoteTransportCount(), 0);
    EXPECT_EQ(server.RemoteSessionCount(), 0);
  }
}

// A connection that is a callback connection already is refused a second
// time with 9986, and still goes with its last release.
TEST(PooledFuzzThreads, ASecondCallbackRequestOnOneConnectionIsRefused9986) {
  auto fuzz = std::make_shared<zbPooledFuzz::TFuzzServer>();
  TzbBasePooledTransport& server = *fuzz->Server;
  auto* connection = zbNew<zbPooledFuzz::TFuzzConnection>(&server);
  uint8_t interval[4];
  zbPutUInt32(interval, 0);
  const auto registered =
      zbPooledFuzz::DeliverFrame(server, *connection, 0, 0, 1, zbmtRegisterTransport, interval, sizeof interval);
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_EQ(registered[0].Header.bhErrorCode, 0);
  const TzbTransportID id = registered[0].Header.bhTransportID;
  const uint16_t expected[] = {0, 9986, 9986};
  for (const uint16_t error : expected) {
    const auto answers = zbPooledFuzz::DeliverFrame(server, *connection, id, 0, 2, zbmtSetCallback, nullptr, 0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.bhMsgType, zbmtCallbackSet);
    EXPECT_EQ(answers[0].Header.bhErrorCode, error);
  }
  EXPECT_EQ(connection->Holds(), 1);
  ASSERT_TRUE(EndsInTime(
      [connection] {
        connection->ForceDisconnect();
        connection->Unhold();
      },
      fuzz));
  EXPECT_EQ(server.ServerConnectionCount(), 0);
  EXPECT_EQ(server.RemoteTransportCount(), 0);
}

}  // namespace

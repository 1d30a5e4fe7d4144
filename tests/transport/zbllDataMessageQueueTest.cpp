// The reply queue and its split of combined replies, on golden bodies.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "transport/zbllDataMessageQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TOut {
  TzbMsgID Msg;
  uint32_t Code;
  Bytes Data;
  bool operator==(const TOut&) const = default;
};

// A part's header: id, length with the header, code; little-endian.
Bytes Part(uint32_t aId, uint32_t aLength, uint32_t aCode, const Bytes& aData = {}) {
  Bytes out(12);
  std::memcpy(out.data(), &aId, 4);
  std::memcpy(out.data() + 4, &aLength, 4);
  std::memcpy(out.data() + 8, &aCode, 4);
  out.insert(out.end(), aData.begin(), aData.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> aParts) {
  Bytes out;
  for (const Bytes& p : aParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<TOut> Drain(TzbDataMessageQueue& aQueue) {
  std::vector<TOut> out;
  while (TzbDataMessage* m = aQueue.Pop()) {
    const auto* d = static_cast<const uint8_t*>(m->dmData);
    out.push_back({m->dmMsg, m->dmErrorCode, d ? Bytes(d, d + m->dmDataLen) : Bytes()});
    if (!d) EXPECT_EQ(m->dmDataLen, 0);
    zbFreeDataMessage(m);
  }
  return out;
}

TEST(DataMessageQueue, CombinedRepliesSplitIntoTheirPartsAheadOfLaterMessages) {
  struct TCase {
    const char* Name;
    Bytes Body;
    std::vector<TOut> Parts;
  };
  const TCase cases[] = {
      {"empty body", {}, {}},
      {"two parts", Join({Part(801, 15, 0, {1, 2, 3}), Part(785, 16, 0, {4, 5, 6, 7})}),
       {{801, 0, {1, 2, 3}}, {785, 0, {4, 5, 6, 7}}}},
      {"first part failed", Join({Part(801, 12, 8706), Part(785, 13, 0, {9})}), {{801, 8706, {}}}},
      {"later part failed", Join({Part(801, 12, 0), Part(785, 12, 9986), Part(817, 13, 0, {7})}),
       {{801, 0, {}}, {785, 9986, {}}, {817, 0, {7}}}},
      {"length 12 has no data", Part(802, 12, 0), {{802, 0, {}}}},
      {"length below 12 ends the walk", Join({Part(801, 13, 0, {1}), Part(785, 11, 0)}), {{801, 0, {1}}}},
      {"length past the body ends the walk", Join({Part(801, 13, 0, {1}), Part(785, 40, 0, {2, 2})}),
       {{801, 0, {1}}}},
      {"a header cut short", Join({Part(801, 12, 0), Bytes{1, 2, 3, 4, 5}}), {{801, 0, {}}}},
  };
  int dummy = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbDataMessageQueue queue;
    TObject* source = reinterpret_cast<TObject*>(&dummy);
    queue.Push(source, nmCombinedReply, 7, 0, 0, c.Body.data(), static_cast<int64_t>(c.Body.size()));
    queue.Push(source, 1025, 7, 0, 0, "zz", 2);
    std::vector<TOut> expected = c.Parts;
    expected.push_back({1025, 0, {'z', 'z'}});
    TzbDataMessage* first = queue.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dmSource, source);
    EXPECT_EQ(first->dmSessionID, 7u);
    std::vector<TOut> got;
    const auto* d = static_cast<const uint8_t*>(first->dmData);
    got.push_back({first->dmMsg, first->dmErrorCode, d ? Bytes(d, d + first->dmDataLen) : Bytes()});
    zbFreeDataMessage(first);
    for (TOut& o : Drain(queue)) got.push_back(o);
    EXPECT_EQ(got, expected);
  }
}

TEST(DataMessageQueue, AnEmptyCombinedReplyAloneYieldsNothingAndDataOfLengthZeroIsNotKept) {
  TzbDataMessageQueue queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  queue.Push(nullptr, nmCombinedReply, 1, 0, 0, nullptr, 0);
  EXPECT_EQ(queue.Pop(), nullptr);
  queue.Push(nullptr, 500, 1, 0, 0, "abc", 0);
  TzbDataMessage* m = queue.Pop();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dmData, nullptr);
  zbFreeDataMessage(m);
  // What is still queued goes with the queue.
  queue.Push(nullptr, 501, 1, 0, 0, "abc", 3);
  queue.Push(nullptr, nmCombinedReply, 1, 0, 0, nullptr, 0);
}

TEST(DataMessageQueue, APartWithoutDataIsItsHeaderAndZerosAndTheNextStartsBehindIt) {
  Bytes buffer(40, 0xEE);
  uint8_t* end = zbWriteSubMessage(buffer.data(), 802, 9986, nullptr, 8);
  ASSERT_EQ(end, buffer.data() + 20);
  end = zbWriteSubMessage(end, 785, 0, nullptr, 0);
  ASSERT_EQ(end, buffer.data() + 32);
  const Bytes golden = {0x22, 0x03, 0, 0, 20, 0, 0, 0, 0x02, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0x11, 0x03, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(buffer, golden);
}

// Random bodies, run under the address checker: every part read lies inside
// the body, whatever its length fields say.
TEST(DataMessageQueue, RandomCombinedBodiesAreReadWithinTheirBytes) {
  std::mt19937 random(94);
  for (int round = 0; round < 2000; ++round) {
    Bytes body(random() % 64);
    for (uint8_t& b : body) b = static_cast<uint8_t>(random());
    // Lengths near the edges make the walk go on.
    for (size_t at = 4; at + 4 <= body.size(); at += 12 + random() % 8) {
      const uint32_t length = 12 + random() % 20;
      std::memcpy(body.data() + at, &length, 4);
    }
    // A block of exactly the body's size, so a read past it is seen.
    auto* block = static_cast<uint8_t*>(zbGetMemPtr(static_cast<int64_t>(body.size()) + 1));
    if (!body.empty()) std::memcpy(block, body.data(), body.size());
    TzbDataMessageQueue queue;
    queue.Push(nullptr, nmCombinedReply, 0, 0, 0, block, static_cast<int64_t>(body.size()));
    zbFreeMem(block);
    size_t total = 0;
    for (const TOut& o : Drain(queue)) total += o.Data.size() + 12;
    EXPECT_LE(total, body.size());
  }
}

}  // namespace

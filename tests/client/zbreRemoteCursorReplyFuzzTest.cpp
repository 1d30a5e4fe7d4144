// A short, repeatable run of the cursor reply fuzz entry: every record, key,
// bookmark, batch, BLOB and filter reply reader of the remote cursor gets
// valid replies cut short, lengthened and with bytes changed, plain, as a
// combined reply and followed by bookmarks of about the cursor's size, into
// buffers exactly as large as the calls say.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/client/fuzz/zbreCursorReplyFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

using namespace zbreTest;

// Replies of the sizes the readers ask for, to cut, lengthen and change.
std::vector<Bytes> ValidReplies() {
  zbreFuzz::TCursorWorld& world = zbreFuzz::CursorWorld();
  return {
      {},
      world.Stored(5),
      Bytes(world.BmSize(), 0x11),
      U32(7),
      U64(9),
      Bytes{0xFF},
      Packed({U32(0x52), U32(0)}),
      Tagged({I(3)}),
      Bytes(16, 'b'),
  };
}

void Feed(uint8_t aOperation, uint8_t aHow, const Bytes& aBody) {
  Bytes input = {aOperation, aHow};
  input.insert(input.end(), aBody.begin(), aBody.end());
  zbreFuzz::CursorReply(input.data(), input.size());
}

TEST(RemoteCursorReplyFuzz, EveryReaderWithEveryCutAndGrowthOfAValidReply) {
  const size_t operations = zbreFuzz::CursorWorld().Operations.size();
  const std::vector<Bytes> replies = ValidReplies();
  for (unsigned op = 0; op < operations; ++op)
    for (const Bytes& reply : replies)
      for (size_t size = 0; size <= reply.size() + 2; ++size) {
        Bytes body(reply.begin(), reply.begin() + std::min(size, reply.size()));
        body.resize(size, 0x7E);
        for (uint8_t how : {0x00, 0x20, 0x18, 0x17, 0x19}) Feed(static_cast<uint8_t>(op), how, body);
        if (size == reply.size())
          for (uint8_t how : {0x40, 0x80}) Feed(static_cast<uint8_t>(op), how, body);
      }
}

TEST(RemoteCursorReplyFuzz, EveryReaderWithGeneratedReplies) {
  const size_t operations = zbreFuzz::CursorWorld().Operations.size();
  const std::vector<Bytes> replies = ValidReplies();
  TGenerator gen(20261229);
  for (int i = 0; i < 4000; ++i) {
    Bytes body;
    if (gen.Below(2)) {
      body = replies[gen.Below(static_cast<uint32_t>(replies.size()))];
      for (uint32_t n = 1 + gen.Below(3); n > 0 && !body.empty(); --n)
        body[gen.Below(static_cast<uint32_t>(body.size()))] = static_cast<uint8_t>(gen.Next());
    } else {
      for (uint32_t n = gen.Below(3) ? gen.Below(40) : gen.Below(300); n > 0; --n)
        body.push_back(static_cast<uint8_t>(gen.Below(4) ? gen.Below(4) : gen.Next()));
    }
    static const uint8_t kHows[] = {0x00, 0x00, 0x20, 0x40, 0x80, 0x18, 0x1F, 0x10};
    Feed(static_cast<uint8_t>(gen.Below(static_cast<uint32_t>(operations))), gen.Pick(kHows), body);
  }
}

}  // namespace

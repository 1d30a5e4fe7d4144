// A short, repeatable run of the request readers' fuzz entry: requests built
// from a seeded generator that favours what the readers decide on (fixed
// records of about their size, value streams of the tags they expect, block
// sizes that lie, short strings that claim more than the body holds).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/command/fuzz/zbCommandFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

void AppendValue(TGenerator& aGen, zbCommandFake::TValues& aValues) {
  switch (aGen.Below(10)) {
    case 0: aValues.Integer(static_cast<int32_t>(aGen.Next())); break;
    case 1: aValues.Integer(static_cast<int32_t>(aGen.Below(40))); break;
    case 2: aValues.Boolean(aGen.Below(2) != 0); break;
    case 3: aValues.String(std::string(aGen.Below(300), 'a')); break;
    case 4: aValues.WideString(std::u16string(aGen.Below(20), u'w')); break;
    case 5: aValues.Block(std::vector<uint8_t>(aGen.Below(64), static_cast<uint8_t>(aGen.Next()))); break;
    case 6: aValues.ListBegin(); break;
    case 7: aValues.ListEnd(); break;
    case 8:  // a second object, for the entry to fill in
      aValues.Integer(static_cast<int32_t>(aGen.Below(2) ? zbCommandFuzz::kCursorPlaceholder
                                                         : zbCommandFuzz::kDatabasePlaceholder));
      break;
    default: aValues.Int64(static_cast<int64_t>(aGen.Next()) << 20); break;
  }
}

std::vector<uint8_t> MakeInput(TGenerator& aGen) {
  std::vector<uint8_t> input = {static_cast<uint8_t>(aGen.Next()), static_cast<uint8_t>(aGen.Next())};
  static const uint32_t kSizes[] = {0, 1, 3, 4, 5, 8, 9, 12, 13, 14, 18, 19, 256, 266, 512, 518, 768, 600};
  switch (aGen.Below(3)) {
    case 0: {  // a fixed record of about a layout's size, small numbers favoured
      const uint32_t size = aGen.Pick(kSizes) + aGen.Below(3);
      for (uint32_t i = 0; i < size; ++i)
        input.push_back(static_cast<uint8_t>(aGen.Below(3) == 0 ? aGen.Next() : aGen.Below(4)));
      break;
    }
    case 1: {  // a value stream
      zbCommandFake::TValues values;
      const uint32_t count = aGen.Below(8);
      for (uint32_t i = 0; i < count; ++i) AppendValue(aGen, values);
      const std::vector<uint8_t> bytes = values.Get();
      input.insert(input.end(), bytes.begin(), bytes.end());
      // Sometimes cut short.
      if (aGen.Below(4) == 0 && input.size() > 2) input.resize(2 + aGen.Below(static_cast<uint32_t>(input.size() - 2)));
      break;
    }
    default: {  // noise
      const uint32_t size = aGen.Below(80);
      for (uint32_t i = 0; i < size; ++i) input.push_back(static_cast<uint8_t>(aGen.Next()));
      break;
    }
  }
  return input;
}

TEST(CommandFuzz, EveryRequestIsAnsweredOnceWhateverItsBody) {
  TGenerator gen(20261218);
  for (int i = 0; i < 3000; ++i) {
    const std::vector<uint8_t> input = MakeInput(gen);
    zbCommandFuzz::Request(input.data(), input.size());
  }
}

TEST(CommandFuzz, EveryIdWithEveryPlacingOfTheObjectIdAndAnEmptyBody) {
  const size_t ids = zbCommandFuzz::World().IDs.size();
  for (unsigned id = 0; id < ids; ++id)
    for (unsigned mode = 0; mode < 8; ++mode) {
      const uint8_t input[2] = {static_cast<uint8_t>(id), static_cast<uint8_t>(mode)};
      zbCommandFuzz::Request(input, sizeof(input));
    }
}

// The entry puts the id of the object each family addresses in front: the
// task requests reach a task and the table requests of 0x7xx (and the old
// close 8703) a database; a second object is named by a placeholder. Their
// readers run on to the call and the reply instead of stopping at 9990.
TEST(CommandFuzz, TaskTableAndSecondObjectRequestsReachTheObjectsTheyName) {
  struct Case {
    TzbMsgID Id;
    uint8_t Mode;  // 1: the id over a fixed record, 2: as the first value; 8: placeholders filled
    std::vector<uint8_t> Body;
    size_t ReplySize;
  };
  const std::vector<uint8_t> pw = zbCommandFake::TValues().String("Orders").WideString(u"pw");
  const std::vector<Case> cases = {
      {1281, 1, std::vector<uint8_t>(4), 26},
      {1282, 1, std::vector<uint8_t>(4), 0},
      {1825, 2, pw, 1},
      {1816, 2, pw, 0},
      {1810, 2, pw, 4},
      {8703, 1, std::vector<uint8_t>(4), 0},
      {1535, 1, std::vector<uint8_t>(4), 0},
      // Second objects named by placeholders.
      {514, 2 | 8,
       zbCommandFake::TValues().Boolean(false).Boolean(false).Integer(2)
           .Integer(static_cast<int32_t>(zbCommandFuzz::kCursorPlaceholder))
           .Integer(static_cast<int32_t>(zbCommandFuzz::kCursorPlaceholder)),
       0},
      {540, 2 | 8,
       zbCommandFake::TValues().String("Orders").WideString(u"pw")
           .Integer(static_cast<int32_t>(zbCommandFuzz::kDatabasePlaceholder)),
       4},
      {770, 1 | 8, zbCommandFake::TFixed().U32(0).U32(zbCommandFuzz::kCursorPlaceholder), 0},
  };
  const std::vector<TzbMsgID>& ids = zbCommandFuzz::World().IDs;
  for (const Case& c : cases) {
    const auto at = std::find(ids.begin(), ids.end(), c.Id);
    ASSERT_NE(at, ids.end()) << c.Id;
    std::vector<uint8_t> input = {static_cast<uint8_t>(at - ids.begin()), c.Mode};
    input.insert(input.end(), c.Body.begin(), c.Body.end());
    const zbCommandFake::TReply reply = zbCommandFuzz::Request(input.data(), input.size());
    EXPECT_EQ(reply.MsgID, c.Id);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_EQ(reply.Data.size(), c.ReplySize) << c.Id;
  }
  // 1283 with nothing behind the task id: the status as a value stream.
  const auto at = std::find(ids.begin(), ids.end(), TzbMsgID{1283});
  ASSERT_NE(at, ids.end());
  const uint8_t input[2] = {static_cast<uint8_t>(at - ids.begin()), 2};
  const zbCommandFake::TReply reply = zbCommandFuzz::Request(input, sizeof(input));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_FALSE(reply.Data.empty());
}

}  // namespace

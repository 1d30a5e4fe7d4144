#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

// Every id the Parts list for the handler's request families.
const std::vector<TzbMsgID> kListedIDs = {
    // session
    257, 258, 259, 260, 261, 262, 263, 264, 265, 273, 274, 289, 290, 305, 321, 322, 323, 337, 353, 497, 498,
    // database
    550, 561, 562, 593, 594, 595, 609,
    // cursor positioning
    769, 770, 771, 772, 785, 786, 787, 790, 791, 961, 993, 1008, 1023,
    // cursor records
    801, 802, 803, 884, 817, 818, 819, 833, 834, 849, 850, 897, 901, 898, 899, 902, 900,
    // create-instance of the other families
    1249, 1505, 2401};

TEST(CommandDispatch, EveryListedIdHasItsMethodAndNoOtherDoes) {
  std::set<TzbMsgID> listed(kListedIDs.begin(), kListedIDs.end());
  const std::vector<TzbMsgID> ids = TzbServerCommandHandler::MessageIDs();
  EXPECT_EQ(std::set<TzbMsgID>(ids.begin(), ids.end()), listed);
  for (TzbMsgID id : kListedIDs) {
    EXPECT_NE(TzbServerCommandHandler::FindMessageMethod(id), nullptr) << id;
    const char* name = TzbServerCommandHandler::MessageLogName(id);
    ASSERT_NE(name, nullptr) << id;
    EXPECT_NE(std::string(name).rfind("nm", 0), 0u) << id;
  }
  EXPECT_STREQ(TzbServerCommandHandler::MessageLogName(1023), "CursorClose");
  EXPECT_STREQ(TzbServerCommandHandler::MessageLogName(289), "SessionDatabaseOpen");
  for (TzbMsgID id : {255u, 256u, 416u, 2560u, 4608u, 5356u, 65535u})
    EXPECT_EQ(TzbServerCommandHandler::FindMessageMethod(id), nullptr) << id;
}

TEST(CommandDispatch, AnIdWithoutAMethodThatNoPluginTakesIsAnswered15522) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  for (TzbMsgID id : {416u, 2560u, 4608u, 5360u, 12345u}) {
    const auto replies = h.Send(session, id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0].ErrorCode, zbErr::MessageUnrecognized) << id;
  }
  EXPECT_TRUE(h.Engine->Calls.Empty());
}

TEST(CommandDispatch, EveryListedIdIsAnsweredOnceWithItsOwnId) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  for (TzbMsgID id : kListedIDs) {
    const auto replies = h.Send(session, id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0].MsgID, id);
  }
}

}  // namespace

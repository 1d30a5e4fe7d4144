#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestSupport.h"
#include "transport/zbptBasePooledTransport.h"

using namespace zbTestMedium;

namespace {

std::vector<uint8_t> Bytes(const std::string& aText) { return std::vector<uint8_t>(aText.begin(), aText.end()); }

TEST(PooledClientThreads, ARequestIsEchoedByTheServer) {
  TTestPair pair;
  TTestScriptedServer script;
  script.Install(*pair.Server);
  pair.Start();
  EXPECT_EQ(pair.Client->TransportID(), script.ID);
  EXPECT_EQ(script.Registrations, 1);
  const TTestReply reply = zbTestRequest(*pair.Client, 300, Bytes("hello"));
  EXPECT_EQ(reply.Calls, 1);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.MsgID, 300u);
  EXPECT_EQ(reply.Data, Bytes("hello"));
}

}  // namespace

#include "remoting/zbrbTypes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <unistd.h>

#include "tests/remoting/zbrbRemotingTestSupport.h"

using namespace zbrbTest;

namespace {

TzbObjectIdentity Identity(uint32_t aServer, uint32_t aInstance) { return {Guid(aServer), Guid(aInstance)}; }

// The vtable slot a pointer to a virtual member names (the Itanium form: the
// byte offset in the table plus one).
template <class TMember>
ptrdiff_t SlotOf(TMember aMember) {
  ptrdiff_t raw;
  static_assert(sizeof(aMember) >= sizeof raw);
  std::memcpy(&raw, &aMember, sizeof raw);
  return (raw - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

}  // namespace

TEST(RemotingTypes, GuidsTravelInMemoryOrder) {
  const TGUID guid{"{01020304-0506-0708-090A-0B0C0D0E0F10}"};
  const std::vector<uint8_t> bytes = Written([&](IzbWriter& aWriter) { aWriter.WriteGuid(guid); });
  const std::vector<uint8_t> expected = {10, 16, 0, 0, 0, 4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(bytes, expected);
}

TEST(RemotingTypes, RoutingPathsOnTheWire) {
  // Empty: the nil marker alone, read back as no path.
  EXPECT_EQ(Written([](IzbWriter& aWriter) { zbWriteRoutingPath(aWriter, {}); }), std::vector<uint8_t>{13});
  {
    TReadFrom in({13});
    TzbRoutingPath path{Identity(1, 2)};
    zbReadRoutingPath(in.Reader(), path);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(in.Left(), 0);
  }
  // One element: list, count, two 21-byte GUIDs, end.
  const std::vector<uint8_t> one =
      Written([](IzbWriter& aWriter) { zbWriteRoutingPath(aWriter, {Identity(0x11, 0x22)}); });
  ASSERT_EQ(one.size(), 46u);
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(one[1], 2);
  EXPECT_EQ(one[2], 1);
  EXPECT_EQ(one[3], 10);
  EXPECT_EQ(one[4], 16);
  EXPECT_EQ(one[8], 0x11);
  EXPECT_EQ(one[24], 10);
  EXPECT_EQ(one[29], 0x22);
  EXPECT_EQ(one[45], 0);
  // Zero elements (never written) read back as no path.
  {
    TReadFrom in({1, 2, 0, 0});
    TzbRoutingPath path{Identity(1, 2)};
    zbReadRoutingPath(in.Reader(), path);
    EXPECT_TRUE(path.empty());
  }
  // Three keep their order.
  const TzbRoutingPath three{Identity(1, 2), Identity(3, 4), Identity(5, 6)};
  TReadFrom in(Written([&](IzbWriter& aWriter) { zbWriteRoutingPath(aWriter, three); }));
  TzbRoutingPath back;
  zbReadRoutingPath(in.Reader(), back);
  EXPECT_EQ(back, three);
}

TEST(RemotingTypes, RoutingPathReaderRefusesWhatCannotBe) {
  const std::vector<uint8_t> one =
      Written([](IzbWriter& aWriter) { zbWriteRoutingPath(aWriter, {Identity(0x11, 0x22)}); });
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> tooMany = one;
  tooMany[2] = 2;  // says two, holds one
  std::vector<uint8_t> huge = {1, 4, 0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<uint8_t> negative = {1, 2, 0xFF, 0};
  std::vector<uint8_t> noEnd(one.begin(), one.end() - 1);
  std::vector<uint8_t> shortGuid = one;
  shortGuid[4] = 15;
  const TCase cases[] = {{"count beyond the bytes", tooMany}, {"a count of two billion", huge},
                         {"negative count", negative},        {"no list end", noEnd},
                         {"GUID of 15 bytes", shortGuid},     {"no list start", {2, 1}}};
  for (const TCase& c : cases) {
    TReadFrom in(c.bytes);
    TzbRoutingPath path{Identity(7, 7)};
    EXPECT_THROW(zbReadRoutingPath(in.Reader(), path), EReadError) << c.name;
  }
}

TEST(RemotingTypes, SlotsFollowTheContract) {
  // Three IInterface slots first, then the operations in their order.
  EXPECT_EQ(SlotOf(&IzbWriter::WriteValue), 3);
  EXPECT_EQ(SlotOf(&IzbWriter::WriteBoolean), 4);
  EXPECT_EQ(SlotOf(static_cast<void (IzbWriter::*)(int32_t)>(&IzbWriter::WriteInteger)), 13);
  EXPECT_EQ(SlotOf(static_cast<void (IzbWriter::*)(int64_t)>(&IzbWriter::WriteInteger)), 14);
  EXPECT_EQ(SlotOf(&IzbWriter::WriteGuid), 20);
  EXPECT_EQ(SlotOf(&IzbWriter::WriteBinary), 21);
  EXPECT_EQ(SlotOf(&IzbReader::ReadValue), 3);
  EXPECT_EQ(SlotOf(&IzbReader::ReadChar), 5);
  EXPECT_EQ(SlotOf(&IzbReader::ReadInteger), 14);
  EXPECT_EQ(SlotOf(&IzbReader::ReadBinary), 22);
  EXPECT_EQ(SlotOf(&IzbReader::NextValue), 24);
}

// Run as a child process by LocalServerIDsDifferBetweenProcesses.
TEST(RemotingTypes, LocalServerIDIsARandomGuid) {
  const TGUID& id = zbLocalServerID();
  EXPECT_NE(id, GUID_NULL);
  EXPECT_EQ(id.D3 >> 12, 4);  // version 4
  EXPECT_EQ(&id, &zbLocalServerID());
  if (std::getenv("ZB_PRINT_LOCAL_SERVER_ID")) std::printf("local-server-id=%s\n", id.ToString().c_str());
}

TEST(RemotingTypes, LocalServerIDsDifferBetweenProcesses) {
  // The shell popen starts would see itself as /proc/self/exe: name this program.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string program(self);
  auto childOf = [&] {
    const std::string command = "ZB_PRINT_LOCAL_SERVER_ID=1 '" + program +
                                "' --gtest_filter=RemotingTypes.LocalServerIDIsARandomGuid 2>&1";
    FILE* child = popen(command.c_str(), "r");
    std::string id;
    char line[512];
    while (child && std::fgets(line, sizeof line, child)) {
      const std::string text = line;
      if (text.rfind("local-server-id=", 0) == 0) id = text.substr(16, 38);
    }
    if (child) pclose(child);
    return id;
  };
  const std::string first = childOf();
  const std::string second = childOf();
  ASSERT_EQ(first.size(), 38u);
  ASSERT_EQ(second.size(), 38u);
  EXPECT_NE(first, second);
  EXPECT_NE(first, zbLocalServerID().ToString());
}

TEST(RoutingPathFuzz, RandomBytesNeverCrash) {
  std::mt19937 random(20240104);
  const std::vector<uint8_t> seed = Written([](IzbWriter& aWriter) {
    zbWriteRoutingPath(aWriter, {Identity(1, 2), Identity(3, 4)});
  });
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = seed;
    for (int e = 0; e < 3; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 4 == 0) bytes.resize(random() % (bytes.size() + 1));
    TReadFrom in(bytes);
    TzbRoutingPath path;
    try {
      zbReadRoutingPath(in.Reader(), path);
      EXPECT_LE(static_cast<int64_t>(path.size()) * zbObjectIdentityWireSize, static_cast<int64_t>(bytes.size()));
    } catch (const EReadError&) {
    }
  }
}

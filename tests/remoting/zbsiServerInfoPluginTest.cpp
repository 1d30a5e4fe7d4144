// The server information plugin over loopback TCP: the server side behind
// the real command handler, the client plugin on a remote session.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/memory/zbmmAllocator.h"
#include "platform/zbStringList.h"
#include "remoting/zbsiServerInfoPluginClient.h"
#include "remoting/zbsiServerInfoPluginMessages.h"
#include "tests/remoting/zbsiPluginTestSupport.h"

namespace {

using zbsiTest::Bytes;

// Exercises the server information plugin from both ends. Most tests run on a fixture that starts
// a server and one client session, then compare what the client plugin returns, or the raw reply
// bytes, with the server-side plugin object fInfo. Statistics come from small components that a
// test links into fInfo. The last test replaces the server with a session that returns preset
// codes and bodies, so the client's handling of errors and odd sizes can be checked alone.
const std::string kVersionText = std::string("ZorbeDB 4.1201 ") + zbBuildDescription();

// A component with the statistics a test gives it.
class TStatsComponent : public TzbComponent {
  ZB_CLASS(TStatsComponent, TzbComponent)

 public:
  // The two lists are stored without comparing their lengths, so a test can build a component with
  // more captions than values.
  TStatsComponent(const std::string& aName, std::vector<std::string> aCaptions, std::vector<std::string> aValues)
      : TzbComponent(nullptr), fCaptions(std::move(aCaptions)), fValues(std::move(aValues)) {
    SetName(aName);
    SetDisplayCategory("Tests");
  }
  void GetStatsCaptions(TStringList& aList) override {
    for (const std::string& caption : fCaptions) aList.Add(caption);
  }
  void GetStatsValues(TStringList& aList) override {
    for (const std::string& value : fValues) aList.Add(value);
  }

 private:
  std::vector<std::string> fCaptions;
  std::vector<std::string> fValues;
};

// Copies the list into a vector so that whole lists can be compared, searched and printed on
// failure.
std::vector<std::string> Lines(const TStringList& aList) {
  std::vector<std::string> lines;
  for (int i = 0; i < aList.Count(); ++i) lines.push_back(aList.Strings(i));
  return lines;
}

// The block has the full ShortStringSize however short the text is. Requests with a truncated or
// unpadded string are therefore written as byte lists in the tests.
Bytes ShortString(const std::string& aText) {
  Bytes block(zbsi::ShortStringSize);
  zbsi::TextToShortString(aText, block.data());
  return block;
}

class ServerInfoPlugin : public zbsiTest::TPluginServerTest {
 protected:
  void SetUp() override {
    TPluginServerTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // code below would go on with a half-built server.
    if (HasFatalFailure()) return;
    fClient = &AddClient("alice");
    fPlugin = std::make_unique<TzbRemoteServerInfoPlugin>(nullptr);
    fPlugin->SetName("RemoteInfo");
    fPlugin->SetTimeout(10000);
    // The session is set before the plugin is activated; calls to a plugin that is not started
    // throw, as the last test shows.
    fPlugin->SetSession(&fClient->Component());
    fPlugin->SetActive(true);
    ASSERT_EQ(fPlugin->State(), zbsStarted);
  }
  void TearDown() override {
    // The plugin uses the client's session and the statistics components are linked to fInfo, so
    // both go before the base class takes down what they refer to.
    fPlugin.reset();
    fStats.clear();
    TPluginServerTest::TearDown();
  }
  // The returned reference stays valid when more components are added: the vector may move its
  // pointers, but not the components they own.
  TStatsComponent& AddStats(const std::string& aName, std::vector<std::string> aCaptions,
                            std::vector<std::string> aValues) {
    fStats.push_back(std::make_unique<TStatsComponent>(aName, std::move(aCaptions), std::move(aValues)));
    fInfo->zbcLinkComponent(fStats.back().get());
    return *fStats.back();
  }

  zbsiTest::TClient* fClient = nullptr;
  std::unique_ptr<TzbRemoteServerInfoPlugin> fPlugin;
  std::vector<std::unique_ptr<TStatsComponent>> fStats;
};

TEST_F(ServerInfoPlugin, TheClientPluginReadsTheServersClockIdentityAndVersion) {
  TGUID first;
  TGUID second;
  ASSERT_EQ(fPlugin->GetServerGUID(first), 0u);
  // Two calls must give different GUIDs, since this request makes a new one each time, while the
  // server ID below has to repeat.
  ASSERT_EQ(fPlugin->GetServerGUID(second), 0u);
  EXPECT_NE(first, second);
  // The version is the top four bits of the 16-bit D3: 0x4968 >> 12 gives 4, for example.
  EXPECT_EQ(first.D3 >> 12, 4) << "a version 4 GUID";
  TGUID id;
  ASSERT_EQ(fPlugin->GetServerID(id), 0u);
  EXPECT_EQ(id, fInfo->ServerUniqueID());
  ASSERT_EQ(fPlugin->GetServerID(second), 0u);
  EXPECT_EQ(second, id);
  EXPECT_NE(id, TGUID());
  // Another plugin object is another server.
  TzbServerInfoPlugin restarted(nullptr);
  // This object is neither started nor linked, so its ID must already exist after construction.
  EXPECT_NE(restarted.ServerUniqueID(), id);

  int32_t version = 0;
  ASSERT_EQ(fPlugin->GetServerVersion(version), 0u);
  EXPECT_EQ(version, 41201);
  std::string text;
  ASSERT_EQ(fPlugin->GetServerVersionString(text), 0u);
  EXPECT_EQ(text, kVersionText);

  TDateTime now = 0;
  ASSERT_EQ(fPlugin->GetServerDateTime(now), 0u);
  EXPECT_GT(now, EncodeDate(2000, 1, 1));
  TzbSystemTime utc;
  ASSERT_EQ(fPlugin->GetServerSystemTime(utc), 0u);
  // Fatal, because the date fields are passed to EncodeDate next and a nonsense year should stop
  // the test here.
  ASSERT_GE(utc.wYear, 2000);
  // The fields describe one valid UTC instant, the day of week included.
  const TDateTime date = EncodeDate(utc.wYear, utc.wMonth, utc.wDay);
  // Day 0, 1899-12-30, was a Saturday (6).
  EXPECT_EQ(utc.wDayOfWeek, (static_cast<int64_t>(date) + 6) % 7);
  EXPECT_LT(utc.wHour, 24);
  EXPECT_LT(utc.wMinute, 60);
  // Allows 60, the value of a leap second.
  EXPECT_LT(utc.wSecond, 61);
  EXPECT_LT(utc.wMilliseconds, 1000);
}

TEST_F(ServerInfoPlugin, FixedRepliesHaveTheirSizesAndLayouts) {
  const struct {
    TzbMsgID MsgID;
    size_t Size;
  } cases[] = {{nmGetServerDateTime, 8}, {nmGetServerSystemTime, 16}, {nmGetServerGUID, 16},
               {nmGetServerID, 16},      {nmGetServerVersion, 4},     {nmGetServerVersionString, 256}};
  for (const auto& c : cases) {
    Bytes reply;
    EXPECT_EQ(fClient->Request(c.MsgID, {}, &reply), 0u) << c.MsgID;
    EXPECT_EQ(reply.size(), c.Size) << c.MsgID;
  }
  Bytes reply;
  ASSERT_EQ(fClient->Request(nmGetServerVersion, {}, &reply), 0u);
  // 41201 is 0xA0F1, so F1 comes first, then A0 and two zero bytes.
  EXPECT_EQ(reply, (Bytes{0xF1, 0xA0, 0x00, 0x00}));  // 41201 little-endian
  ASSERT_EQ(fClient->Request(nmGetServerID, {}, &reply), 0u);
  Bytes expected(16);
  zbsi::PutGuid(expected.data(), fInfo->ServerUniqueID());
  EXPECT_EQ(reply, expected);
  // The expected block was built with PutGuid, so an error in that helper could hide in the
  // comparison above; this checks the first byte against the field itself.
  EXPECT_EQ(reply[0], fInfo->ServerUniqueID().D1 & 0xFF) << "D1 first, little-endian";
  ASSERT_EQ(fClient->Request(nmGetServerVersionString, {}, &reply), 0u);
  // Must be fatal, since the lines below index into the reply.
  ASSERT_EQ(reply.size(), 256u);
  EXPECT_EQ(reply[0], kVersionText.size());
  EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 1 + reply[0]), kVersionText);
}

TEST_F(ServerInfoPlugin, StatisticsListTheLinkedComponentsByDisplayName) {
  AddStats("Quiet", {}, {});
  TStatsComponent& counted = AddStats("Counted", {"", "Reads"}, {"7", "12"});
  // The name changes after linking, so a plugin that kept the name from link time would fail the
  // lookups below.
  counted.SetDisplayName("Counted Things");

  TStringList components;
  ASSERT_EQ(fPlugin->GetServerStatsComponents(components), 0u);
  const std::vector<std::string> names = Lines(components);
  for (const char* name : {"Server Info Plugin", "Quiet", "Counted Things"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

  // The display name matches whatever the ASCII letter case.
  TStringList captions;
  ASSERT_EQ(fPlugin->GetServerStatsComponentCaptions("COUNTED things", captions), 0u);
  EXPECT_EQ(Lines(captions), (std::vector<std::string>{"", "Reads"}));
  TStringList values;
  ASSERT_EQ(fPlugin->GetServerStatsComponentValues("counted THINGS", values), 0u);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"7", "12"}));

  // On the wire: list begin, the empty caption as tag 18 with count 0, a
  // short string, list end.
  Bytes reply;
  ASSERT_EQ(fClient->Request(nmGetServerStatsComponentCaptions, ShortString("Counted Things"), &reply), 0u);
  // Tag 18 is followed by a four-byte count, here zero. Tag 6 is followed by a length byte, here
  // 5, and the characters.
  EXPECT_EQ(reply, (Bytes{1, 18, 0, 0, 0, 0, 6, 5, 'R', 'e', 'a', 'd', 's', 0}));

  TStringList all;
  ASSERT_EQ(fPlugin->GetServerStatsAll(all), 0u);
  const std::vector<std::string> lines = Lines(all);
  auto quiet = std::find(lines.begin(), lines.end(), "Quiet");
  // A name that was not found gives a distance of 0, so this also stops the test before a range
  // past the end is copied.
  ASSERT_GE(std::distance(quiet, lines.end()), 3);
  EXPECT_EQ(std::vector<std::string>(quiet, quiet + 3), (std::vector<std::string>{"Quiet", "Tests", "0"}));
  auto thing = std::find(lines.begin(), lines.end(), "Counted Things");
  ASSERT_GE(std::distance(thing, lines.end()), 7);
  // Each component gives its display name, its category and the number of pairs, then caption and
  // value in turn. Two pairs make 3 + 2 * 2 = 7 lines.
  EXPECT_EQ(std::vector<std::string>(thing, thing + 7),
            (std::vector<std::string>{"Counted Things", "Tests", "2", "", "7", "Reads", "12"}));
}

TEST_F(ServerInfoPlugin, UnknownNamesAndUnevenStatisticsAnswer8712WithoutABody) {
  // Two captions against one value make the request for all statistics fail as a whole, while
  // asking for the captions alone still succeeds, as the last case shows.
  AddStats("Uneven", {"One", "Two"}, {"1"});
  const struct {
    TzbMsgID MsgID;
    Bytes Body;
    uint32_t Code;
  } cases[] = {
      {nmGetServerStatsComponentValues, ShortString("NoSuchComponent"), zbErr::ObjectNotFound},
      {nmGetServerStatsComponentCaptions, ShortString("NoSuchComponent"), zbErr::ObjectNotFound},
      {nmGetServerStatsAll, {}, zbErr::ObjectNotFound},
      // A short string must be whole: the length byte and its characters.
      {nmGetServerStatsComponentCaptions, {}, zbErr::InvalidParameter},
      {nmGetServerStatsComponentValues, {5, 'U', 'n'}, zbErr::InvalidParameter},
      // Only as much as the length byte says counts.
      {nmGetServerStatsComponentCaptions, {6, 'U', 'n', 'e', 'v', 'e', 'n'}, 0},
  };
  for (const auto& c : cases) {
    // Starts with a byte in it, so an empty reply proves that the request cleared it.
    Bytes reply{0xEE};
    EXPECT_EQ(fClient->Request(c.MsgID, c.Body, &reply), c.Code) << c.MsgID << " " << c.Body.size();
    if (c.Code != 0) EXPECT_TRUE(reply.empty()) << c.MsgID;
  }
  TStringList list;
  list.Add("kept?");
  EXPECT_EQ(fPlugin->GetServerStatsComponentValues("nosuchcomponent", list), zbErr::ObjectNotFound);
  EXPECT_EQ(list.Count(), 0) << "the client clears the target first";
}

// A session that answers every request with the code and body it is given.
class TCannedSession : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TCannedSession, TzbStateComponent)

 public:
  TCannedSession() : TzbStateComponent(nullptr) { SetName("Canned"); }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  // Both counters return -1 and count nothing: the session lives on the test's stack, and
  // releasing a reference must not destroy it.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  uint32_t ProcessRequest(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override {
    // The body is delivered whatever Code says, which lets a test pair an error with data. With an
    // empty Body the reply arguments stay untouched.
    if (aReplyType == nmdByteArray && aReply && !Body.empty()) {
      // The block is handed over to the caller and not freed here, so it has to come from the zbmm
      // allocator and not from new or malloc.
      void* block = zbAllocMem(static_cast<int64_t>(Body.size()));
      std::memcpy(block, Body.data(), Body.size());
      *static_cast<void**>(aReply) = block;
      if (aReplyLen) *aReplyLen = static_cast<uint32_t>(Body.size());
    }
    return Code;
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t, void*,
                                       uint32_t*, TzbNetMsgDataType) override {
    return Code;
  }
  void ProcessPost(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t) override {}

  uint32_t Code = 0;
  Bytes Body;
};

TEST(ServerInfoClient, KeepsItsPresetsOnErrorsAndRefusesWrongSizes) {
  // Declared before the plugin and so destroyed after it, because the plugin is given a pointer to
  // this session.
  TCannedSession session;
  TzbRemoteServerInfoPlugin plugin(nullptr);
  plugin.SetName("RemoteInfo");
  TGUID guid("{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}");
  try {
    plugin.GetServerGUID(guid);
    ADD_FAILURE() << "a call before start";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.Message()).find("This component must be started when performing this operation."),
              std::string::npos)
        << e.Message();
  }
  plugin.SetSession(&session);
  plugin.SetActive(true);
  ASSERT_EQ(plugin.State(), zbsStarted);

  // An error: the presets stay whatever came along.
  session.Code = 11276;
  // 256 bytes is the right size for a version string, and 0x41 as length byte would give 65
  // letters A. Only the error code can keep that text out of the result.
  session.Body = Bytes(256, 0x41);
  // The targets start with values other than the presets, so the checks show that a failed call
  // resets them to zero or empty.
  TDateTime time = 5;
  std::string text = "old";
  int32_t version = 9;
  TzbSystemTime system;
  system.wYear = 1999;
  EXPECT_EQ(plugin.GetServerGUID(guid), 11276u);
  EXPECT_EQ(guid, TGUID());
  EXPECT_EQ(plugin.GetServerDateTime(time), 11276u);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(plugin.GetServerVersionString(text), 11276u);
  EXPECT_EQ(text, "");
  EXPECT_EQ(plugin.GetServerVersion(version), 11276u);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(plugin.GetServerSystemTime(system), 11276u);
  EXPECT_EQ(system.wYear, 0);

  // A success of the wrong size is an assertion failure.
  session.Code = 0;
  // One byte short of a GUID.
  session.Body = Bytes(15, 1);
  try {
    plugin.GetServerGUID(guid);
    ADD_FAILURE() << "a 15-byte GUID";
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 matches only at the start, so this tests the prefix of the message.
    EXPECT_EQ(std::string(e.Message()).rfind("Assertion failure", 0), 0u) << e.Message();
  }
  // None of the 15 bytes may have reached the target.
  EXPECT_EQ(guid, TGUID());
}

}  // namespace

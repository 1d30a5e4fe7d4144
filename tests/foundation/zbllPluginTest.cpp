#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllPlugin.h"
#include "foundation/zbllReaderWriter.h"

namespace {

using TJournal = std::vector<std::string>;

void JournalStates(TzbStateComponent& aComponent, TJournal& aJournal) {
  aComponent.SetOnStateChanged([&aComponent, &aJournal](TObject*) {
    aJournal.push_back(aComponent.Name() + "=" + zbStateNames[aComponent.State()]);
  });
}

// A client session that records the last request and answers Result.
class TTestSession : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TTestSession, TzbStateComponent)

 public:
  explicit TTestSession(const std::string& aName) : TzbStateComponent(nullptr) { SetName(aName); }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override {
    Last = {aSource, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen, aReply, aReplyLen,
            aReplyType};
    ++Requests;
    return Result;
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override {
    return ProcessRequest(nullptr, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen, aReply,
                          aReplyLen, aReplyType);
  }
  void ProcessPost(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t) override {}

  struct {
    TObject* Source;
    TzbThreadPriority Priority;
    TzbMsgID MsgID;
    uint32_t Timeout;
    const void* Data;
    uint32_t DataLen;
    void* Reply;
    uint32_t* ReplyLen;
    TzbNetMsgDataType ReplyType;
  } Last{};
  int Requests = 0;
  uint32_t Result = 0;
};

class TClientPlugin : public TzbBasePluginEngine {
  ZB_CLASS(TClientPlugin, TzbBasePluginEngine)

 public:
  explicit TClientPlugin(const std::string& aName) : TzbBasePluginEngine(nullptr) { SetName(aName); }

  bool bpeIsClientPlugin() override { return true; }
  using TzbBasePluginEngine::bpeRequest;
  using TzbBasePluginEngine::scDependsOn;
};

class TServerPlugin : public TzbBasePluginEngine {
  ZB_CLASS(TServerPlugin, TzbBasePluginEngine)

 public:
  TServerPlugin() : TzbBasePluginEngine(nullptr) { SetName("Server"); }
};

template <class T, class... A>
std::unique_ptr<T> New(A&&... aArgs) {
  return std::unique_ptr<T>(new T(std::forward<A>(aArgs)...));
}

uint32_t SendSomething(TClientPlugin& aPlugin) {
  void* reply = nullptr;
  uint32_t replyLen = 0;
  return aPlugin.bpeRequest(1, "x", 1, &reply, &replyLen, nmdByteArray, 0);
}

TEST(PluginEngine, StartsInThePluginsCategoryWithoutSessionOrTimeout) {
  auto plugin = New<TClientPlugin>("Plugin1");
  EXPECT_EQ(plugin->DisplayCategory(), "Plugins");
  EXPECT_EQ(plugin->Timeout(), 0u);
  EXPECT_EQ(plugin->Session(), nullptr);
  EXPECT_EQ(plugin->State(), zbsInactive);

  // A server plugin talks to no session and starts without one.
  auto server = New<TServerPlugin>();
  EXPECT_FALSE(server->bpeIsClientPlugin());
  server->SetActive(true);
  EXPECT_EQ(server->State(), zbsStarted);
}

TEST(PluginEngine, AClientPluginWithoutAUsableSessionNeitherStartsNorSends) {
  struct TCase {
    bool HasSession;
    bool SessionTakesRequests;
    const char* Message;
  };
  for (const TCase& c : {
           TCase{false, false, "ZorbeDB: Plugin1: No Session assigend [no error code]"},
           TCase{true, false, "ZorbeDB: Plugin1: The Session must support IzbSessionRequests [no error code]"},
       }) {
    SCOPED_TRACE(c.Message);
    auto plugin = New<TClientPlugin>("Plugin1");
    std::unique_ptr<TzbStateComponent> session;
    if (c.HasSession) {
      session.reset(new TzbStateComponent(nullptr));
      plugin->SetSession(session.get());
    }
    try {
      plugin->SetActive(true);
      ADD_FAILURE() << "the plugin started";
    } catch (const EzbPluginEngineException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(plugin->State(), zbsInactive);
    EXPECT_EQ(SendSomething(*plugin), 11278u);
  }
}

TEST(PluginEngine, RequestsGoThroughTheSessionWithThePluginsTimeout) {
  auto session = New<TTestSession>("Session");
  auto plugin = New<TClientPlugin>("Plugin1");
  plugin->SetSession(session.get());
  plugin->SetTimeout(2500);
  session->Result = 15522;

  const char data[] = "body";
  std::unique_ptr<TStream> reply;
  EXPECT_EQ(plugin->bpeRequest(4711, data, 4, &reply, nullptr, nmdStream, -3), 15522u);

  EXPECT_EQ(session->Requests, 1);
  EXPECT_EQ(session->Last.Source, plugin.get());
  EXPECT_EQ(session->Last.Priority, -3);
  EXPECT_EQ(session->Last.MsgID, 4711u);
  EXPECT_EQ(session->Last.Timeout, 2500u);
  EXPECT_EQ(session->Last.Data, data);
  EXPECT_EQ(session->Last.DataLen, 4u);
  EXPECT_EQ(session->Last.Reply, &reply);
  EXPECT_EQ(session->Last.ReplyLen, nullptr);
  EXPECT_EQ(session->Last.ReplyType, nmdStream);
}

TEST(PluginEngine, TheSessionComesUpBeforeThePluginAndGoesDownAfterIt) {
  TJournal journal;
  auto session = New<TTestSession>("Session");
  auto plugin = New<TClientPlugin>("Plugin1");
  JournalStates(*session, journal);
  JournalStates(*plugin, journal);
  plugin->SetSession(session.get());
  EXPECT_TRUE(plugin->scDependsOn(session.get()));

  plugin->SetActive(true);
  EXPECT_EQ(journal, (TJournal{"Session=Stopped", "Plugin1=Stopped", "Session=Started", "Plugin1=Started"}));

  journal.clear();
  session->SetActive(false);
  EXPECT_EQ(journal, (TJournal{"Plugin1=Stopped", "Session=Stopped", "Plugin1=Inactive", "Session=Inactive"}));
}

TEST(PluginEngine, TheSessionChangesOnlyWhileThePluginIsInactive) {
  auto first = New<TTestSession>("First");
  auto second = New<TTestSession>("Second");
  auto plugin = New<TClientPlugin>("Plugin1");
  plugin->SetSession(first.get());
  plugin->SetActive(true);

  plugin->SetSession(first.get());  // unchanged: allowed
  try {
    plugin->SetSession(second.get());
    ADD_FAILURE() << "the session changed under a started plugin";
  } catch (const EzbPluginEngineException& e) {
    EXPECT_STREQ(e.what(),
                 "ZorbeDB: Plugin1: This component must be inactive when performing this operation. "
                 "[no error code]");
  }
  EXPECT_EQ(plugin->Session(), first.get());

  plugin->SetActive(false);
  plugin->SetSession(second.get());
  EXPECT_EQ(plugin->Session(), second.get());
  EXPECT_FALSE(first->zbcHasDependent(plugin.get()));
  EXPECT_FALSE(plugin->zbcHasDependent(first.get()));
  EXPECT_TRUE(second->zbcHasDependent(plugin.get()));
  EXPECT_TRUE(plugin->zbcHasDependent(second.get()));

  plugin->SetSession(nullptr);
  EXPECT_EQ(second->zbcDependentCount(), 0);
}

TEST(PluginEngine, DestroyingTheSessionDeactivatesThePluginAndForgetsTheSession) {
  // An unsupported session does not take the plugin down when it closes:
  // only the announcement of its destruction does.
  for (bool unsupported : {false, true}) {
    SCOPED_TRACE(unsupported ? "unsupported session" : "started session");
    auto session = New<TTestSession>("Session");
    if (unsupported) session->SetState(zbsUnsupported);
    auto plugin = New<TClientPlugin>("Plugin1");
    plugin->SetSession(session.get());
    plugin->SetActive(true);
    ASSERT_EQ(plugin->State(), zbsStarted);

    session.reset();
    EXPECT_EQ(plugin->State(), zbsInactive);
    EXPECT_EQ(plugin->Session(), nullptr);
    EXPECT_EQ(plugin->zbcDependentCount(), 0);
    EXPECT_EQ(SendSomething(*plugin), 11278u);
  }
}

}  // namespace

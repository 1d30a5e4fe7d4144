// Remote objects over TCP on 127.0.0.1: the remote engine's sessions create
// instances bound to server objects through the create-instance requests,
// call them through class proxy, channel, exit and stubs, and hand the server
// objects of their own that it calls back. Client and server share this
// process, so the server's side speaks for a server ID of its own: the
// threads of the listening transport run under a TzbServerIDScope.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "command/zbRemotingRegistry.h"
#include "foundation/zbllErrorCodes.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassProxy.h"
#include "remoting/zbrdInterfaceHandlerClassActivator.h"
#include "remoting/zbrpChannel.h"
#include "tests/remoting/zbrpServerSideSeam.h"
#include "tests/client/zbreRemoteEndToEnd.h"

namespace {

constexpr TzbMsgID kDatabaseCreateInstance = 609;
constexpr TzbMsgID kTaskCreateInstance = 1505;

// The class IDs the served activators answer.
constexpr TGUID kItself{"{6C1F3A55-0D4E-4B8A-9E1B-2F6A7C3D9E01}"};
constexpr TGUID kOuterBack{"{6C1F3A55-0D4E-4B8A-9E1B-2F6A7C3D9E02}"};
constexpr TGUID kFailing{"{6C1F3A55-0D4E-4B8A-9E1B-2F6A7C3D9E03}"};

// An activator of the client: counts what reaches it.
class TClientActivator : public TzbInterfacedObject, public IzbClassActivator {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT CreateInstance(const TGUID&, IInterface*, const TGUID& aInterfaceID, void** aObj) override {
    ++Reached;
    return QueryInterface(aInterfaceID, aObj);
  }
  std::atomic<int> Reached{0};
};

// What the server's activators saw: one line per call, "<class> <what>".
struct TServed {
  std::mutex Lock;
  std::vector<std::string> Calls;
  void Add(const std::string& aCall) {
    std::lock_guard guard(Lock);
    Calls.push_back(aCall);
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(Lock);
    return std::move(Calls);
  }
};
TServed gServed;

// Bound to one server object. kItself answers the activator itself; with an
// outer object it first calls the outer object back through the channel,
// and kOuterBack answers the outer object itself.
class TBoundActivator : public TzbInterfacedObject, public IzbClassActivator {
 public:
  explicit TBoundActivator(std::string aBound) : fBound(std::move(aBound)) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) override {
    *aObj = nullptr;
    if (aClassID == kFailing) {
      gServed.Add(fBound + " failing");
      return E_ABORT;
    }
    if (aOuter) {
      TzbIntf<IzbClassActivator> outer;
      if (!Supports(aOuter, outer)) return E_NOINTERFACE;
      void* raw = nullptr;
      const HRESULT back = outer->CreateInstance(kItself, nullptr, IzbClassActivator::IID, &raw);
      if (raw) static_cast<IzbClassActivator*>(raw)->_Release();
      gServed.Add(fBound + " called back " + std::to_string(back));
      if (aClassID == kOuterBack) return aOuter->QueryInterface(aInterfaceID, aObj);
    } else {
      gServed.Add(fBound + " itself");
    }
    return QueryInterface(aInterfaceID, aObj);
  }

 private:
  std::string fBound;
};

// Makes a bound activator for whoever asks the object's extenders.
class TActivatorExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TActivatorExtender, TzbBaseEngineExtender)

 public:
  TActivatorExtender(TzbBaseEngineMonitor* aMonitor, TzbExtendableServerObject* aObject)
      : TzbBaseEngineExtender(aMonitor, aObject), fBound(aObject->ClassName()) {}
  HRESULT beeCreateInstanceFor(const TGUID&, IInterface*, const TGUID& aInterfaceID, void** aInterface) override {
    TzbIntf<IInterface> activator(static_cast<IzbClassActivator*>(zbNew<TBoundActivator>(fBound)));
    return activator->QueryInterface(aInterfaceID, aInterface);
  }
  uint32_t Notify(TzbEngineAction, bool, TzbActionArgs) override { return 0; }

 private:
  std::string fBound;
};

class TActivatorMonitor : public TzbBaseEngineMonitor {
 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    bemAttach(new TActivatorExtender(this, aObject));
  }
};

// The listening transport's threads speak for the server's own ID.
const TGUID gServerSideID = zbCreateGUID();
TzbBaseTransport* gServerSide = nullptr;

void ServerSideChannelCall(TzbDataMessage& aMsg) {
  if (TzbBaseTransport::CurrentTransport() == gServerSide) {
    TzbServerIDScope scope(gServerSideID);
    zbHandleChannelCallMessage(aMsg);
  } else {
    zbHandleChannelCallMessage(aMsg);
  }
}

class RemotingEndToEnd : public zbreTest::TRemoteEndToEndTest {
 protected:
  void BeforeServerStarts() override {
    fInnerSeam = zbGetCreateInstanceSeam();
    ASSERT_NE(fInnerSeam, nullptr);
    fSeam = std::make_unique<TzbServerSideSeam>(fInnerSeam, gServerSideID);
    zbSetCreateInstanceSeam(fSeam.get());
    zbRemotingMessageHook = &ServerSideChannelCall;
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
    gServed.Take();
  }
  void SetUp() override {
    TRemoteEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    gServerSide = fServer.get();
    // The server's calls back need the client's callback threads.
    fRemote->SetActive(false);
    fClient->SetActive(false);
    fClient->SetCallbackThreadCount(2);
    fRemote->SetActive(true);
    ASSERT_EQ(fRemote->State(), zbsStarted);
    ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  }
  void TearDown() override {
    TRemoteEndToEndTest::TearDown();
    fMonitor.SetActive(false);
    zbRemotingMessageHook = &zbHandleChannelCallMessage;
    if (fInnerSeam) zbSetCreateInstanceSeam(fInnerSeam);
    gServerSide = nullptr;
  }

  IzbSessionRequests* Requests() { return dynamic_cast<IzbSessionRequests*>(fSession); }

  // The remote objects' own creation, for a message and an object ID the
  // client has no object for.
  HRESULT CreateFor(TzbMsgID aMsgID, TzbBaseID aObjectID, TzbIntf<IzbClassActivator>& aActivator) {
    void* raw = nullptr;
    const HRESULT result = zbRemoteObjectMakers().CreateInstance(Requests(), aMsgID, &aObjectID, "<Extenders>",
                                                                 kItself, nullptr, IzbClassActivator::IID, &raw);
    aActivator = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
    return result;
  }

  TActivatorMonitor fMonitor;
  TzbCreateInstanceSeam* fInnerSeam = nullptr;
  std::unique_ptr<TzbServerSideSeam> fSeam;
};

// Creates through aObject an activator bound to its server object, calls it,
// and reads what the server saw.
void CreateAndCall(TzbAbstractServerObject* aObject, const std::string& aServerClass) {
  SCOPED_TRACE(aServerClass);
  void* raw = nullptr;
  ASSERT_EQ(aObject->CreateInstanceFor("<Extenders>", kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> activator = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  ASSERT_TRUE(activator);
  // The server answers the activator itself: the same remote object again,
  // so the same proxy.
  void* again = nullptr;
  ASSERT_EQ(activator->CreateInstance(kItself, nullptr, IzbClassActivator::IID, &again), S_OK);
  TzbIntf<IzbClassActivator> same = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(again));
  EXPECT_EQ(same.Get(), activator.Get());
  // A failure of the object is the call's result.
  EXPECT_EQ(activator->CreateInstance(kFailing, nullptr, IzbClassActivator::IID, &again), E_ABORT);
  EXPECT_EQ(gServed.Take(), (std::vector<std::string>{aServerClass + " itself", aServerClass + " failing"}));
}

TEST_F(RemotingEndToEnd, EveryServerObjectCreatesAnInstanceBoundToItselfThatTheClientCalls) {
  zbreTest::TPollingTasks tasks;
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}, 0), 0u) << zbCursorTest::LastConvertedText();
  for (TzbServerTableCursor*& cursor : fKeep) FreeCursor(cursor);  // the pack needs the table to itself
  fKeep.clear();
  TzbAbstractTransContext* context = nullptr;
  ASSERT_EQ(fSession->TransContextCreate(context, 10000), 0u);
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), context, omReadWrite, smShared, 10000), 0u);

  CreateAndCall(fSession, "TzbServerSession");
  CreateAndCall(database, "TzbServerDatabase");
  CreateAndCall(context, "TzbServerTransContext");
  {
    TzbAbstractCursor* cursor = nullptr;
    ASSERT_EQ(database->CursorOpen(cursor, "T", "", omReadWrite, smShared, 10000, false), 0u)
        << zbCursorTest::LastConvertedText();
    CreateAndCall(cursor, "TzbServerTableCursor");
    delete cursor;
  }
  // The client builds no remote task or statement object of its own: their
  // requests go out through the remote objects' creation routine.
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(database->TablePack("T", "", task), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(task, nullptr);
  TzbIntf<IzbClassActivator> activator;
  ASSERT_EQ(CreateFor(kTaskCreateInstance, task->GetRemoteID(), activator), S_OK);
  void* raw = nullptr;
  ASSERT_EQ(activator->CreateInstance(kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  static_cast<IzbClassActivator*>(raw)->_Release();
  const std::vector<std::string> served = gServed.Take();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0].find(" itself"), std::string::npos);
  TzbTaskStatus status;
  EXPECT_TRUE(static_cast<zbreTest::TPollingTaskInfo*>(task)->WaitUntilDone(status));
  activator.Reset();
  delete task;
  delete database;
  delete context;
}

TEST_F(RemotingEndToEnd, AnUnknownObjectIsAnInvalidHandle) {
  struct TCase {
    TzbMsgID MsgID;
    TzbBaseID ObjectID;
  };
  // This server has no SQL engine, so no statement: its requests name none.
  for (const TCase& c : {TCase{kDatabaseCreateInstance, 0x7FFF0001},
                         TCase{zbsdRequest::CursorCreateInstance, 0x7FFF0002},
                         TCase{zbsdRequest::StatementCreateInstance, 0x7FFF0003},
                         TCase{kTaskCreateInstance, 0x7FFF0004}}) {
    TzbIntf<IzbClassActivator> activator;
    EXPECT_EQ(CreateFor(c.MsgID, c.ObjectID, activator), E_HANDLE) << c.MsgID;
    EXPECT_FALSE(activator);
  }
}

TEST_F(RemotingEndToEnd, AnOuterObjectOfTheClientIsCalledBackAndComesHomeAsItself) {
  void* raw = nullptr;
  ASSERT_EQ(fSession->CreateInstanceFor("<Extenders>", kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> remote = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  auto* mine = zbNew<TClientActivator>();
  TzbIntf<IzbClassActivator> outer(static_cast<IzbClassActivator*>(mine));
  // The outer object goes as a new-object block; the server calls it back
  // through the channel the block opened, and answers it again.
  ASSERT_EQ(remote->CreateInstance(kOuterBack, outer.Get(), IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> back = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  EXPECT_EQ(mine->Reached.load(), 1);
  EXPECT_EQ(gServed.Take(), (std::vector<std::string>{"TzbServerSession called back 0"}));
  // Handed back to the session that received it, it is the object itself.
  EXPECT_EQ(back.Get(), outer.Get());
}

TEST_F(RemotingEndToEnd, AServerObjectComesHomeAsItselfOverItsOwnSessionAndIsRefusedOverAnother) {
  void* raw = nullptr;
  ASSERT_EQ(fSession->CreateInstanceFor("<Extenders>", kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> alices = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  // Handed back as an outer object over the session it was made for, the
  // server finds its own activator: it calls it in place and answers it.
  ASSERT_EQ(alices->CreateInstance(kOuterBack, alices.Get(), IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> back = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  EXPECT_EQ(back.Get(), alices.Get());
  EXPECT_EQ(gServed.Take(),
            (std::vector<std::string>{"TzbServerSession itself", "TzbServerSession called back 0"}));
  // Another session passing it on names a server stub it was never handed.
  TzbAbstractSession* other = nullptr;
  ASSERT_EQ(fRemote->SessionOpen(other, "bob", "secret", "", 10000), 0u);
  ASSERT_EQ(other->CreateInstanceFor("<Extenders>", kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> bobs = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  raw = nullptr;
  EXPECT_EQ(bobs->CreateInstance(kOuterBack, alices.Get(), IzbClassActivator::IID, &raw), RPC_E_INVALID_OBJREF);
  EXPECT_EQ(raw, nullptr);
  EXPECT_TRUE(gServed.Take().empty());
  // Alice's object still answers her.
  ASSERT_EQ(alices->CreateInstance(kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  static_cast<IzbClassActivator*>(raw)->_Release();
  bobs.Reset();
  delete other;
}

TEST_F(RemotingEndToEnd, ACallbackToASecondSessionOfOneClientReachesIt) {
  // A second session of the same client gets its own activator; the server
  // calls back an object of the first session through the first session.
  TzbAbstractSession* other = nullptr;
  ASSERT_EQ(fRemote->SessionOpen(other, "bob", "secret", "", 10000), 0u);
  void* raw = nullptr;
  ASSERT_EQ(other->CreateInstanceFor("<Extenders>", kItself, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> remote = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  auto* mine = zbNew<TClientActivator>();
  TzbIntf<IzbClassActivator> outer(static_cast<IzbClassActivator*>(mine));
  ASSERT_EQ(remote->CreateInstance(kItself, outer.Get(), IzbClassActivator::IID, &raw), S_OK);
  static_cast<IzbClassActivator*>(raw)->_Release();
  EXPECT_EQ(mine->Reached.load(), 1);
  EXPECT_EQ(gServed.Take(), (std::vector<std::string>{"TzbServerSession called back 0"}));
  remote.Reset();
  delete other;
}

}  // namespace
